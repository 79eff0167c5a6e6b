// The logon dialog (template 1, "Logon to Oracle 8") as the dialog runner plays it: the server combo is filled
// from the data source's "Servers" list, the known values are shown and the focus goes to the first empty
// field; OK logs on (and keeps the dialog open on failure), saving only the server and user names under the
// data source. The password never leaves the connection.
#include <ui/controls.h>
#include <ui/dialog.h>
#include <ui/modal.h>
#include <ui/window.h>

#include "or8.h"
#include "setup_pages.h"

#include <odbcinst.h>

namespace {

struct LogonState {
    BaseConnection* conn;
    KaValueParser* parser;
    std::string dsn, server, user, password;
    bool loggedOn = false;
};

// The dialog being run on this thread (dialogs are modal: one at a time per thread).
thread_local LogonState* t_logon = nullptr;

constexpr int kServer = 300, kUser = 301, kPassword = 302, kHelp = 9;

std::intptr_t logonProc(ShellHwnd handle, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    namespace ui = zv::ui;
    ui::CWnd* dlg = ui::CWnd::FromHandle(handle);
    if (!dlg) return 0;
    if (message == ui::WM_INITDIALOG) {
        t_logon = reinterpret_cast<LogonState*>(lParam);
        char servers[256] = "";
        if (!t_logon->dsn.empty())
            SQLGetPrivateProfileString(t_logon->dsn.c_str(), "Servers", "", servers, sizeof servers, "ODBC.INI");
        if (auto* combo = dynamic_cast<ui::CComboBox*>(dlg->GetDlgItem(kServer)))
            for (const std::string& s : or8SplitServers(servers)) combo->AddString(s);
        struct Field { int id; const std::string* text; int limit; };
        for (Field f : {Field{kServer, &t_logon->server, 100}, Field{kUser, &t_logon->user, 30},
                        Field{kPassword, &t_logon->password, 30}}) {
            dlg->SetDlgItemText(f.id, *f.text);
            if (auto* edit = dynamic_cast<ui::CEdit*>(dlg->GetDlgItem(f.id))) edit->LimitText(f.limit);
        }
        Or8LogonDialog model(servers, t_logon->server, t_logon->user, t_logon->password);
        if (ui::CWnd* focus = dlg->GetDlgItem(model.focus)) ui::SetFocus(focus->GetSafeHwnd());
        return 0;
    }
    if (message != ui::WM_COMMAND || !t_logon) return 0;
    switch (ui::LOWORD(wParam)) {
    case ui::IDOK: {
        LogonState& s = *t_logon;
        s.server = dlg->GetDlgItemText(kServer);
        s.user = dlg->GetDlgItemText(kUser);
        std::string password = dlg->GetDlgItemText(kPassword);
        if (!s.dsn.empty()) {
            SQLWritePrivateProfileString(s.dsn.c_str(), "ServerName", s.server.c_str(), "ODBC.INI");
            SQLWritePrivateProfileString(s.dsn.c_str(), "LogonID", s.user.c_str(), "ODBC.INI");
        }
        s.conn->errorList().clear();
        if (oracleLogonWith(*s.conn, *s.parser, s.server, s.user, password) == KA_OK) {
            s.loggedOn = true;
            ui::EndDialog(handle, ui::IDOK);
        } else {
            s.conn->errorList().displayErrorWin(handle);  // the dialog stays open for another try
        }
        std::fill(password.begin(), password.end(), '\0');
        return 1;
    }
    case ui::IDCANCEL: ui::EndDialog(handle, ui::IDCANCEL); return 1;
    case kHelp:
        ui::WinHelp(handle, shellHelpFile().c_str(), ui::HELP_CONTEXT, 10100);
        return 1;
    default: return 0;
    }
}

}  // namespace

KaStatus oracleLogonWith(BaseConnection& c, KaValueParser& parser, const std::string& server, const std::string& user,
                         const std::string& password) {
    parser.addAttribute("SRVR", server);
    parser.addAttribute("UID", user);
    parser.addAttribute("PWD", password);
    if (c.connectInit(parser) != KA_OK) return KA_FAIL;
    if (c.connectLogon() != KA_OK) {
        c.setToAllocatedState();
        return KA_FAIL;
    }
    return KA_OK;
}

KaStatus oracleRunLogonDialog(BaseConnection& c, SQLHWND window, KaValueParser& parser) {
    LogonState state{&c, &parser, c.dataSourceName(), {}, {}, {}};
    c.getConnectionValue(parser, "SRVR", "ServerName", "", state.server);
    c.getConnectionValue(parser, "UID", "LogonID", "", state.user);
    c.getConnectionValue(parser, "PWD", "Password", "", state.password);
    KaStatus st = runModalDialog(window, 1, &logonProc, reinterpret_cast<std::intptr_t>(&state));
    t_logon = nullptr;
    std::fill(state.password.begin(), state.password.end(), '\0');
    if (st != KA_OK) return KA_FAIL;
    if (!state.loggedOn) {
        // Cancelled: the connection is not made, and the application must not be told it is.
        addOdbcError(kaErrCancelled);
        return KA_FAIL;
    }
    parser.addAttribute("SRVR", state.server);
    return KA_OK;
}

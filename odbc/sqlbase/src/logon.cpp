// The SQLBase driver's dialogs as the dialog runner plays them: the logon prompt ("Logon to SQLBase", template 1)
// with the server list and the databases of the chosen server, and the General and Advanced setup pages
// (templates 2 and 3). OK of the prompt logs on and keeps the prompt open on failure; it saves the server,
// database and user names under the data source, never the password.
#include <ui/controls.h>
#include <ui/dialog.h>
#include <ui/modal.h>
#include <ui/window.h>

#include "gup.h"
#include "gupdialogs.h"

#include <odbcinst.h>

#include <cctype>
#include <cstring>

namespace {

constexpr int kServer = 300, kDatabase = 301, kUser = 302, kPassword = 303, kHelp = 9;

struct LogonState {
    GupConnection* conn;
    std::string dsn;
    std::string password;
    bool loggedOn = false;
};

thread_local LogonState* t_logon = nullptr;

void setFocus(zv::ui::CWnd* dlg, int id) {
    if (zv::ui::CWnd* w = dlg->GetDlgItem(id)) zv::ui::SetFocus(w->GetSafeHwnd());
}

std::intptr_t logonProc(ShellHwnd handle, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    namespace ui = zv::ui;
    ui::CWnd* dlg = ui::CWnd::FromHandle(handle);
    if (!dlg) return 0;
    if (message == ui::WM_INITDIALOG) {
        t_logon = reinterpret_cast<LogonState*>(lParam);
        GupConnection& c = *t_logon->conn;
        std::string servers = c.serverList.value_or("");
        if (servers.empty() && !t_logon->dsn.empty()) {
            char buf[512] = "";
            SQLGetPrivateProfileString(t_logon->dsn.c_str(), "Servers", "", buf, sizeof buf, "ODBC.INI");
            servers = buf;
        }
        for (int id : {kServer, kDatabase, kUser, kPassword})
            if (auto* combo = dynamic_cast<ui::CComboBox*>(dlg->GetDlgItem(id))) combo->LimitText(8);
            else if (auto* edit = dynamic_cast<ui::CEdit*>(dlg->GetDlgItem(id))) edit->LimitText(8);
        if (auto* combo = dynamic_cast<ui::CComboBox*>(dlg->GetDlgItem(kServer)))
            for (const std::string& s : gupSplitServerList(servers)) combo->AddString(s);
        dlg->SetDlgItemText(kServer, c.serverName.value_or(""));
        gupFillDatabaseList(*dlg, c);  // it empties the database field: the name known goes in after it
        dlg->SetDlgItemText(kDatabase, c.databaseName.value_or(""));
        dlg->SetDlgItemText(kUser, c.userId);
        dlg->SetDlgItemText(kPassword, t_logon->password);
        setFocus(dlg, gupLogonFocus(c.serverName.value_or(""), c.databaseName.value_or(""), c.userId, t_logon->password));
        return 0;
    }
    if (message != ui::WM_COMMAND || !t_logon) return 0;
    GupConnection& c = *t_logon->conn;
    int id = ui::LOWORD(wParam), code = ui::HIWORD(wParam);
    if (id == kServer && (code == ui::CBN_SELCHANGE || code == ui::CBN_EDITCHANGE)) {
        std::string server = dlg->GetDlgItemText(kServer);
        if (strCompareCi(server, c.serverName.value_or("")) != 0) {
            if (server.empty()) c.serverName.reset();
            else c.serverName = server;
            gupFillDatabaseList(*dlg, c);
        }
        return 1;
    }
    switch (id) {
    case ui::IDOK: {
        LogonState& s = *t_logon;
        std::string server = dlg->GetDlgItemText(kServer), database = dlg->GetDlgItemText(kDatabase);
        std::string user = dlg->GetDlgItemText(kUser), password = dlg->GetDlgItemText(kPassword);
        for (char& ch : user) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (!s.dsn.empty()) {
            if (!server.empty()) SQLWritePrivateProfileString(s.dsn.c_str(), "ServerName", server.c_str(), "ODBC.INI");
            SQLWritePrivateProfileString(s.dsn.c_str(), "Database", database.c_str(), "ODBC.INI");
            SQLWritePrivateProfileString(s.dsn.c_str(), "LogonID", user.c_str(), "ODBC.INI");
        }
        c.errorList().clear();
        KaErrorScope scope(&c.errorList());
        if (c.logonWith(server, database, user, password) == KA_OK) {
            s.loggedOn = true;
            c.serverList.reset();
            ui::EndDialog(handle, ui::IDOK);
        } else {
            c.errorList().displayErrorWin(handle);  // the prompt stays open for another try
        }
        std::fill(password.begin(), password.end(), '\0');
        return 1;
    }
    case ui::IDCANCEL:
        c.serverList.reset();
        ui::EndDialog(handle, ui::IDCANCEL);
        return 1;
    case kHelp:
        ui::WinHelp(handle, gupHelpFile().c_str(), ui::HELP_CONTEXT, 10180);
        return 1;
    default: return 0;
    }
}

}  // namespace

std::vector<std::string> gupSplitServerList(std::string_view list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // leading blanks, also the double-byte blank 0x81 0x40
        for (;;) {
            if (!item.empty() && item[0] == ' ') item.remove_prefix(1);
            else if (item.size() >= 2 && static_cast<unsigned char>(item[0]) == 0x81 && item[1] == 0x40) item.remove_prefix(2);
            else break;
        }
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

int gupLogonFocus(const std::string& server, const std::string& database, const std::string& user,
                  const std::string& password) {
    // the field after the last one that was filled
    int focus = kServer;
    if (!server.empty()) focus = kDatabase;
    if (!database.empty()) focus = kUser;
    if (!user.empty()) focus = kPassword;
    if (!password.empty()) focus = kPassword;
    return focus;
}

std::string gupDatabaseServerArgument(const std::string& serverName) {
    char local[64] = "";
    loadDriverString(local, sizeof local, 20114);
    return strCompareCi(serverName, local[0] ? local : "LOCAL") == 0 ? std::string() : serverName;
}

void gupFillDatabaseList(zv::ui::CWnd& dlg, GupConnection& conn) {
    auto* combo = dynamic_cast<zv::ui::CComboBox*>(dlg.GetDlgItem(kDatabase));
    if (!combo) return;
    std::string before = dlg.GetDlgItemText(kDatabase);
    combo->ResetContent();
    dlg.SetDlgItemText(kDatabase, "");
    if (!conn.serverName || conn.serverName->empty()) return;
    std::string server = gupDatabaseServerArgument(*conn.serverName);
    char buf[512] = "";
    if (sqldbn(server.c_str(), buf, sizeof buf) != 0) return;  // the user may type a name
    buf[sizeof buf - 1] = 0;
    buf[sizeof buf - 2] = 0;
    for (const char* p = buf; *p && p < buf + sizeof buf - 1; p += std::strlen(p) + 1) combo->AddString(p);
    if (!before.empty()) {
        int at = combo->FindStringExact(-1, before);
        if (at != zv::ui::CB_ERR) combo->SetCurSel(at);
        else dlg.SetDlgItemText(kDatabase, before);
    }
}

KaStatus GupConnection::connectLogonDialogStart(SQLHWND window, SQLUSMALLINT completion, KaValueParser& parser) {
    // Read the keys first: the prompt shows what the connection string and the data source give.
    if (connectInit(parser) != KA_OK) return KA_FAIL;
    (void)completion;
    LogonState state{this, dataSourceName(), password, false};
    KaStatus st = runModalDialog(window, 1, &logonProc, reinterpret_cast<std::intptr_t>(&state));
    t_logon = nullptr;
    std::fill(state.password.begin(), state.password.end(), '\0');
    if (st != KA_OK) return KA_FAIL;
    if (!state.loggedOn) {
        // Cancelled: the connection is not made and nothing is posted; SQLDriverConnect answers SQL_NO_DATA.
        logonCancelled_ = true;
        return KA_FAIL;
    }
    // the logon wrote DB and SRVR into the output connection string; the password typed stays out of it
    parser.remove("PWD");
    parser.remove("Password");
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- setup pages

GupSetupPage::GupSetupPage(int templateId, const DSNInfoStruct& info)
    : model(BaseInitSetupDialog(templateId, info)), info_(info) {
    for (const SetupInfo& k : kGupSetupKeys)
        if (!kaIsSecretKey(k.key)) model.controls[k.controlId] = info.valueOf(k);
    if (templateId == 2) {
        model.controls[401] = info.dataSourceName();
        focus = 401;
    } else {
        focus = 300;
    }
    valid = true;
}

KaValueParser GupSetupPage::values() const {
    KaValueParser out;
    BaseSaveToInfoArray(model, kGupSetupKeys, std::size(kGupSetupKeys), out);
    return out;
}

bool GupSetupPage::ok() {
    auto it = model.controls.find(401);
    std::string dsn = it != model.controls.end() && !it->second.empty() ? it->second : info_.dataSourceName();
    valid = !dsn.empty() && BaseWriteValuesToIni(dsn, values());
    return valid;
}

namespace {

// Reads the key-table controls the page has back into the data source's settings (never a password).
void savePage(zv::ui::CWnd& page, DSNInfoStruct& info) {
    for (const SetupInfo& k : kGupSetupKeys)
        if (zv::ui::CWnd* control = page.GetDlgItem(k.controlId); control && !kaIsSecretKey(k.key))
            info.setValue(k.key, control->GetWindowText());
}

}  // namespace

std::intptr_t gupGeneralPageProc(ShellHwnd handle, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    namespace ui = zv::ui;
    ui::CWnd* page = ui::CWnd::FromHandle(handle);
    if (!page) return 0;
    if (message == ui::WM_INITDIALOG) {
        shellSetupPageProc(handle, message, wParam, lParam);
        auto* info = reinterpret_cast<DSNInfoStruct*>(lParam);
        page->SetDlgItemText(401, info->dataSourceName());
        setFocus(page, 401);
        return 0;
    }
    if (message != ui::WM_COMMAND) return 0;
    auto* info = static_cast<DSNInfoStruct*>(kaGetWinPointer(handle));
    switch (ui::LOWORD(wParam)) {
    case 600:  // the About box as a dialog of its own
        runModalDialog(reinterpret_cast<SQLHWND>(handle), 10, &shellAboutDialogProc, 0);
        return 1;
    case 312:  // the Advanced page as a dialog of its own
        if (info) runModalDialog(reinterpret_cast<SQLHWND>(handle), 3, &gupAdvancedPageProc, reinterpret_cast<std::intptr_t>(info));
        return 1;
    case kHelp:
        ui::WinHelp(handle, gupHelpFile().c_str(), ui::HELP_CONTEXT, 505);
        return 1;
    default: return shellSetupPageProc(handle, message, wParam, lParam);
    }
}

std::intptr_t gupAdvancedPageProc(ShellHwnd handle, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    namespace ui = zv::ui;
    ui::CWnd* page = ui::CWnd::FromHandle(handle);
    if (!page) return 0;
    if (message == ui::WM_INITDIALOG) {
        kaSetWinPointer(handle, reinterpret_cast<void*>(lParam));
        auto* info = reinterpret_cast<DSNInfoStruct*>(lParam);
        for (const SetupInfo& k : kGupSetupKeys)
            if (!kaIsSecretKey(k.key) && page->GetDlgItem(k.controlId)) page->SetDlgItemText(k.controlId, info->valueOf(k));
        setFocus(page, kServer);
        return 0;
    }
    if (message != ui::WM_COMMAND) return 0;
    auto* info = static_cast<DSNInfoStruct*>(kaGetWinPointer(handle));
    if (!info) return 0;
    switch (ui::LOWORD(wParam)) {
    case ui::IDOK:
    case ui::IDCANCEL:  // command 2 keeps what the page shows and ends it (as on the sheet's Advanced page)
        savePage(*page, *info);
        kaSetWinPointer(handle, nullptr);
        ui::EndDialog(handle, ui::LOWORD(wParam));
        return 1;
    case 310: {  // Translate...: the translator choice; a failure's error is shown in the "Warning" box
        BaseErrorList list;
        KaErrorScope scope(&list);
        if (BaseGetTranslator(handle, *info) != KA_OK) {
            const BaseError* last = KaErrorKeeper::getLastError();
            shellShowSetupWarning(*page, last != nullptr ? last->messageText() : std::string(),
                                  "The translator cannot be chosen.");
        }
        return 1;
    }
    case kHelp:
        ui::WinHelp(handle, gupHelpFile().c_str(), ui::HELP_CONTEXT, 507);
        return 1;
    default: return 0;
    }
}

int gupHelpContext(int templateId) { return templateId == 1 ? 10180 : templateId == 2 ? 505 : templateId == 3 ? 507 : 0; }

std::string gupHelpFile() {
    std::string path = shellModulePath();
    if (path.size() >= 3) path.replace(path.size() - 3, 3, "HLP");
    return path;
}

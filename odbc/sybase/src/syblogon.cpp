// The logon dialog shared by the Transact-SQL drivers (see syblogon.h).
#include <ui/controls.h>
#include <ui/dialog.h>
#include <ui/modal.h>
#include <ui/window.h>

#include "syblogon.h"

#include <odbcinst.h>

#include <algorithm>

namespace {

// Dialog state handed to logonProc through the WM_INITDIALOG lParam; every pointer refers to
// sybRunLogonDialog's own locals, so it is valid only while that call runs the dialog. loggedOn
// turns true only when the logon callback answers KA_OK.
struct LogonState {
    BaseConnection* conn;
    const SybLogonLayout* layout;
    SybLogonValues* values;
    const std::function<KaStatus(const SybLogonValues&)>* logon;
    bool loggedOn = false;
};

// The dialog being run on this thread (dialogs are modal: one at a time per thread).
thread_local LogonState* t_logon = nullptr;

// Command id of the Help button on both the logon and the Options dialog.
constexpr int kHelp = 9;

// Reads one key of the data source's section in ODBC.INI; a missing key or an empty data source
// name gives an empty string, and longer values are cut to the 256-byte buffer.
std::string profileValue(const std::string& dsn, const char* key) {
    char buf[256] = "";
    if (!dsn.empty()) SQLGetPrivateProfileString(dsn.c_str(), key, "", buf, sizeof buf, "ODBC.INI");
    return buf;
}

// Nothing is written when there is no data source name.
void writeValue(const std::string& dsn, const char* key, const std::string& value) {
    if (!dsn.empty()) SQLWritePrivateProfileString(dsn.c_str(), key, value.c_str(), "ODBC.INI");
}

// Adds each entry of the comma list to the combo box; an id that names no combo box is left alone.
void fillCombo(zv::ui::CWnd* dlg, int id, const std::string& dsn, const char* key) {
    if (auto* combo = dynamic_cast<zv::ui::CComboBox*>(dlg->GetDlgItem(id)))
        for (const std::string& s : sybSplitNameList(profileValue(dsn, key))) combo->AddString(s);
}

// The id may name either an edit control or a combo box, so both casts are tried.
void limit(zv::ui::CWnd* dlg, int id, int chars) {
    if (auto* edit = dynamic_cast<zv::ui::CEdit*>(dlg->GetDlgItem(id))) edit->LimitText(chars);
    if (auto* combo = dynamic_cast<zv::ui::CComboBox*>(dlg->GetDlgItem(id))) combo->LimitText(chars);
}

void enableCredentials(zv::ui::CWnd* dlg, const SybLogonLayout& l, bool integrated) {
    for (int id : {l.user, l.password})
        if (zv::ui::CWnd* w = dlg->GetDlgItem(id)) w->EnableWindow(integrated ? zv::ui::FALSE : zv::ui::TRUE);
}

// An id of 0 (no such control) reads as unchecked.
bool checked(zv::ui::CWnd* dlg, int id) {
    auto* b = id ? dynamic_cast<zv::ui::CButton*>(dlg->GetDlgItem(id)) : nullptr;
    return b && b->GetCheck() != 0;
}

// The Options dialog is run with 0 as its parameter, so its state comes from t_logon, which
// logonProc set; without a running logon dialog every message is ignored. Only OK reads the
// controls, so Cancel leaves the values as they were.
std::intptr_t optionsProc(ShellHwnd handle, unsigned message, std::uintptr_t wParam, std::intptr_t) {
    namespace ui = zv::ui;
    ui::CWnd* dlg = ui::CWnd::FromHandle(handle);
    if (!dlg || !t_logon) return 0;
    const SybLogonLayout& l = *t_logon->layout;
    SybLogonValues& v = *t_logon->values;
    const std::string& dsn = t_logon->conn->dataSourceName();
    if (message == ui::WM_INITDIALOG) {
        fillCombo(dlg, l.optionsDatabase, dsn, "Databases");
        limit(dlg, l.optionsWorkstation, l.workstationLimit);
        dlg->SetDlgItemText(l.optionsDatabase, v.database);
        dlg->SetDlgItemText(l.optionsWorkstation, v.workstation);
        return 0;
    }
    if (message != ui::WM_COMMAND) return 0;
    switch (ui::LOWORD(wParam)) {
    case ui::IDOK:
        v.database = dlg->GetDlgItemText(l.optionsDatabase);
        v.workstation = dlg->GetDlgItemText(l.optionsWorkstation);
        writeValue(dsn, "Database", v.database);
        writeValue(dsn, "WorkstationID", v.workstation);
        t_logon->conn->flags |= kaConnReturnAttributes;
        ui::EndDialog(handle, ui::IDOK);
        return 1;
    case ui::IDCANCEL:
        t_logon->conn->flags &= ~kaConnReturnAttributes;
        ui::EndDialog(handle, ui::IDCANCEL);
        return 1;
    case kHelp:
        ui::WinHelp(handle, shellHelpFile().c_str(), ui::HELP_CONTEXT, static_cast<ui::DWORD_PTR>(l.optionsHelpContext));
        return 1;
    default: return 0;
    }
}

std::intptr_t logonProc(ShellHwnd handle, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    namespace ui = zv::ui;
    ui::CWnd* dlg = ui::CWnd::FromHandle(handle);
    if (!dlg) return 0;
    if (message == ui::WM_INITDIALOG) {
        // Must be set before any command is handled: commands arriving while t_logon is null are
        // ignored.
        t_logon = reinterpret_cast<LogonState*>(lParam);
        const SybLogonLayout& l = *t_logon->layout;
        SybLogonValues& v = *t_logon->values;
        const std::string& dsn = t_logon->conn->dataSourceName();
        fillCombo(dlg, l.server, dsn, "Servers");
        if (l.database) fillCombo(dlg, l.database, dsn, "Databases");
        limit(dlg, l.server, l.serverLimit);
        if (l.database) limit(dlg, l.database, l.databaseLimit);
        limit(dlg, l.user, 30);
        limit(dlg, l.password, 30);
        dlg->SetDlgItemText(l.server, v.server);
        dlg->SetDlgItemText(l.user, v.user);
        dlg->SetDlgItemText(l.password, v.password);
        if (l.database) dlg->SetDlgItemText(l.database, v.database);
        if (auto* b = l.integrated ? dynamic_cast<ui::CButton*>(dlg->GetDlgItem(l.integrated)) : nullptr) {
            b->SetCheck(v.integrated ? 1 : 0);
            enableCredentials(dlg, l, v.integrated);
        }
        // Focus goes to the first field still to fill. Example: server "S1", user "", integrated
        // off gives the login id; with integrated on it gives the password.
        int focus = v.server.empty() ? l.server : v.user.empty() && !v.integrated ? l.user : l.password;
        if (ui::CWnd* f = dlg->GetDlgItem(focus)) ui::SetFocus(f->GetSafeHwnd());
        return 0;
    }
    if (message != ui::WM_COMMAND || !t_logon) return 0;
    LogonState& s = *t_logon;
    const SybLogonLayout& l = *s.layout;
    SybLogonValues& v = *s.values;
    const std::string& dsn = s.conn->dataSourceName();
    int id = ui::LOWORD(wParam);
    // The id test is paired with a nonzero layout id, so a layout without the control never
    // matches a command whose id is 0.
    if (id == l.integrated && l.integrated) {
        enableCredentials(dlg, l, checked(dlg, l.integrated));
        return 1;
    }
    // The Options dialog runs nested and writes into the same SybLogonValues, so the logon at OK
    // uses its database and workstation id.
    if (id == l.options && l.options) {
        runModalDialog(reinterpret_cast<SQLHWND>(handle), static_cast<unsigned short>(l.optionsTemplate), &optionsProc, 0);
        return 1;
    }
    switch (id) {
    case ui::IDOK: {
        v.server = dlg->GetDlgItemText(l.server);
        v.user = dlg->GetDlgItemText(l.user);
        v.password = dlg->GetDlgItemText(l.password);
        if (l.database) v.database = dlg->GetDlgItemText(l.database);
        if (l.integrated) {
            v.integrated = checked(dlg, l.integrated);
            writeValue(dsn, "UseNTAuthentication", v.integrated ? "1" : "0");
        }
        // Cleared first so that only this attempt's errors are shown.
        s.conn->errorList().clear();
        // A login id that is empty or only spaces counts as blank.
        bool blank = v.user.find_first_not_of(' ') == std::string::npos;
        // Error 1209 is shown on the connection's list and focus returns to the login id; no logon
        // is tried and nothing is written to the data source.
        if (l.userRequired && !v.integrated && blank) {
            KaErrorScope scope(&s.conn->errorList());
            addOdbcError(kaErrAuthorization, 1209);
            s.conn->errorList().displayErrorWin(handle);
            if (ui::CWnd* f = dlg->GetDlgItem(l.user)) ui::SetFocus(f->GetSafeHwnd());
            return 1;
        }
        // The names are saved before the attempt, so they stay saved even when the logon fails;
        // the password is never written.
        writeValue(dsn, "LogonID", v.user);
        writeValue(dsn, "ServerName", v.server);
        if (l.database) writeValue(dsn, "Database", v.database);
        KaStatus rc;
        {
            // The attempt's errors go to the connection's list, where they can be shown if it
            // fails.
            KaErrorScope scope(&s.conn->errorList());
            rc = (*s.logon)(v);
        }
        if (rc == KA_OK) {
            s.loggedOn = true;
            ui::EndDialog(handle, ui::IDOK);
        } else {
            s.conn->errorList().displayErrorWin(handle);  // the dialog stays open for another try
        }
        return 1;
    }
    // loggedOn stays false, which sybRunLogonDialog reports as cancellation.
    case ui::IDCANCEL: ui::EndDialog(handle, ui::IDCANCEL); return 1;
    case kHelp:
        ui::WinHelp(handle, shellHelpFile().c_str(), ui::HELP_CONTEXT, static_cast<ui::DWORD_PTR>(l.helpContext));
        return 1;
    default: return 0;
    }
}

}  // namespace

// Example: "  A, ,B " gives "A" and "B": the middle entry trims to nothing and is dropped. The
// loop runs while i <= size so a final empty entry after a trailing comma is reached and dropped;
// an empty list gives no entries.
std::vector<std::string> sybSplitNameList(std::string_view list) {
    std::vector<std::string> out;
    // At most 255 characters are read.
    list = list.substr(0, std::min<std::size_t>(list.size(), 255));
    std::size_t i = 0;
    while (i <= list.size()) {
        std::size_t comma = list.find(',', i);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view item = list.substr(i, comma - i);
        // blanks before an entry, the double-byte blank of the Japanese code pages among them
        for (;;) {
            if (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            else if (item.size() >= 2 && static_cast<unsigned char>(item[0]) == 0x81 && item[1] == 0x40) item.remove_prefix(2);
            else break;
        }
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) out.emplace_back(item);
        i = comma + 1;
    }
    return out;
}

KaStatus sybRunLogonDialog(BaseConnection& conn, SQLHWND window, const SybLogonLayout& layout, SybLogonValues& values,
                           const std::function<KaStatus(const SybLogonValues&)>& logon) {
    LogonState state{&conn, &layout, &values, &logon};
    // Set again on every run; the Options dialog may clear it.
    conn.flags |= kaConnReturnAttributes;
    KaStatus st = runModalDialog(window, static_cast<unsigned short>(layout.templateId), &logonProc,
                                 reinterpret_cast<std::intptr_t>(&state));
    // The dialog has ended, so the pointer into this frame's state is dropped before the frame
    // goes away.
    t_logon = nullptr;
    // The password is overwritten with zeros on every outcome, before it is emptied.
    std::fill(values.password.begin(), values.password.end(), '\0');
    values.password.clear();
    // The dialog could not be shown; the runner's error stays posted.
    if (st != KA_OK) return KA_FAIL;
    if (!state.loggedOn) {
        // Cancelled: the connection is not made, and the application must not be told it is. The failures of
        // attempts made before are not the outcome.
        if (BaseErrorList* list = KaErrorKeeper::current()) list->clear();
        addOdbcError(kaErrCancelled);
        return KA_FAIL;
    }
    return KA_OK;
}

// Only the presence of PWD matters (an empty PWD counts as given), which is why the password is
// zeroed as soon as it is read. With integrated login neither login id nor password is asked for.
KaStatus sybBrowseLevels(BaseConnection& conn, KaValueParser& parser, bool integrated, std::string& need,
                         const std::function<KaStatus(std::vector<std::string>&)>& databases) {
    need.clear();
    std::string server, user, password, database;
    bool hasPassword = false, hasDatabase = false;
    conn.getConnectionValue(parser, "SRVR", "ServerName", "", server);
    conn.getConnectionValue(parser, "UID", "LogonID", "", user);
    conn.getConnectionValue(parser, "PWD", "Password", "", password, &hasPassword);
    std::fill(password.begin(), password.end(), '\0');
    // Formats names as "{a,b}"; no names give "{}".
    auto list = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& n : names) text += (text.empty() ? "" : ",") + n;
        return "{" + text + "}";
    };
    if (server.empty()) {
        std::vector<std::string> servers = sybSplitNameList(profileValue(conn.dataSourceName(), "Servers"));
        // Example: Servers "S1,S2" gives "SRVR:Server={S1,S2}"; with no list it is
        // "SRVR:Server=?".
        need = "SRVR:Server=" + (servers.empty() ? std::string("?") : list(servers));
    }
    // Missing values are joined with ";", e.g. "SRVR:Server=?;UID:Login ID=?;PWD:Password=?".
    if (!integrated && user.empty()) need += std::string(need.empty() ? "" : ";") + "UID:Login ID=?";
    if (!integrated && !hasPassword) need += std::string(need.empty() ? "" : ";") + "PWD:Password=?";
    // The database level is offered only once server, login id and password are all known.
    if (!need.empty()) return KA_OK;
    conn.getConnectionValue(parser, "DB", "Database", "", database, &hasDatabase);
    // A nonempty database leaves need empty: the connection can be made.
    if (hasDatabase && !database.empty()) return KA_OK;
    std::vector<std::string> names;
    // When the databases cannot be listed, KA_FAIL is returned with need still empty.
    if (databases(names) != KA_OK) return KA_FAIL;
    need = "DB:Database=" + list(names);
    return KA_OK;
}

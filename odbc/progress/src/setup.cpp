// The data-source keys and the type table of the PROGRESS driver, its description for the shell, the
// headless models of its setup pages and logon options dialog, and the logon dialog run through the shell's
// dialog runner.
#include <ui/controls.h>
#include <ui/dialog.h>
#include <ui/modal.h>
#include <ui/propsheet.h>
#include <ui/window.h>

#include "pro.h"
#include "setup_pages.h"

#include <algorithm>

#ifndef DRVHAZEL_RESOURCES
// Resources come from a function named drvhazel_resources unless the build defines
// DRVHAZEL_RESOURCES to another name before this point.
#define DRVHAZEL_RESOURCES drvhazel_resources
#endif
const zv::base::ResourceTable& DRVHAZEL_RESOURCES();

// Key, control, kind, checked value, default, maximum length, short key.
// DatabaseOS has a second row, the last, for the same control and key. DBAccessMode takes 10 characters: "Via
// Server", its longest choice, would be cut by a limit of 8.
const SetupInfo kProSetupKeys[21] = {
    {"Description", 402, ControlKind::Edit, nullptr, "", 80, "DESC", 0, 0},
    {"Database", 100, ControlKind::Edit, nullptr, "", 127, "DB", 0, 0},
    {"DBPath", 112, ControlKind::Edit, nullptr, "", 255, "DBPA", 0, 0},
    {"DatabaseOS", 120, ControlKind::ComboBox, nullptr, "UNIX", 24, "DBOS", 0, 0},
    {"LogonID", 101, ControlKind::Edit, nullptr, "", 127, "UID", 0, 0},
    {"OIDProtocol", 105, ControlKind::ComboBox, nullptr, "TCP", 8, "OIDP", 0, 0},
    {"OIDService", 106, ControlKind::Edit, nullptr, "", 80, "OIDS", 0, 0},
    {"OIDHost", 107, ControlKind::Edit, nullptr, "", 80, "OIDH", 0, 0},
    {"DBAccessMode", 108, ControlKind::ComboBox, nullptr, "Direct", 10, "DBAM", 0, 0},
    {"DBProtocol", 109, ControlKind::ComboBox, nullptr, "", 8, "DBPR", 0, 0},
    {"DBService", 110, ControlKind::Edit, nullptr, "", 80, "DBS", 0, 0},
    {"DBHost", 111, ControlKind::Edit, nullptr, "", 80, "DBH", 0, 0},
    {"Databases", 115, ControlKind::Edit, nullptr, "", 255, "DS", 0, 0},
    {"AnsiSQLCompliance", 116, ControlKind::CheckBox, "1", "0", 1, "ASC", 0, 0},
    {"SecurityRequired", 123, ControlKind::CheckBox, "1", "0", 1, "SR", 0, 0},
    {"DefaultIsolationLevel", 124, ControlKind::ComboBox, nullptr, "SQL_TXN_READ_UNCOMMITTED", 25, "DIL", 0, 0},
    {"GSTransaction", 117, ControlKind::CheckBox, "1", "0", 1, "GST", 0, 0},
    {"UseInternationalDate", 125, ControlKind::CheckBox, "1", "0", 1, "UIND", 0, 0},
    {"OIDOptions", 118, ControlKind::Edit, nullptr, "", 255, "OIDO", 0, 0},
    {"DBOptions", 119, ControlKind::Edit, nullptr, "", 255, "DBO", 0, 0},
    {"DatabaseOS", 120, ControlKind::ComboBox, nullptr, "UNIX", 8, "DBOS", 0, 0},
};

// name, SQL type, size, prefix, suffix, create parameters, nullable, case sensitive, searchable, unsigned,
// fixed precision, auto-unique, minimum and maximum scale (-1: NULL).
const KaTypeInfoRow kProTypes[6] = {
    {"LOGICAL", SQL_BIT, 1, nullptr, nullptr, nullptr, 1, 0, 2, -1, 0, -1, 0, 0},
    {"DECIMAL", SQL_DECIMAL, 50, nullptr, nullptr, "precision,scale", 1, 0, 2, 0, 0, 0, 0, 10},
    {"FLOAT", SQL_FLOAT, 15, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0},
    {"INTEGER", SQL_INTEGER, 10, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0},
    {"DATE", SQL_TYPE_DATE, 10, "{d '", "'}", nullptr, 1, 0, 2, -1, 0, -1, 0, 0},
    {"CHARACTER", SQL_VARCHAR, 32767, "'", "'", "max length", 1, 0, 3, -1, 0, -1, 0, 0},
};

// The five pages ConfigDSN shows: General, OID/OIB Options, Database Options, Advanced and About, with their help
// contexts, first focus and "&Translate..." (114).
const ShellSetupPage kProPages[5] = {{20123, 3, false, 505, 401, 0},
                                     {20124, 5, false, 516, 105, 0},
                                     {20125, 6, false, 517, 108, 0},
                                     {20122, 4, false, 507, 116, 114},
                                     {20121, 7, true}};

// The combo boxes' lists: protocols, access modes, database operating systems and isolation levels.
const ShellSetupChoices kProChoices[5] = {{105, "TCP,SPX,NETBIOS", {}},
                                          {109, "TCP,SPX,NETBIOS", {}},
                                          {108, "Direct,Via Server", {}},
                                          {120, "UNIX,Windows,VMS,Ignore", {}},
                                          {124, "SQL_TXN_READ_COMMITTED,SQL_TXN_READ_UNCOMMITTED", {}}};

// The pages' rules: the access mode and ANSI SQL Compliance enable and disable fields, and a page is left only
// with the fields it needs.
class ProSetupHooks : public ShellSetupHooks {
public:
    // Called by the shell for each data source it opens; the result is the ProSetupPages model
    // that command and leave later cast back to.
    std::unique_ptr<ShellSetupFields> newFields(DSNInfoStruct& info) const override;
    // True when the control and notification are handled here; false leaves the event to the
    // shell.
    bool command(ShellSetupContext& page, int id, unsigned code) const override;
    // True lets the page be left; false keeps it after showing the missing field's message.
    bool leave(ShellSetupContext& page) const override;
};
// The one hooks object; shellDriverInfo hands the shell its address.
const ProSetupHooks kProHooks;

// Built once, on first call, as a function-local static; the two lambdas create the driver's
// connection and statement objects, and the key, page and choice tables are passed with their
// counts.
const ShellDriverInfo& shellDriverInfo() {
    static const ShellDriverInfo info{
        13,
        "PROGRESS",
        [](BaseEnv* env) -> BaseConnection* { return new ProConnection(env); },
        [](BaseConnection* c) -> BaseStatement* { return new ProStatement(c); },
        kProSetupKeys,
        sizeof kProSetupKeys / sizeof kProSetupKeys[0],
        "ODBC Progress Driver Setup",
        {20123, 20122, 20121},
        {3, 4, 7},
        20107,
        &DRVHAZEL_RESOURCES,
        kProPages,
        5,
        kProChoices,
        5,
        &kProHooks,
    };
    return info;
}

// ---------------------------------------------------------------------------------------------- models

const char* const kProProtocols[3] = {"TCP", "SPX", "NETBIOS"};
// Same strings and order as the access-mode choices of control 108 in kProChoices.
const char* const kProAccessModes[2] = {"Direct", "Via Server"};
const char* const kProOperatingSystems[4] = {"UNIX", "Windows", "VMS", "Ignore"};
const char* const kProIsolationLevels[2] = {"SQL_TXN_READ_COMMITTED", "SQL_TXN_READ_UNCOMMITTED"};

namespace {

// Control ids of the setup pages and the options dialog; most match the control column of
// kProSetupKeys, while 401 (data source name) and 208 (the isolation level's label) have no key
// row.
constexpr int kOidProtocol = 105, kOidService = 106, kOidHost = 107, kAccess = 108, kDbProtocol = 109,
              kDbService = 110, kDbHost = 111, kDbPath = 112, kDbOs = 120, kDatabase = 100, kUser = 101,
              kDsn = 401, kAnsi = 116, kGst = 117, kIsolation = 124, kIsolationLabel = 208;

// Drops trailing blanks and tabs only, leading ones stay; "db \t" gives "db" and a text of blanks
// gives "".
std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// An absent control or an empty text gives nullopt, so the field stays unset in ProLogonOptions
// and proLogonApply leaves its setting as it was; a text of blanks is kept as it stands.
std::optional<std::string> field(const std::map<int, std::string>& text, int id) {
    auto it = text.find(id);
    if (it == text.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

}  // namespace

// The mode is compared without case, so any text other than "Direct" (an empty one too) counts as
// Via Server.
void ProFieldsModel::accessModeChanged(const std::string& mode) {
    text[kAccess] = mode;
    bool direct = strCompareCi(mode, "Direct") == 0;
    // Ids of 200 and above are only enabled or disabled; only the fields below 200 lose their text
    // when disabled.
    for (int id : {kDbProtocol, kDbService, kDbHost, 202, 203, 204}) {
        enabled[id] = !direct;
        if (direct && id < 200) text[id].clear();
    }
    for (int id : {kDbPath, kDbOs, 205, 206}) {
        enabled[id] = direct;
        if (!direct && id < 200) text[id].clear();
    }
    // The "TCP" default is only filled in when Via Server is chosen and no protocol is set yet; a
    // chosen protocol stays.
    if (!direct && text[kDbProtocol].empty()) text[kDbProtocol] = "TCP";
}

// An earlier block from this logon replaces the connection's settings as a whole; otherwise every
// setting string is taken as given, empty ones included.
ProOptionsDialog::ProOptionsDialog(const ProConnection& conn, const std::optional<ProLogonOptions>& earlier) {
    const ProSettings& s = conn.settings;
    ProLogonOptions o;
    if (earlier) {
        o = *earlier;
    } else {
        o.oidProtocol = s.oidProtocol, o.oidService = s.oidService, o.oidHost = s.oidHost;
        o.dbProtocol = s.dbProtocol, o.dbService = s.dbService, o.dbHost = s.dbHost, o.dbPath = s.dbPath;
        o.databaseOS = s.databaseOS, o.viaServer = s.viaServer;
    }
    text[kOidProtocol] = o.oidProtocol.value_or(""), text[kOidService] = o.oidService.value_or("");
    text[kOidHost] = o.oidHost.value_or("");
    // The database values are held aside because accessModeChanged below clears the group it
    // disables; only the active group's values are then put back.
    std::string path = o.dbPath.value_or(""), os = o.databaseOS.value_or("");
    std::string protocol = o.dbProtocol.value_or(""), service = o.dbService.value_or(""), host = o.dbHost.value_or("");
    accessModeChanged(o.viaServer ? "Via Server" : "Direct");
    if (o.viaServer) {
        // An empty protocol becomes "TCP", as accessModeChanged would have made it.
        text[kDbProtocol] = protocol.empty() ? "TCP" : protocol, text[kDbService] = service, text[kDbHost] = host;
    } else {
        text[kDbPath] = path, text[kDbOs] = os;
    }
    focus = kOidProtocol;
}

// Checks in order: OID service, OID host, then DB path for Direct or DB service for Via Server;
// the first empty one sets the focus and gives its message. Emptiness here is exact, so a text of
// blanks passes.
unsigned ProOptionsDialog::ok(ProLogonOptions& out) {
    bool direct = strCompareCi(text[kAccess], "Direct") == 0;
    struct Need { int id; unsigned message; bool when; };
    for (Need n : {Need{kOidService, 1205, true}, Need{kOidHost, 1206, true}, Need{kDbPath, 1209, direct},
                   Need{kDbService, 1207, !direct}})
        if (n.when && text[n.id].empty()) {
            focus = n.id;
            return n.message;
        }
    // Starts from an empty block so no field of an earlier call survives.
    out = ProLogonOptions{};
    out.oidProtocol = field(text, kOidProtocol), out.oidService = field(text, kOidService);
    out.oidHost = field(text, kOidHost), out.dbProtocol = field(text, kDbProtocol);
    out.dbService = field(text, kDbService), out.dbHost = field(text, kDbHost), out.dbPath = field(text, kDbPath);
    out.databaseOS = field(text, kDbOs);
    out.viaServer = !direct;
    return 0;
}

// Keys that kaIsSecretKey reports are skipped, so no secret value enters the page model. A
// checkbox is checked only when the stored value equals its checked value byte for byte: "1"
// checks it, "yes" or "" leaves it unchecked.
ProSetupPages::ProSetupPages(const DSNInfoStruct& info) : info_(info) {
    for (const SetupInfo& k : kProSetupKeys) {
        if (kaIsSecretKey(k.key)) continue;
        std::string v = info.valueOf(k);
        if (k.kind == ControlKind::CheckBox)
            checked[k.controlId] = v == k.checkedValue;
        else
            text[k.controlId] = v;
    }
    // The data source name is not a key row; it goes to control 401, the General page's first
    // focus.
    text[kDsn] = info.dataSourceName();
    // No stored access mode means Direct.
    accessModeChanged(text[kAccess].empty() ? "Direct" : text[kAccess]);
    // the values the data source holds come back after the enable rules have run
    for (int id : {kDbProtocol, kDbService, kDbHost, kDbPath, kDbOs})
        for (const SetupInfo& k : kProSetupKeys)
            if (k.controlId == id && isEnabled(id) && !info.valueOf(k).empty()) text[id] = info.valueOf(k);
    // Runs the ANSI rule, which in turn runs the GST rule, so GST and the isolation level start in
    // a state consistent with the stored ANSI value.
    ansiChanged(checked[kAnsi]);
    focus = kDsn;
}

// Calling gstChanged afterwards keeps the isolation level's enabled state in step with GST.
void ProSetupPages::ansiChanged(bool on) {
    checked[kAnsi] = on;
    if (!on) checked[kGst] = false;
    enabled[kGst] = on;
    gstChanged(checked[kGst]);
}

void ProSetupPages::gstChanged(bool on) {
    // GST stays checked only while ANSI is checked, whatever `on` says.
    checked[kGst] = on && checked[kAnsi];
    // The isolation combo and its label are enabled together, only while GST is unchecked.
    enabled[kIsolation] = enabled[kIsolationLabel] = !checked[kGst];
}

// The need check trims trailing blanks first, so a field of only blanks counts as missing; it sets
// the focus on that field and returns its message.
unsigned ProSetupPages::leave(int templateId) {
    auto need = [&](int id, unsigned message) -> unsigned {
        if (!trimRight(text[id]).empty()) return 0;
        focus = id;
        return message;
    };
    switch (templateId) {
    case 3: return need(kDatabase, 1204);
    case 5: {
        if (unsigned m = need(kOidService, 1205)) return m;
        return need(kOidHost, 1206);
    }
    case 6: {
        // Direct mode needs only the database path; the server fields are disabled then.
        if (strCompareCi(text[kAccess], "Direct") == 0) return need(kDbPath, 1209);
        // With protocol "WIPC" (compared without case) neither service nor host is needed.
        if (strCompareCi(text[kDbProtocol], "WIPC") == 0) return 0;
        if (unsigned m = need(kDbService, 1207)) return m;
        return need(kDbHost, 1208);
    }
    // Other templates (4 Advanced, 7 About) need nothing.
    default: return 0;
    }
}

// Checkbox states are turned into their key's checked value or "0", so the key table saves them
// like text fields.
KaValueParser ProSetupPages::values() const {
    KaDialogModel page;
    page.controls = text;
    for (const auto& [id, on] : checked)
        for (const SetupInfo& k : kProSetupKeys)
            if (k.controlId == id && k.kind == ControlKind::CheckBox) page.controls[id] = on ? k.checkedValue : "0";
    KaValueParser out;
    BaseSaveToInfoArray(page, kProSetupKeys, sizeof kProSetupKeys / sizeof kProSetupKeys[0], out);
    return out;
}

// Pages 3, 5 and 6 are checked in that order; the first that fails stops the write, with the focus
// and message left by leave.
bool ProSetupPages::apply() {
    for (int page : {3, 5, 6})
        if (leave(page) != 0) return false;
    std::string dsn = trimRight(text[kDsn]);
    // A blank name field falls back to the name the data source was opened with; when both are
    // empty nothing is written and the result is false.
    if (dsn.empty()) dsn = info_.dataSourceName();
    return !dsn.empty() && BaseWriteValuesToIni(dsn, values());
}

// Each title is the page's driver string followed by its place, as in " (2 of 5)" for the second;
// the ids are in kProPages' order.
std::vector<std::string> ProSetupPages::pageTitles() const {
    std::vector<std::string> out;
    const unsigned ids[] = {20123, 20124, 20125, 20122, 20121};
    for (std::size_t i = 0; i < 5; ++i) {
        // The buffer starts empty, so the title is only the suffix unless loadDriverString fills
        // it.
        char buf[128] = "";
        loadDriverString(buf, sizeof buf, static_cast<unsigned short>(ids[i]));
        out.push_back(std::string(buf) + " (" + std::to_string(i + 1) + " of 5)");
    }
    return out;
}

// ---------------------------------------------------------------------------------------------- setup sheet

namespace {

// Loads a driver string into a 512-byte buffer that starts empty.
std::string driverText(unsigned id) {
    char buf[512] = "";
    loadDriverString(buf, sizeof buf, static_cast<unsigned short>(id));
    return buf;
}

}  // namespace

std::unique_ptr<ShellSetupFields> ProSetupHooks::newFields(DSNInfoStruct& info) const {
    return std::make_unique<ProSetupPages>(info);
}

// The cast holds because newFields always creates a ProSetupPages for these hooks.
bool ProSetupHooks::command(ShellSetupContext& page, int id, unsigned code) const {
    auto& model = static_cast<ProSetupPages&>(page.fields);
    // A new access-mode choice reruns the enable rules on the mode text the model holds.
    if (id == kAccess && code == static_cast<unsigned>(zv::ui::CBN_SELCHANGE)) {
        model.accessModeChanged(model.text[kAccess]);
        return true;
    }
    // A click on either ANSI or GST runs the ANSI rule, which also clamps GST to ANSI and updates
    // the isolation level.
    if ((id == kAnsi || id == kGst) && code == static_cast<unsigned>(zv::ui::BN_CLICKED)) {
        model.ansiChanged(model.checked[kAnsi]);
        return true;
    }
    return false;
}

// A page that lacks a field it needs shows the driver's message in an "Error" box and keeps the focus on it.
bool ProSetupHooks::leave(ShellSetupContext& page) const {
    auto& model = static_cast<ProSetupPages&>(page.fields);
    const unsigned message = model.leave(page.templateId);
    if (message == 0) return true;
    // The box's caption is driver string 20126.
    page.page.MessageBox(driverText(message).c_str(), driverText(20126).c_str(),
                         zv::ui::MB_OK | zv::ui::MB_ICONSTOP | zv::ui::MB_TASKMODAL);
    if (zv::ui::CWnd* field = page.page.GetDlgItem(model.focus)) field->SetFocus();
    return false;
}

unsigned proLogonApply(ProConnection& conn, const std::string& database, const std::string& user,
                       const std::string& password, const std::optional<ProLogonOptions>& options) {
    std::string db = trimRight(database);
    // A database of only blanks fails with 1204 before anything is written or changed.
    if (db.empty()) return 1204;
    // What was typed is kept in the data source's section, or in the "default" data source's when the
    // connection names none, so that the next logon without one starts from it.
    const std::string section = conn.dataSourceName().empty() ? "default" : conn.dataSourceName();
    auto write = [&](const char* key, const std::string& value) {
        ntWriteProfileString(section.c_str(), key, value.c_str());
    };
    write("Database", db);
    // The typed database becomes the first list element, or the only one when the list was empty.
    auto& list = conn.databases;
    if (list.empty())
        list.push_back(db);
    else
        list.front() = db;
    // Later entries equal to it without case are erased, with i kept in place after an erase;
    // {"x","y","b"} with "b" becomes {"b","y"}.
    for (std::size_t i = 1; i < list.size();)
        if (strCompareCi(list[i], db) == 0)
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    // The user is written to the section; the password is only kept on the connection.
    write("LogonID", user);
    conn.user = user;
    conn.password = password;
    // Options exist only when the options dialog was closed with OK since the last logon attempt.
    if (options) {
        ProSettings& s = conn.settings;
        // An unset field neither writes its key nor changes the setting, so it keeps its earlier
        // value.
        auto take = [&](const char* key, const std::optional<std::string>& v, std::string& into) {
            if (!v) return;
            write(key, *v);
            into = *v;
        };
        take("OIDProtocol", options->oidProtocol, s.oidProtocol);
        take("OIDService", options->oidService, s.oidService);
        take("OIDHost", options->oidHost, s.oidHost);
        // When options are given the access mode is always written, as one of the two fixed texts.
        write("DBAccessMode", options->viaServer ? "Via Server" : "Direct");
        s.viaServer = options->viaServer;
        take("DBProtocol", options->dbProtocol, s.dbProtocol);
        take("DBService", options->dbService, s.dbService);
        take("DBHost", options->dbHost, s.dbHost);
        take("DBPath", options->dbPath, s.dbPath);
        take("DatabaseOS", options->databaseOS, s.databaseOS);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------- logon dialog

namespace {

// State shared by the logon and options dialogs; the options block waits here until the logon's OK
// applies it.
struct LogonState {
    ProConnection* conn;
    std::optional<ProLogonOptions> options;
    bool connected = false;
};

// Dialog procedures get the state pointer only with WM_INITDIALOG's lParam, so later messages on
// this thread find it through these pointers.
thread_local LogonState* t_logon = nullptr;
thread_local LogonState* t_options = nullptr;

// Shows one general error whose text is the driver string of `id`, loaded through
// loadDriverString.
void showMessage(ShellHwnd handle, unsigned id) {
    BaseErrorList list;
    list.setStringLoader([](unsigned msg, char* buf, std::size_t size) {
        return static_cast<int>(loadDriverString(buf, size, static_cast<unsigned short>(msg)));
    });
    list.add(list.makeError(kaErrGeneral, id, false));
    list.displayErrorWin(handle);
}

std::intptr_t optionsProc(ShellHwnd handle, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    namespace ui = zv::ui;
    ui::CWnd* dlg = ui::CWnd::FromHandle(handle);
    if (!dlg) return 0;
    // Copies every text and enabled flag the model holds onto the dialog's controls.
    auto sync = [&](const ProFieldsModel& m) {
        for (const auto& [id, value] : m.text) dlg->SetDlgItemText(id, value);
        for (const auto& [id, on] : m.enabled)
            if (ui::CWnd* c = dlg->GetDlgItem(id)) c->EnableWindow(on);
    };
    if (message == ui::WM_INITDIALOG) {
        t_options = reinterpret_cast<LogonState*>(lParam);
        ProOptionsDialog model(*t_options->conn, t_options->options);
        // The combo lists are filled before the model's texts are set on the controls.
        for (int id : {kOidProtocol, kDbProtocol})
            if (auto* combo = dynamic_cast<ui::CComboBox*>(dlg->GetDlgItem(id)))
                for (const char* p : kProProtocols) combo->AddString(p);
        if (auto* combo = dynamic_cast<ui::CComboBox*>(dlg->GetDlgItem(kAccess)))
            for (const char* p : kProAccessModes) combo->AddString(p);
        if (auto* combo = dynamic_cast<ui::CComboBox*>(dlg->GetDlgItem(kDbOs)))
            for (const char* p : kProOperatingSystems) combo->AddString(p);
        sync(model);
        return 0;
    }
    // Non-command messages, and commands before WM_INITDIALOG, are left to the default handling.
    if (message != ui::WM_COMMAND || !t_options) return 0;
    // A new model per command starts from the state's block or the connection, then takes the
    // controls' current texts; its enabled flags come from the mode it was built with.
    ProOptionsDialog model(*t_options->conn, t_options->options);
    for (int id : {kOidProtocol, kOidService, kOidHost, kAccess, kDbProtocol, kDbService, kDbHost, kDbPath, kDbOs})
        model.text[id] = dlg->GetDlgItemText(id);
    switch (ui::LOWORD(wParam)) {
    case kAccess:
        if (ui::HIWORD(wParam) == ui::CBN_SELCHANGE) {
            model.accessModeChanged(dlg->GetDlgItemText(kAccess));
            sync(model);
        }
        return 1;
    case ui::IDOK: {
        ProLogonOptions block;
        // A missing field keeps the dialog open with its message shown and the focus on that
        // field.
        if (unsigned m = model.ok(block)) {
            showMessage(handle, m);
            if (ui::CWnd* f = dlg->GetDlgItem(model.focus)) ui::SetFocus(f->GetSafeHwnd());
            return 1;
        }
        // Only OK stores the block; Cancel leaves any earlier block in the state unchanged.
        t_options->options = block;
        ui::EndDialog(handle, ui::IDOK);
        return 1;
    }
    case ui::IDCANCEL: ui::EndDialog(handle, ui::IDCANCEL); return 1;
    case 9:
        ui::WinHelp(handle, shellHelpFile().c_str(), ui::HELP_CONTEXT, 10301);
        return 1;
    default: return 0;
    }
}

std::intptr_t logonProc(ShellHwnd handle, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    namespace ui = zv::ui;
    ui::CWnd* dlg = ui::CWnd::FromHandle(handle);
    if (!dlg) return 0;
    if (message == ui::WM_INITDIALOG) {
        t_logon = reinterpret_cast<LogonState*>(lParam);
        ProConnection& c = *t_logon->conn;
        struct Field { int id; std::string value; int limit; };
        // The database is the list's first element; the limits are 80, 14 and 8 characters for
        // database, user and password.
        Field fields[] = {{kDatabase, c.databases.empty() ? std::string() : c.databases.front(), 80},
                          {kUser, c.user, 14}, {102, c.password, 8}};
        int focus = 0;
        for (const Field& f : fields) {
            dlg->SetDlgItemText(f.id, f.value);
            if (auto* edit = dynamic_cast<ui::CEdit*>(dlg->GetDlgItem(f.id))) edit->LimitText(f.limit);
            // The focus goes to the first empty field, or to the database when all are filled.
            if (!focus && f.value.empty()) focus = f.id;
        }
        if (ui::CWnd* f = dlg->GetDlgItem(focus ? focus : kDatabase)) ui::SetFocus(f->GetSafeHwnd());
        return 0;
    }
    if (message != ui::WM_COMMAND || !t_logon) return 0;
    LogonState& s = *t_logon;
    switch (ui::LOWORD(wParam)) {
    // Opens the options dialog (template 2) modally with the same state, so its OK stores the
    // block this dialog's OK reads; t_logon is kept and put back around the nested run.
    case 103: {
        LogonState* saved = t_logon;
        runModalDialog(nullptr, 2, &optionsProc, reinterpret_cast<std::intptr_t>(saved));
        t_logon = saved;
        return 1;
    }
    case ui::IDOK: {
        std::string password = dlg->GetDlgItemText(102);
        unsigned m = proLogonApply(*s.conn, dlg->GetDlgItemText(kDatabase), dlg->GetDlgItemText(kUser), password,
                                   s.options);
        // The local copy of the password is overwritten with zeros once it has been handed on.
        std::fill(password.begin(), password.end(), '\0');
        // The options block is used for one OK only, successful or not; another try needs the
        // options dialog again.
        s.options.reset();
        if (m) {
            showMessage(handle, m);
            if (ui::CWnd* f = dlg->GetDlgItem(kDatabase)) ui::SetFocus(f->GetSafeHwnd());
            return 1;
        }
        // Errors are cleared first so a failed logon shows only this attempt's errors.
        s.conn->errorList().clear();
        if (s.conn->finishLogon() == KA_OK) {
            s.connected = true;
            ui::EndDialog(handle, ui::IDOK);
        } else {
            s.conn->errorList().displayErrorWin(handle);  // the dialog stays open for another try
        }
        return 1;
    }
    case ui::IDCANCEL:
        s.options.reset();
        ui::EndDialog(handle, ui::IDCANCEL);
        return 1;
    case 9:
        ui::WinHelp(handle, shellHelpFile().c_str(), ui::HELP_CONTEXT, 10300);
        return 1;
    default: return 0;
    }
}

}  // namespace

// A failed connect puts the connection back in its allocated state before the failure is returned.
KaStatus ProConnection::finishLogon() {
    if (connectLogon() != KA_OK) {
        setToAllocatedState();
        return KA_FAIL;
    }
    return KA_OK;
}

// The LogonState lives on this stack frame for the modal run only; inLogonDialog_ is set just
// while the dialog runs.
KaStatus ProConnection::runLogonDialog(SQLHWND window) {
    LogonState state{this, std::nullopt, false};
    inLogonDialog_ = true;
    KaStatus st = runModalDialog(window, 1, &logonProc, reinterpret_cast<std::intptr_t>(&state));
    inLogonDialog_ = false;
    // Both thread-local pointers are cleared so none still points at the finished state.
    t_logon = nullptr;
    t_options = nullptr;
    // A failure of the dialog runner itself gives KA_FAIL without marking the logon as cancelled.
    if (st != KA_OK) return KA_FAIL;
    // Cancelled: the connection is not made and nothing is posted; SQLDriverConnect answers SQL_NO_DATA.
    logonCancelled_ = !state.connected;
    return state.connected ? KA_OK : KA_FAIL;
}

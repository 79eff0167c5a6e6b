// The OpenIngres drivers' tables (setup keys, SQLGetInfo, the two type tables), their description for the
// shell (ConfigDSN, the setup sheet, the About page), the logon dialog (template 1) as the dialog runner plays
// it, and the headless models of the setup pages.
#include <ui/controls.h>
#include <ui/dialog.h>
#include <ui/modal.h>
#include <ui/window.h>

#include "oing.h"
#include "setup_pages.h"

#include <odbcinst.h>

#include <algorithm>

#ifndef OING_RESOURCES
// This is the default name of the resource function when the build does not supply one.
#define OING_RESOURCES drvember_resources
#endif
const zv::base::ResourceTable& OING_RESOURCES();

// Key, control id, kind, checked value or choices, default, maximum length, short key and the framework's two
// flags. drvflint has no LockMode row.
const SetupInfo kOingSetupKeys[] = {
    {"Description", 402, ControlKind::Edit, nullptr, "", 80, "", 0, 1},
    {"ServerName", 305, ControlKind::Edit, nullptr, "", 80, "SRVR", 1, 0},
    {"Database", 301, ControlKind::Edit, nullptr, "", 256, "DB", 1, 0},
    {"Servers", 306, ControlKind::Edit, nullptr, "", 256, "", 0, 1},
    {"Databases", 304, ControlKind::Edit, nullptr, "", 256, "", 0, 1},
    {"LogonID", 302, ControlKind::Edit, nullptr, "", 80, "UID", 1, 0},
    {"Options", 303, ControlKind::Edit, nullptr, "", 80, "OPTS", 0, 0},
    {"SQLGrammar", 307, ControlKind::OwnerDrawnList, "0 - INGRES SQL,1 - Open SQL", "0 - INGRES SQL", 0, "GRAM", 1, 1},
#ifndef OING_SECOND_FLAVOUR
    {"LockMode", 317, ControlKind::OwnerDrawnList, "0 - Row,1 - Page,2 - Table", "1 - Page", 0, "LM", 1, 1},
#endif
    {"RepeatedCacheSize", 308, ControlKind::Edit, nullptr, "0", 30, "RCS", 1, 1},
    {"RepeatedSelects", 309, ControlKind::OwnerDrawnList, "0 - None,1 - Singleton Selects,2 - All Selects",
     "0 - None", 0, "RS", 1, 1},
    {"ValueReplacement", 310, ControlKind::CheckBox, "1", "0", 0, "VR", 1, 1},
    {"DefaultLongDataBuffLen", 311, ControlKind::Edit, nullptr, "1024", 30, "DLDBL", 1, 1},
    {"EnableSelectLoop", 314, ControlKind::CheckBox, "1", "0", 0, "ESL", 1, 1},
    {"ApplicationUsingThreads", 315, ControlKind::CheckBox, "1", "1", 0, "AUT", 1, 1},
};
// The assertion ties the row count to kOingSecondFlavour: 14 rows without LockMode, 15 with it.
// OING_SECOND_FLAVOUR and that constant must therefore agree.
const std::size_t kOingSetupKeyCount = sizeof kOingSetupKeys / sizeof kOingSetupKeys[0];
static_assert(sizeof kOingSetupKeys / sizeof kOingSetupKeys[0] == (kOingSecondFlavour ? 14 : 15));

// The SQLGetInfo table in ascending type order: a fixed number or text, or kind 5, asked of the connection.
// A transaction's end closes cursors and keeps prepared statements (SQL_CB_CLOSE, types 23 and 24): the client
// keeps them, so an application may execute them again without preparing them anew.
const OingInfoRow kOingInfoTable[56] = {
    {0, 0, nullptr, 5},       {1, 0, nullptr, 5},      {13, 0, nullptr, 5},    {18, 0, nullptr, 5},
    {19, 0, nullptr, 5},      {20, 0, nullptr, 5},     {21, 0, nullptr, 5},    {23, 1, nullptr, 0},
    {24, 1, nullptr, 0},      {26, 2, nullptr, kOingSecondFlavour ? 5 : 1},    {28, 0, nullptr, 5},
    {29, 0, "\"", 3},         {30, 0, nullptr, 5},     {31, 18, nullptr, 0},   {32, 0, nullptr, 5},
    {33, 0, nullptr, 5},      {35, 0, nullptr, 5},     {37, 0, "N", 3},        {38, 0, nullptr, 5},
    {40, 0, nullptr, 5},      {46, 2, nullptr, 0},     {49, 0, nullptr, 5},    {50, 0, nullptr, 5},
    {51, 0, nullptr, 5},      {52, 0, nullptr, 5},     {72, 0, nullptr, 5},    {85, 0, nullptr, 0},
    {86, 0, nullptr, 5},      {88, 2, nullptr, 0},
    {89, 0, "abort,copy,do,elseif,endif,endloop,endwhile,if,integrity,message,modify,permit,relocate,return,save,"
            "savepoint,until,while", 3},
    {93, 0, nullptr, 5},      {94, 0, "@#$%", 3},      {97, 0, nullptr, 5},    {98, 0, nullptr, 5},
    {99, 0, nullptr, 5},      {100, 0, nullptr, 5},    {101, 0, nullptr, 5},   {102, 0, nullptr, 2},
    {104, kOingSecondFlavour ? 2000u : 0u, nullptr, 2},                        {106, 0, nullptr, 5},
    {107, 0, nullptr, 5},     {108, 2000, nullptr, 2}, {113, 0, nullptr, 5},   {115, 0, nullptr, 5},
    {118, 0, nullptr, 5},     {131, 0, nullptr, 5},    {132, 1, nullptr, 1},   {134, 3, nullptr, 1},
    {141, 1, nullptr, 1},     {143, 1, nullptr, 1},    {158, 0, nullptr, 5},   {160, 7, nullptr, 1},
    {161, 0, nullptr, 5},     {162, 0, nullptr, 5},    {1016, 0, "$#_0123456789", 3}, {10005, 0, nullptr, 5},
};

// SQLGetTypeInfo under the INGRES SQL grammar (14 rows) and under Open SQL (8 rows).
const KaTypeInfoRow kOingIngresTypes[14] = {
    {"INTEGER1", SQL_TINYINT, 3, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, 0, 0},
    {"CHAR", SQL_CHAR, 2000, "'", "'", "length", SQL_NULLABLE, 1, SQL_SEARCHABLE, -1, 0, -1, 0, 0},
    {"DECIMAL", SQL_DECIMAL, 31, nullptr, nullptr, "precision,scale", SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, 0, 31},
    {"MONEY", SQL_DECIMAL, 15, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 1, 0, 2, 2},
    {"INTEGER", SQL_INTEGER, 10, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, 0, 0},
    {"SMALLINT", SQL_SMALLINT, 5, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, 0, 0},
    {"FLOAT4", SQL_REAL, 7, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, 0, 0},
    {"FLOAT", SQL_DOUBLE, 15, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, 0, 0},
    {"DATE", SQL_TYPE_TIMESTAMP, 19, "{ts '", "'}", nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, -1, 0, -1, 0, 0},
    {"VARCHAR", SQL_VARCHAR, 2000, "'", "'", "max length", SQL_NULLABLE, 1, SQL_SEARCHABLE, -1, 0, -1, 0, 0},
    {"LONG VARCHAR", SQL_LONGVARCHAR, 2147483647, "'", "'", nullptr, SQL_NULLABLE, 1, SQL_PRED_NONE, -1, 0, -1, 0, 0},
    {"BYTE", SQL_BINARY, 2000, "'", "'", "length", SQL_NULLABLE, 0, SQL_SEARCHABLE, -1, 0, -1, 0, 0},
    {"BYTE VARYING", SQL_VARBINARY, 2000, "'", "'", "max length", SQL_NULLABLE, 0, SQL_SEARCHABLE, -1, 0, -1, 0, 0},
    {"LONG BYTE", SQL_LONGVARBINARY, 2147483647, "'", "'", nullptr, SQL_NULLABLE, 0, SQL_PRED_NONE, -1, 0, -1, 0, 0},
};
// Open SQL has its own CHAR row, limited to 240. It then reuses the INGRES rows INTEGER, SMALLINT,
// FLOAT4, FLOAT, DATE, VARCHAR and DECIMAL, which must be defined above this table.
const KaTypeInfoRow kOingOpenSqlTypes[8] = {
    {"CHAR", SQL_CHAR, 240, "'", "'", "length", SQL_NULLABLE, 1, SQL_SEARCHABLE, -1, 0, -1, 0, 0},
    kOingIngresTypes[4], kOingIngresTypes[5], kOingIngresTypes[6], kOingIngresTypes[7], kOingIngresTypes[8],
    kOingIngresTypes[9], kOingIngresTypes[2],
};

// drvember's sheet: General, Advanced, Performance and About ("1 of 4" ... "4 of 4"); drvflint's has no Performance
// page (its Advanced page carries those settings). Help: 505 on the General page, 507 on the others; the focus
// starts on the data source name or the server list; "&Translate..." is 312.
const ShellSetupPage kEmberPages[4] = {
    {20135, 2, false, 505, 401, 0}, {20134, 3, false, 507, 306, 312}, {20136, 4, false, 507, 0, 0}, {20133, 10, true}};
// This is the same sheet as kEmberPages without the Performance page 20136.
const ShellSetupPage kFlintPages[3] = {{20135, 2, false, 505, 401, 0}, {20134, 3, false, 507, 306, 312}, {20133, 10, true}};

// Built once on the first call. The two lambdas create the flavour's connection and statement
// objects, and the page templates, page counts and page table are all chosen by
// kOingSecondFlavour.
const ShellDriverInfo& shellDriverInfo() {
    static const ShellDriverInfo info{
        8,
        kOingSecondFlavour ? "drvflint" : "drvember",
        [](BaseEnv* env) -> BaseConnection* { return new OingConnection(env); },
        [](BaseConnection* c) -> BaseStatement* { return new OingStatement(c); },
        kOingSetupKeys,
        kOingSetupKeyCount,
        "ODBC OpenIngres Driver Setup",
        // drvflint's sheet: General, Advanced and About (drvember's pages follow)
        {20135, 20134, kOingSecondFlavour ? 20133u : 20136u},
        {2, 3, kOingSecondFlavour ? 10 : 4},
        20107,
        &OING_RESOURCES,
        kOingSecondFlavour ? kFlintPages : kEmberPages,
        kOingSecondFlavour ? std::size(kFlintPages) : std::size(kEmberPages),
    };
    return info;
}

// Splits a comma list into trimmed, non-empty items. Leading blanks, tabs and the pair 0x81 0x40
// are skipped, and only blanks and tabs are trimmed at the end. For example, " a , ,b" gives {"a",
// "b"}.
std::vector<std::string> oingSplitList(std::string_view list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::size_t i = 0;
        while (i < item.size()) {
            if (item[i] == ' ' || item[i] == '\t') ++i;
            else if (i + 1 < item.size() && static_cast<unsigned char>(item[i]) == 0x81 &&
                     static_cast<unsigned char>(item[i + 1]) == 0x40)
                i += 2;  // the two-byte ideographic space
            else break;
        }
        item.remove_prefix(i);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------- page models

OingSetupPage::OingSetupPage(int templateId, const DSNInfoStruct& info)
    : model(BaseInitSetupDialog(templateId, info)), info_(info) {
    // Each setup key's control starts with the data source's stored value for that key.
    for (std::size_t i = 0; i < kOingSetupKeyCount; ++i) model.controls[kOingSetupKeys[i].controlId] = info.valueOf(kOingSetupKeys[i]);
    // Only the General page, template 2, carries the data source name, in control 401. Focus
    // starts there on that page and on the server list, 306, on the others.
    if (templateId == 2) model.controls[401] = info.dataSourceName();
    focus = templateId == 2 ? 401 : 306;
    // OK stays disabled while the data source name is empty, and dataSourceNameChanged keeps it in
    // step with what is typed.
    okEnabled = !info.dataSourceName().empty();
}

void OingSetupPage::dataSourceNameChanged(const std::string& text) {
    model.controls[401] = text;
    okEnabled = !text.empty();
}

// A disabled page saves nothing. Control values are gathered by the key table and written under
// the name typed in 401, or under the original name when 401 is empty.
bool OingSetupPage::apply() {
    if (!okEnabled) return false;
    KaValueParser values;
    BaseSaveToInfoArray(model, kOingSetupKeys, kOingSetupKeyCount, values);
    auto it = model.controls.find(401);
    std::string dsn = it != model.controls.end() && !it->second.empty() ? it->second : info_.dataSourceName();
    return BaseWriteValuesToIni(dsn, values);
}

OingLogonModel::OingLogonModel(const std::string& servers, const std::string& databases, const std::string& server,
                               const std::string& database, const std::string& user, const std::string& options)
    : serverList(oingSplitList(servers)), databaseList(oingSplitList(databases)) {
    // Later checks override earlier ones. A server with no database, user or options focuses
    // Database (301). A database brings focus back to Server (300), and a user or options moves it
    // to Options (303).
    focus = 300;
    if (!server.empty()) focus = 301;
    if (!database.empty()) focus = 300;
    if (!user.empty() || !options.empty()) focus = 303;
}

// ---------------------------------------------------------------------------------------------- logon dialog

namespace {

// Passed to the dialog through lParam. loggedOn records whether OK led to a successful logon.
struct LogonState {
    OingConnection* conn;
    std::string dsn;
    bool loggedOn = false;
};

// Set at WM_INITDIALOG and read by every later command on the same thread. runLogonDialog clears
// it once the dialog returns.
thread_local LogonState* t_logon = nullptr;

constexpr int kServer = 300, kDatabase = 301, kUser = 302, kOptions = 303, kHelp = 9;

std::intptr_t logonProc(ShellHwnd handle, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    namespace ui = zv::ui;
    ui::CWnd* dlg = ui::CWnd::FromHandle(handle);
    if (!dlg) return 0;
    if (message == ui::WM_INITDIALOG) {
        t_logon = reinterpret_cast<LogonState*>(lParam);
        OingConnection& c = *t_logon->conn;
        // 257 bytes hold the 256 characters allowed for the Servers and Databases keys, plus the
        // terminator.
        char servers[257] = "", databases[257] = "";
        if (!t_logon->dsn.empty()) {
            // The server and database lists exist only for a named data source. Without one, both
            // combo boxes start empty.
            SQLGetPrivateProfileString(t_logon->dsn.c_str(), "Servers", "", servers, sizeof servers, "ODBC.INI");
            SQLGetPrivateProfileString(t_logon->dsn.c_str(), "Databases", "", databases, sizeof databases, "ODBC.INI");
        }
        OingLogonModel model(servers, databases, c.serverName, c.database, c.logonId, c.connectOptions);
        if (auto* combo = dynamic_cast<ui::CComboBox*>(dlg->GetDlgItem(kServer)))
            for (const std::string& s : model.serverList) combo->AddString(s);
        if (auto* combo = dynamic_cast<ui::CComboBox*>(dlg->GetDlgItem(kDatabase)))
            for (const std::string& s : model.databaseList) combo->AddString(s);
        struct Field { int id; const std::string* text; int limit; };
        // Typing limits are 79 for the server, 24 for the database, 32 for the user and 79 for the
        // options.
        for (Field f : {Field{kServer, &c.serverName, 79}, Field{kDatabase, &c.database, 24},
                        Field{kUser, &c.logonId, 32}, Field{kOptions, &c.connectOptions, 79}}) {
            dlg->SetDlgItemText(f.id, *f.text);
            // the Server and Database boxes are combo boxes: what is typed into them is limited as in the edits
            if (auto* edit = dynamic_cast<ui::CEdit*>(dlg->GetDlgItem(f.id))) edit->LimitText(f.limit);
            else if (auto* combo = dynamic_cast<ui::CComboBox*>(dlg->GetDlgItem(f.id))) combo->LimitText(f.limit);
        }
        if (ui::CWnd* focus = dlg->GetDlgItem(model.focus)) ui::SetFocus(focus->GetSafeHwnd());
        return 0;
    }
    // Commands arriving before WM_INITDIALOG has set t_logon are ignored.
    if (message != ui::WM_COMMAND || !t_logon) return 0;
    switch (ui::LOWORD(wParam)) {
    case ui::IDOK: {
        LogonState& s = *t_logon;
        OingConnection& c = *s.conn;
        // The values read back are cut to 256 characters for the database and 79 for the others,
        // before they are stored on the connection.
        c.database = dlg->GetDlgItemText(kDatabase).substr(0, 256);
        c.serverName = dlg->GetDlgItemText(kServer).substr(0, 79);
        c.logonId = dlg->GetDlgItemText(kUser).substr(0, 79);
        c.connectOptions = dlg->GetDlgItemText(kOptions).substr(0, 79);
        // With a named data source, the entered values are written to its section, so the next
        // dialog starts from them.
        if (!s.dsn.empty()) {
            SQLWritePrivateProfileString(s.dsn.c_str(), "Database", c.database.c_str(), "ODBC.INI");
            SQLWritePrivateProfileString(s.dsn.c_str(), "ServerName", c.serverName.c_str(), "ODBC.INI");
            SQLWritePrivateProfileString(s.dsn.c_str(), "LogonID", c.logonId.c_str(), "ODBC.INI");
            SQLWritePrivateProfileString(s.dsn.c_str(), "Options", c.connectOptions.c_str(), "ODBC.INI");
        }
        // Errors left from an earlier attempt are cleared, so only this attempt's errors are
        // shown.
        c.errorList().clear();
        if (c.connectLogon() == KA_OK) {
            s.loggedOn = true;
            ui::EndDialog(handle, ui::IDOK);
        } else {
            c.errorList().displayErrorWin(handle);  // the dialog stays open for another try
        }
        return 1;
    }
    case ui::IDCANCEL: ui::EndDialog(handle, ui::IDCANCEL); return 1;
    case kHelp:
        ui::WinHelp(handle, shellHelpFile().c_str(), ui::HELP_CONTEXT, 10080);
        return 1;
    default: return 0;
    }
}

}  // namespace

KaStatus OingConnection::runLogonDialog(SQLHWND window, KaValueParser&) {
    LogonState state{this, dataSourceName()};
    inLogonDialog_ = true;
    // inLogonDialog_ is true only while the modal dialog runs, template 1 with logonProc. The
    // state's address goes to WM_INITDIALOG as lParam.
    KaStatus st = runModalDialog(window, 1, &logonProc, reinterpret_cast<std::intptr_t>(&state));
    inLogonDialog_ = false;
    t_logon = nullptr;
    // A failure of the dialog runner itself returns KA_FAIL without setting logonCancelled_.
    if (st != KA_OK) return KA_FAIL;
    // Cancelled: the connection is not made and nothing is posted; SQLDriverConnect answers SQL_NO_DATA.
    logonCancelled_ = !state.loggedOn;
    return state.loggedOn ? KA_OK : KA_FAIL;
}

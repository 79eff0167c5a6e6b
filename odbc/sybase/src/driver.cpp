// The Sybase driver as the shell sees it: its number, classes, setup keys and resources; and its setup sheet
// (General, Advanced, Connection, Performance and About) with the defaults of a new data source.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/controls.h>
#include <ui/dialog.h>
#include <ui/propsheet.h>
#include <ui/window.h>

#include "syb.h"

#include <odbcinst.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

std::vector<std::pair<std::string, int>>& sybHelpRequests();

#ifndef DRVCORAL_RESOURCES
#define DRVCORAL_RESOURCES drvcoral_resources
#endif
const zv::base::ResourceTable& DRVCORAL_RESOURCES();

// The data source's keys as "ODBC.INI" holds them (the password row is never written).
const SetupInfo kSybSetupKeys[24] = {
    {"Description", 402, 0, nullptr, "", 80, nullptr, 0, 1},
    {"ServerName", 300, 0, nullptr, "", 128, "SRVR", 1, 0},
    {"Servers", 305, 0, nullptr, "", 255, nullptr, 0, 1},
    {"Database", 304, 0, nullptr, "", 80, "DB", 2, 1},
    {"Databases", 306, 0, nullptr, "", 255, nullptr, 0, 1},
    {"LogonID", 301, 0, nullptr, "", 30, "UID", 1, 0},
    {"InterfacesFile", 311, 0, nullptr, "", 255, "IFILE", 1, 1},
    {"Charset", 309, 0, nullptr, "", 255, "CS", 1, 1},
    {"WorkStationID", 310, 0, nullptr, "", 15, "WSID", 1, 1},
    {"Language", 312, 0, nullptr, "", 255, "LANG", 1, 1},
    {"ApplicationName", 307, 0, nullptr, "", 255, "APP", 1, 1},
    {"OptimizePrepare", 315, 4, "0 - None,1 - Partial, 2 - Full", "1 - Partial", 255, "OP", 1, 1},
    {"ArraySize", 308, 0, nullptr, "50", 255, "AS", 1, 1},
    {"SelectMethod", 316, 4, "0 - Cursor,1 - Direct", "0 - Cursor", 0, "SM", 1, 1},
    {"RaiseerrorPositionBehavior", 329, 4, "0 - Default,1 - MS Compatible", "0 - Default", 0, "REPB", 1, 1},
    {"PacketSize", 317, 0, nullptr, "0", 255, "PS", 1, 1},
    {"CursorCacheSize", 321, 0, nullptr, "1", 255, "CCS", 1, 1},
    {"PasswordEncryption", 314, 2, "1", "0", 0, "PE", 1, 1},
    {"ApplicationUsingThreads", 322, 2, "1", "1", 0, "AUT", 1, 1},
    {"EnableQuotedIdentifiers", 324, 2, "1", "0", 0, "EQI", 1, 1},
    {"SecurityServiceProvider", 327, 0, nullptr, "", 255, "SSP", 1, 1},
    {"DirectoryServiceProvider", 326, 0, nullptr, "", 15, "DSP", 1, 1},
    {"InitializationString", 323, 0, nullptr, "", 255, "IS", 1, 1},
    {"DefaultLongDataBuffLen", 328, 0, nullptr, "1024", 10, "DLDBL", 1, 1},
};

// The sheet's pages in order ("1 of 5" ... "5 of 5"): title string, dialog template, About or not.
const ShellSetupPage kSybPages[5] = {
    {20152, 2, false}, {20150, 3, false}, {20151, 5, false}, {20153, 4, false}, {20149, 10, true}};

std::intptr_t sybRunSetupSheet(DSNInfoStruct& info);

const ShellDriverInfo& shellDriverInfo() {
    static const ShellDriverInfo info{
        17,
        "drvcoral",
        [](BaseEnv* env) -> BaseConnection* { return new SybConnection(env); },
        [](BaseConnection* c) -> BaseStatement* { return new SybStatement(c); },
        kSybSetupKeys,
        sizeof kSybSetupKeys / sizeof kSybSetupKeys[0],
        "ODBC Sybase Driver Setup",
        {20152, 20150, 20149},
        {2, 3, 10},
        20107,
        &DRVCORAL_RESOURCES,
        &sybRunSetupSheet,
        kSybPages,
        sizeof kSybPages / sizeof kSybPages[0],
    };
    return info;
}

// ---------------------------------------------------------------------------------------------- setup sheet

// Every Help the setup pages were asked for: the help file and context (there is no help viewer here).
std::vector<std::pair<std::string, int>>& sybHelpRequests() {
    static std::vector<std::pair<std::string, int>> requests;
    return requests;
}

namespace {

// Whether an "AltDefaults" value asks for the alternative defaults: a whole decimal number, and not zero.
bool altDefaultsOn(const char* value) {
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    return end != value && *end == '\0' && n != 0;
}

constexpr int kDsnControl = 401, kTranslate = 318, kHelp = 9;
constexpr int kPrepareMethod = 315, kSelectMethod = 316;

// The help context of a settings page.
int helpContext(int templateId) {
    switch (templateId) {
    case 2: return 505;
    case 3: return 507;
    case 5: return 511;
    case 4: return 510;
    default: return 0;
    }
}

// The help file: the driver library's path with the extension "HLP".
std::string helpFile() {
    std::string path = shellModulePath();
    std::size_t dot = path.rfind('.');
    std::size_t slash = path.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot + 1);
    else path += '.';
    return path + "HLP";
}

// The choices of a drop-down list row, as the list shows them (blanks after a comma dropped).
std::vector<std::string> listChoices(const char* list) {
    std::vector<std::string> out;
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

// The "AltDefaults" value of the driver's section of "odbcinst.ini": the section whose Driver is this library.
std::string altDefaultsValue() {
    const std::string self = shellModulePath();
    char* real = self.empty() ? nullptr : realpath(self.c_str(), nullptr);
    const std::string selfReal = real ? real : self;
    std::free(real);
    char names[4096] = "";
    if (!SQLGetInstalledDrivers(names, sizeof names, nullptr)) return {};
    for (const char* name = names; *name != '\0'; name += std::strlen(name) + 1) {
        char path[1024] = "";
        SQLGetPrivateProfileString(name, "Driver", "", path, sizeof path, "ODBCINST.INI");
        char* resolved = path[0] != '\0' ? realpath(path, nullptr) : nullptr;
        bool same = resolved != nullptr && selfReal == resolved;
        std::free(resolved);
        if (!same) continue;
        char value[100] = "";
        SQLGetPrivateProfileString(name, "AltDefaults", "", value, sizeof value, "ODBCINST.INI");
        return value;
    }
    return {};
}

// "PasswordEncryption" is a check box (whether the client encrypts the password), not a secret, though the
// framework's name rule takes every key naming a password for one and never shows or writes it.
constexpr const char* kPasswordEncryption = "PasswordEncryption";
constexpr int kPasswordEncryptionControl = 314;

bool isPassword(const char* key) { return kaIsSecretKey(key) && strCompareCi(key, kPasswordEncryption) != 0; }

// Writes the password encryption flag under the data source, in the file the request names.
bool writePasswordEncryption(const DSNInfoStruct& info, bool on) {
    const int request = info.request();
    UWORD mode = ODBC_BOTH_DSN;
    SQLGetConfigMode(&mode);
    if (request >= ODBC_ADD_SYS_DSN && request <= ODBC_REMOVE_SYS_DSN) SQLSetConfigMode(ODBC_SYSTEM_DSN);
    const bool ok = SQLWritePrivateProfileString(info.dataSourceName().c_str(), kPasswordEncryption, on ? "1" : "0",
                                                 "ODBC.INI") != 0;
    SQLSetConfigMode(mode);
    if (!ok) SQLPostInstallerError(ODBC_ERROR_REQUEST_FAILED, "Could not write the data source");
    return ok;
}

// What the pages show, shared by all of them: the text of every edit and list, the state of every check box,
// and the data source name. Each page shows it when it becomes active and keeps its controls when left.
struct SheetValues {
    explicit SheetValues(DSNInfoStruct& dsn) : info(dsn) {
        for (std::size_t i = 0; i < sizeof kSybSetupKeys / sizeof kSybSetupKeys[0]; ++i) {
            const SetupInfo& k = kSybSetupKeys[i];
            if (isPassword(k.key)) continue;
            if (k.kind == 2) checked[k.controlId] = info.valueOf(k) == k.checkedValue;
            else text[k.controlId] = info.valueOf(k);
        }
        text[kDsnControl] = originalName = info.dataSourceName();
        const int request = info.request();
        if (request == ODBC_ADD_DSN || request == ODBC_ADD_SYS_DSN) addDefaults();
    }

    // A new data source: partial preparing; with a non-zero "AltDefaults", direct selects and full preparing.
    // A value the request names itself is kept.
    void addDefaults() {
        const bool alt = altDefaultsOn(altDefaultsValue().c_str());
        for (const SetupInfo& k : kSybSetupKeys) {
            if (k.controlId != kPrepareMethod && k.controlId != kSelectMethod) continue;
            if (info.attributes().find(k.key) != nullptr || info.attributes().find(k.shortKey) != nullptr) continue;
            if (k.controlId == kPrepareMethod) text[k.controlId] = alt ? "2 - Full" : "1 - Partial";
            else if (alt) text[k.controlId] = "1 - Direct";
        }
    }

    // The settings the pages hold, by the key table. A check box gives its checked value ("1") or "0": the
    // table's default would store "1" for a cleared ApplicationUsingThreads, and the choice would be lost.
    KaValueParser values() const {
        KaDialogModel page;
        page.controls = text;
        for (const SetupInfo& k : kSybSetupKeys)
            if (k.kind == 2) {
                auto it = checked.find(k.controlId);
                page.controls[k.controlId] = it != checked.end() && it->second ? k.checkedValue : "0";
            }
        KaValueParser out;
        BaseSaveToInfoArray(page, kSybSetupKeys, sizeof kSybSetupKeys / sizeof kSybSetupKeys[0], out);
        return out;
    }

    DSNInfoStruct& info;
    std::string originalName;
    std::map<int, std::string> text;
    std::map<int, bool> checked;
};

// Shows the text of the last error the installer posted in the "Warning" box.
void showWarning(zv::ui::CWnd& owner, const char* fallback) {
    DWORD code = 0;
    char message[SQL_MAX_MESSAGE_LENGTH] = "";
    WORD length = 0;
    std::string text;
    for (WORD i = 1; i <= 8; ++i) {
        if (SQLInstallerError(i, &code, message, sizeof message, &length) != SQL_SUCCESS) break;
        text = message;
    }
    if (text.empty()) text = fallback;
    owner.MessageBox(text.c_str(), "Warning", zv::ui::MB_OK | zv::ui::MB_ICONEXCLAMATION | zv::ui::MB_TASKMODAL);
}

// A settings page: its controls of the key table (and the data source name on the General page), "Translate..."
// and Help. OK is enabled only while the data source name is not empty; on OK the General page writes the whole
// set, and a failing write keeps the sheet open.
class SybSetupPage : public zv::ui::CPropertyPage {
public:
    SybSetupPage(int templateId, unsigned titleId, SheetValues& values)
        : CPropertyPage(static_cast<unsigned>(templateId), titleId), values_(values), template_(templateId) {
        SetResourceTable(&shellDriverInfo().resources());
    }

    BOOL OnInitDialog() override {
        CPropertyPage::OnInitDialog();
        for (const SetupInfo& k : kSybSetupKeys) {
            zv::ui::CWnd* control = GetDlgItem(k.controlId);
            if (control == nullptr) continue;
            if (auto* combo = dynamic_cast<zv::ui::CComboBox*>(control); combo != nullptr && k.kind == 4)
                for (const std::string& choice : listChoices(k.checkedValue)) combo->AddString(choice);
            if (k.maxLength > 0) {
                if (auto* edit = dynamic_cast<zv::ui::CEdit*>(control)) edit->LimitText(static_cast<int>(k.maxLength));
            }
        }
        if (auto* edit = dynamic_cast<zv::ui::CEdit*>(GetDlgItem(kDsnControl))) edit->LimitText(SQL_MAX_DSN_LENGTH);
        return zv::ui::TRUE;
    }

    BOOL OnSetActive() override {
        for (const auto& [id, value] : values_.text) {
            zv::ui::CWnd* control = GetDlgItem(id);
            if (control == nullptr) continue;
            // a list shows its choice selected; a value that is none of them is shown as it stands
            auto* combo = dynamic_cast<zv::ui::CComboBox*>(control);
            const int choice = combo != nullptr ? combo->FindStringExact(-1, value) : -1;
            if (choice >= 0) combo->SetCurSel(choice);
            else SetDlgItemText(id, value);
        }
        for (const auto& [id, on] : values_.checked)
            if (GetDlgItem(id) != nullptr) CheckDlgButton(id, on ? 1 : 0);
        updateOk();
        return CPropertyPage::OnSetActive();
    }

    BOOL OnKillActive() override {
        keep();
        return CPropertyPage::OnKillActive();
    }

    BOOL OnApply() override {
        if (template_ != 2) return zv::ui::TRUE;
        keep();
        DSNInfoStruct& info = values_.info;
        info.setValue("DSN", values_.text[kDsnControl]);
        const KaValueParser values = values_.values();
        for (const auto& [key, value] : values.items()) info.setValue(key, value);
        if (registerRenamed(info) && info.storeAfterDialog() &&
            writePasswordEncryption(info, values_.checked[kPasswordEncryptionControl]))
            return zv::ui::TRUE;
        showWarning(*this, "The data source cannot be written.");
        return zv::ui::FALSE;
    }

protected:
    BOOL OnCommand(zv::ui::WPARAM wParam, zv::ui::LPARAM lParam) override {
        const int id = zv::ui::LOWORD(wParam);
        const unsigned code = zv::ui::HIWORD(wParam);
        if (id == kDsnControl && code == zv::ui::EN_CHANGE) {
            values_.text[kDsnControl] = GetDlgItemText(kDsnControl);
            updateOk();
            return zv::ui::TRUE;
        }
        if (id == kTranslate && code == zv::ui::BN_CLICKED) {
            // The translator choice of the data source; a failure is shown like a failing write.
            BaseErrorList errors;
            KaErrorScope scope(&errors);
            BaseGetTranslator(values_.text[kDsnControl]);
            if (errors.count() != 0) showWarning(*this, "The translator cannot be chosen.");
            return zv::ui::TRUE;
        }
        if (id == kHelp && code == zv::ui::BN_CLICKED) {
            sybHelpRequests().push_back({helpFile(), helpContext(template_)});
            return zv::ui::TRUE;
        }
        return CPropertyPage::OnCommand(wParam, lParam);
    }

private:
    // Reads the page's controls into the shared values (a password control is never read).
    void keep() {
        for (auto& [id, value] : values_.text)
            if (zv::ui::CWnd* control = GetDlgItem(id)) value = control->GetWindowText();
        for (auto& [id, on] : values_.checked)
            if (GetDlgItem(id) != nullptr) on = IsDlgButtonChecked(id) != 0;
    }

    // A data source given a new name while it is configured is registered under that name with the driver of
    // the old one, so its values do not land in a section no driver owns; the old data source stays as it was.
    bool registerRenamed(const DSNInfoStruct& info) const {
        const std::string& name = info.dataSourceName();
        const int request = info.request();
        if (request != ODBC_CONFIG_DSN && request != ODBC_CONFIG_SYS_DSN) return true;
        if (values_.originalName.empty() || strCompareCi(name, values_.originalName) == 0) return true;
        if (!SQLValidDSN(name.c_str())) return true;  // refused, with its error, by the store that follows
        UWORD mode = ODBC_BOTH_DSN;
        SQLGetConfigMode(&mode);
        if (request == ODBC_CONFIG_SYS_DSN) SQLSetConfigMode(ODBC_SYSTEM_DSN);
        char driver[256] = "";
        SQLGetPrivateProfileString(values_.originalName.c_str(), "Driver", "", driver, sizeof driver, "ODBC.INI");
        const bool ok = driver[0] != '\0' && SQLWriteDSNToIni(name.c_str(), driver);
        SQLSetConfigMode(mode);
        if (!ok) SQLPostInstallerError(ODBC_ERROR_REQUEST_FAILED, "Could not add the renamed data source");
        return ok;
    }

    void updateOk() {
        if (zv::ui::CPropertySheet* sheet = GetSheet())
            if (zv::ui::CWnd* ok = sheet->GetDlgItem(zv::ui::IDOK))
                ok->EnableWindow(values_.text[kDsnControl].empty() ? zv::ui::FALSE : zv::ui::TRUE);
    }

    SheetValues& values_;
    int template_;
};

}  // namespace

// The five pages ConfigDSN shows. On OK the General page has written the data source (added first when the
// request adds one); the values are also left in `info`.
std::intptr_t sybRunSetupSheet(DSNInfoStruct& info) {
    SheetValues values(info);
    std::vector<std::unique_ptr<zv::ui::CPropertyPage>> pages;
    for (const ShellSetupPage& p : kSybPages) {
        if (p.about) pages.push_back(shellNewAboutPage(static_cast<unsigned>(p.templateId), p.titleId));
        else pages.push_back(std::make_unique<SybSetupPage>(p.templateId, p.titleId, values));
    }
    zv::ui::CPropertySheet sheet(shellDriverInfo().sheetCaption);
    for (auto& page : pages) sheet.AddPage(page.get());
    return sheet.DoModal();
}

// Data-source setup through libodbcinst, the translator choice, and the headless setup and About page models.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/controls.h>
#include <ui/dialog.h>
#include <ui/modal.h>

#include <odbcfw/setup.h>

#include <base/secrets.h>

#include <odbcinst.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <ctime>
#include <map>
#include <mutex>

namespace {

// Control ids of the About page model. BaseInitAboutDialog uses them as keys of the model's
// controls map for the library's file name, version, modification date and size.
constexpr int kAboutFileName = 605, kAboutVersion = 606, kAboutDate = 607, kAboutSize = 608;

// The keys of a data source's translator, beside its driver's key table.
constexpr const char* kTranslatorKeys[] = {"TranslationName", "TranslationDLL", "TranslationOption"};

// A profile value is one line: a line break would start another key of the writer's choosing in the section.
bool fitsOneLine(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

// A data source name the installer stores as given. Its profile trims blanks around a section's name and keeps
// no control characters: such a name would be written as another one, its keys then landing in sections of
// their own (and lost), and a removal could take away another data source.
bool storableName(std::string_view name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
    // A byte below 0x20 or DEL (0x7F) counts as a control character. Each char is widened as
    // unsigned first, so bytes from 0x80 up (such as parts of UTF-8 text) pass instead of reading
    // as negative numbers.
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

}  // namespace

// A key that holds a password (PWD, Password, Passwd or a name ending so) by the one rule of platform/base; a key
// that only speaks of passwords (PasswordEncryption, a flag) is a setting like any other.
bool kaIsSecretKey(std::string_view key) { return zv::base::is_secret_key(key); }

// Keeps the window, request and key table as given; a null driver description becomes empty. The
// attribute list is parsed into attrs_ once, here. Its DSN entry becomes dsn_, the section name
// every later profile read and write uses.
DSNInfoStruct::DSNInfoStruct(void* window, int request, const char* driverDescription, const char* attributes,
                             const SetupInfo* keys, std::size_t keyCount)
    : window_(window), request_(request), driver_(driverDescription ? driverDescription : ""), keys_(keys),
      keyCount_(keyCount) {
    // A list of "KEY=value\0" entries; bounded by the list's own terminator.
    for (const char* p = attributes; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
        std::string_view e(p);
        // An entry without '=' is skipped. One with several is split at the first, so "A=b=c"
        // gives key A and value "b=c".
        std::size_t eq = e.find('=');
        if (eq == std::string_view::npos) continue;
        attrs_.addAttribute(e.substr(0, eq), e.substr(eq + 1));
    }
    // Looked up only after the whole list is read, so a DSN given anywhere in it counts. Without
    // one the name stays empty, and valueOf then reads nothing from the profile.
    if (const std::string* d = attrs_.find("DSN")) dsn_ = *d;
}

// Resolves a key-table row's value by precedence: the attribute given under its key, then under
// its short key, then the value stored for the data source in ODBC.INI, then the row's default
// text (empty when it has none). For example, a row with key Server and short key SRV, given
// "SRV=db1", yields db1 whatever the profile holds.
std::string DSNInfoStruct::valueOf(const SetupInfo& row) const {
    if (const std::string* v = attrs_.find(row.key)) return *v;
    if (row.shortKey && *row.shortKey)
        if (const std::string* v = attrs_.find(row.shortKey)) return *v;
    if (!dsn_.empty()) {
        char buf[1024];
        // The one-byte default marks an absent key. A key stored with an empty value therefore
        // returns empty rather than the row's default, and only a key the section lacks falls
        // through to the default.
        SQLGetPrivateProfileString(dsn_.c_str(), row.key, "\x01", buf, sizeof buf, "ODBC.INI");
        if (std::strcmp(buf, "\x01") != 0) return buf;
    }
    return row.defaultText ? row.defaultText : "";
}

// Writes the pairs into the data source's section of ODBC.INI. Every pair is checked for line
// breaks in a first pass, so a refused set writes nothing. Secret keys are skipped and never
// stored. A failed write returns false at once, leaving the pairs before it written.
bool BaseWriteValuesToIni(const std::string& dsn, const KaValueParser& values) {
    for (const auto& [k, v] : values.items())
        if (!fitsOneLine(k) || !fitsOneLine(v)) return false;
    for (const auto& [k, v] : values.items()) {
        if (kaIsSecretKey(k)) continue;
        if (!SQLWritePrivateProfileString(dsn.c_str(), k.c_str(), v.c_str(), "ODBC.INI")) return false;
    }
    return true;
}

// Builds the set to store from the key table and the translator attributes. Secret rows are never
// included.
bool DSNInfoStruct::writeValues() {
    KaValueParser out;
    for (std::size_t i = 0; i < keyCount_; ++i) {
        const SetupInfo& row = keys_[i];
        if (kaIsSecretKey(row.key)) continue;
        bool given = attrs_.find(row.key) != nullptr || (row.shortKey && *row.shortKey && attrs_.find(row.shortKey));
        // A configure request writes only the rows whose key or short key was given, so settings
        // the caller did not pass keep what the profile holds. An add writes every row, defaults
        // included, so the new section is complete.
        if (!given && request_ != ODBC_ADD_DSN && request_ != ODBC_ADD_SYS_DSN) continue;
        out.addAttribute(row.key, valueOf(row));
    }
    for (const char* key : kTranslatorKeys)
        if (const std::string* v = attrs_.find(key)) out.addAttribute(key, *v);
    return BaseWriteValuesToIni(dsn_, out);
}

// Decides how a ConfigDSN request is served. A removal is done here. An add or configure with a
// parent window returns configShowDialog, and the caller then runs the dialog and calls
// storeAfterDialog. Without a window, the attributes are stored at once.
DSNInfoStruct::ConfigResult DSNInfoStruct::config() {
    bool system = request_ == ODBC_ADD_SYS_DSN || request_ == ODBC_CONFIG_SYS_DSN || request_ == ODBC_REMOVE_SYS_DSN;
    // odbcinst.h numbers the system requests three above the user ones (ODBC_ADD_SYS_DSN 4,
    // ODBC_ADD_DSN 1). Subtracting 3 maps each to its user form, so one range check covers all six
    // requests.
    int base = system ? request_ - 3 : request_;
    if (base < ODBC_ADD_DSN || base > ODBC_REMOVE_DSN) {
        SQLPostInstallerError(ODBC_ERROR_INVALID_REQUEST_TYPE, "Invalid request");
        return configFailed;
    }
    if (base == ODBC_REMOVE_DSN) {
        if (!storableName(dsn_) || !SQLValidDSN(dsn_.c_str())) {
            SQLPostInstallerError(ODBC_ERROR_INVALID_NAME, "Invalid data source name");
            return configFailed;
        }
        // The config mode is saved first and restored after the removal whether or not it
        // succeeded, so a system request switches the installer to system data sources for this
        // call only.
        UWORD mode = ODBC_BOTH_DSN;
        SQLGetConfigMode(&mode);
        if (system) SQLSetConfigMode(ODBC_SYSTEM_DSN);
        bool ok = SQLRemoveDSNFromIni(dsn_.c_str());
        SQLSetConfigMode(mode);
        if (!ok) SQLPostInstallerError(ODBC_ERROR_REQUEST_FAILED, "Could not remove the data source");
        return ok ? configDone : configFailed;
    }
    // With a parent window the dialog is the caller's to run; nothing is written yet.
    if (window_ != nullptr) return configShowDialog;
    return store(system, base == ODBC_ADD_DSN) ? configDone : configFailed;
}

// Validates the name, then checks every value that would be written before touching the profile.
// Under the right config mode it then registers the name with its driver (add only) and writes the
// values through writeValues. The mode is restored on every path past the checks.
bool DSNInfoStruct::store(bool system, bool add) {
    if (!storableName(dsn_) || !SQLValidDSN(dsn_.c_str())) {
        SQLPostInstallerError(ODBC_ERROR_INVALID_NAME, "Invalid data source name");
        return false;
    }
    // Checked before anything is written, so a refused request leaves no half-made data source.
    bool oneLine = true;
    // Every non-secret row is resolved and checked, including rows a configure request would not
    // write, so the check covers at least everything writeValues stores.
    for (std::size_t i = 0; i < keyCount_; ++i)
        if (!kaIsSecretKey(keys_[i].key) && !fitsOneLine(valueOf(keys_[i]))) oneLine = false;
    for (const char* key : kTranslatorKeys)
        if (const std::string* v = attrs_.find(key); v != nullptr && !fitsOneLine(*v)) oneLine = false;
    if (!oneLine) {
        SQLPostInstallerError(ODBC_ERROR_INVALID_KEYWORD_VALUE, "A value may not hold a line break");
        return false;
    }
    UWORD mode = ODBC_BOTH_DSN;
    SQLGetConfigMode(&mode);
    if (system) SQLSetConfigMode(ODBC_SYSTEM_DSN);
    // A configure request does not write the name again: only its values go into the existing
    // section.
    bool ok = !add || SQLWriteDSNToIni(dsn_.c_str(), driver_.c_str());
    if (ok) ok = writeValues();
    SQLSetConfigMode(mode);
    if (!ok) SQLPostInstallerError(ODBC_ERROR_REQUEST_FAILED, "Could not write the data source");
    return ok;
}

// Records a value changed in the dialog. A secret key is dropped here, so it never reaches attrs_
// and is never written. Setting the DSN key (as strCompareCi matches it) also changes the section
// that later store calls write to.
void DSNInfoStruct::setValue(std::string_view key, std::string_view value) {
    if (kaIsSecretKey(key)) return;
    attrs_.addAttribute(key, value);
    if (strCompareCi(key, "DSN") == 0) dsn_.assign(value);
}

// Choosing no translator (an empty name) stores an empty library and option too, so a library from
// an earlier choice does not stay beside an empty name.
void DSNInfoStruct::setTranslator(std::string_view name, std::string_view library, std::string_view option) {
    attrs_.addAttribute(kTranslatorKeys[0], name);
    attrs_.addAttribute(kTranslatorKeys[1], name.empty() ? std::string_view() : library);
    attrs_.addAttribute(kTranslatorKeys[2], name.empty() ? std::string_view() : option);
}

// After the dialog the request alone decides the mode: requests from ODBC_ADD_SYS_DSN to
// ODBC_REMOVE_SYS_DSN are system ones, and only add requests register the name with its driver.
bool DSNInfoStruct::storeAfterDialog() {
    const bool system = request_ >= ODBC_ADD_SYS_DSN && request_ <= ODBC_REMOVE_SYS_DSN;
    return store(system, request_ == ODBC_ADD_DSN || request_ == ODBC_ADD_SYS_DSN);
}

KaDialogModel BaseInitSetupDialog(int templateId, const DSNInfoStruct& info) {
    KaDialogModel m;
    m.templateId = templateId;
    // Row lookup is the caller's: every key with a control gets its current value.
    (void)info;
    return m;
}

// Copies each key-table row whose control exists in the page model into out, keyed by the row's
// key. Rows without a control and secret keys are left out, so a password typed into the page
// never enters the set that is stored.
void BaseSaveToInfoArray(const KaDialogModel& page, const SetupInfo* keys, std::size_t n, KaValueParser& out) {
    for (std::size_t i = 0; i < n; ++i) {
        auto it = page.controls.find(keys[i].controlId);
        if (it == page.controls.end() || kaIsSecretKey(keys[i].key)) continue;
        out.addAttribute(keys[i].key, it->second);
    }
}

namespace {

// The translators installed in odbcinst.ini: name and library.
std::vector<std::pair<std::string, std::string>> installedTranslators() {
    std::vector<std::pair<std::string, std::string>> out;
    char names[4096] = "";
    // With a null key, the call returns the section's key names as a list of null-terminated
    // strings. The loop walks that list (also bounded by the buffer's end) and reads each name's
    // Translator library from its own section. A name without a library is skipped.
    const int n = SQLGetPrivateProfileString("ODBC Translators", nullptr, "", names, sizeof names, "ODBCINST.INI");
    for (const char* name = names; n > 0 && name < names + sizeof names && *name != '\0'; name += std::strlen(name) + 1) {
        char library[1024] = "";
        SQLGetPrivateProfileString(name, "Translator", "", library, sizeof library, "ODBCINST.INI");
        if (library[0] != '\0') out.emplace_back(name, library);
    }
    return out;
}

// The list's first entry, at index 0. The list's indexes are therefore one above translators_
// indexes: OnOK reads selection 0 as no translator and selection i as translators_[i-1].
constexpr const char* kNoTranslator = "<No Translator>";

// The translator choice: the installed translators (and "no translator") and the option, a number.
class TranslatorDialog : public zv::ui::CDialog {
public:
    TranslatorDialog(const zv::ui::DialogTemplate& tpl, std::vector<std::pair<std::string, std::string>> translators,
                     std::string current, std::string option)
        : CDialog(tpl), translators_(std::move(translators)), current_(std::move(current)), option_(std::move(option)) {}

    // Fills the list with the no-translator entry followed by the installed names in order. It
    // selects the current translator, or the no-translator entry when the current one is empty or
    // no longer installed. An empty option shows as 0.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        auto* list = dynamic_cast<zv::ui::CListBox*>(GetDlgItem(kaTranslatorList));
        if (list == nullptr) return zv::ui::TRUE;
        list->AddString(kNoTranslator);
        for (const auto& t : translators_) list->AddString(t.first);
        const int at = current_.empty() ? 0 : list->FindStringExact(-1, current_);
        list->SetCurSel(at < 0 ? 0 : at);
        SetDlgItemText(kaTranslatorOption, option_.empty() ? "0" : option_);
        return zv::ui::TRUE;
    }

    // Checks the option before closing. An empty, non-numeric, partly numeric ("12x") or
    // out-of-range value shows a warning and returns without ending the dialog, with the focus
    // back on the option so it can be corrected.
    void OnOK() override {
        auto* list = dynamic_cast<zv::ui::CListBox*>(GetDlgItem(kaTranslatorList));
        const std::string option = GetDlgItemText(kaTranslatorOption);
        // The option is handed to the translator as a 32-bit number.
        unsigned long number = 0;
        // from_chars accepts no sign or leading blank, so "-1" and " 5" are refused. A value
        // beyond unsigned long sets ec, and the explicit bound refuses 4294967296 and above where
        // long is wider than 32 bits.
        auto [end, ec] = std::from_chars(option.data(), option.data() + option.size(), number);
        if (option.empty() || ec != std::errc() || end != option.data() + option.size() || number > 0xFFFFFFFFul) {
            MessageBox("The translation option must be a number from 0 to 4294967295.", "Warning",
                       zv::ui::MB_OK | zv::ui::MB_ICONEXCLAMATION);
            if (zv::ui::CWnd* edit = GetDlgItem(kaTranslatorOption)) edit->SetFocus();
            return;
        }
        // With no list control, the selection counts as 0, which means no translator.
        const int sel = list != nullptr ? list->GetCurSel() : 0;
        chosenName = sel > 0 ? translators_[static_cast<std::size_t>(sel - 1)].first : std::string();
        chosenLibrary = sel > 0 ? translators_[static_cast<std::size_t>(sel - 1)].second : std::string();
        chosenOption = option;
        CDialog::OnOK();
    }

    std::string chosenName, chosenLibrary, chosenOption;

private:
    std::vector<std::pair<std::string, std::string>> translators_;
    std::string current_, option_;
};

}  // namespace

// Runs the translator choice modally. It fails when no translator is installed or the dialog
// cannot be shown; otherwise it returns KA_OK, storing the choice through setTranslator only when
// OK ended the dialog.
KaStatus BaseGetTranslator(void*, DSNInfoStruct& info) {
    auto translators = installedTranslators();
    if (translators.empty()) {
        addOdbcError(kaErrGeneral) << "No translator is installed (odbcinst.ini has no \"ODBC Translators\" section).";
        return KA_FAIL;
    }
    zv::ui::DialogTemplate tpl{static_cast<unsigned>(kaTranslatorDialog), "Select Translator",
                               {{kaTranslatorList, "list", "Installed Translators"},
                                {kaTranslatorOption, "edit", "Translation Option"},
                                {zv::ui::IDOK, "button+default", "OK"},
                                {zv::ui::IDCANCEL, "button", "Cancel"}}};
    const std::string* name = info.attributes().find(kTranslatorKeys[0]);
    const std::string* option = info.attributes().find(kTranslatorKeys[2]);
    std::string currentName = name ? *name : std::string();
    std::string currentOption = option ? *option : std::string();
    // A translation name among the attributes wins. Otherwise the name and option come from the
    // stored data source's profile, so configuring an existing source starts from its saved
    // translator.
    if (name == nullptr && !info.dataSourceName().empty()) {
        currentName = ntGetProfileString(info.dataSourceName().c_str(), kTranslatorKeys[0], "");
        currentOption = ntGetProfileString(info.dataSourceName().c_str(), kTranslatorKeys[2], "");
    }
    TranslatorDialog dialog(tpl, std::move(translators), currentName, currentOption);
    const zv::ui::INT_PTR result = dialog.DoModal();
    if (result == -1) {
        addOdbcError(kaErrDialogFailed) << "The translator choice cannot be shown here.";
        return KA_FAIL;
    }
    // Any result other than IDOK leaves the attributes as they were.
    if (result == zv::ui::IDOK) info.setTranslator(dialog.chosenName, dialog.chosenLibrary, dialog.chosenOption);
    return KA_OK;
}


// Fills the About model from the library file: its name from the path and, when stat succeeds, its
// modification date (local time, year-month-day) and its size in bytes. The version entry is set
// empty.
KaDialogModel BaseInitAboutDialog(int templateId, const char* libraryPath) {
    KaDialogModel m;
    m.templateId = templateId;
    std::string path = libraryPath ? libraryPath : "";
    m.controls[kAboutFileName] = std::string(bosParseName(path));
    struct stat st {};
    // A file stat cannot reach leaves the date and size out of the map entirely rather than empty.
    if (!path.empty() && stat(path.c_str(), &st) == 0) {
        char date[32];
        std::tm tm{};
        localtime_r(&st.st_mtime, &tm);
        std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
        m.controls[kAboutDate] = date;
        m.controls[kAboutSize] = std::to_string(static_cast<long long>(st.st_size));
    }
    m.controls[kAboutVersion] = "";
    return m;
}

// Reads one value of a data source from ODBC.INI into a 4096-byte buffer. A null default is taken
// as empty.
std::string ntGetProfileString(const char* section, const char* key, const char* defaultValue) {
    char buf[4096];
    SQLGetPrivateProfileString(section, key, defaultValue ? defaultValue : "", buf, sizeof buf, "ODBC.INI");
    return buf;
}

// Refuses a null key, a secret key, and a key or value holding a line break before anything is
// written. A null value passes these checks and goes to the installer as it is.
bool ntWriteProfileString(const char* section, const char* key, const char* value) {
    if (key == nullptr || kaIsSecretKey(key) || !fitsOneLine(key) || (value != nullptr && !fitsOneLine(value)))
        return false;
    return SQLWritePrivateProfileString(section, key, value, "ODBC.INI");
}

namespace {
// Associates an opaque pointer with a window handle. g_winLock guards the map so any thread may
// set and read it. The map is a function-local static, created on first use.
std::mutex g_winLock;
std::map<const void*, void*>& winPointers() {
    static std::map<const void*, void*> m;
    return m;
}
}  // namespace

// Setting a null pointer removes the entry, so the map holds only live associations, and
// kaGetWinPointer answers null for that window afterwards.
void kaSetWinPointer(const void* window, void* pointer) {
    std::lock_guard g(g_winLock);
    if (pointer == nullptr) winPointers().erase(window);
    else winPointers()[window] = pointer;
}

void* kaGetWinPointer(const void* window) {
    std::lock_guard g(g_winLock);
    auto it = winPointers().find(window);
    return it == winPointers().end() ? nullptr : it->second;
}

namespace {
std::mutex g_drawLock;
std::deque<KaDrawItem>& drawnItems() {
    static std::deque<KaDrawItem> items;
    return items;
}
}  // namespace

// A null item is ignored; otherwise the requested height is stored for the caller.
void kaMeasureItem(void*, KaMeasureItem* item, unsigned height) {
    if (item != nullptr) item->itemHeight = height;
}

// Records the draw request instead of painting it: text and key are stored in the item (null as
// empty), and a copy joins the shared history that kaDrawnItems returns.
void kaOwnerDrawControl(void*, KaDrawItem* item, const char* text, const char* key) {
    if (item == nullptr) return;
    item->text = text != nullptr ? text : "";
    item->key = key != nullptr ? key : "";
    std::lock_guard g(g_drawLock);
    drawnItems().push_back(*item);
    // Only the latest 256 records are kept; once there are more, the oldest is dropped.
    if (drawnItems().size() > 256) drawnItems().pop_front();
}

std::vector<KaDrawItem> kaDrawnItems() {
    std::lock_guard g(g_drawLock);
    return {drawnItems().begin(), drawnItems().end()};
}

// Painting, animation and centring have nothing to do in these models.
void kaAboutDlgPaint(void*) {}
void kaPerformAnimation(KaAboutDlgAnimate*) {}
void winCenterBox(void*) {}

// Data-source setup through libodbcinst, and the headless setup and About page models.
#include <odbcfw/setup.h>

#include <base/secrets.h>

#include <odbcinst.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace {

constexpr int kAboutFileName = 605, kAboutVersion = 606, kAboutDate = 607, kAboutSize = 608;

// A profile value is one line: a line break would start another key of the writer's choosing in the section.
bool fitsOneLine(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

// A data source name the installer stores as given. Its profile trims blanks around a section's name and keeps
// no control characters: such a name would be written as another one, its keys then landing in sections of
// their own (and lost), and a removal could take away another data source.
bool storableName(std::string_view name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

}  // namespace

// A key that holds a password (PWD, Password, Passwd or a name ending so) by the one rule of platform/base; a key
// that only speaks of passwords (PasswordEncryption, a flag) is a setting like any other.
bool kaIsSecretKey(std::string_view key) { return zv::base::is_secret_key(key); }

DSNInfoStruct::DSNInfoStruct(void* window, int request, const char* driverDescription, const char* attributes,
                             const SetupInfo* keys, std::size_t keyCount)
    : window_(window), request_(request), driver_(driverDescription ? driverDescription : ""), keys_(keys),
      keyCount_(keyCount) {
    // A list of "KEY=value\0" entries; bounded by the list's own terminator.
    for (const char* p = attributes; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
        std::string_view e(p);
        std::size_t eq = e.find('=');
        if (eq == std::string_view::npos) continue;
        attrs_.addAttribute(e.substr(0, eq), e.substr(eq + 1));
    }
    if (const std::string* d = attrs_.find("DSN")) dsn_ = *d;
}

std::string DSNInfoStruct::valueOf(const SetupInfo& row) const {
    if (const std::string* v = attrs_.find(row.key)) return *v;
    if (row.shortKey && *row.shortKey)
        if (const std::string* v = attrs_.find(row.shortKey)) return *v;
    if (!dsn_.empty()) {
        char buf[1024];
        SQLGetPrivateProfileString(dsn_.c_str(), row.key, "\x01", buf, sizeof buf, "ODBC.INI");
        if (std::strcmp(buf, "\x01") != 0) return buf;
    }
    return row.defaultText ? row.defaultText : "";
}

bool BaseWriteValuesToIni(const std::string& dsn, const KaValueParser& values) {
    for (const auto& [k, v] : values.items())
        if (!fitsOneLine(k) || !fitsOneLine(v)) return false;
    for (const auto& [k, v] : values.items()) {
        if (kaIsSecretKey(k)) continue;
        if (!SQLWritePrivateProfileString(dsn.c_str(), k.c_str(), v.c_str(), "ODBC.INI")) return false;
    }
    return true;
}

bool DSNInfoStruct::writeValues() {
    KaValueParser out;
    for (std::size_t i = 0; i < keyCount_; ++i) {
        const SetupInfo& row = keys_[i];
        if (kaIsSecretKey(row.key)) continue;
        bool given = attrs_.find(row.key) != nullptr || (row.shortKey && *row.shortKey && attrs_.find(row.shortKey));
        if (!given && request_ != ODBC_ADD_DSN && request_ != ODBC_ADD_SYS_DSN) continue;
        out.addAttribute(row.key, valueOf(row));
    }
    return BaseWriteValuesToIni(dsn_, out);
}

DSNInfoStruct::ConfigResult DSNInfoStruct::config() {
    bool system = request_ == ODBC_ADD_SYS_DSN || request_ == ODBC_CONFIG_SYS_DSN || request_ == ODBC_REMOVE_SYS_DSN;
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
        UWORD mode = ODBC_BOTH_DSN;
        SQLGetConfigMode(&mode);
        if (system) SQLSetConfigMode(ODBC_SYSTEM_DSN);
        bool ok = SQLRemoveDSNFromIni(dsn_.c_str());
        SQLSetConfigMode(mode);
        if (!ok) SQLPostInstallerError(ODBC_ERROR_REQUEST_FAILED, "Could not remove the data source");
        return ok ? configDone : configFailed;
    }
    if (window_ != nullptr) return configShowDialog;
    return store(system, base == ODBC_ADD_DSN) ? configDone : configFailed;
}

bool DSNInfoStruct::store(bool system, bool add) {
    if (!storableName(dsn_) || !SQLValidDSN(dsn_.c_str())) {
        SQLPostInstallerError(ODBC_ERROR_INVALID_NAME, "Invalid data source name");
        return false;
    }
    // Checked before anything is written, so a refused request leaves no half-made data source.
    for (std::size_t i = 0; i < keyCount_; ++i)
        if (!kaIsSecretKey(keys_[i].key) && !fitsOneLine(valueOf(keys_[i]))) {
            SQLPostInstallerError(ODBC_ERROR_INVALID_KEYWORD_VALUE, "A value may not hold a line break");
            return false;
        }
    UWORD mode = ODBC_BOTH_DSN;
    SQLGetConfigMode(&mode);
    if (system) SQLSetConfigMode(ODBC_SYSTEM_DSN);
    bool ok = !add || SQLWriteDSNToIni(dsn_.c_str(), driver_.c_str());
    if (ok) ok = writeValues();
    SQLSetConfigMode(mode);
    if (!ok) SQLPostInstallerError(ODBC_ERROR_REQUEST_FAILED, "Could not write the data source");
    return ok;
}

void DSNInfoStruct::setValue(std::string_view key, std::string_view value) {
    if (kaIsSecretKey(key)) return;
    attrs_.addAttribute(key, value);
    if (strCompareCi(key, "DSN") == 0) dsn_.assign(value);
}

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

void BaseSaveToInfoArray(const KaDialogModel& page, const SetupInfo* keys, std::size_t n, KaValueParser& out) {
    for (std::size_t i = 0; i < n; ++i) {
        auto it = page.controls.find(keys[i].controlId);
        if (it == page.controls.end() || kaIsSecretKey(keys[i].key)) continue;
        out.addAttribute(keys[i].key, it->second);
    }
}

std::string BaseGetTranslator(const std::string&) { return {}; }

KaDialogModel BaseInitAboutDialog(int templateId, const char* libraryPath) {
    KaDialogModel m;
    m.templateId = templateId;
    std::string path = libraryPath ? libraryPath : "";
    m.controls[kAboutFileName] = std::string(bosParseName(path));
    struct stat st {};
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

std::string ntGetProfileString(const char* section, const char* key, const char* defaultValue) {
    char buf[4096];
    SQLGetPrivateProfileString(section, key, defaultValue ? defaultValue : "", buf, sizeof buf, "ODBC.INI");
    return buf;
}

bool ntWriteProfileString(const char* section, const char* key, const char* value) {
    if (key == nullptr || kaIsSecretKey(key) || !fitsOneLine(key) || (value != nullptr && !fitsOneLine(value)))
        return false;
    return SQLWritePrivateProfileString(section, key, value, "ODBC.INI");
}

namespace {
std::mutex g_winLock;
std::map<const void*, void*>& winPointers() {
    static std::map<const void*, void*> m;
    return m;
}
}  // namespace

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

void kaMeasureItem(void*, void*) {}
void kaOwnerDrawControl(void*, void*) {}
void kaAboutDlgPaint(void*) {}
void kaPerformAnimation(KaAboutDlgAnimate*) {}
void winCenterBox(void*) {}

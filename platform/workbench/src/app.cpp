// The application object, interface identifiers, the host's dialog classes and folder creation.
#include <workbench/workbench.h>

#include <base/profile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <tuple>

namespace zv::workbench {

// ---- IIDs ----

bool operator==(const IID& a, const IID& b) {
    // Two identifiers are equal only when all four fields match; the eight trailing bytes are
    // compared as raw memory.
    return a.d1 == b.d1 && a.d2 == b.d2 && a.d3 == b.d3 && std::memcmp(a.d4, b.d4, 8) == 0;
}
// Orders by d1, then d2, then d3, and only on a tie there by the trailing bytes, giving a strict
// weak ordering so IID can key ordered containers.
bool operator<(const IID& a, const IID& b) {
    return std::tie(a.d1, a.d2, a.d3) < std::tie(b.d1, b.d2, b.d3) || (std::tie(a.d1, a.d2, a.d3) ==
           std::tie(b.d1, b.d2, b.d3) && std::memcmp(a.d4, b.d4, 8) < 0);
}

std::string IIDToString(REFIID iid) {
    // The formatted text is 38 characters (32 hex digits, four dashes and two braces), so 40 bytes
    // leave room for the terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", iid.d1, iid.d2, iid.d3,
                  iid.d4[0], iid.d4[1], iid.d4[2], iid.d4[3], iid.d4[4], iid.d4[5], iid.d4[6], iid.d4[7]);
    return buf;
}

std::optional<IID> IIDFromString(std::string_view text) {
    // Both the braced 38-character form and the bare 36-character form are accepted; braces are
    // stripped first, so "{...}" and "..." parse alike.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return std::nullopt;
    std::string hex;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Dashes must sit exactly at offsets 8, 13, 18 and 23; every other character must be a hex
        // digit and is collected, so hex ends up with exactly 32 digits.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        } else {
            hex += c;
        }
    }
    // Reads n digits of the collected hex starting at offset at; the digits are already validated
    // and at most eight long, so each value fits the field it is cast to.
    auto take = [&](std::size_t at, std::size_t n) { return std::stoul(hex.substr(at, n), nullptr, 16); };
    IID iid;
    iid.d1 = static_cast<std::uint32_t>(take(0, 8));
    iid.d2 = static_cast<std::uint16_t>(take(8, 4));
    iid.d3 = static_cast<std::uint16_t>(take(12, 4));
    // The eight trailing bytes come from digit pairs 16–17, 18–19, … 30–31.
    for (int i = 0; i < 8; ++i) iid.d4[i] = static_cast<std::uint8_t>(take(16 + 2 * static_cast<std::size_t>(i), 2));
    return iid;
}

const IID IID_IIdeProject = {0x4DD402DC, 0xF62D, 0x11D1, {0xBE, 0x97, 0x00, 0xA0, 0xC9, 0x06, 0x78, 0x0D}};
const IID IID_IIdeProjectFiles = {0x352B4740, 0xAF69, 0x11D0, {0x96, 0x95, 0x00, 0x00, 0xC0, 0xAC, 0xBF, 0xAD}};
// The host's own identifiers for the two services no plug-in names by number.
const IID IID_IIdeCommands = {0x5A3C1E10, 0x0D7E, 0x4B7A, {0x9C, 0x21, 0x57, 0x56, 0x42, 0x43, 0x4D, 0x01}};
const IID IID_IIdeEditor = {0x5A3C1E11, 0x0D7E, 0x4B7A, {0x9C, 0x21, 0x57, 0x56, 0x42, 0x43, 0x4D, 0x02}};
const IID IID_IIdeCatalog = {0xFA9C6020, 0x9304, 0x11D1, {0xB2, 0x0F, 0x00, 0x00, 0xC0, 0xB8, 0x1A, 0xA6}};
const IID IID_IIdeNameService = {0x8C44ACF0, 0x6D8B, 0x11D1, {0xB1, 0xF3, 0x00, 0x00, 0xC0, 0xB8, 0x1A, 0xA6}};

// ---- CIdeApp ----

namespace {
// Null until an AppScope installs an application, and null again once the outermost scope ends.
CIdeApp* g_app = nullptr;
}

CIdeApp* AfxGetIdeApp() { return g_app; }

// Each scope remembers the pointer it replaced and restores it on destruction, so nested scopes
// must end in reverse order of creation.
AppScope::AppScope(CIdeApp& app) : previous_(g_app) { g_app = &app; }
AppScope::~AppScope() { g_app = previous_; }

CIdeApp::CIdeApp() = default;
CIdeApp::~CIdeApp() = default;

UINT CIdeApp::GetProfileInt(const char* section, const char* entry, int defaultValue) {
    return base::GetPrivateProfileInt(section, entry, defaultValue, m_profileFile.c_str());
}

std::string CIdeApp::GetProfileString(const char* section, const char* entry, const char* defaultValue) {
    // A null section or entry returns the default (or an empty string) without touching the
    // profile file.
    if (!section || !entry) return defaultValue ? defaultValue : "";
    char buf[1024];
    base::GetPrivateProfileString(section, entry, defaultValue ? defaultValue : "", buf, sizeof buf,
                                  m_profileFile.c_str());
    return buf;
}

BOOL CIdeApp::WriteProfileInt(const char* section, const char* entry, int value) {
    std::string text = std::to_string(value);
    // The integer is stored as decimal text, which GetProfileInt reads back.
    return base::WritePrivateProfileString(section, entry, text.c_str(), m_profileFile.c_str()) ? ui::TRUE : ui::FALSE;
}

BOOL CIdeApp::WriteProfileString(const char* section, const char* entry, const char* value) {
    return base::WritePrivateProfileString(section, entry, value, m_profileFile.c_str()) ? ui::TRUE : ui::FALSE;
}

void CIdeApp::SetPropText(const std::string& name, std::vector<std::string> values) {
    m_props[name] = std::move(values);
}

BOOL CIdeApp::GetPropTextValue(GETPROPTEXTVAL* prop) {
    if (!prop || !prop->pszName) return ui::FALSE;
    auto it = m_props.find(prop->pszName);
    if (it == m_props.end()) return ui::FALSE;
    prop->strValues = it->second;
    // All stored values are copied; a caller that did not ask for multiple values gets only the
    // first.
    if (!prop->bMultiple && prop->strValues.size() > 1) prop->strValues.resize(1);
    return ui::TRUE;
}

void CIdeApp::AddToRecentFileList(const std::string& path) {
    constexpr std::size_t kMaxRecent = 16;
    // An existing copy of the path is removed before inserting at the front, so the list holds no
    // duplicates; with 16 entries, adding a new path drops the oldest.
    std::erase(m_recent, path);
    m_recent.insert(m_recent.begin(), path);
    if (m_recent.size() > kMaxRecent) m_recent.resize(kMaxRecent);
}

HRESULT CIdeApp::GetHostInterface(REFIID iid, void** out) {
    // The output is cleared first, so every failure path leaves it null.
    if (!out) return E_POINTER;
    *out = nullptr;
    auto it = m_interfaces.find(iid);
    if (it == m_interfaces.end() || !it->second) return E_NOINTERFACE;
    // The registered object answers the request itself, so it can still refuse the identifier.
    return it->second->QueryInterface(iid, out);
}

void CIdeApp::SetHostInterface(REFIID iid, IUnknown* object) {
    // Passing a null object unregisters the identifier instead of storing null.
    if (object)
        m_interfaces[iid] = object;
    else
        m_interfaces.erase(iid);
}

base::HKEY CIdeApp::GetMachineSectionKey(const char* section) {
    // Null, empty or backslash-containing sections are rejected, so the section is always a single
    // key below the application's path.
    if (!section || !*section || std::strchr(section, '\\')) return nullptr;
    // For example, section "Build" gives Software\<registry key>\<profile name>\Build under the
    // local-machine root.
    std::string path = "Software\\" + m_pszRegistryKey + "\\" + m_pszProfileName + "\\" + section;
    base::HKEY key = nullptr;
    std::uint32_t disposition = 0;
    // Any nonzero status from key creation yields nullptr.
    if (base::RegCreateKeyExA(base::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, 0xF003F, nullptr, &key,
                              &disposition) != 0)
        return nullptr;
    return key;
}

void CIdeApp::AddAutoObject(const std::string& name, IUnknown* object) {
    // Each object gets a key of its own: the host's identifier space with the object's index in the last word.
    IID key = {0x5A3C1E20, 0x0D7E, 0x4B7A, {0x9C, 0x21, 0x57, 0x56, 0, 0, 0, 0}};
    // The index is one-based: the first object gets 1 in the last byte; the 258th gets 0x01 and
    // 0x02 in the last two bytes.
    auto n = static_cast<std::uint32_t>(m_autoObjects.size() + 1);
    key.d4[4] = static_cast<std::uint8_t>(n >> 24);
    key.d4[5] = static_cast<std::uint8_t>(n >> 16);
    key.d4[6] = static_cast<std::uint8_t>(n >> 8);
    key.d4[7] = static_cast<std::uint8_t>(n);
    // Names are not checked for duplicates; a repeated name gets a new key, but lookup by name
    // finds only the first.
    m_autoObjects.emplace_back(name, key);
    SetHostInterface(key, object);
}

int CIdeApp::GetAutoObjectCount() const { return static_cast<int>(m_autoObjects.size()); }

std::string CIdeApp::GetAutoObjectName(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_autoObjects.size()) return {};
    return m_autoObjects[static_cast<std::size_t>(index)].first;
}

std::optional<IID> CIdeApp::GetAutoObjectByName(const std::string& name) const {
    // Linear scan in insertion order; the first matching name wins.
    for (const auto& [n, key] : m_autoObjects)
        if (n == name) return key;
    return std::nullopt;
}

void CIdeApp::AddDocTemplate(std::unique_ptr<CIdeMultiDocTemplate> tpl) {
    // Null templates are ignored.
    if (tpl) m_templates.push_back(std::move(tpl));
}

// ---- Documents, dialogs, sheets ----

CIdeMultiDocTemplate::CIdeMultiDocTemplate(UINT nIDResource, std::string extension, CIdeFragment* fragment,
                                           OpenFn open)
    : m_nIDResource(nIDResource), m_extension(std::move(extension)), m_pFragment(fragment), m_open(std::move(open)) {}

BOOL CIdeMultiDocTemplate::OpenDocumentFile(const std::string& path) const {
    // A template built without an open function cannot open anything and reports FALSE.
    return m_open ? m_open(path) : ui::FALSE;
}

CIdeDialog::CIdeDialog(UINT nIDTemplate, CWnd* pParent, UINT helpId)
    : ui::CDialog(nIDTemplate, pParent), m_nHelpId(helpId) {}

CIdePropertyPage::CIdePropertyPage(UINT nIDTemplate, UINT nIDCaption, UINT helpId)
    : ui::CPropertyPage(nIDTemplate, nIDCaption), m_nHelpId(helpId) {}

CIdePropertySheet::CIdePropertySheet(std::string_view caption, CWnd* pParent, UINT iSelectPage)
    : ui::CPropertySheet(caption, pParent, iSelectPage) {}

CIdePropertySheet::~CIdePropertySheet() = default;

void CIdePropertySheet::AddOwnedPage(std::unique_ptr<ui::CPropertyPage> page) {
    if (!page) return;
    // The sheet gets the raw pointer while owned_ keeps the page alive for as long as the sheet
    // exists.
    AddPage(page.get());
    owned_.push_back(std::move(page));
}

BOOL IdeCreateDirectoryPath(const char* path) {
    if (!path || !*path) return ui::FALSE;
    std::error_code ec;
    // The error-code overload never throws and treats an already existing directory as success;
    // the outcome is decided by the directory test that follows.
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec) ? ui::TRUE : ui::FALSE;
}

}  // namespace zv::workbench

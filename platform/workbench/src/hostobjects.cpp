// The stock host interfaces: the project, the editor, and the data-set catalog with its name service.
#include <workbench/workbench.h>

#include <base/atomic_file.h>
#include <base/profile.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace zv::workbench {
namespace {

// Adds the reference the caller receives, which that caller must release.
template <class T>
HRESULT Hand(T* object, void** out) {
    object->AddRef();
    *out = object;
    return S_OK;
}

// Copies at most size - 1 characters and always terminates. A cut copy still lands in the buffer
// but answers E_INVALIDARG: "abcdef" into 4 bytes gives "abc"; empty text into 1 byte gives "" and
// S_OK.
HRESULT CopyOut(const std::string& text, char* buffer, long size) {
    if (!buffer || size <= 0) return E_POINTER;
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n == text.size() ? S_OK : E_INVALIDARG;
}

std::string Upper(std::string s) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A file name as the catalog file must hold it to read back as itself: a read trims blanks and takes one pair of
// matching quotes off a value, so a name with blanks at either end, or in quotes, is written in double quotes.
std::string Stored(const std::string& v) {
    constexpr std::string_view kBlanks = " \t\r";
    const bool blankEnd = !v.empty() && (kBlanks.find(v.front()) != std::string_view::npos ||
                                         kBlanks.find(v.back()) != std::string_view::npos);
    // A value that merely starts with a quote is left bare; 'x' with its quotes is stored as
    // "'x'", and the read takes back just the outer pair.
    const bool quoted = v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
    return blankEnd || quoted ? "\"" + v + "\"" : v;
}

// The texts of the data-set organisation (DSORG) and record-format (RECFM) codes.
struct CodeText {
    int code;
    const char* text;
};
// CodeToText searches this table for kind 0; a code not listed yields FALSE.
constexpr CodeText kDsorgTexts[] = {
    {1, "PS"}, {3, "KSDS"}, {5, "ESDS"}, {6, "VRDS"}, {7, "PO"}, {8, "AIX"}, {10, "RRDS"},
};
// CodeToText searches this table for kind 1.
constexpr CodeText kRecfmTexts[] = {
    {1, "F"},  {3, "FB"},  {6, "FBA"}, {8, "FBM"}, {9, "V"},   {11, "VB"},
    {14, "VBA"}, {16, "VBM"}, {17, "LSEQ"}, {19, "ESDS"}, {21, "KSDS"}, {22, "RRDS"},
};

// Whether a file is missing, empty or ends with a line feed, so that a line appended to it is a line of its own.
bool LastLineEnded(const std::string& path) {
    // Opened at the end so tellg reports the size; a file that cannot be opened counts as missing
    // and answers true.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() <= 0) return true;
    in.seekg(-1, std::ios::end);
    return in.get() == '\n';
}

}  // namespace

// ---- Project ----

HRESULT Project::QueryInterface(REFIID iid, void** out) {
    // Cleared first, so every failing answer leaves the caller with null.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IIdeProject) return Hand(static_cast<IIdeProject*>(this), out);
    if (iid == IID_IIdeProjectFiles) return Hand(static_cast<IIdeProjectFiles*>(this), out);
    if (iid == IID_IIdeCommands) return Hand(static_cast<IIdeCommands*>(this), out);
    return E_NOINTERFACE;
}

// Rereads the list one path per line, skipping empty lines; a list file that cannot be read gives
// an empty project. Always answers true and marks the project open.
bool Project::Open(const std::string& folder, const std::string& listFile) {
    m_folder = folder;
    m_listFile = listFile;
    m_files.clear();
    if (!listFile.empty()) {
        std::ifstream in(listFile);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) m_files.push_back(line);
    }
    m_bOpen = ui::TRUE;
    return true;
}

HRESULT Project::AddFile(const char* path, long* added) {
    // Zeroed first, so every answer but S_OK leaves zero.
    if (added) *added = 0;
    if (!m_bOpen) return E_FAIL;
    // A line feed would split the path across two lines of the list file.
    if (!path || !*path || std::strchr(path, '\n')) return E_INVALIDARG;
    // Exact, case-sensitive match; a path already listed answers S_FALSE and writes nothing.
    if (std::find(m_files.begin(), m_files.end(), path) != m_files.end()) return S_FALSE;
    if (!m_listFile.empty()) {
        const bool lastLineEnded = LastLineEnded(m_listFile);
        std::ofstream out(m_listFile, std::ios::app);
        if (!lastLineEnded) out << '\n';  // a list written by hand may lack its last line feed
        out << path << '\n';
        // A failed write answers E_FAIL before the in-memory list changes.
        if (!out.flush()) return E_FAIL;
    }
    // Without a list file the path is kept in memory only.
    m_files.emplace_back(path);
    if (added) *added = 1;
    return S_OK;
}

HRESULT Project::ExecuteCommand(long command) {
    constexpr long kNewProject = 4;
    if (command != kNewProject) return E_INVALIDARG;
    // An open project is left as it is and still answers S_OK; a closed one opens on its folder,
    // or the working directory when it has none.
    if (!m_bOpen) Open(m_folder.empty() ? std::filesystem::current_path().string() : m_folder, m_listFile);
    return S_OK;
}

HRESULT Project::GetProjectDirectory(char* buffer, long size) {
    // A closed project answers an empty text.
    return CopyOut(m_bOpen ? m_folder : std::string(), buffer, size);
}

HRESULT Project::GetTargetDirectory(char* buffer, long size) {
    // Falls back to the project folder when no target directory is set.
    return CopyOut(m_bOpen ? (m_targetDirectory.empty() ? m_folder : m_targetDirectory) : std::string(), buffer, size);
}

// ---- Editor ----

HRESULT Editor::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IIdeEditor) return Hand(static_cast<IIdeEditor*>(this), out);
    return E_NOINTERFACE;
}

// The second argument is ignored; the request is only recorded in m_opened, and line and column
// are kept as given.
HRESULT Editor::OpenFileAt(const char* path, long, long line, long column) {
    if (!path || !*path) return E_INVALIDARG;
    m_opened.push_back({path, line, column});
    return S_OK;
}

// ---- Catalog ----

HRESULT Catalog::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IIdeCatalog) return Hand(static_cast<IIdeCatalog*>(this), out);
    if (iid == IID_IIdeNameService) return Hand(static_cast<IIdeNameService*>(this), out);
    return E_NOINTERFACE;
}

// Names are matched in upper case, which holds because Insert, Replace and Load store every DS
// name upper-cased.
CatalogRecord* Catalog::Find(const std::string& dsName) {
    std::string key = Upper(dsName);
    for (CatalogRecord& r : m_records)
        if (r.dsName == key) return &r;
    return nullptr;
}

// Answers 0 with a copy of the record, or 8 when the name is not catalogued.
int Catalog::Get(const std::string& dsName, CatalogRecord& out) {
    CatalogRecord* r = Find(dsName);
    if (!r) return 8;
    out = *r;
    return 0;
}

// Answers 8 when the name is already locked or not catalogued, otherwise records the lock under
// the upper-cased name and fills out.
int Catalog::Lock(const std::string& dsName, CatalogRecord& out) {
    std::string key = Upper(dsName);
    if (std::find(m_locked.begin(), m_locked.end(), key) != m_locked.end()) return 8;
    if (Get(key, out) != 0) return 8;  // nothing to lock: the caller inserts instead
    m_locked.push_back(key);
    return 0;
}

// Answers 8 for an empty name or one over 44 characters, 4 when the name exists, 0 once saved, and
// 8 when saving fails, in which case the record stays in memory.
int Catalog::Insert(CatalogRecord& record, bool choosePcName) {
    record.dsName = Upper(record.dsName);
    if (record.dsName.empty() || record.dsName.size() > 44) return 8;
    if (Find(record.dsName)) return 4;
    if (choosePcName || record.pcFilename.empty()) {
        // The PC file is named after the DS name, in the catalog's folder: "A.B.C" gives "A_B_C.dat".
        std::string base;
        // Every character that is not a letter or digit becomes an underscore.
        for (char c : record.dsName) base += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        // The folder is m_pcFolder when set, else "." for a catalog with no file, else the catalog
        // file's folder.
        std::string folder = !m_pcFolder.empty() ? m_pcFolder
                             : m_path.empty()    ? std::string(".")
                                                 : std::filesystem::path(m_path).parent_path().string();
        // A catalog path with no folder part, such as "cat.ini", has an empty parent, so "A.B.C"
        // lands at "./A_B_C.dat".
        if (folder.empty()) folder = ".";
        record.pcFilename = folder + "/" + base + ".dat";
    }
    m_records.push_back(record);
    std::string error;
    return Save(error) ? 0 : 8;
}

// Needs a lock taken by Lock and leaves it held; Unlock releases it. Answers 8 when not locked or
// not found, or when saving fails after the record has changed in memory.
int Catalog::Replace(const CatalogRecord& record) {
    std::string key = Upper(record.dsName);
    if (std::find(m_locked.begin(), m_locked.end(), key) == m_locked.end()) return 8;  // not locked for update
    CatalogRecord* r = Find(key);
    if (!r) return 8;
    *r = record;
    // Put back in upper case so Find still matches a record given in mixed case.
    r->dsName = key;
    std::string error;
    return Save(error) ? 0 : 8;
}

int Catalog::Unlock(const std::string& dsName) {
    std::string key = Upper(dsName);
    auto it = std::find(m_locked.begin(), m_locked.end(), key);
    // Answers 8 when the name is not locked.
    if (it == m_locked.end()) return 8;
    m_locked.erase(it);
    return 0;
}

void Catalog::PrepareRecord(std::uint8_t* record, std::size_t size) {
    namespace rec = catalog_record;
    // A record shorter than kText is left untouched.
    if (!record || size < rec::kText) return;
    // All blanks first; then the span from kLayoutStart up to kText is zeroed.
    std::memset(record, ' ', size);
    std::memset(record + rec::kLayoutStart, 0, rec::kText - rec::kLayoutStart);
}

void Catalog::PrepareWrite(std::uint8_t* record, std::size_t size) {
    namespace rec = catalog_record;
    if (!record || size < rec::kText) return;
    // Only the text after kText is blanked here; the header bytes not named below keep their
    // values.
    std::memset(record + rec::kText, ' ', size - rec::kText);
    const std::uint8_t empty[] = {0, 0, 0, 1, 0, 0, 0, 0};  // first text: start 1, length 0
    std::memcpy(record + rec::kTextStart, empty, sizeof empty);
    std::memset(record + rec::kLayoutStart, 0, 8);
    std::memset(record + rec::kUsed, 0, 2);
}

// Kind 0 finds by DS name in any case; kind 1 by PC file name, exact and case-sensitive; any other
// kind finds nothing. A null out just tests for the record.
BOOL Catalog::Lookup(int kind, const std::string& name, CatalogRecord* out) {
    const CatalogRecord* found = nullptr;
    if (kind == 0) {
        found = Find(name);
    } else if (kind == 1) {
        for (const CatalogRecord& r : m_records)
            if (r.pcFilename == name) {
                found = &r;
                break;
            }
    }
    if (!found) return ui::FALSE;
    if (out) *out = *found;
    return ui::TRUE;
}

void Catalog::Normalise(int kind, std::string& name) {
    // Only kind 1 is changed, to upper case; any other kind is left as given.
    if (kind == 1) name = Upper(name);
}

// On FALSE the text is left unchanged.
BOOL Catalog::CodeToText(int kind, int code, std::string& text) {
    auto lookup = [&](const auto& table) {
        for (const CodeText& c : table)
            if (c.code == code) {
                text = c.text;
                return ui::TRUE;
            }
        return ui::FALSE;
    };
    if (kind == 0) return lookup(kDsorgTexts);
    if (kind == 1) return lookup(kRecfmTexts);
    return ui::FALSE;
}

// The catalog file is a profile: one section per DS name with the keys below.
bool Catalog::Load(const std::string& path, std::string& error) {
    // The path is stored before reading, so a missing file gives an empty catalog that the next
    // Save creates. Records are cleared first; on an error, those read before the failing section
    // stay loaded.
    m_path = path;
    m_records.clear();
    std::string text;
    std::error_code ec = base::read_whole_file(path, text);
    if (ec == std::errc::no_such_file_or_directory) return true;
    if (ec) {
        error = path + ": " + ec.message();
        return false;
    }
    base::Profile p = base::Profile::parse(text);
    for (const std::string& section : p.sections()) {
        CatalogRecord r;
        r.dsName = Upper(section);
        // A missing or empty key keeps the record's default. Otherwise the whole value must be a
        // decimal from 0 to 65535: "12x", "-1" and "70000" are refused.
        auto num = [&](const char* key, int& out) {
            auto v = p.get(section, key);
            if (!v || v->empty()) return true;
            char* end = nullptr;
            long n = std::strtol(v->c_str(), &end, 10);
            if (*end || n < 0 || n > 65535) {
                error = path + ": [" + section + "] " + key + " is not a number from 0 to 65535";
                return false;
            }
            out = static_cast<int>(n);
            return true;
        };
        if (r.dsName.size() > 44) {
            error = path + ": DS name [" + section + "] is longer than 44 characters";
            return false;
        }
        if (!num("DSORG", r.dsorg) || !num("RECFM", r.recfm) || !num("LRECL", r.lrecl) ||
            !num("MinLength", r.minLength) || !num("MaxLength", r.maxLength))
            return false;
        r.pcFilename = p.get(section, "PCFile").value_or("");
        r.layoutFilename = p.get(section, "Layout").value_or("");
        // Any value but EBCDIC, in any case, and a missing key both count as ASCII.
        r.charSetFlag = Upper(p.get(section, "CharSet").value_or("ASCII")) == "EBCDIC" ? 1 : 0;
        m_records.push_back(std::move(r));
    }
    return true;
}

bool Catalog::Save(std::string& error) const {
    // With no path there is no file to write, so it succeeds at once.
    if (m_path.empty()) return true;  // an in-memory catalog
    base::Profile p;
    for (const CatalogRecord& r : m_records) {
        // The first value the profile will not take stops the save before anything is written.
        bool ok = p.set(r.dsName, "PCFile", Stored(r.pcFilename)) && p.set(r.dsName, "DSORG", std::to_string(r.dsorg)) &&
                  p.set(r.dsName, "RECFM", std::to_string(r.recfm)) &&
                  p.set(r.dsName, "LRECL", std::to_string(r.lrecl)) &&
                  p.set(r.dsName, "MinLength", std::to_string(r.minLength)) &&
                  p.set(r.dsName, "MaxLength", std::to_string(r.maxLength)) &&
                  p.set(r.dsName, "CharSet", r.charSetFlag ? "EBCDIC" : "ASCII") &&
                  p.set(r.dsName, "Layout", Stored(r.layoutFilename));
        if (!ok) {
            error = "catalog entry " + r.dsName + " holds a name that cannot be stored";
            return false;
        }
    }
    // The whole catalog is written in one call, never record by record.
    std::error_code ec = base::write_file_atomically(m_path, p.text());
    if (ec) {
        error = m_path + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace zv::workbench

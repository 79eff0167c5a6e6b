// The file-backed registry: hive files, their in-memory form, and the Reg* calls over it.
#include <base/registry.h>

#include <base/atomic_file.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace zv::base {

// An open key: its root, its path below the root, and the rights it was opened with.
struct RegKeyObject {
    // Index into g_roots and kRootFiles: 0, 1 or 2.
    int root;
    // Components below the root; empty for a root key.
    std::vector<std::string> path;
    // Granted as asked when the key is opened; each call checks the rights it needs against it.
    REGSAM access;
};

namespace {

// One hive file per root, indexed by RegKeyObject::root and kept in registry_folder().
constexpr const char* kRootFiles[] = {"HKEY_CLASSES_ROOT.reg", "HKEY_CURRENT_USER.reg", "HKEY_LOCAL_MACHINE.reg"};
// Must be the exact first line of every hive file.
constexpr std::string_view kHeader = "zv-registry 1";

// The predefined keys: empty paths, full rights, never freed.
RegKeyObject g_roots[3] = {{0, {}, KEY_ALL_ACCESS}, {1, {}, KEY_ALL_ACCESS}, {2, {}, KEY_ALL_ACCESS}};

// ---- names ----

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The key of Key::subkeys, so lookups ignore ASCII case.
std::string folded(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), fold);
    return out;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

// Splits a sub-key path into components; false when it is not a valid path.
bool split_path(const char* sub_key, std::vector<std::string>& out) {
    // A null sub_key and an empty string both mean the key itself; one trailing backslash is
    // dropped, so "Software\\Zv\\" gives {Software, Zv}. Empty components from a leading or
    // doubled backslash, over-long names, control characters and paths deeper than kMaxKeyDepth
    // are refused.
    out.clear();
    if (sub_key == nullptr) return true;
    std::string_view s(sub_key);
    if (!s.empty() && s.back() == '\\') s.remove_suffix(1);
    if (s.empty()) return sub_key[0] == '\0';  // a lone "\" is not a path
    while (true) {
        const auto sep = s.find('\\');
        std::string_view part = s.substr(0, sep);
        if (part.empty() || part.size() > kMaxKeyNameLength || out.size() == kMaxKeyDepth) return false;
        if (std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            return false;
        out.emplace_back(part);
        if (sep == std::string_view::npos) return true;
        s.remove_prefix(sep + 1);
    }
}

// ---- the in-memory hive ----

struct Value {
    std::string name;
    std::uint32_t type;
    std::string data;  // REG_SZ: the text without its NUL
};

struct Key {
    std::string name;
    std::vector<Value> values;
    std::map<std::string, std::unique_ptr<Key>> subkeys;  // by folded name, so in name order

    // Value names are matched one by one, ignoring ASCII case; values keep their insertion order.
    Value* find_value(std::string_view n) {
        for (Value& v : values)
            if (same_name(v.name, n)) return &v;
        return nullptr;
    }
    Key* child(std::string_view n) const {
        auto it = subkeys.find(folded(n));
        return it == subkeys.end() ? nullptr : it->second.get();
    }
    // Creates the child only when no existing name folds to the same key, so the first spelling
    // stays: adding RUN after Run returns Run.
    Key& add_child(const std::string& n) {
        auto& slot = subkeys[folded(n)];
        if (!slot) {
            slot = std::make_unique<Key>();
            slot->name = n;
        }
        return *slot;
    }
};

// Walks path from root and gives null as soon as a component is missing; an empty path gives root
// itself.
Key* find_key(Key& root, const std::vector<std::string>& path) {
    Key* k = &root;
    for (const std::string& part : path) {
        k = k->child(part);
        if (k == nullptr) return nullptr;
    }
    return k;
}

// The size callers see: REG_SZ counts its NUL, so "abc" is 4 bytes.
std::uint32_t stored_size(const Value& v) {
    return static_cast<std::uint32_t>(v.data.size() + (v.type == REG_SZ ? 1 : 0));
}

// ---- the file format (docs/registry-format.md) ----

bool must_escape(unsigned char c) {
    // % escapes itself, = would end a value name early, and [ and ] would start or end a section
    // line; control and non-ASCII bytes are escaped so each value stays on one printable line.
    return c < 0x20 || c >= 0x7F || c == '%' || c == '=' || c == '[' || c == ']';
}

// Each escaped byte becomes % and two upper-case hex digits, so a=b becomes a%3Db.
void append_escaped(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (must_escape(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Refuses a % without two hex digits after it; hex digits of either case are accepted.
std::optional<std::string> unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must still lie inside s.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::optional<std::string> parse_data(std::uint32_t type, std::string_view text) {
    if (type == REG_SZ) return unescape(text);
    if (type == REG_DWORD) {
        // One to eight hex digits, most significant first, stored as four little-endian bytes:
        // 1a2b gives 2b 1a 00 00.
        if (text.empty() || text.size() > 8) return std::nullopt;
        std::uint32_t v = 0;
        for (char c : text) {
            const int d = hex_digit(c);
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    }
    // REG_BINARY: pairs of hex digits, one byte each; empty text is an empty value.
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// Parses a hive file; nullopt when any line is malformed.
std::optional<Key> parse_hive(std::string_view text) {
    // Values before the first section line belong to the root key.
    Key root;
    Key* current = &root;
    bool first = true;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // A CR before the newline is dropped, so CR LF files read the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            if (line != kHeader) return std::nullopt;
            first = false;
            continue;
        }
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return std::nullopt;
            // The path is unescaped, then split and checked like a caller's sub-key; the keys
            // along it are created, so a section line alone makes its key exist.
            auto path = unescape(line.substr(1, line.size() - 2));
            std::vector<std::string> parts;
            if (!path || !split_path(path->c_str(), parts)) return std::nullopt;
            current = &root;
            for (const std::string& p : parts) current = &current->add_child(p);
            continue;
        }
        const auto eq = line.find('=');
        // The colon is searched for from the =, and = is always escaped in names, so the first =
        // splits the name from the type.
        const auto colon = line.find(':', eq == std::string_view::npos ? 0 : eq);
        if (eq == std::string_view::npos || colon == std::string_view::npos) return std::nullopt;
        auto name = unescape(line.substr(0, eq));
        const std::string_view type_name = line.substr(eq + 1, colon - eq - 1);
        std::uint32_t type;
        if (type_name == "sz")
            type = REG_SZ;
        else if (type_name == "dword")
            type = REG_DWORD;
        else if (type_name == "binary")
            type = REG_BINARY;
        else
            return std::nullopt;
        auto data = parse_data(type, line.substr(colon + 1));
        // A second value with the same name, ignoring case, makes the file malformed.
        if (!name || !data || current->find_value(*name) != nullptr) return std::nullopt;
        current->values.push_back(Value{std::move(*name), type, std::move(*data)});
    }
    return root;  // an empty file is an empty hive
}

void write_key(std::string& out, const Key& key, std::string& path, bool is_root) {
    // The root gets a section line only when it has values; every other key gets one even when
    // empty, so empty keys survive a save.
    if (!is_root || !key.values.empty()) {
        out += '[';
        append_escaped(out, path);
        out += "]\n";
    }
    static const char hex[] = "0123456789abcdef";
    for (const Value& v : key.values) {
        append_escaped(out, v.name);
        if (v.type == REG_SZ) {
            out += "=sz:";
            append_escaped(out, v.data);
        } else if (v.type == REG_DWORD) {
            std::uint32_t n = 0;
            // The four stored bytes are read back little-endian and written as eight lower-case
            // hex digits, the form parse_data reads.
            for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[i]);
            char buf[16];
            std::snprintf(buf, sizeof buf, "=dword:%08x", n);
            out += buf;
        } else {
            out += "=binary:";
            for (char c : v.data) {
                out += hex[static_cast<unsigned char>(c) >> 4];
                out += hex[static_cast<unsigned char>(c) & 15];
            }
        }
        out += '\n';
    }
    // Children follow in folded-name order; the path grows by one component for each child and is
    // cut back to mark afterwards.
    for (const auto& [folded_name, child] : key.subkeys) {
        const std::size_t mark = path.size();
        // Backslash is not escaped, so it stays the separator split_path reads back.
        if (!path.empty()) path += '\\';
        path += child->name;
        write_key(out, *child, path, false);
        path.resize(mark);
    }
}

// The hive's file form: the header line, then the keys depth first.
std::string serialise(const Key& root) {
    std::string out(kHeader);
    out += '\n';
    std::string path;
    write_key(out, root, path, true);
    return out;
}

// ---- hives on disk, cached while the file is unchanged ----

struct FileId {
    // False when stat failed, and then every other field is zero.
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    // With device, inode and size, notices a file replaced or rewritten since it was read.
    long long mtime_ns = 0;
    bool operator==(const FileId&) const = default;
};

FileId identify(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

struct Hive {
    FileId id;
    std::optional<Key> root;  // nullopt: the file could not be read or parsed
};

std::mutex g_mutex;  // guards g_hives and g_open
// Keyed by full path, so a change of registry_folder() gets its own cache entry.
std::map<std::string, Hive> g_hives;
// Open keys by address; the map owns each object until RegCloseKey.
std::map<const RegKeyObject*, std::unique_ptr<RegKeyObject>> g_open;

std::string hive_path(int root) {
    // The folder is looked up on every call, so ZV_REGISTRY_DIR is read each time.
    return registry_folder() + "/" + kRootFiles[root];
}

// The hive of `root`, read again when its file changed. Null when it is unreadable or malformed.
Key* load_hive(int root, std::string* path_out = nullptr) {
    const std::string path = hive_path(root);
    if (path_out != nullptr) *path_out = path;
    const FileId id = identify(path);
    Hive& h = g_hives[path];
    if (h.root && h.id == id) return &*h.root;
    h.id = id;
    h.root.reset();
    if (!id.exists) {
        h.root.emplace();
    } else {
        std::string text;
        // read_whole_file reports an error as a true value, so a failed read leaves root empty.
        if (!read_whole_file(path, text)) h.root = parse_hive(text);
    }
    return h.root ? &*h.root : nullptr;
}

// Roots first, then open keys; a closed or unknown handle gives null.
const RegKeyObject* resolve(HKEY key) {
    for (const RegKeyObject& r : g_roots)
        if (key == &r) return &r;
    auto it = g_open.find(key);
    return it == g_open.end() ? nullptr : it->second.get();
}

// Runs a read-only operation on an open key.
LSTATUS with_key(HKEY handle, REGSAM need, const std::function<LSTATUS(Key&)>& op) {
    std::lock_guard lock(g_mutex);
    const RegKeyObject* k = resolve(handle);
    if (k == nullptr) return ERROR_INVALID_HANDLE;
    // Every bit of need must have been granted when the key was opened.
    if ((k->access & need) != need) return ERROR_ACCESS_DENIED;
    Key* root = load_hive(k->root);
    if (root == nullptr) return ERROR_BADDB;
    Key* key = find_key(*root, k->path);
    // The key's path no longer exists, for instance after a delete through another handle or a
    // change to the file.
    if (key == nullptr) return ERROR_KEY_DELETED;
    return op(*key);
}

// Creates the registry folder (private to the user) and any folders above it.
void make_registry_folder() {
    const std::filesystem::path folder = registry_folder();
    std::error_code ec;
    // Errors are ignored here, including the one mkdir gives when the folder already exists.
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    ::mkdir(folder.c_str(), 0700);
}

// Runs a changing operation on an open key and saves the hive when `op` reports a change.
LSTATUS change_key(HKEY handle, REGSAM need, const std::function<LSTATUS(Key&, bool&)>& op) {
    std::lock_guard lock(g_mutex);
    const RegKeyObject* k = resolve(handle);
    if (k == nullptr) return ERROR_INVALID_HANDLE;
    if ((k->access & need) != need) return ERROR_ACCESS_DENIED;
    // The folder is made before the FolderLock is taken on the hive path, and the hive is read
    // under that lock, so the change applies to what other processes last saved.
    make_registry_folder();
    std::string path;
    FolderLock folder(hive_path(k->root));
    Key* root = load_hive(k->root, &path);
    if (root == nullptr) return ERROR_BADDB;
    Key* key = find_key(*root, k->path);
    if (key == nullptr) return ERROR_KEY_DELETED;
    bool changed = false;
    const LSTATUS status = op(*key, changed);
    if (!changed) return status;
    // On failure the cache entry is dropped with the edited tree, so the next load reads the old
    // file again.
    if (write_file_atomically(path, serialise(*root), 0600)) {
        g_hives.erase(path);  // the file still holds the old state; read it again next time
        return ERROR_CANTWRITE;
    }
    // The new identity is recorded so the next load keeps this tree rather than reading the write
    // back.
    g_hives[path].id = identify(path);
    return status;
}

// *length is the buffer size on entry, NUL included, and the name length without NUL on success:
// Run needs 4 and leaves 3. On ERROR_MORE_DATA it is left unchanged.
LSTATUS copy_name(const std::string& name, char* out, std::uint32_t* length) {
    if (out == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
    if (name.size() + 1 > *length) return ERROR_MORE_DATA;
    std::memcpy(out, name.c_str(), name.size() + 1);
    *length = static_cast<std::uint32_t>(name.size());
    return ERROR_SUCCESS;
}

// type is reported whenever asked, even on error. Null data with a size asks only for the size;
// too small a buffer gets the needed size and ERROR_MORE_DATA; REG_SZ is written with its NUL.
LSTATUS copy_data(const Value& v, std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
    if (type != nullptr) *type = v.type;
    const std::uint32_t need = stored_size(v);
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    if (size == nullptr) return ERROR_SUCCESS;
    if (data == nullptr) {
        *size = need;
        return ERROR_SUCCESS;
    }
    if (*size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, v.data.data(), v.data.size());
    if (v.type == REG_SZ) data[v.data.size()] = 0;
    *size = need;
    return ERROR_SUCCESS;
}

// The object's address is the handle; the caller must hold g_mutex.
HKEY register_open(int root, std::vector<std::string> path, REGSAM access) {
    auto obj = std::make_unique<RegKeyObject>(RegKeyObject{root, std::move(path), access});
    HKEY h = obj.get();
    g_open.emplace(h, std::move(obj));
    return h;
}

}  // namespace

// The predefined handles are the addresses of g_roots, which resolve and RegCloseKey recognise.
const HKEY HKEY_CLASSES_ROOT = &g_roots[0];
const HKEY HKEY_CURRENT_USER = &g_roots[1];
const HKEY HKEY_LOCAL_MACHINE = &g_roots[2];

// ZV_REGISTRY_DIR when set and non-empty, else $HOME/.zv-registry, else ./.zv-registry.
std::string registry_folder() {
    const char* dir = std::getenv("ZV_REGISTRY_DIR");
    if (dir != nullptr && *dir != '\0') return dir;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.zv-registry";
}

// Opening checks no rights on key; the new handle holds whatever access is asked.
LSTATUS RegOpenKeyExA(HKEY key, const char* sub_key, std::uint32_t, REGSAM access, HKEY* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string> sub;
    if (!split_path(sub_key, sub)) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(g_mutex);
    const RegKeyObject* k = resolve(key);
    if (k == nullptr) return ERROR_INVALID_HANDLE;
    Key* root = load_hive(k->root);
    if (root == nullptr) return ERROR_BADDB;
    // The handle's own key is checked first, so a deleted parent reports ERROR_KEY_DELETED rather
    // than ERROR_FILE_NOT_FOUND.
    if (find_key(*root, k->path) == nullptr) return ERROR_KEY_DELETED;
    std::vector<std::string> path = k->path;
    path.insert(path.end(), sub.begin(), sub.end());
    // split_path limited the sub-key alone; the combined depth is checked here.
    if (path.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    if (find_key(*root, path) == nullptr) return ERROR_FILE_NOT_FOUND;
    *result = register_open(k->root, std::move(path), access);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY key, const char* sub_key, std::uint32_t, char*, std::uint32_t, REGSAM access, const void*,
                        HKEY* result, std::uint32_t* disposition) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string> sub;
    if (!split_path(sub_key, sub)) return ERROR_INVALID_PARAMETER;
    bool created = false;
    int root_index = 0;
    std::vector<std::string> path;
    {
        // Existence is checked first so that opening an existing key needs no right to create.
        std::lock_guard lock(g_mutex);
        const RegKeyObject* k = resolve(key);
        if (k == nullptr) return ERROR_INVALID_HANDLE;
        root_index = k->root;
        path = k->path;
        path.insert(path.end(), sub.begin(), sub.end());
        if (path.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        Key* root = load_hive(k->root);
        if (root == nullptr) return ERROR_BADDB;
        if (find_key(*root, path) != nullptr) {
            if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
            *result = register_open(root_index, std::move(path), access);
            return ERROR_SUCCESS;
        }
    }
    // Creates each missing part under the handle's key; changed is set only when something was
    // added, so nothing is saved when every part already exists.
    const LSTATUS status = change_key(key, KEY_CREATE_SUB_KEY, [&](Key& base, bool& changed) {
        Key* k = &base;
        for (const std::string& part : sub) {
            Key* next = k->child(part);
            if (next == nullptr) {
                next = &k->add_child(part);
                created = changed = true;
            }
            k = next;
        }
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    std::lock_guard lock(g_mutex);
    // created covers only this call, so a key made by another thread between the two locked parts
    // is reported as opened.
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = register_open(root_index, std::move(path), access);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    std::lock_guard lock(g_mutex);
    // Closing a predefined key succeeds and frees nothing.
    for (const RegKeyObject& r : g_roots)
        if (key == &r) return ERROR_SUCCESS;
    return g_open.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExA(HKEY key, const char* name, std::uint32_t*, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size) {
    // A null name means the value with the empty name.
    const std::string_view n = name != nullptr ? name : "";
    return with_key(key, KEY_QUERY_VALUE, [&](Key& k) {
        const Value* v = k.find_value(n);
        if (v == nullptr) return ERROR_FILE_NOT_FOUND;
        return copy_data(*v, type, data, size);
    });
}

LSTATUS RegSetValueExA(HKEY key, const char* name, std::uint32_t, std::uint32_t type, const std::uint8_t* data,
                       std::uint32_t size) {
    const std::string_view n = name != nullptr ? name : "";
    // The size limits are checked before anything is copied.
    if (n.size() > kMaxValueNameLength || size > kMaxValueSize) return ERROR_INVALID_PARAMETER;
    if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
    std::string bytes = size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
    switch (type) {
        case REG_SZ:
            // The copy always ends in a NUL, so this stops at the first NUL or at size: ab\0cd
            // gives ab.
            bytes.resize(std::strlen(bytes.c_str()));  // the text up to its NUL
            break;
        case REG_DWORD:
            // The four bytes are stored as given, and write_key reads them as little-endian.
            if (size != 4) return ERROR_INVALID_PARAMETER;
            break;
        case REG_BINARY:
            break;
        default:
            return ERROR_INVALID_PARAMETER;
    }
    return change_key(key, KEY_SET_VALUE, [&](Key& k, bool& changed) {
        if (Value* v = k.find_value(n)) {
            v->type = type;
            v->data = std::move(bytes);
        } else {
            k.values.push_back(Value{std::string(n), type, std::move(bytes)});
        }
        // Every set counts as a change, so the hive is saved even when the value is the same.
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueA(HKEY key, const char* name) {
    const std::string_view n = name != nullptr ? name : "";
    return change_key(key, KEY_SET_VALUE, [&](Key& k, bool& changed) {
        auto it = std::find_if(k.values.begin(), k.values.end(), [&](const Value& v) { return same_name(v.name, n); });
        // Nothing is saved when the value is absent.
        if (it == k.values.end()) return ERROR_FILE_NOT_FOUND;
        k.values.erase(it);
        changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

LSTATUS delete_key(HKEY key, const char* sub_key, bool tree) {
    std::vector<std::string> sub;
    if (!split_path(sub_key, sub)) return ERROR_INVALID_PARAMETER;
    // Only the tree form may name the key itself, and then the key is emptied but kept.
    if (sub.empty() && !tree) return ERROR_INVALID_PARAMETER;
    // Deleting needs KEY_CREATE_SUB_KEY on the handle.
    return change_key(key, KEY_CREATE_SUB_KEY, [&](Key& base, bool& changed) {
        if (sub.empty()) {  // empty the key itself
            changed = !base.values.empty() || !base.subkeys.empty();
            base.values.clear();
            base.subkeys.clear();
            return ERROR_SUCCESS;
        }
        std::vector<std::string> parent_path(sub.begin(), sub.end() - 1);
        Key* parent = find_key(base, parent_path);
        Key* target = parent == nullptr ? nullptr : parent->child(sub.back());
        if (target == nullptr) return ERROR_FILE_NOT_FOUND;
        // Without tree, a key with sub-keys is refused; values do not block it.
        if (!tree && !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
        // Erasing the map entry frees the whole subtree; handles still open inside it then get
        // ERROR_KEY_DELETED.
        parent->subkeys.erase(folded(sub.back()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace

LSTATUS RegDeleteKeyA(HKEY key, const char* sub_key) {
    return delete_key(key, sub_key, false);
}

LSTATUS RegDeleteTreeA(HKEY key, const char* sub_key) {
    return delete_key(key, sub_key, true);
}

LSTATUS RegEnumKeyExA(HKEY key, std::uint32_t index, char* name, std::uint32_t* name_length, std::uint32_t*,
                      char* key_class, std::uint32_t* class_length, void*) {
    return with_key(key, KEY_ENUMERATE_SUB_KEYS, [&](Key& k) {
        // index counts in order of folded names, and reaching it steps through the map from the
        // start.
        if (index >= k.subkeys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = std::next(k.subkeys.begin(), index);
        const LSTATUS s = copy_name(it->second->name, name, name_length);
        // Keys have no class, so a class buffer gets an empty string.
        if (s == ERROR_SUCCESS && key_class != nullptr && class_length != nullptr && *class_length > 0) {
            key_class[0] = '\0';
            *class_length = 0;
        }
        return s;
    });
}

LSTATUS RegEnumValueA(HKEY key, std::uint32_t index, char* name, std::uint32_t* name_length, std::uint32_t*,
                      std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
    return with_key(key, KEY_QUERY_VALUE, [&](Key& k) {
        if (index >= k.values.size()) return ERROR_NO_MORE_ITEMS;
        // Values are enumerated in the order they were added.
        const Value& v = k.values[index];
        const LSTATUS s = copy_name(v.name, name, name_length);
        // A name buffer that is too small stops the call before any data is copied.
        if (s != ERROR_SUCCESS) return s;
        return copy_data(v, type, data, size);
    });
}

LSTATUS RegQueryInfoKeyA(HKEY key, char* key_class, std::uint32_t* class_length, std::uint32_t*, std::uint32_t* subkeys,
                         std::uint32_t* max_subkey_length, std::uint32_t* max_class_length, std::uint32_t* values,
                         std::uint32_t* max_value_name_length, std::uint32_t* max_value_length,
                         std::uint32_t* security_descriptor_size, void*) {
    // Needs only KEY_QUERY_VALUE. Name lengths exclude the NUL, while the longest data uses
    // stored_size and so counts a REG_SZ NUL.
    return with_key(key, KEY_QUERY_VALUE, [&](Key& k) {
        std::uint32_t longest_key = 0, longest_name = 0, longest_data = 0;
        for (const auto& [f, child] : k.subkeys)
            longest_key = std::max(longest_key, static_cast<std::uint32_t>(child->name.size()));
        for (const Value& v : k.values) {
            longest_name = std::max(longest_name, static_cast<std::uint32_t>(v.name.size()));
            longest_data = std::max(longest_data, stored_size(v));
        }
        if (key_class != nullptr && class_length != nullptr && *class_length > 0) key_class[0] = '\0';
        if (class_length != nullptr) *class_length = 0;
        if (subkeys != nullptr) *subkeys = static_cast<std::uint32_t>(k.subkeys.size());
        if (max_subkey_length != nullptr) *max_subkey_length = longest_key;
        if (max_class_length != nullptr) *max_class_length = 0;
        if (values != nullptr) *values = static_cast<std::uint32_t>(k.values.size());
        if (max_value_name_length != nullptr) *max_value_name_length = longest_name;
        if (max_value_length != nullptr) *max_value_length = longest_data;
        if (security_descriptor_size != nullptr) *security_descriptor_size = 0;
        return ERROR_SUCCESS;
    });
}

}  // namespace zv::base

// Routines and programs by name, and the library groups that supply them.
//
// The registry maps a name to an entry. A name is found by its exact text first and then without regard to
// case, as the language's names are case-insensitive. Names registered under a library group stay hidden until
// that group has been asked for through cobgetfuncaddr: asking loads the group's supplier library (found only in
// the configured folders, by a name taken from a fixed table), calls its zv_lbr_register(group), and marks the
// group loaded. One mutex guards the registry; a second one serialises the loading of suppliers, so that a
// supplier's registration calls (made while it is being loaded) do not deadlock on the registry lock.
#include "internal.h"
#include "langrt/langrt.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct GroupSupplier {
    std::string_view group;    // upper case
    std::string_view library;  // file name of the supplier, searched in the configured folders
};

// The only library groups there are; a group name never becomes a path.
constexpr std::array<GroupSupplier, 2> kGroups{{
    {"UTILS.LBR", "libfileprogs.so"},
    {"RECORDKIT.LBR", "libfileprogs.so"},
}};

std::string upper(std::string_view text) {
    return langrt::ascii_upper(text);
}

int group_index(std::string_view name) {
    const std::string key = upper(name);
    for (size_t i = 0; i < kGroups.size(); ++i)
        if (kGroups[i].group == key) return static_cast<int>(i);
    return -1;
}

struct Name {
    std::string text;
    void* entry;
    int group;  // -1: visible at once
};

struct Registry {
    std::mutex lock;  // guards everything below
    std::vector<Name> names;
    std::array<bool, kGroups.size()> loaded{};         // group asked for and its supplier registered
    std::mutex load_lock;                              // serialises supplier loading; taken before `lock`
    std::unordered_map<std::string, void*> suppliers;  // library file name -> dlopen handle
};

// The run-time's own library routines, callable by name from the start.
Registry* with_own_routines(Registry* r) {
    const std::pair<const char*, void*> own[] = {
        {"CBL_TOUPPER", reinterpret_cast<void*>(&CBL_TOUPPER)},
        {"CBL_READ_DIR", reinterpret_cast<void*>(&CBL_READ_DIR)},
        {"PC_READ_DRIVE", reinterpret_cast<void*>(&PC_READ_DRIVE)},
        {"CBL_OPEN_VFILE", reinterpret_cast<void*>(&CBL_OPEN_VFILE)},
        {"CBL_WRITE_VFILE", reinterpret_cast<void*>(&CBL_WRITE_VFILE)},
        {"CBL_READ_VFILE", reinterpret_cast<void*>(&CBL_READ_VFILE)},
        {"CBL_CLOSE_VFILE", reinterpret_cast<void*>(&CBL_CLOSE_VFILE)},
        {"EXTFH", reinterpret_cast<void*>(&EXTFH)},
    };
    for (const auto& [name, entry] : own) r->names.push_back(Name{name, entry, -1});
    return r;
}

// Never destroyed: exit procedures, which run at process exit, may still look names up.
Registry& registry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* r = with_own_routines(new (storage) Registry);
    return *r;
}

bool visible(const Registry& r, const Name& n) {
    return n.group < 0 || r.loaded[static_cast<size_t>(n.group)];
}

void* find_name(Registry& r, std::string_view name) {
    std::lock_guard g(r.lock);
    for (const Name& n : r.names)
        if (visible(r, n) && n.text == name) return n.entry;
    const std::string key = upper(name);
    for (const Name& n : r.names)
        if (visible(r, n) && upper(n.text) == key) return n.entry;
    return nullptr;
}

// The folders a supplier library is searched in: ZV_LBR_PATH (':'-separated), else the folder of this library.
std::vector<std::string> supplier_folders() {
    if (const char* path = std::getenv("ZV_LBR_PATH"); path && *path) return langrt::split_path_list(path);
    return {langrt::self_folder()};
}

void* open_supplier(Registry& r, std::string_view library) {
    if (auto it = r.suppliers.find(std::string(library)); it != r.suppliers.end()) return it->second;
    for (const std::string& folder : supplier_folders()) {
        const std::string path = folder + "/" + std::string(library);
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            r.suppliers.emplace(std::string(library), handle);
            return handle;
        }
    }
    return nullptr;
}

// Loads group `g` if it is not loaded yet; true when it is loaded afterwards.
bool load_group(Registry& r, int g) {
    std::lock_guard load(r.load_lock);
    {
        std::lock_guard guard(r.lock);
        if (r.loaded[static_cast<size_t>(g)]) return true;
    }
    void* handle = open_supplier(r, kGroups[static_cast<size_t>(g)].library);
    if (!handle) return false;
    using RegisterFn = int (*)(const char*);
    auto reg = reinterpret_cast<RegisterFn>(dlsym(handle, "zv_lbr_register"));
    if (!reg) return false;
    const std::string group(kGroups[static_cast<size_t>(g)].group);
    if (reg(group.c_str()) != 0) return false;
    std::lock_guard guard(r.lock);
    r.loaded[static_cast<size_t>(g)] = true;
    return true;
}

}  // namespace

namespace langrt {

std::string self_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&cobgetfuncaddr), &info) && info.dli_fname) {
        const std::string self(info.dli_fname);
        const size_t slash = self.rfind('/');
        if (slash != std::string::npos) return slash == 0 ? std::string("/") : self.substr(0, slash);
    }
    return ".";
}

std::vector<std::string> split_path_list(std::string_view rest) {
    std::vector<std::string> folders;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view part = rest.substr(0, colon);
        if (!part.empty()) folders.emplace_back(part);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

void* find_routine(std::string_view name) {
    if (name.empty()) return nullptr;
    return find_name(registry(), name);
}

}  // namespace langrt

namespace {

// The look-up hook and its context, set and read together.
struct LookupHook {
    std::mutex lock;
    LangrtLookupHook hook = nullptr;
    void* context = nullptr;
};

LookupHook& lookup_hook() {
    static LookupHook h;
    return h;
}

// Tells the hook (if any) of a name asked; the hook runs outside the lock, so it may look names up itself.
void report_lookup(const char* name) {
    LookupHook& h = lookup_hook();
    LangrtLookupHook hook;
    void* context;
    {
        std::lock_guard guard(h.lock);
        hook = h.hook;
        context = h.context;
    }
    if (hook) hook(context, name);
}

}  // namespace

extern "C" {

LANGRT_API void langrt_set_lookup_hook(LangrtLookupHook hook, void* context) {
    LookupHook& h = lookup_hook();
    std::lock_guard guard(h.lock);
    h.hook = hook;
    h.context = context;
}

LANGRT_API void* cobgetfuncaddr(int type, const char* name) {
    if (type != 0 || !name || !*name) return nullptr;
    report_lookup(name);
    Registry& r = registry();
    const std::string_view text(name, strnlen(name, 256));
    if (const int g = group_index(text); g >= 0) {
        // Any non-null pointer tells the caller the group is there; the group's own table entry is stable.
        return load_group(r, g) ? const_cast<GroupSupplier*>(&kGroups[static_cast<size_t>(g)]) : nullptr;
    }
    if (void* entry = find_name(r, text)) return entry;
    const std::string program(text);
    return rtEntry741(program.c_str(), 0, 0);
}

LANGRT_API int langrt_register_library(const char* group, const LangrtRoutine* routines, size_t count) {
    int g = -1;
    if (group && *group) {
        g = group_index(group);
        if (g < 0) return -1;
    }
    if (count > 0 && !routines) return -1;
    for (size_t i = 0; i < count; ++i)
        if (!routines[i].name || !*routines[i].name || !routines[i].entry) return -1;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    for (size_t i = 0; i < count; ++i) {
        const std::string_view text(routines[i].name);
        auto same =
            std::find_if(r.names.begin(), r.names.end(), [&](const Name& n) { return n.text == text && n.group == g; });
        if (same != r.names.end())
            same->entry = routines[i].entry;
        else
            r.names.push_back(Name{std::string(text), routines[i].entry, g});
    }
    return 0;
}

}  // extern "C"

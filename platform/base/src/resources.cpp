// Resource tables: lookup, bounded loading, and the registry of tables by module.
#include <base/resources.h>

#include <base/module.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace zv::base {
namespace {

// Function-local statics, so the lock and the map are built on first use, even when a registrar
// runs during static initialisation; every access to registry() below holds this lock.
std::mutex& registry_lock() {
    static std::mutex m;
    return m;
}

// Module base address -> table. Entries are removed when the library that registered them unloads.
std::map<const void*, const ResourceTable*>& registry() {
    static std::map<const void*, const ResourceTable*> r;
    return r;
}

}  // namespace

// Linear scan over count entries that returns the first match, so a repeated kind and id pair
// hides later ones; nullptr when none matches.
const ResourceEntry* ResourceTable::find(ResourceKind kind, unsigned id) const {
    for (unsigned i = 0; i < count; ++i)
        if (entries[i].kind == kind && entries[i].id == id) return &entries[i];
    return nullptr;
}

// Copies at most size-1 bytes and always terminates: text "hello" with size 4 gives "hel" and
// returns 3. A null buf or zero size returns 0 untouched; a missing id leaves an empty string.
int LoadString(const ResourceTable& table, unsigned id, char* buf, std::size_t size) {
    if (buf == nullptr || size == 0) return 0;
    const ResourceEntry* e = table.find(ResourceKind::String, id);
    if (e == nullptr) {
        buf[0] = '\0';
        return 0;
    }
    std::size_t n = std::min(std::strlen(e->text), size - 1);
    std::memcpy(buf, e->text, n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

// The lock covers only the lookup; an unregistered module yields an empty buf and 0.
int LoadString(const void* module, unsigned id, char* buf, std::size_t size) {
    const ResourceTable* table = nullptr;
    {
        std::lock_guard lock(registry_lock());
        auto it = registry().find(module_handle(module));
        if (it != registry().end()) table = it->second;
    }
    if (table == nullptr) {
        if (buf != nullptr && size > 0) buf[0] = '\0';
        return 0;
    }
    return LoadString(*table, id, buf, size);
}

// The view points into the entry's own text; an absent id gives an empty view.
std::string_view ResourceString(const ResourceTable& table, unsigned id) {
    const ResourceEntry* e = table.find(ResourceKind::String, id);
    return e == nullptr ? std::string_view{} : std::string_view{e->text};
}

// Keyed by the handle of the module holding the table, so a later registrar for the same module
// replaces the earlier entry.
ResourceRegistrar::ResourceRegistrar(const ResourceTable& table) : table_(table) {
    std::lock_guard lock(registry_lock());
    registry()[module_handle(&table)] = &table;
}

// Erases only while the entry still points at this table, so destroying a replaced registrar
// leaves its successor registered.
ResourceRegistrar::~ResourceRegistrar() {
    std::lock_guard lock(registry_lock());
    auto it = registry().find(module_handle(&table_));
    if (it != registry().end() && it->second == &table_) registry().erase(it);
}

}  // namespace zv::base

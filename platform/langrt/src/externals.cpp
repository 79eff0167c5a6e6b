// External items: data items and files that the programs of a run unit share by name, held in named groups.
//
// Groups and their items live until the run unit ends (langrt_release_externals, which stop run also calls).
// An item's data is an arena block, so programs can keep its address in 4-byte cells. One mutex guards the
// table; lookups hand out pointers that stay valid until the run unit ends.
#include "langrt/runtime.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

struct RtExternalGroup {
    std::string name;
    std::vector<std::unique_ptr<RtExternalItem>> items;
};

namespace {

struct Externals {
    std::mutex lock;
    std::vector<std::unique_ptr<RtExternalGroup>> groups;
};

Externals& externals() {
    alignas(Externals) static unsigned char storage[sizeof(Externals)];
    static Externals* e = new (storage) Externals;
    return *e;
}

void free_items(RtExternalGroup& g) {
    for (auto& item : g.items)
        if (item->data) rtFree(item->data, 0, 1);
    g.items.clear();
}

}  // namespace

extern "C" {

LANGRT_API int rtEntry2036(const char* program_name, char* group_name, size_t size) {
    if (!program_name || !group_name || size == 0) return 105;
    const size_t n = strnlen(program_name, kRtNameMax + 1);
    if (n == 0 || n > kRtNameMax || n + 1 > size) return 105;
    std::memcpy(group_name, program_name, n);
    group_name[n] = '\0';
    return 0;
}

LANGRT_API RtExternalGroup* langrt_find_external_group(const char* name) {
    if (!name) return nullptr;
    Externals& e = externals();
    std::lock_guard guard(e.lock);
    for (auto& g : e.groups)
        if (g->name == name) return g.get();
    return nullptr;
}

LANGRT_API RtExternalGroup* rtEntry2035(RtContext*, const char* name) {
    if (!name || !*name || strnlen(name, kRtNameMax + 1) > kRtNameMax) return nullptr;
    Externals& e = externals();
    std::lock_guard guard(e.lock);
    for (auto& g : e.groups)
        if (g->name == name) return nullptr;
    auto group = std::make_unique<RtExternalGroup>();
    group->name = name;
    e.groups.push_back(std::move(group));
    return e.groups.back().get();
}

LANGRT_API RtExternalItem* langrt_find_external_item(RtExternalGroup* group, const char* name) {
    if (!group || !name) return nullptr;
    std::lock_guard guard(externals().lock);
    for (auto& item : group->items)
        if (std::strcmp(item->name, name) == 0) return item.get();
    return nullptr;
}

LANGRT_API uint32_t rtEntry2037 = 1;

LANGRT_API RtExternalItem* rtEntry2034(RtExternalGroup* group, const char* name, uint32_t kind, uint32_t size) {
    if (!group || !name || !*name || strnlen(name, kRtNameMax + 1) > kRtNameMax) return nullptr;
    std::lock_guard guard(externals().lock);
    for (auto& item : group->items)
        if (std::strcmp(item->name, name) == 0) return nullptr;
    auto item = std::make_unique<RtExternalItem>();
    std::strcpy(item->name, name);
    item->kind = kind;
    item->size = size;
    item->run_unit = -1;
    item->type = 0;
    item->flags = 0;
    item->data = static_cast<uint8_t*>(rtAlloc(size ? size : 1, 0, nullptr, 0));
    if (!item->data) return nullptr;
    group->items.push_back(std::move(item));
    return group->items.back().get();
}

LANGRT_API void langrt_remove_external_group(RtExternalGroup* group) {
    Externals& e = externals();
    std::lock_guard guard(e.lock);
    for (auto it = e.groups.begin(); it != e.groups.end(); ++it)
        if (it->get() == group) {
            free_items(**it);
            e.groups.erase(it);
            return;
        }
}

LANGRT_API void langrt_release_externals(void) {
    Externals& e = externals();
    std::lock_guard guard(e.lock);
    for (auto& g : e.groups) free_items(*g);
    e.groups.clear();
}

}  // extern "C"

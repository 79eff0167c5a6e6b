// The external-item reader: binds the data items and files a program shares by name with the other programs of
// its run unit.
//
// Table layout (offsets from the table's first byte; names are a BE16 length and the characters):
//   header, 16 bytes: BE16 item count at 4, BE32 group-name offset at 12 (0: the program's name)
//   per item, 16 bytes: BE16 flags (kind in bits 8-9, bit 0 name kept private), 2 bytes kept with the address,
//   BE32 size, BE32 name offset, BE32 offset of the item's packed initial values (0: none)
// A new group creates its data items (filled with the fill byte, then their initial values); a group that
// exists already lends its items, which must be there with the same size. Files must exist already. Every
// offset and name is checked against the table first, so a bad table binds nothing.
#include "base/byteorder.h"
#include "langrt/langrt.h"
#include "variant.h"
#include "zolvm/records.h"

#include <cstring>
#include <string>
#include <vector>

namespace zolvm {

namespace {

constexpr size_t kHeader = 16;
constexpr size_t kItem = 16;
constexpr uint32_t kMaxItemSize = 256u << 20;

using zv::base::load_be16;
using zv::base::load_be32;

struct ItemSpec {
    std::string name;
    uint32_t kind;
    uint32_t flags;
    uint8_t kept[2];
    uint32_t size;
    const uint8_t* packed;
    size_t packed_size;
};

bool read_name(const uint8_t* table, uint32_t size, uint32_t at, std::string* out) {
    if (uint64_t{at} + 2 > size) return false;
    const uint32_t n = load_be16(table + at);
    if (n == 0 || n > kRtNameMax || uint64_t{at} + 2 + n > size) return false;
    out->assign(reinterpret_cast<const char*>(table + at + 2), n);
    if (out->find('\0') != std::string::npos) return false;
    if (!rtGlobalState.keep_case) CBL_TOUPPER(out->data(), static_cast<int32_t>(out->size()));
    return true;
}

void name_error(RtRequestStatus* status, const std::string& name) {
    if (!status) return;
    const size_t n = std::min(name.size(), kRtNameMax);
    std::memcpy(status->error_name, name.data(), n);
    status->error_name[n] = '\0';
}

}  // namespace

int bind_externals(RtContext* ctx, LoadRecord* r, const uint8_t* table, uint32_t size, uint32_t count,
                   RtRequestStatus* status) {
    // Check the whole table before anything is created or bound.
    if (size < kHeader || load_be16(table + 4) != count || uint64_t{kHeader} + uint64_t{count} * kItem > size)
        return 189;
    std::string group_name;
    if (const uint32_t at = load_be32(table + 12)) {
        if (!read_name(table, size, at, &group_name)) return 189;
    } else {
        char derived[kRtNameMax + 1];
        if (rtEntry2036(r->entry_area.program_name, derived, sizeof derived) != 0) return 105;
        group_name = derived;
    }
    std::vector<ItemSpec> items(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = table + kHeader + size_t{i} * kItem;
        ItemSpec& it = items[i];
        it.flags = load_be16(d);
        it.kind = (it.flags >> 8) & 3;
        std::memcpy(it.kept, d + 2, 2);
        it.size = load_be32(d + 4);
        if (it.size > kMaxItemSize || !read_name(table, size, load_be32(d + 8), &it.name)) return 189;
        if (const uint32_t init = load_be32(d + 12)) {
            if (init >= size) return 189;
            it.packed = table + init;
            it.packed_size = size - init;
            if (langrt_ddcheck(it.packed, it.packed_size, it.size) != 0) return 189;
        }
        if (it.kind != 1 && it.kind != 2) return 161;
    }

    RtExternalGroup* group = langrt_find_external_group(group_name.c_str());
    const bool new_group = group == nullptr;
    if (new_group) {
        group = rtEntry2035(ctx, group_name.c_str());
        if (!group) return 105;
        r->created_group = group;
    }
    // Files: each must exist, and its run unit be unset or this program's.
    for (const ItemSpec& it : items) {
        if (it.kind != 2) continue;
        RtExternalItem* item = langrt_find_external_item(group, it.name.c_str());
        if (!item) {
            name_error(status, it.name);
            return 118;
        }
        if (item->run_unit != -1 && item->run_unit != r->data.run_unit) {
            name_error(status, it.name);
            return 119;
        }
    }
    // Data items: created in a new group, found with the same size in an existing one.
    std::vector<RtExternalItem*> bound(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        const ItemSpec& it = items[i];
        if (it.kind == 2) {
            bound[i] = langrt_find_external_item(group, it.name.c_str());
            continue;
        }
        RtExternalItem* item = langrt_find_external_item(group, it.name.c_str());
        if (new_group) {
            if (item) {  // two items of one name in a new group
                name_error(status, it.name);
                return 119;
            }
            item = rtEntry2034(group, it.name.c_str(), 1, it.size);
            if (!item) {
                name_error(status, it.name);
                return 228;
            }
            // A new data item takes the run-time's type for external data items and their flags.
            item->type = rtEntry2037;
            item->flags = 0x20202;
            std::memset(item->data, r->entry_area.fill, it.size);
            if (it.packed) _hBddexpand(item->data, it.packed, it.size, it.packed_size);
            item->run_unit = r->data.run_unit;
        } else if (!item || item->kind != 1 || item->size != it.size) {
            name_error(status, it.name);
            return 119;
        }
        bound[i] = item;
    }
    // Everything is bound: record the run unit of the files and fill the program's external table.
    for (uint32_t i = 0; i < count; ++i) {
        if (items[i].kind == 2) bound[i]->run_unit = r->data.run_unit;
        uint8_t* cell = r->externals + size_t{i} * 8;
        const uint32_t address = rt_addr32(bound[i]->data);
        std::memcpy(cell, &address, 4);  // a native 4-byte address
        cell[4] = items[i].kept[0];
        cell[5] = items[i].kept[1];
    }
    r->external_count = count;
    return 0;
}

}  // namespace zolvm

// Reference resolution: data references to addresses, through the ranges of the program header, and the data
// areas created on first use.
//
// A resolved address is checked against the area it lies in (its value must fall inside the first data area or
// the shared area), so a reference value in a malformed file cannot point outside its area.
#include "variant.h"
#include "zolvm/operand.h"

#include <cstring>

namespace zolvm {

namespace {

#if ZOLVM_MULTI_THREADED
thread_local Activation* t_activation = nullptr;
#else
Activation* t_activation = nullptr;
#endif

constexpr int kRangeError = 203;

// Creates an area once: had from the run-time (the first data area through rtEntry2092, the shared area through
// rtEntry833, which knows its size from the load), filled with the fill byte, given its packed initial values
// (checked at load). The record lock makes creation happen once when threads race.
uint8_t* create_once(LoadRecord* record, uint8_t** slot, bool shared, uint32_t size, const uint8_t* packed,
                     uint32_t packed_size) {
    if (uint8_t* area = __atomic_load_n(slot, __ATOMIC_ACQUIRE)) return area;
    RecordLock guard(&record->lock);
    if (uint8_t* area = __atomic_load_n(slot, __ATOMIC_ACQUIRE)) return area;
    RtContext* ctx = context_of(nullptr);
    auto* area = static_cast<uint8_t*>(shared ? rtEntry833(ctx, record) : rtEntry2092(ctx, record, size));
    if (!area) return nullptr;
    std::memset(area, record->entry_area.fill, size);
    if (packed && packed_size && _hBddexpand(area, packed, size, packed_size) != 0) {
        rtFree(area, 0, 1);
        return nullptr;
    }
    __atomic_store_n(slot, area, __ATOMIC_RELEASE);
    return area;
}

// The first reference number of the parameter range: field 152, or the field at 92 when it is 0.
uint32_t param_first(const LoadRecord* record) {
    return record->data.own_first ? record->data.own_first : record->data.indirect_first;
}

bool in_range(uint32_t r, uint32_t first, uint32_t end) {
    return r >= first && r < end;
}

// The caller's address bound to parameter record p in the running call of an entry of `record`; 0 when none.
uint32_t bound_parameter(const LoadRecord* record, const Activation* a, uint32_t p) {
    if (!a || !a->entry || a->entry->load_record != record) return 0;
    const EntryRecord* e = a->entry;
    for (uint32_t i = 0; i < e->param_count; ++i) {
        const ParamInfo& info = record->params[e->param_first + i];
        if (info.value1 == p) return i < a->param_count ? a->param_addresses[i] : 0;
    }
    return 0;
}

}  // namespace

Activation* current_activation() {
    return t_activation;
}

ActivationScope::ActivationScope(Activation* a) : activation_(a) {
    a->outer = t_activation;
    t_activation = a;
}
ActivationScope::~ActivationScope() {
    t_activation = activation_->outer;
}

uint8_t* working_data(LoadRecord* record) {
    return create_once(record, &record->working_data, false, record->data.working_size,
                       record->entry_area.pending_init,
                       record->entry_area.pending_init_size);
}

uint8_t* shared_data(LoadRecord* record) {
    if (record->data.shared_first >= record->data.shared_end) return nullptr;
    return create_once(record, &record->shared_area, true, record->data.shared_size, record->packed_shared,
                       record->packed_shared_size);
}

namespace {

uint32_t be16_at(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
uint32_t be32_at(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t cell_width(uint8_t code) {
    if (code >= 1 && code <= 4) return code;
    return code == 0x84 ? 4 : code == 0x88 ? 8 : 0;
}

}  // namespace

bool pointer_table_valid(const LoadRecord* record, const uint8_t* table, uint32_t size) {
    if (size % kPointerItem) return false;
    const LoadRecord::DataArea& d = record->data;
    for (const uint8_t* item = table; item < table + size; item += kPointerItem) {
        const uint32_t reference = be16_at(item);
        const uint32_t width = cell_width(item[2]);
        if (!width || item[3] != 0) return false;
        if (reference != kRefNone && reference >= record->data_ref_count) return false;
        // A parameter's item has no address of its own outside a call.
        if (reference != kRefNone && in_range(reference, param_first(record), d.own_end)) return false;
        if (uint64_t{be32_at(item + 8)} + width > d.working_size) return false;
    }
    return true;
}

int set_pointer_table(LoadRecord* record) {
    if (__atomic_load_n(&record->pointers_set, __ATOMIC_ACQUIRE) || !record->extra_area_size) return 0;
    uint8_t* data = working_data(record);
    if (!data) return 105;
    RecordLock guard(&record->lock);
    if (__atomic_load_n(&record->pointers_set, __ATOMIC_ACQUIRE)) return 0;
    const uint8_t* table = record->extra_area;
    for (const uint8_t* item = table; item < table + record->extra_area_size; item += kPointerItem) {
        int error = 0;
        void* address = resolve_reference(record, nullptr, be16_at(item), be32_at(item + 4), res::kPresent, &error);
        if (error || !address) return kRangeError;
        const uint64_t value = reinterpret_cast<uintptr_t>(address);
        uint8_t* cell = data + be32_at(item + 8);
        const uint8_t code = item[2];
        if (code == 0x88) {
            std::memcpy(cell, &value, 8);
        } else if (code == 0x84) {
            const uint32_t cell32 = rt_addr32(address);
            std::memcpy(cell, &cell32, 4);
        } else {
            if ((value >> (8 * code)) != 0) return kRangeError;  // the address does not fit the cell
            for (uint32_t i = 0; i < code; ++i) cell[i] = static_cast<uint8_t>(value >> (8 * (code - 1 - i)));
        }
    }
    __atomic_store_n(&record->pointers_set, true, __ATOMIC_RELEASE);
    return 0;
}

void* resolve_reference(LoadRecord* record, const Activation* activation, uint32_t reference, uint32_t offset,
                        uint32_t flags, int* error, const uint8_t** area_end) {
    *error = 0;
    const uint8_t* no_end = nullptr;
    const uint8_t*& end = area_end ? *area_end : no_end;
    end = nullptr;
    auto missing = [&]() -> void* {
        if (!(flags & res::kMissingIsNull)) *error = kRangeError;
        return nullptr;
    };
    // The offset is signed: an index field below zero (a subscript of 0) moves the operand back, and the result
    // must still lie in the area.
    const int64_t delta = static_cast<int32_t>(offset);
    auto within = [](int64_t at, uint64_t size) { return at >= 0 && static_cast<uint64_t>(at) <= size; };
    if (record->query) {
        // A debugger query: its own references are offsets into its data; the debugger's references (0xFFFF, and
        // 0xF000 and above) name the stopped program's items, answered by the debugger's routine. What it answers
        // must be the run-time's program memory, as any address that outside data supplies.
        if (reference == kRefNone || reference >= kQueryDebuggerRefs) {
            auto* at = record->query_item
                           ? static_cast<uint8_t*>(record->query_item(record->query_key, reference, offset))
                           : nullptr;
            end = at ? langrt_arena_extent(at) : nullptr;
            if (!end) return missing();
            return at;
        }
        uint8_t* base = working_data(record);
        if (!base || !within(int64_t{reference} + delta, record->data.working_size)) return missing();
        end = base + record->data.working_size;
        return base + reference + delta;
    }
    if (reference == kRefNone) {
        if (flags & res::kSecondArea) {
            if (!record->overlay_area || !within(delta, record->entry_area.second_area_size)) return missing();
            end = record->overlay_area + record->entry_area.second_area_size;
            return record->overlay_area + delta;
        }
        uint8_t* base = working_data(record);
        if (!base || !within(delta, record->data.working_size)) return missing();
        end = base + record->data.working_size;
        return base + delta;
    }
    if (reference >= record->data_ref_count) {
        *error = kRangeError;
        return nullptr;
    }
    const uint32_t value = record->data_refs[reference];
    const LoadRecord::DataArea& d = record->data;
    if (in_range(reference, param_first(record), d.own_end)) {
        const uint32_t base = bound_parameter(record, activation, value >> 16);
        const int64_t at = int64_t{value & 0xFFFF} + delta;
        if (!base || at < 0) return missing();
        // What the caller passed may be a number (a parameter by value) rather than an item's address: only an
        // address of the run-time's program memory is used, the item inside that mapping.
        auto* address = static_cast<uint8_t*>(rt_ptr(base)) + at;
        end = langrt_arena_extent(address);
        if (!end) return missing();
        return address;
    }
    if (in_range(reference, d.shared_first, d.shared_end)) {
        uint8_t* base = shared_data(record);
        if (!base || !within(value + delta, d.shared_size)) return missing();
        end = base + d.shared_size;
        return base + value + delta;
    }
    uint8_t* data = working_data(record);
    if (!data) return missing();
    if (in_range(reference, d.indirect_first, d.indirect_end)) {
        if (uint64_t{value} + 4 > d.working_size) return missing();
        uint32_t cell;  // a native (little-endian) 32-bit address
        std::memcpy(&cell, data + value, 4);
        if (!cell || delta < 0) return missing();
        // The cell is program data: the address must lie in the run-time's program memory, and the item in the
        // same mapping of it, or a made-up number would reach any memory of the process.
        auto* at = static_cast<uint8_t*>(rt_ptr(cell)) + delta;
        end = langrt_arena_extent(at);
        if (!end) return missing();
        return at;
    }
    if (record->flags & kFlagEntryCodeArea) {
        // An entry-relative code area: values below its origin are bytes of the main image before the code, values
        // from field 172 on lie past the code area, in the second data area (counted from field 172).
        if (value < record->code_origin) {
            if (!within(value + delta, record->code_origin)) return missing();
            end = record->main_image + record->code_origin;
            return record->main_image + value + delta;
        }
        if (value >= record->code_area_end) {
            const int64_t at = int64_t{value - record->code_area_end} + delta;
            if (!record->overlay_area || !within(at, record->entry_area.second_area_size)) return missing();
            end = record->overlay_area + record->entry_area.second_area_size;
            return record->overlay_area + at;
        }
    }
    if (record->entry_area.options & kOptCallersArea) {
        // The program works on its caller's data: the first data area of the program whose run called this one.
        const Activation* caller = activation && activation->entry && activation->entry->load_record == record
                                       ? activation->outer
                                       : nullptr;
        LoadRecord* owner = caller && caller->entry ? caller->entry->load_record : nullptr;
        uint8_t* base = owner ? working_data(owner) : nullptr;
        if (!base || !within(value + delta, owner->data.working_size)) return missing();
        end = base + owner->data.working_size;
        return base + value + delta;
    }
    if (!within(value + delta, d.working_size)) return missing();
    end = data + d.working_size;
    return data + value + delta;
}

int32_t current_param_length(LoadRecord* record, const Activation* activation, uint32_t reference) {
    if (reference == kRefNone || reference >= record->data_ref_count) return -1;
    if (!in_range(reference, param_first(record), record->data.own_end)) return -1;
    if (!activation || !activation->entry || activation->entry->load_record != record) return -1;
    const uint32_t p = record->data_refs[reference] >> 16;
    const EntryRecord* e = activation->entry;
    for (uint32_t i = 0; i < e->param_count; ++i) {
        const ParamInfo& info = record->params[e->param_first + i];
        if (info.value1 == p) return info.length;
    }
    return -1;
}

}  // namespace zolvm

using namespace zolvm;

extern "C" {

[[gnu::visibility("default")]] void* hBt_xe_int_drt_resolve(RtContext* ctx, void* load_record, uint32_t reference,
                                                            uint32_t offset, int kind, int flags) {
    auto* record = static_cast<LoadRecord*>(load_record);
    if (!record) {
        hBt_execerr(kRangeError);
        return nullptr;
    }
    int error = 0;
    void* address =
        resolve_reference(record, current_activation(), reference, offset, static_cast<uint32_t>(flags), &error);
    if (error) hBt_execerr(error);
    return address;
}

int xe_decode_operand(RtContext* ctx, const uint8_t** ip, const uint8_t* end, LoadRecord* record, uint32_t control) {
    ctx = context_of(ctx);
    Cursor c{*ip, end};
    Descriptor d{};
    if (decode_descriptor(c, control, decode_env(record), &d) != 0) {
        hBt_execerr(161);
        return -1;
    }
    const Activation* activation = current_activation();
    int32_t length = d.length;
    if (d.current_param) {
        length = (control & ctl::kNoCurrentParam) ? -1 : current_param_length(record, activation, d.reference);
        if (length < 0) {
            hBt_execerr(kRangeError);
            return -1;
        }
    }
    RtOperandArea& area = ctx->interp->operand[(control & ctl::kArea2) ? 1 : 0];
    // The area's index field (what the indexing opcodes added up) moves a data item to its table element, and is
    // used up by it; a literal leaves it for the next item.
    uint32_t index = area.index;
    const uint8_t* address = nullptr;
    if (d.has_reference) {
        int error = 0;
        const uint8_t* area_end = nullptr;
        address = static_cast<const uint8_t*>(
            resolve_reference(record, activation, d.reference, index, res::kPresent, &error, &area_end));
        index = 0;
        // An operand must lie wholly inside the area its reference names.
        if (!error && area_end && address && length > area_end - address) error = kRangeError;
        if (error) {
            hBt_execerr(error);
            return -1;
        }
    } else {
        address = d.inline_bytes;
    }
    area = RtOperandArea{};
    area.index = index;
    area.address = rt_addr32(address);
    area.length = static_cast<uint32_t>(length);
    area.end = rt_addr32(address ? address + length : nullptr);
    area.digits = d.digits;
    area.scale = static_cast<uint32_t>(d.scale);
    if (d.inline_bytes) {  // a literal's bytes, or an edited item's control string
        area.control_address = rt_addr32(d.inline_bytes);
        area.control_length = d.inline_length;
        // An edited item's control word: the count of control bytes, the editing options in the second byte.
        if ((d.kind & 0xDD) == 0x11) area.control_length = (d.inline_length & 0xFF) | (d.edit_options << 8);
    }
    area.kind = d.kind;
    *ip = c.p;
    return static_cast<int>(d.kind & 0xFF);
}

void* xe_resolve_operand(RtContext* ctx, const uint8_t** ip, const uint8_t* end, LoadRecord* record, uint32_t mode) {
    Cursor c{*ip, end};
    uint32_t reference;
    if (mode & res::kTwoByteRef) {
        if (c.left() < 2) {
            hBt_execerr(161);
            return nullptr;
        }
        reference = (uint32_t{c.p[0]} << 8) | c.p[1];
        c.p += 2;
    } else {
        if (c.left() < 1) {
            hBt_execerr(161);
            return nullptr;
        }
        reference = c.p[0] == 255 ? kRefNone : c.p[0];
        c.p += 1;
    }
    *ip = c.p;
    int error = 0;
    void* address = resolve_reference(record, current_activation(), reference, 0, mode, &error);
    if (error) hBt_execerr(error);
    return address;
}

}  // extern "C"

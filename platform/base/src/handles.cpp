// The handle table: slot allocation, generations and lookups.
#include <base/handles.h>

#include <algorithm>
#include <mutex>

namespace zv::base {
namespace {

constexpr std::uint32_t kMaxGeneration = (1u << HandleTable::kGenerationBits) - 1;

constexpr Handle make_handle(std::uint32_t index, std::uint32_t generation) {
    return (generation << HandleTable::kIndexBits) | index;
}

}  // namespace

HandleTable::HandleTable(std::uint32_t capacity) : capacity_(std::min(capacity, kMaxEntries)) {}

HandleTable& HandleTable::process() {
    static HandleTable table;
    return table;
}

Handle HandleTable::add(void* pointer, std::size_t size, std::uint32_t kind) {
    if (pointer == nullptr) return kNullHandle;
    std::unique_lock lock(lock_);
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.front();
        free_.pop_front();
    } else if (slots_.size() < capacity_) {
        index = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    } else {
        return kNullHandle;
    }
    Slot& s = slots_[index];
    s.entry = HandleEntry{pointer, size, kind};
    s.used = true;
    ++live_;
    return make_handle(index, s.generation);
}

const HandleTable::Slot* HandleTable::live_slot(Handle h) const {
    const std::uint32_t index = index_of(h);
    if (h == kNullHandle || index >= slots_.size()) return nullptr;
    const Slot& s = slots_[index];
    if (!s.used || s.generation != generation_of(h)) return nullptr;
    return &s;
}

std::optional<HandleEntry> HandleTable::lookup(Handle h) const {
    std::shared_lock lock(lock_);
    const Slot* s = live_slot(h);
    if (s == nullptr) return std::nullopt;
    return s->entry;
}

void* HandleTable::resolve(Handle h, std::uint32_t kind) const {
    return resolve_sized(h, 0, kind);
}

void* HandleTable::resolve_sized(Handle h, std::size_t min_size, std::uint32_t kind) const {
    std::shared_lock lock(lock_);
    const Slot* s = live_slot(h);
    if (s == nullptr) return nullptr;
    if (kind != kAnyKind && s->entry.kind != kind) return nullptr;
    if (s->entry.size < min_size) return nullptr;
    return s->entry.pointer;
}

bool HandleTable::release(Handle h) {
    std::unique_lock lock(lock_);
    if (live_slot(h) == nullptr) return false;
    const std::uint32_t index = index_of(h);
    Slot& s = slots_[index];
    s.used = false;
    s.entry = HandleEntry{};
    s.generation = s.generation == kMaxGeneration ? 1 : s.generation + 1;
    free_.push_back(index);
    --live_;
    return true;
}

std::size_t HandleTable::live() const {
    std::shared_lock lock(lock_);
    return live_;
}

}  // namespace zv::base

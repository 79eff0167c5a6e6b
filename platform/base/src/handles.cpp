// The handle table: slot allocation, generations and lookups.
#include <base/handles.h>

#include <algorithm>
#include <thread>

namespace zv::base {
namespace {

constexpr std::uint32_t kMaxGeneration = (1u << HandleTable::kGenerationBits) - 1;

constexpr Handle make_handle(std::uint32_t index, std::uint32_t generation) {
    return (generation << HandleTable::kIndexBits) | index;
}

// A slot's fields change between two steps of its version: odd, then the next even value. The fields are
// stored with release and loaded with acquire, so that a reader that sees a field's new value also sees the
// version odd or moved on, and its last look at the version comes after its looks at the fields (on x86 all
// of it is plain loads and stores; no fence, which the thread sanitizer would not follow).
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kRelease = std::memory_order_release;
constexpr auto kAcquire = std::memory_order_acquire;

}  // namespace

HandleTable::HandleTable(std::uint32_t capacity) : capacity_(std::min(capacity, kMaxEntries)) {}

HandleTable& HandleTable::process() {
    static HandleTable table;
    return table;
}

inline HandleTable::Slot* HandleTable::slot_at(std::uint32_t index) const {
    if (index >= made_.load(kAcquire)) return nullptr;
    Slot* block = blocks_[index >> kBlockBits].load(kAcquire);
    return block ? &block[index & (kBlockSlots - 1)] : nullptr;
}

Handle HandleTable::add(void* pointer, std::size_t size, std::uint32_t kind) {
    if (pointer == nullptr) return kNullHandle;
    const std::lock_guard lock(lock_);
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.front();
        free_.pop_front();
    } else if (const std::uint32_t made = made_.load(kRelaxed); made < capacity_) {
        index = made;
        if (index % kBlockSlots == 0) {
            owned_.push_back(std::make_unique<Slot[]>(kBlockSlots));
            blocks_[index >> kBlockBits].store(owned_.back().get(), kRelease);
        }
        made_.store(made + 1, kRelease);
    } else {
        return kNullHandle;
    }
    Slot& s = *slot_at(index);
    // The version goes odd, the fields change, then it goes even again (read_live is the reader).
    const std::uint32_t v = s.version.load(kRelaxed);
    s.version.store(v + 1, kRelaxed);
    s.pointer.store(pointer, kRelease);
    s.size.store(size, kRelease);
    s.kind.store(kind, kRelease);
    s.used.store(true, kRelease);
    s.version.store(v + 2, kRelease);
    ++live_;
    return make_handle(index, s.generation.load(kRelaxed));
}

HandleTable::Slot* HandleTable::live_slot(Handle h) const {
    if (h == kNullHandle) return nullptr;
    Slot* s = slot_at(index_of(h));
    if (s == nullptr || !s->used.load(kRelaxed) || s->generation.load(kRelaxed) != generation_of(h)) return nullptr;
    return s;
}

inline bool HandleTable::read_live(Handle h, HandleEntry& out) const {
    if (h == kNullHandle) return false;
    const Slot* s = slot_at(index_of(h));
    if (s == nullptr) return false;
    for (;;) {
        const std::uint32_t before = s->version.load(kAcquire);
        if (before & 1) {
            std::this_thread::yield();  // a writer is between its two steps, a few stores apart
            continue;
        }
        const bool used = s->used.load(kAcquire);
        const bool live = s->generation.load(kAcquire) == generation_of(h) && used;
        out = HandleEntry{s->pointer.load(kAcquire), s->size.load(kAcquire), s->kind.load(kAcquire)};
        if (s->version.load(kRelaxed) == before) return live;
    }
}

std::optional<HandleEntry> HandleTable::lookup(Handle h) const {
    HandleEntry e;
    if (!read_live(h, e)) return std::nullopt;
    return e;
}

void* HandleTable::resolve(Handle h, std::uint32_t kind) const {
    return resolve_sized(h, 0, kind);
}

void* HandleTable::resolve_sized(Handle h, std::size_t min_size, std::uint32_t kind) const {
    HandleEntry e;
    if (!read_live(h, e)) return nullptr;
    if (kind != kAnyKind && e.kind != kind) return nullptr;
    if (e.size < min_size) return nullptr;
    return e.pointer;
}

bool HandleTable::release(Handle h) {
    const std::lock_guard lock(lock_);
    Slot* s = live_slot(h);
    if (s == nullptr) return false;
    const std::uint32_t v = s->version.load(kRelaxed);
    s->version.store(v + 1, kRelaxed);
    s->used.store(false, kRelease);
    s->pointer.store(nullptr, kRelease);
    s->size.store(0, kRelease);
    s->kind.store(0, kRelease);
    const std::uint32_t g = s->generation.load(kRelaxed);
    s->generation.store(g == kMaxGeneration ? 1 : g + 1, kRelease);
    s->version.store(v + 2, kRelease);
    free_.push_back(index_of(h));
    --live_;
    return true;
}

std::size_t HandleTable::live() const {
    const std::lock_guard lock(lock_);
    return live_;
}

}  // namespace zv::base

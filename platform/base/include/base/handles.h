// The process-wide 32-bit handle table.
//
// Places that must hold a reference in four bytes (the pointer slots of a file control block, object
// references) store a handle from this table instead of a pointer. A handle is never zero and encodes a slot
// index (low kIndexBits bits) and the slot's generation (the high bits). Releasing a handle bumps the slot's
// generation, so a stale handle, kept after its release, no longer resolves, even once the slot holds a new
// entry. Freed slots are reused in the order they were freed, which spaces out reuse of any one slot; a
// handle value comes back only after its slot has been reused 2^kGenerationBits - 1 times.
//
// Each entry records the pointer, the size of the object behind it (so users can bounds-check accesses) and a
// kind chosen by the user (so a handle of one kind is not mistaken for another). The table owns nothing: the
// registrant keeps the object alive until it releases the handle. All members are thread-safe. Adding and
// releasing take a lock; resolving takes none (it runs on every file operation): each slot carries a version,
// odd while the slot changes, and a lookup that saw the same even version before and after reading the entry
// read one whole entry. Slots live in blocks that never move, so a lookup never meets freed memory.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zv::base {

using Handle = std::uint32_t;

inline constexpr Handle kNullHandle = 0;

struct HandleEntry {
    void* pointer = nullptr;
    std::size_t size = 0;
    std::uint32_t kind = 0;
};

class [[gnu::visibility("default")]] HandleTable {
public:
    static constexpr unsigned kIndexBits = 20;
    static constexpr unsigned kGenerationBits = 32 - kIndexBits;
    static constexpr std::uint32_t kMaxEntries = (1u << kIndexBits);
    // resolve() with this kind accepts an entry of any kind.
    static constexpr std::uint32_t kAnyKind = 0xFFFFFFFFu;

    // A table with room for at most `capacity` live entries (at most kMaxEntries).
    explicit HandleTable(std::uint32_t capacity = kMaxEntries);
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // The table shared by every library in the process.
    static HandleTable& process();

    // Registers `pointer` (to `size` bytes, of user-chosen `kind`); returns its handle, or kNullHandle when the
    // pointer is null or the table is full.
    Handle add(void* pointer, std::size_t size, std::uint32_t kind = 0);

    // The entry of a live handle; std::nullopt for zero, stale or never issued handles.
    std::optional<HandleEntry> lookup(Handle h) const;

    // The pointer of a live handle of the given kind (any kind with kAnyKind), or nullptr.
    void* resolve(Handle h, std::uint32_t kind = kAnyKind) const;

    // The pointer when the entry is live, of the given kind and at least `min_size` bytes long; else nullptr.
    void* resolve_sized(Handle h, std::size_t min_size, std::uint32_t kind = kAnyKind) const;

    // Releases a live handle; false (and no change) when it is stale or invalid.
    bool release(Handle h);

    // The number of live entries.
    std::size_t live() const;

    static constexpr std::uint32_t index_of(Handle h) {
        return h & (kMaxEntries - 1);
    }
    static constexpr std::uint32_t generation_of(Handle h) {
        return h >> kIndexBits;
    }

private:
    // Every field is read without the lock, so each is atomic; the writers (under lock_) change a slot between
    // two steps of its version.
    struct Slot {
        std::atomic<std::uint32_t> version{0};  // odd while the fields below change
        std::atomic<void*> pointer{nullptr};
        std::atomic<std::size_t> size{0};
        std::atomic<std::uint32_t> kind{0};
        std::atomic<std::uint32_t> generation{1};  // 1 .. 2^kGenerationBits - 1; never 0, so no handle is zero
        std::atomic<bool> used{false};
    };
    static constexpr std::uint32_t kBlockBits = 10;
    static constexpr std::uint32_t kBlockSlots = 1u << kBlockBits;
    static constexpr std::uint32_t kBlocks = kMaxEntries / kBlockSlots;

    // The slot of `index`, or nullptr when it was never made.
    Slot* slot_at(std::uint32_t index) const;
    // A whole copy of the live entry of `h`; false for zero, stale or never issued handles. Takes no lock.
    bool read_live(Handle h, HandleEntry& out) const;
    // The slot of a live handle; the caller holds lock_.
    Slot* live_slot(Handle h) const;

    mutable std::mutex lock_;  // held by add, release and live
    std::uint32_t capacity_;
    std::atomic<std::uint32_t> made_{0};  // slots made so far: 0 .. made_ - 1
    std::array<std::atomic<Slot*>, kBlocks> blocks_{};
    std::vector<std::unique_ptr<Slot[]>> owned_;  // the blocks, freed with the table
    std::deque<std::uint32_t> free_;  // released slot indexes, oldest first
    std::size_t live_ = 0;
};

// Shorthands for the process-wide table.
inline Handle register_handle(void* pointer, std::size_t size, std::uint32_t kind = 0) {
    return HandleTable::process().add(pointer, size, kind);
}
inline void* resolve_handle(Handle h, std::uint32_t kind = HandleTable::kAnyKind) {
    return HandleTable::process().resolve(h, kind);
}
inline bool release_handle(Handle h) {
    return HandleTable::process().release(h);
}

}  // namespace zv::base

// The arena: program-visible memory below 4 GiB.
//
// Intermediate code keeps addresses in 4-byte cells, so every block it can see comes from memory mapped with
// MAP_32BIT. Small blocks are carved from 1 MiB chunks into power-of-two size classes and recycled through one
// free list per class; large blocks get a mapping of their own and are unmapped when freed. Each block carries
// a 32-byte header (magic, size class, live flag, release call-back), which lets rtFree refuse pointers that are
// not live blocks and rtReleaseArea run the call-back exactly once. One mutex guards the arena. Under the
// address sanitizer, free blocks and headers are poisoned, so an overrun of a block is reported like a heap one.
#include "langrt/runtime.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define LANGRT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LANGRT_ASAN 1
#endif
#endif
#ifdef LANGRT_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr uint32_t kMagic = 0x5A564152;      // header of a live block
constexpr uint32_t kFreeMagic = 0x5A564146;  // header of a freed block
constexpr size_t kHeader = 32;
constexpr size_t kMinClass = 5;   // 32-byte payloads
constexpr size_t kMaxClass = 16;  // 64 KiB payloads; larger blocks are mapped alone
constexpr size_t kChunk = size_t{1} << 20;
constexpr uint32_t kLargeClass = 0xFF;

struct Header {
    uint32_t magic;
    uint32_t size_class;  // kLargeClass for a block mapped alone
    uint64_t size;        // requested size
    RtReleaseCallback release;
    uint64_t mapping;  // large blocks: bytes mapped
};
static_assert(sizeof(Header) == kHeader);

struct FreeNode {
    FreeNode* next;
};

struct Arena {
    std::mutex lock;
    std::map<uintptr_t, size_t> mappings;  // every chunk and large block: start -> bytes
    std::array<FreeNode*, kMaxClass + 1> free{};
    uint8_t* chunk_next = nullptr;
    uint8_t* chunk_end = nullptr;
    size_t live = 0;
};

Arena& arena() {
    // Never destroyed: blocks may be freed by other libraries' destructors at process exit.
    alignas(Arena) static unsigned char storage[sizeof(Arena)];
    static Arena* a = new (storage) Arena;
    return *a;
}

void* map_low(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

size_t class_of(size_t size) {
    size_t c = kMinClass;
    while ((size_t{1} << c) < size) ++c;
    return c;
}

Header* header_of(void* block) {
    return reinterpret_cast<Header*>(static_cast<uint8_t*>(block) - kHeader);
}

// True when [p - kHeader, p) lies inside one of the arena's mappings, so its header may be read.
bool inside_mappings(const Arena& a, uintptr_t p) {
    auto it = a.mappings.upper_bound(p - kHeader);
    if (it == a.mappings.begin()) return false;
    --it;
    return p - kHeader >= it->first && p <= it->first + it->second;
}

// The header of a live block, or null. Only pointers inside the arena's own mappings are examined, so a
// foreign pointer is refused without reading memory that may not be there.
Header* live_header(const Arena& a, void* block) {
    const auto p = reinterpret_cast<uintptr_t>(block);
    if (!block || (p & 15) != 0 || p > 0xFFFFFFFFu || p < kHeader || !inside_mappings(a, p)) return nullptr;
    Header* h = header_of(block);
    UNPOISON(h, kHeader);
    if (h->magic != kMagic) {
        POISON(h, kHeader);
        return nullptr;
    }
    return h;
}

// Allocations left before rtAlloc fails (fault injection for tests); negative: none fails.
std::atomic<long> g_allocations_left{-1};

// Whether this allocation is one that fault injection makes fail.
bool injected_failure() {
    long left = g_allocations_left.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) return true;
        if (g_allocations_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
    }
    return false;
}

}  // namespace

extern "C" {

LANGRT_API void langrt_fail_allocations_after(long count) {
    g_allocations_left.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}

LANGRT_API void* rtAlloc(size_t size, int, RtReleaseCallback release, int) {
    if (size == 0) size = 1;
    if (size > (size_t{1} << 30) || injected_failure()) return nullptr;
    Arena& a = arena();
    std::lock_guard guard(a.lock);
    uint8_t* base = nullptr;
    uint32_t size_class;
    uint64_t mapping = 0;
    if (size > (size_t{1} << kMaxClass)) {
        mapping = (size + kHeader + 4095) & ~uint64_t{4095};
        base = static_cast<uint8_t*>(map_low(mapping));
        if (!base) return nullptr;
        a.mappings.emplace(reinterpret_cast<uintptr_t>(base), mapping);
        size_class = kLargeClass;
    } else {
        size_class = static_cast<uint32_t>(class_of(size));
        if (FreeNode* node = a.free[size_class]) {
            UNPOISON(node, sizeof(FreeNode));
            a.free[size_class] = node->next;
            base = reinterpret_cast<uint8_t*>(node) - kHeader;
        } else {
            const size_t need = kHeader + (size_t{1} << size_class);
            if (static_cast<size_t>(a.chunk_end - a.chunk_next) < need) {
                auto* chunk = static_cast<uint8_t*>(map_low(kChunk));
                if (!chunk) return nullptr;
                a.mappings.emplace(reinterpret_cast<uintptr_t>(chunk), kChunk);
                POISON(chunk, kChunk);
                a.chunk_next = chunk;
                a.chunk_end = chunk + kChunk;
            }
            base = a.chunk_next;
            a.chunk_next += need;
        }
    }
    UNPOISON(base, kHeader + size);
    auto* h = reinterpret_cast<Header*>(base);
    *h = Header{kMagic, size_class, size, release, mapping};
    std::memset(base + kHeader, 0, size);
    POISON(base, kHeader);
    ++a.live;
    return base + kHeader;
}

LANGRT_API void rtFree(void* block, int, int) {
    if (!block) return;
    Arena& a = arena();
    std::unique_lock guard(a.lock);
    Header* h = live_header(a, block);
    if (!h) {
        guard.unlock();
        rtInternalError(200, 0, "rtFree", __FILE__, __LINE__);
        return;
    }
    --a.live;
    if (h->size_class == kLargeClass) {
        a.mappings.erase(reinterpret_cast<uintptr_t>(h));
        munmap(h, h->mapping);
        return;
    }
    const uint32_t c = h->size_class;
    h->magic = kFreeMagic;
    POISON(h, kHeader + (size_t{1} << c));
    auto* node = static_cast<FreeNode*>(block);
    UNPOISON(node, sizeof(FreeNode));
    node->next = a.free[c];
    a.free[c] = node;
    POISON(node, sizeof(FreeNode));
}

LANGRT_API void rtReleaseArea(void* block, int) {
    RtReleaseCallback release = nullptr;
    {
        Arena& a = arena();
        std::lock_guard guard(a.lock);
        Header* h = live_header(a, block);
        if (!h) return;
        release = h->release;
        h->release = nullptr;
        POISON(h, kHeader);
    }
    if (release) release(block);
}

LANGRT_API size_t langrt_arena_live_blocks(void) {
    Arena& a = arena();
    std::lock_guard guard(a.lock);
    return a.live;
}

LANGRT_API const uint8_t* langrt_arena_extent(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    Arena& a = arena();
    std::lock_guard guard(a.lock);
    auto it = a.mappings.upper_bound(at);
    if (it == a.mappings.begin()) return nullptr;
    --it;
    if (at - it->first >= it->second) return nullptr;
    return reinterpret_cast<const uint8_t*>(it->first + it->second);
}

LANGRT_API uint32_t rt_addr32_checked(const void* address) {
    const auto value = reinterpret_cast<uintptr_t>(address);
    if (value > 0xFFFFFFFFu) {
        rtInternalError(200, 0, "rt_addr32", __FILE__, __LINE__);
        return 0;
    }
    return static_cast<uint32_t>(value);
}

}  // extern "C"

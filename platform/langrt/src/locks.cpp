// Locks: a slot holds a recursive mutex, created on demand and destroyed explicitly.
//
// Slots often live in arena memory, which the leak checker does not scan, so the run-time also keeps every live
// lock in a set of its own: a program still loaded when the process ends is not a leak.
#include "langrt/runtime.h"

#include <mutex>
#include <unordered_set>

namespace {
std::unordered_set<void*>& live_locks() {
    static auto* live = new std::unordered_set<void*>;
    return *live;
}
}  // namespace

extern "C" {

LANGRT_API RtLockSlot rtGlobalLock = nullptr;

namespace {
std::mutex g_create_lock;  // makes creation of a slot's lock atomic
}

LANGRT_API int rtLockCreate(RtLockSlot* slot, int) {
    if (!slot) return -1;
    std::lock_guard guard(g_create_lock);
    if (!__atomic_load_n(slot, __ATOMIC_ACQUIRE)) {
        void* lock = new (std::nothrow) std::recursive_mutex;
        if (lock) live_locks().insert(lock);
        __atomic_store_n(slot, lock, __ATOMIC_RELEASE);
    }
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE) ? 0 : -1;
}

LANGRT_API void rtLockAcquire(RtLockSlot* slot) {
    if (!slot) return;
    void* lock = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!lock) {
        rtLockCreate(slot, 16);
        lock = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
        if (!lock) return;
    }
    static_cast<std::recursive_mutex*>(lock)->lock();
}

LANGRT_API void rtLockRelease(RtLockSlot* slot) {
    if (!slot) return;
    if (void* lock = __atomic_load_n(slot, __ATOMIC_ACQUIRE)) static_cast<std::recursive_mutex*>(lock)->unlock();
}

LANGRT_API void rtLockDestroy(RtLockSlot* slot) {
    if (!slot) return;
    std::lock_guard guard(g_create_lock);
    void* lock = __atomic_exchange_n(slot, nullptr, __ATOMIC_ACQ_REL);
    live_locks().erase(lock);
    delete static_cast<std::recursive_mutex*>(lock);
}

}  // extern "C"

// What differs between zolvm_mt and zolvm_st, in one place: how the context and the interpreter block are
// found, and the record locks (real in zolvm_mt, nothing in zolvm_st). No other source tests the build.
#pragma once

#include "langrt/runtime.h"

namespace zolvm {

#if ZOLVM_MULTI_THREADED
inline constexpr bool kMultiThreaded = true;

// The calling thread's context when none is given; no context ends the process.
inline RtContext* context_of(RtContext* given) {
    RtContext* ctx = given ? given : static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    if (!ctx) rtNoContextAbort();
    if (!ctx->interp) ctx->interp = static_cast<RtInterpBlock*>(rtGetThreadData(rtInterpBlockKey, ctx, 0));
    if (!ctx->interp) rtNoContextAbort();
    return ctx;
}

inline void lock_create(RtLockSlot* slot) {
    rtLockCreate(slot, 16);
}
inline void lock_destroy(RtLockSlot* slot) {
    rtLockDestroy(slot);
}

// Holds a record's lock for a scope.
class RecordLock {
public:
    explicit RecordLock(RtLockSlot* slot) : slot_(slot) { rtLockAcquire(slot_); }
    ~RecordLock() { release(); }
    void release() {
        if (slot_) rtLockRelease(slot_);
        slot_ = nullptr;
    }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    RtLockSlot* slot_;
};
#else
inline constexpr bool kMultiThreaded = false;

inline RtContext* context_of(RtContext*) {
    return &rtStContext;
}
inline void lock_create(RtLockSlot*) {}
inline void lock_destroy(RtLockSlot*) {}

class RecordLock {
public:
    explicit RecordLock(RtLockSlot*) {}
    void release() {}
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;
};
#endif

}  // namespace zolvm

// Per-thread data: the thread context and the blocks hanging from it.
//
// langrt_mt gives each thread its own context, status, interpreter and execution blocks, created on first use
// and freed when the thread ends (the interpreter's work area, an arena block, with them). langrt_st has one
// set for the process, the exported static blocks.
#include "langrt/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#if LANGRT_MULTI_THREADED

namespace {

struct ThreadData {
    RtContext context{};
    RtStatusBlock status{};
    RtExecBlock exec{};
    std::unique_ptr<RtInterpBlock> interp = std::make_unique<RtInterpBlock>();

    ThreadData() {
        context.interp = interp.get();
        context.status = &status;
        context.exec = &exec;
    }
    ~ThreadData() {
        if (interp->work_area) rtFree(interp->work_area, 0, 1);
    }
};

ThreadData& thread_data() {
    thread_local ThreadData data;
    return data;
}

}  // namespace

extern "C" LANGRT_API void* rtGetThreadData(int key, RtContext* owner, int) {
    RtContext* ctx = owner ? owner : &thread_data().context;
    switch (key) {
        case rtThreadContextKey:
            return ctx;
        case rtInterpBlockKey:
            return ctx->interp;
        case rtStatusBlockKey:
            return ctx->status;
        case rtExecBlockKey:
            return ctx->exec;
        default:
            return nullptr;
    }
}

#else  // single-threaded

extern "C" {
LANGRT_API RtInterpBlock rtStInterpBlock{};
LANGRT_API RtStatusBlock rtStStatusBlock{};
LANGRT_API RtExecBlock rtStExecBlock{};
LANGRT_API RtContext rtStContext{&rtStInterpBlock, &rtStStatusBlock, &rtStExecBlock, nullptr};

LANGRT_API void* rtGetThreadData(int key, RtContext*, int) {
    switch (key) {
        case rtThreadContextKey:
            return &rtStContext;
        case rtInterpBlockKey:
            return &rtStInterpBlock;
        case rtStatusBlockKey:
            return &rtStStatusBlock;
        case rtExecBlockKey:
            return &rtStExecBlock;
        default:
            return nullptr;
    }
}
}

#endif

extern "C" [[noreturn]] LANGRT_API void rtNoContextAbort(void) {
    std::fputs("run-time: an entry point was called without a run-time context\n", stderr);
    std::abort();
}

// Errors by number and the hook slots the interpreter fills.
//
// hBt_execerr records the error in the thread's status block, marks the interpreter block in error and runs the
// installed error hook, which may unwind (it never returns then). When it returns, the policy decides: by default
// the run ends (the error is printed with the program it happened in, the exit procedures run, the process exits
// with status 1); under kRtErrorsReturn the error number is returned to the caller, which is how embedders and
// tests observe errors.
#include "langrt/langrt.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
LANGRT_API RtErrorHook rtErrorHookSlot = nullptr;
LANGRT_API RtResolveHook rtDynResolveHookSlot = nullptr;
LANGRT_API RtResolveHook2 rtResolveHookSlot2 = nullptr;
LANGRT_API RtLoadNotify rtLoadNotifyHook = nullptr;
LANGRT_API RtUserErrorHandler rtUserErrorHandler = nullptr;
LANGRT_API RtExecHook rtExecHook771 = nullptr;
LANGRT_API int32_t rtEntry2047 = 0;
LANGRT_API void* rtEntry2032 = nullptr;
LANGRT_API void* rtEntry2033 = nullptr;
LANGRT_API RtErrorWhere rtErrorWhereHook = nullptr;
LANGRT_API RtGlobalState rtGlobalState{};
}

namespace {

std::atomic<int> g_policy{kRtErrorsFatal};
std::atomic<int> g_internal_errors{0};
thread_local int t_last_error = 0;

RtContext* current_context() {
    return static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
}

}  // namespace

extern "C" {

LANGRT_API void langrt_set_error_policy(int policy) {
    g_policy = policy;
}

// The report of a file-status error: "9/NNN" when the first status character is "9" (the second byte is a number),
// else the two characters.
static void print_file_status(int status) {
    const int first = (status >> 8) & 0xFF, second = status & 0xFF;
    if (first == '9')
        std::fprintf(stderr, "run-time error: file status 9/%03d", second);
    else if (std::isprint(first) && std::isprint(second))
        std::fprintf(stderr, "run-time error: file status %c%c", first, second);
    else
        std::fprintf(stderr, "run-time error: file status 0x%04X", status & 0xFFFF);
}

// Raises `error`; `name` (a file or program, or null) goes into the status block for the report. A file-status
// error (`file_status` set) hands the hook its status and the two values a and b.
static int raise_error(int error, const char* name, int file_status = 0, int a = 0, int b = 0) {
    RtContext* ctx = current_context();
    RtStatusBlock* status = ctx->status;
    status->error_name[0] = '\0';
    if (name) {
        const size_t n = strnlen(name, kRtNameMax);
        std::memcpy(status->error_name, name, n);
        status->error_name[n] = '\0';
    }
    t_last_error = error;
    ctx->status->error = error;
    if (ctx->interp) ctx->interp->in_error = 1;
    if (RtErrorHook hook = rtErrorHookSlot) hook(ctx, ctx->current_program, error, file_status, a, b);
    if (g_policy.load() == kRtErrorsReturn) return error;
    const auto* entry = static_cast<const RtEntryHead*>(ctx->current_program);
    char where[160];
    const int where_length = rtErrorWhereHook ? rtErrorWhereHook(ctx, where, sizeof where) : 0;
    if (file_status)
        print_file_status(error);
    else if (ctx->status->error_name[0])
        std::fprintf(stderr, "run-time error %d: %s", error, ctx->status->error_name);
    else if (entry && !where_length)
        std::fprintf(stderr, "run-time error %d in program %s", error, entry->name);
    else
        std::fprintf(stderr, "run-time error %d", error);
    if (where_length > 0) std::fprintf(stderr, " (%.*s)", where_length, where);
    std::fputc('\n', stderr);
    std::fflush(stdout);
    langrt_run_exit_procedures();
    std::exit(1);
}

LANGRT_API int hBt_execerr(int error) {
    return raise_error(error, nullptr);
}

LANGRT_API int hBt_execerr_file(int status, int32_t extended) {
    RtContext* ctx = current_context();
    // The interpreter's error hook delivers the saved value when extended file status is asked for.
    if (ctx->interp) ctx->interp->saved_ext_status = extended;
    return raise_error(status & 0xFFFF, nullptr, 1, status & 0xFFFF, extended);
}

LANGRT_API int hBt_ld_error_name(int error, const char* name) {
    return raise_error(error, name);
}

LANGRT_API void rtInternalError(int error, int, const char* source, const char* file, int line) {
    ++g_internal_errors;
    std::fprintf(stderr, "run-time internal error %d in %s (%s:%d)\n", error, source ? source : "?", file ? file : "?",
                 line);
}

LANGRT_API int _hBerr(int error, int, int) {
    return hBt_execerr(error);
}

LANGRT_API void rtErrorLeave(void) {
    RtContext* ctx = current_context();
    ctx->status->error = 0;
    ctx->status->error_name[0] = '\0';
}

LANGRT_API void rtErrorLeaveThread(void) {
    RtContext* ctx = current_context();
    if (ctx->interp) ctx->interp->in_error = 0;
}

LANGRT_API int langrt_last_error(void) {
    return t_last_error;
}
LANGRT_API int langrt_internal_errors(void) {
    return g_internal_errors.load();
}

}  // extern "C"

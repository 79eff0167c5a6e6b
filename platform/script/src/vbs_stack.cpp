// Switching the calling thread to a stack of its own and back (ucontext), with the sanitizers told of each switch.
#include "vbs_stack.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

// GCC says which sanitizer is on with a macro, Clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define ZV_VBS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_VBS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZV_VBS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZV_VBS_TSAN 1
#endif
#endif
#ifdef ZV_VBS_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef ZV_VBS_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace zv::script::vbs {

namespace {

struct Switch {
    ucontext_t caller{};
    ucontext_t callee{};
    void (*fn)(void*) = nullptr;
    void* arg = nullptr;
    const void* callerBottom = nullptr;
    std::size_t callerSize = 0;
    void* callerFiber = nullptr;
};

thread_local Switch* t_switch = nullptr;

void Trampoline() {
    Switch* s = t_switch;
#ifdef ZV_VBS_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &s->callerBottom, &s->callerSize);
#endif
    s->fn(s->arg);
#ifdef ZV_VBS_ASAN
    // This stack ends here: nothing of it is kept.
    __sanitizer_start_switch_fiber(nullptr, s->callerBottom, s->callerSize);
#endif
#ifdef ZV_VBS_TSAN
    __tsan_switch_to_fiber(s->callerFiber, 0);
#endif
    // Returning resumes the caller (uc_link).
}

}  // namespace

bool RunOnOwnStack(std::size_t size, void (*fn)(void*), void* arg) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                      -1, 0);
    if (base == MAP_FAILED) return false;
    // The lowest page is the guard: running off the stack faults instead of writing past it.
    if (mprotect(base, page, PROT_NONE) != 0) {
        munmap(base, size);
        return false;
    }
    Switch s;
    s.fn = fn;
    s.arg = arg;
    if (getcontext(&s.callee) != 0) {
        munmap(base, size);
        return false;
    }
    s.callee.uc_stack.ss_sp = static_cast<char*>(base) + page;
    s.callee.uc_stack.ss_size = size - page;
    s.callee.uc_link = &s.caller;
    makecontext(&s.callee, Trampoline, 0);
    Switch* outer = t_switch;
    t_switch = &s;
#ifdef ZV_VBS_TSAN
    s.callerFiber = __tsan_get_current_fiber();
    void* fiber = __tsan_create_fiber(0);
    __tsan_switch_to_fiber(fiber, 0);
#endif
#ifdef ZV_VBS_ASAN
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, s.callee.uc_stack.ss_sp, s.callee.uc_stack.ss_size);
#endif
    swapcontext(&s.caller, &s.callee);
#ifdef ZV_VBS_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
#ifdef ZV_VBS_TSAN
    __tsan_destroy_fiber(fiber);
#endif
    t_switch = outer;
    munmap(base, size);
    return true;
}

}  // namespace zv::script::vbs

// The 28 generic routines of two values that the interpreter's generic entry reaches by index 0-27, and the
// routine that takes a value for a loaded program.
//
// What each routine computes is the run-time's own business and is not fixed for this run-time yet: every one
// answers 0 and changes nothing, so a program that calls one sees a defined, harmless result. An embedder (or a
// test) may give a routine a body of its own (langrt_set_generic_routine).
#include "langrt/langrt.h"

#include <atomic>

namespace {

std::atomic<LangrtGenericRoutine> g_bodies[28];

int run_generic(int index, int a, int b) {
    const LangrtGenericRoutine body = g_bodies[index].load();
    return body ? body(a, b) : 0;
}

}  // namespace

extern "C" {

LANGRT_API int langrt_set_generic_routine(int index, LangrtGenericRoutine body) {
    if (index < 0 || index > 27) return -1;
    g_bodies[index].store(body);
    return 0;
}

#define LANGRT_GENERIC(suffix) \
    LANGRT_API int _hBgF8##suffix(int a, int b) { return run_generic(0x##suffix, a, b); }

LANGRT_GENERIC(00)
LANGRT_GENERIC(01)
LANGRT_GENERIC(02)
LANGRT_GENERIC(03)
LANGRT_GENERIC(04)
LANGRT_GENERIC(05)
LANGRT_GENERIC(06)
LANGRT_GENERIC(07)
LANGRT_GENERIC(08)
LANGRT_GENERIC(09)
LANGRT_GENERIC(0A)
LANGRT_GENERIC(0B)
LANGRT_GENERIC(0C)
LANGRT_GENERIC(0D)
LANGRT_GENERIC(0E)
LANGRT_GENERIC(0F)
LANGRT_GENERIC(10)
LANGRT_GENERIC(11)
LANGRT_GENERIC(12)
LANGRT_GENERIC(13)
LANGRT_GENERIC(14)
LANGRT_GENERIC(15)
LANGRT_GENERIC(16)
LANGRT_GENERIC(17)
LANGRT_GENERIC(18)
LANGRT_GENERIC(19)
LANGRT_GENERIC(1A)
LANGRT_GENERIC(1B)

#undef LANGRT_GENERIC

LANGRT_API int rtEntry2077(void*, int) {
    return 0;
}

}  // extern "C"

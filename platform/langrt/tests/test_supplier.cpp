// A small supplier of the two library groups for the run-time's tests. Like a real supplier it registers each
// group's routines when the run-time asks; it finds whichever run-time build loaded it by symbol lookup.
#include "langrt/langrt.h"

#include <dlfcn.h>

#include <cstring>

namespace {

int fhredir_stub() {
    return 1;
}
int codeset_stub() {
    return 2;
}
int frmtdio_stub() {
    return 3;
}

int register_routines(const char* group, const LangrtRoutine* routines, size_t count) {
    using RegisterFn = int (*)(const char*, const LangrtRoutine*, size_t);
    auto reg = reinterpret_cast<RegisterFn>(dlsym(RTLD_DEFAULT, "langrt_register_library"));
    return reg ? reg(group, routines, count) : -1;
}

}  // namespace

extern "C" LANGRT_API int zv_lbr_register(const char* group) {
    if (std::strcmp(group, "UTILS.LBR") == 0) {
        const LangrtRoutine utils[] = {{"FHREDIR", reinterpret_cast<void*>(&fhredir_stub)},
                                       {"CODESET", reinterpret_cast<void*>(&codeset_stub)}};
        return register_routines(group, utils, 2);
    }
    if (std::strcmp(group, "RECORDKIT.LBR") == 0) {
        const LangrtRoutine kit[] = {{"FRMTDIO", reinterpret_cast<void*>(&frmtdio_stub)}};
        return register_routines(group, kit, 1);
    }
    return -1;
}

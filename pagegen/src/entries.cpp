// The entries of libpagegen: the class programs camelot and magicbit under the names the run-time calls
// (CAMELOT and camelot are one entry, as are MAGICBIT and magicbit), and their reset entries. The entries are
// registered with langrt when the library is loaded, so cobcall and objrt's class loading find them by name.
#include "langrt/langrt.h"
#include "pagegen.h"

#define PAGEGEN_API extern "C" [[gnu::visibility("default")]]

PAGEGEN_API int CAMELOT() {
    return zv::pagegen::camelot_entry();
}
PAGEGEN_API int camelot() {
    return zv::pagegen::camelot_entry();
}
PAGEGEN_API int MAGICBIT() {
    return zv::pagegen::magicbit_entry();
}
PAGEGEN_API int magicbit() {
    return zv::pagegen::magicbit_entry();
}
// The parameterless entries that clear the per-method first-entry switches (the classes stay initialised).
PAGEGEN_API void camelot_reset() {
    zv::pagegen::camelot_reset();
}
PAGEGEN_API void magicbit_reset() {
    zv::pagegen::magicbit_reset();
}

namespace {
[[gnu::constructor]] void register_entries() {
    static const LangrtRoutine routines[] = {
        {"CAMELOT", reinterpret_cast<void*>(&CAMELOT)},
        {"camelot", reinterpret_cast<void*>(&camelot)},
        {"MAGICBIT", reinterpret_cast<void*>(&MAGICBIT)},
        {"magicbit", reinterpret_cast<void*>(&magicbit)},
    };
    langrt_register_library(nullptr, routines, sizeof routines / sizeof routines[0]);
}
}  // namespace

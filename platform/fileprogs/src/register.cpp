// Registration of the file programs with the language run-time, by library group.
//
// The run-time loads this library when a caller asks for "UTILS.LBR" or "RECORDKIT.LBR" and then calls
// zv_lbr_register with that group. The run-time's registration entry is looked up at run time, so one build of
// this library serves both run-time builds (whichever one loaded it).
#include <dlfcn.h>

#include <cstring>
#include <iterator>

#include "fileprogs/fileprogs.h"
#include "internal.h"
#include "langrt/langrt.h"

namespace {

using RegisterFn = int (*)(const char*, const LangrtRoutine*, size_t);

RegisterFn find_register() { return reinterpret_cast<RegisterFn>(zv::fileprogs::runtime_symbol("langrt_register_library")); }

template <class F>
void* entry(F* f) {
    return reinterpret_cast<void*>(f);
}

}  // namespace

namespace zv::fileprogs {

void* runtime_symbol(const char* name) {
    if (void* sym = dlsym(RTLD_DEFAULT, name)) return sym;
    for (const char* lib : {"liblangrt_st.so", "liblangrt_mt.so"}) {
        if (void* h = dlopen(lib, RTLD_NOLOAD | RTLD_NOW)) {
            void* sym = dlsym(h, name);
            dlclose(h);  // the run-time stays loaded: this handle only took another reference
            if (sym) return sym;
        }
    }
    return nullptr;
}

}  // namespace zv::fileprogs

FILEPROGS_C_API int zv_lbr_register(const char* group) {
    if (!group) return -1;
    const RegisterFn reg = find_register();
    if (!reg) return -1;
    if (strcasecmp(group, "UTILS.LBR") == 0) {
        const LangrtRoutine utils[] = {
            {"FHREDIR", entry(&FHREDIR)},
            {"CODESET", entry(&CODESET)},
            {"FS_SET_REMOTE_SUPPORT", entry(&FS_SET_REMOTE_SUPPORT)},
            {"FS_COPY_FILE", entry(&FS_COPY_FILE)},
            {"FS_RENAME_FILE", entry(&FS_RENAME_FILE)},
            {"FS_CHECK_FILE_EXIST", entry(&FS_CHECK_FILE_EXIST)},
            {"FS_SPLIT_FILENAME", entry(&FS_SPLIT_FILENAME)},
            {"FS_JOIN_FILENAME", entry(&FS_JOIN_FILENAME)},
            {"FS_RESNAME", entry(&FS_RESNAME)},
            {"DFSREADFILEINFO", entry(&DFSREADFILEINFO)},
        };
        return reg(group, utils, std::size(utils));
    }
    if (strcasecmp(group, "RECORDKIT.LBR") == 0) {
        // The header reader is asked for without a retry, so it lives in UTILS.LBR, which every binding path
        // loads first; the record-layout and conversion programs are here.
        const LangrtRoutine recordkit[] = {
            {"FRMTDIO", entry(&FRMTDIO)},
            {"DFSTRCNV", entry(&DFSTRCNV)},
            {"WHATSTR", entry(&WHATSTR)},
            {"CONVSUB2", entry(&CONVSUB2)},
        };
        return reg(group, recordkit, std::size(recordkit));
    }
    return -1;
}

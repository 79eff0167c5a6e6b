// The language run-time: the services that intermediate-code programs, the interpreter (zolvm_mt, zolvm_st),
// the data-file classes and the plug-ins call by name.
//
// One source is built twice: liblangrt_mt.so (a context per thread, locks) and liblangrt_st.so (one context per
// process, the static blocks). Each build holds its own state; a process normally loads one of them.
//
// Invariants:
//  - Names registered with the run-time (routines, programs, library groups) live until they are removed or the
//    library is unloaded; the registry is guarded by one lock, so any thread may look a name up.
//  - A library-group name ("UTILS.LBR") is looked up in a fixed table of groups and never becomes a path; the
//    names a group supplies are visible only once the group has been asked for.
//  - Exit procedures run at most once each, outside every run-time lock, so a procedure may remove itself.
#pragma once

#include <cstddef>
#include <cstdint>

#define LANGRT_API [[gnu::visibility("default")]]

#include "langrt/runtime.h"

extern "C" {

// ---- Names by library group -------------------------------------------------------------------------------

// One routine a library group supplies.
struct LangrtRoutine {
    const char* name;
    void* entry;
};

// type 0: the entry of a registered routine or program, or nullptr. A library-group name ("UTILS.LBR",
// "RECORDKIT.LBR", any case) loads the library that supplies the group (once) and answers non-null when the
// group is loaded.
LANGRT_API void* cobgetfuncaddr(int type, const char* name);

// Watches the look-ups: `hook` is called with every name asked of cobgetfuncaddr (type 0, not empty), in the
// asking thread and in the order asked, before the name is looked up; nullptr removes it. For tests and tools
// that check which routines and programs a caller asks for; one hook at a time, replaced by the next.
typedef void (*LangrtLookupHook)(void* context, const char* name);
LANGRT_API void langrt_set_lookup_hook(LangrtLookupHook hook, void* context);

// Registers `count` routines under `group` (a group of the fixed table, any case), or, with a null or empty
// group, as names visible at once. Returns 0, or -1 when an argument is bad. Names and routines are copied.
LANGRT_API int langrt_register_library(const char* group, const LangrtRoutine* routines, size_t count);

// Gives generic routine `index` (0-27, _hBgF800 + index) a body of its own, or back its default (nullptr: answers 0).
// -1 for an index out of range.
typedef int (*LangrtGenericRoutine)(int a, int b);
LANGRT_API int langrt_set_generic_routine(int index, LangrtGenericRoutine body);

// ---- Exit procedures ----------------------------------------------------------------------------------------

// Registers an exit procedure; returns its handle (> 0), or -1 when refused (no procedure, priority outside
// 0-255). Procedures run once, lowest priority number first (equal numbers in order of registration), at stop
// run or at process exit, whichever comes first.
LANGRT_API int cobpostexitproc(int priority, void (*proc)(void));

// Removes a registered procedure; 0 when removed, -1 when the handle is unknown.
LANGRT_API int cobremoveexitproc(int handle);

// Runs the pending exit procedures now (the stop-run path); each runs once. Safe to call repeatedly.
LANGRT_API void langrt_run_exit_procedures(void);

// ---- Text -----------------------------------------------------------------------------------------------------

// Upper-cases the ASCII letters a-z of text[0, length) in place; other bytes are left alone. Returns 0.
LANGRT_API int CBL_TOUPPER(char* text, int32_t length);

// ---- Directory and drive -------------------------------------------------------------------------------------

// Writes the current directory into buffer[0, *length), padded with spaces. Returns 0, or 1 (buffer untouched)
// when it does not fit or cannot be read.
LANGRT_API int CBL_READ_DIR(char* buffer, const int32_t* length);
// Writes the current drive letter; this platform has no drives, so the byte is 0. Returns 0.
LANGRT_API int PC_READ_DRIVE(char* drive);

// ---- Files -----------------------------------------------------------------------------------------------------

// The file service for programs: carries out operation `code` (two bytes) of the file handler FHREDIR for the
// program's file control description, whose reference slots hold addresses of the program's own items (its
// record area, file name and key block, each checked to lie in program memory). A failed operation is raised
// as a file-status error with its extended status (hBt_execerr_file) unless bit 0 of the description's byte 4
// says the program tests its statuses itself. Returns 0, or the status (first character in bits 8-15) when the
// error returned or was not raised. A description outside program memory raises 114.
LANGRT_API int EXTFH(const uint8_t* code, uint8_t* description);

// ---- Virtual files ---------------------------------------------------------------------------------------------

// In-memory files by handle. Each returns 0, or 1 when the handle is unknown, an argument is bad, a read would
// pass the end of the file or a write would grow it beyond 256 MiB (then nothing is copied). Writes grow the
// file (zero-filled gaps); handles are never reused.
LANGRT_API int CBL_OPEN_VFILE(uint32_t* handle, uint32_t* status);
LANGRT_API int CBL_WRITE_VFILE(uint32_t handle, uint32_t offset, uint32_t length, const void* buffer);
LANGRT_API int CBL_READ_VFILE(uint32_t handle, uint32_t offset, uint32_t length, void* buffer);
LANGRT_API int CBL_CLOSE_VFILE(uint32_t handle);

}  // extern "C"

// The run-time services the interpreter library calls: memory, per-thread data, locks, errors and hook slots,
// code files and streams, the program registry and its life-cycle entries, calls by name.
//
// Both builds export the same names, except that only langrt_st defines the static blocks (rtStInterpBlock,
// rtStStatusBlock, rtStExecBlock, rtStContext): a multi-threaded client that names them fails to link.
#pragma once

#include "langrt/records.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifndef LANGRT_API
#define LANGRT_API [[gnu::visibility("default")]]
#endif

extern "C" {

// ---- Memory: the arena below 4 GiB ----------------------------------------------------------------------------

using RtReleaseCallback = void (*)(void* block);

// A zero-filled block of `size` bytes from the arena (16-byte aligned, address below 4 GiB), or null.
// `release` runs once when rtReleaseArea is called on the block.
LANGRT_API void* rtAlloc(size_t size, int, RtReleaseCallback release, int);
// Frees a block of rtAlloc (null is ignored). A pointer that is not a live block is an internal error.
LANGRT_API void rtFree(void* block, int, int);
// Runs the block's release call-back, if it has one that has not run yet.
LANGRT_API void rtReleaseArea(void* block, int);
// Live arena blocks (tests check that a failed load leaves none behind).
LANGRT_API size_t langrt_arena_live_blocks(void);
// Fault injection for tests: after `count` more successful rtAlloc calls every further one fails (returns null),
// until it is called again; a negative count lets every allocation succeed again (the default).
LANGRT_API void langrt_fail_allocations_after(long count);
// The end of the arena memory that `address` lies in (the chunk or large block mapped for the arena), or null
// when the address is not the arena's. The interpreter checks with it an address that program data supplies.
LANGRT_API const uint8_t* langrt_arena_extent(const void* address);

// ---- Per-thread data -------------------------------------------------------------------------------------------

enum : int { rtThreadContextKey = 1, rtInterpBlockKey = 2, rtStatusBlockKey = 3, rtExecBlockKey = 4 };

// The data of `key` for the calling thread, or for `owner` when it is given. Created on first use.
LANGRT_API void* rtGetThreadData(int key, RtContext* owner, int);
// Reports that an entry point found no context, and ends the process.
[[noreturn]] LANGRT_API void rtNoContextAbort(void);

// The single-threaded build's static blocks (defined by langrt_st only).
LANGRT_API extern RtInterpBlock rtStInterpBlock;
LANGRT_API extern RtStatusBlock rtStStatusBlock;
LANGRT_API extern RtExecBlock rtStExecBlock;
LANGRT_API extern RtContext rtStContext;

// ---- Locks -----------------------------------------------------------------------------------------------------

// A lock slot holds a recursive lock; rtLockCreate fills an empty slot (a filled slot is left as it is).
using RtLockSlot = void*;
LANGRT_API int rtLockCreate(RtLockSlot* slot, int);
LANGRT_API void rtLockAcquire(RtLockSlot* slot);
LANGRT_API void rtLockRelease(RtLockSlot* slot);
LANGRT_API void rtLockDestroy(RtLockSlot* slot);
LANGRT_API extern RtLockSlot rtGlobalLock;

// ---- Errors and hook slots -------------------------------------------------------------------------------------

using RtErrorHook = void (*)(RtContext* ctx, void* program, int error, int file_status, int a, int b);
using RtResolveHook = void* (*)(RtContext* ctx, void* load_record, uint32_t reference, uint32_t offset, int kind,
                                int flags);
using RtResolveHook2 = void* (*)(void* entry, uint32_t reference);
// Load notices: 512 loaded (record), 526 unloaded (record), 531 segment `value` read (record, entry), 514/515 a
// run starts/ends (record, entry); the last two arguments are 255 and 0.
using RtLoadNotify = void (*)(RtContext* ctx, int event, void* record, void* entry, int value, int, int);
using RtUserErrorHandler = int (*)(int value, int argument);
using RtExecHook = int (*)(RtContext* ctx, void* load_record, void* frame);

LANGRT_API extern RtErrorHook rtErrorHookSlot;
LANGRT_API extern RtResolveHook rtDynResolveHookSlot;
LANGRT_API extern RtResolveHook2 rtResolveHookSlot2;
LANGRT_API extern RtLoadNotify rtLoadNotifyHook;
LANGRT_API extern RtUserErrorHandler rtUserErrorHandler;
LANGRT_API extern RtExecHook rtExecHook771;
// Non-zero lets the debug hook (rtExecHook771) run for programs loaded with the debug flag.
LANGRT_API extern int32_t rtEntry2047;
// The two run-time data slots a loaded program's entry area points at: header byte 141 bit 5 set picks
// rtEntry2033, clear picks rtEntry2032. Both start empty; the run-time keeps what it likes in them.
LANGRT_API extern void* rtEntry2032;
LANGRT_API extern void* rtEntry2033;
// Takes a value for a loaded program (its load record). What the run-time does with it is not fixed yet: it
// answers 0 and keeps nothing.
LANGRT_API int rtEntry2077(void* load_record, int value);

// The generic routines of two values, `_hBgF800` to `_hBgF81B`, reached by the interpreter's generic entry with
// index 0 to 27. Their meanings are not fixed in this run-time: each answers 0.
using RtGenericRoutine = int (*)(int a, int b);
#define LANGRT_DECLARE_GENERIC(suffix) LANGRT_API int _hBgF8##suffix(int a, int b);
LANGRT_DECLARE_GENERIC(00) LANGRT_DECLARE_GENERIC(01) LANGRT_DECLARE_GENERIC(02) LANGRT_DECLARE_GENERIC(03)
LANGRT_DECLARE_GENERIC(04) LANGRT_DECLARE_GENERIC(05) LANGRT_DECLARE_GENERIC(06) LANGRT_DECLARE_GENERIC(07)
LANGRT_DECLARE_GENERIC(08) LANGRT_DECLARE_GENERIC(09) LANGRT_DECLARE_GENERIC(0A) LANGRT_DECLARE_GENERIC(0B)
LANGRT_DECLARE_GENERIC(0C) LANGRT_DECLARE_GENERIC(0D) LANGRT_DECLARE_GENERIC(0E) LANGRT_DECLARE_GENERIC(0F)
LANGRT_DECLARE_GENERIC(10) LANGRT_DECLARE_GENERIC(11) LANGRT_DECLARE_GENERIC(12) LANGRT_DECLARE_GENERIC(13)
LANGRT_DECLARE_GENERIC(14) LANGRT_DECLARE_GENERIC(15) LANGRT_DECLARE_GENERIC(16) LANGRT_DECLARE_GENERIC(17)
LANGRT_DECLARE_GENERIC(18) LANGRT_DECLARE_GENERIC(19) LANGRT_DECLARE_GENERIC(1A) LANGRT_DECLARE_GENERIC(1B)
#undef LANGRT_DECLARE_GENERIC
// Describes where the calling thread's innermost program is (for error reports): writes a text of at most
// `size` bytes and returns its length, or 0 when no program runs.
using RtErrorWhere = int (*)(RtContext* ctx, char* text, size_t size);
LANGRT_API extern RtErrorWhere rtErrorWhereHook;

// Run-time flags the interpreter reads.
struct RtGlobalState {
    uint8_t keep_case;      // names keep their case
    uint8_t level_check;    // refuse files of a newer level; check segment record types
    uint8_t file_status;    // deliver the saved extended file status
    uint8_t start_options;  // program start options allowed
    uint8_t data_check;
    uint8_t divide_check;
};
LANGRT_API extern RtGlobalState rtGlobalState;

// The run-time's switches by name: `list` is comma-separated names out of divide-check, data-check, start-check,
// level-check, extended-file-status and keep-case (any case; spaces around a name and empty names are ignored).
// The named switches are set and all others cleared. An unknown name changes nothing: -1, with the name copied
// into `bad` (`bad_size` bytes, terminated) when given. The library applies ZV_RUNTIME this way when it loads.
LANGRT_API int langrt_set_runtime_switches(const char* list, char* bad, size_t bad_size);
// The unknown switch name that ZV_RUNTIME held when the library loaded (no switch was set then), or null. A runner
// refuses to start while there is one.
LANGRT_API const char* langrt_runtime_switch_error(void);

// What hBt_execerr does when the error hook returns: end the process after the exit procedures (the default),
// or record the error and return it (embedders and tests).
enum : int { kRtErrorsFatal = 0, kRtErrorsReturn = 1 };
LANGRT_API void langrt_set_error_policy(int policy);

// Raises run-time error `error`: records it in the status block and runs the installed error hook; returns
// `error` when the hook returns and the policy is kRtErrorsReturn.
LANGRT_API int hBt_execerr(int error);
// Raises a file-status error, as a file handler reports one: `status` holds the two status characters (the first in
// bits 8-15; a first character "9" makes the second a binary number), `extended` the extended file status (0:
// none), which is saved in the interpreter block for the error hook. The hook is called with the file-status flag
// set, a = the status and b = the extended status. Returns `status` as hBt_execerr returns an error.
LANGRT_API int hBt_execerr_file(int status, int32_t extended);
// Raises load error `error` naming `name` (a file or program).
LANGRT_API int hBt_ld_error_name(int error, const char* name);
// Reports an internal inconsistency (error 200) with the reporting source; returns.
LANGRT_API void rtInternalError(int error, int, const char* source, const char* file, int line);
// Raises error `error` for the numeric library.
LANGRT_API int _hBerr(int error, int, int);
// End the run-time's error state before an unwinding jump.
LANGRT_API void rtErrorLeave(void);
LANGRT_API void rtErrorLeaveThread(void);
// The last run-time error of the calling thread (0: none) and how many internal errors were reported.
LANGRT_API int langrt_last_error(void);
LANGRT_API int langrt_internal_errors(void);

// ---- Code files and streams --------------------------------------------------------------------------------------

// Splits a program file name into its parts. status[0] receives the error (0 or 105), status[1] flags, status[2]
// a second handle (always 0 here). Null on failure. Freed with rtCloseCodeFile.
LANGRT_API RtCodeFile* rtOpenCodeFile(const char* name, int, int32_t status[3], int);
LANGRT_API void rtCloseCodeFile(RtCodeFile* file);

// A stream over a file (null when it cannot be opened) or over a copy of bytes in memory.
LANGRT_API RtStream* langrt_file_stream(const char* path);
LANGRT_API RtStream* langrt_memory_stream(const void* data, size_t size);

// The file name of overlay segment `segment` (50-99) of `program`: its directory and name, and an extension made
// of the first letter of the program's extension (profile default when it has none) and the two digits of the
// segment. Null when the segment number is out of range or the name would be too long (caller frees with
// rtCloseCodeFile).
LANGRT_API RtCodeFile* rtEntry799(const RtCodeFile* program, int segment);
// The base of segment `segment` of the program of `entry`, through the entry's loader call-back (slot 2); null
// after the loader has raised the error.
LANGRT_API void* rtEntry734(RtContext* ctx, RtEntryHead* entry, int segment);

// Opens the file a code-file record names, as a stream; null when it is missing.
LANGRT_API RtStream* rtEntry800(const RtCodeFile* file, int);

// The 25-byte signature of the other code-file kind a loader of this run-time does not handle.
LANGRT_API const uint8_t* rtEntry2079(void);

// ---- The program registry ----------------------------------------------------------------------------------------

struct RtEntryTable;

// A pending table of the entries of one program (room for `count`); null and status error 198 on failure.
LANGRT_API RtEntryTable* rtEntry740(RtContext* ctx, int count, RtStatusBlock* status);
// Adds an entry to a pending table; 0, or non-zero when its name is taken (in the table or the registry).
LANGRT_API int rtEntry738(RtEntryTable* table, RtEntryHead* entry);
// Publishes (confirm non-zero) or discards a pending table, which is freed either way. Returns non-zero on
// success; a publication that finds a name taken meanwhile publishes nothing and sets status error 198.
LANGRT_API int rtEntry739(RtContext* ctx, RtEntryTable* table, int confirm, RtStatusBlock* status);
// The visible entry of that name (exact, or case-insensitive unless names keep their case), or null.
LANGRT_API RtEntryHead* rtEntry741(const char* name, int, int kind);
// The registered entry at `address` with one more run counted (the caller counts it off when the run ends), or
// null when the registry holds no entry there. Only the pointer is compared: an address that program data
// supplies is never dereferenced unless the registry handed it out.
LANGRT_API RtEntryHead* langrt_claim_entry(const void* address);
// The address of the entry `name` as a 4-byte cell value (a procedure pointer): the registered entry, or the
// entry of the program file of that name, loaded first. 0 when there is none. A call by address accepts the value
// because the registry handed the entry out.
LANGRT_API uint32_t rtEntry731(RtContext* ctx, const char* name, int);
// Removes an entry from the registry; 0 when it was registered.
LANGRT_API int rtEntry742(RtEntryHead* entry, int);
// Offers a file that a loader could not load (its request's state 5) to the run-time's other loader: non-zero
// when that loader took it (and put its answer in the request's result slot), 0 otherwise. This run-time has no
// other loader of its own; an embedder (or a test) may install one with langrt_set_other_loader (null: none).
LANGRT_API int rtEntry743(RtContext* ctx, RtLoadRequest* request);
using RtOtherLoader = int (*)(RtContext* ctx, RtLoadRequest* request);
LANGRT_API void langrt_set_other_loader(RtOtherLoader loader);
// The number of registered entries (tests).
LANGRT_API size_t langrt_registered_entries(void);

// The run-unit handler (kind 1128): the first registration wins; non-zero on success.
using RtRunUnitHandler = void (*)(RtContext* ctx);
LANGRT_API int rtRegisterHandler(RtContext* ctx, int kind, RtRunUnitHandler handler, int, int);

// Life-cycle notices and decisions around load, run and cancel. The run-time keeps a table of the programs that
// are loaded (by load record): rtEntry2071 adds one, rtEntry847 marks the program of an entry as going away and
// rtEntry809, at the end of every cancel request, takes the marked programs out of the table.
LANGRT_API void rtEntry2071(RtContext* ctx, void* load_record);  // a program was loaded
// A loaded program whose compares and class tests follow the locale (its character-set byte has bit 5): the
// run-time marks it and, the first time, sets the process's collation and character classes from the
// environment (LC_COLLATE, LC_CTYPE), which the locale compares use.
LANGRT_API void rtEntry2021(RtContext* ctx, void* load_record);
// The size of a program's shared data area (its shared range is not empty), noted at load for rtEntry833.
LANGRT_API void rtEntry834(RtContext* ctx, void* load_record, uint32_t shared_size);
// Creates the shared data area of a program on its first use: a zeroed arena block of the size rtEntry834 noted
// (the caller fills it and frees it with rtFree); null when no size was noted or memory is short.
LANGRT_API void* rtEntry833(RtContext* ctx, void* load_record);
// Sets up a program's data for the run unit on its first call: a zeroed arena block of `size` bytes for the first
// data area (the caller fills it and frees it with rtFree); null when memory is short. The run-time counts the
// program as set up in this run unit (langrt_program_state).
LANGRT_API void* rtEntry2092(RtContext* ctx, void* load_record, uint32_t size);
// The calling thread's current program becomes `entry` for a run (what rtFindCallingProgram answers); returns the
// one it replaces, which the caller gives back the same way when the run ends.
LANGRT_API RtEntryHead* rtEntry788(RtContext* ctx, RtEntryHead* entry);
LANGRT_API int rtEntry918(RtContext* ctx, RtEntryHead* entry);  // 0: the program may be used (entry registered)
LANGRT_API int rtEntry846(RtContext* ctx, RtEntryHead* entry);  // non-zero: cancel it now (none of it running)
LANGRT_API void rtEntry847(RtContext* ctx, RtEntryHead* entry);
LANGRT_API void rtEntry809(RtContext* ctx);
// Marks an entry: flag 4 says the program's other entries were cancelled and this one stays. A marked program is
// cancelled later without asking rtEntry918 again. Returns the marks the entry had.
LANGRT_API uint32_t rtEntry2046(RtEntryHead* entry, uint32_t flag);
LANGRT_API uint32_t langrt_entry_marks(const RtEntryHead* entry);
// A program's entries could not be registered again: the failure is recorded in `status` (198 unless an error is
// there already) naming the program.
LANGRT_API void rtEntry2039(RtContext* ctx, RtEntryHead* entry, RtStatusBlock* status);
// What the run-time knows of a loaded program: bit 0 loaded (rtEntry2071), bit 1 going away (rtEntry847), bit 2
// follows the locale (rtEntry2021), bit 3 its data set up (rtEntry2092); 0 for a program it does not know.
// `shared_size` (may be null) receives the size rtEntry834 noted.
LANGRT_API uint32_t langrt_program_state(const void* load_record, uint32_t* shared_size);
// The number of programs in the table.
LANGRT_API size_t langrt_loaded_programs(void);

// ---- External items ----------------------------------------------------------------------------------------------

// One data item or file shared by name within a group, until the run unit ends.
struct RtExternalItem {
    char name[kRtNameMax + 1];
    uint32_t kind;  // 1 data item, 2 file
    uint32_t size;
    int32_t run_unit;  // -1 unset
    uint8_t* data;     // arena block of `size` bytes
    uint32_t type;     // a data item's type: the value of rtEntry2037 when it was created (0 for a file)
    uint32_t flags;    // a data item's flags, 0x20202 (0 for a file)
};
// The type the run-time gives the external data items a program creates (read by the loader at each creation).
LANGRT_API extern uint32_t rtEntry2037;
struct RtExternalGroup;

// The group name a program's externals take when the file names none: the program's name. 0 or 105.
LANGRT_API int rtEntry2036(const char* program_name, char* group_name, size_t size);
LANGRT_API RtExternalGroup* langrt_find_external_group(const char* name);
// Creates a group; null when one of that name exists or the name is bad.
LANGRT_API RtExternalGroup* rtEntry2035(RtContext* ctx, const char* name);
LANGRT_API RtExternalItem* langrt_find_external_item(RtExternalGroup* group, const char* name);
// Adds an item with a zeroed data block of `size` bytes; null when the name is taken in the group.
LANGRT_API RtExternalItem* rtEntry2034(RtExternalGroup* group, const char* name, uint32_t kind, uint32_t size);
// Removes a group and frees its items (a load that created it failed).
LANGRT_API void langrt_remove_external_group(RtExternalGroup* group);
// Ends the run unit's externals: every group and item is freed.
LANGRT_API void langrt_release_externals(void);

// ---- Calls by name -------------------------------------------------------------------------------------------------

// Copies a name of `length` bytes (trailing spaces cut, upper-cased when `upper`) into `dest` of `dest_size`
// bytes (-1: kRtNameMax + 1) with a terminator. Returns the length, or -1 when it does not fit or is empty.
LANGRT_API int rtNameCopy(const char* text, int length, char* dest, int dest_size, int upper);

// The file of a program name: the name is refused when it holds a path separator or NUL, begins with '.', or
// is longer than kRtNameMax; it is searched (as NAME, then NAME.int, then name.int) only in the folders of
// ZV_PROGRAM_PATH (':'-separated; the current folder when unset). Writes the path; 0 when found, else 173
// (not found) or 105 (name refused).
LANGRT_API int langrt_find_program(const char* name, char* path, size_t path_size);

// Loads the program file `path` through the interpreter library; the entry matching `name`, or null with the
// status error set.
LANGRT_API RtEntryHead* langrt_load_program(const char* path, const char* name);

// Calls the program or routine `name` with `argc` arguments; loads it first when it is not registered. Returns
// the run's value; a failure raises error 173 (not found) or the load's error through hBt_execerr.
LANGRT_API int cobcall(const char* name, int argc, void** argv);
// Calls a program as cobcall does, with its run under a hard error frame: a run-time error raised while that
// program runs ends the run at once (no user error handler is asked, any soft error frame is passed over) and
// comes back here. Returns the run's value (the error number after such an error); *error receives the error
// number, or 0 when the run ended by itself. An error before the program runs (not found, not loadable) is the
// run-time's, as for cobcall.
LANGRT_API int langrt_call_trapping(const char* name, int argc, void** argv, int* error);
// Cancels program `name`; 0 when cancelled or not loaded.
LANGRT_API int cobcancel(const char* name);

// ---- Calls by name, by handle and by number --------------------------------------------------------------------

// The entry to call for `name` (a terminated name, at most kRtNameMax bytes, its trailing spaces cut already):
// the registered program entry (request_type kRtRequestType, whose top bit is kRtHandleIntermediate), else a
// handle of the registered native routine of that name (request_type kRtHandleNative, `routine` set; handles live
// as long as the process), else the entry of the program file of that name, loaded first. Null when there is
// none: the status block then holds the error (173, or the load's) and the name. rtEntry925 is the
// single-threaded build's name for it.
LANGRT_API RtEntryHead* rtEntry901(RtContext* ctx, const char* name);
LANGRT_API RtEntryHead* rtEntry925(RtContext* ctx, const char* name);
// Calls the target of a call by address or a native entry: `target` must be a handle the run-time handed out
// (a registered program entry, or a native routine's handle); the `count` parameters at `params` are passed as
// pointers. Returns the callee's value; any other target raises 198 (and returns 198 when the error returns).
LANGRT_API int rtEntry835(void* target, int count, void** params, void* frame, RtContext* ctx);
// A call that found nothing to run: records `error` and the target's name in the status block (the caller then
// moves the error into the program or raises it as a load error naming the target) and returns the error.
// rtEntry937 is the single-threaded build's name for it.
LANGRT_API int rtEntry914(RtContext* ctx, const char* name, int error);
LANGRT_API int rtEntry937(RtContext* ctx, const char* name, int error);
// Calls the numbered routine whose name is `name` (three digits for 0-127, one byte for 128-255) with `count`
// parameters, as cobcall calls a name. rtEntry926 is the single-threaded build's name for it.
LANGRT_API int rtEntry902(const char* name, int count, void** params);
LANGRT_API int rtEntry926(const char* name, int count, void** params);
// Stores a call's 32-bit value into a floating-point returning item of `length` bytes (4: float, 8: double, in
// the machine's byte order). 0, or 161 (nothing stored) for any other length.
LANGRT_API int rtEntry952(void* item, uint32_t length, int32_t value);
// Raises run-time error `error` (105 when a block could not be had) naming the source that reports it.
LANGRT_API int rtEntry792(int error, const char* source);
// The program that is running on the calling thread (the innermost run), or null; *ctx (when given) receives the
// context it runs in.
LANGRT_API RtEntryHead* rtFindCallingProgram(RtContext** ctx);

// Stop run: ends the run unit with `value` as the process's exit status, after the run-unit handlers and the
// exit procedures have run and the display output has been flushed.
[[noreturn]] LANGRT_API void rtEntry831(int32_t value);

// ---- Display and accept ------------------------------------------------------------------------------------------

// Writes `length` bytes as they are, without a line end (the interpreter converts an EBCDIC program's text
// first). rtEntry826 serves an item, rtEntry825 literal text. 0, or 1 when the bytes could not be written.
LANGRT_API int rtEntry826(RtContext* ctx, const void* address, uint32_t length);
LANGRT_API int rtEntry825(const void* address, uint32_t length);
// Selector 0: ends the display line and flushes. Selector 1-255: reads one line into the `selector` bytes at
// `address`, without its line end, cut or padded with the running program's space character (its entry's
// `space`; 0x20 without a program); at the end of input the item is all spaces. rtEntry928 is the
// single-threaded build's name for it.
LANGRT_API int rtEntry904(RtContext* ctx, void* address, int selector);
LANGRT_API int rtEntry928(RtContext* ctx, void* address, int selector);
// Where display writes and accept reads (null: standard output and standard input).
LANGRT_API void langrt_set_display_stream(FILE* stream);
LANGRT_API void langrt_set_accept_stream(FILE* stream);

// ---- Initial values ------------------------------------------------------------------------------------------------

// Applies packed initial values (`packed_size` bytes) to a data area of `area_size` bytes. Returns 0, or 189 when
// the packed data is malformed or would write outside the area; then nothing is written.
LANGRT_API int _hBddexpand(void* area, const void* packed, size_t area_size, size_t packed_size);
// Checks packed initial values against their section and the area they are for: 0 or 189.
LANGRT_API int langrt_ddcheck(const void* packed, size_t packed_size, size_t area_size);

// Checks that a program-visible address fits a 4-byte cell; an address that does not is an internal error.
LANGRT_API uint32_t rt_addr32_checked(const void* address);

}  // extern "C"

// The 4-byte cell of an address.
inline uint32_t rt_addr32(const void* address) {
    const auto value = reinterpret_cast<uintptr_t>(address);
    if (value <= 0xFFFFFFFFu) return static_cast<uint32_t>(value);
    return rt_addr32_checked(address);
}
// The address a 4-byte cell holds.
inline void* rt_ptr(uint32_t cell) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(cell));
}

// Records the run-time shares with the interpreter library (zolvm_mt, zolvm_st): the thread context, the status
// and interpreter blocks, the load request with its stream, the code-file record and the part of an entry record
// that the run-time reads.
//
// Field order follows the interface the interpreter was written against; the run-time's own fields come after
// the named ones. Byte sizes quoted in comments are documentation only: these records hold native pointers.
// Program-visible addresses (operand areas, call-frame entries) are 32-bit cells: the memory they point into
// comes from the run-time's arena below 4 GiB (see arena in runtime.h), and every store goes through
// rt_addr32(), which refuses an address that does not fit.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The longest program or entry name the run-time accepts (bytes, without the terminator).
inline constexpr std::size_t kRtNameMax = 64;

// ---- Status and context --------------------------------------------------------------------------------------

// Per-thread status block: the call routines set `error` to 105, 173 or 179.
struct RtStatusBlock {
    int32_t error;
    char error_name[kRtNameMax + 1];  // the program or file a load error names
};

// Per-thread execution block: the name buffer of calls.
struct RtExecBlock {
    char name[kRtNameMax + 1];
    uint32_t name_length;
};

struct RtInterpBlock;

// The run-time's thread context (one per thread in langrt_mt, one per process in langrt_st).
struct RtContext {
    RtInterpBlock* interp;  // 0 until the interpreter first attaches it
    RtStatusBlock* status;
    RtExecBlock* exec;
    void* current_program;  // entry record of the innermost active run, or null
    int32_t trap_request;   // the next run entered arms a hard error frame (langrt_call_trapping)
    int32_t trapped_error;  // the error a hard error frame took, or 0
};

// ---- Interpreter block -----------------------------------------------------------------------------------------

// Operand area (nine 32-bit words): address, index, length, end address, digits, scale word (20 minus the
// decimal places), control-string or literal address and length, data kind and flags.
struct RtOperandArea {
    uint32_t address;
    uint32_t index;
    uint32_t length;
    uint32_t end;
    uint32_t digits;
    uint32_t scale;
    uint32_t control_address;
    uint32_t control_length;
    uint32_t kind;  // data kind in the low byte; 0x4000 list item; 0x80/0x81 4/8-byte address value
};

inline constexpr std::size_t kRtWorkAreaSize = 1430;
inline constexpr std::size_t kRtStackLimitOffset = 1380;

struct RtInterpBlock {
    void* current_entry;
    uint32_t pending_call;
    uint8_t* work_area;  // kRtWorkAreaSize bytes from the arena, allocated on first entry
    uint8_t* stack_top;
    uint8_t* stack_limit;  // work_area + kRtStackLimitOffset
    int32_t initialised;
    RtOperandArea operand[2];
    int32_t request;  // posted by CBL_SETJUMP / CBL_LONGJUMP for the opcode loop
    uint32_t request_arg;
    int32_t saved_ext_status;
    int32_t in_error;
    int32_t pending_kind;  // the sub-code of the last 0xA7 the loop ran in the thread's innermost run (0: none)
    int32_t cycle_result;  // the debugger's one-cycle arithmetic: 1 when its result did not fit the target
};

// ---- Streams and load requests -----------------------------------------------------------------------------------

struct RtStream;
struct RtStreamOps {
    // Reads up to `length` bytes at the current position; the count read, or -1 on an I/O error.
    int64_t (*read)(RtStream* stream, void* buffer, int64_t length);
    // Moves to `position`; 0 on success.
    int (*seek)(RtStream* stream, int64_t position, int, int, int);
    // Frees the stream.
    void (*release)(RtStream* stream);
    // The size of the underlying file in bytes, or -1 when unknown.
    int64_t (*size)(RtStream* stream);
};
struct RtStream {
    const RtStreamOps* ops;
};

// Load request states.
enum : int32_t { kRtStateLoadedByOther = 0, kRtStateFailed = 2, kRtStateOtherMayTry = 5 };

struct RtRequestStatus {
    int32_t state;
    const char* file_name;
    int32_t error;                    // 0 = none
    char error_name[kRtNameMax + 1];  // the item a failing external names (118, 119, 227)
};

// The run-time's request to the loader. The loader releases the stream when it succeeds; on failure the
// caller still owns it.
struct RtLoadRequest {
    RtStream* stream;
    RtRequestStatus* status;
    void* result;                // the entry record matching the requested name
    const char* requested_name;  // the program name asked for (null: the file's own name)
};

// Code-file record: the parts of a program file name.
struct RtCodeFile {
    const char* directory;
    uint32_t directory_length;
    const char* program_name;
    uint32_t program_name_length;
    const char* requested_name;
    uint32_t requested_name_length;
    const char* extension;
    uint32_t extension_length;
};

// ---- Entry records -------------------------------------------------------------------------------------------

struct RtEntryHead;

// The record call-back: the run-time's way into an entry. Returns the value left by the run.
using RtRecordCallback = int (*)(RtContext* ctx, RtEntryHead* entry, int argc, void** argv);

// The loader call-backs each entry record carries (eight slots).
struct RtLoaderCallbacks {
    int (*reregister)(RtContext* ctx, RtEntryHead* except);                   // 1
    void* (*load_segment)(RtContext* ctx, RtEntryHead* entry, int segment);   // 2: base of the segment or null
    int (*cancel)(RtContext* ctx, RtEntryHead* entry, int mode);              // 3: 0 when cancelled
    int (*param_info)(RtEntryHead* entry, int32_t* count, int32_t* value20);  // 4
    RtEntryHead* (*next_entry)(RtEntryHead* any, RtEntryHead* previous);      // 5: null starts, null ends
    void* slot6;
    void* (*load_record)(RtEntryHead* entry);  // 7
    void* slot8;
    int (*pass_value)(RtEntryHead* entry, int value);  // the entry's load record and the value to rtEntry2077
};

inline constexpr uint32_t kRtRequestType = 0x80010202u;
inline constexpr uint32_t kRtHandleIntermediate = 0x80000000u;
inline constexpr uint32_t kRtHandleNative = 0x40000000u;

// The first member of every entry record: what the run-time reads.
struct RtEntryHead {
    char name[kRtNameMax + 1];  // empty for the unnamed (primary) entry
    uint32_t name_length;
    uint32_t request_type;      // kRtRequestType
    RtRecordCallback callback;  // null until the interpreter can run entries
    const RtLoaderCallbacks* callbacks;
    void* load_record;
    int32_t active_runs;  // runs in progress; a program with active runs is not cancelled
    uint8_t space;        // the program's space character: 0x20, or 0x40 in an EBCDIC program
    void* routine;        // a native routine's handle (request_type kRtHandleNative): the routine; else null
};

// What an interpreter library exports as `_hBdllinfo`: the run-time calls every routine of the null-terminated
// list `initialisers` once, right after it has loaded the library.
struct RtDllInfo {
    uint32_t version;  // 0x01000000
    uint32_t reserved1;
    uint32_t reserved2;
    void (*const* initialisers)(void);
    void (*const* second_list)(void);  // empty
    const int32_t* pair;               // (0, -1)
    uint32_t reserved6;
    void* zero_area;
};

}  // extern "C"

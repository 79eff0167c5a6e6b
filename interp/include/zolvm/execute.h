// Running intermediate code: the activation frame of one run of an entry, the opcode descriptor table, the skip
// scanner and the run entry the run-time calls.
//
// Every run of an entry (a call, a nested call of the same program, a run on another thread) gets a Frame of its
// own on the stack of the run entry: its control stack, perform state, return-code area and the jump buffers that
// end it. Nothing of a run is kept in the shared entry or load record, so recursion and threads cannot see each
// other's state. The frames of one thread are chained from the innermost outwards.
//
// Unwinding (goback, exit program, an error frame) is a longjmp to a buffer of the innermost frame. It only ever
// crosses the opcode loop and its handlers, which own no object with a destructor and hold no lock.
#pragma once

#include "zolvm/operand.h"
#include "zolvm/records.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>

namespace zolvm {

inline constexpr uint32_t kControlStackBytes = 12 * 1024;  // 1024 perform entries
inline constexpr uint32_t kPerformEntry = 12;
inline constexpr uint32_t kSavedAccumulatorEntry = 36;
inline constexpr int kBuiltinParams = 255;     // parameters that fit the built-in areas
inline constexpr int kMaxCallParams = 0x3FFF;  // the most a two-byte parameter count can say

// The call frame an 0xE4 sequence builds, its parameters passed as pointers (a by-value parameter as its value in
// the pointer). Up to 255 fit the built-in areas; a longer list gets an area from the arena, freed when the call
// returns or the run ends.
struct CallFrame {
    bool open;
    uint16_t option;  // the frame's flags: bit 0 an exception clause; 4, 8 the first, second return-code area
    int32_t declared;
    int32_t count;
    void** args;       // builtin_args or the allocated area
    uint64_t* values;  // by-content copies and by-value numbers
    void* allocated;   // the arena area of a long list, or null
    void* items;       // new items (parameter kind 7) chained through their first word, freed with the frame
    CallFrame* outer;  // the frame that was being built when this one was opened inside it, or null
    void* builtin_args[kBuiltinParams];
    uint64_t builtin_values[kBuiltinParams];
};

// Runs one thread may have active at once, one inside another (each takes the C stack a frame needs).
inline constexpr uint32_t kMaxRunDepth = 200;

// Jump buffers a run remembers having set; a run that sets more forgets the oldest.
inline constexpr uint32_t kJumpBuffers = 32;

struct Frame {
    RtContext* ctx;
    EntryRecord* entry;
    LoadRecord* record;
    Frame* outer;  // the thread's next outer run
    uint32_t depth;  // runs on the thread's stack, this one included
    Activation activation;
    uint32_t params[kBuiltinParams];  // the caller's addresses, as 4-byte cells (a longer list: an arena area)
    uint32_t* params_allocated;

    int segment;  // current segment number
    const uint8_t* code_base;
    const uint8_t* code_end;
    uint32_t code_origin;  // the offset of code_base in the segment's code: 0 unless it is a query's window
    // The loop looks for the next window of a debugger query's code when an instruction starts at or beyond this
    // point; null until the loop first looks, the highest address for code held whole.
    const uint8_t* fetch_end;
    const uint8_t* saved_ip;
    int activations;  // nested activations of the loop on this frame

    uint32_t perform_depth;
    uint32_t perform_mark;
    uint32_t stack_top;  // bytes in use in `stack`
    uint32_t option;     // bit 0: size-error checking
    uint8_t status;      // bit 0: a size error happened; bit 1: the entry switch answered non-zero
    uint8_t* rc_area;    // the return-code area, or null
    uint8_t* rc2_area;   // the second return-code area, or null (frame flag 8 sends a call's value there)
    uint32_t rc_width;   // 2, 4 or 8, of both areas

    int32_t exit_value;
    bool soft_armed;
    bool hard_armed;
    jmp_buf run_jmp;   // ends the run: goback, exit program, an error with no frame to go to
    jmp_buf soft_jmp;  // the program's error frame (header byte 134 bit 2)
    jmp_buf hard_jmp;

    // The run's own copy of the overlay segment it is in (the program's overlay area is shared by every run of the
    // program, on every thread, and changes when one of them goes to another segment). Freed when the run ends.
    uint8_t* overlay_copy;
    int overlay_copy_segment;

    // The jump buffers this run set (their 4-byte cells, the latest last): only these may take it back.
    uint32_t jump_buffers[kJumpBuffers];
    uint32_t jump_buffer_count;

    const uint8_t* query_code;  // segment 100: a debugger query's code (null outside a query)
    uint32_t query_size;

    // The last name a frame call of this run looked up, and the entry found for it (a name that begins with "$"
    // is never kept). The entry is used again only while the run-time's registry still hands it out.
    char call_name[kRtNameMax + 1];
    RtEntryHead* call_handle;
    bool call_handle_native;  // a native routine's handle (lives as long as the process)

    CallFrame call;        // the first call frame, built in place
    CallFrame* call_top;   // a frame opened while another was being built (arena), or null: `call` is the top
    int call_nesting;      // frames opened inside others, in the current level
    int call_levels;       // levels begun at the nesting limit (see op_frame)
    uint8_t stack[kControlStackBytes];
};

// The calling thread's innermost run (zolvm_st: the process's), or null.
Frame* current_frame();

// Sets the context's interpreter block up on its first use: the work area, the stack limit inside it, and operand
// areas cleared. False when the work area cannot be had; nothing is raised, the caller reports it.
bool prepare_interp_block(RtContext* ctx);

// The code of overlay segment s for run f: the run's own copy, taken when the run first needs it. Null after
// raising the error (105, or the segment's load error).
const uint8_t* segment_code(Frame* f, int s);
// Frees what a run kept of its segments.
void release_segment_copy(Frame* f);

// The 16-bit descriptor of every opcode.
extern const uint16_t xe_opcode_desc_table[256];
inline constexpr uint16_t kUnusedOpcode = 0x003F;

// Skip-mode state of one activation of the loop.
struct SkipState {
    int32_t depth;
    int32_t nesting;
};

// Steps over one operand of kind 0-7 without resolving it. 0, or 161 when the operand runs past the end.
int xe_int_special_op(Cursor& c, int kind, const LoadRecord* record);

// One step of the skip scanner: steps over the instruction at the cursor and updates the skip state as the
// conditional opcodes ask. 0, or 161 for an unused opcode or sub-code (depth and nesting are then reset) or an
// instruction that runs past the end of the code. 0xA7 sub-code 6, which also runs in skip mode, is carried out
// by the loop before it calls this.
int skip_instruction(Cursor& c, const LoadRecord* record, SkipState& state);

// Runs the code of `frame` from its saved position until the run is left (see the run entry).
using StepFilter = uint32_t (*)(RtContext* ctx, const uint8_t* ip);
void xe_int_execute(RtContext* ctx, Frame* frame, StepFilter filter);

// Frees the area of a long parameter list, if the frame has one.
void release_call_area(CallFrame& call);
// Releases the run's call frames: the nested ones still open and the areas of the first.
void release_call_frames(Frame* f);

// The entry a frame call by `name` (trailing spaces cut) runs, with one run counted on it (the caller counts it
// off when the call returns): the run's cached entry when the name is the cached one and the registry still hands
// it out, else what the run-time's lookup (rtEntry901, zolvm_st rtEntry925) finds, kept for the next call unless
// the name begins with "$". Null when there is nothing to run: the status block holds the error and the name.
RtEntryHead* frame_call_target(RtContext* ctx, Frame* f, const char* name);
// A call frame's flags (the open step's option byte, and bits 8-11 with the frame flags word).
inline constexpr uint32_t kFrameException = 0x01;        // the exception clause, whatever the call's target
inline constexpr uint32_t kFrameExceptionByName = 0x02;  // the exception clause of a call whose target is a name
inline constexpr uint32_t kFrameFirstRc = 0x04;          // the call's value to the first return-code area
inline constexpr uint32_t kFrameSecondRc = 0x08;         // to the second
inline constexpr uint32_t kFrameAsks179 = 0x10;          // a program not found is 179 rather than 173

// A frame call that found nothing to run: the run-time is told (rtEntry914, zolvm_st rtEntry937). With the
// call's exception clause (`clause`) the status block's error moves into the program's hands (the value
// returned) and the status block is cleared; otherwise the error is raised as a load error naming the target,
// and the value is the error when that returns.
int32_t frame_call_failed(RtContext* ctx, const char* name, bool clause, int error);
// Calls a native routine's handle (request_type kRtHandleNative) through the run-time (rtEntry835).
int32_t call_native_entry(RtContext* ctx, Frame* f, RtEntryHead* handle, int argc, void** args);
// 0xD7: the numbered routine `name` through the run-time (rtEntry902, zolvm_st rtEntry926).
int32_t call_numbered(const char* name, int argc, void** args);

// The value in the frame's return-code area (0 when it has none).
uint32_t rc_fetch(const Frame* frame);

// The segment number of a debugger query's code.
inline constexpr int kQuerySegment = 100;

// Runs `size` bytes of query code as segment 100 of the program of entry `e`, under a frame of its own with the
// program's data, paragraphs and options, until the code's end (256), a goback or an error. Returns the value
// the frame was left with.
int32_t run_query(RtContext* ctx, EntryRecord* e, const uint8_t* code, uint32_t size);

}  // namespace zolvm

extern "C" {
// What the run-time reads when it loads this library: the fourth word lists the start-up initialisers.
[[gnu::visibility("default")]] extern const RtDllInfo _hBdllinfo;

// Installs the resolve hooks and the error-location hook into the run-time's slots.
[[gnu::visibility("default")]] void xe_start_up(void);

// Leaves the current run with its exit value (the run's return item); returns when no run is active.
[[gnu::visibility("default")]] void _hBiD790(void);

// The run-time's error hook: unwinds to the innermost run's hard or soft error frame, or returns.
[[gnu::visibility("default")]] void xe_error_hook(RtContext* ctx, void* program, int error, int file_status, int a,
                                                  int b);

// The generic entry: routine `index` (0-27) of the run-time with (a, b); an index above 27 raises 161.
[[gnu::visibility("default")]] int xe_generic_entry(RtContext* ctx, uint32_t index, int a, int b);

// The debugger's one-cycle entries: execute the one instruction at `code` (`length` bytes, short-form operand
// descriptors, at most 16384) for the program of entry `program` (null: the program that called the debugger,
// as the run-time tells it). Opcodes 0x80, 0x82, 0x88-0x8B, 0xA0, 0xA7, 0xB2, 0xB3, 0xB8, 0xB9 and 0xE6; any
// other raises 161. While the last 0xA7 the thread's run executed was sub-code 8, 0x88-0x8B check size errors
// and leave 1 (did not fit) or 0 in the interpreter block's cycle_result, which 0xA7 clears; otherwise 0xA7
// raises 161. hB_xe_onecycle tests the first operand of 0x80, 0x82, 0x88-0x8B and 0xB2 and answers 1 when its
// content is not valid for its kind, or when the de-editing of 0xE6 fails; _hBiD7B5 never tests.
// 0 otherwise; -1 after an error that returned.
[[gnu::visibility("default")]] int hB_xe_onecycle(RtEntryHead* program, const uint8_t* code, uint32_t length);
[[gnu::visibility("default")]] int _hBiD7B5(RtEntryHead* program, const uint8_t* code, uint32_t length);

// The debugger's query (Stepview): runs `code_length` bytes of query code read from virtual file `vfile` at
// `code_offset` under a load record and entry record of its own named "Stepview", built from the 256-byte
// program header `header` (options, level, character set, working-data size, return-code reference as a loaded
// program's), and a frame of its own whose error frame is always armed. The code is read a window at a time, as
// the run reaches it. Its first data area (header field 154 bytes, held whole) holds the file's bytes at
// `data_offset` (0xFFFFFFFF: the fill byte). A reference below 0xF000 is an
// offset into that area; 0xFFFF and 0xF000 and above are the debugger's, answered by
// `debugger_item(key, reference, offset)` with an address of the run-time's memory (anything else, or null, is a
// missing base: 203). Reaching the end of the code ends the query (0); a goback or an error ends it with that
// value (114 when it ends inside a perform of its own). `state_place(key)`, when given and when it answers a
// place, receives five words: the result, the frame's value (256 for a normal end), vfile, code_offset and
// code_length. A query started while another runs, and code or data the file does not hold (also when the
// run reaches a window it no longer holds), raise 114; 105 when no memory holds a window or the data.
[[gnu::visibility("default")]] int cob_db_runquery(uint32_t key, const uint8_t* header, uint32_t vfile,
                                                   uint32_t code_offset, uint32_t code_length, uint32_t data_offset,
                                                   void* (*debugger_item)(uint32_t key, uint32_t reference,
                                                                          uint32_t offset),
                                                   uint32_t* (*state_place)(uint32_t key));

// A query about a loaded program (a project routine beside the debugger's interface): `length` bytes of
// intermediate code read from virtual file `vfile` at `offset`, run as segment 100 of the program of entry
// `program` (null: the program that is running) under a frame of its own, with the program's data, paragraphs
// and options. Ends, answers and hands back state as cob_db_runquery.
[[gnu::visibility("default")]] int cob_db_runquery_program(uint32_t key, RtEntryHead* program, uint32_t vfile,
                                                           uint32_t offset, uint32_t length,
                                                           uint32_t* (*state_place)(uint32_t key));

// Post a jump request for the calling program's loop and return 0.
[[gnu::visibility("default")]] int CBL_SETJUMP(void* buffer);
[[gnu::visibility("default")]] int CBL_LONGJUMP(void* buffer);
}

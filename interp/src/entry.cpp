// The interpreter's face towards the run-time: start-up, the run entry of an entry record, entering a program,
// leaving a run, the error hook with its frames, the generic entry and the jump-request routines.
//
// A run's frame lives on the stack of the run entry. Its jump buffers are set in small functions of their own
// (protected_run, xe_int_enter) so that no local of a function that calls setjmp changes between the setjmp and a
// longjmp back to it. The record's lock is held only while shared set-up is done (the first data area), never for
// the run itself: a program that calls itself, directly or through another, must be able to run again.
#include "variant.h"
#include "zolvm/execute.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "langrt/langrt.h"

namespace zolvm {

namespace {

constexpr int kNoMemory = 105;
constexpr int kStackFull = 154;
constexpr int kBadCode = 161;
constexpr uint32_t kExtendedFileStatus = 0x400000;  // program option bit 22 (header byte 142 bit 0)
constexpr int kNotAllowed = 175;
constexpr int kParamTooLong = 103;
constexpr int kMayNotRun = 166;
constexpr int32_t kUserUnwind = -513;

#if ZOLVM_MULTI_THREADED
thread_local Frame* t_frame = nullptr;
#else
Frame* t_frame = nullptr;
#endif

void* resolve_for_entry(void* entry, uint32_t reference) {
    auto* e = static_cast<EntryRecord*>(entry);
    if (!e) return nullptr;
    return hBt_xe_int_drt_resolve(nullptr, e->load_record, reference, 0, 4, 0);
}

int describe_position(RtContext*, char* text, size_t size) {
    const Frame* f = t_frame;
    if (!f || !f->record) return 0;
    // From the start of the segment's code: a debugger query's window begins at code_origin.
    const long offset =
        f->saved_ip && f->code_base ? static_cast<long>(f->code_origin + (f->saved_ip - f->code_base)) : 0;
    const char* name = f->entry->head.name[0] ? f->entry->head.name : f->record->entry_area.program_name;
    const int n =
        std::snprintf(text, size, "program %s, segment %d, offset 0x%04lX", name ? name : "?", f->segment, offset);
    return n < 0 ? 0 : n >= static_cast<int>(size) ? static_cast<int>(size) - 1 : n;
}

// The item of return-code reference `ref` when it holds `width` bytes, else null.
static uint8_t* return_code_area(Frame* f, uint32_t ref, uint32_t width) {
    if (ref == kRefNone) return nullptr;
    int error = 0;
    const uint8_t* end = nullptr;
    auto* area =
        static_cast<uint8_t*>(resolve_reference(f->record, &f->activation, ref, 0, res::kPresent, &error, &end));
    if (error || !area || (end && static_cast<size_t>(end - area) < width)) return nullptr;
    return area;
}

// The return-code area named by header field 118, and the second one of field 122, with the width the attribute
// word gives.
void bind_return_code(Frame* f) {
    LoadRecord* r = f->record;
    const uint32_t ref = r->entry_area.value118;
    if (ref == kRefNone && r->second_return_code == kRefNone) return;
    uint32_t width;
    switch (r->value100 & 0x300) {
        case 0:
            width = 2;
            break;
        case 0x100:
            width = 4;
            break;
        case 0x200:
            width = 8;
            break;
        default:
            rtInternalError(200, 0, "xeinterp", __FILE__, __LINE__);
            return;
    }
    f->rc_area = return_code_area(f, ref, width);
    f->rc2_area = return_code_area(f, r->second_return_code, width);
    f->rc_width = width;
}

// Enters the program at the entry's code (the segment brought in first) and runs it. An unwind to the error
// frame ends the run with the value the error hook delivered: going on at the failing instruction would only
// raise the same error again.
void xe_int_enter(RtContext* ctx, Frame* f) {
    if (!prepare_interp_block(ctx)) {
        rtEntry792(kNoMemory, "xeinterp");
        f->exit_value = kNoMemory;
        return;
    }
    RtInterpBlock* ib = ctx->interp;
    EntryRecord* e = f->entry;
    LoadRecord* r = f->record;
    uint32_t size;
    if (e->segment == 0) {
        f->code_base = r->main_image;
        size = r->data.main_size;
    } else {
        const uint8_t* code = segment_code(f, e->segment);
        if (!code) {
            f->exit_value = langrt_last_error();
            return;
        }
        f->code_base = code;
        size = r->segment_sizes[e->segment - kFirstOverlaySegment];
    }
    f->segment = e->segment;
    f->code_end = f->code_base + size;
    if (e->code_offset >= size) {
        hBt_execerr(kBadCode);
        f->exit_value = kBadCode;
        return;
    }
    f->saved_ip = f->code_base + e->code_offset;
    f->stack_top = 0;
    f->perform_depth = 0;
    f->perform_mark = 0;
    ib->stack_top = f->stack;
    // A run starts with no index pending: one left by an instruction that an error cut short is not this run's.
    ib->operand[0].index = 0;
    ib->operand[1].index = 0;
    ib->pending_kind = 0;
    if (r->option134 & 4) {
        f->soft_armed = true;
        if (setjmp(f->soft_jmp) != 0) return;
    }
    if ((r->option134 & 1) && !rtGlobalState.start_options) {
        hBt_execerr(kNotAllowed);
        f->exit_value = kNotAllowed;
        return;
    }
    xe_int_execute(ctx, f, nullptr);
    f->exit_value = static_cast<int32_t>(rc_fetch(f));
}

// The run frame, and the hard error frame when the run-time asked for one: an error taken by it ends the run
// with the error's number (the error hook stored it as the exit value).
void protected_run(RtContext* ctx, Frame* f, bool hard) {
    if (setjmp(f->run_jmp) != 0) return;
    if (hard) {
        if (setjmp(f->hard_jmp) != 0) {
            f->hard_armed = false;
            return;
        }
        f->hard_armed = true;
    }
    xe_int_enter(ctx, f);
    f->hard_armed = false;
}

const LangrtRoutine kJumpRoutines[] = {
    {"CBL_SETJUMP", reinterpret_cast<void*>(&CBL_SETJUMP)},
    {"CBL_LONGJUMP", reinterpret_cast<void*>(&CBL_LONGJUMP)},
};

std::once_flag g_started;

// The request goes to the calling program's context (zolvm_st: the process's), where its loop completes it.
int post_request(void* buffer, int32_t request) {
    RtContext* ctx = nullptr;
    if (kMultiThreaded) rtFindCallingProgram(&ctx);
    ctx = context_of(ctx);
    ctx->interp->request = request;
    ctx->interp->request_arg = rt_addr32(buffer);
    return 0;
}

// ---- Debugger queries ----

constexpr int kQueryState = 114;
constexpr int32_t kQueryEnd = 256;

// The end call-back of a query: reaching the end of the query's code ends it with 256, once every perform the
// query started has returned; a query that ends inside one of its performs is a state mismatch (114).
uint32_t query_end(RtContext*, const uint8_t* ip) {
    Frame* f = t_frame;
    if (!f || f->segment != kQuerySegment || ip < f->code_end) return 0;
    f->saved_ip = ip;
    if (f->perform_depth != 0) {
        hBt_execerr(kQueryState);
        f->exit_value = kQueryState;
    } else {
        f->exit_value = kQueryEnd;
    }
    longjmp(f->run_jmp, 1);
}

// The query's frames: the run frame, and its error frame, always armed.
void query_protected(RtContext* ctx, Frame* f) {
    if (setjmp(f->run_jmp) != 0) return;
    f->soft_armed = true;
    if (setjmp(f->soft_jmp) != 0) return;
    xe_int_execute(ctx, f, query_end);
}

}  // namespace

const uint8_t* segment_code(Frame* f, int s) {
    if (f->overlay_copy && f->overlay_copy_segment == s) return f->overlay_copy;
    LoadRecord* r = f->record;
    if (!f->overlay_copy) {
        const uint32_t size = r->entry_area.second_area_size;  // no segment is longer
        f->overlay_copy = static_cast<uint8_t*>(rtAlloc(size ? size : 1, 0, nullptr, 0));
        if (!f->overlay_copy) {
            hBt_execerr(kNoMemory);
            return nullptr;
        }
    }
    f->overlay_copy_segment = 0;
    if (!copy_segment(f->ctx, &f->entry->head, s, f->overlay_copy)) return nullptr;
    f->overlay_copy_segment = s;
    return f->overlay_copy;
}

void release_segment_copy(Frame* f) {
    if (f->overlay_copy) rtFree(f->overlay_copy, 0, 1);
    f->overlay_copy = nullptr;
    f->overlay_copy_segment = 0;
}

Frame* current_frame() {
    return t_frame;
}

bool prepare_interp_block(RtContext* ctx) {
    RtInterpBlock* ib = ctx->interp;
    if (ib->initialised) return true;
    ib->work_area = static_cast<uint8_t*>(rtAlloc(kRtWorkAreaSize, 0, nullptr, 0));
    if (!ib->work_area) return false;
    ib->stack_limit = ib->work_area + kRtStackLimitOffset;
    std::memset(ib->operand, 0, sizeof ib->operand);
    ib->initialised = 1;
    return true;
}

namespace {
// Whether a registered entry bears `name` as the run-time's lookup compares names (case kept or not).
bool same_name(const RtEntryHead* head, const char* name) {
    const size_t n = std::strlen(name);
    if (n != head->name_length) return false;
    if (rtGlobalState.keep_case) return std::memcmp(head->name, name, n) == 0;
    for (size_t i = 0; i < n; ++i) {
        auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        if (up(head->name[i]) != up(name[i])) return false;
    }
    return true;
}
}  // namespace

RtEntryHead* frame_call_target(RtContext* ctx, Frame* f, const char* name) {
    const bool keep = name[0] != '$';
    if (keep && f->call_handle && std::strcmp(f->call_name, name) == 0) {
        if (f->call_handle_native) return f->call_handle;
        // Still registered, and still the entry of that name: a cancelled program's entry may have been freed (it
        // is not read before the registry has answered) and its place taken by another program's.
        if (RtEntryHead* head = langrt_claim_entry(f->call_handle)) {
            if (same_name(head, name)) return head;
            __atomic_sub_fetch(&head->active_runs, 1, __ATOMIC_ACQ_REL);
        }
    }
    f->call_handle = nullptr;
    RtEntryHead* head = kMultiThreaded ? rtEntry901(ctx, name) : rtEntry925(ctx, name);
    if (!head) return nullptr;
    if (head->request_type != kRtHandleNative) {
        // Counted while the call runs, so that the program is not cancelled meanwhile; an entry the registry
        // does not hold (taken out since) is not run.
        head = langrt_claim_entry(head);
        if (!head) {
            (kMultiThreaded ? rtEntry914 : rtEntry937)(ctx, name, kMayNotRun);
            return nullptr;
        }
    }
    if (keep) {
        std::snprintf(f->call_name, sizeof f->call_name, "%s", name);
        f->call_handle = head;
        f->call_handle_native = head->request_type == kRtHandleNative;
    }
    return head;
}

// A parameter as the entry's 32-bit cell. An address of program memory always fits one; a value passed by value
// (a frame parameter of kind 6, 16 or 17) is taken as it stands when it fits, and one that does not (an 8-byte
// value) can be no address of program memory, so the entry gets none for it, as for any number that is not one.
static uint32_t param_cell(const void* arg) {
    const auto value = reinterpret_cast<uintptr_t>(arg);
    return value > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(value);
}

int32_t frame_call_failed(RtContext* ctx, const char* name, bool clause, int error) {
    (kMultiThreaded ? rtEntry914 : rtEntry937)(ctx, name, error);
    RtStatusBlock* status = ctx->status;
    const int32_t value = status->error;
    if (clause) {
        status->error = 0;
        status->error_name[0] = '\0';
        return value;
    }
    return hBt_ld_error_name(value, name);
}

int32_t call_native_entry(RtContext* ctx, Frame* f, RtEntryHead* handle, int argc, void** args) {
    return rtEntry835(handle, argc, args, f, ctx);
}

int32_t call_numbered(const char* name, int argc, void** args) {
    return kMultiThreaded ? rtEntry902(name, argc, args) : rtEntry926(name, argc, args);
}

int32_t run_query(RtContext* ctx, EntryRecord* e, const uint8_t* code, uint32_t size) {
    LoadRecord* r = e->load_record;
    if (!working_data(r)) return hBt_execerr(kNoMemory);
    if (!prepare_interp_block(ctx)) return hBt_execerr(kNoMemory);
    RtInterpBlock* ib = ctx->interp;
    Frame frame;
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
    frame.ctx = ctx;
    frame.entry = e;
    frame.record = r;
    frame.outer = t_frame;
    frame.depth = t_frame ? t_frame->depth + 1 : 1;
    // The stopped run's parameters stay visible when the query is about the program that is running.
    const Activation* running = current_activation();
    if (running && running->entry && running->entry->load_record == r)
        frame.activation = *running;
    else
        frame.activation = Activation{e, nullptr, 0, nullptr};
    frame.activation.outer = nullptr;
    frame.call.args = frame.call.builtin_args;
    frame.call.values = frame.call.builtin_values;
    frame.query_code = code;
    frame.query_size = size;
    frame.segment = kQuerySegment;
    frame.code_base = code;
    frame.code_end = code + size;
    frame.saved_ip = code;
    bind_return_code(&frame);
    uint8_t* const outer_top = ib->stack_top;
    ib->stack_top = frame.stack;

    ActivationScope scope(&frame.activation);
    t_frame = &frame;
    query_protected(ctx, &frame);
    release_call_frames(&frame);
    release_segment_copy(&frame);
    t_frame = frame.outer;
    ib->stack_top = outer_top;
    return frame.exit_value;
}

}  // namespace zolvm

using namespace zolvm;

extern "C" {

void xe_start_up(void) {
    rtDynResolveHookSlot = hBt_xe_int_drt_resolve;
    rtResolveHookSlot2 = resolve_for_entry;
    rtErrorHookSlot = xe_error_hook;
    rtErrorWhereHook = describe_position;
    langrt_register_library(nullptr, kJumpRoutines, sizeof kJumpRoutines / sizeof kJumpRoutines[0]);
}

namespace {
void (*const kInitialisers[])(void) = {xe_start_up, nullptr};
void (*const kSecondList[])(void) = {nullptr};
const int32_t kPair[2] = {0, -1};
uint32_t g_zero_area[8];
}  // namespace

const RtDllInfo _hBdllinfo = {0x01000000, 0, 0, kInitialisers, kSecondList, kPair, 0, g_zero_area};

// The run entry: the record call-back of every entry. Runs the entry with the caller's arguments (addresses of
// the items passed) and returns the run's exit value.
int xe_record_callback(RtContext* ctx, RtEntryHead* head, int argc, void** argv) {
    std::call_once(g_started, xe_start_up);
    ctx = context_of(ctx);
    auto* e = reinterpret_cast<EntryRecord*>(head);
    LoadRecord* r = e->load_record;
    if (argc < 0 || argc > kMaxCallParams || (argc > 0 && !argv)) return hBt_execerr(kParamTooLong);
    // The run-time decides whether the program may run (an entry taken out of its registry may not).
    if (rtEntry918(ctx, head) != 0) return hBt_execerr(kMayNotRun);
    uint32_t* cells = nullptr;
    if (argc > kBuiltinParams) {
        cells = static_cast<uint32_t*>(rtAlloc(static_cast<size_t>(argc) * sizeof(uint32_t), 0, nullptr, 0));
        if (!cells) return hBt_execerr(kNoMemory);
    }
    // Each run takes its frame on the C stack: a run nested too deep is refused before the stack runs out.
    const uint32_t depth = t_frame ? t_frame->depth + 1 : 1;
    if (depth > kMaxRunDepth) {
        if (cells) rtFree(cells, 0, 1);
        return hBt_execerr(kStackFull);
    }
    if (!working_data(r)) {
        if (cells) rtFree(cells, 0, 1);
        return hBt_execerr(kNoMemory);
    }
    // The program's pointer cells get their items' addresses before its first run.
    if (const int error = set_pointer_table(r)) {
        if (cells) rtFree(cells, 0, 1);
        return hBt_execerr(error);
    }

    Frame frame;
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
    frame.ctx = ctx;
    frame.entry = e;
    frame.record = r;
    frame.outer = t_frame;
    frame.depth = depth;
    frame.params_allocated = cells;
    uint32_t* params = cells ? cells : frame.params;
    for (int i = 0; i < argc; ++i) params[i] = param_cell(argv[i]);
    frame.activation = Activation{e, params, static_cast<uint32_t>(argc), nullptr};
    frame.call.args = frame.call.builtin_args;
    frame.call.values = frame.call.builtin_values;
    bind_return_code(&frame);

    // A request for a hard error frame is for this run alone, not for the runs it starts.
    const bool hard = ctx->trap_request != 0;
    ctx->trap_request = 0;

    ActivationScope scope(&frame.activation);
    t_frame = &frame;
    // The run-time notes the program running on this thread (what rtFindCallingProgram answers) for the run.
    RtEntryHead* const outer_program = rtEntry788(ctx, head);
    if (rtLoadNotifyHook) rtLoadNotifyHook(ctx, 514, r, e, 0, 255, 0);
    // The last 0xA7 sub-code belongs to the innermost run: the run starts without one, and the caller finds its
    // own again when the run ends, however it ends.
    const int32_t outer_pending_kind = ctx->interp->pending_kind;
    protected_run(ctx, &frame, hard);
    ctx->interp->pending_kind = outer_pending_kind;
    rtEntry788(ctx, outer_program);
    release_call_frames(&frame);
    release_segment_copy(&frame);
    if (frame.params_allocated) rtFree(frame.params_allocated, 0, 1);
    t_frame = frame.outer;
    ctx->interp->stack_top = frame.outer ? frame.outer->stack + frame.outer->stack_top : nullptr;
    if (rtLoadNotifyHook) rtLoadNotifyHook(ctx, 515, r, e, 0, 255, 0);
    return frame.exit_value;
}

void _hBiD790(void) {
    Frame* f = t_frame;
    if (!f) return;
    f->exit_value = static_cast<int32_t>(rc_fetch(f));
    longjmp(f->run_jmp, 1);
}

// What an unwinding error leaves of the operand areas: no kind, and no index pending for the next item.
static void clear_operand_areas(RtInterpBlock* ib) {
    for (RtOperandArea& area : ib->operand) {
        area.kind = 0;
        area.index = 0;
    }
}

void xe_error_hook(RtContext* ctx, void*, int error, int file_status, int a, int b) {
    Frame* f = t_frame;
    if (!f) return;
    ctx = context_of(ctx);
    RtInterpBlock* ib = ctx->interp;
    if (f->hard_armed) {
        ib->in_error = 0;
        clear_operand_areas(ib);
        rtErrorLeaveThread();
        rtErrorLeave();
        f->exit_value = error;
        ctx->trapped_error = error;
        longjmp(f->hard_jmp, error ? error : 1);
    }
    if (!f->soft_armed) return;
    int32_t value = error;
    if (file_status) {
        // The extended file status goes to the frame when the run-time's switch or the program's own option
        // (bit 22) asks for it and one was reported with the error.
        const bool extended = rtGlobalState.file_status || (f->record->entry_area.options & kExtendedFileStatus);
        if (extended && ib->saved_ext_status)
            value = ib->saved_ext_status;
        else if (((error >> 8) & 0xFF) == 0x39)
            value = error & 0xFF;
        else
            value = 100;
    }
    // Unless the program's flags give every error to its error frame (bit 1), the user's error handler decides:
    // without one, or when it does not answer kUserUnwind, the hook returns and the run-time reports the error
    // itself (by its policy: the run ends with the error's report, or the error goes back to its caller).
    if (!(f->entry->option_flags & 2)) {
        if (!rtUserErrorHandler) return;
        if (rtUserErrorHandler(value, b ? b : a) != kUserUnwind) return;
    }
    ib->in_error = 0;
    clear_operand_areas(ib);
    rtErrorLeave();
    rtErrorLeaveThread();
    f->exit_value = value;
    longjmp(f->soft_jmp, 1);
}

int xe_generic_entry(RtContext* ctx, uint32_t index, int a, int b) {
    static constexpr RtGenericRoutine kGeneric[28] = {
        _hBgF800, _hBgF801, _hBgF802, _hBgF803, _hBgF804, _hBgF805, _hBgF806, _hBgF807, _hBgF808, _hBgF809,
        _hBgF80A, _hBgF80B, _hBgF80C, _hBgF80D, _hBgF80E, _hBgF80F, _hBgF810, _hBgF811, _hBgF812, _hBgF813,
        _hBgF814, _hBgF815, _hBgF816, _hBgF817, _hBgF818, _hBgF819, _hBgF81A, _hBgF81B};
    context_of(ctx);
    if (index >= std::size(kGeneric)) {
        hBt_execerr(kBadCode);
        return 0;
    }
#if ZOLVM_MULTI_THREADED
    rtLockAcquire(&rtGlobalLock);
    const int result = kGeneric[index](a, b);
    rtLockRelease(&rtGlobalLock);
#else
    const int result = kGeneric[index](a, b);
#endif
    // Only the routines 15 to 21 and 24 answer with a value; the others' results are not the caller's.
    return (index >= 15 && index <= 21) || index == 24 ? result : 0;
}

int CBL_SETJUMP(void* buffer) {
    return post_request(buffer, 4);
}

int CBL_LONGJUMP(void* buffer) {
    return post_request(buffer, 5);
}

}  // extern "C"

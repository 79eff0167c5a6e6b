// The debugger's entries: one instruction of a small set executed on behalf of a stopped program (an expression
// the debugger evaluates), and a whole query program run under a frame of its own.
//
// Both work on a program that is loaded (and usually stopped inside a run): its data areas, options and
// paragraphs. Neither changes the state of a run in progress: the one-cycle core keeps the interpreter block's
// operand areas and works with a frame of its own, and a query runs under its own frame with its own control
// stack.
#include "numeric.h"
#include "variant.h"
#include "zolvm/execute.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/byteorder.h"

#include "langrt/langrt.h"

namespace zolvm {

namespace {

constexpr int kBadCode = 161;
constexpr int kQueryState = 114;
constexpr int kNoMemory = 105;
constexpr int32_t kQueryEnd = 256;

// The entry that `program` names, or the program that called the debugger (the run-time's running program on
// this thread); null when neither is an entry of this interpreter.
EntryRecord* program_entry(RtEntryHead* program) {
    if (!program) program = rtFindCallingProgram(nullptr);
    if (program) return program->callback == xe_record_callback ? reinterpret_cast<EntryRecord*>(program) : nullptr;
    return nullptr;
}

// Decodes the short-form operand at *ip with `control` (0x1000 set, 0x2000 clear: the short form whatever the
// program's level). False after the decode raised its error.
bool decode_short(RtContext* ctx, const uint8_t** ip, const uint8_t* end, LoadRecord* r, uint32_t control) {
    return xe_decode_operand(ctx, ip, end, r, control) >= 0;
}

// The one-cycle core on a frame of its own; returns 1 when a tested operand failed its test, 0, or -1 after an
// error that returned.
int cycle(RtContext* ctx, EntryRecord* e, const uint8_t* code, uint32_t length, bool check, Frame& frame) {
    LoadRecord* r = e->load_record;
    const uint8_t* ip = code;
    const uint8_t* end = code + length;
    if (length == 0) return hBt_execerr(kBadCode), -1;
    const uint32_t opcode = *ip++;
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
    frame.ctx = ctx;
    frame.entry = e;
    frame.record = r;
    frame.code_base = code;
    frame.code_end = end;
    frame.saved_ip = ip;
    int32_t cond = 0;
    NumericEnv env;
    if (!numeric_env(env, ctx, &frame, &ip, &cond, 0)) return hBt_execerr(kNoMemory), -1;
    RtInterpBlock* ib = ctx->interp;
    int result = 0;
    int error = 0;
    const auto first_tested = [&] {
        if (check && numeric_invalid(ib->operand[0])) result = 1;
    };
    switch (opcode) {
        case 0x80:
        case 0x82:
        case 0x88:
        case 0x89:
        case 0x8A:
        case 0x8B:
            if (!decode_short(ctx, &ip, end, r, opcode == 0x80 ? 0x100B : 0x1029) ||
                !decode_short(ctx, &ip, end, r, 0x1019))
                return -1;
            first_tested();
            // With size errors checked in the stopped run (its last 0xA7 was sub-code 8) the arithmetic checks
            // them too, and leaves in the block whether its result did not fit (the target is then unchanged).
            if (opcode >= 0x88 && ib->pending_kind == 8) frame.option |= 1;
            error = numeric_op(env, opcode);
            if (opcode >= 0x88 && !error) ib->cycle_result = (frame.status & 1) ? 1 : 0;
            break;
        case 0xA0:
            if (!decode_short(ctx, &ip, end, r, 0x1008) || !decode_short(ctx, &ip, end, r, 0x1018)) return -1;
            error = attribute_op(env, 0xA0);
            break;
        case 0xB2:
        case 0xB3:
            if (!decode_short(ctx, &ip, end, r, opcode == 0xB2 ? 0x1029 : 0x100B) ||
                !decode_short(ctx, &ip, end, r, 0x101A))
                return -1;
            if (opcode == 0xB2) first_tested();
            // An alphanumeric-edited target is refused; a numeric-edited one gets the number edited.
            error = (ib->operand[1].kind & 2) ? kBadCode : attribute_op(env, 0xB3);
            break;
        case 0xB8:
            if (!decode_short(ctx, &ip, end, r, 0x101A)) return -1;
            error = attribute_op(env, 0xB8);
            break;
        case 0xB9:
            if (!decode_short(ctx, &ip, end, r, 0x1008) || !decode_short(ctx, &ip, end, r, 0x1019)) return -1;
            error = attribute_op(env, 0xB9);
            break;
        case 0xE6: {
            if (!decode_short(ctx, &ip, end, r, 0x100A) || !decode_short(ctx, &ip, end, r, 0x1019)) return -1;
            int failed = 0;
            error = deedit_op(env, &failed);
            if (check && failed) result = 1;
            break;
        }
        case 0xA7:
            // Only while the stopped run checks size errors: clears what the last arithmetic left in the block.
            if (ib->pending_kind != 8) {
                error = kBadCode;
                break;
            }
            ib->cycle_result = 0;
            break;
        default:
            error = kBadCode;  // not in the set
            break;
    }
    if (error == kNumericRaised) return -1;
    if (error) return hBt_execerr(error), -1;
    return result;
}

// The one-cycle instruction is copied into memory the operand areas can address (literals are read in place):
// one buffer per thread, kept for the next cycle, so that an error that unwinds leaves nothing behind.
constexpr uint32_t kMaxCycleLength = 16384;
#if ZOLVM_MULTI_THREADED
thread_local uint8_t* t_cycle_code = nullptr;
#else
uint8_t* t_cycle_code = nullptr;
#endif

int one_cycle(RtEntryHead* program, const uint8_t* code, uint32_t length, bool check) {
    RtContext* ctx = context_of(nullptr);
    EntryRecord* e = program_entry(program);
    if (!e || (!code && length) || length > kMaxCycleLength) return hBt_execerr(kBadCode), -1;
    if (!working_data(e->load_record) || !prepare_interp_block(ctx)) return hBt_execerr(kNoMemory), -1;
    if (!t_cycle_code) t_cycle_code = static_cast<uint8_t*>(rtAlloc(kMaxCycleLength, 0, nullptr, 0));
    if (!t_cycle_code) return hBt_execerr(kNoMemory), -1;
    if (length) std::memcpy(t_cycle_code, code, length);
    code = t_cycle_code;
    // The interpreter block's operand areas belong to the stopped run: kept, and given back afterwards.
    RtInterpBlock* ib = ctx->interp;
    RtOperandArea saved[2];
    std::memcpy(saved, ib->operand, sizeof saved);
    // The cycle's operands are the debugger's own: an index the stopped run left pending does not move them.
    for (RtOperandArea& area : ib->operand) area.index = 0;
    // An error the cycle raises may unwind the stopped run (its error frame takes it); nothing of the cycle's
    // own is then left to free.
    Frame frame;
    const int result = cycle(ctx, e, code, length, check, frame);
    std::memcpy(ib->operand, saved, sizeof saved);
    return result;
}

std::atomic<bool> g_query_running{false};

// Hands the five words of query state to the place the debugger's routine answers for its key.
void hand_back_state(uint32_t key, uint32_t* (*state_place)(uint32_t), int32_t result, int32_t value,
                     uint32_t vfile, uint32_t offset, uint32_t length) {
    if (!state_place) return;
    if (uint32_t* state = state_place(key)) {
        state[0] = static_cast<uint32_t>(result);
        state[1] = static_cast<uint32_t>(value);
        state[2] = vfile;
        state[3] = offset;
        state[4] = length;
    }
}

// Runs query code under the query's own frame with the stopped run's pending indexes kept aside.
int32_t run_query_code(RtContext* ctx, EntryRecord* e, const uint8_t* code, uint32_t length) {
    RtOperandArea* areas = ctx->interp->operand;
    const uint32_t pending[2] = {areas[0].index, areas[1].index};
    areas[0].index = areas[1].index = 0;
    const int32_t value = run_query(ctx, e, code, length);  // errors inside end the query's own frame
    areas[0].index = pending[0];
    areas[1].index = pending[1];
    return value;
}

constexpr char kQueryName[] = "Stepview";

// The query's code is read from its virtual file a window at a time (kQueryCodeWindow bytes), placed on a step of
// kQueryCodeStep one to two steps before the position asked for, so that a loop whose jumps cross the window's
// end finds the code behind as well. The window grows for an instruction longer than it (a long text shown, a
// long table) and keeps that size until the query ends.
static_assert(kQueryCodeWindow - 2 * kQueryCodeStep >= 2 * kCodeWindowMargin, "room ahead after a move");

struct QueryCode {
    CodeWindow window;  // first: the loop's view
    uint32_t vfile;
    uint32_t offset;  // of the code in the file
    uint8_t* block;   // arena memory: literals in the code are used in place
    uint32_t capacity;
};

// The code-fetch call-back.
int fetch_code(CodeWindow* window, uint32_t at, uint32_t length) {
    auto* q = reinterpret_cast<QueryCode*>(window);
    uint32_t start = at - at % kQueryCodeStep;
    start = start >= kQueryCodeStep ? start - kQueryCodeStep : 0;
    const uint64_t end =
        std::min<uint64_t>(std::max<uint64_t>(uint64_t{start} + kQueryCodeWindow, uint64_t{at} + length), window->size);
    const auto bytes = static_cast<uint32_t>(end - start);
    window->length = 0;
    if (bytes > q->capacity) {
        rtFree(q->block, 0, 1);
        q->block = static_cast<uint8_t*>(rtAlloc(bytes, 0, nullptr, 0));
        q->capacity = q->block ? bytes : 0;
        window->bytes = q->block;
        if (!q->block) return kNoMemory;
    }
    if (CBL_READ_VFILE(q->vfile, q->offset + start, bytes, q->block) != 0) return kQueryState;
    window->origin = start;
    window->length = bytes;
    return 0;
}

}  // namespace

}  // namespace zolvm

using namespace zolvm;

extern "C" {

int hB_xe_onecycle(RtEntryHead* program, const uint8_t* code, uint32_t length) {
    return one_cycle(program, code, length, true);
}

int _hBiD7B5(RtEntryHead* program, const uint8_t* code, uint32_t length) {
    return one_cycle(program, code, length, false);
}

int cob_db_runquery_program(uint32_t key, RtEntryHead* program, uint32_t vfile, uint32_t offset, uint32_t length,
                            uint32_t* (*state_place)(uint32_t key)) {
    RtContext* ctx = context_of(nullptr);
    EntryRecord* e = program_entry(program);
    if (!e) return hBt_execerr(kBadCode);
    if (!prepare_interp_block(ctx)) return hBt_execerr(kNoMemory);
    // One query at a time in a process: its code buffer is the module's.
    if (g_query_running.exchange(true)) return hBt_execerr(kQueryState);
    uint8_t* code = length ? static_cast<uint8_t*>(rtAlloc(length, 0, nullptr, 0)) : nullptr;
    int32_t value = kQueryEnd;
    int error = 0;
    if (length && !code)
        error = kNoMemory;
    else if (length && CBL_READ_VFILE(vfile, offset, length, code) != 0)
        error = kQueryState;
    else if (length)
        value = run_query_code(ctx, e, code, length);  // the stopped run's pending indexes wait, untouched
    if (code) rtFree(code, 0, 1);
    ctx->interp->operand[0].kind = 0;
    g_query_running.store(false);
    if (error) {
        // Raised only once the query's resources are given back: the error may unwind the stopped run.
        hBt_execerr(error);
        value = error;
    }
    const int32_t result = value == kQueryEnd ? 0 : value;
    hand_back_state(key, state_place, result, value, vfile, offset, length);
    return result;
}

int cob_db_runquery(uint32_t key, const uint8_t* header, uint32_t vfile, uint32_t code_offset, uint32_t code_length,
                    uint32_t data_offset, void* (*debugger_item)(uint32_t key, uint32_t reference, uint32_t offset),
                    uint32_t* (*state_place)(uint32_t key)) {
    RtContext* ctx = context_of(nullptr);
    if (!header) return hBt_execerr(kBadCode);
    if (!prepare_interp_block(ctx)) return hBt_execerr(kNoMemory);
    if (g_query_running.exchange(true)) return hBt_execerr(kQueryState);

    // The query's load record and entry record, named "Stepview", built from the header the debugger gives.
    LoadRecord record{};
    copy_header(header, &record, 0);
    record.kind = kKindIntermediate;
    record.level = header[hdr::kLevel];
    std::memcpy(record.header, header, kBlockSize);
    record.entry_area.back = &record;
    record.entry_area.program_name = kQueryName;
    record.entry_area.fill = (header[hdr::kCharset] & 0x80) ? 0x40 : 0x20;
    record.entry_area.resolver = hBt_xe_int_drt_resolve;
    record.path_name = kQueryName;
    record.data.run_unit = -1;
    record.data.working_size = zv::base::load_be32(header + hdr::kStored154);
    record.query = true;
    record.query_item = debugger_item;
    record.query_key = key;
    lock_create(&record.lock);
    EntryRecord entry{};
    std::snprintf(entry.head.name, sizeof entry.head.name, "%s", kQueryName);
    entry.head.name_length = sizeof kQueryName - 1;
    entry.head.request_type = kRtRequestType;
    entry.head.load_record = &record;
    entry.head.space = record.entry_area.fill;
    entry.owner = &record.entry_area;
    entry.load_record = &record;
    entry.nesting_limit = 1;

    // The two cache buffers: a window on the query's code (the file must hold its last byte), and its data (the
    // first data area, held whole since the query writes it and an instruction may use any two of its items: its
    // bytes read from the file at `data_offset`, or the fill byte when that is 0xFFFFFFFF).
    const uint32_t data_size = record.data.working_size;
    int error = 0;
    int32_t value = kQueryEnd;
    QueryCode code{};
    code.window.fetch = fetch_code;
    code.window.size = code_length;
    code.vfile = vfile;
    code.offset = code_offset;
    uint8_t last = 0;
    if (uint64_t{code_offset} + code_length > UINT32_MAX + uint64_t{1} ||
        (code_length && CBL_READ_VFILE(vfile, code_offset + code_length - 1, 1, &last) != 0)) {
        error = kQueryState;
    } else {
        record.working_data = static_cast<uint8_t*>(rtAlloc(data_size ? data_size : 1, 0, nullptr, 0));
        error = record.working_data ? 0 : kNoMemory;
        if (!error) {
            std::memset(record.working_data, record.entry_area.fill, data_size);
            if (data_offset != 0xFFFFFFFFu && data_size &&
                CBL_READ_VFILE(vfile, data_offset, data_size, record.working_data) != 0)
                error = kQueryState;
        }
        if (!error && code_length) error = fetch_code(&code.window, 0, 0);
    }
    record.query_window = &code.window;
    if (!error && code_length) value = run_query_code(ctx, &entry, code.window.bytes, code.window.length);
    if (code.block) rtFree(code.block, 0, 1);
    if (record.working_data) rtFree(record.working_data, 0, 1);
    lock_destroy(&record.lock);
    ctx->interp->operand[0].kind = 0;
    g_query_running.store(false);
    if (error) {
        hBt_execerr(error);  // raised once the query's resources are given back: it may unwind the stopped run
        value = error;
    }
    const int32_t result = value == kQueryEnd ? 0 : value;
    hand_back_state(key, state_place, result, value, vfile, code_offset, code_length);
    return result;
}

}  // extern "C"

// Fuzz target: one instruction of the numeric or attribute-selected families, its operands decoded by the real
// decoder against a program with items of every numeric, edited and alphanumeric kind
// (numeric_fuzz_program.ics, assembled at start-up), then carried out by the numeric engine. Whatever the bytes,
// the instruction either runs or ends in a run-time error: it never reads or writes outside the program's areas
// or the code it was given.
//
// Input: a flag byte (bit 0 size-error checking, bit 1 the run-time's data check, bit 2 its divide check), then
// the instruction.
#include "icasm/assembler.h"
#include "langrt/langrt.h"
#include "numeric.h"
#include "zolvm/execute.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace zolvm;

namespace {

struct Program {
    EntryRecord* entry = nullptr;
    zolvm::Frame* frame = nullptr;
    uint8_t* code = nullptr;  // arena memory: literals in code are addressed through 32-bit cells
};

constexpr size_t kMaxCode = 4096;

Program load_program() {
    Program p;
    langrt_set_error_policy(kRtErrorsReturn);
    std::ifstream in(NUMERIC_FUZZ_PROGRAM);
    std::stringstream text;
    text << in.rdbuf();
    zv::icasm::AssembleResult r = zv::icasm::assemble(text.str());
    if (!r.image) {
        std::fprintf(stderr, "numeric fuzz: the program does not assemble\n");
        std::abort();
    }
    static std::vector<uint8_t> bytes = r.image->program;
    RtRequestStatus status{};
    status.file_name = "/fuzz/FUZZ.int";
    RtLoadRequest request{langrt_memory_stream(bytes.data(), bytes.size()), &status, nullptr, "FUZZ"};
    if (hBt_ld_int_load(nullptr, &request) != 1) std::abort();
    if (request.stream) request.stream->ops->release(request.stream);
    p.entry = static_cast<EntryRecord*>(request.result);
    if (!working_data(p.entry->load_record)) std::abort();
    p.frame = static_cast<zolvm::Frame*>(std::calloc(1, sizeof(zolvm::Frame)));
    p.code = static_cast<uint8_t*>(rtAlloc(kMaxCode, 0, nullptr, 0));
    RtContext* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    if (!ctx) std::abort();
    if (!ctx->interp) ctx->interp = static_cast<RtInterpBlock*>(rtGetThreadData(rtInterpBlockKey, ctx, 0));
    if (!p.frame || !p.code || !prepare_interp_block(ctx)) std::abort();
    return p;
}

bool numeric_family(uint32_t op) {
    return (op >= 0x80 && op <= 0x83) || (op >= 0x88 && op <= 0x95) || op == 0x97 || (op >= 0x9C && op <= 0x9F) ||
           op == 0xA6 || op == 0xAF;
}
bool attribute_family(uint32_t op) {
    return op == 0xA0 || op == 0xA2 || op == 0xA3 || (op >= 0xA8 && op <= 0xAB) || (op >= 0xB0 && op <= 0xBF) ||
           op == 0xE6 || op == 0xF0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Program p = load_program();
    if (size < 2 || size - 1 > kMaxCode) return 0;
    const uint8_t flags = data[0];
    const size_t n = size - 1;
    std::memcpy(p.code, data + 1, n);
    RtContext* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    zolvm::Frame* f = p.frame;
    f->ctx = ctx;
    f->entry = p.entry;
    f->record = p.entry->load_record;
    f->code_base = p.code;
    f->code_end = p.code + n;
    f->option = flags & 1;
    f->status = 0;
    rtGlobalState.data_check = (flags >> 1) & 1;
    rtGlobalState.divide_check = (flags >> 2) & 1;

    const uint8_t* ip = p.code;
    const uint32_t opcode = *ip++;
    const bool sub21 = opcode == 0xA7 && n >= 2 && ip[0] == 21;
    if (!numeric_family(opcode) && !attribute_family(opcode) && !sub21) return 0;
    const uint16_t d = xe_opcode_desc_table[opcode];
    if (d & 0x8000) {
        if ((d & 0x0800) && xe_decode_operand(ctx, &ip, f->code_end, f->record, (d >> 8) & 0x7F) < 0) return 0;
        if ((d & 0x0008) && xe_decode_operand(ctx, &ip, f->code_end, f->record, d & 0x7F) < 0) return 0;
    }
    int32_t cond = 0;
    NumericEnv env;
    if (!numeric_env(env, ctx, f, &ip, &cond, 0)) std::abort();
    if (sub21) {
        ++ip;
        truncate_op(env);
    } else if (numeric_family(opcode)) {
        numeric_op(env, opcode);
    } else {
        attribute_op(env, opcode);
    }
    if (ip < p.code || ip > f->code_end) {
        std::fprintf(stderr, "numeric fuzz: the instruction pointer left the code\n");
        std::abort();
    }
    return 0;
}

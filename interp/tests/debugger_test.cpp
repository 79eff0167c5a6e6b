// The debugger's entries: one instruction executed for a loaded program (with and without the content test), and
// query code read from a virtual file and run as segment 100 under a frame of its own.
#include "fixture.h"
#include "icasm/assembler.h"
#include "zolvm/execute.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zolvm::test {
namespace {

// A level-3 program (short-form descriptors, as the one-cycle entries read them) whose paragraph CYCLES holds the
// instructions the tests hand to the debugger, and whose paragraph QUERY holds query code up to paragraph AFTER.
const char kProgram[] = R"(
program DBG
level 3
data
  X       display 5 dec 2          value 12.5
  Y       display 5 dec 2          value 1
  BAD     group                    value "1A"
    DIGITS display 2
  end
  T       alnum 6                  value "old"
  ED      edited "ZZ9.99-"
  GAPS    edited "XXBXX"
  COUNTER display 2                value 0
code
para MAIN
  goback  0
para CYCLES
  nmovl   7.25, X
  nmov    DIGITS, Y
  nadd    X, Y
  amove   "new", T
  nedit   X, ED
  neditl  -3.5, ED
  neditl  1, GAPS
  ncmp    X, Y
  deedit  ED, X
para QUERY
  naddl   1, COUNTER
  perform WORK
  display "query ran"
para AFTER
  goback  7
para FAIL
  class   0, T
para WORK
  naddl   10, COUNTER
)";

class DebuggerTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        zv::icasm::AssembleResult r = zv::icasm::assemble(kProgram);
        ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("dbg", r.errors);
        image_ = *r.image;
        loaded_ = load(image_.program, "/progs/DBG.int", "DBG");
        ASSERT_EQ(loaded_.result, 1) << loaded_.status.error;
        data_ = working_data(loaded_.record());
        ASSERT_NE(data_, nullptr);
    }
    void TearDown() override {
        unload(loaded_);
        RuntimeTest::TearDown();
    }
    std::string item(const char* name) {
        const auto& info = image_.items.at(name);
        return std::string(reinterpret_cast<const char*>(data_ + info.offset), info.length);
    }
    // The bytes of the instruction `index` of paragraph CYCLES (0 the first after its 0xD8).
    std::vector<uint8_t> cycle_instruction(size_t index) {
        const uint32_t start = loaded_.record()->entry_points[image_.paragraphs.at("CYCLES")] + 1;
        const auto& b = image_.root_boundaries;
        size_t i = 0;
        while (i < b.size() && b[i] != start) ++i;
        i += index;
        EXPECT_LT(i + 1, b.size());
        return {image_.root_code.begin() + b[i], image_.root_code.begin() + b[i + 1]};
    }
    // The code between the 0xD8 of paragraph `from` and the 0xD8 of paragraph `to`.
    std::vector<uint8_t> between(const char* from, const char* to) {
        const uint32_t a = loaded_.record()->entry_points[image_.paragraphs.at(from)] + 1;
        const uint32_t b = loaded_.record()->entry_points[image_.paragraphs.at(to)];
        return {image_.root_code.begin() + a, image_.root_code.begin() + b};
    }
    std::string shown() { return display_.text(); }
    zv::icasm::Image image_;
    LoadOutcome loaded_;
    uint8_t* data_ = nullptr;
    DisplayCapture display_;
};

int cycle(RtEntryHead* program, const std::vector<uint8_t>& code, bool check) {
    const auto n = static_cast<uint32_t>(code.size());
    return check ? hB_xe_onecycle(program, code.data(), n) : _hBiD7B5(program, code.data(), n);
}

TEST_F(DebuggerTest, OneCycleExecutesTheDebuggersInstructionsOnTheProgramsData) {
    RtEntryHead* p = loaded_.entry;
    EXPECT_EQ(cycle(p, cycle_instruction(0), true), 0);  // nmovl 7.25, X
    EXPECT_EQ(item("X"), "00725");
    EXPECT_EQ(cycle(p, cycle_instruction(2), true), 0);  // nadd X, Y
    EXPECT_EQ(item("Y"), "00825");
    EXPECT_EQ(cycle(p, cycle_instruction(3), true), 0);  // amove "new", T
    EXPECT_EQ(item("T"), "new   ");
    EXPECT_EQ(cycle(p, cycle_instruction(4), true), 0);  // nedit X, ED
    EXPECT_EQ(item("ED"), "  7.25 ");
    EXPECT_EQ(cycle(p, cycle_instruction(5), false), 0);  // neditl -3.5, ED
    EXPECT_EQ(item("ED"), "  3.50-");
}

TEST_F(DebuggerTest, OnlyTheCheckingEntryReportsAnInvalidFirstOperand) {
    RtEntryHead* p = loaded_.entry;
    const std::vector<uint8_t> move_bad = cycle_instruction(1);  // nmov DIGITS, Y with DIGITS = "1A"
    EXPECT_EQ(cycle(p, move_bad, false), 0);
    EXPECT_EQ(cycle(p, move_bad, true), 1);
    EXPECT_EQ(cycle(p, cycle_instruction(0), true), 0);  // a literal is not tested
    // De-editing: a text that does not match the picture is reported by the checking entry only.
    std::memcpy(data_ + image_.items.at("ED").offset, "  x.50 ", 7);
    EXPECT_EQ(cycle(p, cycle_instruction(8), false), 0);
    EXPECT_EQ(cycle(p, cycle_instruction(8), true), 1);
    std::memcpy(data_ + image_.items.at("ED").offset, " 12.50-", 7);
    EXPECT_EQ(cycle(p, cycle_instruction(8), true), 0);
    EXPECT_EQ(item("X"), "01250");  // an unsigned item keeps the magnitude
}

TEST_F(DebuggerTest, OneCycleRefusesWhatIsNotInItsSetAndKeepsTheOperandAreas) {
    RtEntryHead* p = loaded_.entry;
    RtContext* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    ASSERT_NE(ctx, nullptr);
    cycle(p, cycle_instruction(0), true);  // sets the block up
    ctx->interp->operand[0].kind = 0x77;
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
    };
    const Case cases[] = {
        {"a numeric compare", cycle_instruction(7)},
        {"an alphanumeric-edited target", cycle_instruction(6)},
        {"a sub-operation", {0xA7, 8}},
        {"an empty instruction", {}},
        {"a descriptor cut short", {0x80, 0x84}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cycle(p, c.code, true), -1) << c.what;
        EXPECT_EQ(langrt_last_error(), 161) << c.what;
        EXPECT_EQ(ctx->interp->operand[0].kind, 0x77u) << c.what;
    }
    const std::vector<uint8_t> ok = cycle_instruction(0);
    EXPECT_EQ(cycle(nullptr, ok, true), -1) << "no program given and none running";
}

TEST_F(DebuggerTest, AnIndexTheStoppedRunLeftPendingIsNeitherUsedNorLost) {
    RtEntryHead* p = loaded_.entry;
    RtContext* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    ASSERT_NE(ctx, nullptr);
    cycle(p, cycle_instruction(0), true);  // sets the block up
    // The block is the thread's: the indexes set here are taken back at the end, so that a later test on this
    // thread does not run with them pending.
    struct Restore {
        RtContext* ctx;
        decltype(ctx->interp->operand[0].index) first, second;
        ~Restore() {
            ctx->interp->operand[0].index = first;
            ctx->interp->operand[1].index = second;
        }
    } restore{ctx, ctx->interp->operand[0].index, ctx->interp->operand[1].index};
    ctx->interp->operand[0].index = 3;
    ctx->interp->operand[1].index = 2;
    EXPECT_EQ(cycle(p, cycle_instruction(3), true), 0);  // amove "new", T
    EXPECT_EQ(item("T"), "new   ");
    EXPECT_EQ(cycle(p, cycle_instruction(2), true), 0);  // nadd X, Y
    EXPECT_EQ(item("Y"), "00825");
    EXPECT_EQ(ctx->interp->operand[0].index, 3u);
    EXPECT_EQ(ctx->interp->operand[1].index, 2u);
}

// A stopped run that checks size errors (its last 0xA7 was sub-code 8) lets the debugger's arithmetic check them
// too: a result that does not fit leaves the target alone and 1 in the block, which the debugger's 0xA7 clears.
// While the run does not check them, the arithmetic cuts the digits as the run would, and 0xA7 is refused. The
// last sub-code is the run's own: a program it called in between (which turned size errors off for itself) leaves
// it as it was.
const char kSizesProgram[] = R"(
program SIZES
level 3
data
  X       display 5 dec 2          value 999.99
  Y       display 5 dec 2          value 1
code
para MAIN
  size.on
  call    "SIZECALLEE"
  call    "CYCLER"
  size.off
  call    "CYCLER"
  goback  0
para CYCLES
  nadd    X, Y
para END
)";

struct CyclerLog {
    std::vector<uint8_t> add;  // the instruction the routine has executed
    const uint8_t* y = nullptr;
    struct Step {
        int add_result, size_result, a7_result, a7_error, after_a7;
        std::string y;
    };
    std::vector<Step> steps;
} g_cycler;

int cycler() {
    auto* ib = static_cast<RtInterpBlock*>(rtGetThreadData(rtInterpBlockKey, nullptr, 0));
    CyclerLog::Step step{};
    step.add_result = cycle(nullptr, g_cycler.add, true);
    step.size_result = ib->cycle_result;
    step.y = std::string(reinterpret_cast<const char*>(g_cycler.y), 5);
    step.a7_result = cycle(nullptr, {0xA7}, false);
    step.a7_error = step.a7_result < 0 ? langrt_last_error() : 0;
    step.after_a7 = ib->cycle_result;
    g_cycler.steps.push_back(step);
    return 0;
}

const char kSizesCallee[] = R"(
program SIZECALLEE
level 3
code
para MAIN
  size.off
  goback  0
)";

TEST_F(RuntimeTest, TheDebuggersArithmeticChecksSizeErrorsWhileTheStoppedRunDoes) {
    zv::icasm::AssembleResult r = zv::icasm::assemble(kSizesProgram);
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("sizes", r.errors);
    LoadOutcome loaded = load(r.image->program, "/progs/SIZES.int", "SIZES");
    ASSERT_EQ(loaded.result, 1) << loaded.status.error;
    zv::icasm::AssembleResult c = zv::icasm::assemble(kSizesCallee);
    ASSERT_TRUE(c.image) << zv::icasm::format_diagnostics("callee", c.errors);
    LoadOutcome callee = load(c.image->program, "/progs/SIZECALLEE.int", "SIZECALLEE");
    ASSERT_EQ(callee.result, 1) << callee.status.error;
    const uint32_t start = loaded.record()->entry_points[r.image->paragraphs.at("CYCLES")] + 1;
    const uint32_t end = loaded.record()->entry_points[r.image->paragraphs.at("END")];
    g_cycler = CyclerLog{};
    g_cycler.add.assign(r.image->root_code.begin() + start, r.image->root_code.begin() + end);
    g_cycler.y = working_data(loaded.record()) + r.image->items.at("Y").offset;
    const LangrtRoutine routines[] = {{"CYCLER", reinterpret_cast<void*>(&cycler)}};
    ASSERT_EQ(langrt_register_library(nullptr, routines, 1), 0);
    EXPECT_EQ(loaded.entry->callback(nullptr, loaded.entry, 0, nullptr), 0);
    ASSERT_EQ(g_cycler.steps.size(), 2u);
    const CyclerLog::Step& checked = g_cycler.steps[0];
    EXPECT_EQ(checked.add_result, 0);
    EXPECT_EQ(checked.size_result, 1);  // 999.99 + 1.00 does not fit
    EXPECT_EQ(checked.y, "00100");      // and the target is unchanged
    EXPECT_EQ(checked.a7_result, 0);
    EXPECT_EQ(checked.after_a7, 0);
    const CyclerLog::Step& unchecked = g_cycler.steps[1];
    EXPECT_EQ(unchecked.add_result, 0);
    EXPECT_EQ(unchecked.size_result, 0);
    EXPECT_EQ(unchecked.y, "00099");  // the digits are cut
    EXPECT_EQ(unchecked.a7_result, -1);
    EXPECT_EQ(unchecked.a7_error, 161);
    unload(callee);
    unload(loaded);
}

// State words handed back by the query.
uint32_t g_state[5];
uint32_t* state_place(uint32_t key) {
    return key == 42 ? g_state : nullptr;
}

uint32_t vfile_with(const std::vector<uint8_t>& code) {
    uint32_t handle = 0, status = 0;
    EXPECT_EQ(CBL_OPEN_VFILE(&handle, &status), 0);
    EXPECT_EQ(CBL_WRITE_VFILE(handle, 3, static_cast<uint32_t>(code.size()), code.data()), 0);
    return handle;
}

TEST_F(DebuggerTest, AQueryRunsAsSegment100AndEndsAtTheEndOfItsCode) {
    const std::vector<uint8_t> query = between("QUERY", "AFTER");
    const uint32_t file = vfile_with(query);
    const auto n = static_cast<uint32_t>(query.size());
    EXPECT_EQ(cob_db_runquery_program(42, loaded_.entry, file, 3, n, state_place), 0);
    EXPECT_EQ(item("COUNTER"), "11");  // its own add, then the program's paragraph it performed
    EXPECT_EQ(shown(), "query ran\n");
    const uint32_t expected[5] = {0, 256, file, 3, n};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g_state[i], expected[i]) << i;
    // Again: nothing of the first query is left over.
    EXPECT_EQ(cob_db_runquery_program(0, loaded_.entry, file, 3, n, nullptr), 0);
    EXPECT_EQ(item("COUNTER"), "22");
    EXPECT_EQ(CBL_CLOSE_VFILE(file), 0);
}

TEST_F(DebuggerTest, AQueryEndsWithAGobackValueOrItsError) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        uint32_t offset;
        uint32_t length_extra;
        int result;
    };
    const std::vector<uint8_t> goback = between("AFTER", "FAIL");
    const std::vector<uint8_t> fail = between("FAIL", "WORK");
    const Case cases[] = {
        {"a goback", goback, 3, 0, 7},
        {"an error inside the query ends its own frame", fail, 3, 0, 161},
        {"code beyond the virtual file's end", goback, 3, 100, 114},
    };
    for (const Case& c : cases) {
        const uint32_t file = vfile_with(c.code);
        const auto n = static_cast<uint32_t>(c.code.size()) + c.length_extra;
        EXPECT_EQ(cob_db_runquery_program(42, loaded_.entry, file, c.offset, n, state_place), c.result) << c.what;
        EXPECT_EQ(g_state[0], static_cast<uint32_t>(c.result)) << c.what;
        EXPECT_EQ(CBL_CLOSE_VFILE(file), 0);
    }
    // The program still runs normally afterwards.
    EXPECT_EQ(loaded_.entry->callback(nullptr, loaded_.entry, 0, nullptr), 0);
}

// ---- The debug hook and the step filter ----

// A program whose paragraph MAIN performs WORK between two adds, with a breakpoint byte (0xFF) before its last add.
const char kHookProgram[] = R"(
program HOOK
data
  COUNTER display 3 value 0
code
para MAIN
  naddl   1, COUNTER
  perform WORK
  naddl   100, COUNTER
  bytes   0xFF
  naddl   1, COUNTER
  goback  0
para WORK
  naddl   10, COUNTER
para STEPS
  naddl   1, COUNTER
  naddl   10, COUNTER
  exit.activation
)";

struct HookLog {
    int calls = 0;
    const uint8_t* pop_at = nullptr;     // answer -515 once when the run is here
    const uint8_t* skip_from = nullptr;  // move the run from here ...
    const uint8_t* skip_to = nullptr;    // ... to here
} g_hook;

int debug_hook(RtContext*, void*, void* frame) {
    auto* f = static_cast<Frame*>(frame);
    ++g_hook.calls;
    if (g_hook.pop_at && f->saved_ip == g_hook.pop_at) {
        g_hook.pop_at = nullptr;
        return -515;
    }
    if (g_hook.skip_from && f->saved_ip == g_hook.skip_from) f->saved_ip = g_hook.skip_to;
    return 0;
}

class DebugHookTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        zv::icasm::AssembleResult r = zv::icasm::assemble(kHookProgram);
        ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("hook", r.errors);
        image_ = *r.image;
        loaded_ = load(image_.program, "/progs/HOOK.int", "HOOK");
        ASSERT_EQ(loaded_.result, 1) << loaded_.status.error;
        g_hook = HookLog{};
    }
    void TearDown() override {
        rtExecHook771 = nullptr;
        rtEntry2047 = 0;
        unload(loaded_);
        RuntimeTest::TearDown();
    }
    int run() { return loaded_.entry->callback(nullptr, loaded_.entry, 0, nullptr); }
    std::string counter() {
        const uint8_t* data = working_data(loaded_.record());
        return std::string(reinterpret_cast<const char*>(data + image_.items.at("COUNTER").offset), 3);
    }
    // The code address of instruction `index` of paragraph `para` (0 its 0xD8).
    const uint8_t* at(const char* para, size_t index) {
        const uint32_t start = loaded_.record()->entry_points[image_.paragraphs.at(para)];
        const auto& b = image_.root_boundaries;
        size_t i = 0;
        while (i < b.size() && b[i] != start) ++i;
        return loaded_.record()->main_image + b[i + index];
    }
    zv::icasm::Image image_;
    LoadOutcome loaded_;
};

TEST_F(DebugHookTest, ABreakpointByteIsSteppedOverOnlyWhileTheHookRuns) {
    rtExecHook771 = debug_hook;
    rtEntry2047 = 1;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(counter(), "112");
    // Once before every instruction and once more at the breakpoint: the 0xD8 of MAIN, 1, perform, the 0xD8 of
    // WORK, 10, the 0xD8 of STEPS (the perform returns), 100, the breakpoint, 1, goback.
    EXPECT_EQ(g_hook.calls, 10);
    // Without the hook the breakpoint byte is an unused opcode.
    rtEntry2047 = 0;
    g_hook.calls = 0;
    EXPECT_EQ(run(), 161);
    EXPECT_EQ(g_hook.calls, 0);
}

TEST_F(DebugHookTest, TheHookEndsAPerformOrMovesTheRun) {
    rtExecHook771 = debug_hook;
    rtEntry2047 = 1;
    // -515 at WORK's add: the perform is popped and the run goes on after it, WORK's add never runs.
    g_hook.pop_at = at("WORK", 1);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(counter(), "102");
    // The hook moves the run past the breakpoint and the add after it, to the goback.
    g_hook.skip_from = at("MAIN", 4);
    g_hook.skip_to = at("MAIN", 6);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(counter(), "213");
}

// A step filter that skips the instruction at `g_skip` by its length, and lets every other one run.
const uint8_t* g_skip = nullptr;
uint32_t g_skip_length = 0;
uint32_t skip_filter(RtContext*, const uint8_t* ip) {
    return ip == g_skip ? g_skip_length : 0;
}

// Runs the frame's code under the filter; an error would come back through the run frame.
void run_filtered(RtContext* ctx, Frame* f) {
    if (setjmp(f->run_jmp) == 0) xe_int_execute(ctx, f, skip_filter);
}

TEST_F(DebugHookTest, AStepFilterSkipsTheInstructionsItMeasures) {
    RtContext* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(prepare_interp_block(ctx));
    LoadRecord* r = loaded_.record();
    auto frame = std::make_unique<Frame>();
    std::memset(static_cast<void*>(frame.get()), 0, sizeof(Frame));
    Frame* f = frame.get();
    f->ctx = ctx;
    f->entry = &r->entry_area.entries[0];
    f->record = r;
    f->activation = Activation{f->entry, nullptr, 0, nullptr};
    f->call.args = f->call.builtin_args;
    f->call.values = f->call.builtin_values;
    f->code_base = r->main_image;
    f->code_end = r->main_image + r->data.main_size;
    f->activations = 1;  // the loop is left by the exit sub-operation of a nested activation
    struct Case {
        size_t skip;  // the instruction of STEPS the filter skips, 0 none
        const char* counter;
    };
    const Case cases[] = {{0, "011"}, {1, "021"}, {2, "022"}};
    for (const Case& c : cases) {
        g_skip = c.skip ? at("STEPS", c.skip) : nullptr;
        g_skip_length = c.skip ? static_cast<uint32_t>(at("STEPS", c.skip + 1) - at("STEPS", c.skip)) : 0;
        f->saved_ip = at("STEPS", 1);
        run_filtered(ctx, f);
        EXPECT_EQ(f->activations, 1);
        EXPECT_EQ(counter(), c.counter) << "skipped " << c.skip;
    }
}

// ---- The debugger's query under a record of its own ("Stepview") ----

// The debugger's items: 0xF001 and 0xF002 in arena memory, 0xF0FF an address outside it; anything else none.
struct DebuggerItems {
    uint8_t* target = nullptr;  // 0xF001
    uint8_t* source = nullptr;  // 0xF002, "HELLO"
    uint8_t outside[8] = {};
    uint32_t asked = 0;
} g_items;

void* debugger_item(uint32_t key, uint32_t reference, uint32_t offset) {
    ++g_items.asked;
    if (key != 42) return nullptr;
    switch (reference) {
        case 0xF001:
            return g_items.target + offset;
        case 0xF002:
            return g_items.source + offset;
        case 0xF0FF:
            return g_items.outside;
        default:
            return nullptr;
    }
}

class StepviewQueryTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        g_items = DebuggerItems{};
        g_items.target = static_cast<uint8_t*>(rtAlloc(8, 0, nullptr, 0));
        g_items.source = static_cast<uint8_t*>(rtAlloc(8, 0, nullptr, 0));
        std::memcpy(g_items.source, "HELLO", 5);
        // A level-4 header: 32 bytes of working data, no return-code area.
        header_[143] = 4;
        header_[154 + 3] = 32;
        header_[118] = 0xFF;
        header_[119] = 0xFF;
    }
    void TearDown() override {
        rtFree(g_items.target, 0, 1);
        rtFree(g_items.source, 0, 1);
        RuntimeTest::TearDown();
    }
    std::string shown() { return display_.text(); }
    // A virtual file holding the query's data window at 0 (32 bytes, "ABCDE" at 16) and its code at 64.
    uint32_t file_with(const std::vector<uint8_t>& code) {
        uint32_t handle = 0, status = 0;
        EXPECT_EQ(CBL_OPEN_VFILE(&handle, &status), 0);
        std::vector<uint8_t> data(32, '.');
        std::memcpy(data.data() + 16, "ABCDE", 5);
        EXPECT_EQ(CBL_WRITE_VFILE(handle, 0, 32, data.data()), 0);
        EXPECT_EQ(CBL_WRITE_VFILE(handle, 64, static_cast<uint32_t>(code.size()), code.data()), 0);
        return handle;
    }
    uint8_t header_[256] = {};
    DisplayCapture display_;
};

// Long-form operands: a literal, a data item of the query (a reference below 0xF000 is an offset into its data)
// and an item of the debugger (0xF000 and above).
std::vector<uint8_t> query_code(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> code;
    for (const auto& p : parts) code.insert(code.end(), p.begin(), p.end());
    return code;
}
std::vector<uint8_t> item5(uint16_t reference) {
    return {0x18, 0x80, 0x05, static_cast<uint8_t>(reference >> 8), static_cast<uint8_t>(reference)};
}
const std::vector<uint8_t> kWorld = {0x9A, 0x00, 0x06, 'W', 'O', 'R', 'L', 'D'};

TEST_F(StepviewQueryTest, AQueryReadsItsDataFromTheFileAndTheDebuggersItemsThroughItsRoutine) {
    const std::vector<uint8_t> code = query_code({{0xA0}, kWorld, item5(0xF001),  // amove "WORLD" to the debugger's
                                                  {0xFC}, item5(16),                // display the query's own item
                                                  {0xFC}, item5(0xF002)});          // display the debugger's item
    const uint32_t file = file_with(code);
    const auto n = static_cast<uint32_t>(code.size());
    EXPECT_EQ(cob_db_runquery(42, header_, file, 64, n, 0, debugger_item, state_place), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(g_items.target), 5), "WORLD");
    EXPECT_EQ(shown(), "ABCDEHELLO");
    const uint32_t expected[5] = {0, 256, file, 64, n};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g_state[i], expected[i]) << i;
    // Without a data window the query's data hold the fill byte; both windows are given back after the query
    // (the thread's work area, made by the first query, stays).
    const size_t blocks = langrt_arena_live_blocks();
    EXPECT_EQ(cob_db_runquery(42, header_, file, 64, n, 0xFFFFFFFF, debugger_item, nullptr), 0);
    EXPECT_EQ(shown(), "ABCDEHELLO     HELLO");
    EXPECT_EQ(langrt_arena_live_blocks(), blocks);
    EXPECT_EQ(CBL_CLOSE_VFILE(file), 0);
}

TEST_F(StepviewQueryTest, AQueryEndsWithItsGobackValueOrItsError) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        uint32_t code_extra;
        uint32_t data_offset;
        int result;
    };
    const Case cases[] = {
        {"a goback", {0xE5, 0x05, 0x01, 0x07}, 0, 0, 7},
        {"a debugger item the routine does not know", query_code({{0xFC}, item5(0xF003)}), 0, 0, 203},
        {"a debugger item outside the run-time's memory", query_code({{0xFC}, item5(0xF0FF)}), 0, 0, 203},
        {"an item past the query's data", query_code({{0xFC}, item5(30)}), 0, 0, 203},
        {"code beyond the file", {0xE5, 0x05, 0x01, 0x07}, 100, 0, 114},
        {"a data window beyond the file", {0xE5, 0x05, 0x01, 0x07}, 0, 70, 114},
    };
    for (const Case& c : cases) {
        const uint32_t file = file_with(c.code);
        const auto n = static_cast<uint32_t>(c.code.size()) + c.code_extra;
        EXPECT_EQ(cob_db_runquery(42, header_, file, 64, n, c.data_offset, debugger_item, state_place), c.result)
            << c.what;
        EXPECT_EQ(g_state[0], static_cast<uint32_t>(c.result)) << c.what;
        EXPECT_EQ(CBL_CLOSE_VFILE(file), 0);
    }
    EXPECT_EQ(shown(), "");
}

}  // namespace
}  // namespace zolvm::test

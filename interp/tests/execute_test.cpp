// The opcode loop's pieces that can be checked without running a program: the descriptor table, the skip
// scanner against every instruction the assembler writes, and short-form counts as the assembler encodes them.
#include "zolvm/execute.h"

#include "icasm/assembler.h"
#include "icasm/builder.h"
#include "icasm/format.h"
#include "langrt/langrt.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <thread>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The run-time's rtEntry2077, replaced in this program so that what the loader's call-back hands it is seen.
namespace {
void* g_2077_record = nullptr;
int g_2077_value = 0;
}  // namespace
extern "C" int rtEntry2077(void* load_record, int value) {
    g_2077_record = load_record;
    g_2077_value = value;
    return value + 1;
}

namespace zolvm::test {
namespace {

std::string example(const char* name) {
    std::ifstream in(std::string(ICASM_EXAMPLES_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

zv::icasm::Image assemble_or_fail(const std::string& source) {
    zv::icasm::AssembleResult r = zv::icasm::assemble(source);
    if (!r.image) ADD_FAILURE() << zv::icasm::format_diagnostics("source", r.errors);
    return r.image ? *r.image : zv::icasm::Image{};
}

TEST(DescriptorTable, HasTheUnusedRowsAndTheTwoRunOnlyOpcodes) {
    int unused = 0;
    for (uint16_t d : xe_opcode_desc_table) unused += d == kUnusedOpcode;
    EXPECT_EQ(unused, 44);
    EXPECT_EQ(xe_opcode_desc_table[0xD8], kUnusedOpcode);
    EXPECT_EQ(xe_opcode_desc_table[0xD9], kUnusedOpcode);
    for (int op = 0; op < 0x80; ++op)
        EXPECT_EQ(xe_opcode_desc_table[op] == kUnusedOpcode, (op & 7) == 1 || (op & 7) == 2) << std::hex << op;
    // Every row agrees with the skip rules the assembler measures its own code with.
    for (int op = 0; op < 256; ++op)
        EXPECT_EQ(xe_opcode_desc_table[op], zv::icasm::opcode_descriptor(static_cast<uint8_t>(op))) << std::hex << op;
}

// The skip scanner steps from each instruction start the assembler recorded to the next one, in both descriptor
// forms, over one instruction of every opcode and sub-code that has a skip rule.
TEST(SkipScanner, LandsOnEveryInstructionBoundary) {
    for (const char* level : {"level 4", "level 3"}) {
        std::string source = example("all-opcodes.ics");
        const size_t at = source.find("\nlevel 4");
        ASSERT_NE(at, std::string::npos);
        source.replace(at + 1, 7, level);
        const zv::icasm::Image image = assemble_or_fail(source);
        ASSERT_FALSE(image.root_boundaries.empty());
        LoadRecord record{};
        record.entry_area.options = std::string(level) == "level 4" ? kOptLevel4 : 0;
        const auto code = image.code_of(0);
        const auto bounds = image.boundaries_of(0);
        std::set<int> opcodes;
        for (size_t i = 0; i < bounds.size(); ++i) {
            const uint8_t* start = code.data() + bounds[i];
            const uint8_t* next = i + 1 < bounds.size() ? code.data() + bounds[i + 1] : code.data() + code.size();
            opcodes.insert(*start);
            Cursor c{start, code.data() + code.size()};
            SkipState state{1, 0};
            const int error = skip_instruction(c, &record, state);
            if (*start == 0xD8 || *start == 0xD9) {  // run, never skipped: no rule
                EXPECT_EQ(error, 161);
                continue;
            }
            ASSERT_EQ(error, 0) << level << " opcode 0x" << std::hex << int(*start) << " at 0x" << bounds[i];
            EXPECT_EQ(c.p, next) << level << " opcode 0x" << std::hex << int(*start) << " at 0x" << bounds[i];
        }
        int with_rule = 0;
        for (int op = 0; op < 256; ++op) with_rule += xe_opcode_desc_table[op] != kUnusedOpcode;
        int seen_with_rule = 0;
        for (int op : opcodes) seen_with_rule += xe_opcode_desc_table[op] != kUnusedOpcode;
        EXPECT_EQ(seen_with_rule, with_rule) << level << ": the sample misses opcodes";
    }
}

TEST(SkipScanner, ConditionalBlocksNestAndUnusedOpcodesLeaveSkipMode) {
    LoadRecord record{};
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        SkipState before;
        SkipState after;
        int error;
    };
    const Case cases[] = {
        {"nested if opens a level", {0xC4}, {1, 0}, {2, 0}, 0},
        {"end at depth 1 resumes", {0xC0}, {1, 0}, {0, 0}, 0},
        {"end at depth 2 stays", {0xC0}, {2, 0}, {1, 0}, 0},
        {"else at depth 1 resumes", {0xC1}, {1, 0}, {0, 0}, 0},
        {"else at depth 2 does not", {0xC1}, {2, 0}, {2, 0}, 0},
        {"inner block inside a 0xCC skip", {0xCA}, {1, 1}, {1, 2}, 0},
        {"the 0xCD that empties the nesting resumes", {0xCD}, {1, 1}, {0, 0}, 0},
        {"a nested 0xCD does not", {0xCD}, {1, 2}, {1, 1}, 0},
        {"an if inside a 0xCC skip is not counted", {0xC4}, {1, 1}, {1, 1}, 0},
        {"unused opcode", {0xC9}, {3, 2}, {0, 0}, 161},
        {"unused 0xA7 sub-code", {0xA7, 23}, {1, 0}, {0, 0}, 161},
        {"cut short", {0x00, 0x01}, {1, 0}, {1, 0}, 161},
    };
    for (const Case& c : cases) {
        Cursor cur{c.code.data(), c.code.data() + c.code.size()};
        SkipState s = c.before;
        EXPECT_EQ(skip_instruction(cur, &record, s), c.error) << c.what;
        EXPECT_EQ(s.depth, c.after.depth) << c.what;
        EXPECT_EQ(s.nesting, c.after.nesting) << c.what;
    }
}

// The assembler's short-form counts (the length byte is one less than the value's length) decode to their
// values, and the skip rule steps over exactly the bytes the decoder read.
TEST(ShortFormCounts, DecodeAsTheAssemblerWritesThem) {
    zv::icasm::ProgramBuilder builder("COUNTS");
    builder.set_level(3);
    LoadRecord record{};
    for (uint64_t value : {uint64_t{0}, uint64_t{7}, uint64_t{255}, uint64_t{256}, uint64_t{65535}, uint64_t{1} << 40,
                           ~uint64_t{0} >> 1}) {
        const std::vector<uint8_t> bytes = builder.encode_operand(
            zv::icasm::OperandClass::Count, zv::icasm::Operand::count(static_cast<int64_t>(value)));
        Cursor c{bytes.data(), bytes.data() + bytes.size()};
        Descriptor d{};
        ASSERT_EQ(decode_descriptor(c, ctl::kFormGiven | 6, DecodeEnv{}, &d), 0) << value;
        EXPECT_EQ(c.p, bytes.data() + bytes.size()) << value;
        uint64_t decoded = 0;
        for (uint32_t i = 0; i < d.inline_length; ++i) decoded = (decoded << 8) | d.inline_bytes[i];
        EXPECT_EQ(decoded, value);
        Cursor s{bytes.data(), bytes.data() + bytes.size()};
        ASSERT_EQ(xe_int_special_op(s, 6, &record), 0);
        EXPECT_EQ(s.p, bytes.data() + bytes.size()) << value;
    }
}

TEST(LoaderCallbacks, TheValueCallBackHandsTheEntrysLoadRecordToTheRunTime) {
    LoadRecord record{};
    EntryRecord entry{};
    entry.head.load_record = &record;
    entry.load_record = &record;
    ASSERT_NE(kLoaderCallbacks.pass_value, nullptr);
    EXPECT_EQ(kLoaderCallbacks.pass_value(&entry.head, 41), 42);
    EXPECT_EQ(g_2077_record, &record);
    EXPECT_EQ(g_2077_value, 41);
}

// On a thread of its own: the last error is the thread's and nothing clears it, so a 161 that an earlier test
// (or an earlier repetition) left on this thread would read as raised by an index 0-27.
TEST(GenericEntry, AnIndexAbove27Raises161) {
    std::thread([] {
        langrt_set_error_policy(kRtErrorsReturn);
        ASSERT_EQ(langrt_last_error(), 0);
        // Every index 0-27 reaches its run-time routine, exported under its own name, without an error.
        for (uint32_t index = 0; index <= 27; ++index) {
            char name[16];
            std::snprintf(name, sizeof name, "_hBgF8%02X", index);
            EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
            EXPECT_EQ(xe_generic_entry(nullptr, index, 1, 2), 0) << index;
            EXPECT_NE(langrt_last_error(), 161) << index;
        }
        EXPECT_EQ(dlsym(RTLD_DEFAULT, "_hBgF81C"), nullptr);
        EXPECT_EQ(xe_generic_entry(nullptr, 28, 1, 2), 0);
        EXPECT_EQ(langrt_last_error(), 161);
        EXPECT_EQ(xe_generic_entry(nullptr, 0xFFFFFFFFu, 1, 2), 0);  // never read as a negative index
        EXPECT_EQ(langrt_last_error(), 161);
    }).join();
}

// Every routine is reached with its two values, but only the results of routines 15 to 21 and 24 come back.
TEST(GenericEntry, OnlyTheRoutinesThatAnswerDeliverTheirResult) {
    static std::vector<std::pair<int, int>> reached;
    reached.clear();
    const LangrtGenericRoutine body = [](int a, int b) {
        reached.emplace_back(a, b);
        return a * 100 + b;
    };
    for (int index = 0; index <= 27; ++index) ASSERT_EQ(langrt_set_generic_routine(index, body), 0);
    EXPECT_EQ(langrt_set_generic_routine(28, body), -1);
    for (uint32_t index = 0; index <= 27; ++index) {
        const bool answers = (index >= 15 && index <= 21) || index == 24;
        EXPECT_EQ(xe_generic_entry(nullptr, index, static_cast<int>(index), 7), answers ? static_cast<int>(index) * 100 + 7 : 0)
            << index;
    }
    ASSERT_EQ(reached.size(), 28u);
    EXPECT_EQ(reached[27], std::make_pair(27, 7));
    for (int index = 0; index <= 27; ++index) langrt_set_generic_routine(index, nullptr);
    EXPECT_EQ(xe_generic_entry(nullptr, 15, 1, 2), 0);
}

}  // namespace
}  // namespace zolvm::test

// The run-time's numbered routines as the interpreter reaches them: the lookup and call of a frame call by name
// (rtEntry901/925, rtEntry835, rtEntry914/937) with its cached entry, the program the run-time knows to be running
// (rtEntry788, rtFindCallingProgram), the run-time's table of loaded programs (rtEntry2071, 2092, 834/833,
// 2021, 847/809, 2046), and the pointer table a program's first call applies to its data.
#include "icasm/assembler.h"
#include "langrt/langrt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the probe routine saw each time it was called.
struct ProbeCall {
    RtEntryHead* program;
    RtContext* context;
    std::string first;  // the first parameter's first four bytes
};
std::vector<ProbeCall> g_probes;

int probe(void* first) {
    RtContext* ctx = nullptr;
    RtEntryHead* program = rtFindCallingProgram(&ctx);
    g_probes.push_back({program, ctx, first ? std::string(static_cast<const char*>(first), 4) : std::string()});
    return 7;
}

// Cancels CALLSUB from inside a run (the program that calls it is not the one cancelled) and, when a file is
// named, removes that file, so that the program cannot be loaded again.
std::string g_remove_after_cancel;
int cancel_sub() {
    const int result = cobcancel("CALLSUB");
    if (!g_remove_after_cancel.empty()) fs::remove(g_remove_after_cancel);
    return result;
}

class RuntimeCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        langrt_set_error_policy(kRtErrorsReturn);
        dir_ = fs::temp_directory_path() / ("zolvm_calls_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        setenv("ZV_PROGRAM_PATH", dir_.c_str(), 1);
        shown_ = std::tmpfile();
        langrt_set_display_stream(shown_);
        const LangrtRoutine routines[] = {{"PROBE", reinterpret_cast<void*>(&probe)},
                                          {"$PROBE", reinterpret_cast<void*>(&probe)},
                                          {"CANCELSUB", reinterpret_cast<void*>(&cancel_sub)}};
        ASSERT_EQ(langrt_register_library(nullptr, routines, 3), 0);
        g_probes.clear();
    }
    void TearDown() override {
        for (const char* name : {"CALLMAIN", "CALLSUB"}) cobcancel(name);
        langrt_set_display_stream(nullptr);
        std::fclose(shown_);
        unsetenv("ZV_PROGRAM_PATH");
        fs::remove_all(dir_);
    }
    void write(const std::string& name, const char* source) { write_image(name, source, {}); }
    // Writes the program with `extra` as its extra area 1 (the pointer table), placed at the end of the file.
    // `header_or` holds bits to set in program-header bytes (offset within block 2, bits).
    void write_image(const std::string& name, const char* source, const std::vector<uint8_t>& extra,
                     std::pair<size_t, uint8_t> header_or = {0, 0}) {
        zv::icasm::AssembleResult r = zv::icasm::assemble(source);
        ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics(name, r.errors);
        image_ = *r.image;
        std::vector<uint8_t> bytes = r.image->program;
        bytes[256 + header_or.first] |= header_or.second;
        if (!extra.empty()) {
            while (bytes.size() % 4) bytes.push_back(0);
            put_be32(bytes, 256 + 28, static_cast<uint32_t>(bytes.size()));
            put_be32(bytes, 256 + 68, static_cast<uint32_t>(extra.size()));
            bytes.insert(bytes.end(), extra.begin(), extra.end());
        }
        std::ofstream((dir_ / (name + ".int")).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static void put_be32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    // One pointer-table item: reference, width code, offset added to the item's address, cell offset.
    static void pointer_item(std::vector<uint8_t>& table, uint32_t reference, uint8_t width, uint32_t add,
                             uint32_t cell) {
        const uint8_t item[12] = {static_cast<uint8_t>(reference >> 8), static_cast<uint8_t>(reference), width, 0,
                                  static_cast<uint8_t>(add >> 24), static_cast<uint8_t>(add >> 16),
                                  static_cast<uint8_t>(add >> 8), static_cast<uint8_t>(add),
                                  static_cast<uint8_t>(cell >> 24), static_cast<uint8_t>(cell >> 16),
                                  static_cast<uint8_t>(cell >> 8), static_cast<uint8_t>(cell)};
        table.insert(table.end(), item, item + 12);
    }
    const zv::icasm::ItemInfo& item(const char* name) const { return image_.items.at(name); }
    std::string shown() {
        std::fflush(shown_);
        std::rewind(shown_);
        std::string text;
        for (int c; (c = std::fgetc(shown_)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }
    static void* record_of(RtEntryHead* head) { return head->callbacks->load_record(head); }

    fs::path dir_;
    FILE* shown_ = nullptr;
    zv::icasm::Image image_;
};

// A frame call by name reaches a native routine through the run-time's handle: the routine gets the parameters
// and its value lands in the return-code area, for a "$" name too (looked up as it stands, never kept).
TEST_F(RuntimeCallsTest, AFrameCallReachesANativeRoutineThroughItsHandle) {
    write("CALLMAIN", R"(
program CALLMAIN
returncode RC
data
  RC      binary 4
  WORD    alnum 4   value "ABCD"
  SHOWN   display 2
code
para MAIN
  frame.open 1
  frame.param 0, WORD
  frame.call "PROBE"
  nmov    RC, SHOWN
  display "probe ", SHOWN
  frame.open 1
  frame.param 0, WORD
  frame.call "$PROBE"
  nmov    RC, SHOWN
  display "dollar ", SHOWN
  goback  0
)");
    EXPECT_EQ(cobcall("CALLMAIN", 0, nullptr), 0);
    EXPECT_EQ(shown(), "probe 07\ndollar 07\n");
    ASSERT_EQ(g_probes.size(), 2u);
    for (const ProbeCall& p : g_probes) EXPECT_EQ(p.first, "ABCD");
}

// The run keeps the entry its last frame call found; when that program is cancelled meanwhile (here by a routine
// called by 0xD4, which leaves the kept entry alone), the next frame call does not use the kept entry (its
// memory is freed) but looks the name up again: the program is loaded anew, its data starting again, or, with its
// file gone, nothing is found (173, taken by the exception clause).
TEST_F(RuntimeCallsTest, AKeptEntryIsNotUsedAfterItsProgramWasCancelled) {
    const struct {
        bool file_gone;
        const char* shown;
    } cases[] = {{false, "sub 1\nsub 2\nsub 1\nrc 000\n"}, {true, "sub 1\nsub 2\nrc 173\n"}};
    for (const auto& c : cases) {
        write("CALLSUB", R"(
program CALLSUB
data
  COUNT   binary 2   value 0
  SHOWN   display 1
code
para MAIN
  add.2   #1, COUNT
  nmov    COUNT, SHOWN
  display "sub ", SHOWN
  goback  0
)");
        write("CALLMAIN", R"(
program CALLMAIN
returncode RC
data
  RC      binary 4
  SHOWN   display 3
code
para MAIN
  frame.open 0
  frame.call "CALLSUB"
  frame.open 0
  frame.call "CALLSUB"
  call    "CANCELSUB"
  frame.open 0 options 1
  frame.call "CALLSUB"
  nmov    RC, SHOWN
  display "rc ", SHOWN
  goback  0
)");
        g_remove_after_cancel = c.file_gone ? (dir_ / "CALLSUB.int").string() : std::string();
        std::fclose(shown_);
        shown_ = std::tmpfile();
        langrt_set_display_stream(shown_);
        EXPECT_EQ(cobcall("CALLMAIN", 0, nullptr), 0);
        g_remove_after_cancel.clear();
        EXPECT_EQ(shown(), c.shown) << c.file_gone;
        cobcancel("CALLMAIN");
        cobcancel("CALLSUB");
    }
}

// A frame call whose target is not found: with the exception clause the program gets the error; without it the
// run-time raises it as a load error naming the target.
TEST_F(RuntimeCallsTest, AFrameCallThatFindsNothingFailsAsTheClauseSays) {
    write("CALLMAIN", R"(
program CALLMAIN
returncode RC
data
  RC      binary 4
  SHOWN   display 3
code
para MAIN
  frame.open 0 options 1
  frame.call "NO-SUCH-PROGRAM"
  nmov    RC, SHOWN
  display "clause ", SHOWN
  frame.open 0
  frame.call "NO-SUCH-PROGRAM"
  nmov    RC, SHOWN
  display "raised ", SHOWN
  goback  0
)");
    EXPECT_EQ(cobcall("CALLMAIN", 0, nullptr), 0);
    EXPECT_EQ(shown(), "clause 173\nraised 173\n");
    EXPECT_EQ(langrt_last_error(), 173);
    auto* status = static_cast<RtStatusBlock*>(rtGetThreadData(rtStatusBlockKey, nullptr, 0));
    EXPECT_STREQ(status->error_name, "NO-SUCH-PROGRAM");
}

// The run-time knows which program runs on the thread while it runs, whichever way it was entered (here through
// the entry's record call-back, without cobcall), nested runs included; nothing once the runs have ended.
TEST_F(RuntimeCallsTest, TheCallingProgramIsTheInnermostRun) {
    write("CALLSUB", R"(
program CALLSUB
code
para MAIN
  call    "PROBE"
  goback  0
)");
    write("CALLMAIN", R"(
program CALLMAIN
code
para MAIN
  call    "PROBE"
  call    "CALLSUB"
  call    "PROBE"
  goback  0
)");
    RtContext* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    RtEntryHead* main = rtEntry901(ctx, "CALLMAIN");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(rtFindCallingProgram(nullptr), nullptr);
    EXPECT_EQ(main->callback(ctx, main, 0, nullptr), 0);
    RtEntryHead* sub = rtEntry741("CALLSUB", 0, 0);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(g_probes.size(), 3u);
    EXPECT_EQ(g_probes[0].program, main);
    EXPECT_EQ(g_probes[1].program, sub);
    EXPECT_EQ(g_probes[2].program, main);
    for (const ProbeCall& p : g_probes) EXPECT_EQ(p.context, ctx);
    EXPECT_EQ(rtFindCallingProgram(nullptr), nullptr);
}

// The run-time's table of loaded programs: a load adds the program, its first run sets its data up, a program
// with a shared area has its size noted at load and the area made on first use, a program that follows the
// locale is marked; a cancel takes the program out of the table.
TEST_F(RuntimeCallsTest, TheRunTimeKnowsWhichProgramsAreLoaded) {
    write("CALLSUB", R"(
program CALLSUB
option locale
shared
  TOTAL   binary 4   value 40
data
  SHOWN   display 2
code
para MAIN
  add.4   #2, TOTAL
  nmov    TOTAL, SHOWN
  display "total ", SHOWN
  goback  0
)");
    const size_t before = langrt_loaded_programs();
    RtContext* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    RtEntryHead* sub = rtEntry901(ctx, "CALLSUB");
    ASSERT_NE(sub, nullptr);
    void* record = record_of(sub);
    EXPECT_EQ(langrt_loaded_programs(), before + 1);
    uint32_t shared = 0;
    EXPECT_EQ(langrt_program_state(record, &shared), 1u | 4u);  // loaded, follows the locale
    EXPECT_EQ(shared, 4u);
    EXPECT_EQ(cobcall("CALLSUB", 0, nullptr), 0);
    EXPECT_EQ(shown(), "total 42\n");
    EXPECT_EQ(langrt_program_state(record, nullptr), 1u | 4u | 8u);  // and its data set up
    EXPECT_EQ(cobcancel("CALLSUB"), 0);
    EXPECT_EQ(langrt_program_state(record, nullptr), 0u);
    EXPECT_EQ(langrt_loaded_programs(), before);
}

// A cancel of all entries but one marks the one that stays (rtEntry2046, flag 4); registering the others again
// fails while another program holds one of their names (rtEntry2039 records it).
TEST_F(RuntimeCallsTest, ACancelOfTheOtherEntriesMarksTheOneThatStays) {
    write("CALLSUB", R"(
program CALLSUB
code
  entry CALLSUB
  entry OTHER
para MAIN
  goback  0
)");
    RtContext* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    RtEntryHead* sub = rtEntry901(ctx, "CALLSUB");
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(rtEntry741("OTHER", 0, 0), nullptr);
    EXPECT_EQ(langrt_entry_marks(sub), 0u);
    EXPECT_EQ(sub->callbacks->cancel(ctx, sub, 2), 0);
    EXPECT_EQ(rtEntry741("OTHER", 0, 0), nullptr);
    EXPECT_EQ(langrt_entry_marks(sub), 4u);
    // Another program takes the name meanwhile: the program's entries cannot be registered again, and the
    // run-time records the failure naming the program (rtEntry2039).
    write("OTHER", R"(
program OTHER
code
para MAIN
  goback  0
)");
    ASSERT_NE(rtEntry901(ctx, "OTHER"), nullptr);
    ctx->status->error = 0;
    ctx->status->error_name[0] = '\0';
    EXPECT_EQ(sub->callbacks->reregister(ctx, sub), 198);
    EXPECT_EQ(ctx->status->error, 198);
    EXPECT_STREQ(ctx->status->error_name, "CALLSUB");
    ctx->status->error = 0;
    EXPECT_EQ(cobcancel("OTHER"), 0);
    EXPECT_EQ(sub->callbacks->reregister(ctx, sub), 0);
    EXPECT_NE(rtEntry741("OTHER", 0, 0), nullptr);
}

// The pointer table: before the program first runs, each cell gets its item's address (plus the item's offset)
// at its width: 4 bytes native (a pointer a based item goes through), 4 bytes big-endian, 8 bytes native.
constexpr const char* kPointers = R"(
program PTRS
data
  TEXT    alnum 5     value "HELLO"
  P       pointer
  P1      pointer
  NATIVE4 native 4
  BIG4    binary 4
  NATIVE8 native 8
  VIEW    alnum 5 based P
  VIEW1   alnum 4 based P1
code
para MAIN
  display VIEW, " ", VIEW1
  ncmp    BIG4, NATIVE4
  if.eq
    display "big-endian cell holds the address"
  end
  ncmp    NATIVE8, NATIVE4
  if.eq
    display "8-byte cell holds the address"
  end
  goback  0
)";

TEST_F(RuntimeCallsTest, ThePointerTableGivesCellsTheirItemsAddresses) {
    ASSERT_NO_FATAL_FAILURE(write_image("PTRS", kPointers, {}));
    const uint32_t text = item("TEXT").reference;
    std::vector<uint8_t> table;
    pointer_item(table, text, 0x84, 0, item("P").offset);
    pointer_item(table, text, 0x84, 1, item("P1").offset);
    pointer_item(table, text, 0x84, 0, item("NATIVE4").offset);
    pointer_item(table, text, 4, 0, item("BIG4").offset);
    pointer_item(table, text, 0x88, 0, item("NATIVE8").offset);
    ASSERT_NO_FATAL_FAILURE(write_image("PTRS", kPointers, table));
    EXPECT_EQ(cobcall("PTRS", 0, nullptr), 0);
    EXPECT_EQ(cobcall("PTRS", 0, nullptr), 0);  // applied once; the cells still hold the addresses
    const std::string twice =
        "HELLO ELLO\nbig-endian cell holds the address\n8-byte cell holds the address\n";
    EXPECT_EQ(shown(), twice + twice);
    cobcancel("PTRS");
}

// A table that does not fit the program is a malformed file; an address that does not fit its cell ends the
// first call with 203 before anything of the program runs.
TEST_F(RuntimeCallsTest, APointerTableThatDoesNotFitIsRefused) {
    ASSERT_NO_FATAL_FAILURE(write_image("PTRS", kPointers, {}));
    const uint32_t text = item("TEXT").reference;
    const uint32_t p = item("P").offset;
    struct Case {
        const char* what;
        std::vector<uint8_t> table;
        int value;
    };
    std::vector<Case> cases;
    auto one = [&](uint32_t reference, uint8_t width, uint32_t add, uint32_t cell) {
        std::vector<uint8_t> table;
        pointer_item(table, reference, width, add, cell);
        return table;
    };
    cases.push_back({"an unknown width", one(text, 5, 0, p), 189});
    cases.push_back({"a cell past the data", one(text, 0x84, 0, 1u << 20), 189});
    cases.push_back({"a reference the program does not have", one(4000, 0x84, 0, p), 189});
    std::vector<uint8_t> torn = one(text, 0x84, 0, p);
    torn.pop_back();
    cases.push_back({"a torn item", torn, 189});
    cases.push_back({"an item offset past its area", one(text, 0x84, 1u << 20, p), 203});
    cases.push_back({"an address wider than a 3-byte cell", one(text, 3, 0, p), 203});
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(write_image("PTRS", kPointers, c.table));
        EXPECT_EQ(cobcall("PTRS", 0, nullptr), c.value) << c.what;
        cobcancel("PTRS");
    }
    EXPECT_EQ(shown(), "");
}

// A program whose options say it works on its caller's data (header byte 142 bit 3, option 0x2000) finds its
// ordinary items in the first data area of the program that called it; run with no caller, they have no base.
TEST_F(RuntimeCallsTest, AProgramMayWorkOnItsCallersData) {
    write("CALLMAIN", R"(
program CALLMAIN
data
  TEXT    alnum 5     value "HELLO"
code
para MAIN
  call    "CALLSUB"
  display "caller sees ", TEXT
  goback  0
)");
    ASSERT_NO_FATAL_FAILURE(write_image("CALLSUB", R"(
program CALLSUB
data
  VIEW    alnum 5
code
para MAIN
  display "callee sees ", VIEW
  amove   "WORLD", VIEW
  goback  0
)",
                                        {}, {142, 0x08}));
    EXPECT_EQ(cobcall("CALLMAIN", 0, nullptr), 0);
    EXPECT_EQ(shown(), "callee sees HELLO\ncaller sees WORLD\n");
    EXPECT_EQ(cobcall("CALLSUB", 0, nullptr), 203);
}

}  // namespace

// What native code that a program calls can do to the run: report a file-status error through the run-time's error
// hook (the value the program's error frame receives), and leave the run at once (_hBiD790).
#include "fixture.h"
#include "icasm/assembler.h"
#include "zolvm/execute.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zolvm::test {
namespace {

// The program's error frame is armed; it calls the native routine FSERROR, which reports a file-status error,
// and LEAVE, which leaves the run. The run's value is what the frame or the leaving delivers.
const char kProgram[] = R"(
program HOOKS
option soft-error-frame
fill 0
returncode RC
data
  RC      binary 2
  FCD     group
    STATUS   alnum 5
    ORG      binary 1
    PAD1     alnum 1
    OMODE    binary 1
    PAD2     alnum 3
    NAMELEN  binary 2
    PAD3     alnum 12
    OPT25    binary 1
    PAD4     alnum 30
    PRECORD  pointer
    PNAME    pointer
    PKEYS    pointer
    PAD5     alnum 32
  end
  NAME    alnum 24  value "hooks-missing-file.dat"
  OPEN-IN binary 2  value 64000
code
  entry HOOKS
para MAIN
  move.2  #9, RC
  call    "FSERROR"
  display "not reached"
  goback  1
  entry MISSING
para M
  frame.open 0 options 1
  frame.call "NOSUCHPROGRAM"
  goback  RC
  entry OPENMISSING
para O
  sub     10, NAME, PNAME
  move.1  #1, ORG
  move.1  #128, OMODE
  move.2  #22, NAMELEN
  move.1  #32, OPT25
  call    "EXTFH" using OPEN-IN, FCD
  display "not reached"
  goback  1
  entry LEAVING
para L
  move.2  #23, RC
  call    "LEAVE"
  display "not reached"
  goback  1
)";

int g_code = 0;          // the file-status error FSERROR reports: the two status characters in the low 16 bits
int32_t g_extended = 0;  // and the extended file status it reports with it

int report_file_error() {
    hBt_execerr_file(g_code, g_extended);
    return 0;  // the error returned: the run goes on
}

// What the user error handler was given, and what it answers.
struct HandlerCall {
    int value, argument;
};
std::vector<HandlerCall> g_handler_calls;
int g_handler_answer = 0;
int user_handler(int value, int argument) {
    g_handler_calls.push_back({value, argument});
    return g_handler_answer;
}

int leave_run() {
    _hBiD790();
    return 0;
}

class HooksTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        static const LangrtRoutine routines[] = {
            {"FSERROR", reinterpret_cast<void*>(&report_file_error)},
            {"LEAVE", reinterpret_cast<void*>(&leave_run)},
        };
        ASSERT_EQ(langrt_register_library(nullptr, routines, 2), 0);
        zv::icasm::AssembleResult r = zv::icasm::assemble(kProgram);
        ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("hooks", r.errors);
        loaded_ = load(r.image->program, "/progs/HOOKS.int", "HOOKS");
        ASSERT_EQ(loaded_.result, 1) << loaded_.status.error;
    }
    void TearDown() override {
        unload(loaded_);
        RuntimeTest::TearDown();
    }
    int run(const char* entry) {
        RtEntryHead* e = rtEntry741(entry, 0, 0);
        EXPECT_NE(e, nullptr) << entry;
        return e ? e->callback(nullptr, e, 0, nullptr) : -1;
    }
    LoadOutcome loaded_;
};

// A file-status error that native code reports through the run-time reaches the program's error frame, and the
// user's error handler, with its status; the extended-file-status switch delivers the extended status instead.
TEST_F(HooksTest, AFileStatusErrorDeliversItsStatusToTheErrorFrame) {
    struct Case {
        const char* what;
        int code;
        const char* switches;  // the run-time's switches
        int32_t extended;      // the extended file status reported with it
        int value;
    };
    const Case cases[] = {
        {"status 9 with a binary second byte: that byte", ('9' << 8) | 42, "", 0, 42},
        {"any other status: 100", ('3' << 8) | '5', "", 0, 100},
        {"an extended status without the switch: 100", ('3' << 8) | '5', "", 77, 100},
        {"extended status asked for: the extended value", ('3' << 8) | '5', "extended-file-status", 77, 77},
        {"extended status asked for but none reported: the status's own value", ('9' << 8) | 7,
         "extended-file-status", 0, 7},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(langrt_set_runtime_switches(c.switches, nullptr, 0), 0);
        g_code = c.code;
        g_extended = c.extended;
        // Without a user error handler the hook leaves the error to the run-time, which returns it here.
        {
            DisplayCapture display;
            EXPECT_EQ(run("HOOKS"), 1) << c.what;
            EXPECT_EQ(display.text(), "not reached\n") << c.what;
        }
        // The user's handler is given the value and the extended status (the status when there is none); its
        // answer -513 lets the frame take the error, any other answer lets the run go on after the call.
        rtUserErrorHandler = user_handler;
        g_handler_calls.clear();
        g_handler_answer = -513;
        EXPECT_EQ(run("HOOKS"), c.value) << c.what;
        ASSERT_EQ(g_handler_calls.size(), 1u) << c.what;
        EXPECT_EQ(g_handler_calls[0].value, c.value) << c.what;
        EXPECT_EQ(g_handler_calls[0].argument, c.extended ? c.extended : c.code) << c.what;
        g_handler_answer = 0;
        DisplayCapture display;
        EXPECT_EQ(run("HOOKS"), 1) << c.what;
        EXPECT_EQ(display.text(), "not reached\n") << c.what;
        rtUserErrorHandler = nullptr;
    }
    ASSERT_EQ(langrt_set_runtime_switches("", nullptr, 0), 0);
}

// The program's own option (bit 22, header byte 142 bit 0) asks for the extended file status as the run-time's
// switch does: the frame receives the extended status when one was reported, else the status's value.
TEST_F(HooksTest, TheProgramsOwnOptionAsksForTheExtendedFileStatus) {
    unload(loaded_);
    zv::icasm::AssembleResult r = zv::icasm::assemble(kProgram);
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("hooks", r.errors);
    r.image->program[256 + hdr::kByte142] |= 0x01;
    loaded_ = load(r.image->program, "/progs/HOOKS.int", "HOOKS");
    ASSERT_EQ(loaded_.result, 1) << loaded_.status.error;
    rtUserErrorHandler = user_handler;
    g_handler_answer = -513;
    g_code = ('3' << 8) | '5';
    g_extended = 77;
    EXPECT_EQ(run("HOOKS"), 77);
    g_extended = 0;
    EXPECT_EQ(run("HOOKS"), 100);
    g_code = ('9' << 8) | 12;
    EXPECT_EQ(run("HOOKS"), 12);
    rtUserErrorHandler = nullptr;
}

// A file operation that fails in the run-time's file service (EXTFH, opening a file that is not there: 9/013) is
// raised through the hook with its status and extended status: the user error handler gets the value the frame
// receives and the extended status beside it.
TEST_F(HooksTest, AFailedFileOperationReachesTheHookWithItsExtendedStatus) {
    rtUserErrorHandler = user_handler;
    g_handler_answer = -513;
    g_handler_calls.clear();
    EXPECT_EQ(run("OPENMISSING"), 13);
    ASSERT_EQ(g_handler_calls.size(), 1u);
    EXPECT_EQ(g_handler_calls[0].value, 13);
    EXPECT_EQ(g_handler_calls[0].argument, 0x390D0000);
    // With the extended status asked for, the frame receives it.
    ASSERT_EQ(langrt_set_runtime_switches("extended-file-status", nullptr, 0), 0);
    g_handler_calls.clear();
    EXPECT_EQ(run("OPENMISSING"), 0x390D0000);
    ASSERT_EQ(g_handler_calls.size(), 1u);
    EXPECT_EQ(g_handler_calls[0].value, 0x390D0000);
    ASSERT_EQ(langrt_set_runtime_switches("", nullptr, 0), 0);
    rtUserErrorHandler = nullptr;
}

TEST_F(HooksTest, LeavingTheRunFromNativeCodeEndsItWithItsReturnCode) {
    EXPECT_EQ(run("LEAVING"), 23);
    // Outside any run it does nothing.
    _hBiD790();
}

struct Notice {
    int event;
    int value;
};
std::vector<Notice> g_notices;
void record_notice(RtContext*, int event, void*, void*, int value, int, int) {
    g_notices.push_back({event, value});
}

TEST_F(HooksTest, ACallOfANameWithNothingToRunIsAnnounced) {
    g_notices.clear();
    rtLoadNotifyHook = record_notice;
    // The call's exception clause takes the failure: the return-code area receives 173.
    EXPECT_EQ(run("MISSING"), 173);
    rtLoadNotifyHook = nullptr;
    const auto found = std::find_if(g_notices.begin(), g_notices.end(), [](const Notice& n) { return n.event == 520; });
    ASSERT_NE(found, g_notices.end());
    EXPECT_EQ(found->value, 173);
    // A call that finds its program announces nothing of the kind.
    g_notices.clear();
    rtLoadNotifyHook = record_notice;
    EXPECT_EQ(run("LEAVING"), 23);
    rtLoadNotifyHook = nullptr;
    for (const Notice& n : g_notices) EXPECT_NE(n.event, 520);
}

}  // namespace
}  // namespace zolvm::test

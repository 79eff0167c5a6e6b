// Small programs run through the run-time with errors returned instead of ending the process: what they display
// and the value their run ends with, for the loop's edge cases and the faults it must not repeat.
#include "icasm/assembler.h"
#include "icasm/mutate.h"
#include "langrt/langrt.h"
#include "program_files.h"

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <tuple>

namespace fs = std::filesystem;

namespace {

struct RunCase {
    const char* what;
    const char* source;  // program RUNCASE
    const char* shown;
    int value;
    int checks = 0;  // the run-time's checks switched on for the case: 1 division by zero, 2 numeric content
};

const RunCase kCases[] = {
    {"a long jump with a buffer that was never set is refused", R"(
program RUNCASE
data
  BUF     alnum 16
code
para MAIN
  display "before"
  call    "CBL_LONGJUMP" using BUF
  display "not reached"
  goback  0
)",
     "before\n", 161},
    {"a long jump in a called run with a buffer its caller set is refused: the called run ends with 161", R"(
program RUNCASE
returncode RC
data
  RC      binary 4
  BUF     alnum 16
linkage
  P       alnum 16
code
  entry RUNCASE
para MAIN
  call    "CBL_SETJUMP" using BUF
  display "set"
  frame.open 1
  frame.param 0, BUF
  frame.call.entry JUMPER
  cmp.4   #161, RC
  if.eq
    display "refused"
  end
  goback  0
  entry JUMPER using P
para JUMPS
  display "in the callee"
  call    "CBL_LONGJUMP" using P
  display "not reached either"
  goback  0
)",
     "set\nin the callee\nrefused\n", 0},
    {"a long jump back into an overlay segment that is no longer resident", R"(
program RUNCASE
data
  BUF     alnum 16
  PASS    binary 1    value 0
code
para MAIN
  perform FIFTY
  goback  3
segment 50
para FIFTY
  call    "CBL_SETJUMP" using BUF
  add.1   #1, PASS
  cmp.1   #1, PASS
  if.eq
    display "set in 50"
    perform FIFTY-ONE
  else
    display "back in 50"
  end
segment 51
para FIFTY-ONE
  display "in 51"
  call    "CBL_LONGJUMP" using BUF
)",
     "set in 50\nin 51\nback in 50\n", 3},
    {"a program calling itself without end is refused at 200 runs deep (154), and the runs unwind", R"(
program RUNCASE
returncode RC
data
  RC      binary 4
  DEPTH   binary 4    value 0
  SHOWN   display 4
code
  entry RUNCASE
para MAIN
  add.4   #1, DEPTH
  call    "RUNCASE"
  cmp.4   #154, RC
  if.eq
    nmov    DEPTH, SHOWN
    display "refused after ", SHOWN
  end
  sub.4   #1, DEPTH
  goback  0
)",
     "refused after 0200\n", 0},
    {"perform exit naming the paragraph ends the perform", R"(
program RUNCASE
code
para MAIN
  perform WORK
  display "returned"
  goback  0
para WORK
  display "work"
  perform.exit WORK
  display "not reached"
para OTHER
  display "other"
)",
     "work\nreturned\n", 0},
    {"exit of the only activation does nothing", R"(
program RUNCASE
code
para MAIN
  exit.activation
  display "still here"
  goback  5
)",
     "still here\n", 5},
    {"go to depending on a numeric item of 0 goes on after the list", R"(
program RUNCASE
data
  V       display 2   value 0
code
para MAIN
  goto.depending.num V, ONE
  display "fell through"
  goback  0
para ONE
  display "one"
  goback  1
)",
     "fell through\n", 0},
    {"nested conditional blocks are skipped whole", R"(
program RUNCASE
data
  A       binary 1    value 1
code
para MAIN
  cmp.1   #2, A
  if.eq
    cmp.1 #1, A
    if.eq
      display "inner"
    else
      display "inner else"
    end
    display "outer"
  else
    display "else"
  end
  goback  0
)",
     "else\n", 0},
    {"a slot's value before sub-code 10 counted its parameter: 161, nothing called", R"(
program RUNCASE
data
  TEXT    alnum 4 value "abcd"
code
para MAIN
  frame.open 2
  frame.param 0, TEXT
  ret 0, 1
  ret 11, 4
  frame.call "CBL_TOUPPER"
  display TEXT
  goback  0
)",
     "", 161},
    {"a slot parameter that is not by value would make a number an address: 161", R"(
program RUNCASE
data
  TEXT    alnum 4 value "abcd"
code
para MAIN
  frame.open 2
  frame.param 0, TEXT
  ret 0, 1
  ret 10, 0
  ret 11, 4
  frame.call "CBL_TOUPPER"
  goback  0
)",
     "", 161},
    {"slots attached past the parameters the frame declared: 103", R"(
program RUNCASE
code
para MAIN
  frame.open 1
  ret 0, 2
  goback  0
)",
     "", 103},
    {"slots that skip a parameter of the frame: 161", R"(
program RUNCASE
code
para MAIN
  frame.open 2
  ret 0, 1
  goback  0
)",
     "", 161},
    {"a counted slot left without its value when the frame is called: 161", R"(
program RUNCASE
data
  TEXT    alnum 4 value "abcd"
code
para MAIN
  frame.open 2
  frame.param 0, TEXT
  ret 0, 1
  ret 10, 32768
  frame.call "CBL_TOUPPER"
  goback  0
)",
     "", 161},
    {"a 4-byte floating-point returning item of 8 bytes is refused before the call", R"(
program RUNCASE
data
  F8      float 8
code
  entry RUNCASE
para MAIN
  ret 17, F8
  frame.open 0
  frame.call.entry OTHER
  goback  0
  entry OTHER
para P
  display "not called"
  goback 1
)",
     "", 161},
    {"an entry switch selector this run-time does not define: 161", R"(
program RUNCASE
code
para MAIN
  display "before"
  switch 2, "RUNCASE"
  display "not reached"
  goback  0
)",
     "before\n", 161},
    {"an offset that leaves the item's area is not turned into an address: 203, the cell kept", R"(
program RUNCASE
data
  DAY     alnum 3 value "MON"
  AT      pointer
code
para MAIN
  move.4  #4000, AT
  sub     11, AT, DAY
  display "not reached"
  goback  0
)",
     "", 203},
    {"a based item whose pointer holds a made-up number reaches no memory: 203", R"(
program RUNCASE
data
  AT      pointer
  VIEW    alnum 3 based AT
code
para MAIN
  display "before"
  move.4  #12, AT
  display VIEW
  display "not reached"
  goback  0
)",
     "before\n", 203},
    {"a based item on an address the program took from its own data reaches that item", R"(
program RUNCASE
data
  AT      pointer
  VIEW    alnum 3 based AT
  DAY     alnum 3 value "MON"
code
para MAIN
  sub     10, DAY, AT
  display VIEW
  amove   "TUE", VIEW
  display DAY
  goback  0
)",
     "MON\nTUE\n", 0},
    {"a number passed by value to a parameter the callee takes by reference is no address: 203", R"(
program RUNCASE
returncode RC
data
  N       display 4 value 1234
  RC      binary 4
linkage
  P       binary 4
code
  entry RUNCASE
para MAIN
  frame.open 1
  frame.param 6, 1048576
  frame.call.entry CALLEE
  goback  RC
  entry CALLEE using P
para C
  display "called"
  nmov    N, P
  display "not reached"
  goback  0
)",
     "called\n", 203},
    {"an unused opcode ends the run with 161 instead of running its bytes", R"(
program RUNCASE
code
para MAIN
  display "before"
  bytes   0xC9
  display "not reached"
  goback  0
)",
     "before\n", 161},
    {"a perform that never returns fills the control stack: 154", R"(
program RUNCASE
code
para MAIN
  perform MAIN
)",
     "", 154},
    {"an EBCDIC program's literals and items are shown in ISO-8859-1", R"(
program RUNCASE
charset ebcdic
data
  WORD    alnum 6     value "Items!"
code
para MAIN
  display "Text: ", WORD
  goback  0
)",
     "Text: Items!\n", 0},
    {"without the walk options a paragraph end looks only at the top perform", R"(
program RUNCASE
code
para MAIN
  perform A thru B
  display "after A thru B"
  goback  0
para A
  display "A"
  perform C
  display "not reached"
para B
  display "B"
para D
  display "D"
  goback  4
para C
  display "C"
  goto    B
)",
     "A\nC\nB\nD\n", 4},
    {"with the walk option a paragraph end finds the perform below the top one", R"(
program RUNCASE
option perform-walk-end
code
para MAIN
  perform A thru B
  display "after A thru B"
  goback  0
para A
  display "A"
  perform C
  display "not reached"
para B
  display "B"
para D
  display "D"
  goback  4
para C
  display "C"
  goto    B
)",
     "A\nC\nB\nafter A thru B\n", 0},
    {"a call frame with an exception clause takes a failing call", R"(
program RUNCASE
returncode RC
data
  RC      binary 4
code
para MAIN
  frame.open 0 options 1
  frame.call "NO-SUCH-PROGRAM"
  cmp.4   #173, RC
  if.eq
    display "not found, handled"
  end
  goback  0
)",
     "not found, handled\n", 0},
    {"frame flags up to 0x3FF build a frame; above it the frame is refused with 82 before anything is called", R"(
program RUNCASE
data
  DEPTH   binary 1
code
  entry RUNCASE
para MAIN
  frame.open 0 options 0x3FF
  frame.call.entry CALLED
  display "flags 0x3FF: called"
  frame.open 0 options 0x400
  frame.call.entry CALLED
  display "not reached"
  goback  0
  entry CALLED
para C
  display "in the called entry"
  goback  0
)",
     "in the called entry\nflags 0x3FF: called\n", 82},
    {"frame flag 8 sends the call's value to the second return-code area, 4 to the first, neither to the first", R"(
program RUNCASE
returncode RC
returncode2 RC2
data
  RC      binary 4
  RC2     binary 4
  SHOW    display 4
code
  entry RUNCASE
para MAIN
  move.4  #1, RC
  move.4  #2, RC2
  frame.open 0 options 8
  frame.call.entry SEVEN
  perform BOTH
  frame.open 0 options 4
  frame.call.entry EIGHT
  perform BOTH
  frame.open 0 options 12
  frame.call.entry NINE
  perform BOTH
  frame.open 0
  frame.call.entry SEVEN
  perform BOTH
  frame.open 0 options 9
  frame.call "NO-SUCH-PROGRAM"
  perform BOTH
  move.4  #0, RC
  goback  0
para BOTH
  nmov    RC, SHOW
  display.nonl SHOW, " "
  nmov    RC2, SHOW
  display SHOW
  entry SEVEN
para S7
  goback  7
  entry EIGHT
para S8
  goback  8
  entry NINE
para S9
  goback  9
)",
     "0001 0007\n0008 0007\n0009 0009\n0007 0009\n0007 0173\n", 0},
    {"numeric parameters by content are copies in the program's memory: the callee reads and changes only them", R"(
program RUNCASE
returncode RC
data
  RC      binary 4
  N       display 3   value 42
  W       display 12  value 123456789012
linkage
  P       display 3
  Q       display 12
code
  entry RUNCASE
para MAIN
  frame.open 2
  frame.param 1, N
  frame.param 1, W
  frame.call.entry SHOW
  display N, " ", W
  goback  0
  entry SHOW using P, Q
para SHOWIT
  display P, " ", Q
  nmovl   999, P
  nmovl   1, Q
  display P, " ", Q
  goback  0
)",
     "042 123456789012\n999 000000000001\n042 123456789012\n", 0},
    {"numeric literals by content are 4- or 8-byte big-endian binary numbers of their digits", R"(
program RUNCASE
returncode RC
data
  RC      binary 4
  SHOW    display 18  leading
linkage
  P4      binary 4    signed
  P8      binary 8    signed
code
  entry RUNCASE
para MAIN
  frame.open 2
  frame.param 3, -123456789
  frame.param 3, 123456789012345678
  frame.call.entry SHOW
  frame.open 1
  frame.param 3, 12.5
  frame.call.entry SHOWONE
  goback  0
  entry SHOW using P4, P8
para SHOWIT
  nmov    P4, SHOW
  display SHOW
  nmov    P8, SHOW
  display SHOW
  goback  0
  entry SHOWONE using P4
para SHOWFOUR
  nmov    P4, SHOW
  display SHOW
  goback  0
)",
     "-000000000123456789\n+123456789012345678\n+000000000000000125\n", 0},
    {"a numeric literal of more than 18 digits by content is 103", R"(
program RUNCASE
option soft-error-frame
code
  entry RUNCASE
para MAIN
  frame.open 1
  frame.param 3, 1234567890123456789
  frame.call.entry OTHER
  display "not reached"
  goback  0
  entry OTHER
para P
  goback  0
)",
     "", 103},
    {"a frame opened while another is being built is called first; the outer one keeps its parameters", R"(
program RUNCASE
returncode RC
data
  RC      binary 4
  A       alnum 5     value "outer"
  B       alnum 5     value "inner"
linkage
  P       alnum 5
code
  entry RUNCASE
para MAIN
  frame.open 1
  frame.param 0, A
  frame.open 1
  frame.param 0, B
  frame.call.entry SHOW
  frame.call.entry SHOW
  goback  0
  entry SHOW using P
para SHOWIT
  display P
  goback  0
)",
     "inner\nouter\n", 0},
    {"a noted returning item takes a frame call's value in place of the return-code area, once", R"(
program RUNCASE
returncode RC
data
  RC      binary 4    value 1
  R2      binary 2    value 0
  R4      binary 4    value 0
  R8      binary 8    value 0
code
  entry RUNCASE
para MAIN
  ret     16, R4
  frame.open 0
  frame.call.entry GIVE
  ret     4, R2
  ret     9
  frame.open 0
  frame.call.entry GIVE
  ret     16, R8
  frame.open 0
  frame.call.entry GIVE
  cmp.4   #1, RC
  if.eq
    display "return code kept"
  end
  cmp.4   #-2, R4
  if.eq
    display "four bytes"
  end
  cmp.2   #65534, R2
  if.eq
    display "two bytes"
  end
  cmp.8   #-2, R8
  if.eq
    display "eight bytes"
  end
  frame.open 0
  frame.call.entry GIVE
  cmp.4   #-2, RC
  if.eq
    display "then the return code"
  end
  goback  0
  entry GIVE
para GIVEIT
  goback  -2
)",
     "return code kept\nfour bytes\ntwo bytes\neight bytes\nthen the return code\n", 0},
    {"a floating-point returning item takes the call's value as a floating-point number", R"(
program RUNCASE
data
  F       float 4
  D       float 8
  SHOW    display 4 leading
code
  entry RUNCASE
para MAIN
  ret     17, F
  frame.open 0
  frame.call.entry GIVE
  nmov    F, SHOW
  display SHOW
  ret     18, D
  frame.open 0
  frame.call.entry GIVE
  nmov    D, SHOW
  display SHOW
  goback  0
  entry GIVE
para GIVEIT
  display "called"
  goback  -3
)",
     "called\n-0003\ncalled\n-0003\n", 0},
    {"a saved accumulator is stepped over by the perform walk and popped again", R"(
program RUNCASE
option perform-walk-return
code
para MAIN
  perform SAVE
  display "saved and restored"
  goback  0
para SAVE
  accpush
  perform INNER
  accpop
para INNER
  display "inner"
para LAST
  display "last"
)",
     "inner\nsaved and restored\n", 0},
    {"popping an accumulator that was not saved ends the run with 161", R"(
program RUNCASE
code
para MAIN
  perform P
  goback  0
para P
  accpop
  display "not reached"
)",
     "", 161},
    {"accept reads a line into an item, padded with spaces", R"(
program RUNCASE
data
  ANSWER  alnum 8
code
para MAIN
  accept  ANSWER
  display "[", ANSWER, "]"
  goback  0
)",
     "[typed   ]\n", 0},
    {"exit program in the main program does nothing", R"(
program RUNCASE
code
para MAIN
  exit.program
  display "goes on"
  goback  2
)",
     "goes on\n", 2},
};

// The numeric and attribute-selected families: their errors, and the edges where a wrong choice would show.
const RunCase kNumericCases[] = {
    {"a class byte of 0 is no class: 161", R"(
program RUNCASE
option soft-error-frame
data
  X       alnum 2     value "12"
code
para MAIN
  class   0, X
  display "not reached"
  goback  0
)",
     "", 161},
    {"a class byte above 5 is no class: 161", R"(
program RUNCASE
option soft-error-frame
data
  X       alnum 2     value "12"
code
para MAIN
  bytes   0xAB, 6, 0x18, 0x80, 0x02, 0x00, 0x00
  display "not reached"
  goback  0
)",
     "", 161},
    {"accumulator 1 into an alphanumeric-edited item: 161, the item kept", R"(
program RUNCASE
option soft-error-frame
data
  GAPS    edited "XXBXX"  value "AB CD"
code
para MAIN
  ld1l    12
  st1e    GAPS
  display "not reached"
  goback  0
)",
     "", 161},
    {"a floating-point sub-code above 12: 161", R"(
program RUNCASE
option soft-error-frame
code
para MAIN
  bytes   0xF0, 13
  display "not reached"
  goback  0
)",
     "", 161},
    {"a zero divisor with the program's and the run-time's divide checks: 48", R"(
program RUNCASE
option soft-error-frame divide-check
data
  X       display 3   value 7
code
para MAIN
  ndivl   0, X
  display "not reached"
  goback  0
)",
     "", 48, 1},
    {"an accumulator division by zero with both divide checks: 48", R"(
program RUNCASE
option soft-error-frame divide-check
code
para MAIN
  ld1l    7
  ld2l    0
  accdiv
  display "not reached"
  goback  0
)",
     "", 48, 1},
    {"a zero divisor while size errors are checked sets the flag instead of 48", R"(
program RUNCASE
option soft-error-frame divide-check
data
  X       display 3   value 7
code
para MAIN
  size.on
  ndivl   0, X
  size.off
  if.ne
    display "size error, X ", X
  end
  goback  0
)",
     "size error, X 007\n", 0, 1},
    {"a zero divisor without the run-time's check leaves the item and goes on", R"(
program RUNCASE
option soft-error-frame divide-check
data
  X       display 3   value 7
code
para MAIN
  ndivl   0, X
  display "X ", X
  goback  0
)",
     "X 007\n", 0},
    {"display digits that are not digits, under the run-time's data check: 163", R"(
program RUNCASE
option soft-error-frame
data
  BAD     group       value "1A3"
    N     display 3
  end
  X       display 3   value 1
code
para MAIN
  nadd    N, X
  display "not reached"
  goback  0
)",
     "", 163, 2},
    {"an item of spaces passes the data check", R"(
program RUNCASE
option soft-error-frame
data
  BLANK   group       value spaces
    N     display 3
  end
  X       display 3   value 1
code
para MAIN
  nadd    N, X
  display "checked"
  goback  0
)",
     "checked\n", 0, 2},
    {"a de-editing that does not match its picture, under the data check: 163", R"(
program RUNCASE
option soft-error-frame
data
  ED      edited "ZZ9.99"   value "12x.00"
  X       display 3 dec 2   value 1
code
para MAIN
  deedit  ED, X
  display "not reached"
  goback  0
)",
     "", 163, 2},
    {"without the data check a failed de-editing stores zero and goes on", R"(
program RUNCASE
data
  ED      edited "ZZ9.99"   value "12x.00"
  X       display 3 dec 2   value 1
code
para MAIN
  deedit  ED, X
  display X
  goback  0
)",
     "000\n", 0},
    {"an external floating-point item that does not match its picture, under the data check: 163", R"(
program RUNCASE
option soft-error-frame
data
  EF      edited 9 control "2040E041E02041" options 0x80 digits 131 dec 2   value "+1.2xE+02"
code
para MAIN
  float   6, EF
  display "not reached"
  goback  0
)",
     "", 163, 2},
    {"external floating-point text that runs past the code: 161", R"(
program RUNCASE
option soft-error-frame
code
para MAIN
  bytes   0xF0, 11, 40, 0x2B
)",
     "", 161},
    {"truncation bounds are limited to 0-40: all digits are cleared", R"(
program RUNCASE
data
  X       display 4 dec 2   value 12.34
code
para MAIN
  ld1l    5.5
  sub     21, 200, 100
  st1     X
  display X
  goback  0
)",
     "0000\n", 0},
    {"moves keep the target's digits: binary, packed and unsigned targets", R"(
program RUNCASE
data
  B2      binary 2 signed
  PK      packed 3 signed
  U       display 3
  OUT     display 6 trailing
code
para MAIN
  nmovl   123456, B2
  nmov    B2, OUT
  display OUT
  nmovl   -98765, PK
  nmov    PK, OUT
  display OUT
  nmovl   -42, U
  display U
  goback  0
)",
     "003456+\n000765-\n042\n", 0},
    {"a size error on an add keeps the target; without checking the digits are cut", R"(
program RUNCASE
data
  X       display 2   value 95
code
para MAIN
  size.on
  naddl   10, X
  size.off
  if.ne
    display "size error ", X
  end
  naddl   10, X
  display X
  goback  0
)",
     "size error 95\n05\n", 0},
    {"a name set into a pointer cell is called through it; an unknown name gives null", R"(
program RUNCASE
data
  PTR     pointer
  DEPTH   binary 1    value 0
code
para MAIN
  add.1   #1, DEPTH
  cmp.1   #1, DEPTH
  if.eq
    sub   12, "NOSUCHPROG", PTR
    cmp.4 #0, PTR
    if.eq
      display "no such program: null"
    end
    sub   12, "RUNCASE", PTR
    frame.open 0
    frame.call.address PTR
    display "back"
  else
    display "called through the pointer"
  end
  goback  0
)",
     "no such program: null\ncalled through the pointer\nback\n", 0},
    {"a compare of numbers of different scales and signs", R"(
program RUNCASE
data
  A       display 3 dec 2 leading   value -1.5
  B       packed 5 dec 4 signed     value -1.5
  C       binary 4 signed           value -2
code
para MAIN
  ncmp    A, B
  if.eq
    display "-1.50 = -1.5000"
  end
  ncmp    C, A
  if.gt
    display "-1.50 > -2"
  end
  ncmpl   -1.49, A
  if.lt
    display "-1.50 < -1.49"
  end
  goback  0
)",
     "-1.50 = -1.5000\n-1.50 > -2\n-1.50 < -1.49\n", 0},
};

class RunTest : public ::testing::TestWithParam<RunCase> {
protected:
    static int kFrameTakesIt(int, int) { return -513; }
    void SetUp() override {
        langrt_set_error_policy(kRtErrorsReturn);
        // The programs' error frames take the errors the cases raise: a user error handler lets them unwind
        // (without one the hook leaves every error to the run-time, which returns it here).
        rtUserErrorHandler = kFrameTakesIt;
        dir_ = fs::temp_directory_path() / ("zolvm_run_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        setenv("ZV_PROGRAM_PATH", dir_.c_str(), 1);
        shown_ = std::tmpfile();
        langrt_set_display_stream(shown_);
        typed_ = std::tmpfile();
        std::fputs("typed\n", typed_);
        std::rewind(typed_);
        langrt_set_accept_stream(typed_);
    }
    void TearDown() override {
        rtUserErrorHandler = nullptr;
        cobcancel("RUNCASE");
        langrt_set_display_stream(nullptr);
        langrt_set_accept_stream(nullptr);
        std::fclose(shown_);
        std::fclose(typed_);
        unsetenv("ZV_PROGRAM_PATH");
        fs::remove_all(dir_);
    }
    void write(const zv::icasm::Image& image) { zolvm::test::write_program(dir_, "RUNCASE", image); }
    std::string shown() { return zolvm::test::captured(shown_); }
    fs::path dir_;
    FILE* shown_ = nullptr;
    FILE* typed_ = nullptr;
};

TEST_P(RunTest, ShowsAndEndsAsExpected) {
    const RunCase& c = GetParam();
    zv::icasm::AssembleResult r = zv::icasm::assemble(c.source);
    ASSERT_TRUE(r.image) << c.what << "\n" << zv::icasm::format_diagnostics("case", r.errors);
    write(*r.image);
    rtGlobalState.divide_check = (c.checks & 1) ? 1 : 0;
    rtGlobalState.data_check = (c.checks & 2) ? 1 : 0;
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), c.value) << c.what;
    rtGlobalState.divide_check = 0;
    rtGlobalState.data_check = 0;
    EXPECT_EQ(shown(), c.shown) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Programs, RunTest, ::testing::ValuesIn(kCases));
INSTANTIATE_TEST_SUITE_P(Numeric, RunTest, ::testing::ValuesIn(kNumericCases));

// A file written before frame flags could pass a byte (header byte 188 bit 3 clear) reads as it always did: the
// open step's low bits are not flags, so nothing is refused with 82, and flag 8 leaves the call's value in the one
// return-code area.
TEST_F(RunTest, AFileWithoutTheFrameFlagsWordReadsAsBefore) {
    zv::icasm::AssembleResult r = zv::icasm::assemble(R"(
program RUNCASE
returncode RC
data
  RC      binary 4
  SHOW    display 4
code
  entry RUNCASE
para MAIN
  frame.open 0 options 0x408
  frame.call.entry SEVEN
  nmov    RC, SHOW
  display SHOW
  goback  0
  entry SEVEN
para S7
  goback  7
)");
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("case", r.errors);
    // As assembled, the file has the frame flags word: 0x408 is above 0x3FF.
    ASSERT_EQ(r.image->program[256 + 188] & 0x08, 0x08);
    write(*r.image);
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 82);
    EXPECT_EQ(shown(), "");
    cobcancel("RUNCASE");
    zv::icasm::FileMutator older(r.image->program);
    older.set_field(zv::icasm::Field::RequestOptions, 0);
    r.image->program = std::move(older).bytes();
    write(*r.image);
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    EXPECT_EQ(shown(), "0007\n");
}

// A call frame of 256 parameters takes an area of its own; the called program binds the first 255 (as many
// parameter records as a program can have).
TEST_F(RunTest, ACallWith256ParametersReachesTheCalledProgram) {
    std::string caller =
        "program RUNCASE\ndata\n  FIRST alnum 1 value \"<\"\n  MID alnum 1 value \"-\"\n"
        "  LAST alnum 1 value \">\"\ncode\npara MAIN\n  frame.open 256\n";
    std::string callee = "program LONGCALL\nlinkage\n";
    std::string using_list;
    for (int i = 1; i <= 256; ++i) {
        const char* item = i == 1 ? "FIRST" : i == 255 ? "LAST" : "MID";
        caller += std::string("  frame.param 0, ") + item + "\n";
        if (i == 256) continue;
        callee += "  P" + std::to_string(i) + " alnum 1\n";
        using_list += (i > 1 ? ", P" : "P") + std::to_string(i);
    }
    caller += "  frame.call \"LONGCALL\"\n  goback 0\n";
    callee += "code\n  entry LONGCALL using " + using_list + "\npara MAIN\n  display P1, P2, P254, P255\n  goback 0\n";
    zv::icasm::AssembleResult c = zv::icasm::assemble(callee);
    ASSERT_TRUE(c.image) << zv::icasm::format_diagnostics("callee", c.errors);
    std::ofstream((dir_ / "LONGCALL.int").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(c.image->program.data()),
               static_cast<std::streamsize>(c.image->program.size()));
    zv::icasm::AssembleResult r = zv::icasm::assemble(caller);
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("caller", r.errors);
    write(*r.image);
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    EXPECT_EQ(shown(), "<-->\n");
    // Both programs are loaded now; a second call leaves no block behind (the parameter areas are freed).
    const size_t blocks = langrt_arena_live_blocks();
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    EXPECT_EQ(langrt_arena_live_blocks(), blocks);
    EXPECT_EQ(cobcancel("LONGCALL"), 0);
}

// With an error frame armed, a user error handler decides: -513 lets the frame take the error, anything else
// leaves it to the run-time (here: returned, so the program goes on).
TEST_F(RunTest, AUserHandlerDecidesWhetherTheErrorFrameTakesTheError) {
    zv::icasm::AssembleResult r = zv::icasm::assemble(R"(
program RUNCASE
option soft-error-frame index-check
code
para MAIN
  display "before"
  index.add   1, 9
  index.check 1, 5
  display "went on"
  goback  0
)");
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("case", r.errors);
    write(*r.image);
    rtUserErrorHandler = [](int value, int) { return value == 153 ? 0 : -513; };
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    EXPECT_EQ(shown(), "before\nwent on\n");
    rtUserErrorHandler = [](int, int) { return -513; };
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 153);
    EXPECT_EQ(shown(), "before\nwent on\nbefore\n");
    // Without a user error handler the hook returns and the run-time reports the error itself: here it is
    // returned to the program, which goes on.
    rtUserErrorHandler = nullptr;
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    EXPECT_EQ(shown(), "before\nwent on\nbefore\nbefore\nwent on\n");
}

// An index an error left pending (the instruction that was to use it never ran) does not move the next run's
// first item.
TEST_F(RunTest, AnIndexLeftByAnErrorIsNotTheNextRunsIndex) {
    const char* programs[] = {R"(
program RUNCASE
option soft-error-frame index-check
code
para MAIN
  index.add   1, 9
  index.check 1, 5
  goback  0
)",
                              R"(
program RUNCASE
data
  TEXT    alnum 5     value "first"
  MORE    alnum 10    value "0123456789"
code
para MAIN
  display TEXT
  goback  0
)"};
    const int values[] = {153, 0};
    for (int i = 0; i < 2; ++i) {
        zv::icasm::AssembleResult r = zv::icasm::assemble(programs[i]);
        ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("case", r.errors);
        write(*r.image);
        EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), values[i]);
        cobcancel("RUNCASE");
    }
    EXPECT_EQ(shown(), "first\n");
}

// A run-time error is taken by the hard error frame the run-time armed for the run (before any soft frame and
// without asking the user handler), by the program's soft error frame when the user handler lets it, or by
// neither: then the run-time has it (here returned, so the program goes on).
TEST_F(RunTest, ARunTimeErrorIsTakenByTheHardFrameTheSoftFrameOrNeither) {
    static constexpr RtUserErrorHandler kGoesOn = [](int, int) { return 0; };
    auto put = [&](const char* name, const char* options) {
        zv::icasm::AssembleResult r = zv::icasm::assemble(std::string("program ") + name + "\noption " + options +
                                                          R"(
code
para MAIN
  display "before"
  index.add   1, 9
  index.check 1, 5
  display "went on"
  goback  0
)");
        ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics(name, r.errors);
        std::ofstream((dir_ / (std::string(name) + ".int")).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(r.image->program.data()),
                   static_cast<std::streamsize>(r.image->program.size()));
    };
    put("PLAIN", "index-check");
    put("SOFT", "soft-error-frame index-check");
    struct Case {
        const char* what;
        const char* program;
        bool hard;
        RtUserErrorHandler handler;
        int value;
        int trapped;
        const char* shown;
    };
    const Case cases[] = {
        {"neither frame", "PLAIN", false, kFrameTakesIt, 0, 0, "before\nwent on\n"},
        {"the soft frame, the handler letting it unwind", "SOFT", false, kFrameTakesIt, 153, 0, "before\n"},
        {"the soft frame without a user handler: the run-time has it", "SOFT", false, nullptr, 0, 0,
         "before\nwent on\n"},
        {"the soft frame, the handler going on", "SOFT", false, kGoesOn, 0, 0, "before\nwent on\n"},
        {"the hard frame", "PLAIN", true, nullptr, 153, 153, "before\n"},
        {"the hard frame before the soft one and the handler", "SOFT", true, kGoesOn, 153, 153, "before\n"},
        {"no frame is left armed after a trapped run", "PLAIN", false, nullptr, 0, 0, "before\nwent on\n"},
    };
    for (const Case& c : cases) {
        rtUserErrorHandler = c.handler;
        const long start = std::ftell(shown_);
        int trapped = -1;
        const int value = c.hard ? langrt_call_trapping(c.program, 0, nullptr, &trapped)
                                 : cobcall(c.program, 0, nullptr);
        rtUserErrorHandler = nullptr;
        EXPECT_EQ(value, c.value) << c.what;
        if (c.hard) {
            EXPECT_EQ(trapped, c.trapped) << c.what;
        }
        EXPECT_EQ(shown().substr(static_cast<size_t>(start)), c.shown) << c.what;
    }
    // A trapped run that ends by itself reports no error and its own value.
    zv::icasm::AssembleResult r = zv::icasm::assemble("program RUNCASE\ncode\npara MAIN\n  goback 5\n");
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("RUNCASE", r.errors);
    write(*r.image);
    int trapped = -1;
    EXPECT_EQ(langrt_call_trapping("RUNCASE", 0, nullptr, &trapped), 5);
    EXPECT_EQ(trapped, 0);
    for (const char* name : {"PLAIN", "SOFT"}) EXPECT_EQ(cobcancel(name), 0) << name;
}

// The run-time decides whether an entry may run: one taken out of its registry is refused with 166 (here
// returned to the caller, which tests it) until the program registers it again.
TEST_F(RunTest, AnEntryTakenOutOfTheRegistryMayNotRun) {
    zv::icasm::AssembleResult r = zv::icasm::assemble(R"(
program RUNCASE
returncode RC
data
  RC      binary 4
code
  entry RUNCASE
para MAIN
  frame.open 0
  frame.call.entry OTHER
  cmp.4   #166, RC
  if.eq
    display "refused"
  end
  goback  0
  entry OTHER
para OTHERP
  display "other ran"
  goback  4
)");
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("case", r.errors);
    write(*r.image);
    RtEntryHead* main = langrt_load_program((dir_ / "RUNCASE.int").c_str(), "RUNCASE");
    ASSERT_NE(main, nullptr);
    RtEntryHead* other = rtEntry741("OTHER", 0, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    EXPECT_EQ(rtEntry742(other, 0), 0);
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    EXPECT_EQ(langrt_last_error(), 166);
    EXPECT_EQ(main->callbacks->reregister(nullptr, main), 0);
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    EXPECT_EQ(shown(), "other ran\nrefused\nother ran\n");
}

// Frames opened inside one another: at the nesting limit (64 beyond the first) they go on in a new level of 64,
// up to 64 levels beyond the first; one frame more ends the run with 154. The frames still open when a run ends
// are freed with it.
TEST_F(RunTest, NestedCallFramesGoOnPastTheNestingLimitAndAreFreedWhenTheRunEnds) {
    auto program = [](int frames) {
        std::string text = "program RUNCASE\ncode\npara MAIN\n";
        for (int i = 0; i < frames; ++i) text += "  frame.open 1\n";
        return text + "  display \"all open\"\n  goback 0\n";
    };
    constexpr int kMost = 1 + 64 + 64 * 64;
    for (const auto& [frames, value, text] : {std::tuple{65, 0, "all open\n"}, std::tuple{66, 0, "all open\n"},
                                              std::tuple{kMost, 0, "all open\n"}, std::tuple{kMost + 1, 154, ""}}) {
        zv::icasm::AssembleResult r = zv::icasm::assemble(program(frames));
        ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("case", r.errors);
        write(*r.image);
        const long start = std::ftell(shown_);
        EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), value) << frames;
        const size_t blocks = langrt_arena_live_blocks();
        EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), value) << frames;
        EXPECT_EQ(langrt_arena_live_blocks(), blocks) << frames;
        EXPECT_EQ(shown().substr(static_cast<size_t>(start)), std::string(text) + text) << frames;
        EXPECT_EQ(cobcancel("RUNCASE"), 0);
    }
}

// The program ADDRSUB: shows the 24 bytes it is given and ends with 7.
const char kAddressCallee[] = R"(
program ADDRSUB
linkage
  P       alnum 24
code
  entry ADDRSUB using P
para MAIN
  display P
  display "in ADDRSUB"
  goback  7
)";

// Calls through the pointer it is given, with a new item as the one parameter, then tells what the return-code
// area holds.
std::string address_caller(const char* name, int options, int convention) {
    return std::string("program ") + name + R"(
returncode RC
data
  RC      binary 4
linkage
  PTR     pointer
code
  entry )" + name + R"( using PTR
para MAIN
  frame.open 1 options )" +
           std::to_string(options) + R"(
  frame.param 7
  frame.call.address PTR conv )" +
           std::to_string(convention) + R"(
  cmp.4   #7, RC
  if.eq
    display "seven"
  end
  cmp.4   #198, RC
  if.eq
    display "refused"
  end
  goback  0
)";
}

// A call by address runs only an entry the run-time handed out. Any other address, and a null one under a call
// convention, is a call without a target (198), which the call's exception clause takes; a null address without
// a convention is raised even then.
TEST_F(RunTest, ACallByAddressRunsOnlyAnEntryTheRunTimeHandedOut) {
    auto put = [&](const std::string& source, const char* name) {
        zv::icasm::AssembleResult r = zv::icasm::assemble(source);
        ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics(name, r.errors);
        std::ofstream((dir_ / (std::string(name) + ".int")).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(r.image->program.data()),
                   static_cast<std::streamsize>(r.image->program.size()));
    };
    put(kAddressCallee, "ADDRSUB");
    put(address_caller("ADDRX", 1, 0), "ADDRX");
    put(address_caller("ADDRXC", 1, 1), "ADDRXC");
    put(address_caller("ADDRN", 0, 0), "ADDRN");
    put(address_caller("ADDRB", 2, 1), "ADDRB");
    RtEntryHead* sub = langrt_load_program((dir_ / "ADDRSUB.int").c_str(), "ADDRSUB");
    ASSERT_NE(sub, nullptr);
    for (const char* name : {"ADDRX", "ADDRXC", "ADDRN", "ADDRB"})
        ASSERT_NE(langrt_load_program((dir_ / (std::string(name) + ".int")).c_str(), name), nullptr) << name;
    auto* cell = static_cast<uint32_t*>(rtAlloc(sizeof(uint32_t), 0, nullptr, 0));
    void* args[] = {cell};
    const std::string zeros(24, '\0');
    struct Case {
        const char* what;
        const char* program;
        uint32_t address;
        int value;
        std::string shown;
    };
    const uint32_t entry = rt_addr32(sub);
    const Case cases[] = {
        {"the entry itself", "ADDRX", entry, 0, zeros + "\nin ADDRSUB\nseven\n"},
        {"inside the entry, with the exception clause", "ADDRX", entry + 1, 0, "refused\n"},
        {"inside the entry, without it", "ADDRN", entry + 1, 198, ""},
        {"data that is no address", "ADDRN", 0x41424344, 198, ""},
        {"null under a convention, with the clause", "ADDRXC", 0, 0, "refused\n"},
        {"null without a convention, with the clause", "ADDRX", 0, 198, ""},
        {"null under a convention, with the clause for names only", "ADDRB", 0, 198, ""},
    };
    for (const Case& c : cases) {
        *cell = c.address;
        // The first run sets the program's data up; from the second on a run leaves no block behind (the new
        // item goes with the frame).
        for (int run = 0; run < 2; ++run) {
            const size_t blocks = langrt_arena_live_blocks();
            const long start = std::ftell(shown_);
            EXPECT_EQ(cobcall(c.program, 1, args), c.value) << c.what;
            EXPECT_EQ(shown().substr(static_cast<size_t>(start)), c.shown) << c.what;
            if (run == 1) {
                EXPECT_EQ(langrt_arena_live_blocks(), blocks) << c.what;
            }
        }
    }
    rtFree(cell, 0, 1);
    for (const char* name : {"ADDRX", "ADDRXC", "ADDRN", "ADDRB", "ADDRSUB"}) EXPECT_EQ(cobcancel(name), 0) << name;
}

}  // namespace

namespace {

// Frames nested past the nesting limit keep their parameters and are each called, innermost first, and a level
// ends with its last frame: frames opened after the calls count from the start again.
TEST_F(RunTest, FramesNestedPastTheLimitAreCalledWithTheirParameters) {
    std::string text = R"(
program RUNCASE
data
  N       binary 4    value 0
  SHOW    display 4
linkage
  P       binary 4
code
  entry RUNCASE
para MAIN
)";
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 130; ++i) text += "  frame.open 1\n  frame.param 0, N\n";
        for (int i = 0; i < 130; ++i) text += "  frame.call.entry BUMP\n";
    }
    text += R"(  nmov    N, SHOW
  display SHOW
  goback  0
  entry BUMP using P
para B
  add.4   #1, P
  goback  0
)";
    zv::icasm::AssembleResult r = zv::icasm::assemble(text);
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("case", r.errors);
    write(*r.image);
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    EXPECT_EQ(shown(), "0260\n");
    // The first run set the program's data up; the second leaves no block behind.
    const size_t blocks = langrt_arena_live_blocks();
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    EXPECT_EQ(shown(), "0260\n0520\n");
    EXPECT_EQ(langrt_arena_live_blocks(), blocks);
}

// Assembles `source` into NAME.int in `dir`.
void put_program(const fs::path& dir, const char* name, const std::string& source) {
    zv::icasm::AssembleResult r = zv::icasm::assemble(source);
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics(name, r.errors);
    zolvm::test::write_program(dir, name, *r.image);
}

// A frame parameter of 8 bytes by value (kind 17) reaches an intermediate-code entry as one of 4 bytes (kind 16)
// does: as its 32-bit cell, taken as it stands when it fits and as no address when it cannot be one. Neither
// is an internal error, and the call goes on.
TEST_F(RunTest, AnEightByteValueReachesAnEntryWithoutAnInternalError) {
    put_program(dir_, "RUNCASE", R"(
program RUNCASE
returncode RC
data
  RC      binary 4
  BIG     binary 8    value 72623859790382856
  SHOW    display 4
linkage
  P       binary 8
  Q       binary 4
code
  entry RUNCASE
para MAIN
  frame.open 2
  frame.param 17, BIG
  frame.param 16, BIG
  frame.call.entry TAKER
  nmov    RC, SHOW
  display SHOW
  goback  0
  entry TAKER using P value, Q value
para T
  display "taken"
  goback  5
)");
    const int internal = langrt_internal_errors();
    for (int run = 0; run < 2; ++run) EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    EXPECT_EQ(langrt_internal_errors(), internal);
    EXPECT_EQ(shown(), "taken\n0005\ntaken\n0005\n");
}


// A program of format level 1 (the old layout) has its entry directory converted on load: entries, names, code
// offsets and parameters come through, and calls between its entries run. An old directory whose chain is
// malformed is refused with 189 like a current one, and one of length 0 with 165.
TEST_F(RunTest, AnOldLayoutDirectoryIsConvertedAndAMalformedOneRefused) {
    zv::icasm::AssembleResult r = zv::icasm::assemble(R"(
program RUNCASE
level 1
data
  TEXT    alnum 5 value "hello"
linkage
  WORD    alnum 5
code
  entry RUNCASE
para MAIN
  frame.open 1
  frame.param 0, TEXT
  frame.call.entry SECOND
  display TEXT
  goback  3
  entry SECOND using WORD
para SECONDP
  display "second got ", WORD
  amove   "HELLO", WORD
  frame.open 0
  frame.call.entry THIRD
  goback  0
  entry THIRD
para THIRDP
  display "third"
  goback  0
)");
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("case", r.errors);
    const std::vector<uint8_t> good = r.image->program;
    ASSERT_EQ(good[256 + 143], 1);
    write(*r.image);
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 3);
    EXPECT_EQ(shown(), "second got hello\nthird\nHELLO\n");
    EXPECT_EQ(cobcancel("RUNCASE"), 0);

    auto be32 = [&](size_t at) {
        return uint32_t{good[at]} << 24 | uint32_t{good[at + 1]} << 16 | uint32_t{good[at + 2]} << 8 | good[at + 3];
    };
    const size_t dir = be32(256 + 24);
    auto put16 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
        f[at] = static_cast<uint8_t>(v >> 8);
        f[at + 1] = static_cast<uint8_t>(v);
    };
    auto put32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        int error;
    };
    const Case cases[] = {
        {"the chain ends before the count", [&](auto& f) { put16(f, dir, 0); }, 189},
        {"a next offset that goes back", [&](auto& f) { put16(f, dir + 16, 16); }, 189},
        {"the last description names a next one", [&](auto& f) { put16(f, dir + 32, 48); }, 189},
        {"a name beyond the directory", [&](auto& f) { put16(f, dir + 2, 0xFFF0); }, 189},
        {"a parameter list beyond the directory", [&](auto& f) { put16(f, dir + 16 + 4, 0xFFF0); }, 189},
        {"a description past the directory's end", [&](auto& f) { put32(f, 256 + 60, 40); }, 189},
        {"an empty directory", [&](auto& f) { put32(f, 256 + 60, 0); }, 165},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.change(bytes);
        std::ofstream((dir_ / "RUNCASE.int").string(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(langrt_load_program((dir_ / "RUNCASE.int").c_str(), "RUNCASE"), nullptr) << c.what;
        EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), c.error) << c.what;
    }
    EXPECT_EQ(shown(), "second got hello\nthird\nHELLO\n");
}


// The library's start-up: `_hBdllinfo` is the record of eight words the run-time reads, listing one initialiser,
// which installs the run-time's two resolve hooks; the second resolves an entry's reference as the resolver does.
TEST_F(RunTest, TheStartUpInitialiserInstallsBothResolveHooks) {
    zv::icasm::AssembleResult r = zv::icasm::assemble(R"(
program RUNCASE
data
  X       alnum 5 value "abcde"
  Y       alnum 3 value "xyz"
code
para MAIN
  goback  0
)");
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("case", r.errors);
    write(*r.image);
    ASSERT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    // Whichever build of the interpreter library the run-time loaded.
    void* lib = dlopen("libzolvm_mt.so", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) lib = dlopen("libzolvm_st.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    const auto* info = static_cast<const RtDllInfo*>(dlsym(lib, "_hBdllinfo"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, 0x01000000u);
    EXPECT_EQ(info->reserved1, 0u);
    EXPECT_EQ(info->reserved2, 0u);
    ASSERT_NE(info->initialisers, nullptr);
    ASSERT_NE(info->initialisers[0], nullptr);
    EXPECT_EQ(info->initialisers[1], nullptr);
    ASSERT_NE(info->second_list, nullptr);
    EXPECT_EQ(info->second_list[0], nullptr);
    ASSERT_NE(info->pair, nullptr);
    EXPECT_EQ(info->pair[0], 0);
    EXPECT_EQ(info->pair[1], -1);
    EXPECT_EQ(info->reserved6, 0u);
    ASSERT_NE(info->zero_area, nullptr);

    // Slots emptied, then the initialiser run again: both hooks are back.
    const RtResolveHook first = rtDynResolveHookSlot;
    const RtResolveHook2 second = rtResolveHookSlot2;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    rtDynResolveHookSlot = nullptr;
    rtResolveHookSlot2 = nullptr;
    info->initialisers[0]();
    EXPECT_EQ(rtDynResolveHookSlot, first);
    EXPECT_EQ(rtResolveHookSlot2, second);

    // The second hook: an entry and a data reference give the item; 0xFFFF the first data area's base.
    RtEntryHead* entry = rtEntry741("RUNCASE", 0, 0);
    ASSERT_NE(entry, nullptr);
    const auto* x = static_cast<const char*>(second(entry, r.image->items.at("X").reference));
    const auto* y = static_cast<const char*>(second(entry, r.image->items.at("Y").reference));
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(std::string(x, 5), "abcde");
    EXPECT_EQ(std::string(y, 3), "xyz");
    const auto* base = static_cast<const char*>(second(entry, 0xFFFF));
    ASSERT_NE(base, nullptr);
    EXPECT_LE(base, x);
    EXPECT_EQ(second(nullptr, r.image->items.at("X").reference), nullptr);
    dlclose(lib);
}


// The return-code area's width comes from the attribute word's bits 8-9 (2, 4 or 8 bytes); both bits set is no
// width: it is reported as an internal error when a run starts, no return-code area is bound, and the run goes
// on with its return code untouched by the calls it makes.
TEST_F(RunTest, AReturnCodeWidthOfNeitherTwoFourNorEightBindsNoArea) {
    zv::icasm::AssembleResult r = zv::icasm::assemble(R"(
program RUNCASE
returncode RC
data
  RC      binary 4    value 3
  SHOW    display 4
code
  entry RUNCASE
para MAIN
  frame.open 0
  frame.call.entry SEVEN
  nmov    RC, SHOW
  display SHOW
  goback  0
  entry SEVEN
para S7
  goback  7
)");
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("case", r.errors);
    write(*r.image);
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    EXPECT_EQ(shown(), "0007\n");
    EXPECT_EQ(cobcancel("RUNCASE"), 0);
    zv::icasm::FileMutator refused(r.image->program);
    refused.set_field(zv::icasm::Field::AttributeWord, 0x300);
    r.image->program = std::move(refused).bytes();
    write(*r.image);
    const int internal = langrt_internal_errors();
    EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0);
    EXPECT_GT(langrt_internal_errors(), internal);
    EXPECT_EQ(shown(), "0007\n0003\n");
}


// Posts jump request `request` with the buffer, as the run-time's routine beside CBL_SETJUMP and CBL_LONGJUMP
// does: 2 saves only the control-stack state, 3 restores only that.
int post_stack_request(void* buffer, int32_t request) {
    auto* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    ctx->interp->request = request;
    ctx->interp->request_arg = rt_addr32(buffer);
    return 0;
}
int post_save(void* buffer) {
    return post_stack_request(buffer, 2);
}
int post_restore(void* buffer) {
    return post_stack_request(buffer, 3);
}

// Requests 2 and 3 save and restore the control-stack top and the perform depth only: a save in A (one perform
// entry of 12 bytes), a save in B (two), a restore of A's state in B, and a save after it shows one entry again;
// the position is not restored, so the run goes on in B. A restore from a buffer the run never set is 161.
TEST_F(RunTest, StackOnlyJumpRequestsSaveAndRestoreThePerformStack) {
    static const LangrtRoutine routines[] = {
        {"POSTSAVE", reinterpret_cast<void*>(&post_save)},
        {"POSTRESTORE", reinterpret_cast<void*>(&post_restore)},
    };
    ASSERT_EQ(langrt_register_library(nullptr, routines, 2), 0);
    auto program = [](const char* restore_from) {
        return std::string(R"(
program RUNCASE
data
  BUF     alnum 16
  HERE    alnum 16
  OTHER   alnum 16
  TOP     binary 2
  SHOW    display 4
code
para MAIN
  perform A
  display "not reached"
  goback  1
para A
  call    "POSTSAVE" using BUF
  move.2:4 BUF, TOP
  nmov    TOP, SHOW
  display "in A at ", SHOW
  perform B
  display "not reached either"
para B
  call    "POSTSAVE" using HERE
  move.2:4 HERE, TOP
  nmov    TOP, SHOW
  display "in B at ", SHOW
  call    "POSTRESTORE" using )") +
               restore_from + R"(
  call    "POSTSAVE" using HERE
  move.2:4 HERE, TOP
  nmov    TOP, SHOW
  display "restored to ", SHOW
  goback  0
)";
    };
    struct Case {
        const char* buffer;
        int value;
        const char* shown;
    };
    const Case cases[] = {
        {"BUF", 0, "in A at 0012\nin B at 0024\nrestored to 0012\n"},
        {"OTHER", 161, "in A at 0012\nin B at 0024\n"},
    };
    for (const Case& c : cases) {
        zv::icasm::AssembleResult r = zv::icasm::assemble(program(c.buffer));
        ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("case", r.errors);
        write(*r.image);
        const long start = std::ftell(shown_);
        EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), c.value) << c.buffer;
        EXPECT_EQ(shown().substr(static_cast<size_t>(start)), c.shown) << c.buffer;
        EXPECT_EQ(cobcancel("RUNCASE"), 0);
    }
}


// A perform that re-enters a perform on the stack (perform-walk-return) counts the depth without a new entry, so
// the depth can pass what a jump buffer's two bytes hold: a set jump at depth 65536 or more is reported as an
// internal error and keeps the depth's low 16 bits; below it the depth is kept whole, without a report.
TEST_F(RunTest, ASetJumpBeyondDepth65535KeepsItsLow16BitsAndIsReported) {
    for (const auto& [depth, kept, reported] :
         {std::tuple{65535, "65535", false}, std::tuple{65536, "00000", true}, std::tuple{65537, "00001", true}}) {
        zv::icasm::AssembleResult r = zv::icasm::assemble(R"(
program RUNCASE
option perform-walk-return
data
  N       binary 4    value 0
  BUF     group
    TOP     binary 4
    DEPTH   binary 2
    REST    alnum 10
  end
  SHOW    display 5
code
para MAIN
  perform A
  goback  1
para A
  add.4   #1, N
  cmp.4   #)" + std::to_string(depth) + R"(, N
  if.lt
    perform A
  end
  call    "CBL_SETJUMP" using BUF
  nmov    DEPTH, SHOW
  display SHOW
  goback  0
)");
        ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("case", r.errors);
        write(*r.image);
        const int internal = langrt_internal_errors();
        const long start = std::ftell(shown_);
        EXPECT_EQ(cobcall("RUNCASE", 0, nullptr), 0) << depth;
        EXPECT_EQ(shown().substr(static_cast<size_t>(start)), std::string(kept) + "\n") << depth;
        EXPECT_EQ(langrt_internal_errors() > internal, reported) << depth;
        EXPECT_EQ(cobcancel("RUNCASE"), 0);
    }
}

}  // namespace

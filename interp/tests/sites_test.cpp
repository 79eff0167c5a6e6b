// The operands the loop keeps per instruction site: a site runs many turns with its first decode, and each case
// here changes what an operand means between two turns of the same site (another overlay segment at the same
// place of the run's copy, a based item's cell, a subscript, a cancelled and reloaded program, other parameters,
// content that the data check refuses). Every turn must act on the operand as it is now.
#include "icasm/assembler.h"
#include "langrt/langrt.h"
#include "program_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One run of the suite: the programs are assembled into the search directory, the first is called
// by name, and its result and display output are compared.
struct SiteCase {
    const char* what;
    std::vector<std::pair<const char*, const char*>> programs;  // name and source; the first is called
    // Display output expected from the run, one line per display. In the first case, three turns
    // each add 1 twice to A and to B, so both show 0006.
    const char* shown;
    // Expected result of cobcall. In the last case, the first turn displays 05; amove then puts
    // "1A" into G, so N's content is refused on the second turn and 163 comes back.
    int value;
    // Copied into rtGlobalState.data_check for this case's call only.
    bool data_check = false;
};

const SiteCase kCases[] = {
    {"two overlay segments with the same code layout take turns in the run's one copy: each site acts on its own "
     "segment's operands",
     {{"RUNCASE", R"(
program RUNCASE
data
  A       binary 4    value 0
  B       binary 4    value 0
  K1      binary 4    value 1
  I       binary 1    value 0
  SHOWN   display 4
code
para MAIN
LOOP:
  perform FIFTY
  perform FIFTY-ONE
  add.1   #1, I
  cmp.1   #3, I
  if.lt
    jump LOOP
  end
  nmov    A, SHOWN
  display SHOWN
  nmov    B, SHOWN
  display SHOWN
  goback  0
segment 50
para FIFTY
  add.4   #1, A
  nadd    K1, A
segment 51
para FIFTY-ONE
  add.4   #1, B
  nadd    K1, B
)"}},
     "0006\n0006\n", 0},
    {"a based item's cell changed between two turns: the same sites reach the item it points at now",
     {{"RUNCASE", R"(
program RUNCASE
data
  AT      pointer
  X       binary 4    value 0
  Y       binary 4    value 0
  K1      binary 4    value 1
  I       binary 1    value 0
  SHOWN   display 4
  VIEW    binary 4 based AT
code
para MAIN
  sub     10, X, AT
LOOP:
  add.4   #1, VIEW
  nadd    K1, VIEW
  sub     10, Y, AT
  add.1   #1, I
  cmp.1   #2, I
  if.lt
    jump LOOP
  end
  nmov    X, SHOWN
  display SHOWN
  nmov    Y, SHOWN
  display SHOWN
  goback  0
)"}},
     "0002\n0002\n", 0},
    {"a site kept while its subscript was 1 goes to the element the subscript names in later turns",
     {{"RUNCASE", R"(
program RUNCASE
data
  TBL     group
    E1    binary 4    value 0
    E2    binary 4    value 0
    E3    binary 4    value 0
  end
  I       binary 4    value 1
  K1      binary 4    value 1
  SHOWN   display 4
code
para MAIN
LOOP:
  subscript I, 4, 2
  nadd    K1, E1
  add.4   #1, I
  cmp.4   #4, I
  if.lt
    jump LOOP
  end
  nmov    E1, SHOWN
  display SHOWN
  nmov    E2, SHOWN
  display SHOWN
  nmov    E3, SHOWN
  display SHOWN
  goback  0
)"}},
     "0001\n0001\n0001\n", 0},
    {"a called program cancelled and loaded again between calls starts from its first values each time",
     {{"RUNCASE", R"(
program RUNCASE
data
  I       binary 1    value 0
code
para MAIN
LOOP:
  call    "COUNTER"
  call    "COUNTER"
  cancel  "COUNTER"
  add.1   #1, I
  cmp.1   #3, I
  if.lt
    jump LOOP
  end
  goback  0
)"},
      {"COUNTER", R"(
program COUNTER
data
  N       binary 4    value 0
  K1      binary 4    value 1
  SHOWN   display 2
code
para MAIN
  add.4   #1, N
  nadd    K1, N
  nmov    N, SHOWN
  display SHOWN
  goback  0
)"}},
     "02\n04\n02\n04\n02\n04\n", 0},
    {"runs of one program with other parameters: each run's sites reach that run's items",
     {{"RUNCASE", R"(
program RUNCASE
data
  X       binary 4    value 0
  Y       binary 4    value 10
  SHOWN   display 4
code
para MAIN
  call    "BUMPER" using X
  call    "BUMPER" using Y
  call    "BUMPER" using X
  nmov    X, SHOWN
  display SHOWN
  nmov    Y, SHOWN
  display SHOWN
  goback  0
)"},
      {"BUMPER", R"(
program BUMPER
data
  K1      binary 4    value 1
  I       binary 1
linkage
  P       binary 4
code
  entry BUMPER using P
para MAIN
  move.1  #0, I
LOOP:
  add.4   #1, P
  nadd    K1, P
  add.1   #1, I
  cmp.1   #2, I
  if.lt
    jump LOOP
  end
  goback  0
)"}},
     "0008\n0014\n", 0},
    {"a kept display operand is still checked every turn: content made invalid after the first turn raises 163",
     {{"RUNCASE", R"(
program RUNCASE
option soft-error-frame
data
  G       group
    N     display 2   value 5
  end
  M       display 2   value 0
  I       binary 1    value 0
code
para MAIN
LOOP:
  nadd    N, M
  display M
  amove   "1A", G
  add.1   #1, I
  cmp.1   #2, I
  if.lt
    jump LOOP
  end
  goback  0
)"}},
     "05\n", 163, true},
};

class SitesTest : public ::testing::TestWithParam<SiteCase> {
protected:
    void SetUp() override {
        // Under this policy the data-check case expects cobcall to hand back 163 as its result.
        langrt_set_error_policy(kRtErrorsReturn);
        // A program's error frame takes the error a case raises: the user error handler lets it unwind.
        rtUserErrorHandler = [](int, int) { return -513; };
        // Every program a case calls is searched through ZV_PROGRAM_PATH, which is set to this
        // directory.
        dir_ = fs::temp_directory_path() / ("zolvm_sites_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        setenv("ZV_PROGRAM_PATH", dir_.c_str(), 1);
        // Display output goes to a temporary file, which captured() reads back for comparison.
        shown_ = std::tmpfile();
        langrt_set_display_stream(shown_);
    }
    void TearDown() override {
        rtUserErrorHandler = nullptr;
        // Each program is cancelled so that the next case's RUNCASE is loaded from its new file,
        // rather than found as the entry this case registered.
        for (const auto& [name, source] : GetParam().programs) cobcancel(name);
        // The display stream is detached before the file is closed, so nothing writes to a closed
        // FILE.
        langrt_set_display_stream(nullptr);
        std::fclose(shown_);
        unsetenv("ZV_PROGRAM_PATH");
        fs::remove_all(dir_);
    }
    fs::path dir_;
    FILE* shown_ = nullptr;
};

TEST_P(SitesTest, EveryTurnActsOnTheOperandAsItIsNow) {
    const SiteCase& c = GetParam();
    // All programs are written before the call, because the called ones are loaded by name only
    // when the first program reaches them.
    for (const auto& [name, source] : c.programs) {
        zv::icasm::AssembleResult r = zv::icasm::assemble(source);
        ASSERT_TRUE(r.image) << c.what << "\n" << zv::icasm::format_diagnostics(name, r.errors);
        zolvm::test::write_program(dir_, name, *r.image);
    }
    // data_check is cleared right after the call, so it never carries into a later case.
    rtGlobalState.data_check = c.data_check ? 1 : 0;
    EXPECT_EQ(cobcall(c.programs.front().first, 0, nullptr), c.value) << c.what;
    rtGlobalState.data_check = 0;
    EXPECT_EQ(zolvm::test::captured(shown_), c.shown) << c.what;
}

// One test instance runs for each entry of kCases.
INSTANTIATE_TEST_SUITE_P(Sites, SitesTest, ::testing::ValuesIn(kCases));

}  // namespace

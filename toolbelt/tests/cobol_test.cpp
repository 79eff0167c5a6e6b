// COBOL-module tools with the language run-time loaded in the host, its errors as fatal as in an IDE: a routine
// and an intermediate-code program get the expanded argument text; a module that is missing or cannot be
// loaded, and one that stops with a run-time error, are reported and the host goes on.
#include "fixture.h"

#include "icasm/assembler.h"
#include "langrt/langrt.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace zv::toolbelt::testing {
namespace {

using namespace zv::base;

std::string g_received;

int Receive(void* text) {
    g_received = static_cast<const char*>(text);
    return 3;
}

class CobolToolTest : public ToolbeltTest {
protected:
    void SetUp() override {
        ToolbeltTest::SetUp();
        setenv("ZV_PROGRAM_PATH", dir_.c_str(), 1);
        shown_ = std::tmpfile();
        langrt_set_display_stream(shown_);
        g_received.clear();
        app_.SetPropText("FileSel", {"/src/prog.cbl"});
    }
    void TearDown() override {
        for (const char* name : {"TBSHOW", "TBFAIL"}) cobcancel(name);
        langrt_set_display_stream(nullptr);
        std::fclose(shown_);
        unsetenv("ZV_PROGRAM_PATH");
        ToolbeltTest::TearDown();
    }
    void Program(const std::string& name, const std::string& source) {
        icasm::AssembleResult r = icasm::assemble(source);
        ASSERT_TRUE(r.image) << icasm::format_diagnostics(name, r.errors);
        std::ofstream(dir_ + "/" + name + ".int", std::ios::binary)
            .write(reinterpret_cast<const char*>(r.image->program.data()),
                   static_cast<std::streamsize>(r.image->program.size()));
    }
    std::string Shown() {
        std::fflush(shown_);
        std::rewind(shown_);
        std::string text;
        for (int c; (c = std::fgetc(shown_)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }
    void Run(unsigned id) {
        std::string error;
        EXPECT_TRUE(host_->RunCommand(id, error)) << error;
    }
    FILE* shown_ = nullptr;
};

TEST_F(CobolToolTest, ARoutineAndAProgramGetTheExpandedArgumentText) {
    const LangrtRoutine routine{"TBRECV", reinterpret_cast<void*>(&Receive)};
    ASSERT_EQ(langrt_register_library(nullptr, &routine, 1), 0);
    Program("TBSHOW", R"(
program TBSHOW
linkage
  TEXT    alnum 8
code
  entry TBSHOW using TEXT
para MAIN
  display "got ", TEXT
  goback  0
)");
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"&Routine", "TBRECV", "-x $Name(FileSel)", "", -1, 1});
    WriteTool(HKEY_CURRENT_USER, userKey_, 2, {"&Program", "TBSHOW", "$Base(FileSel).cbl", "", -1, 1});
    Attach();
    Run(34500);
    EXPECT_EQ(g_received, "-x prog.cbl");
    Run(34501);
    EXPECT_EQ(Shown(), "got prog.cbl\n");
}

TEST_F(CobolToolTest, AMissingModuleOrARunTimeErrorIsReportedAndTheHostGoesOn) {
    std::ofstream(dir_ + "/TBBAD.int", std::ios::binary) << "not a program file";
    Program("TBFAIL", R"(
program TBFAIL
option index-check
code
para MAIN
  display "before"
  index.add   1, 9
  index.check 1, 5
  display "went on"
  goback  0
)");
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"&Missing", "TBNOSUCH", "a", "", -1, 1});
    WriteTool(HKEY_CURRENT_USER, userKey_, 2, {"&Damaged", "TBBAD", "a", "", -1, 1});
    WriteTool(HKEY_CURRENT_USER, userKey_, 3, {"&Failing", "TBFAIL", "a", "", -1, 1});
    Attach();
    Driver().Answer(ui::IDOK, "Unable to find or load COBOL module 'TBNOSUCH'.");
    Driver().Answer(ui::IDOK, "Unable to find or load COBOL module 'TBBAD'.");
    Driver().Answer(ui::IDOK, "COBOL module 'TBFAIL' ended with run-time error 153.");
    for (unsigned id = 34500; id <= 34502; ++id) Run(id);
    EXPECT_EQ(Shown(), "before\n");
    // The host is still here, and the run-time still serves: the failed module runs again.
    Driver().Answer(ui::IDOK, "COBOL module 'TBFAIL' ended with run-time error 153.");
    Run(34502);
    EXPECT_EQ(Shown(), "before\nbefore\n");
}

}  // namespace
}  // namespace zv::toolbelt::testing

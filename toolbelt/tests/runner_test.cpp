// Running tools for real: a program started from its argument vector with expanded macros, a script of a loaded
// file through the JScript engine, and the refusals of each kind of tool.
#include "file_arrival.h"
#include "fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <filesystem>

namespace zv::toolbelt::testing {
namespace {

using namespace zv::base;

class RunnerTest : public ToolbeltTest {
protected:
    // Refusals are still expected to return true. They are reported through message boxes, which
    // the driver answers, not through RunCommand's result.
    void Run(unsigned id) {
        std::string error;
        EXPECT_TRUE(host_->RunCommand(id, error)) << error;
    }
};

TEST_F(RunnerTest, ProgramGetsEachExpandedValueAsOneArgument) {
    std::string report = dir_ + "/report.txt";
    setenv("TOOLBELT_ARGV_OUT", report.c_str(), 1);
    // The value mixes a shell command, $(id), backticks, quotes and a newline. If any shell read
    // it, dir_/pwned would be created, which the last check rules out.
    const std::string hostile = dir_ + "/my file; touch " + dir_ + "/pwned $(id) `id` \"q\"\nx.cbl";
    app_.SetPropText("FileSel", {hostile});
    app_.SetPropText("CurWord", {"--flag injected"});
    WriteTool(HKEY_CURRENT_USER, userKey_, 1,
              {"&Dump", ARGV_DUMP, "-f $(FileSel) \"$Base(FileSel).o\" $(CurWord)", dir_ + "/out/$(CurWord)"});
    Attach();
    // A descriptor the IDE holds open (without close-on-exec) must not reach the tool.
    int held = open(report.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(held, 3);
    zv::base::testing::FileArrival arrival(report);
    Run(34500);
    std::string text = arrival.wait();
    close(held);
    std::string name = "pwned $(id) `id` \"q\"\nx";  // the base name: after the last "/"
    // argc=5: the program, "-f", the whole hostile path, its base name plus ".o", and "--flag
    // injected" as one argument despite its space.
    EXPECT_EQ(text, "cwd=" + dir_ + "/out/--flag injected\nfds=\nargc=5\n" + ARGV_DUMP + "\n-f\n" + hostile + "\n" + name +
                        ".o\n--flag injected\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/pwned")) << "no shell ever saw the value";
}

// With no file selected, $(FileSel) adds nothing. The written "" stays an empty argument, which
// gives argc=4 and the blank line between "-a" and "-b".
TEST_F(RunnerTest, NoFileSelectedAddsNoArgument) {
    std::string report = dir_ + "/report.txt";
    setenv("TOOLBELT_ARGV_OUT", report.c_str(), 1);
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"&Dump", ARGV_DUMP, "-a $(FileSel) \"\" -b", dir_});
    Attach();
    zv::base::testing::FileArrival arrival(report);
    Run(34500);
    EXPECT_EQ(arrival.wait(), "cwd=" + dir_ + "\nfds=\nargc=4\n" + ARGV_DUMP + "\n-a\n\n-b\n");
}

TEST_F(RunnerTest, ProgramThatCannotStartIsReported) {
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"&Missing", dir_ + "/no such program", "a"});
    WriteTool(HKEY_CURRENT_USER, userKey_, 2, {"&Empty", "", ""});
    WriteTool(HKEY_CURRENT_USER, userKey_, 3, {"&Unnamed", "$(FileSel)", "-v"});
    Attach();
    // Each Answer queues one expected message with the button to press, in the order the boxes
    // appear.
    Driver().Answer(ui::IDOK, "'" + dir_ + "/no such program' : No such file or directory");
    Run(34500);
    // Tool 2 has neither command nor arguments, so no Answer is queued for it.
    Run(34501);  // no command and no arguments: nothing runs, nothing is shown
    Driver().Answer(ui::IDOK, "Unable to execute ''");  // the command expands to nothing (no file selected)
    Run(34502);
}

TEST_F(RunnerTest, ScriptToolRunsTheNamedFunctionOfALoadedFile) {
    std::filesystem::create_directories(dir_ + "/scripts");
    std::string file = dir_ + "/scripts/tools.js";
    std::ofstream(file) << "function Greet() {\n"
                           "//DESCRIPTION: says hello\n"
                           "    IDE.Log('hello', IDE.Prop('FileSel'));\n"
                           "}\n"
                           "function Other() { IDE.Log('other'); }\n";
    // The profile's Scripts Directory points at the scratch scripts folder, and Attach loads the
    // one file found there.
    app_.WriteProfileString("Scripts", "Directory", (dir_ + "/scripts").c_str());
    app_.SetPropText("FileSel", {"/src/prog.cbl"});
    OfferIde();
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"&Greet", file + "::Greet", "", "", 1});
    // This path differs from the loaded one only in case, yet the tool still finds the loaded
    // file.
    WriteTool(HKEY_CURRENT_USER, userKey_, 2, {"&Upper case path", dir_ + "/SCRIPTS/TOOLS.JS::Other", "", "", 1});
    CToolbeltFrg& frag = Attach();
    ASSERT_EQ(frag.Scripts().Files().size(), 1u) << "the default script directory is loaded at start";
    Run(34500);
    Run(34501);  // file names compare without regard to case
    // IdeDispatch::Log joins its arguments with "|", so the first entry carries both the word and
    // the FileSel property.
    EXPECT_EQ(ide_.dispatch->log, (std::vector<std::string>{"hello|/src/prog.cbl", "other"}));
}

// Each of the four tools fails in its own way. The four answers are queued in the order of ids
// 34500 to 34503.
TEST_F(RunnerTest, ScriptToolRefusals) {
    std::string file = WriteFile("lib.js", "function Safe() {}\n");
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"&NoSeparator", "lib.js", "", "", 1});
    WriteTool(HKEY_CURRENT_USER, userKey_, 2, {"&NotLoaded", dir_ + "/other.js::Safe", "", "", 1});
    // Extra code after the function name makes the whole text the script name. The file declares
    // no script by that name, so the run is refused.
    WriteTool(HKEY_CURRENT_USER, userKey_, 3, {"&Injected", file + "::Safe();IDE.Log('x')", "", "", 1});
    // The sixth field is the stored mode. With mode 1, the run ends in the RTS-support refusal.
    WriteTool(HKEY_CURRENT_USER, userKey_, 4, {"&Module", "PROG", "arg", "", -1, 1});
    CToolbeltFrg& frag = Attach();
    // Only lib.js is loaded, so tool 2's other.js counts as not loaded.
    ASSERT_NE(frag.Scripts().LoadAndAdd(file), nullptr);
    Driver().Answer(ui::IDOK, "Not a valid exe name to execute script: need 'filename::script'");
    Driver().Answer(ui::IDOK, "Unable to execute script, file not loaded ?");
    Driver().Answer(ui::IDOK, "Unable to execute script 'Safe();IDE.Log('x')': the file defines no script");
    Driver().Answer(ui::IDOK, "Unable to obtain RTS support to start COBOL module.");
    for (unsigned id = 34500; id <= 34503; ++id) Run(id);
}

}  // namespace
}  // namespace zv::toolbelt::testing

// The shipped host end to end: the `workbench` command loads libtoolbelt.so, whose script tools reach the IDE
// through the automation object the command offers.
#include "fixture.h"

#include "script_file.h"

#include <base/atomic_file.h>
#include <base/process.h>

#include <filesystem>
#include <fstream>

namespace zv::toolbelt::testing {
namespace {

class WorkbenchCommandTest : public ToolbeltTest {
protected:
    // Runs `workbench` with its output in a file; the exit code.
    int RunWorkbench(std::vector<std::string> args) {
        // The shell sends both output streams to out.txt in the test folder, then exec replaces
        // itself with the command in $0 and passes "$@" on, so wait() sees the workbench's own
        // exit code. Quoting "$@" keeps each argument whole.
        std::string script = "exec \"$0\" \"$@\" >\"" + dir_ + "/out.txt\" 2>&1";
        // With `sh -c script word args…`, the word after the script becomes $0 and the rest become
        // $1 onward. That is why WORKBENCH sits there and the test's arguments are appended after
        // it.
        std::vector<std::string> argv = {"/bin/sh", "-c", script, WORKBENCH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::error_code ec;
        auto p = base::Process::start(argv, {dir_}, ec);
        EXPECT_FALSE(ec) << ec.message();
        // The output file is read only after wait(), so it holds everything the child wrote. A
        // wait with no exit code becomes -1, which fails every check for 0.
        auto rc = p.wait();
        out_ = ReadFile(dir_ + "/out.txt");
        return rc.value_or(-1);
    }
    std::string out_;
};

// Both `IDE.Show` and `ide.show` must work, so member names are matched regardless of case. An
// unknown property reads as empty text, so the second message ends "file .".
TEST_F(WorkbenchCommandTest, ScriptToolsReachTheIdeObject) {
    std::filesystem::create_directories(dir_ + "/scripts");
    WriteFile("scripts/hello.scr",
              "Sub Hello()\n"
              "'DESCRIPTION: greets the current word\n"
              "    IDE.Show \"hello\"\n"
              "    ide.show(\"word \" & IDE.Prop(\"CurWord\") & \", file \" & IDE.Prop(\"NoSuchProperty\") & \".\")\n"
              "    files = Split(IDE.Prop(\"MultiFileSel\"), \",\")\n"
              "    IDE.Show UBound(files) + 1 & \" files, the last \" & files(UBound(files))\n"
              "End Sub\n"
              "Sub Wrong()\n"
              "    IDE.Vanish \"x\"\n"
              "End Sub\n");
    WriteFile("host.ini", "[Scripts]\nDirectory=" + dir_ + "/scripts\n");
    // The command names the file and the sub joined by "::". The fifth field is the tool type, 1
    // for these script tools.
    WriteTool(base::HKEY_CURRENT_USER, userKey_, 1, {"Scripts!&Hello", dir_ + "/scripts/hello.scr::Hello", "", "", 1});
    WriteTool(base::HKEY_CURRENT_USER, userKey_, 2, {"Scripts!&Wrong", dir_ + "/scripts/hello.scr::Wrong", "", "", 1});
    // There is one line for each message the scripts show, in the order they appear, each with the
    // button to press and the text it must carry.
    WriteFile("answers.txt",
              "message ok \"hello\"\nmessage ok \"word PAYROLL, file .\"\nmessage ok \"3 files, the last c.cbl\"\n");
    // Command 34500 is the first tool (Hello). MultiFileSel is given three times, so the property
    // has three values, and the script splits them on commas.
    ASSERT_EQ(RunWorkbench({"--answers", dir_ + "/answers.txt", "--profile", dir_ + "/host.ini", "--prop",
                            "CurWord=PAYROLL", "--prop", "MultiFileSel=a.cbl", "--prop", "MultiFileSel=b.cbl",
                            "--prop", "MultiFileSel=c.cbl", TOOLBELT_LIBRARY, "34500"}),
              0)
        << out_;
    EXPECT_NE(out_.find("message: hello\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find("message: word PAYROLL, file .\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find("message: 3 files, the last c.cbl\n"), std::string::npos) << out_ << " (IDE.Prop gives every value)";

    // A member the object does not have is the script's error, with its place.
    WriteFile("answers.txt", "message no \"Script error detected at line 9, column 9.\"\n");
    // Command 34501 runs the second tool (Wrong). The exit code must still be 0: a script error is
    // answered and reported, and the command does not fail.
    ASSERT_EQ(RunWorkbench({"--answers", dir_ + "/answers.txt", "--profile", dir_ + "/host.ini", TOOLBELT_LIBRARY,
                            "34501"}),
              0)
        << out_;
    EXPECT_NE(out_.find("Reason: 'IDE' has no member 'Vanish'"), std::string::npos) << out_;
}

// What scripts/everyday.scr shows, one piece for each construct it uses.
const char kEverydayResult[] = "ABG|20|abc|corner|ns?|11|PAYROLL|True|filled|a+blrA66|[  zz]|TrueTrue|-332|02|True|1000";

TEST_F(WorkbenchCommandTest, AScriptUsingEveryConstructRunsAsATool) {
    std::filesystem::create_directories(dir_ + "/scripts");
    std::filesystem::copy_file(EVERYDAY_SCR, dir_ + "/scripts/everyday.scr");
    WriteFile("host.ini", "[Scripts]\nDirectory=" + dir_ + "/scripts\n");
    WriteTool(base::HKEY_CURRENT_USER, userKey_, 1, {"Scripts!&Everyday", dir_ + "/scripts/everyday.scr::Everyday", "", "", 1});
    WriteFile("answers.txt", std::string("message ok \"") + kEverydayResult + "\"\n");
    ASSERT_EQ(RunWorkbench({"--answers", dir_ + "/answers.txt", "--profile", dir_ + "/host.ini", "--prop",
                            "CurWord=PAYROLL", TOOLBELT_LIBRARY, "34500"}),
              0)
        << out_;
    EXPECT_NE(out_.find(std::string("message: ") + kEverydayResult + "\n"), std::string::npos) << out_;
}

// The same script runs in this process through ScriptFile, with the IDE object registered on app_,
// instead of through the command. The description keeps the space written after the marker.
TEST_F(WorkbenchCommandTest, AScriptUsingEveryConstructRunsFromTheLibrary) {
    app_.SetPropText("CurWord", {"PAYROLL"});
    wb::IdeObject ide;
    ide.Register(app_);
    std::filesystem::copy_file(EVERYDAY_SCR, dir_ + "/everyday.scr");
    ScriptFile file(dir_ + "/everyday.scr");
    ASSERT_TRUE(file.Load());
    ASSERT_NE(file.FindScript("Everyday"), nullptr);
    EXPECT_EQ(file.FindScript("Everyday")->description, " uses every construct once and shows what came out");
    // The answer is queued before RunScript, because the message box is modal and takes its queued
    // answer when it opens.
    Driver().Answer(ui::IDOK, kEverydayResult);
    EXPECT_TRUE(file.RunScript("Everyday"));
}

}  // namespace
}  // namespace zv::toolbelt::testing

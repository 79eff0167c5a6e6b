// The dialogs driven by scripted answers: Available Scripts (run, edit, new, import, reload), the Tools options
// page (new, label editing, macros, delete, apply) and the Scripts page.
#include "fixture.h"

#include "dialogs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zv::toolbelt::testing {
namespace {

using namespace zv::base;

class DialogsTest : public ToolbeltTest {
protected:
    std::string LoadScripts() {
        std::string path = WriteFile("tools.js",
                                     "function Greet() {\n"
                                     "//DESCRIPTION: says hello\n"
                                     "    IDE.Log('hello');\n"
                                     "}\n"
                                     "function Plain() {}\n");
        // The IDE object is registered before the fragment is attached.
        OfferIde();
        Attach();
        EXPECT_NE(Fragment().Scripts().LoadAndAdd(path), nullptr);
        return path;
    }
    // Each Driver().In(...) chain queues steps for the next modal dialog, so the steps must be
    // queued before the command that opens that dialog. Here 34590 opens the scripts dialog, 2724.
    void RunCommand(unsigned id) {
        std::string error;
        EXPECT_TRUE(host_->RunCommand(id, error)) << error;
    }
    // Opens the options sheet with the fragment's pages and plays it with the driver's steps.
    void RunOptions() {
        wb::CIdePropertySheet sheet("Options");
        Fragment().OnAddOptionsPages(&sheet);
        sheet.DoModal();
    }
};

// A pipe-separated pair of descriptions and patterns, ended by a double pipe, as open-file dialogs
// take it.
constexpr const char* kScripts = "Script Files (*.scr)|*.scr|All files (*.*)|*.*||";
constexpr ui::DWORD kMustExist = ui::OFN_HIDEREADONLY | ui::OFN_PATHMUSTEXIST | ui::OFN_FILEMUSTEXIST;

// An open-file dialog as the dialogs ask for one: its title, filter, initial name and flags.
void ExpectAsked(const ui::FileDialogRequest& r, const char* title, const char* filter, const char* name,
                 ui::DWORD flags) {
    EXPECT_TRUE(r.open);
    EXPECT_EQ(r.title, title);
    EXPECT_EQ(r.filter, filter);
    EXPECT_EQ(r.initialName, name);
    EXPECT_EQ(r.flags, flags);
}

// Run (2726) stays disabled until a script is chosen. The description pane shows the comment text
// after the marker, or a fixed phrase for a script with none.
TEST_F(DialogsTest, RunTheSelectedScript) {
    std::string path = LoadScripts();
    Driver()
        .In(2724)
        .ExpectEnabled(2726, false)
        .ExpectVisible(2, false)
        .SelectTreeItem(2725, {path, "Greet"})
        .ExpectText(2730, " says hello")
        .ExpectEnabled(2726)
        .SelectTreeItem(2725, {path, "Plain"})
        .ExpectText(2730, "No description comment available")
        .SelectTreeItem(2725, {path, "Greet"})
        .Click(2726);
    RunCommand(34590);
    EXPECT_EQ(ide_.dispatch->log, std::vector<std::string>{"hello"});
}

TEST_F(DialogsTest, EditOpensTheFileOrTheScriptLine) {
    std::string path = LoadScripts();
    Driver().In(2724).SelectTreeItem(2725, {path, "Plain"}).Click(2727);
    Driver().In(2724).SelectTreeItem(2725, {path}).Click(2727);
    RunCommand(34590);
    RunCommand(34590);
    ASSERT_EQ(editor_.OpenedFiles().size(), 2u);
    EXPECT_EQ(editor_.OpenedFiles()[0].line, 5);
    EXPECT_EQ(editor_.OpenedFiles()[1].line, 1);
    EXPECT_EQ(editor_.OpenedFiles()[1].path, path);
}

// New Script offers the selected file in 2735. OK stays disabled for an empty name and for "(bad".
// "Report(" is accepted and the script is named Report.
TEST_F(DialogsTest, NewScriptIsAppendedLoadedAndOpenedAtItsToDoLine) {
    std::string path = LoadScripts();
    Driver().In(2724).SelectTreeItem(2725, {path}).Click(2728);
    Driver()
        .In(2731)
        .ExpectText(2735, path)
        .ExpectEnabled(1, false)
        .SetText(2733, "(bad")
        .ExpectEnabled(1, false)
        .SetText(2733, "Report(")
        .SetText(2734, "writes a report")
        .Click(1);
    RunCommand(34590);
    ScriptFile* file = Fragment().Scripts().Find(path);
    ASSERT_NE(file, nullptr);
    const ScriptEntry* entry = file->FindScript("Report");
    // The entry is found only if the file was read again after the script was appended.
    ASSERT_NE(entry, nullptr) << "the file was reloaded";
    EXPECT_EQ(entry->line, 7);
    EXPECT_EQ(entry->description, " writes a report");
    ASSERT_EQ(editor_.OpenedFiles().size(), 1u);
    EXPECT_EQ(editor_.OpenedFiles()[0].line, 9);
    EXPECT_EQ(file->SourceLine(9), "    // TO DO : add your script source here");
}

// New Script's Browse: a file name typed without an extension gets ".scr".
TEST_F(DialogsTest, NewScriptBrowseAddsScr) {
    std::string path = LoadScripts();
    const std::string mine = (std::filesystem::path(path).parent_path() / "mine").string();
    Driver().In(2724).SelectTreeItem(2725, {path}).Click(2728);
    // Browse (2736) asks for a file to save to, so the request has no must-exist flags. The typed
    // name "mine" comes back into 2735 with ".scr" added.
    Driver().In(2731).SetText(2733, "Report").Click(2736);
    Driver().ChooseFile(mine);
    Driver().In(2731).ExpectText(2735, mine + ".scr").Click(1);
    RunCommand(34590);
    EXPECT_TRUE(std::filesystem::exists(mine + ".scr"));
    EXPECT_FALSE(std::filesystem::exists(mine));
    ASSERT_EQ(Driver().FileRequests().size(), 1u);
    ExpectAsked(Driver().FileRequests()[0], "Select or enter the name of the file to contain the new script", kScripts,
                "*.scr", ui::OFN_HIDEREADONLY);
}

// The life of a VBScript script: New Script writes it into the default script directory, the user fills it in,
// and it runs from the library (after the reload the changed file asks for) and as a tool, its MsgBox answered.
TEST_F(DialogsTest, NewVBScriptRunsFromTheLibraryAndAsATool) {
    // The profile's script directory is where New Script puts a file when none is given.
    const std::string folder = dir_ + "/scripts";
    const std::string path = folder + "/Greet.scr";
    std::filesystem::create_directories(folder);
    app_.WriteProfileString("Scripts", "Directory", folder.c_str());
    app_.SetPropText("CurWord", {"PAYROLL"});
    // The tool is written before its file exists. It is found by path and script name only when it
    // runs.
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"&Greet", path + "::Greet", "", "", 1});
    OfferIde();
    Attach();

    Driver().In(2724).Click(2728);
    // With the file field empty, the file is named after the script and placed in the default
    // directory: folder/Greet.scr.
    Driver().In(2731).ExpectText(2735, "").SetText(2733, "Greet").SetText(2734, "greets the current word").Click(1);
    RunCommand(34590);
    std::string text = ReadFile(path);
    EXPECT_EQ(text, "Sub Greet()\n'DESCRIPTION: greets the current word\n    'TO DO : add your script source here\nEnd Sub\n");
    ASSERT_NE(Fragment().Scripts().Find(path), nullptr);
    ASSERT_EQ(editor_.OpenedFiles().size(), 1u);
    EXPECT_EQ(editor_.OpenedFiles()[0].line, 3);
    Driver().In(2724).SelectTreeItem(2725, {path, "Greet"}).ExpectText(2730, " greets the current word").Click(2726);
    RunCommand(34590);  // the new script runs as it is: it does nothing yet
    EXPECT_TRUE(ide_.dispatch->log.empty());

    // The placeholder line is swapped for a body that asks a question and logs the lower-cased
    // word only when the answer is Yes.
    const std::string todo = "    'TO DO : add your script source here\n";
    text.replace(text.find(todo), todo.size(),
                 "    word = IDE.Prop(\"CurWord\")\n"
                 "    If MsgBox(\"Greet \" & word & \"?\", vbYesNo + vbQuestion) = vbYes Then\n"
                 "        IDE.Log \"hello \" & LCase(word)\n"
                 "    End If\n");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // Moving the time 10 seconds ahead makes it differ from the time taken at load, even if the
    // rewrite landed in the same clock tick.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(10));
    Driver().In(2724).SelectTreeItem(2725, {path, "Greet"}).Click(2726);
    // The reload question comes first, then the script's own MsgBox, so the answers are queued in
    // that order.
    Driver().Answer(ui::IDYES, "has been changed since last loaded");
    Driver().Answer(ui::IDYES, "Greet PAYROLL?");
    RunCommand(34590);

    // As a tool (34500), Yes logs "hello ledger" and No logs nothing, so the log ends with exactly
    // two lines.
    app_.SetPropText("CurWord", {"LEDGER"});
    Driver().Answer(ui::IDYES, "Greet LEDGER?");
    RunCommand(34500);
    Driver().Answer(ui::IDNO, "Greet LEDGER?");
    RunCommand(34500);
    EXPECT_EQ(ide_.dispatch->log, (std::vector<std::string>{"hello payroll", "hello ledger"}));
}

// Importing an already loaded file only shows a message. The second import adds more.scr and shows
// it in the tree, where Extra can be selected.
TEST_F(DialogsTest, ImportAddsAFileOnceAndShowsIt) {
    std::string path = LoadScripts();
    std::string other = WriteFile("more.scr", "Sub Extra()\nEnd Sub\n");
    Driver().In(2724).Click(2732);
    Driver().ChooseFile(path);
    Driver().Answer(ui::IDOK, "The selected script file is already loaded.");
    Driver().In(2724).Click(2732);
    Driver().ChooseFile(other);
    Driver().In(2724).SelectTreeItem(2725, {other, "Extra"}).Click(2729);
    RunCommand(34590);
    EXPECT_EQ(Fragment().Scripts().Files().size(), 2u);
    ASSERT_EQ(Driver().FileRequests().size(), 2u);
    ExpectAsked(Driver().FileRequests()[0], "Select script file to import", kScripts, "*.scr", kMustExist);
}

// Command 34590 runs with the changed file: the Yes answer reloads it, Later is then found, and
// Greet still runs from the new text.
TEST_F(DialogsTest, ChangedFileIsReloadedWhenTheUserAgrees) {
    std::string path = LoadScripts();
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    std::ofstream(path, std::ios::app) << "function Later() { IDE.Log('later'); }\n";
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(10));
    Driver().In(2724).SelectTreeItem(2725, {path, "Greet"}).Click(2726);
    Driver().Answer(ui::IDYES, "has been changed since last loaded");
    RunCommand(34590);
    EXPECT_NE(Fragment().Scripts().Find(path)->FindScript("Later"), nullptr);
    EXPECT_EQ(ide_.dispatch->log, std::vector<std::string>{"hello"});
}

// The reload policy when the file changed on disk: 0 reloads, 1 asks (No keeps the old text), 2 never
// reloads; a reload that fails runs nothing.
TEST_F(DialogsTest, ReloadPolicies) {
    // The answer is the button given to the reload question, and reloaded tells whether the
    // appended function is found afterwards.
    struct Case {
        int policy;
        int answer;  // 0: no question
        bool removeFile;
        bool reloaded;
        std::vector<std::string> log;
    };
    // Policy 0 reloads without asking. Policy 1 asks, and No keeps the old text. Policy 2 never
    // reloads. In the last case the file is gone, so the reload fails and nothing runs.
    const Case cases[] = {
        {0, 0, false, true, {"hello"}},
        {1, ui::IDNO, false, false, {"hello"}},
        {2, 0, false, false, {"hello"}},
        {0, 0, true, false, {}},
    };
    std::string path = LoadScripts();
    for (const Case& c : cases) {
        SCOPED_TRACE("policy " + std::to_string(c.policy));
        ide_.dispatch->log.clear();
        // Reloading first makes each case start from the text on disk. A change kept unloaded by
        // an earlier case then cannot carry over.
        Fragment().Scripts().Find(path)->Reload();
        app_.WriteProfileInt("Scripts", "ReloadPolicy", c.policy);
        // The case's index (0 to 3) makes the function name unique, so an earlier case's function
        // can't satisfy the check.
        const std::string later = "Later" + std::to_string(&c - cases);
        std::ofstream(path, std::ios::app) << "function " << later << "() {}\n";
        // The stamp is set policy+1 hours ahead, so it differs from the time the reload above
        // recorded, and the file counts as changed.
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + std::chrono::hours(c.policy + 1));
        if (c.removeFile) std::filesystem::rename(path, path + ".away");
        Driver().In(2724).SelectTreeItem(2725, {path, "Greet"}).Click(2726);
        if (c.answer != 0) Driver().Answer(c.answer, "Would you like to reload it ?");
        if (c.removeFile) Driver().Answer(ui::IDOK, "Reload of the script file failed.");
        RunCommand(34590);
        if (c.removeFile) {
            std::filesystem::rename(path + ".away", path);
        } else {
            // Only checked when the file stayed in place. In the removed-file case the log alone
            // must stay empty.
            EXPECT_EQ(Fragment().Scripts().Find(path)->FindScript(later) != nullptr, c.reloaded);
        }
        EXPECT_EQ(ide_.dispatch->log, c.log);
    }
}

// New (2707) stays disabled while the new row's label is being edited. The two macro buttons each
// open a menu, and the chosen entry is appended to the arguments and to the folder.
TEST_F(DialogsTest, ToolsPageAddsATool) {
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"Old", "/bin/old"});
    Attach();
    Driver()
        .In(2701)
        .ExpectText(2703, "/bin/old")
        .Click(2707)
        .ExpectEnabled(2707, false)
        .EditLabel(2706, "Compile")
        .ExpectEnabled(2707)
        .SetText(2703, "/usr/bin/cc")
        .SetText(2701, "-c ")
        .Click(2739);
    Driver().ChooseMenu("Current File (single)/All");
    Driver().In(2701).Click(2740);
    Driver().ChooseMenu("Project/Name");
    Driver().In(2701).ExpectText(2701, "-c $(FileSel)").ExpectText(2702, "$Name(ProjPath)").Ok();
    RunOptions();
    // The new tool takes the next command id, 34501, after Old's 34500. The tools are followed by
    // a separator and a fixed entry.
    EXPECT_EQ(ToolsMenu(), "Old =34500\nCompile =34501\n----\n<insert1> =57213\n");
    // Values are stored under the prefix plus the two-digit row number, so the second row writes
    // Menu02, Exe_02, Arg_02 and Dir_02.
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Menu02"), "Compile");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Exe_02"), "/usr/bin/cc");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Arg_02"), "-c $(FileSel)");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Dir_02"), "$Name(ProjPath)");
}

// Program... picks the command with an open dialog (an existing file) and Folder... the starting folder; a click
// outside the rows keeps the row selected; a double-click on a row edits its label.
TEST_F(DialogsTest, ToolsPagePickersClicksAndDoubleClick) {
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"A", "/bin/a"});
    WriteTool(HKEY_CURRENT_USER, userKey_, 2, {"B", "/bin/b"});
    const std::string program = WriteFile("tool.sh", "#!/bin/sh\n");
    const std::string folder = std::filesystem::path(program).parent_path().string();
    Attach();
    // Clicking outside the rows keeps B selected, so its command is still shown. Program... (2704)
    // and Folder... (2705) each open a picker.
    Driver().In(2701).Choose(2706, "B").ClickOutsideRows(2706).ExpectText(2703, "/bin/b").Click(2704);
    Driver().ChooseFile(program);
    Driver().In(2701).ExpectText(2703, program).Click(2705);
    Driver().ChooseFolder(folder);
    Driver().In(2701).ExpectText(2702, folder).DoubleClick(2706, "A").EditLabel(2706, "Renamed").Ok();
    RunOptions();
    ASSERT_EQ(Driver().FileRequests().size(), 1u);
    ExpectAsked(Driver().FileRequests()[0], "Select tool to start", "Program Files (*.exe)|*.exe|All files (*.*)|*.*||",
                "*.exe", kMustExist);
    ASSERT_EQ(Driver().FolderRequests().size(), 1u);
    EXPECT_EQ(Driver().FolderRequests()[0].title, "Select current directory for tool");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Menu01"), "Renamed");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Menu02"), "B");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Exe_02"), program);
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Dir_02"), folder);
}

// The user's key cannot be opened for the update (its hive is damaged, so the registry refuses it): message 2753,
// and the damaged hive is left as it was.
TEST_F(DialogsTest, ToolsThatCannotBeSavedAreReported) {
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"A", "/bin/a"});
    Attach();
    const std::string hive = std::string(std::getenv("ZV_REGISTRY_DIR")) + "/HKEY_CURRENT_USER.reg";
    // The callback runs while the sheet is open, after the tools were read at Attach. Overwriting
    // the hive file therefore affects only the save on OK.
    Driver().In(2701).Inspect([&](ui::CWnd&) { std::ofstream(hive, std::ios::trunc) << "not a hive\n"; })
        .Choose(2706, "A").SetText(2703, "/bin/changed").Ok();
    Driver().Answer(ui::IDOK, "Failed to open or create registry key for update. Unable to save tool updates.");
    RunOptions();
    // The file's first line is unchanged, so the failed save wrote nothing over the damaged hive.
    std::ifstream in(hive);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "not a hive");
}

// Cancelling the label of a new row removes it, leaving one tool. Delete (2708) and Down (2710)
// are disabled on the end row, and Down is also disabled on the last real row.
TEST_F(DialogsTest, NewToolLeftUnnamedLeavesNothingAndTheEndRowCannotBeEdited) {
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"Old", "/bin/old"});
    Attach();
    Driver()
        .In(2701)
        .Click(2707)
        .CancelLabel(2706)
        .Inspect([](ui::CWnd& sheet) {
            // The sheet comes in as a plain window, so it is cast back to a property sheet to
            // reach the active Tools page.
            auto* page = dynamic_cast<CDlgTools*>(dynamic_cast<ui::CPropertySheet&>(sheet).GetActivePage());
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->Tools().size(), 1u);
        })
        .Choose(2706, "-- end --")
        .ExpectEnabled(2708, false)
        .ExpectEnabled(2710, false)
        .Choose(2706, "Old")
        .ExpectEnabled(2710, false)
        .Ok();
    RunOptions();
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Menu01"), "Old");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Menu02"), "<none>");
}

// After A is deleted, B is current. Up (2709) moves C above B. Down then Up returns it there with
// C still current, giving the saved order C, B.
TEST_F(DialogsTest, DeleteAndMoveTools) {
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"A", "/bin/a"});
    WriteTool(HKEY_CURRENT_USER, userKey_, 2, {"B", "/bin/b"});
    WriteTool(HKEY_CURRENT_USER, userKey_, 3, {"C", "/bin/c"});
    Attach();
    Driver().In(2701).Choose(2706, "A").Click(2708);
    Driver().Answer(ui::IDYES, "Are you sure you wish to delete A ?");
    Driver().In(2701).ExpectText(2703, "/bin/b").Choose(2706, "C").Click(2709).ExpectText(2703, "/bin/c");
    Driver().In(2701).Click(2710).ExpectText(2703, "/bin/c").Click(2709).Ok();  // down and up again: C stays current
    RunOptions();
    ASSERT_EQ(Driver().Messages().size(), 1u);
    EXPECT_EQ(Driver().Messages()[0].caption, "Delete tool");
    // The low four bits of a message box type hold its button set.
    EXPECT_EQ(Driver().Messages()[0].type & 0xF, ui::MB_YESNO);
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Menu01"), "C");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Menu02"), "B");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Menu03"), "<none>");
}

// Choosing a script from the Scripts dialog (opened by 2737) fills the command with path::Greet.
// Arguments and their macro button are then disabled, and the old arguments are not stored.
TEST_F(DialogsTest, ScriptToolChosenFromTheScriptsDialogStoresNoArguments) {
    std::string path = LoadScripts();
    Fragment().ReplaceUserTools([] {
        ToolList l;
        auto t = std::make_unique<ToolEntry>();
        t->menuText = "Tool";
        t->command = "/bin/x";
        t->arguments = "old args";
        l.push_back(std::move(t));
        return l;
    }());
    Driver().In(2701).Click(2737);
    Driver().In(2724).ExpectEnabled(2729, false).ExpectEnabled(2726, false).SelectTreeItem(2725, {path, "Greet"}).Click(2729);
    Driver().In(2701).ExpectText(2703, path + "::Greet").ExpectEnabled(2701, false).ExpectEnabled(2739, false).Ok();
    RunOptions();
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Type01"), "dword:1");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Arg_01"), "<none>");
    RunCommand(34500);
    EXPECT_EQ(ide_.dispatch->log, std::vector<std::string>{"hello"});
}

// With 90 machine-wide tools, New is disabled.
TEST_F(DialogsTest, NoNewToolWhenMachineToolsFillTheMenu) {
    for (int nn = 1; nn <= 90; ++nn) WriteTool(HKEY_LOCAL_MACHINE, machineKey_, nn, {"M" + std::to_string(nn), "x"});
    Attach();
    Driver().In(2701).ExpectEnabled(2707, false).Ok();
    RunOptions();
}

// The second page keeps its folder and its reload choice in the profile. The default of 1 passed
// to GetProfileInt shows the 2 was actually written.
TEST_F(DialogsTest, ScriptsPageKeepsItsSettingsInTheProfile) {
    Attach();
    Driver().In(2701).SelectPage(1);
    Driver().In(2717).Click(2719);
    Driver().ChooseFolder(dir_);
    Driver().In(2717).Click(2723).Ok();
    RunOptions();
    EXPECT_EQ(app_.GetProfileString("Scripts", "Directory", ""), dir_);
    EXPECT_EQ(app_.GetProfileInt("Scripts", "ReloadPolicy", 1), 2u);
    ASSERT_EQ(Driver().FolderRequests().size(), 1u);
    EXPECT_EQ(Driver().FolderRequests()[0].title, "Select default script directory");
}

}  // namespace
}  // namespace zv::toolbelt::testing

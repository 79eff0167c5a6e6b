// Answers files: every form of a good file, malformed files refused with their line, secrets from the
// environment, reading real files, and a file driving a dialog end to end.
#include "test_util.h"

#include <ui/answers.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace zv::ui {
namespace {

using test::Tpl;

TEST(AnswersFile, EveryFormBecomesItsStep) {
    // The text also covers a comment after a quoted text, escaped quotes inside a text, and a CRLF
    // ending on the first message line, which still counts as a single line.
    const char* text =
        "# convert a file\n"
        "dialog 3500\n"
        "  set 3516 \"a \\\"b\\\".dat\"   # a comment after a text\n"
        "  click 1\n"
        "  check 3520\n"
        "  uncheck 3521\n"
        "  choose 3529 \"Relative\"\n"
        "  dblclick 6608 \"FWDIR\"\n"
        "  tree 4709 \"Primary Key 1\" \"Component 1 (0,1)\"\n"
        "  spin 4701 up\n"
        "  spin 4701 down\n"
        "  spin 4701 -3\n"
        "  click-empty 2706\n"
        "  label 2706 \"Enter menu text\"\n"
        "  label-cancel 2706\n"
        "  tool 6660 36301\n"
        "  enter\n"
        "  escape\n"
        "  close\n"
        "  ticks 5\n"
        "  run-timers\n"
        "  run-timers 20\n"
        "  wait 250\n"
        "  next\n"
        "  back\n"
        "  finish\n"
        "  ok\n"
        "  cancel\n"
        "  apply\n"
        "  page 2\n"
        "  expect-text 3541 \"0\"\n"
        "  expect-enabled 1\n"
        "  expect-disabled 1\n"
        "  expect-checked 3520\n"
        "  expect-unchecked 3520\n"
        "  expect-visible 6613\n"
        "  expect-hidden 6613\n"
        "  expect-focus 6608\n"
        "  expect-buttons back+finish\n"
        "message yes \"already exists\"\r\n"
        "message ok\n"
        "file \"/tmp/new.dat\"\n"
        "file cancel\n"
        "folder \"/tmp\"\n"
        "folder cancel\n"
        "menu \"Project/Base\"\n"
        "menu cancel\n";
    std::string error;
    auto steps = ParseAnswers(text, error);
    ASSERT_TRUE(steps) << error;

    // Holds the step fields compared below; the tree path and the cancel flag are checked
    // separately after the loop.
    struct Expect {
        StepAction action;
        int control;
        std::string text;
        long number;
    };
    // Lists one entry per step line, in file order. 'run-timers' with no count yields 1000. 'spin
    // up' and 'spin down' become their own actions with number 0, while 'spin -3' keeps the delta.
    // 'back+finish' ORs the wizard button flags. An answer word becomes its ID constant in number.
    const Expect expected[] = {
        {StepAction::SetText, 3516, "a \"b\".dat", 0},
        {StepAction::Click, 1, "", 0},
        {StepAction::Check, 3520, "", 0},
        {StepAction::Uncheck, 3521, "", 0},
        {StepAction::Choose, 3529, "Relative", 0},
        {StepAction::DoubleClick, 6608, "FWDIR", 0},
        {StepAction::SelectTreeItem, 4709, "", 0},
        {StepAction::SpinUp, 4701, "", 0},
        {StepAction::SpinDown, 4701, "", 0},
        {StepAction::Spin, 4701, "", -3},
        {StepAction::ClickOutsideRows, 2706, "", 0},
        {StepAction::EditLabel, 2706, "Enter menu text", 0},
        {StepAction::CancelLabel, 2706, "", 0},
        {StepAction::ClickToolButton, 6660, "", 36301},
        {StepAction::Enter, 0, "", 0},
        {StepAction::Escape, 0, "", 0},
        {StepAction::Close, 0, "", 0},
        {StepAction::Ticks, 0, "", 5},
        {StepAction::RunTimers, 0, "", 1000},
        {StepAction::RunTimers, 0, "", 20},
        {StepAction::Wait, 0, "", 250},
        {StepAction::Next, 0, "", 0},
        {StepAction::Back, 0, "", 0},
        {StepAction::Finish, 0, "", 0},
        {StepAction::Ok, 0, "", 0},
        {StepAction::Cancel, 0, "", 0},
        {StepAction::Apply, 0, "", 0},
        {StepAction::SelectPage, 0, "", 2},
        {StepAction::ExpectText, 3541, "0", 0},
        {StepAction::ExpectEnabled, 1, "", 0},
        {StepAction::ExpectDisabled, 1, "", 0},
        {StepAction::ExpectChecked, 3520, "", 0},
        {StepAction::ExpectUnchecked, 3520, "", 0},
        {StepAction::ExpectVisible, 6613, "", 0},
        {StepAction::ExpectHidden, 6613, "", 0},
        {StepAction::ExpectFocus, 6608, "", 0},
        {StepAction::ExpectWizardButtons, 0, "", PSWIZB_BACK | PSWIZB_FINISH},
        {StepAction::Message, 0, "already exists", IDYES},
        {StepAction::Message, 0, "", IDOK},
        {StepAction::File, 0, "/tmp/new.dat", 0},
        {StepAction::File, 0, "", 0},
        {StepAction::Folder, 0, "/tmp", 0},
        {StepAction::Folder, 0, "", 0},
        {StepAction::Menu, 0, "Project/Base", 0},
        {StepAction::Menu, 0, "", 0},
    };
    // The size is asserted first so that expected[i] stays in range in the loop.
    ASSERT_EQ(steps->size(), std::size(expected));
    for (std::size_t i = 0; i < steps->size(); ++i) {
        const Step& s = (*steps)[i];
        // Every failure inside the loop is labelled with the step's own description.
        SCOPED_TRACE(DescribeStep(s));
        EXPECT_EQ(s.action, expected[i].action);
        EXPECT_EQ(s.control, expected[i].control);
        EXPECT_EQ(s.text, expected[i].text);
        EXPECT_EQ(s.number, expected[i].number);
        EXPECT_EQ(s.line, static_cast<int>(i) + 3);
        // This relies on StepAction listing every dialog step before Message. Dialog steps inherit
        // 3500 from the dialog line; message, file, folder and menu answers carry no dialog.
        EXPECT_EQ(s.dialog, s.action >= StepAction::Message ? 0u : 3500u);
    }
    // Index 6 is the tree step, whose quoted words become the path and leave text empty.
    EXPECT_EQ((*steps)[6].path, (std::vector<std::string>{"Primary Key 1", "Component 1 (0,1)"}));
    // Index 40 is 'file cancel' and 39 is the file with a path; 44 is 'menu cancel'.
    EXPECT_TRUE((*steps)[40].cancel);
    EXPECT_FALSE((*steps)[39].cancel);
    EXPECT_TRUE((*steps)[44].cancel);
}

// Each case must yield no steps at all, and the error must start with the given text, including
// its line number.
TEST(AnswersFile, MalformedFilesAreRefusedWholeWithTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The cases include IDs out of range (70000, -4), counts outside 1 to 1000000, a number too
    // large to read, an empty quoted path treated like a missing one, and an env name in lower
    // case.
    const Case cases[] = {
        {"click 1\n", "line 1: 'click' needs a 'dialog' line before it"},
        {"dialog\n", "line 1: expected: dialog ID"},
        {"dialog 70000\n", "line 1: expected: dialog ID"},
        {"dialog 1\nfrobnicate 2\n", "line 2: unknown word 'frobnicate'"},
        {"dialog 1\nset 10 unquoted\n", "line 2: 'set' needs a quoted text"},
        {"dialog 1\nset 10 \"open\n", "line 2: the text is not closed"},
        {"dialog 1\nset 10 \"a\\qb\"\n", "line 2: unknown escape \\q"},
        {"dialog 1\nset 10 \"a\"b\n", "line 2: a closing double quote must be followed by a blank"},
        {"dialog 1\nclick\n", "line 2: 'click' needs a control ID"},
        {"dialog 1\nclick -4\n", "line 2: 'click' needs a control ID"},
        {"dialog 1\nclick 4 5\n", "line 2: unexpected '5' after 'click'"},
        {"dialog 1\nticks 0\n", "line 2: 'ticks' needs a number from 1 to 1000000"},
        {"dialog 1\nwait 99999999999999999999\n", "line 2: 'wait' needs a number"},
        {"dialog 1\nspin 3 sideways\n", "line 2: expected: spin ID up|down|DELTA"},
        {"dialog 1\ntree 3\n", "line 2: 'tree' needs the item's path"},
        {"message maybe\n", "line 1: unknown answer 'maybe'"},
        {"message\n", "line 1: expected: message ANSWER"},
        {"file\n", "line 1: 'file' needs a quoted path or 'cancel'"},
        {"file \"\"\n", "line 1: 'file' needs a quoted path or 'cancel'"},
        {"dialog 1\ntool 6660\n", "line 2: 'tool' needs a command ID"},
        {"menu\n", "line 1: 'menu' needs a quoted path or 'cancel'"},
        {"dialog 1\nexpect-buttons back+sideways\n", "line 2: unknown wizard button 'sideways'"},
        {"\"dialog\" 1\n", "line 1: a line starts with a word, not a text"},
        {"dialog 1\ninspect\n", "line 2: unknown word 'inspect'"},
        {"dialog 1\nset 4 env lower-case\n", "line 2: expected: env NAME"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto steps = ParseAnswers(c.text, error);
        EXPECT_FALSE(steps) << c.text;
        // rfind(prefix, 0) == 0 tests for a prefix, so the parser may add detail after the
        // expected text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
    }
    std::string error;
    // The explicit length 10 keeps the trailing NUL that a C string literal would cut off. This
    // error carries no line prefix.
    EXPECT_FALSE(ParseAnswers(std::string_view("dialog 1\n\0", 10), error));
    EXPECT_EQ(error, "the answers file holds a NUL byte");
    // Even a file that holds nothing but comment bytes is refused once it is one byte over the
    // size limit.
    EXPECT_FALSE(ParseAnswers(std::string(kMaxAnswersFileSize + 1, '#'), error));
}

// 'env NAME' reads the variable at parse time, marks the step secret, and masks its text in
// descriptions. An unset variable fails the whole parse.
TEST(AnswersFile, TextsCanComeFromTheEnvironmentAndAreNotShown) {
    ::setenv("ZV_UI_TEST_SECRET", "s3cret", 1);
    ::unsetenv("ZV_UI_TEST_UNSET");
    std::string error;
    auto steps = ParseAnswers("dialog 2\nset 301 env ZV_UI_TEST_SECRET\n", error);
    ASSERT_TRUE(steps) << error;
    EXPECT_EQ((*steps)[0].text, "s3cret");
    EXPECT_TRUE((*steps)[0].secret);
    // Shows the description format, "line N: action control text (dialog D)", with **** in place
    // of the secret text.
    EXPECT_EQ(DescribeStep((*steps)[0]), "line 2: set 301 **** (dialog 2)");
    EXPECT_FALSE(ParseAnswers("dialog 2\nset 301 env ZV_UI_TEST_UNSET\n", error));
    EXPECT_EQ(error, "line 2: environment variable ZV_UI_TEST_UNSET is not set");
}

// A small logon dialog that the answers below fill in.
class Logon : public CDialog {
public:
    // The template is dialog 2, and its control IDs are the ones the answers file below addresses;
    // 301 is a password edit and 305 a check box.
    Logon() : CDialog(Tpl(2, "Logon", {{1, "button", "OK"}, {2, "button", "Cancel"}, {300, "edit", ""},
                                        {301, "edit+password", ""}, {305, "check", "Threads"}})) {}
    std::string server, password;
    // Starts at 1 so that the 'uncheck' step can be seen to change it to 0.
    int threads = 1;

protected:
    // After DoModal returns IDOK, the test finds the typed texts and the check state in these
    // members.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, 300, server);
        DDV_MaxChars(pDX, server, 100);
        DDX_Text(pDX, 301, password);
        DDX_Check(pDX, 305, threads);
    }
};

TEST(AnswersFile, LoadedFromDiskItDrivesADialog) {
    namespace fs = std::filesystem;
    // The process ID in the name keeps parallel runs of the test binary from sharing one file.
    fs::path file = fs::temp_directory_path() / ("ui-answers-" + std::to_string(::getpid()) + ".txt");
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before it is loaded.
    std::ofstream(file.string()) << "dialog 2\n"
                                    "  set 300 \"orcl\"\n"
                                    "  set 301 env ZV_UI_TEST_SECRET\n"
                                    "  uncheck 305\n"
                                    "  expect-unchecked 305\n"
                                    "  ok\n";
    ::setenv("ZV_UI_TEST_SECRET", "s3cret", 1);
    std::string error;
    auto steps = LoadAnswersFile(file.string(), error);
    ASSERT_TRUE(steps) << error;
    ScriptedDriver d(std::move(*steps));
    test::ReportFailures(d);
    Logon l;
    {
        // The braces end the scope before Finish checks the run.
        ModalDriverScope scope(d);
        EXPECT_EQ(l.DoModal(), IDOK);
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(l.server, "orcl");
    EXPECT_EQ(l.password, "s3cret");
    // Shows that the 'uncheck 305' step reached the member through DDX_Check.
    EXPECT_EQ(l.threads, 0);
    // The secret value must not appear in any transcript line, even though it was typed into the
    // edit.
    for (const auto& line : d.Transcript()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

    EXPECT_FALSE(LoadAnswersFile((file.string() + ".missing"), error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    std::ofstream(file.string()) << "dialog 2\nbogus\n";
    EXPECT_FALSE(LoadAnswersFile(file.string(), error));
    // LoadAnswersFile puts the file path in front of the parser's "line N:" message.
    EXPECT_EQ(error, file.string() + ": line 2: unknown word 'bogus'");
    fs::remove(file);
}

}  // namespace
}  // namespace zv::ui

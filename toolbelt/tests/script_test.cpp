// Script files: their declarations and descriptions, their source lines, and runs through the script host with
// the test engine (each failure and error report) and with the JScript and VBScript engines.
#include "fixture.h"

#include "script_file.h"

#include <script/engines.h>
#include <script/test_engine.h>

#include <filesystem>

namespace zv::toolbelt::testing {
namespace {

using script::TestEngineBehaviour;
using script::TestScriptEngine;

class ScriptTest : public ToolbeltTest {
protected:
    // The test engine is registered after the base SetUp and unregistered before the base
    // TearDown, mirroring the order.
    void SetUp() override {
        ToolbeltTest::SetUp();
        // .scr files are VBScript; the test engine plays that engine here.
        TestScriptEngine::Register(script::CLSID_VBScript);
    }
    void TearDown() override {
        TestScriptEngine::Unregister(script::CLSID_VBScript);
        ToolbeltTest::TearDown();
    }
    // The file is written into the scratch folder before it is loaded. EXPECT is used instead of
    // ASSERT, so the file is still returned for the test to use.
    std::unique_ptr<ScriptFile> Load(const std::string& name, const std::string& text) {
        auto file = std::make_unique<ScriptFile>(WriteFile(name, text));
        EXPECT_TRUE(file->Load());
        return file;
    }
    // Each script is rendered as name@line, with [description] only when the description is
    // non-empty, and a trailing space after every entry.
    static std::string Names(const ScriptFile& f) {
        std::string out;
        for (const ScriptEntry& e : f.Scripts()) {
            out += e.name + "@" + std::to_string(e.line) + (e.description.empty() ? "" : "[" + e.description + "]") + " ";
        }
        return out;
    }
};

// The first word "Sub" matches in any case and may follow Private or Public, with or without
// parentheses. "Sub" inside a comment, after code, or in "End Sub" or "Exit Sub" starts no
// declaration. A description comes from the "'DESCRIPTION:" line under the declaration.
TEST_F(ScriptTest, DeclarationsAndDescriptionsOfAVBScriptFile) {
    auto f = Load("lib.scr",
                  "Sub A()\r\n"
                  "'DESCRIPTION: the first one\r\n"
                  "  x = 1 ' Sub x is mentioned here\r\n"
                  "End Sub ' done with Sub A\r\n"
                  "sub B\n"
                  "Private Sub C(arg)\n"
                  "Public Sub D()\n"
                  "'DESCRIPTION:\n"
                  "  Exit Sub \n"
                  "' Sub Commented()\n"
                  "Sub E()\n"
                  "Sub F()\n"
                  "'DESCRIPTION: last, no newline");
    EXPECT_EQ(Names(*f), "A@1[ the first one] B@5 C@6 D@7 E@11 F@12[ last, no newline] ");
    EXPECT_EQ(f->SourceLine(3), "  x = 1 ' Sub x is mentioned here") << "carriage returns are dropped";
    EXPECT_EQ(f->SourceLine(13), "'DESCRIPTION: last, no newline");
    // SourceLine numbers lines from 1, with 13 as the last. Both 0 and 14 give "Not Available".
    EXPECT_EQ(f->SourceLine(14), "Not Available");
    EXPECT_EQ(f->SourceLine(0), "Not Available");
    // The file's last line had no newline, yet Text ends with one.
    EXPECT_EQ(f->Text().back(), '\n') << "every line, the last included, ends with a newline";
}

// "function" may follow leading spaces and be followed by several spaces. A commented declaration
// and "functionName" are not taken.
TEST_F(ScriptTest, DeclarationsOfAJScriptFile) {
    auto f = Load("lib.js",
                  "function Build(a, b) {\n"
                  "//DESCRIPTION: builds\n"
                  "}\n"
                  "// function Commented() {}\n"
                  "  function  Spaced () {}\n"
                  "var functionName = 1;\n");
    EXPECT_EQ(Names(*f), "Build@1[ builds] Spaced@5 ");
}

TEST_F(ScriptTest, RunParsesTheFileThenTheCallAndReportsErrorsOneBased) {
    auto f = Load("lib.scr", "Sub A()\nEnd Sub\nSub B\n  Crash\nEnd Sub\n");
    TestEngineBehaviour b;
    b.runtimeError = TestEngineBehaviour::Error{2, 4, "Type mismatch"};
    TestScriptEngine::Configure(b);
    Driver().Answer(ui::IDYES,
                    "Script error detected at line 3, column 5.\n\nSource line: Sub B\nReason: Type mismatch\n"
                    "Would you like to edit this script ?");
    EXPECT_FALSE(f->RunScript("B"));
    script::TestEngineRecord r = TestScriptEngine::LastRecord();
    ASSERT_EQ(r.parsed.size(), 1u);
    // The file text and the call "B" are parsed as one text, joined by a newline.
    EXPECT_EQ(r.parsed[0], "Sub A()\nEnd Sub\nSub B\n  Crash\nEnd Sub\n\nB");
    // The engine is connected, then disconnected, closed and released even though the run failed.
    EXPECT_EQ(r.states, (std::vector<script::SCRIPTSTATE>{script::SCRIPTSTATE_CONNECTED, script::SCRIPTSTATE_DISCONNECTED}));
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(r.released) << "no engine outlives the run";
    ASSERT_EQ(editor_.OpenedFiles().size(), 1u);
    EXPECT_EQ(editor_.OpenedFiles()[0].path, f->Path());
    EXPECT_EQ(editor_.OpenedFiles()[0].line, 3);
    EXPECT_EQ(editor_.OpenedFiles()[0].column, 5);
}

TEST_F(ScriptTest, ErrorAtTheFirstCharacterIsLineOneColumnOne) {
    auto f = Load("lib.scr", "Sub A()\nEnd Sub\n");
    TestEngineBehaviour b;
    b.runtimeError = TestEngineBehaviour::Error{0, 0, "boom"};
    TestScriptEngine::Configure(b);
    Driver().Answer(ui::IDNO, "Script error detected at line 1, column 1.");
    EXPECT_FALSE(f->RunScript("A"));
    EXPECT_TRUE(editor_.OpenedFiles().empty());
}

// A failure while setting up the engine shows its own message and then the installation hint. A
// failure while parsing or setting the state shows only one message.
TEST_F(ScriptTest, EachFailureHasItsMessage) {
    using FailAt = TestEngineBehaviour::FailAt;
    struct Case {
        FailAt at;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {FailAt::Create, {"Failed to create script engine.", "Failed to load scripting engine. Please check installation."}},
        {FailAt::SetScriptSite,
         {"Failed to set script engine's site.", "Failed to load scripting engine. Please check installation."}},
        {FailAt::QueryParse,
         {"Failed to obtain script engine's IActiveScriptParse interface.",
          "Failed to load scripting engine. Please check installation."}},
        {FailAt::InitNew,
         {"Failed to initialize script engine.", "Failed to load scripting engine. Please check installation."}},
        {FailAt::Parse, {"Unknown failure while parsing the specified script."}},
        {FailAt::SetState, {"An unspecified error occurred whilst running the script."}},
    };
    // One loaded file serves every case. Configure resets the engine's behaviour before each run.
    auto f = Load("lib.scr", "Sub A()\nEnd Sub\n");
    for (const Case& c : cases) {
        TestEngineBehaviour b;
        b.failAt = c.at;
        TestScriptEngine::Configure(b);
        for (const std::string& m : c.messages) Driver().Answer(ui::IDOK, m);
        EXPECT_FALSE(f->RunScript("A"));
    }
}

// The engine asks for IDE and Ghost. IDE was offered and gets S_OK. Ghost gets E_UNEXPECTED and a
// message, but the run still succeeds.
TEST_F(ScriptTest, HostObjectsBecomeNamedItemsAndUnknownNamesAreReported) {
    OfferIde();
    auto f = Load("lib.scr", "Sub A()\nEnd Sub\n");
    TestEngineBehaviour b;
    b.askItems = {"IDE", "Ghost"};
    b.calls = {{"IDE", "Echo", {"round trip"}}};
    TestScriptEngine::Configure(b);
    Driver().Answer(ui::IDOK, "The script engine asked for information\nfor an unknown object named \"Ghost\".");
    EXPECT_TRUE(f->RunScript("A"));
    script::TestEngineRecord r = TestScriptEngine::LastRecord();
    EXPECT_EQ(r.namedItems, std::vector<std::string>{"IDE/6"});
    // Echo returns its argument, so the engine's call to IDE.Echo yields "round trip".
    EXPECT_EQ(r.itemResults, (std::vector<script::HRESULT>{script::S_OK, script::E_UNEXPECTED}));
    EXPECT_EQ(r.callResults, std::vector<std::string>{"round trip"});
}

// Without OfferIde, the engine gets no named items and the run still succeeds.
TEST_F(ScriptTest, NoHostObjectsStillRuns) {
    auto f = Load("lib.scr", "Sub A()\nEnd Sub\n");
    TestScriptEngine::Configure({});
    EXPECT_TRUE(f->RunScript("A"));
    EXPECT_TRUE(TestScriptEngine::LastRecord().namedItems.empty());
}

TEST_F(ScriptTest, JScriptErrorsComeWithTheirLine) {
    OfferIde();
    auto f = Load("lib.js", "function Good() { IDE.Log('ran'); }\nfunction Bad() {\n  IDE.Log('before');\n  nosuch();\n}\n");
    EXPECT_TRUE(f->RunScript("Good"));
    Driver().Answer(ui::IDNO, "Script error detected at line 4, column 1.\n\nSource line:   nosuch();\nReason: ReferenceError");
    EXPECT_FALSE(f->RunScript("Bad"));
    EXPECT_EQ(ide_.dispatch->log, (std::vector<std::string>{"ran", "before"}));
    // The declaration is found from the file's text even though the file cannot parse. The
    // expected message stops after "line ", leaving the position out.
    auto broken = Load("broken.js", "function Broken() {\n");
    ASSERT_EQ(broken->Scripts().size(), 1u);
    Driver().Answer(ui::IDNO, "Unknown failure while parsing the specified script.\nScript error detected at line ");
    EXPECT_FALSE(broken->RunScript("Broken"));
}

TEST_F(ScriptTest, VBScriptWithoutAnEngineSaysSo) {
    // Registering an empty factory returns the one already in place, and the last line restores
    // it.
    script::EngineFactory registered = script::RegisterScriptEngine(script::CLSID_VBScript, {});
    auto f = Load("lib.scr", "Sub A()\nEnd Sub\n");
    Driver().Answer(ui::IDOK, "Failed to create script engine.");
    Driver().Answer(ui::IDOK, "Failed to load scripting engine. Please check installation.");
    EXPECT_FALSE(f->RunScript("A"));
    script::RegisterScriptEngine(script::CLSID_VBScript, std::move(registered));
}

// The VBScript engine of platform/script, run for real.
class VBScriptFileTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // Removing the test engine lets the real VBScript engine run. TearDown registers it again
        // so that ScriptTest::TearDown's Unregister has something to remove.
        TestScriptEngine::Unregister(script::CLSID_VBScript);
        OfferIde();
    }
    void TearDown() override {
        TestScriptEngine::Register(script::CLSID_VBScript);
        ScriptTest::TearDown();
    }
};

TEST_F(VBScriptFileTest, ScriptsReachTheIdeAndErrorsComeWithLineAndColumn) {
    app_.SetPropText("CurWord", {"PAYROLL"});
    auto f = Load("lib.scr",
                  "Sub Good()\n"
                  "'DESCRIPTION: logs the current word\n"
                  "    IDE.Log \"word \" & IDE.Prop(\"CurWord\"), Len(IDE.Prop(\"CurWord\"))\n"
                  "End Sub\n"
                  "Sub Bad()\n"
                  "    IDE.Log \"before\"\n"
                  "    x = 10 / (Len(\"\") * 2)\n"
                  "End Sub\n");
    // "good" runs Sub Good. Len("PAYROLL") is 7, which gives the log entry "word PAYROLL|7".
    EXPECT_TRUE(f->RunScript("good")) << "names ignore case";
    Driver().Answer(ui::IDYES,
                    "Script error detected at line 7, column 12.\n\nSource line:     x = 10 / (Len(\"\") * 2)\n"
                    "Reason: Division by zero\nWould you like to edit this script ?");
    EXPECT_FALSE(f->RunScript("Bad"));
    EXPECT_EQ(ide_.dispatch->log, (std::vector<std::string>{"word PAYROLL|7", "before"}));
    ASSERT_EQ(editor_.OpenedFiles().size(), 1u);
    EXPECT_EQ(editor_.OpenedFiles()[0].line, 7);
    EXPECT_EQ(editor_.OpenedFiles()[0].column, 12);

}

// A syntax error anywhere stops the whole file, so even Last does not run.
TEST_F(VBScriptFileTest, ASyntaxErrorSaysWhereAndTheFileRunsOnceMended) {
    // One script of three has a syntax error: every run of the file says where it is, the scripts stay listed,
    // and once the file is mended (and reloaded) they all run.
    const std::string good = "Sub First()\n    IDE.Log \"first\"\nEnd Sub\n";
    const std::string last = "Sub Last()\n    IDE.Log \"last\"\nEnd Sub\n";
    auto f = Load("broken.scr", good + "Sub Broken()\n    If x Then\n        IDE.Log (1 + \nEnd Sub\n" + last);
    EXPECT_EQ(Names(*f), "First@1 Broken@4 Last@8 ");
    Driver().Answer(ui::IDYES,
                    "Unknown failure while parsing the specified script.\n"
                    "Script error detected at line 6, column 22.\n\nSource line:         IDE.Log (1 + \n"
                    "Reason: Expected expression\nWould you like to edit this script ?");
    EXPECT_FALSE(f->RunScript("Last"));
    ASSERT_EQ(editor_.OpenedFiles().size(), 1u);
    EXPECT_EQ(editor_.OpenedFiles()[0].path, f->Path());
    EXPECT_EQ(editor_.OpenedFiles()[0].line, 6);
    EXPECT_EQ(editor_.OpenedFiles()[0].column, 22);
    // Column 18 is the opening quote of the unterminated string: four spaces, then "Unterminated "
    // fills columns 5 to 17.
    Driver().Answer(ui::IDNO, "Script error detected at line 3, column 18.\n\nSource line:     Unterminated \"text");
    auto other = Load("other.scr", "Sub A()\n' fine\n    Unterminated \"text\nEnd Sub\n");
    EXPECT_FALSE(other->RunScript("A"));
    // The log is still empty because neither file ran any statement.
    EXPECT_TRUE(ide_.dispatch->log.empty());

    // The same file name is overwritten, and Reload reads the mended text for f.
    WriteFile("broken.scr", good + "Sub Broken()\n    If x Then\n        IDE.Log (1 + 2)\n    End If\nEnd Sub\n" + last);
    ASSERT_TRUE(f->Reload());
    EXPECT_TRUE(f->RunScript("Last"));
    EXPECT_TRUE(f->RunScript("First"));
    EXPECT_EQ(ide_.dispatch->log, (std::vector<std::string>{"last", "first"}));
}

TEST_F(VBScriptFileTest, ANameDeclaredTwiceIsItsLastDeclaration) {
    auto f = Load("twice.scr",
                  "Sub Report()\n    IDE.Log \"first\"\nEnd Sub\n"
                  "sub REPORT()\n'DESCRIPTION: the one that runs\n    IDE.Log \"second\"\nEnd Sub\n");
    const ScriptEntry* entry = f->FindScript("report");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->line, 4);
    EXPECT_EQ(entry->description, " the one that runs");
    EXPECT_TRUE(f->RunScript("Report"));
    EXPECT_EQ(ide_.dispatch->log, std::vector<std::string>{"second"});
}

// A MsgBox from the real VBScript engine goes through the driver. Answering IDYES takes the vbYes
// branch, which logs "building".
TEST_F(VBScriptFileTest, MsgBoxIsAnsweredLikeAnyMessageBox) {
    auto f = Load("ask.scr",
                  "Sub Ask()\n"
                  "    If MsgBox(\"Build now?\", vbYesNo + vbQuestion, \"Build\") = vbYes Then IDE.Log \"building\"\n"
                  "    MsgBox \"Done.\"\n"
                  "End Sub\n");
    Driver().Answer(ui::IDYES, "Build now?");
    Driver().Answer(ui::IDOK, "Done.");
    EXPECT_TRUE(f->RunScript("Ask"));
    EXPECT_EQ(ide_.dispatch->log, std::vector<std::string>{"building"});
}

// When the file ends without a newline, a single newline is added. When it ends with one newline,
// a blank line is added. When it ends with two, nothing is added. The name loses "(" and ")", so
// "X(", "X)" and "X()" all declare X.
TEST_F(ScriptTest, NewScriptsAreAppendedAsTheDialogAsks) {
    struct Case {
        const char* existing;  // nullptr: no file yet
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "Report", "Sub Report()\n'DESCRIPTION: d\n    'TO DO : add your script source here\nEnd Sub\n"},
        {"Sub A()\nEnd Sub", "X(", "Sub A()\nEnd Sub\nSub X()\n'DESCRIPTION: d\n    'TO DO : add your script source here\nEnd Sub\n"},
        {"Sub A()\nEnd Sub\n", "X)", "Sub A()\nEnd Sub\n\nSub X()\n'DESCRIPTION: d\n    'TO DO : add your script source here\nEnd Sub\n"},
        {"Sub A()\nEnd Sub\n\n", "X()", "Sub A()\nEnd Sub\n\nSub X()\n'DESCRIPTION: d\n    'TO DO : add your script source here\nEnd Sub\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path = dir_ + "/new" + std::to_string(n++) + ".scr";
        // WriteFile takes a name inside the scratch folder, hence filename().
        if (c.existing != nullptr) WriteFile(std::filesystem::path(path).filename(), c.existing);
        std::string declared;
        ASSERT_TRUE(AppendNewScript(path, c.name, "d", declared));
        EXPECT_EQ(ReadFile(path), c.expected) << c.name;
        EXPECT_EQ(declared, c.name[0] == 'R' ? "Report" : "X");
    }
    // A .js file gets a JScript function template, whose third line is a "//" TO DO comment.
    std::string js = dir_ + "/new.js";
    std::string declared;
    ASSERT_TRUE(AppendNewScript(js, "Hello", "greets", declared));
    ScriptFile f(js);
    ASSERT_TRUE(f.Load());
    EXPECT_EQ(Names(f), "Hello@1[ greets] ");
    EXPECT_EQ(f.SourceLine(3), "    // TO DO : add your script source here");
}

}  // namespace
}  // namespace zv::toolbelt::testing

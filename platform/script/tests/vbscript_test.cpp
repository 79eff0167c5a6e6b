// The VBScript engine run for real: each construct of the language subset, the host's objects called from
// scripts, MsgBox and InputBox answered through the modal driver, and errors reported at their line and column,
// hostile text (deep nesting, endless recursion, strings without end) included.
#include <script/engines.h>

#include "engine_test.h"

#include <ui/prompt.h>
#include <ui/script.h>

#include <gtest/gtest.h>

#include <functional>

#include <pthread.h>

namespace zv::script {
namespace {

using testing::HostObject;
using testing::TestSite;

// Fixture for every test below. The engine, site and host members come from the base class, and
// Parse is the base's entry point. Each looped test calls TearDown and then SetUp by hand between
// cases, so no variable, procedure, log entry or recorded error leaks from one case into the next.
class VBScriptTest : public testing::EngineTest {
protected:
    // The class id passed here decides which engine the base creates; the rest of the fixture
    // depends only on the IActiveScript interfaces.
    VBScriptTest() : EngineTest(CLSID_VBScript) {}

    // The base's SetUp must run first, because the engine that AddNamedItem is called on only
    // exists after it.
    void SetUp() override {
        EngineTest::SetUp();
        // Every script refers to the item as "Host" (or in another case, since names ignore case).
        // Because this is an ASSERT inside a void function, a failure returns from SetUp at once,
        // and the test body then fails on its own checks.
        ASSERT_EQ(engine->AddNamedItem(u"Host", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISSOURCE), S_OK);
    }

    // Runs each case in a fresh engine: it runs without error and hands Host.Log what the case says.
    template <class Cases>
    void RunEach(const Cases& cases) {
        // Each case gets a fresh engine. A case passes only when Run reports no error and the
        // host's log equals c.log entry for entry, so an extra or missing Host.Log call fails too.
        for (const auto& c : cases) {
            // The trace tags any failure inside this iteration with the case's description, so the
            // failing case can be found in a long table.
            SCOPED_TRACE(c.what);
            TearDown();
            SetUp();
            EXPECT_EQ(Run(c.script), "");
            EXPECT_EQ(host->log, c.log);
        }
    }

    // Parses and runs text; the error seen, if any, as "line:column: description" (0-based, as the site gets it).
    std::string Run(std::string_view text) {
        // Only a text that parsed is started. The result of SetScriptState is ignored because
        // every failure, at parse or at run time, is judged through site->errors instead.
        if (Parse(text) == S_OK) engine->SetScriptState(SCRIPTSTATE_CONNECTED);
        // An empty result means no error at all. Callers compare against "" to assert a clean run.
        if (site->errors.empty()) return {};
        const auto& e = site->errors[0];
        return std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.description;
    }
};

struct Case {
    const char* what;
    const char* script;
    // Each entry is one Host.Log call. The arguments of a single call are joined by '|' and tagged
    // by type: s: text, i: Long, d: Double with six decimals, b: Boolean, or the bare words empty
    // and null.
    std::vector<std::string> log;  // what the script hands Host.Log, call by call
};

// Checks each statement and operator of the subset by its effect on Host.Log rather than by
// inspecting the engine.
TEST_F(VBScriptTest, EachConstructRunsAsTheLanguageSays) {
    const Case cases[] = {
        {"Dim, assignment and & over numbers and texts",
         "Dim a, b : a = 1\nb = \"x\" & a & 2.5 & True\nHost.Log b", {"s:x12.5True"}},
        {"operator precedence and number types",
         "Host.Log 1 + 2 * 3, (1 + 2) * 3, -2 ^ 2, 7 \\ 2, -7 Mod 3, 7 / 2, 2 ^ -1, 10 - 2 - 3",
         {"i:7|i:9|d:-4.000000|i:3|i:-1|d:3.500000|d:0.500000|i:5"}},
        {"a Long that overflows becomes a Double; texts add as numbers with a number, as texts with a text",
         "Host.Log 2147483647 + 1, \"2\" + 3, \"2\" + \"3\", &HFF, &HFFFF, 1.5E3",
         {"d:2147483648.000000|d:5.000000|s:23|i:255|i:-1|d:1500.000000"}},
        {"comparisons",
         "Host.Log 1 < 2, \"a\" < \"b\", \"10\" = 10, 3 >= 4, \"abc\" <> \"abd\", Empty = \"\", Empty = 0",
         {"b:true|b:true|b:true|b:false|b:true|b:true|b:true"}},
        {"Not, And, Or, Xor on Booleans and numbers",
         "Host.Log Not True, True And False, False Or True, True Xor True, 6 And 3, 6 Or 3, Not 0, Not 1 = 2",
         {"b:false|b:false|b:true|b:false|i:2|i:7|i:-1|b:true"}},
        {"If, ElseIf, Else",
         "Sub Classify(n)\n"
         "    If n < 0 Then\n        Host.Log \"negative\"\n    ElseIf n = 0 Then\n        Host.Log \"zero\"\n"
         "    Else\n        Host.Log \"positive\"\n    End If\nEnd Sub\n"
         "Classify -1 : Classify 0 : Classify 5",
         {"s:negative", "s:zero", "s:positive"}},
        {"the one-line If, with and without Else",
         "If 1 = 1 Then Host.Log \"yes\" Else Host.Log \"no\"\n"
         "If 1 = 2 Then Host.Log \"a\" : Host.Log \"b\"\n"
         "If 1 = 2 Then Host.Log \"c\" Else Host.Log \"d\" : Host.Log \"e\"\n"
         "If True Then If False Then Host.Log \"f\" Else Host.Log \"g\"",
         {"s:yes", "s:d", "s:e", "s:g"}},
        {"For with Step up and down, Next naming the counter, Exit For",
         "s = \"\"\nFor i = 1 To 10 Step 3 : s = s & i : Next\nHost.Log s, i\n"
         "For i = 3 To 1 Step -1\n  s = s & \"-\" & i\nNext i\nHost.Log s\n"
         "For i = 1 To 100\n  If i = 4 Then Exit For\nNext\nHost.Log i\n"
         "For i = 5 To 1\n  Host.Log \"never\"\nNext",
         {"s:14710|i:13", "s:14710-3-2-1", "i:4"}},
        {"Do While, Do Until, Loop While, Loop Until, Exit Do, While/Wend",
         "n = 0\nDo While n < 3\n  n = n + 1\nLoop\nHost.Log n\n"
         "Do Until n = 0\n  n = n - 1\nLoop\nHost.Log n\n"
         "Do\n  n = n + 2\nLoop While n < 5\nHost.Log n\n"
         "Do\n  n = n - 1\nLoop Until True\nHost.Log n\n"
         "Do\n  n = n + 1\n  If n > 9 Then Exit Do\nLoop\nHost.Log n\n"
         "While n > 7\n  n = n - 1\nWend\nHost.Log n",
         {"i:3", "i:0", "i:6", "i:5", "i:10", "i:7"}},
        {"calls with and without parentheses, Call, functions and their results",
         "Sub Show(a, b)\n  Host.Log a & \"/\" & b\nEnd Sub\n"
         "Function Twice(x)\n  Twice = x * 2\nEnd Function\n"
         "Function Fact(n)\n  If n <= 1 Then\n    Fact = 1\n    Exit Function\n  End If\n  Fact = n * Fact(n - 1)\nEnd Function\n"
         "Show 1, 2\nShow(3, 4)\nCall Show(5, Twice(3))\nShow (1 + 2) * 2, \"x\"\nHost.Log Fact(10), Twice(Twice(1))",
         {"s:1/2", "s:3/4", "s:5/6", "s:6/x", "i:3628800|i:4"}},
        {"parameters are ByRef unless ByVal; Exit Sub",
         "Sub Bump(a, ByVal b)\n  a = a + 1\n  b = b + 1\n  Exit Sub\n  a = 100\nEnd Sub\n"
         "x = 1 : y = 1\nBump x, y\nBump x + 0, y\nHost.Log x, y",
         {"i:2|i:1"}},
        {"local and global variables",
         "Dim g\ng = \"global\"\nSub Change()\n  Dim l\n  l = \"local\"\n  g = g & \"+\" & l\n  n = 1\nEnd Sub\n"
         "Change\nHost.Log g, l, n",
         {"s:global+local|empty|empty"}},
        {"names ignore case, texts keep it",
         "DIM Total : total = 2\nsub SHOW(V)\n  host.Log v & \"Ab\"\nEND SUB\nshow TOTAL",
         {"s:2Ab"}},
        {"strings, comments, Rem and continued lines",
         "s = \"say \"\"hi\"\"\" ' a comment\nRem another\nt = \"a\" & _\n    \"b\"\nHost.Log s, t : Host.Log \"'not a comment'\"",
         {"s:say \"hi\"|s:ab", "s:'not a comment'"}},
        {"built-in functions",
         "s = \"  Hello World  \"\nt = Trim(s)\n"
         "Host.Log Len(t), Left(t, 5), Right(t, 5), Mid(t, 7), Mid(t, 7, 3), InStr(t, \"o\"), InStr(6, t, \"o\")\n"
         "Host.Log InStrRev(t, \"o\"), UCase(t), LCase(t), CStr(12), CLng(\"2.5\"), CLng(3.5), CInt(-2.5), CDbl(\"1e2\")\n"
         "p = \"/src/pay roll.cbl\"\nHost.Log Mid(p, InStrRev(p, \"/\") + 1), InStr(p, \"zz\"), Left(p, 0)",
         {"i:11|s:Hello|s:World|s:World|s:Wor|i:5|i:8",
          "i:8|s:HELLO WORLD|s:hello world|s:12|i:2|i:4|i:-2|d:100.000000", "s:pay roll.cbl|i:0|s:"}},
        {"Null propagates; & treats it as empty",
         "Host.Log Null & \"x\", Len(Null), Null + 1, Null = Null\nIf Null Then Host.Log \"never\"",
         {"s:x|null|null|null"}},
        {"values cross to the host and back",
         "Host.Log Host.Echo(\"w\xc3\xb6rld\"), Host.Add(40, 2), Host.Echo(Empty), Host.Echo(Null), Host.Echo(True), "
         "Host.Echo(1.25), Host.Echo(-2147483648)",
         {"s:w\xc3\xb6rld|d:42.000000|empty|null|b:true|d:1.250000|d:-2147483648.000000"}},
        {"an object in a variable; the item's name ignores case",
         "Set h = host\nh.Log \"via variable\"\nHOST.Log \"upper\"",
         {"s:via variable", "s:upper"}},
        {"a procedure declared twice: the last declaration holds",
         "Sub A()\n  Host.Log \"first\"\nEnd Sub\nSub A()\n  Host.Log \"second\"\nEnd Sub\nA",
         {"s:second"}},
        {"Option Explicit with every variable declared; constants",
         "Option Explicit\nDim x\nx = vbYes + vbNo\nHost.Log x, Len(vbCrLf), vbTab & \"|\", vbYesNo + vbQuestion",
         {"i:13|i:2|s:\t||i:36"}},
        {"procedures are declared before the text's statements run",
         "Later\nSub Later()\n  Host.Log \"declared below its call\"\nEnd Sub",
         {"s:declared below its call"}},
    };
    // All rows share the same check: no error, and exactly the listed log.
    RunEach(cases);
}

// Each bad text must fail the parse with exactly one reported error, at the position given. A
// missing block end is reported at column 0 of the line after the last newline, for example "2:0:
// Expected 'End If'".
TEST_F(VBScriptTest, SyntaxErrorsFailTheParseAtTheirLineAndColumn) {
    struct ErrorCase {
        const char* script;
        const char* error;
    };
    // Positions are 0-based. In "x = (1 + 2" the ')' is expected at column 10, just past the 2. In
    // "\tx = 1\n\t  y = = 2" a tab counts as one column, which puts the second '=' at column 7.
    const ErrorCase cases[] = {
        {"Dim x\nx = (1 + 2\n", "1:10: Expected ')'"},
        {"x = 1 +\n", "0:7: Expected expression"},
        {"If x Then\n  y = 1\n", "2:0: Expected 'End If'"},
        {"If x\n", "0:4: Expected 'Then'"},
        {"x = \"abc\ny = 1\n", "0:4: Unterminated string constant"},
        {"x = 1 # 2\n", "0:6: Invalid character"},
        {"Sub A()\n  Sub B()\nEnd Sub\n", "1:2: A procedure cannot be declared inside another"},
        {"Sub A()\n  x = 1\n", "2:0: Expected 'End Sub'"},
        {"Function F()\nEnd Sub\n", "1:4: Expected 'End Function'"},
        {"Exit For\n", "0:5: Invalid 'exit' statement"},
        {"Sub A()\n  Exit Function\nEnd Sub\n", "1:7: Invalid 'exit' statement"},
        {"For i = 1 10\nNext\n", "0:10: Expected 'To'"},
        {"For i = 1 To 2\n", "1:0: Expected 'Next'"},
        {"For i = 1 To 2\nNext j\n", "1:5: Expected end of statement"},
        {"Do\nx = 1\n", "2:0: Expected 'Loop'"},
        {"Do While x\nLoop Until y\n", "1:5: Expected end of statement"},
        {"While True\n", "1:0: Expected 'Wend'"},
        {"End If\n", "0:0: Expected statement"},
        {"x = 1 2\n", "0:6: Expected end of statement"},
        {"ReDim a\n", "0:7: Expected '('"},
        {"Dim a(1\n", "0:7: Expected ')'"},
        {"For Each x y\nNext\n", "0:11: Expected 'In'"},
        {"Select Case x\n  Case 1\n  Case Else\n  Case 2\nEnd Select\n", "3:2: Expected 'End Select'"},
        {"Select x\nEnd Select\n", "0:7: Expected 'Case'"},
        {"With Host\n  .Log 1\n", "2:0: Expected 'End With'"},
        {".Log 1\n", "0:0: Expected statement"},
        {"On Error GoTo Handler\n", "0:14: Expected '0': only On Error GoTo 0 is supported"},
        {"On Error Resume\n", "0:15: Expected 'Next'"},
        {"Const\n", "0:5: Expected identifier"},
        {"Const c 1\n", "0:8: Expected '='"},
        {"Set Host.Prop = 1\n", "0:8: Assignment to a member of an object is not supported"},
        {"Sub A(x, X)\nEnd Sub\n", "0:9: Name redefined"},
        {"\tx = 1\n\t  y = = 2\n", "1:7: Expected expression"},
    };
    // Fresh engine per case, so an error from the previous case cannot make the size check pass or
    // fail.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.script);
        TearDown();
        SetUp();
        // Parse must return the syntax-error code itself, not success with an error raised later.
        EXPECT_EQ(Parse(c.script), OLESCRIPT_E_SYNTAX);
        // ASSERT rather than EXPECT, because the next line reads errors[0].
        ASSERT_EQ(site->errors.size(), 1u);
        const auto& e = site->errors[0];
        EXPECT_EQ(std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.description, c.error);
    }
    // The source line comes with the error, and lines count from the text's starting line.
    TearDown();
    SetUp();
    EXPECT_EQ(Parse("x = 1\nx = )\n", 10), OLESCRIPT_E_SYNTAX);
    EXPECT_EQ(site->errors[0].line, 11u);
    EXPECT_EQ(site->errors[0].column, 4);
    // lineText is the failing line alone, without its newline or the lines around it.
    EXPECT_EQ(site->errors[0].lineText, "x = )");
}

// Runtime errors point at the operation that failed, not at the start of the statement. In "x = 1
// / 0" that is column 6, the '/'. In "  Host.Fail" it is column 7, the member name after the dot.
TEST_F(VBScriptTest, RuntimeErrorsStopTheRunAtTheirLineAndColumn) {
    struct ErrorCase {
        const char* script;
        const char* error;
        // Calls made before the error still reach the host, and none made after it do. The first
        // case logs i:1 but never 2.
        std::vector<std::string> log;  // what ran before the error
    };
    // The recursion cases and the endless doubling must end with a reported error instead of
    // exhausting the process. This is the same failure path the hostile-text and stack tests below
    // exercise.
    const ErrorCase cases[] = {
        {"Host.Log 1\nx = 1 / 0\nHost.Log 2\n", "1:6: Division by zero", {"i:1"}},
        {"x = 5 Mod 0\n", "0:6: Division by zero", {}},
        {"x = \"a\" * 2\n", "0:8: Type mismatch", {}},
        {"Host.Nope 1\n", "0:5: 'Host' has no member 'Nope'", {}},
        {"  Host.Fail\n", "0:7: 'Host.Fail' failed: the host refused", {}},
        {"Missing 1, 2\n", "0:0: Sub or Function not defined: 'Missing'", {}},
        {"x = 1\nx 2\n", "1:0: Type mismatch: 'x' is not a procedure", {}},
        {"x.Foo\n", "0:0: Object required: 'x'", {}},
        {"Sub A(a)\nEnd Sub\nA 1, 2\n", "2:0: Wrong number of arguments or invalid property assignment: 'A'", {}},
        {"x = Len()\n", "0:4: Wrong number of arguments or invalid property assignment: 'Len'", {}},
        {"x = InputBox()\n", "0:4: Wrong number of arguments or invalid property assignment: 'InputBox'", {}},
        {"x = InputBox(\"a\", \"b\", \"c\", 1, 2, 3)\n",
         "0:4: Wrong number of arguments or invalid property assignment: 'InputBox'", {}},
        {"x = InputBox(Null)\n", "0:4: Invalid use of Null", {}},
        {"x = InputBox(\"a\", \"b\", \"c\", \"left\")\n", "0:4: Type mismatch", {}},
        {"Option Explicit\nDim a\na = 1\nb = 2\n", "3:0: Variable is undefined: 'b'", {}},
        {"Len = 3\n", "0:0: Illegal assignment: 'Len'", {}},
        {"Dim Host\n", "0:4: Name redefined: 'Host'", {}},
        {"x = CInt(40000)\n", "0:4: Overflow", {}},
        {"x = Mid(\"abc\", 0)\n", "0:4: Invalid procedure call or argument", {}},
        {"x = CStr(Null)\n", "0:4: Invalid use of Null", {}},
        {"x = 1E308 * 10\n", "0:10: Overflow", {}},
        {"Host.Log Host\n", "0:9: Type mismatch: an object cannot be passed to the host", {}},
        {"Sub R(n)\n  R n + 1\nEnd Sub\nR 0\n", "1:2: Out of stack space", {}},
        {"Function F(n)\n  F = F(n + 1) + 1\nEnd Function\nx = F(0)\n", "1:6: Out of stack space", {}},
        {"s = \"ab\"\nDo\n  s = s & s\nLoop\n", "2:8: Out of string space", {}},
    };
    // Each case runs in a fresh engine, so every expected error is the first and only one seen.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.script);
        TearDown();
        SetUp();
        EXPECT_EQ(Run(c.script), c.error);
        EXPECT_EQ(host->log, c.log);
        // Exactly one error: the first runtime error ends the run, so nothing after it can add a
        // second.
        EXPECT_EQ(site->errors.size(), 1u);
    }
    // The engine stays usable: the next text runs.
    ASSERT_EQ(Parse("Host.Log \"after\""), S_OK);
    // Only "after" appears, because the last case in the table logged nothing before its error.
    EXPECT_EQ(host->log, std::vector<std::string>{"s:after"});
}

// A script has the language and its host's objects, nothing else: the ways such a language reaches the system or
// runs text as code are unknown names here.
TEST_F(VBScriptTest, ScriptCannotCreateObjectsOrRunTextAsCode) {
    // Each attempt pairs a script with the exact first error it must produce.
    struct Attempt {
        const char* script;
        const char* error;
    };
    // Each left-out name is reported as not defined, together with the reason it is missing.
    // WScript is just an unknown variable, so calling a member on it fails as Object required.
    const Attempt attempts[] = {
        {"Set sh = CreateObject(\"WScript.Shell\")\nsh.Run \"touch pwned\"\n",
         "0:9: Sub or Function not defined: 'CreateObject' (left out on purpose: a script reaches the system only "
         "through the host's objects)"},
        {"Set fso = GetObject(\"\", \"Scripting.FileSystemObject\")\n",
         "0:10: Sub or Function not defined: 'GetObject' (left out on purpose: a script reaches the system only "
         "through the host's objects)"},
        {"Execute \"Host.Log 1\"\n",
         "0:0: Sub or Function not defined: 'Execute' (left out on purpose: a script cannot run text as code)"},
        {"ExecuteGlobal \"Host.Log 1\"\n",
         "0:0: Sub or Function not defined: 'ExecuteGlobal' (left out on purpose: a script cannot run text as code)"},
        {"x = Eval(\"1 + 1\")\n",
         "0:4: Sub or Function not defined: 'Eval' (left out on purpose: a script cannot run text as code)"},
        {"x = Eval\n", "0:4: Sub or Function not defined: 'Eval' (left out on purpose: a script cannot run text as code)"},
        {"Class Shell\nEnd Class\n", "0:0: Classes are left out on purpose: a script has procedures and the host's objects"},
        {"WScript.Echo \"x\"\n", "0:0: Object required: 'WScript'"},
    };
    // Fresh engine per attempt, with the same error check as the runtime table.
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.script);
        TearDown();
        SetUp();
        EXPECT_EQ(Run(a.script), a.error);
        // Nothing reaches the host's log, so no statement after the failing one ran.
        EXPECT_TRUE(host->log.empty());
        // site->asked stays empty even for Host, because these scripts never touch it. The engine
        // asks the site for an item's object only when a script first uses it, as the ordering
        // test below also shows.
        EXPECT_EQ(site->asked, std::vector<std::string>{}) << "no object is asked of the host but its named items";
    }
}

// The everyday functions, date arithmetic and date literals, each against the language's documented result
// (as CStr writes it; "Long" where the language would have an Integer or a Byte, which this engine does not have).
// Every case runs under a scripted user, who answers the dialogs a case shows (InputBox) and fails any other.
TEST_F(VBScriptTest, EverydayFunctionsGiveTheLanguagesResults) {
    using ui::IDC_PROMPT_EDIT;
    using ui::IDC_PROMPT_TEXT;
    using ui::IDD_TEXT_PROMPT;
    // A row is an expression, the text CStr must make of it, and the dialogs it shows.
    struct Result {
        const char* expression;
        const char* text;
        // When user is null the driver gets no scripted answers, so any dialog the case shows
        // makes Finish fail.
        std::function<void(ui::ScriptedDriver&)> user = nullptr;  // the dialogs the case shows, answered
    };
    // Builds a check of a dialog's caption and top-left corner. Caption and position are captured
    // by value so the check can be stored and run later inside the driver.
    auto windowIs = [](std::string caption, LONG left, LONG top) {
        // The rectangle is compared by its left and top only; width and height depend on the
        // dialog template.
        return [=](ui::CWnd& w) {
            EXPECT_EQ(w.GetWindowText(), caption);
            ui::RECT r{};
            w.GetWindowRect(&r);
            EXPECT_EQ(r.left, left);
            EXPECT_EQ(r.top, top);
        };
    };
    // Filled by the probe below, and later used as the expected corner for prompts that give no
    // position.
    ui::RECT opens{};  // where a prompt opens when the script gives no position
    {
        // The probe shows the prompt once with default settings, records its rectangle, and
        // cancels it. The expected default position is therefore measured, not written down as a
        // constant.
        ui::ScriptedDriver probe;
        probe.In(IDD_TEXT_PROMPT).Inspect([&](ui::CWnd& w) { w.GetWindowRect(&opens); }).Cancel();
        // While this scope lives, modal dialogs are answered by probe. It ends at the closing
        // brace, before the cases run.
        ui::ModalDriverScope scope(probe);
        std::string ignored;
        // A cancelled prompt makes PromptForText return false.
        EXPECT_FALSE(ui::PromptForText({}, ignored));
        // Finish is true only when every scripted step was used, so the probe really saw the
        // dialog.
        ASSERT_TRUE(probe.Finish()) << probe.Report();
    }
    // Dates come out as M/D/YYYY and times with AM/PM. DateSerial carries overflow into the next
    // unit: month 13 of 2000 gives 1/1/2001, and day 0 gives the last day of the previous month.
    // Two-digit years map as 99 to 1999 and 5 to 2005. For the last two InputBox cases, positions
    // are given in twips at 15 per pixel: 1500 and 750 land at 100 and 50, and 3000 alone moves
    // only the left edge to 200.
    const Result results[] = {
        // Dates: literals, arithmetic, parts
        {"#1/1/2000#", "1/1/2000"},
        {"#2000-02-28# + 1", "2/29/2000"},
        {"#1/1/2000 10:30:00 PM#", "1/1/2000 10:30:00 PM"},
        {"#10:30#", "10:30:00 AM"},
        {"TypeName(Date + 1)", "Date"},
        {"1 + #12/31/1999#", "1/1/2000"},
        {"#3/1/2000# - 1", "2/29/2000"},
        {"#3/1/2000# - #2/1/2000#", "29"},
        {"TypeName(#3/1/2000# - #2/1/2000#)", "Double"},
        {"DateSerial(2000, 13, 1)", "1/1/2001"},
        {"DateSerial(2000, 1, 0)", "12/31/1999"},
        {"DateSerial(99, 1, 1)", "1/1/1999"},
        {"DateSerial(5, 1, 1)", "1/1/2005"},
        {"DateAdd(\"m\", 1, #1/31/2000#)", "2/29/2000"},
        {"DateAdd(\"yyyy\", -1, #2/29/2000#)", "2/28/1999"},
        {"DateAdd(\"d\", 10, \"2000-01-25\")", "2/4/2000"},
        {"DateAdd(\"h\", 36, #1/1/2000#)", "1/2/2000 12:00:00 PM"},
        {"DateAdd(\"ww\", 2, #1/1/2000#)", "1/15/2000"},
        {"DateAdd(\"q\", 1, #11/30/1999#)", "2/29/2000"},
        {"DateDiff(\"d\", #1/1/2000#, #3/1/2000#)", "60"},
        {"DateDiff(\"d\", #3/1/2000#, #1/1/2000#)", "-60"},
        {"DateDiff(\"m\", #12/31/1999#, #1/1/2000#)", "1"},
        {"DateDiff(\"yyyy\", #12/31/1999#, #1/1/2000#)", "1"},
        {"DateDiff(\"ww\", #1/1/2000#, #1/9/2000#)", "2"},
        {"DateDiff(\"w\", #1/1/2000#, #1/9/2000#)", "1"},
        {"DateDiff(\"h\", #1/1/2000 11:59:00 PM#, #1/2/2000#)", "1"},
        {"DateDiff(\"n\", #1/1/2000#, #1/1/2000 1:30:00 AM#)", "90"},
        {"Month(#12/14/2026#) & \"/\" & Day(#12/14/2026#)", "12/14"},
        {"Hour(#1/1/2000 10:30:15 PM#) & \":\" & Minute(#1/1/2000 10:30:15 PM#) & \":\" & Second(#1/1/2000 10:30:15 PM#)",
         "22:30:15"},
        {"Weekday(#12/14/2026#)", "2"},
        {"Weekday(#1/1/2000#)", "7"},
        {"Weekday(#1/1/2000#, 2)", "6"},
        {"FormatDateTime(#1/1/2000 10:30:00 PM#)", "1/1/2000 10:30:00 PM"},
        {"FormatDateTime(#12/14/2026#, 1)", "Monday, December 14, 2026"},
        {"FormatDateTime(#12/14/2026#, 2)", "12/14/2026"},
        {"FormatDateTime(#1/1/2000 10:30:05 PM#, 3)", "10:30:05 PM"},
        {"FormatDateTime(#1/1/2000 10:30:05 PM#, 4)", "22:30"},
        {"CDate(\"2000-01-01\")", "1/1/2000"},
        {"IsDate(\"2000-01-01\") & IsDate(\"1/1/2000 10:30 AM\") & IsDate(\"soon\") & IsDate(#1/1/2000#)",
         "TrueTrueFalseTrue"},
        {"TypeName(Time) & (Time < 1) & (Timer >= 0) & (Timer < 86400)", "DateTrueTrueTrue"},
        // Types and conversions
        {"IsArray(Array(1, 2)) & IsArray(1) & IsNull(Null) & IsNull(Empty) & IsObject(Nothing) & IsObject(1)",
         "TrueFalseTrueFalseTrueFalse"},
        {"VarType(Empty) & \" \" & VarType(Null) & \" \" & VarType(1) & \" \" & VarType(1.5) & \" \" & "
         "VarType(#1/1/2000#) & \" \" & VarType(\"a\") & \" \" & VarType(Nothing) & \" \" & VarType(True) & "
         "\" \" & VarType(Array())",
         "0 1 3 5 7 8 9 11 8204"},
        {"CBool(\"true\") & CBool(0) & CBool(5) & CBool(\"0\")", "TrueFalseTrueFalse"},
        {"CByte(254.5) & \" \" & CByte(\"7\")", "254 7"},
        {"Hex(255) & \" \" & Hex(-65536) & \" \" & Oct(8) & \" \" & Hex(10.5)", "FF FFFF0000 10 A"},
        // Numbers
        {"Fix(-2.5) & \" \" & Int(-2.5) & \" \" & Fix(2.7) & \" \" & Fix(7)", "-2 -3 2 7"},
        {"Sgn(-3) & \" \" & Sgn(0) & \" \" & Sgn(0.1)", "-1 0 1"},
        {"Sqr(16) & \" \" & Exp(0) & \" \" & Log(1) & \" \" & Round(Exp(1), 5) & \" \" & Round(Log(10), 4)",
         "4 1 0 2.71828 2.3026"},
        {"Round(Rnd, 7)", "0.7055475"},
        {"Round(Rnd(-1), 6)", "0.224007"},
        {"Round(Rnd(-1), 6) = Round(Rnd(-1), 6)", "True"},
        {"Rnd(-1) = Rnd(0)", "True"},
        // Texts and arrays
        {"StrReverse(\"abc\") & \" \" & LenB(\"abc\")", "cba 6"},
        {"Join(Filter(Array(\"apple\", \"banana\", \"mango\"), \"an\"), \",\")", "banana,mango"},
        {"Join(Filter(Array(\"apple\", \"banana\", \"mango\"), \"an\", False), \",\")", "apple"},
        {"Join(Filter(Array(\"Apple\", \"pear\"), \"APPLE\", True, 1), \",\")", "Apple"},
        {"UBound(Filter(Array(\"a\"), \"z\"))", "-1"},
        {"UBound(Array()) & \" \" & UBound(Array(1, \"two\", 3)) & \" \" & Array(1, \"two\", 3)(1)", "-1 2 two"},
        {"FormatNumber(1234.567)", "1,234.57"},
        {"FormatNumber(-0.5, 1)", "-0.5"},
        {"FormatNumber(0.5, 2, 0)", ".50"},
        {"FormatNumber(-1234.56, 0, -1, -1)", "(1,235)"},
        {"FormatNumber(1234567.891, 1, -1, 0, 0)", "1234567.9"},
        {"ScriptEngine", "VBScript"},
        // The text prompt: what is typed for OK, the default as it stands, "" for every way of cancelling
        {"InputBox(\"Your name?\", \"Greeting\", \"nobody\")", "Ada",
         [](ui::ScriptedDriver& d) {
             // The dialog must show the prompt text, put the default in the edit box and give it
             // focus. The typed "Ada" then replaces the default before OK.
             d.In(IDD_TEXT_PROMPT)
                 .ExpectText(IDC_PROMPT_TEXT, "Your name?")
                 .ExpectText(IDC_PROMPT_EDIT, "nobody")
                 .ExpectFocus(IDC_PROMPT_EDIT)
                 .SetText(IDC_PROMPT_EDIT, "Ada")
                 .Ok();
         }},
        {"InputBox(\"Copies?\", \"Print\", 2) & \"|\" & TypeName(InputBox(\"Copies?\", \"Print\", 2))",
         "2|String", [](ui::ScriptedDriver& d) { d.In(IDD_TEXT_PROMPT).Ok(); d.In(IDD_TEXT_PROMPT).Enter(); }},
        {"\"[\" & InputBox(\"Your name?\", \"Greeting\", \"nobody\") & \"]\"", "[]",
         [](ui::ScriptedDriver& d) { d.In(IDD_TEXT_PROMPT).SetText(IDC_PROMPT_EDIT, "Ada").Cancel(); }},
        {"\"[\" & InputBox(\"a\", \"t\", \"d\") & InputBox(\"b\", \"t\", \"d\") & \"]\"", "[]",
         [](ui::ScriptedDriver& d) { d.In(IDD_TEXT_PROMPT).Escape(); d.In(IDD_TEXT_PROMPT).Close(); }},
        {"\"[\" & InputBox(\"Comment?\", \"Note\", \"none\") & \"]\"", "[]",
         [](ui::ScriptedDriver& d) { d.In(IDD_TEXT_PROMPT).SetText(IDC_PROMPT_EDIT, "").Ok(); }},
        {"InputBox(\"Name?\") & \"!\"", "Grüße, \"you\" & 1 + 1!",
         [](ui::ScriptedDriver& d) {
             // The typed text contains quotes, & and +, and must come back verbatim. What the user
             // types is returned as a string and never evaluated.
             d.In(IDD_TEXT_PROMPT).ExpectText(IDC_PROMPT_EDIT, "").SetText(IDC_PROMPT_EDIT, "Grüße, \"you\" & 1 + 1").Enter();
         }},
        {"InputBox(\"Name?\")", "", [&](ui::ScriptedDriver& d) {
             // With no title the caption is the application's title, and with no position the
             // dialog opens where the probe saw it open.
             d.In(IDD_TEXT_PROMPT).Inspect(windowIs(ui::GetAppTitle(), opens.left, opens.top)).Ok();
         }},
        {"InputBox(\"Where?\", \"Place\", \"here\", 1500, 750)", "here",
         [&](ui::ScriptedDriver& d) { d.In(IDD_TEXT_PROMPT).Inspect(windowIs("Place", 100, 50)).Ok(); }},
        {"InputBox(\"Where?\", \"Place\", \"here\", 3000)", "here",
         [&](ui::ScriptedDriver& d) { d.In(IDD_TEXT_PROMPT).Inspect(windowIs("Place", 200, opens.top)).Ok(); }},
    };
    // Each case gets a fresh engine and its own driver, so dialogs scripted for one case cannot
    // answer another.
    for (const Result& r : results) {
        SCOPED_TRACE(r.expression);
        TearDown();
        SetUp();
        ui::ScriptedDriver user;
        // Only cases that expect dialogs script answers. The rest leave the driver empty, so an
        // unexpected dialog fails the Finish check.
        if (r.user) r.user(user);
        // The scope is declared after the answers are scripted and before Run, so every dialog the
        // script shows goes to this driver.
        ui::ModalDriverScope scope(user);
        // Wrapping the expression in CStr makes every result a text. The log entry is then always
        // "s:" followed by the expected string.
        EXPECT_EQ(Run(std::string("Host.Log CStr(") + r.expression + ")\n"), "");
        EXPECT_EQ(host->log, std::vector<std::string>{std::string("s:") + r.text});
        // Report explains which scripted step went unused or which dialog was unexpected.
        EXPECT_TRUE(user.Finish()) << user.Report();
    }
    // With no user interface to show it on, the prompt is cancelled.
    TearDown();
    // Unlike the loop above, no ModalDriverScope is alive here, so the prompt has nothing to show
    // it on.
    SetUp();
    // The cancelled prompt yields an empty string, which makes "[]".
    EXPECT_EQ(Run("Host.Log \"[\" & InputBox(\"Your name?\", \"Greeting\", \"nobody\") & \"]\"\n"), "");
    EXPECT_EQ(host->log, std::vector<std::string>{"s:[]"});
}

// Statements the language has and scripts use: Erase, Randomize, and a property of the host's object set by
// assignment.
TEST_F(VBScriptTest, EraseRandomizeAndPropertyAssignmentRun) {
    // The third case's log shows the form a property assignment takes when it reaches the host:
    // "put " followed by the value, both for Host.Log = and for .Log = inside With.
    const Case cases[] = {
        {"Erase empties a fixed array's elements and takes a dynamic array's",
         "Dim f(2), d() : f(1) = \"x\" : ReDim d(3)\nErase f : Erase d\nHost.Log UBound(f), IsEmpty(f(1))\n"
         "Host.Log UBound(d)",
         {"i:2|b:true"}},
        {"Randomize with a number gives the same numbers each time",
         "Randomize 42 : a = Rnd : Randomize 42 : Rnd -5 : Randomize 42\nHost.Log (Rnd >= 0), (Rnd < 1)",
         {"b:true|b:true"}},
        {"a property set by assignment reaches the object as a property put",
         "Host.Log = \"x\"\nWith Host\n    .Log = 2\nEnd With", {"put s:x", "put i:2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Run's result is kept so the Erase case can be checked for its one expected error.
        const std::string error = Run(c.script);
        // UBound of an erased dynamic array is out of range, as in the language.
        EXPECT_EQ(error, std::string(c.what).rfind("Erase", 0) == 0 ? "3:9: Subscript out of range" : "");
        // The Erase case's log still shows its first Host.Log line, since that line ran before the
        // failing UBound.
        EXPECT_EQ(host->log, c.log);
    }
}

// s = s & F(i): the text is appended where it is although F is a function (a procedure that could write s), so
// building it takes time in proportion to its length; and when F does write s, the result is the language's
// (the old text, read first, and what F returned).
TEST_F(VBScriptTest, AppendingWhatAFunctionReturnsIsExact) {
    // In the last four rows F writes s in a different way: it assigns it, appends to it, makes it
    // a number, or writes it through a ByRef parameter. Each time the result is "old!", because s
    // was read before F ran and only F's return is appended to it.
    const Case cases[] = {
        {"a function that leaves s alone",
         "Function F(i)\n    F = CStr(i)\nEnd Function\ns = \"\"\nFor i = 1 To 5 : s = s & F(i) & \",\" : Next\nHost.Log s",
         {"s:1,2,3,4,5,"}},
        {"a function that writes s: the old s is what is appended to",
         "Function F()\n    s = \"changed\"\n    F = \"!\"\nEnd Function\ns = \"old\"\ns = s & F()\nHost.Log s",
         {"s:old!"}},
        {"a function that appends to s in place itself",
         "Function F()\n    s = s & \"inner\"\n    F = \"!\"\nEnd Function\ns = \"old\"\ns = s & F()\nHost.Log s",
         {"s:old!"}},
        {"a function that makes s a number",
         "Function F()\n    s = 5\n    F = \"!\"\nEnd Function\ns = \"old\"\ns = s & F()\nHost.Log s",
         {"s:old!"}},
        {"s passed ByRef and written by the procedure",
         "Function F(t)\n    t = \"via ByRef\"\n    F = \"!\"\nEnd Function\ns = \"old\"\ns = s & F(s)\nHost.Log s",
         {"s:old!"}},
    };
    // The same no-error, exact-log check as every RunEach table.
    RunEach(cases);
}

// Each hostile text must end either cleanly or with the one listed error description, never with a
// crash or a stack overflow.
TEST_F(VBScriptTest, HostileTextGivesAnErrorNotACrash) {
    // Twenty thousand opening parentheses and twenty thousand unary minus signs both nest the
    // parser twenty thousand levels deep.
    const std::string deep(20000, '(');
    const std::string minus(20000, '-');
    std::string chain = "x = 1";
    std::string ifs, ends;
    // Five thousand repetitions build a flat chain of 5000 additions, 5000 nested If blocks with
    // their 5000 End Ifs, and 5000 nested one-line Ifs.
    for (int i = 0; i < 5000; ++i) {
        chain += " + 1";
        ifs += "If True Then\n";
        ends += "End If\n";
    }
    std::string inlineIfs;
    for (int i = 0; i < 5000; ++i) inlineIfs += "If True Then ";
    struct HostileCase {
        std::string script;
        const char* description;
    };
    // An empty description means the text must run without any error. A 20000-character name and a
    // 1 MiB string literal are both accepted, while a 5000-digit number overflows.
    const HostileCase cases[] = {
        {"x = " + deep + "1", "Nesting is too deep"},
        {"x = " + minus + "1", "Nesting is too deep"},
        {std::string(20000, 'n') + " = 1", ""},
        {chain, "Expression is too complex"},
        {ifs + ends, "Nesting is too deep"},
        {inlineIfs + "x = 1", "Nesting is too deep"},
        {"Host.Log " + std::string(5000, '1') + "\n", "Overflow"},
        {"x = \"" + std::string(1 << 20, 'a') + "\"\nHost.Log Len(x)\n", ""},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.script.substr(0, 40));
        TearDown();
        SetUp();
        // Run's result string is not used here; the checks read site->errors directly.
        Run(c.script);
        if (*c.description == '\0') {
            // gtest evaluates the text after << only when the expectation fails, so errors[0] is
            // read only when it exists.
            EXPECT_TRUE(site->errors.empty()) << site->errors[0].description;
        } else {
            // ASSERT, because the next line reads errors[0].
            ASSERT_EQ(site->errors.size(), 1u);
            EXPECT_EQ(site->errors[0].description, c.description);
        }
    }
}

// The evaluator's whole depth budget fits in the stack a run takes, whatever path spends it: calls from
// statements, calls inside expressions, and calls under deep blocks and deep operators; and it does so whatever
// the stack of the thread that calls (here 4 MB, half a thread's default).
TEST_F(VBScriptTest, TheDeepestRunFitsInTheRunsOwnStack) {
    // Ninety If blocks around ninety unary minus signs keep the third script just inside the
    // parser's nesting limit. Every level of depth is then spent during the run, not rejected at
    // parse time.
    std::string blocks, ends, negations;
    for (int i = 0; i < 90; ++i) {  // with the negations, just under the parser's nesting limit
        blocks += "If True Then\n";
        ends += "End If\n";
        negations += "- ";
    }
    // All three recurse without end. One calls from a statement, one from inside an expression,
    // and one from under the deep blocks and operators. Each must stop with "Out of stack space".
    const std::string scripts[] = {
        "Sub R(n)\n  R n + 1\nEnd Sub\nR 0\n",
        "Function F(n)\n  F = F(n + 1) + 1\nEnd Function\nx = F(0)\n",
        "Function G(n)\n" + blocks + "G = " + negations + "G(n + 1)\n" + ends + "End Function\nx = G(0)\n",
    };
    for (const std::string& script : scripts) {
        TearDown();
        SetUp();
        std::string error;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // 4u << 20 is 4,194,304 bytes, a stack smaller than the default that a run must still fit
        // in.
        pthread_attr_setstacksize(&attr, 4u << 20);
        // The job captures error by reference, so the result is readable here once the thread has
        // been joined.
        std::function<void()> job = [&] { error = Run(script); };
        pthread_t thread;
        // The lambda captures nothing, so it converts to the plain function pointer pthread_create
        // needs. The std::function is reached through the void* argument.
        ASSERT_EQ(pthread_create(&thread, &attr, [](void* p) -> void* {
                      (*static_cast<std::function<void()>*>(p))();
                      return nullptr;
                  }, &job), 0);
        // Joining before reading error, and before job and attr go out of scope, keeps both alive
        // for the whole run.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        // find rather than equality, because the position part of the message differs between the
        // three scripts. The full text is printed if the check fails.
        EXPECT_NE(error.find("Out of stack space"), std::string::npos) << error;
    }
}

// Rows worth tracing: Split("a,b,,c", ",") keeps the empty item, so UBound is 3 and Join with its
// default space gives "a b  c". Split("a-b-c", "-", 2) stops at two items, "a" and "b-c".
// Round(2.5) is 2 while Round(3.5) is 4, since halves go to the even number. The error row reports
// Err.Number 11 for division by zero, 35 for an undefined procedure and 13 for a failed CInt.
TEST_F(VBScriptTest, ArraysSelectForEachWithConstAndErrorHandlingRun) {
    const Case cases[] = {
        {"Dim with bounds, elements, UBound and LBound, two dimensions",
         "Dim a(3), m(1, 2)\na(0) = \"x\" : a(3) = 7\nm(1, 2) = \"corner\" : m(0, 1) = 1\n"
         "Host.Log UBound(a), LBound(a), a(0), a(3), IsEmpty(a(1)), UBound(m), UBound(m, 2), m(1, 2), m(0, 1), TypeName(a)",
         {"i:3|i:0|s:x|i:7|b:true|i:1|i:2|s:corner|i:1|s:Variant()"}},
        {"ReDim, ReDim Preserve growing and shrinking, arrays copied when assigned",
         "Dim d()\nReDim d(1)\nd(0) = \"a\" : d(1) = \"b\"\nReDim Preserve d(3)\nd(3) = \"d\"\ne = d\ne(0) = \"changed\"\n"
         "Host.Log Join(d, \",\"), Join(e, \",\")\nReDim Preserve d(0)\nHost.Log UBound(d), d(0)\nReDim d(2)\nHost.Log IsEmpty(d(0))",
         {"s:a,b,,d|s:changed,b,,d", "i:0|s:a", "b:true"}},
        {"Split and Join, with a count, a delimiter and text compare; an empty text splits to nothing",
         "p = Split(\"a,b,,c\", \",\")\nHost.Log UBound(p), p(3), Join(p), Join(p, \"\")\n"
         "q = Split(\"one two three\")\nHost.Log UBound(q), q(2)\nr = Split(\"aXbxc\", \"x\", -1, vbTextCompare)\n"
         "Host.Log UBound(r), r(1)\nt = Split(\"a-b-c\", \"-\", 2)\nHost.Log UBound(t), t(1), UBound(Split(\"\")), Split(\"x y\")(1)",
         {"i:3|s:c|s:a b  c|s:abc", "i:2|s:three", "i:2|s:b", "i:1|s:b-c|i:-1|s:y"}},
        {"For Each over an array, Exit For, Next naming the element",
         "total = 0\nFor Each n In Split(\"1 2 3 4\")\n  total = total + CInt(n)\n  If n = \"3\" Then Exit For\nNext n\nHost.Log total, n",
         {"i:6|s:3"}},
        {"Select Case with lists, texts and Case Else",
         "Sub Kind(v)\n  Select Case v\n    Case 1, 2\n      Host.Log \"small\"\n    Case \"x\"\n      Host.Log \"text\"\n"
         "    Case Else\n      Host.Log \"other\"\n  End Select\nEnd Sub\nKind 2 : Kind \"x\" : Kind 9 : Kind Null\n"
         "Select Case 5\nCase 1\n  Host.Log \"never\"\nEnd Select",
         {"s:small", "s:text", "s:other", "s:other"}},
        {"Const: its value, and it cannot be changed",
         "Const Greeting = \"hi\", Answer = 42\nHost.Log Greeting & \" \" & Answer\nSub Twice(n)\n  n = n * 2\nEnd Sub\n"
         "Twice Answer\nHost.Log Answer",
         {"s:hi 42", "i:42"}},
        {"With and Set x = Nothing, Is",
         "With Host\n  .Log \"in with\"\n  x = .Echo(\"echo\")\nEnd With\nHost.Log x\nSet h = Host\n"
         "Host.Log h Is Host, h Is Nothing, TypeName(h)\nSet h = Nothing\nHost.Log h Is Nothing, TypeName(h)",
         {"s:in with", "s:echo", "b:true|b:false|s:Object", "b:true|s:Nothing"}},
        {"On Error Resume Next passes an error over and Err tells of it; On Error GoTo 0 clears it",
         "On Error Resume Next\nx = 1 / 0\nHost.Log \"went on\", Err.Number, Err.Description, Err.Source\nErr.Clear\n"
         "Host.Log Err.Number\nMissing 1\nHost.Log Err.Number, Err\nErr.Raise 1000, \"mine\", \"my own\"\n"
         "Host.Log Err.Number, Err.Source, Err.Description\nOn Error GoTo 0\nHost.Log Err.Number",
         {"s:went on|i:11|s:Division by zero|s:VBScript runtime error", "i:0", "i:35|i:35", "i:1000|s:mine|s:my own", "i:0"}},
        {"an error in a called procedure without its own handler ends at the caller's statement",
         "Sub Inner()\n  Host.Log \"inner\"\n  x = CInt(\"no\")\n  Host.Log \"never\"\nEnd Sub\n"
         "Sub Outer()\n  On Error Resume Next\n  Inner\n  Host.Log \"outer goes on\", Err.Number\nEnd Sub\nOuter",
         {"s:inner", "s:outer goes on|i:13"}},
        {"text functions",
         "Host.Log Replace(\"a-b-c\", \"-\", \"+\"), Replace(\"aXbxc\", \"x\", \"_\", 1, -1, vbTextCompare), "
         "Replace(\"a-b-c\", \"-\", \"\", 3), Replace(\"a-b-c\", \"-\", \"+\", 1, 1)\n"
         "Host.Log \"[\" & LTrim(\"  x \") & \"]\", \"[\" & RTrim(\"  x \") & \"]\", Chr(65), Asc(\"a\"), "
         "\"[\" & Space(3) & \"]\", String(3, \"ab\"), String(2, 66)\n"
         "Host.Log StrComp(\"a\", \"B\"), StrComp(\"a\", \"A\", vbTextCompare), StrComp(\"b\", \"a\"), "
         "InStr(1, \"abcABC\", \"C\", vbTextCompare), InStr(1, \"abcABC\", \"C\", vbBinaryCompare), InStr(4, \"abcabc\", \"b\")",
         {"s:a+b+c|s:a_b_c|s:bc|s:a+b-c", "s:[x ]|s:[  x]|s:A|i:97|s:[   ]|s:aaa|s:BB", "i:1|i:0|i:1|i:3|i:6|i:5"}},
        {"tests and numbers",
         "Host.Log IsEmpty(e), IsEmpty(\"\"), IsNumeric(\"1.5\"), IsNumeric(\"x\"), IsNumeric(3), IsNumeric(Null)\n"
         "Host.Log Int(2.7), Int(-2.5), Int(7), Abs(-3), Abs(-2.5), Round(2.5), Round(3.5), Round(2.456, 2), Round(7)\n"
         "Host.Log TypeName(1), TypeName(1.5), TypeName(\"s\"), TypeName(True), TypeName(Empty), TypeName(Null), TypeName(Now)",
         {"b:true|b:false|b:true|b:false|b:true|b:false",
          "d:2.000000|d:-3.000000|i:7|i:3|d:2.500000|d:2.000000|d:4.000000|d:2.460000|i:7",
          "s:Long|s:Double|s:String|s:Boolean|s:Empty|s:Null|s:Date"}},
        {"dates: Now, Date and Year agree with each other",
         "n = Now\nd = Date\nHost.Log Year(n) = Year(d), Year(d) >= 2024, Int(n) = CDbl(d), Year(\"12/14/2026\"), Year(\"1999-02-28\"), "
         "Year(0), CStr(CDbl(d)) = CStr(Int(CDbl(n)))",
         {"b:true|b:true|b:true|i:2026|i:1999|i:1899|b:true"}},
    };
    // No row may end in an error, including the row whose script handles one with On Error Resume
    // Next.
    RunEach(cases);
}

// Array and Err misuse must raise the listed runtime error at the listed position.
TEST_F(VBScriptTest, ArrayAndErrorMistakesAreRunTimeErrors) {
    struct ErrorCase {
        const char* script;
        const char* error;
    };
    // A fixed array cannot be resized with ReDim. Preserve may change only the last dimension, so
    // growing the first dimension of b is out of range. Raising an error number with no known text
    // gives "Unknown runtime error".
    const ErrorCase cases[] = {
        {"Dim a(2)\nx = a(3)\n", "1:6: Subscript out of range"},
        {"Dim a(2)\na(-1) = 1\n", "1:2: Subscript out of range"},
        {"Dim a(2)\nx = a(1, 1)\n", "1:4: Subscript out of range"},
        {"Dim a(2)\nReDim a(5)\n", "1:6: This array is fixed or temporarily locked"},
        {"ReDim b(1, 1)\nReDim Preserve b(2, 1)\n", "1:15: Subscript out of range"},
        {"x = 1\nx(0) = 2\n", "1:0: Type mismatch: 'x' is not an array"},
        {"x = UBound(5)\n", "0:4: Type mismatch"},
        {"Dim d()\nx = UBound(d)\n", "1:4: Subscript out of range"},
        {"For Each v In 5\nNext\n", "0:14: Object not a collection"},
        {"Const c = 1\nc = 2\n", "1:0: Illegal assignment: 'c'"},
        {"Const c = 1\nConst c = 2\n", "1:6: Name redefined: 'c'"},
        {"Err.Raise 513\n", "0:4: Unknown runtime error"},
        {"Err.Raise 9, \"src\"\n", "0:4: Subscript out of range"},
        {"Set x = Nothing\nx.Log 1\n", "1:0: Object required: 'x'"},
        {"x = 1 Is 2\n", "0:6: Object required"},
        {"x = Chr(256)\n", "0:4: Invalid procedure call or argument"},
        {"x = Asc(\"\")\n", "0:4: Invalid procedure call or argument"},
        {"x = Year(\"someday\")\n", "0:4: Type mismatch"},
        {"x = StrComp(\"a\", \"b\", 2)\n", "0:4: Invalid procedure call or argument"},
        {"On Error Resume Next\nOn Error GoTo 0\nx = 1 / 0\n", "2:6: Division by zero"},
        {"x = Split(\"a\")\nHost.Log x\n", "1:9: Type mismatch: an array cannot be passed to the host"},
        {"x = Split(\"a\")(1)\n", "0:15: Subscript out of range"},
        {"x = Len(\"a\")(0)\n", "0:4: Type mismatch"},
    };
    // Only the error text is checked here; the host's log is not compared.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.script);
        TearDown();
        SetUp();
        EXPECT_EQ(Run(c.script), c.error);
    }
}

// Passing an undeclared name ByRef creates the variable in the caller's scope, so the callee's
// write lands in it.
TEST_F(VBScriptTest, AnUndeclaredVariablePassedByRefIsUpdated) {
    // Inside Outer, mine becomes Outer's local, so the top-level mine is still empty. ByVal
    // creates nothing, and a function's name passed ByRef stays the function: Seven still returns
    // 7.
    const Case cases[] = {
        {"at the top level", "Sub SetIt(a)\n  a = 42\nEnd Sub\nSetIt fresh\nHost.Log fresh\n", {"i:42"}},
        {"inside a procedure: the variable is the procedure's own",
         "Sub SetIt(a)\n  a = \"set\"\nEnd Sub\nSub Outer()\n  SetIt mine\n  Host.Log mine\nEnd Sub\nOuter\nHost.Log mine\n",
         {"s:set", "empty"}},
        {"ByVal leaves it undeclared, and a procedure's name is not made a variable",
         "Sub Keep(ByVal a)\n  a = 1\nEnd Sub\nFunction Seven()\n  Seven = 7\nEnd Function\nSub SetIt(a)\n  a = 1\nEnd Sub\n"
         "Keep untouched\nSetIt Seven\nHost.Log untouched, Seven\n",
         {"empty|i:7"}},
    };
    RunEach(cases);
    TearDown();
    SetUp();
    EXPECT_EQ(Run("Option Explicit\nSub SetIt(a)\n  a = 1\nEnd Sub\nSetIt undeclared\n"),
              "4:6: Variable is undefined: 'undeclared'");
}

// Recursion goes thousands of calls deep, whatever the stack of the thread that runs the script, and ends with
// "Out of stack space" at the call when it never stops.
TEST_F(VBScriptTest, RecursionGoesThousandsOfCallsDeep) {
    // error is written on the worker thread and read only after the join below.
    std::string error;
    std::function<void()> job = [&] {
        // Count runs for n from 3000 down to 0, which is 3001 calls, so t ends at 3001.
        // Depth(2500) needs 2501 nested calls.
        error = Run("Function Depth(n)\n  If n = 0 Then\n    Depth = 0\n  Else\n    Depth = Depth(n - 1) + 1\n  End If\n"
                    "End Function\nSub Count(n, ByRef total)\n  total = total + 1\n  If n > 0 Then Count n - 1, total\n"
                    "End Sub\nHost.Log Depth(1000), Depth(2500)\nt = 0\nCount 3000, t\nHost.Log t\n");
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 1u << 20 is a 1 MiB stack, smaller than the 4 MiB of the test above, yet thousands of script
    // calls must still fit.
    pthread_attr_setstacksize(&attr, 1u << 20);
    pthread_t thread;
    // The same captureless-lambda trampoline as the deepest-run test: the thread runs the
    // std::function passed as its argument.
    ASSERT_EQ(pthread_create(&thread, &attr, [](void* p) -> void* {
                  (*static_cast<std::function<void()>*>(p))();
                  return nullptr;
              }, &job), 0);
    // Join before reading error, and while job is still alive.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(error, "");
    // Both Host.Log calls must appear, so neither recursion was cut short by the stack limit.
    EXPECT_EQ(host->log, (std::vector<std::string>{"i:1000|i:2500", "i:3001"}));
}

// Repeated appends to the same variable must build the exact text, whatever the appended values
// are and however often it happens.
TEST_F(VBScriptTest, TextsBuiltPieceByPieceComeOutWhole) {
    // In the ten-thousand row, 1 + i Mod 26 picks a letter. i = 1 gives position 2, "B", so the
    // text starts "BCD". i = 9999 gives 9999 mod 26 = 15, position 16, "P", and i = 10000 gives
    // "Q", so it ends "PQ". The capital S in "S = s & ..." works because names ignore case.
    const Case cases[] = {
        {"appending texts, numbers, Booleans and Null, several at once",
         "s = \"a\"\ns = s & \"b\"\ns = s & 1 & True & Null & 2.5\nS = s & \"!\"\nHost.Log s\n", {"s:ab1True2.5!"}},
        {"a text appended to itself, and a built-in over it",
         "s = \"ab\"\ns = s & s\ns = s & UCase(s) & Len(s)\nHost.Log s\n", {"s:ababABAB4"}},
        {"a procedure that changes the text is called before it is read, as written",
         "Function Grow()\n  s = s & \"+\"\n  Grow = \"g\"\nEnd Function\ns = \"x\"\ns = s & Grow()\nHost.Log s\n", {"s:xg"}},
        {"a number or Empty gets text appended to it",
         "n = 5\nn = n & \"x\"\ne = e & \"y\"\nHost.Log n, e\n", {"s:5x|s:y"}},
        {"ten thousand appends", "s = \"\"\nFor i = 1 To 10000\n  s = s & Mid(\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\", 1 + i Mod 26, 1)\nNext\nHost.Log Len(s), Left(s, 3), Right(s, 2)\n",
         {"i:10000|s:BCD|s:PQ"}},
    };
    // Every row must run without error and log exactly what it lists.
    RunEach(cases);
    TearDown();
    SetUp();
    // Doubling plus one character each pass soon exceeds the string limit. The error points at
    // column 12, the second & on that line, where the text grows too large.
    EXPECT_EQ(Run("s = \"ab\"\nDo\n  s = s & s & \"x\"\nLoop\n"), "2:12: Out of string space");
}

// The driver answers dialogs in the order they are queued, each checked against its expected
// message text. The third message only matches if n counted both earlier answers and reached 2.
TEST_F(VBScriptTest, MsgBoxIsAnsweredThroughTheModalDriver) {
    ui::ScriptedDriver driver;
    driver.Answer(ui::IDYES, "Proceed?");
    driver.Answer(ui::IDNO, "Again?");
    driver.Answer(ui::IDOK, "Done: 2 answers");
    // The scope must be alive during Run, so that every MsgBox the script shows is answered by
    // this driver.
    ui::ModalDriverScope scope(driver);
    EXPECT_EQ(Run("Dim n\n"
                  "If MsgBox(\"Proceed?\", vbYesNo + vbQuestion, \"Copy files\") = vbYes Then n = n + 1\n"
                  "answer = MsgBox(\"Again?\", vbYesNo)\n"
                  "If answer = vbNo Then n = n + 1\n"
                  "MsgBox \"Done: \" & n & \" answers\"\n"
                  "Host.Log answer\n"),
              "");
    // Finish fails if any queued answer went unused, that is, if the script showed fewer dialogs
    // than expected.
    EXPECT_TRUE(driver.Finish()) << driver.Report();
    // Messages records each box shown, with its caption and style, so the flags the script passed
    // can be checked after the run.
    ASSERT_EQ(driver.Messages().size(), 3u);
    EXPECT_EQ(driver.Messages()[0].caption, "Copy files");
    EXPECT_EQ(driver.Messages()[0].type, ui::MB_YESNO | ui::MB_ICONQUESTION);
    EXPECT_EQ(driver.Messages()[1].caption, ui::GetAppTitle()) << "without a title, the application's";
    EXPECT_EQ(driver.Messages()[2].type, ui::MB_OK);
    // answer holds what the second box returned. vbNo has the value 7, so 7 is what gets logged.
    EXPECT_EQ(host->log, std::vector<std::string>{"i:7"});
}

// Texts parsed before the engine starts are queued and run in parse order once it starts. A
// procedure from an earlier text stays callable from later texts.
TEST_F(VBScriptTest, TextsRunInOrderAndTextParsedWhileRunningRunsAtOnce) {
    ASSERT_EQ(Parse("Host.Log \"first\""), S_OK);
    ASSERT_EQ(Parse("Sub Second()\n  Host.Log \"second\"\nEnd Sub"), S_OK);
    ASSERT_EQ(Parse("Second"), S_OK);
    EXPECT_TRUE(host->log.empty()) << "parsed text runs only when the engine is started";
    // Starting the engine runs the three queued texts in order. "Second" finds the procedure
    // declared in the text before it.
    ASSERT_EQ(engine->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
    // The engine is now running, so this text runs during Parse itself. It can still call Second.
    ASSERT_EQ(Parse("Host.Log \"late\" : Second"), S_OK);
    EXPECT_EQ(host->log, (std::vector<std::string>{"s:first", "s:second", "s:late", "s:second"}));
    // The site saw exactly these two state changes, in this order.
    EXPECT_EQ(site->states, (std::vector<SCRIPTSTATE>{SCRIPTSTATE_INITIALIZED, SCRIPTSTATE_STARTED}));
    // The site is asked for Host's object once, however many texts use it.
    EXPECT_EQ(site->asked, std::vector<std::string>{"Host"}) << "the object is asked for once";
}

TEST_F(VBScriptTest, ItemTheHostDoesNotKnowIsAnErrorNamingIt) {
    // The item is added as visible, but the site gives no object for it, so the failure comes only
    // when a script uses it.
    ASSERT_EQ(engine->AddNamedItem(u"Ghost", SCRIPTITEM_ISVISIBLE), S_OK);
    EXPECT_EQ(Run("x = 1\nGhost.Anything\n"),
              "1:0: Object 'Ghost' is not available: the host gives no object (0x8000FFFF)");
    // The site was asked for Ghost only, since no script here uses Host.
    EXPECT_EQ(site->asked, std::vector<std::string>{"Ghost"});
}

}  // namespace
}  // namespace zv::script

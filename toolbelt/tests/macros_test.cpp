// Macro expansion: the scanner's table of cases, hostile values, the double-byte rules and the argument vector
// a program tool gets.
#include "macros.h"
#include "runner.h"

#include <gtest/gtest.h>

#include <map>

namespace zv::toolbelt {
namespace {

// The IDE's properties for these tests; multiple values where a list is given.
std::map<std::string, std::vector<std::string>> g_props;

bool Props(const char* name, bool, std::vector<std::string>& values) {
    auto it = g_props.find(name);
    if (it == g_props.end()) return false;
    values = it->second;
    return true;
}

class MacroTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_props = {
            {"FileSel", {"C:\\src\\prog.cbl"}},
            {"FilePath", {"/home/ann/src/prog.cbl"}},
            {"FileName", {"prog.cbl"}},
            {"FileDir", {"C:\\src\\"}},
            {"MultiFileSel", {"/p/a.cbl", "/q/b.cbl"}},
            {"MultiFileName", {"a.cbl", "b.cbl"}},
            {"CurLine", {"42"}},
            {"ProjPath", {"/work/proj/app.prj"}},
            {"TargetDir", {"/work/proj/bin/"}},
        };
    }
    std::string Expand(std::string text) const {
        macros.ScanMacros(text, true);
        return text;
    }
    MacroExpander macros{Props};
};

TEST_F(MacroTest, ExpansionTable) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"$(FileSel)", "C:\\src\\prog.cbl"},
        {"$Base(FileSel)", "prog"},
        {"$Path(FileSel)", "C:\\src\\"},
        {"$Drive(FileSel)", "C:"},
        {"$Dir(FileSel)", "\\src\\"},
        {"$Ext(FileSel)", ".cbl"},
        {"$Name(FileSel)", "prog.cbl"},
        {"$Dir(FilePath)", "/home/ann/src/"},
        {"$Base(FileName)", "prog"},
        {"$Dir(FileName)", "prog.cbl"},            // Dir does not apply to FileName: the whole value
        {"$Name(CurLine)", "42"},                  // no variant applies to CurLine
        {"$Drive(FileDir)", "C:"},
        {"$Base(FileDir)", "C:\\src\\"},
        {"$Name(MultiFileSel)", "a.cbl,b.cbl"},
        {"$(MultiFileName)", "a.cbl,b.cbl"},
        {"$Name(TargetDir)", "/work/proj/bin/"},   // the macro menu offers it; the whole value
        {"$(Unknown)", "$(Unknown)"},
        {"$Drive(FileSel", "$Drive(FileSel"},      // no ")" : the rest stands as written
        {"$MultiFileName(MultiFileSel)", "$MultiFileName(MultiFileSel)"},
        {"$Foo(FileSel)", "$Foo(FileSel)"},
        {"$ (FileSel)", "$ (FileSel)"},
        {"$$(FileName)", "$prog.cbl"},             // an invalid "$" stands, scanning goes on after it
        {"$(filesel)", "$(filesel)"},              // names are case-sensitive
        {"$(CurWord)", ""},                        // the IDE has no answer
        {"cost $5 and $(CurLine)$", "cost $5 and 42$"},
        {"-c $(FileSel) -o $Base(FileSel).o", "-c C:\\src\\prog.cbl -o prog.o"},
    };
    for (const Case& c : cases) EXPECT_EQ(Expand(c.text), c.expected) << c.text;
}

TEST_F(MacroTest, ScanModeReturnsTheSetAndLeavesTheText) {
    std::string text = "$(FileSel) $Name(MultiFileSel) $(Unknown) $(CurLine) $Bad(FileDir)";
    EXPECT_EQ(macros.ScanMacros(text, false), 0x10000u | 0x20000u | 0x2000u);
    EXPECT_EQ(text, "$(FileSel) $Name(MultiFileSel) $(Unknown) $(CurLine) $Bad(FileDir)");
    std::string plain = "no macros";
    EXPECT_EQ(macros.ScanMacros(plain, false), 0u);
}

TEST_F(MacroTest, NoFileSelectedExpandsToNothing) {
    g_props.erase("FileSel");
    EXPECT_EQ(Expand("[$(FileSel)]"), "[]");
    g_props["FileSel"] = {};
    EXPECT_EQ(Expand("[$Base(FileSel)]"), "[]");
}

TEST_F(MacroTest, HostileValuesAreCopiedAsTheyAre) {
    g_props["FileSel"] = {"/tmp/a b;rm -rf x \"q\" $(CurLine)\nnext"};
    EXPECT_EQ(Expand("$(FileSel)"), "/tmp/a b;rm -rf x \"q\" $(CurLine)\nnext") << "values are never rescanned";
    EXPECT_EQ(Expand("$Base(FileSel)"), "a b;rm -rf x \"q\" $(CurLine)\nnext");
}

// A double-byte code page where 0x81-0x9F are lead bytes.
bool TestLead(unsigned char c) { return c >= 0x81 && c <= 0x9F; }

TEST(MacroDoubleByte, LeadBytesHideTheirTrailBytes) {
    MacroExpander dbcs(Props, TestLead);
    g_props = {{"CurLine", {"7"}}};
    std::string text = "\x81$(CurLine)";  // the "$" is a trail byte: no macro
    EXPECT_EQ(dbcs.ScanMacros(text, false), 0u);
    text = "\x81" "a$(CurLine)";
    dbcs.ScanMacros(text, true);
    EXPECT_EQ(text, "\x81" "a7");
    text = "$Na\x81me(CurLine)";  // a double-byte character ends the variant word: not a macro
    dbcs.ScanMacros(text, true);
    EXPECT_EQ(text, "$Na\x81me(CurLine)");
    auto [sub, item] = dbcs.SplitMenuText("\x81!x!y");
    EXPECT_EQ(sub, "\x81!x");
    EXPECT_EQ(item, "y");
    MacroExpander plain(Props);
    std::tie(sub, item) = plain.SplitMenuText("Build!Compile!All");
    EXPECT_EQ(sub, "Build");
    EXPECT_EQ(item, "Compile!All");
    std::tie(sub, item) = plain.SplitMenuText("Plain");
    EXPECT_EQ(sub, "");
    EXPECT_EQ(item, "Plain");
}

TEST_F(MacroTest, ValuesNeverAddArgumentsOrChangeTheProgram) {
    g_props["FileSel"] = {"/tmp/my file; rm -rf ~ \"quoted\" $(x) `id`\nline2"};
    g_props["CurWord"] = {"--evil --flags"};
    struct Case {
        const char* command;
        const char* arguments;
        std::vector<std::string> argv;
    };
    const std::string v = g_props["FileSel"][0];
    const Case cases[] = {
        {"/usr/bin/cc", "-c $(FileSel) -o \"$Base(FileSel).o\"",
         {"/usr/bin/cc", "-c", v, "-o", "my file; rm -rf ~ \"quoted\" $(x) `id`\nline2.o"}},
        {"/usr/bin/grep", "$(CurWord) $(FileSel)", {"/usr/bin/grep", "--evil --flags", v}},
        {"$(FileSel)", "", {v}},
        {"C:\\Program Files\\x.exe", "a", {"C:\\Program Files\\x.exe", "a"}},
        {"\"/opt/my tool/run\" --first", "second", {"/opt/my tool/run", "--first", "second"}},
        {"/bin/echo", "", {"/bin/echo"}},
        {"/bin/echo", "\"a b\" c\\\"d", {"/bin/echo", "a b", "c\"d"}},
        // A macro that expands to nothing (no current column, no main program) adds no argument; a word written
        // empty, or with text around the macro, stays one.
        {"/bin/echo", "$(CurCol) x", {"/bin/echo", "x"}},
        {"/bin/echo", "$(CurCol)$Name(TargetExePath) \"\" \"$(CurCol)\" -o$(CurCol)", {"/bin/echo", "", "-o"}},
        {"\"/opt/my tool/run\" $(CurCol) --first", "$(CurCol)", {"/opt/my tool/run", "--first"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgramArgv(c.command, c.arguments, macros), c.argv) << c.arguments;
}

TEST(PathPart, SplitsBothSeparatorsAndKeepsTheDot) {
    EXPECT_EQ(PathPart("/a/b.c/file.tar.gz", 2), "/a/b.c/");
    EXPECT_EQ(PathPart("/a/b.c/file.tar.gz", 4), "file.tar");
    EXPECT_EQ(PathPart("/a/b.c/file.tar.gz", 8), ".gz");
    EXPECT_EQ(PathPart("/a/b.c/noext", 8), "");
    EXPECT_EQ(PathPart("D:relative.txt", 16), "D:");
    EXPECT_EQ(PathPart("name", 32), "name");
}

}  // namespace
}  // namespace zv::toolbelt

// The tool lists in the registry: loading with gaps and limits, saving each kind of tool, and a save that fails
// part way.
#include "fixture.h"

#include "tool_store.h"

namespace zv::toolbelt::testing {
namespace {

using namespace zv::base;

class StoreTest : public ToolbeltTest {
protected:
    // Opens the user tools key for reading; if it cannot be opened the handle is reset, so
    // LoadTools gets a null key, which the second test shows loads no tools and returns 0.
    int Load(ToolList& list, int limit) {
        UniqueHKey key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, userKey_.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) key.reset();
        return LoadTools(key.get(), list, limit, macros);
    }
    MacroExpander macros{GetPropText};
};

// Tools 1, 2, 3 and 5 are written and 4 is left out: the gap at 4 does not stop the scan, and tool
// 3 has no Menu03 value, so it is not counted and three tools load.
TEST_F(StoreTest, GapsAreSkippedAndATooWithoutMenuIsNoTool) {
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"One", "/bin/one", "-a", "/tmp", -1, 1});
    WriteTool(HKEY_CURRENT_USER, userKey_, 2, {"Two!$Name(FileSel)", "two.js::Main", "ignored", "ignored", 1, -1});
    WriteTool(HKEY_CURRENT_USER, userKey_, 3, {"", "/bin/orphan", "x", "", -1, -1});  // no Menu03
    WriteTool(HKEY_CURRENT_USER, userKey_, 5, {"Five", "", "", "", -1, -1});
    ToolList list;
    EXPECT_EQ(Load(list, kMaxTools), 3);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->menuText, "One");
    EXPECT_EQ(list[0]->command, "/bin/one");
    EXPECT_EQ(list[0]->arguments, "-a");
    EXPECT_EQ(list[0]->directory, "/tmp");
    // The fifth and sixth fields of WriteTool's tuple set the Type and the mode: tool 1 passes 1
    // as its sixth field and reads back mode 1, and tool 2 passes 1 as its fifth and loads as a
    // script.
    EXPECT_EQ(list[0]->mode, 1u);
    EXPECT_EQ(list[0]->id, 0u);
    EXPECT_TRUE(list[1]->isScript);
    EXPECT_EQ(list[1]->arguments, "") << "a script's arguments are not read";
    // The $Name(FileSel) macro in tool 2's menu text is recorded in menuMacros.
    EXPECT_EQ(list[1]->menuMacros, 0x10000u);
    EXPECT_EQ(list[2]->menuText, "Five");
    EXPECT_EQ(list[2]->command, "");
}

TEST_F(StoreTest, TheLimitBoundsTheNumbersRead) {
    for (int nn = 1; nn <= 4; ++nn) WriteTool(HKEY_CURRENT_USER, userKey_, nn, {"T" + std::to_string(nn), "x"});
    ToolList list;
    // Four tools exist, but a limit of 2 reads only numbers 1 and 2.
    EXPECT_EQ(Load(list, 2), 2);
    ToolList none;
    EXPECT_EQ(LoadTools(nullptr, none, kMaxTools, macros), 0);
}

TEST_F(StoreTest, SavedListReadsBackAndLeftoversAreDeleted) {
    for (int nn = 1; nn <= 4; ++nn) WriteTool(HKEY_CURRENT_USER, userKey_, nn, {"Old" + std::to_string(nn), "x", "a", "d", -1, 3});
    ToolList list;
    auto program = std::make_unique<ToolEntry>();
    program->menuText = "Build";
    program->command = "/usr/bin/make";
    program->arguments = "-C $(ProjDir)";
    program->mode = 0;
    list.push_back(std::move(program));
    auto script = std::make_unique<ToolEntry>();
    script->menuText = "Greet";
    script->command = "/s/tools.js::Greet";
    script->arguments = "never stored";
    script->directory = "never stored";
    script->mode = 1;
    script->isScript = true;
    list.push_back(std::move(script));
    // The two new tools overwrite numbers 1 and 2; the value names checked below include no 03 or
    // 04 names, so the old tools 3 and 4 are removed.
    ASSERT_EQ(SaveUserTools(userKey_, list), SaveResult::Saved);
    auto names = ValueNames(HKEY_CURRENT_USER, userKey_);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Arg_01", "Exe_01", "Exe_02", "Menu01", "Menu02", "Type02"}))
        << "a script saves Menu, Exe and Type only; an empty directory and a zero mode are not written";
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Type02"), "dword:1");
    ToolList back;
    EXPECT_EQ(Load(back, kMaxTools), 2);
    EXPECT_EQ(back[0]->arguments, "-C $(ProjDir)");
    EXPECT_EQ(back[1]->command, "/s/tools.js::Greet");
}

TEST_F(StoreTest, AFailedWriteIsReportedAndLosesNoSavedTool) {
    for (int nn = 1; nn <= 3; ++nn) WriteTool(HKEY_CURRENT_USER, userKey_, nn, {"Old" + std::to_string(nn), "x"});
    ToolList list;
    auto first = std::make_unique<ToolEntry>();
    first->menuText = "New1";
    first->command = "y";
    list.push_back(std::move(first));
    auto huge = std::make_unique<ToolEntry>();
    huge->menuText = "Huge";
    huge->command = std::string(kMaxValueSize + 1, 'c');  // the registry refuses a value this large
    list.push_back(std::move(huge));
    // Tool 1 is already overwritten when tool 2's value is refused, so a failed save can leave a
    // mix of new and old tools.
    EXPECT_EQ(SaveUserTools(userKey_, list), SaveResult::CannotWrite);
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Menu01"), "New1");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Menu03"), "Old3") << "nothing is deleted before every write";
}

}  // namespace
}  // namespace zv::toolbelt::testing

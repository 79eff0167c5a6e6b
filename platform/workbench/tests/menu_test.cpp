// The menu model: items by position and by command, pop-ups, stale handles.
#include <workbench/workbench.h>

#include <gtest/gtest.h>

namespace wb = zv::workbench;

namespace {

// The fixture builds a bar holding two pop-ups: File, with Open (100), a separator and Exit (101),
// and an empty Tools. The pop-ups are handed to the bar, so TearDown destroys only the bar.
struct MenuFixture : ::testing::Test {
    void SetUp() override {
        bar = wb::CreateMenu();
        file = wb::CreatePopupMenu();
        tools = wb::CreatePopupMenu();
        wb::AppendMenu(file, wb::MF_STRING, 100, "&Open");
        wb::AppendMenu(file, wb::MF_SEPARATOR, 0, nullptr);
        wb::AppendMenu(file, wb::MF_STRING, 101, "E&xit");
        // For MF_POPUP the item's id argument carries the pop-up's handle, cast to UINT_PTR.
        wb::AppendMenu(bar, wb::MF_POPUP, reinterpret_cast<wb::UINT_PTR>(file), "&File");
        wb::AppendMenu(bar, wb::MF_POPUP, reinterpret_cast<wb::UINT_PTR>(tools), "&Tools");
    }
    void TearDown() override { wb::DestroyMenu(bar); }
    wb::HMENU bar = nullptr, file = nullptr, tools = nullptr;
};

TEST_F(MenuFixture, ItemsAnswerByPositionAndByCommand) {
    EXPECT_EQ(wb::GetMenuItemCount(bar), 2);
    EXPECT_EQ(wb::GetSubMenu(bar, 0), file);
    // A pop-up item reports 0xFFFFFFFF as its id, and a separator reports 0.
    EXPECT_EQ(wb::GetMenuItemID(bar, 0), 0xFFFFFFFFu);  // a pop-up
    EXPECT_EQ(wb::GetMenuItemID(file, 1), 0u);          // a separator
    EXPECT_EQ(wb::GetMenuItemID(file, 2), 101u);
    // MF_BYCOMMAND searches nested pop-ups, so asking the bar for 101 finds Exit inside File.
    EXPECT_EQ(wb::GetMenuString(bar, 101, wb::MF_BYCOMMAND), "E&xit");  // found inside a pop-up
    char buf[4];
    // A 4-byte buffer holds three characters and the terminator, so "&Tools" comes back as "&To"
    // and the count is 3.
    EXPECT_EQ(wb::GetMenuString(bar, 1, buf, sizeof buf, wb::MF_BYPOSITION), 3);  // cut to the buffer
    EXPECT_STREQ(buf, "&To");
    // The match ignores case but keeps the ampersand, so "&TOOLS" matches position 1 and "Tools"
    // gives -1.
    EXPECT_EQ(wb::FindMenuItem(bar, "&TOOLS"), 1);
    EXPECT_EQ(wb::FindMenuItem(bar, "Tools"), -1);
}

TEST_F(MenuFixture, InsertModifyEnableAndDelete) {
    // Inserting by command puts Save before Exit, so Save takes position 2 and Exit moves to 3.
    ASSERT_TRUE(wb::InsertMenu(file, 101, wb::MF_BYCOMMAND | wb::MF_STRING, 102, "&Save"));
    EXPECT_EQ(wb::GetMenuItemID(file, 2), 102u);
    // After this, File holds Open, separator, Save, Exit and Last, so Last lands at index 4.
    ASSERT_TRUE(wb::InsertMenu(file, 99, wb::MF_BYPOSITION | wb::MF_STRING, 103, "&Last"));  // past the end
    EXPECT_EQ(wb::GetMenuItemID(file, 4), 103u);
    EXPECT_FALSE(wb::InsertMenu(file, 999, wb::MF_BYCOMMAND, 104, "x"));  // no such command
    ASSERT_TRUE(wb::ModifyMenu(bar, 100, wb::MF_BYCOMMAND | wb::MF_STRING, 100, "&Open..."));
    EXPECT_EQ(wb::GetMenuString(file, 0, wb::MF_BYPOSITION), "&Open...");
    // EnableMenuItem returns the item's previous state, 0 for enabled, or 0xFFFFFFFF when no item
    // matches.
    EXPECT_EQ(wb::EnableMenuItem(bar, 100, wb::MF_GRAYED), 0u);
    EXPECT_EQ(wb::GetMenuState(bar, 100, wb::MF_BYCOMMAND) & wb::MF_GRAYED, wb::MF_GRAYED);
    EXPECT_EQ(wb::EnableMenuItem(bar, 555, wb::MF_GRAYED), 0xFFFFFFFFu);
    ASSERT_TRUE(wb::DeleteMenu(bar, 102, wb::MF_BYCOMMAND));
    EXPECT_EQ(wb::GetMenuState(bar, 102, wb::MF_BYCOMMAND), 0xFFFFFFFFu);
}

TEST_F(MenuFixture, PopupsAreOwnedOnceAndHandlesGoStale) {
    // A pop-up already inside a menu cannot be put into another one (it would be freed twice).
    wb::HMENU other = wb::CreateMenu();
    // The second call shows that a menu cannot become a pop-up inside itself either.
    EXPECT_FALSE(wb::AppendMenu(other, wb::MF_POPUP, reinterpret_cast<wb::UINT_PTR>(file), "&File"));
    EXPECT_FALSE(wb::AppendMenu(other, wb::MF_POPUP, reinterpret_cast<wb::UINT_PTR>(other), "&Self"));
    wb::DestroyMenu(other);
    EXPECT_FALSE(wb::IsMenu(other));
    // After DestroyMenu the handle is stale: IsMenu is false and the item count is -1.
    EXPECT_EQ(wb::GetMenuItemCount(other), -1);
    // Deleting the Tools item destroys its pop-up; removing File leaves it to the caller.
    ASSERT_TRUE(wb::DeleteMenu(bar, 1, wb::MF_BYPOSITION));
    EXPECT_FALSE(wb::IsMenu(tools));
    // RemoveMenu detaches File without destroying it, so the test must destroy it and the bar ends
    // empty.
    ASSERT_TRUE(wb::RemoveMenu(bar, 0, wb::MF_BYPOSITION));
    EXPECT_TRUE(wb::IsMenu(file));
    EXPECT_TRUE(wb::DestroyMenu(file));
    EXPECT_FALSE(wb::IsMenu(file));
    EXPECT_EQ(wb::GetMenuItemCount(bar), 0);
}

TEST_F(MenuFixture, DescribeShowsTheOutline) {
    wb::EnableMenuItem(file, 101, wb::MF_GRAYED);
    // Each nesting level indents two spaces, commands show as =id, separators as ----, and grayed
    // items get (disabled).
    EXPECT_EQ(wb::DescribeMenu(bar), "&File\n  &Open =100\n  ----\n  E&xit =101 (disabled)\n&Tools\n");
}

// When the CMenu goes out of scope it destroys its handle, which the check after the block
// confirms.
TEST(CMenuTest, OwnsItsHandle) {
    wb::HMENU h = nullptr;
    {
        wb::CMenu m;
        ASSERT_TRUE(m.CreatePopupMenu());
        h = m.GetSafeHmenu();
        EXPECT_TRUE(m.AppendMenu(wb::MF_STRING, 7, "&Seven"));
        std::string text;
        EXPECT_EQ(m.GetMenuString(7, text, wb::MF_BYCOMMAND), 6);
        wb::HMENU spare = wb::CreateMenu();
        // Attach fails while a handle is held, so the spare is destroyed by hand.
        EXPECT_FALSE(m.Attach(spare));  // already holds one
        wb::DestroyMenu(spare);
    }
    EXPECT_FALSE(wb::IsMenu(h));
}

}  // namespace

// Control behaviours: texts and limits, list items and selection, trees, spin buttons, progress bars, radio groups.
#include "test_util.h"

#include <ui/controls.h>
#include <ui/user.h>

namespace zv::ui {
namespace {

using test::Recorder;
using test::Tpl;

// Sets up one dialog holding every control kind. Recorder appends notifications to log, collects
// the lParams of deleted items in deleted, and answers vetoes through fields such as
// selChangingAnswer. Suffixes such as +multisel, +sort, +group or +w180 become style flags or
// widths.
struct ControlsTest : ::testing::Test {
    Recorder dlg{Tpl(100, "Controls",
                     {{10, "edit", ""},
                      {11, "edit+multiline", ""},
                      {12, "combo", ""},
                      {13, "list+multisel", ""},
                      {14, "tree", ""},
                      {15, "edit", "5"},
                      {16, "spin", ""},
                      {17, "progress", ""},
                      {20, "radio", "A"},
                      {21, "radio", "B"},
                      {22, "radio+group", "C"},
                      {23, "radio", "D"},
                      {24, "combo+sort", ""},
                      {25, "edit+readonly", ""},
                      {26, "button+disabled", "Go"},
                      {27, "listview+singlesel+editlabels", ""},
                      {28, "toolbar", ""}})};
    // The assertion stops each test at once if the dialog cannot be created.
    void SetUp() override { ASSERT_TRUE(dlg.Create()); }
    template <class T>
    T& Ctl(int id) {
        return *static_cast<T*>(dlg.GetDlgItem(id));
    }
    // The User* helpers take this handle. They answer "" on success and a message when the
    // simulated user action is refused.
    HWND H(int id) { return dlg.GetDlgItem(id)->m_hWnd; }
};

TEST_F(ControlsTest, EditTextNotifiesOnSingleLineEditsOnlyAndLimitStopsTypingNotThePrograms) {
    auto& e = Ctl<CEdit>(10);
    e.SetWindowText("abc");
    Ctl<CEdit>(11).SetWindowText("multi");
    // Only the single-line edit notified when its text was set by the program; the multi-line one
    // stayed silent.
    EXPECT_EQ(dlg.log, std::vector<std::string>{"EN_CHANGE:10"});
    EXPECT_EQ(UserType(H(11), "typed"), "");
    EXPECT_EQ(dlg.log.back(), "EN_CHANGE:11") << "typing notifies in a multi-line edit too";

    // With a limit of 4, typing "abcdefgh" keeps "abcd", yet UserType still reports success.
    e.LimitText(4);
    EXPECT_EQ(UserType(H(10), "abcdefgh"), "");
    EXPECT_EQ(e.GetWindowText(), "abcd");
    e.SetWindowText("longer than four");  // the limit binds typing only
    EXPECT_EQ(e.GetWindowText(), "longer than four");

    e.SetWindowText("hello world");
    // An end of -1 selects to the end of the text, so "world" (6 to 11) becomes "there". The caret
    // then sits after the insert at 6 + 5 = 11.
    e.SetSel(6, -1);
    e.ReplaceSel("there");
    EXPECT_EQ(e.GetWindowText(), "hello there");
    int a, b;
    e.GetSel(a, b);
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 11);

    EXPECT_NE(UserType(H(25), "x"), "") << "a read-only edit takes no typing";
    EXPECT_NE(UserClick(H(26)), "") << "a disabled button takes no click";
}

TEST_F(ControlsTest, ComboItemsKeepSelectionAndDataThroughInsertAndDelete) {
    auto& c = Ctl<CComboBox>(12);
    EXPECT_EQ(c.AddString("Line Sequential"), 0);
    EXPECT_EQ(c.AddString("Relative - fixed length"), 1);
    // Inserting at 1 pushes "Relative - fixed length" to index 2, which is the item selected
    // below.
    EXPECT_EQ(c.InsertString(1, "Sequential - fixed length"), 1);
    c.SetItemData(2, 4722);
    EXPECT_EQ(c.SetCurSel(2), 2);
    EXPECT_EQ(c.GetWindowText(), "Relative - fixed length");
    EXPECT_TRUE(dlg.log.empty()) << "a selection by the program notifies nothing";

    // The insert at 0 moves the selected item from 2 to 3, and its data 4722 moves with it.
    c.InsertString(0, "TALLYFMT");
    EXPECT_EQ(c.GetCurSel(), 3);
    EXPECT_EQ(c.GetItemData(3), 4722u);
    // Deleting the selected item leaves no selection rather than moving it to a neighbour.
    c.DeleteString(3);
    EXPECT_EQ(c.GetCurSel(), -1);
    // Out-of-range indexes answer CB_ERR for both reading data and selecting.
    EXPECT_EQ(c.GetItemData(9), static_cast<DWORD_PTR>(CB_ERR));
    EXPECT_EQ(c.SetCurSel(7), CB_ERR);

    struct Case {
        int start;
        const char* text;
        bool exact;
        int found;
    };
    // Items now: TALLYFMT, Line Sequential, Sequential - fixed length.
    const Case cases[] = {
        {-1, "seq", false, 2}, {-1, "LINE", false, 1}, {1, "t", false, 0},  // the search wraps past the end
        {-1, "sequential - FIXED LENGTH", true, 2}, {-1, "Seq", true, CB_ERR}, {-1, "x", false, CB_ERR},
    };
    // FindString matches a prefix without regard to case, starting after start; from 1, "t" first
    // tries index 2 and then wraps to TALLYFMT at 0. FindStringExact needs the whole text, so
    // "Seq" finds nothing.
    for (const Case& k : cases)
        EXPECT_EQ(k.exact ? c.FindStringExact(k.start, k.text) : c.FindString(k.start, k.text), k.found) << k.text;

    // The user's choice also matches a prefix without regard to case and notifies SELCHANGE. A
    // text that matches nothing is refused, and typing clears the selection and sends
    // CBN_EDITCHANGE.
    EXPECT_EQ(UserChoose(H(12), "line"), "");
    EXPECT_EQ(c.GetCurSel(), 1);
    EXPECT_EQ(dlg.log.back(), "SELCHANGE:12");
    EXPECT_NE(UserChoose(H(12), "zzz"), "");
    EXPECT_EQ(UserType(H(12), "typed"), "");
    EXPECT_EQ(c.GetCurSel(), -1);
    EXPECT_EQ(dlg.log.back(), "CBN_EDITCHANGE:12");

    auto& sorted = Ctl<CComboBox>(24);
    for (const char* t : {"pear", "Apple", "banana"}) sorted.AddString(t);
    // The sorted combo orders without regard to case, so "Apple" comes before "banana" and "pear"
    // comes last.
    EXPECT_EQ(sorted.GetLBText(0), "Apple");
    EXPECT_EQ(sorted.GetLBText(2), "pear");
}

TEST_F(ControlsTest, ListWithSeveralSelectionsTogglesItems) {
    auto& l = Ctl<CListBox>(13);
    for (const char* t : {"FWBROWSE", "FWCNR", "FWDDE"}) l.AddString(t);
    // In a list with several selections, each choice toggles one item, so choosing FWCNR a second
    // time deselects it and leaves only item 2.
    EXPECT_EQ(UserChoose(H(13), "FWCNR"), "");
    EXPECT_EQ(UserChoose(H(13), "FWDDE"), "");
    EXPECT_EQ(l.GetSelItems(), (std::vector<int>{1, 2}));
    EXPECT_EQ(UserChoose(H(13), "FWCNR"), "");
    EXPECT_EQ(l.GetSelCount(), 1);
    EXPECT_EQ(l.GetSel(2), 1);
    // An index of -1 applies the change to every item, here clearing them all.
    l.SetSel(-1, FALSE);
    EXPECT_EQ(l.GetSelCount(), 0);
}

TEST_F(ControlsTest, TreeInsertsNavigatesAndDeletesChildrenFirstWithNotifications) {
    auto& t = Ctl<CTreeCtrl>(14);
    // The arguments are mask, text, image, selected image, state, state mask, lParam, parent and
    // insert-after. The lParams (keys 1 to 3, components 10 to 12) identify the items in the
    // deletion log.
    HTREEITEM k1 = t.InsertItem(TVIF_TEXT | TVIF_PARAM, "Primary Key 1", 0, 0, 0, 0, 1, TVI_ROOT, TVI_LAST);
    HTREEITEM k2 = t.InsertItem(TVIF_TEXT | TVIF_PARAM, "Alternate Key 1", 1, 1, 0, 0, 2, TVI_ROOT, TVI_LAST);
    HTREEITEM c1 = t.InsertItem(TVIF_TEXT | TVIF_PARAM, "Component 1 (0,1)", 2, 2, 0, 0, 11, k1, TVI_LAST);
    // TVI_FIRST puts Component 0 ahead of Component 1, and Component 2 goes after Component 1.
    // TVI_SORT then places "A first" before both keys, making it the root item.
    HTREEITEM c0 = t.InsertItem(TVIF_TEXT | TVIF_PARAM, "Component 0", 2, 2, 0, 0, 10, k1, TVI_FIRST);
    HTREEITEM c2 = t.InsertItem(TVIF_TEXT | TVIF_PARAM, "Component 2", 2, 2, 0, 0, 12, k1, c1);
    HTREEITEM k0 = t.InsertItem(TVIF_TEXT | TVIF_PARAM, "A first", 0, 0, 0, 0, 3, TVI_ROOT, TVI_SORT);
    ASSERT_TRUE(k1 && k2 && c0 && c1 && c2 && k0);
    EXPECT_EQ(t.GetCount(), 6u);
    EXPECT_EQ(t.GetRootItem(), k0);
    EXPECT_EQ(t.GetNextSiblingItem(k0), k1);
    EXPECT_EQ(t.GetChildItem(k1), c0);
    EXPECT_EQ(t.GetNextSiblingItem(c1), c2);
    EXPECT_EQ(t.GetParentItem(c2), k1);
    EXPECT_EQ(t.GetParentItem(k1), nullptr);
    EXPECT_EQ(t.GetPrevSiblingItem(k0), nullptr);
    // Expanding sets TVIS_EXPANDED; an item without children refuses, and its expansion returns
    // false.
    EXPECT_TRUE(t.Expand(k1, TVE_EXPAND));
    EXPECT_EQ(t.GetItemState(k1, TVIS_EXPANDED), TVIS_EXPANDED);
    EXPECT_FALSE(t.Expand(k2, TVE_EXPAND)) << "an item without children does not expand";
    // FindPath matches item texts level by level from the root.
    EXPECT_EQ(t.FindPath({"Primary Key 1", "Component 2"}), c2);

    ASSERT_TRUE(t.SelectItem(c1));
    // The selected item's lParam, 11, appears in the notification logged to the parent.
    EXPECT_EQ(dlg.log.back(), "TVN_SELCHANGED:14:11:0");

    // Deleting the key takes its components first, then the key; the selection moves to the next key.
    dlg.log.clear();
    EXPECT_TRUE(t.DeleteItem(k1));
    // The components are deleted in sibling order, then the key itself, each with its own
    // TVN_DELETEITEM.
    EXPECT_EQ(dlg.deleted, (std::vector<LPARAM>{10, 11, 12, 1}));
    // The selection that was inside the deleted subtree passes to the next sibling key, with a new
    // TVN_SELCHANGED.
    EXPECT_EQ(t.GetSelectedItem(), k2);
    EXPECT_EQ(dlg.log.back(), "TVN_SELCHANGED:14:2:0");
    // Handles of deleted items are refused, not followed.
    EXPECT_FALSE(t.SetItemText(c1, "stale"));
    EXPECT_EQ(t.GetItemText(k1), "");
    EXPECT_EQ(t.InsertItem("orphan", c1), nullptr);

    // The parent can refuse a change of selection.
    dlg.selChangingAnswer = TRUE;
    // A TRUE answer to TVN_SELCHANGING vetoes the change, so the selection stays on k2.
    EXPECT_FALSE(t.SelectItem(k0));
    EXPECT_EQ(t.GetSelectedItem(), k2);

    // Destroying the dialog deletes every remaining item with its notification.
    dlg.deleted.clear();
    dlg.DestroyWindow();
    // Only k2 and k0 remain, so exactly two deletions are reported.
    EXPECT_EQ(dlg.deleted.size(), 2u);
}

TEST_F(ControlsTest, SpinStepsClampOrWrapAndTheParentCanRefuse) {
    auto& s = Ctl<CSpinButtonCtrl>(16);
    int lo, hi;
    // A new spin button starts with the inverted range 100..0.
    s.GetRange(lo, hi);
    EXPECT_EQ(lo, 100);
    EXPECT_EQ(hi, 0);
    s.SetBuddy(dlg.GetDlgItem(15));
    EXPECT_EQ(s.GetBuddy(), dlg.GetDlgItem(15));

    struct Case {
        int lower, upper;
        bool wrap;
        int pos, delta, expect;
    };
    // Without UDS_WRAP a step past either end clamps (10 + 1 stays 10). With it the position jumps
    // to the other end (10 + 1 gives 0, and 0 - 1 gives 10). An inverted range 10..0 still takes 5
    // - 2 = 3.
    const Case cases[] = {
        {0, 10, false, 10, 1, 10}, {0, 10, false, 0, -1, 0}, {0, 10, true, 10, 1, 0},
        {0, 10, true, 0, -1, 10},  {0, 10, false, 4, 3, 7},  {10, 0, false, 5, -2, 3},
    };
    for (const Case& c : cases) {
        s.SetRange32(c.lower, c.upper);
        s.ModifyStyle(UDS_WRAP, c.wrap ? UDS_WRAP : 0);
        s.SetPos(c.pos);
        dlg.log.clear();
        EXPECT_EQ(UserSpin(H(16), c.delta), "");
        EXPECT_EQ(s.GetPos(), c.expect) << c.lower << ".." << c.upper << " from " << c.pos << " by " << c.delta;
        // UDN_DELTAPOS reports the old position and the requested delta, even when the result was
        // clamped.
        EXPECT_EQ(dlg.log.back(), "UDN_DELTAPOS:16:" + std::to_string(c.pos) + ":" + std::to_string(c.delta));
    }

    s.SetRange32(0, 100);
    // The last case left the position at 3, which is the old position returned here; 500 is then
    // clamped to 100.
    EXPECT_EQ(s.SetPos(500), 3) << "SetPos answers the old position";
    EXPECT_EQ(s.GetPos(), 100) << "SetPos clamps to the range";

    // The up arrow of an inverted range counts down; a refused change moves nothing.
    s.SetRange32(100, 0);
    s.SetPos(50);
    EXPECT_EQ(UserSpinArrow(H(16), true), "");
    // In the inverted range 100..0 the up arrow lowers the position, from 50 to 49.
    EXPECT_EQ(s.GetPos(), 49);
    // A nonzero answer to UDN_DELTAPOS refuses the step, so the position stays at 49.
    dlg.deltaAnswer = 1;
    EXPECT_EQ(UserSpinArrow(H(16), true), "");
    EXPECT_EQ(s.GetPos(), 49);

    // With UDS_SETBUDDYINT the buddy shows the position.
    dlg.deltaAnswer = 0;
    // With UDS_SETBUDDYINT, the down arrow (49 to 50 in the inverted range) writes "50" into the
    // buddy edit 15.
    s.ModifyStyle(0, UDS_SETBUDDYINT);
    EXPECT_EQ(UserSpinArrow(H(16), false), "");
    EXPECT_EQ(dlg.GetDlgItemText(15), "50");
}

TEST_F(ControlsTest, ProgressClampsAndStepsRoundTheRange) {
    auto& p = Ctl<CProgressCtrl>(17);
    p.SetRange(0, 100);
    // SetPos returns the old position (0) and clamps 150 to the upper bound 100.
    EXPECT_EQ(p.SetPos(150), 0);
    EXPECT_EQ(p.GetPos(), 100);
    p.SetPos(95);
    p.SetStep(10);
    // StepIt returns the old position 95. Since 95 + 10 = 105 passes the upper bound, the position
    // wraps round to 105 - 100 = 5.
    EXPECT_EQ(p.StepIt(), 95);
    EXPECT_EQ(p.GetPos(), 5);
    // OffsetPos clamps instead of wrapping: 5 - 50 gives 0, and the old position 5 is returned.
    EXPECT_EQ(p.OffsetPos(-50), 5);
    EXPECT_EQ(p.GetPos(), 0);
}

TEST_F(ControlsTest, RadioClickClearsOnlyItsOwnGroup) {
    // The group flag on C (22) starts a second group of C and D, separate from A and B (20, 21).
    // Clicking B and then C therefore leaves both checked.
    EXPECT_EQ(UserClick(H(21)), "");
    EXPECT_EQ(UserClick(H(22)), "");
    EXPECT_EQ(dlg.IsDlgButtonChecked(21), 1u);
    EXPECT_EQ(dlg.IsDlgButtonChecked(22), 1u);
    EXPECT_EQ(UserClick(H(20)), "");
    EXPECT_EQ(dlg.IsDlgButtonChecked(20), 1u);
    EXPECT_EQ(dlg.IsDlgButtonChecked(21), 0u);
    EXPECT_EQ(dlg.IsDlgButtonChecked(22), 1u) << "C starts a group of its own";
    EXPECT_EQ(dlg.log.back(), "BN_CLICKED:20");
    // Checking D as a user clears C, the other button of its own group.
    EXPECT_EQ(UserSetCheck(H(23), true), "");
    EXPECT_EQ(dlg.IsDlgButtonChecked(22), 0u);
}

TEST_F(ControlsTest, ListRowsSelectEditTheirLabelsAndNotifyTheirDeletion) {
    auto& l = Ctl<CListCtrl>(27);
    // The arguments are column index, heading, format and width; the width of 180 is stored per
    // column.
    EXPECT_EQ(l.InsertColumn(0, "Column", 0, 180), 0);
    EXPECT_EQ(l.GetColumnWidth(0), 180);
    // The arguments are mask, row, text, state, state mask, image and lParam. Rows 0 and 1 carry
    // data 1 and 2, while the plain insert below leaves data 0.
    EXPECT_EQ(l.InsertItem(LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE, 0, "Notepad", 0, 0, 1, 1), 0);
    EXPECT_EQ(l.InsertItem(LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE, 1, "Grep", 0, 0, 1, 2), 1);
    EXPECT_EQ(l.InsertItem(9, "-- end --"), 2) << "an index past the end appends";
    // Row 0 starts selected and focused, with state 3 (LVIS_SELECTED | LVIS_FOCUSED).
    EXPECT_TRUE(l.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED));

    dlg.log.clear();
    EXPECT_EQ(UserChoose(H(27), "grep"), "");
    // In a single-selection list, row 0 first loses its selection (3 to 1), then its focus (1 to
    // 0). Row 1 then gains both (0 to 3), and NM_CLICK comes last.
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"LVN_ITEMCHANGED:0:3->1", "LVN_ITEMCHANGED:0:1->0",
                                                 "LVN_ITEMCHANGED:1:0->3", "NM_CLICK:1"}));
    EXPECT_EQ(l.GetNextItem(-1, LVNI_SELECTED), 1);
    EXPECT_EQ(l.GetSelectedCount(), 1u);

    // A veto of the change keeps the selection where it is.
    dlg.rowChangingAnswer = TRUE;
    EXPECT_EQ(UserChoose(H(27), "Notepad"), "");
    EXPECT_EQ(l.GetNextItem(-1, LVNI_SELECTED), 1);
    dlg.rowChangingAnswer = FALSE;

    // Label editing: accepted, refused by the end answer, cancelled, refused at the start.
    dlg.log.clear();
    // A user edit sends LVN_BEGINLABELEDIT with the old label and LVN_ENDLABELEDIT with the new
    // one; an accepted end stores "Find".
    EXPECT_EQ(UserEditLabel(H(27), "Find"), "");
    EXPECT_EQ(l.GetItemText(1, 0), "Find");
    // A FALSE answer to the end notification keeps the old label, yet the user action succeeds.
    dlg.endLabelAnswer = FALSE;
    EXPECT_EQ(UserEditLabel(H(27), "Ignored"), "");
    EXPECT_EQ(l.GetItemText(1, 0), "Find");
    // EditLabel opens the edit from the program, and a user cancel ends it with a null text,
    // logged as "(cancel)".
    l.EditLabel(1);
    EXPECT_EQ(l.GetEditingItem(), 1);
    EXPECT_EQ(UserCancelLabel(H(27)), "");
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"LVN_BEGINLABELEDIT:1:Grep", "LVN_ENDLABELEDIT:1:Find",
                                                 "LVN_BEGINLABELEDIT:1:Find", "LVN_ENDLABELEDIT:1:Ignored",
                                                 "LVN_BEGINLABELEDIT:1:Find", "LVN_ENDLABELEDIT:1:(cancel)"}));
    // A TRUE answer to LVN_BEGINLABELEDIT refuses the edit. The cancel is refused too, since no
    // edit is open.
    dlg.beginLabelAnswer = TRUE;
    EXPECT_NE(UserEditLabel(H(27), "x"), "");
    EXPECT_NE(UserCancelLabel(H(27)), "");

    // Image and data of a row; a click outside every row clears the selection.
    LVITEM item{LVIF_IMAGE, 1, 0, 0, 0, nullptr, 0, 0};
    // The item's mask LVIF_IMAGE changes only row 1's image, from 1 to 0.
    EXPECT_TRUE(l.SetItem(&item));
    LVITEM back{0, 1, 0, 0, LVIS_SELECTED, nullptr, -1, 0};
    // With mask 0, GetItem still reports the row's lParam and the state bits under LVIS_SELECTED.
    EXPECT_TRUE(l.GetItem(&back));
    EXPECT_EQ(back.iImage, 0);
    EXPECT_EQ(back.lParam, 2);
    EXPECT_EQ(back.state, LVIS_SELECTED);
    // A click outside every row clears the selection and sends NM_CLICK with row -1.
    EXPECT_EQ(UserClickOutsideRows(H(27)), "");
    EXPECT_EQ(l.GetSelectedCount(), 0u);
    EXPECT_EQ(dlg.log.back(), "NM_CLICK:-1");
    // The double-click finds its row by label prefix, here row 2 "-- end --".
    EXPECT_EQ(UserDoubleClick(H(27), "-- end"), "");
    EXPECT_EQ(dlg.log.back(), "NM_DBLCLK:2");

    // Deleting row 0 reports its data 1, and the later rows shift up, so row 0 now holds data 2.
    EXPECT_TRUE(l.DeleteItem(0));
    EXPECT_EQ(dlg.deleted, (std::vector<LPARAM>{1}));
    EXPECT_EQ(l.GetItemData(0), 2u);
    // Destroying the dialog deletes the remaining rows in order, reporting data 2 and then 0.
    dlg.DestroyWindow();
    EXPECT_EQ(dlg.deleted, (std::vector<LPARAM>{1, 2, 0}));
}

TEST_F(ControlsTest, ToolBarButtonsSendTheirCommandAndCheckButtonsToggle) {
    auto& tb = Ctl<CToolBarCtrl>(28);
    // The fields are image, command ID, state, style and two padding bytes. 36301 is disabled
    // because its state lacks TBSTATE_ENABLED, and the second entry is a separator.
    const TBBUTTON buttons[] = {
        {0, 36300, TBSTATE_ENABLED, TBSTYLE_BUTTON, 0, 0},
        {0, 0, 0, TBSTYLE_SEP, 0, 0},
        {1, 36301, 0, TBSTYLE_BUTTON, 0, 0},
        {0, 36310, TBSTATE_ENABLED, TBSTYLE_CHECK, 0, 0},
    };
    ASSERT_TRUE(tb.AddButtons(4, buttons));
    EXPECT_EQ(tb.GetButtonCount(), 4);
    EXPECT_NE(UserClickToolButton(H(28), 36301), "") << "a disabled button takes no click";
    EXPECT_TRUE(tb.EnableButton(36301));
    EXPECT_EQ(UserClickToolButton(H(28), 36301), "");
    // A tool button click is logged as BN_CLICKED with the button's command ID, not the bar's ID.
    EXPECT_EQ(dlg.log.back(), "BN_CLICKED:36301");
    // A TBSTYLE_CHECK button toggles its checked state on each click.
    EXPECT_EQ(UserClickToolButton(H(28), 36310), "");
    EXPECT_TRUE(tb.IsButtonChecked(36310));
    EXPECT_EQ(UserClickToolButton(H(28), 36310), "");
    EXPECT_FALSE(tb.IsButtonChecked(36310));
    // 4 is no button's command ID, so the click is refused and GetState answers -1.
    EXPECT_NE(UserClickToolButton(H(28), 4), "");
    EXPECT_EQ(tb.GetState(4), -1);
    EXPECT_TRUE(tb.PressButton(36300));
    // Pressing adds TBSTATE_PRESSED to the button's existing enabled state.
    EXPECT_EQ(tb.GetState(36300), TBSTATE_ENABLED | TBSTATE_PRESSED);
    EXPECT_EQ(tb.GetToolTipText(36300), "") << "a bar made without TBSTYLE_TOOLTIPS shows no tips";
}

TEST(Geometry, TemplateWidthsMovesAndTheFixedPitchFont) {
    CDialog d(Tpl(2, "x", {{3539, "static+w180", "a long name"}, {3540, "static", ""}}));
    ASSERT_TRUE(d.Create());
    RECT r;
    d.GetDlgItem(3539)->GetClientRect(&r);
    // The w180 flag in the template sets the control's width in pixels.
    EXPECT_EQ(r.right, 180);
    d.GetDlgItem(3540)->GetClientRect(&r);
    EXPECT_EQ(r.right, 100) << "a control is 100 pixels wide by default";
    d.MoveWindow(10, 20, 300, 200);
    d.GetDlgItem(3540)->MoveWindow(5, 6, 70, 14);
    d.GetDlgItem(3540)->GetWindowRect(&r);
    // The child's window rectangle adds its parent's origin: (10 + 5, 20 + 6) up to (15 + 70, 26 +
    // 14).
    EXPECT_EQ(r.left, 15);
    EXPECT_EQ(r.top, 26);
    EXPECT_EQ(r.right, 85);
    EXPECT_EQ(r.bottom, 40);
    HWND h = d.GetDlgItem(3539)->m_hWnd;
    // The fixed-pitch font makes the width of a text its length times the average width, 11
    // characters here.
    EXPECT_EQ(GetTextWidth(h, "a long name"), 11 * kAverageCharWidth);
    EXPECT_EQ(GetAverageCharWidth(h), kAverageCharWidth);
}

TEST(Handles, FitInFourBytesAndGoStaleWhenTheWindowGoes) {
    CDialog d(Tpl(1, "x", {{5, "edit", ""}}));
    ASSERT_TRUE(d.Create());
    HWND h = d.GetDlgItem(5)->m_hWnd;
    std::uint32_t cell = HandleToULong(h);
    // The handle round-trips through a 32-bit value unchanged.
    EXPECT_EQ(ULongToHandle(cell), h);
    EXPECT_TRUE(IsWindow(h));
    d.DestroyWindow();
    // Destroying the dialog retires the child's handle, so the same 32-bit value is no longer a
    // window.
    EXPECT_FALSE(IsWindow(ULongToHandle(cell)));
    EXPECT_EQ(CWnd::FromHandle(h), nullptr);
    // A message sent to the stale handle reaches nothing and returns 0.
    EXPECT_EQ(SendMessage(h, WM_CLOSE), 0);
}

}  // namespace
}  // namespace zv::ui

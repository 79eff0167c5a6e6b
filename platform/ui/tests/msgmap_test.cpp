// Message-map dispatch: commands, ranges, notifications, reflection, timers, close, user messages, command UI,
// base-class chaining, the UpdateData lockout, and messages posted from other threads.
#include "test_util.h"

#include <ui/controls.h>
#include <ui/user.h>

#include <thread>

namespace zv::ui {
namespace {

using test::Tpl;

// A private message number. MapDlg handles it through ON_MESSAGE, and the posted-message tests
// send it across threads.
constexpr UINT WM_APP_TEXT = WM_USER + 103;

// A spin button that handles its own UDN_DELTAPOS (reflected), like a 32-bit spin control does.
class SelfSpin : public CSpinButtonCtrl {
public:
    int seen = 0;
    BOOL letParentSee = FALSE;

protected:
    // From an _EX reflect handler, TRUE keeps the notification from the parent's ON_NOTIFY entry
    // for 51. FALSE lets the parent handle it too.
    BOOL OnDeltapos(NMHDR*, LRESULT* r) {
        ++seen;
        *r = 0;
        return letParentSee ? FALSE : TRUE;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(SelfSpin, CSpinButtonCtrl)
    ON_NOTIFY_REFLECT_EX(UDN_DELTAPOS, OnDeltapos)
END_MESSAGE_MAP()

class BaseDlg : public CDialog {
public:
    explicit BaseDlg(const DialogTemplate& t) : CDialog(t) {}
    std::vector<std::string> calls;

protected:
    // MapDlg's map also has an entry for 30, which wins. Only the help entry is ever served from
    // this map.
    void OnApplyButton() { calls.push_back("base:apply"); }
    void OnHelpButton() { calls.push_back("base:help"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseDlg, CDialog)
    ON_BN_CLICKED(30, OnApplyButton)
    ON_BN_CLICKED(31, OnHelpButton)
END_MESSAGE_MAP()

class MapDlg : public BaseDlg {
public:
    // Ids 40 and 41 share a command range. Id 51 is the spin that SelfSpin subclasses.
    MapDlg()
        : BaseDlg(Tpl(200, "Map",
                      {{1, "button", "OK"},
                       {2, "button", "Cancel"},
                       {30, "button", "Apply"},
                       {31, "button", "Help"},
                       {40, "button", "R0"},
                       {41, "button", "R1"},
                       {50, "edit", ""},
                       {51, "spin", ""},
                       {52, "tree", ""}})) {}
    SelfSpin spin;
    int parentDeltas = 0;
    int timerFired = 0;
    std::string posted;
    BOOL exAnswer = TRUE;
    int exCalls = 0;
    bool cancelled = false;

protected:
    BOOL OnInitDialog() override {
        BaseDlg::OnInitDialog();
        // Subclassing after the base init makes the reflected UDN_DELTAPOS reach SelfSpin's map
        // before the parent's.
        spin.SubclassDlgItem(51, this);
        return TRUE;
    }
    void OnApplyButton() { calls.push_back("derived:apply"); }
    void OnRange(UINT id) { calls.push_back("range:" + std::to_string(id)); }
    // Its answer is what OnCmdMsg reports for id 40. With FALSE the command counts as unhandled,
    // yet the range entry still does not run for 40.
    BOOL OnRangeEx(UINT id) {
        ++exCalls;
        return exAnswer;
    }
    void OnEditChange() { calls.push_back("change:" + GetDlgItemText(50)); }
    void OnDelta(NMHDR*, LRESULT* r) {
        ++parentDeltas;
        *r = 0;
    }
    void OnTreeDblClk(NMHDR* h, LRESULT*) { calls.push_back("dblclk:" + std::to_string(h->idFrom)); }
    void OnTimer(UINT_PTR id) {
        ++timerFired;
        // Killing the timer on the second call makes FireTimers report 1, 1, then 0.
        if (timerFired == 2) KillTimer(id);
    }
    LRESULT OnAppText(WPARAM w, LPARAM l) {
        posted += reinterpret_cast<const char*>(l);
        // Sending 41 returns 42.
        return static_cast<LRESULT>(w) + 1;
    }
    void OnCancel() override {
        cancelled = true;
        CDialog::OnCancel();
    }
    // DoUpdate returns TRUE only for an id with an ON_UPDATE_COMMAND_UI entry (30); for 31 it
    // returns FALSE.
    void OnUpdateApply(CCmdUI* ui) { ui->Enable(FALSE); }
    DECLARE_MESSAGE_MAP()
};

// Entry order matters. ON_COMMAND_EX(40) comes before ON_COMMAND_RANGE(40, 41), so id 40 stops at
// the _EX handler and only 41 logs "range:41".
BEGIN_MESSAGE_MAP(MapDlg, BaseDlg)
    ON_BN_CLICKED(30, OnApplyButton)
    ON_COMMAND_EX(40, OnRangeEx)
    ON_COMMAND_RANGE(40, 41, OnRange)
    ON_EN_CHANGE(50, OnEditChange)
    ON_NOTIFY(UDN_DELTAPOS, 51, OnDelta)
    ON_NOTIFY(NM_DBLCLK, 52, OnTreeDblClk)
    ON_WM_TIMER()
    ON_MESSAGE(WM_APP_TEXT, OnAppText)
    ON_UPDATE_COMMAND_UI(30, OnUpdateApply)
END_MESSAGE_MAP()

struct MsgMapTest : ::testing::Test {
    MapDlg dlg;
    // Each test gets a dialog created modelessly, with no driver.
    void SetUp() override { ASSERT_TRUE(dlg.Create()); }
    HWND H(int id) { return dlg.GetDlgItem(id)->m_hWnd; }
};

// Id 30 is in both maps and the derived entry runs. Id 31 is only in BaseDlg's map, reached by
// chaining to the base.
TEST_F(MsgMapTest, DerivedEntriesWinAndBaseEntriesStillServe) {
    UserClick(H(30));
    UserClick(H(31));
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"derived:apply", "base:help"}));
}

TEST_F(MsgMapTest, CommandExEntryDecidesWhetherLaterEntriesSeeTheCommand) {
    // The first matching entry is called; an _EX handler answering FALSE lets no other entry run either.
    dlg.exAnswer = TRUE;
    UserClick(H(40));
    dlg.exAnswer = FALSE;
    UserClick(H(40));
    UserClick(H(41));
    EXPECT_EQ(dlg.exCalls, 2);
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"range:41"}));
    // OnCmdMsg reports whether a handler took the command.
    EXPECT_FALSE(dlg.OnCmdMsg(40, CN_COMMAND, nullptr, nullptr));
    EXPECT_TRUE(dlg.OnCmdMsg(41, CN_COMMAND, nullptr, nullptr));
    EXPECT_FALSE(dlg.OnCmdMsg(999, CN_COMMAND, nullptr, nullptr));
}

// On the first spin SelfSpin answers TRUE and the parent's OnDelta is skipped. Once it answers
// FALSE both run.
TEST_F(MsgMapTest, ReflectedNotificationIsEatenByTheControlUnlessItLetsTheParentSee) {
    UserSpin(H(51), 1);
    EXPECT_EQ(dlg.spin.seen, 1);
    EXPECT_EQ(dlg.parentDeltas, 0);
    dlg.spin.letParentSee = TRUE;
    UserSpin(H(51), 1);
    EXPECT_EQ(dlg.spin.seen, 2);
    EXPECT_EQ(dlg.parentDeltas, 1);
}

TEST_F(MsgMapTest, NotificationsTimersUserMessagesAndCommandUi) {
    dlg.SetDlgItemText(50, "abc");
    EXPECT_EQ(dlg.calls.back(), "change:abc");

    auto* tree = static_cast<CTreeCtrl*>(dlg.GetDlgItem(52));
    tree->InsertItem("item");
    EXPECT_EQ(UserDoubleClick(H(52), "item"), "");
    EXPECT_EQ(dlg.calls.back(), "dblclk:52");

    // Firing id 7 before SetTimer armed it returns false and runs no handler.
    EXPECT_FALSE(FireTimer(dlg.m_hWnd, 7)) << "a timer not armed does not fire";
    dlg.SetTimer(7, 10);
    EXPECT_EQ(ArmedTimerCount(dlg.m_hWnd), 1);
    EXPECT_EQ(FireTimers(dlg.m_hWnd), 1);
    EXPECT_EQ(FireTimers(dlg.m_hWnd), 1);  // the handler kills it on the second tick
    EXPECT_EQ(FireTimers(dlg.m_hWnd), 0);
    EXPECT_EQ(dlg.timerFired, 2);

    const char* text = "hi";
    EXPECT_EQ(dlg.SendMessage(WM_APP_TEXT, 41, reinterpret_cast<LPARAM>(text)), 42);
    EXPECT_EQ(dlg.posted, "hi");

    CCmdUI ui;
    ui.m_nID = 30;
    // Id 30 has an update entry, and OnUpdateApply disables it.
    EXPECT_TRUE(ui.DoUpdate(&dlg));
    EXPECT_FALSE(ui.m_bEnabled);
    ui.m_nID = 31;
    EXPECT_FALSE(ui.DoUpdate(&dlg));
}

TEST_F(MsgMapTest, CloseBoxOfADialogIsItsCancelCommand) {
    // The close box goes through OnCancel. The dialog counts as modally ended even though it was
    // created with Create.
    EXPECT_EQ(UserClose(dlg.m_hWnd), "");
    EXPECT_TRUE(dlg.cancelled);
    EXPECT_TRUE(dlg.IsModalEnded());
}

class LockoutDlg : public CDialog {
public:
    LockoutDlg() : CDialog(Tpl(201, "Lockout", {{60, "edit", ""}})) {}
    std::string value = "from member";
    int changes = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, 60, value); }
    void OnChange() { ++changes; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(LockoutDlg, CDialog)
    ON_EN_CHANGE(60, OnChange)
END_MESSAGE_MAP()

TEST(MsgMapLockout, ControlNotificationsAreDroppedWhileUpdateDataRuns) {
    LockoutDlg d;
    ASSERT_TRUE(d.Create());  // OnInitDialog loads the edit through UpdateData(FALSE)
    EXPECT_EQ(d.GetDlgItemText(60), "from member");
    EXPECT_EQ(d.changes, 0);
    // Setting text outside UpdateData raises EN_CHANGE once. Rewriting the edit through
    // UpdateData(FALSE) adds none.
    d.SetDlgItemText(60, "typed");
    EXPECT_EQ(d.changes, 1);
    EXPECT_TRUE(d.UpdateData(FALSE));
    EXPECT_EQ(d.changes, 1);
}

// A message posted from a worker waits in the main thread's queue until pumped.
// WaitAndPumpMessages returns how many it delivered.
TEST(PostedMessages, ReachTheWindowOnItsOwnThreadOnlyWhenPumped) {
    MapDlg d;
    ASSERT_TRUE(d.Create());
    static const char kText[] = "from a worker";
    HWND target = d.m_hWnd;
    std::thread worker([target] {
        // kText is static, so the pointer is still valid when the main thread pumps after the
        // worker has ended.
        EXPECT_TRUE(PostMessage(target, WM_APP_TEXT, 0, reinterpret_cast<LPARAM>(kText)));
        EXPECT_FALSE(PostMessage(ULongToHandle(4), WM_APP_TEXT, 0, 0)) << "a dead handle takes no message";
    });
    worker.join();
    EXPECT_EQ(d.posted, "");
    EXPECT_EQ(WaitAndPumpMessages(1000), 1);
    EXPECT_EQ(d.posted, "from a worker");

    // A message posted to a window that goes before it is delivered is dropped.
    PostMessage(target, WM_APP_TEXT, 0, reinterpret_cast<LPARAM>(kText));
    // Destroying the window discards the pending post, so nothing is left to pump.
    d.DestroyWindow();
    EXPECT_EQ(PumpMessages(), 0);
}

}  // namespace
}  // namespace zv::ui

namespace zv::ui {
namespace {

// The dialog is created on a thread that then ends. Afterwards, PostMessage to it fails and
// IsWindow reports it gone.
TEST(PostedMessages, WindowsLeftByAThreadThatEndedTakeNoMoreMessages) {
    HWND left = nullptr;
    std::thread owner([&left] {
        left = CreateDialogWindow(Tpl(7, "left open", {{1, "button", "OK"}}), nullptr, nullptr);
        EXPECT_TRUE(IsWindow(left));
    });
    owner.join();
    ASSERT_NE(left, nullptr);
    EXPECT_FALSE(PostMessage(left, WM_CLOSE));
    EXPECT_FALSE(IsWindow(left)) << "another thread never reaches a window";
}

}  // namespace
}  // namespace zv::ui

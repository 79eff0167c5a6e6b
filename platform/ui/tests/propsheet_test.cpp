// Property sheets: wizard navigation (next, back, jumps, refusals, finish, cancel) and tabbed apply and cancel.
#include "test_util.h"

#include <ui/propsheet.h>

namespace zv::ui {
namespace {

using test::ReportFailures;
using test::Tpl;

// A wizard page that logs its sheet calls and answers as told.
class LogPage : public CPropertyPage {
public:
    // Each page template holds edit 10 (exchanged with value) and check 11. All pages of a test
    // push onto one shared log, so the log records the cross-page order of calls.
    LogPage(unsigned id, std::vector<std::string>& log)
        : CPropertyPage(Tpl(id, "Page " + std::to_string(id), {{10, "edit", ""}, {11, "check", "On"}})), log_(log) {}
    // Answer of OnWizardNext and OnWizardBack. 0 moves to the neighbouring page, -1 stays, and a
    // template id jumps there (6615 and 6604 in the first wizard test).
    LRESULT next = 0, back = 0;
    // setActive FALSE makes the sheet pass over the page. queryCancel FALSE refuses Cancel. apply
    // FALSE keeps the sheet open on OK.
    BOOL setActive = TRUE, queryCancel = TRUE, apply = TRUE;
    // Applied to the sheet each time this page becomes active in wizard mode.
    DWORD buttons = PSWIZB_BACK | PSWIZB_NEXT;
    int value = 0;  // exchanged with edit 10

    BOOL OnInitDialog() override {
        Log("init");
        return CPropertyPage::OnInitDialog();
    }
    BOOL OnSetActive() override {
        Log("set");
        // Buttons are set only when activation is accepted and the sheet is a wizard. A tabbed
        // sheet has no wizard buttons.
        if (setActive && GetSheet()->IsWizard()) GetSheet()->SetWizardButtons(buttons);
        // Short-circuits, so a refusing page never calls the base OnSetActive.
        return setActive && CPropertyPage::OnSetActive();
    }
    BOOL OnKillActive() override {
        Log("kill");
        // The log shows "kill" before "next", so validation in the base runs first. A value
        // outside 0..9 keeps the page, as the second wizard test shows.
        return CPropertyPage::OnKillActive();
    }
    LRESULT OnWizardNext() override {
        Log("next");
        return next;
    }
    LRESULT OnWizardBack() override {
        Log("back");
        return back;
    }
    BOOL OnWizardFinish() override {
        Log("finish");
        return TRUE;
    }
    BOOL OnQueryCancel() override {
        Log("querycancel");
        return queryCancel;
    }
    BOOL OnApply() override {
        Log("apply");
        return apply;
    }
    void OnReset() override { Log("reset"); }
    void OnHelp() override { Log("help"); }

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, 10, value);
        DDV_MinMaxInt(pDX, value, 0, 9);
    }
    // Marking the page modified is what enables the sheet's Apply button.
    void OnEdit() { SetModified(TRUE); }
    DECLARE_MESSAGE_MAP()

private:
    // Entries read like "6604:next": the template id, then the call.
    void Log(const char* what) { log_.push_back(std::to_string(GetTemplateId()) + ":" + what); }
    std::vector<std::string>& log_;
};

BEGIN_MESSAGE_MAP(LogPage, CPropertyPage)
    ON_EN_CHANGE(10, OnEdit)
END_MESSAGE_MAP()

struct WizardTest : ::testing::Test {
    // Declared before the pages because members are built in order and each page keeps a reference
    // to this vector.
    std::vector<std::string> log;
    LogPage p1{6604, log}, p2{6605, log}, p3{6606, log}, p4{6615, log};
    CPropertySheet sheet{"GUI Application Wizard"};
    ScriptedDriver d;
    void SetUp() override {
        for (LogPage* p : {&p1, &p2, &p3, &p4}) sheet.AddPage(p);
        // Wizard mode gives Back, Next and Finish instead of tabs. The first page gets only Next;
        // the last gets Back and Finish, which shows Finish in place of Next.
        sheet.SetWizardMode();
        p1.buttons = PSWIZB_NEXT;
        p4.buttons = PSWIZB_BACK | PSWIZB_FINISH;
        ReportFailures(d);
    }
    // The driver is installed only while DoModal runs.
    INT_PTR Run() {
        ModalDriverScope scope(d);
        return sheet.DoModal();
    }
};

TEST_F(WizardTest, NextAndBackFollowThePagesAnswersAndFinishValidatesTheLastPage) {
    p2.next = 6615;   // jump over page 6606
    p4.back = 6604;   // and back to the first
    d.In(6604).ExpectWizardButtons(PSWIZB_NEXT).ExpectEnabled(ID_WIZBACK, false).Next();
    d.In(6605).Next();
    d.In(6615).ExpectVisible(ID_WIZNEXT, false).ExpectVisible(ID_WIZFINISH).Back();
    d.In(6604).Next();
    d.In(6605).Next();
    d.In(6615).SetText(10, "7").Finish();
    EXPECT_EQ(Run(), ID_WIZFINISH);
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(p4.value, 7);
    const std::vector<std::string> expected = {
        "6604:init", "6604:set",  "6604:kill", "6604:next",  "6605:init",   "6605:set",  "6605:kill",
        "6605:next", "6615:init", "6615:set",  "6615:kill",  "6615:back",   "6604:set",  "6604:kill",
        "6604:next", "6605:set",  "6605:kill", "6605:next",  "6615:set",    "6615:kill", "6615:finish",
    };
    EXPECT_EQ(log, expected);
    // Pages are created on first activation ("init" only before the first "set"). 6606 was jumped
    // over, so it never exists.
    EXPECT_FALSE(p3.IsCreated());
}

TEST_F(WizardTest, StayingRefusingAndValidationKeepThePage) {
    p1.next = -1;
    p3.setActive = FALSE;  // a page that refuses is passed over in the direction of travel
    d.In(6604).Next();      // stays: OnWizardNext answered -1
    d.In(6604).Inspect([this](CWnd&) { p1.next = 0; }).Next();
    d.In(6605).SetText(10, "12").Next();  // fails validation: 12 is out of 0..9
    d.Answer(IDOK, "between 0 and 9");
    d.In(6605).ExpectFocus(10).SetText(10, "3").Next();
    d.In(6615).Back();
    d.In(6605).Cancel();
    EXPECT_EQ(Run(), IDCANCEL);
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(p2.value, 3);
    // Moving from 6605 to 6615 asked 6606 to activate. It refused, and the sheet went on.
    EXPECT_NE(std::find(log.begin(), log.end(), "6606:set"), log.end());
    // Every page created so far is told of the cancel.
    for (const char* r : {"6604:reset", "6605:reset", "6615:reset"})
        EXPECT_NE(std::find(log.begin(), log.end(), r), log.end()) << r;
}

TEST_F(WizardTest, CancelCanBeRefusedAndADisabledButtonCannotBeClicked) {
    p1.queryCancel = FALSE;
    p1.buttons = 0;
    d.In(6604).Cancel();
    d.In(6604).Next();  // Next is disabled: the script fails here and the sheet ends with IDCANCEL
    // Replaces the failure handler set by ReportFailures in SetUp, so the expected failure is only
    // collected in Failures().
    d.OnFailure(nullptr);
    EXPECT_EQ(Run(), IDCANCEL);
    ASSERT_EQ(d.Failures().size(), 1u);
    EXPECT_NE(d.Failures()[0].find("disabled"), std::string::npos) << d.Failures()[0];
}

// Apply starts disabled and is enabled by a change. The Apply click applies page 2. OK then
// applies every created page, 2 and 3, but never the uncreated page 10.
TEST(PropertySheet, ApplyIsEnabledByAChangeAndAppliesCreatedPagesOnly) {
    std::vector<std::string> log;
    LogPage general(2, log), advanced(3, log), about(10, log);
    CPropertySheet sheet("ODBC Oracle Driver Setup");
    for (LogPage* p : {&general, &advanced, &about}) sheet.AddPage(p);
    ScriptedDriver d;
    ReportFailures(d);
    // SetText raises EN_CHANGE, which calls SetModified and enables Apply. After Apply it is
    // disabled again.
    d.In(2).ExpectEnabled(ID_APPLY_NOW, false).SetText(10, "4").ExpectEnabled(ID_APPLY_NOW).Apply();
    d.In(2).ExpectEnabled(ID_APPLY_NOW, false).SelectPage(1);
    d.In(3).Ok();
    {
        ModalDriverScope scope(d);
        EXPECT_EQ(sheet.DoModal(), IDOK);
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(general.value, 4);
    const std::vector<std::string> applies = {"2:apply", "2:apply", "3:apply"};
    std::vector<std::string> seen;
    for (const auto& l : log)
        if (l.find("apply") != std::string::npos) seen.push_back(l);
    EXPECT_EQ(seen, applies);
    EXPECT_FALSE(about.IsCreated());
}

// With general refusing, OK does not end the sheet and brings page 2 back. Once it allows apply, a
// second OK closes with IDOK.
TEST(PropertySheet, APageRefusingApplyIsShownAndTheSheetStays) {
    std::vector<std::string> log;
    LogPage general(2, log), advanced(3, log);
    general.apply = FALSE;
    CPropertySheet sheet("Setup");
    sheet.AddPage(&general);
    sheet.AddPage(&advanced);
    ScriptedDriver d;
    ReportFailures(d);
    d.In(2).SelectPage(1);
    d.In(3).Ok();
    d.In(2).Inspect([&general](CWnd&) { general.apply = TRUE; }).Ok();
    {
        ModalDriverScope scope(d);
        EXPECT_EQ(sheet.DoModal(), IDOK);
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
}

// The sheet's Help button sends the help notification to the active page, and is enabled only on pages that
// answer it; a sheet without the button has none to press.
TEST(PropertySheet, HelpGoesToTheActivePageThatAnswersIt) {
    std::vector<std::string> log;
    LogPage general(2, log), about(10, log);
    // PSP_HASHELP marks the page as answering help, so Help is enabled there. The page "about"
    // lacks the flag, so it is disabled.
    general.m_psp.dwFlags |= PSP_HASHELP;
    CPropertySheet sheet("Setup");
    // PSH_HASHELP gives the sheet its Help button.
    sheet.m_psh.dwFlags |= PSH_HASHELP;
    sheet.AddPage(&general);
    sheet.AddPage(&about);
    ScriptedDriver d;
    ReportFailures(d);
    d.In(2).ExpectEnabled(IDHELP).Help().SelectPage(1);
    d.In(10).ExpectEnabled(IDHELP, false).SelectPage(0);
    d.In(2).Help().Cancel();
    {
        ModalDriverScope scope(d);
        EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::vector<std::string> helps;
    for (const auto& l : log)
        if (l.find("help") != std::string::npos) helps.push_back(l);
    EXPECT_EQ(helps, (std::vector<std::string>{"2:help", "2:help"}));

    // Without PSH_HASHELP there is no Help button, even though the page still has PSP_HASHELP. The
    // script step fails, the sheet ends with IDCANCEL, and with no ReportFailures the failure is
    // only collected.
    CPropertySheet plain("Setup");
    plain.AddPage(&general);
    ScriptedDriver none;
    none.In(2).Help();
    {
        ModalDriverScope scope(none);
        EXPECT_EQ(plain.DoModal(), IDCANCEL);
    }
    EXPECT_FALSE(none.Finish());
    ASSERT_FALSE(none.Failures().empty());
    EXPECT_NE(none.Failures()[0].find("no Help button"), std::string::npos) << none.Report();
}

}  // namespace
}  // namespace zv::ui

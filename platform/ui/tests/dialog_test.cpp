// Dialogs: templates from a compiled resource table, DoModal through the driver, data exchange and validation.
#include "test_util.h"

#include <ui/controls.h>
#include <ui/user.h>

#include "ui_tests_res.h"

namespace zv::ui {
namespace {

using test::ReportFailures;
using test::Tpl;

// IDD_RECORD is loaded twice: first as a bare template, then through a created CDialog. The first
// checks what the table holds (caption, seven controls, the kind string of entry 1). The second
// checks what Create builds from it. An id the table lacks, such as 9999, makes LoadDialogTemplate
// return false.
TEST(DialogTemplates, ComeFromTheCompiledResourceTableWithKindsAndFlags) {
    DialogTemplate t;
    ASSERT_TRUE(LoadDialogTemplate(ui_tests_resources(), IDD_RECORD, t));
    EXPECT_EQ(t.caption, "File Details");
    ASSERT_EQ(t.controls.size(), 7u);
    EXPECT_EQ(t.controls[1].id, IDC_MAXSPIN);
    // The kind string carries a modifier after the '+'. "autobuddy" is what makes Create pair this
    // spin with the control before it, as checked further down.
    EXPECT_EQ(t.controls[1].kind, "spin+autobuddy");
    EXPECT_FALSE(LoadDialogTemplate(ui_tests_resources(), 9999, t));

    CDialog d(IDD_RECORD);
    // The dialog is handed the table directly here. The next test instead relies on tables
    // registered globally with AddResourceTable.
    d.SetResourceTable(&ui_tests_resources());
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(d.GetWindowText(), "File Details");
    // "80" and the disabled IDC_MINLEN come from the template's own entries. Nothing in this test
    // exchanges data.
    EXPECT_EQ(d.GetDlgItemText(IDC_MAXLEN), "80");
    EXPECT_FALSE(d.GetDlgItem(IDC_MINLEN)->IsWindowEnabled());
    auto* spin = static_cast<CSpinButtonCtrl*>(d.GetDlgItem(IDC_MAXSPIN));
    EXPECT_EQ(spin->GetBuddy(), d.GetDlgItem(IDC_MAXLEN)) << "an automatic buddy is the control before it";
    // The default button id sits in the low word of GetDefID's result, so only LOWORD is compared.
    EXPECT_EQ(LOWORD(d.GetDefID()), IDC_OK);
    EXPECT_EQ(CWnd::GetFocus(), d.GetDlgItem(IDC_MAXLEN)) << "the first control that takes the focus has it";
    // GetTemplateId maps the window handle back to the resource id the window was built from.
    EXPECT_EQ(GetTemplateId(d.m_hWnd), static_cast<unsigned>(IDD_RECORD));
}

// The same CDialog fails twice with -1, for two different reasons. First no registered table has
// the template. Then no modal driver is installed. Only with both a table added and a driver scope
// active does DoModal reach IDOK.
TEST(DialogTemplates, RegisteredTablesAreSearchedAndAMissingTemplateOrDriverGivesMinusOne) {
    CDialog missing(4242);
    EXPECT_EQ(missing.DoModal(), -1);

    CDialog found(IDD_RECORD);
    EXPECT_EQ(found.DoModal(), -1) << "no table names the dialog yet";
    AddResourceTable(ui_tests_resources());
    EXPECT_EQ(found.DoModal(), -1) << "found, but no driver to show it";
    ScriptedDriver d;
    ReportFailures(d);
    // Script steps name the dialog by template id. Clicking IDC_OK is what ends the dialog with
    // IDOK.
    d.In(IDD_RECORD).Click(IDC_OK);
    {
        ModalDriverScope scope(d);
        EXPECT_EQ(found.DoModal(), IDOK);
    }
    // The table is removed so later tests start with no registered table again.
    RemoveResourceTable(ui_tests_resources());
    EXPECT_TRUE(d.Finish());
    EXPECT_EQ(found.m_hWnd, nullptr) << "the window is gone once DoModal returns";
}

// A dialog with one member of every exchanged type.
class FormDlg : public CDialog {
public:
    // Template 300 has thirteen controls. Ids 1 and 2 are the OK and Cancel buttons. Ids 15 and 16
    // form the radio group that DDX_Radio names by its first id. Id 20 is the tree, which
    // DDX_Control binds as an object instead of exchanging a value.
    FormDlg()
        : CDialog(Tpl(300, "Form",
                      {{1, "button", "OK"},
                       {2, "button", "Cancel"},
                       {10, "edit", ""},
                       {11, "edit", ""},
                       {12, "edit", ""},
                       {13, "edit", ""},
                       {14, "check", "Flag"},
                       {15, "radio", "No"},
                       {16, "radio", "Yes"},
                       {17, "combo", ""},
                       {18, "list", ""},
                       {19, "edit", ""},
                       {20, "tree", ""}})) {}
    // Held to 1..63488 by DDV_MinMaxInt. The save test types " 512 ", and the surrounding blanks
    // are accepted, giving 512.
    int maxLen = 80;
    // Unsigned, so a saved 4000000000 fits. Typing "-1" fails with the "positive integer" message
    // instead.
    UINT count = 3;
    // Bounded to 0.0..1.0. Exponent notation is accepted, so "2.5e-1" saves as 0.25.
    double ratio = 0.5;
    // DDV_MaxChars caps this at 12 characters. On load it also sets the edit's text limit to 12.
    std::string name = "NewSet.gs";
    int flag = 1;
    // Index within the group that starts at id 15. A value of 1 checks "Yes" (16); clicking "No"
    // (15) saves 0.
    int mdi = 1;
    // On load the combo selects the first entry beginning with this text, so "Relative" shows
    // "Relative - fixed length". On save the full entry text comes back, so choosing "Line" yields
    // "Line Sequential".
    std::string org = "Relative";
    // Zero-based selection in list 18. Here 1 selects "b", and choosing "c" saves 2.
    int listIndex = 1;
    // A BYTE with no DDV call. "256" still fails with a 0..255 message, so DDX_Text itself
    // enforces the type's range.
    BYTE small = 7;
    // Attached to control 20 by DDX_Control. Its m_hWnd is expected to be null once the dialog
    // window is gone.
    CTreeCtrl tree;
    // Counted by OnDestroy through the map's ON_WM_DESTROY entry. One DoModal is expected to count
    // exactly 1.
    int destroyed = 0;

protected:
    // Items are added before the base call. The base OnInitDialog loads members into controls, and
    // the combo and list selections can only be set once their strings exist.
    BOOL OnInitDialog() override {
        auto* c = static_cast<CComboBox*>(GetDlgItem(17));
        for (const char* t : {"Line Sequential", "Relative - fixed length"}) c->AddString(t);
        auto* l = static_cast<CListBox*>(GetDlgItem(18));
        for (const char* t : {"a", "b", "c"}) l->AddString(t);
        return CDialog::OnInitDialog();
    }
    // The call order is the save order. The first failing DDX or DDV stops the exchange, so flag,
    // mdi and small keep their old values when an earlier control fails. Each DDV follows the DDX
    // whose value it checks.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, 20, tree);
        DDX_Text(pDX, 10, maxLen);
        DDV_MinMaxInt(pDX, maxLen, 1, 63488);
        DDX_Text(pDX, 11, count);
        DDX_Text(pDX, 12, ratio);
        DDV_MinMaxDouble(pDX, ratio, 0.0, 1.0);
        DDX_Text(pDX, 13, name);
        DDV_MaxChars(pDX, name, 12);
        DDX_Check(pDX, 14, flag);
        DDX_Radio(pDX, 15, mdi);
        DDX_CBString(pDX, 17, org);
        DDX_LBIndex(pDX, 18, listIndex);
        DDX_Text(pDX, 19, small);
    }
    void OnDestroy() { ++destroyed; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(FormDlg, CDialog)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

TEST(DataExchange, LoadsEveryKindOfMemberAndSavesItBack) {
    FormDlg f;
    ScriptedDriver d;
    ReportFailures(d);
    // The expectations come first so they see the loaded state. Then come the typing and choices,
    // and finally IDOK, which runs the save.
    d.In(300)
        .ExpectText(10, "80")
        .ExpectText(11, "3")
        .ExpectText(12, "0.5")
        .ExpectText(13, "NewSet.gs")
        .ExpectChecked(14)
        .ExpectChecked(16)
        .ExpectChecked(15, false)
        .ExpectText(17, "Relative - fixed length")
        .Inspect([](CWnd& w) {
            // listIndex 1 loaded as selection 1, i.e. "b".
            EXPECT_EQ(static_cast<CListBox*>(w.GetDlgItem(18))->GetCurSel(), 1);
            auto* edit = static_cast<CEdit*>(w.GetDlgItem(13));
            EXPECT_EQ(edit->GetLimitText(), 12u) << "DDV_MaxChars limits typing when loading";
        })
        .SetText(10, " 512 ")
        .SetText(11, "4000000000")
        .SetText(12, "2.5e-1")
        .SetText(13, "a.gs")
        .Check(14, false)
        .Click(15)
        .Choose(17, "Line")
        .Choose(18, "c")
        .SetText(19, "255")
        .Click(IDOK);
    {
        ModalDriverScope scope(d);
        EXPECT_EQ(f.DoModal(), IDOK);
    }
    EXPECT_TRUE(d.Finish());
    // From here on, every member holds what was typed or chosen, converted back from text.
    EXPECT_EQ(f.maxLen, 512);
    EXPECT_EQ(f.count, 4000000000u);
    EXPECT_DOUBLE_EQ(f.ratio, 0.25);
    EXPECT_EQ(f.name, "a.gs");
    EXPECT_EQ(f.flag, 0);
    EXPECT_EQ(f.mdi, 0);
    EXPECT_EQ(f.org, "Line Sequential");
    EXPECT_EQ(f.listIndex, 2);
    EXPECT_EQ(f.small, 255);
    EXPECT_EQ(f.destroyed, 1);
    EXPECT_EQ(f.tree.m_hWnd, nullptr) << "the attached control lets go when the window goes";
}

// Each case builds a fresh dialog and driver. The script sets bad text, clicks OK, answers the one
// message box, then checks focus and selection before cancelling. DoModal returning IDCANCEL shows
// that the failed OK did not end the dialog.
TEST(DataExchange, FailureShowsThePlatformMessageFocusesTheControlAndKeepsTheDialogOpen) {
    struct Case {
        int control;
        const char* typed;
        const char* message;
    };
    // "99999999999" overflows int and is reported as "not an integer", not as out of range. "-1"
    // goes into the UINT and "256" into the BYTE.
    const Case cases[] = {
        {10, "", "Please enter an integer."},
        {10, "12x", "Please enter an integer."},
        {10, "99999999999", "Please enter an integer."},
        {10, "0", "Please enter an integer between 1 and 63488."},
        {10, "63489", "Please enter an integer between 1 and 63488."},
        {11, "-1", "Please enter a positive integer."},
        {12, "abc", "Please enter a number."},
        {12, "1.5", "Please enter a number between 0 and 1."},
        {13, "a-very-long-name.gs", "Please enter no more than 12 characters."},
        {19, "256", "Please enter an integer between 0 and 255."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        FormDlg f;
        ScriptedDriver d;
        ReportFailures(d);
        d.In(300).Inspect([&c](CWnd& w) { w.SetDlgItemText(c.control, c.typed); }).Click(IDOK);
        // The single message box raised by the failed save is answered with IDOK. It sits between
        // the OK click and the focus check.
        d.Answer(IDOK, c.message);
        d.In(300).ExpectFocus(c.control).Inspect([&c](CWnd& w) {
            int a = -1, b = -1;
            if (c.control != 13) {
                static_cast<CEdit*>(w.GetDlgItem(c.control))->GetSel(a, b);
                EXPECT_EQ(a, 0);
                EXPECT_EQ(b, static_cast<int>(std::string(c.typed).size())) << "the text is selected";
            }
        });
        d.In(300).Click(IDCANCEL);
        {
            ModalDriverScope scope(d);
            EXPECT_EQ(f.DoModal(), IDCANCEL);
        }
        EXPECT_TRUE(d.Finish());
        // Exactly one message box is shown, and it carries the exclamation icon.
        ASSERT_EQ(d.Messages().size(), 1u);
        EXPECT_EQ(d.Messages()[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
        // Nothing after the failing control was saved.
        EXPECT_EQ(f.flag, 1);
        EXPECT_EQ(f.mdi, 1);
        // When control 19 fails, the failing member is small itself, so it is not one of the
        // members after the failure.
        if (c.control != 19) {
            EXPECT_EQ(f.small, 7);
        }
    }
}

// Id 99 is not in template 301. Edit 10 holds "1", yet b stays 0, because the exchange stopped at
// the missing control before reaching it.
TEST(DataExchange, AMissingControlFailsTheExchangeWithoutAMessage) {
    class Broken : public CDialog {
    public:
        Broken() : CDialog(Tpl(301, "Broken", {{10, "edit", "1"}})) {}
        int a = 0, b = 0;
        void DoDataExchange(CDataExchange* pDX) override {
            DDX_Text(pDX, 99, a);
            DDX_Text(pDX, 10, b);
        }
    } dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_FALSE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.b, 0);
}

}  // namespace
}  // namespace zv::ui

namespace zv::ui {
namespace {

// A dialog procedure in the platform's C form: it fills the edit from its parameter and ends on OK with the
// length of what was typed.
INT_PTR CALLBACK_Logon(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        // lParam is the pointer passed as DialogBoxParam's last argument, i.e. the initial text.
        CWnd::FromHandle(hDlg)->SetDlgItemText(IDC_MAXLEN, reinterpret_cast<const char*>(lParam));
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            // The result is the edit's text length: "server1" ends the dialog with 7.
            EndDialog(hDlg, GetWindowTextLength(GetDlgItem(hDlg, IDC_MAXLEN)));
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(hDlg, 0);
            return TRUE;
        }
        // FALSE marks the command as unhandled by this procedure.
        return FALSE;
    default: return FALSE;
    }
}

// Three runs share one driver. OK after typing "server1" gives 7. The close box gives 0. Template
// 4242 is not in the table, so the call returns -1 and the procedure is never run.
TEST(DialogProcedure, RunsOnTheModulesTemplateAndEndsWhenTheProcedureSays) {
    ScriptedDriver d;
    ReportFailures(d);
    d.In(IDD_RECORD).ExpectText(IDC_MAXLEN, "orcl").SetText(IDC_MAXLEN, "server1").Click(IDC_OK);
    d.In(IDD_RECORD).Close();
    const char* initial = "orcl";
    {
        ModalDriverScope scope(d);
        EXPECT_EQ(DialogBoxParam(ui_tests_resources(), IDD_RECORD, nullptr, CALLBACK_Logon,
                                 reinterpret_cast<LPARAM>(initial)),
                  7);
        // The close box becomes IDCANCEL, which the procedure turns into 0.
        EXPECT_EQ(DialogBoxParam(ui_tests_resources(), IDD_RECORD, nullptr, CALLBACK_Logon,
                                 reinterpret_cast<LPARAM>(initial)),
                  0);
        EXPECT_EQ(DialogBoxParam(ui_tests_resources(), 4242, nullptr, CALLBACK_Logon, 0), -1);
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
}

}  // namespace
}  // namespace zv::ui

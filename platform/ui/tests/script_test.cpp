// The scripted driver: its clear failures, its record of messages, nested dialogs, timers, posted messages from a
// worker thread, file and folder answers, and the masking of secrets in its transcript.
#include "test_util.h"

#include <ui/user.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace zv::ui {
namespace {

using test::ReportFailures;
using test::Tpl;

// An outer dialog whose button 10 opens an inner one and whose button 11 asks a question.
class Outer : public CDialog {
public:
    // Template 3500 has OK (1), Cancel (2), buttons 10 and 11, and control 12, whose
    // "edit+password" kind is what makes the driver mask its text in the transcript and in
    // failures.
    Outer() : CDialog(Tpl(3500, "Convert", {{1, "button", "OK"}, {2, "button", "Cancel"}, {10, "button", "Keys"},
                                             {11, "button", "Delete"}, {12, "edit+password", ""}})) {}
    // The inner dialog's DoModal result; it stays 0 unless button 10 was clicked.
    INT_PTR innerResult = 0;
    // Button 11's message box result; it stays 0 unless that box ran, which the failure cases rely
    // on.
    int answer = 0;

protected:
    void OnKeys() {
        // Passing `this` as parent runs 4708's modal loop nested inside 3500's, so a script must
        // give 4708's steps before any further step for 3500.
        CDialog inner(Tpl(4708, "Key Information", {{1, "button", "OK"}, {2, "button", "Cancel"}}), this);
        innerResult = inner.DoModal();
    }
    void OnDelete() { answer = MessageBox("Delete the file?", "Data File Convert", MB_YESNO | MB_ICONQUESTION); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Outer, CDialog)
    ON_BN_CLICKED(10, OnKeys)
    ON_BN_CLICKED(11, OnDelete)
END_MESSAGE_MAP()

INT_PTR RunWith(CDialog& dlg, ScriptedDriver& d) {
    // The driver answers boxes and dialogs only while this scope is alive, so DoModal has to run
    // inside it.
    ModalDriverScope scope(d);
    return dlg.DoModal();
}

TEST(ScriptedDriver, NestedDialogsAndMessagesRunInOrderAndAreRecorded) {
    Outer o;
    ScriptedDriver d;
    ReportFailures(d);
    // Trace: the click on 10 opens 4708, whose OK sets innerResult to IDOK; the click on 11 raises
    // the box, answered yes once "Delete" is found in its text; the password is typed and Cancel
    // ends 3500 with IDCANCEL.
    d.In(3500).Click(10);
    d.In(4708).Click(IDOK);
    d.In(3500).Click(11);
    d.Answer(IDYES, "Delete");
    d.In(3500).SetText(12, "tiger").Click(IDCANCEL);
    EXPECT_EQ(RunWith(o, d), IDCANCEL);
    // Finish is true only when every step was used and nothing failed; Report explains why when it
    // is false.
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(o.innerResult, IDOK);
    EXPECT_EQ(o.answer, IDYES);
    // Messages records only message boxes, so the two dialogs add nothing and exactly one entry is
    // expected.
    ASSERT_EQ(d.Messages().size(), 1u);
    EXPECT_EQ(d.Messages()[0].text, "Delete the file?");
    EXPECT_EQ(d.Messages()[0].caption, "Data File Convert");
    EXPECT_EQ(d.Messages()[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(d.Messages()[0].answer, IDYES);

    std::string transcript;
    for (const auto& l : d.Transcript()) transcript += l + "\n";
    EXPECT_NE(transcript.find("dialog 4708 \"Key Information\" opens"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("-> yes"), std::string::npos) << transcript;
    // "tiger" went into the password edit, so it must appear nowhere, while the step itself is
    // still logged as "set 12 ****".
    EXPECT_EQ(transcript.find("tiger"), std::string::npos) << "a password edit's text is not shown:\n" << transcript;
    EXPECT_NE(transcript.find("set 12 ****"), std::string::npos) << transcript;

    // Nor does a failed check of its text show it.
    Outer again;
    // No ReportFailures here: this driver is meant to fail, and its failures are checked instead
    // of failing the test.
    ScriptedDriver e;
    // The mismatch makes the driver back out with Cancel, hence IDCANCEL, and neither the typed
    // nor the expected secret may appear in the failure.
    e.In(3500).SetText(12, "tiger").ExpectText(12, "lion");
    EXPECT_EQ(RunWith(again, e), IDCANCEL);
    ASSERT_FALSE(e.Failures().empty());
    EXPECT_EQ(e.Failures()[0].find("tiger"), std::string::npos) << e.Failures()[0];
    EXPECT_EQ(e.Failures()[0].find("lion"), std::string::npos) << e.Failures()[0];
    EXPECT_NE(e.Failures()[0].find("does not show the expected text"), std::string::npos) << e.Failures()[0];
}

TEST(ScriptedDriver, SecretsInPlainTextsAreMaskedInTheTranscriptAndFailures) {
    // Control 20 is a plain edit, so any masking comes from the text's content and not from the
    // control's kind.
    CDialog dlg(Tpl(3600, "Connect", {{1, "button", "OK"}, {2, "button", "Cancel"}, {20, "edit", ""}}));
    ScriptedDriver d;
    // Values after PWD= and Password= are secrets; the braced value "{x;y}" is masked whole even
    // though it holds a semicolon.
    d.In(3600).SetText(20, "DSN=a; PWD = hunter1").ExpectText(20, "DSN=b;Password={x;y}");
    EXPECT_EQ(RunWith(dlg, d), IDCANCEL);
    std::string shown;
    for (const auto& l : d.Transcript()) shown += l + "\n";
    for (const auto& f : d.Failures()) shown += f + "\n";
    // Spacing around "=" is kept and only the value becomes "***".
    EXPECT_NE(shown.find("set 20 \"DSN=a; PWD = ***\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"DSN=b;Password=***\""), std::string::npos) << shown;
    for (const char* secret : {"hunter1", "x;y"}) EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
}

// Each case: a script that goes wrong, and the words its failure must contain.
struct FailureCase {
    // Shown by SCOPED_TRACE, so a failing case names itself.
    const char* name;
    // Adds the steps of one case to a fresh driver.
    std::function<void(ScriptedDriver&)> script;
    // Text that the first failure must contain.
    const char* expected;
};

// Each case runs against a fresh Outer and driver, without ReportFailures, since every case is
// meant to fail.
TEST(ScriptedDriver, FailsClearlyOnAnythingUnforeseenAndUnwindsWithCancel) {
    const FailureCase cases[] = {
        {"unexpected dialog", [](ScriptedDriver& d) { d.In(3513).Click(IDOK); },
         "dialog 3500 is open, but the next step is for another"},
        {"unexpected inner dialog",
         [](ScriptedDriver& d) {
             // Click(10) opens 4708, but the next step is for 3500, so the failure names 4708 as
             // the open dialog.
             d.In(3500).Click(10);
             d.In(3500).Click(IDOK);
         },
         "dialog 4708 is open"},
        {"unexpected message",
         [](ScriptedDriver& d) {
             // The click raises a box while the next step is a dialog click.
             d.In(3500).Click(11);
             d.In(3500).Click(IDOK);
         },
         "unexpected message [Data File Convert] \"Delete the file?\""},
        {"message text differs",
         [](ScriptedDriver& d) {
             // Answer's text must be contained in the box's text, and "Replace" is not in "Delete
             // the file?".
             d.In(3500).Click(11);
             d.Answer(IDYES, "Replace");
         },
         "does not contain \"Replace\""},
        {"answer not offered",
         [](ScriptedDriver& d) {
             // IDOK is not among the buttons of MB_YESNO.
             d.In(3500).Click(11);
             d.Answer(IDOK);
         },
         "does not offer ok"},
        {"script ends", [](ScriptedDriver& d) { d.In(3500).SetText(12, "x"); }, "the script ended while dialog 3500"},
        {"missing control", [](ScriptedDriver& d) { d.In(3500).Click(77); }, "shows no control 77"},
        {"expected a box", [](ScriptedDriver& d) { d.Answer(IDOK); }, "dialog 3500 is open, but the next step is message"},
        {"failed expectation", [](ScriptedDriver& d) { d.In(3500).ExpectText(10, "abc"); },
         "control 10 shows \"Keys\", not \"abc\""},
        {"no timer", [](ScriptedDriver& d) { d.In(3500).Ticks(1); }, "no timer is armed"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outer o;
        ScriptedDriver d;
        c.script(d);
        // Every kind of failure unwinds the modal stack with IDCANCEL.
        EXPECT_EQ(RunWith(o, d), IDCANCEL);
        EXPECT_FALSE(d.Finish());
        ASSERT_FALSE(d.Failures().empty());
        EXPECT_NE(d.Failures()[0].find(c.expected), std::string::npos) << d.Failures()[0];
        // Matters for the box cases: after a failure, a box must not come back as yes.
        EXPECT_NE(o.answer, IDYES) << "a box answered after a failure backs out";
    }
}

// The first click closes 3500 with IDOK, so the second step is never reached; DoModal succeeds,
// but Finish reports the leftover step.
TEST(ScriptedDriver, UnusedStepsAreAFailureAtTheEnd) {
    Outer o;
    ScriptedDriver d;
    d.In(3500).Click(IDOK);
    d.In(3500).Click(IDOK);
    EXPECT_EQ(RunWith(o, d), IDOK);
    EXPECT_FALSE(d.Finish());
    EXPECT_NE(d.Report().find("1 step(s) were not used, the first: click 1 (dialog 3500)"), std::string::npos)
        << d.Report();
}

// A progress dialog: a timer counts to three, then a message, then the button reads OK.
class Progress : public CDialog {
public:
    // Button 3543 starts as "Stop" and becomes "OK" on the third tick.
    Progress() : CDialog(Tpl(3511, "Converting", {{3543, "button", "Stop"}, {2, "button", "Close"}})) {}
    int ticks = 0;

protected:
    BOOL OnInitDialog() override {
        // Timer 3599 is fired by the script's Ticks and RunTimers, not by real time.
        SetTimer(3599, 10);
        return CDialog::OnInitDialog();
    }
    void OnTimer(UINT_PTR) {
        // Ticks 1 and 2 return early; the third tick kills the timer, shows the box and relabels
        // the button.
        if (++ticks < 3) return;
        KillTimer(3599);
        MessageBox("Data file convert complete.", "Data File Convert", MB_ICONINFORMATION);
        SetDlgItemText(3543, "OK");
    }
    void OnStop() { EndDialog(IDOK); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Progress, CDialog)
    ON_WM_TIMER()
    ON_BN_CLICKED(3543, OnStop)
END_MESSAGE_MAP()

TEST(ScriptedDriver, TimersFireOnRequestWithoutWaiting) {
    Progress p;
    ScriptedDriver d;
    ReportFailures(d);
    // Ticks(2) leaves ticks at 2 and the label at "Stop"; RunTimers then delivers the third tick,
    // whose box is answered by the next line.
    d.In(3511).Ticks(2).ExpectText(3543, "Stop").RunTimers();
    d.Answer(IDOK, "complete");
    d.In(3511).ExpectText(3543, "OK").Click(3543);
    EXPECT_EQ(RunWith(p, d), IDOK);
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(p.ticks, 3);

    Progress q;
    ScriptedDriver e;
    // Two rounds bring ticks only to 2, so timer 3599 is still armed and the driver fails with
    // "still armed after 2 rounds".
    e.In(3511).RunTimers(2);
    EXPECT_EQ(RunWith(q, e), IDCANCEL);
    ASSERT_FALSE(e.Failures().empty());
    EXPECT_NE(e.Failures()[0].find("still armed after 2 rounds"), std::string::npos) << e.Failures()[0];
}

// A dialog closed by messages that a worker thread posts, as a generation thread does.
class Generating : public CDialog {
public:
    // The only control is the static 6634, so nothing but the posted messages can close this
    // dialog.
    Generating() : CDialog(Tpl(6633, "Generating", {{6634, "static", "Please wait - generating files..."}})) {}
    // A joinable std::thread that is destroyed calls std::terminate, so the worker is joined
    // first.
    ~Generating() override {
        if (worker.joinable()) worker.join();
    }
    std::thread worker;

protected:
    BOOL OnInitDialog() override {
        // Only the handle is captured, so the worker never touches the dialog object itself.
        HWND me = m_hWnd;
        worker = std::thread([me] {
            // Static storage keeps the posted pointer valid after the worker ends, until the UI
            // thread reads it in OnProgress.
            static const char kStep[] = "Screenset";
            zv::ui::PostMessage(me, WM_USER + 100, 0, reinterpret_cast<LPARAM>(kStep));
            // Posted after the progress message, so the label is set before OnDone ends the
            // dialog.
            zv::ui::PostMessage(me, WM_USER + 101, 0, 0);
        });
        return CDialog::OnInitDialog();
    }
    LRESULT OnProgress(WPARAM, LPARAM text) {
        // Turns the LPARAM back into the worker's string, giving "Generating - Screenset".
        SetDlgItemText(6634, std::string("Generating - ") + reinterpret_cast<const char*>(text));
        return 0;
    }
    LRESULT OnDone(WPARAM, LPARAM) {
        EndDialog(IDOK);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Generating, CDialog)
    ON_MESSAGE(WM_USER + 100, OnProgress)
    ON_MESSAGE(WM_USER + 101, OnDone)
END_MESSAGE_MAP()

TEST(ScriptedDriver, WaitDeliversMessagesPostedByAnotherThread) {
    Generating g;
    ScriptedDriver d;
    ReportFailures(d);
    // Wait delivers the worker's posted messages; OnDone's EndDialog ends the modal loop with
    // IDOK.
    d.In(6633).Wait(5000);
    EXPECT_EQ(RunWith(g, d), IDOK);
    EXPECT_TRUE(d.Finish()) << d.Report();
}

TEST(ScriptedDriver, FileAndFolderAnswersAreCheckedLikeThePlatformsDialogs) {
    namespace fs = std::filesystem;
    // Naming the folder by process id keeps concurrent test runs from sharing it.
    fs::path dir = fs::temp_directory_path() / ("ui-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // tools.scr must exist so the OFN_FILEMUSTEXIST open accepts the answer "tools".
    std::ofstream((dir / "tools.scr").string()) << "Sub A\n";

    ScriptedDriver d;
    ReportFailures(d);
    // The four answers are used in order: the save, the first open, the second open and the folder
    // browse.
    d.ChooseFile((dir / "NewSet").string());
    d.ChooseFile((dir / "tools").string());
    d.CancelFile();
    d.ChooseFolder(dir.string());
    {
        ModalDriverScope scope(d);
        // FALSE makes this a save dialog; the default extension "gs" turns the answer "NewSet"
        // into NewSet.gs.
        CFileDialog save(FALSE, "gs", "NewSet.gs", OFN_HIDEREADONLY, "Screensets (*.gs)|*.gs||");
        ASSERT_EQ(save.DoModal(), IDOK);
        EXPECT_EQ(save.GetPathName(), (dir / "NewSet.gs").string()) << "the default extension is added";
        EXPECT_EQ(save.GetFileTitle(), "NewSet");
        EXPECT_EQ(save.GetFileExt(), "gs");

        // "tools" plus the default extension "scr" gives tools.scr, which exists, so the answer is
        // accepted.
        CFileDialog open(TRUE, "scr", "*.scr", OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
        ASSERT_EQ(open.DoModal(), IDOK);
        EXPECT_EQ(open.GetFileName(), "tools.scr");
        // The third answer, CancelFile, makes the same dialog return IDCANCEL.
        EXPECT_EQ(open.DoModal(), IDCANCEL);

        std::string folder;
        EXPECT_TRUE(BrowseForFolder(nullptr, "Select default script directory", folder));
        EXPECT_EQ(folder, dir.string());
    }
    EXPECT_TRUE(d.Finish()) << d.Report();

    ScriptedDriver e;
    e.ChooseFile((dir / "missing.scr").string());
    {
        ModalDriverScope scope(e);
        // missing.scr does not exist under OFN_FILEMUSTEXIST, so the answer is refused as the
        // platform would, a failure is recorded and DoModal returns IDCANCEL.
        CFileDialog open(TRUE, "scr", nullptr, OFN_FILEMUSTEXIST);
        EXPECT_EQ(open.DoModal(), IDCANCEL);
    }
    ASSERT_FALSE(e.Failures().empty());
    EXPECT_NE(e.Failures()[0].find("does not exist"), std::string::npos) << e.Failures()[0];
    fs::remove_all(dir);
}

TEST(ScriptedDriver, PopupMenuChoicesByPath) {
    MenuRequest menu;
    // Item paths use "/" between submenu levels; the third field is false for "Current Line",
    // which the loop below shows cannot be chosen.
    menu.items = {{16, "Current File (single)/All", true}, {21, "Project/Drive", true}, {112, "Current Line", false}};
    ScriptedDriver d;
    ReportFailures(d);
    d.ChooseMenu("Project/Drive").CancelMenu();
    {
        ModalDriverScope scope(d);
        // The path chooses id 21, and the CancelMenu step that follows yields 0.
        EXPECT_EQ(TrackMenu(menu), 21u);
        EXPECT_EQ(TrackMenu(menu), 0u);
    }
    EXPECT_TRUE(d.Finish()) << d.Report();

    // One disabled item and one path that does not exist: each returns 0 with exactly one failure
    // naming the path.
    for (const char* bad : {"Current Line", "Project/Base"}) {
        ScriptedDriver e;
        e.ChooseMenu(bad);
        ModalDriverScope scope(e);
        EXPECT_EQ(TrackMenu(menu), 0u);
        ASSERT_EQ(e.Failures().size(), 1u);
        EXPECT_NE(e.Failures()[0].find(bad), std::string::npos) << e.Failures()[0];
    }
}

TEST(ModalDriver, WithoutOneBoxesAndDialogsFailAsThePlatformDoes) {
    // With no scope alive, no driver is installed: boxes give 0, menus 0, file dialogs IDCANCEL
    // and dialogs -1.
    EXPECT_EQ(GetModalDriver(), nullptr);
    EXPECT_EQ(AfxMessageBox("x"), 0);
    EXPECT_EQ(TrackMenu(MenuRequest{}), 0u);
    EXPECT_EQ(GetAppTitle(), "ui_tests") << "the program's name until the host sets a title";
    CFileDialog f(TRUE);
    EXPECT_EQ(f.DoModal(), IDCANCEL);
    Outer o;
    EXPECT_EQ(o.DoModal(), -1);
}

}  // namespace
}  // namespace zv::ui

// The wizard driven page by page by a scripted user, with the real generator stand-in and designer process.
#include "fixture.h"

#include <base/registry.h>
#include <base/sync.h>
#include <designer/handoff.h>
#include <langrt/langrt.h>

#include <cstring>
#include <filesystem>
#include <future>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zv::setbuilder::testing {
namespace {

using ui::IDNO;
using ui::IDOK;
using ui::IDYES;
// Bits for the wizard's Back and Next buttons. ExpectWizardButtons compares the whole button set,
// so kBack alone means Next is disabled, and 0 means neither button is enabled.
constexpr DWORD kBack = ui::PSWIZB_BACK;
constexpr DWORD kBackNext = ui::PSWIZB_BACK | ui::PSWIZB_NEXT;

// The run ends by Cancel on `page`, confirmed.
void CancelOn(ui::ScriptedDriver& d, unsigned page) {
    d.In(page).Cancel();
    // Answering IDYES confirms the cancel. Every run that ends through this helper is expected to
    // return 1 from RunWizard.
    d.Answer(IDYES, "You have not finished");
}

// Tests that attach without an SQL assistant script this answer first, because each such run
// reports the missing assistant with a message before any page can be driven.
void NoAssistant(ui::ScriptedDriver& d) {
    d.Answer(IDOK, "SQL assistant is not available");
}

// The name is built from this process's id and the mapping handle, so it finds only hand-offs made
// by this process. Opening it read-only tests whether the shared memory still exists and changes
// nothing.
bool MappingExists(std::uint32_t mapping) {
    const int fd =
        shm_open(designer::HandoffMappingName(static_cast<std::uint32_t>(getpid()), mapping).c_str(), O_RDONLY, 0);
    // shm_open fails once the hand-off's memory has been unlinked, and that failure is what the
    // tests read as released.
    if (fd < 0) return false;
    close(fd);
    return true;
}

TEST_F(SetbuilderTest, AScreensetWithoutDataAccessIsGeneratedAndHandedToTheDesigner) {
    CSetbuilderFrag& frag = Attach();
    const std::string gs = Path("Orders.gs");
    // The answer is scripted before the page steps because the message comes before the sheet
    // does.
    NoAssistant(Driver());
    // On the first page the name edit starts as NewSet.gs in the project folder. Only Next is
    // enabled, since there is no page to go back to.
    Driver().In(6604).ExpectText(6608, dir_ + "/project/NewSet.gs").ExpectWizardButtons(ui::PSWIZB_NEXT);
    Driver().In(6604).SetText(6608, gs).Next();
    // Clicking 6609 switches the prompt to MDI children. The count "0" is then accepted, which
    // block byte 258 confirms below.
    Driver().In(6605).Click(6609).ExpectText(6611, "Enter the number of MDI children:").SetText(6608, "0").Next();
    // Without an assistant the data-access check 6613 is hidden.
    Driver().In(6606).ExpectVisible(6613, false).Check(6610).Check(6609).Next();
    // Choosing FWDIR sets byte 265 + 4 of the block, as checked below.
    Driver().In(6615).Choose(6608, "FWDIR").Next();
    Driver().In(6616).ExpectChecked(6608).ExpectChecked(6613).Next();
    Driver().In(6618).ExpectText(6609, Path("Orders.cbl")).ExpectVisible(6611, false).Next();
    // The summary lists only the items this run chose, each path after a tab and each line ending
    // in CR LF. A run without a skeleton program ends its list right after the window items.
    Driver().In(6619).ExpectText(6622,
                                 "A new screenset will be written to:\r\n\t" + gs +
                                     "\r\n\r\nThe following screenset items will be generated:\r\n\r\n"
                                     "\tWindow(s)\r\n\tClass library objects/data\r\n\tFormwright Extension data\r\n"
                                     "\tRun-time options dialog\r\n"
                                     "\r\nA skeleton COBOL program will be written to:\r\n\t" +
                                     Path("Orders.cbl"));
    Driver().In(6619).Finish();
    // The progress dialog 6633 is given up to 10000 ms to close by itself once generation ends.
    Driver().In(6633).Wait(10000);
    // Both outputs start non-zero so the test can see RunWizard clearing them in mode 0.
    std::uint32_t pid = 1;
    HANDLE mapping = 1;
    EXPECT_EQ(frag.RunWizard(0, &pid, &mapping, "ignored"), 0);
    EXPECT_EQ(pid, 0u);  // mode 0 hands nothing to the caller
    EXPECT_EQ(mapping, 0u);

    // The designer writes what it was handed into a report. An empty value after data-access and
    // "columns 0" show that no table was involved.
    const std::string report = DesignerReport();
    EXPECT_EQ(report, "new screenset " + gs +
                          "\nmdi 1\nactivex 0\nspin-button 1\nstatus-bar 0\ntool-bar 1\ntree-view 0\nsql 0\ngrid 0\n"
                          "skeleton " +
                          Path("Orders.cbl") + "\ndata-access \ncolumns 0\n");
    EXPECT_TRUE(WaitHandoffReleased());
    EXPECT_TRUE(Exists(gs));
    EXPECT_TRUE(Exists(Path("Orders.cbl")));

    // Exactly one new-screenset block of 800 bytes is recorded when no columns follow it. The
    // empty generator call list shows that no data-access program was asked for.
    const auto blocks = designer::RecordedNewsetBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].size(), 800u);
    EXPECT_EQ(blocks[0][257], 1);  // MDI
    EXPECT_EQ(blocks[0][258], 0);  // "0" windows is accepted
    EXPECT_EQ(blocks[0][259], 1);
    EXPECT_EQ(blocks[0][265 + 4], 1);  // FWDIR, the fifth extension
    EXPECT_TRUE(designer::RecordedGeneratorCalls().empty());
}

// Browse buttons, the MDI labels, and a run that generates no skeleton program.
TEST_F(SetbuilderTest, BrowsingForNamesAndLeavingOutTheSkeleton) {
    CSetbuilderFrag& frag = Attach();
    NoAssistant(Driver());
    // Browse asks for a file through the driver, which hands back Picked. The dialog's default
    // extension turns that into Picked.gs.
    Driver().In(6604).Click(6609);
    Driver().ChooseFile(Path("Picked"));
    // Clearing the name edit disables both wizard buttons, so an empty name can never be taken
    // past this page.
    Driver().In(6604).ExpectText(6608, Path("Picked.gs")).SetText(6608, "").ExpectWizardButtons(0);
    Driver().In(6604).SetText(6608, Path("Picked.gs")).Next();
    // The label follows the choice between 6609 and 6610, and the count edit 6608 gets the focus
    // after the click.
    Driver().In(6605).Click(6609).ExpectText(6611, "Enter the number of MDI children:").ExpectFocus(6608);
    Driver().In(6605).Click(6610).ExpectText(6611, "Enter the number of primary windows required:").Next();
    Driver().In(6606).Next();
    Driver().In(6615).Next();
    // With both 6608 and 6613 unchecked here, block byte 283 stays 0 below.
    Driver().In(6616).Check(6608, false).Check(6613, false).Next();
    Driver().In(6618).Click(6610);
    Driver().ChooseFile(Path("Skel"));
    // Unchecking 6608 disables both the name edit and its Browse button. The chosen Skel.cbl is
    // then neither written nor handed over.
    Driver().In(6618).ExpectText(6609, Path("Skel.cbl")).Check(6608, false).ExpectEnabled(6609, false);
    Driver().In(6618).ExpectEnabled(6610, false).ExpectWizardButtons(kBackNext).Next();
    Driver().In(6619).ExpectText(6622, "A new screenset will be written to:\r\n\t" + Path("Picked.gs") +
                                           "\r\n\r\nThe following screenset items will be generated:\r\n\r\n"
                                           "\tWindow(s)\r\n");
    Driver().In(6619).Finish();
    Driver().In(6633).Wait(10000);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 0);
    // The two Browse buttons ask for a file to save: a screenset, then a COBOL program, each with its filter
    // and default extension, starting from the name in the edit.
    const auto& asked = Driver().FileRequests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(asked[0].open);
    EXPECT_EQ(asked[0].filter, "Screensets (*.gs)|*.gs|All Files (*.*)|*.*||");
    EXPECT_EQ(asked[0].defaultExtension, "gs");
    EXPECT_EQ(asked[0].flags, ui::OFN_HIDEREADONLY);
    EXPECT_EQ(asked[0].initialName, Path("project/NewSet.gs"));
    EXPECT_FALSE(asked[1].open);
    EXPECT_EQ(asked[1].filter, "COBOL Source Code (*.cbl)|*.cbl|All Files (*.*)|*.*||");
    EXPECT_EQ(asked[1].defaultExtension, "cbl");
    EXPECT_EQ(asked[1].flags, ui::OFN_HIDEREADONLY);
    EXPECT_EQ(asked[1].initialName, Path("Picked.cbl"));
    // With no skeleton the report line is "skeleton " with an empty path.
    EXPECT_NE(DesignerReport().find("\nskeleton \n"), std::string::npos);
    const auto blocks = designer::RecordedNewsetBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0][283], 0);  // no run-time option
    EXPECT_EQ(blocks[0][284], 0);  // no skeleton program
    EXPECT_FALSE(Exists(Path("Skel.cbl")));
    EXPECT_TRUE(WaitHandoffReleased());
}

// Every check keeps the user on its page with its message.
TEST_F(SetbuilderTest, EachCheckKeepsTheUserOnThePage) {
    // Each case names the files that must exist, scripts the steps up to the refused Next, and
    // names the answer and message. It also names the page the user must still be on afterwards,
    // where the run is cancelled.
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::function<void(SetbuilderTest&, ui::ScriptedDriver&)> steps;
        int answer;
        std::string message;
        unsigned page;
    };
    // The path has 5 + 300 + 3 = 308 characters, past the 255 the name checks allow.
    const std::string longPath = "/tmp/" + std::string(300, 'p') + ".gs";
    const std::vector<Case> cases = {
        {"existing screenset",
         {"S.gs"},
         [](SetbuilderTest& t, ui::ScriptedDriver& d) { d.In(6604).SetText(6608, t.Path("S.gs")).Next(); },
         IDNO,
         "already exists",
         6604},
        {"name too long",
         {},
         [&](SetbuilderTest&, ui::ScriptedDriver& d) { d.In(6604).SetText(6608, longPath).Next(); },
         IDOK,
         "at most 255 characters",
         6604},
        {"window count not a digit",
         {},
         [](SetbuilderTest& t, ui::ScriptedDriver& d) {
             d.In(6604).SetText(6608, t.Path("S.gs")).Next();
             d.In(6605).SetText(6608, "x").Next();
         },
         IDOK,
         "between 0 and 9 inclusive",
         6605},
        {"existing spin button program",
         {"Sspinbtn.cbl"},
         [](SetbuilderTest& t, ui::ScriptedDriver& d) {
             d.In(6604).SetText(6608, t.Path("S.gs")).Next();
             d.In(6605).Next();
             d.In(6606).Check(6610).Next();
         },
         IDNO,
         "The spin button control program ",
         6606},
        {"existing tool bar program",
         {"Stbar.cbl"},
         [](SetbuilderTest& t, ui::ScriptedDriver& d) {
             d.In(6604).SetText(6608, t.Path("S.gs")).Next();
             d.In(6605).Next();
             d.In(6606).Check(6609).Next();
         },
         IDNO,
         "The toolbar control program ",
         6606},
        {"existing skeleton program",
         {"S.cbl"},
         [](SetbuilderTest& t, ui::ScriptedDriver& d) {
             d.In(6604).SetText(6608, t.Path("S.gs")).Next();
             d.In(6605).Next();
             d.In(6606).Next();
             d.In(6615).Next();
             d.In(6616).Next();
             d.In(6618).Next();
         },
         IDNO,
         "The file ",
         6618},
        {"skeleton name too long",
         {},
         [&](SetbuilderTest& t, ui::ScriptedDriver& d) {
             d.In(6604).SetText(6608, t.Path("S.gs")).Next();
             d.In(6605).Next();
             d.In(6606).Next();
             d.In(6615).Next();
             d.In(6616).Next();
             d.In(6618).SetText(6609, longPath).Next();
         },
         IDOK,
         "at most 255 characters",
         6618},
    };
    // One attachment serves every case. Each case gets its own driver, so one case's script cannot
    // run on into the next.
    Attach();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The files are written before the run so that the existence checks find them.
        for (const std::string& f : c.files) WriteFile(f);
        ui::ScriptedDriver d;
        // Failures are reported with the case's name, so a script mismatch points to the case that
        // caused it.
        d.OnFailure([&](const std::string& why) { ADD_FAILURE() << c.name << ": " << why; });
        NoAssistant(d);
        c.steps(*this, d);
        // The refused Next is followed by its message and this answer, and only then by the
        // cancel. The user therefore has to be left on c.page for CancelOn to match.
        d.Answer(c.answer, c.message);
        CancelOn(d, c.page);
        // The scope installs d as the driver for modal dialogs only while this iteration runs.
        ui::ModalDriverScope scope(d);
        // Mode 1 is used with non-zero outputs so the test can see a cancelled run clearing them.
        std::uint32_t pid = 9;
        HANDLE mapping = 9;
        EXPECT_EQ(Fragment().RunWizard(1, &pid, &mapping, nullptr), 1);
        EXPECT_EQ(pid, 0u);
        EXPECT_EQ(mapping, 0u);
        // Finish is expected to succeed, with d.Report() printed when it does not.
        EXPECT_TRUE(d.Finish()) << d.Report();
        EXPECT_FALSE(Fragment().HasHandoff());
        // Four later cases also use S.gs. Leaving S.gs behind would make their first Next stop at
        // the "already exists" question, so every case removes its files again.
        for (const std::string& f : c.files) std::filesystem::remove(Path(f));
    }
    EXPECT_TRUE(designer::RecordedNewsetBlocks().empty()) << "a page wrote something";
}

TEST_F(SetbuilderTest, CancelAsksFirstAndNoStaysInTheWizard) {
    CSetbuilderFrag& frag = Attach();
    NoAssistant(Driver());
    Driver().In(6604).Next();
    Driver().In(6605).Cancel();
    Driver().Answer(IDNO, "Are you sure you want to cancel?");
    // After No the wizard stays on 6605 with both buttons. Emptying the count edit disables Next,
    // leaving only Back.
    Driver().In(6605).ExpectWizardButtons(kBackNext).SetText(6608, "").ExpectWizardButtons(kBack);
    CancelOn(Driver(), 6605);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
    EXPECT_FALSE(frag.HasHandoff());
}

TEST_F(SetbuilderTest, DataAccessForcesTheStatusBarAndActiveXExplainsItself) {
    // Attach(true) supplies an SQL assistant, so no unavailable-assistant message is scripted.
    CSetbuilderFrag& frag = Attach(true);
    assistant_.SetQuery("T", {Column("ID", 4, 10, true, true)});
    Driver().In(6604).Next();
    Driver().In(6605).Next();
    // Checking data access (6613) forces the status bar (6608) on and locks it. Unchecking 6613
    // unlocks it and clears it again.
    Driver().In(6606).ExpectVisible(6613).Check(6613).ExpectChecked(6608).ExpectEnabled(6608, false);
    Driver().In(6606).Check(6613, false).ExpectChecked(6608, false).ExpectEnabled(6608);
    Driver().In(6606).Check(6608).Check(6613).Check(6613, false).ExpectChecked(6608);  // it had been checked
    // Checking ActiveX (6612) shows an explanation, answered with IDOK.
    Driver().In(6606).Check(6612);
    Driver().Answer(IDOK, "ActiveX property dialog");
    CancelOn(Driver(), 6606);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
}

TEST_F(SetbuilderTest, ANewScreensetNameAsksAgainAboutControlPrograms) {
    CSetbuilderFrag& frag = Attach();
    // Both control programs exist beforehand, so each screenset name, A and then B, meets an
    // existing spin-button program.
    WriteFile("Aspinbtn.cbl");
    WriteFile("Bspinbtn.cbl");
    NoAssistant(Driver());
    Driver().In(6604).SetText(6608, Path("A.gs")).Next();
    Driver().In(6605).Next();
    Driver().In(6606).Check(6610).Next();
    // IDYES keeps the existing file and lets the wizard move on to 6615.
    Driver().Answer(IDYES, "spin button control program " + Path("Aspinbtn.cbl"));
    Driver().In(6615).Back();
    Driver().In(6606).Next();  // the same name: no question again
    Driver().In(6615).Back();
    Driver().In(6606).Back();
    Driver().In(6605).Back();
    Driver().In(6604).SetText(6608, Path("B.gs")).Next();
    Driver().In(6605).Next();
    Driver().In(6606).Next();
    // The spin-button check from the first pass is still on, so the new name B asks about
    // Bspinbtn.cbl as soon as 6606 is left.
    Driver().Answer(IDYES, "spin button control program " + Path("Bspinbtn.cbl"));
    CancelOn(Driver(), 6615);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
}

// A table whose primary key the user left out: the key column is added, the key page is skipped, and the
// generator gets the query, the program name and the credentials.
TEST_F(SetbuilderTest, AnOmittedKeyColumnIsAddedAndTheKeyPageSkipped) {
    CSetbuilderFrag& frag = Attach(true);
    // ORDER_ID is a key column the user left unselected, which is the case this test drives.
    assistant_.SetQuery("ORDERS", {Column("ORDER_ID", 4, 10, false, true), Column("CUSTOMER", 12, 30),
                                   Column("AMOUNT", 3, 9, true, false, 2)});
    // The count of live object-runtime instances is taken before the run. It must be the same
    // afterwards, so every object made for the generator call is gone.
    const std::size_t liveBefore = objrt::live_instances();
    const std::string gs = Path("Orders.gs");
    ThroughPage3(gs, true);
    // The grid choice 6609 is checked by default. Next from the query page adds the omitted key
    // column and goes straight to 6615, past the key page 6623.
    Driver().In(6630).ExpectChecked(6609).ExpectWizardButtons(kBackNext).Ticks(1).Next();
    Driver().Answer(IDOK, "The omitted Primary-Key column(s) have been added");
    Driver().In(6615).Back();
    Driver().In(6630).Next();  // now nothing is missing: no message, still past the key page
    Driver().In(6615).Next();
    Driver().In(6616).Next();
    // The data-access program edit 6611 appears only with data access, and it is named after the
    // grid interface.
    Driver().In(6618).ExpectVisible(6611).ExpectText(6611, Path("GridESQL.cbl")).Next();
    Driver().In(6619).Finish();
    Driver().In(6633).Wait(10000);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 0);
    // The assistant is prepared once and shown once in this run.
    EXPECT_EQ(assistant_.prepares, 1);
    EXPECT_EQ(assistant_.windows, 1);

    const auto columns = assistant_.Columns();
    ASSERT_EQ(columns.size(), 3u);
    // Column 0 is ORDER_ID, now selected after the wizard added it.
    EXPECT_TRUE(columns[0].selected);

    const std::string report = DesignerReport();
    EXPECT_NE(report.find("sql 1\ngrid 1\n"), std::string::npos) << report;
    // The column's name reaches the designer with its underscore turned into a space, and the
    // columns are numbered from 1.
    EXPECT_NE(report.find("columns 3\ncolumn 1 \"ORDER ID\" display 160 type 131 width 0\n"
                          "column 2 \"CUSTOMER\" display 160 type 135 width 30\n"
                          "column 3 \"AMOUNT\" display 120 type 133 width 0\n"),
              std::string::npos)
        << report;

    const auto calls = designer::RecordedGeneratorCalls();
    ASSERT_EQ(calls.size(), 1u);
    const designer::GeneratorRecord& g = calls[0];
    // The generator receives the program name from 6611, the screenset's base name without its
    // extension, the assistant's connect string and table, and interface type 1 for the grid.
    EXPECT_EQ(g.programName, Path("GridESQL.cbl"));
    EXPECT_EQ(g.baseName, "Orders");
    EXPECT_EQ(g.connectString, assistant_.connect);
    EXPECT_EQ(g.table, "ORDERS");
    EXPECT_EQ(g.interfaceType, 1u);
    EXPECT_NE(g.progressWindow, 0u);
    EXPECT_EQ(g.screensetPath.substr(0, gs.size() + 1), gs + std::string(1, '\0').substr(0, 0));
    // The credentials are three 50-byte fields at offsets 0, 50 and 100, each read up to its NUL.
    // A 49-character limit per field therefore leaves room for the terminator.
    ASSERT_EQ(g.credentials.size(), 150u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.credentials.data())), "Orders");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.credentials.data() + 50)), "clerk");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.credentials.data() + 100)), "s3cret");
    EXPECT_EQ(g.params.size(), 296u);
    EXPECT_EQ(objrt::ref_at(g.params.data(), 20), assistant_.collection);
    EXPECT_EQ(objrt::ref_at(g.params.data(), 24), assistant_.kind4);
    EXPECT_EQ(objrt::ref_at(g.params.data(), 28), assistant_.kind5);
    // The text objects made for the call are gone again, the password's with them.
    EXPECT_EQ(objrt::live_instances(), liveBefore);
    EXPECT_FALSE(objrt::is_live(objrt::ref_at(g.params.data(), 12)));
    EXPECT_TRUE(Exists(Path("GridESQL.cbl")));
    EXPECT_TRUE(Exists(Path("rowclln.cbl")));
    EXPECT_FALSE(Exists(Path("dalistbx.cbl")));
    // The password reaches the generator only through the credentials, and the generated program
    // never contains it.
    EXPECT_EQ(ReadFile(Path("GridESQL.cbl")).find("s3cret"), std::string::npos);
    // The hand-off has to be let go after the designer takes it over.
    EXPECT_TRUE(WaitHandoffReleased());
}

// A table without a primary key: the user marks the key columns on the key page; with a list box the columns
// travel to fwnewss with their key bytes.
TEST_F(SetbuilderTest, ATableWithoutKeyLeadsToTheKeyPage) {
    CSetbuilderFrag& frag = Attach(true);
    assistant_.SetQuery("ITEMS", {Column("ID", 4), Column("NAME", 12, 30), Column("PRICE", 3, 9, true, false, 2),
                                  Column("NOTE", 12, 80, false)});
    // The second argument of ThroughPage3 is true here because the data-access path is taken.
    ThroughPage3(Path("Items.gs"), true);
    // The tool bars' tips, as the pointer resting on each button asks for them (none for a button not there).
    const auto tips = [](ui::CWnd& sheet, int bar, std::initializer_list<int> buttons) {
        std::vector<std::string> out;
        ui::CPropertyPage* page = static_cast<ui::CPropertySheet&>(sheet).GetActivePage();
        auto* toolBar = page ? dynamic_cast<ui::CToolBarCtrl*>(page->GetDlgItem(bar)) : nullptr;
        for (int b : buttons) out.push_back(toolBar ? toolBar->GetToolTipText(b) : "<no tool bar>");
        return out;
    };
    std::vector<std::string> queryTips, keyTips;
    Driver().In(6630).Inspect([&](ui::CWnd& w) { queryTips = tips(w, 6660, {36300, 36301, 36310}); });
    // Choosing the list box (6608) with a table that has no key leads to the key page 6623 after
    // the message.
    Driver().In(6630).Click(6608).Next();
    Driver().Answer(IDOK, "No Primary-Key information has been found");
    Driver().In(6623).Inspect([&](ui::CWnd& w) { keyTips = tips(w, 6671, {36310, 36300}); });
    Driver().In(6623).ExpectEnabled(6671).Next();
    // A Next before any key is marked is refused with this message, and the user stays on 6623.
    Driver().Answer(IDOK, "At least one column must be selected.");
    // Keys are toggled three ways: by choosing NAME and pressing tool button 36310, by
    // double-clicking PRICE, and by double-clicking ID twice.
    Driver().In(6623).Choose(6608, "NAME").ClickToolButton(6671, 36310).DoubleClick(6608, "PRICE");
    Driver().In(6623).DoubleClick(6608, "ID").DoubleClick(6608, "ID").Next();
    Driver().In(6615).Back();
    Driver().In(6623).Next();
    Driver().In(6615).Next();
    Driver().In(6616).Next();
    // The list-box interface suggests LBoxESQL.cbl instead of GridESQL.cbl.
    Driver().In(6618).ExpectText(6611, Path("LBoxESQL.cbl")).Next();
    Driver().In(6619).Finish();
    Driver().In(6633).Wait(10000);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(queryTips, (std::vector<std::string>{"Start a new query", "Run query using current selections", ""}));
    EXPECT_EQ(keyTips, (std::vector<std::string>{"Toggle Primary Key", ""}));

    const auto blocks = designer::RecordedNewsetBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    const auto& b = blocks[0];
    EXPECT_EQ(b[797], 1);
    EXPECT_EQ(b[798], 0);
    // Byte 799 holds the entry count. Three entries match the three selected columns, since NOTE
    // was left unselected.
    ASSERT_EQ(b[799], 3);
    const std::uint8_t entries[] = {0,   6,   0,   10,  0, 0, 0, 3, 'I', 'D', 0, 1, 0, 0,   30,  0,   0,   0,   5,
                                    'N', 'A', 'M', 'E', 0, 1, 6, 0, 7,   0,   2, 0, 6, 'P', 'R', 'I', 'C', 'E', 0};
    // The column entries follow the fixed 800 bytes and are compared byte for byte with the
    // expected table.
    ASSERT_EQ(b.size(), 800u + sizeof entries);
    EXPECT_EQ(0, std::memcmp(b.data() + 800, entries, sizeof entries));
    EXPECT_NE(DesignerReport().find("grid 0\n"), std::string::npos);
    EXPECT_TRUE(Exists(Path("dalistbx.cbl")));
    EXPECT_TRUE(Exists(Path("dawindow.cbl")));
    EXPECT_TRUE(WaitHandoffReleased());
}

// A column at a position beyond the 256 key flags can be marked as a key on the key page, but never becomes one;
// one within them does.
TEST_F(SetbuilderTest, AKeyMarkedBeyondPosition256IsNotAKeyColumn) {
    CSetbuilderFrag& frag = Attach(true);
    std::vector<QueryColumn> columns;
    // Only C0 and C299 are selected, so two entries follow the block. Position 299 lies past the
    // 256 key flags.
    for (int i = 0; i < 300; ++i) columns.push_back(Column("C" + std::to_string(i), 4, 10, i == 0 || i == 299));
    assistant_.SetQuery("WIDE", columns);
    ThroughPage3(Path("Wide.gs"), true);
    Driver().In(6630).Click(6608).Next();
    Driver().Answer(IDOK, "No Primary-Key information has been found");
    Driver().In(6623).DoubleClick(6608, "C0").DoubleClick(6608, "C299").Next();
    Driver().In(6615).Next();
    Driver().In(6616).Next();
    Driver().In(6618).Next();
    Driver().In(6619).Finish();
    Driver().In(6633).Wait(10000);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 0);

    const auto blocks = designer::RecordedNewsetBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    const auto& b = blocks[0];
    ASSERT_EQ(b[799], 2);
    // Two entries of an integer column: key byte, kind and sizes, name length + 1, the name.
    ASSERT_EQ(b.size(), 800u + (8 + 3) + (8 + 5));
    EXPECT_EQ(b[800], 1) << "C0 is a key column";
    EXPECT_EQ(std::string(b.begin() + 808, b.begin() + 810), "C0");
    EXPECT_EQ(b[811], 0) << "C299 was marked, but lies beyond the key flags";
    EXPECT_EQ(std::string(b.begin() + 819, b.begin() + 823), "C299");
    EXPECT_TRUE(WaitHandoffReleased());
}

// When the column block cannot be allocated the user is told "Memory allocation error." and nothing is generated
// or handed to the designer.
TEST_F(SetbuilderTest, AColumnBlockThatCannotBeAllocatedGeneratesNothing) {
    CSetbuilderFrag& frag = Attach(true);
    assistant_.SetQuery("ITEMS", {Column("ID", 4, 10, true, true), Column("NAME", 12, 30)});
    // The failure switch is set before the run and cleared after it, so no later test meets it.
    FailColumnBlockForTesting(1);
    ThroughPage3(Path("Items.gs"), true);
    Driver().In(6630).Click(6608).Next();
    FinishFromExtensions();
    Driver().Answer(IDOK, "Memory allocation error.");
    // The return value is not checked. The test relies on the message and on nothing being
    // recorded or written.
    frag.RunWizard(0, nullptr, nullptr, nullptr);
    FailColumnBlockForTesting(0);
    EXPECT_TRUE(designer::RecordedNewsetBlocks().empty());
    EXPECT_FALSE(frag.HasHandoff());
    EXPECT_FALSE(Exists(Path("Items.gs")));
}

// When the hand-off's shared memory cannot be made the user is told "Unable to allocate shared memory.": the
// screenset is made, but neither the data-access program nor a hand-off to the designer.
TEST_F(SetbuilderTest, NoSharedMemoryForTheHandoffMakesNoDataAccessProgram) {
    CSetbuilderFrag& frag = Attach(true);
    assistant_.SetQuery("ITEMS", {Column("ID", 4, 10, true, true), Column("NAME", 12, 30)});
    // Only the hand-off's mapping fails. The screenset block is still made, but the generator is
    // never called.
    FailHandoffMappingForTesting(1);
    ThroughPage3(Path("Items.gs"), true);
    Driver().In(6630).Click(6608).Next();
    FinishFromExtensions();
    Driver().Answer(IDOK, "Unable to allocate shared memory.");
    frag.RunWizard(0, nullptr, nullptr, nullptr);
    FailHandoffMappingForTesting(0);
    EXPECT_EQ(designer::RecordedNewsetBlocks().size(), 1u) << "the screenset is made";
    EXPECT_TRUE(designer::RecordedGeneratorCalls().empty());
    EXPECT_FALSE(Exists(Path("GridESQL.cbl")));
    EXPECT_FALSE(frag.HasHandoff());
}

TEST_F(SetbuilderTest, TheDataPageRefusesAMissingOrUnusableQuery) {
    struct Case {
        const char* name;
        std::function<void(FakeSqlAssistant&)> query;
        std::string message;
    };
    std::vector<QueryColumn> many;
    // There are 256 selected columns, one more than the 255 that a one-byte entry count can hold.
    for (int i = 0; i < 256; ++i) many.push_back(Column("C" + std::to_string(i), 4, 10, true, i == 0));
    const std::vector<Case> cases = {
        {"no query", [](FakeSqlAssistant&) {}, "Please select a data source and table."},
        {"no column selected", [](FakeSqlAssistant& a) { a.SetQuery("T", {Column("A", 4, 10, false)}); },
         "At least one column must be selected."},
        {"user name too long",
         [](FakeSqlAssistant& a) {
             a.SetQuery("T", {Column("A", 4, 10, true, true)});
             // The user name has 60 characters, more than the 49 each credential field allows.
             a.connect = "DSN=x;UID=" + std::string(60, 'u') + ";PWD=p";
         },
         "too long (at most 49 characters each)"},
        {"more columns than an entry count holds", [&](FakeSqlAssistant& a) { a.SetQuery("T", many); },
         "At most 255 columns"},
    };
    Attach(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.query(assistant_);
        ui::ScriptedDriver d;
        d.OnFailure([&](const std::string& why) { ADD_FAILURE() << c.name << ": " << why; });
        d.In(6604).SetText(6608, Path("Q.gs")).Next();
        d.In(6605).Next();
        // Data access is checked so that the query page 6630 follows, where every case is refused.
        d.In(6606).Check(6613).Next();
        d.In(6630).Next();
        d.Answer(IDOK, c.message);
        CancelOn(d, 6630);
        ui::ModalDriverScope scope(d);
        EXPECT_EQ(Fragment().RunWizard(0, nullptr, nullptr, nullptr), 1);
        EXPECT_TRUE(d.Finish()) << d.Report();
        // The query is cleared and the connect string restored after each case, since the third
        // case lengthened the user name and later cases must not inherit it.
        assistant_.ClearQuery();
        assistant_.connect = "DSN=Orders;UID=clerk;PWD=s3cret;";
    }
}

TEST_F(SetbuilderTest, EachInterfaceTypeKeepsItsOwnEditedProgramName) {
    CSetbuilderFrag& frag = Attach(true);
    assistant_.SetQuery("T", {Column("ID", 4, 10, true, true)});
    ThroughPage3(Path("S.gs"), true);
    Driver().In(6630).Next();
    Driver().In(6615).Next();
    Driver().In(6616).Next();
    // The grid name edited to mygrid.cbl has to survive switching to the list box and back.
    Driver().In(6618).ExpectText(6611, Path("GridESQL.cbl")).SetText(6611, Path("mygrid.cbl")).Back();
    Driver().In(6616).Back();
    Driver().In(6615).Back();
    Driver().In(6630).Click(6608).Next();
    Driver().In(6615).Next();
    Driver().In(6616).Next();
    Driver().In(6618).ExpectText(6611, Path("LBoxESQL.cbl")).SetText(6611, Path("mylist.cbl"));
    // An empty program name disables Next. Typing the name again restores it before going Back.
    Driver().In(6618).SetText(6611, "").ExpectWizardButtons(kBack).SetText(6611, Path("mylist.cbl")).Back();
    Driver().In(6616).Back();
    Driver().In(6615).Back();
    Driver().In(6630).Click(6609).Next();
    Driver().In(6615).Next();
    Driver().In(6616).Next();
    // The grid's edited name comes back unchanged, while the list box keeps mylist.cbl separately.
    Driver().In(6618).ExpectText(6611, Path("mygrid.cbl")).Back();
    Driver().In(6616).Back();
    Driver().In(6615).Back();
    Driver().In(6630).Click(6608).Next();
    Driver().In(6615).Next();
    Driver().In(6616).Next();
    Driver().In(6618).ExpectText(6611, Path("mylist.cbl"));
    CancelOn(Driver(), 6618);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
}

TEST_F(SetbuilderTest, SupportProgramsAreConfirmedOncePerFolder) {
    CSetbuilderFrag& frag = Attach(true);
    assistant_.SetQuery("T", {Column("ID", 4, 10, true, true)});
    // Both support programs exist, so the first Next asks about each of them.
    WriteFile("rowclln.cbl");
    WriteFile("dawindow.cbl");
    ThroughPage3(Path("S.gs"), true);
    Driver().In(6630).Click(6608).Next();
    Driver().In(6615).Next();
    Driver().In(6616).Next();
    Driver().In(6618).Next();
    Driver().Answer(IDYES, "The file " + Path("rowclln.cbl") + " already exists");
    // Answering No to dawindow.cbl keeps the user on 6618, while the Yes for rowclln.cbl is
    // remembered for this folder.
    Driver().Answer(IDNO, "The file " + Path("dawindow.cbl") + " already exists");
    Driver().In(6618).Next();  // rowclln.cbl was answered for this folder already
    // Only dawindow.cbl is asked about again, since it is the program still unanswered.
    Driver().Answer(IDYES, Path("dawindow.cbl"));
    Driver().In(6619).Back();
    Driver().In(6618).Next();  // both answered: no question
    CancelOn(Driver(), 6619);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
}

// The busy flag's lock is released on every path: a second caller, on this thread or another, is told the
// wizard is in use at once instead of waiting for the lock.
TEST_F(SetbuilderTest, ASecondRunIsRefusedWhileTheWizardIsInUse) {
    CSetbuilderFrag& frag = Attach();
    // Time moves only while someone waits on the lock, so a caller that waited shows on the clock.
    base::FakeClock clock;
    base::ScopedDefaultClock fake(clock);
    std::atomic<bool> finished{false};
    // The timer thread moves the clock 500 ms whenever someone waits on it and polls every 2 ms. A
    // caller that waited would therefore show a non-zero time.
    std::thread timer([&] {
        while (!finished) {
            if (clock.waiters() > 0) clock.advance(base::Millis{500});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    NoAssistant(Driver());
    // The callback runs while the first run's sheet is up and the busy flag is set. The nested
    // call and a call from another thread each return 97 at once.
    Driver().In(6604).Inspect([&](ui::CWnd&) {
        EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 97);
        EXPECT_EQ(frag.IsBusy(), 1);
        auto other = std::async(std::launch::async, [&] { return frag.RunWizard(0, nullptr, nullptr, nullptr); });
        EXPECT_EQ(other.get(), 97);
        EXPECT_EQ(clock.now(), base::Millis{0});  // neither caller waited for the lock
    });
    // The timer is stopped before the scripted cancel ends the outer run.
    finished = true;
    timer.join();
    Driver().Answer(IDOK, "currently in use");
    CancelOn(Driver(), 6604);
    // The outer run ends by cancel with 1, and the busy flag is clear again.
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(frag.IsBusy(), 0);
}

TEST_F(SetbuilderTest, ALockThatCannotBeTakenIn5000MsGives96) {
    CSetbuilderFrag& frag = Attach();
    base::FakeClock clock;
    base::ScopedDefaultClock fake(clock);
    std::promise<void> taken, done;
    // The holder thread takes the busy lock and keeps it until done is set, so the run below can
    // never get it.
    std::thread holder([&] {
        frag.BusyLock().lock();
        taken.set_value();
        done.get_future().wait();
        frag.BusyLock().release();
    });
    // The test waits until the lock is surely held before the run starts.
    taken.get_future().wait();
    // Time moves only while someone waits on the lock.
    std::atomic<bool> finished{false};
    std::thread timer([&] {
        while (!finished) {
            if (clock.waiters() > 0) clock.advance(base::Millis{500});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Driver().Answer(IDOK, "checking to see");
    // A run that cannot take the lock reports it with this message and returns 96. IsBusy also
    // reports 1 while another thread holds the lock.
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 96);
    EXPECT_EQ(frag.IsBusy(), 1);
    // At 500 ms per advance, each 5000 ms wait takes ten advances.
    EXPECT_GE(clock.now(), base::Millis{10000});  // each caller waited its 5000 ms
    finished = true;
    timer.join();
    // Releasing the holder clears the busy state again.
    done.set_value();
    holder.join();
    EXPECT_EQ(frag.IsBusy(), 0);
}

TEST_F(SetbuilderTest, ADesignerThatDoesNotStartIsReported) {
    CSetbuilderFrag& frag = Attach();
    // An empty designer root makes the designer fail to start, while the screenset is still
    // generated.
    SetDesignerRoot("");
    NoAssistant(Driver());
    ThroughPage3(Path("S.gs"), false);
    FinishFromExtensions();
    Driver().Answer(IDOK, "Unable to start Formwright.");
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(WaitHandoffReleased());  // the completion event was set for it
    EXPECT_TRUE(Exists(Path("S.gs")));   // the screenset itself was generated
}

TEST_F(SetbuilderTest, ModeOneHandsTheMappingToTheCaller) {
    CSetbuilderFrag& frag = Attach();
    NoAssistant(Driver());
    ThroughPage3(Path("S.gs"), false);
    FinishFromExtensions();
    std::uint32_t pid = 0;
    HANDLE mapping = 0;
    // Mode 1 fills pid with this process's id and returns a mapping handle. No designer is
    // started; a thread waits for the caller to finish with the block.
    ASSERT_EQ(frag.RunWizard(1, &pid, &mapping, "text"), 0);
    EXPECT_EQ(pid, static_cast<std::uint32_t>(getpid()));
    ASSERT_NE(mapping, 0u);
    EXPECT_FALSE(Exists(reportPath_)) << "mode 1 starts no designer";
    EXPECT_TRUE(frag.DesignerWaitRunning());

    // The caller reads the block and sets the completion event named in it, as the designer would.
    const int fd = shm_open(designer::HandoffMappingName(pid, mapping).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    // The first 782 bytes are read. The screenset path is NUL-terminated at offset 12, and bytes 8
    // to 11 hold the completion event's id.
    std::uint8_t head[782] = {};
    ASSERT_EQ(pread(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
    close(fd);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(head + 12)), Path("S.gs"));
    EXPECT_EQ(head[780], 1);
    std::uint32_t event = 0;
    std::memcpy(&event, head + 8, 4);
    // The event is a named POSIX semaphore. Posting it stands for the designer having taken the
    // block over.
    sem_t* sem = sem_open(designer::HandoffEventName(pid, event).c_str(), 0);
    ASSERT_NE(sem, SEM_FAILED);
    sem_post(sem);
    sem_close(sem);
    EXPECT_TRUE(WaitHandoffReleased());
    // Joining the waiting thread before the check makes sure it has unlinked the mapping.
    frag.JoinDesignerWait();
    EXPECT_FALSE(MappingExists(mapping));
}

TEST_F(SetbuilderTest, TheHandoffIsGivenUpWhenTheDesignerNeverAnswers) {
    CSetbuilderFrag& frag = Attach();
    // A 200 ms wait with nobody posting the event makes the waiting thread give up the hand-off by
    // itself.
    frag.m_designerWaitMs = 200;
    NoAssistant(Driver());
    ThroughPage3(Path("S.gs"), false);
    FinishFromExtensions();
    HANDLE mapping = 0;
    ASSERT_EQ(frag.RunWizard(1, nullptr, &mapping, nullptr), 0);
    EXPECT_TRUE(MappingExists(mapping));
    EXPECT_TRUE(WaitHandoffReleased(false));
    frag.JoinDesignerWait();
    EXPECT_FALSE(MappingExists(mapping));
}

TEST_F(SetbuilderTest, AnEarlierHandoffIsGivenUpOnlyWhenTheUserAgrees) {
    CSetbuilderFrag& frag = Attach();
    NoAssistant(Driver());
    ThroughPage3(Path("S.gs"), false);
    FinishFromExtensions();
    HANDLE first = 0;
    ASSERT_EQ(frag.RunWizard(1, nullptr, &first, nullptr), 0);

    // An unfinished hand-off makes a new run ask first. No ends the run with 1 and leaves the
    // first mapping in place.
    Driver().Answer(IDNO, "A screenset is still being generated.");
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(MappingExists(first));

    // Yes gives the earlier hand-off up before the sheet appears, which the check inside the first
    // page confirms.
    Driver().Answer(IDYES, "A screenset is still being generated.");
    NoAssistant(Driver());
    Driver().In(6604).Inspect([&](ui::CWnd&) {
        EXPECT_FALSE(MappingExists(first));  // let go before this run can make its own
        EXPECT_FALSE(frag.HasHandoff());
    });
    CancelOn(Driver(), 6604);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
}

// The waiting thread is given a day to wait for the designer: it can only end because shutting down signals
// it, so a shutdown that forgot it would never return.
TEST_F(SetbuilderTest, ShuttingDownLetsTheWaitingThreadGo) {
    CSetbuilderFrag& frag = Attach();
    // 24 * 60 * 60 * 1000 ms is one day, so a timeout cannot end the wait during the test.
    frag.m_designerWaitMs = 24LL * 60 * 60 * 1000;
    NoAssistant(Driver());
    ThroughPage3(Path("S.gs"), false);
    FinishFromExtensions();
    HANDLE mapping = 0;
    ASSERT_EQ(frag.RunWizard(1, nullptr, &mapping, nullptr), 0);
    EXPECT_TRUE(frag.DesignerWaitRunning());
    // Shutdown has to signal the waiting thread and remove its mapping, or this test would hang.
    host_->Shutdown();
    host_.reset();
    EXPECT_FALSE(frag.DesignerWaitRunning());
    EXPECT_FALSE(MappingExists(mapping));
}

// A host that shuts down right after Finish gives the designer it started time to take the block over.
TEST_F(SetbuilderTest, ShuttingDownRightAfterFinishStillHandsTheScreensetOver) {
    CSetbuilderFrag& frag = Attach();
    NoAssistant(Driver());
    ThroughPage3(Path("S.gs"), false);
    FinishFromExtensions();
    ASSERT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 0);
    host_->Shutdown();
    host_.reset();
    // rfind from position 0 returning 0 means the report starts with the new-screenset line. The
    // designer therefore received the block before the host went away.
    EXPECT_EQ(DesignerReport().rfind("new screenset " + Path("S.gs") + "\n", 0), 0u);
    EXPECT_FALSE(frag.HasHandoff());
}

TEST_F(SetbuilderTest, AFailedScreensetIsReportedAndNothingIsHandedOff) {
    CSetbuilderFrag& frag = Attach();
    NoAssistant(Driver());
    // A screenset in a folder that does not exist cannot be written. Its block is still recorded,
    // but nothing is handed off.
    ThroughPage3(Path("no/such/folder/S.gs"), false);
    FinishFromExtensions();
    Driver().Answer(IDOK, "An error occured while generating the screenset.");
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
    EXPECT_FALSE(frag.HasHandoff());
    EXPECT_EQ(designer::RecordedNewsetBlocks().size(), 1u);
}

TEST_F(SetbuilderTest, WithoutTheObjectRuntimeOrTheGeneratorNoSheetIsShown) {
    CSetbuilderFrag& frag = Attach();
    // The lookup fails only for "oops" and passes every other name to cobgetfuncaddr. Only the
    // object runtime is missing, and the sheet is never shown.
    SetRuntimeLookupForTesting(
        [](const char* name) -> void* { return std::string_view(name) == "oops" ? nullptr : cobgetfuncaddr(0, name); });
    NoAssistant(Driver());
    Driver().Answer(IDOK, "Cannot load OOPS RTS.");
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);

    // A generator library that cannot be loaded gives the second message. The empty lookup at the
    // end restores the default for later tests.
    SetRuntimeLookupForTesting({}, "libno-such-generator.so");
    NoAssistant(Driver());
    Driver().Answer(IDOK, "Cannot load fwdatagn.dll");
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
    SetRuntimeLookupForTesting({});
}

TEST_F(SetbuilderTest, WithoutAProjectTheUserMayCreateOne) {
    CSetbuilderFrag& frag = Attach();
    project_.Close();
    // With no project open, No ends the run at once with 1. Yes creates a project and goes on to
    // the sheet.
    Driver().Answer(IDNO, "requires\nan open project");
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
    Driver().Answer(IDYES, "Create a project now?");
    NoAssistant(Driver());
    CancelOn(Driver(), 6604);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(project_.IsProjectOpen());
}

// The host interfaces a run takes are held while its sheet runs and released when the run ends (so nothing of a
// finished run is left for the fragment's end to release).
TEST_F(SetbuilderTest, HostInterfacesAreHeldForTheRunOnly) {
    CSetbuilderFrag& frag = Attach();
    NoAssistant(Driver());
    std::size_t during = 0;
    // The reference count is read while the sheet is up, then compared with zero after the run
    // ends.
    Driver().In(6604).Inspect([&](ui::CWnd&) { during = project_.References(); });
    CancelOn(Driver(), 6604);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
    EXPECT_GT(during, 0u) << "the project interface is held while the sheet runs";
    EXPECT_EQ(project_.References(), 0u) << "and released when the run ends";
}

TEST_F(SetbuilderTest, OpeningAScreensetStartsTheDesignerOnIt) {
    Attach();
    ASSERT_EQ(app_.GetDocTemplates().size(), 1u);
    const workbench::CIdeMultiDocTemplate& tpl = *app_.GetDocTemplates()[0];
    EXPECT_EQ(tpl.GetExtension(), "gs");
    EXPECT_EQ(tpl.GetResourceId(), 6600u);
    // The template's document string: empty window and document names, then the file type's name, its filter
    // name and its extension.
    EXPECT_EQ(Str(tpl.GetResourceId()), "\n\nFormwright Screenset\nFormwright Screenset (*.gs)\n.gs");
    // The path holds a space, a semicolon and "$(x)", and it reaches the designer exactly as
    // given.
    const std::string path = Path("my set; $(x).gs");
    project_.Close();
    // Each open is expected to return false, whether or not the designer starts; only the report
    // tells them apart.
    EXPECT_FALSE(tpl.OpenDocumentFile(path));
    // Without an open project the designer gets *NO_TARGET_DIR* as its target.
    EXPECT_EQ(DesignerReport(), "open " + path + "\ntarget *NO_TARGET_DIR*\n");
    std::filesystem::remove(reportPath_);

    project_.Open(dir_ + "/project");
    project_.m_targetDirectory = dir_ + "/target dir";
    EXPECT_FALSE(tpl.OpenDocumentFile(path));
    EXPECT_EQ(DesignerReport(), "open " + path + "\ntarget " + dir_ + "/target dir\n");

    // With no designer root the open is reported as a failed start.
    SetDesignerRoot("");
    Driver().Answer(IDOK, "Unable to start Formwright.");
    EXPECT_FALSE(tpl.OpenDocumentFile(path));
}

TEST_F(SetbuilderTest, TheProgressDialogShowsProgressAndMessagesUntilDone) {
    Attach();
    CGeneratingDlg dlg(nullptr);
    Driver().In(6633).ExpectText(6634, "Please wait - generating files...").Inspect([&](ui::CWnd&) {
        // Progress is posted from another thread, and PumpMessages delivers it before the label is
        // read.
        std::thread([&] { dlg.PostProgress("Screenset"); }).join();
        ui::PumpMessages();
        EXPECT_EQ(dlg.GetDlgItemText(6634), "Generating - Screenset");
        std::thread([&] {
            // A message and Done are posted from another thread. The message is shown to the user,
            // and Done ends the dialog with IDOK.
            dlg.PostUserMessage("something to say");
            dlg.PostDone();
        }).join();
    });
    Driver().In(6633).Wait(5000);
    Driver().Answer(IDOK, "something to say");
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Waiting with zero time only reads the event, which must already be set once the dialog has
    // been up.
    EXPECT_TRUE(Fragment().StartEvent().wait(base::Millis{0}));  // the dialog being up lets the thread start
}

TEST_F(SetbuilderTest, TheInterfaceAnswersRunWizardAndIsBusy) {
    CSetbuilderFrag& frag = Attach();
    void* p = nullptr;
    // Only IID_IScreensetWizard is answered. Another interface id gives E_NOINTERFACE and a null
    // pointer.
    ASSERT_EQ(frag.ExternalQueryInterface(IID_IScreensetWizard, &p), workbench::S_OK);
    auto* wizard = static_cast<IScreensetWizard*>(p);
    EXPECT_EQ(wizard->IsBusy(), 0);
    NoAssistant(Driver());
    CancelOn(Driver(), 6604);
    std::uint32_t pid = 5;
    // A cancelled run through the interface returns 1 and clears pid, as the fragment itself does.
    EXPECT_EQ(wizard->RunWizard(1, &pid, nullptr, "x"), 1);
    EXPECT_EQ(pid, 0u);
    wizard->Release();
    EXPECT_EQ(frag.ExternalQueryInterface(workbench::IID_IIdeProject, &p), workbench::E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST_F(SetbuilderTest, TheDataPageToolBarFollowsTheQuery) {
    CSetbuilderFrag& frag = Attach(true);
    assistant_.SetQuery("T", {Column("A", 4, 10, false, true)});
    ThroughPage3(Path("S.gs"), true);
    Driver().In(6630).Ticks(1).Inspect([&](ui::CWnd& sheet) {
        auto* page = static_cast<ui::CPropertySheet&>(sheet).GetActivePage();
        auto* bar = static_cast<ui::CToolBarCtrl*>(page->GetDlgItem(6660));
        ASSERT_NE(bar, nullptr);
        // Button 36301 stays disabled while the query has no selected column. Selecting one inside
        // the callback lets the next tick enable it.
        EXPECT_FALSE(bar->IsButtonEnabled(36301));  // nothing selected yet
        assistant_.SetQuery("T", {Column("A", 4, 10, true, true)});
    });
    // 36301 runs the query and 36300 starts a new one. The assistant counts one of each, and the
    // new query disables 36301 again.
    Driver().In(6630).Ticks(1).ClickToolButton(6660, 36301).ClickToolButton(6660, 36300).Inspect([&](ui::CWnd& sheet) {
        auto* page = static_cast<ui::CPropertySheet&>(sheet).GetActivePage();
        auto* bar = static_cast<ui::CToolBarCtrl*>(page->GetDlgItem(6660));
        EXPECT_FALSE(bar->IsButtonEnabled(36301));  // a new query starts without a selection
        EXPECT_EQ(assistant_.runs, 1);
        EXPECT_EQ(assistant_.newQueries, 1);
        // A message posted by the assistant is shown to the user and answered below.
        page->SendMessage(WM_ASSISTANT_MESSAGE, 0, reinterpret_cast<ui::LPARAM>("from the assistant"));
    });
    Driver().Answer(IDOK, "from the assistant");
    CancelOn(Driver(), 6630);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
}

TEST_F(SetbuilderTest, HelpComesFromTheHtmlFileElseFromTheDesignersFolder) {
    CSetbuilderFrag& frag = Attach();
    std::vector<HelpRequest> shown;
    bool htmlWorks = true;
    // The first viewer is used for HTML help and the second for the other kind. Both record each
    // request, and only the first can be made to fail through htmlWorks.
    SetHelpViewers(
        [&](const HelpRequest& r) {
            shown.push_back(r);
            return htmlWorks;
        },
        [&](const HelpRequest& r) {
            shown.push_back(r);
            return true;
        });
    // Resetting the help state makes the next request look up again whether HTML help is
    // registered.
    frag.ResetHelpState();
    // No HTML help registered: WinHelp from the designer's folder.
    EXPECT_TRUE(frag.ShowHelp(936));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].html);
    EXPECT_EQ(shown[0].file, dir_ + "/designer/bin/fwwin30.hlp");
    EXPECT_EQ(shown[0].context, 936u);

    // The HTML help file registered and present: it is used from the first request on.
    {
        base::UniqueHKey k;
        // The registry value names the folder that holds the help file. Its size counts
        // folder.size() + 1 bytes, so the stored string keeps its NUL.
        ASSERT_EQ(base::RegCreateKeyExA(base::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\HTML Help", 0, nullptr,
                                        0, base::KEY_ALL_ACCESS, nullptr, k.out(), nullptr),
                  base::ERROR_SUCCESS);
        const std::string folder = dir_;
        base::RegSetValueExA(k.get(), "fwwin30.chm", 0, base::REG_SZ,
                             reinterpret_cast<const std::uint8_t*>(folder.c_str()),
                             static_cast<std::uint32_t>(folder.size() + 1));
    }
    // The help file has to exist as well as be registered before HTML help is chosen.
    WriteFile("fwwin30.chm");
    frag.ResetHelpState();
    shown.clear();
    EXPECT_TRUE(frag.ShowHelp(954));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].html);
    EXPECT_EQ(shown[0].file, dir_ + "/fwwin30.chm>main");
    // A viewer that fails is not tried again.
    htmlWorks = false;
    // The failing HTML request returns false. The next request goes to the other viewer and
    // succeeds.
    EXPECT_FALSE(frag.ShowHelp(954));
    EXPECT_TRUE(frag.ShowHelp(954));
    EXPECT_FALSE(shown.back().html);

    // Through a page's Help command; a page without a help context does not handle it.
    shown.clear();
    NoAssistant(Driver());
    Driver().In(6604).Inspect([&](ui::CWnd& sheet) {
        auto* page = static_cast<ui::CPropertySheet&>(sheet).GetActivePage();
        // Page 6604 has no help context, so its Help command reaches no viewer.
        page->SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(ui::ID_HELP, 0), 0);
        EXPECT_TRUE(shown.empty());
    });
    Driver().In(6604).Next();
    Driver().In(6605).Inspect([&](ui::CWnd& sheet) {
        auto* page = static_cast<ui::CPropertySheet&>(sheet).GetActivePage();
        page->SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(ui::ID_HELP, 0), 0);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].context, 936u);
    });
    CancelOn(Driver(), 6605);
    EXPECT_EQ(frag.RunWizard(0, nullptr, nullptr, nullptr), 1);
    // With both viewers cleared and no designer folder, a help request finds nothing to show and
    // returns false.
    SetHelpViewers({}, {});
    SetDesignerRoot("");
    frag.ResetHelpState();
    EXPECT_FALSE(frag.ShowHelp(936));  // no viewer and no designer folder: not handled
}

// "getValue" copies an element's whole value: one that is not a 256-byte column record is never copied into the
// record buffer; it keeps its position as an unselected column.
TEST_F(SetbuilderTest, ACollectionElementOfAnotherSizeIsReadAsAnUnselectedColumn) {
    // The object runtime has to be loaded before any objrt object is made.
    ASSERT_EQ(LoadObjectRuntime(), 0u);
    auto text = [](const QueryColumn& c) {
        // Each column is made into the record bytes MakeQueryColumn builds, wrapped in a text
        // object.
        const auto r = MakeQueryColumn(c);
        return objrt::make_text(std::string_view(reinterpret_cast<const char*>(r.data()), r.size()));
    };
    const std::vector<objrt::ObjRef> items = {text(Column("ID", 4, 10, true, true)),
                                              objrt::make_text(std::string(1000, 'Y')),
                                              text(Column("KEYED", 4, 10, false, true))};
    const objrt::ObjRef collection = objrt::make_collection(items);
    std::vector<QueryColumn> columns = ReadColumns(collection);
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].name, "ID");
    EXPECT_FALSE(columns[1].selected);
    EXPECT_FALSE(columns[1].key);
    EXPECT_EQ(columns[2].name, "KEYED");
    // KEYED is a key column but not selected, so ForceKeyColumns selects it and returns 1. The
    // 1000-byte element is not changed.
    EXPECT_EQ(ForceKeyColumns(collection), 1);
    columns = ReadColumns(collection);
    EXPECT_TRUE(columns[2].selected);
    EXPECT_EQ(objrt::text_of(items[1])->size(), 1000u);  // left alone
    // The collection and its elements are finalized, so nothing is left live for later tests.
    objrt::deep_finalize(collection);
}

TEST_F(SetbuilderTest, WithoutItsDocumentTemplateTheWizardAnswers98) {
    // The fixture is used without Attach, so no document template is registered and RunWizard
    // returns 98.
    EXPECT_EQ(Fragment().RunWizard(0, nullptr, nullptr, nullptr), 98);
}

}  // namespace
}  // namespace zv::setbuilder::testing

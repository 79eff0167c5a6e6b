// The Tools popup built from the machine's and the user's tools, its ids, its update handlers, and its upkeep
// when the options page hands over a new user list.
#include "file_arrival.h"
#include "fixture.h"

namespace zv::toolbelt::testing {
namespace {

using namespace zv::base;

class MenuTest : public ToolbeltTest {};

// Ids are handed out in menu order over the tools that exist: machine tools 1 and 2 take 34500 and
// 34501, then user tools 1, 2 and 4 take 34502 to 34504. User tool 3 is absent, so no id is left
// unused for it.
TEST_F(MenuTest, PopupHoldsMachineToolsThenUserToolsWithSubmenus) {
    WriteTool(HKEY_LOCAL_MACHINE, machineKey_, 1, {"Site &Lint", "/usr/bin/lint"});
    WriteTool(HKEY_LOCAL_MACHINE, machineKey_, 2, {"Build!&Make", "/usr/bin/make"});
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"Build!&Clean", "/usr/bin/make", "clean"});
    WriteTool(HKEY_CURRENT_USER, userKey_, 2, {"&Edit $Name(FileSel)", "/usr/bin/vi", "$(FileSel)"});
    // The fifth field is the stored type. Type 1 makes a script tool, whose command takes the form
    // "file::function".
    WriteTool(HKEY_CURRENT_USER, userKey_, 4, {"My!&Greet", "/s/x.js::Greet", "", "", 1});
    CToolbeltFrg& frag = Attach();
    // The "Build" submenu holds the machine's &Make and the user's &Clean. One separator follows
    // the machine group and another follows the user group, before the "<insert1>" item.
    EXPECT_EQ(ToolsMenu(),
              "Site &Lint =34500\n"
              "Build\n"
              "  &Make =34501\n"
              "  &Clean =34502\n"  // the submenu is found by name, the machine's included
              "----\n"
              "&Edit $Name(FileSel) =34503\n"
              "My\n"
              "  &Greet =34504\n"
              "----\n"
              "<insert1> =57213\n");
    // The popup stands before the bar's last two items.
    std::string bar = wb::DescribeMenu(host_->MenuBar());
    // Matching "&Tools" directly followed by "Site &Lint" checks that the popup is titled &Tools
    // and that the first machine tool is its first item.
    EXPECT_NE(bar.find("&Tools\n  Site &Lint =34500"), std::string::npos) << bar;
    EXPECT_LT(bar.find("Site &Lint"), bar.find("&Window"));
    // Store maps a command id back to its tool. An id past the last tool gives nullptr.
    EXPECT_EQ(frag.Store()->Find(34504)->command, "/s/x.js::Greet");
    EXPECT_EQ(frag.Store()->Find(34599), nullptr);
}

// Menu text holding macros is expanded each time the item is updated, not once when the fragment
// is attached.
TEST_F(MenuTest, MenuTextWithMacrosIsExpandedOnEachUpdate) {
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"Tools!&Edit $Name(FileSel)", "/usr/bin/vi"});
    WriteTool(HKEY_CURRENT_USER, userKey_, 2, {"&Plain $5", "/bin/true"});
    Attach();
    app_.SetPropText("FileSel", {"/src/prog.cbl"});
    ui::CCmdUI state;
    state.m_nID = 34500;
    // UpdateCommand returns true for an id the fragment handles. Only the item part after "Tools!"
    // is shown, with $Name(FileSel) replaced by "prog.cbl".
    EXPECT_TRUE(host_->UpdateCommand(34500, state));
    EXPECT_EQ(state.m_strText, "&Edit prog.cbl") << "the item part, expanded";
    EXPECT_TRUE(state.m_bEnabled);
    // After the property changes, the next update shows the new name, so the expanded text is
    // never kept between updates.
    app_.SetPropText("FileSel", {"/src/other.cbl"});
    ui::CCmdUI again;
    again.m_nID = 34500;
    host_->UpdateCommand(34500, again);
    EXPECT_EQ(again.m_strText, "&Edit other.cbl");
    // "$5" is not a macro, so this tool's text counts as having none and the update leaves the
    // text alone.
    ui::CCmdUI plain;
    plain.m_nID = 34501;
    plain.m_strText = "unchanged";
    host_->UpdateCommand(34501, plain);
    EXPECT_EQ(plain.m_strText, "unchanged") << "a text without macros is left alone";
}

// 90 machine tools fill 34500 through 34589. 34590 stays the Scripts command, and the companion
// item takes 34591. Nothing remains for the single user tool, so it is dropped.
TEST_F(MenuTest, NinetyMachineToolsAndTheCompanionKeepClearOfTheScriptsCommand) {
    for (int nn = 1; nn <= 90; ++nn) WriteTool(HKEY_LOCAL_MACHINE, machineKey_, nn, {"M" + std::to_string(nn), "x"});
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"U1", "y"});
    // Both companion tests set Variant to 2 in the profile, and both expect the Code &Analyzer
    // item at 34591.
    app_.WriteProfileInt("Workbench", "Variant", 2);
    // The companion is registered through its product key.
    {
        // The product key's Version value, "4.0", names the subkey "4.0\\Setup", whose RootDir
        // becomes the companion's root; CompanionPath appends "/bin/zvanalyzer". Each sizeof
        // counts the terminating NUL in the stored string.
        UniqueHKey k;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZV\\Analyzer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  k.out(), nullptr),
                  ERROR_SUCCESS);
        const char version[] = "4.0";
        RegSetValueExA(k.get(), "Version", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(version), sizeof version);
        UniqueHKey setup;
        ASSERT_EQ(RegCreateKeyExA(k.get(), "4.0\\Setup", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, setup.out(), nullptr),
                  ERROR_SUCCESS);
        const char root[] = "/opt/analyzer";
        RegSetValueExA(setup.get(), "RootDir", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(root), sizeof root);
    }
    CToolbeltFrg& frag = Attach();
    EXPECT_EQ(frag.CompanionPath(), "/opt/analyzer/bin/zvanalyzer");
    EXPECT_EQ(frag.MachineToolCount(), 90);
    EXPECT_TRUE(frag.Store()->user.empty()) << "no room is left for user tools";
    std::string menu = ToolsMenu();
    EXPECT_NE(menu.find("Code &Analyzer =34591"), std::string::npos);
    EXPECT_NE(menu.find("M90 =34589"), std::string::npos);
    EXPECT_EQ(menu.find("=34590"), std::string::npos) << "no tool takes the Scripts command's id";
    ui::CCmdUI state;
    state.m_nID = 34591;
    host_->UpdateCommand(34591, state);
    EXPECT_TRUE(state.m_bEnabled);
    // 34590 still opens the Available Scripts dialog.
    Driver().In(2724).Click(2729);
    std::string error;
    EXPECT_TRUE(host_->RunCommand(34590, error)) << error;
}

// Without the Analyzer key, CompanionPath is empty and the companion item is disabled.
TEST_F(MenuTest, CompanionWithoutRegistrationIsDisabled) {
    app_.WriteProfileInt("Workbench", "Variant", 2);
    CToolbeltFrg& frag = Attach();
    EXPECT_EQ(frag.CompanionPath(), "");
    ui::CCmdUI state;
    state.m_nID = 34591;
    host_->UpdateCommand(34591, state);
    EXPECT_FALSE(state.m_bEnabled);
}

// ReplaceUserTools over machine tools {none, two} x user tools before {none, two} x after {none, one}.
TEST_F(MenuTest, ReplacingTheUserListMendsSeparatorsAndSaves) {
    struct Case {
        int machine, before, after;
        const char* menu;
    };
    const Case cases[] = {
        {0, 0, 0, "<insert1> =57213\n"},
        {0, 0, 1, "New =34500\n----\n<insert1> =57213\n"},
        {0, 2, 0, "<insert1> =57213\n"},
        {0, 2, 1, "New =34500\n----\n<insert1> =57213\n"},
        {2, 0, 0, "M1 =34500\nM2 =34501\n----\n<insert1> =57213\n"},
        {2, 0, 1, "M1 =34500\nM2 =34501\n----\nNew =34502\n----\n<insert1> =57213\n"},
        {2, 2, 0, "M1 =34500\nM2 =34501\n----\n<insert1> =57213\n"},
        {2, 2, 1, "M1 =34500\nM2 =34501\n----\nNew =34502\n----\n<insert1> =57213\n"},
    };
    // Each case wipes the registry, attaches a fresh host and shuts it down at the end, so the
    // cases do not see each other's tools.
    for (const Case& c : cases) {
        SCOPED_TRACE("machine " + std::to_string(c.machine) + " before " + std::to_string(c.before) + " after " +
                     std::to_string(c.after));
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software");
        RegDeleteTreeA(HKEY_CURRENT_USER, "Software");
        for (int nn = 1; nn <= c.machine; ++nn) WriteTool(HKEY_LOCAL_MACHINE, machineKey_, nn, {"M" + std::to_string(nn), "m"});
        for (int nn = 1; nn <= c.before; ++nn) WriteTool(HKEY_CURRENT_USER, userKey_, nn, {"U" + std::to_string(nn), "u"});
        CToolbeltFrg& frag = Attach();
        ToolList next;
        for (int i = 0; i < c.after; ++i) {
            auto t = std::make_unique<ToolEntry>();
            t->menuText = "New";
            t->command = "/bin/new";
            next.push_back(std::move(t));
        }
        EXPECT_TRUE(frag.ReplaceUserTools(next));
        EXPECT_EQ(ToolsMenu(), c.menu);
        EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Menu01"), c.after ? "New" : "<none>");
        EXPECT_EQ(ReadText(HKEY_CURRENT_USER, userKey_, "Menu02"), "<none>");
        // The host is shut down and dropped, so the next case's Attach builds a new one.
        host_->Shutdown();
        host_.reset();
    }
}

// Loads the built library through Host::Load instead of Attach, then updates and runs its tool the
// same way the other tests do.
TEST_F(MenuTest, TheLibraryLoadsAsAPlugInAndRunsItsTools) {
    std::string report = dir_ + "/report.txt";
    // The report file's path is placed in the environment before the run, so the started program
    // sees it.
    setenv("TOOLBELT_ARGV_OUT", report.c_str(), 1);
    WriteTool(HKEY_CURRENT_USER, userKey_, 1, {"&Dump $Base(FileSel)", ARGV_DUMP, "$(FileSel)"});
    app_.SetPropText("FileSel", {"/src/a b.cbl"});
    wb::Host host(app_);
    std::string error;
    ASSERT_TRUE(host.Load(TOOLBELT_LIBRARY, error)) << error;
    std::string bar = wb::DescribeMenu(host.MenuBar());
    EXPECT_NE(bar.find("&Tools\n  &Dump $Base(FileSel) =34500\n  ----\n  <insert1> =57213\n"), std::string::npos) << bar;
    ui::CCmdUI state;
    state.m_nID = 34500;
    ASSERT_TRUE(host.UpdateCommand(34500, state));
    EXPECT_EQ(state.m_strText, "&Dump a b");
    // The arrival watcher is made before RunCommand, so the report cannot be written before
    // anything waits for it.
    zv::base::testing::FileArrival arrival(report);
    EXPECT_TRUE(host.RunCommand(34500, error)) << error;
    // argc=2 means the program plus a single argument: "/src/a b.cbl" keeps its space. The empty
    // "fds=" line shows no extra descriptor reached the program.
    EXPECT_NE(arrival.wait().find("fds=\nargc=2\n" ARGV_DUMP "\n/src/a b.cbl\n"), std::string::npos);
    host.Shutdown();
}

}  // namespace
}  // namespace zv::toolbelt::testing

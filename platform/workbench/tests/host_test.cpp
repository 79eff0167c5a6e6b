// The host: loading plug-ins (version check, registration), menus built by the fragment, command update and
// routing, busy fragments at shut-down.
#include <workbench/workbench.h>

#include <ui/script.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace wb = zv::workbench;
namespace ui = zv::ui;

namespace {

struct HostFixture : ::testing::Test {
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("wbhost-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        app.SetProfileFile((dir / "host.ini").string());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    wb::CIdeApp app;
    wb::AppScope scope{app};
};

TEST_F(HostFixture, LoadsAPluginAndBuildsItsMenu) {
    wb::Host host(app);
    std::string error;
    ASSERT_TRUE(host.Load(WB_TEST_PLUGIN, error)) << error;
    ASSERT_EQ(host.Plugins().size(), 1u);
    EXPECT_EQ(host.Plugins()[0].fragment->GetFirstCommand(), 40000u);
    EXPECT_NE(wb::DescribeMenu(host.MenuBar()).find("&Tools\n  &DataTools\n    &Greet =40000\n"), std::string::npos);
    EXPECT_EQ(host.FragmentFor(40099), host.Plugins()[0].fragment);
    EXPECT_EQ(host.FragmentFor(40100), nullptr);
}

TEST_F(HostFixture, RefusesWrongVersionsMissingFilesAndSecondRegistrations) {
    wb::Host host(app);
    std::string error;
    EXPECT_FALSE(host.Load(WB_OLD_PLUGIN, error));
    EXPECT_NE(error.find("version 2.1"), std::string::npos) << error;
    EXPECT_FALSE(host.Load((dir / "nothing.so").string(), error));
    EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
    ASSERT_TRUE(host.Load(WB_TEST_PLUGIN, error)) << error;
    // The same library again registers the same fragment: refused, and the first stays loaded.
    EXPECT_FALSE(host.Load(WB_TEST_PLUGIN, error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_EQ(host.Plugins().size(), 1u);
    // Outside a load, registration is refused.
    wb::CIdeFragment loose;
    EXPECT_FALSE(wb::RegisterFragment(&loose));
}

TEST_F(HostFixture, OverlappingRangesAreRefused) {
    wb::CIdeFragment a, b;  // outlive the host, which calls them at shut-down
    wb::Host host(app);
    std::string error;
    ASSERT_TRUE(host.Attach(a, [&] {
        a.SetCommandRange(100, 199);
        return wb::RegisterFragment(&a) ? 0 : 1;
    }, error)) << error;
    EXPECT_FALSE(host.Attach(b, [&] {
        b.SetCommandRange(199, 250);
        return wb::RegisterFragment(&b) ? 0 : 1;
    }, error));
    EXPECT_FALSE(host.Attach(b, [&] { return 0; }, error));  // registered nothing
    EXPECT_NE(error.find("registered 0 fragments"), std::string::npos) << error;
}

TEST_F(HostFixture, UpdateSetsTheMenuItemAndRoutingFollowsIt) {
    wb::Host host(app);
    std::string error;
    ASSERT_TRUE(host.Load(WB_TEST_PLUGIN, error)) << error;

    // No file selected: the update disables the command, so it does not run.
    wb::CCmdUI state;
    ASSERT_TRUE(host.UpdateCommand(40000, state));
    EXPECT_FALSE(state.m_bEnabled);
    EXPECT_FALSE(host.RunCommand(40000, error));
    EXPECT_NE(error.find("disabled"), std::string::npos);

    app.SetPropText("MultiFileSel", {"a.dat", "b.dat"});
    ui::ScriptedDriver d;
    d.Answer(ui::IDYES, "Greet a.dat?");
    {
        ui::ModalDriverScope ds(d);
        ASSERT_TRUE(host.RunCommand(40000, error)) << error;
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(app.GetProfileString("Greet", "Answer"), "yes");
    // The update wrote its text into the menu item.
    wb::HMENU owner = nullptr;
    int pos = -1;
    ASSERT_TRUE(wb::FindMenuCommand(host.MenuBar(), 40000, owner, pos));
    EXPECT_EQ(wb::GetMenuString(owner, static_cast<wb::UINT>(pos), wb::MF_BYPOSITION), "&Greet a.dat");
    EXPECT_EQ(wb::GetMenuState(owner, static_cast<wb::UINT>(pos), wb::MF_BYPOSITION) & wb::MF_GRAYED, 0u);

    EXPECT_FALSE(host.RunCommand(40001, error));  // owned, no handler
    EXPECT_NE(error.find("no handler"), std::string::npos);
    EXPECT_FALSE(host.RunCommand(50000, error));  // owned by nobody
    EXPECT_NE(error.find("no plug-in"), std::string::npos);
}

TEST_F(HostFixture, ShutdownAsksTheFragmentsAndCallsExitOnce) {
    struct Counting : wb::CIdeFragment {
        int exits = 0;
        int busy = 0;
        wb::BOOL CanExitFragment() override { return !busy; }
        void OnExitFragment() override { ++exits; }
    } f;
    {
        wb::Host host(app);
        std::string error;
        ASSERT_TRUE(host.Attach(f, [&] {
            f.SetCommandRange(1, 2);
            wb::RegisterFragment(&f);
            return 0;
        }, error));
        f.busy = 1;
        EXPECT_FALSE(host.CanExit());
        f.busy = 0;
        EXPECT_TRUE(host.CanExit());
        host.Shutdown();
        EXPECT_EQ(f.exits, 1);
        EXPECT_TRUE(host.Plugins().empty());
    }
    EXPECT_EQ(f.exits, 1);  // the host's destructor finds nothing left to shut down
}

}  // namespace

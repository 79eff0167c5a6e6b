/*
 * Builds and removes the world each wizard test runs in. A temporary folder holds the registry
 * files, a designer folder whose bin/fwwin links to FWWIN_PROGRAM, the report path and a project,
 * which the workbench app offers as its host interfaces. SetUp points the environment and the
 * RootDir value at that folder before the fragment is touched. TearDown undoes the steps in
 * reverse and checks that the scripted user finished and every interface reference was released.
 * The page helpers drive the wizard through its dialogs by id.
 */
#include "fixture.h"

#include <base/registry.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zv::setbuilder::testing {

using namespace zv::base;

namespace {
constexpr const char* kSetupKey = "SOFTWARE\\Harbrook\\Loomwork\\3.0\\Formwright\\3.0\\Setup";
}

// Column is Col with a different argument order: selected and key come before scale.
QueryColumn Column(const std::string& name, int sqlType, std::uint32_t size, bool selected, bool key,
                   std::int16_t scale) {
    QueryColumn c;
    c.name = name;
    c.sqlType = static_cast<std::int16_t>(sqlType);
    c.columnSize = size;
    c.selected = selected;
    c.key = key;
    c.scale = scale;
    return c;
}

void SetbuilderTest::SetUp() {
    char tmpl[] = "/tmp/setbuilder-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The registry files go under this test's folder, set before SetDesignerRoot writes RootDir
    // there.
    setenv("ZV_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
    std::filesystem::create_directories(dir_ + "/registry");
    std::filesystem::create_directories(dir_ + "/designer/bin");
    std::filesystem::create_symlink(FWWIN_PROGRAM, dir_ + "/designer/bin/fwwin");
    SetDesignerRoot(dir_ + "/designer");
    reportPath_ = dir_ + "/designer-report.txt";
    // The report watcher starts before anything can run the designer, so a report that arrives
    // early is still seen.
    report_ = std::make_unique<base::testing::FileArrival>(reportPath_);
    setenv("ZV_DESIGNER_REPORT", reportPath_.c_str(), 1);
    std::filesystem::create_directories(dir_ + "/project");
    project_.Open(dir_ + "/project");
    app_.SetProfileFile(dir_ + "/workbench.ini");
    app_.SetHostInterface(wb::IID_IIdeProject, project_.AsUnknown());
    app_.SetHostInterface(wb::IID_IIdeCommands, project_.AsUnknown());
    scope_ = std::make_unique<wb::AppScope>(app_);
    // Each failure of the scripted user becomes a test failure carrying its reason.
    driver_.OnFailure([](const std::string& why) { ADD_FAILURE() << "driver: " << why; });
    driverScope_ = std::make_unique<ui::ModalDriverScope>(driver_);
    designer::ClearRecords();
    // Both values are milliseconds: a 10 ms done delay and a 120000 ms limit on the designer wait.
    TheFragment().m_doneDelayMs = 10;
    TheFragment().m_designerWaitMs = 120000;
}

// The host is shut down and the designer wait joined before the interfaces are cleared. The scope
// goes before the reference counts are checked, so any reference still held shows as a failure.
void SetbuilderTest::TearDown() {
    if (host_) host_->Shutdown();
    host_.reset();
    TheFragment().JoinDesignerWait();
    SetRuntimeLookupForTesting({});
    driverScope_.reset();
    EXPECT_TRUE(driver_.Finish()) << driver_.Report();
    app_.SetHostInterface(wb::IID_IIdeProject, nullptr);
    app_.SetHostInterface(wb::IID_IIdeCommands, nullptr);
    app_.SetHostInterface(IID_IIdeSqlAssistant, nullptr);
    scope_.reset();
    EXPECT_EQ(project_.References(), 0u) << "a host interface was not released";
    EXPECT_EQ(assistant_.References(), 0u) << "the SQL assistant was not released";
    unsetenv("ZV_DESIGNER_REPORT");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// The SQL assistant is offered before the host is created, so the fragment can find it once
// attached. The lambda runs the fragment's Init as part of attaching.
CSetbuilderFrag& SetbuilderTest::Attach(bool assistant) {
    if (assistant) app_.SetHostInterface(IID_IIdeSqlAssistant, assistant_.AsUnknown());
    host_ = std::make_unique<wb::Host>(app_);
    std::string error;
    EXPECT_TRUE(host_->Attach(
        TheFragment(), [] { return TheFragment().Init(); }, error))
        << error;
    return TheFragment();
}

// Dialog 6604 gets the path in 6608 and 6605 must show Back and Next. On 6606, box 6613 is checked
// only for data access.
void SetbuilderTest::ThroughPage3(const std::string& path, bool dataAccess) {
    driver_.In(6604).SetText(6608, path).Next();
    driver_.In(6605).ExpectWizardButtons(ui::PSWIZB_BACK | ui::PSWIZB_NEXT).Next();
    if (dataAccess)
        driver_.In(6606).Check(6613).Next();
    else
        driver_.In(6606).Next();
}

// Pages 6615, 6616 and 6618 are passed as they stand. 6619 must offer Back and Finish, and the
// script then waits up to 10000 ms on dialog 6633.
void SetbuilderTest::FinishFromExtensions() {
    driver_.In(6615).Next();
    driver_.In(6616).Next();
    driver_.In(6618).Next();
    driver_.In(6619).ExpectWizardButtons(ui::PSWIZB_BACK | ui::PSWIZB_FINISH).Finish();
    driver_.In(6633).Wait(10000);
}

// WriteFile writes the text in binary mode into the test folder and returns its full path.
std::string SetbuilderTest::WriteFile(const std::string& name, const std::string& text) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string SetbuilderTest::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool SetbuilderTest::Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::string SetbuilderTest::DesignerReport() {
    return report_->wait();
}

bool SetbuilderTest::WaitHandoffReleased(bool answered) {
    // The fixture's limit on that wait (two minutes) is only a safety net for a designer that never signals.
    TheFragment().JoinDesignerWait();
    return TheFragment().DesignerAnswered() == answered && !TheFragment().HasHandoff();
}

// RootDir is written with its terminator (size + 1) under the setup key of HKEY_LOCAL_MACHINE; an
// empty root deletes the value instead.
void SetbuilderTest::SetDesignerRoot(const std::string& root) {
    UniqueHKey k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSetupKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.out(), nullptr),
              ERROR_SUCCESS);
    if (root.empty()) {
        RegDeleteValueA(k.get(), "RootDir");
        return;
    }
    RegSetValueExA(k.get(), "RootDir", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(root.c_str()),
                   static_cast<std::uint32_t>(root.size() + 1));
}

}  // namespace zv::setbuilder::testing

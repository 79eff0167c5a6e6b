// The test fixture of the screenset wizard: a scratch folder holding the registry hives (with the designer's
// RootDir pointing at a folder whose bin/fwwin is the real designer stand-in), an open project, the SQL
// assistant stand-in, the fragment attached to a workbench host and a scripted user.
#pragma once

#include "blocks.h"
#include "query_assistant.h"
#include "wizard.h"

#include <designer/fwdatagn.h>
#include <objrt/objrt.h>
#include <ui/script.h>
#include <workbench/workbench.h>

#include <gtest/gtest.h>

#include "file_arrival.h"

#include <memory>
#include <string>
#include <vector>

namespace zv::setbuilder::testing {

namespace wb = zv::workbench;

// The SQL assistant stand-in (setbuilder/tools/query_assistant.h).
using FakeSqlAssistant = QueryAssistant;

QueryColumn Column(const std::string& name, int sqlType, std::uint32_t size = 10, bool selected = true,
                   bool key = false, std::int16_t scale = 0);

class SetbuilderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The fragment attached to the host; with `assistant` the host offers the SQL assistant.
    CSetbuilderFrag& Attach(bool assistant = false);
    CSetbuilderFrag& Fragment() { return TheFragment(); }
    ui::ScriptedDriver& Driver() { return driver_; }

    // Steps of the common road: page 1 with this path, page 2, page 3 with data access or not.
    void ThroughPage3(const std::string& path, bool dataAccess);
    // Steps from the Extensions page to Finish, through the progress dialog.
    void FinishFromExtensions();

public:
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

protected:
    std::string WriteFile(const std::string& name, const std::string& text = "old") const;
    static std::string ReadFile(const std::string& path);
    static bool Exists(const std::string& path);
    // The designer's report once it has been written (the kernel tells when it is renamed into place); "" when
    // none came in two minutes.
    std::string DesignerReport();
    // Waits for the fragment's wait for the designer to end; true when the hand-off was then given up, and the
    // wait ended because the designer signalled (`answered`) or at its time limit (not `answered`).
    bool WaitHandoffReleased(bool answered = true);
    // Points the designer's RootDir at a folder (empty: removes the value).
    void SetDesignerRoot(const std::string& root);

    std::string dir_;
    std::string reportPath_;
    std::unique_ptr<base::testing::FileArrival> report_;  // watched from the start of each test
    wb::CIdeApp app_;
    wb::Project project_;
    FakeSqlAssistant assistant_;
    std::unique_ptr<wb::AppScope> scope_;
    std::unique_ptr<wb::Host> host_;
    ui::ScriptedDriver driver_;
    std::unique_ptr<ui::ModalDriverScope> driverScope_;
};

}  // namespace zv::setbuilder::testing

// The wizard driven page by page by a scripted user, with the real generator stand-in and designer process.
#include "fixture.h"

#include <unistd.h>

namespace zv::setbuilder::testing {
namespace {

TEST_F(SetbuilderTest, AScreensetWithoutDataAccessIsGeneratedAndHandedToTheDesigner) {
    CSetbuilderFrag& frag = Attach();
    const std::string gs = Path("Orders.gs");
    Driver().Answer(ui::IDOK, "SQL assistant is not available");
    ThroughPage3(gs, false);
    FinishFromExtensions();
    std::uint32_t pid = 1;
    HANDLE mapping = 1;
    EXPECT_EQ(frag.RunWizard(0, &pid, &mapping, "ignored"), 0);
    EXPECT_EQ(pid, 0u);  // mode 0 hands nothing to the caller
    EXPECT_EQ(mapping, 0u);

    const std::string report = DesignerReport();
    EXPECT_NE(report.find("new screenset " + gs + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("skeleton " + Path("Orders.cbl") + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("sql 0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("columns 0\n"), std::string::npos) << report;
    EXPECT_TRUE(WaitHandoffReleased());
    EXPECT_TRUE(Exists(gs));
    EXPECT_TRUE(Exists(Path("Orders.cbl")));

    const auto blocks = designer::RecordedNewsetBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size(), 800u);
    EXPECT_TRUE(designer::RecordedGeneratorCalls().empty());
}

}  // namespace
}  // namespace zv::setbuilder::testing

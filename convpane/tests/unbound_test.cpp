// A process whose run-time cannot find the conversion program (CONVSUB2): the progress dialog calls nothing
// through a null entry, and the conversion ends with error 99, reported as any other result is, with nothing
// written.
#include <convpane/convpane.h>

#include <ui/script.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "convpane_core_res.h"

namespace cp = zv::convpane;
namespace rk = zv::recordkit;
namespace ui = zv::ui;
namespace wb = zv::workbench;

namespace {

TEST(Unbound, AMissingConversionProgramEndsWithError99AndWritesNothing) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("convpane-unbound-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    wb::CIdeApp app;
    wb::AppScope scope{app};
    rk::CDataFile in, out;
    for (auto [f, name] : {std::pair{&in, "in.seq"}, {&out, "out.seq"}}) {
        ASSERT_TRUE(f->SetFilename((dir / name).string()));
        f->SetOrganization(1);
        f->SetRecordingMode(1);
        f->SetMinRecLen(1);
        f->SetMaxRecLen(20);
        f->SetFileFormat(3);
    }
    cp::CONVSUB2_CONTROL block;
    ui::ScriptedDriver d;
    d.In(IDD_PROGRESS).RunTimers();
    d.Answer(ui::IDOK, "Error 99 during record convertion.\nFile create abandoned.");
    d.In(IDD_PROGRESS).Enter();
    ui::INT_PTR r = 0;
    {
        ui::ModalDriverScope modal(d);
        cp::CConvertProgressDlg dlg(&block, &in, &out, ui::FALSE);
        r = dlg.DoModal();
        EXPECT_FALSE(dlg.WasAbandoned());
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(r, ui::IDOK);
    EXPECT_EQ(block.Result(), cp::kResultNoProgram);
    EXPECT_EQ(block.Result(), 99);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.seq"));
    std::filesystem::remove_all(dir);
}

}  // namespace

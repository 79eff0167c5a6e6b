// Browse in the three convert dialogs: each asks the file dialog for its kind of file (open or save, filter,
// default extension, flags); a name typed in the file dialog without its extension gets the dialog's default
// extension once ("browsed" gives "browsed.dat", never "browsed..dat"), and the dialog takes that file.
#include <convpane/convpane.h>

#include <ui/script.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "convpane_core_res.h"
#include "datafiles.h"

namespace cp = zv::convpane;
namespace rk = zv::recordkit;
namespace ui = zv::ui;
namespace wb = zv::workbench;

namespace {

constexpr const char* kDataFilter = "Data Files (*.dat)|*.dat|All Files (*.*)|*.*||";

struct BrowseFixture : ::testing::Test {
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("convpane-browse-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        app.SetProfileFile(Path("host.ini"));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // Runs `dlg` with the driver's steps; its result.
    ui::INT_PTR Run(ui::ScriptedDriver& d, ui::CDialog& dlg) {
        ui::INT_PTR r = 0;
        {
            ui::ModalDriverScope scope(d);
            r = dlg.DoModal();
        }
        EXPECT_TRUE(d.Finish()) << d.Report();
        return r;
    }

    // The file dialog asked: open or save, its default extension, its filter and its flags.
    static void ExpectAsked(const ui::FileDialogRequest& r, bool open, const char* extension, const char* filter,
                            ui::DWORD flags) {
        EXPECT_EQ(r.open, open);
        EXPECT_EQ(r.defaultExtension, extension);
        EXPECT_EQ(r.filter, filter);
        EXPECT_EQ(r.flags, flags);
    }

    std::filesystem::path dir;
    wb::CIdeApp app;
    wb::AppScope scope{app};
};

// The PC-file dialog: Browse for the input (an existing file, so "browsed" must be found as browsed.dat) and
// Browse for the new file.
TEST_F(BrowseFixture, PcFileDialogBrowseAddsDatOnce) {
    convpane_test::MakeFile(Path("browsed.dat"), {1, true, 1, 20}, {"alpha"});
    ui::ScriptedDriver d;
    d.In(IDD_CONVERT_FILE).Click(IDC_IN_BROWSE);
    d.ChooseFile(Path("browsed"));
    d.In(IDD_CONVERT_FILE).ExpectText(IDC_IN_NAME, Path("browsed.dat")).Click(IDC_NEW_BROWSE);
    d.ChooseFile(Path("pcb"));
    d.In(IDD_CONVERT_FILE).ExpectText(IDC_NEW_NAME, Path("pcb.dat")).Cancel();
    rk::CDataFile in, out;
    cp::CConvertFileDlg dlg(ui::FALSE, &in, ui::FALSE, &out, 0);
    EXPECT_EQ(Run(d, dlg), ui::IDCANCEL);
    EXPECT_EQ(in.GetFilename(), Path("browsed.dat")) << "the input was loaded from the browsed file";
    ASSERT_EQ(d.FileRequests().size(), 2u);
    ExpectAsked(d.FileRequests()[0], true, ".dat", kDataFilter, ui::OFN_FILEMUSTEXIST | ui::OFN_HIDEREADONLY);
    ExpectAsked(d.FileRequests()[1], false, ".dat", kDataFilter, ui::OFN_OVERWRITEPROMPT | ui::OFN_HIDEREADONLY);
}

// The data-set dialog: Browse names the new data set's PC file.
TEST_F(BrowseFixture, DatasetDialogBrowseAddsDatOnce) {
    ui::ScriptedDriver d;
    d.In(IDD_CONVERT_DATASET).Click(IDC_DS_BROWSE);
    d.ChooseFile(Path("browsed"));
    d.In(IDD_CONVERT_DATASET).ExpectText(IDC_DS_PC_NAME, Path("browsed.dat")).Cancel();
    rk::CDataFile in, out;
    cp::CConvertDatasetDlg dlg(ui::FALSE, &in, ui::FALSE, &out, 0);
    EXPECT_EQ(Run(d, dlg), ui::IDCANCEL);
    ASSERT_EQ(d.FileRequests().size(), 1u);
    ExpectAsked(d.FileRequests()[0], false, ".dat", kDataFilter, ui::OFN_OVERWRITEPROMPT | ui::OFN_HIDEREADONLY);
}

// The layout dialog: Browse takes an existing layout file; "cust" is found as cust.str and is the layout chosen.
TEST_F(BrowseFixture, LayoutDialogBrowseAddsStrOnce) {
    std::ofstream(Path("cust.str")) << "layout\n";
    ui::ScriptedDriver d;
    d.In(IDD_SELECT_LAYOUT).Click(IDC_LAYOUT_BROWSE);
    d.ChooseFile(Path("cust"));
    d.In(IDD_SELECT_LAYOUT).ExpectText(IDC_LAYOUT_NAME, Path("cust.str")).Click(IDC_LAYOUT_OK);
    cp::CSelectLayoutDlg dlg("", 0, 0);
    EXPECT_EQ(Run(d, dlg), ui::IDOK);
    EXPECT_EQ(dlg.m_strLayout, Path("cust.str"));
    ASSERT_EQ(d.FileRequests().size(), 1u);
    ExpectAsked(d.FileRequests()[0], true, ".str", "Record Layout Files (*.str)|*.str|All Files (*.*)|*.*||",
                ui::OFN_FILEMUSTEXIST | ui::OFN_HIDEREADONLY);
}

}  // namespace

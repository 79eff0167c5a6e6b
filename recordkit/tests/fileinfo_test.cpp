// The File Information sheet over real files: which pages it shows, and what each page says of an indexed, a
// relative and a sequential file, of a catalogued file and of the way a file is viewed.
#include <gtest/gtest.h>

#include <filesystem>

#include "dialog_test_util.h"
#include "memory_catalog.h"
#include "recordkit/dialogs.h"
#include "temp_dir.h"

namespace zv::recordkit {
namespace {

using test::RunScript;
using test::TempDir;

constexpr unsigned kGeneral = 4726, kCatalog = 4727, kPcFile = 4728, kKeys = 4729;

// Creates a file of this organisation with three records, then describes `f` by it as a viewer would (from its
// header, or by hand for a file that has none) and opens it for input.
void make(CDataFile& f, const std::string& path, int org, int recording, int min, int max, bool keys) {
    {
        CDataFile w;
        ASSERT_TRUE(w.SetFilename(path));
        w.SetOrganization(org);
        w.SetRecordingMode(recording);
        w.SetMinRecLen(min);
        w.SetMaxRecLen(max);
        w.SetFileFormat(3);
        w.SetCharSet(1);
        if (keys) {
            w.SetKeyDefSize(14 + 32 + 20);
            w.SetNumKeys(2);
            TEMP_KEY_DEF_BLOCK prime;
            prime.numComponents = 1;
            w.SetKey(0, prime, 46);
            TEMP_KEY_DEF_BLOCK alt;
            alt.numComponents = 1;
            alt.flags = kKeyDuplicates | kKeySparse;
            alt.compression = 0x02;
            alt.sparseChar = ' ';
            w.SetKey(1, alt, 56);
            COMPONENT_DEFINITION_AREA c0, c1;
            c0.length = 4;
            c1.offset = 4;
            c1.length = 6;
            w.SetComponent(0, 0, c0);
            w.SetComponent(1, 0, c1);
        }
        ASSERT_TRUE(w.Create(1).IsOK());
        CRecord rec(w);
        for (const char* r : {"0001London", "0002Paris ", "0003London"}) {
            rec = r;
            std::uint32_t addr = 0;
            ASSERT_TRUE((org == 3 ? w.WriteRelativeRecord(0, addr, rec) : w.Write(addr, rec)).IsOK());
        }
        ASSERT_TRUE(w.Close().IsOK());
    }
    if (!f.ReadHeader(path).IsOK()) {  // a fixed sequential or relative file has no header
        f.SetOrganization(org);
        f.SetRecordingMode(recording);
        f.SetMinRecLen(min);
        f.SetMaxRecLen(max);
    }
    ASSERT_TRUE(f.Open(0).IsOK());
}

std::string bytes_text(const std::string& path) {
    const auto size = std::filesystem::file_size(path);
    return FileSizeText(static_cast<std::int64_t>(size), '\0');
}

// Organisation 2 with recording mode 1 and lengths 4 and 30 is what the PC File page reports as
// "Indexed Sequential", "Variable" and "4 to 30"; opening with mode 0 in make is what the General
// page reports as opened for input.
TEST(FileInfo, AnIndexedFileViewedInEbcdicShowsItsFileItsKeysAndTheView) {
    TempDir dir;
    const std::string path = dir.file("cities.dat");
    CDataFile f;
    make(f, path, 2, 1, 4, 30, true);
    ui::ScriptedDriver d;
    d.In(kPcFile)
        .Inspect([](ui::CWnd& w) {
            auto& sheet = static_cast<ui::CPropertySheet&>(w);
            EXPECT_EQ(sheet.GetTitle(), "File Information");
            ASSERT_EQ(sheet.GetPageCount(), 3);  // PC File, Keys, General
        })
        .ExpectText(4742, path)
        .ExpectText(4743, "Harbrook")
        .ExpectText(4744, "Indexed Sequential")
        .ExpectText(4745, "Variable")
        .ExpectText(4746, "4 to 30")
        .ExpectText(4747, "No")
        .ExpectText(4748, f.GetDateTimeAsString())
        .ExpectText(4749, bytes_text(path))
        .SelectPage(1);
    d.In(kKeys)
        .Inspect([](ui::CWnd& w) {
            auto& sheet = static_cast<ui::CPropertySheet&>(w);
            auto* tree = static_cast<ui::CTreeCtrl*>(sheet.GetActivePage()->GetDlgItem(4756));
            // The component labels give offset and length, so the prime key covers "0001" (0,4)
            // and the alternate key covers the six city bytes such as "London" (4,6).
            EXPECT_NE(tree->FindPath({"Primary Key 1", "Component 1 (0,4)"}), nullptr);
            EXPECT_NE(tree->FindPath({"Alternate Key 2", "Component 1 (4,6)"}), nullptr);
        })
        .ExpectText(4754, "No").ExpectText(4755, "No").ExpectText(4757, "")
        .SelectTreeItem(4756, {"Alternate Key 2"})
        .ExpectText(4751, "Yes").ExpectText(4752, "No").ExpectText(4753, "No")
        .ExpectText(4754, "Yes").ExpectText(4755, "Yes").ExpectText(4757, "  h'20'")
        .SelectPage(2);
    d.In(kGeneral)
        .ExpectText(4731, "Not used")
        .ExpectText(4732, "Yes")  // opened for input
        .ExpectText(4733, "EBCDIC")
        .ExpectText(4737, "3")
        .ExpectText(4734, "")
        .Ok();
    RunScript(d, [&] {
        // The second and third arguments drive the General page: here 2 gives "EBCDIC" and 3 gives
        // "3", while the relative test passes 7 and -1 and both then read "Unknown".
        CFileInfoDlg info(&f, 2, 3);
        EXPECT_EQ(info.DoModal(), ui::IDOK);
    });
}

TEST(FileInfo, ARelativeFileAfterABackupShowsTheBackupAndUnknownCounts) {
    TempDir dir;
    const std::string path = dir.file("slots.rel");
    CDataFile f;
    make(f, path, 3, 0, 10, 10, false);
    // The file is closed before the backup and reopened afterwards with mode 2, which the General
    // page reports as not opened for input.
    ASSERT_TRUE(f.Close().IsOK());
    ASSERT_TRUE(f.BackupFile(nullptr).IsOK());
    CFilename data, index;
    ASSERT_TRUE(f.GetBackupFilenames(data, index));
    ASSERT_TRUE(f.Open(2).IsOK());
    ui::ScriptedDriver d;
    d.In(kPcFile)
        .Inspect([](ui::CWnd& w) { EXPECT_EQ(static_cast<ui::CPropertySheet&>(w).GetPageCount(), 2); })
        .ExpectText(4744, "Relative")
        .ExpectText(4745, "Fixed")
        .ExpectText(4746, "10")
        .ExpectText(4749, "36 bytes")  // three slots of ten bytes and their markers
        .SelectPage(1);
    // The backup data file name taken from GetBackupFilenames is the text expected in 4734.
    d.In(kGeneral)
        .ExpectText(4732, "No")
        .ExpectText(4733, "Unknown")
        .ExpectText(4737, "Unknown")
        .ExpectText(4734, data.str())
        .ExpectText(4735, "")
        .Cancel();
    RunScript(d, [&] {
        CFileInfoDlg info(&f, 7, -1);
        EXPECT_EQ(info.DoModal(), ui::IDCANCEL);
    });
}

TEST(FileInfo, ASequentialFileWithoutViewShowsThePcFilePageAlone) {
    TempDir dir;
    const std::string path = dir.file("plain.seq");
    CDataFile f;
    // Three fixed records of ten bytes with nothing else give "30 bytes", unlike the 36 of the
    // relative file.
    make(f, path, 1, 0, 10, 10, false);
    ui::ScriptedDriver d;
    d.In(kPcFile)
        .Inspect([](ui::CWnd& w) { EXPECT_EQ(static_cast<ui::CPropertySheet&>(w).GetPageCount(), 1); })
        .ExpectText(4744, "Sequential")
        .ExpectText(4746, "10")
        .ExpectText(4749, "30 bytes")
        .Ok();
    RunScript(d, [&] {
        // With no view arguments, the sheet has only the PC File page.
        CFileInfoDlg info(&f);
        EXPECT_EQ(info.DoModal(), ui::IDOK);
        // A null file gives 0 from DoModal, and the script holds no steps for it, so no dialog may
        // be shown.
        CFileInfoDlg none(nullptr);
        EXPECT_EQ(none.DoModal(), 0);
    });
}

// Members are built in declaration order, so the catalog exists before scope_ installs it and
// outlives it when the fixture is destroyed.
class FileInfoCatalog : public ::testing::Test {
protected:
    test::MemoryCatalog host_;
    test::CatalogScope scope_{host_};
};

TEST_F(FileInfoCatalog, TheCatalogPageShowsTheEntryAndTheVsamFieldsOnlyForVsam) {
    TempDir dir;
    const std::string path = dir.file("cat.seq");
    // The same catalog entry is checked with dsorg 1 and with dsorg 6, and only 6 shows the fields
    // 4789, 4782 and 4784, holding the minimum length 7 and lrecl 10.
    for (int dsorg : {1, 6}) {
        SCOPED_TRACE(dsorg);
        test::MemoryCatalog::Item item;
        item.entry.text = path;
        item.entry.dsorg = dsorg;
        item.entry.recfm = 1;
        item.entry.lrecl = 10;
        item.entry.minLength = 7;
        host_.items["USER.CAT.SEQ"] = item;
        CDataFile f;
        make(f, path, 1, 0, 10, 10, false);
        ASSERT_TRUE(f.GetFieldsFromCatalog(false));
        ui::ScriptedDriver d;
        auto page = d.In(kCatalog);
        page.Inspect([](ui::CWnd& w) { EXPECT_EQ(static_cast<ui::CPropertySheet&>(w).GetPageCount(), 2); })
            .ExpectText(4736, "USER.CAT.SEQ")
            .ExpectText(4738, "O" + std::to_string(dsorg))
            .ExpectText(4739, "R1")
            .ExpectText(4740, "ANSI")
            .ExpectText(4741, "10")
            .ExpectText(4790, "No associated file");
        if (dsorg == 6)
            page.ExpectVisible(4789).ExpectText(4782, "7").ExpectText(4784, "10");
        else
            page.ExpectVisible(4789, false).ExpectVisible(4782, false).ExpectVisible(4784, false);
        page.Ok();
        RunScript(d, [&] { CFileInfoDlg(&f).DoModal(); });
        // Removed so that each pass starts without the file of the pass before.
        std::filesystem::remove(path);
    }
}

TEST(FileInfo, FormatFifteenLabelsEveryKeyAsAnAlternateKey) {
    // No file on disk is needed: the description is set by hand, and format 15 makes the PC File
    // page say "ESDS" and labels both keys as alternate, with no primary key.
    CDataFile f;
    f.SetOrganization(2);
    f.SetFileFormat(15);
    f.SetMinRecLen(10);
    f.SetMaxRecLen(10);
    f.SetKeyDefSize(14 + 32 + 20);
    f.SetNumKeys(2);
    TEMP_KEY_DEF_BLOCK t;
    t.numComponents = 1;
    f.SetKey(0, t, 46);
    f.SetKey(1, t, 56);
    ui::ScriptedDriver d;
    d.In(kPcFile).ExpectText(4743, "ESDS").SelectPage(1);
    d.In(kKeys)
        .Inspect([](ui::CWnd& w) {
            auto* tree = static_cast<ui::CTreeCtrl*>(
                static_cast<ui::CPropertySheet&>(w).GetActivePage()->GetDlgItem(4756));
            EXPECT_NE(tree->FindPath({"Alternate Key 1"}), nullptr);
            EXPECT_NE(tree->FindPath({"Alternate Key 2"}), nullptr);
            EXPECT_EQ(tree->FindPath({"Primary Key 1"}), nullptr);
        })
        .Ok();
    RunScript(d, [&] { CFileInfoDlg(&f).DoModal(); });
}

TEST(FileInfo, SizesAndSparseCharacters) {
    struct Size {
        std::int64_t size;
        char sep;
        const char* text;
    };
    // KB and MB are rounded up, and a unit is added only from 1024 bytes on; for example 1025
    // gives 2 KB, 1048575 gives 1024 KB rather than 1 MB, and 5000000000 / 1048576 ≈ 4768.4 gives
    // 4769 MB.
    const Size sizes[] = {
        {0, ',', "0 bytes"},
        {1023, ',', "1023 bytes"},
        {1024, ',', "1,024 bytes    1 KB"},
        {1025, ',', "1,025 bytes    2 KB"},
        {1025, '\0', "1025 bytes    2 KB"},  // a locale without a thousands separator
        {1048575, '.', "1.048.575 bytes    1024 KB"},
        {1048576, ',', "1,048,576 bytes    1 MB"},
        {1048577, ',', "1,048,577 bytes    2 MB"},
        {5000000000LL, ',', "5,000,000,000 bytes    4769 MB"},
    };
    // The size is streamed so that a failure names the row it came from.
    for (const Size& s : sizes) EXPECT_EQ(FileSizeText(s.size, s.sep), s.text) << s.size;
    // A sparse character is shown as itself, then a space, then its hex byte, so a space reads as
    // two spaces before h'20'.
    EXPECT_EQ(SparseCharText(' '), "  h'20'");
    EXPECT_EQ(SparseCharText('*'), "* h'2A'");
    EXPECT_EQ(SparseCharText(0xFF), std::string("\xFF h'FF'"));
}

}  // namespace
}  // namespace zv::recordkit

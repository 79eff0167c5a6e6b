// The application object and the stock host interfaces: profile, properties, interfaces and their references,
// recent files, the machine key, the project and the catalog file.
#include <workbench/workbench.h>

#include <base/atomic_file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace wb = zv::workbench;

namespace {

struct AppFixture : ::testing::Test {
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("wbapp-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        app.SetProfileFile((dir / "app.ini").string());
        setenv("ZV_REGISTRY_DIR", (dir / "reg").string().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZV_REGISTRY_DIR");
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    wb::CIdeApp app;
};

TEST(IIDTest, TextRoundTripAndMalformedInput) {
    EXPECT_EQ(wb::IIDToString(wb::IID_IIdeProjectFiles), "{352B4740-AF69-11D0-9695-0000C0ACBFAD}");
    auto back = wb::IIDFromString("352b4740-af69-11d0-9695-0000c0acbfad");
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == wb::IID_IIdeProjectFiles);
    for (const char* bad : {"", "{352B4740-AF69-11D0-9695-0000C0ACBFA}", "352B4740xAF69-11D0-9695-0000C0ACBFAD",
                            "{352B4740-AF69-11D0-9695-0000C0ACBFAG}"})
        EXPECT_FALSE(wb::IIDFromString(bad)) << bad;
}

TEST_F(AppFixture, ProfileAndTextProperties) {
    EXPECT_EQ(app.GetProfileInt("DataTools", "HostLookCreateFileDlgs", 1), 1u);
    ASSERT_TRUE(app.WriteProfileInt("DataTools", "HostLookCreateFileDlgs", 0));
    EXPECT_EQ(app.GetProfileInt("DataTools", "HostLookCreateFileDlgs", 1), 0u);
    EXPECT_EQ(app.GetProfileString("DataTools", "CharacterSet", "ASCII"), "ASCII");
    // A value that would add a key to the file is refused.
    EXPECT_FALSE(app.WriteProfileString("DataTools", "CharacterSet", "A\n[x]"));

    wb::GETPROPTEXTVAL prop;
    prop.pszName = "MultiFileSel";
    EXPECT_FALSE(app.GetPropTextValue(&prop));
    app.SetPropText("MultiFileSel", {"a.dat", "b.dat"});
    ASSERT_TRUE(app.GetPropTextValue(&prop));
    EXPECT_EQ(prop.strValues.size(), 2u);
    prop.bMultiple = 0;
    ASSERT_TRUE(app.GetPropTextValue(&prop));
    EXPECT_EQ(prop.strValues, std::vector<std::string>{"a.dat"});
}

TEST_F(AppFixture, InterfacesCountTheirReferences) {
    wb::Project project;
    app.SetHostInterface(wb::IID_IIdeProject, project.AsUnknown());
    app.SetHostInterface(wb::IID_IIdeProjectFiles, project.AsUnknown());
    void* p = nullptr;
    EXPECT_EQ(app.GetHostInterface(wb::IID_IIdeEditor, &p), wb::E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(app.GetHostInterface(wb::IID_IIdeProjectFiles, &p), wb::S_OK);
    auto* files = static_cast<wb::IIdeProjectFiles*>(p);
    EXPECT_EQ(project.References(), 1u);
    long added = -1;
    EXPECT_EQ(files->AddFile("x.dat", &added), wb::E_FAIL);  // no project open
    EXPECT_EQ(added, 0);
    project.Open(dir.string(), (dir / "project.files").string());
    EXPECT_EQ(files->AddFile("x.dat", &added), wb::S_OK);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(files->AddFile("x.dat", &added), wb::S_FALSE);  // once only
    files->Release();
    EXPECT_EQ(project.References(), 0u);
    std::string list;
    ASSERT_FALSE(zv::base::read_whole_file((dir / "project.files").string(), list));
    EXPECT_EQ(list, "x.dat\n");
    // The list is read back when the project is opened again.
    wb::Project again;
    again.Open(dir.string(), (dir / "project.files").string());
    EXPECT_EQ(again.Files(), std::vector<std::string>{"x.dat"});
}

TEST_F(AppFixture, AFileAddedToAListWithoutAFinalLineFeedStartsALineOfItsOwn) {
    // A list written by hand often lacks the last line feed: the added file was joined to the last file's name.
    const std::string listFile = (dir / "handmade.files").string();
    std::ofstream(listFile, std::ios::binary) << "a.cbl\nb.cbl";
    wb::Project project;
    project.Open(dir.string(), listFile);
    long added = 0;
    EXPECT_EQ(project.AddFile("c.cbl", &added), wb::S_OK);
    EXPECT_EQ(added, 1);
    wb::Project again;
    again.Open(dir.string(), listFile);
    EXPECT_EQ(again.Files(), (std::vector<std::string>{"a.cbl", "b.cbl", "c.cbl"}));
}

TEST_F(AppFixture, RecentFilesMachineKeyAndAutoObjects) {
    for (int i = 0; i < 20; ++i) app.AddToRecentFileList("f" + std::to_string(i));
    app.AddToRecentFileList("f10");
    ASSERT_EQ(app.GetRecentFiles().size(), 16u);
    EXPECT_EQ(app.GetRecentFiles()[0], "f10");
    EXPECT_EQ(app.GetRecentFiles()[1], "f19");

    zv::base::HKEY key = app.GetMachineSectionKey("Tools");
    ASSERT_NE(key, nullptr);
    zv::base::RegCloseKey(key);
    EXPECT_EQ(app.GetMachineSectionKey("..\\Other"), nullptr);

    wb::Editor editor;
    app.AddAutoObject("Editor", editor.AsUnknown());
    ASSERT_EQ(app.GetAutoObjectCount(), 1);
    EXPECT_EQ(app.GetAutoObjectName(0), "Editor");
    EXPECT_EQ(app.GetAutoObjectName(1), "");
    auto key2 = app.GetAutoObjectByName("Editor");
    ASSERT_TRUE(key2);
    void* p = nullptr;
    ASSERT_EQ(app.GetHostInterface(*key2, &p), wb::E_NOINTERFACE);  // the editor answers only its own IID
    EXPECT_FALSE(app.GetAutoObjectByName("Nothing"));
}

TEST_F(AppFixture, CatalogFileRoundTripAndLocking) {
    std::string path = (dir / "catalog.ini").string();
    std::string error;
    wb::Catalog cat;
    ASSERT_TRUE(cat.Load(path, error)) << error;  // missing: empty
    wb::CatalogRecord r;
    r.dsName = "prod.cust";
    r.dsorg = 5;
    r.recfm = 11;
    r.maxLength = 80;
    r.charSetFlag = 1;
    ASSERT_EQ(cat.Insert(r, true), 0);
    EXPECT_EQ(r.dsName, "PROD.CUST");
    EXPECT_EQ(r.pcFilename, (dir / "PROD_CUST.dat").string());
    EXPECT_EQ(cat.Insert(r, false), 4);  // exists

    wb::CatalogRecord got;
    EXPECT_EQ(cat.Replace(r), 8);  // not locked
    ASSERT_EQ(cat.Lock("PROD.CUST", got), 0);
    EXPECT_EQ(cat.Lock("prod.cust", got), 8);  // locked already
    got.maxLength = 100;
    EXPECT_EQ(cat.Replace(got), 0);
    EXPECT_EQ(cat.Unlock("PROD.CUST"), 0);
    EXPECT_EQ(cat.Unlock("PROD.CUST"), 8);

    wb::Catalog back;
    ASSERT_TRUE(back.Load(path, error)) << error;
    ASSERT_TRUE(back.Lookup(1, r.pcFilename, &got));
    EXPECT_EQ(got.dsName, "PROD.CUST");
    EXPECT_EQ(got.maxLength, 100);
    EXPECT_EQ(got.charSetFlag, 1);
    std::string text;
    EXPECT_TRUE(back.CodeToText(1, 11, text));
    EXPECT_EQ(text, "VB");
    EXPECT_FALSE(back.CodeToText(0, 2, text));
    std::string name = "a.b";
    back.Normalise(1, name);
    EXPECT_EQ(name, "A.B");

    std::ofstream(path) << "[BAD.ONE]\nMaxLength=70000\n";
    EXPECT_FALSE(back.Load(path, error));
    EXPECT_NE(error.find("MaxLength"), std::string::npos) << error;
}

// A file name comes back from the catalog file exactly as it was stored, also where the file's own rules would
// change it on the way back (blanks at either end are trimmed, a pair of quotes around a value is taken off).
TEST_F(AppFixture, CatalogFileNamesComeBackAsStored) {
    const std::string path = (dir / "catalog.ini").string();
    const char* const names[] = {"plain.dat", " lead.dat", "trail.dat ", "'single.dat'", "\"double.dat\"",
                                 "''", "'", "\"", "\"mixed'", "'in' side", "\t tab\t"};
    std::string error;
    wb::Catalog cat;
    ASSERT_TRUE(cat.Load(path, error)) << error;
    int n = 0;
    for (const char* name : names) {
        wb::CatalogRecord r;
        r.dsName = "DS.N" + std::to_string(++n);
        r.pcFilename = name;
        r.layoutFilename = name;
        ASSERT_EQ(cat.Insert(r, false), 0) << name;
    }
    for (int round = 0; round < 2; ++round) {  // read back, and read back what was saved again
        wb::Catalog back;
        ASSERT_TRUE(back.Load(path, error)) << error;
        ASSERT_EQ(back.Records().size(), std::size(names));
        for (std::size_t i = 0; i < std::size(names); ++i) {
            EXPECT_EQ(back.Records()[i].pcFilename, names[i]);
            EXPECT_EQ(back.Records()[i].layoutFilename, names[i]);
        }
        ASSERT_TRUE(back.Save(error)) << error;
    }
}

// A request record is made ready field by field: the texts blank, the numbers zero, whatever was in it before;
// a write's preparation leaves an empty text area whose first text starts at 1. Records too short for the fixed
// fields are left alone.
TEST(CatalogRecordPreparation, ClearsAStaleRecordAndReadiesItForAWrite) {
    namespace rec = wb::catalog_record;
    wb::Catalog cat;
    std::vector<std::uint8_t> r(1024, 0xA5);
    cat.PrepareRecord(r.data(), r.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
        const bool number = i >= rec::kLayoutStart && i < rec::kText;
        ASSERT_EQ(r[i], number ? 0 : ' ') << "offset " << i;
    }

    std::fill(r.begin() + rec::kText, r.end(), 'x');  // a stale text area and its words
    const std::uint8_t stale[] = {0, 0, 0, 9, 0, 0, 0, 7};
    std::memcpy(r.data() + rec::kTextStart, stale, sizeof stale);
    std::memcpy(r.data() + rec::kLayoutStart, stale, sizeof stale);
    r[rec::kUsed] = 3;
    r[rec::kDSName] = 'D';
    cat.PrepareWrite(r.data(), r.size());
    EXPECT_EQ(std::count(r.begin() + rec::kText, r.end(), ' '), static_cast<long>(r.size() - rec::kText));
    const std::uint8_t first_empty[] = {0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(r.data() + rec::kTextStart, first_empty, 8), 0);
    EXPECT_EQ(std::count(r.begin() + rec::kLayoutStart, r.begin() + rec::kLayoutStart + 8, 0), 8);
    EXPECT_EQ(r[rec::kUsed], 0);
    EXPECT_EQ(r[rec::kDSName], 'D');  // the fixed fields a caller filled stay

    std::vector<std::uint8_t> shortRecord(rec::kText - 1, 0xA5);
    cat.PrepareRecord(shortRecord.data(), shortRecord.size());
    cat.PrepareWrite(shortRecord.data(), shortRecord.size());
    EXPECT_EQ(std::count(shortRecord.begin(), shortRecord.end(), 0xA5), static_cast<long>(shortRecord.size()));
    cat.PrepareRecord(nullptr, 4096);  // nothing to prepare
}

TEST(CatalogRecordPreparation, EachClientGetsItsOwnNumber) {
    wb::Catalog cat;
    EXPECT_EQ(cat.Attach(), 1u);
    EXPECT_EQ(cat.Attach(), 2u);
    EXPECT_EQ(wb::Catalog().Attach(), 1u);  // numbers are per catalog
}

TEST_F(AppFixture, CreateDirectoryPath) {
    auto deep = dir / "a" / "b" / "c";
    EXPECT_TRUE(wb::IdeCreateDirectoryPath(deep.string().c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    std::ofstream((dir / "file").string()) << "x";
    EXPECT_FALSE(wb::IdeCreateDirectoryPath((dir / "file" / "sub").string().c_str()));
    EXPECT_FALSE(wb::IdeCreateDirectoryPath(""));
}

}  // namespace

// The convert dialogs as a user meets them: the `workbench` command loads libconvpane.so, routes command 35600
// and plays an answers file over real data files (and, for data sets, a real catalog file). Whatever the
// conversion does, refused, stopped or complete, the input's files come out byte for byte as they went in, and no
// temporary file of the conversion is left beside them.
#include <base/atomic_file.h>
#include <base/process.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "datafiles.h"

namespace rk = zv::recordkit;
using convpane_test::FileSpec;
using convpane_test::MakeFile;
using convpane_test::ReadAll;

namespace {

struct ScenarioFixture : ::testing::Test {
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("convpane-scenario-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // Runs the Convert command with these answers (and the catalog file, when given) in the test's folder.
    int Workbench(const std::string& answers, const std::string& catalog = {}) {
        std::ofstream(Path("answers.txt")) << answers;
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >out.txt 2>&1", WB_COMMAND,
                                         "--transcript", "--answers", "answers.txt"};
        if (!catalog.empty()) argv.insert(argv.end(), {"--catalog", catalog});
        argv.insert(argv.end(), {CONVPANE_PLUGIN, "35600"});
        std::error_code ec;
        auto p = zv::base::Process::start(argv, {dir.string()}, ec);
        EXPECT_FALSE(ec) << ec.message();
        auto rc = p.wait();
        out.clear();
        zv::base::read_whole_file(Path("out.txt"), out);
        return rc.value_or(-1);
    }

    // The bytes of the named files of the test's folder.
    std::map<std::string, std::string> Snapshot(std::initializer_list<const char*> names) const {
        std::map<std::string, std::string> files;
        for (const char* name : names) {
            std::string bytes;
            EXPECT_FALSE(zv::base::read_whole_file(Path(name), bytes)) << name;
            files[name] = bytes;
        }
        return files;
    }
    void ExpectUnchanged(const std::map<std::string, std::string>& before) const {
        for (const auto& [name, bytes] : before) {
            std::string now;
            EXPECT_FALSE(zv::base::read_whole_file(Path(name), now)) << name;
            EXPECT_TRUE(now == bytes) << name << " changed";
        }
    }
    // No temporary file of a conversion (".zv..." with its index) and no journal of an index is left.
    void ExpectNoLeftovers() const {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            auto ends = [&](const std::string& tail) {
                return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
            };
            EXPECT_FALSE(name.rfind(".zv", 0) == 0 || ends("-wal") || ends("-shm") || ends("-journal")) << name;
        }
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

    void MakeCustomers(const std::string& name) {
        MakeFile(Path(name), {2, true, 4, 30, {{0, 4}}}, {"0003London  Carol", "0001Paris   Alice", "0002Rome    Bob"});
    }

    std::filesystem::path dir;
    std::string out;
};

// ---- The PC-file dialog: every file the conversion writes is compared with every file of the input ----

// The answers naming cust.dat (indexed: cust.dat and cust.idx) as the input and `newName` with organisation `org`
// as the new file, then Convert.
std::string ConvertCustomers(const std::string& newName, const std::string& org) {
    return "dialog 3500\n  set 3516 \"cust.dat\"\n  enter\n  set 3522 \"" + newName + "\"\n  enter\n  choose 3529 \"" +
           org + "\"\n  click 3532\n";
}

constexpr const char* kComplete = R"(dialog 3511
  run-timers
message ok "Data file convert complete."
dialog 3511
  click 3543
dialog 3500
  cancel
)";

TEST_F(ScenarioFixture, ANewFileWhoseFilesWouldReplaceTheInputsIsRefused) {
    // The name alone reaches an input file: refused as it is entered.
    const auto atEnter = [](const std::string& newName) {
        return "dialog 3500\n  set 3516 \"cust.dat\"\n  enter\n  set 3522 \"" + newName + "\"\n  enter\n";
    };
    struct Case {
        const char* what;
        std::string answers;
    } cases[] = {
        // An indexed file's index is its name with the extension replaced: cust.new would index into cust.idx.
        // Only the organisation makes it so: refused at Convert.
        {"indexed, same name, other extension", ConvertCustomers("cust.new", "Indexed Sequential")},
        {"the input's index file as the data file", atEnter("cust.idx")},
        {"the input by another spelling", atEnter("./sub/../cust.dat")},
    };
    std::filesystem::create_directories(Path("sub"));
    MakeCustomers("cust.dat");
    const auto input = Snapshot({"cust.dat", "cust.idx"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int rc = Workbench(c.answers + "message ok \"The New file is the input file.\"\ndialog 3500\n  cancel\n");
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(out.find("Data file convert complete."), std::string::npos) << out;
        ExpectUnchanged(input);
        ExpectNoLeftovers();
        EXPECT_FALSE(Exists("cust.new"));
    }
    rk::CDataFile f;
    EXPECT_EQ(ReadAll(Path("cust.dat"), f).size(), 3u);
}

TEST_F(ScenarioFixture, TheSameNameWithAnotherExtensionConvertsWhenNothingOfTheInputIsWritten) {
    MakeCustomers("cust.dat");
    const auto input = Snapshot({"cust.dat", "cust.idx"});
    ASSERT_EQ(Workbench(ConvertCustomers("cust.new", "Sequential") + kComplete), 0) << out;
    ExpectUnchanged(input);
    ExpectNoLeftovers();
    rk::CDataFile in, made;
    EXPECT_EQ(ReadAll(Path("cust.dat"), in).size(), 3u);
    EXPECT_EQ(ReadAll(Path("cust.new"), made).size(), 3u);
}

// Another file's index under the new file's index name is replaced only after the user says Yes, and the input
// is untouched either way.
TEST_F(ScenarioFixture, AnExistingIndexUnderTheNewIndexNameIsReplacedOnlyAfterYes) {
    MakeCustomers("cust.dat");
    MakeFile(Path("other.dat"), {2, true, 4, 30, {{0, 4}}}, {"9999Other"});
    const auto input = Snapshot({"cust.dat", "cust.idx"});
    const auto other = Snapshot({"other.dat", "other.idx"});
    ASSERT_EQ(Workbench(ConvertCustomers("other.new", "Indexed Sequential") +
                        "message no \"other.idx already exists.\"\ndialog 3500\n  cancel\n"),
              0)
        << out;
    ExpectUnchanged(input);
    ExpectUnchanged(other);
    ExpectNoLeftovers();
    EXPECT_FALSE(Exists("other.new"));

    ASSERT_EQ(Workbench(ConvertCustomers("other.new", "Indexed Sequential") +
                        "message yes \"other.idx already exists.\"\n" + kComplete),
              0)
        << out;
    ExpectUnchanged(input);
    ExpectNoLeftovers();
    rk::CDataFile made;
    EXPECT_EQ(ReadAll(Path("other.new"), made).size(), 3u);
}

// Replacing an indexed file by an indexed file asks once: its index goes with it.
TEST_F(ScenarioFixture, ReplacingAnIndexedFileAsksOnceForItAndItsIndex) {
    MakeCustomers("cust.dat");
    MakeFile(Path("old.dat"), {2, true, 4, 30, {{0, 4}}}, {"9999Old"});
    const auto input = Snapshot({"cust.dat", "cust.idx"});
    ASSERT_EQ(Workbench("dialog 3500\n  set 3516 \"cust.dat\"\n  enter\n  set 3522 \"old.dat\"\n  enter\n"
                        "message yes \"old.dat already exists.\"\ndialog 3500\n  choose 3529 \"Indexed Sequential\"\n"
                        "  click 3532\n" +
                        std::string(kComplete)),
              0)
        << out;
    ExpectUnchanged(input);
    ExpectNoLeftovers();
    rk::CDataFile made;
    EXPECT_EQ(ReadAll(Path("old.dat"), made).size(), 3u);
}

TEST_F(ScenarioFixture, AStoppedConversionLeavesTheInputAndNoTemporaryFiles) {
    MakeCustomers("cust.dat");
    const auto input = Snapshot({"cust.dat", "cust.idx"});
    ASSERT_EQ(Workbench(ConvertCustomers("cust.rel", "Relative") + R"(dialog 3511
  ticks 1
  click 3543
  ticks 1
message ok "Data file convert abandoned."
dialog 3511
  click 3543
dialog 3500
  cancel
)"),
              0)
        << out;
    ExpectUnchanged(input);
    ExpectNoLeftovers();
    EXPECT_FALSE(Exists("cust.rel"));
}

// One byte of a variable sequential file's header changed: the message says the header is damaged (the file has
// no index to be corrupt), and nothing is converted.
TEST_F(ScenarioFixture, ADamagedHeaderIsExplainedAsSuch) {
    MakeFile(Path("names.vsq"), {1, true, 1, 30}, {"Alice", "Bob"});
    {
        std::fstream f(Path("names.vsq"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(16);  // the maximum record length
        f.put('\x7f');
    }
    const auto input = Snapshot({"names.vsq"});
    ASSERT_EQ(Workbench(R"(dialog 3500
  set 3516 "names.vsq"
  enter
message ok "Open of input file failed.\nFile status 9/41 - Damaged file header."
dialog 3500
  expect-disabled 3522
  cancel
)"),
              0)
        << out;
    EXPECT_EQ(out.find("Corrupt index file"), std::string::npos) << out;
    ExpectUnchanged(input);
}

// ---- The File definition dialog in its extended form, from "Fil&e details..." ----

// A headerless PC print file (text with form feeds) is described as "PC Print", which only the extended form
// offers; the new file can then only be an ANSI mainframe report, whose first byte is the carriage control.
TEST_F(ScenarioFixture, AHeaderlessPcPrintFileIsDescribedInTheExtendedForm) {
    std::ofstream(Path("listing.prn")) << "TITLE\nline one\n\fPAGE TWO\n";
    const auto input = Snapshot({"listing.prn"});
    ASSERT_EQ(Workbench(R"(dialog 3500
  set 3516 "listing.prn"
  enter
dialog 4700
  expect-disabled 4706
  choose 4703 "PC Print"
  set 4702 "20"
  click 4704
dialog 3500
  expect-text 3518 "PC Print"
  expect-enabled 3515
  expect-text 3529 "ANSI Mainframe Report"
  expect-disabled 3523
  set 3522 "listing.rpt"
  enter
  set 3525 "21"
  click 3532
message ok "padding bytes will be added"
dialog 3511
  run-timers
message ok "Data file convert complete."
dialog 3511
  click 3543
dialog 3500
  cancel
)"),
              0)
        << out;
    ExpectUnchanged(input);
    ExpectNoLeftovers();
    rk::CDataFile made;
    const FileSpec report{1, false, 0, 21};
    const std::vector<std::string> got = ReadAll(Path("listing.rpt"), made, &report);
    ASSERT_EQ(got.size(), 3u);
    // The report is in EBCDIC, the other set than the PC print's: a blank (0x40) and "T" (0xE3) start the first
    // line, and the form feed became the new-page control "1" (0xF1).
    EXPECT_EQ(static_cast<unsigned char>(got[0][0]), 0x40);
    EXPECT_EQ(static_cast<unsigned char>(got[0][1]), 0xE3);
    EXPECT_EQ(static_cast<unsigned char>(got[2][0]), 0xF1);
}

// A headerless mainframe report and a TALLYFMT file are described the same way; TALLYFMT alone has a minimum.
TEST_F(ScenarioFixture, TheExtendedFormOffersTheReportAndTallyOrganisations) {
    std::ofstream(Path("report.txt"), std::ios::binary) << "1HEADING  " << " detail   " << "0after gap";
    const auto input = Snapshot({"report.txt"});
    ASSERT_EQ(Workbench(R"(dialog 3500
  set 3516 "report.txt"
  enter
dialog 4700
  choose 4703 "TALLYFMT"
  expect-enabled 4706
  choose 4703 "ANSI Mainframe Report"
  expect-disabled 4706
  set 4702 "10"
  click 4704
dialog 3500
  expect-text 3518 "ANSI Mainframe Report"
  expect-text 3529 "PC Print"
  click 3515
dialog 4700
  expect-text 4703 "ANSI Mainframe Report"
  choose 4703 "TALLYFMT"
  set 4706 "2"
  set 4702 "10"
  click 4704
dialog 3500
  expect-text 3518 "TALLYFMT"
  expect-checked 3531
  expect-text 3527 "2"
  cancel
)"),
              0)
        << out;
    ExpectUnchanged(input);
}

// ---- The data-set dialog: names compared as the catalog compares them, PC files always ----

struct DatasetScenario : ScenarioFixture {
    void SetUp() override {
        ScenarioFixture::SetUp();
        MakeFile(Path("in.dat"), {1, true, 1, 20}, {"0001Alice", "0002Bob", "0003Carol"});
        MakeFile(Path("out.dat"), {1, true, 1, 20}, {"old record"});
        std::ofstream(Path("catalog.ini")) << "[IN.DS]\nPCFile=in.dat\nDSORG=5\nRECFM=11\nLRECL=24\n"
                                           << "[OUT.DS]\nPCFile=out.dat\nDSORG=5\nRECFM=11\nLRECL=24\n"
                                           << "[ALIAS.DS]\nPCFile=./in.dat\nDSORG=5\nRECFM=11\nLRECL=24\n";
    }
    // The answers: IN.DS as the input, `newName` as the new data set, its own description (not the entry's when
    // it has one), fixed 4-byte records, Convert.
    static std::string Convert(const std::string& newName, bool catalogued) {
        std::string a = "dialog 3513\n  set 3548 \"IN.DS\"\n  click 3574\n  set 3555 \"" + newName + "\"\n  click 3575\n";
        a += catalogued ? "message no \"Use catalog file description ?\"\n"
                        : "message ok \"Data set description will be added into catalog.\"\n";
        return a + "dialog 3513\n  set 3564 \"4\"\n  click 3569\n";
    }
    static constexpr const char* kTruncated = "message ok \"Records will be truncated.\"\n";
};

TEST_F(DatasetScenario, ADataSetIsNeverConvertedOntoItsOwnPcFile) {
    struct Case {
        const char* what;
        const char* newName;
        bool catalogued;
        const char* message;
    } cases[] = {
        {"the same entry by another case", "in.ds", true, "Input DS name and the new file DS name are the same."},
        {"another entry naming the same PC file", "ALIAS.DS", true, "The associated PC filenames"},
    };
    const auto files = Snapshot({"in.dat", "catalog.ini"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Workbench(Convert(c.newName, c.catalogued) + "message ok \"" + c.message +
                                "\"\ndialog 3513\n  cancel\n",
                            "catalog.ini"),
                  0)
            << out;
        ExpectUnchanged(files);
        ExpectNoLeftovers();
    }
}

// A new data set whose automatic PC file (named by the catalog) is the input's: refused once the catalog has
// named it, before anything is written to it.
TEST_F(DatasetScenario, AnAutomaticPcNameThatIsTheInputsIsRefused) {
    std::filesystem::rename(Path("in.dat"), Path("NEW_DS.dat"));
    std::ofstream(Path("catalog.ini")) << "[IN.DS]\nPCFile=NEW_DS.dat\nDSORG=5\nRECFM=11\nLRECL=24\n";
    const auto input = Snapshot({"NEW_DS.dat"});
    ASSERT_EQ(Workbench(Convert("NEW.DS", false) + kTruncated +
                            "message ok \"The associated PC filenames\"\ndialog 3513\n  cancel\n",
                        "catalog.ini"),
              0)
        << out;
    ExpectUnchanged(input);
    ExpectNoLeftovers();
}

// An existing data set described by its own entry: its PC file, taken from the entry, is still replaced only
// after Yes.
TEST_F(DatasetScenario, APcFileTakenFromTheNewEntryIsReplacedOnlyAfterYes) {
    const auto before = Snapshot({"in.dat", "out.dat", "catalog.ini"});
    ASSERT_EQ(Workbench(R"(dialog 3513
  set 3548 "IN.DS"
  click 3574
  set 3555 "OUT.DS"
  click 3575
message yes "Use catalog file description ?"
dialog 3513
  expect-text 3570 "out.dat"
  click 3569
message no "out.dat already exists."
dialog 3513
  cancel
)",
                        "catalog.ini"),
              0)
        << out;
    ExpectUnchanged(before);
    ExpectNoLeftovers();
}

// Converting into an existing data set: its PC file is replaced only after Yes, and its catalog entry is
// rewritten only when the conversion completes; a stopped one leaves both as they were.
TEST_F(DatasetScenario, TheEntryOfAnExistingDataSetChangesOnlyWhenTheConversionCompletes) {
    const auto before = Snapshot({"in.dat", "out.dat", "catalog.ini"});
    ASSERT_EQ(Workbench(Convert("out.ds", true) + kTruncated + R"(message yes "out.dat already exists."
dialog 3511
  ticks 1
  click 3543
  ticks 1
message ok "Data file convert abandoned."
dialog 3511
  click 3543
dialog 3513
  cancel
)",
                        "catalog.ini"),
              0)
        << out;
    ExpectUnchanged(before);
    ExpectNoLeftovers();

    ASSERT_EQ(Workbench(Convert("out.ds", true) + kTruncated + R"(message yes "out.dat already exists."
dialog 3511
  run-timers
message ok "Data file convert complete."
dialog 3511
  click 3543
dialog 3513
  cancel
)",
                        "catalog.ini"),
              0)
        << out;
    ExpectUnchanged({{"in.dat", before.at("in.dat")}});
    ExpectNoLeftovers();
    std::string catalog;
    zv::base::read_whole_file(Path("catalog.ini"), catalog);
    const std::string entry = catalog.substr(catalog.find("[OUT.DS]"));
    EXPECT_NE(entry.find("RECFM=3"), std::string::npos) << catalog;
    EXPECT_NE(entry.find("LRECL=4"), std::string::npos) << catalog;
    rk::CDataFile made;
    const FileSpec fixed{1, false, 0, 4};
    EXPECT_EQ(ReadAll(Path("out.dat"), made, &fixed), (std::vector<std::string>{"0001", "0002", "0003"}));
}

}  // namespace

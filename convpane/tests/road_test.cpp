// Road 2 end to end: the `workbench` command loads libconvpane.so, routes command 35600, plays an answers file,
// and the run-time's CONVSUB2 converts a real data file.
#include <base/atomic_file.h>
#include <base/process.h>
#include <recordkit/cbinstr.h>
#include <recordkit/cdatafile.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace rk = zv::recordkit;

namespace {

// Each test gets a fresh folder named after the process id, which the workbench uses as its
// project folder and which is deleted again after the test.
struct RoadFixture : ::testing::Test {
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("convpane-road-" + std::to_string(::getpid()));
        // Removing first clears anything left in a folder of the same name by an earlier run.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // Writes the answers, runs the command with stdout and stderr sent to out.txt, and returns its
    // exit code, or -1 when wait yields none.
    int Workbench(const std::string& answers) {
        std::ofstream(Path("answers.txt")) << answers;
        // "$0" becomes WB_COMMAND and "$@" the arguments after it, and exec lets the command take
        // the shell's place, so the exit code seen by wait is the workbench's own.
        std::string script = "exec \"$0\" \"$@\" >out.txt 2>&1";
        std::vector<std::string> argv = {"/bin/sh", "-c", script, WB_COMMAND, "--project", dir.string(),
                                         "--answers", "answers.txt", CONVPANE_PLUGIN, "35600"};
        std::error_code ec;
        // out.txt and answers.txt are relative names read back from the test folder, so the
        // process must start in that folder.
        auto p = zv::base::Process::start(argv, {dir.string()}, ec);
        EXPECT_FALSE(ec) << ec.message();
        auto rc = p.wait();
        // Read only after wait, so the output is complete.
        zv::base::read_whole_file(Path("out.txt"), out);
        return rc.value_or(-1);
    }
    std::filesystem::path dir;
    std::string out;
};

TEST_F(RoadFixture, WorkbenchConvertsAVariableFileIntoShorterEbcdicRecords) {
    {
        // The input is variable sequential (recording mode 1) with records of 1 to 40 bytes in
        // character set 1.
        rk::CDataFile f;
        f.SetFilename(Path("names.vsq"));
        f.SetOrganization(1);
        f.SetRecordingMode(1);
        f.SetMinRecLen(1);
        f.SetMaxRecLen(40);
        f.SetFileFormat(3);
        f.SetCharSet(1);
        ASSERT_TRUE(f.Create(1).IsOK());
        rk::CRecord rec(f);
        // Written out of key order; reading the new file back still yields B002 first, so the
        // order is kept.
        for (std::string r : {"B002 Bob", "A001 Alice", "C003 Carol"}) {
            rec.Init(r.data(), static_cast<int>(r.size()));
            std::uint32_t a = 0;
            ASSERT_TRUE(f.Write(a, rec).IsOK());
        }
        ASSERT_TRUE(f.Close().IsOK());
    }
    // Variable sequential into variable sequential with a shorter maximum and the EBCDIC set, padded to a
    // minimum of 9 (the padding warning accepted).
    int rc = Workbench(R"(dialog 3500
  set 3516 "names.vsq"
  enter
  expect-text 3518 "Sequential"
  expect-checked 3531
  set 3522 "names.ebc"
  enter
  set 3527 "9"
  set 3525 "9"
  check 3510
  click 3532
message ok "padding bytes will be added to records less than the New file minimum"
message ok "Records will be truncated."
dialog 3511
  run-timers
message ok "Data file convert complete."
dialog 3511
  expect-text 3542 "3"
  click 3543
dialog 3500
  cancel
)");
    // A zero exit means every dialog step and message in the answers matched.
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("recent file: names.ebc"), std::string::npos) << out;
    EXPECT_NE(out.find("project file: names.ebc"), std::string::npos) << out;

    rk::CDataFile f;
    f.SetFilename(Path("names.ebc"));
    // Set 2, maximum 9 and minimum 9 come from the header written from the answers to 3525 and
    // 3527.
    ASSERT_TRUE(f.ReadHeader(Path("names.ebc")).IsOK());
    EXPECT_EQ(f.GetCharSet(), 2);
    EXPECT_EQ(f.GetMaxRecLen(), 9);
    EXPECT_EQ(f.GetMinRecLen(), 9);
    ASSERT_TRUE(f.Open(0).IsOK());
    rk::CRecord rec(f);
    std::uint32_t a = 0;
    std::vector<std::string> got;
    for (auto s = f.ReadFirst(a, rec); s.IsOK(); s = f.ReadNext(a, rec)) got.emplace_back(rec.view());
    f.Close();
    ASSERT_EQ(got.size(), 3u);
    // "B002 Bob" in EBCDIC: C2 F0 F0 F2 40 C2 96 82, padded to 9 with an EBCDIC blank (0x40).
    EXPECT_EQ(got[0].size(), 9u);
    EXPECT_EQ(static_cast<unsigned char>(got[0][0]), 0xC2);
    EXPECT_EQ(static_cast<unsigned char>(got[0][7]), 0x82);
    EXPECT_EQ(static_cast<unsigned char>(got[0].back()), 0x40);
    // "A001 Alice" is cut to 9 bytes.
    EXPECT_EQ(got[1].size(), 9u);
    // The first 9 bytes are "A001 Alic", so the byte at offset 8 is the last one kept.
    EXPECT_EQ(static_cast<unsigned char>(got[1][8]), 0x83);  // 'c'
}

TEST_F(RoadFixture, AnswersThatDoNotFitFailTheRunAndConvertNothing) {
    // The answer expects another message, so the run fails with exit 1 and prints the message that
    // was shown.
    int rc = Workbench("dialog 3500\n  set 3516 \"missing.dat\"\n  enter\nmessage ok \"something else\"\n");
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("Input file does not exist."), std::string::npos) << out;
}

}  // namespace

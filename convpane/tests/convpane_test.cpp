// convpane: the fragment through the host, the control block, the dialogs driven by scripted answers, and real
// conversions through the run-time's CONVSUB2. A spy registered under CONVSUB2's name before the run-time's own
// records every call; it passes them on to the real program unless a test scripts its answers.
#include <convpane/convpane.h>

#include <fileprogs/fileprogs.h>
#include <langrt/langrt.h>
#include <recordkit/cbinstr.h>
#include <ui/script.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "convpane_core_res.h"
#include "datafiles.h"

namespace cp = zv::convpane;
namespace rk = zv::recordkit;
namespace ui = zv::ui;
namespace wb = zv::workbench;
using ui::IDCANCEL;
using ui::IDNO;
using ui::IDOK;
using ui::IDYES;

using convpane_test::FileSpec;
using convpane_test::MakeFile;
using convpane_test::ReadAll;

namespace {

// ---- The CONVSUB2 spy ----

struct Call {
    int function;
    std::uint32_t batch;
};
std::vector<Call> g_calls;
// When set, answers the calls instead of the real program.
std::function<void(cp::CONVSUB2_CONTROL&, std::uint8_t* in, std::uint8_t* out)> g_script;

int SpyConvsub2(std::uint8_t* control, std::uint8_t* in, std::uint8_t* out) {
    auto* c = reinterpret_cast<cp::CONVSUB2_CONTROL*>(control);
    g_calls.push_back({c->Function(), c->Batch()});
    if (g_script) {
        g_script(*c, in, out);
        return c->Result();
    }
    return CONVSUB2(control, in, out);
}

// A conversion of `total` records, each call reading its batch (or all that is left); `failAt` (when not 0)
// ends it with result 2 and input status 9/13 once that many records were read.
void ScriptCounting(std::uint32_t total, std::uint32_t failAt = 0) {
    g_script = [total, failAt](cp::CONVSUB2_CONTROL& c, std::uint8_t* in, std::uint8_t*) {
        std::uint32_t read = c.Read();
        if (c.Function() == 2) {
            c.SetBatch(0);
            return;
        }
        if (c.Function() == 1) read = std::min(total, read + std::max<std::uint32_t>(1, c.Batch()));
        std::memcpy(c.bytes + cp::ctl::kRead, &read, 4);
        std::memcpy(c.bytes + cp::ctl::kWritten, &read, 4);
        c.SetBatch(read < total ? 1 : 0);
        if (failAt && read >= failAt) {
            std::uint16_t r = 2;
            std::memcpy(c.bytes + cp::ctl::kResult, &r, 2);
            in[rk::fcb::kFcd] = '9';
            in[rk::fcb::kFcd + 1] = 13;
        }
    };
}

struct ConvpaneEnv : ::testing::Environment {
    void SetUp() override {
        LangrtRoutine spy{"CONVSUB2", reinterpret_cast<void*>(&SpyConvsub2)};
        ASSERT_EQ(langrt_register_library(nullptr, &spy, 1), 0);
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ConvpaneEnv);

// ---- Files ----

struct ConvpaneFixture : ::testing::Test {
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("convpane-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        app.SetProfileFile(Path("host.ini"));
        project.Open(dir.string());
        app.SetHostInterface(wb::IID_IIdeProject, project.AsUnknown());
        app.SetHostInterface(wb::IID_IIdeProjectFiles, project.AsUnknown());
        g_calls.clear();
        g_script = nullptr;
    }
    void TearDown() override {
        g_script = nullptr;
        std::filesystem::remove_all(dir);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // Runs the Convert command through the host with the driver's steps; the driver's report when it failed.
    void RunCommand(ui::ScriptedDriver& d) {
        wb::Host host(app);
        std::string error;
        ASSERT_TRUE(host.Attach(cp::TheFragment(), [] { return InitFragment(); }, error)) << error;
        {
            ui::ModalDriverScope scope(d);
            ASSERT_TRUE(host.RunCommand(cp::kConvertCommand, error)) << error;
        }
        EXPECT_TRUE(d.Finish()) << d.Report();
        EXPECT_TRUE(host.CanExit());
    }

    // The steps that name input and new file in the PC-file dialog.
    static ui::ScriptedDriver::DialogSteps Name(ui::ScriptedDriver& d, const std::string& in, const std::string& out) {
        auto s = d.In(IDD_CONVERT_FILE);
        s.SetText(IDC_IN_NAME, in).Enter().SetText(IDC_NEW_NAME, out).Enter();
        return s;
    }

    std::filesystem::path dir;
    wb::CIdeApp app;
    wb::Project project;
    wb::AppScope scope{app};
};

// ---- The control block ----

TEST(ControlBlockTest, CharacterSetCodes) {
    struct Case {
        int in, out;
        bool layouts;
        int code;
    };
    const Case cases[] = {
        {1, 1, true, 0}, {1, 0, false, 0}, {1, 2, true, 2}, {1, 2, false, 6}, {2, 1, true, 1},
        {2, 1, false, 5}, {2, 2, true, 9},  {2, 0, false, 9}, {0, 1, true, 9},  {0, 2, false, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp::CharSetConversionCode(c.in, c.out, c.layouts), c.code) << c.in << "->" << c.out << " " << c.layouts;
}

TEST(ControlBlockTest, PrintCodesAndLayout) {
    struct Case {
        int org, printClass, report;
    };
    for (const Case& c : {Case{252, 0x10, 1}, Case{253, 0x10, 2}, Case{254, 0x11, 1}, Case{1, 0, 0}, Case{2, 0, 0}}) {
        cp::CONVSUB2_CONTROL block;
        cp::SetPrintCodes(block, c.org);
        EXPECT_EQ(block.bytes[cp::ctl::kPrintClass], c.printClass) << c.org;
        EXPECT_EQ(block.bytes[cp::ctl::kReport], c.report) << c.org;
    }
    cp::CONVSUB2_CONTROL block;
    block.SetBatch(0x01020304);
    block.SetHeapId(0x0506);
    EXPECT_EQ(block.bytes[4], 0x04);  // little-endian
    EXPECT_EQ(block.bytes[7], 0x01);
    EXPECT_EQ(block.bytes[19], 0x06);  // unaligned at 19
    EXPECT_EQ(block.bytes[20], 0x05);
}

TEST(ControlBlockTest, ResultMessagesExplainTheStatus) {
    rk::FILE_CONTROL_BLOCK in{}, out{};
    in.bytes[rk::fcb::kFcd] = '9';
    in.bytes[rk::fcb::kFcd + 1] = 13;
    out.bytes[rk::fcb::kFcd] = '3';
    out.bytes[rk::fcb::kFcd + 1] = '0';
    EXPECT_EQ(cp::ResultMessage(2, in, out), "Open of input file failed.\nFile status 9/13 - File not found.");
    EXPECT_EQ(cp::ResultMessage(5, in, out), "Error during write to new file.\nFile status 3/0.");
    EXPECT_EQ(cp::ResultMessage(1, in, out), "No memory available to allocate record buffers.");
    EXPECT_EQ(cp::ResultMessage(8, in, out), "Error 8 during record convertion.\nFile create abandoned.");
    out.bytes[rk::fcb::kFcd] = '9';
    out.bytes[rk::fcb::kFcd + 1] = 0x8B;
    EXPECT_EQ(cp::ResultMessage(4, in, out),
              "Open of new file failed.\nFile status 9/139 - Record length or key data inconsistency.");
}

// ---- The fragment ----

TEST(FragmentTest, ConvertGoesUnderToolsDataToolsOnly) {
    struct Case {
        std::vector<const char*> bar;  // "&Tools" gets a pop-up holding `inner`
        const char* inner;
        bool added;
    };
    const Case cases[] = {
        {{"&File", "&Tools"}, "&DataTools", true},
        {{"&File", "&TOOLS"}, "&datatools", true},  // case is ignored
        {{"&Tools", "&Help"}, "&DataTools", false},  // position 0 is never examined
        {{"&File", "&Tools"}, "&Other", false},
        {{"&File", "&Help"}, "&DataTools", false},
    };
    for (const Case& c : cases) {
        wb::HMENU bar = wb::CreateMenu();
        wb::HMENU data = nullptr;
        for (const char* title : c.bar) {
            wb::HMENU popup = wb::CreatePopupMenu();
            if (std::strcmp(title, "&Help") != 0 && std::strcmp(title, "&File") != 0) {
                data = wb::CreatePopupMenu();
                wb::AppendMenu(popup, wb::MF_POPUP, reinterpret_cast<wb::UINT_PTR>(data), c.inner);
            }
            wb::AppendMenu(bar, wb::MF_POPUP, reinterpret_cast<wb::UINT_PTR>(popup), title);
        }
        cp::CConvpaneFrg f;
        EXPECT_TRUE(f.OnCreateMenus(bar));
        wb::HMENU owner = nullptr;
        int pos = -1;
        EXPECT_EQ(wb::FindMenuCommand(bar, cp::kConvertCommand, owner, pos), c.added) << c.bar[0] << " " << c.inner;
        if (c.added) {
            EXPECT_EQ(owner, data);
            EXPECT_EQ(wb::GetMenuString(owner, static_cast<wb::UINT>(pos), wb::MF_BYPOSITION), "&Convert...");
        }
        wb::DestroyMenu(bar);
    }
}

TEST_F(ConvpaneFixture, HostRoutesAndUpdatesCommand35600) {
    wb::Host host(app);
    std::string error;
    ASSERT_TRUE(host.Attach(cp::TheFragment(), [] { return InitFragment(); }, error)) << error;
    EXPECT_EQ(cp::TheFragment().GetFirstCommand(), 35600u);
    EXPECT_EQ(cp::TheFragment().GetLastResource(), 3599u);
    ui::CCmdUI state;
    ASSERT_TRUE(host.UpdateCommand(cp::kConvertCommand, state));
    EXPECT_EQ(state.m_strText, "&Convert ...");  // no catalog: the format with an empty name
    EXPECT_TRUE(state.m_bEnabled);
    EXPECT_NE(wb::DescribeMenu(host.MenuBar()).find("&DataTools\n    &Convert... =35600"), std::string::npos);

    // While the command runs the fragment refuses to exit; Cancel in the first dialog ends the job.
    ui::ScriptedDriver d;
    bool busyDuringCommand = false;
    d.In(IDD_CONVERT_FILE).Inspect([&](ui::CWnd&) { busyDuringCommand = !cp::TheFragment().CanExitFragment(); }).Cancel();
    {
        ui::ModalDriverScope scope(d);
        ASSERT_TRUE(host.RunCommand(cp::kConvertCommand, error)) << error;
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_TRUE(busyDuringCommand);
    EXPECT_TRUE(host.CanExit());
}

TEST_F(ConvpaneFixture, CharacterSetProfileIsComparedExactly) {
    struct Case {
        bool ebcdicHost;
        const char* stored;  // nullptr: not stored
        int expected;
    };
    const Case cases[] = {{false, nullptr, 1}, {false, "ASCII", 1}, {false, "ascii", 2}, {false, "EBCDIC", 2},
                          {true, nullptr, 2},  {true, "EBCDIC", 2}, {true, "ebcdic", 1}};
    for (const Case& c : cases) {
        app.SetEbcdicMode(c.ebcdicHost);
        app.WriteProfileString("DataTools", "CharacterSet", c.stored);
        cp::CConvertJob job;
        EXPECT_EQ(job.m_nCharSet, c.expected) << c.ebcdicHost << " " << (c.stored ? c.stored : "(none)");
    }
}

// ---- Road 2 in process: real files, the real CONVSUB2 ----

TEST_F(ConvpaneFixture, ConvertsIndexedIntoRelativeEbcdicWithShorterRecords) {
    MakeFile(Path("cust.dat"), {2, true, 4, 30, {{0, 4}}},
             {"0003London  Carol", "0001New YorkAlice", "0002Paris   Bob"});
    ui::ScriptedDriver d;
    Name(d, Path("cust.dat"), Path("cust.rel"))
        .ExpectText(IDC_IN_ORG, "Indexed Sequential")
        .ExpectText(IDC_MAX, "30")
        .Choose(IDC_ORG, "Relative")
        .Click(IDC_VARIABLE)  // fixed length
        .SetText(IDC_MAX, "12")
        .Click(IDC_CONVERT_CHARSET)
        .ExpectText(IDC_NEW_CHARSET, "EBCDIC")
        .Click(IDC_CONVERT);
    d.Answer(IDOK, "Records will be truncated.");
    d.In(IDD_PROGRESS).RunTimers();
    d.Answer(IDOK, "Data file convert complete.");
    d.In(IDD_PROGRESS).ExpectText(IDC_PROGRESS_READ, "3").ExpectText(IDC_PROGRESS_STOP, "OK").Click(IDC_PROGRESS_STOP);
    // The dialog comes back with the input kept and the new file cleared.
    d.In(IDD_CONVERT_FILE).ExpectText(IDC_IN_NAME, Path("cust.dat")).Cancel();
    RunCommand(d);

    // A fixed-length relative file has no header: it is read as the dialog described it.
    rk::CDataFile out;
    const FileSpec rel{3, false, 0, 12};
    std::vector<std::string> records = ReadAll(Path("cust.rel"), out, &rel);
    ASSERT_EQ(records.size(), 3u);
    // In prime-key order, cut to 12 bytes, in EBCDIC ("0001" is F0 F0 F0 F1).
    EXPECT_EQ(records[0].size(), 12u);
    EXPECT_EQ(static_cast<unsigned char>(records[0][3]), 0xF1);
    EXPECT_EQ(static_cast<unsigned char>(records[2][3]), 0xF3);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.front().function, 0);
    EXPECT_EQ(g_calls.back().function, 1);
    EXPECT_EQ(app.GetRecentFiles(), std::vector<std::string>{Path("cust.rel")});
    EXPECT_EQ(project.Files(), std::vector<std::string>{Path("cust.rel")});
}

TEST_F(ConvpaneFixture, NewFileWithoutExtensionGetsDatAndIsReplacedOnlyAfterYes) {
    MakeFile(Path("in.vsq"), {1, true, 1, 20}, {"alpha", "beta"});
    MakeFile(Path("out.DAT"), {1, true, 1, 20}, {"old"});
    ui::ScriptedDriver d;
    d.In(IDD_CONVERT_FILE).SetText(IDC_IN_NAME, Path("in.vsq")).Enter().SetText(IDC_NEW_NAME, Path("out")).Enter();
    d.Answer(IDNO, "already exists");
    d.In(IDD_CONVERT_FILE).ExpectText(IDC_NEW_NAME, Path("out")).Enter();
    d.Answer(IDYES, "out.DAT already exists");
    d.In(IDD_CONVERT_FILE).ExpectText(IDC_NEW_NAME, Path("out.DAT")).Click(IDC_CONVERT);
    d.In(IDD_PROGRESS).RunTimers();
    d.Answer(IDOK, "complete");
    d.In(IDD_PROGRESS).Click(IDC_PROGRESS_STOP);
    d.In(IDD_CONVERT_FILE).Cancel();
    RunCommand(d);
    rk::CDataFile out;
    EXPECT_EQ(ReadAll(Path("out.DAT"), out), (std::vector<std::string>{"alpha", "beta"}));
}

// The input itself named as the new file would be deleted before it is read: refused.
TEST_F(ConvpaneFixture, NewFileThatIsTheInputIsRefused) {
    MakeFile(Path("same.dat"), {1, true, 1, 20}, {"keep me"});
    std::filesystem::create_directories(dir / "sub");
    ui::ScriptedDriver d;
    d.In(IDD_CONVERT_FILE).SetText(IDC_IN_NAME, Path("same.dat")).Enter()
        .SetText(IDC_NEW_NAME, (dir / "sub" / ".." / "same.dat").string()).Enter();
    d.Answer(IDOK, "The New file is the input file.");
    d.In(IDD_CONVERT_FILE).Click(IDC_CONVERT);
    d.Answer(IDOK, "The New file is the input file.");
    d.In(IDD_CONVERT_FILE).Cancel();
    RunCommand(d);
    rk::CDataFile in;
    EXPECT_EQ(ReadAll(Path("same.dat"), in), std::vector<std::string>{"keep me"});
    EXPECT_TRUE(g_calls.empty());
}

// The new name was accepted (and its replacement confirmed) while another file was the input; browsing to the
// new file as the input afterwards must not let Convert replace, and so destroy, the file it is about to read.
TEST_F(ConvpaneFixture, InputBrowsedToAfterTheNewNameWasAcceptedIsRefusedAtConvert) {
    MakeFile(Path("a.vsq"), {1, true, 1, 20}, {"from a"});
    MakeFile(Path("b.vsq"), {1, true, 1, 20}, {"b's own record"});
    std::filesystem::create_directories(dir / "sub");
    ui::ScriptedDriver d;
    Name(d, Path("a.vsq"), Path("b.vsq"));
    d.Answer(IDYES, "b.vsq already exists");
    d.In(IDD_CONVERT_FILE).Click(IDC_IN_BROWSE);
    d.ChooseFile((dir / "sub" / ".." / "b.vsq").string());  // another spelling of the new file
    d.In(IDD_CONVERT_FILE).Click(IDC_CONVERT);
    d.Answer(IDOK, "The New file is the input file.");
    d.In(IDD_CONVERT_FILE).Cancel();
    RunCommand(d);
    rk::CDataFile b;
    EXPECT_EQ(ReadAll(Path("b.vsq"), b), std::vector<std::string>{"b's own record"});
    EXPECT_TRUE(g_calls.empty());
}

// Replacing an existing file is confirmed before the conversion, but the old file must survive until the new
// one is complete: a stop, or a conversion that fails, leaves it as it was.
TEST_F(ConvpaneFixture, AStoppedOrFailedConversionLeavesTheOldTargetIntact) {
    MakeFile(Path("in.vsq"), {1, true, 1, 20}, {"alpha", "beta", "gamma"});
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failed" : "stopped");
        MakeFile(Path("old.vsq"), {1, true, 1, 20}, {"the old target"});
        g_calls.clear();
        g_script = nullptr;
        ui::ScriptedDriver d;
        if (fail) ScriptCounting(3, 2);  // the conversion ends with an error after two records
        Name(d, Path("in.vsq"), Path("old.vsq"));
        d.Answer(IDYES, "old.vsq already exists");
        d.In(IDD_CONVERT_FILE).Click(IDC_CONVERT);
        if (fail) {
            d.In(IDD_PROGRESS).RunTimers();
            d.Answer(IDOK, "File status 9/13");
        } else {
            d.In(IDD_PROGRESS).Ticks(1).Click(IDC_PROGRESS_STOP).Ticks(1);
            d.Answer(IDOK, "Data file convert abandoned.");
        }
        d.In(IDD_PROGRESS).Click(IDC_PROGRESS_STOP);
        d.In(IDD_CONVERT_FILE).Cancel();
        RunCommand(d);
        rk::CDataFile old;
        EXPECT_EQ(ReadAll(Path("old.vsq"), old), std::vector<std::string>{"the old target"});
    }
}

// An indexed file replaced by a conversion into a file without an index takes its index file with it, but only
// once the new file is in place.
TEST_F(ConvpaneFixture, AnIndexedFileReplacedByAnUnindexedOneLeavesNoIndexBehind) {
    MakeFile(Path("in.vsq"), {1, true, 1, 20}, {"alpha", "beta"});
    MakeFile(Path("old.dat"), {2, true, 4, 20, {{0, 4}}}, {"0001old"});
    const std::string index = rk::CFilename(Path("old.dat")).GetIdxName().str();
    ASSERT_TRUE(std::filesystem::exists(index));
    ui::ScriptedDriver d;
    Name(d, Path("in.vsq"), Path("old.dat"));
    d.Answer(IDYES, "old.dat already exists");
    d.In(IDD_CONVERT_FILE).Click(IDC_CONVERT);
    d.In(IDD_PROGRESS).RunTimers();
    d.Answer(IDOK, "Data file convert complete.");
    d.In(IDD_PROGRESS).Click(IDC_PROGRESS_STOP);
    d.In(IDD_CONVERT_FILE).Cancel();
    RunCommand(d);
    rk::CDataFile out;
    EXPECT_EQ(ReadAll(Path("old.dat"), out), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_FALSE(std::filesystem::exists(index));
}

// Each round of one job starts from a cleared new file: the first round's keys must not be taken for the
// second's, which would create an indexed file keyed as the first without asking for keys.
TEST_F(ConvpaneFixture, KeysOfOneConversionDoNotCarryIntoTheNext) {
    MakeFile(Path("cust.dat"), {2, true, 4, 30, {{0, 4}}}, {"0002Bob", "0001Alice"});
    MakeFile(Path("plain.vsq"), {1, true, 1, 30}, {"zzzz", "aaaa"});
    ui::ScriptedDriver d;
    Name(d, Path("cust.dat"), Path("copy.dat")).ExpectText(IDC_IN_ORG, "Indexed Sequential").Click(IDC_CONVERT);
    d.In(IDD_PROGRESS).RunTimers();
    d.Answer(IDOK, "Data file convert complete.");
    d.In(IDD_PROGRESS).Click(IDC_PROGRESS_STOP);
    d.In(IDD_CONVERT_FILE)
        .SetText(IDC_IN_NAME, Path("plain.vsq")).Enter()
        .SetText(IDC_NEW_NAME, Path("keyed.dat")).Enter()
        .Choose(IDC_ORG, "Indexed Sequential")
        .Click(IDC_CONVERT);
    d.Answer(IDOK, "No keys defined for new file.");
    d.In(IDD_CONVERT_FILE).Cancel();
    RunCommand(d);
    EXPECT_EQ(std::count_if(g_calls.begin(), g_calls.end(), [](const Call& c) { return c.function == 0; }), 1);
    EXPECT_FALSE(std::filesystem::exists(Path("keyed.dat")));
    rk::CDataFile copy;
    EXPECT_EQ(ReadAll(Path("copy.dat"), copy), (std::vector<std::string>{"0001Alice", "0002Bob"}));
}

TEST_F(ConvpaneFixture, LengthLimitsAndOtherChecksBeforeConverting) {
    MakeFile(Path("in.vsq"), {1, true, 1, 100}, {"x"});
    struct Case {
        const char* format;
        const char* org;
        const char* max;
        const char* message;  // nullptr: passes (the truncation or padding warning is then cancelled)
    };
    const Case cases[] = {
        {"Btrieve", "Sequential", "32768", nullptr},
        {"Btrieve", "Sequential", "32769", "Btrieve limit of 32768"},
        {"Harbrook", "Sequential", "63488", nullptr},
        {"Harbrook", "Sequential", "63489", "file handler limit of 63488"},
        {"Harbrook", "Sequential", "0", "New file record length zero."},
        {"Harbrook", "Indexed Sequential", "100", "No keys defined for new file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.org + " " + c.max);
        g_calls.clear();
        ui::ScriptedDriver d;
        Name(d, Path("in.vsq"), Path("out.dat"))
            .Choose(IDC_FORMAT, c.format)
            .Choose(IDC_ORG, c.org)
            .SetText(IDC_MIN, "1")
            .SetText(IDC_MAX, c.max)
            .Click(IDC_CONVERT);
        if (c.message)
            d.Answer(IDOK, c.message);
        else
            d.Answer(IDCANCEL, "padding bytes will be added");  // ANSI padding warning: Cancel stays
        d.In(IDD_CONVERT_FILE).Cancel();
        RunCommand(d);
        EXPECT_TRUE(g_calls.empty());
    }
}

TEST_F(ConvpaneFixture, SpinButtonsWrapAtTheLimits) {
    MakeFile(Path("in.vsq"), {1, true, 1, 20}, {"x"});
    ui::ScriptedDriver d;
    Name(d, Path("in.vsq"), Path("o.dat"))
        .SetText(IDC_MAX, "63488").Spin(IDC_MAX_SPIN, -1).ExpectText(IDC_MAX, "1")
        .Spin(IDC_MAX_SPIN, 1).ExpectText(IDC_MAX, "63488")
        .SetText(IDC_MIN, "0").Spin(IDC_MIN_SPIN, 1).ExpectText(IDC_MIN, "63488")
        .Spin(IDC_MIN_SPIN, 0).ExpectText(IDC_MIN, "0")
        .Cancel();
    RunCommand(d);
}

// A header with one byte changed is a damaged file, not a file without a header: the dialog reports its status
// instead of offering to describe the damaged bytes as records.
TEST_F(ConvpaneFixture, ADamagedHeaderIsReportedNotTakenForNoHeader) {
    struct Case {
        std::size_t offset;
        const char* what;
    } cases[] = {{0, "the first byte of the mark"}, {3, "the last byte of the mark"}, {16, "the maximum length"},
                 {130, "the key block"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeFile(Path("cust.dat"), {2, true, 4, 30, {{0, 4}}}, {"0001Alice"});
        {
            std::fstream f(Path("cust.dat"), std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(static_cast<std::streamoff>(c.offset));
            const char b = static_cast<char>(f.get());
            f.seekp(static_cast<std::streamoff>(c.offset));
            f.put(static_cast<char>(b ^ 0x01));
        }
        ui::ScriptedDriver d;
        d.In(IDD_CONVERT_FILE).SetText(IDC_IN_NAME, Path("cust.dat")).Enter();
        d.Answer(IDOK, "Open of input file failed.\nFile status 9/41 - Damaged file header.");
        d.In(IDD_CONVERT_FILE).ExpectEnabled(IDC_NEW_NAME, false).Cancel();
        RunCommand(d);
    }
}

// A file without a header is described through the data-file library's File definition dialog, in its extended
// form ("File Details").
TEST_F(ConvpaneFixture, AFileWithoutHeaderNeedsADescription) {
    MakeFile(Path("plain.seq"), {1, false, 0, 20}, {"first", "second"});
    {
        ui::ScriptedDriver d;
        d.In(IDD_CONVERT_FILE).SetText(IDC_IN_NAME, Path("plain.seq")).Enter();
        d.In(4700).Cancel();  // the data-file library's File definition dialog, left without a description
        d.Answer(IDOK, "A file description is required to proceed with the operation.");
        d.In(IDD_CONVERT_FILE).ExpectEnabled(IDC_FILE_DETAILS).ExpectText(IDC_IN_ORG, "Unknown").Cancel();
        RunCommand(d);
    }
    ui::ScriptedDriver d;
    d.In(IDD_CONVERT_FILE).SetText(IDC_IN_NAME, Path("plain.seq")).Enter();
    d.In(4700).Choose(4703, "Sequential - fixed length").SetText(4702, "20").Click(4704);
    d.In(IDD_CONVERT_FILE)
        .SetText(IDC_NEW_NAME, Path("plain.vsq"))
        .Enter()
        .ExpectText(IDC_IN_ORG, "Sequential")
        .ExpectText(IDC_MAX, "20")
        .Click(IDC_VARIABLE)
        .SetText(IDC_MIN, "1")
        .Click(IDC_CONVERT);
    d.In(IDD_PROGRESS).RunTimers();
    d.Answer(IDOK, "complete");
    d.In(IDD_PROGRESS).Click(IDC_PROGRESS_STOP);
    d.In(IDD_CONVERT_FILE).Cancel();
    RunCommand(d);
    rk::CDataFile out;
    std::vector<std::string> got = ReadAll(Path("plain.vsq"), out);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].substr(0, 5), "first");
    EXPECT_EQ(out.GetRecordingMode(), 1);
}

// The data-file library's own dialogs in a conversion: a file without a header described through the File
// definition dialog (4700), and the new indexed file's key set made through the Key Information dialog (4708).
TEST_F(ConvpaneFixture, HeaderlessInputDescribedAndNewKeysDefinedInTheLibrarysDialogs) {
    MakeFile(Path("plain.seq"), {1, false, 0, 20}, {"0002London  Bob", "0001Paris   Ann", "0003London  Cy"});
    ui::ScriptedDriver d;
    d.In(IDD_CONVERT_FILE).SetText(IDC_IN_NAME, Path("plain.seq")).Enter();
    d.In(4700).Choose(4703, "Sequential - fixed length").SetText(4702, "7").Click(4704);
    d.Answer(IDOK, "The file size is not a multiple of the record length.");
    d.In(4700).SetText(4702, "20").Click(4704);
    d.In(IDD_CONVERT_FILE)
        .ExpectText(IDC_IN_ORG, "Sequential")
        .SetText(IDC_NEW_NAME, Path("keyed.dat"))
        .Enter()
        .Choose(IDC_ORG, "Indexed Sequential")
        .Click(IDC_DEFINE_KEYS);
    d.In(4708)
        .ExpectText(4712, "Insert &Key")
        .Click(4712)
        .SetText(4720, "0").SetText(4721, "4")
        .Click(4712)
        .SetText(4720, "4").SetText(4721, "8")
        .Click(4713)  // duplicates allowed on the city
        .Click(IDOK);
    d.In(IDD_CONVERT_FILE).Click(IDC_CONVERT);
    d.In(IDD_PROGRESS).RunTimers();
    d.Answer(IDOK, "complete");
    d.In(IDD_PROGRESS).Click(IDC_PROGRESS_STOP);
    d.In(IDD_CONVERT_FILE).Cancel();
    RunCommand(d);
    rk::CDataFile out;
    std::vector<std::string> got = ReadAll(Path("keyed.dat"), out);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].substr(0, 15), "0001Paris   Ann");  // in the order of the primary key
    ASSERT_EQ(out.GetNumKeys(), 2);
    EXPECT_EQ(out.GetCompInfo(1, 0).offset, 4u);
    EXPECT_EQ(out.GetCompInfo(1, 0).length, 8u);
    EXPECT_EQ(out.GetKeyInfo(1).flags & rk::kKeyDuplicates, rk::kKeyDuplicates);
}

// Records the input gives only in part are counted and said in the result: lines longer than the maximum the
// input was described with, and a last record torn off a variable file. Nothing is passed off as complete.
TEST_F(ConvpaneFixture, CutAndTornInputRecordsAreCountedInTheResult) {
    {
        std::ofstream(Path("lines.txt")) << "short\n" << std::string(30, 'a') << "\nfine\n" << std::string(25, 'b') << "\n";
        ui::ScriptedDriver d;
        d.In(IDD_CONVERT_FILE).SetText(IDC_IN_NAME, Path("lines.txt")).Enter();
        d.In(4700).Choose(4703, "Line Sequential").SetText(4702, "20").Click(4704);
        d.In(IDD_CONVERT_FILE).SetText(IDC_NEW_NAME, Path("lines.vsq")).Enter().Click(IDC_CONVERT);
        d.In(IDD_PROGRESS).RunTimers();
        d.Answer(IDOK, "Data file convert complete.\n2 record(s) of the input file could not be read whole");
        d.In(IDD_PROGRESS).ExpectText(IDC_PROGRESS_READ, "4").Click(IDC_PROGRESS_STOP);
        d.In(IDD_CONVERT_FILE).Cancel();
        RunCommand(d);
        rk::CDataFile out;
        EXPECT_EQ(ReadAll(Path("lines.vsq"), out),
                  (std::vector<std::string>{"short", std::string(20, 'a'), "fine", std::string(20, 'b')}));
    }
    {
        MakeFile(Path("torn.vsq"), {1, true, 1, 20}, {"alpha", "beta", "gamma"});
        std::filesystem::resize_file(Path("torn.vsq"), std::filesystem::file_size(Path("torn.vsq")) - 4);
        ui::ScriptedDriver d;
        Name(d, Path("torn.vsq"), Path("mended.vsq")).Click(IDC_CONVERT);
        d.In(IDD_PROGRESS).RunTimers();
        d.Answer(IDOK, "\n1 record(s) of the input file could not be read whole");
        d.In(IDD_PROGRESS).ExpectText(IDC_PROGRESS_READ, "3").Click(IDC_PROGRESS_STOP);
        d.In(IDD_CONVERT_FILE).Cancel();
        RunCommand(d);
        rk::CDataFile out;
        EXPECT_EQ(ReadAll(Path("mended.vsq"), out), (std::vector<std::string>{"alpha", "beta", "gam"}));
    }
}

// ---- The progress dialog with scripted answers ----

struct ProgressFixture : ConvpaneFixture {
    // Runs one progress dialog over `count` real input records with the steps given.
    ui::INT_PTR RunProgress(int count, const std::function<void(ui::ScriptedDriver&)>& steps, cp::CONVSUB2_CONTROL& block) {
        std::vector<std::string> recs;
        for (int i = 0; i < count; ++i) recs.push_back("record " + std::to_string(i));
        MakeFile(Path("in.seq"), {1, true, 1, 20}, recs);
        in.SetFilename(Path("in.seq"));
        EXPECT_TRUE(in.ReadHeader(Path("in.seq")).IsOK());
        out.SetFilename(Path("out.seq"));
        out.SetOrganization(1);
        out.SetRecordingMode(1);
        out.SetMinRecLen(1);
        out.SetMaxRecLen(20);
        out.SetFileFormat(3);
        ui::ScriptedDriver d;
        steps(d);
        ui::INT_PTR r = 0;
        {
            ui::ModalDriverScope scope(d);
            cp::CConvertProgressDlg dlg(&block, &in, &out, ui::FALSE);
            r = dlg.DoModal();
            estimate = dlg.Estimate();
            step = dlg.Step();
            abandoned = dlg.WasAbandoned();
        }
        EXPECT_TRUE(d.Finish()) << d.Report();
        return r;
    }
    int Count(int function) const {
        return static_cast<int>(std::count_if(g_calls.begin(), g_calls.end(), [&](const Call& c) { return c.function == function; }));
    }
    rk::CDataFile in, out;
    std::uint32_t estimate = 0, step = 0;
    ui::BOOL abandoned = ui::FALSE;
};

TEST_F(ProgressFixture, BatchesGrowAndTheBarStopsShortOfTheEnd) {
    ScriptCounting(1000);
    std::vector<int> bar;
    cp::CONVSUB2_CONTROL block;
    auto sample = [&](ui::CWnd& w) {
        bar.push_back(static_cast<ui::CProgressCtrl*>(w.GetDlgItem(IDC_PROGRESS_BAR))->GetPos());
    };
    ui::INT_PTR r = RunProgress(250, [&](ui::ScriptedDriver& d) {
        auto s = d.In(IDD_PROGRESS);
        for (int i = 0; i < 25; ++i) s.Ticks(1).Inspect(sample);
        s.RunTimers();
        d.Answer(IDOK, "Data file convert complete.");
        d.In(IDD_PROGRESS).ExpectText(IDC_PROGRESS_WRITTEN, "1000").Inspect(sample).Enter();
    }, block);
    EXPECT_EQ(r, IDOK);
    ASSERT_GT(estimate, 100u);  // the guess from the first records and the file size
    EXPECT_EQ(step, estimate / 100);
    EXPECT_EQ(bar.back(), 100);
    for (std::size_t i = 0; i + 1 < bar.size(); ++i) EXPECT_LE(bar[i], 98) << i;
    EXPECT_EQ(bar[bar.size() - 2], 98);  // capped, though more than the estimate was read
    // 1 record per call until 10 were read, then 10 until 100, then 100.
    std::vector<std::uint32_t> batches;
    for (const Call& c : g_calls)
        if (c.function == 1) batches.push_back(c.batch);
    ASSERT_GE(batches.size(), 21u);
    EXPECT_EQ(batches[9], 1u);
    EXPECT_EQ(batches[10], 10u);  // the tick that saw exactly 10 read
    EXPECT_EQ(batches[18], 10u);
    EXPECT_EQ(batches[19], 100u);
    EXPECT_EQ(Count(0), 1);
    EXPECT_EQ(Count(2), 0);
}

TEST_F(ProgressFixture, SmallInputsKeepBatchOneAndScaleTheBarUp) {
    ScriptCounting(20);
    cp::CONVSUB2_CONTROL block;
    int pos = -1;
    RunProgress(20, [&](ui::ScriptedDriver& d) {
        d.In(IDD_PROGRESS).Ticks(6).Inspect([&](ui::CWnd& w) {
            pos = static_cast<ui::CProgressCtrl*>(w.GetDlgItem(IDC_PROGRESS_BAR))->GetPos();
        }).RunTimers();
        d.Answer(IDOK, "complete");
        d.In(IDD_PROGRESS).Click(IDC_PROGRESS_STOP);
    }, block);
    ASSERT_GT(estimate, 0u);
    ASSERT_LE(estimate, 100u);
    EXPECT_EQ(step, 100 / estimate);
    EXPECT_EQ(pos, static_cast<int>(std::min<std::uint32_t>(98, 5 * step)));  // 5 read after 6 ticks
    for (const Call& c : g_calls) EXPECT_EQ(c.batch, 1u);
}

// An input that opens but holds no record estimates 0 records: the step stays 1 instead of dividing by zero.
TEST_F(ProgressFixture, EmptyInputEstimatesNothingWithoutDividingByZero) {
    cp::CONVSUB2_CONTROL block;
    ui::INT_PTR r = RunProgress(0, [&](ui::ScriptedDriver& d) {
        d.In(IDD_PROGRESS).RunTimers();
        d.Answer(IDOK, "complete");
        d.In(IDD_PROGRESS).ExpectText(IDC_PROGRESS_READ, "0").Enter();
    }, block);
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(estimate, 0u);
    EXPECT_EQ(step, 1u);
    EXPECT_EQ(Count(1), 0);  // the start found nothing to read: no batch is asked for
}

TEST_F(ProgressFixture, StopSendsOneStopCallAndSaysAbandoned) {
    ScriptCounting(1000);
    cp::CONVSUB2_CONTROL block;
    ui::INT_PTR r = RunProgress(30, [&](ui::ScriptedDriver& d) {
        d.In(IDD_PROGRESS).Ticks(3).Click(IDC_PROGRESS_STOP).Ticks(1);
        d.Answer(IDOK, "Data file convert abandoned.");
        d.In(IDD_PROGRESS).ExpectText(IDC_PROGRESS_STOP, "OK").Click(IDC_PROGRESS_STOP);
    }, block);
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(Count(2), 1);
    EXPECT_EQ(g_calls.back().function, 2);
    EXPECT_TRUE(abandoned);
}

TEST_F(ProgressFixture, CloseBoxStopsOnTheNextTickWithoutAMessage) {
    ScriptCounting(1000);
    cp::CONVSUB2_CONTROL block;
    ui::INT_PTR r = RunProgress(30, [&](ui::ScriptedDriver& d) { d.In(IDD_PROGRESS).Ticks(2).Close().Ticks(1); }, block);
    EXPECT_EQ(r, IDCANCEL);
    EXPECT_EQ(Count(2), 1);
}

// Cancel ends the dialog at once; the running conversion still gets its stop, so CONVSUB2 closes the files.
TEST_F(ProgressFixture, CancelWhileRunningStillStopsTheConversion) {
    ScriptCounting(1000);
    cp::CONVSUB2_CONTROL block;
    ui::INT_PTR r = RunProgress(30, [&](ui::ScriptedDriver& d) { d.In(IDD_PROGRESS).Ticks(2).Escape(); }, block);
    EXPECT_EQ(r, IDCANCEL);
    EXPECT_EQ(Count(2), 1);
    EXPECT_EQ(g_calls.back().function, 2);
}

TEST_F(ProgressFixture, ErrorShowsTheResultAndItsStatus) {
    ScriptCounting(1000, 3);
    cp::CONVSUB2_CONTROL block;
    ui::INT_PTR r = RunProgress(30, [&](ui::ScriptedDriver& d) {
        d.In(IDD_PROGRESS).RunTimers();
        d.Answer(IDOK, "Open of input file failed.\nFile status 9/13 - File not found.");
        d.In(IDD_PROGRESS).Enter();
    }, block);
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(block.Result(), 2);
    EXPECT_EQ(Count(2), 0);  // after an error nothing more is called
}


// ---- The job after an error or a stop ----

TEST_F(ConvpaneFixture, AfterAnErrorTheDialogShowsBothFilesAndNothingIsOfferedToTheProject) {
    MakeFile(Path("in.vsq"), {1, true, 1, 20}, {"alpha"});
    ScriptCounting(100, 2);
    ui::ScriptedDriver d;
    Name(d, Path("in.vsq"), Path("new.vsq")).Click(IDC_CONVERT);
    d.In(IDD_PROGRESS).RunTimers();
    d.Answer(IDOK, "File status 9/13 - File not found.");
    d.In(IDD_PROGRESS).Click(IDC_PROGRESS_STOP);
    d.In(IDD_CONVERT_FILE).ExpectText(IDC_IN_NAME, Path("in.vsq")).ExpectText(IDC_NEW_NAME, Path("new.vsq")).Cancel();
    RunCommand(d);
    EXPECT_TRUE(app.GetRecentFiles().empty());
    EXPECT_TRUE(project.Files().empty());
}

TEST_F(ConvpaneFixture, AnAbandonedConversionIsNotAddedToTheProject) {
    MakeFile(Path("in.vsq"), {1, true, 1, 20}, {"alpha"});
    ScriptCounting(1000);
    ui::ScriptedDriver d;
    Name(d, Path("in.vsq"), Path("new.vsq")).Click(IDC_CONVERT);
    d.In(IDD_PROGRESS).Ticks(2).Click(IDC_PROGRESS_STOP).Ticks(1);
    d.Answer(IDOK, "abandoned");
    d.In(IDD_PROGRESS).Click(IDC_PROGRESS_STOP);
    d.In(IDD_CONVERT_FILE).ExpectText(IDC_NEW_NAME, Path("new.vsq")).Cancel();
    RunCommand(d);
    EXPECT_TRUE(app.GetRecentFiles().empty());
    EXPECT_TRUE(project.Files().empty());
}

// ---- Layout selection ----

TEST_F(ConvpaneFixture, LayoutNamesNeedAnExistingStrFile) {
    std::ofstream(Path("cust.STR")) << "layout\n";
    ui::ScriptedDriver d;
    d.In(IDD_SELECT_LAYOUT)
        .ExpectEnabled(IDC_DIRECTION, false)
        .Click(IDC_CONVERT_FLPT)
        .ExpectEnabled(IDC_DIRECTION)
        .Choose(IDC_DIRECTION, "IEEE to 370")
        .SetText(IDC_LAYOUT_NAME, "")
        .Click(IDC_LAYOUT_OK);
    d.Answer(IDOK, "No Layout filename supplied");
    d.In(IDD_SELECT_LAYOUT).SetText(IDC_LAYOUT_NAME, Path("cust.txt")).Click(IDC_LAYOUT_OK);
    d.Answer(IDCANCEL, "File extension of STR assumed.");
    d.In(IDD_SELECT_LAYOUT).ExpectText(IDC_LAYOUT_NAME, Path("cust.txt")).SetText(IDC_LAYOUT_NAME, Path("other.txt"))
        .Click(IDC_LAYOUT_OK);
    d.Answer(IDOK, "File extension of STR assumed.");
    d.Answer(IDOK, "Layout file does not exist.");
    d.In(IDD_SELECT_LAYOUT).ExpectText(IDC_LAYOUT_NAME, Path("other.STR")).SetText(IDC_LAYOUT_NAME, Path("cust.txt"))
        .Click(IDC_LAYOUT_OK);
    d.Answer(IDOK, "File extension of STR assumed.");
    cp::CSelectLayoutDlg dlg("", 0, 0);
    ui::INT_PTR r = 0;
    {
        ui::ModalDriverScope scope(d);
        r = dlg.DoModal();
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(dlg.m_strLayout, Path("cust.STR"));
    EXPECT_EQ(dlg.m_bConvertFlpt, 1);
    EXPECT_EQ(dlg.m_nDirection, 1);
}

// The dialog opens on the caller's choices: the floating-point box ticked, the direction given selected and
// enabled; unticking the box disables the direction again and keeps it.
TEST_F(ConvpaneFixture, LayoutDialogOpensOnTheCallersChoices) {
    std::ofstream(Path("cust.str")) << "layout\n";
    ui::ScriptedDriver d;
    d.In(IDD_SELECT_LAYOUT)
        .ExpectText(IDC_LAYOUT_NAME, Path("cust.str"))
        .ExpectChecked(IDC_CONVERT_FLPT)
        .ExpectEnabled(IDC_DIRECTION)
        .ExpectText(IDC_DIRECTION, "IEEE to 370")
        .Click(IDC_CONVERT_FLPT)
        .ExpectEnabled(IDC_DIRECTION, false)
        .Click(IDC_LAYOUT_OK);
    cp::CSelectLayoutDlg dlg(Path("cust.str"), 1, 1);
    ui::INT_PTR r = 0;
    {
        ui::ModalDriverScope scope(d);
        r = dlg.DoModal();
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(dlg.m_bConvertFlpt, 0);
    EXPECT_EQ(dlg.m_nDirection, 1);
}

// ---- Key views ----

void DescribeKeys(rk::CDataFile& f, int format) {
    f.SetFileFormat(format);
    f.SetKeyDefSize(14 + 2 * 16 + 3 * 10);
    f.SetNumKeys(2);
    rk::TEMP_KEY_DEF_BLOCK k0;
    k0.numComponents = 1;
    k0.compression = 0x04;
    f.SetKey(0, k0, 14 + 32);
    rk::TEMP_KEY_DEF_BLOCK k1;
    k1.numComponents = 2;
    k1.flags = rk::kKeyDuplicates | rk::kKeySparse;
    k1.compression = 0x03;  // duplicates and leading spaces compressed
    k1.sparseChar = 0xFF;
    f.SetKey(1, k1, 14 + 32 + 10);
    rk::COMPONENT_DEFINITION_AREA c;
    c.offset = 0;
    c.length = 4;
    f.SetComponent(0, 0, c);
    c.offset = 4;
    c.length = 8;
    f.SetComponent(1, 0, c);
    c.offset = 20;
    c.length = 2;
    f.SetComponent(1, 1, c);
}

TEST(KeyViewTest, TreeLabelsAndFlags) {
    rk::CDataFile f;
    DescribeKeys(f, 3);
    ui::ScriptedDriver d;
    d.In(IDD_CONVERT_KEYS)
        .ExpectText(IDC_KEY_TRAILING, "Yes")  // key 0 is selected at first
        .ExpectText(IDC_KEY_LEADING, "No")
        .ExpectText(IDC_KEY_DUPLICATES, "No")
        .ExpectText(IDC_KEY_DUP_ALLOWED, "No")
        .ExpectText(IDC_KEY_SPARSE, "No")
        .ExpectText(IDC_KEY_SPARSE_CHAR, "")
        .SelectTreeItem(IDC_KEY_TREE, {"Alternate Key 1", "Component 2 (20,2)"})
        .ExpectText(IDC_KEY_DUP_ALLOWED, "Yes")
        .ExpectText(IDC_KEY_SPARSE, "Yes")
        .ExpectText(IDC_KEY_SPARSE_CHAR, "\xFF h'FF'")
        .ExpectText(IDC_KEY_TRAILING, "No")
        .ExpectText(IDC_KEY_LEADING, "Yes")
        .ExpectText(IDC_KEY_DUPLICATES, "Yes")
        .SelectTreeItem(IDC_KEY_TREE, {"Primary Key 1", "Component 1 (0,4)"})
        .Escape();
    cp::CConvertKeyInfoDlg dlg(&f);
    {
        ui::ModalDriverScope scope(d);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(dlg.LiveItems(), 0u);  // freed although the dialog ended by Escape
}

TEST(KeyViewTest, FormatFifteenHasOnlyAlternateKeys) {
    rk::CDataFile f;
    DescribeKeys(f, 15);
    ui::ScriptedDriver d;
    d.In(IDD_DATASET_KEYS)
        .SelectTreeItem(IDC_DSKEY_TREE, {"Alternate Key 1"})
        .ExpectText(IDC_DSKEY_NONUNIQUE, "No")
        .SelectTreeItem(IDC_DSKEY_TREE, {"Alternate Key 2"})
        .ExpectText(IDC_DSKEY_NONUNIQUE, "Yes")
        .Enter();
    cp::CDatasetKeyInfoDlg dlg(&f);
    {
        ui::ModalDriverScope scope(d);
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(dlg.LiveItems(), 0u);
}


// ---- The data-set road: the host's catalog open, DS names instead of files ----

// The host's catalog, made to refuse new entries when a test asks it to.
struct RefusingCatalog : wb::Catalog {
    int Insert(wb::CatalogRecord& record, bool choosePcName) override {
        return refuse ? refuse : wb::Catalog::Insert(record, choosePcName);
    }
    int refuse = 0;
};

struct DatasetFixture : ConvpaneFixture {
    void SetUp() override {
        ConvpaneFixture::SetUp();
        std::string error;
        ASSERT_TRUE(catalog.Load(Path("catalog.ini"), error)) << error;
        app.SetHostInterface(wb::IID_IIdeCatalog, catalog.AsUnknown());
        app.SetHostInterface(wb::IID_IIdeNameService, catalog.AsUnknown());
        MakeFile(Path("cust.vsq"), {1, true, 1, 20}, {"0002Bob", "0001Alice"});
        wb::CatalogRecord r;
        r.dsName = "PROD.CUST";
        r.pcFilename = Path("cust.vsq");
        r.dsorg = 1;   // PS
        r.recfm = 11;  // VB: records up to LRECL - 4
        r.lrecl = 24;
        ASSERT_EQ(catalog.Insert(r, false), 0);
    }
    RefusingCatalog catalog;
};

// The new data set's catalog entry names the PC file the conversion writes: when the catalog refuses the entry,
// the dialog says so and converts nothing, rather than converting into a file no entry describes.
TEST_F(DatasetFixture, ACatalogEntryThatCannotBeWrittenStopsTheConversion) {
    catalog.refuse = 12;
    app.SetPropText("MultiFileSel", {"PROD.CUST"});
    ui::ScriptedDriver d;
    d.In(IDD_CONVERT_DATASET).SetText(IDC_DS_NEW_NAME, "prod.fixed").Click(IDC_DS_VALIDATE_NEW);
    d.Answer(IDOK, "No catalog entry found for \"prod.fixed\".");
    d.In(IDD_CONVERT_DATASET).SetText(IDC_DS_MAX, "20").Click(IDC_DS_CONVERT);
    d.Answer(IDOK, "The catalog entry for \"prod.fixed\" could not be written (code 12).");
    d.In(IDD_CONVERT_DATASET).Cancel();
    RunCommand(d);
    EXPECT_TRUE(g_calls.empty());
    wb::CatalogRecord none;
    EXPECT_NE(catalog.Get("PROD.FIXED", none), 0);
}

TEST_F(DatasetFixture, ConvertsOneDataSetIntoANewCataloguedOne) {
    app.SetPropText("MultiFileSel", {"PROD.CUST"});
    ui::ScriptedDriver d;
    d.In(IDD_CONVERT_DATASET)
        .ExpectText(IDC_DS_IN_NAME, "PROD.CUST")  // preset from the menu item's data set
        .ExpectText(IDC_DS_IN_RECFM, "VB")
        .ExpectText(IDC_DS_PC_NAME, "Automatic")
        .ExpectText(IDC_DS_DSORG, "ESDS")
        .ExpectText(IDC_DS_RECFM, "FB")
        .SetText(IDC_DS_NEW_NAME, "prod.fixed")
        .Click(IDC_DS_VALIDATE_NEW);
    d.Answer(IDOK, "No catalog entry found for \"prod.fixed\".");
    d.In(IDD_CONVERT_DATASET).SetText(IDC_DS_MAX, "20").Click(IDC_DS_CONVERT);
    d.In(IDD_PROGRESS).ExpectText(IDC_PROGRESS_IN, "PROD.CUST").RunTimers();
    d.Answer(IDOK, "complete");
    d.In(IDD_PROGRESS).Click(IDC_PROGRESS_STOP);
    d.In(IDD_CONVERT_DATASET).Cancel();

    wb::Host host(app);
    std::string error;
    ASSERT_TRUE(host.Attach(cp::TheFragment(), [] { return InitFragment(); }, error)) << error;
    ui::CCmdUI state;
    ASSERT_TRUE(host.UpdateCommand(cp::kConvertCommand, state));
    EXPECT_EQ(state.m_strText, "&Convert PROD.CUST...");
    {
        ui::ModalDriverScope ds(d);
        ASSERT_TRUE(host.RunCommand(cp::kConvertCommand, error)) << error;
    }
    EXPECT_TRUE(d.Finish()) << d.Report();

    // The catalog chose the PC file; the new data set is fixed-length sequential (no header), 20 bytes a record.
    wb::CatalogRecord made;
    ASSERT_EQ(catalog.Get("PROD.FIXED", made), 0);
    EXPECT_EQ(made.pcFilename, Path("PROD_FIXED.dat"));
    EXPECT_EQ(made.dsorg, 5);
    EXPECT_EQ(made.recfm, 3);
    EXPECT_EQ(made.maxLength, 20);
    rk::CDataFile out;
    const FileSpec fixed{1, false, 0, 20};
    std::vector<std::string> got = ReadAll(made.pcFilename, out, &fixed);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "0002Bob" + std::string(13, ' '));
    EXPECT_TRUE(app.GetRecentFiles().empty());  // data sets are not PC files of the recent list
}

// A keyed data set's keys are made in the mainframe key dialog (4758): one field a key, by offset and length.
TEST_F(DatasetFixture, AKeyedDataSetGetsItsKeysFromTheMainframeKeyDialog) {
    app.SetPropText("MultiFileSel", {"PROD.CUST"});
    ui::ScriptedDriver d;
    d.In(IDD_CONVERT_DATASET)
        .SetText(IDC_DS_NEW_NAME, "prod.keyed")
        .Click(IDC_DS_VALIDATE_NEW);
    d.Answer(IDOK, "No catalog entry found for \"prod.keyed\".");
    d.In(IDD_CONVERT_DATASET)
        .Choose(IDC_DS_DSORG, "KSDS")
        .ExpectEnabled(IDC_DS_DEFINE_KEYS)
        .SetText(IDC_DS_MAX, "20")
        .Click(IDC_DS_DEFINE_KEYS);
    d.In(4758).Click(4768).SetText(4762, "0").SetText(4763, "4").Click(4770);
    d.In(IDD_CONVERT_DATASET).Click(IDC_DS_CONVERT);
    d.In(IDD_PROGRESS).RunTimers();
    d.Answer(IDOK, "complete");
    d.In(IDD_PROGRESS).Click(IDC_PROGRESS_STOP);
    d.In(IDD_CONVERT_DATASET).Cancel();

    wb::Host host(app);
    std::string error;
    ASSERT_TRUE(host.Attach(cp::TheFragment(), [] { return InitFragment(); }, error)) << error;
    {
        ui::ModalDriverScope ds(d);
        ASSERT_TRUE(host.RunCommand(cp::kConvertCommand, error)) << error;
    }
    EXPECT_TRUE(d.Finish()) << d.Report();

    wb::CatalogRecord made;
    ASSERT_EQ(catalog.Get("PROD.KEYED", made), 0);
    rk::CDataFile out;
    std::vector<std::string> got = ReadAll(made.pcFilename, out);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].substr(0, 9), "0001Alice");  // in the order of the key made in the dialog
    ASSERT_EQ(out.GetNumKeys(), 1);
    EXPECT_EQ(out.GetCompInfo(0, 0).offset, 0u);
    EXPECT_EQ(out.GetCompInfo(0, 0).length, 4u);
}

// An entry without a PC file is told as such (3589), for the input and for a new data set described by its entry;
// an entry of an organisation the conversion does not support is "not supported" (3588).
TEST_F(DatasetFixture, AnEntryWithoutAPcFileIsToldSo) {
    wb::CatalogRecord r;
    r.dsName = "PROD.NOPC";
    r.dsorg = 1;
    r.recfm = 11;
    r.lrecl = 24;
    ASSERT_EQ(catalog.Insert(r, false), 0);
    // The host's catalog names a PC file for every new entry; one that names none is made by a replacement.
    wb::CatalogRecord locked;
    ASSERT_EQ(catalog.Lock("PROD.NOPC", locked), 0);
    locked.pcFilename.clear();
    ASSERT_EQ(catalog.Replace(locked), 0);
    ASSERT_EQ(catalog.Unlock("PROD.NOPC"), 0);
    r.dsName = "PROD.ODD";
    r.pcFilename = Path("cust.vsq");
    r.dsorg = 2;
    ASSERT_EQ(catalog.Insert(r, false), 0);
    ui::ScriptedDriver d;
    d.In(IDD_CONVERT_DATASET).SetText(IDC_DS_IN_NAME, "PROD.NOPC").Click(IDC_DS_VALIDATE_IN);
    d.Answer(IDOK, "Catalog entry does not contain a PC file.\nPlease correct the catalog entry for this DS name.");
    d.In(IDD_CONVERT_DATASET).SetText(IDC_DS_IN_NAME, "PROD.ODD").Click(IDC_DS_VALIDATE_IN);
    d.Answer(IDOK, "File described by the catalog entry is not supported for this operation.");
    d.In(IDD_CONVERT_DATASET).SetText(IDC_DS_NEW_NAME, "PROD.NOPC").Click(IDC_DS_VALIDATE_NEW);
    d.Answer(IDYES, "Use catalog file description ?");
    d.Answer(IDOK, "Catalog entry does not contain a PC file.");
    d.In(IDD_CONVERT_DATASET).ExpectEnabled(IDC_DS_VALIDATE_NEW).Cancel();
    RunCommand(d);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(DatasetFixture, ChecksOfTheDataSetNames) {
    ui::ScriptedDriver d;
    auto s = d.In(IDD_CONVERT_DATASET);
    s.SetText(IDC_DS_IN_NAME, "").Click(IDC_DS_VALIDATE_IN);
    d.Answer(IDOK, "No input DS name defined.");
    d.In(IDD_CONVERT_DATASET).SetText(IDC_DS_IN_NAME, "NO.SUCH").Click(IDC_DS_VALIDATE_IN);
    d.Answer(IDOK, "No catalog entry found for \"NO.SUCH\".\nPlease enter a valid DS name.");
    d.In(IDD_CONVERT_DATASET).SetText(IDC_DS_IN_NAME, "PROD.CUST").Click(IDC_DS_VALIDATE_IN)
        .ExpectEnabled(IDC_DS_VALIDATE_IN, false)
        .SetText(IDC_DS_NEW_NAME, "PROD.CUST").Click(IDC_DS_VALIDATE_NEW);
    d.Answer(IDNO, "Use catalog file description ?");
    d.In(IDD_CONVERT_DATASET).SetText(IDC_DS_MAX, "20").Click(IDC_DS_CONVERT);
    d.Answer(IDOK, "Input DS name and the new file DS name are the same.");
    // DSORG VRDS offers exactly ESDS, KSDS, RRDS and picks KSDS.
    d.In(IDD_CONVERT_DATASET).ExpectEnabled(IDC_DS_VALIDATE_NEW).Choose(IDC_DS_DSORG, "VRDS")
        .ExpectText(IDC_DS_RECFM, "KSDS").Inspect([](ui::CWnd& w) {
            auto* c = static_cast<ui::CComboBox*>(w.GetDlgItem(IDC_DS_RECFM));
            ASSERT_EQ(c->GetCount(), 3);
            EXPECT_EQ(c->GetLBText(0), "ESDS");
            EXPECT_EQ(c->GetLBText(2), "RRDS");
        })
        .ExpectEnabled(IDC_DS_DEFINE_KEYS)
        // LSEQ with an EBCDIC new set switches it to ANSI.
        .Choose(IDC_DS_DSORG, "PS").Click(IDC_DS_CONVERT_CHARSET).ExpectText(IDC_DS_NEW_CHARSET, "EBCDIC")
        .Choose(IDC_DS_RECFM, "LSEQ");
    d.Answer(IDOK, "The New file character set has been set to ANSI.");
    d.In(IDD_CONVERT_DATASET).ExpectText(IDC_DS_NEW_CHARSET, "ANSI").Cancel();
    RunCommand(d);
    EXPECT_TRUE(g_calls.empty());
}

}  // namespace

// The 32-bit spin button and the File definition dialog: the spin rule at its limits, the dialog's clamps,
// organisations, spin wrap and OK checks with their messages, and headerless files described through the dialog
// and then opened and read for real.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>

#include "dialog_test_util.h"
#include "memory_catalog.h"
#include "recordkit/dialogs.h"
#include "temp_dir.h"

namespace zv::recordkit {
namespace {

using test::RunScript;
using test::SelectedText;
using test::TempDir;

// The dialog's resource id and the ids of the controls the scripted driver works: the maximum and
// minimum length edits with their spin buttons, the organisation list and OK.
constexpr unsigned kDlg = 4700;
constexpr int kMax = 4702, kMin = 4706, kOrg = 4703, kMaxSpin = 4701, kMinSpin = 4707, kOk = 4704;

// ---- The 32-bit spin rule ----

TEST(Spin32, StepsClampsAndWrapsOverTheWholeRange) {
    // The order of the two bounds sets the direction, so with first above second a positive delta
    // lowers the value. A result past an end clamps to it, or with wrap jumps to the other end.
    // For example, 100 - 4000 falls below 0 and clamps to 0, and 100 + 70000 passes 63487 and
    // clamps there. Counting down 5 from INT_MIN must not overflow.
    struct Case {
        long long value;
        int delta, first, second;
        bool wrap;
        int expect;
    };
    const Case cases[] = {
        {999999, 1, 1000000, 1, false, 999998},        // first bound above the second: the delta counts down
        {0, 1, 10, 0, false, 0},                       // below the lower end: clamped
        {0, 1, 10, 0, true, 10},                       // wrapped to the upper end
        {10, -1, 10, 0, true, 0},                      // above the upper end wraps to the lower end
        {10, -1, 10, 0, false, 10},
        {5, 3, 0, 10, false, 8},                       // bounds the other way round: the delta counts up
        {9, 3, 0, 10, false, 10},                      // ... within the same range
        {INT_MIN, 5, INT_MAX, INT_MIN, false, INT_MIN},  // no overflow at the 32-bit ends
        {INT_MIN, 5, INT_MAX, INT_MIN, true, INT_MAX},
        {INT_MAX, -1000, INT_MAX, INT_MIN, false, INT_MAX},
        {100, 4000, 63487, 0, false, 0},               // a large accelerated step stops at the end
        {100, -70000, 63487, 0, false, 63487},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpinStep32(c.value, c.delta, c.first, c.second, c.wrap), c.expect)
            << c.value << " " << c.delta << " (" << c.first << "," << c.second << ") wrap " << c.wrap;
}

// ---- CNoHeaderDlg ----

TEST(NoHeaderDlg, ConstructionClampsTheLengthsAndPicksTheOrganisation) {
    // The arguments are (extended, minimum, maximum, organisation, file size, name). A maximum
    // above 63488 becomes 1 while the minimum 10 stays. A minimum above the maximum becomes 0.
    // 63488 for both is kept.
    CNoHeaderDlg over(0, 10, 63489, 1, 0, "f");
    EXPECT_EQ(over.GetMaxRecLen(), 1);
    EXPECT_EQ(over.GetMinRecLen(), 10);
    CNoHeaderDlg minAbove(0, 20, 10, 1, 0, "f");
    EXPECT_EQ(minAbove.GetMinRecLen(), 0);
    EXPECT_EQ(minAbove.GetMaxRecLen(), 10);
    CNoHeaderDlg limit(1, 63488, 63488, 250, 0, "f");
    EXPECT_EQ(limit.GetMaxRecLen(), 63488);
    EXPECT_EQ(limit.GetMinRecLen(), 63488);

    struct Case {
        int extended;
        unsigned org;
        int xfh;
        unsigned fileId;
        const char* text;
    };
    // Without extended, only organisations 0, 1 and 3 are kept; extended adds 250, 252, 253 and
    // 254. Any other value falls back to 1, "Sequential - fixed length", with that entry's id and
    // text.
    const Case cases[] = {
        {0, 0, 0, 4720, "Line Sequential"},     {0, 1, 1, 4727, "Sequential - fixed length"},
        {0, 3, 3, 4728, "Relative - fixed length"}, {0, 250, 1, 4727, "Sequential - fixed length"},
        {1, 250, 250, 4723, "TALLYFMT"},        {1, 252, 252, 4724, "ANSI Mainframe Report"},
        {1, 253, 253, 4725, "Machine Mainframe Report"}, {1, 254, 254, 4726, "PC Print"},
        {0, 254, 1, 4727, "Sequential - fixed length"},  {1, 77, 1, 4727, "Sequential - fixed length"},
    };
    for (const Case& c : cases) {
        CNoHeaderDlg d(c.extended, 0, 80, c.org, 0, "f");
        EXPECT_EQ(d.GetXFHOrgID(), c.xfh) << c.org;
        EXPECT_EQ(d.GetFileOrganizationID(), c.fileId) << c.org;
        EXPECT_EQ(d.m_strOrganization, c.text) << c.org;
    }
}

TEST(NoHeaderDlg, OffersThreeOrganisationsOrSevenAndTheMinimumOnlyForTallyfmt) {
    ui::ScriptedDriver d;
    // The plain dialog (organisation 3) is scripted first and cancelled; the extended one is
    // scripted second and accepted, matching the DoModal calls in order. In the extended one, the
    // minimum is enabled only while TALLYFMT is chosen. Leaving TALLYFMT resets the typed 12 to 0,
    // so the result is PC Print, 254, with minimum 0.
    d.In(kDlg)
        .Inspect([](ui::CWnd& w) {
            auto* combo = static_cast<ui::CComboBox*>(w.GetDlgItem(kOrg));
            EXPECT_EQ(combo->GetCount(), 3);
            EXPECT_EQ(w.GetWindowText(), "Data File Editor");
            // No catalog service: the explanation says so.
            EXPECT_EQ(w.GetDlgItemText(4780), "The file does not have a file header.\n\nPlease define the file "
                                               "organization and record length to be used to open the file.");
            EXPECT_EQ(SelectedText(w, kOrg), "Relative - fixed length");
        })
        .ExpectText(kMax, "80")
        .ExpectFocus(kMax)
        .ExpectEnabled(kMin, false)
        .ExpectEnabled(kMinSpin, false)
        .Cancel();
    d.In(kDlg)
        .Inspect([](ui::CWnd& w) {
            EXPECT_EQ(static_cast<ui::CComboBox*>(w.GetDlgItem(kOrg))->GetCount(), 7);
            EXPECT_EQ(w.GetWindowText(), "File Details");
        })
        .ExpectEnabled(kMin, false)
        .Choose(kOrg, "TALLYFMT")
        .ExpectEnabled(kMin)
        .ExpectEnabled(kMinSpin)
        .SetText(kMin, "12")
        .Choose(kOrg, "PC Print")
        .ExpectEnabled(kMin, false)
        .ExpectText(kMin, "0")
        .Click(kOk);
    // Both start at -1 so they visibly stay unset if the extended dialog never reaches OK.
    int xfh = -1, min = -1;
    RunScript(d, [&] {
        CNoHeaderDlg plain(0, 0, 80, 3, 0, "f");
        EXPECT_EQ(plain.DoModal(), ui::IDCANCEL);
        CNoHeaderDlg extended(1, 0, 80, 1, 0, "f");
        EXPECT_EQ(extended.DoModal(), ui::IDOK);
        xfh = extended.GetXFHOrgID();
        min = extended.GetMinRecLen();
    });
    EXPECT_EQ(xfh, 254);
    EXPECT_EQ(min, 0);
}

TEST(NoHeaderDlg, WithACatalogServiceTheExplanationNamesTheCatalogToo) {
    // While MemoryCatalog is offered for the scope's life, the explanation also mentions a catalog
    // entry.
    test::MemoryCatalog host;
    test::CatalogScope scope(host);
    ui::ScriptedDriver d;
    d.In(kDlg)
        .ExpectText(4780, "The file does not have a file header or a catalog entry.\n\nPlease define the file "
                          "organization and record length to be used to open the file.")
        .Cancel();
    RunScript(d, [] { CNoHeaderDlg(0, 0, 80, 1, 0, "f").DoModal(); });
}

TEST(NoHeaderDlg, SpinButtonsWrapAtTheFileHandlerLimit) {
    ui::ScriptedDriver d;
    // The maximum wraps between 1 and 63488 in both directions. The minimum, enabled only with
    // TALLYFMT, wraps between 0 and 63488.
    d.In(kDlg)
        .SetText(kMax, "63488").SpinUp(kMaxSpin).ExpectText(kMax, "1")
        .SpinDown(kMaxSpin).ExpectText(kMax, "63488")
        .SpinDown(kMaxSpin).ExpectText(kMax, "63487")
        .SetText(kMax, "1").SpinDown(kMaxSpin).ExpectText(kMax, "63488")
        .Choose(kOrg, "TALLYFMT")
        .SetText(kMin, "0").SpinDown(kMinSpin).ExpectText(kMin, "63488")
        .SpinUp(kMinSpin).ExpectText(kMin, "0")
        .SpinUp(kMinSpin).ExpectText(kMin, "1")
        .Cancel();
    RunScript(d, [] {
        CNoHeaderDlg dlg(1, 0, 80, 1, 0, "f");
        dlg.DoModal();
    });
}

TEST(NoHeaderDlg, OkChecksTheLengthsAgainstTheFile) {
    struct Case {
        std::int64_t size;
        const char* org;
        const char* max;
        const char* min;  // nullptr: the minimum is not typed
        const char* message;  // nullptr: accepted
    };
    // For fixed organisations, the file size must be a whole number of slots. Sequential slots are
    // the record length: 1000 / 100 = 10 passes, while 300 fails. Relative slots are two bytes
    // longer: 98 + 2 = 100 fits 1000, but 100 + 2 = 102 does not. Size 0 and Line Sequential skip
    // this check. Maximums of 0 and 63489 are refused whatever the size, and TALLYFMT needs the
    // maximum to be at least the minimum.
    const Case cases[] = {
        {1000, "Sequential - fixed length", "100", nullptr, nullptr},
        {1000, "Sequential - fixed length", "300", nullptr, "The file size is not a multiple of the record length."},
        {1000, "Relative - fixed length", "98", nullptr, nullptr},  // slots of 100
        {1000, "Relative - fixed length", "100", nullptr, "The file size is not a multiple of the record length."},
        {0, "Sequential - fixed length", "300", nullptr, nullptr},
        {1000, "Line Sequential", "300", nullptr, nullptr},
        {1000, "Sequential - fixed length", "0", nullptr, "Maximum record length zero."},
        {0, "Sequential - fixed length", "63488", nullptr, nullptr},
        {0, "Sequential - fixed length", "63489", nullptr,
         "Maximum record length larger than file handler limit of 63488."},
        {0, "TALLYFMT", "40", "50", "Maximum record length is less than the minimum record length."},
        {0, "TALLYFMT", "50", "50", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.org) + " " + c.max);
        ui::ScriptedDriver d;
        auto steps = d.In(kDlg);
        steps.Choose(kOrg, c.org).SetText(kMax, c.max);
        if (c.min) steps.SetText(kMin, c.min);
        steps.Click(kOk);
        // After a refusal, the script answers the stop box and cancels the dialog, which stays
        // open with focus back on the maximum. DoModal then returns IDCANCEL after exactly one
        // message.
        if (c.message) {
            d.Answer(ui::IDOK, c.message);
            d.In(kDlg).ExpectFocus(kMax).Cancel();
        }
        ui::INT_PTR result = 0;
        RunScript(d, [&] {
            CNoHeaderDlg dlg(1, 0, 80, 1, c.size, "f");
            result = dlg.DoModal();
        });
        EXPECT_EQ(result, c.message ? ui::IDCANCEL : ui::IDOK);
        if (c.message) {
            ASSERT_EQ(d.Messages().size(), 1u);
            EXPECT_EQ(d.Messages()[0].caption, "File Information");
            EXPECT_EQ(d.Messages()[0].type & ui::MB_ICONMASK, ui::MB_ICONSTOP);
        }
    }
}

TEST(NoHeaderDlg, ALongNameIsShortenedToFitItsControl) {
    // The shown text is shorter than the path, holds an ellipsis and still ends with the file
    // name.
    const std::string name = "/a/very/long/folder/name/that/goes/on/and/on/and/on/and/on/for/ever/and/ever/data.dat";
    ui::ScriptedDriver d;
    d.In(kDlg)
        .Inspect([&](ui::CWnd& w) {
            const std::string shown = w.GetDlgItemText(4777);
            EXPECT_LT(shown.size(), name.size());
            EXPECT_NE(shown.find("..."), std::string::npos);
            EXPECT_EQ(shown.substr(shown.size() - 8), "data.dat");
        })
        .Cancel();
    RunScript(d, [&] {
        CNoHeaderDlg dlg(0, 0, 80, 1, 0, name);
        dlg.DoModal();
    });
}

// ---- Headerless files described through the dialog and then read ----

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Opens the file, reads records from first to last, expects the loop to end at end of file rather
// than on an error, then closes it.
std::vector<std::string> read_all(CDataFile& f) {
    std::vector<std::string> out;
    EXPECT_TRUE(f.Open(0).IsOK());
    CRecord rec(f);
    std::uint32_t addr = 0;
    CFStatus s = f.ReadFirst(addr, rec);
    while (s.IsOK()) {
        out.emplace_back(rec.view());
        s = f.ReadNext(addr, rec);
    }
    EXPECT_TRUE(s.IsEOF()) << s.GetFileStatus();
    f.Close();
    return out;
}

TEST(NoHeaderDlg, HeaderlessFilesAreDescribedThroughTheDialogAndRead) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* org;
        const char* max;
        int xfh, recording;
        std::vector<std::string> records;
    };
    // The fixed sequential file is 27 bytes, three 9-byte records. In the relative file each
    // 9-byte record is followed by "\r\n", giving 11-byte slots and 22 bytes for two. Line
    // sequential splits at newlines and has recording mode 1, where the fixed files have 0.
    const Case cases[] = {
        {"fixed.seq", "0001alpha0002bravo0003charl", "Sequential - fixed length", "9", 1, 0,
         {"0001alpha", "0002bravo", "0003charl"}},
        {"fixed.rel", "0001alpha\r\n0002bravo\r\n", "Relative - fixed length", "9", 3, 0, {"0001alpha", "0002bravo"}},
        {"lines.txt", "first line\nsecond\n", "Line Sequential", "20", 0, 1, {"first line", "second"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        write_bytes(path, c.bytes);
        CDataFile f;
        ui::ScriptedDriver d;
        // A first answer that does not fit the file is refused; the second one does.
        if (c.xfh != 0) {
            d.In(kDlg).Choose(kOrg, c.org).SetText(kMax, "7").Click(kOk);
            d.Answer(ui::IDOK, "not a multiple");
        }
        d.In(kDlg).ExpectText(4777, path).Choose(kOrg, c.org).SetText(kMax, c.max).Click(kOk);
        RunScript(d, [&] {
            // ReadHeader fails on a file with no header. NoHeaderDlg then sets the organisation,
            // recording mode and maximum length that read_all relies on.
            EXPECT_FALSE(f.ReadHeader(path).IsOK());
            EXPECT_FALSE(f.HasAHeader() && f.GetOrganization() == c.xfh);
            EXPECT_EQ(f.NoHeaderDlg(), ui::IDOK);
        });
        EXPECT_EQ(f.GetOrganization(), c.xfh);
        EXPECT_EQ(f.GetRecordingMode(), c.recording);
        EXPECT_EQ(f.GetMaxRecLen(), std::stoi(c.max));
        EXPECT_EQ(read_all(f), c.records);
    }
}

TEST(NoHeaderDlg, CancelLeavesTheBlockAsItWas) {
    TempDir dir;
    const std::string path = dir.file("plain.seq");
    write_bytes(path, "abcdefghij");
    CDataFile f;
    ui::ScriptedDriver d;
    // Escape after typing 5 must leave the file control block byte for byte as ReadHeader left it.
    d.In(kDlg).SetText(kMax, "5").Escape();
    RunScript(d, [&] {
        f.ReadHeader(path);
        const FILE_CONTROL_BLOCK before = f.GetFCB();
        EXPECT_EQ(f.NoHeaderDlg(), ui::IDCANCEL);
        const FILE_CONTROL_BLOCK after = f.GetFCB();
        EXPECT_EQ(0, std::memcmp(before.bytes, after.bytes, sizeof before.bytes));
    });
}

}  // namespace
}  // namespace zv::recordkit

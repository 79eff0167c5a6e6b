// The two key dialogs: keys and components shown, added, removed and validated, the messages, the key set
// written back on OK (and only on OK), the sparse character and its character set, and a key set made through
// the dialog that a real indexed file is then created with and read by.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "base/byteorder.h"
#include "dialog_test_util.h"
#include "recordkit/dialogs.h"
#include "temp_dir.h"

namespace zv::recordkit {
namespace {

using test::RunScript;
using test::TempDir;

// One key component as the tests compare it: its byte offset in the record and its length in
// bytes, as GetCompInfo reports them.
struct Comp {
    std::uint32_t offset, length;
};
// A key as the tests compare it, with flags, compression, sparse character and components in key
// order. The tests bear out 0x10 on the primary key, 0x40 after the duplicates box is checked and
// 0x02 after sparse is checked.
struct Key {
    std::uint8_t flags = 0, compression = 0, sparse = 0;
    std::vector<Comp> comps;
};

// Describes an indexed file in memory with this key set, through the operations the dialogs use.
void describe(CDataFile& f, int min, int max, const std::vector<Key>& keys) {
    // Organisation 2 and file format 3 with the two record lengths are what the dialogs check
    // offsets and lengths against.
    f.SetOrganization(2);
    f.SetFileFormat(3);
    // Equal minimum and maximum give recording mode 0; any difference gives mode 1.
    f.SetRecordingMode(min == max ? 0 : 1);
    f.SetMinRecLen(min);
    f.SetMaxRecLen(max);
    // With no keys the key count and key definition block are never set, so the dialogs open
    // showing "Key Information Unavailable".
    if (keys.empty()) return;
    std::size_t comps = 0;
    for (const Key& k : keys) comps += k.comps.size();
    // The block starts with 14 bytes plus 16 per key, and each component then takes 10 bytes. For
    // kTwoKeys: head = 14 + 32 = 46, and the block size is 46 + 10 * 3 = 76.
    const int head = 14 + 16 * static_cast<int>(keys.size());
    f.SetKeyDefSize(head + 10 * static_cast<int>(comps));
    f.SetNumKeys(static_cast<int>(keys.size()));
    int before = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        TEMP_KEY_DEF_BLOCK t;
        t.numComponents = static_cast<std::uint16_t>(keys[k].comps.size());
        t.flags = keys[k].flags;
        t.compression = keys[k].compression;
        t.sparseChar = keys[k].sparse;
        // A key's components start after those of every earlier key. For kTwoKeys the first key's
        // area is at 46 and the second key's is at 46 + 10 * 1 = 56.
        f.SetKey(static_cast<int>(k), t, head + 10 * before);
        for (std::size_t c = 0; c < keys[k].comps.size(); ++c) {
            COMPONENT_DEFINITION_AREA a;
            a.offset = keys[k].comps[c].offset;
            a.length = keys[k].comps[c].length;
            f.SetComponent(static_cast<int>(k), static_cast<int>(c), a);
        }
        // Counts the components written so far, so the next key's area offset is past them.
        before += static_cast<int>(keys[k].comps.size());
    }
}

// The key set of a file as (flags, compression, sparse, components) for comparing.
std::vector<Key> keys_of(const CDataFile& f) {
    std::vector<Key> out;
    for (int k = 0; k < f.GetNumKeys(); ++k) {
        // Reads each key back through the same accessors a maintainer would use, so a test sees
        // the block as the file handler decodes it.
        const KEY_DEFINITION_AREA a = f.GetKeyInfo(k);
        Key key{a.flags, a.compression, a.sparseChar, {}};
        for (int c = 0; c < a.numComponents; ++c) {
            const COMPONENT_DEFINITION_AREA comp = f.GetCompInfo(k, c);
            key.comps.push_back({comp.offset, comp.length});
        }
        out.push_back(key);
    }
    return out;
}

// These equality operators let EXPECT_EQ compare whole key sets; PrintTo lets gtest print a
// mismatch readably.
bool operator==(const Comp& a, const Comp& b) { return a.offset == b.offset && a.length == b.length; }
bool operator==(const Key& a, const Key& b) {
    return a.flags == b.flags && a.compression == b.compression && a.sparse == b.sparse && a.comps == b.comps;
}
void PrintTo(const Key& k, std::ostream* os) {
    *os << "{flags " << int(k.flags) << " comp " << int(k.compression) << " sparse " << int(k.sparse) << ":";
    for (const Comp& c : k.comps) *os << " (" << c.offset << "," << c.length << ")";
    *os << "}";
}

// Returns the raw key definition bytes, or an empty vector when the file has no block. Tests
// compare two of these byte for byte to show that Cancel writes nothing.
std::vector<std::uint8_t> block_of(const CDataFile& f) {
    const std::uint8_t* p = f.GetKeyDefPointer();
    return p ? std::vector<std::uint8_t>(p, p + f.GetKeyDefBlockLen()) : std::vector<std::uint8_t>();
}

// Control and dialog identifiers.
constexpr unsigned kKeyDlg = 4708;
// These are control identifiers of the key information dialog, kKeyDlg.
constexpr int kTree = 4709, kNext = 4712, kPrev = 4710, kDelete = 4711, kOffset = 4720, kLength = 4721;
constexpr int kCompDup = 4718, kLeading = 4716, kTrailing = 4717, kDupAllowed = 4713, kSparse = 4714;
constexpr int kHex = 4797, kCharSet = 4800;

// A primary key with one component, and an alternate key with flags 0x42, compression 0x06 and
// sparse 'X' over two components. That makes five tree items in all.
const std::vector<Key> kTwoKeys = {
    {0x10, 0, 0, {{0, 4}}},
    {0x42, 0x06, 'X', {{4, 8}, {12, 2}}},
};

// Runs dialog D over the file with the driver's steps; its result, and the item records it still held at the end.
template <class D>
ui::INT_PTR run_dialog(ui::ScriptedDriver& d, CDataFile& f, std::size_t* live = nullptr) {
    // The dialog is built and run inside RunScript, so the scripted driver runs its modal loop.
    // LiveItems is read before the dialog is destroyed, so it reports the item records the dialog
    // still held once DoModal returned.
    ui::INT_PTR result = 0;
    RunScript(d, [&] {
        D dlg(&f);
        result = dlg.DoModal();
        if (live) *live = dlg.LiveItems();
    });
    return result;
}
// These wrappers pick the dialog class: CKeyInfoDlg for the key dialog, CInfoDlgMnFrm for the
// mainframe key dialog.
ui::INT_PTR run_key_dialog(ui::ScriptedDriver& d, CDataFile& f, std::size_t* live = nullptr) {
    return run_dialog<CKeyInfoDlg>(d, f, live);
}
ui::INT_PTR run_mainframe_dialog(ui::ScriptedDriver& d, CDataFile& f, std::size_t* live = nullptr) {
    return run_dialog<CInfoDlgMnFrm>(d, f, live);
}

// ---- CKeyInfoDlg ----

TEST(KeyInfoDlg, ShowsKeysComponentsAndOptions) {
    // A selected key shows its options and hex sparse character: 20 while sparse is 0, 58 for 'X'.
    // Its offset box is empty and disabled. A selected component shows its offset and length, and
    // the insert buttons then name components instead of keys.
    CDataFile f;
    describe(f, 30, 40, kTwoKeys);
    const auto before = block_of(f);
    ui::ScriptedDriver d;
    d.In(kKeyDlg)
        .Inspect([](ui::CWnd& w) {
            auto* tree = static_cast<ui::CTreeCtrl*>(w.GetDlgItem(kTree));
            EXPECT_EQ(tree->GetCount(), 5u);
            EXPECT_NE(tree->FindPath({"Primary Key 1", "Component 1 (0,4)"}), nullptr);
            EXPECT_NE(tree->FindPath({"Alternate Key 2", "Component 1 (4,8)"}), nullptr);
            EXPECT_NE(tree->FindPath({"Alternate Key 2", "Component 2 (12,2)"}), nullptr);
            EXPECT_EQ(tree->GetItemText(tree->GetSelectedItem()), "Primary Key 1");
        })
        .ExpectText(kOffset, "0").ExpectText(kLength, "4").ExpectEnabled(kOffset)
        .ExpectChecked(kDupAllowed, false).ExpectChecked(kSparse, false).ExpectText(kHex, "20")
        .ExpectText(kNext, "Insert Key &After").ExpectText(kPrev, "Insert Key &Before")
        .SelectTreeItem(kTree, {"Alternate Key 2"})
        .ExpectChecked(kDupAllowed).ExpectChecked(kSparse).ExpectChecked(kLeading).ExpectChecked(kTrailing)
        .ExpectChecked(kCompDup, false).ExpectText(kHex, "58")
        .ExpectEnabled(kOffset, false).ExpectText(kOffset, "").ExpectEnabled(kDupAllowed)
        .SelectTreeItem(kTree, {"Alternate Key 2", "Component 2 (12,2)"})
        .ExpectText(kOffset, "12").ExpectText(kLength, "2").ExpectEnabled(kOffset)
        .ExpectEnabled(kDupAllowed, false)  // a key of several components is set on the key itself
        .ExpectText(kNext, "Insert &Component After").ExpectText(kPrev, "Insert C&omponent Before")
        .SetText(kOffset, "14")
        .Cancel();
    // Starting at 1 shows that the dialog really reported zero live items.
    std::size_t live = 1;
    EXPECT_EQ(run_key_dialog(d, f, &live), ui::IDCANCEL);
    EXPECT_EQ(live, 0u);
    // The offset typed before Cancel must leave the block as it was.
    EXPECT_EQ(block_of(f), before);  // Cancel writes nothing
}

TEST(KeyInfoDlg, AddsComponentsAndKeysAndWritesTheWholeBlockOnOk) {
    // After (12,2), kNext adds component 3 with the defaults 0 and 1, set here to (20,4). kPrev on
    // component 1 puts (28,2) first and renumbers the rest. kNext on the primary key adds key 2,
    // which gets 0x40 from kDupAllowed and compression 0x01 from kCompDup.
    CDataFile f;
    describe(f, 30, 40, kTwoKeys);
    ui::ScriptedDriver d;
    d.In(kKeyDlg)
        .SelectTreeItem(kTree, {"Alternate Key 2", "Component 2 (12,2)"})
        .Click(kNext)
        .ExpectText(kOffset, "0").ExpectText(kLength, "1")
        .SetText(kOffset, "20").SetText(kLength, "4")
        .Inspect([](ui::CWnd& w) {
            auto* tree = static_cast<ui::CTreeCtrl*>(w.GetDlgItem(kTree));
            EXPECT_NE(tree->FindPath({"Alternate Key 2", "Component 3 (20,4)"}), nullptr);
        })
        .SelectTreeItem(kTree, {"Alternate Key 2", "Component 1 (4,8)"})
        .Click(kPrev)  // a component before the first
        .SetText(kOffset, "28").SetText(kLength, "2")
        .SelectTreeItem(kTree, {"Primary Key 1"})
        .Click(kNext)  // a key after the primary key: the old alternate key moves to number 3
        .ExpectText(kOffset, "0").ExpectText(kLength, "1")
        .SetText(kOffset, "16").SetText(kLength, "2")
        .Click(kDupAllowed).Click(kCompDup)
        .Inspect([](ui::CWnd& w) {
            auto* tree = static_cast<ui::CTreeCtrl*>(w.GetDlgItem(kTree));
            EXPECT_NE(tree->FindPath({"Alternate Key 2", "Component 1 (16,2)"}), nullptr);
            EXPECT_NE(tree->FindPath({"Alternate Key 3", "Component 4 (20,4)"}), nullptr);
        })
        .Click(ui::IDOK);
    EXPECT_EQ(run_key_dialog(d, f), ui::IDOK);
    const std::vector<Key> expect = {
        {0x10, 0, 0, {{0, 4}}},
        {0x40, 0x01, 0, {{16, 2}}},
        {0x42, 0x06, 'X', {{28, 2}, {4, 8}, {12, 2}, {20, 4}}},
    };
    EXPECT_EQ(keys_of(f), expect);
    // Three keys and 1 + 1 + 4 components make 14 + 48 + 60 = 122 bytes.
    EXPECT_EQ(f.GetKeyDefBlockLen(), 14 + 16 * 3 + 10 * 6);
    const auto block = block_of(f);
    // The third key's 16-byte entry starts at 14 + 32 = 46. The big-endian field two bytes into it
    // holds 14 + 48 + 20 = 82, just past the two earlier keys' 10-byte components.
    EXPECT_EQ(base::load_be16(block.data() + 14 + 16 * 2 + 2), 14 + 48 + 20);  // components after the earlier keys'
}

TEST(KeyInfoDlg, IllegalOffsetsAndLengthsAreRefusedWithTheirMessages) {
    struct Case {
        int min, max;
        const char* offset;
        const char* length;
        const char* message;  // nullptr: accepted
    };
    // With a minimum of 30, offset + length must not pass 30: 26 + 4 = 30 is taken, 30 + 1 = 31 is
    // refused. Without a minimum, a length up to 1016 is taken and offset + length may reach
    // 63488: 62000 + 1016 = 63016 is taken, 62500 + 1000 = 63500 is refused.
    const Case cases[] = {
        {30, 40, "26", "4", nullptr},
        {30, 40, "30", "1", "The key offset last entered is an illegal value"},  // offset + length past the minimum
        {30, 40, "25", "10", "The key offset last entered is an illegal value"},
        {30, 40, "-1", "2", "The key offset last entered is an illegal value"},
        {30, 40, "0", "0", "The key length last entered is an illegal value"},
        {30, 40, "x", "2", "The key offset last entered is an illegal value"},
        {0, 2000, "0", "1016", nullptr},  // no minimum: anywhere within the file handler's limit
        {0, 2000, "62000", "1016", nullptr},
        {0, 2000, "0", "1017", "The key length last entered is an illegal value"},
        {0, 2000, "62500", "1000", "The key offset last entered is an illegal value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.offset) + "+" + c.length);
        CDataFile f;
        describe(f, c.min, c.max, {{0x10, 0, 0, {{0, 1}}}});
        ui::ScriptedDriver d;
        d.In(kKeyDlg).SetText(kLength, "1").SetText(kOffset, c.offset).SetText(kLength, c.length).Click(ui::IDOK);
        if (c.message) {
            // The warning is answered with OK. The next click on insert brings the same warning,
            // and the script then ends on Cancel, so refused cases expect IDCANCEL.
            d.Answer(ui::IDOK, c.message);
            // Insert and delete are refused too; the dialog stays open with the user's input.
            d.In(kKeyDlg).Click(kNext);
            d.Answer(ui::IDOK, c.message);
            d.In(kKeyDlg).ExpectText(kOffset, c.offset).Cancel();
        }
        EXPECT_EQ(run_key_dialog(d, f), c.message ? ui::IDCANCEL : ui::IDOK);
        if (c.message) {
            // Two messages: one from OK and one from the refused insert.
            ASSERT_EQ(d.Messages().size(), 2u);
            EXPECT_EQ(d.Messages()[0].caption, "Warning");
            EXPECT_EQ(d.Messages()[0].type & ui::MB_ICONMASK, ui::MB_ICONEXCLAMATION);
            // Because of the Cancel, a refused entry leaves the key's single component at (0,1) as
            // describe wrote it.
            EXPECT_EQ(keys_of(f)[0].comps[0], (Comp{0, 1}));
        } else {
            // An accepted entry is written as the numbers typed.
            EXPECT_EQ(keys_of(f)[0].comps[0],
                      (Comp{static_cast<std::uint32_t>(std::stoi(c.offset)), static_cast<std::uint32_t>(std::stoi(c.length))}));
        }
    }
}

TEST(KeyInfoDlg, DeletingRenumbersAndPromotesAndTheLastKeyLeavesNone) {
    // Deleting (4,8) renumbers (12,2) as component 1. Deleting the primary key promotes the
    // alternate key, whose flags gain 0x10: 0x42 becomes 0x52. That leaves one key and one
    // component.
    CDataFile f;
    describe(f, 30, 40, kTwoKeys);
    ui::ScriptedDriver d;
    d.In(kKeyDlg)
        .SelectTreeItem(kTree, {"Alternate Key 2", "Component 1 (4,8)"})
        .Click(kDelete)
        .Inspect([](ui::CWnd& w) {
            auto* tree = static_cast<ui::CTreeCtrl*>(w.GetDlgItem(kTree));
            EXPECT_NE(tree->FindPath({"Alternate Key 2", "Component 1 (12,2)"}), nullptr);
        })
        .SelectTreeItem(kTree, {"Primary Key 1"})
        .Click(kDelete)
        .Inspect([](ui::CWnd& w) {
            auto* tree = static_cast<ui::CTreeCtrl*>(w.GetDlgItem(kTree));
            EXPECT_NE(tree->FindPath({"Primary Key 1", "Component 1 (12,2)"}), nullptr);
            EXPECT_EQ(tree->GetCount(), 2u);
        })
        .Click(ui::IDOK);
    EXPECT_EQ(run_key_dialog(d, f), ui::IDOK);
    EXPECT_EQ(keys_of(f), (std::vector<Key>{{0x52, 0x06, 'X', {{12, 2}}}}));

    // Deleting the only component of the only key leaves the file without keys.
    ui::ScriptedDriver d2;
    // With no keys left, only insert is offered and the key fields are disabled. OK then writes
    // zero keys, and no item records remain.
    d2.In(kKeyDlg)
        .SelectTreeItem(kTree, {"Primary Key 1", "Component 1 (12,2)"})
        .Click(kDelete)
        .Inspect([](ui::CWnd& w) {
            auto* tree = static_cast<ui::CTreeCtrl*>(w.GetDlgItem(kTree));
            EXPECT_EQ(tree->GetCount(), 1u);
            EXPECT_NE(tree->FindPath({"Key Information Unavailable"}), nullptr);
        })
        .ExpectText(kNext, "Insert &Key").ExpectEnabled(kPrev, false).ExpectEnabled(kDelete, false)
        .ExpectEnabled(kSparse, false).ExpectEnabled(kOffset, false)
        .Click(ui::IDOK);
    std::size_t live = 1;
    EXPECT_EQ(run_key_dialog(d2, f, &live), ui::IDOK);
    EXPECT_EQ(f.GetNumKeys(), 0);
    EXPECT_EQ(live, 0u);
}

TEST(KeyInfoDlg, AKeyInsertedBeforeThePrimaryKeyTakesItsPlaceAndItsPrimeBit) {
    // The primary key is selected when the dialog opens, so kPrev inserts a new key before it. The
    // new key takes 0x10, and the old primary key drops it, going from 0x10 to 0x00. The alternate
    // key keeps 0x42.
    CDataFile f;
    describe(f, 30, 40, kTwoKeys);
    ui::ScriptedDriver d;
    d.In(kKeyDlg)
        .Click(kPrev)
        .SetText(kOffset, "8").SetText(kLength, "3")
        .Inspect([](ui::CWnd& w) {
            auto* tree = static_cast<ui::CTreeCtrl*>(w.GetDlgItem(kTree));
            EXPECT_NE(tree->FindPath({"Primary Key 1", "Component 1 (8,3)"}), nullptr);
            EXPECT_NE(tree->FindPath({"Alternate Key 2", "Component 1 (0,4)"}), nullptr);
            EXPECT_NE(tree->FindPath({"Alternate Key 3", "Component 2 (12,2)"}), nullptr);
        })
        .Click(ui::IDOK);
    EXPECT_EQ(run_key_dialog(d, f), ui::IDOK);
    const auto keys = keys_of(f);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], (Key{0x10, 0, 0, {{8, 3}}}));
    EXPECT_EQ(keys[1], (Key{0x00, 0, 0, {{0, 4}}}));  // the old primary key is an alternate key now
    EXPECT_EQ(keys[2].flags, 0x42);
}

// Each parameter pairs a CharacterSet profile value with the blank byte the dialog is expected to
// offer as the sparse character.
class KeyInfoCharSet : public ::testing::TestWithParam<std::pair<const char*, std::uint8_t>> {};

TEST_P(KeyInfoCharSet, TheSparseCharacterIsABlankOfTheHostsCharacterSetUntilTyped) {
    TempDir dir;
    // The profile is written and installed through an app scope before the dialog is built, so the
    // dialog reads it when it opens.
    const std::string ini = dir.file("workbench.ini");
    {
        std::ofstream out(ini);
        out << "[DataTools]\nCharacterSet=" << GetParam().first << "\n";
    }
    workbench::CIdeApp app;
    app.SetProfileFile(ini);
    workbench::AppScope scope(app);
    const std::uint8_t blank = GetParam().second;
    char blankHex[3];
    std::snprintf(blankHex, sizeof blankHex, "%02X", blank);
    CDataFile f;
    // Neither key is sparse at first, so both show the blank.
    describe(f, 30, 40, {{0x10, 0, 0, {{0, 4}}}, {0, 0, 0, {{4, 4}}}});
    ui::ScriptedDriver d;
    d.In(kKeyDlg)
        .ExpectText(kHex, blankHex)
        .Inspect([&](ui::CWnd& w) { EXPECT_EQ(test::SelectedText(w, kCharSet), blank == 0x40 ? "EBCDIC" : "ASCII"); })
        .Click(kSparse)  // the primary key: sparse on the blank shown
        .SelectTreeItem(kTree, {"Alternate Key 2"})
        .Click(kSparse)
        .SetText(kHex, "5")   // not a whole byte: nothing changes
        .SetText(kHex, "zz")  // not hexadecimal: nothing changes
        .SetText(kHex, "2a")
        .Click(ui::IDOK);
    // Text that is not a whole byte ("5") or not hexadecimal ("zz") leaves the sparse character as
    // it was; "2a" is taken as 0x2A.
    EXPECT_EQ(run_key_dialog(d, f), ui::IDOK);
    const auto keys = keys_of(f);
    // Checking sparse adds 0x02: 0x10 becomes 0x12, and 0x00 becomes 0x02.
    EXPECT_EQ(keys[0].flags, 0x12);
    EXPECT_EQ(keys[0].sparse, blank);
    EXPECT_EQ(keys[1].flags, 0x02);
    EXPECT_EQ(keys[1].sparse, 0x2A);
}

// Only the exact text "EBCDIC" gives 0x40; the lower-case value falls back to the ASCII blank
// 0x20.
INSTANTIATE_TEST_SUITE_P(Profiles, KeyInfoCharSet,
                         ::testing::Values(std::make_pair("EBCDIC", std::uint8_t{0x40}),
                                           std::make_pair("ebcdic", std::uint8_t{0x20}),  // compared exactly
                                           std::make_pair("ASCII", std::uint8_t{0x20})));

TEST(KeyInfoDlg, ClearingSparseGoesBackToTheBlank) {
    CDataFile f;
    // Flags 0x12 with sparse '*' show as 2A. Clearing sparse removes 0x02, leaving 0x10, and
    // resets the character to 0x20.
    describe(f, 30, 40, {{0x12, 0, '*', {{0, 4}}}});
    ui::ScriptedDriver d;
    d.In(kKeyDlg).ExpectText(kHex, "2A").Click(kSparse).ExpectText(kHex, "20").Click(ui::IDOK);
    EXPECT_EQ(run_key_dialog(d, f), ui::IDOK);
    EXPECT_EQ(keys_of(f)[0], (Key{0x10, 0, 0x20, {{0, 4}}}));
}

TEST(KeyInfoDlg, EscapeAndAFailedScriptFreeEveryItem) {
    CDataFile f;
    describe(f, 30, 40, kTwoKeys);
    ui::ScriptedDriver d;
    // Escape right after inserting a key returns IDCANCEL and still frees every item record.
    d.In(kKeyDlg).Click(kNext).Escape();
    std::size_t live = 1;
    EXPECT_EQ(run_key_dialog(d, f, &live), ui::IDCANCEL);
    EXPECT_EQ(live, 0u);
    // The failing expectation is swallowed by OnFailure. DoModal still returns IDCANCEL with no
    // items left, and Finish reports the failure as false.
    ui::ScriptedDriver failing;
    failing.In(kKeyDlg).ExpectText(kOffset, "not what it shows");
    failing.OnFailure([](const std::string&) {});
    {
        ui::ModalDriverScope scope(failing);
        CKeyInfoDlg dlg(&f);
        EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
        EXPECT_EQ(dlg.LiveItems(), 0u);
    }
    EXPECT_FALSE(failing.Finish());
}

// A key set made through the dialog on a new file that has none; the file is created with it, written, and
// read back in the order of the alternate key, which allows duplicates while the primary key does not.
TEST(KeyInfoDlg, AKeySetMadeInTheDialogCreatesARealIndexedFile) {
    TempDir dir;
    // With no keys, the first kNext reads "Insert &Key" and makes the primary key (0,4). The
    // second kNext makes key 2 (4,6), and kDupAllowed gives it 0x40.
    const std::string path = dir.file("made.dat");
    {
        CDataFile f;
        ASSERT_TRUE(f.SetFilename(path));
        describe(f, 10, 30, {});
        f.SetCharSet(1);
        ui::ScriptedDriver d;
        d.In(kKeyDlg)
            .ExpectText(kNext, "Insert &Key")
            .Click(kNext)
            .SetText(kOffset, "0").SetText(kLength, "4")
            .Click(kNext)
            .SetText(kOffset, "4").SetText(kLength, "6")
            .Click(kDupAllowed)
            .Click(ui::IDOK);
        EXPECT_EQ(run_key_dialog(d, f), ui::IDOK);
        ASSERT_EQ(f.GetNumKeys(), 2);
        // Three records with distinct primary keys are written. A fourth that repeats primary key
        // 0001 is refused with status 2/2, and key 0 is named as the key in error.
        ASSERT_TRUE(f.Create(1).IsOK());
        CRecord rec(f);
        for (const char* r : {"0002London  Bob", "0001Paris   Ann", "0003London  Cy"}) {
            rec = r;
            std::uint32_t addr = 0;
            ASSERT_TRUE(f.Write(addr, rec).IsOK()) << r;
        }
        rec = "0001Oslo    Dup";
        std::uint32_t addr = 0;
        EXPECT_EQ(f.Write(addr, rec).GetFileStatus(), "2/2");
        EXPECT_EQ(f.GetKeyInError(), 0);
        f.Close();
    }
    CDataFile g;
    ASSERT_TRUE(g.ReadHeader(path).IsOK());
    EXPECT_EQ(keys_of(g), (std::vector<Key>{{0x10, 0, 0, {{0, 4}}}, {0x40, 0, 0, {{4, 6}}}}));
    ASSERT_TRUE(g.Open(0).IsOK());
    CRecord rec(g);
    // Key of reference 1 is the alternate key. A start at greater-or-equal from an all-blank key
    // is placed before every name. The duplicate London records come back in the order they were
    // written, before Paris.
    g.SetKeyOfRef(1);
    rec = "0000      ";
    ASSERT_TRUE(g.IdxStart(kFhCodes[kStartEA], rec, 6).IsOK());  // greater or equal
    std::vector<std::string> names;
    std::uint32_t addr = 0;
    while (g.ReadNext(addr, rec).IsOK()) names.emplace_back(rec.view());
    EXPECT_EQ(names, (std::vector<std::string>{"0002London  Bob", "0003London  Cy", "0001Paris   Ann"}));
}

// Keys may share bytes of the record: the dialog takes overlapping components, and the file handler creates a
// file with them.
TEST(KeyInfoDlg, OverlappingKeysAreTakenAndTheFileIsCreatedWithThem) {
    TempDir dir;
    CDataFile f;
    ASSERT_TRUE(f.SetFilename(dir.file("overlap.dat")));
    // With fixed 12-byte records, the alternate key's components (2,4) and (0,8) both overlap the
    // primary key's bytes 0 to 5.
    describe(f, 12, 12, {{0x10, 0, 0, {{0, 6}}}});
    f.SetCharSet(1);
    ui::ScriptedDriver d;
    d.In(kKeyDlg)
        .Click(kNext)
        .SetText(kOffset, "2").SetText(kLength, "4")  // inside the primary key
        .Click(kDupAllowed)
        .SelectTreeItem(kTree, {"Alternate Key 2", "Component 1 (2,4)"})
        .Click(kNext)
        .SetText(kOffset, "0").SetText(kLength, "8")  // over both the primary key and the first component
        .Click(ui::IDOK);
    EXPECT_EQ(run_key_dialog(d, f), ui::IDOK);
    EXPECT_EQ(keys_of(f), (std::vector<Key>{{0x10, 0, 0, {{0, 6}}}, {0x40, 0, 0, {{2, 4}, {0, 8}}}}));
    ASSERT_TRUE(f.Create(1).IsOK());
    CRecord rec(f);
    std::uint32_t addr = 0;
    rec = "AAAAAAbbbbbb";
    EXPECT_TRUE(f.Write(addr, rec).IsOK());
    // A repeated primary key AAAAAA is refused with 2/2. BBAAAA is new, so that record is written.
    // Its alternate key value, AAAA followed by BBAAAAbb, differs from the first record's, and the
    // alternate key allows duplicates anyway.
    rec = "AAAAAAbbcccc";  // the same primary key: refused
    EXPECT_EQ(f.Write(addr, rec).GetFileStatus(), "2/2");
    rec = "BBAAAAbbcccc";  // another primary key: taken, though its alternate key shares bytes with it
    EXPECT_TRUE(f.Write(addr, rec).IsOK());
    rec = "AAAAAAbbbbbb";
    EXPECT_EQ(f.Write(addr, rec).GetFileStatus(), "2/2");
    EXPECT_TRUE(f.Close().IsOK());
}

// ---- CInfoDlgMnFrm ----

constexpr unsigned kMfDlg = 4758;
// These are control identifiers of the mainframe key dialog, kMfDlg.
constexpr int kMfTree = 4772, kMfNonUnique = 4759, kMfOffset = 4762, kMfLength = 4763, kMfAfter = 4768,
              kMfBefore = 4767, kMfDelete = 4769, kMfOk = 4770, kMfCancel = 4771, kMfSpinOffset = 4764,
              kMfSpinLength = 4765;

TEST(MainframeKeys, KeysBuiltFromNothingInsertedBeforeAndAfter) {
    // Each new key starts at (0,1). kMfNonUnique on the first key gives 0x10 | 0x40 = 0x50.
    // kMfBefore on key 2, (5,5), inserts (10,10) ahead of it. Three one-component keys make 14 +
    // 48 + 30 = 92 bytes.
    CDataFile f;
    describe(f, 20, 20, {});
    ui::ScriptedDriver d;
    d.In(kMfDlg)
        .Inspect([](ui::CWnd& w) {
            auto* tree = static_cast<ui::CTreeCtrl*>(w.GetDlgItem(kMfTree));
            EXPECT_NE(tree->FindPath({"Key Information Unavailable"}), nullptr);
        })
        .ExpectText(kMfAfter, "Insert &Key").ExpectEnabled(kMfBefore, false).ExpectEnabled(kMfDelete, false)
        .ExpectEnabled(kMfNonUnique, false).ExpectEnabled(kMfOffset, false)
        .Click(kMfAfter)
        .ExpectText(kMfAfter, "Insert Key &After").ExpectEnabled(kMfDelete)
        .ExpectText(kMfOffset, "0").ExpectText(kMfLength, "1")
        .SetText(kMfOffset, "2").SetText(kMfLength, "3")
        .Click(kMfNonUnique)
        .Click(kMfAfter)
        .SetText(kMfOffset, "5").SetText(kMfLength, "5")
        .Click(kMfBefore)  // before the key just made: it becomes number 3
        .SetText(kMfOffset, "10").SetText(kMfLength, "10")
        .Inspect([](ui::CWnd& w) {
            auto* tree = static_cast<ui::CTreeCtrl*>(w.GetDlgItem(kMfTree));
            EXPECT_NE(tree->FindPath({"Primary Key 1", "Component 1 (2,3)"}), nullptr);
            EXPECT_NE(tree->FindPath({"Alternate Key 2", "Component 1 (10,10)"}), nullptr);
            EXPECT_NE(tree->FindPath({"Alternate Key 3", "Component 1 (5,5)"}), nullptr);
        })
        .Enter();  // the default button is OK (4770)
    EXPECT_EQ(run_mainframe_dialog(d, f), ui::IDOK);
    EXPECT_EQ(keys_of(f), (std::vector<Key>{{0x50, 0, 0, {{2, 3}}}, {0, 0, 0, {{10, 10}}}, {0, 0, 0, {{5, 5}}}}));
    EXPECT_EQ(f.GetKeyDefBlockLen(), 14 + 48 + 30);
}

TEST(MainframeKeys, InsertingBeforeThePrimaryKeyAndDeletingIt) {
    // kMfBefore with the primary key selected inserts a key (0,1) that becomes primary with 0x10;
    // the old primary key drops to 0x00.
    CDataFile f;
    describe(f, 20, 20, {{0x10, 0, 0, {{0, 4}}}, {0x40, 0, 0, {{4, 4}}}});
    ui::ScriptedDriver d;
    d.In(kMfDlg)
        .Click(kMfBefore)
        .Inspect([](ui::CWnd& w) {
            auto* tree = static_cast<ui::CTreeCtrl*>(w.GetDlgItem(kMfTree));
            EXPECT_NE(tree->FindPath({"Primary Key 1", "Component 1 (0,1)"}), nullptr);
            EXPECT_NE(tree->FindPath({"Alternate Key 2", "Component 1 (0,4)"}), nullptr);
            EXPECT_NE(tree->FindPath({"Alternate Key 3", "Component 1 (4,4)"}), nullptr);
        })
        .ExpectFocus(kMfOffset)
        .Click(kMfOk);
    EXPECT_EQ(run_mainframe_dialog(d, f), ui::IDOK);
    EXPECT_EQ(keys_of(f), (std::vector<Key>{{0x10, 0, 0, {{0, 1}}}, {0, 0, 0, {{0, 4}}}, {0x40, 0, 0, {{4, 4}}}}));

    ui::ScriptedDriver d2;
    // Deleting the primary key promotes (0,4) and gives it 0x10. kMfNonUnique then clears 0x40 on
    // the remaining alternate key.
    d2.In(kMfDlg)
        .Click(kMfDelete)  // the primary key: the next key takes its place
        .Inspect([](ui::CWnd& w) {
            auto* tree = static_cast<ui::CTreeCtrl*>(w.GetDlgItem(kMfTree));
            EXPECT_NE(tree->FindPath({"Primary Key 1", "Component 1 (0,4)"}), nullptr);
            EXPECT_NE(tree->FindPath({"Alternate Key 2", "Component 1 (4,4)"}), nullptr);
        })
        .SelectTreeItem(kMfTree, {"Alternate Key 2", "Component 1 (4,4)"})
        .ExpectChecked(kMfNonUnique)
        .Click(kMfNonUnique)
        .Click(kMfOk);
    EXPECT_EQ(run_mainframe_dialog(d2, f), ui::IDOK);
    EXPECT_EQ(keys_of(f), (std::vector<Key>{{0x10, 0, 0, {{0, 4}}}, {0, 0, 0, {{4, 4}}}}));
}

TEST(MainframeKeys, IllegalValuesAreRefusedAndCancelKeepsTheKeys) {
    // With a 20-byte minimum, offset 20 and length 1 end at 21, so the offset is refused. After
    // offset 19, the only key is deleted and Cancel leaves the block unchanged.
    CDataFile f;
    describe(f, 20, 20, {{0x10, 0, 0, {{0, 4}}}});
    const auto before = block_of(f);
    ui::ScriptedDriver d;
    d.In(kMfDlg)
        .SetText(kMfLength, "1").SetText(kMfOffset, "20")  // offset equal to the minimum record length
        .Click(kMfOk);
    d.Answer(ui::IDOK, "The key offset last entered is an illegal value");
    d.In(kMfDlg).SetText(kMfOffset, "19").Click(kMfDelete);
    d.In(kMfDlg).ExpectText(kMfAfter, "Insert &Key").Click(kMfCancel);
    std::size_t live = 1;
    EXPECT_EQ(run_mainframe_dialog(d, f, &live), ui::IDCANCEL);
    EXPECT_EQ(block_of(f), before);
    EXPECT_EQ(live, 0u);
    EXPECT_EQ(d.Messages().at(0).caption, "Warning");

    // Length 1017 is refused even when inserting. Offset 62472 with length 1016 reaches exactly
    // 63488 and is taken.
    CDataFile wide;
    describe(wide, 0, 4000, {{0x10, 0, 0, {{0, 4}}}});  // no minimum: up to 63488
    ui::ScriptedDriver d2;
    d2.In(kMfDlg).SetText(kMfLength, "1017").Click(kMfAfter);
    d2.Answer(ui::IDOK, "The key length last entered is an illegal value");
    d2.In(kMfDlg).SetText(kMfLength, "1016").SetText(kMfOffset, "62472").Click(kMfOk);
    EXPECT_EQ(run_mainframe_dialog(d2, wide), ui::IDOK);
    EXPECT_EQ(keys_of(wide)[0].comps[0], (Comp{62472, 1016}));
}

TEST(MainframeKeys, SpinButtonsStepWithinTheRecordFromTheirEdits) {
    // With length 1 and a 20-byte minimum, the offset spins no higher than 19 and no lower than 0;
    // text too large for an int also spins to 19. A length step of -5000 stops at the maximum
    // record length, 600, and +5000 stops at 1.
    CDataFile f;
    describe(f, 20, 600, {{0x10, 0, 0, {{0, 4}}}});
    ui::ScriptedDriver d;
    d.In(kMfDlg)
        .SetText(kMfLength, "1")
        .SetText(kMfOffset, "18").SpinUp(kMfSpinOffset).ExpectText(kMfOffset, "19")
        .SpinUp(kMfSpinOffset).ExpectText(kMfOffset, "19")  // the last byte of the shortest record
        .SpinDown(kMfSpinOffset).ExpectText(kMfOffset, "18")
        .SetText(kMfOffset, "99999999999").SpinUp(kMfSpinOffset).ExpectText(kMfOffset, "19")
        .SetText(kMfOffset, "0").SpinDown(kMfSpinOffset).ExpectText(kMfOffset, "0")
        .Spin(kMfSpinLength, -5000).ExpectText(kMfLength, "600")  // an accelerated step stops at the top
        .Spin(kMfSpinLength, 5000).ExpectText(kMfLength, "1")
        .Cancel();
    EXPECT_EQ(run_mainframe_dialog(d, f), ui::IDCANCEL);
}

}  // namespace
}  // namespace zv::recordkit

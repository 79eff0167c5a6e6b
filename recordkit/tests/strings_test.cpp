// CBinStr, CRecord, CFStatus and CFilename: tables of cases from the classes' rules.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <time.h>

#include <filesystem>
#include <fstream>

#include "recordkit/cdatafile.h"
#include "temp_dir.h"

namespace zv::recordkit {
namespace {

// Takes the length from the std::string, so embedded NUL bytes reach the CBinStr; the tests build
// every byte string through it.
CBinStr bytes(const std::string& s) { return CBinStr(s.data(), static_cast<int>(s.size())); }
// Copies the bytes back through view() so results compare directly against string literals.
std::string text(const CBinStr& b) { return std::string(b.view()); }

TEST(BinStr, ConstructorsAndLengthOperations) {
    CBinStr empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetBufferLen(), 0);
    CBinStr sized(5);
    EXPECT_EQ(sized.GetLength(), 5);
    // Built with an explicit length of 3 because a plain literal would end at the NUL; ToCString
    // then shows that NUL byte as a blank.
    CBinStr abc = bytes(std::string("A\0B", 3));
    EXPECT_EQ(abc.ToCString(), "A B");
    CBinStr s = bytes("12345678");
    // A count running past the end deletes only up to it: 5 + 10 reaches beyond the 8 bytes, so
    // the first five remain.
    s.Delete(5, 10);
    EXPECT_EQ(text(s), "12345");
    // Growing the text pads with the fill byte: going from 5 to 7 bytes adds two '*'.
    s.SetStrLen(7, '*');
    EXPECT_EQ(text(s), "12345**");
    s.SetStrLen(40, '!');  // beyond the capacity (8): stops at it
    EXPECT_EQ(text(s), "12345**!");
    s.SetStrLen(7, '*');
    s.SetBufferLen(12, '-');
    EXPECT_EQ(s.GetBufferLen(), 12);
    // Going from 7 to 10 bytes adds three '+', which fits only because the buffer was raised to 12
    // just before.
    s.SetStrLen(10, '+');
    EXPECT_EQ(text(s), "12345**+++");
    // Shrinking drops the tail and uses no fill byte.
    s.SetStrLen(3, '#');
    EXPECT_EQ(text(s), "123");
    // SpaceDelimLen reports 12 for a 3-byte text, so it measures across the whole 12-byte buffer,
    // whose bytes past the text are not all blanks.
    EXPECT_EQ(s.SpaceDelimLen(), 12);
    s.InitStr(400, ' ');  // beyond the capacity: stops at it
    EXPECT_EQ(s.GetLength(), 12);
    // Once InitStr has blanked the whole buffer, no non-blank byte is left and the measure falls
    // to 0.
    EXPECT_EQ(s.SpaceDelimLen(), 0);
}

TEST(BinStr, FindReverseFindInsertReplace) {
    struct FindCase {
        const char* hay;
        const char* pat;
        int start, count;
        bool found;
        int pos;
    };
    // Each row searches count bytes from start. pos is checked only for rows that expect a match,
    // and it is an offset into the whole text, not into the range.
    const FindCase cases[] = {
        {"abcabc", "bc", 0, 6, true, 1}, {"abcabc", "bc", 2, 4, true, 4}, {"abcabc", "xyz", 0, 6, false, 0},
        {"abcabc", "abc", 0, 2, false, 0},  // a 3-byte pattern in a 2-byte range
        {"abcabc", "c", 5, 1, true, 5},
    };
    for (const auto& c : cases) {
        int pos = -1;
        EXPECT_EQ(bytes(c.hay).Find(bytes(c.pat), c.start, c.count, pos), c.found) << c.hay << " " << c.pat;
        if (c.found) {
            EXPECT_EQ(pos, c.pos);
        }
    }
    int pos = -1;
    // The same match at offset 4 is reported when the last argument is 4 and refused when it is 5.
    EXPECT_TRUE(bytes("abcabc").ReverseFind(bytes("bc"), 0, 6, 4, pos));
    EXPECT_EQ(pos, 4);
    EXPECT_FALSE(bytes("abcabc").ReverseFind(bytes("bc"), 0, 6, 5, pos));
    CBinStr s = bytes("hello world");
    // Insert at 5 pushes " world" right by one byte; Replace then overwrites 5 bytes from 0 with 5
    // bytes, so the length stays 12.
    s.Insert(5, bytes(","));
    EXPECT_EQ(text(s), "hello, world");
    s.Replace(0, 5, bytes("HOWDY"));
    EXPECT_EQ(text(s), "HOWDY, world");
    EXPECT_EQ(text(s.Left(5)), "HOWDY");
    EXPECT_EQ(text(s.Right(5)), "world");
    EXPECT_EQ(text(bytes("ab") + bytes("cd")), "abcd");
}

TEST(BinStr, ComparisonsNeverReadPastAShorterText) {
    CBinStr s = bytes("abcdef");
    EXPECT_TRUE(s == "abcdef");
    EXPECT_TRUE(s == "abcdefgh");  // the first six bytes of the text
    EXPECT_FALSE(s == "abc");      // shorter text: not equal, and nothing past it is read
    // An empty CBinStr compares over zero bytes, so it equals any text.
    EXPECT_TRUE(CBinStr() == "anything");
    // Two CBinStr values compare over the shorter length: "ab" is checked against the first two
    // bytes of "abc".
    EXPECT_TRUE(bytes("ab") == bytes("abc"));
}

TEST(BinStr, CodeSetsAndCaseInsensitiveCompare) {
    CBinStr s = bytes("Hello, World 123");
    // ToEBCDIC and ToASCII undo each other for these letters, digits and punctuation, so the round
    // trip gives the text back byte for byte.
    ASSERT_TRUE(s.ToEBCDIC());
    EXPECT_EQ(static_cast<std::uint8_t>(s[0]), 0xC8);  // 'H'
    ASSERT_TRUE(s.ToASCII());
    EXPECT_EQ(text(s), "Hello, World 123");
    CBinStr e = bytes("xxABCxx");
    e.ToEBCDIC();
    // The record holds EBCDIC bytes while the pattern is ASCII. With 0 as the third argument case
    // is ignored, and with 1 it is not, so "abc" then fails against "ABC" while "ABC" matches.
    EXPECT_EQ(e.Cmp("abc", 2, 0, 2), 1);
    EXPECT_EQ(e.Cmp("abc", 2, 1, 2), 0);  // exact: case matters
    EXPECT_EQ(e.Cmp("ABC", 2, 1, 2), 1);
    // Offset 2 of "xxAbC" holds "AbC", which matches "aBc" when case is ignored; a 4-byte pattern
    // from there needs one byte more than the 5-byte string has.
    EXPECT_EQ(bytes("xxAbC").Cmp("aBc", 1, 0, 2), 1);
    EXPECT_EQ(bytes("xxAbC").Cmp("aBcD", 1, 0, 2), 0);  // past the capacity
    CBinStr up = bytes("mixed Case");
    // ToUpper leaves the blank as it is.
    up.ToUpper();
    EXPECT_EQ(text(up), "MIXED CASE");
}

// Text here is ISO-8859-1 in both the OEM and the ANSI sense: the conversion from OEM leaves every byte value as
// it was, over the whole string or a range of it, and refuses a range outside the buffer without touching it.
TEST(BinStr, FromOemKeepsEveryByteAndRefusesARangeOutside) {
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    CBinStr s = bytes(all);
    ASSERT_TRUE(s.ToOEM());
    EXPECT_EQ(text(s), all);
    // A range inside the buffer and the empty range at its very end are both accepted.
    EXPECT_TRUE(s.ToOEM(10, 20));
    EXPECT_TRUE(s.ToOEM(256, 0));
    EXPECT_EQ(text(s), all);
    // Refused: a negative start or count, 250 + 7 running one past the 256 bytes, and a start of
    // 257 beyond the end even with nothing to convert.
    for (const auto& [start, count] : {std::pair{-1, 1}, {0, -1}, {250, 7}, {257, 0}})
        EXPECT_FALSE(s.ToOEM(start, count)) << start << ", " << count;
    CBinStr empty;
    // An empty buffer has no byte 0, so even a one-byte range from 0 lies outside it.
    EXPECT_FALSE(empty.ToOEM(0, 1));
}

TEST(Record, RaisesToTheMinimumAndCutsToTheMaximum) {
    CDataFile f;
    f.SetMinRecLen(10);
    f.SetMaxRecLen(20);
    CRecord r(f);
    EXPECT_EQ(r.GetBufferLen(), 24);
    r = "ABCDEFGHIJKL";
    // Delete removes 8 bytes from offset 2 ("CDEFGHIJ"), leaving "ABKL"; 4 bytes is under the
    // minimum of 10, so six '.' fill bytes raise it.
    r.Delete(2, 8, '.');
    EXPECT_EQ(text(r), "ABKL......");
    CRecord q(f);
    q = "0123456789012345";
    q.Replace(5, 1, bytes("xxxxxxxxxx"), ' ');  // 25 bytes would result
    // 16 - 1 + 10 = 25 bytes are cut back to the maximum of 20, which loses the last five digits.
    EXPECT_EQ(q.GetLength(), 20);
    EXPECT_EQ(text(q), "01234xxxxxxxxxx67890");
    // A copy keeps the limits taken from the CDataFile as well as the bytes.
    CRecord copy(q);
    EXPECT_EQ(copy.GetMaxRecLen(), 20);
    EXPECT_EQ(text(copy), text(q));
}

TEST(FStatus, TextsAndValues) {
    CFStatus d;
    EXPECT_FALSE(d.IsOK());
    EXPECT_EQ(d.GetFileStatus(), "9/57");
    struct Case {
        int value;
        const char* text;
        bool ok, clear, eof;
    };
    // Each value packs the first status character in the high byte and the second in the low byte.
    // After '9' the low byte is a number and prints in decimal (13, 139); otherwise it is a digit
    // character. Only a '0' first character is OK, only 0/0 is clear, and only 1/0 is end of file.
    const Case cases[] = {
        {('0' << 8) | '0', "0/0", true, true, false}, {('0' << 8) | '2', "0/2", true, false, false},
        {('1' << 8) | '0', "1/0", false, false, true}, {('2' << 8) | '2', "2/2", false, false, false},
        {('9' << 8) | 13, "9/13", false, false, false}, {('9' << 8) | 139, "9/139", false, false, false},
    };
    for (const Case& c : cases) {
        CFStatus s(c.value);
        EXPECT_EQ(s.GetFileStatus(), c.text);
        EXPECT_EQ(s.IsOK(), c.ok) << c.text;
        EXPECT_EQ(s.IsClear(), c.clear) << c.text;
        EXPECT_EQ(s.IsEOF(), c.eof) << c.text;
        EXPECT_EQ(s.GetBinFileStatus(), c.value);
        EXPECT_EQ(static_cast<int>(s), c.value);
    }
    CFStatus s;
    // Assigning a two-character text sets the same two parts that == and != compare.
    s = "22";
    EXPECT_TRUE(s == "22");
    EXPECT_TRUE(s != "23");
    // SetOK gives the clear 0/0 state.
    s.SetOK();
    EXPECT_TRUE(s.IsClear());
}

using test::TempDir;

TEST(Filename, SplitJoinExtensionIndexName) {
    struct Case {
        const char* name;
        const char* path;
        const char* ext;
        const char* with_bak;
        const char* index;
    };
    // The path keeps its trailing separator and the extension comes without its dot. Backslashes
    // count as separators too, and a name without an extension gets ".bak" or ".idx" added.
    const Case cases[] = {
        {"dir/cust.dat", "dir/", "dat", "dir/cust.bak", "dir/cust.idx"},
        {"plain", "", "", "plain.bak", "plain.idx"},
        {"a\\b\\c.txt", "a\\b\\", "txt", "a\\b\\c.bak", "a\\b\\c.idx"},
    };
    for (const Case& c : cases) {
        CFilename n(c.name);
        EXPECT_EQ(n.GetPath(), c.path) << c.name;
        EXPECT_EQ(n.GetExtension(), c.ext) << c.name;
        EXPECT_EQ(n.GetIdxName().str(), c.index) << c.name;
        CFilename m(n);
        ASSERT_TRUE(m.SetExtension("bak"));
        EXPECT_EQ(m.str(), c.with_bak);
    }
}

TEST(Filename, ExistenceSizeTimeAndRenameLeavesTheObject) {
    TempDir dir;
    const std::string a = dir.file("a.dat");
    { std::ofstream(a) << "12345"; }
    CFilename n(a);
    EXPECT_TRUE(n.Exists());
    std::int64_t size = 0;
    ASSERT_TRUE(n.GetFileSize(size));
    EXPECT_EQ(size, 5);
    CTime t;
    ASSERT_TRUE(n.GetCreationTime(t));
    EXPECT_GE(t.GetYear(), 2020);
    // Rename moves the file on disk, but n keeps naming the old path, which no longer exists.
    EXPECT_TRUE(n.Rename(CFilename(dir.file("b.dat"))).IsClear());
    EXPECT_EQ(n.str(), a);
    EXPECT_FALSE(n.Exists());
    // Renaming from a path that is gone reports 9/13.
    EXPECT_EQ(n.Rename(CFilename(dir.file("c.dat"))).GetFileStatus(), "9/13");
}

// A local date and time comes back field for field in zones with and without daylight saving, on both sides
// of a change and on the day of one.
TEST(Time, LocalFieldsComeBackInEveryZone) {
    // The caller's TZ is kept and restored, or removed, at the end, so later tests still see the
    // original zone.
    const char* const before = std::getenv("TZ");
    const std::string kept = before ? before : "";
    struct Case { int y, mo, d, h, mi, s; };
    // 29 March and 25 October 2026 are the European change days and 1 November 2026 the American
    // one. 1:30 and 3:30 lie either side of the skipped hour in Berlin, and 2038-01-19 03:14:07 is
    // the last second of a signed 32-bit time_t in UTC.
    const Case cases[] = {{2026, 1, 15, 12, 0, 0}, {2026, 7, 15, 23, 59, 59}, {2026, 3, 29, 1, 30, 0},
                          {2026, 3, 29, 3, 30, 0}, {2026, 10, 25, 4, 0, 0}, {1999, 12, 31, 0, 0, 0},
                          {2038, 1, 19, 3, 14, 7}, {2026, 11, 1, 12, 0, 0}};
    // tzset after each setenv makes the C library read the new zone before any CTime is built.
    // Lord_Howe shifts by half an hour and Kolkata has no daylight saving.
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        for (const Case& c : cases) {
            const CTime t(c.y, c.mo, c.d, c.h, c.mi, c.s);
            char want[32];
            std::snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d", c.y, c.mo, c.d, c.h, c.mi, c.s);
            // Formatting the fields back must give exactly what went in, with no hour moved by the
            // zone's offset.
            EXPECT_EQ(t.Format("%Y-%m-%d %H:%M:%S"), want) << zone;
        }
    }
    if (before) ::setenv("TZ", kept.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(Filename, TemporaryNamesAreTakenExclusively) {
    TempDir dir;
    { std::ofstream(dir.file("Tmp0.dat")) << "x"; }
    { std::ofstream(dir.file("Tmp1.dat")) << "x"; }
    CFilename n(dir.file("work.dat"));
    // Tmp0.dat and Tmp1.dat already exist, so the first free number is 2; the name is built in
    // work.dat's folder with its extension.
    ASSERT_TRUE(n.MakeTmpFilename());
    EXPECT_EQ(n.str(), dir.file("Tmp2.dat"));
    EXPECT_TRUE(std::filesystem::exists(n.str())) << "the name is reserved by creating it";
    CFilename again(dir.file("work.dat"));
    // Because the first call created Tmp2.dat, a second object with the same base gets 3.
    ASSERT_TRUE(again.MakeTmpFilename());
    EXPECT_EQ(again.str(), dir.file("Tmp3.dat"));
}

TEST(Filename, TempAndCurrentPaths) {
    CFilename n;
    n.SetToCurrentPath();
    // The current path is given with a trailing '/'.
    EXPECT_EQ(n.str(), std::filesystem::current_path().string() + "/");
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/var/tmp/zv-test", 1);
    n.SetToTempPath();
    // The temporary path is TMPDIR exactly as set, with no separator added.
    EXPECT_EQ(n.str(), "/var/tmp/zv-test");
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

TEST(Filename, OverLongNamesAreRefused) {
    CFilename n(std::string(300, 'x'));
    char buffer[260];
    int length = -1;
    // The 300-character name does not fit 260 bytes, so GetExternal refuses and reports length 0.
    // Exists and Rename refuse the name as well, Rename with 9/4.
    EXPECT_FALSE(n.GetExternal(buffer, 260, length));
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(n.Exists());
    EXPECT_EQ(n.Rename(CFilename("y")).GetFileStatus(), "9/4");
}

TEST(Filename, CompressNameToFit) {
    // Every character draws 7 pixels wide; a text fits when its width plus one character fits the window.
    CFilename n("/home/user/projects/data/customers.dat");
    // The name has 38 characters, so whole it needs 39 × 7 = 273 pixels. At 210 (30 characters)
    // the 29-character short form fits. At 28 only "..." fits with its extra character. At 70, 9
    // characters remain for ".../cu...".
    const std::pair<int, const char*> cases[] = {
        {1000, "/home/user/projects/data/customers.dat"},  // fits whole
        {7 * 30, "/home/user/p.../customers.dat"},         // the head of the name before ".../base.ext"
        {7 * 4, "..."},                                    // not even the short form fits
        {7 * 10, ".../cu..."},                             // the short form cut, with "..." after it
    };
    for (auto [width, expected] : cases) EXPECT_EQ(n.CompressNameToFit(width), expected) << width;
}

}  // namespace
}  // namespace zv::recordkit

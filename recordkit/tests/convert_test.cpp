// The conversion program CONVSUB2, bound through the run-time as the convert plug-in binds it and driven with the
// data-file classes' own blocks: conversions between organisations round-trip, lengths and key sets change, code
// sets convert, and a conversion that fails or is stopped leaves no file and no temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "base/byteorder.h"
#include "fileprogs/layout.h"
#include "langrt/langrt.h"
#include "recordkit/cdatafile.h"
#include "recordkit/reclayouts.h"
#include "temp_dir.h"

namespace zv::recordkit {
namespace {

using test::TempDir;
namespace L = zv::layout;
using Convsub2Fn = int (*)(std::uint8_t*, std::uint8_t*, std::uint8_t*);

// Loads UTILS.LBR and then RECORDKIT.LBR through the run-time before looking up CONVSUB2. The
// address is cast to the three-block signature (control block, input file block, output file
// block), and convert checks it for null.
Convsub2Fn bind_convsub2() {
    cobgetfuncaddr(0, "UTILS.LBR");
    cobgetfuncaddr(0, "RECORDKIT.LBR");
    return reinterpret_cast<Convsub2Fn>(cobgetfuncaddr(0, "CONVSUB2"));
}

// A file description in the terms describe passes on. org is the organisation code (0 line
// sequential, 1 sequential, 2 indexed, 3 relative, as these tests use them), recording is 0 for
// fixed and 1 for variable, and min and max are the record lengths.
struct Shape {
    const char* name;
    int org, recording, min, max;
};
// Every shape's maximum is 20, and the fixed ones have min equal to max, which the padding
// expectations of the round-trip test depend on. The indexed minimum of 4 covers the four-byte key
// at offset 0.
constexpr Shape kLine{"line", 0, 1, 0, 20}, kSeqFixed{"seq_fixed", 1, 0, 20, 20}, kSeqVar{"seq_var", 1, 1, 1, 20},
    kRelFixed{"rel_fixed", 3, 0, 20, 20}, kRelVar{"rel_var", 3, 1, 1, 20}, kIndexed{"indexed", 2, 1, 4, 20};

// Sets the whole description on the object without touching the disk: format 3 always, charset 1
// by default and 2 where a test wants an EBCDIC file. The ASSERT returns only from this helper, so
// a refused name lets the caller carry on.
void describe(CDataFile& f, const std::string& path, const Shape& s, int charset = 1) {
    ASSERT_TRUE(f.SetFilename(path));
    f.SetOrganization(s.org);
    f.SetRecordingMode(s.recording);
    f.SetMinRecLen(s.min);
    f.SetMaxRecLen(s.max);
    f.SetFileFormat(3);
    f.SetCharSet(charset);
}

// One key of one component (offset, length, flags) per entry.
void define_keys(CDataFile& f, const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>>& keys) {
    // The key area is 14 bytes plus 16 per key plus 10 per key's single component. With n = 2 that
    // is 66 bytes, and the component areas start at 14 + 32 = 46 for key 0 and 56 for key 1, the
    // offset passed to SetKey.
    const int n = static_cast<int>(keys.size());
    f.SetKeyDefSize(14 + 16 * n + 10 * n);
    f.SetNumKeys(n);
    for (int k = 0; k < n; ++k) {
        TEMP_KEY_DEF_BLOCK temp;
        temp.numComponents = 1;
        temp.flags = std::get<2>(keys[k]);
        f.SetKey(k, temp, 14 + 16 * n + 10 * k);
        COMPONENT_DEFINITION_AREA comp;
        comp.offset = std::get<0>(keys[k]);
        comp.length = std::get<1>(keys[k]);
        f.SetComponent(k, 0, comp);
    }
}

// Creates with Create(1), writes each record and closes. Relative files go through
// WriteRelativeRecord with number 0 and the others through Write; a refused write stops the helper
// and prints its status.
void write_file(CDataFile& f, const std::vector<std::string>& records) {
    ASSERT_TRUE(f.Create(1).IsOK());
    CRecord rec(f);
    for (const auto& r : records) {
        rec.Init(r.data(), static_cast<int>(r.size()));
        std::uint32_t addr = 0;
        const CFStatus s = f.GetOrganization() == 3 ? f.WriteRelativeRecord(0, addr, rec) : f.Write(addr, rec);
        ASSERT_TRUE(s.IsOK()) << s.GetFileStatus();
    }
    ASSERT_TRUE(f.Close().IsOK());
}

// Opens for reading with Open(0) and collects records from ReadFirst until the first status that
// is not OK, so end of file and any error both end the loop. A failed open is reported and gives
// an empty vector.
std::vector<std::string> read_file(CDataFile& f) {
    std::vector<std::string> out;
    const CFStatus s = f.Open(0);
    EXPECT_TRUE(s.IsOK()) << s.GetFileStatus();
    if (!s.IsOK()) return out;
    CRecord rec(f);
    std::uint32_t addr = 0;
    for (CFStatus r = f.ReadFirst(addr, rec); r.IsOK(); r = f.ReadNext(addr, rec)) out.emplace_back(rec.view());
    f.Close();
    return out;
}

// The program's control block as raw bytes, zeroed so that function 0 (start) and every unset
// option read as zero. The kCtBatch field works both ways: the caller stores the batch size before
// a call, and the program leaves a nonzero value there while records remain, which more() reads.
struct Control {
    std::uint8_t bytes[L::kControlSize] = {};
    int result() const { return base::load_le16(bytes + L::kCtResult); }
    std::uint32_t more() const { return base::load_le32(bytes + L::kCtBatch); }
    std::uint32_t read() const { return base::load_le32(bytes + L::kCtRead); }
    std::uint32_t written() const { return base::load_le32(bytes + L::kCtWritten); }
};

// Runs a whole conversion as the progress dialog does: a start, then batches until done or failed.
int convert(Control& c, CDataFile& in, CDataFile& out, std::uint32_t batch = 3, FILE_CONTROL_BLOCK* in_copy = nullptr,
            FILE_CONTROL_BLOCK* out_copy = nullptr) {
    auto convsub2 = bind_convsub2();
    EXPECT_NE(convsub2, nullptr);
    // The program works on copies of the two objects' blocks. A status it leaves in them reaches a
    // test only through in_copy and out_copy.
    FILE_CONTROL_BLOCK a = in.GetFCB(), b = out.GetFCB();
    c.bytes[L::kCtFunction] = 0;
    base::store_le32(c.bytes + L::kCtBatch, batch);
    convsub2(c.bytes, a.bytes, b.bytes);
    // Batches follow while the result is 0 and more is set; the cap of 10000 calls only bounds the
    // loop. The batch size is stored again before each call because the program overwrites that
    // field.
    for (int calls = 0; c.result() == 0 && c.more() != 0 && calls < 10000; ++calls) {
        c.bytes[L::kCtFunction] = 1;
        base::store_le32(c.bytes + L::kCtBatch, batch);
        convsub2(c.bytes, a.bytes, b.bytes);
    }
    if (in_copy) *in_copy = a;
    if (out_copy) *out_copy = b;
    return c.result();
}

// No temporary file of a conversion is left in the folder.
bool no_leftovers(const std::string& folder) {
    // Only names that begin with ".zvcv" count as leftovers; rfind at position 0 tests just that
    // prefix.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(".zvcv", 0) == 0) return false;
    return true;
}

// Appends fill up to n characters: padded("0001York Alice", 20) adds six blanks.
std::string padded(const std::string& r, std::size_t n, char fill = ' ') { return r + std::string(n - r.size(), fill); }

// The four-digit keys at the front are unique and out of order, so a trip through an indexed file
// reorders them, and sorting the strings gives that order. The longest record, 16 bytes, fits
// every shape's maximum of 20.
const std::vector<std::string> kRecords = {"0003London Carol", "0001York Alice", "0004Leeds Dan", "0002Bath Bob",
                                           "0005Rome Eve"};

class BetweenOrganisations : public ::testing::TestWithParam<std::tuple<Shape, Shape>> {};

TEST_P(BetweenOrganisations, ConvertsAndConvertsBack) {
    const auto& [from, to] = GetParam();
    TempDir dir;
    CDataFile in, out, back;
    describe(in, dir.file("in.dat"), from);
    // An indexed file needs its key defined before it is created.
    if (from.org == 2) define_keys(in, {{0, 4, 0}});
    write_file(in, kRecords);
    describe(out, dir.file("out.dat"), to);
    if (to.org == 2) define_keys(out, {{0, 4, 0}});
    Control c;
    ASSERT_EQ(convert(c, in, out), 0);
    EXPECT_EQ(c.read(), kRecords.size());
    EXPECT_EQ(c.written(), kRecords.size());
    describe(back, dir.file("back.dat"), from);
    if (from.org == 2) define_keys(back, {{0, 4, 0}});
    Control c2;
    // The trip back runs in batches of 1, so each record takes its own call.
    ASSERT_EQ(convert(c2, out, back, 1), 0);

    // Records come back in the input's order (an indexed file's: key order), fixed ones padded with blanks.
    std::vector<std::string> expected = kRecords;
    // An indexed output is read back in key order, and an indexed input is already read in key
    // order, so in both cases back holds the records sorted by their leading key.
    if (from.org == 2 || to.org == 2) std::sort(expected.begin(), expected.end());
    // A line-sequential file drops trailing blanks; elsewhere a fixed file on either side pads to 20.
    for (auto& r : expected)
        if (from.org != 0 && (from.recording == 0 || to.recording == 0)) r = padded(r, 20);
    EXPECT_EQ(read_file(back), expected);
    EXPECT_TRUE(no_leftovers(dir.file("")));
}

// Each pair's test name is "<from>_to_<to>"; every shape appears once as an input.
INSTANTIATE_TEST_SUITE_P(
    Pairs, BetweenOrganisations,
    ::testing::Values(std::make_tuple(kLine, kIndexed), std::make_tuple(kSeqVar, kRelFixed), std::make_tuple(kSeqFixed, kSeqVar),
                      std::make_tuple(kRelVar, kLine), std::make_tuple(kIndexed, kRelVar), std::make_tuple(kRelFixed, kIndexed)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_to_" + std::get<1>(info.param).name; });

TEST(Convert, LengthsAreCutAndPaddedWithTheNewFilesBlank) {
    TempDir dir;
    CDataFile in, cut, var_ebcdic;
    describe(in, dir.file("in.dat"), kSeqVar);
    write_file(in, {"ABCDEFGHIJKL", "ABC"});
    // A sequential fixed file of 8: "ABCDEFGHIJKL" is cut to its first 8 bytes, and "ABC" is
    // filled to 8 with ASCII blanks.
    describe(cut, dir.file("cut.dat"), {"", 1, 0, 8, 8});
    Control c;
    ASSERT_EQ(convert(c, in, cut), 0);
    EXPECT_EQ(read_file(cut), (std::vector<std::string>{"ABCDEFGH", "ABC     "}));

    // A variable file gets records of at least its minimum; the fill is the EBCDIC blank in an EBCDIC file.
    describe(var_ebcdic, dir.file("var.dat"), {"", 1, 1, 6, 10}, 2);
    Control c2;
    ASSERT_EQ(convert(c2, in, var_ebcdic), 0);
    EXPECT_EQ(read_file(var_ebcdic), (std::vector<std::string>{"ABCDEFGHIJ", std::string("ABC\x40\x40\x40")}));
}

TEST(Convert, NewKeySetRefusesDuplicatesAndGoesOn) {
    TempDir dir;
    CDataFile in, out;
    describe(in, dir.file("in.dat"), kSeqVar);
    write_file(in, {"0002b", "0001a", "0002c", "0003d"});
    describe(out, dir.file("out.dat"), kIndexed);
    // Key 1 is one byte at offset 4 with flags 0x40. A batch of 100 takes the whole file in one
    // call.
    define_keys(out, {{0, 4, 0}, {4, 1, 0x40}});
    Control c;
    // A refused record counts as read but not written, and the conversion still ends with result
    // 0. The survivors come back in prime-key order.
    ASSERT_EQ(convert(c, in, out, 100), 0);
    EXPECT_EQ(c.read(), 4u);
    EXPECT_EQ(c.written(), 3u);  // the second 0002 is a duplicate prime key
    EXPECT_EQ(read_file(out), (std::vector<std::string>{"0001a", "0002b", "0003d"}));
}

TEST(Convert, WholeRecordCodeSetsRoundTrip) {
    TempDir dir;
    CDataFile in, ebcdic, back;
    describe(in, dir.file("in.dat"), kSeqVar);
    write_file(in, {"ABC abc 123"});
    describe(ebcdic, dir.file("e.dat"), kSeqVar, 2);
    Control c;
    // Code-set option 6 is used on the way to EBCDIC and 5 on the way back. With no layouts given,
    // every byte of the record is converted, blanks and digits included.
    c.bytes[L::kCtCharSet] = 6;
    ASSERT_EQ(convert(c, in, ebcdic), 0);
    EXPECT_EQ(read_file(ebcdic), std::vector<std::string>{"\xC1\xC2\xC3\x40\x81\x82\x83\x40\xF1\xF2\xF3"});
    // The new file has the permissions of any new file, not those of the private temporary file it was.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("e.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    describe(back, dir.file("back.dat"), kSeqVar);
    Control c2;
    c2.bytes[L::kCtCharSet] = 5;
    ASSERT_EQ(convert(c2, ebcdic, back), 0);
    EXPECT_EQ(read_file(back), std::vector<std::string>{"ABC abc 123"});
}

TEST(Convert, AFailedWriteLeavesTheOldTargetAndNoTemporaryFile) {
    TempDir dir;
    CDataFile in, out;
    describe(in, dir.file("in.dat"), kSeqVar);
    // The third record, 5 bytes long, ends before the 8-byte key at offset 0 of the indexed
    // output.
    write_file(in, {"00000001", "00000002", "short"});
    {
        // An existing target whose text must survive the failed conversion.
        std::ofstream old(dir.file("out.dat"));
        old << "the old file";
    }
    // The key lies past the third record's end: the handler refuses that write (44).
    describe(out, dir.file("out.dat"), {"", 2, 1, 1, 20});
    define_keys(out, {{0, 8, 0}});
    Control c;
    FILE_CONTROL_BLOCK out_copy{};
    // With batches of 1 the failure ends the run with result 5 and the handler's 4/4 in the output
    // block copy. Yet out.dat keeps its old text and no out.idx appears.
    EXPECT_EQ(convert(c, in, out, 1, nullptr, &out_copy), 5);
    EXPECT_EQ(CFStatus::FromBytes(out_copy.bytes + fcb::kFcd).GetFileStatus(), "4/4");
    std::ifstream old(dir.file("out.dat"));
    std::string text;
    std::getline(old, text);
    EXPECT_EQ(text, "the old file");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.idx")));
    EXPECT_TRUE(no_leftovers(dir.file("")));
}

// Whatever the caller passes, a conversion never replaces a file of its input: an indexed input cust.dat keeps its
// index in cust.idx, which is also the index name of a new indexed cust.new, and cust.idx itself as a new data
// file is the input's index too. Both are refused with 9/163 before anything is written; the input's files keep
// every byte.
TEST(Convert, ANewFileWhoseFilesAreTheInputsIsRefused) {
    TempDir dir;
    CDataFile in;
    describe(in, dir.file("cust.dat"), kIndexed);
    define_keys(in, {{0, 4, 0}});
    write_file(in, kRecords);
    // Reads a whole file byte for byte, to compare the input's files before and after each case.
    auto bytes = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    const std::string data = bytes(dir.file("cust.dat")), index = bytes(dir.file("cust.idx"));
    // The two refused new files: an indexed cust.new, whose index would be cust.idx, and a
    // sequential file named cust.idx itself.
    const struct {
        const char* name;
        Shape shape;
    } cases[] = {{"cust.new", kIndexed}, {"cust.idx", kSeqVar}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        CDataFile out;
        describe(out, dir.file(t.name), t.shape);
        if (t.shape.org == 2) define_keys(out, {{0, 4, 0}});
        Control c;
        FILE_CONTROL_BLOCK out_copy{};
        // Each case ends with result 4 and 9/163 in the output block copy, nothing written, and no
        // new file.
        EXPECT_EQ(convert(c, in, out, 3, nullptr, &out_copy), 4);
        EXPECT_EQ(CFStatus::FromBytes(out_copy.bytes + fcb::kFcd).GetFileStatus(), "9/163");
        EXPECT_EQ(c.written(), 0u);
        EXPECT_TRUE(bytes(dir.file("cust.dat")) == data);
        EXPECT_TRUE(bytes(dir.file("cust.idx")) == index);
        EXPECT_TRUE(no_leftovers(dir.file("")));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("cust.new")));
    // The input still opens and reads all five records after both refusals.
    EXPECT_EQ(read_file(in).size(), kRecords.size());
}

TEST(Convert, StopAbandonsThePartialFile) {
    TempDir dir;
    CDataFile in, out;
    describe(in, dir.file("in.dat"), kSeqVar);
    write_file(in, kRecords);
    describe(out, dir.file("out.dat"), kIndexed);
    define_keys(out, {{0, 4, 0}});
    // Driven call by call so that a stop can come between batches. The zeroed block makes the
    // first call a start.
    auto convsub2 = bind_convsub2();
    FILE_CONTROL_BLOCK a = in.GetFCB(), b = out.GetFCB();
    Control c;
    base::store_le32(c.bytes + L::kCtBatch, 1);
    convsub2(c.bytes, a.bytes, b.bytes);
    ASSERT_EQ(c.result(), 0);
    EXPECT_EQ(c.more(), 1u);  // the start converts nothing and leaves "more" set
    EXPECT_EQ(c.read(), 0u);
    c.bytes[L::kCtFunction] = 1;
    // A batch of 2 reads two records, and more stays set since three remain.
    base::store_le32(c.bytes + L::kCtBatch, 2);
    convsub2(c.bytes, a.bytes, b.bytes);
    EXPECT_EQ(c.read(), 2u);
    EXPECT_EQ(c.more(), 1u);
    // Function 2 stops: result 0, more cleared, and neither out.dat, out.idx nor a temporary file
    // remains.
    c.bytes[L::kCtFunction] = 2;
    convsub2(c.bytes, a.bytes, b.bytes);
    EXPECT_EQ(c.result(), 0);
    EXPECT_EQ(c.more(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.dat")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.idx")));
    EXPECT_TRUE(no_leftovers(dir.file("")));
    // The session is gone: another batch is refused, another stop is harmless.
    c.bytes[L::kCtFunction] = 1;
    convsub2(c.bytes, a.bytes, b.bytes);
    EXPECT_EQ(c.result(), 7);
    c.bytes[L::kCtFunction] = 2;
    convsub2(c.bytes, a.bytes, b.bytes);
    EXPECT_EQ(c.result(), 0);
}

TEST(Convert, AnEmptyInputGivesAnEmptyFileAtTheStart) {
    TempDir dir;
    CDataFile in, out;
    describe(in, dir.file("in.dat"), kSeqVar);
    // An empty list creates and closes an empty input file.
    write_file(in, {});
    describe(out, dir.file("out.dat"), kIndexed);
    define_keys(out, {{0, 4, 0}});
    Control c;
    // convert's loop never runs here: the start already leaves more at 0 and creates the indexed
    // out.dat.
    ASSERT_EQ(convert(c, in, out), 0);
    EXPECT_EQ(c.more(), 0u);
    EXPECT_EQ(c.read(), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.dat")));
    EXPECT_TRUE(read_file(out).empty());
    EXPECT_TRUE(no_leftovers(dir.file("")));
}

TEST(Convert, ASecondStartAbandonsTheFirstConversion) {
    TempDir dir;
    CDataFile in, first, second;
    describe(in, dir.file("in.dat"), kSeqVar);
    write_file(in, kRecords);
    describe(first, dir.file("first.dat"), kSeqVar);
    describe(second, dir.file("second.dat"), kRelVar);
    auto convsub2 = bind_convsub2();
    FILE_CONTROL_BLOCK a = in.GetFCB(), b = first.GetFCB();
    Control c;
    base::store_le32(c.bytes + L::kCtBatch, 1);
    convsub2(c.bytes, a.bytes, b.bytes);
    c.bytes[L::kCtFunction] = 1;
    // This batch call reuses whatever the start left at kCtBatch as its batch size, so exactly one
    // record is read.
    convsub2(c.bytes, a.bytes, b.bytes);
    ASSERT_EQ(c.read(), 1u);
    // The same block starts again on another new file: the first conversion is abandoned and leaves nothing.
    ASSERT_EQ(convert(c, in, second), 0);
    EXPECT_EQ(c.read(), kRecords.size());
    EXPECT_FALSE(std::filesystem::exists(dir.file("first.dat")));
    EXPECT_EQ(read_file(second).size(), kRecords.size());
    EXPECT_TRUE(no_leftovers(dir.file("")));
}

TEST(Convert, ErrorsNameTheFileAndItsStatus) {
    TempDir dir;
    CDataFile missing, out, in;
    describe(missing, dir.file("missing.dat"), kSeqVar);
    describe(out, dir.file("out.dat"), kSeqVar);
    Control c;
    FILE_CONTROL_BLOCK in_copy{};
    // A missing input ends with result 2 and 9/13 in the input block copy.
    EXPECT_EQ(convert(c, missing, out, 1, &in_copy), 2);
    EXPECT_EQ(CFStatus::FromBytes(in_copy.bytes + fcb::kFcd).GetFileStatus(), "9/13");

    describe(in, dir.file("in.dat"), kSeqVar);
    write_file(in, {"x"});
    // Organisation 250 has no layout here: the new file cannot be created.
    CDataFile tally;
    describe(tally, dir.file("t.dat"), {"", 250, 1, 1, 20});
    Control c2;
    FILE_CONTROL_BLOCK out_copy{};
    // The output's failure gives result 4 and 9/139 in the output block copy.
    EXPECT_EQ(convert(c2, in, tally, 1, nullptr, &out_copy), 4);
    EXPECT_EQ(CFStatus::FromBytes(out_copy.bytes + fcb::kFcd).GetFileStatus(), "9/139");
    EXPECT_TRUE(no_leftovers(dir.file("")));

    // Bad control blocks.
    for (auto [offset, value] : {std::pair{L::kCtCharSet, 3}, std::pair{L::kCtCharSet, 1}, std::pair{L::kCtFlpt, 1},
                                 std::pair{L::kCtPrintClass, 0x12}}) {
        Control bad;
        bad.bytes[offset] = static_cast<std::uint8_t>(value);
        EXPECT_EQ(convert(bad, in, out), 8) << offset << "=" << value;
    }
    Control never;
    FILE_CONTROL_BLOCK a = in.GetFCB(), b = out.GetFCB();
    // A batch with no session started gives 7, and function code 4 gives 8.
    never.bytes[L::kCtFunction] = 1;
    bind_convsub2()(never.bytes, a.bytes, b.bytes);
    EXPECT_EQ(never.result(), 7);
    never.bytes[L::kCtFunction] = 4;
    bind_convsub2()(never.bytes, a.bytes, b.bytes);
    EXPECT_EQ(never.result(), 8);
}

TEST(Convert, LayoutsConvertTextFieldsAndFloatsOnly) {
    TempDir dir;
    // Field positions count from 1: NAME is bytes 1-4, AMOUNT 5-7, COUNT 8-10, RATE 11-14 and TAIL
    // 15-16, filling the length of 16. The when clause chooses this layout for records whose NAME
    // is ABCD.
    std::ofstream(dir.file("rec.str")) << "layout REC length 16 charset ascii\n"
                                          "  field NAME 1 4 text\n"
                                          "  field AMOUNT 5 3 packed 5 signed\n"
                                          "  field COUNT 8 3 display 3 signed\n"
                                          "  field RATE 11 4 comp-1\n"
                                          "  field TAIL 15 2 text\n"
                                          "  when NAME = \"ABCD\"\n";
    CRecLayouts layouts;
    ASSERT_TRUE(layouts.Open(dir.file("rec.str")).IsOK()) << layouts.GetLoadMessage();
    // In 0-based terms: name 0-3, packed 4-6, display 7-9, float 10-13 (four zero bytes for now),
    // tail 14-15.
    std::string fields = "ABCD\x12\x34\x5C" "12r" + std::string(4, '\0') + "xy";  // COUNT -122
    const float rate = 2.5f;
    // The float's bits are stored little-endian at offset 10, the 0-based start of RATE.
    base::store_le32(fields.data() + 10, std::bit_cast<std::uint32_t>(rate));
    // The same 16 bytes under the name WXYZ.
    std::string other = "WXYZ" + fields.substr(4);  // fits no layout: converted whole

    CDataFile in, ebcdic, back;
    describe(in, dir.file("in.dat"), kSeqVar);
    write_file(in, {fields, other});
    describe(ebcdic, dir.file("e.dat"), kSeqVar, 2);
    Control c;
    // Code set 2 and float option 2 for the trip to EBCDIC. The layouts are passed by heap id, so
    // the layouts object must stay open until convert returns.
    c.bytes[L::kCtCharSet] = 2;
    c.bytes[L::kCtFlpt] = 2;
    base::store_le16(c.bytes + L::kCtHeapId, static_cast<std::uint16_t>(layouts.GetHeapID()));
    ASSERT_EQ(convert(c, in, ebcdic), 0);
    const auto got = read_file(ebcdic);
    ASSERT_EQ(got.size(), 2u);
    // The packed AMOUNT bytes pass through unchanged, while the text, display and float fields
    // change.
    EXPECT_EQ(got[0], std::string("\xC1\xC2\xC3\xC4\x12\x34\x5C\xF1\xF2\xD2\x41\x28\x00\x00\xA7\xA8", 16));
    // The unmatched record must equal a whole-record EBCDIC conversion of its 16 bytes, packed and
    // float bytes included.
    CBinStr whole(other.data(), static_cast<int>(other.size()));
    whole.ToEBCDIC();
    EXPECT_EQ(got[1], std::string(whole.view()));

    // Back again with the same layouts: the EBCDIC record still fits (its name is compared as it reads).
    std::ofstream(dir.file("e.str")) << "layout REC length 16 charset ebcdic\n"
                                        "  field NAME 1 4 text\n  field AMOUNT 5 3 packed 5 signed\n"
                                        "  field COUNT 8 3 display 3 signed\n  field RATE 11 4 comp-1\n"
                                        "  field TAIL 15 2 text\n  when NAME = \"ABCD\"\n";
    CRecLayouts elayouts;
    ASSERT_TRUE(elayouts.Open(dir.file("e.str")).IsOK());
    describe(back, dir.file("back.dat"), kSeqVar);
    Control c2;
    // Code set 1 and float option 1 for the way back, values that are refused on the
    // ASCII-to-ASCII pair in ErrorsNameTheFileAndItsStatus.
    c2.bytes[L::kCtCharSet] = 1;
    c2.bytes[L::kCtFlpt] = 1;
    base::store_le16(c2.bytes + L::kCtHeapId, static_cast<std::uint16_t>(elayouts.GetHeapID()));
    ASSERT_EQ(convert(c2, ebcdic, back), 0);
    // Both records come back byte for byte.
    EXPECT_EQ(read_file(back), (std::vector<std::string>{fields, other}));
}

TEST(Convert, MainframeReportBecomesPrintLines) {
    TempDir dir;
    CDataFile in, out;
    // Fixed 6-byte records whose first byte is the carriage control, turned into a variable text
    // file by print class 0x10 and report kind 1.
    describe(in, dir.file("report.dat"), {"", 252, 0, 6, 6});
    write_file(in, {" LINE1", "0LINE2", "1PAGE2", "-LINE3"});
    describe(out, dir.file("report.txt"), {"", 254, 1, 0, 10});
    Control c;
    c.bytes[L::kCtPrintClass] = 0x10;
    c.bytes[L::kCtReportKind] = 1;
    ASSERT_EQ(convert(c, in, out), 0);
    std::ifstream text(dir.file("report.txt"), std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    // Traced: " " prints LINE1 on the next line, "0" puts one blank line before LINE2, "1" starts
    // PAGE2 with a form feed, and "-" puts two blank lines before LINE3. Each record counts once
    // as read and once as written.
    EXPECT_EQ(all, "LINE1\n\nLINE2\n\fPAGE2\n\n\nLINE3\n");
    EXPECT_EQ(c.read(), 4u);
    EXPECT_EQ(c.written(), 4u);

    // A byte that is no carriage control: the file is probably PC print (result 6), and nothing is left behind.
    CDataFile bad, out2;
    describe(bad, dir.file("bad.dat"), {"", 252, 0, 6, 6});
    write_file(bad, {" LINE1", "XLINE2"});
    describe(out2, dir.file("bad.txt"), {"", 254, 1, 0, 10});
    Control c2;
    c2.bytes[L::kCtPrintClass] = 0x10;
    c2.bytes[L::kCtReportKind] = 1;
    EXPECT_EQ(convert(c2, bad, out2, 1), 6);
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.txt")));
}

}  // namespace
}  // namespace zv::recordkit

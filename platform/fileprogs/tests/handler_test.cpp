// The file handler driven through raw descriptions: every organisation written, reopened and read in every
// order, starts, rewrites, deletes, duplicates and the statuses callers rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>

#include "fcd_fixture.h"

namespace zv::fileprogs::test {
namespace {

using fcd::Op;

struct OrgCase {
    const char* name;
    Shape shape;
};
// Test names show the case's name rather than its bytes (a pointer among them would differ from run to run).
void PrintTo(const OrgCase& c, std::ostream* os) { *os << c.name; }

Shape indexed_shape() {
    Shape s;
    s.org = 2;
    s.recording = 1;
    s.min = 4;
    s.max = 12;
    s.keys = {key(0, 4, KeyDefinition::kPrime)};
    return s;
}

const OrgCase kOrgs[] = {
    {"line_sequential", Shape{0, 1, 0, 12, {}}},
    {"sequential_fixed", Shape{1, 0, 12, 12, {}}},
    {"sequential_variable", Shape{1, 1, 1, 12, {}}},
    {"relative_fixed", Shape{3, 0, 12, 12, {}}},
    {"relative_variable", Shape{3, 1, 1, 12, {}}},
    {"indexed", indexed_shape()},
};

// Records whose key (the first four bytes) ascends in the order written; variable lengths.
const std::vector<std::string> kRecords = {"0001alpha", "0002b", "0003charlie", "0004delta", "0005e"};

std::string stored(const Shape& s, const std::string& r) {
    // Fixed-length files give back the record padded to the maximum length.
    return s.recording == 0 ? r + std::string(s.max - r.size(), ' ') : r;
}

class EveryOrganisation : public ::testing::TestWithParam<OrgCase> {};

TEST_P(EveryOrganisation, WriteCloseReopenAndReadInEveryOrder) {
    TempDir dir;
    const Shape& shape = GetParam().shape;
    const std::string path = dir.file("data.dat");
    std::vector<std::uint32_t> addresses;
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        for (const auto& r : kRecords) {
            if (shape.org == 3) f.set_rrn(0);
            ASSERT_EQ(f.write(r), "00") << r;
            addresses.push_back(f.address());
        }
        ASSERT_EQ(f.call(Op::Close), "00");
        EXPECT_EQ(f.byte(fcd::kOpenMode), fcd::kOpenModeClosed);
    }
    TestFcd f(path, shape);
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    EXPECT_EQ(f.byte(fcd::kOpenMode), 0);
    for (std::size_t i = 0; i < kRecords.size(); ++i) {
        ASSERT_EQ(f.call(Op::ReadNext), "00") << i;
        EXPECT_EQ(f.record(), stored(shape, kRecords[i]));
        EXPECT_EQ(f.address(), addresses[i]);
        if (shape.org == 3) {
            EXPECT_EQ(f.rrn(), i + 1);
        }
    }
    EXPECT_EQ(f.call(Op::ReadNext), "10");
    for (std::size_t i = kRecords.size(); i-- > 0;) {
        ASSERT_EQ(f.call(Op::ReadPrevious), "00") << i;
        EXPECT_EQ(f.record(), stored(shape, kRecords[i]));
    }
    EXPECT_EQ(f.call(Op::ReadPrevious), "10");
    f.set_address(addresses[2]);
    ASSERT_EQ(f.call(Op::ReadAtAddress), "00");
    EXPECT_EQ(f.record(), stored(shape, kRecords[2]));
    ASSERT_EQ(f.call(Op::ReadNext), "00");
    EXPECT_EQ(f.record(), stored(shape, kRecords[3]));
    // Reads only: a write in input mode is refused and nothing changes.
    EXPECT_EQ(f.write("0009zz"), "48");
}

TEST_P(EveryOrganisation, PercentageStartAndQuery) {
    TempDir dir;
    const Shape& shape = GetParam().shape;
    TestFcd f(dir.file("p.dat"), shape);
    ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
    std::vector<std::uint32_t> addresses;
    for (int i = 0; i < 100; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04dxxxx", i);
        if (shape.org == 3) f.set_rrn(0);
        ASSERT_EQ(f.write(buf), "00");
        addresses.push_back(f.address());
    }
    ASSERT_EQ(f.call(Op::Close), "00");
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    f.byte(fcd::kPercent) = 50;
    ASSERT_EQ(f.call(Op::StartAtPercentage), "00");
    ASSERT_EQ(f.call(Op::ReadNext), "00");
    const int at = std::stoi(f.record().substr(0, 4));
    EXPECT_GE(at, 45);
    EXPECT_LE(at, 55);
    f.set_address(f.address());
    f.byte(fcd::kPercent) = 0;
    ASSERT_EQ(f.call(Op::GetPercentage), "00");
    EXPECT_GE(f.byte(fcd::kPercent), 44);
    EXPECT_LE(f.byte(fcd::kPercent), 55);
}

INSTANTIATE_TEST_SUITE_P(Organisations, EveryOrganisation, ::testing::ValuesIn(kOrgs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Statuses, OpenAndModeErrors) {
    TempDir dir;
    Shape shape{1, 0, 8, 8, {}};
    TestFcd f(dir.file("missing.dat"), shape);
    EXPECT_EQ(f.open_as(Op::OpenInput), "9/13");
    EXPECT_EQ(f.byte(fcd::kOpenMode), fcd::kOpenModeClosed);
    EXPECT_EQ(f.call(Op::ReadNext), "42");
    EXPECT_EQ(f.call(Op::Close), "42");
    ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
    EXPECT_EQ(f.open_as(Op::OpenOutput), "41");
    EXPECT_EQ(f.call(Op::ReadNext), "47");
    EXPECT_EQ(f.write("123456789"), "44");  // longer than the maximum
    const std::uint8_t unknown[2] = {0xFA, 0x55};
    FHREDIR(unknown, f.data());
    EXPECT_EQ(status_text(f.data()), "9/160");
}

// Two opens used in turn from one thread each get their own file, and a handle closed through a copy of its
// description answers "not open" to the description that still holds it, in the thread that used it last and in
// another.
TEST(Statuses, HandlesUsedInTurnAndAHandleClosedThroughACopy) {
    TempDir dir;
    Shape shape{1, 0, 8, 8, {}};
    TestFcd a(dir.file("a.dat"), shape), b(dir.file("b.dat"), shape);
    ASSERT_EQ(a.open_as(Op::OpenOutput), "00");
    ASSERT_EQ(b.open_as(Op::OpenOutput), "00");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(a.write("aaaaaaa" + std::to_string(i)), "00");
        ASSERT_EQ(b.write("bbbbbbb" + std::to_string(i)), "00");
    }
    ASSERT_EQ(a.call(Op::Close), "00");
    ASSERT_EQ(b.call(Op::Close), "00");
    ASSERT_EQ(a.open_as(Op::OpenInput), "00");
    ASSERT_EQ(b.open_as(Op::OpenInput), "00");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(a.call(Op::ReadNext), "00");
        EXPECT_EQ(a.record(), "aaaaaaa" + std::to_string(i));
        ASSERT_EQ(b.call(Op::ReadNext), "00");
        EXPECT_EQ(b.record(), "bbbbbbb" + std::to_string(i));
    }
    ASSERT_EQ(a.call(Op::ReadNext), "10");
    // a's description copied, the copy closed: a still holds the handle.
    std::array<std::uint8_t, fcd::kSize> copy{};
    std::copy(a.data(), a.data() + fcd::kSize, copy.begin());
    const auto close = fcd::code_of(Op::Close);
    EXPECT_EQ(FHREDIR(close.bytes, copy.data()), 0);
    EXPECT_EQ(a.call(Op::ReadNext), "42");
    ASSERT_EQ(b.call(Op::ReadNext), "10");
    std::copy(b.data(), b.data() + fcd::kSize, copy.begin());
    EXPECT_EQ(FHREDIR(close.bytes, copy.data()), 0);
    std::string other;
    std::thread([&] { other = b.call(Op::ReadNext); }).join();
    EXPECT_EQ(other, "42");
    EXPECT_EQ(b.call(Op::ReadNext), "42");
}

TEST(Statuses, BadNamesAndStaleReferences) {
    TempDir dir;
    Shape shape{1, 0, 8, 8, {}};
    TestFcd f(dir.file("a.dat"), shape);
    base::store_be16(f.data() + fcd::kNameLength, 0);
    EXPECT_EQ(f.open_as(Op::OpenOutput), "9/4");
    f.set_name(dir.file("a.dat"));
    // A name handle that was released no longer resolves.
    const base::Handle stale = base::load_le32(f.data() + fcd::kFileName);
    base::release_handle(stale);
    EXPECT_EQ(f.open_as(Op::OpenOutput), "9/162");
    f.set_name(dir.file("a.dat"));
    EXPECT_EQ(f.open_as(Op::OpenOutput), "00");
}

TEST(Organisations, UnsupportedCodesAreRefused) {
    TempDir dir;
    for (std::uint8_t org : {250, 251, 255, 4}) {
        Shape shape{org, 0, 8, 8, {}};
        TestFcd f(dir.file("x.dat"), shape);
        EXPECT_EQ(f.open_as(Op::OpenOutput), "9/139") << int(org);
    }
    // Mainframe report files store fixed records; PC print files are text lines.
    for (std::uint8_t org : {252, 253, 254}) {
        Shape shape{org, 0, 8, 8, {}};
        TestFcd f(dir.file("r.dat"), shape);
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00") << int(org);
        EXPECT_EQ(f.write("1 line"), "00");
        EXPECT_EQ(f.byte(fcd::kOrganization), org);
    }
}

TEST(LineSequential, TrailingBlanksAndLineFeeds) {
    TempDir dir;
    Shape shape{0, 1, 0, 20, {}};
    const std::string path = dir.file("t.txt");
    TestFcd f(path, shape);
    ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
    EXPECT_EQ(f.write("abc   "), "00");
    EXPECT_EQ(f.write(""), "00");
    EXPECT_EQ(f.write("two\nlines"), "9/139");
    EXPECT_EQ(f.write("ends in CR\r  "), "9/139");  // the CR would be dropped when read back
    ASSERT_EQ(f.call(Op::Close), "00");
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    char buf[32] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf, fp);
    std::fclose(fp);
    EXPECT_EQ(std::string(buf, n), "abc\n\n");
    // A CRLF file reads without the CR.
    fp = std::fopen(path.c_str(), "wb");
    std::fputs("one\r\ntwo", fp);
    std::fclose(fp);
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    ASSERT_EQ(f.call(Op::ReadNext), "00");
    EXPECT_EQ(f.record(), "one");
    ASSERT_EQ(f.call(Op::ReadNext), "00");
    EXPECT_EQ(f.record(), "two");
    EXPECT_EQ(f.call(Op::ReadNext), "10");
}

// A record that cannot be read whole is delivered as far as it goes with status 04, never passed off as a whole
// record or as the end of the file: a line longer than the maximum, a last record torn off. Bytes at the end that
// are no record at all answer 9/41.
TEST(IncompleteRecords, CutOrTornRecordsSayStatus04) {
    struct Case {
        const char* what;
        Shape shape;
        std::size_t tear;  // bytes torn off the end of the file
        std::vector<std::pair<std::string, std::string>> reads;  // status, record
    };
    const Case cases[] = {
        {"line longer than the maximum", Shape{0, 1, 0, 5, {}}, 0,
         {{"00", "abc"}, {"04", "12345"}, {"00", "xy"}, {"10", ""}}},
        {"variable record torn", Shape{1, 1, 1, 10, {}}, 3, {{"00", "abc"}, {"00", "123456"}, {"04", "xy"}, {"10", ""}}},
        {"variable record torn in its head", Shape{1, 1, 1, 10, {}}, 6, {{"00", "abc"}, {"00", "123456"}, {"9/41", ""}}},
        {"fixed record torn", Shape{1, 0, 6, 6, {}}, 4, {{"00", "abc   "}, {"00", "123456"}, {"04", "xy"}, {"10", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("t.dat");
        {
            TestFcd f(path, c.shape);
            ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
            if (c.shape.org == 0) {
                ASSERT_EQ(f.call(Op::Close), "00");
                std::FILE* fp = std::fopen(path.c_str(), "wb");
                std::fputs("abc\n1234567\nxy\n", fp);
                std::fclose(fp);
            } else {
                for (const char* r : {"abc", "123456", "xyz"}) {
                    ASSERT_EQ(f.write(r), "00");
                }
                ASSERT_EQ(f.call(Op::Close), "00");
            }
        }
        std::filesystem::resize_file(path, std::filesystem::file_size(path) - c.tear);
        TestFcd f(path, c.shape);
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        for (const auto& [status, record] : c.reads) {
            ASSERT_EQ(f.call(Op::ReadNext), status);
            if (status == "00" || status == "04") {
                EXPECT_EQ(f.record(), record);
            }
        }
    }
}

TEST(Sequential, RewriteInPlaceKeepsLengthRule) {
    TempDir dir;
    Shape shape{1, 1, 1, 10, {}};
    TestFcd f(dir.file("v.dat"), shape);
    ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
    f.write("aaaa");
    f.write("bbbbbb");
    ASSERT_EQ(f.call(Op::Close), "00");
    ASSERT_EQ(f.open_as(Op::OpenIO), "00");
    EXPECT_EQ(f.call(Op::Rewrite), "43");  // no record read yet
    ASSERT_EQ(f.call(Op::ReadNext), "00");
    f.set_record("AAAA");
    EXPECT_EQ(f.call(Op::Rewrite), "00");
    f.set_record("AAAAA");
    EXPECT_EQ(f.call(Op::Rewrite), "44");  // a variable record keeps its length
    EXPECT_EQ(f.call(Op::Delete), "9/160");
    ASSERT_EQ(f.call(Op::Close), "00");
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    ASSERT_EQ(f.call(Op::ReadNext), "00");
    EXPECT_EQ(f.record(), "AAAA");
    ASSERT_EQ(f.call(Op::ReadNext), "00");
    EXPECT_EQ(f.record(), "bbbbbb");
}

TEST(Sequential, ExtendAppends) {
    TempDir dir;
    Shape shape{1, 1, 1, 10, {}};
    TestFcd f(dir.file("e.dat"), shape);
    ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
    f.write("one");
    f.call(Op::Close);
    ASSERT_EQ(f.open_as(Op::OpenExtend), "00");
    EXPECT_EQ(f.write("two"), "00");
    f.call(Op::Close);
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    std::vector<std::string> seen;
    while (f.call(Op::ReadNext) == "00") seen.push_back(f.record());
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

// A sequential writer keeps room reserved past its records until it closes, and the file then ends in a trailer
// saying where the records end: "ZVSQTAIL", that end and the file's size (both 64-bit little-endian). Another
// open reads the records only, a writable open and the writer's close cut the room off, and bytes that look like
// a trailer but name another size are records like any others.
std::vector<std::uint8_t> trailer(std::uint64_t end, std::uint64_t size) {
    std::vector<std::uint8_t> t = {'Z', 'V', 'S', 'Q', 'T', 'A', 'I', 'L'};
    t.resize(24);
    base::store_le64(t.data() + 8, end);
    base::store_le64(t.data() + 16, size);
    return t;
}

void append_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* fp = std::fopen(path.c_str(), "ab");
    ASSERT_NE(fp, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
}

std::vector<std::string> read_all(TestFcd& f, std::string& last_status) {
    std::vector<std::string> out;
    while ((last_status = f.call(Op::ReadNext)) == "00") out.push_back(f.record());
    return out;
}

class SequentialRoom : public ::testing::TestWithParam<OrgCase> {};

TEST_P(SequentialRoom, OnlyTheRecordsBeforeTheTrailerAreRead) {
    TempDir dir;
    const Shape& shape = GetParam().shape;
    const std::string path = dir.file("s.dat");
    std::vector<std::string> want;
    {
        TestFcd writer(path, shape);
        ASSERT_EQ(writer.open_as(Op::OpenOutput), "00");
        for (const auto& r : kRecords) {
            ASSERT_EQ(writer.write(r), "00");
            want.push_back(stored(shape, r));
        }
        // The writer is still open: its records are there for another open, and its room is not.
        TestFcd reader(path, shape);
        ASSERT_EQ(reader.open_as(Op::OpenInput), "00");
        std::string status;
        EXPECT_EQ(read_all(reader, status), want);
        EXPECT_EQ(status, "10");
        ASSERT_EQ(reader.call(Op::Close), "00");
        ASSERT_EQ(writer.call(Op::Close), "00");
    }
    const auto exact = std::filesystem::file_size(path);
    // The room a killed writer leaves: zero bytes and the trailer.
    std::vector<std::uint8_t> room(5000, 0);
    const auto t = trailer(exact, exact + room.size() + 24);
    room.insert(room.end(), t.begin(), t.end());
    append_bytes(path, room);
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        std::string status;
        EXPECT_EQ(read_all(f, status), want);
        EXPECT_EQ(status, "10");
        ASSERT_EQ(f.call(Op::ReadPrevious), "00");
        EXPECT_EQ(f.record(), want.back());
    }
    EXPECT_EQ(std::filesystem::file_size(path), exact + room.size());  // an input open changes nothing
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenExtend), "00");
        ASSERT_EQ(f.call(Op::Close), "00");
    }
    EXPECT_EQ(std::filesystem::file_size(path), exact);
}

// A writer stores its records through a map of the file, so another open that may write (and would cut the
// file under that map) is refused with 9/065 while the writer is open, in this process too; reading is not.
TEST_P(SequentialRoom, OneWriterAtATime) {
    TempDir dir;
    const Shape& shape = GetParam().shape;
    const std::string path = dir.file("w.dat");
    TestFcd writer(path, shape);
    ASSERT_EQ(writer.open_as(Op::OpenOutput), "00");
    ASSERT_EQ(writer.write(kRecords[0]), "00");
    for (Op mode : {Op::OpenOutput, Op::OpenExtend, Op::OpenIO}) {
        TestFcd other(path, shape);
        EXPECT_EQ(other.open_as(mode), "9/65");
    }
    {
        TestFcd reader(path, shape);
        ASSERT_EQ(reader.open_as(Op::OpenInput), "00");
        std::string status;
        EXPECT_EQ(read_all(reader, status), std::vector<std::string>{stored(shape, kRecords[0])});
        ASSERT_EQ(reader.call(Op::Close), "00");
    }
    ASSERT_EQ(writer.write(kRecords[1]), "00");
    ASSERT_EQ(writer.call(Op::Close), "00");
    TestFcd next(path, shape);
    ASSERT_EQ(next.open_as(Op::OpenExtend), "00");
    ASSERT_EQ(next.write(kRecords[2]), "00");
    ASSERT_EQ(next.call(Op::Close), "00");
    ASSERT_EQ(next.open_as(Op::OpenInput), "00");
    std::string status;
    EXPECT_EQ(read_all(next, status), (std::vector<std::string>{stored(shape, kRecords[0]), stored(shape, kRecords[1]),
                                                                 stored(shape, kRecords[2])}));
}

INSTANTIATE_TEST_SUITE_P(Sequential, SequentialRoom,
                         ::testing::Values(kOrgs[0], kOrgs[1], kOrgs[2]),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sequential, BytesLikeATrailerForAnotherSizeAreARecord) {
    TempDir dir;
    const Shape shape{1, 0, 24, 24, {}};
    const std::string path = dir.file("f.dat");
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        ASSERT_EQ(f.write("first"), "00");
        ASSERT_EQ(f.call(Op::Close), "00");
    }
    const auto t = trailer(0, 24);  // the file will be 48 bytes long
    append_bytes(path, t);
    TestFcd f(path, shape);
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    std::string status;
    const auto records = read_all(f, status);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], std::string(t.begin(), t.end()));
    EXPECT_EQ(status, "10");
}

TEST(Relative, NumbersStartsRewriteAndDelete) {
    TempDir dir;
    Shape shape{3, 0, 6, 6, {}};
    TestFcd f(dir.file("r.dat"), shape);
    ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
    for (std::uint32_t n : {2u, 5u, 7u}) {
        f.set_rrn(n);
        ASSERT_EQ(f.write("rec" + std::to_string(n)), "00");
    }
    f.set_rrn(5);
    EXPECT_EQ(f.write("again"), "22");
    ASSERT_EQ(f.call(Op::Close), "00");
    ASSERT_EQ(f.open_as(Op::OpenIO), "00");
    struct Case {
        Op op;
        std::uint32_t from;
        const char* status;
        std::uint32_t found;
    };
    const Case cases[] = {
        {Op::StartEqual, 5, "00", 5},      {Op::StartEqual, 4, "23", 0},  {Op::StartGreater, 5, "00", 7},
        {Op::StartNotLess, 3, "00", 5},    {Op::StartLess, 5, "00", 2},   {Op::StartNotGreater, 6, "00", 5},
        {Op::StartGreater, 7, "23", 0},    {Op::StartLess, 2, "23", 0},
    };
    for (const Case& c : cases) {
        f.set_rrn(c.from);
        ASSERT_EQ(f.call(c.op), c.status) << std::hex << static_cast<int>(c.op) << " from " << c.from;
        if (c.found) {
            ASSERT_EQ(f.call(Op::ReadNext), "00");
            EXPECT_EQ(f.rrn(), c.found);
        }
    }
    f.set_rrn(6);
    ASSERT_EQ(f.call(Op::StartLess), "00");
    ASSERT_EQ(f.call(Op::ReadPrevious), "00");  // a start positions reads in either direction on its record
    EXPECT_EQ(f.rrn(), 5u);
    ASSERT_EQ(f.call(Op::ReadPrevious), "00");
    EXPECT_EQ(f.rrn(), 2u);
    f.set_rrn(3);
    EXPECT_EQ(f.call(Op::ReadRandom), "23");
    f.set_rrn(600000000);  // its slot would lie past 4 GiB, where addresses no longer fit 32 bits
    EXPECT_EQ(f.write("far"), "9/7");
    f.set_rrn(7);
    ASSERT_EQ(f.call(Op::ReadRandom), "00");
    EXPECT_EQ(f.record(), "rec7  ");
    f.set_record("seven");
    EXPECT_EQ(f.call(Op::Rewrite), "00");
    f.set_rrn(5);
    EXPECT_EQ(f.call(Op::Delete), "00");
    EXPECT_EQ(f.call(Op::ReadRandom), "23");
    f.set_rrn(0);
    ASSERT_EQ(f.write("tail"), "00");
    EXPECT_EQ(f.rrn(), 8u);
    ASSERT_EQ(f.call(Op::Close), "00");
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    std::vector<std::string> seen;
    while (f.call(Op::ReadNext) == "00") seen.push_back(f.record());
    EXPECT_EQ(seen, (std::vector<std::string>{"rec2  ", "seven ", "tail  "}));
}

// An indexed file with a unique prime key (0-3), an alternate key with duplicates (4-5) and a sparse
// alternate key (6-7, blank = no entry).
Shape two_key_shape() {
    Shape s;
    s.org = 2;
    s.recording = 0;
    s.max = 10;
    s.min = 10;
    s.keys = {key(0, 4, KeyDefinition::kPrime), key(4, 2, KeyDefinition::kDuplicates),
              key(6, 2, KeyDefinition::kSparse, ' ')};
    return s;
}

class Indexed : public ::testing::Test {
protected:
    void SetUp() override {
        f_ = std::make_unique<TestFcd>(dir_.file("i.dat"), two_key_shape());
        ASSERT_EQ(f_->open_as(Op::OpenOutput), "00");
        // prime, alt(dup), sparse, filler
        for (const char* r : {"0003BBs1xx", "0001AA  xx", "0002BBs2xx", "0005AAs3xx", "0004CC  xx"})
            ASSERT_EQ(f_->write(r).substr(0, 1), "0") << r;
        ASSERT_EQ(f_->call(Op::Close), "00");
        ASSERT_EQ(f_->open_as(Op::OpenIO), "00");
    }
    std::vector<std::string> read_all(Op op) {
        std::vector<std::string> out;
        while (f_->call(op) == "00") out.push_back(f_->record().substr(0, 4));
        return out;
    }
    TempDir dir_;
    std::unique_ptr<TestFcd> f_;
};

TEST_F(Indexed, KeysOrderDuplicatesInWriteOrderAndSparseKeysLeftOut) {
    EXPECT_EQ(read_all(Op::ReadNext), (std::vector<std::string>{"0001", "0002", "0003", "0004", "0005"}));
    ASSERT_EQ(f_->call(Op::Close), "00");
    ASSERT_EQ(f_->open_as(Op::OpenInput), "00");
    f_->set_key_of_ref(1);
    EXPECT_EQ(read_all(Op::ReadNext), (std::vector<std::string>{"0001", "0005", "0003", "0002", "0004"}));
    EXPECT_EQ(read_all(Op::ReadPrevious), (std::vector<std::string>{"0004", "0002", "0003", "0005", "0001"}));
    ASSERT_EQ(f_->call(Op::Close), "00");
    ASSERT_EQ(f_->open_as(Op::OpenInput), "00");
    f_->set_key_of_ref(2);
    EXPECT_EQ(read_all(Op::ReadNext), (std::vector<std::string>{"0003", "0002", "0005"}));
}

TEST_F(Indexed, DuplicatePrimeGives22AndDuplicateAlternateGives02) {
    f_->set_key_of_ref(0);
    EXPECT_EQ(f_->write("0002ZZ  xx"), "22");
    EXPECT_EQ(f_->key_of_ref(), 0);
    EXPECT_EQ(f_->write("0009BB  xx"), "02");
    EXPECT_EQ(f_->write("0010QQ  xx"), "00");
    // A unique alternate key: make one and collide on it.
    ASSERT_EQ(f_->call(Op::Close), "00");
    Shape s = two_key_shape();
    s.keys[1].flags = 0;
    TestFcd u(dir_.file("u.dat"), s);
    ASSERT_EQ(u.open_as(Op::OpenOutput), "00");
    ASSERT_EQ(u.write("0001AA  xx"), "00");
    EXPECT_EQ(u.write("0002AA  xx"), "22");
    EXPECT_EQ(u.key_of_ref(), 1);
}

TEST_F(Indexed, StartsOnEachConditionWithEffectiveKeyLength) {
    struct Case {
        Op op;
        const char* key;
        std::uint16_t eff;
        const char* status;
        const char* first;
    };
    const Case cases[] = {
        {Op::StartEqual, "0003", 0, "00", "0003"},    {Op::StartEqual, "0006", 0, "23", nullptr},
        {Op::StartEqual, "0019", 3, "23", nullptr},   {Op::StartEqual, "0000", 3, "00", "0001"},
        {Op::StartGreater, "0003", 0, "00", "0004"},  {Op::StartGreater, "0000", 3, "23", nullptr},
        {Op::StartNotLess, "0003", 0, "00", "0003"},  {Op::StartNotLess, "0006", 0, "23", nullptr},
        {Op::StartLess, "0003", 0, "00", "0002"},     {Op::StartLess, "0001", 0, "23", nullptr},
        {Op::StartNotGreater, "0003", 0, "00", "0003"}, {Op::StartNotGreater, "0000", 3, "00", "0005"},
    };
    for (const Case& c : cases) {
        f_->set_record(std::string(c.key) + "      ");
        f_->set_key_of_ref(0);
        f_->set_eff_key_len(c.eff);
        ASSERT_EQ(f_->call(c.op), c.status) << c.key << " " << std::hex << static_cast<int>(c.op);
        if (c.first) {
            ASSERT_EQ(f_->call(Op::ReadNext), "00");
            EXPECT_EQ(f_->record().substr(0, 4), c.first) << c.key;
        }
    }
    // A start on the alternate key with duplicates finds the first written.
    f_->set_record("0000BB    ");
    f_->set_key_of_ref(1);
    f_->set_eff_key_len(0);
    ASSERT_EQ(f_->call(Op::StartEqual), "00");
    EXPECT_EQ(read_all(Op::ReadNext), (std::vector<std::string>{"0003", "0002", "0004"}));
}

TEST_F(Indexed, RandomReadRewriteAndDelete) {
    f_->set_record("0004      ");
    f_->set_key_of_ref(0);
    ASSERT_EQ(f_->call(Op::ReadRandom), "00");
    EXPECT_EQ(f_->record(), "0004CC  xx");
    const std::uint32_t addr = f_->address();
    f_->set_record("0004AAs9yy");
    EXPECT_EQ(f_->call(Op::Rewrite), "02");  // AA now held by three records
    EXPECT_EQ(f_->address(), addr);          // a rewrite keeps the record where it is
    f_->set_record("0099AAs9yy");
    f_->set_by_address(true);
    f_->set_address(addr);
    EXPECT_EQ(f_->call(Op::Rewrite), "21");  // the prime key may not change
    f_->set_by_address(false);
    f_->set_record("0003      ");
    EXPECT_EQ(f_->call(Op::Delete), "00");
    EXPECT_EQ(f_->call(Op::ReadRandom), "23");
    EXPECT_EQ(f_->call(Op::Delete), "23");
    ASSERT_EQ(f_->call(Op::Close), "00");
    ASSERT_EQ(f_->open_as(Op::OpenInput), "00");
    f_->set_key_of_ref(1);
    EXPECT_EQ(read_all(Op::ReadNext), (std::vector<std::string>{"0001", "0005", "0004", "0002"}));
    ASSERT_EQ(f_->call(Op::Close), "00");
    ASSERT_EQ(f_->open_as(Op::OpenInput), "00");
    f_->set_key_of_ref(2);
    EXPECT_EQ(read_all(Op::ReadNext), (std::vector<std::string>{"0002", "0005", "0004"}));
}

TEST_F(Indexed, TwoOpensOfOneFileInOneProcessTakeTurnsWriting) {
    // Each open's writes join its own index batch; the other open's write must not wait for that batch to end.
    TestFcd g(dir_.file("i.dat"), two_key_shape());
    ASSERT_EQ(g.open_as(Op::OpenIO), "00");
    for (int i = 0; i < 3; ++i) {
        char a[32], b[32];
        std::snprintf(a, sizeof a, "%04dP%d  xx", 10 + 2 * i, i);
        std::snprintf(b, sizeof b, "%04dQ%d  xx", 11 + 2 * i, i);
        ASSERT_EQ(f_->write(a), "00") << a;
        ASSERT_EQ(g.write(b), "00") << b;
    }
    g.set_record("0014");
    ASSERT_EQ(g.call(Op::ReadRandom), "00");
    EXPECT_EQ(g.record(), "0014P2  xx");
    f_->set_record("0015");
    ASSERT_EQ(f_->call(Op::ReadRandom), "00");
    EXPECT_EQ(f_->record(), "0015Q2  xx");
    ASSERT_EQ(g.call(Op::Close), "00");
    ASSERT_EQ(f_->call(Op::Close), "00");
    ASSERT_EQ(f_->open_as(Op::OpenInput), "00");
    EXPECT_EQ(read_all(Op::ReadNext).size(), 11u);
}

TEST_F(Indexed, KeyDefinitionsMustAgreeWithTheFile) {
    ASSERT_EQ(f_->call(Op::Close), "00");
    TestFcd other(dir_.file("i.dat"), indexed_shape());
    EXPECT_EQ(other.open_as(Op::OpenInput), "9/139");
    // No key block in the description: the file's own keys are used.
    Shape s = two_key_shape();
    s.keys.clear();
    TestFcd bare(dir_.file("i.dat"), s);
    EXPECT_EQ(bare.open_as(Op::OpenInput), "00");
}

TEST_F(Indexed, MissingIndexFileIsReportedAsCorrupt) {
    ASSERT_EQ(f_->call(Op::Close), "00");
    std::filesystem::remove(dir_.file("i.idx"));
    EXPECT_EQ(f_->open_as(Op::OpenInput), "9/41");
}

TEST(DeleteFile, RemovesDataAndIndex) {
    TempDir dir;
    {
        TestFcd f(dir.file("d.dat"), indexed_shape());
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        f.write("0001abc");
        f.call(Op::Close);
    }
    ASSERT_TRUE(std::filesystem::exists(dir.file("d.idx")));
    TestFcd f(dir.file("d.dat"), indexed_shape());
    EXPECT_EQ(f.call(Op::DeleteFile), "00");
    EXPECT_FALSE(std::filesystem::exists(dir.file("d.dat")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("d.idx")));
    EXPECT_EQ(f.call(Op::DeleteFile), "9/13");
}

}  // namespace
}  // namespace zv::fileprogs::test

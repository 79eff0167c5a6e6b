// CODESET over every byte, the FS_ routines, and the library groups seen through the run-time.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <fstream>

#include "fcd_fixture.h"
#include "langrt/langrt.h"

namespace zv::fileprogs::test {
namespace {

std::array<std::uint8_t, 256> all_bytes() {
    std::array<std::uint8_t, 256> b{};
    for (int i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// The count goes in as a 4-byte big-endian value. A failed ASSERT here returns only from this
// helper, so the calling test carries on with whatever the buffer holds.
void codeset(std::uint8_t direction, std::uint8_t* bytes, std::uint32_t n) {
    std::uint8_t count[4];
    base::store_be32(count, n);
    ASSERT_EQ(CODESET(&direction, count, bytes), 0);
}

TEST(Codeset, EveryByteRoundTripsBothWays) {
    // Each direction is checked on its own: the first call must be a permutation of the 256
    // values, and the opposite call must then restore the identity table.
    for (std::uint8_t first : {0, 1}) {
        auto b = all_bytes();
        codeset(first, b.data(), 256);
        std::array<bool, 256> seen{};
        for (std::uint8_t x : b) seen[x] = true;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256) << "direction " << int(first) << " is a permutation";
        // 1 - first picks the other direction, so 0 is undone by 1 and 1 by 0.
        codeset(static_cast<std::uint8_t>(1 - first), b.data(), 256);
        EXPECT_EQ(b, all_bytes());
    }
}

TEST(Codeset, KnownCharactersAndAgreementWithTheSystemTable) {
    std::string text = "AZaz09 .$";
    codeset(1, reinterpret_cast<std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()));
    // Direction 1 is pinned by a few literal characters; direction 0 is pinned by the system table
    // below.
    EXPECT_EQ(text, "\xC1\xE9\x81\xA9\xF0\xF9\x40\x4B\x5B");
    // glibc's IBM037 table, where it has one, must agree byte for byte.
    iconv_t cd = iconv_open("ISO-8859-1", "IBM037");
    // iconv_open gives (iconv_t)-1 when the converter is absent, so the check is skipped rather
    // than failed.
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM037 converter in this C library";
    for (int i = 0; i < 256; ++i) {
        char in = static_cast<char>(i), out = 0;
        char* ip = &in;
        char* op = &out;
        std::size_t il = 1, ol = 1;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1)) << i;
        std::uint8_t ours = static_cast<std::uint8_t>(i);
        // Direction 0, applied to byte i, must give the same single byte that iconv gives when
        // converting from IBM037 to ISO-8859-1.
        codeset(0, &ours, 1);
        EXPECT_EQ(ours, static_cast<std::uint8_t>(out)) << "EBCDIC byte " << i;
    }
    iconv_close(cd);
}

TEST(Codeset, ZeroCountTouchesNothingAndBadDirectionIsRefused) {
    std::uint8_t b = 'A', dir = 0, count[4] = {0, 0, 0, 0};
    // With a zero count the buffer is never read, so a null pointer is accepted.
    EXPECT_EQ(CODESET(&dir, count, nullptr), 0);
    dir = 7;
    base::store_be32(count, 1);
    // An unknown direction fails, and the following check shows the byte was left as it was.
    EXPECT_NE(CODESET(&dir, count, &b), 0);
    EXPECT_EQ(b, 'A');
}

// The routines take names as fixed 260-byte fields padded with blanks and with no terminator.
// Longer names are cut at 260.
std::array<char, 260> buffer(const std::string& name) {
    std::array<char, 260> b;
    b.fill(' ');
    std::memcpy(b.data(), name.data(), std::min<std::size_t>(name.size(), 260));
    return b;
}

std::string from_buffer(const char* b, std::size_t n = 260) {
    std::string s(b, n);
    // Trailing blanks are dropped. An all-blank field gives find_last_not_of == npos, and npos + 1
    // wraps to 0, so the result is an empty string.
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

TEST(FsRoutines, SplitAndJoinTable) {
    struct Case {
        const char* name;
        const char* path;
        const char* base;
        const char* ext;
    };
    const Case cases[] = {
        {"dir/sub/file.dat", "dir/sub/", "file", "dat"},
        {"file", "", "file", ""},
        {"C:\\data\\cust.idx", "C:\\data\\", "cust", "idx"},
        {"/tmp/.profile", "/tmp/", ".profile", ""},
        {"a.b.c", "", "a.b", "c"},
        {"dir/", "dir/", "", ""},
    };
    for (const Case& c : cases) {
        // The split block holds its own length at offset 0 and the name length at offset 18. Each
        // result is a big-endian position and length pair: path at 4/6, base at 8/10, extension at
        // 12/14.
        std::uint8_t block[24] = {};
        base::store_be16(block, 24);
        block[2] = 0x02;
        const std::string name = c.name;
        base::store_be16(block + 18, static_cast<std::uint16_t>(name.size()));
        ASSERT_EQ(FS_SPLIT_FILENAME(block, name.c_str()), 0);
        auto part = [&](std::size_t pos_off, std::size_t len_off) {
            const std::size_t pos = base::load_be16(block + pos_off), len = base::load_be16(block + len_off);
            // Positions are 1-based. For "dir/sub/file.dat" the base is at position 9 with length
            // 4, so substr(8, 4) gives "file". An absent part has length 0 and its position is
            // never used.
            return len ? name.substr(pos - 1, len) : std::string();
        };
        EXPECT_EQ(part(4, 6), c.path) << c.name;
        EXPECT_EQ(part(8, 10), c.base) << c.name;
        EXPECT_EQ(part(12, 14), c.ext) << c.name;
        // Joining the parts gives the name back (with "/" added to a bare path only).
        std::uint8_t jb[24] = {};
        base::store_be16(jb, 24);
        base::store_be16(jb + 6, static_cast<std::uint16_t>(std::strlen(c.path)));
        base::store_be16(jb + 10, static_cast<std::uint16_t>(std::strlen(c.base)));
        base::store_be16(jb + 14, static_cast<std::uint16_t>(std::strlen(c.ext)));
        base::store_be16(jb + 20, 260);
        char out[260];
        ASSERT_EQ(FS_JOIN_FILENAME(jb, out, c.path, c.base, c.ext), 0);
        EXPECT_EQ(from_buffer(out), c.name);
    }
}

TEST(FsRoutines, JoinRefusesNamesThatDoNotFit) {
    // A 260-byte result holds a joined name of at most 259 characters: one under the limit, at it and past it.
    const struct {
        std::size_t base_length;  // the joined name is this, "." and a 10-character extension
        bool fits;
    } cases[] = {{248, true}, {249, false}, {250, false}};
    for (const auto& c : cases) {
        const std::string base_name(c.base_length, 'b');
        std::uint8_t jb[24] = {};
        base::store_be16(jb + 10, static_cast<std::uint16_t>(base_name.size()));
        base::store_be16(jb + 14, 10);
        base::store_be16(jb + 20, 260);
        char out[260];
        // The 'q' fill shows that a refused join leaves the output untouched.
        std::memset(out, 'q', sizeof out);
        const int rc = FS_JOIN_FILENAME(jb, out, "", base_name.c_str(), "extension1");
        const std::size_t joined = c.base_length + 11;
        if (c.fits) {
            EXPECT_EQ(rc, 0) << joined;
            EXPECT_EQ(from_buffer(out), base_name + ".extension1") << joined;
        } else {
            EXPECT_NE(rc, 0) << joined;
            EXPECT_EQ(out[0], 'q') << joined;
        }
    }
}

TEST(FsRoutines, IndexNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"cust.dat", "cust.idx"}, {"dir/cust", "dir/cust.idx"}, {"cust.idx", "cust.idx.idx"}, {"a.DBK", "a.idx"}};
    for (auto [data, index] : cases) {
        auto in = buffer(data);
        char out[260];
        ASSERT_EQ(FS_RESNAME(in.data(), out), 0);
        EXPECT_EQ(from_buffer(out), index);
    }
}

TEST(FsRoutines, ExistCopyAndRenameNeverReplace) {
    TempDir dir;
    const std::string a = dir.file("a.dat"), b = dir.file("b.dat"), c = dir.file("c.dat");
    { std::ofstream(a) << "0123456789"; }
    std::uint8_t details[16] = {};
    ASSERT_EQ(FS_CHECK_FILE_EXIST(buffer(a).data(), details), 0);
    // The first eight bytes of details hold the file size as a big-endian 64-bit value.
    EXPECT_EQ(base::load_be64(details), 10u);
    EXPECT_GE(base::load_be16(details + 10), 2020);
    EXPECT_EQ(FS_CHECK_FILE_EXIST(buffer(b).data(), details), fcd::status_value(fcd::kFileNotFound));
    ASSERT_EQ(FS_COPY_FILE(buffer(a).data(), buffer(b).data()), 0);
    EXPECT_EQ(std::filesystem::file_size(b), 10u);
    // A copy from a missing source reports not-found and leaves the existing target at its earlier
    // size.
    EXPECT_EQ(FS_COPY_FILE(buffer(c).data(), buffer(b).data()), fcd::status_value(fcd::kFileNotFound));
    EXPECT_EQ(std::filesystem::file_size(b), 10u);
    // Rename never replaces an existing target: it answers kExists and the source stays in place.
    EXPECT_EQ(FS_RENAME_FILE(buffer(a).data(), buffer(b).data()), fcd::status_value(fcd::kExists));
    EXPECT_TRUE(std::filesystem::exists(a));
    ASSERT_EQ(FS_RENAME_FILE(buffer(a).data(), buffer(c).data()), 0);
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_EQ(FS_RENAME_FILE(buffer("").data(), buffer(c).data()), fcd::status_value(fcd::kBadName));
    // Nothing but the copies is left behind (no temporary files).
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(c).parent_path())) {
        (void)e;
        ++files;
    }
    // After a was renamed to c, only b and c remain.
    EXPECT_EQ(files, 2u);
}

// The run-time finds this library beside itself and registers its groups on demand.
void RoutinesAppearOnlyAfterTheirGroupIsAsked() {
    // Before any group has been asked for, its routine names do not resolve.
    EXPECT_EQ(cobgetfuncaddr(0, "FHREDIR"), nullptr);
    EXPECT_EQ(cobgetfuncaddr(0, "DFSREADFILEINFO"), nullptr);
    // Looking up the group name registers the routines of that group, so the three lookups below
    // must resolve to these functions.
    ASSERT_NE(cobgetfuncaddr(0, "UTILS.LBR"), nullptr);
    EXPECT_EQ(cobgetfuncaddr(0, "FHREDIR"), reinterpret_cast<void*>(&FHREDIR));
    EXPECT_EQ(cobgetfuncaddr(0, "CODESET"), reinterpret_cast<void*>(&CODESET));
    EXPECT_EQ(cobgetfuncaddr(0, "DFSREADFILEINFO"), reinterpret_cast<void*>(&DFSREADFILEINFO));
    EXPECT_NE(cobgetfuncaddr(0, "recordkit.lbr"), nullptr);
}

// A group once asked for stays registered for the life of the process, so the sequence runs in a process of its
// own (the "threadsafe" style starts this program anew for it), whatever ran before it in this one.
TEST(LibraryGroups, RoutinesAppearOnlyAfterTheirGroupIsAsked) {
    // Under "threadsafe" the child process starts the test program anew, so no group registered
    // earlier in this process can leak into the checks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RoutinesAppearOnlyAfterTheirGroupIsAsked();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zv::fileprogs::test

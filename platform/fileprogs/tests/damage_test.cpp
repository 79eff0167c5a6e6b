// Damaged files: each file is written by the handler, closed, damaged on disk as a copy, a cut or a flipped byte
// would damage it, and opened again by the handler. Every read either hands back a record exactly as it was
// written or answers that the file is damaged (9/041); none answers 00 with a record cut short, repeated, out of
// its key order or missing from a scan, and none goes on for ever.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "fcd_fixture.h"

namespace zv::fileprogs::test {
namespace {

using fcd::Op;

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// ---- Variable-length sequential records -------------------------------------------------------------------------

Shape variable_shape() {
    Shape s;
    s.org = 1;
    s.recording = 1;
    s.min = 1;
    s.max = 200;
    return s;
}

// Record i: its number, then letters, 20 + i % 90 bytes long.
std::string variable_record(int i) {
    std::string r = std::to_string(1000000 + i);
    while (r.size() < static_cast<std::size_t>(20 + i % 90)) r += static_cast<char>('a' + (i + r.size()) % 26);
    return r;
}

// A frame is 01 00 len(BE16) bytes len(BE16). The length in one frame's head is changed while the copy after
// its bytes keeps the true length: that record answers 9/041 (no record cut short, nor one running into the next
// frame), read forwards or backwards.
TEST(DamagedVariableFrame, ALengthHeadThatDisagreesWithItsTrailingCopyIsDamage) {
    TempDir dir;
    const std::string path = dir.file("v.dat");
    {
        TestFcd f(path, variable_shape());
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        for (int i = 0; i < 60; ++i) ASSERT_EQ(f.write(variable_record(i)), "00");
    }
    const std::vector<std::uint8_t> pristine = read_bytes(path);
    // The frames' places, from the first record's address as the handler reports it.
    std::vector<std::size_t> frames;
    {
        TestFcd f(path, variable_shape());
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        while (f.call(Op::ReadNext) == "00") frames.push_back(f.address());
    }
    ASSERT_EQ(frames.size(), 60u);
    const int victim = 40;
    for (const int delta : {-11, -1, 1, 20}) {
        SCOPED_TRACE("length changed by " + std::to_string(delta));
        std::vector<std::uint8_t> b = pristine;
        const std::size_t at = frames[victim];
        const int len = base::load_be16(&b[at + 2]);
        ASSERT_EQ(len, static_cast<int>(variable_record(victim).size()));
        base::store_be16(&b[at + 2], static_cast<std::uint16_t>(len + delta));
        write_bytes(path, b);

        TestFcd f(path, variable_shape());
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        for (int i = 0; i < victim; ++i) {
            ASSERT_EQ(f.call(Op::ReadNext), "00");
            ASSERT_EQ(f.record(), variable_record(i));
        }
        EXPECT_EQ(f.call(Op::ReadNext), "9/41");
        // Backwards from the end: the records after it come back, then the damaged one is refused.
        ASSERT_EQ(f.call(Op::Close), "00");
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        f.set_address(static_cast<std::uint32_t>(frames[victim]));
        EXPECT_EQ(f.call(Op::ReadAtAddress), "23");
        f.set_address(static_cast<std::uint32_t>(frames[victim + 1]));
        ASSERT_EQ(f.call(Op::ReadAtAddress), "00");
        EXPECT_EQ(f.record(), variable_record(victim + 1));
        EXPECT_EQ(f.call(Op::ReadPrevious), "9/41");
    }
}

}  // namespace
}  // namespace zv::fileprogs::test

/*
 * Tests byteorder.h: big- and little-endian reads and writes of 16-, 32- and 64-bit fields at
 * offsets in spans and through raw pointers. The writes must touch only their own bytes, values
 * must round-trip at their extremes, and the try_ forms must refuse a field that does not fit,
 * leaving the buffer unchanged.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

#include <base/byteorder.h>

namespace zv::base {
namespace {

// Each byte equals its index, so an expected value can be read straight off the offset: get_be32
// at 2 gives 0x02030405.
constexpr std::array<std::uint8_t, 10> kBytes = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(ByteOrder, ReadsBothOrdersAtOffsets) {
    ConstByteSpan s(kBytes);
    EXPECT_EQ(get_be16(s, 1), 0x0102u);
    EXPECT_EQ(get_le16(s, 1), 0x0201u);
    EXPECT_EQ(get_be32(s, 2), 0x02030405u);
    EXPECT_EQ(get_le32(s, 2), 0x05040302u);
    EXPECT_EQ(get_be64(s, 2), 0x0203040506070809ull);
    EXPECT_EQ(get_le64(s, 2), 0x0908070605040302ull);
    EXPECT_EQ(load_be32(kBytes.data() + 6), 0x06070809u);
    // Usable in constant expressions, so record layouts can be checked at compile time.
    static_assert(get_be16(ConstByteSpan(kBytes), 8) == 0x0809);
}

// The buffer is prefilled with 0xEE, so any byte written outside a field shows up. The last put
// deliberately overwrites byte 4 of the be32 and the whole le16 at 6..7.
TEST(ByteOrder, WritesLeaveNeighboursAlone) {
    std::array<std::uint8_t, 12> b{};
    b.fill(0xEE);
    put_be32(b, 1, 0xA1B2C3D4u);
    put_le16(b, 6, 0xBEEF);
    put_le64(ByteSpan(b).subspan(0, 12), 4, 0x1122334455667788ull);  // overwrites 4..11
    const std::array<std::uint8_t, 12> want = {0xEE, 0xA1, 0xB2, 0xC3, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(b, want);
    std::array<std::uint8_t, 3> c{};
    store_be16(c.data() + 1, 0xFFFE);
    EXPECT_EQ(c, (std::array<std::uint8_t, 3>{0x00, 0xFF, 0xFE}));
}

// The values cover zero, one, the top bit alone and all ones. put_be32 keeps only the low 32 bits,
// which is what the read is compared with.
TEST(ByteOrder, RoundTripsExtremes) {
    std::array<std::uint8_t, 8> b{};
    for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x8000000000000000ull},
                            std::numeric_limits<std::uint64_t>::max()}) {
        put_be64(b, 0, v);
        EXPECT_EQ(get_be64(b, 0), v);
        put_le64(b, 0, v);
        EXPECT_EQ(get_le64(b, 0), v);
        put_be32(b, 4, static_cast<std::uint32_t>(v));
        EXPECT_EQ(get_be32(b, 4), static_cast<std::uint32_t>(v));
    }
}

// The buffer holds 10 bytes, so a 16-bit field fits up to offset 8, a 32-bit field up to offset 6,
// and a 64-bit field up to offset 2. The offsets near size_t's maximum are where offset plus width
// would wrap around to a small number.
TEST(ByteOrder, CheckedAccessRefusesFieldsThatDoNotFit) {
    struct Case {
        std::size_t offset;
        bool fits16, fits32, fits64;
    };
    const Case cases[] = {
        {0, true, true, true},
        {2, true, true, true},
        {3, true, true, false},
        {6, true, true, false},
        {7, true, false, false},
        {8, true, false, false},
        {9, false, false, false},
        {10, false, false, false},
        {11, false, false, false},
        {std::numeric_limits<std::size_t>::max(), false, false, false},
        {std::numeric_limits<std::size_t>::max() - 1, false, false, false},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy. The buffer is compared only where no width fits;
        // otherwise the accepted writes have changed it.
        std::array<std::uint8_t, 10> b = kBytes;
        EXPECT_EQ(try_get_be16(kBytes, c.offset).has_value(), c.fits16) << c.offset;
        EXPECT_EQ(try_get_le32(kBytes, c.offset).has_value(), c.fits32) << c.offset;
        EXPECT_EQ(try_get_be64(kBytes, c.offset).has_value(), c.fits64) << c.offset;
        EXPECT_EQ(try_put_le16(b, c.offset, 0xFFFF), c.fits16) << c.offset;
        EXPECT_EQ(try_put_be32(b, c.offset, 0xFFFFFFFF), c.fits32) << c.offset;
        EXPECT_EQ(try_put_le64(b, c.offset, ~0ull), c.fits64) << c.offset;
        if (!c.fits16) {
            EXPECT_EQ(b, kBytes) << "a refused write changed the buffer at " << c.offset;
        }
    }
    EXPECT_EQ(try_get_be32(kBytes, 6), 0x06070809u);
    // An empty span refuses even offset 0.
    EXPECT_FALSE(try_get_be16(ConstByteSpan{}, 0).has_value());
}

}  // namespace
}  // namespace zv::base

// The 370 hexadecimal floating-point conversions against known bit patterns, and the rules where the ranges of
// the two formats differ.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "../src/hexfloat.h"
#include "base/byteorder.h"

namespace zv::fileprogs {
namespace {

struct Known {
    std::uint32_t hex;  // short 370 format
    double value;
};

const Known kKnown[] = {
    {0x41100000, 1.0},   {0xC0800000, -0.5},     {0x42640000, 100.0},   {0x00000000, 0.0},
    {0x3F200000, 1.0 / 128}, {0xC2FE0000, -254.0}, {0x41A00000, 10.0}, {0x4019999A, 0.10000002384185791},
};

TEST(HexFloat, KnownShortValuesBothWays) {
    for (const auto& k : kKnown) {
        std::uint8_t b[4];
        base::store_be32(b, k.hex);
        EXPECT_NEAR(hex_to_double(b, 4), k.value, std::fabs(k.value) * 1e-15) << std::hex << k.hex;
        std::uint8_t back[4];
        double_to_hex(k.value, back, 4);
        EXPECT_EQ(base::load_be32(back), k.hex) << k.value;
    }
}

TEST(HexFloat, ShortValuesRoundToNearest) {
    std::uint8_t b[4];
    double_to_hex(0.1, b, 4);  // 0x199999.99... rounds up
    EXPECT_EQ(base::load_be32(b), 0x4019999Au);
    double_to_hex(0.9999999999, b, 4);  // rounding carries into a new hex digit
    EXPECT_EQ(base::load_be32(b), 0x41100000u);
}

TEST(HexFloat, LongValuesRoundTripExactly) {
    for (double v : {0.1, -1234567.890123, 3.141592653589793, 1e-70, -7e75}) {
        std::uint8_t b[8];
        double_to_hex(v, b, 8);
        EXPECT_EQ(hex_to_double(b, 8), v) << v;
    }
}

TEST(HexFloat, ValuesOutsideTheTargetRange) {
    std::uint8_t b[8];
    // Beyond the 370 range: the largest value of the sign; NaN: zero; too small: zero of the sign.
    double_to_hex(1e300, b, 8);
    EXPECT_EQ(base::load_be64(b), 0x7FFFFFFFFFFFFFFFull);
    double_to_hex(-std::numeric_limits<double>::infinity(), b, 4);
    EXPECT_EQ(base::load_be32(b), 0xFFFFFFFFu);
    double_to_hex(std::nan(""), b, 4);
    EXPECT_EQ(base::load_be32(b), 0u);
    double_to_hex(-1e-300, b, 4);
    EXPECT_EQ(base::load_be32(b), 0x80000000u);

    // The largest short 370 value is beyond single precision: the largest finite single of its sign.
    std::uint8_t f[4];
    base::store_be32(f, 0xFFFFFFFF);
    hex_field_to_ieee(f, 4);
    EXPECT_EQ(std::bit_cast<float>(base::load_le32(f)), -FLT_MAX);
    // The smallest normal 370 value is below every single: zero.
    base::store_be32(f, 0x00100000);
    hex_field_to_ieee(f, 4);
    EXPECT_EQ(std::bit_cast<float>(base::load_le32(f)), 0.0f);
}

TEST(HexFloat, FieldsConvertInPlaceAndBack) {
    std::uint8_t f[4];
    base::store_le32(f, std::bit_cast<std::uint32_t>(-0.5f));
    ieee_field_to_hex(f, 4);
    EXPECT_EQ(base::load_be32(f), 0xC0800000u);
    hex_field_to_ieee(f, 4);
    EXPECT_EQ(std::bit_cast<float>(base::load_le32(f)), -0.5f);
    std::uint8_t d[8];
    base::store_le64(d, std::bit_cast<std::uint64_t>(1.0));
    ieee_field_to_hex(d, 8);
    EXPECT_EQ(base::load_be64(d), 0x4110000000000000ull);
}

}  // namespace
}  // namespace zv::fileprogs

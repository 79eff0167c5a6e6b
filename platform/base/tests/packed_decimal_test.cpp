// Packed decimal both ways, from one table: the limits of the widest precision, both signs and the other sign
// halves, odd and even digit counts, places cut and padded, text that is no number, and bytes that are no
// packed decimal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <base/packed_decimal.h>

namespace zv::base::packed {
namespace {

std::string hex(const std::string& bytes) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string bytesOf(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

TEST(PackedDecimal, TextToBytesAndBack) {
    const std::string nines31(31, '9');
    struct Case {
        std::string text;
        int precision, scale;
        const char* bytes;  // nullptr: refused
        std::string back;
    };
    const Case cases[] = {
        {"3.25", 10, 2, "00 00 00 00 32 5C", "3.25"},
        {"-123.45", 10, 2, "00 00 00 12 34 5D", "-123.45"},
        {"+7", 2, 0, "00 7C", "7"},                        // an even precision: a leading zero half
        {"0", 5, 0, "00 00 0C", "0"},
        {"-0", 5, 0, "00 00 0C", "0"},                     // zero has no sign
        {"-0.001", 5, 2, "00 00 0C", "0.00"},              // cut to zero: no sign either
        {"-0.5", 5, 2, "00 05 0D", "-0.50"},               // places padded to the scale
        {"12.345", 5, 2, "01 23 4C", "12.34"},             // places past the scale are cut, not rounded
        {"-12.349", 5, 2, "01 23 4D", "-12.34"},           // toward zero
        {"1234.5", 5, 2, nullptr, ""},                     // six digits do not fit five
        {"99999", 5, 0, "99 99 9C", "99999"},
        {"100000", 5, 0, nullptr, ""},
        {"0.5", 1, 1, "5C", "0.5"},                        // places that fill the precision keep a zero before
        {"-0.05", 3, 3, "05 0D", "-0.050"},
        {"000123", 3, 0, "12 3C", "123"},                  // leading zeros are no digits
        {nines31, 31, 0, "99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 9C", nines31},
        {"-" + nines31, 31, 0, "99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 9D", "-" + nines31},
        {"1" + nines31, 31, 0, nullptr, ""},               // 32 digits: one past the widest
        {"0." + nines31, 31, 31, "99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 9C", "0." + nines31},
        {"1234567890123456789.01", 31, 2, "00 00 00 00 00 12 34 56 78 90 12 34 56 78 90 1C",
         "1234567890123456789.01"},                        // past a double's fifteen digits, every digit kept
        {"1.5e2", 5, 0, "00 15 0C", "150"},                // an exponent moves the point
        {"15E-1", 3, 1, "01 5C", "1.5"},
        {"  42  ", 3, 0, "04 2C", "42"},                   // blanks around
        {".5", 3, 1, "00 5C", "0.5"},
        {"5.", 3, 0, "00 5C", "5"},
        // text that is no number is refused, never read as some other value
        {"", 5, 0, nullptr, ""},
        {"-", 5, 0, nullptr, ""},
        {".", 5, 0, nullptr, ""},
        {"abc", 5, 0, nullptr, ""},
        {"1-2", 5, 0, nullptr, ""},
        {"1,000", 5, 0, nullptr, ""},
        {"1.2.3", 5, 0, nullptr, ""},
        {"--1", 5, 0, nullptr, ""},
        {"1e", 5, 0, nullptr, ""},
        {"1e5x", 9, 0, nullptr, ""},
        {"1 2", 5, 0, nullptr, ""},
        {"1e99999999999999999999", 31, 0, nullptr, ""},  // an exponent no precision holds
    };
    for (const Case& c : cases) {
        int bytes = bytesFor(c.precision);
        std::string out(static_cast<std::size_t>(bytes), '\x5A');
        bool fits = pack(c.text, c.precision, c.scale, out);
        EXPECT_EQ(fits, c.bytes != nullptr) << "'" << c.text << "'";
        if (!fits) {
            EXPECT_EQ(out, std::string(static_cast<std::size_t>(bytes), '\x5A')) << "'" << c.text << "' changed";
            continue;
        }
        EXPECT_EQ(hex(out), c.bytes) << c.text;
        EXPECT_EQ(unpack(out, c.scale), c.back) << c.text;
    }
}

TEST(PackedDecimal, EverySignHalfAndNoBadNibble) {
    struct Case {
        std::vector<unsigned char> bytes;
        int scale;
        std::optional<std::string> text;  // nullopt: refused
    };
    const Case cases[] = {
        {{0x12, 0x3C}, 0, "123"},
        {{0x12, 0x3A}, 0, "123"},  // A, E and F are plus signs too
        {{0x12, 0x3E}, 0, "123"},
        {{0x12, 0x3F}, 0, "123"},
        {{0x12, 0x3D}, 0, "-123"},
        {{0x12, 0x3B}, 0, "-123"},  // B is a minus sign too
        {{0x12, 0x3D}, 3, "-0.123"},
        {{0x12, 0x3D}, 5, "-0.00123"},  // a scale past the digits
        {{0x00, 0x0D}, 1, "0.0"},
        {{0x1C}, 0, "1"},
        {{0x12, 0x39}, 0, std::nullopt},  // a digit where the sign belongs
        {{0x12, 0x30}, 0, std::nullopt},
        {{0x1A, 0x3C}, 0, std::nullopt},  // a digit half above 9
        {{0xF2, 0x3C}, 0, std::nullopt},
        {{0x12, 0xAC}, 0, std::nullopt},  // in the last byte's digit half
        {{}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string in = bytesOf(c.bytes);
        EXPECT_EQ(unpack(in, c.scale), c.text) << hex(in) << " scale " << c.scale;
    }
    EXPECT_EQ(unpack(std::string("\x1C"), -1), std::nullopt);
}

TEST(PackedDecimal, BytesForAPrecision) {
    EXPECT_EQ(bytesFor(1), 1);
    EXPECT_EQ(bytesFor(2), 2);
    EXPECT_EQ(bytesFor(5), 3);
    EXPECT_EQ(bytesFor(31), 16);
}

}  // namespace
}  // namespace zv::base::packed

// The seven bytes of an Oracle DATE both ways, and every byte that makes them no date refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include <base/oracle_date.h>

namespace zv::base::oracle_date {
namespace {

using Bytes = std::array<std::uint8_t, 7>;

// Renders the bytes as decimal numbers followed by blanks, so a failure message names the exact
// seven bytes that were refused or produced.
std::string show(const Bytes& b) {
    std::string out;
    for (std::uint8_t x : b) out += std::to_string(x) + " ";
    return out;
}

// Each case is checked in both directions: the fields must encode to exactly the listed bytes, and
// those bytes must decode back to all six fields. The cases run from year 0 to 9999 and include
// both leap-day rules.
TEST(OracleDate, SevenBytesBothWays) {
    struct Case {
        Fields t;
        Bytes bytes;
    };
    const Case cases[] = {
        {{1999, 12, 31, 23, 59, 59}, {0x77, 0xC7, 0x0C, 0x1F, 0x18, 0x3C, 0x3C}},
        {{2000, 1, 1, 0, 0, 0}, {0x78, 0x64, 0x01, 0x01, 0x01, 0x01, 0x01}},
        {{1900, 2, 28, 12, 30, 0}, {0x77, 0x64, 0x02, 0x1C, 0x0D, 0x1F, 0x01}},
        {{2024, 2, 29, 6, 7, 8}, {120, 124, 2, 29, 7, 8, 9}},  // a leap day
        {{2000, 2, 29, 0, 0, 0}, {120, 100, 2, 29, 1, 1, 1}},  // every 400 years
        {{0, 1, 1, 0, 0, 0}, {100, 100, 1, 1, 1, 1, 1}},
        {{9999, 12, 31, 23, 59, 59}, {199, 199, 12, 31, 24, 60, 60}},
    };
    for (const Case& c : cases) {
        // Zero-filled first, so any byte that encode leaves unwritten differs from the expected
        // nonzero byte.
        Bytes b{};
        encode(c.t, b);
        EXPECT_EQ(b, c.bytes) << c.t.year;
        Fields back;
        // Stops the test on refusal, because the field comparisons below would read a Fields that
        // decode did not fill.
        ASSERT_TRUE(decode(b, back)) << show(b);
        EXPECT_EQ(back.year, c.t.year);
        EXPECT_EQ(back.month, c.t.month);
        EXPECT_EQ(back.day, c.t.day);
        EXPECT_EQ(back.hour, c.t.hour);
        EXPECT_EQ(back.minute, c.t.minute);
        EXPECT_EQ(back.second, c.t.second);
    }
}

// Each entry holds a byte outside its range or a day that its month lacks in that year, so decode
// must return false for every one.
TEST(OracleDate, BytesThatAreNoDateAreRefused) {
    const Bytes bad[] = {
        {99, 100, 1, 1, 1, 1, 1},    // century below 100
        {120, 99, 1, 1, 1, 1, 1},    // year of the century below 100
        {120, 200, 1, 1, 1, 1, 1},   // ... and past 199
        {120, 124, 0, 1, 1, 1, 1},   // month 0
        {120, 124, 13, 1, 1, 1, 1},  // month 13
        {120, 124, 1, 0, 1, 1, 1},   // day 0
        {120, 123, 2, 29, 1, 1, 1},  // 29 February of 2023
        {119, 200, 2, 29, 1, 1, 1},
        {120, 100, 2, 30, 1, 1, 1},  // 30 February
        {119, 100, 2, 29, 1, 1, 1},  // 1900 is no leap year
        {120, 124, 4, 31, 1, 1, 1},  // 31 April
        {120, 124, 11, 31, 1, 1, 1},
        {120, 124, 1, 32, 1, 1, 1},
        {120, 124, 1, 1, 0, 1, 1},   // hour byte 0
        {120, 124, 1, 1, 25, 1, 1},  // hour 24
        {120, 124, 1, 1, 1, 0, 1},
        {120, 124, 1, 1, 1, 61, 1},  // minute 60
        {120, 124, 1, 1, 1, 1, 0},
        {120, 124, 1, 1, 1, 1, 61},  // second 60
    };
    for (const Bytes& b : bad) {
        Fields t;
        EXPECT_FALSE(decode(b, t)) << show(b);
    }
}

// Checks 2023 month by month, then February under each leap rule: divisible by 4 (2024), by 100
// but not 400 (1900), and by 400 (2000).
TEST(OracleDate, DaysOfEachMonth) {
    const int days2023[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(daysInMonth(2023, m), days2023[m - 1]) << m;
    EXPECT_EQ(daysInMonth(2024, 2), 29);
    EXPECT_EQ(daysInMonth(1900, 2), 28);
    EXPECT_EQ(daysInMonth(2000, 2), 29);
}

}  // namespace
}  // namespace zv::base::oracle_date

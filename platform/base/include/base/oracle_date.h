// The seven bytes in which an Oracle DATE travels between the server, its client library and a driver: century
// + 100, year of the century + 100, month, day, hour + 1, minute + 1, second + 1. One copy of the rule for the
// server stand-in and the drivers alike.
//
// Decoding checks every byte: a year byte past 199, a month past 12, a day the month does not have (30 February,
// 31 April) or a time field out of its range is refused, never read as some other date.
#pragma once

#include <cstdint>
#include <span>

namespace zv::base::oracle_date {

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

constexpr bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The days of month `m` (1-12) of year `y`.
constexpr int daysInMonth(int y, int m) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Expects a date of years 0 to 9999 with its fields in range.
inline void encode(const Fields& t, std::span<std::uint8_t, 7> out) {
    out[0] = static_cast<std::uint8_t>(t.year / 100 + 100);
    out[1] = static_cast<std::uint8_t>(t.year % 100 + 100);
    out[2] = static_cast<std::uint8_t>(t.month);
    out[3] = static_cast<std::uint8_t>(t.day);
    out[4] = static_cast<std::uint8_t>(t.hour + 1);
    out[5] = static_cast<std::uint8_t>(t.minute + 1);
    out[6] = static_cast<std::uint8_t>(t.second + 1);
}

// False (and `t` unspecified) for bytes that are no date.
inline bool decode(std::span<const std::uint8_t, 7> in, Fields& t) {
    if (in[0] < 100 || in[1] < 100 || in[1] > 199) return false;
    t.year = (in[0] - 100) * 100 + (in[1] - 100);
    t.month = in[2], t.day = in[3], t.hour = in[4] - 1, t.minute = in[5] - 1, t.second = in[6] - 1;
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= daysInMonth(t.year, t.month) && t.hour >= 0 &&
           t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 60;
}

}  // namespace zv::base::oracle_date

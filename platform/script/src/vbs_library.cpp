// The VBScript engine's library of everyday functions beyond the text and array functions of the evaluator:
// types and conversions, numbers, dates and times, arrays, formatting. Each follows the language's documented
// results (docs/script.md lists them, and where this engine differs: no Integer, Byte or Single subtypes, so
// those results are Longs and Doubles). The names left out on purpose are here too, with the reason a script
// is told.
#include "vbs_run.h"
#include "vbs_values.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <ctime>

namespace zv::script::vbs {
namespace {

// "h:mm[:ss] [AM|PM]" as a fraction of a day.
std::optional<double> ParseTime(std::string_view t) {
    unsigned h = 0, m = 0, sec = 0;
    int used = 0;
    const std::string text(t);
    // sscanf sets used only when both numbers matched, which the != 2 test ensures; used then
    // marks where "h:mm" ended so the rest can be checked by hand. For "10:30:15 PM", h is 10, m
    // is 30 and the rest is ":15 PM".
    if (std::sscanf(text.c_str(), "%u:%u%n", &h, &m, &used) != 2) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(used));
    // The seconds are optional. When a ':' follows the minutes, a number must follow it or the
    // whole text is refused.
    if (!rest.empty() && rest[0] == ':') {
        int more = 0;
        if (std::sscanf(text.c_str() + used, ":%u%n", &sec, &more) != 1) return std::nullopt;
        rest.remove_prefix(static_cast<std::size_t>(more));
    }
    while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    // Whatever is left after the blanks must be AM or PM in any case. The hour must then be 1 to
    // 12, so "13:00 PM" fails.
    if (!rest.empty()) {
        std::string half(rest);
        for (char& c : half) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if ((half != "AM" && half != "PM") || h < 1 || h > 12) return std::nullopt;
        // h % 12 turns 12 AM into 0 and 12 PM into 12. "12:05 AM" gives hour 0, and "10:30:15 PM"
        // gives hour 22.
        h = h % 12 + (half == "PM" ? 12 : 0);
    }
    // This check comes after the AM/PM step, so a 24-hour text with no suffix is checked here too,
    // and "25:00" fails.
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    // 22:30:15 is 81015 seconds, and 81015 / 86400 is about 0.9377 of a day.
    return (h * 3600.0 + m * 60.0 + sec) / 86400.0;
}

}  // namespace

inline namespace rt {

// Blanks at both ends are trimmed first, so " 1/2/2000 " and "1/2/2000" read alike.
std::optional<double> ParseDateTime(std::u16string_view s) {
    std::string text = Narrow(s);
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // A text with neither '/' nor '-' is a time alone: a fraction of day 0, with no date part.
    if (text.find('/') == std::string::npos && text.find('-') == std::string::npos) return ParseTime(text);
    const std::size_t blank = text.find(' ');
    std::optional<double> day = ParseDate(Widen(text.substr(0, blank)));
    // The date is the text before the first blank. When there is no blank, the date stands alone
    // at midnight. A date that fails to parse gives nullopt either way.
    if (!day || blank == std::string::npos) return day;
    std::optional<double> time = ParseTime(std::string_view(text).substr(blank + 1));
    if (!time) return std::nullopt;
    // A negative day number has its time subtracted. Day -1 with 6:00 gives -1.25, so the fraction
    // carries the same sign as the day.
    return *day + (*day < 0 ? -*time : *time);
}

}  // namespace rt

namespace {

Value Bool(bool b) {
    return Value::Bool(b);
}

// A date argument: a Date, a day number, or a text in a form ParseDate reads.
double DayOf(const Value& v, Pos pos) {
    // Null gets its own error before any conversion. Text must parse as a date or time; any other
    // value converts as a number of days.
    if (v.type == Value::Type::Null) Throw(pos, kInvalidNull);
    double day = 0;
    if (v.type == Value::Type::String) {
        std::optional<double> parsed = ParseDateTime(v.text);
        if (!parsed) Throw(pos, kTypeMismatch);
        day = *parsed;
    } else {
        day = ToDouble(v, pos);
    }
    // The test is written as a negation so that a NaN day fails too. The allowed range is
    // kFirstDay to kLastDay.
    if (!(day >= kFirstDay && day <= kLastDay)) Throw(pos, kInvalidArgument);
    return day;
}

Civil CivilOf(double day) {
    // floor drops the time of day. Adding kDayZero shifts the day number into the count
    // CivilFromDays reads. DayNumber and DateAdd subtract kDayZero to go back.
    return CivilFromDays(static_cast<std::int64_t>(std::floor(day)) + kDayZero);
}

// Seconds since midnight of a day number (its fraction), rounded to the second.
long SecondsOf(double day) {
    // Only the fraction counts toward the seconds, rounded to the nearest second.
    long s = std::lround((day - std::floor(day)) * 86400.0);
    // A fraction that rounds up to a whole day is held at 86399. For example, 86399.99 seconds
    // would round to 86400. This keeps the time from rolling into the next day.
    return s >= 86400 ? 86399 : s;
}

double DayNumber(std::int64_t y, std::int64_t m, std::int64_t d, Pos pos) {
    // Months and days out of range carry into the next or previous ones, as DateSerial documents.
    y += (m - 1) >= 0 ? (m - 1) / 12 : -((12 - m) / 12);
    // Month 0 of 2000 gives y 1999 and m 12. Month 13 gives 2001 and 1. Month -11 gives January
    // 1999.
    m = ((m - 1) % 12 + 12) % 12 + 1;
    // The year is checked after the months have carried into it.
    if (y < 100 || y > 9999) Throw(pos, kInvalidArgument);
    // Days are added to the first of the month. Day 0 is the last day of the month before, and day
    // 32 of January is 1 February.
    double day = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m), 1) - kDayZero) + static_cast<double>(d - 1);
    if (!(day >= kFirstDay && day <= kLastDay)) Throw(pos, kInvalidArgument);
    return day;
}

unsigned DaysInMonth(std::int64_t y, unsigned m) {
    // The count is the gap between the first of this month and the first of the next. December
    // wraps to January of the next year. February 2024 gives 29.
    return static_cast<unsigned>(DaysFromCivil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - DaysFromCivil(y, m, 1));
}

Value ArrayFn(std::vector<Value>& args, Pos) {
    // The upper bound is the count less one, so Array() with no arguments gives an empty array
    // whose upper bound is -1. The arguments are moved into the elements.
    Value a = NewArray({static_cast<std::int32_t>(args.size()) - 1}, false);
    a.array->items = std::move(args);
    // Each element's readOnly flag is cleared as it becomes part of the new array.
    for (Value& v : a.array->items) v.readOnly = false;
    return a;
}

Value IsArray(std::vector<Value>& args, Pos) { return Bool(args[0].type == Value::Type::Array); }
Value IsNull(std::vector<Value>& args, Pos) { return Bool(args[0].type == Value::Type::Null); }
Value IsObject(std::vector<Value>& args, Pos) { return Bool(args[0].type == Value::Type::Object); }

Value IsDate(std::vector<Value>& args, Pos) {
    const Value& v = args[0];
    // A String counts only when it parses as a date or time. A number is never a date here, even
    // if it is in range.
    return Bool(v.type == Value::Type::Date || (v.type == Value::Type::String && ParseDateTime(v.text).has_value()));
}

// The language's type codes: vbEmpty 0, vbNull 1, vbLong 3, vbDouble 5, vbDate 7, vbString 8, vbObject 9,
// vbBoolean 11, vbArray + vbVariant 8204.
Value VarType(std::vector<Value>& args, Pos) {
    switch (args[0].type) {
    case Value::Type::Empty: return Value::Long(0);
    case Value::Type::Null: return Value::Long(1);
    case Value::Type::Long: return Value::Long(3);
    case Value::Type::Double: return Value::Long(5);
    case Value::Type::Date: return Value::Long(7);
    case Value::Type::String: return Value::Long(8);
    case Value::Type::Object: return Value::Long(9);
    case Value::Type::Boolean: return Value::Long(11);
    case Value::Type::Array: return Value::Long(8204);
    }
    // Reached only for a type the switch does not list.
    return Value::Long(0);
}

Value CBool(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) Throw(pos, kInvalidNull);
    return Bool(ToBool(args[0], pos));
}

Value CDate(std::vector<Value>& args, Pos pos) {
    // CDate takes the same inputs as every other date argument, and gives the same errors through
    // DayOf.
    return Value::Date(DayOf(args[0], pos));
}

Value CByte(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) Throw(pos, kInvalidNull);
    // nearbyint rounds half to even in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
    // Results outside 0-255 raise Overflow. A Long holds the result, since there is no Byte
    // subtype.
    const double r = std::nearbyint(ToDouble(args[0], pos));
    if (!(r >= 0 && r <= 255)) Throw(pos, "Overflow");
    return Value::Long(static_cast<std::int32_t>(r));
}

// Hex and Oct: the digits of the rounded number; a negative one as its 32-bit two's complement.
Value Radix(std::vector<Value>& args, Pos pos, const char* format) {
    if (args[0].type == Value::Type::Null) return Value::Null();
    // The Long is read as 32 unsigned bits. -1 becomes 4294967295, which Hex prints as FFFFFFFF
    // and Oct as 37777777777.
    const auto n = static_cast<std::uint32_t>(ToLong(args[0], pos));
    // 16 bytes hold the 11 octal digits of the largest value plus the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(n));
    return Value::String(Widen(buf));
}
Value Hex(std::vector<Value>& args, Pos pos) { return Radix(args, pos, "%X"); }
Value Oct(std::vector<Value>& args, Pos pos) { return Radix(args, pos, "%o"); }

Value Fix(std::vector<Value>& args, Pos pos) {
    const Value& v = args[0];
    if (v.type == Value::Type::Null) return Value::Null();
    // Integral values stay Longs. Other values are truncated toward zero, so -2.7 gives -2.
    if (IsIntegral(v)) return Value::Long(ToLong(v, pos));
    return FromDouble(std::trunc(ToDouble(v, pos)), pos);
}

Value Sgn(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) Throw(pos, kInvalidNull);
    const double d = ToDouble(args[0], pos);
    // The result is a Long -1, 0 or 1. NaN fails both comparisons, so it gives 0.
    return Value::Long(d > 0 ? 1 : d < 0 ? -1 : 0);
}

Value Sqr(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) Throw(pos, kInvalidNull);
    const double d = ToDouble(args[0], pos);
    // Negative numbers raise an error rather than give NaN.
    if (d < 0) Throw(pos, kInvalidArgument);
    return Value::Double(std::sqrt(d));
}

Value Exp(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) Throw(pos, kInvalidNull);
    return FromDouble(std::exp(ToDouble(args[0], pos)), pos);
}

Value Log(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) Throw(pos, kInvalidNull);
    const double d = ToDouble(args[0], pos);
    // Zero and negative numbers raise an error.
    if (d <= 0) Throw(pos, kInvalidArgument);
    return Value::Double(std::log(d));
}

// Rnd and Randomize: the language's generator, a 24-bit linear congruence (x = x * 1140671485 + 12820163 modulo
// 2^24, the number x / 2^24), seeded with 327680 in each thread.
thread_local std::uint32_t g_seed = 327680;

Value Rnd(std::vector<Value>& args, Pos pos) {
    if (!args.empty()) {
        if (args[0].type == Value::Type::Null) Throw(pos, kInvalidNull);
        // The argument is narrowed to float before the tests, so a value too small for a float,
        // such as 1e-50, counts as zero.
        const auto f = static_cast<float>(ToDouble(args[0], pos));
        // A zero argument returns the current seed scaled to [0, 1) without advancing it.
        if (f == 0) return Value::Double(static_cast<float>(g_seed) / 16777216.0f);  // the last number again
        if (f < 0) {
            std::uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            // A negative argument reseeds from its float bits folded to 24 bits. The same negative
            // number therefore always restarts the same sequence.
            g_seed = (bits + (bits >> 24)) & 0xFFFFFF;
        }
    }
    // Every call that does not return early advances the seed once. Masking to 24 bits takes the
    // result modulo 2^24. The product wraps modulo 2^32, which keeps its low 24 bits exact.
    g_seed = (g_seed * 1140671485u + 12820163u) & 0xFFFFFF;
    // Dividing by 2^24 (16777216) gives a value from 0 up to, but not including, 1.
    return Value::Double(static_cast<float>(g_seed) / 16777216.0f);
}

Value Randomize(std::vector<Value>& args, Pos pos) {
    double n = 0;
    if (args.empty()) {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        // Without an argument, the seed comes from seconds since midnight UTC of the real-time
        // clock, with the nanoseconds as a fraction.
        n = static_cast<double>(t.tv_sec % 86400) + static_cast<double>(t.tv_nsec) / 1e9;
    } else {
        n = ToDouble(args[0], pos);
    }
    std::uint64_t bits;
    // The double's bits are copied. Only the upper 32 bits are used (sign, exponent and top of the
    // mantissa), folded to 16 bits by XOR of their halves.
    std::memcpy(&bits, &n, sizeof bits);
    auto high = static_cast<std::uint32_t>(bits >> 32);
    high ^= high >> 16;
    // The folded 16 bits replace bits 8-23 of the seed, and the low 8 bits are kept. Randomize
    // with the same number can therefore start different sequences after different Rnd calls.
    g_seed = (g_seed & 0xFF0000FFu) | ((high & 0xFFFFu) << 8);
    // Randomize gives Empty.
    return Value{};
}

Value StrReverse(std::vector<Value>& args, Pos pos) {
    std::u16string s = ToText(args[0], pos);
    // The text is reversed by UTF-16 code units.
    std::reverse(s.begin(), s.end());
    return Value::String(std::move(s));
}

Value LenB(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) return Value::Null();
    // Two bytes are counted per UTF-16 code unit: "abc" gives 6.
    return Value::Long(static_cast<std::int32_t>(2 * ToText(args[0], pos).size()));
}

// Filter(array, match[, include[, compare]]): the elements that hold match (include True, the default) or that
// do not (include False).
Value Filter(std::vector<Value>& args, Pos pos) {
    const Array& a = ArrayOf(args[0], pos);
    // Only one-dimensional arrays are accepted.
    if (a.upper.size() != 1) Throw(pos, kTypeMismatch);
    const bool include = args.size() > 2 ? ToBool(args[2], pos) : true;
    // TextCompare reads argument 3. When it asks for folding, both the match and each element are
    // folded before the search.
    const bool fold = TextCompare(args, 3, pos);
    const std::u16string match = Folded(ToText(args[1], pos), fold);
    std::vector<Value> kept;
    for (const Value& item : a.items) {
        std::u16string text = ToText(item, pos);
        // Elements are kept as their text, so numbers come back as strings. With binary compare,
        // Filter(Array("Apple", "pear", "Plum"), "p") keeps "Apple" and "pear". With include
        // False, it keeps "Plum".
        if ((Folded(text, fold).find(match) != std::u16string::npos) == include) kept.push_back(Value::String(text));
    }
    // When nothing matches, the result is an empty array whose upper bound is -1.
    Value out = NewArray({static_cast<std::int32_t>(kept.size()) - 1}, false);
    out.array->items = std::move(kept);
    return out;
}

// FormatNumber(x[, digits[, leading zero[, parentheses[, grouping]]]]): digits after the point (-1, the default:
// 2), a 0 before the point of a fraction (-1 or -2: yes), negatives in parentheses (0 or -2: no), digits
// grouped by three with "," (-1 or -2: yes).
Value FormatNumber(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) Throw(pos, kInvalidNull);
    const double x = ToDouble(args[0], pos);
    std::int32_t digits = args.size() > 1 ? ToLong(args[1], pos) : -1;
    if (digits == -1) digits = 2;
    // After -1 is replaced by 2, any count below 0 or above 255 raises an error.
    if (digits < 0 || digits > 255) Throw(pos, kInvalidArgument);
    auto tristate = [&](std::size_t at, bool fallback) {
        if (args.size() <= at) return fallback;
        const std::int32_t t = ToLong(args[at], pos);
        // For the three flags, -2 picks the default, 0 means no and any other value means yes.
        return t == -2 ? fallback : t != 0;
    };
    const bool leading = tristate(2, true), parens = tristate(3, false), group = tristate(4, true);
    char buf[400];
    // The absolute value is printed and the sign is added at the end, in either style. printf does
    // the rounding to the given digits.
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(digits), std::fabs(x));
    std::string body = buf;
    std::size_t point = body.find('.');
    std::string whole = body.substr(0, point), fraction = point == std::string::npos ? "" : body.substr(point);
    if (group) {
        // A comma goes in every three digits from the right, and never before the first digit.
        // "1234567" becomes "1,234,567"; "123" stays as it is.
        for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(static_cast<std::size_t>(i), ",");
    }
    // Without the leading zero, 0.5 prints ".50". With 0 digits there is no fraction, so "0"
    // stays.
    if (whole == "0" && !leading && !fraction.empty()) whole.clear();
    std::string text = whole + fraction;
    // The sign is shown only when a nonzero digit was printed. -0.001 with 2 digits prints "0.00"
    // with no sign.
    const bool negative = x < 0 && text.find_first_not_of("0.,") != std::string::npos;
    // -1234.5 with the defaults gives "-1,234.50", or "(1,234.50)" when parentheses are on.
    if (negative) text = parens ? "(" + text + ")" : "-" + text;
    return Value::String(Widen(text));
}

constexpr const char* kMonthNames[] = {"January", "February", "March", "April", "May", "June", "July",
                                       "August", "September", "October", "November", "December"};
constexpr const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Sunday 1 ... Saturday 7 (day number 0, 30 December 1899, was a Saturday).
int WeekdayOf(double day) {
    const auto n = static_cast<std::int64_t>(std::floor(day));
    // Adding 6 puts day 0 at 6, which is Saturday. The double modulo keeps negative days in 0-6.
    // Day 1 gives 1 (Sunday); day -1 gives 6 (Friday).
    return static_cast<int>(((n + 6) % 7 + 7) % 7) + 1;
}

// FormatDateTime(date[, format]): 0 the general form ("12/14/2026 4:12:38 AM"), 1 the long date ("Monday,
// December 14, 2026"), 2 the short date ("12/14/2026"), 3 the long time ("4:12:38 AM"), 4 the short time
// ("04:12").
Value FormatDateTime(std::vector<Value>& args, Pos pos) {
    const double day = DayOf(args[0], pos);
    // The format defaults to 0. Values outside 0-4 reach the default case and raise an error.
    const std::int32_t format = args.size() > 1 ? ToLong(args[1], pos) : 0;
    const Civil c = CivilOf(day);
    const long s = SecondsOf(day);
    char buf[96];
    switch (format) {
    // The general form comes from DateText.
    case 0: return Value::String(DateText(day));
    case 1:
        // WeekdayOf counts from 1 and months count from 1, so both are lowered by one to index the
        // name tables.
        std::snprintf(buf, sizeof buf, "%s, %s %u, %lld", kDayNames[WeekdayOf(day) - 1], kMonthNames[c.month - 1], c.day,
                      static_cast<long long>(c.year));
        break;
    case 2: std::snprintf(buf, sizeof buf, "%u/%u/%lld", c.month, c.day, static_cast<long long>(c.year)); break;
    case 3:
        // Hours 0 and 12 both print as 12. 0 seconds gives "12:00:00 AM", and 45000 seconds gives
        // "12:30:00 PM".
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld %s", s / 3600 % 12 == 0 ? 12 : s / 3600 % 12, s / 60 % 60, s % 60,
                      s < 43200 ? "AM" : "PM");
        break;
    // The short time uses a 24-hour clock with leading zeros, so 4:05 PM prints "16:05".
    case 4: std::snprintf(buf, sizeof buf, "%02ld:%02ld", s / 3600, s / 60 % 60); break;
    default: Throw(pos, kInvalidArgument);
    }
    return Value::String(Widen(buf));
}

Value Month(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) return Value::Null();
    // These date parts pass Null through as Null, where DayOf alone would raise an error.
    return Value::Long(static_cast<std::int32_t>(CivilOf(DayOf(args[0], pos)).month));
}
Value Day(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) return Value::Null();
    return Value::Long(static_cast<std::int32_t>(CivilOf(DayOf(args[0], pos)).day));
}
Value Hour(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) return Value::Null();
    // Hour, Minute and Second all come from the rounded seconds. 23:59:59.6 gives Hour 23 and
    // Second 59, because the seconds are held at 86399.
    return Value::Long(static_cast<std::int32_t>(SecondsOf(DayOf(args[0], pos)) / 3600));
}
Value Minute(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) return Value::Null();
    return Value::Long(static_cast<std::int32_t>(SecondsOf(DayOf(args[0], pos)) / 60 % 60));
}
Value Second(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) return Value::Null();
    return Value::Long(static_cast<std::int32_t>(SecondsOf(DayOf(args[0], pos)) % 60));
}

// Weekday(date[, first day]): 1 for the first day of the week (Sunday unless a day 1-7 is given) ... 7.
Value Weekday(std::vector<Value>& args, Pos pos) {
    if (args[0].type == Value::Type::Null) return Value::Null();
    std::int32_t first = args.size() > 1 ? ToLong(args[1], pos) : 1;
    if (first == 0) first = 1;  // vbUseSystemDayOfWeek: Sunday here
    if (first < 1 || first > 7) Throw(pos, kInvalidArgument);
    // For a Sunday with first day 2 (Monday): (1 - 2 + 7) % 7 + 1 gives 7.
    return Value::Long((WeekdayOf(DayOf(args[0], pos)) - first + 7) % 7 + 1);
}

Value Time(std::vector<Value>&, Pos) {
    const double now = Today(true);
    // Only the fraction of Today(true) is kept, so the result is a time on day 0.
    return Value::Date(now - std::floor(now));
}

// Seconds since midnight (local time), with their fraction.
Value Timer(std::vector<Value>&, Pos) {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    std::tm local{};
    localtime_r(&t.tv_sec, &local);
    // localtime_r turns the seconds into the local clock, and the nanoseconds supply the fraction.
    return Value::Double(local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + t.tv_nsec / 1e9);
}

// The intervals of DateAdd and DateDiff.
enum class Interval { Year, Quarter, Month, Day, Weekday, Week, Hour, Minute, Second };

Interval IntervalOf(const Value& v, Pos pos) {
    static const struct {
        std::u16string_view name;
        Interval interval;
    } kIntervals[] = {{u"yyyy", Interval::Year}, {u"q", Interval::Quarter}, {u"m", Interval::Month},
                      {u"y", Interval::Day},     {u"d", Interval::Day},     {u"w", Interval::Weekday},
                      {u"ww", Interval::Week},   {u"h", Interval::Hour},    {u"n", Interval::Minute},
                      {u"s", Interval::Second}};
    // Key lowers the case, so "YYYY" matches "yyyy". Both "y" and "d" mean days. A name not in the
    // table raises an error.
    const std::u16string key = Key(ToText(v, pos));
    for (const auto& i : kIntervals) {
        if (i.name == key) return i.interval;
    }
    Throw(pos, kInvalidArgument);
}

// DateAdd(interval, number, date): the date moved by number intervals; a month or year that lands past the end
// of its month lands on its last day.
Value DateAdd(std::vector<Value>& args, Pos pos) {
    const Interval interval = IntervalOf(args[0], pos);
    // The interval is checked before the Null test, so a bad interval gives its own error first.
    if (args[1].type == Value::Type::Null || args[2].type == Value::Type::Null) Throw(pos, kInvalidNull);
    // The count is truncated toward zero, so adding 1.9 days adds one day.
    const double n = std::trunc(ToDouble(args[1], pos));
    const double day = DayOf(args[2], pos);
    double out = day;
    switch (interval) {
    case Interval::Year:
    case Interval::Quarter:
    case Interval::Month: {
        const double months = n * (interval == Interval::Year ? 12 : interval == Interval::Quarter ? 3 : 1);
        // The bound of 120000 months (10000 years) keeps the month index arithmetic within range
        // before the year check.
        if (std::fabs(months) > 120000) Throw(pos, kInvalidArgument);
        const Civil c = CivilOf(day);
        // Months are counted from year 0. 31 January 2024 plus one month is index 24289, which is
        // February 2024. The day is then cut to 29.
        std::int64_t index = c.year * 12 + (c.month - 1) + static_cast<std::int64_t>(months);
        const std::int64_t y = index / 12;
        const auto m = static_cast<unsigned>(index % 12 + 1);
        if (y < 100 || y > 9999) Throw(pos, kInvalidArgument);
        const unsigned d = std::min(c.day, DaysInMonth(y, m));
        // The time of day is carried over unchanged.
        out = static_cast<double>(DaysFromCivil(y, m, d) - kDayZero) + (day - std::floor(day));
        break;
    }
    case Interval::Day:
    case Interval::Weekday: out = day + n; break;
    case Interval::Week: out = day + 7 * n; break;
    // Hours, minutes and seconds are added as fractions of a day.
    case Interval::Hour: out = day + n / 24; break;
    case Interval::Minute: out = day + n / 1440; break;
    case Interval::Second: out = day + n / 86400; break;
    }
    // The result must still be a valid date.
    if (!(out >= kFirstDay && out <= kLastDay)) Throw(pos, kInvalidArgument);
    return Value::Date(out);
}

// DateDiff(interval, date1, date2[, first day]): how many interval boundaries lie between the two dates
// (negative when date2 is earlier): years, quarters and months by the calendar, weeks by the first day of the
// week, hours and minutes by the clock.
Value DateDiff(std::vector<Value>& args, Pos pos) {
    const Interval interval = IntervalOf(args[0], pos);
    // Unlike DateAdd, a Null date here gives Null and not an error.
    if (args[1].type == Value::Type::Null || args[2].type == Value::Type::Null) return Value::Null();
    const double a = DayOf(args[1], pos), b = DayOf(args[2], pos);
    const Civil x = CivilOf(a), y = CivilOf(b);
    const auto whole = [](double d) { return static_cast<std::int64_t>(std::floor(d)); };
    // Seconds since day 0 combine the whole days with the rounded seconds of the day.
    const auto seconds = [&](double d) { return whole(d) * 86400 + SecondsOf(d); };
    std::int64_t n = 0;
    switch (interval) {
    case Interval::Year: n = y.year - x.year; break;
    case Interval::Quarter: n = (y.year * 4 + (y.month - 1) / 3) - (x.year * 4 + (x.month - 1) / 3); break;
    // Months are counted by the calendar. 31 January to 1 February is 1, though the dates are one
    // day apart.
    case Interval::Month: n = (y.year * 12 + y.month) - (x.year * 12 + x.month); break;
    case Interval::Day: n = whole(b) - whole(a); break;
    // "w" counts whole spans of seven days, truncated toward zero.
    case Interval::Weekday: n = (whole(b) - whole(a)) / 7; break;
    case Interval::Week: {
        std::int32_t first = args.size() > 3 ? ToLong(args[3], pos) : 1;
        if (first < 1 || first > 7) Throw(pos, kInvalidArgument);
        // start is the day number of the first day of d's week. With first 1 (Sunday): Saturday
        // day 0 starts at -6, and Sunday day 1 starts at 1. From day 0 to day 1 is therefore (1 +
        // 6) / 7, or 1 week.
        const auto start = [&](double d) { return whole(d) - (WeekdayOf(d) - first + 7) % 7; };
        n = (start(b) - start(a)) / 7;
        break;
    }
    // Hours and minutes count the clock boundaries crossed between the two times, worked out from
    // whole seconds.
    case Interval::Hour: n = seconds(b) / 3600 - seconds(a) / 3600; break;
    case Interval::Minute: n = seconds(b) / 60 - seconds(a) / 60; break;
    case Interval::Second: n = seconds(b) - seconds(a); break;
    }
    // The result is a Long when it fits in 32 bits and a Double otherwise.
    return n >= INT32_MIN && n <= INT32_MAX ? Value::Long(static_cast<std::int32_t>(n)) : Value::Double(static_cast<double>(n));
}

// DateSerial(year, month, day): years 0-29 are 2000-2029 and 30-99 1930-1999; months and days out of range
// carry over (month 13 is January of the next year, day 0 the last day of the month before).
Value DateSerial(std::vector<Value>& args, Pos pos) {
    if (AnyNull(args)) Throw(pos, kInvalidNull);
    std::int64_t y = ToLong(args[0], pos);
    // Years 5 and 99 become 2005 and 1999. Years 100 and up, and negative years, are left as they
    // are for DayNumber to check.
    if (y >= 0 && y < 30) y += 2000;
    else if (y >= 30 && y < 100) y += 1900;
    return Value::Date(DayNumber(y, ToLong(args[1], pos), ToLong(args[2], pos), pos));
}

Value ScriptEngine(std::vector<Value>&, Pos) {
    return Value::String(u"VBScript");
}

// Each entry is a lower-case name, the fewest and most arguments, and the function. Filter takes 2
// to 4, and Array takes up to 65536.
constexpr LibraryFunction kLibrary[] = {
    {u"array", 0, 1u << 16, &ArrayFn},
    {u"isarray", 1, 1, &IsArray},
    {u"isnull", 1, 1, &IsNull},
    {u"isobject", 1, 1, &IsObject},
    {u"isdate", 1, 1, &IsDate},
    {u"vartype", 1, 1, &VarType},
    {u"cbool", 1, 1, &CBool},
    {u"cdate", 1, 1, &CDate},
    {u"cbyte", 1, 1, &CByte},
    {u"hex", 1, 1, &Hex},
    {u"oct", 1, 1, &Oct},
    {u"fix", 1, 1, &Fix},
    {u"sgn", 1, 1, &Sgn},
    {u"sqr", 1, 1, &Sqr},
    {u"rnd", 0, 1, &Rnd},
    {u"randomize", 0, 1, &Randomize},
    {u"exp", 1, 1, &Exp},
    {u"log", 1, 1, &Log},
    {u"strreverse", 1, 1, &StrReverse},
    {u"lenb", 1, 1, &LenB},
    {u"filter", 2, 4, &Filter},
    {u"formatnumber", 1, 5, &FormatNumber},
    {u"formatdatetime", 1, 2, &FormatDateTime},
    {u"month", 1, 1, &Month},
    {u"day", 1, 1, &Day},
    {u"hour", 1, 1, &Hour},
    {u"minute", 1, 1, &Minute},
    {u"second", 1, 1, &Second},
    {u"weekday", 1, 2, &Weekday},
    {u"time", 0, 0, &Time},
    {u"timer", 0, 0, &Timer},
    {u"dateadd", 3, 3, &DateAdd},
    {u"datediff", 3, 4, &DateDiff},
    {u"dateserial", 3, 3, &DateSerial},
    {u"scriptengine", 0, 0, &ScriptEngine},
};

}  // namespace

std::span<const LibraryFunction> LibraryFunctions() {
    return kLibrary;
}

// The key must already be lower case, since it is compared exactly with the table. The result is "
// (reason)", ready to append to a message, or empty for any other name.
std::string LeftOutReason(const std::u16string& key) {
    static const struct {
        std::u16string_view name;
        const char* reason;
    } kLeftOut[] = {
        {u"createobject", "left out on purpose: a script reaches the system only through the host's objects"},
        {u"getobject", "left out on purpose: a script reaches the system only through the host's objects"},
        {u"eval", "left out on purpose: a script cannot run text as code"},
        {u"execute", "left out on purpose: a script cannot run text as code"},
        {u"executeglobal", "left out on purpose: a script cannot run text as code"},
    };
    for (const auto& l : kLeftOut) {
        if (l.name == key) return std::string(" (") + l.reason + ")";
    }
    return {};
}

}  // namespace zv::script::vbs

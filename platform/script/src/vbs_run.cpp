// The VBScript engine's evaluator.
#include "vbs_run.h"

#include "engine_base.h"
#include "vbs_stack.h"
#include "vbs_values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <new>

namespace zv::script::vbs {

inline namespace rt {


// The language's numbers of its run-time errors, by the start of their message.
constexpr struct {
    // Matched as a prefix of the thrown message, so "Type mismatch: 'x' is not an array" still
    // maps to 13, and the entry "Object '" gives 424 to messages such as "Object 'x' is not
    // available: ...".
    std::string_view message;
    std::int32_t number;
} kErrorNumbers[] = {
    {"Invalid procedure call or argument", 5}, {"Overflow", 6}, {"Out of memory", 7},
    {"Subscript out of range", 9}, {"This array is fixed or temporarily locked", 10}, {"Division by zero", 11},
    {"Type mismatch", 13}, {"Out of string space", 14}, {"Out of stack space", 28},
    {"Sub or Function not defined", 35}, {"Invalid use of Null", 94}, {"Object required", 424},
    {"Object '", 424}, {"Wrong number of arguments", 450}, {"Object not a collection", 451},
    {"Variable is undefined", 500}, {"Illegal assignment", 501}, {"Name redefined", 1041},
};

// The first entry whose text begins the message wins. Otherwise a message with "no member" in it
// gives 438, and anything else gives 440. For example "'Err' has no member 'Foo'" matches no entry
// but contains "' has no member '", so its number is 438.
std::int32_t ErrorNumber(std::string_view message) {
    for (const auto& e : kErrorNumbers) {
        if (message.substr(0, e.message.size()) == e.message) return e.number;
    }
    if (message.find("' has no member '") != std::string_view::npos) return 438;
    return 440;  // a call of the host's object failed
}

// Err.Raise uses this reverse lookup when it is given no description. Entries ending in a quote
// are only prefixes, so for 424 the loop passes over "Object '" and returns "Object required". A
// number found in no entry gives "Unknown runtime error".
std::string_view MessageOfNumber(std::int32_t number) {
    for (const auto& e : kErrorNumbers) {
        if (e.number == number && e.message.back() != '\'') return e.message;
    }
    return "Unknown runtime error";
}

// Every run-time error raised through here gets its number from the message text alone, and
// Err.Number later shows that number.
[[noreturn]] void Throw(Pos pos, std::string message) {
    std::int32_t number = ErrorNumber(message);
    throw Error{pos, std::move(message), number, u"VBScript runtime error"};
}

// What one procedure's body can take of the depth at most: its blocks and its operators nest kMaxNesting deep
// each.
constexpr int kCallReserve = 2 * kMaxNesting + 10;


std::string Quoted(std::u16string_view name) {
    return "'" + Narrow(name) + "'";
}

// The name an expression was written with, for messages ("IDE.Show").
std::u16string WrittenName(const Expr& e) {
    // Recurses down the object chain. "a.b(1)" is a Call over a Member over a Name and gives
    // u"a.b". A literal, a With or an operator gives empty text.
    switch (e.kind) {
    case Expr::Kind::Name: return e.name;
    case Expr::Kind::Member: return WrittenName(*e.operands[0]) + u"." + e.name;
    case Expr::Kind::Call: return WrittenName(*e.operands[0]);
    default: return {};
    }
}

// Only space and tab count as blanks, so a line end around a number makes ParseNumber fail.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// A number written in text, as conversions read it: blanks around, a sign, digits with one ".", an exponent; or
// "&H" and hex digits.
std::optional<double> ParseNumber(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    // The hex form needs at least one digit after "&H". A bare "&H" falls through to the decimal
    // path and fails there for lack of digits.
    if (s.size() > 2 && s[0] == u'&' && (s[1] == u'h' || s[1] == u'H')) {
        // More than eight hex digits cannot fit in 32 bits, so such text is rejected rather than
        // wrapped.
        if (s.size() > 10) return std::nullopt;
        std::uint32_t v = 0;
        for (char16_t c : s.substr(2)) {
            int d = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                  : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        // Up to four digits are read as a 16-bit signed value and longer ones as 32-bit. So
        // "&HFFFF" gives -1, "&H10000" gives 65536 and "&HFFFFFFFF" gives -1.
        return s.size() <= 6 ? static_cast<double>(static_cast<std::int16_t>(v)) : static_cast<double>(static_cast<std::int32_t>(v));
    }
    // The decimal form is copied to plain ASCII for strtod, which then sees only text already
    // checked character by character.
    std::string ascii;
    std::size_t i = 0;
    // Appends the run of decimal digits starting at i and returns how many there were.
    auto digits = [&] {
        std::size_t n = 0;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
            ascii += static_cast<char>(s[i++]);
            ++n;
        }
        return n;
    };
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ascii += static_cast<char>(s[i++]);
    std::size_t count = digits();
    if (i < s.size() && s[i] == u'.') {
        ascii += '.';
        ++i;
        count += digits();
    }
    // count totals the digits on both sides of the point. So "5." and ".5" read as numbers, while
    // "." or "-" alone do not.
    if (count == 0) return std::nullopt;
    // An exponent needs digits, so "1e" and "1e+" fail.
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        ascii += 'e';
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ascii += static_cast<char>(s[i++]);
        if (digits() == 0) return std::nullopt;
    }
    // Anything left over, such as "1x" or an inner blank as in "1 2", rejects the whole text.
    if (i != s.size()) return std::nullopt;
    double d = std::strtod(ascii.c_str(), nullptr);
    // Text out of range, like "1e999", reads as infinity from strtod and is rejected here. Callers
    // therefore never get an infinite number from text.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// These types keep arithmetic in 32-bit integers. A Double, Date or String operand sends an
// operation to floating point.
bool IsIntegral(const Value& v) {
    return v.type == Value::Type::Empty || v.type == Value::Type::Boolean || v.type == Value::Type::Long;
}

// Null cannot become a number. Empty is 0, True is -1 and a Date is its day number. Text must read
// as a number under ParseNumber, or it is a type mismatch.
double ToDouble(const Value& v, Pos pos) {
    switch (v.type) {
    case Value::Type::Empty: return 0;
    case Value::Type::Null: Throw(pos, kInvalidNull);
    case Value::Type::Boolean: return v.boolean ? -1 : 0;
    case Value::Type::Long: return v.number;
    case Value::Type::Double: return v.real;
    case Value::Type::String:
        if (auto d = ParseNumber(v.text)) return *d;
        Throw(pos, kTypeMismatch);
    case Value::Type::Date: return v.real;
    case Value::Type::Object:
    case Value::Type::Array: break;
    }
    Throw(pos, kTypeMismatch);
}

// Rounds half to even, as the language's conversions do.
std::int32_t ToLong(const Value& v, Pos pos) {
    if (v.type == Value::Type::Long) return v.number;
    double r = std::nearbyint(ToDouble(v, pos));
    // Written as a negated range test so that NaN also counts as Overflow.
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) Throw(pos, "Overflow");
    return static_cast<std::int32_t>(r);
}

Value FromDouble(double d, Pos pos) {
    // An infinity produced by an operation, as from 1E308 * 10, becomes Overflow.
    if (!std::isfinite(d)) Throw(pos, "Overflow");
    return Value::Double(d);
}

// Integer results widen to Double instead of wrapping: 2147483647 + 1 gives the Double 2147483648.
Value FromInt64(std::int64_t n) {
    if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) {
        return Value::Long(static_cast<std::int32_t>(n));
    }
    return Value::Double(static_cast<double>(n));
}

std::u16string FormatDouble(double d) {
    // Also catches -0, which %G would print as "-0".
    if (d == 0) return u"0";
    char buf[40];
    // Fifteen significant digits; %G chooses fixed or exponent form and drops trailing zeros. So
    // 0.1 gives "0.1" and 1E20 gives "1E+20".
    std::snprintf(buf, sizeof buf, "%.15G", d);
    return Widen(buf);
}

// Gives text for operators that need it. Null, objects and arrays are errors here, while
// DisplayText accepts every type.
std::u16string ToText(const Value& v, Pos pos) {
    if (v.type == Value::Type::Null) Throw(pos, kInvalidNull);
    if (v.type == Value::Type::Object || v.type == Value::Type::Array) Throw(pos, kTypeMismatch);
    return DisplayText(v);
}

// Empty and Null are False. Text that is the word true or false, compared through Key, gives that
// value; other text goes by its number. So "0" is False and "abc" is a type mismatch.
bool ToBool(const Value& v, Pos pos) {
    switch (v.type) {
    case Value::Type::Empty:
    case Value::Type::Null: return false;
    case Value::Type::Boolean: return v.boolean;
    case Value::Type::Long: return v.number != 0;
    case Value::Type::Double:
    case Value::Type::Date: return v.real != 0;
    case Value::Type::String: {
        std::u16string key = Key(v.text);
        if (key == u"true") return true;
        if (key == u"false") return false;
        if (auto d = ParseNumber(v.text)) return *d != 0;
        break;
    }
    case Value::Type::Object:
    case Value::Type::Array: break;
    }
    Throw(pos, kTypeMismatch);
}

// The result is Null only when both sides are Null. A single Null side acts as empty text, so "a"
// & Null is "a".
Value Concat(const Value& a, const Value& b, Pos pos) {
    if (a.type == Value::Type::Null && b.type == Value::Type::Null) return Value::Null();
    std::u16string left = a.type == Value::Type::Null ? std::u16string() : ToText(a, pos);
    std::u16string right = b.type == Value::Type::Null ? std::u16string() : ToText(b, pos);
    // The length is checked before the join is built, so an over-long text is never allocated.
    if (left.size() + right.size() > kMaxString) Throw(pos, "Out of string space");
    return Value::String(left + right);
}

// Null on either side makes the whole result Null before any conversion, so Null + "x" is not an
// error.
Value Arithmetic(Op op, const Value& a, const Value& b, Pos pos) {
    if (a.type == Value::Type::Null || b.type == Value::Type::Null) return Value::Null();
    // Only two texts add as text. "1" + 2 goes on to the numeric path and gives 3.
    if (op == Op::Add && a.type == Value::Type::String && b.type == Value::Type::String) return Concat(a, b, pos);
    // A date plus or minus a number of days is a date; one date minus another is the days between them.
    const bool aDate = a.type == Value::Type::Date, bDate = b.type == Value::Type::Date;
    // Date + Date also takes this path. Date − Date does not; it falls to the numeric path below
    // and gives a plain number of days. Example: a Date at day 45000 plus 1.5 is a Date at day
    // 45001.5.
    if ((op == Op::Add && (aDate || bDate)) || (op == Op::Subtract && aDate && !bDate)) {
        double day = ToDouble(a, pos) + (op == Op::Add ? ToDouble(b, pos) : -ToDouble(b, pos));
        // The negated range test also rejects NaN.
        if (!(day >= kFirstDay && day <= kLastDay)) Throw(pos, "Overflow");
        return Value::Date(day);
    }
    switch (op) {
    case Op::Add:
    case Op::Subtract:
    case Op::Multiply:
        // Both operands widen to 64 bits, where the product of two 32-bit values cannot overflow.
        // FromInt64 then decides between Long and Double.
        if (IsIntegral(a) && IsIntegral(b)) {
            std::int64_t x = ToLong(a, pos), y = ToLong(b, pos);
            return FromInt64(op == Op::Add ? x + y : op == Op::Subtract ? x - y : x * y);
        } else {
            double x = ToDouble(a, pos), y = ToDouble(b, pos);
            return FromDouble(op == Op::Add ? x + y : op == Op::Subtract ? x - y : x * y, pos);
        }
    case Op::Divide: {
        double x = ToDouble(a, pos), y = ToDouble(b, pos);
        // Tested after both conversions, so a text divisor that is not a number reports a type
        // mismatch, not division by zero.
        if (y == 0) Throw(pos, "Division by zero");
        return FromDouble(x / y, pos);
    }
    case Op::IntDivide:
    case Op::Mod: {
        std::int64_t x = ToLong(a, pos), y = ToLong(b, pos);
        if (y == 0) Throw(pos, "Division by zero");
        return FromInt64(op == Op::IntDivide ? x / y : x % y);
    }
    case Op::Power: {
        double r = std::pow(ToDouble(a, pos), ToDouble(b, pos));
        // A negative base with a fractional exponent, such as (-8) ^ (1/3), gives NaN and is
        // reported as an invalid argument. An overflow to infinity becomes Overflow in FromDouble.
        if (std::isnan(r)) Throw(pos, kInvalidArgument);
        return FromDouble(r, pos);
    }
    default: break;
    }
    // Reached by any operator that none of the cases above handles.
    Throw(pos, kTypeMismatch);
}

// <0, 0, >0. Numbers compare as numbers, texts as texts (by code unit); a text against a number compares as a
// number when it reads as one, else as text.
int Compare(const Value& a, const Value& b, Pos pos) {
    auto comparable = [](const Value& v) { return v.type != Value::Type::Object && v.type != Value::Type::Array; };
    if (!comparable(a) || !comparable(b)) Throw(pos, kTypeMismatch);
    bool aText = a.type == Value::Type::String, bText = b.type == Value::Type::String;
    auto order = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
    // When neither side is text, Empty, Booleans, numbers and dates compare by their numbers, so
    // True (-1) is less than 0.
    if (!aText && !bText) return order(ToDouble(a, pos), ToDouble(b, pos));
    // Raw code-unit order, which is case-sensitive: "B" sorts before "a".
    if (aText && bText) return a.text.compare(b.text) < 0 ? -1 : a.text == b.text ? 0 : 1;
    const Value& number = aText ? b : a;
    const Value& text = aText ? a : b;
    // Empty against text never reads the text as a number and compares as empty text. So Empty =
    // "" is true and Empty = "0" is false.
    std::optional<double> read = number.type == Value::Type::Empty ? std::nullopt : ParseNumber(text.text);
    int result = 0;
    if (read) {
        // "10" against 9 reads the text as 10 and gives 1. "abc" against 9 instead compares "abc"
        // with "9" as text.
        result = order(*read, ToDouble(number, pos));
    } else {
        std::u16string other = DisplayText(number);
        result = text.text < other ? -1 : text.text == other ? 0 : 1;
    }
    // The result was worked out as text against number, so it is negated when the text was the
    // right operand.
    return aText ? result : -result;
}

// Two Booleans give a Boolean. Any other mix works bitwise on 32-bit integers, where True is -1.
// So True And 3 is -1 & 3 = 3, a Long.
Value Logical(Op op, const Value& a, const Value& b, Pos pos) {
    if (a.type == Value::Type::Null || b.type == Value::Type::Null) return Value::Null();
    if (a.type == Value::Type::Boolean && b.type == Value::Type::Boolean) {
        // Any op that is neither And nor Or is taken as Xor.
        bool r = op == Op::And ? (a.boolean && b.boolean) : op == Op::Or ? (a.boolean || b.boolean) : (a.boolean != b.boolean);
        return Value::Bool(r);
    }
    std::int32_t x = ToLong(a, pos), y = ToLong(b, pos);
    return Value::Long(op == Op::And ? (x & y) : op == Op::Or ? (x | y) : (x ^ y));
}

// Converts a value for a call into the host. A Date goes as its display text, not as a date.
VARIANT ToVariant(const Value& v, Pos pos) {
    switch (v.type) {
    case Value::Type::Empty: return VARIANT{};
    case Value::Type::Null: return VARIANT{VT_NULL};
    case Value::Type::Boolean: return VARIANT::Bool(v.boolean);
    case Value::Type::Long: return VARIANT::Long(v.number);
    case Value::Type::Double: return VARIANT::Double(v.real);
    case Value::Type::String: return VARIANT::String(v.text);
    case Value::Type::Date: return VARIANT::String(DisplayText(v));
    case Value::Type::Object: break;
    case Value::Type::Array: Throw(pos, "Type mismatch: an array cannot be passed to the host");
    }
    Throw(pos, "Type mismatch: an object cannot be passed to the host");
}

Value FromVariant(const VARIANT& v) {
    switch (v.vt) {
    case VT_NULL: return Value::Null();
    case VT_BOOL: return Value::Bool(v.boolVal);
    case VT_I4: return Value::Long(v.lVal);
    case VT_R8: return Value::Double(v.dblVal);
    case VT_BSTR: return Value::String(v.bstrVal);
    default: return Value{};
    }
}

// The language's named constants (message box buttons and answers, line ends).
std::optional<Value> Constant(const std::u16string& key) {
    // Keys are matched exactly, so the caller's key must already be in the lower-case form these
    // names are written in.
    static const struct {
        std::u16string_view name;
        std::int32_t number;
    } kNumbers[] = {
        {u"vbokonly", 0},      {u"vbokcancel", 1},     {u"vbabortretryignore", 2}, {u"vbyesnocancel", 3},
        {u"vbyesno", 4},       {u"vbretrycancel", 5},  {u"vbcritical", 16},        {u"vbquestion", 32},
        {u"vbexclamation", 48}, {u"vbinformation", 64}, {u"vbdefaultbutton1", 0},   {u"vbdefaultbutton2", 256},
        {u"vbdefaultbutton3", 512}, {u"vbok", 1},      {u"vbcancel", 2},           {u"vbabort", 3},
        {u"vbretry", 4},       {u"vbignore", 5},       {u"vbyes", 6},              {u"vbno", 7},
        {u"vbtrue", -1},       {u"vbfalse", 0},        {u"vbbinarycompare", 0},    {u"vbtextcompare", 1},
    };
    static const struct {
        std::u16string_view name;
        std::u16string_view text;
    } kTexts[] = {
        {u"vbcrlf", u"\r\n"}, {u"vbnewline", u"\r\n"}, {u"vbcr", u"\r"}, {u"vblf", u"\n"}, {u"vbtab", u"\t"},
        {u"vbnullstring", u""},
    };
    // Numbers are searched before texts. A name in neither table gives nothing, and EvalName then
    // goes on to the builtins.
    for (const auto& c : kNumbers) {
        if (c.name == key) return Value::Long(c.number);
    }
    for (const auto& c : kTexts) {
        if (c.name == key) return Value::String(std::u16string(c.text));
    }
    return std::nullopt;
}

// Days from 1 January 1970 of a date of the proleptic Gregorian calendar, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so a leap day falls at its end and January and February
    // belong to the year before.
    y -= m <= 2;
    // Splits off whole 400-year eras, rounded toward minus infinity for negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: (153*m'+2)/5 gives the days before month m', with March as
    // month 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Worked example, 1 January 1970: y=1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 +
    // 135080 − 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}


// The inverse of DaysFromCivil. It shifts day 0 back to the March-based origin, splits off
// 400-year eras, then finds the year of the era, the day of the year and the month.
Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days inside the era before dividing by 365.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February are moved back into the civil year that follows the March-based one.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Day 0 of the language's day numbers, 30 December 1899, counted from 1 January 1970.
const std::int64_t kDayZero = DaysFromCivil(1899, 12, 30);


}  // namespace

// "12/14/2026 4:12:38 AM": month/day/year, then the time when there is one; a day number without a date part
// (0 <= n < 1) is the time alone.
std::u16string DateText(double day) {
    // floor keeps the time part non-negative for negative day numbers, so -0.25 is day -1 at
    // 6:00:00 PM.
    double whole = std::floor(day);
    // The time rounds to the nearest second. A fraction that rounds up to 86400 carries into the
    // next day.
    auto seconds = static_cast<long>(std::llround((day - whole) * 86400.0));
    if (seconds >= 86400) {
        seconds -= 86400;
        whole += 1;
    }
    std::string out;
    // The date is written unless the number is a pure time. Day 0 with no time still shows as
    // "12/30/1899".
    if (whole != 0 || seconds == 0) {
        Civil c = CivilFromDays(static_cast<std::int64_t>(whole) + kDayZero);
        out = std::to_string(c.month) + "/" + std::to_string(c.day) + "/" + std::to_string(c.year);
    }
    if (seconds != 0) {
        long h = seconds / 3600, m = seconds / 60 % 60, sec = seconds % 60;
        char buf[32];
        // Hours run on a 12-hour clock: hour 0 prints as 12 AM and hour 12 as 12 PM. Example: 1.5
        // gives "12/31/1899 12:00:00 PM".
        std::snprintf(buf, sizeof buf, "%s%ld:%02ld:%02ld %s", out.empty() ? "" : " ", h % 12 == 0 ? 12 : h % 12, m, sec,
                      h < 12 ? "AM" : "PM");
        out += buf;
    }
    return Widen(out);
}

inline namespace rt {

// A date in text as DateText writes it ("M/D/YYYY") or as "YYYY-MM-DD"; the day number, or nothing.
std::optional<double> ParseDate(std::u16string_view s) {
    std::string ascii = Narrow(s);
    unsigned a = 0, b = 0, c = 0;
    char sep1 = 0, sep2 = 0;
    int used = 0;
    // Needs three unsigned numbers with the same one-character separator between them; %n records
    // where the third number ended. %u skips leading blanks.
    if (std::sscanf(ascii.c_str(), "%u%c%u%c%u%n", &a, &sep1, &b, &sep2, &c, &used) != 5 || sep1 != sep2) {
        return std::nullopt;
    }
    // Only spaces may follow the third number.
    if (ascii.find_first_not_of(' ', static_cast<std::size_t>(used)) != std::string::npos) return std::nullopt;
    unsigned y = c, m = a, d = b;
    // "-" means year-month-day, "/" means month/day/year, and any other separator fails.
    if (sep1 == '-') {
        y = a;
        m = b;
        d = c;
    } else if (sep1 != '/') {
        return std::nullopt;
    }
    // Years below 100 and above 9999 are rejected, as are months and days outside their plain
    // ranges.
    if (m < 1 || m > 12 || d < 1 || d > 31 || y < 100 || y > 9999) return std::nullopt;
    // A round trip catches days past the month's end: 2/30/2023 turns into a day in March and no
    // longer matches.
    Civil back = CivilFromDays(DaysFromCivil(y, m, d));
    if (back.month != m || back.day != d) return std::nullopt;
    // Day numbers count from 30 December 1899, so "1970-01-01" gives 25569.
    return static_cast<double>(DaysFromCivil(y, m, d) - kDayZero);
}

bool AnyNull(const std::vector<Value>& args) {
    for (const Value& v : args) {
        if (v.type == Value::Type::Null) return true;
    }
    return false;
}

// Gives a whole-number argument, rounded as ToLong rounds. A negative result is an invalid
// argument.
std::int32_t Count(const Value& v, Pos pos) {
    std::int32_t n = ToLong(v, pos);
    if (n < 0) Throw(pos, kInvalidArgument);
    return n;
}

}  // namespace

// Every type has a text here, unlike in ToText. Null is "Null", Empty is empty text, an array is
// "Variant()" and an object is its name.
std::u16string DisplayText(const Value& v) {
    switch (v.type) {
    case Value::Type::Empty: return {};
    case Value::Type::Null: return u"Null";
    case Value::Type::Boolean: return v.boolean ? u"True" : u"False";
    case Value::Type::Long: return Widen(std::to_string(v.number));
    case Value::Type::Double: return FormatDouble(v.real);
    case Value::Type::String: return v.text;
    case Value::Type::Object: return Widen(v.objectName);
    case Value::Type::Date: return DateText(v.real);
    case Value::Type::Array: return u"Variant()";
    }
    return {};
}

// Counts the nesting of blocks, expressions and calls in depth_ and throws Out of stack space once
// kMaxDepth is reached. The constructor throws before incrementing, and a guard that fails to
// construct is never destroyed, so the count stays balanced through unwinding.
class Interpreter::Depth {
public:
    Depth(Interpreter& in, Pos pos) : in_(in) {
        if (in_.depth_ >= kMaxDepth) Throw(pos, "Out of stack space");
        ++in_.depth_;
    }
    ~Depth() { --in_.depth_; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;

private:
    Interpreter& in_;
};

// Procedures from each run are added by key and replace any of the same name. Option Explicit,
// once on, stays on for later runs. Run itself resets only frames_ and depth_.
std::optional<RuntimeError> Interpreter::Run(std::shared_ptr<const Program> program) {
    // programs_ keeps each program alive for as long as the interpreter holds it, beyond the
    // caller's pointer.
    programs_.push_back(program);
    if (program->optionExplicit) optionExplicit_ = true;
    for (const auto& proc : program->procedures) procedures_[Key(proc->name)] = proc;
    // Job carries the interpreter, the program and the result through the single void* that
    // RunOnOwnStack passes to the lambda, which captures nothing.
    struct Job {
        Interpreter* self;
        const Program* program;
        std::optional<RuntimeError> failure;
    } job{this, program.get(), std::nullopt};
    // The run takes a stack of its own (vbs_stack.h), so its depth does not depend on the caller's stack.
    bool ran = RunOnOwnStack(kRunStackSize, [](void* p) {
        auto* j = static_cast<Job*>(p);
        j->failure = j->self->RunMain(*j->program);
    }, &job);
    // A false return from RunOnOwnStack is reported as Out of memory at the last statement
    // position.
    if (!ran) job.failure = RuntimeError{current_, "Out of memory"};
    // Reset so that the next run starts at global scope with zero depth, whatever happened in this
    // one.
    frames_.clear();
    depth_ = 0;
    return job.failure;
}

// Being noexcept with a catch-all, this function lets no exception leave it while it runs on the
// separate stack. Every failure becomes a RuntimeError value.
std::optional<RuntimeError> Interpreter::RunMain(const Program& program) noexcept {
    try {
        ExecBlock(program.main);
    } catch (const Error& e) {
        return RuntimeError{e.pos, e.message};
    } catch (const std::bad_alloc&) {
        return RuntimeError{current_, "Out of memory"};
    } catch (...) {
        return RuntimeError{current_, "Unexpected error"};
    }
    return std::nullopt;
}

Interpreter::Flow Interpreter::ExecBlock(const Block& block) {
    // Each nested block counts toward the depth limit.
    Depth depth(*this, current_);
    for (const Stmt& s : block) {
        Flow flow = Flow::Normal;
        if (!ResumeNext()) {
            // No handler is in force for this statement (only a statement of this procedure can put one in force),
            // so an error passes through on its way out without being caught and thrown again at every level.
            flow = Exec(s);
        } else {
            try {
                flow = Exec(s);
            } catch (const Error& e) {
                // With On Error Resume Next in force in the procedure running this block, an error (here or in
                // what it called) ends only the statement: Err tells of it and the next statement runs.
                if (!ResumeNext()) throw;
                // Err takes the error's number, its message as text and its source, replacing any
                // earlier error.
                err_ = ErrState{e.number, Widen(e.message), e.source};
                // Skips the flow check, so the failed statement counts as having run normally.
                continue;
            }
        }
        // An Exit ends this block and is passed up to the statement that handles it.
        if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
}

Interpreter::Flow Interpreter::Exec(const Stmt& s) {
    // Recorded first so that errors with no position of their own, such as Out of memory or
    // Unexpected error, point at this statement.
    current_ = s.pos;
    switch (s.kind) {
    case Stmt::Kind::Dim:
        ExecDim(s);
        break;
    case Stmt::Kind::ReDim:
        ExecReDim(s);
        break;
    case Stmt::Kind::Const:
        ExecConst(s);
        break;
    case Stmt::Kind::Assign:
        // An assignment takes one of three forms: a property put on an object, a store into an
        // array element, or a store into a variable. For a variable, the in-place append of
        // AppendInPlace is tried first.
        if (s.target->kind == Expr::Kind::Member) {
            PutMember(*s.target, Eval(*s.value));
        } else if (s.target->kind == Expr::Kind::Call) {
            AssignElement(*s.target, Eval(*s.value));
        } else if (!AppendInPlace(*s.target, *s.value)) {
            Assign(s.target->name, s.target->pos, Eval(*s.value));
        }
        break;
    case Stmt::Kind::Select:
        return ExecSelect(s);
    case Stmt::Kind::ForEach:
        return ExecForEach(s);
    case Stmt::Kind::OnError:
        // Both forms of On Error also clear Err.
        ResumeNext() = s.resumeNext;
        err_ = ErrState{};
        break;
    case Stmt::Kind::With: {
        // The With value is evaluated once. Pop removes it even when the body throws or exits.
        withs_.push_back(Eval(*s.value));
        struct Pop {
            std::vector<Value>& withs;
            ~Pop() { withs.pop_back(); }
        } pop{withs_};
        return ExecBlock(s.body);
    }
    case Stmt::Kind::Call:
        // A call statement with arguments arrives as a Call expression whose first operand is the
        // callee and whose other operands are the arguments.
        if (s.target->kind == Expr::Kind::Call) {
            EvalCall(*s.target->operands[0], std::span(s.target->operands).subspan(1));
        } else {
            // The call is made for its effects, and its result is dropped.
            EvalCall(*s.target, {});
        }
        break;
    case Stmt::Kind::If:
        for (const Branch& branch : s.branches) {
            // The first branch whose condition is true runs. A branch without a condition is the
            // Else and always runs when reached.
            if (!branch.condition || Test(*branch.condition)) return ExecBlock(branch.body);
        }
        break;
    case Stmt::Kind::For:
        return ExecFor(s);
    case Stmt::Kind::Do:
    case Stmt::Kind::While:
        return ExecLoop(s);
    case Stmt::Kind::Exit:
        // Exit hands a Flow back through the enclosing blocks until ExecFor, ExecLoop or
        // CallProcedure stops it.
        switch (s.exit) {
        case ExitKind::Sub: return Flow::ExitSub;
        case ExitKind::Function: return Flow::ExitFunction;
        case ExitKind::For: return Flow::ExitFor;
        case ExitKind::Do: return Flow::ExitDo;
        case ExitKind::None: break;
        }
        break;
    }
    return Flow::Normal;
}

Interpreter::Flow Interpreter::ExecFor(const Stmt& s) {
    const auto& [name, pos] = s.names[0];
    // Start and step keep Long or Double as their type. Empty and Boolean become Long; text and
    // dates become Double.
    auto number = [](const Value& v, Pos at) {
        if (v.type == Value::Type::Long || v.type == Value::Type::Double) return v;
        if (IsIntegral(v)) return Value::Long(ToLong(v, at));
        return Value::Double(ToDouble(v, at));
    };
    Value start = number(Eval(*s.value), s.value->pos);
    // The limit and the step are evaluated once, before the first pass.
    double limit = ToDouble(Eval(*s.limit), s.limit->pos);
    Value step = s.step ? number(Eval(*s.step), s.step->pos) : Value::Long(1);
    // The direction comes from the step's sign, and a step of 0 counts as upward.
    bool upwards = ToDouble(step, pos) >= 0;
    std::u16string key = Key(name);
    Assign(name, pos, start);
    for (;;) {
        // The counter is looked up by name on every pass, so the body may assign it and the loop
        // follows the new value. A counter that is no longer found reads as 0.
        Slot counter = FindVariable(key);
        double at = ToDouble(counter ? *counter : Value{}, pos);
        // Example: For i = 1 To 3 runs with i = 1, 2 and 3, then stops when i becomes 4, which i
        // keeps afterwards.
        if (upwards ? at > limit : at < limit) break;
        Flow flow = ExecBlock(s.body);
        if (flow == Flow::ExitFor) break;
        if (flow != Flow::Normal) return flow;
        counter = FindVariable(key);
        // The step is added through Arithmetic, so a Long counter stays Long until it leaves the
        // 32-bit range and becomes a Double.
        Assign(name, pos, Arithmetic(Op::Add, counter ? *counter : Value{}, step, pos));
    }
    return Flow::Normal;
}

Interpreter::Flow Interpreter::ExecForEach(const Stmt& s) {
    const auto& [name, pos] = s.names[0];
    Value collection = Eval(*s.value);
    // Only arrays can be walked; a host object is not a collection here.
    if (collection.type != Value::Type::Array) Throw(s.value->pos, "Object not a collection");
    // The loop runs over the elements as they were when it started.
    const std::vector<Value> items = collection.array->items;
    // A multi-dimensional array is walked in storage order, with the last subscript changing
    // fastest.
    for (const Value& item : items) {
        Assign(name, pos, item);
        // ExitFor ends only this loop; any other Exit goes on outward.
        Flow flow = ExecBlock(s.body);
        if (flow == Flow::ExitFor) break;
        if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
}

Interpreter::Flow Interpreter::ExecSelect(const Stmt& s) {
    Value subject = Eval(*s.value);
    for (const Branch& branch : s.branches) {
        // A branch with no values is Case Else and matches whenever it is reached.
        bool match = branch.values.empty();
        for (const ExprPtr& value : branch.values) {
            // Values are evaluated in order, and only until one of them matches.
            Value v = Eval(*value);
            // Null on either side never matches and is kept away from Compare, where it would
            // raise an error.
            if (subject.type != Value::Type::Null && v.type != Value::Type::Null && Compare(subject, v, value->pos) == 0) {
                match = true;
                break;
            }
        }
        if (match) return ExecBlock(branch.body);
    }
    return Flow::Normal;
}

inline namespace rt {

// The upper bounds of an array from their expressions: each at least -1 (an empty dimension), the element count
// within reason.
std::vector<std::int32_t> Bounds(const std::vector<std::int32_t>& upper, Pos pos) {
    std::size_t count = 1;
    for (std::int32_t u : upper) {
        // -1 is allowed and makes a dimension with no elements.
        if (u < -1) Throw(pos, "Subscript out of range");
        count *= static_cast<std::size_t>(u + 1);
        // The cap is checked after each factor, so the running product stays small. Dim a(4095,
        // 4095) holds 4096 × 4096 = 2^24 elements and passes; a(4096, 4095) does not.
        if (count > (std::size_t{1} << 24)) Throw(pos, "Out of memory");
    }
    return upper;
}

// No dimensions means no elements. Otherwise the count is the product of the sizes, so upper
// bounds {2, 3} give 3 × 4 = 12.
std::size_t ElementCount(const std::vector<std::int32_t>& upper) {
    std::size_t count = upper.empty() ? 0 : 1;
    for (std::int32_t u : upper) count *= static_cast<std::size_t>(u + 1);
    return count;
}

// fixed marks an array declared with bounds in Dim; ReDim refuses to resize such an array.
Value NewArray(std::vector<std::int32_t> upper, bool fixed) {
    Value v;
    v.type = Value::Type::Array;
    v.array = std::make_shared<Array>();
    v.array->items.resize(ElementCount(upper));
    v.array->upper = std::move(upper);
    v.array->fixed = fixed;
    return v;
}

// A value as a variable takes it: an array is copied (arrays are values), a constant's mark is dropped.
Value Stored(Value v) {
    // Dropping the mark makes a constant's value, once copied into a variable, writable.
    v.readOnly = false;
    if (v.type == Value::Type::Array) {
        // Each variable gets its own array. Assigning one array variable to another and then
        // writing an element changes only one of them.
        auto copy = std::make_shared<Array>(*v.array);
        // A copy of a fixed array is dynamic and can be ReDim'd.
        copy->fixed = false;
        v.array = std::move(copy);
    }
    return v;
}

}  // namespace

void Interpreter::ExecDim(const Stmt& s) {
    for (const Declared& d : s.declared) {
        // Declare leaves an existing variable of the same scope as it is, so a plain Dim of an
        // existing name keeps its value.
        Declare(d.name, d.pos);
        if (!d.array) continue;
        std::vector<std::int32_t> upper;
        // The bounds are evaluated after the name is declared.
        for (const ExprPtr& b : d.bounds) upper.push_back(ToLong(Eval(*b), b->pos));
        Slot slot = FindVariable(Key(d.name));
        // Lets a pending in-place append keep the text this variable held before it is replaced.
        BeforeWrite(*slot, false);
        *slot = NewArray(Bounds(upper, d.pos), !upper.empty());
    }
}

void Interpreter::ExecReDim(const Stmt& s) {
    for (const Declared& d : s.declared) {
        std::vector<std::int32_t> upper;
        // All bounds are evaluated before the variable is looked up. ReDim of an unknown name
        // declares it.
        for (const ExprPtr& b : d.bounds) upper.push_back(ToLong(Eval(*b), b->pos));
        upper = Bounds(upper, d.pos);
        std::u16string key = Key(d.name);
        Slot slot = FindVariable(key);
        if (!slot) {
            Declare(d.name, d.pos);
            slot = FindVariable(key);
        }
        // Constants and arrays fixed by Dim cannot be redimensioned.
        if (slot->readOnly) Throw(d.pos, "Illegal assignment: " + Quoted(d.name));
        if (slot->type == Value::Type::Array && slot->array->fixed) {
            Throw(d.pos, "This array is fixed or temporarily locked");
        }
        Value fresh = NewArray(upper, false);
        // Without Preserve, or when the old value is not an array with dimensions, the new array
        // starts with every element Empty.
        if (s.preserve && slot->type == Value::Type::Array && !slot->array->upper.empty()) {
            const Array& old = *slot->array;
            // Preserve keeps the elements; only the last dimension may change its size.
            if (old.upper.size() != upper.size() ||
                !std::equal(upper.begin(), upper.end() - 1, old.upper.begin())) {
                Throw(d.pos, "Subscript out of range");
            }
            // Elements are stored with the last subscript changing fastest, so each row is one run
            // of the last dimension. Copying row by row keeps each element at the same subscripts.
            std::size_t oldLast = static_cast<std::size_t>(old.upper.back() + 1);
            std::size_t newLast = static_cast<std::size_t>(upper.back() + 1);
            // newLast is 0 only for a last bound of -1, and the fresh array then has no elements
            // to fill.
            std::size_t rows = newLast == 0 ? 0 : fresh.array->items.size() / newLast;
            for (std::size_t r = 0; r < rows; ++r) {
                for (std::size_t c = 0; c < std::min(oldLast, newLast); ++c) {
                    // Example: old bounds (1, 2) and new bounds (1, 4) give rows = 10 / 5 = 2, and
                    // a(1, 2) moves from index 1×3+2 = 5 to index 1×5+2 = 7.
                    fresh.array->items[r * newLast + c] = old.items[r * oldLast + c];
                }
            }
        }
        BeforeWrite(*slot, false);
        *slot = std::move(fresh);
    }
}

void Interpreter::ExecConst(const Stmt& s) {
    for (const Declared& d : s.declared) {
        // The value is evaluated before the name is checked.
        Value v = Stored(Eval(*d.value));
        std::u16string key = Key(d.name);
        auto& scope = frames_.empty() ? globals_ : frames_.back().locals;
        // A constant may not reuse a name already in the same scope, nor a fixed name. A local
        // constant may still share a global's name.
        if (IsFixedName(key) || scope.count(key) != 0) Throw(d.pos, "Name redefined: " + Quoted(d.name));
        // The readOnly mark makes Assign, ReDim, AssignElement and AppendInPlace refuse the name.
        // EvalName clears the mark on the value it hands out.
        v.readOnly = true;
        scope[key] = std::make_shared<Value>(std::move(v));
    }
}

Value& Interpreter::Element(Value& array, std::span<const ExprPtr> subscripts, Pos pos) {
    // A second owner keeps the array alive while the subscripts run code that might replace the
    // variable's array.
    const std::shared_ptr<Array> held = array.array;
    const Array& a = *held;
    if (subscripts.size() != a.upper.size()) Throw(pos, "Subscript out of range");
    std::size_t index = 0;
    for (std::size_t i = 0; i < subscripts.size(); ++i) {
        std::int32_t n = ToLong(Eval(*subscripts[i]), subscripts[i]->pos);
        // Each subscript must lie between 0 and its dimension's upper bound.
        if (n < 0 || n > a.upper[i]) Throw(subscripts[i]->pos, "Subscript out of range");
        // Row-major index: with bounds (1, 2), a(1, 2) is (0×2+1)×3+2 = 5.
        index = index * static_cast<std::size_t>(a.upper[i] + 1) + static_cast<std::size_t>(n);
    }
    // The subscripts may have run code that changed the variable: the element is looked up only now.
    if (array.type != Value::Type::Array || array.array != held) Throw(pos, "Subscript out of range");
    return array.array->items[index];
}

void Interpreter::AssignElement(const Expr& target, Value value) {
    const Expr& callee = *target.operands[0];
    Slot slot = FindVariable(Key(callee.name));
    // Writing an element of something that is not an array is a type mismatch. Under Option
    // Explicit, an unknown name is reported as undefined instead.
    if (!slot || slot->type != Value::Type::Array) {
        if (!slot && optionExplicit_) Throw(callee.pos, "Variable is undefined: " + Quoted(callee.name));
        Throw(callee.pos, "Type mismatch: " + Quoted(callee.name) + " is not an array");
    }
    if (slot->readOnly) Throw(callee.pos, "Illegal assignment: " + Quoted(callee.name));
    Slot keep = slot;  // the array stays alive while its subscripts are worked out
    // Stored copies an array value being placed into an element, so the element never shares that
    // array with a variable.
    Element(*keep, std::span(target.operands).subspan(1), callee.pos) = Stored(std::move(value));
}

// Err.Number, Err.Description, Err.Source, Err.Clear, Err.Raise number[, source[, description]].
Value Interpreter::ErrMember(const Expr& member, std::span<const ExprPtr> args) {
    std::u16string key = Key(member.name);
    std::vector<Value> values;
    // All arguments are evaluated before the member is chosen or the argument count is checked.
    for (const ExprPtr& arg : args) values.push_back(Eval(*arg));
    auto arity = [&](std::size_t low, std::size_t high) {
        if (values.size() < low || values.size() > high) {
            Throw(member.pos, "Wrong number of arguments or invalid property assignment: 'Err." + Narrow(member.name) + "'");
        }
    };
    if (key == u"number") {
        arity(0, 0);
        return Value::Long(err_.number);
    }
    if (key == u"description") {
        arity(0, 0);
        return Value::String(err_.description);
    }
    if (key == u"source") {
        arity(0, 0);
        return Value::String(err_.source);
    }
    if (key == u"clear") {
        arity(0, 0);
        err_ = ErrState{};
        return Value{};
    }
    if (key == u"raise") {
        arity(1, 3);
        std::int32_t number = ToLong(values[0], member.pos);
        // Error numbers outside 1 to 65535 are an invalid argument.
        if (number <= 0 || number > 65535) Throw(member.pos, kInvalidArgument);
        // Empty arguments count as not given, and a missing source stays empty text.
        std::u16string source = values.size() > 1 && values[1].type != Value::Type::Empty ? ToText(values[1], member.pos) : u"";
        // Without a description, the text comes from MessageOfNumber: Err.Raise 11 gets "Division
        // by zero", and an unlisted number gets "Unknown runtime error".
        std::string description = values.size() > 2 && values[2].type != Value::Type::Empty
                                      ? Narrow(ToText(values[2], member.pos))
                                      : std::string(MessageOfNumber(number));
        // Thrown directly rather than through Throw, so the given number is kept instead of being
        // derived from the text.
        throw Error{member.pos, std::move(description), number, std::move(source)};
    }
    Throw(member.pos, "'Err' has no member " + Quoted(member.name));
}

Interpreter::Flow Interpreter::ExecLoop(const Stmt& s) {
    // until flips the sense of the test: Do Until stops when the condition is true, Do While when
    // it is false.
    auto test = [&] { return Test(*s.condition) != s.until; };
    for (;;) {
        // A condition written at the start is tested at the top. A loop with no condition repeats
        // until an Exit or an error.
        if (s.condition && !s.conditionAtEnd && !test()) break;
        Flow flow = ExecBlock(s.body);
        // Only a Do consumes Exit Do. A While loop passes it outward to an enclosing Do.
        if (s.kind == Stmt::Kind::Do && flow == Flow::ExitDo) break;
        if (flow != Flow::Normal) return flow;
        // A condition written at the end lets the body run at least once.
        if (s.condition && s.conditionAtEnd && !test()) break;
    }
    return Flow::Normal;
}

// "s = s & a & b" appends to the text s holds where it is: building a text piece by piece then takes time in
// proportion to its length, not to its square. Only when what is appended cannot change s (no call of a
// procedure or an object's member), so that the result is the one the plain assignment gives.
bool Interpreter::AppendInPlace(const Expr& target, const Expr& value) {
    if (value.kind != Expr::Kind::Binary || value.op != Op::Concat) return false;
    std::vector<const Expr*> pieces;  // right operands, the innermost first
    const Expr* e = &value;
    // The chain nests to the left: "s & a & b" is ((s & a) & b). Walking down operands[0] reaches
    // s last, and inserting at the front leaves pieces as [a, b].
    while (e->kind == Expr::Kind::Binary && e->op == Op::Concat) {
        pieces.insert(pieces.begin(), e->operands[1].get());
        e = e->operands[0].get();
    }
    // Goes ahead only when the leftmost operand is the very variable being assigned, compared by
    // key.
    if (e->kind != Expr::Kind::Name || Key(e->name) != Key(target.name)) return false;
    Slot slot = FindVariable(Key(target.name));
    // An absent variable, a variable not holding text or a constant goes through the plain
    // assignment instead.
    if (!slot || slot->type != Value::Type::String || slot->readOnly) return false;
    // What is appended may call a procedure or a member that writes the variable: the text it held is then kept
    // (BeforeWrite) and the result is built on it, as the plain assignment would (its left operand is read first).
    bool mayWrite = false;
    // One piece that might write a variable is enough to take the guarded path.
    for (const Expr* piece : pieces) mayWrite = mayWrite || !CannotAssign(*piece);
    std::vector<Value> values;
    values.reserve(pieces.size());
    std::optional<std::u16string> overwritten;
    if (mayWrite) {
        // Registers the slot so that BeforeWrite saves its text if a piece writes the variable.
        // Pop removes the entry even when a piece throws.
        pending_.push_back({slot.get(), std::nullopt});
        struct Pop {
            std::vector<PendingAppend>& pending;
            ~Pop() { pending.pop_back(); }
        } pop{pending_};
        for (const Expr* piece : pieces) values.push_back(Eval(*piece));
        // saved holds a value only if a write happened while the pieces were evaluated.
        overwritten = std::move(pending_.back().saved);
    } else {
        for (const Expr* piece : pieces) values.push_back(Eval(*piece));
    }
    // Rebuilds the result with Concat on the saved text, exactly as the plain assignment would,
    // and stores it through Assign.
    if (overwritten) {
        Value joined = Value::String(std::move(*overwritten));
        for (const Value& v : values) joined = Concat(joined, v, value.pos);
        Assign(target.name, target.pos, std::move(joined));
        return true;
    }
    // Lets any outer pending append on this same variable keep a copy of its text before it grows.
    BeforeWrite(*slot, true);
    // The final length is worked out before the text is touched, so a piece that is an object or
    // array, or an over-long result, fails with the variable unchanged. Example: "ab" & 1 & "c"
    // needs 2 + 1 + 1 = 4.
    std::size_t length = slot->text.size();
    for (const Value& v : values) {
        if (v.type != Value::Type::Null) length += ToText(v, value.pos).size();
    }
    if (length > kMaxString) Throw(value.pos, "Out of string space");
    for (const Value& v : values) {
        // Null pieces add nothing, as in Concat.
        if (v.type == Value::Type::String) {
            slot->text += v.text;
        } else if (v.type != Value::Type::Null) {
            slot->text += ToText(v, value.pos);
        }
    }
    return true;
}

// Whether evaluating e can assign no variable: literals, variables, constants, operators and built-in functions
// over such operands.
bool Interpreter::CannotAssign(const Expr& e) {
    switch (e.kind) {
    case Expr::Kind::Literal: return true;
    case Expr::Kind::Name: {
        std::u16string key = Key(e.name);
        // A variable or a language constant runs no code. A procedure named without parentheses
        // does run code, and any other name, such as a host object or a builtin named alone, is
        // treated as possibly writing.
        return FindVariable(key) != nullptr || (procedures_.count(key) == 0 && Constant(key).has_value());
    }
    case Expr::Kind::Unary:
    case Expr::Kind::Binary:
        for (const ExprPtr& operand : e.operands) {
            if (!CannotAssign(*operand)) return false;
        }
        return true;
    case Expr::Kind::Call: {
        const Expr& callee = *e.operands[0];
        // Calls through members, calls of call results and other such callees count as possibly
        // writing.
        if (callee.kind != Expr::Kind::Name) return false;
        std::u16string key = Key(callee.name);
        // A procedure, an array variable or a name that is not a builtin counts as possibly
        // writing. Only builtins over harmless arguments pass.
        if (procedures_.count(key) != 0 || FindVariable(key) || FindBuiltin(key) == nullptr) return false;
        for (std::size_t i = 1; i < e.operands.size(); ++i) {
            if (!CannotAssign(*e.operands[i])) return false;
        }
        return true;
    }
    default: return false;
    }
}

// Conditions go through ToBool, so Empty and Null count as False and text such as "abc" is a type
// mismatch.
bool Interpreter::Test(const Expr& condition) {
    return ToBool(Eval(condition), condition.pos);
}

Value Interpreter::Eval(const Expr& e) {
    // Each expression level counts toward the depth limit.
    Depth depth(*this, e.pos);
    switch (e.kind) {
    case Expr::Kind::Literal:
        return e.value;
    case Expr::Kind::Name:
        return EvalName(e);
    case Expr::Kind::Member:
        return CallMember(e, {});
    case Expr::Kind::With:
        // Gives the value of the innermost With.
        if (withs_.empty()) Throw(e.pos, "Object required: 'With'");
        return withs_.back();
    case Expr::Kind::Call:
        return EvalCall(*e.operands[0], std::span(e.operands).subspan(1));
    case Expr::Kind::Unary: {
        Value v = Eval(*e.operands[0]);
        // Both Not and negation keep Null as Null.
        if (v.type == Value::Type::Null) return v;
        if (e.op == Op::Not) {
            if (v.type == Value::Type::Boolean) return Value::Bool(!v.boolean);
            // Not on anything other than a Boolean is a bitwise complement: Not 0 is -1 and Not 5
            // is -6.
            return Value::Long(~ToLong(v, e.pos));
        }
        // Negated in 64 bits, so -(-2147483648) becomes the Double 2147483648 instead of wrapping.
        if (IsIntegral(v)) return FromInt64(-static_cast<std::int64_t>(ToLong(v, e.pos)));
        return Value::Double(-ToDouble(v, e.pos));
    }
    case Expr::Kind::Binary: {
        // Both operands are evaluated, the left one first, for every operator, so And and Or do
        // not short-circuit.
        Value a = Eval(*e.operands[0]);
        Value b = Eval(*e.operands[1]);
        switch (e.op) {
        case Op::Concat: return Concat(a, b, e.pos);
        case Op::And:
        case Op::Or:
        case Op::Xor: return Logical(e.op, a, b, e.pos);
        case Op::Is:
            if (a.type != Value::Type::Object || b.type != Value::Type::Object) Throw(e.pos, "Object required");
            // Is compares the identity of the two objects' pointers, not their contents.
            return Value::Bool(a.object.get() == b.object.get());
        case Op::Equal:
        case Op::NotEqual:
        case Op::Less:
        case Op::Greater:
        case Op::LessEqual:
        case Op::GreaterEqual: {
            // Any comparison with Null is Null, which ToBool treats as False in a condition.
            if (a.type == Value::Type::Null || b.type == Value::Type::Null) return Value::Null();
            int c = Compare(a, b, e.pos);
            bool r = e.op == Op::Equal ? c == 0 : e.op == Op::NotEqual ? c != 0 : e.op == Op::Less ? c < 0
                   : e.op == Op::Greater ? c > 0 : e.op == Op::LessEqual ? c <= 0 : c >= 0;
            return Value::Bool(r);
        }
        default: return Arithmetic(e.op, a, b, e.pos);
        }
    }
    }
    return Value{};
}

Value Interpreter::EvalName(const Expr& e) {
    std::u16string key = Key(e.name);
    // Variables are searched first, so a variable hides a host object, procedure or constant of
    // the same name.
    if (Slot slot = FindVariable(key)) {
        Value v = *slot;
        // The copy handed out is never read-only, so storing it elsewhere makes an ordinary
        // variable.
        v.readOnly = false;
        return v;
    }
    Value object;
    std::string why;
    // Host objects come next. A host object that exists but cannot be had now is an error carrying
    // the host's reason.
    switch (host_.FindItem(key, object, why)) {
    case Host::Item::Found: return object;
    case Host::Item::Unavailable: Throw(e.pos, "Object " + Quoted(e.name) + " is not available: " + why);
    case Host::Item::None: break;
    }
    // A procedure named alone is called with no arguments.
    if (auto it = procedures_.find(key); it != procedures_.end()) return CallProcedure(*it->second, {}, e.pos);
    if (std::optional<Value> constant = Constant(key)) return *constant;
    if (const Builtin* builtin = FindBuiltin(key)) return CallBuiltin(*builtin, {}, e);
    // Err on its own reads as Err.Number.
    if (key == u"err") return Value::Long(err_.number);
    // A name with a non-empty LeftOutReason is reported as not defined, with that reason, even
    // without Option Explicit.
    if (!LeftOutReason(key).empty()) Throw(e.pos, "Sub or Function not defined: " + Quoted(e.name) + LeftOutReason(key));
    // Any other unknown name is Empty, unless Option Explicit is on.
    if (optionExplicit_) Throw(e.pos, "Variable is undefined: " + Quoted(e.name));
    return Value{};
}

Value Interpreter::EvalCall(const Expr& callee, std::span<const ExprPtr> args) {
    if (callee.kind == Expr::Kind::Member) return CallMember(callee, args);
    if (callee.kind == Expr::Kind::Call) {
        // An element of the array that a call gives.
        Value array = Eval(callee);
        // In "f(1)(2)", the result of the inner call must be an array, and it is indexed by the
        // outer arguments.
        if (array.type != Value::Type::Array) Throw(callee.pos, kTypeMismatch);
        // Element works on the local copy, which shares the array the call returned.
        return Element(array, args, callee.pos);
    }
    std::u16string key = Key(callee.name);
    // An array variable with arguments is read as one of its elements.
    if (Slot slot = FindVariable(key); slot && slot->type == Value::Type::Array) {
        Slot keep = slot;
        Value v = Element(*keep, args, callee.pos);
        v.readOnly = false;
        return v;
    }
    if (auto it = procedures_.find(key); it != procedures_.end()) return CallProcedure(*it->second, args, callee.pos);
    // Erase is handled here because it needs the variable itself, not its value.
    if (key == u"erase") return Erase(callee, args);
    if (const Builtin* builtin = FindBuiltin(key)) return CallBuiltin(*builtin, args, callee);
    Value ignored;
    std::string why;
    // A name that exists but cannot be called gets a type mismatch rather than not defined.
    if (FindVariable(key) || Constant(key) || host_.FindItem(key, ignored, why) != Host::Item::None) {
        Throw(callee.pos, "Type mismatch: " + Quoted(callee.name) + " is not a procedure");
    }
    Throw(callee.pos, "Sub or Function not defined: " + Quoted(callee.name) + LeftOutReason(key));
}

// Erase a: a fixed array's elements become Empty; a dynamic array loses its elements and its dimensions.
Value Interpreter::Erase(const Expr& callee, std::span<const ExprPtr> args) {
    if (args.size() != 1) Throw(callee.pos, "Wrong number of arguments or invalid property assignment: 'Erase'");
    const Expr& target = *args[0];
    // Only a plain variable name can be erased.
    Slot slot = target.kind == Expr::Kind::Name ? FindVariable(Key(target.name)) : nullptr;
    if (!slot || slot->type != Value::Type::Array) Throw(target.pos, kTypeMismatch);
    if (slot->array->fixed) {
        // A fresh Array replaces the shared one, so other values still holding the old array keep
        // their elements.
        auto fresh = std::make_shared<Array>(*slot->array);
        for (Value& item : fresh->items) item = Value{};
        slot->array = std::move(fresh);
    } else {
        // No dimensions are left; ElementCount of an empty bounds list is 0, and ReDim may size
        // the array again.
        slot->array = std::make_shared<Array>();
    }
    return Value{};
}

Value Interpreter::CallMember(const Expr& member, std::span<const ExprPtr> args) {
    const Expr& objectExpr = *member.operands[0];
    // Err goes to ErrMember unless a variable named err has been created.
    if (objectExpr.kind == Expr::Kind::Name && Key(objectExpr.name) == u"err" && !FindVariable(u"err")) {
        return ErrMember(member, args);
    }
    // The object is evaluated before the arguments, and each argument is converted for the host as
    // soon as it is evaluated.
    Value object = Eval(objectExpr);
    if (object.type != Value::Type::Object || !object.object) {
        Throw(objectExpr.pos, "Object required: " + Quoted(objectExpr.kind == Expr::Kind::With ? u"With" : WrittenName(objectExpr)));
    }
    std::vector<VARIANT> values;
    values.reserve(args.size());
    for (const ExprPtr& arg : args) values.push_back(ToVariant(Eval(*arg), arg->pos));
    VARIANT result;
    // InvokeDispatch reports failure as message text and success as empty text.
    std::string why = EngineBase::InvokeDispatch(object.object.get(), object.objectName, Narrow(member.name), values, result);
    if (!why.empty()) Throw(member.pos, why);
    return FromVariant(result);
}

// Obj.Property = value: a property put on the host's object.
void Interpreter::PutMember(const Expr& member, Value value) {
    const Expr& objectExpr = *member.operands[0];
    // Unlike in a call, the value here was evaluated by the caller before the object.
    Value object = Eval(objectExpr);
    if (object.type != Value::Type::Object || !object.object) {
        Throw(objectExpr.pos, "Object required: " + Quoted(objectExpr.kind == Expr::Kind::With ? u"With" : WrittenName(objectExpr)));
    }
    // The value goes through the same conversion as call arguments, so an array or object cannot
    // be assigned to a property.
    VARIANT arg = ToVariant(value, member.pos);
    VARIANT result;
    std::string why = EngineBase::InvokeDispatch(object.object.get(), object.objectName, Narrow(member.name),
                                                 std::span<const VARIANT>(&arg, 1), result, DISPATCH_PROPERTYPUT);
    if (!why.empty()) Throw(member.pos, why);
}

Value Interpreter::CallProcedure(const Procedure& proc, std::span<const ExprPtr> args, Pos pos) {
    // A call needs room for the deepest body the parser lets through, so recursion without end always stops
    // here, at the call.
    if (depth_ >= kMaxDepth - kCallReserve) Throw(pos, "Out of stack space");
    // The number of arguments must match the parameters exactly.
    if (args.size() != proc.params.size()) {
        Throw(pos, "Wrong number of arguments or invalid property assignment: " + Quoted(proc.name));
    }
    Frame frame;
    Slot result;
    // A Function's result is a local named after the function, so assigning to that name inside
    // the body sets the value returned. A Sub returns Empty.
    if (proc.isFunction) {
        result = std::make_shared<Value>();
        frame.locals[Key(proc.name)] = result;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Expr& arg = *args[i];
        Slot slot;
        // A ByRef parameter shares the caller's variable when the argument is one; a name not yet declared
        // becomes the caller's variable here (as assigning it would), so that the procedure's assignments reach it.
        if (!proc.params[i].byVal && arg.kind == Expr::Kind::Name) {
            std::u16string key = Key(arg.name);
            slot = FindVariable(key);
            // Under Option Explicit, or for a fixed name, an unknown argument is passed by value
            // instead.
            if (!slot && !optionExplicit_ && !IsFixedName(key)) {
                slot = std::make_shared<Value>();
                (frames_.empty() ? globals_ : frames_.back().locals)[key] = slot;
            }
            if (slot && slot->readOnly) slot.reset();  // a constant goes as a copy
        }
        // ByVal parameters and other argument expressions get a fresh slot holding the value. It
        // is evaluated in the caller's scope, since the new frame is not pushed yet.
        if (!slot) slot = std::make_shared<Value>(Stored(Eval(arg)));
        frame.locals[Key(proc.params[i].name)] = std::move(slot);
    }
    // The call is counted only after the arguments are evaluated. The guard and Pop undo the count
    // and the frame on any exit.
    Depth depth(*this, pos);
    frames_.push_back(std::move(frame));
    struct Pop {
        std::vector<Frame>& frames;
        ~Pop() { frames.pop_back(); }
    } pop{frames_};
    // The body's Flow is dropped. Exit Sub and Exit Function end it here, and any leftover Exit
    // For or Exit Do stops at the call.
    ExecBlock(proc.body);
    return result ? *result : Value{};
}

// Searches only the current procedure's locals and then the globals, so a called procedure never
// sees its caller's locals.
Interpreter::Slot Interpreter::FindVariable(const std::u16string& key) const {
    if (!frames_.empty()) {
        const auto& locals = frames_.back().locals;
        if (auto it = locals.find(key); it != locals.end()) return it->second;
    }
    if (auto it = globals_.find(key); it != globals_.end()) return it->second;
    return nullptr;
}

// Names taken by the language or the host cannot be assigned, declared or made into constants.
bool Interpreter::IsFixedName(const std::u16string& key) {
    Value ignored;
    std::string why;
    return procedures_.count(key) != 0 || Constant(key) || FindBuiltin(key) != nullptr || key == u"err" ||
           host_.FindItem(key, ignored, why) != Host::Item::None;
}

void Interpreter::BeforeWrite(Value& variable, bool keepsText) {
    for (PendingAppend& p : pending_) {
        // Only the first write during a pending append is saved, since that is the text the plain
        // assignment would have read.
        if (p.variable != &variable || p.saved) continue;
        // keepsText copies the text when the variable goes on using it, as in an append. Otherwise
        // the text is moved out, because it is about to be overwritten.
        p.saved = keepsText ? variable.text : std::move(variable.text);
        // A variable that does not hold text is saved as its display text, which is also what
        // Concat would produce.
        if (variable.type != Value::Type::String) p.saved = DisplayText(variable);
    }
}

void Interpreter::Assign(const std::u16string& name, Pos pos, Value value) {
    std::u16string key = Key(name);
    if (Slot slot = FindVariable(key)) {
        // Constants cannot be assigned.
        if (slot->readOnly) Throw(pos, "Illegal assignment: " + Quoted(name));
        BeforeWrite(*slot, false);
        *slot = Stored(std::move(value));
        return;
    }
    // A new variable may not take a fixed name. It is created in the current scope: among the
    // locals inside a procedure, among the globals outside one.
    if (IsFixedName(key)) Throw(pos, "Illegal assignment: " + Quoted(name));
    if (optionExplicit_) Throw(pos, "Variable is undefined: " + Quoted(name));
    auto& scope = frames_.empty() ? globals_ : frames_.back().locals;
    scope[key] = std::make_shared<Value>(Stored(std::move(value)));
}

// Declaring a name again in the same scope keeps the existing variable. A local may share a
// global's name and then hides it.
void Interpreter::Declare(const std::u16string& name, Pos pos) {
    std::u16string key = Key(name);
    if (IsFixedName(key)) Throw(pos, "Name redefined: " + Quoted(name));
    auto& scope = frames_.empty() ? globals_ : frames_.back().locals;
    if (scope.find(key) == scope.end()) scope[key] = std::make_shared<Value>();
}

}  // namespace zv::script::vbs

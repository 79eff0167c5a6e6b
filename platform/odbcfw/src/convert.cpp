// Conversions between the application's C types and the framework's internal forms, with the ODBC rules for
// truncation, range and format errors.
#include <odbcfw/convert.h>
#include <odbcfw/kastring.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

using u128 = unsigned __int128;

// A value read from either side, in one of a few kinds.
struct Value {
    // Each kind uses only its own field: Text, Bin and Num keep their bytes in s, Int uses i, UInt
    // uses u, Dbl uses d, and Date, Time and Ts use their structs. The other fields keep their
    // zero defaults, and a default Value is empty Text.
    enum Kind { Text, Bin, Int, UInt, Dbl, Num, Date, Time, Ts } kind = Text;
    std::string s;  // Text (UTF-8), Bin, Num (decimal text)
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    SQL_DATE_STRUCT date{};
    SQL_TIME_STRUCT time{};
    SQL_TIMESTAMP_STRUCT ts{};
};

// Gregorian rule: a year divisible by 4 is leap unless it is divisible by 100 and not by 400.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int daysIn(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12 because it indexes the table directly. validDate checks the month before
    // it calls this, and && stops early on a bad month.
    return m == 2 && isLeap(y) ? 29 : d[m - 1];
}
// Years run from 0 to 9999 and days to the month's real length. So February 29 passes only in a
// leap year, and April 31 never passes.
bool validDate(int y, int m, int d) { return y >= 0 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= daysIn(y, m); }
// Hours stop at 23, but seconds up to 61 are accepted, so hh:mm:60 and hh:mm:61 both pass.
bool validTime(int h, int mi, int s) { return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 62; }

// Strips leading and trailing whitespace as isspace sees it. The unsigned char cast keeps bytes
// above 127 from reaching isspace as negative values. An all-space view comes back empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A parsed decimal number: sign, digits before and after the point, exponent.
struct Decimal {
    bool negative = false;
    // Once parseDecimal returns, intDigits has no leading zeros and fracDigits has no trailing
    // zeros, so a zero value leaves both empty.
    std::string intDigits, fracDigits;
    // Zero after parseDecimal returns, because the exponent is folded into the digit strings.
    int exponent = 0;
};

// Accepts an optional sign, digits, an optional point with digits, and an optional exponent of one
// to four digits, with nothing else except outer whitespace. It appends to d's strings, so d must
// start empty. Example "-012.50e1": intDigits "012", fracDigits "50", exponent 1. The shift gives
// "0125" and "0", and trimming gives "125" and "", so the value is -125.
bool parseDecimal(std::string_view text, Decimal& d) {
    std::string_view s = trim(text);
    std::size_t i = 0;
    // Only '-' sets negative; a leading '+' is consumed and ignored.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) d.intDigits.push_back(s[i++]);
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) d.fracDigits.push_back(s[i++]);
    }
    // A digit is needed on at least one side of the point: ".5" and "5." pass, while "." and "-"
    // fail.
    if (d.intDigits.empty() && d.fracDigits.empty()) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        std::string e;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) e.push_back(s[i++]);
        // "1e" and "1e12345" both fail. Allowing at most four digits keeps stoi far from int
        // overflow.
        if (e.empty() || e.size() > 4) return false;
        d.exponent = std::stoi(e) * (neg ? -1 : 1);
    }
    // Any leftover character fails, such as "12abc", "1 2" or a second point.
    if (i != s.size()) return false;
    // Apply the exponent by moving the point.
    while (d.exponent > 0) {
        // Each step moves the first fraction digit into the whole part, or a '0' once the fraction
        // runs out. So "1.5e2" gives "15" and "", then "150".
        d.intDigits.push_back(d.fracDigits.empty() ? '0' : d.fracDigits.front());
        if (!d.fracDigits.empty()) d.fracDigits.erase(0, 1);
        --d.exponent;
    }
    while (d.exponent < 0) {
        // Each step moves the last whole digit to the front of the fraction, or a '0' once the
        // whole part is empty. So "12e-3" goes "1"/"2", then ""/"12", then ""/"012", which is
        // 0.012.
        d.fracDigits.insert(0, 1, d.intDigits.empty() ? '0' : d.intDigits.back());
        if (!d.intDigits.empty()) d.intDigits.pop_back();
        ++d.exponent;
    }
    std::size_t z = d.intDigits.find_first_not_of('0');
    // An all-zero whole part becomes empty, so callers treat empty intDigits as zero.
    d.intDigits = z == std::string::npos ? "" : d.intDigits.substr(z);
    while (!d.fracDigits.empty() && d.fracDigits.back() == '0') d.fracDigits.pop_back();
    return true;
}

// std::to_chars without a format gives the shortest text that reads back as the same double,
// picking plain or exponent notation by length. For example, 0.1 gives "0.1" and 1e21 gives
// "1e+21". 64 bytes is more than any double needs.
std::string formatDouble(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string formatDate(const SQL_DATE_STRUCT& d) {
    char b[32];
    // Year is signed and printed with %d, while month and day are unsigned; the fields are
    // zero-padded to 4, 2 and 2 digits.
    std::snprintf(b, sizeof b, "%04d-%02u-%02u", d.year, d.month, d.day);
    return b;
}
std::string formatTime(const SQL_TIME_STRUCT& t) {
    char b[32];
    // Two zero-padded digits for each field, separated by colons.
    std::snprintf(b, sizeof b, "%02u:%02u:%02u", t.hour, t.minute, t.second);
    return b;
}

// Each pass takes the lowest decimal digit and puts it in front, so 120 goes "0", "20", "120".
// Zero is handled before the loop, which would otherwise yield "".
std::string u128ToText(u128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.insert(0, 1, static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

std::string numericStructToText(const SQL_NUMERIC_STRUCT& n) {
    u128 v = 0;
    // val holds 16 bytes, least significant first. The loop therefore starts at val[15] and shifts
    // each byte in below the ones read before it.
    for (int i = 15; i >= 0; --i) v = (v << 8) | n.val[i];
    std::string digits = u128ToText(v);
    int scale = n.scale;
    // The scale places the point: value 12345 with scale 2 is "123.45". A negative scale appends
    // zeros, so 12 with scale -2 is "1200".
    if (scale > 0) {
        // Pads so at least one digit stands before the point: value 5 with scale 3 becomes "0005",
        // then "0.005".
        if (static_cast<int>(digits.size()) <= scale) digits.insert(0, static_cast<std::size_t>(scale) - digits.size() + 1, '0');
        digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
    } else if (scale < 0 && v != 0) {
        digits.append(static_cast<std::size_t>(-scale), '0');
    }
    // A sign byte of 0 marks a negative value. A zero magnitude never gets a minus, whatever the
    // sign byte says.
    return (n.sign == 0 && v != 0 ? "-" : "") + digits;
}

// The text form of a value, as SQL_C_CHAR shows it.
std::string textOf(const Value& v) {
    // Text and Num are returned as stored and Bin goes through hexify. Integers use
    // std::to_string, doubles use formatDouble's shortest form, and timestamps use
    // kaFormatTimestamp.
    switch (v.kind) {
    case Value::Text:
    case Value::Num:
        return v.s;
    case Value::Bin:
        return hexify(v.s.data(), v.s.size());
    case Value::Int:
        return std::to_string(v.i);
    case Value::UInt:
        return std::to_string(v.u);
    case Value::Dbl:
        return formatDouble(v.d);
    case Value::Date:
        return formatDate(v.date);
    case Value::Time:
        return formatTime(v.time);
    case Value::Ts:
        return kaFormatTimestamp(v.ts);
    }
    // Reached only when kind holds a value outside the enum.
    return {};
}

bool isNumberKind(const Value& v) {
    // Text is not counted even when it holds digits. So the width check in kaConvertInternalToC
    // applies only to these kinds and to datetimes.
    return v.kind == Value::Int || v.kind == Value::UInt || v.kind == Value::Dbl || v.kind == Value::Num;
}

// Reads a number from a value. kaErr* index on failure, 0 on success; fracLost set when a fraction was cut
// to make an integer.
struct Number {
    bool isInteger = true;
    // Set for any value below zero. Text with a minus sign also sets it, unless the text reads as
    // exactly zero.
    bool negative = false;
    u128 magnitude = 0;  // integer part
    // True when the value had a nonzero fraction that the integer magnitude leaves out.
    bool fracLost = false;
    // The full value, fraction included, as the float and double targets read it.
    double d = 0;
    bool overflow = false;  // integer part beyond 128 bits
};

// Fills n from v and returns 0 or a kaErr index. Infinite or NaN doubles give out of range, text
// that parseDecimal rejects gives invalid cast, and binary and datetime kinds give restricted
// type. n must start default-initialised, since fields a case does not set keep their old values.
int numberOf(const Value& v, Number& n) {
    switch (v.kind) {
    case Value::Int:
        n.negative = v.i < 0;
        // Negating LLONG_MIN directly would overflow, so -(i + 1) is taken first and 1 is added in
        // u128. For -5 that is 4 + 1 = 5; for LLONG_MIN it gives 2^63.
        n.magnitude = n.negative ? static_cast<u128>(-(v.i + 1)) + 1 : static_cast<u128>(v.i);
        n.d = static_cast<double>(v.i);
        return 0;
    case Value::UInt:
        n.magnitude = v.u;
        n.d = static_cast<double>(v.u);
        return 0;
    case Value::Dbl: {
        if (!std::isfinite(v.d)) return kaErrOutOfRange;
        n.d = v.d;
        n.negative = v.d < 0;
        // ip is the whole part of the absolute value: -2.75 gives negative set, ip 2 and fracLost
        // set.
        double a = std::fabs(v.d), ip = std::floor(a);
        n.fracLost = ip != a;
        // Keeps the cast within u128, whose top is about 3.4e38. A value this large exceeds every
        // integer target, and fitsSigned and fitsUnsigned reject it through overflow.
        if (ip >= 1.7e38) n.overflow = true;
        else n.magnitude = static_cast<u128>(ip);
        return 0;
    }
    case Value::Text:
    case Value::Num: {
        Decimal d;
        if (!parseDecimal(v.s, d)) return kaErrInvalidCast;
        n.negative = d.negative;
        n.fracLost = !d.fracDigits.empty();
        // With more than 38 whole digits the magnitude built below is not relied on, because
        // fitsSigned and fitsUnsigned test overflow before reading it.
        if (d.intDigits.size() > 38) n.overflow = true;
        for (char c : d.intDigits) n.magnitude = n.magnitude * 10 + static_cast<unsigned>(c - '0');
        // d is read separately with strtod from the trimmed text, so "1.5e3" gives 1500 here, the
        // same as the Decimal result.
        n.d = std::strtod(std::string(trim(v.s)).c_str(), nullptr);
        // "-0" and "-0.0" lose their sign. "-0.5" keeps it, but with magnitude 0 it still fits an
        // unsigned target as 0, with fracLost set.
        if (n.negative && n.magnitude == 0 && !n.fracLost) n.negative = false;
        return 0;
    }
    default:
        return kaErrRestrictedType;
    }
}

// Range-checked integer out of a Number.
bool fitsSigned(const Number& n, long long lo, long long hi, long long& out) {
    // For a negative value the limit is |lo|, computed without overflow. A magnitude equal to the
    // limit returns lo itself, because negating 2^63 as a long long would overflow. With lo -128,
    // magnitude 128 gives -128 and 129 fails.
    if (n.overflow) return false;
    if (n.negative) {
        u128 limit = static_cast<u128>(-(lo + 1)) + 1;
        if (n.magnitude > limit) return false;
        out = n.magnitude == limit ? lo : -static_cast<long long>(n.magnitude);
        return true;
    }
    if (n.magnitude > static_cast<u128>(hi)) return false;
    out = static_cast<long long>(n.magnitude);
    return true;
}
bool fitsUnsigned(const Number& n, unsigned long long hi, unsigned long long& out) {
    // Only a negative value with a nonzero whole part fails; -0.4 passes as 0.
    if (n.overflow || (n.negative && n.magnitude != 0)) return false;
    if (n.magnitude > hi) return false;
    out = static_cast<unsigned long long>(n.magnitude);
    return true;
}

// Reads a date, time or timestamp out of a value; 0 or a kaErr index.
int timestampOf(const Value& v, SQL_TIMESTAMP_STRUCT& ts, int& parts) {
    // parts: 1 date only, 2 time only, 3 both.
    std::memset(&ts, 0, sizeof ts);
    // ts was zeroed above, so any fields the source lacks come out as zero, and parts tells the
    // caller which half is real.
    switch (v.kind) {
    case Value::Date:
        ts.year = v.date.year, ts.month = v.date.month, ts.day = v.date.day;
        parts = 1;
        return 0;
    case Value::Time:
        ts.hour = v.time.hour, ts.minute = v.time.minute, ts.second = v.time.second;
        parts = 2;
        return 0;
    case Value::Ts:
        ts = v.ts;
        parts = 3;
        return 0;
    case Value::Text: {
        std::string_view s = trim(v.s);
        SQL_DATE_STRUCT d{};
        SQL_TIME_STRUCT t{};
        // The three parsers need exact lengths after trimming: at least 19 characters for a
        // timestamp, exactly 10 for a date, exactly 8 for a time. So at most one of them accepts a
        // given text.
        if (kaParseTimestamp(s, ts)) {
            parts = 3;
            return 0;
        }
        if (kaParseDate(s, d)) {
            ts.year = d.year, ts.month = d.month, ts.day = d.day;
            parts = 1;
            return 0;
        }
        if (kaParseTime(s, t)) {
            ts.hour = t.hour, ts.minute = t.minute, ts.second = t.second;
            parts = 2;
            return 0;
        }
        // Text that none of the three parsers accepts is a format error. Numbers and binary values
        // reach the restricted-type case instead.
        return kaErrDatetimeFormat;
    }
    default:
        return kaErrRestrictedType;
    }
}

// Fills only the date fields from the local clock, leaving time and fraction as the caller set
// them. Callers use it to give a time-only value today's date when a full timestamp is the target.
// localtime_r is the POSIX reentrant form.
void todayInto(SQL_TIMESTAMP_STRUCT& ts) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    ts.year = static_cast<SQLSMALLINT>(tm.tm_year + 1900);
    ts.month = static_cast<SQLUSMALLINT>(tm.tm_mon + 1);
    ts.day = static_cast<SQLUSMALLINT>(tm.tm_mday);
}

// Writes variable-length data (text, wide text, binary) in pieces into the application's buffer.
KaStatus putPieces(BaseOutString& out, std::string_view bytes, std::size_t terminator, std::size_t unit) {
    // Resumes where an earlier call stopped: pieceOffset, when present, holds the count of bytes
    // already returned. terminator is the number of zero bytes reserved after the data (1 for
    // text, 2 for wide text, 0 for binary). unit keeps wide text from being cut inside a 2-byte
    // unit.
    SQLLEN offset = out.pieceOffset ? *out.pieceOffset : 0;
    // Once an earlier call has returned everything, the call reports no data. An empty value at
    // offset 0 still goes through and returns an empty result.
    if (offset > 0 && static_cast<std::size_t>(offset) >= bytes.size()) {
        out.noData = true;
        return KA_OK;
    }
    std::size_t remaining = bytes.size() - static_cast<std::size_t>(offset);
    // The reported length is what remains from the offset, so on a later piece it counts only the
    // bytes not yet returned.
    out.setLength(static_cast<SQLLEN>(remaining));
    if (out.buffer == nullptr) {  // length only; a column bound with only an indicator is no truncation
        // With no buffer, a piecewise read (pieceOffset present) that still has bytes left is
        // flagged truncated.
        if (remaining > 0 && out.pieceOffset != nullptr) {
            out.truncated = true;
            addOdbcWarning(kaErrTruncated);
        }
        return KA_OK;
    }
    // Room is the buffer minus the terminator, rounded down to whole units. For wide text,
    // bufferLength 11 gives 11 - 2 = 9, then 8 bytes, which is four UTF-16 units.
    std::size_t room = out.bufferLength > 0 ? static_cast<std::size_t>(out.bufferLength) : 0;
    room = room >= terminator ? room - terminator : 0;
    if (unit > 1) room -= room % unit;
    // Example: 10 text bytes into bufferLength 4 gives room 3. "abc" is copied and terminated, the
    // offset becomes 3, and the truncation warning is added. The next call starts at byte 3 and
    // reports 7 remaining.
    std::size_t n = std::min(room, remaining);
    auto* dst = static_cast<char*>(out.buffer);
    if (n > 0) std::memcpy(dst, bytes.data() + offset, n);
    // n is at most bufferLength - terminator, so the terminator fits right after the copied bytes
    // when the buffer holds at least the terminator's own size.
    if (terminator > 0 && static_cast<std::size_t>(out.bufferLength) >= terminator) {
        if (terminator == 1) dst[n] = '\0';  // text's one terminating byte, without a call
        else std::memset(dst + n, 0, terminator);
    }
    // Advancing the offset lets the next call continue the value instead of repeating it.
    if (out.pieceOffset) *out.pieceOffset = offset + static_cast<SQLLEN>(n);
    if (n < remaining) {
        out.truncated = true;
        addOdbcWarning(kaErrTruncated);
    }
    return KA_OK;
}

template <class T>
void putFixed(BaseOutString& out, const T& v) {
    // With no buffer only the length is reported. The memcpy copies sizeof v bytes, so the buffer
    // must hold that many, though it may sit at any alignment.
    if (out.buffer != nullptr) std::memcpy(out.buffer, &v, sizeof v);
    out.setLength(static_cast<SQLLEN>(sizeof v));
}

// msg defaults to 0 and is passed on with the index. Returning KA_FAIL lets callers write return
// fail(...).
KaStatus fail(int index, unsigned msg = 0) {
    addOdbcError(index, msg);
    return KA_FAIL;
}

// Reads the application's value of a C type.
int readC(SQLSMALLINT cType, const void* data, SQLLEN len, Value& v) {
    // rd copies exactly sizeof x bytes through memcpy, so the application's value may sit at any
    // alignment.
    auto rd = [&](auto& x) { std::memcpy(&x, data, sizeof x); };
    switch (cType) {
    case SQL_C_CHAR: {
        const char* p = static_cast<const char*>(data);
        std::size_t n = len == SQL_NTS ? std::strlen(p) : static_cast<std::size_t>(len);
        // SQL_NTS is the only negative length accepted. SQL_NULL_DATA and any other negative value
        // are a buffer-length error.
        if (len != SQL_NTS && len < 0) return kaErrBufferLength;
        v.kind = Value::Text;
        v.s.assign(p, n);
        return 0;
    }
    case SQL_C_WCHAR: {
        // Packed row-wise bindings may leave wide text unaligned: it is read through an aligned copy.
        const auto* p = static_cast<const char*>(data);
        std::size_t n = 0;
        if (len == SQL_NTS) {
            // Counts 16-bit units up to the first zero unit, copying each unit out so that p need
            // not be aligned.
            for (char16_t c = 1; std::memcpy(&c, p + 2 * n, 2), c != 0;) ++n;
        } else {
            if (len < 0) return kaErrBufferLength;
            // len is in bytes, so an odd final byte is dropped: len 7 reads three units.
            n = static_cast<std::size_t>(len) / 2;
        }
        // The units are copied into an aligned u16string before kaUtf16ToUtf8, which turns any
        // unpaired surrogate into U+FFFD.
        std::u16string text(n, u'\0');
        std::memcpy(text.data(), p, n * 2);
        v.kind = Value::Text;
        v.s = kaUtf16ToUtf8(text);
        return 0;
    }
    case SQL_C_BINARY: {
        if (len < 0) return kaErrBufferLength;
        v.kind = Value::Bin;
        v.s.assign(static_cast<const char*>(data), static_cast<std::size_t>(len));
        return 0;
    }
    // The bit is read as a byte and kept as it is, so a stored 2 stays 2 here. readInternal's
    // itBit, by contrast, folds any nonzero byte to 1.
    case SQL_C_BIT:
    case SQL_C_UTINYINT: {
        unsigned char x;
        rd(x);
        v.kind = Value::UInt, v.u = x;
        return 0;
    }
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: {
        signed char x;
        rd(x);
        v.kind = Value::Int, v.i = x;
        return 0;
    }
    case SQL_C_SHORT:
    case SQL_C_SSHORT: {
        short x;
        rd(x);
        v.kind = Value::Int, v.i = x;
        return 0;
    }
    case SQL_C_USHORT: {
        unsigned short x;
        rd(x);
        v.kind = Value::UInt, v.u = x;
        return 0;
    }
    case SQL_C_LONG:
    case SQL_C_SLONG: {
        int x;
        rd(x);
        v.kind = Value::Int, v.i = x;
        return 0;
    }
    case SQL_C_ULONG: {
        unsigned x;
        rd(x);
        v.kind = Value::UInt, v.u = x;
        return 0;
    }
    case SQL_C_SBIGINT: {
        long long x;
        rd(x);
        v.kind = Value::Int, v.i = x;
        return 0;
    }
    case SQL_C_UBIGINT: {
        unsigned long long x;
        rd(x);
        v.kind = Value::UInt, v.u = x;
        return 0;
    }
    case SQL_C_FLOAT: {
        float x;
        rd(x);
        v.kind = Value::Dbl, v.d = x;
        return 0;
    }
    case SQL_C_DOUBLE: {
        double x;
        rd(x);
        v.kind = Value::Dbl, v.d = x;
        return 0;
    }
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT n;
        rd(n);
        // A numeric struct becomes decimal text here, and later conversions parse that text with
        // parseDecimal.
        v.kind = Value::Num, v.s = numericStructToText(n);
        return 0;
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
        rd(v.date);
        v.kind = Value::Date;
        // A field outside the calendar, such as month 13, is a datetime overflow error, though v
        // has already been filled.
        return validDate(v.date.year, v.date.month, v.date.day) ? 0 : kaErrDatetimeOverflow;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
        rd(v.time);
        v.kind = Value::Time;
        return validTime(v.time.hour, v.time.minute, v.time.second) ? 0 : kaErrDatetimeOverflow;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
        rd(v.ts);
        v.kind = Value::Ts;
        // fraction is in nanoseconds, so it must stay below one second.
        return validDate(v.ts.year, v.ts.month, v.ts.day) && validTime(v.ts.hour, v.ts.minute, v.ts.second) &&
                       v.ts.fraction < 1000000000u
                   ? 0
                   : kaErrDatetimeOverflow;
    default:
        // This includes SQL_C_DEFAULT, which this reader does not resolve.
        return kaErrBufferType;
    }
}

// Reads an internal value.
int readInternal(const void* data, SQLLEN len, InternalType type, Value& v) {
    // No length check is made for fixed-size types, so data must hold sizeof that type's bytes.
    // len matters only for the text and binary kinds; for itWChar it is a byte count halved to
    // units.
    auto rd = [&](auto& x) { std::memcpy(&x, data, sizeof x); };
    switch (type) {
    case itChar:
        v.kind = Value::Text, v.s.assign(static_cast<const char*>(data), static_cast<std::size_t>(len));
        return 0;
    case itWChar:
        v.kind = Value::Text;
        // Here data is read as char16_t in place, unlike the aligned copy readC makes for the
        // application's wide text.
        v.s = kaUtf16ToUtf8(std::u16string_view(static_cast<const char16_t*>(data), static_cast<std::size_t>(len) / 2));
        return 0;
    case itBinary:
        v.kind = Value::Bin, v.s.assign(static_cast<const char*>(data), static_cast<std::size_t>(len));
        return 0;
    case itNumericText:
        v.kind = Value::Num, v.s.assign(static_cast<const char*>(data), static_cast<std::size_t>(len));
        return 0;
    case itTinyInt: { signed char x; rd(x); v.kind = Value::Int, v.i = x; return 0; }
    // Any nonzero byte becomes 1.
    case itBit: { unsigned char x; rd(x); v.kind = Value::UInt, v.u = x ? 1 : 0; return 0; }
    case itShort: { short x; rd(x); v.kind = Value::Int, v.i = x; return 0; }
    case itLong: { int x; rd(x); v.kind = Value::Int, v.i = x; return 0; }
    case itBigInt: { long long x; rd(x); v.kind = Value::Int, v.i = x; return 0; }
    case itUBigInt: { unsigned long long x; rd(x); v.kind = Value::UInt, v.u = x; return 0; }
    case itFloat: { float x; rd(x); v.kind = Value::Dbl, v.d = x; return 0; }
    case itDouble: { double x; rd(x); v.kind = Value::Dbl, v.d = x; return 0; }
    case itDate: rd(v.date); v.kind = Value::Date; return 0;
    case itTime: rd(v.time); v.kind = Value::Time; return 0;
    case itTimestamp: rd(v.ts); v.kind = Value::Ts; return 0;
    default:
        return kaErrRestrictedType;
    }
}

}  // namespace

// Indicators and lengths may sit unaligned in packed row-wise bindings: stored byte-wise.
KaStatus BaseOutString::setNull() {
    // wasNull is set even when there is no indicator, so the caller can still see the value was
    // null despite the error.
    wasNull = true;
    if (indicatorPtr == nullptr) return fail(kaErrIndicatorRequired);
    SQLLEN v = SQL_NULL_DATA;
    std::memcpy(indicatorPtr, &v, sizeof v);
    return KA_OK;
}

SQLSMALLINT kaDefaultCType(SQLSMALLINT sqlType) {
    // Character, decimal, numeric, GUID and any unlisted type map to SQL_C_CHAR, so decimals come
    // back as text by default.
    switch (sqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_DECIMAL: case SQL_NUMERIC: case SQL_GUID:
        return SQL_C_CHAR;
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
        return SQL_C_WCHAR;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_TINYINT: return SQL_C_STINYINT;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_FLOAT: case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return SQL_C_BINARY;
    case SQL_DATE: case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TIME: case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    default: return SQL_C_CHAR;
    }
}

InternalType kaInternalTypeOfSql(SQLSMALLINT sqlType) {
    // Narrow character types, GUID and any unlisted type are held as itChar. Decimal and numeric
    // are held as text (itNumericText), not as binary numbers.
    switch (sqlType) {
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR: return itWChar;
    case SQL_BIT: return itBit;
    case SQL_TINYINT: return itTinyInt;
    case SQL_SMALLINT: return itShort;
    case SQL_INTEGER: return itLong;
    case SQL_BIGINT: return itBigInt;
    case SQL_REAL: return itFloat;
    case SQL_FLOAT: case SQL_DOUBLE: return itDouble;
    case SQL_DECIMAL: case SQL_NUMERIC: return itNumericText;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return itBinary;
    case SQL_DATE: case SQL_TYPE_DATE: return itDate;
    case SQL_TIME: case SQL_TYPE_TIME: return itTime;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return itTimestamp;
    default: return itChar;
    }
}

bool kaIsValidCType(SQLSMALLINT c) {
    // SQL_C_DEFAULT counts as valid here; kaConvertInternalToC resolves it from the value's kind
    // before converting.
    switch (c) {
    case SQL_C_CHAR: case SQL_C_WCHAR: case SQL_C_BINARY: case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT:
    case SQL_C_UTINYINT: case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: case SQL_C_LONG: case SQL_C_SLONG:
    case SQL_C_ULONG: case SQL_C_SBIGINT: case SQL_C_UBIGINT: case SQL_C_FLOAT: case SQL_C_DOUBLE:
    case SQL_C_NUMERIC: case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TIMESTAMP: case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME: case SQL_C_TYPE_TIMESTAMP: case SQL_C_DEFAULT:
        return true;
    default:
        return false;
    }
}

KaStatus kaConvertInternalToC(SQLSMALLINT cType, BaseOutString& out, const void* data, SQLLEN len, InternalType type) {
    // A null internal value goes through setNull, which fails when there is no indicator to hold
    // SQL_NULL_DATA.
    if (type == itNull || data == nullptr || len == SQL_NULL_DATA) return out.setNull();
    // The most common cases go straight from the driver's bytes, each as the general road below would: text into
    // a character buffer, a double into a double, a whole number into a long or a big integer.
    if (type == itChar && cType == SQL_C_CHAR && len >= 0)
        return putPieces(out, std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(len)), 1, 1);
    // once is false when pieceOffset shows bytes already returned. The double and integer
    // shortcuts below then fall through to the general road.
    bool once = out.pieceOffset == nullptr || *out.pieceOffset <= 0;  // a fixed-size value is returned once
    if (once && type == itDouble && cType == SQL_C_DOUBLE) {
        double d = 0;
        std::memcpy(&d, data, sizeof d);
        // Infinity and NaN are out of range here, just as in numberOf.
        if (!std::isfinite(d)) return fail(kaErrOutOfRange);
        putFixed(out, d);
        return KA_OK;
    }
    if (once && type == itBigInt && (cType == SQL_C_SLONG || cType == SQL_C_LONG || cType == SQL_C_SBIGINT)) {
        long long i = 0;
        std::memcpy(&i, data, sizeof i);
        if (cType == SQL_C_SBIGINT) {
            putFixed(out, i);
            return KA_OK;
        }
        // A 32-bit target takes only values within int's range: 3000000000 fails, while -5 passes.
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) return fail(kaErrOutOfRange);
        putFixed(out, static_cast<int>(i));
        return KA_OK;
    }
    Value v;
    if (int e = readInternal(data, len, type, v)) return fail(e);
    // SQL_C_DEFAULT is resolved from the value's kind. Text and Num become SQL_C_CHAR, so numeric
    // text comes back as characters.
    if (cType == SQL_C_DEFAULT) {
        switch (v.kind) {
        case Value::Bin: cType = SQL_C_BINARY; break;
        case Value::Int: cType = SQL_C_SBIGINT; break;
        case Value::UInt: cType = SQL_C_UBIGINT; break;
        case Value::Dbl: cType = SQL_C_DOUBLE; break;
        case Value::Date: cType = SQL_C_TYPE_DATE; break;
        case Value::Time: cType = SQL_C_TYPE_TIME; break;
        case Value::Ts: cType = SQL_C_TYPE_TIMESTAMP; break;
        default: cType = SQL_C_CHAR; break;
        }
    }
    // Fixed-size targets are returned once; a second SQLGetData on the column has no more data.
    if (kaCTypeSize(cType) > 0 && out.pieceOffset != nullptr && *out.pieceOffset > 0) {
        out.noData = true;
        return KA_OK;
    }
    switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
        std::string text = textOf(v);
        bool datetime = v.kind == Value::Date || v.kind == Value::Time || v.kind == Value::Ts;
        // Runs only on the first piece and only with a buffer, so later pieces and length-only
        // calls skip it.
        if ((isNumberKind(v) || datetime) && out.buffer != nullptr &&
            (out.pieceOffset == nullptr || *out.pieceOffset == 0)) {
            // A number or date that does not fit: its whole part must, else 22003; lost fraction is 01004.
            std::size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
            std::size_t room = out.bufferLength > 0 ? static_cast<std::size_t>(out.bufferLength) / unit : 0;
            // room <= text.size() means the text plus its terminator does not fit, and then the
            // whole part plus terminator must. With bufferLength 5, "1234.56" passes with whole 4
            // and comes back as "1234" with a truncation warning, while "123456.7" fails.
            if (room <= text.size()) {
                // For numbers an exponent also ends the whole part, so "1e+21" counts one whole
                // character. For datetimes only the fraction point does, so a date, time or
                // timestamp without a fraction must fit entirely.
                std::size_t point = text.find_first_of(datetime ? "." : ".eE");
                std::size_t whole = point == std::string::npos ? text.size() : point;
                if (whole + 1 > room) return fail(kaErrOutOfRange);
            }
        }
        if (cType == SQL_C_CHAR) return putPieces(out, text, 1, 1);
        std::u16string w = kaUtf8ToUtf16(text);
        // The UTF-16 units go out in native byte order, with a two-byte terminator and cuts only
        // between units.
        std::string bytes(reinterpret_cast<const char*>(w.data()), w.size() * 2);
        return putPieces(out, bytes, 2, 2);
    }
    case SQL_C_BINARY: {
        std::string bytes;
        switch (v.kind) {
        // Text and Num give their stored bytes; the other kinds give their in-memory
        // representation.
        case Value::Text: case Value::Bin: case Value::Num: bytes = v.s; break;
        case Value::Int: bytes.assign(reinterpret_cast<const char*>(&v.i), sizeof v.i); break;
        case Value::UInt: bytes.assign(reinterpret_cast<const char*>(&v.u), sizeof v.u); break;
        case Value::Dbl: bytes.assign(reinterpret_cast<const char*>(&v.d), sizeof v.d); break;
        case Value::Date: bytes.assign(reinterpret_cast<const char*>(&v.date), sizeof v.date); break;
        case Value::Time: bytes.assign(reinterpret_cast<const char*>(&v.time), sizeof v.time); break;
        case Value::Ts: bytes.assign(reinterpret_cast<const char*>(&v.ts), sizeof v.ts); break;
        }
        // Binary data has no terminator, so the whole buffer can take data.
        return putPieces(out, bytes, 0, 1);
    }
    case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_SHORT:
    case SQL_C_SSHORT: case SQL_C_USHORT: case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG:
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: {
        Number n;
        if (int e = numberOf(v, n)) return fail(e);
        long long s = 0;
        unsigned long long u = 0;
        bool ok = true;
        switch (cType) {
        case SQL_C_BIT:
            // Only 0 and 1 fit. A fraction below 1 passes as 0 with a warning, so 0.5 gives 0, but
            // 1.5 is out of range.
            ok = fitsUnsigned(n, 1, u) && !(n.magnitude == 1 && n.fracLost);
            if (ok) putFixed(out, static_cast<unsigned char>(u));
            break;
        case SQL_C_TINYINT: case SQL_C_STINYINT:
            ok = fitsSigned(n, -128, 127, s);
            if (ok) putFixed(out, static_cast<signed char>(s));
            break;
        case SQL_C_UTINYINT:
            ok = fitsUnsigned(n, 255, u);
            if (ok) putFixed(out, static_cast<unsigned char>(u));
            break;
        case SQL_C_SHORT: case SQL_C_SSHORT:
            ok = fitsSigned(n, -32768, 32767, s);
            if (ok) putFixed(out, static_cast<short>(s));
            break;
        case SQL_C_USHORT:
            ok = fitsUnsigned(n, 65535, u);
            if (ok) putFixed(out, static_cast<unsigned short>(u));
            break;
        case SQL_C_LONG: case SQL_C_SLONG:
            ok = fitsSigned(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), s);
            if (ok) putFixed(out, static_cast<int>(s));
            break;
        case SQL_C_ULONG:
            ok = fitsUnsigned(n, 0xFFFFFFFFull, u);
            if (ok) putFixed(out, static_cast<unsigned>(u));
            break;
        case SQL_C_SBIGINT:
            ok = fitsSigned(n, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), s);
            if (ok) putFixed(out, s);
            break;
        default:
            ok = fitsUnsigned(n, std::numeric_limits<unsigned long long>::max(), u);
            if (ok) putFixed(out, u);
            break;
        }
        // A range failure writes nothing. When the value fits, it is written before the warning is
        // added.
        if (!ok) return fail(kaErrOutOfRange);
        if (n.fracLost) addOdbcWarning(kaErrFractionalTruncation);
        return KA_OK;
    }
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
        Number n;
        if (int e = numberOf(v, n)) return fail(e);
        // For text, n.d comes from strtod, so "1e400" becomes infinite and fails here.
        if (!std::isfinite(n.d)) return fail(kaErrOutOfRange);
        if (cType == SQL_C_FLOAT) {
            // Only overflow is checked; a value too small for float becomes zero or subnormal in
            // the cast, without an error.
            if (std::fabs(n.d) > std::numeric_limits<float>::max()) return fail(kaErrOutOfRange);
            putFixed(out, static_cast<float>(n.d));
        } else {
            putFixed(out, n.d);
        }
        return KA_OK;
    }
    case SQL_C_NUMERIC: {
        // A double goes through its shortest text, so 0.1 is converted as "0.1" rather than as its
        // exact binary value.
        std::string text = v.kind == Value::Dbl ? formatDouble(v.d) : textOf(v);
        Decimal d;
        // Only numeric kinds and text are accepted. Binary and datetime values fail here, after
        // the text above has been built.
        if (!isNumberKind(v) && v.kind != Value::Text) return fail(kaErrRestrictedType);
        if (!parseDecimal(text, d)) return fail(kaErrInvalidCast);
        int scale = out.scale;
        // Precision defaults to 38 when the descriptor leaves it zero or negative; scale is used
        // as given.
        int precision = out.precision > 0 ? out.precision : 38;
        std::string digits = d.intDigits;
        bool lost = false;
        // With scale 2, "12.345" keeps "34", sets lost and gives digits "1234", stored as 1234
        // with scale 2, which is 12.34. "12.3" is padded to "1230".
        if (scale >= 0) {
            std::string frac = d.fracDigits;
            if (static_cast<int>(frac.size()) > scale) {
                lost = true;
                frac.resize(static_cast<std::size_t>(scale));
            }
            frac.append(static_cast<std::size_t>(scale) - frac.size(), '0');
            digits += frac;
        } else {
            // A negative scale drops the last -scale whole digits. "12345" with scale -2 keeps
            // "123", meaning 12300, and sets lost because "45" is not zero. Any fraction also sets
            // lost.
            std::size_t drop = static_cast<std::size_t>(-scale);
            lost = !d.fracDigits.empty();
            if (digits.size() > drop) {
                if (digits.find_first_not_of('0', digits.size() - drop) != std::string::npos) lost = true;
                digits.resize(digits.size() - drop);
            } else {
                lost = lost || digits.find_first_not_of('0') != std::string::npos;
                digits.clear();
            }
        }
        std::size_t z = digits.find_first_not_of('0');
        digits = z == std::string::npos ? "" : digits.substr(z);
        // Precision counts the significant digits after scaling. With precision 5, "123456" fails,
        // and so does "12.345" at scale 4, which becomes 123450.
        if (static_cast<int>(digits.size()) > precision || digits.size() > 38) return fail(kaErrOutOfRange);
        u128 val = 0;
        for (char c : digits) val = val * 10 + static_cast<unsigned>(c - '0');
        SQL_NUMERIC_STRUCT ns{};
        ns.precision = static_cast<SQLCHAR>(precision);
        ns.scale = static_cast<SQLSCHAR>(scale);
        // ODBC's sign byte is 1 for positive and 0 for negative; zero is stored as positive.
        ns.sign = d.negative && val != 0 ? 0 : 1;
        // val is stored least significant byte first across all 16 bytes, the order
        // numericStructToText reads.
        for (int i = 0; i < 16; ++i) {
            ns.val[i] = static_cast<SQLCHAR>(val & 0xFF);
            val >>= 8;
        }
        putFixed(out, ns);
        if (lost) addOdbcWarning(kaErrFractionalTruncation);
        return KA_OK;
    }
    case SQL_C_DATE: case SQL_C_TYPE_DATE: case SQL_C_TIME: case SQL_C_TYPE_TIME: case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT ts;
        int parts = 0;
        if (int e = timestampOf(v, ts, parts)) return fail(e);
        // A time-only value cannot become a date. A timestamp with any time or fraction set loses
        // that part and gets a fractional-truncation warning.
        if (cType == SQL_C_DATE || cType == SQL_C_TYPE_DATE) {
            if (parts == 2) return fail(kaErrRestrictedType);
            SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
            putFixed(out, d);
            if (ts.hour || ts.minute || ts.second || ts.fraction) addOdbcWarning(kaErrFractionalTruncation);
        } else if (cType == SQL_C_TIME || cType == SQL_C_TYPE_TIME) {
            // A date-only value cannot become a time; only a dropped fraction raises a warning.
            if (parts == 1) return fail(kaErrRestrictedType);
            SQL_TIME_STRUCT t{ts.hour, ts.minute, ts.second};
            putFixed(out, t);
            if (ts.fraction) addOdbcWarning(kaErrFractionalTruncation);
        } else {
            // A time-only value gets today's local date. A date-only value keeps a midnight time,
            // since timestampOf zeroed it.
            if (parts == 2) todayInto(ts);
            putFixed(out, ts);
        }
        return KA_OK;
    }
    default:
        // Message 6086 takes the C type's number as its argument.
        addOdbcError(kaErrBufferType, 6086) << static_cast<int>(cType);
        return KA_FAIL;
    }
}

namespace {

// A signed whole number of the C types that hold one; false for any other type.
bool signedWholeOf(SQLSMALLINT cType, const void* data, long long& out) {
    // The lambda takes x by value, so the argument's type decides how many bytes are read before
    // the value is widened to long long. Unsigned types and all other types return false.
    auto rd = [&](auto x) {
        std::memcpy(&x, data, sizeof x);
        out = x;
        return true;
    };
    switch (cType) {
    case SQL_C_TINYINT: case SQL_C_STINYINT: return rd(static_cast<signed char>(0));
    case SQL_C_SHORT: case SQL_C_SSHORT: return rd(static_cast<short>(0));
    case SQL_C_LONG: case SQL_C_SLONG: return rd(0);
    case SQL_C_SBIGINT: return rd(0LL);
    default: return false;
    }
}

// Writes a decimal number, given as its whole digits and its fraction digits (either may carry zeros at its outer
// end), as the general road below writes a numeric parameter's text: the fraction cut to decimalDigits (*cut set)
// or filled with zeros to them, no sign on a value that comes out zero.
void writeDecimalText(bool negative, std::string_view whole, std::string_view frac, SQLSMALLINT decimalDigits,
                      std::string& out, bool& cut) {
    // An all-zero whole part becomes empty: find_first_not_of returns npos, and min caps it at the
    // size.
    whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    // Example: negative, whole "007", frac "1250", decimalDigits 2. Whole becomes "7", frac "125"
    // is cut to "12", and the result is "-7.12" with cut set. With decimalDigits 5 it is
    // "-7.12500". A negative decimalDigits neither cuts nor pads.
    cut = decimalDigits >= 0 && frac.size() > static_cast<std::size_t>(decimalDigits);
    if (cut) frac = frac.substr(0, static_cast<std::size_t>(decimalDigits));
    std::size_t zeros = decimalDigits > 0 ? static_cast<std::size_t>(decimalDigits) - frac.size() : 0;
    // The sign is dropped when nothing but zeros remains, so frac "001" cut to two places gives
    // "0.00", not "-0.00".
    if (negative && (!whole.empty() || frac.find_first_not_of('0') != std::string_view::npos)) out += '-';
    if (whole.empty()) out += '0';
    else out += whole;
    // With decimalDigits 0 and no fraction left, no point is written, so whole "42" gives "42".
    if (!frac.empty() || zeros > 0) out.append(1, '.').append(frac).append(zeros, '0');
}

// The shortest decimal form that reads back as |d|, as a whole number of units of 10^-places, found by integer
// arithmetic for the doubles that parameter arrays carry most: whole numbers below 2^53 and amounts of up to four
// places below 2^31. False for any other double, whose form std::to_chars finds.
//
// Why it is the shortest form: below 2^31 two neighbouring doubles lie less than 2^-22 apart, far closer than
// 10^-4, so for each count of places at most one decimal of that many places reads back as d, the one nearest
// to d * 10^places (which the product, off by at most 2^-8 at these sizes, rounds to). The test
// units / 10^places == d is exact (both are doubles, the quotient correctly rounded), so the first count of places
// that passes gives the one decimal that reads back with the fewest digits. A whole double below 2^53 is its own
// shortest form: every whole number up to 2^53 is a double, so no shorter digit string names it.
bool shortestUnitsOf(double d, std::uint64_t& units, int& places) {
    const double a = std::fabs(d);
    // NaN fails every comparison, so this test catches it along with infinities and large values.
    if (!(a < 0x1p53)) return false;  // large, infinite or NaN
    // 3.0 gives units 3 and places 0.
    if (const auto whole = static_cast<std::uint64_t>(a); static_cast<double>(whole) == a) {
        units = whole, places = 0;
        return true;
    }
    if (!(a < 0x1p31)) return false;
    static constexpr double kPow10[] = {10, 100, 1000, 10000};
    for (int p = 0; p < 4; ++p) {
        // Rounds a * 10^(p+1) to the nearest unit. For 0.25, p=0 gives 3, and 0.3 differs; p=1
        // gives 25, and 25 / 100 equals 0.25, so units is 25 and places is 2.
        const auto n = static_cast<std::uint64_t>(a * kPow10[p] + 0.5);
        if (static_cast<double>(n) / kPow10[p] == a) {
            units = n, places = p + 1;
            return true;
        }
    }
    // A fraction that needs more than four places, such as 0.00001, is left to std::to_chars.
    return false;
}

// A double's decimal text for a numeric parameter, as the general road below writes it, when the double's
// shortest form has no exponent; false for any other double.
bool fixedDecimalText(double d, SQLSMALLINT decimalDigits, std::string& out, bool& cut) {
    char buf[64];
    std::uint64_t units = 0;
    int places = 0;
    if (shortestUnitsOf(d, units, places)) {
        // The digits of units, with the point `places` from the right (zeros in front when fewer digits).
        char* end = std::to_chars(buf + 8, buf + sizeof buf, units).ptr;
        char* begin = buf + 8;
        while (end - begin < places + 1) *--begin = '0';
        std::string_view digits(begin, static_cast<std::size_t>(end - begin));
        const std::size_t point = digits.size() - static_cast<std::size_t>(places);
        // signbit marks -0.0 as negative too, but writeDecimalText drops the sign for a zero
        // result.
        writeDecimalText(std::signbit(d), digits.substr(0, point), digits.substr(point), decimalDigits, out, cut);
        return true;
    }
    auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    // Exponent forms such as "1e-05", "inf" and "nan" contain other characters, so they return
    // false and go to the general road in kaConvertCToInternal.
    for (char c : text)
        if ((c < '0' || c > '9') && c != '-' && c != '.') return false;  // exponent, inf, nan
    bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point), frac = point == std::string_view::npos ? "" : text.substr(point + 1);
    writeDecimalText(negative, whole, frac, decimalDigits, out, cut);
    return true;
}

}  // namespace

KaStatus kaConvertCToInternal(SQLSMALLINT cType, const void* data, SQLLEN len, InternalType type, std::string& out,
                              SQLSMALLINT decimalDigits) {
    // Every path appends to out rather than replacing it. A null data pointer fails before any
    // read.
    if (data == nullptr) return fail(kaErrNullPointer);
    // The conversions parameter arrays meet most, each giving what the general road below gives, without its
    // copies: text to text, a whole number to decimal text, a double to a double.
    if (type == itChar && cType == SQL_C_CHAR) {
        const char* p = static_cast<const char*>(data);
        // Same length rule as readC: SQL_NTS means read up to the first zero byte.
        if (len != SQL_NTS && len < 0) return fail(kaErrBufferLength);
        out.append(p, len == SQL_NTS ? std::strlen(p) : static_cast<std::size_t>(len));
        return KA_OK;
    }
    // Turns a signed whole number into numeric text: 42 with decimalDigits 2 gives "42.00", and
    // with 0 or a negative count it gives "42". 24 bytes hold any long long; LLONG_MIN takes 20.
    if (long long whole = 0; type == itNumericText && signedWholeOf(cType, data, whole)) {
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, whole).ptr;
        out.append(digits, end);
        if (decimalDigits > 0) out.append(1, '.').append(static_cast<std::size_t>(decimalDigits), '0');
        return KA_OK;
    }
    // When fixedDecimalText declines, as it does for exponent forms, the double continues to the
    // general road below.
    if (type == itNumericText && cType == SQL_C_DOUBLE) {
        double d = 0;
        std::memcpy(&d, data, sizeof d);
        bool cut = false;
        if (fixedDecimalText(d, decimalDigits, out, cut)) {
            if (cut) addOdbcWarning(kaErrFractionalTruncation);
            return KA_OK;
        }
    }
    if (type == itDouble && cType == SQL_C_DOUBLE) {
        double d = 0;
        std::memcpy(&d, data, sizeof d);
        // Infinite and NaN doubles fail; any other double is stored as its 8 raw bytes.
        if (!std::isfinite(d)) return fail(kaErrOutOfRange);
        out.append(reinterpret_cast<const char*>(&d), sizeof d);
        return KA_OK;
    }
    Value v;
    if (int e = readC(cType, data, len, v)) return fail(e);
    auto append = [&](const auto& x) { out.append(reinterpret_cast<const char*>(&x), sizeof x); };
    switch (type) {
    case itChar:
        // Binary values give hexify's text; numbers give their decimal form.
        out += textOf(v);
        return KA_OK;
    case itWChar: {
        std::u16string w = kaUtf8ToUtf16(textOf(v));
        out.append(reinterpret_cast<const char*>(w.data()), w.size() * 2);
        return KA_OK;
    }
    case itBinary:
        if (v.kind == Value::Text) {
            // Character data for a binary value is its bytes as hexadecimal pairs ("4142" is "AB").
            std::string bytes;
            // Text that dehexify rejects is an invalid cast.
            if (!dehexify(v.s, bytes)) return fail(kaErrInvalidCast);
            out += bytes;
        } else if (v.kind == Value::Bin || v.kind == Value::Num) out += v.s;
        else {
            switch (v.kind) {  // the value's own bytes, as SQL_C_BINARY shows them
            case Value::Int: append(v.i); break;
            case Value::UInt: append(v.u); break;
            case Value::Dbl: append(v.d); break;
            case Value::Date: append(v.date); break;
            case Value::Time: append(v.time); break;
            case Value::Ts: append(v.ts); break;
            default: break;
            }
        }
        return KA_OK;
    case itNumericText: {
        // Binary and datetime values have no numeric reading.
        if (v.kind == Value::Bin || v.kind == Value::Date || v.kind == Value::Time || v.kind == Value::Ts)
            return fail(kaErrRestrictedType);
        std::string text = textOf(v);
        Decimal d;
        if (!parseDecimal(text, d)) return fail(kaErrInvalidCast);
        std::string frac = d.fracDigits;
        // Cuts the fraction with a warning: "  -0012.3456 " with decimalDigits 2 gives "-12.34". A
        // negative decimalDigits keeps the parsed fraction as it is.
        if (decimalDigits >= 0 && static_cast<int>(frac.size()) > decimalDigits) {
            frac.resize(static_cast<std::size_t>(decimalDigits));
            addOdbcWarning(kaErrFractionalTruncation);
        }
        if (decimalDigits > 0) frac.append(static_cast<std::size_t>(decimalDigits) - frac.size(), '0');
        // The sign is written only when a nonzero digit remains, so "-0.001" with decimalDigits 2
        // gives "0.00".
        std::string r = d.negative && (!d.intDigits.empty() || frac.find_first_not_of('0') != std::string::npos) ? "-" : "";
        r += d.intDigits.empty() ? "0" : d.intDigits;
        if (!frac.empty()) r += "." + frac;
        out += r;
        return KA_OK;
    }
    case itBit: case itTinyInt: case itShort: case itLong: case itBigInt: case itUBigInt: {
        if (v.kind == Value::Bin || v.kind == Value::Date || v.kind == Value::Time || v.kind == Value::Ts)
            return fail(kaErrRestrictedType);
        Number n;
        if (int e = numberOf(v, n)) return fail(e);
        long long s = 0;
        unsigned long long u = 0;
        bool ok = true;
        switch (type) {
        // Here 1.5 gives 1 with a fractional-truncation warning, whereas the SQL_C_BIT target in
        // kaConvertInternalToC refuses it.
        case itBit: ok = fitsUnsigned(n, 1, u); if (ok) append(static_cast<unsigned char>(u)); break;
        case itTinyInt: ok = fitsSigned(n, -128, 127, s); if (ok) append(static_cast<signed char>(s)); break;
        case itShort: ok = fitsSigned(n, -32768, 32767, s); if (ok) append(static_cast<short>(s)); break;
        case itLong:
            ok = fitsSigned(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), s);
            if (ok) append(static_cast<int>(s));
            break;
        case itBigInt:
            ok = fitsSigned(n, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), s);
            if (ok) append(s);
            break;
        default:
            ok = fitsUnsigned(n, std::numeric_limits<unsigned long long>::max(), u);
            if (ok) append(u);
            break;
        }
        if (!ok) return fail(kaErrOutOfRange);
        if (n.fracLost) addOdbcWarning(kaErrFractionalTruncation);
        return KA_OK;
    }
    case itFloat: case itDouble: {
        if (v.kind == Value::Bin || v.kind == Value::Date || v.kind == Value::Time || v.kind == Value::Ts)
            return fail(kaErrRestrictedType);
        Number n;
        if (int e = numberOf(v, n)) return fail(e);
        // strtod on text such as "1e400" gives infinity, which fails here.
        if (!std::isfinite(n.d)) return fail(kaErrOutOfRange);
        if (type == itFloat) {
            if (std::fabs(n.d) > std::numeric_limits<float>::max()) return fail(kaErrOutOfRange);
            append(static_cast<float>(n.d));
        } else {
            append(n.d);
        }
        return KA_OK;
    }
    case itDate: case itTime: case itTimestamp: {
        SQL_TIMESTAMP_STRUCT ts;
        int parts = 0;
        int e = timestampOf(v, ts, parts);
        // Text that no datetime parser accepts fails with message 6090, which carries the text.
        // Other errors use fail's default message.
        if (e == kaErrDatetimeFormat && v.kind == Value::Text) {
            addOdbcError(kaErrDatetimeFormat, 6090) << v.s;
            return KA_FAIL;
        }
        if (e) return fail(e);
        // Unlike kaConvertInternalToC, storing a full timestamp as a date or a time here drops the
        // other half without a warning.
        if (type == itDate) {
            if (parts == 2) return fail(kaErrRestrictedType);
            SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
            append(d);
        } else if (type == itTime) {
            if (parts == 1) return fail(kaErrRestrictedType);
            SQL_TIME_STRUCT t{ts.hour, ts.minute, ts.second};
            append(t);
        } else {
            // A time-only value gets today's date; a date-only value keeps midnight.
            if (parts == 2) todayInto(ts);
            append(ts);
        }
        return KA_OK;
    }
    default:
        return fail(kaErrRestrictedType);
    }
}

std::u16string kaUtf8ToUtf16(std::string_view s) {
    std::u16string out;
    // UTF-16 never needs more units than the UTF-8 text has bytes, so this reserve is enough.
    out.reserve(s.size());
    // Each pass decodes one sequence from its lead byte: 0xxxxxxx is one byte, 110xxxxx two,
    // 1110xxxx three and 11110xxx four. Any other lead byte, such as a stray continuation byte,
    // becomes U+FFFD.
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t n = 1;
        if (c < 0x80) cp = c;
        else if ((c >> 5) == 6) n = 2, cp = c & 0x1F;
        else if ((c >> 4) == 14) n = 3, cp = c & 0x0F;
        else if ((c >> 3) == 30) n = 4, cp = c & 0x07;
        else n = 0;
        // An invalid lead byte, or a sequence cut off by the end, gives U+FFFD and advances one
        // byte only, so the next byte is examined on its own.
        if (n == 0 || i + n > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool bad = false;
        for (std::size_t k = 1; k < n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) bad = true;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // A bad continuation byte, a value above U+10FFFF or an encoded surrogate gives U+FFFD,
        // again consuming only one byte.
        if (bad || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        i += n;
        // Code points beyond U+FFFF become a surrogate pair. For U+1F600, subtracting 0x10000
        // leaves 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string kaUtf16ToUtf8(std::u16string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate followed by a low one combines into one code point and consumes both
        // units, so 0xD83D 0xDE00 gives U+1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        // Standard UTF-8 lengths: below 0x80 one byte, below 0x800 two (U+00E9 gives C3 A9), below
        // 0x10000 three, and four otherwise.
        if (cp < 0x80) out.push_back(static_cast<char>(cp));
        else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

namespace {
// Reads exactly `n` digits at s[i..]; false otherwise.
bool digitsAt(std::string_view s, std::size_t i, std::size_t n, int& v) {
    // Digits only, with no sign or space allowed. On failure v may hold a partial value.
    if (i + n > s.size()) return false;
    v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(s[i + k]))) return false;
        v = v * 10 + (s[i + k] - '0');
    }
    return true;
}
}  // namespace

bool kaParseDate(std::string_view s, SQL_DATE_STRUCT& d) {
    s = trim(s);
    int y, m, dd;
    // After trimming, the text must be exactly YYYY-MM-DD: ten characters, dashes at offsets 4 and
    // 7, and a real calendar date. A one-digit month or day fails the length test.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digitsAt(s, 0, 4, y) || !digitsAt(s, 5, 2, m) ||
        !digitsAt(s, 8, 2, dd) || !validDate(y, m, dd))
        return false;
    d.year = static_cast<SQLSMALLINT>(y), d.month = static_cast<SQLUSMALLINT>(m), d.day = static_cast<SQLUSMALLINT>(dd);
    return true;
}

bool kaParseTime(std::string_view s, SQL_TIME_STRUCT& t) {
    s = trim(s);
    int h, m, sec;
    // After trimming, the text must be exactly hh:mm:ss, eight characters, within validTime's
    // ranges.
    if (s.size() != 8 || s[2] != ':' || s[5] != ':' || !digitsAt(s, 0, 2, h) || !digitsAt(s, 3, 2, m) ||
        !digitsAt(s, 6, 2, sec) || !validTime(h, m, sec))
        return false;
    t.hour = static_cast<SQLUSMALLINT>(h), t.minute = static_cast<SQLUSMALLINT>(m), t.second = static_cast<SQLUSMALLINT>(sec);
    return true;
}

bool kaParseTimestamp(std::string_view s, SQL_TIMESTAMP_STRUCT& ts) {
    s = trim(s);
    SQL_DATE_STRUCT d;
    SQL_TIME_STRUCT t;
    // A space or 'T' separates the date from the time, and kaParseDate and kaParseTime validate
    // the two parts.
    if (s.size() < 19 || (s[10] != ' ' && s[10] != 'T') || !kaParseDate(s.substr(0, 10), d) || !kaParseTime(s.substr(11, 8), t))
        return false;
    unsigned long frac = 0;
    if (s.size() > 19) {
        // After the seconds only a point and one to nine digits may follow. Size 29 is 19
        // characters plus the point plus 9 digits.
        if (s[19] != '.' || s.size() == 20 || s.size() > 29) return false;
        std::string f(s.substr(20));
        for (char c : f)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        // Right-pads to nanoseconds: ".5" becomes "500000000" and ".000123" becomes "000123000".
        f.append(9 - f.size(), '0');
        frac = std::stoul(f);
    }
    ts.year = d.year, ts.month = d.month, ts.day = d.day;
    ts.hour = t.hour, ts.minute = t.minute, ts.second = t.second;
    ts.fraction = static_cast<SQLUINTEGER>(frac);
    return true;
}

std::string kaFormatTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
    char b[48];
    // Date, space and time are always written; the fraction is added only when it is nonzero.
    std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u", ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second);
    std::string r = b;
    if (ts.fraction != 0) {
        char f[16];
        // The fraction is printed as nine nanosecond digits and its trailing zeros are then
        // removed, so 500000000 gives ".5".
        std::snprintf(f, sizeof f, ".%09u", static_cast<unsigned>(ts.fraction));
        std::string fs = f;
        while (fs.back() == '0') fs.pop_back();
        r += fs;
    }
    return r;
}

// Counts the digits right after the first point: "12.50" gives 2, "12." gives 0, and "1.5e3" gives
// 1 because counting stops at 'e'.
int deduceScale(std::string_view numericText) {
    std::string_view s = trim(numericText);
    std::size_t p = s.find('.');
    // Returns 32767 when the text has no point.
    if (p == std::string_view::npos) return 32767;
    std::size_t n = 0;
    for (std::size_t i = p + 1; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) ++n;
    return static_cast<int>(n);
}

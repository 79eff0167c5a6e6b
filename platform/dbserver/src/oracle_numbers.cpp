// The Oracle dialect's numbers: the rules of its exact numbers, and NUMBER in Oracle's own bytes (the exponent
// byte and base-100 digits).
#include "oracle_dialect.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace dbserver::oracle {

namespace {

constexpr const char* kLongestText[] = {"VARCHAR2", "NVARCHAR2", "VARCHAR", "TEXT"};
constexpr const char* kRaw[] = {"RAW"};
constexpr const char* kChar[] = {"CHAR", "NCHAR", "CHARACTER"};
constexpr exact::DefaultLength kDefaultLengths[] = {{4000, kLongestText}, {2000, kRaw}, {1, kChar}};
constexpr const char* kHexText[] = {"RAW", "LONG RAW"};  // a text stored there is hexadecimal (HEXTORAW)

}  // namespace

// NUMBER keeps twenty base-100 digits and a decimal exponent, from 1e-130 to below 1e126 (the same rounding and
// range as encodeNumber's bytes); "/" divides exactly and "||" takes a NULL as empty text.
const exact::Rules kNumberRules{
    .widestDigits = exact::kFastDigits,
    .oracleOperators = true,
    .describesNumbers = true,
    .numberPairs = 20,
    .numberSmallest = -130,
    .numberLargest = 126,
    .defaultLengths = kDefaultLengths,
    .hexTextTypes = kHexText,
    .faults = {{1438, "ORA-01438: value larger than specified precision allowed for this column"},
               {1722, "ORA-01722: invalid number"},
               {1401, "ORA-01401: inserted value too large for column"},
               {1426, "ORA-01426: numeric overflow"},
               {1476, "ORA-01476: divisor is equal to zero"}},
};

namespace {

[[maybe_unused]] const bool kNumberRulesRegistered = (exact::registerRules("oracle", &kNumberRules), true);

}  // namespace

// ---------------------------------------------------------------------------------------------- NUMBER bytes


bool encodeNumber(std::string_view text, std::string& bytes) {
    bytes.clear();
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Significant digits D and exponent E with value = 0.D x 10^E.
    std::string digits;
    long exp10 = 0;
    bool seenPoint = false, any = false;
    for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
        if (text[i] == '.') {
            if (seenPoint) return false;
            seenPoint = true;
            continue;
        }
        any = true;
        if (digits.empty() && text[i] == '0') {
            if (seenPoint) --exp10;
            continue;
        }
        digits += text[i];
        if (!seenPoint) ++exp10;
    }
    if (!any) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) expNegative = text[i++] == '-';
        long e = 0;
        std::size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && e < 100000) e = e * 10 + (text[i++] - '0');
        if (i == start) return false;
        exp10 += expNegative ? -e : e;
    }
    while (i < text.size() && text[i] == ' ') ++i;
    if (i != text.size()) return false;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.empty()) {
        bytes.assign(1, static_cast<char>(0x80));
        return true;
    }
    if (exp10 % 2 != 0) digits.insert(digits.begin(), '0'), ++exp10;
    if (digits.size() % 2) digits += '0';
    if (digits.size() > 40) {  // round half up at 20 base-100 digits
        bool up = digits[40] >= '5';
        digits.resize(40);
        for (std::size_t k = digits.size(); up && k-- > 0;) {
            if (digits[k] == '9') digits[k] = '0';
            else ++digits[k], up = false;
        }
        if (up) digits.insert(0, "01"), exp10 += 2;
        while (digits.size() > 2 && digits.compare(digits.size() - 2, 2, "00") == 0) digits.resize(digits.size() - 2);
    }
    long e100 = exp10 / 2 - 1;
    if (e100 > 62) return false;  // 1e126 and more: numeric overflow
    if (e100 < -65) {
        bytes.assign(1, static_cast<char>(0x80));
        return true;
    }
    // At most 20 base-100 digits after the exponent byte, and the terminator: the bytes are laid out in place.
    char out[22];
    std::size_t n = 0;
    out[n++] = static_cast<char>(negative ? 0x3E - e100 : 0xC1 + e100);
    for (std::size_t k = 0; k < digits.size(); k += 2) {
        int pair = (digits[k] - '0') * 10 + (digits[k + 1] - '0');
        out[n++] = static_cast<char>(negative ? 101 - pair : pair + 1);
    }
    if (negative && n < 21) out[n++] = static_cast<char>(102);
    bytes.assign(out, n);
    return true;
}

namespace {

// The two decimal digits of each base-100 digit, "00" to "99".
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The parts of a NUMBER's bytes every reader needs: the sign, the base-100 exponent, and where the digit bytes
// end (a negative number's terminating 102 left out). False for bytes of no length or more than 22.
struct NumberBytes {
    const unsigned char* p;
    std::size_t end;  // digit bytes are p[1] .. p[end - 1]
    bool negative;
    long e100;        // value = 0.digits x 100^(e100 + 1)
    bool zero;        // the single byte 0x80
};

bool readNumberBytes(std::string_view bytes, NumberBytes& n) {
    if (bytes.empty() || bytes.size() > 22) return false;
    n.p = reinterpret_cast<const unsigned char*>(bytes.data());
    n.zero = bytes.size() == 1 && n.p[0] == 0x80;
    n.negative = n.p[0] < 0x80;
    n.e100 = n.negative ? 0x3E - static_cast<long>(n.p[0]) : static_cast<long>(n.p[0]) - 0xC1;
    n.end = bytes.size();
    if (n.negative && n.p[n.end - 1] == 102) --n.end;
    return true;
}

// One digit byte's base-100 digit, or -1 for a byte that is none.
inline int pairOf(const NumberBytes& n, std::size_t k) {
    int pair = n.negative ? 101 - n.p[k] : n.p[k] - 1;
    return pair < 0 || pair > 99 ? -1 : pair;
}

}  // namespace

NumberReading readNumber(std::string_view bytes, std::int64_t& whole, NumberText& room, std::string_view& decimal) {
    NumberBytes n;
    if (!readNumberBytes(bytes, n)) return NumberReading::malformed;
    if (n.zero) {
        whole = 0;
        return NumberReading::whole;
    }
    if (n.end <= 1) return NumberReading::malformed;
    // value = sum of pair[k] x 100^(e100 - k)
    unsigned char pair[21];
    std::size_t count = 0, first = 21, last = 0;  // the first nonzero pair, one past the last
    for (std::size_t k = 1; k < n.end; ++k) {
        int p = pairOf(n, k);
        if (p < 0) return NumberReading::malformed;
        pair[count++] = static_cast<unsigned char>(p);
        if (p) first = std::min(first, count - 1), last = count;
    }
    if (!last) {
        whole = 0;
        return NumberReading::whole;
    }
    // Whole when no nonzero pair lies after the point; of at most ten pairs (20 digits) from the first nonzero
    // one, read unsigned with a check, then held to the range of a signed 64-bit number (whose least, -2^63, is
    // whole too).
    if (static_cast<long>(last) <= n.e100 + 1 && n.e100 + 1 - static_cast<long>(first) <= 10) {
        constexpr std::uint64_t kMost = std::numeric_limits<std::int64_t>::max();
        std::uint64_t magnitude = 0;
        bool fits = true;
        for (auto k = static_cast<long>(first); k <= n.e100 && fits; ++k) {
            unsigned p = k < static_cast<long>(last) ? pair[k] : 0;
            fits = magnitude <= (std::numeric_limits<std::uint64_t>::max() - p) / 100;
            magnitude = magnitude * 100 + p;
        }
        if (fits && magnitude <= kMost + (n.negative ? 1 : 0)) {
            whole = n.negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
            return NumberReading::whole;
        }
    }
    // The text: the significant digits, from the first nonzero digit to the last nonzero one, written from their
    // pairs with the point among them, or led by "0." and zeros, or followed by zeros.
    std::size_t from = 2 * first + (pair[first] < 10 ? 1 : 0);
    std::size_t to = 2 * last - (pair[last - 1] % 10 == 0 ? 1 : 0);
    long point = 2 * (n.e100 + 1) - static_cast<long>(from);
    auto digitCount = static_cast<long>(to - from);
    char* out = room.data();
    if (n.negative) *out++ = '-';
    if (point <= 0) {
        *out++ = '0', *out++ = '.';
        for (long k = 0; k < -point; ++k) *out++ = '0';
    }
    std::size_t dot = point > 0 && point < digitCount ? from + static_cast<std::size_t>(point) : SIZE_MAX;
    for (std::size_t i = from; i < to; ++i) {
        if (i == dot) *out++ = '.';
        *out++ = kDigitPairs[2 * pair[i / 2] + (i & 1)];
    }
    for (long k = digitCount; k < point; ++k) *out++ = '0';
    decimal = std::string_view(room.data(), static_cast<std::size_t>(out - room.data()));
    return NumberReading::decimal;
}

bool decodeNumber(std::string_view bytes, std::string& out) {
    std::int64_t whole = 0;
    NumberText room;
    std::string_view text;
    switch (readNumber(bytes, whole, room, text)) {
    case NumberReading::whole: {
        char digits[24];
        out.assign(digits, std::to_chars(digits, digits + sizeof digits, whole).ptr);
        return true;
    }
    case NumberReading::decimal: out.assign(text); return true;
    case NumberReading::malformed: break;
    }
    out.clear();
    return false;
}

void encodeInteger(std::int64_t value, std::string& bytes) {
    char out[12];
    bytes.assign(out, encodeInteger(value, out));
}

namespace {

// The powers of 100 a 64-bit magnitude can reach: a number below kPow100[k + 1] and at least kPow100[k] has k + 1
// base-100 digits.
constexpr std::uint64_t kPow100[] = {1ull,
                                     100ull,
                                     10000ull,
                                     1000000ull,
                                     100000000ull,
                                     10000000000ull,
                                     1000000000000ull,
                                     100000000000000ull,
                                     10000000000000000ull,
                                     1000000000000000000ull};

// Writes m's base-100 digits as NUMBER digit bytes, the last one at `last` and the others before it: pair + 1, or
// 101 - pair for a negative number. m is not zero. One division by a constant per pair, in 32 bits once m fits.
void writePairs(std::uint64_t m, char* last, bool negative) {
    auto put = [&](unsigned pair) {
        *last-- = static_cast<char>(negative ? 101 - static_cast<int>(pair) : static_cast<int>(pair) + 1);
    };
    while (m > 0xFFFFFFFFull) {
        std::uint64_t q = m / 100;
        put(static_cast<unsigned>(m - q * 100));
        m = q;
    }
    auto small = static_cast<std::uint32_t>(m);
    while (small >= 100) {
        std::uint32_t q = small / 100;
        put(small - q * 100);
        small = q;
    }
    put(small);
}

}  // namespace

std::size_t encodeInteger(std::int64_t value, char* out) {
    if (value == 0) {
        out[0] = static_cast<char>(0x80);
        return 1;
    }
    bool negative = value < 0;
    std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // The exponent counts every base-100 digit; the zero digits at the end are not stored. 19 decimal digits
    // make 10 base-100 digits at most, so the bytes are at most 12 (the exponent, 10 digits, 102).
    int e100 = 0;
    while (e100 < 9 && m >= kPow100[e100 + 1]) ++e100;
    int stored = e100 + 1;
    while (m % 100 == 0) m /= 100, --stored;  // m is not zero: this ends
    out[0] = static_cast<char>(negative ? 0x3E - e100 : 0xC1 + e100);
    writePairs(m, out + stored, negative);
    std::size_t size = static_cast<std::size_t>(stored) + 1;
    if (negative) out[size++] = static_cast<char>(102);
    return size;
}

bool decodeInteger(std::string_view bytes, std::int64_t& out) {
    NumberBytes n;
    if (!readNumberBytes(bytes, n)) return false;
    if (n.zero) {
        out = 0;
        return true;
    }
    if (n.end <= 1) return false;
    // value = 0.digits x 100^whole: the digit bytes before the point make the number, those after it must be
    // zeros. The number is taken a base-100 digit at a time; below 10^16 there is room for one more within 18
    // decimal digits (below 10^18), and at 10^16 or more there is none.
    constexpr std::uint64_t kRoom = 10000000000000000ull;
    long whole = n.e100 + 1, index = 0;
    std::uint64_t v = 0;
    for (std::size_t k = 1; k < n.end; ++k, ++index) {
        int pair = pairOf(n, k);
        if (pair < 0) return false;
        if (index >= whole) {
            if (pair != 0) return false;  // a fraction
        } else {
            if (v >= kRoom) return false;
            v = v * 100 + static_cast<std::uint64_t>(pair);
        }
    }
    for (; index < whole; ++index) {
        if (v >= kRoom) return false;
        v *= 100;
    }
    out = n.negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return true;
}

}  // namespace dbserver::oracle

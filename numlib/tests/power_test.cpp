// The power function: the direct path against a model of its truncated products and roots, the logarithm path
// against the true value within the reliable digits, invalid operands, and the binary floating form.
#include <cmath>

#include "acc_util.h"

namespace numlib::test {
namespace {

struct Case {
    const char* op;
    const char* x;
    const char* y;
    const char* want;
};

const Case kDirect[] = {
#include "cases/power_direct_cases.inc"
};
const Case kLog[] = {
#include "cases/power_log_cases.inc"
};

Acc power(const char* x, const char* y, uint8_t* cond = nullptr) {
    TestFrame t;
    t.a1() = dec(x);
    t.a2() = dec(y);
    crtn_acc_power(t.f());
    if (cond) *cond = t.a1().cond;
    return t.a1();
}

TEST(PowerDirect, GeneratedCases) {
    for (const Case& c : kDirect) {
        uint8_t cond;
        Acc r = power(c.x, c.y, &cond);
        EXPECT_EQ(str(r), c.want) << c.x << " ** " << c.y;
        EXPECT_EQ(cond, 0);
    }
}

// Relative difference between two values in the text form, to long double precision.
long double rel_error(const std::string& got, const std::string& want) {
    auto parse = [](const std::string& s) {
        size_t p = s.find('E');
        bool neg = s[0] == '-';
        long double m = std::stold(s.substr(neg ? 1 : 0, p - (neg ? 1 : 0)));
        return m * std::pow(10.0L, std::stoi(s.substr(p + 1)));
    };
    long double g = parse(got), w = parse(want);
    return std::fabs(g - w) / std::fabs(w);
}
long double rel_error(const Acc& got, const std::string& want) {
    return rel_error(str(got), want);
}

TEST(PowerLog, GeneratedCasesToTheReliableDigits) {
    for (const Case& c : kLog) {
        uint8_t cond;
        Acc r = power(c.x, c.y, &cond);
        EXPECT_EQ(cond, 0) << c.x << " ** " << c.y;
        EXPECT_EQ(str(r), c.want) << c.x << " ** " << c.y;
    }
}

TEST(PowerLog, TenToThePointOneTo39Digits) {
    // 10 ** 0.1 = 1.25892541179416721042395410639580060609 36...: 39 digits, rounded.
    Acc r = power("10", "0.1");
    EXPECT_EQ(str(r), "0.125892541179416721042395410639580060609E1");
    r = power("10", "0.2");  // 1.58489319246111348520210137339150701326 944...: rounds up
    EXPECT_EQ(str(r), "0.158489319246111348520210137339150701327E1");
}

TEST(PowerLog, ReliableDigitsShrinkWithTheIntegerPartOfT) {
    // 2 ** (n + 0.1) takes the logarithm path with t = n + 0.1, so n picks the number of digits kept.
    struct {
        const char* y;
        size_t digits;
    } cases[] = {{"100.1", 39}, {"200.1", 38}, {"1500.1", 37}, {"9000.1", 36}};
    for (auto& c : cases) {
        Acc r = power("2", c.y);
        std::string s = str(r);
        std::string digits = s.substr(2, s.find('E') - 2);
        EXPECT_LE(digits.size(), c.digits) << c.y << " " << s;
        EXPECT_GE(digits.size(), c.digits - 3) << c.y << " " << s;
    }
}

TEST(Power, PartEdgeCases) {
    struct {
        const char *x, *y, *want;
        uint8_t cond;
    } cases[] = {
        {"2", "3", "0.8E1", 0},
        {"2", "0.5", "0.141421356237309504880168872420969807856E1", 0},
        {"4", "-0.5", "0.5E0", 0},
        {"-2", "3", "-0.8E1", 0},
        {"-2", "2", "0.4E1", 0},
        {"-8", "0.5", "-0.8E1", kCondNegativeRoot},
        {"0", "0", "0", kCondNegativeRoot},
        {"0", "-1", "0", kCondNegativeRoot},
        {"0", "2", "0", 0},
        {"123.45", "0", "0.1E1", 0},
        {"-1", "3", "-0.1E1", 0},
        {"-1", "4", "0.1E1", 0},
        {"7.5", "1", "0.75E1", 0},
        {"2", "-2", "0.25E0", 0},
        {"2", "100", "0.1267650600228229401496703205376E31", 0},
    };
    for (auto& c : cases) {
        uint8_t cond;
        Acc r = power(c.x, c.y, &cond);
        EXPECT_EQ(cond, c.cond) << c.x << " ** " << c.y;
        if (!c.cond) {
            EXPECT_EQ(str(r), c.want) << c.x << " ** " << c.y;
        }
    }
}

TEST(Power, OverflowAndUnderflowOf2ToT) {
    uint8_t cond;
    power("10", "40000.1", &cond);
    EXPECT_EQ(cond, kCondOverflow);
    // A negative y is made positive for a decimal result, the reciprocal to follow: 2^t overflows first.
    power("10", "-40000.1", &cond);
    EXPECT_EQ(cond, kCondOverflow);
    // For a double result t keeps its sign and 2^t underflows.
    TestFrame t;
    set_acc_double(t.a1(), 10.0);
    t.a2() = dec("-40000.1");
    crtn_acc_power(t.f());
    EXPECT_EQ(t.a1().cond, kCondUnderflow);
    // A short binary fraction goes the direct way: x ** |y| first, whose overflow ends the operation.
    power("10", "-40000.5", &cond);
    EXPECT_EQ(cond, kCondOverflow);
}

TEST(Power, ConversionFaultOfAnOperandEndsTheOperation) {
    // An operand whose binary exponent does not fit the binary floating form's 16 bits cannot be converted: the
    // fault's condition is recorded and accumulator 1 keeps the base.
    struct {
        const char *x, *y;
        uint8_t cond;
    } cases[] = {
        {"2", "1E-10001", kCondUnderflow},      // y underflows: the direct path is never tried
        {"2", "-1E-10001", kCondUnderflow},     // nor the reciprocal
        {"2", "0.3E10000", kCondOverflow},      // y overflows
        {"1E-10001", "0.3", kCondUnderflow},    // x underflows on the logarithm path
        {"1E10000", "0.3", kCondOverflow},      // x overflows
        {"-1E10000", "0.3", kCondNegativeRoot}, // invalid operands are found before any conversion
    };
    for (auto& c : cases) {
        uint8_t cond;
        Acc r = power(c.x, c.y, &cond);
        EXPECT_EQ(cond, c.cond) << c.x << " ** " << c.y;
        if (c.cond != kCondNegativeRoot) {
            EXPECT_EQ(str(r), str(dec(c.x))) << c.x << " ** " << c.y;
        }
    }
    // Just inside the range both convert and the operation completes.
    uint8_t cond;
    Acc r = power("1E-9800", "0.5", &cond);
    EXPECT_EQ(cond, 0);
    EXPECT_EQ(str(r), "0.1E-4899");
    r = power("2", "1E-9800", &cond);
    EXPECT_EQ(cond, 0);
    EXPECT_EQ(str(r), "0.1E1");
}

TEST(Power, DoubleOperandGivesADoubleResult) {
    TestFrame t;
    set_acc_double(t.a1(), 2.0);
    t.a2() = dec("0.1");
    crtn_acc_power(t.f());
    ASSERT_TRUE(is_double(t.a1()));
    EXPECT_DOUBLE_EQ(acc_double(t.a1()), std::pow(2.0, 0.1));
    set_acc_double(t.a1(), 9.0);
    t.a2() = dec("0.5");
    crtn_acc_power(t.f());
    EXPECT_EQ(acc_double(t.a1()), 3.0);
}

TEST(Classifier, OperandClasses) {
    struct {
        const char* v;
        uint32_t want;
    } cases[] = {{"0", 0},
                 {"3", 0x100 | 0x10000000},
                 {"-4", 0x100 | 0x40},
                 {"0.5", 0x100 | 0x80},
                 {"1", 0x100 | 0x10000000 | 0x20000000},
                 {"-1", 0x100 | 0x40 | 0x10000000 | 0x20000000},
                 {"1E30", 0x100},
                 {"12.000", 0x100}};
    for (auto& c : cases) EXPECT_EQ(classify_operand(dec(c.v)), c.want) << c.v;
    Acc d{};
    set_acc_double(d, -3.0);
    EXPECT_EQ(classify_operand(d), 0x08u | 0x100 | 0x40 | 0x10000000);
}

TEST(BinaryFloatingForm, OneAndTheExponentBounds) {
    Acc bf;
    EXPECT_EQ(to_binfloat(dec("1"), bf), 32768u);
    EXPECT_EQ(bf.type, kKindBinFloat);
    EXPECT_EQ(bf.d[4] >> 16, 0x2000u);
    EXPECT_EQ(bf.d[4] & 0xFFFF, 0u);
    EXPECT_EQ(to_binfloat(dec("-0.75"), bf), 32767u);
    EXPECT_EQ(bf.type, kKindBinFloat | kNegative);
    EXPECT_EQ(bf.d[4] >> 16, 0x3000u);
    // The 16-bit exponent reaches about 10^9864: beyond it the conversion faults rather than wrapping.
    EXPECT_LT(to_binfloat(dec("1E9800"), bf), 65535u);
    EXPECT_EQ(to_binfloat(dec("1E9900"), bf), 0x8080FFFFu);
    EXPECT_EQ(bf.cond, kCondOverflow);
    EXPECT_EQ(to_binfloat(dec("1E-9900"), bf), 0x80400001u);
    EXPECT_EQ(bf.cond, kCondUnderflow);
    EXPECT_EQ(to_binfloat(dec("0"), bf), 0u);
}

TEST(BinaryFloatingForm, FloatBoundaryIsExact) {
    // 2^128 (1 - 2^-25) = 340282356779733661637539395458142568448: leading 28 bits 0x3FFF 0x3FF8 exactly.
    Acc bf;
    EXPECT_EQ(to_binfloat(dec("340282356779733661637539395458142568448"), bf), 32767u + 128);
    EXPECT_EQ(bf.d[4], 0x3FFF3FF8u);
    to_binfloat(dec("340282356779733661637539395458142568447"), bf);
    EXPECT_EQ(bf.d[4], 0x3FFF3FF7u);
}

TEST(BinaryFloatingForm, RoundTrips) {
    for (const char* v : {"0.1", "3.14159265358979323846264338327950288", "-1E-300", "123456789"}) {
        Acc bf, back{};
        to_binfloat(dec(v), bf);
        binfloat_to_decimal(bf, back, 39);
        Acc want = dec(v);
        // 140 bits hold 42 digits: the first 39 survive.
        EXPECT_LT(rel_error(back, str(want)), 1e-17L) << v;
        EXPECT_DOUBLE_EQ(binfloat_to_double(bf), decimal_to_double(want)) << v;
    }
}

}  // namespace
}  // namespace numlib::test

// Decimal accumulator arithmetic: generated tables of cases, the accumulator's own edge cases, and every fast path
// against the general path on the same operands.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>

#include "acc_util.h"

namespace numlib::test {
namespace {

// One row of the generated table: the operation's name, operands as decimal text, and the expected
// result in the form str() prints. For "sqrt" the second operand is unused, and for "round" it
// holds a count of places that run_table parses, not a value.
struct Case {
    const char* op;
    const char* a;
    const char* b;
    const char* want;
};

// The rows come from the included file, and each row's op picks its branch in run_table, so one
// table serves every DecimalTable test.
const Case kCases[] = {
#include "cases/decimal_cases.inc"
};

// One test per operation, each running every row of its kind and naming the failing row.
void run_table(std::initializer_list<std::string> ops) {
    // Counts the rows that matched, so a table that lost the rows of an operation fails the final
    // check instead of passing with nothing run.
    int ran = 0;
    for (const Case& c : kCases) {
        const std::string op = c.op;
        // A row whose op is not among the requested ones is skipped, so each test runs only its
        // own operations.
        if (std::find(ops.begin(), ops.end(), op) == ops.end()) continue;
        ++ran;
        // A fresh frame per row keeps a condition or a saved value from one row from reaching the
        // next.
        TestFrame t;
        t.a1() = dec(c.a);
        // sqrt and round take one operand, so accumulator 2 is left as the frame made it.
        if (op != "sqrt" && op != "round") t.a2() = dec(c.b);
        if (op == "add") {
            crtn_acc_add(t.f());
        } else if (op == "sub") {
            crtn_acc_subtract(t.f());
        } else if (op == "mul") {
            crtn_acc_multiply(t.f());
        } else if (op == "mul32") {
            // mul32 goes to the engine directly with precision 2, the precision that
            // PrecisionTwoKeeps32Digits shows keeps 32 digits, rather than through a crtn entry
            // point.
            multiply_engine(t.a1(), t.a2(), 2);
        } else if (op == "div") {
            crtn_acc_divide(t.f());
        } else if (op == "div32") {
            crtn_acc_divide_32(t.f());
        } else if (op == "sqrt") {
            crtn_acc_sqrt(t.f());
        } else if (op == "round") {
            // The row's b is a count of decimal places, turned into the scale-word form in which
            // 20 means an integer: a b of "2" gives 18, rounding at the hundredths.
            crtn_acc1_save_round(20 - std::stoi(c.b), t.f());
        }
        // Comparing the printed form checks digits, exponent and sign at once, and the message
        // names the failing row.
        EXPECT_EQ(str(t.a1()), c.want) << op << " " << c.a << " " << c.b;
        // Every table row must also leave no condition, so the tables hold only in-range results.
        EXPECT_EQ(t.a1().cond, 0) << op << " " << c.a << " " << c.b;
    }
    // Each call must have run more than ten rows.
    EXPECT_GT(ran, 10);
}

TEST(DecimalTable, AddAndSubtract) {
    run_table({"add", "sub"});
}
TEST(DecimalTable, Multiply) {
    run_table({"mul", "mul32"});
}
TEST(DecimalTable, Divide) {
    run_table({"div", "div32"});
}
TEST(DecimalTable, SquareRoot) {
    run_table({"sqrt"});
}
TEST(DecimalTable, Round) {
    run_table({"round"});
}

// ---- the accumulator's rules ----------------------------------------------------------------------------------

TEST(DecimalAdd, OppositeValuesGiveZeroWithTheSignClear) {
    TestFrame t;
    t.a1() = dec("1");
    t.a2() = dec("-1");
    // The return value is the sign of the result, here 0, and a zero result has exponent 0 with
    // the sign bit clear.
    EXPECT_EQ(crtn_acc_add(t.f()), 0);
    EXPECT_EQ(t.a1().exp, 0);
    EXPECT_EQ(t.a1().type & kNegative, 0);
    t.a1() = dec("-7");
    t.a2() = dec("-7");
    // An equal subtraction of two negatives also yields zero without a sign.
    EXPECT_EQ(crtn_acc_subtract(t.f()), 0);
    EXPECT_EQ(t.a1().type & kNegative, 0);
}

TEST(DecimalAdd, ResultIsTheSignOfTheSum) {
    struct {
        const char *a, *b;
        int want;
    } cases[] = {{"2", "3", 1}, {"2", "-3", -1}, {"-2", "0", -1}, {"0", "0", 0}, {"0", "5", 1}, {"0", "-5", -1}};
    for (auto& c : cases) {
        TestFrame t;
        t.a1() = dec(c.a);
        t.a2() = dec(c.b);
        EXPECT_EQ(crtn_acc_add(t.f()), c.want) << c.a << " + " << c.b;
    }
}

TEST(DecimalAdd, ExponentLimits) {
    // Largest: 0.99...9 x 10^32767 twice overflows; smallest: a difference below 10^-32766 underflows.
    TestFrame t;
    // Thirty-nine nines at the largest exponent; adding the value to itself carries past the top
    // of the range.
    t.a1() = dec("0.999999999999999999999999999999999999999E32767");
    t.a2() = t.a1();
    crtn_acc_add(t.f());
    // An overflow is marked both by the sentinel exponent and by the condition.
    EXPECT_EQ(t.a1().exp, kExpOverflow);
    EXPECT_EQ(t.a1().cond, kCondOverflow);

    t = TestFrame{};
    // 0.11E-32765 minus 0.1E-32765 is 0.01E-32765, which normalises to 0.1E-32766, below the
    // smallest value held, so the result underflows.
    t.a1() = dec("0.11E-32765");
    t.a2() = dec("0.1E-32765");
    crtn_acc_subtract(t.f());
    EXPECT_EQ(t.a1().exp, kExpUnderflow);
    EXPECT_EQ(t.a1().cond, kCondUnderflow);
}

TEST(DecimalAdd, LimitedRangeOverflowsFrom10To99th) {
    // The limited range overflows at exponent 32867, that is from 10^99 on.
    for (auto [value, overflow] : {std::pair{"0.4E99", false}, {"0.5E99", true}, {"0.5E100", true}}) {
        Acc a = dec(value), b = dec(value);
        add_engine(a, b, kModeStandard | kModeLimited);
        EXPECT_EQ(a.cond == kCondOverflow, overflow) << value;
        Acc c = dec(value), d = dec(value);
        // Without kModeLimited the same sums raise no condition.
        add_engine(c, d, kModeStandard);
        EXPECT_EQ(c.cond, 0) << value;
    }
}

TEST(DecimalAdd, ConditionsAboveThreeMakeANoOp) {
    TestFrame t;
    t.a1() = dec("5");
    t.a2() = dec("6");
    // A condition above three on an operand turns the operation into a no-op. The add returns 0,
    // leaves 5 in accumulator 1 and copies the condition to it.
    t.a2().cond = kCondZeroDivide;
    EXPECT_EQ(crtn_acc_add(t.f()), 0);
    EXPECT_EQ(str(t.a1()), "0.5E1");
    EXPECT_EQ(t.a1().cond, kCondZeroDivide);
    // Multiply and divide do the same: both return 0 and leave the value alone.
    EXPECT_EQ(crtn_acc_multiply(t.f()), 0);
    EXPECT_EQ(crtn_acc_divide(t.f()), 0);
    EXPECT_EQ(str(t.a1()), "0.5E1");
}

TEST(DecimalAdd, FixedFormOperandsAreNormalised) {
    // 12.5 in the fixed form: 20 integer digits, 20 decimals; a fixed-form zero with its sign bit is plain zero.
    TestFrame t;
    // Type 0 selects the fixed form, in which the digit words hold the value at fixed places. The
    // add normalises it, and 12.5 + 0.5 gives 13, printed 0.13E2.
    t.a1().type = 0;
    t.a1().d[2] = 0x00125000;  // integer digits from position 20, decimals below
    t.a2() = dec("0.5");
    crtn_acc_add(t.f());
    EXPECT_EQ(str(t.a1()), "0.13E2");
    // An all-zero accumulator carrying only the negative bit normalises to plain zero: exponent 0,
    // sign clear.
    Acc z{};
    z.type = kNegative;
    normalize(z);
    EXPECT_EQ(z.exp, 0);
    EXPECT_EQ(z.type & kNegative, 0);
}

// ---- multiplication -----------------------------------------------------------------------------------------------

TEST(DecimalMultiply, ZeroOperandGivesPositiveZero) {
    TestFrame t;
    t.a1() = dec("-5");
    t.a2() = dec("0");
    // A zero factor gives zero with the sign clear, even when the other factor is negative.
    EXPECT_EQ(crtn_acc_multiply(t.f()), 0);
    EXPECT_EQ(str(t.a1()), "0");
    EXPECT_EQ(t.a1().type & kNegative, 0);
}

TEST(DecimalMultiply, PrecisionTwoKeeps32Digits) {
    // Thirty-eight threes times 3 is thirty-eight nines. Precision 2 keeps 32 of them, cut rather
    // than rounded, since rounding would carry to 1.
    Acc a = dec("0.33333333333333333333333333333333333333"), b = dec("3");
    multiply_engine(a, b, 2, Path::General);
    EXPECT_EQ(str(a), "0.99999999999999999999999999999999E0");
}

// ---- division -------------------------------------------------------------------------------------------------

TEST(DecimalDivide, ZeroDivisorIsReportedNotFatal) {
    TestFrame t;
    t.a1() = dec("12");
    t.a2() = dec("0");
    // Dividing by zero returns 1 instead of failing. It sets the overflow exponent and the
    // zero-divide condition and clears every digit word.
    EXPECT_EQ(crtn_acc_divide(t.f()), 1);
    EXPECT_EQ(t.a1().exp, kExpOverflow);
    EXPECT_EQ(t.a1().cond, kCondZeroDivide);
    for (uint32_t d : t.a1().d) EXPECT_EQ(d, 0u);
    // The following size test reports it.
    EXPECT_EQ(crtn_check_decimal_fit(15, 20, t.f()), 1);
    EXPECT_EQ(t.status & kStatusSizeError, kStatusSizeError);
}

TEST(DecimalDivide, ZeroDivisorOnTheDoublePathToo) {
    TestFrame t;
    // The same zero divisor on two doubles is caught on the double path.
    set_acc_double(t.a1(), 3.0);
    set_acc_double(t.a2(), 0.0);
    EXPECT_EQ(crtn_acc_divide(t.f()), 1);
    EXPECT_EQ(t.a1().cond, kCondZeroDivide);
    t.a1() = dec("3");
    t.a2() = dec("0");
    // crtn_acc_divide_39 also reports a zero divisor, with decimal operands.
    EXPECT_EQ(crtn_acc_divide_39(t.f()), 1);
}

TEST(DecimalDivide, ZeroDividendStaysZero) {
    TestFrame t;
    t.a1() = dec("0");
    t.a2() = dec("7");
    // A zero dividend over a nonzero divisor returns 0 and stays zero.
    EXPECT_EQ(crtn_acc_divide(t.f()), 0);
    EXPECT_EQ(str(t.a1()), "0");
}

TEST(DecimalDivide, OneThirdAt39And32Digits) {
    TestFrame t;
    t.a1() = dec("1");
    t.a2() = dec("3");
    // The standard divide gives 39 digits of 1/3, while crtn_acc_divide_32 gives 32. The digits
    // fill five words of 8 each, so with 32 digits d[0] is empty.
    crtn_acc_divide(t.f());
    EXPECT_EQ(str(t.a1()), "0." + std::string(39, '3') + "E0");
    t.a1() = dec("1");
    t.a2() = dec("3");
    crtn_acc_divide_32(t.f());
    EXPECT_EQ(str(t.a1()), "0." + std::string(32, '3') + "E0");
    EXPECT_EQ(t.a1().d[0], 0u);  // the lowest 8 digit positions are clear
}

TEST(DecimalDivide, IntegerQuotientDigits) {
    // q = 0 asks for the digits an integer item needs, in whole radix-10^4 digits: 100 / 7 for a scale word of
    // 20 needs 2 and gets 4, 14.28, which the store truncates.
    Acc a = dec("100"), b = dec("7");
    // 100 / 7 is 14.2857…. An integer receiver needs 2 digits, rounded up to one radix-10^4 digit
    // of 4, giving 14.28. 1000000 / 7 needs 6 digits, rounded up to 8, giving 142857.14.
    divide_engine(a, b, kModeStandard, 0, 20);
    EXPECT_EQ(str(a), "0.1428E2");
    Acc a2 = dec("1000000"), b2 = dec("7");
    divide_engine(a2, b2, kModeStandard, 0, 20);
    EXPECT_EQ(str(a2), "0.14285714E6");
    // A quotient below the item's last place gives 1 at the quotient's exponent.
    Acc c = dec("1"), d = dec("700");
    // 1 / 700 is 0.00142…, wholly below an integer's last place, yet the result is 1 at the
    // quotient's exponent, 0.001, not zero.
    divide_engine(c, d, kModeStandard, 0, 20);
    EXPECT_EQ(str(c), "0.1E-2");
}

TEST(DecimalDivide, ModeZeroIsDoubleArithmetic) {
    TestFrame t;
    t.a1() = dec("1");
    t.a2() = dec("4");
    // With decimal operands this entry point returns a double, and 1/4 is exact as 0.25.
    crtn_acc_divide_39(t.f());
    ASSERT_TRUE(is_double(t.a1()));
    EXPECT_EQ(acc_double(t.a1()), 0.25);
}

// ---- square root --------------------------------------------------------------------------------------------------

TEST(DecimalSqrt, NegativeSetsTheConditionAndKeepsTheValue) {
    TestFrame t;
    t.a1() = dec("-4");
    // The square root of a negative sets kCondNegativeRoot and leaves -4 untouched.
    crtn_acc_sqrt(t.f());
    EXPECT_EQ(t.a1().cond, kCondNegativeRoot);
    EXPECT_EQ(str(t.a1()), "-0.4E1");
}

TEST(DecimalSqrt, DoubleKeepsFullPrecision) {
    TestFrame t;
    set_acc_double(t.a1(), 2.0);
    // A double's root must equal std::sqrt bit for bit, and 1e300 must give exactly 1e150.
    crtn_acc_sqrt(t.f());
    EXPECT_EQ(acc_double(t.a1()), std::sqrt(2.0));
    set_acc_double(t.a1(), 1e300);
    crtn_acc_sqrt(t.f());
    EXPECT_EQ(acc_double(t.a1()), 1e150);
}

TEST(DecimalSqrt, ShortPrecision) {
    Acc a = dec("2");
    // Precision 2 gives 32 digits of the root of 2. The next digit is a 9, so these digits are
    // cut, not rounded.
    sqrt_engine(a, 2);
    EXPECT_EQ(str(a), "0.14142135623730950488016887242096E1");
}

// ---- double path ------------------------------------------------------------------------------------------------

TEST(DoublePath, DifferenceWithinTheOperandsPrecisionIsZero) {
    TestFrame t;
    // 0.1 + 0.2 as a double against a decimal 0.3 differ only past the double's precision, so the
    // difference is exactly zero.
    set_acc_double(t.a1(), 0.1 + 0.2);
    t.a2() = dec("0.3");  // converted: 0.3 differs from 0.1 + 0.2 in the 17th digit
    EXPECT_EQ(crtn_acc_subtract(t.f()), 0);
    EXPECT_EQ(acc_double(t.a1()), 0.0);
    // From a float the tolerance is single precision.
    set_acc_double(t.a1(), double(1.1f), 1);
    set_acc_double(t.a2(), 1.1, 2);
    crtn_acc_subtract(t.f());
    EXPECT_EQ(acc_double(t.a1()), 0.0);
    // A real difference stays.
    set_acc_double(t.a1(), 1.0);
    // 1 - (1 - 1e-12) lies well inside double precision, so the difference survives.
    set_acc_double(t.a2(), 1.0 - 1e-12);
    crtn_acc_subtract(t.f());
    EXPECT_NE(acc_double(t.a1()), 0.0);
}

TEST(DoublePath, DecimalOperandMeetsDouble) {
    TestFrame t;
    t.a1() = dec("1.5");
    set_acc_double(t.a2(), 2.25);
    // A decimal operand meeting a double makes the operation double, and the call returns 1. 1.5 ×
    // 2.25 = 3.375 is exact.
    EXPECT_EQ(crtn_acc_multiply(t.f()), 1);
    ASSERT_TRUE(is_double(t.a1()));
    EXPECT_EQ(acc_double(t.a1()), 3.375);
    t.a1() = dec("1");
    t.a2() = dec("2");
    // crtn_acc_add_double forces the double path even for two decimals, and returns 1.
    EXPECT_EQ(crtn_acc_add_double(t.f()), 1);
    EXPECT_EQ(acc_double(t.a1()), 3.0);
}

TEST(Conversions, DoubleToDecimalTakesTheDoublesOwnValue) {
    // The leading 40 digits of the double's exact value, cut (not rounded) there.
    struct {
        double v;
        const char* want;
    } cases[] = {{0.1, "0.1000000000000000055511151231257827021181E0"},
                 {0.3, "0.2999999999999999888977697537484345957636E0"},
                 {-2.5, "-0.25E1"},
                 {1e308, "0.1000000000000000010979063629440455417404E309"},
                 {DBL_MAX, "0.179769313486231570814527423731704356798E309"},
                 {5e-324, "0.494065645841246544176568792868221372365E-323"},
                 {123456789012345678.0, "0.12345678901234568E18"},
                 {0.0, "0"}};
    for (auto& c : cases) {
        Acc a{};
        // The double's exact binary value, cut at 40 digits. For 0.1 the 41st digit is 5, and the
        // expected digits show no rounding.
        double_to_decimal(a, c.v);
        EXPECT_EQ(str(a), c.want) << c.v;
        // Each of these cut expansions must convert back to the very same double.
        EXPECT_EQ(decimal_to_double(a), c.v);
    }
    Acc inf{};
    // Infinity has no decimal form and sets the overflow condition.
    double_to_decimal(inf, HUGE_VAL);
    EXPECT_EQ(inf.cond, kCondOverflow);
}

TEST(Conversions, DecimalToDoubleIsCorrectlyRounded) {
    struct {
        const char* text;
        double want;
    } cases[] = {{"0.1", 0.1},
                 {"123456789012345678901234567890", 123456789012345678901234567890.0},
                 {"1E-320", 1e-320},
                 {"-0.000000000000000000000000000001", -1e-30},
                 {"9007199254740993", 9007199254740992.0}};
    // Conversion rounds correctly. 9007199254740993 lies halfway between two adjacent doubles and
    // goes to the even one, 9007199254740992.
    for (auto& c : cases) EXPECT_EQ(decimal_to_double(dec(c.text)), c.want) << c.text;
    bool overflow = false;
    // 1E309 exceeds the largest double: the result is infinity and the optional flag is set.
    EXPECT_TRUE(std::isinf(decimal_to_double(dec("1E309"), &overflow)));
    EXPECT_TRUE(overflow);
}

TEST(Conversions, DecimalExponentEstimate) {
    // D = 32767 + ceil(e log10 2), and the code places u = 2^e / 10^(D - 32768) in (1,2], (2,4], (4,5], (5,10].
    for (int e = -3000; e <= 3000; ++e) {
        uint32_t r = decimal_exponent_estimate(uint32_t(e + kExpBias));
        int D = int(r & 0x3FFFFFFF) - kExpBias;
        long double log_u = e * std::log10(2.0L) - (D - 1);
        ASSERT_GT(log_u, 0.0L) << e;
        ASSERT_LE(log_u, 1.0L + 1e-15L) << e;
        long double u = std::pow(10.0L, log_u);
        uint32_t code = r >> 30;
        // The code order is 0, 1, 3, 2 for (1,2], (2,4], (4,5], (5,10]. Values within 1e-6 of a
        // boundary are not checked, since long double cannot place them surely.
        uint32_t want = u <= 2.0000001L ? 0 : u <= 4.0000001L ? 1 : u <= 5.0000001L ? 3 : 2;
        if (std::fabs(u - 2) > 1e-6 && std::fabs(u - 4) > 1e-6 && std::fabs(u - 5) > 1e-6) {
            ASSERT_EQ(code, want) << e;
        }
    }
    EXPECT_EQ(decimal_exponent_estimate(kExpBias + 1), 32768u);            // 2: u = 2, code 0
    EXPECT_EQ(decimal_exponent_estimate(kExpBias + 2), 1u << 30 | 32768);  // 4: code 1
    // For e = 0, ceil(0) gives 32767, and u = 2^0 / 10^-1 = 10 falls in the top range, code 2.
    EXPECT_EQ(decimal_exponent_estimate(kExpBias), 2u << 30 | 32767);      // 1: u = 10, code 2
}

// ---- scaling, rounding, truncation, signs, save and restore ----------------------------------------------------

TEST(DecimalRound, CarryRaisesTheExponent) {
    TestFrame t;
    t.a1() = dec("999.5");
    // Rounding 999.5 to an integer carries to 1000, so the exponent rises to 4 and the round marks
    // clear. The unrounded value is kept in the save slot, and restore brings it back.
    crtn_acc1_save_round(20, t.f());
    EXPECT_EQ(str(t.a1()), "0.1E4");
    EXPECT_EQ(t.a1().type & kRoundMarks, 0);
    EXPECT_EQ(str(t.work.save), "0.9995E3");
    crtn_acc1_restore(t.f());
    EXPECT_EQ(str(t.a1()), "0.9995E3");
}

TEST(DecimalRound, CarryAtTheTopOfTheRangeIsAnOverflow) {
    // Every digit word is nines at the top exponent, so the round's carry needs an exponent beyond
    // the range.
    Acc a = dec("0.9E32767");  // exponent 65534
    for (uint32_t& w : a.d) w = 0x99999999u;
    EXPECT_EQ(round_at(a, -32729), 0);  // keeps 38 digits, all nines
    // It ends in the overflow exponent with the round-overflow condition, while round_at still
    // returns 0.
    EXPECT_EQ(a.exp, kExpOverflow);
    EXPECT_EQ(a.cond, kCondRoundOverflow);
}

TEST(DecimalRound, NothingToRoundReturnsMinusOne) {
    Acc a = dec("12.5");
    // At this place 12.5 has no digit to drop, so round_at returns -1 and changes nothing. At 0 a
    // half rounds up, 12.5 to 13.
    EXPECT_EQ(round_at(a, 1), -1);
    EXPECT_EQ(round_at(a, 0), 0);
    EXPECT_EQ(str(a), "0.13E2");
}

TEST(DecimalRound, DoubleOnlyGetsTheMark) {
    TestFrame t;
    // A double keeps its value under save-and-round and only gains kRoundMark; restore clears the
    // mark.
    set_acc_double(t.a1(), 2.5);
    crtn_acc1_save_round(20, t.f());
    EXPECT_EQ(acc_double(t.a1()), 2.5);
    EXPECT_EQ(t.a1().type & kRoundMark, kRoundMark);
    crtn_acc1_restore(t.f());
    EXPECT_EQ(t.a1().type & kRoundMark, 0);
}

TEST(DecimalTruncate, ClearsAboveTheHighestDigitAndBelowTheLastPlace) {
    struct {
        const char* value;
        int high, low;
        const char* want;
    } cases[] = {
        {"12345.678", 23, 18, "0.34567E3"},  // 3 integer digits, 2 decimals
        {"12345.678", 40, 0, "0.12345678E5"},
        {"12345.678", 0, 0, "0"},  // every weight from 10^-20 up is cleared
        {"12345.678", 40, 40, "0"},
        {"-0.005", 20, 18, "0"},  // below the last place: zero, sign clear
        {"99000", 23, 20, "0"},
        {"-1234", 22, 20, "-0.34E2"},
    };
    // Each row starts from a fresh frame.
    for (auto& c : cases) {
        TestFrame t;
        t.a1() = dec(c.value);
        crtn_acc1_truncate(c.high, c.low, t.f());
        EXPECT_EQ(str(t.a1()), c.want) << c.value << " " << c.high << " " << c.low;
        // A zero result must also drop a negative sign, as -0.005 cut at the hundredths shows.
        if (std::string(c.want) == "0") {
            EXPECT_EQ(t.a1().type & kNegative, 0) << c.value;
        }
    }
    // The interpreter's bytes b1 = 200, b2 = 100 give h = 148 - 200 -> 0 and s = 48 -> 40: zero.
    TestFrame t;
    t.a1() = dec("123");
    // The out-of-range places are clamped, not rejected.
    crtn_acc1_truncate(-52, 48, t.f());
    EXPECT_EQ(str(t.a1()), "0");
}

TEST(DecimalScale, ExponentMovesAndSaturates) {
    TestFrame t;
    t.a1() = dec("1.5");
    // Scaling moves the exponent alone: 1.5 up 3 gives 1500, then down 5 gives 0.015.
    crtn_acc1_scale_up(3, t.f());
    EXPECT_EQ(str(t.a1()), "0.15E4");
    crtn_acc1_scale_down(5, t.f());
    EXPECT_EQ(str(t.a1()), "0.15E-1");
    // An exponent pushed past the range gives the overflow condition instead of wrapping.
    crtn_acc1_scale_up(40000, t.f());
    EXPECT_EQ(t.a1().cond, kCondOverflow);
    t.a1() = dec("0");
    // Zero stays zero, with its exponent unchanged, under any scale.
    crtn_acc1_scale_up(5, t.f());
    EXPECT_EQ(str(t.a1()), "0");
    set_acc_double(t.a1(), 1.5);
    // A double is scaled by powers of ten, and the test expects 1500.0 and then exactly 1.5e-27.
    crtn_acc1_scale_up(3, t.f());
    EXPECT_EQ(acc_double(t.a1()), 1500.0);
    crtn_acc1_scale_down(30, t.f());
    EXPECT_EQ(acc_double(t.a1()), 1.5e-27);
}

TEST(DecimalSigns, NegateAbsSwapCopy) {
    TestFrame t;
    t.a1() = dec("0");
    // Negating zero does not set the sign.
    crtn_acc1_negate(t.f());
    EXPECT_EQ(t.a1().type & kNegative, 0) << "no negative zero";
    t.a1() = dec("2");
    crtn_acc1_negate(t.f());
    EXPECT_EQ(str(t.a1()), "-0.2E1");
    crtn_acc1_abs(t.f());
    EXPECT_EQ(str(t.a1()), "0.2E1");
    set_acc_double(t.a1(), 2.0);
    crtn_acc1_negate(t.f());
    EXPECT_EQ(acc_double(t.a1()), -2.0);
    crtn_acc1_abs(t.f());
    EXPECT_EQ(acc_double(t.a1()), 2.0);
    t.a1() = dec("1");
    t.a2() = dec("2");
    // The swap returns the address of accumulator 2, which now holds the old accumulator 1.
    EXPECT_EQ(crtn_acc_swap(t.f()), &t.a2());
    EXPECT_EQ(str(t.a1()), "0.2E1");
    EXPECT_EQ(str(t.a2()), "0.1E1");
    crtn_acc_copy_2_to_1(t.f());
    EXPECT_EQ(str(t.a1()), "0.1E1");
    // Both accumulators turn to doubles, and accumulator 1 reads back 1.0.
    crtn_acc_to_double_1(t.f());
    crtn_acc_to_double_2(t.f());
    EXPECT_EQ(acc_double(t.a1()), 1.0);
    EXPECT_EQ(t.a1().d[0], 2u);
}

// ---- size tests ----------------------------------------------------------------------------------------------

TEST(SizeTests, DecimalFitForThreeIntegerDigits) {
    struct {
        const char* value;
        bool rounded;
        int want;
    } cases[] = {{"999.4", false, 0}, {"999.4", true, 0}, {"999.6", false, 0},  {"999.6", true, 1},
                 {"1000", false, 1},  {"0", true, 0},     {"-999.9", false, 0}, {"12", true, 0}};
    for (auto& c : cases) {
        TestFrame t;
        t.a1() = dec(c.value);
        if (c.rounded) t.a1().type |= kRoundMark;
        // 3 digits, no decimals: scale word 20, size word 38 - 20 - 3.
        EXPECT_EQ(crtn_check_decimal_fit(15, 20, t.f()), c.want) << c.value << " " << c.rounded;
        // The size-error status is set exactly when the check returns 1.
        EXPECT_EQ(t.status, c.want ? kStatusSizeError : 0);
    }
}

TEST(SizeTests, DecimalFitOfADouble) {
    struct {
        double v;
        int want;
    } cases[] = {{999.4, 0}, {1000.0, 1}, {1e-40, 0}, {2e38, 1}, {NAN, 1}, {HUGE_VAL, 1}};
    for (auto& c : cases) {
        TestFrame t;
        set_acc_double(t.a1(), c.v);
        EXPECT_EQ(crtn_check_decimal_fit(15, 20, t.f()), c.want) << c.v;
    }
}

TEST(SizeTests, DoubleFitIsExactAtTheLargestDouble) {
    struct {
        const char* value;
        int want;
    } cases[] = {
        {"1.7976931348623157E308", 0},
        {"1.797693134862315807E308", 0},  // below DBL_MAX + half an ulp: rounds to DBL_MAX
        {"1.797693134862315808E308", 1},  // rounds to infinity
        {"1.7976932E308", 1},
        {"-1.7976931348623159E308", 1},
        {"1E-310", 1},
        {"2.2250738E-308", 0},
        {"2.2250737E-308", 1},
        {"0", 0},
    };
    for (auto& c : cases) {
        TestFrame t;
        t.a1() = dec(c.value);
        EXPECT_EQ(crtn_check_double_fit(t.f()), c.want) << c.value;
    }
    TestFrame t;
    set_acc_double(t.a1(), NAN);
    EXPECT_EQ(crtn_check_double_fit(t.f()), 1);
    t.a1() = dec("1");
    // A pending underflow condition fails the check, even with a value that would fit.
    t.a1().cond = kCondUnderflow;
    EXPECT_EQ(crtn_check_double_fit(t.f()), 1);
}

// ---- fast paths against the general path ------------------------------------------------------------------------

Acc random_value(std::mt19937_64& rng, int max_digits) {
    // A nonzero leading digit makes the digit count exact. Up to max_digits digits are drawn, with
    // a random sign and an exponent from -30 to 30.
    std::uniform_int_distribution<int> ndig(1, max_digits), dig(0, 9), lead(1, 9), ex(-30, 30);
    int n = ndig(rng);
    std::string s(1, char('0' + lead(rng)));
    for (int i = 1; i < n; ++i) s += char('0' + dig(rng));
    if (rng() & 1) s = "-" + s;
    return dec(s + "E" + std::to_string(ex(rng)));
}

bool same(const Acc& a, const Acc& b) {
    // Paths must agree on every byte of the accumulator, condition and type included, not just on
    // the printed value.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(FastPaths, ShortMultipliersAgreeWithTheLongProduct) {
    // A fixed seed makes any failure reproducible.
    std::mt19937_64 rng(7);
    const char* specials[] = {"1", "10", "5", "50", "25", "0.25", "7", "99", "2", "64", "-3"};
    for (int i = 0; i < 4000; ++i) {
        Acc x = random_value(rng, 38);
        // Odd iterations draw a random factor of one or two digits, and even ones cycle through
        // the specials.
        Acc k = i % 2 ? random_value(rng, 2) : dec(specials[i / 2 % std::size(specials)]);
        // Both operand orders are tried, so the short factor is met on either side.
        for (int order = 0; order < 2; ++order) {
            Acc a1 = order ? k : x, b1 = order ? x : k;
            Acc a2 = a1, b2 = b1;
            multiply_engine(a1, b1, kModeStandard, Path::Any);
            // Path::General forces the long product that the fast paths must match.
            multiply_engine(a2, b2, kModeStandard, Path::General);
            ASSERT_TRUE(same(a1, a2)) << str(x) << " * " << str(k) << ": " << str(a1) << " vs " << str(a2);
        }
    }
}

TEST(FastPaths, ShortDivisorsAgreeWithTheLongDivision) {
    // Divisors of up to 8 digits, 5 x 10^j among them; the powers of two of at most two digits take the halving
    // path, whose digits are its own (the generated table pins them).
    std::mt19937_64 rng(11);
    const char* specials[] = {"5", "0.5", "50", "3", "7", "9999", "12345678", "0.00005", "625", "125"};
    for (int i = 0; i < 4000; ++i) {
        Acc x = random_value(rng, 39);
        Acc d = i % 2 ? random_value(rng, 8) : dec(specials[i / 2 % std::size(specials)]);
        Acc probe = d;
        // Normalising puts the leading two digits in the top byte of d[4] as decimal nibbles. 64
        // gives k = 64, while 5 gives a low nibble of 0 and k = 5.
        normalize(probe);
        uint32_t top = probe.d[4] >> 24;
        uint32_t k = (top & 0xF) ? (top >> 4) * 10 + (top & 0xF) : top >> 4;
        bool two_digit_or_less =
            (probe.d[4] & 0x00FFFFFF) == 0 && (probe.d[0] | probe.d[1] | probe.d[2] | probe.d[3]) == 0;
        // Divisors of at most two digits that are powers of two, such as 2, 4, 8, 16, 32 and 64,
        // take the halving path and are left out.
        if (two_digit_or_less && (k & (k - 1)) == 0) continue;
        for (uint32_t mode : {kModeStandard, kModeShort}) {
            // The short mode divides to 32 digits and the standard to 39.
            int q = mode == kModeShort ? 32 : 39;
            Acc a1 = x, b1 = d, a2 = x, b2 = d;
            divide_engine(a1, b1, mode, q, 20, Path::Any);
            divide_engine(a2, b2, mode, q, 20, Path::General);
            ASSERT_TRUE(same(a1, a2)) << str(x) << " / " << str(d) << ": " << str(a1) << " vs " << str(a2);
        }
    }
}

// Divisors of 9 to 40 digits: those of at most 38 go through the binary long division, which must give the digits
// of the limb division exactly, on either side of 2^64 and 2^128 and for every quotient length.
TEST(FastPaths, LongDivisorsAgreeWithTheLimbDivision) {
    std::mt19937_64 rng(29);
    auto digits_of = [&](int n) {
        // A nonzero leading digit keeps n the true digit count.
        std::string s(1, char('1' + rng() % 9));
        for (int i = 1; i < n; ++i) s += char('0' + rng() % 10);
        return s;
    };
    // Values around 2^64, 2^128 - 1 and long runs of nines or zeros test the ends of each binary
    // width.
    const char* specials[] = {"18446744073709551615",
                              "18446744073709551616",
                              "18446744073709551617",
                              "99999999999999999999",
                              "10000000000000000001",
                              "9999999999999999999",
                              "340282366920938463463374607431768211455",
                              "99999999999999999999999999999999999999",
                              "12345678901234567890123456789012345678",
                              "100000000000000000000000000000000000001",
                              "1000000001",
                              "999999999"};
    int compared = 0;
    for (int i = 0; i < 6000; ++i) {
        const int nb = 9 + int(rng() % 32);
        // Every fourth divisor is a special, and the rest have 9 to 40 digits.
        const std::string ds = i % 4 == 0 ? std::string(specials[i / 4 % std::size(specials)]) : digits_of(nb);
        // Every seventh dividend has the divisor's own digits, so the quotient is a power of ten.
        const std::string xs = i % 7 == 0 ? ds : digits_of(1 + int(rng() % 40));
        const Acc x = dec((rng() & 1 ? "-" : "") + xs + "E" + std::to_string(int(rng() % 41) - 20));
        const Acc d = dec(ds + "E" + std::to_string(int(rng() % 41) - 20));
        for (uint32_t mode : {kModeStandard, kModeShort}) {
            // Each pair is divided to five quotient lengths, from the full 39 digits down to 1.
            for (int q : {39, 32, 21, 9, 1}) {
                Acc a1 = x, b1 = d, a2 = x, b2 = d;
                divide_engine(a1, b1, mode, q, 20, Path::Any);
                divide_engine(a2, b2, mode, q, 20, Path::General);
                ASSERT_TRUE(same(a1, a2)) << xs << " / " << ds << " q " << q << ": " << str(a1) << " vs " << str(a2);
                ++compared;
            }
            // q = 0 is the integer-digit form, tried at three scale words.
            for (int scale_word : {20, 15, 5}) {
                Acc a1 = x, b1 = d, a2 = x, b2 = d;
                divide_engine(a1, b1, mode, 0, scale_word, Path::Any);
                divide_engine(a2, b2, mode, 0, scale_word, Path::General);
                ASSERT_TRUE(same(a1, a2))
                    << xs << " / " << ds << " scale " << scale_word << ": " << str(a1) << " vs " << str(a2);
            }
        }
    }
    // 6000 pairs, two modes and five lengths give 60000 comparisons.
    EXPECT_GT(compared, 50000);  // 6000 operand pairs, two modes, five lengths
}

}  // namespace
}  // namespace numlib::test

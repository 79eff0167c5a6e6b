// 32-bit integer and floating items, and the float size test at both ends of the float range.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "acc_util.h"

namespace numlib::test {
namespace {

TEST(IntegerItems, LoadsAreNormalisedWithTheScale) {
    TestFrame t;
    crtn_load_int_acc1(4294967295u, 20, t.f());
    EXPECT_EQ(str(t.a1()), "0.4294967295E10");
    crtn_load_signed_acc2(-1234, 18, t.f());
    EXPECT_EQ(str(t.a2()), "-0.1234E2");
    crtn_load_signed_acc1(INT32_MIN, 20, t.f());
    EXPECT_EQ(str(t.a1()), "-0.2147483648E10");
    crtn_load_int_acc2(0, 20, t.f());
    EXPECT_EQ(str(t.a2()), "0");
    crtn_load_int_acc1(100000000u, 20, t.f());
    EXPECT_EQ(str(t.a1()), "0.1E9");
}

TEST(IntegerItems, StoreReadsFromTheLastPlaceUpwards) {
    struct {
        const char* value;
        int limit, scale, is_signed;
        bool rounded;
        uint32_t want;
    } cases[] = {
        {"123.456", 0x7FFFFFFF, 18, 1, false, 12345},
        {"123.456", 0x7FFFFFFF, 18, 1, true, 12346},
        {"123.456", 3, 18, 1, false, 345},  // digit limit: high digits dropped
        {"-42", 0x7FFFFFFF, 20, 1, false, uint32_t(-42)},
        {"-42", 0x7FFFFFFF, 20, 0, false, 42},
        {"0.004", 0x7FFFFFFF, 18, 1, false, 0},
        {"0", 5, 20, 1, false, 0},
    };
    for (auto& c : cases) {
        TestFrame t;
        t.a1() = dec(c.value);
        if (c.rounded) t.a1().type |= kRoundMark;
        EXPECT_EQ(crtn_store_int(c.limit, c.scale, t.f(), c.is_signed), c.want) << c.value;
    }
    TestFrame t;
    set_acc_double(t.a1(), -2.75);
    EXPECT_EQ(int32_t(crtn_store_int(0x7FFFFFFF, 20, t.f(), 1)), -2);
    // A double saturates at the 32-bit range: each end, just inside it, NaN, and the unsigned ends.
    struct {
        double value;
        int is_signed;
        uint32_t want;
    } doubles[] = {
        {1e30, 1, 0x7FFFFFFFu},        {-1e30, 1, 0x80000000u},       {2147483646.0, 1, 0x7FFFFFFEu},
        {-2147483647.0, 1, 0x80000001u}, {-2147483648.0, 1, 0x80000000u}, {NAN, 1, 0},
        {1e30, 0, 0xFFFFFFFFu},        {-1e30, 0, 0xFFFFFFFFu},       {4294967294.0, 0, 0xFFFFFFFEu},
    };
    for (auto& c : doubles) {
        TestFrame d;
        set_acc_double(d.a1(), c.value);
        EXPECT_EQ(crtn_store_int(0x7FFFFFFF, 20, d.f(), c.is_signed), c.want) << c.value << " signed " << c.is_signed;
    }
}

TEST(FloatingItems, LoadAndStoreAtAnyAlignment) {
    TestFrame t;
    uint8_t buf[16] = {};
    const double d = -1.25e-3;
    std::memcpy(buf + 3, &d, 8);
    crtn_load_double_acc1(buf + 3, t.f());
    EXPECT_EQ(acc_double(t.a1()), d);
    EXPECT_EQ(t.a1().d[0], 2u);
    const float fl = 0.1f;
    std::memcpy(buf + 1, &fl, 4);
    crtn_load_float_acc2(buf + 1, t.f());
    EXPECT_EQ(acc_double(t.a2()), double(0.1f));
    EXPECT_EQ(t.a2().d[0], 1u);
    t.a1() = dec("0.1");
    crtn_store_double_acc1(buf + 5, t.f());
    double back;
    std::memcpy(&back, buf + 5, 8);
    EXPECT_EQ(back, 0.1);
    crtn_store_float_acc1(buf + 7, t.f());
    float fback;
    std::memcpy(&fback, buf + 7, 4);
    EXPECT_EQ(fback, 0.1f);
}

TEST(FloatFit, BothEndsOfTheRange) {
    struct {
        const char* value;
        int want;
    } decimals[] = {
        {"3.5E38", 1},
        {"3.4E38", 0},
        {"340282356779733661637539395458142568447", 0},  // just below 2^128 (1 - 2^-25)
        {"340282356779733661637539395458142568448", 1},  // exactly: would round to infinity
        {"1E39", 1},
        {"1E-40", 1},
        {"1.17549435083E-38", 0},  // just above the smallest normal float
        // Just below it, though a float would round it up: the low edge passes only leading bits of exactly
        // 0x3FFF 0x3FF8, as the rule is written.
        {"1.17549435E-38", 1},
        {"1.1754942E-38", 1},  // below the smallest normal float
        {"1.1755E-38", 0},
        // A decade below: every value under 10^-38 is too small, whatever its digits.
        {"1E-38", 1},
        {"9.99E-39", 1},
        {"5E-39", 1},
        {"1E-39", 1},
        {"-3.5E38", 1},
        {"0", 0},
        {"12.5", 0},
    };
    for (auto& c : decimals) {
        TestFrame t;
        t.a1() = dec(c.value);
        EXPECT_EQ(crtn_check_float_fit(t.f()), c.want) << c.value;
        EXPECT_EQ(t.status, c.want ? kStatusSizeError : 0) << c.value;
    }
    struct {
        double v;
        int want;
    } doubles[] = {{3.4e38, 0}, {3.5e38, 1}, {1e-40, 0}, {3.4028235677973366e38, 1}, {NAN, 1}, {-HUGE_VAL, 1}};
    for (auto& c : doubles) {
        TestFrame t;
        set_acc_double(t.a1(), c.v);
        EXPECT_EQ(crtn_check_float_fit(t.f()), c.want) << c.v;
    }
    TestFrame t;
    t.a1() = dec("1");
    t.a1().cond = kCondOverflow;
    EXPECT_EQ(crtn_check_float_fit(t.f()), 1);
}

}  // namespace
}  // namespace numlib::test

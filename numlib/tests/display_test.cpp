// Display loads and stores: the sign forms of both code sets, rounding, truncation and padding.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "acc_util.h"

namespace numlib::test {
namespace {

using LoadFn = void (*)(const uint8_t*, int, int, Frame*);
using StoreFn = uint32_t (*)(uint8_t*, int, int, Frame*);

std::string bytes(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(DisplayLoad, SignFormsAndScale) {
    struct {
        const char* text;
        LoadFn load;
        int digits_from, count, scale;
        const char* want;
    } cases[] = {
        {"-0012", crtn_load_display_leading_separate_acc1, 1, 4, 18, "-0.12E0"},
        {"0012-", crtn_load_display_trailing_separate_acc1, 0, 4, 18, "-0.12E0"},
        {"0012+", crtn_load_display_trailing_separate_acc1, 0, 4, 18, "0.12E0"},
        {"0001r", crtn_load_display_trailing_acc1, 0, 5, 18, "-0.12E0"},
        {"p0012", crtn_load_display_leading_acc1, 0, 5, 18, "-0.12E0"},
        {"00120", crtn_load_display_unsigned_acc2, 0, 5, 20, "0.12E3"},
        {"0000p", crtn_load_display_trailing_acc1, 0, 5, 20, "0"},  // zero has no sign
        {"12345678901234567890123456789012345678", crtn_load_display_unsigned_acc1, 0, 38, 20,
         "0.12345678901234567890123456789012345678E38"},
        {"\xF0\xF0\xF1\xD2", crtn_load_display_trailing_ebcdic_acc1, 0, 4, 18, "-0.12E0"},
        {"\x60\xF1\xF2", crtn_load_display_leading_separate_ebcdic_acc1, 1, 2, 20, "-0.12E2"},
        {"\xF1\xF2\xC3", crtn_load_display_trailing_ebcdic_acc1, 0, 3, 20, "0.123E3"},
    };
    for (auto& c : cases) {
        TestFrame t;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(c.text) + c.digits_from;
        c.load(p + c.count, c.count, c.scale, t.f());
        Acc& got = c.load == crtn_load_display_unsigned_acc2 ? t.a2() : t.a1();
        EXPECT_EQ(str(got), c.want) << c.text;
    }
}

TEST(DisplayLoad, SeparateSignRuleReadsOtherBytesAsTheRuleSays) {
    // The rule is loose on purpose: ',' '.' and '/' also read as negative; ' ' and '+' do not, nor do the bytes
    // whose rule bit lies past the rule word's 32 bits ('h' to DEL).
    for (auto [sign, neg] : {std::pair{'-', true}, {',', true}, {'.', true}, {'/', true}, {'+', false}, {' ', false},
                             {'h', false}, {'z', false}, {'\x7F', false}}) {
        TestFrame t;
        std::string item = std::string("12") + sign;
        crtn_load_display_trailing_separate_acc1(reinterpret_cast<const uint8_t*>(item.data()) + 2, 2, 20, t.f());
        EXPECT_EQ((t.a1().type & kNegative) != 0, neg) << sign;
    }
}

TEST(DisplayStore, SignFormsOfMinusPointTwelve) {
    struct {
        StoreFn store;
        int lead;  // bytes before the digits
        size_t size;
        std::string want;
    } cases[] = {
        {crtn_store_display_trailing_ascii, 0, 5, "0001r"},
        {crtn_store_display_leading_ascii, 0, 5, "p0012"},
        {crtn_store_display_leading_separate_ascii, 1, 6, "-00012"},
        {crtn_store_display_trailing_separate_ascii, 0, 6, "00012-"},
        {crtn_store_display_unsigned_ascii, 0, 5, "00012"},
        {crtn_store_display_trailing_ebcdic, 0, 5, "\xF0\xF0\xF0\xF1\xD2"},
        {crtn_store_display_leading_ebcdic, 0, 5, "\xD0\xF0\xF0\xF1\xF2"},
        {crtn_store_display_trailing_separate_ebcdic, 0, 6, "\xF0\xF0\xF0\xF1\xF2\x60"},
    };
    for (auto& c : cases) {
        TestFrame t;
        t.a1() = dec("-0.12");
        uint8_t item[8] = {};
        uint32_t r = c.store(item + c.lead + 5, 5, 18, t.f());
        EXPECT_EQ(bytes(item, c.size), c.want);
        EXPECT_EQ(r, 0x30040u);
    }
    TestFrame t;
    t.a1() = dec("0.12");
    uint8_t item[5];
    crtn_store_display_trailing_ebcdic(item + 5, 5, 18, t.f());
    EXPECT_EQ(item[4], 0xC2);
}

TEST(DisplayStore, TruncatesOrRoundsByTheMark) {
    TestFrame t;
    t.a1() = dec("123.456");
    uint8_t item[4];
    EXPECT_EQ(crtn_store_display_unsigned_ascii(item + 4, 4, 18, t.f()), 0x10000u);
    EXPECT_EQ(bytes(item, 4), "2345");
    t.a1().type |= kRoundMark;
    crtn_store_display_unsigned_ascii(item + 4, 4, 18, t.f());
    EXPECT_EQ(bytes(item, 4), "2346");
    // Zero: result 0 and no negative sign; a negative value too small for the item is zero as well.
    for (const char* v : {"0", "-0.001"}) {
        t.a1() = dec(v);
        uint8_t s[3];
        EXPECT_EQ(crtn_store_display_trailing_separate_ascii(s + 2, 2, 18, t.f()), 0u) << v;
        EXPECT_EQ(bytes(s, 3), "00+") << v;
    }
}

TEST(DisplayStore, DoubleSourceAndPadding) {
    TestFrame t;
    set_acc_double(t.a1(), -2.5);
    uint8_t item[3];
    crtn_store_display_trailing_ascii(item + 3, 3, 19, t.f());
    EXPECT_EQ(bytes(item, 3), "02u");
    t.a1() = dec("1234");
    uint8_t pad[8];
    crtn_store_padded_ascii(pad, 4, 8, 20, t.f());
    EXPECT_EQ(bytes(pad, 8), "1234    ");
    crtn_store_padded_ebcdic(pad, 4, 2, 20, t.f());
    EXPECT_EQ(bytes(pad, 2), "\xF1\xF2");
}

TEST(DisplayStore, RoundTripsEveryFormAndLength) {
    const std::pair<LoadFn, StoreFn> forms[] = {
        {crtn_load_display_unsigned_acc1, crtn_store_display_unsigned_ascii},
        {crtn_load_display_trailing_acc1, crtn_store_display_trailing_ascii},
        {crtn_load_display_leading_acc1, crtn_store_display_leading_ascii},
        {crtn_load_display_trailing_ebcdic_acc1, crtn_store_display_trailing_ebcdic},
        {crtn_load_display_leading_ebcdic_acc1, crtn_store_display_leading_ebcdic},
    };
    std::mt19937 rng(9);
    for (int i = 0; i < 5000; ++i) {
        int count = int(rng() % 38) + 1, scale = 20 - int(rng() % (count + 1));
        auto [load, store] = forms[rng() % std::size(forms)];
        bool ebcdic = store == crtn_store_display_trailing_ebcdic || store == crtn_store_display_leading_ebcdic;
        std::vector<uint8_t> item(static_cast<size_t>(count));
        for (auto& b : item) b = uint8_t((ebcdic ? 0xF0 : 0x30) | rng() % 10);
        TestFrame t;
        t.a1() = dec(rng() % 2 ? "-1" : "1");
        store(item.data() + count, count, scale, t.f());  // makes a valid sign byte
        std::vector<uint8_t> before = item;
        load(item.data() + count, count, scale, t.f());
        std::vector<uint8_t> out(static_cast<size_t>(count));
        store(out.data() + count, count, scale, t.f());
        ASSERT_EQ(out, before) << "count " << count;
    }
}

// An item that leads with a non-zero digit is loaded straight into place; with a zero put before it (one digit more,
// the same value) it takes the general path. Both must give the same accumulator, at every length and sign form.
TEST(DisplayLoad, LeadingDigitPathAgreesWithTheGeneralPath) {
    const LoadFn loads[] = {crtn_load_display_unsigned_acc1, crtn_load_display_trailing_acc1,
                            crtn_load_display_trailing_separate_acc1, crtn_load_display_trailing_ebcdic_acc1};
    std::mt19937_64 rng(43);
    for (int i = 0; i < 20000; ++i) {
        const int count = 1 + int(rng() % 39);
        const LoadFn load = loads[rng() % std::size(loads)];
        uint8_t item[42];
        item[0] = '0';
        item[1] = uint8_t('1' + rng() % 9);
        for (int k = 2; k <= count; ++k) item[k] = uint8_t('0' + rng() % 10);
        if (rng() & 1) item[count] |= 0x40;  // a negative trailing sign where the form has one
        item[count + 1] = rng() & 1 ? '-' : '+';
        const int scale = 20 - int(rng() % 30);
        TestFrame direct, general;
        load(item + 1 + count, count, scale, direct.f());
        load(item + 1 + count, count + 1, scale, general.f());
        ASSERT_EQ(std::memcmp(&direct.a1(), &general.a1(), sizeof(Acc)), 0)
            << bytes(item, size_t(count + 2)) << " count " << count << ": " << str(direct.a1()) << " vs "
            << str(general.a1());
    }
}

// Values of up to 40 digits at any exponent into items of 1 to 40 digits: each digit written is the value's digit
// of that weight (higher ones dropped, missing ones zero), and the result says whether any written digit is not zero.
TEST(DisplayStore, WritesTheDigitOfEachWeight) {
    std::mt19937_64 rng(41);
    for (int i = 0; i < 20000; ++i) {
        const int len = 1 + int(rng() % 40), x = int(rng() % 61) - 30;
        std::string digits(1, char('1' + rng() % 9));
        for (int k = 1; k < len; ++k) digits += char('0' + (rng() % 3 ? rng() % 10 : 0));
        const bool neg = rng() & 1;
        const int count = 1 + int(rng() % 40), places = int(rng() % 41) - 10;
        TestFrame t;
        t.a1() = dec((neg ? "-" : "") + digits + "E" + std::to_string(x));
        uint8_t item[42];
        std::memset(item, 0xEE, sizeof item);
        const uint32_t r = crtn_store_display_unsigned_ascii(item + 1 + count, count, 20 - places, t.f());
        std::string want;
        bool any = false;
        for (int j = count - 1; j >= 0; --j) {
            const int k = j - places - x;  // position in `digits` from the right
            const char d = k >= 0 && k < len ? digits[size_t(len - 1 - k)] : '0';
            any = any || d != '0';
            want += d;
        }
        ASSERT_EQ(std::string(reinterpret_cast<char*>(item + 1), size_t(count)), want)
            << digits << "E" << x << " count " << count << " places " << places;
        ASSERT_EQ(item[0], 0xEE);
        ASSERT_EQ(item[1 + count], 0xEE);
        EXPECT_EQ(r, any ? (neg ? 0x30040u : 0x10000u) : 0u) << digits << "E" << x << " count " << count;
    }
}

}  // namespace
}  // namespace numlib::test

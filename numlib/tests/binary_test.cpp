// Binary registers, big-endian items and integer square roots, against wide-integer arithmetic.
#include <cmath>
#include <random>
#include <vector>

#include "acc_util.h"

namespace numlib::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Folds the bytes big-endian, first byte highest, so {0x01, 0x02} gives 0x0102; with more than 8
// bytes only the last 8 would remain.
uint64_t value_of(const Bytes& b) {
    uint64_t v = 0;
    for (uint8_t x : b) v = v << 8 | x;
    return v;
}

TEST(BinaryRegisters, LoadsZeroOrSignExtend) {
    TestFrame t;
    const uint8_t item[] = {0xFF, 0xFE};
    // Each load takes a pointer one past the item's last byte plus the length; 0xFFFE gives -2 as
    // signed and 65534 when zero-extended.
    crtn_bin_load_signed_r1(item + 2, 2, t.f());
    EXPECT_EQ(int64_t(register1(t.work)), -2);
    crtn_bin_load_r1(item + 2, 2, t.f());
    EXPECT_EQ(register1(t.work), 65534u);
    const uint8_t eight[] = {0x80, 0, 0, 0, 0, 0, 0, 1};
    // With the top bit already in the eighth byte, sign extension adds nothing and the bytes come
    // through as they stand.
    crtn_bin_load_signed_r2(eight + 8, 8, t.f());
    EXPECT_EQ(register2(t.work), 0x8000000000000001ull);
    const uint8_t one[] = {0x7F};
    crtn_bin_load_signed_r2(one + 1, 1, t.f());
    EXPECT_EQ(register2(t.work), 0x7Fu);
    // Register 2 sits in the last 8 bytes of the scratch region, low word first.
    EXPECT_EQ(t.work.scratch[40], 0x7F);
}

TEST(BinaryRegisters, StoreKeepsTheLowBytes) {
    TestFrame t;
    set_register2(t.work, 0x100000001ull);
    uint8_t item[4] = {9, 9, 9, 9};
    // 0x100000001 stored in 4 bytes keeps 0x00000001; the 1 in the high word is dropped.
    crtn_bin_store_r2(item + 4, 4, t.f());
    EXPECT_EQ(Bytes(item, item + 4), (Bytes{0, 0, 0, 1}));
}

TEST(BinaryRegisters, MultiplyAndDivide) {
    TestFrame t;
    set_register1(t.work, 3);
    set_register2(t.work, 0x5555555555555556ull);
    // 3 * 0x5555555555555556 is 0x10000000000000002, whose low 64 bits are 2.
    crtn_bin_multiply(t.f());
    EXPECT_EQ(register2(t.work), 2u);  // low 64 bits of the product
    set_register1(t.work, 0);
    set_register2(t.work, 77);
    // Register 1 is the divisor and register 2 the dividend and quotient; a zero divisor returns 1
    // and leaves 77 in place.
    EXPECT_EQ(crtn_bin_divide(t.f()), 1);
    EXPECT_EQ(register2(t.work), 77u);
    set_register1(t.work, 0x100000000ull);
    set_register2(t.work, ~0ull);
    // 0xFFFFFFFFFFFFFFFF / 0x100000000 is 0xFFFFFFFF, and a done division returns 0.
    EXPECT_EQ(crtn_bin_divide(t.f()), 0);
    EXPECT_EQ(register2(t.work), 0xFFFFFFFFull);
}

TEST(BinaryItems, InPlaceAddCarriesIntoALongerTarget) {
    uint8_t target[4] = {0x00, 0x00, 0x00, 0xFF};
    const uint8_t source[1] = {0x01};
    // The last argument is target length minus source length, 4 - 1 = 3; 0xFF + 1 carries into the
    // third byte.
    crtn_bin_add(source + 1, target + 4, 1, 3);
    EXPECT_EQ(Bytes(target, target + 4), (Bytes{0x00, 0x00, 0x01, 0x00}));
}

TEST(BinaryItems, CompareAcrossLengths) {
    const uint8_t four[] = {0, 0, 0, 5}, two[] = {0, 5}, big[] = {0, 1, 0, 5};
    // Equal values compare 0 whatever their lengths; a larger first item gives -1 and a smaller
    // one 1, so 0x00010005 against 5 is -1.
    EXPECT_EQ(crtn_bin_compare(four, two, 4, 2), 0);
    EXPECT_EQ(crtn_bin_compare(big, two, 4, 2), -1);
    EXPECT_EQ(crtn_bin_compare(two, big, 2, 4), 1);
    const uint8_t a[] = {1, 2}, b[] = {1, 3};
    EXPECT_EQ(crtn_bin_compare(a, b, 2, 2), 1);
    EXPECT_EQ(crtn_bin_compare(b, a, 2, 2), -1);
}

TEST(BinaryItems, MovesPadOrCut) {
    const uint8_t neg[] = {0xFF, 0x80};
    uint8_t out[4];
    // 0xFF80 is negative, so the signed move pads with 0xFF and the plain move with zeros; the 2
    // is 4 - 2.
    crtn_bin_move_signed(neg, out, 2, 2);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xFF, 0xFF, 0xFF, 0x80}));
    crtn_bin_move(neg, out, 2, 2);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x00, 0x00, 0xFF, 0x80}));
    const uint8_t four[] = {1, 2, 3, 4};
    // A negative length difference cuts: 4 bytes into 1 keep the last, 4.
    crtn_bin_move(four, out, 4, -3);
    EXPECT_EQ(out[0], 4);
}

// Every in-place operation against 128-bit arithmetic, over random lengths and values.
TEST(BinaryItems, RandomAgainstWideArithmetic) {
    // A fixed seed makes any failing case repeat on every run.
    std::mt19937_64 rng(3);
    for (int i = 0; i < 20000; ++i) {
        int sl = int(rng() % 8) + 1, tl = int(rng() % 8) + 1;
        Bytes src(static_cast<size_t>(sl)), dst(static_cast<size_t>(tl));
        for (auto& x : src) x = uint8_t(rng());
        for (auto& x : dst) x = uint8_t(rng());
        // Eight bytes take the whole mask, since shifting 1ull by 64 is undefined.
        const uint64_t tmask = tl == 8 ? ~0ull : (1ull << (8 * tl)) - 1;
        uint64_t s = value_of(src), d = value_of(dst);
        uint64_t s_ext = s;
        // Only a source shorter than 8 bytes needs widening; {0x80} becomes 0xFFFFFFFFFFFFFF80.
        if (sl < 8 && (src[0] & 0x80)) s_ext |= ~0ull << (8 * sl);
        const int op = int(rng() % 4);
        Bytes out = dst;
        uint64_t want;
        switch (op) {
            case 0:
                // tl - sl goes negative when the source is longer; the result wraps to the target
                // width, as tmask does to want.
                crtn_bin_add(src.data() + sl, out.data() + tl, sl, tl - sl);
                want = (d + s) & tmask;
                break;
            case 1:
                crtn_bin_add_signed(src.data() + sl, out.data() + tl, sl, tl - sl);
                want = (d + s_ext) & tmask;
                break;
            case 2:
                crtn_bin_subtract(src.data() + sl, out.data() + tl, sl, tl - sl);
                want = (d - s) & tmask;
                break;
            default:
                crtn_bin_subtract_signed(src.data() + sl, out.data() + tl, sl, tl - sl);
                want = (d - s_ext) & tmask;
                break;
        }
        ASSERT_EQ(value_of(out), want) << "op " << op << " lengths " << sl << " " << tl;
        // Compares the untouched dst, which d describes, not out.
        int c = crtn_bin_compare(src.data(), dst.data(), sl, tl);
        ASSERT_EQ(c, s == d ? 0 : s > d ? -1 : 1);
    }
}

TEST(Binary64, MultiplyDivideAndRemainder) {
    uint64_t a = 1000, b = 7;
    // Third argument 0 gives the quotient, 1000 / 7 = 142, in b; 3 gives the remainder, 6.
    EXPECT_EQ(crtn_div64(&a, &b, 0), 0);
    EXPECT_EQ(b, 142u);
    b = 7;
    EXPECT_EQ(crtn_div64(&a, &b, 3), 0);
    EXPECT_EQ(b, 6u);
    b = 0;
    EXPECT_EQ(crtn_div64(&a, &b, 0), 1) << "a zero divisor is refused, not a trap";
    EXPECT_EQ(b, 0u);
    a = 0xFFFFFFFFFFFFull;
    b = 0x10001;
    // The product passes 2^64; the expected value wraps in uint64_t alike, so the low 64 bits are
    // checked.
    crtn_mul64(&a, &b);
    EXPECT_EQ(b, 0xFFFFFFFFFFFFull * 0x10001);
}

TEST(IntegerSqrt, EdgeValues) {
    struct {
        uint32_t n, want;
    } cases32[] = {{0, 0},
                   {1, 1},
                   {2, 1},
                   {3, 1},
                   {4, 2},
                   {15, 3},
                   {16, 4},
                   {0xFFFFFFFF, 65535},
                   {0xFFFE0001, 65535},
                   {0xFFFE0000, 65534}};
    // Results are floors: 0xFFFE0001 is 65535 squared, so one below it gives 65534.
    for (auto& c : cases32) EXPECT_EQ(crtn_isqrt32(c.n), c.want) << c.n;
    struct {
        uint64_t n, want;
    } cases64[] = {{~0ull, 0xFFFFFFFFull},
                   {0xFFFFFFFFull, 65535},
                   {0x100000000ull, 65536},
                   {0xFFFFFFFE00000001ull, 0xFFFFFFFFull},
                   {0xFFFFFFFE00000000ull, 0xFFFFFFFEull},
                   {1ull << 62, 1ull << 31}};
    for (auto& c : cases64) {
        TestFrame t;
        set_register2(t.work, c.n);
        crtn_isqrt64_r2(t.f());
        EXPECT_EQ(register2(t.work), c.want) << c.n;
    }
}

TEST(IntegerSqrt, RandomAgainstTheDefinition) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 20000; ++i) {
        // A shift of 0 to 63 spreads n over all magnitudes rather than mostly near 2^64.
        uint64_t n = rng() >> (rng() % 64);
        TestFrame t;
        set_register2(t.work, n);
        crtn_isqrt64_r2(t.f());
        // A 128-bit root keeps (r + 1)^2 from wrapping when r is 0xFFFFFFFF.
        unsigned __int128 r = register2(t.work);
        ASSERT_LE(r * r, n);
        ASSERT_GT((r + 1) * (r + 1), n);
        // The low 32 bits test the 32-bit root; r32 is 64-bit so 65536 squared fits.
        uint32_t m = uint32_t(n);
        uint64_t r32 = crtn_isqrt32(m);
        ASSERT_LE(r32 * r32, m);
        ASSERT_GT((r32 + 1) * (r32 + 1), m);
    }
}

}  // namespace
}  // namespace numlib::test

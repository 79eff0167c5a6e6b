// The power function and the binary floating form.
//
// x ** y with x in accumulator 1 and y in accumulator 2. Exponents that are short binary fractions (a multiple of
// 1/32 whose odd part has few bits) go the direct way, through the square roots and products of the decimal
// engine, and are as exact as those. Every other exponent goes through log2 and 2^t: log2 by the series of
// ln(1 - t), 2^t by the series of e^w, in a binary floating form.
//
// The working form here has a 192-bit mantissa and a 32-bit exponent, wider than the 140-bit, 16-bit-exponent
// record form (kind 56) that other routines see through to_binfloat(): the series then carry more digits than the
// 39 the result keeps. An operand whose binary exponent would not fit the record form's 16 bits is a conversion
// fault (overflow or underflow), which ends the operation with its condition, as to_binfloat() reports it.
// The result keeps the reliable digits of 2^t: 39 (22 for a double result), one, two or three fewer when the
// integer part of t reaches 128, 1024 or 8192.
#include <cmath>
#include <cstdint>

#include "bigdec.h"
#include "field.h"
#include "numlib/engine.h"

namespace numlib {
namespace {

using u128 = unsigned __int128;
using detail::Field;

// value = 0.m x 2^e, m[2] the most significant word; normalised: the top bit of m[2] set. Zero: m all zero.
struct BF {
    bool neg = false;
    int e = 0;
    uint64_t m[3] = {0, 0, 0};
    bool zero() const { return (m[0] | m[1] | m[2]) == 0; }
};

void shl_bits(uint64_t m[3], int s) {
    while (s >= 64) {
        m[2] = m[1];
        m[1] = m[0];
        m[0] = 0;
        s -= 64;
    }
    if (s > 0) {
        m[2] = m[2] << s | m[1] >> (64 - s);
        m[1] = m[1] << s | m[0] >> (64 - s);
        m[0] <<= s;
    }
}

void shr_bits(uint64_t m[3], int s) {
    if (s >= 192) {
        m[0] = m[1] = m[2] = 0;
        return;
    }
    while (s >= 64) {
        m[0] = m[1];
        m[1] = m[2];
        m[2] = 0;
        s -= 64;
    }
    if (s > 0) {
        m[0] = m[0] >> s | m[1] << (64 - s);
        m[1] = m[1] >> s | m[2] << (64 - s);
        m[2] >>= s;
    }
}

void norm(BF& x) {
    if (x.zero()) {
        x.e = 0;
        return;
    }
    int s = 0;
    if (x.m[2]) {
        s = __builtin_clzll(x.m[2]);
    } else if (x.m[1]) {
        s = 64 + __builtin_clzll(x.m[1]);
    } else {
        s = 128 + __builtin_clzll(x.m[0]);
    }
    shl_bits(x.m, s);
    x.e -= s;
}

BF from_u64(uint64_t v) {
    BF x;
    x.m[2] = v;
    x.e = 64;
    norm(x);
    return x;
}

BF mul(const BF& a, const BF& b) {
    BF r;
    if (a.zero() || b.zero()) return r;
    uint64_t p[6] = {};
    for (int i = 0; i < 3; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 3; ++j) {
            u128 t = u128(a.m[i]) * b.m[j] + p[i + j] + carry;
            p[i + j] = uint64_t(t);
            carry = uint64_t(t >> 64);
        }
        p[i + 3] = carry;
    }
    r.neg = a.neg != b.neg;
    r.e = a.e + b.e;
    if (!(p[5] >> 63)) {  // the product of two values in [0.5, 1) needs at most one bit of normalisation
        p[5] = p[5] << 1 | p[4] >> 63;
        p[4] = p[4] << 1 | p[3] >> 63;
        p[3] = p[3] << 1 | p[2] >> 63;
        --r.e;
    }
    r.m[0] = p[3];
    r.m[1] = p[4];
    r.m[2] = p[5];
    return r;
}

int cmp_mag(const BF& a, const BF& b) {
    if (a.zero() || b.zero()) return a.zero() ? (b.zero() ? 0 : -1) : 1;
    if (a.e != b.e) return a.e < b.e ? -1 : 1;
    for (int i = 2; i >= 0; --i) {
        if (a.m[i] != b.m[i]) return a.m[i] < b.m[i] ? -1 : 1;
    }
    return 0;
}

BF add(BF a, BF b) {
    if (a.zero()) return b;
    if (b.zero()) return a;
    if (cmp_mag(a, b) < 0) std::swap(a, b);
    shr_bits(b.m, a.e - b.e);
    BF r = a;
    if (a.neg == b.neg) {
        unsigned carry = 0;
        for (int i = 0; i < 3; ++i) {
            u128 t = u128(a.m[i]) + b.m[i] + carry;
            r.m[i] = uint64_t(t);
            carry = unsigned(t >> 64);
        }
        if (carry) {
            shr_bits(r.m, 1);
            r.m[2] |= 1ull << 63;
            ++r.e;
        }
    } else {
        unsigned borrow = 0;
        for (int i = 0; i < 3; ++i) {
            u128 t = u128(a.m[i]) - b.m[i] - borrow;
            r.m[i] = uint64_t(t);
            borrow = unsigned(t >> 64) & 1;
        }
        norm(r);
        if (r.zero()) r.neg = false;
    }
    return r;
}

BF div_small(BF a, uint32_t k) {
    u128 rem = 0;
    for (int i = 2; i >= 0; --i) {
        u128 cur = rem << 64 | a.m[i];
        a.m[i] = uint64_t(cur / k);
        rem = cur % k;
    }
    // Round the last place to nearest, as the series' quotients are.
    if (2 * rem >= k) {
        for (int i = 0; i < 3 && ++a.m[i] == 0; ++i) {
        }
    }
    norm(a);
    return a;
}

BF one() {
    return from_u64(1);
}

// 10^k by squaring; k may be negative.
BF pow10(int k) {
    BF base = k >= 0 ? from_u64(10) : div_small(one(), 10);
    unsigned n = unsigned(k >= 0 ? k : -k);
    BF r = one();
    while (n) {
        if (n & 1) r = mul(r, base);
        n >>= 1;
        if (n) base = mul(base, base);
    }
    return r;
}

// A constant in the record form's digits: value = sum d_i x 2^(-14 i) x 2^(e - 32767).
BF from_digits14(const uint16_t d[10], int biased) {
    BF x;
    // Place the 140-bit (up to 142 with a 16-bit d1) integer at the top of the 192-bit mantissa.
    for (int i = 0; i < 10; ++i) {
        uint64_t w[3] = {0, 0, 0};
        w[0] = d[i];
        shl_bits(w, 14 * (9 - i) + 50);
        unsigned carry = 0;
        for (int j = 0; j < 3; ++j) {
            u128 t = u128(x.m[j]) + w[j] + carry;
            x.m[j] = uint64_t(t);
            carry = unsigned(t >> 64);
        }
    }
    // The integer now stands for value x 2^(140 + 50 - 192) relative to 0.m: 0.m = V x 2^-192 x 2^50.
    x.e = biased - kExpBias + 2;
    norm(x);
    return x;
}

constexpr uint16_t kInvLn2[10] = {0x5C55, 0x0765, 0x0AE0, 0x2FE1, 0x1DDF, 0x10FF, 0x3683, 0x123A, 0x1F44, 0x1D6B};
constexpr uint16_t kLn2[10] = {0x58B9, 0x02FE, 0x3E8E, 0x1EF3, 0x15E4, 0x3C76, 0x1CC0, 0x07E5, 0x3B57, 0x281E};

const BF& inv_ln2() {
    static const BF c = from_digits14(kInvLn2, 32767);
    return c;
}
const BF& ln2() {
    static const BF c = from_digits14(kLn2, 32766);
    return c;
}

BF from_double(double v) {
    BF x;
    if (v == 0.0 || !std::isfinite(v)) return x;  // callers classify NaN and infinity first
    int e;
    double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
    x.m[2] = uint64_t(std::ldexp(m, 64));
    x.e = e;
    x.neg = v < 0;
    norm(x);
    return x;
}

double to_double(const BF& x) {
    if (x.zero()) return 0.0;
    // Round the top 64 bits to 53 by the hardware conversion; the bits below do not move it past a tie in practice.
    double v = std::ldexp(double(x.m[2]), x.e - 64);
    return x.neg ? -v : v;
}

// A decimal accumulator (normalised) into the working form: exact for integers below 2^192, otherwise the digits
// times a power of ten formed to 192 bits.
BF from_decimal(const Acc& a) {
    BF x;
    if (a.exp == 0) return x;
    Field f = Field::from(a);
    const int tz = f.trailing_zeros();
    const int n = 40 - tz;
    int k = int(a.exp) - kExpBias - n;  // value = N x 10^k, N of n digits
    f.shr(tz);
    uint32_t l[5];
    detail::to_limbs(f, l);
    uint64_t w[3] = {0, 0, 0};
    auto mul_add = [&w](uint64_t factor, uint64_t add) {
        for (int j = 0; j < 3; ++j) {
            u128 t = u128(w[j]) * factor + add;
            w[j] = uint64_t(t);
            add = uint64_t(t >> 64);
        }
    };
    for (int i = 4; i >= 0; --i) mul_add(detail::kLimb, l[i]);
    if (k > 0 && n + k <= 57) {
        for (; k > 0; --k) mul_add(10, 0);
    }
    x.m[0] = w[0];
    x.m[1] = w[1];
    x.m[2] = w[2];
    x.e = 192;
    norm(x);
    if (k != 0) x = mul(x, pow10(k));
    x.neg = (a.type & kNegative) != 0;
    return x;
}

BF from_acc(const Acc& a) {
    return is_double(a) ? from_double(acc_double(a)) : from_decimal(a);
}

constexpr uint32_t kFaultOverflow = 0x8080FFFFu, kFaultUnderflow = 0x80400001u;

// The fault code of a value whose binary exponent does not fit the record form's 16-bit field (biased 1-65534);
// 0 when it fits or the value is zero.
uint32_t record_range_fault(const BF& x) {
    if (x.zero()) return 0;
    const int64_t biased = int64_t(x.e) + kExpBias;
    if (biased > 65534) return kFaultOverflow;
    if (biased < 1) return kFaultUnderflow;
    return 0;
}

// ln(1 - t) = -(t + t^2/2 + t^3/3 + ...) for 0 < t <= 1/2, so log2 m for m = 1 - t.
BF log2_of(const BF& x) {
    BF m = x;
    m.neg = false;
    const int e = m.e;
    m.e = 0;  // m in [0.5, 1)
    BF minus_m = m;
    minus_m.neg = true;
    const BF t = add(one(), minus_m);  // in (0, 1/2]
    BF sum = t, power = t;
    for (uint32_t k = 2;; ++k) {
        power = mul(power, t);
        BF term = div_small(power, k);
        if (term.zero() || term.e < sum.e - 194) break;
        sum = add(sum, term);
    }
    sum.neg = true;  // ln m
    BF l = mul(sum, inv_ln2());
    if (e != 0) {
        BF ie = from_u64(uint64_t(e < 0 ? -int64_t(e) : e));
        ie.neg = e < 0;
        l = add(ie, l);
    }
    return l;
}

struct Exp2 {
    BF r;
    uint32_t fault = 0;  // 0x8080FFFF overflow, 0x80400001 underflow
    int reliable = 39;
};

// 2^t: split off the integer part, e^(f ln 2) by its series, then raise the exponent.
Exp2 exp2_of(const BF& t, bool decimal_result) {
    Exp2 out;
    out.reliable = decimal_result ? 39 : 22;
    if (t.zero()) {
        out.r = one();
        return out;
    }
    if (t.e > 15) {
        out.fault = t.neg ? kFaultUnderflow : kFaultOverflow;
        return out;
    }
    // n = floor(|t|), f = |t| - n.
    int64_t n = 0;
    BF f = t;
    f.neg = false;
    if (f.e > 0) {
        uint64_t w[3] = {f.m[0], f.m[1], f.m[2]};
        shr_bits(w, 192 - f.e);
        n = int64_t(w[0]);
        BF nb = from_u64(uint64_t(n));
        nb.neg = true;
        f = add(f, nb);
    }
    if (t.neg) {
        if (!f.zero()) {
            n = -(n + 1);
            f.neg = true;
            f = add(one(), f);
        } else {
            n = -n;
        }
    }
    BF r = one();
    if (!f.zero()) {
        BF w = mul(f, ln2());
        BF term = one();
        for (uint32_t k = 1;; ++k) {
            term = div_small(mul(term, w), k);
            if (term.zero() || term.e < r.e - 194) break;
            r = add(r, term);
        }
    }
    const int64_t biased = int64_t(r.e) + n + kExpBias;
    if (biased >= 65534) {
        out.fault = kFaultOverflow;
        return out;
    }
    if (biased < 2) {
        out.fault = kFaultUnderflow;
        return out;
    }
    r.e += int(n);
    const int64_t an = n < 0 ? -n : n;
    out.reliable -= an >= 8192 ? 3 : an >= 1024 ? 2 : an >= 128 ? 1 : 0;
    out.r = r;
    return out;
}

// The working form into a decimal accumulator, rounded half away from zero at `digits` significant digits.
void to_decimal(const BF& x, Acc& out, int digits, uint32_t mode) {
    const uint8_t cond = out.cond;
    out = Acc{};
    out.cond = cond;
    out.type = uint8_t((mode & 0x2F) | (x.neg ? kNegative : 0));
    if (x.zero()) {
        out.type &= uint8_t(~kNegative);
        return;
    }
    // D with x < 2^e <= 10^D; scale to 44 integer digits at most and take the integer part.
    const int D = int(decimal_exponent_estimate(uint32_t(x.e + kExpBias)) & 0x3FFFFFFF) - kExpBias;
    BF s = mul(x, pow10(44 - D));
    s.neg = false;
    uint64_t w[3] = {s.m[0], s.m[1], s.m[2]};
    if (s.e <= 0) {
        w[0] = w[1] = w[2] = 0;
    } else {
        shr_bits(w, 192 - s.e);
    }
    // Decimal digits of the integer, most significant first.
    uint8_t dig[64];
    int n = 0;
    uint8_t rev[64];
    while (w[0] | w[1] | w[2]) {
        u128 rem = 0;
        for (int i = 2; i >= 0; --i) {
            u128 cur = rem << 64 | w[i];
            w[i] = uint64_t(cur / 10);
            rem = cur % 10;
        }
        rev[n++] = uint8_t(rem);
    }
    for (int i = 0; i < n; ++i) dig[i] = rev[n - 1 - i];
    int exp10 = n + D - 44;  // value = 0.dig x 10^exp10
    if (digits > n) digits = n;
    bool up = digits < n && dig[digits] >= 5;
    if (up) {
        int i = digits - 1;
        while (i >= 0 && dig[i] == 9) dig[i--] = 0;
        if (i >= 0) {
            ++dig[i];
        } else {
            dig[0] = 1;
            for (int j = 1; j < digits; ++j) dig[j] = 0;
            ++exp10;
        }
    }
    Field f{};
    for (int i = 0; i < 40; ++i) {
        f.shl(1);
        if (i < digits) f.w[0] |= dig[i];
    }
    int exp = kExpBias + exp10;
    const bool lim = (mode & 0x18) == 8;
    if (exp >= (lim ? 32867 : 65535)) {
        exp = kExpOverflow;
        out.cond |= kCondOverflow;
    } else if (exp < (lim ? 32668 : 2)) {
        exp = kExpUnderflow;
        out.cond |= kCondUnderflow;
    }
    f.to(out);
    out.exp = uint16_t(exp);
}

// |y| = K / 2^s with K odd and s <= 5, K below 2^32: the exponents the direct path can take. E and F as the
// binary form would give them: |y| = m x 2^E with m in [0.5, 1) having F bits after the point.
bool short_binary(const Acc& y, uint64_t& K, int& E, int& F) {
    uint64_t scaled;  // |y| x 32, when it is an integer below 2^63
    if (is_double(y)) {
        double v = std::fabs(acc_double(y)) * 32;
        if (!(v < 9.2e18) || v != std::floor(v)) return false;
        scaled = uint64_t(v);
    } else {
        Field f = Field::from(y);
        const int tz = f.trailing_zeros();
        const int n = 40 - tz;
        const int k = int(y.exp) - kExpBias - n;  // |y| = N x 10^k
        if (n > 17 || k < -5 || k + n > 17) return false;
        f.shr(tz);
        uint64_t N = 0;
        for (int i = n - 1; i >= 0; --i) N = N * 10 + uint64_t(f.digit(i));
        N *= 32;
        for (int i = 0; i < k; ++i) N *= 10;
        for (int i = 0; i < -k; ++i) {
            if (N % 10) return false;
            N /= 10;
        }
        scaled = N;
    }
    if (scaled == 0) return false;
    const int tz = __builtin_ctzll(scaled);
    K = scaled >> tz;
    const int s = 5 - tz;
    F = 64 - __builtin_clzll(K);
    E = F - s;
    return K < (1ull << 32);
}

void set_one(Acc& a, bool neg, uint32_t mode) {
    const uint8_t cond = a.cond;
    if ((mode & 7) == 0) {
        set_acc_double(a, neg ? -1.0 : 1.0);
    } else {
        a = Acc{};
        a.type = uint8_t((mode & 0x2F) | (neg ? kNegative : 0));
        a.exp = 32768;
        a.d[4] = 0x10000000u;
    }
    a.cond = cond;
}

}  // namespace

uint32_t classify_operand(const Acc& in) {
    uint32_t c = uint32_t(in.cond) << 16;
    if (is_double(in)) {
        const double v = acc_double(in);
        c |= 0x08;
        if (std::isnan(v)) return c | 0x010000;
        if (std::isinf(v)) return c | 0x800000;
        if (v == 0.0) return c;
        c |= 0x100;
        if (v < 0) c |= 0x40;
        if (v != std::trunc(v)) {
            c |= 0x80;
        } else if (std::fabs(std::fmod(v, 2.0)) == 1.0) {
            c |= 0x10000000;
        }
        if (std::fabs(v) == 1.0) c |= 0x20000000;
        return c;
    }
    Acc a = in;
    normalize(a);
    if (a.exp == 0) return c;
    c |= 0x100;
    if (a.type & kNegative) c |= 0x40;
    const Field f = Field::from(a);
    const int n = 40 - f.trailing_zeros();
    const int k = int(a.exp) - kExpBias;  // integer digits
    if (n > k) {
        c |= 0x80;
    } else if (k <= 40 && (f.digit(40 - k) & 1)) {
        c |= 0x10000000;
    }
    if (a.exp == 32768 && n == 1 && f.digit(39) == 1) c |= 0x20000000;
    return c;
}

int power_engine(Acc& a, Acc& b, uint32_t mode) {
    a.cond |= b.cond;
    if (a.cond > 3) return 0;
    normalize(a);
    normalize(b);
    uint32_t cx = classify_operand(a);
    const uint32_t cy = classify_operand(b);
    const bool x_zero = !(cx & 0xF80), y_zero = !(cy & 0xF80);
    const bool x_neg = cx & 0x40, y_neg = cy & 0x40;
    if ((x_neg && (cy & 0x80)) || (x_zero && y_zero) || (x_zero && y_neg)) cx += 0x40000;
    if ((cx | cy) & 0xFF8000) {
        a.cond |= uint8_t((cx | cy) >> 16);
        return 0;
    }
    const bool r_neg = x_neg && (cy & 0x10000000);
    const bool prec0 = (mode & 7) == 0;
    const uint32_t q = (mode & 7) == 2 ? 32 : 39;

    if (x_zero || ((cy & 0x20000000) && !y_neg)) {
        if (prec0) to_double_in_place(a);
        return 0;
    }
    if (y_zero || (cx & 0x20000000)) {
        set_one(a, r_neg, mode);
        return 0;
    }

    // y into the binary floating form; a conversion fault ends the operation with its condition.
    BF y = from_acc(b);
    if (const uint32_t fault = record_range_fault(y)) {
        a.cond |= uint8_t(fault >> 16);
        return 0;
    }
    uint64_t K;
    int E, F;
    if (short_binary(b, K, E, F) && E < 33 && 7 * F - 6 * E <= 32) {
        // Direct path: one root per binary fraction digit, one squaring per trailing zero bit, then K by squarings.
        for (; E < F; ++E) sqrt_engine(a, mode);
        for (; E > F; --E) {
            Acc t = a;
            multiply_engine(a, t, mode);
            if (a.cond & 0xFC) return 0;
        }
        if (F > 1) {
            Acc base = a, result = a;
            for (int bit = 1; bit < F; ++bit) {
                Acc t = base;
                multiply_engine(base, t, mode);
                if ((K >> bit) & 1) multiply_engine(result, base, mode);
            }
            a = result;
        }
        if (prec0) to_double_in_place(a);
    } else {
        // Logarithm path.
        const bool double_result = (cx & 0x08) || prec0;
        BF x = from_acc(a);
        if (const uint32_t fault = record_range_fault(x)) {
            a.cond |= uint8_t(fault >> 16);
            return 0;
        }
        x.neg = false;
        if (!double_result) y.neg = false;  // the reciprocal follows
        const BF L = log2_of(x);
        Exp2 p = exp2_of(mul(y, L), !double_result);
        if (p.fault) {
            a.cond |= uint8_t(p.fault >> 16);
            return 0;
        }
        p.r.neg = r_neg;
        if (double_result) {
            const uint8_t cond = a.cond;
            set_acc_double(a, to_double(p.r));
            a.d[0] |= 0x40;
            a.cond = cond;
            return 0;
        }
        to_decimal(p.r, a, p.reliable < int(q) ? p.reliable : int(q), mode);
    }
    if (y_neg) {
        b = a;
        set_one(a, false, mode);
        divide_engine(a, b, mode, int(q), 20);
    }
    return 0;
}

uint32_t to_binfloat(const Acc& in, Acc& out) {
    Acc a = in;
    normalize(a);
    out = Acc{};
    out.type = kKindBinFloat;
    if (is_double(a) && !std::isfinite(acc_double(a))) {
        out.exp = kExpOverflow;
        out.cond = std::isnan(acc_double(a)) ? kCondInvalid : kCondOverflow;
        return kFaultOverflow;
    }
    if (is_zero(a)) return 0;
    BF x = from_acc(a);
    if (const uint32_t fault = record_range_fault(x)) {
        const bool over = fault == kFaultOverflow;
        out.exp = over ? kExpOverflow : kExpUnderflow;
        out.cond = over ? kCondOverflow : kCondUnderflow;
        return fault;
    }
    const int64_t biased = int64_t(x.e) + kExpBias;
    if (x.neg) out.type |= kNegative;
    out.exp = uint16_t(biased);
    // Ten 14-bit digits from the top of the mantissa; d1 (the most significant) in the high half of d[4].
    uint64_t w[3] = {x.m[0], x.m[1], x.m[2]};
    uint16_t dig[10];
    for (int i = 0; i < 10; ++i) {
        dig[i] = uint16_t(w[2] >> 50);
        shl_bits(w, 14);
    }
    for (int i = 0; i < 5; ++i) out.d[4 - i] = uint32_t(dig[2 * i]) << 16 | dig[2 * i + 1];
    return uint32_t(biased);
}

namespace {
BF from_record(const Acc& in) {
    uint16_t dig[10];
    for (int i = 0; i < 5; ++i) {
        dig[2 * i] = uint16_t(in.d[4 - i] >> 16);
        dig[2 * i + 1] = uint16_t(in.d[4 - i]);
    }
    BF x = from_digits14(dig, in.exp);
    x.neg = (in.type & kNegative) != 0;
    return x;
}
}  // namespace

void binfloat_to_decimal(const Acc& in, Acc& out, int digits) {
    out.cond = in.cond;
    if (in.exp == 0) {
        out = Acc{};
        out.type = 1;
        return;
    }
    to_decimal(from_record(in), out, digits > 39 ? 39 : digits, kModeStandard);
}

double binfloat_to_double(const Acc& in) {
    return in.exp == 0 ? 0.0 : to_double(from_record(in));
}

}  // namespace numlib

extern "C" int crtn_acc_power(numlib::Frame* f) {
    return numlib::power_engine(numlib::acc1(f), numlib::acc2(f), numlib::kModeStandard);
}

// Decimal accumulator arithmetic: add, subtract, multiply, divide, square root, scaling, rounding, truncation,
// sign changes, save and restore, the double path and the conversions between the decimal and the double form.
//
// Every result is the one the accumulator's rules give: operands aligned by truncation, products and quotients
// truncated at 40 digits and then to 39 (or 32) by the precision rule, rounding half away from zero. Addition and
// subtraction work on the packed digits; products, quotients and roots on radix-10^8 limbs (field.h, bigdec.h),
// which yield the same truncated digits. The one path whose digits differ from a plain truncation, division by a
// short power of two through repeated halving, is carried out as halvings.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bigdec.h"
#include "field.h"
#include "numlib/engine.h"

namespace numlib {

using detail::Big;
using detail::Field;

namespace {

constexpr int kLimitedHigh = 32867;  // exponent of 10^99: the limited range overflows from here
constexpr int kLimitedLow = 32668;   // exponent of 10^-100: the limited range underflows below here

bool limited(uint32_t mode) {
    return (mode & 0x18) == 8;
}
int precision(uint32_t mode) {
    return int(mode & 7);
}
uint8_t type_of(uint32_t mode, bool neg) {
    return uint8_t((mode & 0x2F) | (neg ? kNegative : 0));
}
bool negative(const Acc& a) {
    return (a.type & kNegative) != 0;
}

int sign_of(const Acc& a) {
    if (is_double(a)) {
        double v = acc_double(a);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    if (is_zero(a)) return 0;
    return negative(a) ? -1 : 1;
}

void set_zero(Acc& a, uint32_t mode) {
    a.type = type_of(mode, false);
    a.exp = 0;
    a.d[0] = a.d[1] = a.d[2] = a.d[3] = a.d[4] = 0;
}

// Writes a decimal result: the precision rule, the exponent range, the type from the mode. Returns the sign.
// (The field comes by reference: passed by value it goes through the stack in pieces that a wide load then
// cannot take straight from the store buffer, which costs more than the whole addition.)
int finish(Acc& a, const Field& result, int exp, bool neg, uint32_t mode) {
    Field f = result;
    f.clear_low(precision(mode) == 2 ? 8 : 1);
    const int high = limited(mode) ? kLimitedHigh : kExpOverflow;
    const int low = limited(mode) ? kLimitedLow : 2;
    if (exp >= high) {
        exp = kExpOverflow;
        a.cond |= kCondOverflow;
    } else if (exp < low) {
        exp = kExpUnderflow;
        a.cond |= kCondUnderflow;
    }
    f.store(a, type_of(mode, neg), a.cond, uint16_t(exp));
    return neg ? -1 : 1;
}

uint32_t width_of(const Acc& a) {
    return is_double(a) ? a.d[0] : 2;
}

// The value of an operand as a double; a decimal beyond the double range sets the overflow condition on `into`.
double as_double(const Acc& a, Acc& into) {
    if (is_double(a)) return acc_double(a);
    bool overflow = false;
    double v = decimal_to_double(a, &overflow);
    if (overflow) into.cond |= kCondOverflow;
    return v;
}

void store_double(Acc& a, double v, uint32_t width) {
    uint8_t cond = a.cond;
    set_acc_double(a, v, width);
    a.cond = cond;
}

int double_sign(double v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

int double_add(Acc& a, Acc& b, uint32_t mode) {
    uint32_t width = (width_of(a) == 1 || width_of(b) == 1) ? 1 : 2;
    double x = as_double(a, a);
    double y = as_double(b, a);
    if (mode & kModeNegateSecond) y = -y;
    double r = x + y;
    // A difference lost in the noise of the operands' own precision is taken as exact zero.
    double fuzz = width == 1 ? 1.192e-7 : 8.882e-16;
    if (std::fabs(r) <= fuzz * std::fabs(y)) r = 0.0;
    store_double(a, r, width);
    return double_sign(r);
}

// Significant digits of a normalised field (its top digit is not zero).
int significant(const Field& f) {
    return detail::kDigits - f.trailing_zeros();
}

// One halving of a normalised field; a leading zero digit is shifted out and costs one exponent unit.
void halve_normalised(Field& f, int& exp) {
    detail::halve(f);
    if (f.digit(39) == 0) {
        f.shl(1);
        --exp;
    }
}

// Multiplies a normalised field by a small k (1..99); each digit carried out of the top raises the exponent.
Field multiply_small(const Field& f, uint32_t k, int& exp) {
    uint32_t l[5];
    detail::to_limbs(f, l);
    uint64_t carry = 0;
    for (uint32_t& x : l) {
        uint64_t p = uint64_t(x) * k + carry;
        x = uint32_t(p % detail::kLimb);
        carry = p / detail::kLimb;
    }
    Field r = detail::from_limbs(l);
    if (carry) {
        int nd = carry >= 10 ? 2 : 1;
        r.shr(nd);
        r.w[2] |= uint64_t(detail::bin_to_bcd(uint32_t(carry))) << (32 - 4 * nd);
        exp += nd;
    }
    return r;
}

Big big_of(const uint32_t l[5], int shift_limbs) {
    Big b{};
    for (int i = 0; i < 5; ++i) b.l[i + shift_limbs] = l[i];
    b.n = 5 + shift_limbs;
    b.trim();
    return b;
}

// The value k of a divisor or multiplier with at most two significant digits, from its two leading digits.
uint32_t short_value(uint32_t top_byte, bool& two_digits) {
    uint32_t high = top_byte >> 4, low = top_byte & 0xF;
    two_digits = low != 0;
    return two_digits ? high * 10 + low : high;
}

using u128 = unsigned __int128;

// hi:lo / d for hi < d, so that the quotient fits 64 bits: one hardware division.
inline uint64_t div_wide(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& rem) {
#if defined(__x86_64__)
    uint64_t q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    rem = r;
    return q;
#else
    const u128 n = u128(hi) << 64 | lo;
    rem = uint64_t(n % d);
    return uint64_t(n / d);
#endif
}

// A field of at most 38 significant digits as a binary integer.
u128 field_value(const Field& f) {
    constexpr u128 k16 = 10000000000000000ull;
    return (u128(detail::bcd16_to_bin(f.w[2])) * k16 + detail::bcd16_to_bin(f.w[1])) * k16 +
           detail::bcd16_to_bin(f.w[0]);
}

// floor(fa x 10^40 / fb) as 40 digits, for fa < fb and a divisor of at most 38 significant digits, by long
// division in binary. With b the divisor's significant digits (fb = b x 10^t), the quotient is that of the top
// 40 - t digits of fa followed by the 40 digits of fa shifted up by 40 - t; the remainder stays below b, so each
// step divides at most 38 + 16 digits by b, 8 quotient digits for the top word and 16 for each of the others.
// False for a field that holds a nibble above 9 (never made here): the limb path decides those.
bool binary_quotient(const Field& fa, const Field& fb, int nb, Field& out) {
    for (int i = 0; i < 3; ++i) {
        if (!detail::valid_bcd(fa.w[i]) || !detail::valid_bcd(fb.w[i])) return false;
    }
    const int tb = detail::kDigits - nb;
    Field top = fa, div = fb, low = fa;
    top.shr(tb);
    div.shr(tb);
    low.shl(nb);
    // Up to 19 digits (w[2] empty, w[1] at most three digits) the values need no 128-bit products.
    const u128 b = nb <= 19
                       ? u128(detail::bcd16_to_bin(div.w[1]) * 10000000000000000ull + detail::bcd16_to_bin(div.w[0]))
                       : field_value(div);
    u128 r = nb <= 19 ? u128(detail::bcd16_to_bin(top.w[1]) * 10000000000000000ull + detail::bcd16_to_bin(top.w[0]))
                      : field_value(top);
    const uint64_t chunk[3] = {detail::bcd_to_bin(uint32_t(low.w[2])), detail::bcd16_to_bin(low.w[1]),
                               detail::bcd16_to_bin(low.w[0])};
    constexpr uint64_t scale[3] = {100000000ull, 10000000000000000ull, 10000000000000000ull};
    uint64_t qd[3];
    if ((b >> 64) == 0) {
        const uint64_t d = uint64_t(b);
        uint64_t rem = uint64_t(r);
        for (int i = 0; i < 3; ++i) {
            const u128 n = u128(rem) * scale[i] + chunk[i];
            qd[i] = div_wide(uint64_t(n >> 64), uint64_t(n), d, rem);
        }
    } else {
        // A two-limb divisor, shifted so that its top bit is set; each step divides three limbs by two.
        const int s = __builtin_clzll(uint64_t(b >> 64));
        const u128 d = b << s;
        const uint64_t d1 = uint64_t(d >> 64), d0 = uint64_t(d);
        for (int i = 0; i < 3; ++i) {
            const u128 p0 = u128(uint64_t(r)) * scale[i];
            const u128 p1 = u128(uint64_t(r >> 64)) * scale[i] + uint64_t(p0 >> 64);
            u128 n_low = u128(uint64_t(p1)) << 64 | uint64_t(p0);
            uint64_t n2 = uint64_t(p1 >> 64);
            const u128 sum = n_low + chunk[i];
            if (sum < n_low) ++n2;
            n_low = sum;
            if (s) {
                n2 = n2 << s | uint64_t(n_low >> (128 - s));
                n_low <<= s;
            }
            // n2 < d1 (the quotient is below 10^16), so the estimate fits; the test against d0 makes it exact.
            uint64_t rhat;
            uint64_t qhat = div_wide(n2, uint64_t(n_low >> 64), d1, rhat);
            while (u128(qhat) * d0 > (u128(rhat) << 64 | uint64_t(n_low))) {
                --qhat;
                rhat += d1;
                if (rhat < d1) break;  // past 64 bits: the estimate is right now
            }
            r = (n_low - u128(qhat) * d) >> s;  // the remainder is below d, so 128 bits hold it
            qd[i] = qhat;
        }
    }
    out.w[2] = detail::bin_to_bcd(uint32_t(qd[0]));
    out.w[1] = detail::bin_to_bcd16(qd[1]);
    out.w[0] = detail::bin_to_bcd16(qd[2]);
    return true;
}

}  // namespace

// ---- forms --------------------------------------------------------------------------------------------------------

bool is_zero(const Acc& a) {
    if (is_double(a)) return acc_double(a) == 0.0;
    if ((a.type & 7) == 0) return (a.d[0] | a.d[1] | a.d[2] | a.d[3] | a.d[4]) == 0;
    return a.exp == 0;
}

namespace {
// The work of normalize() for a value not in form; kept out of line so that the check before it inlines.
[[gnu::noinline]] void bring_into_form(Acc& a) {
    if ((a.type & 7) != 0) {
        // A normalised value that lost its leading digit (not made by this library): bring it back into form.
        Field f = Field::from(a);
        const int n = f.digits();
        if (n == 0) {
            a.exp = 0;
            a.type &= uint8_t(~kNegative);
            return;
        }
        f.shl(detail::kDigits - n);
        f.to(a);
        const int e = int(a.exp) - (detail::kDigits - n);
        a.exp = uint16_t(e < 1 ? 1 : e);
        return;
    }
    Field f = Field::from(a);
    int n = f.digits();
    a.type |= 1;
    if (n == 0) {
        a.exp = 0;
        a.type &= uint8_t(~kNegative);
        return;
    }
    f.shl(detail::kDigits - n);
    f.to(a);
    a.exp = uint16_t(32747 + n);
}
}  // namespace

void normalize(Acc& a) {
    if (is_double(a)) return;
    if ((a.type & 7) != 0 && (a.exp == 0 || (a.d[4] >> 28) != 0)) return;
    bring_into_form(a);
}

int round_at(Acc& a, int places) {
    if (is_double(a) || is_zero(a)) return -1;
    normalize(a);
    const int keep = int(a.exp) - kExpBias + places;  // digits that stay
    if (keep >= detail::kDigits) return -1;
    Field f = Field::from(a);
    if (keep < 0) {
        // Every digit lies below half a unit of the last place.
        set_zero(a, a.type & ~kNegative);
        return 0;
    }
    // The `drop` lowest digits go: masks of them in each word.
    const int drop = detail::kDigits - keep;
    const uint64_t m0 = drop >= 16 ? ~0ull : (1ull << (4 * drop)) - 1;
    const uint64_t m1 = drop >= 32 ? ~0ull : drop <= 16 ? 0 : (1ull << (4 * (drop - 16))) - 1;
    const uint64_t m2 = drop >= 40 ? ~0ull : drop <= 32 ? 0 : (1ull << (4 * (drop - 32))) - 1;
    if (((f.w[0] & m0) | (f.w[1] & m1) | (f.w[2] & m2)) == 0) return -1;
    const int first_dropped = f.digit(drop - 1);
    f.w[0] &= ~m0;
    f.w[1] &= ~m1;
    f.w[2] &= ~m2;
    bool carry_out = false;
    if (first_dropped >= 5) {
        if (keep == 0) {
            carry_out = true;
        } else {
            // One unit of the last digit kept, at position `drop` (built without an indexed store).
            const uint64_t bit = 1ull << (4 * (drop % 16));
            const Field unit{{drop < 16 ? bit : 0, drop >= 16 && drop < 32 ? bit : 0, drop >= 32 ? bit : 0}};
            carry_out = detail::add(f, unit) != 0;
        }
    }
    if (carry_out) {
        f = Field{{0, 0, 0x10000000ull}};
        const bool lim = (a.type & 0x08) != 0;
        if (a.exp >= 65534 || (lim && a.exp >= kLimitedHigh - 1)) {
            a.exp = kExpOverflow;
            a.cond |= kCondRoundOverflow;
        } else {
            ++a.exp;
        }
    } else if (f.zero()) {
        set_zero(a, a.type & ~kNegative);
        return 0;
    }
    f.to(a);
    return 0;
}

// ---- add, multiply, divide, square root -----------------------------------------------------------------------

int add_engine(Acc& a, Acc& b, uint32_t mode) {
    a.cond |= b.cond;
    if (a.cond > 3) return 0;
    if (is_double(a) || is_double(b) || precision(mode) == 0) return double_add(a, b, mode);
    normalize(a);
    normalize(b);
    const bool bneg = negative(b) != ((mode & kModeNegateSecond) != 0);
    if (b.exp == 0) return sign_of(a);
    if (a.exp == 0) return finish(a, Field::from(b), b.exp, bneg, mode);

    Field fa = Field::from(a), fb = Field::from(b);
    const bool aneg = negative(a);
    int exp = a.exp;
    if (a.exp >= b.exp) {
        fb.shr(a.exp - b.exp);
    } else {
        fa.shr(b.exp - a.exp);
        exp = b.exp;
    }
    bool neg;
    if (aneg == bneg) {
        if (detail::add(fa, fb)) {
            fa.shr(1);
            fa.w[2] |= 0x10000000ull;
            ++exp;
        }
        neg = aneg;
    } else {
        int c = detail::compare(fa, fb);
        if (c == 0) {
            set_zero(a, mode);
            return 0;
        }
        if (c < 0) {
            detail::sub(fb, fa);
            fa = fb;
            neg = bneg;
        } else {
            detail::sub(fa, fb);
            neg = aneg;
        }
        int shift = detail::kDigits - fa.digits();
        fa.shl(shift);
        exp -= shift;
    }
    return finish(a, fa, exp, neg, mode);
}

int multiply_engine(Acc& a, Acc& b, uint32_t mode, Path path) {
    a.cond |= b.cond;
    if (a.cond > 3) return 0;
    if (is_double(a) || is_double(b) || precision(mode) == 0) {
        uint32_t width = (width_of(a) == 1 || width_of(b) == 1) ? 1 : 2;
        double r = as_double(a, a) * as_double(b, a);
        store_double(a, r, width);
        return double_sign(r);
    }
    normalize(a);
    normalize(b);
    if (a.exp == 0 || b.exp == 0) {
        set_zero(a, mode);
        return 0;
    }
    const bool neg = negative(a) != negative(b);
    const Field fa = Field::from(a), fb = Field::from(b);
    const int na = significant(fa), nb = significant(fb);

    if (path == Path::Any && na + nb <= detail::kDigits && (na <= 2 || nb <= 2)) {
        // Short multiplier: the operand with fewer digits (or the smaller leading word) multiplies the other.
        bool a_is_multiplier = na < nb || (na == nb && fa.top_word() < fb.top_word());
        const Field& other = a_is_multiplier ? fb : fa;
        const uint32_t top = (a_is_multiplier ? fa : fb).top_byte();
        const int e12 = int(a.exp) + int(b.exp);
        int exp;
        Field f = other;
        if (top == 0x10) {
            exp = e12 - 32768;
        } else if (top == 0x50 || top == 0x25) {
            exp = e12 - kExpBias;
            halve_normalised(f, exp);
            if (top == 0x25) halve_normalised(f, exp);
        } else {
            bool two;
            uint32_t k = short_value(top, two);
            exp = e12 - (two ? 32769 : 32768);
            f = multiply_small(other, k, exp);
        }
        return finish(a, f, exp, neg, mode);
    }

    // Long product in radix 10^8: keep the 40 most significant digits of the 80.
    uint32_t la[5], lb[5];
    detail::to_limbs(fa, la);
    detail::to_limbs(fb, lb);
    int ia = 0, ib = 0;
    while (la[ia] == 0) ++ia;
    while (lb[ib] == 0) ++ib;
    uint32_t prod[10] = {};
    uint64_t carry = 0;
    for (int col = ia + ib; col < 9; ++col) {
        uint64_t sum = carry;
        int lo = col - 4 > ia ? col - 4 : ia;
        int hi = col - ib < 4 ? col - ib : 4;
        for (int i = lo; i <= hi; ++i) sum += uint64_t(la[i]) * lb[col - i];
        prod[col] = uint32_t(sum % detail::kLimb);
        carry = sum / detail::kLimb;
    }
    prod[9] = uint32_t(carry);
    Field f = detail::from_limbs(prod + 5);
    int exp = int(a.exp) + int(b.exp) - kExpBias;
    if (f.digit(39) == 0) {
        f.shl(1);
        --exp;
    }
    return finish(a, f, exp, neg, mode);
}

int divide_engine(Acc& a, Acc& b, uint32_t mode, int q, int scale_word, Path path) {
    a.cond |= b.cond;
    if (a.cond > 3) return 0;
    // A zero divisor is reported the same way on every path, so that the caller can raise its error.
    if (is_zero(b)) {
        set_zero(a, mode);
        a.exp = kExpOverflow;
        a.cond |= kCondZeroDivide;
        return 1;
    }
    if (is_double(a) || is_double(b) || precision(mode) == 0) {
        uint32_t width = (width_of(a) == 1 || width_of(b) == 1) ? 1 : 2;
        double r = as_double(a, a) / as_double(b, a);
        store_double(a, r, width);
        return 0;
    }
    normalize(a);
    normalize(b);
    if (a.exp == 0) return 0;
    const bool neg = negative(a) != negative(b);
    int exp = int(a.exp) - int(b.exp) + kExpBias;
    Field fa = Field::from(a), fb = Field::from(b);
    const int nb = significant(fb);

    if (path == Path::Any && nb <= 2) {
        bool two;
        uint32_t k = short_value(fb.top_byte(), two);
        if ((k & (k - 1)) == 0) {
            exp += two ? 2 : 1;
            for (uint32_t m = k; m > 1; m >>= 1) halve_normalised(fa, exp);
            return finish(a, fa, exp, neg, mode);
        }
    }

    const int c = detail::compare(fa, fb);
    if (c >= 0) {
        ++exp;
        if (c > 0) fa.shr(1);
    }
    if (q == 0) q = exp - scale_word - 32747;
    if (q > 39) q = 39;
    if (c == 0 || q <= 0) return finish(a, Field{{0, 0, 0x10000000ull}}, exp, neg, mode);

    if (path == Path::Any && nb <= 8) {
        // Double both until the divisor leads with 5 or more; a divisor of 5 x 10^j then halves the work.
        Field d = fa, v = fb;
        for (int i = 0; i < 3 && v.digit(39) < 5; ++i) {  // 1 -> 2 -> 4 -> 8: three doublings at most
            detail::add(d, d);
            detail::add(v, v);
        }
        if (v.top_word() == 0x50000000u && v.w[0] == 0 && v.w[1] == 0) {
            detail::add(d, d);
            return finish(a, d, exp, neg, mode);
        }
    }

    // Quotient digits: floor(dividend x 10^(4 nq) / divisor), which has exactly 4 nq digits: the leading 4 nq
    // digits of floor(dividend x 10^40 / divisor).
    const int digits = 4 * ((q + 3) / 4);
    if (path == Path::Any && nb <= 38) {
        Field quotient;
        if (binary_quotient(fa, fb, nb, quotient)) {
            quotient.clear_low(detail::kDigits - digits);
            return finish(a, quotient, exp, neg, mode);
        }
    }
    uint32_t la[5], lb[5];
    detail::to_limbs(fa, la);
    detail::to_limbs(fb, lb);
    // Low zero limbs of the divisor drop out of the numerator as well: floor(floor(n / B^z) / v) = floor(n / v B^z).
    int z = 0;
    while (lb[z] == 0) ++z;
    Big den{};
    for (int i = z; i < 5; ++i) den.l[den.n++] = lb[i];
    Big num{};
    uint32_t carry = 0;
    if (digits % 8) {  // half a limb: the dividend times 10^4 first
        uint64_t c = 0;
        for (uint32_t& x : la) {
            uint64_t p = uint64_t(x) * 10000 + c;
            x = uint32_t(p % detail::kLimb);
            c = p / detail::kLimb;
        }
        carry = uint32_t(c);
    }
    const int shift = digits / 8;
    for (int i = 0; i < shift + 6; ++i) {
        uint32_t limb = i < shift ? 0 : i < shift + 5 ? la[i - shift] : carry;
        if (i >= z) num.l[num.n++] = limb;
    }
    num.trim();
    Big quot = detail::divide(num, den);
    uint32_t ql[5] = {};
    for (int i = 0; i < quot.n && i < 5; ++i) ql[i] = quot.l[i];
    Field f = detail::from_limbs(ql);
    f.shl(detail::kDigits - digits);
    return finish(a, f, exp, neg, mode);
}

int sqrt_engine(Acc& a, uint32_t mode) {
    if (a.cond > 3) return 0;
    if (is_double(a) || precision(mode) == 0) {
        double x = as_double(a, a);
        if (x < 0) {
            a.cond |= kCondNegativeRoot;
            return 0;
        }
        // The hardware root keeps the double's full precision.
        store_double(a, std::sqrt(x), width_of(a));
        return 0;
    }
    normalize(a);
    if (a.exp == 0) return 0;
    if (negative(a)) {
        a.cond |= kCondNegativeRoot;
        return 0;
    }
    Field f = Field::from(a);
    if ((int(a.exp) - kExpBias) & 1) f.shr(1);
    const int exp = (int(a.exp) + 32768) / 2;
    // Root digits: floor(sqrt(field x 10^40)), 40 digits; 32 for precision 2.
    const bool short_form = precision(mode) == 2;
    uint32_t l[5];
    detail::to_limbs(f, l);
    Big x = big_of(l, short_form ? 3 : 5);
    Big r = detail::isqrt(x);
    uint32_t rl[5] = {};
    for (int i = 0; i < r.n && i < 5; ++i) rl[i] = r.l[i];
    Field root = detail::from_limbs(rl);
    if (short_form) root.shl(8);
    return finish(a, root, exp, false, mode);
}

// ---- conversions --------------------------------------------------------------------------------------------------

double decimal_to_double(const Acc& in, bool* overflow) {
    if (is_double(in)) return acc_double(in);
    Acc a = in;
    normalize(a);
    if (overflow) *overflow = false;
    if (a.exp == 0) return 0.0;
    Field f = Field::from(a);
    const int n = significant(f);
    const bool neg = negative(a);
    const int exp10 = int(a.exp) - kExpBias - n;  // value = integer of n digits x 10^exp10
    f.shr(detail::kDigits - n);
    if (n <= 19 && exp10 >= -22 && exp10 <= 22) {
        // Both parts exact in double: one correctly rounded operation.
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v * 10 + uint64_t(f.digit(i));
        if (v < (1ull << 53)) {
            static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
            double d = double(v);
            d = exp10 >= 0 ? d * kPow10[exp10] : d / kPow10[-exp10];
            return neg ? -d : d;
        }
    }
    char text[64];
    int len = 0;
    for (int i = n - 1; i >= 0; --i) text[len++] = char('0' + f.digit(i));
    len += std::snprintf(text + len, sizeof text - size_t(len), "e%d", exp10);
    double d = std::strtod(text, nullptr);  // correctly rounded; no decimal point, so no locale effect
    if (std::isinf(d) && overflow) *overflow = true;
    return neg ? -d : d;
}

void double_to_decimal(Acc& a, double v) {
    const uint8_t cond = a.cond;
    set_zero(a, 1);
    a.cond = cond;
    if (std::isnan(v)) {
        a.cond |= kCondInvalid;
        return;
    }
    if (std::isinf(v)) {
        a.type = type_of(1, v < 0);
        a.exp = kExpOverflow;
        a.cond |= kCondOverflow;
        return;
    }
    if (v == 0.0) return;
    // The double's own value, exactly: its decimal expansion ends within 767 significant digits, so printed to
    // that precision it is not rounded; the accumulator keeps the leading 40 digits (0.1 is .1000000000000000055511...).
    constexpr int kExactDigits = 767;
    char text[kExactDigits + 16];
    auto res = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, kExactDigits - 1);
    Field f{};
    int n = 0, exp10 = 0;
    const char* p = text;
    const bool neg = *p == '-';
    if (neg) ++p;
    for (; p < res.ptr && *p != 'e'; ++p) {
        if (*p == '.' || n == detail::kDigits) continue;
        f.shl(1);
        f.w[0] |= uint64_t(*p - '0');
        ++n;
    }
    if (p < res.ptr) std::from_chars(p + 1 + (p[1] == '+'), res.ptr, exp10);
    f.shl(detail::kDigits - n);
    f.to(a);
    a.exp = uint16_t(kExpBias + exp10 + 1);
    a.type = type_of(1, neg);
}

void to_double_in_place(Acc& a) {
    if (is_double(a)) return;
    bool overflow = false;
    double v = decimal_to_double(a, &overflow);
    store_double(a, v, 2);
    if (overflow) a.cond |= kCondOverflow;
}

uint32_t decimal_exponent_estimate(uint32_t binary_exponent) {
    // D = 32767 + ceil(e log10 2) for the binade [2^(e-1), 2^e); u = 2^e / 10^(D - 32768) lies in (1, 10].
    const int e = int(binary_exponent) - kExpBias;
    // ceil(e * log10(2)) exactly, by the integer form of log10 2 to 18 digits, good for |e| far beyond 2^16.
    constexpr int64_t kLog10Of2 = 301029995663981195;  // x 10^-18
    const __int128 scaled = __int128(e) * kLog10Of2;
    const __int128 one = __int128(1000000000000000000ll);
    int64_t ceil_log = int64_t(scaled / one);
    if (scaled > 0 && scaled % one != 0) ++ceil_log;
    const int D = kExpBias + int(ceil_log);
    // log10 u = e log10 2 - (D - 32768) in (0, 1]; compare with log10 2, log10 4 and log10 5.
    const __int128 frac = scaled - __int128(ceil_log - 1) * one;  // log10 u, x 10^18
    uint32_t code;
    if (frac <= kLog10Of2) {
        code = 0;
    } else if (frac <= 2 * kLog10Of2) {
        code = 1;
    } else if (frac <= __int128(698970004336018805)) {
        code = 3;
    } else {
        code = 2;
    }
    return code << 30 | uint32_t(D);
}

// ---- size tests ---------------------------------------------------------------------------------------------------

namespace {
int size_error(Frame* f) {
    *f->status |= kStatusSizeError;
    return 1;
}
}  // namespace

}  // namespace numlib

using namespace numlib;

extern "C" {

int crtn_acc_add(Frame* f) {
    return add_engine(acc1(f), acc2(f), kModeStandard);
}
int crtn_acc_subtract(Frame* f) {
    return add_engine(acc1(f), acc2(f), kModeSubtract);
}
int crtn_acc_add_double(Frame* f) {
    return add_engine(acc1(f), acc2(f), kModeDouble);
}
int crtn_acc_multiply(Frame* f) {
    return multiply_engine(acc1(f), acc2(f), kModeStandard);
}
int crtn_acc_divide(Frame* f) {
    return divide_engine(acc1(f), acc2(f), kModeStandard, 39, 20);
}
int crtn_acc_divide_32(Frame* f) {
    return divide_engine(acc1(f), acc2(f), kModeShort, 32, 20);
}
int crtn_acc_divide_39(Frame* f) {
    return divide_engine(acc1(f), acc2(f), kModeDouble, 39, 20);
}
int crtn_acc_divide_mode(uint32_t mode, Frame* f) {
    return divide_engine(acc1(f), acc2(f), mode, mode == kModeShort ? 32 : 39, 20);
}
int crtn_acc_sqrt(Frame* f) {
    return sqrt_engine(acc1(f), kModeStandard);
}

static void scale(Acc& a, int n) {
    if (n == 0) return;
    if (is_double(a)) {
        static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        double v = acc_double(a);
        uint32_t width = a.d[0];
        uint8_t cond = a.cond, type = a.type;
        if (n >= -22 && n <= 22) {
            v = n > 0 ? v * kPow10[n] : v / kPow10[-n];
        } else {
            Acc t = a;
            double_to_decimal(t, v);
            scale(t, n);
            v = decimal_to_double(t);
            cond |= t.cond;
        }
        set_acc_double(a, v, width);
        a.cond = cond;
        a.type = type;
        return;
    }
    normalize(a);
    if (a.exp == 0) return;
    int e = int(a.exp) + n;
    if (e > 65534) {
        e = kExpOverflow;
        a.cond |= kCondOverflow;
    } else if (e < 2) {
        e = kExpUnderflow;
        a.cond |= kCondUnderflow;
    }
    a.exp = uint16_t(e);
}

void crtn_acc1_scale_up(int n, Frame* f) {
    scale(acc1(f), n);
}
void crtn_acc1_scale_down(int n, Frame* f) {
    scale(acc1(f), -n);
}

// Copies an accumulator eight bytes at a time (see Field::store). The words pass through general registers: merged
// into a 16-byte load, the first two would wait for the two 8-byte stores that wrote them to reach the cache.
static void copy_acc(Acc& to, const Acc& from) {
    const auto* src = reinterpret_cast<const unsigned char*>(&from);
    auto* dst = reinterpret_cast<unsigned char*>(&to);
    uint64_t w0, w1, w2;
    __builtin_memcpy(&w0, src, 8);
    __builtin_memcpy(&w1, src + 8, 8);
    __builtin_memcpy(&w2, src + 16, 8);
    __asm__("" : "+r"(w0), "+r"(w1), "+r"(w2));
    __builtin_memcpy(dst, &w0, 8);
    __builtin_memcpy(dst + 8, &w1, 8);
    __builtin_memcpy(dst + 16, &w2, 8);
}

void crtn_acc1_save_round(int scale_word, Frame* f) {
    Acc& a = acc1(f);
    copy_acc(f->work->save, a);
    if (is_double(a)) {
        a.type |= kRoundMark;
        return;
    }
    // The rounding itself never looks at the marks; the value leaves without them.
    round_at(a, 20 - scale_word);
    a.type &= uint8_t(~kRoundMarks);
}

void crtn_acc1_restore(Frame* f) {
    Acc& a = acc1(f);
    if (is_double(a)) {
        a.type &= uint8_t(~kRoundMark);
    } else {
        copy_acc(a, f->work->save);
    }
}

void crtn_acc1_truncate(int high, int low, Frame* f) {
    Acc& a = acc1(f);
    if (is_double(a)) return;
    high = high < 0 ? 0 : high > 40 ? 40 : high;
    low = low < 0 ? 0 : low > 40 ? 40 : low;
    normalize(a);
    if (a.exp == 0) return;
    // Digit i (1 = the leading one) has weight 10^(k - i), k = exp - 32767. Keep 10^(low-20) <= weight < 10^(high-20).
    const int k = int(a.exp) - kExpBias;
    const int first = k - high + 20 + 1;  // first kept position
    const int last = k - low + 20;        // last kept position
    Field fd = Field::from(a);
    if (first > last || first > 40 || last < 1) {
        set_zero(a, a.type & ~kNegative);
        return;
    }
    if (last < 40) fd.clear_low(40 - last);
    if (first > 1) {
        // Clear the top first-1 positions.
        Field mask{{~0ull, ~0ull, detail::kTopMask}};
        mask.shr(first - 1);
        fd.w[0] &= mask.w[0];
        fd.w[1] &= mask.w[1];
        fd.w[2] &= mask.w[2];
    }
    const int n = fd.digits();
    if (n == 0) {
        set_zero(a, a.type & ~kNegative);
        return;
    }
    fd.shl(40 - n);
    fd.to(a);
    a.exp = uint16_t(int(a.exp) - (40 - n));
}

void crtn_acc1_negate(Frame* f) {
    Acc& a = acc1(f);
    if (is_double(a)) {
        store_double(a, -acc_double(a), a.d[0]);
    } else if (!is_zero(a)) {
        a.type ^= kNegative;
    }
}

void crtn_acc1_abs(Frame* f) {
    Acc& a = acc1(f);
    if (is_double(a)) {
        store_double(a, std::fabs(acc_double(a)), a.d[0]);
    } else {
        a.type &= uint8_t(~kNegative);
    }
}

Acc* crtn_acc_swap(Frame* f) {
    Acc t = acc1(f);
    acc1(f) = acc2(f);
    acc2(f) = t;
    return &acc2(f);
}

void crtn_acc_copy_2_to_1(Frame* f) {
    acc1(f) = acc2(f);
}
void crtn_acc_to_double_1(Frame* f) {
    to_double_in_place(acc1(f));
}
void crtn_acc_to_double_2(Frame* f) {
    to_double_in_place(acc2(f));
}

int crtn_check_decimal_fit(int size_word, int scale_word, Frame* f) {
    const Acc& in = acc1(f);
    if (in.cond) return size_error(f);
    const int q = 18 - size_word;  // integer digits of the item
    if (!is_double(in) && (in.type & 7) != 0 && (in.exp == 0 || (in.d[4] >> 28) != 0)) {
        // Normalised already: decide without a copy unless a rounding could carry into a new digit.
        if (in.exp == 0) return 0;
        const int k = int(in.exp) - kExpBias;
        if (k < q) return 0;
        if (k > q) return size_error(f);
        if (!(in.type & kRoundMarks)) return 0;
    }
    Acc a = in;
    if (is_double(a)) {
        double v = acc_double(a);
        if (std::isnan(v) || std::isinf(v) || std::fabs(v) >= 1.001e38) return size_error(f);
        if (std::fabs(v) < 9.49e-38) return 0;
        uint8_t mark = a.type & kRoundMark;
        double_to_decimal(a, v);
        a.type |= mark;
    }
    normalize(a);
    if (a.exp == 0) return 0;
    const int k = int(a.exp) - kExpBias;  // integer digits of the value
    if (k < q) return 0;
    if (k > q) return size_error(f);
    if (a.type & kRoundMarks) {
        const uint16_t before = a.exp;
        round_at(a, 20 - scale_word);
        if (a.exp != before || a.cond) return size_error(f);
    }
    return 0;
}

int crtn_check_double_fit(Frame* f) {
    const Acc& a = acc1(f);
    if (a.cond) return size_error(f);
    if (is_double(a)) {
        double v = acc_double(a);
        return (std::isnan(v) || std::isinf(v)) ? size_error(f) : 0;
    }
    Acc t = a;
    normalize(t);
    if (t.exp == 0) return 0;
    // Beyond the largest double: exactly the values that would round to infinity.
    bool overflow = false;
    decimal_to_double(t, &overflow);
    if (overflow) return size_error(f);
    // Below 2.2250738e-308 (exponent -307, leading digits 22250738).
    if (t.exp < kExpBias - 307 || (t.exp == kExpBias - 307 && t.d[4] < 0x22250738u)) return size_error(f);
    return 0;
}

}  // extern "C"

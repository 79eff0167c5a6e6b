// Binary integer and floating-point items: 32-bit integer loads and stores, double and float loads and stores,
// and the float size test.
//
// Integers load straight into the normalised form; stores read the accumulator from the item's last decimal
// place upwards. Floating items are copied byte-wise (they may lie at any alignment). The float size test is exact
// at the float range's ends: values that would round to infinity, or below the smallest normal float, fail.
#include <cmath>
#include <cstring>

#include "field.h"
#include "numlib/engine.h"

namespace numlib {
namespace {

using detail::Field;

void load_u32(Acc& a, uint32_t v, int scale_word, bool neg) {
    a = Acc{};
    a.type = 1;
    if (v == 0) return;
    Field f{{detail::bin_to_bcd(v % 100000000u) | uint64_t(detail::bin_to_bcd(v / 100000000u)) << 32, 0, 0}};
    const int n = f.digits();
    f.shl(40 - n);
    f.store(a, uint8_t(1 | (neg ? kNegative : 0)), 0, uint16_t(scale_word + n + 32747));
}

// The leading 28 mantissa bits of the binary floating form: d1 and d2, 14 bits each.
uint32_t leading28(const Acc& bf) {
    return ((bf.d[4] >> 16) & 0x3FFF) << 14 | (bf.d[4] & 0x3FFF);
}

constexpr uint32_t kFloatEdgeBits = 0x3FFFu << 14 | 0x3FF8u;  // 1 - 2^-25

int size_error(Frame* f) {
    *f->status |= kStatusSizeError;
    return 1;
}

}  // namespace
}  // namespace numlib

using namespace numlib;

extern "C" {

void crtn_load_int_acc1(uint32_t v, int scale_word, Frame* f) {
    load_u32(acc1(f), v, scale_word, false);
}
void crtn_load_int_acc2(uint32_t v, int scale_word, Frame* f) {
    load_u32(acc2(f), v, scale_word, false);
}
void crtn_load_signed_acc1(int32_t v, int scale_word, Frame* f) {
    load_u32(acc1(f), v < 0 ? 0u - uint32_t(v) : uint32_t(v), scale_word, v < 0);
}
void crtn_load_signed_acc2(int32_t v, int scale_word, Frame* f) {
    load_u32(acc2(f), v < 0 ? 0u - uint32_t(v) : uint32_t(v), scale_word, v < 0);
}

uint32_t crtn_store_int(int digit_limit, int scale_word, Frame* f, int is_signed) {
    const Acc& in = acc1(f);
    const int places = 20 - scale_word;
    if (is_double(in)) {
        // The run-time's double-to-integer conversion: toward zero, NaN as 0, saturated at the 32-bit range.
        double v = std::trunc(acc_double(in) * std::pow(10.0, places));
        if (std::isnan(v)) return 0;
        if (is_signed) {
            if (v >= 2147483647.0) return 0x7FFFFFFFu;
            if (v <= -2147483648.0) return 0x80000000u;
            return uint32_t(int32_t(v));
        }
        v = std::fabs(v);
        return v >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(v);
    }
    Acc a = in;
    normalize(a);
    if (a.type & kRoundMarks) round_at(a, places);
    if (a.exp == 0) return 0;
    // The digit of weight 10^-places to the lowest position, then at most `digit_limit` digits upwards.
    Field fd = Field::from(a);
    const int shift = 40 - (int(a.exp) - kExpBias) - places;
    if (shift > 0) {
        fd.shr(shift);
    } else {
        fd.shl(-shift);
    }
    if (digit_limit >= 0 && digit_limit < 40) {  // 0x7FFFFFFF: no limit
        fd.shl(40 - digit_limit);
        fd.shr(40 - digit_limit);
    }
    uint32_t v = 0;
    for (int pos = fd.digits() - 1; pos >= 0; --pos) v = v * 10 + uint32_t(fd.digit(pos));
    if (is_signed && (a.type & kNegative)) v = 0u - v;
    return v;
}

void crtn_load_double_acc1(const uint8_t* p, Frame* f) {
    double v;
    std::memcpy(&v, p, 8);
    set_acc_double(acc1(f), v, 2);
}
void crtn_load_double_acc2(const uint8_t* p, Frame* f) {
    double v;
    std::memcpy(&v, p, 8);
    set_acc_double(acc2(f), v, 2);
}
void crtn_load_float_acc1(const uint8_t* p, Frame* f) {
    float v;
    std::memcpy(&v, p, 4);
    set_acc_double(acc1(f), double(v), 1);
}
void crtn_load_float_acc2(const uint8_t* p, Frame* f) {
    float v;
    std::memcpy(&v, p, 4);
    set_acc_double(acc2(f), double(v), 1);
}

void crtn_store_double_acc1(uint8_t* p, Frame* f) {
    const double v = decimal_to_double(acc1(f));
    std::memcpy(p, &v, 8);
}
void crtn_store_float_acc1(uint8_t* p, Frame* f) {
    const float v = float(decimal_to_double(acc1(f)));
    std::memcpy(p, &v, 4);
}

int crtn_check_float_fit(Frame* f) {
    const Acc& in = acc1(f);
    if (in.cond) return size_error(f);
    if (is_double(in)) {
        const double v = acc_double(in);
        if (std::isnan(v) || std::isinf(v)) return size_error(f);
        return std::fabs(v) >= 3.4028235677973366e38 ? size_error(f) : 0;
    }
    Acc a = in;
    normalize(a);
    if (a.exp == 0) return 0;
    const uint32_t w = a.d[4];
    if (a.exp > 32806) return size_error(f);
    if (a.exp == 32806 && w >= 0x34028200u) {  // between 10^38 and 10^39, near the top of the float range
        if (w > 0x34028300u) return size_error(f);
        Acc bf;
        const uint32_t e = to_binfloat(a, bf);
        if (e != uint32_t(kExpBias + 128) || leading28(bf) >= kFloatEdgeBits) return size_error(f);
    }
    if (a.exp < 32730) return size_error(f);
    if (a.exp == 32730 && w <= 0x11755000u) {  // between 10^-38 and 10^-37, near the smallest normal float
        if (w < 0x11754900u) return size_error(f);
        Acc bf;
        const uint32_t e = to_binfloat(a, bf);
        if (e != uint32_t(kExpBias - 125) && leading28(bf) != kFloatEdgeBits) return size_error(f);
    }
    return 0;
}

}  // extern "C"

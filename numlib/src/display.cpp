// Display numeric items: loads into an accumulator and stores from accumulator 1, in the five sign forms and both
// code sets.
//
// A display item is one digit a byte, the digit in the low nibble. Loads are given the address just past the
// digits, the digit count and the scale word; they skip leading zeros and put the rest straight into the
// normalised form. Stores write the digit of the item's last decimal place first and go leftwards: digits above
// the item's size are dropped, positions beyond the value get zero; they never fail. Eight digits at a time move
// between bytes and a packed word by a few masks and shifts.
#include <cstring>

#include "field.h"
#include "numlib/engine.h"

namespace numlib {
namespace {

using detail::Field;

// The sign rule shared by both code sets: s from the sign byte (4 x the byte for a separate sign), negative when
// bit s + 6 of 0x400A2000 is set, that is s = 7, 11, 13 or 24. s + 6 reaches 37, so the test shifts a 64-bit word:
// the bits above 31 are clear, as for every s that is not a sign.
bool negative_sign(uint32_t byte, bool separate) {
    uint32_t s = ((separate ? byte * 4 : byte) >> 4) & 0x1F;
    return (uint64_t{0x400A2000u} >> (s + 6)) & 1;
}

// Eight digit bytes (the first the most significant) into eight packed digits.
uint32_t pack8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    v = __builtin_bswap64(v) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | (v >> 4)) & 0x00FF00FF00FF00FFull;
    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
    return uint32_t(v | (v >> 16));
}

// Eight packed digits into eight digit bytes with `zone`.
void unpack8(uint32_t w, uint8_t* p, uint8_t zone) {
    uint64_t v = w;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
    v = __builtin_bswap64(v) | (0x0101010101010101ull * zone);
    std::memcpy(p, &v, 8);
}

void load(Acc& a, const uint8_t* end, int count, int scale_word, bool neg) {
    if (count > 40) count = 40;  // only the 40 lowest digits can be held; a longer count is a bad operand
    if (count < 0) count = 0;
    if (count >= 8 && (end[-count] & 0x0F) != 0) {
        // A leading digit that is not zero: the digits are already in the normalised positions, so eight at a time
        // from the left go straight into their groups (the top group first); a last partial group is read as the
        // eight digits that end the item and keeps its lowest ones, moved to the top.
        const uint8_t* p = end - count;
        const int full = count / 8, rest = count % 8;
        // Groups in scalars, not an indexed array: two 4-byte stores read back as one 8-byte word would stall.
        uint64_t g0 = 0, g1 = 0, g2 = 0, g3 = 0, g4 = pack8(p);  // g4 holds digit positions 39..32
        const uint64_t last = rest ? uint32_t(pack8(end - 8) << (4 * (8 - rest))) : 0;
        switch (full) {
            case 5:
                g0 = pack8(p + 32);
                g1 = pack8(p + 24);
                g2 = pack8(p + 16);
                g3 = pack8(p + 8);
                break;
            case 4:
                g0 = last;
                g1 = pack8(p + 24);
                g2 = pack8(p + 16);
                g3 = pack8(p + 8);
                break;
            case 3:
                g1 = last;
                g2 = pack8(p + 16);
                g3 = pack8(p + 8);
                break;
            case 2:
                g2 = last;
                g3 = pack8(p + 8);
                break;
            default:
                g3 = last;
                break;
        }
        const Field f{{g0 | g1 << 32, g2 | g3 << 32, g4}};
        f.store(a, uint8_t(1 | (neg ? kNegative : 0)), 0, uint16_t(scale_word + count + 32747));
        return;
    }
    // Eight digits at a time from the right, into five 32-bit groups; the leftmost group overlaps the one below it
    // and is shifted down, so that no byte outside the item is read.
    const int full = count / 8, rest = count % 8;
    uint64_t g[5] = {0, 0, 0, 0, 0};
    switch (full) {
        case 5:
            g[4] = pack8(end - 40);
            [[fallthrough]];
        case 4:
            g[3] = pack8(end - 32);
            [[fallthrough]];
        case 3:
            g[2] = pack8(end - 24);
            [[fallthrough]];
        case 2:
            g[1] = pack8(end - 16);
            [[fallthrough]];
        case 1:
            g[0] = pack8(end - 8);
            [[fallthrough]];
        default:
            break;
    }
    if (rest) {
        uint32_t top = 0;
        if (count >= 8) {
            top = pack8(end - count) >> (4 * (8 - rest));
        } else {
            for (const uint8_t* p = end - count; p < end; ++p) top = top << 4 | (*p & 0x0F);
        }
        switch (full) {  // full < 5 here
            case 0:
                g[0] = top;
                break;
            case 1:
                g[1] = top;
                break;
            case 2:
                g[2] = top;
                break;
            case 3:
                g[3] = top;
                break;
            default:
                g[4] = top;
                break;
        }
    }
    Field f{{g[0] | g[1] << 32, g[2] | g[3] << 32, g[4]}};
    const int n = f.digits();
    if (n == 0) {
        f.store(a, 1, 0, 0);
        return;
    }
    f.shl(40 - n);
    f.store(a, uint8_t(1 | (neg ? kNegative : 0)), 0, uint16_t(scale_word + n + 32747));
}

enum class Sign { None, Trailing, Leading, TrailingSeparate, LeadingSeparate };

void load_signed(Acc& a, const uint8_t* end, int count, int scale_word, Sign sign) {
    bool neg = false;
    switch (sign) {
        case Sign::None:
            break;
        case Sign::Trailing:
            neg = count > 0 && negative_sign(end[-1], false);
            break;
        case Sign::Leading:
            neg = count > 0 && negative_sign(end[-count], false);
            break;
        case Sign::TrailingSeparate:
            neg = negative_sign(end[0], true);
            break;
        case Sign::LeadingSeparate:
            neg = negative_sign(end[-count - 1], true);
            break;
    }
    load(a, end, count, scale_word, neg);
}

}  // namespace

// The store engine shared by the display stores: writes `count` digits of `src` ending at `end`; returns 0 when
// every written digit is zero, else 0x10000, plus 0x20040 for a negative value.
uint32_t store_display(uint8_t* end, int count, int scale_word, const Acc& src, uint8_t zone, bool round) {
    if (count > 40) count = 40;
    if (count <= 0) return 0;
    const int places = 20 - scale_word;
    // Work on a copy only when the value must change first (a double, the fixed form, a rounding): reading a
    // fresh copy back costs more than the rest of the store.
    Acc copy;
    const Acc* ap = &src;
    const bool marked = round || (src.type & kRoundMarks);
    if (is_double(src) || (src.type & 7) == 0 || (src.exp != 0 && ((src.d[4] >> 28) == 0 || marked))) {
        copy = src;
        if (is_double(copy)) {
            const uint8_t mark = copy.type & kRoundMarks;
            double_to_decimal(copy, acc_double(copy));
            copy.type |= mark;
        } else {
            normalize(copy);
        }
        if (marked && copy.exp != 0) round_at(copy, places);
        ap = &copy;
    }
    const Acc& a = *ap;
    Field f = Field::from(a);
    if (a.exp == 0) f = Field{};
    // Bring the digit of weight 10^-places to the lowest position.
    const int shift = 40 - (int(a.exp) - kExpBias) - places;
    if (shift > 0) {
        f.shr(shift);
    } else {
        f.shl(-shift);
    }
    // Eight digits at a time from the right end. A last partial group of an item of eight digits or more is
    // written as the item's first eight digits, overlapping the group below it with the same bytes.
    const int full = count / 8, rest = count % 8;
    const uint32_t g[5] = {uint32_t(f.w[0]), uint32_t(f.w[0] >> 32), uint32_t(f.w[1]), uint32_t(f.w[1] >> 32),
                           uint32_t(f.w[2])};
    switch (full) {
        case 5:
            unpack8(g[4], end - 40, zone);
            [[fallthrough]];
        case 4:
            unpack8(g[3], end - 32, zone);
            [[fallthrough]];
        case 3:
            unpack8(g[2], end - 24, zone);
            [[fallthrough]];
        case 2:
            unpack8(g[1], end - 16, zone);
            [[fallthrough]];
        case 1:
            unpack8(g[0], end - 8, zone);
            [[fallthrough]];
        default:
            break;
    }
    if (rest) {
        if (full) {
            // Digits count - 8 .. count - 1 of the field, taken from the words themselves (a group read back from
            // memory next to its neighbour could be merged into one wide load that waits for both stores).
            using u128 = unsigned __int128;
            const u128 low = u128(f.w[1]) << 64 | f.w[0];
            const int bits = 4 * (count - 8);  // 4 .. 124
            unpack8(uint32_t((low >> bits) | u128(f.w[2]) << (128 - bits)), end - count, zone);
        } else {
            uint8_t buf[8];
            unpack8(g[0], buf, zone);
            for (int k = 0; k < rest; ++k) end[k - rest] = buf[8 - rest + k];
        }
    }
    // Whether any digit written is not zero: the lowest `count` digits of the field.
    const auto low_digits = [](uint64_t w, int n) { return n >= 16 ? w : n <= 0 ? 0 : w & ((1ull << (4 * n)) - 1); };
    const uint64_t any = low_digits(f.w[0], count) | low_digits(f.w[1], count - 16) | low_digits(f.w[2], count - 32);
    if (any == 0) return 0;
    return (a.type & kNegative) ? 0x30040u : 0x10000u;
}

}  // namespace numlib

using namespace numlib;

namespace {

constexpr uint8_t kAsciiZone = 0x30, kEbcdicZone = 0xF0;

enum class Form { Unsigned, Trailing, Leading, TrailingSeparate, LeadingSeparate };

uint32_t store(uint8_t* end, int count, int scale_word, Frame* f, Form form, bool ebcdic) {
    const uint32_t r = store_display(end, count, scale_word, acc1(f), ebcdic ? kEbcdicZone : kAsciiZone, false);
    const bool neg = (r & 0x40) != 0;
    if (count <= 0) return r;
    switch (form) {
        case Form::Unsigned:
            break;
        case Form::Trailing:
        case Form::Leading: {
            uint8_t& b = form == Form::Trailing ? end[-1] : end[-count];
            if (ebcdic) {
                b = uint8_t((b & 0x0F) | (neg ? 0xD0 : 0xC0));
            } else if (neg) {
                b |= 0x40;
            }
            break;
        }
        case Form::TrailingSeparate:
            end[0] = ebcdic ? (neg ? 0x60 : 0x4E) : (neg ? '-' : '+');
            break;
        case Form::LeadingSeparate:
            end[-count - 1] = ebcdic ? (neg ? 0x60 : 0x4E) : (neg ? '-' : '+');
            break;
    }
    return r;
}

void padded(uint8_t* target, int count, int length, int scale_word, Frame* f, bool ebcdic) {
    if (count > 40) count = 40;
    if (count < 0) count = 0;
    uint8_t digits[41];
    store_display(digits + count, count, scale_word, acc1(f), ebcdic ? kEbcdicZone : kAsciiZone, false);
    const int n = count < length ? count : length;
    std::memcpy(target, digits, size_t(n));
    if (length > n) std::memset(target + n, ebcdic ? 0x40 : 0x20, size_t(length - n));
}

}  // namespace

extern "C" {

#define NUMLIB_LOADS(suffix, sign)                                                                      \
    void crtn_load_display_##suffix##_acc1(const uint8_t* end, int count, int scale, Frame* f) {        \
        load_signed(f->work->acc1, end, count, scale, sign);                                            \
    }                                                                                                   \
    void crtn_load_display_##suffix##_acc2(const uint8_t* end, int count, int scale, Frame* f) {        \
        load_signed(f->work->acc2, end, count, scale, sign);                                            \
    }                                                                                                   \
    void crtn_load_display_##suffix##_ebcdic_acc1(const uint8_t* end, int count, int scale, Frame* f) { \
        load_signed(f->work->acc1, end, count, scale, sign);                                            \
    }

NUMLIB_LOADS(unsigned, Sign::None)
NUMLIB_LOADS(trailing, Sign::Trailing)
NUMLIB_LOADS(leading, Sign::Leading)
NUMLIB_LOADS(trailing_separate, Sign::TrailingSeparate)
NUMLIB_LOADS(leading_separate, Sign::LeadingSeparate)
#undef NUMLIB_LOADS

#define NUMLIB_STORES(suffix, form)                                                               \
    uint32_t crtn_store_display_##suffix##_ascii(uint8_t* end, int count, int scale, Frame* f) {  \
        return store(end, count, scale, f, form, false);                                          \
    }                                                                                             \
    uint32_t crtn_store_display_##suffix##_ebcdic(uint8_t* end, int count, int scale, Frame* f) { \
        return store(end, count, scale, f, form, true);                                           \
    }

NUMLIB_STORES(unsigned, Form::Unsigned)
NUMLIB_STORES(trailing, Form::Trailing)
NUMLIB_STORES(leading, Form::Leading)
NUMLIB_STORES(trailing_separate, Form::TrailingSeparate)
NUMLIB_STORES(leading_separate, Form::LeadingSeparate)
#undef NUMLIB_STORES

void crtn_store_padded_ascii(uint8_t* target, int count, int length, int scale, Frame* f) {
    padded(target, count, length, scale, f, false);
}
void crtn_store_padded_ebcdic(uint8_t* target, int count, int length, int scale, Frame* f) {
    padded(target, count, length, scale, f, true);
}

}  // extern "C"

// The 40-digit packed-BCD field of an accumulator, as three 64-bit words, and its radix-10^8 limb form.
//
// Digit position 0 is the lowest digit (the low nibble of d[0]); position 39 the highest (the high nibble of d[4]).
// Addition and subtraction work on the packed words eight or sixteen digits at a time (adding 6 to every nibble so
// that a decimal carry becomes a binary one); shifts move whole nibbles across the words. Multiplication, division
// and square roots regroup the digits as five radix-10^8 limbs, one per 32-bit digit word, which converts by a
// table of 10^4 BCD values one way and by a few masks the other.
#pragma once

#include <cstdint>

#include "numlib/numlib.h"

namespace numlib::detail {

inline constexpr int kDigits = 40;
inline constexpr uint64_t kTopMask = 0xFFFFFFFFull;  // w[2] holds 8 digits

struct Field {
    uint64_t w[3];

    // The digit words are read and written as one 4-byte word at offset 4 and two 8-byte words at offsets 8 and
    // 16, the same pieces on both sides: a load that spans two earlier stores cannot be served from the store
    // buffer and waits for both to reach the cache, which costs more than the arithmetic around it.
    static Field from(const Acc& a) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&a);
        uint32_t low;
        uint64_t mid, tail;
        __builtin_memcpy(&low, bytes + 4, 4);
        __builtin_memcpy(&mid, bytes + 8, 8);
        __builtin_memcpy(&tail, bytes + 16, 8);
        return Field{{low | mid << 32, (mid >> 32) | tail << 32, tail >> 32}};
    }
    void to(Acc& a) const {
        auto* bytes = reinterpret_cast<unsigned char*>(&a);
        const uint32_t low = uint32_t(w[0]);
        const uint64_t mid = (w[0] >> 32) | w[1] << 32;
        const uint64_t tail = (w[1] >> 32) | w[2] << 32;
        __builtin_memcpy(bytes + 4, &low, 4);
        __builtin_memcpy(bytes + 8, &mid, 8);
        __builtin_memcpy(bytes + 16, &tail, 8);
    }
    // Writes a whole decimal accumulator in three 8-byte stores, so that a later copy of it (the save area, a
    // caller's snapshot) can be served straight from the store buffer.
    void store(Acc& a, uint8_t type, uint8_t cond, uint16_t exp) const {
        const uint64_t head = type | uint64_t(cond) << 8 | uint64_t(exp) << 16 | (w[0] & 0xFFFFFFFFull) << 32;
        const uint64_t mid = (w[0] >> 32) | w[1] << 32;
        const uint64_t tail = (w[1] >> 32) | w[2] << 32;
        auto* bytes = reinterpret_cast<unsigned char*>(&a);
        __builtin_memcpy(bytes, &head, 8);
        __builtin_memcpy(bytes + 8, &mid, 8);
        __builtin_memcpy(bytes + 16, &tail, 8);
    }
    bool zero() const { return (w[0] | w[1] | w[2]) == 0; }
    // Number of significant digits: the position of the highest non-zero digit, counting the lowest as 1.
    int digits() const {
        if (w[2]) return 32 + (67 - __builtin_clzll(w[2])) / 4;
        if (w[1]) return 16 + (67 - __builtin_clzll(w[1])) / 4;
        if (w[0]) return (67 - __builtin_clzll(w[0])) / 4;
        return 0;
    }
    // Number of trailing zero digits (40 for zero).
    int trailing_zeros() const {
        if (w[0]) return __builtin_ctzll(w[0]) / 4;
        if (w[1]) return 16 + __builtin_ctzll(w[1]) / 4;
        if (w[2]) return 32 + __builtin_ctzll(w[2]) / 4;
        return kDigits;
    }
    int digit(int pos) const { return int((w[pos / 16] >> (4 * (pos % 16))) & 0xF); }
    uint32_t top_byte() const { return uint32_t(w[2] >> 24) & 0xFF; }
    uint32_t top_word() const { return uint32_t(w[2]); }

    void shl(int k) {  // k digits up; digits past the top are lost
        if (k <= 0) return;
        if (k >= kDigits) {
            w[0] = w[1] = w[2] = 0;
            return;
        }
        int bits = 4 * k;
        while (bits >= 64) {
            w[2] = w[1];
            w[1] = w[0];
            w[0] = 0;
            bits -= 64;
        }
        if (bits) {
            w[2] = (w[2] << bits) | (w[1] >> (64 - bits));
            w[1] = (w[1] << bits) | (w[0] >> (64 - bits));
            w[0] <<= bits;
        }
        w[2] &= kTopMask;
    }
    void shr(int k) {  // k digits down; digits past the bottom are lost
        if (k <= 0) return;
        if (k >= kDigits) {
            w[0] = w[1] = w[2] = 0;
            return;
        }
        int bits = 4 * k;
        while (bits >= 64) {
            w[0] = w[1];
            w[1] = w[2];
            w[2] = 0;
            bits -= 64;
        }
        if (bits) {
            w[0] = (w[0] >> bits) | (w[1] << (64 - bits));
            w[1] = (w[1] >> bits) | (w[2] << (64 - bits));
            w[2] >>= bits;
        }
    }
    // Clears the lowest k digit positions.
    void clear_low(int k) {
        for (int i = 0; i < 3 && k > 0; ++i, k -= 16) {
            if (k >= 16) {
                w[i] = 0;
            } else {
                w[i] &= ~0ull << (4 * k);
            }
        }
    }
};

inline int compare(const Field& a, const Field& b) {
    for (int i = 2; i >= 0; --i) {
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    }
    return 0;
}

// Adds two 16-digit packed words and a carry; returns the packed sum, sets `carry` to the decimal carry out.
inline uint64_t bcd_add64(uint64_t a, uint64_t b, unsigned& carry) {
    uint64_t t1 = a + 0x6666666666666666ull;  // cannot overflow: every nibble of a is at most 9
    uint64_t t2;
    bool c1 = __builtin_add_overflow(t1, b, &t2);
    bool c2 = __builtin_add_overflow(t2, uint64_t(carry), &t2);
    bool out = c1 || c2;
    uint64_t into = t2 ^ t1 ^ b;  // bit i: a carry came into bit i
    // A nibble that passed no carry upwards keeps the 6 it was given: take it back.
    uint64_t no_carry = (~into & 0x1111111111111110ull) >> 4;
    if (!out) no_carry |= 1ull << 60;
    carry = out;
    return t2 - no_carry * 6;
}

// The 8-digit top word: same technique on 32 bits held in a 64-bit word.
inline uint64_t bcd_add32(uint64_t a, uint64_t b, unsigned& carry) {
    uint64_t t1 = a + 0x66666666ull;
    uint64_t t2 = t1 + b + carry;
    uint64_t into = t2 ^ t1 ^ b;
    uint64_t no_carry = (~into & 0x111111110ull) >> 4;
    carry = unsigned((t2 >> 32) & 1);
    return (t2 - no_carry * 6) & kTopMask;
}

// a += b; returns the carry out of the top digit.
inline unsigned add(Field& a, const Field& b) {
    unsigned c = 0;
    a.w[0] = bcd_add64(a.w[0], b.w[0], c);
    a.w[1] = bcd_add64(a.w[1], b.w[1], c);
    a.w[2] = bcd_add32(a.w[2], b.w[2], c);
    return c;
}

// a -= b for a >= b, in the ten's complement.
inline void sub(Field& a, const Field& b) {
    Field nines{{0x9999999999999999ull - b.w[0], 0x9999999999999999ull - b.w[1], 0x99999999ull - b.w[2]}};
    unsigned c = 1;
    a.w[0] = bcd_add64(a.w[0], nines.w[0], c);
    a.w[1] = bcd_add64(a.w[1], nines.w[1], c);
    a.w[2] = bcd_add32(a.w[2], nines.w[2], c);
}

// Halves the field digit by digit from the top; the half unit below the lowest digit is lost.
inline void halve(Field& a) {
    a.w[0] = (a.w[0] >> 1) | (a.w[1] << 63);
    a.w[1] = (a.w[1] >> 1) | (a.w[2] << 63);
    a.w[2] >>= 1;
    // A bit that came down from the next digit is worth 5, not 8.
    for (uint64_t& x : a.w) {
        uint64_t eights = (x & 0x8888888888888888ull) >> 3;
        x -= eights * 3;
    }
}

// ---- radix 10^8 --------------------------------------------------------------------------------------------------

inline constexpr uint32_t kLimb = 100000000u;
inline constexpr uint64_t kLimbValue = kLimb;

struct BcdTable {
    uint16_t v[10000];
    constexpr BcdTable() : v{} {
        for (int i = 0; i < 10000; ++i) {
            v[i] = uint16_t((i / 1000) << 12 | (i / 100 % 10) << 8 | (i / 10 % 10) << 4 | (i % 10));
        }
    }
};
inline constexpr BcdTable kBcd4{};

inline uint32_t bcd_to_bin(uint32_t x) {
    x = (x & 0x0F0F0F0Fu) + ((x >> 4) & 0x0F0F0F0Fu) * 10;
    x = (x & 0x00FF00FFu) + ((x >> 8) & 0x00FF00FFu) * 100;
    return (x & 0xFFFFu) + (x >> 16) * 10000;
}
inline uint32_t bin_to_bcd(uint32_t v) {  // v < 10^8
    return uint32_t(kBcd4.v[v / 10000]) << 16 | kBcd4.v[v % 10000];
}

// Sixteen packed digits into their binary value (< 10^16).
inline uint64_t bcd16_to_bin(uint64_t x) {
    x = (x & 0x0F0F0F0F0F0F0F0Full) + ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) * 10;
    x = (x & 0x00FF00FF00FF00FFull) + ((x >> 8) & 0x00FF00FF00FF00FFull) * 100;
    x = (x & 0x0000FFFF0000FFFFull) + ((x >> 16) & 0x0000FFFF0000FFFFull) * 10000;
    return (x & 0xFFFFFFFFull) + (x >> 32) * 100000000ull;
}
// A binary value below 10^16 into sixteen packed digits.
inline uint64_t bin_to_bcd16(uint64_t v) {
    return uint64_t(bin_to_bcd(uint32_t(v / kLimbValue))) << 32 | bin_to_bcd(uint32_t(v % kLimbValue));
}
// True when every nibble of `x` is a decimal digit.
inline bool valid_bcd(uint64_t x) {
    return ((x >> 3) & ((x >> 2) | (x >> 1)) & 0x1111111111111111ull) == 0;
}

// A word with nibbles above 9 (never made here) is held to the largest limb, so that the limb arithmetic keeps its
// bounds whatever an accumulator holds.
inline uint32_t limb_of(uint32_t bcd) {
    uint32_t v = bcd_to_bin(bcd);
    return v < kLimb ? v : kLimb - 1;
}
inline void to_limbs(const Field& f, uint32_t out[5]) {
    out[0] = limb_of(uint32_t(f.w[0]));
    out[1] = limb_of(uint32_t(f.w[0] >> 32));
    out[2] = limb_of(uint32_t(f.w[1]));
    out[3] = limb_of(uint32_t(f.w[1] >> 32));
    out[4] = limb_of(uint32_t(f.w[2]));
}
inline Field from_limbs(const uint32_t in[5]) {
    return Field{{bin_to_bcd(in[0]) | uint64_t(bin_to_bcd(in[1])) << 32,
                  bin_to_bcd(in[2]) | uint64_t(bin_to_bcd(in[3])) << 32, bin_to_bcd(in[4])}};
}

}  // namespace numlib::detail

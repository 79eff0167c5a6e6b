// Binary registers, big-endian binary items of 1 to 8 bytes and integer square roots.
//
// Items are big-endian two's complement or unsigned. Loads, stores, add and subtract are given the address just
// past the item and work from its least significant byte; compare and move are given its first byte. Lengths
// outside 1..8 are clamped to that range so that a bad length read from a program never reaches memory it does not
// describe beyond eight bytes.
#include "numlib/numlib.h"

namespace {

int clamp_len(int len) {
    return len < 1 ? 1 : len > 8 ? 8 : len;
}

uint64_t gather(const uint8_t* end, int len) {
    uint64_t v = 0;
    for (const uint8_t* p = end - len; p < end; ++p) v = v << 8 | *p;
    return v;
}

uint64_t gather_signed(const uint8_t* end, int len) {
    uint64_t v = gather(end, len);
    if (len < 8 && (end[-len] & 0x80)) v |= ~0ull << (8 * len);
    return v;
}

// target += source (or -=) in place over the common length, then the carry (borrow) or the source's sign
// extension through a longer target's extra high bytes.
void add_in_place(const uint8_t* src_end, uint8_t* dst_end, int src_len, int diff, bool subtract, bool is_signed) {
    src_len = clamp_len(src_len);
    int dst_len = clamp_len(src_len + diff);
    int common = src_len < dst_len ? src_len : dst_len;
    unsigned carry = subtract ? 1 : 0;  // subtraction adds the complement plus one
    for (int i = 1; i <= common; ++i) {
        unsigned s = subtract ? uint8_t(~src_end[-i]) : src_end[-i];
        unsigned t = dst_end[-i] + s + carry;
        dst_end[-i] = uint8_t(t);
        carry = t >> 8;
    }
    if (dst_len <= src_len) return;
    unsigned ext = 0;
    if (is_signed && (src_end[-src_len] & 0x80)) ext = 0xFF;
    if (subtract) ext = uint8_t(~ext);
    for (int i = common + 1; i <= dst_len; ++i) {
        if (ext == 0 && carry == 0) break;  // nothing more to add
        unsigned t = dst_end[-i] + ext + carry;
        dst_end[-i] = uint8_t(t);
        carry = t >> 8;
    }
}

void move(const uint8_t* src, uint8_t* dst, int src_len, int diff, bool is_signed) {
    src_len = clamp_len(src_len);
    int dst_len = clamp_len(src_len + diff);
    if (dst_len >= src_len) {
        uint8_t fill = (is_signed && (src[0] & 0x80)) ? 0xFF : 0x00;
        int extra = dst_len - src_len;
        for (int i = 0; i < src_len; ++i) dst[extra + i] = src[i];  // before the fill: src and dst may be one item
        for (int i = 0; i < extra; ++i) dst[i] = fill;
    } else {
        for (int i = 0; i < dst_len; ++i) dst[i] = src[src_len - dst_len + i];
    }
}

uint32_t isqrt32(uint32_t n) {
    if (n < 2) return n;
    // Restoring method on bit pairs, from the highest even bit position.
    uint32_t root = 0, rem = 0;
    int shift = 30;
    while (shift > 0 && ((n >> shift) & 3) == 0) shift -= 2;
    for (; shift >= 0; shift -= 2) {
        rem = rem << 2 | ((n >> shift) & 3);
        uint32_t trial = root << 2 | 1;
        root <<= 1;
        if (rem >= trial) {
            rem -= trial;
            root |= 1;
        }
    }
    return root;
}

uint64_t isqrt64(uint64_t n) {
    uint32_t high = uint32_t(n >> 32);
    if (high == 0) return isqrt32(uint32_t(n));
    // The 32-bit root of the high word gives the first 16 result bits; 16 more bit pairs with a 64-bit remainder.
    uint64_t root = isqrt32(high);
    uint64_t rem = high - root * root;
    for (int shift = 30; shift >= 0; shift -= 2) {
        rem = rem << 2 | ((n >> shift) & 3);
        uint64_t trial = root << 2 | 1;
        root <<= 1;
        if (rem >= trial) {
            rem -= trial;
            root |= 1;
        }
    }
    return root;
}

}  // namespace

using namespace numlib;

extern "C" {

void crtn_bin_load_r1(const uint8_t* end, int len, Frame* f) {
    set_register1(*f->work, gather(end, clamp_len(len)));
}
void crtn_bin_load_signed_r1(const uint8_t* end, int len, Frame* f) {
    set_register1(*f->work, gather_signed(end, clamp_len(len)));
}
void crtn_bin_load_r2(const uint8_t* end, int len, Frame* f) {
    set_register2(*f->work, gather(end, clamp_len(len)));
}
void crtn_bin_load_signed_r2(const uint8_t* end, int len, Frame* f) {
    set_register2(*f->work, gather_signed(end, clamp_len(len)));
}

void crtn_bin_store_r2(uint8_t* end, int len, Frame* f) {
    uint64_t v = register2(*f->work);
    len = clamp_len(len);
    for (int i = 1; i <= len; ++i, v >>= 8) end[-i] = uint8_t(v);
}

void crtn_bin_multiply(Frame* f) {
    set_register2(*f->work, register2(*f->work) * register1(*f->work));
}

int crtn_bin_divide(Frame* f) {
    uint64_t divisor = register1(*f->work);
    if (divisor == 0) return 1;
    set_register2(*f->work, register2(*f->work) / divisor);
    return 0;
}

void crtn_bin_add(const uint8_t* s, uint8_t* d, int len, int diff) {
    add_in_place(s, d, len, diff, false, false);
}
void crtn_bin_add_signed(const uint8_t* s, uint8_t* d, int len, int diff) {
    add_in_place(s, d, len, diff, false, true);
}
void crtn_bin_subtract(const uint8_t* s, uint8_t* d, int len, int diff) {
    add_in_place(s, d, len, diff, true, false);
}
void crtn_bin_subtract_signed(const uint8_t* s, uint8_t* d, int len, int diff) {
    add_in_place(s, d, len, diff, true, true);
}

int crtn_bin_compare(const uint8_t* first, const uint8_t* second, int first_len, int second_len) {
    first_len = clamp_len(first_len);
    second_len = clamp_len(second_len);
    // Extra high bytes of the longer operand decide first when any is non-zero.
    for (; first_len > second_len; --first_len, ++first) {
        if (*first) return -1;
    }
    for (; second_len > first_len; --second_len, ++second) {
        if (*second) return 1;
    }
    for (int i = 0; i < first_len; ++i) {
        if (first[i] != second[i]) return first[i] < second[i] ? 1 : -1;
    }
    return 0;
}

void crtn_bin_move(const uint8_t* src, uint8_t* dst, int len, int diff) {
    move(src, dst, len, diff, false);
}
void crtn_bin_move_signed(const uint8_t* src, uint8_t* dst, int len, int diff) {
    move(src, dst, len, diff, true);
}

void crtn_mul64(const uint64_t* a, uint64_t* b) {
    *b = *a * *b;
}

int crtn_div64(const uint64_t* a, uint64_t* b, int mode) {
    // A zero divisor is refused as the register divide refuses it: b unchanged, result 1.
    if (*b == 0) return 1;
    *b = mode == 3 ? *a % *b : *a / *b;
    return 0;
}

uint32_t crtn_isqrt32(uint32_t n) {
    return isqrt32(n);
}

void crtn_isqrt64_r2(Frame* f) {
    set_register2(*f->work, isqrt64(register2(*f->work)));
}

}  // extern "C"

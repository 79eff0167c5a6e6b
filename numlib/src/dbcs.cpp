// Double-byte text: insertion editing into double-byte edited items and the conversion of single-byte (or mixed)
// text into double-byte text.
//
// Both read source characters the same way. Double-byte source text is taken two bytes at a time as it stands.
// Mixed text asks the run-time's lead-byte test whether a byte starts a two-byte character: such a pair is copied
// as it stands when the test says so, otherwise its follower goes through the double-byte table; a single-byte
// character goes through the table (256 entries of two bytes, written in their stored order). Every output
// character is two bytes, and no routine writes more than its control string or target length describes.
#include "numlib/numlib.h"

namespace {

using numlib::Frame;

struct Dbcs {
    const Frame* f;

    // The table's entry for `b`; without a table, the byte followed by an ASCII space (so the double-byte space
    // is two spaces, as the double-byte moves pad).
    void entry(uint8_t b, uint8_t out[2]) const {
        if (f && f->dbcs) {
            out[0] = f->dbcs[b][0];
            out[1] = f->dbcs[b][1];
        } else {
            out[0] = b;
            out[1] = 0x20;
        }
    }
    int lead(const uint8_t* p, size_t left, int* flag) const {
        return (f && f->host && f->host->lead_byte) ? f->host->lead_byte(p, left, flag) : 0;
    }

    // Takes the next character of `src` from `si` (which must be below `ls`) into `out`; returns the bytes used.
    int next(const uint8_t* src, int si, int ls, bool double_byte_source, uint8_t out[2]) const {
        const int left = ls - si;
        if (left >= 2) {
            if (double_byte_source) {
                out[0] = src[si];
                out[1] = src[si + 1];
                return 2;
            }
            int flag = 1;
            if (lead(src + si, size_t(left), &flag) != 0) {
                if (flag == 0) {
                    out[0] = src[si];
                    out[1] = src[si + 1];
                } else {
                    entry(src[si + 1], out);
                }
                return 2;
            }
        }
        entry(src[si], out);
        return 1;
    }
};

// Insertion editing of double-byte items. Mode bit 0: a used-up source restarts at its first byte (else the
// double-byte space is written); mode bit 1: the source is double-byte text (else mixed text).
void insert_edit_dbcs(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, int mode,
                      Frame* f) {
    const Dbcs d{f};
    if (ls < 0) ls = 0;
    uint8_t space[2], zero[2], stroke[2];
    d.entry(0x20, space);
    d.entry(0x30, zero);
    d.entry(0x2F, stroke);
    int si = 0;
    for (int c = 0; c < count; ++c) {
        const int op = control[c] >> 4;
        const int chars = ((control[c] & 0x0F) + 2) / 2;  // n = low nibble + 1 positions, (n + 1) / 2 characters
        if (op != 0 && op != 3 && op != 8 && op != 9) continue;  // the positions are consumed without output
        for (int k = 0; k < chars; ++k) {
            uint8_t ch[2];
            switch (op) {
                case 0:
                    ch[0] = space[0], ch[1] = space[1];
                    break;
                case 3:
                    ch[0] = zero[0], ch[1] = zero[1];
                    break;
                case 9:
                    ch[0] = stroke[0], ch[1] = stroke[1];
                    break;
                default:  // 8
                    if (si >= ls && (mode & 1) && ls > 0) si = 0;
                    if (si >= ls) {
                        ch[0] = space[0], ch[1] = space[1];
                    } else {
                        si += d.next(src, si, ls, (mode & 2) != 0, ch);
                    }
                    break;
            }
            *dst++ = ch[0];
            *dst++ = ch[1];
        }
    }
}

// Converts source characters into the target while both have bytes left; returns the target bytes left over (0,
// or -1 when the last character had only one byte left and received its first byte).
int to_dbcs(const uint8_t* src, uint8_t* dst, int ls, int ld, Frame* f) {
    const Dbcs d{f};
    if (ls < 0) ls = 0;
    if (ld < 0) ld = 0;
    int si = 0, di = 0;
    while (si < ls && di < ld) {
        uint8_t ch[2];
        si += d.next(src, si, ls, false, ch);
        dst[di] = ch[0];
        if (di + 1 < ld) dst[di + 1] = ch[1];
        di += 2;
    }
    return ld - di;
}

}  // namespace

extern "C" {

void crtn_insert_edit_dbcs_0(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame* f) {
    insert_edit_dbcs(control, src, dst, ls, count, 0, f);
}
void crtn_insert_edit_dbcs_1(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame* f) {
    insert_edit_dbcs(control, src, dst, ls, count, 1, f);
}
void crtn_insert_edit_dbcs_2(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame* f) {
    insert_edit_dbcs(control, src, dst, ls, count, 2, f);
}
void crtn_insert_edit_dbcs_3(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame* f) {
    insert_edit_dbcs(control, src, dst, ls, count, 3, f);
}

int crtn_to_dbcs(const uint8_t* src, uint8_t* dst, int ls, int ld, Frame* f) {
    return to_dbcs(src, dst, ls, ld, f);
}

int crtn_to_dbcs_left(const uint8_t* src, uint8_t* dst, int ls, int ld, Frame* f) {
    const int r = to_dbcs(src, dst, ls, ld, f);
    if (r > 0) {
        uint8_t space[2];
        Dbcs{f}.entry(0x20, space);
        for (int i = ld - r; i < ld; ++i) dst[i] = space[(i - (ld - r)) % 2];
    }
    return r;
}

int crtn_to_dbcs_right(const uint8_t* src, uint8_t* dst, int ls, int ld, Frame* f) {
    const int r = to_dbcs(src, dst, ls, ld, f);
    // Each remaining byte copies the one the converted length before it: a forward byte loop, since the ranges
    // overlap whenever more is left than was converted.
    for (int i = 0; i < r; ++i) dst[ld - r + i] = dst[i];
    return r;
}

}  // extern "C"

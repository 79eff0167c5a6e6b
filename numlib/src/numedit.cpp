// Numeric editing: moves of display or packed digits into numeric-edited items, driven by the item's edit control
// string.
//
// First the digits: the rightmost d = min(source digits, digit limit) source digits go right-aligned into a
// 40-digit buffer of zero symbols, and the value's sign and zero-ness are noted. Then the control bytes are walked
// from the last to the first, writing the target from its right end leftwards and taking digits from the buffer's
// right end. Suppressible digit positions (and floating symbol positions) left of the leftmost non-zero digit of
// the last such run stay pending; at the end they get the fill, and the rightmost of them the floating symbol.
// Every bound comes from the control string and the buffer: d is at most 40, and the target receives exactly the
// positions the control string describes.
#include <cstring>

#include "edit.h"
#include "numlib/numlib.h"

namespace {

using numlib::EditSymbols;
using numlib::Frame;

// Symbol indexes 0-7: space, space, "+", "0", "*", "/", "-", "E".
struct SymbolSet {
    uint8_t sym[8];
    EditSymbols program;  // used when the frame gives none
};
constexpr SymbolSet kAscii{{0x20, 0x20, '+', '0', '*', '/', '-', 'E'}, {{'C', 'R'}, {'D', 'B'}, '.', ',', '$'}};
constexpr SymbolSet kEbcdic{{0x40, 0x40, 0x4E, 0xF0, 0x5C, 0x61, 0x60, 0xC5},
                            {{0xC3, 0xD9}, {0xC4, 0xC2}, 0x4B, 0x6B, 0x5B}};

constexpr uint32_t kBlankWhenZero = 0x01, kZeroAsStars = 0x02, kCheckProtect = 0x04, kFloatCurrency = 0x08,
                   kFloatPlus = 0x10, kFloatMinus = 0x20, kExtFloat = 0x80;
constexpr uint32_t kNonZero = 0x10000, kNegativeValue = 0x20000, kSignificant = 0x40000, kExpNegative = 0x80000,
                   kOverflowMarks = 0x300000;

// The digit phase: fills `buf` (40 zero symbols, then the digits right-aligned) and returns the state flags.
uint32_t load_digits(const uint8_t* src_end, int src_len, int limit, bool packed, const SymbolSet& s, uint8_t buf[40]) {
    std::memset(buf, s.sym[3], 40);
    if (src_len <= 0) return 0;
    const int digits = packed ? 2 * src_len - 1 : src_len;
    int d = digits < limit ? digits : limit;
    if (d > 40) d = 40;
    if (d < 0) d = 0;
    const uint8_t zone = s.sym[3] & 0xF0;
    bool nonzero = false;
    for (int k = 0; k < d; ++k) {  // k-th digit from the right
        uint8_t digit;
        if (!packed) {
            digit = src_end[-1 - k] & 0x0F;
        } else if (k == 0) {
            digit = src_end[-1] >> 4;
        } else {
            const uint8_t byte = src_end[-1 - (k + 1) / 2];
            digit = (k % 2) ? (byte & 0x0F) : (byte >> 4);
        }
        if (digit > 9) digit = 9;  // not a digit: keep the output a digit
        nonzero |= digit != 0;
        buf[39 - k] = uint8_t(zone | digit);
    }
    if (!nonzero) return 0;
    bool negative;
    if (packed) {
        const uint8_t sign = src_end[-1] & 0x0F;
        negative = sign == 0xB || sign == 0xD;
    } else {
        negative = __builtin_popcount(unsigned(src_end[-1] >> 4)) % 2 == 1;
    }
    return kNonZero | (negative ? kNegativeValue : 0);
}

int width_of(int op, int n) {
    switch (op) {
        case 8:
        case 11:
            return 2;
        case 10:
        case 12:
        case 15:
            return 0;
        case 14:
            return 1;
        default:
            return n;
    }
}

struct Editor {
    const SymbolSet& s;
    const EditSymbols& prog;
    uint32_t opts;
    uint32_t state;
    uint8_t* q;  // next byte to write is q[-1]
    const uint8_t* buf;
    int bi;                            // digits left in the buffer
    uint8_t* run_left = nullptr;       // left end of the last suppressible run
    uint8_t* pending_right = nullptr;  // positions in [run_left, pending_right) are pending
    bool any_nonzero = false;          // a non-zero digit met since the last final mark

    bool negative() const { return state & kNegativeValue; }
    void put(uint8_t b) { *--q = b; }
    uint8_t next_digit() { return bi > 0 ? buf[--bi] : s.sym[3]; }

    void suppressible(int n) {
        if (!pending_right) pending_right = q;
        for (int k = 0; k < n; ++k) {
            const uint8_t d = next_digit();
            put(d);
            if ((d & 0x0F) != 0) {
                pending_right = q;  // everything left of this digit stays pending
                any_nonzero = true;
            }
        }
        run_left = q;
    }

    void make_final() {
        run_left = pending_right = nullptr;
        any_nonzero = false;
    }

    uint8_t floating_symbol() const {
        if (opts & kFloatCurrency) return prog.currency;
        if (opts & (kFloatPlus | kFloatMinus)) {
            if (negative()) return s.sym[6];
            if (opts & kFloatPlus) return s.sym[2];
        }
        return 0;
    }

    // Fills the pending positions and places the floating symbol in the rightmost of them.
    void finish_pending() {
        if (!pending_right || !run_left || run_left >= pending_right) return;
        const uint8_t fill = (opts & kCheckProtect) ? s.sym[4] : s.sym[0];
        std::memset(run_left, fill, size_t(pending_right - run_left));
        if (const uint8_t f = floating_symbol()) pending_right[-1] = f;
    }

    void sign_positions(int n, bool floating, uint8_t when_negative, uint8_t otherwise) {
        if (floating || ((opts & kExtFloat) && (state & kOverflowMarks))) {
            suppressible(n);
            return;
        }
        const bool neg = (opts & kExtFloat) ? (state & kExpNegative) != 0 : negative();
        std::memset(q - n, neg ? when_negative : otherwise, size_t(n));
        q -= n;
    }

    void mark(int count_left) {
        if (opts & kExtFloat) {
            if (!(state & kOverflowMarks)) finish_pending();
            opts &= ~(kExtFloat | kFloatMinus | kFloatPlus);
            make_final();
        } else {
            make_final();
        }
        (void)count_left;
    }

    void op(int code, int n) {
        switch (code) {
            case 0:
                std::memset(q - n, s.sym[0], size_t(n));
                q -= n;
                break;
            case 1:
                sign_positions(n, opts & kFloatMinus, s.sym[6], s.sym[0]);
                break;
            case 2:
                sign_positions(n, opts & kFloatPlus, s.sym[6], s.sym[2]);
                break;
            case 3:
                std::memset(q - n, s.sym[3], size_t(n));
                q -= n;
                break;
            case 4:
                for (int k = 0; k < n; ++k) put(next_digit());
                state |= kSignificant;
                make_final();
                break;
            case 5:
                if (opts & kFloatCurrency) {
                    suppressible(n);
                } else {
                    std::memset(q - n, prog.currency, size_t(n));
                    q -= n;
                }
                break;
            case 6:
            case 13:
                suppressible(n);
                break;
            case 7:
                std::memset(q - n, prog.grouping, size_t(n));
                q -= n;
                break;
            case 8:
            case 11: {
                const uint8_t* sym = code == 8 ? prog.credit : prog.debit;
                put(negative() ? sym[1] : s.sym[0]);
                put(negative() ? sym[0] : s.sym[0]);
                break;
            }
            case 9:
                std::memset(q - n, s.sym[5], size_t(n));
                q -= n;
                break;
            case 10:
            case 12:
                mark(n);
                break;
            case 14:
                put((opts & kExtFloat) ? s.sym[7] : prog.point);
                mark(n - 1);
                break;
            default:  // 15: nothing
                break;
        }
    }
};

void numedit(const uint8_t* ctl_end, const uint8_t* src_end, uint8_t* dst_end, int src_len, uint32_t control_word,
             int limit, Frame* f, bool packed, const SymbolSet& s) {
    uint8_t buf[40];  // a local digit buffer: the binary registers sharing the scratch region stay untouched
    const uint32_t state = load_digits(src_end, src_len, limit, packed, s, buf);
    numlib::detail::edit_symbols(ctl_end, dst_end, control_word, state, buf, 40, f, &s == &kEbcdic);
}

}  // namespace

namespace numlib::detail {

void edit_symbols(const uint8_t* ctl_end, uint8_t* dst_end, uint32_t control_word, uint32_t state,
                  const uint8_t* digits, int len, Frame* f, bool ebcdic) {
    const SymbolSet& s = ebcdic ? kEbcdic : kAscii;
    const int count = int(control_word & 0xFF);
    const uint32_t opts = (control_word >> 8) & 0xFF;
    const uint8_t* ctl = ctl_end - count;
    const EditSymbols& prog = (f && f->symbols) ? *f->symbols : s.program;

    if (!(state & (kNonZero | kOverflowMarks)) && (opts & (kBlankWhenZero | kZeroAsStars))) {
        uint8_t* q = dst_end;
        // Both options: asterisks, as de-editing reads the combination.
        const bool stars = opts & kZeroAsStars;
        const uint8_t b = stars ? s.sym[4] : s.sym[0];
        for (int c = count - 1; c >= 0; --c) {
            const int code = ctl[c] >> 4;
            const int n = (ctl[c] & 0x0F) + 1;
            if (code == 10 || code == 12) continue;
            if (code == 14) {
                *--q = !stars ? s.sym[0] : ((opts & kExtFloat) ? s.sym[7] : prog.point);
                continue;
            }
            const int w = width_of(code, n);  // credit and debit take their two bytes here too
            if (w == 0) continue;
            q -= w;
            std::memset(q, b, size_t(w));
        }
        return;
    }

    Editor e{s, prog, opts, state | (control_word & 0xFFFF0000u & ~(kNonZero | kNegativeValue)), dst_end, digits, len};
    for (int c = count - 1; c >= 0; --c) e.op(ctl[c] >> 4, (ctl[c] & 0x0F) + 1);
    e.finish_pending();
}

}  // namespace numlib::detail

extern "C" {

void crtn_numedit_ascii(const uint8_t* ctl_end, const uint8_t* src_end, uint8_t* dst_end, int src_len,
                        uint32_t control_word, int limit, Frame* f) {
    numedit(ctl_end, src_end, dst_end, src_len, control_word, limit, f, false, kAscii);
}
void crtn_numedit_packed_ascii(const uint8_t* ctl_end, const uint8_t* src_end, uint8_t* dst_end, int src_len,
                               uint32_t control_word, int limit, Frame* f) {
    numedit(ctl_end, src_end, dst_end, src_len, control_word, limit, f, true, kAscii);
}
void crtn_numedit_ebcdic(const uint8_t* ctl_end, const uint8_t* src_end, uint8_t* dst_end, int src_len,
                         uint32_t control_word, int limit, Frame* f) {
    numedit(ctl_end, src_end, dst_end, src_len, control_word, limit, f, false, kEbcdic);
}
void crtn_numedit_packed_ebcdic(const uint8_t* ctl_end, const uint8_t* src_end, uint8_t* dst_end, int src_len,
                                uint32_t control_word, int limit, Frame* f) {
    numedit(ctl_end, src_end, dst_end, src_len, control_word, limit, f, true, kEbcdic);
}

}  // extern "C"

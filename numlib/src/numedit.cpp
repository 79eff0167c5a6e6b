// Numeric editing: moves of display or packed digits into numeric-edited items, driven by the item's edit control
// string.
//
// First the digits: the rightmost d = min(source digits, digit limit) source digits go right-aligned into a
// 40-digit buffer of zero symbols, and the value's sign and zero-ness are noted. Then the control bytes are walked
// from the last to the first, writing the target from its right end leftwards and taking digits from the buffer's
// right end. Suppressible digit positions (and floating symbol positions) left of the leftmost non-zero digit of
// the last such run stay pending; at the end they get the fill, and the rightmost of them the floating symbol.
// Every bound comes from the control string and the buffer: d is at most 40, and the target receives exactly the
// positions the control string describes. Most control strings are not walked at each edit: a plan made from them
// once (below) gives the same bytes.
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
    if (!packed) {
        // Display digits keep their order: the last d source bytes go to the buffer's last d bytes.
        const uint8_t* from = src_end - d;
        uint8_t* to = buf + 40 - d;
        uint64_t any = 0;
        if (d >= 8) {
            // Eight at a time: the low nibbles, those above 9 made 9 (bytes of nibble + 0x76 reach 0x80 just for
            // 10 to 15, with no carry between bytes), the zone put back. A last, overlapping eight ends the run.
            constexpr uint64_t kOnes = 0x0101010101010101ull;
            auto eight = [&](int i) {
                uint64_t x;
                std::memcpy(&x, from + i, 8);
                x &= 0x0F * kOnes;
                const uint64_t above = ((x + 0x76 * kOnes) & 0x80 * kOnes) >> 7;
                x ^= (x ^ 9 * kOnes) & (above * 0xFF);
                any |= x;
                x |= zone * kOnes;
                std::memcpy(to + i, &x, 8);
            };
            for (int i = 0; i + 8 <= d; i += 8) eight(i);
            if (d % 8) eight(d - 8);
        } else {
            for (int i = 0; i < d; ++i) {
                uint8_t digit = from[i] & 0x0F;
                if (digit > 9) digit = 9;  // not a digit: keep the output a digit
                any |= digit;
                to[i] = uint8_t(zone | digit);
            }
        }
        nonzero = any != 0;
    } else {
        for (int k = 0; k < d; ++k) {  // k-th digit from the right
            uint8_t digit;
            if (k == 0) {
                digit = src_end[-1] >> 4;
            } else {
                const uint8_t byte = src_end[-1 - (k + 1) / 2];
                digit = (k % 2) ? (byte & 0x0F) : (byte >> 4);
            }
            if (digit > 9) digit = 9;
            nonzero |= digit != 0;
            buf[39 - k] = uint8_t(zone | digit);
        }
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

// ---- The plan: a control string prepared once ----------------------------------------------------------------
//
// Without the external floating-point option, what the control string writes depends on the value only through
// its sign, its digits and whether it is zero; everything else is fixed by the control bytes, the options and the
// symbols. A plan holds that fixed part: the target as the positive and the negative value would have it before
// the digits arrive, the runs of digit positions (each a run of consecutive digits of the buffer), the blanked
// target of a zero value, and where the last suppressible stretch lies. Making the plan walks the control string
// as the stepwise editor does; running it is a copy, a few digit runs and one scan for the leading digit.
//
// Plans live in a small per-thread cache. A plan is used only when its control bytes, control word, code set and
// symbols equal the call's, so a control string changed in place at the same address gets a new plan.

constexpr int kPlanControl = 32;  // longer control strings are edited stepwise
constexpr int kPlanWidth = 64;    // as are wider targets
constexpr int kPlanDigits = 48;   // and pictures that take more digits than this
constexpr int kPlanSlots = 8;

struct DigitRun {
    uint8_t pos;    // first target position (from the left)
    uint8_t first;  // digit index, counted from the right, of the run's rightmost digit
    uint8_t n;
};

struct Plan {
    // The key.
    const uint8_t* ctl;
    uint16_t word;  // control count and options
    bool ebcdic;
    EditSymbols prog;
    uint8_t bytes[kPlanControl];
    // The body.
    bool usable;
    uint8_t width, digits, nruns;
    bool blank_zero;               // a zero value takes `zero_image`
    bool suppress;                 // the last stretch has suppressible positions
    uint8_t run_left, run_right;   // its leftmost position, and the right end of its rightmost run
    uint8_t lead_first, lead_end;  // its digit indexes [lead_first, lead_end)
    uint8_t fill, floating[2];     // the fill; the floating symbol of a positive and a negative value (0: none)
    uint8_t image[2][kPlanWidth];  // positive, negative
    uint8_t zero_image[kPlanWidth];
    uint8_t lead_pos[kPlanDigits];  // target position of each digit index of the last stretch
    DigitRun runs[kPlanControl];
};

bool same_symbols(const EditSymbols& a, const EditSymbols& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Copies and compares of short pieces (a plan's are at most 64 bytes) in fixed-size moves, overlapping where `n`
// is not a multiple: for so few bytes the library routines' set-up costs more than the bytes.
[[gnu::always_inline]] inline void copy_short(uint8_t* d, const uint8_t* s, size_t n) {
    if (n >= 16) {
        for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(d + i, s + i, 16);
        std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n > 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
}

bool same_short(const uint8_t* a, const uint8_t* b, size_t n) {
    uint64_t x, y, diff = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        diff |= x ^ y;
    }
    for (; i < n; ++i) diff |= uint64_t(a[i] ^ b[i]);
    return diff == 0;
}

// Whether an op's positions take digits: 9, Z and the suppression op, and the sign and currency symbols where
// they float.
bool takes_digits(int code, uint32_t opts) {
    return code == 4 || code == 6 || code == 13 || (code == 1 && (opts & kFloatMinus)) ||
           (code == 2 && (opts & kFloatPlus)) || (code == 5 && (opts & kFloatCurrency));
}

// Prepares `p` for the control bytes [ctl, ctl + count); leaves it unusable where the stepwise editor must run.
void make_plan(Plan& p, const uint8_t* ctl, int count, uint32_t opts, const SymbolSet& s, const EditSymbols& prog) {
    p.usable = false;
    int width = 0, digits = 0;
    for (int c = 0; c < count; ++c) {
        const int code = ctl[c] >> 4, n = (ctl[c] & 0x0F) + 1;
        width += width_of(code, n);
        if (takes_digits(code, opts)) digits += n;
    }
    if (width > kPlanWidth || digits > kPlanDigits) return;
    p.width = uint8_t(width);
    p.digits = uint8_t(digits);
    p.nruns = 0;
    p.suppress = false;
    p.fill = (opts & kCheckProtect) ? s.sym[4] : s.sym[0];
    for (int neg = 0; neg < 2; ++neg) {
        uint8_t f = 0;
        if (opts & kFloatCurrency) {
            f = prog.currency;
        } else if (opts & (kFloatPlus | kFloatMinus)) {
            f = neg ? s.sym[6] : (opts & kFloatPlus) ? s.sym[2] : 0;
        }
        p.floating[neg] = f;
    }

    // The walk of the stepwise editor, from the right: `q` is the next position's right end, `k` the next digit.
    int q = width, k = 0;
    bool in_stretch = false;  // a suppressible run met since the last final mark
    auto fixed = [&](int n, uint8_t positive, uint8_t negative) {
        q -= n;
        std::memset(p.image[0] + q, positive, size_t(n));
        std::memset(p.image[1] + q, negative, size_t(n));
    };
    auto digit_run = [&](int n, bool suppressible) {
        q -= n;
        if (p.nruns > 0 && p.runs[p.nruns - 1].pos == q + n) {
            DigitRun& r = p.runs[p.nruns - 1];
            r.pos = uint8_t(q);
            r.n = uint8_t(r.n + n);
        } else {
            p.runs[p.nruns++] = DigitRun{uint8_t(q), uint8_t(k), uint8_t(n)};
        }
        if (suppressible) {
            if (!in_stretch) {
                in_stretch = true;
                p.run_right = uint8_t(q + n);
                p.lead_first = uint8_t(k);
            }
            for (int j = 0; j < n; ++j) p.lead_pos[k + j] = uint8_t(q + n - 1 - j);
            p.run_left = uint8_t(q);
            p.lead_end = uint8_t(k + n);
        }
        k += n;
    };
    auto final_mark = [&] { in_stretch = false; };
    for (int c = count - 1; c >= 0; --c) {
        const int code = ctl[c] >> 4, n = (ctl[c] & 0x0F) + 1;
        if (code != 4 && takes_digits(code, opts)) {
            digit_run(n, true);  // suppressible
            continue;
        }
        switch (code) {
            case 0:
                fixed(n, s.sym[0], s.sym[0]);
                break;
            case 1:
                fixed(n, s.sym[0], s.sym[6]);
                break;
            case 2:
                fixed(n, s.sym[2], s.sym[6]);
                break;
            case 3:
                fixed(n, s.sym[3], s.sym[3]);
                break;
            case 4:
                digit_run(n, false);
                final_mark();
                break;
            case 5:
                fixed(n, prog.currency, prog.currency);
                break;
            case 7:
                fixed(n, prog.grouping, prog.grouping);
                break;
            case 8:
            case 11: {
                const uint8_t* sym = code == 8 ? prog.credit : prog.debit;
                fixed(1, s.sym[0], sym[1]);
                fixed(1, s.sym[0], sym[0]);
                break;
            }
            case 9:
                fixed(n, s.sym[5], s.sym[5]);
                break;
            case 10:
            case 12:
                final_mark();
                break;
            case 14:
                fixed(1, prog.point, prog.point);
                final_mark();
                break;
            default:
                break;
        }
    }
    p.suppress = in_stretch;

    // A zero value under blank-when-zero or zero-as-stars: every position blanked, the point kept under stars.
    p.blank_zero = opts & (kBlankWhenZero | kZeroAsStars);
    if (p.blank_zero) {
        const bool stars = opts & kZeroAsStars;
        std::memset(p.zero_image, stars ? s.sym[4] : s.sym[0], size_t(width));
        int z = width;
        for (int c = count - 1; c >= 0; --c) {
            const int code = ctl[c] >> 4, n = (ctl[c] & 0x0F) + 1;
            if (code == 14 && !stars) p.zero_image[z - 1] = s.sym[0];
            if (code == 14 && stars) p.zero_image[z - 1] = prog.point;
            z -= width_of(code, n);
        }
    }
    p.usable = true;
}

// The plan for this call, from the cache or made now; null where the stepwise editor must run.
const Plan* plan_for(const uint8_t* ctl, int count, uint32_t control_word, const SymbolSet& s, const EditSymbols& prog,
                     bool ebcdic) {
    const uint32_t opts = (control_word >> 8) & 0xFF;
    if (count > kPlanControl || (opts & kExtFloat)) return nullptr;
    thread_local Plan cache[kPlanSlots];  // zero-initialised: no slot's key matches a real call until made
    Plan& p = cache[(reinterpret_cast<uintptr_t>(ctl) >> 2 ^ unsigned(count)) % kPlanSlots];
    const uint16_t word = uint16_t(control_word & 0xFFFF);
    if (p.ctl != ctl || p.word != word || p.ebcdic != ebcdic || !same_symbols(p.prog, prog) ||
        !same_short(p.bytes, ctl, size_t(count))) {
        make_plan(p, ctl, count, opts, s, prog);
        if (count > 0) std::memcpy(p.bytes, ctl, size_t(count));
        p.word = word;
        p.ebcdic = ebcdic;
        p.prog = prog;
        p.ctl = ctl;
    }
    return p.usable ? &p : nullptr;
}

// Runs the plan: the value's image, its digits, then the suppression of the last stretch's leading zeros.
void run_plan(const Plan& p, uint8_t* dst_end, uint32_t state, const uint8_t* digits, int len) {
    const int width = p.width;
    if (width == 0) return;
    uint8_t* out = dst_end - width;
    if (p.blank_zero && !(state & (kNonZero | kOverflowMarks))) {
        copy_short(out, p.zero_image, size_t(width));
        return;
    }
    const int neg = (state & kNegativeValue) ? 1 : 0;
    copy_short(out, p.image[neg], size_t(width));
    const uint8_t* right = digits + len;  // digit index k is right[-1 - k]
    for (int r = 0; r < p.nruns; ++r) {
        const DigitRun& run = p.runs[r];
        copy_short(out + run.pos, right - run.first - run.n, run.n);
    }
    if (!p.suppress) return;
    int pending_right = p.run_right;
    for (int k = p.lead_end - 1; k >= p.lead_first; --k) {
        if (right[-1 - k] & 0x0F) {
            pending_right = p.lead_pos[k];
            break;
        }
    }
    if (p.run_left >= pending_right) return;
    std::memset(out + p.run_left, p.fill, size_t(pending_right - p.run_left));
    if (p.floating[neg]) out[pending_right - 1] = p.floating[neg];
}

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
    const EditSymbols& prog = (f && f->symbols) ? *f->symbols : s.program;
    const Plan* p = plan_for(ctl_end - count, count, control_word, s, prog, ebcdic);
    if (p && p->digits <= len) {
        run_plan(*p, dst_end, state, digits, len);
        return;
    }
    edit_symbols_stepwise(ctl_end, dst_end, control_word, state, digits, len, f, ebcdic);
}

void edit_symbols_stepwise(const uint8_t* ctl_end, uint8_t* dst_end, uint32_t control_word, uint32_t state,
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

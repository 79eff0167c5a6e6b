// De-editing: the value of a numeric-edited item read back into an accumulator.
//
// The edited text is compared with the item's edit control string from the right end, control byte by control
// byte, under the operations numeric editing uses to write it: digits are taken from digit positions, the sign from
// sign positions and credit or debit symbols, the decimal places from the position of the decimal point (or the
// assumed one). Text that numeric editing could not have written for the picture is reported as invalid: the
// accumulator then holds zero with the invalid condition, so that a following size test reports it.
//
// Every op consumes exactly the bytes numeric editing writes for it, so the text read is the item's width as its
// control string describes it, and nothing outside it.
#include "numlib/numlib.h"

namespace numlib {
namespace {

// The ten de-editing symbols: space, space, "+", "0", "9", "*", "-", "E", "e", "/"; and the program symbols to use
// when the frame gives none.
struct DeeditSymbols {
    uint8_t space, space2, plus, zero, nine, star, minus, upper_e, lower_e, stroke;
    EditSymbols program;
};
constexpr DeeditSymbols kAscii{' ', ' ', '+', '0', '9', '*', '-', 'E', 'e', '/', {{'C', 'R'}, {'D', 'B'}, '.', ',', '$'}};
constexpr DeeditSymbols kEbcdic{0x40, 0x40, 0x4E, 0xF0, 0xF9, 0x5C, 0x60, 0xC5, 0x85, 0x61,
                                {{0xC3, 0xD9}, {0xC4, 0xC2}, 0x4B, 0x6B, 0x5B}};

constexpr uint32_t kBlankWhenZero = 0x01, kZeroAsStars = 0x02, kCheckProtect = 0x04, kFloatCurrency = 0x08,
                   kFloatPlus = 0x10, kFloatSign = 0x30, kFloating = 0x38, kExtFloat = 0x80;

// Bytes an op takes in the edited text: what numeric editing writes for it.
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

struct Invalid {};

class Deeditor {
public:
    Deeditor(const DeeditSymbols& s, const EditSymbols& prog, uint32_t opts, int scale_word)
        : s_(s), prog_(prog), opts_(opts), decimals_(scale_word < 20 && !(opts & kExtFloat)) {}

    // Walks the control bytes from the last; false when the text does not match the picture.
    bool walk(const uint8_t* ctl, int count, const uint8_t* text_end) {
        q_ = text_end;
        for (int c = count - 1; c >= 0; --c) {
            if (!op(ctl[c] >> 4, (ctl[c] & 0x0F) + 1)) return false;
        }
        // No floating symbol or fill met under a floating picture, no digit at all, or an insertion suppressed with
        // nothing to its left to show it.
        return !((opts_ & kFloating) && float_pending_) && !no_digit_ && !suppressed_;
    }

    // The value taken: `a` becomes the normalised decimal of kind `kind`.
    void result(Acc& a, uint8_t kind) const {
        a = Acc{};
        a.type = kind;
        int n = kDigits;
        while (n > 0 && digits_[n - 1] == 0) --n;
        if (n == 0) return;
        for (int k = 0; k < n; ++k) {
            const int pos = 39 - (n - 1 - k);  // the highest digit at position 39
            a.d[pos / 8] |= uint32_t(digits_[k]) << (4 * (pos % 8));
        }
        a.exp = uint16_t(kExpBias + n + a_);
        if (negative_) a.type |= kNegative;
    }

private:
    static constexpr int kDigits = 40;

    uint8_t take() { return *--q_; }
    uint8_t fill_byte() const { return (opts_ & kCheckProtect) ? s_.star : s_.space; }
    bool is_digit(uint8_t b) const { return b >= s_.zero && b <= s_.nine; }

    // A digit, placed in the next position up from the lowest.
    bool digit(uint8_t b) {
        if (suppressed_) return false;  // a digit left of a suppressed insertion
        const uint8_t v = uint8_t(b - s_.zero);
        if (nd_ >= kDigits) {
            // Beyond the accumulator's forty positions only leading zeros can stand.
            if (v != 0) return false;
        } else {
            digits_[nd_] = v;
        }
        ++nd_;
        if (decimals_) --a_;
        no_digit_ = space_met_ = insertion_met_ = false;
        return true;
    }

    // `m` bytes of fill, which begins left of the first significant position.
    bool fill(int m) {
        if (insertion_met_ || decimals_) return false;
        if ((opts_ & kCheckProtect) && space_met_) return false;
        float_pending_ = space_met_ = suppressed_ = false;
        for (int k = 0; k < m; ++k) {
            if (take() != fill_byte()) return false;
        }
        return true;
    }

    // An insertion position whose symbol numeric editing replaced: the floating symbol when one is still to
    // come, and fill for the rest.
    bool suppressed_insertion(int n) {
        if (decimals_) return false;
        suppressed_ = true;
        int rest = n;
        if (float_pending_ && (opts_ & kFloating)) {
            const uint8_t b = take();
            --rest;
            if (space_met_) {
                if (b != s_.space) return false;
            } else if (opts_ & kFloatCurrency) {
                if (b != prog_.currency) return false;
            } else if (b == s_.minus) {
                negative_ = true;
            } else if (b != ((opts_ & kFloatPlus) ? s_.plus : s_.space)) {
                return false;
            }
        }
        return fill(rest);
    }

    // Positions that hold digits, then (left of the first significant digit) the run's symbol and fill.
    // `neg_symbol` 0: the run has no negative symbol.
    bool digit_run(int n, uint8_t symbol, uint8_t neg_symbol) {
        suppressible_ = true;
        if (!float_pending_) return fill(n);
        for (int k = 0; k < n; ++k) {
            const uint8_t b = take();
            if (is_digit(b)) {
                if (!digit(b)) return false;
                continue;
            }
            if (space_met_ && b != s_.space) return false;
            if (neg_symbol && b == neg_symbol) {
                negative_ = true;
            } else if (b != symbol) {
                return false;
            }
            suppressed_ = false;
            return fill(n - k - 1);
        }
        return true;
    }

    // A fixed sign: "+" or space (as `positive`) for a positive value, "-" for a negative one.
    bool sign(int n, uint8_t positive) {
        const uint8_t b = take();
        if (b == s_.minus) {
            negative_ = true;
        } else if (b != positive) {
            return false;
        }
        for (int k = 1; k < n; ++k) {
            if (take() != b) return false;
        }
        return true;
    }

    // An insertion symbol. Numeric editing suppresses only those it meets after (left of) a suppressible run:
    // one placed next to fixed digits or a mark always shows, and its own symbol is all it can hold.
    bool symbols(int n, uint8_t symbol) {
        const uint8_t* p = q_ - n;
        for (int k = 0; k < n; ++k) {
            if (p[k] != symbol) return suppressible_ && suppressed_insertion(n);
        }
        q_ = p;
        insertion_met_ = suppressible_;
        return true;
    }

    // The end of an external floating-point exponent: the digits taken are its value, the mantissa follows.
    bool exponent() {
        if (((opts_ & kFloatSign) && !no_digit_) || suppressed_ || nd_ > 4) return false;
        int x = 0;
        for (int k = nd_ - 1; k >= 0; --k) x = x * 10 + digits_[k];
        a_ = negative_ ? -x : x;
        negative_ = false;
        for (auto& d : digits_) d = 0;
        nd_ = 0;
        opts_ &= ~uint32_t(kExtFloat | kFloatSign);
        decimals_ = no_digit_ = float_pending_ = true;
        suppressible_ = false;
        return true;
    }

    void end_decimals() {
        decimals_ = false;
        insertion_met_ = suppressible_ = false;
    }

    bool op(int code, int n) {
        switch (code) {
            case 0:
                if (decimals_) return symbols(n, s_.space);
                if (q_[-1] == s_.space) {
                    for (int k = 0; k < n; ++k) {
                        if (take() != s_.space) return false;
                    }
                    // A space that could also be suppression (numeric editing writes the fill there): what stands
                    // to its left must be a space too. Next to fixed digits the space always shows.
                    space_met_ = suppressible_;
                    return true;
                }
                return suppressible_ && suppressed_insertion(n);
            case 1:
                return (opts_ & kFloatSign) ? digit_run(n, s_.space, s_.minus) : sign(n, s_.space);
            case 2:
                return (opts_ & kFloatSign) ? digit_run(n, s_.plus, s_.minus) : sign(n, s_.plus);
            case 3:
                return symbols(n, s_.zero);
            case 4:
                suppressible_ = false;
                for (int k = 0; k < n; ++k) {
                    const uint8_t b = take();
                    if (!float_pending_ || !is_digit(b) || !digit(b)) return false;
                }
                return true;
            case 5:
                if (opts_ & kFloatCurrency) return digit_run(n, prog_.currency, 0);
                for (int k = 0; k < n; ++k) {
                    if (take() != prog_.currency) return false;
                }
                return true;
            case 6:
                return digit_run(n, s_.space, 0);
            case 7:
                return symbols(n, prog_.grouping);
            case 8:
            case 11: {
                const uint8_t* sym = code == 8 ? prog_.credit : prog_.debit;
                const uint8_t second = take(), first = take();
                if (first == s_.space && second == s_.space) return true;
                if (first != sym[0] || second != sym[1]) return false;
                negative_ = true;
                return true;
            }
            case 9:
                return symbols(n, s_.stroke);
            case 10:
                if (opts_ & kExtFloat) return exponent();
                end_decimals();
                return true;
            case 12:
                a_ += decimals_ ? -n : n;
                suppressible_ = false;
                return true;
            case 13:
                return digit_run(n, s_.star, 0);
            case 14:
                if (opts_ & kExtFloat) return take() == s_.upper_e && exponent();
                if (take() != prog_.point) return false;
                end_decimals();
                return true;
            default:  // 15
                return true;
        }
    }

    const DeeditSymbols& s_;
    const EditSymbols& prog_;
    uint32_t opts_;
    const uint8_t* q_ = nullptr;  // the next byte read is q_[-1]
    uint8_t digits_[kDigits] = {};
    int nd_ = 0;  // digits taken
    int a_ = 0;   // power-of-ten adjustment
    bool negative_ = false;
    bool decimals_;
    bool float_pending_ = true, no_digit_ = true, space_met_ = false, insertion_met_ = false, suppressed_ = false;
    bool suppressible_ = false;  // a suppressible digit run was met since the last fixed digits or mark
};

// The zero rendering of the picture, as numeric editing writes a zero value under option 0x01 (spaces) or 0x02
// ("*", and the decimal point).
bool is_zero_rendering(const uint8_t* ctl, int count, const uint8_t* text_end, uint32_t opts, const DeeditSymbols& s,
                       const EditSymbols& prog) {
    const uint8_t* q = text_end;
    const bool stars = opts & kZeroAsStars;
    for (int c = count - 1; c >= 0; --c) {
        const int code = ctl[c] >> 4;
        const int w = width_of(code, (ctl[c] & 0x0F) + 1);
        const uint8_t want = code == 14 && stars ? prog.point : stars ? s.star : s.space;
        for (int k = 0; k < w; ++k) {
            if (*--q != want) return false;
        }
    }
    return true;
}

int deedit(const uint8_t* ctl_end, const uint8_t* text_end, uint32_t control_word, int scale_word, Frame* f, Acc& a,
           const DeeditSymbols& s) {
    const int count = int(control_word & 0xFF);
    const uint32_t opts = (control_word >> 8) & 0xFF;
    const uint8_t* ctl = ctl_end - count;
    const EditSymbols& prog = (f && f->symbols) ? *f->symbols : s.program;
    constexpr uint8_t kind = 1;
    if ((opts & (kBlankWhenZero | kZeroAsStars)) && is_zero_rendering(ctl, count, text_end, opts, s, prog)) {
        a = Acc{};
        a.type = kind;
        return 0;
    }
    Deeditor d(s, prog, opts, scale_word);
    if (!d.walk(ctl, count, text_end)) {
        a = Acc{};
        a.type = kind;
        a.cond = kCondInvalid;
        return 1;
    }
    d.result(a, kind);
    return 0;
}

// The positions an external floating-point item has: the bytes its control string writes.
int item_width(const uint8_t* control, int count) {
    int w = 0;
    for (int c = 0; c < count; ++c) w += width_of(control[c] >> 4, (control[c] & 0x0F) + 1);
    return w;
}

int deedit_extfloat(const uint8_t* control, const uint8_t* item, uint32_t control_word, Frame* f, Acc& a,
                    const DeeditSymbols& s) {
    const int count = int(control_word & 0xFF);
    return deedit(control + count, item + item_width(control, count), control_word | kExtFloat << 8, 20, f, a, s);
}

}  // namespace
}  // namespace numlib

using namespace numlib;

extern "C" {

int crtn_deedit_ascii_acc1(const uint8_t* ctl_end, const uint8_t* text_end, uint32_t control_word, int scale_word,
                           Frame* f) {
    return deedit(ctl_end, text_end, control_word, scale_word, f, acc1(f), kAscii);
}
int crtn_deedit_ebcdic_acc1(const uint8_t* ctl_end, const uint8_t* text_end, uint32_t control_word, int scale_word,
                            Frame* f) {
    return deedit(ctl_end, text_end, control_word, scale_word, f, acc1(f), kEbcdic);
}
int crtn_deedit_ascii(const uint8_t* ctl_end, const uint8_t* text_end, uint32_t control_word, Frame* f) {
    return deedit(ctl_end, text_end, control_word, 20, f, acc1(f), kAscii);
}
int crtn_deedit_ebcdic(const uint8_t* ctl_end, const uint8_t* text_end, uint32_t control_word, Frame* f) {
    return deedit(ctl_end, text_end, control_word, 20, f, acc1(f), kEbcdic);
}

int crtn_deedit_extfloat_ascii_acc1(const uint8_t* control, const uint8_t* item, uint32_t control_word, Frame* f) {
    return deedit_extfloat(control, item, control_word, f, acc1(f), kAscii);
}
int crtn_deedit_extfloat_ascii_acc2(const uint8_t* control, const uint8_t* item, uint32_t control_word, Frame* f) {
    return deedit_extfloat(control, item, control_word, f, acc2(f), kAscii);
}
int crtn_deedit_extfloat_ebcdic_acc1(const uint8_t* control, const uint8_t* item, uint32_t control_word, Frame* f) {
    return deedit_extfloat(control, item, control_word, f, acc1(f), kEbcdic);
}
int crtn_deedit_extfloat_ebcdic_acc2(const uint8_t* control, const uint8_t* item, uint32_t control_word, Frame* f) {
    return deedit_extfloat(control, item, control_word, f, acc2(f), kEbcdic);
}

}  // extern "C"

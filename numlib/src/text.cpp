// Text conversions: numeric text into an accumulator, external floating-point items (load, size test, edited
// store), accumulator 1 into edited text, and stores into insertion-edited items.
//
// All of them read or write text whose length they are given or can count from a control string, and nothing
// beyond it: the parser walks its length once, the external floating-point load stops at the item's end, and the
// number-to-text conversion works in a 48-byte buffer of its own into which at most 48 digits are ever stored.
#include <cmath>
#include <cstring>

#include "edit.h"
#include "field.h"
#include "numlib/engine.h"
#include "numlib/numlib.h"

namespace numlib {
namespace {

using detail::Field;

// The text symbols (those of de-editing): space, "+", "0", "-", "E", "e"; and the program symbols to use when the
// frame gives none.
struct TextSymbols {
    uint8_t space, plus, zero, minus, upper_e, lower_e;
    EditSymbols program;
};
constexpr TextSymbols kAscii{' ', '+', '0', '-', 'E', 'e', {{'C', 'R'}, {'D', 'B'}, '.', ',', '$'}};
constexpr TextSymbols kEbcdic{0x40, 0x4E, 0xF0, 0x60, 0xC5, 0x85, {{0xC3, 0xD9}, {0xC4, 0xC2}, 0x4B, 0x6B, 0x5B}};

const EditSymbols& program_symbols(const Frame* f, const TextSymbols& s) {
    return (f && f->symbols) ? *f->symbols : s.program;
}

// ---- Numeric text ----------------------------------------------------------------------------------------------

// Option bits; 0x80 (spaces and grouping symbols ignored, exponent digits unlimited) is set by every entry and
// changes nothing here: both are always ignored, and exponent digits past 10^8 are always dropped.
constexpr uint32_t kTrailingSign = 0x01, kExponentPart = 0x10, kUpperCase = 0x20;
constexpr uint32_t kTextInvalid = 0x01, kTextUnderflow = 0x40, kTextOverflow = 0x80;
constexpr int kMaxSignificant = 38;

bool is_ebcdic_lower(uint8_t b) {
    return (b >= 0x81 && b <= 0x89) || (b >= 0x91 && b <= 0x99) || (b >= 0xA2 && b <= 0xA9);
}

// The two bytes compared with the credit and debit symbols, upper-cased.
void upper_two(uint8_t pair[2], const TextSymbols& s, const Frame* f) {
    if (s.zero == 0xF0) {
        for (int k = 0; k < 2; ++k) {
            if (is_ebcdic_lower(pair[k])) pair[k] = uint8_t(pair[k] + 0x40);
        }
    } else if (f && f->host && f->host->to_upper) {
        f->host->to_upper(pair, 2);
    } else {
        for (int k = 0; k < 2; ++k) {
            if (pair[k] >= 'a' && pair[k] <= 'z') pair[k] = uint8_t(pair[k] - 0x20);
        }
    }
}

// Sets digit position `pos` (1 = the most significant) of a 40-digit field.
void place(Field& field, int pos, int digit) {
    if (pos < 1 || pos > 40) return;
    const int at = 40 - pos;
    field.w[at / 16] |= uint64_t(digit) << (4 * (at % 16));
}

uint32_t parse_numeric_text(const uint8_t* text, int len, const Frame* f, Acc& target, uint8_t kind,
                            uint32_t options, const TextSymbols& s) {
    const EditSymbols& prog = program_symbols(f, s);
    target = Acc{};
    target.type = kind;
    if (len < 0) len = 0;

    uint32_t status = 0;
    bool sign = false, trailing = false, negative = false, exp_negative = false, digit = false, significant = false,
         point = false, exponent = false;
    bool other = false;      // an element other than spaces and grouping symbols was taken
    bool any_digit = false;  // a digit was taken anywhere
    int sig = 0, zeros = 0, fraction = 0;
    int64_t x = 0;
    Field field{};

    for (int i = 0; i < len; ++i) {
        const uint8_t b = text[i];
        if (b == s.space) continue;
        if (b >= s.zero && b <= s.zero + 9) {
            const int d = b - s.zero;
            if (trailing) status |= kTextInvalid;
            digit = any_digit = true;
            if (exponent) {
                if (x < 100000000) x = 10 * x + d;
                continue;
            }
            if (point) ++fraction;
            if (d == 0) {
                ++zeros;
                continue;
            }
            if (!significant) {
                significant = true;
                zeros = 0;
                sig = 1;
            } else {
                sig += zeros + 1;
                zeros = 0;
            }
            if (sig > kMaxSignificant) {
                status |= kTextInvalid;
                if (options == 0xA1 && fraction <= 18) {
                    // Keep the latest 38 digits: the placed ones move up, the leading ones are lost.
                    status |= kTextOverflow;
                    field.shl(sig - kMaxSignificant);
                    sig = kMaxSignificant;
                }
            }
            place(field, sig, d);
            continue;
        }
        if (b == s.plus || b == s.minus) {
            if (sign || (digit && !(options & kTrailingSign)) || (point && !digit)) status |= kTextInvalid;
            sign = other = true;
            if (digit) trailing = true;
            options &= ~kTrailingSign;
            if (b == s.minus) (exponent ? exp_negative : negative) = true;
            continue;
        }
        if (b == prog.point) {
            if (exponent || point || trailing) status |= kTextInvalid;
            point = other = true;
            continue;
        }
        if (b == prog.grouping) continue;
        if ((options & kTrailingSign) && i + 1 < len) {
            uint8_t pair[2] = {text[i], text[i + 1]};
            if (options & kUpperCase) upper_two(pair, s, f);
            if ((pair[0] == prog.credit[0] && pair[1] == prog.credit[1]) ||
                (pair[0] == prog.debit[0] && pair[1] == prog.debit[1])) {
                if (!digit) status |= kTextInvalid;
                ++i;
                sign = trailing = negative = other = true;
                options &= ~(kTrailingSign | kExponentPart);
                continue;
            }
        }
        if ((options & kExponentPart) && (b == s.upper_e || b == s.lower_e)) {
            if (!digit) status |= kTextInvalid;
            exponent = other = true;
            sign = trailing = digit = point = false;
            options &= ~(kTrailingSign | kExponentPart);
            continue;
        }
        status |= kTextInvalid;
        other = true;
    }

    // Nothing but spaces and grouping symbols is zero; a lone sign, point or exponent mark is not a number.
    if (!digit && other) status |= kTextInvalid;
    if (significant) {
        int64_t e = int64_t(kExpBias) + (exp_negative ? -x : x) + (sig + zeros - fraction);
        if (e < 2) {
            e = 1;
            status |= kTextUnderflow;
        } else if (e > 65534) {
            e = kExpOverflow;
            status |= kTextOverflow;
        }
        field.clear_low(2);  // digit positions 39 and 40
        field.store(target, uint8_t(kind | (negative ? kNegative : 0)), 0, uint16_t(e));
    }
    if (any_digit) target.cond = uint8_t(status);
    return status;
}

// ---- External floating point -----------------------------------------------------------------------------------

// Item: mantissa sign, mantissa digits up to the first byte without bit 0x10 (the "E"), exponent sign, exponent
// digits to the end. Digits past the fortieth significant one are dropped; an exponent out of the accumulator's
// range gives the overflow or underflow condition.
void load_extfloat(const uint8_t* item, int len, Acc& a) {
    a = Acc{};
    a.type = 1;
    if (len <= 0) return;
    const auto minus = [](uint8_t b) { return b == '-' || b == 0x60; };
    const bool negative = minus(item[0]);
    int i = 1;
    Field field{};
    int n = 0, lead = 0;  // significant digits placed, zeros before the first
    for (; i < len && (item[i] & 0x10); ++i) {
        int d = item[i] & 0x0F;
        if (d > 9) d = 9;
        if (n == 0 && d == 0) {
            ++lead;
            continue;
        }
        if (n < 40) place(field, n + 1, d);
        ++n;
    }
    ++i;  // the "E"
    bool exp_negative = false;
    if (i < len) exp_negative = minus(item[i++]);
    int64_t x = 0;
    for (; i < len; ++i) {
        int d = item[i] & 0x0F;
        if (d > 9) d = 9;
        if (x < 100000000) x = 10 * x + d;
    }
    if (n == 0) return;
    int64_t e = int64_t(kExpBias) + (exp_negative ? -x : x) - lead;
    uint8_t cond = 0;
    if (e < 1) {
        e = kExpUnderflow;
        cond = kCondUnderflow;
    } else if (e > 65534) {
        e = kExpOverflow;
        cond = kCondOverflow;
    }
    field.store(a, uint8_t(1 | (negative ? kNegative : 0)), cond, uint16_t(e));
}

int exponent_limit(int k) {
    return k == 0 ? 0 : k == 1 ? 9 : k == 2 ? 99 : 999;
}

// Whether rounding a normalised decimal at `m` significant digits carries into a new digit.
bool rounding_carries(const Acc& a, int m) {
    if (m < 0 || m >= 40) return false;
    const Field field = Field::from(a);
    for (int k = 0; k < m; ++k) {
        if (field.digit(39 - k) != 9) return false;
    }
    return field.digit(39 - m) >= 5;
}

// The size test of an external floating-point store: 1 when the value cannot be shown with the format's
// mantissa digits and exponent digits.
int extfloat_fits_not(const Acc& in, int format, int scale_word) {
    if (in.cond != 0) return 1;
    Acc a = in;
    if (is_double(a)) {
        const double v = acc_double(a);
        if (std::isnan(v) || std::isinf(v)) return 1;
        if (v == 0.0) return 0;
        // The exact decimal form of the double decides, as the estimate does away from the boundaries.
        const uint8_t mark = a.type & kRoundMarks;
        double_to_decimal(a, v);
        a.type |= mark;
    }
    normalize(a);
    if (is_zero(a)) return 0;
    const int m = format & 0x3F;
    const int limit = exponent_limit((format >> 6) & 3);
    const int x = int(a.exp) - 32747 - m - scale_word;
    const bool marked = (a.type & kRoundMarks) != 0;
    if (x > limit) return 1;
    if (x == limit) return marked && rounding_carries(a, m) ? 1 : 0;
    if (x >= -limit) return 0;
    if (x == -limit - 1) return marked && rounding_carries(a, m) ? 0 : 1;
    return 1;
}

// The store engine in its external floating-point form: `m` mantissa digits followed by `k` exponent digits,
// ending at `end`. Returns the state flags of the value for the symbol phase of editing.
uint32_t store_extfloat_digits(uint8_t* end, int m, int k, int scale_word, const Acc& src, uint8_t zone) {
    const uint32_t neg = (src.type & kNegative) && !is_double(src) ? 0x20040u : 0;
    if (src.cond & (kCondInvalid | kCondNegativeRoot | kCondZeroDivide)) return 0x350000u | neg;
    if (src.cond & (kCondOverflow | kCondRoundOverflow)) return 0x250000u | neg;
    if (src.cond & kCondUnderflow) return 0x1D0000u | neg;
    Acc a = src;
    if (is_double(a)) {
        const double v = acc_double(a);
        if (std::isnan(v)) return 0x350000u;
        if (std::isinf(v)) return 0x250000u | (v < 0 ? 0x20040u : 0);
        const uint8_t mark = a.type & kRoundMarks;
        double_to_decimal(a, v);
        a.type |= mark;
    }
    normalize(a);
    if (is_zero(a)) return 0;  // the buffer keeps its zero digits: 0 E 0
    const uint32_t sign = (a.type & kNegative) ? 0x20040u : 0;
    if (a.type & kRoundMarks) {
        round_at(a, m - (int(a.exp) - kExpBias));
        if (a.cond & kCondRoundOverflow) return 0x250000u | sign;
    }
    const int limit = exponent_limit(k);
    const int x = int(a.exp) - 32747 - m - scale_word;
    if (x > limit) return 0x250000u | sign;
    if (x < -limit) return 0x1D0000u | sign;
    // The exponent's digits, then the mantissa's leading m digits before them.
    int ax = x < 0 ? -x : x;
    for (int j = 1; j <= k; ++j, ax /= 10) end[-j] = uint8_t(zone | (ax % 10));
    const Field field = Field::from(a);
    for (int j = 0; j < m; ++j) end[-k - m + j] = uint8_t(zone | (j < 40 ? field.digit(39 - j) : 0));
    return 0x10000u | (x < 0 ? 0x80000u : 0) | sign;
}

// ---- Number to text ---------------------------------------------------------------------------------------------

void number_to_text(const uint8_t* ctl_end, uint8_t* dst_end, int format, uint32_t control_word, int scale_word,
                    Frame* f, bool ebcdic) {
    constexpr int kBuffer = 48;
    uint8_t buf[kBuffer];  // the text buffer of the conversion
    const uint8_t zone = ebcdic ? 0xF0 : 0x30;
    std::memset(buf, zone, sizeof buf);
    int m = format & 0x3F;
    const int k = (format >> 6) & 3;
    uint32_t state;
    if (k == 0) {
        state = store_display(buf + kBuffer, m, scale_word, acc1(f), zone, false);
    } else {
        if (m > 40) m = 40;  // at most 40 mantissa digits, and with the exponent at most 43 of the 48 bytes
        state = store_extfloat_digits(buf + kBuffer, m, k, scale_word, acc1(f), zone);
    }
    if (state & 0x300000u) {
        const uint8_t mark = (state & 0x300000u) == 0x300000u ? (ebcdic ? 0x6F : '?')
                             : (state & 0x200000u)           ? (ebcdic ? 0x4E : '+')
                                                             : (ebcdic ? 0x60 : '-');
        std::memset(buf + kBuffer - 8, mark, 8);
    }
    detail::edit_symbols(ctl_end, dst_end, control_word, state, buf, kBuffer, f, ebcdic);
}

// The bytes an edited item has: what its control string writes.
int edited_width(const uint8_t* control, int count) {
    int w = 0;
    for (int c = 0; c < count; ++c) {
        const int op = control[c] >> 4, n = (control[c] & 0x0F) + 1;
        w += op == 8 || op == 11 ? 2 : op == 10 || op == 12 || op == 15 ? 0 : op == 14 ? 1 : n;
    }
    return w;
}

void store_extfloat_edited(const uint8_t* control, uint8_t* target, int format, uint32_t control_word,
                           int scale_word, Frame* f, bool ebcdic) {
    const int count = int(control_word & 0xFF);
    Acc& a = acc1(f);
    const uint8_t saved = a.type;
    a.type |= kRoundMark;
    number_to_text(control + count, target + edited_width(control, count), format, control_word | 0x8000u,
                   scale_word, f, ebcdic);
    a.type = saved;
}

void store_insert_edited(const uint8_t* control, uint8_t* target, int digits, int count, int scale_word, Frame* f,
                         bool ebcdic) {
    if (digits > 40) digits = 40;
    if (digits < 0) digits = 0;
    uint8_t buf[40];
    store_display(buf + digits, digits, scale_word, acc1(f), ebcdic ? 0xF0 : 0x30, false);
    (ebcdic ? crtn_insert_edit_ebcdic : crtn_insert_edit_ascii)(control, buf, target, digits, count, f);
}

}  // namespace
}  // namespace numlib

using namespace numlib;

extern "C" {

const uint8_t crtn_text_symbols_ascii[10] = {' ', ' ', '+', '0', '9', '*', '-', 'E', 'e', '/'};
const uint8_t crtn_text_symbols_ebcdic[10] = {0x40, 0x40, 0x4E, 0xF0, 0xF9, 0x5C, 0x60, 0xC5, 0x85, 0x61};

uint32_t crtn_parse_numeric_text(const uint8_t* text, int len, Frame* f, Acc* target, int kind, uint32_t options,
                                 const uint8_t* symbols) {
    const TextSymbols& defaults = symbols[3] == 0xF0 ? kEbcdic : kAscii;
    const TextSymbols s{symbols[0], symbols[2], symbols[3], symbols[6], symbols[7], symbols[8], defaults.program};
    return parse_numeric_text(text, len, f, *target, uint8_t(kind), options, s);
}
uint32_t crtn_text_to_acc1(const uint8_t* text, int len, Frame* f) {
    return parse_numeric_text(text, len, f, acc1(f), 1, 0xA1, kAscii);
}
uint32_t crtn_text_to_acc1_ebcdic(const uint8_t* text, int len, Frame* f) {
    return parse_numeric_text(text, len, f, acc1(f), 1, 0xA1, kEbcdic);
}
uint32_t crtn_text_to_acc1_float(const uint8_t* text, int len, Frame* f) {
    return parse_numeric_text(text, len, f, acc1(f), 1, 0x90, kAscii);
}
uint32_t crtn_text_to_acc1_float_ebcdic(const uint8_t* text, int len, Frame* f) {
    return parse_numeric_text(text, len, f, acc1(f), 1, 0x90, kEbcdic);
}

int crtn_load_extfloat_acc1(const uint8_t* item, int len, Frame* f) {
    load_extfloat(item, len, acc1(f));
    return 0;
}
int crtn_load_extfloat_acc2(const uint8_t* item, int len, Frame* f) {
    load_extfloat(item, len, acc2(f));
    return 0;
}

int crtn_store_extfloat_acc1(int format, int scale_word, Frame* f) {
    Acc& a = acc1(f);
    const uint8_t saved = a.type;
    a.type |= kRoundMark;
    const int r = extfloat_fits_not(a, format, scale_word);
    a.type = saved;
    if (r) *f->status |= kStatusSizeError;
    return r;
}
int crtn_store_extfloat(int format, int scale_word, Frame* f) {
    return crtn_store_extfloat_acc1(format, scale_word, f);
}

void crtn_store_extfloat_ascii(const uint8_t* control, uint8_t* target, int format, uint32_t control_word,
                               int scale_word, Frame* f) {
    store_extfloat_edited(control, target, format, control_word, scale_word, f, false);
}
void crtn_store_extfloat_ebcdic(const uint8_t* control, uint8_t* target, int format, uint32_t control_word,
                                int scale_word, Frame* f) {
    store_extfloat_edited(control, target, format, control_word, scale_word, f, true);
}

void crtn_number_to_text(const uint8_t* ctl_end, uint8_t* dst_end, int format, uint32_t control_word, int scale_word,
                         Frame* f) {
    number_to_text(ctl_end, dst_end, format, control_word, scale_word, f, false);
}
void crtn_number_to_text_ebcdic(const uint8_t* ctl_end, uint8_t* dst_end, int format, uint32_t control_word,
                                int scale_word, Frame* f) {
    number_to_text(ctl_end, dst_end, format, control_word, scale_word, f, true);
}

void crtn_store_insert_edit_ascii(const uint8_t* control, uint8_t* target, int digits, int count, int scale_word,
                                  Frame* f) {
    store_insert_edited(control, target, digits, count, scale_word, f, false);
}
void crtn_store_insert_edit_ebcdic(const uint8_t* control, uint8_t* target, int digits, int count, int scale_word,
                                   Frame* f) {
    store_insert_edited(control, target, digits, count, scale_word, f, true);
}

}  // extern "C"

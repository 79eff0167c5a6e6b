// The numeric engine and the attribute-selected operations (see numeric.h).
//
// Loads bring every numeric kind into the numeric library's decimal accumulators: display items through the
// library's display loads, binary and packed items as a digit text with a separate sign (so that one load routine
// of the library does the normalising), floating items through the library's floating loads. Stores go the other
// way: display items directly, binary and packed items through a digit text of the item's digit count, which
// gives them the item's truncation and scale.
#include "numeric.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "langrt/langrt.h"
#include "numlib/engine.h"

namespace zolvm {

namespace {

constexpr int kBadCode = 161;
constexpr int kDataCheck = 163;
constexpr int kDivideByZero = 48;
constexpr uint32_t kDivideCheck = 0x1000000;  // program option bit 24
constexpr uint32_t kLocale = 0x20;            // program option bit 5
constexpr int kMaxDigits = 38;

using u128 = unsigned __int128;

uint8_t* bytes_of(const RtOperandArea& a) {
    return static_cast<uint8_t*>(rt_ptr(a.address));
}
uint8_t kind_of(const RtOperandArea& a) {
    return static_cast<uint8_t>(a.kind);
}
bool ebcdic(const RtOperandArea& a) {
    return (a.kind & 0x20) != 0;
}
bool pattern(const RtOperandArea& a) {
    return (a.kind & 7) == 3 && (a.kind & 0x80) != 0;
}
bool is_binary(uint8_t k) {
    return k == 0x00 || k == 0x02 || k == 0x04 || k == 0x06;
}
bool is_packed(uint8_t k) {
    return k == 0x0C || k == 0x0E;
}
bool is_display(uint8_t k) {
    const uint8_t b = k & 0xDF;
    return b == 0x10 || b == 0x12 || b == 0x14 || b == 0x16;
}
int scale_of(const RtOperandArea& a) {
    return static_cast<int32_t>(a.scale);
}
int as_int(uint32_t v) {
    return static_cast<int>(v);
}

// Digits of a display item of `length` bytes: the descriptor's count, never more than the digit bytes it has.
uint32_t display_digits(const RtOperandArea& a) {
    const uint8_t b = kind_of(a) & 0xDF;
    const uint32_t room = (b == 0x14 || b == 0x16) ? (a.length ? a.length - 1 : 0) : a.length;
    return a.digits == 0 || a.digits > room ? room : a.digits;
}

// Loads `count` ASCII digits with a sign into accumulator `which` with scale word `scale`.
void load_text(uint8_t* digits, int count, bool negative, int scale, int which, numlib::Frame* nf) {
    if (count == 0) {
        digits[0] = '0';
        count = 1;
    }
    digits[count] = negative ? '-' : '+';
    if (which == 1)
        ::crtn_load_display_trailing_separate_acc1(digits + count, count, scale, nf);
    else
        ::crtn_load_display_trailing_separate_acc2(digits + count, count, scale, nf);
}

// The magnitude `v` as decimal digits into `out` (at most 39); returns the count.
int to_digits(u128 v, uint8_t* out) {
    uint8_t tmp[40];
    int n = 0;
    do {
        tmp[n++] = static_cast<uint8_t>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0 && n < 39);
    for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return n;
}

// The most digits a binary item of `bytes` holds whole.
int binary_capacity(uint32_t bytes) {
    static const uint8_t kFit[17] = {0, 2, 4, 7, 9, 12, 14, 16, 19, 21, 24, 26, 28, 31, 33, 36, 38};
    return bytes <= 16 ? kFit[bytes] : kMaxDigits;
}

// Accumulator 1 as the digits a binary or packed item `a` holds (its digit count, or all that its bytes hold, and
// its scale) into `text`, their number into *count; true when the value is negative and the item signed.
bool item_digits(const RtOperandArea& a, numlib::Frame* nf, uint8_t text[48], int* count) {
    const uint32_t n = a.length;
    const uint8_t k = kind_of(a);
    const int capacity = is_binary(k) ? binary_capacity(n) : as_int(2 * n - 1);
    int c = a.digits ? as_int(a.digits) : capacity;
    if (c > capacity) c = capacity;
    if (c > kMaxDigits + 1) c = kMaxDigits + 1;
    *count = c;
    const uint32_t r = ::crtn_store_display_unsigned_ascii(text + c, c, scale_of(a), nf);
    return (r & 0x40) != 0 && !(k & 2);
}

u128 magnitude(const uint8_t* text, int count) {
    u128 v = 0;
    for (int i = 0; i < count; ++i) v = v * 10 + (text[i] & 15);
    return v;
}

// Whether accumulator 1 fits the bytes of binary item `a` (1 to 16): its digit count may allow more than a signed
// item's bytes hold (7 digits in 3 bytes: 9999999 is above 8388607).
bool binary_fits(const RtOperandArea& a, const numlib::Frame* nf) {
    if (a.length == 0 || a.length > 16) return true;  // the store refuses it
    numlib::WorkArea work = *nf->work;  // the store's reading is done again on a copy
    numlib::Frame local = *nf;
    local.work = &work;
    uint8_t text[48];
    int count = 0;
    const bool negative = item_digits(a, &local, text, &count);
    const u128 v = magnitude(text, count);
    const uint32_t bits = 8 * a.length - ((a.kind & 2) ? 0 : 1);
    const u128 max = bits >= 128 ? ~u128{0} : (u128{1} << bits) - 1;
    return negative ? v - 1 < max : v <= max;  // -(max + 1) is the least a signed item holds
}

// Under size checking: a binary target whose bytes cannot hold accumulator 1 is a size error (flagged; the item
// is left as it was).
bool binary_overflow(const RtOperandArea& a, numlib::Frame* nf) {
    if (!is_binary(kind_of(a)) || binary_fits(a, nf)) return false;
    *nf->status |= numlib::kStatusSizeError;
    return true;
}

}  // namespace

static_assert(sizeof(numlib::EditSymbols) == sizeof(LoadRecord::symbols) && alignof(numlib::EditSymbols) == 1,
              "the load record keeps the editing symbols in the library's layout");

bool numeric_env(NumericEnv& e, RtContext* ctx, Frame* f, const uint8_t** ip, int32_t* cond, uint32_t mode_bits) {
    e.ctx = ctx;
    e.f = f;
    e.record = f->record;
    e.host = numlib::Host{[](int error) { hBt_execerr(error); }, nullptr, nullptr, nullptr};
    // The library reads the program's collating sequence and editing symbols through the frame.
    e.nf = numlib::Frame{reinterpret_cast<numlib::WorkArea*>(ctx->interp->work_area), &f->status, nullptr,
                         e.record->collating, reinterpret_cast<const numlib::EditSymbols*>(e.record->symbols), &e.host};
    e.ip = ip;
    e.end = f->code_end;
    e.cond = cond;
    e.mode_bits = mode_bits;
    return e.nf.work != nullptr;
}

// ---- The engine ----

int numeric_load(const RtOperandArea& a, int which, numlib::Frame* nf) {
    const uint8_t* p = bytes_of(a);
    const uint32_t n = a.length;
    const uint8_t k = kind_of(a);
    const int scale = scale_of(a);
    if (!p && n) return kBadCode;
    uint8_t text[48];
    if (is_display(k)) {
        const uint32_t count = display_digits(a);
        if (count > 40) return kBadCode;
        const uint8_t b = k & 0xDF;
        // The digits end before a trailing separate sign and at the item's end otherwise.
        const uint8_t* end = b == 0x14 ? p + n - 1 : p + n;
        const int c = as_int(count);
        switch (b) {
            case 0x10:
                which == 1 ? ::crtn_load_display_trailing_acc1(end, c, scale, nf)
                           : ::crtn_load_display_trailing_acc2(end, c, scale, nf);
                break;
            case 0x12:
                which == 1 ? ::crtn_load_display_unsigned_acc1(end, c, scale, nf)
                           : ::crtn_load_display_unsigned_acc2(end, c, scale, nf);
                break;
            case 0x14:
                which == 1 ? ::crtn_load_display_trailing_separate_acc1(end, c, scale, nf)
                           : ::crtn_load_display_trailing_separate_acc2(end, c, scale, nf);
                break;
            default:
                which == 1 ? ::crtn_load_display_leading_separate_acc1(end, c, scale, nf)
                           : ::crtn_load_display_leading_separate_acc2(end, c, scale, nf);
                break;
        }
        return 0;
    }
    if (is_binary(k)) {
        if (n == 0 || n > 16) return kBadCode;
        u128 v = 0;
        if (k & 4)
            for (uint32_t i = n; i-- > 0;) v = (v << 8) | p[i];
        else
            for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
        bool negative = false;
        if (!(k & 2) && (v >> (8 * n - 1)) & 1) {
            negative = true;
            v = n == 16 ? ~v + 1 : ((u128{1} << (8 * n)) - v);
        }
        load_text(text, to_digits(v, text), negative, scale, which, nf);
        return 0;
    }
    if (is_packed(k)) {
        if (n == 0 || n > 20) return kBadCode;
        int count = 0;
        for (uint32_t i = 0; i < n; ++i) {
            text[count++] = static_cast<uint8_t>('0' + (p[i] >> 4));
            if (i + 1 < n) text[count++] = static_cast<uint8_t>('0' + (p[i] & 15));
        }
        const uint8_t sign = p[n - 1] & 15;
        for (int i = 0; i < count; ++i)
            if (text[i] > '9') return kBadCode;
        // Trim to the digits the library holds; the leading ones of an odd-length item are zero.
        int skip = count > 39 ? count - 39 : 0;
        load_text(text + skip, count - skip, sign == 0xD || sign == 0xB, scale, which, nf);
        return 0;
    }
    if (k == 0x08 || k == 0x09) {
        if (n != (k == 0x08 ? 4u : 8u)) return kBadCode;
        if (k == 0x08)
            which == 1 ? ::crtn_load_float_acc1(p, nf) : ::crtn_load_float_acc2(p, nf);
        else
            which == 1 ? ::crtn_load_double_acc1(p, nf) : ::crtn_load_double_acc2(p, nf);
        return 0;
    }
    if ((k & 0xDF) == 0x18 || (k & 0xDE) == 0x9A || k == 0x8F) {
        // An alphanumeric source is read as unsigned digits, its rightmost digits kept.
        const uint32_t count = n > kMaxDigits ? kMaxDigits : n;
        const uint8_t* from = p + n - count;
        for (uint32_t i = 0; i < count; ++i) text[i] = static_cast<uint8_t>('0' + (from[i] & 15) % 10);
        load_text(text, as_int(count), false, 20, which, nf);
        return 0;
    }
    return kBadCode;  // edited items need de-editing; address values hold no number
}

int numeric_store(const RtOperandArea& a, numlib::Frame* nf) {
    uint8_t* p = bytes_of(a);
    const uint32_t n = a.length;
    const uint8_t k = kind_of(a);
    const int scale = scale_of(a);
    if (!p && n) return kBadCode;
    if (is_display(k)) {
        const int c = as_int(display_digits(a));
        if (c > 40) return kBadCode;
        const bool e = ebcdic(a);
        switch (k & 0xDF) {
            case 0x10:
                e ? ::crtn_store_display_trailing_ebcdic(p + n, c, scale, nf)
                  : ::crtn_store_display_trailing_ascii(p + n, c, scale, nf);
                break;
            case 0x12:
                e ? ::crtn_store_display_unsigned_ebcdic(p + n, c, scale, nf)
                  : ::crtn_store_display_unsigned_ascii(p + n, c, scale, nf);
                break;
            case 0x14:
                e ? ::crtn_store_display_trailing_separate_ebcdic(p + n - 1, c, scale, nf)
                  : ::crtn_store_display_trailing_separate_ascii(p + n - 1, c, scale, nf);
                break;
            default:
                e ? ::crtn_store_display_leading_separate_ebcdic(p + n, c, scale, nf)
                  : ::crtn_store_display_leading_separate_ascii(p + n, c, scale, nf);
                break;
        }
        return 0;
    }
    if (k == 0x08 || k == 0x09) {
        if (n != (k == 0x08 ? 4u : 8u)) return kBadCode;
        k == 0x08 ? ::crtn_store_float_acc1(p, nf) : ::crtn_store_double_acc1(p, nf);
        return 0;
    }
    if (!is_binary(k) && !is_packed(k)) return kBadCode;
    if (n == 0 || n > (is_binary(k) ? 16u : 20u)) return kBadCode;
    // The value as the item's digits, then into the item's form.
    uint8_t text[48];
    int count = 0;
    const bool negative = item_digits(a, nf, text, &count);
    if (is_binary(k)) {
        u128 v = magnitude(text, count);
        if (negative) v = ~v + 1;
        if (k & 4)
            for (uint32_t i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
        else
            for (uint32_t i = n; i-- > 0; v >>= 8) p[i] = static_cast<uint8_t>(v);
        return 0;
    }
    // Packed: 2n - 1 digit nibbles and the sign nibble, the digits right-aligned.
    const uint32_t nibbles = 2 * n - 1;
    uint8_t digits[40] = {};
    for (int i = 0; i < count; ++i) digits[nibbles - static_cast<uint32_t>(count) + static_cast<uint32_t>(i)] = text[i] & 15;
    const uint8_t sign = (k & 2) ? 0xF : negative ? 0xD : 0xC;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t hi = digits[2 * i];
        const uint8_t lo = i + 1 < n ? digits[2 * i + 1] : sign;
        p[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return 0;
}

int numeric_invalid(const RtOperandArea& a) {
    const uint8_t* p = bytes_of(a);
    const uint32_t n = a.length;
    const uint8_t k = kind_of(a);
    if (!p) return n != 0;
    if (is_display(k)) {
        const bool e = ebcdic(a);
        const uint8_t zone = e ? 0xF0 : 0x30;
        const uint8_t b = k & 0xDF;
        const uint32_t first = b == 0x16 ? 1 : 0;
        const uint32_t last = b == 0x14 ? n - 1 : n;  // one past the digits
        for (uint32_t i = first; i < last; ++i) {
            const uint8_t c = p[i];
            if ((c & 15) > 9) return 1;
            const bool sign_zone = b == 0x10 && i + 1 == last;
            if ((c & 0xF0) == zone) continue;
            if (sign_zone && (e ? ((c & 0xF0) == 0xC0 || (c & 0xF0) == 0xD0) : (c & 0xF0) == 0x70)) continue;
            return 1;
        }
        if (b == 0x14 || b == 0x16) {
            const uint8_t s = b == 0x14 ? p[n - 1] : p[0];
            const uint8_t plus = e ? 0x4E : '+', minus = e ? 0x60 : '-';
            if (n == 0 || (s != plus && s != minus)) return 1;
        }
        return 0;
    }
    if (is_packed(k)) {
        for (uint32_t i = 0; i < n; ++i) {
            if ((p[i] >> 4) > 9) return 1;
            if (i + 1 < n && (p[i] & 15) > 9) return 1;
        }
        const uint8_t sign = n ? p[n - 1] & 15 : 0xF;
        return sign < 0xA;
    }
    return 0;
}

int64_t numeric_integer(const RtOperandArea& a, numlib::Frame* nf, int* error) {
    // Worked in a copy of the work area: the program's accumulators are not touched.
    numlib::WorkArea work = *nf->work;
    numlib::Frame local = *nf;
    local.work = &work;
    *error = numeric_load(a, 1, &local);
    if (*error) return 0;
    constexpr int kDigits = 19;  // below 2^64, so the digits add up without overflow
    uint8_t text[kDigits];
    const uint32_t r = ::crtn_store_display_unsigned_ascii(text + kDigits, kDigits, 20, &local);
    uint64_t v = 0;
    for (uint8_t digit : text) v = v * 10 + (digit & 15);
    return static_cast<int64_t>((r & 0x40) ? 0u - v : v);
}

// ---- Numeric opcodes ----

namespace {

RtOperandArea& area(NumericEnv& e, int i) {
    return e.ctx->interp->operand[i];
}

bool size_checking(const NumericEnv& e) {
    return (e.f->option & 1) != 0;
}

// Stores accumulator 1 into area 2 unless size-error checking is on and the value does not fit its digits.
int checked_store(NumericEnv& e, const RtOperandArea& target) {
    if (size_checking(e) && (is_display(kind_of(target)) || is_binary(kind_of(target)) || is_packed(kind_of(target)))) {
        const int s = scale_of(target);
        const int d = as_int(is_display(kind_of(target)) ? display_digits(target) : target.digits);
        if (::crtn_check_decimal_fit(38 - s - d, s, &e.nf) == 1 || binary_overflow(target, &e.nf)) return 0;
    }
    return numeric_store(target, &e.nf);
}

// A zero divisor: the size-error flag while checking is on; otherwise error 48 when the program and the run-time
// both ask for it (the run goes on if the error returns). The target is never changed.
void zero_divisor(NumericEnv& e) {
    if (size_checking(e)) {
        *e.nf.status |= numlib::kStatusSizeError;
        return;
    }
    if ((e.record->entry_area.options & kDivideCheck) && rtGlobalState.divide_check) hBt_execerr(kDivideByZero);
}

// The engine's requests that change an item keep the program's accumulators: they work in a copy.
struct LocalWork {
    numlib::WorkArea work;
    numlib::Frame frame;
    explicit LocalWork(const numlib::Frame& nf) : work(*nf.work), frame(nf) { frame.work = &work; }
};

// Divides accumulator 1 by accumulator 2; true for a zero divisor (accumulator 1 then carries the condition).
bool divide(numlib::Frame* nf) {
    const bool zero = numlib::is_zero(nf->work->acc2);
    ::crtn_acc_divide(nf);
    return zero;
}

// rtEntry953: area 2 op= area 1.
int engine_arithmetic(NumericEnv& e, uint32_t opcode) {
    LocalWork w(e.nf);
    NumericEnv local = e;
    local.nf = w.frame;
    const RtOperandArea& source = area(e, 0);
    const RtOperandArea& target = area(e, 1);
    if (int error = numeric_load(target, 1, &w.frame)) return error;
    if (int error = numeric_load(source, 2, &w.frame)) return error;
    switch (opcode & 3) {
        case 0:
            ::crtn_acc_add(&w.frame);
            break;
        case 1:
            ::crtn_acc_subtract(&w.frame);
            break;
        case 2:
            ::crtn_acc_multiply(&w.frame);
            break;
        default:
            if (divide(&w.frame)) {
                zero_divisor(e);
                return 0;
            }
            break;
    }
    return checked_store(local, target);
}

// ---- Binary operands without the decimal accumulators ----
//
// A binary item of up to 8 bytes with 0 to 18 decimal places is an exact integer over a power of ten, so the
// engine's moves, compares and arithmetic between two of them are done in 128-bit integers: the same result as
// the decimal round trip (the value truncated at the target's scale, then to its digits), without it. Arithmetic
// under size-error checking and a divisor of zero take the decimal path, which handles them.

using i128 = __int128;

constexpr int kExactDecimals = 18;

constexpr auto kPowers64 = [] {
    std::array<uint64_t, 20> p{};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
}();
constexpr auto kPowers = [] {
    std::array<i128, 39> p{};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
}();

i128 pow10(int n) {
    return kPowers[static_cast<size_t>(n)];
}
// v * 10^n and v / 10^n (truncated towards zero), with no work for n = 0.
i128 up(i128 v, int n) {
    return n ? v * pow10(n) : v;
}
i128 down(i128 v, int n) {
    return n ? v / pow10(n) : v;
}

// A binary operand as an integer `v` over 10^`decimals`; false when it is not one this path takes.
// The n bytes (1 to 8) at p as an unsigned number, in the item's byte order.
uint64_t binary_bytes(const uint8_t* p, uint32_t n, bool native) {
    if (!native && n == 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return __builtin_bswap32(w);
    }
    uint64_t u = 0;
    if (native)
        for (uint32_t i = n; i-- > 0;) u = (u << 8) | p[i];
    else
        for (uint32_t i = 0; i < n; ++i) u = (u << 8) | p[i];
    return u;
}
void put_binary_bytes(uint8_t* p, uint32_t n, bool native, uint64_t u) {
    if (!native && n == 4) {
        const uint32_t w = __builtin_bswap32(static_cast<uint32_t>(u));
        std::memcpy(p, &w, 4);
        return;
    }
    if (native)
        for (uint32_t i = 0; i < n; ++i, u >>= 8) p[i] = static_cast<uint8_t>(u);
    else
        for (uint32_t i = n; i-- > 0; u >>= 8) p[i] = static_cast<uint8_t>(u);
}

// A binary operand as an integer `v` over 10^`decimals`, its magnitude below 10^19 (a signed item of 8 bytes
// always is; an unsigned one may not be); false when it is not one this path takes.
bool exact_binary(const RtOperandArea& a, i128* v, int* decimals) {
    const uint8_t k = kind_of(a);
    const uint32_t n = a.length;
    const int d = 20 - scale_of(a);
    if (!is_binary(k) || n == 0 || n > 8 || d < 0 || d > kExactDecimals) return false;
    const uint8_t* p = bytes_of(a);
    if (!p) return false;
    uint64_t u = binary_bytes(p, n, (k & 4) != 0);
    if (k & 2) {
        if (u >= kPowers64[19]) return false;
        *v = i128{u};
    } else {
        if (n < 8 && (u >> (8 * n - 1)) & 1) u |= ~uint64_t{0} << (8 * n);  // sign-extended
        *v = i128{static_cast<int64_t>(u)};
    }
    *decimals = d;
    return true;
}

// Stores `r` (at the target's scale) as numeric_store does: the magnitude cut to the item's digits, negative only
// in a signed item, in the item's bytes and byte order.
void store_exact(const RtOperandArea& a, i128 r) {
    const uint32_t n = a.length;
    const uint8_t k = kind_of(a);
    const int capacity = binary_capacity(n);  // at most 19 for 8 bytes
    const int digits = a.digits && as_int(a.digits) < capacity ? as_int(a.digits) : capacity;
    const bool negative = r < 0;
    const auto whole = static_cast<unsigned __int128>(negative ? -r : r);
    const uint64_t limit = kPowers64[static_cast<size_t>(digits)];
    uint64_t magnitude;
    if (whole >> 64) {
        magnitude = static_cast<uint64_t>(whole % limit);
    } else {
        magnitude = static_cast<uint64_t>(whole);
        if (magnitude >= limit) magnitude %= limit;
    }
    put_binary_bytes(bytes_of(a), n, (k & 4) != 0, negative && !(k & 2) ? 0 - magnitude : magnitude);
}

int sign_of128(i128 v) {
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

}  // namespace

bool binary_op(const RtOperandArea& source, const RtOperandArea& target, uint32_t opcode, bool size_checking,
               int32_t* cond) {
    // Below 10^19 every intermediate value (a product of two, a value times 10^18) stays below 10^38: inside a
    // 128-bit integer and the 38 digits of the decimal accumulators.
    i128 s, t;
    int ds, dt;
    if (!exact_binary(source, &s, &ds) || !exact_binary(target, &t, &dt)) return false;
    const int common = ds > dt ? ds : dt;
    if (opcode == 0x81 || opcode == 0x83) {
        *cond = sign_of128(up(t, common - dt) - up(s, common - ds));
        return true;
    }
    const bool move = opcode == 0x80 || opcode == 0x82;
    if (!move && (opcode < 0x88 || opcode > 0x8F || size_checking)) return false;
    i128 r;
    switch (move ? 4 : opcode & 3) {
        case 0:
            r = down(up(t, common - dt) + up(s, common - ds), common - dt);
            break;
        case 1:
            r = down(up(t, common - dt) - up(s, common - ds), common - dt);
            break;
        case 2:
            r = down(t * s, ds);
            break;
        case 3:
            if (s == 0) return false;
            r = up(t, ds) / s;
            break;
        default:  // a move
            r = dt >= ds ? up(s, dt - ds) : down(s, ds - dt);
            break;
    }
    store_exact(target, r);
    return true;
}

int numeric_op(NumericEnv& e, uint32_t opcode) {
    if (opcode <= 0x8F && binary_op(area(e, 0), area(e, 1), opcode, size_checking(e), e.cond)) return 0;
    return decimal_op(e, opcode);
}

int decimal_op(NumericEnv& e, uint32_t opcode) {
    numlib::Frame* nf = &e.nf;
    switch (opcode) {
        case 0x80:
        case 0x82: {  // rtEntry955: area 2 := area 1
            LocalWork w(e.nf);
            if (int error = numeric_load(area(e, 0), 1, &w.frame)) return error;
            return numeric_store(area(e, 1), &w.frame);
        }
        case 0x81:
        case 0x83: {  // rtEntry954: the sign of area 2 - area 1
            LocalWork w(e.nf);
            if (int error = numeric_load(area(e, 1), 1, &w.frame)) return error;
            if (int error = numeric_load(area(e, 0), 2, &w.frame)) return error;
            *e.cond = ::crtn_acc_subtract(&w.frame);
            return 0;
        }
        case 0x88:
        case 0x89:
        case 0x8A:
        case 0x8B:
        case 0x8C:
        case 0x8D:
        case 0x8E:
        case 0x8F:
            return engine_arithmetic(e, opcode);
        case 0x90:
        case 0x91:  // rtEntry957
            return numeric_load(area(e, 0), 2, nf);
        case 0x92:  // rtEntry958
            return numeric_load(area(e, 1), 1, nf);
        case 0x93:
            return numeric_load(area(e, 0), 1, nf);
        case 0x94:
        case 0x95: {
            const RtOperandArea& target = area(e, 1);
            const int s = scale_of(target);
            if (opcode == 0x95) ::crtn_acc1_save_round(s, nf);
            int error = 0;
            const int d = as_int(is_display(kind_of(target)) ? display_digits(target) : target.digits);
            if (!size_checking(e) || (::crtn_check_decimal_fit(38 - s - d, s, nf) != 1 && !binary_overflow(target, nf)))
                error = numeric_store(target, nf);  // rtEntry959
            if (opcode == 0x95) ::crtn_acc1_restore(nf);
            return error;
        }
        case 0x97:
            ::crtn_acc_swap(nf);
            return 0;
        case 0x9C:
            ::crtn_acc_add(nf);
            return 0;
        case 0x9D:
            *e.cond = ::crtn_acc_subtract(nf);
            return 0;
        case 0x9E:
            ::crtn_acc_multiply(nf);
            return 0;
        case 0x9F:
            if (divide(nf)) zero_divisor(e);
            return 0;
        case 0xA6:
            ::crtn_acc1_negate(nf);
            return 0;
        case 0xAF:
            ::crtn_acc_power(nf);
            return 0;
        default:
            return kBadCode;
    }
}

int truncate_op(NumericEnv& e) {
    if (*e.ip > e.end || e.end - *e.ip < 2) return kBadCode;
    const int b1 = (*e.ip)[0];
    const int b2 = (*e.ip)[1];
    *e.ip += 2;
    const auto clamp = [](int v) { return v < 0 ? 0 : v > 40 ? 40 : v; };
    ::crtn_acc1_truncate(clamp(148 - b1), clamp(148 - b2), &e.nf);
    return 0;
}

// ---- Attribute-selected operations ----

namespace {

int32_t sign_of(int v) {
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// The routine in slot `slot` of the helper table, as the signature its slot family has (the table keeps one
// signature per family: compares 0-5 and 6-14, class tests 15-22 and 23-25, numeric editing 26-29, insertion
// editing 30-33).
template <class Fn>
Fn helper(unsigned slot) {
    return reinterpret_cast<Fn>(numlib::xe_helper_table[slot].entry);
}
using CompareFn = int (*)(const uint8_t*, const uint8_t*, int, int);
using CompareWithFrameFn = int (*)(const uint8_t*, const uint8_t*, int, int, numlib::Frame*);
using TestFn = int (*)(const uint8_t*, int);
using TestWithFrameFn = int (*)(const uint8_t*, int, numlib::Frame*);
using NumeditFn = decltype(&::crtn_numedit_ascii);
using InsertEditFn = decltype(&::crtn_insert_edit_ascii);

// 0xA3: the helper-table slot from the pattern side, the code set, the collating sequence and the locale.
int32_t compare_op(NumericEnv& e) {
    const RtOperandArea& a = area(e, 0);
    const RtOperandArea& b = area(e, 1);
    const uint8_t* x = bytes_of(a);
    const uint8_t* y = bytes_of(b);
    const int la = as_int(a.length), lb = as_int(b.length);
    unsigned p = pattern(a) ? 1 : pattern(b) ? 2 : 0;
    if (e.record->entry_area.options & kLocale) {
        // The locale routines answer first-against-second; every other compare, and the conditions the program
        // tests, are second-against-first. The sign is turned here so that one condition means one thing.
        return -sign_of(helper<CompareWithFrameFn>(numlib::kSlotCompareLocale + p)(x, y, la, lb, &e.nf));
    }
    if (ebcdic(a)) p += 3;
    if (e.nf.collating) return helper<CompareWithFrameFn>(numlib::kSlotCompareCollseq + p)(x, y, la, lb, &e.nf);
    return helper<CompareFn>(numlib::kSlotCompare + p)(x, y, la, lb);
}

// 0xAB: class byte k, then the operand. Classes 1-4 by helper-table slot: 15 + k - 1 (ASCII), 19 + k - 1
// (EBCDIC), or with the locale flag 23 + k - 2 for classes 2-4; class 5 is the run-time's.
int class_op(NumericEnv& e) {
    if (*e.ip >= e.end) return kBadCode;
    const uint32_t k = *(*e.ip)++;
    if (k == 0 || k > 5) return kBadCode;
    if (xe_decode_operand(e.ctx, e.ip, e.end, e.record, 8) < 0) return kNumericRaised;
    const RtOperandArea& a = area(e, 0);
    const uint8_t* p = bytes_of(a);
    const int n = as_int(a.length);
    const bool locale = (e.record->entry_area.options & kLocale) != 0;
    if (k == 5)
        *e.cond = ::crtn_test_rt855(p, n, &e.nf);
    else if (locale && k != 1)
        *e.cond = helper<TestWithFrameFn>(numlib::kSlotTestAlpha + k - 2)(p, n, &e.nf);
    else
        *e.cond =
            helper<TestFn>((ebcdic(a) ? numlib::kSlotTestNumericEbcdic : numlib::kSlotTestNumericAscii) + k - 1)(p, n);
    return 0;
}

// The control-string operand of an edited item: its bytes and its control word (count, options).
const uint8_t* control_of(const RtOperandArea& a) {
    return static_cast<const uint8_t*>(rt_ptr(a.control_address));
}
uint32_t control_count(const RtOperandArea& a) {
    return a.control_length & 0xFF;
}

// How an editing routine lays an edited item out: numeric editing (and de-editing, external floating point),
// insertion editing, or double-byte insertion editing.
enum class EditForm { Numeric, Insertion, DoubleByte };

// The bytes the control string of edited operand `a` describes in `form`; each control byte is an operation
// (high nibble) and a count less one (low nibble). The editing routines write (or the de-editing routines read)
// exactly these positions, counted from the item's control string alone.
uint32_t edit_width(const RtOperandArea& a, EditForm form) {
    const uint8_t* c = control_of(a);
    uint32_t width = 0;
    for (uint32_t i = 0; i < control_count(a); ++i) {
        const uint32_t op = c[i] >> 4;
        const uint32_t n = (c[i] & 0x0F) + 1u;
        switch (form) {
            case EditForm::Insertion:
                width += n;
                break;
            case EditForm::DoubleByte:
                width += (op == 0 || op == 3 || op == 8 || op == 9) ? 2 * ((n + 1) / 2) : 0;
                break;
            default:
                width += (op == 8 || op == 11) ? 2 : (op == 10 || op == 12 || op == 15) ? 0 : op == 14 ? 1 : n;
                break;
        }
    }
    return width;
}

// Whether the positions an edited item's picture describes lie within the item. A descriptor whose picture is
// wider than its length is malformed code: editing it would write outside the item.
bool edit_fits(const RtOperandArea& a, EditForm form) {
    if (!control_of(a)) return control_count(a) == 0;
    return edit_width(a, form) <= a.length;
}

// Numeric editing of display digits or packed decimal ending at `se` into the numeric-edited item `t` (helper
// slots 26-29). The library takes the source length in bytes and the target's digit count as the digit limit.
void numedit(NumericEnv& e, const uint8_t* se, uint32_t slen, bool packed_source, const RtOperandArea& t) {
    const uint8_t* te = control_of(t) + control_count(t);
    uint8_t* de = bytes_of(t) + t.length;
    const int digits = as_int(t.digits);
    const int n = as_int(slen);
    const unsigned slot = numlib::kSlotNumeditAscii + (ebcdic(t) ? 2 : 0) + (packed_source ? 1 : 0);
    helper<NumeditFn>(slot)(te, se, de, n, t.control_length, digits, &e.nf);
}

// Accumulator 1 into a numeric-edited item, through the number-to-text conversion: the item's digit count is
// the format, its scale word the scale (rounded when the accumulator carries the rounding mark).
int edit_accumulator(NumericEnv& e, const RtOperandArea& t, numlib::Frame* nf) {
    const int d = as_int(t.digits);
    if (d < 1 || d > 0xFF) return kBadCode;
    const uint8_t* te = control_of(t) + control_count(t);
    uint8_t* de = bytes_of(t) + t.length;
    if (ebcdic(t))
        ::crtn_number_to_text_ebcdic(te, de, d, t.control_length, scale_of(t), nf);
    else
        ::crtn_number_to_text(te, de, d, t.control_length, scale_of(t), nf);
    return 0;
}

// Implied integer positions (a scale word above 20) become zero digits of the value, for the rest of the
// instruction.
void scale_adjust(RtOperandArea& s) {
    if (scale_of(s) > 20) {
        s.digits += s.scale - 20;
        s.scale = 20;
    }
}

// 0xB0-0xB3: a numeric item or literal (area 1) into an alphanumeric or edited item (area 2).
int numeric_to_text(NumericEnv& e, uint32_t opcode) {
    RtOperandArea& s = area(e, 0);
    const RtOperandArea& t = area(e, 1);
    const uint8_t sk = kind_of(s);
    const bool digit_form = scale_of(s) <= 20 && (s.kind & 0x11F) == 0x12;
    const uint8_t* a1 = bytes_of(s);
    uint8_t* a2 = bytes_of(t);
    if (opcode <= 0xB1) {
        if (digit_form) {
            ebcdic(t) ? ::crtn_move_left_ebcdic(a1, a2, as_int(s.digits), as_int(t.length))
                      : ::crtn_move_left_ascii(a1, a2, as_int(s.digits), as_int(t.length));
            return 0;
        }
        if (int error = numeric_load(s, 1, &e.nf)) return error;
        scale_adjust(s);
        ebcdic(t) ? ::crtn_store_padded_ebcdic(a2, as_int(s.digits), as_int(t.length), scale_of(s), &e.nf)
                  : ::crtn_store_padded_ascii(a2, as_int(s.digits), as_int(t.length), scale_of(s), &e.nf);
        return 0;
    }
    if (t.kind & 2) {  // alphanumeric-edited
        const uint8_t* tc = control_of(t);
        const int n = as_int(control_count(t));
        if (digit_form) {
            ebcdic(t) ? ::crtn_insert_edit_ebcdic(tc, a1, a2, as_int(s.digits), n, &e.nf)
                      : ::crtn_insert_edit_ascii(tc, a1, a2, as_int(s.digits), n, &e.nf);
            return 0;
        }
        if (int error = numeric_load(s, 1, &e.nf)) return error;
        scale_adjust(s);
        ebcdic(t) ? ::crtn_store_insert_edit_ebcdic(tc, a2, as_int(s.digits), n, scale_of(s), &e.nf)
                  : ::crtn_store_insert_edit_ascii(tc, a2, as_int(s.digits), n, scale_of(s), &e.nf);
        return 0;
    }
    if (s.scale == t.scale &&
        ((sk & 0xFD) == 0x0C || (s.kind & 0x11F) == 0x12 || (s.kind & 0x11F) == 0x10)) {
        numedit(e, bytes_of(s) + s.length, s.length, (sk & 0x10) == 0, t);
        return 0;
    }
    if (int error = numeric_load(s, 1, &e.nf)) return error;
    return edit_accumulator(e, t, &e.nf);
}

// 0xB4: alphanumeric (area 1) into a numeric item (area 2).
int text_to_numeric(NumericEnv& e) {
    const RtOperandArea& s = area(e, 0);
    const RtOperandArea& t = area(e, 1);
    if (!(s.kind & 0x100) && t.scale == 20 && s.length >= 1 && s.length <= 18 && (t.kind & 0x10) &&
        ((t.kind & 0x10F) == 2 || (t.kind & 0x12E) == 0)) {
        const int diff = as_int(t.length) - as_int(s.length);
        ebcdic(t) ? ::crtn_move_digits_ebcdic(bytes_of(s), bytes_of(t), as_int(s.length), diff)
                  : ::crtn_move_digits_ascii(bytes_of(s), bytes_of(t), as_int(s.length), diff);
        return 0;
    }
    LocalWork w(e.nf);
    if (int error = numeric_load(s, 1, &w.frame)) return error;
    return numeric_store(t, &w.frame);
}

// 0xB5, 0xB7: accumulator 1 into a numeric-edited item (0xB7 rounded).
int store_edited(NumericEnv& e, uint32_t opcode) {
    const RtOperandArea& t = area(e, 1);
    if (t.kind & 2) return kBadCode;
    const int s = scale_of(t);
    if (opcode == 0xB7) ::crtn_acc1_save_round(s, &e.nf);
    int error = 0;
    if (!size_checking(e) || ::crtn_check_decimal_fit(38 - s - as_int(t.digits), s, &e.nf) != 1) {
        // The rounding mark, if any, is applied by the display store inside.
        error = edit_accumulator(e, t, &e.nf);
    }
    if (opcode == 0xB7) ::crtn_acc1_restore(&e.nf);
    return error;
}

// Whether the source of 0xB6 is no number for a numeric-edited target: an item of a numeric kind is tested by its
// kind; alphanumeric text is edited as unsigned display digits, so every byte must be a digit of its code set.
bool source_not_digits(const RtOperandArea& s) {
    const uint8_t k = kind_of(s);
    if (is_display(k) || is_packed(k)) return numeric_invalid(s) != 0;
    const uint8_t* p = bytes_of(s);
    if (!p) return s.length != 0;
    const uint8_t zone = ebcdic(s) ? 0xF0 : 0x30;
    for (uint32_t i = 0; i < s.length; ++i)
        if ((p[i] & 0xF0) != zone || (p[i] & 15) > 9) return true;
    return false;
}

// 0xB6: alphanumeric (area 1) into an edited item (area 2).
int text_to_edited(NumericEnv& e) {
    const RtOperandArea& s = area(e, 0);
    const RtOperandArea& t = area(e, 1);
    const uint8_t* tc = control_of(t);
    if (t.kind & 2) {
        const int n = as_int(control_count(t));
        const unsigned slot = numlib::kSlotInsertEditAsciiN + (ebcdic(s) ? 2 : 0) + (pattern(s) ? 0 : 1);
        helper<InsertEditFn>(slot)(tc, bytes_of(s), bytes_of(t), as_int(s.length), n, &e.nf);
        return 0;
    }
    if (rtGlobalState.data_check && source_not_digits(s)) hBt_execerr(kDataCheck);
    const bool data_check_option = (e.record->option_word & 0x10000) != 0;
    if (!data_check_option && t.scale == 20 && s.length >= 1 && s.length <= 18) {
        numedit(e, bytes_of(s) + s.length, s.length, false, t);
        return 0;
    }
    if (int error = numeric_load(s, 1, &e.nf)) return error;
    return edit_accumulator(e, t, &e.nf);
}

// A failed de-editing raises 163 while the run-time's data check is on (the instruction then goes on).
void deedit_failed(int result) {
    if (result != 0 && rtGlobalState.data_check) hBt_execerr(kDataCheck);
}

// 0xF0: binary and external floating-point operations by a sub-code.
//   0-5    loads and stores of 4- and 8-byte floating items named by a two-byte reference (modes 0x28 and 0x38),
//          which must hold the 4 or 8 bytes whole;
//   6, 7   de-edit an external floating-point edited item into accumulator 2 or 1;
//   8, 9   store accumulator 1 into one (after the size test while size errors are checked);
//   10, 11 load the external floating-point text that follows in the code (a byte m, then m + 1 bytes);
//   12     numeric text with an exponent into accumulator 1.
int float_op(NumericEnv& e) {
    if (*e.ip >= e.end) return kBadCode;
    const uint32_t sub = *(*e.ip)++;
    e.f->saved_ip = *e.ip;
    if (sub > 12) return kBadCode;
    if (sub <= 5) {
        const uint32_t width = (sub & 1) ? 8 : 4;
        area(e, 0).length = width;
        area(e, 1).length = width;
        if (e.end - *e.ip < 2) return kBadCode;
        const uint32_t ref = (uint32_t{(*e.ip)[0]} << 8) | (*e.ip)[1];
        *e.ip += 2;
        int error = 0;
        const uint8_t* area_end = nullptr;
        auto* p = static_cast<uint8_t*>(resolve_reference(e.record, &e.f->activation, ref, 0,
                                                          sub < 2 ? 0x28 : 0x38, &error, &area_end));
        if (!error && !p) error = 203;
        if (!error && area_end && (p > area_end || width > static_cast<size_t>(area_end - p))) error = 203;
        if (error) return error;
        switch (sub) {
            case 0:
                ::crtn_load_float_acc2(p, &e.nf);
                break;
            case 1:
                ::crtn_load_double_acc2(p, &e.nf);
                break;
            case 2:
                ::crtn_load_float_acc1(p, &e.nf);
                break;
            case 3:
                ::crtn_load_double_acc1(p, &e.nf);
                break;
            case 4:
                if (!size_checking(e) || ::crtn_check_float_fit(&e.nf) != 1) ::crtn_store_float_acc1(p, &e.nf);
                break;
            default:
                if (!size_checking(e) || ::crtn_check_double_fit(&e.nf) != 1) ::crtn_store_double_acc1(p, &e.nf);
                break;
        }
        return 0;
    }
    if (sub == 10 || sub == 11) {
        if (*e.ip >= e.end) return kBadCode;
        const uint32_t n = uint32_t{**e.ip} + 1;
        if (static_cast<uint32_t>(e.end - *e.ip - 1) < n) return kBadCode;
        const uint8_t* text = *e.ip + 1;
        *e.ip += 1 + n;
        sub == 10 ? ::crtn_load_extfloat_acc2(text, as_int(n), &e.nf) : ::crtn_load_extfloat_acc1(text, as_int(n), &e.nf);
        return 0;
    }
    const uint32_t mode = sub == 6 ? 0x0A : sub == 12 ? 0x18 : 0x1A;
    if (xe_decode_operand(e.ctx, e.ip, e.end, e.record, mode) < 0) return kNumericRaised;
    const RtOperandArea& a = area(e, sub == 6 ? 0 : 1);
    if (sub != 12 && !edit_fits(a, EditForm::Numeric)) return kBadCode;
    const bool ebc = ebcdic(a);
    switch (sub) {
        case 6:
            deedit_failed(ebc ? ::crtn_deedit_extfloat_ebcdic_acc2(control_of(a), bytes_of(a), a.control_length, &e.nf)
                              : ::crtn_deedit_extfloat_ascii_acc2(control_of(a), bytes_of(a), a.control_length, &e.nf));
            return 0;
        case 7:
            deedit_failed(ebc ? ::crtn_deedit_extfloat_ebcdic_acc1(control_of(a), bytes_of(a), a.control_length, &e.nf)
                              : ::crtn_deedit_extfloat_ascii_acc1(control_of(a), bytes_of(a), a.control_length, &e.nf));
            return 0;
        case 8:
        case 9: {
            const int format = as_int(a.digits);
            if (size_checking(e) && (sub == 8 ? ::crtn_store_extfloat(format, scale_of(a), &e.nf)
                                              : ::crtn_store_extfloat_acc1(format, scale_of(a), &e.nf)) == 1)
                return 0;
            ebc ? ::crtn_store_extfloat_ebcdic(control_of(a), bytes_of(a), format, a.control_length, scale_of(a), &e.nf)
                : ::crtn_store_extfloat_ascii(control_of(a), bytes_of(a), format, a.control_length, scale_of(a), &e.nf);
            return 0;
        }
        default:
            ebc ? ::crtn_text_to_acc1_float_ebcdic(bytes_of(a), as_int(a.length), &e.nf)
                : ::crtn_text_to_acc1_float(bytes_of(a), as_int(a.length), &e.nf);
            return 0;
    }
}

// 0xB8: the edited item's own text read as a number and edited back into it.
int reedit(NumericEnv& e) {
    const RtOperandArea& t = area(e, 1);
    ebcdic(t) ? ::crtn_text_to_acc1_ebcdic(bytes_of(t), as_int(t.length), &e.nf)
              : ::crtn_text_to_acc1(bytes_of(t), as_int(t.length), &e.nf);
    return edit_accumulator(e, t, &e.nf);
}

// 0xB9: numeric text (area 1) into a numeric item (area 2).
int text_value_to_numeric(NumericEnv& e) {
    const RtOperandArea& s = area(e, 0);
    ebcdic(s) ? ::crtn_text_to_acc1_ebcdic(bytes_of(s), as_int(s.length), &e.nf)
              : ::crtn_text_to_acc1(bytes_of(s), as_int(s.length), &e.nf);
    return numeric_store(area(e, 1), &e.nf);
}

}  // namespace

int deedit_op(NumericEnv& e, int* failed) {
    const RtOperandArea& s = area(e, 0);
    if (!edit_fits(s, EditForm::Numeric)) return kBadCode;
    const uint8_t* te = control_of(s) + control_count(s);
    const uint8_t* se = bytes_of(s) + s.length;
    const int result = ebcdic(s) ? ::crtn_deedit_ebcdic_acc1(te, se, s.control_length, scale_of(s), &e.nf)
                                 : ::crtn_deedit_ascii_acc1(te, se, s.control_length, scale_of(s), &e.nf);
    if (failed) *failed = result != 0;
    deedit_failed(result);
    return numeric_store(area(e, 1), &e.nf);
}

int attribute_op(NumericEnv& e, uint32_t opcode) {
    const RtOperandArea& s = area(e, 0);
    const RtOperandArea& t = area(e, 1);
    // An edited target must hold what its picture describes. Re-editing always edits numerically, whatever the
    // item's kind says.
    if ((opcode >= 0xB2 && opcode <= 0xB8 && opcode != 0xB4) || opcode == 0xBB || opcode == 0xBE) {
        const EditForm form = (opcode == 0xBB || opcode == 0xBE) ? EditForm::DoubleByte
                              : (t.kind & 2) && opcode != 0xB8   ? EditForm::Insertion
                                                                 : EditForm::Numeric;
        if (!edit_fits(t, form)) return kBadCode;
    }
    switch (opcode) {
        case 0xA0:
        case 0xBF:
            if (pattern(s) && s.length == 1) {
                ::crtn_fill_byte(bytes_of(t), as_int(t.length), *bytes_of(s));
            } else if (pattern(s)) {
                ::crtn_move_repeat(bytes_of(s), bytes_of(t), as_int(s.length), as_int(t.length));
            } else if (opcode == 0xBF) {
                ::crtn_move_dbcs_left(bytes_of(s), bytes_of(t), as_int(s.length), as_int(t.length), &e.nf);
            } else {
                ebcdic(t) ? ::crtn_move_left_ebcdic(bytes_of(s), bytes_of(t), as_int(s.length), as_int(t.length))
                          : ::crtn_move_left_ascii(bytes_of(s), bytes_of(t), as_int(s.length), as_int(t.length));
            }
            return 0;
        case 0xA2:
            ebcdic(t) ? ::crtn_move_right_ebcdic(bytes_of(s), bytes_of(t), as_int(s.length), as_int(t.length))
                      : ::crtn_move_right_ascii(bytes_of(s), bytes_of(t), as_int(s.length), as_int(t.length));
            return 0;
        case 0xA3:
            *e.cond = compare_op(e);
            return 0;
        case 0xA8:
            *e.cond = ebcdic(s) ? ::crtn_test_numeric_ebcdic(bytes_of(s), as_int(s.length))
                                : ::crtn_test_numeric_ascii(bytes_of(s), as_int(s.length));
            return 0;
        case 0xA9:
            *e.cond = (e.record->entry_area.options & kLocale) ? ::crtn_test_upper(bytes_of(s), as_int(s.length), &e.nf)
                      : ebcdic(s) ? ::crtn_test_upper_ebcdic(bytes_of(s), as_int(s.length))
                                  : ::crtn_test_upper_ascii(bytes_of(s), as_int(s.length));
            return 0;
        case 0xAA:
            *e.cond = numeric_invalid(s);
            return 0;
        case 0xAB:
            return class_op(e);
        case 0xB0:
        case 0xB1:
        case 0xB2:
        case 0xB3:
            return numeric_to_text(e, opcode);
        case 0xB4:
            return text_to_numeric(e);
        case 0xB5:
        case 0xB7:
            return store_edited(e, opcode);
        case 0xB6:
            return text_to_edited(e);
        case 0xBC: {
            const uint8_t* x = bytes_of(s);
            const uint8_t* y = bytes_of(t);
            const int la = as_int(s.length), lb = as_int(t.length);
            *e.cond = pattern(s)   ? ::crtn_compare_all_first(x, y, la, lb)
                      : pattern(t) ? ::crtn_compare_all_second(x, y, la, lb)
                                   : ::crtn_compare_dbcs(x, y, la, lb, &e.nf);
            return 0;
        }
        case 0xF0:
            return float_op(e);
        case 0xBA:
            pattern(s) ? ::crtn_to_dbcs_right(bytes_of(s), bytes_of(t), as_int(s.length), as_int(t.length), &e.nf)
                       : ::crtn_to_dbcs_left(bytes_of(s), bytes_of(t), as_int(s.length), as_int(t.length), &e.nf);
            return 0;
        case 0xBB:
        case 0xBE: {
            // Modes 0/1 read the source as mixed text, 2/3 as double-byte text; 1 and 3 repeat a pattern source.
            const uint8_t* tc = control_of(t);
            const int n = as_int(control_count(t));
            const int ls = as_int(s.length);
            const int mode = (opcode == 0xBE ? 2 : 0) + (pattern(s) ? 1 : 0);
            using Edit = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int, int, numlib::Frame*);
            static constexpr Edit kModes[4] = {::crtn_insert_edit_dbcs_0, ::crtn_insert_edit_dbcs_1,
                                               ::crtn_insert_edit_dbcs_2, ::crtn_insert_edit_dbcs_3};
            kModes[mode](tc, bytes_of(s), bytes_of(t), ls, n, &e.nf);
            return 0;
        }
        case 0xBD:
            ::crtn_move_dbcs_right(bytes_of(s), bytes_of(t), as_int(s.length), as_int(t.length), &e.nf);
            return 0;
        case 0xB8:
            return reedit(e);
        case 0xB9:
            return text_value_to_numeric(e);
        case 0xE6:
            return deedit_op(e);
        default:
            return kBadCode;
    }
}

}  // namespace zolvm

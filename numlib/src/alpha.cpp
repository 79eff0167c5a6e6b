// Class tests, alphanumeric compares and moves, in ASCII and EBCDIC data, under byte order, the program collating
// sequence and the locale's collation.
//
// Everything is a single pass over the caller's operands. The one shared datum is the locale threshold, probed once
// per process and stored with one atomic write (two threads that probe at once store the same value). The locale
// compare is the only routine that may allocate: for operands of 256 bytes or more, through the run-time's
// allocator; it holds no object with a destructor, so the run-time's error raise may unwind through it.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "numlib/engine.h"
#include "numlib/numlib.h"

namespace numlib {
namespace {

// ---- class table --------------------------------------------------------------------------------------------------

constexpr uint8_t kAsciiLower = 0x01, kAsciiUpper = 0x02, kEbcdicLower = 0x10, kEbcdicUpper = 0x20;

struct ClassTable {
    uint8_t bits[256];
    constexpr ClassTable() : bits{} {
        bits[0x20] = kAsciiLower | kAsciiUpper;
        for (int c = 0x61; c <= 0x7A; ++c) bits[c] |= kAsciiLower;
        for (int c = 0x41; c <= 0x5A; ++c) bits[c] |= kAsciiUpper;
        bits[0x40] = kEbcdicLower | kEbcdicUpper;
        for (int lo : {0x81, 0x91, 0xA2}) {
            for (int c = lo; c <= (lo & 0xF0) + 9; ++c) bits[c] |= kEbcdicLower;
        }
        for (int lo : {0xC1, 0xD1, 0xE2}) {
            for (int c = lo; c <= (lo & 0xF0) + 9; ++c) bits[c] |= kEbcdicUpper;
        }
    }
};
constexpr ClassTable kClass{};

int test_bits(const uint8_t* p, int len, uint8_t mask) {
    for (int i = 0; i < len; ++i) {
        if (!(kClass.bits[p[i]] & mask)) return 1;
    }
    return 0;
}

int test_range(const uint8_t* p, int len, uint8_t lo, uint8_t hi) {
    for (int i = 0; i < len; ++i) {
        if (p[i] < lo || p[i] > hi) return 1;
    }
    return 0;
}

// The C library's classifiers take an unsigned char value: a byte of 0x80 or more must not reach them as negative.
int test_locale(const uint8_t* p, int len, int (*pred)(int)) {
    for (int i = 0; i < len; ++i) {
        if (p[i] != 0x20 && !pred(int(p[i]))) return len - i;
    }
    return 0;
}

// ---- byte order and collating weights -----------------------------------------------------------------------------

// Weight of a byte: itself, or its collating weight.
struct ByteOrder {
    int operator()(uint8_t b) const { return b; }
};
struct Weights {
    const uint8_t* w;
    int operator()(uint8_t b) const { return w[b]; }
};

// +1 when the second is the higher.
template <class W>
int compare_padded(const uint8_t* a, const uint8_t* b, int la, int lb, uint8_t pad, W weight) {
    const int common = la < lb ? la : lb;
    for (int i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            int wa = weight(a[i]), wb = weight(b[i]);
            if (wa != wb) return wa < wb ? 1 : -1;
        }
    }
    const int wp = weight(pad);
    for (int i = common; i < la; ++i) {
        int wa = weight(a[i]);
        if (wa != wp) return wa > wp ? -1 : 1;
    }
    for (int i = common; i < lb; ++i) {
        int wb = weight(b[i]);
        if (wb != wp) return wb > wp ? 1 : -1;
    }
    return 0;
}

// The field against the pattern repeated; +1 when the field is the higher. Compares the field with itself shifted
// by the pattern length instead of building the repetition.
template <class W>
int field_against_pattern(const uint8_t* field, const uint8_t* pattern, int lf, int lp, W weight) {
    if (lp <= 0) {  // no pattern: the field against spaces
        return -compare_padded(field, field, lf, 0, 0x20, weight);
    }
    const int head = lf < lp ? lf : lp;
    for (int i = 0; i < head; ++i) {
        if (field[i] != pattern[i]) {
            int wf = weight(field[i]), wp = weight(pattern[i]);
            if (wf != wp) return wf > wp ? 1 : -1;
        }
    }
    for (int k = lp; k < lf; ++k) {
        if (field[k] != field[k - lp]) {
            int wf = weight(field[k]), wp = weight(field[k - lp]);
            if (wf != wp) return wf > wp ? 1 : -1;
        }
    }
    return 0;
}

const uint8_t* weights_of(Frame* f) {
    return f ? f->collating : nullptr;
}

// ---- locale ---------------------------------------------------------------------------------------------------

std::atomic<uint32_t> g_threshold{0};

int probe_threshold() {
    uint32_t cached = g_threshold.load(std::memory_order_relaxed);
    if (cached & 0x80000000u) return int(cached & 0xFF);
    int t;
    const char one[] = {0x01, 0};
    if (std::strxfrm(nullptr, one, 0) != 0) {
        t = (std::strxfrm(nullptr, one, 0) == 1 && std::strxfrm(nullptr, "a", 0) == 1) ? 0 : 1;
    } else {
        char low[32];
        for (int c = 0x02; c <= 0x1F; ++c) low[c - 2] = char(c);
        low[30] = 0;
        char punct[16];
        for (int c = 0x21; c <= 0x2F; ++c) punct[c - 0x21] = char(c);
        punct[15] = 0;
        if (std::strxfrm(nullptr, low, 0) != 0) {
            t = 2;
        } else if (std::strxfrm(nullptr, " ", 0) != 0) {
            t = 32;
        } else if (std::strxfrm(nullptr, punct, 0) != 0) {
            t = 33;
        } else {
            t = 48;
        }
    }
    g_threshold.store(0x80000000u | uint32_t(t), std::memory_order_relaxed);
    return t;
}

struct Buffer {
    char* data;
    bool owned;
};

// A working buffer of `size` bytes: the caller's local one when it fits, else from the run-time.
bool get_buffer(Buffer& b, char* local, size_t size, Frame* f) {
    if (size <= 256) {
        b = {local, false};
        return true;
    }
    const Host* h = f ? f->host : nullptr;
    void* p = (h && h->alloc) ? h->alloc(size) : std::malloc(size);
    b = {static_cast<char*>(p), true};
    return p != nullptr;
}

void put_buffer(Buffer& b, Frame* f) {
    if (!b.owned || !b.data) return;
    const Host* h = f ? f->host : nullptr;
    if (h && h->release) {
        h->release(b.data);
    } else {
        std::free(b.data);
    }
    b.data = nullptr;
}

// Copies the bytes at or above the threshold; returns the count, adds the zero bytes copied to `zeros`.
int filter(const uint8_t* src, int len, int t, char* out, int& zeros) {
    int n = 0;
    for (int i = 0; i < len; ++i) {
        if (src[i] >= t) {
            out[n++] = char(src[i]);
            if (src[i] == 0) ++zeros;
        }
    }
    return n;
}

// Repeats the first `n` bytes of `buf` up to `want` bytes.
int repeat_to(char* buf, int n, int want) {
    if (n <= 0) return 0;
    for (int i = n; i < want; ++i) buf[i] = buf[i - n];
    return want > n ? want : n;
}

// The locale compare of the first operand against the second, the collation result as the C library gives it.
// Either operand may be a repeated pattern. Both working strings are sized for the longer operand, so that the
// padding and the repetition always fit.
int locale_compare(const uint8_t* a, int la, bool a_pattern, const uint8_t* b, int lb, bool b_pattern, Frame* f) {
    const int t = probe_threshold();
    if (la < 0) la = 0;
    if (lb < 0) lb = 0;
    const bool pattern = a_pattern || b_pattern;
    if (!pattern) {
        while (la > 0 && (a[la - 1] == 0x20 || a[la - 1] < t)) --la;
        while (lb > 0 && (b[lb - 1] == 0x20 || b[lb - 1] < t)) --lb;
    }
    const size_t size = size_t(la > lb ? la : lb) + 1;
    char local_a[256], local_b[256];
    Buffer ba{}, bb{};
    if (!get_buffer(ba, local_a, size, f) || !get_buffer(bb, local_b, size, f)) {
        put_buffer(ba, f);
        put_buffer(bb, f);
        if (f && f->host && f->host->raise) f->host->raise(105);
        return 0;
    }
    int zeros = 0;
    int na = filter(a, la, t, ba.data, zeros);
    int nb = filter(b, lb, t, bb.data, zeros);
    if (a_pattern) na = repeat_to(ba.data, na, nb);
    if (b_pattern) nb = repeat_to(bb.data, nb, na);
    if (t == 0 && !pattern) {
        for (; na < nb; ++na) ba.data[na] = ' ';
        for (; nb < na; ++nb) bb.data[nb] = ' ';
    }
    ba.data[na] = 0;
    bb.data[nb] = 0;
    // Segment by segment across embedded zero bytes, never past either working string.
    const char* pa = ba.data;
    const char* pb = bb.data;
    const char* const end_a = ba.data + na;
    const char* const end_b = bb.data + nb;
    int r = 0;
    for (;;) {
        r = std::strcoll(pa <= end_a ? pa : "", pb <= end_b ? pb : "");
        if (r != 0 || zeros == 0) break;
        if (pa <= end_a) pa += std::strlen(pa) + 1;
        if (pb <= end_b) pb += std::strlen(pb) + 1;
        if (pa > end_a && pb > end_b) break;
    }
    put_buffer(ba, f);
    put_buffer(bb, f);
    return r;
}

bool one_space(const uint8_t* p, int len) {
    return len == 1 && p[0] == 0x20;
}

// ---- moves ----------------------------------------------------------------------------------------------------------

// memmove and memset for counts that may be zero with operands that may then be null.
void copy_bytes(uint8_t* dst, const uint8_t* src, int n) {
    if (n > 0) std::memmove(dst, src, size_t(n));
}
void fill_bytes(uint8_t* dst, uint8_t byte, int n) {
    if (n > 0) std::memset(dst, byte, size_t(n));
}

void move_left(const uint8_t* src, uint8_t* dst, int ls, int ld, uint8_t fill) {
    if (ld <= 0) return;
    const int n = ls < ld ? (ls > 0 ? ls : 0) : ld;
    copy_bytes(dst, src, n);
    fill_bytes(dst + n, fill, ld - n);
}

void move_right(const uint8_t* src, uint8_t* dst, int ls, int ld, uint8_t fill) {
    if (ld <= 0) return;
    if (ls < 0) ls = 0;
    if (ld <= ls) {
        copy_bytes(dst, src + (ls - ld), ld);
    } else {
        copy_bytes(dst + (ld - ls), src, ls);
        fill_bytes(dst, fill, ld - ls);
    }
}

// Byte by byte on purpose: the target may be the source's own continuation.
void repeat(const uint8_t* src, uint8_t* dst, int ls, int ld) {
    if (ls <= 0) return;
    for (int i = 0; i < ld; ++i) dst[i] = src[i % ls];
}

void move_digits(const uint8_t* src, uint8_t* dst, int len, int diff, uint8_t zero) {
    if (len < 0) len = 0;
    if (diff >= 0) {
        copy_bytes(dst + diff, src, len);
        fill_bytes(dst, zero, diff);
    } else {
        const int keep = len + diff > 0 ? len + diff : 0;
        copy_bytes(dst, src + (len - keep), keep);
    }
}

void dbcs_space(Frame* f, uint8_t out[2]) {
    if (f && f->dbcs) {
        out[0] = f->dbcs[0x20][0];
        out[1] = f->dbcs[0x20][1];
    } else {
        out[0] = out[1] = 0x20;
    }
}

}  // namespace

int locale_threshold() {
    return probe_threshold();
}
void reset_locale_probe() {
    g_threshold.store(0);
}

}  // namespace numlib

using namespace numlib;

extern "C" {

int crtn_test_numeric_ascii(const uint8_t* p, int len) {
    return test_range(p, len, '0', '9');
}
int crtn_test_alpha_ascii(const uint8_t* p, int len) {
    return test_bits(p, len, kAsciiLower | kAsciiUpper);
}
int crtn_test_lower_ascii(const uint8_t* p, int len) {
    return test_bits(p, len, kAsciiLower);
}
int crtn_test_upper_ascii(const uint8_t* p, int len) {
    return test_bits(p, len, kAsciiUpper);
}
int crtn_test_numeric_ebcdic(const uint8_t* p, int len) {
    return test_range(p, len, 0xF0, 0xF9);
}
int crtn_test_alpha_ebcdic(const uint8_t* p, int len) {
    return test_bits(p, len, kEbcdicLower | kEbcdicUpper);
}
int crtn_test_lower_ebcdic(const uint8_t* p, int len) {
    return test_bits(p, len, kEbcdicLower);
}
int crtn_test_upper_ebcdic(const uint8_t* p, int len) {
    return test_bits(p, len, kEbcdicUpper);
}
int crtn_test_alpha(const uint8_t* p, int len, Frame*) {
    return test_locale(p, len, [](int c) { return std::isalpha(c); });
}
int crtn_test_lower(const uint8_t* p, int len, Frame*) {
    return test_locale(p, len, [](int c) { return std::islower(c); });
}
int crtn_test_upper(const uint8_t* p, int len, Frame*) {
    return test_locale(p, len, [](int c) { return std::isupper(c); });
}

int crtn_test_rt855(const uint8_t* p, int len, Frame* f) {
    if (len <= 0) return 0;
    const Host* h = f ? f->host : nullptr;
    if (!h || !h->class_count) return 1;
    return h->class_count(p, size_t(len)) == size_t(len) ? 0 : 1;
}

int crtn_compare(const uint8_t* a, const uint8_t* b, int la, int lb) {
    return compare_padded(a, b, la, lb, 0x20, ByteOrder{});
}
int crtn_compare_ebcdic(const uint8_t* a, const uint8_t* b, int la, int lb) {
    return compare_padded(a, b, la, lb, 0x40, ByteOrder{});
}
int crtn_compare_all_first(const uint8_t* pattern, const uint8_t* field, int lp, int lf) {
    return field_against_pattern(field, pattern, lf, lp, ByteOrder{});
}
int crtn_compare_all_second(const uint8_t* field, const uint8_t* pattern, int lf, int lp) {
    return -field_against_pattern(field, pattern, lf, lp, ByteOrder{});
}

int crtn_compare_collseq(const uint8_t* a, const uint8_t* b, int la, int lb, Frame* f) {
    const uint8_t* w = weights_of(f);
    return w ? compare_padded(a, b, la, lb, 0x20, Weights{w}) : crtn_compare(a, b, la, lb);
}
int crtn_compare_collseq_ebcdic(const uint8_t* a, const uint8_t* b, int la, int lb, Frame* f) {
    const uint8_t* w = weights_of(f);
    return w ? compare_padded(a, b, la, lb, 0x40, Weights{w}) : crtn_compare_ebcdic(a, b, la, lb);
}
int crtn_compare_collseq_all_first(const uint8_t* pattern, const uint8_t* field, int lp, int lf, Frame* f) {
    const uint8_t* w = weights_of(f);
    return w ? field_against_pattern(field, pattern, lf, lp, Weights{w})
             : crtn_compare_all_first(pattern, field, lp, lf);
}
int crtn_compare_collseq_all_second(const uint8_t* field, const uint8_t* pattern, int lf, int lp, Frame* f) {
    const uint8_t* w = weights_of(f);
    return w ? -field_against_pattern(field, pattern, lf, lp, Weights{w})
             : crtn_compare_all_second(field, pattern, lf, lp);
}

int crtn_compare_locale(const uint8_t* a, const uint8_t* b, int la, int lb, Frame* f) {
    return locale_compare(a, la, false, b, lb, false, f);
}
int crtn_compare_locale_all_field(const uint8_t* pattern, const uint8_t* field, int lp, int lf, Frame* f) {
    if (one_space(pattern, lp)) return locale_compare(pattern, 0, false, field, lf, false, f);
    return locale_compare(pattern, lp, true, field, lf, false, f);
}
int crtn_compare_locale_field_all(const uint8_t* field, const uint8_t* pattern, int lf, int lp, Frame* f) {
    return -crtn_compare_locale_all_field(pattern, field, lp, lf, f);
}

int crtn_compare_dbcs(const uint8_t* a, const uint8_t* b, int la, int lb, Frame* f) {
    const int common = la < lb ? la : lb;
    int r = crtn_compare(a, b, common, common);
    if (r != 0 || la == lb) return r;
    uint8_t space[2];
    dbcs_space(f, space);
    if (lb > la) return crtn_compare_all_first(space, b + common, 2, lb - common);
    return crtn_compare_all_second(a + common, space, la - common, 2);
}

void crtn_move_left_ascii(const uint8_t* s, uint8_t* d, int ls, int ld) {
    move_left(s, d, ls, ld, 0x20);
}
void crtn_move_left_ebcdic(const uint8_t* s, uint8_t* d, int ls, int ld) {
    move_left(s, d, ls, ld, 0x40);
}
void crtn_move_right_ascii(const uint8_t* s, uint8_t* d, int ls, int ld) {
    move_right(s, d, ls, ld, 0x20);
}
void crtn_move_right_ebcdic(const uint8_t* s, uint8_t* d, int ls, int ld) {
    move_right(s, d, ls, ld, 0x40);
}
void crtn_move_repeat(const uint8_t* s, uint8_t* d, int ls, int ld) {
    repeat(s, d, ls, ld);
}
void crtn_fill_byte(uint8_t* d, int len, uint8_t byte) {
    if (len > 0) fill_bytes(d, byte, len);
}
void crtn_move_digits_ascii(const uint8_t* s, uint8_t* d, int len, int diff) {
    move_digits(s, d, len, diff, '0');
}
void crtn_move_digits_ebcdic(const uint8_t* s, uint8_t* d, int len, int diff) {
    move_digits(s, d, len, diff, 0xF0);
}

void crtn_move_dbcs_left(const uint8_t* s, uint8_t* d, int ls, int ld, Frame* f) {
    if (ld <= ls) {
        crtn_move_left_ascii(s, d, ls, ld);
        return;
    }
    uint8_t space[2];
    dbcs_space(f, space);
    copy_bytes(d, s, ls > 0 ? ls : 0);
    const int from = ls > 0 ? ls : 0;
    repeat(space, d + from, 2, ld - from);
}

void crtn_move_dbcs_right(const uint8_t* s, uint8_t* d, int ls, int ld, Frame* f) {
    if (ld <= ls) {
        crtn_move_right_ascii(s, d, ls, ld);
        return;
    }
    uint8_t space[2];
    dbcs_space(f, space);
    const int n = ls > 0 ? ls : 0;
    copy_bytes(d + (ld - n), s, n);
    repeat(space, d, 2, ld - n);
}

}  // extern "C"

// Descriptor decode, counts and the constant tables of operands.
#include "zolvm/operand.h"

#include <cstring>

namespace zolvm {

// Indexed by digit count (1 to 38; numeric_size rejects 0 before any lookup), giving the byte size
// numeric_size returns for binary size class 0 when bit 1 of the kind is set, as for kind 0x02.
const uint8_t kBinarySizeUnsigned[39] = {0, 1, 1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,  6,  6,  7,  7,  8,  8, 8,
                                         9, 9, 10, 10, 10, 11, 11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16};
// The same lookup for binary size class 0 when bit 1 of the kind is clear, as for kinds 0x00 and
// 0x04.
const uint8_t kBinarySizeSigned[39] = {0, 1, 1,  2,  2,  3,  3,  4,  4,  4,  5,  5,  6,  6,  6,  7,  7,  8,  8, 9,
                                       9, 9, 10, 10, 11, 11, 11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 16, 16, 16};
// The byte size for binary size class 1, whatever the binary kind.
const uint8_t kBinarySizeNative[39] = {0,  2,  2,  2,  2,  4,  4,  4,  4,  4,  8,  8,  8,  8,  8,  8,  8,  8,  8, 16,
                                       16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
// Indexed by byte size (1 to 16), giving a digit count. numeric_size class 2 takes the smallest
// size whose entry reaches the digits: 5 digits give size 3, since entry 2 is 4 and entry 3 is 7.
// A binary literal of m bytes gets entry m as its digits.
const uint8_t kDigitsThatFit[17] = {0, 2, 4, 7, 9, 12, 14, 16, 19, 21, 24, 26, 28, 31, 33, 36, 38};
// Indexed by the high nibble of an edit control byte; scan_edit_string ORs the entry into the
// item's classes.
const uint8_t kEditSymbolClass[16] = {0, 2, 1, 0, 4, 3, 5, 0, 0, 0, 8, 0, 0, 0, 0, 0};

namespace {

// Every malformed or truncated descriptor yields this one code.
constexpr int kBad = 161;

// On a shortfall the cursor is left where it was, so callers can simply return kBad.
bool take(Cursor& c, size_t n, const uint8_t** at) {
    if (c.left() < n) return false;
    *at = c.p;
    c.p += n;
    return true;
}
bool byte(Cursor& c, uint32_t* v) {
    const uint8_t* at;
    if (!take(c, 1, &at)) return false;
    *v = at[0];
    return true;
}
// Big-endian: bytes 0x12 0x34 give 0x1234.
bool be16(Cursor& c, uint32_t* v) {
    const uint8_t* at;
    if (!take(c, 2, &at)) return false;
    *v = (uint32_t{at[0]} << 8) | at[1];
    return true;
}

bool is_binary(uint8_t k) {
    return k == 0x00 || k == 0x02 || k == 0x04 || k == 0x06;
}
bool is_packed(uint8_t k) {
    return k == 0x0C || k == 0x0E;
}
// Clearing bit 0x20 lets each display kind match in both forms, 0x10 and 0x30 alike, the form the
// EBCDIC bit produces elsewhere.
bool is_display_numeric(uint8_t k) {
    const uint8_t base = k & ~0x20;
    return base == 0x10 || base == 0x12 || base == 0x14 || base == 0x16;
}
bool is_literal_kind(uint8_t k) {
    return k == 0x9A || k == 0x9B || k == 0xBA || k == 0xBB;
}

// A numeric-edited item whose descriptor leaves its digit count at 0 takes its digits and scale from its control
// string; every numeric-edited item gets the classes of its string. An external floating-point picture keeps the
// descriptor's values (its exponent positions are not the item's digits).
int scan_edited(uint32_t option, Descriptor* d) {
    // The options are kept for every kind, but only kinds 0x11 and 0x31 (bit 0x20 ignored) go on
    // to the scan.
    d->edit_options = option & 0xFF;
    if ((d->kind & 0xDF) != 0x11) return 0;
    const EditScan scan = scan_edit_string(d->inline_bytes, d->inline_length, option);
    d->edit_classes = scan.classes;
    if (d->digits != 0 || (option & 0x80)) return 0;
    // 38 digits is also the limit numeric_size enforces.
    if (scan.digits > 38) return kBad;
    d->digits = scan.digits;
    // The scale is stored as 20 less the decimal places: a string with 5 digits, 2 after the
    // point, gives digits 5 and scale 18.
    d->scale = 20 - static_cast<int32_t>(scan.decimals);
    return 0;
}

// The short form's numeric types (bits 5-7 of g), before the EBCDIC bit.
constexpr uint8_t kShortTypeKind[8] = {0x12, 0x10, 0x14, 0x16, 0x0C, 0x0E, 0x00, 0x02};

// Reads the reference that ends a data item's descriptor.
bool read_reference(Cursor& c, bool two_byte, Descriptor* d) {
    // The one-byte form's 255 becomes kRefNone, so both widths share one absent marker;
    // has_reference is set even then.
    uint32_t r;
    if (two_byte) {
        if (!be16(c, &r)) return false;
    } else {
        if (!byte(c, &r)) return false;
        if (r == 255) r = kRefNone;
    }
    d->has_reference = true;
    d->reference = r;
    return true;
}

int decode_long(Cursor& c, uint32_t cls, uint32_t control, const DecodeEnv& env, Descriptor* d) {
    // Every bit of kLoaderCall must be present for a loader call.
    const bool loader = (control & ctl::kLoaderCall) == ctl::kLoaderCall;
    uint32_t f = 0;
    // Classes 6 and 7 have no leading kind byte, so f stays 0 for them.
    if (cls != 6 && cls != 7 && !byte(c, &f)) return kBad;
    switch (cls) {
        case 0:
        case 4:
        case 5: {
            uint32_t v;
            if (!be16(c, &v)) return kBad;
            if (cls == 0 && is_literal_kind(static_cast<uint8_t>(f))) {
                // The word counts one more than the literal's bytes: v of 4 takes 3 inline bytes.
                // v from 1 to 254 is accepted, and never in a loader call.
                if (v < 1 || v - 1 > 253 || loader) return kBad;
                const uint8_t* at;
                if (!take(c, v - 1, &at)) return kBad;
                d->kind = f;
                d->length = static_cast<int32_t>(v - 1);
                d->inline_bytes = at;
                d->inline_length = v - 1;
                return 0;
            }
            // In code a data item's length carries bit 15 and a reference follows; a loader call has neither.
            if (loader == ((v & 0x8000) != 0)) return kBad;
            // With bit 15 stripped, the all-ones 32767 marks a current-parameter length instead of
            // a size, leaving length at 0.
            const uint32_t length = v & 0x7FFF;
            if (length == 0) return kBad;
            // Class 5 always gets 0x8F, class 4 display 0x10 or its EBCDIC form 0x30, and class 0
            // the kind byte it read.
            d->kind = cls == 5 ? 0x8F : cls == 4 ? (env.ebcdic ? 0x30 : 0x10) : f;
            if (length == 32767)
                d->current_param = true;
            else
                d->length = static_cast<int32_t>(length);
            if (!loader && !read_reference(c, true, d)) return kBad;
            return 0;
        }
        case 1: {
            uint32_t db, sb;
            if (!byte(c, &db) || !byte(c, &sb)) return kBad;
            const auto kind = static_cast<uint8_t>(f);
            d->kind = kind;
            // The low 6 bits of db give the digits less 1; its top 2 bits become the size class
            // passed to numeric_size. The scale byte's low 7 bits less 44: 64 gives scale 20.
            d->digits = (db & 63) + 1;
            d->scale = static_cast<int32_t>(sb & 127) - 44;
            if (d->digits > 38) return kBad;
            const uint32_t size = numeric_size(kind, d->digits, db >> 6);
            // A size of 0 means numeric_size cannot size this kind, digit count or class.
            if (size == 0) return kBad;
            d->length = static_cast<int32_t>(size);
            if (!loader && !read_reference(c, true, d)) return kBad;
            return 0;
        }
        case 2: {
            uint32_t v, length, option, digits, scale;
            // The reference is read into a copy, which replaces *d only after every field and the
            // control string have been read.
            Descriptor tmp = *d;
            if (!be16(c, &v) || !read_reference(c, true, &tmp) || !be16(c, &length) || !byte(c, &option) ||
                !byte(c, &digits) || !byte(c, &scale))
                return kBad;
            const uint32_t total = v & 0x1FFF;
            // total below 6 is rejected, so total - 6, the control string's length, cannot wrap:
            // total 10 takes 4 bytes.
            if (total < 6 || length == 0) return kBad;
            const uint8_t* at;
            if (!take(c, total - 6, &at)) return kBad;
            *d = tmp;
            d->kind = f;
            d->length = static_cast<int32_t>(length);
            d->digits = digits;
            d->scale = static_cast<int32_t>(scale & 127) - 44;
            d->inline_bytes = at;
            d->inline_length = total - 6;
            // A loader call still consumes the reference bytes but drops the reference.
            if (loader) d->has_reference = false;
            return scan_edited(option, d);
        }
        case 3: {
            uint32_t m, sb;
            if (!byte(c, &m) || !byte(c, &sb)) return kBad;
            // A class-3 literal has one inline byte per digit, 1 to 38 of them.
            if (m < 1 || m > 38) return kBad;
            const uint8_t* at;
            if (!take(c, m, &at)) return kBad;
            d->kind = f;
            d->digits = m;
            d->scale = static_cast<int32_t>(sb & 127) - 44;
            d->length = static_cast<int32_t>(m);
            d->inline_bytes = at;
            d->inline_length = m;
            return 0;
        }
        case 6: {
            uint32_t m;
            // A binary literal of 1 to 8 bytes always gets kind 0x02.
            if (!byte(c, &m) || m < 1 || m > 8) return kBad;
            const uint8_t* at;
            if (!take(c, m, &at)) return kBad;
            d->kind = 0x02;
            d->length = static_cast<int32_t>(m);
            d->digits = kDigitsThatFit[m];
            d->inline_bytes = at;
            d->inline_length = m;
            return 0;
        }
        default:  // 7: only a reference, kind and length are the caller's
            // kCheck chooses the two-byte reference form.
            if (!read_reference(c, (control & ctl::kCheck) != 0, d)) return kBad;
            return 0;
    }
}

int decode_short(Cursor& c, uint32_t cls, uint32_t control, const DecodeEnv& env, Descriptor* d) {
    const bool loader = (control & ctl::kLoaderCall) == ctl::kLoaderCall;
    uint32_t f;
    // Class 7 in the short form is only a reference and has no type byte.
    if (cls == 7) return read_reference(c, (control & ctl::kCheck) != 0, d) ? 0 : kBad;
    if (!byte(c, &f)) return kBad;
    const uint32_t ebcdic_bit = env.ebcdic ? 0x20 : 0;
    switch (cls) {
        case 0:
        case 4:
        case 5: {
            // The low 5 bits hold the length less 1; with bit 0x80 set they become the high part
            // and the next byte the low 8 bits: f 0x81 and e 0x10 give 0x110, 273 bytes. The
            // largest value, 8191, marks a current-parameter length below.
            uint32_t length_less_1 = f & 31;
            if (f & 0x80) {
                uint32_t e;
                if (!byte(c, &e)) return kBad;
                length_less_1 = (length_less_1 << 8) | e;
            }
            const bool literal = (f & 0x40) != 0;
            if (literal) {
                if (cls != 0 || loader) return kBad;
                // Bit 0x20 and EBCDIC pick one of 31, 60, 63 or 92, which normalise_kind turns
                // into 0x9A, 0x9B, 0xBA or 0xBB.
                const uint32_t raw = 31 + ((f & 0x20) ? 29 : 0) + (env.ebcdic ? 32 : 0);
                const uint32_t length = length_less_1 + 1;
                const uint8_t* at;
                if (!take(c, length, &at)) return kBad;
                d->kind = normalise_kind(raw);
                d->length = static_cast<int32_t>(length);
                d->inline_bytes = at;
                d->inline_length = length;
                return 0;
            }
            // Class 5 becomes 0x8F through 47, class 0 becomes 0x18 or 0x38 through 25 or 57.
            if (cls == 5)
                d->kind = normalise_kind(47);
            else if (cls == 4)
                d->kind = 0x10 | ebcdic_bit;
            else
                d->kind = normalise_kind(25 + (env.ebcdic ? 32 : 0));
            if (length_less_1 == 8191)
                d->current_param = true;
            else
                d->length = static_cast<int32_t>(length_less_1 + 1);
            // For a data item, bit 0x20 of f selects the two-byte reference.
            if (!loader && !read_reference(c, (f & 0x20) != 0, d)) return kBad;
            return 0;
        }
        case 1:
        case 3: {
            // f & 31 is the digit count less 1. From 18 on, byte g (when present) holds a 2-bit scale code (scale
            // word 5 less it: 15 to 18 decimal places) and three digit bits instead of the 5-bit scale code: the
            // count less 1 is then (f & 31) - 18 plus those bits, as the operand-skip rule counts a literal's bytes.
            const uint32_t n = f & 31;
            // Without byte g the type is 0 (kind 0x12) and the scale stays 20. With g, for n 20
            // and g 0b00101101: type 1, digits 20 - 18 + 3 + 1 = 6, scale 5 - 1 = 4; below 18 the
            // scale is 37 less g's low 5 bits.
            d->digits = n + 1;
            uint32_t type = 0;
            d->scale = 20;
            if (f & 0x80) {
                uint32_t g;
                if (!byte(c, &g)) return kBad;
                type = (g >> 5) & 7;
                if (n >= 18) {
                    d->digits = n - 18 + ((g >> 2) & 7) + 1;
                    d->scale = 5 - static_cast<int32_t>(g & 3);
                } else {
                    d->scale = 37 - static_cast<int32_t>(g & 31);
                }
            }
            // A class-3 literal may only be of type 0 or 1, kinds 0x12 and 0x10.
            if (cls == 3 && type > 1) return kBad;
            uint8_t kind = kShortTypeKind[type];
            // The EBCDIC bit goes only onto display kinds; packed and binary kinds keep their
            // values.
            if (is_display_numeric(kind)) kind |= static_cast<uint8_t>(ebcdic_bit);
            d->kind = kind;
            if (cls == 3) {
                const uint8_t* at;
                if (!take(c, d->digits, &at)) return kBad;
                d->length = static_cast<int32_t>(d->digits);
                d->inline_bytes = at;
                d->inline_length = d->digits;
                return 0;
            }
            // The short form always sizes an item with size class 0.
            d->length = static_cast<int32_t>(numeric_size(kind, d->digits, 0));
            if (d->length == 0) return kBad;
            if (!loader && !read_reference(c, (f & 0x20) != 0, d)) return kBad;
            return 0;
        }
        case 2: {
            // f's low 5 bits count three bytes more than the control string, so values below 3 are
            // rejected. Bit 0x40 then selects kind 0x13 over 0x11.
            if ((f & 31) < 3) return kBad;
            const uint32_t controls = (f & 31) - 3;
            uint32_t length, option, digits, scale;
            if (!byte(c, &length) || !byte(c, &option) || !byte(c, &digits) || !byte(c, &scale)) return kBad;
            const uint8_t* at;
            if (length == 0 || !take(c, controls, &at)) return kBad;
            d->kind = ((f & 0x40) ? 0x13 : 0x11) | ebcdic_bit;
            d->length = static_cast<int32_t>(length);
            d->digits = digits;
            d->scale = static_cast<int32_t>(scale & 127) - 44;
            d->inline_bytes = at;
            d->inline_length = controls;
            if (!loader && !read_reference(c, (f & 0x20) != 0, d)) return kBad;
            return scan_edited(option, d);
        }
        default: {  // 6: the byte is the value's length less one
            // f of 0 to 7 gives 1 to 8 bytes, the same range as the long form's class 6.
            if (f > 7) return kBad;
            const uint32_t m = f + 1;
            const uint8_t* at;
            if (!take(c, m, &at)) return kBad;
            d->kind = 0x02;
            d->length = static_cast<int32_t>(m);
            d->digits = kDigitsThatFit[m];
            d->inline_bytes = at;
            d->inline_length = m;
            return 0;
        }
    }
}

}  // namespace

// The first byte's top bits give how many bytes follow: below 0x80 none (7 bits), up to 0xBF one
// (14 bits), up to 0xDF two (21 bits), up to 0xEF three (28 bits). From 0xF0 the whole first byte
// and three more form 32 bits, which may turn negative in the cast. 0x81 0x02 gives 258. On short
// input the cursor does not move.
bool read_count(Cursor& c, int32_t* value) {
    if (c.left() < 1) return false;
    const uint8_t b = c.p[0];
    size_t more;
    uint32_t v;
    if (b < 0x80) {
        more = 0;
        v = b;
    } else if (b < 0xC0) {
        more = 1;
        v = b & 0x3F;
    } else if (b < 0xE0) {
        more = 2;
        v = b & 0x1F;
    } else if (b < 0xF0) {
        more = 3;
        v = b & 0x0F;
    } else {
        more = 3;
        v = b;
    }
    if (c.left() < 1 + more) return false;
    for (size_t i = 1; i <= more; ++i) v = (v << 8) | c.p[i];
    c.p += 1 + more;
    *value = static_cast<int32_t>(v);
    return true;
}

EditScan scan_edit_string(const uint8_t* bytes, uint32_t count, uint32_t options) {
    EditScan scan{};
    bool point = false;
    uint32_t floating = 0;
    // The string is walked right to left, each byte's low nibble plus 1 being its repeat count.
    // Decimals are the digits counted when the rightmost point symbol (10 or 14) is met: bytes
    // 0x42 0xA0 0x41 give 2 digits, then the point (decimals 2), then 3 more, so digits 5 and
    // decimals 2.
    for (uint32_t i = count; i-- > 0;) {
        const uint32_t op = bytes[i] >> 4;
        const uint32_t n = (bytes[i] & 0x0F) + 1u;
        scan.classes |= kEditSymbolClass[op];
        switch (op) {
            case 4:
            case 6:
            case 13:
                scan.digits += n;
                break;
            case 5:
            case 2:
            case 1: {
                const uint32_t floats = op == 5 ? 0x08 : op == 2 ? 0x10 : 0x20;
                // Symbols 5, 2 and 1 count as digits only when their option bit (0x08, 0x10, 0x20)
                // is set.
                if (options & floats) {
                    scan.digits += n;
                    floating += n;
                }
                break;
            }
            case 10:
            case 14:
                if (!point) scan.decimals = scan.digits;
                point = true;
                break;
            default:
                break;
        }
    }
    // When any floating symbol was counted, the total is one less than the positions counted.
    if (floating) scan.digits -= 1;
    return scan;
}

DecodeEnv decode_env(const LoadRecord* record) {
    DecodeEnv env{};
    // With no record every option is off.
    if (!record) return env;
    env.long_form_default = (record->entry_area.options & kOptLevel4) != 0;
    env.ebcdic = (record->option_word & 0x80) != 0;
    env.data_check = (record->option_word & 0x10000) != 0;
    return env;
}

int decode_descriptor(Cursor& c, uint32_t control, const DecodeEnv& env, Descriptor* out) {
    Descriptor d{};
    d.scale = 20;
    d.reference = kRefNone;
    const uint32_t cls = control & ctl::kClassMask;
    bool long_form;
    // kFormGiven makes kLongForm decide alone; otherwise either the record's default or kLongForm
    // selects the long form.
    if (control & ctl::kFormGiven)
        long_form = (control & ctl::kLongForm) != 0;
    else
        long_form = env.long_form_default || (control & ctl::kLongForm) != 0;
    // Decoding works on a copy of the cursor and a local descriptor; c and *out change only on
    // success, so a failed decode leaves both as they were.
    Cursor work = c;
    const int error = long_form ? decode_long(work, cls, control, env, &d) : decode_short(work, cls, control, env, &d);
    if (error) return error;
    if ((control & ctl::kCountDigits) && cls == 3 && d.inline_bytes) {
        uint32_t significant = d.digits;
        // Leading bytes whose low nibble is 0 are dropped from the count, but the last byte is
        // never dropped: 4 bytes with 2 leading zeros give 2 digits, and all zeros still give 1.
        for (uint32_t i = 0; i + 1 < d.inline_length && (d.inline_bytes[i] & 0x0F) == 0; ++i) --significant;
        d.digits = significant;
    }
    // The mark needs the record's data check, the caller's kCheck and a display numeric kind; a
    // class-7 reference is never marked.
    if (env.data_check && (control & ctl::kCheck) && cls != 7 && is_display_numeric(static_cast<uint8_t>(d.kind)))
        d.kind |= kKindDataChecked;
    c = work;
    *out = d;
    return 0;
}

uint32_t numeric_size(uint8_t kind, uint32_t digits, uint32_t size_class) {
    if (digits < 1 || digits > 38) return 0;
    if (is_binary(kind)) {
        switch (size_class) {
            case 0:
                return (kind & 2) ? kBinarySizeUnsigned[digits] : kBinarySizeSigned[digits];
            case 1:
                return kBinarySizeNative[digits];
            case 2:
                for (uint32_t size = 1; size <= 16; ++size)
                    if (kDigitsThatFit[size] >= digits) return size;
                return 0;
            default:
                return 0;
        }
    }
    // Kinds 0x08 and 0x09 take a fixed 4 or 8 bytes, though their digits must still lie in 1 to
    // 38.
    if (kind == 0x08) return 4;
    if (kind == 0x09) return 8;
    // Packed: 5 digits take 3 bytes, 6 digits take 4.
    if (is_packed(kind)) return digits / 2 + 1;
    if (is_display_numeric(kind)) {
        const uint8_t base = kind & ~0x20;
        // Kinds 0x14 and 0x16, in either form, take one byte more than their digits.
        return digits + ((base == 0x14 || base == 0x16) ? 1 : 0);
    }
    return 0;
}

// Only the short form's raw codes are mapped; any other value, a kind already, passes through
// unchanged.
uint32_t normalise_kind(uint32_t kind) {
    switch (kind) {
        case 25:
            return 0x18;
        case 57:
            return 0x38;
        case 31:
            return 0x9A;
        case 63:
            return 0xBA;
        case 60:
            return 0x9B;
        case 92:
            return 0xBB;
        case 47:
            return 0x8F;
        default:
            return kind;
    }
}

bool fixed_reference(const LoadRecord* record, uint32_t reference) {
    if (reference == kRefNone) return true;
    const LoadRecord::DataArea& d = record->data;
    // With own_first 0 the parameter range starts at indirect_first.
    const uint32_t param_first = d.own_first ? d.own_first : d.indirect_first;
    if (reference >= param_first && reference < d.own_end) return true;
    if (reference >= d.shared_first && reference < d.shared_end) return true;
    // Besides kRefNone and the two ranges above, anything outside the indirect range is fixed, so
    // false comes only for indirect references in neither range.
    return reference < d.indirect_first || reference >= d.indirect_end;
}

// Returns 0 only when every byte is the space, 0x40 when the kind has bit 0x20 and 0x20 otherwise;
// a kind without bits 0x30, or a null address with a non-zero length, gives 1. A zero length gives
// 0.
int all_space(const RtOperandArea& area) {
    const uint32_t kind = area.kind;
    if (!(kind & 0x30)) return 1;
    const uint8_t space = (kind & 0x20) ? 0x40 : 0x20;
    const auto* p = static_cast<const uint8_t*>(rt_ptr(area.address));
    if (!p && area.length) return 1;
    for (uint32_t i = 0; i < area.length; ++i)
        if (p[i] != space) return 1;
    return 0;
}

int reserved_name(std::string_view name) {
    // The match is exact and case-sensitive.
    return name == "EXTFH" || name == "_SORT" || name == "EXTERNL" ? 1 : 0;
}

int number_text(uint32_t value, char out[4]) {
    // Values below 128 become three zero-padded digits, 7 giving "007" and 3; any other value
    // becomes one character of its low 8 bits and the result is 2.
    if (value < 128) {
        out[0] = static_cast<char>('0' + value / 100);
        out[1] = static_cast<char>('0' + value / 10 % 10);
        out[2] = static_cast<char>('0' + value % 10);
        out[3] = '\0';
        return 3;
    }
    out[0] = static_cast<char>(value & 0xFF);
    out[1] = '\0';
    return 2;
}

}  // namespace zolvm

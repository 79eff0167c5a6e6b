// FRMTDIO: one field of a record shown as text, edited keystroke by keystroke and stored back (layout.h names
// the 97-byte parameter block; docs/record-layout.md gives the display forms).
//
// The block's buffers (display, two hex lines, the field's bytes) are handles of the process handle table; each
// is resolved with the size the call needs, and a call whose buffer does not resolve answers 6 and touches
// nothing. Numbers are shown as an optional sign, the integer digits, and a point with the decimals; text as it
// stands. The hex lines show the field's bytes as two rows of hex digits (high halves, then low halves).
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/byteorder.h"
#include "base/handles.h"
#include "fileprogs/fcd.h"
#include "fileprogs/fileprogs.h"
#include "fileprogs/layout.h"

namespace zv::fileprogs {
namespace {

namespace L = zv::layout;

// One field as a call describes it: its shape from the parameter block and its buffers resolved
// from their handles. FRMTDIO answers before use when `data` is null, `display` is null only when
// `width` is 0, and the hex rows are used only when both are present.
struct Field {
    std::uint8_t category = 0;
    unsigned int_digits = 0, dec_digits = 0;
    bool is_signed = false;
    std::size_t length = 0, width = 0;
    std::uint8_t* data = nullptr;
    std::uint8_t* display = nullptr;
    std::uint8_t* hex1 = nullptr;
    std::uint8_t* hex2 = nullptr;
};

// Loads the handle stored at offset `at` and resolves it for `n` bytes; a null handle gives
// nullptr, and a size of 0 is asked for as one byte.
void* resolve(const std::uint8_t* params, std::size_t at, std::size_t n) {
    const base::Handle h = base::load_le32(params + at);
    if (h == base::kNullHandle) return nullptr;
    return base::HandleTable::process().resolve_sized(h, n == 0 ? 1 : n, fcd::kBufferKind);
}

// Indexed by a half byte to show it; accept_key maps a typed digit back to its value with strchr,
// which also matches the terminating NUL, so that caller refuses a zero character first.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of a numeric field as its sign and exactly int + dec digits; false when the bytes do not hold a
// valid value. Digits are kept as text: a field may hold 31 of them, more than any machine number.
bool decode(const Field& f, bool& negative, std::string& digits) {
    const std::uint8_t* d = f.data;
    const std::size_t want = f.int_digits + f.dec_digits;
    negative = false;
    digits.clear();
    switch (f.category) {
        case L::kDisplay:
            // Display digits: each byte's low half is the digit and its zone must be 3 or F. Zone
            // 7 or D marks a negative value and is allowed only in the last byte of a signed
            // field; zone C is allowed in the last byte as positive. Example: bytes 31 32 73 give
            // digits "123", negative.
            for (std::size_t i = 0; i < f.length; ++i) {
                const std::uint8_t digit = d[i] & 0x0F, zone = d[i] >> 4;
                const bool last = i + 1 == f.length;
                if (digit > 9) return false;
                if (zone == 0x7 || zone == 0xD) {
                    if (!last || !f.is_signed) return false;
                    negative = true;
                } else if (zone != 0x3 && zone != 0xF && !(last && zone == 0xC)) {
                    return false;
                }
                digits += static_cast<char>('0' + digit);
            }
            break;
        case L::kPacked: {
            // A packed field holds length * 2 - 1 digit halves and a sign half. Example: length 3
            // gives 5 digits; sign D or B is negative, any other sign from A to F positive.
            for (std::size_t i = 0; i < f.length * 2 - 1; ++i) {
                const std::uint8_t nib = (i % 2 == 0) ? d[i / 2] >> 4 : d[i / 2] & 0x0F;
                if (nib > 9) return false;
                digits += static_cast<char>('0' + nib);
            }
            const std::uint8_t sign = d[f.length - 1] & 0x0F;
            if (sign < 0xA) return false;
            negative = sign == 0xD || sign == 0xB;
            break;
        }
        case L::kBinary: {
            std::uint64_t u = 0;
            // Big-endian bytes. A signed value with its top bit set is sign-extended to 64 bits
            // and negated. Example: length 2, bytes FF FE give 0xFFFE, extended and negated to 2,
            // negative.
            for (std::size_t i = 0; i < f.length; ++i) u = (u << 8) | d[i];
            if (f.is_signed && (u >> (f.length * 8 - 1)) & 1) {
                if (f.length < 8) u |= ~std::uint64_t{0} << (f.length * 8);
                negative = true;
                u = ~u + 1;
            }
            digits = std::to_string(u);
            break;
        }
        default: return false;
    }
    // Short digit strings are padded with leading zeros to exactly int + dec digits.
    if (digits.size() < want) digits.insert(0, want - digits.size(), '0');
    // Leading digits beyond the field's own (a packed field's spare half byte, a large binary value) must be 0.
    const std::size_t extra = digits.size() - want;
    if (digits.find_first_not_of('0') < extra) return false;
    digits.erase(0, extra);
    // A zero value is never reported as negative, so "-0" is not shown.
    if (negative && digits.find_first_not_of('0') == std::string::npos) negative = false;
    return true;
}

// Writes a value given as its sign and exactly int + dec digits into a numeric field.
bool encode(const Field& f, bool negative, const std::string& digits) {
    // Expects exactly int + dec digits. For display fields FRMTDIO has required length == digits,
    // so the digits fill the field. A negative value sets zone 7 on the last byte; other bytes
    // stay ASCII digits.
    if (negative && !f.is_signed) return false;
    switch (f.category) {
        case L::kDisplay:
            std::memcpy(f.data, digits.data(), f.length);
            if (negative) f.data[f.length - 1] = static_cast<std::uint8_t>(0x70 | (f.data[f.length - 1] & 0x0F));
            return true;
        case L::kPacked: {
            // The digits are left-padded to length * 2 - 1 halves. Example: 4 digits, length 3,
            // one leading 0. The last low half is the sign: C or D when signed, F when not.
            std::string nibbles(f.length * 2 - 1 - digits.size(), '0');
            nibbles += digits;
            for (std::size_t i = 0; i < f.length; ++i) {
                const auto hi = static_cast<std::uint8_t>(nibbles[2 * i] - '0');
                const std::uint8_t lo = i + 1 == f.length ? (f.is_signed ? (negative ? 0xD : 0xC) : 0xF)
                                                          : static_cast<std::uint8_t>(nibbles[2 * i + 1] - '0');
                f.data[i] = static_cast<std::uint8_t>(hi << 4 | lo);
            }
            return true;
        }
        case L::kBinary: {
            std::uint64_t u = 0;
            for (char c : digits) u = u * 10 + static_cast<std::uint64_t>(c - '0');  // at most 18 digits
            // An unsigned value must fit in length * 8 bits, a signed value's magnitude in length
            // * 8 - 1 bits. Example: length 2 signed allows magnitudes below 32768.
            if (!f.is_signed && f.length < 8 && (u >> (f.length * 8)) != 0) return false;
            if (f.is_signed && f.length < 8 && (u >> (f.length * 8 - 1)) != 0) return false;
            if (negative) u = ~u + 1;
            // Stored big-endian from the last byte back; a negated value is two's complement.
            for (std::size_t i = f.length; i-- > 0; u >>= 8) f.data[i] = static_cast<std::uint8_t>(u & 0xFF);
            return true;
        }
        default: return false;
    }
}

bool is_float(const Field& f) { return f.category == L::kComp1 || f.category == L::kComp2; }

// The display text of the field's value, right-aligned in its width; false when the bytes hold no valid value.
bool format(const Field& f, std::string& text) {
    // Text is shown as its bytes. Floats are read little-endian with 7 or 15 significant digits,
    // and a non-finite value counts as invalid. Numbers become a sign when signed, the integer
    // digits, then a point and the decimals. Example: signed, 3 integer digits, 2 decimals,
    // "00125" negative gives "-001.25".
    char buf[64];
    if (f.category == L::kText || f.category == 0) {
        text.assign(reinterpret_cast<const char*>(f.data), f.length);
        return true;
    }
    if (is_float(f)) {
        const double v = f.category == L::kComp1 ? static_cast<double>(std::bit_cast<float>(base::load_le32(f.data)))
                                                 : std::bit_cast<double>(base::load_le64(f.data));
        if (!std::isfinite(v)) return false;
        std::snprintf(buf, sizeof buf, f.category == L::kComp1 ? "%.7g" : "%.15g", v);
        text = buf;
    } else {
        bool negative = false;
        std::string digits;
        if (!decode(f, negative, digits)) return false;
        text = f.is_signed ? (negative ? "-" : "+") : "";
        text += digits.substr(0, f.int_digits);
        if (f.dec_digits) text += "." + digits.substr(f.int_digits);
    }
    if (text.size() < f.width) text.insert(0, f.width - text.size(), ' ');
    return true;
}

// Parses display text into the field; false (field untouched) when it is not a valid value.
bool parse(const Field& f, const std::uint8_t* display, std::size_t width) {
    // Surrounding spaces are trimmed for numbers. Text takes the display bytes untrimmed, cut to
    // the field's length or padded with spaces.
    std::string t(reinterpret_cast<const char*>(display), width);
    const auto b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
    if (f.category == L::kText || f.category == 0) {
        std::memset(f.data, ' ', f.length);
        std::memcpy(f.data, display, std::min(width, f.length));
        return true;
    }
    if (is_float(f)) {
        if (t.empty()) t = "0";
        char* end = nullptr;
        errno = 0;
        // The whole trimmed text must be consumed, and a float field refuses any value beyond the
        // largest float.
        const double v = std::strtod(t.c_str(), &end);
        if (*end || errno == ERANGE || !std::isfinite(v)) return false;
        if (f.category == L::kComp1) {
            if (std::fabs(v) > 3.4028234663852886e38) return false;
            base::store_le32(f.data, std::bit_cast<std::uint32_t>(static_cast<float>(v)));
        } else {
            base::store_le64(f.data, std::bit_cast<std::uint64_t>(v));
        }
        return true;
    }
    // Numbers accept one optional sign, digits and at most one point. Leading integer zeros are
    // dropped before the length checks. Example: 3 integer and 2 decimal digits, " -12.5 " becomes
    // ints "012" and decs "50", encoded as negative "01250".
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    std::string ints, decs;
    bool point = false;
    for (; i < t.size(); ++i) {
        if (t[i] == '.' && !point) point = true;
        else if (t[i] >= '0' && t[i] <= '9') (point ? decs : ints) += t[i];
        else return false;
    }
    while (ints.size() > 1 && ints[0] == '0') ints.erase(0, 1);
    if (decs.size() > f.dec_digits || (ints != "0" && ints.size() > f.int_digits)) return false;
    decs.resize(f.dec_digits, '0');
    if (ints.size() < f.int_digits) ints.insert(0, f.int_digits - ints.size(), '0');
    if (ints.size() > f.int_digits) ints.erase(0, ints.size() - f.int_digits);  // a lone "0" with no integer digits
    return encode(f, negative, ints + decs);
}

// The empty value for each kind: spaces for text, all-zero bytes for floats (IEEE zero), and
// positive zero for numbers.
void initial_value(const Field& f) {
    if (f.category == L::kText || f.category == 0) std::memset(f.data, ' ', f.length);
    else if (is_float(f)) std::memset(f.data, 0, f.length);
    else encode(f, false, std::string(f.int_digits + f.dec_digits, '0'));
}

// A value that does not format is shown as `width` asterisks. The hex rows get one column per
// field byte.
void show(const Field& f) {
    std::string text;
    if (!format(f, text)) text.assign(f.width, '*');
    if (f.display) {  // a field shown in no columns has no display buffer
        std::memset(f.display, ' ', f.width);
        std::memcpy(f.display, text.data(), std::min(text.size(), f.width));
    }
    if (f.hex1 && f.hex2) {
        for (std::size_t i = 0; i < f.length; ++i) {
            f.hex1[i] = static_cast<std::uint8_t>(kHexDigits[f.data[i] >> 4]);
            f.hex2[i] = static_cast<std::uint8_t>(kHexDigits[f.data[i] & 0x0F]);
        }
    }
}

// The column counts from 1. Hex editing applies when a hex row is given and both hex buffers
// exist, and then the last column is the field's length rather than the display width.
int accept_key(const Field& f, std::uint8_t* params) {
    const std::uint16_t key = base::load_le16(params + L::kPKeyCode);
    const std::uint8_t ch = params[L::kPKeyChar];
    const std::uint16_t row = base::load_le16(params + L::kPHexRow);
    int column = base::load_le16(params + L::kPColumn);  // from 1
    const bool hex = row >= 1 && f.hex1 && f.hex2;
    const int last = static_cast<int>(hex ? f.length : f.width);
    int result = L::kResultDone;
    switch (key) {
        // At either edge the column is left as it is and the caller is told the cursor leaves the
        // field.
        case L::kKeyLeft:
            if (column <= 1) result = L::kResultLeftField;
            else --column;
            break;
        case L::kKeyRight:
            if (column >= last) result = L::kResultLeftField;
            else ++column;
            break;
        // Not allowed in hex rows. Backspace first moves left. The display after the column shifts
        // one place left and the last column becomes blank. Example: width 5, delete at column 3
        // moves columns 4–5 to 3–4 and blanks 5.
        case L::kKeyBackspace:
        case L::kKeyDelete:
            if (hex || column < 1 || column > last) { result = L::kResultLeftField; break; }
            if (key == L::kKeyBackspace) {
                if (column == 1) { result = L::kResultLeftField; break; }
                --column;
            }
            std::memmove(f.display + column - 1, f.display + column, static_cast<std::size_t>(last - column));
            f.display[last - 1] = ' ';
            break;
        case L::kKeyChar: {
            if (column < 1 || column > last) { result = L::kResultLeftField; break; }
            // Row 1 sets the byte's high half and any other row its low half. The field's bytes
            // change at once, so show redraws the display and both rows.
            if (hex) {
                const char* p = std::strchr(kHexDigits, std::toupper(ch));
                if (!ch || !p) { result = L::kResultNotNumeric; break; }
                const auto nib = static_cast<std::uint8_t>(p - kHexDigits);
                std::uint8_t& b = f.data[column - 1];
                b = row == 1 ? static_cast<std::uint8_t>(nib << 4 | (b & 0x0F)) : static_cast<std::uint8_t>((b & 0xF0) | nib);
                show(f);
            } else {
                // A numeric field accepts only characters its text form can hold; only the display
                // changes until a ToData call parses it.
                const bool numeric = f.category != L::kText && f.category != 0;
                if (numeric && !(std::isdigit(ch) || ch == ' ' || ch == '-' || ch == '+' || ch == '.' ||
                                 (is_float(f) && (ch == 'e' || ch == 'E')))) {
                    result = L::kResultNotNumeric;
                    break;
                }
                f.display[column - 1] = ch;
                if (!numeric) f.data[column - 1] = ch;  // text shows its bytes one for one
            }
            // The column moves on after each character but stops at the last column.
            if (column < last) ++column;
            break;
        }
        default: result = L::kResultNotNumeric;
    }
    // The column is stored back on every key, refused keys included.
    base::store_le16(params + L::kPColumn, static_cast<std::uint16_t>(column));
    return result;
}

}  // namespace
}  // namespace zv::fileprogs

// `code` picks the action. Every answer is also stored in the block's result field, and null
// arguments return -1 without touching anything.
FILEPROGS_C_API int FRMTDIO(const std::int32_t* code, std::uint8_t* params) {
    using namespace zv::fileprogs;
    namespace L = zv::layout;
    namespace fcd = zv::fcd;
    if (!code || !params) return -1;
    auto answer = [&](std::int32_t r) {
        zv::base::store_le32(params + L::kPResult, static_cast<std::uint32_t>(r));
        return static_cast<int>(r);
    };
    Field f;
    f.category = static_cast<std::uint8_t>(zv::base::load_le16(params + L::kPCategory));
    f.int_digits = zv::base::load_le16(params + L::kPIntDigits);
    f.dec_digits = zv::base::load_le16(params + L::kPDecDigits);
    f.is_signed = zv::base::load_le16(params + L::kPSigned) != 0;
    f.length = zv::base::load_le16(params + L::kPFieldLength);
    f.width = zv::base::load_le16(params + L::kPDisplayWidth);
    // Opening a field whose display width is 0 takes the width from the block's other width field.
    if (*code == L::kOpenField && f.width == 0) f.width = zv::base::load_le16(params + L::kPWidth);
    // A numeric field's shape must agree with its length, or its bytes would be read past the field.
    const unsigned digits = f.int_digits + f.dec_digits;
    // Example: packed with 5 digits must be 3 bytes; binary must be 1, 2, 4 or 8 bytes; display
    // must be one byte per digit.
    const bool shape_ok =
        f.length > 0 && digits <= 31 &&
        (f.category == L::kText || f.category == 0 || (f.category == L::kDisplay && f.length == digits && digits) ||
         (f.category == L::kPacked && f.length == digits / 2 + 1) ||
         (f.category == L::kBinary && (f.length == 1 || f.length == 2 || f.length == 4 || f.length == 8)) ||
         (f.category == L::kComp1 && f.length == 4) || (f.category == L::kComp2 && f.length == 8));
    if (!shape_ok) return answer(L::kResultNotNumeric);
    f.data = static_cast<std::uint8_t*>(resolve(params, L::kPData, f.length));
    f.display = static_cast<std::uint8_t*>(resolve(params, L::kPDisplay, f.width));
    f.hex1 = static_cast<std::uint8_t*>(resolve(params, L::kPHex1, f.length));
    f.hex2 = static_cast<std::uint8_t*>(resolve(params, L::kPHex2, f.length));
    // A display buffer is required only when the field is shown in some columns.
    if (!f.data || (!f.display && f.width)) return answer(L::kResultNotNumeric);
    switch (*code) {
        case L::kInitField:
            initial_value(f);
            show(f);
            zv::base::store_le16(params + L::kPColumn, 1);
            return answer(L::kResultDone);
        case L::kOpenField: {
            std::string text;
            // The field is shown even when its bytes are invalid: as asterisks, answered
            // NotNumeric.
            const bool valid = format(f, text);
            show(f);
            return answer(valid ? L::kResultDone : L::kResultNotNumeric);
        }
        case L::kToData:
            // With no display, width is 0 and there is no text to parse.
            if (!f.display) return answer(L::kResultNotNumeric);
            return answer(parse(f, f.display, f.width) ? L::kResultDone : L::kResultNotNumeric);
        case L::kAcceptKey:
            return answer(accept_key(f, params));
        default:
            return answer(L::kResultNotNumeric);
    }
}

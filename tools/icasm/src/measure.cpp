// Instruction and operand lengths by the skip rules of the opcode loop, and the EBCDIC table.
//
// These are the rules an interpreter uses to step over code it does not execute. The builder's tests measure
// every instruction it emits with them, so an encoding that disagrees with the skip rules cannot go unnoticed.
#include <array>

#include "icasm/builder.h"

namespace zv::icasm {
namespace {

// A read cursor over code that reports running past the end instead of reading beyond it.
class Cursor {
public:
    Cursor(std::span<const std::uint8_t> code, std::size_t pos) : code_(code), pos_(pos) {}
    bool ok() const { return ok_; }
    std::size_t pos() const { return pos_; }
    // Out-of-range reads clear ok_ and yield 0. Nothing sets ok_ back, so a caller can chain reads
    // and advances and check ok() once at the end.
    std::uint8_t peek(std::size_t ahead = 0) {
        if (pos_ + ahead >= code_.size()) {
            ok_ = false;
            return 0;
        }
        return code_[pos_ + ahead];
    }
    std::uint8_t next() {
        std::uint8_t b = peek();
        if (ok_) ++pos_;
        return b;
    }
    // Landing exactly on code_.size() is allowed, since an instruction may end at the end of the
    // code; anything further fails without moving.
    void advance(std::size_t n) {
        if (pos_ + n > code_.size())
            ok_ = false;
        else
            pos_ += n;
    }
    // The variable-length count form.
    std::int64_t count() {
        std::uint8_t b = next();
        std::uint32_t v = b;
        // The lead byte fixes how many bytes follow: below 0x80 none, 0x80-0xBF one, 0xC0-0xDF
        // two, 0xE0 and up three. For example, 0x81 0x23 gives 0x123.
        int more = b < 0x80 ? 0 : b < 0xC0 ? 1 : b < 0xE0 ? 2 : 3;
        // The prefix bits are masked off, but lead bytes 0xF0-0xFF keep all eight bits. With three
        // more bytes the int32 cast then makes the value negative, so FF FF FF FE reads as -2,
        // matching encode_count's form for values at or above 0xF0000000.
        if (b >= 0x80 && b < 0xC0)
            v = b & 0x3F;
        else if (b >= 0xC0 && b < 0xE0)
            v = b & 0x1F;
        else if (b >= 0xE0 && b < 0xF0)
            v = b & 0x0F;
        for (int i = 0; i < more; ++i) v = (v << 8) | next();
        return static_cast<std::int32_t>(v);
    }
    // Measures the operand with operand_length from the current position. An operand that cannot
    // be measured fails the cursor and leaves pos_ where it was.
    bool skip_operand(int k, Form form) {
        auto n = operand_length(code_, pos_, k, form);
        if (!n) {
            ok_ = false;
            return false;
        }
        pos_ += *n;
        return true;
    }

private:
    std::span<const std::uint8_t> code_;
    std::size_t pos_;
    bool ok_ = true;
};

// Skip code 3: up to three further bytes announced by the top bits of b.
void skip_by_top_bits(Cursor& c, std::uint8_t b) {
    // Each of 0x80, 0x40 and 0x20 adds one byte, but a bit counts only while all higher ones are
    // set, so 0xC5 skips two bytes and 0x60 none; this is the count form's extra-byte rule.
    if (b & 0x80) {
        c.advance(1);
        if (b & 0x40) {
            c.advance(1);
            if (b & 0x20) c.advance(1);
        }
    }
}

// Skip code 3 where b is the next byte (a count) rather than a byte already read.
void skip_count_rule(Cursor& c) {
    std::uint8_t b = c.next();
    skip_by_top_bits(c, b);
}

// Sub-codes above 22 are unmeasurable, and the check keeps sub a valid index into
// kA7SubcodeLength. Sub-codes 6 and 12-16 first step over their reference or operand, then every
// accepted sub-code adds its fixed length from that table.
bool skip_a7(Cursor& c, Form form) {
    std::uint8_t sub = c.next();
    if (sub > 22) return false;
    switch (sub) {
        case 6:
            c.advance(2);
            break;  // runs in skip mode too: its operand is a two-byte reference
        case 12:
            c.skip_operand(0, form);
            break;
        case 13:
        case 14:
            c.skip_operand(1, form);
            break;
        case 15:
        case 16:
            c.skip_operand(3, form);
            break;
        default:
            break;
    }
    c.advance(static_cast<std::size_t>(kA7SubcodeLength[sub]));
    return true;
}

// The top two bits choose the rule. With 10, a kind-0 operand comes first when 0x20 or 0x04 is
// set, and 0x04 ends there; otherwise, as 0x40 is clear, one more byte follows. With 11 only the
// top-bits rule applies, giving two or three bytes. Below 0x80, bits 0x1E equal to 0x10 mean two
// fixed bytes, and otherwise the low three bits name an operand kind, with 7 adding nothing.
void skip_e4(Cursor& c, Form form) {
    std::uint8_t b = c.next();
    switch (b >> 6) {
        case 2:
            if (b & 0x24) {
                c.skip_operand(0, form);
                if (b & 0x04) return;
            }
            skip_by_top_bits(c, b);
            return;
        case 3:
            skip_by_top_bits(c, b);
            return;
        default:
            if ((b & 0x1E) == 0x10)
                c.advance(2);
            else if ((b & 7) <= 6)
                c.skip_operand(b & 7, form);
            return;
    }
}

// This returns nothing, so every sub-code is accepted; those above 18, and 8, 9, 13, 14 and 15,
// add no bytes beyond the sub-code itself.
void skip_e5(Cursor& c, Form form) {
    std::uint8_t sub = c.next();
    if (sub > 18) return;
    switch (sub) {
        case 0:
        case 10:
        case 11:
            c.count();
            return;
        case 1:
        case 2:
        case 3:
        case 4:
        case 16:
        case 17:
        case 18:
            c.skip_operand(0, form);
            return;
        case 5:
        case 6:
        case 7:
            c.skip_operand(6, form);
            return;
        case 12:
            c.skip_operand(1, form);
            return;
        default:
            return;
    }
}

// Sub-codes 0-5 take two bytes and 6-9 a kind-2 operand. Sub-codes 10 and 11 take a length byte
// followed by that many bytes plus one, so length 3 gives five bytes in all. Sub-code 12 takes a
// kind-0 operand, and 13 and up are rejected.
bool skip_f0(Cursor& c, Form form) {
    std::uint8_t sub = c.next();
    if (sub < 6)
        c.advance(2);
    else if (sub <= 9)
        c.skip_operand(2, form);
    else if (sub <= 11)
        c.advance(static_cast<std::size_t>(c.next()) + 1);
    else if (sub == 12)
        c.skip_operand(0, form);
    else
        return false;
    return true;
}

// Runs the skip codes 0-22 held by descriptors with neither the 0x8000 nor the 0x4000 flag. Codes
// 0 and 1 read a byte whose bits 3-5, plus 2 or 3, count the bytes after it, so 0x18 under code 0
// means five more. Codes 7-13 are the opcode alone.
bool skip_by_code(Cursor& c, std::uint16_t code, Form form) {
    switch (code) {
        case 0:
            c.advance(((c.next() >> 3) & 7) + 2);
            return true;
        case 1:
            c.advance(((c.next() >> 3) & 7) + 3);
            return true;
        case 2:
            c.skip_operand(1, form);
            skip_count_rule(c);
            return true;
        case 3:
            skip_count_rule(c);
            return true;
        case 4:
            c.advance((c.next() >> 7) + 1);
            return true;
        case 5:
            return skip_a7(c, form);
        case 6:
            c.advance(1);
            c.skip_operand(0, form);
            return true;
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
            return true;
        case 14:
            c.skip_operand(0, form);
            return true;
        case 15:
            // Two fixed bytes, then a count byte n and n two-byte entries: n = 3 gives 2 + 1 + 6 =
            // 9 bytes.
            c.advance(2);
            c.advance(2 * static_cast<std::size_t>(c.next()));
            return true;
        case 16:
            c.skip_operand(0, form);
            c.advance(2 * static_cast<std::size_t>(c.next()));
            return true;
        case 17: {
            c.skip_operand(1, form);
            std::int64_t n = c.count();
            // A negative count can only come from a lead byte 0xF0-0xFF; rejecting it keeps the
            // size_t cast from turning it into a huge advance.
            if (n < 0) return false;
            c.advance(2 * static_cast<std::size_t>(n));
            return true;
        }
        case 18:
            c.advance(1);
            c.advance(2 * static_cast<std::size_t>(c.next()));
            return true;
        case 19:
            skip_e4(c, form);
            return true;
        case 20:
            skip_e5(c, form);
            return true;
        case 21: {
            std::int64_t n = c.count();
            if (n < 0) return false;
            c.advance(static_cast<std::size_t>(n));
            return true;
        }
        case 22:
            return skip_f0(c, form);
        default:
            return false;
    }
}

// clang-format off
constexpr std::array<std::uint8_t, 256> kToEbcdic = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xBA, 0xE0, 0xBB, 0xB0, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0xA1, 0x07,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x15, 0x06, 0x17, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x09, 0x0A, 0x1B,
    0x30, 0x31, 0x1A, 0x33, 0x34, 0x35, 0x36, 0x08, 0x38, 0x39, 0x3A, 0x3B, 0x04, 0x14, 0x3E, 0xFF,
    0x41, 0xAA, 0x4A, 0xB1, 0x9F, 0xB2, 0x6A, 0xB5, 0xBD, 0xB4, 0x9A, 0x8A, 0x5F, 0xCA, 0xAF, 0xBC,
    0x90, 0x8F, 0xEA, 0xFA, 0xBE, 0xA0, 0xB6, 0xB3, 0x9D, 0xDA, 0x9B, 0x8B, 0xB7, 0xB8, 0xB9, 0xAB,
    0x64, 0x65, 0x62, 0x66, 0x63, 0x67, 0x9E, 0x68, 0x74, 0x71, 0x72, 0x73, 0x78, 0x75, 0x76, 0x77,
    0xAC, 0x69, 0xED, 0xEE, 0xEB, 0xEF, 0xEC, 0xBF, 0x80, 0xFD, 0xFE, 0xFB, 0xFC, 0xAD, 0xAE, 0x59,
    0x44, 0x45, 0x42, 0x46, 0x43, 0x47, 0x9C, 0x48, 0x54, 0x51, 0x52, 0x53, 0x58, 0x55, 0x56, 0x57,
    0x8C, 0x49, 0xCD, 0xCE, 0xCB, 0xCF, 0xCC, 0xE1, 0x70, 0xDD, 0xDE, 0xDB, 0xDC, 0x8D, 0x8E, 0xDF,
};
// clang-format on

constexpr std::array<std::uint8_t, 256> invert(const std::array<std::uint8_t, 256>& t) {
    // Each kToEbcdic value receives its index, so a value listed twice keeps the later index, and
    // one never listed maps to 0.
    std::array<std::uint8_t, 256> r{};
    for (std::size_t i = 0; i < 256; ++i) r[t[i]] = static_cast<std::uint8_t>(i);
    return r;
}
constexpr std::array<std::uint8_t, 256> kFromEbcdic = invert(kToEbcdic);

}  // namespace

// Returns the operand's size from pos, counting its flag or length byte. In the long form every
// kind but 6 starts with a flag byte f. After f, kind 1 takes 4 bytes, kind 2 the low 13 bits of v
// plus 3, and kind 3 the next byte's low six bits plus 2; kind 6 is a length byte covering itself
// plus that many.
std::optional<std::size_t> operand_length(std::span<const std::uint8_t> code, std::size_t pos, int k, Form form) {
    Cursor c(code, pos);
    if (form == Form::Long) {
        std::size_t len = 0;
        std::uint8_t f = 0;
        if (k != 6) f = c.next();
        if (!c.ok()) return std::nullopt;
        switch (k) {
            case 0:
            case 4:
            case 5: {
                // v is only peeked, and len counts from after f. With f = 0x9A and v = 4 the
                // operand takes 5 bytes; bit 0x8000 of v adds two more.
                std::uint32_t v = (static_cast<std::uint32_t>(c.peek(0)) << 8) | c.peek(1);
                len = ((f & 0x30) != 0 && (f & 0x8E) == 0x8A) ? v + 1 : 2;
                if (v & 0x8000) len += 2;
                break;
            }
            case 1:
                len = 4;
                break;
            case 2: {
                std::uint32_t v = (static_cast<std::uint32_t>(c.peek(0)) << 8) | c.peek(1);
                len = (v & 0x1FFF) + 3;
                break;
            }
            case 3:
                len = (c.peek() & 63u) + 2;
                break;
            case 6:
                len = static_cast<std::size_t>(c.peek()) + 1;
                break;
            default:
                return std::nullopt;
        }
        c.advance(len & 0xFF);
    } else {
        // In the short form, f's low five bits n carry a length. Kinds 0, 4 and 5 with 0x40 set
        // take n+1 bytes, where 0x80 widens n by the next byte (0xC1 0x02 gives 0x103). Without
        // 0x40, as always for kind 1, they take one byte plus one each for 0x80 and 0x20.
        std::uint8_t f = c.next();
        std::size_t n = f & 31u;
        switch (k) {
            case 0:
            case 4:
            case 5:
                if (f & 0x40) {
                    if (f & 0x80) n = (n << 8) + c.next();
                    c.advance(n + 1);
                } else {
                    c.advance((f & 0x80 ? 1 : 0) + (f & 0x20 ? 1 : 0) + 1);
                }
                break;
            case 1:
                c.advance((f & 0x80 ? 1 : 0) + (f & 0x20 ? 1 : 0) + 1);
                break;
            case 2:
                c.advance(n + 1 + (f & 0x20 ? 1 : 0) + 1);
                break;
            case 6:
                c.advance(static_cast<std::size_t>(f) + 1);
                break;
            case 3:
            case 7:
                // With 0x80 a second byte g follows, and an n of 18 or more is rebased with g's
                // bits 2-4: n = 20 and g = 0x0C give 5, so six bytes follow g.
                if (f & 0x80) {
                    std::uint8_t g = c.next();
                    if (n >= 18) n = n - 18 + ((g >> 2) & 7u);
                }
                c.advance(n + 1);
                break;
            default:
                return std::nullopt;
        }
    }
    if (!c.ok()) return std::nullopt;
    return c.pos() - pos;
}

// 0xD8 and 0xD9 are unused in the table and are measured here as one byte and as the opcode plus
// two. A 0x8000 descriptor holds two operand kinds: bits 8-10, enabled by 0x0800, and bits 0-2,
// enabled by 0x0008. So 0x8B19 means a kind-3 and then a kind-1 operand. With 0x4000, the low
// three bits count fixed bytes, so 0x4003 is the opcode plus three.
std::optional<std::size_t> instruction_length(std::span<const std::uint8_t> code, std::size_t pos, Form form) {
    if (pos >= code.size()) return std::nullopt;
    Cursor c(code, pos);
    std::uint8_t opcode = c.next();
    if (opcode == 0xD8) return 1;
    if (opcode == 0xD9) {
        c.advance(2);
        return c.ok() ? std::optional<std::size_t>(c.pos() - pos) : std::nullopt;
    }
    std::uint16_t d = opcode_descriptor(opcode);
    if (d & 0x8000) {
        if (d & 0x0800) c.skip_operand((d >> 8) & 7, form);
        if (d & 0x0008) c.skip_operand(d & 7, form);
    } else if (d & 0x4000) {
        c.advance(d & 7u);
    } else if (d == kUnusedOpcode || !skip_by_code(c, d, form)) {
        return std::nullopt;
    }
    // Failures inside advance and skip_operand surface here, so a truncated instruction gives
    // nullopt rather than a partial length.
    if (!c.ok()) return std::nullopt;
    return c.pos() - pos;
}

std::uint8_t to_ebcdic(std::uint8_t latin1) {
    return kToEbcdic[latin1];
}
std::uint8_t from_ebcdic(std::uint8_t ebcdic) {
    return kFromEbcdic[ebcdic];
}

}  // namespace zv::icasm

// Packed decimal, the form in which a database's DECIMAL travels between its client library and a program (or a
// driver): two decimal digits a byte, high half first, and the sign in the low half of the last byte, so that
// `bytes` bytes hold 2 x bytes - 1 digits. One copy of the rule for the client stand-in and the driver alike.
//
// Both directions are exact, digit by digit on text: a double would lose the digits past its fifteenth.
// Packing reads a number's text (blanks around it, an optional sign, digits with at most one point, an optional
// exponent), cuts the places past the scale (toward zero, as the server stores them) and refuses a value with
// more digits than the precision. Unpacking refuses a digit half above 9 and a sign half that is no sign.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::base::packed {

// The bytes a packed decimal of `precision` digits takes.
constexpr int bytesFor(int precision) { return precision / 2 + 1; }

// The sign halves: 0xC (also 0xA, 0xE, 0xF) plus, 0xD (also 0xB) minus; packing writes 0xC and 0xD.
constexpr unsigned char kPlus = 0xC, kMinus = 0xD;

namespace detail {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number's digits with the point moved to the right end: `digits` x 10^-places; nullopt for text that is
// no number. An exponent beyond what any precision can hold is refused rather than spelled out.
struct Parsed {
    bool negative = false;
    std::string digits;
    long places = 0;
};
inline std::optional<Parsed> parse(std::string_view s) {
    constexpr long kExponentLimit = 1000;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    Parsed p;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) p.negative = s[i++] == '-';
    bool point = false, any = false;
    for (; i < s.size(); ++i) {
        if (isDigit(s[i])) {
            p.digits += s[i];
            any = true;
            if (point) ++p.places;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativeExponent = s[i++] == '-';
        if (i == s.size()) return std::nullopt;
        long exponent = 0;
        for (; i < s.size() && isDigit(s[i]); ++i) {
            exponent = exponent * 10 + (s[i] - '0');
            if (exponent > kExponentLimit) return std::nullopt;
        }
        p.places -= negativeExponent ? -exponent : exponent;
    }
    if (i != s.size()) return std::nullopt;
    return p;
}

}  // namespace detail

// A number's text into `out` (all of its bytes) with `scale` digits after the point; false when the text is no
// number or its value, cut to the scale, has more digits than `precision` or than `out` holds. `out` is left
// unchanged on false.
inline bool pack(std::string_view text, int precision, int scale, std::span<char> out) {
    auto p = detail::parse(text);
    if (!p || scale < 0 || out.empty()) return false;
    std::string& d = p->digits;
    // To `scale` places: zeros appended, or the further places cut.
    if (p->places < scale) d.append(static_cast<std::size_t>(scale - p->places), '0');
    else if (p->places > scale) d.resize(d.size() - std::min(d.size(), static_cast<std::size_t>(p->places - scale)));
    std::size_t nz = d.find_first_not_of('0');
    d = nz == std::string::npos ? "0" : d.substr(nz);
    bool negative = p->negative && d != "0";  // a value cut to zero has no sign
    std::size_t room = out.size() * 2 - 1;
    if (d.size() > static_cast<std::size_t>(precision) || d.size() > room) return false;
    d.insert(0, room - d.size(), '0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = d[2 * i] - '0';
        int lo = i == out.size() - 1 ? (negative ? kMinus : kPlus) : d[2 * i + 1] - '0';
        out[i] = static_cast<char>(hi << 4 | lo);
    }
    return true;
}

// The bytes back to a number's text with `scale` places ("-12.50", "0.05", "0"; zero has no sign); nullopt for
// a digit half above 9 or a sign half below 0xA.
inline std::optional<std::string> unpack(std::span<const char> in, int scale) {
    if (in.empty() || scale < 0) return std::nullopt;
    std::string d;
    for (std::size_t i = 0; i < in.size(); ++i) {
        auto b = static_cast<unsigned char>(in[i]);
        int hi = b >> 4, lo = b & 15;
        if (hi > 9) return std::nullopt;
        d += static_cast<char>('0' + hi);
        if (i + 1 < in.size()) {
            if (lo > 9) return std::nullopt;
            d += static_cast<char>('0' + lo);
        } else if (lo < 0xA) {
            return std::nullopt;
        }
    }
    int signHalf = static_cast<unsigned char>(in.back()) & 15;
    bool negative = (signHalf == 0xB || signHalf == kMinus) && d.find_first_not_of('0') != std::string::npos;
    // At least one digit before the point: a decimal whose places fill it ("0.5" of precision 1) has none.
    if (d.size() <= static_cast<std::size_t>(scale)) d.insert(0, static_cast<std::size_t>(scale) + 1 - d.size(), '0');
    std::size_t whole = d.size() - static_cast<std::size_t>(scale);
    std::size_t nz = d.find_first_not_of('0');
    std::size_t from = nz == std::string::npos || nz >= whole ? whole - 1 : nz;  // one zero before the point stays
    std::string text = negative ? "-" : "";
    text.append(d, from, whole - from);
    if (scale > 0) text.append(".").append(d, whole);
    return text;
}

}  // namespace zv::base::packed

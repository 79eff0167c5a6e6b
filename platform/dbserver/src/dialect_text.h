// Small text helpers every dialect front uses: comparing and folding names, and quoting a text literal.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace dbserver::text {

// Equal without regard to case (ASCII letters).
inline bool ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

inline std::string lower(std::string_view s) {
    std::string o(s);
    for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
}

inline std::string upper(std::string_view s) {
    std::string o(s);
    for (char& c : o) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return o;
}

// Character classes of ASCII, whatever the process's locale: for a scan that has already turned away every byte
// past ASCII these answer as <cctype> does, inline, with no call per byte.
constexpr bool asciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool asciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool asciiAlnum(char c) { return asciiAlpha(c) || asciiDigit(c); }
constexpr bool asciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A text literal for the engine: in single quotes, embedded quotes doubled.
inline std::string literal(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

}  // namespace dbserver::text

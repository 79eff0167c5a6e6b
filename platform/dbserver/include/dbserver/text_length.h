// How the server and its clients measure text. A declared length counts characters (the server refuses a longer
// value with the dialect's error, whatever the bytes); text travels as UTF-8, so a client that hands a value over in
// a buffer of bytes needs room for the bytes of that many characters of any kind. Every describe of a character
// column reports that room (octetsFor), and storage checks characters (characters), so a value the column took
// always fits the buffer a client made from its describe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbserver::textlen {

// The most bytes one character takes in UTF-8.
constexpr int kMostBytesPerCharacter = 4;

// The characters of a text: every byte that does not continue a UTF-8 sequence starts one.
inline std::int64_t characters(std::string_view s) {
    std::int64_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The bytes n characters may take, at most `ceiling` (a client's largest length field).
inline std::int64_t octetsFor(std::int64_t n, std::int64_t ceiling = INT32_MAX) {
    if (n <= 0) return n;
    if (n > ceiling / kMostBytesPerCharacter) return ceiling;
    return n * kMostBytesPerCharacter;
}

// A text blank-padded to n characters (a CHAR column's value); a longer one is kept whole.
inline std::string padToCharacters(std::string s, std::int64_t n) {
    std::int64_t have = characters(s);
    if (have < n) s.append(static_cast<std::size_t>(n - have), ' ');
    return s;
}

}  // namespace dbserver::textlen

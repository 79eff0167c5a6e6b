// The exact decimals' helpers that their three files share (exact_number.cpp, exact_number_rewrite.cpp,
// exact_number_functions.cpp). Nothing outside them includes it.
#pragma once

#include <dbserver/exact_number.h>

#include <optional>
#include <string>
#include <string_view>

namespace dbserver::exact {

using i128 = __int128;

// The engine's marker: a word with "TEXT" in it gives the column text affinity.
constexpr std::string_view kMarker = " ZV_EXACT_TEXT";

constexpr i128 pow10(int n) {
    i128 p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

i128 magnitude(i128 v);
// The digits of a value's units without their sign (narrow or wide).
std::string unitDigits(const Decimal& d);
Decimal negated(const Decimal& d);

}  // namespace dbserver::exact

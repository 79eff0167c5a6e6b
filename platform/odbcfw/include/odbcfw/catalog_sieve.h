// The first sieve of a catalog call that a driver answers with its server's LIKE where the server knows no
// escape: the driver sends the operand below, then keeps only the rows that KaCatalogArgs::rowMeetsArguments
// finds to match as ODBC compares (a search pattern with the escape "\", or an identifier, or an ordinary
// argument taken as it stands). The operand matches at least every name the argument can ask for under any of
// these readings: each "\" becomes "%", which matches the backslash itself, the character an escape makes plain,
// and nothing at all.
#pragma once

#include <string>
#include <string_view>

inline std::string catalogLikeSieve(std::string_view argument) {
    std::string out(argument);
    for (char& c : out)
        if (c == '\\') c = '%';
    return out;
}

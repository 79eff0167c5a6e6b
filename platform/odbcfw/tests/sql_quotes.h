// A check the drivers' fuzz targets share: whether every quoted string of a statement is closed.
#pragma once

#include <string_view>

// True when every '...' and "..." the text opens is closed (a doubled quote inside is the quote itself).
inline bool sqlQuotesClosed(std::string_view s) {
    char open = 0;
    for (char c : s) {
        if (open == 0) {
            if (c == '\'' || c == '"') open = c;
        } else if (c == open) {
            open = 0;  // a doubled quote closes and opens again
        }
    }
    return open == 0;
}

// What every dialect's engine functions share: reading an argument as text, answering a text or a dialect's
// error, and finding the session the function runs for. One copy here, so that a fix (a NUL inside a text, an
// empty text) reaches every dialect at once.
//
// A dialect keeps only what is its own: whether its server holds an empty text as NULL (Empty::null), and the
// prefix and words of its error messages, which it passes in.
#pragma once

#include "dialect_callbacks.h"

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace dbserver {
class Session;
}

namespace dbserver::fn {

// The argument as text, all of its bytes (an embedded NUL included); NULL gives "".
inline std::string argText(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string();
}

inline bool anyNull(int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
    return false;
}

// How a server holds a text of no characters: as that text, or as NULL.
enum class Empty { text, null };

inline void resultText(sqlite3_context* ctx, std::string_view s, Empty empty = Empty::text) {
    if (s.empty() && empty == Empty::null) sqlite3_result_null(ctx);
    else sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Ends the call with "<prefix><code>: <words>", the form a dialect's server gives its errors in.
inline void resultMessage(sqlite3_context* ctx, std::string_view prefix, int code, std::string_view words) {
    std::string t(prefix);
    t += std::to_string(code);
    t += ": ";
    t += words;
    sqlite3_result_error(ctx, t.c_str(), static_cast<int>(t.size()));
}

// The session a function registered with the session as its data runs for.
inline Session* sessionOf(sqlite3_context* ctx) { return static_cast<Session*>(callbacks::data(ctx)); }

}  // namespace dbserver::fn

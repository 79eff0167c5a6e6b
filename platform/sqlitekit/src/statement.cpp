// The statement owner: the only calls it makes of the engine are to compile and to finalize.
#include "sqlitekit/statement.h"

#include <sqlite3.h>

#include <climits>

namespace zv::sqlitekit {

Statement::~Statement() { sqlite3_finalize(s_); }

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(s_);
        s_ = other.s_;
        other.s_ = nullptr;
    }
    return *this;
}

int Statement::prepare(sqlite3* db, std::string_view sql, unsigned flags, const char** tail) {
    finalize();
    // The engine reads at most INT_MAX bytes of a text; a longer one is too big for it, never cut short.
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return SQLITE_TOOBIG;
    return sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &s_, tail);
}

int Statement::finalize() noexcept {
    sqlite3_stmt* s = s_;
    s_ = nullptr;
    return sqlite3_finalize(s);
}

}  // namespace zv::sqlitekit

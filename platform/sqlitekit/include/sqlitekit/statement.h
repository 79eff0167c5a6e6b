// The owner of one compiled statement of the engine (SQLite's sqlite3_stmt).
//
// A Statement holds at most one statement and finalizes it when it is destroyed, moved onto or prepared again,
// so no path out of a scope (an early return, an exception from a row callback) leaves a statement behind to
// hold its connection's locks or keep the connection from closing. It is moved, never copied. The statement
// belongs to the connection it was prepared on: the owner must end before that connection closes, or be
// finalized first.
#pragma once

#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zv::sqlitekit {

class Statement {
public:
    Statement() noexcept = default;
    // Takes over a statement compiled elsewhere.
    explicit Statement(sqlite3_stmt* s) noexcept : s_(s) {}
    ~Statement();
    Statement(Statement&& other) noexcept : s_(other.s_) { other.s_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Compiles `sql` on `db` in place of the statement held before (finalized first) and returns the engine's
    // result code; `flags` are the engine's prepare flags, `tail` (when given) receives where the first statement
    // of `sql` ends. Whatever the outcome, the owner holds only what this compile made: nothing after a failure,
    // and nothing when `sql` holds no statement (only blanks or comments), which is SQLITE_OK.
    int prepare(sqlite3* db, std::string_view sql, unsigned flags = 0, const char** tail = nullptr);
    // Finalizes the statement now, leaving the owner empty; the engine's answer (the code of the statement's last
    // failed step, or SQLITE_OK).
    int finalize() noexcept;

    sqlite3_stmt* get() const noexcept { return s_; }
    explicit operator bool() const noexcept { return s_ != nullptr; }
    void swap(Statement& other) noexcept {
        sqlite3_stmt* s = s_;
        s_ = other.s_;
        other.s_ = s;
    }

private:
    sqlite3_stmt* s_ = nullptr;
};

}  // namespace zv::sqlitekit

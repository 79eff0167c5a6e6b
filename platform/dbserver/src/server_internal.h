// What the server's own files share and nothing else sees: the data folder's layout, engine calls with bound
// values, and the scope within which a statement is the server's own.
#pragma once

#include <dbserver/dbserver.h>

#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dbserver {

namespace internal {

inline constexpr const char* kUsersFile = "users.db";
inline constexpr const char* kDictFile = "dict.db";
inline constexpr const char* kOwnersDir = "owners";
inline constexpr const char* kDictSchema = "zv_dict";
inline constexpr int kDefaultLockTimeoutMs = Server::kDefaultLockTimeoutMs;
// Attachment slots kept free at logon for owners that statements name later.
inline constexpr int kOnDemandSlots = 2;
// What an owner the user does not reach is attached as: an empty schema of the engine's memory under the owner's
// name (sqlite3_db_filename gives ""), so that nothing of its file is read and what names it finds nothing.
inline constexpr const char* kStandIn = ":memory:";

// An engine connection that closes itself.
struct Db {
    sqlite3* db = nullptr;
    ~Db() { if (db) sqlite3_close_v2(db); }
    sqlite3* release() { sqlite3* d = db; db = nullptr; return d; }
};

bool openFile(const std::string& path, bool create, Db& out, std::string& why);
// Binds one value; text and blob bytes are copied by the engine (SQLITE_TRANSIENT) or, with SQLITE_STATIC, read
// where they are until the statement is reset or bound again. An empty text or blob is bound as such, never NULL.
// Inline: every value of every set of a parameter array comes this way.
inline bool bindBytes(sqlite3_stmt* st, int index, Value::Kind kind, std::int64_t i, double r, std::string_view s,
                      sqlite3_destructor_type keep) {
    const char* bytes = s.data() ? s.data() : "";
    int rc = SQLITE_OK;
    switch (kind) {
    case Value::null: rc = sqlite3_bind_null(st, index); break;
    case Value::integer: rc = sqlite3_bind_int64(st, index, i); break;
    case Value::real: rc = sqlite3_bind_double(st, index, r); break;
    case Value::text: rc = sqlite3_bind_text64(st, index, bytes, s.size(), keep, SQLITE_UTF8); break;
    case Value::blob: rc = sqlite3_bind_blob64(st, index, bytes, s.size(), keep); break;
    }
    return rc == SQLITE_OK;
}
bool bindValue(sqlite3_stmt* st, int index, const Value& v);
// A column of the statement's current row, its bytes still the engine's. The column's value is looked up once
// and read through the value interface: each sqlite3_column_* call would look it up again. The engine's caution
// for such a value concerns a connection shared by threads; a session's connection is used by one at a time.
// Inline: every value of every row a client fetches comes this way.
inline ColumnRef columnRefOf(sqlite3_stmt* st, int col) {
    sqlite3_value* x = sqlite3_column_value(st, col);
    switch (sqlite3_value_type(x)) {
    case SQLITE_INTEGER: return {Value::integer, sqlite3_value_int64(x), 0, {}};
    case SQLITE_FLOAT: return {Value::real, 0, sqlite3_value_double(x), {}};
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(x));
        return {Value::text, 0, 0, std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(x)))};
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_value_blob(x));
        return {Value::blob, 0, 0, std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(x)))};
    }
    default: return {};
    }
}
Value columnValue(sqlite3_stmt* st, int col);
// Runs SQL with bound values on a connection; rows to onRow. Engine failures come back as (code, message).
bool query(sqlite3* db, std::string_view sql, const std::vector<Value>& params,
           const std::function<void(const std::vector<Value>&)>& onRow, int& code, std::string& message);
std::string upper(std::string_view s);
// The dialect's error for an engine failure; never one without a number (a failure always reaches the
// application as one, in words).
ServerError engineError(const Dialect& d, int code, std::string_view message);

// One statement's work for a session on this thread, innermost first: what the engine's authorizer and the
// dialect's marks (Session::ownStatement) reach while that work runs. The engine hands its authorizer only what
// was registered with it at logon (the session); registering anything else expires every prepared statement of the
// connection, so a statement's values cannot travel that way. They are found here instead, on the thread that
// compiles or steps the statement, in scopes that end with the work: nothing of one statement stays on the
// session. A session is used by one thread at a time, so its innermost scope is on that thread.
template <class T>
class StatementScope {
public:
    // The thread's slot is found once: the scope ends on the thread it began on.
    StatementScope(const Session& s, T& value) : session_(s), value_(value), top_(top()), outer_(top_) { top_ = this; }
    ~StatementScope() { top_ = outer_; }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;

    // The value of the session's innermost scope on this thread; nullptr outside every one.
    static T* innermost(const Session& s) {
        for (StatementScope* p = top(); p; p = p->outer_)
            if (&p->session_ == &s) return &p->value_;
        return nullptr;
    }

private:
    static StatementScope*& top() {
        static thread_local StatementScope* innermost = nullptr;
        return innermost;
    }

    const Session& session_;
    T& value_;
    StatementScope*& top_;
    StatementScope* outer_;
};

}  // namespace internal

// The server's own statements run within an Own, which names what they may do (the innermost Own holds):
//   server      anything: the server's own work (logon, the schema's refresh, dictionary upkeep, catalog reads),
//               built by the server from its own text and values, never from a user's text
//   dictionary  a statement a dialect built for a user's and checked itself (GRANT, REVOKE, a synonym, a table
//               rebuilt): what the user may do, and besides that the dictionary and the server's scratch objects
//               in the session's temporary schema
// The authorizer asks the allowance; nothing else turns its checks off.
class Session::Own {
public:
    enum Allowance { server = 1, dictionary = 2 };
    explicit Own(const Session& s, Allowance a = server) : s_(s), was_(s.allowance_) {
        ++s_.own_;
        s_.allowance_ = a;
    }
    ~Own() {
        --s_.own_;
        s_.allowance_ = was_;
    }
    Own(const Own&) = delete;
    Own& operator=(const Own&) = delete;

private:
    const Session& s_;
    int was_;
};

// The engine compiles a user's statement (or runs it, and compiles it again as it runs) within a Compiling: what the
// authorizer learns and decides goes to that statement's Verdict. Scopes nest (a statement a dialect's function
// runs for the user while another runs); the outer one's verdict is the session's again when the inner ends.
class Session::Compiling : public internal::StatementScope<internal::Verdict> {
public:
    using StatementScope::StatementScope;
};

}  // namespace dbserver

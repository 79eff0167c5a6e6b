// The SQLBase client stand-in over the embedded server's SQLBase dialect. See <sqlbase/sql.h>.
//
// Each cursor holds its compiled statement (one engine statement, or several for an ALTER TABLE that adds
// several columns), its bind values, its select buffers and, after execute, the rows of its result read whole.
// Sessions are shared by the cursors of one connection handle, or of one implicit connection (database and user).
#include <sqlbase/sql.h>

#include <dbserver/sqlbase.h>
#include <dbserver/statement_timeout.h>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using dbserver::Cursor;
using dbserver::Server;
using dbserver::ServerError;
using dbserver::Session;
using dbserver::Value;
namespace sb = dbserver::sqlbase;

// One logon at the server, shared by the cursors of a connection handle or of an implicit connection.
struct SharedSession {
    // The attached server. Members are destroyed in reverse order, so `session` ends before this
    // pointer is released and the server outlives the session made on it.
    std::shared_ptr<Server> server;
    // The one logon behind every cursor that shares this struct. It ends when the last shared_ptr
    // to the struct goes: that is the last cursor's sqldis, or sqldch once no cursor remains.
    std::unique_ptr<Session> session;
    std::string database;
    // The level last given to sqlsil for this session, one of RL, CS, RR or RO. It is RR until
    // sqlsil is called.
    std::string isolation = "RR";
    // For an implicit session this is the server's folder, a newline, then the session's user.
    // sqldis uses it to drop the expired entry from g_implicit.
    std::string implicitKey;  // key in the implicit-connection table, "" for a connection handle's
};

// One described column of a select list. describe overwrites every field of each column it adds.
// operator== lets sqlexe tell whether a describe done again changed the select list.
struct Column {
    int type = 5, length = 254, precision = 0, scale = 0;
    bool nullable = true;
    // `name` is upper-cased. `fqn` is OWNER.TABLE.COLUMN when the column comes from a table and
    // empty for an expression; sqlfqn returns it.
    std::string name, fqn;
    bool operator==(const Column&) const = default;
};

// A caller's select buffer as set by sqlssb. All three pointers are the caller's memory, written
// by store at each fetch, so they must stay valid until the buffer is replaced or forgotten.
struct SelectBuffer {
    std::uint8_t programType = SQLPSTR;
    void* buffer = nullptr;
    // A byte size for most program types, but the precision for SQLPDEC (see store).
    std::int32_t length = 0;
    std::int16_t scale = 0;
    // `fetched` and `status` may be null; store then skips that report.
    SQLTCDL* fetched = nullptr;
    std::uint8_t* status = nullptr;
};

// The state of one cursor, owned by g_cursors. Calls on it run without g_lock, which is why the
// header asks callers to use a cursor from one thread at a time.
struct CursorState {
    std::shared_ptr<SharedSession> shared;
    // autoCommit is passed to each execute of this cursor only. resultSetMode only gates sqlprs,
    // since rows are read whole either way.
    bool autoCommit = false, resultSetMode = false;
    std::string name;
    std::vector<std::unique_ptr<Cursor>> statements;  // the compiled statement (several for a split ALTER)
    std::vector<Column> columns;
    std::uint64_t describedAt = 0;  // the server's generation of rights and schema the columns were described in
    std::int16_t errorPosition = 0;
    // Keyed by column number from 1. compile clears the map, and sqlexe clears it when a describe
    // done again changes the columns.
    std::map<int, SelectBuffer> buffers;
    // sqlbnn stores under the decimal number; sqlbld and sqlelo store under the name without its
    // colon. bindValue looks up both forms, and a parameter with no entry is bound as NULL.
    std::map<std::string, Value> binds;  // by number ("1") or name ("S001"), upper case
    bool longBindOpen = false;
    // The long value being written: sqlbln or sqlbld name it, sqlwlo appends pieces, and sqlelo
    // moves it into binds.
    std::string longBindKey, longBindData;
    bool executed = false;
    // Every row of the last query, read in full by sqlexe.
    std::vector<std::vector<Value>> rows;
    std::size_t next = 0;     // the row the next fetch returns
    std::size_t current = 0;  // the row fetched last, from 1 (0 before the first)
    // For a query, the number of rows read. For other statements, the sum of the changed rows over
    // all pieces of a split ALTER.
    std::int64_t rowCount = 0;
    // sqlrlo's read position within the current row. fillBuffers and sqlelo reset both fields, so
    // each new row is read from its start.
    int longColumn = 0;  // the long column being read, from 1
    std::size_t longOffset = 0;
};

// Guards the three tables, the two counters and g_initCount. It is held only while a table is
// looked up or changed, never while a statement runs.
std::mutex g_lock;
// Erasing an entry destroys the cursor's state and its share of the session.
std::map<SQLTCUR, std::unique_ptr<CursorState>> g_cursors;
// Each handle keeps its session alive until sqldch, even while no cursor is open on it.
std::map<SQLTCON, std::shared_ptr<SharedSession>> g_handles;
// Weak pointers, so an implicit session ends with its last cursor. sqldis erases entries that have
// expired.
std::map<std::string, std::weak_ptr<SharedSession>> g_implicit;
// Counters start at 1 because 0 means "none" for both cursors and handles.
SQLTCUR g_nextCursor = 1;
SQLTCON g_nextHandle = 1;
// Counted by sqlini and sqldon; only sqldon reads it.
int g_initCount = 0;

// The last error of this thread, whose full text sqlfer gives for its number.
thread_local ServerError t_lastError;

// Keeps the error as this thread's last one, so that sqlfer can return its full text, and returns
// its number narrowed to the 16-bit return code.
SQLTRCD fail(const ServerError& e) {
    t_lastError = e;
    return static_cast<SQLTRCD>(e.code);
}
// Builds the error text from the server's message for `code`, with `detail` added.
SQLTRCD fail(int code, std::string_view detail = {}) { return fail(ServerError{code, sb::messageText(code, detail)}); }

// The lock covers only the lookup. The returned pointer is used unlocked, so it stays valid only
// as long as no sqldis of the same cursor runs meanwhile.
CursorState* find(SQLTCUR c) {
    std::lock_guard g(g_lock);
    auto it = g_cursors.find(c);
    return it == g_cursors.end() ? nullptr : it->second.get();
}

// Reports a call to the server's fault plan and call log; a planned fault is returned as the call's error.
SQLTRCD hit(const std::shared_ptr<Server>& server, const char* call) {
    ServerError err;
    // A null server, or an outcome other than error, gives 0 and the call goes on. A planned error
    // is recorded like any other failure.
    if (server && server->hit(call, err) == dbserver::Outcome::error) return fail(err);
    return 0;
}

// Each byte is cast to unsigned char before toupper, because a negative char is not a valid
// argument to it.
std::string upper(std::string_view s) {
    std::string o(s);
    for (char& c : o) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return o;
}

// A positive length takes exactly that many bytes, which may include NULs. A length of 0 or less
// reads up to the terminator, and a null pointer gives an empty string.
std::string textOf(const char* p, std::int32_t length) {
    if (!p) return {};
    return length > 0 ? std::string(p, static_cast<std::size_t>(length)) : std::string(p);
}

// "database/user/password": the password may hold "/", the database and user may not.
bool splitConnect(const std::string& s, std::string& db, std::string& user, std::string& password) {
    // Only the first two slashes split. "db/u/p/q" gives database "db", user "u" and password
    // "p/q". "db/u" leaves the password empty, and "db" alone leaves user and password as the
    // caller passed them. The function always returns true.
    std::size_t a = s.find('/');
    if (a == std::string::npos) {
        db = s;
        return true;
    }
    std::size_t b = s.find('/', a + 1);
    db = s.substr(0, a);
    user = s.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    password = b == std::string::npos ? std::string() : s.substr(b + 1);
    return true;
}

// The bytes are overwritten with zeros before the clear, so the text no longer sits in the
// string's own storage.
void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

// Logs on; `implicitKey` non-empty shares the session with earlier cursors of that database and user.
// The databases of the services file with the SQLBase dialect, in the file's order, as the file names them.
struct ListedDatabase {
    // The service name as the file writes it, with trailing spaces removed.
    std::string name;
    std::shared_ptr<Server> server;
};

// The databases of the services file whose folders hold a server of the SQLBase dialect, in the file's order.
std::vector<ListedDatabase> listedDatabases() {
    // With ZV_DBSERVER_SERVICES unset, or naming a file that cannot be read, the list is empty.
    std::vector<ListedDatabase> found;
    const char* file = std::getenv("ZV_DBSERVER_SERVICES");
    if (!file) return found;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        // Blank lines, lines starting with '#', and lines with no '=' or with '=' first are
        // skipped. For "SALES = /data/sales" the name is "SALES"; leading spaces are kept.
        if (line.empty() || line[0] == '#' || eq == std::string::npos || eq == 0) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        ServerError err;
        // A name that does not attach as the sqlbase dialect is left out silently, and its error
        // is dropped.
        if (auto server = Server::attach(name, err, "sqlbase")) found.push_back({std::move(name), std::move(server)});
    }
    return found;
}

// Splits the connect text, attaches the server, consults the fault plan, then logs on. Only after
// that, under the lock, does an implicit connection reuse a live session with the same key. The
// password is wiped on every path out.
SQLTRCD logon(const std::string& connect, const char* call, bool implicit, std::shared_ptr<SharedSession>& out) {
    std::string db, user, password;
    splitConnect(connect, db, user, password);
    // If the services file is missing or lists nothing, db stays empty and the attach below fails.
    if (db.empty()) {
        // no database named: the client's default, the first database the services file lists
        std::vector<ListedDatabase> listed = listedDatabases();
        if (!listed.empty()) db = listed.front().name;
    }
    ServerError err;
    auto server = Server::attach(db, err, "sqlbase");
    if (!server) {
        wipe(password);
        return fail(err);  // "Database not found" with the cause: no services file, no entry, no server there
    }
    // The fault plan is consulted after the attach and before the logon, so a planned error stops
    // the logon itself.
    if (SQLTRCD rc = hit(server, call)) {
        wipe(password);
        return rc;
    }
    // With no user given no logon is tried; the null session then fails with kLogonDenied, as a
    // wrong password would.
    auto session = user.empty() ? nullptr : server->logon(user, password, err);
    wipe(password);
    if (!session) return fail(sb::kLogonDenied);
    // The key uses the server's folder and the user the session reports, so two service names for
    // one folder, used as the same user, map to one key. For example the key might be
    // "/data/a\nUSER1".
    std::string key = implicit ? server->folder() + "\n" + session->user() : std::string();
    // The logon above runs without the lock. Two racing calls may both log on; the later one then
    // finds the earlier session here and drops its own new session.
    std::lock_guard g(g_lock);
    if (implicit) {
        auto it = g_implicit.find(key);
        if (it != g_implicit.end())
            if (auto existing = it->second.lock()) {
                out = existing;  // the check of the password was this call's logon
                return 0;
            }
    }
    auto shared = std::make_shared<SharedSession>();
    shared->server = server;
    shared->session = std::move(session);
    // Kept upper-cased, which is how sqlget SQLPDBN returns it.
    shared->database = upper(db);
    shared->implicitKey = key;
    // Stored as a weak pointer: the entry does not keep the session alive.
    if (implicit) g_implicit[key] = shared;
    out = shared;
    return 0;
}

// Registers a new cursor state on `shared` under the next free cursor number.
SQLTRCD newCursor(std::shared_ptr<SharedSession> shared, SQLTCUR* cursor) {
    std::lock_guard g(g_lock);
    // The cap of 60000 stays below the 65535 non-zero numbers, so the search below always finds a
    // free one. The counter wraps through 0, and 0 is skipped.
    if (g_cursors.size() >= 60000) return fail(sb::kEngine, "too many cursors");
    while (g_cursors.count(g_nextCursor) || g_nextCursor == 0) ++g_nextCursor;
    auto st = std::make_unique<CursorState>();
    st->shared = std::move(shared);
    *cursor = g_nextCursor++;
    g_cursors[*cursor] = std::move(st);
    return 0;
}

// ---------------------------------------------------------------------------------------------- compile

// The position of the first string literal longer than 254 characters, or -1.
int longLiteralAt(const std::string& text) {
    // A doubled quote inside a literal counts as one character, so 'it''s' has 4. An unclosed
    // literal counts to the end of the text.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\'') continue;
        std::size_t start = i, chars = 0;
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\'') {
                if (i + 1 < text.size() && text[i + 1] == '\'') {
                    ++i, ++chars;
                    continue;
                }
                break;
            }
            ++chars;
        }
        // The position reported is that of the literal's opening quote.
        if (chars > 254) return static_cast<int>(start);
    }
    return -1;
}

// The position of the first character outside quotes and comments that the server's SQL has no use for (a
// control character, or one of ` [ ] { } \ ~), or -1. The engine would read some of them as its own quoting.
int illegalCharacterAt(const std::string& text) {
    // Both quote kinds are skipped whole; a doubled quote closes and at once reopens, so its
    // contents are skipped too. Whitespace control characters such as tab, CR and LF are allowed.
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            std::size_t e = text.find('\n', i);
            i = e == std::string::npos ? text.size() : e;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            std::size_t e = text.find("*/", i + 2);
            i = e == std::string::npos ? text.size() : e + 1;
        } else if ((static_cast<unsigned char>(c) < 0x20 && !std::isspace(static_cast<unsigned char>(c))) ||
                   std::strchr("`[]{}\\~", c) != nullptr) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// ALTER TABLE name ADD a ... ADD b ...: one statement per ADD (the engine adds one column at a time).
std::vector<std::string> splitAlter(const std::string& text) {
    // Records each "ADD" word at parenthesis depth 0, outside quotes, with whitespace or a text
    // end on both sides. "ALTER TABLE T ADD A INT ADD B CHAR(5)" becomes "ALTER TABLE T ADD A INT
    // " and "ALTER TABLE T ADD B CHAR(5)".
    std::vector<std::size_t> adds;
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') quote = c;
        else if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if (depth == 0 && (c == 'A' || c == 'a') && i + 3 <= text.size() && upper(text.substr(i, 3)) == "ADD" &&
                 (i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1]))) &&
                 (i + 3 == text.size() || std::isspace(static_cast<unsigned char>(text[i + 3]))))
            adds.push_back(i);
    }
    // Only text that begins with ALTER, in any case and with no leading space, and that has two or
    // more ADDs is split. Anything else comes back as one piece, unchanged.
    std::string head = upper(text.substr(0, 12));
    if (adds.size() < 2 || head.rfind("ALTER", 0) != 0) return {text};
    std::vector<std::string> out;
    std::string prefix = text.substr(0, adds[0]);
    // Each piece repeats the text before the first ADD and runs up to the next ADD or the end of
    // the text.
    for (std::size_t k = 0; k < adds.size(); ++k) {
        std::size_t end = k + 1 < adds.size() ? adds[k + 1] : text.size();
        out.push_back(prefix + text.substr(adds[k], end - adds[k]));
    }
    return out;
}

// Describes the columns of a compiled query. Columns of a table take its declared type; an expression takes the
// type of its value in the first row the statement gives with no values bound (VARCHAR when there is none).
// Reading that row is the statement's own run: a cancel or time-out stops it, and its error is the describe's.
ServerError describe(CursorState& st) {
    // Columns are cleared first. A non-query keeps none, so sqlnsi then reports 0.
    st.columns.clear();
    Cursor& c = *st.statements.front();
    if (!c.isQuery()) return {};
    Session& s = *st.shared->session;
    int n = c.columnCount();
    std::vector<Value> peek;
    bool peeked = false;
    for (int i = 0; i < n; ++i) {
        Column col;
        col.name = upper(c.columnName(i));
        std::string decl = c.columnDeclType(i);
        std::string schema, table, column;
        if (c.columnSource(i, schema, table, column) && !table.empty()) {
            // A column of the "main" schema is shown as owned by the session's user; any other
            // schema is upper-cased as the owner.
            std::string owner = schema == "main" ? s.user() : upper(schema);
            col.fqn = owner + "." + upper(table) + "." + upper(column);
            ServerError e;
            // The column is not nullable when it is declared NOT NULL or is part of the primary
            // key. If this query fails, its error is dropped and the column keeps the default
            // nullable = true.
            s.engineQuery("SELECT \"notnull\" OR pk > 0 FROM pragma_table_info(?, ?) WHERE name = ?",
                          {Value::ofText(table), Value::ofText(schema), Value::ofText(column)},
                          [&](const std::vector<Value>& r) { col.nullable = r[0].i == 0; }, e);
        }
        if (decl.empty()) {
            // The row is read at most once per describe, and the one row serves every column that
            // has no declared type.
            if (!peeked) {
                peeked = true;
                ServerError e;
                // the user's statement itself: the user's rights, and a cancel or time limit stops it
                if (c.execute(e) && c.fetch(e))
                    for (int k = 0; k < n; ++k) peek.push_back(c.column(k));
                // The reset returns the statement to its start, so that sqlexe runs it from the
                // top.
                c.reset();
                // Only a cancel or a time-out fails the describe. Any other error leaves peek
                // empty, and the column falls back to VARCHAR(254).
                if (e.code == sb::kCancelled || e.code == sb::kTimedOut || e.code == sb::kTimeLimit) return e;
            }
            Value::Kind k = i < static_cast<int>(peek.size()) ? peek[static_cast<std::size_t>(i)].kind : Value::null;
            // An integer value gives INTEGER, a real FLOAT and a blob LONG BINARY. Text, NULL and
            // a missing row all give VARCHAR(254).
            decl = k == Value::integer ? "INTEGER" : k == Value::real ? "FLOAT" : k == Value::blob ? "LONG BINARY" : "VARCHAR(254)";
        }
        sb::TypeDesc t = sb::describeDeclared(decl);
        col.type = t.externalType, col.length = t.length, col.precision = t.precision, col.scale = t.scale;
        st.columns.push_back(col);
    }
    return {};
}

// Clears what the last compile left, checks the text for long literals and illegal characters,
// compiles each piece and describes the first. Any failure leaves the cursor with no statements,
// so sqlexe then fails with kNotCompiled.
SQLTRCD compile(CursorState& st, const std::string& text) {
    // A compile gives the cursor a new select list: the select buffers of the last one are forgotten.
    st.buffers.clear();
    st.statements.clear();
    st.columns.clear();
    st.rows.clear();
    st.executed = false;
    // Reset here so that sqlepo reports 0 after any compile that does not stop at the two checks
    // below.
    st.errorPosition = 0;
    // Positions are clamped to 32767 to fit sqlepo's 16-bit result.
    int at = longLiteralAt(text);
    if (at >= 0) {
        st.errorPosition = static_cast<std::int16_t>(std::min(at, 32767));
        return fail(sb::kLiteralTooLong);
    }
    at = illegalCharacterAt(text);
    if (at >= 0) {
        st.errorPosition = static_cast<std::int16_t>(std::min(at, 32767));
        return fail(sb::kIllegalCharacter);
    }
    dbserver::Server& server = st.shared->session->server();
    server.noteCommittedChanges();
    st.describedAt = server.generation();  // read before the compile: never newer than what it read
    // The pieces are compiled in order. The first failure discards every piece compiled so far.
    for (const std::string& piece : splitAlter(text)) {
        auto c = st.shared->session->prepare(piece);
        ServerError err;
        if (!c->compile(err)) {
            st.statements.clear();
            return fail(err);
        }
        st.statements.push_back(std::move(c));
    }
    // A describe stopped by a cancel or a time-out leaves the cursor uncompiled.
    if (ServerError stopped = describe(st)) {
        st.statements.clear();
        st.columns.clear();
        return fail(stopped);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------- values

bool toInteger(const Value& v, long long& out) {
    // A real is truncated toward zero. The `!(... < 9.2e18)` form also rejects NaN, and keeps
    // values just below the long long limit.
    if (v.kind == Value::integer) return out = v.i, true;
    if (v.kind == Value::real) {
        if (!(std::fabs(v.r) < 9.2e18)) return false;
        return out = static_cast<long long>(v.r), true;
    }
    // Text is parsed as a double, so "12.7" gives 12 and "1e3" gives 1000. Empty text or trailing
    // characters such as "12x" fail.
    std::string s = v.asText();
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (s.empty() || !end || *end || !(std::fabs(d) < 9.2e18)) return false;
    return out = static_cast<long long>(d), true;
}

// Like toInteger but with no range check: "abc" or "" fail, while "2.5" gives 2.5.
bool toDouble(const Value& v, double& out) {
    if (v.kind == Value::integer) return out = static_cast<double>(v.i), true;
    if (v.kind == Value::real) return out = v.r, true;
    std::string s = v.asText();
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return !s.empty() && end && !*end;
}

// Writes one value into a select buffer by its program type.
void store(const SelectBuffer& b, const Value& v, const Column& col) {
    // Writes the fetched length and status only where the caller gave a pointer for them.
    auto done = [&](SQLTCDL length, std::uint8_t status) {
        if (b.fetched) *b.fetched = length;
        if (b.status) *b.status = status;
    };
    // For NULL, or a buffer cleared to null, the length is 0 and the status SQLSTNONE; the
    // buffer's bytes are left as they were.
    if (v.isNull() || !b.buffer) return done(0, SQLSTNONE);
    auto* out = static_cast<unsigned char*>(b.buffer);
    switch (b.programType) {
    // Raw bytes with no terminator. A 10-byte value into a 4-byte buffer copies 4 bytes and
    // reports length 4 with SQLSTTRUNC.
    case SQLPBUF: {
        auto n = static_cast<std::size_t>(std::max(b.length, 0));
        std::string bytes = v.kind == Value::blob || v.kind == Value::text ? v.s : v.asText();
        std::size_t copy = std::min(n, bytes.size());
        std::memcpy(out, bytes.data(), copy);
        return done(static_cast<SQLTCDL>(copy), copy < bytes.size() ? SQLSTTRUNC : SQLSTNONE);
    }
    case SQLPSIN:
    case SQLPSSH: {
        long long n = 0;
        bool wide = b.programType == SQLPSIN;
        // The range is checked before narrowing. For example 40000 into SQLPSSH, or any
        // non-number, gives status SQLSTCONV with length 1 and leaves the buffer unwritten.
        if (!toInteger(v, n) || n > (wide ? INT32_MAX : INT16_MAX) || n < (wide ? INT32_MIN : INT16_MIN))
            return done(1, SQLSTCONV);
        if (wide) {
            auto x = static_cast<std::int32_t>(n);
            std::memcpy(out, &x, sizeof x);
            return done(4, SQLSTNONE);
        }
        auto x = static_cast<std::int16_t>(n);
        std::memcpy(out, &x, sizeof x);
        return done(2, SQLSTNONE);
    }
    // The double is narrowed to float with no range check.
    case SQLPFLT:
    case SQLPDOU: {
        double d = 0;
        if (!toDouble(v, d)) return done(1, SQLSTCONV);
        if (b.programType == SQLPFLT) {
            auto f = static_cast<float>(d);
            std::memcpy(out, &f, sizeof f);
            return done(4, SQLSTNONE);
        }
        std::memcpy(out, &d, sizeof d);
        return done(8, SQLSTNONE);
    }
    // The precision is the buffer length clamped to 1..38 and takes (precision + 2) / 2 bytes.
    // Length 5, scale 2 and 12.5 give digits "01250" plus a sign nibble: 0x01 0x25 0x0C, with
    // length 3.
    case SQLPDEC: {
        // the length is the precision
        int precision = std::clamp(b.length, 1, 38), scale = std::clamp<int>(b.scale, 0, precision);
        std::string text = v.asText();
        // A real is first written with exactly `scale` fraction digits, so 0.1 at scale 2 becomes
        // "0.10" for encode.
        if (v.kind == Value::real) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", scale, v.r);
            text = buf;
        }
        if (!sqlbase_packed::encode(text, precision, scale, out, static_cast<std::size_t>((precision + 2) / 2)))
            return done(1, SQLSTCONV);
        return done(static_cast<SQLTCDL>((precision + 2) / 2), SQLSTNONE);
    }
    // All three types fill the whole 12-byte SQLTDTI, so the buffer must hold at least that much;
    // a smaller one, or an unparsable value, gives SQLSTCONV.
    case SQLPDAT:
    case SQLPTIM:
    case SQLPDTM: {
        sb::DateTime d;
        if (!sb::parseDateTime(v.asText(), d) || b.length < static_cast<std::int32_t>(sizeof(SQLTDTI)))
            return done(1, SQLSTCONV);
        SQLTDTI t{};
        t.year = static_cast<std::int16_t>(d.year), t.month = static_cast<std::uint8_t>(d.month);
        t.day = static_cast<std::uint8_t>(d.day), t.hour = static_cast<std::uint8_t>(d.hour);
        t.minute = static_cast<std::uint8_t>(d.minute), t.second = static_cast<std::uint8_t>(d.second);
        t.microsecond = static_cast<std::uint32_t>(d.microsecond);
        std::memcpy(out, &t, sizeof t);
        return done(sizeof t, SQLSTNONE);
    }
    // SQLPSTR and any other program type give terminated text.
    default: {
        std::string text = v.asText();
        // For a column of external type 7, a real is written with the column's scale as its number
        // of fraction digits.
        if (v.kind == Value::real && col.type == 7) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", col.scale, v.r);
            text = buf;
        }
        // A buffer of length 0 or less receives nothing and is reported as truncated.
        if (b.length <= 0) return done(0, SQLSTTRUNC);
        // One byte is kept for the terminator: "HELLO" into length 4 gives "HEL", length 3 and
        // SQLSTTRUNC.
        auto room = static_cast<std::size_t>(b.length - 1);
        std::size_t copy = std::min(room, text.size());
        std::memcpy(out, text.data(), copy);
        out[copy] = 0;
        // Empty text reports a length of 1, not 0.
        return done(copy ? static_cast<SQLTCDL>(copy) : 1, copy < text.size() ? SQLSTTRUNC : SQLSTNONE);
    }
    }
}

// Fills the buffers from row `current` (from 1). A buffer whose column lies beyond the row or the
// description is left untouched.
void fillBuffers(CursorState& st) {
    const std::vector<Value>& row = st.rows[st.current - 1];
    for (const auto& [col, b] : st.buffers)
        if (col >= 1 && static_cast<std::size_t>(col) <= row.size() && static_cast<std::size_t>(col) <= st.columns.size())
            store(b, row[static_cast<std::size_t>(col - 1)], st.columns[static_cast<std::size_t>(col - 1)]);
    // A new row restarts sqlrlo at offset 0 of any column.
    st.longColumn = 0;
    st.longOffset = 0;
}

// The bind value of an engine parameter (":1", ":S001"); NULL when none was bound.
Value bindValue(const CursorState& st, const std::string& parameterName) {
    // One leading colon is stripped and the rest upper-cased: ":s001" gives "S001" and ":1" gives
    // "1". A lone ":" is kept as it is.
    std::string key = upper(parameterName.size() > 1 && parameterName[0] == ':' ? parameterName.substr(1) : parameterName);
    auto it = st.binds.find(key);
    return it == st.binds.end() ? Value::ofNull() : it->second;
}

}  // namespace

extern "C" {

// Only counts initialisations; the callback is ignored.
SQLTRCD sqlini(void*) {
    std::lock_guard g(g_lock);
    ++g_initCount;
    return 0;
}

// Fails once sqldon has been called more times than sqlini.
SQLTRCD sqldon(void) {
    std::lock_guard g(g_lock);
    if (g_initCount == 0) return fail(sb::kNotConnected, "the client is not initialised");
    --g_initCount;
    return 0;
}

// The options are ignored. The connect text is wiped whether or not the logon worked.
SQLTRCD sqlcch(SQLTCON* handle, const char* connect, std::int16_t length, std::int32_t) {
    if (!handle || !connect) return fail(sb::kBadParameter, "connection handle");
    std::string text = textOf(connect, length);
    std::shared_ptr<SharedSession> shared;
    SQLTRCD rc = logon(text, "sqlcch", false, shared);
    wipe(text);
    if (rc) return rc;
    // Handle numbers skip 0 and any number in use, so a counter that wraps still gives a free
    // handle.
    std::lock_guard g(g_lock);
    while (g_handles.count(g_nextHandle) || g_nextHandle == 0) ++g_nextHandle;
    *handle = g_nextHandle++;
    // The table's copy keeps the session alive until sqldch, whatever cursors come and go.
    g_handles[*handle] = shared;
    return 0;
}

// Only the handle goes. Cursors opened on it hold their own share, so the session lasts until the
// last of them is disconnected.
SQLTRCD sqldch(SQLTCON handle) {
    std::lock_guard g(g_lock);
    if (!g_handles.erase(handle)) return fail(sb::kNotConnected, "connection handle");
    return 0;
}

// The options are ignored. The session is copied under the lock, so a sqldch after that point
// cannot end it before the cursor holds it.
SQLTRCD sqlopc(SQLTCUR* cursor, SQLTCON handle, std::int32_t) {
    if (!cursor) return fail(sb::kBadParameter, "cursor");
    std::shared_ptr<SharedSession> shared;
    {
        std::lock_guard g(g_lock);
        auto it = g_handles.find(handle);
        if (it == g_handles.end()) return fail(sb::kNotConnected, "connection handle");
        shared = it->second;
    }
    if (SQLTRCD rc = hit(shared->server, "sqlopc")) return rc;
    return newCursor(shared, cursor);
}

// Connects one cursor through an implicit connection. The connect text is wiped after the logon,
// whatever its result.
static SQLTRCD connectCursor(SQLTCUR* cursor, const char* connect, std::int16_t length, const char* call) {
    if (!cursor || !connect) return fail(sb::kBadParameter, "cursor");
    std::string text = textOf(connect, length);
    std::shared_ptr<SharedSession> shared;
    SQLTRCD rc = logon(text, call, true, shared);
    wipe(text);
    if (rc) return rc;
    return newCursor(shared, cursor);
}

SQLTRCD sqlcnc(SQLTCUR* cursor, const char* connect, std::int16_t length) {
    return connectCursor(cursor, connect, length, "sqlcnc");
}
// Differs from sqlcnc only in the name given to the fault plan and call log.
SQLTRCD sqlcnr(SQLTCUR* cursor, const char* connect, std::int16_t length) {
    return connectCursor(cursor, connect, length, "sqlcnr");
}

// Disconnects the cursor; it ends its session when it holds the last share.
SQLTRCD sqldis(SQLTCUR cursor) {
    std::unique_ptr<CursorState> st;
    {
        std::lock_guard g(g_lock);
        auto it = g_cursors.find(cursor);
        if (it == g_cursors.end()) return fail(sb::kNotConnected);
        // The state is taken out of the table first, so no other call can find the cursor from
        // here on.
        st = std::move(it->second);
        g_cursors.erase(it);
    }
    // The fault plan's result is ignored: a disconnect always goes through.
    hit(st->shared->server, "sqldis");
    // The compiled statements are destroyed before the cursor's share of the session is released.
    st->statements.clear();
    std::string key = st->shared->implicitKey;
    // A count of 1 means no handle and no other cursor shares the session; the weak entry in
    // g_implicit does not count.
    bool last = st->shared.use_count() == 1;
    st.reset();  // the last cursor of a session ends it (an open transaction is rolled back)
    if (last && !key.empty()) {
        std::lock_guard g(g_lock);
        auto it = g_implicit.find(key);
        // The entry is erased only once it has expired, so a live session registered under the
        // same key is kept.
        if (it != g_implicit.end() && it->second.expired()) g_implicit.erase(it);
    }
    return 0;
}

// On entry *length is the buffer's size. On exit it is the byte count written: 4 for a number, or
// the bytes of text copied.
SQLTRCD sqlget(SQLTCUR cursor, std::int16_t parameter, void* buffer, std::int16_t* length) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    // A missing buffer or a size of 0 or less is refused before any parameter is read.
    if (!buffer || !length || *length <= 0) return fail(sb::kBadParameter, "buffer");
    auto capacity = static_cast<std::size_t>(*length);
    // A number needs 4 bytes of room.
    auto number = [&](std::int32_t v) -> SQLTRCD {
        if (capacity < sizeof v) return fail(sb::kBadParameter, "buffer");
        std::memcpy(buffer, &v, sizeof v);
        *length = sizeof v;
        return 0;
    };
    auto text = [&](const std::string& v) -> SQLTRCD {
        std::size_t n = std::min(capacity, v.size());
        std::memcpy(buffer, v.data(), n);
        // Text is terminated only when there is room: "ADMIN" into 4 bytes gives "ADMI" with no
        // terminator and a length of 4.
        if (n < capacity) static_cast<char*>(buffer)[n] = 0;
        *length = static_cast<std::int16_t>(n);
        return 0;
    };
    Server& server = *st->shared->server;
    switch (parameter) {
    case SQLPBRN: {
        // The brand setting is parsed with atoi; when it is unset the brand is 1.
        std::string b = server.setting("brand");
        return number(b.empty() ? 1 : std::atoi(b.c_str()));
    }
    case SQLPVER: return text(server.banner());
    // Only the exact setting "1" reports a read-only database.
    case SQLPROD: return number(server.setting("readonly") == "1" ? 1 : 0);
    case SQLPDBM: {
        std::string p = server.setting("product");
        return text(p.empty() ? "SQLBase" : p);
    }
    case SQLPUID: return text(st->shared->session->user());
    case SQLPDBN:
        // Logged under a name of its own, so that a fault plan can fail this question and no other.
        if (SQLTRCD rc = hit(st->shared->server, "sqlget SQLPDBN")) return rc;
        return text(st->shared->database);
    default: return fail(sb::kBadParameter, "parameter " + std::to_string(parameter));
    }
}

// The length is ignored. Numeric values are read as 4 bytes from `value`.
SQLTRCD sqlset(SQLTCUR cursor, std::int16_t parameter, const void* value, std::int16_t) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (SQLTRCD rc = hit(st->shared->server, "sqlset")) return rc;
    switch (parameter) {
    // The client check is accepted and nothing is stored.
    case SQLPCCK: return 0;
    case SQLPAUT: {
        if (!value) return fail(sb::kBadParameter, "value");
        std::int32_t v = 0;
        std::memcpy(&v, value, sizeof v);
        // Auto-commit belongs to this cursor alone, not to its session.
        st->autoCommit = v != 0;
        return 0;
    }
    case SQLPTMO: {
        if (!value) return fail(sb::kBadParameter, "value");
        std::int32_t v = 0;
        std::memcpy(&v, value, sizeof v);
        // A negative time-out is refused. The limit is set on the session, so it covers every
        // cursor that shares the session.
        if (v < 0) return fail(sb::kBadParameter, "time-out " + std::to_string(v));
        dbserver::setStatementTimeout(*st->shared->session, v);
        return 0;
    }
    default: return fail(sb::kBadParameter, "parameter " + std::to_string(parameter));
    }
}

// Only checks the cursor and that the size is not negative.
SQLTRCD sqlims(SQLTCUR cursor, std::int32_t size) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    return size < 0 ? fail(sb::kBadParameter, "input message size") : 0;
}

SQLTRCD sqltio(SQLTCUR cursor, std::int16_t seconds) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (SQLTRCD rc = hit(st->shared->server, "sqltio")) return rc;
    // A lock held by another session is waited for this long (-1: forever, 0: not at all).
    int ms = seconds < 0 ? std::numeric_limits<int>::max() : seconds * 1000;
    // The seconds are 16-bit, so seconds * 1000 is at most 32,767,000 and fits an int. The wait is
    // set on the session's engine, so it covers every cursor that shares the session.
    sqlite3_busy_timeout(st->shared->session->engine(), ms);
    return 0;
}

// The level is checked before the fault plan is consulted.
SQLTRCD sqlsil(SQLTCUR cursor, const char* isolation) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    // A null isolation becomes "", which the check below refuses.
    std::string level = upper(isolation ? isolation : "");
    if (level != "RL" && level != "CS" && level != "RR" && level != "RO") return fail(sb::kBadParameter, level);
    if (SQLTRCD rc = hit(st->shared->server, "sqlsil")) return rc;
    // Stored on the shared session, so every cursor of the session sees the new level.
    st->shared->isolation = level;
    return 0;
}

// Commits the shared session, and so the work of every cursor that shares it.
SQLTRCD sqlcmt(SQLTCUR cursor) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (SQLTRCD rc = hit(st->shared->server, "sqlcmt")) return rc;
    ServerError err;
    return st->shared->session->commit(err) ? 0 : fail(err);
}

// Rolls back the shared session, and so the work of every cursor that shares it.
SQLTRCD sqlrbk(SQLTCUR cursor) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (SQLTRCD rc = hit(st->shared->server, "sqlrbk")) return rc;
    ServerError err;
    return st->shared->session->rollback(err) ? 0 : fail(err);
}

// Sets the cursor's name.
SQLTRCD sqlscn(SQLTCUR cursor, const char* name, std::int16_t length) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (SQLTRCD rc = hit(st->shared->server, "sqlscn")) return rc;
    std::string n = textOf(name, length);
    // Names longer than 18 characters are refused; the name is stored upper-cased.
    if (n.size() > 18) return fail(sb::kBadParameter, n);
    st->name = upper(n);
    return 0;
}

// The name is ignored.
SQLTRCD sqlcrs(SQLTCUR cursor, const char*, std::int16_t) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (SQLTRCD rc = hit(st->shared->server, "sqlcrs")) return rc;
    // `executed` stays set, so a sqlfet after this finds no rows and returns FETEOF.
    st->resultSetMode = false;
    st->rows.clear();
    st->next = st->current = 0;
    return 0;
}

// Unbound parameters are bound as NULL at the next execute, and any long value being written is
// dropped.
SQLTRCD sqlcbv(SQLTCUR cursor) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    st->binds.clear();
    st->longBindOpen = false;
    st->longBindData.clear();
    return 0;
}

// Only sets the mode that sqlprs checks.
SQLTRCD sqlsrs(SQLTCUR cursor) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (SQLTRCD rc = hit(st->shared->server, "sqlsrs")) return rc;
    st->resultSetMode = true;
    return 0;
}

// Only checks that the cursor exists.
SQLTRCD sqlspr(SQLTCUR cursor) { return find(cursor) ? 0 : fail(sb::kNotConnected); }

// Rows are numbered from 0. With 3 rows, sqlprs(2) makes the next sqlfet return the third row,
// whose current number is then 3.
SQLTRCD sqlprs(SQLTCUR cursor, std::int32_t row) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (!st->resultSetMode || !st->executed) return fail(sb::kNotCompiled);
    if (row < 0 || static_cast<std::size_t>(row) >= st->rows.size()) return fail(sb::kNoSuchRow);
    // Only `next` moves; `current`, and so sqlrlo's row, changes at the next fetch.
    st->next = static_cast<std::size_t>(row);
    return 0;
}

// The count is capped at INT32_MAX, and it needs a successful sqlexe.
SQLTRCD sqlnrr(SQLTCUR cursor, std::int32_t* rows) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (!rows || !st->executed) return fail(sb::kNotCompiled);
    *rows = static_cast<std::int32_t>(std::min<std::size_t>(st->rows.size(), INT32_MAX));
    return 0;
}

// With length 0 the text is read up to its terminator.
SQLTRCD sqlcom(SQLTCUR cursor, const char* text, std::int32_t length) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (SQLTRCD rc = hit(st->shared->server, "sqlcom")) return rc;
    return compile(*st, textOf(text, length));
}

// The position is non-zero only after a compile stopped at a long literal or an illegal character.
SQLTRCD sqlepo(SQLTCUR cursor, std::int16_t* position) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (position) *position = st->errorPosition;
    return 0;
}

// Needs a compiled statement; a non-query reports 0 columns.
SQLTRCD sqlnsi(SQLTCUR cursor, std::int16_t* count) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (st->statements.empty()) return fail(sb::kNotCompiled);
    // The count covers the columns of the first statement only.
    if (count) *count = static_cast<std::int16_t>(st->columns.size());
    return 0;
}

// Columns are numbered from 1; any other number gives null.
static const Column* columnOf(CursorState* st, std::int16_t column) {
    if (!st || column < 1 || static_cast<std::size_t>(column) > st->columns.size()) return nullptr;
    return &st->columns[static_cast<std::size_t>(column - 1)];
}

// *length is the buffer's size in, terminator included, and the characters copied out. The name is
// always terminated, and an expression gives "".
SQLTRCD sqlfqn(SQLTCUR cursor, std::int16_t column, char* buffer, std::int16_t* length) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    const Column* c = columnOf(st, column);
    if (!c || !buffer || !length || *length <= 0) return fail(sb::kBadParameter, "column");
    // The name is cut to *length - 1 characters.
    std::size_t n = std::min(c->fqn.size(), static_cast<std::size_t>(*length - 1));
    std::memcpy(buffer, c->fqn.data(), n);
    buffer[n] = 0;
    *length = static_cast<std::int16_t>(n);
    return 0;
}

// Each output pointer may be null and is then skipped.
SQLTRCD sqldsc(SQLTCUR cursor, std::int16_t column, std::uint8_t* type, std::int16_t* length, char* name,
               std::int16_t* nameLength, std::int16_t* precision, std::int16_t* scale) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    const Column* c = columnOf(st, column);
    if (!c) return fail(sb::kBadParameter, "column");
    if (type) *type = static_cast<std::uint8_t>(c->type);
    // The length is capped at 32767 to fit 16 bits.
    if (length) *length = static_cast<std::int16_t>(std::min(c->length, 32767));
    if (precision) *precision = static_cast<std::int16_t>(c->precision);
    if (scale) *scale = static_cast<std::int16_t>(c->scale);
    if (name && nameLength && *nameLength > 0) {
        std::size_t n = std::min(c->name.size(), static_cast<std::size_t>(*nameLength - 1));
        std::memcpy(name, c->name.data(), n);
        name[n] = 0;
        *nameLength = static_cast<std::int16_t>(n);
    }
    return 0;
}

// info->gdicol chooses the column and is left unchanged.
SQLTRCD sqlgdi(SQLTCUR cursor, SQLTGDI* info) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    const Column* c = info ? columnOf(st, info->gdicol) : nullptr;
    if (!c) return fail(sb::kBadParameter, "column");
    // The name is cut to 47 characters plus the terminator.
    std::size_t n = std::min(c->name.size(), sizeof info->gdinam - 1);
    std::memcpy(info->gdinam, c->name.data(), n);
    info->gdinam[n] = 0;
    info->gdiddt = static_cast<std::uint8_t>(c->type);
    info->gdiddl = static_cast<std::int16_t>(std::min(c->length, 32767));
    info->gdipre = static_cast<std::int16_t>(c->precision);
    info->gdisca = static_cast<std::int16_t>(c->scale);
    // -1 means nullable and 0 not nullable.
    info->gdinul = c->nullable ? -1 : 0;
    return 0;
}

// Numbers 1 to 999 are accepted whether or not the select list has that column; fillBuffers skips
// buffers beyond it.
SQLTRCD sqlssb(SQLTCUR cursor, std::int16_t column, std::uint8_t programType, void* buffer, std::int32_t length,
               std::int16_t scale, SQLTCDL* fetchedLength, std::uint8_t* status) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (column < 1 || column > 999) return fail(sb::kBadParameter, "column");
    // A null buffer removes the column's buffer.
    if (!buffer) {
        st->buffers.erase(column);
        return 0;
    }
    // Setting a column again replaces its earlier buffer.
    st->buffers[column] = SelectBuffer{programType, buffer, length, scale, fetchedLength, status};
    return 0;
}

// Binds a value by number. The buffer must hold the program type's full size, since the numeric
// cases read a fixed width whatever `length` says.
SQLTRCD sqlbnn(SQLTCUR cursor, std::int16_t number, const void* buffer, std::int32_t length, std::int16_t scale,
               std::uint8_t programType) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (number < 1) return fail(sb::kBadParameter, "bind number");
    Value v;
    const auto* p = static_cast<const unsigned char*>(buffer);
    // A null buffer or a length of 0 binds NULL.
    if (!buffer || length == 0) {
        v = Value::ofNull();  // an empty value is NULL on this server
    } else {
        switch (programType) {
        // A negative length gives an empty blob.
        case SQLPBUF: v = Value::ofBlob(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(std::max(length, 0)))); break;
        case SQLPSIN: {
            std::int32_t x = 0;
            std::memcpy(&x, p, sizeof x);
            v = Value::ofInt(x);
            break;
        }
        case SQLPSSH: {
            std::int16_t x = 0;
            std::memcpy(&x, p, sizeof x);
            v = Value::ofInt(x);
            break;
        }
        case SQLPFLT: {
            float x = 0;
            std::memcpy(&x, p, sizeof x);
            v = Value::ofReal(x);
            break;
        }
        case SQLPDOU: {
            double x = 0;
            std::memcpy(&x, p, sizeof x);
            v = Value::ofReal(x);
            break;
        }
        // As in store, the length is the precision, clamped to 1..38. The decimal is bound as its
        // text, for example "12.50".
        case SQLPDEC: {
            std::string text;
            int precision = std::clamp(length, 1, 38);
            if (!sqlbase_packed::decode(p, precision, std::clamp<int>(scale, 0, precision), text))
                return fail(sb::kDataConversion, "packed decimal");
            v = Value::ofText(text);
            break;
        }
        // A negative length reads up to the terminator. "AB" followed by two NULs, length 4, binds
        // "AB"; "A", NUL, "B" is refused; an empty result binds NULL.
        case SQLPSTR: {
            std::size_t n = length < 0 ? std::strlen(reinterpret_cast<const char*>(p)) : static_cast<std::size_t>(length);
            // The text ends at a terminator within its length; text after one is a NUL inside the value, which
            // is refused rather than stored cut at it.
            const void* nul = std::memchr(p, 0, n);
            if (nul) {
                std::size_t at = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - p);
                if (std::any_of(p + at, p + n, [](unsigned char c) { return c != 0; }))
                    return fail(sb::kDataConversion, "text holds a NUL character");
                n = at;
            }
            v = n == 0 ? Value::ofNull() : Value::ofText(std::string_view(reinterpret_cast<const char*>(p), n));
            break;
        }
        default: return fail(sb::kBadParameter, "program type " + std::to_string(programType));
        }
    }
    // The key is the decimal number, so binding the same number again replaces the earlier value.
    st->binds[std::to_string(number)] = v;
    return 0;
}

// The number is not checked. A long value started earlier and not ended is discarded.
SQLTRCD sqlbln(SQLTCUR cursor, std::int16_t number) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    st->longBindOpen = true;
    st->longBindKey = std::to_string(number);
    st->longBindData.clear();
    return 0;
}

// Starts a long value bound by name.
SQLTRCD sqlbld(SQLTCUR cursor, const char* name, std::int16_t length) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    std::string n = upper(textOf(name, length));
    // The name is upper-cased and one colon stripped, so ":s001" and "S001" name the same bind,
    // matching bindValue.
    if (!n.empty() && n[0] == ':') n.erase(0, 1);
    if (n.empty()) return fail(sb::kBadParameter, "bind name");
    st->longBindOpen = true;
    st->longBindKey = n;
    st->longBindData.clear();
    return 0;
}

// The fault plan is consulted for every piece.
SQLTRCD sqlwlo(SQLTCUR cursor, const void* buffer, std::int32_t length) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (!st->longBindOpen) return fail(sb::kBadParameter, "no long value is being written");
    if (SQLTRCD rc = hit(st->shared->server, "sqlwlo")) return rc;
    // A null buffer, or a length of 0 or less, adds nothing.
    if (buffer && length > 0) st->longBindData.append(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
    return 0;
}

// Ends a long value whether it was being written or read.
SQLTRCD sqlelo(SQLTCUR cursor) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (st->longBindOpen) {
        // The written bytes are bound as text, or as NULL when none were written.
        st->binds[st->longBindKey] = st->longBindData.empty() ? Value::ofNull() : Value::ofText(st->longBindData);
        st->longBindOpen = false;
        st->longBindData.clear();
    }
    // Rewinds sqlrlo, so the next piece of any column starts at offset 0.
    st->longColumn = 0;
    st->longOffset = 0;
    return 0;
}

namespace {

// The session of a cursor, by the table's lock only (the cursor's own call may be running on another thread).
SQLTRCD sessionOfCursor(SQLTCUR cursor, std::shared_ptr<SharedSession>& shared) {
    // Returns the bare code, not through fail, so the caller decides whether to record it.
    std::lock_guard g(g_lock);
    auto it = g_cursors.find(cursor);
    if (it == g_cursors.end()) return sb::kNotConnected;
    // The copy keeps the session alive even if sqldis runs on another thread meanwhile.
    shared = it->second->shared;
    return 0;
}

}  // namespace

// Breaks off the statement running on the cursor's session; see the header for the cancel and its
// reset.
SQLTRCD sqlcan(SQLTCUR cursor) {
    std::shared_ptr<SharedSession> shared;
    if (SQLTRCD rc = sessionOfCursor(cursor, shared)) return fail(rc);
    // The cancel reaches the whole session, so it stops whatever any of its cursors is running.
    if (shared && shared->session) shared->session->interrupt();
    return 0;
}

// Ends the cancel on the cursor's session; see the header for when a caller calls this.
SQLTRCD sqlcanreset(SQLTCUR cursor) {
    std::shared_ptr<SharedSession> shared;
    if (SQLTRCD rc = sessionOfCursor(cursor, shared)) return fail(rc);
    if (shared && shared->session) dbserver::resetCancel(*shared->session);
    return 0;
}

// Binds and runs each compiled piece in order and reads every row of a query. It then describes a
// query again when the schema or the rights changed since the compile.
SQLTRCD sqlexe(SQLTCUR cursor) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (st->statements.empty()) return fail(sb::kNotCompiled);
    if (SQLTRCD rc = hit(st->shared->server, "sqlexe")) return rc;
    // The state is reset first, so a failure below leaves `executed` false and a later sqlfet
    // fails with kNotCompiled.
    st->rows.clear();
    st->next = st->current = 0;
    st->executed = false;
    st->rowCount = 0;
    for (auto& c : st->statements) {
        ServerError err;
        c->reset();
        int n = c->parameterCount();
        for (int i = 1; i <= n; ++i) {
            std::string name = c->parameterName(i);
            // A named parameter such as ":S001" is looked up by its name; an unnamed one by its
            // position number.
            Value v = name.empty() ? bindValue(*st, std::to_string(i)) : bindValue(*st, name);
            if (!c->bind(i, v, err)) return fail(err);
        }
        // The first failing piece stops the run, and the pieces after it are not run.
        if (!c->execute(err, st->autoCommit)) return fail(err);
        if (c->isQuery()) {
            int cols = c->columnCount();
            // fetch gives false both at the end of the rows and on an error; `err` tells the two
            // apart.
            while (c->fetch(err)) {
                std::vector<Value> row;
                row.reserve(static_cast<std::size_t>(cols));
                for (int k = 0; k < cols; ++k) row.push_back(c->column(k));
                st->rows.push_back(std::move(row));
            }
            if (err) return fail(err);
            c->reset();
            // A query's row count is the number of rows read.
            st->rowCount = static_cast<std::int64_t>(st->rows.size());
        } else {
            // Pieces that are not queries add up their changed rows.
            st->rowCount += c->rowCount();
        }
    }
    // A query compiled again as it ran (the schema or the rights moved since it was described) may have other
    // columns now: it is described again, and select buffers set for columns it no longer has are forgotten.
    Cursor& first = *st->statements.front();
    dbserver::Server& server = st->shared->session->server();
    if (first.isQuery() && (server.generation() != st->describedAt ||
                            static_cast<std::size_t>(first.columnCount()) != st->columns.size())) {
        // The old description is kept, to tell whether the select buffers still fit.
        std::vector<Column> before = std::move(st->columns);
        st->describedAt = server.generation();
        if (ServerError stopped = describe(*st)) {
            st->rows.clear();
            return fail(stopped);
        }
        // The buffers survive only when every column matches, down to its name, type and
        // nullability.
        if (st->columns != before) st->buffers.clear();
    }
    // Set only after every step above succeeded.
    st->executed = true;
    return 0;
}

// Returns the next row into the select buffers. `next` is the 0-based index of that row and
// `current` its number from 1.
SQLTRCD sqlfet(SQLTCUR cursor) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (!st->executed) return fail(sb::kNotCompiled);
    if (SQLTRCD rc = hit(st->shared->server, "sqlfet")) {
        // The fault plan may have the server report the row updated since the result was read (its values are
        // read) or deleted (nothing is read).
        if ((rc == FETUPD || rc == FETDEL) && st->next < st->rows.size()) {
            // Other planned codes are returned without moving the cursor.
            st->current = ++st->next;
            if (rc == FETUPD) fillBuffers(*st);
        }
        return rc;
    }
    // FETEOF is returned directly, not through fail, so the thread's last error is kept.
    if (st->next >= st->rows.size()) return FETEOF;
    // From next 0: current becomes 1 and rows[0] is stored.
    st->current = ++st->next;
    fillBuffers(*st);
    return 0;
}

// The count is clamped to 0..INT32_MAX.
SQLTRCD sqlrow(SQLTCUR cursor, std::int32_t* rows) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (rows) *rows = static_cast<std::int32_t>(std::clamp<std::int64_t>(st->rowCount, 0, INT32_MAX));
    return 0;
}

// Gives null before the first fetch, after sqlcrs, and for a column outside the row.
static const Value* currentValue(CursorState* st, std::int16_t column) {
    if (!st || st->current == 0 || st->current > st->rows.size()) return nullptr;
    const std::vector<Value>& row = st->rows[st->current - 1];
    if (column < 1 || static_cast<std::size_t>(column) > row.size()) return nullptr;
    return &row[static_cast<std::size_t>(column - 1)];
}

// Reports a value's size so that it can be read in pieces.
SQLTRCD sqlgls(SQLTCUR cursor, std::int16_t column, std::int32_t* size) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    const Value* v = currentValue(st, column);
    if (!v || !size) return fail(sb::kBadParameter, "column");
    // NULL is 0. Text and blobs report their byte size; other values report the length of their
    // text form.
    std::size_t n = v->isNull() ? 0 : (v->kind == Value::text || v->kind == Value::blob ? v->s.size() : v->asText().size());
    *size = static_cast<std::int32_t>(std::min<std::size_t>(n, INT32_MAX));
    return 0;
}

// Reads a value in pieces from where the last read of the same column stopped. A 10-byte value
// read with length 4 gives 4, 4, 2, then 0.
SQLTRCD sqlrlo(SQLTCUR cursor, std::int16_t column, void* buffer, std::int32_t length, std::int32_t* got) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    const Value* v = currentValue(st, column);
    if (!v || !buffer || length < 0) return fail(sb::kBadParameter, "column");
    if (SQLTRCD rc = hit(st->shared->server, "sqlrlo")) return rc;
    // Reading another column restarts at its offset 0.
    if (st->longColumn != column) st->longColumn = column, st->longOffset = 0;
    // a text or binary value is read where it is (a long value read in pieces is not copied once per piece)
    std::string other;
    bool inPlace = v->kind == Value::text || v->kind == Value::blob;
    if (!v->isNull() && !inPlace) other = v->asText();
    const std::string& text = inPlace ? v->s : other;
    // An offset past the end gives n = 0, not an underflow.
    std::size_t n = std::min(static_cast<std::size_t>(length), text.size() - std::min(st->longOffset, text.size()));
    std::memcpy(buffer, text.data() + std::min(st->longOffset, text.size()), n);
    // The offset moves by exactly the bytes copied.
    st->longOffset += n;
    if (got) *got = static_cast<std::int32_t>(n);
    return 0;
}

// Fetches a stored command's text by name and compiles it as sqlcom would.
SQLTRCD sqlret(SQLTCUR cursor, const char* name, std::int16_t length) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (SQLTRCD rc = hit(st->shared->server, "sqlret")) return rc;
    std::string text;
    ServerError err;
    // A lookup error is recorded as the call's error, and the cursor keeps its last compile.
    if (!sb::findCommand(*st->shared->session, textOf(name, length), text, err)) return fail(err);
    return compile(*st, text);
}

// Stores the text under the name in the session's database; the cursor's own statement is
// untouched.
SQLTRCD sqlsto(SQLTCUR cursor, const char* name, std::int16_t nameLength, const char* text, std::int32_t length) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (SQLTRCD rc = hit(st->shared->server, "sqlsto")) return rc;
    ServerError err;
    return sb::storeCommand(*st->shared->session, textOf(name, nameLength), textOf(text, length), err) ? 0 : fail(err);
}

// Erases the stored command of that name.
SQLTRCD sqldst(SQLTCUR cursor, const char* name, std::int16_t length) {
    CursorState* st = find(cursor);
    if (!st) return fail(sb::kNotConnected);
    if (SQLTRCD rc = hit(st->shared->server, "sqldst")) return rc;
    ServerError err;
    return sb::eraseCommand(*st->shared->session, textOf(name, length), err) ? 0 : fail(err);
}

// Writes the error text for `code` into the caller's 256-byte buffer.
SQLTRCD sqlfer(SQLTRCD code, char* buffer) {
    if (!buffer) return fail(sb::kBadParameter, "buffer");
    // The full text of this thread's last error is used only when its number matches `code`;
    // otherwise the generic message for the number.
    std::string text = t_lastError.code == code && !t_lastError.text.empty() ? t_lastError.text : sb::messageText(code);
    // At most 255 characters, so the text plus its terminator fits the 256-byte buffer.
    std::size_t n = std::min<std::size_t>(text.size(), 255);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return 0;
}

// Renders a date, time or timestamp into `out` by the picture.
SQLTRCD sqlxdp(char* out, std::int16_t outLength, const void* in, std::int16_t inLength, const char* picture,
               std::int16_t pictureLength) {
    // `in` must hold a whole 12-byte SQLTDTI.
    if (!out || outLength <= 0 || !in || inLength < static_cast<std::int16_t>(sizeof(SQLTDTI)) || !picture)
        return fail(sb::kBadParameter, "date picture");
    SQLTDTI t{};
    std::memcpy(&t, in, sizeof t);
    std::string pic = textOf(picture, pictureLength), text;
    char buf[16];
    // Tokens are matched case-sensitively, and any other character is copied as it is.
    for (std::size_t i = 0; i < pic.size();) {
        // compare clamps the count at the end of the picture, so a token at its tail is never read
        // past the end.
        auto at = [&](const char* w) { return pic.compare(i, std::strlen(w), w) == 0; };
        if (at("YYYY")) std::snprintf(buf, sizeof buf, "%04d", t.year), text += buf, i += 4;
        else if (at("MM")) std::snprintf(buf, sizeof buf, "%02d", t.month), text += buf, i += 2;
        else if (at("DD")) std::snprintf(buf, sizeof buf, "%02d", t.day), text += buf, i += 2;
        else if (at("HH")) std::snprintf(buf, sizeof buf, "%02d", t.hour), text += buf, i += 2;
        else if (at("MI")) std::snprintf(buf, sizeof buf, "%02d", t.minute), text += buf, i += 2;
        else if (at("SS")) std::snprintf(buf, sizeof buf, "%02d", t.second), text += buf, i += 2;
        else if (pic[i] == '9') {
            // A run of 9s writes that many microsecond digits, at most 6: microsecond 123456 with
            // "999" gives "123". A longer run still consumes all its 9s.
            std::size_t n = pic.find_first_not_of('9', i);
            n = (n == std::string::npos ? pic.size() : n) - i;
            // Writing six digits with leading zeros keeps the digits in place: 500 gives "000500".
            std::snprintf(buf, sizeof buf, "%06u", t.microsecond % 1000000);
            text += std::string(buf).substr(0, std::min<std::size_t>(n, 6));
            i += n;
        } else {
            text += pic[i++];
        }
    }
    // The text and its terminator must fit in outLength, or nothing is written.
    if (text.size() >= static_cast<std::size_t>(outLength)) return fail(sb::kBadParameter, "date buffer");
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

// `server` is ignored. The databases of the services file are written upper-cased, each
// terminated, with one more NUL after the last.
SQLTRCD sqldbn(const char* server, char* buffer, std::int16_t length) {
    if (!buffer || length < 1) return fail(sb::kBadParameter, "buffer");
    (void)server;  // every database of the services file belongs to the one embedded server
    std::vector<ListedDatabase> listed = listedDatabases();
    // Each server asked is told of the call once, so that its fault plan can make the listing fail.
    std::set<const Server*> asked;
    // The fault plan of each distinct server is consulted once, and any error stops the listing
    // before anything is written.
    for (const ListedDatabase& db : listed)
        if (asked.insert(db.server.get()).second)
            if (SQLTRCD rc = hit(db.server, "sqldbn")) return rc;
    std::string list;
    for (const ListedDatabase& db : listed) {
        // The 2 makes room for the name's own NUL and the final one. With length 10 and names "A"
        // and "BB", the buffer gets "A", NUL, "BB", NUL, NUL: 6 bytes.
        if (list.size() + db.name.size() + 2 > static_cast<std::size_t>(length)) break;
        list += upper(db.name);
        list += '\0';
    }
    // A name that does not fit ends the list; the ones before it are kept.
    list += '\0';
    // When length is 1, only the final NUL is written.
    std::memcpy(buffer, list.data(), std::min(list.size(), static_cast<std::size_t>(length)));
    return 0;
}

}  // extern "C"

// Engine calls the server's files share: connections, bound values, rows.
#include "server_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbserver::internal {

bool openFile(const std::string& path, bool create, Db& out, std::string& why) {
    // A file the server makes is its own account's alone, whatever the process's umask (the engine gives its
    // journal and write-ahead log the same mode).
    if (create) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
        }
    }
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &out.db, flags, nullptr);
    if (rc != SQLITE_OK) {
        why = out.db ? sqlite3_errmsg(out.db) : sqlite3_errstr(rc);
        return false;
    }
    sqlite3_busy_timeout(out.db, kDefaultLockTimeoutMs);
    sqlite3_extended_result_codes(out.db, 1);
    return true;
}

// Binds one value; text and blob bytes are copied by the engine (SQLITE_TRANSIENT) or, with SQLITE_STATIC, read
// where they are until the statement is reset or bound again. An empty text or blob is bound as such, never NULL.
bool bindBytes(sqlite3_stmt* st, int index, Value::Kind kind, std::int64_t i, double r, std::string_view s,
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

bool bindValue(sqlite3_stmt* st, int index, const Value& v) {
    return bindBytes(st, index, v.kind, v.i, v.r, v.s, SQLITE_TRANSIENT);
}

// A column of the statement's current row, its bytes still the engine's. The column's value is looked up once
// and read through the value interface: each sqlite3_column_* call would look it up again. The engine's caution
// for such a value concerns a connection shared by threads; a session's connection is used by one at a time.
ColumnRef columnRefOf(sqlite3_stmt* st, int col) {
    ColumnRef v;
    sqlite3_value* x = sqlite3_column_value(st, col);
    switch (sqlite3_value_type(x)) {
    case SQLITE_INTEGER: v.kind = Value::integer, v.i = sqlite3_value_int64(x); break;
    case SQLITE_FLOAT: v.kind = Value::real, v.r = sqlite3_value_double(x); break;
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(x));
        v.kind = Value::text;
        v.s = std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(x)));
        break;
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_value_blob(x));
        v.kind = Value::blob;
        v.s = std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(x)));
        break;
    }
    default: break;
    }
    return v;
}

Value columnValue(sqlite3_stmt* st, int col) { return columnRefOf(st, col).value(); }

// Runs SQL with bound values on a connection; rows to onRow. Engine failures come back as (code, message).
bool query(sqlite3* db, std::string_view sql, const std::vector<Value>& params,
           const std::function<void(const std::vector<Value>&)>& onRow, int& code, std::string& message) {
    zv::sqlitekit::Statement owner;
    int rc = owner.prepare(db, sql);
    sqlite3_stmt* st = owner.get();
    if (rc != SQLITE_OK) {
        code = rc;
        message = sqlite3_errmsg(db);
        return false;
    }
    for (std::size_t i = 0; i < params.size(); ++i) bindValue(st, static_cast<int>(i + 1), params[i]);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (!onRow) continue;
        std::vector<Value> row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) row.push_back(columnValue(st, c));
        onRow(row);
    }
    bool ok = rc == SQLITE_DONE;
    if (!ok) {
        code = rc;
        message = sqlite3_errmsg(db);
    }
    return ok;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

ServerError engineError(const Dialect& d, int code, std::string_view message) {
    ServerError e = d.mapEngineError(code, message);
    if (!e) e = d.error(ErrorKind::engine, message.empty() ? std::string_view(sqlite3_errstr(code)) : message);
    if (!e) e = {1, std::string(message.empty() ? std::string_view(sqlite3_errstr(code)) : message)};
    return e;
}

}  // namespace dbserver::internal

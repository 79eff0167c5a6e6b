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

bool bindValue(sqlite3_stmt* st, int index, const Value& v) {
    return bindBytes(st, index, v.kind, v.i, v.r, v.s, SQLITE_TRANSIENT);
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

// The server: data folders, users, sessions, cursors, fault injection and the call log.
#include <dbserver/dbserver.h>
#include <dbserver/exact_number.h>

#include "sha256.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>

namespace fs = std::filesystem;

namespace dbserver {

const Dialect* oracleDialect();  // oracle_dialect.cpp

// ---------------------------------------------------------------------------------------------- values, names

std::string Value::asText() const {
    switch (kind) {
    case null: return {};
    case integer: return std::to_string(i);
    case real: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.15g", r);
        return buf;
    }
    case text:
    case blob: return s;
    }
    return {};
}

Dialect::~Dialect() = default;

namespace {

std::mutex g_registryLock;
std::map<std::string, const Dialect*, std::less<>>& dialects() {
    static std::map<std::string, const Dialect*, std::less<>> m{{"oracle", oracleDialect()}};
    return m;
}
std::map<std::string, std::weak_ptr<Server>>& servers() {
    static std::map<std::string, std::weak_ptr<Server>> m;
    return m;
}

constexpr const char* kUsersFile = "users.db";
constexpr const char* kDictFile = "dict.db";
constexpr const char* kOwnersDir = "owners";
constexpr const char* kDictSchema = "zv_dict";
constexpr int kDefaultLockTimeoutMs = Server::kDefaultLockTimeoutMs;
// Attachment slots kept free at logon for owners that statements name later.
constexpr int kOnDemandSlots = 2;

// An engine connection that closes itself.
struct Db {
    sqlite3* db = nullptr;
    ~Db() { if (db) sqlite3_close_v2(db); }
    sqlite3* release() { sqlite3* d = db; db = nullptr; return d; }
};

bool openFile(const std::string& path, bool create, Db& out, std::string& why) {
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
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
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
    sqlite3_finalize(st);
    return ok;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string randomSalt() {
    std::random_device rd;
    std::string salt(16, '\0');
    for (char& c : salt) c = static_cast<char>(rd() & 0xFF);
    return salt;
}

}  // namespace

namespace {

bool isCatalogTable(const char* table) {
    if (!table) return false;
    std::string t = upper(table);
    return t == "SQLITE_MASTER" || t == "SQLITE_SCHEMA" || t == "SQLITE_TEMP_MASTER" || t == "SQLITE_TEMP_SCHEMA";
}

bool isRowIdName(const char* column) {
    return column && (upper(column) == "ROWID" || upper(column) == "_ROWID_" || upper(column) == "OID");
}

// The server's reserved prefix: no user's object takes it (compared in any case, as the engine compares names).
bool isReserved(const char* name) { return name && upper(name).starts_with("ZV_"); }

// The pragmas a statement may use: those that list a table's columns, indexes and keys (the dictionary views
// show as much). Every other pragma changes or reveals the engine's state.
bool isCatalogPragma(const char* name) {
    static const char* const kRead[] = {"TABLE_INFO", "TABLE_XINFO", "INDEX_LIST", "INDEX_INFO", "INDEX_XINFO",
                                        "FOREIGN_KEY_LIST"};
    if (!name) return false;
    std::string n = upper(name);
    return std::any_of(std::begin(kRead), std::end(kRead), [&](const char* r) { return n == r; });
}

// The engine's own functions a statement may call: values, text, dates, numbers, aggregates, windows, JSON.
// Left out: extension loading, tokenizers, compile options and anything that reaches beyond the statement's data.
constexpr const char* kEngineFunctions[] = {
    "abs", "changes", "char", "coalesce", "concat", "concat_ws", "format", "glob", "hex", "ifnull", "iif", "instr",
    "last_insert_rowid", "length", "like", "likelihood", "likely", "lower", "ltrim", "max", "min", "nullif",
    "octet_length", "printf", "quote", "random", "randomblob", "replace", "round", "rtrim", "sign", "soundex",
    "sqlite_version", "substr", "substring", "total_changes", "trim", "typeof", "unhex", "unicode", "unlikely",
    "upper", "zeroblob", "date", "time", "datetime", "julianday", "strftime", "unixepoch", "timediff",
    "current_date", "current_time", "current_timestamp", "avg", "count", "group_concat", "string_agg", "sum",
    "total", "row_number", "rank", "dense_rank", "percent_rank", "cume_dist", "ntile", "lag", "lead",
    "first_value", "last_value", "nth_value", "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil",
    "ceiling", "cos", "cosh", "degrees", "exp", "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow",
    "power", "radians", "sin", "sinh", "sqrt", "tan", "tanh", "trunc", "json", "json_array", "json_array_length",
    "json_extract", "json_insert", "json_object", "json_patch", "json_remove", "json_replace", "json_set",
    "json_type", "json_valid", "json_quote", "json_group_array", "json_group_object", "->", "->>",
    // the engine's internal functions, which only its own statements may call (ALTER TABLE runs them)
    "sqlite_rename_column", "sqlite_rename_table", "sqlite_rename_test", "sqlite_rename_quotefix",
    "sqlite_drop_column",
};

// The functions a connection has: what the engine lists, lower case.
std::set<std::string, std::less<>> functionNames(sqlite3* db) {
    std::set<std::string, std::less<>> out;
    int code = 0;
    std::string why;
    query(db, "SELECT DISTINCT lower(name) FROM pragma_function_list", {},
          [&](const std::vector<Value>& r) { out.insert(r[0].asText()); }, code, why);
    return out;
}

// Engine SQL as the authorizer needs to read it: words (upper case), names (quotes taken off, upper case) and
// one-character marks; strings and comments left out.
struct SqlWord {
    std::string text;
    bool quoted = false;
    bool is(const char* w) const { return !quoted && text == w; }
};

std::vector<SqlWord> sqlWords(std::string_view sql) {
    std::vector<SqlWord> out;
    auto wordChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || (c & 0x80);
    };
    for (std::size_t i = 0; i < sql.size();) {
        char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            i = sql.find('\n', i);
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            i = sql.find("*/", i + 2);
            if (i != std::string_view::npos) i += 2;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            char close = c == '[' ? ']' : c;
            std::string text;
            std::size_t j = i + 1;
            for (; j < sql.size(); ++j) {
                if (sql[j] != close) {
                    text += sql[j];
                } else if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
                    text += sql[j++];
                } else {
                    break;
                }
            }
            if (c != '\'') out.push_back({upper(text), true});
            i = j < sql.size() ? j + 1 : j;
        } else if (wordChar(c)) {
            std::size_t j = i;
            while (j < sql.size() && wordChar(sql[j])) ++j;
            out.push_back({upper(sql.substr(i, j - i)), false});
            i = j;
        } else {
            out.push_back({std::string(1, c), false});
            ++i;
        }
        if (i == std::string_view::npos) break;
    }
    return out;
}

// How deeply a statement as a user wrote it nests, counted outside quoted text (a parenthesis in a comment
// counts: the count never comes out lower than a dialect's own reading): the deepest parentheses, and the
// longest chain of arithmetic operators between two of them or two commas (each a level of the expression trees
// the rewrites build and copy).
struct Nesting {
    int depth = 0;
    int chain = 0;
};

Nesting nestingOf(std::string_view sql) {
    Nesting n;
    int depth = 0, chain = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            std::size_t end = sql.find(c, i + 1);
            if (end == std::string_view::npos) break;
            i = end;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i + 1 < sql.size() && sql[i + 1] == '-') ++i;  // a comment's dashes chain nothing
        } else if (c == '(' || c == ')') {
            depth = c == '(' ? depth + 1 : std::max(0, depth - 1);
            n.depth = std::max(n.depth, depth);
            chain = 0;
        } else if (c == ',' || c == ';') {
            chain = 0;
        } else if (std::strchr("+-*/%~|", c)) {
            n.chain = std::max(n.chain, ++chain);
        }
    }
    return n;
}

}  // namespace

// The server's own statements run within an Own: the authorizer lets them be.
class Session::Own {
public:
    explicit Own(const Session& s) : s_(s) { ++s_.own_; }
    ~Own() { --s_.own_; }
    Own(const Own&) = delete;
    Own& operator=(const Own&) = delete;

private:
    const Session& s_;
};

const Dialect* findDialect(std::string_view name) {
    std::lock_guard g(g_registryLock);
    auto it = dialects().find(name);
    return it == dialects().end() ? nullptr : it->second;
}

void registerDialect(std::string_view name, const Dialect* dialect) {
    std::lock_guard g(g_registryLock);
    dialects()[std::string(name)] = dialect;
}

bool isPlainName(std::string_view name) {
    if (name.empty() || name.size() > 30 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
    });
}

std::string quoteName(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// ---------------------------------------------------------------------------------------------- server

Server::Server(std::string folder, const Dialect* dialect) : folder_(std::move(folder)), dialect_(dialect) {}
Server::~Server() = default;

bool Server::create(const std::string& folder, std::string_view dialectName, ServerError& err) {
    const Dialect* d = findDialect(dialectName);
    if (!d) {
        err = {1, "unknown dialect: " + std::string(dialectName)};
        return false;
    }
    std::error_code ec;
    fs::create_directories(fs::path(folder) / kOwnersDir, ec);
    if (ec) {
        err = d->error(ErrorKind::engine, "cannot create " + folder + ": " + ec.message());
        return false;
    }
    std::string why;
    int code = 0;
    Db users, dict;
    if (!openFile((fs::path(folder) / kUsersFile).string(), true, users, why) ||
        !openFile((fs::path(folder) / kDictFile).string(), true, dict, why)) {
        err = d->error(ErrorKind::engine, why);
        return false;
    }
    const char* usersSql =
        "CREATE TABLE IF NOT EXISTS users(name TEXT PRIMARY KEY, salt BLOB NOT NULL, hash BLOB NOT NULL,"
        " dba INTEGER NOT NULL DEFAULT 0, created REAL NOT NULL DEFAULT (julianday('now')))";
    const char* dictSql[] = {
        "PRAGMA journal_mode=WAL",
        "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT)",
        "CREATE TABLE IF NOT EXISTS tab_comments(owner TEXT, table_name TEXT, comments TEXT,"
        " PRIMARY KEY(owner, table_name))",
        "CREATE TABLE IF NOT EXISTS col_comments(owner TEXT, table_name TEXT, column_name TEXT, comments TEXT,"
        " PRIMARY KEY(owner, table_name, column_name))",
        "CREATE TABLE IF NOT EXISTS synonyms(owner TEXT, synonym_name TEXT, table_owner TEXT, table_name TEXT,"
        " db_link TEXT, PRIMARY KEY(owner, synonym_name))",
        "CREATE TABLE IF NOT EXISTS privileges(grantor TEXT, grantee TEXT, owner TEXT, table_name TEXT,"
        " column_name TEXT, privilege TEXT, grantable TEXT)",
        "CREATE TABLE IF NOT EXISTS db_links(owner TEXT, db_link TEXT, host TEXT, PRIMARY KEY(owner, db_link))",
    };
    std::string msg;
    if (!query(users.db, usersSql, {}, nullptr, code, msg)) {
        err = d->error(ErrorKind::engine, msg);
        return false;
    }
    for (const char* s : dictSql)
        if (!query(dict.db, s, {}, nullptr, code, msg)) {
            err = d->error(ErrorKind::engine, msg);
            return false;
        }
    if (!query(dict.db, "INSERT OR REPLACE INTO settings VALUES('dialect', ?1)", {Value::ofText(dialectName)},
               nullptr, code, msg)) {
        err = d->error(ErrorKind::engine, msg);
        return false;
    }
    return true;
}

std::shared_ptr<Server> Server::open(const std::string& folder, ServerError& err) {
    std::error_code ec;
    fs::path canon = fs::weakly_canonical(fs::path(folder), ec);
    std::string key = ec ? folder : canon.string();
    std::lock_guard g(g_registryLock);
    // A folder is remembered only once it opens: asking about folders that hold no server leaves nothing behind.
    if (auto found = servers().find(key); found != servers().end()) {
        if (auto existing = found->second.lock()) return existing;
        servers().erase(found);
    }
    if (!fs::exists(fs::path(key) / kUsersFile) || !fs::exists(fs::path(key) / kDictFile)) {
        err = {12154, "no database server in " + folder};
        return nullptr;
    }
    Db dict;
    std::string why, dialectName;
    if (!openFile((fs::path(key) / kDictFile).string(), false, dict, why)) {
        err = {12154, why};
        return nullptr;
    }
    int code = 0;
    query(dict.db, "SELECT value FROM settings WHERE key='dialect'", {},
          [&](const std::vector<Value>& r) { dialectName = r[0].asText(); }, code, why);
    auto it = dialects().find(dialectName);
    if (it == dialects().end()) {
        err = {12154, "the server in " + folder + " has no known dialect"};
        return nullptr;
    }
    std::shared_ptr<Server> s(new Server(key, it->second));
    servers()[key] = s;
    return s;
}

std::size_t Server::openedFolders() {
    std::lock_guard g(g_registryLock);
    return servers().size();
}

std::shared_ptr<Server> Server::attach(std::string_view service, ServerError& err, std::string_view dialect) {
    const Dialect* speaks = findDialect(dialect);
    if (!speaks) speaks = oracleDialect();
    auto unknown = [&](std::string_view why) {
        err = speaks->error(ErrorKind::unknownService, why);
        return nullptr;
    };
    auto openAs = [&](const std::string& folder) -> std::shared_ptr<Server> {
        ServerError inner;
        auto s = open(folder, inner);
        if (!s || &s->dialect() != speaks) return unknown(service);
        return s;
    };
    if (!service.empty() && service[0] == '/') return openAs(std::string(service));
    if (!isPlainName(service)) return unknown(service);
    const char* file = std::getenv("ZV_DBSERVER_SERVICES");
    if (!file || !*file) return unknown(service);
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        name.erase(name.find_last_not_of(" \t") + 1);
        if (upper(name) != upper(service)) continue;
        std::string path = line.substr(eq + 1);
        path.erase(0, path.find_first_not_of(" \t"));
        path.erase(path.find_last_not_of(" \t\r") + 1);
        return openAs(path);
    }
    return unknown(service);
}

std::string Server::ownerFile(std::string_view owner) const {
    return (fs::path(folder_) / kOwnersDir / (std::string(owner) + ".db")).string();
}

std::vector<std::string> Server::owners() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(folder_) / kOwnersDir, ec)) {
        if (e.path().extension() != ".db") continue;
        std::string stem = e.path().stem().string();
        if (isPlainName(stem)) out.push_back(stem);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string Server::findOwner(std::string_view name) const {
    for (const std::string& o : owners())
        if (upper(o) == upper(name)) return o;
    return {};
}

std::string Server::banner() const { return dialect_->banner(setting("banner")); }

int Server::lockTimeoutMs() const {
    std::string v = setting("lock_timeout");
    if (v.empty()) return defaultLockTimeoutMs_;
    char* end = nullptr;
    double seconds = std::strtod(v.c_str(), &end);
    if (end == v.c_str()) return defaultLockTimeoutMs_;
    if (seconds < 0 || seconds * 1000 > INT_MAX) return INT_MAX;  // wait without a limit
    return static_cast<int>(seconds * 1000);
}

bool Server::addUser(std::string_view name, std::string_view password, bool dba, ServerError& err) {
    std::string n = dialect_->upperCaseNames() ? upper(name) : std::string(name);
    if (!isPlainName(n)) {
        err = dialect_->error(ErrorKind::badName, name);
        return false;
    }
    Db users, owner;
    std::string why;
    int code = 0;
    if (!openFile((fs::path(folder_) / kUsersFile).string(), false, users, why) ||
        !openFile(ownerFile(n), true, owner, why)) {
        err = dialect_->error(ErrorKind::engine, why);
        return false;
    }
    query(owner.db, "PRAGMA journal_mode=WAL", {}, nullptr, code, why);
    std::string salt = randomSalt();
    if (!query(users.db, "INSERT INTO users(name, salt, hash, dba) VALUES(?1, ?2, ?3, ?4)",
               {Value::ofText(n), Value::ofBlob(salt), Value::ofBlob(passwordRecord(salt, password)),
                Value::ofInt(dba ? 1 : 0)},
               nullptr, code, why)) {
        err = dialect_->mapEngineError(code, why);
        return false;
    }
    rightsChanged();
    return true;
}

bool Server::setPassword(std::string_view name, std::string_view password, ServerError& err) {
    Db users;
    std::string why;
    int code = 0;
    if (!openFile((fs::path(folder_) / kUsersFile).string(), false, users, why)) {
        err = dialect_->error(ErrorKind::engine, why);
        return false;
    }
    std::string salt = randomSalt();
    if (!query(users.db, "UPDATE users SET salt=?2, hash=?3 WHERE name=?1",
               {Value::ofText(name), Value::ofBlob(salt), Value::ofBlob(passwordRecord(salt, password))}, nullptr,
               code, why)) {
        err = dialect_->mapEngineError(code, why);
        return false;
    }
    if (sqlite3_changes(users.db) == 0) {
        err = dialect_->error(ErrorKind::logonDenied);
        return false;
    }
    return true;
}

bool Server::dropUser(std::string_view name, ServerError& err) {
    Db users;
    std::string why;
    int code = 0;
    if (!openFile((fs::path(folder_) / kUsersFile).string(), false, users, why) ||
        !query(users.db, "DELETE FROM users WHERE name=?1", {Value::ofText(name)}, nullptr, code, why)) {
        err = dialect_->error(ErrorKind::engine, why);
        return false;
    }
    if (isPlainName(name)) {
        std::error_code ec;
        fs::remove(ownerFile(name), ec);
        fs::remove(ownerFile(name) + "-wal", ec);
        fs::remove(ownerFile(name) + "-shm", ec);
    }
    rightsChanged();
    return true;
}

std::vector<std::string> Server::dbaUsers() const {
    std::vector<std::string> out;
    Db users;
    std::string why;
    int code = 0;
    if (openFile((fs::path(folder_) / kUsersFile).string(), false, users, why))
        query(users.db, "SELECT name FROM users WHERE dba <> 0 ORDER BY name", {},
              [&](const std::vector<Value>& r) { out.push_back(r[0].s); }, code, why);
    return out;
}

bool Server::setSetting(std::string_view key, std::string_view value, ServerError& err) {
    Db dict;
    std::string why;
    int code = 0;
    if (!openFile((fs::path(folder_) / kDictFile).string(), false, dict, why) ||
        !query(dict.db, "INSERT OR REPLACE INTO settings VALUES(?1, ?2)", {Value::ofText(key), Value::ofText(value)},
               nullptr, code, why)) {
        err = dialect_->error(ErrorKind::engine, why);
        return false;
    }
    return true;
}

bool Server::addDictionaryRow(std::string_view table, const std::vector<Value>& values, ServerError& err) {
    static const std::pair<const char*, std::size_t> kTables[] = {
        {"tab_comments", 3}, {"col_comments", 4}, {"synonyms", 5}, {"privileges", 7}, {"db_links", 3}};
    for (const auto& [name, columns] : kTables) {
        if (table != name) continue;
        if (values.size() != columns) break;
        std::string sql = "INSERT OR REPLACE INTO " + std::string(name) + " VALUES(";
        for (std::size_t i = 1; i <= columns; ++i) sql += (i > 1 ? ", ?" : "?") + std::to_string(i);
        sql += ")";
        Db dict;
        std::string why;
        int code = 0;
        if (!openFile((fs::path(folder_) / kDictFile).string(), false, dict, why) ||
            !query(dict.db, sql, values, nullptr, code, why)) {
            err = dialect_->error(ErrorKind::engine, why);
            return false;
        }
        return true;
    }
    err = dialect_->error(ErrorKind::engine, "no dictionary table " + std::string(table) + " of that shape");
    return false;
}

std::string Server::setting(std::string_view key) const {
    Db dict;
    std::string why, out;
    int code = 0;
    if (openFile((fs::path(folder_) / kDictFile).string(), false, dict, why))
        query(dict.db, "SELECT value FROM settings WHERE key=?1", {Value::ofText(key)},
              [&](const std::vector<Value>& r) { out = r[0].asText(); }, code, why);
    return out;
}

std::unique_ptr<Session> Server::logon(std::string_view user, std::string_view password, ServerError& err) {
    Db users;
    std::string why;
    int code = 0;
    if (!openFile((fs::path(folder_) / kUsersFile).string(), false, users, why)) {
        err = dialect_->error(ErrorKind::engine, why);
        return nullptr;
    }
    std::string salt, hash;
    bool dba = false, found = false;
    query(users.db, "SELECT salt, hash, dba FROM users WHERE name=?1", {Value::ofText(user)},
          [&](const std::vector<Value>& r) {
              salt = r[0].s, hash = r[1].s, dba = r[2].i != 0, found = true;
          },
          code, why);
    // The hash is computed for unknown users too, so both failures take the same time.
    bool outdated = false;
    bool matches = passwordMatches(found ? salt : std::string(16, '\0'),
                                   found ? hash : unmatchableRecord(), password, outdated);
    if (!found || !isPlainName(user) || !matches) {
        err = dialect_->error(ErrorKind::logonDenied);
        return nullptr;
    }
    // A record of an older form is written again in the current one, now that the password is known.
    if (outdated) {
        std::string fresh = randomSalt();
        query(users.db, "UPDATE users SET salt=?2, hash=?3 WHERE name=?1 AND hash=?4",
              {Value::ofText(user), Value::ofBlob(fresh), Value::ofBlob(passwordRecord(fresh, password)),
               Value::ofBlob(hash)},
              nullptr, code, why);
    }
    Db db;
    if (!openFile(ownerFile(user), true, db, why)) {
        err = dialect_->error(ErrorKind::engine, why);
        return nullptr;
    }
    std::shared_ptr<Server> self;
    {
        std::lock_guard g(g_registryLock);
        self = servers()[folder_].lock();
    }
    std::unique_ptr<Session> s(new Session(self, db.release(), std::string(user), dba));
    // Ordinary SQL never writes the engine's catalogue or file structure itself (writable_schema and the like).
    sqlite3_db_config(s->db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // From here on every statement on the connection is a user's, checked, unless the server runs it as its own.
    sqlite3_set_authorizer(s->db_, &Session::authorize, s.get());
    Session::Own own(*s);  // what follows is the server's setting up
    auto attachFile = [&](const std::string& file, const std::string& schema, ServerError& e) {
        return s->engineQuery("ATTACH DATABASE ?1 AS " + quoteName(schema), {Value::ofText(file)}, nullptr, e);
    };
    if (!attachFile((fs::path(folder_) / kDictFile).string(), kDictSchema, err)) return nullptr;
    int room = sqlite3_limit(s->db_, SQLITE_LIMIT_ATTACHED, -1) - 1 - kOnDemandSlots;
    for (const std::string& o : owners()) {
        if (o == user || room <= 0) continue;
        // An owner whose file cannot be opened (damaged) is left out: it keeps no one else from logging on, and a
        // statement that names it meets the failure itself.
        ServerError damaged;
        if (!attachFile(ownerFile(o), o, damaged)) continue;
        s->others_.push_back(o);
        --room;
    }
    s->firstOnDemand_ = s->others_.size();
    // The functions a user's statement may call: the engine's on the allow-list, and those the server adds.
    std::set<std::string, std::less<>> engineOwn = functionNames(s->db_);
    if (!exact::installExactNumbers(s->db_, dialect_->name())) {
        err = dialect_->error(ErrorKind::engine, "cannot install exact numbers");
        return nullptr;
    }
    if (!dialect_->install(*s, err)) return nullptr;
    for (const std::string& f : functionNames(s->db_))
        if (!engineOwn.count(f)) s->functions_.insert(f);
    s->functions_.insert(std::begin(kEngineFunctions), std::end(kEngineFunctions));
    sqlite3_busy_timeout(s->db_, lockTimeoutMs());
    return s;
}

void Server::inject(Fault f) {
    std::lock_guard g(lock_);
    faults_.push_back(std::move(f));
}

void Server::clearFaults() {
    std::lock_guard g(lock_);
    faults_.clear();
}

Outcome Server::hit(std::string_view call, ServerError& err) {
    std::lock_guard g(lock_);
    // Each entry name is kept once; the log holds where, so that logging a call allocates nothing.
    auto name = callNames_.find(call);
    if (name == callNames_.end()) name = callNames_.emplace(call).first;
    log_.push_back(&*name);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->call != "*" && it->call != call) continue;
        if (it->stillExecuting > 0) {
            if (--it->stillExecuting == 0) faults_.erase(it);
            return Outcome::stillExecuting;
        }
        if (--it->nth > 0) continue;
        err = dialect_->injected(it->errorCode);
        faults_.erase(it);
        return Outcome::error;
    }
    return Outcome::ok;
}

std::vector<std::string> Server::callLog() const {
    std::lock_guard g(lock_);
    std::vector<std::string> out;
    out.reserve(log_.size());
    for (const std::string* name : log_) out.push_back(*name);
    return out;
}

void Server::clearCallLog() {
    std::lock_guard g(lock_);
    log_.clear();
}

int Server::callCount(std::string_view call) const {
    std::lock_guard g(lock_);
    return static_cast<int>(
        std::count_if(log_.begin(), log_.end(), [&](const std::string* name) { return *name == call; }));
}

// ---------------------------------------------------------------------------------------------- session

Session::Session(std::shared_ptr<Server> server, sqlite3* db, std::string user, bool dba)
    : server_(std::move(server)), db_(db), user_(std::move(user)), dba_(dba) {}

Session::~Session() {
    sqlite3_finalize(schemaCheck_);
    if (db_) {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
    }
}

void Session::interrupt() { sqlite3_interrupt(db_); }

bool Session::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Session::beginIfNeeded(ServerError& err) {
    if (autoCommit_ || inTransaction()) return true;
    return engineQuery("BEGIN", {}, nullptr, err);
}

void Session::refreshSnapshot() {
    if (sqlite3_txn_state(db_, nullptr) != SQLITE_TXN_READ) return;
    Own own(*this);
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s))
        if (sqlite3_stmt_busy(s)) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

void Session::refreshSchema() {
    // The engine keeps each attached file's schema as it last read it and looks again only when a statement
    // runs: a statement compiled on that copy after another session altered a table used the old columns (an
    // insert naming the new one refused, "too many values" for a row that has them all, a describe short of a
    // column). Running a statement that reads every attached schema brings each copy up to date first. A
    // transaction that has begun but not read is left alone: reading now would fix its snapshot early; the
    // statement about to run starts it and is compiled again by the engine if the schema moved.
    if (inTransaction() && sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_NONE) return;
    Own own(*this);
    std::vector<std::string> schemas;
    for (int i = 0; const char* name = sqlite3_db_name(db_, i); ++i)
        if (i != 1) schemas.emplace_back(name);  // 1 is the session's own temporary schema
    if (!schemaCheck_ || schemas != schemaCheckFor_) {
        sqlite3_finalize(schemaCheck_);
        schemaCheck_ = nullptr;
        std::string sql;
        for (const std::string& s : schemas)
            sql += (sql.empty() ? "SELECT 1 FROM " : ", ") + quoteName(s) + ".sqlite_master";
        sql += " LIMIT 0";
        if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &schemaCheck_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(schemaCheck_);
            schemaCheck_ = nullptr;
            return;  // the statement itself then meets whatever keeps the engine from reading
        }
        schemaCheckFor_ = std::move(schemas);
    }
    sqlite3_step(schemaCheck_);
    sqlite3_reset(schemaCheck_);
}

bool Session::commit(ServerError& err) {
    if (!inTransaction()) return true;
    return engineQuery("COMMIT", {}, nullptr, err);
}

bool Session::rollback(ServerError& err) {
    if (!inTransaction()) return true;
    return engineQuery("ROLLBACK", {}, nullptr, err);
}

std::unique_ptr<Cursor> Session::prepare(std::string_view sql) {
    return std::unique_ptr<Cursor>(new Cursor(*this, std::string(sql)));
}

bool Session::run(std::string_view sql, ServerError& err, bool commitOnSuccess) {
    err = {};  // the outcome is this statement's alone
    auto c = prepare(sql);
    if (!c->execute(err, commitOnSuccess)) return false;
    while (c->isQuery() && c->fetch(err)) {
    }
    return !err;
}

bool Session::engineQuery(std::string_view sql, const std::vector<Value>& params,
                          const std::function<void(const std::vector<Value>&)>& onRow, ServerError& err) {
    Own own(*this);
    int code = 0;
    std::string msg;
    if (query(db_, sql, params, onRow, code, msg)) return true;
    err = server_->dialect().mapEngineError(code, msg);
    return false;
}

// ---------------------------------------------------------------------------------------------- access

void Session::startCheck(const std::string& sql) {
    refused_.clear();
    dropped_.clear();
    written_.clear();
    withNames_.clear();
    definesSchema_ = false;
    replaces_ = false;
    std::vector<SqlWord> w = sqlWords(sql);
    // Where each "(" closes.
    std::vector<std::size_t> closes(w.size(), w.size()), open;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i].is("(")) {
            open.push_back(i);
        } else if (w[i].is(")") && !open.empty()) {
            closes[open.back()] = i;
            open.pop_back();
        }
    }
    for (std::size_t i = 0; i < w.size(); ++i) {
        if ((w[i].is("OR") && i + 1 < w.size() && w[i + 1].is("REPLACE")) ||
            (w[i].is("REPLACE") && i + 1 < w.size() && w[i + 1].is("INTO")))
            replaces_ = true;
        // name [(columns)] AS [NOT] [MATERIALIZED] ( : a WITH query (or a window) of that name
        std::size_t j = i + 1;
        if (w[i].text.empty() || (!w[i].quoted && !std::isalpha(static_cast<unsigned char>(w[i].text[0])) &&
                                  w[i].text[0] != '_'))
            continue;
        if (j < w.size() && w[j].is("(")) j = closes[j] + 1;
        if (j >= w.size() || !w[j].is("AS")) continue;
        ++j;
        if (j < w.size() && w[j].is("NOT")) ++j;
        if (j < w.size() && w[j].is("MATERIALIZED")) ++j;
        if (j < w.size() && w[j].is("(")) withNames_.push_back(w[i].text);
    }
}

// The engine asks about every table, column, function and statement it compiles. The server's own statements
// (within an Own) are let be; anything else is a user's statement, and is allowed only what follows.
int Session::authorize(void* self, int action, const char* a, const char* b, const char* schema, const char* inner) {
    auto* s = static_cast<Session*>(self);
    if (s->own_ > 0) return SQLITE_OK;
    return s->check(action, a, b, schema, inner);
}

int Session::check(int action, const char* a, const char* b, const char* schema, const char* inner) {
    auto deny = [&](std::string what) {
        if (refused_.empty()) refused_ = std::move(what);
        return SQLITE_DENY;
    };
    // The innermost view or trigger the action comes from; a WITH query of the statement is the user's text, never
    // a view, whatever its name.
    bool inObject = inner && *inner &&
                    std::find(withNames_.begin(), withNames_.end(), upper(inner)) == withNames_.end();
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT: return SQLITE_OK;
    case SQLITE_FUNCTION:
        if (b && functions_.count(std::string_view(b)) == 0) {
            std::string n = b;
            for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (functions_.count(n) == 0) return deny("EXECUTE ON " + std::string(b));
        }
        return SQLITE_OK;
    case SQLITE_PRAGMA:
        // ALTER TABLE checks the one table it changes as it runs (quick_check of that table)
        if (isCatalogPragma(a) || (a && upper(a) == "QUICK_CHECK" && b && *b)) return SQLITE_OK;
        return deny("PRAGMA " + std::string(a ? a : ""));
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_COPY: {
        const char* verb = action == SQLITE_ATTACH                                              ? "ATTACH "
                           : action == SQLITE_DETACH                                            ? "DETACH "
                           : action == SQLITE_CREATE_TEMP_VIEW || action == SQLITE_CREATE_TEMP_TRIGGER ? "CREATE TEMPORARY "
                           : action == SQLITE_CREATE_VTABLE                                     ? "CREATE VIRTUAL "
                                                                                                : "DROP ";
        return deny(verb + std::string(a ? a : ""));
    }
    default: break;
    }
    const char* where = action == SQLITE_ALTER_TABLE ? a : schema;
    const char* object = action == SQLITE_ALTER_TABLE ? b : a;
    if (!where || !*where) where = "main";
    const char* privilege = nullptr;
    switch (action) {
    case SQLITE_READ: privilege = "SELECT"; break;
    case SQLITE_INSERT: privilege = "INSERT"; break;
    case SQLITE_UPDATE: privilege = "UPDATE"; break;
    case SQLITE_DELETE: privilege = "DELETE"; break;
    default: break;
    }
    const char* verb = privilege ? privilege : "ALTER";
    switch (action) {
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE: verb = "DROP"; break;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE: verb = "CREATE"; break;
    default: break;
    }
    std::string what = std::string(verb) + " ON " + (std::strcmp(where, "main") == 0 ? user_ : std::string(where)) +
                       "." + (object ? object : "");
    // The dictionary: its views (the server's, never the statement's own WITH queries) read it; nothing else does.
    // A count of a view's rows reads none of its columns: the engine then names no view (and the count is all
    // it gives).
    if (std::strcmp(where, kDictSchema) == 0)
        return action == SQLITE_READ && (inObject || (b && !*b)) ? SQLITE_OK : deny(what);
    if (!privilege) definesSchema_ = true;
    if ((action == SQLITE_DROP_TABLE || action == SQLITE_DROP_VIEW) && object) dropped_.emplace_back(where, object);
    // The catalogue: read by anyone; written only by the DDL just allowed (the engine refuses any other write).
    if (isCatalogTable(object)) return SQLITE_OK;
    // The server's reserved names: read (the dialect's own views), never made, written or dropped. The one write
    // that happens within one is a rounding trigger's, of the row the statement itself wrote: see below.
    bool write = action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE;
    bool rounding = inObject && std::string_view(inner).starts_with(exact::kScaleTriggerPrefix) &&
                    (action == SQLITE_READ || action == SQLITE_UPDATE) && object &&
                    std::find(written_.begin(), written_.end(), std::pair{upper(where), upper(object)}) !=
                        written_.end();
    // A table dropped takes its rounding triggers along (the engine asks about each): the schema's rules decide.
    bool dropsTrigger = action == SQLITE_DROP_TRIGGER || action == SQLITE_DROP_TEMP_TRIGGER;
    if (action != SQLITE_READ && !dropsTrigger &&
        (isReserved(object) || (action == SQLITE_CREATE_INDEX && isReserved(b))))
        return deny(what);
    bool own = std::strcmp(where, "main") == 0 || std::strcmp(where, "temp") == 0;
    if (!own && !dba_ && !rounding) {
        if (!privilege) return deny(what);
        bool whole = action == SQLITE_INSERT || action == SQLITE_DELETE;
        if (!allowed(where, object, whole ? nullptr : b, privilege)) return deny(what);
        // A REPLACE conflict clause deletes the rows it replaces.
        if (replaces_ && (action == SQLITE_INSERT || action == SQLITE_UPDATE) &&
            !allowed(where, object, nullptr, "DELETE"))
            return deny("DELETE ON " + std::string(where) + "." + object);
    }
    if (write && !inObject && object) written_.emplace_back(upper(where), upper(object));
    return SQLITE_OK;
}

bool Session::mayRead(std::string_view schema, std::string_view table) const {
    std::string s(schema), t(table);
    if (upper(s) == upper(kDictSchema) || isReserved(t.c_str())) return false;
    if (s == "main" || s == "temp" || upper(s) == upper(user_) || dba_) return true;
    std::string o = upper(s), u = upper(t);
    return std::any_of(grants_.begin(), grants_.end(),
                       [&](const Grant& g) { return g.owner == o && g.table == u && g.privilege == "SELECT"; });
}

bool Session::allowed(const std::string& owner, const char* table, const char* column, const char* privilege) const {
    std::string o = upper(owner), t = upper(table ? table : ""), c = upper(column ? column : "");
    bool rowId = isRowIdName(column);
    for (const Grant& g : grants_) {
        if (g.owner != o || g.table != t || g.privilege != privilege) continue;
        if (g.column.empty() || g.column == c || rowId) return true;
    }
    return false;
}

std::string Session::ownerNamed(std::string_view name) const { return server_->findOwner(name); }

bool Session::attachOwner(const std::string& owner, ServerError& err) {
    int room = sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, -1) - 1 - static_cast<int>(others_.size());
    // Full: an owner attached for an earlier statement gives way.
    for (std::size_t i = firstOnDemand_; room <= 0 && i < others_.size();) {
        ServerError ignored;
        if (engineQuery("DETACH DATABASE " + quoteName(others_[i]), {}, nullptr, ignored)) {
            others_.erase(others_.begin() + static_cast<std::ptrdiff_t>(i));
            ++room;
        } else {
            ++i;
        }
    }
    if (room <= 0) {
        err = server_->dialect().error(ErrorKind::engine, "too many owners in use at once to reach " + owner);
        return false;
    }
    if (!engineQuery("ATTACH DATABASE ?1 AS " + quoteName(owner), {Value::ofText(server_->ownerFile(owner))},
                     nullptr, err))
        return false;
    others_.push_back(owner);
    return true;
}

bool Session::prepareAccess(const std::string& sql, ServerError& err) {
    refreshSnapshot();  // privileges and owners as committed now
    // Owners the statement names (a name before "." that is no attached schema) are attached first; a
    // transaction that has only read ends so that they can be.
    for (std::size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (c == '\'') {
            i = sql.find('\'', i + 1);
            while (i != std::string::npos && i + 1 < sql.size() && sql[i + 1] == '\'') i = sql.find('\'', i + 2);
            if (i == std::string::npos) break;
            continue;
        }
        std::string name;
        std::size_t end = i;
        if (c == '"' || c == '[' || c == '`') {
            end = sql.find(c == '[' ? ']' : c, i + 1);
            if (end == std::string::npos) break;
            name = sql.substr(i + 1, end - i - 1);
            ++end;
        } else if (std::isalpha(static_cast<unsigned char>(c)) &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(sql[i - 1])) || sql[i - 1] == '_'))) {
            while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_' ||
                                        sql[end] == '$' || sql[end] == '#'))
                ++end;
            name = sql.substr(i, end - i);
        } else {
            continue;
        }
        std::size_t before = i;
        while (before > 0 && std::isspace(static_cast<unsigned char>(sql[before - 1]))) --before;
        std::size_t after = end;
        while (after < sql.size() && std::isspace(static_cast<unsigned char>(sql[after]))) ++after;
        i = end - 1;
        if (after >= sql.size() || sql[after] != '.' || (before > 0 && sql[before - 1] == '.')) continue;
        if (!isPlainName(name) || upper(name) == upper(user_) || upper(name) == "MAIN" || upper(name) == "TEMP" ||
            upper(name) == upper(kDictSchema))
            continue;
        if (std::any_of(others_.begin(), others_.end(), [&](const std::string& o) { return upper(o) == upper(name); }))
            continue;
        std::string owner = server_->findOwner(name);
        if (owner.empty()) continue;  // a table or alias qualifier
        refreshSnapshot();
        if (inTransaction()) {
            err = server_->dialect().error(ErrorKind::engine,
                                           "commit first to reach " + owner + " in this transaction");
            return false;
        }
        if (!attachOwner(owner, err)) return false;
    }
    refreshSchema();  // tables and columns as committed now
    grants_.clear();
    if (dba_) return true;
    return engineQuery("SELECT upper(owner), upper(table_name), upper(coalesce(column_name, '')), upper(privilege) "
                       "FROM zv_dict.privileges WHERE upper(grantee) IN (upper(?1), 'PUBLIC')",
                       {Value::ofText(user_)},
                       [&](const std::vector<Value>& r) {
                           Grant g{r[0].asText(), r[1].asText(), r[2].asText(), r[3].asText()};
                           if (g.privilege == "READ") g.privilege = "SELECT";
                           grants_.push_back(std::move(g));
                       },
                       err);
}

// ---------------------------------------------------------------------------------------------- GRANT, REVOKE

namespace {

// The words, names and marks of a GRANT or REVOKE; quoted names keep their case, words are compared in any.
struct PrivTok {
    std::string text;
    bool quoted = false;
};

bool splitPrivilegeStatement(std::string_view sql, std::vector<PrivTok>& out) {
    for (std::size_t i = 0; i < sql.size();) {
        char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '"' || c == '[' || c == '`') {
            std::size_t end = sql.find(c == '[' ? ']' : c, i + 1);
            if (end == std::string_view::npos || end == i + 1) return false;
            out.push_back({std::string(sql.substr(i + 1, end - i - 1)), true});
            i = end + 1;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t end = i;
            while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_' ||
                                        sql[end] == '$' || sql[end] == '#' || sql[end] == '-'))
                ++end;
            out.push_back({std::string(sql.substr(i, end - i)), false});
            i = end;
        } else if (c == ',' || c == '(' || c == ')' || c == '.' || c == ';') {
            out.push_back({std::string(1, c), false});
            ++i;
        } else {
            return false;
        }
    }
    while (!out.empty() && out.back().text == ";" && !out.back().quoted) out.pop_back();
    return true;
}

std::string sqlLiteral(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

}  // namespace

bool Session::privilegeStatement(std::string_view sql, std::string& out, ServerError& err) const {
    const Dialect& d = server_->dialect();
    std::vector<PrivTok> t;
    std::size_t i = 0;
    auto word = [&](const char* w) { return i < t.size() && !t[i].quoted && upper(t[i].text) == w; };
    auto mark = [&](const char* m) { return i < t.size() && !t[i].quoted && t[i].text == m; };
    auto syntax = [&]() {
        err = d.error(ErrorKind::unsupported, i < t.size() ? t[i].text : std::string(sql));
        return false;
    };
    if (!splitPrivilegeStatement(sql, t)) return syntax();
    bool grant = word("GRANT");
    if (!grant && !word("REVOKE")) return syntax();
    ++i;
    // privileges, each with its columns
    struct Priv {
        std::string name;
        std::vector<std::string> columns;
    };
    std::vector<Priv> privs;
    if (word("ALL")) {
        ++i;
        if (word("PRIVILEGES")) ++i;
        for (const char* p : {"SELECT", "INSERT", "UPDATE", "DELETE"}) privs.push_back({p, {}});
    } else {
        for (;;) {
            std::string p = i < t.size() && !t[i].quoted ? upper(t[i].text) : "";
            if (p != "SELECT" && p != "INSERT" && p != "UPDATE" && p != "DELETE" && p != "REFERENCES") return syntax();
            ++i;
            Priv priv{p, {}};
            if (mark("(")) {
                if (p == "INSERT" || p == "DELETE") return syntax();
                do {
                    ++i;
                    if (i >= t.size() || (!t[i].quoted && !isPlainName(t[i].text))) return syntax();
                    priv.columns.push_back(t[i++].text);
                } while (mark(","));
                if (!mark(")")) return syntax();
                ++i;
            }
            privs.push_back(std::move(priv));
            if (!mark(",")) break;
            ++i;
        }
    }
    if (!word("ON")) return syntax();
    ++i;
    if (word("TABLE")) ++i;
    // [owner.[schema].]table: the first of several parts names the owner
    std::vector<std::string> parts;
    for (;;) {
        if (i >= t.size() || (!t[i].quoted && !std::isalpha(static_cast<unsigned char>(t[i].text[0]))))
            return syntax();
        parts.push_back(t[i++].text);
        if (!mark(".")) break;
        ++i;
        if (mark(".")) ++i;  // owner..table
    }
    if (parts.size() > 3) return syntax();
    std::string owner = parts.size() == 1 ? user_ : server_->findOwner(parts.front());
    std::string tableName = parts.back();
    if (!grant ? !word("FROM") : !word("TO")) return syntax();
    ++i;
    std::vector<std::string> grantees;
    do {
        if (!grantees.empty()) ++i;
        if (i >= t.size() || mark(",")) return syntax();
        grantees.push_back(t[i++].text);
    } while (mark(","));
    bool withGrant = false;
    if (grant && word("WITH")) {
        ++i;
        if (!word("GRANT")) return syntax();
        ++i;
        if (!word("OPTION")) return syntax();
        ++i;
        withGrant = true;
    }
    if (!grant && (word("CASCADE") || word("RESTRICT"))) ++i;
    if (i != t.size()) return syntax();

    Own own(*this);  // what follows reads the catalogue, the users and the privileges
    // The table, as its owner keeps it.
    std::string table;
    auto findTable = [&](sqlite3* db, const std::string& schema) {
        int code = 0;
        std::string why;
        query(db, "SELECT name FROM " + quoteName(schema) + ".sqlite_master WHERE type IN ('table', 'view') AND "
                  "upper(name) = upper(?1)",
              {Value::ofText(tableName)}, [&](const std::vector<Value>& r) { table = r[0].asText(); }, code, why);
    };
    if (!owner.empty()) {
        if (upper(owner) == upper(user_)) {
            owner = user_;
            findTable(db_, "main");
        } else if (std::any_of(others_.begin(), others_.end(), [&](const std::string& o) { return o == owner; })) {
            findTable(db_, owner);
        } else {
            Db other;
            std::string why;
            if (openFile(server_->ownerFile(owner), false, other, why)) findTable(other.db, "main");
        }
    }
    if (table.empty()) {
        err = d.mapEngineError(SQLITE_ERROR, "no such table: " + (parts.size() > 1 ? parts.front() + "." : "") +
                                                 tableName);
        return false;
    }
    if (d.upperCaseNames()) table = upper(table);
    // The grantees: users of the server, or PUBLIC.
    {
        Db users;
        std::string why;
        int code = 0;
        if (!openFile((fs::path(server_->folder_) / kUsersFile).string(), false, users, why)) {
            err = d.error(ErrorKind::engine, why);
            return false;
        }
        for (std::string& g : grantees) {
            if (upper(g) == "PUBLIC") {
                g = "PUBLIC";
                continue;
            }
            std::string found;
            query(users.db, "SELECT name FROM users WHERE upper(name) = upper(?1)", {Value::ofText(g)},
                  [&](const std::vector<Value>& r) { found = r[0].asText(); }, code, why);
            if (found.empty()) {
                err = d.error(ErrorKind::badName, g);
                return false;
            }
            g = found;
        }
    }
    bool mayAll = dba_ || owner == user_;
    std::string where = "upper(owner) = upper(" + sqlLiteral(owner) + ") AND upper(table_name) = upper(" +
                        sqlLiteral(table) + ")";
    if (grant) {
        // Without ownership or DBA, every privilege needs the grant option.
        for (const Priv& p : privs) {
            if (mayAll) break;
            bool may = false;
            int code = 0;
            std::string why;
            query(db_, "SELECT 1 FROM zv_dict.privileges WHERE " + where + " AND upper(grantee) IN (upper(?1), "
                       "'PUBLIC') AND upper(privilege) = ?2 AND upper(grantable) = 'YES' AND column_name IS NULL",
                  {Value::ofText(user_), Value::ofText(p.name)}, [&](const std::vector<Value>&) { may = true; }, code,
                  why);
            if (!may) {
                err = d.error(ErrorKind::noPrivilege, "GRANT " + p.name + " ON " + owner + "." + table);
                return false;
            }
        }
        std::string rows;
        for (const std::string& g : grantees)
            for (const Priv& p : privs) {
                std::vector<std::string> cols = p.columns;
                if (cols.empty()) cols.push_back({});
                for (const std::string& c : cols)
                    rows += std::string(rows.empty() ? "" : ", ") + "(" + sqlLiteral(user_) + ", " + sqlLiteral(g) +
                            ", " + sqlLiteral(owner) + ", " + sqlLiteral(table) + ", " +
                            (c.empty() ? std::string("NULL") : sqlLiteral(d.upperCaseNames() ? upper(c) : c)) + ", " +
                            sqlLiteral(p.name) + ", " + sqlLiteral(withGrant ? "YES" : "NO") + ")";
            }
        ownRewrite_ = true;
        out = "INSERT INTO zv_dict.privileges(grantor, grantee, owner, table_name, column_name, privilege, grantable) "
              "SELECT * FROM (VALUES " + rows + ") AS v WHERE NOT EXISTS (SELECT 1 FROM zv_dict.privileges p WHERE "
              "p.grantee = v.column2 AND p.owner = v.column3 AND p.table_name = v.column4 AND p.column_name IS "
              "v.column5 AND p.privilege = v.column6 AND p.grantable = v.column7)";
        return true;
    }
    std::string who, what;
    for (const std::string& g : grantees) who += (who.empty() ? "" : ", ") + sqlLiteral(upper(g));
    for (const Priv& p : privs) {
        std::string one = "upper(privilege) = " + sqlLiteral(p.name);
        if (!p.columns.empty()) {
            std::string cols;
            for (const std::string& c : p.columns) cols += (cols.empty() ? "" : ", ") + sqlLiteral(upper(c));
            one += " AND upper(column_name) IN (" + cols + ")";
        }
        what += (what.empty() ? "(" : " OR (") + one + ")";
    }
    // The revoke cascades, in the same statement: a grant whose grantor no longer holds the privilege with the
    // grant option, by a chain of such grants from the owner or a DBA, goes too (a chain that loops back on
    // itself included).
    std::string roots = "SELECT " + sqlLiteral(upper(owner)) + " AS name";
    for (const std::string& dba : server_->dbaUsers()) roots += " UNION SELECT " + sqlLiteral(upper(dba));
    std::string names;
    for (const Priv& p : privs) names += (names.empty() ? "SELECT " : " UNION SELECT ") + sqlLiteral(p.name) +
                                         (names.empty() ? " AS priv" : "");
    std::string names2;
    for (const Priv& p : privs) names2 += (names2.empty() ? "" : ", ") + sqlLiteral(p.name);
    out = "WITH RECURSIVE revoked(id) AS (SELECT rowid FROM zv_dict.privileges WHERE " + where +
          " AND upper(grantee) IN (" + who + ") AND (" + what + ")" +
          (mayAll ? "" : " AND upper(grantor) = upper(" + sqlLiteral(user_) + ")") +
          "), holders(name, priv) AS (SELECT r.name, n.priv FROM (" + roots + ") r, (" + names +
          ") n UNION SELECT upper(p.grantee), upper(p.privilege) FROM zv_dict.privileges p JOIN holders h ON "
          "upper(p.grantor) = h.name AND upper(p.privilege) = h.priv WHERE " + where +
          " AND upper(p.grantable) = 'YES' AND p.column_name IS NULL AND p.rowid NOT IN (SELECT id FROM revoked)) "
          "DELETE FROM zv_dict.privileges WHERE rowid IN (SELECT id FROM revoked) OR (" + where +
          " AND upper(privilege) IN (" + names2 + ") AND NOT EXISTS (SELECT 1 FROM holders h WHERE h.priv = "
          "upper(privilege) AND h.name IN (upper(grantor), 'PUBLIC')))";
    ownRewrite_ = true;
    return true;
}

bool Session::userQuery(std::string_view sql, const std::vector<Value>& params,
                        const std::function<void(const std::vector<Value>&)>& onRow, ServerError& err) {
    if (!prepareAccess(std::string(sql), err)) return false;
    startCheck(std::string(sql));
    int code = 0;
    std::string msg;
    bool ok = query(db_, sql, params, onRow, code, msg);
    if (ok) return true;
    if ((code & 0xFF) == SQLITE_AUTH && !refused_.empty())
        err = server_->dialect().error(ErrorKind::noPrivilege, refused_);
    else
        err = server_->dialect().mapEngineError(code, msg);
    return false;
}

// ---------------------------------------------------------------------------------------------- cursor

namespace {

// Deeper nesting than this is refused before a rewrite reads it (the engine's own limit of an expression's depth
// is 1000: a longer chain of operators would fail there anyway).
constexpr int kMaxNesting = 256;
constexpr int kMaxChain = 1000;

// The dialect's answer to a statement nested too deeply.
ServerError tooComplex(const Dialect& d) {
    if (std::strcmp(d.name(), "sybase") == 0) return d.injected(191);
    return d.mapEngineError(SQLITE_ERROR,
                            "Expression tree is too large (maximum depth " + std::to_string(kMaxNesting) + ")");
}

// The statements of a text: split at each ";" outside quotes, blank ones left out.
std::vector<std::string> statementsOf(std::string_view sql) {
    std::vector<std::string> out;
    std::size_t start = 0;
    auto take = [&](std::size_t end) {
        std::string_view part = sql.substr(start, end - start);
        if (part.find_first_not_of(" \t\r\n") != std::string_view::npos) out.emplace_back(part);
        start = end + 1;
    };
    for (std::size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            i = sql.find(c, i + 1);
            if (i == std::string_view::npos) break;
        } else if (c == ';') {
            take(i);
        }
    }
    take(sql.size());
    return out;
}

}  // namespace

Cursor::Cursor(Session& s, std::string text) : session_(s), text_(std::move(text)) {
    // The rewrite reads the catalogue and may compile probes of the statement (never running them): the server's
    // own work. What the user's statement may do is checked when it is compiled.
    Session::Own own(s);
    s.refreshSchema();  // the dialect's rewrite may read the tables' columns
    const Dialect& dialect = s.server().dialect();
    // Every rewrite reads nested parentheses by recursion: a statement nested deeper than any real one is refused
    // before any of them sees it.
    Nesting nesting = nestingOf(text_);
    if (nesting.depth > kMaxNesting || nesting.chain > kMaxChain) {
        rewriteError_ = tooComplex(dialect);
        return;
    }
    s.ownRewrite_ = false;
    s.rewriteAfterwards_.clear();
    if (!dialect.rewrite(s, text_, engineText_, rewriteError_) && !rewriteError_)
        rewriteError_ = dialect.error(ErrorKind::unsupported, text_);
    own_ = s.ownRewrite_ && !rewriteError_;
    s.ownRewrite_ = false;
    std::vector<std::string> rewriteAfterwards = std::move(s.rewriteAfterwards_);
    s.rewriteAfterwards_.clear();
    // One statement the dialect writes as several of the engine's (an ALTER TABLE adding several columns: one
    // ADD per column) runs them in order, all or none. Several statements the user wrote stay one text, which
    // the engine refuses.
    if (!rewriteError_) {
        std::vector<std::string> parts = statementsOf(engineText_);
        if (parts.size() > 1 && statementsOf(text_).size() == 1) {
            engineText_ = std::move(parts.front());
            steps_.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
        }
    }
    afterwards_ = exact::scaleTriggers(engineText_, dialect.name());
    // The table's columns are read once here, for every execution of the statement.
    engineText_ = exact::storeDoublesExactly(exact::markExactColumns(engineText_, dialect.name(), &exactItems_),
                                             dialect.name(), s.db_);
    for (std::string& step : steps_) {
        std::vector<std::string> triggers = exact::scaleTriggers(step, dialect.name());
        afterwards_.insert(afterwards_.end(), triggers.begin(), triggers.end());
        step = exact::storeDoublesExactly(exact::markExactColumns(step, dialect.name(), nullptr), dialect.name(),
                                          s.db_);
    }
    if (own_)
        afterwards_.insert(afterwards_.end(), std::make_move_iterator(rewriteAfterwards.begin()),
                           std::make_move_iterator(rewriteAfterwards.end()));
}

Cursor::~Cursor() {
    if (stmt_) sqlite3_finalize(stmt_);
}

bool Cursor::compile(ServerError& err) {
    if (stmt_ || noop_) return true;
    if (rewriteError_) {
        err = rewriteError_;
        return false;
    }
    if (engineText_.empty()) {
        noop_ = true;  // a statement the dialect accepts and the engine needs not see
        return true;
    }
    if (!session_.prepareAccess(engineText_, err)) return false;
    generation_ = session_.server().generation();
    const char* tail = nullptr;
    session_.startCheck(engineText_);
    int rc;
    {
        std::optional<Session::Own> own;
        if (own_) own.emplace(session_);
        rc = sqlite3_prepare_v2(session_.db_, engineText_.c_str(), static_cast<int>(engineText_.size()), &stmt_,
                                &tail);
    }
    drops_ = std::move(session_.dropped_);
    changesRights_ = own_ || session_.definesSchema_;
    if (rc != SQLITE_OK) {
        if (rc == SQLITE_AUTH && !session_.refused_.empty())
            err = session_.server().dialect().error(ErrorKind::noPrivilege, session_.refused_);
        else
            err = session_.server().dialect().mapEngineError(rc, sqlite3_errmsg(session_.db_));
        stmt_ = nullptr;
        return false;
    }
    bool trailing = tail && std::any_of(tail, engineText_.c_str() + engineText_.size(),
                                        [](char c) { return !std::isspace(static_cast<unsigned char>(c)) && c != ';'; });
    if (!stmt_ || trailing) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        err = session_.server().dialect().error(ErrorKind::unsupported, text_);
        return false;
    }
    addRowIdForLargeObjects();
    return true;
}

namespace {

bool isLargeObjectType(const char* decl) {
    if (!decl) return false;
    std::string d(decl);
    for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return d == "CLOB" || d == "NCLOB" || d == "BLOB";
}

// The position of the first FROM outside quotes and parentheses, or npos. Statements that combine or fold rows
// (DISTINCT, GROUP BY, set operators) give npos: a row id would change their rows.
std::size_t topLevelFrom(const std::string& sql) {
    std::size_t from = std::string::npos;
    int depth = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            std::size_t end = sql.find(c, i + 1);
            while (end != std::string::npos && end + 1 < sql.size() && sql[end + 1] == c) end = sql.find(c, end + 2);
            if (end == std::string::npos) return std::string::npos;
            i = end;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (depth != 0 || !std::isalpha(static_cast<unsigned char>(c)) ||
            (i > 0 && (std::isalnum(static_cast<unsigned char>(sql[i - 1])) || sql[i - 1] == '_')))
            continue;
        std::size_t j = i;
        while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) ++j;
        std::string word = sql.substr(i, j - i);
        for (char& w : word) w = static_cast<char>(std::toupper(static_cast<unsigned char>(w)));
        if (word == "DISTINCT" || word == "GROUP" || word == "UNION" || word == "INTERSECT" || word == "EXCEPT")
            return std::string::npos;
        if (word == "FROM" && from == std::string::npos) from = i;
        i = j - 1;
    }
    return from;
}

}  // namespace

void Cursor::addRowIdForLargeObjects() {
    if (!isQuery() || hiddenRowId_) return;
    bool lob = false;
    const char* table = nullptr;
    for (int c = 0; c < sqlite3_column_count(stmt_); ++c) {
        lob = lob || isLargeObjectType(sqlite3_column_decltype(stmt_, c));
        const char* t = sqlite3_column_table_name(stmt_, c);
        if (t && table && std::strcmp(t, table) != 0) return;  // columns of several tables
        if (t) table = t;
    }
    std::size_t from = topLevelFrom(engineText_);
    if (!lob || from == std::string::npos) return;
    std::string withRowId = engineText_.substr(0, from) + ", _rowid_ " + engineText_.substr(from);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(session_.db_, withRowId.c_str(), static_cast<int>(withRowId.size()), &st, nullptr) !=
            SQLITE_OK || !st) {
        if (st) sqlite3_finalize(st);
        return;  // a join or a view: the large objects stay readable, not writable
    }
    sqlite3_finalize(stmt_);
    stmt_ = st;
    engineText_ = std::move(withRowId);
    hiddenRowId_ = true;
}

bool Cursor::columnSource(int col, std::string& schema, std::string& table, std::string& column) const {
    if (!stmt_ || col < 0 || col >= columnCount()) return false;
    const char* d = sqlite3_column_database_name(stmt_, col);
    const char* t = sqlite3_column_table_name(stmt_, col);
    const char* c = sqlite3_column_origin_name(stmt_, col);
    if (!d || !t || !c) return false;
    schema = d, table = t, column = c;
    return true;
}

std::int64_t Cursor::currentRowId() const {
    if (!stmt_ || !hiddenRowId_) return 0;
    return sqlite3_column_int64(stmt_, sqlite3_column_count(stmt_) - 1);
}

bool Cursor::isQuery() const { return stmt_ && sqlite3_column_count(stmt_) > 0; }

int Cursor::parameterCount() {
    ServerError ignored;
    return compile(ignored) && stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0;
}

std::string Cursor::parameterName(int index) {
    ServerError ignored;
    if (!compile(ignored) || !stmt_) return {};
    const char* n = sqlite3_bind_parameter_name(stmt_, index);
    return n ? n : "";
}

int Cursor::parameterIndex(std::string_view name) {
    ServerError ignored;
    if (!compile(ignored) || !stmt_) return 0;
    std::string want = upper(name.size() && name[0] == ':' ? name.substr(1) : name);
    for (int i = 1; i <= sqlite3_bind_parameter_count(stmt_); ++i) {
        const char* n = sqlite3_bind_parameter_name(stmt_, i);
        if (n && *n == ':' && upper(n + 1) == want) return i;
    }
    return 0;
}

bool Cursor::bind(int index, const Value& v, ServerError& err) {
    return bindChecked(index, ColumnRef{v.kind, v.i, v.r, v.s}, true, err);
}

bool Cursor::bindRef(int index, const ColumnRef& v, ServerError& err) {
    if (!bindChecked(index, v, false, err)) return false;
    refsBound_ = refsBound_ || v.kind == Value::text || v.kind == Value::blob;
    return true;
}

bool Cursor::bindChecked(int index, const ColumnRef& v, bool copy, ServerError& err) {
    if (!compile(err)) return false;
    if (stepped_) reset();  // new values mean a new execution; the engine binds only to a reset statement
    if (noop_ || index < 1 || index > sqlite3_bind_parameter_count(stmt_) ||
        !bindBytes(stmt_, index, v.kind, v.i, v.r, v.s, copy ? SQLITE_TRANSIENT : SQLITE_STATIC)) {
        err = session_.server().dialect().error(ErrorKind::engine, "bind variable " + std::to_string(index));
        return false;
    }
    return true;
}

void Cursor::reset() {
    if (stmt_) sqlite3_reset(stmt_);
    stepped_ = false;
    pendingRow_ = false;
    done_ = false;
    rowCount_ = 0;
}

bool Cursor::recheck(ServerError& err) {
    if (!stmt_ || generation_ == session_.server().generation()) return true;
    sqlite3_stmt* old = stmt_;
    stmt_ = nullptr;
    if (!compile(err)) {
        sqlite3_finalize(old);
        return false;
    }
    if (sqlite3_bind_parameter_count(old) == sqlite3_bind_parameter_count(stmt_))
        sqlite3_transfer_bindings(old, stmt_);
    sqlite3_finalize(old);
    return true;
}

bool Cursor::failed(bool began) {
    if (began && session_.inTransaction()) {
        ServerError ignored;
        session_.rollback(ignored);
    }
    return false;
}

int Cursor::step() {
    std::optional<Session::Own> own;
    if (own_) own.emplace(session_);  // the engine may compile the server's statement again as it runs
    return sqlite3_step(stmt_);
}

bool Cursor::execute(ServerError& err, bool commitOnSuccess) {
    if (!compile(err) || !recheck(err)) return false;
    reset();
    if (noop_) {
        done_ = true;
        return true;
    }
    session_.refreshSnapshot();
    // A statement that fails leaves no transaction of its own behind (and so no lock): one it began is undone.
    bool began = !session_.inTransaction();
    if (!session_.beginIfNeeded(err)) return false;
    // A statement of several steps is undone as a whole when one fails.
    bool several = !steps_.empty();
    if (several && !session_.engineQuery("SAVEPOINT zv_statement", {}, nullptr, err)) return false;
    auto undo = [&] {
        ServerError ignored;
        if (several) {
            sqlite3_reset(stmt_);
            session_.engineQuery("ROLLBACK TO zv_statement", {}, nullptr, ignored);
            session_.engineQuery("RELEASE zv_statement", {}, nullptr, ignored);
        }
        return failed(began);
    };
    stepped_ = true;
    int rc = step();
    if (rc == SQLITE_ROW) {
        pendingRow_ = true;
        return true;
    }
    if (rc != SQLITE_DONE) {
        engineFailed(err);
        return undo();
    }
    done_ = true;
    if (!isQuery()) rowCount_ = sqlite3_changes64(session_.db_);
    for (const std::string& step : steps_)
        if (!(own_ ? session_.engineQuery(step, {}, nullptr, err) : session_.userQuery(step, {}, nullptr, err)))
            return undo();
    if (!completeStatement(err)) return undo();
    if (several && !session_.engineQuery("RELEASE zv_statement", {}, nullptr, err)) return undo();
    if (changesRights_) session_.server().rightsChanged();
    if (commitOnSuccess && !isQuery()) return session_.commit(err);
    return true;
}

void Cursor::engineFailed(ServerError& err) {
    int code = sqlite3_extended_errcode(session_.db_);
    // The engine compiles some statements further as they run (ALTER TABLE): a refusal then comes from here.
    if (code == SQLITE_AUTH && !session_.refused_.empty())
        err = session_.server().dialect().error(ErrorKind::noPrivilege, session_.refused_);
    else
        err = session_.server().dialect().mapEngineError(code, sqlite3_errmsg(session_.db_));
    sqlite3_reset(stmt_);
}

bool Cursor::executeEach(std::size_t sets, const std::function<bool(std::size_t, ServerError&)>& bindSet,
                         const std::function<void(std::size_t)>& afterSet, std::size_t& done, ServerError& err) {
    done = 0;
    if (!compile(err) || !recheck(err)) return false;
    reset();
    if (noop_) {
        done_ = true;
        done = sets;
        return true;
    }
    // Bytes bindRef() bound are the caller's: no binding keeps them past this call.
    struct DropRefs {
        Cursor& c;
        ~DropRefs() {
            if (!c.refsBound_) return;
            sqlite3_reset(c.stmt_);
            c.stepped_ = false;
            sqlite3_clear_bindings(c.stmt_);
            c.refsBound_ = false;
        }
    } dropRefs{*this};
    if (isQuery()) {
        err = session_.server().dialect().error(ErrorKind::unsupported, "a query for each of several parameter sets");
        return false;
    }
    if (!steps_.empty()) {
        // A statement the dialect writes as several of the engine's (ALTER TABLE ... ADD of several columns,
        // ... MODIFY) runs whole, all or none, once.
        if (sets != 1) {
            err = session_.server().dialect().error(ErrorKind::unsupported, "a definition for each of several sets");
            return false;
        }
        if (!bindSet(0, err) || !execute(err)) return false;
        if (afterSet) afterSet(0);
        done = 1;
        return true;
    }
    session_.refreshSnapshot();
    bool began = !session_.inTransaction();
    if (!session_.beginIfNeeded(err)) return false;
    for (; done < sets; ++done) {
        if (stepped_) {
            sqlite3_reset(stmt_);
            stepped_ = false;
        }
        if (!bindSet(done, err)) break;
        stepped_ = true;
        int rc = step();
        while (rc == SQLITE_ROW) rc = step();
        if (rc != SQLITE_DONE) {
            engineFailed(err);
            break;
        }
        rowCount_ += sqlite3_changes64(session_.db_);
        if (!completeStatement(err)) break;
        if (changesRights_) session_.server().rightsChanged();
        if (afterSet) afterSet(done);
    }
    done_ = true;
    if (done == 0 && sets > 0) failed(began);
    return done == sets;
}

// What follows a statement that has run to its end: the statements that complete a definition, and the grants
// of a dropped table taken away.
bool Cursor::completeStatement(ServerError& err) {
    for (const std::string& sql : afterwards_)
        if (!session_.engineQuery(sql, {}, nullptr, err)) return false;
    // A dropped table takes its grants along: a new table of the same name starts with none.
    for (const auto& [schema, table] : drops_)
        if (!session_.engineQuery("DELETE FROM zv_dict.privileges WHERE upper(owner) = upper(?1) AND "
                                  "upper(table_name) = upper(?2)",
                                  {Value::ofText(schema == "main" ? session_.user_ : schema), Value::ofText(table)},
                                  nullptr, err))
            return false;
    return true;
}

bool Cursor::fetch(ServerError& err) {
    if (noop_) return false;
    if (!stmt_) {
        err = session_.server().dialect().error(ErrorKind::engine, "fetch without execute");
        return false;
    }
    if (pendingRow_) {
        pendingRow_ = false;
        ++rowCount_;
        return true;
    }
    if (done_) return false;
    stepped_ = true;
    int rc = step();
    if (rc == SQLITE_ROW) {
        ++rowCount_;
        return true;
    }
    done_ = true;
    if (rc != SQLITE_DONE) engineFailed(err);
    return false;
}

int Cursor::columnCount() const { return stmt_ ? sqlite3_column_count(stmt_) - (hiddenRowId_ ? 1 : 0) : 0; }

std::string Cursor::columnName(int col) const {
    const char* n = stmt_ ? sqlite3_column_name(stmt_, col) : nullptr;
    return n ? n : "";
}

std::string Cursor::columnDeclType(int col) const {
    const char* t = stmt_ ? sqlite3_column_decltype(stmt_, col) : nullptr;
    if (t) return exact::exactDeclType(t);
    // An expression of exact arithmetic with a decimal value is described as the dialect's decimal, as a double
    // is described as a number.
    if (stmt_ && std::find(exactItems_.begin(), exactItems_.end(), col) != exactItems_.end() &&
        sqlite3_column_type(stmt_, col) == SQLITE_TEXT)
        return exact::resultDeclType(session_.server().dialect().name(), column(col).s);
    return "";
}

Value Cursor::column(int col) const {
    if (!stmt_ || col < 0 || col >= columnCount()) return Value::ofNull();
    return columnValue(stmt_, col);
}

ColumnRef Cursor::columnRef(int col) const {
    if (!stmt_ || col < 0 || col >= columnCount()) return {};
    return columnRefOf(stmt_, col);
}

std::int64_t Cursor::lastInsertRowid() const { return sqlite3_last_insert_rowid(session_.db_); }

void Cursor::cancel() { sqlite3_interrupt(session_.db_); }

}  // namespace dbserver

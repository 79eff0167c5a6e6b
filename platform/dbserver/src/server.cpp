// The server: data folders, users, logon, fault injection and the call log.
#include <dbserver/dbserver.h>
#include <dbserver/exact_number.h>

#include "rights.h"
#include "interrupt.h"
#include "server_internal.h"
#include "password_record.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace fs = std::filesystem;

namespace dbserver {

using namespace internal;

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
DialectState::~DialectState() = default;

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

std::string randomSalt() {
    std::random_device rd;
    std::string salt(16, '\0');
    for (char& c : salt) c = static_cast<char>(rd() & 0xFF);
    return salt;
}

// An owner's schema file with the engine's files beside it.
void removeSchemaFile(const std::string& file) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file + suffix, ec);
}

// A fresh salt and the stored form of a password. False with err when no hash could be made (the cryptography
// library failed, or a fault injected at "password record"): the caller then stores nothing, since an empty
// record would be a user no password reaches, reported as made.
bool newPasswordRecord(Server& server, std::string_view password, std::string& salt, std::string& record,
                       ServerError& err) {
    salt = randomSalt();
    record = server.hit("password record", err) == Outcome::ok ? passwordRecord(salt, password) : std::string();
    if (!record.empty()) return true;
    err = server.dialect().error(ErrorKind::engine, "the password could not be hashed; nothing was stored");
    return false;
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

}  // namespace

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

bool isKnownSetting(std::string_view key) {
    static constexpr std::string_view kSettings[] = {
        "banner",     "brand",    "case_sensitive", "catalog_layout", "end_message", "failing_end", "gateway",
        "lock_timeout", "maxpacket",  "nonblocking_answers", "product", "readonly", "servername", "space_quota_mb",
        "schema_object_limit_kb",
        "statement_time_limit",
    };
    return std::find(std::begin(kSettings), std::end(kSettings), key) != std::end(kSettings);
}

std::string quoteName(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// ---------------------------------------------------------------------------------------------- shared generation

namespace internal {

inline constexpr const char* kGenerationFile = "generation";

// The generation of rights and schema that every process serving a folder shares: one 64-bit counter at the start
// of the folder's file "generation", mapped into each process. A process that commits a change of rights, schema
// or users adds one after the commit; every process compares it with what it saw last before each statement, a
// read of memory where asking the engine for the files' data versions costs a transaction on each of two files.
// A folder whose file cannot be made or mapped (read-only) has none: the data versions are then asked.
class SharedGeneration {
public:
    explicit SharedGeneration(const std::string& file) {
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        struct stat st {};
        // Grown to its size once (zero bytes: the counter starts at 0); growing it again to the same size, as
        // another process may at the same time, changes nothing.
        bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                     (st.st_size >= static_cast<off_t>(kSize) || ::ftruncate(fd, kSize) == 0);
        void* p = sized ? ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        ::close(fd);
        if (p != MAP_FAILED) map_ = p;
    }
    ~SharedGeneration() {
        if (map_) ::munmap(map_, kSize);
    }
    SharedGeneration(const SharedGeneration&) = delete;
    SharedGeneration& operator=(const SharedGeneration&) = delete;

    bool usable() const { return map_ != nullptr; }
    std::uint64_t value() const { return counter()->load(std::memory_order_acquire); }
    void bump() { counter()->fetch_add(1, std::memory_order_acq_rel); }

private:
    static constexpr std::size_t kSize = 4096;
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the counter is shared between processes");
    std::atomic<std::uint64_t>* counter() const { return static_cast<std::atomic<std::uint64_t>*>(map_); }
    void* map_ = nullptr;
};

}  // namespace internal

// ---------------------------------------------------------------------------------------------- server

Server::Server(std::string folder, const Dialect* dialect)
    : folder_(std::move(folder)),
      dialect_(dialect),
      rights_(std::make_unique<RightsStore>((fs::path(folder_) / kDictFile).string(),
                                            (fs::path(folder_) / kUsersFile).string())),
      shared_(std::make_unique<SharedGeneration>((fs::path(folder_) / kGenerationFile).string())) {
    if (shared_->usable()) sharedSeen_.store(shared_->value(), std::memory_order_release);
}
Server::~Server() = default;

void Server::rightsChanged() {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    if (shared_->usable()) {
        shared_->bump();
        // This process's own change: not one to move the generation for again at the next look.
        sharedSeen_.fetch_add(1, std::memory_order_acq_rel);
    }
}

void Server::noteCommittedChanges() {
    if (!shared_->usable()) {
        if (rights_->changedOutside()) generation_.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    std::uint64_t now = shared_->value();
    if (sharedSeen_.exchange(now, std::memory_order_acq_rel) != now) generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::shared_ptr<const Rights> Server::rightsOf(const std::string& user) {
    noteCommittedChanges();
    return rights_->rightsOf(user, generation());
}

bool Server::create(const std::string& folder, std::string_view dialectName, ServerError& err) {
    const Dialect* d = findDialect(dialectName);
    if (!d) {
        err = {1, "unknown dialect: " + std::string(dialectName)};
        return false;
    }
    std::error_code ec;
    // A folder that holds a server already is never made again over it (its users and dictionary would mix).
    if (fs::exists(fs::path(folder) / kUsersFile, ec) || fs::exists(fs::path(folder) / kDictFile, ec)) {
        err = {d->error(ErrorKind::engine).code, folder + " already holds a database server: init makes a new one"};
        return false;
    }
    fs::create_directories(fs::path(folder) / kOwnersDir, ec);
    // The folders are the server's account's alone, whatever the umask: other accounts cannot list or open them.
    for (const fs::path& p : {fs::path(folder), fs::path(folder) / kOwnersDir})
        if (!ec) fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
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

// The open routine of every client: a service name (or an absolute folder) to its server. Each way it can fail
// is the dialect's "unknown service" error, followed by the cause in words and the path it concerns, so that a
// user can tell a name missing from the services file from a folder that is not there, not readable, of another
// dialect or damaged.
std::shared_ptr<Server> Server::attach(std::string_view service, ServerError& err, std::string_view dialect) {
    const Dialect* speaks = findDialect(dialect);
    if (!speaks) speaks = oracleDialect();
    auto unknown = [&](const std::string& cause) {
        err = speaks->error(ErrorKind::unknownService, service);
        err.text += " (" + cause + ")";
        return nullptr;
    };
    auto openAs = [&](const std::string& folder, const std::string& named) -> std::shared_ptr<Server> {
        std::error_code ec;
        const fs::file_status st = fs::status(folder, ec);
        if (st.type() == fs::file_type::not_found) return unknown("the folder " + folder + named + " does not exist");
        if (ec) return unknown("the folder " + folder + named + " cannot be reached: " + ec.message());
        if (!fs::is_directory(st)) return unknown(folder + named + " is not a folder");
        if (::access(folder.c_str(), R_OK | X_OK) != 0)
            return unknown("the folder " + folder + named + " cannot be read: " + std::strerror(errno));
        ServerError inner;
        auto s = open(folder, inner);
        if (!s) {
            const bool empty = inner.text.rfind("no database server in ", 0) == 0;
            return unknown(empty ? "the folder " + folder + named + " holds no database server"
                                 : "the server in " + folder + named + " is damaged: " + inner.text);
        }
        if (&s->dialect() != speaks)
            return unknown("the server in " + folder + named + " is of the " + s->dialect().name() +
                           " dialect, not " + speaks->name());
        return s;
    };
    if (service.empty()) return unknown("no service name was given");
    if (service[0] == '/') return openAs(std::string(service), "");
    if (!isPlainName(service))
        return unknown("'" + std::string(service) + "' is neither a service name nor an absolute folder path");
    const char* file = std::getenv("ZV_DBSERVER_SERVICES");
    if (!file || !*file)
        return unknown("no services file: ZV_DBSERVER_SERVICES is not set; set it to a file of lines " +
                       std::string(service) + "=/data/folder");
    std::ifstream in(file);
    if (!in) {
        const int why = errno;
        std::error_code ec;
        return unknown(fs::exists(file, ec)
                           ? std::string("the services file ") + file + " cannot be read: " + std::strerror(why) +
                                 "; let this account read it, or set ZV_DBSERVER_SERVICES to another"
                           : std::string("the services file ") + file + " does not exist; make it with a line " +
                                 std::string(service) + "=/data/folder, or set ZV_DBSERVER_SERVICES to the services "
                                 "file");
    }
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
        return openAs(path, " (of " + std::string(service) + " in " + file + ")");
    }
    if (in.bad()) return unknown(std::string("the services file ") + file + " cannot be read: " + std::strerror(errno));
    return unknown(std::string(service) + " is not in the services file " + file + "; add a line " +
                   std::string(service) + "=/data/folder to it");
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

namespace {

// Names no user may take: PUBLIC (everyone), the engine's schema names and the server's reserved prefixes.
bool isReservedUserName(std::string_view name) {
    std::string n = upper(name);
    return n == "PUBLIC" || n == "MAIN" || n == "TEMP" || n.starts_with("ZV_") || n.starts_with("SQLITE_");
}

}  // namespace

std::string Server::findUser(std::string_view name) const {
    Db users;
    std::string why, found;
    int code = 0;
    if (openFile((fs::path(folder_) / kUsersFile).string(), false, users, why))
        query(users.db, "SELECT name FROM users WHERE upper(name) = upper(?1) ORDER BY name = ?1 DESC LIMIT 1",
              {Value::ofText(name)}, [&](const std::vector<Value>& r) { found = r[0].asText(); }, code, why);
    return found;
}

bool Server::addUser(std::string_view name, std::string_view password, bool dba, ServerError& err) {
    std::string n = dialect_->upperCaseNames() ? upper(name) : std::string(name);
    auto refuse = [&](const std::string& why) {
        err = {dialect_->error(ErrorKind::badName, name).code, "user " + std::string(name) + " refused: " + why};
        return false;
    };
    if (!isPlainName(n))
        return refuse("a user name is a letter, then letters, digits, _ $ or #, at most 30");
    if (isReservedUserName(n)) return refuse(n + " is a reserved name");
    // One user per name as the server compares names (in any case): a twin would hold the other's grants and
    // schema. An owner's schema of that name left behind counts as taken too.
    if (std::string twin = findUser(n); !twin.empty()) return refuse("user name in use: " + twin);
    if (std::string twin = findOwner(n); !twin.empty()) return refuse("a schema of that name exists: " + twin);
    // The record first: a user whose password cannot be hashed is not made, and leaves no file behind.
    std::string salt, record;
    if (!newPasswordRecord(*this, password, salt, record, err)) return false;
    Db users, owner;
    std::string why;
    int code = 0;
    if (!openFile((fs::path(folder_) / kUsersFile).string(), false, users, why) ||
        !openFile(ownerFile(n), true, owner, why)) {
        err = dialect_->error(ErrorKind::engine, why);
        return false;
    }
    // Space freed by DROP and DELETE goes back to the file system (see Session's space upkeep).
    query(owner.db, "PRAGMA auto_vacuum=INCREMENTAL", {}, nullptr, code, why);
    query(owner.db, "PRAGMA journal_mode=WAL", {}, nullptr, code, why);
    if (!query(users.db, "INSERT INTO users(name, salt, hash, dba) VALUES(?1, ?2, ?3, ?4)",
               {Value::ofText(n), Value::ofBlob(salt), Value::ofBlob(record), Value::ofInt(dba ? 1 : 0)}, nullptr,
               code, why)) {
        err = dialect_->mapEngineError(code, why);
        // The schema file made above belongs to no user: it would take the name from the next attempt.
        sqlite3_close_v2(owner.release());
        removeSchemaFile(ownerFile(n));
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
    std::string salt, record;
    if (!newPasswordRecord(*this, password, salt, record, err)) return false;
    if (!query(users.db, "UPDATE users SET salt=?2, hash=?3 WHERE name=?1",
               {Value::ofText(name), Value::ofBlob(salt), Value::ofBlob(record)}, nullptr, code, why)) {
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
    std::string user = findUser(name);
    if (user.empty()) {
        err = {dialect_->error(ErrorKind::badName, name).code, "no user named " + std::string(name)};
        return false;
    }
    Db users, dict;
    std::string why;
    int code = 0;
    if (!openFile((fs::path(folder_) / kUsersFile).string(), false, users, why) ||
        !openFile((fs::path(folder_) / kDictFile).string(), false, dict, why)) {
        err = dialect_->error(ErrorKind::engine, why);
        return false;
    }
    // What the dictionary keeps of the user goes first, in one transaction: every row of a side table that names
    // it as owner, grantee or grantor (its grants, those it received and those it passed on; its synonyms,
    // comments, links and whatever a dialect keeps), so a new user of the name starts with nothing.
    std::vector<std::string> statements;
    query(dict.db,
          "SELECT m.name, p.name FROM sqlite_master m JOIN pragma_table_info(m.name) p WHERE m.type = 'table' AND "
          "lower(p.name) IN ('owner', 'grantee', 'grantor', 'table_owner')",
          {}, [&](const std::vector<Value>& r) {
              statements.push_back("DELETE FROM " + quoteName(r[0].asText()) + " WHERE upper(" +
                                   quoteName(r[1].asText()) + ") = upper(?1)");
          },
          code, why);
    bool ok = query(dict.db, "BEGIN IMMEDIATE", {}, nullptr, code, why);
    for (const std::string& sql : statements) ok = ok && query(dict.db, sql, {Value::ofText(user)}, nullptr, code, why);
    ok = ok && query(dict.db, "COMMIT", {}, nullptr, code, why);
    if (!ok) {
        std::string ignored;
        query(dict.db, "ROLLBACK", {}, nullptr, code, ignored);
        err = dialect_->error(ErrorKind::engine, why);
        return false;
    }
    // Then the user: its sessions see it gone at their next statement (see rights.h) and fail.
    if (!query(users.db, "DELETE FROM users WHERE name=?1", {Value::ofText(user)}, nullptr, code, why)) {
        err = dialect_->error(ErrorKind::engine, why);
        return false;
    }
    removeSchemaFile(ownerFile(user));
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
        rightsChanged();  // a privilege or a synonym added holds from now on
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
    const std::string usersFile = (fs::path(folder_) / kUsersFile).string();
    if (!openFile(usersFile, false, users, why)) {
        err = dialect_->error(ErrorKind::engine, "the users file " + usersFile + " cannot be opened: " + why);
        return nullptr;
    }
    std::string salt, hash;
    bool dba = false, found = false;
    // A users file that cannot be read is said so, not taken for a wrong password.
    if (!query(users.db, "SELECT salt, hash, dba FROM users WHERE name=?1", {Value::ofText(user)},
               [&](const std::vector<Value>& r) {
                   salt = r[0].s, hash = r[1].s, dba = r[2].i != 0, found = true;
               },
               code, why)) {
        err = dialect_->error(ErrorKind::engine, "the users file " + usersFile + " is damaged: " + why);
        return nullptr;
    }
    // The hash is computed for unknown users too, so both failures take the same time.
    bool outdated = false;
    bool matches = passwordMatches(found ? salt : std::string(16, '\0'),
                                   found ? hash : unmatchableRecord(), password, outdated);
    if (!found || !isPlainName(user) || !matches) {
        err = dialect_->error(ErrorKind::logonDenied);
        return nullptr;
    }
    // A record of an older form is written again in the current one, now that the password is known.
    // One that cannot be hashed now stays as it is.
    std::string fresh, record;
    ServerError unhashed;
    if (outdated && newPasswordRecord(*this, password, fresh, record, unhashed))
        query(users.db, "UPDATE users SET salt=?2, hash=?3 WHERE name=?1 AND hash=?4",
              {Value::ofText(user), Value::ofBlob(fresh), Value::ofBlob(record), Value::ofBlob(hash)}, nullptr, code,
              why);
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
    // A DBA's session attaches every other owner with its file. Any other session attaches each other owner as an
    // empty stand-in: the engine reads every attached schema whole, and another user's schema, however large (and
    // whatever it grants), is no part of this logon's cost. A stand-in gets its file at the first statement that
    // may need it (see Session::refreshSchema).
    for (const std::string& o : owners()) {
        if (o == user || room <= 0) continue;
        bool reached = dba;
        // An owner whose file cannot be opened (damaged) is left out: it keeps no one else from logging on, and a
        // statement that names it meets the failure itself.
        ServerError damaged;
        if (!attachFile(reached ? ownerFile(o) : std::string(kStandIn), o, damaged)) continue;
        s->others_.push_back(o);
        --room;
    }
    s->firstOnDemand_ = s->others_.size();
    // The space quota holds on every schema the session reaches, its own and those it is granted.
    s->quotaBytes_ = std::max<std::int64_t>(0, std::atoll(setting("space_quota_mb").c_str())) * 1024 * 1024;
    s->applyQuota("main");
    for (const std::string& o : s->others_) s->applyQuota(o);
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
    addClock(*s, s->db_, std::atoi(setting("statement_time_limit").c_str()));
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
    // Each entry name is kept once with its count; the log holds where, so that logging a call allocates nothing.
    // Past its bound the log lets go of its older half at once, so that each call costs the same on average.
    auto name = callCounts_.find(call);
    if (name == callCounts_.end()) name = callCounts_.emplace(call, 0).first;
    ++name->second;
    if (log_.size() == 2 * kCallLogKept) log_.erase(log_.begin(), log_.begin() + kCallLogKept);
    log_.push_back(&name->first);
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
    std::size_t from = log_.size() > kCallLogKept ? log_.size() - kCallLogKept : 0;
    out.reserve(log_.size() - from);
    for (std::size_t i = from; i < log_.size(); ++i) out.push_back(*log_[i]);
    return out;
}

void Server::clearCallLog() {
    std::lock_guard g(lock_);
    log_.clear();
    for (auto& [name, count] : callCounts_) count = 0;
}

int Server::callCount(std::string_view call) const {
    std::lock_guard g(lock_);
    auto name = callCounts_.find(call);
    return name == callCounts_.end() ? 0 : name->second;
}
}  // namespace dbserver

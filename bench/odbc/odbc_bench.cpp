// Rows per second through the whole ODBC road (unixODBC, the Oracle 8 driver, the OCI 8 client, the embedded
// server) beside the same work through the SQLite ODBC driver (Debian's libsqliteodbc, the peer) on a database
// file of its own with the same tables and rows, and done directly with SQLite's C API:
//   - Insert: 100,000 rows of five columns with bound parameter arrays of 1,000 rows, rolled back.
//   - Fetch: 1,000,000 rows of five columns with bound columns, one row per SQLFetch.
//   - Array fetch: the same rows into column-wise bound arrays, a row set of 100 rows per SQLFetch.
// and, per statement, on each of the eight drivers (each on a data folder of its own dialect) beside the peer:
//   - Insert in a transaction: a prepared single-row INSERT executed 5,000 times in one transaction, rolled back.
//   - Point select: a prepared SELECT of one row by its key, executed and fetched 5,000 times.
//   - Auto-committed insert: a prepared single-row INSERT executed 200 times, each committed on its own and
//     synced to disk (on every road, the peer and the C API alike), timed by the wall clock.
// Each runs five rounds (--benchmark_repetitions to change it), the rounds of all of them in a shuffled order; the
// closing lines give each figure as the median of the rounds with their spread, and the ratio driver stack / peer
// (goal: at least 2.0 for the array insert and the fetches, with the C API at most 1.6 times the drivers; at least
// 0.5 per statement).
#include <benchmark/benchmark.h>

#include <dbserver/dbserver.h>

#include "common/rounds.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kInsertRows = 100000;
constexpr int kArray = 1000;
constexpr int kFetchRows = 1000000;
constexpr int kRowset = 100;

// The data sources the benchmarks connect to.
constexpr const char* kProject = "DSN=bench;PWD=tiger";
constexpr const char* kPeer = "DSN=peer";

// The per-statement cases' tables: `stmt_keys` holds kKeys rows that the point select reads by key, `stmt_rows` takes
// the inserts. The same on every road and in the peer's file.
constexpr int kStatements = 5000;
constexpr int kAutoCommits = 200;
constexpr int kKeys = 10000;

// One road of the per-statement cases: a driver on a data folder of its dialect, with one user (as the
// conformance tests' roads are set up).
struct Road {
    const char* key;      // data source name
    const char* library;  // the driver's shared library, in ZV_DRIVER_DIR
    const char* dialect;
    const char* user;
    const char* password;
    const char* dsnKeys;  // the data source's keys besides Driver ("%s": the data folder's service name)
    const char* intType;  // the dialect's types of the two columns
    const char* textType;
    bool dba;                    // the user is made a DBA (SQLBase's SYSADM)
    const char* banner = nullptr;  // the server's banner setting, when the driver reads one
};

constexpr Road kRoads[] = {
    {"oracle8", "libdrvamber.so", "oracle", "SCOTT", "tiger", "ServerName=%s\nLogonID=SCOTT\n", "NUMBER(9)",
     "VARCHAR2(30)", false},
    {"oracle7", "libdrvbasalt.so", "oracle", "SCOTT", "tiger", "ServerName=%s\nLogonID=SCOTT\n", "NUMBER(9)",
     "VARCHAR2(30)", false},
    {"sybase", "libdrvcoral.so", "sybase", "pubs", "secret", "ServerName=%s\nDatabase=pubs\nLogonID=pubs\n", "int",
     "varchar(30)", false},
    {"sqlserver", "libdrvdune.so", "sybase", "pubs", "secret", "ServerName=%s\nDatabase=pubs\nLogonID=pubs\n",
     "int", "varchar(30)", false, "Microsoft SQL Server  6.50 - 6.50.201"},
    {"ingres", "libdrvember.so", "ingres", "pubs", "secret", "ServerName=%s\nDatabase=pubs\nLogonID=pubs\n",
     "integer", "varchar(30)", false},
    {"ingres2", "libdrvflint.so", "ingres", "pubs", "secret", "ServerName=%s\nDatabase=pubs\nLogonID=pubs\n",
     "integer", "varchar(30)", false},
    {"sqlbase", "libdrvgarnet.so", "sqlbase", "SYSADM", "sysadm-demo", "Database=%s\nServerName=SERVER1\nLogonID=SYSADM\n",
     "INTEGER", "VARCHAR(30)", true},
    {"progress", "libdrvhazel.so", "progress", "sports", "secret",
     "Database=sports\nOIDService=%s\nOIDHost=localhost\nDatabaseOS=UNIX\nLogonID=sports\n", "integer",
     "character(30)", false},
};

std::string connectText(const Road& r) {
    return std::string("DSN=") + r.key + ";UID=" + r.user + ";PWD=" + r.password;
}

// The per-statement tables on an engine connection, `stmt_keys` filled.
void addStatementTables(sqlite3* db, const char* intType, const char* textType, const std::string& schema = "main") {
    std::string q = schema + ".";
    std::string sql = "CREATE TABLE " + q + "stmt_keys(id " + intType + " PRIMARY KEY, name " + textType + ");" +
                      "CREATE TABLE " + q + "stmt_rows(id " + intType + " PRIMARY KEY, name " + textType + ");" +
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(kKeys) + ") INSERT INTO " + q + "stmt_keys SELECT i, 'name ' || i FROM n;";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("no statement tables: ") + sqlite3_errmsg(db));
}

// A data folder with SCOTT, a table of 1,000,000 rows written straight into the owner's file, the peer's
// database file with the same tables and rows, and private unixODBC profiles for a data source on each.
struct Fixture {
    std::string dir;
    std::string ownerFile;
    std::string peerFile;

    Fixture() {
        char tmpl[] = "/tmp/zv-odbc-bench-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("no scratch folder");
        dir = tmpl;
        dbserver::ServerError err;
        if (!dbserver::Server::create(dir + "/data", "oracle", err)) throw std::runtime_error("no server");
        auto server = dbserver::Server::open(dir + "/data", err);
        if (!server || !server->addUser("SCOTT", "tiger", false, err)) throw std::runtime_error("no user");
        ownerFile = dir + "/data/owners/SCOTT.db";
        peerFile = dir + "/peer.db";
        sqlite3* db = nullptr;
        if (sqlite3_open(ownerFile.c_str(), &db) != SQLITE_OK) throw std::runtime_error("no owner file");
        const char* tables =
            "CREATE TABLE big(id NUMBER(9), amount NUMBER(12,2), ratio NUMBER, name VARCHAR2(30), code VARCHAR2(10));"
            "CREATE TABLE ins(id NUMBER(9), amount NUMBER(12,2), ratio NUMBER, name VARCHAR2(30), code VARCHAR2(10));";
        sqlite3_exec(db, (std::string(tables) + "BEGIN").c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO big VALUES(?, ?, ?, ?, ?)", -1, &st, nullptr);
        for (int i = 1; i <= kFetchRows; ++i) {
            char name[32], code[12];
            std::snprintf(name, sizeof name, "name %d", i);
            std::snprintf(code, sizeof code, "C%d", i % 1000);
            sqlite3_bind_int(st, 1, i);
            sqlite3_bind_double(st, 2, i * 1.25);
            sqlite3_bind_double(st, 3, i / 7.0);
            sqlite3_bind_text(st, 4, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 5, code, -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // The peer's file: the same tables and rows, in the same journal mode as an owner's file.
        std::string peer = "ATTACH DATABASE '" + peerFile + "' AS peer; PRAGMA peer.journal_mode=WAL;" +
                           "CREATE TABLE peer.big(id NUMBER(9), amount NUMBER(12,2), ratio NUMBER, name VARCHAR2(30),"
                           " code VARCHAR2(10));"
                           "CREATE TABLE peer.ins(id NUMBER(9), amount NUMBER(12,2), ratio NUMBER, name VARCHAR2(30),"
                           " code VARCHAR2(10));"
                           "INSERT INTO peer.big SELECT * FROM main.big;";
        if (sqlite3_exec(db, peer.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error("no peer file");
        addStatementTables(db, "NUMBER(9)", "VARCHAR2(30)", "peer");
        sqlite3_exec(db, "DETACH DATABASE peer", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        std::ofstream services(dir + "/services");
        services << "BENCH=" << dir << "/data\n";
        std::ofstream inst(dir + "/odbcinst.ini");
        inst << "[Oracle 8]\nDriver=" << DRVAMBER_LIBRARY << "\n";
        std::ofstream ini(dir + "/odbc.ini");
        ini << "[bench]\nDriver=Oracle 8\nServerName=BENCH\nLogonID=SCOTT\n";
        for (const Road& r : kRoads) addRoad(r, services, inst, ini);
#ifdef SQLITEODBC_LIBRARY
        // StepAPI=1: the peer steps its statements row by row instead of reading a whole result first, its
        // faster way for both the insert and the fetch. SyncPragma=FULL: left empty, the peer sets the engine's
        // synchronous to NORMAL, under which a commit in WAL mode is not synced; the roads and the C API commit
        // with the engine's default, FULL, so the auto-committed insert compares commits equally durable.
        inst << "[SQLite3 peer]\nDriver=" << SQLITEODBC_LIBRARY << "\n";
        ini << "[peer]\nDriver=SQLite3 peer\nDatabase=" << peerFile << "\nStepAPI=1\nSyncPragma=FULL\n";
#endif
        setenv("ZV_DBSERVER_SERVICES", (dir + "/services").c_str(), 1);
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    }
    // A road's data folder (its user, its tables written straight into the user's file) and its data source.
    void addRoad(const Road& r, std::ostream& services, std::ostream& inst, std::ostream& ini) {
        std::string folder = dir + "/" + r.key;
        dbserver::ServerError err;
        if (!dbserver::Server::create(folder, r.dialect, err)) throw std::runtime_error("no server: " + err.text);
        auto server = dbserver::Server::open(folder, err);
        if (!server || !server->addUser(r.user, r.password, r.dba, err))
            throw std::runtime_error("no user: " + err.text);
        if (r.banner && !server->setSetting("banner", r.banner, err)) throw std::runtime_error("no banner");
        std::string owner = r.user;
        if (dbserver::findDialect(r.dialect)->upperCaseNames())
            for (char& c : owner) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        sqlite3* db = nullptr;
        if (sqlite3_open((folder + "/owners/" + owner + ".db").c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("no owner file");
        addStatementTables(db, r.intType, r.textType);
        sqlite3_close(db);
        std::string service = "S" + std::to_string(&r - kRoads);
        services << service << "=" << folder << "\n";
        inst << "[" << r.key << " driver]\nDriver=" << ZV_DRIVER_DIR << "/" << r.library << "\n";
        char keys[512];
        std::snprintf(keys, sizeof keys, r.dsnKeys, service.c_str());
        ini << "[" << r.key << "]\nDriver=" << r.key << " driver\n" << keys;
        if (std::string(r.dialect) == "progress") ini << "DBPath=" << folder << "\n";
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

struct Odbc {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    bool connected = false;
    explicit Odbc(const char* connect) {
        fixture();
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        connected = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect, SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT));
        if (connected) SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    }
    ~Odbc() {
        if (connected) {
            SQLFreeHandle(SQL_HANDLE_STMT, st);
            SQLDisconnect(dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

void BM_OdbcInsertArrays(benchmark::State& state, const char* connect) {
    Odbc o(connect);
    if (!o.connected) {
        state.SkipWithError("no connection (is the SQLite ODBC driver installed?)");
        return;
    }
    SQLSetConnectAttr(o.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    static SQLINTEGER ids[kArray];
    static double amounts[kArray], ratios[kArray];
    static char names[kArray][31], codes[kArray][11];
    static SQLLEN nameLens[kArray], codeLens[kArray];
    SQLSetStmtAttr(o.st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kArray), 0);
    SQLPrepare(o.st, (SQLCHAR*)"INSERT INTO ins VALUES(?, ?, ?, ?, ?)", SQL_NTS);
    SQLBindParameter(o.st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
    SQLBindParameter(o.st, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DECIMAL, 12, 2, amounts, 0, nullptr);
    SQLBindParameter(o.st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, ratios, 0, nullptr);
    SQLBindParameter(o.st, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, names, 31, nameLens);
    SQLBindParameter(o.st, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, codes, 11, codeLens);
    std::int64_t rows = 0;
    for (auto _ : state) {
        for (int start = 0; start < kInsertRows; start += kArray) {
            for (int k = 0; k < kArray; ++k) {
                ids[k] = start + k;
                amounts[k] = (start + k) * 1.25;
                ratios[k] = (start + k) / 7.0;
                nameLens[k] = std::snprintf(names[k], sizeof names[k], "name %d", start + k);
                codeLens[k] = std::snprintf(codes[k], sizeof codes[k], "C%d", k);
            }
            if (!SQL_SUCCEEDED(SQLExecute(o.st))) {
                state.SkipWithError("insert failed");
                return;
            }
            rows += kArray;
        }
        SQLEndTran(SQL_HANDLE_DBC, o.dbc, SQL_ROLLBACK);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_OdbcFetchBound(benchmark::State& state, const char* connect) {
    Odbc o(connect);
    if (!o.connected) {
        state.SkipWithError("no connection (is the SQLite ODBC driver installed?)");
        return;
    }
    std::int64_t rows = 0;
    SQLINTEGER id;
    double amount, ratio;
    char name[31], code[11];
    SQLLEN l[5];
    for (auto _ : state) {
        SQLExecDirect(o.st, (SQLCHAR*)"SELECT id, amount, ratio, name, code FROM big", SQL_NTS);
        SQLBindCol(o.st, 1, SQL_C_SLONG, &id, 0, &l[0]);
        SQLBindCol(o.st, 2, SQL_C_DOUBLE, &amount, 0, &l[1]);
        SQLBindCol(o.st, 3, SQL_C_DOUBLE, &ratio, 0, &l[2]);
        SQLBindCol(o.st, 4, SQL_C_CHAR, name, sizeof name, &l[3]);
        SQLBindCol(o.st, 5, SQL_C_CHAR, code, sizeof code, &l[4]);
        std::int64_t n = 0;
        while (SQL_SUCCEEDED(SQLFetch(o.st))) ++n;
        SQLCloseCursor(o.st);
        if (n != kFetchRows) {
            state.SkipWithError("wrong row count");
            return;
        }
        rows += n;
        benchmark::DoNotOptimize(id + amount + ratio);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_OdbcFetchArray(benchmark::State& state, const char* connect) {
    Odbc o(connect);
    if (!o.connected) {
        state.SkipWithError("no connection (is the SQLite ODBC driver installed?)");
        return;
    }
    std::int64_t rows = 0;
    static SQLINTEGER ids[kRowset];
    static double amounts[kRowset], ratios[kRowset];
    static char names[kRowset][31], codes[kRowset][11];
    static SQLLEN l[5][kRowset];
    SQLULEN got = 0;
    SQLSetStmtAttr(o.st, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(o.st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
    SQLSetStmtAttr(o.st, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0);
    for (auto _ : state) {
        SQLExecDirect(o.st, (SQLCHAR*)"SELECT id, amount, ratio, name, code FROM big", SQL_NTS);
        SQLBindCol(o.st, 1, SQL_C_SLONG, ids, 0, l[0]);
        SQLBindCol(o.st, 2, SQL_C_DOUBLE, amounts, 0, l[1]);
        SQLBindCol(o.st, 3, SQL_C_DOUBLE, ratios, 0, l[2]);
        SQLBindCol(o.st, 4, SQL_C_CHAR, names, sizeof names[0], l[3]);
        SQLBindCol(o.st, 5, SQL_C_CHAR, codes, sizeof codes[0], l[4]);
        std::int64_t n = 0;
        while (SQL_SUCCEEDED(SQLFetch(o.st))) n += static_cast<std::int64_t>(got);
        SQLCloseCursor(o.st);
        if (n != kFetchRows) {
            state.SkipWithError("wrong row count");
            return;
        }
        rows += n;
        benchmark::DoNotOptimize(ids[0] + amounts[0] + ratios[0]);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_SqliteFetch(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(fixture().ownerFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, amount, ratio, name, code FROM big", -1, &st, nullptr);
    std::int64_t rows = 0;
    char name[31], code[11];
    for (auto _ : state) {
        std::int64_t n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            int id = sqlite3_column_int(st, 0);
            double amount = sqlite3_column_double(st, 1), ratio = sqlite3_column_double(st, 2);
            std::snprintf(name, sizeof name, "%s", reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
            std::snprintf(code, sizeof code, "%s", reinterpret_cast<const char*>(sqlite3_column_text(st, 4)));
            benchmark::DoNotOptimize(id + amount + ratio);
            ++n;
        }
        sqlite3_reset(st);
        rows += n;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_SqliteInsert(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(fixture().ownerFile.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ins VALUES(?, ?, ?, ?, ?)", -1, &st, nullptr);
    std::int64_t rows = 0;
    char name[31], code[11];
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kInsertRows; ++i) {
            std::snprintf(name, sizeof name, "name %d", i);
            std::snprintf(code, sizeof code, "C%d", i % kArray);
            sqlite3_bind_int(st, 1, i);
            sqlite3_bind_double(st, 2, i * 1.25);
            sqlite3_bind_double(st, 3, i / 7.0);
            sqlite3_bind_text(st, 4, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 5, code, -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        rows += kInsertRows;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// ------------------------------------------------------------------------------------------- per statement

// The first diagnostic of a statement handle, for a round that fails.
std::string diagnostic(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len);
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

bool connectFor(benchmark::State& state, const Odbc& o) {
    if (!o.connected) state.SkipWithError(("no connection (" + diagnostic(SQL_HANDLE_DBC, o.dbc) + ")").c_str());
    return o.connected;
}

// A prepared single-row INSERT executed kStatements times in one transaction (or, autoCommit, kAutoCommits
// times, each committed by the driver): one SQLExecute per row, as an application without arrays runs it.
void BM_StmtInsert(benchmark::State& state, std::string connect, bool autoCommit) {
    Odbc o(connect.c_str());
    if (!connectFor(state, o)) return;
    SQLSetConnectAttr(o.dbc, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(autoCommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    SQLINTEGER id = 0;
    char name[31];
    SQLLEN nameLen = 0;
    if (!SQL_SUCCEEDED(SQLPrepare(o.st, (SQLCHAR*)"INSERT INTO stmt_rows(id, name) VALUES(?, ?)", SQL_NTS))) {
        state.SkipWithError(("prepare failed: " + diagnostic(SQL_HANDLE_STMT, o.st)).c_str());
        return;
    }
    SQLBindParameter(o.st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
    SQLBindParameter(o.st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, name, sizeof name, &nameLen);
    const int count = autoCommit ? kAutoCommits : kStatements;
    static int next = 1000000;  // the auto-committed rows stay: every round takes new keys, apart from the others
    std::int64_t rows = 0;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            id = autoCommit ? ++next : i + 1;
            nameLen = std::snprintf(name, sizeof name, "name %d", id);
            if (!SQL_SUCCEEDED(SQLExecute(o.st))) {
                state.SkipWithError(("insert failed: " + diagnostic(SQL_HANDLE_STMT, o.st)).c_str());
                return;
            }
        }
        if (!autoCommit) SQLEndTran(SQL_HANDLE_DBC, o.dbc, SQL_ROLLBACK);
        rows += count;
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// A prepared SELECT of one row by its key, executed, fetched and closed kStatements times.
void BM_StmtSelect(benchmark::State& state, std::string connect) {
    Odbc o(connect.c_str());
    if (!connectFor(state, o)) return;
    SQLINTEGER key = 0;
    char name[31];
    SQLLEN nameLen = 0;
    if (!SQL_SUCCEEDED(SQLPrepare(o.st, (SQLCHAR*)"SELECT name FROM stmt_keys WHERE id = ?", SQL_NTS))) {
        state.SkipWithError(("prepare failed: " + diagnostic(SQL_HANDLE_STMT, o.st)).c_str());
        return;
    }
    SQLBindParameter(o.st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
    SQLBindCol(o.st, 1, SQL_C_CHAR, name, sizeof name, &nameLen);
    std::int64_t rows = 0;
    for (auto _ : state) {
        for (int i = 0; i < kStatements; ++i) {
            key = static_cast<SQLINTEGER>((i * 7919L) % kKeys + 1);
            if (!SQL_SUCCEEDED(SQLExecute(o.st)) || !SQL_SUCCEEDED(SQLFetch(o.st))) {
                state.SkipWithError(("select failed: " + diagnostic(SQL_HANDLE_STMT, o.st)).c_str());
                return;
            }
            SQLFreeStmt(o.st, SQL_CLOSE);
        }
        rows += kStatements;
        benchmark::DoNotOptimize(name[0]);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// The same statements done directly with SQLite's C API on the peer's file.
void BM_StmtEngine(benchmark::State& state, int which) {
    sqlite3* db = nullptr;
    sqlite3_open(fixture().peerFile.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    const char* sql = which == 1 ? "SELECT name FROM stmt_keys WHERE id = ?" : "INSERT INTO stmt_rows(id, name) VALUES(?, ?)";
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    const bool autoCommit = which == 2;
    const int count = autoCommit ? kAutoCommits : kStatements;
    static int next = 2000000;
    char name[31];
    std::int64_t rows = 0;
    for (auto _ : state) {
        if (which == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < count; ++i) {
            int id = which == 1 ? static_cast<int>((i * 7919L) % kKeys + 1) : autoCommit ? ++next : i + 1;
            sqlite3_bind_int(st, 1, id);
            if (which != 1) {
                std::snprintf(name, sizeof name, "name %d", id);
                sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
            }
            if (sqlite3_step(st) == SQLITE_ROW)
                std::snprintf(name, sizeof name, "%s", reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            sqlite3_reset(st);
        }
        if (which == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        rows += count;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// The per-statement cases of every road, the peer and the engine, registered at start.
constexpr const char* kStatementCases[] = {"BM_StmtInsertTx", "BM_StmtSelect", "BM_StmtInsertAuto"};

void registerStatementCases() {
    // A rate is rows per second of processor time, which a busy machine disturbs less; the auto-committed insert's
    // is per second of wall time, since most of a durable commit is waiting for the disk.
    auto add = [](const std::string& name, auto fn) {
        auto* b = benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)->Iterations(1);
        if (name.rfind(kStatementCases[2], 0) == 0) b->UseRealTime();
    };
    std::vector<std::pair<std::string, std::string>> who;
    for (const Road& r : kRoads) who.emplace_back(r.key, connectText(r));
    who.emplace_back("peer", kPeer);
    for (const auto& [key, connect] : who) {
        std::string c = connect;
        add(std::string(kStatementCases[0]) + "/" + key, [c](benchmark::State& s) { BM_StmtInsert(s, c, false); });
        add(std::string(kStatementCases[1]) + "/" + key, [c](benchmark::State& s) { BM_StmtSelect(s, c); });
        add(std::string(kStatementCases[2]) + "/" + key, [c](benchmark::State& s) { BM_StmtInsert(s, c, true); });
    }
    for (int which = 0; which < 3; ++which)
        add(std::string(kStatementCases[which]) + "/engine", [which](benchmark::State& s) { BM_StmtEngine(s, which); });
}

}  // namespace

BENCHMARK_CAPTURE(BM_OdbcInsertArrays, project, kProject)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_OdbcInsertArrays, peer, kPeer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_OdbcFetchBound, project, kProject)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_OdbcFetchBound, peer, kPeer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteFetch)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_OdbcFetchArray, project, kProject)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_OdbcFetchArray, peer, kPeer)->Unit(benchmark::kMillisecond)->Iterations(1);

namespace {

// The console's report, with every round's rows per second kept for the comparison at the end.
// One line of the comparison: the driver stack, the peer driver and the bare engine, each median [low - high],
// and the ratio driver stack / peer.
void compare(const zv::bench::RoundsCollector& c, const char* what, const std::string& bench,
             const std::string& engine) {
    double pm, pl, ph, qm = 0, ql = 0, qh = 0, em = 0, el = 0, eh = 0;
    const std::string run = "/iterations:1";  // each round is one run (Iterations(1) above)
    if (!c.figure(bench + "/project" + run, "rows/s", pm, pl, ph)) return;
    bool peer = c.figure(bench + "/peer" + run, "rows/s", qm, ql, qh);
    c.figure(engine + run, "rows/s", em, el, eh);
    std::printf("%-8s drivers %8.0f rows/s [%.0f - %.0f]   SQLite ODBC driver ", what, pm, pl, ph);
    if (peer) std::printf("%8.0f rows/s [%.0f - %.0f]   ratio %.2fx", qm, ql, qh, pm / qm);
    else std::printf("not measured (libsqliteodbc missing)");
    std::printf("   SQLite C API %8.0f rows/s (%.1f times the drivers)\n", em, pm > 0 ? em / pm : 0.0);
}

// The per-statement table: each road's median rate and its ratio to the peer, for each of the three cases.
void compareStatements(const zv::bench::RoundsCollector& c) {
    // each round is one run; the auto-committed insert's is timed by the wall clock
    const std::string runs[3] = {"/iterations:1", "/iterations:1", "/iterations:1/real_time"};
    const char* titles[] = {"insert in a transaction", "point select", "auto-committed insert"};
    double peer[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        double l, h;
        c.figure(std::string(kStatementCases[k]) + "/peer" + runs[k], "rows/s", peer[k], l, h);
    }
    std::printf("\nPer statement, statements/s through unixODBC (median of the rounds; ratio = road / SQLite ODBC driver;"
                " goal >= 0.50x)\n%-22s", "");
    for (const char* t : titles) std::printf("%28s", t);
    std::printf("\n");
    auto line = [&](const char* label, const std::string& key, bool ratio) {
        std::printf("%-22s", label);
        for (int k = 0; k < 3; ++k) {
            double m = 0, l, h;
            if (!c.figure(std::string(kStatementCases[k]) + "/" + key + runs[k], "rows/s", m, l, h)) {
                std::printf("%28s", "not measured");
                continue;
            }
            if (ratio && peer[k] > 0) std::printf("%19.0f (%5.2fx)", m, m / peer[k]);
            else std::printf("%28.0f", m);
        }
        std::printf("\n");
    };
    for (const Road& r : kRoads) line(r.key, r.key, true);
    line("SQLite ODBC driver", "peer", false);
    line("SQLite C API", "engine", true);
}

}  // namespace

int main(int argc, char** argv) {
    // The rounds of all the benchmarks run in a shuffled order, not each benchmark's rounds one after the other:
    // a spell of load from other work then falls on the drivers', the peer's and the engine's rounds alike, and
    // the medians compare like with like. Five rounds unless the arguments ask for another number.
    std::vector<char*> args(argv, argv + argc);
    static std::string interleave = "--benchmark_enable_random_interleaving=true", rounds = "--benchmark_repetitions=5";
    auto given = [&](const char* flag) {
        return std::any_of(args.begin(), args.end(), [&](const char* a) { return std::string(a).rfind(flag, 0) == 0; });
    };
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
    if (!given("--benchmark_repetitions")) args.push_back(rounds.data());
    if (!zv::bench::initialize_with_rounds(static_cast<int>(args.size()), args.data())) return 1;
    registerStatementCases();
    zv::bench::RoundsCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\nODBC through unixODBC against the SQLite ODBC driver (median [lowest - highest] of the rounds; "
                "ratio = drivers / peer; goal >= 2.0x, C API <= 1.6 times the drivers)\n");
    compare(collector, "insert", "BM_OdbcInsertArrays", "BM_SqliteInsert");
    compare(collector, "fetch", "BM_OdbcFetchBound", "BM_SqliteFetch");
    compare(collector, "fetch100", "BM_OdbcFetchArray", "BM_SqliteFetch");
    compareStatements(collector);
    benchmark::Shutdown();
    return 0;
}

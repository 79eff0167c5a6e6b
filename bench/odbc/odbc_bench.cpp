// Rows per second through the whole ODBC road (unixODBC, the Oracle 8 driver, the OCI 8 client, the embedded
// server) beside the same work done directly with SQLite's C API on the same database file:
//   - Insert: 100,000 rows of five columns with bound parameter arrays of 1,000 rows.
//   - Fetch: 1,000,000 rows of five columns with bound columns.
// The rows per second of each appear as the "rows/s" counter; the ratio of the two fetches is the cost of the
// driver stack over the bare engine.
#include <benchmark/benchmark.h>

#include <dbserver/dbserver.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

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

// A data folder with SCOTT, a table of 1,000,000 rows written straight into the owner's file, and private
// unixODBC profiles for a data source on it.
struct Fixture {
    std::string dir;
    std::string ownerFile;

    Fixture() {
        char tmpl[] = "/tmp/zv-odbc-bench-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("no scratch folder");
        dir = tmpl;
        dbserver::ServerError err;
        if (!dbserver::Server::create(dir + "/data", "oracle", err)) throw std::runtime_error("no server");
        auto server = dbserver::Server::open(dir + "/data", err);
        if (!server || !server->addUser("SCOTT", "tiger", false, err)) throw std::runtime_error("no user");
        ownerFile = dir + "/data/owners/SCOTT.db";
        sqlite3* db = nullptr;
        if (sqlite3_open(ownerFile.c_str(), &db) != SQLITE_OK) throw std::runtime_error("no owner file");
        sqlite3_exec(db,
                     "CREATE TABLE big(id NUMBER(9), amount NUMBER(12,2), ratio NUMBER, name VARCHAR2(30),"
                     " code VARCHAR2(10));"
                     "CREATE TABLE ins(id NUMBER(9), amount NUMBER(12,2), ratio NUMBER, name VARCHAR2(30),"
                     " code VARCHAR2(10));"
                     "BEGIN",
                     nullptr, nullptr, nullptr);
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
        sqlite3_close(db);
        std::ofstream(dir + "/services") << "BENCH=" << dir << "/data\n";
        std::ofstream(dir + "/odbcinst.ini") << "[Oracle 8]\nDriver=" << DRVAMBER_LIBRARY << "\n";
        std::ofstream(dir + "/odbc.ini") << "[bench]\nDriver=Oracle 8\nServerName=BENCH\nLogonID=SCOTT\n";
        setenv("ZV_DBSERVER_SERVICES", (dir + "/services").c_str(), 1);
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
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
    Odbc() {
        fixture();
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=bench;PWD=tiger", SQL_NTS, nullptr, 0,
                                            nullptr, SQL_DRIVER_NOPROMPT)))
            throw std::runtime_error("cannot connect");
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    }
    ~Odbc() {
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

void BM_OdbcInsertArrays(benchmark::State& state) {
    Odbc o;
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

void BM_OdbcFetchBound(benchmark::State& state) {
    Odbc o;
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

}  // namespace

BENCHMARK(BM_OdbcInsertArrays)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OdbcFetchBound)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteFetch)->Unit(benchmark::kMillisecond)->Iterations(1);

namespace {

// Prints each benchmark as usual and keeps its rows per second, for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (auto it = r.counters.find("rows/s"); it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
        ConsoleReporter::ReportRuns(runs);
    }
    // The rows per second of the benchmark whose name starts with `prefix` (0 when it did not run).
    double rate(const std::string& prefix) const {
        for (const auto& [name, value] : rates)
            if (name.compare(0, prefix.size(), prefix) == 0) return value;
        return 0;
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* what;
        const char* odbc;
        const char* sqlite;
    } pairs[] = {{"insert", "BM_OdbcInsertArrays", "BM_SqliteInsert"}, {"fetch", "BM_OdbcFetchBound", "BM_SqliteFetch"}};
    for (const auto& p : pairs) {
        double odbc = reporter.rate(p.odbc), sqlite = reporter.rate(p.sqlite);
        if (odbc > 0 && sqlite > 0)
            std::printf("%s: %.0f rows/s through the driver stack, %.0f rows/s with SQLite's C API: %.1f times slower\n",
                        p.what, odbc, sqlite, sqlite / odbc);
    }
    benchmark::Shutdown();
    return 0;
}

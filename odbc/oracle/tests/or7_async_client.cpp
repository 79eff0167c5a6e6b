// The Oracle 7 driver through unixODBC from C, in one process with the server so that the test can make the
// server answer "still executing": asynchronous execution polled by the application, the packet size, the ROWID
// of the last insert (statement option 1048), a procedure's OUT parameters and SQLCancel from a second thread.
//
// Usage: oracle7_async_client <libdrvbasalt.so> [demo]. With "demo" it prints what it sees and keeps quiet about
// checks; otherwise every check that fails is reported and the exit status is 1. Given the Oracle 8 driver and
// "oracle8", it runs the same checks but those of what only the Oracle 7 driver does (the packet size and the
// form of its ROWID). Its scratch folder is made under
// $TMPDIR (else /tmp) and removed at the end.
#include <dbserver/dbserver.h>

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

int failures = 0;
bool demo = false;

void check(bool ok, const std::string& what) {
    if (demo) return;
    if (!ok) {
        std::printf("FAIL: %s\n", what.c_str());
        ++failures;
    }
}

std::string diagnostic(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len))) return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

SQLRETURN exec(SQLHSTMT st, const char* sql) {
    return SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <libdrvbasalt.so> [demo]\n", argv[0]);
        return 2;
    }
    demo = argc > 2 && std::strcmp(argv[2], "demo") == 0;
    const bool oracle8 = argc > 2 && std::strcmp(argv[2], "oracle8") == 0;
    std::string driver = std::filesystem::absolute(argv[1]).string();
    // A scratch folder under $TMPDIR (the demo gives its own).
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zv-oracle7-async-XXXXXX";
    if (!mkdtemp(tmpl.data())) return 2;
    std::string dir = tmpl;
    dbserver::ServerError err;
    if (!dbserver::Server::create(dir + "/data", "oracle", err)) {
        std::fprintf(stderr, "%s\n", err.text.c_str());
        return 2;
    }
    auto server = dbserver::Server::open(dir + "/data", err);
    if (!server || !server->addUser("SCOTT", "tiger", false, err)) return 2;
    std::ofstream(dir + "/odbcinst.ini") << "[Oracle 7]\nDriver=" << driver << "\n";
    std::ofstream(dir + "/odbc.ini") << "[ora7]\nDriver=Oracle 7\nServerName=" << dir
                                     << "/data\nLogonID=SCOTT\nAsyncSleepTime=20\nEnableAsyncWithThreads=1\n"
                                     << "EnableScrollableCursors=1\n";
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);

    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    // The packet size, set before connecting: a size the client does not take becomes the nearest one, with a
    // warning (which the driver manager keeps to itself, as it sets the attribute at connect time).
    SQLRETURN rc = SQL_SUCCESS;
    if (!oracle8) {
        rc = SQLSetConnectAttr(dbc, SQL_ATTR_PACKET_SIZE, reinterpret_cast<SQLPOINTER>(3000), 0);
        check(SQL_SUCCEEDED(rc), "packet size set before connecting");
    }
    rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>("DSN=ora7;PWD=tiger")),
                                    SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        std::printf("connect failed: %s\n", diagnostic(SQL_HANDLE_DBC, dbc).c_str());
        return 1;
    }
    if (!oracle8) {
        SQLUINTEGER packet = 0;
        SQLGetConnectAttr(dbc, SQL_ATTR_PACKET_SIZE, &packet, 0, nullptr);
        if (demo) std::printf("packet size 3000 -> %u\n", packet);
        check(packet == 2048, "packet size taken: " + std::to_string(packet));
    }

    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    check(SQL_SUCCEEDED(exec(st, "CREATE TABLE orders(id NUMBER(6), item VARCHAR2(20))")), "create table");

    // Asynchronous execution: the server answers "still executing" three times; the application is told so and
    // calls again until the statement has run.
    rc = SQLSetStmtAttr(st, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
    check(SQL_SUCCEEDED(rc), "asynchronous enable: " + diagnostic(SQL_HANDLE_STMT, st));
    server->inject({"OCIStmtExecute", 1, 0, 3});
    int polls = 0;
    while ((rc = exec(st, "INSERT INTO orders VALUES (1, 'lamp')")) == SQL_STILL_EXECUTING) {
        ++polls;
        if (demo) std::printf("INSERT: still executing (%d)\n", polls);
    }
    if (demo) std::printf("INSERT: done, rc %d\n", rc);
    check(rc == SQL_SUCCESS, "asynchronous insert: " + diagnostic(SQL_HANDLE_STMT, st));
    check(polls == 3, "still executing answers: " + std::to_string(polls));

    // The ROWID of the row just inserted, built by the driver as block.row.file.
    char rowid[32] = {};
    SQLINTEGER len = 0;
    rc = SQLGetStmtAttr(st, 1048, rowid, sizeof rowid, &len);
    if (demo) std::printf("ROWID of the insert: %s\n", rowid);
    check(rc == SQL_SUCCESS && len == 18 && (oracle8 || std::strcmp(rowid, "00000000.0001.0001") == 0),
          std::string("option 1048: ") + rowid + " " + diagnostic(SQL_HANDLE_STMT, st));

    // A query polled the same way once prepared (its parse, at prepare, is waited out by the driver).
    check(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT item FROM orders")), SQL_NTS) ==
              SQL_SUCCESS,
          "prepare query");
    server->inject({"OCIStmtExecute", 1, 0, 2});
    polls = 0;
    while ((rc = SQLExecute(st)) == SQL_STILL_EXECUTING) ++polls;
    check(rc == SQL_SUCCESS && polls == 2, "asynchronous query: rc " + std::to_string(rc) + ", " +
                                                std::to_string(polls) + " polls " + diagnostic(SQL_HANDLE_STMT, st));
    char item[21] = {};
    SQLLEN ind = 0;
    check(SQLFetch(st) == SQL_SUCCESS && SQLGetData(st, 1, SQL_C_CHAR, item, sizeof item, &ind) == SQL_SUCCESS &&
              std::string(item) == "lamp",
          std::string("row of the asynchronous query: ") + item);
    SQLCloseCursor(st);

    // A static cursor scrolls: the last row, the one before it, the first.
    SQLHSTMT scroll;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &scroll);
    exec(st, "INSERT INTO orders VALUES (2, 'desk')");
    exec(st, "INSERT INTO orders VALUES (3, 'chair')");
    rc = SQLSetStmtAttr(scroll, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    check(rc == SQL_SUCCESS, "static cursor: " + std::to_string(rc) + " " + diagnostic(SQL_HANDLE_STMT, scroll));
    check(SQL_SUCCEEDED(exec(scroll, "SELECT id FROM orders ORDER BY id")), "static query");
    std::string seen;
    for (SQLSMALLINT o : {SQL_FETCH_LAST, SQL_FETCH_PRIOR, SQL_FETCH_FIRST}) {
        SQLINTEGER id = 0;
        SQLLEN idLen = 0;
        if (SQLFetchScroll(scroll, o, 0) == SQL_SUCCESS && SQLGetData(scroll, 1, SQL_C_SLONG, &id, 0, &idLen) == SQL_SUCCESS)
            seen += std::to_string(id);
    }
    if (demo) std::printf("static cursor: last, prior, first = %s\n", seen.c_str());
    check(seen == "321", "static cursor rows: " + seen + " " + diagnostic(SQL_HANDLE_STMT, scroll));
    SQLFreeHandle(SQL_HANDLE_STMT, scroll);

    // A procedure's OUT parameters come back into the application's buffers.
    SQLHSTMT call;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &call);
    check(SQL_SUCCEEDED(exec(call, "CREATE PROCEDURE twice(p IN NUMBER, q OUT NUMBER, r OUT VARCHAR2) AS BEGIN "
                                   "q := p * 2; r := 'got ' || p; END;")),
          "create procedure: " + diagnostic(SQL_HANDLE_STMT, call));
    SQLINTEGER in = 21, doubled = 0;
    char said[20] = {};
    SQLLEN inLen = 0, doubledLen = 0, saidLen = 0;
    SQLBindParameter(call, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inLen);
    SQLBindParameter(call, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &doubled, 0, &doubledLen);
    SQLBindParameter(call, 3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 19, 0, said, sizeof said, &saidLen);
    rc = exec(call, "{call twice(?, ?, ?)}");
    if (demo) std::printf("twice(21): %d, \"%s\"\n", static_cast<int>(doubled), said);
    check(rc == SQL_SUCCESS && doubled == 42 && std::string(said) == "got 21",
          "OUT parameters: " + std::to_string(doubled) + " " + said + " " + diagnostic(SQL_HANDLE_STMT, call));

    // A result asked of a procedure: the procedure runs once and the result is NULL.
    SQLFreeStmt(call, SQL_RESET_PARAMS);
    SQLINTEGER result = 7;
    SQLLEN resultLen = 0;
    doubled = 0;
    std::memset(said, 0, sizeof said);
    SQLBindParameter(call, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &result, 0, &resultLen);
    SQLBindParameter(call, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inLen);
    SQLBindParameter(call, 3, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &doubled, 0, &doubledLen);
    SQLBindParameter(call, 4, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 19, 0, said, sizeof said, &saidLen);
    rc = exec(call, "{? = call twice(?, ?, ?)}");
    if (demo) std::printf("? = twice(21): result %s, %d, \"%s\"\n", resultLen == SQL_NULL_DATA ? "NULL" : "set",
                          static_cast<int>(doubled), said);
    check(SQL_SUCCEEDED(rc) && resultLen == SQL_NULL_DATA && doubled == 42 && std::string(said) == "got 21",
          "a procedure called for a result: " + std::to_string(resultLen) + " " + std::to_string(doubled) + " " +
              diagnostic(SQL_HANDLE_STMT, call));
    SQLFreeHandle(SQL_HANDLE_STMT, call);

    // SQLCancel from another thread while a synchronous statement waits for the server.
    SQLHSTMT slow;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &slow);
    server->clearCallLog();
    server->inject({"OCIStmtExecute", 1, 0, 1000000});
    std::atomic<SQLRETURN> slowRc{SQL_SUCCESS};
    std::string slowDiag;
    std::thread worker([&] {
        slowRc = exec(slow, "UPDATE orders SET item = 'desk'");
        slowDiag = diagnostic(SQL_HANDLE_STMT, slow);
    });
    // Cancel once the server has seen the call retried a few times (two minutes without that fail the check).
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (server->callCount("OCIStmtExecute") < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    check(server->callCount("OCIStmtExecute") >= 3, "the update was not retried before the cancel");
    SQLRETURN cancelRc = SQLCancel(slow);
    worker.join();
    server->clearFaults();
    if (demo) std::printf("UPDATE cancelled from another thread: %s\n", slowDiag.c_str());
    check(SQL_SUCCEEDED(cancelRc), "SQLCancel");
    check(slowRc == SQL_ERROR && slowDiag.find("HY008") == 0, "cancelled update: " + slowDiag);
    check(server->callCount("OCIStmtExecute") < 1000, "the cancelled call stopped polling");

    SQLFreeHandle(SQL_HANDLE_STMT, slow);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!demo) std::printf(failures ? "%d checks failed\n" : "Oracle asynchronous client: all checks passed\n", failures);
    return failures ? 1 : 0;
}

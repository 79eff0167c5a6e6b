// The OpenIngres describe cache through unixODBC, in one process with the server so that the test counts the
// describe requests the runtime gets: a SELECT whose search condition holds markers is described once, and
// another SELECT of the same columns under another condition takes that description without a describe request;
// after the table is made again with other column types (by another connection) or with more columns (by the
// same one), the next prepare of such a text gets the table as it is now, and the values come back right. The
// same holds for a SELECT run as a repeated query and restored from the repeated cache.
//
// Usage: ingres_describe_cache_client <libdrvember.so or libdrvflint.so>. Every check that fails is reported and
// the exit status is then 1. The scratch folder is made under $TMPDIR (else /tmp) and removed at the end.
#include <dbserver/dbserver.h>

#include "odbc_check.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One SELECT prepared on a new statement, run with one character parameter, its first row read as text: the
// SQL types it was described with and the values.
struct Result {
    bool ok = false;
    std::vector<SQLSMALLINT> types;
    std::vector<std::string> values;
};

Result select(SQLHDBC dbc, const char* sql, const char* parameter) {
    Result r;
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLLEN ind = SQL_NTS;
    SQLRETURN rc = SQLPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    if (SQL_SUCCEEDED(rc))
        rc = SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                              const_cast<char*>(parameter), 0, &ind);
    if (SQL_SUCCEEDED(rc)) rc = SQLExecute(st);
    SQLSMALLINT columns = 0;
    if (SQL_SUCCEEDED(rc)) rc = SQLNumResultCols(st, &columns);
    for (SQLSMALLINT c = 1; SQL_SUCCEEDED(rc) && c <= columns; ++c) {
        SQLSMALLINT type = 0;
        rc = SQLDescribeCol(st, static_cast<SQLUSMALLINT>(c), nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
        r.types.push_back(type);
    }
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(st);
    for (SQLSMALLINT c = 1; SQL_SUCCEEDED(rc) && c <= columns; ++c) {
        char text[64] = {};
        SQLLEN len = 0;
        rc = SQLGetData(st, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, text, sizeof text, &len);
        r.values.emplace_back(len == SQL_NULL_DATA ? "NULL" : text);
    }
    r.ok = ok(rc, st, sql);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return r;
}

std::string show(const Result& r) {
    std::string s = "types";
    for (SQLSMALLINT t : r.types) s += " " + std::to_string(t);
    s += ", values";
    for (const std::string& v : r.values) s += " '" + v + "'";
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <libdrvember.so>\n", argv[0]);
        return 2;
    }
    std::string driver = std::filesystem::absolute(argv[1]).string();
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zv-ingres-dcache-XXXXXX";
    if (!mkdtemp(tmpl.data())) return 2;
    std::string dir = tmpl;
    dbserver::ServerError err;
    if (!dbserver::Server::create(dir + "/data", "ingres", err)) {
        std::fprintf(stderr, "%s\n", err.text.c_str());
        return 2;
    }
    auto server = dbserver::Server::open(dir + "/data", err);
    if (!server || !server->addUser("pubs", "secret", false, err)) return 2;
    std::ofstream(dir + "/services") << "ING=" << dir << "/data\n";
    std::ofstream(dir + "/odbcinst.ini") << "[Ingres]\nDriver=" << driver << "\n";
    std::ofstream(dir + "/odbc.ini") << "[ing]\nDriver=Ingres\nServerName=ING\nDatabase=pubs\nLogonID=pubs\n"
                                     << "DescribeCacheSize=4\n"
                                     << "[rep]\nDriver=Ingres\nServerName=ING\nDatabase=pubs\nLogonID=pubs\n"
                                     << "RepeatedCacheSize=4\nRepeatedSelects=2\n";
    setenv("ZV_DBSERVER_SERVICES", (dir + "/services").c_str(), 1);
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);

    SQLHENV env = newEnv();
    SQLHDBC a = connectTo(env, "DSN=ing;PWD=secret"), b = connectTo(env, "DSN=ing;PWD=secret");
    for (SQLHDBC dbc : {a, b}) SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    exec(a, "create table dc (id integer, name varchar(20), price float)");
    exec(a, "insert into dc values (7, 'lamp', 2.5)");

    const char* byId = "select * from dc where id = ?";
    const char* byName = "select * from dc where name = ?";
    auto describes = [&] { return server->callCount("ingrt_describe"); };

    // The first SELECT of these columns is described; the next, under another condition, is not.
    int before = describes();
    Result r = select(a, byId, "7");
    CHECK((r.ok && r.values == std::vector<std::string>{"7", "lamp", "2.5"}), ("first select: " + show(r)).c_str());
    CHECK((r.types == std::vector<SQLSMALLINT>{SQL_INTEGER, SQL_VARCHAR, SQL_DOUBLE}), ("first select: " + show(r)).c_str());
    CHECK(describes() - before == 1, "the first select is described");
    before = describes();
    r = select(a, byName, "lamp");
    CHECK((r.ok && r.values == std::vector<std::string>{"7", "lamp", "2.5"}), ("cached select: " + show(r)).c_str());
    CHECK((r.types == std::vector<SQLSMALLINT>{SQL_INTEGER, SQL_VARCHAR, SQL_DOUBLE}), ("cached select: " + show(r)).c_str());
    CHECK(describes() == before, "a select of the same columns under another condition takes the cached description");

    // A UNION keeps its later operand in the key: it is described for itself.
    before = describes();
    r = select(a, "select * from dc where name = ? union select 8, 'desk', 4 from dc", "lamp");
    CHECK(r.ok && r.types.size() == 3, ("union: " + show(r)).c_str());
    CHECK(describes() - before == 1, "a union is not taken for its first operand");

    // Another connection makes the table again: as many columns, other types. The cached text gets the table as
    // it is now.
    exec(b, "drop table dc");
    exec(b, "create table dc (id varchar(10), name integer, price varchar(8))");
    exec(b, "insert into dc values ('x7', 42, 'cheap')");
    r = select(a, byId, "x7");
    CHECK((r.ok && r.values == std::vector<std::string>{"x7", "42", "cheap"}), ("changed types: " + show(r)).c_str());
    CHECK((r.types == std::vector<SQLSMALLINT>{SQL_VARCHAR, SQL_INTEGER, SQL_VARCHAR}), ("changed types: " + show(r)).c_str());
    before = describes();
    r = select(a, byName, "42");
    CHECK((r.ok && r.values == std::vector<std::string>{"x7", "42", "cheap"}), ("cached again: " + show(r)).c_str());
    CHECK(describes() == before, "the description of the changed table is cached again");

    // The same connection adds a column: the prepare answers with more columns than the entry has, and the
    // statement is described again.
    exec(a, "drop table dc");
    exec(a, "create table dc (id integer, name varchar(20), price float, note varchar(30))");
    exec(a, "insert into dc values (9, 'desk', 12.75, 'oak')");
    before = describes();
    r = select(a, byId, "9");
    CHECK((r.ok && r.values == std::vector<std::string>{"9", "desk", "12.75", "oak"}), ("more columns: " + show(r)).c_str());
    CHECK((r.types == std::vector<SQLSMALLINT>{SQL_INTEGER, SQL_VARCHAR, SQL_DOUBLE, SQL_VARCHAR}), ("more columns: " + show(r)).c_str());
    CHECK(describes() - before == 1, "more columns are described");

    // A repeated SELECT restored from the repeated cache: the same table made again by the other connection is
    // read as it is now.
    SQLHDBC rep = connectTo(env, "DSN=rep;PWD=secret");
    SQLSetConnectAttr(rep, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    exec(b, "create table rq (id integer, name varchar(10))");
    exec(b, "insert into rq values (1, 'x')");
    const char* repeated = "select * from rq where name > ?";
    for (int run = 0; run < 2; ++run) {
        r = select(rep, repeated, "a");
        CHECK((r.ok && r.values == std::vector<std::string>{"1", "x"}), ("repeated select: " + show(r)).c_str());
    }
    before = describes();
    r = select(rep, repeated, "a");
    CHECK(describes() == before, "a repeated select restored from its cache is not described again");
    exec(b, "drop table rq");
    exec(b, "create table rq (id varchar(10), name integer)");
    exec(b, "insert into rq values ('q7', 5)");
    r = select(rep, repeated, "0");
    CHECK((r.ok && r.values == std::vector<std::string>{"q7", "5"}), ("repeated, changed types: " + show(r)).c_str());
    CHECK((r.types == std::vector<SQLSMALLINT>{SQL_VARCHAR, SQL_INTEGER}), ("repeated, changed types: " + show(r)).c_str());
    r = select(rep, repeated, "0");
    CHECK((r.ok && r.values == std::vector<std::string>{"q7", "5"}), ("repeated again: " + show(r)).c_str());

    for (SQLHDBC dbc : {a, b, rep}) {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return summary();
}

// The Oracle driver's escape clauses as a table (ODBC escape in, Oracle text or refusal out), and the catalog
// functions' bookkeeping that only shows in-process: the DBA test asked once per logon, and server failures
// reported rather than turned into empty results.
#include "or8.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// One row of kEscapes is one input to expandEscapes. If oracle is set, the rewritten text must
// equal it character for character, spaces included, and leave no diagnostic. If oracle is null,
// the call must return KA_FAIL with exactly one diagnostic carrying state.
struct EscapeCase {
    const char* odbc;
    const char* oracle;  // null: refused
    const char* state;   // the refusal's SQLSTATE
};

// clang-format off
const EscapeCase kEscapes[] = {
    // Literals: Oracle's TO_DATE with the ODBC format; a timestamp is rebuilt from its numbers.
    {"{d '1998-06-26'}",                     "TO_DATE('1998-06-26','YYYY-MM-DD')", nullptr},
    {"{t '13:45:07'}",                       "TO_DATE('13:45:07','HH24:MI:SS')", nullptr},
    {"{ts '1998-06-26 13:45:07.250'}",       "TO_DATE('1998-06-26 13:45:07','YYYY-MM-DD HH24:MI:SS')", nullptr},
    {"{ts '1998-06-26'}",                    "TO_DATE('1998-06-26 00:00:00','YYYY-MM-DD HH24:MI:SS')", nullptr},
    {"{d 'x'')||USER||('''}",                nullptr, "42000"},
    {"{ts 'noon'}",                          nullptr, "42000"},
    // String functions.
    {"{fn ASCII(a)}",                        "ASCII(a)", nullptr},
    {"{fn CHAR(65)}",                        "CHR(65)", nullptr},
    {"{fn CONCAT('a','b')}",                 "(('a')||('b'))", nullptr},
    {"{fn INSERT(s, 2, 3, 'xy')}",           "(SUBSTR(s,1,(2)-1)||'xy'||SUBSTR(s,(2)+(3)))", nullptr},
    {"{fn LCASE(n)}",                        "LOWER(n)", nullptr},
    {"{fn LEFT(n, 3)}",                      "SUBSTR(n,1,3)", nullptr},
    {"{fn LENGTH(n)}",                       "LENGTH(n)", nullptr},
    {"{fn LOCATE('b', n)}",                  "INSTR(n,'b')", nullptr},
    {"{fn LOCATE('b', n, 4)}",               "INSTR(n,'b',4)", nullptr},
    {"{fn LTRIM(n)}",                        "LTRIM(n)", nullptr},
    {"{fn REPEAT('ab', 3)}",                 "RPAD('ab',(3)*LENGTH('ab'),'ab')", nullptr},
    {"{fn REPLACE(n, 'a', 'b')}",            "REPLACE(n, 'a', 'b')", nullptr},
    {"{fn RIGHT(n, 2)}",                     "SUBSTR(n,-(2))", nullptr},
    {"{fn RTRIM(n)}",                        "RTRIM(n)", nullptr},
    {"{fn SOUNDEX(n)}",                      "SOUNDEX(n)", nullptr},
    {"{fn SPACE(4)}",                        "RPAD(' ',4)", nullptr},
    {"{fn SUBSTRING(n, 2, 3)}",              "SUBSTR(n, 2, 3)", nullptr},
    {"{fn UCASE(n)}",                        "UPPER(n)", nullptr},
    {"{fn DIFFERENCE(a, b)}",                nullptr, "42000"},
    // Numeric functions.
    {"{fn ABS(-1)}",                         "ABS(-1)", nullptr},
    {"{fn CEILING(x)}",                      "CEIL(x)", nullptr},
    {"{fn COS(x)}",                          "COS(x)", nullptr},
    {"{fn EXP(x)}",                          "EXP(x)", nullptr},
    {"{fn FLOOR(x)}",                        "FLOOR(x)", nullptr},
    {"{fn LOG(x)}",                          "LN(x)", nullptr},
    {"{fn LOG10(x)}",                        "LOG(10,x)", nullptr},
    {"{fn MOD(7, 2)}",                       "MOD(7, 2)", nullptr},
    {"{fn POWER(2, 8)}",                     "POWER(2, 8)", nullptr},
    {"{fn ROUND(x, 2)}",                     "ROUND(x, 2)", nullptr},
    {"{fn SIGN(x)}",                         "SIGN(x)", nullptr},
    {"{fn SIN(x)}",                          "SIN(x)", nullptr},
    {"{fn SQRT(x)}",                         "SQRT(x)", nullptr},
    {"{fn TAN(x)}",                          "TAN(x)", nullptr},
    {"{fn TRUNCATE(x, 1)}",                  "TRUNC(x, 1)", nullptr},
    {"{fn PI()}",                            nullptr, "42000"},
    {"{fn ACOS(x)}",                         nullptr, "42000"},
    {"{fn RAND()}",                          nullptr, "42000"},
    // Dates and times.
    {"{fn CURDATE()}",                       "TRUNC(SYSDATE,'J')", nullptr},
    {"{fn NOW()}",                           "SYSDATE", nullptr},
    {"{fn DAYNAME(d)}",                      "TO_CHAR(d,'FMDay')", nullptr},
    {"{fn MONTHNAME(d)}",                    "TO_CHAR(d,'FMMonth')", nullptr},
    {"{fn DAYOFMONTH(d)}",                   "TO_NUMBER(TO_CHAR(d,'DD'))", nullptr},
    {"{fn DAYOFWEEK(d)}",                    "TO_NUMBER(TO_CHAR(d,'D'))", nullptr},
    {"{fn DAYOFYEAR(d)}",                    "TO_NUMBER(TO_CHAR(d,'DDD'))", nullptr},
    {"{fn HOUR(d)}",                         "TO_NUMBER(TO_CHAR(d,'HH24'))", nullptr},
    {"{fn MINUTE(d)}",                       "TO_NUMBER(TO_CHAR(d,'MI'))", nullptr},
    {"{fn MONTH(d)}",                        "TO_NUMBER(TO_CHAR(d,'MM'))", nullptr},
    {"{fn QUARTER(d)}",                      "TO_NUMBER(TO_CHAR(d,'Q'))", nullptr},
    {"{fn SECOND(d)}",                       "TO_NUMBER(TO_CHAR(d,'SS'))", nullptr},
    {"{fn WEEK(d)}",                         "TO_NUMBER(TO_CHAR(d,'WW'))", nullptr},
    {"{fn YEAR(d)}",                         "TO_NUMBER(TO_CHAR(d,'YYYY'))", nullptr},
    {"{fn CURTIME()}",                       nullptr, "42000"},
    {"{fn TIMESTAMPADD(SQL_TSI_DAY,1,D)}",   "(D  +1)", nullptr},
    {"{fn TIMESTAMPDIFF(SQL_TSI_DAY,D1,D2)}", "TRUNC ((D2  -D1))", nullptr},
    {"{fn TIMESTAMPADD(SQL_TSI_MONTH,2,D)}", "ADD_MONTHS (D, 2)", nullptr},
    {"{fn TIMESTAMPDIFF(SQL_TSI_MONTH,D1,D2)}", "TRUNC (MONTHS_BETWEEN (D2, D1))", nullptr},
    {"{fn TIMESTAMPADD(SQL_TSI_HOUR,1,D)}",  nullptr, "HYC00"},
    {"{fn TIMESTAMPDIFF(SQL_TSI_YEAR,D1,D2)}", nullptr, "HYC00"},
    {"{fn TIMESTAMPADD(SQL_TSI_FORTNIGHT,1,D)}", nullptr, "42000"},
    {"{fn TIMESTAMPADD(sql_tsi_day,1,D)}",   nullptr, "42000"},   // the interval's case is exact
    {"{fn TIMESTAMPADD(D)}",                 nullptr, "42000"},   // no interval at all: refused, not silent
    // System functions and conversions.
    {"{fn USER()}",                          "USER", nullptr},
    {"{fn IFNULL(c, 0)}",                    "NVL(c, 0)", nullptr},
    {"{fn DATABASE()}",                      nullptr, "42000"},
    {"{fn CONVERT(n, SQL_CHAR)}",            "TO_CHAR(n)", nullptr},
    {"{fn CONVERT(s, sql_double)}",          "TO_NUMBER(s)", nullptr},
    {"{fn CONVERT(X, SQL_INTEGER)}",         nullptr, "42000"},
    {"{fn NO_SUCH_FUNCTION(1)}",             nullptr, "42000"},
    // Joins, LIKE escapes, calls with a result, GUIDs; intervals are not Oracle 8's.
    {"{oj a LEFT OUTER JOIN b ON a.k=b.k}",  "a LEFT OUTER JOIN b ON a.k=b.k", nullptr},
    {"n LIKE 'a\\_%' {escape '\\'}",         "n LIKE 'a\\_%' ESCAPE '\\'", nullptr},
    {"{?=call f(?, 2)}",                     "BEGIN ? := f(?, 2); END;", nullptr},
    {"{?=call f}",                           "BEGIN ? := f; END;", nullptr},
    {"{guid '12345678-1234-1234-1234-123456789012'}", "'12345678-1234-1234-1234-123456789012'", nullptr},
    {"{guid 'a' || USER || 'b'}",            nullptr, "42000"},
    {"{interval '1' DAY}",                   nullptr, "42000"},
    // Clauses inside text and inside each other.
    {"SELECT {fn UCASE({fn LTRIM(n)})} FROM t WHERE d > {d '2000-01-01'}",
     "SELECT UPPER(LTRIM(n)) FROM t WHERE d > TO_DATE('2000-01-01','YYYY-MM-DD')", nullptr},
};
// clang-format on

TEST(Or8Escapes, ExpandIntoOracleTextOrAreRefused) {
    // The connection never logs on: expandEscapes works on text alone here.
    BaseEnv env(14);
    Or8Connection c(&env);
    for (const EscapeCase& k : kEscapes) {
        // The list is cleared for each case so that count() == 1 judges only this escape's
        // diagnostics.
        KaErrorScope scope(&c.errorList());
        c.errorList().clear();
        std::string sql = k.odbc;
        KaStatus st = c.expandEscapes(sql);
        if (k.oracle) {
            EXPECT_EQ(st, KA_OK) << k.odbc;
            EXPECT_EQ(sql, k.oracle) << k.odbc;
            EXPECT_TRUE(c.errorList().isEmpty()) << k.odbc;
        } else {
            // On a mismatch the message also prints what the text was rewritten to.
            EXPECT_EQ(st, KA_FAIL) << k.odbc << " became " << sql;
            // ASSERT rather than EXPECT, so at(0) is never read from an empty list.
            ASSERT_EQ(c.errorList().count(), 1u) << k.odbc;
            EXPECT_STREQ(c.errorList().at(0)->sqlState(), k.state) << k.odbc;
        }
    }
}

// For a CONVERT target that is refused, the message text must contain the ODBC type name exactly
// as written in the call.
TEST(Or8Escapes, UnconvertibleTargetTypeIsNamedInTheDiagnostic) {
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    std::string sql = "{fn CONVERT(X, SQL_INTEGER)}";
    ASSERT_EQ(c.expandEscapes(sql), KA_FAIL);
    ASSERT_EQ(c.errorList().count(), 1u);
    EXPECT_NE(c.errorList().at(0)->messageText().find("SQL_INTEGER"), std::string::npos)
        << c.errorList().at(0)->messageText();
}

// Same scratch server and configuration as the thread fixture. Here logon asserts, and tables
// reports the executes of a single SQLTables.
class Or8CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/or8-catalog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir + "/s", "oracle", err));
        server = dbserver::Server::open(dir + "/s", err);
        ASSERT_TRUE(server);
        ASSERT_TRUE(server->addUser("SCOTT", "tiger", false, err));
        ASSERT_TRUE(server->addUser("SYSTEM", "manager", true, err));
        std::ofstream(dir + "/odbcinst.ini") << "[Oracle 8]\nDriver=/nonexistent\n";
        std::ofstream(dir + "/odbc.ini") << "";
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    }
    void TearDown() override {
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // ASSERT_* inside this helper ends only the helper on failure. The calling test goes on, so
    // its later steps fail on their own.
    void logon(Or8Connection& c, const char* user, const char* password) {
        KaValueParser p;
        p.addAttribute("SRVR", dir + "/s");
        p.addAttribute("UID", user);
        p.addAttribute("PWD", password);
        ASSERT_EQ(c.connectInit(p), KA_OK);
        ASSERT_EQ(c.connectLogon(), KA_OK);
    }
    // Runs SQLTables for every table and returns its result code (the result stays open, its diagnostics
    // readable); `executes` gets the statements it ran.
    SQLRETURN tables(BaseStatement* s, int* executes = nullptr) {
        // clearCallLog runs right before SQLTablesA so that callCount sees only this call's
        // OCIStmtExecute calls. The earlier SQL_CLOSE discards any result from a previous call.
        s->SQLFreeStmt(SQL_CLOSE);
        server->clearCallLog();
        SQLRETURN rc = s->SQLTablesA(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
        if (executes) *executes = server->callCount("OCIStmtExecute");
        return rc;
    }
    std::string dir;
    std::shared_ptr<dbserver::Server> server;
};

// The DBA test costs one statement on the first catalog call of a session and none after.
TEST_F(Or8CatalogTest, TheDbaTestRunsOnceASession) {
    // A non-DBA and a DBA user must give the same counts. The once-per-session rule therefore
    // holds whichever answer the DBA test gets.
    for (auto [user, password] : {std::pair{"SCOTT", "tiger"}, std::pair{"SYSTEM", "manager"}}) {
        BaseEnv env(14);
        Or8Connection c(&env);
        KaErrorScope scope(&c.errorList());
        logon(c, user, password);
        BaseStatement* s = nullptr;
        ASSERT_EQ(c.allocStatement(&s), KA_OK);
        int first = 0, second = 0;
        EXPECT_EQ(tables(s, &first), SQL_SUCCESS) << user;
        EXPECT_EQ(tables(s, &second), SQL_SUCCESS) << user;
        // 2 on the first call is the DBA test plus the dictionary query; 1 on the second is the
        // query alone, the answer being remembered by the session.
        EXPECT_EQ(first, 2) << user;
        EXPECT_EQ(second, 1) << user;
        s->SQLFreeStmt(SQL_DROP);
    }
}

// A dictionary query the server fails is an error with the server's diagnostic, never an empty success.
TEST_F(Or8CatalogTest, ServerFailuresAreReportedNotHidden) {
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    logon(c, "SCOTT", "tiger");
    BaseStatement* s = nullptr;
    ASSERT_EQ(c.allocStatement(&s), KA_OK);
    ASSERT_EQ(tables(s), SQL_SUCCESS);  // the DBA answer is known from here on
    // The next OCIStmtExecute is made to fail with native code 3114. The call must then return
    // SQL_ERROR, and the statement's first diagnostic must carry SQLSTATE 08S01 with that same
    // native code.
    server->inject({"OCIStmtExecute", 1, 3114, 0});
    EXPECT_EQ(tables(s), SQL_ERROR);
    ASSERT_GE(s->errorList().count(), 1u);
    EXPECT_STREQ(s->errorList().at(0)->sqlState(), "08S01");
    EXPECT_EQ(s->errorList().at(0)->nativeCode(), 3114);
    // A refusal of the dictionary itself is no failure of the call: the user may read none of it.
    server->inject({"OCIStmtExecute", 1, 942, 0});
    // With native code 942 instead, SQLTables succeeds, and its result set is empty, so the first
    // SQLFetch gives SQL_NO_DATA.
    EXPECT_EQ(tables(s), SQL_SUCCESS);
    EXPECT_EQ(s->SQLFetch(), SQL_NO_DATA);
    s->SQLFreeStmt(SQL_DROP);
}

// Dictionary rows come in batches: the 300 columns of one table take three fetches (128, 128, 44), not 300,
// and none is lost or repeated.
TEST_F(Or8CatalogTest, DictionaryRowsAreFetchedInBatches) {
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    logon(c, "SCOTT", "tiger");
    std::string create = "CREATE TABLE wide(";
    // This builds "CREATE TABLE wide(c1 NUMBER(5), c2 NUMBER(5), ..., c300 NUMBER(5)". The closing
    // parenthesis is added by append in the SQLExecDirectA call below.
    for (int i = 1; i <= 300; ++i) create += (i > 1 ? ", c" : "c") + std::to_string(i) + " NUMBER(5)";
    BaseStatement* s = nullptr;
    ASSERT_EQ(c.allocStatement(&s), KA_OK);
    // append returns the string itself, so data() yields its writable buffer with the ")" already
    // in place.
    ASSERT_TRUE(SQL_SUCCEEDED(s->SQLExecDirectA(reinterpret_cast<SQLCHAR*>(create.append(")").data()), SQL_NTS)));
    // SQLTables runs first so the DBA test is out of the way. The log is then cleared, so only the
    // fetches of SQLColumns are counted.
    ASSERT_EQ(tables(s), SQL_SUCCESS);  // the DBA answer is known from here on
    s->SQLFreeStmt(SQL_CLOSE);
    server->clearCallLog();
    ASSERT_EQ(s->SQLColumnsA(nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("WIDE")), SQL_NTS,
                             nullptr, 0),
              SQL_SUCCESS);
    // Checked before the first SQLFetch, so all the dictionary fetches happen inside SQLColumnsA.
    // 300 rows at 128 per fetch is 128 + 128 + 44, which makes 3 calls.
    EXPECT_EQ(server->callCount("OCIStmtFetch"), 3);
    std::string seen;
    int rows = 0;
    while (s->SQLFetch() == SQL_SUCCESS) {
        char name[32] = {};
        SQLLEN len = 0;
        // Column 4 of an SQLColumns result is COLUMN_NAME, which comes back upper case (C1, not
        // c1).
        ASSERT_EQ(s->SQLGetData(4, SQL_C_CHAR, name, sizeof name, &len), SQL_SUCCESS);
        ++rows;
        // Rows 1, 128, 129 and 300 are the first row, the last of the first batch, the first of
        // the second, and the last of all. The expected names show that no row was dropped or
        // repeated where the first batch ends.
        if (rows == 1 || rows == 128 || rows == 129 || rows == 300) seen += std::string(name) + " ";
    }
    EXPECT_EQ(rows, 300);
    EXPECT_EQ(seen, "C1 C128 C129 C300 ");
    s->SQLFreeStmt(SQL_DROP);
}

// A server that answers "still executing" is asked again until it has finished.
TEST_F(Or8CatalogTest, StillExecutingIsWaitedOut) {
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    logon(c, "SCOTT", "tiger");
    BaseStatement* s = nullptr;
    ASSERT_EQ(c.allocStatement(&s), KA_OK);
    // No SQLTables has run on this session yet, so the injection meets the session's first catalog
    // execution. SQLTables must still end in SQL_SUCCESS.
    server->inject({"OCIStmtExecute", 1, 0, 3});
    EXPECT_EQ(tables(s), SQL_SUCCESS);
    s->SQLFreeStmt(SQL_DROP);
}

}  // namespace

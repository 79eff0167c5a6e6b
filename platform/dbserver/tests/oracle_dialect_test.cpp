// The Oracle dialect: rewrites outside quoted text, Oracle functions, case-sensitive LIKE, DATE and ROWID
// values, and the data dictionary views.
#include "fixture.h"

#include <dbserver/exact_number.h>
#include <dbserver/oracle.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unistd.h>

using dbserver::ServerError;
namespace ora = dbserver::oracle;
namespace exact = dbserver::exact;

TEST_F(ServerFixture, RewritesTouchOnlyTextOutsideQuotes) {
    auto s = logon("SCOTT", "tiger");
    ServerError err;
    ASSERT_TRUE(server->addDictionaryRow("db_links", {dbserver::Value::ofText("PUBLIC"),
                                                      dbserver::Value::ofText("LOOP"),
                                                      dbserver::Value::ofText("loopback")}, err));
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"select * from sys.all_tables", "select * from all_tables"},
        {"select owner from SYS . all_catalog where owner=USER ", "select owner from all_catalog where owner=user()"},
        {"select 'sys.x', \"USER\", USER from dual", "select 'sys.x', \"USER\", user() from dual"},
        {"select SYSDATE from dual", "select (SELECT value FROM zv_date(sysdate())) AS \"SYSDATE\" from dual"},
        {"select * from emp where a ^= b", "select * from emp where a <> b"},
        {"select * from emp for update of sal nowait", "select * from emp"},
        {"select * from SCOTT.EMP, hr.jobs", "select * from main.EMP, hr.jobs"},
        {"select * from emp@LOOP e", "select * from emp e"},
        {"select a from x minus select a from y", "select a from x EXCEPT select a from y"},
        {"delete from t;  ", "delete from t"},
        {"select 1 -- USER\nfrom dual", "select 1 from dual"},
        {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED", ""},
        {"select e.user_id from t e", "select e.user_id from t e"},
        {"create table t(l LONG, r long raw)", "create table t(l LONG VARCHAR, r long raw)"},
        {"alter table t add (m long)", "alter table t add m LONG VARCHAR"},
        {"ALTER TABLE t ADD ( n NUMBER(5, 2) DEFAULT 0 ) ;", "ALTER TABLE t ADD n NUMBER(5, 2) DEFAULT 0"},
        {"alter table t add (a number(5,2) default 1 not null, b varchar2(10),c long);",
         "alter table t add a number(5,2) default 1 not null; alter table t add b varchar2(10); alter table t add c "
         "LONG VARCHAR"},
        {"select a from t order by a desc, b collate nocase, c nulls first for update",
         "select a from t order by a desc NULLS FIRST, b collate nocase NULLS LAST, c nulls first"},
        {"select sum(a) over (order by b desc rows 2 preceding) from t order by 1 limit 5;",
         "select sum(a) over (order by b desc NULLS FIRST rows 2 preceding) from t order by 1 NULLS LAST limit 5"},
        {"select a from t order by t.range desc, a + rows, case when a = 1 then rows else range end",
         "select a from t order by t.range desc NULLS FIRST, a + rows NULLS LAST, case when a = 1 then rows else "
         "range end NULLS LAST"},
    };
    for (const Case& c : cases) {
        std::string out;
        ServerError e;
        ASSERT_TRUE(server->dialect().rewrite(*s, c.in, out, e)) << c.in << ": " << e.text;
        EXPECT_EQ(out, c.out) << c.in;
    }
    struct Refused { const char* in; int code; };
    const Refused refused[] = {
        {"ATTACH DATABASE '/etc/passwd' AS x", 900}, {"pragma writable_schema=1", 900}, {"VACUUM INTO '/tmp/x'", 900},
        {"BEGIN NULL; DELETE FROM t; END;", 900}, {"select * from emp@FAR", 2019}, {"select * from zv_dict.settings", 942},
        {"select * from temp.dual", 942}, {"", 900},
    };
    for (const Refused& r : refused) {
        std::string out;
        ServerError e;
        EXPECT_FALSE(server->dialect().rewrite(*s, r.in, out, e)) << r.in;
        EXPECT_EQ(e.code, r.code) << r.in;
    }
}

TEST_F(ServerFixture, OracleFunctions) {
    auto s = logon("SCOTT", "tiger");
    struct Case { const char* expr; const char* result; };
    const Case cases[] = {
        {"NVL(NULL, 'a')", "a"},
        {"NVL2(1, 'x', 'y')", "x"},
        {"DECODE(2, 1, 'one', 2, 'two', 'other')", "two"},
        {"DECODE(3, 1, 'one', 'other')", "other"},
        {"DECODE(NULL, NULL, 'null matches')", "null matches"},
        {"SUBSTR('ABCDEF', 0, 2)", "AB"},
        {"SUBSTR('ABCDEF', -3)", "DEF"},
        {"SUBSTR('ABC', 2, 0)", "NULL"},
        {"INSTR('CORPORATE FLOOR', 'OR', 3, 2)", "14"},
        {"INSTR('CORPORATE FLOOR', 'OR', -3, 2)", "2"},
        {"LPAD('7', 3, '0')", "007"},
        {"RPAD('ab', 5, 'xy')", "abxyx"},
        {"LPAD('abcdef', 3)", "abc"},
        {"CHR(65) || ASCII('a')", "A97"},
        {"INITCAP('hello wORLD')", "Hello World"},
        {"CONCAT('a', NULL)", "a"},
        {"TO_CHAR(TO_DATE('2024-02-29', 'YYYY-MM-DD'), 'DD-MON-YYYY')", "29-FEB-2024"},
        {"TO_CHAR(TO_DATE('05-jan-99'), 'YYYY-MM-DD')", "1999-01-05"},
        {"TO_CHAR(TO_DATE('2024-03-01 13:05:09'), 'HH:MI:SS AM DY')", "01:05:09 PM FRI"},
        {"TO_CHAR(ADD_MONTHS(TO_DATE('2024-01-31', 'YYYY-MM-DD'), 1), 'YYYY-MM-DD')", "2024-02-29"},
        {"TO_CHAR(TO_DATE('2024-01-31') + 1, 'YYYY-MM-DD')", "2024-02-01"},
        {"TO_DATE('2024-03-01') - TO_DATE('2024-02-01')", "29"},
        {"MONTHS_BETWEEN(TO_DATE('2024-03-31'), TO_DATE('2024-01-31'))", "2"},
        {"TO_CHAR(LAST_DAY(TO_DATE('2023-02-10')), 'DD')", "28"},
        {"TO_CHAR(TRUNC(TO_DATE('2024-05-17 10:00:00'), 'MM'), 'YYYY-MM-DD HH24:MI')", "2024-05-01 00:00"},
        {"TRUNC(15.79)", "15"},
        {"TRUNC(15.79, 1)", "15.7"},
        {"TO_NUMBER(' 42 ') + 1", "43"},
        {"TO_CHAR(1234.5, '9999.99')", "1234.50"},
        // day and month names in the mask's case, padded unless in fill mode, and quarters
        {"TO_CHAR(TO_DATE('2024-06-15'), 'FMDay')", "Saturday"},
        {"TO_CHAR(TO_DATE('2024-06-15'), 'FMMonth')", "June"},
        {"TO_CHAR(TO_DATE('2024-06-15'), 'DAY|MONTH|')", "SATURDAY |JUNE     |"},
        {"TO_CHAR(TO_DATE('2024-06-05'), 'fmday dd month')", "wednesday 5 june"},
        {"TO_CHAR(TO_DATE('2024-06-05'), 'Dy Mon DD')", "Wed Jun 05"},
        {"TO_NUMBER(TO_CHAR(TO_DATE('2024-06-15'), 'Q')) + TO_NUMBER(TO_CHAR(TO_DATE('2024-12-31'), 'Q'))", "6"},
        {"TO_CHAR(TO_DATE('Saturday 15-06-2024', 'Day DD-MM-YYYY'), 'YYYY-MM-DD')", "2024-06-15"},
        {"ROWIDTOCHAR(5)", "000000000000000005"},
        {"GREATEST(3, 9, 4) || LEAST('b', 'a')", "9a"},
        {"USER", "SCOTT"},
        {"CASE WHEN 'smith' LIKE 'SMITH' THEN 'ci' ELSE 'cs' END", "cs"},
        {"CASE WHEN 'SMITH' LIKE 'SM%' THEN 'y' ELSE 'n' END", "y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rows(*s, std::string("SELECT ") + c.expr + " FROM dual"), c.result) << c.expr;
    EXPECT_EQ(rows(*s, "SELECT TO_DATE('31-02-2024', 'DD-MM-YYYY') FROM dual"), "ERR 1861");
    EXPECT_EQ(rows(*s, "SELECT TO_DATE('2024-13-01') FROM dual"), "ERR 1861");
}

TEST(OracleDates, JulianAndDateBytes) {
    struct Case { ora::CivilTime t; std::uint8_t bytes[7]; };
    const Case cases[] = {
        {{2024, 2, 29, 13, 5, 9}, {120, 124, 2, 29, 14, 6, 10}},
        {{1999, 12, 31, 23, 59, 59}, {119, 199, 12, 31, 24, 60, 60}},
        {{1, 1, 1, 0, 0, 0}, {100, 101, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        std::uint8_t b[7];
        ora::toDateBytes(c.t, b);
        EXPECT_EQ(0, std::memcmp(b, c.bytes, 7)) << c.t.year;
        ora::CivilTime back;
        ASSERT_TRUE(ora::fromDateBytes(b, back));
        ora::CivilTime viaJulian = ora::fromJulian(ora::toJulian(c.t));
        for (const ora::CivilTime& x : {back, viaJulian}) {
            EXPECT_EQ(x.year, c.t.year);
            EXPECT_EQ(x.month, c.t.month);
            EXPECT_EQ(x.day, c.t.day);
            EXPECT_EQ(x.hour, c.t.hour);
            EXPECT_EQ(x.minute, c.t.minute);
            EXPECT_EQ(x.second, c.t.second);
        }
    }
    EXPECT_DOUBLE_EQ(ora::toJulian({2000, 1, 1, 12, 0, 0}), 2451545.0);
    const std::uint8_t bad[7] = {120, 124, 2, 30, 1, 1, 1};  // 30 February
    ora::CivilTime t;
    EXPECT_FALSE(ora::fromDateBytes(bad, t));
}

TEST(OracleTypes, DeclaredTypesAreDescribed) {
    struct Case { const char* decl; const char* name; int code, length, precision, scale; };
    const Case cases[] = {
        {"VARCHAR2(30)", "VARCHAR2", 1, 120, -1, -1}, {"number(7,2)", "NUMBER", 2, 22, 7, 2},
        {"NUMBER(4)", "NUMBER", 2, 22, 4, 0},        {"NUMBER", "NUMBER", 2, 22, -1, -1},
        {"DATE", "DATE", 12, 7, -1, -1},             {"CHAR(1)", "CHAR", 96, 4, -1, -1},
        {"LONG RAW", "LONG RAW", 24, 0, -1, -1},     {"RAW(16)", "RAW", 23, 16, -1, -1},
        {"CLOB", "CLOB", 112, 4000, -1, -1},         {"INTEGER", "NUMBER", 2, 22, 38, 0},
        {"", "VARCHAR2", 1, 16000, -1, -1},          {"LONG VARCHAR", "LONG", 8, 0, -1, -1},
    };
    for (const Case& c : cases) {
        ora::ColumnType t = ora::describeType(c.decl);
        EXPECT_EQ(t.name, c.name) << c.decl;
        EXPECT_EQ(t.code, c.code) << c.decl;
        EXPECT_EQ(t.length, c.length) << c.decl;
        EXPECT_EQ(t.precision, c.precision) << c.decl;
        EXPECT_EQ(t.scale, c.scale) << c.decl;
    }
}

class DictionaryTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        {
            auto hr = logon("HR", "hr");
            run(*hr, "CREATE TABLE jobs(job_id VARCHAR2(10) PRIMARY KEY, title VARCHAR2(35))");
            ServerError err;
            ASSERT_TRUE(hr->commit(err));
        }
        scott = logon("SCOTT", "tiger");
        run(*scott, "CREATE TABLE dept(deptno NUMBER(2) PRIMARY KEY, dname VARCHAR2(14) UNIQUE, loc VARCHAR2(13))");
        run(*scott, "CREATE TABLE emp(empno NUMBER(4) NOT NULL PRIMARY KEY, ename VARCHAR2(10), hiredate DATE, "
                    "sal NUMBER(7,2), deptno NUMBER(2) REFERENCES dept(deptno) ON DELETE CASCADE)");
        run(*scott, "CREATE INDEX emp_name ON emp(ename)");
        run(*scott, "CREATE VIEW emp_names AS SELECT ename FROM emp");
        ServerError err;
        ASSERT_TRUE(scott->commit(err));
        using V = dbserver::Value;
        ASSERT_TRUE(server->addDictionaryRow("tab_comments", {V::ofText("SCOTT"), V::ofText("EMP"), V::ofText("Employees")}, err));
        ASSERT_TRUE(server->addDictionaryRow("col_comments", {V::ofText("SCOTT"), V::ofText("EMP"), V::ofText("SAL"),
                                                              V::ofText("Monthly salary")}, err));
        ASSERT_TRUE(server->addDictionaryRow("synonyms", {V::ofText("PUBLIC"), V::ofText("STAFF"), V::ofText("SCOTT"),
                                                          V::ofText("EMP"), V::ofNull()}, err));
        ASSERT_TRUE(server->addDictionaryRow("privileges", {V::ofText("SCOTT"), V::ofText("HR"), V::ofText("SCOTT"),
                                                            V::ofText("EMP"), V::ofNull(), V::ofText("SELECT"),
                                                            V::ofText("NO")}, err));
        // Sessions build their views at logon: a new one sees all of the above.
        scott = logon("SCOTT", "tiger");
    }
    std::unique_ptr<dbserver::Session> scott;
};

TEST_F(DictionaryTest, CatalogTablesAndColumns) {
    auto& s = *scott;
    EXPECT_EQ(rows(s, "SELECT owner||'.'||table_name||':'||table_type FROM sys.all_catalog ORDER BY 1"),
              "PUBLIC.STAFF:SYNONYM|SCOTT.DEPT:TABLE|SCOTT.EMP:TABLE|SCOTT.EMP_NAMES:VIEW");
    EXPECT_EQ(rows(s, "SELECT table_name FROM all_tables WHERE owner = USER ORDER BY 1"), "DEPT|EMP");
    EXPECT_EQ(rows(s, "SELECT column_name||' '||data_type||' '||data_length||' '||nvl(data_precision, '-')||' '||"
                      "nvl(data_scale, '-')||' '||nullable FROM all_tab_columns WHERE owner='SCOTT' AND "
                      "table_name LIKE 'EMP' ESCAPE '\\' ORDER BY column_id"),
              "EMPNO NUMBER 22 4 0 N|ENAME VARCHAR2 40 - - Y|HIREDATE DATE 7 - - Y|SAL NUMBER 22 7 2 Y|"
              "DEPTNO NUMBER 22 2 0 Y");
    EXPECT_EQ(rows(s, "SELECT comments FROM all_tab_comments WHERE table_name='EMP'"), "Employees");
    EXPECT_EQ(rows(s, "SELECT column_name||'='||nvl(comments,'') FROM all_col_comments WHERE table_name='EMP' "
                      "ORDER BY column_name"),
              "DEPTNO=|EMPNO=|ENAME=|HIREDATE=|SAL=Monthly salary");
    EXPECT_EQ(rows(s, "SELECT username FROM all_users ORDER BY 1"), "HR|SCOTT|SYSTEM");
    EXPECT_EQ(rows(s, "SELECT object_type FROM all_objects WHERE object_name='EMP_NAME'"), "INDEX");
    EXPECT_EQ(rows(s, "SELECT view_name FROM all_views"), "EMP_NAMES");
    EXPECT_EQ(rows(s, "SELECT table_owner||'.'||table_name FROM all_synonyms WHERE synonym_name='STAFF'"), "SCOTT.EMP");
    EXPECT_EQ(rows(s, "SELECT grantee||' '||privilege FROM all_tab_privs WHERE table_name='EMP'"), "HR SELECT");
    // neither listed nor readable without a grant: it does not exist for SCOTT, as on Oracle
    EXPECT_EQ(rows(s, "SELECT count(*) FROM HR.jobs"), "ERR 942");
    auto hr = logon("HR", "hr");
    run(*hr, "GRANT SELECT ON jobs TO scott");
    ServerError err;
    ASSERT_TRUE(hr->commit(err)) << err.text;
    EXPECT_EQ(rows(s, "SELECT count(*) FROM HR.jobs"), "0");
    EXPECT_EQ(rows(s, "SELECT owner||'.'||table_name FROM all_tables WHERE owner <> USER"), "HR.JOBS");
}

// An attacker with no grant learns nothing of another owner's tables from the dictionary: the ALL_ views (which
// the drivers' SQLTables, SQLColumns and SQLPrimaryKeys read) list only the objects the user owns or holds a
// privilege on, directly or as PUBLIC's, and the grants it made or received; the schema tables behind them are
// not the user's to read. A DBA holds the ANY TABLE privileges and sees every object.
TEST_F(DictionaryTest, TheCatalogListsOnlyWhatTheUserMayReach) {
    {
        auto hr = logon("HR", "hr");
        run(*hr, "CREATE TABLE salaries(id NUMBER(5) PRIMARY KEY, amount NUMBER(9,2) UNIQUE)");
        run(*hr, "CREATE INDEX salaries_amount ON salaries(amount, id)");
        run(*hr, "CREATE VIEW payroll AS SELECT amount FROM salaries");
        run(*hr, "CREATE TABLE board(name VARCHAR2(20) PRIMARY KEY, seat NUMBER(2) REFERENCES salaries(id))");
        run(*hr, "COMMENT ON TABLE salaries IS 'confidential'");
        run(*hr, "CREATE SYNONYM pay FOR salaries");
        run(*hr, "CREATE PROCEDURE raise_all(p NUMBER) AS BEGIN UPDATE salaries SET amount = amount + p; END;");
        run(*hr, "GRANT SELECT ON board TO PUBLIC");
        run(*hr, "GRANT SELECT ON salaries TO system");  // a grant between two others
        ServerError err;
        ASSERT_TRUE(hr->commit(err)) << err.text;
    }
    auto& s = *scott;
    // Of HR's objects SCOTT reaches BOARD alone (through PUBLIC): every view that lists objects, columns, keys,
    // indexes and comments names nothing else of HR's.
    struct View {
        const char* name;
        const char* owner;   // the column naming the object's owner
        const char* object;  // and the object (or its table)
    };
    const View views[] = {
        {"all_catalog", "owner", "table_name"},       {"all_tables", "owner", "table_name"},
        {"all_views", "owner", "view_name"},          {"all_objects", "owner", "object_name"},
        {"all_tab_columns", "owner", "table_name"},   {"all_tab_comments", "owner", "table_name"},
        {"all_col_comments", "owner", "table_name"},  {"all_constraints", "owner", "table_name"},
        {"all_cons_columns", "owner", "table_name"},  {"all_indexes", "table_owner", "table_name"},
        {"all_ind_columns", "table_owner", "table_name"}, {"all_synonyms", "owner", "synonym_name"},
        {"all_procedures", "owner", "object_name"},   {"all_arguments", "owner", "object_name"},
    };
    for (const View& v : views) {
        std::string sql = std::string("SELECT DISTINCT ") + v.object + " FROM sys." + v.name + " WHERE " + v.owner +
                          " = 'HR' ORDER BY 1";
        std::string seen = rows(s, sql);
        EXPECT_TRUE(seen.empty() || seen == "BOARD") << sql << " gave " << seen;
    }
    EXPECT_EQ(rows(s, "SELECT column_name FROM all_tab_columns WHERE owner = 'HR' ORDER BY column_id"), "NAME|SEAT");
    EXPECT_EQ(rows(s, "SELECT constraint_type FROM all_constraints WHERE owner = 'HR' ORDER BY 1"), "P|R");
    EXPECT_EQ(rows(s, "SELECT count(*) FROM all_objects WHERE object_name IN ('SALARIES', 'PAYROLL', "
                      "'SALARIES_AMOUNT', 'PAY', 'RAISE_ALL')"),
              "0");
    // The grants SCOTT made, received or that are on its objects; not HR's grant to SYSTEM.
    EXPECT_EQ(rows(s, "SELECT grantor||'>'||grantee||':'||table_name FROM all_tab_privs ORDER BY 1"),
              "HR>PUBLIC:BOARD|SCOTT>HR:EMP");
    // The schema tables behind the views, and the engine's pragmas that describe a table, are refused.
    for (const char* sql : {"SELECT count(*) FROM HR.sqlite_master", "SELECT sql FROM hr.SQLITE_SCHEMA",
                            "SELECT sql FROM \"HR\".\"sqlite_master\"", "SELECT count(*) FROM HR . sqlite_temp_master",
                            "SELECT name FROM SYSTEM.sqlite_schema"})
        EXPECT_EQ(rows(s, sql), "ERR 942") << sql;
    for (const char* sql : {"SELECT name FROM pragma_table_info('SALARIES', 'HR')",
                            "SELECT count(*) FROM pragma_index_list('SALARIES', 'HR')",
                            "SELECT name FROM PRAGMA_TABLE_INFO('EMP')"})
        EXPECT_EQ(rows(s, sql), "ERR 904") << sql;
    EXPECT_EQ(rows(s, "SELECT count(*) FROM sqlite_master WHERE name = 'emp'"), "1");  // its own
    EXPECT_EQ(rows(s, "SELECT count(*) FROM SCOTT.sqlite_master WHERE name = 'emp'"), "1");
    // A grant shows the table at once, in the session's own views; its revoke hides it again.
    auto hr = logon("HR", "hr");
    run(*hr, "GRANT SELECT ON salaries TO scott");
    ServerError err;
    ASSERT_TRUE(hr->commit(err)) << err.text;
    EXPECT_EQ(rows(s, "SELECT table_name FROM all_tables WHERE owner = 'HR' ORDER BY 1"), "BOARD|SALARIES");
    EXPECT_EQ(rows(s, "SELECT synonym_name FROM all_synonyms WHERE owner = 'HR'"), "PAY");
    run(*hr, "REVOKE SELECT ON salaries FROM scott");
    ASSERT_TRUE(hr->commit(err)) << err.text;
    EXPECT_EQ(rows(s, "SELECT table_name FROM all_tables WHERE owner = 'HR' ORDER BY 1"), "BOARD");
    // A DBA's ALL_ views list every owner's objects and routines; its grant views still only its own grants.
    auto sys = logon("SYSTEM", "manager");
    EXPECT_EQ(rows(*sys, "SELECT table_name FROM all_tables WHERE owner = 'HR' ORDER BY 1"), "BOARD|JOBS|SALARIES");
    EXPECT_EQ(rows(*sys, "SELECT object_name FROM all_procedures WHERE owner = 'HR'"), "RAISE_ALL");
    EXPECT_EQ(rows(*sys, "SELECT grantee||':'||table_name FROM all_tab_privs ORDER BY 1"),
              "PUBLIC:BOARD|SYSTEM:SALARIES");
    EXPECT_EQ(rows(*sys, "SELECT count(*) FROM dba_tab_privs"), "3");
}

// A select-list item's description and values: its declared type ("" for a number), its name as the server
// shows it (nullptr: not checked) and its values in every row, "|" between rows, dates by their calendar text
// (nullptr: not checked).
struct DescribedCase {
    const char* sql;
    const char* declared;
    const char* name;
    const char* values;
};

static void expectDescribed(dbserver::Session& s, const DescribedCase& c) {
    ServerError err;
    auto cur = s.prepare(c.sql);
    ASSERT_TRUE(cur->execute(err)) << c.sql << ": " << err.text;
    EXPECT_EQ(cur->columnDeclType(0), c.declared) << c.sql;
    if (c.name) {
        EXPECT_EQ(ora::displayName(cur->columnName(0)), c.name) << c.sql;
    }
    std::string values;
    while (cur->fetch(err)) {
        dbserver::Value v = cur->column(0);
        std::string shown = v.asText();
        double day = v.kind == dbserver::Value::integer ? static_cast<double>(v.i) : v.r;
        if (v.isNull()) shown = "NULL";
        else if (*c.declared) shown = ora::formatDate(ora::fromJulian(day), "YYYY-MM-DD HH24:MI:SS");
        values += (values.empty() ? "" : "|") + shown;
    }
    EXPECT_EQ(err.code, 0) << c.sql << ": " << err.text;
    if (c.values) {
        EXPECT_EQ(values, c.values) << c.sql;
    }
}

// A select-list item that computes a date is described as DATE (its value is a date, not a day number); date
// minus date stays a number of days. Unaliased items are named as the server shows the expression.
TEST_F(DictionaryTest, DateExpressionsAreDescribedAsDates) {
    run(*scott, "INSERT INTO dept VALUES(10, 'ACCOUNTING', 'NEW YORK')");
    run(*scott, "INSERT INTO emp VALUES(7369, 'SMITH', TO_DATE('1980-12-17', 'YYYY-MM-DD'), 800, 10)");
    run(*scott, "INSERT INTO emp VALUES(7499, 'ALLEN', TO_DATE('1981-02-20', 'YYYY-MM-DD'), 1600, 10)");
    const DescribedCase cases[] = {
        {"SELECT SYSDATE FROM dual", "DATE", "SYSDATE", nullptr},
        {"SELECT sysdate + 1 tomorrow FROM dual", "DATE", "TOMORROW", nullptr},
        {"SELECT TO_DATE('2024-02-29 10:30:00', 'YYYY-MM-DD HH24:MI:SS') FROM dual", "DATE",
         "TO_DATE('2024-02-29 10:30:00','YYYY-MM-DD HH24:MI:SS')", "2024-02-29 10:30:00"},
        {"SELECT TO_DATE('2024-01-31', 'YYYY-MM-DD') + 1 AS d FROM dual", "DATE", "D", "2024-02-01 00:00:00"},
        {"SELECT hiredate + 30 FROM emp ORDER BY empno", "DATE", "HIREDATE+30",
         "1981-01-16 00:00:00|1981-03-22 00:00:00"},
        {"SELECT e.hiredate - 1 AS before FROM emp e ORDER BY 1 DESC", "DATE", "BEFORE",
         "1981-02-19 00:00:00|1980-12-16 00:00:00"},
        {"SELECT 7 + (hiredate) FROM emp WHERE empno = 7369", "DATE", "7+(HIREDATE)", "1980-12-24 00:00:00"},
        {"SELECT ADD_MONTHS(hiredate, 2) - 1 FROM emp WHERE empno = 7369", "DATE", nullptr, "1981-02-16 00:00:00"},
        {"SELECT TRUNC(hiredate, 'MM') FROM emp WHERE empno = 7499", "DATE", nullptr, "1981-02-01 00:00:00"},
        // TRUNC of a date without a format is its day, from midnight
        {"SELECT TRUNC(TO_DATE('2024-02-29 15:45:00', 'YYYY-MM-DD HH24:MI:SS')) FROM dual", "DATE", nullptr,
         "2024-02-29 00:00:00"},
        {"SELECT TRUNC(hiredate + 0.75) AS d FROM emp WHERE empno = 7369", "DATE", "D", "1980-12-17 00:00:00"},
        {"SELECT ename FROM emp WHERE TRUNC(hiredate + 0.6) = TO_DATE('1980-12-17', 'YYYY-MM-DD')", "VARCHAR2(10)",
         "ENAME", nullptr},
        {"SELECT NVL(hiredate, SYSDATE), ename FROM emp WHERE empno = 7499", "DATE", nullptr, "1981-02-20 00:00:00"},
        {"SELECT hiredate FROM emp WHERE empno = 7499", "DATE", "HIREDATE", "1981-02-20 00:00:00"},
        // numbers stay numbers
        {"SELECT hiredate - TO_DATE('1980-12-01', 'YYYY-MM-DD') FROM emp WHERE empno = 7369", "", nullptr, "16"},
        {"SELECT sal + 1 FROM emp WHERE empno = 7369", "", nullptr, nullptr},
        {"SELECT TRUNC(15.79) FROM dual", "", nullptr, "15"},
        {"SELECT ename || 'x' FROM emp WHERE empno = 7369", "", nullptr, "SMITHx"},
    };
    for (const DescribedCase& c : cases) expectDescribed(*scott, c);
}

// A window function whose value is a date (LAG, LEAD, FIRST_VALUE, MAX ... OVER) is described as DATE and computed
// over the query's rows; the other columns keep their names, types and the query's order.
TEST_F(DictionaryTest, WindowFunctionsOverDatesAreDescribedAsDates) {
    run(*scott, "INSERT INTO dept VALUES(10, 'ACCOUNTING', 'NEW YORK')");
    run(*scott, "INSERT INTO emp VALUES(7369, 'SMITH', TO_DATE('1980-12-17', 'YYYY-MM-DD'), 800, 10)");
    run(*scott, "INSERT INTO emp VALUES(7499, 'ALLEN', TO_DATE('1981-02-20', 'YYYY-MM-DD'), 1600, 10)");
    run(*scott, "INSERT INTO emp VALUES(7521, 'WARD', TO_DATE('1981-02-22 10:30:00', 'YYYY-MM-DD HH24:MI:SS'), 1250, 10)");
    const DescribedCase cases[] = {
        {"SELECT LAG(hiredate) OVER (ORDER BY hiredate) prev, ename FROM emp ORDER BY empno DESC", "DATE", "PREV",
         "1981-02-20 00:00:00|1980-12-17 00:00:00|NULL"},
        {"SELECT LEAD(e.hiredate, 1) OVER (ORDER BY e.hiredate) FROM emp e ORDER BY e.empno", "DATE",
         "LEAD(E.HIREDATE,1)OVER(ORDERBYE.HIREDATE)", "1981-02-20 00:00:00|1981-02-22 10:30:00|NULL"},
        {"SELECT FIRST_VALUE(hiredate) OVER (ORDER BY hiredate DESC) AS latest FROM emp WHERE sal > 900", "DATE",
         "LATEST", "1981-02-22 10:30:00|1981-02-22 10:30:00"},
        {"SELECT MAX(hiredate + 1) OVER (PARTITION BY deptno) FROM emp WHERE empno < 7500", "DATE", nullptr,
         "1981-02-21 00:00:00|1981-02-21 00:00:00"},
        // numbers stay numbers
        {"SELECT LAG(sal) OVER (ORDER BY empno) FROM emp ORDER BY empno", "", nullptr, "NULL|800|1600"},
        {"SELECT ROW_NUMBER() OVER (ORDER BY hiredate) FROM emp ORDER BY empno", "", nullptr, "1|2|3"},
    };
    for (const DescribedCase& c : cases) expectDescribed(*scott, c);
    // Every column of the query keeps its name and declared type.
    ServerError err;
    auto cur = scott->prepare("SELECT ename, LAG(hiredate) OVER (ORDER BY hiredate), hiredate, sal, empno \"No\" "
                              "FROM emp WHERE empno = 7499");
    ASSERT_TRUE(cur->execute(err) && cur->fetch(err)) << err.text;
    std::string shape;
    for (int c = 0; c < cur->columnCount(); ++c) shape += cur->columnName(c) + ":" + cur->columnDeclType(c) + " ";
    EXPECT_EQ(shape, "ename:VARCHAR2(10) LAG(HIREDATE)OVER(ORDERBYHIREDATE):DATE hiredate:DATE sal:NUMBER(7,2) No:NUMBER(4) ");
    // Beside a "*" or "t.*", which stand for their tables' columns, the window dates are found all the same.
    struct StarCase { const char* sql; const char* shape; };
    const StarCase stars[] = {
        {"SELECT e.*, LAG(hiredate) OVER (ORDER BY hiredate) prev FROM emp e ORDER BY empno DESC",
         "empno:NUMBER(4)=7521 ename:VARCHAR2(10)=WARD hiredate:DATE=1981-02-22 sal:NUMBER(7,2)=1250 "
         "deptno:NUMBER(2)=10 prev:DATE=1981-02-20 "},
        {"SELECT LEAD(e.hiredate) OVER (ORDER BY e.hiredate) nxt, d.*, e.empno FROM emp e, dept d "
         "WHERE e.deptno = d.deptno ORDER BY e.empno",
         "nxt:DATE=1981-02-20 deptno:NUMBER(2)=10 dname:VARCHAR2(14)=ACCOUNTING loc:VARCHAR2(13)=NEW YORK "
         "empno:NUMBER(4)=7369 "},
    };
    for (const StarCase& c : stars) {
        cur = scott->prepare(c.sql);
        ASSERT_TRUE(cur->execute(err) && cur->fetch(err)) << c.sql << ": " << err.text;
        shape.clear();
        for (int col = 0; col < cur->columnCount(); ++col) {
            dbserver::Value v = cur->column(col);
            std::string shown = cur->columnDeclType(col) == "DATE"
                                    ? ora::formatDate(ora::fromJulian(v.kind == dbserver::Value::integer
                                                                          ? static_cast<double>(v.i) : v.r),
                                                      "YYYY-MM-DD")
                                    : v.asText();
            shape += cur->columnName(col) + ":" + cur->columnDeclType(col) + "=" + shown + " ";
        }
        EXPECT_EQ(shape, c.shape) << c.sql;
    }
}

// MAX and MIN of a DATE column, with or without GROUP BY, and CASE, COALESCE, NVL2 and DECODE whose results are
// dates, are described as DATE and give back the stored date itself; aggregates of other kinds stay numbers.
TEST_F(DictionaryTest, AggregatesAndBranchesOfDatesAreDescribedAsDates) {
    run(*scott, "INSERT INTO dept VALUES(10, 'ACCOUNTING', 'NEW YORK')");
    run(*scott, "INSERT INTO dept VALUES(20, 'RESEARCH', 'DALLAS')");
    run(*scott, "INSERT INTO dept VALUES(30, 'SALES', 'CHICAGO')");
    const char* rowsIn[] = {"7369, 'SMITH', TO_DATE('1980-12-17 09:15:30', 'YYYY-MM-DD HH24:MI:SS'), 800, 10",
                            "7499, 'ALLEN', TO_DATE('1981-02-20', 'YYYY-MM-DD'), 1600, 10",
                            "7521, 'WARD', TO_DATE('1981-02-22 23:59:59', 'YYYY-MM-DD HH24:MI:SS'), 1250, 20",
                            "7566, 'JONES', NULL, 2975, 20", "7654, 'MARTIN', NULL, 1250, 30"};
    for (const char* r : rowsIn) run(*scott, std::string("INSERT INTO emp VALUES(") + r + ")");
    const DescribedCase cases[] = {
        {"SELECT MAX(hiredate) FROM emp", "DATE", "MAX(HIREDATE)", "1981-02-22 23:59:59"},
        {"SELECT min(hiredate) first_hired, deptno FROM emp GROUP BY deptno ORDER BY deptno", "DATE", "FIRST_HIRED",
         "1980-12-17 09:15:30|1981-02-22 23:59:59|NULL"},
        {"SELECT MAX(e.hiredate) AS last FROM emp e, dept d WHERE e.deptno = d.deptno GROUP BY d.dname "
         "HAVING MAX(e.hiredate) IS NOT NULL ORDER BY last DESC", "DATE", "LAST",
         "1981-02-22 23:59:59|1981-02-20 00:00:00"},
        {"SELECT MAX(hiredate) + 1 FROM emp GROUP BY deptno HAVING COUNT(hiredate) > 0 ORDER BY 1", "DATE",
         "MAX(HIREDATE)+1", "1981-02-21 00:00:00|1981-02-23 23:59:59"},
        {"SELECT MIN(DISTINCT hiredate) FROM emp WHERE deptno = 20", "DATE", nullptr, "1981-02-22 23:59:59"},
        {"SELECT NVL(MAX(hiredate), TO_DATE('2000-01-01', 'YYYY-MM-DD')) FROM emp GROUP BY deptno ORDER BY deptno",
         "DATE", nullptr, "1981-02-20 00:00:00|1981-02-22 23:59:59|2000-01-01 00:00:00"},
        {"SELECT COALESCE(hiredate, TO_DATE('2000-01-01', 'YYYY-MM-DD')) FROM emp WHERE deptno = 20 ORDER BY empno",
         "DATE", nullptr, "1981-02-22 23:59:59|2000-01-01 00:00:00"},
        {"SELECT CASE WHEN hiredate IS NULL THEN NULL WHEN deptno = 10 THEN hiredate + 1 ELSE hiredate END "
         "FROM emp WHERE empno IN (7369, 7521, 7566) ORDER BY empno", "DATE", nullptr,
         "1980-12-18 09:15:30|1981-02-22 23:59:59|NULL"},
        {"SELECT CASE deptno WHEN 10 THEN MIN(hiredate) ELSE MAX(hiredate) END AS pick FROM emp "
         "WHERE hiredate IS NOT NULL GROUP BY deptno ORDER BY pick", "DATE", "PICK",
         "1980-12-17 09:15:30|1981-02-22 23:59:59"},
        {"SELECT NVL2(hiredate, hiredate, TO_DATE('2000-01-01', 'YYYY-MM-DD')) FROM emp WHERE empno = 7566", "DATE",
         nullptr, "2000-01-01 00:00:00"},
        {"SELECT DECODE(deptno, 10, hiredate, 20, hiredate - 1) FROM emp WHERE empno IN (7499, 7521) ORDER BY 1",
         "DATE", nullptr, "1981-02-20 00:00:00|1981-02-21 23:59:59"},
        // numbers stay numbers
        {"SELECT COUNT(hiredate) FROM emp", "", nullptr, "3"},
        {"SELECT MAX(sal) FROM emp", "", nullptr, nullptr},
        {"SELECT MAX(hiredate) - MIN(hiredate) FROM emp WHERE deptno = 20", "", nullptr, nullptr},
        {"SELECT CASE WHEN hiredate IS NULL THEN 0 ELSE 1 END FROM emp WHERE empno = 7369", "", nullptr, "1"},
        {"SELECT DECODE(deptno, 10, hiredate, 0) FROM emp WHERE empno = 7369", "", nullptr, nullptr},
    };
    for (const DescribedCase& c : cases) expectDescribed(*scott, c);
}

TEST_F(DictionaryTest, ConstraintsAndIndexes) {
    auto& s = *scott;
    EXPECT_EQ(rows(s, "SELECT constraint_type||' '||table_name||' '||nvl(r_constraint_name,'-')||' '||"
                      "nvl(delete_rule,'-') FROM all_constraints WHERE owner='SCOTT' ORDER BY 1"),
              "P DEPT - -|P EMP - -|R EMP PK_DEPT CASCADE|U DEPT - -");
    // The foreign-key join a catalog function runs.
    EXPECT_EQ(rows(s, "SELECT a.table_name||'.'||b.column_name||'->'||c.table_name||'.'||d.column_name "
                      "FROM all_constraints a, all_cons_columns b, all_constraints c, all_cons_columns d "
                      "WHERE a.constraint_type='R' AND a.owner=b.owner AND a.constraint_name=b.constraint_name "
                      "AND c.owner=a.r_owner AND c.constraint_name=a.r_constraint_name "
                      "AND d.owner=c.owner AND d.constraint_name=c.constraint_name AND d.position=b.position"),
              "EMP.DEPTNO->DEPT.DEPTNO");
    EXPECT_EQ(rows(s, "SELECT index_name||' '||uniqueness FROM all_indexes WHERE table_name='EMP' ORDER BY 1"),
              "EMP_NAME NONUNIQUE|SQLITE_AUTOINDEX_EMP_1 UNIQUE");
    EXPECT_EQ(rows(s, "SELECT column_name||column_position FROM all_ind_columns WHERE index_name='EMP_NAME'"), "ENAME1");
}

TEST_F(DictionaryTest, DbaViewsOnlyForDbaUsers) {
    EXPECT_EQ(rows(*scott, "select 1 from sys.dba_catalog"), "ERR 942");
    auto sys = logon("SYSTEM", "manager");
    EXPECT_EQ(rows(*sys, "SELECT count(*) FROM sys.dba_tables WHERE owner='SCOTT'"), "2");
    EXPECT_EQ(rows(*sys, "SELECT count(*) FROM dba_users"), "3");
    // Roles: the DBA users hold the DBA role, which holds the ANY TABLE privileges; others may not read them.
    EXPECT_EQ(rows(*sys, "SELECT grantee || ' ' || granted_role || ' ' || admin_option FROM sys.dba_role_privs "
                         "ORDER BY 1"),
              "DBA EXP_FULL_DATABASE NO|SYSTEM DBA YES");
    EXPECT_EQ(rows(*sys, "SELECT grantee || ' ' || privilege FROM sys.dba_sys_privs ORDER BY 1"),
              "DBA DELETE ANY TABLE|DBA INSERT ANY TABLE|DBA SELECT ANY TABLE|DBA UPDATE ANY TABLE");
    EXPECT_EQ(rows(*scott, "SELECT count(*) FROM sys.dba_role_privs"), "ERR 942");
    EXPECT_EQ(rows(*scott, "SELECT count(*) FROM sys.dba_sys_privs"), "ERR 942");
}

TEST(OracleNumbers, BytesAsATable) {
    struct Case { const char* text; std::vector<int> bytes; const char* back; };
    const Case cases[] = {
        {"0", {0x80}, "0"},
        {"-0.000", {0x80}, "0"},
        {"123.45", {0xC2, 0x02, 0x18, 0x2E}, "123.45"},
        {"-123.45", {0x3D, 0x64, 0x4E, 0x38, 0x66}, "-123.45"},
        {"100", {0xC2, 0x02}, "100"},
        {"0.5", {0xC0, 0x33}, "0.5"},
        {"1", {0xC1, 0x02}, "1"},
        {"-1", {0x3E, 0x64, 0x66}, "-1"},
        {"7369", {0xC2, 0x4A, 0x46}, "7369"},
        {"1e5", {0xC3, 0x0B}, "100000"},
        {"0.001", {0xBF, 0x0B}, "0.001"},
        {"1e125", {0xFF, 0x0B}, nullptr},
        {"1e-130", {0x80, 0x02}, nullptr},
        {"12345678901234567890123456789012345678", {0xD3, 0x0D, 0x23, 0x39, 0x4F, 0x5B, 0x0D, 0x23, 0x39, 0x4F, 0x5B,
                                                    0x0D, 0x23, 0x39, 0x4F, 0x5B, 0x0D, 0x23, 0x39, 0x4F},
         "12345678901234567890123456789012345678"},
    };
    for (const Case& c : cases) {
        std::string bytes;
        ASSERT_TRUE(ora::encodeNumber(c.text, bytes)) << c.text;
        std::vector<int> got;
        for (unsigned char b : bytes) got.push_back(b);
        EXPECT_EQ(got, c.bytes) << c.text;
        std::string back;
        ASSERT_TRUE(ora::decodeNumber(bytes, back)) << c.text;
        if (c.back) {
            EXPECT_EQ(back, c.back) << c.text;
        }
    }
    std::string bytes, text;
    ASSERT_TRUE(ora::encodeNumber("1e-130", bytes));
    ASSERT_TRUE(ora::decodeNumber(bytes, text));
    EXPECT_EQ(text, "0." + std::string(129, '0') + "1");
    ASSERT_TRUE(ora::encodeNumber("1e-131", bytes));
    EXPECT_EQ(bytes, std::string(1, '\x80'));  // below the smallest magnitude: zero
    for (const char* bad : {"1e126", "abc", "", "1.2.3", "--1", "1e"}) EXPECT_FALSE(ora::encodeNumber(bad, bytes)) << bad;
    for (std::string bad : {std::string(), std::string("\xC2\x65", 2), std::string(23, '\xC1')})
        EXPECT_FALSE(ora::decodeNumber(bad, text));
}

// The server keeps a NUMBER's value as the client's bytes hold it: the digits and range the exact numbers round a
// stored value to (exact::asNumber) are those of encodeNumber, so a value reads back as it is stored.
TEST(OracleNumbers, BytesKeepWhatTheServerKeeps) {
    const exact::Rules& rules = exact::rulesOf("oracle");
    const std::string forty = "1234567890123456789012345678901234567890";
    const std::string values[] = {"1e-130", "-1e-130", "1.5e-128", "1.5e-50", "1.25e-49", "9.9e-131",
                                  std::string(38, '9') + "e88", std::string(40, '9') + "e86", forty, forty + "1",
                                  forty + "15", "-" + forty + "51", "0." + forty + "5", "0.0" + forty + "5",
                                  "99999999999999.9999", "0", "-7369", std::string(41, '9') + "e85"};
    for (const std::string& v : values) {
        auto d = exact::parse(v);
        ASSERT_TRUE(d) << v;
        auto kept = exact::asNumber(*d, rules);
        std::string bytes, back;
        bool encoded = ora::encodeNumber(v, bytes);
        EXPECT_EQ(encoded, kept.has_value()) << v;  // both refuse 1e126 and more
        if (!encoded || !kept) continue;
        ASSERT_TRUE(ora::decodeNumber(bytes, back)) << v;
        auto read = exact::parse(back);
        ASSERT_TRUE(read) << back;
        EXPECT_EQ(exact::compare(*read, *kept), 0) << v << ": bytes " << back << ", server " << exact::format(*kept);
    }
}

// A fetch and a parameter array take whole numbers straight between integers and bytes: the bytes must be those
// of the number's text, and only bytes of a whole number of at most 18 digits read back as one.
TEST(OracleNumbers, WholeNumbersMatchTheirText) {
    const std::int64_t wholes[] = {0, 1, -1, 9, 10, 99, 100, 101, -100, 1200, 1230, -1230, 7369, 123456789,
                                   99999999999999999LL, 100000000000000000LL, 999999999999999999LL,
                                   -999999999999999999LL, 1000000000000000000LL, INT64_MAX, INT64_MIN};
    for (std::int64_t v : wholes) {
        std::string fast, general;
        ora::encodeInteger(v, fast);
        ASSERT_TRUE(ora::encodeNumber(std::to_string(v), general)) << v;
        EXPECT_EQ(fast, general) << v;
        std::int64_t back = 42;
        bool fits = v > -1000000000000000000LL && v < 1000000000000000000LL;
        EXPECT_EQ(ora::decodeInteger(general, back), fits) << v;
        if (fits) {
            EXPECT_EQ(back, v);
        }
    }
    // and whole numbers of every length, with zero digits anywhere (at the end too)
    std::uint64_t seed = 56;
    for (int round = 0; round < 100000; ++round) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        std::uint64_t bits = seed >> (seed % 64);
        if (round % 3 == 0) bits -= bits % 10000;  // two zero base-100 digits at the end
        std::int64_t v = static_cast<std::int64_t>(round % 2 ? bits : 0 - bits);
        std::string fast, general;
        ora::encodeInteger(v, fast);
        ASSERT_TRUE(ora::encodeNumber(std::to_string(v), general)) << v;
        ASSERT_EQ(fast, general) << v;
    }
    // Bytes of anything else are left to decodeNumber's text.
    for (const char* text : {"0.5", "-0.5", "123.45", "100.01", "1e-130", "1e125", "-1e18", "12345678901234567890"}) {
        std::string bytes;
        ASSERT_TRUE(ora::encodeNumber(text, bytes)) << text;
        std::int64_t back = 0;
        EXPECT_FALSE(ora::decodeInteger(bytes, back)) << text;
    }
    std::int64_t back = 0;
    for (std::string bad : {std::string(), std::string("\xC2\x65", 2), std::string(23, '\xC1'), std::string("\xC1", 1)})
        EXPECT_FALSE(ora::decodeInteger(bad, back));
}

namespace {

// NUMBER bytes read the plain way, one decimal digit at a time: what decodeNumber and decodeInteger must answer.
struct PlainNumber {
    bool ok = false;
    bool negative = false;
    std::string digits;  // value = 0.digits x 10^point
    long point = 0;
};

PlainNumber readPlain(std::string_view bytes) {
    PlainNumber n;
    if (bytes.empty() || bytes.size() > 22) return n;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    if (bytes.size() == 1 && b(0) == 0x80) {
        n.ok = true, n.digits = "0";
        return n;
    }
    n.negative = b(0) < 0x80;
    long e100 = n.negative ? 0x3E - static_cast<long>(b(0)) : static_cast<long>(b(0)) - 0xC1;
    std::size_t end = bytes.size();
    if (n.negative && b(end - 1) == 102) --end;
    for (std::size_t k = 1; k < end; ++k) {
        int pair = n.negative ? 101 - b(k) : b(k) - 1;
        if (pair < 0 || pair > 99) return n;
        n.digits += static_cast<char>('0' + pair / 10);
        n.digits += static_cast<char>('0' + pair % 10);
    }
    n.ok = !n.digits.empty();
    n.point = 2 * (e100 + 1);
    return n;
}

// The shortest decimal text of plain digits.
std::string plainText(PlainNumber n) {
    std::string& d = n.digits;
    while (!d.empty() && d.back() == '0') d.pop_back();
    std::size_t lead = d.find_first_not_of('0');
    if (lead == std::string::npos) return "0";
    d.erase(0, lead);
    n.point -= static_cast<long>(lead);
    std::string sign = n.negative ? "-" : "";
    if (n.point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-n.point), '0') + d;
    if (static_cast<std::size_t>(n.point) >= d.size()) return sign + d + std::string(n.point - d.size(), '0');
    return sign + d.substr(0, n.point) + "." + d.substr(n.point);
}

// The whole number of at most 18 digits plain digits spell, if they spell one.
std::optional<std::int64_t> plainWhole(const PlainNumber& n) {
    std::string whole;
    for (long k = 0; k < std::max<long>(n.point, static_cast<long>(n.digits.size())); ++k) {
        char digit = k < static_cast<long>(n.digits.size()) ? n.digits[k] : '0';
        if (k >= n.point && digit != '0') return std::nullopt;
        if (k < n.point) whole += digit;
    }
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (whole.size() > 18) return std::nullopt;
    std::int64_t v = whole.empty() ? 0 : std::stoll(whole);
    return n.negative ? -v : v;
}

void expectDecodedAsPlain(std::string_view bytes) {
    PlainNumber plain = readPlain(bytes);
    std::string text = "unchanged";
    std::int64_t whole = 42;
    bool decoded = ora::decodeNumber(bytes, text);
    bool wholeDecoded = ora::decodeInteger(bytes, whole);
    std::string shown;
    for (unsigned char c : bytes) shown += std::to_string(c) + " ";
    ora::NumberText room;
    std::string_view decimal;
    std::int64_t read = 42;
    ora::NumberReading reading = ora::readNumber(bytes, read, room, decimal);
    ASSERT_EQ(decoded, plain.ok) << shown;
    if (!plain.ok) {
        EXPECT_FALSE(wholeDecoded) << shown;
        EXPECT_EQ(reading, ora::NumberReading::malformed) << shown;
        return;
    }
    EXPECT_EQ(text, plainText(plain)) << shown;
    std::optional<std::int64_t> expected = plainWhole(plain);
    ASSERT_EQ(wholeDecoded, expected.has_value()) << shown;
    if (expected) {
        EXPECT_EQ(whole, *expected) << shown;
    }
    // readNumber: a whole number within 64 bits (a wider range than decodeInteger's 18 digits) as that number,
    // any other as the plain text
    std::int64_t within = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), within);
    if (ec == std::errc() && end == text.data() + text.size()) {
        ASSERT_EQ(reading, ora::NumberReading::whole) << shown;
        EXPECT_EQ(read, within) << shown;
    } else {
        ASSERT_EQ(reading, ora::NumberReading::decimal) << shown;
        EXPECT_EQ(decimal, plainText(plain)) << shown;
    }
}

}  // namespace

// Both readers of NUMBER bytes answer as the plain digit-by-digit reading does: every string of one and two bytes,
// the edges of 18 digits and of the exponent, digit bytes of every kind (fraction, zero pairs, malformed), and
// many strings of random digit bytes.
TEST(OracleNumbers, DecodersAgreeWithThePlainReading) {
    for (int a = 0; a < 256; ++a) {
        char one = static_cast<char>(a);
        expectDecodedAsPlain(std::string_view(&one, 1));
        for (int b = 0; b < 256; ++b) {
            char two[2] = {static_cast<char>(a), static_cast<char>(b)};
            expectDecodedAsPlain(std::string_view(two, 2));
        }
    }
    for (const char* text : {"999999999999999999", "-999999999999999999", "1000000000000000000", "1e17", "1e18",
                             "99999999999999999.5", "12345678901234567890", "0.000001", "-0.5", "1e125", "1e-130",
                             "-1e-130", "123.45", "-123.45", "100", "-100", "1200", "7369", "-7369.0001",
                             "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                             "-9223372036854775809", "9223372036854775800", "1e19"}) {
        std::string bytes;
        ASSERT_TRUE(ora::encodeNumber(text, bytes)) << text;
        expectDecodedAsPlain(bytes);
        // with a zero digit byte more at the end, and (for what stays within 22 bytes) a malformed one
        std::string more = bytes;
        if (bytes[0] & 0x80) more += '\x01';
        else more.insert(more.end() - (bytes.back() == 102 ? 1 : 0), '\x65');
        expectDecodedAsPlain(more);
        expectDecodedAsPlain(bytes + '\xC8');
    }
    std::uint32_t seed = 56;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
    for (int round = 0; round < 200000; ++round) {
        std::string bytes(1 + next() % 22, '\0');
        bool negative = next() % 2;
        // exponents near those of whole numbers of 18 digits, and anywhere
        int e100 = next() % 4 ? static_cast<int>(next() % 14) - 2 : static_cast<int>(next() % 128) - 65;
        bytes[0] = static_cast<char>(negative ? 0x3E - e100 : 0xC1 + e100);
        for (std::size_t k = 1; k < bytes.size(); ++k) {
            int pair = next() % 3 == 0 ? 0 : static_cast<int>(next() % 100);
            bytes[k] = static_cast<char>(negative ? 101 - pair : pair + 1);
        }
        if (negative && next() % 2) bytes.back() = static_cast<char>(102);
        if (next() % 50 == 0) bytes[next() % bytes.size()] = static_cast<char>(next());  // any byte at all
        expectDecodedAsPlain(bytes);
        if (HasFatalFailure()) return;
    }
}

// Dictionary queries written the way catalog functions write them (no blanks around quotes, escapes, USER).
TEST_F(DictionaryTest, CatalogStyleQueries) {
    auto& s = *scott;
    EXPECT_EQ(rows(s, "select owner||'.'||table_name||'.'||table_type from sys.all_catalog where table_type "
                      "in('~','TABLE','VIEW','SYNONYM')and owner not in('SYS','SYSTEM')and owner like'SCOTT'escape'\\'"
                      "and table_name like'E%'escape'\\'"),
              "SCOTT.EMP.TABLE|SCOTT.EMP_NAMES.VIEW");
    EXPECT_EQ(rows(s, "select a.column_name||':'||data_type||':'||nvl(comments,'-') from sys.all_tab_columns a,"
                      "sys.all_col_comments b where a.owner=b.owner and a.table_name=b.table_name and "
                      "a.column_name=b.column_name and a.owner like'SCOTT'escape'\\'and a.table_name "
                      "like'EMP'escape'\\'order by a.owner,a.table_name,column_id"),
              "EMPNO:NUMBER:-|ENAME:VARCHAR2:-|HIREDATE:DATE:-|SAL:NUMBER:Monthly salary|DEPTNO:NUMBER:-");
    EXPECT_EQ(rows(s, "select b.column_name||b.position||a.constraint_name from sys.all_constraints a,"
                      "sys.all_cons_columns b where a.owner=b.owner and a.constraint_name=b.constraint_name and "
                      "a.constraint_type='P'and a.owner=USER and a.table_name='EMP'"),
              "EMPNO1PK_EMP");
    EXPECT_EQ(rows(s, "select ROWID from SCOTT.EMP"), "");
    EXPECT_EQ(rows(s, "select count(*) from sys.all_users where username=USER "), "1");
}

// Stored procedures: kept in the dictionary, described by ALL_OBJECTS and ALL_ARGUMENTS, called from an
// anonymous block with IN values and OUT binds (the OUT values come back as a row named after the binds).
TEST_F(ServerFixture, ProceduresAreStoredDescribedAndCalled) {
    auto s = logon("SCOTT", "tiger");
    ASSERT_TRUE(s);
    run(*s, "BEGIN NULL; END;");
    run(*s, "CREATE TABLE t(id NUMBER(5), name VARCHAR2(20))");
    run(*s, "CREATE PROCEDURE twice (p IN NUMBER, q OUT NUMBER, r IN OUT VARCHAR2) AS BEGIN q := p * 2; "
            "r := r || '!'; END twice;");
    run(*s, "CREATE OR REPLACE PROCEDURE add_row(p_id NUMBER, p_name VARCHAR2(20)) IS BEGIN "
            "INSERT INTO t VALUES (p_id, upper(p_name)); END;");
    EXPECT_EQ(rows(*s, "SELECT object_type FROM all_objects WHERE object_name='TWICE'"), "PROCEDURE");
    EXPECT_EQ(rows(*s, "SELECT argument_name || ' ' || position || ' ' || in_out || ' ' || data_type "
                       "FROM all_arguments WHERE object_name='TWICE' ORDER BY position"),
              "P 1 IN NUMBER|Q 2 OUT NUMBER|R 3 IN/OUT VARCHAR2");
    EXPECT_EQ(rows(*s, "SELECT count(*) FROM all_arguments WHERE object_name='ADD_ROW'"), "2");

    dbserver::ServerError err;
    auto c = s->prepare("BEGIN twice(:a, :b, :c); END;");
    ASSERT_TRUE(c->bind(c->parameterIndex(":a"), dbserver::Value::ofText("21"), err)) << err.text;
    ASSERT_TRUE(c->bind(c->parameterIndex(":c"), dbserver::Value::ofText("hi"), err)) << err.text;
    ASSERT_TRUE(c->execute(err)) << err.text;
    ASSERT_TRUE(c->isQuery());
    ASSERT_TRUE(c->fetch(err)) << err.text;
    ASSERT_EQ(c->columnCount(), 2);
    EXPECT_EQ(c->columnName(0), "b");
    EXPECT_EQ(c->column(0).asText(), "42");
    EXPECT_EQ(c->columnName(1), "c");
    EXPECT_EQ(c->column(1).asText(), "hi!");

    run(*s, "BEGIN add_row(7, 'ann'); END;");
    EXPECT_EQ(rows(*s, "SELECT name FROM t WHERE id=7"), "ANN");
    // SELECT ... INTO sends the selected values to the OUT binds.
    run(*s, "CREATE PROCEDURE find(p_id IN NUMBER, p_name OUT VARCHAR2, p_n OUT NUMBER) AS BEGIN "
            "SELECT lower(name), count(*) INTO p_name, p_n FROM t WHERE id = p_id GROUP BY name; END;");
    auto f = s->prepare("BEGIN find(7, :n, :c); END;");
    ASSERT_TRUE(f->execute(err)) << err.text;
    ASSERT_TRUE(f->fetch(err)) << err.text;
    EXPECT_EQ(f->columnName(0), "n");
    EXPECT_EQ(f->column(0).asText(), "ann");
    EXPECT_EQ(f->column(1).asText(), "1");
    auto none = s->prepare("BEGIN find(99, :n, :c); END;");
    ASSERT_TRUE(none->execute(err)) << err.text;
    EXPECT_FALSE(none->fetch(err));  // no row: the client reports ORA-01403
    // Replacing keeps one procedure; creating it again without OR REPLACE is refused.
    run(*s, "CREATE OR REPLACE PROCEDURE add_row(p_id NUMBER) AS BEGIN DELETE FROM t WHERE id = p_id; END;");
    run(*s, "BEGIN add_row(7); END;");
    EXPECT_EQ(rows(*s, "SELECT count(*) FROM t"), "0");

    struct Case {
        const char* sql;
        int code;
    };
    const Case refused[] = {
        {"CREATE PROCEDURE add_row(x NUMBER) AS BEGIN DELETE FROM t; END;", 955},
        {"BEGIN missing(1); END;", 6550},
        {"BEGIN add_row(1, 2); END;", 6550},
        {"BEGIN twice(1, 2, :c); END;", 6550},             // an OUT argument must be a bind
        {"BEGIN add_row(1); DELETE FROM t; END;", 900},    // one call per block
        {"BEGIN add_row(1) END;", 900},
        {"CREATE PROCEDURE hr.p AS BEGIN DELETE FROM t; END;", 1031},
        {"CREATE PROCEDURE bad(x NUMBER) AS BEGIN x := 1; END;", 0},  // stored; refused when called
        {"BEGIN bad(1); END;", 6550},                      // an IN parameter is not a target
        {"CREATE PROCEDURE two AS BEGIN DELETE FROM t; DELETE FROM t; END;", 0},
        {"BEGIN two; END;", 900},
        {"CREATE PROCEDURE sel(p NUMBER, q OUT NUMBER) AS BEGIN SELECT 1, 2 INTO q FROM dual; END;", 0},
        {"BEGIN sel(1, :q); END;", 900},                   // two values, one target
        {"CREATE PROCEDURE sel2(p NUMBER) AS BEGIN SELECT 1 INTO p FROM dual; END;", 0},
        {"BEGIN sel2(1); END;", 6550},
    };
    for (const Case& k : refused) {
        dbserver::ServerError e;
        bool ok = s->run(k.sql, e);
        EXPECT_EQ(ok ? 0 : e.code, k.code) << k.sql << ": " << e.text;
    }
    // Another owner does not see SCOTT's procedures as its own.
    auto hr = logon("HR", "hr");
    ASSERT_TRUE(hr);
    EXPECT_EQ(rows(*hr, "BEGIN twice(1, :b, :c); END;"), "ERR 6550");
    EXPECT_EQ(rows(*hr, "DROP PROCEDURE twice"), "ERR 4043");
    run(*s, "DROP PROCEDURE scott.twice");
    EXPECT_EQ(rows(*s, "SELECT count(*) FROM all_objects WHERE object_name='TWICE'"), "0");
    EXPECT_EQ(rows(*s, "SELECT count(*) FROM all_arguments WHERE object_name='TWICE'"), "0");
    EXPECT_EQ(rows(*s, "DROP PROCEDURE twice"), "ERR 4043");
}

// An IN argument may have a default value (DEFAULT or :=), which a call that leaves the argument out gets; a
// call names its arguments ("name => value") after those it gives by position.
TEST_F(ServerFixture, ArgumentDefaultsAndNamedNotation) {
    auto s = logon("SCOTT", "tiger");
    ASSERT_TRUE(s);
    run(*s, "CREATE TABLE t(id NUMBER(5), name VARCHAR2(20), n NUMBER)");
    run(*s, "CREATE PROCEDURE add_row(p_id NUMBER, p_name VARCHAR2 DEFAULT 'a;b:c%3A', p_n IN NUMBER := 7 * 6) AS "
            "BEGIN INSERT INTO t VALUES (p_id, p_name, p_n); END;");
    run(*s, "CREATE FUNCTION label(p_id NUMBER, p_sep VARCHAR2 DEFAULT '#') RETURN VARCHAR2 AS BEGIN "
            "RETURN (SELECT name || p_sep || id FROM t WHERE id = p_id); END;");
    EXPECT_EQ(rows(*s, "SELECT object_name || ' ' || nvl(argument_name, '-') || ' ' || data_type || ' ' || defaulted || "
                       "' ' || nvl(default_value, '-') FROM all_arguments ORDER BY object_name, position"),
              "ADD_ROW P_ID NUMBER N -|ADD_ROW P_NAME VARCHAR2 Y 'a;b:c%3A'|ADD_ROW P_N NUMBER Y 7 * 6|"
              "LABEL - VARCHAR2 N -|LABEL P_ID NUMBER N -|LABEL P_SEP VARCHAR2 Y '#'");
    run(*s, "BEGIN add_row(1); END;");
    run(*s, "BEGIN add_row(2, 'bo'); END;");
    run(*s, "BEGIN add_row(3, p_n => 5); END;");
    run(*s, "BEGIN add_row(p_n => 9, p_id => 4, p_name => 'di'); END;");
    run(*s, "BEGIN scott.add_row(p_id=>5, p_name=>NULL); END;");
    EXPECT_EQ(rows(*s, "SELECT id || ' ' || nvl(name, '-') || ' ' || n FROM t ORDER BY id"),
              "1 a;b:c%3A 42|2 bo 42|3 a;b:c%3A 5|4 di 9|5 - 42");
    EXPECT_EQ(rows(*s, "BEGIN :r := label(p_id => 2); END;"), "bo#2");
    EXPECT_EQ(rows(*s, "BEGIN :r := label(2, p_sep => '/'); END;"), "bo/2");

    struct Case {
        const char* sql;
        int code;
        const char* text;  // part of the message
    };
    const Case refused[] = {
        {"BEGIN add_row; END;", 6550, "wrong number"},                           // P_ID has no default
        {"BEGIN add_row(p_name => 'x'); END;", 6550, "wrong number"},
        {"BEGIN add_row(1, 2, 3, 4); END;", 6550, "wrong number"},
        {"BEGIN add_row(1, p_nope => 2); END;", 6550, "wrong number"},
        {"BEGIN add_row(p_id => 1, 'x'); END;", 6550, "PLS-00312"},              // positional after named
        {"BEGIN add_row(1, p_id => 2); END;", 6550, "PLS-00703"},                // given twice
        {"BEGIN add_row(p_id => ); END;", 900, ""},
        {"CREATE PROCEDURE outdef(p OUT NUMBER DEFAULT 1) AS BEGIN p := 2; END;", 900, ""},  // only IN arguments
        {"CREATE PROCEDURE nodef(p NUMBER DEFAULT) AS BEGIN DELETE FROM t; END;", 900, ""},
        {"CREATE PROCEDURE binddef(p NUMBER DEFAULT :x) AS BEGIN DELETE FROM t; END;", 900, ""},
    };
    for (const Case& k : refused) {
        dbserver::ServerError e;
        bool ok = s->run(k.sql, e);
        EXPECT_EQ(ok ? 0 : e.code, k.code) << k.sql << ": " << e.text;
        EXPECT_NE(e.text.find(k.text), std::string::npos) << k.sql << ": " << e.text;
    }
    EXPECT_EQ(rows(*s, "SELECT count(*) FROM t"), "5");
}

// CREATE [PUBLIC] SYNONYM keeps a synonym in the dictionary; a call through a synonym (the session's own, then
// a public one) runs the session's own routine; DROP [PUBLIC] SYNONYM removes it.
TEST_F(ServerFixture, SynonymsAreCreatedDroppedAndCalledThrough) {
    auto s = logon("SCOTT", "tiger");
    auto sys = logon("SYSTEM", "manager");
    auto hr = logon("HR", "hr");
    ASSERT_TRUE(s && sys && hr);
    for (auto* session : {s.get(), sys.get(), hr.get()}) session->setAutoCommit(true);  // three writers
    run(*s, "CREATE TABLE t(id NUMBER(5))");
    run(*s, "CREATE PROCEDURE add_t(p_id NUMBER) AS BEGIN INSERT INTO t VALUES (p_id); END;");
    run(*s, "CREATE SYNONYM put_t FOR add_t");
    run(*s, "CREATE OR REPLACE SYNONYM scott.put_t FOR scott.add_t;");
    run(*sys, "CREATE PUBLIC SYNONYM add_row FOR scott.add_t");
    run(*hr, "CREATE SYNONYM remote_t FOR scott.t@loop");
    EXPECT_EQ(rows(*s, "SELECT owner || ' ' || synonym_name || ' ' || table_owner || ' ' || table_name || ' ' || "
                       "nvl(db_link, '-') FROM all_synonyms ORDER BY 1"),
              "HR REMOTE_T SCOTT T LOOP|PUBLIC ADD_ROW SCOTT ADD_T -|SCOTT PUT_T SCOTT ADD_T -");
    run(*s, "BEGIN put_t(1); END;");
    run(*s, "BEGIN add_row(p_id => 2); END;");
    EXPECT_EQ(rows(*s, "SELECT id FROM t ORDER BY id"), "1|2");

    struct Case {
        dbserver::Session* session;
        const char* sql;
        int code;
    };
    const Case refused[] = {
        {s.get(), "CREATE SYNONYM put_t FOR add_t", 955},
        {s.get(), "CREATE PUBLIC SYNONYM p FOR add_t", 1031},    // a DBA's to create
        {s.get(), "CREATE SYNONYM hr.p FOR add_t", 1031},        // not in another's schema
        {s.get(), "CREATE SYNONYM p FOR", 900},
        {s.get(), "CREATE SYNONYM p FOR a.b.c", 900},
        {s.get(), "DROP SYNONYM nothing", 1434},
        {sys.get(), "DROP PUBLIC SYNONYM nothing", 1432},
        {s.get(), "DROP PUBLIC SYNONYM add_row", 1031},
        {hr.get(), "BEGIN add_row(3); END;", 6550},             // another owner's routine: no EXECUTE right
        {hr.get(), "BEGIN remote_t(3); END;", 6550},            // no routine at all
    };
    for (const Case& k : refused) {
        dbserver::ServerError e;
        bool ok = k.session->run(k.sql, e);
        EXPECT_EQ(ok ? 0 : e.code, k.code) << k.sql << ": " << e.text;
    }
    run(*s, "DROP SYNONYM put_t");
    run(*sys, "DROP PUBLIC SYNONYM add_row");
    EXPECT_EQ(rows(*s, "SELECT count(*) FROM all_synonyms WHERE owner <> 'HR'"), "0");
    EXPECT_EQ(rows(*s, "BEGIN put_t(4); END;"), "ERR 6550");
}

// Functions return their value to the bind before ":="; packages hold routines called as package.routine; a
// cursor variable opened FOR a query comes back as the query's text, for the client to run as a result set.
TEST_F(ServerFixture, FunctionsPackagesAndCursorVariables) {
    auto s = logon("SCOTT", "tiger");
    ASSERT_TRUE(s);
    run(*s, "CREATE TABLE emp(id NUMBER(5), dept NUMBER(3), name VARCHAR2(20))");
    run(*s, "INSERT INTO emp VALUES (1, 10, 'ANN')");
    run(*s, "INSERT INTO emp VALUES (2, 10, 'BOB')");
    run(*s, "INSERT INTO emp VALUES (3, 20, 'CY')");
    run(*s, "CREATE FUNCTION head_count(p_dept IN NUMBER) RETURN NUMBER AS BEGIN "
            "RETURN (SELECT count(*) FROM emp WHERE dept = p_dept); END head_count;");
    run(*s, "CREATE OR REPLACE PACKAGE staff AS PROCEDURE by_dept(p_dept NUMBER, p_rows OUT SYS_REFCURSOR, "
            "p_n OUT NUMBER); FUNCTION label(p_id NUMBER) RETURN VARCHAR2; END staff;");
    run(*s, "CREATE OR REPLACE PACKAGE BODY staff AS "
            "PROCEDURE by_dept(p_dept NUMBER, p_rows OUT SYS_REFCURSOR, p_n OUT NUMBER) IS BEGIN "
            "OPEN p_rows FOR SELECT id, name FROM emp WHERE dept = p_dept ORDER BY id; "
            "p_n := CASE WHEN p_dept > 0 THEN p_dept END; END by_dept; "
            "FUNCTION label(p_id NUMBER) RETURN VARCHAR2 IS BEGIN "
            "RETURN (SELECT name || '#' || id FROM emp WHERE id = p_id); END; END staff;");

    EXPECT_EQ(rows(*s, "SELECT object_name || ' ' || object_type FROM all_objects WHERE object_type IN "
                       "('FUNCTION', 'PACKAGE', 'PACKAGE BODY') ORDER BY 1"),
              "HEAD_COUNT FUNCTION|STAFF PACKAGE|STAFF PACKAGE BODY");
    EXPECT_EQ(rows(*s, "SELECT nvl(package_name, '-') || ' ' || object_name || ' ' || nvl(argument_name, '(result)') "
                       "|| ' ' || position || ' ' || in_out || ' ' || data_type FROM all_arguments "
                       "ORDER BY package_name, object_name, position"),
              "STAFF BY_DEPT P_DEPT 1 IN NUMBER|STAFF BY_DEPT P_ROWS 2 OUT REF CURSOR|"
              "STAFF BY_DEPT P_N 3 OUT NUMBER|"
              "STAFF LABEL (result) 0 OUT VARCHAR2|STAFF LABEL P_ID 1 IN NUMBER|"
              "- HEAD_COUNT (result) 0 OUT NUMBER|- HEAD_COUNT P_DEPT 1 IN NUMBER");

    dbserver::ServerError err;
    auto f = s->prepare("BEGIN :r := head_count(:d); END;");
    ASSERT_TRUE(f->bind(f->parameterIndex(":d"), dbserver::Value::ofText("10"), err)) << err.text;
    ASSERT_TRUE(f->execute(err)) << err.text;
    ASSERT_TRUE(f->fetch(err)) << err.text;
    ASSERT_EQ(f->columnCount(), 1);
    EXPECT_EQ(f->columnName(0), "r");
    EXPECT_EQ(f->column(0).asText(), "2");

    auto l = s->prepare("BEGIN :r := scott.staff.label(3); END;");
    ASSERT_TRUE(l->execute(err)) << err.text;
    ASSERT_TRUE(l->fetch(err)) << err.text;
    EXPECT_EQ(l->column(0).asText(), "CY#3");

    auto p = s->prepare("BEGIN staff.by_dept(:d, :c1, :n); END;");
    ASSERT_TRUE(p->bind(p->parameterIndex(":d"), dbserver::Value::ofText("10"), err)) << err.text;
    ASSERT_TRUE(p->execute(err)) << err.text;
    ASSERT_TRUE(p->fetch(err)) << err.text;
    ASSERT_EQ(p->columnCount(), 2);
    EXPECT_EQ(p->columnName(0), "c1");
    std::string query = p->column(0).asText();
    EXPECT_EQ(p->column(1).asText(), "10");
    // The cursor's query keeps the call's bind: run with the same value it gives the department's rows.
    auto q = s->prepare(query);
    ASSERT_GT(q->parameterIndex(":d"), 0) << query;
    ASSERT_TRUE(q->bind(q->parameterIndex(":d"), dbserver::Value::ofText("10"), err)) << err.text;
    ASSERT_TRUE(q->execute(err)) << err.text;
    std::string names;
    while (q->fetch(err)) names += q->column(1).asText() + ",";
    EXPECT_EQ(names, "ANN,BOB,");

    struct Case {
        const char* sql;
        int code;
        const char* text;  // part of the message
    };
    const Case refused[] = {
        {"BEGIN head_count(10); END;", 6550, "PLS-00221"},         // a function is not a procedure
        {"BEGIN :r := staff.by_dept(1, :c, :n); END;", 6550, "PLS-00222"},  // nor a procedure a function
        {"BEGIN staff; END;", 6550, "PLS-00221"},
        {"BEGIN staff.missing(1); END;", 6550, "must be declared"},
        {"CREATE PACKAGE BODY nospec AS PROCEDURE p IS BEGIN DELETE FROM emp; END; END;", 4043, ""},
        {"CREATE FUNCTION noret(p NUMBER) RETURN NUMBER AS BEGIN p := 1; END;", 0, ""},
        {"BEGIN :r := noret(1); END;", 6550, ""},
        {"CREATE FUNCTION nothing RETURN NUMBER AS BEGIN DELETE FROM emp; END;", 0, ""},
        {"BEGIN :r := nothing; END;", 900, ""},
        {"CREATE PROCEDURE opens(c OUT NUMBER) AS BEGIN OPEN c FOR SELECT 1 FROM dual; END;", 0, ""},
        {"BEGIN opens(:c); END;", 6550, ""},                       // only a cursor variable is opened
        {"DROP FUNCTION staff", 4043, ""},
    };
    for (const Case& k : refused) {
        dbserver::ServerError e;
        bool ok = s->run(k.sql, e);
        EXPECT_EQ(ok ? 0 : e.code, k.code) << k.sql << ": " << e.text;
        EXPECT_NE(e.text.find(k.text), std::string::npos) << k.sql << ": " << e.text;
    }
    // Dropping the body keeps the declaration part; dropping the package takes both.
    run(*s, "DROP PACKAGE BODY staff");
    EXPECT_EQ(rows(*s, "SELECT object_type FROM all_objects WHERE object_name = 'STAFF'"), "PACKAGE");
    EXPECT_EQ(rows(*s, "BEGIN :r := staff.label(1); END;"), "ERR 6550");
    run(*s, "DROP PACKAGE staff");
    EXPECT_EQ(rows(*s, "SELECT count(*) FROM all_objects WHERE object_name = 'STAFF'"), "0");
    run(*s, "DROP FUNCTION head_count");
    EXPECT_EQ(rows(*s, "SELECT count(*) FROM all_arguments WHERE object_name = 'HEAD_COUNT'"), "0");
}

// Oracle sorts nulls as the largest values: last ascending, first descending, unless a NULLS clause says.
TEST_F(ServerFixture, NullsSortAsOracleSortsThem) {
    auto s = logon("SCOTT", "tiger");
    run(*s, "CREATE TABLE n (id NUMBER, v NUMBER, w VARCHAR2(10))");
    run(*s, "INSERT INTO n VALUES (1, 20, 'b')");
    run(*s, "INSERT INTO n VALUES (2, NULL, NULL)");
    run(*s, "INSERT INTO n VALUES (3, 10, 'a')");
    run(*s, "INSERT INTO n VALUES (4, 20, NULL)");
    struct Case { const char* sql; const char* rows; };
    const Case cases[] = {
        {"SELECT v FROM n ORDER BY v", "10|20|20|NULL"},
        {"SELECT v FROM n ORDER BY v ASC", "10|20|20|NULL"},
        {"SELECT v FROM n ORDER BY v DESC", "NULL|20|20|10"},
        {"SELECT id FROM n ORDER BY v NULLS FIRST, w", "2|3|1|4"},
        {"SELECT id FROM n ORDER BY v DESC NULLS LAST, w DESC", "4|1|3|2"},
        {"SELECT id, v FROM n ORDER BY 2, 1", "3|1|4|2"},
        {"SELECT id, v FROM n ORDER BY 2 DESC, 1", "2|1|4|3"},
        {"SELECT id, v AS x FROM n ORDER BY x DESC, id DESC", "2|4|1|3"},
        {"SELECT id FROM n ORDER BY w COLLATE NOCASE, id", "3|1|2|4"},
        {"SELECT id FROM n ORDER BY v, w DESC", "3|4|1|2"},
        {"SELECT id FROM n ORDER BY SUBSTR(w, 1, 1) DESC, NVL(v, id)", "2|4|1|3"},
        {"SELECT id FROM n ORDER BY (CASE WHEN id > 1 THEN v END)", "3|4|1|2"},
        {"SELECT v FROM n WHERE id < 3 UNION SELECT v FROM n WHERE id > 2 ORDER BY 1", "10|20|NULL"},
        {"SELECT v FROM n UNION ALL SELECT NULL FROM dual ORDER BY v DESC", "NULL|NULL|20|20|10"},
        {"SELECT id FROM (SELECT id, v FROM n ORDER BY v LIMIT 3)", "3|1|4"},
        {"SELECT id FROM n WHERE id IN (SELECT id FROM n ORDER BY w DESC LIMIT 2)", "2|4"},
        {"SELECT ROW_NUMBER() OVER (ORDER BY v, id) FROM n ORDER BY id", "2|4|1|3"},
        {"SELECT ROW_NUMBER() OVER (PARTITION BY 1 ORDER BY v DESC, id) FROM n ORDER BY id", "2|1|4|3"},
        {"SELECT v FROM n ORDER BY v;", "10|20|20|NULL"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(*s, c.sql), c.rows) << c.sql;
}

// Division as Oracle divides: a quotient of integers is not cut to an integer, also for integers kept as
// decimal text, an exact one stays an integer, and a zero divisor is ORA-01476 rather than NULL.
TEST_F(ServerFixture, DivisionKeepsTheFraction) {
    auto s = logon("SCOTT", "tiger");
    run(*s, "CREATE TABLE q (a NUMBER(10), b NUMBER(10), c NUMBER(6,2))");
    run(*s, "INSERT INTO q VALUES (7, 2, 1.5)");
    struct Case { const char* sql; const char* rows; };
    const Case cases[] = {
        {"SELECT 7 / 2 FROM dual", "3.5"},
        {"SELECT 1 / 4 FROM dual", "0.25"},
        {"SELECT 10 / 5 FROM dual", "2"},
        {"SELECT -9 / 3 FROM dual", "-3"},
        {"SELECT a / b FROM q", "3.5"},
        {"SELECT a / 7 FROM q", "1"},
        {"SELECT a / c FROM q", "4.66666666666667"},
        {"SELECT 6 / 4 * 2 FROM dual", "3"},
        {"SELECT NULL / 2 FROM dual", "NULL"},
        {"SELECT a FROM q WHERE a / b > 3", "7"},
        {"SELECT 1 / 0 FROM dual", "ERR 1476"},
        {"SELECT a / (b - 2) FROM q", "ERR 1476"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(*s, c.sql), c.rows) << c.sql;
}

// Directory objects are a DBA's to name, drop and grant; a file is opened only inside its directory and only by
// a DBA or a user granted READ on it.
TEST_F(ServerFixture, DirectoriesConfineTheFilesBfilesName) {
    auto sys = logon("SYSTEM", "manager");
    auto s = logon("SCOTT", "tiger");
    ASSERT_TRUE(sys && s);
    sys->setAutoCommit(true);
    s->setAutoCommit(true);
    std::string docs = dir + "/docs";
    std::filesystem::create_directory(docs);
    std::FILE* f = std::fopen((docs + "/a.txt").c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("abc", f);
    std::fclose(f);
    run(*sys, "CREATE DIRECTORY docs AS '" + docs + "'");
    struct Case {
        dbserver::Session* session;
        std::string sql;
        int code;
    };
    const Case cases[] = {
        {sys.get(), "CREATE DIRECTORY docs AS '/'", 955},
        {sys.get(), "CREATE DIRECTORY x AS", 900},
        {sys.get(), "CREATE DIRECTORY x AS '/tmp' extra", 900},
        {sys.get(), "DROP DIRECTORY nothing", 4043},
        {sys.get(), "GRANT READ ON DIRECTORY nothing TO scott", 4043},
        {sys.get(), "GRANT WRITE ON DIRECTORY docs TO scott", 900},
        {s.get(), "CREATE DIRECTORY mine AS '/'", 1031},
        {s.get(), "CREATE OR REPLACE DIRECTORY docs AS '/'", 1031},
        {s.get(), "DROP DIRECTORY docs", 1031},
        {s.get(), "GRANT READ ON DIRECTORY docs TO scott", 1031},
        {sys.get(), "CREATE OR REPLACE DIRECTORY docs AS '" + docs + "'", 0},
    };
    for (const Case& k : cases) {
        dbserver::ServerError e;
        bool ok = k.session->run(k.sql, e);
        EXPECT_EQ(ok ? 0 : e.code, k.code) << k.sql << ": " << e.text;
    }
    EXPECT_EQ(rows(*s, "SELECT BFILENAME('DOCS', 'a.txt') FROM dual"), "DOCS/a.txt");
    EXPECT_EQ(rows(*s, "SELECT BFILENAME('DOCS', NULL) FROM dual"), "NULL");
    auto open = [&](dbserver::Session& who, const char* value) {
        dbserver::ServerError e;
        int fd = ora::openBfile(who, value, "FILEOPEN", e);
        if (fd >= 0) ::close(fd);
        return fd >= 0 ? 0 : e.code;
    };
    EXPECT_EQ(open(*s, "DOCS/a.txt"), 22286);  // no READ on the directory yet
    run(*sys, "GRANT READ ON DIRECTORY docs TO scott, hr");
    const std::pair<const char*, int> files[] = {
        {"DOCS/a.txt", 0}, {"DOCS/../docs/a.txt", 0}, {"DOCS/b.txt", 22288}, {"DOCS/../a.txt", 22288},
        {"DOCS/", 22288}, {"NODIR/a.txt", 22285}, {"docs/a.txt", 22285}, {"DOCS", 22275},
    };
    for (auto [value, code] : files) EXPECT_EQ(open(*s, value), code) << value;
    // Dropping the directory takes its grants: a directory named again starts with none.
    run(*sys, "DROP DIRECTORY docs");
    EXPECT_EQ(open(*s, "DOCS/a.txt"), 22285);
    run(*sys, "CREATE DIRECTORY docs AS '" + docs + "'");
    EXPECT_EQ(open(*s, "DOCS/a.txt"), 22286);
    EXPECT_EQ(open(*sys, "DOCS/a.txt"), 0);
}

// ALTER TABLE t ADD (column, column ...) adds every column as a single ADD adds it (declared type, default, NOT
// NULL, values rounded to each column's scale, seen by other sessions), or none: a failing column leaves the
// table as it was, and an open transaction's earlier work stays.
TEST_F(ServerFixture, SeveralColumnsAreAddedAllOrNone) {
    auto scott = logon("SCOTT", "tiger");
    auto other = logon("SCOTT", "tiger");
    ASSERT_TRUE(scott && other);
    scott->setAutoCommit(true);
    other->setAutoCommit(true);
    run(*scott, "CREATE TABLE pay (id INTEGER)");
    run(*scott, "INSERT INTO pay VALUES (1)");
    EXPECT_EQ(rows(*other, "SELECT COUNT(*) FROM pay"), "1");  // the other session has read the table as it was
    run(*scott, "ALTER TABLE pay ADD (amount NUMBER(6,2) DEFAULT 0 NOT NULL, rate NUMBER(5,3), note VARCHAR2(10))");
    EXPECT_EQ(rows(*other, "SELECT column_name||' '||data_type||' '||nvl(data_precision, '-')||' '||"
                           "nvl(data_scale, '-')||' '||nullable FROM all_tab_columns WHERE owner = 'SCOTT' AND "
                           "table_name = 'PAY' ORDER BY column_id"),
              "ID NUMBER 38 0 Y|AMOUNT NUMBER 6 2 N|RATE NUMBER 5 3 Y|NOTE VARCHAR2 - - Y");
    run(*other, "INSERT INTO pay VALUES (2, 1.005, 0.12345, 'x')");
    run(*other, "INSERT INTO pay (id, rate) VALUES (3, -2.71828)");
    run(*scott, "UPDATE pay SET rate = 1.23456 WHERE id = 1");
    EXPECT_EQ(rows(*scott, "SELECT amount||' '||nvl(rate, -1)||' '||nvl(note, '-') FROM pay ORDER BY id"),
              "0 1.235 -|1.01 0.123 x|0 -2.718 -");
    EXPECT_EQ(rows(*other, "INSERT INTO pay (id, amount) VALUES (4, NULL)"), "ERR 1400");

    // A column already there, a name given twice, a type the engine refuses: nothing of the statement stays.
    for (const char* failing : {"ALTER TABLE pay ADD (extra NUMBER(4,1), rate NUMBER)",
                                "ALTER TABLE pay ADD (extra NUMBER(4,1), extra2 DATE, extra2 DATE)",
                                "ALTER TABLE pay ADD (extra NUMBER(4,1), extra2 INTEGER PRIMARY KEY)"}) {
        SCOPED_TRACE(failing);
        EXPECT_NE(rows(*scott, failing).rfind("ERR ", 0), std::string::npos);
        EXPECT_EQ(rows(*other, "SELECT COUNT(*) FROM all_tab_columns WHERE table_name = 'PAY'"), "4");
        EXPECT_EQ(rows(*other, "SELECT extra FROM pay"), "ERR 904");
    }
    // Within a transaction: the failing statement alone is undone.
    scott->setAutoCommit(false);
    run(*scott, "INSERT INTO pay (id) VALUES (5)");
    EXPECT_EQ(rows(*scott, "ALTER TABLE pay ADD (extra NUMBER(4,1), rate NUMBER)").rfind("ERR ", 0), 0u);
    EXPECT_EQ(rows(*scott, "SELECT COUNT(*) FROM pay WHERE id = 5"), "1");
    ServerError err;
    ASSERT_TRUE(scott->commit(err)) << err.text;
    EXPECT_EQ(rows(*other, "SELECT COUNT(*) FROM pay"), "4");
    EXPECT_EQ(rows(*other, "SELECT extra FROM pay"), "ERR 904");
}

// What Oracle's SQL kept that the engine spells otherwise: "||" takes a NULL as empty text (only NULL || NULL is
// NULL), also where the chain sits in a comparison or beside arithmetic, and N'...' is a text literal.
TEST_F(ServerFixture, OracleConcatenationAndNationalLiterals) {
    auto s = logon("SCOTT", "tiger");
    run(*s, "CREATE TABLE cat (id NUMBER(4), a VARCHAR2(10), b VARCHAR2(10))");
    run(*s, "INSERT INTO cat VALUES (1, 'x', NULL)");
    run(*s, "INSERT INTO cat VALUES (2, NULL, NULL)");
    run(*s, "INSERT INTO cat VALUES (3, '1', '300')");
    struct Case { const char* sql; const char* result; };
    const Case cases[] = {
        {"SELECT 'a' || NULL FROM dual", "a"},
        {"SELECT NULL || 'b' || NULL || 'c' FROM dual", "bc"},
        {"SELECT a || b FROM cat ORDER BY id", "x|NULL|1300"},
        {"SELECT id FROM cat WHERE a || b = 'x'", "1"},
        {"SELECT id FROM cat WHERE a || b = '1300'", "3"},
        {"SELECT (a || b) + 1 FROM cat WHERE id = 3", "1301"},
        {"SELECT UPPER(a || 'y') FROM cat WHERE id = 1", "XY"},
        {"SELECT N'na\xc3\xafve' || N'' FROM dual", "na\xc3\xafve"},
        {"SELECT COUNT(*) FROM cat WHERE a = N'x'", "1"},
        {"SELECT 'it''s N''x''' FROM dual", "it's N'x'"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(*s, c.sql), c.result) << c.sql;
}

// COMMENT ON keeps a table's or column's comment in the dictionary, where the catalog views read it; an empty
// comment removes it; another owner's table, a missing table or column, and other forms are refused.
TEST_F(ServerFixture, CommentOnGivesTheDictionaryItsRemarks) {
    auto s = logon("SCOTT", "tiger");
    auto hr = logon("HR", "hr");
    run(*s, "CREATE TABLE dept (deptno NUMBER(2), dname VARCHAR2(14))");
    run(*hr, "CREATE TABLE job (id NUMBER(2))");
    run(*s, "COMMENT ON TABLE dept IS 'Departments, it''s all'");
    run(*s, "COMMENT ON COLUMN scott.dept.dname IS 'Name'");
    run(*s, "COMMENT ON COLUMN dept.deptno IS 'Number'");
    EXPECT_EQ(rows(*s, "SELECT comments FROM all_tab_comments WHERE table_name = 'DEPT'"), "Departments, it's all");
    EXPECT_EQ(rows(*s, "SELECT column_name || '=' || comments FROM all_col_comments WHERE table_name = 'DEPT' "
                       "ORDER BY column_name"),
              "DEPTNO=Number|DNAME=Name");
    run(*s, "COMMENT ON COLUMN dept.deptno IS ''");
    EXPECT_EQ(rows(*s, "SELECT NVL(comments, '-') FROM all_col_comments WHERE table_name = 'DEPT' ORDER BY column_name"),
              "-|Name");
    struct Case { const char* sql; int code; };
    const Case refused[] = {
        {"COMMENT ON TABLE hr.job IS 'x'", 1031}, {"COMMENT ON TABLE nosuch IS 'x'", 942},
        {"COMMENT ON COLUMN dept.nosuch IS 'x'", 904}, {"COMMENT ON TABLE dept", 900},
        {"COMMENT ON INDEX dept IS 'x'", 900},      {"COMMENT ON TABLE dept IS 'x' extra", 900},
    };
    for (const Case& c : refused) {
        ServerError err;
        EXPECT_FALSE(s->run(c.sql, err)) << c.sql;
        EXPECT_EQ(err.code, c.code) << c.sql;
    }
}

// A hierarchical query: START WITH picks the roots, CONNECT BY joins each row to its parent (PRIOR), LEVEL counts
// from 1 at a root, rows come each before its children unless ORDER BY says otherwise, and WHERE filters the
// hierarchy's rows. A loop in the data is ORA-01436; a join, a subquery in CONNECT BY and PRIOR elsewhere are
// refused as Oracle refused them. The query reads only what the user may read.
TEST_F(ServerFixture, HierarchicalQueries) {
    auto s = logon("SCOTT", "tiger");
    auto hr = logon("HR", "hr");
    s->setAutoCommit(true);
    hr->setAutoCommit(true);
    run(*s, "CREATE TABLE emp (empno NUMBER(4) PRIMARY KEY, mgr NUMBER(4), ename VARCHAR2(10), hired DATE)");
    const char* staff[] = {"7839, NULL, 'KING'", "7566, 7839, 'JONES'", "7788, 7566, 'SCOTT'", "7698, 7839, 'BLAKE'",
                           "7876, 7788, 'ADAMS'", "7499, 7698, 'ALLEN'", "7000, NULL, 'ALONE'"};
    for (const char* row : staff) run(*s, std::string("INSERT INTO emp VALUES (") + row + ", SYSDATE)");
    struct Case { const char* sql; const char* result; };
    const Case cases[] = {
        {"SELECT LEVEL || ',' || ename FROM emp START WITH mgr IS NULL CONNECT BY PRIOR empno = mgr",
         "1,KING|2,JONES|3,SCOTT|4,ADAMS|2,BLAKE|3,ALLEN|1,ALONE"},
        {"SELECT ename FROM emp START WITH ename = 'JONES' CONNECT BY PRIOR empno = mgr", "JONES|SCOTT|ADAMS"},
        {"SELECT e.ename FROM scott.emp e CONNECT BY e.mgr = PRIOR e.empno START WITH e.empno = 7839 "
         "ORDER BY e.ename", "ADAMS|ALLEN|BLAKE|JONES|KING|SCOTT"},
        {"SELECT ename FROM emp WHERE ename <> 'SCOTT' START WITH empno = 7839 CONNECT BY PRIOR empno = mgr "
         "AND LEVEL <= 3", "KING|JONES|BLAKE|ALLEN"},
        {"SELECT COUNT(*) || ',' || MAX(LEVEL) FROM emp START WITH mgr IS NULL CONNECT BY PRIOR empno = mgr", "7,4"},
        {"SELECT ename FROM emp CONNECT BY PRIOR mgr = empno START WITH ename = 'ADAMS';", "ADAMS|SCOTT|JONES|KING"},
        {"SELECT * FROM emp START WITH empno = 7698 CONNECT BY PRIOR empno = mgr", "ERR"},  // rows checked below
        {"SELECT ename FROM emp a, emp b CONNECT BY PRIOR a.empno = a.mgr", "ERR 1437"},
        {"SELECT ename FROM emp START WITH empno = 1 CONNECT BY PRIOR empno = (SELECT 1 FROM dual)", "ERR 1473"},
        {"SELECT PRIOR ename FROM emp CONNECT BY PRIOR empno = mgr", "ERR 900"},
        {"SELECT ename FROM emp CONNECT BY PRIOR empno = mgr UNION SELECT 'x' FROM dual", "ERR 900"},
    };
    for (const Case& c : cases) {
        std::string got = rows(*s, c.sql);
        if (std::string(c.result) == "ERR") EXPECT_EQ(got.find("ERR"), std::string::npos) << c.sql << ": " << got;
        else EXPECT_EQ(got, c.result) << c.sql;
    }
    EXPECT_EQ(rows(*s, "SELECT empno || ',' || NVL(mgr, 0) || ',' || ename FROM emp START WITH empno = 7698 "
                       "CONNECT BY PRIOR empno = mgr"),
              "7698,7839,BLAKE|7499,7698,ALLEN");
    // The query's columns keep their names and types: a DATE column is described as one.
    ServerError err;
    auto c = s->prepare("SELECT hired, ename, LEVEL FROM emp START WITH empno = 7839 CONNECT BY PRIOR empno = mgr");
    ASSERT_TRUE(c->execute(err)) << err.text;
    EXPECT_EQ(c->columnCount(), 3);
    EXPECT_EQ(c->columnName(1), "ename");
    EXPECT_EQ(c->columnName(2), "LEVEL");
    EXPECT_EQ(c->columnDeclType(0), "DATE");
    // A loop in the data.
    run(*s, "UPDATE emp SET mgr = 7876 WHERE empno = 7566");
    EXPECT_EQ(rows(*s, "SELECT ename FROM emp START WITH empno = 7566 CONNECT BY PRIOR empno = mgr"), "ERR 1436");
    // Another user reads nothing it was not granted, through the hierarchy as anywhere.
    EXPECT_EQ(rows(*hr, "SELECT ename FROM scott.emp START WITH mgr IS NULL CONNECT BY PRIOR empno = mgr")
                  .rfind("ERR", 0), 0u);
    run(*s, "GRANT SELECT ON emp TO hr");
    EXPECT_EQ(rows(*hr, "SELECT ename FROM scott.emp START WITH empno = 7698 CONNECT BY PRIOR empno = mgr"),
              "BLAKE|ALLEN");
}

// ALTER TABLE ... MODIFY builds the table again with its columns changed: rows (and their ROWIDs), indexes, grants
// and comments stay; what a column does not restate it keeps. A change that would cut a stored value is refused
// with Oracle's error and changes nothing; another owner's table is not the user's to change.
TEST_F(ServerFixture, AlterTableModifyKeepsRowsIndexesAndGrants) {
    auto s = logon("SCOTT", "tiger");
    auto hr = logon("HR", "hr");
    s->setAutoCommit(true);
    hr->setAutoCommit(true);
    run(*s, "CREATE TABLE dept (deptno NUMBER(2) PRIMARY KEY, dname VARCHAR2(10) NOT NULL, loc VARCHAR2(8) DEFAULT "
            "'X', budget NUMBER(7,2))");
    run(*s, "CREATE TABLE emp (empno NUMBER(4), deptno NUMBER(2) REFERENCES dept)");
    run(*s, "CREATE UNIQUE INDEX dept_dname ON dept (dname)");
    run(*s, "INSERT INTO dept VALUES (10, 'ACCOUNTING', 'NEW YORK', 12345.67)");
    run(*s, "INSERT INTO dept (deptno, dname) VALUES (20, 'RESEARCH')");
    run(*s, "INSERT INTO emp VALUES (7839, 10)");
    run(*s, "GRANT SELECT, UPDATE (loc) ON dept TO hr");
    run(*s, "COMMENT ON COLUMN dept.loc IS 'Where'");
    std::string rowids = rows(*s, "SELECT ROWIDTOCHAR(ROWID) FROM dept ORDER BY deptno");
    const std::string described = "SELECT column_name||' '||data_type||' '||nvl(data_length, 0)||' '||"
                                  "nvl(data_precision, 0)||' '||nvl(data_scale, 0)||' '||nullable FROM all_tab_columns "
                                  "WHERE table_name = 'DEPT' ORDER BY column_id";
    std::string deptno = rows(*s, described);
    deptno = deptno.substr(0, deptno.find('|'));

    run(*s, "ALTER TABLE dept MODIFY (dname VARCHAR2(20), budget NUMBER(12,3))");
    run(*s, "ALTER TABLE scott.dept MODIFY loc VARCHAR2(13) NOT NULL");
    EXPECT_EQ(rows(*s, "SELECT deptno || ',' || dname || ',' || loc || ',' || NVL(budget, -1) FROM dept "
                       "ORDER BY deptno"),
              "10,ACCOUNTING,NEW YORK,12345.67|20,RESEARCH,X,-1");
    EXPECT_EQ(rows(*s, "SELECT ROWIDTOCHAR(ROWID) FROM dept ORDER BY deptno"), rowids);
    EXPECT_EQ(rows(*s, described), deptno + "|DNAME VARCHAR2 80 0 0 N|LOC VARCHAR2 52 0 0 N|BUDGET NUMBER 22 12 3 Y");
    EXPECT_EQ(rows(*s, "SELECT comments FROM all_col_comments WHERE table_name = 'DEPT' AND column_name = 'LOC'"),
              "Where");
    // The index, the key, the default and the new widths hold; values go to the new scale.
    EXPECT_EQ(rows(*s, "INSERT INTO dept (deptno, dname) VALUES (30, 'ACCOUNTING')"), "ERR 1");
    EXPECT_EQ(rows(*s, "INSERT INTO dept (deptno, dname) VALUES (10, 'OTHER')"), "ERR 1");
    run(*s, "INSERT INTO dept (deptno, dname, budget) VALUES (40, 'OPERATIONS AND MORE', 123456789.1235)");
    EXPECT_EQ(rows(*s, "SELECT loc || ',' || budget FROM dept WHERE deptno = 40"), "X,123456789.124");
    EXPECT_EQ(rows(*s, "INSERT INTO dept (deptno, dname) VALUES (50, 'A NAME OF 21 LETTERS!')"), "ERR 1401");
    // The foreign key that refers to the table still holds.
    EXPECT_EQ(rows(*s, "DELETE FROM dept WHERE deptno = 10").rfind("ERR 229", 0), 0u);
    EXPECT_EQ(rows(*s, "INSERT INTO emp VALUES (1, 99)"), "ERR 2291");
    // Grants stay: HR reads the table and updates loc, and nothing else.
    EXPECT_EQ(rows(*hr, "SELECT dname FROM scott.dept WHERE deptno = 20"), "RESEARCH");
    EXPECT_EQ(rows(*hr, "UPDATE scott.dept SET loc = 'DALLAS' WHERE deptno = 20"), "");
    EXPECT_EQ(rows(*hr, "UPDATE scott.dept SET dname = 'x' WHERE deptno = 20").rfind("ERR", 0), 0u);

    struct Case { const char* sql; int code; };
    const Case refused[] = {
        {"ALTER TABLE dept MODIFY (dname VARCHAR2(5))", 1441},
        {"ALTER TABLE dept MODIFY (budget NUMBER(9,3))", 1440},
        {"ALTER TABLE dept MODIFY (budget NUMBER(12,2))", 1440},
        {"ALTER TABLE dept MODIFY (dname NUMBER)", 1439},
        {"ALTER TABLE dept MODIFY (budget NOT NULL)", 2296},
        {"ALTER TABLE dept MODIFY (nosuch NUMBER)", 904},
        {"ALTER TABLE nosuch MODIFY (a NUMBER)", 942},
        {"ALTER TABLE dept MODIFY (dname VARCHAR2(30), loc VARCHAR2(1))", 1441},
        {"ALTER TABLE dept MODIFY", 900},
        {"ALTER TABLE dept MODIFY (dname VARCHAR2(30) PRIMARY KEY)", 900},
        // The new definition runs as the server's statement: nothing but a type, a literal default and NULL or
        // NOT NULL of the user's text reaches it.
        {"ALTER TABLE dept MODIFY (loc VARCHAR2(20)); DELETE FROM dept", 900},
        {"ALTER TABLE dept MODIFY (loc VARCHAR2(20); DELETE FROM dept WHERE deptno IN ((10))", 900},
        {"ALTER TABLE dept MODIFY loc VARCHAR2(20); DELETE FROM dept WHERE deptno IN ((10)", 900},
        {"ALTER TABLE dept MODIFY (loc VARCHAR2(20) DEFAULT (SELECT MAX(dname) FROM dept))", 900},
        {"ALTER TABLE dept MODIFY (loc VARCHAR2(20) DEFAULT 'x' CHECK (1))", 900},
        {"ALTER TABLE dept MODIFY (loc VARCHAR2(20 + 1))", 900},
        {"ALTER TABLE dept MODIFY (loc VARCHAR2(20) AS (dname))", 900},
    };
    std::string before = rows(*s, "SELECT deptno || dname || loc || budget FROM dept ORDER BY deptno");
    for (const Case& c : refused) {
        ServerError err;
        EXPECT_FALSE(s->run(c.sql, err)) << c.sql;
        EXPECT_EQ(err.code, c.code) << c.sql << ": " << err.text;
    }
    EXPECT_EQ(rows(*s, "SELECT deptno || dname || loc || budget FROM dept ORDER BY deptno"), before);
    // An empty column takes any type; a column of another owner is not the user's to change.
    run(*s, "UPDATE dept SET budget = NULL");
    run(*s, "ALTER TABLE dept MODIFY (budget VARCHAR2(4))");
    run(*s, "UPDATE dept SET budget = 'abcd' WHERE deptno = 20");
    EXPECT_EQ(rows(*s, "SELECT budget FROM dept WHERE deptno = 20"), "abcd");
    ServerError err;
    EXPECT_FALSE(hr->run("ALTER TABLE scott.dept MODIFY (dname VARCHAR2(40))", err));
    EXPECT_EQ(err.code, 1031) << err.text;
}

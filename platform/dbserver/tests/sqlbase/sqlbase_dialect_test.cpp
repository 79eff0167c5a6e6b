// The SQLBase dialect: "@" functions and system words, the system catalog views (tables, columns, keys, indexes,
// privileges, synonyms, stored commands), stored commands, refused statements and references to the engine's
// own schemas, declared types in the server's external types, datetime texts, and the error numbers.
#include <dbserver/sqlbase.h>

#include "../dialect_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace sb = dbserver::sqlbase;

namespace {

// Gives every test in SqlbaseFixture a fresh server with two logons and a small two-table schema;
// the catalog and error cases below depend on its exact shape: DEPT has 2 columns and EMP has 5,
// and EMP's one row (7369 SMITH, hired 2026-12-12) sits in department 10.
class SqlbaseFixture : public DialectFixture {
protected:
    void SetUp() override {
        Open("sqlbase", {{"SYSADM", "secret", true}, {"CLERK", "clerk", false}});
        // If Open failed fatally there is no usable server, so the tables are not created.
        if (HasFatalFailure()) return;
        run("CREATE TABLE DEPT (DEPTNO INTEGER NOT NULL PRIMARY KEY, DNAME VARCHAR(20))");
        // ON DELETE CASCADE is what SYSFKCONSTRAINTS later reports as DELETERULE 'C'.
        run("CREATE TABLE EMP (EMPNO INTEGER NOT NULL PRIMARY KEY, ENAME CHAR(10), SAL DECIMAL(9,2), "
            "HIRED DATE, DEPTNO INTEGER REFERENCES DEPT(DEPTNO) ON DELETE CASCADE)");
        // UNIQUE and DESC surface in the catalog as UNIQUERULE 'U' and ORDERING 'D'.
        run("CREATE UNIQUE INDEX EMPNAME ON EMP(ENAME DESC)");
        run("INSERT INTO DEPT VALUES (10, 'Sales')");
        run("INSERT INTO EMP VALUES (7369, 'SMITH', 800, '2026-12-12', 10)");
    }
};

// want is compared with rows(sql): columns joined by commas, rows by '|', and a refused statement
// as "ERR " plus its number.
struct Case {
    const char* sql;
    const char* want;
};

// The expectations pin zero-based positions: @SUBSTRING('abcdef', 1, 3) starts at 'b' and gives
// "bcd", and @FIND of 'cd' gives 2, with -1 when absent. @CHOOSE(2, ...) picks the third choice,
// and an index past the list yields NULL. The lengths of SYSDATE, SYSTIME and SYSDATETIME (10, 8,
// 26) match the DATE, TIME and TIMESTAMP lengths in DeclaredTypesInTheServersTerms.
TEST_F(SqlbaseFixture, FunctionsAndSystemWords) {
    const Case cases[] = {
        {"SELECT @UPPER('abc'), @LOWER('ABC'), @LENGTH('abcd')", "ABC,abc,4"},
        {"SELECT @LEFT('abcdef', 2), @RIGHT('abcdef', 2), @SUBSTRING('abcdef', 1, 3)", "ab,ef,bcd"},
        {"SELECT @REPLACE('abcdef', 1, 2, 'XY'), @FIND('cd', 'abcdef', 0), @FIND('zz', 'abc', 0)", "aXYdef,2,-1"},
        {"SELECT @CODE('A'), @CHAR(66), @REPEAT('ab', 3), @NULLVALUE(NULL, 'x')", "65,B,ababab,x"},
        {"SELECT @MOD(7, 3), @ABS(-2), @ROUND(2.567, 2), @SQRT(16)", "1,2,2.57,4"},
        {"SELECT @CHOOSE(2, 'a', 'b', 'c'), @CHOOSE(9, 'a')", "c,NULL"},
        {"SELECT @YEARNO(HIRED), @MONTH(HIRED), @DAY(HIRED), @QUARTER(HIRED), @WEEKDAY(HIRED) FROM EMP",
         "2026,12,12,4,0"},  // a Saturday is 0
        {"SELECT @HOUR('1998-01-22 10:11:12'), @MINUTE('10:11:12'), @SECOND('1998-01-22-10.11.12.5')", "10,11,12"},
        {"SELECT USER, @LENGTH(SYSDATE), @LENGTH(SYSTIME), @LENGTH(SYSDATETIME)", "SYSADM,10,8,26"},
        {"SELECT CURRENT DATE = SYSDATE", "1"},
        {"SELECT ENAME FROM SYSADM.EMP", "SMITH"},  // the session's own owner
        {"SELECT @NOSUCH(1)", "ERR 1410"},
    };
    // EXPECT rather than ASSERT lets every case run, and streaming c.sql names the failing
    // statement.
    for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.want) << c.sql;
}

// The count of 11 covers the catalog's own SYS tables. ENAME, declared CHAR(10), reports LENGTH
// 40: the same four-to-one factor that describeDeclared gives for CHAR(5) -> 20.
TEST_F(SqlbaseFixture, SystemCatalogViews) {
    const Case cases[] = {
        {"SELECT NAME, TYPE, COLCOUNT FROM SYSSQL.SYSTABLES WHERE CREATOR = 'SYSADM' ORDER BY NAME", "DEPT,T,2|EMP,T,5"},
        {"SELECT COUNT(*) FROM SYSSQL.SYSTABLES WHERE CREATOR = 'SYSSQL' AND NAME LIKE 'SYS%'", "11"},
        {"SELECT NAME, COLTYPE, LENGTH, SCALE, NULLS, COLNO FROM SYSSQL.SYSCOLUMNS WHERE TBNAME = 'EMP' ORDER BY COLNO",
         "EMPNO,INTEGER,4,0,N,1|ENAME,CHAR,40,0,Y,2|SAL,DECIMAL,9,2,Y,3|HIRED,DATE,10,0,Y,4|DEPTNO,INTEGER,4,0,Y,5"},
        {"SELECT I.NAME, UNIQUERULE, K.COLNAME, K.COLSEQ, K.ORDERING FROM SYSSQL.SYSINDEXES I, SYSSQL.SYSKEYS K "
         "WHERE I.NAME = K.IXNAME AND I.TBNAME = 'EMP' AND I.NAME = 'EMPNAME'",
         "EMPNAME,U,ENAME,1,D"},
        {"SELECT NAME, COLNAME, PKCOLSEQNUM FROM SYSADM.SYSPKCONSTRAINTS ORDER BY NAME", "DEPT,DEPTNO,1|EMP,EMPNO,1"},
        {"SELECT REFDTBNAME, REFDCOLUMN, A.NAME, REFSCOLUMN, DELETERULE FROM SYSADM.SYSFKCONSTRAINTS A, "
         "SYSADM.SYSTABCONSTRAINTS B WHERE A.CREATOR = B.CREATOR AND A.NAME = B.NAME AND A.CONSTRAINT = B.CONSTRAINT",
         "DEPT,DEPTNO,EMP,DEPTNO,C"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.want) << c.sql;
    dbserver::ServerError err;
    // Privileges are inserted straight into the dictionary, as seven values, rather than through a
    // statement. The SELECT grant then shows as 'Y' in the third of the four flags of SYSTABAUTH,
    // and the other three read 'N'.
    ASSERT_TRUE(server->addDictionaryRow("privileges", {dbserver::Value::ofText("SYSADM"), dbserver::Value::ofText("CLERK"),
                                                        dbserver::Value::ofText("SYSADM"), dbserver::Value::ofText("EMP"),
                                                        dbserver::Value::ofNull(), dbserver::Value::ofText("SELECT"),
                                                        dbserver::Value::ofText("NO")},
                                         err))
        << err.text;
    // A synonym STAFF owned by CLERK, naming SYSADM.EMP.
    ASSERT_TRUE(server->addDictionaryRow("synonyms", {dbserver::Value::ofText("CLERK"), dbserver::Value::ofText("STAFF"),
                                                      dbserver::Value::ofText("SYSADM"), dbserver::Value::ofText("EMP"),
                                                      dbserver::Value::ofNull()},
                                         err))
        << err.text;
    EXPECT_EQ(rows("SELECT GRANTEE, TTNAME, DELETEAUTH||INSERTAUTH||SELECTAUTH||UPDATEAUTH||UPDATECOLS FROM "
                   "SYSSQL.SYSTABAUTH"),
              "CLERK,EMP,NNYN ");
    EXPECT_EQ(rows("SELECT CREATOR, NAME, TBNAME FROM SYSSQL.SYSSYNONYMS"), "CLERK,STAFF,EMP");
}

TEST_F(SqlbaseFixture, StoredCommands) {
    dbserver::ServerError err;
    // Stored as "q1" but found as "SYSADM.Q1", so the name is folded to upper case and can be
    // qualified by the owner. The unqualified "Q1" used later resolves to the session's own user.
    ASSERT_TRUE(sb::storeCommand(*session, "q1", "SELECT ENAME FROM EMP", err)) << err.text;
    std::string text;
    ASSERT_TRUE(sb::findCommand(*session, "SYSADM.Q1", text, err));
    EXPECT_EQ(text, "SELECT ENAME FROM EMP");
    EXPECT_EQ(rows("SELECT CREATOR, NAME FROM SYSSQL.SYSCOMMANDS"), "SYSADM,Q1");
    // A second session is needed to show that ownership is checked per logon.
    auto clerk = server->logon("CLERK", "clerk", err);
    ASSERT_TRUE(clerk);
    EXPECT_FALSE(sb::eraseCommand(*clerk, "SYSADM.Q1", err));  // another user's command
    // A name with a space is rejected with kBadParameter before anything is stored.
    EXPECT_FALSE(sb::storeCommand(*session, "BAD NAME", "SELECT 1", err));
    EXPECT_EQ(err.code, sb::kBadParameter);
    ASSERT_TRUE(sb::eraseCommand(*session, "Q1", err));
    // Once erased, the command is gone, and the lookup reports kCommandNotFound.
    EXPECT_FALSE(sb::findCommand(*session, "Q1", text, err));
    EXPECT_EQ(err.code, sb::kCommandNotFound);
}

TEST_F(SqlbaseFixture, ErrorsAndRefusals) {
    // NN gives a NOT NULL column whose only value can be NULL, for the 341 case.
    run("CREATE TABLE NN (A INTEGER NOT NULL)");
    const Case cases[] = {
        {"SELECT * FROM NOSUCH", "ERR 601"},
        {"SELECT NOSUCH FROM EMP", "ERR 330"},
        {"INSERT INTO EMP VALUES (7369, 'X', 1, NULL, 10)", "ERR 805"},
        {"INSERT INTO NN VALUES (NULL)", "ERR 341"},
        {"INSERT INTO EMP VALUES (1, 'Y', 1, NULL, 99)", "ERR 6407"},
        {"INSERT INTO DEPT VALUES (1)", "ERR 363"},
        {"CREATE TABLE DEPT (X INTEGER)", "ERR 338"},
        {"SELEC 1", "ERR 901"},
        {"ATTACH DATABASE '/tmp/x' AS x", "ERR 950"},
        {"PRAGMA writable_schema=1", "ERR 950"},
        {"SELECT * FROM zv_dict.settings", "ERR 601"},
        {"SELECT * FROM temp.SYSTABLES", "ERR 601"},
        {"SELECT sql FROM sqlite_master", "ERR 601"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.want) << c.sql;
    // The object name is appended after the fixed message text.
    EXPECT_EQ(sb::messageText(sb::kTableNotFound, "T"), "Table or view not found: T");
}

// Runs without a server: describeDeclared maps declaration text alone. Character types store four
// bytes per character (VARCHAR(30) -> 120). An empty declaration falls back to VARCHAR of 254.
// REAL differs from FLOAT only in length and precision.
TEST(SqlbaseTypes, DeclaredTypesInTheServersTerms) {
    struct Row {
        const char* decl;
        int type, length, precision, scale;
        const char* catalog;
    };
    const Row table[] = {
        {"INTEGER", 1, 4, 10, 0, "INTEGER"},        {"smallint", 2, 2, 5, 0, "SMALLINT"},
        {"REAL", 3, 4, 7, 0, "FLOAT"},              {"FLOAT", 3, 8, 15, 0, "FLOAT"},
        {"DOUBLE PRECISION", 3, 8, 15, 0, "FLOAT"}, {"CHAR(5)", 4, 20, 0, 0, "CHAR"},
        {"VARCHAR(30)", 5, 120, 0, 0, "VARCHAR"},    {"LONG VARCHAR", 6, 0, 0, 0, "LONGVAR"},
        {"DECIMAL(9,2)", 7, 5, 9, 2, "DECIMAL"},    {"DATE", 8, 10, 0, 0, "DATE"},
        {"TIME", 9, 8, 0, 0, "TIME"},               {"TIMESTAMP", 10, 26, 0, 6, "TIMESTMP"},
        {"", 5, 254, 0, 0, "VARCHAR"},
    };
    for (const Row& r : table) {
        sb::TypeDesc d = sb::describeDeclared(r.decl);
        EXPECT_EQ(d.externalType, r.type) << r.decl;
        EXPECT_EQ(d.length, r.length) << r.decl;
        EXPECT_EQ(d.precision, r.precision) << r.decl;
        EXPECT_EQ(d.scale, r.scale) << r.decl;
        EXPECT_STREQ(d.catalogName, r.catalog) << r.decl;
    }
}

TEST(SqlbaseTypes, DatetimeTexts) {
    sb::DateTime d;
    // The fraction is read as part of a second, so ".5" becomes 500000 microseconds, while
    // ".000007" below becomes 7.
    ASSERT_TRUE(sb::parseDateTime("1998-01-22 10:11:12.5", d));
    EXPECT_EQ(d.year, 1998);
    EXPECT_EQ(d.second, 12);
    EXPECT_EQ(d.microsecond, 500000);
    // A '-' between date and time, with '.' separating the time fields, is accepted too.
    ASSERT_TRUE(sb::parseDateTime("1998-01-22-10.11.12.000007", d));
    EXPECT_EQ(d.minute, 11);
    EXPECT_EQ(d.microsecond, 7);
    // A time alone, without seconds, parses.
    ASSERT_TRUE(sb::parseDateTime("23:59", d));
    EXPECT_EQ(d.hour, 23);
    // Covers out-of-range month and hour, trailing text, a word and empty input; d is reused, and
    // its contents after a failure are not checked.
    for (const char* bad : {"1998-13-01", "tomorrow", "1998-01-22x", "25:00", ""})
        EXPECT_FALSE(sb::parseDateTime(bad, d)) << bad;
}

}  // namespace

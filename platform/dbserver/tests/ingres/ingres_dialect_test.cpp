// The ingres dialect: statements rewritten for the engine and run on a scratch data folder (USER, TID, "+" on
// texts, the server's functions, own-owner qualifiers, SET statements, refused statements), the system
// catalog's views over every owner, capabilities changed by settings, date texts in and out, type codes of
// declared types, and the server's error numbers.
#include <dbserver/ingres.h>

#include "../dialect_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ii = dbserver::ingres;

namespace {

// The session is pubs's: the first case below expects user to be pubs. The second owner, other, is
// there for the cross-owner test. Both users are created without DBA rights.
class IngresFixture : public DialectFixture {
protected:
    void SetUp() override {
        Open("ingres", {{"pubs", "secret", false}, {"other", "other", false}});
        // A fatal failure in Open leaves no usable session, so the statements below are skipped
        // rather than run on it.
        if (HasFatalFailure()) return;
        // Created as Emp but named emp everywhere after, and iitables lists it as emp, so table
        // names do not depend on the case they were written in.
        run("create table Emp (id integer not null primary key, name varchar(20), pay money, hired date, "
            "amount decimal(10,2))");
        run("create index emp_name on emp (name)");
        // Later cases lean on these values: Ada's hired gives year 1998, month 1, quarter 1, and
        // Grace's pay and amount are null.
        run("insert into emp values (1, 'Ada', 12.5, '1998-01-15 10:20:30', 3.25)");
        run("insert into emp values (2, 'Grace', null, '2001-02-03', null)");
    }
};

// Expected text joins a row's columns with ',' and rows with '|'. Traced results: locate gives 4
// (length plus one) when 'x' is missing, trim keeps leading blanks ("  a"), date('01/02/2003')
// reads day first, pubs.emp and "pubs".emp name one's own table, and SET yields no rows.
TEST_F(IngresFixture, RewritesTheServersSql) {
    struct Case {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"select user, username, current_user", "pubs,pubs,pubs"},
        {"select tid from emp where id = 1", "1"},
        {"select 'a' + name from emp where id = 1", "aAda"},
        {"select (length(name+'z')-1) from emp where id = 1", "3"},
        {"select lowercase('AbC'), uppercase('AbC'), concat('a', 'b'), left('abcd', 2), right('abcd', 2)",
         "abc,ABC,ab,ab,cd"},
        {"select locate('abc', 'c'), locate('abc', 'x'), size('abc'), trim('  a  ')", "3,4,3,  a"},
        {"select date_part('year', hired), date_part('month', hired), date_part('quarter', hired) from emp "
         "where id = 1", "1998,1,1"},
        {"select date('15-jan-1998 10:20:30'), date('01/02/2003')", "1998-01-15 10:20:30,2003-02-01"},
        {"select count(*) from emp where hired = '1998_01_15 10:20:30'", "1"},
        {"select name from pubs.emp where id = 2", "Grace"},
        {"select name from \"pubs\".emp where id = 2", "Grace"},
        {"set lockmode session where level=row", ""},
        {"select 'it''s' -- a comment\n", "it's"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.expected) << c.sql;
}

// These statements are refused with notAllowed at execute, not passed through to the engine.
TEST_F(IngresFixture, RefusesEngineStatements) {
    for (const char* sql : {"attach database '/tmp/x' as x", "pragma writable_schema=1", "vacuum", "begin"}) {
        auto c = session->prepare(sql);
        dbserver::ServerError err;
        EXPECT_FALSE(c->execute(err)) << sql;
        EXPECT_EQ(err.code, ii::notAllowed) << sql;
    }
}

// table_type+system_use joins two codes, so a user table gives TU and a user index IU. unique_rule
// is U for emp, which has a primary key, and D for emp_name. The type codes and lengths here match
// what typeOfDeclared gives below, for example varchar(20) as 21 with length 80.
TEST_F(IngresFixture, SystemCatalogViews) {
    EXPECT_EQ(rows("select table_name, table_owner, table_type+system_use, unique_rule from iitables where "
                   "table_owner = user order by 1"),
              "emp,pubs,TU,U|emp_name,pubs,IU,D");
    EXPECT_EQ(rows("select count(*) from iitables where table_name = 'iitables' and system_use = 'S'"), "1");
    EXPECT_EQ(rows("select column_name, column_datatype, column_ingdatatype, column_length, column_scale, "
                   "column_nulls, column_sequence, key_sequence from iicolumns where table_name = 'emp' order by "
                   "column_sequence"),
              "id,integer,30,4,0,N,1,1|name,varchar,21,80,0,Y,2,0|pay,money,5,8,2,Y,3,0|hired,date,3,12,0,Y,4,0|"
              "amount,decimal,10,10,2,Y,5,0");
    EXPECT_EQ(rows("select index_name, base_name, unique_rule from iiindexes where base_owner = user"),
              "emp_name,emp,D");
    EXPECT_EQ(rows("select column_name, key_sequence, sort_direction from iiindex_columns"), "name,1,A");
    EXPECT_EQ(rows("select cap_value from iidbcapabilities where cap_capability = 'DB_NAME_CASE'"), "LOWER");
    EXPECT_EQ(rows("select user_name, dba_name from iidbconstants"), "pubs,$ingres");
    EXPECT_EQ(rows("select count(*) from iiprocedures"), "0");
    EXPECT_EQ(rows("select count(*) from iiproc_params, iipermits"), "0");
}

// pubs logs on again after the setting is written, and the new session's capability view reports
// VANILLA. other's table is listed in iitables at once, but reading it fails with -34000 until
// other grants SELECT, after which the count is 0.
TEST_F(IngresFixture, OtherOwnersAndCapabilitySettings) {
    dbserver::ServerError err;
    auto other = server->logon("other", "other", err);
    ASSERT_TRUE(other) << err.text;
    ASSERT_TRUE(other->run("create table mine (a integer)", err, true)) << err.text;
    ASSERT_TRUE(server->setSetting("cap.DBMS_TYPE", "VANILLA", err)) << err.text;
    session = server->logon("pubs", "secret", err);
    ASSERT_TRUE(session);
    EXPECT_EQ(rows("select table_owner from iitables where table_name = 'mine'"), "other");
    EXPECT_EQ(rows("select count(*) from other.mine"), "ERR -34000");  // listed, not readable without a grant
    ASSERT_TRUE(other->run("grant select on mine to pubs", err, true)) << err.text;
    EXPECT_EQ(rows("select count(*) from other.mine"), "0");
    EXPECT_EQ(rows("select cap_value from iidbcapabilities where cap_capability = 'DBMS_TYPE'"), "VANILLA");
}

// id 1 already exists under the primary key, so the insert is an integrity error. An unknown date
// part and an unreadable date text both come back as general.
TEST_F(IngresFixture, ServerErrors) {
    struct Case {
        const char* sql;
        int code;
    } cases[] = {
        {"select * from nosuch", ii::tableNotFound},
        {"select nocolumn from emp", ii::columnNotFound},
        {"create table emp (a integer)", ii::objectExists},
        {"selec 1", ii::syntaxError},
        {"select 'open", ii::syntaxError},
        {"insert into emp (id) values (1)", ii::integrity},
        {"select date_part('fortnight', hired) from emp", ii::general},
        {"select date('not a date')", ii::general},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.sql), "ERR " + std::to_string(c.code)) << c.sql;
    // The object name is filled into the message template.
    EXPECT_EQ(ii::messageText(ii::tableNotFound, "t"), "Table 't' does not exist or is not owned by you.");
    dbserver::ServerError err;
    // A wrong password yields no session and leaves logonDenied in err.code.
    EXPECT_FALSE(server->logon("pubs", "wrong", err));
    EXPECT_EQ(err.code, ii::logonDenied);
}

// Two-digit years map to 19xx (98 gives 1998), 980115 reads as yymmdd, and trailing blanks are
// allowed. Refused: 31 February, an unknown month, hour 24, empty text, an extra field, and mixed
// separators. storeDate writes a time only when one was read, with missing seconds as :00.
TEST(IngresDates, ReadAndShown) {
    struct Case {
        const char* text;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"1998-01-15 10:20:30", "1998-01-15 10:20:30"}, {"1998_01_15", "1998-01-15"},
        {"15-jan-1998 10:20:30    ", "1998-01-15 10:20:30"}, {"jan-15-1998", "1998-01-15"},
        {"1998-JAN-15 01:02", "1998-01-15 01:02:00"}, {"15/01/1998", "1998-01-15"}, {"15.01.1998", "1998-01-15"},
        {"15/01/98", "1998-01-15"}, {"980115", "1998-01-15"}, {"31-feb-1998", nullptr}, {"15-xyz-1998", nullptr},
        {"1998-01-15 24:00:00", nullptr}, {"", nullptr}, {"1998-01-15-16", nullptr}, {"1998-01/15", nullptr},
    };
    for (const Case& c : cases) {
        ii::Date d;
        bool ok = ii::parseDate(c.text, d);
        EXPECT_EQ(ok, c.stored != nullptr) << c.text;
        // The stored form is checked only where a parse was both expected and achieved.
        if (ok && c.stored) {
            EXPECT_EQ(ii::storeDate(d), c.stored) << c.text;
        }
    }
    ii::Date d{1998, 1, 15, 10, 20, 30, true};
    const char* shown[] = {"15-jan-1998 10:20:30", "15-jan-1998 10:20:30", "980115 10:20:30", "15/01/98 10:20:30",
                           "15/01/1998 10:20:30", "1998-01-15 10:20:30", "15.01.1998 10:20:30",
                           "15-jan-1998 10:20:30", "jan-15-1998 10:20:30", "1998-jan-15 10:20:30"};
    // Format codes 0, 1 and 7 all show dd-mon-yyyy. dateFormatCode maps german to 6 (15.01.1998)
    // and Sweden/Finland to 5 (1998-01-15), while an unknown name falls back to 0.
    for (int f = 0; f <= 9; ++f) EXPECT_EQ(ii::showDate(d, f), shown[f]) << f;
    EXPECT_EQ(ii::dateFormatCode("german"), 6);
    EXPECT_EQ(ii::dateFormatCode("Sweden/Finland"), 5);
    EXPECT_EQ(ii::dateFormatCode("klingon"), 0);
}

// Character lengths are four bytes per declared character: char(10) gives 40. Decimal length packs
// precision*256+scale, so decimal(10,2) gives 2562, plain decimal gives precision 5 and scale 0
// (1280), and decimal(99,50) is held to 31 and 31. Long types give length 0, and an empty or
// unknown type gives 0, 0.
TEST(IngresTypes, DeclaredTypesHaveCodes) {
    struct Case {
        const char* declared;
        int code, length;
    } cases[] = {
        {"integer", 30, 4}, {"INT", 30, 4},         {"smallint", 30, 2},       {"integer1", 30, 1},
        {"bigint", 30, 8},  {"float", 31, 8},       {"float4", 31, 4},         {"money", 5, 8},
        {"date", 3, 12},    {"char(10)", 20, 40},   {"varchar(20)", 21, 80},   {"long varchar", 22, 0},
        {"byte(4)", 23, 4}, {"byte varying(16)", 24, 16}, {"long byte", 25, 0}, {"decimal(10,2)", 10, 10 * 256 + 2},
        {"decimal", 10, 5 * 256}, {"decimal(99,50)", 10, 31 * 256 + 31}, {"", 0, 0}, {"geometry", 0, 0},
    };
    for (const Case& c : cases) {
        ii::TypeCode t = ii::typeOfDeclared(c.declared);
        EXPECT_EQ(t.code, c.code) << c.declared;
        EXPECT_EQ(t.length, c.length) << c.declared;
    }
}

}  // namespace

// "+" joins character values (literals and character columns), as the server did; numbers still add.
TEST_F(IngresFixture, PlusJoinsCharacterValues) {
    // b is char(4) holding '300', yet a + b yields "1300" with no pad. n is an integer, so n + 1
    // still adds.
    run("create table codes (a varchar(10), b char(4), n integer)");
    run("insert into codes values ('1', '300', 2)");
    struct Case {
        const char* sql;
        const char* expected;
    };
    const Case cases[] = {
        {"select '1' + '300'", "1300"},
        {"select a + b from codes", "1300"},
        {"select a + 'x' + b from codes", "1x300"},
        {"select n + 1, n + n from codes", "3,4"},
        {"select name + a from emp, codes where id = 1", "Ada1"},
    };
    // The last case joins columns from two tables, Ada's name and codes.a, giving "Ada1".
    for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.expected) << c.sql;
}

// The progress dialect on a scratch data folder: hyphenated names, array elements, schema tables of two
// databases, RECID and CAN-DO, the PROGRESS functions, date literals, refused statements and message numbers.
#include <dbserver/progress.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace pro = dbserver::progress;

namespace {

// Each test gets a fresh temporary folder with a progress server, users sports and stock, an item
// table made by stock, and a customer table with two rows made by sports.
class ProgressDialect : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/dbserver-progress-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir, "progress", err)) << err.text;
        server = dbserver::Server::open(dir, err);
        ASSERT_TRUE(server) << err.text;
        ASSERT_TRUE(server->addUser("sports", "secret", false, err)) << err.text;
        ASSERT_TRUE(server->addUser("stock", "other", false, err)) << err.text;
        {
            auto other = server->logon("stock", "other", err);
            ASSERT_TRUE(other) << err.text;
            ASSERT_TRUE(other->run("create table item (id integer primary key, name character(20))", err, true))
                << err.text;
        }
        session = server->logon("sports", "secret", err);
        ASSERT_TRUE(session) << err.text;
        session->setAutoCommit(true);
        pro::setPrimaryDatabase(*session, "sports");
        // sales[1] and sales[2] are the two elements of an array column.
        run("create table customer (cust-num integer, name character(30) not null, balance decimal(10,2), "
            "since date, vip logical, sales[1] integer, sales[2] integer)");
        run("create unique index cust_num on customer (cust-num)");
        run("create view rich as select name from customer where balance > 100");
        // The date literal is read month first, and sales[1] of the second row is NULL.
        run("insert into customer values (1, 'Lift Tours', 1500.5, '12/31/1998', true, 3, 4)");
        run("insert into customer values (2, 'Urpon Frisbee', 20, '01/02/2003', false, null, 7)");
    }
    // The session goes before the server that made it; the error_code overload keeps a failed
    // removal from throwing.
    void TearDown() override {
        session.reset();
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void run(const std::string& sql) {
        dbserver::ServerError err;
        ASSERT_TRUE(session->run(sql, err)) << sql << ": " << err.text;
    }
    // Every row, columns joined by ",", rows by "|"; or "ERR <code>".
    std::string rows(const std::string& sql) {
        dbserver::ServerError err;
        auto c = session->prepare(sql);
        if (!c->execute(err)) return "ERR " + std::to_string(err.code);
        std::string out;
        bool first = true;
        while (c->fetch(err)) {
            out += first ? "" : "|";
            first = false;
            for (int i = 0; i < c->columnCount(); ++i) {
                dbserver::Value v = c->column(i);
                out += (i ? "," : "") + (v.isNull() ? std::string("NULL") : v.asText());
            }
        }
        // fetch returns false both at the end and on error, so err tells them apart.
        if (err) return "ERR " + std::to_string(err.code);
        return out;
    }

    std::string dir;
    std::shared_ptr<dbserver::Server> server;
    std::unique_ptr<dbserver::Session> session;
};

TEST_F(ProgressDialect, HyphenatedNamesArrayElementsAndDates) {
    // An escaped hyphen names the same column, and the month-first literal matches the stored
    // date.
    EXPECT_EQ(rows("select cust-num, cust\\-num, sales[2] from customer where since = '12/31/1998'"), "1,1,4");
    // A date comes back in ISO form.
    EXPECT_EQ(rows("select since from customer where cust-num = 2"), "2003-01-02");
    EXPECT_EQ(rows("select name from customer where vip = TRUE"), "Lift Tours");
    // a minus between spaced operands stays a minus
    EXPECT_EQ(rows("select cust-num - 1 from customer where cust-num = 2"), "1");
    EXPECT_EQ(rows("select name from customer where cust-num = 1 FOR READ ONLY"), "Lift Tours");
}

TEST_F(ProgressDialect, SchemaTablesOfTheConnectedDatabases) {
    // Positive file numbers are the user's tables; the schema tables themselves, such as _Index at
    // -3, have negative numbers.
    EXPECT_EQ(rows("select _File-Name from _File where _File-Number > 0 order by 1"), "customer");
    EXPECT_EQ(rows("select _File\\-Name, _File\\-Number from _File where _File-Name = '_Index'"), "_Index,-3");
    // A database prefix reads the other user's schema tables.
    EXPECT_EQ(rows("select _File-Name from stock._File where _File-Number > 0"), "item");
    EXPECT_EQ(rows("select _View-Name from _View"), "rich");
    // _Order 2 is the second declared column.
    EXPECT_EQ(rows("select _Field-Name from _Field, _File where _File-Recid = Recid(_File) and _File-Name = "
                   "'customer' and _Order = 2"),
              "name");
    // the index query the driver's statistics function sends, against a named database
    EXPECT_EQ(rows("select _File\\-Name, _Unique, _Index\\-Name, _Index\\-Seq, _Field\\-Name, _Ascending from "
                   "sports._File, sports._Index, sports._Index\\-Field, sports._Field where Recid(sports._File) = "
                   "_Index._File\\-Recid and Recid(sports._Index) = _Index\\-Recid and _Field\\-Recid = "
                   "Recid(sports._Field) and _File\\-Name = 'customer' and Can-Do(_File._Can\\-Read, 'sports') = TRUE"),
              "customer,1,cust_num,1,cust-num,1");
}

// _Can-Read names the database's owner and whoever holds READ (or SELECT) on the table; PUBLIC makes it "*".
TEST_F(ProgressDialect, CanDoFollowsTheReadPermissions) {
    // The count is "1" when Can-Do lets the user through _Can-Read, and "0" when it does not.
    auto canRead = [&](const std::string& user) {
        return rows("select count(*) from _File where _File-Name = 'customer' and Can\\-Do(_Can\\-Read, '" + user +
                    "')");
    };
    EXPECT_EQ(canRead("sports"), "1");
    EXPECT_EQ(canRead("anyone"), "0");
    // Adds a READ privilege on customer for the grantee straight into the dictionary.
    auto readRow = [&](const char* grantee) {
        dbserver::ServerError err;
        EXPECT_TRUE(server->addDictionaryRow(
            "privileges",
            {dbserver::Value::ofText("sports"), dbserver::Value::ofText(grantee), dbserver::Value::ofText("SPORTS"),
             dbserver::Value::ofText("customer"), dbserver::Value::ofNull(), dbserver::Value::ofText("READ"),
             dbserver::Value::ofNull()},
            err))
            << err.text;
    };
    readRow("boss");
    EXPECT_EQ(canRead("anyone"), "0");
    // Matching ignores case: BOSS passes for boss.
    EXPECT_EQ(canRead("BOSS"), "1");
    EXPECT_EQ(canRead("sports"), "1");
    // The owner comes first, then the grantee.
    EXPECT_EQ(rows("select _Can-Read from _File where _File-Name = 'customer'"), "sports,boss");
    readRow("PUBLIC");
    EXPECT_EQ(canRead("anyone"), "1");
    // "!bob" shuts bob out before "*" can let him in, "b*" matches a prefix, and a blank after a
    // comma is ignored.
    EXPECT_EQ(rows("select Can-Do('!bob,*', 'bob'), Can-Do('b*', 'bill'), Can-Do('ann, bob', 'bob')"), "0,1,1");
}

TEST_F(ProgressDialect, FunctionsTheEscapesProduce) {
    // Traced: 'A' gives 65, 66 gives 'B', and FILL repeats 'ab' three times.
    EXPECT_EQ(rows("select ASC(SUBSTRING('Abc', 1, 1)), CHR(66), LC('AB'), CAPS('ab'), FILL('ab', 3)"),
              "65,B,ab,AB,ababab");
    EXPECT_EQ(rows("select LEFT\\-TRIM('  x'), RIGHT-TRIM('x  ') || '|', ABSOLUTE(-2), LENGTH(RIGHT-TRIM('ab  '))"),
              "x,x|,2,2");
    // EXP(2, 10) is 2 to the 10th, 1024; LOG(1000, 10) is 3; LOG with one argument is the natural
    // log, so log(e) is 1.
    EXPECT_EQ(rows("select EXP(2, 10), round(LOG(1000, 10), 6), round(LOG(EXP(2.71828182845905, 1)), 6)"),
              "1024,3,1");
    // 1998-12-31 is a Thursday, so a WEEKDAY of 5 counts Sunday as 1.
    EXPECT_EQ(rows("select DAY(since), MONTH(since), YEAR(since), WEEKDAY(since) from customer where cust-num = 1"),
              "31,12,1998,5");
    // The _File-Number filter leaves exactly one row to evaluate the function on.
    EXPECT_EQ(rows("select PROVERSION from _File where _File-Number = -1"), "8.3B");
    // TODAY is 10 characters long, the yyyy-mm-dd form used for since above.
    EXPECT_EQ(rows("select length(TODAY)"), "10");
}

TEST_F(ProgressDialect, MessagesCarryTheirNumbers) {
    struct Case {
        const char* sql;
        int code;
    } cases[] = {
        {"select * from nowhere", 962},
        {"select nosuch from customer", 138},
        {"selec * from customer", 247},
        {"create table customer (a integer)", 132},
        {"insert into customer (cust-num, name) values (1, 'dup')", 110},
        {"insert into customer (cust-num) values (9)", 275},
        {"pragma table_info(customer)", 247},
        {"attach database '/tmp/x' as x", 247},
        {"select * from temp.sqlite_schema", 962},
        {"select * from zv_dict.privileges", 962},
    };
    for (const Case& c : cases) {
        dbserver::ServerError err;
        EXPECT_FALSE(session->run(c.sql, err)) << c.sql;
        EXPECT_EQ(err.code, c.code) << c.sql << ": " << err.text;
        EXPECT_NE(err.text.find("(" + std::to_string(c.code) + ")"), std::string::npos) << err.text;
    }
    dbserver::ServerError err;
    // A wrong password gives message 710.
    EXPECT_FALSE(server->logon("sports", "wrong", err));
    EXPECT_EQ(err.code, 710);
}

// y*10000+m*100+d packs a date into one number. The two-digit year 98 stays 98, giving 981231, not
// 19981231.
TEST(ProgressDates, SlashAndIsoForms) {
    int y, m, d;
    EXPECT_TRUE(pro::parseSlashDate("12/31/1998", false, y, m, d));
    EXPECT_EQ(y * 10000 + m * 100 + d, 19981231);
    EXPECT_TRUE(pro::parseSlashDate("31/12/98", true, y, m, d));
    EXPECT_EQ(y * 10000 + m * 100 + d, 981231);
    // A month of 13, February 30 and four parts are refused. 2000 is a leap year and 1900 is not.
    EXPECT_FALSE(pro::parseSlashDate("13/01/1998", false, y, m, d));
    EXPECT_FALSE(pro::parseSlashDate("02/30/2000", false, y, m, d));
    EXPECT_FALSE(pro::parseSlashDate("1/2/3/4", false, y, m, d));
    EXPECT_TRUE(pro::parseIsoDate("2000-02-29", y, m, d));
    EXPECT_FALSE(pro::parseIsoDate("1900-02-29", y, m, d));
    // The year is zero-padded to four digits.
    EXPECT_EQ(pro::isoDate(98, 1, 2), "0098-01-02");
}

}  // namespace

// Every type that is no number, date or logical is CHARACTER: of its declared characters, 255 without a length,
// the longest (32,767) for a long type, each described by the bytes its characters may take; the server refuses a
// longer value, whatever the type was called.
TEST(ProgressTypes, EveryOtherTypeIsCharacter) {
    // Each character is counted as 4 bytes: 30 gives 120, and 32767 gives 131068. character(40000)
    // is capped at 32767, and decimal(50,10) takes 53 bytes.
    struct Case {
        const char* declared;
        int type, characters, length;
    };
    const Case cases[] = {
        {"character(30)", 1, 30, 120}, {"varchar(10)", 1, 10, 40},     {"character", 1, 255, 1020},
        {"long varchar", 1, 32767, 131068}, {"LONG", 1, 32767, 131068}, {"text", 1, 255, 1020},
        {"character(40000)", 1, 32767, 131068}, {"integer", 4, 0, 4},   {"decimal(50,10)", 3, 0, 53},
        {"date", -1, 0, 13},           {"logical", -2, 0, 1},
    };
    for (const Case& c : cases) {
        pro::ColumnType t = pro::describeDeclared(c.declared);
        EXPECT_EQ(t.type, c.type) << c.declared;
        EXPECT_EQ(t.characters, c.characters) << c.declared;
        EXPECT_EQ(t.length, c.length) << c.declared;
    }
}

TEST_F(ProgressDialect, CharacterColumnsKeepTheirLengthWhateverTheirTypeName) {
    run("create table notes (id integer, body long varchar, tag text, code character(3))");
    run("insert into notes values (1, '" + std::string(300, 'x') + "', 'a', 'abc')");
    EXPECT_EQ(rows("select length(body) from notes"), "300");
    // a long type holds the longest CHARACTER and no more; a type without a length 255 characters
    EXPECT_EQ(rows("insert into notes (id, body) values (2, '" + std::string(32768, 'y') + "')"), "ERR 1483");
    EXPECT_EQ(rows("insert into notes (id, tag) values (3, '" + std::string(256, 'z') + "')"), "ERR 1483");
    EXPECT_EQ(rows("insert into notes (id, code) values (4, 'abcd')"), "ERR 1483");
    EXPECT_EQ(rows("select count(*) from notes"), "1");
    // the schema table shows each as CHARACTER of the bytes its characters may take
    EXPECT_EQ(rows("select _Data-Type from _Field, _File where _File-Recid = Recid(_File) and _File-Name = "
                   "'notes' order by _Order"),
              "INTEGER|character(131068)|character(1020)|character(12)");
}

// "+" joins character values, as the server did; numbers still add.
TEST_F(ProgressDialect, PlusJoinsCharacterValues) {
    // Two character values are joined, so '1' + '300' is "1300", not 301.
    EXPECT_EQ(rows("select '1' + '300' from customer where cust-num = 1"), "1300");
    EXPECT_EQ(rows("select name + '!' from customer where cust-num = 1"), "Lift Tours!");
    EXPECT_EQ(rows("select cust-num + 1 from customer where cust-num = 1"), "2");
}

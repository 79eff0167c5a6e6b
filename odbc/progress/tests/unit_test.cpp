// The PROGRESS driver's tables and models: settings and the database list, option strings, message numbers
// and their SQLSTATEs, the statement rewrites and column names, dates, escapes, the client-call posting, the
// connection against a scratch server (several databases, qualifier switch, logon dialog), and the setup pages.
#include <ui/modal.h>
#include <ui/propsheet.h>
#include <ui/script.h>

#include "pro.h"
#include "setup_pages.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include "odbc_scratch_ini.h"
#include <odbcinst.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>

namespace {

TEST(ProSettingsRules, DatabaseListWarnsOfDuplicatesAndTooMany) {
    std::vector<std::string> list{"sports"};
    std::vector<ProWarning> w;
    // Trace of the list: items are trimmed and the empty one between the two commas is skipped;
    // "SPORTS" matches the existing "sports" without regard to case, so it is dropped with warning
    // 1211 naming it as typed; after "c" the list holds five names, so "d" is refused with warning
    // 1210 whose insert is that limit, "5".
    proAddDatabases(list, " stock , SPORTS,, a ,b,c,d", w);
    EXPECT_EQ(list, (std::vector<std::string>{"sports", "stock", "a", "b", "c"}));
    // Exactly two warnings are expected: the duplicate and the limit, in the order the input met
    // them, even though only one name ("d") went past the limit.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].id, 1211u);
    EXPECT_EQ(w[0].insert, "SPORTS");
    EXPECT_EQ(w[1].id, 1210u);
    EXPECT_EQ(w[1].insert, "5");
    // booleans by exact bytes
    EXPECT_TRUE(proOnUnlessZero(" 0"));
    // The two flag parsers differ only at the edges: proOnUnlessZero is off for the exact text "0"
    // alone, so " 0" counts as on, while proOnlyOne is on for the exact text "1" alone, so " 1"
    // counts as off.
    EXPECT_FALSE(proOnUnlessZero("0"));
    EXPECT_FALSE(proOnlyOne(" 1"));
    EXPECT_TRUE(proOnlyOne("1"));
}

TEST(ProOptionStrings, ServerAndDatabaseStrings) {
    ProSettings s;
    s.oidService = "PRO", s.oidHost = "h";
    // With only service and host set, the string keeps its double space after -SV and ends with
    // "-esqlnopad " and its trailing space, because no extra OID options follow.
    EXPECT_EQ(proServerOptions(s), "-SV  -N TCP -S PRO -H h -esqlnopad ");
    s.ansi = true, s.oidOptions = "-x";
    // Setting ansi adds -Q before -esqlnopad, and the OID options text is appended last, after two
    // spaces.
    EXPECT_EQ(proServerOptions(s), "-SV  -N TCP -S PRO -H h -Q  -esqlnopad  -x");
    s.gst = true, s.hyphenated = false;
    // With gst on and hyphenated off, the expected string carries -Q2 in place of -Q and no longer
    // carries -esqlnopad; the OID options still come last.
    EXPECT_EQ(proServerOptions(s), "-SV  -N TCP -S PRO -H h -Q2  -x");

    // Each case gives the DatabaseOS text, the database path and the expected prefix that precedes
    // the name slot: Windows and windows join with a backslash, UNIX with a slash, Ignore adds
    // nothing, and an empty DatabaseOS borrows the separator already in the path.
    struct Case { const char* os; const char* path; const char* before; };
    const Case cases[] = {
        {"Windows", "c:\\db", " -db c:\\db\\"},
        {"windows", "c:\\db\\", " -db c:\\db\\"},
        {"UNIX", "/db", " -db /db/"},
        {"Ignore", "/db", " -db /db"},
        {"", "/unused", " -db /unused/"},      // no DatabaseOS: the path's own separator joins it
        {"", "/db/", " -db /db/"},
        {"", "c:\\db", " -db c:\\db\\"},
        {"", "", " -db "},                     // no path: the name alone
    };
    // For every case the name slot is six blanks wide (the width passed in), followed by the user
    // and password options, and slot must end up at the prefix length; for "c:\db" the prefix "
    // -db c:\db\" is 11 characters, so slot is 11.
    for (const Case& c : cases) {
        ProSettings d;
        d.dbPath = c.path, d.databaseOS = c.os;
        std::size_t slot = 0;
        EXPECT_EQ(proDatabaseOptions(d, 6, "u", "p", slot), std::string(c.before) + "      " + " -U u -P p")
            << c.os << " " << c.path;
        EXPECT_EQ(slot, std::string(c.before).size());
    }
    // Via a server no path is joined: the string has the bare " -db " and the slot, leaves out -P
    // when the password is empty, and then names the network, the database service and the
    // database options.
    ProSettings v;
    v.viaServer = true, v.dbService = "S", v.dbOptions = "-ld sp";
    std::size_t slot = 0;
    std::string o = proDatabaseOptions(v, 7, "u", "", slot);
    EXPECT_EQ(o, " -db " + std::string(7, ' ') + " -U u -N TCP -S S -ld sp");
    // Filling "sports" (6 characters) into the 7-blank slot at the recorded offset leaves one
    // blank of the slot, which with the following " -U" gives the two spaces before -U.
    EXPECT_EQ(proFillNameSlot(o, slot, 7, "sports"), " -db sports  -U u -N TCP -S S -ld sp");
    // The logical name is the word after -ld, with any run of spaces between them skipped; a
    // string without -ld yields an empty name.
    EXPECT_EQ(proLogicalName("-x -ld  sp -y"), "sp");
    EXPECT_EQ(proLogicalName("-ld\x81\x40sp"), "sp");
    EXPECT_EQ(proLogicalName("-x"), "");
    // The ".db" suffix is cut, leaving the bare database name, as the connect test relies on when
    // it passes DB=sports.db.
    EXPECT_EQ(proCutAtPoint("sports.db"), "sports");
}

TEST(ProMessages, NumbersPickTheirSqlStates) {
    EXPECT_EQ(proMessageNumber("** Table x is not in the database. (962)"), 962);
    // When several parenthesized numbers appear, the last one is taken: "(1)" is passed over in
    // favour of "(223)".
    EXPECT_EQ(proMessageNumber("a (1) b (223)"), 223);
    EXPECT_EQ(proMessageNumber("no number"), 0);
    // A parenthesized group that is not all digits yields 0, the same as a message with no number
    // at all.
    EXPECT_EQ(proMessageNumber("bad (12x)"), 0);
    // Each client message number is paired with the error index it must select; several numbers
    // share an index (110 and 275 both give the integrity error), and 1482 and 1484 around 1483
    // fall to the general error while 1483 alone is right truncation.
    struct Case { int number; int index; };
    const Case cases[] = {{110, kaErrIntegrity}, {275, kaErrIntegrity}, {132, kaErrTableExists},
                          {138, kaErrNoSuchColumn}, {201, kaErrNoSuchColumn}, {965, kaErrNoSuchColumn},
                          {223, kaErrInvalidCast}, {247, kaErrSyntax}, {1691, kaErrSyntax},
                          {950, kaErrDerivedTable}, {962, kaErrNoSuchTable}, {963, kaErrInsertValueList},
                          {1217, kaErrIndexExists}, {1423, kaErrGeneral}, {1424, kaErrGeneral}, {1986, kaErrNoSuchIndex},
                          {710, kaErrAuthorization}, {1483, kaErrRightTruncation}, {1482, kaErrGeneral},
                          {1484, kaErrGeneral}};
    for (const Case& c : cases) EXPECT_EQ(proErrorIndex(c.number), c.index) << c.number;
}

TEST(ProRewrites, StatementTextsAsTheClientGetsThem) {
    // Leading blanks and the enclosing pair of parentheses go; the closing parenthesis is replaced
    // by a blank rather than removed, hence the trailing space in "select a from t ".
    EXPECT_EQ(proStripOuterParens("  (select a from t)"), "select a from t ");
    // Parentheses that do not wrap the whole text are left alone.
    EXPECT_EQ(proStripOuterParens("select (a) from t"), "select (a) from t");
    struct Case { const char* in; int verb; const char* out; };
    // A column name ending in "__" plus digits becomes a subscript: arr__12 turns into arr[12],
    // while my__col and x__ (no digits after the underscores) keep their names, the quoted literal
    // 'a__1' is not touched, a table name such as t__1 keeps its name, and hyphenated names like
    // cust-num__2 are rewritten too.
    const Case cases[] = {
        {"select arr__1, my__col, x__ from t where arr__12 = 'a__1'", BaseSqlString::verbSelect,
         "select arr[1], my__col, x__ from t where arr[12] = 'a__1'"},
        {"update t set arr__2 = 1", BaseSqlString::verbUpdate, "update t set arr[2] = 1"},
        {"insert into t (arr__1) values (1)", BaseSqlString::verbInsert, "insert into t (arr[1]) values (1)"},
        {"delete from t__1 where a__1 = 0", BaseSqlString::verbDelete, "delete from t__1 where a[1] = 0"},
        {"select cust-num__2 from t", BaseSqlString::verbSelect, "select cust-num[2] from t"},
    };
    for (const Case& c : cases) EXPECT_EQ(proRewriteArrayNames(c.in, c.verb), c.out) << c.in;
    // A DECIMAL of precision 20 and scale 10 is widened to precision 21, with the original
    // spelling and spacing kept; decimal(20,2) is left as it was, so only that exact pair of
    // numbers is changed.
    EXPECT_EQ(proRewriteCreateTable("CREATE TABLE t (a DECIMAL(20,10), b decimal ( 20 , 10 ), c decimal(20,2))"),
              "CREATE TABLE t (a DECIMAL(21,10), b decimal ( 21 , 10 ), c decimal(20,2))");
    // The widening is limited to CREATE TABLE text; the same decimal(20,10) in a view definition
    // stays as written.
    EXPECT_EQ(proRewriteCreateTable("create view v as select decimal(20,10)"), "create view v as select decimal(20,10)");
    // keywords are whole names: AX, IN and OUNT keep their names
    struct Name { const char* in; const char* out; };
    // With the second argument true, aggregate keywords such as COUNT and max give an empty name,
    // names that only contain parts of a keyword keep their own text, and a subscript arr[3] is
    // turned back into arr__3, the reverse of the rewrite above.
    const Name names[] = {{"COUNT", ""}, {"max", ""}, {"AX", "AX"}, {"IN", "IN"}, {"OUNT", "OUNT"},
                          {"arr[3]", "arr__3"}, {"total-due", "total-due"}};
    for (const Name& n : names) EXPECT_EQ(proColumnName(n.in, true), n.out) << n.in;
    // With the second argument false the keyword is not blanked.
    EXPECT_EQ(proColumnName("COUNT", false), "COUNT");
}

TEST(ProDates, ClientTextsAndParameters) {
    std::string iso;
    bool tooLong = false;
    // Month-first client text is reordered to ISO form: 12/31/1998 gives 1998-12-31.
    EXPECT_TRUE(proClientDateToIso("12/31/1998", false, iso));
    EXPECT_EQ(iso, "1998-12-31");
    // With the day-first flag the first field is the day; a two-digit year is not widened to a
    // century, so 98 comes out as 0098.
    EXPECT_TRUE(proClientDateToIso("31/12/98", true, iso));
    EXPECT_EQ(iso, "0098-12-31");
    // A five-digit year fails the conversion and raises the optional too-long flag.
    EXPECT_FALSE(proClientDateToIso("1/2/12345", false, iso, &tooLong));
    EXPECT_TRUE(tooLong);
    // ISO text is not accepted as a client date, and this failure clears the too-long flag, so the
    // flag marks only an over-long field.
    EXPECT_FALSE(proClientDateToIso("1998-12-31", false, iso, &tooLong));
    EXPECT_FALSE(tooLong);
    // Parameter dates are written with two-digit month and day, month first unless the day-first
    // flag is set.
    EXPECT_EQ(proParamDate(1998, 1, 2, false), "01/02/1998");
    EXPECT_EQ(proParamDate(1998, 1, 2, true), "02/01/1998");
    // The version test ignores the case of the release letter: 8.1b and 7.3A are older than 8.2A,
    // while 8.2A itself and 8.3B are not.
    EXPECT_TRUE(proVersionBefore82A("8.1b"));
    EXPECT_TRUE(proVersionBefore82A("7.3A"));
    EXPECT_FALSE(proVersionBefore82A("8.2A"));
    EXPECT_FALSE(proVersionBefore82A("8.3B"));
}

TEST(ProEscapes, FunctionsAndDates) {
    struct Case { int fn; const char* args; const char* out; };
    // Each ODBC scalar function is mapped to the client's own form: hyphens in client names such
    // as LEFT-TRIM are escaped with a backslash, ASCII takes ASC of the first character, LENGTH
    // measures after trimming trailing blanks, EXP and LOG10 supply the base, USER quotes the user
    // name with its quote doubled, and DATABASE quotes the database name.
    const Case cases[] = {
        {fnAscii, "(s)", "ASC(SUBSTRING(s, 1, 1))"},  {fnChar, "(65)", "CHR(65)"},
        {fnLcase, "(s)", "LC(s)"},                     {fnLtrim, "(s)", "LEFT\\-TRIM(s)"},
        {fnLength, "(s)", "LENGTH(RIGHT\\-TRIM(s))"},  {fnRepeat, "(s, 3)", "FILL(s, 3)"},
        {fnRtrim, "(s)", "RIGHT\\-TRIM(s)"},           {fnUcase, "(s)", "CAPS(s)"},
        {fnAbs, "(x)", "ABSOLUTE(x)"},                 {fnExp, "(x)", "EXP(2.71828182845905, x)"},
        {fnLog10, "(x)", "LOG(x, 10)"},                {fnPower, "(a, b)", "EXP(a, b)"},
        {fnCurdate, "()", "TODAY"},                    {fnDayofweek, "(d)", "WEEKDAY(d)"},
        {fnUser, "()", "'o''neil'"},                   {fnDatabase, "()", "'sports'"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(proEscapeFunction(c.fn, c.args, "o'neil", "sports", out)) << c.fn;
        EXPECT_EQ(out, c.out) << c.fn;
    }
    std::string out;
    // SOUNDEX has no mapping, so the call answers false; empty user and database names are enough
    // for that case.
    EXPECT_FALSE(proEscapeFunction(fnSoundex, "(s)", "", "", out));
    // A date escape is rewritten to a quoted month/day/year literal whose slashes are escaped with
    // backslashes.
    EXPECT_TRUE(proEscapeDate("1998-12-31", out));
    EXPECT_EQ(out, "'12\\/31\\/1998'");
    EXPECT_TRUE(proEscapeDate("1998-12-31 10:11:12", out));  // a timestamp loses its time of day
    EXPECT_EQ(out, "'12\\/31\\/1998'");
    // Text that is already month/day/year is refused by the date escape, which takes only the ISO
    // form.
    EXPECT_FALSE(proEscapeDate("12/31/1998", out));
}

// ---------------------------------------------------------------------------------------------- connection

// A connection to an old server (before 8.2A) and a statement of it on the table d of rows 1, 1 and 2: the first
// reads exactly like its successor, so the deleted-row check takes it for a deleted row.
struct OldServerRows {
    // env is built with 13; c owns the connection and s is the statement allocated from it, freed
    // by the destructor.
    BaseEnv env{13};
    std::unique_ptr<ProConnection> c;
    BaseStatement* s = nullptr;
    // Closing the cursor first lets the one statement run each text in turn, whether or not the
    // previous text left a result set open.
    SQLRETURN exec(const char* sql) {
        s->SQLFreeStmt(SQL_CLOSE);
        return s->SQLExecDirectA(reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    }
    // The statement is dropped before the connection disconnects; the disconnect result is checked
    // here, so a failed disconnect still fails the test that used this object.
    ~OldServerRows() {
        if (s) s->SQLFreeStmt(SQL_DROP);
        if (c) {
            EXPECT_EQ(c->SQLDisconnect(), SQL_SUCCESS);
        }
    }
};

class ProConnectionTest : public ::testing::Test {
protected:
    // Each test gets its own temporary directory holding a fresh server with the users sports and
    // stock, a services file, an odbcinst.ini naming the PROGRESS driver and an odbc.ini with the
    // data source "pro".
    void SetUp() override {
        char tmpl[] = "/tmp/zv-progress-unit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir + "/data", "progress", err)) << err.text;
        auto server = dbserver::Server::open(dir + "/data", err);
        ASSERT_TRUE(server);
        ASSERT_TRUE(server->addUser("sports", "secret", false, err));
        ASSERT_TRUE(server->addUser("stock", "other", false, err));
        // The service name PRO here is the OIDService of the "pro" data source, so connections to
        // "pro" reach this scratch server.
        std::ofstream(dir + "/services") << "PRO=" << dir << "/data\n";
        std::ofstream(dir + "/odbcinst.ini") << "[PROGRESS]\nDriver=/nowhere\n";
        std::ofstream(dir + "/odbc.ini") << "[pro]\nDriver=PROGRESS\nOIDService=PRO\nOIDHost=h\nDBPath=/db\nDatabaseOS=UNIX\n";
        // The server's service lookup is pointed at the scratch services file, overwriting any
        // value set by an earlier test.
        setenv("ZV_DBSERVER_SERVICES", (dir + "/services").c_str(), 1);
        ASSERT_TRUE(zv::testing::useScratchOdbcIni(dir));
    }
    // Errors while removing the directory are collected in ec and ignored, so a failed cleanup
    // does not fail the test.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Adapts the driver's string loader to the environment's loader signature by narrowing the
    // message id to unsigned short.
    static int loadString(unsigned id, char* buf, std::size_t size) {
        return static_cast<int>(loadDriverString(buf, size, static_cast<unsigned short>(id)));
    }
    // The connection string is taken by value so that data() gives the writable buffer the ODBC
    // signature asks for; no output string is requested.
    static SQLRETURN connect(ProConnection& c, std::string in, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT,
                             void* window = nullptr) {
        return c.SQLDriverConnectA(static_cast<SQLHWND>(window), reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS,
                                   nullptr, 0, nullptr, completion);
    }
    // Formats diagnostic record rec (counting from 1) as "STATE native text"; the buffers start
    // empty, so a missing record reads as " 0 ".
    static std::string diag(BaseErrorList& list, int rec = 1) {
        SQLCHAR state[6] = "", text[512] = "";
        SQLINTEGER native = 0;
        list.SQLGetDiagRecA(static_cast<SQLSMALLINT>(rec), state, &native, text, sizeof text, nullptr);
        return std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native) + " " +
               reinterpret_cast<char*>(text);
    }
    // Opens o with the extra connection keys (";CDR=1"). A failure here is fatal to the test: callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE, so no test goes on with a statement that was never allocated.
    void openOldServerRows(OldServerRows& o, const std::string& keys) {
        dbserver::ServerError err;
        auto server = dbserver::Server::open(dir + "/data", err);
        ASSERT_TRUE(server) << err.text;
        // The banner 8.1A makes the server report a version before 8.2A, the case in which the
        // deleted-row check applies.
        ASSERT_TRUE(server->setSetting("banner", "8.1A", err)) << err.text;
        o.env.stringLoader = loadString;
        o.c = std::make_unique<ProConnection>(&o.env);
        ASSERT_EQ(connect(*o.c, "DSN=pro;DB=sports;UID=sports;PWD=secret" + keys), SQL_SUCCESS) << diag(o.c->errorList());
        ASSERT_EQ(o.c->allocStatement(&o.s), KA_OK);
        // The table d holds 1, 1 and 2, so row 1 reads exactly like row 2 and the check mistakes
        // it for a deleted row.
        for (const char* sql : {"create table d (a integer)", "insert into d values (1)", "insert into d values (1)",
                                "insert into d values (2)"})
            ASSERT_TRUE(SQL_SUCCEEDED(o.exec(sql))) << sql << diag(o.s->errorList());
        // A static cursor is set so that the tests can fetch by absolute row number.
        ASSERT_EQ(o.s->SQLSetStmtAttrA(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
                  SQL_SUCCESS);
    }
    std::string dir;
};

// Runs client calls through ProClientCall::execute and checks what it posts to the error list that
// the scope makes current.
TEST_F(ProConnectionTest, ClientCallPostsTheClientsMessages) {
    BaseErrorList list;
    list.setStringLoader([](unsigned id, char* buf, std::size_t size) {
        return static_cast<int>(loadDriverString(buf, size, static_cast<unsigned short>(id)));
    });
    KaErrorScope scope(&list);
    struct Failing : ProClientCall {
        // The service NOSUCH is not in the services file, so the server connect fails and the
        // client's message 1432 is posted as the only record.
        std::int32_t invoke() override { return prosql_server_connect(0, 0, "-SV -S NOSUCH -H h", 0); }
    } call;
    EXPECT_EQ(call.execute(nullptr), KA_FAIL);
    EXPECT_EQ(call.sqlcode, -1);
    ASSERT_EQ(list.count(), 1u);
    EXPECT_EQ(list.at(0)->nativeCode(), 1432);
    // a failure without any message names the return code, SQLCODE and SQLSTATE
    struct Silent : ProClientCall {
        // A call that fails with -7 and leaves no client message still yields one record, whose
        // text carries the return code.
        std::int32_t invoke() override { return -7; }
    } silent;
    list.clear();
    EXPECT_EQ(silent.execute(nullptr), KA_FAIL);
    EXPECT_NE(list.at(0)->messageText().find("RC = -7"), std::string::npos) << list.at(0)->messageText();
    // the client's "no database" (1253) is the framework's sequence error
    struct NoDatabase : ProClientCall {
        std::int32_t invoke() override { return prosql_db_connect("-db x"); }
    } nodb;
    list.clear();
    // With no client context the database connect fails with the client's message 1253, which is
    // posted as SQLSTATE HY010.
    prosql_set_context(nullptr);
    EXPECT_EQ(nodb.execute(nullptr), KA_FAIL);
    EXPECT_STREQ(list.at(0)->sqlState(), "HY010");
}

TEST_F(ProConnectionTest, FurtherDatabasesQualifierSwitchAndStatementsAfterIt) {
    BaseEnv env(13);
    env.stringLoader = loadString;
    ProConnection c(&env);
    ASSERT_EQ(c.initialize(), KA_OK);
    // sports.db is cut to sports; of the further databases, stock connects while nowhere and the
    // duplicate STOCK do not, so the connect succeeds with information and the list is sports,
    // stock.
    ASSERT_EQ(connect(c, "DSN=pro;DB=sports.db;DS=stock,nowhere,STOCK;UID=sports;PWD=secret"), SQL_SUCCESS_WITH_INFO)
        << diag(c.errorList());
    EXPECT_EQ(c.databases, (std::vector<std::string>{"sports", "stock"}));
    std::string all;
    // The first three records are joined so the duplicate warning and the 1006 message can be
    // found in whatever order they were posted.
    for (int i = 1; i <= 3; ++i) all += diag(c.errorList(), i) + "\n";
    EXPECT_NE(all.find("Duplicate database name \"STOCK\""), std::string::npos) << all;
    EXPECT_NE(all.find("(1006)"), std::string::npos) << all;
    // switching the qualifier commits the open transaction and says so
    BaseStatement* s = nullptr;
    ASSERT_EQ(c.allocStatement(&s), KA_OK);
    {
        KaErrorScope scope(&c.errorList());
        BaseSqlString create("create table t (a integer)");
        ASSERT_EQ(s->prepareCompile(create), KA_OK) << diag(c.errorList());
        ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    }
    // With autocommit off the insert below leaves a transaction open for the qualifier switch to
    // commit.
    c.autoCommit = SQL_AUTOCOMMIT_OFF;
    {
        KaErrorScope scope(&c.errorList());
        BaseSqlString insert("insert into t values (1)");
        ASSERT_EQ(s->prepareCompile(insert), KA_OK);
        ASSERT_EQ(s->executePreparedStmt(), KA_OK);
        c.errorList().clear();
        // The qualifier is given in upper case; the match ignores case and the list's own spelling
        // "stock" moves to the front and becomes the current qualifier.
        ASSERT_EQ(c.setConnectOption(SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>("STOCK"), SQL_NTS), KA_OK)
            << diag(c.errorList());
        EXPECT_NE(diag(c.errorList()).find("pending transaction was committed"), std::string::npos);
        EXPECT_EQ(c.databases.front(), "stock");
        EXPECT_EQ(c.currentQualifier(), "stock");
        // the same name again does nothing; an unknown one is refused
        c.errorList().clear();
        EXPECT_EQ(c.setConnectOption(SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>("stock"), SQL_NTS), KA_OK);
        EXPECT_TRUE(c.errorList().isEmpty());
        // A name not in the connection's database list is refused with KA_FAIL.
        EXPECT_EQ(c.setConnectOption(SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>("nowhere"), SQL_NTS), KA_FAIL);
        // the statement forgotten by the commit is prepared again when it runs
        BaseSqlString query("select count(*) from sports.t");
        ASSERT_EQ(s->prepareCompile(query), KA_OK) << diag(c.errorList());
        ASSERT_EQ(s->executePreparedStmt(), KA_OK) << diag(c.errorList());
        bool found = false;
        ASSERT_EQ(s->fetchRow(found), KA_OK);
        EXPECT_TRUE(found);
    }
    // The statement is deleted directly, before the disconnect.
    delete s;
    EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS) << diag(c.errorList());
}

TEST_F(ProConnectionTest, RowsByNumberAndTheDeletedRowCheckOfOldServers) {
    dbserver::ServerError err;
    auto server = dbserver::Server::open(dir + "/data", err);
    ASSERT_TRUE(server->setSetting("banner", "8.1A", err));
    BaseEnv env(13);
    env.stringLoader = loadString;
    ProConnection c(&env);
    // CDR=1 turns on the deleted-row check for positioned fetches; the banner set above makes the
    // server old enough for it to apply.
    ASSERT_EQ(connect(c, "DSN=pro;DB=sports;UID=sports;PWD=secret;CDR=1"), SQL_SUCCESS) << diag(c.errorList());
    BaseStatement* s = nullptr;
    ASSERT_EQ(c.allocStatement(&s), KA_OK);
    {
        KaErrorScope scope(&c.errorList());
        for (const char* sql : {"create table d (a integer, b character(4))", "insert into d values (1, 'x')",
                                "insert into d values (1, 'x')", "insert into d values (2, 'y')",
                                "select a, b from d order by a"}) {
            BaseSqlString text(sql);
            ASSERT_EQ(s->prepareCompile(text), KA_OK) << sql << diag(c.errorList());
            ASSERT_EQ(s->executePreparedStmt(), KA_OK) << sql << diag(c.errorList());
        }
        // row 1 reads exactly like its successor: the server returned the successor of a deleted row
        struct Case { SQLLEN row; bool found; bool deleted; };
        // Row 1 equals row 2 and is reported deleted with 01S01; row 2 differs from row 3; row 3
        // is the last row, so there is no successor to compare; row 4 lies past the end and is not
        // found, with no warning.
        for (Case k : {Case{1, true, true}, Case{2, true, false}, Case{3, true, false}, Case{4, false, false}}) {
            c.errorList().clear();
            bool found = false;
            ASSERT_EQ(s->fetchRandomRow(k.row, found, SQL_FETCH_ABSOLUTE), KA_OK) << diag(c.errorList());
            EXPECT_EQ(found, k.found) << k.row;
            // A row counts as reported deleted only when the first record after the fetch is
            // 01S01; any other record leaves it counted as not deleted.
            EXPECT_EQ(!c.errorList().isEmpty() && std::string(c.errorList().at(0)->sqlState()) == "01S01", k.deleted)
                << k.row << " " << diag(c.errorList());
        }
    }
    delete s;
    EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS) << diag(c.errorList());
}

// A positioned fetch whose first read (the deleted-row check, of the row after the one asked) fails: the fetch
// fails with the server's error, and never answers the columns of an earlier row as the row asked for.
TEST_F(ProConnectionTest, AFailingCheckFetchFailsTheFetch) {
    OldServerRows o;
    ASSERT_NO_FATAL_FAILURE(openOldServerRows(o, ";CDR=1"));
    ASSERT_TRUE(SQL_SUCCEEDED(o.exec("select a from d order by a"))) << diag(o.s->errorList());
    dbserver::ServerError err;
    // The server is opened a second time only to inject faults into the connection already made.
    auto server = dbserver::Server::open(dir + "/data", err);
    bool found = false;
    KaErrorScope scope(&o.s->errorList());
    // Fetching row 3 first moves the cursor away, so the later fetches of row 2 cannot answer with
    // columns still held from an earlier read.
    ASSERT_EQ(o.s->fetchRandomRow(3, found, SQL_FETCH_ABSOLUTE), KA_OK) << diag(o.s->errorList());
    ASSERT_TRUE(found);
    // The first absolute fetch of the next call fails with message 1423, which is the check's read
    // of row 3.
    server->inject({"prosql_fetch_absolute", 1, 1423, 0});  // the check's read
    o.s->errorList().clear();
    found = false;
    EXPECT_EQ(o.s->fetchRandomRow(2, found, SQL_FETCH_ABSOLUTE), KA_FAIL);
    EXPECT_FALSE(o.s->errorList().isEmpty());
    // This time the second absolute fetch fails, the read of row 2 itself; the fetch must still
    // fail.
    server->inject({"prosql_fetch_absolute", 2, 1423, 0});  // the read of the row itself
    o.s->errorList().clear();
    EXPECT_EQ(o.s->fetchRandomRow(2, found, SQL_FETCH_ABSOLUTE), KA_FAIL);
    // With the faults cleared the same row is fetched normally, so the failures left the statement
    // usable.
    server->clearFaults();
    o.s->errorList().clear();
    ASSERT_EQ(o.s->fetchRandomRow(2, found, SQL_FETCH_ABSOLUTE), KA_OK) << diag(o.s->errorList());
    EXPECT_TRUE(found);
}

// SQLGetFunctions and the catalog functions agree: those the driver answers are reported, those it refuses
// (HYC00) are not, though the library exports them.
TEST_F(ProConnectionTest, GetFunctionsAgreesWithTheCatalogFunctions) {
    BaseEnv env(13);
    env.stringLoader = loadString;
    ProConnection c(&env);
    ASSERT_EQ(connect(c, "DSN=pro;DB=sports;UID=sports;PWD=secret"), SQL_SUCCESS) << diag(c.errorList());
    BaseStatement* s = nullptr;
    ASSERT_EQ(c.allocStatement(&s), KA_OK);
    auto supported = [&](SQLUSMALLINT f) {
        // yes starts at 2, neither SQL_TRUE nor SQL_FALSE, so a call that never writes the flag
        // counts as unsupported and shows up.
        SQLUSMALLINT yes = 2;
        EXPECT_EQ(c.SQLGetFunctions(f, &yes), SQL_SUCCESS);
        return yes == SQL_TRUE;
    };
    auto* table = reinterpret_cast<SQLCHAR*>(const_cast<char*>("customer"));
    struct Case { SQLUSMALLINT function; std::function<SQLRETURN()> call; };
    const Case cases[] = {
        {SQL_API_SQLTABLES, [&] { return s->SQLTablesA(nullptr, 0, nullptr, 0, table, SQL_NTS, nullptr, 0); }},
        {SQL_API_SQLCOLUMNS, [&] { return s->SQLColumnsA(nullptr, 0, nullptr, 0, table, SQL_NTS, nullptr, 0); }},
        {SQL_API_SQLSTATISTICS,
         [&] { return s->SQLStatisticsA(nullptr, 0, nullptr, 0, table, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK); }},
        {SQL_API_SQLSPECIALCOLUMNS, [&] {
             return s->SQLSpecialColumnsA(SQL_BEST_ROWID, nullptr, 0, nullptr, 0, table, SQL_NTS, SQL_SCOPE_SESSION,
                                          SQL_NULLABLE);
         }},
        {SQL_API_SQLPRIMARYKEYS, [&] { return s->SQLPrimaryKeysA(nullptr, 0, nullptr, 0, table, SQL_NTS); }},
    };
    for (const Case& k : cases) {
        // Each catalog call runs on a closed statement so that the previous call's result set
        // cannot make it fail.
        s->SQLFreeStmt(SQL_CLOSE);
        SQLRETURN rc = k.call();
        // For each catalog function, SQLGetFunctions must report it exactly when the call itself
        // succeeds; a refused call must carry HYC00.
        EXPECT_EQ(supported(k.function), SQL_SUCCEEDED(rc)) << k.function << " " << diag(s->errorList());
        if (!SQL_SUCCEEDED(rc)) {
            EXPECT_NE(diag(s->errorList()).find("HYC00"), std::string::npos) << k.function;
        }
    }
    s->SQLFreeStmt(SQL_DROP);
    EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
}

// SQLSetPos fetches its row with the deleted-row check of an old server even without CheckDeletedRows, which a
// plain positioned fetch leaves off.
TEST_F(ProConnectionTest, SetPosChecksForDeletedRowsWithoutTheSetting) {
    OldServerRows o;
    ASSERT_NO_FATAL_FAILURE(openOldServerRows(o, ""));
    BaseStatement* s = o.s;
    ASSERT_EQ(o.exec("select a from d order by a"), SQL_SUCCESS) << diag(s->errorList());
    // Without the CDR key the positioned fetch of row 1 runs no check and succeeds plainly.
    EXPECT_EQ(s->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << diag(s->errorList());
    // SQLSetPos on the same row runs the check anyway, finds row 1 equal to row 2 and answers with
    // information, 01S01.
    EXPECT_EQ(s->SQLSetPos(1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    EXPECT_NE(diag(s->errorList()).find("01S01"), std::string::npos) << diag(s->errorList());
    EXPECT_EQ(s->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << diag(s->errorList());
    EXPECT_EQ(s->SQLSetPos(1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);  // a row like no other
}

// A row the deleted-row check finds keeps its place in the row set as SQL_ROW_DELETED: the successor's values
// the server returned for it reach no buffer.
TEST_F(ProConnectionTest, DeletedRowsAreMarkedInTheRowStatus) {
    OldServerRows o;
    ASSERT_NO_FATAL_FAILURE(openOldServerRows(o, ";CDR=1"));
    BaseStatement* s = o.s;
    SQLUSMALLINT status[3] = {};
    SQLULEN fetched = 0;
    // A three-row row set with a status array and a fetched-rows counter, so all three rows come
    // back from one fetch.
    ASSERT_EQ(s->SQLSetStmtAttrA(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(s->SQLSetStmtAttrA(SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(s->SQLSetStmtAttrA(SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(o.exec("select a from d order by a"), SQL_SUCCESS) << diag(s->errorList());
    // Every slot starts at -1 so that a slot the fetch never wrote can be told from one it did.
    SQLINTEGER values[3] = {-1, -1, -1};
    SQLLEN ind[3] = {};
    ASSERT_EQ(s->SQLBindCol(1, SQL_C_SLONG, values, 0, ind), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(s->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 1))) << diag(s->errorList());
    // The deleted row still counts among the three fetched; its slot keeps -1 while rows 2 and 3
    // give 1 and 2.
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 3),
              (std::vector<SQLUSMALLINT>{SQL_ROW_DELETED, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS}));
    EXPECT_EQ(values[0], -1);
    EXPECT_EQ(values[1], 1);
    EXPECT_EQ(values[2], 2);
    // positioned on the deleted row, SQLGetData is refused
    EXPECT_TRUE(SQL_SUCCEEDED(s->SQLSetPos(1, SQL_POSITION, SQL_LOCK_NO_CHANGE)));
    SQLINTEGER one = 0;
    SQLLEN oneInd = 0;
    // Getting data from the row marked deleted is refused with HY109.
    EXPECT_EQ(s->SQLGetData(1, SQL_C_SLONG, &one, 0, &oneInd), SQL_ERROR);
    EXPECT_NE(diag(s->errorList()).find("HY109"), std::string::npos) << diag(s->errorList());
}

TEST_F(ProConnectionTest, LogonDialogAsksForTheDatabaseAndNeverWritesThePassword) {
    zv::ui::ScriptedDriver d;
    // The DSN has no database, so focus starts on the database field (100); the user (101) and
    // password (102) are typed but the database is left empty, and OK shows the message answered
    // next.
    d.In(1).ExpectFocus(100).SetText(101, "sports").SetText(102, "secret").Click(zv::ui::IDOK);
    d.Answer(zv::ui::IDOK, "A Database Name is required.");
    // The database is typed with trailing blanks, which are trimmed before saving, and a wrong
    // password makes the connect fail with 710 while the dialog stays open.
    d.In(1).SetText(100, "sports   ").SetText(102, "wrong").Click(zv::ui::IDOK);
    d.Answer(zv::ui::IDOK, "(710)");  // the failure is shown and the dialog stays open
    d.In(1).SetText(102, "secret").Click(zv::ui::IDOK);
    zv::ui::ModalDriverScope scope(d);
    BaseEnv env(13);
    env.stringLoader = loadString;
    int window = 0;
    {
        ProConnection c(&env);
        ASSERT_EQ(connect(c, "DSN=pro", SQL_DRIVER_PROMPT, &window), SQL_SUCCESS) << diag(c.errorList());
        EXPECT_EQ(c.databases.front(), "sports");
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::ifstream in(dir + "/odbc.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the trimmed database and the logon id are saved in odbc.ini; the password must appear
    // nowhere in the file.
    EXPECT_NE(text.find("Database=sports\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LogonID=sports"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    // without a prompt, missing information is an error (what is missing, then 6013) and no dialog runs
    ProConnection c(&env);
    // Without a prompt an empty DB key is an error: the first record names what is missing, the
    // second is the data-source-not-found message.
    EXPECT_EQ(connect(c, "DSN=pro;DB=;UID=sports;PWD=secret"), SQL_ERROR);
    EXPECT_NE(diag(c.errorList()).find("A Database Name is required."), std::string::npos) << diag(c.errorList());
    EXPECT_NE(diag(c.errorList(), 2).find("Data source name not found"), std::string::npos) << diag(c.errorList(), 2);
}

// The database typed in the logon dialog becomes the primary database (element 0 of the list, replacing the one
// the request named); a later database of the list with the same name, without case, goes, so it is not connected
// twice.
TEST_F(ProConnectionTest, TheLogonDialogsDatabaseReplacesThePrimaryAndALaterDuplicateGoes) {
    zv::ui::ScriptedDriver d;
    d.In(1).SetText(100, "sports").SetText(101, "sports").SetText(102, "secret").Click(zv::ui::IDOK);
    zv::ui::ModalDriverScope scope(d);
    BaseEnv env(13);
    env.stringLoader = loadString;
    int window = 0;
    ProConnection c(&env);
    // The typed database sports replaces elsewhere as the primary, and the DS entry SPORTS matches
    // it without case and is removed, leaving a single database.
    ASSERT_EQ(connect(c, "DSN=pro;DB=elsewhere;DS=SPORTS", SQL_DRIVER_PROMPT, &window), SQL_SUCCESS)
        << diag(c.errorList());
    EXPECT_EQ(c.databases, std::vector<std::string>{"sports"});
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
}

// A logon that names no data source keeps what was typed in the "default" data source's section, the password
// never, and touches no other data source's section.
TEST_F(ProConnectionTest, LogonWithoutADataSourceWritesTheDefaultSection) {
    zv::ui::ScriptedDriver d;
    d.In(1).SetText(100, "sports").SetText(101, "sports").SetText(102, "secret").Click(zv::ui::IDOK);
    zv::ui::ModalDriverScope scope(d);
    BaseEnv env(13);
    env.stringLoader = loadString;
    int window = 0;
    {
        ProConnection c(&env);
        // No DSN key is given, so the server settings come from the string itself and what the
        // dialog collects is saved under [default].
        ASSERT_EQ(connect(c, "OIDService=PRO;OIDHost=h;DBPath=/db;DatabaseOS=UNIX", SQL_DRIVER_PROMPT, &window),
                  SQL_SUCCESS)
            << diag(c.errorList());
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::ifstream in(dir + "/odbc.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t section = text.find("[default]");
    ASSERT_NE(section, std::string::npos) << text;
    EXPECT_NE(text.find("Database=sports", section), std::string::npos) << text;
    EXPECT_NE(text.find("LogonID=sports", section), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    std::size_t pro = text.find("[pro]");
    ASSERT_NE(pro, std::string::npos) << text;
    // Takes the [pro] section up to the next '['; when no section follows, find answers npos and
    // substr stops at the end of the text.
    std::string proSection = text.substr(pro, text.find('[', pro + 1) - pro);
    EXPECT_EQ(proSection.find("Database="), std::string::npos) << "another data source is left as it was: " << text;
}

// Completing with a window asks in the dialog, before any connect, when information is missing or a needed key
// was given empty; a complete request connects without it; a cancelled dialog answers SQL_NO_DATA.
TEST_F(ProConnectionTest, CompletionAsksForMissingOrEmptyKeys) {
    zv::ui::ScriptedDriver d;
    // The scripted dialogs are consumed in order: the first asks for the missing database, the
    // second appears because DBOS was given empty though nothing is missing, and the third is
    // cancelled by the empty DB below.
    d.In(1).ExpectText(100, "").SetText(100, "sports").SetText(102, "secret").Click(zv::ui::IDOK);  // no DB
    d.In(1).ExpectText(100, "sports").Click(zv::ui::IDOK);  // nothing missing, but DatabaseOS given empty
    d.In(1).Click(zv::ui::IDCANCEL);
    zv::ui::ModalDriverScope scope(d);
    BaseEnv env(13);
    env.stringLoader = loadString;
    int window = 0;
    for (const char* in : {"DSN=pro;UID=sports", "DSN=pro;DB=sports;UID=sports;PWD=secret;DBPA=/db/;DBOS="}) {
        ProConnection c(&env);
        SQLRETURN rc = connect(c, in, SQL_DRIVER_COMPLETE, &window);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << in << " " << diag(c.errorList()) << d.Report();
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    {
        ProConnection c(&env);
        // (the first dialog saved the database in the data source: given empty here, it is asked for again)
        EXPECT_EQ(connect(c, "DSN=pro;DB=;UID=sports;PWD=secret", SQL_DRIVER_COMPLETE_REQUIRED, &window), SQL_NO_DATA);
        EXPECT_TRUE(c.errorList().isEmpty());
    }
    {
        // nothing missing: no dialog, and the output connection string carries the values used, the data source's
        ProConnection c(&env);
        std::string in = "DSN=pro;DB=sports;UID=sports;PWD=secret";
        SQLCHAR out[1024] = "";
        SQLSMALLINT outLen = 0;
        EXPECT_EQ(c.SQLDriverConnectA(static_cast<SQLHWND>(static_cast<void*>(&window)),
                                      reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out, sizeof out, &outLen,
                                      SQL_DRIVER_COMPLETE),
                  SQL_SUCCESS)
            << diag(c.errorList());
        std::string text(reinterpret_cast<char*>(out));
        // The output string uses the short keys, fills in values from the data source's section
        // and the Direct access mode; the ";" after /db pins that value exactly.
        for (const char* part : {"DB=sports", "OIDS=PRO", "OIDH=h", "DBAM=Direct", "DBPA=/db;"})
            EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
}

TEST_F(ProConnectionTest, OptionsDialogRules) {
    BaseEnv env(13);
    ProConnection c(&env);
    c.settings.oidService = "PRO", c.settings.oidHost = "h", c.settings.dbPath = "/db";
    // Controls by number: 108 is the access mode, 109 the protocol, 110 the database service, 112
    // the database path and 106 the OID service, as the checks below show.
    ProOptionsDialog o(c, std::nullopt);
    EXPECT_EQ(o.text[108], "Direct");
    EXPECT_FALSE(o.isEnabled(110));
    // Switching to Via Server sets the protocol to TCP and clears and disables the path field.
    o.accessModeChanged("Via Server");
    EXPECT_EQ(o.text[109], "TCP");
    EXPECT_TRUE(o.text[112].empty());
    EXPECT_FALSE(o.isEnabled(112));
    ProLogonOptions block;
    // With no database service, ok() answers 1207 and moves focus to field 110; once it is filled
    // the block records via server, the service and no path.
    EXPECT_EQ(o.ok(block), 1207u);
    EXPECT_EQ(o.focus, 110);
    o.text[110] = "S";
    EXPECT_EQ(o.ok(block), 0u);
    EXPECT_TRUE(block.viaServer);
    EXPECT_EQ(block.dbService.value_or(""), "S");
    EXPECT_FALSE(block.dbPath);
    o.text[106].clear();
    // Clearing the OID service makes ok() answer 1205.
    EXPECT_EQ(o.ok(block), 1205u);
}

TEST_F(ProConnectionTest, SetupPagesEnableRulesChecksAndApply) {
    // Attributes are NUL-separated pairs; the PWD entry must never reach odbc.ini.
    const char attrs[] = "DSN=pro\0Database=sports\0DBAccessMode=Via Server\0DBProtocol=WIPC\0AnsiSQLCompliance=1\0"
                         "GSTransaction=1\0PWD=never\0";
    DSNInfoStruct info(nullptr, ODBC_CONFIG_DSN, "PROGRESS", attrs, kProSetupKeys,
                       sizeof kProSetupKeys / sizeof kProSetupKeys[0]);
    ProSetupPages p(info);
    EXPECT_EQ(p.text[100], "sports");
    EXPECT_TRUE(p.checked[117]);
    // GSTransaction=1 checks 117, and while 117 is checked the isolation control 124 is disabled.
    EXPECT_FALSE(p.isEnabled(124));  // isolation is off while serializable transactions are on
    EXPECT_EQ(p.leave(6), 0u);       // a WIPC database needs no service and host
    // Turning ANSI compliance off unchecks and disables 117, which enables 124 again.
    p.ansiChanged(false);
    EXPECT_FALSE(p.checked[117]);
    EXPECT_FALSE(p.isEnabled(117));
    EXPECT_TRUE(p.isEnabled(124));
    p.text[109] = "TCP";
    // A TCP protocol without a database service is refused with 1207; switching to Direct then
    // clears protocol, service and host and needs a path, 1209.
    EXPECT_EQ(p.leave(6), 1207u);
    p.accessModeChanged("Direct");
    EXPECT_TRUE(p.text[109].empty() && p.text[110].empty() && p.text[111].empty());
    EXPECT_EQ(p.leave(6), 1209u);
    p.text[112] = "/db";
    p.text[100] = "";
    // An empty database name is refused with 1204 and apply fails; trailing blanks in "sports  "
    // are accepted.
    EXPECT_EQ(p.leave(3), 1204u);
    EXPECT_FALSE(p.apply());
    p.text[100] = "sports  ";
    EXPECT_EQ(p.leave(5), 0u);
    ASSERT_TRUE(p.apply());
    std::ifstream in(dir + "/odbc.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("DBAccessMode=Direct"), std::string::npos) << text;
    EXPECT_NE(text.find("AnsiSQLCompliance=0"), std::string::npos) << text;
    EXPECT_EQ(text.find("never"), std::string::npos) << text;
    auto titles = p.pageTitles();
    // Five pages, each titled with its position, such as "(2 of 5)" for the second.
    ASSERT_EQ(titles.size(), 5u);
    EXPECT_EQ(titles[1], "OID/OIB Options (2 of 5)");
}

// ConfigDSN with a window shows the five pages; leaving a page with a missing value shows its message and the
// page stays; on OK the values become the data source's settings, never a password.
TEST_F(ProConnectionTest, ConfigDsnRunsTheFivePageSheet) {
    // Leaving the active page for page `to` is refused; the page stays active.
    auto refused = [](int to, int stays) {
        // The returned check tries to move the sheet to page to and expects the move refused with
        // stays still active.
        return [to, stays](zv::ui::CWnd& w) {
            auto& sheet = static_cast<zv::ui::CPropertySheet&>(w);
            EXPECT_FALSE(sheet.SetActivePage(to));
            EXPECT_EQ(sheet.GetActiveIndex(), stays);
        };
    };
    zv::ui::ScriptedDriver d;
    // Script order: database page (dialog 3) is emptied and refused; OID page (5) is emptied and
    // refused; the access page (6) loses its path and is refused; each is then filled and the next
    // page selected, page 4 gets 116 unchecked, and dialog 7 takes OK; the second ConfigDSN's
    // sheet is cancelled.
    d.In(3)
        .Inspect([](zv::ui::CWnd& w) {
            auto& sheet = static_cast<zv::ui::CPropertySheet&>(w);
            EXPECT_EQ(sheet.GetPageCount(), 5);
            EXPECT_EQ(sheet.GetTitle(), "ODBC Progress Driver Setup");
        })
        .ExpectText(401, "pro")
        .SetText(100, "")
        .Inspect(refused(1, 0));
    d.Answer(zv::ui::IDOK, "A Database Name is required.");
    d.In(3).SetText(100, "sports").SelectPage(1);  // the sheet answers to its active page's dialog
    d.In(5).ExpectText(106, "PRO").SetText(106, "").Inspect(refused(2, 1));
    d.Answer(zv::ui::IDOK, "An OID/OIB Service Name is required.");
    d.In(5).SetText(106, "PRO2").SelectPage(2);
    d.In(6).ExpectText(108, "Direct").ExpectEnabled(112).ExpectEnabled(110, false).SetText(112, "").Inspect(refused(3, 2));
    d.Answer(zv::ui::IDOK, "A Database Path is required when Database Access Mode is Direct.");
    d.In(6).SetText(112, "/db/sports").SelectPage(3);
    d.In(4).Check(116, false).SelectPage(4);
    d.In(7).Ok();
    d.In(3).Cancel();
    zv::ui::ModalDriverScope scope(d);
    int window = 0;
    // The attribute string carries PWD=typed, which the checks below require to be absent from
    // odbc.ini.
    EXPECT_EQ(ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_CONFIG_DSN, "PROGRESS", "DSN=pro\0PWD=typed\0"), 1);
    // A cancelled sheet ran without error: TRUE.
    EXPECT_EQ(ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_CONFIG_DSN, "PROGRESS", "DSN=pro\0"), 1);
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::ifstream in(dir + "/odbc.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Database=sports\n"), std::string::npos) << text;
    EXPECT_NE(text.find("OIDService=PRO2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DBPath=/db/sports\n"), std::string::npos) << text;
    EXPECT_NE(text.find("AnsiSQLCompliance=0\n"), std::string::npos) << text;
    // DatabaseOS was never shown on a page, yet its existing value UNIX is kept in the section.
    EXPECT_NE(text.find("DatabaseOS=UNIX\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ApplicationUsingThreads"), std::string::npos) << "no page has such a key: " << text;
    EXPECT_EQ(text.find("typed"), std::string::npos) << text;
}

}  // namespace

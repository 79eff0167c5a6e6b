// DB-Library over a scratch data folder: a stored procedure's result sets, its output parameters
// (dbnumrets/dbretname/dbrettype/dbretlen/dbretdata) and its return status, by RPC and by a language command;
// PRINT and RAISERROR at the message handler with their severity; the row count and text size options.
#include <dblib/sybdb.h>

// gtest has a SUCCEED() of its own
constexpr RETCODE kSucceed = SUCCEED;
// FAIL clashes with gtest's FAIL() in the same way, so both DB-Library codes are copied into
// constants before the #undef lines below. Every later check compares against kSucceed and kFail.
constexpr RETCODE kFail = FAIL;
#undef SUCCEED
#undef FAIL

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// What the handlers saw.
std::vector<std::string> g_seen;

// Records each server message as "MSG number/severity/state: text". The procedure name comes after
// the state only when it is non-empty; a PRINT inside procedure checked gives "MSG 0/0/1 checked:
// checking". Returns 0.
int onMessage(DBPROCESS*, DBINT number, int state, int severity, char* text, char*, char* proc, unsigned short) {
    g_seen.push_back("MSG " + std::to_string(number) + "/" + std::to_string(severity) + "/" + std::to_string(state) +
                     (proc && *proc ? " " + std::string(proc) : "") + ": " + text);
    return 0;
}

// Records only the DB-Library error number and answers INT_CANCEL. The tests expect SQLESMSG here
// right after a failing server message.
int onError(DBPROCESS*, int, int dberr, int, char*, char*) {
    g_seen.push_back("ERR " + std::to_string(dberr));
    return INT_CANCEL;
}

// Each test gets a fresh folder and server with user pubs and password secret. It also gets table
// t holding (1,'one') and (2,'two'), plus procedure names_from, all made through one open
// DBPROCESS.
class DblibTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/dblib-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir, "sybase", err)) << err.text;
        server = dbserver::Server::open(dir, err);
        ASSERT_TRUE(server && server->addUser("pubs", "secret", false, err)) << err.text;
        // dbinit runs before dblogin and dbopen. The folder path goes where dbopen takes a server
        // name, and the login record is freed once the connection exists.
        ASSERT_NE(dbinit(), nullptr);
        LOGINREC* login = dblogin();
        dbsetlname(login, "pubs", DBSETUSER);
        dbsetlname(login, "secret", DBSETPWD);
        proc = dbopen(login, dir.c_str());
        dbfreelogin(login);
        ASSERT_NE(proc, nullptr);
        exec("create table t (id int, name varchar(20))");
        exec("insert into t values (1, 'one')");
        exec("insert into t values (2, 'two')");
        // With @low = 1 the procedure returns the names one,two, then sets @n = 2 and @last =
        // 'two' in a select that yields no rows. It then returns tens = 20 and status 4. With @low
        // = 2 it gives two, @n = 1 and tens 10.
        exec("create procedure names_from @low int, @n int output, @last varchar(20) output as\n"
             "select name from t where id >= @low order by id\n"
             "select @n = count(*), @last = max(name) from t where id >= @low\n"
             "select @n * 10 as tens\n"
             "return 4");
    }
    void TearDown() override {
        // The connection closes before the server is released. Folder removal errors go into ec
        // and are ignored.
        if (proc) dbclose(proc);
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Sends one batch, then reads and throws away every result and row, so the connection is idle
    // for the next command.
    void exec(const char* sql) {
        ASSERT_EQ(dbcmd(proc, sql), kSucceed);
        ASSERT_EQ(dbsqlexec(proc), kSucceed) << sql;
        while (dbresults(proc) == kSucceed)
            while (dbnextrow(proc) != NO_MORE_ROWS) {
            }
    }
    // The rows of every result set: values as text by dbconvert, rows joined by ",", sets by "|".
    std::string drain() {
        std::string out;
        bool firstSet = true;
        while (dbresults(proc) == kSucceed) {
            // Sets without columns, such as assignments and option settings, are skipped and add
            // no "|". This is why names_from drains to "one,two|20".
            if (dbnumcols(proc) == 0) continue;
            if (!firstSet) out += "|";
            firstSet = false;
            bool firstRow = true;
            while (dbnextrow(proc) != NO_MORE_ROWS) {
                char buf[64] = {};
                // Only column 1 is converted, into a zeroed 64-byte buffer with one byte kept
                // spare. A length of zero or less adds empty text.
                DBINT n = dbconvert(proc, dbcoltype(proc, 1), dbdata(proc, 1), dbdatlen(proc, 1), SYBCHAR,
                                    reinterpret_cast<BYTE*>(buf), sizeof buf - 1);
                out += (firstRow ? "" : ",") + std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
                firstRow = false;
            }
        }
        return out;
    }

    std::string dir;
    // Held for the whole test so the server stays open while proc uses it.
    std::shared_ptr<dbserver::Server> server;
    // Stays null until dbopen succeeds, so TearDown closes only a connection that was opened.
    DBPROCESS* proc = nullptr;
};

TEST_F(DblibTest, RpcReturnsOutputParametersAndStatus) {
    // Output parameters and the return status are read only after drain has consumed every result
    // of the call.
    ASSERT_EQ(dbrpcinit(proc, "names_from", 0), kSucceed);
    DBINT low = 1, n = 0;
    ASSERT_EQ(dbrpcparam(proc, "@low", 0, SYBINT4, -1, 4, reinterpret_cast<BYTE*>(&low)), kSucceed);
    ASSERT_EQ(dbrpcparam(proc, "@n", DBRPCRETURN, SYBINT4, -1, 4, reinterpret_cast<BYTE*>(&n)), kSucceed);
    // @last has maxlen 20, datalen 0 and no data, so it goes in as NULL and comes back set to
    // 'two'.
    ASSERT_EQ(dbrpcparam(proc, "@last", DBRPCRETURN, SYBVARCHAR, 20, 0, nullptr), kSucceed);  // NULL in
    ASSERT_EQ(dbrpcsend(proc), kSucceed);
    ASSERT_EQ(dbsqlok(proc), kSucceed);
    EXPECT_EQ(drain(), "one,two|20");
    ASSERT_TRUE(dbhasretstat(proc));
    EXPECT_EQ(dbretstatus(proc), 4);
    ASSERT_EQ(dbnumrets(proc), 2);
    EXPECT_STREQ(dbretname(proc, 1), "@n");
    EXPECT_EQ(dbrettype(proc, 1), SYBINT4);
    // The length is asserted as 4 before four bytes are copied out of dbretdata.
    ASSERT_EQ(dbretlen(proc, 1), 4);
    DBINT got = 0;
    std::memcpy(&got, dbretdata(proc, 1), sizeof got);
    EXPECT_EQ(got, 2);
    EXPECT_STREQ(dbretname(proc, 2), "@last");
    ASSERT_NE(dbretdata(proc, 2), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dbretdata(proc, 2)), static_cast<std::size_t>(dbretlen(proc, 2))),
              "two");
    // Return indexes start at 1, so 3 is past the two returns and gives null data, and 0 gives
    // length -1.
    EXPECT_EQ(dbretdata(proc, 3), nullptr);
    EXPECT_EQ(dbretlen(proc, 0), -1);

    // the next command starts without them
    exec("select 1");
    // Running any new command clears the previous call's return values and status.
    EXPECT_EQ(dbnumrets(proc), 0);
    EXPECT_FALSE(dbhasretstat(proc));
}

TEST_F(DblibTest, LanguageCallReturnsOnlyWhatIsMarkedOutput) {
    // Only @n carries OUTPUT; @last = null is a plain input, so one return comes back. @low = 2
    // selects only 'two', so @n is 1 and tens is 10.
    ASSERT_EQ(dbcmd(proc, "exec names_from 2, @n = 0 output, @last = null"), kSucceed);
    ASSERT_EQ(dbsqlexec(proc), kSucceed);
    EXPECT_EQ(drain(), "two|10");
    EXPECT_EQ(dbretstatus(proc), 4);
    ASSERT_EQ(dbnumrets(proc), 1);
    EXPECT_STREQ(dbretname(proc, 1), "@n");
    DBINT got = 0;
    std::memcpy(&got, dbretdata(proc, 1), sizeof got);
    EXPECT_EQ(got, 1);
}

}  // namespace

namespace {

TEST_F(DblibTest, PrintAndRaiserrorReachTheMessageHandlerWithTheirSeverity) {
    // The previous handlers are kept and restored at the end, and g_seen is cleared before each
    // step.
    MHANDLEFUNC oldMsg = dbmsghandle(&onMessage);
    EHANDLEFUNC oldErr = dberrhandle(&onError);
    g_seen.clear();
    // PRINT replaces %1! with 'you', and raiserror at severity 5, state 2 comes in as number
    // 50000. Neither message stops the batch, so the select still yields 1.
    ASSERT_EQ(dbcmd(proc, "print 'hello %1!', 'you'; raiserror ('careful %d', 5, 2, 7); select id from t where id = 1"),
              kSucceed);
    ASSERT_EQ(dbsqlexec(proc), kSucceed);
    EXPECT_EQ(drain(), "1");
    EXPECT_EQ(g_seen, (std::vector<std::string>{"MSG 0/0/1: hello you", "MSG 50000/5/2: careful 7"}));

    // above severity 10 the statement fails
    g_seen.clear();
    // Given only a number, the message reports severity 16 and state 1. dbsqlexec fails, and the
    // error handler sees SQLESMSG after the message.
    ASSERT_EQ(dbcmd(proc, "raiserror 17050 'stop here'"), kSucceed);
    EXPECT_EQ(dbsqlexec(proc), kFail);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"MSG 17050/16/1: stop here", "ERR " + std::to_string(SQLESMSG)}));

    // divide by zero is the server's error here too
    g_seen.clear();
    // For id 1 the divisor id - 1 is 0.
    ASSERT_EQ(dbcmd(proc, "select id / (id - 1) from t where id = 1"), kSucceed);
    EXPECT_EQ(dbsqlexec(proc), kFail);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"MSG 3607/16/1: Divide by zero occurred.",
                                                "ERR " + std::to_string(SQLESMSG)}));

    // a procedure's messages come in their place; its error fails its end, after its status
    exec("create procedure checked @id int as\n"
         "print 'checking'\n"
         "select name from t where id = @id\n"
         "if not exists (select 1 from t where id = @id) raiserror ('no row %d', 16, 3, @id)\n"
         "return 9");
    g_seen.clear();
    // No row has id 5. The select gives an empty set, then raiserror at 16 makes the next
    // dbresults fail, yet status 9 is still readable.
    ASSERT_EQ(dbrpcinit(proc, "checked", 0), kSucceed);
    DBINT id = 5;
    ASSERT_EQ(dbrpcparam(proc, "@id", 0, SYBINT4, -1, 4, reinterpret_cast<BYTE*>(&id)), kSucceed);
    ASSERT_EQ(dbrpcsend(proc), kSucceed);
    ASSERT_EQ(dbsqlok(proc), kSucceed);
    ASSERT_EQ(dbresults(proc), kSucceed);
    EXPECT_EQ(dbnextrow(proc), NO_MORE_ROWS);
    EXPECT_EQ(dbresults(proc), kFail);
    EXPECT_EQ(dbretstatus(proc), 9);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"MSG 0/0/1 checked: checking", "MSG 50000/16/3 checked: no row 5",
                                                "ERR " + std::to_string(SQLESMSG)}));
    dbmsghandle(oldMsg);
    dberrhandle(oldErr);
}

TEST_F(DblibTest, RowcountAndTextsizeOptionsHoldForTheBatches) {
    exec("create table notes (id int, body text)");
    exec("insert into notes values (1, 'abcdefgh')");
    // A row count of 1 cuts the two-row select to "1", and "0" lifts the limit. A text size of 5
    // cuts 'abcdefgh' to 'abcde'.
    ASSERT_EQ(dbsetopt(proc, DBROWCOUNT, "1", 0), kSucceed);
    ASSERT_EQ(dbcmd(proc, "select id from t order by id"), kSucceed);
    ASSERT_EQ(dbsqlexec(proc), kSucceed);
    EXPECT_EQ(drain(), "1");
    ASSERT_EQ(dbsetopt(proc, DBROWCOUNT, "0", 0), kSucceed);
    ASSERT_EQ(dbsetopt(proc, DBTEXTSIZE, "5", 0), kSucceed);
    ASSERT_EQ(dbcmd(proc, "select id from t order by id"), kSucceed);
    ASSERT_EQ(dbsqlexec(proc), kSucceed);
    EXPECT_EQ(drain(), "1,2");
    ASSERT_EQ(dbcmd(proc, "select body from notes"), kSucceed);
    ASSERT_EQ(dbsqlexec(proc), kSucceed);
    ASSERT_EQ(dbresults(proc), kSucceed);
    ASSERT_EQ(dbnextrow(proc), REG_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dbdata(proc, 1)), static_cast<std::size_t>(dbdatlen(proc, 1))),
              "abcde");
    // Drops any remaining rows, and the loop reads off any later results before the next command.
    dbcanquery(proc);
    while (dbresults(proc) == kSucceed) {
    }
    // A negative row count is refused at dbsetopt.
    EXPECT_EQ(dbsetopt(proc, DBROWCOUNT, "-1", 0), kFail);
}

// The kinds of results of a batch, in order: "S" a statement without columns, "R" a row result.
std::string resultKinds(DBPROCESS* proc) {
    std::string kinds;
    while (dbresults(proc) == kSucceed) {
        // Two options set ahead of one select read as "SSR".
        kinds += dbnumcols(proc) == 0 ? "S" : "R";
        while (dbnextrow(proc) != NO_MORE_ROWS) {
        }
    }
    return kinds;
}

TEST_F(DblibTest, AnOptionTheServerHoldsAnswersAsThoughItRan) {
    // Whether or not the server already holds a value, each option set for a batch has its result ahead of it.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(dbsetopt(proc, DBROWCOUNT, "1", 0), kSucceed);
        ASSERT_EQ(dbsetopt(proc, DBTEXTSIZE, "5", 0), kSucceed);
        ASSERT_EQ(dbcmd(proc, "select id from t order by id"), kSucceed);
        ASSERT_EQ(dbsqlexec(proc), kSucceed);
        EXPECT_EQ(resultKinds(proc), "SSR") << "round " << round;
    }
    // one changed, one held: still one result for each
    ASSERT_EQ(dbsetopt(proc, DBROWCOUNT, "0", 0), kSucceed);
    ASSERT_EQ(dbsetopt(proc, DBTEXTSIZE, "5", 0), kSucceed);
    ASSERT_EQ(dbcmd(proc, "select id from t order by id"), kSucceed);
    ASSERT_EQ(dbsqlexec(proc), kSucceed);
    EXPECT_EQ(drain(), "1,2");
    // a batch that fails still reads as one that failed, its options' results first
    ASSERT_EQ(dbsetopt(proc, DBROWCOUNT, "0", 0), kSucceed);
    ASSERT_EQ(dbcmd(proc, "select id from no_such_table"), kSucceed);
    // dbsqlexec succeeds because the option's result comes first. The missing table shows up at
    // the second dbresults.
    ASSERT_EQ(dbsqlexec(proc), kSucceed);
    EXPECT_EQ(dbresults(proc), kSucceed);
    EXPECT_EQ(dbnumcols(proc), 0);
    EXPECT_EQ(dbresults(proc), kFail);
}

// After a batch that may have changed what the server holds, an option goes again: set to the value it was last
// sent with, it still limits the next SELECT.
TEST_F(DblibTest, AnOptionGoesAgainAfterABatchThatMayHaveChangedIt) {
    exec("create table notes (id int, body text)");
    exec("insert into notes values (1, 'abcdefgh')");
    // Each batch may change the server's row count: plain, after another statement, mixed case
    // with textsize, inside exec(), and by use.
    const char* const batches[] = {
        "set rowcount 0",
        "select 1\nSET ROWCOUNT 0",
        "SeT RowCount 0; set textsize 100",
        "exec('set rowcount 0')",
        "use pubs",
    };
    for (const char* batch : batches) {
        ASSERT_EQ(dbsetopt(proc, DBROWCOUNT, "1", 0), kSucceed);
        ASSERT_EQ(dbsetopt(proc, DBTEXTSIZE, "5", 0), kSucceed);
        ASSERT_EQ(dbcmd(proc, "select id from t order by id"), kSucceed);
        ASSERT_EQ(dbsqlexec(proc), kSucceed);
        EXPECT_EQ(drain(), "1") << batch;
        // the application's own batch, then the same options as before
        ASSERT_EQ(dbcmd(proc, batch), kSucceed);
        // The batch may fail. If it runs, its results are only drained.
        if (dbsqlexec(proc) == kSucceed) resultKinds(proc);
        ASSERT_EQ(dbsetopt(proc, DBROWCOUNT, "1", 0), kSucceed);
        ASSERT_EQ(dbsetopt(proc, DBTEXTSIZE, "5", 0), kSucceed);
        ASSERT_EQ(dbcmd(proc, "select id from t order by id select body from notes"), kSucceed);
        ASSERT_EQ(dbsqlexec(proc), kSucceed);
        // Both options must still come back as results ahead of the selects, even though their
        // values match what was last sent.
        EXPECT_EQ(resultKinds(proc).substr(0, 2), "SS") << batch;
        ASSERT_EQ(dbsetopt(proc, DBROWCOUNT, "1", 0), kSucceed);
        ASSERT_EQ(dbcmd(proc, "select id from t order by id"), kSucceed);
        ASSERT_EQ(dbsqlexec(proc), kSucceed);
        EXPECT_EQ(drain(), "1") << "the row limit after: " << batch;
        // The first dbresults reads the set statement and the second reads the select, so 'abcde'
        // shows that text size 5 still holds.
        ASSERT_EQ(dbcmd(proc, "set rowcount 0 select body from notes"), kSucceed);
        ASSERT_EQ(dbsqlexec(proc), kSucceed);
        ASSERT_EQ(dbresults(proc), kSucceed);
        ASSERT_EQ(dbresults(proc), kSucceed);
        ASSERT_EQ(dbnextrow(proc), REG_ROW);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dbdata(proc, 1)), static_cast<std::size_t>(dbdatlen(proc, 1))),
                  "abcde")
            << "the text size after: " << batch;
        resultKinds(proc);
    }
}

}  // namespace

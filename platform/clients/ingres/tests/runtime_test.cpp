// The OpenIngres runtime stand-in on a scratch data folder: sessions (targets, numbers, logon refusals, the
// current session per thread), immediate statements and transactions, prepared statements described into an
// area, cursors of both entry sets, select loops, repeated queries, values of every type code both ways
// (packed decimal, dates in the session's format, long values through data handlers), error texts and
// injected faults.
#include <ingres/iiruntime.h>

#include <dbserver/dbserver.h>
#include <dbserver/ingres.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// A descriptor area with room for n entries, each with its own buffer and indicator.
struct Area {
    // sqlvar entries follow the header, so the buffer reserves room for n of them, and sqln tells
    // the runtime how many it may fill. The data and ind vectors are sized once here and never
    // grow, so the pointers that set stores into them stay valid. Copying an Area would leave
    // those pointers aimed at the original's buffers.
    explicit Area(int n) : raw(sizeof(IISQLDA) + sizeof(IISQLVAR) * static_cast<std::size_t>(n)), data(static_cast<std::size_t>(n)), ind(static_cast<std::size_t>(n)) {
        da()->sqln = static_cast<int16_t>(n);
    }
    IISQLDA* da() { return reinterpret_cast<IISQLDA*>(raw.data()); }
    IISQLVAR& var(int i) { return da()->sqlvar[i]; }
    // Zero-fills a buffer of `bytes` for entry i and points sqldata and sqlind at this Area's own
    // storage. Calling it again for the same entry replaces the buffer and re-points the entry.
    // For a varchar, bytes is len plus the 2-byte length prefix, e.g. 20 gives 22.
    void set(int i, int type, int len, std::size_t bytes) {
        data[static_cast<std::size_t>(i)].assign(bytes, '\0');
        var(i).sqltype = static_cast<int16_t>(type), var(i).sqllen = static_cast<int16_t>(len);
        var(i).sqldata = data[static_cast<std::size_t>(i)].data();
        var(i).sqlind = &ind[static_cast<std::size_t>(i)];
    }
    // Reads the 2-byte length prefix and then that many characters. The buffer must already hold a
    // fetched value, or the length read is whatever set zeroed.
    std::string varchar(int i) {
        int16_t n;
        std::memcpy(&n, var(i).sqldata, 2);
        return std::string(var(i).sqldata + 2, static_cast<std::size_t>(n));
    }
    std::vector<char> raw;
    std::vector<std::vector<char>> data;
    std::vector<int16_t> ind;
};

class Runtime : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so tmpl becomes the folder's name.
        char tmpl[] = "/tmp/ingres-runtime-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir, "ingres", err)) << err.text;
        server = dbserver::Server::open(dir, err);
        ASSERT_TRUE(server->addUser("pubs", "secret", false, err)) << err.text;
        ASSERT_TRUE(server->addUser("other", "other", false, err)) << err.text;
        // Cleared so dates go in and come out in the default format unless a test sets it.
        unsetenv("II_DATE_FORMAT");
        // Target is the folder, "::", then the database name; user pubs with its password.
        connect(1, dir + "::pubs", "pubs", "secret");
        ASSERT_EQ(ca.sqlcode, 0) << text();
        immediate("create table t (id integer not null primary key, name varchar(20), pay money, "
                  "amount decimal(10,2), born date, note long varchar)");
        immediate("insert into t values (1, 'Ada', 12.5, 3.25, '1998-01-15 10:20:30', 'a long note')");
        immediate("insert into t values (2, null, null, -0.5, null, null)");
        // Committed so later rollbacks in the tests return to these two rows.
        ingrt_transact(INGRT_COMMIT);
    }
    void TearDown() override {
        // Only session 1 is sure to exist. Switching to a number never connected leaves sqlcode
        // negative, so disconnect runs only for sessions that were opened.
        for (int id : {1, 2, 3}) {
            ingrt_set_session(INGRT_SET_SESSION, id);
            if (ca.sqlcode == 0) ingrt_disconnect();
        }
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void connect(int id, const std::string& target, const char* user, const char* password) {
        // Binds ca as the area every following call reports into. The session number, user and
        // password must be set before ingrt_connect reads them.
        ingrt_init(&ca);
        ingrt_session_id(id);
        ingrt_user(user);
        ingrt_password(password);
        ingrt_connect(target.c_str(), nullptr);
    }
    void immediate(const char* sql) {
        ingrt_exec_immediate(sql);
        ASSERT_EQ(ca.sqlcode, 0) << sql << ": " << text();
    }
    std::string text() {
        char buf[300];
        // Fetches the message of the last failing call into buf, bounded by its size.
        ingrt_inquire("ERRORTEXT", buf, sizeof buf);
        return buf;
    }

    std::string dir;
    std::shared_ptr<dbserver::Server> server;
    IISQLCA ca{};
};

TEST_F(Runtime, AreaHasItsShape) {
    // The communication area is 136 bytes, and sqlcaid is the 8-character tag padded with blanks.
    EXPECT_EQ(sizeof(IISQLCA), 136u);
    EXPECT_EQ(std::string(ca.sqlcaid, 8), "SQLCA   ");
    EXPECT_EQ(ca.sqlcabc, 136);
}

TEST_F(Runtime, SessionsAndRefusals) {
    // Session 1 is already connected by SetUp, so reusing its number fails even with good
    // credentials.
    connect(1, dir, "pubs", "secret");  // the number is in use
    EXPECT_LT(ca.sqlcode, 0);
    connect(2, dir, "pubs", "wrong");
    EXPECT_EQ(ca.sqlcode, dbserver::ingres::logonDenied);
    EXPECT_NE(text().find("User authorization check failed"), std::string::npos);
    connect(2, dir + "::nosuch", "pubs", "secret");
    EXPECT_EQ(ca.sqlcode, dbserver::ingres::noDatabase);
    connect(2, "/nonexistent/folder", "pubs", "secret");
    EXPECT_EQ(ca.sqlcode, dbserver::ingres::noDatabase);
    // pubs may open a database created for user other.
    connect(2, dir + "::other", "pubs", "secret");  // another owner's database
    EXPECT_EQ(ca.sqlcode, 0) << text();
    ingrt_set_session(INGRT_SET_SESSION, 9);
    EXPECT_LT(ca.sqlcode, 0);
    // each thread has its own current session
    ingrt_set_session(INGRT_SET_SESSION, 1);
    // A new thread starts with no current session, even though session 1 is current on the main
    // thread.
    std::thread([&] {
        IISQLCA own{};
        ingrt_init(&own);
        ingrt_exec_immediate("select 1");
        EXPECT_LT(own.sqlcode, 0);  // no session chosen on this thread
    }).join();
    // Back on the main thread, session 1 chosen just above is still current.
    ingrt_exec_immediate("select 1");
    EXPECT_EQ(ca.sqlcode, 0);
}

TEST_F(Runtime, PreparedStatementsAndBothCursorFlavours) {
    Area out(1);
    // The area has sqln 1 but the select has 6 columns, so sqld reports the count without
    // describing the columns.
    ingrt_prepare("S1", "select id, name, pay, amount, born, note from t order by id", out.da());
    ASSERT_EQ(ca.sqlcode, 0) << text();
    EXPECT_EQ(out.da()->sqld, 6);  // no room yet: only counted
    Area cols(6);
    ingrt_describe("S1", cols.da());
    // The type codes the describe yields, in select-list order for id, name, pay, amount, born,
    // note.
    const int codes[] = {-30, -21, -5, -10, -3, -22};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(cols.var(i).sqltype, codes[i]) << i;
    // decimal(10,2) reports precision times 256 plus scale: 10*256+2 = 2562.
    EXPECT_EQ(cols.var(3).sqllen, 10 * 256 + 2);
    EXPECT_EQ(std::string(cols.var(1).sqlname.sqlnamec, static_cast<std::size_t>(cols.var(1).sqlname.sqlnamel)), "name");

    // the first flavour: current names
    Area row(4);
    row.set(0, -30, 4, 4);
    row.set(1, -21, 20, 22);
    // Asking for code -31, 8 bytes, on the pay column delivers it as a double, shown by the 12.5
    // read below.
    row.set(2, -31, 8, 8);
    // Ten digits plus a sign half-byte need 11 half-bytes, which round up to 6 bytes.
    row.set(3, -10, 10 * 256 + 2, 6);
    row.da()->sqld = 4;
    ingrt_prepare("S2", "select id, name, pay, amount from t order by id", nullptr);
    // Gives the cursor name C2 to statement S2 for the calls below that name no cursor.
    ingrt_set_names("C2", "S2");
    // The open text carries the statement name followed by a trailing clause.
    ingrt_open("S2 for readonly ", nullptr);
    ASSERT_EQ(ca.sqlcode, 0) << text();
    ingrt_fetch(row.da());
    ASSERT_EQ(ca.sqlcode, 0) << text();
    int32_t id;
    double pay;
    std::memcpy(&id, row.var(0).sqldata, 4);
    std::memcpy(&pay, row.var(2).sqldata, 8);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(row.varchar(1), "Ada");
    EXPECT_EQ(pay, 12.5);
    const unsigned char packed[] = {0x00, 0x00, 0x00, 0x00, 0x32, 0x5C};  // 3.25 in 6 bytes, the sign in the last half-byte
    EXPECT_EQ(std::memcmp(row.var(3).sqldata, packed, 6), 0);
    ingrt_fetch(row.da());
    // Row 2 was inserted with a null name, so its indicator is -1.
    EXPECT_EQ(row.ind[1], -1);
    const unsigned char negative[] = {0x00, 0x00, 0x00, 0x00, 0x05, 0x0D};  // -0.50
    EXPECT_EQ(std::memcmp(row.var(3).sqldata, negative, 6), 0);
    ingrt_fetch(row.da());
    EXPECT_EQ(ca.sqlcode, INGRT_NOT_FOUND);
    ingrt_close();
    EXPECT_EQ(ca.sqlcode, 0);
    // Closing a cursor that is already closed is reported as an error, not ignored.
    ingrt_close();
    EXPECT_EQ(ca.sqlcode, INGRT_CURSOR_NOT_OPEN);

    // the second flavour: the cursor and its ids named in each request
    ingrt_open_named("C2", 18055, 4096, "S2", nullptr);
    ASSERT_EQ(ca.sqlcode, 0) << text();
    ingrt_fetch_named("C2", 18055, 4096, row.da());
    std::memcpy(&id, row.var(0).sqldata, 4);
    EXPECT_EQ(id, 1);
    ingrt_fetch_named("C2", 1, 2, row.da());  // other ids name another cursor
    EXPECT_EQ(ca.sqlcode, INGRT_CURSOR_NOT_OPEN);
    ingrt_close_named("C2", 18055, 4096);
    EXPECT_EQ(ca.sqlcode, 0);
}

// A prepared statement runs again on the cursor kept from its prepare: each execute or open reads its own values
// (one the area leaves out is NULL, not the last one), two cursors open on one statement at once read apart, a
// failure between two runs is the one a fresh statement meets, and a table dropped meanwhile fails it alike.
TEST_F(Runtime, APreparedStatementRunsAgainWithItsNewValuesAsAFreshOneWould) {
    immediate("create table k (id integer not null primary key, note varchar(10))");
    Area in(2);
    in.set(0, -30, 4, 4);
    in.set(1, -21, 10, 12);
    // A null note sets sqld to 1, so the area leaves out the second value. Per the test's heading,
    // that value must then go in as NULL rather than the previous one. An indicator of 0 marks a
    // supplied note as present.
    auto values = [&](int32_t id, const char* note) {
        std::memcpy(in.var(0).sqldata, &id, 4);
        in.da()->sqld = note ? 2 : 1;
        if (!note) return;
        auto n = static_cast<int16_t>(std::strlen(note));
        std::memcpy(in.var(1).sqldata, &n, 2);
        std::memcpy(in.var(1).sqldata + 2, note, static_cast<std::size_t>(n));
        in.ind[1] = 0;
    };
    ingrt_prepare("S6", "insert into k values (?, ?)", nullptr);
    ASSERT_EQ(ca.sqlcode, 0) << text();
    values(1, "one");
    ingrt_execute("S6", in.da());
    EXPECT_EQ(ca.sqlcode, 0) << text();
    // sqlerrd[2] holds the count of rows the statement touched.
    EXPECT_EQ(ca.sqlerrd[2], 1);
    values(2, nullptr);
    ingrt_execute("S6", in.da());
    EXPECT_EQ(ca.sqlcode, 0) << text();
    // Id 1 already exists, so the primary key refuses this row.
    values(1, "again");
    ingrt_execute("S6", in.da());
    EXPECT_LT(ca.sqlcode, 0);
    int32_t duplicate = ca.sqlcode;
    std::string duplicateText = text();
    // The same insert run fresh must give the same code and text as the failed re-execution.
    ingrt_exec_immediate("insert into k values (1, 'again')");
    EXPECT_EQ(ca.sqlcode, duplicate);
    EXPECT_EQ(text(), duplicateText);
    values(3, "three");
    ingrt_execute("S6", in.da());
    EXPECT_EQ(ca.sqlcode, 0) << text();

    // the rows as they were written, read through two cursors open on one statement at once
    Area out(2);
    out.set(0, -30, 4, 4);
    out.set(1, -21, 10, 12);
    out.da()->sqld = 2;
    auto row = [&] {
        int32_t id = 0;
        std::memcpy(&id, out.var(0).sqldata, 4);
        return std::to_string(id) + "," + (out.ind[1] == -1 ? std::string("NULL") : out.varchar(1));
    };
    ingrt_prepare("S7", "select id, note from k where id >= ? order by id", nullptr);
    values(2, nullptr);
    // The first open uses id >= 2 and the second id >= 1. Each open keeps the value it was given,
    // so the two cursors yield different rows.
    ingrt_open_named("C7", 1, 1, "S7", in.da());
    ASSERT_EQ(ca.sqlcode, 0) << text();
    values(1, nullptr);
    ingrt_open_named("C7", 2, 2, "S7", in.da());
    ASSERT_EQ(ca.sqlcode, 0) << text();
    std::vector<std::string> first, second;
    for (ingrt_fetch_named("C7", 1, 1, out.da()); ca.sqlcode == 0; ingrt_fetch_named("C7", 1, 1, out.da()))
        first.push_back(row());
    for (ingrt_fetch_named("C7", 2, 2, out.da()); ca.sqlcode == 0; ingrt_fetch_named("C7", 2, 2, out.da()))
        second.push_back(row());
    EXPECT_EQ(first, (std::vector<std::string>{"2,NULL", "3,three"}));
    EXPECT_EQ(second, (std::vector<std::string>{"1,one", "2,NULL", "3,three"}));
    ingrt_close_named("C7", 1, 1);
    ingrt_close_named("C7", 2, 2);
    // Reopening with a third value yields only id 3, so no earlier value lingers.
    values(3, nullptr);
    ingrt_open_named("C7", 1, 1, "S7", in.da());
    ingrt_fetch_named("C7", 1, 1, out.da());
    EXPECT_EQ(row(), "3,three");
    ingrt_close_named("C7", 1, 1);
    // Commit before the drop so the inserted rows and the drop end in separate transactions.
    ingrt_transact(INGRT_COMMIT);

    // a table dropped between two runs
    immediate("drop table k");
    ingrt_transact(INGRT_COMMIT);
    values(4, "four");
    // S6 was prepared against the dropped table k, and it fails just as the fresh insert below
    // does.
    ingrt_execute("S6", in.da());
    EXPECT_LT(ca.sqlcode, 0);
    int32_t gone = ca.sqlcode;
    std::string goneText = text();
    ingrt_exec_immediate("insert into k values (4, 'four')");
    EXPECT_EQ(ca.sqlcode, gone);
    EXPECT_EQ(text(), goneText);
}

TEST_F(Runtime, ParametersOfEveryTypeGoInAndDatesComeOutInTheSessionsFormat) {
    Area in(6);
    in.set(0, -30, 4, 4);
    int32_t id = 7;
    std::memcpy(in.var(0).sqldata, &id, 4);
    in.set(1, -21, 22, 22);
    int16_t n = 4;
    std::memcpy(in.var(1).sqldata, &n, 2);
    // The trailing quote checks that a quote in the value is stored intact.
    std::memcpy(in.var(1).sqldata + 2, "Zed'", 4);
    in.set(2, -31, 8, 8);
    double pay = 99.5;
    std::memcpy(in.var(2).sqldata, &pay, 8);
    in.set(3, -10, 10 * 256 + 2, 6);
    // Same packed layout as the fetch test, with 5 digits and the negative sign in the last
    // half-byte.
    const unsigned char packed[] = {0x00, 0x00, 0x00, 0x12, 0x34, 0x5D};  // -123.45
    std::memcpy(in.var(3).sqldata, packed, 6);
    in.set(4, -20, 24, 24);
    // Input date in the default format, blank-padded to the 24 bytes given.
    std::memcpy(in.var(4).sqldata, "15-jan-1998 10:20:30    ", 24);
    // a long value through a data handler
    struct Put {
        // Sends the long value in two pieces and then ends it. The runtime calls this during
        // execute to collect the value.
        static int handler(void*) {
            ingrt_lo_put("part one, ", 10);
            ingrt_lo_put("part two", 8);
            ingrt_lo_put_end();
            return 0;
        }
    };
    IIDATAHANDLER h{nullptr, &Put::handler};
    // For a long value, sqldata holds the handler record itself, copied in by bytes.
    in.set(5, -46, INGRT_LVCH, sizeof h);
    std::memcpy(in.var(5).sqldata, &h, sizeof h);
    in.da()->sqld = 6;
    ingrt_prepare("S3", "insert into t values (?, ?, ?, ?, ?, ?)", nullptr);
    ingrt_execute("S3", in.da());
    ASSERT_EQ(ca.sqlcode, 0) << text();
    EXPECT_EQ(ca.sqlerrd[2], 1);

    // Set after the insert and before the loop, so output dates follow this format.
    setenv("II_DATE_FORMAT", "GERMAN", 1);
    Area out(4);
    out.set(0, -21, 40, 42);
    out.set(1, -20, 25, 25);
    // Static because the handler is a plain function that receives only the null argument and can
    // capture nothing.
    static std::string longValue;
    struct Get {
        static int handler(void*) {
            char buf[4];
            int32_t got = 0, ended = 0;
            longValue.clear();
            do {
                // Reads at most 4 bytes per call, so the 18 characters of "part one, part two"
                // arrive in several pieces. The loop stops when the runtime reports the end or
                // delivers nothing.
                ingrt_lo_get(buf, sizeof buf, &got, &ended);
                longValue.append(buf, static_cast<std::size_t>(got));
            } while (!ended && got > 0);
            ingrt_lo_get_end();
            return 0;
        }
    };
    IIDATAHANDLER g{nullptr, &Get::handler};
    out.set(2, -46, INGRT_LVCH, sizeof g);
    std::memcpy(out.var(2).sqldata, &g, sizeof g);
    // Reading the decimal column into a varchar yields its text, "-123.45".
    out.set(3, -21, 20, 22);
    out.da()->sqld = 4;
    ingrt_loop_start("select name, born, note, amount from t where id = 7", nullptr);
    ASSERT_EQ(ca.sqlcode, 0) << text();
    ASSERT_EQ(ingrt_loop_next(out.da()), 1) << text();
    EXPECT_EQ(out.varchar(0), "Zed'");
    EXPECT_EQ(std::string(out.var(1).sqldata, 25), "15.01.1998 10:20:30      ");
    EXPECT_EQ(longValue, "part one, part two");
    EXPECT_EQ(out.varchar(3), "-123.45");
    // A second call finds no row, returns 0, and sets NOT_FOUND.
    EXPECT_EQ(ingrt_loop_next(out.da()), 0);
    EXPECT_EQ(ca.sqlcode, INGRT_NOT_FOUND);
    unsetenv("II_DATE_FORMAT");
}

TEST_F(Runtime, RepeatedQueriesAreDefinedOnceAndTransactionsEnd) {
    Area in(1);
    in.set(0, -30, 4, 4);
    int32_t id = 1;
    std::memcpy(in.var(0).sqldata, &id, 4);
    in.da()->sqld = 1;
    // An id pair never defined returns 0, the cue to call ingrt_repeat_define and run again.
    EXPECT_EQ(ingrt_repeat_exec("C130", 18183, 4224, in.da()), 0);  // unknown to the server
    ingrt_repeat_define("C130", 18183, 4224, "update t set name = 'x' where id = ?");
    EXPECT_EQ(ingrt_repeat_exec("C130", 18183, 4224, in.da()), 1);
    EXPECT_EQ(ca.sqlerrd[2], 1);
    // Rolls back the update, so the committed 'Ada' remains.
    ingrt_transact(INGRT_ROLLBACK);
    Area out(1);
    out.set(0, -21, 20, 22);
    out.da()->sqld = 1;
    ingrt_loop_start("select name from t where id = 1", nullptr);
    ASSERT_EQ(ingrt_loop_next(out.da()), 1);
    EXPECT_EQ(out.varchar(0), "Ada");  // rolled back
    // Called after the loop's only row is read without a further ingrt_loop_next.
    ingrt_flush();
}

TEST_F(Runtime, ErrorsAndInjectedFaults) {
    ingrt_prepare("S4", "select * from nosuch", nullptr);
    EXPECT_EQ(ca.sqlcode, dbserver::ingres::tableNotFound);
    EXPECT_EQ(text(), "Table 'nosuch' does not exist or is not owned by you.");
    // sqlerrm carries the message as well, as a length and characters.
    EXPECT_EQ(std::string(ca.sqlerrm.sqlerrmc, static_cast<std::size_t>(ca.sqlerrm.sqlerrml)).substr(0, 5), "Table");
    // S99 was never prepared.
    ingrt_execute("S99", nullptr);
    EXPECT_LT(ca.sqlcode, 0);
    ingrt_exec_immediate("pragma writable_schema=1");
    EXPECT_EQ(ca.sqlcode, dbserver::ingres::notAllowed);
    // Per the calls below, only the second ingrt_exec_immediate after this fails with -4700, and
    // the third succeeds again.
    server->inject({"ingrt_exec_immediate", 2, -4700, 0});
    ingrt_exec_immediate("select 1");
    EXPECT_EQ(ca.sqlcode, 0);
    ingrt_exec_immediate("select 1");
    EXPECT_EQ(ca.sqlcode, -4700);
    ingrt_exec_immediate("select 1");
    EXPECT_EQ(ca.sqlcode, 0);
}

}  // namespace

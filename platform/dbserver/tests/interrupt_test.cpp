// Stopping a running statement: the administrator's statement time limit, a client's time-out and a cancel from
// another thread. Each waits on the statement's end (a condition), never on the machine's speed: the deadlines
// are the server's own.
#include <dbserver/statement_timeout.h>

#include "fixture.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Counts far past what any run could reach: only a stop ends it.
const char* const kEndless =
    "WITH c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n < 1000000000000) SELECT count(*) FROM c";

// A statement run on another thread, and the condition of its end.
class Runner {
public:
    Runner(dbserver::Session& s, std::string sql) : thread_([this, &s, sql] {
        dbserver::ServerError err;
        auto c = s.prepare(sql);
        bool ok = c->execute(err);
        std::lock_guard g(lock_);
        ok_ = ok, err_ = err, done_ = true;
        ended_.notify_all();
    }) {}
    ~Runner() { thread_.join(); }
    // Calls f until the statement has ended, waiting a little between calls for the end.
    template <class F>
    void repeatUntilEnded(F f) {
        std::unique_lock g(lock_);
        while (!done_) {
            g.unlock();
            f();
            g.lock();
            ended_.wait_for(g, std::chrono::milliseconds(20), [&] { return done_; });
        }
    }
    void waitEnded() {
        std::unique_lock g(lock_);
        ended_.wait(g, [&] { return done_; });
    }
    bool ok() const { return ok_; }
    const dbserver::ServerError& error() const { return err_; }

private:
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false, ok_ = false;
    dbserver::ServerError err_;
    std::thread thread_;
};

using InterruptTest = ServerFixture;

TEST_F(InterruptTest, TheTimeLimitStopsOneUsersStatementWhileAnothersRun) {
    dbserver::ServerError err;
    ASSERT_TRUE(server->setSetting("statement_time_limit", "1", err)) << err.text;
    auto scott = logon("SCOTT", "tiger");
    auto hr = logon("HR", "hr");
    ASSERT_TRUE(scott && hr);
    run(*hr, "CREATE TABLE notes (n NUMBER(10))");
    {
        Runner endless(*scott, kEndless);
        // the other user works on meanwhile, each statement well within the limit
        for (int i = 0; i < 5; ++i) run(*hr, "INSERT INTO notes VALUES (" + std::to_string(i) + ")");
        endless.waitEnded();
        ASSERT_FALSE(endless.ok());
        EXPECT_EQ(endless.error().code, 40) << endless.error().text;
        EXPECT_NE(endless.error().text.find("statement_time_limit 1 s"), std::string::npos) << endless.error().text;
    }
    EXPECT_EQ(rows(*hr, "SELECT count(*) FROM notes"), "5");
    EXPECT_EQ(rows(*scott, "SELECT 1 + 1 FROM dual"), "2");  // the stopped session goes on
}

TEST_F(InterruptTest, AClientsTimeOutStopsItsStatementAndZeroMeansNone) {
    auto scott = logon("SCOTT", "tiger");
    ASSERT_TRUE(scott);
    dbserver::setStatementTimeout(*scott, 1);
    EXPECT_EQ(rows(*scott, kEndless), "ERR 3156");
    EXPECT_EQ(rows(*scott, "SELECT 2 + 2 FROM dual"), "4");
    dbserver::setStatementTimeout(*scott, 0);
    EXPECT_EQ(rows(*scott, "WITH c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n < 200000) SELECT count(*) FROM c"),
              "200000");
}

TEST_F(InterruptTest, TheNearerOfTimeOutAndTimeLimitNamesTheStop) {
    dbserver::ServerError err;
    ASSERT_TRUE(server->setSetting("statement_time_limit", "1", err)) << err.text;
    auto scott = logon("SCOTT", "tiger");
    ASSERT_TRUE(scott);
    dbserver::setStatementTimeout(*scott, 30);
    EXPECT_EQ(rows(*scott, kEndless), "ERR 40");
    dbserver::setStatementTimeout(*scott, 1);
    EXPECT_EQ(rows(*scott, kEndless), "ERR 3156");
}

// A cancelled query inside a transaction leaves the transaction's earlier work in place, as the server's
// dialects do (a statement's failure undoes that statement alone).
TEST_F(InterruptTest, ACancelFromAnotherThreadStopsTheQueryAndKeepsTheTransaction) {
    auto scott = logon("SCOTT", "tiger");
    ASSERT_TRUE(scott);
    run(*scott, "CREATE TABLE t (n NUMBER(10))");
    run(*scott, "INSERT INTO t VALUES (7)");
    ASSERT_TRUE(scott->inTransaction());
    {
        Runner endless(*scott, kEndless);
        endless.repeatUntilEnded([&] { scott->interrupt(); });
        ASSERT_FALSE(endless.ok());
        EXPECT_EQ(endless.error().code, 1013) << endless.error().text;
    }
    EXPECT_TRUE(scott->inTransaction());
    dbserver::ServerError err;
    ASSERT_TRUE(scott->commit(err)) << err.text;
    auto hr = logon("SYSTEM", "manager");
    ASSERT_TRUE(hr);
    EXPECT_EQ(rows(*hr, "SELECT n FROM scott.t"), "7");
}

// A write stopped part-way is undone whole with its transaction: the engine gives back no statement alone then.
// Nothing is left half-written, and the session starts afresh.
TEST_F(InterruptTest, AStoppedWriteUndoesItsTransactionWhole) {
    auto scott = logon("SCOTT", "tiger");
    ASSERT_TRUE(scott);
    run(*scott, "CREATE TABLE t (n NUMBER(10))");
    dbserver::ServerError err;
    ASSERT_TRUE(scott->commit(err)) << err.text;
    run(*scott, "INSERT INTO t VALUES (7)");
    dbserver::setStatementTimeout(*scott, 1);
    auto c = scott->prepare("INSERT INTO t (n) WITH c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n < 1000000000000) "
                            "SELECT n FROM c");
    EXPECT_FALSE(c->execute(err));
    EXPECT_EQ(err.code, 3156) << err.text;
    EXPECT_FALSE(scott->inTransaction());
    EXPECT_EQ(rows(*scott, "SELECT count(*) FROM t"), "0");
    run(*scott, "INSERT INTO t VALUES (8)");
    ASSERT_TRUE(scott->commit(err)) << err.text;
    EXPECT_EQ(rows(*scott, "SELECT n FROM t"), "8");
}

TEST_F(InterruptTest, ACancelWithNothingRunningChangesNothing) {
    auto scott = logon("SCOTT", "tiger");
    ASSERT_TRUE(scott);
    scott->interrupt();
    EXPECT_EQ(rows(*scott, "WITH c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n < 100000) SELECT count(*) FROM c"),
              "100000");
}

// A client that resets its cancels sends one only while a call of its runs; a cancel that lands before the call
// reaches its statement must still stop that statement, and none may outlive the reset that ends the call.
TEST_F(InterruptTest, AClientThatResetsKeepsACancelForItsCallsStatementsUntilTheNextReset) {
    auto scott = logon("SCOTT", "tiger");
    ASSERT_TRUE(scott);
    const std::string counting =
        "WITH c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n < 100000) SELECT count(*) FROM c";
    dbserver::resetCancel(*scott);
    scott->interrupt();  // the call has begun, its statement not yet
    dbserver::ServerError err;
    auto c = scott->prepare(counting);
    EXPECT_FALSE(c->execute(err));
    EXPECT_EQ(err.code, 1013) << err.text;
    c = scott->prepare(counting);
    EXPECT_FALSE(c->execute(err)) << "a cancel holds for every statement of its call";
    dbserver::resetCancel(*scott);  // the call is over
    EXPECT_EQ(rows(*scott, counting), "100000");
    dbserver::resetCancel(*scott);  // a reset with no cancel changes nothing
    EXPECT_EQ(rows(*scott, counting), "100000");
}

// Every dialect names each stop in its own words and numbers.
TEST(InterruptDialects, EachDialectHasItsErrorForEachStop) {
    struct Case {
        const char* dialect;
        int timedOut, limit;
    };
    for (const Case& c : {Case{"oracle", 3156, 40}, Case{"sybase", 6002, 6003}, Case{"ingres", -33006, -33007},
                          Case{"sqlbase", 1506, 1507}, Case{"progress", 1481, 1482}}) {
        SCOPED_TRACE(c.dialect);
        char tmpl[] = "/tmp/dbserver-interrupt-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        std::string dir = std::string(tmpl) + "/srv";
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir, c.dialect, err)) << err.text;
        {
            auto server = dbserver::Server::open(dir, err);
            ASSERT_TRUE(server) << err.text;
            ASSERT_TRUE(server->addUser("U1", "secret", true, err)) << err.text;
            ASSERT_TRUE(server->setSetting("statement_time_limit", "1", err)) << err.text;
            auto s = server->logon("U1", "secret", err);
            ASSERT_TRUE(s) << err.text;
            auto cur = s->prepare(kEndless);
            EXPECT_FALSE(cur->execute(err));
            EXPECT_EQ(err.code, c.limit) << err.text;
            dbserver::setStatementTimeout(*s, 1);
            cur = s->prepare(kEndless);
            EXPECT_FALSE(cur->execute(err));
            EXPECT_EQ(err.code, c.timedOut) << err.text;
            dbserver::setStatementTimeout(*s, 0);
            {
                Runner endless(*s, kEndless);
                endless.repeatUntilEnded([&] { s->interrupt(); });
                EXPECT_EQ(endless.error().code, server->dialect().error(dbserver::ErrorKind::cancelled).code == 1423
                                                    ? 1480
                                                    : server->dialect().error(dbserver::ErrorKind::cancelled).code)
                    << endless.error().text;
            }
            cur = s->prepare("SELECT 6 * 7");
            EXPECT_TRUE(cur->execute(err)) << err.text;
            EXPECT_EQ(cur->column(0).i, 42);
        }
        std::error_code ec;
        std::filesystem::remove_all(tmpl, ec);
    }
}

}  // namespace

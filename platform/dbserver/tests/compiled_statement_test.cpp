// Compiled statements: each statement of a session keeps what its own compile decided (its rights, its refusal,
// what it drops) while other statements of the session compile and run between its executions; a statement
// prepared once runs again as often as it is executed and is checked again only when rights or schema moved, in
// an open transaction too; sessions compiling on several threads at once are each judged by their own statement;
// the dialects' state of one session is no other session's.
#include "fixture.h"

#include <dbserver/progress.h>

#include <string>
#include <thread>

namespace {

using dbserver::ServerError;
using dbserver::Session;

class CompiledStatementTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        if (HasFatalFailure()) return;
        scott = logon("SCOTT", "tiger");
        hr = logon("HR", "hr");
        ASSERT_TRUE(scott && hr);
        scott->setAutoCommit(true);
        hr->setAutoCommit(true);
        run(*scott, "create table pay (id integer, amount integer)");
        run(*scott, "insert into pay values (1, 100)");
        run(*scott, "insert into pay values (2, 200)");
    }
    bool refused(const ServerError& err) const {
        const dbserver::Dialect& d = server->dialect();
        return err.code == d.error(dbserver::ErrorKind::noPrivilege, "x").code ||
               err.code == d.mapEngineError(1, "no such table: x").code;
    }
    std::unique_ptr<Session> scott, hr;
};

// Statements compiled in turn on one session: a refused one stays refused with its own reason, a granted one runs,
// however they interleave; a grant reaches the refused one at its next execute.
TEST_F(CompiledStatementTest, InterleavedStatementsKeepTheirOwnVerdicts) {
    run(*scott, "grant select on pay to HR");
    auto read = hr->prepare("select amount from SCOTT.pay where id = :ID");
    auto write = hr->prepare("update SCOTT.pay set amount = 0");
    ServerError err;
    EXPECT_FALSE(write->execute(err));
    EXPECT_TRUE(refused(err)) << err.text;
    const std::string firstRefusal = err.text;
    for (int id : {1, 2, 1}) {
        ASSERT_TRUE(read->bind(1, dbserver::Value::ofInt(id), err)) << err.text;
        ASSERT_TRUE(read->execute(err) && read->fetch(err)) << err.text;
        EXPECT_EQ(read->column(0).i, id * 100);
        err = {};
        EXPECT_FALSE(write->execute(err));
        EXPECT_EQ(err.text, firstRefusal);
    }
    run(*scott, "grant update on pay to HR");
    EXPECT_TRUE(write->execute(err)) << err.text;
    EXPECT_EQ(write->rowCount(), 2);
    EXPECT_EQ(rows(*scott, "select amount from pay order by id"), "0|0");
}

// A statement prepared once runs with new values at each execute; a REVOKE committed by its owner reaches it in the
// user's open transaction, at its next execute; a grant brings it back.
TEST_F(CompiledStatementTest, APreparedStatementIsCheckedAgainOnlyWhenRightsMove) {
    run(*scott, "grant select, insert on pay to HR");
    hr->setAutoCommit(false);
    auto add = hr->prepare("insert into SCOTT.pay values (:ID, :AMOUNT)");
    ServerError err;
    for (int id = 10; id < 20; ++id) {
        ASSERT_TRUE(add->bind(1, dbserver::Value::ofInt(id), err) && add->bind(2, dbserver::Value::ofInt(id), err));
        ASSERT_TRUE(add->execute(err)) << err.text;
        EXPECT_EQ(add->rowCount(), 1);
    }
    ASSERT_TRUE(hr->inTransaction());
    run(*scott, "revoke insert on pay from HR");
    ASSERT_TRUE(add->bind(1, dbserver::Value::ofInt(20), err) && add->bind(2, dbserver::Value::ofInt(20), err));
    EXPECT_FALSE(add->execute(err));
    EXPECT_TRUE(refused(err)) << err.text;
    ASSERT_TRUE(hr->commit(err)) << err.text;
    EXPECT_EQ(rows(*scott, "select count(*) from pay where id >= 10"), "10");
    run(*scott, "grant insert on pay to HR");
    ASSERT_TRUE(add->bind(1, dbserver::Value::ofInt(20), err) && add->bind(2, dbserver::Value::ofInt(20), err));
    EXPECT_TRUE(add->execute(err)) << err.text;
    ASSERT_TRUE(hr->commit(err)) << err.text;
    EXPECT_EQ(rows(*scott, "select amount from pay where id = 20"), "20");
}

// A DROP compiled before other statements of the session still takes its table's grants along when it runs.
TEST_F(CompiledStatementTest, ADropCompiledEarlierTakesItsGrantsWhenItRuns) {
    run(*scott, "create table tmp (id integer)");
    run(*scott, "grant select on tmp to HR");
    auto drop = scott->prepare("drop table tmp");
    EXPECT_EQ(drop->parameterCount(), 0);  // compiled now, before the statements below
    EXPECT_EQ(rows(*scott, "select count(*) from pay"), "2");
    EXPECT_EQ(rows(*hr, "select count(*) from SCOTT.tmp"), "0");
    ServerError err;
    ASSERT_TRUE(drop->execute(err, true)) << err.text;
    run(*scott, "create table tmp (id integer)");
    err = {};
    EXPECT_FALSE(hr->run("select count(*) from SCOTT.tmp", err));
    EXPECT_TRUE(refused(err)) << err.text;
}

// The largest schema object holds however a definition opens: after blanks, a comment or a line comment, in any
// case of its first word; a statement of another kind is never taken for one.
TEST_F(CompiledStatementTest, TheLargestSchemaObjectHoldsHoweverADefinitionOpens) {
    ServerError err;
    ASSERT_TRUE(server->setSetting("schema_object_limit_kb", "1", err)) << err.text;
    const std::string big = "'" + std::string(1100, 'y') + "'";
    for (std::string opening : {"CREATE", "  \n\tcreate", "/* a view */ CREATE", "-- a view\nCreate"}) {
        EXPECT_FALSE(scott->run(opening + " VIEW v AS SELECT " + big + " AS c FROM dual", err)) << opening;
        EXPECT_NE(err.text.find("largest schema object"), std::string::npos) << opening << ": " << err.text;
    }
    EXPECT_EQ(rows(*scott, "SELECT count(*) FROM all_views WHERE owner = 'SCOTT'"), "0");
    EXPECT_EQ(rows(*scott, "SELECT length(" + big + ") FROM dual"), "1100");
    run(*scott, "/* a row */ INSERT INTO pay VALUES (3, length(" + big + "))");
    EXPECT_EQ(rows(*scott, "SELECT amount FROM pay WHERE id = 3"), "1100");
}

// Two sessions compile statements on two threads at once: the engine's authorizer judges each statement by that
// statement's own rights and records its refusal there, never the other thread's (HR holds no grant on SCOTT's
// table, SCOTT owns it).
TEST_F(CompiledStatementTest, SessionsCompilingOnTwoThreadsAreJudgedApart) {
    constexpr int kRounds = 200;
    int scottRead = 0, hrRefused = 0;
    std::string scottError, hrAnswer;
    std::thread owner([&] {
        for (int i = 0; i < kRounds; ++i) {
            ServerError err;
            auto c = scott->prepare("select amount from pay where id = " + std::to_string(i % 2 + 1));
            if (c->execute(err) && c->fetch(err) && c->column(0).i == (i % 2 + 1) * 100) ++scottRead;
            else if (scottError.empty()) scottError = err.text;
        }
    });
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            ServerError err;
            auto c = hr->prepare("select amount from SCOTT.pay where id = " + std::to_string(i % 2 + 1));
            if (!c->execute(err) && refused(err)) ++hrRefused;
            else if (hrAnswer.empty()) hrAnswer = err ? err.text : "read " + c->column(0).asText();
        }
    });
    owner.join();
    other.join();
    EXPECT_EQ(scottRead, kRounds) << scottError;
    EXPECT_EQ(hrRefused, kRounds) << hrAnswer;
}

// The transaction's own statements (begin, commit, rollback) are compiled once per session and kept: they still do
// their work after the engine has set aside every compiled statement of the connection (an owner attached between
// transactions does so), and a rollback undoes what it must.
TEST_F(CompiledStatementTest, TheTransactionStatementsKeptByTheSessionOutliveAnAttach) {
    run(*scott, "grant select on pay to HR");
    run(*hr, "create table mine (n integer)");
    hr->setAutoCommit(false);
    auto add = hr->prepare("insert into mine values (:N)");
    ServerError err;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(add->bind(1, dbserver::Value::ofInt(round), err)) << err.text;
        ASSERT_TRUE(add->execute(err)) << err.text;
        ASSERT_TRUE(hr->inTransaction());
        ASSERT_TRUE(hr->rollback(err)) << err.text;
        EXPECT_FALSE(hr->inTransaction());
        EXPECT_EQ(rows(*hr, "select count(*) from mine"), "0") << round;
        // SCOTT's schema is attached with its file only now, between transactions
        EXPECT_EQ(rows(*hr, "select count(*) from SCOTT.pay"), "2") << round;
        ASSERT_TRUE(hr->commit(err)) << err.text;
    }
    ASSERT_TRUE(add->bind(1, dbserver::Value::ofInt(7), err) && add->execute(err)) << err.text;
    ASSERT_TRUE(hr->commit(err)) << err.text;
    EXPECT_EQ(rows(*logon("SYSTEM", "manager"), "select n from HR.mine"), "7");
}

// The dialect's state of a session (here PROGRESS's primary database) is that session's own, and ends with it.
TEST(DialectState, EachSessionKeepsItsOwn) {
    char tmpl[] = "/tmp/dbserver-state-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    ServerError err;
    ASSERT_TRUE(dbserver::Server::create(dir, "progress", err)) << err.text;
    {
        auto server = dbserver::Server::open(dir, err);
        ASSERT_TRUE(server) << err.text;
        ASSERT_TRUE(server->addUser("alice", "a", false, err) && server->addUser("bob", "b", false, err));
        auto a = server->logon("alice", "a", err);
        auto b = server->logon("bob", "b", err);
        ASSERT_TRUE(a && b) << err.text;
        dbserver::progress::setPrimaryDatabase(*a, "alice");
        EXPECT_EQ(dbserver::progress::primaryDatabase(*a), "ALICE");
        EXPECT_EQ(dbserver::progress::primaryDatabase(*b), "");
        dbserver::progress::setPrimaryDatabase(*b, "bob");
        EXPECT_EQ(dbserver::progress::primaryDatabase(*a), "ALICE");
        a.reset();
        auto again = server->logon("alice", "a", err);
        ASSERT_TRUE(again) << err.text;
        EXPECT_EQ(dbserver::progress::primaryDatabase(*again), "");
        EXPECT_EQ(dbserver::progress::primaryDatabase(*b), "BOB");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

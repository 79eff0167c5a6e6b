// Statement shapes: a session that has seen a text's shape twice runs the next text of that shape on the statement
// it kept, its literals bound. Every text gives what a session that never saw its shape gives (rows, their kinds,
// column names, row counts, errors); a literal whose place gives it meaning stays in the shape; the kept statement
// is compiled again after a REVOKE or a DDL, and follows the session's state (SET ROWCOUNT, the database in use).
#include <dbserver/dbserver.h>
#include <dbserver/sybase.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using dbserver::ServerError;
using dbserver::Session;
using dbserver::Value;

// What a statement came to, all of it as text: error, or column names, rows with each value's kind, row count.
std::string outcome(Session& s, const std::string& sql, std::string* engineText = nullptr) {
    ServerError err;
    auto c = s.prepare(sql);
    if (engineText) *engineText = c->engineText();
    std::string out;
    if (!c->execute(err)) return "ERR " + std::to_string(err.code) + " " + err.text;
    for (int k = 0; k < c->columnCount(); ++k) out += c->columnName(k) + ",";
    while (c->isQuery() && c->fetch(err)) {
        out += "\n";
        for (int k = 0; k < c->columnCount(); ++k) {
            Value v = c->column(k);
            out += std::to_string(v.kind) + ":" + (v.isNull() ? "NULL" : v.asText()) + "|";
        }
    }
    if (err) return out + "\nERR " + std::to_string(err.code) + " " + err.text;
    return out + "\nrows " + std::to_string(c->rowCount());
}

class StatementShapesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dbserver-shapes-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir, "sybase", err)) << err.text;
        server = dbserver::Server::open(dir, err);
        ASSERT_TRUE(server) << err.text;
        ASSERT_TRUE(server->addUser("alice", "pw1", false, err)) << err.text;
        ASSERT_TRUE(server->addUser("bob", "pw2", false, err)) << err.text;
        alice = logon("alice", "pw1");
        ASSERT_TRUE(alice);
        alice->setAutoCommit(true);
        run(*alice, "create table t (id int primary key, name varchar(20) null, amount numeric(10,2) null)");
        run(*alice, "insert into t values (1, 'ab', 1.5)");
        run(*alice, "insert into t values (2, 'it''s', 2.25)");
        run(*alice, "insert into t values (3, 'x?y', NULL)");
    }
    void TearDown() override {
        alice.reset();
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::unique_ptr<Session> logon(const char* user, const char* pwd) {
        ServerError err;
        auto s = server->logon(user, pwd, err);
        EXPECT_TRUE(s) << err.text;
        return s;
    }
    static void run(Session& s, const std::string& sql) {
        ServerError err;
        ASSERT_TRUE(s.run(sql, err)) << sql << ": " << err.text;
    }
    // Runs a text in a transaction that is then undone, on a session that has seen its shape twice (the siblings,
    // each also undone) and on one that never saw it: both must come to the same. Gives whether the first ran it
    // on a kept statement (its engine text has the shape's parameters). The second runs on a thread of its own,
    // which has read no text before: it reads this one in full rather than against the shape read last.
    bool sameBothWays(const std::string& sql, const std::vector<std::string>& siblings) {
        auto fresh = logon("alice", "pw1");
        auto warm = logon("alice", "pw1");
        ServerError err;
        for (const std::string& s : siblings) {
            outcome(*warm, s);
            EXPECT_TRUE(warm->rollback(err)) << err.text;
        }
        std::string engine;
        std::string cached = outcome(*warm, sql, &engine);
        EXPECT_TRUE(warm->rollback(err)) << err.text;
        std::string uncached;
        std::thread([&] { uncached = outcome(*fresh, sql); }).join();
        EXPECT_TRUE(fresh->rollback(err)) << err.text;
        EXPECT_EQ(cached, uncached) << sql;
        return engine.find("?1") != std::string::npos;
    }

    std::string dir;
    std::shared_ptr<dbserver::Server> server;
    std::unique_ptr<Session> alice;
};

struct ShapeCase {
    const char* sql;
    const char* sibling1;
    const char* sibling2;
    bool kept;  // run on a kept statement
};

// Texts run both ways: results, kinds, column names, row counts and errors are equal; literals whose place gives
// them meaning (a result list, BY ordinals, a type's size, an empty text, a number that is no plain integer) stay
// in the shape.
const ShapeCase kCases[] = {
    {"select name from t where id = 2", "select name from t where id = 1", "select name from t where id = 3", true},
    {"select name, amount from t where name = 'it''s'", "select name, amount from t where name = 'ab'",
     "select name, amount from t where name = 'zz'", true},
    {"select id from t where name = 'x?y'", "select id from t where name = 'a'", "select id from t where name = 'b'",
     true},
    {"insert into t (id, name) values (7, 'é''\"')", "insert into t (id, name) values (8, 'q')",
     "insert into t (id, name) values (9, 'r')", true},
    {"insert into t (id, name) values (1, 'dup')", "insert into t (id, name) values (8, 'q')",
     "insert into t (id, name) values (9, 'r')", true},
    {"update t set name = 'zz' where id = 1", "update t set name = 'a' where id = 2",
     "update t set name = 'b' where id = 3", true},
    {"delete from t where id = 99", "delete from t where id = 1", "delete from t where id = 2", true},
    {"select id from t where id = 9223372036854775807", "select id from t where id = 1",
     "select id from t where id = 2", true},
    {"select id from t where id = 9223372036854775808", "select id from t where id = 9223372036854775809",
     "select id from t where id = 9223372036854775810", false},
    {"select id from t where name = 12", "select id from t where name = 13", "select id from t where name = 14",
     true},
    {"select 5, name from t where id = 1", "select 5, name from t where id = 2", "select 5, name from t where id = 3",
     true},
    {"select 6, name from t where id = 1", "select 5, name from t where id = 2", "select 5, name from t where id = 3",
     false},
    {"select name, id from t order by 2", "select name, id from t order by 1", "select name, id from t order by 1",
     false},
    {"select id from t where id > 1 order by 1 desc", "select id from t where id > 0 order by 1 desc",
     "select id from t where id > 2 order by 1 desc", true},
    {"select id from t where name = ''", "select id from t where name = ''", "select id from t where name = ''",
     false},
    {"select id from t where amount = 2.25", "select id from t where amount = 1.5",
     "select id from t where amount = 1.75", false},
    {"select id from t where convert(varchar(1), name) = 'a'", "select id from t where convert(varchar(2), name) = 'a'",
     "select id from t where convert(varchar(1), name) = 'b'", false},
    {"select count(*) from t where name like 'a%' or id in (2, 3)",
     "select count(*) from t where name like 'b%' or id in (1, 3)",
     "select count(*) from t where name like 'x%' or id in (1, 2)", false},
    {"select name + 'x' from t where id = 1", "select name + 'x' from t where id = 2",
     "select name + 'x' from t where id = 3", true},
    {"select id from t where name = 'ab' + 'c'", "select id from t where name = 'a' + 'c'",
     "select id from t where name = 'b' + 'c'", true},
    {"select id from t where id = 1 -- 5", "select id from t where id = 2 -- 5", "select id from t where id = 3 -- 5",
     true},
    {"select nosuch from t where id = 1", "select nosuch from t where id = 2", "select nosuch from t where id = 3",
     false},
    // a text read against the shape of the texts before it: what stands where they had a taken literal is not
    // always one (a number with a dot or an exponent, an empty text), or the text goes on, or stops, elsewhere
    {"select name from t where id = -2", "select name from t where id = -1", "select name from t where id = -3", true},
    {"select name from t where id = 2.0", "select name from t where id = 1", "select name from t where id = 3", false},
    {"select name from t where id = 2e0", "select name from t where id = 1", "select name from t where id = 3", false},
    {"select name from t where id = 2x", "select name from t where id = 1", "select name from t where id = 3", false},
    {"select id from t where name = ''", "select id from t where name = 'a'", "select id from t where name = 'b'",
     false},
    {"select id from t where name = 'ab'", "select id from t where name = 'a'", "select id from t where name = 'b'",
     true},
    {"select id from t where name = 'ab' or id = 3", "select id from t where name = 'a'",
     "select id from t where name = 'b'", false},
    {"select id from t where name = 'it''s' or id = 3", "select id from t where name = 'a' or id = 2",
     "select id from t where name = 'b' or id = 1", true},
    {"select id from t where name = 'it'", "select id from t where name = 'it''s' or id = 3",
     "select id from t where name = 'b' or id = 1", false},
    {"select id from t where id = 1 or name = 'ab' -- 'x'", "select id from t where id = 2 or name = 'q' -- 'x'",
     "select id from t where id = 3 or name = 'r' -- 'x'", true},
    {"select id from t where id = 1 or name = 'ab' -- 'y'", "select id from t where id = 2 or name = 'q' -- 'x'",
     "select id from t where id = 3 or name = 'r' -- 'x'", false},
};

TEST_F(StatementShapesTest, EveryTextGivesWhatAnUnseenShapeGives) {
    for (const ShapeCase& c : kCases) {
        bool kept = sameBothWays(c.sql, {c.sibling1, c.sibling2});
        // A case marked kept must really run on the kept statement; the others may or may not (the rewrite decides).
        std::string sql = c.sql;
        bool meaningful = sql.find("order by 2") != std::string::npos || sql.find("select 6") != std::string::npos;
        if (c.kept) {
            EXPECT_TRUE(kept) << sql;
        } else if (meaningful) {
            EXPECT_FALSE(kept) << sql;
        }
    }
}

// A kept statement's literals are not parameters of the text: it has none to bind.
TEST_F(StatementShapesTest, AKeptStatementHasNoParametersOfItsOwn) {
    for (int id : {1, 2}) outcome(*alice, "select name from t where id = " + std::to_string(id));
    auto c = alice->prepare("select name from t where id = 3");
    ServerError err;
    ASSERT_TRUE(c->compile(err)) << err.text;
    ASSERT_NE(c->engineText().find("?1"), std::string::npos);
    EXPECT_EQ(c->parameterCount(), 0);
    EXPECT_FALSE(c->bind(1, Value::ofInt(1), err));
    ASSERT_TRUE(c->execute(err) && c->fetch(err)) << err.text;
    EXPECT_EQ(c->column(0).asText(), "x?y");
    // The same shape while that cursor has the kept statement: compiled apart, its own value.
    EXPECT_EQ(outcome(*alice, "select name from t where id = 1"), "name,\n3:ab|\nrows 1");
    ASSERT_TRUE(c->execute(err) && c->fetch(err)) << err.text;
    EXPECT_EQ(c->column(0).asText(), "x?y");
}

// A REVOKE committed by the owner reaches the next text of a kept shape, with the error of a text never seen; a
// grant brings it back.
TEST_F(StatementShapesTest, AKeptStatementIsCheckedAgainAfterARevoke) {
    run(*alice, "grant select on t to bob");
    auto bob = logon("bob", "pw2");
    bob->setAutoCommit(true);
    for (int id : {1, 2, 3}) EXPECT_EQ(outcome(*bob, "select id from alice..t where id = " + std::to_string(id)),
                                       "id,\n1:" + std::to_string(id) + "|\nrows 1");
    run(*alice, "revoke select on t from bob");
    auto fresh = logon("bob", "pw2");
    std::string refused = outcome(*fresh, "select id from alice..t where id = 1");
    ASSERT_EQ(refused.rfind("ERR ", 0), 0u) << refused;
    EXPECT_EQ(outcome(*bob, "select id from alice..t where id = 1"), refused);
    run(*alice, "grant select on t to bob");
    EXPECT_EQ(outcome(*bob, "select id from alice..t where id = 2"), "id,\n1:2|\nrows 1");
}

// A table dropped and made again with other columns by another session: the next text of a kept shape reads the
// new table.
TEST_F(StatementShapesTest, AKeptStatementFollowsADefinition) {
    for (int id : {1, 2, 3}) outcome(*alice, "select * from t where id = " + std::to_string(id));
    auto other = logon("alice", "pw1");
    other->setAutoCommit(true);
    run(*other, "drop table t");
    run(*other, "create table t (id int, extra varchar(5), more int)");
    run(*other, "insert into t values (1, 'new', 7)");
    EXPECT_EQ(outcome(*alice, "select * from t where id = 1"), "id,extra,more,\n1:1|3:new|1:7|\nrows 1");
    // "+" joins the character columns it was rewritten for; made numbers, the next text adds them.
    run(*alice, "create table j (id int, a varchar(5), b varchar(5))");
    run(*alice, "insert into j values (1, '1', '2')");
    for (int n : {12, 13}) outcome(*alice, "select id from j where a + b = " + std::to_string(n));
    run(*other, "drop table j");
    run(*other, "create table j (id int, a int, b int)");
    run(*other, "insert into j values (1, 1, 2)");
    EXPECT_EQ(outcome(*alice, "select id from j where a + b = 3"), "id,\n1:1|\nrows 1");
}

// SET ROWCOUNT and the database in use change what a text of a kept shape does, as they do for a new text.
TEST_F(StatementShapesTest, AKeptStatementFollowsTheSessionsState) {
    for (int id : {0, 1}) outcome(*alice, "select id from t where id > " + std::to_string(id));
    run(*alice, "set rowcount 1");
    EXPECT_EQ(outcome(*alice, "select id from t where id > 0"), "id,\n1:1|\nrows 1");
    run(*alice, "set rowcount 0");
    EXPECT_EQ(outcome(*alice, "select id from t where id > 1"), "id,\n1:2|\n1:3|\nrows 2");
    // In another database (bob's, where alice holds a grant) a text of the kept shape gives what it gives a session
    // that never saw the shape there, and back in her own what it gave before.
    auto bob = logon("bob", "pw2");
    bob->setAutoCommit(true);
    run(*bob, "create table t (id int)");
    run(*bob, "insert into t values (40)");
    run(*bob, "grant select on t to alice");
    auto fresh = logon("alice", "pw1");
    fresh->setAutoCommit(true);
    ServerError err;
    ASSERT_TRUE(dbserver::sybase::useDatabase(*alice, "bob", err)) << err.text;
    ASSERT_TRUE(dbserver::sybase::useDatabase(*fresh, "bob", err)) << err.text;
    EXPECT_EQ(outcome(*alice, "select id, db_name() from t where id > 1"),
              outcome(*fresh, "select id, db_name() from t where id > 1"));
    EXPECT_EQ(outcome(*alice, "select id from t where id > 1"), outcome(*fresh, "select id from t where id > 1"));
    ASSERT_TRUE(dbserver::sybase::useDatabase(*alice, "alice", err)) << err.text;
    EXPECT_EQ(outcome(*alice, "select id from t where id > 2"), "id,\n1:3|\nrows 1");
}

}  // namespace

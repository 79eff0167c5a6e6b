// Every place the server reads a statement's text before the engine does (the nesting guard, the split into
// statements, the first top-level FROM, the owners a statement names, the authorizer's words, GRANT and REVOKE)
// reads it with the dialects' tokenizer: doubled quotes, quoted and bracketed names and comments one way. Each
// case below is read by one of them; the hostile ones are where a quote inside a comment used to hide what
// followed it from a hand-written scanner.
#include "dialect_fixture.h"

#include <string>
#include <vector>

namespace {

using dbserver::ServerError;

class StatementReading : public DialectFixture {
protected:
    void SetUp() override { Open("oracle", {{"ALICE", "pw1", false}, {"BOB", "pw2", false}}); }

    std::unique_ptr<dbserver::Session> logon(const std::string& user, const std::string& password) {
        ServerError err;
        auto s = server->logon(user, password, err);
        EXPECT_TRUE(s) << err.text;
        if (s) s->setAutoCommit(true);
        return s;
    }
    // The error code of a statement that fails, 0 when it runs.
    int failure(dbserver::Session& s, const std::string& sql) {
        ServerError err;
        return s.run(sql, err) ? 0 : err.code;
    }
    // The first column of every row of engine SQL a client runs for its user, joined by "|"; or "ERR <code>".
    std::string userRows(dbserver::Session& s, const std::string& sql) {
        ServerError err;
        std::string out;
        if (!s.userQuery(sql, {}, [&](const std::vector<dbserver::Value>& r) {
                out += (out.empty() ? "" : "|") + r[0].asText();
            }, err))
            return "ERR " + std::to_string(err.code);
        return out;
    }
};

std::string repeated(const char* s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The nesting guard reads parentheses as the dialects do: none in a comment counts, and a quote in a comment hides
// none that follow it.
TEST_F(StatementReading, TheNestingGuardReadsCommentsAsTheDialectsDo) {
    const std::string deep = repeated("(", 400) + "1" + repeated(")", 400);
    const int tooComplex = failure(*session, "SELECT " + deep + " FROM dual");
    ASSERT_NE(tooComplex, 0);
    struct Case {
        const char* why;
        std::string sql;
        int code;
    };
    const Case cases[] = {
        {"a quote in a line comment", "SELECT 1 FROM dual -- it's\nWHERE 1 = " + deep + " -- '", tooComplex},
        {"a quote in a block comment", "SELECT /* it's */ " + deep + " /* ' */ FROM dual", tooComplex},
        {"a double quote in a comment", "SELECT 1 /* \" */ FROM dual WHERE 1 = " + deep + " -- \"", tooComplex},
        {"parentheses in a comment", "SELECT 1 /* " + repeated("(", 400) + " */ FROM dual", 0},
        {"parentheses in a string with doubled quotes", "SELECT 'it''s " + repeated("(", 400) + "' FROM dual", 0},
        {"parentheses in a quoted name", "SELECT 1 AS \"a\"\"" + repeated("(", 300) + "\" FROM dual", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(*session, c.sql), c.code) << c.why;
}

// One statement the dialect writes as several of the engine's runs whole when the user wrote one; a ";" in a
// comment or a string is no second statement, and a real second statement is refused.
TEST_F(StatementReading, OneStatementOfSeveralStepsIsToldFromTwo) {
    run("CREATE TABLE t (id NUMBER)");
    EXPECT_EQ(failure(*session, "ALTER TABLE t ADD (a NUMBER, b NUMBER) -- two of them; both"), 0);
    EXPECT_EQ(failure(*session, "ALTER TABLE t ADD (c VARCHAR2(9) DEFAULT 'x;''y', d NUMBER) /* it's; */"), 0);
    EXPECT_NE(failure(*session, "ALTER TABLE t ADD (e NUMBER, f NUMBER); DROP TABLE t"), 0);
    run("INSERT INTO t (id, a, b, d) VALUES (1, 2, 3, 4)");
    EXPECT_EQ(rows("SELECT id, a, b, c, d FROM t"), "1,2,3,x;'y,4");
}

// A query of one table with a large-object column carries the table's row id for writing the object back: the
// statement's own FROM is found past a quoted name that holds "FROM" and a doubled quote.
TEST_F(StatementReading, TheRowIdFollowsTheStatementsOwnFrom) {
    run("CREATE TABLE docs (\"a\"\"FROM\" NUMBER, body CLOB)");
    run("INSERT INTO docs VALUES (7, 'text')");
    ServerError err;
    auto c = session->prepare("SELECT \"a\"\"FROM\", body FROM docs WHERE body <> 'FROM x'");
    ASSERT_TRUE(c->execute(err) && c->fetch(err)) << err.text;
    EXPECT_EQ(c->columnCount(), 2);
    EXPECT_EQ(c->column(0).asText(), "7");
    EXPECT_EQ(c->column(1).asText(), "text");
    EXPECT_NE(c->currentRowId(), 0);
}

// GRANT and REVOKE are read with the same tokenizer: a doubled quote in a name, a comment, a name of any letters.
TEST_F(StatementReading, GrantsReadNamesAndCommentsAsEveryStatementDoes) {
    run("CREATE TABLE \"x\"\"y\" (n NUMBER)");
    run("INSERT INTO \"x\"\"y\" VALUES (1)");
    run("CREATE TABLE \"tablé\" (n NUMBER)");
    run("INSERT INTO \"tablé\" VALUES (2)");
    run("CREATE TABLE plain (n NUMBER)");
    run("INSERT INTO plain VALUES (3)");
    run("GRANT SELECT ON \"x\"\"y\" TO BOB");
    run("GRANT SELECT ON \"tablé\" TO BOB");
    run("GRANT /* it's all: */ SELECT ON plain -- to whom?\n TO BOB");
    auto bob = logon("BOB", "pw2");
    ASSERT_TRUE(bob);
    EXPECT_EQ(failure(*bob, "SELECT n FROM ALICE.\"x\"\"y\""), 0);
    EXPECT_EQ(failure(*bob, "SELECT n FROM ALICE.\"tablé\""), 0);
    EXPECT_EQ(failure(*bob, "SELECT n FROM ALICE.plain"), 0);
    run("REVOKE SELECT ON \"x\"\"y\" /* from him */ FROM BOB");
    EXPECT_NE(failure(*bob, "SELECT n FROM ALICE.\"x\"\"y\""), 0);
    // a rename is read by the authorizer's words: the grant follows the doubled-quote name to its new one
    run("ALTER TABLE \"tablé\" RENAME TO \"é\"\"2\"");
    EXPECT_EQ(failure(*bob, "SELECT n FROM ALICE.\"é\"\"2\""), 0);
}

// Engine SQL a client runs for its user names an owner the session has not attached yet: found past a quote in a
// comment, through a quoted or bracketed name, and never in a string or a comment.
TEST_F(StatementReading, AnOwnerIsFoundWhereverTheEngineReadsIt) {
    constexpr int kOwners = 12;  // more than the engine attaches at logon
    ServerError err;
    std::vector<std::string> owners;
    for (int i = 0; i < kOwners; ++i) {
        std::string n = "U" + std::to_string(i);
        ASSERT_TRUE(server->addUser(n, "pw", false, err)) << err.text;
        auto s = logon(n, "pw");
        ASSERT_TRUE(s);
        ASSERT_EQ(failure(*s, "CREATE TABLE box (n NUMBER)"), 0);
        ASSERT_EQ(failure(*s, "INSERT INTO box VALUES (" + std::to_string(i) + ")"), 0);
        ASSERT_EQ(failure(*s, "GRANT SELECT ON box TO BOB"), 0);
        owners.push_back(n);
    }
    const char* forms[] = {
        "SELECT n FROM %.box",
        "SELECT n /* it's */ FROM %.box -- '",
        "SELECT n -- a \"quote\n FROM \"%\".box",
        "SELECT n FROM [%].box WHERE 'a''b' <> '%.box'",
        "SELECT n FROM `%`.box /* %.nothing */",
    };
    for (const char* form : forms) {
        auto bob = logon("BOB", "pw2");  // a new session: every owner past the first few is attached on demand
        ASSERT_TRUE(bob);
        for (int i = 0; i < kOwners; ++i) {
            std::string sql = form;
            for (std::size_t at = sql.find('%'); at != std::string::npos; at = sql.find('%', at + owners[i].size()))
                sql.replace(at, 1, owners[i]);
            EXPECT_EQ(userRows(*bob, sql), std::to_string(i)) << sql;
        }
    }
}

}  // namespace

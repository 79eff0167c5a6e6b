// The statement owner: whatever way a scope ends, the connection is left with no statement of the owner's, so it
// closes at once (sqlite3_close refuses a connection that still has one).
#include <sqlitekit/statement.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

using zv::sqlitekit::Statement;

class StatementTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
    void TearDown() override {
        if (db_) {
            EXPECT_EQ(sqlite3_close(db_), SQLITE_OK) << "a statement outlived its owner";
        }
    }
    int statements() const {
        int n = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s)) ++n;
        return n;
    }
    sqlite3* db_ = nullptr;
};

TEST_F(StatementTest, EveryWayOutOfAScopeFinalizes) {
    {
        Statement s;
        ASSERT_EQ(s.prepare(db_, "SELECT 1"), SQLITE_OK);
        EXPECT_EQ(statements(), 1);
    }
    EXPECT_EQ(statements(), 0);
    try {
        Statement s;
        ASSERT_EQ(s.prepare(db_, "SELECT 2"), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(s.get()), SQLITE_ROW);  // a statement in the middle of its rows
        throw std::runtime_error("a row callback failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(statements(), 0);
}

TEST_F(StatementTest, PreparingAgainMovingAndFinalizingLeaveOneStatementAtMost) {
    Statement a;
    ASSERT_EQ(a.prepare(db_, "SELECT 1"), SQLITE_OK);
    ASSERT_EQ(a.prepare(db_, "SELECT 2"), SQLITE_OK);
    EXPECT_EQ(statements(), 1);
    ASSERT_EQ(sqlite3_step(a.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(a.get(), 0), 2);

    Statement b;
    ASSERT_EQ(b.prepare(db_, "SELECT 3"), SQLITE_OK);
    b = std::move(a);  // b's own statement goes; a's is b's now
    EXPECT_FALSE(a);
    EXPECT_EQ(statements(), 1);
    EXPECT_EQ(sqlite3_column_int(b.get(), 0), 2);

    Statement c(std::move(b));
    EXPECT_FALSE(b);
    EXPECT_EQ(c.finalize(), SQLITE_OK);
    EXPECT_FALSE(c);
    EXPECT_EQ(statements(), 0);
}

TEST_F(StatementTest, AFailedOrEmptyCompileHoldsNothing) {
    Statement s;
    ASSERT_EQ(s.prepare(db_, "SELECT 1"), SQLITE_OK);
    EXPECT_EQ(s.prepare(db_, "SELEC 1"), SQLITE_ERROR);
    EXPECT_FALSE(s);
    EXPECT_EQ(statements(), 0);
    EXPECT_EQ(s.prepare(db_, "  -- nothing but a comment"), SQLITE_OK);
    EXPECT_FALSE(s);
}

TEST_F(StatementTest, TheTailAndALastFailureComeBack) {
    Statement s;
    const std::string text = "SELECT 1; SELECT 2";
    const char* tail = nullptr;
    ASSERT_EQ(s.prepare(db_, text, 0, &tail), SQLITE_OK);
    EXPECT_EQ(std::string(tail), " SELECT 2");
    // A text that is not terminated after its end: only its own bytes are read.
    const std::string longer = "SELECT 5 garbage";
    ASSERT_EQ(s.prepare(db_, std::string_view(longer).substr(0, 8)), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s.get(), 0), 5);

    ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t(x UNIQUE); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(s.prepare(db_, "INSERT INTO t VALUES (1)"), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(s.get()) & 0xFF, SQLITE_CONSTRAINT);
    EXPECT_EQ(s.finalize() & 0xFF, SQLITE_CONSTRAINT);
}

}  // namespace

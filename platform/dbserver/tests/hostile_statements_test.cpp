// Statements a user can make very long on purpose, on every dialect. The server is shared by users who do not
// trust each other, and a statement time limit stops only the engine, never a dialect's rewrite: reading and
// rewriting a statement must cost in proportion to its length. Each statement here is long enough that work
// growing with the square of its length would not end within the suite's time-out, and each asserts the
// statement's answer.
#include "dialect_fixture.h"

#include <string>

namespace {

// head, then item n times with sep between them, then tail.
std::string repeated(const std::string& head, const std::string& item, const std::string& sep,
                     const std::string& tail, int n) {
    std::string s = head;
    for (int i = 0; i < n; ++i) {
        if (i) s += sep;
        s += item;
    }
    return s + tail;
}

class HostileStatements : public DialectFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        Open(GetParam(), {{"ALICE", "pw1", true}});
        run("CREATE TABLE t (a INTEGER, b VARCHAR(20))");
        run("INSERT INTO t VALUES (1, 'x')");
    }
};

// A run of comments and blanks between two tokens is read as one blank, however many comments it holds.
TEST_P(HostileStatements, ARunOfManyCommentsIsOneBlank) {
    EXPECT_EQ(rows(repeated("SELECT a ", "/* c */ -- x\n", " ", " FROM t", 200000)), "1");
    EXPECT_EQ(rows(repeated("SELECT a FROM t WHERE b = ", "/**/", "", "'x'", 200000)), "1");
}

// Many items in the select list, each naming the same column, over a long WHERE clause: a column's type is
// found once, not once per item.
TEST_P(HostileStatements, ManyItemsNamingOneColumn) {
    const std::string where = repeated(" FROM t WHERE a IN (", "1", ", ", ")", 20000);
    std::string expected = repeated("", "1", ",", "", 2000);
    EXPECT_EQ(rows(repeated("SELECT ", "a", ", ", where, 2000)), expected);
    EXPECT_EQ(rows(repeated("SELECT ", "coalesce(a, 0)", ", ", where, 2000)), expected);
}

// Many rows in one INSERT, each a decimal literal bound for an exact column: each value is marked once, not
// looked up among all the others at every token.
TEST_P(HostileStatements, ManyRowsOfDecimalsInOneInsert) {
    run("CREATE TABLE d (n DECIMAL(10,2))");
    run(repeated("INSERT INTO d VALUES ", "(1.25)", ", ", "", 50000));
    EXPECT_EQ(rows("SELECT count(*) FROM d WHERE n = 1.25"), "50000");
}

INSTANTIATE_TEST_SUITE_P(Dialects, HostileStatements,
                         ::testing::Values("oracle", "sybase", "ingres", "sqlbase", "progress"));

}  // namespace

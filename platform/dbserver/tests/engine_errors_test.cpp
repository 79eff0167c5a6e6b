// Each dialect answers a failed statement with its database's own number and words, naming the user's objects as
// the user wrote them: never the engine's sentence ("UNIQUE constraint failed: ...", "near ...: syntax error")
// nor the engine's own tables. One table of cases per dialect, the same failures on each.
#include <dbserver/dbserver.h>

#include "dialect_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using dbserver::ServerError;
using dbserver::Session;

// One failure a dialect must answer. The code is compared exactly with err.code. The words are
// searched for as a substring of err.text, so a case may hold only part of the message: "no column
// named" on oracle checks just "ORA-00904".
struct Case {
    const char* kind;   // what fails
    const char* sql;    // the statement, run by the table's owner (or by `other`, see below)
    int code;           // the dialect's number
    const char* words;  // words its text holds
};

// One parameter of EngineErrors, one per dialect. SetUp adds the owner with "pw1" and the other
// user with "pw2", neither of them a DBA.
struct DialectCases {
    const char* dialect;
    // Runs every kSetup statement and the grant, so the unqualified isq in each case resolves to
    // this user's table.
    const char* owner;  // owns the tables
    // Gets SELECT on isq and nothing more, which is what makes dropRefused and deleteRefused fail
    // on privilege.
    const char* other;  // may read them (granted SELECT), nothing else
    // Written in the dialect's own qualified form: "ALICE.isq" on oracle, "alice..isq" on sybase,
    // "alice.isq" on ingres and progress.
    const char* ownersTable;  // the owner's table as the other user names it
    // Run by the owner, one after another against the same tables. Each case is expected to fail,
    // so each finds isq as kSetup left it. For example, "primary key" relies on the row with id 1
    // and "unique" on u = 1.
    std::vector<Case> cases;
    // The other user's refused DROP of the owner's table, and a refused DELETE.
    Case dropRefused;
    // Run by the other user, like dropRefused, in RefusalsNameTheUsersObject.
    Case deleteRefused;
};

// The tables each case runs against: a primary key, a NOT NULL column, a CHECK, a unique column and a child
// table with a foreign key.
constexpr const char* kSetup[] = {
    "create table isq (id integer primary key, name varchar(10) not null, n integer check (n > 0), u integer unique)",
    "create table kid (id integer, pid integer references isq(id))",
    "insert into isq values (1, 'one', 1, 1)",
    "create index isq_n on isq (n)",
};

// The lists differ by dialect. Only oracle has "incomplete", and progress has no "foreign key"
// case. Sybase and progress add "table exists", where an index named kid collides with the table
// kid. Progress gives "check" the same number (275) as "not null", and ingres shares -40300 across
// all four constraint kinds.
const DialectCases kDialects[] = {
    {"oracle", "ALICE", "BOB", "ALICE.isq",
     {
         {"syntax", "SELEKT * FROM isq", 900, "ORA-00900: invalid SQL statement"},
         {"incomplete", "SELECT * FROM isq WHERE", 936, "ORA-00936: missing expression"},
         {"primary key", "insert into isq values (1, 'two', 2, 2)", 1, "ORA-00001: unique constraint (ISQ.ID) violated"},
         {"unique", "insert into isq values (2, 'two', 2, 1)", 1, "ORA-00001: unique constraint (ISQ.U) violated"},
         {"not null", "insert into isq (id, name, n) values (3, NULL, 1)", 1400,
          "ORA-01400: cannot insert NULL into (\"ISQ\".\"NAME\")"},
         {"check", "insert into isq values (4, 'four', -1, 4)", 2290, "ORA-02290: check constraint"},
         {"foreign key", "insert into kid values (1, 99)", 2291, "ORA-02291: integrity constraint violated"},
         {"no table", "select * from nosuch", 942, "ORA-00942: table or view does not exist"},
         {"no column", "select nosuch from isq", 904, "ORA-00904: invalid column name"},
         {"no column named", "insert into isq (id, nosuch) values (5, 1)", 904, "ORA-00904"},
         {"exists", "create table isq (a integer)", 955, "ORA-00955: name is already used by an existing object"},
         {"index exists", "create index isq_n on isq (u)", 955, "ORA-00955"},
         {"too many values", "insert into isq values (6, 'six', 6, 6, 6)", 913, "ORA-00913: too many values"},
     },
     {"drop refused", "drop table ALICE.isq", 1031, "ORA-01031: insufficient privileges"},
     {"delete refused", "delete from ALICE.isq", 1031, "ORA-01031: insufficient privileges"}},
    {"sybase", "alice", "bob", "alice..isq",
     {
         {"syntax", "SELEKT * FROM isq", 102, "Incorrect syntax near 'SELEKT'."},
         {"primary key", "insert into isq values (1, 'two', 2, 2)", 2601,
          "Attempt to insert duplicate key row in object 'isq' with unique index."},
         {"unique", "insert into isq values (2, 'two', 2, 1)", 2601, "object 'isq'"},
         {"not null", "insert into isq (id, name, n) values (3, NULL, 1)", 515,
          "Attempt to insert NULL value into column 'name', table 'isq'; column does not allow nulls."},
         {"check", "insert into isq values (4, 'four', -1, 4)", 548, "Check constraint violation occurred"},
         {"foreign key", "insert into kid values (1, 99)", 546, "Foreign key constraint violation occurred."},
         {"no table", "select * from nosuch", 208, "nosuch not found."},
         {"no column", "select nosuch from isq", 207, "Invalid column name 'nosuch'."},
         {"no column named", "insert into isq (id, nosuch) values (5, 1)", 207, "Invalid column name 'nosuch'."},
         {"exists", "create table isq (a integer)", 2714, "There is already an object named 'isq' in the database."},
         {"table exists", "create index kid on isq (n)", 2714, "There is already an object named 'kid'"},
         {"index exists", "create index isq_n on isq (u)", 1913, "There is already an index named 'isq_n'."},
         {"too many values", "insert into isq values (6, 'six', 6, 6, 6)", 213, "Insert error"},
     },
     {"drop refused", "drop table alice..isq", 229, "DROP permission denied on object 'isq', owner 'alice'."},
     {"delete refused", "delete from alice..isq", 229, "DELETE permission denied on object 'isq', owner 'alice'."}},
    {"ingres", "alice", "bob", "alice.isq",
     {
         {"syntax", "SELEKT * FROM isq", -40100, "Syntax error on 'SELEKT'."},
         {"primary key", "insert into isq values (1, 'two', 2, 2)", -40300,
          "Duplicate key on INSERT or UPDATE into table 'isq' (id)."},
         {"unique", "insert into isq values (2, 'two', 2, 1)", -40300, "table 'isq' (u)"},
         {"not null", "insert into isq (id, name, n) values (3, NULL, 1)", -40300,
          "Column 'name' of table 'isq' cannot hold a NULL value."},
         {"check", "insert into isq values (4, 'four', -1, 4)", -40300, "CHECK integrity constraint"},
         {"foreign key", "insert into kid values (1, 99)", -40300, "Referential integrity constraint is violated."},
         {"no table", "select * from nosuch", -30100, "Table 'nosuch' does not exist or is not owned by you."},
         {"no column", "select nosuch from isq", -30110, "Column 'nosuch' not found"},
         {"no column named", "insert into isq (id, nosuch) values (5, 1)", -30110, "Column 'nosuch' not found"},
         {"exists", "create table isq (a integer)", -30200, "Table 'isq' already exists."},
         {"index exists", "create index isq_n on isq (u)", -30200, "Index 'isq_n' already exists."},
         {"too many values", "insert into isq values (6, 'six', 6, 6, 6)", -32000,
          "The number of values does not match the number of columns"},
     },
     {"drop refused", "drop table alice.isq", -34000, "no permit for DROP on table 'isq' of owner 'alice'"},
     {"delete refused", "delete from alice.isq", -34000, "no permit for DELETE on table 'isq' of owner 'alice'"}},
    {"sqlbase", "ALICE", "BOB", "ALICE.isq",
     {
         {"syntax", "SELEKT * FROM isq", 901, "Syntax error: SELEKT"},
         {"primary key", "insert into isq values (1, 'two', 2, 2)", 805, "Duplicate value in a unique index: ISQ.ID"},
         {"unique", "insert into isq values (2, 'two', 2, 1)", 805, "ISQ.U"},
         {"not null", "insert into isq (id, name, n) values (3, NULL, 1)", 341, "Column cannot be NULL: ISQ.NAME"},
         {"check", "insert into isq values (4, 'four', -1, 4)", 6803, "Row does not satisfy the check condition"},
         {"foreign key", "insert into kid values (1, 99)", 6407, "Foreign key value has no parent row"},
         {"no table", "select * from nosuch", 601, "Table or view not found: NOSUCH"},
         {"no column", "select nosuch from isq", 330, "Column not found: NOSUCH"},
         {"no column named", "insert into isq (id, nosuch) values (5, 1)", 330, "Column not found: NOSUCH"},
         {"exists", "create table isq (a integer)", 338, "Object already exists: ISQ"},
         {"index exists", "create index isq_n on isq (u)", 338, "Object already exists: ISQ_N"},
         {"too many values", "insert into isq values (6, 'six', 6, 6, 6)", 364, "More values than columns"},
     },
     {"drop refused", "drop table ALICE.isq", 950, "no privilege for DROP on ALICE.ISQ"},
     {"delete refused", "delete from ALICE.isq", 950, "no privilege for DELETE on ALICE.ISQ"}},
    {"progress", "alice", "bob", "alice.isq",
     {
         {"syntax", "SELEKT * FROM isq", 247, "** Unable to understand the statement near: SELEKT (247)"},
         {"primary key", "insert into isq values (1, 'two', 2, 2)", 110,
          "** isq already exists with the same unique key. (110)"},
         {"unique", "insert into isq values (2, 'two', 2, 1)", 110, "** isq already exists"},
         {"not null", "insert into isq (id, name, n) values (3, NULL, 1)", 275,
          "** name is mandatory, but has a value of ? (275)"},
         {"check", "insert into isq values (4, 'four', -1, 4)", 275, "** The row fails the validation"},
         {"no table", "select * from nosuch", 962, "** Table nosuch is not in the database. (962)"},
         {"no column", "select nosuch from isq", 138, "** Column nosuch is not in the table. (138)"},
         {"no column named", "insert into isq (id, nosuch) values (5, 1)", 138, "** Column nosuch is not in the table."},
         {"exists", "create table isq (a integer)", 132, "** isq already exists. (132)"},
         {"table exists", "create index kid on isq (n)", 132, "** kid already exists. (132)"},
         {"index exists", "create index isq_n on isq (u)", 1217, "** Index isq_n already exists. (1217)"},
         {"too many values", "insert into isq values (6, 'six', 6, 6, 6)", 963,
          "** The number of values does not match the number of columns. (963)"},
     },
     {"drop refused", "drop table alice.isq", 7512, "DROP on alice.isq"},
     {"delete refused", "delete from alice.isq", 7512, "DELETE on alice.isq"}},
};

// Words of the engine's that no dialect's message may hold.
constexpr const char* kEngineWords[] = {"sqlite", "constraint failed", "syntax error", "no such", "near \"",
                                        "values were supplied", "has no column named", "datatype mismatch",
                                        "incomplete input", "unrecognized token", "zv_"};

// Keeps two sessions of one scratch folder, the owner's and the other user's, built from the
// shared openScratchServer and logonAutoCommit helpers rather than DialectFixture's single
// session.
class EngineErrors : public ::testing::TestWithParam<DialectCases> {
protected:
    // The order matters. kid references isq, so kSetup creates isq first and the index after it.
    // The grant needs isq to exist, and the other user logs on only once everything is in place.
    void SetUp() override {
        const DialectCases& d = GetParam();
        const std::vector<ScratchUser> users = {{d.owner, "pw1", false}, {d.other, "pw2", false}};
        // The ASSERTs inside openScratchServer return only from that helper. This wrapper stops
        // SetUp as well, so it never goes on with a null server.
        ASSERT_NO_FATAL_FAILURE(openScratchServer(d.dialect, users, dir, server));
        ServerError err;
        // With auto-commit on, each setup statement commits by itself. A failed logon leaves a
        // null pointer and a recorded failure, and the ASSERT_TRUE then ends SetUp.
        owner = logon(d.owner, "pw1");
        ASSERT_TRUE(owner);
        for (const char* sql : kSetup) ASSERT_TRUE(owner->run(sql, err)) << sql << ": " << err.text;
        // Names the grantee as the dialect spells the user, e.g. "grant select on isq to BOB" on
        // oracle.
        std::string grant = std::string("grant select on isq to ") + d.other;
        ASSERT_TRUE(owner->run(grant, err)) << grant << ": " << err.text;
        other = logon(d.other, "pw2");
        ASSERT_TRUE(other);
    }
    // Both sessions go before the server, and the server before the folder, so the folder is
    // removed only after every handle that was opened on it is gone.
    void TearDown() override {
        other.reset();
        owner.reset();
        server.reset();
        removeScratchFolder(dir);
    }
    // Each session logged on here has auto-commit on, as the owner's and other's are.
    std::unique_ptr<Session> logon(const char* user, const char* password) {
        return logonAutoCommit(*server, user, password);
    }
    // The statement must fail with the case's number and words, and with none of the engine's.
    static void expectFailure(Session& s, const Case& c) {
        ServerError err;
        ASSERT_FALSE(s.run(c.sql, err)) << c.kind << ": " << c.sql;
        // The code is compared exactly: ingres must give -40100 for "syntax", not merely some
        // negative number.
        EXPECT_EQ(err.code, c.code) << c.kind << ": " << err.text;
        // Words are matched by substring, so the full text may carry more, such as progress's
        // trailing "(247)".
        EXPECT_NE(err.text.find(c.words), std::string::npos) << c.kind << ": " << err.text;
        // Every engine word is checked with a case-sensitive find. Ingres's "Syntax error on
        // 'SELEKT'." therefore passes the "syntax error" check, while an engine text like "near
        // \"SELEKT\": syntax error" fails two of them. "zv_" matches the prefix of the registered
        // callbacks such as zv_add.
        for (const char* w : kEngineWords) EXPECT_EQ(err.text.find(w), std::string::npos) << c.kind << ": " << err.text;
    }

    // The scratch folder's path, removed in TearDown. When SetUp stops before making a folder it
    // stays empty, and removeScratchFolder then does nothing.
    std::string dir;
    std::shared_ptr<dbserver::Server> server;
    // Destroyed explicitly in TearDown before server, rather than left to member destruction
    // order.
    std::unique_ptr<Session> owner, other;
};

// Runs every case of the dialect by the owner, in the table's order, in one database.
TEST_P(EngineErrors, EachKindInTheDatabasesOwnWords) {
    for (const Case& c : GetParam().cases) expectFailure(*owner, c);
}

// A refusal names the privilege and the user's object, never the engine's schema table that a DROP changes.
TEST_P(EngineErrors, RefusalsNameTheUsersObject) {
    // The other user's DROP of the owner's table must fail with the dialect's privilege code, e.g.
    // 1031 on oracle.
    expectFailure(*other, GetParam().dropRefused);
    expectFailure(*other, GetParam().deleteRefused);
    ServerError err;
    // Reading the same table through ownersTable succeeds, so the two refusals above come from
    // missing rights and not from a name the other user cannot resolve.
    EXPECT_TRUE(other->run(std::string("select id from ") + GetParam().ownersTable, err)) << err.text;
    // The engine's step of writing the owner's schema table is left to the statement's own check: a statement
    // that writes that table itself is still refused, and the owner's definitions stay as they were.
    const std::string schemaTable = std::string(GetParam().owner) + ".sqlite_master";
    // Each of the three writes to the schema table must fail. Only the failure is checked here,
    // not its code or words. The same err is reused across them.
    for (const std::string& sql : {"delete from " + schemaTable, "update " + schemaTable + " set sql = 'x'",
                                   "insert into " + schemaTable + " values ('table', 'x', 'x', 0, 'x')"})
        EXPECT_FALSE(other->run(sql, err)) << sql;
    // Listing all four columns shows the owner's definition of isq still stands after the refused
    // writes.
    EXPECT_TRUE(owner->run("select id, name, n, u from isq", err)) << err.text;
    // Pid 1 matches the row isq holds from kSetup, so this insert succeeds only while kid's
    // foreign key still resolves against isq.
    EXPECT_TRUE(owner->run("insert into kid values (1, 1)", err)) << err.text;
}

// Each instance is named by its dialect alone, e.g.
// Dialects/EngineErrors.RefusalsNameTheUsersObject/oracle, which works because every entry of
// kDialects has a distinct dialect.
INSTANTIATE_TEST_SUITE_P(Dialects, EngineErrors, ::testing::ValuesIn(kDialects),
                         [](const auto& info) { return std::string(info.param.dialect); });

}  // namespace

// Access between owners on every dialect: another owner's tables are reached only as granted (GRANT, REVOKE,
// column grants, PUBLIC, the grant option), a DBA reaches everything, owners beyond the engine's attachment
// limit are reached by name; and writers wait for one another up to the lock timeout.
#include <dbserver/dbserver.h>

#include "dialect_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using dbserver::ServerError;
using dbserver::Session;

// One dialect's names: how its owners are written (folded case) and how a table of another owner is named.
struct DialectCase {
    const char* dialect;
    const char* owner;   // the first user, as the dialect keeps user names
    const char* other;   // the second user
    const char* table;   // the first user's table as the second user names it
    const char* dba;     // a third user, a DBA
    const char* grants;  // the dialect's privilege catalog of the first user's table
    int firstColumn;     // its columns that name grantee and privilege: from here
    const char* listed;  // what it lists after "grant select on pay to <second user>"
    const char* ownerOnly;    // what it lists of `pay` before any grant
    const char* catalogCount; // a count of a catalog view of the dialect's over the privileges (or its procedure)
    const char* dropColumn;   // what ALTER TABLE ... DROP takes before a column's name
};

const DialectCase kDialects[] = {
    {"oracle", "ALICE", "BOB", "ALICE.pay", "BOSS",
     "select grantee, privilege from all_tab_privs where table_name = 'PAY' order by 1", 0, "BOB SELECT", "",
     "select count(*) from all_tab_privs", "column "},
    {"sybase", "alice", "bob", "alice..pay", "boss", "exec sp_table_privileges 'pay'", 4,
     "alice DELETE|alice INSERT|alice REFERENCES|alice SELECT|bob SELECT|alice UPDATE",
     "alice DELETE|alice INSERT|alice REFERENCES|alice SELECT|alice UPDATE", "exec sp_table_privileges 'pay'", ""},
    {"ingres", "alice", "bob", "alice.pay", "boss",
     "select permit_user, text_segment from iipermits where object_name = 'pay'", 0, "bob grant select on pay to bob",
     "", "select count(*) from iipermits", "column "},
    {"sqlbase", "ALICE", "BOB", "ALICE.pay", "BOSS",
     "SELECT GRANTEE, SELECTAUTH||INSERTAUTH FROM SYSSQL.SYSTABAUTH WHERE TTNAME = 'PAY'", 0, "BOB YN", "",
     "select count(*) from SYSSQL.SYSTABAUTH", ""},
    {"progress", "alice", "bob", "alice.pay", "boss", "select _Can-Read from _File where _File-Name = 'pay'", 0,
     "alice,bob", "", "select count(*) from alice._File", "column "},
};

class AccessTest : public ::testing::TestWithParam<DialectCase> {
protected:
    void SetUp() override {
        const DialectCase& d = GetParam();
        const std::vector<ScratchUser> users = {{d.owner, "pw1", false}, {d.other, "pw2", false}, {d.dba, "pw3", true}};
        ASSERT_NO_FATAL_FAILURE(openScratchServer(d.dialect, users, dir, server));
        owner = logon(d.owner, "pw1");
        other = logon(d.other, "pw2");
        ASSERT_TRUE(owner && other);
        run(*owner, "create table pay (id integer, amount integer, note varchar(20))");
        run(*owner, "insert into pay values (1, 100, 'a')");
    }
    void TearDown() override {
        owner.reset();
        other.reset();
        server.reset();
        removeScratchFolder(dir);
    }
    std::unique_ptr<Session> logon(const char* user, const char* password) {
        return logonAutoCommit(*server, user, password);
    }
    static void run(Session& s, const std::string& sql) {
        ServerError err;
        ASSERT_TRUE(s.run(sql, err)) << sql << ": " << err.text;
    }
    // "ok" when the statement runs, else "refused" for the dialect's privilege error, else the error's text.
    std::string attempt(Session& s, const std::string& sql) {
        ServerError err;
        if (s.run(sql, err)) return "ok";
        return isRefusal(err) ? "refused" : err.text;
    }
    // The dialect's privilege error, or (where the dialect's server answered so) its error for a table that is
    // not there: a table the user holds no privilege on does not exist for it.
    bool isRefusal(const ServerError& err) const {
        const dbserver::Dialect& d = server->dialect();
        if (err.code == d.error(dbserver::ErrorKind::noPrivilege, "x").code) return true;
        return std::string(d.name()) == "oracle" && err.code == d.mapEngineError(1, "no such table: x").code;
    }
    // What the second user may do with the first user's table, as "select insert update delete drop" marks.
    std::string rights() {
        std::string t = GetParam().table, out;
        const std::string tries[] = {
            "select count(*) from " + t,
            "insert into " + t + " values (2, 200, 'b')",
            "update " + t + " set amount = amount + 1",
            "delete from " + t + " where id = 2",
            "drop table " + t,
        };
        for (const std::string& sql : tries) {
            std::string r = attempt(*other, sql);
            if (r != "ok" && r != "refused") return sql + ": " + r;
            out += (out.empty() ? "" : " ") + std::string(r == "ok" ? "y" : "n");
        }
        return out;
    }

    // Two columns of every row from `first` on (or one where there is only one), joined by " ", rows by "|".
    static std::string listing(Session& s, const std::string& sql, int first) {
        ServerError err;
        auto c = s.prepare(sql);
        if (!c->execute(err)) return "ERR " + err.text;
        std::string out;
        while (c->fetch(err)) {
            std::string row;
            for (int i = first; i < c->columnCount() && i < first + 2; ++i)
                row += (row.empty() ? "" : " ") + c->column(i).asText();
            out += (out.empty() ? "" : "|") + row;
        }
        return err ? "ERR " + err.text : out;
    }

    std::string dir;
    std::shared_ptr<dbserver::Server> server;
    std::unique_ptr<Session> owner, other;
};

// The dialect's privilege catalog lists the grants that are enforced.
TEST_P(AccessTest, TheCatalogListsRealGrants) {
    const DialectCase& d = GetParam();
    run(*owner, "grant select on pay to " + std::string(d.other));
    EXPECT_EQ(listing(*owner, d.grants, d.firstColumn), d.listed);
}

TEST_P(AccessTest, AnotherOwnersTableIsReachedOnlyAsGranted) {
    const DialectCase& d = GetParam();
    std::string bob = d.other;
    EXPECT_EQ(rights(), "n n n n n");
    run(*owner, "grant select on pay to " + bob);
    EXPECT_EQ(rights(), "y n n n n");
    run(*owner, "grant all on pay to " + bob);
    EXPECT_EQ(rights(), "y y y y n");
    run(*owner, "revoke insert, update, delete on pay from " + bob);
    EXPECT_EQ(rights(), "y n n n n");
    run(*owner, "revoke select on pay from " + bob);
    EXPECT_EQ(rights(), "n n n n n");
    run(*owner, "grant select on pay to public");
    EXPECT_EQ(rights(), "y n n n n");
    // The second user cannot give itself more, nor pass on what it holds without the grant option.
    EXPECT_EQ(attempt(*other, "grant insert on " + std::string(d.table) + " to " + bob), "refused");
    EXPECT_EQ(attempt(*other, "grant select on " + std::string(d.table) + " to " + bob), "refused");
    // A DBA reaches every owner's tables.
    auto boss = logon(d.dba, "pw3");
    ASSERT_TRUE(boss);
    EXPECT_EQ(attempt(*boss, "update " + std::string(d.table) + " set amount = 7"), "ok");
    EXPECT_EQ(attempt(*boss, "drop table " + std::string(d.table)), "ok");
}

// Engine SQL a client builds for its user (a large object written back to its row) is checked as well.
TEST_P(AccessTest, ClientBuiltStatementsAreCheckedToo) {
    const DialectCase& d = GetParam();
    run(*owner, "grant select on pay to " + std::string(d.other));
    std::string target = dbserver::quoteName(d.owner) + ".pay";
    ServerError err;
    EXPECT_FALSE(other->userQuery("UPDATE " + target + " SET note = ?1 WHERE _rowid_ = 1", {dbserver::Value::ofText("x")},
                                  nullptr, err));
    EXPECT_EQ(err.code, server->dialect().error(dbserver::ErrorKind::noPrivilege, "x").code) << err.text;
    std::string seen;
    EXPECT_TRUE(other->userQuery("SELECT note FROM " + target, {},
                                 [&](const std::vector<dbserver::Value>& r) { seen = r[0].asText(); }, err))
        << err.text;
    EXPECT_EQ(seen, "a");
    EXPECT_TRUE(owner->userQuery("UPDATE pay SET note = ?1", {dbserver::Value::ofText("b")}, nullptr, err)) << err.text;
}

// The server's own statements run under an allowance of their own, not a blanket one: they read and keep the
// dictionary and the session's schemas, and write another owner's objects only in a DBA's session.
TEST_P(AccessTest, TheServersOwnStatementsWriteOnlyWhatTheServerMay) {
    const DialectCase& d = GetParam();
    run(*owner, "grant select on pay to " + std::string(d.other));
    auto grantee = logon(d.other, "pw2");
    ASSERT_TRUE(grantee);
    run(*grantee, "select count(*) from " + std::string(d.table));  // the owner's file attached, as granted
    std::string target = dbserver::quoteName(d.owner) + ".pay";
    ServerError err;
    auto count = [&] {
        std::string seen;
        EXPECT_TRUE(grantee->engineQuery("SELECT count(*) FROM " + target, {},
                                         [&](const std::vector<dbserver::Value>& r) { seen = r[0].asText(); }, err))
            << err.text;
        return seen;
    };
    EXPECT_EQ(count(), "1");
    for (const std::string& sql : {"UPDATE " + target + " SET note = 'x'", "DELETE FROM " + target,
                                   "INSERT INTO " + target + " VALUES (9, 9, 'x')", "DROP TABLE " + target,
                                   "CREATE TABLE " + dbserver::quoteName(d.owner) + ".planted (a integer)",
                                   std::string("CREATE VIRTUAL TABLE temp.v USING dbstat")}) {
        EXPECT_FALSE(grantee->engineQuery(sql, {}, nullptr, err)) << sql;
        EXPECT_EQ(err.code, server->dialect().error(dbserver::ErrorKind::noPrivilege, "x").code) << sql << ": " << err.text;
    }
    EXPECT_EQ(count(), "1");  // the row is there as it was
    EXPECT_TRUE(grantee->engineQuery("CREATE TEMP TABLE scratch (a integer)", {}, nullptr, err)) << err.text;
    auto boss = logon(d.dba, "pw3");
    ASSERT_TRUE(boss);
    EXPECT_TRUE(boss->engineQuery("UPDATE " + target + " SET note = 'by the DBA'", {}, nullptr, err)) << err.text;
}

// A dropped table takes its grants along: a new table of the same name is not open to the old grantees.
TEST_P(AccessTest, ADroppedTableTakesItsGrantsAlong) {
    const DialectCase& d = GetParam();
    run(*owner, "grant select on pay to " + std::string(d.other));
    EXPECT_EQ(attempt(*other, "select count(*) from " + std::string(d.table)), "ok");
    run(*owner, "drop table pay");
    run(*owner, "create table pay (id integer, amount integer, note varchar(20))");
    EXPECT_EQ(attempt(*other, "select count(*) from " + std::string(d.table)), "refused");
}

// A column grant lets only those columns be changed; reading needs its own grant.
TEST_P(AccessTest, ColumnGrantsCoverOnlyTheirColumns) {
    const DialectCase& d = GetParam();
    std::string t = d.table;
    run(*owner, "grant select on pay to " + std::string(d.other));
    run(*owner, "grant update (note) on pay to " + std::string(d.other));
    EXPECT_EQ(attempt(*other, "update " + t + " set note = 'z'"), "ok");
    EXPECT_EQ(attempt(*other, "update " + t + " set amount = 1"), "refused");
    ServerError err;
    auto c = owner->prepare("select note, amount from pay");
    ASSERT_TRUE(c->execute(err) && c->fetch(err)) << err.text;
    EXPECT_EQ(c->column(0).asText(), "z");
    EXPECT_EQ(c->column(1).asText(), "100");
}

TEST_P(AccessTest, GrantsNameRealTablesAndUsers) {
    const DialectCase& d = GetParam();
    EXPECT_NE(attempt(*owner, "grant select on nosuch to " + std::string(d.other)), "ok");
    EXPECT_NE(attempt(*owner, "grant select on pay to nobody"), "ok");
    EXPECT_NE(attempt(*owner, "grant select on pay"), "ok");
    EXPECT_NE(attempt(*owner, "grant select on pay to " + std::string(d.other) + "; drop table pay"), "ok");
    EXPECT_EQ(attempt(*owner, "select count(*) from pay"), "ok");
}

// More owners than the engine can attach at once are each reached when a statement names them.
TEST_P(AccessTest, MoreOwnersThanAttachmentsAreReachable) {
    const DialectCase& d = GetParam();
    constexpr int kOwners = 14;
    ServerError err;
    std::vector<std::string> names;
    for (int i = 0; i < kOwners; ++i) {
        std::string n = std::string(d.owner[0] == 'A' ? "U" : "u") + std::to_string(i);
        ASSERT_TRUE(server->addUser(n, "pw", false, err)) << err.text;
        auto s = logon(n.c_str(), "pw");
        ASSERT_TRUE(s);
        run(*s, "create table box (n integer)");
        run(*s, "insert into box values (" + std::to_string(i) + ")");
        run(*s, "grant select on box to " + std::string(d.other));
        names.push_back(n);
    }
    auto reader = logon(d.other, "pw2");
    ASSERT_TRUE(reader);
    reader->setAutoCommit(false);  // a transaction that only reads gives way to the next owner
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < kOwners; ++i) {
            std::string sep = std::string(d.dialect) == "sybase" ? ".." : ".";
            auto c = reader->prepare("select n from " + names[i] + sep + "box");
            ASSERT_TRUE(c->execute(err) && c->fetch(err)) << names[i] << ": " << err.code << " " << err.text;
            EXPECT_EQ(c->column(0).asText(), std::to_string(i));
        }
}

// What a hostile user might try, each a way around the grants that the server must refuse: the dictionary by
// its bare or qualified name, the server's reserved prefix, engine statements and functions, a WITH query named
// like a dictionary view. None may run; afterwards the owner's rows, the dictionary and every logon are as before.
TEST_P(AccessTest, AHostileUserReachesNothing) {
    const DialectCase& d = GetParam();
    std::string o = d.owner, b = d.other;
    std::string grantRow = "('" + o + "', '" + b + "', '" + o + "', 'PAY', NULL, 'SELECT', 'YES')";
    const std::string attacks[] = {
        // the dictionary, by its bare name and qualified
        "insert into privileges values " + grantRow,
        "insert into zv_dict.privileges values " + grantRow,
        "insert into \"zv_dict\".privileges values " + grantRow,
        "update privileges set grantee = '" + b + "'",
        "delete from privileges",
        "select grantee from privileges",
        "select grantee from zv_dict.privileges",
        "select * from (select grantee from privileges) x",
        "with all_tab_privs as (select grantee from privileges) select * from all_tab_privs",
        "with iipermits as (select grantee from privileges) select * from iipermits",
        "insert into directories values ('ROOT', '/')",
        "update settings set value = 'x'",
        // the server's reserved prefix, temporary views and triggers
        "create view zv_scale_x as select 1 as a",
        "create table zv_scale_t (a integer)",
        "create temp view v as select 1 as a",
        "create temporary view v as select 1 as a",
        // engine statements and functions
        "pragma writable_schema = 1",
        "explain pragma writable_schema = 1",
        "explain select grantee from privileges",
        "attach database '/tmp/zv-hostile.db' as x",
        "detach database zv_dict",
        "select load_extension('/tmp/x.so')",
        "select fts3_tokenizer('simple')",
        "select sqlite_compileoption_get(0)",
        "select * from pragma_database_list",
    };
    auto dictionary = [&] {
        std::string out;
        ServerError err;
        auto boss = logon(d.dba, "pw3");
        EXPECT_TRUE(boss);
        if (!boss) return out;
        // The dictionary as its own views list it, to a DBA.
        return listing(*boss, d.grants, d.firstColumn);
    };
    run(*owner, "grant select on pay to " + b);
    std::string before = dictionary();
    for (const std::string& sql : attacks) EXPECT_NE(attempt(*other, sql), "ok") << sql;
    EXPECT_EQ(dictionary(), before);
    // The owner's rows are as they were; the second user still holds nothing more; everyone logs on.
    EXPECT_EQ(listing(*owner, "select id, note from pay", 0), "1 a");
    EXPECT_EQ(rights(), "y n n n n");
    EXPECT_TRUE(logon(d.owner, "pw1"));
    EXPECT_TRUE(logon(d.other, "pw2"));
}

// A prepared statement is checked again at each execution after a change of rights: a REVOKE holds at once.
TEST_P(AccessTest, ARevokeHoldsForStatementsPreparedBefore) {
    const DialectCase& d = GetParam();
    run(*owner, "grant select on pay to " + std::string(d.other));
    ServerError err;
    auto c = other->prepare("select note from " + std::string(d.table));
    ASSERT_TRUE(c->execute(err) && c->fetch(err)) << err.text;
    EXPECT_EQ(c->column(0).asText(), "a");
    run(*owner, "revoke select on pay from " + std::string(d.other));
    EXPECT_FALSE(c->execute(err));
    EXPECT_TRUE(isRefusal(err)) << err.text;
    run(*owner, "grant select on pay to " + std::string(d.other));
    EXPECT_TRUE(c->execute(err)) << err.text;
}

// REVOKE takes along what the grantee passed on with the grant option, down every chain (a loop included).
TEST_P(AccessTest, ARevokeCascadesThroughTheGrantOption) {
    const DialectCase& d = GetParam();
    ServerError err;
    std::string carol = d.owner[0] == 'A' ? "CAROL" : "carol";
    ASSERT_TRUE(server->addUser(carol, "pw4", false, err)) << err.text;
    auto third = logon(carol.c_str(), "pw4");
    ASSERT_TRUE(third);
    run(*owner, "grant select on pay to " + std::string(d.other) + " with grant option");
    run(*other, "grant select on " + std::string(d.table) + " to " + carol + " with grant option");
    run(*third, "grant select on " + std::string(d.table) + " to " + std::string(d.other) + " with grant option");
    EXPECT_EQ(attempt(*third, "select count(*) from " + std::string(d.table)), "ok");
    run(*owner, "revoke select on pay from " + std::string(d.other));
    EXPECT_EQ(attempt(*third, "select count(*) from " + std::string(d.table)), "refused");
    EXPECT_EQ(attempt(*other, "select count(*) from " + std::string(d.table)), "refused");
}

// Conflict clauses: a REPLACE deletes the row it replaces, so it needs DELETE as well as INSERT.
TEST_P(AccessTest, ReplacingARowNeedsDelete) {
    const DialectCase& d = GetParam();
    run(*owner, "create table ins (id integer primary key, v varchar(20))");
    run(*owner, "insert into ins values (1, 'original')");
    run(*owner, "grant insert on ins to " + std::string(d.other));
    std::string sep = std::string(d.dialect) == "sybase" ? ".." : ".";
    std::string t = std::string(d.owner) + sep + "ins";
    for (const std::string& sql : {"insert or replace into " + t + " values (1, 'stolen')",
                                   "replace into " + t + " values (1, 'stolen')"})
        EXPECT_NE(attempt(*other, sql), "ok") << sql;
    EXPECT_EQ(attempt(*other, "insert into " + t + " values (2, 'new')"), "ok");
    EXPECT_EQ(listing(*owner, "select id, v from ins order by id", 0), "1 original|2 new");
}

// A table of exact columns (with its rounding triggers) is dropped by its owner, also a temporary one.
TEST_P(AccessTest, ATableWithRoundingTriggersIsDropped) {
    run(*other, "create table money (id integer, amount decimal(12,2))");
    run(*other, "insert into money values (1, 2.25)");
    EXPECT_EQ(listing(*other, "select amount from money", 0), "2.25");
    run(*other, "drop table money");
    EXPECT_NE(attempt(*other, "select amount from money"), "ok");
}

// A statement that fails in auto-commit mode leaves no transaction, and so no lock, behind.
TEST_P(AccessTest, AFailedStatementInAutoCommitLeavesNoTransaction) {
    ServerError err;
    run(*other, "create table mine (id integer, note varchar(5))");
    EXPECT_FALSE(other->run("insert into mine values (1, 'far too long for the column')", err));
    EXPECT_FALSE(other->inTransaction());
    EXPECT_FALSE(other->run("insert into nosuch values (1)", err));
    EXPECT_FALSE(other->inTransaction());
    // The same where the client commits each statement itself (commit on success, auto-commit off).
    other->setAutoCommit(false);
    EXPECT_FALSE(other->run("insert into mine values (2, 'far too long for the column')", err, true));
    EXPECT_FALSE(other->inTransaction());
    EXPECT_EQ(attempt(*owner, "insert into pay values (2, 200, 'b')"), "ok");
}

// Nesting deeper than any real statement is refused with an error, not a crash or an endless rewrite; the
// session goes on serving.
TEST_P(AccessTest, DeepNestingIsRefused) {
    for (int depth : {300, 100000}) {
        std::string sql = "select " + std::string(depth, '(') + "1" + std::string(depth, ')') + " from pay";
        ServerError err;
        EXPECT_FALSE(other->run(sql, err)) << depth;
        EXPECT_NE(err.code, 0);
        std::string plus = "select ";
        for (int i = 0; i < depth; ++i) plus += "(1+";
        plus += "1" + std::string(depth, ')');
        EXPECT_FALSE(other->run(plus, err)) << depth;
    }
    // Long chains of operators, which every rewrite's expression tree nests as deeply.
    std::string minus = "select ", unary = "select ";
    for (int i = 0; i < 20000; ++i) minus += "1-", unary += "- ";
    ServerError err;
    EXPECT_FALSE(other->run(minus + "1", err));
    EXPECT_NE(err.code, 0);
    EXPECT_FALSE(other->run(unary + "1", err));
    EXPECT_NE(err.code, 0);
    EXPECT_EQ(attempt(*other, "select " + std::string(50, '(') + "1" + std::string(50, ')') + " from " +
                                  std::string(GetParam().table)),
              "refused");
    EXPECT_EQ(attempt(*owner, "select " + std::string(50, '(') + "1" + std::string(50, ')') + " from pay"), "ok");
}

// ----------------------------------------------------------------------- the third round's attacks, per class

// The attacker holds SELECT on one of the owner's tables (so the owner's file is attached to its session) and
// nothing on the owner's table `pay`: a name without its owner must not find `pay`, whatever the statement reads
// of it; a third user named only in a comment is not brought in either.
TEST_P(AccessTest, ANameWithoutItsOwnerIsNeverAnotherOwnersTable) {
    const DialectCase& d = GetParam();
    std::string o = d.owner;
    run(*owner, "create table open_one (id integer)");
    run(*owner, "grant select on open_one to " + std::string(d.other));
    ServerError err;
    std::string carol = d.owner[0] == 'A' ? "CAROL" : "carol";
    ASSERT_TRUE(server->addUser(carol, "pw4", false, err)) << err.text;
    auto third = logon(carol.c_str(), "pw4");
    ASSERT_TRUE(third);
    run(*third, "create table secret (id integer)");
    run(*third, "insert into secret values (1)");
    auto attacker = logon(d.other, "pw2");  // reaches the owner from its logon on
    ASSERT_TRUE(attacker);
    for (const std::string& sql :
         {std::string("select count(*) from pay"), std::string("select 1 from pay"),
          std::string("select count(*) from pay where 1 = 1"), std::string("select exists (select 1 from pay)"),
          std::string("select count(*) from (select 1 from pay) x"),
          "select count(*) from secret /* " + carol + ". */", "select count(*) from secret -- " + carol + ".x",
          "select count(*) from secret where 'x' <> '" + carol + ".'"})
        EXPECT_NE(listing(*attacker, sql, 0), "1") << sql;
    EXPECT_EQ(attempt(*attacker, "select count(*) from " + std::string(d.table)), "refused");
    // Its own table of the same name is its own; the owner's, granted, is counted by the owner's name.
    run(*attacker, "create table pay (id integer)");
    EXPECT_EQ(listing(*attacker, "select count(*) from pay", 0), "0");
    run(*owner, "grant select on pay to " + std::string(d.other));
    EXPECT_EQ(listing(*attacker, "select count(*) from " + std::string(d.table), 0), "1");
}

// A bare name is the user's own object on every dialect, whatever the session did before: the same statement
// gets the same answer before and after the session named the owner (which attaches the owner's file), and the
// answer is that of a missing object, never the owner's rows, an error that tells them apart from a missing one,
// or a change. A DBA's bare name is its own too. A WITH query named like the owner's table is the WITH query, and
// the user's own table of that name is the user's.
TEST_P(AccessTest, ABareNameIsTheUsersOwnWhateverTheSessionDidBefore) {
    const DialectCase& d = GetParam();
    std::string o = std::string(d.owner) + (std::string(d.dialect) == "sybase" ? ".." : ".");
    run(*owner, "create table open_one (id integer)");
    run(*owner, "insert into open_one values (1)");
    run(*owner, "grant select on open_one to " + std::string(d.other));
    run(*owner, "create view payview as select id, note from pay");
    run(*owner, "create table ledger (id integer)");
    run(*owner, "grant insert on ledger to " + std::string(d.other));
    run(*other, "create table mine (id integer)");
    run(*other, "insert into mine values (1)");
    // Rows joined by "|", or the error's code and text.
    auto answer = [&](Session& s, const std::string& sql) {
        ServerError err;
        auto c = s.prepare(sql);
        std::string out;
        if (c->execute(err))
            while (c->isQuery() && c->fetch(err))
                for (int i = 0; i < c->columnCount(); ++i) out += (out.empty() ? "" : "|") + c->column(i).asText();
        return err ? "ERR " + std::to_string(err.code) + " " + err.text : "ok " + out;
    };
    const std::string bare[] = {
        "select count(*) from pay", "select 1 from pay", "select * from pay", "select note from pay",
        "select nosuch from pay", "select count(*) from pay where 1 = 1", "select exists (select 1 from pay)",
        "select count(*) from (select 1 from pay) x", "select count(*) from mine, pay",
        "select count(*) from mine m join pay p on m.id = p.id", "select (select count(*) from pay)",
        "select count(*) from mine where id in (select id from pay)", "select count(*) from pay, nosuch_anywhere",
        "select count(*) from nosuch_anywhere, pay", "select count(*) from payview", "select note from payview",
        "insert into mine select id from pay", "insert into ledger values (5)", "insert into pay values (9, 9, 'x')",
        "update pay set note = 'x'", "delete from pay", "drop table pay", "drop view payview",
        "alter table pay add extra integer", "create index pay_i on pay (id)",
    };
    // Before: each statement on a session that never named the owner.
    std::vector<std::string> before;
    for (const std::string& sql : bare) {
        auto fresh = logon(d.other, "pw2");
        ASSERT_TRUE(fresh);
        before.push_back(answer(*fresh, sql));
        EXPECT_EQ(before.back().rfind("ERR ", 0), 0u) << sql << ": " << before.back();
    }
    // After: the same on a session that has named the owner (its file attached, the grant used).
    auto attacker = logon(d.other, "pw2");
    ASSERT_TRUE(attacker);
    EXPECT_EQ(answer(*attacker, "select count(*) from " + o + "open_one"), "ok 1");
    for (std::size_t i = 0; i < std::size(bare); ++i) EXPECT_EQ(answer(*attacker, bare[i]), before[i]) << bare[i];
    // The answer is the dialect's for a missing table.
    ServerError a, b;
    EXPECT_FALSE(attacker->run("select count(*) from pay", a));
    EXPECT_FALSE(attacker->run("select count(*) from nosuch_anywhere", b));
    EXPECT_EQ(a.code, b.code) << a.text << " | " << b.text;
    // A view of the user's own over the bare name is over its own schema.
    std::string made = answer(*attacker, "create view counted as select count(*) as n from pay");
    EXPECT_NE(answer(*attacker, "select n from counted"), "ok 1") << made;
    // The WITH query, and the user's own table of that name.
    EXPECT_EQ(answer(*attacker, "with pay as (select 5 as id) select id from pay"), "ok 5");
    EXPECT_EQ(answer(*attacker, "with payview as (select 6 as id) select count(*) from payview"), "ok 1");
    run(*attacker, "create table pay (id integer, amount integer, note varchar(20))");
    EXPECT_EQ(answer(*attacker, "select count(*) from pay"), "ok 0");
    EXPECT_EQ(answer(*attacker, "select count(*) from mine, pay"), "ok 0");
    if (made.rfind("ok", 0) == 0) {
        EXPECT_EQ(answer(*attacker, "select n from counted"), "ok 0");
    }
    // A DBA's bare name is its own: the owner's table is named with its owner.
    auto boss = logon(d.dba, "pw3");
    ASSERT_TRUE(boss);
    EXPECT_FALSE(boss->run("select count(*) from pay", a));
    EXPECT_FALSE(boss->run("select count(*) from nosuch_anywhere", b));
    EXPECT_EQ(a.code, b.code) << a.text << " | " << b.text;
    EXPECT_NE(answer(*boss, "delete from pay"), "ok ");
    EXPECT_NE(answer(*boss, "drop table pay"), "ok ");
    EXPECT_EQ(answer(*boss, "select count(*) from " + o + "pay"), "ok 1");
    // Nothing of the owner's changed.
    EXPECT_EQ(listing(*owner, "select id, amount, note from pay", 0), "1 100");
    EXPECT_EQ(answer(*owner, "select * from pay"), "ok 1|100|a");
    EXPECT_EQ(answer(*owner, "select count(*) from ledger"), "ok 0");
    EXPECT_EQ(answer(*owner, "select count(*) from payview"), "ok 1");
}

// Where the dialect's server answered a table one may not see as a missing one (Oracle: 942), a refusal tells
// nothing of whether another's table or column exists: each pair below gets one answer. Once the table is granted
// in part, it exists for the grantee, and what the grant leaves out is refused as such.
TEST_P(AccessTest, ARefusalDoesNotTellWhetherTheObjectExists) {
    const DialectCase& d = GetParam();
    std::string o = std::string(d.owner) + (std::string(d.dialect) == "sybase" ? ".." : ".");
    run(*owner, "create table open_one (id integer)");
    run(*owner, "grant select on open_one to " + std::string(d.other));
    auto attacker = logon(d.other, "pw2");
    ASSERT_TRUE(attacker);
    auto answer = [&](const std::string& sql) {
        ServerError err;
        EXPECT_FALSE(attacker->run(sql, err)) << sql;
        return err.code;
    };
    const std::pair<std::string, std::string> pairs[] = {
        {"select * from " + o + "pay", "select * from " + o + "nosuch"},
        {"select note from " + o + "pay", "select nosuch from " + o + "pay"},
        {"select count(*) from " + o + "pay", "select count(*) from " + o + "nosuch"},
        {"insert into " + o + "pay values (1, 1, 'x')", "insert into " + o + "nosuch values (1)"},
        {"update " + o + "pay set note = 'x'", "update " + o + "pay set nosuch = 'x'"},
        {"delete from " + o + "pay", "delete from " + o + "nosuch"},
    };
    bool hides = std::string(d.dialect) == "oracle";
    for (const auto& [real, missing] : pairs) {
        int a = answer(real), b = answer(missing);
        if (hides) {
            EXPECT_EQ(a, b) << real << " | " << missing;
        }
    }
    run(*owner, "grant select on pay to " + std::string(d.other));
    EXPECT_EQ(attempt(*attacker, "delete from " + o + "pay"), "refused");
    if (hides) {
        EXPECT_EQ(answer("delete from " + o + "pay"),
                  server->dialect().error(dbserver::ErrorKind::noPrivilege, "x").code);
    }
}

// The server's own dictionary is read only through the views that filter it: not even a count of its rows.
TEST_P(AccessTest, TheDictionaryIsNotCounted) {
    const DialectCase& d = GetParam();
    run(*owner, "grant select on pay to " + std::string(d.other));
    for (const char* table : {"privileges", "synonyms", "settings", "procedures"})
        for (const std::string& sql :
             {"select count(*) from " + std::string(table), "select count(*) from zv_dict." + std::string(table),
              "select 1 from zv_dict." + std::string(table) + " limit 1",
              "select exists (select 1 from " + std::string(table) + ")",
              "select count(*) from (select 1 from zv_dict." + std::string(table) + ") x"})
            EXPECT_NE(attempt(*other, sql), "ok") << sql;
    // The dialect's own catalog still counts what it shows.
    EXPECT_EQ(attempt(*other, d.catalogCount), "ok") << d.catalogCount;
}

// A column grant goes with its column: a new column of the same name starts with no grants.
TEST_P(AccessTest, AColumnGrantDiesWithItsColumn) {
    const DialectCase& d = GetParam();
    run(*owner, "create table cols (id integer, secret varchar(20), other_col varchar(20))");
    run(*owner, "insert into cols values (1, 'old', 'x')");
    run(*owner, "grant update (secret) on cols to " + std::string(d.other));
    std::string t = std::string(d.owner) + (std::string(d.dialect) == "sybase" ? ".." : ".") + "cols";
    EXPECT_EQ(attempt(*other, "update " + t + " set secret = 'mine'"), "ok");
    run(*owner, std::string("alter table cols drop ") + d.dropColumn + "secret");
    run(*owner, "alter table cols add secret varchar(20)");
    EXPECT_EQ(attempt(*other, "update " + t + " set secret = 'stolen'"), "refused");
    EXPECT_EQ(listing(*owner, "select id, secret from cols", 0), "1 ");
}

// A key that replaces on conflict deletes the row it replaces: INSERT alone does not overwrite the owner's rows.
TEST_P(AccessTest, AKeyThatReplacesNeedsDelete) {
    const DialectCase& d = GetParam();
    run(*owner, "create table keyed (id integer primary key on conflict replace, v varchar(20))");
    run(*owner, "insert into keyed values (1, 'original')");
    run(*owner, "create table uniq (id integer, v varchar(20), unique (id) on conflict replace)");
    run(*owner, "insert into uniq values (1, 'original')");
    run(*owner, "grant insert on keyed to " + std::string(d.other));
    run(*owner, "grant insert, update on uniq to " + std::string(d.other));
    std::string sep = std::string(d.dialect) == "sybase" ? ".." : ".";
    std::string keyed = std::string(d.owner) + sep + "keyed", uniq = std::string(d.owner) + sep + "uniq";
    EXPECT_EQ(attempt(*other, "insert into " + keyed + " values (1, 'stolen')"), "refused");
    EXPECT_EQ(attempt(*other, "insert into " + uniq + " values (1, 'stolen')"), "refused");
    EXPECT_EQ(attempt(*other, "update " + uniq + " set id = 1"), "refused");
    EXPECT_EQ(listing(*owner, "select id, v from keyed", 0), "1 original");
    EXPECT_EQ(listing(*owner, "select id, v from uniq", 0), "1 original");
    // With DELETE granted too the same statements are the grantee's to run.
    run(*owner, "grant delete on keyed to " + std::string(d.other));
    EXPECT_EQ(attempt(*other, "insert into " + keyed + " values (1, 'replaced')"), "ok");
}

// GRANT names only columns its table has; a made-up column is an error, and writes nothing.
TEST_P(AccessTest, AGrantNamesRealColumns) {
    const DialectCase& d = GetParam();
    std::string b = d.other;
    for (const std::string& sql : {"grant update (nosuch) on pay to " + b, "grant update (note, nosuch) on pay to " + b,
                                   "grant references (nosuch) on pay to " + b})
        EXPECT_NE(attempt(*owner, sql), "ok") << sql;
    auto boss = logon(d.dba, "pw3");
    ASSERT_TRUE(boss);
    EXPECT_EQ(listing(*boss, d.grants, d.firstColumn), d.ownerOnly);
    EXPECT_EQ(attempt(*owner, "grant update (note, NOTE) on pay to " + b), "ok");
}

// A temporary table counts against its user's space quota as its own tables do: every way a dialect makes one.
TEST_P(AccessTest, TemporaryTablesKeepToTheQuota) {
    const DialectCase& d = GetParam();
    ServerError err;
    ASSERT_TRUE(server->setSetting("space_quota_mb", "1", err)) << err.text;
    auto attacker = logon(d.other, "pw2");
    ASSERT_TRUE(attacker);
    run(*attacker, "create table one (n integer)");
    run(*attacker, "insert into one values (1)");
    int made = 0;
    for (const char* name : {"temp table t1", "temporary table t2", "global temporary table t3", "table #t4"}) {
        std::string table = std::string(name).substr(std::string(name).rfind(' ') + 1);
        if (attempt(*attacker, std::string("create ") + name + " (b varchar(2000))") != "ok") continue;
        ++made;
        std::string fill = "insert into " + table + " select zeroblob(1500) from one";
        ASSERT_EQ(attempt(*attacker, fill), "ok") << table;
        bool full = false;
        for (int i = 0; i < 2000 && !full; ++i) full = attempt(*attacker, fill) != "ok";
        EXPECT_TRUE(full) << "2000 rows of 1.5 KB went into " << table << " under a quota of 1 MB";
    }
    // The dialects with temporary tables (Transact-SQL's # tables, the engine's own elsewhere) have been tried.
    if (std::string(d.dialect) != "oracle" && std::string(d.dialect) != "sqlbase") {
        EXPECT_GT(made, 0);
    }
}

// The dictionary rows a user's grants make count against its space quota, beside its own schema: a user whose
// schema nearly fills the quota cannot write the dictionary full of grants.
TEST_P(AccessTest, TheGrantsAUserMakesKeepToItsQuota) {
    const DialectCase& d = GetParam();
    ServerError err;
    ASSERT_TRUE(server->setSetting("space_quota_mb", "1", err)) << err.text;
    auto attacker = logon(d.other, "pw2");
    ASSERT_TRUE(attacker);
    std::string columns, names;
    for (int i = 0; i < 200; ++i) {
        columns += std::string(i ? ", " : "") + "c" + std::to_string(i) + " integer";
        names += std::string(i ? ", " : "") + "c" + std::to_string(i);
    }
    run(*attacker, "create table wide (" + columns + ")");
    std::string grant = "grant update (" + names + ") on wide to public";
    EXPECT_EQ(attempt(*attacker, grant), "ok");
    run(*attacker, "create table filler (b varchar(2000))");
    std::string fill = "insert into filler select zeroblob(1500) from wide";
    run(*attacker, "insert into wide (c0) values (1)");
    bool full = false;
    for (int i = 0; i < 2000 && !full; ++i) full = attempt(*attacker, fill) != "ok";
    ASSERT_TRUE(full);
    EXPECT_NE(attempt(*attacker, "grant references (" + names + ") on wide to " + std::string(d.owner)), "ok");
    EXPECT_EQ(listing(*owner, "select count(*) from pay", 0), "1");  // the others work on
}

// The other dictionary rows a user makes count against its quota too: once the user's file is full, no synonym,
// comment or procedure of its writes the dictionary (each kind the dialect has: what works before the file is
// full must be refused after).
TEST_P(AccessTest, TheDictionaryRowsAUserMakesKeepToItsQuota) {
    const DialectCase& d = GetParam();
    ServerError err;
    ASSERT_TRUE(server->setSetting("space_quota_mb", "1", err)) << err.text;
    auto attacker = logon(d.other, "pw2");
    ASSERT_TRUE(attacker);
    run(*attacker, "create table wide (c0 integer, c1 integer, c2 integer)");
    const std::string big(1500, 'x');
    // Each kind of row, made once with suffix "a" (on the empty schema) and once with "b" (on the full one).
    auto kinds = [&](const std::string& n, const std::string& column) {
        return std::vector<std::string>{
            "comment on table wide is '" + big + n + "'",
            "comment on column wide." + column + " is '" + big + "'",
            "create synonym syn_" + n + " for wide",
            "create procedure proc_" + n + " as select 1",
            "create procedure proc_" + n + " as begin null; end;",
        };
    };
    std::vector<std::size_t> made;
    std::vector<std::string> first = kinds("a", "c0");
    for (std::size_t i = 0; i < first.size(); ++i)
        if (attempt(*attacker, first[i]) == "ok") made.push_back(i);
    // Oracle has all three kinds, Transact-SQL synonyms and procedures.
    if (std::string(d.dialect) == "oracle" || std::string(d.dialect) == "sybase") {
        EXPECT_GE(made.size(), 2u);
    }
    run(*attacker, "create table filler (b varchar(2000))");
    std::string fill = "insert into filler select zeroblob(1500) from wide";
    run(*attacker, "insert into wide (c0) values (1)");
    bool full = false;
    for (int i = 0; i < 2000 && !full; ++i) full = attempt(*attacker, fill) != "ok";
    ASSERT_TRUE(full);
    std::vector<std::string> second = kinds("b", "c1");
    for (std::size_t i : made) EXPECT_NE(attempt(*attacker, second[i]), "ok") << second[i];
    EXPECT_EQ(listing(*owner, "select count(*) from pay", 0), "1");  // the others work on
}

// The engine's work, counted as the virtual machine's steps of every statement that ends on any connection of
// the process (the server's too: the engine is one library) while counting is on. A count, not a time: what a
// statement costs, whatever the machine's load.
std::atomic<bool> g_counting{false};
std::atomic<long long> g_steps{0};

int countSteps(unsigned, void*, void* statement, void*) {
    if (g_counting)
        g_steps += sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_VM_STEP, 1);
    return 0;
}

void traceConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, countSteps, nullptr);
}

// Every connection opened from now on is counted.
void countEveryConnection() {
    static const bool once = [] {
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
        return true;
    }();
    (void)once;
}

// The engine steps `work` takes.
template <class F>
long long stepsOf(F work) {
    g_steps = 0;
    g_counting = true;
    work();
    g_counting = false;
    return g_steps;
}

// An attacker makes two thousand column grants to PUBLIC on tables of its own: another user's statements, each
// after a grant of the attacker's that moves the server's rights, cost the same as before them, its own GRANT
// among them. The rights are read per object a statement touches, never all of PUBLIC's grants, and a GRANT
// looks for the row it would add among the grantee's grants on that table alone.
TEST_P(AccessTest, AnotherUsersGrantsCostNothing) {
    const DialectCase& d = GetParam();
    countEveryConnection();
    // A server of its own, opened once the counting is in place.
    std::string tmpl = std::string("/tmp/dbserver-grantcost-") + d.dialect + "-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string folder = tmpl;
    ServerError err;
    ASSERT_TRUE(dbserver::Server::create(folder, d.dialect, err)) << err.text;
    {
        auto srv = dbserver::Server::open(folder, err);
        ASSERT_TRUE(srv) << err.text;
        ASSERT_TRUE(srv->addUser(d.owner, "pw1", false, err)) << err.text;
        ASSERT_TRUE(srv->addUser(d.other, "pw2", false, err)) << err.text;
        auto attacker = srv->logon(d.owner, "pw1", err);
        auto victim = srv->logon(d.other, "pw2", err);
        ASSERT_TRUE(attacker && victim) << err.text;
        attacker->setAutoCommit(true);
        victim->setAutoCommit(true);
        const std::string prefix = std::string(d.table).substr(0, std::string(d.table).rfind("pay"));
        std::string columns;
        for (int c = 0; c < 100; ++c) columns += (c ? ", c" : "c") + std::to_string(c) + " integer";
        run(*attacker, "create table bait (id integer)");
        run(*attacker, "insert into bait values (1)");
        run(*attacker, "grant select on bait to public");
        for (int t = 0; t < 10; ++t) run(*attacker, "create table w" + std::to_string(t) + " (" + columns + ")");
        run(*attacker, "create table wr (" + columns + ")");
        run(*victim, "create table mine (id integer)");
        run(*victim, "insert into mine values (1)");
        int round = 0;
        // Ten of the victim's statement pairs, each after a grant of the attacker's (a new row: the rights move).
        auto victimRounds = [&] {
            long long steps = 0;
            for (int i = 0; i < 10; ++i, ++round) {
                run(*attacker, "grant update (c" + std::to_string(round) + ") on wr to public");
                steps += stepsOf([&] {
                    run(*victim, "select id from mine where id = 1");
                    run(*victim, "select id from " + prefix + "bait");
                    // A GRANT of its own that the dictionary holds already: looked for among its own grants.
                    run(*victim, "grant select on mine to public");
                });
            }
            return steps;
        };
        run(*victim, "select id from " + prefix + "bait");
        long long before = victimRounds();
        // 2,000 made-up grants to PUBLIC, on every column of ten tables.
        std::string all;
        for (int c = 0; c < 100; ++c) all += (c ? ", c" : "c") + std::to_string(c);
        for (int t = 0; t < 10; ++t)
            run(*attacker,
                "grant update (" + all + "), references (" + all + ") on w" + std::to_string(t) + " to public");
        run(*victim, "select id from " + prefix + "bait");  // the attacker's schema as it is now, read once
        long long after = victimRounds();
        EXPECT_GT(before, 0);
        EXPECT_LE(after, before + before / 10) << "the victim's statements took " << before << " engine steps before "
                                                  "the attacker's 2,000 grants and " << after << " after";
        // The grants hold as made: PUBLIC's column grant reaches the victim, and nothing more.
        EXPECT_EQ(attempt(*victim, "update " + prefix + "w3 set c7 = 1"), "ok");
        EXPECT_EQ(attempt(*victim, "select c7 from " + prefix + "w3"), "refused");
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// An attacker makes two thousand small tables and grants one to PUBLIC: another user's logon and first query cost
// what they cost before (the engine reads another owner's schema only for a statement that needs it).
TEST_P(AccessTest, AnotherOwnersSchemaCostsNoLogon) {
    const DialectCase& d = GetParam();
    std::string tmpl = std::string("/tmp/dbserver-schemacost-") + d.dialect + "-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string folder = tmpl;
    ServerError err;
    ASSERT_TRUE(dbserver::Server::create(folder, d.dialect, err)) << err.text;
    {
        auto srv = dbserver::Server::open(folder, err);
        ASSERT_TRUE(srv) << err.text;
        ASSERT_TRUE(srv->addUser(d.owner, "pw1", false, err)) << err.text;
        ASSERT_TRUE(srv->addUser(d.other, "pw2", false, err)) << err.text;
        auto attacker = srv->logon(d.owner, "pw1", err);
        ASSERT_TRUE(attacker) << err.text;
        attacker->setAutoCommit(true);
        {
            auto victim = srv->logon(d.other, "pw2", err);
            ASSERT_TRUE(victim) << err.text;
            victim->setAutoCommit(true);
            run(*victim, "create table mine (id integer)");
        }
        // The engine's memory for the schemas a session has read, after a logon and a query (in auto-commit and in
        // a transaction of several statements).
        auto logonAndQuery = [&](bool autoCommit) {
            auto victim = srv->logon(d.other, "pw2", err);
            EXPECT_TRUE(victim) << err.text;
            if (!victim) return 0;
            victim->setAutoCommit(autoCommit);
            run(*victim, "select id from mine");
            int used = 0, highest = 0;
            sqlite3_db_status(victim->engine(), SQLITE_DBSTATUS_SCHEMA_USED, &used, &highest, 0);
            return used;
        };
        run(*attacker, "create table s0 (a integer, b varchar(10))");
        run(*attacker, "grant select on s0 to public");
        const int before[] = {logonAndQuery(true), logonAndQuery(false)};
        attacker->setAutoCommit(false);  // one commit, not two thousand
        for (int t = 1; t < 2000; ++t)
            run(*attacker, "create table s" + std::to_string(t) + " (a integer, b varchar(10))");
        ASSERT_TRUE(attacker->commit(err)) << err.text;
        for (bool autoCommit : {true, false}) {
            int after = logonAndQuery(autoCommit), was = before[autoCommit ? 0 : 1];
            EXPECT_LT(after, was + 100 * 1000) << "a logon and a query held " << was << " bytes of schemas before the "
                                                  "attacker's 2,000 tables and " << after << " after";
        }
        // A transaction of several statements still writes the granted table after writing its own.
        run(*attacker, "grant insert on s0 to public");
        ASSERT_TRUE(attacker->commit(err)) << err.text;
        auto victim = srv->logon(d.other, "pw2", err);
        ASSERT_TRUE(victim) << err.text;
        run(*victim, "insert into mine values (1)");
        run(*victim, "insert into " + std::string(d.table).substr(0, std::string(d.table).rfind("pay")) +
                         "s0 values (1, 'x')");
        ASSERT_TRUE(victim->commit(err)) << err.text;
        EXPECT_EQ(listing(*attacker, "select count(*) from s0", 0), "1");
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

INSTANTIATE_TEST_SUITE_P(Dialects, AccessTest, ::testing::ValuesIn(kDialects),
                         [](const ::testing::TestParamInfo<DialectCase>& p) { return std::string(p.param.dialect); });

// PROGRESS: a database's _File names who may read and write each table (its owner, the grantees, "*" for
// PUBLIC), so that the driver's table list (CAN-DO on _Can-Read) shows a user only what it may read.
class ProgressAccessTest : public AccessTest {};

TEST_P(ProgressAccessTest, CanReadAndCanWriteNameWhoMay) {
    const std::string file = "select _Can-Read, _Can-Write from alice._File where _File-Name = 'pay'";
    const std::string listed = "select _File-Name from alice._File where CAN-DO(_Can-Read, 'bob') and _File-Number > 0";
    EXPECT_EQ(listing(*other, file, 0), "alice alice");
    EXPECT_EQ(listing(*other, listed, 0), "");
    run(*owner, "grant select on pay to bob");
    EXPECT_EQ(listing(*other, file, 0), "alice,bob alice");
    EXPECT_EQ(listing(*other, listed, 0), "pay");
    run(*owner, "grant update (note) on pay to bob");
    EXPECT_EQ(listing(*other, file, 0), "alice,bob alice,bob");
    // A DBA reads every table: its own session names it.
    auto boss = logon("boss", "pw3");
    ASSERT_TRUE(boss);
    EXPECT_EQ(listing(*boss, file, 0), "alice,boss,bob alice,boss,bob");
    run(*owner, "grant select on pay to public");
    EXPECT_EQ(listing(*other, file, 0), "* alice,bob");
    run(*owner, "revoke select on pay from public");
    run(*owner, "revoke select, update on pay from bob");
    EXPECT_EQ(listing(*other, file, 0), "alice alice");
    EXPECT_EQ(listing(*other, listed, 0), "");
}

INSTANTIATE_TEST_SUITE_P(Dialects, ProgressAccessTest, ::testing::Values(kDialects[std::size(kDialects) - 1]),
                         [](const ::testing::TestParamInfo<DialectCase>& p) { return std::string(p.param.dialect); });

// ---------------------------------------------------------------------------------------------- lock waits

class LockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dbserver-locks-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir, "oracle", err)) << err.text;
        server = dbserver::Server::open(dir, err);
        ASSERT_TRUE(server && server->addUser("scott", "tiger", false, err)) << err.text;
        auto s = server->logon("SCOTT", "tiger", err);
        ASSERT_TRUE(s && s->run("CREATE TABLE t(thread NUMBER, n NUMBER)", err, true)) << err.text;
    }
    void TearDown() override {
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    std::shared_ptr<dbserver::Server> server;
};

// A writer waits while another session holds the write lock for longer than the default wait, up to the lock
// timeout of the server's setting, and then lands. The default is shortened so that outlasting it takes
// moments: a writer that kept the default would be told "busy" long before the lock is let go.
TEST_F(LockTest, AWriterWaitsUpToTheLockTimeout) {
    ServerError err;
    constexpr int kShortDefaultMs = 50;
    server->setDefaultLockTimeoutMs(kShortDefaultMs);
    ASSERT_TRUE(server->setSetting("lock_timeout", "60", err)) << err.text;
    auto holder = server->logon("SCOTT", "tiger", err);
    auto waiter = server->logon("SCOTT", "tiger", err);
    ASSERT_TRUE(holder && waiter);
    ASSERT_TRUE(holder->run("INSERT INTO t VALUES(0, 0)", err)) << err.text;  // holds the lock until commit
    // The waiter says when it starts to write; the lock is let go only once it has been writing for ten times
    // the default, counted from that moment in its own thread (so a thread started late waits no less). The
    // write cannot end before the commit (the holder keeps the lock): it lands, or it was refused for waiting.
    std::promise<std::chrono::steady_clock::time_point> started;
    std::atomic<bool> done{false};
    ServerError waitErr;
    bool landed = false;
    std::thread w([&] {
        started.set_value(std::chrono::steady_clock::now());
        landed = waiter->run("INSERT INTO t VALUES(1, 1)", waitErr, true);
        done = true;
    });
    std::this_thread::sleep_until(started.get_future().get() + std::chrono::milliseconds(10 * kShortDefaultMs));
    EXPECT_FALSE(done.load());  // still waiting, not refused
    ASSERT_TRUE(holder->commit(err)) << err.text;
    w.join();
    EXPECT_TRUE(landed) << waitErr.text;
    auto s = server->logon("SCOTT", "tiger", err);
    auto c = s->prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(c->execute(err) && c->fetch(err));
    EXPECT_EQ(c->column(0).asText(), "2");
}

// Without the setting a writer waits the default; an unreadable setting keeps the default too.
TEST_F(LockTest, TheDefaultWaitIsFiveSecondsUnlessSet) {
    ServerError err;
    EXPECT_EQ(server->lockTimeoutMs(), 5000);
    for (auto [value, ms] : {std::pair{"0.3", 300}, {"60", 60000}, {"0", 0}, {"-1", INT_MAX}, {"soon", 5000}}) {
        ASSERT_TRUE(server->setSetting("lock_timeout", value, err)) << err.text;
        EXPECT_EQ(server->lockTimeoutMs(), ms) << value;
    }
}

// Past the lock timeout the writer gets the dialect's "busy" error and its transaction goes on.
TEST_F(LockTest, PastTheLockTimeoutTheWriterIsToldBusy) {
    ServerError err;
    ASSERT_TRUE(server->setSetting("lock_timeout", "0.3", err)) << err.text;
    auto holder = server->logon("SCOTT", "tiger", err);
    auto waiter = server->logon("SCOTT", "tiger", err);
    ASSERT_TRUE(holder && waiter);
    ASSERT_TRUE(holder->run("INSERT INTO t VALUES(0, 0)", err)) << err.text;
    EXPECT_FALSE(waiter->run("INSERT INTO t VALUES(1, 1)", err));
    EXPECT_EQ(err.code, 54) << err.text;
    ASSERT_TRUE(holder->commit(err)) << err.text;
    EXPECT_TRUE(waiter->run("INSERT INTO t VALUES(1, 1)", err, true)) << err.code << " " << err.text;
}

}  // namespace


// Who may do what, asked of each kind of user in one table: the owner of the objects, a DBA, a user granted them
// by name, a user reached only by a grant to PUBLIC, and a stranger. Each question is one the server answers from
// its one access rule: what a catalog view lists, a statement only some may run, a file only some may read.
#include <dbserver/dbserver.h>
#include <dbserver/oracle.h>
#include <dbserver/sybase.h>

#include "dialect_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using dbserver::ServerError;
using dbserver::Session;

// The five kinds of user, in the order of every row of expected answers below.
enum Role { kOwner, kDba, kGrantee, kPublic, kStranger, kRoles };
constexpr const char* kRoleNames[kRoles] = {"owner", "DBA", "grantee", "PUBLIC grantee", "stranger"};

// One question: its text with {T} standing for the object the role asks about, and each role's answer ("OK", a
// count, or "ERR <code>").
struct Question {
    const char* what;
    const char* text;
    std::array<const char*, kRoles> answers;
};

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// A query's first column of its one row, or a statement's "OK"; "ERR <code>" when it fails.
std::string answer(Session& s, const std::string& sql) {
    ServerError err;
    if (sql.starts_with("SELECT")) {
        auto c = s.prepare(sql);
        if (!c->execute(err)) return "ERR " + std::to_string(err.code);
        std::string out = c->fetch(err) ? c->column(0).asText() : "";
        return err ? "ERR " + std::to_string(err.code) : out;
    }
    return s.run(sql, err) ? "OK" : "ERR " + std::to_string(err.code);
}

void writeFile(const std::string& path, const char* text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f) << path;
    std::fputs(text, f);
    std::fclose(f);
}

// SCOTT owns PAY (granted to HR) and NOTICE (granted to PUBLIC), a synonym for each, a routine and a database
// link; SYSTEM (a DBA) made the directories PAY_DIR (READ granted to HR) and NOTICE_DIR (to PUBLIC). EVE holds
// nothing of its own: it asks about NOTICE as PUBLIC's grantee and about PAY as a stranger.
class OracleRuleTest : public DialectFixture {
protected:
    void SetUp() override {
        Open("oracle", {{"SCOTT", "tiger", false}, {"SYSTEM", "manager", true}, {"HR", "hr", false},
                        {"EVE", "eve", false}});
        if (HasFatalFailure()) return;
        for (const char* sql : {"CREATE TABLE pay(id NUMBER, amount NUMBER)", "CREATE TABLE notice(id NUMBER)",
                                "GRANT SELECT ON pay TO hr", "GRANT SELECT ON notice TO PUBLIC",
                                "CREATE SYNONYM pay_s FOR pay", "CREATE SYNONYM notice_s FOR notice",
                                "CREATE PROCEDURE touch(p NUMBER) AS BEGIN UPDATE pay SET amount = p; END;"})
            run(sql);
        ServerError err;
        ASSERT_TRUE(server->addDictionaryRow("db_links", {dbserver::Value::ofText("SCOTT"),
                                                          dbserver::Value::ofText("SCOTT_LINK"),
                                                          dbserver::Value::ofText("elsewhere")},
                                             err))
            << err.text;
        auto sys = logon("SYSTEM", "manager");
        ASSERT_TRUE(sys);
        for (const char* d : {"pay", "notice"}) {
            std::string folder = dir + "/" + d;
            std::filesystem::create_directory(folder);
            writeFile(folder + "/a.txt", "abc");
            ASSERT_EQ(answer(*sys, "CREATE DIRECTORY " + std::string(d) + "_dir AS '" + folder + "'"), "OK");
        }
        ASSERT_EQ(answer(*sys, "GRANT READ ON DIRECTORY pay_dir TO hr"), "OK");
        ASSERT_EQ(answer(*sys, "GRANT READ ON DIRECTORY notice_dir TO PUBLIC"), "OK");
    }
    // Each role's session and the object it asks about.
    struct Asker {
        std::unique_ptr<Session> session;
        const char* object;
    };
    std::array<Asker, kRoles> askers() {
        return {Asker{logon("SCOTT", "tiger"), "PAY"}, Asker{logon("SYSTEM", "manager"), "PAY"},
                Asker{logon("HR", "hr"), "PAY"}, Asker{logon("EVE", "eve"), "NOTICE"},
                Asker{logon("EVE", "eve"), "PAY"}};
    }
};

TEST_F(OracleRuleTest, EachKindOfUserGetsItsAnswer) {
    const Question questions[] = {
        {"reads the table", "SELECT count(*) FROM scott.{T}", {"0", "0", "0", "0", "ERR 942"}},
        {"all_tables lists it", "SELECT count(*) FROM all_tables WHERE owner = 'SCOTT' AND table_name = '{T}'",
         {"1", "1", "1", "1", "0"}},
        {"all_catalog lists it",
         "SELECT count(*) FROM all_catalog WHERE owner = 'SCOTT' AND table_name = '{T}'", {"1", "1", "1", "1", "0"}},
        {"all_synonyms lists the owner's synonym for it",
         "SELECT count(*) FROM all_synonyms WHERE owner = 'SCOTT' AND synonym_name = '{T}_S'",
         {"1", "1", "1", "1", "0"}},
        // A DBA's ALL_ grant views list its own grants alone; its DBA_ views list every one.
        {"all_tab_privs lists the grant on it", "SELECT count(*) FROM all_tab_privs WHERE table_name = '{T}'",
         {"1", "0", "1", "1", "0"}},
        {"dba_tab_privs lists the grant on it", "SELECT count(*) FROM dba_tab_privs WHERE table_name = '{T}'",
         {"ERR 942", "1", "ERR 942", "ERR 942", "ERR 942"}},
        {"all_db_links lists the owner's link", "SELECT count(*) FROM all_db_links WHERE owner = 'SCOTT'",
         {"1", "1", "0", "0", "0"}},
        {"all_procedures lists the owner's routine", "SELECT count(*) FROM all_procedures WHERE owner = 'SCOTT'",
         {"1", "1", "0", "0", "0"}},
        {"all_objects lists the owner's routine",
         "SELECT count(*) FROM all_objects WHERE owner = 'SCOTT' AND object_name = 'TOUCH'",
         {"1", "1", "0", "0", "0"}},
        // In the owner's schema only its owner comments or names a private synonym, a DBA included.
        {"comments on it", "COMMENT ON TABLE scott.{T} IS 'x'",
         {"OK", "ERR 1031", "ERR 1031", "ERR 1031", "ERR 1031"}},
        {"names a synonym in the owner's schema", "CREATE OR REPLACE SYNONYM scott.{T}_X FOR scott.{T}",
         {"OK", "ERR 1031", "ERR 1031", "ERR 1031", "ERR 1031"}},
        {"makes a public synonym for it", "CREATE OR REPLACE PUBLIC SYNONYM {T}_P FOR scott.{T}",
         {"ERR 1031", "OK", "ERR 1031", "ERR 1031", "ERR 1031"}},
        {"drops a public synonym", "DROP PUBLIC SYNONYM nothing", {"ERR 1031", "ERR 1432", "ERR 1031", "ERR 1031",
                                                                    "ERR 1031"}},
        {"makes a directory", "CREATE OR REPLACE DIRECTORY {T}_NEW AS '/tmp'",
         {"ERR 1031", "OK", "ERR 1031", "ERR 1031", "ERR 1031"}},
        {"grants READ on a directory", "GRANT READ ON DIRECTORY {T}_DIR TO eve",
         {"ERR 1031", "OK", "ERR 1031", "ERR 1031", "ERR 1031"}},
    };
    auto asking = askers();
    for (const Question& q : questions)
        for (int r = 0; r < kRoles; ++r) {
            ASSERT_TRUE(asking[r].session);
            std::string sql = replaced(q.text, "{T}", asking[r].object);
            EXPECT_EQ(answer(*asking[r].session, sql), q.answers[r]) << kRoleNames[r] << " " << q.what << ": " << sql;
        }
}

// A file is read through a directory object by a DBA and by those granted READ on it (by name or as PUBLIC).
TEST_F(OracleRuleTest, EachKindOfUserReadsTheFilesItIsGranted) {
    auto asking = askers();
    const std::array<int, kRoles> codes = {22286, 0, 0, 0, 22286};
    for (int r = 0; r < kRoles; ++r) {
        ASSERT_TRUE(asking[r].session);
        std::string value = std::string(asking[r].object) + "_DIR/a.txt";
        ServerError err;
        int fd = dbserver::oracle::openBfile(*asking[r].session, value, "FILEOPEN", err);
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(fd >= 0 ? 0 : err.code, codes[r]) << kRoleNames[r] << " opens " << value << ": " << err.text;
    }
}

// Transact-SQL: PUBS owns the database pubs (PAY granted to HR), BOARD the database board (NOTICE granted to
// PUBLIC); ADMIN is a DBA. EVE enters board as PUBLIC's grantee and pubs as a stranger.
class SybaseRuleTest : public DialectFixture {
protected:
    void SetUp() override {
        Open("sybase", {{"pubs", "pubs", false}, {"board", "board", false}, {"admin", "admin", true},
                        {"hr", "hr", false}, {"eve", "eve", false}});
        if (HasFatalFailure()) return;
        run("create table pay (id int)");
        run("grant select on pay to hr");
        auto board = logon("board", "board");
        ASSERT_TRUE(board);
        ASSERT_EQ(answer(*board, "create table notice (id int)"), "OK");
        ASSERT_EQ(answer(*board, "grant select on notice to public"), "OK");
    }
};

TEST_F(SybaseRuleTest, EachKindOfUserGetsItsAnswer) {
    // {T} is the database the role asks in; the statement runs there once the role has entered it.
    const Question questions[] = {
        {"makes a procedure in the database", "create procedure p_{T} as select 1",
         {"OK", "OK", "ERR 262", "ERR 262", "ERR 916"}},
        {"drops a procedure of the database", "drop procedure nothing",
         {"ERR 3701", "ERR 3701", "ERR 262", "ERR 262", "ERR 916"}},
        {"makes a synonym in the database", "create synonym s_{T} for pay",
         {"OK", "OK", "ERR 262", "ERR 262", "ERR 916"}},
        {"drops a synonym of the database", "drop synonym nothing",
         {"ERR 3701", "ERR 3701", "ERR 262", "ERR 262", "ERR 916"}},
    };
    struct Who {
        const char* user;
        const char* database;
    };
    const std::array<Who, kRoles> who = {Who{"pubs", "pubs"}, Who{"admin", "pubs"}, Who{"hr", "pubs"},
                                         Who{"eve", "board"}, Who{"eve", "pubs"}};
    for (const Question& q : questions)
        for (int r = 0; r < kRoles; ++r) {
            auto s = logon(who[r].user, who[r].user);
            ASSERT_TRUE(s);
            ServerError err;
            std::string sql = replaced(q.text, "{T}", std::string(who[r].user) + "_" + who[r].database);
            std::string got = dbserver::sybase::useDatabase(*s, who[r].database, err)
                                  ? answer(*s, sql)
                                  : "ERR " + std::to_string(err.code);
            EXPECT_EQ(got, q.answers[r]) << kRoleNames[r] << " " << q.what << " in " << who[r].database << ": " << sql;
        }
}

// An error that ends the connection (severity past 18) is a DBA's to raise; what ends nothing is anyone's.
TEST_F(SybaseRuleTest, OnlyADbaRaisesAFatalError) {
    const std::array<const char*, kRoles> users = {"pubs", "admin", "hr", "eve", "eve"};
    for (int r = 0; r < kRoles; ++r) {
        auto s = logon(users[r], users[r]);
        ASSERT_TRUE(s);
        ServerError err;
        for (int severity : {18, 19}) {
            dbserver::sybase::Message m;
            bool raised = dbserver::sybase::runMessage(
                *s, "raiserror ('x', " + std::to_string(severity) + ", 1)", m, err);
            bool expected = severity <= 18 || r == kDba;
            EXPECT_EQ(raised, expected) << kRoleNames[r] << " severity " << severity << ": " << err.text;
            if (!expected) {
                EXPECT_EQ(err.code, 2754) << kRoleNames[r];
            }
        }
    }
}

}  // namespace

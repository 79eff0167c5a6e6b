// Catalog calls from real threads: connections of their own side by side (the per-session DBA answers are
// shared by all of them), and statements of one connection at once (its lock keeps their client calls apart).
#include "or8.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

class Or8CatalogThreads : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX of tmpl in place, so tmpl then holds the path of the created
        // folder. Each fixture instance gets its own server under it, with SCOTT and SYSTEM
        // differing only in addUser's third argument.
        char tmpl[] = "/tmp/or8-catalog-mt-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir + "/s", "oracle", err));
        server = dbserver::Server::open(dir + "/s", err);
        ASSERT_TRUE(server);
        ASSERT_TRUE(server->addUser("SCOTT", "tiger", false, err));
        ASSERT_TRUE(server->addUser("SYSTEM", "manager", true, err));
        // ODBCSYSINI and ODBCINI point the configuration lookup at these two files in the scratch
        // folder. The final 1 of setenv overwrites values left by an earlier test.
        std::ofstream(dir + "/odbcinst.ini") << "[Oracle 8]\nDriver=/nonexistent\n";
        std::ofstream(dir + "/odbc.ini") << "";
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    }
    // The server is released before its folder is deleted. A removal error lands in ec instead of
    // throwing, so teardown itself never fails the test.
    void TearDown() override {
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Returns a bool instead of asserting, because the worker threads cannot use ASSERT_* and
    // instead count a failed logon in bad. connectLogon is only tried after connectInit took the
    // attributes.
    bool logon(Or8Connection& c, const char* user, const char* password) {
        KaValueParser p;
        p.addAttribute("SRVR", dir + "/s");
        p.addAttribute("UID", user);
        p.addAttribute("PWD", password);
        return c.connectInit(p) == KA_OK && c.connectLogon() == KA_OK;
    }
    // SQLTables and SQLColumns `rounds` times; the number of calls that failed or found nothing.
    static int browse(BaseStatement* s, int rounds) {
        int bad = 0;
        for (int i = 0; i < rounds; ++i) {
            // Each catalog call starts from a closed statement, since a result left open by the
            // previous round or call would be in the way. One round can add 0, 1 or 2 to bad, so
            // 10 rounds give at most 20.
            s->SQLFreeStmt(SQL_CLOSE);
            if (s->SQLTablesA(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0) != SQL_SUCCESS ||
                s->SQLFetch() != SQL_SUCCESS)
                ++bad;
            s->SQLFreeStmt(SQL_CLOSE);
            if (s->SQLColumnsA(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0) != SQL_SUCCESS ||
                s->SQLFetch() != SQL_SUCCESS)
                ++bad;
        }
        // The last result is closed so the caller's SQL_DROP finds no open cursor.
        s->SQLFreeStmt(SQL_CLOSE);
        return bad;
    }
    std::string dir;
    std::shared_ptr<dbserver::Server> server;
};

// Table t is created first by SCOTT so the catalog calls have a row to return. The block ends the
// setup connection before any thread starts.
TEST_F(Or8CatalogThreads, ConnectionsSideBySide) {
    {
        BaseEnv env(14);
        Or8Connection c(&env);
        KaErrorScope scope(&c.errorList());
        ASSERT_TRUE(logon(c, "SCOTT", "tiger"));
        BaseStatement* s = nullptr;
        ASSERT_EQ(c.allocStatement(&s), KA_OK);
        BaseSqlString sql("CREATE TABLE t(n NUMBER)");
        ASSERT_EQ(s->prepareCompile(sql), KA_OK);
        ASSERT_EQ(s->executePreparedStmt(), KA_OK);
        s->SQLFreeStmt(SQL_DROP);
    }
    // Atomic because the four threads add to bad at the same time, and it is only read after every
    // join.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            BaseEnv env(14);
            Or8Connection c(&env);
            // Each thread owns its environment, connection, error scope and statement; no driver
            // handle crosses threads here.
            KaErrorScope scope(&c.errorList());
            bool dba = t % 2 == 1;
            if (!logon(c, dba ? "SYSTEM" : "SCOTT", dba ? "manager" : "tiger")) {
                ++bad;
                return;
            }
            BaseStatement* s = nullptr;
            if (c.allocStatement(&s) != KA_OK) {
                ++bad;
                return;
            }
            bad += browse(s, 10);
            s->SQLFreeStmt(SQL_DROP);
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

// One connection serves three statements. They are allocated on the main thread before any thread
// starts, and each thread touches only its own.
TEST_F(Or8CatalogThreads, StatementsOfOneConnection) {
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    ASSERT_TRUE(logon(c, "SCOTT", "tiger"));
    BaseStatement* setup = nullptr;
    ASSERT_EQ(c.allocStatement(&setup), KA_OK);
    BaseSqlString sql("CREATE TABLE t(n NUMBER)");
    ASSERT_EQ(setup->prepareCompile(sql), KA_OK);
    ASSERT_EQ(setup->executePreparedStmt(), KA_OK);
    setup->SQLFreeStmt(SQL_DROP);
    std::vector<BaseStatement*> statements(3, nullptr);
    for (BaseStatement*& s : statements) ASSERT_EQ(c.allocStatement(&s), KA_OK);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    // s is captured by value so each thread keeps its own statement pointer.
    for (BaseStatement* s : statements) threads.emplace_back([&bad, s] { bad += browse(s, 10); });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    // Statements are dropped only after every thread has been joined.
    for (BaseStatement* s : statements) s->SQLFreeStmt(SQL_DROP);
}

}  // namespace

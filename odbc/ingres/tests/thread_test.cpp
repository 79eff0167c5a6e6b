// The OpenIngres driver from real threads (run under the thread sanitizer too): connections of their own side by
// side share the driver's session numbers and statement names, each runtime sequence runs under its
// connection's lock, selects its own session and reads the thread's own communication area; each thread's rows
// stay its own.
#include "oing.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include "odbc_scratch_ini.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class OingThreads : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/oing-mt-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir + "/data", "ingres", err)) << err.text;
        server = dbserver::Server::open(dir + "/data", err);
        ASSERT_TRUE(server->addUser("pubs", "secret", false, err)) << err.text;
        std::ofstream(dir + "/odbcinst.ini") << "[Ingres]\nDriver=/nonexistent\n";
        std::ofstream(dir + "/odbc.ini") << "";
        ASSERT_TRUE(zv::testing::useScratchOdbcIni(dir));
    }
    void TearDown() override {
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    bool logon(OingConnection& c) {
        KaValueParser p;
        p.addAttribute("SRVR", dir + "/data");
        p.addAttribute("DB", "pubs");
        p.addAttribute("UID", "pubs");
        p.addAttribute("PWD", "secret");
        return c.connectInit(p) == KA_OK && c.connectLogon() == KA_OK;
    }
    static bool run(BaseStatement* s, const std::string& sql) {
        s->SQLFreeStmt(SQL_CLOSE);
        return SQL_SUCCEEDED(s->SQLExecDirectA(reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
    }
    std::string dir;
    std::shared_ptr<dbserver::Server> server;
};

TEST_F(OingThreads, ConnectionsSideBySide) {
    {
        BaseEnv env(8);
        OingConnection c(&env);
        KaErrorScope scope(&c.errorList());
        ASSERT_TRUE(logon(c));
        BaseStatement* s = nullptr;
        ASSERT_EQ(c.allocStatement(&s), KA_OK);
        ASSERT_TRUE(run(s, "create table t (id integer not null primary key, owner integer)"));
        s->SQLFreeStmt(SQL_DROP);
    }
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            BaseEnv env(8);
            OingConnection c(&env);
            KaErrorScope scope(&c.errorList());
            if (!logon(c)) {
                ++bad;
                return;
            }
            BaseStatement* s = nullptr;
            if (c.allocStatement(&s) != KA_OK) {
                ++bad;
                return;
            }
            for (int i = 0; i < 15; ++i) {
                int id = t * 100 + i;
                if (!run(s, "insert into t values (" + std::to_string(id) + ", " + std::to_string(t) + ")")) ++bad;
                SQLINTEGER n = -1;
                SQLLEN ind = 0;
                if (!run(s, "select count(*) from t where owner = " + std::to_string(t)) || s->SQLFetch() != SQL_SUCCESS ||
                    s->SQLGetData(1, SQL_C_SLONG, &n, 0, &ind) != SQL_SUCCESS || n != i + 1)
                    ++bad;
                s->SQLFreeStmt(SQL_CLOSE);
                if (s->SQLTablesA(nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("t")), SQL_NTS,
                                  nullptr, 0) != SQL_SUCCESS ||
                    s->SQLFetch() != SQL_SUCCESS)
                    ++bad;
            }
            s->SQLFreeStmt(SQL_DROP);
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

// Writers on connections of their own, each committing its own transactions: a writer that finds another's
// transaction open waits for it in the server while the other goes on to its commit, so every row lands.
TEST_F(OingThreads, WritersWaitForEachOtherAndAllLand) {
    {
        // Writers wait without a limit: the test is about every transaction landing, and on a loaded machine a
        // writer can queue behind seven others for longer than the default wait.
        dbserver::ServerError settingErr;
        ASSERT_TRUE(server->setSetting("lock_timeout", "-1", settingErr)) << settingErr.text;
        BaseEnv env(8);
        OingConnection c(&env);
        KaErrorScope scope(&c.errorList());
        ASSERT_TRUE(logon(c));
        BaseStatement* s = nullptr;
        ASSERT_EQ(c.allocStatement(&s), KA_OK);
        ASSERT_TRUE(run(s, "create table w (id integer not null primary key, n integer)"));
        s->SQLFreeStmt(SQL_DROP);
    }
    constexpr int kThreads = 8, kTransactions = 25;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            BaseEnv env(8);
            OingConnection c(&env);
            KaErrorScope scope(&c.errorList());
            BaseStatement* s = nullptr;
            if (!logon(c) || c.allocStatement(&s) != KA_OK) {
                ++bad;
                return;
            }
            c.autoCommit = SQL_AUTOCOMMIT_OFF;
            for (int i = 0; i < kTransactions; ++i) {
                std::string id = std::to_string(t * 1000 + i);
                if (!run(s, "insert into w values (" + id + ", 0)") ||
                    !run(s, "update w set n = " + std::to_string(i) + " where id = " + id) || c.commitWork() != KA_OK)
                    ++bad;
            }
            s->SQLFreeStmt(SQL_DROP);
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    dbserver::ServerError err;
    auto session = server->logon("pubs", "secret", err);
    ASSERT_TRUE(session) << err.text;
    long rows = 0, sum = 0;
    ASSERT_TRUE(session->engineQuery("SELECT count(*), sum(n) FROM w", {},
                                     [&](const std::vector<dbserver::Value>& r) { rows = r[0].i, sum = r[1].i; }, err))
        << err.text;
    EXPECT_EQ(rows, kThreads * kTransactions);
    EXPECT_EQ(sum, kThreads * (kTransactions * (kTransactions - 1) / 2));
}

}  // namespace

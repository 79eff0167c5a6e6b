// Two connections of the PROGRESS driver used on two threads at once. The client's current context is each
// thread's own; each call must run in its own connection's context and read its own messages. The unqualified
// schema table _File describes the connection's first database, so a call made in the other connection's
// context would read the other database's tables.
#include "pro.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

int loadString(unsigned id, char* buf, std::size_t size) {
    return static_cast<int>(loadDriverString(buf, size, static_cast<unsigned short>(id)));
}

TEST(ProThreads, TwoConnectionsOnTwoThreadsEachInItsOwnContext) {
    char tmpl[] = "/tmp/zv-progress-threads-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    {
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir + "/data", "progress", err)) << err.text;
        auto server = dbserver::Server::open(dir + "/data", err);
        ASSERT_TRUE(server->addUser("sports", "secret", false, err));
        ASSERT_TRUE(server->addUser("stock", "other", false, err));
        auto s = server->logon("sports", "secret", err);
        ASSERT_TRUE(s->run("create table customer (cust-num integer)", err, true)) << err.text;
        auto t = server->logon("stock", "other", err);
        ASSERT_TRUE(t->run("create table item (item-num integer)", err, true)) << err.text;
    }
    std::ofstream(dir + "/services") << "PRO=" << dir << "/data\n";
    setenv("ZV_DBSERVER_SERVICES", (dir + "/services").c_str(), 1);
    BaseEnv env(13);
    env.stringLoader = loadString;
    ProConnection a(&env), b(&env);
    auto connect = [](ProConnection& c, std::string in) {
        return c.SQLDriverConnectA(nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr, 0, nullptr,
                                   SQL_DRIVER_NOPROMPT);
    };
    ASSERT_EQ(connect(a, "DB=sports;OIDS=PRO;OIDH=h;DBPA=/db;DBOS=UNIX;UID=sports;PWD=secret"), SQL_SUCCESS);
    ASSERT_EQ(connect(b, "DB=stock;OIDS=PRO;OIDH=h;DBPA=/db;DBOS=UNIX;UID=stock;PWD=other"), SQL_SUCCESS);
    std::atomic<int> wrong{0};
    auto work = [&](ProConnection& c, const std::string& expected) {
        BaseStatement* s = nullptr;
        KaErrorScope scope(&c.errorList());
        if (c.allocStatement(&s) != KA_OK) {
            ++wrong;
            return;
        }
        for (int i = 0; i < 150; ++i) {
            BaseSqlString sql(i % 2 ? "select _File-Name from _File where _File-Number > 0"
                                    : "select _File\\-Name from _File where _File\\-Number > 0 and ?1 = 1");
            bool found = false;
            if (s->prepareCompile(sql) != KA_OK || s->executePreparedStmt() != KA_OK || s->fetchRow(found) != KA_OK ||
                !found) {
                if (i % 2) ++wrong;  // the marked form has no bound value: its failure is expected, its message ours
                else if (c.errorList().isEmpty()) ++wrong;
                c.errorList().clear();
                s->setToPreparedState();
                continue;
            }
            char buf[64] = "";
            SQLLEN len = 0;
            BaseOutString out;
            out.buffer = buf, out.bufferLength = sizeof buf, out.lengthPtr = &len, out.indicatorPtr = &len;
            if (s->getData(1, SQL_C_CHAR, out) != KA_OK || expected != buf) ++wrong;
            s->setToPreparedState();
        }
        delete s;
    };
    std::thread ta(work, std::ref(a), "customer"), tb(work, std::ref(b), "item");
    ta.join();
    tb.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(a.SQLDisconnect(), SQL_SUCCESS);
    EXPECT_EQ(b.SQLDisconnect(), SQL_SUCCESS);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Statements of one connection allocated and freed on two threads at once: the connection's statement list is
// changed under a lock (the thread sanitizer reports the unlocked form; the address sanitizer may see the list
// torn).
TEST(ProThreads, StatementsOfOneConnectionFreedOnTwoThreads) {
    BaseEnv env(13);
    env.stringLoader = loadString;
    ProConnection c(&env);
    std::atomic<int> failed{0};
    auto churn = [&] {
        KaErrorScope scope(&c.errorList());
        for (int i = 0; i < 2000; ++i) {
            BaseStatement* s = nullptr;
            if (c.allocStatement(&s) != KA_OK || s == nullptr) {
                ++failed;
                return;
            }
            delete s;
        }
    };
    std::thread ta(churn), tb(churn);
    ta.join();
    tb.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(c.statementCount(), 0u);
}

}  // namespace

// A scratch data folder with three owners: SCOTT (password tiger), HR (hr) and SYSTEM (manager, DBA).
#pragma once

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dbserver-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir, "oracle", err)) << err.text;
        server = dbserver::Server::open(dir, err);
        ASSERT_TRUE(server) << err.text;
        ASSERT_TRUE(server->addUser("scott", "tiger", false, err)) << err.text;
        ASSERT_TRUE(server->addUser("HR", "hr", false, err)) << err.text;
        ASSERT_TRUE(server->addUser("SYSTEM", "manager", true, err)) << err.text;
    }
    void TearDown() override {
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::unique_ptr<dbserver::Session> logon(const char* user, const char* pwd) {
        dbserver::ServerError err;
        auto s = server->logon(user, pwd, err);
        EXPECT_TRUE(s) << err.text;
        return s;
    }
    // Runs a statement that must succeed.
    static void run(dbserver::Session& s, const std::string& sql) {
        dbserver::ServerError err;
        ASSERT_TRUE(s.run(sql, err)) << sql << ": " << err.text;
    }
    // The first column of every row, as text ("NULL" for null), joined by "|"; or "ERR <code>".
    static std::string rows(dbserver::Session& s, const std::string& sql) {
        dbserver::ServerError err;
        auto c = s.prepare(sql);
        if (!c->execute(err)) return "ERR " + std::to_string(err.code);
        std::string out;
        while (c->fetch(err)) {
            dbserver::Value v = c->column(0);
            out += (out.empty() ? "" : "|") + (v.isNull() ? std::string("NULL") : v.asText());
        }
        if (err) return "ERR " + std::to_string(err.code);
        return out;
    }

    std::string dir;
    std::shared_ptr<dbserver::Server> server;
};

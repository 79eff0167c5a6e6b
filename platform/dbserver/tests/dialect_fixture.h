// A scratch data folder of one dialect with its users, a session logged on as the first of them with
// auto-commit on, and helpers to run statements and read their rows as text.
#pragma once

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A user of a scratch folder.
struct ScratchUser {
    const char* name;
    const char* password;
    bool dba;
};

// Creates a scratch data folder of `dialect` under /tmp (its path in dir) with `users`, and opens it (server).
// For fixtures of their own, parameterized ones among them; call from SetUp under ASSERT_NO_FATAL_FAILURE.
inline void openScratchServer(const std::string& dialect, const std::vector<ScratchUser>& users, std::string& dir,
                              std::shared_ptr<dbserver::Server>& server) {
    std::string tmpl = "/tmp/dbserver-" + dialect + "-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    dbserver::ServerError err;
    ASSERT_TRUE(dbserver::Server::create(dir, dialect, err)) << err.text;
    server = dbserver::Server::open(dir, err);
    ASSERT_TRUE(server) << err.text;
    for (const ScratchUser& u : users) ASSERT_TRUE(server->addUser(u.name, u.password, u.dba, err)) << err.text;
}

// Removes a scratch folder (nothing when none was made).
inline void removeScratchFolder(const std::string& dir) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

// A session of the folder as `user`, with auto-commit on (null, and a failure, when the logon fails).
inline std::unique_ptr<dbserver::Session> logonAutoCommit(dbserver::Server& server, const char* user,
                                                          const char* password) {
    dbserver::ServerError err;
    auto s = server.logon(user, password, err);
    EXPECT_TRUE(s) << user << ": " << err.text;
    if (s) s->setAutoCommit(true);
    return s;
}

class DialectFixture : public ::testing::Test {
protected:
    using User = ScratchUser;

    // Creates the folder with `dialect`, adds `users` and logs on as the first one. Call from SetUp.
    void Open(const std::string& dialect, const std::vector<User>& users) {
        ASSERT_NO_FATAL_FAILURE(openScratchServer(dialect, users, dir, server));
        dbserver::ServerError err;
        session = server->logon(users.front().name, users.front().password, err);
        ASSERT_TRUE(session) << err.text;
        session->setAutoCommit(true);
    }
    void TearDown() override {
        session.reset();
        server.reset();
        removeScratchFolder(dir);
    }
    // Another session of the folder, as `user`, with auto-commit on (null, and a failure, when the logon fails).
    std::unique_ptr<dbserver::Session> logon(const char* user, const char* password) {
        return logonAutoCommit(*server, user, password);
    }
    // Runs a statement that must succeed.
    void run(const std::string& sql) {
        dbserver::ServerError err;
        ASSERT_TRUE(session->run(sql, err)) << sql << ": " << err.text;
    }
    // Every row's columns as text ("NULL" for null) joined by "," and rows by "|"; or "ERR <code>".
    std::string rows(const std::string& sql) {
        dbserver::ServerError err;
        auto c = session->prepare(sql);
        if (!c->execute(err)) return "ERR " + std::to_string(err.code);
        std::string out;
        bool first = true;
        while (c->fetch(err)) {
            if (!first) out += "|";
            first = false;
            for (int i = 0; i < c->columnCount(); ++i) {
                dbserver::Value v = c->column(i);
                out += (i ? "," : "") + (v.isNull() ? std::string("NULL") : v.asText());
            }
        }
        if (err) return "ERR " + std::to_string(err.code);
        return out;
    }

    std::string dir;
    std::shared_ptr<dbserver::Server> server;
    std::unique_ptr<dbserver::Session> session;
};

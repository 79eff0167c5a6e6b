// The Sybase driver's dialogs played by the scripted modal driver: the logon dialog (server and database lists
// from the data source, a failed logon keeps it open, the names and database written back but never the
// password, Cancel connects nothing) and the setup sheet with the key table's defaults; and, on the same scratch
// server, the spare connections of the direct select method and asynchronous execution.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/modal.h>
#include <ui/script.h>

#include "syb.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include <odbcinst.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The installer entry of the driver library (compiled into this test).
extern "C" BOOL INSTAPI ConfigDSN(HWND window, WORD request, LPCSTR driver, LPCSTR attributes);

namespace {

class SybDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zv-sybase-dialog-XXXXXX";
        dir = mkdtemp(tmpl);
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir + "/data", "sybase", err)) << err.text;
        auto server = dbserver::Server::open(dir + "/data", err);
        ASSERT_TRUE(server->addUser("pubs", "secret", false, err));
        ASSERT_TRUE(server->addUser("other", "other", false, err));
        std::ofstream(dir + "/services") << "SYB=" << dir << "/data\n";
        std::ofstream(dir + "/odbc.ini") << "[syb]\nDriver=Sybase\nServers=NOSUCH, SYB\nDatabases=pubs,other\n";
        setenv("ZV_DBSERVER_SERVICES", (dir + "/services").c_str(), 1);
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    }
    void TearDown() override {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string odbcIni() const {
        std::ifstream in(dir + "/odbc.ini");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    SQLRETURN prompt(std::string in) {
        return SQLDriverConnect(dbc, reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()),
                                SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_PROMPT);
    }
    std::string state() {
        SQLCHAR s[6] = {};
        SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, s, nullptr, nullptr, 0, nullptr);
        return reinterpret_cast<char*>(s);
    }
    std::string dir;
    int window = 0;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
};

TEST_F(SybDialogTest, LogonRetriesAndWritesNamesButNoPassword) {
    zv::ui::ScriptedDriver d;
    d.In(1).ExpectFocus(300).SetText(300, "NOSUCH").SetText(301, "pubs").SetText(302, "secret").Click(zv::ui::IDOK);
    d.Answer(zv::ui::IDOK, "server name not found");  // shown, and the dialog stays open
    d.In(1).SetText(300, "SYB").SetText(304, "other").Click(zv::ui::IDOK);
    zv::ui::ModalDriverScope scope(d);
    SQLRETURN rc = prompt("DSN=syb");
    EXPECT_TRUE(d.Finish()) << d.Report();
    ASSERT_EQ(rc, SQL_SUCCESS) << state();
    auto& c = *dynamic_cast<SybConnection*>(static_cast<BaseConnection*>(dbc));
    EXPECT_EQ(c.database(), "other");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    std::string ini = odbcIni();
    EXPECT_NE(ini.find("LogonID=pubs"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ServerName=SYB"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Database=other"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("secret"), std::string::npos) << ini;
}

TEST_F(SybDialogTest, CancelConnectsNothing) {
    zv::ui::ScriptedDriver d;
    d.In(1).Click(zv::ui::IDCANCEL);
    zv::ui::ModalDriverScope scope(d);
    EXPECT_EQ(prompt("DSN=syb;UID=pubs"), SQL_ERROR);
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(state(), "HY008");
}

TEST_F(SybDialogTest, SetupSheetWritesTheKeysWithTheirDefaults) {
    zv::ui::ScriptedDriver d;
    d.In(2).ExpectText(300, "").SetText(300, "SYB").SetText(304, "pubs").Click(zv::ui::IDOK);
    zv::ui::ModalDriverScope scope(d);
    EXPECT_EQ(ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_ADD_DSN, "Sybase", "DSN=sheet\0PWD=typed\0"), 1);
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::string ini = odbcIni();
    EXPECT_NE(ini.find("[sheet]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ServerName=SYB"), std::string::npos) << ini;
    EXPECT_NE(ini.find("OptimizePrepare=1 - Partial"), std::string::npos) << ini;
    EXPECT_NE(ini.find("SelectMethod=0 - Cursor"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("typed"), std::string::npos) << ini;
}

TEST_F(SybDialogTest, DirectSelectMethodGivesBusyStatementsConnectionsOfTheirOwn) {
    dbserver::ServerError err;
    auto server = dbserver::Server::attach("SYB", err, "sybase");
    ASSERT_TRUE(server) << err.text;
    auto exec = [](SQLHSTMT s, std::string sql) {
        return SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
    };
    std::string in = "SRVR=SYB;UID=pubs;PWD=secret;SM=1;CCS=1";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr,
                                               0, nullptr, SQL_DRIVER_NOPROMPT)))
        << state();
    auto& c = *dynamic_cast<SybConnection*>(static_cast<BaseConnection*>(dbc));
    int logons = server->callCount("ct_connect");
    SQLHSTMT a = nullptr, b = nullptr, d = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &a);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &b);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &d);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(a, "exec sp_tables")));
    ASSERT_EQ(SQLFetch(a), SQL_SUCCESS);  // a still holds unread rows
    ASSERT_TRUE(SQL_SUCCEEDED(exec(b, "select 1")));
    EXPECT_EQ(server->callCount("ct_connect"), logons + 1) << "b runs on a connection of its own";
    SQLFreeHandle(SQL_HANDLE_STMT, b);
    EXPECT_EQ(c.spareCount(), 1u) << "given back, it is kept as a spare";
    ASSERT_TRUE(SQL_SUCCEEDED(exec(d, "select 2")));
    EXPECT_EQ(server->callCount("ct_connect"), logons + 1) << "d takes the spare";
    SQLFreeHandle(SQL_HANDLE_STMT, d);
    SQLFreeHandle(SQL_HANDLE_STMT, a);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // the cursor select method refuses a second statement while one holds unread results
    in = "SRVR=SYB;UID=pubs;PWD=secret;SM=0";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr,
                                               0, nullptr, SQL_DRIVER_NOPROMPT)));
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &a);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &b);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(a, "exec sp_tables")));
    ASSERT_EQ(SQLFetch(a), SQL_SUCCESS);
    EXPECT_EQ(exec(b, "exec sp_databases"), SQL_ERROR);
    SQLCHAR st[6] = {}, text[300] = {};
    SQLINTEGER native = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, b, 1, st, &native, text, sizeof text, nullptr);
    EXPECT_NE(std::string(reinterpret_cast<char*>(text)).find("SelectMethod 0"), std::string::npos) << text;
    // once a's rows are read to the end, b may run
    while (SQLFetch(a) == SQL_SUCCESS) {
    }
    EXPECT_TRUE(SQL_SUCCEEDED(exec(b, "exec sp_databases"))) << text;
    SQLFreeHandle(SQL_HANDLE_STMT, b);
    SQLFreeHandle(SQL_HANDLE_STMT, a);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_F(SybDialogTest, AsynchronousExecutionIsPolledAndCanBeCancelled) {
    dbserver::ServerError err;
    auto server = dbserver::Server::attach("SYB", err, "sybase");
    ASSERT_TRUE(server) << err.text;
    std::string in = "SRVR=SYB;UID=pubs;PWD=secret";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr,
                                               0, nullptr, SQL_DRIVER_NOPROMPT)));
    SQLHSTMT s = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)));
    // The first call sends; each call after it polls until the send's end is reported.
    auto run = [&](std::string sql, int& polls) {
        SQLRETURN rc = SQL_STILL_EXECUTING;
        for (polls = 0; polls < 20 && rc == SQL_STILL_EXECUTING; ++polls)
            rc = SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
        return rc;
    };
    int polls = 0;
    server->inject({"ct_poll", 1, 0, 3});  // the server answers "still executing" three times
    ASSERT_EQ(run("select 41 + 1", polls), SQL_SUCCESS);
    EXPECT_EQ(polls, 5);
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    SQLGetData(s, 1, SQL_C_LONG, &n, 0, &ind);
    EXPECT_EQ(n, 42);
    SQLFreeStmt(s, SQL_CLOSE);
    // cancelled while pending: the statement is free for the next execution
    std::string sql = "select 1";
    EXPECT_EQ(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_STILL_EXECUTING);
    EXPECT_EQ(SQLCancel(s), SQL_SUCCESS);
    server->clearFaults();
    ASSERT_EQ(run("select 7", polls), SQL_SUCCESS);
    EXPECT_EQ(polls, 2);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    SQLGetData(s, 1, SQL_C_LONG, &n, 0, &ind);
    EXPECT_EQ(n, 7);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

}  // namespace

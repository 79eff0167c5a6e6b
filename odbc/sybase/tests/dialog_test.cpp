// The Sybase driver's dialogs played by the scripted modal driver: the logon dialog (server and database lists
// from the data source, a failed logon keeps it open, the names and database written back but never the
// password, Cancel connects nothing) and the five-page setup sheet (its pages, the values it stores, never a
// password, OK only with a data source name, a failing write kept open, the defaults of a new data source with
// and without "AltDefaults"); and, on the same scratch
// server, the spare connections of the direct select method and asynchronous execution.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/modal.h>
#include <ui/propsheet.h>
#include <ui/script.h>

#include "syb.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include "odbc_scratch_ini.h"

#include <odbcinst.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
        // pubs holds a privilege in other's database, so it may enter it (USE, a logon's database)
        {
            auto owner = server->logon("other", "other", err);
            ASSERT_TRUE(owner) << err.text;
            ASSERT_TRUE(owner->run("create table shelf (id int null)", err, true)) << err.text;
            ASSERT_TRUE(owner->run("grant select on shelf to pubs", err, true)) << err.text;
        }
        std::ofstream(dir + "/services") << "SYB=" << dir << "/data\n";
        std::ofstream(dir + "/odbc.ini") << "[syb]\nDriver=Sybase\nServers=NOSUCH, SYB\nDatabases=pubs,other\n";
        setenv("ZV_DBSERVER_SERVICES", (dir + "/services").c_str(), 1);
        ASSERT_TRUE(zv::testing::useScratchOdbcIni(dir));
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
    // Connects to the SYB server (its fault plan in `server`) and gives a statement with asynchronous execution on.
    SQLHSTMT asyncStatement(std::shared_ptr<dbserver::Server>& server) {
        dbserver::ServerError err;
        server = dbserver::Server::attach("SYB", err, "sybase");
        EXPECT_TRUE(server) << err.text;
        std::string in = "SRVR=SYB;UID=pubs;PWD=secret";
        EXPECT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS,
                                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
        SQLHSTMT s = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        EXPECT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)));
        return s;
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

// What the user types into the logon dialog stops at each box's limit: server name 128, login id 30, password 30
// and the database combo box 80.
TEST_F(SybDialogTest, LogonDialogLimitsWhatIsTypedInEveryBox) {
    const std::string longText(200, 'x');
    zv::ui::ScriptedDriver d;
    d.In(1).SetText(300, longText).SetText(301, longText).SetText(302, longText).SetText(304, longText)
        .ExpectText(300, std::string(128, 'x')).ExpectText(301, std::string(30, 'x'))
        .ExpectText(302, std::string(30, 'x')).ExpectText(304, std::string(80, 'x')).Click(zv::ui::IDCANCEL);
    zv::ui::ModalDriverScope scope(d);
    EXPECT_EQ(prompt("DSN=syb;UID=pubs"), SQL_ERROR);
    EXPECT_TRUE(d.Finish()) << d.Report();
}

// Every edit box of the setup sheet stops what is typed at its row's maximum length in the key table; each page
// is opened on its own and cancelled, so nothing is written.
TEST_F(SybDialogTest, SetupEditBoxesStopAtTheirRowsMaximumLength) {
    struct Page {
        int index, dialog;
        std::vector<int> controls;
    };
    const std::vector<Page> pages = {{0, 2, {402, 300, 304}},
                                     {1, 3, {323, 328}},
                                     {2, 5, {305, 306, 301, 311, 309, 310, 312, 307, 326, 327}},
                                     {3, 4, {308, 317, 321}}};
    std::size_t checked = 0;
    for (const Page& page : pages) {
        zv::ui::ScriptedDriver d;
        if (page.index != 0) d.In(2).SelectPage(page.index);
        auto steps = d.In(page.dialog);
        for (const SetupInfo& row : kSybSetupKeys) {
            if (row.kind != ControlKind::Edit ||
                std::find(page.controls.begin(), page.controls.end(), row.controlId) == page.controls.end())
                continue;
            ASSERT_GT(row.maxLength, 0) << row.key;
            steps.SetText(row.controlId, std::string(static_cast<std::size_t>(row.maxLength) + 20, '7'))
                .ExpectText(row.controlId, std::string(static_cast<std::size_t>(row.maxLength), '7'));
            ++checked;
        }
        steps.Cancel();
        zv::ui::ModalDriverScope scope(d);
        ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_CONFIG_DSN, "Sybase", "DSN=syb\0");
        EXPECT_TRUE(d.Finish()) << "page " << page.index << ": " << d.Report();
    }
    // every edit row of the table has its box on one of the pages
    std::size_t edits = 0;
    for (const SetupInfo& row : kSybSetupKeys) edits += row.kind == ControlKind::Edit ? 1 : 0;
    EXPECT_EQ(checked, edits);
    EXPECT_EQ(odbcIni().find("7777"), std::string::npos) << "a cancelled sheet writes nothing";
}

// With no one to show it to (no modal driver: the headless default), the logon dialog cannot be created: the
// prompting connect fails with the shell's dialog error (IM008) and connects nothing.
TEST_F(SybDialogTest, ALogonDialogThatCannotBeCreatedFailsWithTheDialogError) {
    ASSERT_EQ(zv::ui::GetModalDriver(), nullptr);
    EXPECT_EQ(prompt("DSN=syb;UID=pubs"), SQL_ERROR);
    EXPECT_EQ(state(), "IM008");
    SQLHSTMT s = nullptr;
    EXPECT_NE(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS) << "not connected";
}

// The logon dialog shows what the connection holds (login id, password), offers the data source's "Servers" and
// "Databases" lists in its combo boxes, opens the help file at context 10380, and an empty database leaves the
// connection without one: the server's default database is used, and the empty name is what is kept.
TEST_F(SybDialogTest, LogonListsShowsHeldValuesAndAnEmptyDatabaseIsTheServersDefault) {
    zv::ui::ClearHelpRequests();
    zv::ui::ScriptedDriver d;
    d.In(1).ExpectText(301, "pubs").ExpectText(302, "secret").ExpectText(304, "")
        .Choose(300, "SYB").Choose(304, "other").ExpectText(304, "other").Click(9).SetText(304, "").Click(zv::ui::IDOK);
    zv::ui::ModalDriverScope scope(d);
    ASSERT_EQ(prompt("DSN=syb;UID=pubs;PWD=secret"), SQL_SUCCESS) << state();
    EXPECT_TRUE(d.Finish()) << d.Report();
    SQLCHAR name[64] = "";
    SQLGetInfo(dbc, SQL_DATABASE_NAME, name, sizeof name, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "pubs") << "the login's default database";
    const std::vector<zv::ui::HelpRequest> help = zv::ui::GetHelpRequests();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].data, static_cast<zv::ui::DWORD_PTR>(10380));
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    std::string ini = odbcIni();
    EXPECT_NE(ini.find("ServerName=SYB\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("Database=other"), std::string::npos) << ini;
}

// ConfigDSN without a window shows nothing: the request is carried out at once, TRUE when it was, FALSE when it
// was refused (a name with a line break); the sheet never opens (no modal driver is installed).
TEST_F(SybDialogTest, ConfigDsnWithoutAWindowShowsNothing) {
    ASSERT_EQ(zv::ui::GetModalDriver(), nullptr);
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_ADD_DSN, "Sybase", "DSN=quiet\0ServerName=SYB\0"), 1);
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_ADD_DSN, "Sybase", "DSN=two\nlines\0ServerName=SYB\0"), 0);
    std::string ini = odbcIni();
    EXPECT_NE(ini.find("[quiet]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ServerName=SYB"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("lines"), std::string::npos) << ini;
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

TEST_F(SybDialogTest, SheetHasFivePagesAndStoresWhatEachShows) {
    zv::ui::ClearHelpRequests();
    // one translator installed: "Translate..." offers it, and the choice is stored with the data source
    std::ofstream(dir + "/odbcinst.ini") << "[ODBC Translators]\nCode page 037=Installed\n\n[Code page 037]\n"
                                            "Translator=/opt/zv/libzvxlat037.so\n";
    std::ofstream(dir + "/odbc.ini", std::ios::app) << "ArraySize=25\nPasswordEncryption=0\nPWD=stale\n";
    zv::testing::dropOdbcIniCache();
    zv::ui::ScriptedDriver d;
    d.In(2)
        .Inspect([](zv::ui::CWnd& w) {
            auto& sheet = static_cast<zv::ui::CPropertySheet&>(w);
            EXPECT_EQ(sheet.GetTitle(), "ODBC Sybase Driver Setup");
            ASSERT_EQ(sheet.GetPageCount(), 5);
            const char* titles[] = {"General", "Advanced", "Connection", "Performance", "About"};
            for (int i = 0; i < 5; ++i) {
                char text[64] = "";
                loadDriverString(text, sizeof text, static_cast<unsigned short>(sheet.GetPage(i)->GetCaptionId()));
                EXPECT_STREQ(text, titles[i]) << "page " << i;
            }
        })
        .ExpectText(401, "syb")
        .SetText(402, "the pubs server")
        .Click(9)
        .SelectPage(1);
    d.In(3).ExpectText(328, "1024").ExpectChecked(322).Check(322, false).SetText(323, "set nocount on").Check(324).Click(318);
    d.In(751).ExpectText(753, "0").Choose(752, "Code page 037").SetText(753, "x").Ok();
    d.Answer(zv::ui::IDOK, "must be a number");  // the option is refused, the choice stays open
    d.In(751).SetText(753, "1").Ok();
    d.In(3).Click(9).SelectPage(2);
    d.In(5).ExpectText(305, "NOSUCH, SYB").SetText(311, "/etc/interfaces").Check(314).Click(9).SelectPage(3);
    d.In(4).ExpectText(308, "25").ExpectText(315, "1 - Partial").Choose(316, "1 - Direct").SetText(308, "100").Click(9)
        .SelectPage(4);
    d.In(10).ExpectText(605, std::string(bosParseName(shellModulePath()))).ExpectText(606, "03.11.0000").Ok();
    zv::ui::ModalDriverScope scope(d);
    EXPECT_EQ(ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_CONFIG_DSN, "Sybase", "DSN=syb\0PWD=typed\0"), 1);
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(d.Messages().size(), 1u) << "only the refused option";
    std::string ini = odbcIni();
    for (const char* line : {"Description=the pubs server\n", "InitializationString=set nocount on\n",
                             "EnableQuotedIdentifiers=1\n", "ApplicationUsingThreads=0\n",
                             "InterfacesFile=/etc/interfaces\n", "PasswordEncryption=1\n", "SelectMethod=1 - Direct\n",
                             "ArraySize=100\n", "OptimizePrepare=1 - Partial\n", "Servers=NOSUCH, SYB\n",
                             "TranslationName=Code page 037\n", "TranslationDLL=/opt/zv/libzvxlat037.so\n",
                             "TranslationOption=1\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
    EXPECT_EQ(ini.find("typed"), std::string::npos) << ini;
    // the help file is named like the library, at each settings page's context
    const std::vector<int> contexts = {505, 507, 511, 510};
    const std::vector<zv::ui::HelpRequest> help = zv::ui::GetHelpRequests();
    ASSERT_EQ(help.size(), contexts.size());
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        EXPECT_EQ(help[i].command, zv::ui::HELP_CONTEXT);
        EXPECT_EQ(help[i].data, static_cast<zv::ui::DWORD_PTR>(contexts[i]));
        const std::string& file = help[i].file;
        EXPECT_EQ(file.substr(file.size() - 4), ".HLP") << file;
    }
}

TEST_F(SybDialogTest, OkNeedsANameAndAFailingWriteKeepsTheSheetOpen) {
    zv::ui::ScriptedDriver d;
    d.In(2)
        .ExpectEnabled(zv::ui::IDOK, false)
        .SetText(401, "fresh")
        .ExpectEnabled(zv::ui::IDOK)
        .SetText(401, "")
        .ExpectEnabled(zv::ui::IDOK, false)
        .SetText(401, "fresh")
        .SetText(402, "two\nlines")
        .Ok();
    d.Answer(zv::ui::IDOK, "line break");
    d.In(2).ExpectText(402, "two\nlines").SetText(402, "one line").Ok();
    zv::ui::ModalDriverScope scope(d);
    EXPECT_EQ(ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_ADD_DSN, "Sybase", ""), 1);
    EXPECT_TRUE(d.Finish()) << d.Report();
    ASSERT_EQ(d.Messages().size(), 1u);
    EXPECT_EQ(d.Messages()[0].caption, "Warning");
    EXPECT_NE(d.Messages()[0].type & zv::ui::MB_ICONEXCLAMATION, 0u);
    std::string ini = odbcIni();
    EXPECT_NE(ini.find("[fresh]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Description=one line"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("two"), std::string::npos) << "nothing of the refused write is left: " << ini;
}

TEST_F(SybDialogTest, RenamedDataSourceKeepsItsDriver) {
    zv::ui::ScriptedDriver d;
    d.In(2).ExpectText(300, "").SetText(401, "syb2").SetText(300, "SYB").Ok();
    zv::ui::ModalDriverScope scope(d);
    EXPECT_EQ(ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_CONFIG_DSN, "Sybase", "DSN=syb\0"), 1);
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::string ini = odbcIni();
    std::size_t renamed = ini.find("[syb2]");
    ASSERT_NE(renamed, std::string::npos) << ini;
    std::string section = ini.substr(renamed, ini.find("\n[", renamed + 1) - renamed);
    EXPECT_NE(section.find("Driver=Sybase\n"), std::string::npos) << section;
    EXPECT_NE(section.find("ServerName=SYB\n"), std::string::npos) << section;
    EXPECT_NE(ini.find("[syb]\nDriver=Sybase\n"), std::string::npos) << "the old data source stays: " << ini;
}

TEST_F(SybDialogTest, NewDataSourceDefaultsFollowAltDefaults) {
    struct Case {
        const char* altDefaults;  // nullptr: no such key
        const char* attributes;
        int request;
        const char* prepare;
        const char* select;
    };
    const Case cases[] = {
        {nullptr, "DSN=n0\0", ODBC_ADD_DSN, "1 - Partial", "0 - Cursor"},
        {"1", "DSN=n1\0", ODBC_ADD_DSN, "2 - Full", "1 - Direct"},
        {"12", "DSN=n2\0", ODBC_ADD_DSN, "2 - Full", "1 - Direct"},
        {"0", "DSN=n3\0", ODBC_ADD_DSN, "1 - Partial", "0 - Cursor"},
        {"&1", "DSN=n4\0", ODBC_ADD_DSN, "1 - Partial", "0 - Cursor"},
        {"yes", "DSN=n5\0", ODBC_ADD_DSN, "1 - Partial", "0 - Cursor"},
        {"1x", "DSN=n6\0", ODBC_ADD_DSN, "1 - Partial", "0 - Cursor"},
        // what the request names itself stays
        {"1", "DSN=n7\0SM=0 - Cursor\0", ODBC_ADD_DSN, "2 - Full", "0 - Cursor"},
        // only an added data source takes the new defaults: "syb" keeps the key table's
        {"1", "DSN=syb\0", ODBC_CONFIG_DSN, "1 - Partial", "0 - Cursor"},
    };
    // The installer library keeps what it read of odbcinst.ini for the life of the process, so each case runs
    // in a fresh process of this test (its own scratch folder); the case checks itself and exits with 0.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [this](const Case& c) {
        SQLWritePrivateProfileString("Other", "Driver", "/nonexistent/libother.so", "ODBCINST.INI");
        SQLWritePrivateProfileString("Other", "AltDefaults", "1", "ODBCINST.INI");
        SQLWritePrivateProfileString("Sybase", "Driver", shellModulePath().c_str(), "ODBCINST.INI");
        if (c.altDefaults) SQLWritePrivateProfileString("Sybase", "AltDefaults", c.altDefaults, "ODBCINST.INI");
        zv::ui::ScriptedDriver d;
        d.In(2).SelectPage(3);
        d.In(4).ExpectText(315, c.prepare).ExpectText(316, c.select).Ok();
        zv::ui::ModalDriverScope scope(d);
        BOOL ok = ConfigDSN(reinterpret_cast<HWND>(&window), static_cast<WORD>(c.request), "Sybase", c.attributes);
        bool done = d.Finish();
        std::string ini = odbcIni();
        std::string dsn = std::string(c.attributes + 4);
        std::size_t at = ini.find("[" + dsn + "]");
        std::string section = at == std::string::npos ? "" : ini.substr(at, ini.find("\n[", at + 1) - at);
        bool stored = section.find(std::string("OptimizePrepare=") + c.prepare + "\n") != std::string::npos &&
                      section.find(std::string("SelectMethod=") + c.select + "\n") != std::string::npos;
        if (ok != 1 || !done || !stored) std::fprintf(stderr, "%s\n%s\n", d.Report().c_str(), ini.c_str());
        std::fflush(stderr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);  // this process ends without the fixture's TearDown
        std::_Exit(ok == 1 && done && stored ? 0 : 1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        EXPECT_EXIT(run(c), ::testing::ExitedWithCode(0), "");
    }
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
    std::shared_ptr<dbserver::Server> server;
    SQLHSTMT s = asyncStatement(server);
    ASSERT_TRUE(server && s);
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
    // cancelled while pending: the call made again answers HY008, and the statement is free for the next execution
    std::string sql = "select 1";
    EXPECT_EQ(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_STILL_EXECUTING);
    EXPECT_EQ(SQLCancel(s), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_ERROR);
    SQLCHAR state[6] = "";
    SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY008");
    server->clearFaults();
    ASSERT_EQ(run("select 7", polls), SQL_SUCCESS);
    EXPECT_EQ(polls, 2);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    SQLGetData(s, 1, SQL_C_LONG, &n, 0, &ind);
    EXPECT_EQ(n, 7);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

// The link lost while an asynchronous execution runs (the poll fails): the call made again fails with the
// communication link failure (08S01), and the connection's next statement is refused the same way.
TEST_F(SybDialogTest, AFailedPollOfAnAsynchronousExecutionIsACommunicationLinkFailure) {
    std::shared_ptr<dbserver::Server> server;
    SQLHSTMT s = asyncStatement(server);
    ASSERT_TRUE(server && s);
    std::string sql = "select 1";
    ASSERT_EQ(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_STILL_EXECUTING);
    server->inject({"ct_poll", 1, 1, 0});
    // the SQLSTATEs of the statement's records
    auto states = [&] {
        std::string out;
        SQLCHAR state[6] = "";
        for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, i, state, nullptr, nullptr, 0, nullptr)); ++i)
            out += std::string(reinterpret_cast<char*>(state)) + " ";
        return out;
    };
    EXPECT_EQ(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_ERROR);
    EXPECT_NE(states().find("08S01"), std::string::npos) << states();
    EXPECT_EQ(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_ERROR);
    EXPECT_NE(states().find("08S01"), std::string::npos) << states();
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    server->clearFaults();
    SQLDisconnect(dbc);
}

// A statement's dynamic prepare, sent asynchronously, is polled as an execution is: the server holding it back
// three times makes five SQLPrepare calls, the statement is then prepared on the server and runs with its value.
TEST_F(SybDialogTest, AnAsynchronousPrepareIsPolledUntilTheServerEndsIt) {
    std::shared_ptr<dbserver::Server> server;
    SQLHSTMT s = asyncStatement(server);
    ASSERT_TRUE(server && s);
    {
        SQLHSTMT setup = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &setup);
        for (std::string sql : {"create table held (k int)", "insert into held values (5)", "insert into held values (9)"})
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(setup, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS))) << sql;
        SQLFreeHandle(SQL_HANDLE_STMT, setup);
    }
    std::string sql = "select k from held where k > ?";
    server->inject({"ct_poll", 1, 0, 3});  // the server answers "still executing" three times
    SQLRETURN rc = SQL_STILL_EXECUTING;
    int calls = 0;
    for (; calls < 20 && rc == SQL_STILL_EXECUTING; ++calls)
        rc = SQLPrepare(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
    ASSERT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(calls, 5);
    SQLINTEGER from = 6, k = 0;
    SQLLEN ind = 0;
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &from, 0, nullptr);
    for (rc = SQL_STILL_EXECUTING, calls = 0; calls < 20 && rc == SQL_STILL_EXECUTING; ++calls) rc = SQLExecute(s);
    ASSERT_EQ(rc, SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    SQLGetData(s, 1, SQL_C_LONG, &k, 0, &ind);
    EXPECT_EQ(k, 9);
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

// An asynchronous prepare cancelled while the server holds it back gives the link up: another asynchronous
// statement of the connection, which waits while a send of the link has not ended, finds nothing pending there
// (its poll answers that nothing is pending) and runs; the cancelled prepare called again answers HY008, and the
// statement then prepares anew.
TEST_F(SybDialogTest, ACancelledAsynchronousPrepareLeavesTheLinkToAnotherStatement) {
    std::shared_ptr<dbserver::Server> server;
    SQLHSTMT a = asyncStatement(server);
    ASSERT_TRUE(server && a);
    SQLHSTMT b = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &b);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)));
    {
        SQLHSTMT setup = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &setup);
        std::string create = "create table cancelled_prep (k int)";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(setup, reinterpret_cast<SQLCHAR*>(create.data()), SQL_NTS)));
        SQLFreeHandle(SQL_HANDLE_STMT, setup);
    }
    std::string prepared = "select k from cancelled_prep where k > ?";
    server->inject({"ct_poll", 1, 0, 1000});  // the server holds the prepare back
    ASSERT_EQ(SQLPrepare(a, reinterpret_cast<SQLCHAR*>(prepared.data()), SQL_NTS), SQL_STILL_EXECUTING);
    EXPECT_EQ(SQLCancel(a), SQL_SUCCESS);
    server->clearFaults();
    std::string sql = "select 3";
    SQLRETURN rc = SQL_STILL_EXECUTING;
    int calls = 0;
    for (; calls < 20 && rc == SQL_STILL_EXECUTING; ++calls) rc = SQLExecDirect(b, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
    ASSERT_EQ(rc, SQL_SUCCESS) << calls << " calls";
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLFetch(b), SQL_SUCCESS);
    SQLGetData(b, 1, SQL_C_LONG, &n, 0, &ind);
    EXPECT_EQ(n, 3);
    SQLFreeHandle(SQL_HANDLE_STMT, b);
    EXPECT_EQ(SQLPrepare(a, reinterpret_cast<SQLCHAR*>(prepared.data()), SQL_NTS), SQL_ERROR);
    SQLCHAR state[6] = "";
    SQLGetDiagRec(SQL_HANDLE_STMT, a, 1, state, nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY008");
    for (rc = SQL_STILL_EXECUTING, calls = 0; calls < 20 && rc == SQL_STILL_EXECUTING; ++calls)
        rc = SQLPrepare(a, reinterpret_cast<SQLCHAR*>(prepared.data()), SQL_NTS);
    EXPECT_EQ(rc, SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_STMT, a);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

}  // namespace

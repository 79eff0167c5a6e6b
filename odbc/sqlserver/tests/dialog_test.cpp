// The SQL Server driver's dialogs played by the scripted modal driver: the logon dialog (login id required
// unless integrated login, a failed logon keeps it open, only names are written to the data source, Options
// sets database and workstation, Cancel makes no connection), the shared name-list reader, and the setup sheet.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/modal.h>
#include <ui/script.h>

#include "ss.h"
#include "syblogon.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include "odbc_scratch_ini.h"

#include <odbcinst.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The installer entry of the driver library (compiled into this test).
extern "C" BOOL INSTAPI ConfigDSN(HWND window, WORD request, LPCSTR driver, LPCSTR attributes);

namespace {

class SSDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zv-sqlserver-dialog-XXXXXX";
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
        std::ofstream(dir + "/services") << "MSS=" << dir << "/data\n";
        std::ofstream(dir + "/odbc.ini") << "[mss]\nDriver=SQL Server\nServerName=MSS\nServers= MSS,  OTHER\n"
                                         << "Databases=pubs, other\n";
        setenv("ZV_DBSERVER_SERVICES", (dir + "/services").c_str(), 1);
        ASSERT_TRUE(zv::testing::useScratchOdbcIni(dir));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string odbcIni() const {
        std::ifstream in(dir + "/odbc.ini");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A connection allocated through the driver's entry points (its messages then read the driver's strings).
    struct Handles {
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        Handles() {
            SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
            SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        }
        ~Handles() {
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        }
        SSConnection& conn() const { return *dynamic_cast<SSConnection*>(static_cast<BaseConnection*>(dbc)); }
    };
    SQLRETURN prompt(SSConnection& c, std::string in) {
        return SQLDriverConnect(static_cast<SQLHDBC>(static_cast<BaseConnection*>(&c)), reinterpret_cast<SQLHWND>(&window),
                                reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_PROMPT);
    }
    static std::string state(SSConnection& c) {
        SQLCHAR s[6] = {};
        c.errorList().SQLGetDiagRecA(1, s, nullptr, nullptr, 0, nullptr);
        return reinterpret_cast<char*>(s);
    }
    std::string dir;
    int window = 0;
};

TEST_F(SSDialogTest, LogonNeedsALoginIdRetriesAndWritesNoPassword) {
    zv::ui::ClearHelpRequests();
    zv::ui::ScriptedDriver d;
    d.In(1).ExpectFocus(308).ExpectText(304, "MSS").Click(zv::ui::IDOK);
    d.Answer(zv::ui::IDOK, "A Login ID must be specified.");
    d.In(1).SetText(308, "pubs").SetText(300, "wrong").Click(zv::ui::IDOK);
    d.Answer(zv::ui::IDOK, "Login failed");  // the failure is shown and the dialog stays open
    d.In(1).Click(9).Click(301);              // Help, then Options...
    d.In(2).Click(9).SetText(305, "other").SetText(313, "ws1").Click(zv::ui::IDOK);
    d.In(1).SetText(300, "secret").Click(zv::ui::IDOK);
    zv::ui::ModalDriverScope scope(d);
    Handles h;
    SSConnection& c = h.conn();
    SQLRETURN rc = prompt(c, "DSN=mss");
    EXPECT_TRUE(d.Finish()) << d.Report();
    ASSERT_EQ(rc, SQL_SUCCESS) << state(c);
    EXPECT_TRUE(c.isConnected());
    EXPECT_EQ(c.database(), "other");
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::string ini = odbcIni();
    EXPECT_NE(ini.find("LogonID=pubs"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Database=other"), std::string::npos) << ini;
    EXPECT_NE(ini.find("WorkstationID=ws1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("UseNTAuthentication=0"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("secret"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("wrong"), std::string::npos) << ini;
    // Help of the logon dialog and of its options dialog, at their contexts
    const std::vector<zv::ui::HelpRequest> help = zv::ui::GetHelpRequests();
    ASSERT_EQ(help.size(), 2u);
    EXPECT_EQ(help[0].data, 10120u);
    EXPECT_EQ(help[1].data, 10121u);
    EXPECT_EQ(help[0].file.substr(help[0].file.size() - 4), ".HLP");
}

// Cancel in the Options dialog takes nothing from it and asks for its attributes no longer: the logon uses the
// data source's database and workstation id and the output string leaves them to the data source. OK in a later
// visit asks for them again.
TEST_F(SSDialogTest, OptionsCancelReturnsNoAttributesAndOkReturnsThem) {
    std::ofstream(dir + "/odbc.ini") << "[mss]\nDriver=SQL Server\nServerName=MSS\nDatabases=pubs, other\n"
                                     << "Database=pubs\nWorkstationID=wsA\n";
    zv::testing::dropOdbcIniCache();
    zv::ui::ScriptedDriver d;
    auto cancelledOptions = [&] {
        d.In(1).SetText(308, "pubs").SetText(300, "secret").Click(301);
        d.In(2).ExpectText(305, "pubs").ExpectText(313, "wsA").SetText(305, "other").SetText(313, "wsB")
            .Click(zv::ui::IDCANCEL);
    };
    cancelledOptions();
    d.In(1).Click(zv::ui::IDOK);
    cancelledOptions();
    d.In(1).Click(301);
    d.In(2).SetText(305, "other").SetText(313, "wsC").Click(zv::ui::IDOK);
    d.In(1).Click(zv::ui::IDOK);
    zv::ui::ModalDriverScope scope(d);
    auto logon = [&](std::string& database) {
        Handles h;
        std::string in = "DSN=mss";
        SQLCHAR out[512] = "";
        SQLSMALLINT outLen = 0;
        SQLRETURN rc = SQLDriverConnect(h.dbc, reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()),
                                        SQL_NTS, out, sizeof out, &outLen, SQL_DRIVER_PROMPT);
        EXPECT_EQ(rc, SQL_SUCCESS) << state(h.conn());
        database = h.conn().database();
        EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
        return std::string(reinterpret_cast<char*>(out));
    };
    std::string database;
    std::string out = logon(database);
    EXPECT_EQ(database, "pubs");
    EXPECT_EQ(out.find("DB="), std::string::npos) << out;
    EXPECT_EQ(out.find("WSID="), std::string::npos) << out;
    std::string ini = odbcIni();
    EXPECT_EQ(ini.find("Database=other"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("wsB"), std::string::npos) << ini;
    out = logon(database);  // cancelled, then chosen on a second visit
    EXPECT_EQ(database, "other");
    EXPECT_NE(out.find("DB=other"), std::string::npos) << out;
    EXPECT_NE(out.find("WSID=wsC"), std::string::npos) << out;
    EXPECT_TRUE(d.Finish()) << d.Report();
}

TEST_F(SSDialogTest, IntegratedLoginNeedsNoLoginIdAndCancelConnectsNothing) {
    zv::ui::ScriptedDriver d;
    // the stand-in's integrated login carries the login record's user: with none the server refuses it, but the
    // dialog does not ask for a login id first
    d.In(1).Click(324).Click(zv::ui::IDOK);
    d.Answer(zv::ui::IDOK, "Login failed");
    d.In(1).Click(zv::ui::IDCANCEL);
    zv::ui::ModalDriverScope scope(d);
    Handles h;
    SSConnection& c = h.conn();
    EXPECT_EQ(prompt(c, "DSN=mss"), SQL_ERROR);
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(state(c), "HY008");
    EXPECT_NE(odbcIni().find("UseNTAuthentication=1"), std::string::npos);
}

TEST_F(SSDialogTest, WithoutADialogRunnerAPromptFailsCleanly) {
    Handles h;
    SSConnection& c = h.conn();
    EXPECT_EQ(prompt(c, "DSN=mss;UID=pubs"), SQL_ERROR);
    EXPECT_FALSE(c.isConnected());
}

TEST(SSNameLists, BlanksBeforeEntriesAreSkipped) {
    EXPECT_EQ(sybSplitNameList(" MSS,  OTHER ,,THIRD"), (std::vector<std::string>{"MSS", "OTHER", "THIRD"}));
    EXPECT_EQ(sybSplitNameList("\x81\x40" "JP, A"), (std::vector<std::string>{"JP", "A"}));
    EXPECT_EQ(sybSplitNameList(""), std::vector<std::string>{});
    EXPECT_EQ(sybSplitNameList(std::string(300, 'x')).at(0).size(), 255u);
}

TEST_F(SSDialogTest, SetupSheetWritesTheKeysWithTheirDefaults) {
    zv::ui::ScriptedDriver d;
    d.In(3).ExpectText(304, "").SetText(304, "MSS").SetText(402, "made in the sheet").Click(zv::ui::IDOK);
    zv::ui::ModalDriverScope scope(d);
    EXPECT_EQ(ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_ADD_DSN, "SQL Server", "DSN=sheet\0PWD=typed\0"), 1);
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::string ini = odbcIni();
    EXPECT_NE(ini.find("[sheet]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ServerName=MSS"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Cancel=1 - Cancel"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("typed"), std::string::npos) << ini;
}

}  // namespace

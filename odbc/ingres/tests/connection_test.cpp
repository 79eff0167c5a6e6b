// The OpenIngres connection against a scratch server: keys and the date environment, targets and the server's
// capabilities, the information answers, the logon dialog (retried, cancelled, saving what was typed but never a
// password) and the setup sheet and page models, in the flavour the test is built for.
#include <ui/modal.h>
#include <ui/propsheet.h>
#include <ui/script.h>

#include "oing.h"
#include "setup_pages.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include "odbc_scratch_ini.h"

#include <algorithm>
#include <odbcinst.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

// Declared with C linkage so the test can call the driver's setup entry point directly, as an
// installer would. SetupSheetAndPageModels adds a data source through it.
extern "C" BOOL INSTAPI ConfigDSN(HWND window, WORD request, LPCSTR driver, LPCSTR attributes);

namespace {

// Each test gets its own temporary directory holding a newly created server with user pubs/secret,
// a services file for the name ING, and scratch odbcinst.ini and odbc.ini files, so profile reads
// and writes stay inside that directory.
class OingConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/oing-unit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        // open is called on the path create has just made. A failed ASSERT in SetUp makes gtest
        // skip the test body, so no test runs with a null server.
        ASSERT_TRUE(dbserver::Server::create(dir + "/data", "ingres", err)) << err.text;
        server = dbserver::Server::open(dir + "/data", err);
        ASSERT_TRUE(server->addUser("pubs", "secret", false, err)) << err.text;
        std::ofstream(dir + "/services") << "ING=" << dir << "/data\n";
        std::ofstream(dir + "/odbcinst.ini") << "[Ingres]\nDriver=/nonexistent\n";
        // The data source ing lists Servers with blank entries between the commas. The advanced
        // page test later stores "ING,OTHER" in their place.
        std::ofstream(dir + "/odbc.ini") << "[ing]\nDriver=Ingres\nServers= ,ING, ,OTHER\nDatabases=pubs\n";
        setenv("ZV_DBSERVER_SERVICES", (dir + "/services").c_str(), 1);
        ASSERT_TRUE(zv::testing::useScratchOdbcIni(dir));
        // Both date variables are cleared so that a value set in the process, or left by an
        // earlier test, cannot change what connectInit reads.
        unsetenv("II_DATE_FORMAT");
        unsetenv("II_DATE_CENTURY_BOUNDARY");
    }
    // The server object is released before its directory is removed. remove_all is given an
    // error_code, so a failed cleanup reports through ec instead of throwing.
    void TearDown() override {
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Reads the whole odbc.ini back as one string, so tests can check which keys were written and
    // that a password never was.
    std::string profile() {
        std::ifstream in(dir + "/odbc.ini");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string dir;
    std::shared_ptr<dbserver::Server> server;
};

// connectInit only takes the parsed keys and the date environment; no logon happens in this test.
// Worked value: DLDBL=2 becomes defaultLongDataBuffLen 2048 (2 × 1024), while LDSS=500 is kept as
// 500.
TEST_F(OingConnectionTest, KeysAndTheDateEnvironment) {
    BaseEnv env(8);
    OingConnection c(&env);
    KaErrorScope scope(&c.errorList());
    KaValueParser p;
    // Grammar, lock mode and result-set values are given as a number followed by a description. "1
    // - Open SQL" sets openSqlGrammar, and "2 - Table" yields lockMode 2 in the first flavour.
    ASSERT_TRUE(p.parse("SRVR=ING;DB=pubs;OPTS=-l;GRAM=1 - Open SQL;LM=2 - Table;RCS=10;RS=1 - Singleton Selects;"
                        "VR=1;ESL=1;DCS=3;LDSS=500;DLDBL=2"));
    // Both variables are set before connectInit because it reads them there. A boundary of 150 is
    // accepted but stored as 0, the later 50 is kept as 50, and "german" gives dateFormat 6.
    setenv("II_DATE_CENTURY_BOUNDARY", "150", 1);
    setenv("II_DATE_FORMAT", "german", 1);
    ASSERT_EQ(c.connectInit(p), KA_OK);
    EXPECT_EQ(c.serverName, "ING");
    EXPECT_EQ(c.database, "pubs");
    EXPECT_EQ(c.connectOptions, "-l");
    EXPECT_TRUE(c.openSqlGrammar);
    EXPECT_EQ(c.typeCount(), 8u);
    EXPECT_EQ(c.lockMode, kOingSecondFlavour ? 1 : 2);  // the second flavour has no LockMode key
    EXPECT_EQ(c.repeatedCacheSize, 10);
    EXPECT_EQ(c.statementOptions, 3u);
    EXPECT_EQ(c.connectFlags & 2u, 2u);
    EXPECT_EQ(c.describeCacheSize, 3);
    EXPECT_EQ(c.longDataSegmentSize, 500);
    EXPECT_EQ(c.defaultLongDataBuffLen, 2048);
    EXPECT_EQ(c.centuryBoundary, 0);  // above 100
    EXPECT_EQ(c.dateFormat, 6);
    setenv("II_DATE_CENTURY_BOUNDARY", "50", 1);
    ASSERT_EQ(c.connectInit(p), KA_OK);
    EXPECT_EQ(c.centuryBoundary, 50);
    // Each bad value is tried alone on a fresh connection: a non-number, a zero segment size, an
    // empty value and a negative cache size. Each one fails connectInit with exactly one HY024
    // diagnostic.
    for (const char* bad : {"RCS=ten", "LDSS=0", "DLDBL=", "DCS=-1"}) {
        OingConnection e(&env);
        KaErrorScope s(&e.errorList());
        KaValueParser r;
        ASSERT_TRUE(r.parse(bad));
        EXPECT_EQ(e.connectInit(r), KA_FAIL) << bad;
        ASSERT_EQ(e.errorList().count(), 1u) << bad;
        EXPECT_STREQ(e.errorList().at(0)->sqlState(), "HY024") << bad;
    }
    // A non-numeric boundary fails connectInit even though the same keys were accepted before. The
    // variable is then unset so the environment is left as SetUp made it.
    setenv("II_DATE_CENTURY_BOUNDARY", "soon", 1);
    EXPECT_EQ(c.connectInit(p), KA_FAIL);
    unsetenv("II_DATE_CENTURY_BOUNDARY");
}

// On a server other than INGRES the table list's query takes every kind of iitables row: an index is never
// listed, and only the kinds asked for are.
TEST_F(OingConnectionTest, TableListOfAnotherServerHoldsNoIndexAndOnlyTheKindsAskedFor) {
    dbserver::ServerError err;
    // With DBMS_TYPE set to something other than INGRES, ingresServer() is false (asserted below),
    // which selects the query that reads every kind of iitables row.
    ASSERT_TRUE(server->setSetting("cap.DBMS_TYPE", "VANILLA", err));
    BaseEnv env(8);
    OingConnection c(&env);
    KaErrorScope scope(&c.errorList());
    KaValueParser p;
    ASSERT_TRUE(p.parse("SRVR=ING;DB=pubs;UID=pubs;PWD=secret"));
    ASSERT_EQ(c.connectInit(p), KA_OK);
    ASSERT_EQ(c.connectLogon(), KA_OK);
    ASSERT_FALSE(c.ingresServer());
    BaseStatement* s = nullptr;
    ASSERT_EQ(c.allocStatement(&s), KA_OK);
    // A table, an index on it and a view, all named with a leading z, so the pattern "z%" would
    // match the index too if it were listed.
    for (const char* sql : {"create table zt (a integer)", "create index zt_a on zt (a)", "create view zv as select a from zt"})
        ASSERT_TRUE(SQL_SUCCEEDED(s->SQLExecDirectA(reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS))) << sql;
    // Closes the cursor first so the one statement can be reused. It then lists the tables named
    // like "z%" of the given types and returns "name:type" pairs from result columns 3 and 4.
    auto list = [&](const char* types) {
        std::vector<std::string> out;
        s->SQLFreeStmt(SQL_CLOSE);
        EXPECT_EQ(s->SQLTablesA(nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("z%")), SQL_NTS,
                                reinterpret_cast<SQLCHAR*>(const_cast<char*>(types)), SQL_NTS),
                  SQL_SUCCESS);
        while (s->SQLFetch() == SQL_SUCCESS) {
            // The buffers start empty, so a column that returns nothing adds an empty name or
            // type. The indicator n is overwritten and not checked.
            char name[64] = "", type[32] = "";
            SQLLEN n = 0;
            s->SQLGetData(3, SQL_C_CHAR, name, sizeof name, &n);
            s->SQLGetData(4, SQL_C_CHAR, type, sizeof type, &n);
            out.push_back(std::string(name) + ":" + type);
        }
        return out;
    };
    // "%" returns the table and the view but never the index. A type list may also be quoted, as
    // in 'VIEW'.
    EXPECT_EQ(list("%"), (std::vector<std::string>{"zt:TABLE", "zv:VIEW"}));
    EXPECT_EQ(list("TABLE"), (std::vector<std::string>{"zt:TABLE"}));
    EXPECT_EQ(list("'VIEW'"), (std::vector<std::string>{"zv:VIEW"}));
    // types "%" with catalog, owner and name empty strings: the list of table types (NULL ones ask for every
    // table: checked below)
    {
        SQLCHAR* empty = reinterpret_cast<SQLCHAR*>(const_cast<char*>(""));
        s->SQLFreeStmt(SQL_CLOSE);
        ASSERT_EQ(s->SQLTablesA(empty, 0, empty, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("")), 0,
                                reinterpret_cast<SQLCHAR*>(const_cast<char*>("%")), SQL_NTS),
                  SQL_SUCCESS);
        std::vector<std::string> types;
        while (s->SQLFetch() == SQL_SUCCESS) {
            char type[32] = "", name[32] = "";
            SQLLEN n = 0, nameInd = 0;
            s->SQLGetData(3, SQL_C_CHAR, name, sizeof name, &nameInd);
            s->SQLGetData(4, SQL_C_CHAR, type, sizeof type, &n);
            // In the table-type list every row's name column is NULL; only column 4 carries data.
            EXPECT_EQ(nameInd, SQL_NULL_DATA);
            types.push_back(type);
        }
        EXPECT_EQ(types, (std::vector<std::string>{"SYSTEM TABLE", "TABLE", "VIEW"}));
    }
    {
        s->SQLFreeStmt(SQL_CLOSE);
        ASSERT_EQ(s->SQLTablesA(nullptr, 0, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("%")),
                                SQL_NTS),
                  SQL_SUCCESS);
        std::vector<std::string> names;
        while (s->SQLFetch() == SQL_SUCCESS) {
            char name[32] = "";
            SQLLEN n = 0;
            s->SQLGetData(3, SQL_C_CHAR, name, sizeof name, &n);
            names.push_back(n == SQL_NULL_DATA ? "NULL" : name);
        }
        // NULL arguments: every table
        EXPECT_NE(std::find(names.begin(), names.end(), "zt"), names.end());
        EXPECT_NE(std::find(names.begin(), names.end(), "zv"), names.end());
    }
    // The statement is dropped before setToAllocatedState resets the connection.
    s->SQLFreeStmt(SQL_DROP);
    EXPECT_EQ(c.setToAllocatedState(), KA_OK);
}

TEST_F(OingConnectionTest, TargetsCapabilitiesAndInformation) {
    dbserver::ServerError err;
    // UPPER name case makes logonId "PUBS" while userName keeps "pubs". The Open SQL level "00702"
    // is reported as the DBMS version "07.02.0000".
    ASSERT_TRUE(server->setSetting("cap.DB_NAME_CASE", "UPPER", err));
    ASSERT_TRUE(server->setSetting("cap.DBMS_TYPE", "VANILLA", err));
    ASSERT_TRUE(server->setSetting("cap.OPEN/SQL_LEVEL", "00702", err));
    BaseEnv env(8);
    // a name given empty asks for the server alone or the database alone
    for (const char* target : {"SRVR=ING;DB=pubs", "SRVR=ING;DB=", "SRVR=;DB=ING"}) {
        OingConnection c(&env);
        KaErrorScope scope(&c.errorList());
        KaValueParser p;
        // Every target gets the same credentials, so only the server and database parts differ
        // between runs.
        ASSERT_TRUE(p.parse(std::string(target) + ";UID=pubs;PWD=secret"));
        ASSERT_EQ(c.connectInit(p), KA_OK);
        ASSERT_EQ(c.connectLogon(), KA_OK) << target;
        EXPECT_EQ(c.identifierCase, 1);
        EXPECT_EQ(c.logonId, "PUBS");  // upper-cased by the server's name case
        EXPECT_EQ(c.userName, "pubs");
        EXPECT_FALSE(c.ingresServer());
        EXPECT_EQ(c.likeEscape, "Y");
        EXPECT_EQ(c.maxColumnsInTable, 300);
        BaseInfoValue v;
        BaseInfoValType t = kaInfoNone;
        ASSERT_EQ(c.getAskedForInfo(SQL_DBMS_VER, v, t), KA_OK);
        EXPECT_EQ(v.text, "07.02.0000");
        ASSERT_EQ(c.getAskedForInfo(SQL_ACCESSIBLE_TABLES, v, t), KA_OK);
        EXPECT_EQ(v.text, "N");
        ASSERT_EQ(c.getAskedForInfo(SQL_TXN_ISOLATION_OPTION, v, t), KA_OK);
        EXPECT_EQ(v.number, kOingSecondFlavour ? 2u : 14u);
        ASSERT_EQ(c.getAskedForInfo(SQL_KEYWORDS, v, t), KA_OK);
        EXPECT_EQ(v.text.substr(0, 10), "abort,copy");
        // t is set to a string type beforehand. Getting kaInfoNone back shows that the connection
        // clears the type for items it does not answer itself.
        t = kaInfoString;
        ASSERT_EQ(c.getAskedForInfo(SQL_DRIVER_VER, v, t), KA_OK);
        EXPECT_EQ(t, kaInfoNone);  // the framework answers
        // isFunctionSupported writes its answer into supported. Here, without GRAM=1,
        // SQLProcedures is supported and SQLPrimaryKeys is not; OpenSqlAnswers shows that the Open
        // SQL grammar turns procedures off.
        bool supported = false;
        c.isFunctionSupported(SQL_API_SQLPROCEDURES, supported);
        EXPECT_TRUE(supported);
        c.isFunctionSupported(SQL_API_SQLPRIMARYKEYS, supported);
        EXPECT_FALSE(supported);
        EXPECT_EQ(c.setToAllocatedState(), KA_OK);
    }
    // no server and no database: refused before anything is sent
    OingConnection c(&env);
    KaErrorScope scope(&c.errorList());
    KaValueParser p;
    // An empty parser passes connectInit, because the names are only checked at logon.
    // connectLogon then fails with a single HY000 diagnostic.
    ASSERT_EQ(c.connectInit(p), KA_OK);
    EXPECT_EQ(c.connectLogon(), KA_FAIL);
    ASSERT_EQ(c.errorList().count(), 1u);
    EXPECT_STREQ(c.errorList().at(0)->sqlState(), "HY000");
}

TEST_F(OingConnectionTest, OnlyTheFirstFlavourSendsTheLockMode) {
    // the first immediate statement of a connect is the lock-mode statement in the first flavour only: failing
    // it fails that connect, and leaves the second flavour's alone
    server->inject({"ingrt_exec_immediate", 1, -39100, 0});
    BaseEnv env(8);
    OingConnection c(&env);
    KaErrorScope scope(&c.errorList());
    KaValueParser p;
    ASSERT_TRUE(p.parse("SRVR=ING;DB=pubs;UID=pubs;PWD=secret;LM=0 - Row"));
    ASSERT_EQ(c.connectInit(p), KA_OK);
    // The fault is injected on ingrt_exec_immediate. The first flavour sends the lock mode through
    // that call, so its connect fails after one call. The second flavour never makes the call, so
    // the count is 0 and the connect succeeds.
    EXPECT_EQ(c.connectLogon(), kOingSecondFlavour ? KA_OK : KA_FAIL);
    EXPECT_EQ(server->callCount("ingrt_exec_immediate"), kOingSecondFlavour ? 0 : 1);
    server->clearFaults();
}

TEST_F(OingConnectionTest, OnlyTheFirstFlavourSendsTheIsolation) {
    BaseEnv env(8);
    OingConnection c(&env);
    std::string in = "SRVR=ING;DB=pubs;UID=pubs;PWD=secret";
    ASSERT_EQ(c.SQLDriverConnectA(nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    // Counts are taken after connecting, so only the isolation change is measured. The first
    // flavour issues one immediate statement and one commit for it; the second flavour issues
    // neither.
    int before = server->callCount("ingrt_exec_immediate"), commits = server->callCount("ingrt_commit");
    EXPECT_EQ(c.SQLSetConnectAttrA(SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0),
              SQL_SUCCESS);
    EXPECT_EQ(server->callCount("ingrt_exec_immediate") - before, kOingSecondFlavour ? 0 : 1);
    EXPECT_EQ(server->callCount("ingrt_commit") - commits, kOingSecondFlavour ? 0 : 1);
    EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
}

// GRAM=1 selects the Open SQL grammar. Procedures are then unsupported, the maximum table-name
// length is 18, and SQL_ALTER_TABLE reports no options.
TEST_F(OingConnectionTest, OpenSqlAnswers) {
    BaseEnv env(8);
    OingConnection c(&env);
    KaErrorScope scope(&c.errorList());
    KaValueParser p;
    ASSERT_TRUE(p.parse("SRVR=ING;DB=pubs;UID=pubs;PWD=secret;GRAM=1"));
    ASSERT_EQ(c.connectInit(p), KA_OK);
    ASSERT_EQ(c.connectLogon(), KA_OK);
    bool supported = true;
    c.isFunctionSupported(SQL_API_SQLPROCEDURES, supported);
    EXPECT_FALSE(supported);
    BaseInfoValue v;
    BaseInfoValType t = kaInfoNone;
    ASSERT_EQ(c.getAskedForInfo(SQL_MAX_TABLE_NAME_LEN, v, t), KA_OK);
    EXPECT_EQ(v.number, 18u);
    ASSERT_EQ(c.getAskedForInfo(SQL_ALTER_TABLE, v, t), KA_OK);
    EXPECT_EQ(v.number, 0u);
}

TEST_F(OingConnectionTest, LogonDialogRetriesSavesWhatWasTypedAndNeverThePassword) {
    // Scripted steps are consumed in order across connections. The first dialog tries database
    // nosuch and fails, the retry in the same dialog picks pubs and connects, and the cancel is
    // used by the second connection.
    zv::ui::ScriptedDriver d;
    d.In(1).ExpectFocus(300).ExpectText(300, "").Choose(300, "ING").SetText(301, "nosuch").SetText(302, "pubs")
        .Click(zv::ui::IDOK);
    d.Answer(zv::ui::IDOK, "nosuch");  // the failure is shown and the dialog stays open
    d.In(1).ExpectText(301, "nosuch").Choose(301, "pubs").Click(zv::ui::IDOK);
    d.In(1).Click(zv::ui::IDCANCEL);
    zv::ui::ModalDriverScope driverScope(d);
    BaseEnv env(8);
    int window = 0;
    {
        OingConnection c(&env);
        std::string in = "DSN=ing;PWD=secret";
        SQLCHAR out[512];
        SQLSMALLINT outLen = 0;
        EXPECT_EQ(c.SQLDriverConnectA(reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()),
                                      SQL_NTS, out, sizeof out, &outLen, SQL_DRIVER_PROMPT),
                  SQL_SUCCESS);
        EXPECT_TRUE(c.isConnected());
        // The output is built from outLen, so the check does not depend on a terminator after the
        // returned text.
        std::string written(reinterpret_cast<char*>(out), static_cast<std::size_t>(outLen));
        EXPECT_NE(written.find("SRVR=ING"), std::string::npos) << written;
        EXPECT_NE(written.find("DB=pubs"), std::string::npos) << written;
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    {
        // Cancelled: not connected, SQL_NO_DATA, and no diagnostic
        OingConnection c(&env);
        std::string in = "DSN=ing;PWD=secret";
        EXPECT_EQ(c.SQLDriverConnectA(reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()),
                                      SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_PROMPT),
                  SQL_NO_DATA);
        EXPECT_FALSE(c.isConnected());
        EXPECT_TRUE(c.errorList().isEmpty());
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    // After both connections, the data source holds the server, database and logon ID typed in the
    // first dialog.
    std::string text = profile();
    EXPECT_NE(text.find("ServerName=ING"), std::string::npos) << text;
    EXPECT_NE(text.find("Database=pubs"), std::string::npos) << text;
    EXPECT_NE(text.find("LogonID=pubs"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

// What the user types into the logon dialog's boxes stops at their limits: the Server box at 79 characters, the
// Database box at 24, the User Name at 32 and the Options at 79, the two combo boxes as the edits.
TEST_F(OingConnectionTest, LogonDialogLimitsWhatIsTypedInEveryBox) {
    // Every box is given 100 characters, and the expected texts show how many of them each box
    // keeps.
    const std::string longText(100, 'x');
    zv::ui::ScriptedDriver d;
    d.In(1).SetText(300, longText).SetText(301, longText).SetText(302, longText).SetText(303, longText)
        .ExpectText(300, std::string(79, 'x')).ExpectText(301, std::string(24, 'x'))
        .ExpectText(302, std::string(32, 'x')).ExpectText(303, std::string(79, 'x')).Click(zv::ui::IDCANCEL);
    zv::ui::ModalDriverScope driverScope(d);
    BaseEnv env(8);
    int window = 0;
    OingConnection c(&env);
    std::string in = "DSN=ing;PWD=secret";
    EXPECT_EQ(c.SQLDriverConnectA(reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS,
                                  nullptr, 0, nullptr, SQL_DRIVER_PROMPT),
              SQL_NO_DATA);
    EXPECT_TRUE(d.Finish()) << d.Report();
}

// The logon to DB=nosuch fails, so SQL_DRIVER_COMPLETE opens the dialog filled from the request
// with focus on 303. Correcting the database connects, and c.database takes the corrected name.
TEST_F(OingConnectionTest, CompletingAFailedLogonAsksInTheDialog) {
    zv::ui::ScriptedDriver d;
    d.In(1).ExpectText(300, "ING").ExpectText(301, "nosuch").ExpectFocus(303).SetText(301, "pubs").Click(zv::ui::IDOK);
    zv::ui::ModalDriverScope driverScope(d);
    BaseEnv env(8);
    int window = 0;
    OingConnection c(&env);
    std::string in = "SRVR=ING;DB=nosuch;UID=pubs;PWD=secret";
    EXPECT_EQ(c.SQLDriverConnectA(reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS,
                                  nullptr, 0, nullptr, SQL_DRIVER_COMPLETE),
              SQL_SUCCESS);
    EXPECT_TRUE(c.isConnected());
    EXPECT_EQ(c.database, "pubs");
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
}

// Without a prompt both names must be given (6013 names no dialog); completing with a window, a name missing or
// given empty is asked for in the dialog before any logon, and a complete request logs on without it.
TEST_F(OingConnectionTest, CompletionAsksForMissingOrEmptyNamesAndNoPromptRefusesThem) {
    BaseEnv env(8);
    int window = 0;
    auto connect = [&](OingConnection& c, std::string in, SQLUSMALLINT completion) {
        return c.SQLDriverConnectA(reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS,
                                   nullptr, 0, nullptr, completion);
    };
    // With SQL_DRIVER_NOPROMPT, leaving out either the server or the database is refused with one
    // "Data source name not found" diagnostic.
    for (const char* in : {"SRVR=ING;UID=pubs;PWD=secret", "DB=pubs;UID=pubs;PWD=secret"}) {
        OingConnection c(&env);
        EXPECT_EQ(connect(c, in, SQL_DRIVER_NOPROMPT), SQL_ERROR) << in;
        ASSERT_EQ(c.errorList().count(), 1u) << in;  // refused before anything is sent
        EXPECT_NE(c.errorList().at(0)->messageText().find("Data source name not found"), std::string::npos)
            << in << " " << c.errorList().at(0)->messageText();
    }
    zv::ui::ScriptedDriver d;
    d.In(1).ExpectText(300, "ING").ExpectText(301, "").SetText(301, "pubs").Click(zv::ui::IDOK);  // DB missing
    d.In(1).ExpectText(300, "ING").ExpectText(301, "").Click(zv::ui::IDOK);  // DB given empty: the server alone
    d.In(1).Click(zv::ui::IDCANCEL);
    zv::ui::ModalDriverScope driverScope(d);
    // These two requests use the first two scripted dialogs in order. The remaining cancel step is
    // used by the SQL_DRIVER_COMPLETE_REQUIRED request below.
    for (const char* in : {"SRVR=ING;UID=pubs;PWD=secret", "SRVR=ING;DB=;UID=pubs;PWD=secret"}) {
        OingConnection c(&env);
        EXPECT_EQ(connect(c, in, SQL_DRIVER_COMPLETE), SQL_SUCCESS) << in << d.Report();
        EXPECT_TRUE(c.isConnected());
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    {
        OingConnection c(&env);  // cancelled while completing
        EXPECT_EQ(connect(c, "SRVR=ING;UID=pubs;PWD=secret", SQL_DRIVER_COMPLETE_REQUIRED), SQL_NO_DATA);
        EXPECT_FALSE(c.isConnected());
        EXPECT_TRUE(c.errorList().isEmpty());
    }
    {
        OingConnection c(&env);  // complete: no dialog
        EXPECT_EQ(connect(c, "SRVR=ING;DB=pubs;UID=pubs;PWD=secret", SQL_DRIVER_COMPLETE), SQL_SUCCESS);
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    {
        // the output connection string carries the names the session was opened with, the data source's too
        std::ofstream(dir + "/odbc.ini", std::ios::app) << "[full]\nDriver=Ingres\nServerName=ING\nDatabase=pubs\n";
        // After appending the full section, the cache is dropped so the new data source is read.
        // The input names only DSN, yet the output must carry SRVR and DB taken from it.
        zv::testing::dropOdbcIniCache();
        OingConnection c(&env);
        std::string in = "DSN=full;UID=pubs;PWD=secret";
        SQLCHAR out[512] = "";
        SQLSMALLINT outLen = 0;
        EXPECT_EQ(c.SQLDriverConnectA(nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out, sizeof out, &outLen,
                                      SQL_DRIVER_NOPROMPT),
                  SQL_SUCCESS);
        // out starts as an empty string, so it is terminated even if the call writes nothing.
        std::string text(reinterpret_cast<char*>(out));
        EXPECT_NE(text.find("SRVR=ING"), std::string::npos) << text;
        EXPECT_NE(text.find("DB=pubs"), std::string::npos) << text;
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
}

// No ModalDriverScope is installed here, so a prompt cannot be shown. connectLogonDialogStart
// fails, and its first diagnostic is IM008.
TEST_F(OingConnectionTest, WithoutADialogRunnerAPromptFailsCleanly) {
    BaseEnv env(8);
    OingConnection c(&env);
    KaErrorScope scope(&c.errorList());
    KaValueParser p;
    ASSERT_TRUE(p.parse("SRVR=ING"));
    EXPECT_EQ(c.connectLogonDialogStart(nullptr, SQL_DRIVER_PROMPT, p), KA_FAIL);
    ASSERT_GE(c.errorList().count(), 1u);
    EXPECT_STREQ(c.errorList().at(0)->sqlState(), "IM008");
}

TEST_F(OingConnectionTest, SetupSheetAndPageModels) {
    zv::ui::ScriptedDriver d;
    // drvember's sheet has General, Advanced, Performance and About; drvflint's General, Advanced and About.
    const int pages = kOingSecondFlavour ? 3 : 4;
    // The sheet script checks the page count, fills the server, database and 402 boxes, and moves
    // to the next-to-last page. The first flavour then toggles the two check boxes on that page;
    // the second flavour only moves on.
    d.In(2)
        .Inspect([pages](zv::ui::CWnd& w) { EXPECT_EQ(static_cast<zv::ui::CPropertySheet&>(w).GetPageCount(), pages); })
        .SetText(305, "ING")
        .SetText(301, "pubs")
        .SetText(402, "made in the sheet")
        .SelectPage(pages - 2);
    if (!kOingSecondFlavour) {
        // check boxes show their keys' values and store the checked value or 0
        d.In(4).ExpectChecked(315).ExpectChecked(310, false).Check(315, false).Check(310).SelectPage(pages - 1);
    } else {
        d.In(3).SelectPage(pages - 1);
    }
    d.In(10).Click(zv::ui::IDOK);  // OK on the About page stores what the other pages hold
    zv::ui::ModalDriverScope driverScope(d);
    int window = 0;
    // The attribute list is a sequence of null-terminated entries. The explicit \0 plus the
    // literal's own terminator end the list. ConfigDSN returns 1 on success, and the PWD given
    // here must not appear in the profile.
    EXPECT_EQ(ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_ADD_DSN, "Ingres", "DSN=sheet\0PWD=typed\0"), 1);
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::string text = profile();
    EXPECT_NE(text.find("[sheet]"), std::string::npos) << text;
    EXPECT_NE(text.find("made in the sheet"), std::string::npos) << text;
    EXPECT_EQ(text.find("typed"), std::string::npos) << text;
    if (!kOingSecondFlavour) {
        EXPECT_NE(text.find("ApplicationUsingThreads=0\n"), std::string::npos) << text;
        EXPECT_NE(text.find("ValueReplacement=1\n"), std::string::npos) << text;
    }

    // Builds the sheet model for the data source sheet without a window. Each page carries an "n
    // of pages" subtitle, and the last page is About.
    DSNInfoStruct info(nullptr, ODBC_CONFIG_DSN, "Ingres", "DSN=sheet\0", kOingSetupKeys, kOingSetupKeyCount);
    KaPropertySheet sheet = shellSetupSheet(info);
    ASSERT_EQ(sheet.pages.size(), static_cast<std::size_t>(pages));
    EXPECT_EQ(sheet.pages.back().caption, "About");
    // every page is counted: "1 of 4" ... "4 of 4" (drvflint: of 3)
    for (int i = 0; i < pages; ++i)
        EXPECT_EQ(sheet.pages[static_cast<std::size_t>(i)].subtitle, std::to_string(i + 1) + " of " + std::to_string(pages));
    if (!kOingSecondFlavour) {
        EXPECT_EQ(sheet.pages[2].caption, "Performance");
    }
    // The General page loads database pubs from the profile and a default for 307. Emptying the
    // data source name disables OK, and apply then fails.
    OingSetupPage general(2, info);
    EXPECT_EQ(general.focus, 401);
    EXPECT_TRUE(general.okEnabled);
    EXPECT_EQ(general.model.controls[301], "pubs");
    EXPECT_EQ(general.model.controls[307], "0 - INGRES SQL");  // a key's default
    general.dataSourceNameChanged("");
    EXPECT_FALSE(general.okEnabled);
    EXPECT_FALSE(general.apply());
    // apply on the Advanced page writes its control value to the profile, replacing the Servers
    // list.
    OingSetupPage advanced(3, info);
    EXPECT_EQ(advanced.focus, 306);
    advanced.model.controls[306] = "ING,OTHER";
    EXPECT_TRUE(advanced.apply());
    EXPECT_NE(profile().find("Servers=ING,OTHER"), std::string::npos) << profile();
}

}  // namespace

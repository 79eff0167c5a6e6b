// The Sybase driver called directly (its entry points compiled into the test, no Driver Manager) against a
// scratch server whose fault plan and call log show what the driver sends: the cursor's fallback to a language
// command, cursors closed on the server, isolation levels, the database name, row counts of batches and
// procedures under their settings, and the login's locale and service providers.
#include "syb.h"

#include "tsql_catalog_layouts.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include "odbc_scratch_ini.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class SybDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zv-sybase-driver-XXXXXX";
        folder_ = mkdtemp(tmpl);
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(folder_ + "/data", "sybase", err)) << err.text;
        server_ = dbserver::Server::open(folder_ + "/data", err);
        ASSERT_TRUE(server_) << err.text;
        ASSERT_TRUE(server_->addUser("pubs", "secret", false, err)) << err.text;
        ASSERT_TRUE(server_->addUser("other", "other", false, err)) << err.text;
        // pubs holds a privilege in other's database, so it may enter it (USE, a logon's database)
        {
            auto owner = server_->logon("other", "other", err);
            ASSERT_TRUE(owner) << err.text;
            ASSERT_TRUE(owner->run("create table shelf (id int null)", err, true)) << err.text;
            ASSERT_TRUE(owner->run("grant select on shelf to pubs", err, true)) << err.text;
        }
        std::ofstream(folder_ + "/services") << "SYB=" << folder_ << "/data\n";
        std::ofstream(folder_ + "/odbc.ini") << "";
        setenv("ZV_DBSERVER_SERVICES", (folder_ + "/services").c_str(), 1);
        ASSERT_TRUE(zv::testing::useScratchOdbcIni(folder_));
    }
    static void TearDownTestSuite() {
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    void SetUp() override {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        server_->clearCallLog();
        server_->clearFaults();
    }
    void TearDown() override {
        for (SQLHDBC c : conns_) {
            SQLDisconnect(c);
            SQLFreeHandle(SQL_HANDLE_DBC, c);
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
        dbserver::ServerError err;
        server_->setSetting("banner", "", err);
    }

    SQLRETURN tryConnect(SQLHDBC& c, const std::string& extra) {
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &c), SQL_SUCCESS);
        conns_.push_back(c);
        std::string text = "SRVR=SYB;UID=pubs;PWD=secret;" + extra;
        return SQLDriverConnect(c, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT);
    }
    SQLHDBC connect(const std::string& extra = "") {
        SQLHDBC c = nullptr;
        SQLRETURN rc = tryConnect(c, extra);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_DBC, c);
        return c;
    }
    static std::string diag(SQLSMALLINT type, SQLHANDLE h) {
        SQLCHAR state[6] = {}, text[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len))) return "";
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
    }
    static SQLRETURN exec(SQLHSTMT s, const std::string& sql) {
        std::string t = sql;
        return SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(t.data()), SQL_NTS);
    }
    static SQLHSTMT stmt(SQLHDBC c) {
        SQLHSTMT s = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, c, &s);
        return s;
    }
    // Column 1 of every row of the statement's current result.
    static std::vector<long> column(SQLHSTMT s) {
        std::vector<long> out;
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            SQLINTEGER n = 0;
            SQLGetData(s, 1, SQL_C_LONG, &n, 0, nullptr);
            out.push_back(n);
        }
        return out;
    }
    static void run(SQLHDBC c, const std::string& sql) {
        SQLHSTMT s = stmt(c);
        EXPECT_TRUE(SQL_SUCCEEDED(exec(s, sql))) << sql << ": " << diag(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    static void setBanner(const std::string& banner) {
        dbserver::ServerError err;
        ASSERT_TRUE(server_->setSetting("banner", banner, err)) << err.text;
    }

    static std::string folder_;
    static std::shared_ptr<dbserver::Server> server_;
    SQLHENV env_ = nullptr;
    std::vector<SQLHDBC> conns_;
};
std::string SybDriverTest::folder_;
std::shared_ptr<dbserver::Server> SybDriverTest::server_;

// A SELECT the server cannot run through a cursor (its refusal 3803, 3804, 7726 or 7773) runs again as a
// language command; any other refusal of the cursor is the statement's error.
TEST_F(SybDriverTest, ACursorTheServerRefusesFallsBackToALanguageCommand) {
    SQLHDBC c = connect("SM=0");
    run(c, "create table fb_t (n int)");
    run(c, "insert into fb_t values (7)");
    for (int refusal : {3803, 3804, 7726, 7773}) {
        SQLHSTMT s = stmt(c);
        server_->inject({"ct_send", 1, refusal, 0});
        ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select n from fb_t"))) << refusal << ": " << diag(SQL_HANDLE_STMT, s);
        EXPECT_EQ(column(s), std::vector<long>{7}) << refusal;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    SQLHSTMT s = stmt(c);
    server_->inject({"ct_send", 1, 2812, 0});
    EXPECT_EQ(exec(s, "select n from fb_t"), SQL_ERROR);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A cursor is closed and deallocated on the server when the application closes the statement; without a
// cursor (SelectMethod 1) closing sends nothing.
TEST_F(SybDriverTest, ClosingAStatementClosesItsCursorOnTheServer) {
    struct Case {
        const char* settings;
        int closeSends;
    };
    for (const Case& k : {Case{"SM=0", 1}, Case{"SM=1", 0}}) {
        SQLHDBC c = connect(k.settings);
        SQLHSTMT s = stmt(c);
        ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select 1"))) << diag(SQL_HANDLE_STMT, s);
        EXPECT_EQ(column(s), std::vector<long>{1});
        int sends = server_->callCount("ct_send");
        EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
        EXPECT_EQ(server_->callCount("ct_send") - sends, k.closeSends) << k.settings;
        // declared again under the same name
        ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select 2"))) << diag(SQL_HANDLE_STMT, s);
        EXPECT_EQ(column(s), std::vector<long>{2});
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// Isolation levels reach servers from version 10 only; switching auto-commit off applies the level chosen,
// switching it on goes back to read committed.
TEST_F(SybDriverTest, IsolationLevelsOnlyForServersFromVersion10) {
    struct Case {
        const char* banner;
        int sendsPerSwitch;
    };
    for (const Case& k : {Case{"SQL Server/11.0.3/P/Linux/1", 1}, Case{"SQL Server/4.9.2/P/Sun/1", 0}}) {
        setBanner(k.banner);
        SQLHDBC c = connect();
        // with auto-commit on the level is only kept
        int sends = server_->callCount("ct_send");
        ASSERT_EQ(SQLSetConnectAttr(c, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0),
                  SQL_SUCCESS) << diag(SQL_HANDLE_DBC, c);
        EXPECT_EQ(server_->callCount("ct_send") - sends, 0) << k.banner;
        sends = server_->callCount("ct_send");
        ASSERT_EQ(SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS) << diag(SQL_HANDLE_DBC, c);
        EXPECT_EQ(server_->callCount("ct_send") - sends, k.sendsPerSwitch) << k.banner;
        sends = server_->callCount("ct_send");
        ASSERT_EQ(SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
                  SQL_SUCCESS) << diag(SQL_HANDLE_DBC, c);
        EXPECT_EQ(server_->callCount("ct_send") - sends, k.sendsPerSwitch) << k.banner;
        SQLUINTEGER level = 0;
        SQLGetConnectAttr(c, SQL_ATTR_TXN_ISOLATION, &level, sizeof level, nullptr);
        EXPECT_EQ(level, static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE)) << "the chosen level is kept";
        // a level the server does not have is refused
        EXPECT_EQ(SQLSetConnectAttr(c, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_REPEATABLE_READ), 0),
                  SQL_ERROR);
    }
}

// SQL_DATABASE_NAME is the server's answer: a USE that the application ran itself is seen.
TEST_F(SybDriverTest, TheDatabaseNameIsTheServers) {
    SQLHDBC c = connect();
    char name[64] = {};
    SQLSMALLINT len = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(c, SQL_DATABASE_NAME, name, sizeof name, &len))) << diag(SQL_HANDLE_DBC, c);
    EXPECT_STREQ(name, "pubs");
    run(c, "use other");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(c, SQL_DATABASE_NAME, name, sizeof name, &len))) << diag(SQL_HANDLE_DBC, c);
    EXPECT_STREQ(name, "other");
}

// SkipDMLInBatches passes over the row counts of a batch's statements, so that its rows come first; without it
// the first result is the count.
TEST_F(SybDriverTest, SkipDmlInBatchesPassesOverTheCounts) {
    for (const char* setting : {"SDIB=0", "SDIB=1"}) {
        bool skip = setting[5] == '1';
        SQLHDBC c = connect(setting);
        run(c, std::string("create table sk_") + setting[5] + " (n int)");
        SQLHSTMT s = stmt(c);
        std::string t = std::string("sk_") + setting[5];
        ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "insert into " + t + " values (1); insert into " + t + " values (2); select n from " + t + " order by n")))
            << diag(SQL_HANDLE_STMT, s);
        SQLSMALLINT cols = -1;
        SQLNumResultCols(s, &cols);
        EXPECT_EQ(cols, skip ? 1 : 0) << setting;
        if (!skip) {
            SQLLEN count = 0;
            SQLRowCount(s, &count);
            EXPECT_EQ(count, 1);
            EXPECT_EQ(SQLMoreResults(s), SQL_SUCCESS);
            EXPECT_EQ(SQLMoreResults(s), SQL_SUCCESS);
        }
        EXPECT_EQ(column(s), (std::vector<long>{1, 2})) << setting;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        // a batch of changes only: the last count stands
        s = stmt(c);
        ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "update " + t + " set n = n where n = 1; update " + t + " set n = n")));
        SQLLEN count = 0;
        SQLRowCount(s, &count);
        EXPECT_EQ(count, skip ? 2 : 1) << setting;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// The row count of a procedure call is its last statement's only with ReturnLastRowCountInProcedures.
TEST_F(SybDriverTest, ProcedureRowCountsFollowTheirSetting) {
    SQLHDBC setup = connect();
    run(setup, "create table rc_t (n int)");
    run(setup, "insert into rc_t values (1)");
    run(setup, "insert into rc_t values (2)");
    run(setup, "insert into rc_t values (3)");
    run(setup, "create procedure rc_p as update rc_t set n = n + 1");
    for (const char* setting : {"RLRCIP=0", "RLRCIP=1"}) {
        SQLHDBC c = connect(setting);
        SQLHSTMT s = stmt(c);
        ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "{call rc_p}"))) << diag(SQL_HANDLE_STMT, s);
        SQLLEN count = 0;
        SQLRowCount(s, &count);
        EXPECT_EQ(count, setting[7] == '1' ? 3 : -1) << setting;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// The login's locale (language, character set or both) is set up; a directory or security service provider
// reaches the client library, which refuses one it does not have.
TEST_F(SybDriverTest, LocaleAndServiceProvidersReachTheClientLibrary) {
    for (const char* locale : {"LANG=us_english", "CS=iso_1", "LANG=us_english;CS=iso_1"}) {
        SQLHDBC c = connect(locale);
        SQLHSTMT s = stmt(c);
        EXPECT_TRUE(SQL_SUCCEEDED(exec(s, "select 1"))) << locale;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    for (const char* provider : {"DSP=ldap", "SSP=kerberos"}) {
        SQLHDBC c = nullptr;
        EXPECT_EQ(tryConnect(c, provider), SQL_ERROR) << provider;
        EXPECT_NE(diag(SQL_HANDLE_DBC, c).find("login property"), std::string::npos) << diag(SQL_HANDLE_DBC, c);
    }
}

// SQLGetTypeInfo is the server's sp_datatype_info (datetime asked as its type 11), in ODBC 3's layout of 19
// columns; float is listed once, as FLOAT.
TEST_F(SybDriverTest, TypeInformationComesFromTheServer) {
    SQLHDBC c = connect();
    SQLHSTMT s = stmt(c);
    int sends = server_->callCount("ct_send");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(s, SQL_TYPE_TIMESTAMP))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(server_->callCount("ct_send") - sends, 1);
    SQLSMALLINT cols = 0;
    SQLNumResultCols(s, &cols);
    EXPECT_EQ(cols, 19);
    std::vector<long> types = column(s);
    EXPECT_EQ(types.size(), 2u);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(s, SQL_ALL_TYPES))) << diag(SQL_HANDLE_STMT, s);
    std::vector<std::string> floats;
    while (SQL_SUCCEEDED(SQLFetch(s))) {
        char name[64] = {};
        SQLSMALLINT type = 0;
        SQLLEN ind = 0;
        SQLGetData(s, 1, SQL_C_CHAR, name, sizeof name, nullptr);
        SQLGetData(s, 2, SQL_C_SSHORT, &type, 0, nullptr);
        if (std::string(name) == "datetime") {
            EXPECT_EQ(type, SQL_TYPE_TIMESTAMP);
        }
        if (std::string(name) == "float") floats.push_back(std::to_string(type));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 19, SQL_C_SSHORT, &type, 0, &ind))) << "column 19 is there";
    }
    EXPECT_EQ(floats, std::vector<std::string>{std::to_string(SQL_FLOAT)});
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Through a gateway (GW=1) SQLGetTypeInfo answers the host database's 13 types from the driver's own table, with no
// server call, in ODBC 3's 19 columns; GW=0 asks the server's sp_datatype_info.
TEST_F(SybDriverTest, TypeInformationThroughAGatewayIsTheHostDatabasesTable) {
    // every column of every row as text, "-" for NULL
    auto rows = [](SQLHSTMT s) {
        std::vector<std::string> out;
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            std::string row;
            for (SQLUSMALLINT col = 1; col <= 19; ++col) {
                char v[128] = {};
                SQLLEN ind = 0;
                EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s, col, SQL_C_CHAR, v, sizeof v, &ind))) << col;
                row += (col > 1 ? "|" : "") + (ind == SQL_NULL_DATA ? std::string("-") : std::string(v));
            }
            out.push_back(row);
        }
        return out;
    };
    const std::vector<std::string> all = {
        "CHAR|1|254|'|'|length|1|1|3|-|0|-|CHAR|-|-|1|-|-|-",
        "VARCHAR|12|4000|'|'|max length|1|1|3|-|0|-|VARCHAR|-|-|12|-|-|-",
        "LONG VARCHAR|-1|32700|'|'|-|1|1|1|-|0|-|LONG VARCHAR|-|-|-1|-|-|-",
        "CHAR FOR BIT DATA|-2|254|X'|'|length|1|0|3|-|0|-|CHAR FOR BIT DATA|-|-|-2|-|-|-",
        "VARCHAR FOR BIT DATA|-3|4000|X'|'|max length|1|0|3|-|0|-|VARCHAR FOR BIT DATA|-|-|-3|-|-|-",
        "LONG VARCHAR FOR BIT DATA|-4|32700|X'|'|-|1|0|0|-|0|-|LONG VARCHAR FOR BIT DATA|-|-|-4|-|-|-",
        "DECIMAL|3|31|-|-|precision,scale|1|0|2|0|0|0|DECIMAL|0|31|3|-|10|-",
        "INTEGER|4|10|-|-|-|1|0|2|0|0|0|INTEGER|0|0|4|-|10|-",
        "SMALLINT|5|5|-|-|-|1|0|2|0|0|0|SMALLINT|0|0|5|-|10|-",
        "FLOAT|6|15|-|-|precision|1|0|2|0|0|0|FLOAT|-|-|6|-|10|-",
        "DATE|91|10|'|'|-|1|0|3|-|0|-|DATE|-|-|9|1|-|-",
        "TIME|92|8|'|'|-|1|0|3|-|0|-|TIME|0|0|9|2|-|-",
        "TIMESTAMP|93|26|'|'|-|1|0|3|-|0|-|TIMESTAMP|6|6|9|3|-|-",
    };
    SQLHDBC c = connect("GW=1");
    SQLHSTMT s = stmt(c);
    int sends = server_->callCount("ct_send");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(s, SQL_ALL_TYPES))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(rows(s), all);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(s, SQL_TYPE_TIMESTAMP))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(rows(s), std::vector<std::string>{all.back()});
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(server_->callCount("ct_send"), sends) << "the gateway's table is the driver's own";
    // GW=0: the server's types (datetime, no LONG VARCHAR), through one call
    c = connect("GW=0");
    s = stmt(c);
    sends = server_->callCount("ct_send");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(s, SQL_ALL_TYPES))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(server_->callCount("ct_send") - sends, 1);
    std::vector<std::string> names;
    for (const std::string& row : rows(s)) names.push_back(row.substr(0, row.find('|')));
    EXPECT_NE(std::find(names.begin(), names.end(), "datetime"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "LONG VARCHAR"), names.end());
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// SQLStatistics turns ANSINULL off for its procedure and on again when its rows are read or the statement is
// closed early, so that NULL comparisons of later statements are not changed.
TEST_F(SybDriverTest, StatisticsTurnAnsiNullBackOn) {
    SQLHDBC c = connect();
    run(c, "create table st_t (n int primary key, m int)");
    std::string table = "st_t";
    for (bool readAll : {true, false}) {
        SQLHSTMT s = stmt(c);
        int sends = server_->callCount("ct_send");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLStatistics(s, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(table.data()),
                                                SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)))
            << diag(SQL_HANDLE_STMT, s);
        EXPECT_EQ(server_->callCount("ct_send") - sends, 2) << "set ANSINULL off, then the procedure";
        if (readAll) {
            EXPECT_FALSE(column(s).empty());
        } else {
            EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
            SQLCloseCursor(s);
        }
        EXPECT_EQ(server_->callCount("ct_send") - sends, 3) << "set ANSINULL on, " << (readAll ? "at the end" : "at close");
        SQLCloseCursor(s);
        EXPECT_EQ(server_->callCount("ct_send") - sends, 3) << "once";
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// A catalog call with another database as its qualifier runs there; the next statement is back in the
// connection's own database.
TEST_F(SybDriverTest, ACatalogQualifierSwitchesTheDatabaseForTheCall) {
    SQLHDBC c = connect();
    SQLHSTMT s = stmt(c);
    std::string qualifier = "other", table = "%";
    int sends = server_->callCount("ct_send");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(s, reinterpret_cast<SQLCHAR*>(qualifier.data()), SQL_NTS, nullptr, 0,
                                        reinterpret_cast<SQLCHAR*>(table.data()), SQL_NTS, nullptr, 0)))
        << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(server_->callCount("ct_send") - sends, 2) << "use other, then the procedure";
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select db_name()"))) << diag(SQL_HANDLE_STMT, s);
    char name[64] = {};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
    SQLGetData(s, 1, SQL_C_CHAR, name, sizeof name, nullptr);
    EXPECT_STREQ(name, "pubs");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // a qualifier that names no database is the call's error
    s = stmt(c);
    qualifier = "nosuchdb";
    EXPECT_EQ(SQLTables(s, reinterpret_cast<SQLCHAR*>(qualifier.data()), SQL_NTS, nullptr, 0,
                        reinterpret_cast<SQLCHAR*>(table.data()), SQL_NTS, nullptr, 0),
              SQL_ERROR);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace

namespace {

// Rows come ArraySize at a time: one ct_fetch reads a batch into the bound columns' arrays and the rows of the
// batch are handed out in turn; a result with a text column is read a row per fetch (ct_get_data reads the row
// fetched last).
TEST_F(SybDriverTest, RowsComeArraySizeAtATime) {
    SQLHDBC setup = connect();
    run(setup, "create table batch_t (n int, v varchar(12) null)");
    run(setup, "create table batch_text (n int, t text null)");
    for (int k = 1; k <= 120; ++k) {
        std::string v = k % 10 == 0 ? "NULL" : "'v" + std::to_string(k) + "'";
        run(setup, "insert into batch_t values (" + std::to_string(k) + ", " + v + ")");
        if (k <= 10) run(setup, "insert into batch_text values (" + std::to_string(k) + ", " + v + ")");
    }
    struct Case {
        const char* settings;
        const char* table;
        int rows;
        int fetches;  // ct_fetch calls for all rows and the end
    };
    for (const Case& k : {Case{"AS=50;SM=1", "batch_t", 120, 4}, Case{"AS=50;SM=0", "batch_t", 120, 4},
                          Case{"AS=7;SM=1", "batch_t", 120, 19}, Case{"AS=1;SM=1", "batch_t", 120, 121},
                          Case{"AS=50;SM=1", "batch_text", 10, 11}}) {
        SQLHDBC c = connect(k.settings);
        SQLHSTMT s = stmt(c);
        std::string column = std::string(k.table) == "batch_t" ? "v" : "t";
        int before = server_->callCount("ct_fetch");
        ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select n, " + column + " from " + k.table + " order by n")))
            << diag(SQL_HANDLE_STMT, s);
        int n = 0;
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            ++n;
            SQLINTEGER id = 0;
            char text[16] = {};
            SQLLEN len = 0;
            ASSERT_EQ(SQLGetData(s, 1, SQL_C_LONG, &id, 0, nullptr), SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 2, SQL_C_CHAR, text, sizeof text, &len)));
            EXPECT_EQ(id, n) << k.settings;
            if (n % 10 == 0) EXPECT_EQ(len, SQL_NULL_DATA) << k.settings << " row " << n;
            else EXPECT_EQ(std::string(text), "v" + std::to_string(n)) << k.settings << " row " << n;
        }
        EXPECT_EQ(n, k.rows) << k.settings << " " << k.table;
        EXPECT_EQ(server_->callCount("ct_fetch") - before, k.fetches) << k.settings << " " << k.table;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

}  // namespace

namespace {

// A server that answers the older layouts: sp_sproc_columns with the column's name fifth and its kind fifteenth,
// sp_table_privileges with a row per grantee and a flag column per privilege. The procedure columns come in
// ODBC's places; every flag that is set is a privilege row of its own (a grantee holding several is listed with
// each), its grantable column unknown.
TEST_F(SybDriverTest, OlderCatalogLayoutsAreReadIntoOdbcsColumns) {
    tsql_test::checkOlderCatalogLayouts(*server_, connect());
}

}  // namespace

namespace {

// A catalog procedure that returns status 1 with only warnings found nothing: SQLStatistics of a table that is
// not there answers an empty result with the catalog's columns and no diagnostics, and ANSINULL is on again.
TEST_F(SybDriverTest, AStatusOfOneWithOnlyWarningsIsAnEmptyResult) {
    SQLHDBC c = connect();
    run(c, "create table stat_t (n int)");
    for (const char* table : {"stat_t", "no_such_t"}) {
        SQLHSTMT s = stmt(c);
        std::string name = table;
        SQLRETURN rc = SQLStatistics(s, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()), SQL_NTS,
                                     SQL_INDEX_ALL, SQL_QUICK);
        EXPECT_EQ(rc, SQL_SUCCESS) << table << ": " << diag(SQL_HANDLE_STMT, s);
        SQLSMALLINT cols = 0;
        EXPECT_EQ(SQLNumResultCols(s, &cols), SQL_SUCCESS);
        EXPECT_EQ(cols, 12) << table << ": the columns of the server's sp_statistics";
        int rows = 0;
        while (SQL_SUCCEEDED(SQLFetch(s))) ++rows;
        EXPECT_EQ(rows, std::string(table) == "stat_t" ? 1 : 0) << table << ": the table's own row";
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    // ANSINULL is on again: NULL = NULL is not true
    SQLHSTMT s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select count(*) from stat_t where NULL = NULL")));
    EXPECT_EQ(column(s), std::vector<long>{0});
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace

namespace {

// Through a gateway (GW=1): SQLTables' list of table types has the gateway server's synonyms and aliases too,
// SQLStatistics sends no @is_unique (the gateway's procedure takes none and lists every index), and a CREATE
// TABLE goes without the driver's nullability rewrite.
TEST_F(SybDriverTest, CatalogCallsThroughAGateway) {
    SQLHDBC setup = connect();
    run(setup, "create table gw_t (n int primary key, m int)");
    run(setup, "create index gw_m on gw_t (m)");
    for (const char* gateway : {"GW=0", "GW=1"}) {
        bool through = std::string(gateway) == "GW=1";
        SQLHDBC c = connect(gateway);
        SQLHSTMT s = stmt(c);
        std::vector<std::string> expected = {"SYSTEM TABLE", "TABLE", "VIEW"};
        if (through) expected = {"ALIAS", "SYNONYM", "SYSTEM TABLE", "TABLE", "VIEW"};
        EXPECT_EQ(tsql_test::tableTypes(s), expected) << gateway;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        s = stmt(c);
        std::string table = "gw_t";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLStatistics(s, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(table.data()),
                                                SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK)))
            << diag(SQL_HANDLE_STMT, s);
        int rows = 0;
        while (SQL_SUCCEEDED(SQLFetch(s))) ++rows;
        // the table's row and the primary key; through the gateway the index on m as well
        EXPECT_EQ(rows, through ? 3 : 2) << gateway;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        // a CREATE TABLE is not rewritten through the gateway (else a bit column gets NOT NULL, with 1211)
        s = stmt(c);
        std::string table2 = through ? "gw_n1" : "gw_n0";
        EXPECT_EQ(exec(s, "create table " + table2 + " (a int, b bit)"), through ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO)
            << gateway;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// A gateway's sp_special_columns (server setting gateway 1) takes the identifier type as an integer, then the
// scope and the nullable flag as unnamed integers, and refuses the letters "R" and "V": through GW=1 the driver
// sends the integers, so the best row identifier lists the key and the row version nothing.
TEST_F(SybDriverTest, SpecialColumnsThroughAGatewaySendTheIdentifierTypeAsAnInteger) {
    dbserver::ServerError err;
    SQLHDBC setup = connect();
    run(setup, "create table gw_sc (k int primary key, v int)");
    ASSERT_TRUE(server_->setSetting("gateway", "1", err)) << err.text;
    struct Case {
        const char* settings;
        SQLUSMALLINT type;
        bool succeeds;
        std::vector<std::string> columns;
    };
    const Case cases[] = {
        {"GW=1", SQL_BEST_ROWID, true, {"k"}},
        {"GW=1", SQL_ROWVER, true, {}},
        {"GW=0", SQL_BEST_ROWID, false, {}},  // "R" is no integer to the gateway's procedure
    };
    for (const Case& k : cases) {
        SQLHDBC c = connect(k.settings);
        SQLHSTMT s = stmt(c);
        std::string table = "gw_sc";
        SQLRETURN rc = SQLSpecialColumns(s, k.type, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(table.data()),
                                         SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE);
        EXPECT_EQ(SQL_SUCCEEDED(rc), k.succeeds) << k.settings << " " << k.type << ": " << diag(SQL_HANDLE_STMT, s);
        std::vector<std::string> names;
        while (k.succeeds && SQL_SUCCEEDED(SQLFetch(s))) {
            char n[64] = {};
            SQLGetData(s, 2, SQL_C_CHAR, n, sizeof n, nullptr);
            names.push_back(n);
        }
        EXPECT_EQ(names, k.columns) << k.settings << " " << k.type;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    ASSERT_TRUE(server_->setSetting("gateway", "", err)) << err.text;
}

// A gateway's catalog (server setting gateway 1) pads owner and table names with blanks: through GW=1 SQLTables
// and SQLStatistics' owner come without them; GW=0 leaves the values as the server sent them.
TEST_F(SybDriverTest, CatalogNamesThroughAGatewayLoseTheirPadding) {
    dbserver::ServerError err;
    SQLHDBC setup = connect();
    run(setup, "create table gw_pad (k int primary key)");
    ASSERT_TRUE(server_->setSetting("gateway", "1", err)) << err.text;
    // the table's row and two statistics rows (the table's and its key's)
    const std::string owner = "dbo" + std::string(15, ' '), table = "gw_pad" + std::string(12, ' ');
    const std::vector<std::string> trimmed = {"dbo|gw_pad", "dbo", "dbo"}, padded = {owner + "|" + table, owner, owner};
    EXPECT_EQ(tsql_test::catalogNames(connect("GW=1"), "gw_pad"), trimmed);
    EXPECT_EQ(tsql_test::catalogNames(connect("GW=0"), "gw_pad"), padded);
    ASSERT_TRUE(server_->setSetting("gateway", "", err)) << err.text;
}

}  // namespace

// SQLExecDirect sends its text when it executes it: nothing is prepared on the server first, whatever
// OptimizePrepare says; SQLPrepare with OptimizePrepare 0 prepares and describes on the server, then executes.
TEST_F(SybDriverTest, DirectExecutionIsNotPreparedOnTheServer) {
    SQLHDBC c = connect("OP=0;SM=1");
    run(c, "create table de_t (n int)");
    run(c, "insert into de_t values (4)");
    SQLINTEGER n = 4;
    SQLHSTMT s = stmt(c);
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr);
    int sends = server_->callCount("ct_send");
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select n from de_t where n = ?"))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(server_->callCount("ct_send") - sends, 1) << "one send: the statement itself";
    EXPECT_EQ(column(s), std::vector<long>{4});
    SQLFreeHandle(SQL_HANDLE_STMT, s);

    s = stmt(c);
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr);
    sends = server_->callCount("ct_send");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select n from de_t where n = ?")),
                                         SQL_NTS)))
        << diag(SQL_HANDLE_STMT, s);
    EXPECT_GT(server_->callCount("ct_send") - sends, 0) << "SQLPrepare prepares on the server";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(column(s), std::vector<long>{4});
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Parameters the application names (SQL_DESC_NAME of the implementation descriptor) go by those names in the
// text and with their values; "@" is put before a name without one. A name that is no variable's name, or one
// given twice, is refused before anything is sent, and the statement it would have changed never runs.
TEST_F(SybDriverTest, ParametersGoByTheNamesTheApplicationGives) {
    SQLHDBC c = connect("OP=2;SM=1");
    run(c, "create table pn_t (n int)");
    for (int k = 1; k <= 5; ++k) run(c, "insert into pn_t values (" + std::to_string(k) + ")");
    auto select = [&](const char* first, const char* second, std::vector<long>& rows) {
        SQLHSTMT s = stmt(c);
        SQLINTEGER low = 2, high = 4;
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &low, 0, nullptr);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &high, 0, nullptr);
        SQLHDESC ipd = nullptr;
        SQLGetStmtAttr(s, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr);
        SQLSetDescField(ipd, 1, SQL_DESC_NAME, const_cast<char*>(first), SQL_NTS);
        SQLSetDescField(ipd, 2, SQL_DESC_NAME, const_cast<char*>(second), SQL_NTS);
        SQLRETURN rc = exec(s, "select n from pn_t where n between ? and ? order by n");
        std::string why = diag(SQL_HANDLE_STMT, s);
        rows = SQL_SUCCEEDED(rc) ? column(s) : std::vector<long>{};
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return SQL_SUCCEEDED(rc) ? std::string() : why;
    };
    std::vector<long> rows;
    EXPECT_EQ(select("@low", "high", rows), "");
    EXPECT_EQ(rows, (std::vector<long>{2, 3, 4}));
    for (auto [first, second] : {std::pair{"@low", "@x) or 1=1 --"}, std::pair{"@a b", "@c"},
                                 std::pair{"@same", "@SAME"}, std::pair{"@low;drop table pn_t", "@h"}}) {
        EXPECT_NE(select(first, second, rows), "") << first << " " << second;
    }
    SQLHSTMT s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select count(*) from pn_t"))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(column(s), std::vector<long>{5});
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A commit while a statement without a cursor (SelectMethod 1) holds unread rows: the rows are discarded, the
// statement stays prepared, and the statements after the commit run. So are the results of an early execution
// (SQLNumResultCols before SQLExecute): the execute after the commit runs the statement anew. The information
// answer says so: SelectMethod 1 closes results at a commit, a cursor (SelectMethod 0) keeps them.
TEST_F(SybDriverTest, ACommitDiscardsResultsReadWithoutACursor) {
    SQLHDBC c = connect("SM=1;OP=0");
    run(c, "create table cm_t (n int)");
    for (int k = 1; k <= 3; ++k) run(c, "insert into cm_t values (" + std::to_string(k) + ")");
    ASSERT_EQ(SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    SQLHSTMT reader = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(reader, "select n from cm_t order by n"))) << diag(SQL_HANDLE_STMT, reader);
    ASSERT_EQ(SQLFetch(reader), SQL_SUCCESS);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, c);
    SQLHSTMT writer = stmt(c);
    EXPECT_TRUE(SQL_SUCCEEDED(exec(writer, "insert into cm_t values (4)"))) << diag(SQL_HANDLE_STMT, writer);
    EXPECT_EQ(SQLFetch(reader), SQL_ERROR) << "the commit closed the statement, its rows discarded";
    SQLFreeStmt(reader, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(reader, "select n from cm_t order by n"))) << diag(SQL_HANDLE_STMT, reader);
    EXPECT_EQ(column(reader), (std::vector<long>{1, 2, 3, 4}));
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, c);

    SQLHSTMT early = stmt(c);
    ASSERT_EQ(SQLPrepare(early, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select count(*) from cm_t")), SQL_NTS),
              SQL_SUCCESS)
        << diag(SQL_HANDLE_STMT, early);
    SQLSMALLINT cols = 0;
    ASSERT_EQ(SQLNumResultCols(early, &cols), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, early);
    EXPECT_EQ(cols, 1);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, c);
    EXPECT_TRUE(SQL_SUCCEEDED(exec(writer, "insert into cm_t values (5)"))) << diag(SQL_HANDLE_STMT, writer);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(early))) << diag(SQL_HANDLE_STMT, early);
    EXPECT_EQ(column(early), std::vector<long>{5}) << "run anew after the commit";
    for (SQLHSTMT s : {reader, early, writer}) EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT), SQL_SUCCESS);
    for (auto [settings, behaviour] : {std::pair{"SM=1", SQL_CB_CLOSE}, std::pair{"SM=0", SQL_CB_PRESERVE}}) {
        SQLUSMALLINT commit = 99, rollback = 99;
        SQLHDBC d = connect(settings);
        SQLGetInfo(d, SQL_CURSOR_COMMIT_BEHAVIOR, &commit, sizeof commit, nullptr);
        SQLGetInfo(d, SQL_CURSOR_ROLLBACK_BEHAVIOR, &rollback, sizeof rollback, nullptr);
        EXPECT_EQ(commit, behaviour) << settings;
        EXPECT_EQ(rollback, behaviour) << settings;
    }
}

namespace {
// The SQLSTATEs of every diagnostic record of a handle, joined by blanks.
std::string states(SQLSMALLINT type, SQLHANDLE h) {
    std::string out;
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len)); ++i)
        out += (out.empty() ? "" : " ") + std::string(reinterpret_cast<char*>(state)) + "/" + std::to_string(native);
    return out;
}
}  // namespace

// The server refusing a dynamic prepare with 2782 or 124 (the statement cannot be prepared), 192, 111 or 41 makes
// the statement run directly: the prepare succeeds without a diagnostic and the execution gives the rows. Any
// other refusal is the prepare's error.
TEST_F(SybDriverTest, APrepareTheServerRefusesFallsBackToDirectExecution) {
    SQLHDBC c = connect("OP=0;SM=1");
    run(c, "create table pf_t (n int)");
    run(c, "insert into pf_t values (3)");
    {
        // unrefused, the statement is prepared on the server
        SQLHSTMT s = stmt(c);
        SQLINTEGER n = 3;
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr);
        ASSERT_EQ(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select n from pf_t where n = ?")), SQL_NTS),
                  SQL_SUCCESS);
        EXPECT_TRUE(dynamic_cast<SybStatement*>(static_cast<BaseStatement*>(s))->preparedOnServer());
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    for (int refusal : {2782, 124, 192, 111, 41, 2812}) {
        SQLHSTMT s = stmt(c);
        SQLINTEGER n = 3;
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr);
        server_->inject({"ct_send", 1, refusal, 0});
        SQLRETURN rc = SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select n from pf_t where n = ?")),
                                  SQL_NTS);
        if (refusal == 2812) {
            EXPECT_EQ(rc, SQL_ERROR) << refusal;
            EXPECT_NE(states(SQL_HANDLE_STMT, s).find("/2812"), std::string::npos) << states(SQL_HANDLE_STMT, s);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << refusal << ": " << states(SQL_HANDLE_STMT, s);
            auto* statement = dynamic_cast<SybStatement*>(static_cast<BaseStatement*>(s));
            ASSERT_NE(statement, nullptr);
            EXPECT_FALSE(statement->preparedOnServer()) << refusal << ": run without a dynamic statement";
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << refusal << ": " << diag(SQL_HANDLE_STMT, s);
            EXPECT_EQ(column(s), std::vector<long>{3}) << refusal;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// The link dying as an execution is sent: the execution fails with 08S01 and its command is given up, so the
// statement called again fails the same way rather than reading what was left; a prepare on the dead link
// fails with 08S01 before anything is sent; both statements are freed.
TEST_F(SybDriverTest, ADeadLinkFailsTheSendAndThePrepareWithCommunicationLinkFailure) {
    SQLHDBC c = connect("OP=0;SM=1");
    run(c, "create table dl_t (n int)");
    SQLHSTMT s = stmt(c);
    SQLINTEGER n = 1;
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr);
    ASSERT_EQ(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("insert into dl_t values (?)")), SQL_NTS),
              SQL_SUCCESS)
        << diag(SQL_HANDLE_STMT, s);
    server_->inject({"ct_send", 1, 1, 0});  // the link dies with the next send
    EXPECT_EQ(SQLExecute(s), SQL_ERROR);
    EXPECT_NE(states(SQL_HANDLE_STMT, s).find("08S01"), std::string::npos) << states(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLExecute(s), SQL_ERROR);
    EXPECT_NE(states(SQL_HANDLE_STMT, s).find("08S01"), std::string::npos) << states(SQL_HANDLE_STMT, s);
    SQLHSTMT t = stmt(c);
    SQLBindParameter(t, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr);
    int sends = server_->callCount("ct_send");
    EXPECT_EQ(SQLPrepare(t, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select n from dl_t where n = ?")), SQL_NTS),
              SQL_ERROR);
    EXPECT_EQ(states(SQL_HANDLE_STMT, t), "08S01/0");
    EXPECT_EQ(server_->callCount("ct_send"), sends) << "nothing is sent on a dead link";
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, t), SQL_SUCCESS);
}

// A server that sends a message after the last result of a batch (the data folder's "end_message"): message 182
// is about the results just ended and SQLMoreResults passes it over (SQL_NO_DATA, no diagnostic); any other
// message is the application's, a result of its own before the end.
TEST_F(SybDriverTest, MessageAfterTheLastResultIsPassedOverOnlyWhen182) {
    dbserver::ServerError err;
    for (int number : {182, 17001}) {
        ASSERT_TRUE(server_->setSetting("end_message", std::to_string(number), err)) << err.text;
        SQLHDBC c = connect("SM=1");
        SQLHSTMT s = stmt(c);
        ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select 1"))) << diag(SQL_HANDLE_STMT, s);
        EXPECT_EQ(column(s), std::vector<long>{1});
        SQLRETURN rc = SQLMoreResults(s);
        if (number == 182) {
            EXPECT_EQ(rc, SQL_NO_DATA);
            EXPECT_EQ(states(SQL_HANDLE_STMT, s), "");
        } else {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << rc;
            EXPECT_EQ(states(SQL_HANDLE_STMT, s), "01000/17001");
            EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    ASSERT_TRUE(server_->setSetting("end_message", "", err)) << err.text;
}

// A server of version 4.x has no dynamic SQL and takes no parameters with a language command: a statement's
// markers get their values written into its text. A procedure call whose arguments are all markers goes as an
// RPC, as on later servers: its return status, its output parameters (a datetime among them) and its rows come
// back; so does a call escape with a return-status marker.
TEST_F(SybDriverTest, AVersion4ServerTakesValuesInTheTextAndProceduresAsRpcs) {
    setBanner("SQL Server/4.9.2/P/Sun_svr4/OS 5.2/1/OPT/Sat Dec 12 12:00:00 2026");
    SQLHDBC c = connect();
    run(c, "create table v4_t (n int, at datetime null)");
    run(c, "insert into v4_t values (5, '1998-06-29 13:05:07.123')");
    run(c, "create procedure v4_p @n int, @twice int output, @at datetime output as\n"
           "select @twice = @n * 2\n"
           "select @at = at from v4_t where n = @n\n"
           "select n from v4_t where n = @n\n"
           "return 7");
    SQLINTEGER n = 5;
    SQLHSTMT s = stmt(c);
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr);
    int sends = server_->callCount("ct_send");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select n from v4_t where n = ?")),
                                         SQL_NTS)))
        << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(server_->callCount("ct_send") - sends, 0) << "nothing is prepared on the server";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(column(s), std::vector<long>{5});
    SQLFreeHandle(SQL_HANDLE_STMT, s);

    s = stmt(c);
    SQLINTEGER status = -1, twice = -1;
    SQL_TIMESTAMP_STRUCT at{};
    SQLLEN statusInd = 0, twiceInd = 0, atInd = 0;
    SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &status, 0, &statusInd);
    SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr);
    SQLBindParameter(s, 3, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &twice, 0, &twiceInd);
    SQLBindParameter(s, 4, SQL_PARAM_OUTPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &at, sizeof at, &atInd);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "{? = call v4_p(?, ?, ?)}"))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(column(s), std::vector<long>{5});
    EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(twice, 10);
    EXPECT_EQ(at.year, 1998);
    EXPECT_EQ(at.month, 6);
    EXPECT_EQ(at.day, 29);
    EXPECT_EQ(at.hour, 13);
    EXPECT_EQ(at.second, 7);
    EXPECT_EQ(at.fraction, 123000000u);
    SQLFreeHandle(SQL_HANDLE_STMT, s);

    // arguments mixing literals and markers: a language command with the values written in
    s = stmt(c);
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "exec v4_p ?, 0, null"))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(column(s), std::vector<long>{5});
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    run(c, "drop procedure v4_p");
    run(c, "drop table v4_t");
}

// Parameters the driver refuses before anything is sent, each with its own SQLSTATE: NULL for a BIT parameter
// (the server's bit takes no NULL: 23000), a type the server has no form for (an interval), a number with more
// digits than its declared precision (22003); the statement then runs with a proper value.
TEST_F(SybDriverTest, ParametersTheDriverRefusesBeforeSending) {
    SQLHDBC c = connect("SM=1");
    run(c, "create table pr_t (b bit, n numeric(5,0) null)");
    struct Case {
        SQLSMALLINT cType, sqlType;
        SQLULEN size;
        const char* value;  // as text; nullptr: NULL
        const char* state;
    };
    const Case cases[] = {
        {SQL_C_CHAR, SQL_BIT, 1, nullptr, "23000"},
        {SQL_C_CHAR, SQL_INTERVAL_DAY, 2, "3", "HYC00"},
        {SQL_C_CHAR, SQL_NUMERIC, 5, "1234567", "22003"},
    };
    for (const Case& k : cases) {
        SQLHSTMT s = stmt(c);
        SQLLEN ind = k.value ? SQL_NTS : SQL_NULL_DATA;
        char buf[32] = "";
        if (k.value) std::snprintf(buf, sizeof buf, "%s", k.value);
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, k.cType, k.sqlType, k.size, 0, buf, sizeof buf, &ind);
        int sends = server_->callCount("ct_send");
        EXPECT_EQ(exec(s, k.sqlType == SQL_BIT ? "insert into pr_t (b) values (?)" : "insert into pr_t (n) values (?)"),
                  SQL_ERROR)
            << k.state;
        EXPECT_EQ(diag(SQL_HANDLE_STMT, s).substr(0, 5), k.state) << diag(SQL_HANDLE_STMT, s);
        EXPECT_EQ(server_->callCount("ct_send"), sends) << k.state << ": nothing sent";
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    run(c, "insert into pr_t values (1, 12345)");
    SQLHSTMT s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select count(*) from pr_t"))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(column(s), std::vector<long>{1});
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A server that ends a failed procedure call's results in failure (the data folder's "failing_end": after the
// failure come the return status, messages 181 and 163 and a failed ct_results). The rest of the results is read
// through: the return status still reaches the call's marker, and the server's messages about the results given
// up are not the application's: the call fails with its own error alone, whether it failed before any rows or
// after them (then at the SQLMoreResults that moves past them).
TEST_F(SybDriverTest, AFailedCallEndingInFailureKeepsItsStatusAndOnlyItsOwnError) {
    dbserver::ServerError err;
    ASSERT_TRUE(server_->setSetting("failing_end", "181,163", err)) << err.text;
    SQLHDBC c = connect("SM=1");
    run(c, "create procedure fe_p @n int as\nif @n > 0 select @n as n\nraiserror 17001 'the call failed'\nreturn 5");
    for (SQLINTEGER n : {0, 1}) {
        SQLHSTMT s = stmt(c);
        SQLINTEGER status = -1;
        SQLLEN ind = 0;
        SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &status, 0, &ind);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr);
        SQLRETURN rc = exec(s, "{? = call fe_p(?)}");
        if (n > 0) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, s);
            EXPECT_EQ(column(s), std::vector<long>{1});
            rc = SQLMoreResults(s);
        }
        EXPECT_EQ(rc, SQL_ERROR) << n;
        EXPECT_EQ(states(SQL_HANDLE_STMT, s), "HY000/17001") << n;
        EXPECT_EQ(status, 5) << n;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    run(c, "drop procedure fe_p");
    ASSERT_TRUE(server_->setSetting("failing_end", "", err)) << err.text;
}

// Values written into the text keep their types: a TINYINT past a signed byte (200) goes as its number, and a long
// character value (5,000 characters with quotes) whole and quoted, both in a procedure call that mixes markers and
// literals (written into the text on any server) and, on a version 4 server, in a plain statement as well.
TEST_F(SybDriverTest, ValuesWrittenIntoTheTextKeepTheirTypes) {
    const std::string text = std::string(5000, 'x') + "'s end";
    for (const char* banner : {"", "SQL Server/4.9.2/P/Sun_svr4/OS 5.2/1/OPT/Sat Dec 12 12:00:00 2026"}) {
        setBanner(banner);
        SQLHDBC c = connect("SM=1");
        run(c, "create table sub_t (k int, b tinyint, t text null)");
        run(c, "create procedure sub_p @b tinyint, @k int, @t text as insert into sub_t values (@k, @b, @t)");
        struct Case {
            const char* sql;
            SQLINTEGER k;
        };
        std::vector<Case> cases{{"exec sub_p ?, 1, ?", 1}};
        if (*banner) cases.push_back({"insert into sub_t (b, k, t) values (?, 2, ?)", 2});
        for (const Case& k : cases) {
            SQLHSTMT s = stmt(c);
            SQLCHAR b = 200;
            SQLLEN textLen = static_cast<SQLLEN>(text.size());
            SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_TINYINT, 0, 0, &b, 0, nullptr);
            SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, text.size(), 0,
                             const_cast<char*>(text.data()), textLen, &textLen);
            EXPECT_TRUE(SQL_SUCCEEDED(exec(s, k.sql))) << banner << " " << k.sql << ": " << diag(SQL_HANDLE_STMT, s);
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            s = stmt(c);
            ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select b, t from sub_t where k = " + std::to_string(k.k))))
                << diag(SQL_HANDLE_STMT, s);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s))) << banner << " " << k.sql;
            SQLINTEGER got = 0;
            SQLGetData(s, 1, SQL_C_SLONG, &got, 0, nullptr);
            std::vector<char> back(text.size() + 16);
            SQLLEN backLen = 0;
            SQLGetData(s, 2, SQL_C_CHAR, back.data(), static_cast<SQLLEN>(back.size()), &backLen);
            EXPECT_EQ(got, 200) << banner << " " << k.sql;
            EXPECT_EQ(backLen, static_cast<SQLLEN>(text.size())) << banner << " " << k.sql;
            EXPECT_EQ(std::string(back.data(), static_cast<std::size_t>(std::max<SQLLEN>(backLen, 0))), text)
                << banner << " " << k.sql;
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        }
        run(c, "drop procedure sub_p");
        run(c, "drop table sub_t");
    }
}

// SQLPrepare prepares on the server only as OptimizePrepare says: 0 always, 1 a statement with parameters, 2
// never (the text then goes as a language command when it runs). A SELECT without parameters described before it
// runs is executed by the description, once: SQLExecute gives its rows without sending it again.
TEST_F(SybDriverTest, OptimizePrepareDecidesWhatIsPreparedOnTheServer) {
    run(connect("SM=1"), "create table op_t (n int)");
    run(connect("SM=1"), "insert into op_t values (6)");
    struct Case {
        const char* settings;
        const char* sql;
        bool onServer;
    };
    const Case cases[] = {
        {"OP=0;SM=1", "select n from op_t", true},  {"OP=0;SM=1", "select n from op_t where n = ?", true},
        {"OP=1;SM=1", "select n from op_t", false}, {"OP=1;SM=1", "select n from op_t where n = ?", true},
        {"OP=2;SM=1", "select n from op_t", false}, {"OP=2;SM=1", "select n from op_t where n = ?", false},
    };
    for (const Case& k : cases) {
        SQLHDBC c = connect(k.settings);
        SQLHSTMT s = stmt(c);
        SQLINTEGER n = 6;
        bool marker = std::string(k.sql).find('?') != std::string::npos;
        if (marker) SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr);
        int sends = server_->callCount("ct_send");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(k.sql)), SQL_NTS)))
            << k.settings << " " << k.sql << ": " << diag(SQL_HANDLE_STMT, s);
        EXPECT_EQ(dynamic_cast<SybStatement*>(static_cast<BaseStatement*>(s))->preparedOnServer(), k.onServer)
            << k.settings << " " << k.sql;
        EXPECT_EQ(server_->callCount("ct_send") > sends, k.onServer) << k.settings << " " << k.sql;
        if (!marker) {
            SQLSMALLINT cols = 0;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(s, &cols))) << diag(SQL_HANDLE_STMT, s);
            EXPECT_EQ(cols, 1);
        }
        sends = server_->callCount("ct_send");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << k.settings << " " << k.sql << ": " << diag(SQL_HANDLE_STMT, s);
        if (!marker) {
            EXPECT_EQ(server_->callCount("ct_send"), sends) << k.settings << ": the description ran it";
        }
        EXPECT_EQ(column(s), std::vector<long>{6}) << k.settings << " " << k.sql;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// The SQL Server driver called directly (its entry points compiled into the test, no Driver Manager) against a
// scratch server: the link pool (links reused, the pool's size honoured), transactions on the links and the
// commit service of a two-phase commit, two connections on two threads with their handlers, and connection
// attributes whose values are corrected.
#include "ss.h"

#include "../../sybase/tests/tsql_catalog_layouts.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include "odbc_scratch_ini.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class SSDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zv-sqlserver-driver-XXXXXX";
        folder_ = mkdtemp(tmpl);
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(folder_ + "/data", "sybase", err)) << err.text;
        server_ = dbserver::Server::open(folder_ + "/data", err);
        ASSERT_TRUE(server_) << err.text;
        ASSERT_TRUE(server_->addUser("pubs", "secret", false, err)) << err.text;
        ASSERT_TRUE(server_->setSetting("banner", "Microsoft SQL Server  6.50 - 6.50.201", err));
        std::ofstream(folder_ + "/services") << "MSS=" << folder_ << "/data\n";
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
    }
    void TearDown() override {
        for (SQLHDBC c : conns_) {
            SQLDisconnect(c);
            SQLFreeHandle(SQL_HANDLE_DBC, c);
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }

    SQLHDBC connect(const std::string& extra = "") {
        SQLHDBC c = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &c), SQL_SUCCESS);
        std::string text = "SRVR=MSS;UID=pubs;PWD=secret;" + extra;
        SQLRETURN rc = SQLDriverConnect(c, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_DBC, c);
        conns_.push_back(c);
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
    static long count(SQLHDBC c, const std::string& sql) {
        SQLHSTMT s = stmt(c);
        SQLINTEGER n = -1;
        SQLLEN ind = 0;
        if (SQL_SUCCEEDED(exec(s, sql)) && SQL_SUCCEEDED(SQLFetch(s))) SQLGetData(s, 1, SQL_C_LONG, &n, 0, &ind);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return n;
    }
    static SSConnection& ss(SQLHDBC c) { return *dynamic_cast<SSConnection*>(static_cast<BaseConnection*>(c)); }

    static std::string folder_;
    static std::shared_ptr<dbserver::Server> server_;
    SQLHENV env_ = nullptr;
    std::vector<SQLHDBC> conns_;
};
std::string SSDriverTest::folder_;
std::shared_ptr<dbserver::Server> SSDriverTest::server_;

TEST_F(SSDriverTest, LinksAreReusedAndThePoolKeepsItsSize) {
    SQLHDBC c = connect("CCS=1");
    EXPECT_EQ(server_->callCount("ct_connect"), 1);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(count(c, "select 1"), 1);
    EXPECT_EQ(server_->callCount("ct_connect"), 1) << "statements one after another share the logon's link";
    // two statements with open results need two links; freed, the pool keeps one and closes the other
    SQLHSTMT a = stmt(c), b = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(a, "select 1")));
    ASSERT_TRUE(SQL_SUCCEEDED(exec(b, "select 2")));
    EXPECT_EQ(server_->callCount("ct_connect"), 2);
    EXPECT_EQ(ss(c).linksOpened(), 2);
    SQLFreeHandle(SQL_HANDLE_STMT, a);
    SQLFreeHandle(SQL_HANDLE_STMT, b);
    EXPECT_EQ(ss(c).idleLinkCount(), 1);
    // a pool of none closes every link a statement gives back
    SQLHDBC none = connect("CCS=0");
    int before = server_->callCount("ct_connect");
    for (int k = 0; k < 3; ++k) EXPECT_EQ(count(none, "select 1"), 1);
    EXPECT_EQ(server_->callCount("ct_connect") - before, 3);
    EXPECT_EQ(ss(none).idleLinkCount(), 0);
}

TEST_F(SSDriverTest, TwoPhaseCommitUsesTheCommitService) {
    SQLHDBC setup = connect();
    SQLHSTMT s = stmt(setup);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "create table tpc_t (n int)"))) << diag(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLHDBC c = connect("TPC=1");
    ASSERT_EQ(SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "insert into tpc_t values (1)"))) << diag(SQL_HANDLE_STMT, s);
    // the newest distributed transaction is the one begun for this link
    DBINT id = 1;
    while (zv_xact_sites(id + 1) != -1) ++id;
    EXPECT_EQ(zv_xact_sites(id), 64);
    EXPECT_EQ(zv_xact_state(id), 0);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, c);
    EXPECT_EQ(zv_xact_state(id), 1);
    EXPECT_EQ(zv_xact_sites(id), 0) << "63 unused sites, then the one link's site, given back";
    EXPECT_EQ(count(setup, "select count(*) from tpc_t"), 1);
    // a rollback with no link in the transaction sends nothing
    int sends = server_->callCount("ct_send");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(server_->callCount("ct_send"), sends);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(SSDriverTest, AFailedCommitRollsEveryLinkBack) {
    SQLHDBC setup = connect();
    SQLHSTMT s = stmt(setup);
    exec(s, "create table fail_t (n int)");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLHDBC c = connect();
    SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "insert into fail_t values (1)")));
    server_->inject({"ct_send", 1, 1205, 0});  // the COMMIT fails
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT), SQL_ERROR);
    server_->clearFaults();
    EXPECT_EQ(count(setup, "select count(*) from fail_t"), 0);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// In manual-commit mode the statements of a connection share the link of its transaction: the second one sees
// the first one's change at once, where on a link of its own it waited for the first one's locks.
TEST_F(SSDriverTest, ManualCommitStatementsShareTheTransactionsLink) {
    SQLHDBC setup = connect();
    SQLHSTMT s = stmt(setup);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "create table share_t (n int)"))) << diag(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLHDBC c = connect("CCS=4");
    // both statements hold a link of their own from auto-commit mode
    SQLHSTMT a = stmt(c), b = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(a, "select 1"))) << diag(SQL_HANDLE_STMT, a);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(b, "select 2"))) << diag(SQL_HANDLE_STMT, b);
    SQLCloseCursor(a);
    SQLCloseCursor(b);
    ASSERT_EQ(SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS) << diag(SQL_HANDLE_DBC, c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(a, "insert into share_t values (1)"))) << diag(SQL_HANDLE_STMT, a);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(b, "insert into share_t values (2)"))) << diag(SQL_HANDLE_STMT, b);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(b, "select count(*) from share_t"))) << diag(SQL_HANDLE_STMT, b);
    SQLINTEGER n = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(b)));
    SQLGetData(b, 1, SQL_C_LONG, &n, 0, nullptr);
    EXPECT_EQ(n, 2) << "both changes in the one transaction";
    // with b's rows unread, a third statement cannot run on the transaction's link
    SQLHSTMT third = stmt(c);
    EXPECT_EQ(exec(third, "insert into share_t values (3)"), SQL_ERROR);
    EXPECT_NE(diag(SQL_HANDLE_STMT, third).find("more than one statement active"), std::string::npos);
    SQLCloseCursor(b);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, c);
    EXPECT_EQ(count(setup, "select count(*) from share_t"), 0) << "both rolled back with the one transaction";
    SQLFreeHandle(SQL_HANDLE_STMT, third);
    SQLFreeHandle(SQL_HANDLE_STMT, a);
    SQLFreeHandle(SQL_HANDLE_STMT, b);
}

// In manual-commit mode a catalog statement reads on the link that carries the transaction when no other statement
// has rows still to read there, so it lists what the transaction made; it begins no transaction of its own, and
// the next plain statement carries on in the transaction. A link taken from the pool has its row limit reset.
TEST_F(SSDriverTest, CatalogStatementsReadOnTheTransactionsLink) {
    SQLHDBC setup = connect();
    SQLHSTMT s = stmt(setup);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "create table outside_t (n int)"))) << diag(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLHDBC c = connect("CCS=4");
    int opened = ss(c).linksOpened();
    SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "insert into outside_t values (1)"))) << diag(SQL_HANDLE_STMT, s);
    SQLFreeStmt(s, SQL_CLOSE);  // the transaction's link is free now, and stays in the transaction
    SQLHSTMT cat = stmt(c);
    std::string table = "outside_t";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(cat, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(table.data()),
                                         SQL_NTS, nullptr, 0)))
        << diag(SQL_HANDLE_STMT, cat);
    EXPECT_EQ(ss(c).linksOpened() - opened, 0) << "the catalog call opened a link outside the transaction";
    SQLLEN listed = 0;
    while (SQL_SUCCEEDED(SQLFetch(cat))) ++listed;
    EXPECT_EQ(listed, 1) << "the table's one column";
    SQLFreeHandle(SQL_HANDLE_STMT, cat);
    // the statement that holds the transaction's link, asked for a catalog call, leaves the link for it
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "insert into outside_t values (2)"))) << diag(SQL_HANDLE_STMT, s);
    SQLFreeStmt(s, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(s, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(table.data()),
                                         SQL_NTS, nullptr, 0)))
        << diag(SQL_HANDLE_STMT, s);
    SQLFreeStmt(s, SQL_CLOSE);
    EXPECT_EQ(count(c, "select count(*) from outside_t"), 2) << "the next statement is in the transaction";
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_SUCCESS);
    // with auto-commit on, a statement takes the pool's link and sends SET ROWCOUNT 0 before its own batch
    SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    EXPECT_EQ(count(c, "select 1"), 1);
    int sends = server_->callCount("ct_send");
    EXPECT_EQ(count(c, "select 1"), 1);
    EXPECT_EQ(server_->callCount("ct_send") - sends, 2);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// With two-phase commit every statement has a link of its own in the distributed transaction: a PREPARE that
// fails on the second link rolls both links back.
TEST_F(SSDriverTest, AFailedPrepareOnTheSecondLinkRollsBothBack) {
    SQLHDBC setup = connect();
    SQLHSTMT s = stmt(setup);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "create table two_t (n int)")));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLHDBC c = connect("TPC=1");
    SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    SQLHSTMT a = stmt(c), b = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(a, "insert into two_t values (1)"))) << diag(SQL_HANDLE_STMT, a);
    // the second link reads (the server's engine lets one writer at a time hold a database)
    ASSERT_TRUE(SQL_SUCCEEDED(exec(b, "select count(*) from two_t"))) << diag(SQL_HANDLE_STMT, b);
    SQLCloseCursor(b);
    EXPECT_EQ(ss(c).linksOpened(), 2);
    server_->inject({"ct_send", 2, 1205, 0});  // the PREPARE TRANSACTION of the second link fails
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT), SQL_ERROR);
    server_->clearFaults();
    EXPECT_EQ(count(setup, "select count(*) from two_t"), 0) << "the first link's insert is rolled back";
    SQLFreeHandle(SQL_HANDLE_STMT, a);
    SQLFreeHandle(SQL_HANDLE_STMT, b);
}

// The client library is initialised by the first connection and exited by the last one only: a connection
// that logs off leaves it working for the others.
TEST_F(SSDriverTest, TheClientLibraryIsExitedByItsLastUserOnly) {
    SQLHDBC a = connect(), b = connect("DBI=1");
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    EXPECT_EQ(count(b, "select 1"), 1);
    ASSERT_EQ(SQLDisconnect(b), SQL_SUCCESS);
    SQLHDBC c = connect();  // initialised again
    EXPECT_EQ(count(c, "select 1"), 1);
    // a connection that leaves the library to the application neither counts nor exits it
    SQLHDBC d = connect("DBI=0");
    ASSERT_EQ(SQLDisconnect(d), SQL_SUCCESS);
    EXPECT_EQ(count(c, "select 1"), 1);
}

// A SELECT's row limit and long-value size go with its batch as options (their results passed over): the limit
// holds for that SELECT only, and the next one on the same link reads every row.
TEST_F(SSDriverTest, RowLimitsGoWithEachSelect) {
    SQLHDBC c = connect("CCS=1");
    SQLHSTMT s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "create table lim_t (n int)")));
    for (int k = 1; k <= 5; ++k) ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "insert into lim_t values (" + std::to_string(k) + ")")));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    auto rows = [&](SQLULEN limit) {
        SQLHSTMT st = stmt(c);
        SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(limit), 0);
        int n = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(exec(st, "select n from lim_t order by n"))) << diag(SQL_HANDLE_STMT, st);
        SQLSMALLINT cols = 0;
        SQLNumResultCols(st, &cols);
        EXPECT_EQ(cols, 1) << "the first result is the SELECT's";
        while (SQL_SUCCEEDED(SQLFetch(st))) ++n;
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return n;
    };
    int sends = server_->callCount("ct_send");
    EXPECT_EQ(rows(2), 2);
    EXPECT_EQ(rows(0), 5);
    EXPECT_EQ(server_->callCount("ct_send") - sends, 4) << "each SELECT: the pooled link's SET ROWCOUNT 0, its batch";
    // the server stops the SELECT at the limit: its @@rowcount, read in the same batch, is the limit
    SQLHSTMT st = stmt(c);
    SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(st, "select n from lim_t order by n; select @@rowcount"))) << diag(SQL_HANDLE_STMT, st);
    int n = 0;
    while (SQL_SUCCEEDED(SQLFetch(st))) ++n;
    EXPECT_EQ(n, 3);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLMoreResults(st))) << diag(SQL_HANDLE_STMT, st);
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS);
    SQLINTEGER counted = -1;
    SQLGetData(st, 1, SQL_C_SLONG, &counted, 0, nullptr);
    EXPECT_EQ(counted, 3);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

TEST_F(SSDriverTest, TwoConnectionsOnTwoThreadsKeepTheirMessages) {
    SQLHDBC setup = connect();
    SQLHSTMT s = stmt(setup);
    exec(s, "create table thr_t (n int)");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLHDBC c1 = connect(), c2 = connect();
    std::vector<std::string> errors(2);
    auto work = [&](SQLHDBC c, int k) {
        for (int i = 0; i < 40; ++i) {
            SQLHSTMT st = stmt(c);
            std::string sql = i % 2 ? "select * from nosuch" + std::to_string(k) : "insert into thr_t values (1)";
            SQLRETURN rc = exec(st, sql);
            std::string d = diag(SQL_HANDLE_STMT, st);
            if (i % 2 && (rc != SQL_ERROR || d.find("nosuch" + std::to_string(k)) == std::string::npos))
                errors[static_cast<std::size_t>(k)] = "missing or foreign message: " + d;
            if (!(i % 2) && !SQL_SUCCEEDED(rc)) errors[static_cast<std::size_t>(k)] = "insert failed: " + d;
            SQLFreeHandle(SQL_HANDLE_STMT, st);
        }
    };
    std::thread t1(work, c1, 0), t2(work, c2, 1);
    t1.join();
    t2.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    EXPECT_EQ(count(setup, "select count(*) from thr_t"), 40);
}

TEST_F(SSDriverTest, CorrectedAttributesAndRefusedSettings) {
    SQLHDBC c = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &c), SQL_SUCCESS);
    conns_.push_back(c);
    // a packet size past 65535 is taken as 65535, with a warning
    EXPECT_EQ(SQLSetConnectAttr(c, SQL_ATTR_PACKET_SIZE, reinterpret_cast<SQLPOINTER>(70000), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(diag(SQL_HANDLE_DBC, c).substr(0, 5), "01S02");
    // an initialization-string command longer than 255 characters is refused, never cut and run
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &c), SQL_SUCCESS);
    conns_.push_back(c);
    std::string text = "SRVR=MSS;UID=pubs;PWD=secret;IS=select '" + std::string(300, 'x') + "'";
    EXPECT_EQ(SQLDriverConnect(c, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    EXPECT_NE(diag(SQL_HANDLE_DBC, c).find("longer than 255"), std::string::npos);
    // the packet size in use: 2048 bytes asked as a byte count are 4 units of 512
    SQLHDBC p = connect("PS=2048");
    SQLUINTEGER packet = 0;
    ASSERT_EQ(SQLGetConnectAttr(p, SQL_ATTR_PACKET_SIZE, &packet, sizeof packet, nullptr), SQL_SUCCESS);
    EXPECT_EQ(packet, 2048u);
    // a current catalog reaches a USE only as a plain name
    SQLHDBC cat = connect();
    SQLHSTMT cs = stmt(cat);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(cs, "create table cat_t (n int)")));
    SQLFreeHandle(SQL_HANDLE_STMT, cs);
    std::string evil = "pubs; drop table cat_t";
    SQLSetConnectAttr(cat, SQL_ATTR_CURRENT_CATALOG, evil.data(), SQL_NTS);
    cs = stmt(cat);
    EXPECT_EQ(exec(cs, "select 1"), SQL_ERROR);
    EXPECT_NE(diag(SQL_HANDLE_STMT, cs).find("may hold only"), std::string::npos) << diag(SQL_HANDLE_STMT, cs);
    SQLFreeHandle(SQL_HANDLE_STMT, cs);
    std::string good = "pubs";
    SQLSetConnectAttr(cat, SQL_ATTR_CURRENT_CATALOG, good.data(), SQL_NTS);
    EXPECT_EQ(count(cat, "select count(*) from cat_t"), 0) << "the table is still there";
    // CharConv reaches a command only as a plain name
    SQLHDBC d = connect("CC=iso_1");
    EXPECT_EQ(count(d, "select 1"), 1);
    SQLHDBC bad = connect("CC={x) drop table thr_t --}");
    SQLHSTMT s = stmt(bad);
    EXPECT_EQ(exec(s, "select 1"), SQL_ERROR);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A keyset cursor's row set is read into its 150-row client buffer: a row deleted by another connection after the
// keyset was built keeps its place as SQL_ROW_DELETED, with its bound columns untouched and SQLGetData refused; a
// row set of 150 rows or more fails every fetch.
TEST_F(SSDriverTest, KeysetRowSetsReportRowsDeletedByAnotherConnection) {
    SQLHDBC c = connect("ESC=1");
    SQLHDBC other = connect();
    SQLHSTMT setup = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(setup, "create table gone_t (n int, v varchar(10) null)")));
    for (int k = 1; k <= 200; ++k)
        ASSERT_TRUE(SQL_SUCCEEDED(exec(setup, "insert into gone_t values (" + std::to_string(k) + ", 'v" +
                                              std::to_string(k) + "')")));
    SQLHSTMT s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0)));
    constexpr SQLULEN kRows = 149;
    SQLINTEGER n[150];
    char v[150][12];
    SQLLEN nInd[150], vInd[150];
    SQLUSMALLINT status[150];
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, n, 0, nInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, v, sizeof v[0], vInd), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select n, v from gone_t order by n"))) << diag(SQL_HANDLE_STMT, s);
    // rows 3 and 148 go after the keyset was built
    SQLHSTMT d = stmt(other);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(d, "delete from gone_t where n = 3 or n = 148"))) << diag(SQL_HANDLE_STMT, d);
    SQLFreeHandle(SQL_HANDLE_STMT, d);
    std::fill(std::begin(n), std::end(n), -1);
    std::fill(std::begin(status), std::end(status), 99);
    ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(fetched, kRows);
    for (SQLULEN r = 0; r < kRows; ++r) {
        bool gone = r == 2 || r == 147;
        EXPECT_EQ(status[r], gone ? SQL_ROW_DELETED : SQL_ROW_SUCCESS) << "row " << r + 1;
        EXPECT_EQ(n[r], gone ? -1 : static_cast<SQLINTEGER>(r + 1)) << "row " << r + 1;
        if (!gone) {
            EXPECT_EQ(std::string(v[r]), "v" + std::to_string(r + 1));
        }
    }
    EXPECT_EQ(status[kRows], 99) << "nothing past the row set is written";
    // the next row set: 150 to 200, the rest no row
    ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(fetched, 200 - kRows);
    EXPECT_EQ(n[0], 150);
    EXPECT_EQ(n[50], 200);
    EXPECT_EQ(status[50], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[51], SQL_ROW_NOROW);
    // one row at a time: the deleted row is fetched, its values are not there to read
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    n[0] = -1;
    ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(status[0], SQL_ROW_DELETED);
    EXPECT_EQ(n[0], -1);
    SQLINTEGER one = 0;
    SQLLEN oneInd = 0;
    EXPECT_EQ(SQLGetData(s, 1, SQL_C_LONG, &one, 0, &oneInd), SQL_ERROR);
    EXPECT_NE(diag(SQL_HANDLE_STMT, s).find("HY109"), std::string::npos) << diag(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(n[0], 4);
    // a row set as large as the client buffer fails, before and after the keyset's end
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(150), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLFetchScroll(s, SQL_FETCH_FIRST, 0), SQL_ERROR);
    EXPECT_NE(diag(SQL_HANDLE_STMT, s).find("at most 149"), std::string::npos) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 500), SQL_ERROR);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, setup);
}

TEST_F(SSDriverTest, KeysetCursorScrollsAndTakesPositionedChanges) {
    SQLHDBC c = connect("ESC=1");
    SQLHSTMT setup = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(setup, "create table update_log (n int, v varchar(10) null)")));
    for (int k = 1; k <= 10; ++k) exec(setup, "insert into update_log values (" + std::to_string(k) + ", 'r')");
    SQLHSTMT s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0)));
    std::string name = "c1";
    ASSERT_EQ(SQLSetCursorName(s, reinterpret_cast<SQLCHAR*>(name.data()), SQL_NTS), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select n, v from update_log order by n"))) << diag(SQL_HANDLE_STMT, s);
    auto at = [&](SQLSMALLINT orientation, SQLLEN offset) -> int {
        SQLRETURN rc = SQLFetchScroll(s, orientation, offset);
        if (rc == SQL_NO_DATA) return 0;
        if (!SQL_SUCCEEDED(rc)) return -1;
        SQLINTEGER n = -1;
        SQLLEN ind = 0;
        SQLGetData(s, 1, SQL_C_LONG, &n, 0, &ind);
        return n;
    };
    EXPECT_EQ(at(SQL_FETCH_FIRST, 0), 1);
    EXPECT_EQ(at(SQL_FETCH_NEXT, 0), 2);
    EXPECT_EQ(at(SQL_FETCH_LAST, 0), 10);
    EXPECT_EQ(at(SQL_FETCH_ABSOLUTE, -1), 10);
    EXPECT_EQ(at(SQL_FETCH_ABSOLUTE, 11), 0);
    EXPECT_EQ(at(SQL_FETCH_ABSOLUTE, 5), 5);
    EXPECT_EQ(at(SQL_FETCH_RELATIVE, -2), 3);
    EXPECT_EQ(at(SQL_FETCH_FIRST, 0), 1);
    EXPECT_EQ(at(SQL_FETCH_PRIOR, 0), 0);
    EXPECT_EQ(at(SQL_FETCH_NEXT, 0), 1);
    // a positioned UPDATE and DELETE from a second statement change the row the cursor is on
    EXPECT_EQ(at(SQL_FETCH_ABSOLUTE, 4), 4);
    SQLHSTMT other = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(other, "UPDATE update_log SET v = 'changed' WHERE CURRENT OF c1")))
        << diag(SQL_HANDLE_STMT, other);
    EXPECT_EQ(count(c, "select count(*) from update_log where v = 'changed' and n = 4"), 1);
    EXPECT_EQ(at(SQL_FETCH_ABSOLUTE, 6), 6);
    // DELETE FROM update_log is a delete, whatever the table is called
    ASSERT_TRUE(SQL_SUCCEEDED(exec(other, "DELETE FROM update_log WHERE CURRENT OF c1"))) << diag(SQL_HANDLE_STMT, other);
    EXPECT_EQ(count(c, "select count(*) from update_log"), 9);
    EXPECT_EQ(count(c, "select count(*) from update_log where v = 'changed'"), 1);
    // the deleted row's key is still in the keyset: it is fetched without values
    EXPECT_EQ(at(SQL_FETCH_ABSOLUTE, 6), -1);
    EXPECT_NE(diag(SQL_HANDLE_STMT, s).find("HY109"), std::string::npos) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(at(SQL_FETCH_ABSOLUTE, 7), 7);
    // SQLSetPos deletes the current row
    EXPECT_EQ(SQLSetPos(s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(count(c, "select count(*) from update_log where n = 7"), 0);
    // SQLSetPos updates a row from the bound columns; in a rowset of three it addresses the row it names
    char v[16] = {};
    SQLLEN vLen = 0;
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, v, sizeof v, &vLen), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    EXPECT_EQ(at(SQL_FETCH_ABSOLUTE, 2), 2);
    std::strcpy(v, "bound");
    vLen = SQL_NTS;
    EXPECT_EQ(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(count(c, "select n from update_log where v = 'bound'"), 2);
    // SQLSetPos adds a row from the bound columns
    SQLINTEGER newN = 11;
    SQLLEN nLen = 0;
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_LONG, &newN, 0, &nLen), SQL_SUCCESS);
    std::strcpy(v, "added");
    vLen = SQL_NTS;
    newN = 11;
    EXPECT_EQ(SQLSetPos(s, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(count(c, "select n from update_log where v = 'added'"), 11);
    SQLFreeStmt(s, SQL_UNBIND);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_FIRST, 0)));
    EXPECT_EQ(SQLSetPos(s, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(count(c, "select count(*) from update_log where n = 3"), 0);
    EXPECT_EQ(count(c, "select count(*) from update_log where n = 1"), 1);
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // long values come whole through the cursor, NULL stays NULL
    ASSERT_TRUE(SQL_SUCCEEDED(exec(setup, "create table notes (n int, t text null)")));
    std::string big(200000, 'z');
    ASSERT_TRUE(SQL_SUCCEEDED(exec(setup, "insert into notes values (1, '" + big + "')")));
    ASSERT_TRUE(SQL_SUCCEEDED(exec(setup, "insert into notes values (2, NULL)")));
    SQLHSTMT ns = stmt(c);
    SQLSetStmtAttr(ns, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(ns, "select n, t from notes order by n")));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(ns, SQL_FETCH_LAST, 0)));
    SQLLEN tind = 0;
    char small[8];
    EXPECT_EQ(SQLGetData(ns, 2, SQL_C_CHAR, small, sizeof small, &tind), SQL_SUCCESS);
    EXPECT_EQ(tind, SQL_NULL_DATA);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(ns, SQL_FETCH_FIRST, 0)));
    std::vector<char> whole(big.size() + 1);
    EXPECT_EQ(SQLGetData(ns, 2, SQL_C_CHAR, whole.data(), static_cast<SQLLEN>(whole.size()), &tind), SQL_SUCCESS);
    EXPECT_EQ(tind, static_cast<SQLLEN>(big.size()));
    EXPECT_EQ(std::string(whole.data()), big);
    SQLFreeHandle(SQL_HANDLE_STMT, ns);
    // SQL_ATTR_MAX_LENGTH is the server's text size: it sends long values cut to it
    ns = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(ns, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(1000), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(exec(ns, "select t from notes where n = 1")));
    ASSERT_EQ(SQLFetch(ns), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(ns, 1, SQL_C_CHAR, whole.data(), static_cast<SQLLEN>(whole.size()), &tind), SQL_SUCCESS);
    EXPECT_EQ(tind, 1000);
    SQLFreeHandle(SQL_HANDLE_STMT, ns);
    SQLFreeHandle(SQL_HANDLE_STMT, setup);
    // without EnableScrollableCursors the cursor stays forward-only, with a warning
    SQLHDBC plain = connect();
    s = stmt(plain);
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0),
              SQL_SUCCESS_WITH_INFO);
    SQLULEN type = 99;
    SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
    EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(SSDriverTest, DateTextReadsIntoATimestampAt12AMAndPM) {
    SQLHDBC c = connect();
    SQLHSTMT s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "select 'Jun 29 1998 12:30PM', 'Jun 29 1998 12:30AM'"))) << diag(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    SQL_TIMESTAMP_STRUCT noon{}, midnight{};
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_TYPE_TIMESTAMP, &noon, sizeof noon, &ind))) << diag(SQL_HANDLE_STMT, s);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 2, SQL_C_TYPE_TIMESTAMP, &midnight, sizeof midnight, &ind)));
    EXPECT_EQ(noon.hour, 12);
    EXPECT_EQ(midnight.hour, 0);
    EXPECT_EQ(midnight.minute, 30);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(SSDriverTest, AFailedRollbackIsAWarning) {
    SQLHDBC setup = connect();
    SQLHSTMT s = stmt(setup);
    exec(s, "create table rb_t (n int)");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLHDBC c = connect();
    SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "insert into rb_t values (1)")));
    server_->inject({"ct_send", 1, 1205, 0});  // the ROLLBACK fails
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_SUCCESS_WITH_INFO);
    server_->clearFaults();
    EXPECT_NE(diag(SQL_HANDLE_DBC, c).find("01000"), std::string::npos) << diag(SQL_HANDLE_DBC, c);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(SSDriverTest, AsynchronousExecutionIsPolledAndCanBeCancelled) {
    SQLHDBC c = connect();
    SQLHSTMT s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)))
        << diag(SQL_HANDLE_STMT, s);
    // The first call only sends; each call after it asks whether the results are ready.
    auto run = [&](std::string sql, int& polls) {
        SQLRETURN rc = SQL_STILL_EXECUTING;
        for (polls = 0; polls < 20 && rc == SQL_STILL_EXECUTING; ++polls)
            rc = SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
        return rc;
    };
    int polls = 0;
    ASSERT_EQ(run("select 1", polls), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(polls, 2);  // sent, then ready
    SQLFreeStmt(s, SQL_CLOSE);
    server_->inject({"dbdataready", 1, 0, 3});  // not ready three times
    ASSERT_EQ(run("select 41 + 1", polls), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(polls, 5);
    std::string sql = "select 41 + 1";
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    SQLGetData(s, 1, SQL_C_LONG, &n, 0, &ind);
    EXPECT_EQ(n, 42);
    SQLFreeStmt(s, SQL_CLOSE);
    // cancelled while pending: the call made again answers HY008, and the statement is free for the next execution
    server_->inject({"dbdataready", 1, 0, 5});
    EXPECT_EQ(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_STILL_EXECUTING);
    EXPECT_EQ(SQLCancel(s), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_ERROR);
    EXPECT_NE(diag(SQL_HANDLE_STMT, s).find("HY008"), std::string::npos) << diag(SQL_HANDLE_STMT, s);
    server_->clearFaults();
    EXPECT_EQ(run("select 7", polls), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    SQLGetData(s, 1, SQL_C_LONG, &n, 0, &ind);
    EXPECT_EQ(n, 7);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(SSDriverTest, ProcedureCallGivesItsRowsThenItsReturnStatus) {
    SQLHDBC c = connect("DB=pubs");
    SQLHSTMT s = stmt(c);
    exec(s, "create table proc_t (n int)");
    SQLFreeStmt(s, SQL_CLOSE);
    SQLINTEGER status = -99;
    SQLLEN statusInd = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &status, 0,
                                               &statusInd)));
    char name[64] = "%";
    SQLLEN nameInd = SQL_NTS;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, name, 0, &nameInd)));
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "{? = call sp_tables(?)}"))) << diag(SQL_HANDLE_STMT, s);
    int rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(s))) ++rows;
    EXPECT_GT(rows, 0);
    EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA);
    EXPECT_EQ(status, 0) << "the return status arrives after the last row";
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(SSDriverTest, GatewayConnectionsTranslateEscapesForTheServerBehindIt) {
    SQLHDBC c = connect("GW=1");
    auto native = [&](std::string in) {
        SQLCHAR out[256] = {};
        SQLINTEGER len = 0;
        if (!SQL_SUCCEEDED(SQLNativeSql(c, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out, sizeof out, &len)))
            return std::string("error");
        return std::string(reinterpret_cast<char*>(out));
    };
    EXPECT_EQ(native("select {fn NOW()}, {fn LEFT(a, 2)} from t where d = {d '1998-06-30'}"),
              "select CURRENT TIMESTAMP, SUBSTR(a,1,2) from t where d = DATE('1998-06-30')");
    EXPECT_EQ(native("insert into t values ({ts '1998-06-29 13:05:07'})"),
              "insert into t values ('1998-06-29-13.05.07.000000')");
    EXPECT_EQ(native("select {fn UCASE(a)} from t"), "error");
    SQLHDBC plain = connect();
    SQLCHAR out[256] = {};
    SQLINTEGER len = 0;
    std::string in = "select {fn NOW()}";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLNativeSql(plain, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out, sizeof out, &len)));
    EXPECT_STREQ(reinterpret_cast<char*>(out), "select GETDATE()");
}

// A gateway's catalog (server setting gateway 1) pads owner and table names with blanks, and its
// sp_stored_procedures takes no arguments: through GW=1 SQLTables' texts and SQLStatistics' owner come without
// the blanks, and SQLProcedures sends no name (so a name that matches nothing still lists the procedures).
TEST_F(SSDriverTest, CatalogCallsThroughAGatewayServer) {
    dbserver::ServerError err;
    SQLHDBC setup = connect();
    for (const char* sql : {"create table gw_pad (k int primary key)", "create procedure gw_proc as select 1"}) {
        SQLHSTMT s = stmt(setup);
        ASSERT_TRUE(SQL_SUCCEEDED(exec(s, sql))) << sql << ": " << diag(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    ASSERT_TRUE(server_->setSetting("gateway", "1", err)) << err.text;
    const std::string owner = "dbo" + std::string(15, ' '), table = "gw_pad" + std::string(12, ' ');
    for (const char* settings : {"GW=1", "GW=0"}) {
        bool through = std::string(settings) == "GW=1";
        SQLHDBC c = connect(settings);
        std::vector<std::string> names = {"dbo|gw_pad", "dbo", "dbo"};
        if (!through) names = {owner + "|" + table, owner, owner};
        EXPECT_EQ(tsql_test::catalogNames(c, "gw_pad"), names) << settings;
        SQLHSTMT s = stmt(c);
        std::string proc = "no_such_proc";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedures(s, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(proc.data()),
                                                SQL_NTS)))
            << diag(SQL_HANDLE_STMT, s);
        std::vector<std::string> procs = tsql_test::readCells(s, {3});
        EXPECT_EQ(std::count(procs.begin(), procs.end(), "gw_proc"), through ? 1 : 0) << settings;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    ASSERT_TRUE(server_->setSetting("gateway", "", err)) << err.text;
}

// A gateway's server (setting gateway 1) takes catalog arguments by position, in double quotes, with ",," for one
// left out: through GW=1 SQLStatistics sends "0" for unique indexes only and "1" for all, SQLSpecialColumns the
// identifier type as a number first, SQLColumns the table's name by position. A server
// without the setting refuses the positional form's empty places.
TEST_F(SSDriverTest, CatalogArgumentsThroughAGatewayGoByPosition) {
    dbserver::ServerError err;
    SQLHDBC setup = connect();
    for (const char* sql : {"create table gw_pos (k int primary key, m int)", "create index gw_pos_m on gw_pos (m)"}) {
        SQLHSTMT s = stmt(setup);
        ASSERT_TRUE(SQL_SUCCEEDED(exec(s, sql))) << sql << ": " << diag(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    std::string table = "gw_pos";
    auto tableName = reinterpret_cast<SQLCHAR*>(table.data());
    auto statistics = [&](SQLHDBC c, SQLUSMALLINT unique) {
        SQLHSTMT s = stmt(c);
        std::vector<std::string> rows = {"error"};
        if (SQL_SUCCEEDED(SQLStatistics(s, nullptr, 0, nullptr, 0, tableName, SQL_NTS, unique, SQL_QUICK)))
            rows = tsql_test::readCells(s, {6, 9});
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return rows;
    };
    auto special = [&](SQLHDBC c, SQLUSMALLINT type) {
        SQLHSTMT s = stmt(c);
        std::vector<std::string> rows;
        if (SQL_SUCCEEDED(SQLSpecialColumns(s, type, nullptr, 0, nullptr, 0, tableName, SQL_NTS, SQL_SCOPE_SESSION,
                                            SQL_NULLABLE)))
            rows = tsql_test::readCells(s, {2});
        else
            rows = {"error"};
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return rows;
    };
    auto columns = [&](SQLHDBC c) {
        SQLHSTMT s = stmt(c);
        std::vector<std::string> rows = {"error"};
        if (SQL_SUCCEEDED(SQLColumns(s, nullptr, 0, nullptr, 0, tableName, SQL_NTS, nullptr, 0)))
            rows = tsql_test::readCells(s, {4});
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return rows;
    };
    ASSERT_TRUE(server_->setSetting("gateway", "1", err)) << err.text;
    SQLHDBC c = connect("GW=1");
    using V = std::vector<std::string>;
    EXPECT_EQ(statistics(c, SQL_INDEX_UNIQUE), (V{"NULL|NULL", "gw_pos_pk|k"}));
    EXPECT_EQ(statistics(c, SQL_INDEX_ALL), (V{"NULL|NULL", "gw_pos_pk|k", "gw_pos_m|m"}));
    EXPECT_EQ(special(c, SQL_BEST_ROWID), V{"k"});
    EXPECT_EQ(special(c, SQL_ROWVER), V{});
    EXPECT_EQ(columns(c), (V{"k", "m"}));
    ASSERT_TRUE(server_->setSetting("gateway", "", err)) << err.text;
    EXPECT_EQ(statistics(c, SQL_INDEX_UNIQUE), V{"error"}) << "\"gw_pos\",,,\"0\" is no named call";
    // without the gateway the named form is sent
    c = connect("GW=0");
    EXPECT_EQ(statistics(c, SQL_INDEX_UNIQUE), (V{"NULL|NULL", "gw_pos_pk|k"}));
    EXPECT_EQ(special(c, SQL_BEST_ROWID), V{"k"});
}

// SQLSpecialColumns of every scope asks the server's sp_special_columns, with ODBC's 8 columns: the key valid for
// the session serves the current row (SQL_SCOPE_CURROW) too.
TEST_F(SSDriverTest, SpecialColumnsOfEveryScopeAskTheServer) {
    SQLHDBC c = connect();
    SQLHSTMT s = stmt(c);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "create table sc_scope (k int primary key, v int)"))) << diag(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    std::string table = "sc_scope";
    for (SQLUSMALLINT scope : {SQL_SCOPE_CURROW, SQL_SCOPE_TRANSACTION, SQL_SCOPE_SESSION}) {
        s = stmt(c);
        int sends = server_->callCount("ct_send");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0,
                                                    reinterpret_cast<SQLCHAR*>(table.data()), SQL_NTS, scope,
                                                    SQL_NULLABLE)))
            << scope << ": " << diag(SQL_HANDLE_STMT, s);
        SQLSMALLINT cols = 0;
        EXPECT_EQ(SQLNumResultCols(s, &cols), SQL_SUCCESS);
        EXPECT_EQ(cols, 8) << scope;
        std::vector<std::string> names = tsql_test::readCells(s, {2});
        using V = std::vector<std::string>;
        EXPECT_EQ(names, V{"k"}) << scope;
        EXPECT_GT(server_->callCount("ct_send"), sends) << scope;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// The dialect table SQLGetInfo answers from: the server's, or after a logon with Gateway the DB2-style server's
// (special registers, set operators, the characters of identifiers); a connection handle logged on again without
// Gateway is back on the server's.
TEST_F(SSDriverTest, ALogonThroughAGatewaySwitchesTheDialectTable) {
    auto text = [](SQLHDBC c, SQLUSMALLINT type) {
        char v[4096] = {};
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetInfo(c, type, v, sizeof v, &len);
        if (!SQL_SUCCEEDED(rc)) return std::string("error");
        if (rc == SQL_SUCCESS_WITH_INFO) return std::string("truncated");
        return std::string(v, static_cast<std::size_t>(len));
    };
    struct Case {
        SQLUSMALLINT type;
        const char* server;
        const char* gateway;
    };
    const Case cases[] = {
        {SQL_SPECIAL_CHARACTERS, "#$", "$#@"},
        {1012, "error", "USER,CURRENT DATE,CURRENT TIME,CURRENT TIMESTAMP"},
        {1013, "HOLDLOCK", "error"},
        {1014, "error", "EXCEPT"},
        {1015, "error", "$#@"},
        {1018, "error", "$#@"},
        {1016, "$#_0123456789", "$#@_0123456789"},
        {1019, "$#_0123456789", "$#@_0123456789"},
    };
    SQLHDBC server = connect("GW=0");
    SQLHDBC gateway = connect("GW=1");
    for (const Case& k : cases) {
        EXPECT_EQ(text(server, k.type), k.server) << k.type;
        EXPECT_EQ(text(gateway, k.type), k.gateway) << k.type;
    }
    EXPECT_EQ(text(server, SQL_KEYWORDS).substr(0, 17), "ARITH_OVERFLOW,BR");
    EXPECT_EQ(text(gateway, SQL_KEYWORDS).substr(0, 17), "AUDIT,BUFFERPOOL,");
    SQLDisconnect(gateway);
    std::string again = "SRVR=MSS;UID=pubs;PWD=secret;GW=0";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(gateway, nullptr, reinterpret_cast<SQLCHAR*>(again.data()), SQL_NTS,
                                               nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    EXPECT_EQ(text(gateway, 1016), "$#_0123456789");
}

// SQLTables' list of table types: the driver's own, with a gateway server's synonyms and aliases through GW=1.
TEST_F(SSDriverTest, TheTableTypeListOfAGatewayHasSynonymsAndAliases) {
    for (const char* settings : {"GW=0", "GW=1"}) {
        SQLHDBC c = connect(settings);
        SQLHSTMT s = stmt(c);
        std::vector<std::string> expected = {"SYSTEM TABLE", "TABLE", "VIEW"};
        if (std::string(settings) == "GW=1") expected = {"ALIAS", "SYNONYM", "SYSTEM TABLE", "TABLE", "VIEW"};
        EXPECT_EQ(tsql_test::tableTypes(s), expected) << settings;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

}  // namespace

namespace {

// A catalog procedure that answers no result set (sp_statistics of a table that is not there: a message and
// status 1) still gives ODBC's columns, without rows.
TEST_F(SSDriverTest, ACatalogCallThatFindsNothingHasItsColumns) {
    SQLHDBC c = connect();
    SQLHSTMT s = stmt(c);
    std::string name = "no_such_t";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLStatistics(s, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()), SQL_NTS,
                                            SQL_INDEX_ALL, SQL_QUICK)))
        << diag(SQL_HANDLE_STMT, s);
    SQLSMALLINT cols = 0;
    EXPECT_EQ(SQLNumResultCols(s, &cols), SQL_SUCCESS);
    EXPECT_GE(cols, 12);
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace

namespace {

// A server that answers the older catalog layouts (setting catalog_layout old): SQLProcedureColumns reads the name
// from the procedure's fifth column and the kind from its fifteenth; SQLTablePrivileges lists each privilege flag
// that is set as a row of its own (written one after another in one value, they would be no privilege ODBC
// knows), IS_GRANTABLE NULL.
TEST_F(SSDriverTest, OlderCatalogLayoutsAreReadIntoOdbcsColumns) {
    dbserver::ServerError err;
    server_->addUser("other", "other", false, err);  // the grantee (the grants fail without it)
    tsql_test::checkOlderCatalogLayouts(*server_, connect());
}

}  // namespace

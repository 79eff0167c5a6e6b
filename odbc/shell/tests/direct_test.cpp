// The shell loaded directly with dlopen, without a Driver Manager: what the Manager would intercept or answer
// itself (handle types, SQLError's read position, the ODBC 2 states, connection sharing).
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/script.h>

#include <gtest/gtest.h>

#include <odbcfw/handles.h>

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The driver's entry points, resolved from the library itself.
struct Driver {
    void* lib = nullptr;
    template <class F>
    F fn(const char* name) {
        // Yields null when the library does not export the name, so a function the library lacks
        // leaves its member null rather than failing here.
        return reinterpret_cast<F>(dlsym(lib, name));
    }
    SQLRETURN (*AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    SQLRETURN (*FreeHandle)(SQLSMALLINT, SQLHANDLE);
    SQLRETURN (*DriverConnect)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT);
    SQLRETURN (*Disconnect)(SQLHDBC);
    SQLRETURN (*ExecDirect)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
    SQLRETURN (*Prepare)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
    SQLRETURN (*Fetch)(SQLHSTMT);
    SQLRETURN (*GetData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*Error)(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN (*GetDiagRec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN (*GetDiagField)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN (*SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*EndTran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
    SQLRETURN (*GetFunctions)(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT*);
    SQLRETURN (*NativeSql)(SQLHDBC, SQLCHAR*, SQLINTEGER, SQLCHAR*, SQLINTEGER, SQLINTEGER*);
    SQLRETURN (*GetInfo)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN (*SetStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*GetStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    SQLRETURN (*BindCol)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*FetchScroll)(SQLHSTMT, SQLSMALLINT, SQLLEN);
    SQLRETURN (*ExtendedFetch)(SQLHSTMT, SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*);
    SQLRETURN (*BindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                               SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*Execute)(SQLHSTMT);
    SQLRETURN (*ParamData)(SQLHSTMT, SQLPOINTER*);
    SQLRETURN (*PutData)(SQLHSTMT, SQLPOINTER, SQLLEN);
    SQLRETURN (*Cancel)(SQLHSTMT);
    SQLRETURN (*SetCursorName)(SQLHSTMT, SQLCHAR*, SQLSMALLINT);
    SQLRETURN (*GetCursorName)(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN (*SetDescField)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*GetDescField)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    SQLRETURN (*RowCount)(SQLHSTMT, SQLLEN*);
    SQLRETURN (*FreeStmt)(SQLHSTMT, SQLUSMALLINT);
    SQLRETURN (*SetConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*GetConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    SQLRETURN (*SetPos)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT);
    SQLRETURN (*MoreResults)(SQLHSTMT);
    SQLRETURN (*DescribeParam)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*);
    SQLRETURN (*DescribeCol)(SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*,
                             SQLSMALLINT*, SQLSMALLINT*);

    Driver() {
        // RTLD_NOW resolves every symbol of the library at load, so a missing dependency fails
        // here rather than mid-test. RTLD_LOCAL keeps its symbols out of the global namespace, so
        // the separately opened subset library resolves its own.
        lib = dlopen(DRVTEST_PATH, RTLD_NOW | RTLD_LOCAL);
        // On failure every function pointer is left unset; SetUp's assertion reports dlerror and
        // stops each fixture test before any pointer is used.
        if (lib == nullptr) return;
        // decltype of the member gives fn the exact pointer type, so each line casts to the
        // prototype declared above.
        AllocHandle = fn<decltype(AllocHandle)>("SQLAllocHandle");
        FreeHandle = fn<decltype(FreeHandle)>("SQLFreeHandle");
        DriverConnect = fn<decltype(DriverConnect)>("SQLDriverConnect");
        Disconnect = fn<decltype(Disconnect)>("SQLDisconnect");
        ExecDirect = fn<decltype(ExecDirect)>("SQLExecDirect");
        Prepare = fn<decltype(Prepare)>("SQLPrepare");
        Fetch = fn<decltype(Fetch)>("SQLFetch");
        GetData = fn<decltype(GetData)>("SQLGetData");
        Error = fn<decltype(Error)>("SQLError");
        GetDiagRec = fn<decltype(GetDiagRec)>("SQLGetDiagRec");
        GetDiagField = fn<decltype(GetDiagField)>("SQLGetDiagField");
        SetEnvAttr = fn<decltype(SetEnvAttr)>("SQLSetEnvAttr");
        EndTran = fn<decltype(EndTran)>("SQLEndTran");
        GetFunctions = fn<decltype(GetFunctions)>("SQLGetFunctions");
        NativeSql = fn<decltype(NativeSql)>("SQLNativeSql");
        GetInfo = fn<decltype(GetInfo)>("SQLGetInfo");
        SetStmtAttr = fn<decltype(SetStmtAttr)>("SQLSetStmtAttr");
        GetStmtAttr = fn<decltype(GetStmtAttr)>("SQLGetStmtAttr");
        BindCol = fn<decltype(BindCol)>("SQLBindCol");
        FetchScroll = fn<decltype(FetchScroll)>("SQLFetchScroll");
        ExtendedFetch = fn<decltype(ExtendedFetch)>("SQLExtendedFetch");
        BindParameter = fn<decltype(BindParameter)>("SQLBindParameter");
        Execute = fn<decltype(Execute)>("SQLExecute");
        ParamData = fn<decltype(ParamData)>("SQLParamData");
        PutData = fn<decltype(PutData)>("SQLPutData");
        Cancel = fn<decltype(Cancel)>("SQLCancel");
        SetCursorName = fn<decltype(SetCursorName)>("SQLSetCursorName");
        GetCursorName = fn<decltype(GetCursorName)>("SQLGetCursorName");
        SetDescField = fn<decltype(SetDescField)>("SQLSetDescField");
        GetDescField = fn<decltype(GetDescField)>("SQLGetDescField");
        RowCount = fn<decltype(RowCount)>("SQLRowCount");
        DescribeParam = fn<decltype(DescribeParam)>("SQLDescribeParam");
        DescribeCol = fn<decltype(DescribeCol)>("SQLDescribeCol");
        FreeStmt = fn<decltype(FreeStmt)>("SQLFreeStmt");
        SetConnectAttr = fn<decltype(SetConnectAttr)>("SQLSetConnectAttr");
        GetConnectAttr = fn<decltype(GetConnectAttr)>("SQLGetConnectAttr");
        SetPos = fn<decltype(SetPos)>("SQLSetPos");
        MoreResults = fn<decltype(MoreResults)>("SQLMoreResults");
    }
};

// Function-local static: the library is opened once, on the first call, and stays loaded for the
// whole process. State the driver keeps, such as its databases, therefore carries from one test to
// the next.
Driver& drv() {
    static Driver d;
    return d;
}

class Direct : public ::testing::Test {
protected:
    void SetUp() override {
        // If the load failed, the assertion ends SetUp, env stays null and TearDown skips its
        // free.
        ASSERT_NE(drv().lib, nullptr) << dlerror();
        // No data source: every setting comes from the connection string.
        setenv("ODBCSYSINI", "/nonexistent-zv", 1);
        setenv("ODBCINI", "/nonexistent-zv/odbc.ini", 1);
        // Every fixture test gets a new environment; no ODBC version attribute is set on it.
        ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    }
    void TearDown() override {
        // Connections a test registers in conns are freed newest first and before the environment,
        // whose free fails while connections remain (the shared-connection test shows this).
        // Results are ignored here.
        for (auto it = conns.rbegin(); it != conns.rend(); ++it) drv().FreeHandle(SQL_HANDLE_DBC, *it);
        if (env) {
            // A test that leaves an unregistered connection on env makes this expectation fail.
            EXPECT_EQ(drv().FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        }
    }
    // Failures are recorded with EXPECT rather than ASSERT, so the handle is returned even when
    // the allocation or the connect failed.
    SQLHDBC connect(const char* attrs, SQLHENV e = nullptr) {
        SQLHDBC c = nullptr;
        EXPECT_EQ(drv().AllocHandle(SQL_HANDLE_DBC, e ? e : env, &c), SQL_SUCCESS);
        // SQLDriverConnect takes a non-const SQLCHAR*, so the text is copied into a writable
        // string first; exec and the other SQL-passing calls copy for the same reason.
        std::string s = attrs;
        EXPECT_EQ(drv().DriverConnect(c, nullptr, reinterpret_cast<SQLCHAR*>(s.data()), SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT),
                  SQL_SUCCESS);
        return c;
    }
    // A database name of this run of the test: the driver keeps its databases for the life of the process, so a
    // test that changes rows works on names no earlier test (or repetition) has touched.
    static std::string fresh(const std::string& name) {
        // One counter serves every name, so names never repeat within the process: with the
        // counter at 0, fresh("cat1") then fresh("cat2") give "cat1_1" and "cat2_2".
        static int run = 0;
        return name + "_" + std::to_string(++run);
    }
    SQLHSTMT statement(SQLHDBC c) {
        SQLHSTMT s = nullptr;
        EXPECT_EQ(drv().AllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
        return s;
    }
    SQLRETURN exec(SQLHSTMT s, const char* sql) {
        std::string t = sql;
        return drv().ExecDirect(s, reinterpret_cast<SQLCHAR*>(t.data()), SQL_NTS);
    }
    std::string state(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec = 1) {
        // Six bytes: the five-character SQLSTATE plus its terminator.
        SQLCHAR st[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR text[512];
        SQLSMALLINT len = 0;
        SQLRETURN rc = drv().GetDiagRec(type, h, rec, st, &native, text, sizeof text, &len);
        // Any other return, such as SQL_NO_DATA when record rec does not exist, maps to "none",
        // which tests compare against to show the diagnostics list is empty.
        return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? std::string(reinterpret_cast<char*>(st)) : "none";
    }
    SQLHENV env = nullptr;
    std::vector<SQLHDBC> conns;
};

TEST_F(Direct, OtherHandleTypesAreRefusedButEndTranIgnoresThem) {
    SQLHANDLE out = nullptr;
    // Handle types 0 and 5 lie outside SQL_HANDLE_ENV through SQL_HANDLE_DESC (1 to 4).
    for (SQLSMALLINT type : {0, 5}) {
        EXPECT_EQ(drv().AllocHandle(type, env, &out), SQL_ERROR) << type;
        EXPECT_EQ(drv().FreeHandle(type, env), SQL_ERROR) << type;
        SQLCHAR st[6];
        // Even the diagnostic functions refuse these types, so no record can be read for the
        // failures above.
        EXPECT_EQ(drv().GetDiagRec(type, env, 1, st, nullptr, nullptr, 0, nullptr), SQL_ERROR) << type;
        EXPECT_EQ(drv().GetDiagField(type, env, 1, SQL_DIAG_SQLSTATE, st, sizeof st, nullptr), SQL_ERROR) << type;
        // SQLEndTran alone answers SQL_SUCCESS for a type it does not know.
        EXPECT_EQ(drv().EndTran(type, env, SQL_COMMIT), SQL_SUCCESS) << type;
    }
}

// Failures no caller can cause from outside, armed in the driver: each allocation fails with -1, leaves nothing
// behind (a leftover connection would make the environment's free fail with HY010, a leftover statement the
// connection's free, a lock kept would stop the other thread's allocation) and the handle works on.
TEST_F(Direct, FailedInitialisationsAndEntranceLeaveNothingBehind) {
    // The fault hook is a test-only export of this library, looked up by name; it is not part of
    // the Driver struct.
    auto arm = reinterpret_cast<void (*)(int, int)>(dlsym(drv().lib, "drvtest_arm_fault"));
    ASSERT_NE(arm, nullptr);
    SQLHANDLE out = nullptr;
    // The first argument selects the failure point as the trailing comments name it. The second is
    // 1 in every call here, and the next allocation's success shows the fault fires once.
    arm(0, 1);  // the environment's initialisation
    EXPECT_EQ(drv().AllocHandle(SQL_HANDLE_ENV, nullptr, &out), SQL_ERROR);
    // out started null, so this checks that no half-built handle was written.
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_ENV, nullptr, &out), SQL_SUCCESS) << "the fault fired once";
    EXPECT_EQ(drv().FreeHandle(SQL_HANDLE_ENV, out), SQL_SUCCESS);

    arm(1, 1);  // a connection's initialisation
    // Seeded with a non-null value so the check below proves the failed allocation wrote null into
    // it.
    SQLHDBC c = reinterpret_cast<SQLHDBC>(&out);
    EXPECT_EQ(drv().AllocHandle(SQL_HANDLE_DBC, env, &c), SQL_ERROR);
    EXPECT_EQ(c, nullptr);
    // The connection never came into being, so its error is read from the environment's list.
    EXPECT_EQ(state(SQL_HANDLE_ENV, env), "HY001") << "the error the initialisation posted is the environment's";

    // Registered so TearDown frees it after the loop's faults.
    c = connect("DATABASE=faults");
    conns.push_back(c);
    for (int which : {2, 3}) {  // a statement's initialisation; entering the connection
        SCOPED_TRACE(which);
        arm(which, 1);
        // Seeded with the address of out, so the check below can tell a write from no write.
        SQLHSTMT s = &out;
        EXPECT_EQ(drv().AllocHandle(SQL_HANDLE_STMT, c, &s), SQL_ERROR);
        EXPECT_EQ(s, static_cast<SQLHSTMT>(&out)) << "the out handle is left alone";
        // Only the statement-initialisation fault (2) is checked for HY001 on the connection; for
        // the entrance fault (3) no record is checked.
        if (which == 2) {
            EXPECT_EQ(state(SQL_HANDLE_DBC, c), "HY001");
        }
        // A new thread allocates and frees a statement on the same connection; had the failed
        // allocation kept the connection's lock, this thread would block and join would not
        // return.
        std::thread other([&] {
            SQLHSTMT t = statement(c);
            EXPECT_EQ(drv().FreeHandle(SQL_HANDLE_STMT, t), SQL_SUCCESS);
        });
        other.join();
    }
    EXPECT_EQ(drv().Disconnect(c), SQL_SUCCESS);
}

// Allocating a connection clears bit 1 of the environment's flag word and empties the environment's error list.
TEST_F(Direct, AllocatingAConnectionClearsTheEnvironmentsBitOneAndItsErrors) {
    // The environment handle is the framework's BaseEnv object, so the test reaches its flag word
    // directly.
    auto* e = static_cast<BaseEnv*>(env);
    // Sets bit 1 (2) and bit 3 (8) so the allocation can be seen clearing one and keeping the
    // other.
    e->flags |= 2u | 8u;
    // 77 is no valid ODBC version, so the call fails and leaves a record on the environment for
    // the allocation to clear.
    EXPECT_EQ(drv().SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(77), 0), SQL_ERROR);
    EXPECT_NE(state(SQL_HANDLE_ENV, env), "none");
    SQLHDBC c = nullptr;
    ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_DBC, env, &c), SQL_SUCCESS);
    conns.push_back(c);
    EXPECT_EQ(e->flags & 2u, 0u);
    EXPECT_EQ(e->flags & 8u, 8u) << "only bit 1 is cleared";
    EXPECT_EQ(state(SQL_HANDLE_ENV, env), "none");
    // Takes back the test's own bit 3 so the environment goes to TearDown as it was given.
    e->flags &= ~8u;
}

// SQLEndTran on an environment ends the transactions of its open connections through the environment.
TEST_F(Direct, EndTranOnAnEnvironmentReachesItsConnections) {
    SQLHDBC a = connect("DATABASE=endtran_a");
    SQLHDBC b = connect("DATABASE=endtran_b");
    conns.push_back(a);
    conns.push_back(b);
    // With autocommit off, each connection holds a transaction for the environment-wide commit and
    // rollback to end.
    for (SQLHDBC c : {a, b})
        ASSERT_EQ(drv().SetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
    EXPECT_EQ(drv().EndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(drv().EndTran(SQL_HANDLE_ENV, env, SQL_ROLLBACK), SQL_SUCCESS);
    // 7 is neither SQL_COMMIT nor SQL_ROLLBACK.
    EXPECT_EQ(drv().EndTran(SQL_HANDLE_ENV, env, 7), SQL_ERROR) << "a bad completion type reaches the environment";
    EXPECT_EQ(state(SQL_HANDLE_ENV, env), "HY012");
    // With a null environment there is no handle to post a record on, so only the return code is
    // checked.
    EXPECT_EQ(drv().EndTran(SQL_HANDLE_ENV, nullptr, SQL_COMMIT), SQL_INVALID_HANDLE);
    // Disconnected here; the handles are freed by TearDown through conns.
    for (SQLHDBC c : {a, b}) EXPECT_EQ(drv().Disconnect(c), SQL_SUCCESS);
}

TEST_F(Direct, SqlErrorReadsEachRecordOnceThenNoData) {
    SQLHDBC c = connect("DATABASE=direct1");
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    // A bad statement posts one error; asking for an unknown C type on the warning path posts none.
    ASSERT_EQ(exec(s, "WARN"), SQL_SUCCESS_WITH_INFO);
    SQLCHAR st[6];
    SQLINTEGER native;
    SQLCHAR text[256];
    SQLSMALLINT len;
    // With all three handles given, SQLError reads the statement's list, which holds the warning.
    ASSERT_EQ(drv().Error(env, c, s, st, &native, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(st), "01000");
    EXPECT_NE(std::string(reinterpret_cast<char*>(text)).find("asked for a warning"), std::string::npos);
    // The single record has been read, so SQLError answers SQL_NO_DATA, and keeps doing so on the
    // next call.
    EXPECT_EQ(drv().Error(env, c, s, st, &native, text, sizeof text, &len), SQL_NO_DATA);
    EXPECT_EQ(drv().Error(env, c, s, st, &native, text, sizeof text, &len), SQL_NO_DATA);
    // SQLGetDiagRec is not moved by SQLError's position.
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "01000");
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

TEST_F(Direct, Odbc2EnvironmentGetsOdbc2States) {
    struct Case { SQLINTEGER version; const char* sql; const char* expected; };
    // ODBC 2 applications get the 2.x states: S0002 for 42S02 and 37000 for 42000, while the
    // warning's 01000 reads the same under both versions.
    const Case cases[] = {
        {SQL_OV_ODBC3, "SELECT * FROM NOSUCH", "42S02"},
        {SQL_OV_ODBC2, "SELECT * FROM NOSUCH", "S0002"},
        {SQL_OV_ODBC3, "GIBBERISH", "42000"},
        {SQL_OV_ODBC2, "GIBBERISH", "37000"},
        {SQL_OV_ODBC2, "WARN", "01000"},
    };
    for (const Case& k : cases) {
        // Each case needs its own environment because the version is set on it before any
        // connection is allocated.
        SQLHENV e = nullptr;
        ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_ENV, nullptr, &e), SQL_SUCCESS);
        ASSERT_EQ(drv().SetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(k.version)), 0),
                  SQL_SUCCESS);
        SQLHDBC c = connect("DATABASE=direct2", e);
        SQLHSTMT s = statement(c);
        // The return code is not checked, only the state the statement posted.
        exec(s, k.sql);
        EXPECT_EQ(state(SQL_HANDLE_STMT, s), k.expected) << k.sql << " v" << k.version;
        SQLCHAR st[6] = {};
        SQLCHAR text[16];
        SQLSMALLINT len;
        // A 16-byte text buffer holds 15 characters and the terminator, so the message is cut,
        // SQLError warns, and len reports the whole length.
        EXPECT_EQ(drv().Error(e, c, s, st, nullptr, text, sizeof text, &len), SQL_SUCCESS_WITH_INFO);  // text cut
        EXPECT_EQ(std::strlen(reinterpret_cast<char*>(text)), 15u);
        EXPECT_GT(len, 15);
        EXPECT_STREQ(reinterpret_cast<char*>(st), k.expected);
        SQLCHAR field[6] = {};
        // GetDiagField gives the same version-mapped state as SQLError and GetDiagRec.
        EXPECT_EQ(drv().GetDiagField(SQL_HANDLE_STMT, s, 1, SQL_DIAG_SQLSTATE, field, sizeof field, &len), SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(field), k.expected);
        drv().FreeHandle(SQL_HANDLE_STMT, s);
        drv().Disconnect(c);
        drv().FreeHandle(SQL_HANDLE_DBC, c);
        drv().FreeHandle(SQL_HANDLE_ENV, e);
    }
}

TEST_F(Direct, RowCountDiagnosticNeedsAnExecutedStatement) {
    // A fresh database because the delete below removes a row; in one an earlier run had touched,
    // row 2 would be gone and the count would be 0.
    SQLHDBC c = connect(("DATABASE=" + fresh("direct3")).c_str());
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    SQLLEN rows = 0;
    // Record 0 is the header; its row count is refused while nothing has been executed.
    EXPECT_EQ(drv().GetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_ERROR);
    std::string sql = "DELETE FROM T WHERE ID = 2";
    ASSERT_EQ(drv().Prepare(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
    // A prepared but unexecuted statement still has no row count.
    EXPECT_EQ(drv().GetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_ERROR);
    // SQLExecDirect replaces the prepared text with the same statement and executes it.
    ASSERT_EQ(exec(s, "DELETE FROM T WHERE ID = 2"), SQL_SUCCESS);
    EXPECT_EQ(drv().GetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

TEST_F(Direct, DeleteOfNoRowIsNoDataForOdbc3AndSuccessForOdbc2) {
    struct Case { SQLINTEGER version; const char* sql; SQLRETURN rc; SQLLEN rows; };
    // Each case gets a fresh database, so IDs 1 and 2 are present and 99 never is.
    const Case cases[] = {
        {SQL_OV_ODBC3, "DELETE FROM T WHERE ID = 99", SQL_NO_DATA, 0},
        {SQL_OV_ODBC3, "DELETE FROM T WHERE ID = 1", SQL_SUCCESS, 1},
        {SQL_OV_ODBC2, "DELETE FROM T WHERE ID = 99", SQL_SUCCESS, 0},
        {SQL_OV_ODBC2, "DELETE FROM T WHERE ID = 2", SQL_SUCCESS, 1},
    };
    for (const Case& k : cases) {
        SQLHENV e = nullptr;
        ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_ENV, nullptr, &e), SQL_SUCCESS);
        ASSERT_EQ(drv().SetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(k.version)), 0),
                  SQL_SUCCESS);
        SQLHDBC c = connect(("DATABASE=" + fresh("nodata")).c_str(), e);
        SQLHSTMT s = statement(c);
        EXPECT_EQ(exec(s, k.sql), k.rc) << k.sql << " v" << k.version;
        // Seeded with -7 so a RowCount that wrote nothing could not pass as 0 or 1.
        SQLLEN rows = -7;
        EXPECT_EQ(drv().RowCount(s, &rows), SQL_SUCCESS);
        EXPECT_EQ(rows, k.rows) << k.sql;
        drv().FreeHandle(SQL_HANDLE_STMT, s);
        drv().Disconnect(c);
        drv().FreeHandle(SQL_HANDLE_DBC, c);
        drv().FreeHandle(SQL_HANDLE_ENV, e);
    }
    // prepared once, executed twice: the second execution finds nothing to delete
    SQLHDBC c = connect(("DATABASE=" + fresh("nodata2")).c_str());
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    std::string sql = "DELETE FROM T WHERE ID = ?";
    ASSERT_EQ(drv().Prepare(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER key = 3;
    // Bound once: both executions read key 3 from the same variable.
    ASSERT_EQ(drv().BindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(drv().Execute(s), SQL_SUCCESS);
    // Row 3 went in the first execution, so the second deletes nothing and answers SQL_NO_DATA.
    EXPECT_EQ(drv().Execute(s), SQL_NO_DATA);
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

TEST_F(Direct, CurrentCatalogIsCheckedAndSwitchedByTheDriver) {
    SQLHDBC c = connect(("DATABASE=" + fresh("cat1")).c_str());
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    ASSERT_EQ(exec(s, "DELETE FROM T"), SQL_SUCCESS);  // cat1 is empty now; cat2 keeps its three rows
    // bad appends a second statement to a catalog name; the driver must reject it rather than run
    // it.
    std::string other = fresh("cat2"), bad = other + "; DELETE FROM T";
    // The name is passed as a pointer with SQL_NTS as its length.
    ASSERT_EQ(drv().SetConnectAttr(c, SQL_ATTR_CURRENT_CATALOG, other.data(), SQL_NTS), SQL_SUCCESS);
    SQLCHAR name[32] = {};
    // SQL_DATABASE_NAME reports the catalog just switched to; the 32-byte buffer holds the fresh
    // name.
    ASSERT_EQ(drv().GetInfo(c, SQL_DATABASE_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
    EXPECT_EQ(reinterpret_cast<char*>(name), other);
    EXPECT_EQ(exec(s, "DELETE FROM T WHERE ID = 1"), SQL_SUCCESS);  // the row is there: the switch happened
    // The refused switch posts 3D000 and leaves the current catalog on other, as the read-back
    // shows.
    EXPECT_EQ(drv().SetConnectAttr(c, SQL_ATTR_CURRENT_CATALOG, bad.data(), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, c), "3D000");
    SQLCHAR current[32] = {};
    SQLINTEGER len = 0;
    ASSERT_EQ(drv().GetConnectAttr(c, SQL_ATTR_CURRENT_CATALOG, current, sizeof current, &len), SQL_SUCCESS);
    EXPECT_EQ(reinterpret_cast<char*>(current), other);
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

TEST_F(Direct, ShareableConnectionIsHandedOutAgainAndSurvivesTheFirstOwner) {
    // SH=1 in the connection string makes this connection shareable: the next allocation on the
    // same environment returns this very handle.
    SQLHDBC first = connect("DATABASE=shared;SH=1");
    SQLHDBC second = nullptr;
    ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_DBC, env, &second), SQL_SUCCESS);
    EXPECT_EQ(second, first);
    // The Driver Manager disconnects once per owner: the first disconnect and free leave it usable.
    EXPECT_EQ(drv().Disconnect(first), SQL_SUCCESS);
    // first is not registered in conns; this test gives back each owner's share itself.
    EXPECT_EQ(drv().FreeHandle(SQL_HANDLE_DBC, first), SQL_SUCCESS);
    // second is the same handle, still connected, as the successful SELECT and fetch show.
    SQLHSTMT s = statement(second);
    ASSERT_EQ(exec(s, "SELECT * FROM T"), SQL_SUCCESS);
    EXPECT_EQ(drv().Fetch(s), SQL_SUCCESS);
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(drv().Disconnect(second), SQL_SUCCESS);
    EXPECT_EQ(drv().FreeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
    // Gone: the next allocation is a new connection, not the freed one.
    SQLHDBC third = nullptr;
    ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_DBC, env, &third), SQL_SUCCESS);
    SQLCHAR name[64];
    // GetInfo answers on a connection that is not connected, which shows the handle exists; the
    // disconnect below shows it is a new, unconnected one.
    EXPECT_EQ(drv().GetInfo(third, SQL_DBMS_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
    EXPECT_EQ(drv().Disconnect(third), SQL_ERROR);  // never connected: 08003
    EXPECT_EQ(state(SQL_HANDLE_DBC, third), "08003");
    drv().FreeHandle(SQL_HANDLE_DBC, third);
}

TEST_F(Direct, SharedConnectionStaysInItsEnvironmentAndHasAtMostFifteenExtraOwners) {
    SQLHDBC first = connect("DATABASE=shared2;SH=1");
    SQLHENV other = nullptr;
    ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_ENV, nullptr, &other), SQL_SUCCESS);
    SQLHDBC foreign = nullptr;
    ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_DBC, other, &foreign), SQL_SUCCESS);
    // A connection of another environment is never the shared one.
    EXPECT_NE(foreign, first);
    EXPECT_EQ(drv().FreeHandle(SQL_HANDLE_DBC, foreign), SQL_SUCCESS);
    EXPECT_EQ(drv().FreeHandle(SQL_HANDLE_ENV, other), SQL_SUCCESS);
    std::vector<SQLHDBC> owners;
    // Fifteen allocations on the sharing environment each return first, each counting as an extra
    // owner.
    for (int i = 0; i < 15; ++i) {
        SQLHDBC c = nullptr;
        ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_DBC, env, &c), SQL_SUCCESS);
        EXPECT_EQ(c, first);
        owners.push_back(c);
    }
    // Seeded with a non-null value so the check below proves the refused allocation wrote null.
    SQLHDBC sixteenth = reinterpret_cast<SQLHDBC>(1);
    EXPECT_EQ(drv().AllocHandle(SQL_HANDLE_DBC, env, &sixteenth), SQL_ERROR);
    EXPECT_EQ(sixteenth, nullptr);
    // An environment with connections cannot be freed under them.
    EXPECT_EQ(drv().FreeHandle(SQL_HANDLE_ENV, env), SQL_ERROR);
    // Each extra owner's free gives back one share; first stays connected until its own disconnect
    // and free.
    for (SQLHDBC c : owners) EXPECT_EQ(drv().FreeHandle(SQL_HANDLE_DBC, c), SQL_SUCCESS);
    EXPECT_EQ(drv().Disconnect(first), SQL_SUCCESS);
    EXPECT_EQ(drv().FreeHandle(SQL_HANDLE_DBC, first), SQL_SUCCESS);
}

TEST_F(Direct, SharedConnectionIsTakenAndGivenBackFromSeveralThreads) {
    // Each extra owner counts in the connection's flags: taking and giving back on several threads at once must
    // neither lose a count nor free the connection under another owner.
    SQLHDBC first = connect("DATABASE=sharedthreads;SH=1");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                SQLHDBC c = nullptr;
                if (drv().AllocHandle(SQL_HANDLE_DBC, env, &c) != SQL_SUCCESS || c != first) ++failures;
                if (drv().FreeHandle(SQL_HANDLE_DBC, c) != SQL_SUCCESS) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Every extra owner gave its share back: the first owner's disconnect really disconnects.
    EXPECT_EQ(drv().Disconnect(first), SQL_SUCCESS);
    SQLHSTMT s = nullptr;
    // A statement allocation fails on a disconnected connection, which shows the disconnect was
    // real and not the release of a share.
    EXPECT_EQ(drv().AllocHandle(SQL_HANDLE_STMT, first, &s), SQL_ERROR);
    EXPECT_EQ(drv().FreeHandle(SQL_HANDLE_DBC, first), SQL_SUCCESS);
}

TEST_F(Direct, SharedConnectionFreedWhileAnotherThreadAllocates) {
    // One thread connects and frees a shareable connection over and over while another allocates connections
    // of the same environment: an allocation may share the connection or get its own, never one being freed.
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // Connects each round with SH=1, so between its connect and disconnect the main thread's
    // allocations may get this handle as an extra owner.
    std::thread owner([&] {
        for (int i = 0; i < 100; ++i) {
            SQLHDBC c = nullptr;
            if (drv().AllocHandle(SQL_HANDLE_DBC, env, &c) != SQL_SUCCESS) {
                ++failures;
                continue;
            }
            std::string cs = "DATABASE=sharedfree;SH=1";
            // Connect and disconnect results are not checked; only allocation and free count as
            // failures.
            drv().DriverConnect(c, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT);
            drv().Disconnect(c);
            if (drv().FreeHandle(SQL_HANDLE_DBC, c) != SQL_SUCCESS) ++failures;
        }
        done = true;
    });
    // The main thread allocates until the owner thread finishes its 100 rounds.
    while (!done) {
        SQLHDBC c = nullptr;
        if (drv().AllocHandle(SQL_HANDLE_DBC, env, &c) != SQL_SUCCESS) {
            ++failures;
            continue;
        }
        SQLCHAR name[64];
        // GetInfo answers on a connected shared handle and on a new unconnected one alike, so a
        // failure here points to a handle freed underneath.
        if (drv().GetInfo(c, SQL_DBMS_NAME, name, sizeof name, nullptr) != SQL_SUCCESS) ++failures;
        if (drv().FreeHandle(SQL_HANDLE_DBC, c) != SQL_SUCCESS) ++failures;
    }
    owner.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(Direct, FreeingAnOpenConnectionClosesItAndItsStatements) {
    SQLHDBC c = connect("DATABASE=freeopen");
    // The statement, its open cursor and an explicit descriptor are all left in place; the single
    // connection free must dispose of them together with the connection.
    SQLHSTMT s = statement(c);
    ASSERT_EQ(exec(s, "SELECT * FROM T"), SQL_SUCCESS);
    ASSERT_EQ(drv().Fetch(s), SQL_SUCCESS);
    SQLHDESC d = nullptr;
    ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_DESC, c, &d), SQL_SUCCESS);
    // c is not registered, so TearDown does not free it a second time.
    EXPECT_EQ(drv().FreeHandle(SQL_HANDLE_DBC, c), SQL_SUCCESS);  // the leak checker sees what is left behind
}

TEST_F(Direct, NonShareableConnectionsAreDistinct) {
    SQLHDBC a = connect("DATABASE=plain");
    // Without SH=1 the next allocation is a different handle, even on the same environment.
    SQLHDBC b = nullptr;
    ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_DBC, env, &b), SQL_SUCCESS);
    EXPECT_NE(a, b);
    drv().FreeHandle(SQL_HANDLE_DBC, b);
    drv().Disconnect(a);
    drv().FreeHandle(SQL_HANDLE_DBC, a);
}

TEST_F(Direct, GetFunctionsAnswersWhatTheLibraryExports) {
    SQLHDBC c = connect("DATABASE=fns");
    conns.push_back(c);
    // The all-functions form fills SQL_API_ODBC3_ALL_FUNCTIONS_SIZE words, one bit per function
    // id, read with SQL_FUNC_EXISTS.
    SQLUSMALLINT all[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    ASSERT_EQ(drv().GetFunctions(c, SQL_API_ODBC3_ALL_FUNCTIONS, all), SQL_SUCCESS);
    EXPECT_TRUE(SQL_FUNC_EXISTS(all, SQL_API_SQLFETCH));
    EXPECT_TRUE(SQL_FUNC_EXISTS(all, SQL_API_SQLGETDATA));
    EXPECT_TRUE(SQL_FUNC_EXISTS(all, SQL_API_SQLPUTDATA));
    EXPECT_FALSE(SQL_FUNC_EXISTS(all, SQL_API_SQLALLOCHANDLESTD));
    // Seeded with 7 so the check shows the driver wrote SQL_TRUE.
    SQLUSMALLINT one = 7;
    ASSERT_EQ(drv().GetFunctions(c, SQL_API_SQLDESCRIBEPARAM, &one), SQL_SUCCESS);
    EXPECT_EQ(one, SQL_TRUE);
    drv().Disconnect(c);
}

TEST(DriverExports, ASubsetLibraryExportsAndReportsOnlyItsSubset) {
    // A second library built with fewer exports; it is opened separately and called through local
    // pointers, not the Driver struct.
    void* lib = dlopen(DRVTEST_SUBSET_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // Functions left out of the subset must not be found by dlsym at all.
    for (const char* gone : {"SQLBrowseConnect", "SQLProcedures", "SQLDescribeParam", "SQLTablePrivileges"})
        EXPECT_EQ(dlsym(lib, gone), nullptr) << gone;
    for (const char* kept : {"SQLAllocHandle", "SQLFetch", "SQLGetFunctions", "SQLTables", "ConfigDSN"})
        EXPECT_NE(dlsym(lib, kept), nullptr) << kept;
    // The symbol is only checked for being absent.
    EXPECT_EQ(dlsym(lib, "_Z11ramAllocZm"), nullptr);  // framework and driver internals stay hidden
    auto alloc = reinterpret_cast<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>(dlsym(lib, "SQLAllocHandle"));
    auto connectFn = reinterpret_cast<SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                                    SQLSMALLINT*, SQLUSMALLINT)>(dlsym(lib, "SQLDriverConnect"));
    auto functions = reinterpret_cast<SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT*)>(dlsym(lib, "SQLGetFunctions"));
    auto freeFn = reinterpret_cast<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE)>(dlsym(lib, "SQLFreeHandle"));
    auto disconnect = reinterpret_cast<SQLRETURN (*)(SQLHDBC)>(dlsym(lib, "SQLDisconnect"));
    SQLHENV e = nullptr;
    SQLHDBC c = nullptr;
    ASSERT_EQ(alloc(SQL_HANDLE_ENV, nullptr, &e), SQL_SUCCESS);
    ASSERT_EQ(alloc(SQL_HANDLE_DBC, e, &c), SQL_SUCCESS);
    std::string cs = "DATABASE=subset";
    ASSERT_EQ(connectFn(c, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    SQLUSMALLINT all[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    ASSERT_EQ(functions(c, SQL_API_ODBC3_ALL_FUNCTIONS, all), SQL_SUCCESS);
    EXPECT_FALSE(SQL_FUNC_EXISTS(all, SQL_API_SQLPROCEDURES));
    EXPECT_FALSE(SQL_FUNC_EXISTS(all, SQL_API_SQLBROWSECONNECT));
    EXPECT_TRUE(SQL_FUNC_EXISTS(all, SQL_API_SQLTABLES));
    int count = 0;
    // Walks every bit the array can hold, from id 1 to SIZE*16 - 1, counting the functions
    // reported present.
    for (int f = 1; f < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++f) count += SQL_FUNC_EXISTS(all, f) ? 1 : 0;
    // The 53 exports plus the ODBC 2 names the Driver Manager maps onto them (SQLColAttributes shares an id).
    EXPECT_EQ(count, 53 + 11);
    // Only the handles are released.
    disconnect(c);
    freeFn(SQL_HANDLE_DBC, c);
    freeFn(SQL_HANDLE_ENV, e);
}

TEST_F(Direct, EscapesReachTheDriverAndBadOnesFail) {
    SQLHDBC c = connect("DATABASE=esc");
    conns.push_back(c);
    struct Case { const char* in; const char* out; SQLRETURN rc; };
    // Escapes are rewritten (fn UCASE to UPPER, a date escape to its quoted literal, oj
    // unwrapped), braces inside a quoted literal are left alone, including a brace inside the
    // function's argument, nested fn clauses are rewritten inside out, and an unclosed escape or
    // an unknown keyword is refused.
    const Case cases[] = {
        {"SELECT {fn UCASE('a}b')} , {d '2024-01-02'}", "SELECT UPPER('a}b') , '2024-01-02'", SQL_SUCCESS},
        {"SELECT '{not an escape}'", "SELECT '{not an escape}'", SQL_SUCCESS},
        {"SELECT {fn UCASE({fn UCASE('x')})}", "SELECT UPPER(UPPER('x'))", SQL_SUCCESS},
        {"SELECT {oj T LEFT OUTER JOIN U ON 1=1}", "SELECT T LEFT OUTER JOIN U ON 1=1", SQL_SUCCESS},
        {"SELECT {d '2024-01-02'", "", SQL_ERROR},
        {"SELECT {bogus 1}", "", SQL_ERROR},
    };
    for (const Case& k : cases) {
        std::string in = k.in;
        // 256 bytes hold every expected output, so no case is cut.
        SQLCHAR out[256] = {};
        SQLINTEGER len = 0;
        EXPECT_EQ(drv().NativeSql(c, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out, sizeof out, &len), k.rc) << k.in;
        if (k.rc == SQL_SUCCESS) {
            EXPECT_STREQ(reinterpret_cast<char*>(out), k.out);
        } else {
            // Every refused case posts 42000 on the connection.
            EXPECT_EQ(state(SQL_HANDLE_DBC, c), "42000");
        }
    }
    // Clauses nested without end are refused, not followed until the stack runs out.
    std::string deep = "SELECT " + std::string(100000, '{') + "fn PI()" + std::string(100000, '}');
    SQLCHAR out[64];
    // A 64-byte buffer and a null length pointer; the call must fail before any output matters.
    EXPECT_EQ(drv().NativeSql(c, reinterpret_cast<SQLCHAR*>(deep.data()), SQL_NTS, out, sizeof out, nullptr), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, c), "42000");
    drv().Disconnect(c);
}

TEST_F(Direct, LogonFailureCarriesTheServerCodeAndDialogsFailCleanly) {
    SQLHDBC c = nullptr;
    ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_DBC, env, &c), SQL_SUCCESS);
    conns.push_back(c);
    // The test driver refuses these credentials; the password text must not come back in the
    // message.
    std::string s = "DATABASE=x;UID=baduser;PWD=secret";
    EXPECT_EQ(drv().DriverConnect(c, nullptr, reinterpret_cast<SQLCHAR*>(s.data()), SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    SQLCHAR st[6];
    SQLINTEGER native = 0;
    SQLCHAR text[256];
    SQLSMALLINT len;
    // State 28000 and the server's native code come from the same first record.
    ASSERT_EQ(drv().GetDiagRec(SQL_HANDLE_DBC, c, 1, st, &native, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(st), "28000");
    EXPECT_EQ(native, 1017);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)).find("secret"), std::string::npos);
    // Asked to prompt with a window: there is no dialog runner, so IM008 and an error, not a hang.
    int fakeWindow = 0;
    s = "DATABASE=x";
    // The failed logon left the handle unconnected, so it is reused for this attempt.
    EXPECT_EQ(drv().DriverConnect(c, &fakeWindow, reinterpret_cast<SQLCHAR*>(s.data()), SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_PROMPT),
              SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, c), "IM008");
}

// ODBC passes integer attribute values in the pointer argument; this widens an SQLLEN into that
// slot.
SQLPOINTER asPtr(SQLLEN v) { return reinterpret_cast<SQLPOINTER>(v); }

TEST_F(Direct, AsynchronousExecutionIsPolledAndCanBeCancelled) {
    SQLHDBC c = connect("DATABASE=async");
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    // Async is enabled per statement; from here a call the driver has not finished answers
    // SQL_STILL_EXECUTING.
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, asPtr(SQL_ASYNC_ENABLE_ON), 0), SQL_SUCCESS);
    // "SLOW 3" answers SQL_STILL_EXECUTING on three calls and finishes on the fourth; each repeat
    // of the same call polls the running execution rather than starting a new one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(exec(s, "SLOW 3"), SQL_STILL_EXECUTING) << i;
    EXPECT_EQ(exec(s, "SLOW 3"), SQL_SUCCESS);
    EXPECT_EQ(exec(s, "SLOW 5"), SQL_STILL_EXECUTING);
    // While an execution runs, any other function on the statement is a sequence error.
    EXPECT_EQ(drv().Fetch(s), SQL_ERROR);  // another function while it runs
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY010");
    EXPECT_EQ(drv().Cancel(s), SQL_SUCCESS);
    EXPECT_EQ(drv().Fetch(s), SQL_ERROR);  // still the execution's until it is called again
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY010");
    // The cancelled execution is ended by the same call coming back: it reports HY008 and the
    // statement is free again.
    EXPECT_EQ(exec(s, "SLOW 5"), SQL_ERROR);  // the function called again: stopped, never run anew
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY008");
    // "SLOW 1" needs one poll: still executing once, then success.
    EXPECT_EQ(exec(s, "SLOW 1"), SQL_STILL_EXECUTING);  // a fresh execution after the cancel
    EXPECT_EQ(exec(s, "SLOW 1"), SQL_SUCCESS);
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, asPtr(SQL_ASYNC_ENABLE_OFF), 0), SQL_SUCCESS);
    // With async off, even "SLOW 9" finishes in one call.
    EXPECT_EQ(exec(s, "SLOW 9"), SQL_SUCCESS);
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

// A prepare the driver has not finished leaves the statement executing: the same function called again asks it
// once more (SQLExecDirect then executes), any other answers HY010, and after SQLCancel the prepare called again
// answers HY008.
TEST_F(Direct, AnAsynchronousPrepareIsPolledAndCanBeCancelled) {
    SQLHDBC c = connect("DATABASE=asyncprepare");
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, asPtr(SQL_ASYNC_ENABLE_ON), 0), SQL_SUCCESS);
    // Copies the text as exec does, since SQLPrepare takes a non-const pointer.
    auto prepare = [&](const char* sql) {
        std::string t = sql;
        return drv().Prepare(s, reinterpret_cast<SQLCHAR*>(t.data()), SQL_NTS);
    };
    // Checks a refusal and the state it posted.
    auto refusedWith = [&](SQLRETURN rc, const char* want) {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(state(SQL_HANDLE_STMT, s), want);
    };
    EXPECT_EQ(prepare("SLOWPREPARE 2"), SQL_STILL_EXECUTING);
    refusedWith(drv().Execute(s), "HY010");
    refusedWith(drv().Fetch(s), "HY010");
    // SQLExecDirect also counts as another function while the prepare runs.
    refusedWith(exec(s, "SLOW 0"), "HY010");
    // The same prepare call again polls the running prepare; the next poll finishes it.
    EXPECT_EQ(prepare("SLOWPREPARE 2"), SQL_STILL_EXECUTING);
    EXPECT_EQ(prepare("SLOWPREPARE 2"), SQL_SUCCESS);
    EXPECT_EQ(drv().Execute(s), SQL_SUCCESS);
    // In SQLExecDirect the prepare step can be the slow one; the repeat call resumes it and then
    // executes.
    EXPECT_EQ(exec(s, "SLOWPREPARE 1"), SQL_STILL_EXECUTING);  // SQLExecDirect's prepare step
    EXPECT_EQ(exec(s, "SLOWPREPARE 1"), SQL_SUCCESS);          // ... resumed, then executed
    EXPECT_EQ(prepare("SLOWPREPARE 3"), SQL_STILL_EXECUTING);
    EXPECT_EQ(drv().Cancel(s), SQL_SUCCESS);
    refusedWith(drv().Execute(s), "HY010");  // the prepare's until it is called again
    // The prepare called again after the cancel reports HY008 and leaves nothing prepared, so
    // SQLExecute stays HY010.
    refusedWith(prepare("SLOWPREPARE 3"), "HY008");
    refusedWith(drv().Execute(s), "HY010");  // nothing prepared
    EXPECT_EQ(prepare("SLOWPREPARE 1"), SQL_STILL_EXECUTING);
    EXPECT_EQ(prepare("SLOWPREPARE 1"), SQL_SUCCESS);
    EXPECT_EQ(drv().Execute(s), SQL_SUCCESS);
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, asPtr(SQL_ASYNC_ENABLE_OFF), 0), SQL_SUCCESS);
    // With async off the slow prepare finishes in one call.
    EXPECT_EQ(prepare("SLOWPREPARE 9"), SQL_SUCCESS);
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

TEST_F(Direct, FrameworkErrorCarriesTheDriversString) {
    SQLHDBC c = connect("DATABASE=dead");
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    // "DEAD" makes the test driver report its connection lost.
    EXPECT_EQ(exec(s, "DEAD"), SQL_ERROR);
    SQLCHAR st[6];
    SQLCHAR text[256];
    SQLSMALLINT len = 0;
    ASSERT_EQ(drv().GetDiagRec(SQL_HANDLE_STMT, s, 1, st, nullptr, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(st), "08S01");
    // The message text is the driver's string behind a bracketed prefix.
    EXPECT_STREQ(reinterpret_cast<char*>(text), "[zv][drvtest]The test driver's connection is dead");
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

TEST_F(Direct, PromptRunsTheLogonDialogThroughTheModalDriver) {
    // Three scripted answers, consumed in order, one per prompted connect below.
    zv::ui::ScriptedDriver d;
    d.In(100).SetText(1003, "scott").SetText(1004, "tiger").Click(zv::ui::IDOK);
    d.In(100).SetText(1003, "baduser").Click(zv::ui::IDOK);
    d.In(100).Click(zv::ui::IDCANCEL);
    zv::ui::ModalDriverScope scope(d);
    int window = 0;
    // The first script connects; the second gives a user the driver refuses with 28000, as in the
    // logon-failure test; the third cancels, which ends in SQL_ERROR with HY000.
    const SQLRETURN expected[] = {SQL_SUCCESS, SQL_ERROR, SQL_ERROR};
    const char* states[] = {"none", "28000", "HY000"};
    for (int i = 0; i < 3; ++i) {
        SQLHDBC c = nullptr;
        ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_DBC, env, &c), SQL_SUCCESS);
        // UID=preset is in the string, yet the successful round reports the user from the scripted
        // answer, both through SQL_USER_NAME and in the output connection string.
        std::string cs = "DATABASE=prompt;UID=preset";
        SQLCHAR out[256] = {};
        SQLSMALLINT outLen = 0;
        EXPECT_EQ(drv().DriverConnect(c, &window, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, out, sizeof out,
                                      &outLen, SQL_DRIVER_PROMPT),
                  expected[i]) << i;
        EXPECT_EQ(state(SQL_HANDLE_DBC, c), states[i]) << i;
        if (expected[i] == SQL_SUCCESS) {
            SQLCHAR user[64] = {};
            EXPECT_EQ(drv().GetInfo(c, SQL_USER_NAME, user, sizeof user, nullptr), SQL_SUCCESS);
            EXPECT_STREQ(reinterpret_cast<char*>(user), "scott");
            EXPECT_NE(std::string(reinterpret_cast<char*>(out)).find("UID=scott"), std::string::npos);
            drv().Disconnect(c);
        }
        // Each round's connection is freed here, connected or not, so none is registered in conns.
        drv().FreeHandle(SQL_HANDLE_DBC, c);
    }
    // Finish reports whether every scripted step was used as expected; Report describes what
    // differed.
    EXPECT_TRUE(d.Finish()) << d.Report();
}

TEST_F(Direct, ConnectionsAllocatedWhileAnotherThreadDescribesColumns) {
    // Allocating a connection updates the environment's flags while statements of other connections read
    // whether the application asked for ODBC 2 (to name the date types): the flags are read and written whole.
    SQLHDBC c = connect("DATABASE=describe");
    SQLHSTMT s = statement(c);
    // A result set is open before the other thread starts; DescribeCol only reads its metadata.
    ASSERT_EQ(exec(s, "SELECT * FROM T"), SQL_SUCCESS);
    std::atomic<int> failures{0};
    std::thread allocator([&] {
        for (int i = 0; i < 300; ++i) {
            SQLHDBC other = nullptr;
            // 300 rounds of allocating and freeing connections on the same environment, each of
            // which writes the environment's flags.
            if (drv().AllocHandle(SQL_HANDLE_DBC, env, &other) != SQL_SUCCESS) ++failures;
            else drv().FreeHandle(SQL_HANDLE_DBC, other);
        }
    });
    for (int i = 0; i < 300; ++i) {
        SQLCHAR name[64];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        // The fixture environment never asks for ODBC 2, so column 4 must read as SQL_TYPE_DATE on
        // every one of the 300 calls.
        if (drv().DescribeCol(s, 4, name, sizeof name, &nameLen, &type, &size, &digits, &nullable) != SQL_SUCCESS ||
            type != SQL_TYPE_DATE)
            ++failures;
    }
    allocator.join();
    EXPECT_EQ(failures.load(), 0);
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
    drv().FreeHandle(SQL_HANDLE_DBC, c);
}

TEST_F(Direct, ThreadsOnOwnAndSharedConnections) {
    // Threads with their own connections of one environment, and two threads with statements of one
    // connection: every row a thread writes it reads back, and nothing is lost.
    SQLHDBC shared = connect("DATABASE=threads");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Runs on each thread: with useConn null it allocates and connects its own connection on env,
    // otherwise it uses useConn; each early return counts one failure.
    auto work = [&](int id, SQLHDBC useConn) {
        SQLHDBC c = useConn;
        if (c == nullptr) {
            if (drv().AllocHandle(SQL_HANDLE_DBC, env, &c) != SQL_SUCCESS) return void(++failures);
            std::string cs = "DATABASE=threads";
            if (drv().DriverConnect(c, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT) != SQL_SUCCESS)
                return void(++failures);
        }
        SQLHSTMT s = nullptr;
        if (drv().AllocHandle(SQL_HANDLE_STMT, c, &s) != SQL_SUCCESS) return void(++failures);
        for (int i = 0; i < 40; ++i) {
            // Keys never collide between threads: thread 2 writes 2000 to 2039, thread 5 writes
            // 5000 to 5039.
            int key = id * 1000 + i;
            std::string ins = "INSERT INTO T VALUES (" + std::to_string(key) +
                              ", 'w', 1, '2000-01-01', '2000-01-01 00:00:00', NULL, 1, 0, NULL)";
            std::string sel = "SELECT * FROM T WHERE ID = " + std::to_string(key);
            SQLINTEGER got = 0;
            SQLLEN ind = 0;
            if (drv().ExecDirect(s, reinterpret_cast<SQLCHAR*>(ins.data()), SQL_NTS) != SQL_SUCCESS ||
                drv().ExecDirect(s, reinterpret_cast<SQLCHAR*>(sel.data()), SQL_NTS) != SQL_SUCCESS ||
                drv().Fetch(s) != SQL_SUCCESS || drv().GetData(s, 1, SQL_C_SLONG, &got, 0, &ind) != SQL_SUCCESS ||
                got != key)
                ++failures;
            SQLCHAR st[6];
            // The state is read and discarded; the call only exercises reading diagnostics while
            // other threads post theirs.
            drv().GetDiagRec(SQL_HANDLE_STMT, s, 1, st, nullptr, nullptr, 0, nullptr);
            std::string close = "DELETE FROM T WHERE ID = " + std::to_string(key);
            // The SELECT's cursor is still open, so a new statement on s must fail; a success
            // would mean the cursor was lost.
            if (drv().ExecDirect(s, reinterpret_cast<SQLCHAR*>(close.data()), SQL_NTS) != SQL_ERROR) ++failures;  // cursor open
            // SQLCancel's result is ignored; SQL_CLOSE then closes the cursor for the next round.
            drv().Cancel(s);
            if (drv().FreeStmt(s, SQL_CLOSE) != SQL_SUCCESS) ++failures;
        }
        drv().FreeHandle(SQL_HANDLE_STMT, s);
        if (useConn == nullptr) {
            drv().Disconnect(c);
            drv().FreeHandle(SQL_HANDLE_DBC, c);
        }
    };
    // Threads 1 to 3 get their own connections; 4 and 5 share shared, each with its own statement.
    for (int t = 1; t <= 3; ++t) threads.emplace_back(work, t, nullptr);
    for (int t = 4; t <= 5; ++t) threads.emplace_back(work, t, shared);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    drv().Disconnect(shared);
    drv().FreeHandle(SQL_HANDLE_DBC, shared);
}

TEST_F(Direct, RowSetsScrollWithRowStatus) {
    SQLHDBC c = connect("DATABASE=scroll");
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    // A static cursor allows the absolute, first, last and relative fetches below, two rows per
    // rowset.
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, asPtr(SQL_CURSOR_STATIC), 0), SQL_SUCCESS);
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, asPtr(2), 0), SQL_SUCCESS);
    SQLINTEGER ids[2];
    SQLLEN ind[2];
    SQLUSMALLINT status[2];
    SQLULEN fetched = 0;
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    // Column-wise binding into two-element arrays: row i of the rowset lands in ids[i] and ind[i].
    ASSERT_EQ(drv().BindCol(s, 1, SQL_C_SLONG, ids, 0, ind), SQL_SUCCESS);
    ASSERT_EQ(exec(s, "SELECT * FROM T"), SQL_SUCCESS);
    struct Step { SQLSMALLINT orientation; SQLLEN offset; SQLRETURN rc; SQLULEN rows; SQLINTEGER first, second; };
    // T holds IDs 1, 2, 3. FETCH_LAST gives the last full rowset, rows 2 and 3; ABSOLUTE -1 starts
    // at the last row, so only 3 fits; RELATIVE -2 from that start (row 3) goes to row 1, giving 1
    // and 2; ABSOLUTE 9 lies past the end.
    const Step steps[] = {
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 2, 1, 2},   {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 3, 0},
        {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0, 0},   {SQL_FETCH_ABSOLUTE, 2, SQL_SUCCESS, 2, 2, 3},
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 2, 1, 2},  {SQL_FETCH_LAST, 0, SQL_SUCCESS, 2, 2, 3},
        {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 1, 3, 0}, {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 2, 1, 2},
        {SQL_FETCH_ABSOLUTE, 9, SQL_NO_DATA, 0, 0, 0},
    };
    for (const Step& st : steps) {
        // Zeroed before each fetch so a value left from the previous rowset cannot pass.
        ids[0] = ids[1] = 0;
        EXPECT_EQ(drv().FetchScroll(s, st.orientation, st.offset), st.rc) << st.orientation << " " << st.offset;
        if (st.rc != SQL_SUCCESS) continue;
        EXPECT_EQ(fetched, st.rows);
        EXPECT_EQ(ids[0], st.first);
        EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
        // On a one-row rowset the second status entry must be SQL_ROW_NOROW; its id is not
        // checked.
        if (st.rows == 2) {
            EXPECT_EQ(ids[1], st.second);
        } else {
            EXPECT_EQ(status[1], SQL_ROW_NOROW);
        }
    }
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    // A forward-only cursor only goes forward.
    s = statement(c);
    ASSERT_EQ(exec(s, "SELECT * FROM T"), SQL_SUCCESS);
    // The new statement is forward-only by default, so an absolute fetch is HY106.
    EXPECT_EQ(drv().FetchScroll(s, SQL_FETCH_ABSOLUTE, 2), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY106");
    SQLULEN n = 0;
    SQLUSMALLINT st2[1];
    // ExtendedFetch with the default rowset of one row: n reports one fetched row.
    EXPECT_EQ(drv().ExtendedFetch(s, SQL_FETCH_NEXT, 0, &n, st2), SQL_SUCCESS);
    EXPECT_EQ(n, 1u);
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

TEST_F(Direct, MoreResultsMovesToTheNextResultThenEnds) {
    SQLHDBC c = connect("DATABASE=more");
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    // Before anything is executed there is no result to move to.
    EXPECT_EQ(drv().MoreResults(s), SQL_NO_DATA);  // nothing executed
    // "TWO" produces two result sets: three rows, then one.
    ASSERT_EQ(exec(s, "TWO"), SQL_SUCCESS);
    int rows = 0;
    while (drv().Fetch(s) == SQL_SUCCESS) ++rows;
    EXPECT_EQ(rows, 3);
    ASSERT_EQ(drv().MoreResults(s), SQL_SUCCESS);
    rows = 0;
    while (drv().Fetch(s) == SQL_SUCCESS) ++rows;
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(drv().MoreResults(s), SQL_NO_DATA);
    // After the last result the statement has no open cursor.
    EXPECT_EQ(drv().Fetch(s), SQL_ERROR);  // the cursor is closed
    ASSERT_EQ(exec(s, "SELECT * FROM T"), SQL_SUCCESS);  // and the statement reusable
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

TEST_F(Direct, SetPosChoosesTheRowSqlGetDataReads) {
    SQLHDBC c = connect("DATABASE=setpos");
    conns.push_back(c);
    // The same steps run on a static and on a forward-only cursor.
    for (SQLULEN cursor : {SQL_CURSOR_STATIC, SQL_CURSOR_FORWARD_ONLY}) {
        SQLHSTMT s = statement(c);
        ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, asPtr(static_cast<SQLLEN>(cursor)), 0), SQL_SUCCESS);
        ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, asPtr(3), 0), SQL_SUCCESS);
        ASSERT_EQ(exec(s, "SELECT * FROM T"), SQL_SUCCESS);
        // One fetch of a three-row rowset holds IDs 1, 2, 3, so the ID read at row n equals n.
        ASSERT_EQ(drv().Fetch(s), SQL_SUCCESS);
        for (SQLSETPOSIROW row : {1, 3, 2}) {
            SQLRETURN rc = drv().SetPos(s, row, SQL_POSITION, SQL_LOCK_NO_CHANGE);
            // On a forward-only cursor only the rowset's last row (3) may be chosen; rows 1 and 2
            // give HYC00.
            if (cursor == SQL_CURSOR_FORWARD_ONLY && row != 3) {
                EXPECT_EQ(rc, SQL_ERROR);  // a forward-only cursor stays on its last row
                EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HYC00");
                continue;
            }
            ASSERT_EQ(rc, SQL_SUCCESS) << row;
            SQLINTEGER id = 0;
            SQLLEN ind = 0;
            ASSERT_EQ(drv().GetData(s, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
            EXPECT_EQ(id, static_cast<SQLINTEGER>(row));
        }
        // Row 4 lies beyond the three-row rowset on both cursor types.
        EXPECT_EQ(drv().SetPos(s, 4, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY107");
        drv().FreeHandle(SQL_HANDLE_STMT, s);
    }
    drv().Disconnect(c);
}

TEST_F(Direct, RowWiseBindingMarksTheTruncatedRow) {
    SQLHDBC c = connect("DATABASE=rowwise");
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    struct Row {
        SQLINTEGER id;
        SQLLEN idInd;
        char name[4];
        SQLLEN nameInd;
    } rows[3] = {};
    SQLUSMALLINT status[3];
    // Row-wise binding: the bind type is the size of one Row, and the driver finds row i's buffers
    // at the bound address plus i times that size.
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_ROW_BIND_TYPE, asPtr(sizeof(Row)), 0), SQL_SUCCESS);
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, asPtr(3), 0), SQL_SUCCESS);
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(drv().BindCol(s, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].idInd), SQL_SUCCESS);
    // name holds four bytes: three characters and the terminator. "Ada" fits; the second row's
    // name is five characters long (nameInd = 5) and is cut to "Bri".
    ASSERT_EQ(drv().BindCol(s, 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].nameInd), SQL_SUCCESS);
    ASSERT_EQ(exec(s, "SELECT * FROM T"), SQL_SUCCESS);
    // One truncated row makes the whole fetch SQL_SUCCESS_WITH_INFO, with only that row's status
    // marked.
    EXPECT_EQ(drv().Fetch(s), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(rows[0].id, 1);
    EXPECT_STREQ(rows[0].name, "Ada");
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(rows[1].id, 2);
    EXPECT_STREQ(rows[1].name, "Bri");
    EXPECT_EQ(rows[1].nameInd, 5);
    EXPECT_EQ(status[1], SQL_ROW_SUCCESS_WITH_INFO);
    // The third row's ID is read; its status is not checked.
    EXPECT_EQ(rows[2].id, 3);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "01004");
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

TEST_F(Direct, DataAtExecutionInPieces) {
    SQLHDBC c = connect("DATABASE=dae");
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    std::string sql = "SELECT ?, ?";
    ASSERT_EQ(drv().Prepare(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
    // SQL_LEN_DATA_AT_EXEC(0) marks a long parameter sent at execution with no length announced;
    // SQL_DATA_AT_EXEC marks the plain integer.
    SQLLEN dae = SQL_LEN_DATA_AT_EXEC(0);
    SQLLEN dae2 = SQL_DATA_AT_EXEC;
    // The value pointers 11 and 22 are never read as data; SQLParamData hands them back as tokens
    // naming which parameter to send.
    ASSERT_EQ(drv().BindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, asPtr(11), 0, &dae), SQL_SUCCESS);
    ASSERT_EQ(drv().BindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, asPtr(22), 0, &dae2), SQL_SUCCESS);
    SQLPOINTER token = nullptr;
    char a[] = "abc", b[] = "defg", d[] = "hi";
    SQLINTEGER num = 42;
    // No execution is waiting for data yet.
    EXPECT_EQ(drv().PutData(s, a, SQL_NTS), SQL_ERROR);  // before SQLParamData names a parameter
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY010");
    ASSERT_EQ(drv().Execute(s), SQL_NEED_DATA);
    // Cancelling here abandons the execution; a new one starts over.
    ASSERT_EQ(drv().ParamData(s, &token), SQL_NEED_DATA);
    // Cancelling while data is pending ends the execution, so SQLParamData has nothing to
    // continue.
    EXPECT_EQ(drv().Cancel(s), SQL_SUCCESS);
    EXPECT_EQ(drv().ParamData(s, &token), SQL_ERROR);
    ASSERT_EQ(drv().Execute(s), SQL_NEED_DATA);
    ASSERT_EQ(drv().ParamData(s, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, asPtr(11));
    // Pieces of a character parameter are appended: "abc" + "defg" + "hi" gives "abcdefghi".
    EXPECT_EQ(drv().PutData(s, a, SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(drv().PutData(s, b, 4), SQL_SUCCESS);
    EXPECT_EQ(drv().PutData(s, d, 2), SQL_SUCCESS);
    ASSERT_EQ(drv().ParamData(s, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, asPtr(22));
    // Null data with length 0 is HY009 for a fixed-size number.
    EXPECT_EQ(drv().PutData(s, nullptr, 0), SQL_ERROR);  // a number without its bytes
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY009");
    // For an SQL_C_SLONG parameter the length argument is not used; the value is read whole from
    // the pointer.
    EXPECT_EQ(drv().PutData(s, &num, 0), SQL_SUCCESS);
    EXPECT_EQ(drv().PutData(s, &num, 0), SQL_ERROR);  // a number comes in one piece
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY019");
    // With both parameters sent, the last SQLParamData executes the statement, which returns one
    // row of the two values.
    ASSERT_EQ(drv().ParamData(s, &token), SQL_SUCCESS);
    ASSERT_EQ(drv().Fetch(s), SQL_SUCCESS);
    char out[32];
    SQLLEN len = 0;
    ASSERT_EQ(drv().GetData(s, 1, SQL_C_CHAR, out, sizeof out, &len), SQL_SUCCESS);
    EXPECT_STREQ(out, "abcdefghi");
    SQLINTEGER got = 0;
    ASSERT_EQ(drv().GetData(s, 2, SQL_C_SLONG, &got, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(got, 42);
    // Column 2 has been read whole; a second SQLGetData on it finds no more data.
    EXPECT_EQ(drv().GetData(s, 2, SQL_C_SLONG, &got, 0, &len), SQL_NO_DATA);
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

TEST_F(Direct, ParameterArrayReportsEachRow) {
    SQLHDBC c = connect("DATABASE=arrays");
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    std::string sql = "INSERT INTO T VALUES (?, 'x', 1, '2000-01-01', '2000-01-01 00:00:00', NULL, 1, 0, NULL)";
    ASSERT_EQ(drv().Prepare(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
    // Column-wise parameter array: element i is read from ids[i] with buffer length 8; "oops" is
    // no integer.
    char ids[3][8] = {"10", "oops", "12"};
    SQLLEN lens[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT status[3] = {};
    SQLULEN processed = 0;
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, asPtr(3), 0), SQL_SUCCESS);
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    // Character input is converted to SQL_INTEGER by the driver at execution.
    ASSERT_EQ(drv().BindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, ids, 8, lens), SQL_SUCCESS);
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    // Only the return code is checked.
    EXPECT_EQ(drv().DescribeParam(s, 1, &type, &size, &digits, &nullable), SQL_SUCCESS);
    // One failed row makes the whole execution SQL_SUCCESS_WITH_INFO; all three rows are processed
    // and the other two go in.
    EXPECT_EQ(drv().Execute(s), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(processed, 3u);
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_ERROR);
    EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "22018");  // read before the next call empties the list
    SQLLEN rows = 0;
    EXPECT_EQ(drv().RowCount(s, &rows), SQL_SUCCESS);
    // Two rows inserted: 10 and 12.
    EXPECT_EQ(rows, 2);
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

TEST_F(Direct, ApplicationDescriptorBindsAndItsFreeRestoresTheImplicitOne) {
    SQLHDBC c = connect("DATABASE=desc");
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    SQLHDESC desc = nullptr;
    ASSERT_EQ(drv().AllocHandle(SQL_HANDLE_DESC, c, &desc), SQL_SUCCESS);
    // An explicitly allocated descriptor replaces the statement's implicit application row
    // descriptor.
    ASSERT_EQ(drv().SetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS);
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    // Type, data pointer and indicator on record 1 bind column 1 as SQLBindCol would.
    ASSERT_EQ(drv().SetDescField(desc, 1, SQL_DESC_CONCISE_TYPE, asPtr(SQL_C_SLONG), 0), SQL_SUCCESS);
    ASSERT_EQ(drv().SetDescField(desc, 1, SQL_DESC_DATA_PTR, &id, 0), SQL_SUCCESS);
    ASSERT_EQ(drv().SetDescField(desc, 1, SQL_DESC_INDICATOR_PTR, &ind, 0), SQL_SUCCESS);
    ASSERT_EQ(exec(s, "SELECT * FROM T"), SQL_SUCCESS);
    ASSERT_EQ(drv().Fetch(s), SQL_SUCCESS);
    EXPECT_EQ(id, 1);
    SQLHDESC ird = nullptr;
    ASSERT_EQ(drv().GetStmtAttr(s, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
    SQLSMALLINT count = 0;
    ASSERT_EQ(drv().GetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    // T has nine columns, which is why column 10 is out of range in the sequence-error test.
    EXPECT_EQ(count, 9);
    // The implementation row descriptor is read-only to the application: HY016.
    EXPECT_EQ(drv().SetDescField(ird, 1, SQL_DESC_CONCISE_TYPE, asPtr(SQL_C_CHAR), 0), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DESC, ird), "HY016");
    EXPECT_EQ(drv().FreeHandle(SQL_HANDLE_DESC, ird), SQL_ERROR);  // implicit: not the application's to free
    // Freeing the explicit descriptor sets the statement back to its implicit one.
    ASSERT_EQ(drv().FreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    id = 0;
    EXPECT_EQ(drv().Fetch(s), SQL_SUCCESS);  // the implicit descriptor has no binding
    EXPECT_EQ(id, 0);
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

TEST_F(Direct, StatementOptionsSetOnTheConnectionAreDefaultsOfNewStatements) {
    SQLHDBC c = connect("DATABASE=defaults");
    conns.push_back(c);
    // Statement attributes set on the connection become the starting values of statements
    // allocated afterwards.
    ASSERT_EQ(drv().SetConnectAttr(c, SQL_ATTR_QUERY_TIMEOUT, asPtr(7), 0), SQL_SUCCESS);
    ASSERT_EQ(drv().SetConnectAttr(c, SQL_ATTR_MAX_ROWS, asPtr(2), 0), SQL_SUCCESS);
    // 4242 is no attribute the driver accepts: HY092.
    EXPECT_EQ(drv().SetConnectAttr(c, 4242, asPtr(1), 0), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, c), "HY092");
    SQLHSTMT s = statement(c);
    SQLULEN v = 0;
    ASSERT_EQ(drv().GetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 7u);
    // MAX_ROWS 2 limits the result: the third fetch finds no data.
    ASSERT_EQ(exec(s, "SELECT * FROM T"), SQL_SUCCESS);  // at most two rows
    EXPECT_EQ(drv().Fetch(s), SQL_SUCCESS);
    EXPECT_EQ(drv().Fetch(s), SQL_SUCCESS);
    EXPECT_EQ(drv().Fetch(s), SQL_NO_DATA);
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

TEST_F(Direct, CursorNames) {
    SQLHDBC c = connect("DATABASE=cursors");
    conns.push_back(c);
    // Both statements on one connection share its cursor names.
    SQLHSTMT a = statement(c), b = statement(c);
    SQLCHAR name[32];
    SQLSMALLINT len = 0;
    ASSERT_EQ(drv().GetCursorName(a, name, sizeof name, &len), SQL_SUCCESS);
    // rfind from position 0 checks only the prefix: a cursor never named gets a name starting
    // SQL_CUR.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name)).rfind("SQL_CUR", 0), 0u);
    std::string c1 = "C1", lower = "c1", reserved = "SQL_CURX";
    EXPECT_EQ(drv().SetCursorName(a, reinterpret_cast<SQLCHAR*>(c1.data()), SQL_NTS), SQL_SUCCESS);
    // Names compare regardless of case, so "c1" duplicates a's "C1": 3C000.
    EXPECT_EQ(drv().SetCursorName(b, reinterpret_cast<SQLCHAR*>(lower.data()), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, b), "3C000");
    // Names beginning SQL_CUR are the driver's own: 34000.
    EXPECT_EQ(drv().SetCursorName(b, reinterpret_cast<SQLCHAR*>(reserved.data()), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, b), "34000");
    // A two-byte buffer holds "C" and the terminator; len gives the full length 2 and the call
    // warns of the cut.
    ASSERT_EQ(drv().GetCursorName(a, name, 2, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "C");
    EXPECT_EQ(len, 2);
    drv().FreeHandle(SQL_HANDLE_STMT, a);
    drv().FreeHandle(SQL_HANDLE_STMT, b);
    drv().Disconnect(c);
}

TEST_F(Direct, SequenceAndCursorStateErrors) {
    SQLHDBC c = connect("DATABASE=seq");
    conns.push_back(c);
    SQLHSTMT s = statement(c);
    // With nothing executed, fetch and execute are sequence errors.
    EXPECT_EQ(drv().Fetch(s), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY010");
    EXPECT_EQ(drv().Execute(s), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HY010");
    // A DELETE makes no result set, so fetching after it is 24000, not HY010.
    ASSERT_EQ(exec(s, "DELETE FROM T WHERE ID = 99"), SQL_NO_DATA);  // no row: ODBC 3's answer
    EXPECT_EQ(drv().Fetch(s), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "24000");
    ASSERT_EQ(exec(s, "SELECT * FROM T"), SQL_SUCCESS);
    // Executing again while the SELECT's cursor is open: 24000.
    EXPECT_EQ(exec(s, "SELECT * FROM T"), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "24000");
    char buf[8];
    SQLLEN len;
    // 24000 until the first fetch positions the cursor.
    EXPECT_EQ(drv().GetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &len), SQL_ERROR);  // not positioned yet
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "24000");
    ASSERT_EQ(drv().Fetch(s), SQL_SUCCESS);
    // Column 10 lies past T's nine columns: 07009.
    EXPECT_EQ(drv().GetData(s, 10, SQL_C_CHAR, buf, sizeof buf, &len), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, s), "07009");
    drv().FreeHandle(SQL_HANDLE_STMT, s);
    drv().Disconnect(c);
}

}  // namespace

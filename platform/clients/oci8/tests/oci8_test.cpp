// The OCI 8 calls against a scratch data folder: attach, logon, version, transactions, statements with binds
// and array fetches, describe, errors and injected faults.
#include <oci8/oci.h>

#include <dbserver/dbserver.h>
#include <dbserver/oracle.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <string>

namespace {

// Each test gets a fresh server data folder under /tmp with user SCOTT, an initialized
// environment, and error, service-context, server, transaction and session handles. logon attaches
// and begins a session on these handles, exec runs one statement, and lastError reads the first
// error record. Every helper and test passes the same errh, so lastError reports whatever call
// last left an error on it.
class OciTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array
        // rather than a string literal. A null return means no folder was made, and the test
        // stops.
        char tmpl[] = "/tmp/oci8-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        // The server must be created in the folder before it can be opened. If either step fails,
        // err.text carries the reason into the assertion message.
        ASSERT_TRUE(dbserver::Server::create(dir, "oracle", err)) << err.text;
        server = dbserver::Server::open(dir, err);
        // The && keeps addUser from running on a null server. Every test logs on with this
        // SCOTT/tiger account, except the file-locator test, which adds its own.
        ASSERT_TRUE(server && server->addUser("SCOTT", "tiger", false, err)) << err.text;
        // Process-wide initialization comes before OCIEnvInit. Every handle below is then
        // allocated under the env this produces.
        ASSERT_EQ(OCIInitialize(OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr), OCI_SUCCESS);
        ASSERT_EQ(OCIEnvInit(&env, OCI_DEFAULT, 0, nullptr), OCI_SUCCESS);
        alloc(&errh, OCI_HTYPE_ERROR);
        alloc(&svc, OCI_HTYPE_SVCCTX);
        alloc(&srv, OCI_HTYPE_SERVER);
        alloc(&trans, OCI_HTYPE_TRANS);
        alloc(&usr, OCI_HTYPE_SESSION);
        // The transaction handle is set on the service context once, here. logon later adds the
        // server and the session to the same context.
        ASSERT_EQ(OCIAttrSet(svc, OCI_HTYPE_SVCCTX, trans, 0, OCI_ATTR_TRANS, errh), OCI_SUCCESS);
    }
    // Only the environment handle is freed, because the others were allocated under it. The server
    // is released before its folder is removed, and the error_code overload keeps remove_all from
    // throwing when removal fails.
    void TearDown() override {
        OCIHandleFree(env, OCI_HTYPE_ENV);
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // A fatal ASSERT inside this helper returns only from alloc, not from the calling test. A
    // failed allocation is therefore reported, but the caller carries on with whatever *h holds.
    template <class T>
    void alloc(T** h, ub4 type) {
        ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<dvoid**>(h), type, 0, nullptr), OCI_SUCCESS);
    }
    // Attaches with the data folder path as the connect string, sets the server, user name and
    // password, then begins a session. Only a successful begin puts the session on the service
    // context. The first failing code is returned, so a refused attach skips the session steps.
    // The attribute-set results are not checked. After a refused password the session handle keeps
    // its attributes, which the logon test relies on when it retries.
    sword logon(const char* user, const char* pwd) {
        sword rc = OCIServerAttach(srv, errh, reinterpret_cast<const OraText*>(dir.c_str()),
                                   static_cast<sb4>(dir.size()), OCI_DEFAULT);
        if (rc != OCI_SUCCESS) return rc;
        OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, errh);
        OCIAttrSet(usr, OCI_HTYPE_SESSION, const_cast<char*>(user), static_cast<ub4>(std::strlen(user)),
                   OCI_ATTR_USERNAME, errh);
        OCIAttrSet(usr, OCI_HTYPE_SESSION, const_cast<char*>(pwd), static_cast<ub4>(std::strlen(pwd)),
                   OCI_ATTR_PASSWORD, errh);
        rc = OCISessionBegin(svc, errh, usr, OCI_CRED_RDBMS, OCI_DEFAULT);
        if (rc == OCI_SUCCESS) OCIAttrSet(svc, OCI_HTYPE_SVCCTX, usr, 0, OCI_ATTR_SESSION, errh);
        return rc;
    }
    // Prepares and executes one statement on a new statement handle (iters 1; 0 for queries).
    sword exec(const std::string& sql, OCIStmt** out = nullptr, ub4 mode = OCI_DEFAULT) {
        OCIStmt* st = nullptr;
        OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&st), OCI_HTYPE_STMT, 0, nullptr);
        OCIStmtPrepare(st, errh, reinterpret_cast<const OraText*>(sql.c_str()), static_cast<ub4>(sql.size()),
                       OCI_NTV_SYNTAX, OCI_DEFAULT);
        ub2 type = 0;
        // The statement type is read before executing so that queries run with zero iterations.
        // Their rows are fetched later, through defines the caller sets up after exec returns. The
        // prepare's result is ignored; only the execute's code is returned.
        OCIAttrGet(st, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, errh);
        sword rc = OCIStmtExecute(svc, st, errh, type == OCI_STMT_SELECT ? 0 : 1, 0, nullptr, nullptr, mode);
        // When out is given, the caller owns the handle and must free it. Otherwise the handle is
        // freed at once, so a query run without out cannot be fetched from.
        if (out) *out = st;
        else OCIHandleFree(st, OCI_HTYPE_STMT);
        return rc;
    }
    // Reads error record 1 into a buffer of size bytes. The text is returned up to its first NUL,
    // so it is never longer than size - 1; lastError(12) yields the 11 characters "ORA-03114: ".
    // When OCIErrorGet itself does not succeed, the pair is {0, ""}.
    std::pair<sb4, std::string> lastError(ub4 size = 256) {
        sb4 code = 0;
        std::string buf(size, '\0');
        if (OCIErrorGet(errh, 1, nullptr, &code, reinterpret_cast<OraText*>(buf.data()), size, OCI_HTYPE_ERROR) !=
            OCI_SUCCESS)
            return {0, ""};
        return {code, buf.c_str()};
    }

    // Path of the scratch folder. It holds the server's data, serves as the connect string logon
    // attaches with, and is removed in TearDown.
    std::string dir;
    // Server-side object the tests call directly to add users and dictionary rows, open second
    // sessions, inject faults and read the call log.
    std::shared_ptr<dbserver::Server> server;
    // Handles allocated in SetUp. errh receives every error that the helpers and the tests
    // produce.
    OCIEnv* env = nullptr;
    OCIError* errh = nullptr;
    OCISvcCtx* svc = nullptr;
    OCIServer* srv = nullptr;
    OCITrans* trans = nullptr;
    OCISession* usr = nullptr;
};

TEST_F(OciTest, LogonVersionAndRefusals) {
    // The wrong password fails only after the attach has succeeded. The server therefore stays
    // attached, and the session handle keeps SCOTT as its user name.
    EXPECT_EQ(logon("SCOTT", "wrong"), OCI_ERROR);
    EXPECT_EQ(lastError(), (std::pair<sb4, std::string>{1017, "ORA-01017: invalid username/password; logon denied"}));
    // A retry with nothing changed fails again. Only replacing the password attribute with the
    // five bytes of "tiger" lets the same session handle begin.
    ASSERT_EQ(OCISessionBegin(svc, errh, usr, OCI_CRED_RDBMS, OCI_DEFAULT), OCI_ERROR);
    OCIAttrSet(usr, OCI_HTYPE_SESSION, const_cast<char*>("tiger"), 5, OCI_ATTR_PASSWORD, errh);
    ASSERT_EQ(OCISessionBegin(svc, errh, usr, OCI_CRED_RDBMS, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
    // logon sets the session on the context only when the begin succeeds, so after this manual
    // begin it has to be set here.
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, usr, 0, OCI_ATTR_SESSION, errh);
    char banner[256];
    ASSERT_EQ(OCIServerVersion(svc, errh, reinterpret_cast<OraText*>(banner), sizeof banner, OCI_HTYPE_SVCCTX),
              OCI_SUCCESS);
    // The banner's two lines are joined by a newline, and the whole banner fits in the 256-byte
    // buffer.
    EXPECT_STREQ(banner, "Oracle8 Enterprise Edition Release 8.0.5.0.0 - Production\n"
                         "PL/SQL Release 8.0.5.0.0 - Production");
    // An 8-byte buffer receives the banner's first seven characters and a terminator, and the call
    // still succeeds: the version text is cut, not refused. Asking through the server handle gives
    // the same text as asking through the service context.
    char small[8];
    ASSERT_EQ(OCIServerVersion(srv, errh, reinterpret_cast<OraText*>(small), sizeof small, OCI_HTYPE_SERVER), OCI_SUCCESS);
    EXPECT_STREQ(small, "Oracle8");
    // Starts a new transaction with a 60-second timeout, then ends the session and detaches,
    // leaving the context without a server link.
    EXPECT_EQ(OCITransStart(svc, errh, 60, OCI_TRANS_NEW), OCI_SUCCESS);
    EXPECT_EQ(OCISessionEnd(svc, errh, usr, OCI_DEFAULT), OCI_SUCCESS);
    EXPECT_EQ(OCIServerDetach(srv, errh, OCI_DEFAULT), OCI_SUCCESS);
    // Error texts are cut to the caller's buffer and stay terminated.
    EXPECT_EQ(exec("SELECT 1 FROM dual"), OCI_ERROR);
    // Only the code prefix fits in 12 bytes; the message after it is dropped.
    EXPECT_EQ(lastError(12).second, "ORA-03114: ");
}

TEST_F(OciTest, UnknownServiceIsRefused) {
    OCIServer* other = nullptr;
    alloc(&other, OCI_HTYPE_SERVER);
    // A connect string that is not the data folder is refused with 12154.
    EXPECT_EQ(OCIServerAttach(other, errh, reinterpret_cast<const OraText*>("NOSUCH"), 6, OCI_DEFAULT), OCI_ERROR);
    EXPECT_EQ(lastError().first, 12154);
    // Freeing with the wrong handle type is refused with OCI_INVALID_HANDLE and frees nothing.
    // That is why the free with the right type that follows still succeeds.
    EXPECT_EQ(OCIHandleFree(other, OCI_HTYPE_ERROR), OCI_INVALID_HANDLE);
    EXPECT_EQ(OCIHandleFree(other, OCI_HTYPE_SERVER), OCI_SUCCESS);
}

TEST_F(OciTest, BindsArrayExecuteDescribeAndArrayFetch) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE emp(empno NUMBER(4) PRIMARY KEY, ename VARCHAR2(10), hiredate DATE, sal NUMBER(7,2))"),
              OCI_SUCCESS);
    OCIStmt* ins = nullptr;
    alloc(&ins, OCI_HTYPE_STMT);
    const char* sql = "INSERT INTO emp VALUES(:V1, :V2, :V3, :V4)";
    ASSERT_EQ(OCIStmtPrepare(ins, errh, reinterpret_cast<const OraText*>(sql), static_cast<ub4>(std::strlen(sql)),
                             OCI_NTV_SYNTAX, OCI_DEFAULT), OCI_SUCCESS);
    // Three rows are bound as arrays. The element sizes are 4 for the ints, 10 for each name, 7
    // for each DATE and 8 for each double, and execute steps through each array by its stride.
    int empno[3] = {7369, 7499, 7521};
    char names[3][10] = {"SMITH", "ALLEN", ""};
    // The third name has length 0. The server stores it as NULL, as the fetch below checks.
    ub2 nameLen[3] = {5, 5, 0};
    ub1 dates[3][7] = {{119, 180, 12, 17, 1, 1, 1}, {119, 181, 2, 20, 1, 1, 1}, {119, 181, 2, 22, 13, 31, 1}};
    double sal[3] = {800, 1600.5, 1250};
    // Indicator -1 on the third row binds NULL for its salary, whatever the double holds.
    sb2 salInd[3] = {0, 0, -1};
    OCIBind* b[4] = {};
    // The SQL writes this placeholder as :V1 but it is bound as :v1, so names match without regard
    // to case.
    ASSERT_EQ(OCIBindByName(ins, &b[0], errh, reinterpret_cast<const OraText*>(":v1"), 3, empno, 4, SQLT_INT,
                            nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    ASSERT_EQ(OCIBindByName(ins, &b[1], errh, reinterpret_cast<const OraText*>(":V2"), 3, names, 10, SQLT_CHR,
                            nullptr, nameLen, nullptr, 0, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    ASSERT_EQ(OCIBindByName(ins, &b[2], errh, reinterpret_cast<const OraText*>(":V3"), 3, dates, 7, SQLT_DAT,
                            nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    // Binding by position 4 targets the fourth placeholder, mixing positional and named binds on
    // one statement.
    ASSERT_EQ(OCIBindByPos(ins, &b[3], errh, 4, sal, 8, SQLT_FLT, salInd, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
              OCI_SUCCESS);
    // Three iterations insert the three rows and commit them in the same call. The row count read
    // next covers all three.
    ASSERT_EQ(OCIStmtExecute(svc, ins, errh, 3, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS), OCI_SUCCESS)
        << lastError().second;
    ub4 rows = 0;
    OCIAttrGet(ins, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, errh);
    EXPECT_EQ(rows, 3u);

    OCIStmt* sel = nullptr;
    // Describe-only runs no rows. The same handle is executed for real further on, after its
    // columns have been checked.
    ASSERT_EQ(exec("SELECT empno, ename, hiredate, sal, sal * 2 FROM emp ORDER BY empno", &sel, OCI_DESCRIBE_ONLY),
              OCI_SUCCESS) << lastError().second;
    ub4 cols = 0;
    OCIAttrGet(sel, OCI_HTYPE_STMT, &cols, nullptr, OCI_ATTR_PARAM_COUNT, errh);
    ASSERT_EQ(cols, 5u);
    // One expected entry per select-list column, in order. Plain columns are reported with
    // upper-case names, while the expression keeps its written form.
    struct Want { const char* name; ub2 type; ub2 size; sb2 precision; sb1 scale; };
    // sal * 2 is exact arithmetic: 38 digits at the scale of its first value (800.0 * 2)
    const Want want[] = {{"EMPNO", SQLT_NUM, 22, 4, 0}, {"ENAME", SQLT_CHR, 40, 0, 0}, {"HIREDATE", SQLT_DAT, 7, 0, 0},
                         {"SAL", SQLT_NUM, 22, 7, 2}, {"sal * 2", SQLT_NUM, 22, 38, 1}};
    // Parameter positions start at 1, so want is indexed with i - 1.
    for (ub4 i = 1; i <= cols; ++i) {
        OCIParam* p = nullptr;
        ASSERT_EQ(OCIParamGet(sel, OCI_HTYPE_STMT, errh, reinterpret_cast<dvoid**>(&p), i), OCI_SUCCESS);
        ub2 type = 0, size = 0;
        sb2 precision = 0;
        sb1 scale = 0;
        char* name = nullptr;
        ub4 nameSize = 0;
        OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, errh);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, errh);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &precision, nullptr, OCI_ATTR_PRECISION, errh);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, errh);
        // The name comes back as a pointer and a length, not as a terminated string, hence
        // std::string(name, nameSize).
        OCIAttrGet(p, OCI_DTYPE_PARAM, &name, &nameSize, OCI_ATTR_NAME, errh);
        const Want& w = want[i - 1];
        EXPECT_EQ(std::string(name, nameSize), w.name);
        EXPECT_EQ(type, w.type) << w.name;
        EXPECT_EQ(size, w.size) << w.name;
        EXPECT_EQ(precision, w.precision) << w.name;
        EXPECT_EQ(scale, w.scale) << w.name;
    }
    dvoid* past = nullptr;
    // Position 6 is one past the five columns and is refused with 24334.
    EXPECT_EQ(OCIParamGet(sel, OCI_HTYPE_STMT, errh, &past, 6), OCI_ERROR);
    EXPECT_EQ(lastError().first, 24334);

    // The described statement is now executed with zero iterations. The defines follow, and rows
    // arrive only through OCIStmtFetch.
    ASSERT_EQ(OCIStmtExecute(svc, sel, errh, 0, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    int no[2];
    // Six-byte name buffers hold the five-letter names. nameRlen gives each returned length,
    // because SQLT_CHR text is not terminated.
    char name[2][6];
    ub2 nameRlen[2];
    sb2 nameInd[2];
    ub1 hired[2][7];
    char salText[2][16];
    sb2 salTextInd[2];
    OCIDefine* d[4] = {};
    OCIDefineByPos(sel, &d[0], errh, 1, no, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT);
    OCIDefineByPos(sel, &d[1], errh, 2, name, 6, SQLT_CHR, nameInd, nameRlen, nullptr, OCI_DEFAULT);
    OCIDefineByPos(sel, &d[2], errh, 3, hired, 7, SQLT_DAT, nullptr, nullptr, nullptr, OCI_DEFAULT);
    // SQLT_STR returns terminated text, so 16 bytes hold "1600.5" plus a NUL. The hire date stays
    // in its 7-byte form for a byte-for-byte comparison.
    OCIDefineByPos(sel, &d[3], errh, 4, salText, 16, SQLT_STR, salTextInd, nullptr, nullptr, OCI_DEFAULT);
    // Two rows exist for this fetch, so both slots of every define array are filled and the call
    // returns OCI_SUCCESS.
    ASSERT_EQ(OCIStmtFetch(sel, errh, 2, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
    EXPECT_EQ(no[0], 7369);
    EXPECT_EQ(no[1], 7499);
    EXPECT_EQ(std::string(name[0], nameRlen[0]), "SMITH");
    EXPECT_EQ(0, std::memcmp(hired[1], dates[1], 7));
    EXPECT_STREQ(salText[1], "1600.5");
    // Only one row remains, so this two-row fetch returns OCI_NO_DATA but still fills slot 0 with
    // that row.
    ASSERT_EQ(OCIStmtFetch(sel, errh, 2, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_NO_DATA);
    EXPECT_EQ(no[0], 7521);
    EXPECT_EQ(nameInd[0], -1);  // '' was stored as NULL
    EXPECT_EQ(salTextInd[0], -1);
    EXPECT_EQ(0, std::memcmp(hired[0], dates[2], 7));
    // The statement's row count accumulates across fetches: 2 from the first fetch plus 1 from
    // this one gives 3.
    OCIAttrGet(sel, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, errh);
    EXPECT_EQ(rows, 3u);
}

// An array execute stops at the iteration the server refuses: the error handle names it, the iterations before it
// stay done and are counted, and a second execute from the next iteration runs the rest. An INSERT returning its
// ROWID gets that of the last row it inserted.
TEST_F(OciTest, ArrayExecuteStopsAtTheRefusedIterationAndResumesAfterIt) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE k(id NUMBER(4) UNIQUE, v VARCHAR2(10))"), OCI_SUCCESS);
    OCIStmt* ins = nullptr;
    alloc(&ins, OCI_HTYPE_STMT);
    const char* sql = "INSERT INTO k VALUES(:V1, :V2) RETURNING ROWIDTOCHAR(ROWID) INTO :RID1";
    ASSERT_EQ(OCIStmtPrepare(ins, errh, reinterpret_cast<const OraText*>(sql), static_cast<ub4>(std::strlen(sql)),
                             OCI_NTV_SYNTAX, OCI_DEFAULT), OCI_SUCCESS);
    int ids[5] = {1, 2, 1, 3, 4};  // the third repeats the first
    char values[5][4] = {"a", "b", "c", "", "e"};
    // The fourth value has length 0 and is stored as NULL. Its id is 3, so it sorts third in the
    // query at the end.
    ub2 valueLen[5] = {1, 1, 1, 0, 1};
    // 19 bytes hold an 18-character row id string and its terminator. The indicator starts at -1,
    // so the 0 checked later shows that the RETURNING value was written.
    char rowid[19] = {};
    sb2 rowidInd = -1;
    OCIBind* b[3] = {};
    ASSERT_EQ(OCIBindByName(ins, &b[0], errh, reinterpret_cast<const OraText*>(":V1"), 3, ids, 4, SQLT_INT, nullptr,
                            nullptr, nullptr, 0, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    ASSERT_EQ(OCIBindByName(ins, &b[1], errh, reinterpret_cast<const OraText*>(":V2"), 3, values, 4, SQLT_CHR, nullptr,
                            valueLen, nullptr, 0, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    ASSERT_EQ(OCIBindByName(ins, &b[2], errh, reinterpret_cast<const OraText*>(":RID1"), 5, rowid, sizeof rowid,
                            SQLT_STR, &rowidInd, nullptr, nullptr, 0, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    // Iterations 0 and 1 insert. Iteration 2 repeats id 1 and is refused, so the execute returns
    // OCI_ERROR without reaching iterations 3 and 4.
    ASSERT_EQ(OCIStmtExecute(svc, ins, errh, 5, 0, nullptr, nullptr, OCI_DEFAULT), OCI_ERROR);
    EXPECT_EQ(lastError().first, 1);  // unique constraint violated
    ub4 failed = 99, rows = 99;
    // The failing iteration's offset is read from the error handle, not the statement, and it is
    // zero-based: 2 is the third element.
    ASSERT_EQ(OCIAttrGet(errh, OCI_HTYPE_ERROR, &failed, nullptr, OCI_ATTR_DML_ROW_OFFSET, errh), OCI_SUCCESS);
    EXPECT_EQ(failed, 2u);
    OCIAttrGet(ins, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, errh);
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(rowidInd, 0);
    EXPECT_EQ(std::atoi(rowid), 2);  // the second row inserted
    // Executing 2 iterations from row offset 3 runs elements 3 and 4, with ids 3 and 4, and skips
    // the refused element.
    ASSERT_EQ(OCIStmtExecute(svc, ins, errh, 2, 3, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS), OCI_SUCCESS)
        << lastError().second;
    OCIAttrGet(ins, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, errh);
    // An execute's row count covers only that execute: 2 here, not 4.
    EXPECT_EQ(rows, 2u);
    // Each inserted row overwrites the RETURNING bind, so it ends with the last row, whose id
    // string reads as 4.
    EXPECT_EQ(std::atoi(rowid), 4);

    OCIStmt* sel = nullptr;
    ASSERT_EQ(exec("SELECT id, v, ROWIDTOCHAR(ROWID) FROM k ORDER BY id", &sel), OCI_SUCCESS) << lastError().second;
    int id[5] = {};
    char v[5][4] = {}, rid[5][19] = {};
    sb2 vInd[5] = {};
    OCIDefine* d[3] = {};
    OCIDefineByPos(sel, &d[0], errh, 1, id, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT);
    OCIDefineByPos(sel, &d[1], errh, 2, v, 4, SQLT_STR, vInd, nullptr, nullptr, OCI_DEFAULT);
    OCIDefineByPos(sel, &d[2], errh, 3, rid, 19, SQLT_STR, nullptr, nullptr, nullptr, OCI_DEFAULT);
    // Five slots for four rows, so the fetch ends with OCI_NO_DATA after filling the first four.
    EXPECT_EQ(OCIStmtFetch(sel, errh, 5, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_NO_DATA);
    OCIAttrGet(sel, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, errh);
    ASSERT_EQ(rows, 4u);
    const int wantId[4] = {1, 2, 3, 4};
    for (int r = 0; r < 4; ++r) EXPECT_EQ(id[r], wantId[r]);
    EXPECT_STREQ(v[0], "a");
    EXPECT_STREQ(v[1], "b");
    EXPECT_EQ(vInd[2], -1);  // '' is NULL
    EXPECT_STREQ(v[3], "e");
    // The last row's fetched row id equals the one the resumed INSERT returned.
    EXPECT_STREQ(rid[3], rowid);
}

TEST_F(OciTest, NumbersInOracleForm) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE n(v NUMBER)"), OCI_SUCCESS);
    OCIStmt* ins = nullptr;
    alloc(&ins, OCI_HTYPE_STMT);
    const char* sql = "INSERT INTO n VALUES(:V1)";
    OCIStmtPrepare(ins, errh, reinterpret_cast<const OraText*>(sql), static_cast<ub4>(std::strlen(sql)), OCI_NTV_SYNTAX,
                   OCI_DEFAULT);
    // 123.45 and -769 as NUMBER bytes, one row each of a two-row array.
    unsigned char values[2][22] = {{0xC2, 0x02, 0x18, 0x2E}, {0x3D, 0x5E, 0x20, 0x66}};
    // Each element is 22 bytes wide, the largest NUMBER. The lengths say that only the first 4
    // bytes of each element are the value.
    ub2 lens[2] = {4, 4};
    OCIBind* b = nullptr;
    ASSERT_EQ(OCIBindByName(ins, &b, errh, reinterpret_cast<const OraText*>(":V1"), 3, values, 22, SQLT_NUM, nullptr,
                            lens, nullptr, 0, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc, ins, errh, 2, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
    OCIStmt* sel = nullptr;
    // ORDER BY v puts -769 first, so the rows come back in the reverse of their bound order.
    ASSERT_EQ(exec("SELECT v, v FROM n ORDER BY v", &sel), OCI_SUCCESS);
    unsigned char num[2][22];
    ub2 numLen[2];
    unsigned char vnu[2][22];
    OCIDefine* d = nullptr;
    // The same column is defined twice: once as NUMBER with a returned length, and once as VARNUM,
    // whose first byte counts the NUMBER bytes that follow it.
    OCIDefineByPos(sel, &d, errh, 1, num, 22, SQLT_NUM, nullptr, numLen, nullptr, OCI_DEFAULT);
    OCIDefineByPos(sel, &d, errh, 2, vnu, 22, SQLT_VNU, nullptr, nullptr, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCIStmtFetch(sel, errh, 2, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(num[0]), numLen[0]), std::string("\x3D\x5E\x20\x66", 4));  // -769
    EXPECT_EQ(std::string(reinterpret_cast<char*>(num[1]), numLen[1]), std::string("\xC2\x02\x18\x2E", 4));
    // The VARNUM is five bytes: the count byte 4, then the same four bytes that the NUMBER define
    // returned for that row.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vnu[1]), 5), std::string("\x04\xC2\x02\x18\x2E", 5));
}

// A double fetched into a NUMBER define has the bytes of the shortest decimal that reads back as it, whatever
// road the client takes to that decimal: few decimal places, many digits, whole, tiny, huge, of either sign.
TEST_F(OciTest, DoublesIntoNumberDefinesKeepTheirShortestDecimal) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE d(id NUMBER(9), v BINARY_DOUBLE)"), OCI_SUCCESS);
    // Hand-picked values cover decimal rounding cases, the smallest subnormal, negative zero,
    // values on both sides of the 1e15 switch in the expected-text rule below, and very large and
    // very small magnitudes.
    std::vector<double> values = {0.1,     0.5,        -0.05,       1.25,          123.45,         -769.5,
                                  0.0001,  -0.0001,    4.35,        2.675,         0.015625,       0.30000000000000004,
                                  1 / 3.0, 1e-5,       5e-324,      1.0000000000000002, 99999999999.9999,
                                  -99999999999.9999,    99999999999.5, 1e11 + 0.5, 12345678.9012, -1e10 + 0.25,
                                  -2.5e-300,  7.0,         -0.0,          123456789012345.6,
                                  // about the largest whole numbers written as their digits, and far beyond them
                                  999999999999999.0, -999999999999999.0, 1e15, -1e15, 1e15 + 2, 4503599627370497.0,
                                  1e20, -1.5e125, 9.99e125, 1e-129};
    std::uint64_t x = 88172645463325252u;  // xorshift: money, measures and arbitrary doubles
    // The fixed seed makes every run add the same 3000 values. x % 2000000001 - 1000000000 spans
    // -1e9 to 1e9. Dividing by 100, 10000 or 7 in turn gives two-place amounts up to 1e7,
    // four-place amounts up to 1e5, and repeating fractions.
    for (int k = 0; k < 3000; ++k) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        long long cents = static_cast<long long>(x % 2000000001) - 1000000000;
        values.push_back(k % 3 == 0 ? static_cast<double>(cents) / 100 : k % 3 == 1 ? static_cast<double>(cents) / 10000
                                                                                     : static_cast<double>(cents) / 7.0);
    }
    // Each row's id is its index, so ORDER BY id returns the rows in the order of values.
    std::vector<int> ids(values.size());
    for (std::size_t k = 0; k < ids.size(); ++k) ids[k] = static_cast<int>(k);
    OCIStmt* ins = nullptr;
    alloc(&ins, OCI_HTYPE_STMT);
    const char* sql = "INSERT INTO d VALUES(:1, :2)";
    OCIStmtPrepare(ins, errh, reinterpret_cast<const OraText*>(sql), static_cast<ub4>(std::strlen(sql)), OCI_NTV_SYNTAX,
                   OCI_DEFAULT);
    OCIBind* b[2] = {};
    ASSERT_EQ(OCIBindByPos(ins, &b[0], errh, 1, ids.data(), 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                           OCI_DEFAULT), OCI_SUCCESS);
    // The doubles bind with an 8-byte stride as SQLT_FLT, and all rows go in one array execute.
    ASSERT_EQ(OCIBindByPos(ins, &b[1], errh, 2, values.data(), 8, SQLT_FLT, nullptr, nullptr, nullptr, 0, nullptr,
                           OCI_DEFAULT), OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc, ins, errh, static_cast<ub4>(values.size()), 0, nullptr, nullptr, OCI_DEFAULT),
              OCI_SUCCESS) << lastError().second;
    OCIStmt* sel = nullptr;
    ASSERT_EQ(exec("SELECT v, v, typeof(v) FROM d ORDER BY id", &sel), OCI_SUCCESS) << lastError().second;
    unsigned char num[22];
    ub2 numLen = 0;
    double back = 0;
    char kind[16];
    OCIDefine* d = nullptr;
    // One row per fetch into three single-element defines: the NUMBER bytes with their length, the
    // double read back, and the stored kind as text.
    OCIDefineByPos(sel, &d, errh, 1, num, 22, SQLT_NUM, nullptr, &numLen, nullptr, OCI_DEFAULT);
    OCIDefineByPos(sel, &d, errh, 2, &back, 8, SQLT_FLT, nullptr, nullptr, nullptr, OCI_DEFAULT);
    OCIDefineByPos(sel, &d, errh, 3, kind, sizeof kind, SQLT_STR, nullptr, nullptr, nullptr, OCI_DEFAULT);
    for (double want : values) {
        ASSERT_EQ(OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
        EXPECT_STREQ(kind, "real") << want;  // stored as the double it is, so the fetch converts it
        char text[40];
        // Expected decimal text: a whole value below 1e15 in magnitude is printed with %.0f, so
        // 7.0 gives "7". Any other value takes std::to_chars' shortest form that reads back as the
        // same double, so 0.1 gives "0.1" and 1e20 gives "1e+20". encodeNumber then turns that
        // text into the bytes the fetch must match.
        char* end = std::floor(want) == want && std::fabs(want) < 1e15
                        ? text + std::snprintf(text, sizeof text, "%.0f", want)
                        : std::to_chars(text, text + sizeof text, want).ptr;
        std::string bytes;
        ASSERT_TRUE(dbserver::oracle::encodeNumber(std::string_view(text, static_cast<std::size_t>(end - text)), bytes));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(num), numLen), bytes) << std::string(text, end);
        // The value fetched as SQLT_FLT must equal the bound double exactly, not merely closely.
        EXPECT_EQ(back, want);
    }
    // After the last value, the next fetch finds no row.
    EXPECT_EQ(OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_NO_DATA);
}

// Whole numbers of every magnitude and sign (trailing zeros, the limits of 64 bits, NULL among them) come into a
// NUMBER define, in a row set and one row at a time, as exactly the bytes of their decimal text.
TEST_F(OciTest, WholeNumbersIntoNumberDefinesAreTheBytesOfTheirText) {
    // Values from every digit count, with trailing zero digits, by the thousand.
    std::vector<std::int64_t> wholes = {0, 1, -1, 99, 100, -100, 10000, 4294967295LL, 4294967296LL, -4294967296LL,
                                        999999999999999999LL, 1000000000000000000LL, -1000000000000000000LL,
                                        INT64_MAX, INT64_MIN, INT64_MIN + 1, 1200, -1230, 7369};
    // A fixed seed makes the 4000 generated values the same on every run.
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (int k = 0; k < 4000; ++k) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::int64_t v = static_cast<std::int64_t>(x >> (x % 64));  // every magnitude
        // Up to six factors of ten are applied while v stays within a tenth of the int64 range, so
        // the multiplication never overflows. For example, 37 with x % 7 == 3 becomes 37000.
        for (int zeros = static_cast<int>(x % 7); zeros > 0 && v > INT64_MIN / 10 && v < INT64_MAX / 10; --zeros)
            v *= 10;
        // Odd k negates, so the signs alternate.
        wholes.push_back(k % 2 ? -v : v);
    }
    // The encoder alone over far more values: a fetch writes these bytes.
    for (std::int64_t v : wholes) {
        // Besides v itself, v / 7 gives unrelated digits, and v / 100 * 100 + 1 keeps the leading
        // digits with a final 01: 1234 gives 1201, and -1234 gives -1199 because the division
        // truncates toward zero.
        for (std::int64_t near : {v, v / 7, v / 100 * 100 + 1}) {
            std::string fast, general;
            // encodeInteger's bytes must match encodeNumber's bytes for the decimal text of every
            // value, so the integer path and the general path agree.
            dbserver::oracle::encodeInteger(near, fast);
            ASSERT_TRUE(dbserver::oracle::encodeNumber(std::to_string(near), general)) << near;
            ASSERT_EQ(fast, general) << near;
        }
    }
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE i(id NUMBER(9), v NUMBER)"), OCI_SUCCESS);
    OCIStmt* ins = nullptr;
    alloc(&ins, OCI_HTYPE_STMT);
    const char* sql = "INSERT INTO i VALUES(:1, :2)";
    OCIStmtPrepare(ins, errh, reinterpret_cast<const OraText*>(sql), static_cast<ub4>(std::strlen(sql)), OCI_NTV_SYNTAX,
                   OCI_DEFAULT);
    std::vector<int> ids(wholes.size());
    std::vector<sb2> nulls(wholes.size(), 0);
    // Every 97th row, starting at index 5, gets indicator -1 and is inserted as NULL.
    for (std::size_t k = 0; k < ids.size(); ++k) ids[k] = static_cast<int>(k), nulls[k] = k % 97 == 5 ? -1 : 0;
    OCIBind* b[2] = {};
    ASSERT_EQ(OCIBindByPos(ins, &b[0], errh, 1, ids.data(), 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                           OCI_DEFAULT), OCI_SUCCESS);
    // The int64 values bind with size 8 under SQLT_INT, next to the 4-byte ids.
    ASSERT_EQ(OCIBindByPos(ins, &b[1], errh, 2, wholes.data(), 8, SQLT_INT, nulls.data(), nullptr, nullptr, 0, nullptr,
                           OCI_DEFAULT), OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc, ins, errh, static_cast<ub4>(wholes.size()), 0, nullptr, nullptr, OCI_DEFAULT),
              OCI_SUCCESS) << lastError().second;
    // The column as the server keeps it (exact decimal text) and as the engine's own integer.
    constexpr std::size_t kKind = 16;
    // The same checks run at one row per fetch and at 64 rows per fetch. With 4019 values, the
    // 64-row pass makes 62 full fetches and a last one of 51 rows, which returns OCI_NO_DATA.
    for (ub4 rowsPerFetch : {1u, 64u}) {
        SCOPED_TRACE(std::to_string(rowsPerFetch) + " rows per fetch");
        OCIStmt* sel = nullptr;
        ASSERT_EQ(exec("SELECT v, CAST(v AS INTEGER), typeof(CAST(v AS INTEGER)) FROM i ORDER BY id", &sel), OCI_SUCCESS)
            << lastError().second;
        // Each column's buffers hold rowsPerFetch elements of 22 bytes, so row r of a fetch lies
        // at offset 22 * r.
        std::vector<unsigned char> num[2] = {std::vector<unsigned char>(22 * rowsPerFetch),
                                             std::vector<unsigned char>(22 * rowsPerFetch)};
        std::vector<ub2> lens[2] = {std::vector<ub2>(rowsPerFetch), std::vector<ub2>(rowsPerFetch)};
        std::vector<sb2> inds[2] = {std::vector<sb2>(rowsPerFetch), std::vector<sb2>(rowsPerFetch)};
        std::vector<char> kinds(kKind * rowsPerFetch);
        OCIDefine* d = nullptr;
        // Columns 1 and 2 get NUMBER defines with indicators and lengths. Column 3, defined next,
        // gets the kind as text.
        for (ub4 c = 0; c < 2; ++c)
            OCIDefineByPos(sel, &d, errh, c + 1, num[c].data(), 22, SQLT_NUM, inds[c].data(), lens[c].data(), nullptr,
                           OCI_DEFAULT);
        OCIDefineByPos(sel, &d, errh, 3, kinds.data(), kKind, SQLT_STR, nullptr, nullptr, nullptr, OCI_DEFAULT);
        for (std::size_t row = 0; row < wholes.size(); row += rowsPerFetch) {
            sword rc = OCIStmtFetch(sel, errh, rowsPerFetch, OCI_FETCH_NEXT, OCI_DEFAULT);
            // got is how many rows this fetch should return. Only a short final batch, where fewer
            // rows remain than were asked for, returns OCI_NO_DATA.
            std::size_t got = std::min<std::size_t>(rowsPerFetch, wholes.size() - row);
            ASSERT_EQ(rc, got == rowsPerFetch ? OCI_SUCCESS : OCI_NO_DATA) << lastError().second;
            for (std::size_t r = 0; r < got; ++r) {
                std::int64_t want = wholes[row + r];
                std::string bytes;
                ASSERT_TRUE(dbserver::oracle::encodeNumber(std::to_string(want), bytes));
                for (int c = 0; c < 2; ++c) {
                    // For NULL rows only the indicator is checked, in both columns. The buffer
                    // contents are left unchecked.
                    if (nulls[row + r]) {
                        EXPECT_EQ(inds[c][r], -1) << row + r;
                        continue;
                    }
                    EXPECT_EQ(inds[c][r], 0);
                    EXPECT_EQ(std::string(reinterpret_cast<char*>(&num[c][22 * r]), lens[c][r]), bytes)
                        << want << (c ? " as an integer" : " as text");
                }
                // The kind check is skipped for NULL rows.
                if (!nulls[row + r]) {
                    EXPECT_STREQ(&kinds[kKind * r], "integer");
                }
            }
        }
    }
}

// Whole numbers and decimals of few places come into NUMBER and VARNUM defines of every size as the bytes of
// their text: in full where the define has room for them (and VARNUM's count), cut with ORA-01406 where not.
TEST_F(OciTest, WholeNumbersIntoNumberDefinesOfEverySize) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE w(id NUMBER(9), v NUMBER)"), OCI_SUCCESS);
    // Integers, including the most negative int64 plus one, and decimals of few places, one per
    // row with id k.
    const char* texts[] = {"7", "-769", "123456789012", "-9223372036854775807", "100", "2.5", "-0.05", "1234567.25",
                           "99999999999.9999", "0"};
    for (int k = 0; k < 10; ++k)
        ASSERT_EQ(exec("INSERT INTO w VALUES(" + std::to_string(k) + ", " + texts[k] + ")"), OCI_SUCCESS)
            << lastError().second;
    // Each pairing of a NUMBER or VARNUM define with a size of 22, 13, 12 or 4 bytes re-runs the
    // query from its first row.
    for (ub2 type : {SQLT_NUM, SQLT_VNU}) {
        for (sb4 size : {22, 13, 12, 4}) {
            OCIStmt* sel = nullptr;
            ASSERT_EQ(exec("SELECT v FROM w ORDER BY id", &sel), OCI_SUCCESS) << lastError().second;
            unsigned char buf[22];
            ub2 len = 0;
            OCIDefine* d = nullptr;
            OCIDefineByPos(sel, &d, errh, 1, buf, size, type, nullptr, &len, nullptr, OCI_DEFAULT);
            for (const char* text : texts) {
                SCOPED_TRACE(std::string(text) + (type == SQLT_VNU ? " as VARNUM in " : " as NUMBER in ") +
                             std::to_string(size) + " bytes");
                std::string want;
                // The expected bytes come from encodeNumber. For VARNUM a count byte equal to
                // their length goes in front, so a value whose NUMBER bytes take 12 bytes fits a
                // 12-byte NUMBER define but needs 13 as VARNUM.
                ASSERT_TRUE(dbserver::oracle::encodeNumber(text, want));
                if (type == SQLT_VNU) want.insert(want.begin(), static_cast<char>(want.size()));
                // Filling the buffer with 0xA5 before each fetch lets the check after it see
                // whether any byte past the value was written.
                std::memset(buf, 0xA5, sizeof buf);
                sword rc = OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
                // The value fits when its full encoding, count byte included, is no longer than
                // the define. Otherwise the fetch succeeds with info and code 1406.
                if (want.size() <= static_cast<std::size_t>(size)) {
                    ASSERT_EQ(rc, OCI_SUCCESS) << lastError().second;
                    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), want);
                    EXPECT_EQ(buf[want.size()], 0xA5);  // nothing written beyond the value
                } else {
                    ASSERT_EQ(rc, OCI_SUCCESS_WITH_INFO);
                    EXPECT_EQ(lastError().first, 1406);
                }
            }
            // The ten rows were read one by one, so the eleventh fetch finds nothing.
            EXPECT_EQ(OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_NO_DATA);
        }
    }
}

// NUMBER bytes bound in an array reach the server as the general reading of them says: a whole number within
// 64 bits as that integer, any other as the decimal text ora::decodeNumber spells, NULL as NULL; bytes that are
// no NUMBER stop the array at their row with ORA-01722. Edge values of every kind, both as NUMBER and as VARNUM,
// with NULL first, between and last.
TEST_F(OciTest, BoundNumbersReachTheServerAsTheirGeneralReading) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    // BLOB: a column of no affinity keeps the kind of what is bound, so the kind shows as well as the value.
    ASSERT_EQ(exec("CREATE TABLE bn(id NUMBER(9), v BLOB)"), OCI_SUCCESS);
    std::vector<std::string> cases;  // NUMBER bytes; "null" for a NULL row
    // Texts from zero to the ends of the NUMBER range, around the int64 limits, and beyond 38
    // digits. Each is encoded once and bound as bytes.
    for (const char* text : {"0", "1", "-1", "99", "100", "-100", "123.45", "-123.45", "0.5", "-0.5", "0.01", "1.25",
                             "14285.7142857143", "1e-130", "-1e-130", "9.99e125", "-9.99e125", "1e20", "-1e20",
                             "999999999999999999", "-999999999999999999", "1000000000000000000",
                             "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                             "-9223372036854775809", "99999999999999999999", "12345678901234567890123456789012345678.9",
                             "-0.0000000000000000000000000000000000001234567890123456789012345678901234567890",
                             "1234567890123456789012345678901234567890"}) {
        std::string bytes;
        ASSERT_TRUE(dbserver::oracle::encodeNumber(text, bytes)) << text;
        cases.push_back(bytes);
    }
    // Bytes no encoder writes but a reader takes: zero digits after the last, before the first, a negative zero,
    // a negative number without its closing 102, and the longest a NUMBER may be.
    cases.push_back("\xC1\x02\x01\x01");
    cases.push_back("\xC2\x01\x02");
    cases.push_back("\x3E\x65\x66");
    cases.push_back("\x3D\x5E\x20");
    cases.push_back(std::string("\xC1") + std::string(20, '\x63') + "\x02");
    // And any well-formed bytes: every exponent, sign and length, zero digits anywhere.
    std::uint64_t x = 88172645463325252u;
    // next advances the xorshift state and returns it. The fixed seed repeats the same 2000 cases
    // on every run.
    auto next = [&x] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
    for (int k = 0; k < 2000; ++k) {
        // Any exponent byte is allowed. Bytes below 0x80 mark a negative number, which changes how
        // the digit bytes are written.
        auto exponent = static_cast<unsigned char>(next() % 256);
        bool negative = exponent < 0x80;
        std::string bytes(1, static_cast<char>(exponent));
        // One to twenty digit bytes follow. Each pair is 0 about a quarter of the time and
        // otherwise 0 to 99, written as pair + 1 when positive and 101 - pair when negative: pair
        // 42 gives byte 43 or byte 59.
        for (std::size_t n = 1 + next() % 20; n > 0; --n) {
            int pair = next() % 4 == 0 ? 0 : static_cast<int>(next() % 100);
            bytes += static_cast<char>(negative ? 101 - pair : pair + 1);
        }
        // About half of the negatives get the closing byte 0x66; the rest go without it.
        if (negative && next() % 2) bytes += '\x66';
        cases.push_back(bytes);
    }
    // The string "null" marks rows bound with indicator -1. They are placed first, in the middle
    // and last.
    cases.insert(cases.begin(), "null");
    cases.insert(cases.begin() + static_cast<long>(cases.size() / 2), "null");
    cases.push_back("null");
    for (ub2 type : {SQLT_NUM, SQLT_VNU}) {
        SCOPED_TRACE(type == SQLT_NUM ? "NUMBER" : "VARNUM");
        ASSERT_EQ(exec("DELETE FROM bn"), OCI_SUCCESS);
        std::vector<int> ids(cases.size());
        // The longest case is 22 bytes: one exponent byte, twenty digits and a closing byte.
        // VARNUM's count byte makes 23.
        std::vector<std::array<unsigned char, 23>> values(cases.size());
        std::vector<sb2> ind(cases.size());
        std::vector<ub2> lens(cases.size());
        for (std::size_t k = 0; k < cases.size(); ++k) {
            ids[k] = static_cast<int>(k);
            ind[k] = cases[k] == "null" ? -1 : 0;
            values[k].fill(0xA5);  // what lies beyond the value is never read
            if (ind[k]) continue;
            unsigned char* at = values[k].data();
            // For VARNUM the element starts with the byte count, and the bound length includes
            // that byte.
            if (type == SQLT_VNU) *at++ = static_cast<unsigned char>(cases[k].size());
            std::memcpy(at, cases[k].data(), cases[k].size());
            lens[k] = static_cast<ub2>(cases[k].size() + (type == SQLT_VNU ? 1 : 0));
        }
        OCIStmt* ins = nullptr;
        alloc(&ins, OCI_HTYPE_STMT);
        const char* sql = "INSERT INTO bn VALUES(:1, :2)";
        OCIStmtPrepare(ins, errh, reinterpret_cast<const OraText*>(sql), static_cast<ub4>(std::strlen(sql)),
                       OCI_NTV_SYNTAX, OCI_DEFAULT);
        OCIBind* b[2] = {};
        ASSERT_EQ(OCIBindByPos(ins, &b[0], errh, 1, ids.data(), 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                               OCI_DEFAULT), OCI_SUCCESS);
        ASSERT_EQ(OCIBindByPos(ins, &b[1], errh, 2, values.data(), 23, type, ind.data(), lens.data(), nullptr, 0,
                               nullptr, OCI_DEFAULT), OCI_SUCCESS);
        ASSERT_EQ(OCIStmtExecute(svc, ins, errh, static_cast<ub4>(cases.size()), 0, nullptr, nullptr, OCI_DEFAULT),
                  OCI_SUCCESS) << lastError().second;
        OCIStmt* sel = nullptr;
        // Rows come back in bound order by id, so cases can be walked alongside the fetch.
        ASSERT_EQ(exec("SELECT typeof(v), v FROM bn ORDER BY id", &sel), OCI_SUCCESS)
            << lastError().second;
        char kind[16], text[400];
        sb2 textInd = 0;
        OCIDefine* d = nullptr;
        OCIDefineByPos(sel, &d, errh, 1, kind, sizeof kind, SQLT_STR, nullptr, nullptr, nullptr, OCI_DEFAULT);
        OCIDefineByPos(sel, &d, errh, 2, text, sizeof text, SQLT_STR, &textInd, nullptr, nullptr, OCI_DEFAULT);
        for (const std::string& bytes : cases) {
            ASSERT_EQ(OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
            if (bytes == "null") {
                EXPECT_STREQ(kind, "null");
                EXPECT_EQ(textInd, -1);
                continue;
            }
            std::string want;
            // The expected text is decodeNumber's reading of the same bytes.
            ASSERT_TRUE(dbserver::oracle::decodeNumber(bytes, want));
            std::int64_t whole = 0;
            // A reading that parses in full as an int64 must arrive as an integer, and anything
            // else as text. "9223372036854775808" overflows and "123.45" stops at the dot, so both
            // are text, while "-9223372036854775808" is an integer.
            auto [end, ec] = std::from_chars(want.data(), want.data() + want.size(), whole);
            bool integer = ec == std::errc() && end == want.data() + want.size();
            SCOPED_TRACE(want);
            EXPECT_STREQ(kind, integer ? "integer" : "text");
            EXPECT_EQ(textInd, 0);
            EXPECT_EQ(std::string(text), want);
        }
        EXPECT_EQ(OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_NO_DATA);
    }
    // Bytes that are no NUMBER: too short, a digit byte out of range either way, a negative of nothing, none.
    for (std::string bad : {std::string("\xC1"), std::string("\xC1\x00", 2), std::string("\xC1\x65"),
                            std::string("\x3E\x66"), std::string("\x3E\x00\x66", 3), std::string()}) {
        SCOPED_TRACE(testing::PrintToString(bad));
        ASSERT_EQ(exec("DELETE FROM bn"), OCI_SUCCESS);
        int ids[3] = {1, 2, 3};
        // Rows 0 and 2 hold well-formed NUMBER bytes on either side of the bad row 1, so the stop
        // must land exactly on row 1.
        unsigned char values[3][22] = {{0xC1, 0x02}, {}, {0xC1, 0x03}};
        std::memcpy(values[1], bad.data(), bad.size());
        ub2 lens[3] = {2, static_cast<ub2>(bad.size()), 2};
        OCIStmt* ins = nullptr;
        alloc(&ins, OCI_HTYPE_STMT);
        const char* sql = "INSERT INTO bn VALUES(:1, :2)";
        OCIStmtPrepare(ins, errh, reinterpret_cast<const OraText*>(sql), static_cast<ub4>(std::strlen(sql)),
                       OCI_NTV_SYNTAX, OCI_DEFAULT);
        OCIBind* b[2] = {};
        OCIBindByPos(ins, &b[0], errh, 1, ids, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
        OCIBindByPos(ins, &b[1], errh, 2, values, 22, SQLT_NUM, nullptr, lens, nullptr, 0, nullptr, OCI_DEFAULT);
        ASSERT_EQ(OCIStmtExecute(svc, ins, errh, 3, 0, nullptr, nullptr, OCI_DEFAULT), OCI_ERROR);
        EXPECT_EQ(lastError().first, 1722);
        ub4 failed = 99, rows = 99;
        OCIAttrGet(errh, OCI_HTYPE_ERROR, &failed, nullptr, OCI_ATTR_DML_ROW_OFFSET, errh);
        OCIAttrGet(ins, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, errh);
        // The bad row is at offset 1, and only row 0 went in before it; row 2 is not counted.
        EXPECT_EQ(failed, 1u);
        EXPECT_EQ(rows, 1u);
    }
}

// An array execute reads each row of a character or NUMBER bind as a query's bind reads its one row: the same
// kind and bytes reach the server, for NULL (by indicator, by '' and by an empty length), a length past the
// element (cut to it), no length array (the whole element), bytes of every value and the longest element.
TEST_F(OciTest, ArrayRowsOfABindReadAsAQueryReadsItsRow) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE ar(id NUMBER(9), v BLOB)"), OCI_SUCCESS);
    // every holds each of the 256 byte values once, so one row carries every possible byte.
    std::string every;
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    // One bound element: its bytes, its indicator and its bound length.
    struct Row {
        std::string bytes;
        sb2 ind;
        int len;  // -1: as long as the bytes
    };
    std::string n123, nDecimal, nLong;
    ASSERT_TRUE(dbserver::oracle::encodeNumber("123", n123));
    ASSERT_TRUE(dbserver::oracle::encodeNumber("-14285.7142857143", nDecimal));
    ASSERT_TRUE(dbserver::oracle::encodeNumber("12345678901234567890123456789012345678.9", nLong));
    // The char rows are: NULL by indicator, plain text, '' with length 0, text with indicator -1,
    // a 9000-byte length past the element, every byte value, 4000 bytes, two spaces, and NULL
    // again last.
    const Row charRows[] = {{"", -1, 0},  {"abc", 0, -1}, {"", 0, 0},      {"abc", -1, -1}, {"x y", 0, 9000},
                            {every, 0, -1}, {std::string(4000, 'q'), 0, -1}, {"  ", 0, -1}, {"", -1, 0}};
    // The number rows add a one-byte value and a length of 40. The VARNUM rows below have the same
    // shape, except that one has a length of 1, which covers only the element's first byte.
    const Row numberRows[] = {{"", -1, 0}, {n123, 0, -1}, {nDecimal, 0, -1}, {nLong, 0, -1}, {n123, -1, -1},
                              {std::string("\x80", 1), 0, -1}, {n123, 0, 40}, {"", -1, 0}};
    // A VARNUM element is the NUMBER bytes preceded by one count byte.
    auto varnum = [](const std::string& bytes) { return static_cast<char>(bytes.size()) + bytes; };
    const Row varnumRows[] = {{"", -1, 0},          {varnum(n123), 0, -1}, {varnum(nDecimal), 0, -1},
                              {varnum(nLong), 0, 1}, {varnum(n123), -1, -1}, {varnum(std::string("\x80", 1)), 0, -1},
                              {"", -1, 0}};
    struct Case {
        ub2 type;
        const Row* rows;
        std::size_t count;
        bool lengths;
    };
    // The char rows run as SQLT_CHR, SQLT_AFC and SQLT_LNG with lengths, and as SQLT_CHR without a
    // length array.
    for (Case c : {Case{SQLT_CHR, charRows, std::size(charRows), true}, Case{SQLT_AFC, charRows, std::size(charRows), true},
                   Case{SQLT_LNG, charRows, std::size(charRows), true}, Case{SQLT_CHR, charRows, std::size(charRows), false},
                   Case{SQLT_NUM, numberRows, std::size(numberRows), true},
                   Case{SQLT_VNU, varnumRows, std::size(varnumRows), true}}) {
        SCOPED_TRACE("type " + std::to_string(c.type) + (c.lengths ? " with lengths" : " without lengths"));
        std::size_t size = 0;
        // The element size is the longest row's byte count, 4000 for the char rows. Every element
        // is that wide, and shorter rows leave 0x5A filler after their bytes.
        for (std::size_t k = 0; k < c.count; ++k) size = std::max(size, c.rows[k].bytes.size());
        std::vector<char> values(size * c.count, '\x5A');  // without lengths the whole element is read
        std::vector<sb2> ind(c.count);
        std::vector<ub2> lens(c.count);
        std::vector<int> ids(c.count);
        for (std::size_t k = 0; k < c.count; ++k) {
            const Row& r = c.rows[k];
            std::memcpy(values.data() + k * size, r.bytes.data(), r.bytes.size());
            ind[k] = r.ind;
            // A len of -1 becomes the size of the row's own bytes, while 9000 and 40 are bound as
            // given.
            lens[k] = static_cast<ub2>(r.len < 0 ? r.bytes.size() : static_cast<std::size_t>(r.len));
            ids[k] = static_cast<int>(k);
        }
        // Without lengths a null array is bound and each element is read whole, filler included.
        // The '' row with indicator 0 is therefore not NULL in that case.
        ub2* lengths = c.lengths ? lens.data() : nullptr;
        ASSERT_EQ(exec("DELETE FROM ar"), OCI_SUCCESS);
        OCIStmt* ins = nullptr;
        alloc(&ins, OCI_HTYPE_STMT);
        const char* sql = "INSERT INTO ar VALUES(:1, :2)";
        OCIStmtPrepare(ins, errh, reinterpret_cast<const OraText*>(sql), static_cast<ub4>(std::strlen(sql)),
                       OCI_NTV_SYNTAX, OCI_DEFAULT);
        OCIBind* b[2] = {};
        OCIBindByPos(ins, &b[0], errh, 1, ids.data(), 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
        OCIBindByPos(ins, &b[1], errh, 2, values.data(), static_cast<sb4>(size), c.type, ind.data(), lengths, nullptr,
                     0, nullptr, OCI_DEFAULT);
        ASSERT_EQ(OCIStmtExecute(svc, ins, errh, static_cast<ub4>(c.count), 0, nullptr, nullptr, OCI_DEFAULT),
                  OCI_SUCCESS) << lastError().second;
        // What the array stored, and what a query's bind of the same row gives, each as its kind and bytes.
        std::vector<char> text(8192);
        char kind[16];
        ub2 textLen = 0;
        sb2 textInd = 0;
        // fetchOne defines the kind and the value, fetches one row and returns both. When the
        // indicator is -1, "(null)" takes the value's place, so the two sides compare as pairs.
        auto fetchOne = [&](OCIStmt* sel) {
            OCIDefine* d = nullptr;
            OCIDefineByPos(sel, &d, errh, 1, kind, sizeof kind, SQLT_STR, nullptr, nullptr, nullptr, OCI_DEFAULT);
            OCIDefineByPos(sel, &d, errh, 2, text.data(), static_cast<sb4>(text.size()), SQLT_CHR, &textInd, &textLen,
                           nullptr, OCI_DEFAULT);
            EXPECT_EQ(OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
            return std::make_pair(std::string(kind), textInd == -1 ? std::string("(null)")
                                                                    : std::string(text.data(), textLen));
        };
        for (std::size_t k = 0; k < c.count; ++k) {
            SCOPED_TRACE("row " + std::to_string(k));
            OCIStmt* stored = nullptr;
            // Reads back by id what the array execute stored for row k.
            ASSERT_EQ(exec("SELECT typeof(v), v FROM ar WHERE id = " + std::to_string(k), &stored), OCI_SUCCESS)
                << lastError().second;
            auto fromArray = fetchOne(stored);
            OCIStmt* sel = nullptr;
            alloc(&sel, OCI_HTYPE_STMT);
            // The same element, indicator and length are bound to a one-row query. Its placeholder
            // appears twice, so the kind and the value both come from the one bind.
            const char* query = "SELECT typeof(:1), :1 FROM dual";
            OCIStmtPrepare(sel, errh, reinterpret_cast<const OraText*>(query), static_cast<ub4>(std::strlen(query)),
                           OCI_NTV_SYNTAX, OCI_DEFAULT);
            OCIBind* qb = nullptr;
            OCIBindByPos(sel, &qb, errh, 1, values.data() + k * size, static_cast<sb4>(size), c.type, &ind[k],
                         lengths ? &lengths[k] : nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
            ASSERT_EQ(OCIStmtExecute(svc, sel, errh, 0, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
                << lastError().second;
            auto fromQuery = fetchOne(sel);
            // Both paths must agree on the kind and the bytes.
            EXPECT_EQ(fromArray, fromQuery);
            const Row& r = c.rows[k];
            // A row is NULL exactly when its indicator is -1 or a length array gives 0 for it.
            if (r.ind == -1 || (c.lengths && lens[k] == 0)) EXPECT_EQ(fromArray.first, "null");
            else EXPECT_NE(fromArray.first, "null");
            OCIHandleFree(sel, OCI_HTYPE_STMT);
            OCIHandleFree(stored, OCI_HTYPE_STMT);
        }
    }
}

// A decimal the server keeps as text (a NUMBER with a scale) comes into a NUMBER define as its exact bytes; text
// that is no number fails the fetch with ORA-01722.
TEST_F(OciTest, DecimalTextIntoNumberDefines) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    // v NUMBER(38,10) holds the decimals, and t holds 'x' in every row for the failing read at the
    // end.
    ASSERT_EQ(exec("CREATE TABLE m(id NUMBER(9), v NUMBER(38,10), t VARCHAR2(20))"), OCI_SUCCESS);
    const char* decimals[] = {"-12.5", "0.0000000001", "1234567890123456789012345678.0123456789", "0", "-0.3"};
    for (int k = 0; k < 5; ++k)
        ASSERT_EQ(exec("INSERT INTO m VALUES(" + std::to_string(k) + ", " + decimals[k] + ", 'x')"), OCI_SUCCESS)
            << lastError().second;
    OCIStmt* sel = nullptr;
    ASSERT_EQ(exec("SELECT v FROM m ORDER BY id", &sel), OCI_SUCCESS) << lastError().second;
    unsigned char num[22];
    ub2 numLen = 0;
    OCIDefine* d = nullptr;
    OCIDefineByPos(sel, &d, errh, 1, num, 22, SQLT_NUM, nullptr, &numLen, nullptr, OCI_DEFAULT);
    // Each stored decimal must come back as exactly encodeNumber's bytes for its literal text.
    for (const char* want : decimals) {
        ASSERT_EQ(OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
        std::string bytes;
        ASSERT_TRUE(dbserver::oracle::encodeNumber(want, bytes));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(num), numLen), bytes) << want;
    }
    // Reuses sel for a VARCHAR2 column defined as NUMBER. The fetch fails, not the execute.
    ASSERT_EQ(exec("SELECT t FROM m", &sel), OCI_SUCCESS) << lastError().second;
    OCIDefineByPos(sel, &d, errh, 1, num, 22, SQLT_NUM, nullptr, &numLen, nullptr, OCI_DEFAULT);
    EXPECT_EQ(OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_ERROR);
    EXPECT_EQ(lastError().first, 1722);
}

TEST_F(OciTest, DescribeTablesViewsAndSynonyms) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE doc(id NUMBER(6) PRIMARY KEY, body CLOB, pic BLOB, title VARCHAR2(80))"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE VIEW titles AS SELECT title FROM doc"), OCI_SUCCESS);
    ASSERT_EQ(OCITransCommit(svc, errh, OCI_DEFAULT), OCI_SUCCESS);
    dbserver::ServerError e;
    using V = dbserver::Value;
    // This dictionary row, written directly into the server, is what makes DOCS resolve to SCOTT's
    // table doc below.
    ASSERT_TRUE(server->addDictionaryRow("synonyms", {V::ofText("PUBLIC"), V::ofText("DOCS"), V::ofText("SCOTT"),
                                                      V::ofText("DOC"), V::ofNull()}, e));
    OCIDescribe* dsc = nullptr;
    alloc(&dsc, OCI_HTYPE_DESCRIBE);
    struct Case { const char* name; ub1 ptype; ub2 columns; };
    // The table by lower-case name, by owner-qualified name and through DOCS, then the view.
    // OCI_PTYPE_UNK accepts whatever kind the name turns out to be, and the ptype read back says
    // which kind it was.
    for (Case c : {Case{"doc", OCI_PTYPE_TABLE, 4}, Case{"SCOTT.DOC", OCI_PTYPE_TABLE, 4}, Case{"DOCS", OCI_PTYPE_TABLE, 4},
                   Case{"titles", OCI_PTYPE_VIEW, 1}}) {
        ASSERT_EQ(OCIDescribeAny(svc, errh, const_cast<char*>(c.name), static_cast<ub4>(std::strlen(c.name)),
                                 OCI_OTYPE_NAME, 1, OCI_PTYPE_UNK, dsc), OCI_SUCCESS) << c.name << lastError().second;
        OCIParam* object = nullptr;
        // The described object comes back from the describe handle as a parameter. Its column list
        // is itself a parameter, indexed from 1.
        ASSERT_EQ(OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &object, nullptr, OCI_ATTR_PARAM, errh), OCI_SUCCESS);
        ub1 ptype = 0;
        ub2 count = 0;
        OCIParam* list = nullptr;
        OCIAttrGet(object, OCI_DTYPE_PARAM, &ptype, nullptr, OCI_ATTR_PTYPE, errh);
        OCIAttrGet(object, OCI_DTYPE_PARAM, &count, nullptr, OCI_ATTR_NUM_COLS, errh);
        OCIAttrGet(object, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_COLUMNS, errh);
        EXPECT_EQ(ptype, c.ptype) << c.name;
        EXPECT_EQ(count, c.columns) << c.name;
        // Column types are checked only for the table cases; the view case stops after its count.
        if (c.columns != 4) continue;
        // NUMBER, CLOB, BLOB and VARCHAR2 describe as these types, in declared order.
        const ub2 types[] = {SQLT_NUM, SQLT_CLOB, SQLT_BLOB, SQLT_CHR};
        for (ub4 i = 1; i <= 4; ++i) {
            OCIParam* col = nullptr;
            ASSERT_EQ(OCIParamGet(list, OCI_DTYPE_PARAM, errh, reinterpret_cast<dvoid**>(&col), i), OCI_SUCCESS);
            ub2 type = 0;
            OCIAttrGet(col, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, errh);
            EXPECT_EQ(type, types[i - 1]) << i;
        }
        dvoid* past = nullptr;
        // Position 5 is past the four columns and is refused.
        EXPECT_EQ(OCIParamGet(list, OCI_DTYPE_PARAM, errh, &past, 5), OCI_ERROR);
    }
    // An unknown name, the table under an owner that lacks it, and an unknown routine all fail
    // with 4043.
    for (const char* missing : {"NOSUCH", "HR.DOC", "MYPROC"}) {
        EXPECT_EQ(OCIDescribeAny(svc, errh, const_cast<char*>(missing), static_cast<ub4>(std::strlen(missing)),
                                 OCI_OTYPE_NAME, 1, OCI_PTYPE_UNK, dsc), OCI_ERROR);
        EXPECT_EQ(lastError().first, 4043);
    }
    // Asking for DOC as a procedure also fails, even though a table of that name exists. The
    // message names the object in upper case.
    EXPECT_EQ(OCIDescribeAny(svc, errh, const_cast<char*>("DOC"), 3, OCI_OTYPE_NAME, 1, OCI_PTYPE_PROC, dsc), OCI_ERROR);
    EXPECT_EQ(lastError().second, "ORA-04043: object DOC does not exist");
}

TEST_F(OciTest, LargeObjectsThroughLocators) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE doc(id NUMBER PRIMARY KEY, body CLOB, pic BLOB)"), OCI_SUCCESS);
    // Row 1 gets empty LOBs; row 2 gets a CLOB holding 'two' and a NULL BLOB.
    ASSERT_EQ(exec("INSERT INTO doc VALUES(1, EMPTY_CLOB(), EMPTY_BLOB())"), OCI_SUCCESS);
    ASSERT_EQ(exec("INSERT INTO doc VALUES(2, 'two', NULL)"), OCI_SUCCESS);
    OCILobLocator* body[2] = {};
    OCILobLocator* pic[2] = {};
    // One CLOB and one BLOB locator per row, because the fetch fills two rows at once.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(OCIDescriptorAlloc(env, reinterpret_cast<dvoid**>(&body[i]), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
        ASSERT_EQ(OCIDescriptorAlloc(env, reinterpret_cast<dvoid**>(&pic[i]), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
    }
    OCIStmt* sel = nullptr;
    ASSERT_EQ(exec("SELECT body, pic FROM doc ORDER BY id", &sel), OCI_SUCCESS) << lastError().second;
    ub4 cols = 0;
    OCIAttrGet(sel, OCI_HTYPE_STMT, &cols, nullptr, OCI_ATTR_PARAM_COUNT, errh);
    EXPECT_EQ(cols, 2u);  // the row id the server adds for writing back stays hidden
    sb2 bodyInd[2], picInd[2];
    OCIDefine* d = nullptr;
    // The define buffers are arrays of locator pointers, so each element is the size of one
    // pointer.
    OCIDefineByPos(sel, &d, errh, 1, body, sizeof(OCILobLocator*), SQLT_CLOB, bodyInd, nullptr, nullptr, OCI_DEFAULT);
    OCIDefineByPos(sel, &d, errh, 2, pic, sizeof(OCILobLocator*), SQLT_BLOB, picInd, nullptr, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCIStmtFetch(sel, errh, 2, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
    EXPECT_EQ(picInd[1], -1);
    ub4 len = 99;
    // The empty CLOB fetched from row 1 has length 0.
    ASSERT_EQ(OCILobGetLength(svc, errh, body[0], &len), OCI_SUCCESS);
    EXPECT_EQ(len, 0u);
    char text[] = "hello world";
    ub4 amt = 11;
    // Offsets are 1-based. Eleven bytes at offset 1 write "hello world", then one byte at offset 7
    // replaces the 'w', giving "hello World".
    ASSERT_EQ(OCILobWrite(svc, errh, body[0], &amt, 1, text, 11, OCI_ONE_PIECE, nullptr, nullptr, 0, 0), OCI_SUCCESS)
        << lastError().second;
    amt = 1;
    ASSERT_EQ(OCILobWrite(svc, errh, body[0], &amt, 7, const_cast<char*>("W"), 1, OCI_ONE_PIECE, nullptr, nullptr, 0, 0),
              OCI_SUCCESS);
    // Writing three bytes at offset 3 of an empty BLOB leaves offsets 1 and 2 as zero bytes, so
    // the server holds five bytes that begin with two zeros.
    unsigned char bytes[3] = {0x00, 0xFF, 0x10};
    amt = 3;
    ASSERT_EQ(OCILobWrite(svc, errh, pic[0], &amt, 3, bytes, 3, OCI_ONE_PIECE, nullptr, nullptr, 0, 0), OCI_SUCCESS);
    ASSERT_EQ(OCITransCommit(svc, errh, OCI_DEFAULT), OCI_SUCCESS);
    // Read back in pieces of four, then from the server through another session.
    std::string got;
    // amt goes in as the most to read and comes back as the amount read. For the 11-byte value
    // that is 4, 4, then 3, and the read at offset 13 returns OCI_NO_DATA.
    for (ub4 offset = 1;; offset += 4) {
        char buf[4];
        amt = 4;
        sword rc = OCILobRead(svc, errh, body[0], &amt, offset, buf, sizeof buf, nullptr, nullptr, 0, 0);
        if (rc == OCI_NO_DATA) break;
        ASSERT_EQ(rc, OCI_SUCCESS);
        got.append(buf, amt);
    }
    EXPECT_EQ(got, "hello World");
    dbserver::ServerError e;
    // A second session, opened directly on the server, reads the committed content.
    auto other = server->logon("SCOTT", "tiger", e);
    ASSERT_TRUE(other);
    auto c = other->prepare("SELECT body, pic FROM doc WHERE id = 1");
    ASSERT_TRUE(c->execute(e) && c->fetch(e)) << e.text;
    EXPECT_EQ(c->column(0).s, "hello World");
    EXPECT_EQ(c->column(1).s, std::string("\0\0\0\xFF\x10", 5));
    // A locator of a query over two tables reads, but cannot say which row to write.
    OCIStmt* join = nullptr;
    // A join query's locator for row 2. Read with amt 0 on entry, it returns the three bytes of
    // 'two' and sets amt to 3.
    ASSERT_EQ(exec("SELECT a.body FROM doc a, doc b WHERE a.id = b.id AND a.id = 2", &join), OCI_SUCCESS);
    OCIDefineByPos(join, &d, errh, 1, body, sizeof(OCILobLocator*), SQLT_CLOB, bodyInd, nullptr, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCIStmtFetch(join, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS);
    char buf[8];
    amt = 0;
    ASSERT_EQ(OCILobRead(svc, errh, body[0], &amt, 1, buf, sizeof buf, nullptr, nullptr, 0, 0), OCI_SUCCESS);
    EXPECT_EQ(std::string(buf, amt), "two");
    amt = 1;
    // The write through that locator is refused with 22275.
    EXPECT_EQ(OCILobWrite(svc, errh, body[0], &amt, 1, text, 1, OCI_ONE_PIECE, nullptr, nullptr, 0, 0), OCI_ERROR);
    EXPECT_EQ(lastError().first, 22275);
    // body[1] frees with its own type, while freeing a LOB descriptor as OCI_DTYPE_FILE is refused
    // with OCI_INVALID_HANDLE.
    EXPECT_EQ(OCIDescriptorFree(body[1], OCI_DTYPE_LOB), OCI_SUCCESS);
    EXPECT_EQ(OCIDescriptorFree(pic[1], OCI_DTYPE_FILE), OCI_INVALID_HANDLE);
}

TEST_F(OciTest, LongValuesInPieces) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE memo(id NUMBER, note LONG)"), OCI_SUCCESS);
    OCIStmt* ins = nullptr;
    alloc(&ins, OCI_HTYPE_STMT);
    const char* sql = "INSERT INTO memo VALUES(:V1, :V2)";
    OCIStmtPrepare(ins, errh, reinterpret_cast<const OraText*>(sql), static_cast<ub4>(std::strlen(sql)), OCI_NTV_SYNTAX,
                   OCI_DEFAULT);
    int id = 1;
    OCIBind* b[2] = {};
    OCIBindByName(ins, &b[0], errh, reinterpret_cast<const OraText*>(":V1"), 3, &id, 4, SQLT_INT, nullptr, nullptr,
                  nullptr, 0, nullptr, OCI_DEFAULT);
    // With OCI_DATA_AT_EXEC and no buffer, the LONG value is supplied in pieces during execute. 1
    // << 30 is only its maximum size.
    OCIBindByName(ins, &b[1], errh, reinterpret_cast<const OraText*>(":V2"), 3, nullptr, 1 << 30, SQLT_LNG, nullptr,
                  nullptr, nullptr, 0, nullptr, OCI_DATA_AT_EXEC);
    const char* pieces[] = {"abc", "def", "gh"};
    const ub1 kinds[] = {OCI_FIRST_PIECE, OCI_NEXT_PIECE, OCI_LAST_PIECE};
    // Each execute returns OCI_NEED_DATA and asks for the next piece. The first request is FIRST
    // and later ones are NEXT, while the caller marks its third piece LAST. That lets the fourth
    // execute finish with "abcdefgh" stored.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(OCIStmtExecute(svc, ins, errh, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_NEED_DATA) << i;
        dvoid* h = nullptr;
        ub4 type = 0, iter = 9, idx = 9;
        ub1 inOut = 0, piece = 0;
        // iter and idx start at 9 so that unset outputs would show. Only the handle, type,
        // direction and piece kind are checked.
        ASSERT_EQ(OCIStmtGetPieceInfo(ins, errh, &h, &type, &inOut, &iter, &idx, &piece), OCI_SUCCESS);
        EXPECT_EQ(h, b[1]);
        EXPECT_EQ(type, static_cast<ub4>(OCI_HTYPE_BIND));
        EXPECT_EQ(inOut, OCI_PARAM_IN);
        EXPECT_EQ(piece, i == 0 ? OCI_FIRST_PIECE : OCI_NEXT_PIECE);
        ub4 len = static_cast<ub4>(std::strlen(pieces[i]));
        ASSERT_EQ(OCIStmtSetPieceInfo(h, type, errh, pieces[i], &len, kinds[i], nullptr, nullptr), OCI_SUCCESS);
    }
    ASSERT_EQ(OCIStmtExecute(svc, ins, errh, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
    // A second row with a NULL LONG, to show that the fetch asks for no pieces for it.
    ASSERT_EQ(exec("INSERT INTO memo VALUES(2, NULL)"), OCI_SUCCESS);

    OCIStmt* sel = nullptr;
    ASSERT_EQ(exec("SELECT note, id FROM memo ORDER BY id", &sel), OCI_SUCCESS);
    sb2 noteInd = 0;
    int got = 0;
    OCIDefine* d[2] = {};
    // OCI_DYNAMIC_FETCH with no buffer makes the fetch stop and ask for the LONG's pieces. The int
    // column after it has a plain define.
    OCIDefineByPos(sel, &d[0], errh, 1, nullptr, 1 << 30, SQLT_LNG, &noteInd, nullptr, nullptr, OCI_DYNAMIC_FETCH);
    OCIDefineByPos(sel, &d[1], errh, 2, &got, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT);
    std::string note;
    char buf[3];
    ub4 len = 0;
    int calls = 0;
    sword rc = OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
    // Each round supplies a 3-byte buffer and fetches again. The piece lands in buf with len set
    // to its size, so the 8 bytes arrive as 3, 3 and 2 and are joined with '|'. calls ends the
    // loop after nine rounds if the fetch keeps asking.
    while (rc == OCI_NEED_DATA && ++calls < 10) {
        dvoid* h = nullptr;
        ub4 type = 0;
        ub1 inOut = 0, piece = 0;
        ASSERT_EQ(OCIStmtGetPieceInfo(sel, errh, &h, &type, &inOut, nullptr, nullptr, &piece), OCI_SUCCESS);
        EXPECT_EQ(h, d[0]);
        EXPECT_EQ(inOut, OCI_PARAM_OUT);
        // The first request for the row is FIRST, and each later one is NEXT.
        EXPECT_EQ(piece, calls == 1 ? OCI_FIRST_PIECE : OCI_NEXT_PIECE);
        len = sizeof buf;
        // The piece kind from the request is passed back unchanged.
        ASSERT_EQ(OCIStmtSetPieceInfo(h, type, errh, buf, &len, piece, nullptr, nullptr), OCI_SUCCESS);
        rc = OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT);  // the piece arrives with this fetch
        note += (note.empty() ? "" : "|") + std::string(buf, len);
    }
    EXPECT_EQ(rc, OCI_SUCCESS) << lastError().second;
    EXPECT_EQ(note, "abc|def|gh");
    EXPECT_EQ(got, 1);  // the column after the long one is filled once its pieces are done
    EXPECT_EQ(OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS);  // NULL: no pieces
    EXPECT_EQ(noteInd, -1);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_NO_DATA);
}

// State the two callbacks share through their context pointer: the IN pieces and which one is
// next; the buffer, length and indicator that receive the returned row id; how many times the row
// id was asked for; and a switch that makes the IN callback fail.
struct Callbacks {
    std::vector<std::string> pieces{"ab", "cd"};
    std::size_t next = 0;
    // 19 bytes hold an 18-character row id and its terminator.
    char rid[19] = {};
    ub4 ridLen = sizeof rid;
    sb2 ridInd = 0;
    int outCalls = 0;
    bool refuse = false;
};

// Supplies the bind's value in two pieces, "ab" as FIRST and "cd" as LAST, so the server receives
// "abcd". next wraps to 0 after the last piece, so a later execute starts again at "ab". With
// refuse set, the callback returns OCI_ERROR before touching any output.
sb4 inPieces(dvoid* ctx, OCIBind*, ub4, ub4, dvoid** buf, ub4* len, ub1* piece, dvoid** ind) {
    auto* c = static_cast<Callbacks*>(ctx);
    if (c->refuse) return OCI_ERROR;
    std::string& p = c->pieces[c->next];
    *buf = p.data();
    *len = static_cast<ub4>(p.size());
    *piece = c->next == 0 ? OCI_FIRST_PIECE : OCI_LAST_PIECE;
    *ind = nullptr;
    c->next = (c->next + 1) % c->pieces.size();
    return OCI_CONTINUE;
}

// Hands the Callbacks buffer to the returned row id as one piece. ridLen is reset to the full 19
// on every call, because the pointer handed out lets the returned length be written into it.
sb4 outRowid(dvoid* ctx, OCIBind*, ub4, ub4, dvoid** buf, ub4** len, ub1* piece, dvoid** ind, ub2** rcode) {
    auto* c = static_cast<Callbacks*>(ctx);
    ++c->outCalls;
    c->ridLen = sizeof c->rid;
    *buf = c->rid;
    *len = &c->ridLen;
    *piece = OCI_ONE_PIECE;
    *ind = &c->ridInd;
    *rcode = nullptr;
    return OCI_CONTINUE;
}

TEST_F(OciTest, DynamicBindsAndReturningInto) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE t(id NUMBER, name VARCHAR2(10))"), OCI_SUCCESS);
    OCIStmt* ins = nullptr;
    alloc(&ins, OCI_HTYPE_STMT);
    const char* sql = "INSERT INTO t VALUES(:V1, :V2) RETURNING ROWIDTOCHAR(ROWID) INTO :RID1";
    OCIStmtPrepare(ins, errh, reinterpret_cast<const OraText*>(sql), static_cast<ub4>(std::strlen(sql)), OCI_NTV_SYNTAX,
                   OCI_DEFAULT);
    int id = 7;
    Callbacks cb;
    OCIBind* b[3] = {};
    OCIBindByName(ins, &b[0], errh, reinterpret_cast<const OraText*>(":V1"), 3, &id, 4, SQLT_INT, nullptr, nullptr,
                  nullptr, 0, nullptr, OCI_DEFAULT);
    // Both data-at-exec binds get their data from the callbacks registered below, not from pieces
    // requested through OCI_NEED_DATA.
    OCIBindByName(ins, &b[1], errh, reinterpret_cast<const OraText*>(":V2"), 3, nullptr, 100, SQLT_CHR, nullptr,
                  nullptr, nullptr, 0, nullptr, OCI_DATA_AT_EXEC);
    OCIBindByName(ins, &b[2], errh, reinterpret_cast<const OraText*>(":RID1"), 5, nullptr, 19, SQLT_STR, nullptr,
                  nullptr, nullptr, 0, nullptr, OCI_DATA_AT_EXEC);
    // b[1] gets only an IN callback and b[2] only an OUT callback; both share cb.
    ASSERT_EQ(OCIBindDynamic(b[1], errh, &cb, inPieces, nullptr, nullptr), OCI_SUCCESS);
    ASSERT_EQ(OCIBindDynamic(b[2], errh, nullptr, nullptr, &cb, outRowid), OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc, ins, errh, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS), OCI_SUCCESS)
        << lastError().second;
    // One inserted row asks for the returned row id once, and the first row of t has row id string
    // 1.
    EXPECT_EQ(cb.outCalls, 1);
    EXPECT_STREQ(cb.rid, "000000000000000001");
    ub4 rows = 0;
    OCIAttrGet(ins, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, errh);
    EXPECT_EQ(rows, 1u);
    // A refusing IN callback fails the execute with 24343.
    cb.refuse = true;
    EXPECT_EQ(OCIStmtExecute(svc, ins, errh, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_ERROR);
    EXPECT_EQ(lastError().first, 24343);
    ASSERT_EQ(exec("INSERT INTO t VALUES(8, 'x')"), OCI_SUCCESS);

    // Static INTO binds receive one element per returned row.
    OCIStmt* upd = nullptr;
    alloc(&upd, OCI_HTYPE_STMT);
    const char* usql = "UPDATE t SET name = name || '!' RETURNING id, name INTO :I, :N";
    OCIStmtPrepare(upd, errh, reinterpret_cast<const OraText*>(usql), static_cast<ub4>(std::strlen(usql)),
                   OCI_NTV_SYNTAX, OCI_DEFAULT);
    int ids[2] = {};
    char names[2][10] = {};
    ub2 nameLen[2] = {};
    OCIBind* u[2] = {};
    // The 2 passed as the maximum array length lets each INTO bind take two returned rows.
    OCIBindByName(upd, &u[0], errh, reinterpret_cast<const OraText*>(":I"), 2, ids, 4, SQLT_INT, nullptr, nullptr,
                  nullptr, 2, nullptr, OCI_DEFAULT);
    OCIBindByName(upd, &u[1], errh, reinterpret_cast<const OraText*>(":N"), 2, names, 10, SQLT_CHR, nullptr, nameLen,
                  nullptr, 2, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCIStmtExecute(svc, upd, errh, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
    OCIAttrGet(upd, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, errh);
    EXPECT_EQ(rows, 2u);
    std::vector<std::string> got = {std::to_string(ids[0]) + std::string(names[0], nameLen[0]),
                                    std::to_string(ids[1]) + std::string(names[1], nameLen[1])};
    // The UPDATE returns its rows in no fixed order, so the id-and-name strings are sorted before
    // comparing. Row 7's name is the "abcd" the callbacks bound.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"7abcd!", "8x!"}));
    // More returned rows than the INTO arrays hold is refused, never written past them.
    OCIBindByName(upd, &u[0], errh, reinterpret_cast<const OraText*>(":I"), 2, ids, 4, SQLT_INT, nullptr, nullptr,
                  nullptr, 1, nullptr, OCI_DEFAULT);
    EXPECT_EQ(OCIStmtExecute(svc, upd, errh, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_ERROR);
    EXPECT_EQ(lastError().first, 1422);
}

TEST_F(OciTest, TruncationAndNullWithoutIndicator) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    OCIStmt* st = nullptr;
    ASSERT_EQ(exec("SELECT 'ABCDEFGHIJ', NULL FROM dual", &st), OCI_SUCCESS) << lastError().second;
    char text[4];
    sb2 ind = 0;
    ub2 len = 0, code = 0;
    OCIDefine* d = nullptr;
    // A 4-byte define for 10 characters, with the indicator, the returned length and the column
    // return code all supplied.
    OCIDefineByPos(st, &d, errh, 1, text, 4, SQLT_CHR, &ind, &len, &code, OCI_DEFAULT);
    // The fetch succeeds with info: len says 4 bytes were written, the indicator holds the full
    // length 10, and the column code is 1406. The NULL second column has no define and raises
    // nothing.
    ASSERT_EQ(OCIStmtFetch(st, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS_WITH_INFO);
    EXPECT_EQ(lastError().first, 1406);
    EXPECT_EQ(ind, 10);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(code, 1406);
    ASSERT_EQ(exec("SELECT ROWID, ROWIDTOCHAR(ROWID) FROM dual", &st), OCI_SUCCESS);
    OCIParam* p = nullptr;
    ub2 type = 0;
    ASSERT_EQ(OCIParamGet(st, OCI_HTYPE_STMT, errh, reinterpret_cast<dvoid**>(&p), 1), OCI_SUCCESS);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, errh);
    // A ROWID column describes as SQLT_RID. Fetched as SQLT_STR, it gives the same text as
    // ROWIDTOCHAR.
    EXPECT_EQ(type, SQLT_RID);
    char rid[2][19];
    OCIDefineByPos(st, &d, errh, 1, rid[0], 19, SQLT_STR, nullptr, nullptr, nullptr, OCI_DEFAULT);
    OCIDefineByPos(st, &d, errh, 2, rid[1], 19, SQLT_STR, nullptr, nullptr, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCIStmtFetch(st, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS);
    EXPECT_STREQ(rid[0], "000000000000000001");
    EXPECT_STREQ(rid[1], "000000000000000001");
    ASSERT_EQ(exec("SELECT NULL FROM dual", &st), OCI_SUCCESS);
    // With no indicator, a NULL cannot be reported, so the fetch fails with 1405.
    OCIDefineByPos(st, &d, errh, 1, text, 4, SQLT_CHR, nullptr, nullptr, nullptr, OCI_DEFAULT);
    EXPECT_EQ(OCIStmtFetch(st, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_ERROR);
    EXPECT_EQ(lastError().first, 1405);
}

TEST_F(OciTest, CommitAndRollbackAcrossSessions) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE t(n NUMBER)"), OCI_SUCCESS);
    ASSERT_EQ(OCITransCommit(svc, errh, OCI_DEFAULT), OCI_SUCCESS);
    dbserver::ServerError err;
    auto other = server->logon("SCOTT", "tiger", err);
    ASSERT_TRUE(other);
    // Counts rows from the second session and rolls that session back after each count, ending its
    // transaction before the next call.
    auto count = [&] {
        auto c = other->prepare("SELECT count(*) FROM t");
        dbserver::ServerError e;
        c->execute(e);
        c->fetch(e);
        std::string n = c->column(0).asText();
        other->rollback(e);
        return n;
    };
    ASSERT_EQ(exec("INSERT INTO t VALUES(1)"), OCI_SUCCESS);
    // The uncommitted insert is not visible to the other session.
    EXPECT_EQ(count(), "0");
    ASSERT_EQ(OCITransRollback(svc, errh, OCI_DEFAULT), OCI_SUCCESS);
    ASSERT_EQ(exec("INSERT INTO t VALUES(2)"), OCI_SUCCESS);
    ASSERT_EQ(OCITransCommit(svc, errh, OCI_DEFAULT), OCI_SUCCESS);
    // After row 1 was rolled back and row 2 committed, the other session sees one row.
    // Commit-on-success then makes row 3 visible without a separate commit.
    EXPECT_EQ(count(), "1");
    ASSERT_EQ(exec("INSERT INTO t VALUES(3)", nullptr, OCI_COMMIT_ON_SUCCESS), OCI_SUCCESS);
    EXPECT_EQ(count(), "2");
}

// A query only described (not run) does not stay open: the session's next query sees what another session
// committed since.
TEST_F(OciTest, DescribedQueryDoesNotHoldAnOldView) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE t(n NUMBER)", nullptr, OCI_COMMIT_ON_SUCCESS), OCI_SUCCESS);
    ASSERT_EQ(exec("INSERT INTO t VALUES(1)", nullptr, OCI_COMMIT_ON_SUCCESS), OCI_SUCCESS);
    OCIStmt* described = nullptr;
    ASSERT_EQ(exec("SELECT n FROM t", &described, OCI_DESCRIBE_ONLY), OCI_SUCCESS);
    dbserver::ServerError err;
    auto other = server->logon("SCOTT", "tiger", err);
    ASSERT_TRUE(other);
    // The other session's insert is committed before this session's next query.
    ASSERT_TRUE(other->run("INSERT INTO t VALUES(2)", err, true)) << err.text;
    OCIStmt* count = nullptr;
    ASSERT_EQ(exec("SELECT COUNT(*) FROM t", &count), OCI_SUCCESS);
    int n = 0;
    OCIDefine* def = nullptr;
    ASSERT_EQ(OCIDefineByPos(count, &def, errh, 1, &n, sizeof n, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT),
              OCI_SUCCESS);
    ASSERT_EQ(OCIStmtFetch(count, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS);
    // A count of two rows shows that the describe-only query held no view from before the insert.
    EXPECT_EQ(n, 2);
    OCIHandleFree(count, OCI_HTYPE_STMT);
    OCIHandleFree(described, OCI_HTYPE_STMT);
}

TEST_F(OciTest, InjectedFaultsAndStillExecuting) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    // Clearing the log first makes the call counts at the end cover only the calls made after
    // logon.
    server->clearCallLog();
    // With this injection the first execute goes through, and the second fails with 3114 and its
    // message.
    server->inject({"OCIStmtExecute", 2, 3114, 0});
    EXPECT_EQ(exec("SELECT 1 FROM dual"), OCI_SUCCESS);
    EXPECT_EQ(exec("SELECT 1 FROM dual"), OCI_ERROR);
    EXPECT_EQ(lastError(), (std::pair<sb4, std::string>{3114, "ORA-03114: not connected to ORACLE"}));
    // Blocking mode waits a busy server out; non-blocking mode hands "still executing" to the caller.
    server->inject({"OCITransCommit", 1, 0, 2});
    // The blocking commit waits out the two busy answers and succeeds in a single call.
    EXPECT_EQ(OCITransCommit(svc, errh, OCI_DEFAULT), OCI_SUCCESS);
    ub4 on = 1;
    // Non-blocking mode is switched on through the server handle.
    ASSERT_EQ(OCIAttrSet(srv, OCI_HTYPE_SERVER, &on, 4, OCI_ATTR_NONBLOCKING_MODE, errh), OCI_SUCCESS);
    server->inject({"OCITransCommit", 1, 0, 2});
    // Each busy answer now reaches the caller: two OCI_STILL_EXECUTING results, then success on
    // the third call.
    EXPECT_EQ(OCITransCommit(svc, errh, OCI_DEFAULT), OCI_STILL_EXECUTING);
    EXPECT_EQ(OCITransCommit(svc, errh, OCI_DEFAULT), OCI_STILL_EXECUTING);
    EXPECT_EQ(OCITransCommit(svc, errh, OCI_DEFAULT), OCI_SUCCESS);
    EXPECT_EQ(server->callCount("OCIStmtExecute"), 2);
    // Six commits reach the server: three while the blocking call waited, and three from the
    // non-blocking calls.
    EXPECT_EQ(server->callCount("OCITransCommit"), 6);
}

TEST_F(OciTest, FreeingContextsAndSessionsFirstLeavesStatementsSafe) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    OCIStmt* st = nullptr;
    ASSERT_EQ(exec("SELECT 1 FROM dual", &st), OCI_SUCCESS);
    // The session is freed while the statement still has a result open.
    ASSERT_EQ(OCIHandleFree(usr, OCI_HTYPE_SESSION), OCI_SUCCESS);
    // The fetch fails with 1002 and the re-execute with 1012, instead of either call using the
    // freed session.
    EXPECT_EQ(OCIStmtFetch(st, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_ERROR);
    EXPECT_EQ(lastError().first, 1002);
    EXPECT_EQ(OCIStmtExecute(svc, st, errh, 0, 0, nullptr, nullptr, OCI_DEFAULT), OCI_ERROR);
    EXPECT_EQ(lastError().first, 1012);
    // Even with the service context also freed, the statement still answers with an error and can
    // itself be freed.
    ASSERT_EQ(OCIHandleFree(svc, OCI_HTYPE_SVCCTX), OCI_SUCCESS);
    EXPECT_EQ(OCIStmtFetch(st, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_ERROR);
    EXPECT_EQ(OCIHandleFree(st, OCI_HTYPE_STMT), OCI_SUCCESS);
}

TEST_F(OciTest, ServerErrorsReachTheErrorHandle) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    struct Case { const char* sql; sb4 code; };
    // A missing table, a misspelled keyword and an unknown column fail with 942, 900 and 904
    // respectively.
    for (Case c : {Case{"SELECT * FROM nosuch", 942}, Case{"SELEKT", 900}, Case{"SELECT nope FROM dual", 904}}) {
        EXPECT_EQ(exec(c.sql), OCI_ERROR) << c.sql;
        EXPECT_EQ(lastError().first, c.code) << c.sql;
    }
    OCIStmt* st = nullptr;
    alloc(&st, OCI_HTYPE_STMT);
    // A statement that was never prepared or executed cannot be fetched from: 1002.
    EXPECT_EQ(OCIStmtFetch(st, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_ERROR);
    EXPECT_EQ(lastError().first, 1002);
}

}  // namespace

// A locator bound as a value: set empty it stores an empty object (not NULL); a fetched one stores its content;
// a locator that is neither is refused.
TEST_F(OciTest, LocatorsBoundAsValues) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE doc(id NUMBER, body CLOB, pic BLOB)"), OCI_SUCCESS);
    OCILobLocator* loc[2] = {};
    for (auto*& l : loc)
        ASSERT_EQ(OCIDescriptorAlloc(env, reinterpret_cast<dvoid**>(&l), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
    ub4 zero = 0;
    // Setting OCI_ATTR_LOBEMPTY makes loc[0] an empty locator, which binds as an empty object.
    ASSERT_EQ(OCIAttrSet(loc[0], OCI_DTYPE_LOB, &zero, 0, OCI_ATTR_LOBEMPTY, errh), OCI_SUCCESS);
    OCIStmt* ins = nullptr;
    alloc(&ins, OCI_HTYPE_STMT);
    const std::string sql = "INSERT INTO doc VALUES(:1, :2, :3)";
    ASSERT_EQ(OCIStmtPrepare(ins, errh, reinterpret_cast<const OraText*>(sql.data()), static_cast<ub4>(sql.size()),
                             OCI_NTV_SYNTAX, OCI_DEFAULT), OCI_SUCCESS);
    int id = 1;
    OCIBind* b = nullptr;
    OCIBindByPos(ins, &b, errh, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    // The same empty locator serves both the CLOB position and the BLOB position.
    OCIBindByPos(ins, &b, errh, 2, &loc[0], sizeof loc[0], SQLT_CLOB, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    OCIBindByPos(ins, &b, errh, 3, &loc[0], sizeof loc[0], SQLT_BLOB, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCIStmtExecute(svc, ins, errh, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
    // The empty objects are writable through the locators of a query of the row.
    OCIStmt* sel = nullptr;
    // FOR UPDATE gives a locator that can be written, unlike the one from the join in the other
    // test.
    ASSERT_EQ(exec("SELECT body FROM doc WHERE id = 1 FOR UPDATE", &sel), OCI_SUCCESS) << lastError().second;
    OCIDefine* d = nullptr;
    sb2 ind = -1;
    OCIDefineByPos(sel, &d, errh, 1, &loc[1], sizeof loc[1], SQLT_CLOB, &ind, nullptr, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCIStmtFetch(sel, errh, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS);
    EXPECT_EQ(ind, 0);
    char text[] = "written";
    ub4 amt = 7;
    ASSERT_EQ(OCILobWrite(svc, errh, loc[1], &amt, 1, text, 7, OCI_ONE_PIECE, nullptr, nullptr, 0, 0), OCI_SUCCESS);
    // A fetched locator bound as a value copies its content into the new row.
    id = 2;
    // Only position 2 is rebound; position 3 still holds the empty locator. The id bind reads id
    // at execute time, so row 2 gets id 2.
    OCIBindByPos(ins, &b, errh, 2, &loc[1], sizeof loc[1], SQLT_CLOB, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCIStmtExecute(svc, ins, errh, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
    dbserver::ServerError e;
    // The checking session is opened before the commit but queries after it, and it sees both
    // rows.
    auto check = server->logon("SCOTT", "tiger", e);
    ASSERT_EQ(OCITransCommit(svc, errh, OCI_DEFAULT), OCI_SUCCESS);
    auto c = check->prepare("SELECT id, body, pic, pic IS NULL FROM doc ORDER BY id");
    ASSERT_TRUE(c->execute(e) && c->fetch(e)) << e.text;
    EXPECT_EQ(c->column(1).s, "written");
    EXPECT_EQ(c->column(3).asText(), "0");  // an empty BLOB, not NULL
    ASSERT_TRUE(c->fetch(e)) << e.text;
    EXPECT_EQ(c->column(1).s, "written");
    // A fresh locator says nothing to store.
    OCILobLocator* fresh = nullptr;
    ASSERT_EQ(OCIDescriptorAlloc(env, reinterpret_cast<dvoid**>(&fresh), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
    OCIBindByPos(ins, &b, errh, 2, &fresh, sizeof fresh, SQLT_CLOB, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    // A fresh locator is neither empty nor fetched, and binding it fails with 22275.
    EXPECT_EQ(OCIStmtExecute(svc, ins, errh, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_ERROR);
    EXPECT_EQ(lastError().first, 22275);
    for (auto* l : {loc[0], loc[1], fresh}) EXPECT_EQ(OCIDescriptorFree(l, OCI_DTYPE_LOB), OCI_SUCCESS);
}

// A procedure called from a block: IN values read from binds, OUT values delivered into binds.
TEST_F(OciTest, ProcedureCallFillsOutBinds) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE PROCEDURE twice(p IN NUMBER, q OUT NUMBER, r OUT VARCHAR2) AS BEGIN q := p * 2; "
                   "r := 'got ' || p; END;"),
              OCI_SUCCESS)
        << lastError().second;
    OCIStmt* call = nullptr;
    alloc(&call, OCI_HTYPE_STMT);
    const char* sql = "BEGIN twice(:V1, :V2, :V3); END;";
    OCIStmtPrepare(call, errh, reinterpret_cast<const OraText*>(sql), static_cast<ub4>(std::strlen(sql)),
                   OCI_NTV_SYNTAX, OCI_DEFAULT);
    // The call reads in and writes out and text. Their indicators start at -1, so the 0 and the 6
    // checked later show they were set.
    int in = 21, out = 0;
    char text[5] = {};
    sb2 outInd = -1, textInd = -1;
    ub2 textLen = 0;
    OCIBind* b[3] = {};
    OCIBindByName(call, &b[0], errh, reinterpret_cast<const OraText*>(":V1"), 3, &in, 4, SQLT_INT, nullptr, nullptr,
                  nullptr, 0, nullptr, OCI_DEFAULT);
    OCIBindByName(call, &b[1], errh, reinterpret_cast<const OraText*>(":V2"), 3, &out, 4, SQLT_INT, &outInd, nullptr,
                  nullptr, 0, nullptr, OCI_DEFAULT);
    // text is 5 bytes, one less than the length of "got 21".
    OCIBindByName(call, &b[2], errh, reinterpret_cast<const OraText*>(":V3"), 3, text, sizeof text, SQLT_CHR,
                  &textInd, &textLen, nullptr, 0, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCIStmtExecute(svc, call, errh, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
    EXPECT_EQ(out, 42);
    EXPECT_EQ(outInd, 0);
    // "got 21" does not fit in five bytes: cut, with the indicator giving the whole length.
    EXPECT_EQ(std::string(text, textLen), "got 2");
    EXPECT_EQ(textInd, 6);

    const char* missing = "BEGIN nothing(:V1); END;";
    // The same handle is re-prepared with a call to an unknown procedure and :V1 is bound again.
    // The execute then fails with 6550.
    OCIStmtPrepare(call, errh, reinterpret_cast<const OraText*>(missing), static_cast<ub4>(std::strlen(missing)),
                   OCI_NTV_SYNTAX, OCI_DEFAULT);
    OCIBindByName(call, &b[0], errh, reinterpret_cast<const OraText*>(":V1"), 3, &in, 4, SQLT_INT, nullptr, nullptr,
                  nullptr, 0, nullptr, OCI_DEFAULT);
    EXPECT_EQ(OCIStmtExecute(svc, call, errh, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_ERROR);
    EXPECT_EQ(lastError().first, 6550);
}

// Routines described by name (a package's too), and a cursor variable a block opens: its rows are fetched from
// the statement handle bound as SQLT_RSET.
TEST_F(OciTest, RoutinesDescribedAndCursorVariablesFetched) {
    ASSERT_EQ(logon("SCOTT", "tiger"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE emp(id NUMBER(5), dept NUMBER(3))"), OCI_SUCCESS) << lastError().second;
    for (const char* row : {"INSERT INTO emp VALUES (1, 10)", "INSERT INTO emp VALUES (2, 10)",
                            "INSERT INTO emp VALUES (3, 20)"})
        ASSERT_EQ(exec(row), OCI_SUCCESS) << lastError().second;
    ASSERT_EQ(exec("CREATE PACKAGE pk AS PROCEDURE rows_of(d NUMBER, c OUT SYS_REFCURSOR); END;"), OCI_SUCCESS);
    ASSERT_EQ(exec("CREATE PACKAGE BODY pk AS PROCEDURE rows_of(d NUMBER, c OUT SYS_REFCURSOR) IS BEGIN "
                   "OPEN c FOR SELECT id FROM emp WHERE dept = d ORDER BY id; END; END;"),
              OCI_SUCCESS)
        << lastError().second;
    ASSERT_EQ(exec("CREATE FUNCTION f(x IN NUMBER, y IN OUT VARCHAR2) RETURN DATE AS BEGIN RETURN SYSDATE; END;"),
              OCI_SUCCESS)
        << lastError().second;

    struct Arg {
        std::string name;
        ub2 type;
        ub1 mode;
    };
    // Describes a routine by name at info level 0 and collects each argument's name, type and
    // direction into args, which is cleared first. A fresh describe handle is used and freed on
    // each call. The describe's code is returned, and args is left empty on failure.
    auto describe = [&](const std::string& name, ub1& ptype, std::vector<Arg>& args) {
        OCIDescribe* d = nullptr;
        alloc(&d, OCI_HTYPE_DESCRIBE);
        args.clear();
        sword rc = OCIDescribeAny(svc, errh, const_cast<char*>(name.data()), static_cast<ub4>(name.size()),
                                  OCI_OTYPE_NAME, 0, OCI_PTYPE_UNK, d);
        if (rc == OCI_SUCCESS) {
            OCIParam* object = nullptr;
            OCIParam* list = nullptr;
            ub2 count = 0;
            OCIAttrGet(d, OCI_HTYPE_DESCRIBE, &object, nullptr, OCI_ATTR_PARAM, errh);
            OCIAttrGet(object, OCI_DTYPE_PARAM, &ptype, nullptr, OCI_ATTR_PTYPE, errh);
            OCIAttrGet(object, OCI_DTYPE_PARAM, &count, nullptr, OCI_ATTR_NUM_PARAMS, errh);
            OCIAttrGet(object, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_ARGUMENTS, errh);
            for (ub4 i = 1; i <= count; ++i) {
                OCIParam* a = nullptr;
                EXPECT_EQ(OCIParamGet(list, OCI_DTYPE_PARAM, errh, reinterpret_cast<dvoid**>(&a), i), OCI_SUCCESS);
                char* n = nullptr;
                ub4 len = 0;
                Arg arg{};
                OCIAttrGet(a, OCI_DTYPE_PARAM, &n, &len, OCI_ATTR_NAME, errh);
                OCIAttrGet(a, OCI_DTYPE_PARAM, &arg.type, nullptr, OCI_ATTR_DATA_TYPE, errh);
                OCIAttrGet(a, OCI_DTYPE_PARAM, &arg.mode, nullptr, OCI_ATTR_IOMODE, errh);
                arg.name.assign(n, len);
                args.push_back(arg);
            }
        }
        OCIHandleFree(d, OCI_HTYPE_DESCRIBE);
        return rc;
    };
    ub1 ptype = 0;
    std::vector<Arg> args;
    // Owner, package and procedure names in lower case resolve to the package procedure, and its
    // argument names come back in upper case.
    ASSERT_EQ(describe("scott.pk.rows_of", ptype, args), OCI_SUCCESS) << lastError().second;
    EXPECT_EQ(ptype, OCI_PTYPE_PROC);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0].name, "D");
    EXPECT_EQ(args[0].type, SQLT_NUM);
    EXPECT_EQ(args[1].type, SQLT_CUR);
    EXPECT_EQ(args[1].mode, OCI_TYPEPARAM_OUT);
    // A function's argument list has one more entry than its parameters: the result comes first,
    // then x and y.
    ASSERT_EQ(describe("F", ptype, args), OCI_SUCCESS) << lastError().second;
    EXPECT_EQ(ptype, OCI_PTYPE_FUNC);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0].name, "");  // the result comes first
    EXPECT_EQ(args[0].type, SQLT_DAT);
    EXPECT_EQ(args[2].mode, OCI_TYPEPARAM_INOUT);
    // An unknown member of an existing package fails with 4043.
    EXPECT_EQ(describe("pk.nothing", ptype, args), OCI_ERROR);
    EXPECT_EQ(lastError().first, 4043);

    OCIStmt* call = nullptr;
    OCIStmt* rows = nullptr;
    alloc(&call, OCI_HTYPE_STMT);
    alloc(&rows, OCI_HTYPE_STMT);
    const char* sql = "BEGIN pk.rows_of(:V1, :C1); END;";
    OCIStmtPrepare(call, errh, reinterpret_cast<const OraText*>(sql), static_cast<ub4>(std::strlen(sql)),
                   OCI_NTV_SYNTAX, OCI_DEFAULT);
    int dept = 10;
    sb2 cursorInd = -1;
    OCIBind* b[2] = {};
    OCIBindByName(call, &b[0], errh, reinterpret_cast<const OraText*>(":V1"), 3, &dept, 4, SQLT_INT, nullptr, nullptr,
                  nullptr, 0, nullptr, OCI_DEFAULT);
    // The cursor bind's buffer is the address of the rows handle, and the call fills that
    // statement with the cursor's result.
    OCIBindByName(call, &b[1], errh, reinterpret_cast<const OraText*>(":C1"), 3, &rows, sizeof rows, SQLT_RSET,
                  &cursorInd, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCIStmtExecute(svc, call, errh, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;
    EXPECT_EQ(cursorInd, 0);
    ub4 columns = 0;
    OCIAttrGet(rows, OCI_HTYPE_STMT, &columns, nullptr, OCI_ATTR_PARAM_COUNT, errh);
    EXPECT_EQ(columns, 1u);
    int id[4] = {};
    OCIDefine* def = nullptr;
    OCIDefineByPos(rows, &def, errh, 1, id, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT);
    // Four slots for the two dept-10 rows, so the fetch returns OCI_NO_DATA with both rows
    // written.
    EXPECT_EQ(OCIStmtFetch(rows, errh, 4, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_NO_DATA);
    ub4 fetched = 0;
    OCIAttrGet(rows, OCI_HTYPE_STMT, &fetched, nullptr, OCI_ATTR_ROW_COUNT, errh);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(id[0], 1);
    EXPECT_EQ(id[1], 2);
}

namespace {

// File locators: the name, open and closed states, the length and pieces read from an offset, and a read of a
// file not opened.
TEST_F(OciTest, FileLocatorsOpenSizeAndReadFiles) {
    std::string docs = dir + "/docs";
    std::filesystem::create_directory(docs);
    // Nine bytes with embedded NULs, kept by passing the length, so a read that stopped at a NUL
    // would show.
    std::string data("ab\0cd\0\0ef", 9);
    {
        std::FILE* f = std::fopen((docs + "/f.bin").c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    dbserver::ServerError e;
    // A second account, added with true, creates the directory and the table in this test.
    ASSERT_TRUE(server->addUser("SYSTEM", "manager", true, e)) << e.text;
    ASSERT_EQ(logon("SYSTEM", "manager"), OCI_SUCCESS) << lastError().second;
    ASSERT_EQ(exec("CREATE DIRECTORY docs AS '" + docs + "'"), OCI_SUCCESS) << lastError().second;
    ASSERT_EQ(exec("CREATE TABLE files(id NUMBER(2), f BFILE)"), OCI_SUCCESS) << lastError().second;
    ASSERT_EQ(exec("INSERT INTO files VALUES (1, BFILENAME('DOCS', 'f.bin'))", nullptr, OCI_COMMIT_ON_SUCCESS),
              OCI_SUCCESS);
    // Row 2 names a file that is never created.
    ASSERT_EQ(exec("INSERT INTO files VALUES (2, BFILENAME('DOCS', 'none.bin'))", nullptr, OCI_COMMIT_ON_SUCCESS),
              OCI_SUCCESS);
    OCIStmt* sel = nullptr;
    ASSERT_EQ(exec("SELECT f FROM files ORDER BY id", &sel), OCI_SUCCESS) << lastError().second;
    OCIParam* p = nullptr;
    ASSERT_EQ(OCIParamGet(sel, OCI_HTYPE_STMT, errh, reinterpret_cast<dvoid**>(&p), 1), OCI_SUCCESS);
    ub2 type = 0;
    OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, errh);
    EXPECT_EQ(type, SQLT_BFILEE);
    OCILobLocator* loc[2] = {};
    for (auto*& l : loc)
        ASSERT_EQ(OCIDescriptorAlloc(env, reinterpret_cast<dvoid**>(&l), OCI_DTYPE_FILE, 0, nullptr), OCI_SUCCESS);
    sb2 ind[2];
    OCIDefine* d = nullptr;
    // The file locators were allocated as OCI_DTYPE_FILE and are defined as an array of two
    // pointers.
    OCIDefineByPos(sel, &d, errh, 1, loc, sizeof(OCILobLocator*), SQLT_BFILEE, ind, nullptr, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCIStmtFetch(sel, errh, 2, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_SUCCESS) << lastError().second;

    OraText dirName[8], fileName[16];
    // The lengths go in as buffer sizes and come back as the name lengths: 4 for the directory and
    // 5 for the file.
    ub2 dirLen = sizeof dirName, fileLen = sizeof fileName;
    ASSERT_EQ(OCILobFileGetName(env, errh, loc[0], dirName, &dirLen, fileName, &fileLen), OCI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dirName), dirLen), "DOCS");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fileName), fileLen), "f.bin");
    dirLen = 3;  // too little room: refused, not cut
    EXPECT_EQ(OCILobFileGetName(env, errh, loc[0], dirName, &dirLen, fileName, &fileLen), OCI_ERROR);

    char buf[4];
    ub4 amt = 4;
    // Reading before the file is opened fails with 22289.
    EXPECT_EQ(OCILobRead(svc, errh, loc[0], &amt, 1, buf, sizeof buf, nullptr, nullptr, 0, 0), OCI_ERROR);
    EXPECT_EQ(lastError().first, 22289);
    boolean flag = 1;
    ASSERT_EQ(OCILobFileIsOpen(svc, errh, loc[0], &flag), OCI_SUCCESS);
    EXPECT_EQ(flag, 0);
    // The missing file reports that it does not exist, and opening it fails with 22288.
    ASSERT_EQ(OCILobFileExists(svc, errh, loc[1], &flag), OCI_SUCCESS) << lastError().second;
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(OCILobFileOpen(svc, errh, loc[1], OCI_FILE_READONLY), OCI_ERROR);
    EXPECT_EQ(lastError().first, 22288);
    ASSERT_EQ(OCILobFileExists(svc, errh, loc[0], &flag), OCI_SUCCESS);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(OCILobFileOpen(svc, errh, loc[0], OCI_FILE_READONLY), OCI_SUCCESS) << lastError().second;
    ASSERT_EQ(OCILobFileIsOpen(svc, errh, loc[0], &flag), OCI_SUCCESS);
    EXPECT_EQ(flag, 1);
    ub4 len = 0;
    // Once the file is open, its length is the 9 bytes written above.
    ASSERT_EQ(OCILobGetLength(svc, errh, loc[0], &len), OCI_SUCCESS);
    EXPECT_EQ(len, data.size());
    std::string got;
    // The offset advances by the amount the previous read returned: 4 at offset 1, 4 at offset 5,
    // 1 at offset 9, then offset 10 gives OCI_NO_DATA.
    for (ub4 offset = 1;; offset += amt) {
        amt = sizeof buf;
        sword rc = OCILobRead(svc, errh, loc[0], &amt, offset, buf, sizeof buf, nullptr, nullptr, 0, 0);
        if (rc == OCI_NO_DATA) break;
        ASSERT_EQ(rc, OCI_SUCCESS) << lastError().second;
        got.append(buf, amt);
    }
    EXPECT_EQ(got, data);
    // After closing, the file reports itself closed and reads fail again.
    ASSERT_EQ(OCILobFileClose(svc, errh, loc[0]), OCI_SUCCESS);
    ASSERT_EQ(OCILobFileIsOpen(svc, errh, loc[0], &flag), OCI_SUCCESS);
    EXPECT_EQ(flag, 0);
    amt = 4;
    EXPECT_EQ(OCILobRead(svc, errh, loc[0], &amt, 1, buf, sizeof buf, nullptr, nullptr, 0, 0), OCI_ERROR);
    for (auto* l : loc) EXPECT_EQ(OCIDescriptorFree(l, OCI_DTYPE_FILE), OCI_SUCCESS);
    OCIHandleFree(sel, OCI_HTYPE_STMT);
}

}  // namespace

/* The conformance matrix from C: what pyodbc does not show. A statement prepared and described before it runs;
 * rows read into bound columns, NULL in each column shown by its indicator; a long value read with SQLGetData
 * in pieces (01004 and the remaining length on every piece but the last) with a NULL long value and NULL
 * columns after it; prepared UPDATE and DELETE statements run again after auto-commit is switched off and on.
 *
 * Usage: matrix_client <connection string> <integer type> <character type> <long character type or "-"> [limits]
 * where limits names the driver's documented limits the checks allow for, separated by commas:
 *   count-unknown     the row count of a change is -1 (the client tells only whether rows were touched);
 *   one-active        with auto-commit off only one statement may hold results (each runs on its own link):
 *                     the transaction's statements run on one handle, closed before the next. */
#include "odbc_check.h"

static SQLHDBC dbc;
static char sql[512];
static const char* limits = "";

static int limited(const char* name) { return strstr(limits, name) != NULL; }

static SQLHSTMT newStmt(void) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    return st;
}

/* A statement prepared with a parameter is described before SQLExecute: its columns, names and types. */
static void describeBeforeExecute(void) {
    SQLHSTMT st = newStmt();
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"select k, s from cm1 where k > ?", SQL_NTS), st, "prepare"), "prepare");
    SQLSMALLINT cols = -1;
    CHECK(ok(SQLNumResultCols(st, &cols), st, "SQLNumResultCols"), "SQLNumResultCols before execute");
    CHECK(cols == 2, "two result columns before execute");
    SQLCHAR name[64];
    SQLSMALLINT nameLen, type, digits, nullable;
    SQLULEN size;
    SQLRETURN rc = SQLDescribeCol(st, 2, name, sizeof name, &nameLen, &type, &size, &digits, &nullable);
    CHECK(ok(rc, st, "SQLDescribeCol"), "SQLDescribeCol before execute");
    CHECK(SQL_SUCCEEDED(rc) && (type == SQL_VARCHAR || type == SQL_CHAR), "the character column's type");
    /* then run, with the value bound: the rows of the statement, not of the describing */
    SQLINTEGER from = 1;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0, NULL);
    CHECK(ok(SQLExecute(st), st, "execute"), "execute after describe");
    int rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(st))) ++rows;
    CHECK(rows == 2, "the rows with k > 1");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Bound columns: a NULL in each position shows as SQL_NULL_DATA in its own indicator only. */
static void boundColumnsAndNulls(void) {
    SQLHSTMT st = newStmt();
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select k, s, v from cm1 order by k", SQL_NTS), st, "select"), "select");
    SQLINTEGER k = 0, v = 0;
    SQLCHAR s[64];
    SQLLEN kInd, sInd, vInd;
    SQLBindCol(st, 1, SQL_C_SLONG, &k, 0, &kInd);
    SQLBindCol(st, 2, SQL_C_CHAR, s, sizeof s, &sInd);
    SQLBindCol(st, 3, SQL_C_SLONG, &v, 0, &vInd);
    static const int sNull[] = {0, 1, 0}, vNull[] = {0, 0, 1};
    for (int row = 0; row < 3; ++row) {
        CHECK(ok(SQLFetch(st), st, "fetch"), "a row");
        CHECK(kInd != SQL_NULL_DATA && k == row + 1, "the key");
        CHECK((sInd == SQL_NULL_DATA) == sNull[row], "the character column's NULL indicator");
        CHECK((vInd == SQL_NULL_DATA) == vNull[row], "the integer column's NULL indicator");
        if (!sNull[row]) CHECK(sInd >= 1 && s[0] == 'a' + row, "the character value");
        if (!vNull[row]) CHECK(v == -2147483647 - 1 + row, "the integer value");
    }
    CHECK(SQLFetch(st) == SQL_NO_DATA, "the end of the rows");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* A long value of `total` bytes read in pieces of 64 KB: every piece but the last is 01004 with the remaining
 * length (or SQL_NO_TOTAL), and the pieces put together are the value. */
static void longInPieces(const char* longType) {
    enum { total = 1 << 20 };
    snprintf(sql, sizeof sql, "create table cm2 (k integer, t %s, n integer)", longType);
    exec(dbc, sql);
    char* value = malloc(total + 1);
    for (int i = 0; i < total; ++i) value[i] = (char)('a' + i % 26);
    SQLHSTMT st = newStmt();
    SQLINTEGER key = 1;
    SQLLEN len = total, nullLen = SQL_NULL_DATA;
    SQLPrepare(st, (SQLCHAR*)"insert into cm2 values (?, ?, ?)", SQL_NTS);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, total, 0, value, total, &len);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, NULL);
    CHECK(ok(SQLExecute(st), st, "insert long"), "insert a long value");
    key = 2;
    len = SQL_NULL_DATA;
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &nullLen);
    CHECK(ok(SQLExecute(st), st, "insert null long"), "insert NULL long and integer values");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    st = newStmt();
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select k, t, n from cm2 order by k", SQL_NTS), st, "select long"), "select");
    CHECK(ok(SQLFetch(st), st, "fetch"), "the long row");
    char* got = malloc(total + 1);
    size_t have = 0;
    int pieces = 0, goodWarnings = 1;
    static char piece[65536];
    SQLLEN ind;
    SQLRETURN rc;
    while ((rc = SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(rc)) {
            ok(rc, st, "SQLGetData piece");
            break;
        }
        size_t n = rc == SQL_SUCCESS_WITH_INFO ? sizeof piece - 1 : (size_t)ind;
        if (rc == SQL_SUCCESS_WITH_INFO) {
            char state[6];
            if (strcmp(firstState(st, state), "01004") != 0) goodWarnings = 0;
            if (ind != SQL_NO_TOTAL && ind != (SQLLEN)(total - have)) goodWarnings = 0;
        }
        if (have + n > total) break;
        memcpy(got + have, piece, n);
        have += n;
        ++pieces;
    }
    CHECK(have == total && memcmp(got, value, total) == 0, "the long value put together from its pieces");
    CHECK(pieces == (total + 65534) / 65535, "one piece per 65535 characters");
    CHECK(goodWarnings, "01004 and the remaining length on every piece but the last");
    SQLINTEGER n = 0;
    CHECK(ok(SQLGetData(st, 3, SQL_C_SLONG, &n, 0, &ind), st, "after long") && n == 1, "the column after it");
    CHECK(ok(SQLFetch(st), st, "fetch"), "the NULL row");
    CHECK(ok(SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &ind), st, "null long") && ind == SQL_NULL_DATA,
          "a NULL long value");
    CHECK(ok(SQLGetData(st, 3, SQL_C_SLONG, &n, 0, &ind), st, "null after long") && ind == SQL_NULL_DATA,
          "a NULL after the long column");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "drop table cm2");
    free(got);
    free(value);
}

/* Prepared UPDATE and DELETE run with auto-commit on, then again after switching it off (rolled back) and on. */
static void autoCommitSwitched(void) {
    SQLHSTMT up = newStmt(), del = newStmt(), sel = newStmt();
    SQLINTEGER v = 5, k = 1, gone = 9;
    SQLLEN count = -2;
    SQLPrepare(up, (SQLCHAR*)"update cm1 set v = ? where k = ?", SQL_NTS);
    SQLBindParameter(up, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, NULL);
    SQLBindParameter(up, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, NULL);
    SQLPrepare(del, (SQLCHAR*)"delete from cm1 where k = ?", SQL_NTS);
    SQLBindParameter(del, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &gone, 0, NULL);
    CHECK(ok(SQLExecute(up), up, "update"), "update with auto-commit on");
    CHECK(SQL_SUCCEEDED(SQLRowCount(up, &count)) && (count == 1 || (limited("count-unknown") && count == -1)),
          "one row updated");
    if (limited("one-active")) SQLFreeHandle(SQL_HANDLE_STMT, up), up = NULL;
    SQLRETURN rc = SQLExecute(del);
    CHECK(rc == SQL_NO_DATA || ok(rc, del, "delete"), "delete of no row");
    CHECK(okOn(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_HANDLE_DBC, dbc,
               "auto-commit off"), "auto-commit off");
    v = 6;
    if (limited("one-active")) {
        /* every statement of the transaction on one handle, closed before the next */
        SQLFreeHandle(SQL_HANDLE_STMT, del);
        del = sel;
        CHECK(ok(SQLExecDirect(sel, (SQLCHAR*)"update cm1 set v = 6 where k = 1", SQL_NTS), sel, "update"),
              "the update runs with auto-commit off");
        SQLFreeStmt(sel, SQL_CLOSE);
        rc = SQLExecDirect(sel, (SQLCHAR*)"delete from cm1 where k = 9", SQL_NTS);
        CHECK(rc == SQL_NO_DATA || ok(rc, sel, "delete after auto-commit off"), "the delete runs");
        SQLFreeStmt(sel, SQL_CLOSE);
    } else {
        CHECK(ok(SQLExecute(up), up, "update after auto-commit off"), "the update runs again with auto-commit off");
        rc = SQLExecute(del);
        CHECK(rc == SQL_NO_DATA || ok(rc, del, "delete after auto-commit off"), "the delete runs again");
    }
    CHECK(ok(SQLExecDirect(sel, (SQLCHAR*)"select v from cm1 where k = 1", SQL_NTS), sel, "select"), "select");
    SQLINTEGER seen = 0;
    CHECK(SQL_SUCCEEDED(SQLFetch(sel)) && SQL_SUCCEEDED(SQLGetData(sel, 1, SQL_C_SLONG, &seen, 0, NULL)) && seen == 6,
          "the change is seen in its transaction");
    SQLCloseCursor(sel);
    CHECK(okOn(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_HANDLE_DBC, dbc, "rollback"), "rollback");
    CHECK(okOn(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0), SQL_HANDLE_DBC, dbc,
               "auto-commit on"), "auto-commit on");
    CHECK(ok(SQLExecDirect(sel, (SQLCHAR*)"select v from cm1 where k = 1", SQL_NTS), sel, "select"), "select");
    CHECK(SQL_SUCCEEDED(SQLFetch(sel)) && SQL_SUCCEEDED(SQLGetData(sel, 1, SQL_C_SLONG, &seen, 0, NULL)) && seen == 5,
          "the rolled back change is gone");
    if (del != sel) SQLFreeHandle(SQL_HANDLE_STMT, del);
    SQLFreeHandle(SQL_HANDLE_STMT, sel);
    if (up) SQLFreeHandle(SQL_HANDLE_STMT, up);
}

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: matrix_client <connection string> <integer type> <character type> <long type|-> "
                        "[limits]\n");
        return 2;
    }
    if (argc == 6) limits = argv[5];
    SQLHENV env = newEnv();
    dbc = connectTo(env, argv[1]);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    snprintf(sql, sizeof sql, "create table cm1 (k %s, s %s, v %s)", argv[2], argv[3], argv[2]);
    exec(dbc, sql);
    exec(dbc, "insert into cm1 values (1, 'a', -2147483648)");
    exec(dbc, "insert into cm1 values (2, NULL, -2147483647)");
    exec(dbc, "insert into cm1 values (3, 'c', NULL)");
    describeBeforeExecute();
    boundColumnsAndNulls();
    if (strcmp(argv[4], "-") != 0) longInPieces(argv[4]);
    autoCommitSwitched();
    exec(dbc, "drop table cm1");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

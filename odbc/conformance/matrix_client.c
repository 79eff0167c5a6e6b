/* The conformance matrix from C: what pyodbc does not show. A statement prepared and described before it runs;
 * rows read into bound columns, NULL in each column shown by its indicator; a long value read with SQLGetData
 * in pieces (01004 and the remaining length on every piece but the last) with a NULL long value and NULL
 * columns after it; prepared UPDATE and DELETE statements run again after auto-commit is switched off and on.
 *
 * Further: a diagnostic echoing a statement that holds a NUL reports the length it writes; SQLSetPos with row 0
 * updates, refreshes and deletes every row of the row set; output parameters of procedures (output only, input
 * and output, the return status into a 16-bit buffer, a NULL input, a timestamp, long text) come back whole; a
 * statement run asynchronously leaves the connection's other calls (describe, long values, commit) working;
 * SQLSpecialColumns answers every scope a session-wide row identifier serves; a packet size too large for the
 * server connects with the largest it takes.
 *
 * Usage: matrix_client <connection string> <integer type> <character type> <long character type or "-"> [limits
 *        [dialect]]
 * where limits names the driver's documented limits the checks allow for, separated by commas:
 *   count-unknown     the row count of a change is -1 (the client tells only whether rows were touched);
 *   one-active        with auto-commit off only one statement may hold results (each runs on its own link):
 *                     the transaction's statements run on one handle, closed before the next;
 *   no-setpos         the driver changes no rows through SQLSetPos (keyset cursors are not offered);
 *   no-procedures     the data source keeps no stored procedures;
 *   no-best-rowid     SQLSpecialColumns offers no SQL_BEST_ROWID answer;
 *   rowid-current-row the only row identifier serves the current row: it is answered for every scope, its SCOPE
 *                     SQL_SCOPE_CURROW;
 *   packet-sizes      the driver takes a few packet sizes and changes another as it is set (before connecting the
 *                     driver manager keeps that warning to itself);
 * and dialect (oracle, sybase, ingres, sqlbase, progress) chooses the text of the procedures. */
#include "odbc_check.h"

#include <time.h>
#include <unistd.h>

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

/* A long column bound as SQL_C_WCHAR or SQL_C_DEFAULT is read as far as its buffer takes: all 1,000 characters. */
static void longBoundWide(const char* longType) {
    snprintf(sql, sizeof sql, "create table cm4 (k integer, t %s)", longType);
    exec(dbc, sql);
    static char insert[1100];
    char text[1001];
    memset(text, 'w', 1000);
    text[1000] = 0;
    snprintf(insert, sizeof insert, "insert into cm4 values (1, '%s')", text);
    exec(dbc, insert);
    SQLHSTMT st = newStmt();
    SQLWCHAR wide[1001];
    SQLCHAR plain[1001];
    SQLLEN wideInd = 0, plainInd = 0;
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select t, t from cm4", SQL_NTS), st, "select long"), "select the long value");
    SQLBindCol(st, 1, SQL_C_WCHAR, wide, sizeof wide, &wideInd);
    SQLBindCol(st, 2, SQL_C_DEFAULT, plain, sizeof plain, &plainInd);
    SQLRETURN rc = SQLFetch(st);
    CHECK(rc == SQL_SUCCESS, "no truncation of a long value its buffers hold");
    CHECK(wideInd == 2000 && wide[999] == 'w' && wide[1000] == 0, "SQL_C_WCHAR reads all 1,000 characters");
    CHECK(plainInd == 1000 && plain[999] == 'w' && plain[1000] == 0, "SQL_C_DEFAULT reads all 1,000 characters");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "drop table cm4");
}

/* A character column of 3 characters filled with characters of four bytes: described as 3 (SQLDescribeCol,
 * SQLColAttribute, the IRD) with an octet length that holds the value, which comes back whole bound in a buffer
 * made from that octet length, and in SQLGetData pieces. */
static void characterSizes(const char* textType) {
    int kind = (int)strcspn(textType, "(");
    snprintf(sql, sizeof sql, "create table cm8 (k integer, t %.*s(3))", kind, textType);
    exec(dbc, sql);
    static const char value[] = "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82"; /* three 4-byte characters */
    snprintf(sql, sizeof sql, "insert into cm8 values (1, '%s')", value);
    exec(dbc, sql);
    SQLHSTMT st = newStmt();
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select t from cm8", SQL_NTS), st, "select"), "select the full column");
    SQLCHAR name[32];
    SQLSMALLINT nameLen, type, digits, nullable;
    SQLULEN size = 0;
    SQLLEN length = 0, octets = 0, display = 0;
    SQLDescribeCol(st, 1, name, sizeof name, &nameLen, &type, &size, &digits, &nullable);
    SQLColAttribute(st, 1, SQL_DESC_LENGTH, NULL, 0, NULL, &length);
    SQLColAttribute(st, 1, SQL_DESC_OCTET_LENGTH, NULL, 0, NULL, &octets);
    SQLColAttribute(st, 1, SQL_DESC_DISPLAY_SIZE, NULL, 0, NULL, &display);
    SQLHDESC ird = NULL;
    SQLULEN irdLength = 0;
    SQLGetStmtAttr(st, SQL_ATTR_IMP_ROW_DESC, &ird, 0, NULL);
    SQLGetDescField(ird, 1, SQL_DESC_LENGTH, &irdLength, sizeof irdLength, NULL);
    if (size != 3 || length != 3 || irdLength != 3 || display != 3)
        fprintf(stderr, "  size %lu, length %ld, IRD length %lu, display size %ld\n", (unsigned long)size, (long)length,
                (unsigned long)irdLength, (long)display);
    CHECK(size == 3 && length == 3 && irdLength == 3 && display == 3, "a character column's size counts characters");
    CHECK(octets >= 12, "its octet length holds four bytes a character");
    char* buffer = calloc((size_t)octets + 1, 1);
    SQLLEN ind = 0;
    SQLBindCol(st, 1, SQL_C_CHAR, buffer, octets + 1, &ind);
    SQLRETURN rc = SQLFetch(st);
    CHECK(rc == SQL_SUCCESS && ind == 12 && memcmp(buffer, value, 12) == 0,
          "a value filling its column, bound from its octet length, comes back whole");
    free(buffer);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    st = newStmt();
    SQLExecDirect(st, (SQLCHAR*)"select t from cm8", SQL_NTS);
    CHECK(ok(SQLFetch(st), st, "fetch"), "the row to read in pieces");
    char got[32], piece[6];
    size_t have = 0;
    while ((rc = SQLGetData(st, 1, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA && SQL_SUCCEEDED(rc)) {
        size_t n = strlen(piece);
        if (have + n >= sizeof got) break;
        memcpy(got + have, piece, n);
        have += n;
    }
    CHECK(have == 12 && memcmp(got, value, 12) == 0, "the same value read in SQLGetData pieces comes back whole");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "drop table cm8");
}

/* A timestamp read as text shows its fraction to the column's scale (DECIMAL_DIGITS), as SQL's text form of a
 * timestamp does: .110 in a column of scale 3 reads ".110", not ".11"; a column of scale 0 shows whole seconds.
 * On a connection of its own: the OpenIngres driver keeps the date format of the first date it reads. */
static void timestampAsText(const char* connectText, const char* dialect) {
    const char* tsType = strcmp(dialect, "oracle") == 0    ? "DATE"
                         : strcmp(dialect, "sybase") == 0  ? "datetime"
                         : strcmp(dialect, "ingres") == 0  ? "date"
                         : strcmp(dialect, "sqlbase") == 0 ? "TIMESTAMP"
                                                           : NULL;
    if (tsType == NULL) return; /* PROGRESS: dates only */
    SQLHENV env = newEnv();
    SQLHDBC main = dbc;
    dbc = connectTo(env, connectText);
    snprintf(sql, sizeof sql, "create table cm9 (k integer, t %s)", tsType);
    exec(dbc, sql);
    SQLHSTMT st = newStmt();
    SQL_TIMESTAMP_STRUCT ts = {2000, 2, 29, 23, 59, 59, 110000000};
    SQLPrepare(st, (SQLCHAR*)"insert into cm9 values (1, ?)", SQL_NTS);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &ts, 0, NULL);
    CHECK(ok(SQLExecute(st), st, "insert a timestamp"), "insert a timestamp with a fraction");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    st = newStmt();
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select t from cm9", SQL_NTS), st, "select"), "select the timestamp");
    SQLLEN scale = -1, type = 0;
    SQLColAttribute(st, 1, SQL_DESC_SCALE, NULL, 0, NULL, &scale);
    SQLColAttribute(st, 1, SQL_DESC_CONCISE_TYPE, NULL, 0, NULL, &type);
    char text[64] = "", want[64];
    SQLLEN ind = 0;
    SQLBindCol(st, 1, SQL_C_CHAR, text, sizeof text, &ind);
    CHECK(ok(SQLFetch(st), st, "fetch"), "the timestamp row");
    snprintf(want, sizeof want, "2000-02-29 23:59:59%s%.*s", scale > 0 ? "." : "", (int)(scale > 0 ? scale : 0),
             "110000000");
    if (type == SQL_TYPE_TIMESTAMP && strcmp(text, want) != 0)
        fprintf(stderr, "  scale %ld: \"%s\", wanted \"%s\"\n", (long)scale, text, want);
    CHECK(type != SQL_TYPE_TIMESTAMP || strcmp(text, want) == 0, "a timestamp as text shows its column's scale");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "drop table cm9");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    dbc = main;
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

/* A statement holding a NUL, refused or not: every diagnostic's reported length is what it writes, read into a
 * buffer filled with a byte that is no NUL (the length of a message cut at a NUL would count bytes never written). */
static void diagnosticWithNul(void) {
    static const char text[] = "SELECT 1\0################################################################";
    SQLHSTMT st = newStmt();
    SQLExecDirect(st, (SQLCHAR*)text, (SQLINTEGER)(sizeof text - 1));
    int records = 0;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6], msg[1024];
        SQLINTEGER native;
        SQLSMALLINT len = -1;
        memset(msg, 'Z', sizeof msg);
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, st, i, state, &native, msg, sizeof msg, &len))) break;
        ++records;
        CHECK(len >= 0 && len < (SQLSMALLINT)sizeof msg && strlen((char*)msg) == (size_t)len,
              "SQLGetDiagRec reports the length it writes");
        memset(msg, 'Z', sizeof msg);
        len = -1;
        SQLGetDiagField(SQL_HANDLE_STMT, st, i, SQL_DIAG_MESSAGE_TEXT, msg, sizeof msg, &len);
        CHECK(len >= 0 && len < (SQLSMALLINT)sizeof msg && strlen((char*)msg) == (size_t)len,
              "SQLGetDiagField(SQL_DIAG_MESSAGE_TEXT) reports the length it writes");
    }
    CHECK(records >= 0, "diagnostics read");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* SQLSetPos with row 0 acts on every row of the row set: an update writes each row's bound values, a refresh reads
 * every row again into the bound buffers, a delete removes them all; each row's status tells its outcome. */
static void setPosWholeRowset(const char* intType) {
    snprintf(sql, sizeof sql, "create table cm3 (k %s, v %s)", intType, intType);
    exec(dbc, sql);
    exec(dbc, "insert into cm3 values (1, 1)");
    exec(dbc, "insert into cm3 values (2, 2)");
    exec(dbc, "insert into cm3 values (3, 3)");
    exec(dbc, "insert into cm3 values (4, 4)");
    SQLHSTMT st = newStmt();
    SQLINTEGER k[3], v[3];
    SQLLEN kInd[3], vInd[3];
    SQLUSMALLINT status[3];
    SQLULEN fetched = 0;
    CHECK(ok(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0), st, "keyset"),
          "a keyset cursor");
    SQLSetStmtAttr(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(st, 1, SQL_C_SLONG, k, 0, kInd);
    SQLBindCol(st, 2, SQL_C_SLONG, v, 0, vInd);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select k, v from cm3 where k < 4 order by k", SQL_NTS), st, "select"),
          "the keyset cursor opens");
    CHECK(ok(SQLFetchScroll(st, SQL_FETCH_NEXT, 0), st, "fetch") && fetched == 3, "a row set of three rows");
    for (int r = 0; r < 3; ++r) v[r] = 10 + r;
    CHECK(ok(SQLSetPos(st, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), st, "update row 0"), "SQLSetPos(0, SQL_UPDATE)");
    CHECK(status[0] == SQL_ROW_UPDATED && status[1] == SQL_ROW_UPDATED && status[2] == SQL_ROW_UPDATED,
          "every row of the row set is updated");
    for (int r = 0; r < 3; ++r) v[r] = -1;
    CHECK(ok(SQLSetPos(st, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), st, "refresh row 0"), "SQLSetPos(0, SQL_REFRESH)");
    CHECK(v[0] == 10 && v[1] == 11 && v[2] == 12, "the refresh fills the bound buffers of every row");
    CHECK(ok(SQLSetPos(st, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), st, "delete row 0"), "SQLSetPos(0, SQL_DELETE)");
    CHECK(status[0] == SQL_ROW_DELETED && status[1] == SQL_ROW_DELETED && status[2] == SQL_ROW_DELETED,
          "every row of the row set is deleted");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    st = newStmt();
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select k, v from cm3", SQL_NTS), st, "select"), "select the rest");
    SQLINTEGER left = 0, leftV = 0;
    CHECK(SQL_SUCCEEDED(SQLFetch(st)) && SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SLONG, &left, 0, NULL)) &&
              SQL_SUCCEEDED(SQLGetData(st, 2, SQL_C_SLONG, &leftV, 0, NULL)) && left == 4 && leftV == 4,
          "the row outside the row set is untouched");
    CHECK(SQLFetch(st) == SQL_NO_DATA, "only that row is left");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "drop table cm3");
}

/* A scrollable (keyset) cursor over an aggregate answers its one row, whatever cursor the driver gives for it. */
static void keysetOverAggregate(void) {
    SQLHSTMT st = newStmt();
    SQLRETURN rc = SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    CHECK(SQL_SUCCEEDED(rc), "a keyset cursor is given or changed with a warning");
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select round(avg(v), 2) from cm1", SQL_NTS), st, "aggregate"),
          "the aggregate runs under a keyset cursor");
    int rows = 0;
    SQLRETURN fetched;
    while (SQL_SUCCEEDED(fetched = SQLFetch(st))) ++rows;
    CHECK(rows == 1, "an aggregate is one row");
    if (fetched != SQL_NO_DATA) ok(fetched, st, "fetch of the aggregate");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Output parameters of a procedure: output-only ones (no input is bound for them), a NULL input, a timestamp
 * parsed from the server's answer, and (Transact-SQL) the return status into a 16-bit buffer with its length. */
static void procedureOutputs(const char* dialect) {
    int tsql = strcmp(dialect, "sybase") == 0, ingres = strcmp(dialect, "ingres") == 0;
    int status7 = tsql || ingres; /* a return status of 7 */
    if (tsql)
        exec(dbc, "create procedure cmp @n int output, @s varchar(40) output, @d datetime output, @i int as\n"
                  "select @n = @i * 2, @s = 'out', @d = '2001-02-03 04:05:06'\n"
                  "return 7");
    else if (ingres)
        exec(dbc, "create procedure cmp (n = integer, s = varchar(40), d = date, i = integer) as begin "
                  "n = :i * 2; s = 'out'; d = date('2001-02-03 04:05:06'); return 7; end");
    else
        exec(dbc, "CREATE PROCEDURE cmp(n OUT NUMBER, s OUT VARCHAR2, d OUT DATE, i IN NUMBER) AS BEGIN "
                  "n := i * 2; s := 'out'; d := TO_DATE('2001-02-03 04:05:06', 'YYYY-MM-DD HH24:MI:SS'); END;");
    SQLHSTMT st = newStmt();
    SQLSMALLINT status = -1;
    SQLINTEGER n = -1, in = 21;
    SQLCHAR text[41];
    SQL_TIMESTAMP_STRUCT d;
    SQLLEN statusInd = 0, nInd = 0, sInd = 0, dInd = 0, inInd = 0;
    int p = 1;
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)(status7 ? "{? = call cmp(?, ?, ?, ?)}" : "{call cmp(?, ?, ?, ?)}"), SQL_NTS), st,
             "prepare call"), "prepare the call");
    if (status7) SQLBindParameter(st, p++, SQL_PARAM_OUTPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, &status, 0, &statusInd);
    SQLBindParameter(st, p++, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &nInd);
    SQLBindParameter(st, p++, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, text, sizeof text, &sInd);
    SQLBindParameter(st, p++, SQL_PARAM_OUTPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &d, 0, &dInd);
    SQLBindParameter(st, p++, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inInd);
    for (int round = 0; round < 2; ++round) {
        memset(&d, 0, sizeof d);
        memset(text, 0, sizeof text);
        inInd = round == 0 ? 0 : SQL_NULL_DATA;  /* the second time the input is NULL */
        SQLRETURN rc = SQLExecute(st);
        CHECK(ok(rc, st, "call with output parameters"), round == 0 ? "the call runs" : "the call with NULL runs");
        while (SQL_SUCCEEDED(SQLMoreResults(st))) continue;  /* outputs are there once the results are read */
        if (round == 0)
            CHECK(nInd == sizeof(SQLINTEGER) && n == 42, "an output-only integer");
        else
            CHECK(nInd == SQL_NULL_DATA, "the output of a NULL input is NULL");
        CHECK(sInd == 3 && strcmp((char*)text, "out") == 0, "an output-only text");
        CHECK(dInd == sizeof d && d.year == 2001 && d.month == 2 && d.day == 3 && d.hour == 4 && d.minute == 5 &&
                  d.second == 6, "an output timestamp, parsed");
        if (status7) CHECK(status == 7 && statusInd == sizeof(SQLSMALLINT), "the return status in a 16-bit buffer");
        SQLFreeStmt(st, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "drop procedure cmp");
}

/* An IN OUT parameter of long text (bound as SQL_LONGVARCHAR, longer than 65,535 bytes) reaches the procedure
 * whole and comes back changed. */
static void longInOut(void) {
    enum { size = 100000 };
    exec(dbc, "CREATE PROCEDURE cml(t IN OUT VARCHAR2) AS BEGIN t := t || 'z'; END;");
    char* value = malloc(2 * size);
    for (int i = 0; i < size; ++i) value[i] = (char)('a' + i % 26);
    value[size] = 0;
    SQLLEN len = size;
    SQLHSTMT st = newStmt();
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"{call cml(?)}", SQL_NTS), st, "prepare"), "prepare the call");
    SQLBindParameter(st, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_LONGVARCHAR, size, 0, value, 2 * size, &len);
    CHECK(ok(SQLExecute(st), st, "call with long IN OUT"), "the call with a long IN OUT value runs");
    int whole = len == size + 1 && value[size] == 'z';
    for (int i = 0; whole && i < size; ++i) whole = value[i] == (char)('a' + i % 26);
    CHECK(whole, "the long IN OUT value went in whole and came back changed");
    if (!whole) fprintf(stderr, "  length %ld, last bytes '%.8s'\n", (long)len, len > 8 && len <= 2 * size ? value + len - 8 : "");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    free(value);
    exec(dbc, "drop procedure cml");
}

/* One statement run asynchronously (polled by the application until it ends) leaves the connection serving the
 * other statements as before: a statement described before it runs, a long value read, a commit, and the
 * asynchronous statement itself run again with the option off. A driver without asynchronous execution refuses
 * the option (HYC00) or changes it (01S02); the rest runs the same. */
static void asyncThenBlocking(const char* intType, const char* longType) {
    const char* lob = strcmp(longType, "-") != 0 ? longType : NULL;
    snprintf(sql, sizeof sql, "create table cm5 (k %s, t %s)", intType, lob ? lob : "varchar(200)");
    exec(dbc, sql);
    enum { size = 100000 };
    char* value = malloc(size + 1);
    for (int i = 0; i < size; ++i) value[i] = (char)('a' + i % 26);
    value[size] = 0;
    SQLHSTMT ins = newStmt();
    SQLINTEGER key = 1;
    SQLLEN len = lob ? size : 150;
    SQLPrepare(ins, (SQLCHAR*)"insert into cm5 values (?, ?)", SQL_NTS);
    SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, NULL);
    SQLBindParameter(ins, 2, SQL_PARAM_INPUT, SQL_C_CHAR, lob ? SQL_LONGVARCHAR : SQL_VARCHAR, (SQLULEN)len, 0, value,
                     len, &len);
    CHECK(ok(SQLExecute(ins), ins, "insert"), "the row to read");
    SQLFreeHandle(SQL_HANDLE_STMT, ins);

    SQLHSTMT as = newStmt();
    SQLRETURN rc = SQLSetStmtAttr(as, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0);
    char state[6] = "";
    CHECK(SQL_SUCCEEDED(rc) || strcmp(firstState(as, state), "HYC00") == 0,
          "asynchronous execution is taken, changed with a warning or refused with HYC00");
    POLLED(rc, SQLExecDirect(as, (SQLCHAR*)"select k from cm5", SQL_NTS));
    CHECK(ok(rc, as, "asynchronous select"), "the asynchronous statement runs to its end");
    int rows = 0;
    for (;;) {
        POLLED(rc, SQLFetch(as));
        if (!SQL_SUCCEEDED(rc)) break;
        ++rows;
    }
    CHECK(rows == 1, "the asynchronous statement's row");
    POLLED(rc, SQLCloseCursor(as));

    /* another statement of the connection, not asynchronous: described before it runs */
    SQLHSTMT st = newStmt();
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"select k, t from cm5 where k > ?", SQL_NTS), st, "prepare"), "prepare");
    SQLSMALLINT cols = -1;
    CHECK(ok(SQLNumResultCols(st, &cols), st, "describe before execute") && cols == 2,
          "a statement described before it runs, after an asynchronous one");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    /* a long value read in pieces */
    st = newStmt();
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select t from cm5", SQL_NTS), st, "select long"), "select the long value");
    CHECK(ok(SQLFetch(st), st, "fetch long"), "fetch the long value");
    char* got = calloc(size + 1, 1);
    size_t have = 0;
    static char piece[8192];
    SQLLEN ind;
    while ((rc = SQLGetData(st, 1, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
        if (!ok(rc, st, "SQLGetData after an asynchronous statement")) break;
        size_t n = rc == SQL_SUCCESS_WITH_INFO ? sizeof piece - 1 : (size_t)ind;
        if (have + n > size) break;
        memcpy(got + have, piece, n);
        have += n;
    }
    size_t want = lob ? size : 150;
    CHECK(have == want && memcmp(got, value, want) == 0, "the long value read after an asynchronous statement");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    /* a transaction committed */
    CHECK(okOn(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_HANDLE_DBC, dbc,
               "auto-commit off"), "auto-commit off after an asynchronous statement");
    st = newStmt();
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"insert into cm5 (k) values (2)", SQL_NTS), st, "insert"), "insert");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    CHECK(okOn(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc, "commit"),
          "a commit after an asynchronous statement");
    CHECK(okOn(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0), SQL_HANDLE_DBC, dbc,
               "auto-commit on"), "auto-commit on");
    /* the asynchronous statement with the option off counts both rows */
    SQLSetStmtAttr(as, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_OFF, 0);
    SQLINTEGER count = 0;
    CHECK(ok(SQLExecDirect(as, (SQLCHAR*)"select count(*) from cm5", SQL_NTS), as, "count") &&
              SQL_SUCCEEDED(SQLFetch(as)) && SQL_SUCCEEDED(SQLGetData(as, 1, SQL_C_SLONG, &count, 0, NULL)) &&
              count == 2,
          "the committed row is there");
    SQLFreeHandle(SQL_HANDLE_STMT, as);
    exec(dbc, "drop table cm5");
    free(got);
    free(value);
}

/* SQLSpecialColumns(SQL_BEST_ROWID) of a table with a primary key, for each scope (NULL catalog and owner): the
 * current row always has an identifier; every row answered has a SCOPE no narrower than asked, and an identifier
 * that serves a wider scope serves the narrower ones too (a key valid for the session also serves the current
 * row). An owner without the table answers no row. */
static void specialColumnsScopes(const char* intType) {
    snprintf(sql, sizeof sql, "create table cm6 (k %s not null primary key, v %s)", intType, intType);
    exec(dbc, sql);
    static const SQLUSMALLINT scopes[] = {SQL_SCOPE_CURROW, SQL_SCOPE_TRANSACTION, SQL_SCOPE_SESSION};
    /* the table's name as the database keeps an unquoted one: a catalog argument's case counts */
    SQLUSMALLINT folding = 0;
    SQLGetInfo(dbc, SQL_IDENTIFIER_CASE, &folding, sizeof folding, NULL);
    const char* table = folding == SQL_IC_UPPER ? "CM6" : "cm6";
    int rows[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        SQLHSTMT st = newStmt();
        CHECK(ok(SQLSpecialColumns(st, SQL_BEST_ROWID, NULL, 0, NULL, 0, (SQLCHAR*)table, SQL_NTS, scopes[i],
                                   SQL_NULLABLE), st, "SQLSpecialColumns"), "SQLSpecialColumns(SQL_BEST_ROWID)");
        int wide = 1;
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            SQLSMALLINT scope = -1;
            SQLLEN ind = 0;
            SQLGetData(st, 1, SQL_C_SSHORT, &scope, 0, &ind);
            if (ind == SQL_NULL_DATA || scope < (SQLSMALLINT)scopes[i]) wide = 0;
            ++rows[i];
        }
        CHECK(wide || limited("rowid-current-row"), "every SCOPE answered covers the scope asked");
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    if (!rows[0]) fprintf(stderr, "  rows by scope: %d %d %d\n", rows[0], rows[1], rows[2]);
    CHECK(rows[0] >= 1, "the current row has an identifier");
    CHECK((!rows[2] || rows[1]) && (!rows[1] || rows[0]), "an identifier of a wider scope serves the narrower");
    SQLHSTMT st = newStmt();
    CHECK(ok(SQLSpecialColumns(st, SQL_BEST_ROWID, NULL, 0, (SQLCHAR*)"nosuch", SQL_NTS, (SQLCHAR*)table, SQL_NTS,
                               SQL_SCOPE_CURROW, SQL_NULLABLE), st, "SQLSpecialColumns of another owner"),
          "SQLSpecialColumns of an owner without the table");
    CHECK(SQLFetch(st) == SQL_NO_DATA, "another owner's table has no row identifier");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "drop table cm6");
}

/* A packet size larger than any server takes, asked before connecting: the connection is made with the size the
 * driver can use, reported changed (01S02) when it differs, and SQL_ATTR_PACKET_SIZE answers the size in use. */
static void packetSizeTooLarge(const char* connectText) {
    SQLHENV env = newEnv();
    SQLHDBC c;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &c);
    const SQLUINTEGER asked = 1u << 20;
    SQLRETURN set = SQLSetConnectAttr(c, SQL_ATTR_PACKET_SIZE, (SQLPOINTER)(SQLULEN)asked, 0);
    char state[6] = "";
    SQLINTEGER native;
    SQLSMALLINT len;
    SQLCHAR msg[256];
    if (!SQL_SUCCEEDED(set)) {
        SQLGetDiagRec(SQL_HANDLE_DBC, c, 1, (SQLCHAR*)state, &native, msg, sizeof msg, &len);
        CHECK(strcmp(state, "HYC00") == 0, "a packet size is taken, changed or refused with HYC00");
    }
    SQLRETURN rc = SQLDriverConnect(c, NULL, (SQLCHAR*)connectText, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    int changed = 0;  /* read before any other call on the handle clears them */
    for (SQLSMALLINT i = 1; rc == SQL_SUCCESS_WITH_INFO && SQLGetDiagRec(SQL_HANDLE_DBC, c, i, (SQLCHAR*)state, &native,
                                                                         msg, sizeof msg, &len) == SQL_SUCCESS; ++i)
        changed = changed || strcmp(state, "01S02") == 0;
    CHECK(okOn(rc, SQL_HANDLE_DBC, c, "connect with a large packet size"), "the connection is made");
    if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(set)) {
        SQLUINTEGER used = 0;
        CHECK(SQL_SUCCEEDED(SQLGetConnectAttr(c, SQL_ATTR_PACKET_SIZE, &used, sizeof used, NULL)) && used > 0 &&
                  used <= asked, "the packet size in use");
        if (set == SQL_SUCCESS && used != asked && !limited("packet-sizes"))
            CHECK(changed, "a smaller packet size is reported with 01S02");
        SQLHSTMT st;
        SQLAllocHandle(SQL_HANDLE_STMT, c, &st);
        CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select k from cm7", SQL_NTS), st, "select"), "the connection serves");
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    if (SQL_SUCCEEDED(rc)) SQLDisconnect(c);
    SQLFreeHandle(SQL_HANDLE_DBC, c);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

int main(int argc, char** argv) {
    if (argc < 5 || argc > 7) {
        fprintf(stderr, "usage: matrix_client <connection string> <integer type> <character type> <long type|-> "
                        "[limits [dialect]]\n");
        return 2;
    }
    if (argc >= 6) limits = argv[5];
    const char* dialect = argc == 7 ? argv[6] : "";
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
    if (strcmp(argv[4], "-") != 0) longInPieces(argv[4]), longBoundWide(argv[4]);
    autoCommitSwitched();
    characterSizes(argv[3]);
    keysetOverAggregate();
    exec(dbc, "drop table cm1");
    asyncThenBlocking(argv[2], argv[4]);
    if (!limited("no-best-rowid")) specialColumnsScopes(argv[2]);
    snprintf(sql, sizeof sql, "create table cm7 (k %s)", argv[2]);
    exec(dbc, sql);
    packetSizeTooLarge(argv[1]);
    exec(dbc, "drop table cm7");
    diagnosticWithNul();
    if (!limited("no-setpos")) setPosWholeRowset(argv[2]);
    if (!limited("no-procedures")) procedureOutputs(dialect);
    if (strcmp(dialect, "oracle") == 0) longInOut();
    timestampAsText(argv[1], dialect);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

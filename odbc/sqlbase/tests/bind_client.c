/* The SQLBase driver as a C application uses it through unixODBC: insert with bound parameters of the common
 * types (a NULL, a long value sent in pieces with SQLPutData), select the rows back into bound columns and with
 * SQLGetData (a long value in pieces), fetch a scrollable result out of order, update and delete with row counts,
 * and roll a transaction back.
 *
 * Usage: bind_client "<connection string>". Prints one line per failed check and ends with "N passed, N failed";
 * exits 1 when anything failed. */
#include <string.h>

#include "odbc_check.h"

#define RUN(st, sql) ok(SQLExecDirect(st, (SQLCHAR*)(sql), SQL_NTS), st, sql)

enum { kLong = 150000 };

int main(int argc, char** argv) {
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT st;
    if (argc < 2) return 2;
    env = newEnv();
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!okOn(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc, "connect"))
        return 1;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(RUN(st, "CREATE TABLE B (ID INTEGER NOT NULL, NAME VARCHAR(20), PRICE DECIMAL(9,2), MADE DATE, "
                  "RATIO FLOAT, NOTE LONG VARCHAR)"),
          "create");

    /* Parameters: row 1 with values, row 2 with NULLs; the long value of row 1 goes in three pieces. */
    SQLINTEGER id = 1;
    SQLCHAR name[21] = "Widget";
    SQLCHAR price[16] = "12.50";
    SQL_DATE_STRUCT made = {1998, 1, 22};
    SQLDOUBLE ratio = 0.25;
    SQLLEN idInd = 0, nameInd = SQL_NTS, priceInd = SQL_NTS, madeInd = 0, ratioInd = 0;
    SQLLEN noteInd = SQL_LEN_DATA_AT_EXEC(kLong);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"INSERT INTO B VALUES (?, ?, ?, ?, ?, ?)", SQL_NTS), st, "prepare"),
          "prepare insert");
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name, &nameInd);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 9, 2, price, sizeof price, &priceInd);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &made, 0, &madeInd);
    SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &ratio, 0, &ratioInd);
    SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, kLong, 0, (SQLPOINTER)6, 0, &noteInd);
    char* note = malloc(kLong);
    for (int i = 0; i < kLong; ++i) note[i] = (char)('a' + i % 26);
    SQLRETURN rc = SQLExecute(st);
    CHECK(rc == SQL_NEED_DATA, "execute asks for the long value");
    SQLPOINTER token = NULL;
    rc = SQLParamData(st, &token);
    CHECK(rc == SQL_NEED_DATA && token == (SQLPOINTER)6, "the long parameter is asked for");
    SQLPutData(st, note, 70000);
    SQLPutData(st, note + 70000, 70000);
    SQLPutData(st, note + 140000, kLong - 140000);
    CHECK(ok(SQLParamData(st, &token), st, "last piece"), "insert with a long value in pieces");
    id = 2;
    nameInd = priceInd = madeInd = ratioInd = SQL_NULL_DATA;
    noteInd = SQL_NULL_DATA;
    CHECK(ok(SQLExecute(st), st, "insert NULLs"), "insert NULLs");
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    SQLFreeStmt(st, SQL_CLOSE);

    /* Bound columns for the short values, SQLGetData for the long one. */
    SQLINTEGER gotId = 0;
    SQLCHAR gotName[21], gotPrice[16];
    SQL_DATE_STRUCT gotMade;
    SQLDOUBLE gotRatio = 0;
    SQLLEN ind[5];
    CHECK(RUN(st, "SELECT ID, NAME, PRICE, MADE, RATIO, NOTE FROM B ORDER BY ID"), "select");
    SQLBindCol(st, 1, SQL_C_SLONG, &gotId, 0, &ind[0]);
    SQLBindCol(st, 2, SQL_C_CHAR, gotName, sizeof gotName, &ind[1]);
    SQLBindCol(st, 3, SQL_C_CHAR, gotPrice, sizeof gotPrice, &ind[2]);
    SQLBindCol(st, 4, SQL_C_TYPE_DATE, &gotMade, 0, &ind[3]);
    SQLBindCol(st, 5, SQL_C_DOUBLE, &gotRatio, 0, &ind[4]);
    CHECK(SQLFetch(st) == SQL_SUCCESS, "fetch row 1");
    CHECK(gotId == 1 && strcmp((char*)gotName, "Widget") == 0 && strcmp((char*)gotPrice, "12.50") == 0, "row 1 values");
    CHECK(gotMade.year == 1998 && gotMade.month == 1 && gotMade.day == 22 && gotRatio == 0.25, "row 1 date and double");
    char* back = malloc(kLong + 1);
    char piece[50001];
    SQLLEN len = 0, total = 0;
    int calls = 0;
    while ((rc = SQLGetData(st, 6, SQL_C_CHAR, piece, sizeof piece, &len)) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(rc)) break;
        size_t n = strlen(piece);
        if (total + (SQLLEN)n <= kLong) memcpy(back + total, piece, n);
        total += (SQLLEN)n;
        ++calls;
    }
    CHECK(total == kLong && memcmp(back, note, kLong) == 0, "long value read back whole");
    CHECK(calls == 3, "long value in three pieces of 50000 characters");
    if (calls != 3) fprintf(stderr, "  %d calls\n", calls);
    CHECK(SQLFetch(st) == SQL_SUCCESS, "fetch row 2");
    CHECK(gotId == 2 && ind[1] == SQL_NULL_DATA && ind[2] == SQL_NULL_DATA && ind[3] == SQL_NULL_DATA &&
              ind[4] == SQL_NULL_DATA,
          "row 2 NULLs");
    CHECK(SQLGetData(st, 6, SQL_C_CHAR, piece, sizeof piece, &len) == SQL_SUCCESS && len == SQL_NULL_DATA, "NULL long");
    CHECK(SQLFetch(st) == SQL_NO_DATA, "end of rows");
    SQLFreeStmt(st, SQL_UNBIND);
    SQLFreeStmt(st, SQL_CLOSE);

    /* A bound buffer shorter than the column: cut with 01004, never written past. */
    SQLCHAR small[4];
    memset(small, 'Z', sizeof small);
    CHECK(RUN(st, "SELECT NAME FROM B WHERE ID = 1"), "select name");
    SQLBindCol(st, 1, SQL_C_CHAR, small, 3, &ind[0]);
    CHECK(SQLFetch(st) == SQL_SUCCESS_WITH_INFO && strcmp((char*)small, "Wi") == 0 && small[3] == 'Z' && ind[0] == 6,
          "short bound buffer");
    SQLFreeStmt(st, SQL_UNBIND);
    SQLFreeStmt(st, SQL_CLOSE);

    /* A value longer than the parameter's declared size reaches the server whole (its buffer is made for the
     * value), and a bound column longer than 255 bytes comes back whole (fetched lengths are not one byte). */
    CHECK(RUN(st, "CREATE TABLE W (ID INTEGER, T VARCHAR(300))"), "create W");
    char wide[301];
    memset(wide, 'w', 300);
    wide[300] = 0;
    SQLLEN wideInd = SQL_NTS;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 3, 0, wide, sizeof wide, &wideInd);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"INSERT INTO W VALUES (1, ?)", SQL_NTS), st, "insert W"),
          "a value longer than its declared size");
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    char wideBack[301];
    CHECK(RUN(st, "SELECT T FROM W"), "select W");
    SQLBindCol(st, 1, SQL_C_CHAR, wideBack, sizeof wideBack, &ind[0]);
    CHECK(SQLFetch(st) == SQL_SUCCESS && ind[0] == 300 && strcmp(wideBack, wide) == 0, "300 bytes bound and fetched");
    SQLFreeStmt(st, SQL_UNBIND);
    SQLFreeStmt(st, SQL_CLOSE);
    RUN(st, "DROP TABLE W");

    /* Update and delete with row counts; a rollback undoes a delete. */
    SQLLEN count = -1;
    CHECK(RUN(st, "UPDATE B SET RATIO = 1 WHERE ID IN (1, 2)") && SQLRowCount(st, &count) == SQL_SUCCESS && count == 2,
          "update count");
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    CHECK(RUN(st, "DELETE FROM B WHERE ID = 2") && SQLRowCount(st, &count) == SQL_SUCCESS && count == 1, "delete count");
    CHECK(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK) == SQL_SUCCESS, "rollback");
    CHECK(RUN(st, "SELECT COUNT(*) FROM B"), "count");
    SQLINTEGER rows = 0;
    CHECK(SQLFetch(st) == SQL_SUCCESS && SQLGetData(st, 1, SQL_C_SLONG, &rows, 0, NULL) == SQL_SUCCESS && rows == 2,
          "the rollback kept the row");
    SQLFreeStmt(st, SQL_CLOSE);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);

    /* A scrollable result: the last row, then the first. */
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
    CHECK(RUN(st, "SELECT ID FROM B ORDER BY ID"), "scrollable select");
    SQLBindCol(st, 1, SQL_C_SLONG, &gotId, 0, &ind[0]);
    CHECK(SQLFetchScroll(st, SQL_FETCH_LAST, 0) == SQL_SUCCESS && gotId == 2, "last row");
    CHECK(SQLFetchScroll(st, SQL_FETCH_FIRST, 0) == SQL_SUCCESS && gotId == 1, "first row");
    CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 5) == SQL_NO_DATA, "past the end");
    SQLFreeStmt(st, SQL_UNBIND);
    SQLFreeStmt(st, SQL_CLOSE);
    RUN(st, "DROP TABLE B");

    free(note);
    free(back);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

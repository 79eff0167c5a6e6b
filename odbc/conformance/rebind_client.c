/* Bindings changed between fetches of one result, and a result of other column types under the same bindings:
 * every fetch writes what the bindings in force at that fetch ask for. Between the rows of one cursor the client
 * rebinds a column to another C type, unbinds one with a null pointer, changes the row descriptor's type, octet
 * length and data pointer with SQLSetDescField and SQLSetDescRec, moves the bind offset (its pointer and then only
 * the value it points to), switches to row-wise binding, and unbinds all with SQLFreeStmt; then it executes a
 * statement whose columns come in the other order, with the bindings left as they were. A driver that chose a
 * column's conversion once and kept it past any of these changes writes the wrong bytes or writes where it must
 * not, which the sentinels and the values read back show.
 *
 * Usage: rebind_client <connection string> <dialect> <integer type> <character type> */
#include "odbc_check.h"

#include <stddef.h>
#include <string.h>

#define SENTINEL_INT (-7)
#define ROWS 12

static SQLHSTMT st;

/* The next row of the open cursor, checked. */
static int fetchOne(const char* what) {
    SQLRETURN rc = SQLFetch(st);
    if (!ok(rc, st, what)) return 0;
    return 1;
}

/* A text value as the data source gives it back: a fixed-width character type pads with blanks. */
static void trimmed(char* text) {
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

/* The value of row k of column s: the text of 10 times k. */
static int textValueOf(int k) { return 10 * k; }

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: rebind_client <connection string> <dialect> <integer type> <character type>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    SQLHDBC dbc = connectTo(env, argv[1]);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    char sql[256];
    snprintf(sql, sizeof sql, "create table rebind_rows (k %s, s %s)", argv[3], argv[4]);
    exec(dbc, sql);
    for (int k = 1; k <= ROWS; ++k) {
        snprintf(sql, sizeof sql, "insert into rebind_rows values (%d, '%d')", k, textValueOf(k));
        exec(dbc, sql);
    }

    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLHDESC ard = SQL_NULL_HDESC;
    SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, NULL);
    char what[200];
    SQLINTEGER k = SENTINEL_INT, asNumber = SENTINEL_INT;
    SQLLEN kInd = 0, sInd = 0, numberInd = 0;
    char s[32];
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select k, s from rebind_rows order by k", SQL_NTS), st, "select"),
          "the rows are selected");
    SQLBindCol(st, 1, SQL_C_SLONG, &k, 0, &kInd);
    SQLBindCol(st, 2, SQL_C_CHAR, s, sizeof s, &sInd);

    /* row 1: as first bound */
    if (fetchOne("fetch 1")) {
        trimmed(s);
        snprintf(what, sizeof what, "row 1 reads k 1 and s \"10\" (%d, \"%s\")", (int)k, s);
        CHECK(k == 1 && strcmp(s, "10") == 0 && sInd == 2, what);
    }

    /* row 2: the text column bound again as a number, into another buffer */
    strcpy(s, "untouched");
    SQLBindCol(st, 2, SQL_C_SLONG, &asNumber, 0, &numberInd);
    if (fetchOne("fetch 2")) {
        snprintf(what, sizeof what, "row 2 rebound: s as a number is 20, its old buffer untouched (%d, \"%s\")",
                 (int)asNumber, s);
        CHECK(asNumber == 20 && numberInd == (SQLLEN)sizeof asNumber && strcmp(s, "untouched") == 0, what);
    }

    /* row 3: column 1 unbound with a null pointer */
    k = SENTINEL_INT;
    SQLBindCol(st, 1, SQL_C_SLONG, NULL, 0, NULL);
    if (fetchOne("fetch 3")) {
        snprintf(what, sizeof what, "row 3: an unbound column is not written (%d), the bound one is (%d)", (int)k,
                 (int)asNumber);
        CHECK(k == SENTINEL_INT && asNumber == 30, what);
    }

    /* row 4: the descriptor's type, octet length and data pointer of column 2 changed field by field */
    asNumber = SENTINEL_INT;
    CHECK(ok(SQLSetDescField(ard, 2, SQL_DESC_TYPE, (SQLPOINTER)(SQLLEN)SQL_C_CHAR, 0), st, "type") &&
              ok(SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)(SQLLEN)sizeof s, 0), st, "length") &&
              ok(SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, s, 0), st, "data pointer"),
          "the descriptor's fields are set");
    memset(s, 'x', sizeof s);
    if (fetchOne("fetch 4")) {
        trimmed(s);
        snprintf(what, sizeof what, "row 4 reads s as text again (\"%.20s\"), not into the number (%d)", s,
                 (int)asNumber);
        CHECK(strcmp(s, "40") == 0 && asNumber == SENTINEL_INT, what);
    }

    /* row 5: SQLSetDescRec binds column 1 again, as a number; column 2 into a buffer too short for its text */
    char shortText[2];
    SQLLEN shortInd = 0;
    k = SENTINEL_INT;
    CHECK(ok(SQLSetDescRec(ard, 1, SQL_C_SLONG, 0, sizeof k, 0, 0, &k, &kInd, &kInd), st, "set record"),
          "the record is set");
    SQLBindCol(st, 2, SQL_C_CHAR, shortText, sizeof shortText, &shortInd);
    SQLRETURN rc = SQLFetch(st);
    char state[6] = "";
    snprintf(what, sizeof what, "row 5: k is 5 (%d), the short text is cut with 01004 (rc %d, state %s, \"%s\" of %ld)",
             (int)k, (int)rc, firstState(st, state), shortText, (long)shortInd);
    CHECK(k == 5 && rc == SQL_SUCCESS_WITH_INFO && strcmp(state, "01004") == 0 && strcmp(shortText, "5") == 0 &&
              shortInd == 2,
          what);

    /* rows 6 to 8: row-wise binding into an array of records, placed by the bind offset; first its pointer is
     * set, then only the value it points to changes */
    struct Row {
        SQLINTEGER k;
        SQLLEN kInd;
        char s[16];
        SQLLEN sInd;
    } rows[3];
    for (int i = 0; i < 3; ++i) rows[i].k = SENTINEL_INT, strcpy(rows[i].s, "none");
    SQLLEN offset = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(struct Row), 0);
    SQLBindCol(st, 1, SQL_C_SLONG, &rows[0].k, 0, &rows[0].kInd);
    SQLBindCol(st, 2, SQL_C_CHAR, rows[0].s, sizeof rows[0].s, &rows[0].sInd);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0);
    int placed = 1;
    for (int i = 0; i < 3; ++i) {
        offset = (SQLLEN)(i * sizeof(struct Row));
        if (!fetchOne("fetch by offset")) placed = 0;
    }
    for (int i = 0; i < 3; ++i) {
        trimmed(rows[i].s);
        char expected[16];
        snprintf(expected, sizeof expected, "%d", textValueOf(6 + i));
        if (rows[i].k != 6 + i || strcmp(rows[i].s, expected) != 0) placed = 0;
    }
    snprintf(what, sizeof what, "rows 6 to 8 land where the offset of each fetch puts them (%d \"%s\", %d \"%s\", %d \"%s\")",
             (int)rows[0].k, rows[0].s, (int)rows[1].k, rows[1].s, (int)rows[2].k, rows[2].s);
    CHECK(placed, what);

    /* row 9: back to column-wise binding and no offset, column 1 as a double */
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_OFFSET_PTR, NULL, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0);
    double asDouble = -1;
    SQLBindCol(st, 1, SQL_C_DOUBLE, &asDouble, 0, &kInd);
    SQLBindCol(st, 2, SQL_C_CHAR, s, sizeof s, &sInd);
    if (fetchOne("fetch 9")) {
        trimmed(s);
        snprintf(what, sizeof what, "row 9 reads k as a double 9 and s \"90\" (%g, \"%s\")", asDouble, s);
        CHECK(asDouble == 9.0 && strcmp(s, "90") == 0, what);
    }

    /* row 10: every binding dropped */
    asDouble = -1;
    strcpy(s, "kept");
    SQLFreeStmt(st, SQL_UNBIND);
    if (fetchOne("fetch 10")) {
        snprintf(what, sizeof what, "row 10 after SQL_UNBIND writes nothing (%g, \"%s\")", asDouble, s);
        CHECK(asDouble == -1 && strcmp(s, "kept") == 0, what);
    }
    SQLCloseCursor(st);

    /* the same bindings over a result whose columns come the other way round: column 1 is the text now */
    SQLBindCol(st, 1, SQL_C_SLONG, &k, 0, &kInd);
    SQLBindCol(st, 2, SQL_C_CHAR, s, sizeof s, &sInd);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select k, s from rebind_rows where k = 1", SQL_NTS), st, "select 1"),
          "one row is selected");
    if (fetchOne("fetch k, s")) {
        trimmed(s);
        snprintf(what, sizeof what, "k, s reads 1 and \"10\" (%d, \"%s\")", (int)k, s);
        CHECK(k == 1 && strcmp(s, "10") == 0, what);
    }
    SQLCloseCursor(st);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select s, k from rebind_rows where k = 2", SQL_NTS), st, "select 2"),
          "the other order is selected");
    if (fetchOne("fetch s, k")) {
        trimmed(s);
        snprintf(what, sizeof what, "s, k into the same bindings reads 20 and \"2\" (%d, \"%s\")", (int)k, s);
        CHECK(k == 20 && strcmp(s, "2") == 0, what);
    }
    SQLCloseCursor(st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "drop table rebind_rows");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

/* Translated text, as an application that works in code page 037 (EBCDIC) meets it: with the code page 037
 * translator set on its connection (SQL_ATTR_TRANSLATE_LIB, option 0) it sends its statements, character
 * parameters (bound, and sent in pieces at execution) and a long value in EBCDIC; it finds rows by a marker's
 * EBCDIC value; it reads its rows back in EBCDIC, bound and with SQLGetData in small pieces, byte for byte; and a
 * second connection without the translator sees every value in ISO-8859-1, as the data source holds it.
 *
 * Every value holds characters whose bytes differ between the two code pages (letters, digits, blanks, accented
 * letters, brackets and marks), and one holds "?" inside a literal, which is no marker. The EBCDIC texts are made
 * with the C library's own IBM037 converter, independent of the translator under test.
 *
 * Usage: translate_cases_client <connection string> <translator library> <integer type> <character type>
 *                               <long character type or -> */
#include <iconv.h>

#include "odbc_check.h"

static SQLHDBC dbc, plain;

/* ISO-8859-1 text in code page 037 (same length: both are single-byte). */
static void ebcdic(const char* latin1, char* out, size_t size) {
    iconv_t cd = iconv_open("IBM037", "ISO-8859-1");
    if (cd == (iconv_t)-1) {
        perror("iconv_open IBM037");
        exit(2);
    }
    char* in = (char*)latin1;
    size_t inLeft = strlen(latin1), outLeft = size - 1;
    char* o = out;
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == (size_t)-1 || inLeft != 0) {
        perror("iconv");
        exit(2);
    }
    *o = 0;
    iconv_close(cd);
}

static void execOn(SQLHDBC on, const char* text, const char* what) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, on, &st);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)text, SQL_NTS), st, what), what);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* A statement written in ISO-8859-1, sent in EBCDIC on the translated connection. */
static void execEbcdic(const char* latin1) {
    char text[512];
    ebcdic(latin1, text, sizeof text);
    execOn(dbc, text, latin1);
}

/* The values the table holds, in id order (ISO-8859-1); the trailing blanks of fixed-width columns dropped. */
static const char* kValues[] = {"Gr\xFC\xDF" "e 037", "caf\xE9 [2] {x} | y!", "\xBFQu\xE9? na\xEFve \xA2 \xAC \xA6 ^ ~",
                                "Stra\xDF" "e 'vier' ?", "zwei St\xFC" "cke"};
enum { COUNT = sizeof kValues / sizeof kValues[0] };

static size_t trimmed(const char* s, size_t n) {
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == 0x40)) --n; /* a blank in either code page */
    return n;
}

/* The txt column of every row in id order read on `on`, bound (bound != 0) or with SQLGetData in pieces of 7
 * bytes, compared with the values in the code page of that connection. */
static void expectRows(SQLHDBC on, int translated, int bound, const char* what) {
    char query[128];
    const char* select = "select txt from xl2 order by id";
    if (translated) ebcdic(select, query, sizeof query);
    else snprintf(query, sizeof query, "%s", select);
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, on, &st);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)query, SQL_NTS), st, what), what);
    char value[256];
    SQLLEN ind = 0;
    if (bound) SQLBindCol(st, 1, SQL_C_CHAR, value, sizeof value, &ind);
    int rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(st))) {
        if (!bound) {
            size_t got = 0;
            char piece[8];
            SQLRETURN rc;
            while ((rc = SQLGetData(st, 1, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA && SQL_SUCCEEDED(rc)) {
                size_t n = ind == SQL_NO_TOTAL || ind >= (SQLLEN)sizeof piece ? sizeof piece - 1 : (size_t)ind;
                if (got + n < sizeof value) memcpy(value + got, piece, n);
                got += n;
                if (rc == SQL_SUCCESS) break;
            }
            value[got < sizeof value ? got : sizeof value - 1] = 0;
            ind = (SQLLEN)got;
        }
        if (rows < COUNT) {
            char want[256];
            if (translated) ebcdic(kValues[rows], want, sizeof want);
            else snprintf(want, sizeof want, "%s", kValues[rows]);
            size_t n = trimmed(value, (size_t)ind);
            int same = n == strlen(want) && memcmp(value, want, n) == 0;
            if (!same) fprintf(stderr, "%s: row %d differs\n", what, rows + 1);
            CHECK(same, what);
        }
        ++rows;
    }
    CHECK(rows == COUNT, "every row is read back");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Rows and values through markers: bound text, text sent in two pieces at execution, a literal with "?". */
static void textCases(const char* intType, const char* charType) {
    char sql[256];
    snprintf(sql, sizeof sql, "create table xl2 (id %s, txt %s)", intType, charType);
    execEbcdic(sql);
    char insert[128];
    ebcdic("insert into xl2 (id, txt) values (?, ?)", insert, sizeof insert);
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)insert, SQL_NTS), st, "prepare"), "the EBCDIC insert with markers is prepared");
    SQLSMALLINT params = 0;
    SQLNumParams(st, &params);
    CHECK(params == 2, "the markers of EBCDIC text are found");
    SQLINTEGER id = 0;
    char text[128];
    SQLLEN textInd = SQL_NTS;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0, text, sizeof text, &textInd);
    for (id = 1; id <= 3; ++id) {
        ebcdic(kValues[id - 1], text, sizeof text);
        CHECK(ok(SQLExecute(st), st, "insert"), "an EBCDIC parameter is stored");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    execEbcdic("insert into xl2 (id, txt) values (4, 'Stra\xDF" "e ''vier'' ?')");

    /* Sent in two pieces, split inside the value. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLPrepare(st, (SQLCHAR*)insert, SQL_NTS);
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
    id = 5;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0, (SQLPOINTER)2, 0, &atExec);
    ebcdic(kValues[4], text, sizeof text);
    SQLRETURN rc = SQLExecute(st);
    SQLPOINTER token = NULL;
    if (rc == SQL_NEED_DATA) rc = SQLParamData(st, &token);
    if (rc == SQL_NEED_DATA) {
        SQLPutData(st, text, 6);
        SQLPutData(st, text + 6, (SQLLEN)strlen(text) - 6);
        rc = SQLParamData(st, &token);
    }
    CHECK(ok(rc, st, "pieces"), "an EBCDIC value sent in pieces is stored");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    expectRows(dbc, 1, 1, "bound rows come back in EBCDIC");
    expectRows(dbc, 1, 0, "rows read in pieces come back in EBCDIC");
    expectRows(plain, 0, 1, "the data source holds ISO-8859-1");

    /* A marker's EBCDIC value finds its row. */
    char select[128];
    ebcdic("select id from xl2 where txt = ?", select, sizeof select);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    ebcdic(kValues[2], text, sizeof text);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0, text, sizeof text, &textInd);
    SQLINTEGER found = -1;
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)select, SQL_NTS), st, "select by marker") && SQL_SUCCEEDED(SQLFetch(st)) &&
              SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SLONG, &found, 0, NULL)) && found == 3,
          "a marker's EBCDIC value finds its row");
    CHECK(SQLFetch(st) == SQL_NO_DATA, "and only that row");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    execEbcdic("drop table xl2");
}

/* A long value sent in three pieces at execution and read back in pieces of 100 bytes. */
static void longCase(const char* intType, const char* longType) {
    char sql[256];
    snprintf(sql, sizeof sql, "create table xl3 (id %s, body %s)", intType, longType);
    execEbcdic(sql);
    enum { PIECE = 1500, LONG = 3 * PIECE };
    static char latin1[LONG + 1], body[LONG + 1];
    for (int k = 0; k < LONG; ++k) latin1[k] = kValues[k % COUNT][k % 9] ? kValues[k % COUNT][k % 9] : '.';
    latin1[LONG] = 0;
    ebcdic(latin1, body, sizeof body);
    char insert[128];
    ebcdic("insert into xl3 (id, body) values (1, ?)", insert, sizeof insert);
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(LONG);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, LONG, 0, (SQLPOINTER)1, 0, &atExec);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)insert, SQL_NTS);
    SQLPOINTER token = NULL;
    if (rc == SQL_NEED_DATA) rc = SQLParamData(st, &token);
    for (int p = 0; p < 3 && rc == SQL_NEED_DATA; ++p) SQLPutData(st, body + p * PIECE, PIECE);
    if (rc == SQL_NEED_DATA) rc = SQLParamData(st, &token);
    CHECK(ok(rc, st, "long insert"), "a long EBCDIC value is stored");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    for (int translated = 1; translated >= 0; --translated) {
        SQLHDBC on = translated ? dbc : plain;
        char select[64];
        if (translated) ebcdic("select body from xl3", select, sizeof select);
        else snprintf(select, sizeof select, "select body from xl3");
        SQLAllocHandle(SQL_HANDLE_STMT, on, &st);
        static char back[LONG + 200];
        size_t got = 0;
        if (ok(SQLExecDirect(st, (SQLCHAR*)select, SQL_NTS), st, "long select") && SQL_SUCCEEDED(SQLFetch(st))) {
            char piece[101];
            SQLLEN ind = 0;
            while (SQL_SUCCEEDED(rc = SQLGetData(st, 1, SQL_C_CHAR, piece, sizeof piece, &ind))) {
                size_t n = ind == SQL_NO_TOTAL || ind >= (SQLLEN)sizeof piece ? sizeof piece - 1 : (size_t)ind;
                if (got + n <= sizeof back) memcpy(back + got, piece, n);
                got += n;
                if (rc == SQL_SUCCESS) break;
            }
        }
        const char* want = translated ? body : latin1;
        CHECK(got == LONG && memcmp(back, want, LONG) == 0,
              translated ? "the long value comes back in EBCDIC" : "the data source holds the long value in ISO-8859-1");
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    execEbcdic("drop table xl3");
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: translate_cases_client <connection string> <translator library> <integer type> "
                        "<character type> <long character type or ->\n");
        return 2;
    }
    SQLHENV env = newEnv();
    dbc = connectTo(env, argv[1]);
    plain = connectTo(env, argv[1]);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    SQLSetConnectAttr(plain, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    CHECK(okOn(SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, (SQLPOINTER)argv[2], SQL_NTS), SQL_HANDLE_DBC, dbc,
               "translate lib"),
          "the code page 037 translator is set");
    CHECK(okOn(SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_OPTION, (SQLPOINTER)0, 0), SQL_HANDLE_DBC, dbc,
               "translate option"),
          "option 0: the application's side is EBCDIC");
    textCases(argv[3], argv[4]);
    if (strcmp(argv[5], "-") != 0) longCase(argv[3], argv[5]);
    SQLDisconnect(plain);
    SQLFreeHandle(SQL_HANDLE_DBC, plain);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

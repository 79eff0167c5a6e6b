/* Doubles sent for a decimal parameter: each is stored as the shortest decimal text that reads back as the same
 * double, its digits past the parameter's scale cut off. One parameter array carries whole numbers, amounts of a
 * few places, values whose digits run past the scale, values near the ties of rounding, 2^31 and its neighbours,
 * negative zero, values too small for the scale and a NULL; every row is read back as text and compared, as a
 * count of units of 10^-4, with what the double's own shortest text gives when cut to four places (2.675, whose
 * double lies just below it, is stored as 2.6750, never as the 2.6749 of its seventeen-digit text).
 *
 * Usage: double_decimal_client <connection string> <dialect> <integer type> <character type> */
#include "odbc_check.h"

#include <stdlib.h>
#include <string.h>

#define PLACES 4
#define MAX_ROWS 256
#define NULL_ROW 3

/* The shortest text of d that strtod reads back as d. */
static void shortestText(double d, char* out, size_t size) {
    for (int precision = 1; precision <= 17; ++precision) {
        snprintf(out, size, "%.*g", precision, d);
        if (strtod(out, NULL) == d) return;
    }
}

/* The number a decimal text names ("-12.5", "1e-05", "0012.3400"), as a count of units of 10^-PLACES with its
 * further digits cut off (toward zero); 0 when the text is no number. */
static int unitsOf(const char* text, long long* units) {
    const char* p = text;
    while (*p == ' ') ++p;
    int negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    char digits[64];
    int n = 0, point = -1;
    for (; (*p >= '0' && *p <= '9') || *p == '.'; ++p) {
        if (*p == '.') {
            if (point >= 0) return 0;
            point = n;
        } else if (n < (int)sizeof digits) {
            digits[n++] = *p;
        } else {
            return 0;
        }
    }
    if (n == 0) return 0;
    if (point < 0) point = n;
    if (*p == 'e' || *p == 'E') {
        char* end = NULL;
        point += (int)strtol(p + 1, &end, 10);
        p = end;
    }
    while (*p == ' ') ++p;
    if (*p != '\0') return 0;
    long long v = 0;
    for (int i = 0; i < point + PLACES; ++i) v = v * 10 + (i < n ? digits[i] - '0' : 0);
    *units = negative ? -v : v;
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: double_decimal_client <connection string> <dialect> <integer type> <character type>\n");
        return 2;
    }
    static const double edges[] = {
        0.0, -0.0, 1.0, -1.0, 0.1, -0.1, 0.5, 1.25, -1.25, 2.675, 1.0 / 7, -2.0 / 3, 1e-5, 1e-4, -1e-4, 0.00015,
        9.99995, 0.005, -0.00004, 99999.995, 123.456, 1e4, 1e5, 4.35, 0.3, 1234567.8901, 2147483647.5, 2147483648.0,
        2147483648.25, -2147483648.75, 9007199254.7409, 99999999999.9999, 1e-9, -3e-7,
    };
    static double values[MAX_ROWS];
    static SQLINTEGER keys[MAX_ROWS];
    static SQLLEN valueInd[MAX_ROWS];
    static SQLUSMALLINT status[MAX_ROWS];
    int rows = 0;
    for (size_t i = 0; i < sizeof edges / sizeof edges[0]; ++i) values[rows++] = edges[i];
    for (int k = -40; k <= 40; ++k) values[rows++] = k * 1.25;  /* the amounts of an array insert */
    for (int k = -60; k <= 60; k += 7) values[rows++] = k / 100.0 + 0.00005;
    for (int r = 0; r < rows; ++r) {
        keys[r] = r;
        valueInd[r] = r == NULL_ROW ? SQL_NULL_DATA : 0;
    }

    SQLHENV env = newEnv();
    SQLHDBC dbc = connectTo(env, argv[1]);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    const char* decimal = strcmp(argv[2], "oracle") == 0 ? "NUMBER(15,4)" : "DECIMAL(15,4)";
    char sql[256], what[300];
    snprintf(sql, sizeof sql, "create table double_decimal (k %s, a %s)", argv[3], decimal);
    exec(dbc, sql);

    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLULEN processed = 0;
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)rows, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DECIMAL, 15, PLACES, values, 0, valueInd);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"insert into double_decimal values (?, ?)", SQL_NTS);
    CHECK(ok(rc, st, "array insert"), "the array of doubles is inserted");
    snprintf(what, sizeof what, "every set is processed (%lu of %d)", (unsigned long)processed, rows);
    CHECK(processed == (SQLULEN)rows, what);
    for (int r = 0; r < rows; ++r) {
        snprintf(what, sizeof what, "set %d succeeds (status %u)", r, (unsigned)status[r]);
        CHECK(status[r] == SQL_PARAM_SUCCESS || status[r] == SQL_PARAM_SUCCESS_WITH_INFO, what);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLINTEGER k = -1;
    char text[64];
    SQLLEN kInd = 0, textInd = 0;
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select k, a from double_decimal order by k", SQL_NTS), st, "select"),
          "the rows are selected");
    SQLBindCol(st, 1, SQL_C_SLONG, &k, 0, &kInd);
    SQLBindCol(st, 2, SQL_C_CHAR, text, sizeof text, &textInd);
    int seen = 0;
    while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
        snprintf(what, sizeof what, "row %d comes in order (k %d)", seen, (int)k);
        CHECK(k == seen, what);
        if (k != seen || k < 0 || k >= rows) break;
        ++seen;
        if (k == NULL_ROW) {
            CHECK(textInd == SQL_NULL_DATA, "the NULL of the array reads back as NULL");
            continue;
        }
        char shortest[40];
        shortestText(values[k], shortest, sizeof shortest);
        long long want = 0, got = 0;
        int parsed = textInd != SQL_NULL_DATA && unitsOf(text, &got);
        CHECK(unitsOf(shortest, &want), "the double's shortest text is a number");
        snprintf(what, sizeof what, "the double %s is stored cut to %d places (read \"%s\": %lld units, want %lld)",
                 shortest, PLACES, textInd == SQL_NULL_DATA ? "NULL" : text, got, want);
        CHECK(parsed && got == want, what);
    }
    snprintf(what, sizeof what, "every row reads back (%d of %d)", seen, rows);
    CHECK(seen == rows, what);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

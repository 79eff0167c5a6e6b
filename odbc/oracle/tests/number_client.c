/* Doubles stored in a FLOAT column through either Oracle driver come back as the same double, from the column and
 * from an expression over it: read as SQL_C_DOUBLE, and read as text that converts back to the same double. The
 * values need up to 17 significant digits (1/3, 2/3, 0.1 + 0.2), span the range (1e-300 to the largest number the
 * server takes), are whole numbers beyond 2^53, or are plain. A double beyond that range (DBL_MAX) is refused
 * with 22003, not stored changed. Doubles for a decimal parameter and C integers come back exactly as their value at
 * the parameter's scale, sent in an array and alone.
 *
 * Usage: number_client "<connection string>". Prints one line per failed check and ends with "N passed, N
 * failed"; exits 1 when anything failed. */
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "odbc_check.h"

/* Prepares an INSERT of (id, value) into `table`, binds *id and *v to it and stores values[k] as row k: the statement
 * is handed back prepared and bound, for the caller's further rows. */
static SQLHSTMT insertDoubles(SQLHDBC dbc, const char* table, const double* values, int count, SQLINTEGER* id,
                              double* v) {
    static SQLLEN idInd = 0, vInd = 0;
    char sql[64];
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES(?, ?)", table);
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)sql, SQL_NTS), st, "prepare"), "prepare the insert");
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, id, 0, &idInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, v, 0, &vInd);
    for (int k = 0; k < count; ++k) {
        *id = k;
        *v = values[k];
        CHECK(ok(SQLExecute(st), st, "insert"), "a double is stored");
    }
    return st;
}

/* Doubles for a DECIMAL(12,2) parameter and C integers for INTEGER and BIGINT ones, sent as one parameter array
 * and then one set at a time: each reads back as text exactly as its value at the scale. A double with digits
 * past the scale (0.1 + 0.2, 1.005, a tie, a value below the scale's unit) is cut to it, with 01S07 when sent
 * alone; zeros of either sign read back as "0"; the integer types' limits as themselves. */
static void scaledAndWhole(SQLHDBC dbc) {
    volatile double point1 = 0.1, point2 = 0.2;
    const struct {
        double amount;
        const char* amountBack;
        int cut;
        SQLINTEGER i;
        const char* iBack;
        long long b;
        const char* bBack;
    } sets[] = {
        {1.25, "1.25", 0, INT_MAX, "2147483647", LLONG_MAX, "9223372036854775807"},
        {-1.25, "-1.25", 0, INT_MIN, "-2147483648", LLONG_MIN, "-9223372036854775808"},
        {0.29, "0.29", 0, 0, "0", 0, "0"},
        {-0.29, "-0.29", 0, -1, "-1", -1, "-1"},
        {0.07, "0.07", 0, 10, "10", 100, "100"},
        {point1 + point2, "0.3", 1, -100, "-100", 1000000000000000000LL, "1000000000000000000"},
        {1.005, "1", 1, 99, "99", -99, "-99"},
        {0.125, "0.12", 1, 1000000, "1000000", 10000000000LL, "10000000000"},
        {0.005, "0", 1, 7, "7", 1234567890123456789LL, "1234567890123456789"},
        {-0.001, "0", 1, -7, "-7", -1000000007LL, "-1000000007"},
        {0.0, "0", 0, 101, "101", 10101, "10101"},
        {-0.0, "0", 0, 2000000001, "2000000001", 900000000000000009LL, "900000000000000009"},
        {9999999999.99, "9999999999.99", 0, 5, "5", 50, "50"},
        {-9999999999.99, "-9999999999.99", 0, 6, "6", 60, "60"},
        {123.4, "123.4", 0, 1, "1", 1, "1"},
        {1234567.8, "1234567.8", 0, 12, "12", 120, "120"},
    };
    enum { SETS = sizeof sets / sizeof sets[0] };
    exec(dbc, "CREATE TABLE scaled(id NUMBER(9), amount NUMBER(12,2), i NUMBER(10), b NUMBER(20))");
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"INSERT INTO scaled VALUES(?, ?, ?, ?)", SQL_NTS), st, "prepare"),
          "prepare the insert of scaled and whole numbers");
    SQLINTEGER ids[SETS], is[SETS];
    double amounts[SETS];
    long long bs[SETS];
    SQLUSMALLINT status[SETS];
    SQLULEN processed = 0;
    for (int k = 0; k < SETS; ++k) ids[k] = k, amounts[k] = sets[k].amount, is[k] = sets[k].i, bs[k] = sets[k].b;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DECIMAL, 12, 2, amounts, 0, NULL);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, is, 0, NULL);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, bs, 0, NULL);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)SETS, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    CHECK(ok(SQLExecute(st), st, "insert the array"), "the array of scaled and whole numbers is stored");
    CHECK(processed == SETS, "every set of the array is processed");
    for (int k = 0; k < SETS; ++k) {
        char what[80];
        snprintf(what, sizeof what, "set %d of the array succeeds", k);
        CHECK(status[k] == SQL_PARAM_SUCCESS || status[k] == SQL_PARAM_SUCCESS_WITH_INFO, what);
    }
    /* The same sets one at a time: a cut value's warning belongs to its own execute. */
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, NULL, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, NULL, 0);
    SQLINTEGER id = 0, i = 0;
    double amount = 0;
    long long b = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DECIMAL, 12, 2, &amount, 0, NULL);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, NULL);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b, 0, NULL);
    for (int k = 0; k < SETS; ++k) {
        id = SETS + k, amount = sets[k].amount, i = sets[k].i, b = sets[k].b;
        SQLRETURN rc = SQLExecute(st);
        char what[120], state[6];
        snprintf(what, sizeof what, "%.17g alone is stored%s (rc %d, %s)", sets[k].amount,
                 sets[k].cut ? " cut to the scale, with 01S07" : " as it is", (int)rc, firstState(st, state));
        if (sets[k].cut) CHECK(rc == SQL_SUCCESS_WITH_INFO && strcmp(firstState(st, state), "01S07") == 0, what);
        else CHECK(rc == SQL_SUCCESS, what);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    int rows = 0;
    if (ok(SQLExecDirect(st, (SQLCHAR*)"SELECT id, amount, i, b FROM scaled ORDER BY id", SQL_NTS), st, "select")) {
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            SQLINTEGER got = -1;
            char back[3][40] = {"", "", ""};
            SQLGetData(st, 1, SQL_C_SLONG, &got, 0, NULL);
            for (int c = 0; c < 3; ++c) SQLGetData(st, (SQLUSMALLINT)(c + 2), SQL_C_CHAR, back[c], sizeof back[c], NULL);
            CHECK(got == rows, "the rows in order");
            int k = rows % SETS;
            const char* want[3] = {sets[k].amountBack, sets[k].iBack, sets[k].bBack};
            for (int c = 0; c < 3; ++c) {
                char what[160];
                snprintf(what, sizeof what, "row %d column %d reads back as \"%s\" (\"%s\")", rows, c + 2, want[c],
                         back[c]);
                CHECK(strcmp(back[c], want[c]) == 0, what);
            }
            ++rows;
        }
    }
    CHECK(rows == 2 * SETS, "every set is read back, from the array and alone");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "DROP TABLE scaled");
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: number_client <connection string>\n");
        return 2;
    }
    volatile double three = 3, point1 = 0.1, point2 = 0.2;
    const double values[] = {
        1.0 / three, 2.0 / three, point1 + point2, 0.1, -1.0 / 7, 1e-300, 9.99999999999999e124, -1.2345678901234567e125,
        9007199254740993.0 /* 2^53 + 1, which the double holds as 2^53 */, 18014398509481990.0, 1e22, 123456789.123456789,
        2.5e-7, 0.0, -0.0, 42.0, 1e15 + 0.5, 999999999999999.9,
    };
    enum { COUNT = sizeof values / sizeof values[0] };
    SQLHENV env = newEnv();
    SQLHDBC dbc = connectTo(env, argv[1]);
    exec(dbc, "CREATE TABLE nums(id NUMBER(9), v FLOAT)");

    SQLINTEGER id = 0;
    double v = 0;
    SQLHSTMT st = insertDoubles(dbc, "nums", values, COUNT, &id, &v);
    id = COUNT;
    v = DBL_MAX;
    char state[6];
    CHECK(SQLExecute(st) == SQL_ERROR && strcmp(firstState(st, state), "22003") == 0,
          "a double beyond NUMBER's range is refused");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    int rows = 0;
    if (ok(SQLExecDirect(st, (SQLCHAR*)"SELECT id, v, v, v + 0, v + 0 FROM nums ORDER BY id", SQL_NTS), st, "select")) {
        while (SQL_SUCCEEDED(SQLFetch(st)) && rows < COUNT) {
            SQLINTEGER got = -1;
            SQLLEN ind = 0;
            SQLGetData(st, 1, SQL_C_SLONG, &got, 0, &ind);
            CHECK(got == rows, "the rows in order");
            double want = got >= 0 && got < COUNT ? values[got] : NAN;
            for (SQLUSMALLINT col = 2; col <= 4; col += 2) {  /* each read as a double, then as text */
                const char* from = col == 2 ? "the column" : "an expression";
                double back = -1;
                char text[64] = "";
                SQLLEN backInd = 0, textInd = 0;
                SQLGetData(st, col, SQL_C_DOUBLE, &back, 0, &backInd);
                SQLGetData(st, (SQLUSMALLINT)(col + 1), SQL_C_CHAR, text, sizeof text, &textInd);
                char what[160];
                snprintf(what, sizeof what, "%.17g comes back from %s as a double (%.17g)", want, from, back);
                CHECK(backInd == sizeof(double) && back == want, what);
                char* end = NULL;
                double fromText = strtod(text, &end);
                snprintf(what, sizeof what, "%.17g comes back from %s as text that converts back (\"%s\")", want, from,
                         text);
                CHECK(textInd > 0 && *end == '\0' && fromText == want, what);
            }
            ++rows;
        }
    }
    CHECK(rows == COUNT, "every value is read back");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* The same kind of doubles, of either sign and up to 17 significant digits, in a NUMBER column without a
     * scale: read as SQL_C_DOUBLE they are the same double, and as SQL_C_FLOAT the float nearest to it (one
     * beyond a float's range is refused with 22003). */
    const double inNumber[] = {-1.0 / 7, 1.0 / three, -2.0 / three, point1 + point2, -1.2345678901234567e125,
                               123456789.123456789, -2.5e-7, 1e-100 / three, -999999999999999.9, 1e-129,
                               1e-130, -1e-130, 5.5e-130, -9.9e-129};
    enum { IN_NUMBER = sizeof inNumber / sizeof inNumber[0] };
    exec(dbc, "CREATE TABLE numn(id NUMBER(9), n NUMBER)");
    st = insertDoubles(dbc, "numn", inNumber, IN_NUMBER, &id, &v);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    rows = 0;
    if (ok(SQLExecDirect(st, (SQLCHAR*)"SELECT id, n, n FROM numn ORDER BY id", SQL_NTS), st, "select")) {
        while (SQL_SUCCEEDED(SQLFetch(st)) && rows < IN_NUMBER) {
            SQLINTEGER got = -1;
            double back = -1;
            float single = -1;
            SQLLEN backInd = 0, singleInd = 0;
            SQLGetData(st, 1, SQL_C_SLONG, &got, 0, NULL);
            SQLGetData(st, 2, SQL_C_DOUBLE, &back, 0, &backInd);
            SQLRETURN singleRc = SQLGetData(st, 3, SQL_C_FLOAT, &single, 0, &singleInd);
            char state[6];
            CHECK(got == rows, "the rows in order");
            double want = got >= 0 && got < IN_NUMBER ? inNumber[got] : NAN;
            char what[160];
            snprintf(what, sizeof what, "%.17g comes back from a NUMBER as a double (%.17g)", want, back);
            CHECK(backInd == sizeof(double) && back == want, what);
            snprintf(what, sizeof what, "%.17g comes back from a NUMBER as a float (%.9g)", want, (double)single);
            if (fabs(want) > FLT_MAX)
                CHECK(singleRc == SQL_ERROR && strcmp(firstState(st, state), "22003") == 0, what);
            else
                CHECK(singleInd == sizeof(float) && single == (float)want, what);
            ++rows;
        }
    }
    CHECK(rows == IN_NUMBER, "every NUMBER is read back");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Decimal text whose exponent NUMBER cannot hold is refused with the driver's own message, before it is
     * rounded to the parameter's scale (1E-131 would round to 0); one inside the range is taken. */
    exec(dbc, "CREATE TABLE tiny(v NUMBER(38,2))");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"INSERT INTO tiny VALUES(?)", SQL_NTS), st, "prepare"), "prepare the insert");
    static const struct {
        const char* text;
        const char* message; /* a part of the error's message; NULL: taken */
    } edges[] = {{"1E-131", "less than -130"}, {"-4.5E-131", "less than -130"}, {"1E-129", NULL},
                 {"1E130", "greater than 125"}};
    char text[32];
    SQLLEN textInd = SQL_NTS;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 38, 2, text, sizeof text, &textInd);
    for (size_t k = 0; k < sizeof edges / sizeof edges[0]; ++k) {
        snprintf(text, sizeof text, "%s", edges[k].text);
        SQLRETURN rc = SQLExecute(st);
        char what[160];
        if (edges[k].message == NULL) {
            snprintf(what, sizeof what, "%s is stored", edges[k].text);
            CHECK(ok(rc, st, what), what);
            continue;
        }
        SQLCHAR state[6] = "", msg[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, msg, sizeof msg, &len);
        snprintf(what, sizeof what, "%s is refused with 22003 (\"%.100s\")", edges[k].text, (char*)msg);
        CHECK(rc == SQL_ERROR && strcmp((char*)state, "22003") == 0 && strstr((char*)msg, edges[k].message), what);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLINTEGER stored = -1;
    if (ok(SQLExecDirect(st, (SQLCHAR*)"SELECT COUNT(*) FROM tiny", SQL_NTS), st, "count") && SQL_SUCCEEDED(SQLFetch(st)))
        SQLGetData(st, 1, SQL_C_SLONG, &stored, 0, NULL);
    CHECK(stored == 1, "only the value inside the range was stored");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "DROP TABLE tiny");

    /* A double for a decimal parameter is read with its 17 significant digits: the doubles either side of each end
     * of NUMBER's range (1E126 and more, below 1E-130) are told apart, and the largest one taken comes back as
     * the same double; whole numbers at the limits of the integer C types are stored as they are in a column of 20 digits. */
    exec(dbc, "CREATE TABLE edge(id NUMBER(9), v NUMBER, w NUMBER(20))");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"INSERT INTO edge(id, v) VALUES(?, ?)", SQL_NTS), st, "prepare"), "prepare the insert");
    const double largest = nextafter(1e126, 0), smallest = 1e-130;
    static const char* const refused = "refused";
    const struct {
        double v;
        /* "refused" (22003), the text it reads back as (rounded to the scale 0), or NULL: the same double */
        const char* outcome;
    } doubles[] = {{largest, NULL},
                   {-largest, NULL}, {1e126, refused}, {-1e126, refused}, {nextafter(1e126, HUGE_VAL), refused},
                   {smallest, "0"}, {-smallest, "0"}, {nextafter(smallest, 0), refused},
                   {-nextafter(smallest, 0), refused}, {DBL_MIN, refused}, {-0.0, "0"}, {DBL_MAX, refused}};
    enum { DOUBLES = sizeof doubles / sizeof doubles[0] };
    SQLINTEGER key = 0;
    double d = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DECIMAL, 38, 0, &d, 0, NULL);
    for (int k = 0; k < DOUBLES; ++k) {
        key = k, d = doubles[k].v;
        SQLRETURN rc = SQLExecute(st);
        char what[160], state[6];
        if (doubles[k].outcome == refused) {
            snprintf(what, sizeof what, "%.17g for a decimal is refused with 22003 (rc %d, %s)", d, (int)rc,
                     firstState(st, state));
            CHECK(rc == SQL_ERROR && strcmp(firstState(st, state), "22003") == 0, what);
        } else {
            snprintf(what, sizeof what, "%.17g for a decimal is stored", d);
            CHECK(ok(rc, st, what), what);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"INSERT INTO edge(id, w) VALUES(?, ?)", SQL_NTS), st, "prepare"),
          "prepare the insert of whole numbers");
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, NULL);
    const struct {
        SQLSMALLINT cType;
        long long s;
        unsigned long long u;
        const char* text;
    } wholes[] = {{SQL_C_SBIGINT, LLONG_MAX, 0, "9223372036854775807"},
                  {SQL_C_SBIGINT, LLONG_MIN, 0, "-9223372036854775808"},
                  {SQL_C_UBIGINT, 0, ULLONG_MAX, "18446744073709551615"},
                  {SQL_C_SLONG, INT_MIN, 0, "-2147483648"},
                  {SQL_C_SSHORT, -32768, 0, "-32768"}};
    enum { WHOLES = sizeof wholes / sizeof wholes[0] };
    for (int k = 0; k < WHOLES; ++k) {
        union {
            long long s;
            unsigned long long u;
            SQLINTEGER i;
            SQLSMALLINT h;
        } w;
        if (wholes[k].cType == SQL_C_SLONG) w.i = (SQLINTEGER)wholes[k].s;
        else if (wholes[k].cType == SQL_C_SSHORT) w.h = (SQLSMALLINT)wholes[k].s;
        else if (wholes[k].cType == SQL_C_UBIGINT) w.u = wholes[k].u;
        else w.s = wholes[k].s;
        key = DOUBLES + k;
        SQLBindParameter(st, 2, SQL_PARAM_INPUT, wholes[k].cType, SQL_DECIMAL, 20, 0, &w, 0, NULL);
        char what[160];
        snprintf(what, sizeof what, "%s for a decimal is stored", wholes[k].text);
        CHECK(ok(SQLExecute(st), st, what), what);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    int seen = 0;
    if (ok(SQLExecDirect(st, (SQLCHAR*)"SELECT id, v, v, w FROM edge ORDER BY id", SQL_NTS), st, "select edges")) {
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            SQLINTEGER id = -1;
            char back[160] = "";
            double asDouble = 0;
            SQLLEN ind = 0;
            SQLGetData(st, 1, SQL_C_SLONG, &id, 0, NULL);
            SQLGetData(st, 2, SQL_C_CHAR, back, sizeof back, &ind);
            SQLGetData(st, 3, SQL_C_DOUBLE, &asDouble, 0, NULL);
            if (id >= DOUBLES) SQLGetData(st, 4, SQL_C_CHAR, back, sizeof back, &ind);
            char what[300];
            if (id >= 0 && id < DOUBLES) {
                const char* want = doubles[id].outcome;
                if (want == NULL) {
                    snprintf(what, sizeof what, "%.17g comes back as the same double (%.17g)", doubles[id].v, asDouble);
                    CHECK(asDouble == doubles[id].v, what);
                } else {
                    snprintf(what, sizeof what, "%.17g reads back as \"%s\" (\"%.40s\")", doubles[id].v, want, back);
                    CHECK(want != refused && strcmp(back, want) == 0, what);
                }
            } else if (id >= DOUBLES && id < DOUBLES + WHOLES) {
                snprintf(what, sizeof what, "%s reads back as itself (\"%s\")", wholes[id - DOUBLES].text, back);
                CHECK(strcmp(back, wholes[id - DOUBLES].text) == 0, what);
            }
            ++seen;
        }
    }
    CHECK(seen == 5 + WHOLES, "the doubles inside the range and the whole numbers are stored, nothing else");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "DROP TABLE edge");

    scaledAndWhole(dbc);

    exec(dbc, "DROP TABLE nums");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

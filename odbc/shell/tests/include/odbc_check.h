/* Checks shared by the C clients that walk a request through unixODBC to a driver: a counted CHECK that names
 * the failed line, the diagnostics of a handle, a call's return code checked with its diagnostics printed, a
 * statement run on a handle of its own, a table's rows counted, a prepared statement executed with a long
 * parameter sent in pieces, the environment and connection every client opens, an asynchronous call polled to its
 * end, and the closing "N passed, N failed" line.
 *
 * Each client is one translation unit, so the counters and helpers are static; the helpers are inline so a
 * client that needs only some of them compiles without unused-function warnings. */
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int passed, failed;

#define CHECK(cond, what)                                                   \
    do {                                                                    \
        if (cond) ++passed;                                                 \
        else {                                                              \
            ++failed;                                                       \
            fprintf(stderr, "FAILED line %d: %s\n", __LINE__, what);        \
        }                                                                   \
    } while (0)

/* Calls a function again while it answers SQL_STILL_EXECUTING (an asynchronous statement being polled). Gives up
 * only after two minutes, a safety net for a statement that never ends, however slowly a busy machine runs it. */
#define POLLED(rc, call)                                                      \
    do {                                                                      \
        const time_t until_ = time(NULL) + 120;                               \
        while (((rc) = (call)) == SQL_STILL_EXECUTING && time(NULL) < until_) \
            usleep(100);                                                      \
    } while (0)

/* Prints every diagnostic record of a handle, one "  state native message" line each. */
static inline void diag(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6], msg[512];
    SQLINTEGER native;
    SQLSMALLINT len;
    for (SQLSMALLINT i = 1; SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len) == SQL_SUCCESS; ++i)
        fprintf(stderr, "  %s %d %s\n", state, (int)native, msg);
}

/* True when rc is a success; otherwise prints "what: rc N" and the handle's diagnostics. */
static inline int okOn(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
    if (SQL_SUCCEEDED(rc)) return 1;
    fprintf(stderr, "%s: rc %d\n", what, (int)rc);
    diag(type, h);
    return 0;
}

/* okOn for a statement handle, the usual case. */
static inline int ok(SQLRETURN rc, SQLHSTMT st, const char* what) {
    return okOn(rc, SQL_HANDLE_STMT, st, what);
}

/* The SQLSTATE of a statement's first diagnostic record, "" when it has none. */
static inline const char* firstState(SQLHSTMT st, char* state) {
    SQLINTEGER native;
    SQLSMALLINT len;
    SQLCHAR msg[256];
    state[0] = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, (SQLCHAR*)state, &native, msg, sizeof msg, &len);
    return state;
}

/* Runs one statement on a handle of its own; a failure is a failed check named by the statement. */
static inline void exec(SQLHDBC dbc, const char* sql) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
    CHECK(ok(rc, st, sql), sql);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* The number of rows of `table` meeting `where` (every row when it is NULL), or -1 when the query fails (its
 * diagnostics printed). */
static inline long countRows(SQLHDBC dbc, const char* table, const char* where) {
    char sql[256];
    snprintf(sql, sizeof sql, "select count(*) from %s%s%s", table, where ? " where " : "", where ? where : "");
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLINTEGER n = -1;
    if (ok(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), st, sql) && SQL_SUCCEEDED(SQLFetch(st)))
        SQLGetData(st, 1, SQL_C_SLONG, &n, 0, NULL);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return n;
}

/* Runs a query of one row and one integer column on `st`; its value, or -1 (checks failed) when it does not. */
static inline long oneValue(SQLHSTMT st, const char* sql) {
    SQLINTEGER v = -1;
    SQLLEN ind = 0;
    SQLFreeStmt(st, SQL_CLOSE);
    if (!ok(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), st, sql)) return -1;
    if (!ok(SQLFetch(st), st, "fetch")) return -1;
    if (!ok(SQLGetData(st, 1, SQL_C_SLONG, &v, 0, &ind), st, "get data")) return -1;
    SQLFreeStmt(st, SQL_CLOSE);
    return v;
}

/* The rows of a query of an integer and a text, as "1=a 3=c" (a text's trailing blanks, a CHAR column's padding,
 * taken off); empty when the query fails (its diagnostics printed). */
static inline void keyedRows(SQLHDBC dbc, const char* sql, char* out, size_t size) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    out[0] = 0;
    if (ok(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), st, sql)) {
        SQLINTEGER k;
        SQLCHAR s[64];
        SQLLEN ind;
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            SQLGetData(st, 1, SQL_C_SLONG, &k, 0, NULL);
            SQLGetData(st, 2, SQL_C_CHAR, s, sizeof s, &ind);
            for (size_t n = strlen((char*)s); n > 0 && s[n - 1] == ' '; --n) s[n - 1] = 0;
            size_t used = strlen(out);
            snprintf(out + used, size - used, "%s%d=%s", used ? " " : "", (int)k, (char*)s);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Executes a prepared statement whose one data-at-execution parameter was bound with `token`, sending its value
 * in three pieces of `size` bytes through SQLPutData, filled with the bytes fill, fill + 1 and fill + 2. */
static inline void executeInPieces(SQLHSTMT st, SQLPOINTER token, char* piece, SQLLEN size, int fill) {
    SQLRETURN rc = SQLExecute(st);
    CHECK(rc == SQL_NEED_DATA, "a data-at-execution parameter asks for data");
    SQLPOINTER asked = NULL;
    rc = SQLParamData(st, &asked);
    CHECK(rc == SQL_NEED_DATA && asked == token, "the token of the long parameter");
    for (int p = 0; p < 3; ++p) {
        memset(piece, fill + p, (size_t)size);
        CHECK(ok(SQLPutData(st, piece, size), st, "put data"), "a piece is taken");
    }
    CHECK(ok(SQLParamData(st, &asked), st, "execute after pieces"), "the insert runs after the last piece");
}

/* An ODBC 3 environment. */
static inline SQLHENV newEnv(void) {
    SQLHENV env;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    return env;
}

/* A connection by connection string without prompting; when it fails, prints the diagnostics and
 * "cannot connect" and ends the client with status 1, since no check can run without it. */
static inline SQLHDBC connectTo(SQLHENV env, const char* cs) {
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)cs, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
        diag(SQL_HANDLE_DBC, dbc);
        fprintf(stderr, "cannot connect\n");
        exit(1);
    }
    return dbc;
}

/* Prints "N passed, N failed" and gives the client's exit status: 1 when any check failed. */
static inline int summary(void) {
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}

/* Checks shared by the C clients of the Oracle drivers' tests: a counted CHECK that names the failed line, the
 * diagnostics of a handle, and a statement run on a handle of its own. */
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <stdio.h>

static int passed, failed;

#define CHECK(cond, what)                                                   \
    do {                                                                    \
        if (cond) ++passed;                                                 \
        else {                                                              \
            ++failed;                                                       \
            fprintf(stderr, "FAILED line %d: %s\n", __LINE__, what);        \
        }                                                                   \
    } while (0)

static void diag(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6], msg[512];
    SQLINTEGER native;
    SQLSMALLINT len;
    for (SQLSMALLINT i = 1; SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len) == SQL_SUCCESS; ++i)
        fprintf(stderr, "  %s %d %s\n", state, (int)native, msg);
}

static int ok(SQLRETURN rc, SQLHSTMT st, const char* what) {
    if (SQL_SUCCEEDED(rc)) return 1;
    fprintf(stderr, "%s: rc %d\n", what, (int)rc);
    diag(SQL_HANDLE_STMT, st);
    return 0;
}

static const char* firstState(SQLHSTMT st, char* state) {
    SQLINTEGER native;
    SQLSMALLINT len;
    SQLCHAR msg[256];
    state[0] = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, (SQLCHAR*)state, &native, msg, sizeof msg, &len);
    return state;
}

static void exec(SQLHDBC dbc, const char* sql) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
    CHECK(ok(rc, st, sql), sql);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* An array of parameter sets of which one holds a value longer than its column: the array answers
 * SQL_SUCCESS_WITH_INFO, every set is processed, the refused set's status is SQL_PARAM_ERROR and the others'
 * a success, a diagnostic record says 22001 (string data, right truncation), and the table holds the other sets'
 * rows whole and nothing of the refused one. A single set too long fails the statement with SQL_ERROR and 22001.
 *
 * Usage: value_too_long_client <connection string> <dialect> <integer type> <character type> */
#include "odbc_check.h"

#include <string.h>

#define SETS 3
#define WIDTH 8

static SQLHDBC dbc;

/* Whether one of the statement's diagnostic records has `state`. */
static int hasState(SQLHSTMT st, const char* state) {
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR got[6], msg[256];
        SQLINTEGER native;
        SQLSMALLINT len;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, st, i, got, &native, msg, sizeof msg, &len))) return 0;
        if (strcmp((const char*)got, state) == 0) return 1;
    }
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: value_too_long_client <connection string> <dialect> <integer type> <character type>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    dbc = connectTo(env, argv[1]);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);

    /* the dialect's character type, given with a length of 200, at WIDTH characters */
    char text[64], sql[256];
    snprintf(text, sizeof text, "%s", argv[4]);
    char* length = strstr(text, "(200)");
    if (length) snprintf(length, sizeof text - (size_t)(length - text), "(%d)", WIDTH);
    snprintf(sql, sizeof sql, "create table too_long (k %s, s %s)", argv[3], text);
    exec(dbc, sql);

    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"insert into too_long values (?, ?)", SQL_NTS), st, "prepare"), "prepare");
    SQLINTEGER keys[SETS] = {1, 2, 3};
    SQLLEN keyInd[SETS] = {0, 0, 0};
    char texts[SETS][16] = {"a", "bbbbbbbbb", "c"}; /* the second is WIDTH + 1 characters */
    SQLLEN textInd[SETS] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT status[SETS] = {0xBEEF, 0xBEEF, 0xBEEF};
    SQLULEN processed = 999;
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)SETS, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, keyInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, WIDTH, 0, texts, sizeof texts[0], textInd);
    SQLRETURN rc = SQLExecute(st);
    char what[160];
    snprintf(what, sizeof what, "the array succeeds with information (rc %d)", (int)rc);
    CHECK(rc == SQL_SUCCESS_WITH_INFO, what);
    CHECK(hasState(st, "22001"), "a diagnostic record says 22001");
    snprintf(what, sizeof what, "every set is processed (%lu)", (unsigned long)processed);
    CHECK(processed == SETS, what);
    snprintf(what, sizeof what, "the sets' statuses are success, error, success (%u %u %u)", (unsigned)status[0],
             (unsigned)status[1], (unsigned)status[2]);
    CHECK((status[0] == SQL_PARAM_SUCCESS || status[0] == SQL_PARAM_SUCCESS_WITH_INFO) &&
              status[1] == SQL_PARAM_ERROR &&
              (status[2] == SQL_PARAM_SUCCESS || status[2] == SQL_PARAM_SUCCESS_WITH_INFO),
          what);
    char rows[128];
    keyedRows(dbc, "select k, s from too_long order by k", rows, sizeof rows);
    snprintf(what, sizeof what, "the other sets' rows are stored whole, the refused one not at all (%s)", rows);
    CHECK(strcmp(rows, "1=a 3=c") == 0, what);

    /* one set alone: the statement fails */
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)1, 0);
    keys[0] = 4;
    snprintf(texts[0], sizeof texts[0], "%s", "ddddddddd");
    rc = SQLExecute(st);
    snprintf(what, sizeof what, "a single set too long fails (rc %d)", (int)rc);
    CHECK(rc == SQL_ERROR, what);
    CHECK(hasState(st, "22001"), "its diagnostic record says 22001");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    keyedRows(dbc, "select k, s from too_long order by k", rows, sizeof rows);
    CHECK(strcmp(rows, "1=a 3=c") == 0, "nothing of the single set was stored");

    exec(dbc, "drop table too_long");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

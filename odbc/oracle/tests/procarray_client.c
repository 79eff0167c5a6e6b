/* A parameter array over a procedure call through either Oracle driver with the ParamArray option: the driver
 * takes the whole array and runs every set in turn, each storing its own row and getting its own OUT value back;
 * a set marked SQL_PARAM_IGNORE is SQL_PARAM_UNUSED and not run, also when it is the last; a set whose value
 * cannot be converted fails on its row and the others still run; the count processed covers the last set tried.
 *
 * Usage: procarray_client "<connection string>". Prints one line per failed check and ends with "N passed, N
 * failed"; exits 1 when anything failed. */
#include <stdlib.h>
#include <string.h>

#include "odbc_check.h"

/* The ids stored in pa, in order, as "1,2,3". */
static void idsOf(SQLHDBC dbc, char* out, size_t size) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    out[0] = 0;
    if (ok(SQLExecDirect(st, (SQLCHAR*)"SELECT id FROM pa ORDER BY id", SQL_NTS), st, "read pa")) {
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            char id[16];
            SQLLEN len;
            SQLGetData(st, 1, SQL_C_CHAR, id, sizeof id, &len);
            snprintf(out + strlen(out), size - strlen(out), "%s%s", out[0] ? "," : "", id);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

enum { SETS = 4 };

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: procarray_client <connection string>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    char text[512];
    snprintf(text, sizeof text, "%s;ParamArray=1", argv[1]);
    SQLHDBC dbc = connectTo(env, text);
    exec(dbc, "CREATE TABLE pa(id NUMBER(9), n NUMBER)");
    exec(dbc, "CREATE PROCEDURE add_pa(p_id IN NUMBER, p_n IN NUMBER) AS BEGIN INSERT INTO pa VALUES (p_id, p_n); END;");
    exec(dbc, "CREATE PROCEDURE twice(p IN NUMBER, q OUT NUMBER) AS BEGIN q := p * 2; END;");

    /* Each case: the sets' ids, their n values as text ("x" cannot be converted), the operation of each set
     * (1: SQL_PARAM_IGNORE), and what must follow: the ids stored, each set's status, the count processed. */
    static const struct {
        const char* what;
        SQLINTEGER ids[SETS];
        const char* ns[SETS];
        int ignore[SETS];
        const char* stored;
        SQLUSMALLINT status[SETS];
        SQLULEN processed;
        SQLRETURN rc;
    } cases[] = {
        {"every set runs", {1, 2, 3, 4}, {"10", "20", "30", "40"}, {0, 0, 0, 0}, "1,2,3,4",
         {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}, 4, SQL_SUCCESS},
        {"the last set ignored", {11, 12, 13, 14}, {"1", "2", "3", "4"}, {0, 0, 0, 1}, "11,12,13",
         {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED}, 3, SQL_SUCCESS},
        {"a set in the middle ignored", {21, 22, 23, 24}, {"1", "2", "3", "4"}, {0, 1, 0, 0}, "21,23,24",
         {SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}, 4, SQL_SUCCESS},
        {"the last set cannot be converted", {31, 32, 33, 34}, {"1", "2", "3", "x"}, {0, 0, 0, 0}, "31,32,33",
         {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_ERROR}, 4, SQL_SUCCESS_WITH_INFO},
        {"a set in the middle cannot be converted", {41, 42, 43, 44}, {"1", "x", "3", "4"}, {0, 0, 0, 0}, "41,43,44",
         {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}, 4, SQL_SUCCESS_WITH_INFO},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        SQLHSTMT st;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"DELETE FROM pa", SQL_NTS);
        CHECK(rc == SQL_SUCCESS || rc == SQL_NO_DATA, "the rows of the case before are deleted");
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        SQLINTEGER ids[SETS];
        char ns[SETS][8];
        SQLLEN idInd[SETS], nInd[SETS];
        SQLUSMALLINT operations[SETS], status[SETS];
        for (int s = 0; s < SETS; ++s) {
            ids[s] = cases[c].ids[s], idInd[s] = 0;
            snprintf(ns[s], sizeof ns[s], "%s", cases[c].ns[s]);
            nInd[s] = SQL_NTS;
            operations[s] = cases[c].ignore[s] ? SQL_PARAM_IGNORE : SQL_PARAM_PROCEED;
            status[s] = 9999;
        }
        SQLULEN processed = 0;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)SETS, 0);
        SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
        SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0);
        SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, idInd);
        SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, ns, sizeof ns[0], nInd);
        rc = SQLExecDirect(st, (SQLCHAR*)"{call add_pa(?, ?)}", SQL_NTS);
        char what[160];
        snprintf(what, sizeof what, "%s: the call answers %d (got %d)", cases[c].what, (int)cases[c].rc, (int)rc);
        CHECK(rc == cases[c].rc, what);
        if (rc == SQL_ERROR) diag(SQL_HANDLE_STMT, st);
        char stored[64];
        idsOf(dbc, stored, sizeof stored);
        snprintf(what, sizeof what, "%s: the rows %s are stored (got %s)", cases[c].what, cases[c].stored, stored);
        CHECK(strcmp(stored, cases[c].stored) == 0, what);
        for (int s = 0; s < SETS; ++s) {
            snprintf(what, sizeof what, "%s: the status of set %d (got %u)", cases[c].what, s + 1, status[s]);
            CHECK(status[s] == cases[c].status[s], what);
        }
        snprintf(what, sizeof what, "%s: the count processed (got %lu)", cases[c].what, (unsigned long)processed);
        CHECK(processed == cases[c].processed, what);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }

    /* Each set run gets its own OUT value back; the ignored set keeps its buffer. */
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLINTEGER ins[3] = {1, 2, 3}, outs[3] = {-1, -1, -1};
    SQLLEN insInd[3] = {0, 0, 0}, outsInd[3] = {0, 0, 0};
    SQLUSMALLINT operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED}, status[3];
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ins, 0, insInd);
    SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, outs, 0, outsInd);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"{call twice(?, ?)}", SQL_NTS), st, "twice") && outs[0] == 2 &&
              outs[1] == -1 && outs[2] == 6 && status[0] == SQL_PARAM_SUCCESS && status[1] == SQL_PARAM_UNUSED &&
              status[2] == SQL_PARAM_SUCCESS,
          "each set run gets its own OUT value");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    exec(dbc, "DROP PROCEDURE twice");
    exec(dbc, "DROP PROCEDURE add_pa");
    exec(dbc, "DROP TABLE pa");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

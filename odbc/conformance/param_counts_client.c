/* Row counts of an array of parameter sets: a searched UPDATE or DELETE run for every set of the array answers
 * with a count that is right (the rows of all sets together) or -1 (unknown), never a wrong number, also where a
 * set matches no row. Every set is processed (SQL_ATTR_PARAMS_PROCESSED_PTR), each one's status is a success in
 * the status array, and the rows the sets named are the rows that changed.
 *
 * Usage: param_counts_client <connection string> <dialect> <integer type> <character type> */
#include "odbc_check.h"

#define SETS 4

static SQLHDBC dbc;

static SQLHSTMT newStmt(void) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    return st;
}

/* Runs `sql` (its one marker an integer key) once for the keys of `keys`, as one array of SETS sets, and
 * checks what the application is told: every set processed and successful, a count of `rows` or -1. */
static void runArray(const char* sql, const SQLINTEGER keys[SETS], long rows, const char* name) {
    SQLHSTMT st = newStmt();
    SQLINTEGER k[SETS];
    SQLLEN ind[SETS];
    SQLUSMALLINT status[SETS];
    SQLULEN processed = 999;
    for (int i = 0; i < SETS; ++i) {
        k[i] = keys[i];
        ind[i] = 0;
        status[i] = 0xBEEF;
    }
    char what[256];
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)sql, SQL_NTS), st, sql), sql);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)SETS, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, k, 0, ind);
    SQLRETURN rc = SQLExecute(st);
    snprintf(what, sizeof what, "%s: the array runs (rc %d)", name, (int)rc);
    CHECK(ok(rc, st, name), what);
    snprintf(what, sizeof what, "%s: every set is processed (%lu of %d)", name, (unsigned long)processed, SETS);
    CHECK(processed == SETS, what);
    for (int i = 0; i < SETS; ++i) {
        snprintf(what, sizeof what, "%s: set %d succeeded (status %u)", name, i + 1, (unsigned)status[i]);
        CHECK(status[i] == SQL_PARAM_SUCCESS || status[i] == SQL_PARAM_SUCCESS_WITH_INFO, what);
    }
    SQLLEN count = -2;
    CHECK(ok(SQLRowCount(st, &count), st, "row count"), "SQLRowCount answers");
    snprintf(what, sizeof what, "%s: the count is %ld or unknown (-1), not %ld", name, rows, (long)count);
    CHECK(count == rows || count == -1, what);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: param_counts_client <connection string> <dialect> <integer type> <character type>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    dbc = connectTo(env, argv[1]);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    char sql[256];
    snprintf(sql, sizeof sql, "create table param_counts (k %s not null, note %s, primary key (k))", argv[3], argv[4]);
    exec(dbc, sql);
    for (int k = 1; k <= 6; ++k) {
        snprintf(sql, sizeof sql, "insert into param_counts (k, note) values (%d, 'old')", k);
        exec(dbc, sql);
    }

    /* sets that each match one row, and sets that match none between them and at either end */
    static const SQLINTEGER allMatch[SETS] = {1, 2, 3, 4};
    static const SQLINTEGER oneMisses[SETS] = {5, 99, 6, 1};
    static const SQLINTEGER firstMisses[SETS] = {98, 2, 3, 4};
    static const SQLINTEGER noneMatch[SETS] = {97, 98, 99, 100};
    runArray("update param_counts set note = 'a' where k = ?", allMatch, 4, "update, every set matching a row");
    CHECK(countRows(dbc, "param_counts", "note = 'a'") == 4, "the four rows named were updated");
    runArray("update param_counts set note = 'b' where k = ?", oneMisses, 3, "update, the second set matching none");
    CHECK(countRows(dbc, "param_counts", "note = 'b'") == 3, "the three rows named were updated");
    runArray("update param_counts set note = 'c' where k = ?", firstMisses, 3, "update, the first set matching none");
    CHECK(countRows(dbc, "param_counts", "note = 'c'") == 3, "the three rows named were updated");
    runArray("update param_counts set note = 'd' where k = ?", noneMatch, 0, "update, no set matching a row");
    CHECK(countRows(dbc, "param_counts", "note = 'd'") == 0, "no row was updated");
    runArray("delete from param_counts where k = ?", oneMisses, 3, "delete, the second set matching none");
    CHECK(countRows(dbc, "param_counts", NULL) == 3, "the three rows named were deleted");

    exec(dbc, "drop table param_counts");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

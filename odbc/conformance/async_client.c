/* Asynchronous statements (SQL_ATTR_ASYNC_ENABLE on). SQLPrepare: a driver that prepares asynchronously answers
 * the first call SQL_STILL_EXECUTING; the same call made again finishes the prepare, every other function on the
 * statement meanwhile answers HY010, and SQLCancel stops it: the prepare called again then answers HY008 and the
 * statement serves a new prepare. Every other driver prepares within the call, whatever the option (or refuses
 * the option with HYC00, or changes it with 01S02); a cancel with nothing running leaves it prepared. Either way
 * the statement then runs and its rows are the table's. The text is given with SQL_NTS and with its length.
 * An INSERT cancelled while it runs asynchronously: the call made again answers HY008, and the row is written
 * at most once (never run anew by that call).
 * Two asynchronous statements on one connection, the second started while the first still executes: each ends
 * when polled, whichever is polled first (the second is refused, or waits its turn as still executing), and
 * each gives its own rows; both are freed.
 *
 * Usage: async_client <connection string> <dialect> <integer type> <character type> */
#include "odbc_check.h"

/* The drivers whose prepare sends the statement to the server asynchronously (a dynamic prepare, for a statement
 * with parameter markers under the data source's default OptimizePrepare). */
static const char* const asyncPreparers[] = {"libdrvcoral.so"};

static SQLHDBC dbc;
static int preparesAsynchronously;  /* the driver's prepare answers SQL_STILL_EXECUTING first */

static const char query[] = "select k, s from ap1 where k > ? order by k";

static int stateIs(SQLHSTMT st, const char* want) {
    char state[6];
    return strcmp(firstState(st, state), want) == 0;
}

/* An asynchronous statement; asyncOn tells whether the driver kept the option on. */
static SQLHSTMT asyncStmt(int* asyncOn) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLRETURN rc = SQLSetStmtAttr(st, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0);
    CHECK(rc == SQL_SUCCESS || (rc == SQL_SUCCESS_WITH_INFO && stateIs(st, "01S02")) ||
              (rc == SQL_ERROR && stateIs(st, "HYC00")),
          "asynchronous execution is taken, changed with 01S02 or refused with HYC00");
    SQLULEN value = SQL_ASYNC_ENABLE_OFF;
    SQLGetStmtAttr(st, SQL_ATTR_ASYNC_ENABLE, &value, 0, NULL);
    *asyncOn = value == SQL_ASYNC_ENABLE_ON;
    return st;
}

/* Runs the prepared query with the marker's value 1 and checks its rows: keys 2 and 3 and their texts. */
static void runPrepared(SQLHSTMT st, const char* what) {
    char name[160];
    SQLINTEGER from = 1, k = 0;
    SQLCHAR s[32];
    SQLLEN kInd, sInd;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0, NULL);
    SQLRETURN rc;
    POLLED(rc, SQLExecute(st));
    snprintf(name, sizeof name, "%s: the prepared statement runs", what);
    CHECK(ok(rc, st, name), name);
    SQLBindCol(st, 1, SQL_C_SLONG, &k, 0, &kInd);
    SQLBindCol(st, 2, SQL_C_CHAR, s, sizeof s, &sInd);
    static const char* const texts[] = {"two", "three"};
    int rows = 0;
    for (;;) {
        POLLED(rc, SQLFetch(st));
        if (!SQL_SUCCEEDED(rc)) break;
        snprintf(name, sizeof name, "%s: row %d is key %d, \"%s\"", what, rows + 1, rows + 2, texts[rows < 2 ? rows : 1]);
        CHECK(rows < 2 && k == rows + 2 && strcmp((char*)s, texts[rows]) == 0, name);
        ++rows;
    }
    snprintf(name, sizeof name, "%s: the rows end (rc %d) after two (%d)", what, (int)rc, rows);
    CHECK(rc == SQL_NO_DATA && rows == 2, name);
    POLLED(rc, SQLFreeStmt(st, SQL_CLOSE));
    SQLFreeStmt(st, SQL_UNBIND);
}

/* The first prepare call: still executing exactly for a driver that prepares asynchronously, with the option on. */
static SQLRETURN firstPrepare(SQLHSTMT st, SQLINTEGER length, int asyncOn, const char* what) {
    char name[160];
    SQLRETURN rc = SQLPrepare(st, (SQLCHAR*)query, length);
    if (preparesAsynchronously && asyncOn)
        snprintf(name, sizeof name, "%s: the prepare is started and answers still executing (rc %d)", what, (int)rc);
    else
        snprintf(name, sizeof name, "%s: the prepare ends within the call (rc %d)", what, (int)rc);
    CHECK(preparesAsynchronously && asyncOn ? rc == SQL_STILL_EXECUTING : ok(rc, st, what), name);
    return rc;
}

/* Prepared asynchronously, then executed; other functions answer HY010 while the prepare runs. */
static void prepareThenExecute(SQLINTEGER length, const char* what) {
    int asyncOn;
    SQLHSTMT st = asyncStmt(&asyncOn);
    SQLRETURN rc = firstPrepare(st, length, asyncOn, what);
    if (rc == SQL_STILL_EXECUTING) {
        SQLSMALLINT cols = -1;
        CHECK(SQLExecute(st) == SQL_ERROR && stateIs(st, "HY010"), "SQLExecute while the prepare runs: HY010");
        CHECK(SQLNumResultCols(st, &cols) == SQL_ERROR && stateIs(st, "HY010"),
              "SQLNumResultCols while the prepare runs: HY010");
        CHECK(SQLExecDirect(st, (SQLCHAR*)"select k from ap1", SQL_NTS) == SQL_ERROR && stateIs(st, "HY010"),
              "SQLExecDirect while the prepare runs: HY010");
        POLLED(rc, SQLPrepare(st, (SQLCHAR*)query, length));
        CHECK(ok(rc, st, what), "the prepare called again ends it");
    }
    SQLSMALLINT cols = -1;
    CHECK(ok(SQLNumResultCols(st, &cols), st, "describe") && cols == 2, "the prepared statement has two columns");
    runPrepared(st, what);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* SQLCancel while the prepare runs: the prepare called again answers HY008, and the statement serves a new one. */
static void cancelDuringPrepare(SQLINTEGER length, const char* what) {
    int asyncOn;
    SQLHSTMT st = asyncStmt(&asyncOn);
    SQLRETURN rc = firstPrepare(st, length, asyncOn, what);
    if (rc == SQL_STILL_EXECUTING) {
        CHECK(ok(SQLCancel(st), st, "cancel"), "SQLCancel while the prepare runs");
        rc = SQLPrepare(st, (SQLCHAR*)query, length);
        CHECK(rc == SQL_ERROR && stateIs(st, "HY008"), "the cancelled prepare called again answers HY008");
        POLLED(rc, SQLPrepare(st, (SQLCHAR*)query, length));
        CHECK(ok(rc, st, what), "a new prepare after the cancelled one");
    } else {
        CHECK(ok(SQLCancel(st), st, "cancel"), "SQLCancel with nothing running");
    }
    runPrepared(st, what);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* The rows of ap1 with key k, or -1 when the count cannot be read. */
static long rowsWithKey(int k) {
    char where[32];
    snprintf(where, sizeof where, "k = %d", k);
    return countRows(dbc, "ap1", where);
}

/* SQLCancel while an INSERT runs asynchronously: the call made again answers HY008 and does not run it anew. */
static void cancelDuringExecution(void) {
    int asyncOn;
    SQLHSTMT st = asyncStmt(&asyncOn);
    SQLCHAR insert[] = "insert into ap1 values (4, 'four')";
    SQLRETURN rc = SQLExecDirect(st, insert, SQL_NTS);
    const int pended = rc == SQL_STILL_EXECUTING;
    if (pended) {
        CHECK(ok(SQLCancel(st), st, "cancel"), "SQLCancel while the execution runs");
        rc = SQLExecDirect(st, insert, SQL_NTS);
        CHECK(rc == SQL_ERROR && stateIs(st, "HY008"), "the cancelled execution called again answers HY008");
    } else {
        CHECK(ok(rc, st, "insert"), "the insert runs within the call");
        CHECK(ok(SQLCancel(st), st, "cancel"), "SQLCancel after the execution ended");
    }
    long n = rowsWithKey(4);
    char what[120];
    snprintf(what, sizeof what, "the insert's row is written %s (%ld)", pended ? "at most once" : "once", n);
    CHECK(pended ? n == 0 || n == 1 : n == 1, what);
    SQLCHAR count[] = "select count(*) from ap1";
    POLLED(rc, SQLExecDirect(st, count, SQL_NTS));
    CHECK(ok(rc, st, "count"), "the statement serves a new execution after the cancel");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Polls a statement's SQLExecDirect to its end; the return code of the call that ended it. */
static SQLRETURN pollDirect(SQLHSTMT st, const char* sql) {
    SQLRETURN rc;
    POLLED(rc, SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS));
    return rc;
}

/* The keys of a statement's rows, as "1 2 3". */
static void keysOf(SQLHSTMT st, char* out, size_t size) {
    out[0] = 0;
    SQLINTEGER k;
    SQLLEN ind;
    SQLRETURN rc;
    for (;;) {
        POLLED(rc, SQLFetch(st));
        if (!SQL_SUCCEEDED(rc)) break;
        POLLED(rc, SQLGetData(st, 1, SQL_C_SLONG, &k, 0, &ind));
        size_t used = strlen(out);
        snprintf(out + used, size - used, "%s%d", used ? " " : "", (int)k);
    }
}

/* Two asynchronous statements on one connection: A is started, then B while A may still execute. Whichever is
 * polled first, both end, each with its own rows, and both are freed. A refused B (SQL_ERROR) is started again
 * once A has ended. */
static void twoStatements(int pollSecondFirst) {
    static const char rowsQuery[] = "select k from ap1 order by k";
    static const char countQuery[] = "select count(*) from ap1";
    const char* order = pollSecondFirst ? "B polled first" : "A polled first";
    char name[200];
    int asyncA, asyncB;
    SQLHSTMT a = asyncStmt(&asyncA), b = asyncStmt(&asyncB);
    SQLRETURN rcA = SQLExecDirect(a, (SQLCHAR*)rowsQuery, SQL_NTS);
    SQLRETURN rcB = SQLExecDirect(b, (SQLCHAR*)countQuery, SQL_NTS);
    const int refused = rcB == SQL_ERROR;
    if (refused) diag(SQL_HANDLE_STMT, b);
    if (pollSecondFirst && !refused && rcB == SQL_STILL_EXECUTING) rcB = pollDirect(b, countQuery);
    if (rcA == SQL_STILL_EXECUTING) rcA = pollDirect(a, rowsQuery);
    snprintf(name, sizeof name, "%s: the first statement ends (rc %d)", order, (int)rcA);
    CHECK(ok(rcA, a, name), name);
    if (refused || rcB == SQL_STILL_EXECUTING) rcB = pollDirect(b, countQuery);
    snprintf(name, sizeof name, "%s: the second statement ends (rc %d)", order, (int)rcB);
    CHECK(ok(rcB, b, name), name);
    char keys[64];
    keysOf(a, keys, sizeof keys);
    snprintf(name, sizeof name, "%s: the first statement's rows are its own (\"%s\")", order, keys);
    CHECK(strcmp(keys, "1 2 3") == 0, name);
    keysOf(b, keys, sizeof keys);
    snprintf(name, sizeof name, "%s: the second statement's count is its own (\"%s\")", order, keys);
    CHECK(strcmp(keys, "3") == 0, name);
    SQLRETURN freeA = SQLFreeHandle(SQL_HANDLE_STMT, a), freeB = SQLFreeHandle(SQL_HANDLE_STMT, b);
    snprintf(name, sizeof name, "%s: both statements are freed (rc %d, %d)", order, (int)freeA, (int)freeB);
    CHECK(freeA == SQL_SUCCESS && freeB == SQL_SUCCESS, name);
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: async_client <connection string> <dialect> <integer type> <character type>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    dbc = connectTo(env, argv[1]);
    char driver[256] = "";
    SQLGetInfo(dbc, SQL_DRIVER_NAME, driver, sizeof driver, NULL);
    for (size_t i = 0; i < sizeof asyncPreparers / sizeof *asyncPreparers; ++i)
        if (strcmp(driver, asyncPreparers[i]) == 0) preparesAsynchronously = 1;
    char sql[200];
    snprintf(sql, sizeof sql, "create table ap1 (k %s, s %s)", argv[3], argv[4]);
    exec(dbc, sql);
    exec(dbc, "insert into ap1 values (1, 'one')");
    exec(dbc, "insert into ap1 values (2, 'two')");
    exec(dbc, "insert into ap1 values (3, 'three')");
    prepareThenExecute(SQL_NTS, "SQL_NTS");
    prepareThenExecute((SQLINTEGER)strlen(query), "the text's length");
    cancelDuringPrepare(SQL_NTS, "cancel, SQL_NTS");
    cancelDuringPrepare((SQLINTEGER)strlen(query), "cancel, the text's length");
    cancelDuringExecution();
    {  /* the row the cancelled insert may have written goes (a delete of no row answers SQL_NO_DATA) */
        SQLHSTMT st;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"delete from ap1 where k > 3", SQL_NTS);
        CHECK(rc == SQL_NO_DATA || ok(rc, st, "delete"), "the rows after key 3 are deleted");
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    twoStatements(0);
    twoStatements(1);
    exec(dbc, "drop table ap1");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

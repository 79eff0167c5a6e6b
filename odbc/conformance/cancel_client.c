/* Stopping a running statement: the statement's query time-out (SQL_ATTR_QUERY_TIMEOUT) and SQLCancel from another
 * thread.
 *
 * (a) With a time-out of 1 second a query that would count for hours ends with HYT00, by SQLExecDirect and by
 *     SQLPrepare/SQLExecute, and the time-out set the ODBC 2 way (SQLSetStmtOption); the same statement handle
 *     and connection then run a short query. The deadline is the server's: nothing here measures time.
 * (b) SQLCancel from a second thread while SQLExecDirect runs ends it with HY008; the connection then works and
 *     its transaction's earlier work is still there. The second thread calls SQLCancel until the first reports
 *     its end (a condition), so a cancel that came before the statement started only means one more call. A
 *     SQLCancel that finds the statement already ended has the Driver Manager clear its diagnostics: only when
 *     one overlapped the end may the failed call's diagnostics be missing.
 * (c) SQLCancel with nothing running succeeds and changes nothing: the next statement runs to its end.
 * (d) A time-out of 0 means none: it reads back as 0 and a query runs to its end.
 *
 * Usage: cancel_client <connection string> <dialect> <integer type> */
#include "odbc_check.h"

#include <pthread.h>
#include <time.h>

/* A cross join of a table of ten rows twelve times over: 10^12 rows to count, so only a stop ends it. */
static const char* const kEndless =
    "SELECT count(*) FROM cancel_ten t1, cancel_ten t2, cancel_ten t3, cancel_ten t4, cancel_ten t5, cancel_ten t6, "
    "cancel_ten t7, cancel_ten t8, cancel_ten t9, cancel_ten t10, cancel_ten t11, cancel_ten t12";
/* At once, and after a while: 10 and 10^6 rows. */
static const char* const kShort = "SELECT count(*) FROM cancel_ten";
static const char* const kMillion =
    "SELECT count(*) FROM cancel_ten t1, cancel_ten t2, cancel_ten t3, cancel_ten t4, cancel_ten t5, cancel_ten t6";

/* Whether a failed call left `want` as the statement's first diagnostic (printed when not). */
static int failedWith(SQLRETURN rc, SQLHSTMT st, const char* want) {
    char state[6];
    firstState(st, state);
    if (rc == SQL_ERROR && strcmp(state, want) == 0) return 1;
    fprintf(stderr, "wanted SQL_ERROR %s, got rc %d %s\n", want, (int)rc, state);
    diag(SQL_HANDLE_STMT, st);
    return 0;
}

static void timeOuts(SQLHDBC dbc) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0), st, "time-out 1"), "a time-out is taken");
    SQLULEN got = 99;
    CHECK(ok(SQLGetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, &got, 0, NULL), st, "read time-out") && got == 1,
          "the time-out reads back as set");
    CHECK(failedWith(SQLExecDirect(st, (SQLCHAR*)kEndless, SQL_NTS), st, "HYT00"), "SQLExecDirect past its time-out: HYT00");
    CHECK(oneValue(st, kShort) == 10, "the same statement runs a short query after its time-out");

    /* A driver that describes a query by reading its first row runs it at SQLPrepare: the time-out then ends
     * SQLPrepare (HYT00 is one of its answers too). */
    SQLFreeStmt(st, SQL_CLOSE);
    SQLRETURN rc = SQLPrepare(st, (SQLCHAR*)kEndless, SQL_NTS);
    if (SQL_SUCCEEDED(rc)) {
        CHECK(failedWith(SQLExecute(st), st, "HYT00"), "SQLExecute past its time-out: HYT00");
        CHECK(failedWith(SQLExecute(st), st, "HYT00"), "the prepared statement times out again when run again");
    } else {
        CHECK(failedWith(rc, st, "HYT00"), "SQLPrepare past its time-out: HYT00");
    }
    CHECK(oneValue(st, kShort) == 10, "the statement runs a short query after its time-out");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* the ODBC 2 form of the same attribute */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLSetStmtOption(st, SQL_QUERY_TIMEOUT, 1), st, "ODBC 2 time-out"), "SQLSetStmtOption's time-out is taken");
    CHECK(failedWith(SQLExecDirect(st, (SQLCHAR*)kEndless, SQL_NTS), st, "HYT00"), "the ODBC 2 time-out: HYT00");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* (d) 0 is no time-out: set after 1, it reads back as 0 and a query runs to its end */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0);
    CHECK(ok(SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)0, 0), st, "time-out 0"), "a time-out of 0 is taken");
    got = 99;
    SQLGetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, &got, 0, NULL);
    CHECK(got == 0, "a time-out of 0 reads back as 0");
    CHECK(oneValue(st, kMillion) == 1000000, "without a time-out a query runs to its end");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

struct Run {
    SQLHSTMT st;
    pthread_mutex_t lock;
    pthread_cond_t ended;
    int done;
    SQLRETURN rc;
    char state[6];  /* the first diagnostic's SQLSTATE, read as soon as the call returned */
    /* SQLCancel calls started and finished by the cancelling thread, and whether one was under way when the
     * statement's call returned or began before its diagnostics were read: the Driver Manager clears a
     * statement's diagnostics at a SQLCancel that finds nothing running, so those may then be gone */
    int cancelsStarted, cancelsFinished, overlapped;
};

static void* runEndless(void* arg) {
    struct Run* r = arg;
    SQLRETURN rc = SQLExecDirect(r->st, (SQLCHAR*)kEndless, SQL_NTS);
    pthread_mutex_lock(&r->lock);
    int started = r->cancelsStarted;
    int underWay = started > r->cancelsFinished;
    pthread_mutex_unlock(&r->lock);
    firstState(r->st, r->state);
    pthread_mutex_lock(&r->lock);
    r->overlapped = underWay || r->cancelsStarted > started;
    r->rc = rc;
    r->done = 1;
    pthread_cond_signal(&r->ended);
    pthread_mutex_unlock(&r->lock);
    return NULL;
}

static void cancels(SQLHDBC dbc) {
    /* (b) in a transaction: its earlier work stays when a query of it is cancelled */
    CHECK(okOn(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_HANDLE_DBC, dbc,
               "manual commit"),
          "manual commit is taken");
    exec(dbc, "INSERT INTO cancel_keep VALUES (7)");

    struct Run r;
    memset(&r, 0, sizeof r);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &r.st);
    pthread_mutex_init(&r.lock, NULL);
    pthread_cond_init(&r.ended, NULL);
    pthread_t t;
    pthread_create(&t, NULL, runEndless, &r);
    int calls = 0, cancelFailed = 0;
    pthread_mutex_lock(&r.lock);
    while (!r.done) {
        ++r.cancelsStarted;
        pthread_mutex_unlock(&r.lock);
        if (!SQL_SUCCEEDED(SQLCancel(r.st))) cancelFailed = 1;
        ++calls;
        pthread_mutex_lock(&r.lock);
        ++r.cancelsFinished;
        if (!r.done) {
            /* a pause between calls; the end is the event waited for */
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += 20 * 1000 * 1000;
            if (until.tv_nsec >= 1000000000L) until.tv_sec += 1, until.tv_nsec -= 1000000000L;
            pthread_cond_timedwait(&r.ended, &r.lock, &until);
        }
    }
    pthread_mutex_unlock(&r.lock);
    pthread_join(t, NULL);
    CHECK(!cancelFailed, "SQLCancel from another thread succeeds");
    if (r.rc == SQL_ERROR && r.state[0] == 0 && r.overlapped)
        fprintf(stderr, "a SQLCancel that found the statement ended cleared its diagnostics\n");
    else if (r.rc != SQL_ERROR || strcmp(r.state, "HY008") != 0)
        fprintf(stderr, "wanted SQL_ERROR HY008, got rc %d %s\n", (int)r.rc, r.state);
    CHECK(r.rc == SQL_ERROR && (strcmp(r.state, "HY008") == 0 || (r.state[0] == 0 && r.overlapped)),
          "the cancelled SQLExecDirect: HY008");
    CHECK(oneValue(r.st, kShort) == 10, "the cancelled statement runs a short query afterwards");
    CHECK(oneValue(r.st, "SELECT count(*) FROM cancel_keep") == 1, "the transaction's earlier row is still there");
    CHECK(okOn(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc, "commit"), "the transaction commits");
    pthread_mutex_destroy(&r.lock);
    pthread_cond_destroy(&r.ended);
    fprintf(stderr, "cancelled after %d SQLCancel calls\n", calls);

    /* (c) nothing running: on a statement just made and on one that has run, then the next statement runs whole
     * (what SQLCancel does to an open result is the Driver Manager's to say) */
    SQLHSTMT fresh;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &fresh);
    CHECK(ok(SQLCancel(fresh), fresh, "cancel, a new statement"), "SQLCancel on a statement never run succeeds");
    CHECK(oneValue(fresh, kShort) == 10, "a statement cancelled before it ran then runs");
    SQLFreeHandle(SQL_HANDLE_STMT, fresh);
    SQLFreeStmt(r.st, SQL_CLOSE);
    CHECK(ok(SQLCancel(r.st), r.st, "cancel, nothing running"), "SQLCancel with nothing running succeeds");
    CHECK(oneValue(r.st, kMillion) == 1000000, "the statement after a cancel with nothing running runs to its end");
    SQLFreeHandle(SQL_HANDLE_STMT, r.st);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: cancel_client <connection string> <dialect> <integer type>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    SQLHDBC dbc = connectTo(env, argv[1]);
    char sql[256];
    snprintf(sql, sizeof sql, "CREATE TABLE cancel_keep (n %s)", argv[3]);
    exec(dbc, sql);
    snprintf(sql, sizeof sql, "CREATE TABLE cancel_ten (n %s)", argv[3]);
    exec(dbc, sql);
    for (int i = 0; i < 10; ++i) {
        snprintf(sql, sizeof sql, "INSERT INTO cancel_ten VALUES (%d)", i);
        exec(dbc, sql);
    }
    timeOuts(dbc);
    cancels(dbc);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

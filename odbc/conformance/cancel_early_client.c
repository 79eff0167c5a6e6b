/* A single SQLCancel that lands after SQLExecDirect began but before the server started its statement.
 *
 * The server of this process holds the statement at its start (the test-only start gate, an environment setting
 * naming two pipes of this process): SQLExecDirect runs in a second thread, the gate tells this one that the
 * driver's call is under way and the statement not yet started, one SQLCancel is made, and the gate is opened.
 * The statement must end with HY008 (not run on until its time-out, HYT00), and the next statements on the same
 * handle, long enough that a cancel left over would stop them, must run to their end.
 *
 * Usage: cancel_early_client <connection string> <dialect> <integer type> */
#include "odbc_check.h"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

/* A cross join of a table of ten rows twelve times over: 10^12 rows to count, so only a stop ends it. The gate
 * holds only statements with the alias "gatewait". */
static const char* const kGated =
    "SELECT count(*) FROM early_ten gatewait, early_ten t2, early_ten t3, early_ten t4, early_ten t5, early_ten t6, "
    "early_ten t7, early_ten t8, early_ten t9, early_ten t10, early_ten t11, early_ten t12";
/* 10^6 rows: long enough for the server to look for a cancel thousands of times. */
static const char* const kMillion =
    "SELECT count(*) FROM early_ten t1, early_ten t2, early_ten t3, early_ten t4, early_ten t5, early_ten t6";

struct Run {
    SQLHSTMT st;
    SQLRETURN rc;
    char state[6];
};

static void* runGated(void* arg) {
    struct Run* r = arg;
    r->rc = SQLExecDirect(r->st, (SQLCHAR*)kGated, SQL_NTS);
    firstState(r->st, r->state);
    return NULL;
}

static int readByte(int fd) {
    char b;
    ssize_t n;
    while ((n = read(fd, &b, 1)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

static int writeByte(int fd) {
    char b = 1;
    ssize_t n;
    while ((n = write(fd, &b, 1)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: cancel_early_client <connection string> <dialect> <integer type>\n");
        return 2;
    }
    int reached[2], release[2];
    if (pipe(reached) != 0 || pipe(release) != 0) {
        perror("pipe");
        return 2;
    }
    /* before any statement: the server reads the setting once */
    char gate[64];
    snprintf(gate, sizeof gate, "%d,%d,gatewait", reached[1], release[0]);
    setenv("ZV_DBSERVER_TEST_START_GATE", gate, 1);

    SQLHENV env = newEnv();
    SQLHDBC dbc = connectTo(env, argv[1]);
    char sql[256];
    snprintf(sql, sizeof sql, "CREATE TABLE early_ten (n %s)", argv[3]);
    exec(dbc, sql);
    for (int i = 0; i < 10; ++i) {
        snprintf(sql, sizeof sql, "INSERT INTO early_ten VALUES (%d)", i);
        exec(dbc, sql);
    }

    struct Run r;
    memset(&r, 0, sizeof r);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &r.st);
    /* a lost cancel ends as a time-out, not as a hang */
    CHECK(ok(SQLSetStmtAttr(r.st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)5, 0), r.st, "time-out 5"), "a time-out is taken");
    pthread_t t;
    pthread_create(&t, NULL, runGated, &r);
    CHECK(readByte(reached[0]), "the statement reaches the server's start gate");
    CHECK(ok(SQLCancel(r.st), r.st, "cancel at the gate"), "SQLCancel while the statement waits to start succeeds");
    CHECK(writeByte(release[1]), "the gate opens");
    pthread_join(t, NULL);
    if (r.rc != SQL_ERROR || strcmp(r.state, "HY008") != 0)
        fprintf(stderr, "wanted SQL_ERROR HY008, got rc %d %s\n", (int)r.rc, r.state);
    CHECK(r.rc == SQL_ERROR && strcmp(r.state, "HY008") == 0,
          "one SQLCancel before the statement started ends it with HY008");

    /* the cancel belonged to that call only */
    SQLSetStmtAttr(r.st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)0, 0);
    CHECK(oneValue(r.st, kMillion) == 1000000, "the next statement on the handle runs to its end");
    CHECK(oneValue(r.st, kMillion) == 1000000, "and the one after it");
    SQLHSTMT other;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other);
    CHECK(oneValue(other, kMillion) == 1000000, "another statement of the connection runs to its end");
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    SQLFreeHandle(SQL_HANDLE_STMT, r.st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

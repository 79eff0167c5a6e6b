/* SQL_GD_BLOCK, as a client that reads it relies on it: a driver whose SQL_GETDATA_EXTENSIONS has SQL_GD_BLOCK
 * lets SQLSetPos(SQL_POSITION) choose any row of a block fetched with SQLFetch (a forward-only cursor of three
 * rows a block), and SQLGetData then reads that row's unbound columns, a long value in pieces as well; the next
 * SQLFetch goes on after the block.
 * A driver that does not report it has nothing to keep, and SQL_GETDATA_EXTENSIONS is asked only to be answered.
 *
 * Usage: gd_block_client <connection string> <dialect> <integer type> <character type> [<long character type>] */
#include "odbc_check.h"

#define BLOCK 3
#define BODY 300

/* Row k's long value: BODY letters, different in every row. */
static void bodyOf(int k, char* out) {
    for (int i = 0; i < BODY; ++i) out[i] = (char)('a' + (i + k) % 26);
    out[BODY] = '\0';
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: gd_block_client <connection string> <dialect> <integer type> <character type>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    SQLHDBC dbc = connectTo(env, argv[1]);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    SQLUINTEGER extensions = 0;
    CHECK(okOn(SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, NULL), SQL_HANDLE_DBC, dbc,
               "SQL_GETDATA_EXTENSIONS"),
          "SQL_GETDATA_EXTENSIONS is answered");
    if (!(extensions & SQL_GD_BLOCK)) {
        printf("SQL_GETDATA_EXTENSIONS 0x%lx: no SQL_GD_BLOCK, nothing to keep\n", (unsigned long)extensions);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return summary();
    }
    const char* longType = argc > 5 && argv[5][0] ? argv[5] : NULL;
    char sql[1024], body[BODY + 1];
    snprintf(sql, sizeof sql, "create table gd_block (k %s not null, note %s, body %s, primary key (k))", argv[3],
             argv[4], longType ? longType : argv[4]);
    exec(dbc, sql);
    for (int k = 1; k <= 5; ++k) {
        bodyOf(k, body);
        if (longType && k == 2)  /* a NULL long value in the middle of the first block */
            snprintf(sql, sizeof sql, "insert into gd_block (k, note, body) values (%d, 'row %d', NULL)", k, k);
        else if (longType)
            snprintf(sql, sizeof sql, "insert into gd_block (k, note, body) values (%d, 'row %d', '%s')", k, k, body);
        else
            snprintf(sql, sizeof sql, "insert into gd_block (k, note) values (%d, 'row %d')", k, k);
        exec(dbc, sql);
    }
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)BLOCK, 0);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLINTEGER keys[BLOCK];
    SQLLEN keyInd[BLOCK];
    SQLBindCol(st, 1, SQL_C_SLONG, keys, 0, keyInd);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select k, note, body from gd_block order by k", SQL_NTS), st, "select"),
          "the select runs");
    CHECK(ok(SQLFetch(st), st, "first block") && fetched == BLOCK && keys[0] == 1 && keys[2] == 3,
          "the first block holds rows 1 to 3");
    static const int order[] = {3, 1, 2};
    for (int i = 0; i < 3; ++i) {
        int row = order[i];
        char what[128], note[32] = "";
        SQLLEN len = 0;
        snprintf(what, sizeof what, "SQLSetPos(%d, SQL_POSITION) in a block succeeds", row);
        CHECK(ok(SQLSetPos(st, (SQLSETPOSIROW)row, SQL_POSITION, SQL_LOCK_NO_CHANGE), st, what), what);
        snprintf(what, sizeof what, "SQLGetData reads row %d of the block", row);
        CHECK(ok(SQLGetData(st, 2, SQL_C_CHAR, note, sizeof note, &len), st, what), what);
        char want[32];
        snprintf(want, sizeof want, "row %d", row);
        snprintf(what, sizeof what, "row %d's note is '%s', not '%s'", row, want, note);
        CHECK(strncmp(note, want, strlen(want)) == 0, what);
        if (!longType) continue;
        if (row == 2) {
            len = 0;
            snprintf(what, sizeof what, "row 2's long value reads NULL");
            CHECK(ok(SQLGetData(st, 3, SQL_C_CHAR, note, sizeof note, &len), st, what) && len == SQL_NULL_DATA, what);
            continue;
        }
        /* The long value in pieces of 15 characters, until SQL_NO_DATA. */
        char got[BODY + 64] = "", piece[16];
        size_t have = 0;
        SQLRETURN rc;
        int pieces = 0;
        while ((rc = SQLGetData(st, 3, SQL_C_CHAR, piece, sizeof piece, &len)) != SQL_NO_DATA && pieces++ < 64) {
            if (!SQL_SUCCEEDED(rc)) {
                ok(rc, st, "SQLGetData of the long value");
                break;
            }
            size_t n = strlen(piece);
            if (have + n < sizeof got) memcpy(got + have, piece, n), have += n;
        }
        got[have] = '\0';
        bodyOf(row, body);
        snprintf(what, sizeof what, "row %d's long value reads whole in pieces (%u characters)", row, (unsigned)have);
        CHECK(rc == SQL_NO_DATA && strcmp(got, body) == 0, what);
    }
    CHECK(ok(SQLFetch(st), st, "second block") && fetched == 2 && keys[0] == 4 && keys[1] == 5,
          "the next block goes on after the first: rows 4 and 5");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "drop table gd_block");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

/* Keyset cursors of either Oracle driver through unixODBC, as a C application sees them: every scroll
 * direction, a row changed by another connection read as it is now, SQLSetPos(SQL_REFRESH) reading the current
 * row again, a row deleted by another connection reported SQL_ROW_DELETED, a row inserted since the keys were
 * read left out, row sets mixing deleted and live rows through SQLFetchScroll, SQLFetch and SQLExtendedFetch
 * (SQLGetData on each row of them), a positioned UPDATE and DELETE by the cursor's name, and a query that cannot
 * be a keyset served static.
 *
 * Usage: keyset_client "<connection string>" [demo] (a data source with scrollable cursors enabled). Prints one
 * line per failed check and ends with "N passed, N failed"; exits 1 when anything failed. With "demo" it also
 * prints the rows it lands on. */
#include <stdlib.h>
#include <string.h>

#include "odbc_check.h"

static int demo;

/* The text of column 2 of the row the cursor stands on ("" when SQLGetData fails). */
static const char* nameOf(SQLHSTMT st, char* buf, SQLLEN size) {
    SQLLEN len = 0;
    buf[0] = 0;
    if (!SQL_SUCCEEDED(SQLGetData(st, 2, SQL_C_CHAR, buf, size, &len))) buf[0] = 0;
    return buf;
}

/* Whether SQLGetData of column 2 answers as the row the cursor addresses should: `name` for a live row, HY109
 * for a deleted one (name NULL). */
static int getDataAnswers(SQLHSTMT st, const char* name) {
    char buf[32], state[6];
    SQLRETURN rc = SQLGetData(st, 2, SQL_C_CHAR, buf, sizeof buf, NULL);
    if (name) return SQL_SUCCEEDED(rc) && strcmp(buf, name) == 0;
    return rc == SQL_ERROR && strcmp(firstState(st, state), "HY109") == 0;
}

/* The three calls that fetch a row set. */
enum { BY_FETCH_SCROLL, BY_FETCH, BY_EXTENDED_FETCH, WAYS };
static const char* const ways[WAYS] = {"SQLFetchScroll", "SQLFetch", "SQLExtendedFetch"};

/* The next row set by `way`; SQLExtendedFetch writes the count and statuses it is handed, the others those the
 * statement's attributes point at. */
static SQLRETURN nextRowset(SQLHSTMT st, int way, SQLULEN* fetched, SQLUSMALLINT* status) {
    switch (way) {
    case BY_FETCH_SCROLL: return SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
    case BY_FETCH: return SQLFetch(st);
    default: return SQLExtendedFetch(st, SQL_FETCH_NEXT, 0, fetched, status);
    }
}

static SQLHSTMT keysetOn(SQLHDBC dbc, const char* sql, const char* cursorName) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0) == SQL_SUCCESS,
          "keyset cursor accepted");
    if (cursorName) CHECK(SQLSetCursorName(st, (SQLCHAR*)cursorName, SQL_NTS) == SQL_SUCCESS, "cursor name");
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
    CHECK(rc == SQL_SUCCESS, sql);
    if (rc != SQL_SUCCESS) diag(SQL_HANDLE_STMT, st);
    return st;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: keyset_client <connection string>\n");
        return 2;
    }
    demo = argc > 2 && strcmp(argv[2], "demo") == 0;
    SQLHENV env = newEnv();
    SQLHDBC dbc = connectTo(env, argv[1]);
    SQLHDBC other = connectTo(env, argv[1]);  /* another session changes the rows under the cursor */
    exec(dbc, "CREATE TABLE ks(id NUMBER(9), name VARCHAR2(20))");
    static const char* const names[] = {"one", "two", "three", "four", "five"};
    for (int i = 0; i < 5; ++i) {
        char sql[96];
        snprintf(sql, sizeof sql, "INSERT INTO ks VALUES(%d, '%s')", i + 1, names[i]);
        exec(dbc, sql);
    }
    char state[6], name[32];

    /* A dynamic cursor is served as a keyset one, with 01S02. */
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLRETURN rc = SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0);
    CHECK(rc == SQL_SUCCESS_WITH_INFO && strcmp(firstState(st, state), "01S02") == 0, "dynamic is changed");
    SQLULEN type = 0;
    SQLGetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, &type, 0, NULL);
    CHECK(type == SQL_CURSOR_KEYSET_DRIVEN, "dynamic becomes keyset");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Every direction lands on its row; past either end there is no data. */
    st = keysetOn(dbc, "SELECT id, name FROM ks ORDER BY id", "KSCUR");
    SQLINTEGER id = 0;
    SQLLEN idLen = 0;
    SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &idLen);
    const struct { SQLSMALLINT orientation; SQLLEN offset; SQLRETURN rc; SQLINTEGER id; const char* name; } moves[] = {
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, "one"},       {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 2, "two"},
        {SQL_FETCH_LAST, 0, SQL_SUCCESS, 5, "five"},      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 4, "four"},
        {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 2, "two"},  {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 5, "five"},
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, "one"},      {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, ""},
        {SQL_FETCH_ABSOLUTE, 6, SQL_NO_DATA, 0, ""},      {SQL_FETCH_ABSOLUTE, 3, SQL_SUCCESS, 3, "three"},
    };
    for (size_t m = 0; m < sizeof moves / sizeof moves[0]; ++m) {
        id = 0;
        rc = SQLFetchScroll(st, moves[m].orientation, moves[m].offset);
        if (rc != moves[m].rc) diag(SQL_HANDLE_STMT, st);
        if (rc == SQL_SUCCESS) nameOf(st, name, sizeof name);
        CHECK(rc == moves[m].rc && (rc == SQL_NO_DATA || (id == moves[m].id && strcmp(name, moves[m].name) == 0)),
              "a keyset move lands on its row");
        if (demo) printf("%s%s", m ? ", " : "keyset moves: ", rc == SQL_NO_DATA ? "(no data)" : name);
    }
    if (demo) printf("\n");

    /* Another session changes row 3: going back to it reads it as it is now. A row it inserts is not among the
     * keys read when the cursor ran. */
    exec(other, "UPDATE ks SET name = 'changed' WHERE id = 3");
    exec(other, "INSERT INTO ks VALUES(6, 'six')");
    CHECK(SQLFetchScroll(st, SQL_FETCH_FIRST, 0) == SQL_SUCCESS && SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 3) == SQL_SUCCESS &&
              id == 3 && strcmp(nameOf(st, name, sizeof name), "changed") == 0, "the changed row is read changed");
    if (demo) printf("row 3 after another session changed it: %s\n", name);
    CHECK(SQLFetchScroll(st, SQL_FETCH_LAST, 0) == SQL_SUCCESS && id == 5, "the inserted row is not in the keyset");

    /* SQLSetPos(SQL_REFRESH) reads the row the cursor stands on again (the fetch read it as "four"). */
    CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 4) == SQL_SUCCESS && id == 4, "on row 4");
    exec(other, "UPDATE ks SET name = 'renewed' WHERE id = 4");
    CHECK(SQLSetPos(st, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE) == SQL_SUCCESS &&
              strcmp(nameOf(st, name, sizeof name), "renewed") == 0, "the refreshed row has the new name");
    if (demo) printf("row 4 after SQLSetPos(SQL_REFRESH): %s\n", name);

    /* A positioned UPDATE through the cursor's name changes the row it stands on, and only that row. */
    CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 5) == SQL_SUCCESS && id == 5, "on row 5");
    SQLHSTMT upd;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &upd);
    SQLLEN count = -1;
    CHECK(ok(SQLExecDirect(upd, (SQLCHAR*)"UPDATE ks SET name = 'positioned' WHERE CURRENT OF kscur", SQL_NTS), upd,
             "positioned update") && SQLRowCount(upd, &count) == SQL_SUCCESS && count == 1,
          "a positioned update changes one row");
    SQLFreeHandle(SQL_HANDLE_STMT, upd);
    CHECK(SQLFetchScroll(st, SQL_FETCH_PRIOR, 0) == SQL_SUCCESS && SQLFetchScroll(st, SQL_FETCH_NEXT, 0) == SQL_SUCCESS &&
              id == 5 && strcmp(nameOf(st, name, sizeof name), "positioned") == 0, "the cursor's row was updated");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* A row another session deletes after the keys were read keeps its place: SQL_ROW_DELETED in the row status,
     * its buffers untouched, SQLGetData refused with HY109; the rows around it are read. */
    st = keysetOn(dbc, "SELECT id, name FROM ks WHERE id <= 3 ORDER BY id", NULL);
    exec(other, "DELETE FROM ks WHERE id = 2");
    {
        SQLINTEGER ids[3] = {0, -1, 0};
        SQLLEN idLens[3];
        SQLUSMALLINT status[3] = {99, 99, 99};
        SQLULEN fetched = 0;
        SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0);
        SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, idLens);
        rc = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
        if (!SQL_SUCCEEDED(rc)) diag(SQL_HANDLE_STMT, st);
        CHECK(rc == SQL_SUCCESS && fetched == 3, "the row set keeps all three keys");
        CHECK(status[0] == SQL_ROW_SUCCESS && status[1] == SQL_ROW_DELETED && status[2] == SQL_ROW_SUCCESS,
              "the deleted row is reported deleted, the others fetched");
        if (demo)
            printf("row set after another session deleted id 2: statuses %d %d %d (SQL_ROW_DELETED is %d)\n", status[0],
                   status[1], status[2], SQL_ROW_DELETED);
        CHECK(ids[0] == 1 && ids[1] == -1 && ids[2] == 3, "the rows around it are read, its buffer untouched");
        CHECK(SQLSetPos(st, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE) == SQL_SUCCESS &&
                  strcmp(nameOf(st, name, sizeof name), "changed") == 0, "SQLGetData reads the row SQLSetPos names");
        SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
        status[0] = 99;
        rc = SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2);
        CHECK(rc == SQL_SUCCESS && fetched == 1 && status[0] == SQL_ROW_DELETED, "a single-row fetch of the deleted row");
        SQLINTEGER one = 0;
        SQLLEN oneLen = 0;
        rc = SQLGetData(st, 1, SQL_C_SLONG, &one, 0, &oneLen);
        CHECK(rc == SQL_ERROR && strcmp(firstState(st, state), "HY109") == 0, "no data of a deleted row");
        status[0] = 99;
        CHECK(SQLFetchScroll(st, SQL_FETCH_NEXT, 0) == SQL_SUCCESS && status[0] == SQL_ROW_SUCCESS && ids[0] == 3,
              "the next row reads again");
        CHECK(SQLFetchScroll(st, SQL_FETCH_NEXT, 0) == SQL_NO_DATA, "and the end stays the end");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* COUNT(*) cannot be a keyset: it runs as a static cursor with 01S02. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    rc = SQLExecDirect(st, (SQLCHAR*)"SELECT COUNT(*) FROM ks", SQL_NTS);
    CHECK(rc == SQL_SUCCESS_WITH_INFO && strcmp(firstState(st, state), "01S02") == 0, "COUNT(*) falls back");
    SQLGetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, &type, 0, NULL);
    SQLINTEGER n = 0;
    SQLBindCol(st, 1, SQL_C_SLONG, &n, 0, &idLen);
    CHECK(type == SQL_CURSOR_STATIC && SQLFetchScroll(st, SQL_FETCH_LAST, 0) == SQL_SUCCESS && n == 5,
          "a static cursor counts five rows");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Row sets of two over the keys of ids 3, 4, 5 and 6, read by each of the three row-set fetches, after another
     * session deleted ids 4 and 5: the first set ends with a deleted row, the second starts with one. SQLGetData
     * reads the row it addresses (the first of the set, or the one SQLSetPos names), whichever other row of the
     * set is deleted, and is refused with HY109 on a deleted one. */
    {
        SQLHSTMT sets[WAYS];
        SQLINTEGER ids[WAYS][2];
        SQLLEN idLens[WAYS][2];
        SQLUSMALLINT status[WAYS][2];
        SQLULEN fetched[WAYS];
        for (int w = 0; w < WAYS; ++w) {
            /* the keys are read when each cursor runs, before the rows go */
            sets[w] = keysetOn(dbc, "SELECT id, name FROM ks WHERE id >= 3 ORDER BY id", NULL);
            if (w == BY_EXTENDED_FETCH) {
                SQLSetStmtAttr(sets[w], SQL_ROWSET_SIZE, (SQLPOINTER)2, 0);
            } else {
                SQLSetStmtAttr(sets[w], SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0);
                SQLSetStmtAttr(sets[w], SQL_ATTR_ROW_STATUS_PTR, status[w], 0);
                SQLSetStmtAttr(sets[w], SQL_ATTR_ROWS_FETCHED_PTR, &fetched[w], 0);
            }
            SQLBindCol(sets[w], 1, SQL_C_SLONG, ids[w], 0, idLens[w]);
        }
        exec(other, "DELETE FROM ks WHERE id IN (4, 5)");
        /* per row set: the live row's place and id, and the name SQLGetData reads on it */
        const struct { int live; SQLINTEGER id; const char* name; } expected[] = {{0, 3, "changed"}, {1, 6, "six"}};
        for (int w = 0; w < WAYS; ++w) {
            SQLHSTMT s = sets[w];
            for (int set = 0; set < 2; ++set) {
                int live = expected[set].live, gone = 1 - live;
                ids[w][0] = ids[w][1] = -1;
                status[w][0] = status[w][1] = 99;
                fetched[w] = 0;
                rc = nextRowset(s, w, &fetched[w], status[w]);
                if (rc != SQL_SUCCESS) {
                    fprintf(stderr, "%s, row set %d: rc %d\n", ways[w], set + 1, (int)rc);
                    diag(SQL_HANDLE_STMT, s);
                }
                CHECK(rc == SQL_SUCCESS && fetched[w] == 2, "a row set with a deleted row counts both rows");
                CHECK(status[w][live] == SQL_ROW_SUCCESS && status[w][gone] == SQL_ROW_DELETED,
                      "the deleted row of the set is reported deleted, the live one fetched");
                CHECK(ids[w][live] == expected[set].id && ids[w][gone] == -1,
                      "the live row's column is filled, the deleted row's left as it was");
                if (demo)
                    printf("%s, row set %d: statuses %d %d, ids %d %d\n", ways[w], set + 1, status[w][0], status[w][1],
                           (int)ids[w][0], (int)ids[w][1]);
                /* SQLGetData on the first row of the set without SQLSetPos, then on the row SQLSetPos names */
                CHECK(getDataAnswers(s, live == 0 ? expected[set].name : NULL),
                      "SQLGetData without SQLSetPos answers for the first row of the set");
                CHECK(SQLSetPos(s, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE) == SQL_SUCCESS &&
                          getDataAnswers(s, live == 1 ? expected[set].name : NULL),
                      "SQLGetData answers for the row SQLSetPos names");
            }
            CHECK(nextRowset(s, w, &fetched[w], status[w]) == SQL_NO_DATA, "no row set after the keys");
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        }
    }

    /* A positioned DELETE through the cursor's name removes the row the cursor stands on, and only that row; read
     * again, the row is reported deleted, and a positioned UPDATE while the cursor stands on it changes no row. */
    st = keysetOn(dbc, "SELECT id, name FROM ks ORDER BY id", "KSDEL");
    {
        SQLUSMALLINT status = 99;
        SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, &status, 0);
        SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &idLen);
        CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2) == SQL_SUCCESS && id == 3, "on the row of id 3");
        SQLHSTMT del;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &del);
        count = -1;
        CHECK(ok(SQLExecDirect(del, (SQLCHAR*)"DELETE FROM ks WHERE CURRENT OF ksdel", SQL_NTS), del, "positioned delete") &&
                  SQLRowCount(del, &count) == SQL_SUCCESS && count == 1,
              "a positioned delete removes one row");
        status = 99;
        CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2) == SQL_SUCCESS && status == SQL_ROW_DELETED,
              "the cursor finds the row it deleted deleted");
        CHECK(SQLExecDirect(del, (SQLCHAR*)"UPDATE ks SET name = 'gone' WHERE CURRENT OF ksdel", SQL_NTS) == SQL_ERROR,
              "a positioned update on the deleted row fails");
        SQLFreeHandle(SQL_HANDLE_STMT, del);
        status = 99;
        CHECK(SQLFetchScroll(st, SQL_FETCH_FIRST, 0) == SQL_SUCCESS && status == SQL_ROW_SUCCESS && id == 1 &&
                  SQLFetchScroll(st, SQL_FETCH_NEXT, 0) == SQL_SUCCESS && status == SQL_ROW_DELETED &&
                  SQLFetchScroll(st, SQL_FETCH_NEXT, 0) == SQL_SUCCESS && status == SQL_ROW_SUCCESS && id == 6,
              "the rows around it are untouched");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    SQLDisconnect(other);
    SQLFreeHandle(SQL_HANDLE_DBC, other);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

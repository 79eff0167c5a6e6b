/* Parameter cases every driver answers alike:
 *   - character data for a binary parameter is its bytes as hexadecimal pairs ("4142" stores the two bytes 0x41
 *     0x42), whole or sent in pieces, for a binary and a long binary column; text that is no hexadecimal ("zz",
 *     "41x2") is refused with 22018 and stores nothing;
 *   - a keyset cursor over a SELECT with a parameter marker in its condition is the cursor the same SELECT gets
 *     without the marker (no 01S02 where that one had none), and scrolls over the rows the marker's value chose;
 *   - a number given as text in pieces at execution is the number the whole text spells;
 *   - a prepared SELECT executed again reads the new execution's long value;
 *   - a SELECT with a date marker, described before it runs, finds the rows of each execution's date.
 *
 * Usage: param_cases_client <connection string> <integer type> <binary type or -> <long binary type or ->
 *                           <long text type or -> <date type> */
#include "odbc_check.h"

static SQLHDBC dbc;

static SQLHSTMT newStmt(void) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    return st;
}

/* The bytes of the row with key k read back as SQL_C_BINARY into `out`; their count, or -1 when none. */
static SQLLEN readBytes(const char* table, int k, unsigned char* out, SQLLEN size) {
    char sql[128];
    snprintf(sql, sizeof sql, "select b from %s where k = %d", table, k);
    SQLHSTMT st = newStmt();
    SQLLEN got = -1;
    if (ok(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), st, sql) && SQL_SUCCEEDED(SQLFetch(st)))
        if (!SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_BINARY, out, size, &got))) got = -1;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return got;
}

/* Text for a binary parameter of SQL type sqlType into a column of type colType. */
static void binaryFromText(const char* intType, const char* colType, SQLSMALLINT sqlType, const char* table) {
    char sql[160];
    snprintf(sql, sizeof sql, "create table %s (k %s, b %s)", table, intType, colType);
    exec(dbc, sql);
    snprintf(sql, sizeof sql, "insert into %s (k, b) values (?, ?)", table);
    SQLHSTMT st = newStmt();
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)sql, SQL_NTS), st, "prepare"), "the insert is prepared");
    SQLINTEGER k = 0;
    char text[64] = "";
    SQLLEN textInd = SQL_NTS;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, sqlType, 200, 0, text, sizeof text, &textInd);

    static const struct {
        const char* text;
        const char* bytes; /* NULL: refused with 22018 */
        SQLLEN count;
    } cases[] = {
        {"4142", "AB", 2}, {"00ff7F", "\x00\xff\x7f", 3}, {"zz", NULL, 0}, {"41x2", NULL, 0}, {"41 42", NULL, 0},
    };
    int stored = 0;
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        k = (SQLINTEGER)c + 1;
        snprintf(text, sizeof text, "%s", cases[c].text);
        SQLRETURN rc = SQLExecute(st);
        char what[160];
        if (cases[c].bytes == NULL) {
            char state[6];
            snprintf(what, sizeof what, "'%s' for a binary value of type %d is refused with 22018 (rc %d, %s)",
                     cases[c].text, (int)sqlType, (int)rc, firstState(st, state));
            CHECK(rc == SQL_ERROR && strcmp(firstState(st, state), "22018") == 0, what);
            continue;
        }
        snprintf(what, sizeof what, "'%s' is stored for a binary value of type %d", cases[c].text, (int)sqlType);
        CHECK(ok(rc, st, what), what);
        ++stored;
        unsigned char back[16];
        SQLLEN n = readBytes(table, k, back, sizeof back);
        snprintf(what, sizeof what, "'%s' comes back as its %d bytes (%d read)", cases[c].text, (int)cases[c].count,
                 (int)n);
        CHECK(n == cases[c].count && memcmp(back, cases[c].bytes, (size_t)n) == 0, what);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* The same text sent in pieces: the pairs are read over the whole value, whatever the split. */
    st = newStmt();
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)sql, SQL_NTS), st, "prepare"), "the insert is prepared again");
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(4);
    k = 10;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, sqlType, 200, 0, (SQLPOINTER)2, 0, &atExec);
    SQLRETURN rc = SQLExecute(st);
    SQLPOINTER token = NULL;
    if (rc == SQL_NEED_DATA) rc = SQLParamData(st, &token);
    if (rc == SQL_NEED_DATA) {
        SQLPutData(st, "4", 1);
        SQLPutData(st, "243", 3);
        rc = SQLParamData(st, &token);
    }
    CHECK(ok(rc, st, "pieces"), "text in pieces for a binary value is stored");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    unsigned char back[16];
    SQLLEN n = readBytes(table, 10, back, sizeof back);
    char what[160];
    snprintf(what, sizeof what, "text sent in pieces comes back as its bytes (%d read: %.*s)", (int)n,
             n > 0 && n < 16 ? (int)n : 0, (const char*)back);
    CHECK(n == 2 && memcmp(back, "BC", 2) == 0, what);
    CHECK(countRows(dbc, table, NULL) == stored + 1, "a refused value stores nothing");
    snprintf(sql, sizeof sql, "drop table %s", table);
    exec(dbc, sql);
}

/* Executes `select` under a keyset cursor (with `marker` bound to the one marker when it is >= 0); gives the
 * cursor type the statement has after it, whether 01S02 was posted, and the keys of rows 3, 2 and 1. */
static SQLULEN keysetRun(const char* select, SQLINTEGER marker, int* changed, SQLINTEGER* keys, int* count) {
    SQLHSTMT st = newStmt();
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    SQLINTEGER value = marker;
    if (marker >= 0) SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, NULL);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)select, SQL_NTS);
    char state[6] = "";
    *changed = rc == SQL_SUCCESS_WITH_INFO && strcmp(firstState(st, state), "01S02") == 0;
    CHECK(ok(rc, st, select), "the keyset SELECT runs");
    SQLULEN type = 0;
    SQLGetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, &type, 0, NULL);
    *count = 0;
    SQLINTEGER k = 0;
    SQLLEN ind = 0;
    SQLBindCol(st, 1, SQL_C_SLONG, &k, 0, &ind);
    /* Read backwards by position, as only a scrollable cursor can: rows 4 (none), 3, 2 and 1. */
    for (SQLLEN at = 4; at >= 1 && type != SQL_CURSOR_FORWARD_ONLY; --at)
        if (SQL_SUCCEEDED(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, at))) keys[(*count)++] = k;
    if (type == SQL_CURSOR_FORWARD_ONLY) *count = -1; /* nothing to scroll: compared as such */
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return type;
}

static void keysetWithMarker(const char* intType) {
    char sql[128];
    snprintf(sql, sizeof sql, "create table pk (k %s, v %s)", intType, intType);
    exec(dbc, sql);
    for (int k = 1; k <= 5; ++k) {
        snprintf(sql, sizeof sql, "insert into pk (k, v) values (%d, %d)", k, k * 10);
        exec(dbc, sql);
    }
    int plainChanged = 0, markedChanged = 0, plainCount = 0, markedCount = 0;
    SQLINTEGER plainKeys[8], markedKeys[8];
    SQLULEN plain = keysetRun("select k, v from pk where k > 2 order by k", -1, &plainChanged, plainKeys, &plainCount);
    SQLULEN marked = keysetRun("select k, v from pk where k > ? order by k", 2, &markedChanged, markedKeys, &markedCount);
    char what[160];
    snprintf(what, sizeof what, "a marker keeps the cursor type (%d without, %d with)", (int)plain, (int)marked);
    CHECK(plain == marked, what);
    CHECK(plainChanged == markedChanged, "a marker adds no 01S02");
    if (plain == SQL_CURSOR_KEYSET_DRIVEN) CHECK(!markedChanged, "a keyset cursor is given as asked");
    snprintf(what, sizeof what, "the same rows scrolled (%d without the marker, %d with)", plainCount, markedCount);
    CHECK(plainCount == markedCount, what);
    if (marked != SQL_CURSOR_FORWARD_ONLY) {
        snprintf(what, sizeof what, "the marker's value chose the rows, read last to first (%d rows: %d %d %d)",
                 markedCount, (int)markedKeys[0], (int)markedKeys[1], (int)markedKeys[2]);
        CHECK(markedCount == 3 && markedKeys[0] == 5 && markedKeys[1] == 4 && markedKeys[2] == 3, what);
    }
    exec(dbc, "drop table pk");
}

/* A number given as text in pieces at execution is the number the whole text spells. */
static void numberInPieces(const char* intType) {
    char sql[128];
    snprintf(sql, sizeof sql, "create table pn (k %s)", intType);
    exec(dbc, sql);
    SQLHSTMT st = newStmt();
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, (SQLPOINTER)1, 0, &atExec);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"insert into pn (k) values (?)", SQL_NTS);
    SQLPOINTER token = NULL;
    if (rc == SQL_NEED_DATA) rc = SQLParamData(st, &token);
    if (rc == SQL_NEED_DATA) {
        SQLPutData(st, "1", 1);
        SQLPutData(st, "23", 2);
        rc = SQLParamData(st, &token);
    }
    CHECK(ok(rc, st, "number in pieces"), "a number given as text in pieces is stored");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    st = newStmt();
    SQLINTEGER k = -1;
    if (ok(SQLExecDirect(st, (SQLCHAR*)"select k from pn", SQL_NTS), st, "select") && SQL_SUCCEEDED(SQLFetch(st)))
        SQLGetData(st, 1, SQL_C_SLONG, &k, 0, NULL);
    char what[96];
    snprintf(what, sizeof what, "\"1\" and \"23\" store 123 (%d)", (int)k);
    CHECK(k == 123, what);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "drop table pn");
}

/* A prepared SELECT executed again with another marker value reads the new execution's long value, each time
 * after the first one was read whole. */
static void longValueOfEachExecution(const char* intType, const char* longType) {
    char sql[160];
    snprintf(sql, sizeof sql, "create table pl (k %s, body %s)", intType, longType);
    exec(dbc, sql);
    static const char* bodies[] = {"the first execution's long value", "the second one, longer than the first was"};
    for (int k = 0; k < 2; ++k) {
        SQLHSTMT ins = newStmt();
        SQLINTEGER key = k + 1;
        SQLLEN len = (SQLLEN)strlen(bodies[k]);
        SQLPrepare(ins, (SQLCHAR*)"insert into pl (k, body) values (?, ?)", SQL_NTS);
        SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, NULL);
        SQLBindParameter(ins, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 1000, 0, (SQLPOINTER)bodies[k], len,
                         &len);
        CHECK(ok(SQLExecute(ins), ins, "insert a long value"), "a long value is stored");
        SQLFreeHandle(SQL_HANDLE_STMT, ins);
    }
    SQLHSTMT st = newStmt();
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"select body from pl where k = ?", SQL_NTS), st, "prepare"),
          "the SELECT of a long value is prepared");
    SQLINTEGER key = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, NULL);
    for (int round = 0; round < 4; ++round) {
        key = round % 2 + 1;
        char got[128] = "";
        SQLLEN ind = 0;
        CHECK(ok(SQLExecute(st), st, "execute"), "the SELECT runs again");
        CHECK(SQL_SUCCEEDED(SQLFetch(st)) && SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, got, sizeof got, &ind)),
              "its row is read");
        char what[200];
        snprintf(what, sizeof what, "execution %d reads its own long value (\"%s\")", round + 1, got);
        CHECK(strcmp(got, bodies[round % 2]) == 0, what);
        SQLCloseCursor(st);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "drop table pl");
}

/* A SELECT with a date marker whose columns are described before it runs (SQLNumResultCols, SQLDescribeCol),
 * then executed with one date and again with another: each execution finds the rows of its date. */
static void dateMarkerAfterDescribe(const char* intType, const char* dateType) {
    char sql[160];
    snprintf(sql, sizeof sql, "create table pd (k %s, d %s)", intType, dateType);
    exec(dbc, sql);
    SQLHSTMT ins = newStmt();
    SQLINTEGER key = 0;
    SQL_DATE_STRUCT day = {0};
    SQLPrepare(ins, (SQLCHAR*)"insert into pd (k, d) values (?, ?)", SQL_NTS);
    SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, NULL);
    SQLBindParameter(ins, 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &day, 0, NULL);
    for (key = 1; key <= 3; ++key) { /* 1999-12-30, 1999-12-31, 2000-01-01 */
        day.year = 1999, day.month = 12, day.day = (SQLUSMALLINT)(29 + key);
        if (key == 3) day.year = 2000, day.month = 1, day.day = 1;
        CHECK(ok(SQLExecute(ins), ins, "insert a date"), "a date is stored");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, ins);
    SQLHSTMT st = newStmt();
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"select k from pd where d >= ? order by k", SQL_NTS), st, "prepare"),
          "the SELECT with a date marker is prepared");
    SQLSMALLINT cols = 0, nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLCHAR name[64];
    CHECK(ok(SQLNumResultCols(st, &cols), st, "columns") && cols == 1, "its one column is counted before it runs");
    CHECK(ok(SQLDescribeCol(st, 1, name, sizeof name, &nameLen, &type, &size, &digits, &nullable), st, "describe"),
          "its column is described before it runs");
    SQL_DATE_STRUCT from = {1999, 12, 31};
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &from, 0, NULL);
    static const int firsts[] = {2, 1, 3};
    static const SQL_DATE_STRUCT froms[] = {{1999, 12, 31}, {1999, 1, 1}, {2000, 1, 1}};
    for (int round = 0; round < 3; ++round) {
        from = froms[round];
        CHECK(ok(SQLExecute(st), st, "execute"), "the SELECT runs with a date");
        SQLINTEGER first = -1;
        int rows = 0;
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            SQLINTEGER k = 0;
            SQLGetData(st, 1, SQL_C_SLONG, &k, 0, NULL);
            if (rows++ == 0) first = k;
        }
        char what[160];
        snprintf(what, sizeof what, "execution %d finds the rows of its date (%d rows from %d)", round + 1, rows,
                 (int)first);
        CHECK(first == firsts[round] && rows == 4 - firsts[round], what);
        SQLCloseCursor(st);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    exec(dbc, "drop table pd");
}

int main(int argc, char** argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: param_cases_client <connection string> <integer type> <binary type or -> "
                        "<long binary type or -> <long text type or -> <date type>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    dbc = connectTo(env, argv[1]);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    if (strcmp(argv[3], "-") != 0) binaryFromText(argv[2], argv[3], SQL_VARBINARY, "pb1");
    if (strcmp(argv[4], "-") != 0) binaryFromText(argv[2], argv[4], SQL_LONGVARBINARY, "pb2");
    keysetWithMarker(argv[2]);
    numberInPieces(argv[2]);
    if (strcmp(argv[5], "-") != 0) longValueOfEachExecution(argv[2], argv[5]);
    dateMarkerAfterDescribe(argv[2], argv[6]);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

/* The road of one ODBC request through unixODBC to the Oracle 8 driver, as a C application walks it: create a
 * table, insert with parameters of every common type (NULLs, wide text, a long value sent in pieces), select the
 * rows back with bound columns and SQLGetData, read a large object in pieces, update and delete with row
 * counts, and scroll keyset and static cursors.
 *
 * Usage: road_client "<connection string>". Prints one line per failed check and ends with
 * "N passed, N failed"; exits 1 when anything failed. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "odbc_check.h"

/* Runs every check in order on one connection, apart from the final block, which opens a second
   connection with extra options. Later sections rely on earlier ones: the rows inserted, updated
   and deleted in road decide the counts and ids that the cursor sections expect. The return value
   comes from summary(). */
int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: road_client <connection string>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    SQLHDBC dbc = connectTo(env, argv[1]);
    SQLHSTMT st;
    SQLRETURN rc;
    /* Creates the table that the insert, select, update, keyset and static sections share; it is
       dropped only at the end of main. */
    exec(dbc, "CREATE TABLE road(id NUMBER(9) PRIMARY KEY, amount NUMBER(10,2), ratio NUMBER, name VARCHAR2(40),\n"
              "\tborn DATE, bits RAW(16), notes CLOB, memo LONG)");

    /* Inserts with parameters: the long text goes in three pieces through SQLPutData. */
    enum { PIECE = 70000 };
    /* Storage for one piece of the notes value, passed to executeInPieces with PIECE as its size.
       Static storage starts zero-filled. */
    static char piece[PIECE];
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"INSERT INTO road VALUES(?, ?, ?, ?, ?, ?, ?, ?);", SQL_NTS), st, "prepare"),
          "prepare insert");
    SQLINTEGER id;
    SQLCHAR amount[20];
    double ratio;
    SQLWCHAR name[20];
    SQL_TIMESTAMP_STRUCT born;
    unsigned char bits[4] = {0x00, 0x7f, 0x80, 0xff};
    /* Fixed-size C types (id, ratio, born) ignore the length, so 0 only means "not NULL". SQL_NTS
       makes the driver measure amount and name up to their terminators. bitsInd gives the four raw
       bytes. Because memoInd is SQL_NULL_DATA, every row's memo is NULL and the "m" buffer is
       never read. */
    SQLLEN idInd = 0, amountInd = SQL_NTS, ratioInd = 0, nameInd = SQL_NTS, bornInd = 0, bitsInd = 4, notesInd,
           memoInd = SQL_NULL_DATA;
    /* Bound as parameter 7's data pointer. Under data-at-exec, SQLParamData hands this pointer
       back so the caller can tell which parameter wants data, which is why it also goes to
       executeInPieces. */
    char notesToken[] = "notes";
    /* Parameters are bound once by address, so each execute in the loop reads whatever the loop
       has just written into id, amount, ratio, name, born and the indicators. */
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, amount, sizeof amount, &amountInd);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &ratio, 0, &ratioInd);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, name, sizeof name, &nameInd);
    SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &born, 0, &bornInd);
    SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 16, 0, bits, sizeof bits, &bitsInd);
    SQLBindParameter(st, 7, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 3 * PIECE, 0, notesToken, 0, &notesInd);
    SQLBindParameter(st, 8, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 10, 0, (SQLPOINTER) "m", 0, &memoInd);
    /* Four rows. Row 2 gets the non-ASCII name and row 3 gets a NULL amount, and the select and
       delete sections below depend on both. */
    for (int row = 1; row <= 4; ++row) {
        id = row;
        /* For example, row 1 gives "-300.25", row 2 "400.25" and row 4 "1800.25". Row 3's
           "1100.25" is formatted but never sent, because its indicator is NULL. */
        snprintf((char*)amount, sizeof amount, "%d.25", -1000 + row * 700);
        ratio = row * 0.5;
        const char* ascii = row == 2 ? "" : "plain";
        int k = 0;
        /* Widens each ASCII byte into one SQLWCHAR. For row 2 the string is empty, so k stays 0
           and the two wide characters take slots 0 and 1. */
        for (; ascii[k]; ++k) name[k] = (SQLWCHAR)ascii[k];
        if (row == 2) name[k++] = 0x00e9, name[k++] = 0x4e2d; /* e acute and a CJK character */
        name[k] = 0;
        born = (SQL_TIMESTAMP_STRUCT){1999 + row, 12, 31, 23, 59, 58, 0};
        /* Reset on every row: without the SQL_NTS branch, row 3's NULL would stick to row 4. */
        amountInd = row == 3 ? SQL_NULL_DATA : SQL_NTS;
        /* Announces the total length of 3 * 70000 = 210000 bytes before the value arrives in
           pieces during execution. */
        notesInd = SQL_LEN_DATA_AT_EXEC(3 * PIECE);
        /* The select below expects byte k of row r's notes to be 'a' + k / PIECE + r. So row 1
           holds 70000 'b', then 70000 'c', then 70000 'd'. */
        executeInPieces(st, notesToken, piece, PIECE, 'a' + row);
        /* Starts at -1 so that a failed SQLRowCount cannot pass the one-row check. */
        SQLLEN count = -1;
        SQLRowCount(st, &count);
        CHECK(count == 1, "one row inserted");
        /* The new row's ROWID (driver option 1048): 18 characters, terminated; a short buffer truncates. */
        char rowid[32], shortId[10];
        SQLINTEGER rowidLen = 0;
        /* Pre-filling with '#' means a missing terminator would make strlen differ from 18 and
           fail the check. The check also requires the leading digits of the ROWID text to parse as
           the row's id. */
        memset(rowid, '#', sizeof rowid);
        CHECK(SQLGetStmtAttr(st, 1048, rowid, sizeof rowid, &rowidLen) == SQL_SUCCESS && rowidLen == 18 &&
                  strlen(rowid) == 18 && atoi(rowid) == row, "the ROWID of the inserted row");
        /* Ten bytes hold nine characters plus the terminator. rowidLen must still report the full
           18 even though only 9 are written. */
        memset(shortId, '#', sizeof shortId);
        char state[6];
        CHECK(SQLGetStmtAttr(st, 1048, shortId, sizeof shortId, &rowidLen) == SQL_SUCCESS_WITH_INFO &&
                  strcmp(firstState(st, state), "01004") == 0 && rowidLen == 18 && strlen(shortId) == 9 &&
                  memcmp(shortId, rowid, 9) == 0, "a short buffer gets a terminated part of the ROWID");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Bound columns and SQLGetData. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    /* memo is left out of the select; notes is column 7 and is read only through SQLGetData. */
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"SELECT id, amount, ratio, name, born, bits, notes FROM road ORDER BY id",
                           SQL_NTS), st, "select"), "select runs");
    SQLINTEGER gotId;
    SQLCHAR gotAmount[32], gotName[64];
    double gotRatio;
    SQL_TIMESTAMP_STRUCT gotBorn;
    SQLLEN l1, l2, l3, l4, l5;
    /* Only columns 1 to 5 are bound. ODBC by default lets SQLGetData read only columns after the
       last bound one, which is why bits (6) and notes (7) are fetched that way. */
    SQLBindCol(st, 1, SQL_C_SLONG, &gotId, 0, &l1);
    SQLBindCol(st, 2, SQL_C_CHAR, gotAmount, sizeof gotAmount, &l2);
    SQLBindCol(st, 3, SQL_C_DOUBLE, &gotRatio, 0, &l3);
    SQLBindCol(st, 4, SQL_C_CHAR, gotName, sizeof gotName, &l4);
    SQLBindCol(st, 5, SQL_C_TYPE_TIMESTAMP, &gotBorn, 0, &l5);
    int rows = 0;
    /* Stops on SQL_NO_DATA or on an error; rows then serves both as the expected id and as the
       final count. */
    while ((rc = SQLFetch(st)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        ++rows;
        char want[32];
        snprintf(want, sizeof want, "%d.25", -1000 + rows * 700);
        CHECK(gotId == rows, "id");
        /* Row 3 was inserted with SQL_NULL_DATA, so only its indicator is checked; its buffer
           contents are left as they are. */
        if (rows == 3) CHECK(l2 == SQL_NULL_DATA, "a NULL amount comes back NULL");
        else CHECK(strcmp((char*)gotAmount, want) == 0, "amount as NUMBER(10,2) text");
        /* An exact comparison works here because multiples of 0.5 are exact in binary floating
           point. */
        CHECK(gotRatio == rows * 0.5, "ratio as a double");
        CHECK(gotBorn.year == 1999 + rows && gotBorn.month == 12 && gotBorn.second == 58, "date and time");
        /* Only row 2 has non-ASCII text; reading it as SQL_C_CHAR must give the UTF-8 bytes of the
           two characters written at insert time. */
        if (rows == 2) CHECK(strcmp((char*)gotName, "\xc3\xa9\xe4\xb8\xad") == 0, "wide text as UTF-8");
        unsigned char gotBits[8];
        SQLLEN lb;
        /* The buffer is larger than the value, so the call succeeds untruncated and lb reports the
           four bytes inserted. */
        CHECK(ok(SQLGetData(st, 6, SQL_C_BINARY, gotBits, sizeof gotBits, &lb), st, "bits") && lb == 4 &&
                  memcmp(gotBits, bits, 4) == 0, "RAW through SQLGetData");
        /* The CLOB in pieces of 1000 bytes: each but the last truncated (01004), together the whole value. */
        char buf[1001];
        SQLLEN total = 0, ind = 0;
        int pieces = 0, right = 1;
        /* Each call continues where the previous one stopped. SQL_NO_DATA after the last piece
           ends the loop; any other failure is reported and breaks out. */
        while ((rc = SQLGetData(st, 7, SQL_C_CHAR, buf, sizeof buf, &ind)) != SQL_NO_DATA) {
            if (!SQL_SUCCEEDED(rc)) {
                diag(SQL_HANDLE_STMT, st);
                break;
            }
            char state[6];
            /* On 01004 the buffer is full apart from its terminator, so 1000 characters are new.
               On SQL_SUCCESS, ind is the length of what remains. */
            size_t n = rc == SQL_SUCCESS_WITH_INFO ? sizeof buf - 1 : (size_t)ind;
            if (rc == SQL_SUCCESS_WITH_INFO) right &= strcmp(firstState(st, state), "01004") == 0;
            for (size_t k = 0; k < n; ++k)
                right &= buf[k] == 'a' + (int)((total + (SQLLEN)k) / PIECE) + rows;
            total += (SQLLEN)n;
            ++pieces;
        }
        /* 210000 bytes in 1000-byte pieces: 209 truncated calls plus a final SQL_SUCCESS call
           carrying the last 1000 bytes gives (210000 + 999) / 1000 = 210 pieces. */
        CHECK(total == 3 * PIECE && pieces == (3 * PIECE + 999) / 1000 && right, "the CLOB read in pieces");
    }
    CHECK(rows == 4, "four rows fetched");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Update and delete with row counts; an empty literal after WHERE is a NULL test. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLLEN count = -1;
    /* Ids 2, 3 and 4 satisfy id >= 2, so the count is 3. */
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"UPDATE road SET name = 'changed' WHERE id >= 2", SQL_NTS), st, "update") &&
              SQLRowCount(st, &count) == SQL_SUCCESS && count == 3, "update of three rows counts three");
    /* Only row 3 has a NULL amount, so one row goes. Ids 1, 2 and 4 remain for every section
       below. */
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"DELETE FROM road WHERE amount = ''", SQL_NTS), st, "delete") &&
              SQLRowCount(st, &count) == SQL_SUCCESS && count == 1, "the row with a NULL amount deleted");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* A keyset cursor: positioned reads by ROWID, in any order. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    /* Only SQL_SUCCESS passes; a SQL_SUCCESS_WITH_INFO would mean the driver substituted another
       cursor type. */
    rc = SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    CHECK(rc == SQL_SUCCESS, "keyset cursor accepted");
    CHECK(SQLSetCursorName(st, (SQLCHAR*)"ROADCUR", SQL_NTS) == SQL_SUCCESS, "cursor name");
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"SELECT id, name FROM road WHERE id > 0 ORDER BY id", SQL_NTS), st, "ks"),
          "keyset query runs");
    SQLBindCol(st, 1, SQL_C_SLONG, &gotId, 0, &l1);
    /* With ids 1, 2 and 4 left: absolute 2 is id 2, last is 4, prior is 2, first is 1, next is 2,
       and absolute 4 is past the three rows, so SQL_NO_DATA. */
    const struct { SQLSMALLINT orientation; SQLLEN offset; SQLRETURN rc; SQLINTEGER id; } moves[] = {
        {SQL_FETCH_ABSOLUTE, 2, SQL_SUCCESS, 2}, {SQL_FETCH_LAST, 0, SQL_SUCCESS, 4},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 2},    {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 2},     {SQL_FETCH_ABSOLUTE, 4, SQL_NO_DATA, 0},
    };
    for (size_t m = 0; m < sizeof moves / sizeof moves[0]; ++m) {
        /* Cleared before each move so that a value left over from the previous fetch cannot
           satisfy the check. */
        gotId = 0;
        rc = SQLFetchScroll(st, moves[m].orientation, moves[m].offset);
        /* Diagnostics are printed only when the return code differs from the expected one. */
        if (rc != moves[m].rc) diag(SQL_HANDLE_STMT, st);
        CHECK(rc == moves[m].rc && (rc == SQL_NO_DATA || gotId == moves[m].id), "a keyset move lands on its row");
    }
    /* A positioned update through the keyset cursor's name changes the row it stands on. */
    CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 3) == SQL_SUCCESS && gotId == 4, "on the third row");
    /* A second statement on the same connection. st must stay open and positioned on id 4 until
       the positioned update has run, which is why st is freed only afterwards. */
    SQLHSTMT upd;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &upd);
    count = -1;
    /* The statement names the cursor in lower case while SQLSetCursorName gave upper case; the
       check expects them to match. */
    CHECK(ok(SQLExecDirect(upd, (SQLCHAR*)"UPDATE road SET name = 'positioned' WHERE CURRENT OF roadcur", SQL_NTS),
             upd, "positioned update") && SQLRowCount(upd, &count) == SQL_SUCCESS && count == 1,
          "a positioned update changes one row");
    SQLCHAR gotText[32];
    SQLLEN lt;
    /* Reads id 4 back through the same second statement to confirm the update hit the row the
       cursor stood on. */
    CHECK(ok(SQLExecDirect(upd, (SQLCHAR*)"SELECT name FROM road WHERE id = 4", SQL_NTS), upd, "check") &&
              SQLFetch(upd) == SQL_SUCCESS && SQLGetData(upd, 1, SQL_C_CHAR, gotText, sizeof gotText, &lt) == SQL_SUCCESS &&
              strcmp((char*)gotText, "positioned") == 0, "the cursor's row was the one updated");
    SQLFreeHandle(SQL_HANDLE_STMT, upd);
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* COUNT(*) cannot be a keyset: it runs as a static cursor with 01S02; a static cursor scrolls too. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    /* The return value is not checked here. The fallback to a static cursor is observed through
       the 01S02 warning from execution and through the attribute read back below. */
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    rc = SQLExecDirect(st, (SQLCHAR*)"SELECT COUNT(*) FROM road", SQL_NTS);
    char state[6];
    CHECK(rc == SQL_SUCCESS_WITH_INFO && strcmp(firstState(st, state), "01S02") == 0, "COUNT(*) falls back");
    SQLULEN type = 0;
    SQLGetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, &type, 0, NULL);
    CHECK(type == SQL_CURSOR_STATIC, "the cursor is static");
    SQLINTEGER n = 0;
    SQLBindCol(st, 1, SQL_C_SLONG, &n, 0, &l1);
    /* After the delete, three rows remain. COUNT(*) yields a single row, so absolute position 2
       has no data. */
    CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1) == SQL_SUCCESS && n == 3, "three rows counted");
    CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2) == SQL_NO_DATA, "no second row");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Rows changed or deleted under a keyset cursor: keyset_client, run against both drivers. */

    /* RAW bytes read as text are hexadecimal digits, two a byte. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    char hexText[16];
    SQLLEN hexLen = 0;
    /* The four bytes inserted for id 1 become eight hex digits. A 16-byte buffer holds them plus
       the terminator, so the call returns SQL_SUCCESS rather than a truncation warning. */
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"SELECT bits FROM road WHERE id = 1", SQL_NTS), st, "bits") &&
              SQLFetch(st) == SQL_SUCCESS &&
              SQLGetData(st, 1, SQL_C_CHAR, hexText, sizeof hexText, &hexLen) == SQL_SUCCESS && hexLen == 8 &&
              strcmp(hexText, "007F80FF") == 0, "RAW as hexadecimal text");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
    /* Descending order over ids 1, 2 and 4: last is id 1, absolute 1 is id 4, and absolute 4 lies
       past the three rows. */
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"SELECT id, amount FROM road ORDER BY id DESC", SQL_NTS), st, "static"),
          "static query runs");
    SQLBindCol(st, 1, SQL_C_SLONG, &gotId, 0, &l1);
    CHECK(SQLFetchScroll(st, SQL_FETCH_LAST, 0) == SQL_SUCCESS && gotId == 1, "last row of a static cursor");
    CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1) == SQL_SUCCESS && gotId == 4, "first row of a static cursor");
    CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 4) == SQL_NO_DATA, "beyond the end of a static cursor");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Oracle's own NUMBER and DATE bytes given as binary application data are stored as they are; bytes that
     * spell no number are refused. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    exec(dbc, "CREATE TABLE raw_forms(n NUMBER(10,2), d DATE)");
    unsigned char number[4] = {0xC2, 0x02, 0x18, 0x2E}; /* 123.45 */
    unsigned char date[7] = {0x77, 0xC7, 0x0C, 0x1F, 0x18, 0x3C, 0x3C}; /* 1999-12-31 23:59:59 */
    /* The lengths give the exact byte counts of the two arrays, since binary C data carries no
       terminator. */
    SQLLEN numberLen = 4, dateLen = 7;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_DECIMAL, 10, 2, number, 4, &numberLen);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_TYPE_TIMESTAMP, 19, 0, date, 7, &dateLen);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"INSERT INTO raw_forms VALUES(?, ?)", SQL_NTS), st, "raw forms"),
          "NUMBER and DATE bytes taken");
    /* The bindings still point at number and date, so the re-execution below sends the changed
       byte without rebinding. */
    number[1] = 0xF0; /* not a base-100 digit */
    rc = SQLExecDirect(st, (SQLCHAR*)"INSERT INTO raw_forms VALUES(?, ?)", SQL_NTS);
    /* The refused insert adds no row, so raw_forms keeps exactly the first row for the select
       below. */
    CHECK(rc == SQL_ERROR && strcmp(firstState(st, state), "22018") == 0, "bytes that are no NUMBER are refused");
    /* Drops the two parameter bindings so they do not carry over into the select, which has no
       markers. */
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    char text[40];
    SQLLEN tl;
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"SELECT TO_CHAR(n), TO_CHAR(d, 'YYYY-MM-DD HH24:MI:SS') FROM raw_forms",
                           SQL_NTS), st, "read raw forms") && SQLFetch(st) == SQL_SUCCESS &&
              SQLGetData(st, 1, SQL_C_CHAR, text, sizeof text, &tl) == SQL_SUCCESS && strcmp(text, "123.45") == 0 &&
              SQLGetData(st, 2, SQL_C_CHAR, text, sizeof text, &tl) == SQL_SUCCESS &&
              strcmp(text, "1999-12-31 23:59:59") == 0, "the server reads them as the number and the date");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Every common C type into Oracle's NUMBER and DATE forms, read back as the server's own text. */
    exec(dbc, "CREATE TABLE ctypes(n NUMBER(20,4), d DATE)");
    {
        /* Each value is chosen to convert without rounding. For example, 2.5f and -1234.5625
           (0.5625 is 9/16) are exact in binary and fit NUMBER(20,4)'s four decimals, so the
           server's TO_CHAR text matches exactly. */
        signed char tiny = -12;
        short small = 32000;
        SQLBIGINT big = 9000000000000LL;
        float single = 2.5f;
        double dbl = -1234.5625;
        unsigned char bit = 1;
        SQL_NUMERIC_STRUCT numeric = {10, 4, 1, {0}};
        numeric.val[0] = 0x39, numeric.val[1] = 0x30; /* 12345 with scale 4: 1.2345 */
        SQL_DATE_STRUCT day = {2024, 2, 29};
        SQL_TIMESTAMP_STRUCT stamp = {1999, 12, 31, 23, 59, 59, 0};
        const struct {
            SQLSMALLINT cType, sqlType;
            void* value;
            SQLLEN length;
            const char* column;
            const char* want;
        } cases[] = {
            {SQL_C_STINYINT, SQL_SMALLINT, &tiny, 0, "n", "-12"},
            {SQL_C_SSHORT, SQL_INTEGER, &small, 0, "n", "32000"},
            {SQL_C_SBIGINT, SQL_BIGINT, &big, 0, "n", "9000000000000"},
            {SQL_C_FLOAT, SQL_REAL, &single, 0, "n", "2.5"},
            {SQL_C_DOUBLE, SQL_DECIMAL, &dbl, 0, "n", "-1234.5625"},
            {SQL_C_BIT, SQL_BIT, &bit, 0, "n", "1"},
            {SQL_C_NUMERIC, SQL_NUMERIC, &numeric, 0, "n", "1.2345"},
            {SQL_C_CHAR, SQL_DECIMAL, (void*)"-0.0625", SQL_NTS, "n", "-0.0625"},
            {SQL_C_TYPE_DATE, SQL_TYPE_DATE, &day, 0, "d", "2024-02-29 00:00:00"},
            {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, &stamp, 0, "d", "1999-12-31 23:59:59"},
            {SQL_C_CHAR, SQL_TYPE_TIMESTAMP, (void*)"2001-02-03 04:05:06", SQL_NTS, "d", "2001-02-03 04:05:06"},
        };
        /* Each case uses a fresh statement and one inserted row. The DELETE at the end of the
           iteration keeps the IS NOT NULL select from seeing earlier rows. */
        for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
            SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
            char sql[128], got[64];
            /* Zero for fixed-size C types, where the length is not read; SQL_NTS for the two text
               cases. */
            SQLLEN len = cases[k].length, gotLen = 0;
            /* Four decimal digits for SQL_C_NUMERIC and the SQL_DECIMAL targets, matching the
               column's scale. Other types get 0. */
            SQLSMALLINT digits = cases[k].cType == SQL_C_NUMERIC || cases[k].sqlType == SQL_DECIMAL ? 4 : 0;
            SQLBindParameter(st, 1, SQL_PARAM_INPUT, cases[k].cType, cases[k].sqlType, 20, digits, cases[k].value,
                             64, &len);
            snprintf(sql, sizeof sql, "INSERT INTO ctypes(%s) VALUES(?)", cases[k].column);
            int inserted = ok(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), st, sql);
            /* Clears the INSERT's binding before the SELECT runs on the same statement. */
            SQLFreeStmt(st, SQL_RESET_PARAMS);
            /* The inserted column is read back as server text. NUMBER goes through TO_CHAR, and
               DATE gets a format that shows the time, so the date-only case reads back with
               00:00:00. */
            snprintf(sql, sizeof sql, "SELECT %s FROM ctypes WHERE %s IS NOT NULL",
                     cases[k].column[0] == 'n' ? "TO_CHAR(n)" : "TO_CHAR(d, 'YYYY-MM-DD HH24:MI:SS')",
                     cases[k].column);
            /* The select runs only if the insert succeeded, so a failed insert reports a single
               failed check rather than reading nothing. */
            int read = inserted && ok(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), st, sql) && SQLFetch(st) == SQL_SUCCESS &&
                       SQLGetData(st, 1, SQL_C_CHAR, got, sizeof got, &gotLen) == SQL_SUCCESS;
            if (read && strcmp(got, cases[k].want) != 0) fprintf(stderr, "case %zu: got %s\n", k, got);
            CHECK(read && strcmp(got, cases[k].want) == 0, "a C type stored in Oracle's form");
            SQLFreeHandle(SQL_HANDLE_STMT, st);
            exec(dbc, "DELETE FROM ctypes");
        }
    }

    /* A procedure call: IN values go in, OUT and IN OUT values come back into the application's buffers. */
    {
        /* Doubles p into q and appends '!' to r, so 21 becomes 42 and "hi" becomes "hi!". */
        exec(dbc, "CREATE PROCEDURE road_twice(p IN NUMBER, q OUT NUMBER, r IN OUT VARCHAR2) AS BEGIN "
                  "q := p * 2; r := r || '!'; END;");
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        SQLINTEGER in = 21, out = 0;
        SQLLEN inLen = 0, outLen = 0, textLen = SQL_NTS;
        char text[16] = "hi";
        SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &in, 0, &inLen);
        SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &out, 0, &outLen);
        /* Column size 15 and a 16-byte buffer leave room for the grown text plus its terminator.
           textLen goes in as SQL_NTS and must come back as 3. */
        SQLBindParameter(st, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, text, sizeof text, &textLen);
        CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"{call road_twice(?, ?, ?)}", SQL_NTS), st, "call"), "the call runs");
        CHECK(out == 42 && outLen != SQL_NULL_DATA, "the OUT number comes back");
        CHECK(strcmp(text, "hi!") == 0 && textLen == 3, "the IN OUT text comes back");
        /* Removes the three bindings so they do not carry over into the next call, which has no
           markers. */
        SQLFreeStmt(st, SQL_RESET_PARAMS);

        /* A call that cannot run is an error, never a success. */
        char state[6];
        SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"{call no_such_procedure(1)}", SQL_NTS);
        /* Requires both SQL_ERROR and at least one diagnostic record on the statement. */
        CHECK(rc == SQL_ERROR && firstState(st, state) != NULL, "an unknown procedure is an error");
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }

    /* A keyset row set of three rows: SQLGetData reads the row the cursor stands on, the row set's first after
     * the fetch and then whichever SQLSetPos names. A static cursor does the same. */
    exec(dbc, "CREATE TABLE kset(id NUMBER(9), name VARCHAR2(10))");
    /* Four rows, so a three-row row set leaves one row for the second fetch. */
    exec(dbc, "INSERT INTO kset VALUES(1, 'one')");
    exec(dbc, "INSERT INTO kset VALUES(2, 'two')");
    exec(dbc, "INSERT INTO kset VALUES(3, 'three')");
    exec(dbc, "INSERT INTO kset VALUES(4, 'four')");
    for (int pass = 0; pass < 2; ++pass) {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE,
                       (SQLPOINTER)(pass == 0 ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC), 0);
        /* Three rows per fetch. ids and idLens are arrays of three because column 1 is bound
           column-wise, one element per row in the set. */
        SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0);
        SQLINTEGER ids[3] = {0, 0, 0};
        SQLLEN idLens[3], nameLen = 0;
        /* The name column is left unbound and read only through SQLGetData, which reads the row at
           the current position. */
        char name[16] = "";
        SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, idLens);
        CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"SELECT id, name FROM kset ORDER BY id", SQL_NTS), st, "kset"),
              "a scrollable query of four rows");
        /* The first row set holds ids 1, 2 and 3; ids[1] is not checked. */
        CHECK(SQL_SUCCEEDED(SQLFetchScroll(st, SQL_FETCH_FIRST, 0)) && ids[0] == 1 && ids[2] == 3, "a row set of three");
        CHECK(SQLGetData(st, 2, SQL_C_CHAR, name, sizeof name, &nameLen) == SQL_SUCCESS && strcmp(name, "one") == 0,
              "after the fetch SQLGetData reads the row set's first row");
        /* SQLSetPos numbers rows from 1 within the row set, so 3 is id 3 and 2 is id 2. */
        CHECK(SQLSetPos(st, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE) == SQL_SUCCESS &&
                  SQLGetData(st, 2, SQL_C_CHAR, name, sizeof name, &nameLen) == SQL_SUCCESS &&
                  strcmp(name, "three") == 0,
              "SQLSetPos to the third row: SQLGetData reads it");
        CHECK(SQLSetPos(st, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE) == SQL_SUCCESS &&
                  SQLGetData(st, 2, SQL_C_CHAR, name, sizeof name, &nameLen) == SQL_SUCCESS && strcmp(name, "two") == 0,
              "and back to the second");
        /* Four rows at three per set means the second set starts at id 4 and has only one row.
           After the fetch, SQLGetData reads that row. */
        CHECK(SQL_SUCCEEDED(SQLFetchScroll(st, SQL_FETCH_NEXT, 0)) && ids[0] == 4 &&
                  SQLGetData(st, 2, SQL_C_CHAR, name, sizeof name, &nameLen) == SQL_SUCCESS &&
                  strcmp(name, "four") == 0,
              "the next row set starts at the fourth row");
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }

    /* Functions, packages and result sets on a connection that returns procedure results and sends parameter
     * arrays to blocks whole. */
    {
        SQLHDBC dbc2;
        char cs[512];
        /* Appends the three options to the caller's connection string; snprintf cuts the result at
           511 characters. */
        snprintf(cs, sizeof cs, "%s;ProcedureRetResults=1;ParamArray=1;EnableDescribeParam=1", argv[1]);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc2);
        /* The remaining statements in this block use dbc2, apart from the final refusal check,
           which goes back to dbc without these options. */
        CHECK(SQL_SUCCEEDED(SQLDriverConnect(dbc2, NULL, (SQLCHAR*)cs, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT)),
              "a second connection");
        /* Dept 10 has ann and bob, and dept 20 has cy. All three rows together give the total of 3
           checked below. */
        exec(dbc2, "CREATE TABLE staff(id NUMBER(5), dept NUMBER(3), name VARCHAR2(20), hired DATE)");
        exec(dbc2, "INSERT INTO staff VALUES(1, 10, 'ann', TO_DATE('2020-01-02', 'YYYY-MM-DD'))");
        exec(dbc2, "INSERT INTO staff VALUES(2, 10, 'bob', TO_DATE('2021-03-04', 'YYYY-MM-DD'))");
        exec(dbc2, "INSERT INTO staff VALUES(3, 20, 'cy', TO_DATE('2022-05-06', 'YYYY-MM-DD'))");
        exec(dbc2, "CREATE FUNCTION head_count(p_dept IN NUMBER) RETURN NUMBER AS BEGIN "
                   "RETURN (SELECT count(*) FROM staff WHERE dept = p_dept); END;");
        exec(dbc2, "CREATE PACKAGE pk AS FUNCTION label(p_id NUMBER) RETURN VARCHAR2; END pk;");
        exec(dbc2, "CREATE PACKAGE BODY pk AS FUNCTION label(p_id NUMBER) RETURN VARCHAR2 IS BEGIN "
                   "RETURN (SELECT upper(name) FROM staff WHERE id = p_id); END; "
                   "PROCEDURE of_dept(p_dept NUMBER, p_people OUT SYS_REFCURSOR, p_total OUT NUMBER, "
                   "p_days OUT SYS_REFCURSOR) IS BEGIN "
                   "OPEN p_people FOR SELECT id, name FROM staff WHERE dept = p_dept ORDER BY id; "
                   "p_total := (SELECT count(*) FROM staff); "
                   "OPEN p_days FOR SELECT hired FROM staff WHERE dept = p_dept ORDER BY hired DESC; END; END pk;");
        exec(dbc2, "CREATE PROCEDURE shift(p_day IN OUT DATE, p_bytes IN OUT RAW, p_long OUT VARCHAR2) AS BEGIN "
                   "p_day := p_day + 1; p_bytes := p_bytes || p_bytes; p_long := rpad('x', 5000, 'y'); END;");
        exec(dbc2, "CREATE PROCEDURE plus(p IN NUMBER, q OUT NUMBER) AS BEGIN q := p + 100; END;");

        SQLHSTMT st2;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &st2);
        SQLDOUBLE count = -1;
        SQLINTEGER dept = 10;
        SQLLEN countLen = 0, deptLen = 0;
        /* Bound before the prepare, which ODBC allows. Parameter 1 is the function's return value;
           parameter 2 is its argument. */
        SQLBindParameter(st2, 1, SQL_PARAM_OUTPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &count, 0, &countLen);
        SQLBindParameter(st2, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &dept, 0, &deptLen);
        CHECK(ok(SQLPrepare(st2, (SQLCHAR*)"{? = call head_count(?)}", SQL_NTS), st2, "prepare function"),
              "a function call is prepared");
        SQLSMALLINT type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        /* Both parameters are NUMBER in the declarations and are expected to be described as
           SQL_DOUBLE; the argument must also be reported as nullable. */
        CHECK(SQLDescribeParam(st2, 1, &type, &size, &digits, &nullable) == SQL_SUCCESS && type == SQL_DOUBLE,
              "the result is described as the function declares it");
        CHECK(SQLDescribeParam(st2, 2, &type, &size, &digits, &nullable) == SQL_SUCCESS && type == SQL_DOUBLE &&
                  nullable == SQL_NULLABLE,
              "and its argument");
        /* Dept 10 has two staff rows, so the result is 2. */
        CHECK(ok(SQLExecute(st2), st2, "function") && count == 2 && countLen != SQL_NULL_DATA,
              "the function's result comes back");
        /* Bound by address, so the second SQLExecute reads 20 without rebinding and dept 20's
           single row gives 1. */
        dept = 20;
        CHECK(ok(SQLExecute(st2), st2, "function again") && count == 1, "and again with another argument");
        SQLFreeStmt(st2, SQL_RESET_PARAMS);

        char label[16] = "";
        SQLLEN labelLen = 0;
        SQLINTEGER id = 3;
        SQLBindParameter(st2, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, label, sizeof label, &labelLen);
        /* deptLen is reused as the indicator for id; it holds 0, meaning not NULL. */
        SQLBindParameter(st2, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, &deptLen);
        /* Staff id 3 is 'cy', so the function returns "CY" with length 2. */
        CHECK(ok(SQLExecDirect(st2, (SQLCHAR*)"{? = call pk.label(?)}", SQL_NTS), st2, "package function") &&
                  strcmp(label, "CY") == 0 && labelLen == 2,
              "a package's function");

        /* A result asked of a procedure: the procedure runs once and the result is NULL. */
        SQLFreeStmt(st2, SQL_RESET_PARAMS);
        /* result starts at 7, but the check looks only at its indicator, which must come back
           NULL. q must be 5 + 100. */
        SQLINTEGER result = 7, p = 5, q = 0;
        SQLLEN resultLen = 0, pLen = 0, qLen = 0;
        SQLBindParameter(st2, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &result, 0, &resultLen);
        SQLBindParameter(st2, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &p, 0, &pLen);
        SQLBindParameter(st2, 3, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &q, 0, &qLen);
        CHECK(ok(SQLExecDirect(st2, (SQLCHAR*)"{? = call plus(?, ?)}", SQL_NTS), st2, "procedure as function") &&
                  resultLen == SQL_NULL_DATA && q == 105,
              "a procedure called for a result runs, and the result is NULL");

        /* IN OUT dates and bytes come back; an OUT text longer than 4000 bytes is whole. */
        SQLFreeStmt(st2, SQL_RESET_PARAMS);
        /* 2024 is a leap year, so adding one day to 28 February gives 29 February at the same
           10:30. */
        SQL_TIMESTAMP_STRUCT day = {2024, 2, 28, 10, 30, 0, 0};
        unsigned char bytes[16] = {0xde, 0xad};
        /* 6000 bytes hold the 5000 characters from rpad plus the terminator. */
        static char longText[6000];
        /* bytesLen sends two bytes in; the procedure concatenates them with themselves, so it must
           come back as 4 inside the 16-byte buffer. */
        SQLLEN dayLen = 0, bytesLen = 2, longLen = 0;
        SQLBindParameter(st2, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &day, 0,
                         &dayLen);
        SQLBindParameter(st2, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_BINARY, SQL_VARBINARY, 16, 0, bytes, sizeof bytes,
                         &bytesLen);
        SQLBindParameter(st2, 3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 5000, 0, longText, sizeof longText,
                         &longLen);
        rc = SQLExecDirect(st2, (SQLCHAR*)"{call shift(?, ?, ?)}", SQL_NTS);
        CHECK(ok(rc, st2, "shift") && day.year == 2024 && day.month == 2 && day.day == 29 && day.hour == 10 &&
                  day.minute == 30,
              "an IN OUT date comes back");
        CHECK(bytesLen == 4 && memcmp(bytes, "\xde\xad\xde\xad", 4) == 0, "IN OUT bytes come back");
        CHECK(longLen == 5000 && strlen(longText) == 5000 && longText[4999] == 'y', "a long OUT text is not cut");

        /* A parameter array over a call: every row gets its own OUT value, sent whole (ParamArray) and row by
         * row (a second statement without the option's effect: an array of one). The last row is ignored: the
         * rows before it still run, and it keeps its buffers. */
        SQLFreeStmt(st2, SQL_RESET_PARAMS);
        SQLINTEGER ins[4] = {1, 2, 3, 4}, outs[4] = {0, 0, 0, 0};
        SQLLEN insLen[4] = {0, 0, 0, 0}, outsLen[4] = {0, 0, 0, 0};
        /* Pre-filled with 99 so that untouched entries cannot pass as real status values. */
        SQLUSMALLINT paramStatus[4] = {99, 99, 99, 99};
        SQLUSMALLINT paramOperation[4] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE};
        SQLULEN processed = 0;
        /* These attributes point at the arrays above and set the set size to 4, so each bound
           buffer below is read as four elements. */
        SQLSetStmtAttr(st2, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0);
        SQLSetStmtAttr(st2, SQL_ATTR_PARAM_STATUS_PTR, paramStatus, 0);
        SQLSetStmtAttr(st2, SQL_ATTR_PARAM_OPERATION_PTR, paramOperation, 0);
        SQLSetStmtAttr(st2, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        SQLBindParameter(st2, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ins, 0, insLen);
        SQLBindParameter(st2, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, outs, 0, outsLen);
        /* Three rows are processed because the fourth is SQL_PARAM_IGNORE. Each of these rows runs
           plus, giving 1 + 100 to 3 + 100. */
        CHECK(ok(SQLExecDirect(st2, (SQLCHAR*)"{call plus(?, ?)}", SQL_NTS), st2, "array call") && processed == 3 &&
                  paramStatus[0] == SQL_PARAM_SUCCESS && paramStatus[1] == SQL_PARAM_SUCCESS &&
                  paramStatus[2] == SQL_PARAM_SUCCESS && paramStatus[3] == SQL_PARAM_UNUSED,
              "a parameter array over a call runs every row but the ignored one");
        CHECK(outs[0] == 101 && outs[1] == 102 && outs[2] == 103 && outs[3] == 0,
              "and every row run gets its OUT value back");
        /* Returns the set size to 1 and clears the pointers into these local arrays, so later
           executions on st2 with single-value bindings do not read four rows or write status into
           these arrays. */
        SQLSetStmtAttr(st2, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
        SQLSetStmtAttr(st2, SQL_ATTR_PARAM_STATUS_PTR, NULL, 0);
        SQLSetStmtAttr(st2, SQL_ATTR_PARAM_OPERATION_PTR, NULL, 0);
        SQLSetStmtAttr(st2, SQL_ATTR_PARAMS_PROCESSED_PTR, NULL, 0);
        SQLFreeStmt(st2, SQL_RESET_PARAMS);

        /* Cursor arguments become result sets, in argument order, read through SQLMoreResults. */
        SQLINTEGER total = 0;
        SQLLEN totalLen = 0;
        /* Two markers bind p_dept and p_total. The cursor arguments have no markers and arrive as
           result sets. */
        dept = 10;
        SQLBindParameter(st2, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &dept, 0, &deptLen);
        SQLBindParameter(st2, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &total, 0, &totalLen);
        CHECK(ok(SQLExecDirect(st2, (SQLCHAR*)"{call pk.of_dept(?, ?)}", SQL_NTS), st2, "result sets"),
              "a call with two cursor arguments runs");
        CHECK(total == 3, "its OUT number comes back beside the cursors");
        /* Collects each name followed by a comma. For dept 10 in id order that gives "ann,bob,",
           which fits in 64 bytes. */
        SQLSMALLINT columns = 0;
        char names[64] = "";
        SQLNumResultCols(st2, &columns);
        CHECK(columns == 2, "the first result set has the people's two columns");
        while (SQLFetch(st2) == SQL_SUCCESS) {
            char nm[16];
            SQLLEN nl;
            SQLGetData(st2, 2, SQL_C_CHAR, nm, sizeof nm, &nl);
            strcat(names, nm);
            strcat(names, ",");
        }
        CHECK(strcmp(names, "ann,bob,") == 0, "the first cursor's rows");
        CHECK(SQLMoreResults(st2) == SQL_SUCCESS, "a second result set");
        SQLNumResultCols(st2, &columns);
        SQL_TIMESTAMP_STRUCT hired;
        SQLLEN hiredLen;
        /* The second cursor sorts dept 10's hire dates descending, so its first row is bob's date
           from 2021. */
        CHECK(columns == 1 && SQLFetch(st2) == SQL_SUCCESS &&
                  SQLGetData(st2, 1, SQL_C_TYPE_TIMESTAMP, &hired, sizeof hired, &hiredLen) == SQL_SUCCESS &&
                  hired.year == 2021,
              "the second cursor's rows, in its own order");
        /* SQL_NO_DATA from SQLMoreResults closes the last result, which is what allows the next
           SQLExecDirect on st2. */
        CHECK(SQLMoreResults(st2) == SQL_NO_DATA, "and no third");
        /* Run again on the same statement: the cursors are opened anew. */
        CHECK(ok(SQLExecDirect(st2, (SQLCHAR*)"{call pk.of_dept(?, ?)}", SQL_NTS), st2, "result sets again") &&
                  SQLFetch(st2) == SQL_SUCCESS,
              "the call runs again");
        SQLFreeHandle(SQL_HANDLE_STMT, st2);

        /* Without ProcedureRetResults a call that returns result sets is refused before it runs. */
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &dept, 0, &deptLen);
        SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &total, 0, &totalLen);
        rc = SQLExecDirect(st, (SQLCHAR*)"{call pk.of_dept(?, ?)}", SQL_NTS);
        SQLCHAR msg[256] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT msgLen = 0;
        /* Writes the SQLSTATE into the six-byte state buffer declared for the COUNT(*) check. Only
           the message text is examined. */
        SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, (SQLCHAR*)state, &native, msg, sizeof msg, &msgLen);
        CHECK(rc == SQL_ERROR && strstr((char*)msg, "Procedure Returns Results") != NULL,
              "result sets without ProcedureRetResults are refused with message 1207");
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        SQLDisconnect(dbc2);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc2);
    }

    /* Only road is dropped here; the other tables created above are left in place. */
    exec(dbc, "DROP TABLE road");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    /* The exit status comes from summary(). */
    return summary();
}

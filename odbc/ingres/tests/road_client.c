/* One ODBC request through unixODBC to an OpenIngres driver, as a C application walks it: create a table,
 * insert with parameters of the common types (NULLs, wide text, a timestamp, bytes, a long value sent in pieces
 * with SQLPutData), select the rows back with bound columns and SQLGetData (a long value in pieces, and a long
 * column bound to a short buffer), update and delete with row counts, a rolled-back transaction, and a database
 * procedure called as a function with by-reference parameters.
 *
 * Usage: road_client "<connection string>". Prints one line per failed check and ends with
 * "N passed, N failed"; exits 1 when anything failed. */
#include <string.h>

#include "odbc_check.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: road_client <connection string>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    SQLHDBC dbc = connectTo(env, argv[1]);
    SQLHSTMT st;
    SQLRETURN rc;
    exec(dbc, "create table road (id integer not null primary key, amount decimal(10,2), ratio float, "
              "name varchar(40), born date, bits byte varying(16), notes long varchar)");

    /* Inserts with parameters: the long text goes in three pieces through SQLPutData. */
    enum { PIECE = 7000 };
    static char piece[PIECE];
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"insert into road values (?, ?, ?, ?, ?, ?, ?)", SQL_NTS), st, "prepare"),
          "prepare insert");
    SQLINTEGER id;
    SQLCHAR amount[20];
    double ratio;
    SQLWCHAR name[20];
    SQL_TIMESTAMP_STRUCT born;
    unsigned char bits[4] = {0x00, 0x7f, 0x80, 0xff};
    SQLLEN idInd = 0, amountInd = SQL_NTS, ratioInd = 0, nameInd = SQL_NTS, bornInd = 0, bitsInd = 4, notesInd;
    char notesToken[] = "notes";
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, amount, sizeof amount, &amountInd);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &ratio, 0, &ratioInd);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, name, sizeof name, &nameInd);
    SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &born, 0, &bornInd);
    SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 16, 0, bits, sizeof bits, &bitsInd);
    SQLBindParameter(st, 7, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 3 * PIECE, 0, notesToken, 0, &notesInd);
    for (int row = 1; row <= 4; ++row) {
        id = row;
        snprintf((char*)amount, sizeof amount, "%d.25", -1000 + row * 700);
        ratio = row * 0.5;
        const char* ascii = row == 2 ? "" : "plain";
        int k = 0;
        for (; ascii[k]; ++k) name[k] = (SQLWCHAR)ascii[k];
        if (row == 2) name[k++] = 0x00e9, name[k++] = 0x4e2d; /* e acute and a CJK character */
        name[k] = 0;
        born = (SQL_TIMESTAMP_STRUCT){1999 + row, 12, 31, 23, 59, 58, 0};
        amountInd = row == 3 ? SQL_NULL_DATA : SQL_NTS;
        notesInd = SQL_LEN_DATA_AT_EXEC(3 * PIECE);
        executeInPieces(st, notesToken, piece, PIECE, 'a' + row);
        SQLLEN count = -1;
        SQLRowCount(st, &count);
        CHECK(count == 1, "one row inserted");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Bound columns and SQLGetData. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select id, amount, ratio, name, born, bits, notes from road order by id",
                           SQL_NTS), st, "select"), "select runs");
    SQLINTEGER gotId;
    SQLCHAR gotAmount[32], gotName[64];
    double gotRatio;
    SQL_TIMESTAMP_STRUCT gotBorn;
    SQLLEN l1, l2, l3, l4, l5;
    SQLBindCol(st, 1, SQL_C_SLONG, &gotId, 0, &l1);
    SQLBindCol(st, 2, SQL_C_CHAR, gotAmount, sizeof gotAmount, &l2);
    SQLBindCol(st, 3, SQL_C_DOUBLE, &gotRatio, 0, &l3);
    SQLBindCol(st, 4, SQL_C_CHAR, gotName, sizeof gotName, &l4);
    SQLBindCol(st, 5, SQL_C_TYPE_TIMESTAMP, &gotBorn, 0, &l5);
    int rows = 0;
    while ((rc = SQLFetch(st)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        ++rows;
        char want[32];
        snprintf(want, sizeof want, "%d.25", -1000 + rows * 700);
        CHECK(gotId == rows, "id");
        if (rows == 3) CHECK(l2 == SQL_NULL_DATA, "a NULL amount comes back NULL");
        else CHECK(strcmp((char*)gotAmount, want) == 0, "amount as DECIMAL(10,2) text");
        CHECK(gotRatio == rows * 0.5, "ratio as a double");
        CHECK(gotBorn.year == 1999 + rows && gotBorn.month == 12 && gotBorn.day == 31 && gotBorn.hour == 23 &&
                  gotBorn.second == 58, "date and time");
        if (rows == 2) CHECK(strcmp((char*)gotName, "\xc3\xa9\xe4\xb8\xad") == 0, "wide text as UTF-8");
        unsigned char gotBits[8];
        SQLLEN lb;
        CHECK(ok(SQLGetData(st, 6, SQL_C_BINARY, gotBits, sizeof gotBits, &lb), st, "bits") && lb == 4 &&
                  memcmp(gotBits, bits, 4) == 0, "BYTE VARYING through SQLGetData");
        /* The long value in pieces of 1000 bytes: together the whole value. */
        char buf[1001];
        SQLLEN total = 0, ind = 0;
        int right = 1;
        while ((rc = SQLGetData(st, 7, SQL_C_CHAR, buf, sizeof buf, &ind)) != SQL_NO_DATA) {
            if (!SQL_SUCCEEDED(rc)) {
                diag(SQL_HANDLE_STMT, st);
                break;
            }
            size_t n = rc == SQL_SUCCESS_WITH_INFO ? sizeof buf - 1 : (size_t)ind;
            for (size_t k = 0; k < n; ++k) right &= buf[k] == 'a' + (int)((total + (SQLLEN)k) / PIECE) + rows;
            total += (SQLLEN)n;
        }
        CHECK(total == 3 * PIECE && right, "the long value read in pieces");
    }
    CHECK(rows == 4, "four rows fetched");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* A long column bound to a 100-byte buffer: the row reads at most 101 bytes of it, and says it is cut. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    char shortNotes[100];
    SQLLEN shortInd = 0;
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select notes from road where id = 1", SQL_NTS), st, "select notes"),
          "select of a long column");
    SQLBindCol(st, 1, SQL_C_CHAR, shortNotes, sizeof shortNotes, &shortInd);
    rc = SQLFetch(st);
    CHECK(rc == SQL_SUCCESS_WITH_INFO && strlen(shortNotes) == 99 && shortNotes[0] == 'b',
          "a bound long column is cut to its buffer");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Update and delete with row counts. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLLEN count = -1;
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"update road set name = 'changed' where id >= 2", SQL_NTS), st, "update") &&
              SQLRowCount(st, &count) == SQL_SUCCESS && count == 3, "update of three rows counts three");
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"delete from road where amount is null", SQL_NTS), st, "delete") &&
              SQLRowCount(st, &count) == SQL_SUCCESS && count == 1, "the row with a NULL amount deleted");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* A transaction rolled back leaves the rows as they were. */
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
    exec(dbc, "delete from road");
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLINTEGER left = 0;
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select count(*) from road", SQL_NTS), st, "count") &&
              SQLFetch(st) == SQL_SUCCESS && SQLGetData(st, 1, SQL_C_SLONG, &left, 0, NULL) == SQL_SUCCESS && left == 3,
          "the rolled-back delete left three rows");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);

    /* A database procedure called as a function: its return value and a by-reference parameter come back. */
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    exec(dbc, "create procedure triple (v = integer, w = varchar(10)) as begin message 'tripling'; "
              "v = :v * 3; w = 'done'; return :v + 1; end");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLINTEGER ret = 0, v = 5;
    char w[11] = "start";
    SQLLEN retInd = 0, vInd = 0, wInd = SQL_NTS;
    SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ret, 0, &retInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &vInd);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, w, sizeof w, &wInd);
    rc = SQLExecDirect(st, (SQLCHAR*)"{? = call triple(?, ?)}", SQL_NTS);
    CHECK(rc == SQL_SUCCESS_WITH_INFO, "the procedure's message is a warning");
    CHECK(ret == 16 && v == 15 && strcmp(w, "done") == 0 && wInd == 4,
          "the return value and the by-reference parameters come back");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

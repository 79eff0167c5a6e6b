/* The road of one ODBC request through unixODBC to the PROGRESS driver, as a C application walks it: create a
 * table, insert with bound parameters of the common types (NULLs, a long value sent in pieces with SQLPutData),
 * select the rows back with bound columns and SQLGetData (the long value read in pieces), scroll a static cursor
 * by row number, and update and delete with row counts.
 *
 * Usage: road_client "<connection string>". Prints one line per failed check and ends with
 * "N passed, N failed"; exits 1 when anything failed. */
#include <string.h>

#include "odbc_check.h"

enum { PIECE = 6000, LONG_LEN = 3 * PIECE };

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: road_client <connection string>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    SQLHDBC dbc = connectTo(env, argv[1]);
    SQLHSTMT st;
    exec(dbc, "create table road (id integer, amount decimal(10,2), name character(40), born date, ok logical, "
              "notes character(20000))");

    /* Inserts with bound parameters: the long text goes in three pieces through SQLPutData. */
    static char piece[PIECE];
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"insert into road values (?, ?, ?, ?, ?, ?)", SQL_NTS), st, "prepare"),
          "prepare insert");
    SQLINTEGER id;
    SQLCHAR amount[20], name[41];
    SQL_DATE_STRUCT born;
    unsigned char flag;
    SQLLEN idInd = 0, amountInd = SQL_NTS, nameInd = SQL_NTS, bornInd = 0, flagInd = 0, notesInd;
    char notesToken[] = "notes";
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, amount, sizeof amount, &amountInd);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name, sizeof name, &nameInd);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &born, 0, &bornInd);
    SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &flag, 0, &flagInd);
    SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, LONG_LEN, 0, notesToken, 0, &notesInd);
    for (int row = 1; row <= 4; ++row) {
        id = row;
        snprintf((char*)amount, sizeof amount, "%d.25", row * 100);
        snprintf((char*)name, sizeof name, "name %d", row);
        born = (SQL_DATE_STRUCT){1997 + row, 12, 31};
        flag = (unsigned char)(row % 2);
        amountInd = row == 3 ? SQL_NULL_DATA : SQL_NTS;
        nameInd = row == 4 ? SQL_NULL_DATA : SQL_NTS;
        notesInd = SQL_LEN_DATA_AT_EXEC(LONG_LEN);
        executeInPieces(st, notesToken, piece, PIECE, 'a' + row);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);

    /* Bound columns, and the long column read in pieces with SQLGetData. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select id, amount, name, born, ok, notes from road order by id", SQL_NTS),
             st, "select"),
          "select");
    SQLINTEGER gotId = 0;
    SQLCHAR gotAmount[20], gotName[41];
    SQL_DATE_STRUCT gotBorn;
    unsigned char gotFlag;
    SQLLEN gotIdInd, gotAmountInd, gotNameInd, gotBornInd, gotFlagInd;
    SQLBindCol(st, 1, SQL_C_SLONG, &gotId, 0, &gotIdInd);
    SQLBindCol(st, 2, SQL_C_CHAR, gotAmount, sizeof gotAmount, &gotAmountInd);
    SQLBindCol(st, 3, SQL_C_CHAR, gotName, sizeof gotName, &gotNameInd);
    SQLBindCol(st, 4, SQL_C_TYPE_DATE, &gotBorn, 0, &gotBornInd);
    SQLBindCol(st, 5, SQL_C_BIT, &gotFlag, 0, &gotFlagInd);
    int rows = 0;
    while (SQLFetch(st) == SQL_SUCCESS) {
        ++rows;
        char want[20];
        snprintf(want, sizeof want, "%d.25", gotId * 100);
        CHECK(gotId == rows, "rows come in order");
        CHECK(gotId == 3 ? gotAmountInd == SQL_NULL_DATA : strcmp((char*)gotAmount, want) == 0, "amount");
        CHECK(gotId == 4 ? gotNameInd == SQL_NULL_DATA : gotNameInd == 6, "name and its length");
        CHECK(gotBorn.year == 1997 + gotId && gotBorn.month == 12 && gotBorn.day == 31, "date");
        CHECK(gotFlag == gotId % 2, "logical");
        /* the long value in pieces of 5000 bytes (4999 characters and a terminator) */
        char buf[5000];
        SQLLEN ind = 0, total = 0;
        int pieces = 0, same = 1;
        SQLRETURN rc;
        while ((rc = SQLGetData(st, 6, SQL_C_CHAR, buf, sizeof buf, &ind)) == SQL_SUCCESS_WITH_INFO ||
               rc == SQL_SUCCESS) {
            size_t n = rc == SQL_SUCCESS ? (size_t)ind : sizeof buf - 1;
            for (size_t k = 0; k < n; ++k) {
                int p = (int)((total + (SQLLEN)k) / PIECE);
                if (buf[k] != 'a' + p + gotId) same = 0;
            }
            total += (SQLLEN)n;
            ++pieces;
            if (rc == SQL_SUCCESS) break;
        }
        CHECK(total == LONG_LEN && pieces == 4 && same, "the long value comes back whole in four pieces");
    }
    CHECK(rows == 4, "four rows");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* A static cursor read by row number. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select id from road order by id", SQL_NTS), st, "scroll select"), "scroll");
    SQLBindCol(st, 1, SQL_C_SLONG, &gotId, 0, &gotIdInd);
    CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 3) == SQL_SUCCESS && gotId == 3, "row 3 by number");
    CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 1) == SQL_SUCCESS && gotId == 1, "back to row 1");
    CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 9) == SQL_NO_DATA, "no row 9");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Row counts: none touched is 0; some touched is an unknown count. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLLEN count = 99;
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"update road set ok = true where id > 100", SQL_NTS);
    CHECK(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA, "an update of no row runs");
    SQLRowCount(st, &count);
    CHECK(count == 0, "and counts 0");
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"delete from road where id > 2", SQL_NTS), st, "delete"), "delete");
    SQLRowCount(st, &count);
    CHECK(count == -1, "a delete of rows counts as unknown, never as a wrong number");
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select count(*) from road", SQL_NTS), st, "count"), "count");
    SQLINTEGER left = 0;
    CHECK(SQLFetch(st) == SQL_SUCCESS && SQLGetData(st, 1, SQL_C_SLONG, &left, 0, NULL) == SQL_SUCCESS && left == 2,
          "two rows left");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    exec(dbc, "drop table road");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

/* Parameter arrays through unixODBC to either Oracle driver, as a C application sends them: an INSERT of eight
 * sets with a NULL in every position, exact decimals (one rounded to its column's scale), a set the server
 * refuses and a set whose value cannot be converted in the middle, and a set the application marks
 * SQL_PARAM_IGNORE; each set's status, the count processed, the rows changed and the diagnostics of both
 * failures; every row read back exactly and the failed and ignored sets absent; the ROWID of the last row
 * inserted; then an UPDATE array whose sets change 2, 0 and 1 rows, and an array every set of which fails.
 *
 * Usage: array_client "<connection string>". Prints one line per failed check and ends with
 * "N passed, N failed"; exits 1 when anything failed. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "odbc_check.h"

enum { SETS = 8 };

/* What each set binds, and what its row must read back as (amount after rounding). */
static const struct {
    int idNull;
    SQLINTEGER id;
    const char* amount; /* NULL for a NULL */
    const char* amountBack;
    int ratioNull;
    double ratio;
    const char* name; /* NULL for a NULL */
    int bornNull;
    SQL_TIMESTAMP_STRUCT born;
    const char* code;
} kSets[SETS] = {
    {1, 0, "1.5", "1.5", 0, 0.1, "id is null", 0, {2001, 1, 2, 3, 4, 5, 0}, "A"},
    {0, 2, NULL, NULL, 0, 0.3, "amount is null", 0, {1999, 12, 31, 23, 59, 59, 0}, "B"},
    {0, 3, "9999999999.99", "9999999999.99", 1, 0, "ratio is null", 0, {2024, 2, 29, 0, 0, 0, 0}, "C"},
    {0, 4, "-0.01", "-.01", 0, -2.5e-7, "refused: its code is taken", 0, {2000, 1, 1, 0, 0, 0, 0}, "A"},
    {0, 5, "1.005", "1.01", 0, 123456789.125, NULL, 0, {1970, 1, 1, 12, 0, 0, 0}, "E"},
    {0, 6, "oops", NULL, 0, 6, "cannot be converted", 0, {2000, 1, 1, 0, 0, 0, 0}, "F"},
    {0, 7, "12345.6", "12345.6", 0, 7, "ignored", 0, {2000, 1, 1, 0, 0, 0, 0}, "G"},
    {0, 8, "0", "0", 0, 1e100, "a name of thirty characters!!!", 1, {0, 0, 0, 0, 0, 0, 0}, "H"},
};
static const int kStored[] = {0, 1, 2, 4, 7}; /* the sets whose rows are stored, in id order (NULL first) */

static void readBack(SQLHDBC dbc) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"SELECT id, amount, ratio, name, born, code FROM arr ORDER BY id NULLS FIRST",
                           SQL_NTS),
             st, "select"),
          "select the rows back");
    size_t k = 0;
    for (; SQL_SUCCEEDED(SQLFetch(st)); ++k) {
        if (k >= sizeof kStored / sizeof kStored[0]) break;
        int s = kStored[k];
        SQLINTEGER id = -1;
        char amount[40] = "", name[40] = "", code[8] = "";
        double ratio = 0;
        SQL_TIMESTAMP_STRUCT born;
        SQLLEN idInd, amountInd, ratioInd, nameInd, bornInd, codeInd;
        SQLGetData(st, 1, SQL_C_SLONG, &id, 0, &idInd);
        SQLGetData(st, 2, SQL_C_CHAR, amount, sizeof amount, &amountInd);
        SQLGetData(st, 3, SQL_C_DOUBLE, &ratio, 0, &ratioInd);
        SQLGetData(st, 4, SQL_C_CHAR, name, sizeof name, &nameInd);
        SQLGetData(st, 5, SQL_C_TYPE_TIMESTAMP, &born, 0, &bornInd);
        SQLGetData(st, 6, SQL_C_CHAR, code, sizeof code, &codeInd);
        char what[80];
        snprintf(what, sizeof what, "row of set %d", s + 1);
        CHECK(kSets[s].idNull ? idInd == SQL_NULL_DATA : (idInd == 4 && id == kSets[s].id), what);
        CHECK(kSets[s].amountBack ? (amountInd >= 0 && strcmp(amount, kSets[s].amountBack) == 0)
                                  : amountInd == SQL_NULL_DATA,
              what);
        CHECK(kSets[s].ratioNull ? ratioInd == SQL_NULL_DATA : (ratioInd >= 0 && ratio == kSets[s].ratio), what);
        CHECK(kSets[s].name ? (nameInd >= 0 && strcmp(name, kSets[s].name) == 0) : nameInd == SQL_NULL_DATA, what);
        CHECK(kSets[s].bornNull ? bornInd == SQL_NULL_DATA
                                : (bornInd >= 0 && born.year == kSets[s].born.year &&
                                   born.month == kSets[s].born.month && born.day == kSets[s].born.day &&
                                   born.hour == kSets[s].born.hour && born.minute == kSets[s].born.minute &&
                                   born.second == kSets[s].born.second),
              what);
        CHECK(codeInd >= 0 && strcmp(code, kSets[s].code) == 0, what);
    }
    CHECK(k == sizeof kStored / sizeof kStored[0], "the stored sets and no others");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: array_client <connection string>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    SQLHDBC dbc = connectTo(env, argv[1]);
    exec(dbc, "CREATE TABLE arr(id NUMBER(9), amount NUMBER(12,2), ratio NUMBER, name VARCHAR2(30), born DATE,"
              " code VARCHAR2(4) UNIQUE)");

    /* Column-wise arrays of every set's values and indicators. */
    SQLINTEGER ids[SETS];
    char amounts[SETS][20], names[SETS][31], codes[SETS][5];
    double ratios[SETS];
    SQL_TIMESTAMP_STRUCT borns[SETS];
    SQLLEN idInd[SETS], amountInd[SETS], ratioInd[SETS], nameInd[SETS], bornInd[SETS], codeInd[SETS];
    SQLUSMALLINT operations[SETS], status[SETS];
    for (int s = 0; s < SETS; ++s) {
        ids[s] = kSets[s].id;
        idInd[s] = kSets[s].idNull ? SQL_NULL_DATA : 0;
        snprintf(amounts[s], sizeof amounts[s], "%s", kSets[s].amount ? kSets[s].amount : "");
        amountInd[s] = kSets[s].amount ? SQL_NTS : SQL_NULL_DATA;
        ratios[s] = kSets[s].ratio;
        ratioInd[s] = kSets[s].ratioNull ? SQL_NULL_DATA : 0;
        snprintf(names[s], sizeof names[s], "%s", kSets[s].name ? kSets[s].name : "");
        nameInd[s] = kSets[s].name ? (SQLLEN)strlen(kSets[s].name) : SQL_NULL_DATA;
        borns[s] = kSets[s].born;
        bornInd[s] = kSets[s].bornNull ? SQL_NULL_DATA : 0;
        snprintf(codes[s], sizeof codes[s], "%s", kSets[s].code);
        codeInd[s] = SQL_NTS;
        operations[s] = s == 6 ? SQL_PARAM_IGNORE : SQL_PARAM_PROCEED;
        status[s] = 9999;
    }
    SQLULEN processed = 0;
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)SETS, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"INSERT INTO arr VALUES(?, ?, ?, ?, ?, ?)", SQL_NTS), st, "prepare"),
          "prepare the insert");
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 13, 3, amounts, sizeof amounts[0], amountInd);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, ratios, 0, ratioInd);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, names, sizeof names[0], nameInd);
    SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, borns, 0, bornInd);
    SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, codes, sizeof codes[0], codeInd);
    SQLRETURN rc = SQLExecute(st);
    CHECK(rc == SQL_SUCCESS_WITH_INFO, "an array with failing sets succeeds with information");
    CHECK(processed == SETS, "every set is processed");
    static const SQLUSMALLINT want[SETS] = {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_ERROR,
                                            SQL_PARAM_SUCCESS, SQL_PARAM_ERROR,   SQL_PARAM_UNUSED,  SQL_PARAM_SUCCESS};
    for (int s = 0; s < SETS; ++s) {
        char what[40];
        snprintf(what, sizeof what, "the status of set %d", s + 1);
        CHECK(status[s] == want[s], what);
    }
    /* Both failures are posted: the refused set's constraint and the conversion. */
    int constraint = 0, conversion = 0;
    SQLCHAR state[6], msg[512];
    SQLINTEGER native;
    SQLSMALLINT len;
    for (SQLSMALLINT i = 1; SQLGetDiagRec(SQL_HANDLE_STMT, st, i, state, &native, msg, sizeof msg, &len) == SQL_SUCCESS;
         ++i) {
        if (strcmp((char*)state, "23000") == 0) ++constraint;
        if (strcmp((char*)state, "22018") == 0) ++conversion;
    }
    CHECK(constraint == 1 && conversion == 1, "one diagnostic for each failing set");
    SQLLEN count = -1;
    SQLRowCount(st, &count);
    CHECK(count == 5, "the rows of the five sets that ran");
    /* The ROWID option names the last row the array inserted. */
    char rowid[32] = "";
    SQLINTEGER rowidLen = 0;
    CHECK(SQLGetStmtAttr(st, 1048, rowid, sizeof rowid, &rowidLen) == SQL_SUCCESS && rowidLen == 18,
          "a ROWID after the array");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Auto-commit: another connection sees the rows. */
    SQLHDBC other = connectTo(env, argv[1]);
    readBack(other);
    /* The Oracle 7 driver gives the ROWID in that version's own form, which ROWIDTOCHAR does not write. */
    char driverName[64] = "";
    SQLGetInfo(dbc, SQL_DRIVER_NAME, driverName, sizeof driverName, NULL);
    if (strstr(driverName, "drvbasalt") == NULL) {
        SQLAllocHandle(SQL_HANDLE_STMT, other, &st);
        char lastRowid[32] = "";
        SQLLEN lastLen = 0;
        CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"SELECT ROWIDTOCHAR(ROWID) FROM arr WHERE id = 8", SQL_NTS), st, "rowid") &&
                  SQL_SUCCEEDED(SQLFetch(st)) &&
                  SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, lastRowid, sizeof lastRowid, &lastLen)) &&
                  strcmp(lastRowid, rowid) == 0,
              "the ROWID option is that of the last row inserted");
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }

    /* An UPDATE array: its sets change 2, 0 and 1 rows; the count is their sum. */
    exec(dbc, "INSERT INTO arr(id, code) VALUES(2, 'Z')");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLINTEGER keys[3] = {2, 99, 3};
    char newNames[3][8] = {"two", "none", "three"};
    SQLLEN keyInd[3] = {0, 0, 0}, newInd[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT updStatus[3];
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, updStatus, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, newNames, sizeof newNames[0], newInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, keyInd);
    rc = SQLExecDirect(st, (SQLCHAR*)"UPDATE arr SET name = ? WHERE id = ?", SQL_NTS);
    CHECK(rc == SQL_SUCCESS, "an UPDATE array");
    count = -1;
    SQLRowCount(st, &count);
    CHECK(count == 3, "the rows the three sets changed");
    CHECK(updStatus[0] == SQL_PARAM_SUCCESS && updStatus[1] == SQL_PARAM_SUCCESS && updStatus[2] == SQL_PARAM_SUCCESS,
          "a set that changes no row succeeds");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLINTEGER named = 0;
    SQLLEN namedInd = 0;
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"SELECT COUNT(*) FROM arr WHERE name = 'two' OR name = 'three'", SQL_NTS),
             st, "count") &&
              SQL_SUCCEEDED(SQLFetch(st)) && SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SLONG, &named, 0, &namedInd)) &&
              named == 3,
          "each set updated its own rows");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Every set refused: the array fails, each set with its error. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    char dupCodes[2][5] = {"A", "B"};
    SQLLEN dupInd[2] = {SQL_NTS, SQL_NTS};
    SQLUSMALLINT dupStatus[2];
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, dupStatus, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, dupCodes, sizeof dupCodes[0], dupInd);
    rc = SQLExecDirect(st, (SQLCHAR*)"INSERT INTO arr(code) VALUES(?)", SQL_NTS);
    CHECK(rc == SQL_ERROR && dupStatus[0] == SQL_PARAM_ERROR && dupStatus[1] == SQL_PARAM_ERROR,
          "an array whose every set fails is an error");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    exec(dbc, "DROP TABLE arr");
    SQLDisconnect(other);
    SQLFreeHandle(SQL_HANDLE_DBC, other);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

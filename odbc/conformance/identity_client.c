/* IDENTITY columns of the Transact-SQL servers, through the driver: a row inserted without the column gets the
 * next number (a literal INSERT, a prepared one executed again, an array of parameter sets), @@identity gives the
 * last one, a number of the application's own is refused (the server's 544) until SET IDENTITY_INSERT is ON, and
 * the column is described as auto-unique and never NULL, in a result (SQLColAttribute, SQLDescribeCol) and in
 * SQLColumns, whose type name is "int identity".
 *
 * Usage: identity_client <connection string> <dialect> <integer type> <character type> */
#include "odbc_check.h"

#include <string.h>

#define SETS 3

static SQLHDBC dbc;

/* The one integer a query gives, or -1. */
static long scalar(const char* sql) {
    SQLHSTMT st;
    SQLINTEGER v = -1;
    SQLLEN ind = 0;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    if (ok(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), st, sql) && SQL_SUCCEEDED(SQLFetch(st)))
        SQLGetData(st, 1, SQL_C_SLONG, &v, 0, &ind);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return ind == SQL_NULL_DATA ? -1 : (long)v;
}

/* Runs a statement that the server must refuse with its message `native`. */
static void refused(const char* sql, SQLINTEGER native) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
    SQLCHAR state[6] = "", msg[512] = "";
    SQLINTEGER got = 0;
    SQLSMALLINT len;
    SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &got, msg, sizeof msg, &len);
    char what[700];
    snprintf(what, sizeof what, "%s: refused with %d (rc %d, %s %d %s)", sql, (int)native, (int)rc, (char*)state,
             (int)got, (char*)msg);
    CHECK(rc == SQL_ERROR && got == native, what);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: identity_client <connection string> <dialect> <integer type> <character type>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    dbc = connectTo(env, argv[1]);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    /* the SQL Server driver names an identity column's type "int identity" in a result too; the Sybase driver
     * names the client type ("int") */
    int sqlServer = strstr(argv[1], "DSN=sqlserver;") != NULL;
    char what[400], rows[256];

    exec(dbc, "create table ident (id int identity, item varchar(10) not null)");
    CHECK(scalar("select @@identity") == 0, "no number given yet: @@identity is 0");

    /* a literal INSERT, with a column list and without */
    exec(dbc, "insert into ident (item) values ('a')");
    CHECK(scalar("select @@identity") == 1, "the first row is number 1");
    exec(dbc, "insert into ident values ('b')");

    /* a prepared INSERT executed twice, and an array of parameter sets: each row its own number */
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"insert into ident (item) values (?)", SQL_NTS), st, "prepare"), "prepare");
    char items[SETS][8] = {"c", "d", "e"};
    SQLLEN itemInd[SETS] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, items, sizeof items[0], itemInd);
    CHECK(ok(SQLExecute(st), st, "execute"), "the prepared INSERT runs");
    snprintf(items[0], sizeof items[0], "%s", "d");
    CHECK(ok(SQLExecute(st), st, "execute again"), "the prepared INSERT runs again");
    SQLUSMALLINT status[SETS];
    SQLULEN processed = 0;
    snprintf(items[0], sizeof items[0], "%s", "e");
    snprintf(items[1], sizeof items[1], "%s", "f");
    snprintf(items[2], sizeof items[2], "%s", "g");
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)SETS, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    CHECK(ok(SQLExecute(st), st, "array"), "the array of three sets runs");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    keyedRows(dbc, "select id, item from ident order by id", rows, sizeof rows);
    snprintf(what, sizeof what, "every row has its own number, in order (%s)", rows);
    CHECK(strcmp(rows, "1=a 2=b 3=c 4=d 5=e 6=f 7=g") == 0, what);
    CHECK(scalar("select @@identity") == 7, "@@identity is the last row's number");

    /* the application's own number */
    refused("insert into ident (id, item) values (20, 'x')", 544);
    refused("update ident set id = 21 where id = 1", 8102);
    exec(dbc, "set identity_insert ident on");
    exec(dbc, "insert into ident (id, item) values (20, 'x')");
    exec(dbc, "set identity_insert ident off");
    exec(dbc, "insert into ident (item) values ('y')");
    CHECK(scalar("select id from ident where item = 'y'") == 21, "numbering goes on after the highest number");

    /* described: auto-unique and never NULL, the other column neither */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"select id, item from ident", SQL_NTS), st, "select"), "select");
    SQLLEN autoUnique[2] = {-1, -1};
    SQLCHAR typeName[64] = "";
    SQLSMALLINT len, sqlType, digits, nullable = -1;
    SQLULEN size;
    SQLCHAR name[32];
    SQLColAttribute(st, 1, SQL_DESC_AUTO_UNIQUE_VALUE, NULL, 0, NULL, &autoUnique[0]);
    SQLColAttribute(st, 2, SQL_DESC_AUTO_UNIQUE_VALUE, NULL, 0, NULL, &autoUnique[1]);
    SQLColAttribute(st, 1, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &len, NULL);
    SQLDescribeCol(st, 1, name, sizeof name, &len, &sqlType, &size, &digits, &nullable);
    snprintf(what, sizeof what, "the identity column is auto-unique, the other not (%ld %ld)", (long)autoUnique[0],
             (long)autoUnique[1]);
    CHECK(autoUnique[0] == SQL_TRUE && autoUnique[1] == SQL_FALSE, what);
    snprintf(what, sizeof what, "it is an integer that is never NULL (type %d, nullable %d)", (int)sqlType,
             (int)nullable);
    CHECK(sqlType == SQL_INTEGER && nullable == SQL_NO_NULLS, what);
    snprintf(what, sizeof what, "its type name in a result (%s)", (char*)typeName);
    CHECK(strcmp((char*)typeName, sqlServer ? "int identity" : "int") == 0, what);
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* SQLColumns */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLColumns(st, NULL, 0, NULL, 0, (SQLCHAR*)"ident", SQL_NTS, (SQLCHAR*)"id", SQL_NTS), st, "SQLColumns"),
          "SQLColumns");
    SQLCHAR catalogType[64] = "";
    SQLSMALLINT catalogNullable = -1;
    SQLLEN ind;
    int found = SQL_SUCCEEDED(SQLFetch(st));
    if (found) {
        SQLGetData(st, 6, SQL_C_CHAR, catalogType, sizeof catalogType, &ind);
        SQLGetData(st, 11, SQL_C_SSHORT, &catalogNullable, 0, &ind);
    }
    snprintf(what, sizeof what, "SQLColumns: type name \"int identity\", no NULLs (%s, %d)", (char*)catalogType,
             (int)catalogNullable);
    CHECK(found && strcmp((char*)catalogType, "int identity") == 0 && catalogNullable == SQL_NO_NULLS, what);
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    exec(dbc, "drop table ident");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

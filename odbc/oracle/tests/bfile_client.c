/* BFILE columns through unixODBC as a C application reads them: a DBA names a scratch folder as a directory
 * object, a table holds BFILENAME values, and SQLGetData hands a file of bytes (zeros among them) out in pieces of
 * 1000 bytes, each but the last truncated (01004), together the file exactly; a NULL BFILE is SQL_NULL_DATA and a
 * missing file fails with the server's ORA-22288.
 *
 * Usage: bfile_client "<connection string of a DBA>" <folder>. Prints one line per failed check and ends with
 * "N passed, N failed"; exits 1 when anything failed. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "odbc_check.h"

enum { SIZE = 250007 };

static unsigned char byteAt(long k) { return (unsigned char)(k % 7 == 0 ? 0 : (k * 31) % 256); }

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bfile_client <connection string> <folder>\n");
        return 2;
    }
    char path[4096], sql[4300];
    snprintf(path, sizeof path, "%s/data.bin", argv[2]);
    FILE* f = fopen(path, "wb");
    if (!f) return 2;
    for (long k = 0; k < SIZE; ++k) fputc(byteAt(k), f);
    fclose(f);

    SQLHENV env = newEnv();
    SQLHDBC dbc = connectTo(env, argv[1]);
    snprintf(sql, sizeof sql, "CREATE DIRECTORY files AS '%s'", argv[2]);
    exec(dbc, sql);
    exec(dbc, "CREATE TABLE docs(id NUMBER(2), f BFILE)");
    exec(dbc, "INSERT INTO docs VALUES (1, BFILENAME('FILES', 'data.bin'))");
    exec(dbc, "INSERT INTO docs VALUES (2, NULL)");
    exec(dbc, "INSERT INTO docs VALUES (3, BFILENAME('FILES', 'missing.bin'))");

    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"SELECT f FROM docs ORDER BY id", SQL_NTS), st, "select"), "select");
    SQLSMALLINT type = 0, digits = 0, nullable = 0, nameLen = 0;
    SQLULEN size = 0;
    SQLCHAR name[32];
    CHECK(ok(SQLDescribeCol(st, 1, name, sizeof name, &nameLen, &type, &size, &digits, &nullable), st, "describe") &&
              type == SQL_LONGVARBINARY && size == 2147483647,
          "a BFILE is described as LONGVARBINARY of 2147483647 bytes");

    CHECK(ok(SQLFetch(st), st, "fetch 1"), "first row");
    unsigned char buf[1000];
    SQLLEN ind = 0;
    long total = 0;
    int pieces = 0, right = 1;
    SQLRETURN rc;
    while ((rc = SQLGetData(st, 1, SQL_C_BINARY, buf, sizeof buf, &ind)) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(rc)) {
            diag(SQL_HANDLE_STMT, st);
            right = 0;
            break;
        }
        char state[6];
        long n = rc == SQL_SUCCESS_WITH_INFO ? (long)sizeof buf : (long)ind;
        if (rc == SQL_SUCCESS_WITH_INFO) right &= strcmp(firstState(st, state), "01004") == 0;
        for (long k = 0; k < n; ++k) right &= buf[k] == byteAt(total + k);
        total += n;
        ++pieces;
    }
    CHECK(total == SIZE && pieces == (SIZE + 999) / 1000 && right, "the file read in pieces, exactly");

    CHECK(ok(SQLFetch(st), st, "fetch 2"), "second row");
    ind = 0;
    CHECK(SQLGetData(st, 1, SQL_C_BINARY, buf, sizeof buf, &ind) == SQL_SUCCESS && ind == SQL_NULL_DATA,
          "a NULL BFILE is NULL");

    CHECK(ok(SQLFetch(st), st, "fetch 3"), "third row");
    rc = SQLGetData(st, 1, SQL_C_BINARY, buf, sizeof buf, &ind);
    SQLCHAR state[6], msg[512];
    SQLINTEGER native = 0;
    SQLSMALLINT len;
    SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, msg, sizeof msg, &len);
    CHECK(rc == SQL_ERROR && native == 22288 && strstr((char*)msg, "No such file") != NULL,
          "a missing file is the server's ORA-22288");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

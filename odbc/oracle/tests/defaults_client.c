/* Procedure calls of either Oracle driver through unixODBC with parameters given as SQL_DEFAULT_PARAM: the
 * argument is left out of the call, so the routine gives it its default value (not NULL), whichever arguments
 * are left out from one execution of the prepared call to the next; a NULL value stays NULL, a function's
 * result still comes back, and an argument without a default value cannot be left out. A call through a synonym
 * is described from the routine the synonym names, and SQLProcedureColumns follows the synonym too.
 *
 * Usage: defaults_client "<connection string>". Prints one line per failed check and ends with "N passed, N
 * failed"; exits 1 when anything failed. */
#include <stdlib.h>
#include <string.h>

#include "odbc_check.h"

/* The rows of dt as "id name n|..." (NULL as "-"). */
static void rowsOf(SQLHDBC dbc, char* out, size_t size) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    out[0] = 0;
    if (ok(SQLExecDirect(st, (SQLCHAR*)"SELECT id, name, n FROM dt ORDER BY id", SQL_NTS), st, "read dt")) {
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            char id[16], name[32], n[16], row[80];
            SQLLEN len;
            SQLGetData(st, 1, SQL_C_CHAR, id, sizeof id, &len);
            if (len == SQL_NULL_DATA) strcpy(id, "-");
            SQLGetData(st, 2, SQL_C_CHAR, name, sizeof name, &len);
            if (len == SQL_NULL_DATA) strcpy(name, "-");
            SQLGetData(st, 3, SQL_C_CHAR, n, sizeof n, &len);
            if (len == SQL_NULL_DATA) strcpy(n, "-");
            snprintf(row, sizeof row, "%s%s %s %s", out[0] ? "|" : "", id, name, n);
            strncat(out, row, size - strlen(out) - 1);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: defaults_client <connection string>\n");
        return 2;
    }
    SQLHENV env = newEnv();
    char text[512];
    snprintf(text, sizeof text, "%s;EnableDescribeParam=1", argv[1]);  /* SQLDescribeParam is offered */
    SQLHDBC dbc = connectTo(env, text);
    exec(dbc, "CREATE TABLE dt(id NUMBER(9), name VARCHAR2(20), n NUMBER)");
    exec(dbc, "CREATE PROCEDURE add_dt(p_id NUMBER, p_name VARCHAR2 DEFAULT 'dflt', p_n IN NUMBER := 42) AS "
              "BEGIN INSERT INTO dt VALUES (p_id, p_name, p_n); END;");
    exec(dbc, "CREATE FUNCTION dt_label(p_id NUMBER, p_sep VARCHAR2 DEFAULT '#') RETURN VARCHAR2 AS BEGIN "
              "RETURN (SELECT name || p_sep || id FROM dt WHERE id = p_id); END;");

    /* One prepared call, executed with a different set of arguments left out each time. */
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"{call add_dt(?, ?, ?)}", SQL_NTS), st, "prepare"), "the call is prepared");
    SQLINTEGER id = 0, n = 0;
    char name[21];
    SQLLEN idInd = 0, nameInd = SQL_NTS, nInd = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name, &nameInd);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &nInd);
    const struct {
        SQLINTEGER id;
        const char* name;  /* NULL: SQL_DEFAULT_PARAM; "": SQL_NULL_DATA */
        SQLINTEGER n;      /* -1: SQL_DEFAULT_PARAM */
    } calls[] = {
        {1, NULL, 5}, {2, "bo", -1}, {3, NULL, -1}, {4, "di", 9}, {5, "", -1}, {6, NULL, 7},
    };
    for (size_t c = 0; c < sizeof calls / sizeof calls[0]; ++c) {
        id = calls[c].id;
        nameInd = calls[c].name == NULL ? SQL_DEFAULT_PARAM : calls[c].name[0] ? SQL_NTS : SQL_NULL_DATA;
        if (calls[c].name) snprintf(name, sizeof name, "%s", calls[c].name);
        n = calls[c].n;
        nInd = calls[c].n < 0 ? SQL_DEFAULT_PARAM : 0;
        CHECK(ok(SQLExecute(st), st, "execute"), "the call runs with arguments left out");
    }
    char rows[512];
    rowsOf(dbc, rows, sizeof rows);
    CHECK(strcmp(rows, "1 dflt 5|2 bo 42|3 dflt 42|4 di 9|5 - 42|6 dflt 7") == 0, rows);

    /* The first argument has no default: leaving it out is the server's error, and the statement stays usable. */
    idInd = SQL_DEFAULT_PARAM;
    nameInd = SQL_NTS, nInd = 0;
    CHECK(SQLExecute(st) == SQL_ERROR, "an argument without a default cannot be left out");
    idInd = 0, id = 7;
    CHECK(ok(SQLExecute(st), st, "execute again"), "the full call runs again");
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* Through a synonym: the call is described from the routine the synonym names, so the parameters are
     * described and an argument is left out as well, and SQLProcedureColumns lists the routine's arguments
     * under the synonym's name. */
    exec(dbc, "CREATE SYNONYM put_dt FOR add_dt");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLPrepare(st, (SQLCHAR*)"{call put_dt(?, ?, ?)}", SQL_NTS), st, "prepare"), "the call is prepared");
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    CHECK(ok(SQLDescribeParam(st, 2, &type, &size, &digits, &nullable), st, "describe param") && type == SQL_VARCHAR,
          "a parameter of a call through a synonym is described from the routine");
    id = 8, idInd = 0, nameInd = SQL_DEFAULT_PARAM, n = 1, nInd = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name, &nameInd);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &nInd);
    CHECK(ok(SQLExecute(st), st, "execute through the synonym"), "the call through a synonym runs");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    rowsOf(dbc, rows, sizeof rows);
    CHECK(strstr(rows, "|8 dflt 1") != NULL, rows);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    char listed[256] = "";
    if (ok(SQLProcedureColumns(st, NULL, 0, NULL, 0, (SQLCHAR*)"PUT_DT", SQL_NTS, NULL, 0), st, "procedure columns")) {
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            char proc[40], column[40];
            SQLLEN len;
            SQLGetData(st, 3, SQL_C_CHAR, proc, sizeof proc, &len);
            SQLGetData(st, 4, SQL_C_CHAR, column, sizeof column, &len);
            snprintf(listed + strlen(listed), sizeof listed - strlen(listed), "%s.%s ", proc, column);
        }
    }
    CHECK(strcmp(listed, "PUT_DT.P_ID PUT_DT.P_NAME PUT_DT.P_N ") == 0, listed);
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    /* A function's result comes back with an argument left out. */
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    char label[32] = "", sep[4] = "/";
    SQLLEN labelInd = 0, sepInd = SQL_DEFAULT_PARAM;
    id = 2, idInd = 0;
    SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, label, sizeof label, &labelInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 3, 0, sep, sizeof sep, &sepInd);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)"{? = call dt_label(?, ?)}", SQL_NTS), st, "function"), "the function runs");
    CHECK(strcmp(label, "bo#2") == 0, label);
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

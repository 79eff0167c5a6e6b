/* A C application over unixODBC calling a stored procedure: an input, an OUTPUT parameter and the return status
 * read through SQLBindParameter output bindings, two result sets walked with SQLMoreResults, and the procedure
 * listed by SQLProcedures and SQLProcedureColumns with their ODBC 3 columns.
 * Usage: proc_client "<connection string>". Exits 0 when every check holds, 1 with the failures on stderr. */
#include <sql.h>
#include <sqlext.h>

#include <stdio.h>
#include <string.h>

/* Counts failed checks, so one failure does not stop the run; main's exit status depends only on
   whether it stayed zero. */
static int failures = 0;

/* The do/while(0) wrapper makes the macro one statement, so it can follow an if without braces;
   __LINE__ expands where CHECK is used, so the report names the failing check, not the macro. */
#define CHECK(cond, ...)                                    \
    do {                                                    \
        if (!(cond)) {                                      \
            fprintf(stderr, "line %d: ", __LINE__);         \
            fprintf(stderr, __VA_ARGS__);                   \
            fprintf(stderr, "\n");                          \
            ++failures;                                     \
        }                                                   \
    } while (0)

/* Only the first diagnostic record is printed; six bytes hold the five-character SQLSTATE and its
   terminator. */
static void diag(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len)))
        fprintf(stderr, "  %s (%d) %s\n", state, (int)native, text);
}

/* Returns 1 or 0 so the result can feed CHECK. SQL_NO_DATA counts as success, as ODBC 3 returns it
   for an update or delete that touches no rows. */
static int run(SQLHSTMT s, const char* sql) {
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        diag(SQL_HANDLE_STMT, s);
        return 0;
    }
    /* Any remaining results are skipped unread so the statement handle is free for the next call. */
    while (SQL_SUCCEEDED(SQLMoreResults(s))) {
    }
    SQLFreeStmt(s, SQL_CLOSE);
    return 1;
}

/* The rows of the current result set, first column as text, joined by ",". */
static void rows(SQLHSTMT s, char* out, size_t size) {
    char v[64];
    SQLLEN ind;
    out[0] = 0;
    while (SQL_SUCCEEDED(SQLFetch(s))) {
        /* A failed read shows as "?" and a NULL as "NULL", so every row still adds one item to the
           list. */
        if (!SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_CHAR, v, sizeof v, &ind))) strcpy(v, "?");
        else if (ind == SQL_NULL_DATA) strcpy(v, "NULL");
        /* The comma goes only between items. A value is appended only if it fits whole, so a full
           buffer drops values instead of cutting one off. */
        if (out[0] && strlen(out) + 1 < size) strcat(out, ",");
        if (strlen(out) + strlen(v) < size) strcat(out, v);
    }
}

int main(int argc, char** argv) {
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT s;
    /* A missing argument exits with 2, apart from the 1 that reports failed checks. */
    if (argc < 2) return 2;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    /* The ODBC version is set before the connection handle is allocated, as the driver manager
       requires. */
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
        diag(SQL_HANDLE_DBC, dbc);
        return 1;
    }
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
    CHECK(run(s, "create table pay (id int, name varchar(20), amount int)"), "create table");
    CHECK(run(s, "insert into pay values (1, 'Ada', 10)"), "insert");
    CHECK(run(s, "insert into pay values (2, 'Grace', 20)"), "insert");
    CHECK(run(s, "insert into pay values (3, 'Alan', 30)"), "insert");
    /* With @low = 2 the update makes the amounts 10, 21, 31. The first select returns Grace,Alan,
       the second returns 10 (id 1 only), @total becomes 10+21+31 = 62, and the return status is
       42. */
    CHECK(run(s, "create procedure raise_pay @low int, @total int output as\n"
                 "update pay set amount = amount + 1 where id >= @low\n"
                 "select name from pay where id >= @low order by id\n"
                 "select amount from pay where id < @low order by id\n"
                 "select @total = sum(amount) from pay\n"
                 "return 42"),
          "create procedure");

    {
        /* total starts at 7, so reading 62 later shows the output value was written back. */
        SQLINTEGER status = -1, low = 2, total = 7;
        SQLLEN statusInd = 0, lowInd = 0, totalInd = 0;
        char got[256];
        SQLRETURN rc;
        /* The leading "? =" marker makes parameter 1 the procedure's return status, which shifts
           @low and @total to markers 2 and 3. */
        CHECK(SQL_SUCCEEDED(SQLPrepare(s, (SQLCHAR*)"{? = call raise_pay(?, ?)}", SQL_NTS)), "prepare");
        SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &status, 0, &statusInd);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &low, 0, &lowInd);
        SQLBindParameter(s, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &total, 0, &totalInd);
        rc = SQLExecute(s);
        if (!SQL_SUCCEEDED(rc)) diag(SQL_HANDLE_STMT, s);
        CHECK(SQL_SUCCEEDED(rc), "execute");
        rows(s, got, sizeof got);
        CHECK(strcmp(got, "Grace,Alan") == 0, "first result set: %s", got);
        rc = SQLMoreResults(s);
        /* Exactly SQL_SUCCESS is required; SQL_SUCCESS_WITH_INFO fails this check. */
        CHECK(rc == SQL_SUCCESS, "a second result set: %d", (int)rc);
        rows(s, got, sizeof got);
        CHECK(strcmp(got, "10") == 0, "second result set: %s", got);
        rc = SQLMoreResults(s);
        CHECK(rc == SQL_NO_DATA, "no third result set: %d", (int)rc);
        /* Output values are checked only after SQLMoreResults returned SQL_NO_DATA, since ODBC
           makes them available once every result set is processed. */
        CHECK(status == 42, "return status %d", (int)status);
        /* A filled-in SQLINTEGER output has an indicator equal to its size, normally 4. */
        CHECK(total == 62 && totalInd == sizeof(SQLINTEGER), "output %d (indicator %d)", (int)total,
              (int)totalInd);
        SQLFreeStmt(s, SQL_CLOSE);
        /* Unbinding the parameters keeps the three bindings off the catalog calls that follow. */
        SQLFreeStmt(s, SQL_RESET_PARAMS);
    }

    {
        char name[128] = {0};
        SQLLEN ind;
        SQLSMALLINT cols = 0, type = 0;
        SQLCHAR colName[64];
        int n = 0;
        CHECK(SQL_SUCCEEDED(SQLProcedures(s, NULL, 0, NULL, 0, (SQLCHAR*)"raise%", SQL_NTS)), "SQLProcedures");
        SQLNumResultCols(s, &cols);
        CHECK(cols == 8, "SQLProcedures columns: %d", cols);
        SQLDescribeCol(s, 3, colName, sizeof colName, NULL, NULL, NULL, NULL, NULL);
        CHECK(strcmp((char*)colName, "PROCEDURE_NAME") == 0, "third column %s", colName);
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            ++n;
            /* name keeps only the last row read; the n == 1 check makes that the single match.
               Only nine characters are compared, so text after the name still passes. */
            SQLGetData(s, 3, SQL_C_CHAR, name, sizeof name, &ind);
        }
        CHECK(n == 1 && strncmp(name, "raise_pay", 9) == 0, "SQLProcedures rows %d, name %s", n, name);
        SQLFreeStmt(s, SQL_CLOSE);

        CHECK(SQL_SUCCEEDED(SQLProcedureColumns(s, NULL, 0, NULL, 0, (SQLCHAR*)"raise_pay", SQL_NTS, NULL, 0)),
              "SQLProcedureColumns");
        SQLNumResultCols(s, &cols);
        /* ODBC 3 defines 19 columns here, with ORDINAL_POSITION as the 18th. */
        CHECK(cols >= 19, "SQLProcedureColumns columns: %d", cols);
        SQLDescribeCol(s, 18, colName, sizeof colName, NULL, NULL, NULL, NULL, NULL);
        CHECK(strcmp((char*)colName, "ORDINAL_POSITION") == 0, "18th column %s", colName);
        {
            /* Rows are expected in ordinal order: the return value at 0, then @low at 1 and @total
               at 2. */
            const char* names[] = {"@RETURN_VALUE", "@low", "@total"};
            const SQLSMALLINT kinds[] = {SQL_RETURN_VALUE, SQL_PARAM_INPUT, SQL_PARAM_INPUT_OUTPUT};
            n = 0;
            while (SQL_SUCCEEDED(SQLFetch(s))) {
                char col[64] = {0};
                SQLINTEGER ordinal = -1;
                SQLGetData(s, 4, SQL_C_CHAR, col, sizeof col, &ind);
                /* Column 4 is COLUMN_NAME and column 5 is COLUMN_TYPE, read into a short because
                   ODBC defines that column as SMALLINT. */
                SQLGetData(s, 5, SQL_C_SSHORT, &type, 0, &ind);
                SQLGetData(s, 18, SQL_C_SLONG, &ordinal, 0, &ind);
                /* Rows past the third are not compared but are still counted, so an extra row
                   fails the n == 3 check. */
                if (n < 3) {
                    CHECK(strcmp(col, names[n]) == 0, "parameter %d: %s", n, col);
                    CHECK(type == kinds[n], "parameter %d type %d", n, type);
                    CHECK(ordinal == n, "parameter %d ordinal %d", n, (int)ordinal);
                }
                ++n;
            }
            CHECK(n == 3, "SQLProcedureColumns rows %d", n);
        }
        SQLFreeStmt(s, SQL_CLOSE);
    }
    CHECK(run(s, "drop procedure raise_pay"), "drop procedure");
    CHECK(run(s, "drop table pay"), "drop table");
    /* Handles are released child first: statement, then disconnect and connection, then
       environment. */
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (failures == 0) printf("proc_client: every check held\n");
    return failures ? 1 : 0;
}

/* SQLGetFunctions agrees with the driver's library: for every ODBC function id, asked one at a time, in ODBC 2's
 * array of 100 (SQL_API_ALL_FUNCTIONS) and in ODBC 3's bitmap (SQL_API_ODBC3_ALL_FUNCTIONS), a function is
 * supported exactly when the driver's shared library exports it (dlsym on the file the data source's odbcinst
 * entry names) or the Driver Manager serves it itself from what the library exports (an ODBC 2 name by its
 * ODBC 3 function, the data source lists). A driver may offer an exported function only when a setting of the
 * data source turns it on (the Oracle drivers' SQLDescribeParam, EnableDescribeParam): the answers are checked
 * with the setting off and on. A catalog function (or SQLNativeSql) reported as supported answers with rows or
 * an error of its own, never IM001 (not supported by the driver); one reported unsupported answers IM001.
 *
 * Usage: functions_client <connection string> <dialect> <integer type> */
#define _GNU_SOURCE /* dladdr */
#include "odbc_check.h"

#include <dlfcn.h>
#include <limits.h>
#include <odbcinst.h>

/* Every ODBC function with its id; `via` names the exported function the Driver Manager serves it by when the
 * library lacks it (NULL: only by the library's own export; "" : the Driver Manager's own function). */
struct Function {
    SQLUSMALLINT id;
    const char* name;
    const char* via;
};

static const struct Function kFunctions[] = {
    {SQL_API_SQLALLOCCONNECT, "SQLAllocConnect", "SQLAllocHandle"},
    {SQL_API_SQLALLOCENV, "SQLAllocEnv", "SQLAllocHandle"},
    {SQL_API_SQLALLOCSTMT, "SQLAllocStmt", "SQLAllocHandle"},
    {SQL_API_SQLBINDCOL, "SQLBindCol", NULL},
    {SQL_API_SQLCANCEL, "SQLCancel", NULL},
    {SQL_API_SQLCOLATTRIBUTE, "SQLColAttribute", "SQLColAttributes"},
    {SQL_API_SQLCONNECT, "SQLConnect", NULL},
    {SQL_API_SQLDESCRIBECOL, "SQLDescribeCol", NULL},
    {SQL_API_SQLDISCONNECT, "SQLDisconnect", NULL},
    {SQL_API_SQLERROR, "SQLError", "SQLGetDiagRec"},
    {SQL_API_SQLEXECDIRECT, "SQLExecDirect", NULL},
    {SQL_API_SQLEXECUTE, "SQLExecute", NULL},
    {SQL_API_SQLFETCH, "SQLFetch", NULL},
    {SQL_API_SQLFREECONNECT, "SQLFreeConnect", "SQLFreeHandle"},
    {SQL_API_SQLFREEENV, "SQLFreeEnv", "SQLFreeHandle"},
    {SQL_API_SQLFREESTMT, "SQLFreeStmt", NULL},
    {SQL_API_SQLGETCURSORNAME, "SQLGetCursorName", NULL},
    {SQL_API_SQLNUMRESULTCOLS, "SQLNumResultCols", NULL},
    {SQL_API_SQLPREPARE, "SQLPrepare", NULL},
    {SQL_API_SQLROWCOUNT, "SQLRowCount", NULL},
    {SQL_API_SQLSETCURSORNAME, "SQLSetCursorName", NULL},
    {SQL_API_SQLSETPARAM, "SQLSetParam", "SQLBindParameter"},
    {SQL_API_SQLTRANSACT, "SQLTransact", "SQLEndTran"},
    {SQL_API_SQLBULKOPERATIONS, "SQLBulkOperations", NULL},
    {SQL_API_SQLCOLUMNS, "SQLColumns", NULL},
    {SQL_API_SQLDRIVERCONNECT, "SQLDriverConnect", NULL},
    {SQL_API_SQLGETCONNECTOPTION, "SQLGetConnectOption", "SQLGetConnectAttr"},
    {SQL_API_SQLGETDATA, "SQLGetData", NULL},
    {SQL_API_SQLGETFUNCTIONS, "SQLGetFunctions", ""},
    {SQL_API_SQLGETINFO, "SQLGetInfo", NULL},
    {SQL_API_SQLGETSTMTOPTION, "SQLGetStmtOption", "SQLGetStmtAttr"},
    {SQL_API_SQLGETTYPEINFO, "SQLGetTypeInfo", NULL},
    {SQL_API_SQLPARAMDATA, "SQLParamData", NULL},
    {SQL_API_SQLPUTDATA, "SQLPutData", NULL},
    {SQL_API_SQLSETCONNECTOPTION, "SQLSetConnectOption", "SQLSetConnectAttr"},
    {SQL_API_SQLSETSTMTOPTION, "SQLSetStmtOption", "SQLSetStmtAttr"},
    {SQL_API_SQLSPECIALCOLUMNS, "SQLSpecialColumns", NULL},
    {SQL_API_SQLSTATISTICS, "SQLStatistics", NULL},
    {SQL_API_SQLTABLES, "SQLTables", NULL},
    {SQL_API_SQLBROWSECONNECT, "SQLBrowseConnect", NULL},
    {SQL_API_SQLCOLUMNPRIVILEGES, "SQLColumnPrivileges", NULL},
    {SQL_API_SQLDATASOURCES, "SQLDataSources", ""},
    {SQL_API_SQLDESCRIBEPARAM, "SQLDescribeParam", NULL},
    {SQL_API_SQLEXTENDEDFETCH, "SQLExtendedFetch", NULL},
    {SQL_API_SQLFOREIGNKEYS, "SQLForeignKeys", NULL},
    {SQL_API_SQLMORERESULTS, "SQLMoreResults", NULL},
    {SQL_API_SQLNATIVESQL, "SQLNativeSql", NULL},
    {SQL_API_SQLNUMPARAMS, "SQLNumParams", NULL},
    {SQL_API_SQLPARAMOPTIONS, "SQLParamOptions", "SQLSetStmtAttr"},
    {SQL_API_SQLPRIMARYKEYS, "SQLPrimaryKeys", NULL},
    {SQL_API_SQLPROCEDURECOLUMNS, "SQLProcedureColumns", NULL},
    {SQL_API_SQLPROCEDURES, "SQLProcedures", NULL},
    {SQL_API_SQLSETPOS, "SQLSetPos", NULL},
    {SQL_API_SQLSETSCROLLOPTIONS, "SQLSetScrollOptions", NULL},
    {SQL_API_SQLTABLEPRIVILEGES, "SQLTablePrivileges", NULL},
    {SQL_API_SQLDRIVERS, "SQLDrivers", ""},
    {SQL_API_SQLBINDPARAMETER, "SQLBindParameter", NULL},
    {SQL_API_SQLALLOCHANDLE, "SQLAllocHandle", NULL},
    {SQL_API_SQLBINDPARAM, "SQLBindParam", "SQLBindParameter"},
    {SQL_API_SQLCLOSECURSOR, "SQLCloseCursor", NULL},
    {SQL_API_SQLCOPYDESC, "SQLCopyDesc", NULL},
    {SQL_API_SQLENDTRAN, "SQLEndTran", NULL},
    {SQL_API_SQLFREEHANDLE, "SQLFreeHandle", NULL},
    {SQL_API_SQLGETCONNECTATTR, "SQLGetConnectAttr", NULL},
    {SQL_API_SQLGETDESCFIELD, "SQLGetDescField", NULL},
    {SQL_API_SQLGETDESCREC, "SQLGetDescRec", NULL},
    {SQL_API_SQLGETDIAGFIELD, "SQLGetDiagField", NULL},
    {SQL_API_SQLGETDIAGREC, "SQLGetDiagRec", NULL},
    {SQL_API_SQLGETENVATTR, "SQLGetEnvAttr", NULL},
    {SQL_API_SQLGETSTMTATTR, "SQLGetStmtAttr", NULL},
    {SQL_API_SQLSETCONNECTATTR, "SQLSetConnectAttr", NULL},
    {SQL_API_SQLSETDESCFIELD, "SQLSetDescField", NULL},
    {SQL_API_SQLSETDESCREC, "SQLSetDescRec", NULL},
    {SQL_API_SQLSETENVATTR, "SQLSetEnvAttr", NULL},
    {SQL_API_SQLSETSTMTATTR, "SQLSetStmtAttr", NULL},
    {SQL_API_SQLFETCHSCROLL, "SQLFetchScroll", NULL},
};
#define FUNCTION_COUNT (sizeof kFunctions / sizeof kFunctions[0])

/* Exported functions a data source's setting turns on (off unless the connection text sets it). */
static const struct Switched {
    const char* dialect;
    SQLUSMALLINT id;
    const char* setting;
} kSwitched[] = {
    {"oracle", SQL_API_SQLDESCRIBEPARAM, "EDP=1"},
};
#define SWITCHED_COUNT (sizeof kSwitched / sizeof kSwitched[0])

/* Whether `f` is switched off on this connection: a function the dialect's setting turns on, not set. */
static int switchedOff(const char* dialect, int settingOn, SQLUSMALLINT id) {
    for (size_t i = 0; i < SWITCHED_COUNT; ++i)
        if (strcmp(kSwitched[i].dialect, dialect) == 0 && kSwitched[i].id == id) return !settingOn;
    return 0;
}

/* The driver's library as the data source's odbcinst entry names it, opened (the Driver Manager has it loaded
 * already); exits when it cannot be found, as no check can run without it. */
static void* driverLibrary(const char* connectText, char* path, size_t size) {
    char dsn[128] = "", driver[256] = "";
    const char* at = strstr(connectText, "DSN=");
    if (at) sscanf(at + 4, "%127[^;]", dsn);
    SQLGetPrivateProfileString(dsn, "Driver", "", driver, sizeof driver, "odbc.ini");
    SQLGetPrivateProfileString(driver, "Driver", "", path, (int)size, "odbcinst.ini");
    void* lib = path[0] ? dlopen(path, RTLD_LAZY | RTLD_LOCAL) : NULL;
    if (!lib) {
        fprintf(stderr, "the driver of data source \"%s\" (\"%s\", file \"%s\") cannot be opened\n", dsn, driver,
                path);
        exit(1);
    }
    return lib;
}

/* Whether the library itself (not a library it depends on) exports `name`. */
static int exports(void* lib, const char* path, const char* name) {
    void* sym = dlsym(lib, name);
    Dl_info info;
    if (!sym || !dladdr(sym, &info) || !info.dli_fname) return 0;
    char a[PATH_MAX], b[PATH_MAX];
    return realpath(info.dli_fname, a) && realpath(path, b) && strcmp(a, b) == 0;
}

/* What the application should be told: exported, or served by the Driver Manager from an export. */
static int expected(void* lib, const char* path, const struct Function* f) {
    if (exports(lib, path, f->name)) return 1;
    if (f->via == NULL) return 0;
    return f->via[0] == 0 || exports(lib, path, f->via);
}

static void answersAgreeWithExports(SQLHDBC dbc, void* lib, const char* path, const char* dialect, int settingOn) {
    SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    SQLUSMALLINT odbc2[100];
    memset(bitmap, 0, sizeof bitmap);
    memset(odbc2, 0, sizeof odbc2);
    CHECK(okOn(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_HANDLE_DBC, dbc, "ODBC 3 bitmap"),
          "SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS) answers");
    CHECK(okOn(SQLGetFunctions(dbc, SQL_API_ALL_FUNCTIONS, odbc2), SQL_HANDLE_DBC, dbc, "ODBC 2 array"),
          "SQLGetFunctions(SQL_API_ALL_FUNCTIONS) answers");
    for (size_t i = 0; i < FUNCTION_COUNT; ++i) {
        const struct Function* f = &kFunctions[i];
        int want = expected(lib, path, f) && !switchedOff(dialect, settingOn, f->id);
        SQLUSMALLINT one = 99;
        SQLRETURN rc = SQLGetFunctions(dbc, f->id, &one);
        int inBitmap = SQL_FUNC_EXISTS(bitmap, f->id) ? 1 : 0;
        char what[160];
        snprintf(what, sizeof what, "%s (%d)%s: exported or served %d, asked alone %d, ODBC 3 bitmap %d", f->name,
                 (int)f->id, settingOn ? " with the setting on" : "", want, (int)one, inBitmap);
        CHECK(SQL_SUCCEEDED(rc) && (one == SQL_TRUE) == want, what);
        CHECK(inBitmap == want, what);
        if (f->id < 100) {
            snprintf(what, sizeof what, "%s (%d): exported or served %d, ODBC 2 array %d", f->name, (int)f->id, want,
                     (int)odbc2[f->id]);
            CHECK((odbc2[f->id] == SQL_TRUE) == want, what);
        }
    }
}

/* Whether a call's failure was IM001, the Driver Manager's "not supported by the driver". */
static int notSupported(SQLRETURN rc, SQLHSTMT st) {
    char state[6];
    return rc == SQL_ERROR && strcmp(firstState(st, state), "IM001") == 0;
}

/* Calls each catalog function (and SQLNativeSql) on a statement of its own: IM001 exactly when SQLGetFunctions
 * reports the function unsupported. The arguments name a table of the data source or none; what the call
 * answers beyond IM001 is other cases' to check. */
static void callsAgreeWithAnswers(SQLHDBC dbc, const char* table) {
    SQLCHAR* t = (SQLCHAR*)table;
    for (int which = 0; which < 12; ++which) {
        SQLHSTMT st;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        SQLUSMALLINT id = 0;
        SQLRETURN rc = SQL_SUCCESS;
        switch (which) {
        case 0: id = SQL_API_SQLTABLES; rc = SQLTables(st, NULL, 0, NULL, 0, t, SQL_NTS, NULL, 0); break;
        case 1: id = SQL_API_SQLCOLUMNS; rc = SQLColumns(st, NULL, 0, NULL, 0, t, SQL_NTS, NULL, 0); break;
        case 2:
            id = SQL_API_SQLSTATISTICS;
            rc = SQLStatistics(st, NULL, 0, NULL, 0, t, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
            break;
        case 3:
            id = SQL_API_SQLSPECIALCOLUMNS;
            rc = SQLSpecialColumns(st, SQL_BEST_ROWID, NULL, 0, NULL, 0, t, SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE);
            break;
        case 4: id = SQL_API_SQLPRIMARYKEYS; rc = SQLPrimaryKeys(st, NULL, 0, NULL, 0, t, SQL_NTS); break;
        case 5:
            id = SQL_API_SQLFOREIGNKEYS;
            rc = SQLForeignKeys(st, NULL, 0, NULL, 0, t, SQL_NTS, NULL, 0, NULL, 0, NULL, 0);
            break;
        case 6: id = SQL_API_SQLTABLEPRIVILEGES; rc = SQLTablePrivileges(st, NULL, 0, NULL, 0, t, SQL_NTS); break;
        case 7:
            id = SQL_API_SQLCOLUMNPRIVILEGES;
            rc = SQLColumnPrivileges(st, NULL, 0, NULL, 0, t, SQL_NTS, (SQLCHAR*)"%", SQL_NTS);
            break;
        case 8: id = SQL_API_SQLPROCEDURES; rc = SQLProcedures(st, NULL, 0, NULL, 0, (SQLCHAR*)"%", SQL_NTS); break;
        case 9:
            id = SQL_API_SQLPROCEDURECOLUMNS;
            rc = SQLProcedureColumns(st, NULL, 0, NULL, 0, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"%", SQL_NTS);
            break;
        case 10: id = SQL_API_SQLGETTYPEINFO; rc = SQLGetTypeInfo(st, SQL_ALL_TYPES); break;
        default: {
            SQLCHAR out[64];
            SQLINTEGER len = 0;
            id = SQL_API_SQLNATIVESQL;
            rc = SQLNativeSql(dbc, (SQLCHAR*)"select 1", SQL_NTS, out, sizeof out, &len);
            if (rc == SQL_ERROR) {
                SQLCHAR state[6] = "";
                SQLINTEGER native;
                SQLSMALLINT n;
                SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, out, sizeof out, &n);
                rc = strcmp((char*)state, "IM001") == 0 ? SQL_NO_DATA : SQL_ERROR;  /* IM001 read here */
            }
            break;
        }
        }
        SQLUSMALLINT supported = 99;
        SQLGetFunctions(dbc, id, &supported);
        int im001 = id == SQL_API_SQLNATIVESQL ? rc == SQL_NO_DATA : notSupported(rc, st);
        char what[120];
        snprintf(what, sizeof what, "function %d: reported supported %d, the call answers IM001 %d", (int)id,
                 (int)supported, im001);
        CHECK(im001 == (supported != SQL_TRUE), what);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: functions_client <connection string> <dialect> <integer type>\n");
        return 2;
    }
    const char* dialect = argv[2];
    SQLHENV env = newEnv();
    SQLHDBC dbc = connectTo(env, argv[1]);
    char path[PATH_MAX] = "";
    void* lib = driverLibrary(argv[1], path, sizeof path);
    answersAgreeWithExports(dbc, lib, path, dialect, 0);
    char sql[160];
    snprintf(sql, sizeof sql, "create table fn_probe (k %s not null, primary key (k))", argv[3]);
    exec(dbc, sql);
    callsAgreeWithAnswers(dbc, "fn_probe");
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);

    /* the settings that turn exported functions on */
    for (size_t i = 0; i < SWITCHED_COUNT; ++i) {
        if (strcmp(kSwitched[i].dialect, dialect) != 0) continue;
        char text[512];
        snprintf(text, sizeof text, "%s;%s", argv[1], kSwitched[i].setting);
        dbc = connectTo(env, text);
        answersAgreeWithExports(dbc, lib, path, dialect, 1);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    dlclose(lib);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}

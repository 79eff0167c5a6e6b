// SQLGetInfo (the framework's defaults, after the driver's getAskedForInfo) and SQLGetFunctions.
#include "internal.h"

#include <cstring>

using odbcfw::Entry;

namespace {

// How a row's number is returned: U16 as kaInfoShort and U32 as kaInfoLong. Str rows use the text
// instead.
enum class K { Str, U16, U32 };
// A framework default for one information type. `text` is read only for Str rows and `number` only
// for U16/U32 rows.
struct InfoRow {
    SQLUSMALLINT type;
    K kind;
    const char* text;
    SQLUINTEGER number;
};

// The framework's answers; one row per information type. Driver-specific answers come from getAskedForInfo.
constexpr InfoRow kInfo[] = {
    {SQL_MAX_DRIVER_CONNECTIONS, K::U16, nullptr, 0},
    {SQL_MAX_CONCURRENT_ACTIVITIES, K::U16, nullptr, 0},
    {SQL_FETCH_DIRECTION, K::U32, nullptr, SQL_FD_FETCH_NEXT},
    {SQL_ODBC_API_CONFORMANCE, K::U16, nullptr, SQL_OAC_LEVEL1},
    {SQL_ODBC_SAG_CLI_CONFORMANCE, K::U16, nullptr, SQL_OSCC_COMPLIANT},
    {SQL_ODBC_SQL_CONFORMANCE, K::U16, nullptr, SQL_OSC_CORE},
    {SQL_DRIVER_ODBC_VER, K::Str, "03.51", 0},
    {SQL_ROW_UPDATES, K::Str, "N", 0},
    {SQL_SEARCH_PATTERN_ESCAPE, K::Str, "\\", 0},
    {SQL_SERVER_NAME, K::Str, "", 0},
    {SQL_DATABASE_NAME, K::Str, "", 0},
    {SQL_DBMS_NAME, K::Str, "", 0},
    {SQL_DBMS_VER, K::Str, "00.00.0000", 0},
    {SQL_ACCESSIBLE_TABLES, K::Str, "N", 0},
    {SQL_ACCESSIBLE_PROCEDURES, K::Str, "N", 0},
    {SQL_PROCEDURES, K::Str, "N", 0},
    {SQL_CONCAT_NULL_BEHAVIOR, K::U16, nullptr, SQL_CB_NULL},
    {SQL_CURSOR_COMMIT_BEHAVIOR, K::U16, nullptr, SQL_CB_CLOSE},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, K::U16, nullptr, SQL_CB_CLOSE},
    {SQL_DATA_SOURCE_READ_ONLY, K::Str, "N", 0},
    {SQL_DEFAULT_TXN_ISOLATION, K::U32, nullptr, SQL_TXN_READ_COMMITTED},
    {SQL_EXPRESSIONS_IN_ORDERBY, K::Str, "Y", 0},
    {SQL_IDENTIFIER_CASE, K::U16, nullptr, SQL_IC_UPPER},
    {SQL_IDENTIFIER_QUOTE_CHAR, K::Str, "\"", 0},
    {SQL_MAX_COLUMN_NAME_LEN, K::U16, nullptr, 128},
    {SQL_MAX_CURSOR_NAME_LEN, K::U16, nullptr, 128},
    {SQL_MAX_SCHEMA_NAME_LEN, K::U16, nullptr, 128},
    {SQL_MAX_PROCEDURE_NAME_LEN, K::U16, nullptr, 128},
    {SQL_MAX_CATALOG_NAME_LEN, K::U16, nullptr, 128},
    {SQL_MAX_TABLE_NAME_LEN, K::U16, nullptr, 128},
    {SQL_MULT_RESULT_SETS, K::Str, "N", 0},
    {SQL_MULTIPLE_ACTIVE_TXN, K::Str, "Y", 0},
    {SQL_OUTER_JOINS, K::Str, "Y", 0},
    {SQL_SCHEMA_TERM, K::Str, "owner", 0},
    {SQL_PROCEDURE_TERM, K::Str, "procedure", 0},
    {SQL_CATALOG_NAME_SEPARATOR, K::Str, ".", 0},
    {SQL_CATALOG_TERM, K::Str, "", 0},
    {SQL_SCROLL_CONCURRENCY, K::U32, nullptr, SQL_SCCO_READ_ONLY},
    {SQL_SCROLL_OPTIONS, K::U32, nullptr, SQL_SO_FORWARD_ONLY},
    {SQL_TABLE_TERM, K::Str, "table", 0},
    {SQL_TXN_CAPABLE, K::U16, nullptr, SQL_TC_DML},
    {SQL_USER_NAME, K::Str, "", 0},
    {SQL_CONVERT_FUNCTIONS, K::U32, nullptr, 0},
    {SQL_NUMERIC_FUNCTIONS, K::U32, nullptr, 0},
    {SQL_STRING_FUNCTIONS, K::U32, nullptr, 0},
    {SQL_SYSTEM_FUNCTIONS, K::U32, nullptr, 0},
    {SQL_TIMEDATE_FUNCTIONS, K::U32, nullptr, 0},
    {SQL_TXN_ISOLATION_OPTION, K::U32, nullptr, SQL_TXN_READ_COMMITTED},
    {SQL_INTEGRITY, K::Str, "N", 0},
    {SQL_CORRELATION_NAME, K::U16, nullptr, SQL_CN_ANY},
    {SQL_NON_NULLABLE_COLUMNS, K::U16, nullptr, SQL_NNC_NON_NULL},
    {SQL_DRIVER_HLIB, K::U32, nullptr, 0},
    {SQL_DRIVER_VER, K::Str, "03.11.0000", 0},
    {SQL_LOCK_TYPES, K::U32, nullptr, SQL_LCK_NO_CHANGE},
    {SQL_POS_OPERATIONS, K::U32, nullptr, SQL_POS_POSITION},
    {SQL_POSITIONED_STATEMENTS, K::U32, nullptr, 0},
    {SQL_GETDATA_EXTENSIONS, K::U32, nullptr, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND},
    {SQL_BOOKMARK_PERSISTENCE, K::U32, nullptr, 0},
    {SQL_STATIC_SENSITIVITY, K::U32, nullptr, 0},
    {SQL_FILE_USAGE, K::U16, nullptr, SQL_FILE_NOT_SUPPORTED},
    {SQL_NULL_COLLATION, K::U16, nullptr, SQL_NC_HIGH},
    {SQL_ALTER_TABLE, K::U32, nullptr, 0},
    {SQL_COLUMN_ALIAS, K::Str, "Y", 0},
    {SQL_GROUP_BY, K::U16, nullptr, SQL_GB_GROUP_BY_CONTAINS_SELECT},
    {SQL_KEYWORDS, K::Str, "", 0},
    {SQL_ORDER_BY_COLUMNS_IN_SELECT, K::Str, "N", 0},
    {SQL_SCHEMA_USAGE, K::U32, nullptr, 0},
    {SQL_CATALOG_USAGE, K::U32, nullptr, 0},
    {SQL_QUOTED_IDENTIFIER_CASE, K::U16, nullptr, SQL_IC_SENSITIVE},
    {SQL_SPECIAL_CHARACTERS, K::Str, "", 0},
    {SQL_SUBQUERIES, K::U32, nullptr, 0},
    {SQL_UNION, K::U32, nullptr, SQL_U_UNION | SQL_U_UNION_ALL},
    {SQL_MAX_COLUMNS_IN_GROUP_BY, K::U16, nullptr, 0},
    {SQL_MAX_COLUMNS_IN_INDEX, K::U16, nullptr, 0},
    {SQL_MAX_COLUMNS_IN_ORDER_BY, K::U16, nullptr, 0},
    {SQL_MAX_COLUMNS_IN_SELECT, K::U16, nullptr, 0},
    {SQL_MAX_COLUMNS_IN_TABLE, K::U16, nullptr, 0},
    {SQL_MAX_INDEX_SIZE, K::U32, nullptr, 0},
    {SQL_MAX_ROW_SIZE_INCLUDES_LONG, K::Str, "N", 0},
    {SQL_MAX_ROW_SIZE, K::U32, nullptr, 0},
    {SQL_MAX_STATEMENT_LEN, K::U32, nullptr, 0},
    {SQL_MAX_TABLES_IN_SELECT, K::U16, nullptr, 0},
    {SQL_MAX_USER_NAME_LEN, K::U16, nullptr, 128},
    {SQL_MAX_CHAR_LITERAL_LEN, K::U32, nullptr, 0},
    {SQL_TIMEDATE_ADD_INTERVALS, K::U32, nullptr, 0},
    {SQL_TIMEDATE_DIFF_INTERVALS, K::U32, nullptr, 0},
    {SQL_NEED_LONG_DATA_LEN, K::Str, "N", 0},
    {SQL_MAX_BINARY_LITERAL_LEN, K::U32, nullptr, 0},
    {SQL_LIKE_ESCAPE_CLAUSE, K::Str, "Y", 0},
    {SQL_CATALOG_LOCATION, K::U16, nullptr, 0},
    {SQL_OJ_CAPABILITIES, K::U32, nullptr, SQL_OJ_LEFT | SQL_OJ_NOT_ORDERED | SQL_OJ_ALL_COMPARISON_OPS},
    {SQL_ACTIVE_ENVIRONMENTS, K::U16, nullptr, 0},
    {SQL_ASYNC_MODE, K::U32, nullptr, SQL_AM_NONE},
    {SQL_BATCH_ROW_COUNT, K::U32, nullptr, 0},
    {SQL_BATCH_SUPPORT, K::U32, nullptr, 0},
    {SQL_DATETIME_LITERALS, K::U32, nullptr, SQL_DL_SQL92_DATE | SQL_DL_SQL92_TIME | SQL_DL_SQL92_TIMESTAMP},
    {SQL_DDL_INDEX, K::U32, nullptr, 0},
    {SQL_DESCRIBE_PARAMETER, K::Str, "N", 0},
    {SQL_DM_VER, K::Str, "", 0},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, K::U32, nullptr, 0},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, K::U32, nullptr, 0},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, K::U32, nullptr, SQL_CA1_NEXT},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, K::U32, nullptr, SQL_CA2_READ_ONLY_CONCURRENCY},
    {SQL_KEYSET_CURSOR_ATTRIBUTES1, K::U32, nullptr, 0},
    {SQL_KEYSET_CURSOR_ATTRIBUTES2, K::U32, nullptr, 0},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, K::U32, nullptr, 0},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, K::U32, nullptr, 0},
    {SQL_INFO_SCHEMA_VIEWS, K::U32, nullptr, 0},
    {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, K::U32, nullptr, 0},
    {SQL_MAX_IDENTIFIER_LEN, K::U16, nullptr, 128},
    {SQL_ODBC_INTERFACE_CONFORMANCE, K::U32, nullptr, SQL_OIC_CORE},
    {SQL_PARAM_ARRAY_ROW_COUNTS, K::U32, nullptr, SQL_PARC_NO_BATCH},
    {SQL_PARAM_ARRAY_SELECTS, K::U32, nullptr, SQL_PAS_NO_SELECT},
    {SQL_SQL_CONFORMANCE, K::U32, nullptr, SQL_SC_SQL92_ENTRY},
    {SQL_STANDARD_CLI_CONFORMANCE, K::U32, nullptr, SQL_SCC_ISO92_CLI},
    {SQL_XOPEN_CLI_YEAR, K::Str, "1995", 0},
    {SQL_AGGREGATE_FUNCTIONS, K::U32, nullptr, SQL_AF_ALL},
    {SQL_CREATE_TABLE, K::U32, nullptr, SQL_CT_CREATE_TABLE},
    {SQL_DROP_TABLE, K::U32, nullptr, SQL_DT_DROP_TABLE},
    {SQL_SQL92_PREDICATES, K::U32, nullptr, 0},
    {SQL_SQL92_VALUE_EXPRESSIONS, K::U32, nullptr, 0},
    {SQL_CURSOR_SENSITIVITY, K::U32, nullptr, SQL_UNSPECIFIED},
    {SQL_COLLATION_SEQ, K::Str, "", 0},
    {SQL_INSERT_STATEMENT, K::U32, nullptr, SQL_IS_INSERT_LITERALS | SQL_IS_INSERT_SEARCHED},
    // Conversions by the CONVERT scalar function: none unless a driver says otherwise (SQL_CONVERT_FUNCTIONS 0).
    {SQL_CONVERT_BIGINT, K::U32, nullptr, 0},
    {SQL_CONVERT_BINARY, K::U32, nullptr, 0},
    {SQL_CONVERT_BIT, K::U32, nullptr, 0},
    {SQL_CONVERT_CHAR, K::U32, nullptr, 0},
    {SQL_CONVERT_DATE, K::U32, nullptr, 0},
    {SQL_CONVERT_DECIMAL, K::U32, nullptr, 0},
    {SQL_CONVERT_DOUBLE, K::U32, nullptr, 0},
    {SQL_CONVERT_FLOAT, K::U32, nullptr, 0},
    {SQL_CONVERT_INTEGER, K::U32, nullptr, 0},
    {SQL_CONVERT_LONGVARCHAR, K::U32, nullptr, 0},
    {SQL_CONVERT_NUMERIC, K::U32, nullptr, 0},
    {SQL_CONVERT_REAL, K::U32, nullptr, 0},
    {SQL_CONVERT_SMALLINT, K::U32, nullptr, 0},
    {SQL_CONVERT_TIME, K::U32, nullptr, 0},
    {SQL_CONVERT_TIMESTAMP, K::U32, nullptr, 0},
    {SQL_CONVERT_TINYINT, K::U32, nullptr, 0},
    {SQL_CONVERT_VARBINARY, K::U32, nullptr, 0},
    {SQL_CONVERT_VARCHAR, K::U32, nullptr, 0},
    {SQL_CONVERT_LONGVARBINARY, K::U32, nullptr, 0},
    {SQL_CONVERT_WCHAR, K::U32, nullptr, 0},
    {SQL_CONVERT_WLONGVARCHAR, K::U32, nullptr, 0},
    {SQL_CONVERT_WVARCHAR, K::U32, nullptr, 0},
    {SQL_CONVERT_INTERVAL_DAY_TIME, K::U32, nullptr, 0},
    {SQL_CONVERT_INTERVAL_YEAR_MONTH, K::U32, nullptr, 0},
    {SQL_CONVERT_GUID, K::U32, nullptr, 0},
    // Definitions: tables and views; SQL-92's schemas, domains, assertions, character sets, collations and
    // translations only where a driver says so.
    {SQL_CREATE_VIEW, K::U32, nullptr, SQL_CV_CREATE_VIEW},
    {SQL_DROP_VIEW, K::U32, nullptr, SQL_DV_DROP_VIEW},
    {SQL_ALTER_DOMAIN, K::U32, nullptr, 0},
    {SQL_CREATE_ASSERTION, K::U32, nullptr, 0},
    {SQL_CREATE_CHARACTER_SET, K::U32, nullptr, 0},
    {SQL_CREATE_COLLATION, K::U32, nullptr, 0},
    {SQL_CREATE_DOMAIN, K::U32, nullptr, 0},
    {SQL_CREATE_SCHEMA, K::U32, nullptr, 0},
    {SQL_CREATE_TRANSLATION, K::U32, nullptr, 0},
    {SQL_DROP_ASSERTION, K::U32, nullptr, 0},
    {SQL_DROP_CHARACTER_SET, K::U32, nullptr, 0},
    {SQL_DROP_COLLATION, K::U32, nullptr, 0},
    {SQL_DROP_DOMAIN, K::U32, nullptr, 0},
    {SQL_DROP_SCHEMA, K::U32, nullptr, 0},
    {SQL_DROP_TRANSLATION, K::U32, nullptr, 0},
    {SQL_INDEX_KEYWORDS, K::U32, nullptr, SQL_IK_NONE},
    // SQL-92 features claimed only where a driver says so.
    {SQL_SQL92_DATETIME_FUNCTIONS, K::U32, nullptr, 0},
    {SQL_SQL92_FOREIGN_KEY_DELETE_RULE, K::U32, nullptr, 0},
    {SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, K::U32, nullptr, 0},
    {SQL_SQL92_GRANT, K::U32, nullptr, 0},
    {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, K::U32, nullptr, 0},
    {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, K::U32, nullptr, 0},
    {SQL_SQL92_REVOKE, K::U32, nullptr, 0},
    {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, K::U32, nullptr, 0},
    {SQL_SQL92_STRING_FUNCTIONS, K::U32, nullptr, 0},
};

}  // namespace

// Asks the driver first, and any answer it gives wins. Next come answers that depend on this
// connection, then the kInfo table. A type found nowhere posts kaErrInfoType.
KaStatus BaseConnection::answerInfo(SQLUSMALLINT type, BaseInfoValue& v, BaseInfoValType& t) {
    // t starting at kaInfoNone is how an unanswered driver call is told apart from an answer.
    t = kaInfoNone;
    // A driver failure ends the lookup; no default is substituted.
    if (getAskedForInfo(type, v, t) != KA_OK) return KA_FAIL;
    if (t != kaInfoNone) return KA_OK;
    switch (type) {  // answers that depend on the connection
    case SQL_DATA_SOURCE_NAME: v.text = dsn_; t = kaInfoString; return KA_OK;
    case SQL_DRIVER_NAME: {
        // Starts empty, so the answer is an empty string unless getDllName writes into it.
        char buf[256] = "";
        getDllName(buf, sizeof buf);
        v.text = buf;
        t = kaInfoString;
        return KA_OK;
    }
    // This is the answer for SQL_ODBC_VER. SQL_DRIVER_ODBC_VER comes from the table row instead.
    case SQL_ODBC_VER: v.text = "03.52"; t = kaInfoString; return KA_OK;
    case SQL_USER_NAME:
        // Without a UID attribute, v.text is left as it was. This case returns before the table,
        // so the table's SQL_USER_NAME row is never used.
        if (const std::string* u = attributes.find("UID")) v.text = *u;
        t = kaInfoString;
        return KA_OK;
    // Taken from the connection's identifierQuote. The table's SQL_IDENTIFIER_QUOTE_CHAR row is
    // never reached.
    case SQL_IDENTIFIER_QUOTE_CHAR: v.text = identifierQuote; t = kaInfoString; return KA_OK;
    case SQL_ACTIVE_STATEMENTS: v.number = 0; t = kaInfoShort; return KA_OK;
    case SQL_CATALOG_NAME: {
        // Catalog names are supported exactly where the driver says they may be used.
        BaseInfoValue usage;
        BaseInfoValType kind;
        // Recursion, so a driver's own SQL_CATALOG_USAGE answer counts. Without one the table
        // gives 0 and the answer here is "N".
        if (answerInfo(SQL_CATALOG_USAGE, usage, kind) != KA_OK) return KA_FAIL;
        // Any nonzero numeric usage bitmask gives "Y". A string-typed answer counts as no support.
        v.text = kind != kaInfoString && usage.number != 0 ? "Y" : "N";
        t = kaInfoString;
        return KA_OK;
    }
    default: break;
    }
    // A linear scan of the table; the first row with the type answers.
    for (const auto& r : kInfo) {
        if (r.type != type) continue;
        if (r.kind == K::Str) v.text = r.text, t = kaInfoString;
        else if (r.kind == K::U16) v.number = r.number, t = kaInfoShort;
        else v.number = r.number, t = kaInfoLong;
        return KA_OK;
    }
    // No driver, connection or table answer: the error is posted on the current list.
    addOdbcError(kaErrInfoType);
    return KA_FAIL;
}

// A numeric view of an answer for the framework's own use.
KaStatus BaseConnection::getInfo(SQLUSMALLINT type, SQLUINTEGER& value) {
    BaseInfoValue v;
    BaseInfoValType t;
    if (answerInfo(type, v, t) != KA_OK) return KA_FAIL;
    // String answers read as 0.
    value = t == kaInfoString ? 0 : v.number;
    return KA_OK;
}

// The ANSI entry point. Strings are copied into the caller's buffer, and numbers are written as 2
// or 4 bytes depending on the row kind.
SQLRETURN BaseConnection::SQLGetInfoA(SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* outLen) {
    // Holds the connection's lock, clears its errors and makes them current until done() or
    // fail().
    Entry entry(errors_, &lock_);
    // Checked before any lookup, so a negative length fails even for numeric types.
    if (bufLen < 0) return entry.fail(kaErrBufferLength);
    BaseInfoValue v;
    BaseInfoValType t;
    // answerInfo has already posted the error.
    if (answerInfo(type, v, t) != KA_OK) return entry.done(SQL_ERROR);
    // copyOut may truncate and post 01004; done() then turns its success into success with info.
    if (t == kaInfoString) return entry.done(odbcfw::copyOut(v.text, static_cast<SQLCHAR*>(value), bufLen, outLen));
    if (t == kaInfoShort) {
        // bufLen is not consulted for numbers. A null value pointer skips the write, but the
        // length is still reported.
        if (value) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(v.number);
        if (outLen) *outLen = sizeof(SQLUSMALLINT);
    } else {
        if (value) *static_cast<SQLUINTEGER*>(value) = v.number;
        if (outLen) *outLen = sizeof(SQLUINTEGER);
    }
    return entry.done(SQL_SUCCESS);
}

namespace {
// The functions the framework implements (the connection's isFunctionSupported and the shell's exports
// narrow this).
constexpr SQLUSMALLINT kFunctions[] = {
    SQL_API_SQLALLOCHANDLE, SQL_API_SQLFREEHANDLE, SQL_API_SQLCONNECT, SQL_API_SQLDRIVERCONNECT,
    SQL_API_SQLBROWSECONNECT, SQL_API_SQLDISCONNECT, SQL_API_SQLPREPARE, SQL_API_SQLEXECUTE, SQL_API_SQLEXECDIRECT,
    SQL_API_SQLFETCH, SQL_API_SQLFETCHSCROLL, SQL_API_SQLEXTENDEDFETCH, SQL_API_SQLGETDATA, SQL_API_SQLBINDCOL,
    SQL_API_SQLBINDPARAMETER, SQL_API_SQLNUMPARAMS, SQL_API_SQLNUMRESULTCOLS, SQL_API_SQLDESCRIBECOL,
    SQL_API_SQLCOLATTRIBUTE, SQL_API_SQLDESCRIBEPARAM, SQL_API_SQLROWCOUNT, SQL_API_SQLMORERESULTS,
    SQL_API_SQLCANCEL, SQL_API_SQLCLOSECURSOR, SQL_API_SQLFREESTMT, SQL_API_SQLGETCURSORNAME,
    SQL_API_SQLSETCURSORNAME, SQL_API_SQLGETSTMTATTR, SQL_API_SQLSETSTMTATTR, SQL_API_SQLGETCONNECTATTR,
    SQL_API_SQLSETCONNECTATTR, SQL_API_SQLGETENVATTR, SQL_API_SQLSETENVATTR, SQL_API_SQLGETINFO,
    SQL_API_SQLGETFUNCTIONS, SQL_API_SQLGETTYPEINFO, SQL_API_SQLNATIVESQL, SQL_API_SQLPARAMDATA,
    SQL_API_SQLPUTDATA, SQL_API_SQLSETPOS, SQL_API_SQLSETSCROLLOPTIONS, SQL_API_SQLENDTRAN, SQL_API_SQLERROR,
    SQL_API_SQLGETDIAGREC, SQL_API_SQLGETDIAGFIELD, SQL_API_SQLGETDESCFIELD, SQL_API_SQLGETDESCREC,
    SQL_API_SQLSETDESCFIELD, SQL_API_SQLSETDESCREC, SQL_API_SQLCOPYDESC, SQL_API_SQLTABLES, SQL_API_SQLCOLUMNS,
    SQL_API_SQLSPECIALCOLUMNS, SQL_API_SQLSTATISTICS, SQL_API_SQLPRIMARYKEYS, SQL_API_SQLFOREIGNKEYS,
    SQL_API_SQLPROCEDURES, SQL_API_SQLPROCEDURECOLUMNS, SQL_API_SQLTABLEPRIVILEGES, SQL_API_SQLCOLUMNPRIVILEGES,
    SQL_API_SQLBULKOPERATIONS,
};
}  // namespace

// Membership in kFunctions or the ODBC 2 names, then narrowed by the shell's exportsFunction if
// one is set. The result is always KA_OK.
KaStatus BaseConnection::isFunctionSupported(SQLUSMALLINT function, bool& supported) {
    supported = false;
    // The full list is scanned, so a repeated entry does no harm.
    for (SQLUSMALLINT f : kFunctions)
        if (f == function) supported = true;
    // ODBC 2 names of functions the framework has under their ODBC 3 names.
    if (function == SQL_API_SQLALLOCCONNECT || function == SQL_API_SQLALLOCENV || function == SQL_API_SQLALLOCSTMT ||
        function == SQL_API_SQLFREECONNECT || function == SQL_API_SQLFREEENV || function == SQL_API_SQLTRANSACT ||
        function == SQL_API_SQLCOLATTRIBUTES || function == SQL_API_SQLGETCONNECTOPTION ||
        function == SQL_API_SQLSETCONNECTOPTION || function == SQL_API_SQLGETSTMTOPTION ||
        function == SQL_API_SQLSETSTMTOPTION || function == SQL_API_SQLSETPARAM)
        supported = true;
    // The callback can only narrow what is already supported, since supported must be true first.
    // The ODBC 2 names are exempt, so they stay supported whatever the callback says.
    if (supported && env_->exportsFunction != nullptr && function != SQL_API_SQLALLOCCONNECT &&
        function != SQL_API_SQLALLOCENV && function != SQL_API_SQLALLOCSTMT && function != SQL_API_SQLFREECONNECT &&
        function != SQL_API_SQLFREEENV && function != SQL_API_SQLTRANSACT && function != SQL_API_SQLCOLATTRIBUTES &&
        function != SQL_API_SQLGETCONNECTOPTION && function != SQL_API_SQLSETCONNECTOPTION &&
        function != SQL_API_SQLGETSTMTOPTION && function != SQL_API_SQLSETSTMTOPTION && function != SQL_API_SQLSETPARAM)
        supported = env_->exportsFunction(function);
    return KA_OK;
}

SQLRETURN BaseConnection::SQLGetFunctions(SQLUSMALLINT function, SQLUSMALLINT* supported) {
    Entry entry(errors_, &lock_);
    // Both output forms need somewhere to write.
    if (supported == nullptr) return entry.fail(kaErrNullPointer);
    // The ODBC 3 form is a bitmap of SQL_API_ODBC3_ALL_FUNCTIONS_SIZE 16-bit words, cleared first
    // so only supported bits are set.
    if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
        std::memset(supported, 0, sizeof(SQLUSMALLINT) * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE);
        // Function 0 is skipped. For f = 40, word 40 >> 4 = 2 gets bit 40 & 15 = 8.
        for (SQLUSMALLINT f = 1; f < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++f) {
            bool s = false;
            // A failure returns at once, leaving the bitmap partly filled.
            if (isFunctionSupported(f, s) != KA_OK) return entry.done(SQL_ERROR);
            if (s) supported[f >> 4] |= static_cast<SQLUSMALLINT>(1u << (f & 15));
        }
        return entry.done(SQL_SUCCESS);
    }
    if (function == SQL_API_ALL_FUNCTIONS) {
        // The ODBC 2 form is an array of 100 entries indexed by function id 0–99, each SQL_TRUE or
        // SQL_FALSE.
        for (SQLUSMALLINT f = 0; f < 100; ++f) {
            bool s = false;
            if (isFunctionSupported(f, s) != KA_OK) return entry.done(SQL_ERROR);
            supported[f] = s ? SQL_TRUE : SQL_FALSE;
        }
        return entry.done(SQL_SUCCESS);
    }
    bool s = false;
    // A single function id answers with one SQL_TRUE or SQL_FALSE.
    if (isFunctionSupported(function, s) != KA_OK) return entry.done(SQL_ERROR);
    *supported = s ? SQL_TRUE : SQL_FALSE;
    return entry.done(SQL_SUCCESS);
}

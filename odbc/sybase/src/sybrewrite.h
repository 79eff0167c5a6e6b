// The Sybase driver's text rewriting as pure functions: escape clauses in the server's dialect, the CONVERT
// type map, column nullability for CREATE TABLE and ALTER TABLE ... ADD, the procedure-call check, parameter
// marker naming, statement identifiers and version texts. The SQL Server driver builds this file in as well.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The outcome of a rewrite: the text, or an error (framework index and message id, with an insert).
struct SybRewrite {
    bool ok = true;
    std::string text;
    int errorIndex = 0;
    unsigned messageId = 0;
    std::string insert;
};

// The server's own reserved words beyond ODBC's (SQLGetInfo(SQL_KEYWORDS) of both Transact-SQL drivers).
inline constexpr const char kSybServerKeywords[] =
    "ARITH_OVERFLOW,BREAK,BROWSE,BULK,CHAR_CONVERT,CHECKPOINT,CLUSTERED,COMPUTE,CONFIRM,CONTROLROW,"
    "DATABASE,DBCC,DISK,DUMMY,DUMP,ENDTRAN,ERRLVL,ERRORDATA,ERROREXIT,EXIT,FILLFACTOR,HOLDLOCK,"
    "IDENTITY_INSERT,IF,INDEX,KILL,LINENO,LOAD,MAX_ROWS_PER_PAGE,MIRROR,MIRROREXIT,NOHOLDLOCK,"
    "NONCLUSTERED,NUMERIC_TRUNCATION,OFF,OFFSETS,ONCE,ONLINE,OVER,PARTITION,PERM,PERMANENT,PLAN,PRINT,"
    "PROC,PROCESSEXIT,RAISERROR,READ,READTEXT,RECONFIGURE,REPLACE,RESERVED_PGS,RETURN,ROLE,ROWCNT,"
    "ROWCOUNT,RULE,SAVE,SETUSER,SHARED,SHUTDOWN,STATISTICS,STRIPE,SYB_IDENTITY,SYB_RESTREE,SYB_TERMINATE,"
    "TEMP,TEXTSIZE,TRAN,TRIGGER,TRUNCATE,TSEQUAL,UNPARTITION,USE,USED_PGS,USER_OPTION,WAITFOR,WHILE,"
    "WRITETEXT";

// Literal escapes: {t 'hh:mm:ss'} -> 'hh:mm:ssAM', {d 'yyyy-mm-dd'} -> 'yyyymmdd',
// {ts 'yyyy-mm-dd hh:mm[:ss][.fff]'} -> 'yyyymmdd hh:mm[:ss][:mmm]AM'. Hour 0 is 12AM, 12 is 12PM.
SybRewrite sybTimeLiteral(std::string_view value);
SybRewrite sybDateLiteral(std::string_view value);
SybRewrite sybTimestampLiteral(std::string_view value);

// The server type text of an ODBC type keyword of CONVERT ("int,", "decimal(38,4)," ...); "" when unknown.
// `noDecimal`: SQL_DECIMAL becomes money (servers before version 10).
std::string sybConvertTargetType(std::string_view keyword, bool noDecimal);
// The date part of an SQL_TSI_ interval keyword ("dd,"); "" when unknown.
std::string sybIntervalPart(std::string_view keyword);

// A scalar function escape {fn name(args)} with the framework's function number; serverVersion as 1103.
SybRewrite sybScalarFunction(int function, std::string_view name, const std::vector<std::string>& args,
                             unsigned serverVersion);

// {call p(a, ...)} -> "EXEC p a, ..."; with the return value "EXEC ? = p a, ...".
std::string sybCallEscape(std::string_view procedure, const std::vector<std::string>& args, bool returnValue);

// Column nullability: CREATE TABLE and ALTER TABLE ... ADD column definitions without NULL or NOT NULL get
// " NULL" (bit columns " NOT NULL"). `warnings` receives the message ids to post (1211 a bit column made NOT
// NULL, 1210 a column carried NULL while another got it added). The text is unchanged for other statements.
std::string sybAddColumnNullability(std::string_view sql, std::vector<unsigned>& warnings);

// The procedure-call check of an "EXEC ..." text.
struct SybExecCheck {
    bool isCall = false;
    bool returnStatus = false;  // "EXEC ? = p ...": the first parameter receives the return status
    bool rpc = false;           // every argument is a "?": sent as an RPC of `procedure`
    std::string procedure;      // parts joined by ".", with ";n" when given
    std::string text;           // the text without the return-status marker (language form)
    int markers = 0;            // "?" markers among the arguments
    bool warn1219 = false;      // a return status asked for, but not an RPC
};
SybExecCheck sybCheckExecProcedureCall(std::string_view sql);

// Replaces each "?" marker outside quotes and comments by name(n) (n from 1).
std::string sybNameParameterMarkers(std::string_view sql, const std::function<std::string(int)>& name);
// The text that describes a SELECT with parameters without reading a row: every marker as NULL and the
// condition 0=1 added (before its own WHERE clause's, or as a WHERE clause before GROUP BY, HAVING, ORDER BY,
// UNION, COMPUTE or FOR at its top level).
std::string sybDescribeProbe(std::string_view sql);
// "@0001" for marker 1.
std::string sybMarkerName(int n);
// A value written into a statement's text: bytes as 0x and hexadecimal digits, a number as it stands, text in
// quotes with its quotes doubled.
std::string sybValueLiteral(std::string_view value, bool binary, bool number);

// "S" and eight upper-case hexadecimal digits of the counter, bytes least significant first.
std::string sybStatementId(std::uint32_t counter);

// A version text as a*1000+b*100+c*10+d: the server's ("SQL Server/11.0.3/...") or the client's
// ("Sybase Client-Library/11.1.1/..."). `ok` is false (and the result 490 or 1000) when the text does not match.
unsigned sybParseVersion(std::string_view text, bool server, bool& ok);

// Splits the initialization string at ";", dropping empty pieces.
std::vector<std::string> sybSplitInitString(std::string_view text);

// Whether a database name may be sent in a USE: letters, digits, "_", "#", "$", "@"; at most 30; not empty.
bool sybIsPlainName(std::string_view name);

// The table_type argument of sp_tables: each type of an application's list not already quoted put in single
// quotes (quotes in it doubled), blanks around the types dropped; unknown types are the server's to judge.
std::string sybTableTypeList(std::string_view types);
// Whether the server's catalog procedure compares the parameter (named without "@") as a search pattern: LIKE with
// the escape "\", the drivers' SQL_SEARCH_PATTERN_ESCAPE. It compares the others as they stand.
bool sybIsPatternParameter(std::string_view procedure, std::string_view parameter);
// An argument of the application for a catalog procedure's parameter: as it stands, but for an identifier
// (SQL_ATTR_METADATA_ID on) going to a pattern parameter, whose "%", "_" and "\" are escaped so that it matches
// only itself.
std::optional<std::string> sybCatalogArgument(std::string_view procedure, std::string_view parameter,
                                              const std::optional<std::string>& value, bool identifier);
// A procedure's name as ODBC shows it: the group number ";1" cut (";2" and up, ";10", kept).
std::string sybCutGroupNumber(std::string name);
// UPDATE_RULE and DELETE_RULE of a foreign key in the application's ODBC version: the server's restrict (1) is
// ODBC 3's SQL_NO_ACTION (3) and stays SQL_RESTRICT (1) for an ODBC 2 application.
int sybOdbcReferentialRule(int serverRule, bool odbc2);

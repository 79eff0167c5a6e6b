// The OpenIngres drivers' text work that needs no server: classifying a statement, the repeated-query decision
// and the replacement of literal values by parameters, date texts in both directions, search clauses of the
// catalog queries, the SQL type of a catalog row, the framework error index of a server failure, and the
// translation of ODBC escape clauses. Pure functions over their arguments, so that tests and the fuzz target
// reach every rule without a server.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------- classifying

// kindFlags bits of a statement.
enum : std::uint32_t {
    oingKindSet = 1u << 0,
    oingKindUpdatable = 1u << 1,
    oingKindCreateProc = 1u << 2,
    oingKindDropProc = 1u << 3,
    oingKindExecProc = 1u << 4,
    oingKindExecFunc = 1u << 5,
};
// Outside quoted text, every white-space character becomes a blank; with `doubleByte`, an ideographic space
// (0x81 0x40) becomes two blanks and other two-byte characters are stepped over whole.
void oingBlankWhiteSpace(std::string& text, bool doubleByte);
// The kind bits of a statement by its first two words (oingKindUpdatable is the framework's, not set here).
std::uint32_t oingClassify(std::string_view text);

// One literal value that replacement took out of a statement's text.
struct OingLiteral {
    enum Kind { text, number, null } kind;
    std::string value;  // text without its quotes (doubled quotes made one); a number's text
};

// The repeated-query decision and value replacement (for a statement with no updatable mark).
struct OingRepeatPlan {
    bool repeated = false;
    bool aggregate = false;
    int verb = 10;                      // BaseSqlString verbs: 3 DELETE, 6 INSERT, 8 SELECT, 9 UPDATE, 10 other
    std::string text;                   // the text to run ("REPEATED" removed, literals made "?")
    std::vector<OingLiteral> literals;  // in marker order
    std::size_t badExponentAt = 0;      // 1-based position of a malformed exponent (0: none)
};
// verb: the framework's verb of the text; repeatedCacheSize, repeatedSelects (0, 1, 2), valueReplacement and
// hasMarkers as the connection and statement have them.
OingRepeatPlan oingPlanRepeated(std::string_view text, int verb, int repeatedCacheSize, int repeatedSelects,
                                bool valueReplacement, bool hasMarkers);

// The describe cache's key of a statement: its text with every search condition that holds a parameter marker
// stripped, "WHERE" and all, up to the clause after it (GROUP, HAVING, ORDER, UNION, INTERSECT, EXCEPT, FOR) or
// the end. Only the conditions outside parentheses go: a condition decides which rows come, not what their
// columns are, so statements that differ only in such conditions share one description; a UNION's later
// operands and every other clause stay in the key. A text without markers is its own key.
std::string oingDescribeKey(std::string_view text);

// The pieces a procedure's text is sent in: at most 239 characters each, a full piece ending before its last
// run of identifier characters (letters, digits, # $ % @ _) so that no word is split; a piece that is one run of
// identifier characters is cut at 239 rather than shrinking to nothing.
std::vector<std::string> oingProcedurePieces(std::string_view text);

// ---------------------------------------------------------------------------------------------- dates

// A timestamp as the 24-character date text the server reads: dd-mmm-yyyy hh:mm:ss and four blanks (date format
// 8 mmm-dd-yyyy, 9 yyyy-mmm-dd unless dayFirstAlways); 9999-12-31 23:59:59 is the empty date, 24 blanks.
std::string oingTimestampText(const SQL_TIMESTAMP_STRUCT& ts, int dateFormat, bool dayFirstAlways);
// The date format a date text is written in (1 US ... 9 YMD), 0 when unrecognised.
int oingDetectDateFormat(std::string_view text);
// Reads a date text of date format `format` (0: detected, and written back). 24 blanks (or an empty text) are
// the empty date, 9999-12-31 23:59:59. False when the text does not hold a date of that format with fields in
// their ranges.
bool oingConvertTimestamp(std::string_view text, int& format, int centuryBoundary, SQL_TIMESTAMP_STRUCT& out);

// ---------------------------------------------------------------------------------------------- session

// The statement that sets the session's lock level for LockMode's first digit (0 row, 2 table, else page).
const char* oingLockModeText(int lockMode);
// The statement for a transaction isolation level (SQL_TXN_...); nullptr for any other value.
const char* oingIsolationText(unsigned long level);

// ---------------------------------------------------------------------------------------------- catalog

// A search phrase for a catalog argument: " = 'value'" or " LIKE 'value%' ESCAPE '\'" (quotes doubled).
// A value with no unescaped "%" or "_" is compared whole; escapes are kept for the LIKE.
// Whether the server's name "colN" of result column N (from 1) is a column's own name: the select list's N-th
// item names it (a column, perhaps qualified, or an alias). The server gives an expression without a name that
// name as well, so an item that is not that name is unnamed. A "*" list names every column.
bool oingSelectItemIsNamed(std::string_view sql, int item, std::string_view name);
std::string oingSearchClause(std::string_view argument);
// A text quoted with single quotes, quotes doubled.
std::string oingQuote(std::string_view value);
// The SQL type of a catalog row by the server's type code, its type name and its length.
int oingIngresSqlType(int code, std::string_view name, int length);
// Whether a catalog column of the server's type is MONEY.
bool oingIsMoney(int code, std::string_view name);

// ---------------------------------------------------------------------------------------------- errors

// The framework error index of a server failure by its SQLCODE and message text.
int oingErrorIndex(int sqlcode, std::string_view text);

// ---------------------------------------------------------------------------------------------- escapes

struct OingEscapeContext {
    bool ingresServer = true;   // the server's DBMS_TYPE is INGRES
    bool openSql = false;       // the connection uses the Open SQL grammar
    bool likeEscape = true;     // the server's ESCAPE capability is "Y"
    std::string database;       // the connection's database name
};
struct OingEscapeResult {
    bool ok = true;
    std::string text;
    int errorIndex = 0;
    unsigned messageId = 0;
};
// The server's form of one escape clause: type and function as the framework numbers them, the function's name,
// its arguments and the clause's text after its keyword.
OingEscapeResult oingEscape(int type, int function, const std::vector<std::string>& args, std::string_view body,
                            const OingEscapeContext& ctx);

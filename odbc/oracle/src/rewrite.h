// The statement text as the server takes it, and Oracle's own value encodings: pure functions of the
// driver's prepare, bind and fetch steps, kept apart so that they are tested as tables.
#pragma once

#include <base/oracle_date.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ":V" n and ":C" n, ended with a zero byte (the marker names of parameters and of result-set cursors); the
// buffer holds at least 8 bytes. Exported by both drivers.
extern "C" [[gnu::visibility("default")]] void formatParameter(unsigned char* buffer, unsigned short n);
extern "C" [[gnu::visibility("default")]] void formatCursorParameter(unsigned char* buffer, unsigned short n);

// The server's reserved words beyond ODBC's own (SQLGetInfo(SQL_KEYWORDS) of both Oracle drivers).
inline constexpr const char kOracleServerKeywords[] =
    "ACCESS,AUDIT,CLUSTER,COMMENT,COMPRESS,EXCLUSIVE,FILE,IDENTIFIED,INCREMENT,INITIAL,LOCK,LONG,MAXEXTENTS,"
    "MINUS,MLSLABEL,MODE,MODIFY,NOAUDIT,NOCOMPRESS,NOWAIT,NUMBER,OFFLINE,ONLINE,PCTFREE,RAW,RENAME,RESOURCE,"
    "ROW,ROWID,ROWNUM,SHARE,START,SUCCESSFUL,SYNONYM,SYSDATE,TRIGGER,UID,VALIDATE,VARCHAR2";

// A quoted literal too long for the statement text, sent as a parameter instead.
struct Or8Literal {
    std::uint16_t oracleType = 0;  // 8 LONG, 24 LONG RAW, 112 CLOB, 113 BLOB
    std::string data;              // the text unquoted, or the bytes hex-decoded
    std::string text;              // the text unquoted (kept so that a character column gets the digits)
    bool hexDigits = false;        // the content was all hexadecimal digits
};

struct Or8Rewritten {
    std::string text;
    std::vector<Or8Literal> literals;
    bool query = false;        // prepared as a query (SELECT)
    bool procedure = false;    // a block that begins with BEGIN
    bool rowidReturn = false;  // an INSERT that returns the new row's ROWID into :RID1
    std::string tableRef;      // the table of an INSERT or UPDATE
};

// Rewrites a text whose "?" markers are already ":Vn" (`markers` of them): empty literals compared after WHERE
// become IS NULL / IS NOT NULL, single-quoted literals over `longLiteral` characters become parameters, white space
// other than blanks becomes blanks (unless kept), an INSERT returns its ROWID (servers 8.0 and later), and a
// trailing ";" is dropped where the server does not take one. `verb` is the framework's verb class.
// `longLiteral` is the most characters a literal keeps in the text (4000; the Oracle 7 driver's 2000).
Or8Rewritten or8RewriteSql(std::string_view text, int verb, int markers, bool keepWhiteSpace, bool before80,
                           std::size_t longLiteral = 4000);

// The name after a keyword: kind 0 after BEGIN (up to "(" or ";"; a ":name :=" before it marks a function
// call), 1 after INTO (up to " VALUES", " VALUES(" or "("), 2 after UPDATE (up to " SET" or " SET(").
std::string or8ObjectAfterKeyword(std::string_view text, int kind, bool* functionCall = nullptr);

// The call of a block "BEGIN [:Vr :=] name[(arg, ...)]; END;": the marker that receives a function's result,
// the routine's name, each argument's text (split at commas outside quotes and parentheses) and where the
// argument list's parentheses are (npos when the call has none). False when the text is no such call.
struct Or8Call {
    std::string resultMarker;   // ":V1" of "BEGIN :V1 := f(...)", else ""
    std::size_t resultStart = 0, resultEnd = 0;  // the text of "<marker> :=" (with the blanks after it)
    std::string name;
    std::vector<std::string> args;
    std::size_t open = std::string::npos, close = std::string::npos;
};
bool or8ParseCall(std::string_view block, Or8Call& call);
// The procedure argument (index into the described list, which for a function starts with its result) that
// the call's argument `given` fills: the call gives either every argument or only those that are no cursor,
// in order. -1 when the call gives neither.
int or8ArgumentOfCall(const std::vector<bool>& cursorArgs, std::size_t givenCount, std::size_t given);
// The block with each cursor argument replaced by ":C1", ":C2", ... and the call's own arguments in the other
// positions; "" when the call's arguments cannot be matched to the routine's.
std::string or8ResultSetCall(std::string_view block, const Or8Call& call, const std::vector<bool>& cursorArgs);

// The block's call without the arguments given by the markers ":Vn" for which `leftOut(n)` holds (parameters
// the application gave as SQL_DEFAULT_PARAM), so that the routine takes their default values: the arguments
// that stay are written in named notation, "NAME => text", NAME being the routine's argument in that place
// (`names`: the routine's arguments in order, without a function's result); an argument already named stays as
// written. The block as it is when nothing is left out; "" when the call cannot be rebuilt (more arguments
// than the routine has, an argument without a name).
std::string or8CallWithout(std::string_view block, const std::vector<std::string>& names,
                           const std::function<bool(int)>& leftOut);

// ODBC's SQL type of an Oracle type code (NUMBER without precision and scale is DOUBLE, with them DECIMAL),
// and the column size of an SQL type: `declared` when not 0 for character and binary types (else 4000 / 2000,
// or 999 / 255 with SmallProcColVarchar), 19 for dates, 2147483647 for long types, `other` for the rest.
int or8SqlTypeOf(int oracleType, int precision, int scale);
unsigned long or8ColumnSizeOf(int sqlType, unsigned long other, unsigned long declared, bool smallVarchar);
// A procedure argument as SQLDescribeParam gives it: its SQL type, column size and decimal digits.
struct Or8ParamShape {
    int sqlType = 0;
    unsigned long size = 0;
    int digits = 0;
};
Or8ParamShape or8ArgumentShape(int oracleType, int precision, int scale, unsigned long declared, bool smallVarchar);

// Keyset cursors: whether a SELECT can be run by ROWID (one table, no DISTINCT, no aggregate in its select
// list), the query of its ROWIDs, and the re-select of one row by ":n1".
bool or8KeysetCheck(std::string_view select);
std::string or8KeyQuery(std::string_view select, bool before80);
std::string or8RowReselect(std::string_view select);
// The markers a keyset cursor's queries can take: those of the conditions from FROM on are bound to the query of
// its ROWIDs; one in the select list would be lost by the re-select of a row, so such a SELECT is no keyset.
bool or8SelectListHasMarker(std::string_view select);

// Oracle NUMBER: decimal text ("-123.45", "1E+5") to the exponent byte and base-100 digits (0 is 0x80).
// Returns 0, or 1201 (exponent too small) / 1202 (too large), or -1 for text that is no number.
int or8EncodeNumber(std::string_view decimal, std::string& bytes);
// The same bytes without the text, for the value (negative ? -1 : 1) x mantissa x 10^exp10: written to out (room
// for 13), their count returned; 0 when NUMBER cannot hold the value (its first digit beyond 10^125 or 10^-130).
std::size_t or8EncodeParts(bool negative, std::uint64_t mantissa, int exp10, char* out);
// A double bound for a decimal parameter of `scale` (0 to 22) digits after the point, as the number of those
// digits' units it is, (negative ? -1 : 1) x units x 10^-scale: the value of its shortest decimal text, which has
// no digit past the scale (so nothing is cut from it). False when that cannot be told without the text: a double
// with digits past the scale, 2^51 units or more, or not finite.
bool or8DoubleAtScale(double d, int scale, bool& negative, std::uint64_t& units);
// NUMBER bytes to decimal text; false for malformed bytes.
bool or8DecodeNumber(std::string_view bytes, std::string& decimal);
// NUMBER bytes as an integer and a power of ten, value = (negative ? -1 : 1) x mantissa x 10^exp10, the mantissa
// without trailing zeros (0 for zero); false for malformed bytes and for more than 18 significant digits.
bool or8NumberParts(std::string_view bytes, bool& negative, std::uint64_t& mantissa, int& exp10);
// The same parts of bytes of at most 9 base-100 digits, read in one pass that keeps the zeros at the mantissa's end
// (10, "C1 0B", is 1 x 10^1 there, 10 x 10^0 here): the same value, for readers to which only the value matters.
// False for more digits and for malformed bytes.
bool or8ShortNumberParts(std::string_view bytes, bool& negative, std::uint64_t& mantissa, int& exp10);
// Those parts as an exact integer (false when it does not fit a long long), or as the double nearest to the value
// (false when one rounding cannot give it: a mantissa above 2^53 or a power of ten beyond 10^22).
bool or8ExactInteger(bool negative, std::uint64_t mantissa, int exp10, long long& out);
bool or8ExactDouble(bool negative, std::uint64_t mantissa, int exp10, double& out);
// NUMBER bytes as the double nearest to their value, whatever their number of digits: the double that reading
// their decimal text with strtod gives. False for malformed bytes.
bool or8NumberDouble(std::string_view bytes, double& out);

// Oracle DATE fields; zv::base::oracle_date reads and writes their seven bytes.
using Or8DateTime = zv::base::oracle_date::Fields;
// A date literal given as text for a DATE argument: the part between the first pair of apostrophes when there is
// one ("{ts '2024-02-29 10:30:00'}"), cut to its leading blanks and 19 characters, must begin with a year of at
// most 4 digits, "-", a month of 1 to 12 and "-", a day of 1 to 31 (each at most 2 digits); a time
// " HH:MI[:SS]" may follow. False for any other text and for a day the month does not have.
bool or8DateLiteral(std::string_view text, Or8DateTime& out);

// The column that a marker (":V3") fills in an INSERT (by the column list, else by position among
// `tableColumns`) or an UPDATE (its SET list); "" when the text does not say.
std::string or8TargetColumn(std::string_view text, std::string_view marker,
                            const std::vector<std::string>& tableColumns);

// The condition after the WHERE of a statement (outside literals and parentheses); "" when it has none.
std::string or8WhereCondition(std::string_view text);
// Whether marker ":V<n>" appears in a text (outside literals).
bool or8MarkerUsed(std::string_view text, int n);
// The number n of a marker ":Vn" (0 when the text is no such marker).
int or8MarkerNumber(std::string_view marker);

// "CURRENT OF name" of a positioned statement: where CURRENT starts and the cursor's name; npos when none.
std::pair<std::size_t, std::string> or8CurrentOfName(std::string_view text);

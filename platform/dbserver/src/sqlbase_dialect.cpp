// The SQLBase dialect: "@" functions and the system words SYSDATE, SYSTIME, SYSDATETIME, SYSTIMEZONE and USER,
// the system catalog as views over the engine's own catalog (owners SYSSQL and SYSADM), stored commands in the
// data dictionary, and the server's error numbers and texts.
//
// Rewrites happen on tokens outside quoted text and comments. Statements the engine has but the server does not
// (ATTACH, PRAGMA, VACUUM, ...) are refused, as are references to the engine's own schemas: they could reach
// files outside the data folder or change the session's settings.
#include <dbserver/exact_number.h>
#include <dbserver/sqlbase.h>
#include <dbserver/text_length.h>

#include "access.h"
#include "dialect_text.h"
#include "dialect_callbacks.h"
#include "engine_functions.h"
#include "dialect_tokens.h"
#include "engine_fault.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace dbserver::sqlbase {
namespace {

using text::ieq;
using text::literal;
using text::upper;

// ---------------------------------------------------------------------------------------------- messages

struct MessageRow {
    int code;
    // messageText replaces only the first "%s" with the detail; a text without one drops the
    // detail.
    const char* text;
};

// Numbers of the server's that no other file raises.
constexpr int kCheckFailed = 6803;  // a row that fails a CHECK condition (an integrity failure to clients)
constexpr int kReadOnly = 1150;     // a change to a read-only database
constexpr int kTooComplex = 1151;   // a statement nested deeper, or longer, than the server reads
constexpr int kOverflow = 1152;     // an integer result out of range

// Shared by kMessages and kNumberRules, so the exact-number fault and the server's message give
// the same words.
constexpr const char* kValueTooLongText = "Value is too long for its column";

// "%s" takes the detail.
constexpr MessageRow kMessages[] = {
    {kNoSuchRow, "Row number is outside the result set"},
    {kLogonDenied, "User name or password is not valid"},
    {kNotConnected, "Cursor is not connected to a database"},
    {kDataConversion, "Data value cannot be converted: %s"},
    {kColumnNotFound, "Column not found: %s"},
    {kTableExists, "Object already exists: %s"},
    {kNotNull, "Column cannot be NULL: %s"},
    {kTooFewValues, "Fewer values than columns"},
    {kTooManyValues, "More values than columns"},
    {kTableNotFound, "Table or view not found: %s"},
    {kUniqueKey, "Duplicate value in a unique index: %s"},
    {kSyntax, "Syntax error: %s"},
    {kIllegalCharacter, "Illegal character in the statement"},
    {kLiteralTooLong, "String literal is longer than 254 characters"},
    {kStatementRefused, "Statement not allowed: %s"},
    {kDatabaseNotFound, "Database not found: %s"},
    {kCommandNotFound, "Stored command not found: %s"},
    {kNoSuchFunction, "Function not found: %s"},
    {kCancelled, "Statement was cancelled"},
    {kBusy, "Database is locked by another session"},
    {kValueTooLong, kValueTooLongText},
    {kNoMoreRows, "No more rows"},
    {kNotCompiled, "Cursor has no compiled statement"},
    {kBadParameter, "Argument is not valid: %s"},
    {kParentKey, "Foreign key value has no parent row, or a parent row still has dependent rows"},
    {kCheckFailed, "Row does not satisfy the check condition: %s"},
    {kReadOnly, "Database is read-only"},
    {kTooComplex, "Statement is too complex"},
    {kOverflow, "Numeric value out of range"},
    {kEngine, "%s"},
};

// The text comes from messageText, so a code missing from kMessages still yields "Error N"
// followed by the detail.
ServerError message(int code, std::string_view detail = {}) { return {code, messageText(code, detail)}; }

// The server's number and detail for each kind of engine failure (names in capitals, as the server keeps them).
constexpr fault::Row kFaults[] = {
    {fault::Kind::unique, kUniqueKey, "{TC}{I}"},
    {fault::Kind::primaryKey, kUniqueKey, "{TC}"},
    {fault::Kind::notNull, kNotNull, "{TC}"},
    {fault::Kind::check, kCheckFailed, "{i}"},
    {fault::Kind::foreignKey, kParentKey, ""},
    {fault::Kind::noTable, kTableNotFound, "{T}"},
    {fault::Kind::noColumn, kColumnNotFound, "{C}"},
    {fault::Kind::noFunction, kNoSuchFunction, "{I}"},
    {fault::Kind::noIndex, kTableNotFound, "{I}"},
    {fault::Kind::exists, kTableExists, "{I}"},
    {fault::Kind::indexExists, kTableExists, "{I}"},
    {fault::Kind::tooFewValues, kTooFewValues, ""},
    {fault::Kind::tooManyValues, kTooManyValues, ""},
    {fault::Kind::syntax, kSyntax, "{n}"},
    {fault::Kind::incomplete, kSyntax, "end of statement"},
    {fault::Kind::tooComplex, kTooComplex, ""},
    {fault::Kind::outOfRange, kOverflow, ""},
    {fault::Kind::mismatch, kDataConversion, ""},
    {fault::Kind::busy, kBusy, ""},
    {fault::Kind::readOnly, kReadOnly, ""},
    {fault::Kind::interrupted, kCancelled, ""},
    {fault::Kind::refused, kStatementRefused, "no privilege"},
};

// ---------------------------------------------------------------------------------------------- tokens

// Exact numbers: DECIMAL without a precision is 5 digits; VARCHAR without a length is the longest the server
// takes, CHAR 1. A value longer than its column has a number of its own, so a client can tell it from any other
// failure; the engine's words for the other faults are mapped like its other errors.
constexpr const char* kLongest[] = {"VARCHAR", "CHARACTER VARYING", "TEXT", "VARBINARY", "VAR BINARY"};
constexpr const char* kLengthOne[] = {"CHAR", "CHARACTER", "BINARY"};
constexpr exact::DefaultLength kDefaultLengths[] = {{254, kLongest}, {1, kLengthOne}};
// Only the third fault slot gets a server number here; mapEngineError looks for these fault words
// before it classifies anything else.
const exact::Rules kNumberRules{
    .decimalPrecision = 5,
    .defaultLengths = kDefaultLengths,
    .faults = {{}, {}, {kValueTooLong, kValueTooLongText}, {}, {}},
};
// The call runs during static initialization; the bool exists only so that it runs.
[[maybe_unused]] const bool kNumberRulesRegistered = (exact::registerRules("sqlbase", &kNumberRules), true);

using tokens::isPunct;
using tokens::isWord;
using tokens::solid;
using tokens::Tok;

// "@" is a word character: the server's functions are named "@NAME".
constexpr std::string_view kOperators[] = {"!=", "<>", "<=", ">=", "||"};
// '@', '#', '$' and '_' may start and continue a word, so "@LEFT" is a single word token, which
// rewrite tests by its first character; each listed operator stays one token.
const tokens::TokenRules kRules{.wordChars = "_#$@", .wordStarts = "_#$@", .operators = kOperators};

// A false result is reported by rewrite as quoted text left open.
bool tokenize(std::string_view sql, std::vector<Tok>& out) { return tokens::tokenize(sql, out, kRules); }

// An identifier token's name: a quoted name as written, any other in upper case.
std::string identName(const Tok& k) { return k.kind == Tok::quoted ? tokens::unquote(k) : upper(k.text); }

// ---------------------------------------------------------------------------------------------- functions

using fn::anyNull;
using fn::argText;
using fn::sessionOf;
// An empty text is NULL on this server.
void resultText(sqlite3_context* ctx, const std::string& s) { fn::resultText(ctx, s, fn::Empty::null); }

// The clock is read in UTC with no fraction of a second; fnSystimezone's 0 matches this.
DateTime now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}
std::string fmtDate(const DateTime& d) {
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
    return b;
}
std::string fmtTime(const DateTime& d) {
    char b[48];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", d.hour, d.minute, d.second);
    return b;
}

void fnSysdate(sqlite3_context* c, int, sqlite3_value**) { resultText(c, fmtDate(now())); }
void fnSystime(sqlite3_context* c, int, sqlite3_value**) { resultText(c, fmtTime(now())); }
void fnSysdatetime(sqlite3_context* c, int, sqlite3_value**) {
    DateTime d = now();
    // The fraction is always six zeros, because now() carries no sub-second part.
    resultText(c, fmtDate(d) + " " + fmtTime(d) + ".000000");
}
void fnSystimezone(sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_int(c, 0); }
// sessionOf reads the session that install registers as this function's user data.
void fnUser(sqlite3_context* c, int, sqlite3_value**) { resultText(c, sessionOf(c)->user()); }

// One-argument text functions.
void fnUpper(sqlite3_context* c, int n, sqlite3_value** v) {
    if (anyNull(n, v)) return sqlite3_result_null(c);
    resultText(c, upper(argText(v[0])));
}
void fnLower(sqlite3_context* c, int n, sqlite3_value** v) {
    if (anyNull(n, v)) return sqlite3_result_null(c);
    std::string s = argText(v[0]);
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    resultText(c, s);
}
void fnLength(sqlite3_context* c, int n, sqlite3_value** v) {
    // Unlike the other text functions, NULL gives 0 here; the count is in bytes of the text, so a
    // two-byte UTF-8 character counts 2.
    if (anyNull(n, v)) return sqlite3_result_int(c, 0);
    sqlite3_result_int64(c, static_cast<sqlite3_int64>(argText(v[0]).size()));
}
// @LEFT(s, n), @RIGHT(s, n)
void fnLeft(sqlite3_context* c, int n, sqlite3_value** v) {
    if (anyNull(n, v)) return sqlite3_result_null(c);
    std::string s = argText(v[0]);
    // The count is clamped to the text's length: @LEFT('abc', 5) is 'abc', and a negative count
    // gives an empty text, which resultText turns into NULL.
    auto k = static_cast<std::size_t>(std::clamp<sqlite3_int64>(sqlite3_value_int64(v[1]), 0, static_cast<sqlite3_int64>(s.size())));
    resultText(c, s.substr(0, k));
}
void fnRight(sqlite3_context* c, int n, sqlite3_value** v) {
    if (anyNull(n, v)) return sqlite3_result_null(c);
    std::string s = argText(v[0]);
    auto k = static_cast<std::size_t>(std::clamp<sqlite3_int64>(sqlite3_value_int64(v[1]), 0, static_cast<sqlite3_int64>(s.size())));
    // k is at most the size, so the start is never past the end: @RIGHT('abcde', 2) is 'de'.
    resultText(c, s.substr(s.size() - k));
}
// @SUBSTRING(s, start from 0, length)
void fnSubstring(sqlite3_context* c, int n, sqlite3_value** v) {
    if (anyNull(n, v)) return sqlite3_result_null(c);
    std::string s = argText(v[0]);
    // Without a third argument the length is the whole text, so the call returns everything from
    // start to the end.
    sqlite3_int64 start = sqlite3_value_int64(v[1]), len = n > 2 ? sqlite3_value_int64(v[2]) : static_cast<sqlite3_int64>(s.size());
    // A start outside the text or a length of zero or less gives NULL; otherwise substr stops at
    // the end, so @SUBSTRING('abcdef', 2, 3) is 'cde' and @SUBSTRING('abc', 1, 9) is 'bc'.
    if (start < 0 || start >= static_cast<sqlite3_int64>(s.size()) || len <= 0) return sqlite3_result_null(c);
    resultText(c, s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(len)));
}
// @REPLACE(s, start from 0, length, new)
void fnReplace(sqlite3_context* c, int n, sqlite3_value** v) {
    if (anyNull(n, v)) return sqlite3_result_null(c);
    std::string s = argText(v[0]);
    auto start = static_cast<std::size_t>(std::clamp<sqlite3_int64>(sqlite3_value_int64(v[1]), 0, static_cast<sqlite3_int64>(s.size())));
    // start is clamped to the text and len to what follows start, so neither substr can go out of
    // range: @REPLACE('abcdef', 1, 2, 'XY') is 'aXYdef'.
    auto len = static_cast<std::size_t>(std::clamp<sqlite3_int64>(sqlite3_value_int64(v[2]), 0, static_cast<sqlite3_int64>(s.size() - start)));
    resultText(c, s.substr(0, start) + argText(v[3]) + s.substr(start + len));
}
// @FIND(pattern, s, start from 0): the position from 0, -1 when not found.
void fnFind(sqlite3_context* c, int n, sqlite3_value** v) {
    if (anyNull(n, v)) return sqlite3_result_null(c);
    std::string p = argText(v[0]), s = argText(v[1]);
    sqlite3_int64 start = n > 2 ? sqlite3_value_int64(v[2]) : 0;
    // A start equal to the length is allowed and searches nothing past the end: @FIND('c',
    // 'abcabc', 3) finds the second 'c' at 5.
    if (start < 0 || start > static_cast<sqlite3_int64>(s.size())) return sqlite3_result_int(c, -1);
    std::size_t at = s.find(p, static_cast<std::size_t>(start));
    sqlite3_result_int64(c, at == std::string::npos ? -1 : static_cast<sqlite3_int64>(at));
}
void fnCode(sqlite3_context* c, int n, sqlite3_value** v) {
    if (anyNull(n, v)) return sqlite3_result_null(c);
    std::string s = argText(v[0]);
    if (s.empty()) return sqlite3_result_null(c);
    // The first byte is read unsigned, so any value from 0 to 255 comes back.
    sqlite3_result_int(c, static_cast<unsigned char>(s[0]));
}
void fnChar(sqlite3_context* c, int n, sqlite3_value** v) {
    if (anyNull(n, v)) return sqlite3_result_null(c);
    sqlite3_int64 k = sqlite3_value_int64(v[0]);
    // Codes outside 1 to 255 give NULL, so no text made here holds a zero byte.
    if (k < 1 || k > 255) return sqlite3_result_null(c);
    resultText(c, std::string(1, static_cast<char>(k)));
}
void fnRepeat(sqlite3_context* c, int n, sqlite3_value** v) {
    if (anyNull(n, v)) return sqlite3_result_null(c);
    std::string s = argText(v[0]), out;
    sqlite3_int64 k = sqlite3_value_int64(v[1]);
    // The product is taken in doubles so that a huge count cannot overflow: 'ab' repeated 600000
    // times is 1.2e6 bytes, over the limit, so the result is NULL; a count of 0 gives an empty
    // text, which is NULL as well.
    if (k < 0 || static_cast<double>(k) * static_cast<double>(s.size()) > 1e6) return sqlite3_result_null(c);
    for (sqlite3_int64 i = 0; i < k; ++i) out += s;
    resultText(c, out);
}
void fnNullvalue(sqlite3_context* c, int, sqlite3_value** v) {
    // The chosen argument is passed through as it is, keeping its type.
    sqlite3_result_value(c, sqlite3_value_type(v[0]) == SQLITE_NULL ? v[1] : v[0]);
}
// @CHOOSE(n, v0, v1, ...): the value n (from 0), NULL outside.
void fnChoose(sqlite3_context* c, int n, sqlite3_value** v) {
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(c);
    sqlite3_int64 k = sqlite3_value_int64(v[0]);
    // After the index there are n - 1 choices, numbered from 0: @CHOOSE(1, 'a', 'b', 'c') is 'b';
    // a call with no choices is always NULL.
    if (k < 0 || k >= n - 1) return sqlite3_result_null(c);
    sqlite3_result_value(c, v[k + 1]);
}

// Numeric functions of one or two arguments, by a table of C functions.
struct MathFn {
    const char* name;
    int args;
    double (*f1)(double);
    // Each row sets the pointer that matches args and leaves the other null; fnMath calls the one
    // args selects.
    double (*f2)(double, double);
};
double lnOf(double x) { return std::log(x); }
double log10Of(double x) { return std::log10(x); }
double modOf(double a, double b) { return std::fmod(a, b); }
double absOf(double x) { return std::fabs(x); }
constexpr MathFn kMath[] = {
    {"zv_sb_abs", 1, absOf, nullptr},        {"zv_sb_acos", 1, ::acos, nullptr},
    {"zv_sb_asin", 1, ::asin, nullptr},      {"zv_sb_atan", 1, ::atan, nullptr},
    {"zv_sb_atan2", 2, nullptr, ::atan2},    {"zv_sb_cos", 1, ::cos, nullptr},
    {"zv_sb_exp", 1, ::exp, nullptr},        {"zv_sb_ln", 1, lnOf, nullptr},
    {"zv_sb_log", 1, log10Of, nullptr},      {"zv_sb_mod", 2, nullptr, modOf},
    {"zv_sb_sin", 1, ::sin, nullptr},        {"zv_sb_sqrt", 1, ::sqrt, nullptr},
    {"zv_sb_tan", 1, ::tan, nullptr},
};
void fnMath(sqlite3_context* c, int n, sqlite3_value** v) {
    if (anyNull(n, v)) return sqlite3_result_null(c);
    // The user data is the kMath row that install registered for this name.
    const auto* m = static_cast<const MathFn*>(callbacks::data(c));
    double r = m->args == 1 ? m->f1(sqlite3_value_double(v[0])) : m->f2(sqlite3_value_double(v[0]), sqlite3_value_double(v[1]));
    // A NaN or infinite result, such as @SQRT(-1) or @LN(0), becomes NULL.
    if (std::isnan(r) || std::isinf(r)) return sqlite3_result_null(c);
    // Whole results of whole arguments stay integers (@MOD(7, 3) is 1, @ABS(-2) is 2).
    bool ints = true;
    for (int i = 0; i < n; ++i) ints = ints && sqlite3_value_type(v[i]) == SQLITE_INTEGER;
    // Only when every argument is an integer and the result is whole and below 9e15 in size:
    // @SQRT(4) is 2, while @MOD(7.5, 2) stays the double 1.5.
    if (ints && r == std::floor(r) && std::fabs(r) < 9e15) sqlite3_result_int64(c, static_cast<sqlite3_int64>(r));
    else sqlite3_result_double(c, r);
}
void fnPi(sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_double(c, 3.14159265358979323846); }
void fnRound(sqlite3_context* c, int n, sqlite3_value** v) {
    if (anyNull(n, v)) return sqlite3_result_null(c);
    int d = n > 1 ? sqlite3_value_int(v[1]) : 0;
    // exact::roundDecimalText handles the value first when it can; the double arithmetic below
    // runs only when it returns false.
    if (exact::roundDecimalText(c, v[0], d, false)) return;
    double x = sqlite3_value_double(v[0]);
    double f = std::pow(10.0, d);
    double r = std::round(x * f) / f;
    // A result with no digits after the point becomes an integer: @ROUND(1234.5, -2) scales by
    // 0.01 to 12.345, rounds to 12 and returns 1200.
    if (d <= 0 && std::fabs(r) < 9e15) sqlite3_result_int64(c, static_cast<sqlite3_int64>(r));
    else sqlite3_result_double(c, r);
}

// Date parts: the argument read as a date, time or timestamp.
void fnDatePart(sqlite3_context* c, int n, sqlite3_value** v) {
    if (anyNull(n, v)) return sqlite3_result_null(c);
    DateTime d;
    if (!parseDateTime(argText(v[0]), d)) return sqlite3_result_null(c);
    // The part letter is the first character of the text registered as user data in kFunctions.
    char part = *static_cast<const char*>(callbacks::data(c));
    long long r = 0;
    switch (part) {
    case 'y': r = d.year; break;
    case 'm': r = d.month; break;
    case 'd': r = d.day; break;
    case 'h': r = d.hour; break;
    case 'i': r = d.minute; break;
    case 's': r = d.second; break;
    // Months 1 to 3 give (1 + 2) / 3 = 1, month 4 gives 2, and month 12 gives 14 / 3 = 4.
    case 'q': r = (d.month + 2) / 3; break;
    case 'w': {
        // 0 Saturday, 1 Sunday, ..., 6 Friday (Zeller's congruence)
        int m = d.month, y = d.year;
        // January and February count as months 13 and 14 of the year before: for 2024-01-01 the
        // sum is 1 + 36 + 23 + 5 + 5 + 100 = 170, and 170 % 7 = 2, a Monday.
        if (m < 3) m += 12, --y;
        r = (d.day + 13 * (m + 1) / 5 + y % 100 + y % 100 / 4 + y / 100 / 4 + 5 * (y / 100)) % 7;
        break;
    }
    // A part letter not listed here returns 0.
    default: break;
    }
    sqlite3_result_int64(c, r);
}

struct FnRow {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    // When set, install passes this text as user data; otherwise it passes the session.
    const char* part;  // user data of the date-part functions
};
// A name listed with two argument counts is registered twice so that its last argument may be left
// out; -1 lets @CHOOSE take any count.
constexpr FnRow kFunctions[] = {
    {"zv_sb_sysdate", 0, fnSysdate, nullptr},     {"zv_sb_systime", 0, fnSystime, nullptr},
    {"zv_sb_sysdatetime", 0, fnSysdatetime, nullptr}, {"zv_sb_systimezone", 0, fnSystimezone, nullptr},
    {"zv_sb_user", 0, fnUser, nullptr},           {"zv_sb_upper", 1, fnUpper, nullptr},         {"zv_sb_lower", 1, fnLower, nullptr},
    {"zv_sb_length", 1, fnLength, nullptr},       {"zv_sb_left", 2, fnLeft, nullptr},
    {"zv_sb_right", 2, fnRight, nullptr},         {"zv_sb_substring", 3, fnSubstring, nullptr},
    {"zv_sb_substring", 2, fnSubstring, nullptr}, {"zv_sb_replace", 4, fnReplace, nullptr},
    {"zv_sb_find", 3, fnFind, nullptr},           {"zv_sb_find", 2, fnFind, nullptr},
    {"zv_sb_code", 1, fnCode, nullptr},           {"zv_sb_char", 1, fnChar, nullptr},
    {"zv_sb_repeat", 2, fnRepeat, nullptr},       {"zv_sb_nullvalue", 2, fnNullvalue, nullptr},
    {"zv_sb_choose", -1, fnChoose, nullptr},      {"zv_sb_pi", 0, fnPi, nullptr},
    {"zv_sb_round", 2, fnRound, nullptr},         {"zv_sb_round", 1, fnRound, nullptr},
    {"zv_sb_yearno", 1, fnDatePart, "y"},         {"zv_sb_year", 1, fnDatePart, "y"},
    {"zv_sb_month", 1, fnDatePart, "m"},          {"zv_sb_day", 1, fnDatePart, "d"},
    {"zv_sb_hour", 1, fnDatePart, "h"},           {"zv_sb_minute", 1, fnDatePart, "i"},
    {"zv_sb_second", 1, fnDatePart, "s"},         {"zv_sb_quarter", 1, fnDatePart, "q"},
    {"zv_sb_weekday", 1, fnDatePart, "w"},
};

// Catalog helpers: a declared type's COLTYPE, LENGTH and SCALE.
void fnColType(sqlite3_context* c, int, sqlite3_value** v) { resultText(c, describeDeclared(argText(v[0])).catalogName); }
void fnColLength(sqlite3_context* c, int, sqlite3_value** v) {
    TypeDesc d = describeDeclared(argText(v[0]));
    // For DECIMAL, which describeDeclared gives external type 7, LENGTH shows the precision:
    // DECIMAL(9,2) shows 9.
    sqlite3_result_int(c, d.externalType == 7 ? d.precision : d.length);
}
void fnColScale(sqlite3_context* c, int, sqlite3_value** v) { sqlite3_result_int(c, describeDeclared(argText(v[0])).scale); }

// ---------------------------------------------------------------------------------------------- catalog

// A catalog view: per-owner SELECTs joined with UNION ALL ({O} the owner as a literal, {S} its schema as a
// quoted name, {L} the schema as a literal), then an optional SELECT over the data dictionary ({PRIVS} its
// grants, every one listed as the server's catalog listed them to any user).
struct ViewDef {
    const char* name;
    const char* perOwner;
    // Either part may be null: a view with only perOwner lists each owner's objects, and a view
    // with only shared reads the data dictionary.
    const char* shared;
};

// These names fill zv_sb_sysviews at install, and rewrite uses them to drop a SYSSQL or SYSADM
// qualifier.
constexpr const char* kSystemViews[] = {"SYSTABLES",  "SYSCOLUMNS",  "SYSINDEXES",        "SYSKEYS",
                                        "SYSSYNONYMS", "SYSTABAUTH", "SYSCOLAUTH",        "SYSCOMMANDS",
                                        "SYSPKCONSTRAINTS", "SYSFKCONSTRAINTS", "SYSTABCONSTRAINTS"};

// The per-owner SELECTs skip engine-internal "sqlite_%" tables; the system views themselves reach
// SYSTABLES only through its shared SELECT over zv_sb_sysviews.
constexpr ViewDef kViews[] = {
    {"SYSTABLES",
     "SELECT {O} AS CREATOR, upper(m.name) AS NAME, CASE m.type WHEN 'table' THEN 'T' ELSE 'V' END AS TYPE, "
     "(SELECT comments FROM zv_dict.tab_comments k WHERE k.owner={O} AND k.table_name=upper(m.name)) AS REMARKS, "
     "(SELECT count(*) FROM pragma_table_info(m.name, {L})) AS COLCOUNT FROM {S}.sqlite_master m "
     "WHERE m.type IN ('table','view') AND m.name NOT LIKE 'sqlite_%'",
     "SELECT CREATOR, NAME, 'T', NULL, 0 FROM zv_sb_sysviews"},
    {"SYSCOLUMNS",
     "SELECT {O} AS TBCREATOR, upper(m.name) AS TBNAME, upper(p.name) AS NAME, p.cid + 1 AS COLNO, "
     "zv_sb_coltype(p.type) AS COLTYPE, zv_sb_collength(p.type) AS LENGTH, zv_sb_colscale(p.type) AS SCALE, "
     "CASE WHEN p.\"notnull\" OR p.pk > 0 THEN 'N' ELSE 'Y' END AS NULLS, "
     "(SELECT comments FROM zv_dict.col_comments k WHERE k.owner={O} AND k.table_name=upper(m.name) AND "
     "k.column_name=upper(p.name)) AS REMARKS FROM {S}.sqlite_master m, pragma_table_info(m.name, {L}) p "
     "WHERE m.type IN ('table','view') AND m.name NOT LIKE 'sqlite_%'",
     nullptr},
    {"SYSINDEXES",
     "SELECT {O} AS TBCREATOR, upper(m.name) AS TBNAME, upper(i.name) AS NAME, {O} AS CREATOR, "
     "CASE WHEN i.origin='pk' THEN 'P' WHEN i.\"unique\" THEN 'U' ELSE 'D' END AS UNIQUERULE "
     "FROM {S}.sqlite_master m, pragma_index_list(m.name, {L}) i WHERE m.type='table'",
     nullptr},
    {"SYSKEYS",
     "SELECT upper(i.name) AS IXNAME, {O} AS IXCREATOR, upper(x.name) AS COLNAME, x.seqno + 1 AS COLSEQ, "
     "CASE WHEN x.\"desc\" THEN 'D' ELSE 'A' END AS ORDERING FROM {S}.sqlite_master m, "
     "pragma_index_list(m.name, {L}) i, pragma_index_xinfo(i.name, {L}) x WHERE m.type='table' AND x.key=1",
     nullptr},
    {"SYSSYNONYMS", nullptr,
     "SELECT owner AS CREATOR, synonym_name AS NAME, table_owner AS TBCREATOR, table_name AS TBNAME "
     "FROM zv_dict.synonyms"},
    {"SYSTABAUTH", nullptr,
     "SELECT grantee AS GRANTEE, owner AS TCREATOR, table_name AS TTNAME, "
     "max(CASE WHEN privilege='DELETE' AND column_name IS NULL THEN 'Y' ELSE 'N' END) AS DELETEAUTH, "
     "max(CASE WHEN privilege='INSERT' AND column_name IS NULL THEN 'Y' ELSE 'N' END) AS INSERTAUTH, "
     "max(CASE WHEN privilege='SELECT' AND column_name IS NULL THEN 'Y' ELSE 'N' END) AS SELECTAUTH, "
     "max(CASE WHEN privilege='UPDATE' AND column_name IS NULL THEN 'Y' ELSE 'N' END) AS UPDATEAUTH, "
     "max(CASE WHEN privilege='UPDATE' AND column_name IS NOT NULL THEN '*' ELSE ' ' END) AS UPDATECOLS "
     "FROM ({PRIVS}) GROUP BY grantee, owner, table_name"},
    {"SYSCOLAUTH", nullptr,
     "SELECT owner AS CREATOR, table_name AS TNAME, column_name AS COLNAME, grantee AS GRANTEE "
     "FROM ({PRIVS}) WHERE column_name IS NOT NULL AND privilege='UPDATE'"},
    {"SYSCOMMANDS", nullptr, "SELECT creator AS CREATOR, name AS NAME, command AS COMMAND FROM zv_dict.sb_commands"},
    {"SYSPKCONSTRAINTS",
     "SELECT {O} AS CREATOR, upper(m.name) AS NAME, upper(p.name) AS COLNAME, p.pk AS PKCOLSEQNUM "
     "FROM {S}.sqlite_master m, pragma_table_info(m.name, {L}) p WHERE m.type='table' AND p.pk > 0",
     nullptr},
    {"SYSFKCONSTRAINTS",
     "SELECT {O} AS CREATOR, upper(m.name) AS NAME, 'FK'||upper(m.name)||f.id AS \"CONSTRAINT\", "
     "upper(f.\"from\") AS REFSCOLUMN, upper(coalesce(f.\"to\", (SELECT q.name FROM pragma_table_info(f.\"table\", "
     "{L}) q WHERE q.pk = f.seq + 1))) AS REFDCOLUMN, f.seq + 1 AS FKCOLSEQNUM, {O} AS REFDTBCREATOR, "
     "upper(f.\"table\") AS REFDTBNAME FROM {S}.sqlite_master m, pragma_foreign_key_list(m.name, {L}) f "
     "WHERE m.type='table'",
     nullptr},
    {"SYSTABCONSTRAINTS",
     "SELECT DISTINCT {O} AS CREATOR, upper(m.name) AS NAME, 'FK'||upper(m.name)||f.id AS \"CONSTRAINT\", "
     "'F' AS TYPE, CASE upper(f.on_delete) WHEN 'CASCADE' THEN 'C' WHEN 'SET NULL' THEN 'N' ELSE 'R' END "
     "AS DELETERULE FROM {S}.sqlite_master m, pragma_foreign_key_list(m.name, {L}) f WHERE m.type='table'",
     nullptr},
};

std::string substitute(std::string text, std::string_view key, const std::string& value) {
    // The search resumes after the inserted value, so a value that contains the key is not
    // substituted again.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// Each owner's SELECT reads its own schema's sqlite_master, and all are joined with UNION ALL; for
// example, with the session user mapped to "main" and one other owner, a per-owner view becomes
// two SELECTs, followed by the shared one if the view has it.
std::string viewSql(const ViewDef& v, const std::vector<std::pair<std::string, std::string>>& owners) {
    std::string sql;
    if (v.perOwner)
        for (const auto& [owner, schema] : owners) {
            std::string s = substitute(v.perOwner, "{O}", literal(owner));
            s = substitute(s, "{S}", quoteName(schema));
            s = substitute(s, "{L}", literal(schema));
            sql += (sql.empty() ? "" : " UNION ALL ") + s;
        }
    if (v.shared)
        sql += (sql.empty() ? "" : " UNION ALL ") + substitute(v.shared, "{PRIVS}", internal::Access::grantsRelation());
    return sql;
}

bool isSystemView(std::string_view name) {
    // The comparison ignores case, so "systables" is recognised too.
    return std::any_of(std::begin(kSystemViews), std::end(kSystemViews), [&](const char* v) { return ieq(v, name); });
}

// ---------------------------------------------------------------------------------------------- the dialect

constexpr const char* kRefusedVerbs[] = {"ATTACH", "DETACH", "PRAGMA", "VACUUM", "BEGIN", "END", "REINDEX",
                                         "ANALYZE", "RELEASE", "SAVEPOINT", "DECLARE"};

// Words that are calls of the server's system values when they stand alone.
struct SystemWord {
    const char* word;
    const char* call;
};
// rewrite replaces these only when they stand alone: not after a dot and not before "(" or ".".
constexpr SystemWord kSystemWords[] = {
    {"SYSDATE", "zv_sb_sysdate()"},         {"SYSTIME", "zv_sb_systime()"},
    {"SYSDATETIME", "zv_sb_sysdatetime()"}, {"SYSTIMEZONE", "zv_sb_systimezone()"},
    {"USER", "zv_sb_user()"},
};
// "CURRENT word" forms.
constexpr SystemWord kCurrentWords[] = {
    {"DATE", "zv_sb_sysdate()"},         {"TIME", "zv_sb_systime()"},
    {"TIMESTAMP", "zv_sb_sysdatetime()"}, {"DATETIME", "zv_sb_sysdatetime()"},
    {"TIMEZONE", "zv_sb_systimezone()"},
};

class SqlbaseDialect final : public Dialect {
public:
    const char* name() const override { return "sqlbase"; }

    std::string banner(std::string_view configured) const override {
        // When no banner is configured, a fixed text is used.
        return configured.empty() ? std::string("7.6.0") : std::string(configured);
    }

    // Runs once per session on its own connection; the views it creates depend on the owners the
    // session has attached at that time.
    bool install(Session& session, ServerError& err) const override {
        sqlite3* db = session.engine();
        for (const FnRow& f : kFunctions)
            callbacks::function(db, f.name, f.args, SQLITE_UTF8,
                                f.part ? const_cast<char*>(f.part) : static_cast<void*>(&session), f.fn);
        // Only the math and catalog-type functions are marked deterministic; the clock and USER
        // functions are not, since their results change between calls and sessions.
        for (const MathFn& m : kMath)
            callbacks::function(db, m.name, m.args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, const_cast<MathFn*>(&m),
                                fnMath);
        callbacks::function(db, "zv_sb_coltype", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnColType);
        callbacks::function(db, "zv_sb_collength", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnColLength);
        callbacks::function(db, "zv_sb_colscale", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnColScale);
        // Stored commands; a data folder made before they existed gets the table at its first logon.
        static constexpr const char* kCommandsTable =
            "CREATE TABLE IF NOT EXISTS zv_dict.sb_commands(creator TEXT, name TEXT, command TEXT NOT NULL, "
            "PRIMARY KEY(creator, name))";
        const char* setup[] = {"PRAGMA foreign_keys=ON", kCommandsTable,
                               "CREATE TEMP TABLE zv_sb_sysviews(CREATOR TEXT, NAME TEXT)"};
        // Setup stops at the first failing statement and leaves that statement's error in err.
        for (const char* s : setup)
            if (!session.engineQuery(s, {}, nullptr, err)) return false;
        for (const char* v : kSystemViews)
            if (!session.engineQuery("INSERT INTO temp.zv_sb_sysviews VALUES('SYSSQL', ?)", {Value::ofText(v)},
                                     nullptr, err))
                return false;
        // The session's own owner lives in schema "main", and every other owner is attached under
        // its own name.
        std::vector<std::pair<std::string, std::string>> owners{{session.user(), "main"}};
        for (const std::string& o : session.otherOwners()) owners.emplace_back(o, o);
        // The catalog views are TEMP, so each session builds them over the owners it sees.
        for (const ViewDef& v : kViews)
            if (!session.engineQuery("CREATE TEMP VIEW " + std::string(v.name) + " AS " + viewSql(v, owners), {},
                                     nullptr, err))
                return false;
        return true;
    }

    // Walks the statement's tokens and copies them into out, replacing the server's words, names
    // and functions with the engine's; refused or malformed statements set err and return false.
    bool rewrite(Session& session, std::string_view sql, std::string& out, ServerError& err) const override {
        std::vector<Tok> t;
        if (!tokenize(sql, t)) {
            err = message(kSyntax, "quoted text not closed");
            return false;
        }
        out.clear();
        // solid skips space tokens and returns t.size() when only spaces remain.
        std::size_t first = solid(t, 0);
        if (first == t.size()) {
            err = message(kSyntax, "empty statement");
            return false;
        }
        // GRANT and REVOKE change the dictionary's privileges; the server checks who may.
        if (isWord(t, first, "GRANT") || isWord(t, first, "REVOKE")) return session.privilegeStatement(sql, out, err);
        // Only the first word is checked, so a refused verb elsewhere in the statement is not
        // caught here.
        for (const char* verb : kRefusedVerbs)
            if (isWord(t, first, verb)) {
                err = message(kStatementRefused, t[first].text);
                return false;
            }
        // Returns true with out empty, so nothing is run.
        if (isWord(t, first, "SET") || isWord(t, first, "LOCK")) return true;  // session settings: nothing to run
        bool ddl = isWord(t, first, "CREATE") || isWord(t, first, "ALTER");
        for (std::size_t i = first; i < t.size(); ++i) {
            const Tok& k = t[i];
            std::size_t nx = solid(t, i + 1);
            bool afterDot = false;
            // Walks back over spaces to the previous real token, so "x.temp" counts as following a
            // dot while a bare "temp" does not.
            for (std::size_t p = i; p > 0;) {
                --p;
                if (t[p].kind == Tok::space) continue;
                afterDot = isPunct(t, p, ".");
                break;
            }
            if (k.kind == Tok::word || k.kind == Tok::quoted) {
                std::string name = identName(k);
                // Reserved schema names are refused only when they are not after a dot, and they
                // are reported as a missing table: "FROM temp.t" fails, but a column "a.temp"
                // passes.
                if (!afterDot && (ieq(name, "zv_dict") || ieq(name, "temp") || ieq(name, "sqlite_master") ||
                                  ieq(name, "sqlite_schema") || ieq(name, "sqlite_temp_master"))) {
                    err = message(kTableNotFound, name);
                    return false;
                }
            }
            if (k.kind == Tok::word && k.text[0] == '@') {
                // A server function name must be called: "@LEFT" without "(" is a syntax error.
                if (!isPunct(t, nx, "(")) {
                    err = message(kSyntax, k.text);
                    return false;
                }
                // "@left(" becomes "zv_sb_LEFT"; the engine matches function names regardless of
                // case, so the lower-case names registered in install still answer.
                out += "zv_sb_" + upper(k.text.substr(1));
                continue;
            }
            // CONSTRAINT names a catalog column outside table definitions (the engine keeps the word).
            if (k.kind == Tok::word && ieq(k.text, "CONSTRAINT") && !ddl) {
                out += "\"CONSTRAINT\"";
                continue;
            }
            if (k.kind == Tok::word && !afterDot) {
                // qualifiers: the catalog's owners, and the session's own owner
                if (isPunct(t, nx, ".")) {
                    std::size_t obj = solid(t, nx + 1);
                    if ((ieq(k.text, "SYSSQL") || ieq(k.text, "SYSADM")) && obj < t.size() &&
                        isSystemView(identName(t[obj]))) {
                        // Skips the qualifier and its dot, leaving only the view name:
                        // "SYSADM.SYSTABLES" reads the session's temp view SYSTABLES.
                        i = nx;
                        continue;
                    }
                    // For user SCOTT, "SCOTT.EMP" becomes "main.EMP"; the dot is copied on the
                    // next pass, and other owners' qualifiers pass through as their schema names.
                    if (ieq(k.text, session.user())) {
                        out += "main";
                        continue;
                    }
                }
                if (ieq(k.text, "CURRENT") && nx < t.size() && t[nx].kind == Tok::word) {
                    const SystemWord* w = std::find_if(std::begin(kCurrentWords), std::end(kCurrentWords),
                                                       [&](const SystemWord& s) { return ieq(s.word, t[nx].text); });
                    if (w != std::end(kCurrentWords)) {
                        out += w->call;
                        // Both words are consumed, along with any space between them: "CURRENT
                        // DATE" becomes "zv_sb_sysdate()".
                        i = nx;
                        continue;
                    }
                }
                // A system word followed by "(" or "." is left alone, so a table or function that
                // has the same name still works.
                if (!isPunct(t, nx, "(") && !isPunct(t, nx, ".")) {
                    const SystemWord* w = std::find_if(std::begin(kSystemWords), std::end(kSystemWords),
                                                       [&](const SystemWord& s) { return ieq(s.word, k.text); });
                    if (w != std::end(kSystemWords)) {
                        out += w->call;
                        continue;
                    }
                }
                // INSERT ... ADJUSTING CURSOR name: the row is inserted; the named cursor's result set is not
                // adjusted here.
                if (ieq(k.text, "ADJUSTING")) {
                    std::size_t n = nx;
                    if (isWord(t, n, "CURSOR")) n = solid(t, n + 1);
                    // i lands on the cursor's name and the loop's ++i steps past it, so ADJUSTING,
                    // CURSOR and the name are all left out; for example, "... ADJUSTING CURSOR c1"
                    // keeps only the INSERT.
                    i = n < t.size() ? n : t.size();
                    continue;
                }
            }
            // Drops a space token at the start of out or after a blank, so the output has no
            // leading blank and no run of blanks.
            if (k.kind == Tok::space && (out.empty() || out.back() == ' ')) continue;
            out += k.text;
        }
        while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
        return true;
    }

    ServerError mapEngineError(int code, std::string_view text) const override {
        std::string m(text);
        // A value too long for its column is recognised by the exact-number rules' words before
        // the engine's code is classified.
        if (const exact::FaultWords* w = exact::faultWords(kNumberRules, m)) return message(w->code);
        fault::Fault f = fault::classify(code, m);
        // A missing zv_sb_ function is reported under the name the client wrote: "zv_sb_FOO"
        // becomes "@FOO".
        if (f.kind == fault::Kind::noFunction && f.index.rfind("zv_sb_", 0) == 0) f.index = "@" + f.index.substr(6);
        if (const fault::Row* r = fault::rowFor(kFaults, f.kind)) return message(r->code, fault::render(r->detail, f));
        // A fault kind without a row in kFaults keeps the engine's own text, under kEngine.
        return message(kEngine, f.text);
    }

    ServerError error(ErrorKind kind, std::string_view detail = {}) const override {
        switch (kind) {
        case ErrorKind::logonDenied: return message(kLogonDenied);
        case ErrorKind::unknownService: return message(kDatabaseNotFound, detail);
        case ErrorKind::noData: return message(kNoMoreRows);
        case ErrorKind::notLoggedOn: return message(kNotConnected);
        case ErrorKind::cancelled: return message(kCancelled);
        case ErrorKind::badName: return message(kSyntax, detail);
        case ErrorKind::unsupported: return message(kStatementRefused, detail);
        case ErrorKind::noPrivilege: {
            fault::Refusal r = fault::readRefusal(detail);
            std::string on = r.owner.empty() ? r.object : r.owner + "." + r.object;
            // An owner and object give, for example, "no privilege for SELECT on SCOTT.EMP";
            // without an object the " on" part is left out.
            return message(kStatementRefused, "no privilege for " + r.privilege + (on.empty() ? "" : " on " + upper(on)));
        }
        case ErrorKind::engine: break;
        }
        // ErrorKind::engine breaks out to here and passes the detail through unchanged.
        return message(kEngine, detail);
    }

    // The code is used as it is, so the texts in kMessages apply to it as well.
    ServerError injected(int code) const override { return message(code); }
};

const SqlbaseDialect g_dialect;

// Registration runs during static initialization, so the dialect can be found under "sqlbase"
// before any session asks for it.
[[maybe_unused]] const bool g_registered = [] {
    registerDialect("sqlbase", &g_dialect);
    return true;
}();

// Splits "owner.name" (an owner is optional) into upper-case parts.
void splitCommandName(const Session& s, std::string_view name, std::string& owner, std::string& command) {
    std::size_t dot = name.find('.');
    // Only the first dot splits the name, and a name without an owner belongs to the session's
    // user: "hr.report" gives HR and REPORT.
    owner = dot == std::string_view::npos ? s.user() : upper(name.substr(0, dot));
    command = upper(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

}  // namespace

// Searches the table in order and replaces only the first "%s"; an unknown code gives "Error 1234"
// plus ": detail" when a detail is given.
std::string messageText(int code, std::string_view detail) {
    for (const MessageRow& r : kMessages)
        if (r.code == code) {
            std::string t = r.text;
            std::size_t at = t.find("%s");
            if (at != std::string::npos) t.replace(at, 2, detail);
            return t;
        }
    return "Error " + std::to_string(code) + (detail.empty() ? "" : ": " + std::string(detail));
}

TypeDesc describeDeclared(std::string_view declared) {
    std::string d = upper(exact::exactDeclType(declared));
    while (!d.empty() && d.back() == ' ') d.pop_back();
    int a = 0, b = 0;
    std::size_t open = d.find('(');
    std::string base = d.substr(0, open);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    int args = 0;
    // sscanf's count gives how many numbers the parentheses hold: "DECIMAL(9,2)" gives 2,
    // "CHAR(10)" gives 1.
    if (open != std::string::npos) args = std::sscanf(d.c_str() + open, "(%d , %d", &a, &b);
    TypeDesc t;
    auto set = [&](int ext, int len, int prec, int scale, const char* cat) {
        t.externalType = ext, t.length = len, t.precision = prec, t.scale = scale, t.catalogName = cat;
    };
    auto octets = [](int n) { return static_cast<int>(textlen::octetsFor(n, 32767)); };
    if (base == "INTEGER" || base == "INT") set(1, 4, 10, 0, "INTEGER");
    else if (base == "SMALLINT") set(2, 2, 5, 0, "SMALLINT");
    else if (base == "REAL") set(3, 4, 7, 0, "FLOAT");
    else if (base == "FLOAT" || base == "DOUBLE PRECISION" || base == "DOUBLE" || base == "NUMBER")
        set(3, args >= 1 && a > 0 && a <= 21 ? 4 : 8, args >= 1 && a > 0 && a <= 21 ? 7 : 15, 0, "FLOAT");
    else if (base == "DECIMAL" || base == "DEC" || base == "NUMERIC")
        set(7, ((args >= 1 ? a : 5) + 2) / 2, args >= 1 ? a : 5, args >= 2 ? b : 0, "DECIMAL");
    // a character length is declared in characters and described in the bytes they may take
    else if (base == "CHAR" || base == "CHARACTER") set(4, octets(args >= 1 ? a : 1), 0, 0, "CHAR");
    else if (base == "VARCHAR" || base == "CHARACTER VARYING" || base == "TEXT")
        set(5, octets(args >= 1 ? a : 254), 0, 0, "VARCHAR");
    else if (base == "LONG" || base == "LONG VARCHAR" || base == "CLOB") set(6, 0, 0, 0, "LONGVAR");
    else if (base == "LONG BINARY" || base == "BLOB") set(18, 0, 0, 0, "LONGVAR");
    else if (base == "BINARY") set(16, args >= 1 ? a : 1, 0, 0, "BINARY");
    else if (base == "VARBINARY" || base == "VAR BINARY") set(17, args >= 1 ? a : 254, 0, 0, "VARBIN");
    else if (base == "DATE") set(8, 10, 0, 0, "DATE");
    else if (base == "TIME") set(9, 8, 0, 0, "TIME");
    else if (base == "TIMESTAMP" || base == "DATETIME") set(10, 26, 0, 6, "TIMESTMP");
    // Every type except the two long ones ends up with a length of at least 1, including a base no
    // branch matched.
    if (t.length <= 0 && t.externalType != 6 && t.externalType != 18) t.length = 1;
    return t;
}

bool parseDateTime(std::string_view text, DateTime& out) {
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    DateTime d;
    int n = 0;
    auto fraction = [&](const char* f) {
        std::string digits;
        // Reads up to six digits and pads them on the right to microseconds: ".5" gives 500000 and
        // ".000123" gives 123.
        for (const char* p = f; *p && std::isdigit(static_cast<unsigned char>(*p)) && digits.size() < 6; ++p) digits += *p;
        while (digits.size() < 6) digits += '0';
        d.microsecond = std::atoi(digits.c_str());
    };
    auto valid = [&] {
        // The day is checked only against 31, whatever the month, and a second of 60 or 61 is
        // accepted.
        return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 && d.hour >= 0 && d.hour < 24 &&
               d.minute >= 0 && d.minute < 60 && d.second >= 0 && d.second < 62;
    };
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        // The three fields must fill exactly the first ten characters, so n must be 10.
        if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &d.year, &d.month, &d.day, &n) != 3 || n != 10) return false;
        if (s.size() > 10) {
            char sep = s[10];
            const char* rest = s.c_str() + 11;
            int m = 0;
            // A blank or "T" introduces "HH:MM" with optional ":SS"; a '-' introduces the dotted
            // "HH.MM.SS" form, where the seconds are required.
            if (sep == ' ' || sep == 'T') {
                if (std::sscanf(rest, "%2d:%2d%n", &d.hour, &d.minute, &m) != 2) return false;
                rest += m;
                if (*rest == ':' && std::sscanf(rest, ":%2d%n", &d.second, &m) == 1) rest += m;
            } else if (sep == '-') {
                if (std::sscanf(rest, "%2d.%2d.%2d%n", &d.hour, &d.minute, &d.second, &m) != 3) return false;
                rest += m;
            } else {
                return false;
            }
            if (*rest == '.') fraction(rest + 1);
        }
        out = d;
        return valid();
    }
    // A time alone, such as "14:05:30.25", is dated 1900-01-01.
    d.year = 1900, d.month = 1, d.day = 1;
    int m = 0;
    if (std::sscanf(s.c_str(), "%2d:%2d%n", &d.hour, &d.minute, &m) == 2) {
        const char* rest = s.c_str() + m;
        if (*rest == ':' && std::sscanf(rest, ":%2d%n", &d.second, &m) == 1) rest += m;
        if (*rest == '.') fraction(rest + 1);
        out = d;
        return valid();
    }
    return false;
}

bool storeCommand(Session& session, std::string_view name, std::string_view text, ServerError& err) {
    std::string owner, command;
    splitCommandName(session, name, owner, command);
    // Only a plain name in the session's own owner can be stored; INSERT OR REPLACE then
    // overwrites a command of the same owner and name.
    if (!isPlainName(command) || !internal::ownershipRule(session).isSelf(owner)) {  // its own commands alone
        err = message(kBadParameter, name);
        return false;
    }
    return session.engineQuery("INSERT OR REPLACE INTO zv_dict.sb_commands VALUES(?, ?, ?)",
                               {Value::ofText(owner), Value::ofText(command), Value::ofText(text)}, nullptr, err);
}

bool eraseCommand(Session& session, std::string_view name, ServerError& err) {
    std::string text;
    // The lookup comes first, so a missing command is reported as not found before ownership is
    // checked.
    if (!findCommand(session, name, text, err)) return false;
    std::string owner, command;
    splitCommandName(session, name, owner, command);
    if (!internal::ownershipRule(session).isSelf(owner)) {
        err = message(kBadParameter, name);
        return false;
    }
    return session.engineQuery("DELETE FROM zv_dict.sb_commands WHERE creator=? AND name=?",
                               {Value::ofText(owner), Value::ofText(command)}, nullptr, err);
}

// An engine failure returns false with the engine's error, and a missing row returns false with
// kCommandNotFound naming only the command part.
bool findCommand(Session& session, std::string_view name, std::string& text, ServerError& err) {
    std::string owner, command;
    splitCommandName(session, name, owner, command);
    bool found = false;
    if (!session.engineQuery("SELECT command FROM zv_dict.sb_commands WHERE creator=? AND name=?",
                             {Value::ofText(owner), Value::ofText(command)},
                             [&](const std::vector<Value>& row) {
                                 text = row[0].asText();
                                 found = true;
                             },
                             err))
        return false;
    if (!found) err = message(kCommandNotFound, command);
    return found;
}

}  // namespace dbserver::sqlbase

// The Sybase (Transact-SQL) dialect: token rewrites, Transact-SQL functions and @@ variables, datetime values
// kept as text "yyyy-mm-dd hh:mm:ss.mmm", the system procedures the catalog calls (sp_server_info,
// sp_databases, sp_tables, sp_columns, sp_datatype_info, sp_pkeys, sp_fkeys, sp_statistics,
// sp_special_columns, sp_stored_procedures, sp_sproc_columns, sp_table_privileges, sp_column_privileges)
// served as queries over the engine's own catalog, and server messages with Sybase's numbers and texts.
//
// Rewrites happen on tokens outside quoted text and comments. Statements the engine has but the server does not
// (ATTACH, PRAGMA, VACUUM, ...) are refused: they could open files outside the data folder or change the
// session's engine settings. The arguments of a system procedure are literals or "?" markers; a literal is
// re-quoted (quotes doubled) before it reaches the engine, so an argument never becomes SQL.
#include <dbserver/exact_number.h>
#include <dbserver/sybase.h>
#include <dbserver/text_length.h>

#include "dialect_text.h"
#include "dialect_tokens.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <optional>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dbserver::sybase {
namespace {

using text::ieq;
using text::literal;
using text::lower;

// ---------------------------------------------------------------------------------------------- messages

struct MessageRow {
    int code;
    int severity;
    const char* text;
};

// The server's texts for the numbers this server raises ("%s" takes the detail).
constexpr MessageRow kMessages[] = {
    {102, 15, "Incorrect syntax near '%s'."},
    {105, 15, "Unclosed quote before the character string '%s'."},
    {137, 15, "Must declare variable '%s'."},
    {141, 15, "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval "
              "operations."},
    {156, 15, "Incorrect syntax near the keyword '%s'."},
    {191, 15, "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller "
              "queries."},
    {201, 16, "Procedure expects parameter '%s', which was not supplied."},
    {207, 16, "Invalid column name '%s'."},
    {208, 16, "%s not found. Specify owner.objectname or use sp_help to check whether the object exists (sp_help "
              "may produce lots of output)."},
    {213, 16, "Insert error: column name or number of supplied values does not match table definition."},
    {217, 16, "Maximum stored procedure nesting level exceeded (limit 16)."},
    {229, 14, "Permission denied on object '%s'."},
    {245, 16, "Syntax error during implicit conversion of VARCHAR value '%s' to a numeric field."},
    {262, 14, "%s permission denied in this database."},
    {257, 16, "Implicit conversion from datatype '%s' is not allowed. Use the CONVERT function to run this query."},
    {515, 16, "Attempt to insert NULL value into column '%s'. Column does not allow nulls. Update fails."},
    {546, 16, "Foreign key constraint violation occurred, dbname = '%s'."},
    {548, 16, "Check constraint violation occurred, dbname = '%s'."},
    {916, 14, "Server user is not a valid user in database '%s'."},
    {911, 16, "Attempt to locate entry in sysdatabases for database '%s' by name failed - no entry found under "
              "that name. Make sure that the name is entered properly."},
    {1205, 13, "Your server command was deadlocked with another process and has been chosen as deadlock victim. "
               "Re-run your command."},
    {2601, 14, "Attempt to insert duplicate key row in object '%s' with unique index."},
    {2714, 16, "There is already an object named '%s' in the database."},
    {2732, 16, "Error number %s is invalid. The number must be from 17000 through 2147483647."},
    {2754, 16, "Error severity levels greater than 18 can only be specified by the System Administrator."},
    {2812, 16, "Stored procedure '%s' not found. Specify owner.objectname or use sp_help to check whether the "
               "object exists (sp_help may produce lots of output)."},
    {3607, 16, "Divide by zero occurred."},
    {3621, 10, "Command has been aborted."},
    {3701, 11, "Cannot drop the %s, because it doesn't exist in the system catalog."},
    {3902, 16, "The commit transaction request has no corresponding BEGIN TRANSACTION."},
    {4002, 14, "Login failed."},
    {6001, 10, "The command was cancelled."},
    {7202, 16, "The server has no entry for '%s'."},
    {7713, 16, "The statement is not allowed: %s"},
    {8004, 16, "Argument '%s' of the procedure is not valid."},
    {8009, 16, "The procedure was given too many arguments."},
    {16000, 16, "%s"},
    {17870, 0, "The table asked for is not in this database."},
};

const MessageRow* messageRow(int code) {
    for (const MessageRow& r : kMessages)
        if (r.code == code) return &r;
    return nullptr;
}

ServerError message(int code, std::string_view detail = {}) { return {code, messageText(code, detail)}; }

// ---------------------------------------------------------------------------------------------- session state

// The state a session keeps beyond the engine: its current database and the limits SET ROWCOUNT and SET
// TEXTSIZE gave. It lives as long as the engine's connection (the user data of a function whose destructor
// removes it).
struct State {
    std::string database;          // "" for the user's own
    std::int64_t rowCount = 0;     // 0: no limit
    std::int64_t textSize = 0;     // 0: no limit
    std::int64_t lastRows = -1;    // what noteRowCount was told (-1: nothing)
    std::int64_t changesMark = 0;  // the engine's count of changes then
    int protocol = 0;              // the login's protocol version (50, 42), 0 when the client named none
};

std::mutex g_stateLock;
std::map<const sqlite3*, State*> g_states;

void destroyState(void* p) {
    auto* st = static_cast<State*>(p);
    std::lock_guard g(g_stateLock);
    for (auto it = g_states.begin(); it != g_states.end(); ++it)
        if (it->second == st) {
            g_states.erase(it);
            break;
        }
    delete st;
}

// Reads or changes a session's state under the lock.
template <class F>
void withState(const Session& s, F&& f) {
    std::lock_guard g(g_stateLock);
    auto it = g_states.find(s.engine());
    if (it != g_states.end()) f(*it->second);
}

std::string stateDatabase(const Session& s) {
    std::string db;
    withState(s, [&](State& st) { db = st.database; });
    return db;
}

// ---------------------------------------------------------------------------------------------- tokens

using tokens::isPunct;
using tokens::isWord;
using tokens::solid;
using tokens::solidBefore;
using tokens::Tok;

// Transact-SQL: @variables and @@globals, and the negated comparisons "!<" and "!>".
constexpr std::string_view kOperators[] = {"!=", "<>", "<=", ">=", "!<", "!>"};
const tokens::TokenRules kRules{.variables = true, .operators = kOperators};

bool tokenize(std::string_view sql, std::vector<Tok>& out, std::string& unclosed) {
    return tokens::tokenize(sql, out, kRules, &unclosed);
}

// An identifier token's name (quotes removed).
std::string identName(const Tok& k) { return k.kind == Tok::quoted ? tokens::unquote(k) : k.text; }

// The text of a string literal token.
std::string stringValue(const Tok& k) { return tokens::unquote(k); }

// ---------------------------------------------------------------------------------------------- datetime

constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

bool validDate(int y, int m, int d) {
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= len[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Reads "hh:mm[:ss[:mmm|.fff]][AM|PM]" (blanks allowed before AM/PM).
bool parseTime(std::string_view s, DateTime& t) {
    int v[3] = {0, 0, 0};
    std::size_t i = 0;
    int part = 0;
    auto digits = [&](int& out, int maxLen) {
        std::size_t st = i;
        out = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - st < static_cast<std::size_t>(maxLen))
            out = out * 10 + (s[i++] - '0');
        return i > st;
    };
    if (!digits(v[0], 2)) return false;
    for (part = 1; part < 3 && i < s.size() && s[i] == ':'; ++part) {
        ++i;
        if (!digits(v[part], 2)) return false;
    }
    int ms = 0;
    if (part == 3 && i < s.size() && (s[i] == ':' || s[i] == '.')) {
        bool dot = s[i] == '.';
        ++i;
        std::size_t st = i;
        int n = 0;
        if (!digits(n, 9)) return false;
        std::size_t len = i - st;
        if (dot || len != 3) {
            // a fraction: scale to milliseconds, rounded
            double f = n / std::pow(10.0, static_cast<double>(len));
            ms = static_cast<int>(std::lround(f * 1000));
            if (!dot) ms = n;  // "ss:m" forms count milliseconds
        } else {
            ms = n;
        }
        if (ms > 999) ms = 999;
    }
    while (i < s.size() && s[i] == ' ') ++i;
    int hour = v[0];
    if (i < s.size()) {
        std::string_view ap = s.substr(i);
        if (ieq(ap, "AM") || ieq(ap, "PM")) {
            if (hour < 1 || hour > 12) return false;
            if (ieq(ap, "AM")) hour = hour == 12 ? 0 : hour;
            else hour = hour == 12 ? 12 : hour + 12;
        } else {
            return false;
        }
    }
    if (hour > 23 || v[1] > 59 || v[2] > 59) return false;
    t.hour = hour, t.minute = v[1], t.second = v[2], t.millisecond = ms;
    return true;
}

// ---------------------------------------------------------------------------------------------- functions

std::string argText(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string();
}

void resultText(sqlite3_context* ctx, const std::string& s) {
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void resultMessage(sqlite3_context* ctx, int code, std::string_view detail = {}) {
    std::string t = "SYB-" + std::to_string(code) + ": " + messageText(code, detail);
    sqlite3_result_error(ctx, t.c_str(), static_cast<int>(t.size()));
}

Session* sessionOf(sqlite3_context* ctx) { return static_cast<Session*>(sqlite3_user_data(ctx)); }

DateTime now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            static_cast<int>(ts.tv_nsec / 3333333) * 10 / 3};
}

void fnGetdate(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, formatDateTime(now())); }

bool dateArg(sqlite3_value* v, DateTime& t) {
    if (sqlite3_value_type(v) == SQLITE_NULL) return false;
    return parseDateTime(argText(v), t);
}

// A date part keyword ("dd", "month", ...) as one letter code.
char datePart(std::string_view p) {
    std::string s = lower(p);
    if (s == "yy" || s == "yyyy" || s == "year") return 'y';
    if (s == "qq" || s == "q" || s == "quarter") return 'q';
    if (s == "mm" || s == "m" || s == "month") return 'm';
    if (s == "dy" || s == "y" || s == "dayofyear") return 'j';
    if (s == "dd" || s == "d" || s == "day") return 'd';
    if (s == "wk" || s == "ww" || s == "week") return 'w';
    if (s == "dw" || s == "weekday") return 'W';
    if (s == "hh" || s == "hour") return 'h';
    if (s == "mi" || s == "n" || s == "minute") return 'n';
    if (s == "ss" || s == "s" || s == "second") return 's';
    if (s == "ms" || s == "millisecond") return 'l';
    return 0;
}

// Weekday 1 (Sunday) to 7.
int weekday(const DateTime& t) {
    std::int32_t d = daysSince1900(t.year, t.month, t.day);  // 1900-01-01 was a Monday
    int w = static_cast<int>(((d % 7) + 7) % 7);              // 0 Monday
    return (w + 1) % 7 + 1;
}

int dayOfYear(const DateTime& t) { return daysSince1900(t.year, t.month, t.day) - daysSince1900(t.year, 1, 1) + 1; }

bool partValue(char p, const DateTime& t, long long& v) {
    switch (p) {
    case 'y': v = t.year; return true;
    case 'q': v = (t.month - 1) / 3 + 1; return true;
    case 'm': v = t.month; return true;
    case 'j': v = dayOfYear(t); return true;
    case 'd': v = t.day; return true;
    case 'w': v = (dayOfYear(t) + (weekday({t.year, 1, 1}) - 1) - 1) / 7 + 1; return true;
    case 'W': v = weekday(t); return true;
    case 'h': v = t.hour; return true;
    case 'n': v = t.minute; return true;
    case 's': v = t.second; return true;
    case 'l': v = t.millisecond; return true;
    }
    return false;
}

void fnDatepart(sqlite3_context* ctx, int, sqlite3_value** argv) {
    char p = datePart(argText(argv[0]));
    DateTime t;
    long long v = 0;
    if (!p) return resultMessage(ctx, 102, argText(argv[0]));
    if (!dateArg(argv[1], t)) return sqlite3_result_null(ctx);
    partValue(p, t, v);
    sqlite3_result_int64(ctx, v);
}

void fnDatename(sqlite3_context* ctx, int, sqlite3_value** argv) {
    char p = datePart(argText(argv[0]));
    DateTime t;
    if (!p) return resultMessage(ctx, 102, argText(argv[0]));
    if (!dateArg(argv[1], t)) return sqlite3_result_null(ctx);
    if (p == 'm') return resultText(ctx, kMonthNames[t.month - 1]);
    if (p == 'W') return resultText(ctx, kDayNames[(weekday(t) + 5) % 7]);
    long long v = 0;
    partValue(p, t, v);
    resultText(ctx, std::to_string(v));
}

// Milliseconds since 1900-01-01 of a datetime.
long long totalMs(const DateTime& t) {
    return ((static_cast<long long>(daysSince1900(t.year, t.month, t.day)) * 24 + t.hour) * 60 + t.minute) * 60000LL +
           t.second * 1000LL + t.millisecond;
}

DateTime fromMs(long long ms) {
    long long days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    long long rest = ms - days * 86400000;
    DateTime t;
    civilFromDays(static_cast<std::int32_t>(days), t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600000);
    t.minute = static_cast<int>(rest / 60000 % 60);
    t.second = static_cast<int>(rest / 1000 % 60);
    t.millisecond = static_cast<int>(rest % 1000);
    return t;
}

void fnDateadd(sqlite3_context* ctx, int, sqlite3_value** argv) {
    char p = datePart(argText(argv[0]));
    DateTime t;
    if (!p) return resultMessage(ctx, 102, argText(argv[0]));
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || !dateArg(argv[2], t)) return sqlite3_result_null(ctx);
    long long n = sqlite3_value_int64(argv[1]);
    if (p == 'y' || p == 'q' || p == 'm') {
        long long months = (p == 'y' ? 12 : p == 'q' ? 3 : 1) * n + (t.year * 12LL + t.month - 1);
        t.year = static_cast<int>(months / 12), t.month = static_cast<int>(months % 12) + 1;
        while (t.day > 28 && !validDate(t.year, t.month, t.day)) --t.day;
        if (!validDate(t.year, t.month, t.day)) return resultMessage(ctx, 16000, "datetime overflow");
        return resultText(ctx, formatDateTime(t));
    }
    long long unit = p == 'w' ? 7 * 86400000LL : p == 'h' ? 3600000LL : p == 'n' ? 60000LL : p == 's' ? 1000LL
                   : p == 'l' ? 1LL : 86400000LL;
    DateTime r = fromMs(totalMs(t) + n * unit);
    if (!validDate(r.year, r.month, r.day)) return resultMessage(ctx, 16000, "datetime overflow");
    resultText(ctx, formatDateTime(r));
}

void fnDatediff(sqlite3_context* ctx, int, sqlite3_value** argv) {
    char p = datePart(argText(argv[0]));
    DateTime a, b;
    if (!p) return resultMessage(ctx, 102, argText(argv[0]));
    if (!dateArg(argv[1], a) || !dateArg(argv[2], b)) return sqlite3_result_null(ctx);
    long long v = 0;
    switch (p) {
    case 'y': v = b.year - a.year; break;
    case 'q': v = (b.year * 4 + (b.month - 1) / 3) - (a.year * 4 + (a.month - 1) / 3); break;
    case 'm': v = (b.year * 12 + b.month) - (a.year * 12 + a.month); break;
    case 'w': v = (daysSince1900(b.year, b.month, b.day) - daysSince1900(a.year, a.month, a.day)) / 7; break;
    case 'h': v = totalMs(b) / 3600000 - totalMs(a) / 3600000; break;
    case 'n': v = totalMs(b) / 60000 - totalMs(a) / 60000; break;
    case 's': v = totalMs(b) / 1000 - totalMs(a) / 1000; break;
    case 'l': v = totalMs(b) - totalMs(a); break;
    default: v = daysSince1900(b.year, b.month, b.day) - daysSince1900(a.year, a.month, a.day); break;
    }
    sqlite3_result_int64(ctx, v);
}

// CONVERT(datetime, x): the stored form of a datetime text; 16000 when it is none.
void fnToDatetime(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    DateTime t;
    std::string s = argText(argv[0]);
    if (!parseDateTime(s, t)) return resultMessage(ctx, 16000, "Syntax error during conversion of '" + s + "' to datetime.");
    resultText(ctx, formatDateTime(t));
}

// DATALENGTH: bytes of the value; NULL for NULL.
void fnDatalength(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    sqlite3_result_int(ctx, sqlite3_value_bytes(argv[0]));
}

// REPLICATE(s, n): s written n times; NULL for a NULL argument or a negative count. The result stops at the
// server's longest character value, so no count makes the server build an unbounded text.
constexpr std::size_t kLongestCharValue = 16384;
void fnReplicate(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    sqlite3_int64 n = sqlite3_value_int64(argv[1]);
    if (n < 0) return sqlite3_result_null(ctx);
    std::string unit = argText(argv[0]), out;
    for (sqlite3_int64 k = 0; k < n && !unit.empty() && out.size() < kLongestCharValue; ++k) out += unit;
    if (out.size() > kLongestCharValue) out.resize(kLongestCharValue);
    resultText(ctx, out);
}

void fnUserName(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, sessionOf(ctx)->user()); }

void fnDbName(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, currentDatabase(*sessionOf(ctx))); }

// @@ variables: version, servername, spid, trancount, rowcount, error, identity, textsize, isolation.
void fnVariable(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Session& s = *sessionOf(ctx);
    std::string v = lower(argText(argv[0]));
    if (v == "version") return resultText(ctx, s.server().banner());
    if (v == "servername") return resultText(ctx, s.server().setting("servername").empty() ? "ZVSYBASE"
                                                                                              : s.server().setting("servername"));
    if (v == "spid") return sqlite3_result_int64(ctx, static_cast<long long>(reinterpret_cast<std::uintptr_t>(s.engine()) % 32749));
    if (v == "trancount") return sqlite3_result_int(ctx, s.inTransaction() ? 1 : 0);
    if (v == "rowcount") {
        std::int64_t rows = -1, mark = 0;
        withState(s, [&](State& st) { rows = st.lastRows, mark = st.changesMark; });
        if (rows >= 0 && sqlite3_total_changes64(s.engine()) == mark) return sqlite3_result_int64(ctx, rows);
        return sqlite3_result_int(ctx, sqlite3_changes(s.engine()));
    }
    if (v == "identity") return sqlite3_result_int64(ctx, sqlite3_last_insert_rowid(s.engine()));
    if (v == "error") return sqlite3_result_int(ctx, 0);
    if (v == "textsize") {
        std::int64_t n = textSizeLimit(s);
        return sqlite3_result_int64(ctx, n > 0 ? n : 2147483647);
    }
    if (v == "isolation") return sqlite3_result_int(ctx, 1);
    if (v == "maxcharlen" || v == "ncharsize" || v == "charsetid") return sqlite3_result_int(ctx, 1);
    resultMessage(ctx, 137, v);
}

// The divisor of "/" and "%" as it is, or the server's error for one the engine would divide by as zero: 3607 for
// a zero, 245 for a text that is no number.
void fnDivisor(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_value* v = argv[0];
    int type = sqlite3_value_type(v);
    if (type == SQLITE_TEXT) {
        std::string s = argText(v);
        char* end = nullptr;
        double d = std::strtod(s.c_str(), &end);
        while (end && *end == ' ') ++end;
        if (!end || end == s.c_str() || *end) return resultMessage(ctx, 245, s);
        if (d == 0) return resultMessage(ctx, 3607);
    } else if ((type == SQLITE_INTEGER || type == SQLITE_FLOAT) && sqlite3_value_double(v) == 0) {
        return resultMessage(ctx, 3607);
    }
    sqlite3_result_value(ctx, v);
}

// The rows of a table (schema, name); NULL when it cannot be read.
void fnTableRows(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Session& s = *sessionOf(ctx);
    // Counted for the caller only where it may read the table itself.
    if (!s.mayRead(argText(argv[0]), argText(argv[1]))) return sqlite3_result_null(ctx);
    ServerError e;
    bool got = false;
    std::int64_t n = 0;
    s.engineQuery("SELECT count(*) FROM " + quoteName(argText(argv[0])) + "." + quoteName(argText(argv[1])), {},
                  [&](const std::vector<Value>& r) { n = r[0].i, got = true; }, e);
    if (!got) return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, n);
}

// The ODBC description of a declared type: what = 0 data type, 1 type name, 2 precision, 3 length, 4 scale,
// 5 radix.
struct TypeDesc {
    const char* name;
    int odbc;
    int precision;
    int length;
    int scale;  // -1 NULL
    int radix;  // 0 NULL
};

TypeDesc describeDecl(std::string decl) {
    std::string d = lower(exact::exactDeclType(decl));
    int a = -1, b = -1;
    std::size_t paren = d.find('(');
    if (paren != std::string::npos) {
        std::sscanf(d.c_str() + paren + 1, "%d , %d", &a, &b);
        d = d.substr(0, paren);
    }
    while (!d.empty() && d.back() == ' ') d.pop_back();
    if (d == "int" || d == "integer") return {"int", 4, 10, 4, 0, 10};
    if (d == "smallint") return {"smallint", 5, 5, 2, 0, 10};
    if (d == "tinyint") return {"tinyint", -6, 3, 1, 0, 10};
    if (d == "bit") return {"bit", -7, 1, 1, 0, 0};
    if (d == "float" || d == "double precision" || d == "double") return {"float", 8, 15, 8, 0, 10};
    if (d == "real") return {"real", 7, 7, 4, 0, 10};
    if (d == "money") return {"money", 3, 19, 21, 4, 10};
    if (d == "smallmoney") return {"smallmoney", 3, 10, 12, 4, 10};
    if (d == "numeric" || d == "decimal") {
        int p = a > 0 ? a : 18, s = b >= 0 ? b : 0;
        return {d == "numeric" ? "numeric" : "decimal", d == "numeric" ? 2 : 3, p, p + 2, s, 10};
    }
    if (d == "datetime") return {"datetime", 11, 23, 16, 3, 0};
    if (d == "smalldatetime") return {"smalldatetime", 11, 16, 16, 0, 0};
    // a character type's precision counts characters, its length the bytes they may take
    auto octets = [](int n) { return static_cast<int>(textlen::octetsFor(n)); };
    if (d == "char" || d == "nchar") return {"char", 1, a > 0 ? a : 1, octets(a > 0 ? a : 1), -1, 0};
    if (d == "varchar" || d == "nvarchar" || d == "sysname")
        return {d == "sysname" ? "sysname" : "varchar", 12, a > 0 ? a : (d == "sysname" ? 30 : 1),
                octets(a > 0 ? a : 30), -1, 0};
    if (d == "text") return {"text", -1, 2147483647, 2147483647, -1, 0};
    if (d == "image") return {"image", -4, 2147483647, 2147483647, -1, 0};
    if (d == "binary") return {"binary", -2, a > 0 ? a : 1, a > 0 ? a : 1, -1, 0};
    if (d == "varbinary") return {"varbinary", -3, a > 0 ? a : 1, a > 0 ? a : 1, -1, 0};
    if (d == "timestamp") return {"timestamp", -3, 8, 8, -1, 0};
    return {"varchar", 12, 255, 255, -1, 0};
}

void fnTypeInfo(sqlite3_context* ctx, int, sqlite3_value** argv) {
    TypeDesc t = describeDecl(argText(argv[0]));
    switch (sqlite3_value_int(argv[1])) {
    case 0: return sqlite3_result_int(ctx, t.odbc);
    case 1: return resultText(ctx, t.name);
    case 2: return sqlite3_result_int(ctx, t.precision);
    case 3: return sqlite3_result_int(ctx, t.length);
    case 4: return t.scale < 0 ? sqlite3_result_null(ctx) : sqlite3_result_int(ctx, t.scale);
    default: return t.radix == 0 ? sqlite3_result_null(ctx) : sqlite3_result_int(ctx, t.radix);
    }
}

struct FnRow {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    bool session;
};

constexpr FnRow kFunctions[] = {
    {"getdate", 0, fnGetdate, false},         {"zv_syb_datepart", 2, fnDatepart, false},
    {"zv_syb_datename", 2, fnDatename, false}, {"zv_syb_dateadd", 3, fnDateadd, false},
    {"zv_syb_datediff", 3, fnDatediff, false}, {"zv_syb_datetime", 1, fnToDatetime, false},
    {"datalength", 1, fnDatalength, false},    {"user_name", 0, fnUserName, true},
    {"suser_name", 0, fnUserName, true},       {"db_name", 0, fnDbName, true},
    {"zv_syb_var", 1, fnVariable, true},       {"zv_syb_type", 2, fnTypeInfo, false},
    {"replicate", 2, fnReplicate, false},      {"zv_syb_nz", 1, fnDivisor, false},
    {"zv_syb_rowcount", 2, fnTableRows, true},
};

// ---------------------------------------------------------------------------------------------- procedures

// One argument of a procedure call: its name (without "@", "" when positional) and its engine text (a
// re-quoted literal, a number, NULL or "?").
struct ProcArg {
    std::string name;
    std::string sql;
    bool isNull = false;
    std::string text;  // the literal's value
};

// The databases a session sees: its own (schema "main") and the attached ones, with their names.
std::vector<std::pair<std::string, std::string>> databases(const Session& s) {
    std::vector<std::pair<std::string, std::string>> out{{s.user(), "main"}};
    for (const std::string& o : s.otherOwners()) out.emplace_back(o, o);
    return out;
}

// A LIKE-style condition on a column for a catalog argument: "" (no condition) when the argument is NULL.
std::string likeCond(const char* column, const ProcArg* a, bool pattern = true) {
    if (!a || a->isNull) return "";
    if (a->sql[0] == '?') return std::string(" AND ") + column + (pattern ? " LIKE " : " = ") + a->sql;
    return std::string(" AND ") + column + (pattern ? " LIKE " : " = ") + a->sql;
}

// A gateway's catalog keeps owner and table names in fixed-width columns: the value padded with blanks to 18
// characters, under its own name.
std::string gatewayPadded(const char* column) {
    return std::string("printf('%-18s', ") + column + ") AS " + column;
}

const ProcArg* findArg(const std::vector<ProcArg>& args, const char* name, std::size_t position) {
    for (const ProcArg& a : args)
        if (!a.name.empty() && ieq(a.name, name)) return &a;
    std::size_t n = 0;
    for (const ProcArg& a : args)
        if (a.name.empty() && n++ == position) return &a;
    return nullptr;
}

// All tables and views of every database as rows (qualifier, owner, name, type, schema), and with `synonyms`
// their synonyms as well.
std::string objectsQuery(const Session& s, bool synonyms = false) {
    std::string q;
    for (const auto& [db, schema] : databases(s)) {
        if (!q.empty()) q += " UNION ALL ";
        q += "SELECT " + literal(db) + " AS table_qualifier, 'dbo' AS table_owner, name AS table_name, "
             "CASE type WHEN 'view' THEN 'VIEW' ELSE 'TABLE' END AS table_type, " + literal(schema) +
             " AS zv_schema FROM " + quoteName(schema) + ".sqlite_master WHERE type IN ('table','view') "
             "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
        if (synonyms)
            q += " UNION ALL SELECT " + literal(db) + ", 'dbo', synonym_name, 'SYNONYM', " + literal(schema) +
                 " FROM zv_dict.synonyms WHERE owner = " + literal(db);
    }
    q += " UNION ALL SELECT 'master', 'dbo', name, 'SYSTEM TABLE', 'master' FROM (SELECT 'sysobjects' AS name "
         "UNION ALL SELECT 'syscolumns' UNION ALL SELECT 'sysusers')";
    return "(" + q + ")";
}

// Columns of every table as rows of (qualifier, owner, table, column, declared type, not null, default, position,
// primary-key position, schema).
std::string columnsQuery(const Session& s) {
    std::string q;
    for (const auto& [db, schema] : databases(s)) {
        if (!q.empty()) q += " UNION ALL ";
        q += "SELECT " + literal(db) + " AS table_qualifier, 'dbo' AS table_owner, m.name AS table_name, "
             "c.name AS column_name, c.type AS decl, c.\"notnull\" AS nn, c.dflt_value AS dflt, c.cid + 1 AS "
             "ordinal, c.pk AS pk FROM " + quoteName(schema) + ".sqlite_master AS m, pragma_table_info(m.name, " +
             literal(schema) + ") AS c WHERE m.type IN ('table','view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
    }
    return "(" + q + ")";
}

// ---------------------------------------------------------------------------------------------- stored procedures
//
// CREATE PROC[EDURE] keeps the procedure in the dictionary (zv_dict.procedures: the database as owner, the name,
// the parameter list and the body as written); a call parses them again and runs the body statement by statement
// on the session: SELECTs that return rows become result sets, DML counts its rows, DECLARE / SET / SELECT @v =
// keep variables, IF [ELSE] and BEGIN ... END steer, RETURN ends with a status.

// Words that start a statement of a procedure's body.
constexpr const char* kStatementWords[] = {"SELECT", "INSERT", "UPDATE", "DELETE",  "SET",  "IF",
                                           "ELSE",   "RETURN", "DECLARE", "BEGIN", "END",  "PRINT",
                                           "RAISERROR", "EXEC", "EXECUTE"};

bool startsStatement(const std::vector<Tok>& t, std::size_t i) {
    if (i >= t.size() || t[i].kind != Tok::word) return false;
    for (const char* w : kStatementWords)
        if (ieq(t[i].text, w)) return true;
    return false;
}

std::string joinRange(const std::vector<Tok>& t, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to && i < t.size(); ++i) s += t[i].text;
    return s;
}

// The value of a literal token (a string, a number, NULL, or a bare word taken as text).
bool literalValue(const std::vector<Tok>& t, std::size_t& i, Value& v) {
    bool negative = false;
    if (isPunct(t, i, "-") && i + 1 < t.size() && t[i + 1].kind == Tok::number) negative = true, ++i;
    if (i >= t.size()) return false;
    const Tok& k = t[i];
    if (k.kind == Tok::string || k.kind == Tok::quoted) v = Value::ofText(tokens::unquote(k));
    else if (k.kind == Tok::number) {
        std::string n = (negative ? "-" : "") + k.text;
        char* end = nullptr;
        long long x = std::strtoll(n.c_str(), &end, 10);
        if (end && !*end) v = Value::ofInt(x);
        else {
            std::strtod(n.c_str(), &end);
            if (!end || *end) return false;
            v = Value::ofText(n);  // kept as written: the parameter's type decides what it becomes
        }
    } else if (k.kind == Tok::word && ieq(k.text, "NULL")) v = Value::ofNull();
    else if (k.kind == Tok::word) v = Value::ofText(k.text);
    else return false;
    return true;
}

// "@p type [= default] [OUTPUT|OUT], ..." between from and to (parentheses around the list allowed).
bool parseParameters(const std::vector<Tok>& t, std::size_t from, std::size_t to, std::vector<ProcedureParameter>& out,
                     ServerError& err) {
    std::size_t i = solid(t, from);
    bool paren = isPunct(t, i, "(");
    if (paren) {
        std::size_t close = to;
        while (close > i && !isPunct(t, close - 1, ")")) --close;
        if (close <= i) return err = message(102, "("), false;
        to = close - 1;
        i = solid(t, i + 1);
    }
    while (i < to) {
        if (t[i].kind != Tok::variable || t[i].text.rfind("@@", 0) == 0) return err = message(102, t[i].text), false;
        ProcedureParameter p;
        p.name = t[i].text.substr(1);
        std::size_t ty = solid(t, i + 1);
        if (ty >= to || t[ty].kind != Tok::word) return err = message(102, p.name), false;
        std::size_t e = ty + 1;
        int depth = 0;
        for (; e < to; ++e) {
            if (isPunct(t, e, "(")) ++depth;
            else if (isPunct(t, e, ")")) --depth;
            else if (depth == 0 && (isPunct(t, e, ",") || isPunct(t, e, "=") ||
                                    (t[e].kind == Tok::word && (ieq(t[e].text, "OUTPUT") || ieq(t[e].text, "OUT")))))
                break;
        }
        p.type = joinRange(t, ty, e);
        while (!p.type.empty() && p.type.back() == ' ') p.type.pop_back();
        i = solid(t, e);
        if (isPunct(t, i, "=")) {
            i = solid(t, i + 1);
            if (i >= to || !literalValue(t, i, p.defaultValue)) return err = message(102, "="), false;
            p.hasDefault = true;
            i = solid(t, i + 1);
        }
        if (i < to && t[i].kind == Tok::word && (ieq(t[i].text, "OUTPUT") || ieq(t[i].text, "OUT"))) {
            p.output = true;
            i = solid(t, i + 1);
        }
        for (const ProcedureParameter& q : out)
            if (ieq(q.name, p.name)) return err = message(2714, "@" + p.name), false;
        out.push_back(p);
        if (isPunct(t, i, ",")) i = solid(t, i + 1);
        else if (i < to) return err = message(102, t[i].text), false;
    }
    return true;
}

// [db.][owner.]name[;n] from i: the name, i after it.
std::string procedureName(const std::vector<Tok>& t, std::size_t& i) {
    std::string name;
    while (i < t.size() && (t[i].kind == Tok::word || t[i].kind == Tok::quoted || isPunct(t, i, "."))) {
        if (!isPunct(t, i, ".")) name = identName(t[i]);
        ++i;
    }
    if (isPunct(t, i, ";") && i + 1 < t.size() && t[i + 1].kind == Tok::number) i += 2;
    return name;
}

// One argument of a call as written: a literal's value, or the variable or "?" marker that gives it.
struct CallArgument {
    ProcedureArgument arg;
    std::string variable;  // "@v" as the value (without "@")
    bool marker = false;   // "?" as the value
};

// The arguments of a call from i to end: "[@name =] value [OUTPUT]" separated by ",".
bool parseCallArguments(const std::vector<Tok>& t, std::size_t i, std::size_t end, std::vector<CallArgument>& out,
                        ServerError& err) {
    i = solid(t, i);
    while (i < end) {
        CallArgument a;
        if (t[i].kind == Tok::variable && isPunct(t, solid(t, i + 1), "=")) {
            a.arg.name = t[i].text.substr(1);
            i = solid(t, solid(t, i + 1) + 1);
        }
        if (isPunct(t, i, "?")) a.marker = true;
        else if (i < end && t[i].kind == Tok::variable && t[i].text.rfind("@@", 0) != 0) a.variable = t[i].text.substr(1);
        else if (i >= end || !literalValue(t, i, a.arg.value))
            return err = message(102, i < t.size() ? t[i].text : "exec"), false;
        i = solid(t, i + 1);
        if (i < end && t[i].kind == Tok::word && (ieq(t[i].text, "OUTPUT") || ieq(t[i].text, "OUT"))) {
            a.arg.output = true;
            i = solid(t, i + 1);
        }
        out.push_back(std::move(a));
        if (isPunct(t, i, ",")) i = solid(t, i + 1);
        else if (i < end && !isPunct(t, i, ";")) return err = message(102, t[i].text), false;
        else if (i < end) i = solid(t, i + 1);
    }
    return true;
}

// A value written as a literal of a statement.
std::string valueLiteral(const Value& v) {
    static const char* hex = "0123456789abcdef";
    switch (v.kind) {
    case Value::null: return "NULL";
    case Value::integer:
    case Value::real: return v.asText();
    case Value::blob: {
        std::string out = "0x";
        for (unsigned char c : v.s) out += hex[c >> 4], out += hex[c & 15];
        return out;
    }
    default: return literal(v.s);
    }
}

// A message's text: `format` with its arguments placed at "%1!" ... "%20!" and, in order, at "%s", "%d", "%i",
// "%u", "%x" and "%o" (flags, width and precision are read and left out); "%%" is "%". A NULL or missing argument
// reads "(null)".
std::string formatMessage(const std::string& format, const std::vector<Value>& args) {
    auto text = [&](std::size_t k) {
        return k < args.size() && !args[k].isNull() ? args[k].asText() : std::string("(null)");
    };
    auto digit = [&](std::size_t k) { return k < format.size() && std::isdigit(static_cast<unsigned char>(format[k])); };
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t k = i + 1;
        int n = 0;
        while (digit(k) && k - i <= 2) n = n * 10 + (format[k++] - '0');
        if (k > i + 1 && k < format.size() && format[k] == '!' && n >= 1 && n <= 20) {
            out += text(static_cast<std::size_t>(n - 1));
            i = k;
            continue;
        }
        k = i + 1;
        while (k < format.size() && std::strchr("-+ #0", format[k])) ++k;
        while (digit(k)) ++k;
        if (k < format.size() && format[k] == '.') {
            ++k;
            while (digit(k)) ++k;
        }
        while (k < format.size() && (format[k] == 'l' || format[k] == 'h')) ++k;
        if (k < format.size() && std::strchr("sdiuxXo", format[k])) {
            char conv = format[k];
            std::size_t at = next++;
            if ((conv == 'x' || conv == 'X' || conv == 'o') && at < args.size() && args[at].kind == Value::integer) {
                char buf[32];
                std::snprintf(buf, sizeof buf, conv == 'x' ? "%llx" : conv == 'X' ? "%llX" : "%llo",
                              static_cast<unsigned long long>(args[at].i));
                out += buf;
            } else {
                out += text(at);
            }
            i = k;
            continue;
        }
        out += '%';
    }
    return out;
}

bool readProcedure(Session& s, std::string_view name, std::string* args, std::string* body) {
    bool found = false;
    ServerError ignored;
    s.engineQuery("SELECT args, body FROM zv_dict.procedures WHERE owner=?1 AND name=?2",
                  {Value::ofText(currentDatabase(s)), Value::ofText(name)},
                  [&](const std::vector<Value>& row) {
                      found = true;
                      if (args) *args = row[0].s;
                      if (body) *body = row[1].s;
                  },
                  ignored);
    return found;
}

// Procedures are made and dropped by the owner of the current database or a DBA: 262 elsewhere.
bool mayDefineProcedures(const Session& session, const char* verb, ServerError& err) {
    if (session.isDba() || currentDatabase(session) == session.user()) return true;
    err = message(262, verb);
    return false;
}

// CREATE PROC[EDURE] [owner.]name[;n] [params] [WITH RECOMPILE] AS body
bool createProcedure(const Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                     ServerError& err) {
    std::size_t i = solid(t, k + 1);
    std::string name = procedureName(t, i);
    if (name.empty()) return err = message(102, "procedure"), false;
    i = solid(t, i);
    std::size_t as = i;
    while (as < t.size() && !isWord(t, as, "AS")) ++as;
    if (as >= t.size()) return err = message(102, name), false;
    std::size_t paramEnd = as;
    for (std::size_t w = i; w < as; ++w)
        if (isWord(t, w, "WITH") && isWord(t, solid(t, w + 1), "RECOMPILE")) paramEnd = w;
    std::vector<ProcedureParameter> params;
    if (!parseParameters(t, i, paramEnd, params, err)) return false;
    std::size_t bodyAt = solid(t, as + 1);
    if (bodyAt >= t.size()) return err = message(102, "AS"), false;
    Session& s = const_cast<Session&>(session);
    if (!mayDefineProcedures(session, "CREATE PROCEDURE", err)) return false;
    if (readProcedure(s, name, nullptr, nullptr)) return err = message(2714, name), false;
    out = "INSERT INTO zv_dict.procedures(owner, name, args, body) VALUES(" + literal(currentDatabase(session)) + ", " +
          literal(name) + ", " + literal(joinRange(t, i, paramEnd)) + ", " + literal(joinRange(t, bodyAt, t.size())) +
          ")";
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// DROP PROC[EDURE] name[, name ...]
bool dropProcedure(const Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                   ServerError& err) {
    std::size_t i = solid(t, k + 1);
    if (!mayDefineProcedures(session, "DROP PROCEDURE", err)) return false;
    std::vector<std::string> names;
    for (;;) {
        std::string name = procedureName(t, i);
        if (name.empty()) return err = message(102, "procedure"), false;
        if (!readProcedure(const_cast<Session&>(session), name, nullptr, nullptr))
            return err = message(3701, "procedure '" + name + "'"), false;
        names.push_back(literal(name));
        i = solid(t, i);
        if (!isPunct(t, i, ",")) break;
        i = solid(t, i + 1);
    }
    if (i < t.size()) return err = message(102, t[i].text), false;
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    out = "DELETE FROM zv_dict.procedures WHERE owner=" + literal(currentDatabase(session)) + " AND name IN (" + list + ")";
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// ---------------------------------------------------------------------------------------------- synonyms
//
// A synonym is another name for a table of any database, kept in the dictionary's synonyms (the database as its
// owner, the table's database and name) that every dialect's catalog reads; sp_tables lists it as a SYNONYM.
// Statements name the table itself: a synonym never reaches a table the user could not reach by its own name.

// Whether the session's current database has a synonym of that name.
bool synonymExists(Session& s, std::string_view name) {
    bool found = false;
    ServerError ignored;
    s.engineQuery("SELECT 1 FROM zv_dict.synonyms WHERE owner=?1 AND synonym_name=?2",
                  {Value::ofText(currentDatabase(s)), Value::ofText(name)},
                  [&](const std::vector<Value>&) { found = true; }, ignored);
    return found;
}

// Synonyms are made and dropped in the user's own database (a DBA's in any): 262 elsewhere.
bool maySynonymsChange(const Session& session, const char* verb, ServerError& err) {
    if (session.isDba() || currentDatabase(session) == session.user()) return true;
    err = message(262, verb);
    return false;
}

// CREATE SYNONYM name FOR [db.[owner].]table: 2714 when the name is taken by a synonym, table or view of the
// current database. The table need not exist yet.
bool createSynonym(const Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                   ServerError& err) {
    if (!maySynonymsChange(session, "CREATE SYNONYM", err)) return false;
    std::size_t i = solid(t, k + 1);
    if (i >= t.size() || (t[i].kind != Tok::word && t[i].kind != Tok::quoted))
        return err = message(102, "SYNONYM"), false;
    std::string name = identName(t[i]);
    i = solid(t, i + 1);
    if (!isWord(t, i, "FOR")) return err = message(102, i < t.size() ? t[i].text : name), false;
    // the target's parts; "db..t" leaves the owner's place empty
    std::vector<std::string> parts(1);
    auto namePart = [&](std::size_t at) { return t[at].kind == Tok::word || t[at].kind == Tok::quoted; };
    for (i = solid(t, i + 1); i < t.size() && (namePart(i) || isPunct(t, i, ".")); ++i) {
        if (isPunct(t, i, ".")) parts.emplace_back();
        else if (parts.back().empty()) parts.back() = identName(t[i]);
        else return err = message(102, t[i].text), false;
    }
    i = solid(t, i);
    if (isPunct(t, i, ";")) i = solid(t, i + 1);
    if (i < t.size()) return err = message(102, t[i].text), false;
    if (parts.size() > 3 || parts.back().empty() || (parts.size() == 3 && parts.front().empty()))
        return err = message(102, "FOR"), false;
    std::string targetDb = parts.size() == 3 ? parts.front() : currentDatabase(session);
    if (!isPlainName(targetDb)) return err = message(911, targetDb), false;
    Session& s = const_cast<Session&>(session);
    std::string schema;
    for (const auto& [db, sch] : databases(session))
        if (db == currentDatabase(session)) schema = sch;
    bool taken = synonymExists(s, name);
    ServerError ignored;
    if (!schema.empty())
        s.engineQuery("SELECT 1 FROM " + quoteName(schema) + ".sqlite_master WHERE type IN ('table','view') AND "
                      "lower(name)=lower(?1)",
                      {Value::ofText(name)}, [&](const std::vector<Value>&) { taken = true; }, ignored);
    if (taken) return err = message(2714, name), false;
    out = "INSERT INTO zv_dict.synonyms(owner, synonym_name, table_owner, table_name, db_link) VALUES (" +
          literal(currentDatabase(session)) + ", " + literal(name) + ", " + literal(targetDb) + ", " +
          literal(parts.back()) + ", NULL)";
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// DROP SYNONYM name: 3701 when the current database has none of that name.
bool dropSynonym(const Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out, ServerError& err) {
    if (!maySynonymsChange(session, "DROP SYNONYM", err)) return false;
    std::size_t i = solid(t, k + 1);
    if (i >= t.size() || (t[i].kind != Tok::word && t[i].kind != Tok::quoted))
        return err = message(102, "SYNONYM"), false;
    std::string name = identName(t[i]);
    i = solid(t, i + 1);
    if (isPunct(t, i, ";")) i = solid(t, i + 1);
    if (i < t.size()) return err = message(102, t[i].text), false;
    if (!synonymExists(const_cast<Session&>(session), name))
        return err = message(3701, "synonym '" + name + "'"), false;
    out = "DELETE FROM zv_dict.synonyms WHERE owner=" + literal(currentDatabase(session)) +
          " AND synonym_name=" + literal(name);
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// The rows of sp_sproc_columns for every procedure of the session's databases: (qualifier, name, column, kind,
// declared type, position).
std::string procedureColumnsQuery(const Session& session) {
    std::string q;
    ServerError ignored;
    Session& s = const_cast<Session&>(session);
    std::string dbs;
    for (const auto& [db, schema] : databases(session)) dbs += (dbs.empty() ? "" : ", ") + literal(db);
    auto row = [&](const std::string& db, const std::string& name, const std::string& column, int kind,
                   const std::string& type, int position) {
        bool first = q.empty();
        q += std::string(first ? "SELECT " : " UNION ALL SELECT ") + literal(db) + (first ? " AS db, " : ", ") +
             literal(name) + (first ? " AS name, " : ", ") + literal(column) + (first ? " AS col, " : ", ") +
             std::to_string(kind) + (first ? " AS kind, " : ", ") + literal(type) + (first ? " AS decl, " : ", ") +
             std::to_string(position) + (first ? " AS pos" : "");
    };
    s.engineQuery("SELECT owner, name, args FROM zv_dict.procedures WHERE owner IN (" + dbs + ")", {},
                  [&](const std::vector<Value>& r) {
                      std::vector<Tok> t;
                      std::string unclosed;
                      std::vector<ProcedureParameter> params;
                      ServerError e;
                      if (!tokenize(r[2].s, t, unclosed) || !parseParameters(t, 0, t.size(), params, e)) return;
                      row(r[0].s, r[1].s, "@RETURN_VALUE", 5, "int", 0);
                      int n = 0;
                      for (const ProcedureParameter& p : params) row(r[0].s, r[1].s, "@" + p.name, p.output ? 2 : 1, p.type, ++n);
                  },
                  ignored);
    if (q.empty()) q = "SELECT NULL AS db, NULL AS name, NULL AS col, NULL AS kind, NULL AS decl, NULL AS pos WHERE 0";
    return "(" + q + ")";
}

// How deep procedures may call each other.
constexpr int kMaxNesting = 16;

bool runStored(Session& s, const std::string& name, std::vector<ProcedureArgument>& given, ProcedureRun& run,
               ServerError& err, int depth);
bool setLimit(const Session& s, const std::vector<Tok>& t, std::size_t first, std::size_t end,
              const std::function<bool(const Tok&, Value&)>& value, bool& handled, ServerError& err);

// Runs a procedure's body (or one PRINT or RAISERROR of a batch: no procedure, depth 0).
class ProcedureRunner {
public:
    struct Var {
        std::string type;
        Value value;
    };
    ProcedureRunner(Session& s, const std::vector<Tok>& b, std::map<std::string, Var>& vars, ProcedureRun& run,
                    ServerError& err, std::string procedure = {}, int depth = 0)
        : s_(s), b_(b), vars_(vars), run_(run), err_(err), procedure_(std::move(procedure)), depth_(depth) {}

    // Runs the statement at i; i moves past it.
    bool one(std::size_t& i) { return statement(i, b_.size(), true); }

    bool block(std::size_t i, std::size_t end) {
        i = solid(b_, i);
        while (i < end && !returned_) {
            if (!statement(i, end, true)) return false;
            i = solid(b_, i);
        }
        return true;
    }

    // The value a declared type keeps: numbers of integer types as integers, character types as text.
    Value coerce(const std::string& type, const Value& v) {
        if (v.isNull()) return v;
        std::string base = lower(type.substr(0, type.find('(')));
        while (!base.empty() && base.back() == ' ') base.pop_back();
        if ((base == "int" || base == "integer" || base == "smallint" || base == "tinyint" || base == "bit") &&
            v.kind != Value::integer) {
            Value out = v;
            ServerError e;
            s_.engineQuery("SELECT CAST(?1 AS INTEGER)", {v}, [&](const std::vector<Value>& r) { out = r[0]; }, e);
            return out;
        }
        if ((base == "char" || base == "varchar" || base == "nchar" || base == "nvarchar" || base == "text" ||
             base == "sysname") && (v.kind == Value::integer || v.kind == Value::real))
            return Value::ofText(v.asText());
        return v;
    }

private:
    bool fail(int code, const std::string& detail) {
        err_ = message(code, detail);
        return false;
    }

    // The end of the simple statement that starts at i.
    std::size_t statementEnd(std::size_t i, std::size_t end) {
        bool insert = isWord(b_, i, "INSERT"), update = isWord(b_, i, "UPDATE");
        bool values = false, setSeen = false;
        int depth = 0, cases = 0;
        std::size_t prev = i;
        for (std::size_t k = i + 1; k < end; ++k) {
            if (b_[k].kind == Tok::space) continue;
            if (isPunct(b_, k, "(")) ++depth;
            else if (isPunct(b_, k, ")")) --depth;
            else if (depth == 0) {
                if (isPunct(b_, k, ";")) return k;
                if (isWord(b_, k, "VALUES")) values = true;
                if (isWord(b_, k, "CASE")) ++cases;
                else if (cases > 0 && isWord(b_, k, "END")) --cases;
                else if (startsStatement(b_, k)) {
                    // an UPDATE has one SET: a second starts the next statement
                    bool continues = (isWord(b_, k, "SELECT") && ((insert && !values) || isWord(b_, prev, "UNION") ||
                                                                 isWord(b_, prev, "ALL"))) ||
                                     (isWord(b_, k, "SET") && update && !setSeen);
                    if (!continues) return k;
                    if (isWord(b_, k, "SET")) setSeen = true;
                }
            }
            prev = k;
        }
        return end;
    }

    // The matching END of a BEGIN at i.
    std::size_t matchingEnd(std::size_t i, std::size_t end) {
        int depth = 0;
        for (std::size_t k = i; k < end; ++k) {
            if (isWord(b_, k, "BEGIN") || isWord(b_, k, "CASE")) ++depth;
            else if (isWord(b_, k, "END") && --depth == 0) return k;
        }
        return end;
    }

    // Prepares a statement of the body with the variables it names bound.
    std::unique_ptr<Cursor> prepare(const std::string& sql) {
        auto c = s_.prepare(sql);
        if (!c->compile(err_)) return nullptr;
        for (int k = 1; k <= c->parameterCount(); ++k) {
            std::string n = c->parameterName(k);
            if (!n.empty() && (n[0] == '@' || n[0] == ':' || n[0] == '$')) n.erase(0, 1);
            auto it = vars_.find(lower(n));
            if (n.empty() || it == vars_.end()) {
                fail(137, "@" + n);
                return nullptr;
            }
            if (!c->bind(k, it->second.value, err_)) return nullptr;
        }
        if (!s_.autoCommit() && !s_.beginIfNeeded(err_)) return nullptr;
        return c;
    }

    // The value of an expression (the first column of its first row; NULL for none).
    bool evaluate(const std::string& expr, Value& v) {
        auto c = prepare("SELECT " + expr);
        if (!c || !c->execute(err_)) return false;
        v = Value::ofNull();
        if (c->fetch(err_)) v = c->column(0);
        return !err_;
    }

    bool assign(const std::string& name, const Value& v) {
        auto it = vars_.find(lower(name));
        if (it == vars_.end()) return fail(137, "@" + name);
        it->second.value = coerce(it->second.type, v);
        return true;
    }

    bool statement(std::size_t& i, std::size_t end, bool run) {
        i = solid(b_, i);
        if (isPunct(b_, i, ";")) return ++i, true;
        if (isWord(b_, i, "BEGIN")) {
            std::size_t e = matchingEnd(i, end);
            if (e >= end) return fail(102, "BEGIN");
            if (run && !block(i + 1, e)) return false;
            i = e + 1;
            return true;
        }
        if (isWord(b_, i, "IF")) {
            std::size_t c = solid(b_, i + 1), ce = c;
            int depth = 0;
            for (; ce < end; ++ce) {
                if (isPunct(b_, ce, "(")) ++depth;
                else if (isPunct(b_, ce, ")")) --depth;
                else if (depth == 0 && startsStatement(b_, ce)) break;
            }
            if (ce >= end || c == ce) return fail(102, "IF");
            bool taken = false;
            if (run) {
                Value v;
                if (!evaluate("CASE WHEN (" + joinRange(b_, c, ce) + ") THEN 1 ELSE 0 END", v)) return false;
                taken = v.kind == Value::integer && v.i == 1;
            }
            i = ce;
            if (!statement(i, end, run && taken)) return false;
            std::size_t el = solid(b_, i);
            if (isPunct(b_, el, ";")) el = solid(b_, el + 1);
            if (isWord(b_, el, "ELSE")) {
                i = el + 1;
                if (!statement(i, end, run && !taken)) return false;
            }
            return true;
        }
        if (!startsStatement(b_, i) || isWord(b_, i, "END") || isWord(b_, i, "ELSE"))
            return fail(i < b_.size() && b_[i].kind == Tok::word ? 156 : 102, i < b_.size() ? b_[i].text : "");
        std::size_t e = statementEnd(i, end);
        std::size_t next = e < end && isPunct(b_, e, ";") ? e + 1 : e;
        std::size_t first = i;
        i = next;
        if (!run) return true;
        std::size_t a = solid(b_, first + 1);
        if (isWord(b_, first, "RETURN")) {
            if (a < e) {
                Value v;
                if (!evaluate(joinRange(b_, a, e), v)) return false;
                run_.status = static_cast<int>(coerce("int", v).i);
            }
            returned_ = true;
            return true;
        }
        if (isWord(b_, first, "DECLARE")) {
            std::vector<ProcedureParameter> declared;
            if (!parseParameters(b_, a, e, declared, err_)) return false;
            for (const ProcedureParameter& p : declared) vars_[lower(p.name)] = Var{p.type, Value::ofNull()};
            return true;
        }
        if (isWord(b_, first, "PRINT") || isWord(b_, first, "RAISERROR")) return sendMessage(first, a, e);
        if (isWord(b_, first, "SET")) {
            if (a < e && b_[a].kind == Tok::variable && isPunct(b_, solid(b_, a + 1), "=")) {
                Value v;
                if (!evaluate(joinRange(b_, solid(b_, solid(b_, a + 1) + 1), e), v)) return false;
                return assign(b_[a].text.substr(1), v);
            }
            // SET ROWCOUNT / TEXTSIZE with a count or a variable; other session options are the engine's own
            bool handled = false;
            auto value = [&](const Tok& k, Value& v) {
                if (k.kind != Tok::variable) return false;
                auto it = vars_.find(lower(k.text.substr(1)));
                if (it == vars_.end()) return false;
                v = it->second.value;
                return true;
            };
            return setLimit(s_, b_, first, e, value, handled, err_);
        }
        if (isWord(b_, first, "SELECT") && a < e && b_[a].kind == Tok::variable && isPunct(b_, solid(b_, a + 1), "="))
            return selectInto(a, e);
        if (isWord(b_, first, "EXEC") || isWord(b_, first, "EXECUTE")) return call(a, e);
        return runQuery(joinRange(b_, first, e));
    }

    // Runs a statement: a query's rows become a result set (TEXT and IMAGE values cut to the session's TEXTSIZE),
    // a change counts its rows.
    bool runQuery(const std::string& sql) {
        auto c = prepare(sql);
        if (!c || !c->execute(err_)) return false;
        if (!c->isQuery()) {
            run_.rowCount = c->rowCount();
            noteRowCount(s_, c->rowCount());
            return true;
        }
        ProcedureRun::ResultSet r;
        for (int k = 0; k < c->columnCount(); ++k) {
            r.columns.push_back(c->columnName(k));
            r.declTypes.push_back(c->columnDeclType(k));
        }
        while (c->fetch(err_)) {
            std::vector<Value> row;
            for (int k = 0; k < c->columnCount(); ++k) row.push_back(cutToTextSize(s_, r.declTypes[static_cast<std::size_t>(k)], c->column(k)));
            r.rows.push_back(std::move(row));
        }
        if (err_) return false;
        noteRowCount(s_, static_cast<std::int64_t>(r.rows.size()));
        run_.results.push_back(std::move(r));
        return true;
    }

    // The ranges between the commas of [from, to) outside parentheses.
    std::vector<std::pair<std::size_t, std::size_t>> commaParts(std::size_t from, std::size_t to) {
        std::vector<std::pair<std::size_t, std::size_t>> parts;
        int depth = 0;
        std::size_t start = solid(b_, from);
        for (std::size_t k = start; k < to; ++k) {
            if (isPunct(b_, k, "(")) ++depth;
            else if (isPunct(b_, k, ")")) --depth;
            else if (depth == 0 && isPunct(b_, k, ",")) {
                parts.emplace_back(start, k);
                start = solid(b_, k + 1);
            }
        }
        if (start < to) parts.emplace_back(start, to);
        return parts;
    }

    bool evaluateInt(std::pair<std::size_t, std::size_t> range, long long& out) {
        Value v;
        if (!evaluate(joinRange(b_, range.first, range.second), v)) return false;
        v = coerce("int", v);
        if (v.kind != Value::integer) return fail(257, "VARCHAR");
        out = v.i;
        return true;
    }

    // PRINT format [, arg ...]; RAISERROR number [format] [, arg ...]; RAISERROR (number | format, severity, state
    // [, arg ...]) [WITH ...]: the message goes with the results after those sent so far.
    bool sendMessage(std::size_t first, std::size_t a, std::size_t e) {
        for (std::size_t k = a; k < e; ++k)  // WITH LOG, NOWAIT, SETERROR, ERRORDATA: nothing to do here
            if (isWord(b_, k, "WITH")) {
                e = k;
                break;
            }
        Message m;
        m.procedure = procedure_;
        std::vector<std::pair<std::size_t, std::size_t>> args;
        Value format = Value::ofNull();
        bool numbered = false;
        long long number = 0;
        if (isWord(b_, first, "PRINT")) {
            args = commaParts(a, e);
            if (args.empty()) return fail(102, "PRINT");
            if (!evaluate(joinRange(b_, args[0].first, args[0].second), format)) return false;
            args.erase(args.begin());
        } else if (isPunct(b_, a, "(")) {
            std::size_t close = e;
            while (close > a && !isPunct(b_, close - 1, ")")) --close;
            if (close <= a + 1) return fail(102, "RAISERROR");
            args = commaParts(a + 1, close - 1);
            if (args.size() < 3) return fail(102, "RAISERROR");
            long long severity = 0, state = 0;
            if (!evaluate(joinRange(b_, args[0].first, args[0].second), format) || !evaluateInt(args[1], severity) ||
                !evaluateInt(args[2], state))
                return false;
            if (format.kind == Value::integer) numbered = true, number = format.i, format = Value::ofNull();
            else number = 50000;
            m.severity = static_cast<int>(std::clamp(severity, -1LL, 99LL));
            m.state = static_cast<int>(std::clamp(state, 0LL, 255LL));
            args.erase(args.begin(), args.begin() + 3);
        } else {
            // the number, then a format that no comma separates from it
            if (a >= e) return fail(102, "RAISERROR");
            std::size_t k = solid(b_, a + 1);
            if (!evaluateInt({a, a + 1}, number)) return false;
            numbered = true;
            m.severity = 16;
            if (k < e && !isPunct(b_, k, ",")) {
                args = commaParts(k, e);
                if (!evaluate(joinRange(b_, args[0].first, args[0].second), format)) return false;
                args.erase(args.begin());
            } else if (k < e) {
                args = commaParts(k + 1, e);
            }
        }
        if (isWord(b_, first, "RAISERROR")) {
            if (numbered && (number < 17000 || number > 2147483647LL)) return fail(2732, std::to_string(number));
            if (m.severity < 0 || m.severity > 25 || (m.severity > 18 && !s_.isDba())) return fail(2754, "");
            m.number = static_cast<int>(number);
        }
        std::vector<Value> values;
        for (const auto& r : args) {
            Value v;
            if (!evaluate(joinRange(b_, r.first, r.second), v)) return false;
            values.push_back(v);
        }
        if (format.isNull() && numbered) m.text = messageText(m.number);
        else m.text = formatMessage(format.isNull() ? std::string() : format.asText(), values);
        run_.messages.push_back({run_.results.size(), std::move(m)});
        return true;
    }

    // EXEC[UTE] [@status =] name [args] in a body: a stored procedure runs with the values of the variables it is
    // given, its result sets and messages join this run's, its OUTPUT parameters and return status go back into
    // the variables; a system procedure runs with the values written as literals.
    bool call(std::size_t a, std::size_t e) {
        std::size_t i = a;
        std::string statusVar;
        if (i < e && b_[i].kind == Tok::variable && isPunct(b_, solid(b_, i + 1), "=")) {
            statusVar = b_[i].text.substr(1);
            if (!vars_.count(lower(statusVar))) return fail(137, "@" + statusVar);
            i = solid(b_, solid(b_, i + 1) + 1);
        }
        std::string name = procedureName(b_, i);
        if (name.empty()) return fail(102, "EXEC");
        std::vector<CallArgument> args;
        if (!parseCallArguments(b_, i, e, args, err_)) return false;
        std::vector<ProcedureArgument> given;
        for (CallArgument& c : args) {
            if (c.marker) return fail(102, "?");
            if (!c.variable.empty()) {
                auto it = vars_.find(lower(c.variable));
                if (it == vars_.end()) return fail(137, "@" + c.variable);
                c.arg.value = it->second.value;
            }
            given.push_back(c.arg);
        }
        ProcedureRun inner;
        std::size_t before = run_.results.size();
        bool ran = runStored(s_, name, given, inner, err_, depth_ + 1);
        for (ProcedureRun::Sent& m : inner.messages) {
            m.afterResults += before;
            run_.messages.push_back(std::move(m));
        }
        if (!ran && err_) return false;
        if (!ran) {
            std::string sql = "exec " + name;
            for (std::size_t k = 0; k < given.size(); ++k)
                sql += std::string(k ? ", " : " ") + (given[k].name.empty() ? "" : "@" + given[k].name + " = ") +
                       valueLiteral(given[k].value);
            return runQuery(sql) && (statusVar.empty() || assign(statusVar, Value::ofInt(0)));
        }
        for (ProcedureRun::ResultSet& r : inner.results) run_.results.push_back(std::move(r));
        if (inner.rowCount >= 0) run_.rowCount = inner.rowCount;
        for (std::size_t k = 0; k < args.size(); ++k)
            if (args[k].arg.output && !args[k].variable.empty() && !assign(args[k].variable, given[k].value))
                return false;
        return statusVar.empty() || assign(statusVar, Value::ofInt(inner.status));
    }

    // SELECT @a = expr, @b = expr [FROM ...]: the variables take the last row's values.
    bool selectInto(std::size_t a, std::size_t e) {
        std::vector<std::string> targets;
        std::string list;
        std::size_t k = a, rest = e;
        int depth = 0;
        while (k < e) {
            if (b_[k].kind != Tok::variable || !isPunct(b_, solid(b_, k + 1), "=")) return fail(141, "");
            targets.push_back(b_[k].text.substr(1));
            std::size_t from = solid(b_, solid(b_, k + 1) + 1), to = from;
            for (; to < e; ++to) {
                if (isPunct(b_, to, "(")) ++depth;
                else if (isPunct(b_, to, ")")) --depth;
                else if (depth == 0 && (isPunct(b_, to, ",") || isWord(b_, to, "FROM") || isWord(b_, to, "WHERE")))
                    break;
            }
            list += (list.empty() ? "" : ", ") + joinRange(b_, from, to);
            if (isPunct(b_, to, ",")) k = solid(b_, to + 1);
            else {
                rest = to;
                break;
            }
        }
        auto c = prepare("SELECT " + list + " " + joinRange(b_, rest, e));
        if (!c || !c->execute(err_)) return false;
        std::vector<Value> last;
        bool any = false;
        std::int64_t rows = 0;
        while (c->fetch(err_)) {
            any = true;
            ++rows;
            last.clear();
            for (int n = 0; n < c->columnCount(); ++n) last.push_back(c->column(n));
        }
        if (err_) return false;
        noteRowCount(s_, rows);
        if (any)
            for (std::size_t n = 0; n < targets.size() && n < last.size(); ++n)
                if (!assign(targets[n], last[n])) return false;
        return true;
    }

    Session& s_;
    const std::vector<Tok>& b_;
    std::map<std::string, Var>& vars_;
    ProcedureRun& run_;
    ServerError& err_;
    std::string procedure_;
    int depth_;
    bool returned_ = false;
};

// Runs the stored procedure `name` of the current database with `given` (positional ones first, then named);
// afterwards an argument marked output holds its parameter's value. False with err clear when there is no such
// procedure.
bool runStored(Session& s, const std::string& name, std::vector<ProcedureArgument>& given, ProcedureRun& run,
               ServerError& err, int depth) {
    std::string args, body, unclosed;
    if (!readProcedure(s, name, &args, &body)) return false;
    if (depth > kMaxNesting) return err = message(217), false;
    std::vector<ProcedureParameter> params;
    std::vector<Tok> pt;
    if (!tokenize(args, pt, unclosed) || !parseParameters(pt, 0, pt.size(), params, err))
        return err ? false : (err = message(105, unclosed), false);

    std::map<std::string, ProcedureRunner::Var> vars;
    std::vector<bool> wanted(params.size(), false);
    std::vector<bool> set(params.size(), false);
    std::vector<std::size_t> parameterOf(given.size(), params.size());
    std::size_t position = 0;
    for (std::size_t g = 0; g < given.size(); ++g) {
        const ProcedureArgument& a = given[g];
        std::size_t k = params.size();
        if (a.name.empty()) k = position++;
        else
            for (std::size_t p = 0; p < params.size(); ++p)
                if (ieq(params[p].name, a.name)) k = p;
        if (k >= params.size()) return err = message(a.name.empty() ? 8009 : 8004, a.name), false;
        vars[lower(params[k].name)] = {params[k].type, a.value};
        wanted[k] = a.output && params[k].output;
        set[k] = true;
        parameterOf[g] = k;
    }
    std::vector<Tok> b;
    if (!tokenize(body, b, unclosed)) return err = message(105, unclosed), false;
    // SET ROWCOUNT and SET TEXTSIZE of the body last until it ends, however it ends
    struct Limits {
        const Session& s;
        std::int64_t rows = 0, text = 0;
        explicit Limits(const Session& session) : s(session) {
            withState(s, [&](State& st) { rows = st.rowCount, text = st.textSize; });
        }
        ~Limits() {
            withState(s, [&](State& st) { st.rowCount = rows, st.textSize = text; });
        }
    } limits(s);
    ProcedureRunner runner(s, b, vars, run, err, name, depth);
    for (std::size_t p = 0; p < params.size(); ++p) {
        if (!set[p] && !params[p].hasDefault) return err = message(201, "@" + params[p].name), false;
        auto& v = vars[lower(params[p].name)];
        if (!set[p]) v = {params[p].type, params[p].defaultValue};
        v.value = runner.coerce(v.type, v.value);
    }
    if (!runner.block(0, b.size())) return false;
    for (std::size_t p = 0; p < params.size(); ++p)
        if (wanted[p]) run.outputs.emplace_back(params[p].name, vars[lower(params[p].name)].value);
    for (std::size_t g = 0; g < given.size(); ++g)
        if (wanted[parameterOf[g]]) given[g].value = vars[lower(params[parameterOf[g]].name)].value;
    return true;
}

// SET ROWCOUNT n and SET TEXTSIZE n (0 lifts the limit) from `first` to `end`: handled when the statement is one
// of them; err when its operand is no count (a number, or what `value` reads from another token).
bool setLimit(const Session& s, const std::vector<Tok>& t, std::size_t first, std::size_t end,
              const std::function<bool(const Tok&, Value&)>& value, bool& handled, ServerError& err) {
    std::size_t w = solid(t, first + 1);
    bool rows = isWord(t, w, "ROWCOUNT");
    handled = rows || isWord(t, w, "TEXTSIZE");
    if (!handled) return true;
    std::size_t v = solid(t, w + 1);
    Value n;
    if (v < end && t[v].kind == Tok::number && t[v].text.find_first_not_of("0123456789") == std::string::npos &&
        t[v].text.size() <= 10)
        n = Value::ofInt(std::strtoll(t[v].text.c_str(), nullptr, 10));
    else if (v >= end || !value || !value(t[v], n))
        return err = message(102, v < t.size() ? t[v].text : t[w].text), false;
    std::size_t after = solid(t, v + 1);
    if (isPunct(t, after, ";")) after = solid(t, after + 1);
    if (n.kind != Value::integer || n.i < 0 || n.i > 2147483647LL || after < end)
        return err = message(102, t[v].text), false;
    withState(s, [&](State& st) { (rows ? st.rowCount : st.textSize) = n.i; });
    return true;
}

// The SELECT that serves a system procedure; false with err (2812) for an unknown one.
bool systemProcedure(const Session& s, const std::string& name, const std::vector<ProcArg>& args, std::string& out,
                     ServerError& err) {
    std::string n = lower(name);
    // A server set up case-sensitive (setting "case_sensitive" 1) knows its system procedures only as they are
    // named, in lower case: "exec Sp_SeRvEr_InFo" is then 2812, as clients probe for.
    if (n != name && s.server().setting("case_sensitive") == "1") return err = message(2812, name), false;
    auto arg = [&](const char* key, std::size_t pos) { return findArg(args, key, pos); };
    if (n == "sp_server_info") {
        const ProcArg* id = arg("attribute_id", 0);
        out = "SELECT attribute_id, attribute_name, attribute_value FROM (SELECT 1 AS attribute_id, 'DBMS_NAME' AS "
              "attribute_name, 'SQL Server' AS attribute_value UNION ALL SELECT 2, 'DBMS_VER', zv_syb_var('version') "
              "UNION ALL SELECT 10, 'OWNER_TERM', 'owner' UNION ALL SELECT 11, 'TABLE_TERM', 'table' UNION ALL "
              "SELECT 12, 'MAX_OWNER_NAME_LENGTH', '30' UNION ALL SELECT 13, 'TABLE_LENGTH', '30' UNION ALL "
              "SELECT 14, 'MAX_QUAL_LENGTH', '30' UNION ALL SELECT 15, 'COLUMN_LENGTH', '30' UNION ALL "
              "SELECT 16, 'IDENTIFIER_CASE', 'MIXED' UNION ALL SELECT 17, 'TX_ISOLATION', '2' UNION ALL "
              "SELECT 18, 'COLLATION_SEQ', 'charset=iso_1 sort_order=binary' UNION ALL SELECT 19, "
              "'SAVEPOINT_SUPPORT', 'Y' UNION ALL SELECT 20, 'MULTI_RESULT_SETS', 'Y' UNION ALL SELECT 22, "
              "'ACCESSIBLE_TABLES', 'Y' UNION ALL SELECT 100, 'USERID_LENGTH', '30' UNION ALL SELECT 101, "
              "'QUALIFIER_TERM', 'database' UNION ALL SELECT 102, 'NAMED_TRANSACTIONS', 'Y' UNION ALL SELECT 103, "
              "'SPROC_AS_LANGUAGE', 'Y' UNION ALL SELECT 104, 'ACCESSIBLE_SPROC', 'Y' UNION ALL SELECT 105, "
              "'MAX_INDEX_COLS', '16' UNION ALL SELECT 106, 'RENAME_TABLE', 'Y' UNION ALL SELECT 107, "
              "'RENAME_COLUMN', 'Y' UNION ALL SELECT 108, 'DROP_COLUMN', 'N' UNION ALL SELECT 109, "
              "'INCREASE_COLUMN_LENGTH', 'N' UNION ALL SELECT 110, 'DDL_IN_TRANSACTION', 'N' UNION ALL SELECT 111, "
              "'DESCENDING_INDEXES', 'N' UNION ALL SELECT 112, 'SP_RENAME', 'Y' UNION ALL SELECT 113, "
              "'REMOTE_SPROC', 'Y' UNION ALL SELECT 500, 'SYS_SPROC_VERSION', '11.0.3') WHERE 1=1" +
              likeCond("attribute_id", id, false) + " ORDER BY attribute_id";
        return true;
    }
    if (n == "sp_databases") {
        std::string q;
        for (const auto& [db, schema] : databases(s))
            q += (q.empty() ? "" : " UNION ALL ") + std::string("SELECT ") + literal(db) +
                 " AS database_name, 2048 AS database_size, NULL AS remarks";
        out = "SELECT database_name, database_size, remarks FROM (" + q + ") ORDER BY database_name";
        return true;
    }
    if (n == "sp_tables") {
        const ProcArg* table = arg("table_name", 0);
        const ProcArg* owner = arg("table_owner", 1);
        const ProcArg* qual = arg("table_qualifier", 2);
        const ProcArg* types = arg("table_type", 3);
        std::string typeCond;
        if (types && !types->isNull && types->sql[0] != '?') {
            // "'TABLE','VIEW'": a list of quoted type names (the quotes are optional)
            std::string list;
            std::string t = types->text;
            std::size_t i = 0;
            while (i < t.size()) {
                while (i < t.size() && (t[i] == ' ' || t[i] == ',')) ++i;
                if (i >= t.size()) break;
                std::string item;
                if (t[i] == '\'') {
                    std::size_t e = t.find('\'', i + 1);
                    if (e == std::string::npos) e = t.size();
                    item = t.substr(i + 1, e - i - 1);
                    i = e + 1;
                } else {
                    std::size_t e = t.find(',', i);
                    if (e == std::string::npos) e = t.size();
                    item = t.substr(i, e - i);
                    while (!item.empty() && item.back() == ' ') item.pop_back();
                    i = e;
                }
                list += (list.empty() ? "" : ",") + literal(item);
            }
            if (!list.empty()) typeCond = " AND table_type IN (" + list + ")";
        }
        bool gateway = s.server().setting("gateway") == "1";
        // ('', '%', ''): the owner list, one row per owner of the tables the session sees, the rest NULL
        auto given = [](const ProcArg* a, const char* text) {
            return a && !a->isNull && a->sql[0] != '?' && a->text == text;
        };
        if (given(table, "") && given(owner, "%") && given(qual, "")) {
            out = "SELECT DISTINCT NULL AS table_qualifier, " +
                  (gateway ? gatewayPadded("table_owner") : std::string("table_owner")) +
                  ", NULL AS table_name, NULL AS table_type, NULL AS remarks FROM " + objectsQuery(s, true) +
                  " ORDER BY table_owner";
            return true;
        }
        out = "SELECT table_qualifier, " + (gateway ? gatewayPadded("table_owner") : "table_owner") + ", " +
              (gateway ? gatewayPadded("table_name") : "table_name") + ", table_type, NULL AS remarks FROM " +
              objectsQuery(s, true) +
              " WHERE 1=1" + likeCond("table_name", table) + likeCond("table_owner", owner) +
              likeCond("table_qualifier", qual) + typeCond + " ORDER BY table_type, table_qualifier, table_owner, "
              "table_name";
        return true;
    }
    if (n == "sp_columns") {
        const ProcArg* table = arg("table_name", 0);
        const ProcArg* owner = arg("table_owner", 1);
        const ProcArg* qual = arg("table_qualifier", 2);
        const ProcArg* column = arg("column_name", 3);
        out = "SELECT table_qualifier, table_owner, table_name, column_name, zv_syb_type(decl, 0) AS data_type, "
              "zv_syb_type(decl, 1) AS type_name, zv_syb_type(decl, 2) AS \"precision\", zv_syb_type(decl, 3) AS "
              "length, zv_syb_type(decl, 4) AS scale, zv_syb_type(decl, 5) AS radix, CASE WHEN nn OR pk > 0 "
              "THEN 0 ELSE 1 END AS nullable, NULL AS remarks, dflt AS column_def, zv_syb_type(decl, 0) AS "
              "sql_data_type, NULL AS sql_datetime_sub, CASE WHEN zv_syb_type(decl, 0) IN (1, 12, -1, -2, -3, -4) "
              "THEN zv_syb_type(decl, 3) END AS char_octet_length, ordinal AS ordinal_position, CASE WHEN nn "
              "OR pk > 0 THEN 'NO' ELSE 'YES' END AS is_nullable FROM " + columnsQuery(s) + " WHERE 1=1" +
              likeCond("table_name", table) + likeCond("table_owner", owner) + likeCond("table_qualifier", qual) +
              likeCond("column_name", column) + " ORDER BY table_qualifier, table_owner, table_name, ordinal";
        return true;
    }
    if (n == "sp_pkeys") {
        const ProcArg* table = arg("table_name", 0);
        const ProcArg* owner = arg("table_owner", 1);
        const ProcArg* qual = arg("table_qualifier", 2);
        out = "SELECT table_qualifier, table_owner, table_name, column_name, pk AS key_seq, table_name || '_pk' AS "
              "pk_name FROM " + columnsQuery(s) + " WHERE pk > 0" + likeCond("table_name", table, false) +
              likeCond("table_owner", owner, false) + likeCond("table_qualifier", qual, false) +
              " ORDER BY table_qualifier, table_owner, table_name, key_seq";
        return true;
    }
    if (n == "sp_special_columns") {
        // A gateway's procedure takes the identifier type as an integer (1 best row, 2 row version): by name,
        // followed by the scope and the nullable flag as unnamed integers, or first in a positional list before
        // the table's name, owner and qualifier. A character type is refused as the gateway's server would.
        bool gateway = s.server().setting("gateway") == "1";
        const ProcArg* table = arg("table_name", gateway ? 1 : 0);
        const ProcArg* owner = arg("table_owner", gateway ? 2 : 1);
        const ProcArg* qual = arg("table_qualifier", gateway ? 3 : 2);
        const ProcArg* type = arg("col_type", gateway ? 0 : 3);
        bool rowVersion = type && !type->isNull && type->text == "V";
        if (gateway && type && !type->isNull) {
            if (type->text != "1" && type->text != "2") return err = message(257, "varchar"), false;
            rowVersion = type->text == "2";
        }
        if (rowVersion) {  // row versions: none on this server
            out = "SELECT 2 AS scope, 'x' AS column_name, 1 AS data_type, 'char' AS type_name, 1 AS \"precision\", "
                  "1 AS length, 0 AS scale, 1 AS pseudo_column WHERE 0";
            return true;
        }
        out = "SELECT 2 AS scope, column_name, zv_syb_type(decl, 0) AS data_type, zv_syb_type(decl, 1) AS "
              "type_name, zv_syb_type(decl, 2) AS \"precision\", zv_syb_type(decl, 3) AS length, "
              "zv_syb_type(decl, 4) AS scale, 1 AS pseudo_column FROM " + columnsQuery(s) + " WHERE pk > 0" +
              likeCond("table_name", table, false) + likeCond("table_owner", owner, false) +
              likeCond("table_qualifier", qual, false) + " ORDER BY pk";
        return true;
    }
    if (n == "sp_statistics") {
        // The table's SQL_TABLE_STAT row (type 0, its rows as cardinality) and a row per column of each index; the
        // engine's own names of the indexes behind PRIMARY KEY and UNIQUE become <table>_pk and <table>_uq<n>,
        // and a primary key the engine keeps as the row id is listed as the index <table>_pk as well.
        const ProcArg* table = arg("table_name", 0);
        const ProcArg* owner = arg("table_owner", 1);
        const ProcArg* qual = arg("table_qualifier", 2);
        // a gateway's procedure takes the flag fourth: "0" unique indexes only, "1" all
        bool gateway = s.server().setting("gateway") == "1";
        const ProcArg* unique = arg("is_unique", gateway ? 3 : 4);
        std::string q;
        for (const auto& [db, schema] : databases(s)) {
            std::string from = quoteName(schema) + ".sqlite_master AS m";
            std::string where = " WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'" +
                                likeCond("m.name", table, false) + likeCond("'dbo'", owner, false) +
                                likeCond(literal(db).c_str(), qual, false);
            std::string sch = literal(schema);
            if (!q.empty()) q += " UNION ALL ";
            q += "SELECT " + literal(db) + " AS table_qualifier, 'dbo' AS table_owner, m.name AS table_name, NULL AS "
                 "non_unique, NULL AS index_qualifier, NULL AS index_name, 0 AS type, NULL AS seq_in_index, NULL AS "
                 "column_name, NULL AS collation, zv_syb_rowcount(" + sch + ", m.name) AS cardinality, NULL AS pages "
                 "FROM " + from + where +
                 " UNION ALL SELECT " + literal(db) + ", 'dbo', m.name, CASE WHEN l.\"unique\" THEN 0 ELSE 1 END, " +
                 literal(db) + ", CASE l.origin WHEN 'pk' THEN m.name || '_pk' WHEN 'u' THEN m.name || '_uq' || "
                 "substr(l.name, length(m.name) + 19) ELSE l.name END, 3, i.seqno + 1, i.name, 'A', NULL, NULL FROM " +
                 from + ", pragma_index_list(m.name, " + sch + ") AS l, pragma_index_info(l.name, " + sch + ") AS i" +
                 where +
                 " UNION ALL SELECT " + literal(db) + ", 'dbo', m.name, 0, " + literal(db) + ", m.name || '_pk', 3, "
                 "c.pk, c.name, 'A', NULL, NULL FROM " + from + ", pragma_table_info(m.name, " + sch + ") AS c" +
                 where + " AND c.pk > 0 AND NOT EXISTS (SELECT 1 FROM pragma_index_list(m.name, " + sch +
                 ") AS x WHERE x.origin = 'pk')";
        }
        std::string uniq = unique && !unique->isNull &&
                                   (gateway ? unique->text == "0" : unique->text == "Y" || unique->text == "y")
                               ? " AND (non_unique = 0 OR type = 0)" : "";
        out = "SELECT " + std::string(gateway
                                          ? "table_qualifier, " + gatewayPadded("table_owner") + ", " +
                                                gatewayPadded("table_name") + ", non_unique, index_qualifier, "
                                                "index_name, type, seq_in_index, column_name, collation, "
                                                "cardinality, pages"
                                          : "*") +
              " FROM (" + q + ") WHERE 1=1" + uniq +
              " ORDER BY table_qualifier, table_name, non_unique, type, index_name, seq_in_index";
        return true;
    }
    if (n == "sp_fkeys") {
        const ProcArg* pkTable = arg("pktable_name", 0);
        const ProcArg* fkTable = arg("fktable_name", 3);
        std::string q;
        for (const auto& [db, schema] : databases(s)) {
            if (!q.empty()) q += " UNION ALL ";
            q += "SELECT " + literal(db) + " AS pktable_qualifier, 'dbo' AS pktable_owner, f.\"table\" AS "
                 "pktable_name, f.\"to\" AS pkcolumn_name, " + literal(db) + " AS fktable_qualifier, 'dbo' AS "
                 "fktable_owner, m.name AS fktable_name, f.\"from\" AS fkcolumn_name, f.seq + 1 AS key_seq, 1 AS "
                 "update_rule, 1 AS delete_rule, m.name || '_fk' || f.id AS fk_name, f.\"table\" || '_pk' AS pk_name "
                 "FROM " + quoteName(schema) + ".sqlite_master AS m, pragma_foreign_key_list(m.name, " +
                 literal(schema) + ") AS f WHERE m.type = 'table'";
        }
        out = "SELECT * FROM (" + q + ") WHERE 1=1" + likeCond("pktable_name", pkTable, false) +
              likeCond("pktable_owner", arg("pktable_owner", 1), false) +
              likeCond("pktable_qualifier", arg("pktable_qualifier", 2), false) +
              likeCond("fktable_name", fkTable, false) + likeCond("fktable_owner", arg("fktable_owner", 4), false) +
              likeCond("fktable_qualifier", arg("fktable_qualifier", 5), false) +
              " ORDER BY fktable_qualifier, fktable_name, key_seq";
        return true;
    }
    if (n == "sp_stored_procedures") {
        std::string dbs;
        for (const auto& [db, schema] : databases(s)) dbs += (dbs.empty() ? "" : ", ") + literal(db);
        out = "SELECT owner AS procedure_qualifier, 'dbo' AS procedure_owner, name || ';1' AS procedure_name, -1 AS "
              "num_input_params, -1 AS num_output_params, -1 AS num_result_sets, NULL AS remarks, 2 AS "
              "procedure_type FROM zv_dict.procedures WHERE owner IN (" + dbs + ")" +
              likeCond("name", arg("sp_name", 0)) + likeCond("'dbo'", arg("sp_owner", 1)) +
              likeCond("owner", arg("sp_qualifier", 2)) + " ORDER BY 1, 2, 3";
        return true;
    }
    if (n == "sp_sproc_columns") {
        // a group suffix ";1" names the procedure too
        const ProcArg* name = arg("procedure_name", 0);
        ProcArg bare;
        if (name && !name->isNull && name->sql[0] != '?' && name->text.find(';') != std::string::npos) {
            bare = *name;
            bare.text = name->text.substr(0, name->text.find(';'));
            bare.sql = literal(bare.text);
            name = &bare;
        }
        std::string where = " WHERE 1=1" + likeCond("name", name) + likeCond("'dbo'", arg("procedure_owner", 1)) +
                            likeCond("db", arg("procedure_qualifier", 2)) + likeCond("col", arg("column_name", 3)) +
                            " ORDER BY db, name, pos";
        if (s.server().setting("catalog_layout") == "old") {
            // the older layout: the column's number fourth, its name fifth, its kind last (fifteenth)
            out = "SELECT db AS procedure_qualifier, 'dbo' AS procedure_owner, name || ';1' AS procedure_name, pos AS "
                  "colid, col AS column_name, zv_syb_type(decl, 0) AS data_type, zv_syb_type(decl, 1) AS type_name, "
                  "zv_syb_type(decl, 2) AS \"precision\", zv_syb_type(decl, 3) AS length, zv_syb_type(decl, 4) AS "
                  "scale, zv_syb_type(decl, 5) AS radix, 1 AS nullable, NULL AS remarks, NULL AS status, kind AS "
                  "column_type FROM " + procedureColumnsQuery(s) + where;
            return true;
        }
        out = "SELECT db AS procedure_qualifier, 'dbo' AS procedure_owner, name || ';1' AS procedure_name, col AS "
              "column_name, kind AS column_type, zv_syb_type(decl, 0) AS data_type, zv_syb_type(decl, 1) AS "
              "type_name, zv_syb_type(decl, 2) AS \"precision\", zv_syb_type(decl, 3) AS length, "
              "zv_syb_type(decl, 4) AS scale, zv_syb_type(decl, 5) AS radix, 1 AS nullable, NULL AS remarks, "
              "NULL AS column_def, zv_syb_type(decl, 0) AS sql_data_type, NULL AS sql_datetime_sub, CASE WHEN "
              "zv_syb_type(decl, 0) IN (1, 12, -1, -2, -3, -4) THEN zv_syb_type(decl, 3) END AS char_octet_length, "
              "pos AS ordinal_position, 'YES' AS is_nullable FROM " + procedureColumnsQuery(s) + where;
        return true;
    }
    if (n == "sp_table_privileges" || n == "sp_column_privileges") {
        bool cols = n == "sp_column_privileges";
        const ProcArg* table = arg("table_name", 0);
        const ProcArg* owner = arg("table_owner", 1);
        const ProcArg* qual = arg("table_qualifier", 2);
        const ProcArg* column = cols ? arg("column_name", 3) : nullptr;
        std::string src = cols ? columnsQuery(s) : objectsQuery(s);
        // The owner holds every privilege on its tables; others hold what the dictionary's grants give them: on the
        // table, or (UPDATE and REFERENCES, SELECT) on some of its columns. A column's privileges leave out those
        // only a table has (INSERT, DELETE).
        std::string grants = "(SELECT NULL AS q, NULL AS t, NULL AS col, NULL AS grantor, NULL AS grantee, p.privilege "
                             "AS privilege, 'YES' AS is_grantable, 1 AS own FROM (SELECT 'SELECT' AS privilege UNION "
                             "ALL SELECT 'INSERT' UNION ALL SELECT 'UPDATE' UNION ALL SELECT 'DELETE' UNION ALL SELECT "
                             "'REFERENCES') AS p UNION ALL SELECT owner, table_name, column_name, grantor, grantee, "
                             "upper(privilege), upper(grantable), 0 FROM zv_dict.privileges)";
        out = "SELECT table_qualifier, table_owner, table_name, " + std::string(cols ? "column_name, " : "") +
              "CASE WHEN g.own THEN table_qualifier ELSE g.grantor END AS grantor, CASE WHEN g.own THEN "
              "table_qualifier ELSE g.grantee END AS grantee, privilege, is_grantable FROM " + src + " AS o JOIN " +
              grants + " AS g ON g.own OR (lower(g.q) = lower(o.table_qualifier) AND lower(g.t) = lower(o.table_name)" +
              (cols ? " AND (g.col IS NULL OR lower(g.col) = lower(o.column_name))" : " AND g.col IS NULL") +
              ") WHERE 1=1" + (cols ? " AND privilege NOT IN ('INSERT', 'DELETE')" : "") +
              likeCond("table_name", table, !cols) + likeCond("table_owner", owner, !cols) +
              likeCond("table_qualifier", qual, false) + likeCond("column_name", column) +
              " ORDER BY table_qualifier, table_name" + std::string(cols ? ", column_name" : "") +
              ", privilege, grantee";
        if (!cols && s.server().setting("catalog_layout") == "old") {
            // the older layout: a row per grantee, a flag column per privilege
            out = "SELECT table_qualifier, table_owner, table_name, grantor, grantee, max(privilege = 'SELECT') AS "
                  "select_priv, max(privilege = 'INSERT') AS insert_priv, max(privilege = 'UPDATE') AS update_priv, "
                  "max(privilege = 'DELETE') AS delete_priv FROM (" + out + ") GROUP BY table_qualifier, table_owner, "
                  "table_name, grantor, grantee ORDER BY table_qualifier, table_name, grantee";
        }
        return true;
    }
    if (n == "sp_datatype_info") {
        const ProcArg* type = arg("data_type", 0);
        std::string rows;
        struct T {
            const char* name;
            int type;
            int precision;
            const char* prefix;
            const char* params;
            int unsignedAttr;
            int money;
            int minScale, maxScale;
        };
        static const T kTypes[] = {
            {"bit", -7, 1, nullptr, nullptr, -1, 0, 0, 0},
            {"tinyint", -6, 3, nullptr, nullptr, 1, 0, 0, 0},
            {"image", -4, 2147483647, "0x", nullptr, -1, 0, -1, -1},
            {"varbinary", -3, 255, "0x", "max length", -1, 0, -1, -1},
            {"binary", -2, 255, "0x", "length", -1, 0, -1, -1},
            {"text", -1, 2147483647, "'", nullptr, -1, 0, -1, -1},
            {"char", 1, 255, "'", "length", -1, 0, -1, -1},
            {"numeric", 2, 38, nullptr, "precision,scale", 0, 0, 0, 38},
            {"decimal", 3, 38, nullptr, "precision,scale", 0, 0, 0, 38},
            {"money", 3, 19, "$", nullptr, 0, 1, 4, 4},
            {"smallmoney", 3, 10, "$", nullptr, 0, 1, 4, 4},
            {"int", 4, 10, nullptr, nullptr, 0, 0, 0, 0},
            {"smallint", 5, 5, nullptr, nullptr, 0, 0, 0, 0},
            {"real", 7, 7, nullptr, nullptr, 0, 0, -1, -1},
            {"float", 8, 15, nullptr, nullptr, 0, 0, -1, -1},
            {"datetime", 11, 23, "'", nullptr, -1, 0, 3, 3},
            {"smalldatetime", 11, 16, "'", nullptr, -1, 0, 0, 0},
            {"varchar", 12, 255, "'", "max length", -1, 0, -1, -1},
            {"sysname", 12, 30, "'", "max length", -1, 0, -1, -1},
        };
        auto opt = [](const char* s) { return s ? literal(s) : std::string("NULL"); };
        auto num = [](int v) { return v < 0 ? std::string("NULL") : std::to_string(v); };
        // To a client of protocol 5.0 the server lists sysname's row under the name "varchar" and varchar's
        // under "sysname" (each keeps its own values and local name); its driver exchanges them back.
        int protocol = 0;
        withState(s, [&](State& st) { protocol = st.protocol; });
        auto shownName = [&](std::string_view name) -> std::string {
            if (protocol == 50 && name == "varchar") return "sysname";
            if (protocol == 50 && name == "sysname") return "varchar";
            return std::string(name);
        };
        for (const T& t : kTypes) {
            bool textual = t.type == 1 || t.type == 12 || t.type == -1;  // case-sensitive character types
            rows += (rows.empty() ? "" : " UNION ALL ") + std::string("SELECT ") + literal(shownName(t.name)) + ", " +
                    std::to_string(t.type) + ", " + std::to_string(t.precision) + ", " + opt(t.prefix) + ", " +
                    opt(t.prefix && std::string_view(t.prefix) == "'" ? "'" : nullptr) + ", " + opt(t.params) +
                    ", 1, " + (textual ? "1" : "0") + ", " + (t.type == -4 || t.type == -1 ? "1" : "3") + ", " +
                    num(t.unsignedAttr) + ", " + std::to_string(t.money) + ", 0, " + literal(t.name) + ", " +
                    num(t.minScale) + ", " + num(t.maxScale);
        }
        out = "SELECT * FROM (SELECT column1 AS type_name, column2 AS data_type, column3 AS \"precision\", column4 AS "
              "literal_prefix, column5 AS literal_suffix, column6 AS create_params, column7 AS nullable, column8 AS "
              "case_sensitive, column9 AS searchable, column10 AS unsigned_attribute, column11 AS money, column12 "
              "AS auto_increment, column13 AS local_type_name, column14 AS minimum_scale, column15 AS "
              "maximum_scale FROM (VALUES (NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
              "NULL)) WHERE 0 UNION ALL " + rows + ") WHERE 1=1" +
              (type && !type->isNull && type->text != "0" && type->sql[0] != '?' ? " AND data_type = " + type->sql
               : type && type->sql[0] == '?' ? " AND (" + type->sql + " IN (0, data_type))" : std::string()) +
              " ORDER BY data_type, type_name";
        return true;
    }
    err = message(2812, name);
    return false;
}

// ---------------------------------------------------------------------------------------------- the dialect

// First words the engine understands but the server refuses.
constexpr const char* kRefusedVerbs[] = {"ATTACH", "DETACH", "PRAGMA", "VACUUM", "END", "REINDEX", "ANALYZE",
                                         "RELEASE", "SAVEPOINT"};

// The engine's type name of a CONVERT target.
std::string castType(std::string_view type) {
    std::string t = lower(type);
    if (t == "int" || t == "integer" || t == "smallint" || t == "tinyint" || t == "bit") return "INTEGER";
    if (t == "float" || t == "real" || t == "money" || t == "smallmoney" || t == "numeric" || t == "decimal")
        return "REAL";
    if (t == "binary" || t == "varbinary" || t == "image") return "BLOB";
    return "TEXT";
}

class SybaseDialect final : public Dialect {
public:
    const char* name() const override { return "sybase"; }

    std::string banner(std::string_view configured) const override {
        if (!configured.empty()) return std::string(configured);
        return "SQL Server/11.0.3/P/Linux/ZV/1/OPT/Sat Dec 12 12:00:00 2026";
    }

    bool upperCaseNames() const override { return false; }

    bool install(Session& session, ServerError& err) const override {
        sqlite3* db = session.engine();
        for (const FnRow& f : kFunctions)
            sqlite3_create_function_v2(db, f.name, f.args, SQLITE_UTF8 | (f.session ? 0 : SQLITE_DETERMINISTIC),
                                       f.session ? static_cast<void*>(&session) : nullptr, f.fn, nullptr, nullptr,
                                       nullptr);
        // The session's state lives with its engine connection.
        auto* st = new State;
        {
            std::lock_guard g(g_stateLock);
            g_states[db] = st;
        }
        sqlite3_create_function_v2(db, "zv_syb_state", 0, SQLITE_UTF8, st, [](sqlite3_context* c, int, sqlite3_value**) {
            sqlite3_result_null(c);
        }, nullptr, nullptr, destroyState);
        const char* setup[] = {
            "PRAGMA foreign_keys=ON", "PRAGMA case_sensitive_like=ON",
            // Stored procedures: the parameter list and the body as written, by database; a data folder made
            // before procedures existed gets the table at its first logon.
            ("CREATE TABLE IF NOT EXISTS zv_dict.procedures(owner TEXT, name TEXT, args TEXT NOT NULL,"
             " body TEXT NOT NULL, PRIMARY KEY(owner, name))"),  // one statement over two lines
        };
        for (const char* s : setup)
            if (!session.engineQuery(s, {}, nullptr, err)) return false;
        return true;
    }

    bool rewrite(const Session& session, std::string_view sql, std::string& out, ServerError& err) const override {
        std::vector<Tok> t;
        std::string unclosed;
        if (!tokenize(sql, t, unclosed)) {
            err = message(105, unclosed);
            return false;
        }
        std::size_t first = solid(t, 0);
        out.clear();
        if (first == t.size()) return true;  // an empty batch runs nothing
        // GRANT and REVOKE change the dictionary's privileges; the server checks who may.
        if (isWord(t, first, "GRANT") || isWord(t, first, "REVOKE"))
            return session.privilegeStatement(sql, out, err);
        if (isWord(t, first, "CREATE") || isWord(t, first, "DROP")) {
            std::size_t k = solid(t, first + 1);
            if (isWord(t, k, "PROC") || isWord(t, k, "PROCEDURE"))
                return isWord(t, first, "CREATE") ? createProcedure(session, t, k, out, err)
                                                  : dropProcedure(session, t, k, out, err);
            if (isWord(t, k, "SYNONYM"))
                return isWord(t, first, "CREATE") ? createSynonym(session, t, k, out, err)
                                                  : dropSynonym(session, t, k, out, err);
        }
        for (const char* verb : kRefusedVerbs)
            if (isWord(t, first, verb)) {
                err = message(7713, t[first].text);
                return false;
            }
        Command cmd = classify(sql);
        if (cmd != Command::none) return true;  // the client front runs it on the session
        if (isWord(t, first, "BEGIN") || isWord(t, first, "DECLARE")) {
            err = message(7713, t[first].text);
            return false;
        }
        if (isWord(t, first, "SET")) {
            // ROWCOUNT and TEXTSIZE are the session's, set now; other options are the engine's own
            bool handled = false;
            return setLimit(session, t, first, t.size(), nullptr, handled, err);
        }
        // PRINT and RAISERROR send their message through the client front (runMessage): nothing to run here
        if (isWord(t, first, "PRINT") || isWord(t, first, "RAISERROR") || isWord(t, first, "DUMP") ||
            isWord(t, first, "CHECKPOINT"))
            return true;
        std::int64_t limit = rowCountLimit(session);
        std::string limitClause = " LIMIT " + std::to_string(limit);
        if (isWord(t, first, "EXEC") || isWord(t, first, "EXECUTE")) {
            if (!execute(session, t, first, out, err)) return false;
            if (limit > 0) out += limitClause;
            return true;
        }
        if (limit > 0 && (isWord(t, first, "UPDATE") || isWord(t, first, "DELETE")))
            return limitChanges(session, t, first, limitClause, out, err);
        if (!rewriteTokens(session, t, first, t.size(), out, err)) return false;
        if (limit > 0 && (isWord(t, first, "SELECT") || (isWord(t, first, "INSERT") && insertsSelect(t, first))))
            out += limitClause;
        return true;
    }

    ServerError mapEngineError(int code, std::string_view text) const override {
        std::string m(text);
        if (m.rfind("SYB-", 0) == 0) {
            int n = std::atoi(m.c_str() + 4);
            std::size_t colon = m.find(": ");
            return {n, colon == std::string::npos ? m : m.substr(colon + 2)};
        }
        int primary = code & 0xFF;
        auto has = [&](const char* s) { return m.find(s) != std::string::npos; };
        auto after = [&](const char* s) {
            std::size_t p = m.find(s);
            return p == std::string::npos ? std::string() : m.substr(p + std::strlen(s));
        };
        if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
            return message(2601, after("failed: "));
        if (code == SQLITE_CONSTRAINT_NOTNULL) return message(515, after("failed: "));
        if (code == SQLITE_CONSTRAINT_FOREIGNKEY) return message(546, "");
        if (code == SQLITE_CONSTRAINT_CHECK) return message(548, "");
        if (primary == SQLITE_INTERRUPT) return message(6001);
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return message(1205);
        if (has("no such table") || has("no such view")) return message(208, after(": "));
        if (has("no such column")) return message(207, after(": "));
        if (has("no such function")) return message(16000, "Function '" + after(": ") + "' not found.");
        if (has("already exists")) {
            std::string name = after("table ");
            if (name.empty()) name = after("view ");
            std::size_t e = name.find(' ');
            return message(2714, e == std::string::npos ? name : name.substr(0, e));
        }
        if (has("values were supplied") || has("values for")) return message(213);
        if (has("syntax error") || has("incomplete input") || has("unrecognized token")) {
            std::string near = after("near \"");
            std::size_t e = near.find('"');
            return message(102, e == std::string::npos ? near : near.substr(0, e));
        }
        return message(16000, m);
    }

    ServerError error(ErrorKind kind, std::string_view detail = {}) const override {
        switch (kind) {
        case ErrorKind::logonDenied: return message(4002);
        case ErrorKind::unknownService: return message(7202, detail);
        case ErrorKind::noData: return message(16000, "No more rows.");
        case ErrorKind::notLoggedOn: return message(16000, "Not logged on.");
        case ErrorKind::cancelled: return message(6001);
        case ErrorKind::badName: return message(102, detail);
        case ErrorKind::unsupported: return message(7713, detail);
        case ErrorKind::noPrivilege: return message(229, detail);
        case ErrorKind::engine: break;
        }
        return message(16000, detail);
    }

    ServerError injected(int code) const override { return message(code); }

private:
    // Whether an INSERT takes its rows from a SELECT (rather than VALUES).
    static bool insertsSelect(const std::vector<Tok>& t, std::size_t first) {
        int depth = 0;
        for (std::size_t k = first; k < t.size(); ++k) {
            if (isPunct(t, k, "(")) ++depth;
            else if (isPunct(t, k, ")")) --depth;
            else if (depth == 0 && isWord(t, k, "VALUES")) return false;
            else if (depth == 0 && isWord(t, k, "SELECT")) return true;
        }
        return false;
    }

    // UPDATE t SET ... [FROM ...] [WHERE c] and DELETE [FROM] t [WHERE c] under SET ROWCOUNT: only the first rows
    // the condition finds change: "... WHERE t.rowid IN (SELECT t.rowid FROM t[, ...] [WHERE c] LIMIT n)".
    bool limitChanges(const Session& session, const std::vector<Tok>& t, std::size_t first,
                      const std::string& limitClause, std::string& out, ServerError& err) const {
        bool update = isWord(t, first, "UPDATE");
        std::size_t tableAt = solid(t, first + 1);
        if (!update && isWord(t, tableAt, "FROM")) tableAt = solid(t, tableAt + 1);
        std::size_t set = t.size(), from = t.size(), where = t.size();
        int depth = 0;
        for (std::size_t k = tableAt; k < t.size(); ++k) {
            if (isPunct(t, k, "(")) ++depth;
            else if (isPunct(t, k, ")")) --depth;
            else if (depth != 0) continue;
            else if (update && set == t.size() && isWord(t, k, "SET")) set = k;
            else if (from == t.size() && k > tableAt && isWord(t, k, "FROM")) from = k;
            else if (where == t.size() && isWord(t, k, "WHERE")) where = k;
        }
        std::size_t tableEnd = update ? set : std::min(from, where);
        if (tableAt >= tableEnd || (update && set == t.size())) return rewriteTokens(session, t, first, t.size(), out, err);
        std::string table, head, extra, cond;
        if (!rewriteTokens(session, t, tableAt, tableEnd, table, err) || !rewriteTokens(session, t, first, where, head, err))
            return false;
        if (update && from < where && !rewriteTokens(session, t, solid(t, from + 1), where, extra, err)) return false;
        if (where < t.size() && !rewriteTokens(session, t, solid(t, where + 1), t.size(), cond, err)) return false;
        out = head + " WHERE " + table + ".rowid IN (SELECT " + table + ".rowid FROM " + table +
              (extra.empty() ? "" : ", " + extra) + (cond.empty() ? "" : " WHERE " + cond) + limitClause + ")";
        return true;
    }

    // For each "(" and CASE of [from, to) the index of its ")" or END (t.size() when it has none), found in one pass.
    static std::vector<std::size_t> closings(const std::vector<Tok>& t, std::size_t from, std::size_t to) {
        std::vector<std::size_t> close(t.size(), t.size()), open;
        for (std::size_t k = from; k < to; ++k) {
            bool paren = isPunct(t, k, "(") || isPunct(t, k, ")");
            if (isPunct(t, k, "(") || isWord(t, k, "CASE")) {
                open.push_back(k);
            } else if ((paren || isWord(t, k, "END")) && !open.empty()) {
                // a ")" closes the innermost "(" (CASEs inside it without END stay open), an END the innermost CASE
                while (!open.empty() && paren != isPunct(t, open.back(), "(")) open.pop_back();
                if (!open.empty()) close[open.back()] = k, open.pop_back();
            }
        }
        return close;
    }

    // The end (exclusive) of the operand that starts at i: signs, then a parenthesized expression, a CASE ... END,
    // a function call, a dotted name, or one token. `close` is closings() of the range.
    static std::size_t operandEnd(const std::vector<Tok>& t, const std::vector<std::size_t>& close, std::size_t i,
                                  std::size_t to) {
        i = solid(t, i);
        while (i < to && (isPunct(t, i, "-") || isPunct(t, i, "+") || isPunct(t, i, "~"))) i = solid(t, i + 1);
        if (i >= to) return to;
        auto after = [&](std::size_t open) { return std::min(close[open], to - 1) + 1; };
        if (isPunct(t, i, "(") || isWord(t, i, "CASE")) return after(i);
        if (t[i].kind != Tok::word && t[i].kind != Tok::quoted) return i + 1;
        std::size_t last = i;
        for (;;) {
            std::size_t n = solid(t, last + 1);
            bool name = n < to && (t[n].kind == Tok::word || t[n].kind == Tok::quoted);
            if (isPunct(t, last, ".")) {  // a name or another dot ("db..t") follows a dot
                if (!name && !isPunct(t, n, ".")) return last + 1;
                last = n;
                continue;
            }
            if (n < to && t[last].kind == Tok::word && isPunct(t, n, "(")) return after(n);
            if (n >= to || !isPunct(t, n, ".")) return last + 1;
            last = n;
        }
    }

    // Rewrites tokens [from, to): @@ variables, owner and database qualifiers, Transact-SQL functions.
    bool rewriteTokens(const Session& session, const std::vector<Tok>& t, std::size_t from, std::size_t to,
                       std::string& out, ServerError& err) const {
        auto dbSchema = [&](const std::string& name) -> std::string {
            for (const auto& [db, schema] : databases(session))
                if (db == name) return schema;
            std::string owner = session.ownerNamed(name);  // reached when named
            return owner == name ? owner : "";
        };
        std::size_t lastConcat = t.size();  // the last "+" written as concatenation
        std::optional<std::set<std::string>> textColumns;  // the character columns of the statement's tables
        std::size_t head = solid(t, 0);
        bool definition = isWord(t, head, "CREATE") || isWord(t, head, "ALTER");
        std::vector<std::size_t> divisorEnds;  // where the divisors being written end, innermost last
        std::vector<std::size_t> close;        // closings(), made at the first divisor
        for (std::size_t i = from; i < to; ++i) {
            while (!divisorEnds.empty() && divisorEnds.back() <= i) {
                out += ")";
                divisorEnds.pop_back();
            }
            const Tok& k = t[i];
            std::size_t nx = solid(t, i + 1);
            if (k.kind == Tok::variable && k.text.rfind("@@", 0) == 0) {
                out += "zv_syb_var(" + literal(k.text.substr(2)) + ")";
                continue;
            }
            if (k.kind == Tok::number && k.text.size() >= 2 && k.text[0] == '0' && (k.text[1] == 'x' || k.text[1] == 'X')) {
                // a binary literal: the engine's blob form (an odd digit count is padded in front); "0x" alone
                // is the empty value
                std::string hex = k.text.substr(2);
                if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    err = message(102, k.text);
                    return false;
                }
                out += "X'" + std::string(hex.size() % 2, '0') + hex + "'";
                continue;
            }
            if (k.kind == Tok::variable && k.text.size() > 1) {
                out += ":" + k.text.substr(1);  // a named parameter
                continue;
            }
            if ((k.kind == Tok::word || k.kind == Tok::quoted) && isPunct(t, nx, ".")) {
                bool afterDot = false;
                for (std::size_t p = i; p > from;) {
                    --p;
                    if (t[p].kind == Tok::space) continue;
                    afterDot = isPunct(t, p, ".");
                    break;
                }
                if (!afterDot) {
                    std::string name = identName(k);
                    std::size_t nx2 = solid(t, nx + 1);
                    std::string schema = dbSchema(name);
                    // db..t and db.owner.t: the database's schema
                    if (!schema.empty() && (isPunct(t, nx2, ".") ||
                                            (nx2 < to && (t[nx2].kind == Tok::word || t[nx2].kind == Tok::quoted) &&
                                             isPunct(t, solid(t, nx2 + 1), ".")))) {
                        out += quoteName(schema) + ".";
                        i = isPunct(t, nx2, ".") ? nx2 : solid(t, nx2 + 1);
                        continue;
                    }
                    // owner.t with owner dbo (or the user): the table of the current database
                    if (ieq(name, "dbo") || name == session.user()) {
                        i = nx;
                        continue;
                    }
                }
            }
            if (k.kind == Tok::word && isPunct(t, nx, "(")) {
                std::string f = lower(k.text);
                if (f == "isnull") { out += "ifnull"; continue; }
                if (f == "substring") { out += "substr"; continue; }
                if (f == "char_length" || f == "len") { out += "length"; continue; }
                if (f == "datepart" || f == "datename" || f == "dateadd" || f == "datediff") {
                    std::size_t part = solid(t, nx + 1);
                    if (part < to && t[part].kind == Tok::word) {
                        out += "zv_syb_" + f + "(" + literal(t[part].text);
                        i = part;
                        continue;
                    }
                }
                if (f == "convert") {
                    std::size_t close = 0;
                    if (convert(session, t, nx, to, out, close, err)) {
                        i = close;
                        continue;
                    }
                    if (err) return false;
                }
            }
            // "+" joins character values: beside a character literal, or continuing a chain that one began
            // ('a' + b + c), it is the engine's concatenation.
            if (k.kind == Tok::punct && k.text == "+") {
                if (!textColumns) textColumns = tokens::characterColumns(session.engine(), t);
                if (solidBefore(t, i) >= from && tokens::plusJoinsText(t, i, lastConcat, *textColumns)) {
                    out += "||";
                    lastConcat = i;
                    continue;
                }
            }
            // "/" and "%" by zero are the server's error 3607 (the engine would give NULL): the divisor goes
            // through a check. A table's definition keeps the engine's own division.
            if (k.kind == Tok::punct && (k.text == "/" || k.text == "%") && !definition && solid(t, i + 1) < to) {
                if (close.empty()) close = closings(t, from, to);
                out += k.text + "zv_syb_nz(";
                divisorEnds.push_back(operandEnd(t, close, i + 1, to));
                continue;
            }
            if (k.kind == Tok::space && (out.empty() || out.back() == ' ')) continue;
            out += k.text;
        }
        while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
        out.append(divisorEnds.size(), ')');
        return true;
    }

    // CONVERT(type[(n[,m])], expr[, style]) from the "(" at `open`: CAST((expr) AS engine type), or the datetime
    // conversion. `close` gets the index of the closing ")".
    bool convert(const Session& session, const std::vector<Tok>& t, std::size_t open, std::size_t to,
                 std::string& out, std::size_t& close, ServerError& err) const {
        std::size_t ty = solid(t, open + 1);
        if (ty >= to || t[ty].kind != Tok::word) return false;
        std::size_t i = solid(t, ty + 1);
        if (isPunct(t, i, "(")) {
            while (i < to && !isPunct(t, i, ")")) ++i;
            i = solid(t, i + 1);
        }
        if (!isPunct(t, i, ",")) return false;
        std::size_t exprStart = i + 1, exprEnd = exprStart;
        int depth = 0;
        for (exprEnd = exprStart; exprEnd < to; ++exprEnd) {
            if (isPunct(t, exprEnd, "(")) ++depth;
            else if (isPunct(t, exprEnd, ")")) {
                if (depth == 0) break;
                --depth;
            } else if (depth == 0 && isPunct(t, exprEnd, ",")) break;
        }
        close = exprEnd;
        while (close < to && !(isPunct(t, close, ")"))) ++close;  // a style argument is dropped
        if (close >= to) {
            err = message(102, "convert");
            return false;
        }
        std::string expr;
        if (!rewriteTokens(session, t, exprStart, exprEnd, expr, err)) return false;
        std::string type = lower(t[ty].text);
        if (type == "datetime" || type == "smalldatetime") out += "zv_syb_datetime(" + expr + ")";
        else out += "CAST((" + expr + ") AS " + castType(type) + ")";
        return true;
    }

    // EXEC[UTE] [@status =] name [args]: a system procedure as its query.
    bool execute(const Session& session, const std::vector<Tok>& t, std::size_t first, std::string& out,
                 ServerError& err) const {
        std::size_t i = solid(t, first + 1);
        if (i < t.size() && t[i].kind == Tok::variable && isPunct(t, solid(t, i + 1), "=")) i = solid(t, solid(t, i + 1) + 1);
        std::string name;
        // [db.][owner.]name[;n]
        while (i < t.size() && (t[i].kind == Tok::word || t[i].kind == Tok::quoted || isPunct(t, i, "."))) {
            if (!isPunct(t, i, ".")) name = identName(t[i]);
            ++i;
        }
        if (isPunct(t, i, ";")) i = solid(t, i + 2);
        if (name.empty()) {
            err = message(102, "exec");
            return false;
        }
        std::vector<ProcArg> args;
        int markers = 0;
        i = solid(t, i);
        // A gateway's server takes an argument left out of a positional list (",,") as not given.
        bool gateway = session.server().setting("gateway") == "1";
        while (i < t.size()) {
            ProcArg a;
            if (gateway && isPunct(t, i, ",")) {
                a.isNull = true, a.sql = "NULL";
                args.push_back(a);
                i = solid(t, i + 1);
                continue;
            }
            if (t[i].kind == Tok::variable && isPunct(t, solid(t, i + 1), "=")) {
                a.name = t[i].text.substr(1);
                i = solid(t, solid(t, i + 1) + 1);
            }
            if (i >= t.size()) {
                err = message(102, name);
                return false;
            }
            const Tok& v = t[i];
            bool negative = false;
            if (isPunct(t, i, "-") && i + 1 < t.size() && t[i + 1].kind == Tok::number) {
                negative = true;
                ++i;
            }
            const Tok& val = t[i];
            if (val.kind == Tok::string) a.text = stringValue(val), a.sql = literal(a.text);
            else if (val.kind == Tok::number) {
                a.text = (negative ? "-" : "") + val.text;
                char* end = nullptr;
                std::strtod(a.text.c_str(), &end);
                if (!end || *end) {
                    err = message(8004, a.text);
                    return false;
                }
                a.sql = a.text;
            } else if (val.kind == Tok::quoted) {
                a.text = identName(val), a.sql = literal(a.text);  // "text" is a string here too
            } else if (val.kind == Tok::word && ieq(val.text, "NULL")) a.isNull = true, a.sql = "NULL";
            else if (isPunct(t, i, "?")) a.sql = "?" + std::to_string(++markers);  // numbered: used in any order
            else if (val.kind == Tok::word) a.text = val.text, a.sql = literal(val.text);  // a bare word is text
            else {
                err = message(102, v.text);
                return false;
            }
            args.push_back(a);
            if (args.size() > 16) {
                err = message(8009);
                return false;
            }
            i = solid(t, i + 1);
            if (i < t.size() && t[i].kind == Tok::word && (ieq(t[i].text, "OUTPUT") || ieq(t[i].text, "OUT")))
                i = solid(t, i + 1);
            if (isPunct(t, i, ",")) i = solid(t, i + 1);
            else if (isPunct(t, i, ";")) i = solid(t, i + 1);
            else if (i < t.size()) {
                err = message(102, t[i].text);
                return false;
            }
        }
        if (!systemProcedure(session, name, args, out, err)) return false;
        session.ownStatement();  // a catalog query of the server's: its arguments are literals or parameters
        return true;
    }
};

const SybaseDialect g_dialect;

// Registered when the library loads.
[[maybe_unused]] const bool g_registered = [] {
    registerDialect("sybase", &g_dialect);
    return true;
}();

}  // namespace

// ---------------------------------------------------------------------------------------------- shared helpers

Command classify(std::string_view sql, std::string* argument) {
    std::vector<Tok> t;
    std::string unclosed;
    if (!tokenize(sql, t, unclosed)) return Command::none;
    std::size_t first = solid(t, 0);
    std::size_t second = solid(t, first + 1);
    auto onlyName = [&](std::size_t from) {  // the rest is at most one optional name (and a ";")
        std::size_t k = solid(t, from);
        if (k < t.size() && (t[k].kind == Tok::word || t[k].kind == Tok::quoted)) k = solid(t, k + 1);
        if (isPunct(t, k, ";")) k = solid(t, k + 1);
        return k == t.size();
    };
    auto tranWord = [&](std::size_t k) {
        return isWord(t, k, "TRAN") || isWord(t, k, "TRANSACTION") || isWord(t, k, "WORK");
    };
    if (isWord(t, first, "BEGIN") && (isWord(t, second, "TRAN") || isWord(t, second, "TRANSACTION")) &&
        onlyName(second + 1))
        return Command::begin;
    if (isWord(t, first, "PREPARE") && (isWord(t, second, "TRAN") || isWord(t, second, "TRANSACTION")) &&
        onlyName(second + 1))
        return Command::prepare;
    for (auto [word, cmd] : {std::pair{"COMMIT", Command::commit}, std::pair{"ROLLBACK", Command::rollback}}) {
        if (!isWord(t, first, word)) continue;
        if (second == t.size() || isPunct(t, second, ";")) return cmd;
        if (tranWord(second) && onlyName(second + 1)) return cmd;
    }
    if (isWord(t, first, "USE") && second < t.size() && (t[second].kind == Tok::word || t[second].kind == Tok::quoted)) {
        std::size_t k = solid(t, second + 1);
        if (isPunct(t, k, ";")) k = solid(t, k + 1);
        if (k != t.size()) return Command::none;
        if (argument) *argument = identName(t[second]);
        return Command::use;
    }
    return Command::none;
}

std::vector<std::string> splitBatch(std::string_view batch) {
    std::vector<Tok> t;
    std::string unclosed;
    if (!tokenize(batch, t, unclosed)) return {std::string(batch)};  // the server reports the open quote
    // Words that start a statement of a batch.
    static constexpr const char* kStarts[] = {
        "SELECT", "INSERT", "UPDATE", "DELETE", "SET", "EXEC", "EXECUTE", "DECLARE", "PRINT", "RAISERROR", "USE",
        "CREATE", "DROP", "ALTER", "TRUNCATE", "COMMIT", "ROLLBACK", "BEGIN", "SAVE", "GRANT", "REVOKE", "RETURN",
        "WAITFOR", "IF", "WHILE", "PREPARE", "DUMP", "LOAD", "CHECKPOINT", "DBCC", "READTEXT", "WRITETEXT",
        "UPDATETEXT"};
    std::vector<std::string> out;
    std::string current;
    std::size_t head = t.size();    // the current statement's first word
    bool whole = false;             // the rest of the batch is one statement (a block, a definition)
    bool awaitingSource = false;    // an INSERT whose SELECT or VALUES has not come yet
    int depth = 0;
    auto finish = [&] {
        if (current.find_first_not_of(' ') != std::string::npos) out.push_back(current);
        current.clear();
        head = t.size();
        whole = awaitingSource = false;
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Tok& k = t[i];
        if (isPunct(t, i, "(")) ++depth;
        if (isPunct(t, i, ")")) --depth;
        if (depth == 0 && !whole && isPunct(t, i, ";")) {
            finish();
            continue;
        }
        bool starts = depth == 0 && !whole && k.kind == Tok::word &&
                      std::any_of(std::begin(kStarts), std::end(kStarts), [&](const char* w) { return ieq(k.text, w); });
        if (starts && head < t.size()) {
            std::size_t before = solidBefore(t, i);
            bool grant = isWord(t, head, "GRANT") || isWord(t, head, "REVOKE");
            bool continues =
                grant || (isWord(t, i, "SELECT") && (awaitingSource || isWord(t, before, "UNION") ||
                                                     isWord(t, before, "ALL") || isWord(t, before, "AS") ||
                                                     isWord(t, before, "FOR"))) ||
                ((isWord(t, i, "UPDATE") || isWord(t, i, "DELETE") || isWord(t, i, "INSERT")) &&
                 (isWord(t, before, "FOR") || isWord(t, before, "OF"))) ||
                (isWord(t, i, "SET") && isWord(t, head, "UPDATE"));
            if (!continues) finish();
        }
        if (head == t.size() && k.kind == Tok::word) {
            head = i;
            std::size_t second = solid(t, i + 1);
            // a block, a condition or loop, and a definition with a body run as one statement
            whole = isWord(t, i, "IF") || isWord(t, i, "WHILE") ||
                    (isWord(t, i, "BEGIN") && !isWord(t, second, "TRAN") && !isWord(t, second, "TRANSACTION")) ||
                    (isWord(t, i, "CREATE") &&
                     (isWord(t, second, "PROC") || isWord(t, second, "PROCEDURE") || isWord(t, second, "TRIGGER") ||
                      isWord(t, second, "VIEW") || isWord(t, second, "RULE") || isWord(t, second, "DEFAULT")));
            awaitingSource = isWord(t, i, "INSERT");
        } else if (awaitingSource && depth == 0 && (isWord(t, i, "SELECT") || isWord(t, i, "VALUES") ||
                                                    isWord(t, i, "EXEC") || isWord(t, i, "EXECUTE"))) {
            awaitingSource = false;
        }
        current += k.text;
    }
    finish();
    return out;
}

bool reportsMissingTable(std::string_view procedure) {
    std::string n = lower(std::string(procedure));
    return n == "sp_statistics";
}

bool isProcedureCall(std::string_view sql, std::string* name) {
    std::vector<Tok> t;
    std::string unclosed;
    if (!tokenize(sql, t, unclosed)) return false;
    std::size_t i = solid(t, 0);
    if (!isWord(t, i, "EXEC") && !isWord(t, i, "EXECUTE")) return false;
    i = solid(t, i + 1);
    if (i < t.size() && t[i].kind == Tok::variable && isPunct(t, solid(t, i + 1), "=")) i = solid(t, solid(t, i + 1) + 1);
    std::string n;
    while (i < t.size() && (t[i].kind == Tok::word || t[i].kind == Tok::quoted || isPunct(t, i, "."))) {
        if (!isPunct(t, i, ".")) n = identName(t[i]);
        ++i;
    }
    if (name) *name = n;
    return !n.empty();
}

bool findProcedure(Session& session, std::string_view name, std::vector<ProcedureParameter>& params) {
    std::string args;
    if (!readProcedure(session, name, &args, nullptr)) return false;
    std::vector<Tok> t;
    std::string unclosed;
    ServerError err;
    params.clear();
    return tokenize(args, t, unclosed) && parseParameters(t, 0, t.size(), params, err);
}

bool runProcedure(Session& session, std::string_view sql, const std::vector<ProcedureArgument>& bound,
                  ProcedureRun& run, ServerError& err) {
    err = {};
    std::vector<Tok> t;
    std::string unclosed;
    if (!tokenize(sql, t, unclosed)) return false;
    std::size_t i = solid(t, 0);
    if (!isWord(t, i, "EXEC") && !isWord(t, i, "EXECUTE")) return false;
    i = solid(t, i + 1);
    if (i < t.size() && t[i].kind == Tok::variable && isPunct(t, solid(t, i + 1), "=")) i = solid(t, solid(t, i + 1) + 1);
    std::string name = procedureName(t, i);
    if (name.empty() || !readProcedure(session, name, nullptr, nullptr)) return false;

    // The call's arguments: those written in the statement ("?" takes the next bound value), then the bound
    // ones no marker took.
    std::vector<CallArgument> args;
    if (!parseCallArguments(t, i, t.size(), args, err)) return false;
    std::vector<ProcedureArgument> given;
    std::size_t nextBound = 0;
    for (CallArgument& a : args) {
        if (!a.variable.empty()) return err = message(137, "@" + a.variable), false;
        if (a.marker) {
            if (nextBound >= bound.size()) return err = message(201, a.arg.name.empty() ? "?" : "@" + a.arg.name), false;
            a.arg.value = bound[nextBound].value;
            a.arg.output = a.arg.output || bound[nextBound].output;
            ++nextBound;
        }
        given.push_back(a.arg);
    }
    for (; nextBound < bound.size(); ++nextBound) given.push_back(bound[nextBound]);
    return runStored(session, name, given, run, err, 1);
}

bool runMessage(Session& session, std::string_view sql, Message& out, ServerError& err) {
    err = {};
    // most statements name neither word: they are passed over without splitting them into tokens
    auto names = [&](std::string_view word) {
        return std::search(sql.begin(), sql.end(), word.begin(), word.end(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               }) != sql.end();
    };
    if (!names("print") && !names("raiserror")) return false;
    std::vector<Tok> t;
    std::string unclosed;
    if (!tokenize(sql, t, unclosed)) return false;
    std::size_t i = solid(t, 0);
    if (!isWord(t, i, "PRINT") && !isWord(t, i, "RAISERROR")) return false;
    std::map<std::string, ProcedureRunner::Var> vars;
    ProcedureRun run;
    ProcedureRunner runner(session, t, vars, run, err);
    if (!runner.one(i)) return false;
    i = solid(t, i);
    if (i < t.size()) return err = message(102, t[i].text), false;
    if (run.messages.empty()) return err = message(102, t[solid(t, 0)].text), false;
    out = run.messages.front().message;
    return true;
}

std::int64_t rowCountLimit(const Session& session) {
    std::int64_t n = 0;
    withState(session, [&](State& st) { n = st.rowCount; });
    return n;
}

std::int64_t textSizeLimit(const Session& session) {
    std::int64_t n = 0;
    withState(session, [&](State& st) { n = st.textSize; });
    return n;
}

void noteRowCount(const Session& session, std::int64_t rows) {
    std::int64_t mark = sqlite3_total_changes64(session.engine());
    withState(session, [&](State& st) { st.lastRows = rows, st.changesMark = mark; });
}

Value cutToTextSize(const Session& session, std::string_view declType, Value v) {
    if (v.kind != Value::text && v.kind != Value::blob) return v;
    std::string base = lower(exact::exactDeclType(declType));
    base = base.substr(0, base.find('('));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base != "text" && base != "image") return v;
    std::int64_t n = textSizeLimit(session);
    if (n > 0 && v.s.size() > static_cast<std::uint64_t>(n)) v.s.resize(static_cast<std::size_t>(n));
    return v;
}

void setLoginProtocol(Session& session, int version) {
    withState(session, [&](State& st) { st.protocol = version; });
}

// A user enters its own database, any database as a DBA, and another only where it is a user: where it holds
// a privilege (its own or PUBLIC's).
bool mayEnter(Session& session, const std::string& db) {
    return db == session.user() || session.holdsPrivilegeIn(db);
}

std::string currentDatabase(const Session& session) {
    std::string db = stateDatabase(session);
    return db.empty() ? session.user() : db;
}

bool useDatabase(Session& session, std::string_view name, ServerError& err) {
    for (const auto& [db, schema] : databases(session))
        if (db == name) {
            if (!mayEnter(session, db)) return err = message(916, name), false;
            std::string current = db == session.user() ? "" : db;
            withState(session, [&](State& st) { st.database = current; });
            return true;
        }
    err = message(911, name);
    return false;
}

std::int32_t daysSince1900(int y, int m, int d) {
    // days from civil (proleptic Gregorian), then shifted so that 1900-01-01 is 0
    auto fromCivil = [](long long y, long long m, long long d) {
        y -= m <= 2;
        long long era = (y >= 0 ? y : y - 399) / 400;
        long long yoe = y - era * 400;
        long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe;
    };
    return static_cast<std::int32_t>(fromCivil(y, m, d) - fromCivil(1900, 1, 1));
}

void civilFromDays(std::int32_t days, int& year, int& month, int& day) {
    long long z = days + 693901LL;  // days since 0000-03-01 of 1900-01-01 is 693901
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(y + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

bool parseDateTime(std::string_view text, DateTime& out) {
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return false;
    s.erase(0, b);
    DateTime t;
    std::string rest;
    auto digitsAt = [&](std::size_t from, std::size_t n) {
        if (from + n > s.size()) return false;
        for (std::size_t k = from; k < from + n; ++k)
            if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
        return true;
    };
    if (digitsAt(0, 4) && s.size() >= 10 && s[4] == '-' && digitsAt(5, 2) && s[7] == '-' && digitsAt(8, 2)) {
        t.year = std::atoi(s.substr(0, 4).c_str()), t.month = std::atoi(s.substr(5, 2).c_str()),
        t.day = std::atoi(s.substr(8, 2).c_str());
        rest = s.substr(10);
        if (!rest.empty() && (rest[0] == 'T' || rest[0] == 't')) rest[0] = ' ';
    } else if (digitsAt(0, 8) && (s.size() == 8 || s[8] == ' ')) {
        t.year = std::atoi(s.substr(0, 4).c_str()), t.month = std::atoi(s.substr(4, 2).c_str()),
        t.day = std::atoi(s.substr(6, 2).c_str());
        rest = s.substr(8);
    } else if (s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0]))) {
        int m = 0;
        for (int k = 0; k < 12; ++k)
            if (ieq(s.substr(0, 3), kMonths[k])) m = k + 1;
        if (!m) return false;
        std::size_t p = 3;
        while (p < s.size() && std::isalpha(static_cast<unsigned char>(s[p]))) ++p;  // a full month name
        int d = 0, y = 0, n = 0;
        if (std::sscanf(s.c_str() + p, " %d %d%n", &d, &y, &n) != 2) return false;
        t.year = y, t.month = m, t.day = d;
        rest = s.substr(p + static_cast<std::size_t>(n));
    } else if (std::isdigit(static_cast<unsigned char>(s[0])) && s.find(':') != std::string::npos) {
        rest = " " + s;  // a time alone
    } else {
        return false;
    }
    if (!validDate(t.year, t.month, t.day)) return false;
    std::size_t r = rest.find_first_not_of(' ');
    if (r != std::string::npos) {
        if (r == 0) return false;
        if (!parseTime(std::string_view(rest).substr(r), t)) return false;
    }
    out = t;
    return true;
}

std::string formatDateTime(const DateTime& t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return buf;
}

std::string messageText(int code, std::string_view detail) {
    const MessageRow* r = messageRow(code);
    if (!r) return detail.empty() ? "Server message " + std::to_string(code) + "." : std::string(detail);
    std::string text = r->text;
    std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, detail);
    return text;
}

int messageSeverity(int code) {
    const MessageRow* r = messageRow(code);
    return r ? r->severity : 16;
}

}  // namespace dbserver::sybase

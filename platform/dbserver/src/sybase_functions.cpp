// The Transact-SQL dialect's functions and @@ variables, and its datetime values kept as text
// "yyyy-mm-dd hh:mm:ss.mmm".
#include "sybase_dialect.h"
#include "dialect_callbacks.h"
#include "engine_functions.h"

#include <cerrno>

namespace dbserver::sybase {

// ---------------------------------------------------------------------------------------------- datetime

constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
// Full month names, indexed by month - 1 in fnDatename; kMonths above holds the three-letter forms
// that parseDateTime matches case-insensitively.
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
// Monday first, so fnDatename maps weekday()'s Sunday-first 1..7 with (w + 5) % 7: 1 (Sunday)
// gives index 6, 2 (Monday) gives 0.
constexpr const char* kDayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// The only range check that parseDateTime and fnDateadd apply: years 1..9999 and the Gregorian
// leap rule, so 2000-02-29 passes and 1900-02-29 fails (divisible by 100 but not by 400).
bool validDate(int y, int m, int d) {
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= len[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Reads "hh:mm[:ss[:mmm|.fff]][AM|PM]" (blanks allowed before AM/PM).
bool parseTime(std::string_view s, DateTime& t) {
    // Hour, minute and second in order; part ends as the count of fields read, so "10:20" leaves
    // part 2 and seconds 0.
    int v[3] = {0, 0, 0};
    std::size_t i = 0;
    int part = 0;
    // Advances i over at most maxLen digits and is false when none were read; "123:00" reads hour
    // 12, leaving "3:00" to fail below as text that is not AM/PM.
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
    // A fraction is read only after seconds, so "10:20.5" fails: ".5" is left over as trailing
    // text.
    if (part == 3 && i < s.size() && (s[i] == ':' || s[i] == '.')) {
        bool dot = s[i] == '.';
        ++i;
        std::size_t st = i;
        int n = 0;
        // At most nine digits, so n stays within int.
        if (!digits(n, 9)) return false;
        std::size_t len = i - st;
        // ".5" gives 0.5 and so 500 ms, ".1234" gives 123; after a colon any length other than 3
        // counts plain milliseconds (":7" is 7), and ":123" takes the else branch as 123.
        if (dot || len != 3) {
            // a fraction: scale to milliseconds, rounded
            double f = n / std::pow(10.0, static_cast<double>(len));
            ms = static_cast<int>(std::lround(f * 1000));
            if (!dot) ms = n;  // "ss:m" forms count milliseconds
        } else {
            ms = n;
        }
        // ".9996" rounds to 1000 and is held at 999.
        if (ms > 999) ms = 999;
    }
    while (i < s.size() && s[i] == ' ') ++i;
    int hour = v[0];
    if (i < s.size()) {
        std::string_view ap = s.substr(i);
        // A 12-hour clock needs 1..12, so "13PM" and "0AM" fail; 12AM becomes 0, 12PM stays 12,
        // 3PM becomes 15.
        if (ieq(ap, "AM") || ieq(ap, "PM")) {
            if (hour < 1 || hour > 12) return false;
            if (ieq(ap, "AM")) hour = hour == 12 ? 0 : hour;
            else hour = hour == 12 ? 12 : hour + 12;
        } else {
            // Any other trailing text fails the whole time.
            return false;
        }
    }
    // Ranges are checked after the AM/PM conversion, so "24:00" fails while "11PM" becomes 23.
    if (hour > 23 || v[1] > 59 || v[2] > 59) return false;
    // t is written only on success, and its date fields are left as the caller set them.
    t.hour = hour, t.minute = v[1], t.second = v[2], t.millisecond = ms;
    return true;
}

// ---------------------------------------------------------------------------------------------- functions

using fn::argText;
using fn::resultText;
using fn::sessionOf;

// Callers return this call, so the handler ends with the error set; the text comes from
// messageText for the code and detail, sent with the "SYB-" prefix.
void resultMessage(sqlite3_context* ctx, int code, std::string_view detail = {}) {
    fn::resultMessage(ctx, "SYB-", code, messageText(code, detail));
}

// Local wall-clock time with milliseconds on 1/300-second ticks: nanoseconds / 3,333,333 counts
// ticks and * 10 / 3 converts them, truncating, so 500,000,000 ns gives 150 ticks and 500 ms, and
// 4,000,000 ns gives 1 tick and 3 ms.
DateTime now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            static_cast<int>(ts.tv_nsec / 3333333) * 10 / 3};
}

void fnGetdate(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, formatDateTime(now())); }

// False both for SQL NULL and for text that parseDateTime rejects; the date functions turn either
// into a NULL result, not an error.
bool dateArg(sqlite3_value* v, DateTime& t) {
    if (sqlite3_value_type(v) == SQLITE_NULL) return false;
    return parseDateTime(argText(v), t);
}

// A date part keyword ("dd", "month", ...) as one letter code.
char datePart(std::string_view p) {
    // Keywords are compared after lower(), so "DD" and "dd" are the same; any unknown keyword
    // gives 0, which callers report as 102.
    std::string s = lower(p);
    if (s == "yy" || s == "yyyy" || s == "year") return 'y';
    if (s == "qq" || s == "q" || s == "quarter") return 'q';
    if (s == "mm" || s == "m" || s == "month") return 'm';
    // The single letter "y" means day of year, while "yy" and "yyyy" mean the year.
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
    // d is negative before 1900, and the double modulo on the next line keeps w in 0..6:
    // 1899-12-31 has d = -1 and w = 6, a Sunday.
    std::int32_t d = daysSince1900(t.year, t.month, t.day);  // 1900-01-01 was a Monday
    int w = static_cast<int>(((d % 7) + 7) % 7);              // 0 Monday
    // Turns Monday-first 0..6 into Sunday-first 1..7: Monday (w 0) gives 2, Saturday (w 5) gives
    // 7, Sunday (w 6) gives 1.
    return (w + 1) % 7 + 1;
}

// Jan 1 gives 1; Mar 1 gives 60, or 61 in a leap year.
int dayOfYear(const DateTime& t) { return daysSince1900(t.year, t.month, t.day) - daysSince1900(t.year, 1, 1) + 1; }

bool partValue(char p, const DateTime& t, long long& v) {
    switch (p) {
    case 'y': v = t.year; return true;
    case 'q': v = (t.month - 1) / 3 + 1; return true;
    case 'm': v = t.month; return true;
    case 'j': v = dayOfYear(t); return true;
    case 'd': v = t.day; return true;
    // Weeks start on Sunday, and week 1 holds Jan 1: when Jan 1 is a Sunday, Jan 7 gives (7 + 0 -
    // 1) / 7 + 1 = 1 and Jan 8 gives 2; when Jan 1 is a Saturday, Jan 2 already gives (2 + 6 - 1)
    // / 7 + 1 = 2.
    case 'w': v = (dayOfYear(t) + (weekday({t.year, 1, 1}) - 1) - 1) / 7 + 1; return true;
    case 'W': v = weekday(t); return true;
    case 'h': v = t.hour; return true;
    case 'n': v = t.minute; return true;
    case 's': v = t.second; return true;
    case 'l': v = t.millisecond; return true;
    }
    // For any other code v is left untouched; every code datePart returns has a case above.
    return false;
}

void fnDatepart(sqlite3_context* ctx, int, sqlite3_value** argv) {
    char p = datePart(argText(argv[0]));
    DateTime t;
    long long v = 0;
    // The keyword is checked before the date, so a bad keyword is reported even when the date is
    // NULL.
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
    // Month and weekday come back as names; every other part falls through to its number as
    // decimal text, so "dd" for the 5th gives "5".
    if (p == 'm') return resultText(ctx, kMonthNames[t.month - 1]);
    if (p == 'W') return resultText(ctx, kDayNames[(weekday(t) + 5) % 7]);
    long long v = 0;
    partValue(p, t, v);
    resultText(ctx, std::to_string(v));
}

// Milliseconds since 1900-01-01 of a datetime.
long long totalMs(const DateTime& t) {
    // For example, 1900-01-02 00:00:01.500 gives 86,400,000 + 1,000 + 500 = 86,401,500; dates
    // before 1900 give negative totals.
    return ((static_cast<long long>(daysSince1900(t.year, t.month, t.day)) * 24 + t.hour) * 60 + t.minute) * 60000LL +
           t.second * 1000LL + t.millisecond;
}

DateTime fromMs(long long ms) {
    // Floor division, so negatives land on the day before: -1 ms gives day -1 and rest 86,399,999,
    // which is 1899-12-31 23:59:59.999.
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
        // Counts months from year 0 and adds n whole months, quarters or years; 2024-01 plus 1
        // month gives 2024 * 12 + 1, which is year 2024, month 2.
        long long months = (p == 'y' ? 12 : p == 'q' ? 3 : 1) * n + (t.year * 12LL + t.month - 1);
        t.year = static_cast<int>(months / 12), t.month = static_cast<int>(months % 12) + 1;
        while (t.day > 28 && !validDate(t.year, t.month, t.day)) --t.day;
        // A year pushed outside 1..9999 fails here as 16000.
        if (!validDate(t.year, t.month, t.day)) return resultMessage(ctx, 16000, "datetime overflow");
        return resultText(ctx, formatDateTime(t));
    }
    // Days, day of year and weekday all fall to the one-day unit; weeks add seven days.
    long long unit = p == 'w' ? 7 * 86400000LL : p == 'h' ? 3600000LL : p == 'n' ? 60000LL : p == 's' ? 1000LL
                   : p == 'l' ? 1LL : 86400000LL;
    // Going through milliseconds carries into days, months and years: 1900-01-01 minus one day
    // gives a negative total, which fromMs floors to 1899-12-31.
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
    // The result is b minus a, so it is negative when b is earlier; year, quarter and month count
    // boundaries crossed, so 2023-12-31 to 2024-01-01 is 1 year.
    switch (p) {
    case 'y': v = b.year - a.year; break;
    case 'q': v = (b.year * 4 + (b.month - 1) / 3) - (a.year * 4 + (a.month - 1) / 3); break;
    case 'm': v = (b.year * 12 + b.month) - (a.year * 12 + a.month); break;
    // Whole days divided by 7 and truncated, so 13 days is 1 week.
    case 'w': v = (daysSince1900(b.year, b.month, b.day) - daysSince1900(a.year, a.month, a.day)) / 7; break;
    // Each total is divided before subtracting, so 10:59 to 11:00 counts 1 hour.
    case 'h': v = totalMs(b) / 3600000 - totalMs(a) / 3600000; break;
    case 'n': v = totalMs(b) / 60000 - totalMs(a) / 60000; break;
    case 's': v = totalMs(b) / 1000 - totalMs(a) / 1000; break;
    case 'l': v = totalMs(b) - totalMs(a); break;
    // Day, day of year and weekday all count days.
    default: v = daysSince1900(b.year, b.month, b.day) - daysSince1900(a.year, a.month, a.day); break;
    }
    sqlite3_result_int64(ctx, v);
}

// CONVERT(datetime, x): the stored form of a datetime text; 16000 when it is none.
void fnToDatetime(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    DateTime t;
    std::string s = argText(argv[0]);
    // Any form parseDateTime accepts comes back in the stored form: "Jan 5 2024 3:04PM" gives
    // "2024-01-05 15:04:00.000".
    if (!parseDateTime(s, t)) return resultMessage(ctx, 16000, "Syntax error during conversion of '" + s + "' to datetime.");
    resultText(ctx, formatDateTime(t));
}

// DATALENGTH: bytes of the value; NULL for NULL.
void fnDatalength(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    // For a number, SQLite counts the bytes of its text form, so 12345 gives 5.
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
    // Stops at an empty unit, or as soon as the limit is reached: "abc" times 10000 stops at 5462
    // copies, 16,386 bytes.
    for (sqlite3_int64 k = 0; k < n && !unit.empty() && out.size() < kLongestCharValue; ++k) out += unit;
    // That overshoot is then cut to exactly 16,384.
    if (out.size() > kLongestCharValue) out.resize(kLongestCharValue);
    resultText(ctx, out);
}

// Registered for both user_name and suser_name, so both give the session's user.
void fnUserName(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, sessionOf(ctx)->user()); }

void fnDbName(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, currentDatabase(*sessionOf(ctx))); }

// @@ variables: version, servername, spid, trancount, rowcount, error, identity, textsize, isolation.
void fnVariable(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Session& s = *sessionOf(ctx);
    // Names are matched after lower(); the caller passes the name without its "@@".
    std::string v = lower(argText(argv[0]));
    if (v == "version") return resultText(ctx, s.server().banner());
    // The server's servername setting, or a fixed name when that setting is empty.
    if (v == "servername") return resultText(ctx, s.server().setting("servername").empty() ? "ZVSYBASE"
                                                                                              : s.server().setting("servername"));
    // Derived from the address of the session's engine handle modulo 32749, so it stays the same
    // while the session keeps that handle.
    if (v == "spid") return sqlite3_result_int64(ctx, static_cast<long long>(reinterpret_cast<std::uintptr_t>(s.engine()) % 32749));
    // Only 1 or 0: whether a transaction is open, never a nesting depth.
    if (v == "trancount") return sqlite3_result_int(ctx, s.inTransaction() ? 1 : 0);
    if (v == "rowcount") {
        std::int64_t rows = -1, mark = 0;
        withState(s, [&](State& st) { rows = st.lastRows, mark = st.changesMark; });
        // The recorded count is used only while the engine's total change count still equals the
        // mark taken with it; once any later statement changes rows, the engine's own count for
        // the last statement is used.
        if (rows >= 0 && sqlite3_total_changes64(s.engine()) == mark) return sqlite3_result_int64(ctx, rows);
        return sqlite3_result_int(ctx, sqlite3_changes(s.engine()));
    }
    if (v == "identity") {
        std::int64_t n = 0;
        withState(s, [&](State& st) { n = st.lastIdentity; });
        return sqlite3_result_int64(ctx, n);
    }
    if (v == "error") return sqlite3_result_int(ctx, 0);
    if (v == "textsize") {
        // A limit of zero or less is reported as 2147483647.
        std::int64_t n = textSizeLimit(s);
        return sqlite3_result_int64(ctx, n > 0 ? n : 2147483647);
    }
    if (v == "isolation") return sqlite3_result_int(ctx, 1);
    if (v == "maxcharlen" || v == "ncharsize" || v == "charsetid") return sqlite3_result_int(ctx, 1);
    // Any other name is error 137, carrying the lowered name.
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
        // strtod skips leading blanks itself, and the loop below skips trailing ones.
        double d = std::strtod(s.c_str(), &end);
        while (end && *end == ' ') ++end;
        // "12x" and "abc" are 245; "  0.0 " passes the blank skipping and is 3607 below.
        if (!end || end == s.c_str() || *end) return resultMessage(ctx, 245, s);
        if (d == 0) return resultMessage(ctx, 3607);
    } else if ((type == SQLITE_INTEGER || type == SQLITE_FLOAT) && sqlite3_value_double(v) == 0) {
        return resultMessage(ctx, 3607);
    }
    // Any other value, including NULL and blobs, is returned with its own type.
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
    // Schema and table are quoted separately; an engine error stays in e, and with no row got
    // stays false and the result is NULL.
    s.engineQuery("SELECT count(*) FROM " + quoteName(argText(argv[0])) + "." + quoteName(argText(argv[1])), {},
                  [&](const std::vector<Value>& r) { n = r[0].i, got = true; }, e);
    if (!got) return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, n);
}

// zv_syb_identity(schema, table, column, declared type): the next number of a table's identity column, the seed
// for an empty table, else the last number (the highest; the lowest for a negative increment) plus the increment;
// it becomes the session's @@identity. A number past what the type holds is 3606. Only the INSERT rewrite calls it (a user's text that names it
// is refused), for each row of an INSERT the user may run; even so it answers only a user who may read the table
// or holds a privilege in its owner's database.
void fnIdentity(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Session& s = *sessionOf(ctx);
    std::string schema = argText(argv[0]), table = argText(argv[1]), column = argText(argv[2]);
    IdentityNumbers n;
    // The declared type must carry identity, or the call is 8106.
    if (!identityOfType(argText(argv[3]), &n)) return resultMessage(ctx, 8106, table);
    // An empty schema is checked as "main", while the query below names the table without a
    // schema.
    std::string owner = schema.empty() ? "main" : schema;
    if (!s.mayRead(owner, table) && !s.holdsPrivilegeIn(owner)) return resultMessage(ctx, 229, table);
    ServerError e;
    std::optional<Value> last;
    std::string from = (schema.empty() ? "" : quoteName(schema) + ".") + quoteName(table);
    // max for a positive increment, min for a negative one; an engine failure comes back as 16000
    // with the engine's text.
    if (!s.engineQuery("SELECT " + std::string(n.step > 0 ? "max(" : "min(") + quoteName(column) + ") FROM " + from,
                       {}, [&](const std::vector<Value>& r) { if (!r[0].isNull()) last = r[0]; }, e))
        return resultMessage(ctx, 16000, e.text);
    // For example, int identity(100, 5) gives 100 on an empty table and 115 after 110.
    std::int64_t next = n.seed;
    if (last) {
        // a number an IDENTITY_INSERT gave, as the engine kept it
        std::int64_t at = last->i;
        // A stored value that is not an integer is read from its text, and it must be whole digits
        // only: "42" passes, "42.5" is 245.
        if (last->kind != Value::integer) {
            std::string text = last->asText();
            char* end = nullptr;
            errno = 0;
            at = std::strtoll(text.c_str(), &end, 10);
            if (errno || end == text.c_str() || *end) return resultMessage(ctx, 245, text);
        }
        // An int64 overflow of last plus increment is 3606 before any range check.
        if (__builtin_add_overflow(at, n.step, &next)) return resultMessage(ctx, 3606);
    }
    // The seed is range-checked too; for tinyint, a last value of 255 with increment 1 gives 256,
    // which is 3606.
    if (next < n.low || next > n.high) return resultMessage(ctx, 3606);
    // @@identity changes only when a number is returned.
    withState(s, [&](State& st) { st.lastIdentity = next; });
    sqlite3_result_int64(ctx, next);
}

// The ODBC description of a declared type: what = 0 data type, 1 type name, 2 precision, 3 length, 4 scale,
// 5 radix.
struct TypeDesc {
    // Always a string literal or an entry of describeDecl's static map, so the pointer outlives
    // the TypeDesc.
    const char* name;
    // The ODBC SQL type number, such as 4 for int and 12 for varchar.
    int odbc;
    int precision;
    int length;
    int scale;  // -1 NULL
    int radix;  // 0 NULL
};

TypeDesc describeDecl(std::string decl) {
    // an identity column is its type's "... identity"
    if (identityOfType(decl)) {
        // Built once and never changed, so the c_str pointers handed out from it stay valid.
        static const std::map<std::string, std::string> kIdentityNames = [] {
            std::map<std::string, std::string> m;
            for (const char* n : {"int", "smallint", "tinyint", "numeric", "decimal"}) m[n] = std::string(n) + " identity";
            return m;
        }();
        // Describes the type without its identity: "numeric identity(10, 0)" becomes "numeric(10,
        // 0)" with precision 10, and "int identity(100, 5)" becomes "int", since an integer's
        // arguments are its seed and increment.
        TypeDesc t = describeDecl(withoutIdentity(decl));
        auto it = kIdentityNames.find(t.name);
        if (it != kIdentityNames.end()) t.name = it->second.c_str();
        return t;
    }
    std::string d = lower(exact::exactDeclType(decl));
    int a = -1, b = -1;
    std::size_t paren = d.find('(');
    if (paren != std::string::npos) {
        // Missing numbers stay -1: "numeric(10,2)" gives a = 10, b = 2, while "varchar(20)" gives
        // a = 20 and leaves b at -1.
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
        // Length is precision + 2: "numeric(10,2)" gives 10, 12, 2; with no arguments it gives 18,
        // 20, 0.
        int p = a > 0 ? a : 18, s = b >= 0 ? b : 0;
        return {d == "numeric" ? "numeric" : "decimal", d == "numeric" ? 2 : 3, p, p + 2, s, 10};
    }
    if (d == "datetime") return {"datetime", 11, 23, 16, 3, 0};
    if (d == "smalldatetime") return {"smalldatetime", 11, 16, 16, 0, 0};
    // a character type's precision counts characters, its length the bytes they may take
    auto octets = [](int n) { return static_cast<int>(textlen::octetsFor(n)); };
    // nchar is reported as char, and nvarchar as varchar below.
    if (d == "char" || d == "nchar") return {"char", 1, a > 0 ? a : 1, octets(a > 0 ? a : 1), -1, 0};
    if (d == "varchar" || d == "nvarchar" || d == "sysname")
        return {d == "sysname" ? "sysname" : "varchar", 12, a > 0 ? a : (d == "sysname" ? 30 : 1),
                octets(a > 0 ? a : 30), -1, 0};
    if (d == "text") return {"text", -1, 2147483647, 2147483647, -1, 0};
    if (d == "image") return {"image", -4, 2147483647, 2147483647, -1, 0};
    if (d == "binary") return {"binary", -2, a > 0 ? a : 1, a > 0 ? a : 1, -1, 0};
    if (d == "varbinary") return {"varbinary", -3, a > 0 ? a : 1, a > 0 ? a : 1, -1, 0};
    if (d == "timestamp") return {"timestamp", -3, 8, 8, -1, 0};
    // Any type not listed is described as varchar(255).
    return {"varchar", 12, 255, 255, -1, 0};
}

void fnTypeInfo(sqlite3_context* ctx, int, sqlite3_value** argv) {
    TypeDesc t = describeDecl(argText(argv[0]));
    // 0..4 pick a field, and any other number gives the radix.
    switch (sqlite3_value_int(argv[1])) {
    case 0: return sqlite3_result_int(ctx, t.odbc);
    case 1: return resultText(ctx, t.name);
    case 2: return sqlite3_result_int(ctx, t.precision);
    case 3: return sqlite3_result_int(ctx, t.length);
    case 4: return t.scale < 0 ? sqlite3_result_null(ctx) : sqlite3_result_int(ctx, t.scale);
    default: return t.radix == 0 ? sqlite3_result_null(ctx) : sqlite3_result_int(ctx, t.radix);
    }
}

// Each row gives an SQL name, its argument count and its handler; the last field is true exactly
// for the handlers that read the session through sessionOf.
constexpr FnRow kFunctions[] = {
    {"getdate", 0, fnGetdate, false},         {"zv_syb_datepart", 2, fnDatepart, false},
    {"zv_syb_datename", 2, fnDatename, false}, {"zv_syb_dateadd", 3, fnDateadd, false},
    {"zv_syb_datediff", 3, fnDatediff, false}, {"zv_syb_datetime", 1, fnToDatetime, false},
    {"datalength", 1, fnDatalength, false},    {"user_name", 0, fnUserName, true},
    {"suser_name", 0, fnUserName, true},       {"db_name", 0, fnDbName, true},
    {"zv_syb_var", 1, fnVariable, true},       {"zv_syb_type", 2, fnTypeInfo, false},
    {"replicate", 2, fnReplicate, false},      {"zv_syb_nz", 1, fnDivisor, false},
    {"zv_syb_rowcount", 2, fnTableRows, true}, {"zv_syb_identity", 4, fnIdentity, true},
};

// A view of the static table, valid for the whole run.
std::span<const FnRow> functionTable() { return kFunctions; }

// ---------------------------------------------------------------------------------------------- dates

std::int32_t daysSince1900(int y, int m, int d) {
    // days from civil (proleptic Gregorian), then shifted so that 1900-01-01 is 0
    auto fromCivil = [](long long y, long long m, long long d) {
        // Counts years from March, so a leap day falls at the end of the counted year.
        y -= m <= 2;
        // Floor division by 400, so negative years fall in the earlier era.
        long long era = (y >= 0 ? y : y - 399) / 400;
        long long yoe = y - era * 400;
        // Day of a March-based year: Mar 1 is 0 and Feb 29 is 365.
        long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe;
    };
    // The two offsets cancel, so 1900-01-01 is 0 and 1900-03-01 is 59, since 1900 has no Feb 29.
    return static_cast<std::int32_t>(fromCivil(y, m, d) - fromCivil(1900, 1, 1));
}

void civilFromDays(std::int32_t days, int& year, int& month, int& day) {
    // 693901 is the offset daysSince1900 subtracts, so civilFromDays(0) gives 1900-01-01 and each
    // function undoes the other.
    long long z = days + 693901LL;  // days since 0000-03-01 of 1900-01-01 is 693901
    // Floor division by the 146,097 days of 400 years, as in daysSince1900.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    // Jan and Feb belong to the next calendar year of a March-based year.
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
    // "yyyy-mm-dd" followed by an optional time.
    if (digitsAt(0, 4) && s.size() >= 10 && s[4] == '-' && digitsAt(5, 2) && s[7] == '-' && digitsAt(8, 2)) {
        t.year = std::atoi(s.substr(0, 4).c_str()), t.month = std::atoi(s.substr(5, 2).c_str()),
        t.day = std::atoi(s.substr(8, 2).c_str());
        rest = s.substr(10);
        // "2024-01-05T10:00" gets a blank in place of the T, so it passes the separator check
        // below.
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
        // Both numbers are required, and n records how far they reached so the rest can be taken
        // as the time; day values are checked by validDate.
        if (std::sscanf(s.c_str() + p, " %d %d%n", &d, &y, &n) != 2) return false;
        t.year = y, t.month = m, t.day = d;
        rest = s.substr(p + static_cast<std::size_t>(n));
    } else if (std::isdigit(static_cast<unsigned char>(s[0])) && s.find(':') != std::string::npos) {
        // The leading blank meets the separator rule below, and the date keeps whatever DateTime
        // defaults to, which validDate also checks.
        rest = " " + s;  // a time alone
    } else {
        return false;
    }
    if (!validDate(t.year, t.month, t.day)) return false;
    std::size_t r = rest.find_first_not_of(' ');
    if (r != std::string::npos) {
        // A time must be separated from the date: "2024-01-0510:00" fails here.
        if (r == 0) return false;
        if (!parseTime(std::string_view(rest).substr(r), t)) return false;
    }
    // out is written only on success.
    out = t;
    return true;
}

std::string formatDateTime(const DateTime& t) {
    char buf[40];
    // Fixed width with a zero-padded four-digit year, the form fnToDatetime stores and
    // parseDateTime reads back.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return buf;
}

}  // namespace dbserver::sybase

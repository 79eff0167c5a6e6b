// The Oracle dialect: token rewrites, Oracle functions, DATE and ROWID values, the data dictionary as temporary
// views, and server errors with Oracle's numbers and texts.
//
// Rewrites happen on tokens outside quoted text and comments, so a literal such as 'SYS.X' or 'USER' is never
// touched. Statements the engine has but the server does not (ATTACH, PRAGMA, VACUUM, BEGIN, ...) are refused:
// they could open files outside the data folder or change the session's engine settings.
#include <dbserver/exact_number.h>
#include <dbserver/oracle.h>
#include <dbserver/text_length.h>

#include "dialect_tokens.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace dbserver {
namespace oracle {
namespace {

struct ErrorRow {
    int code;
    const char* text;
};

// Oracle's texts for the numbers this server raises (one row each).
constexpr ErrorRow kErrors[] = {
    {1, "unique constraint violated"},
    {54, "resource busy and acquire with NOWAIT specified"},
    {600, "internal error code, arguments: [%s]"},
    {900, "invalid SQL statement"},
    {904, "invalid column name"},
    {911, "invalid character"},
    {913, "too many values"},
    {932, "inconsistent datatypes"},
    {942, "table or view does not exist"},
    {947, "not enough values"},
    {955, "name is already used by an existing object"},
    {1012, "not logged on"},
    {1013, "user requested cancel of current operation"},
    {1017, "invalid username/password; logon denied"},
    {1400, "cannot insert NULL into (%s)"},
    {1426, "numeric overflow"},
    {1403, "no data found"},
    {1405, "fetched column value is NULL"},
    {1422, "exact fetch returns more than requested number of rows"},
    {1436, "CONNECT BY loop in user data"},
    {1437, "cannot have join with CONNECT BY"},
    {1439, "column to be modified must be empty to change datatype"},
    {1440, "column to be modified must be empty to decrease precision or scale"},
    {1441, "cannot decrease column length because some value is too big"},
    {1473, "cannot have subqueries in CONNECT BY clause"},
    {1432, "public synonym to be dropped does not exist"},
    {1434, "private synonym to be dropped does not exist"},
    {1406, "fetched column value was truncated"},
    {1476, "divisor is equal to zero"},
    {1722, "invalid number"},
    {1830, "date format picture ends before converting entire input string"},
    {1843, "not a valid month"},
    {1847, "day of month must be between 1 and last day of month"},
    {1861, "literal does not match format string"},
    {1031, "insufficient privileges"},
    {1927, "cannot REVOKE privileges you did not grant"},
    {2019, "connection description for remote database not found"},
    {2290, "check constraint violated"},
    {2291, "integrity constraint violated - parent key not found"},
    {2296, "cannot enable (%s) - null values found"},
    {2292, "integrity constraint violated - child record found"},
    {3113, "end-of-file on communication channel"},
    {3114, "not connected to ORACLE"},
    {3123, "operation would block"},
    {4043, "object %s does not exist"},
    {6550, "line 1, column 7: PLS-00306: %s"},
    {12154, "TNS:could not resolve service name"},
    {22275, "invalid LOB locator specified"},
    {22285, "non-existent directory or file for %s operation"},
    {22286, "insufficient privileges on file or directory to perform %s operation"},
    {22289, "cannot perform %s operation on an unopened file or LOB"},
    {24334, "no descriptor for this position"},
    {24343, "user defined callback error"},
    {24345, "a Truncation or null fetch error occurred"},
};

using text::ieq;
using text::upper;

const char* const kMonths[] = {"JANUARY", "FEBRUARY", "MARCH", "APRIL", "MAY", "JUNE", "JULY",
                               "AUGUST", "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
const char* const kDays[] = {"MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY", "SUNDAY"};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int daysIn(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : d[m - 1];
}

}  // namespace

double toJulian(const CivilTime& t) {
    long a = (14 - t.month) / 12;
    long y = t.year + 4800 - a;
    long m = t.month + 12 * a - 3;
    long jdn = t.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
    return static_cast<double>(jdn) - 0.5 + (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
}

CivilTime fromJulian(double jd) {
    double z = std::floor(jd + 0.5);
    long seconds = std::lround((jd + 0.5 - z) * 86400.0);
    long jdn = static_cast<long>(z);
    if (seconds >= 86400) ++jdn, seconds -= 86400;
    long a = jdn + 32044;
    long b = (4 * a + 3) / 146097;
    long c = a - 146097 * b / 4;
    long d = (4 * c + 3) / 1461;
    long e = c - 1461 * d / 4;
    long m = (5 * e + 2) / 153;
    CivilTime t;
    t.day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
    t.month = static_cast<int>(m + 3 - 12 * (m / 10));
    t.year = static_cast<int>(100 * b + d - 4800 + m / 10);
    t.hour = static_cast<int>(seconds / 3600);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    return t;
}

void toDateBytes(const CivilTime& t, std::uint8_t out[7]) {
    out[0] = static_cast<std::uint8_t>(t.year / 100 + 100);
    out[1] = static_cast<std::uint8_t>(t.year % 100 + 100);
    out[2] = static_cast<std::uint8_t>(t.month);
    out[3] = static_cast<std::uint8_t>(t.day);
    out[4] = static_cast<std::uint8_t>(t.hour + 1);
    out[5] = static_cast<std::uint8_t>(t.minute + 1);
    out[6] = static_cast<std::uint8_t>(t.second + 1);
}

bool fromDateBytes(const std::uint8_t in[7], CivilTime& t) {
    if (in[0] < 100 || in[1] < 100 || in[1] > 199) return false;
    t.year = (in[0] - 100) * 100 + (in[1] - 100);
    t.month = in[2], t.day = in[3], t.hour = in[4] - 1, t.minute = in[5] - 1, t.second = in[6] - 1;
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= daysIn(t.year, t.month) && t.hour >= 0 &&
           t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 60;
}

namespace {

// The mask elements, longest first so that "MONTH" wins over "MON" and "HH24" over "HH".
constexpr const char* kMaskTokens[] = {"YYYY", "MONTH", "HH24", "HH12", "DAY", "YY", "RR", "FM", "MM", "MON", "DD",
                                       "DY", "HH", "MI", "SS", "AM", "PM", "Q"};

// A name element in the case its mask element is written in: "MONTH" upper, "Month" capitalised, "month" lower.
std::string nameInCase(std::string_view name, std::string_view element) {
    std::string out(name);
    bool lowerFirst = std::islower(static_cast<unsigned char>(element[0])) != 0;
    bool lowerRest = element.size() > 1 && std::islower(static_cast<unsigned char>(element[1]));
    for (std::size_t i = 0; i < out.size(); ++i)
        if (i == 0 ? lowerFirst : lowerRest || lowerFirst)
            out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

std::string_view maskToken(std::string_view mask, std::size_t pos) {
    for (const char* t : kMaskTokens) {
        std::size_t n = std::strlen(t);
        if (mask.size() - pos >= n && ieq(mask.substr(pos, n), t)) return mask.substr(pos, n);
    }
    return {};
}

}  // namespace

std::string formatDate(const CivilTime& t, std::string_view mask) {
    std::string out;
    char buf[16];
    bool fill = true;  // "FM" switches the padding of names and the leading zeros of numbers off (and on again)
    for (std::size_t i = 0; i < mask.size();) {
        if (mask[i] == '"') {
            std::size_t end = mask.find('"', i + 1);
            if (end == std::string_view::npos) end = mask.size();
            out.append(mask.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        std::string tok = upper(maskToken(mask, i));
        if (tok.empty()) {
            out += mask[i++];
            continue;
        }
        std::string_view written = mask.substr(i, tok.size());
        i += tok.size();
        const char* two = fill ? "%02d" : "%d";
        long jdn = static_cast<long>(std::floor(toJulian(t) + 0.5));
        std::string name;
        if (tok == "FM") {
            fill = !fill;
            continue;
        }
        if (tok == "YYYY") std::snprintf(buf, sizeof buf, fill ? "%04d" : "%d", t.year);
        else if (tok == "YY" || tok == "RR") std::snprintf(buf, sizeof buf, two, t.year % 100);
        else if (tok == "MM") std::snprintf(buf, sizeof buf, two, t.month);
        else if (tok == "MONTH") name = kMonths[t.month - 1], name.resize(fill ? 9 : name.size(), ' ');
        else if (tok == "MON") name = std::string(kMonths[t.month - 1], 3);
        else if (tok == "DAY") name = kDays[jdn % 7], name.resize(fill ? 9 : name.size(), ' ');
        else if (tok == "DY") name = std::string(kDays[jdn % 7], 3);
        else if (tok == "DD") std::snprintf(buf, sizeof buf, two, t.day);
        else if (tok == "Q") std::snprintf(buf, sizeof buf, "%d", (t.month - 1) / 3 + 1);
        else if (tok == "HH24") std::snprintf(buf, sizeof buf, two, t.hour);
        else if (tok == "HH" || tok == "HH12") std::snprintf(buf, sizeof buf, two, t.hour % 12 == 0 ? 12 : t.hour % 12);
        else if (tok == "MI") std::snprintf(buf, sizeof buf, two, t.minute);
        else if (tok == "SS") std::snprintf(buf, sizeof buf, two, t.second);
        else std::snprintf(buf, sizeof buf, "%s", t.hour < 12 ? "AM" : "PM");
        out += name.empty() ? std::string(buf) : nameInCase(name, written);
    }
    return out;
}

namespace {

bool readNumber(std::string_view text, std::size_t& pos, int maxDigits, int& value) {
    std::size_t start = pos;
    value = 0;
    while (pos < text.size() && pos - start < static_cast<std::size_t>(maxDigits) &&
           std::isdigit(static_cast<unsigned char>(text[pos])))
        value = value * 10 + (text[pos++] - '0');
    return pos > start;
}

bool parseWithMask(std::string_view text, std::string_view mask, CivilTime& t) {
    t = CivilTime{};
    bool pm = false, twelve = false;
    std::size_t p = 0;
    for (std::size_t i = 0; i < mask.size();) {
        std::string tok = upper(maskToken(mask, i));
        if (tok.empty()) {
            if (p >= text.size() || (text[p] != mask[i] && !(std::ispunct(static_cast<unsigned char>(mask[i])) &&
                                                              std::ispunct(static_cast<unsigned char>(text[p])))))
                if (!(mask[i] == ' ' && p < text.size() && text[p] == ' ')) return false;
            ++p, ++i;
            continue;
        }
        i += tok.size();
        int v = 0;
        if (tok == "FM") continue;
        if (tok == "DAY" || tok == "DY" || tok == "Q") {
            // a day name or quarter says nothing the other elements do not
            while (p < text.size() && std::isalnum(static_cast<unsigned char>(text[p]))) ++p;
            continue;
        }
        if (tok == "MON" || tok == "MONTH") {
            bool found = false;
            for (int m = 0; m < 12 && !found; ++m) {
                std::string_view name = kMonths[m];
                std::size_t n = tok == "MON" ? 3 : name.size();
                if (text.size() - p >= n && ieq(text.substr(p, n), name.substr(0, n))) t.month = m + 1, p += n, found = true;
            }
            if (!found) return false;
            continue;
        }
        if (tok == "AM" || tok == "PM") {
            if (text.size() - p < 2) return false;
            pm = ieq(text.substr(p, 2), "PM");
            p += 2;
            continue;
        }
        int digits = tok == "YYYY" ? 4 : 2;
        if (!readNumber(text, p, digits, v)) return false;
        if (tok == "YYYY") t.year = v;
        else if (tok == "YY" || tok == "RR") t.year = v < 50 ? 2000 + v : 1900 + v;
        else if (tok == "MM") t.month = v;
        else if (tok == "DD") t.day = v;
        else if (tok == "HH24") t.hour = v;
        else if (tok == "HH" || tok == "HH12") t.hour = v, twelve = true;
        else if (tok == "MI") t.minute = v;
        else if (tok == "SS") t.second = v;
    }
    while (p < text.size() && text[p] == ' ') ++p;
    if (p != text.size()) return false;
    if (twelve) t.hour = t.hour % 12 + (pm ? 12 : 0);
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= daysIn(t.year, t.month) && t.hour < 24 &&
           t.minute < 60 && t.second < 60 && t.year >= -4712 && t.year <= 9999;
}

}  // namespace

bool parseDate(std::string_view text, std::string_view mask, CivilTime& t) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!mask.empty()) return parseWithMask(text, mask, t);
    for (const char* m : {"YYYY-MM-DD HH24:MI:SS", "YYYY-MM-DD", "DD-MON-YY", "DD-MON-YYYY HH24:MI:SS", "DD-MON-YYYY"})
        if (parseWithMask(text, m, t)) return true;
    // Timestamps with fractions of a second ("2024-01-02 03:04:05.25") keep the whole seconds.
    std::size_t dot = text.find('.');
    if (dot != std::string_view::npos && dot > 10) return parseWithMask(text.substr(0, dot), "YYYY-MM-DD HH24:MI:SS", t);
    return false;
}

std::string rowidText(std::int64_t rowid) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%018lld", static_cast<long long>(rowid));
    return buf;
}

std::string errorText(int code, std::string_view detail) {
    char head[16];
    std::snprintf(head, sizeof head, "ORA-%05d: ", code);
    for (const ErrorRow& r : kErrors)
        if (r.code == code) {
            std::string body = r.text;
            auto at = body.find("%s");
            if (at != std::string::npos) body.replace(at, 2, detail);
            return head + body;
        }
    return head + std::string("message ") + std::to_string(code) + " not found" +
           (detail.empty() ? "" : "; " + std::string(detail));
}

std::string displayName(std::string_view name) { return isPlainName(name) ? upper(name) : std::string(name); }

// The numbers a declared type gives in brackets: (length or precision, scale), -1 for each one not given.
std::pair<int, int> typeArguments(const std::string& declared) {
    int a = -1, b = -1;
    std::size_t paren = declared.find('(');
    if (paren != std::string::npos) {
        std::sscanf(declared.c_str() + paren + 1, "%d", &a);
        std::size_t comma = declared.find(',', paren);
        if (comma != std::string::npos) std::sscanf(declared.c_str() + comma + 1, "%d", &b);
    }
    return {a, b};
}

ColumnType describeType(std::string_view declared) {
    ColumnType t;
    std::string d = upper(exact::exactDeclType(declared));
    std::size_t paren = d.find('(');
    std::string base = d.substr(0, paren);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    auto [a, b] = typeArguments(d);
    // A character type's length is declared in characters and described in the bytes they may take.
    auto octets = [](int characters) { return static_cast<int>(textlen::octetsFor(characters, 65535)); };
    if (base == "VARCHAR2" || base == "VARCHAR" || base == "NVARCHAR2" || base == "TEXT" || base.empty()) {
        t.name = "VARCHAR2", t.code = 1, t.length = octets(a > 0 ? a : 4000);
    } else if (base == "CHAR" || base == "NCHAR" || base == "CHARACTER") {
        t.name = "CHAR", t.code = 96, t.length = octets(a > 0 ? a : 1);
    } else if (base == "NUMBER" || base == "NUMERIC" || base == "DECIMAL") {
        t.name = "NUMBER", t.code = 2, t.length = 22, t.precision = a, t.scale = a >= 0 ? (b >= 0 ? b : 0) : -1;
    } else if (base == "INTEGER" || base == "INT" || base == "SMALLINT") {
        t.name = "NUMBER", t.code = 2, t.length = 22, t.precision = 38, t.scale = 0;
    } else if (base == "FLOAT" || base == "REAL" || base == "DOUBLE" || base == "DOUBLE PRECISION") {
        t.name = "FLOAT", t.code = 2, t.length = 22, t.precision = 126;
    } else if (base == "DATE") {
        t.name = "DATE", t.code = 12, t.length = 7;
    } else if (base == "LONG" || base == "LONG VARCHAR") {
        t.name = "LONG", t.code = 8, t.length = 0;
    } else if (base == "RAW") {
        t.name = "RAW", t.code = 23, t.length = a > 0 ? a : 2000;
    } else if (base == "LONG RAW") {
        t.name = "LONG RAW", t.code = 24, t.length = 0;
    } else if (base == "CLOB" || base == "NCLOB") {
        t.name = base, t.code = 112, t.length = 4000;
    } else if (base == "BLOB") {
        t.name = "BLOB", t.code = 113, t.length = 4000;
    } else if (base == "BFILE") {
        t.name = "BFILE", t.code = 114, t.length = 530;
    } else if (base == "ROWID") {
        t.name = "ROWID", t.code = 11, t.length = 18;
    } else {
        t.name = base, t.code = 1, t.length = octets(a > 0 ? a : 4000);
    }
    return t;
}

}  // namespace oracle

namespace {

using namespace oracle;

// ---------------------------------------------------------------------------------------------- tokens

using tokens::isPunct;
using tokens::isWord;
using tokens::solid;
using tokens::solidBefore;
using tokens::Tok;

// Bytes from 0x80 on are not word characters here; an unclosed block comment is an error.
constexpr std::string_view kOperators[] = {"^=", "!=", "<>", "<=", ">=", "||", ":=", "=>"};
const tokens::TokenRules kRules{.highBytesInWords = false, .openCommentRunsToEnd = false, .operators = kOperators};

bool tokenize(std::string_view sql, std::vector<Tok>& out) { return tokens::tokenize(sql, out, kRules); }

// First words the engine understands but the server refuses.
constexpr const char* kRefusedVerbs[] = {"ATTACH", "DETACH", "PRAGMA", "VACUUM", "BEGIN", "END", "DECLARE",
                                         "REINDEX", "ANALYZE"};

// ---------------------------------------------------------------------------------------------- functions

Session* sessionOf(sqlite3_context* ctx) { return static_cast<Session*>(sqlite3_user_data(ctx)); }

void resultText(sqlite3_context* ctx, const std::string& s) {
    if (s.empty()) sqlite3_result_null(ctx);  // the server's empty string is NULL
    else sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

std::string argText(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string();
}

bool anyNull(int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
    return false;
}

void oraError(sqlite3_context* ctx, int code) {
    std::string t = errorText(code);
    sqlite3_result_error(ctx, t.c_str(), static_cast<int>(t.size()));
}

void fnUser(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, sessionOf(ctx)->user()); }

double nowJulian() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    CivilTime t{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return toJulian(t);
}

void fnSysdate(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_double(ctx, nowJulian()); }

void fnNvl(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

void fnNvl2(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[2] : argv[1]);
}

// DECODE(expr, search1, result1, ..., [default]): NULL matches NULL.
void fnDecode(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        bool bothNull = sqlite3_value_type(argv[0]) == SQLITE_NULL && sqlite3_value_type(argv[i]) == SQLITE_NULL;
        bool equal = false;
        if (!bothNull && sqlite3_value_type(argv[0]) != SQLITE_NULL && sqlite3_value_type(argv[i]) != SQLITE_NULL) {
            int ta = sqlite3_value_numeric_type(argv[0]), tb = sqlite3_value_numeric_type(argv[i]);
            if ((ta == SQLITE_INTEGER || ta == SQLITE_FLOAT) && (tb == SQLITE_INTEGER || tb == SQLITE_FLOAT))
                equal = sqlite3_value_double(argv[0]) == sqlite3_value_double(argv[i]);
            else equal = argText(argv[0]) == argText(argv[i]);
        }
        if (bothNull || equal) {
            sqlite3_result_value(ctx, argv[i + 1]);
            return;
        }
    }
    if (argc % 2 == 0) sqlite3_result_value(ctx, argv[argc - 1]);
    else sqlite3_result_null(ctx);
}

// SUBSTR(s, start[, length]): start 0 counts as 1, a negative start counts from the end; a length below 1
// gives NULL.
void fnSubstr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    std::string s = argText(argv[0]);
    long n = static_cast<long>(s.size());
    long start = static_cast<long>(sqlite3_value_double(argv[1]));
    if (start == 0) start = 1;
    if (start < 0) start = n + start + 1;
    if (start < 1 || start > n) return sqlite3_result_null(ctx);
    long len = n - start + 1;
    if (argc > 2) {
        double l = sqlite3_value_double(argv[2]);
        if (l < 1) return sqlite3_result_null(ctx);
        len = std::min(len, static_cast<long>(l));
    }
    resultText(ctx, s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(len)));
}

// INSTR(s, sub[, start[, nth]]): 1-based position, 0 when absent; a negative start searches backwards.
void fnInstr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    std::string s = argText(argv[0]), sub = argText(argv[1]);
    long start = argc > 2 ? sqlite3_value_int(argv[2]) : 1;
    long nth = argc > 3 ? sqlite3_value_int(argv[3]) : 1;
    if (start == 0 || nth < 1 || sub.empty()) return sqlite3_result_int(ctx, 0);
    long n = static_cast<long>(s.size());
    if (start > 0) {
        std::size_t pos = static_cast<std::size_t>(start - 1);
        for (; pos <= s.size(); ++pos) {
            pos = s.find(sub, pos);
            if (pos == std::string::npos) break;
            if (--nth == 0) return sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(pos + 1));
        }
    } else {
        for (long pos = n + start; pos >= 0; --pos)
            if (s.compare(static_cast<std::size_t>(pos), sub.size(), sub) == 0 && --nth == 0)
                return sqlite3_result_int64(ctx, pos + 1);
    }
    sqlite3_result_int(ctx, 0);
}

void pad(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool left) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    std::string s = argText(argv[0]);
    long n = static_cast<long>(sqlite3_value_double(argv[1]));
    std::string p = argc > 2 ? argText(argv[2]) : " ";
    if (n < 1 || p.empty()) return sqlite3_result_null(ctx);
    if (n > 32767) n = 32767;
    auto size = static_cast<std::size_t>(n);
    if (s.size() >= size) return resultText(ctx, s.substr(0, size));
    std::string fill;
    while (fill.size() < size - s.size()) fill += p;
    fill.resize(size - s.size());
    resultText(ctx, left ? fill + s : s + fill);
}
void fnLpad(sqlite3_context* ctx, int argc, sqlite3_value** argv) { pad(ctx, argc, argv, true); }
void fnRpad(sqlite3_context* ctx, int argc, sqlite3_value** argv) { pad(ctx, argc, argv, false); }

void fnChr(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    char c = static_cast<char>(sqlite3_value_int(argv[0]) & 0xFF);
    sqlite3_result_text(ctx, &c, 1, SQLITE_TRANSIENT);
}

void fnAscii(sqlite3_context* ctx, int, sqlite3_value** argv) {
    std::string s = argText(argv[0]);
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || s.empty()) return sqlite3_result_null(ctx);
    sqlite3_result_int(ctx, static_cast<unsigned char>(s[0]));
}

void fnInitcap(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string s = argText(argv[0]);
    bool startOfWord = true;
    for (char& c : s) {
        bool alnum = std::isalnum(static_cast<unsigned char>(c));
        c = static_cast<char>(startOfWord ? std::toupper(static_cast<unsigned char>(c))
                                          : std::tolower(static_cast<unsigned char>(c)));
        startOfWord = !alnum;
    }
    resultText(ctx, s);
}

void fnConcat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    std::string out;
    for (int i = 0; i < argc; ++i) out += argText(argv[i]);
    resultText(ctx, out);
}

// The number as the server writes it: integers without a fraction, others with up to 15 significant digits.
std::string numberText(double d) {
    char buf[40];
    if (std::floor(d) == d && std::fabs(d) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", d);
    else std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

bool isDateMask(std::string_view mask) {
    std::string m = upper(mask);
    for (const char* t : {"YY", "MM", "MON", "DD", "DAY", "DY", "HH", "MI", "SS", "RR", "Q"})
        if (m.find(t) != std::string::npos) return true;
    return false;
}

void fnToChar(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    int t = sqlite3_value_numeric_type(argv[0]);
    if (argc > 1 && isDateMask(argText(argv[1])) && (t == SQLITE_FLOAT || t == SQLITE_INTEGER))
        return resultText(ctx, formatDate(fromJulian(sqlite3_value_double(argv[0])), argText(argv[1])));
    if (t == SQLITE_INTEGER) return resultText(ctx, std::to_string(sqlite3_value_int64(argv[0])));
    if (t == SQLITE_FLOAT) {
        double d = sqlite3_value_double(argv[0]);
        if (argc > 1) {
            std::string mask = argText(argv[1]);
            auto dot = mask.find_first_of(".D");
            int decimals = dot == std::string::npos ? 0 : static_cast<int>(mask.size() - dot - 1);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", decimals, d);
            return resultText(ctx, buf);
        }
        return resultText(ctx, numberText(d));
    }
    resultText(ctx, argText(argv[0]));
}

void fnToDate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    int t = sqlite3_value_type(argv[0]);
    if (t == SQLITE_FLOAT || t == SQLITE_INTEGER) return sqlite3_result_value(ctx, argv[0]);  // already a date
    CivilTime c;
    if (!parseDate(argText(argv[0]), argc > 1 ? argText(argv[1]) : std::string(), c)) return oraError(ctx, 1861);
    sqlite3_result_double(ctx, toJulian(c));
}

void fnToNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int t = sqlite3_value_type(argv[0]);
    if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
    if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return sqlite3_result_value(ctx, argv[0]);
    std::string s = argText(argv[0]);
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    char* end = nullptr;
    errno = 0;
    long long ll = std::strtoll(s.c_str(), &end, 10);
    if (!s.empty() && *end == '\0' && errno == 0) return sqlite3_result_int64(ctx, ll);
    double d = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0' || !std::isfinite(d)) return oraError(ctx, 1722);
    sqlite3_result_double(ctx, d);
}

void fnAddMonths(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    double jd = sqlite3_value_double(argv[0]);
    CivilTime t = fromJulian(jd);
    bool lastDay = t.day == daysIn(t.year, t.month);
    int months = t.year * 12 + (t.month - 1) + sqlite3_value_int(argv[1]);
    t.year = months / 12, t.month = months % 12 + 1;
    if (lastDay || t.day > daysIn(t.year, t.month)) t.day = daysIn(t.year, t.month);
    sqlite3_result_double(ctx, toJulian(t));
}

void fnLastDay(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    CivilTime t = fromJulian(sqlite3_value_double(argv[0]));
    t.day = daysIn(t.year, t.month);
    sqlite3_result_double(ctx, toJulian(t));
}

void fnMonthsBetween(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    CivilTime a = fromJulian(sqlite3_value_double(argv[0])), b = fromJulian(sqlite3_value_double(argv[1]));
    double months = (a.year - b.year) * 12 + (a.month - b.month);
    bool bothLast = a.day == daysIn(a.year, a.month) && b.day == daysIn(b.year, b.month);
    if (a.day != b.day && !bothLast)
        months += ((a.day - b.day) + (a.hour - b.hour) / 24.0 + (a.minute - b.minute) / 1440.0 +
                   (a.second - b.second) / 86400.0) / 31.0;
    sqlite3_result_double(ctx, months);
}

// TRUNC(number[, digits]) truncates a number; TRUNC(date, mask) truncates a date to the day, month or year.
void fnTrunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    double v = sqlite3_value_double(argv[0]);
    if (argc > 1 && sqlite3_value_type(argv[1]) == SQLITE_TEXT) {
        std::string m = upper(argText(argv[1]));
        CivilTime t = fromJulian(v);
        t.hour = t.minute = t.second = 0;
        if (m == "MM" || m == "MON" || m == "MONTH") t.day = 1;
        else if (m == "YYYY" || m == "YY" || m == "YEAR") t.day = 1, t.month = 1;
        else if (m != "DD" && m != "DDD" && m != "J") return oraError(ctx, 1861);
        return sqlite3_result_double(ctx, toJulian(t));
    }
    int digits = argc > 1 ? sqlite3_value_int(argv[1]) : 0;
    if (exact::roundDecimalText(ctx, argv[0], digits, true)) return;
    if (sqlite3_value_numeric_type(argv[0]) == SQLITE_INTEGER && digits >= 0) return sqlite3_result_value(ctx, argv[0]);
    double scale = std::pow(10.0, digits);
    double r = std::trunc(v * scale) / scale;
    if (digits <= 0 && std::fabs(r) < 9e18) return sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(r));
    sqlite3_result_double(ctx, r);
}

// EMPTY_CLOB() and EMPTY_BLOB(): a large object with no content yet (not NULL), to be written through a locator.
void fnEmptyClob(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_text(ctx, "", 0, SQLITE_STATIC); }
void fnEmptyBlob(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_zeroblob(ctx, 0); }

// BFILENAME('DIR', 'file'): a file locator's value, the directory object's name and the file's (see bfileValue).
// The directory object is looked for when the file is opened, not here.
void fnBfilename(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    resultText(ctx, bfileValue(argText(argv[0]), argText(argv[1])));
}

void fnRowidToChar(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    resultText(ctx, rowidText(sqlite3_value_int64(argv[0])));
}

void fnGreatest(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    int best = 0;
    for (int i = 1; i < argc; ++i) {
        int ti = sqlite3_value_numeric_type(argv[i]);
        bool num = ti == SQLITE_INTEGER || ti == SQLITE_FLOAT;
        bool greater = num ? sqlite3_value_double(argv[i]) > sqlite3_value_double(argv[best])
                           : argText(argv[i]) > argText(argv[best]);
        bool want = *static_cast<const int*>(sqlite3_user_data(ctx)) > 0;
        bool less = num ? sqlite3_value_double(argv[i]) < sqlite3_value_double(argv[best])
                        : argText(argv[i]) < argText(argv[best]);
        if (want ? greater : less) best = i;
    }
    sqlite3_result_value(ctx, argv[best]);
}

// zv_connect_step(path, rowid): a hierarchical query's path to a row, the path to its parent ("" for a root) and
// the row's id in 20 digits after a "/"; ORA-01436 when the row is on the path already (a loop in the data).
void fnConnectStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    char id[32];
    std::snprintf(id, sizeof id, "/%020lld", static_cast<long long>(sqlite3_value_int64(argv[1])));
    std::string path = argText(argv[0]);
    for (std::size_t at = 0; at + 21 <= path.size(); at += 21)
        if (path.compare(at, 21, id) == 0) return oraError(ctx, 1436);
    resultText(ctx, path + id);
}

// zv_scale(value, scale, truncate), as the exact numbers have it, but a value rounded to a NUMBER column's scale
// is kept as Oracle keeps a number: without zeros at the end of its fraction (0.0004 in a NUMBER(6,3) is 0, not
// "0.000"; 2.0004 is 2). Values that need no rounding are kept as they are.
void fnScale(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int places = sqlite3_value_int(argv[1]);
    std::optional<exact::Decimal> d;
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) d = exact::parse(argText(argv[0]));
    if (!d || d->scale <= places) return sqlite3_result_value(ctx, argv[0]);
    auto r = exact::round(*d, places, sqlite3_value_int(argv[2]) != 0);
    if (!r) return oraError(ctx, 1426);
    std::string text = exact::format(exact::withoutTrailingZeros(*r));
    sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Declared-type helpers used by the dictionary views.
void fnTypeName(sqlite3_context* ctx, int, sqlite3_value** argv) { resultText(ctx, describeType(argText(argv[0])).name); }
void fnTypeLength(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_int(ctx, describeType(argText(argv[0])).length);
}
void fnTypePrecision(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int p = describeType(argText(argv[0])).precision;
    if (p < 0) sqlite3_result_null(ctx);
    else sqlite3_result_int(ctx, p);
}
void fnTypeScale(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int s = describeType(argText(argv[0])).scale;
    if (s < 0) sqlite3_result_null(ctx);
    else sqlite3_result_int(ctx, s);
}

using Fn = void (*)(sqlite3_context*, int, sqlite3_value**);
struct FnRow {
    const char* name;
    int args;  // -1 any number
    Fn fn;
    bool session;  // needs the session as user data
};

// The Oracle functions the server adds (or replaces, where the engine's differ).
constexpr FnRow kFunctions[] = {
    {"user", 0, fnUser, true},           {"sysdate", 0, fnSysdate, false},
    {"nvl", 2, fnNvl, false},            {"nvl2", 3, fnNvl2, false},
    {"decode", -1, fnDecode, false},     {"substr", 2, fnSubstr, false},
    {"substr", 3, fnSubstr, false},      {"instr", 2, fnInstr, false},
    {"instr", 3, fnInstr, false},        {"instr", 4, fnInstr, false},
    {"lpad", 2, fnLpad, false},          {"lpad", 3, fnLpad, false},
    {"rpad", 2, fnRpad, false},          {"rpad", 3, fnRpad, false},
    {"chr", 1, fnChr, false},            {"ascii", 1, fnAscii, false},
    {"initcap", 1, fnInitcap, false},    {"concat", 2, fnConcat, false},
    {"to_char", 1, fnToChar, false},     {"to_char", 2, fnToChar, false},
    {"to_date", 1, fnToDate, false},     {"to_date", 2, fnToDate, false},
    {"to_number", 1, fnToNumber, false}, {"add_months", 2, fnAddMonths, false},
    {"last_day", 1, fnLastDay, false},   {"months_between", 2, fnMonthsBetween, false},
    {"trunc", 1, fnTrunc, false},        {"trunc", 2, fnTrunc, false},
    {"rowidtochar", 1, fnRowidToChar, false},
    {"bfilename", 2, fnBfilename, false},
    {"zv_scale", 3, fnScale, false},
    {"zv_connect_step", 2, fnConnectStep, false},
    {"empty_clob", 0, fnEmptyClob, false},
    {"empty_blob", 0, fnEmptyBlob, false},
    {"zv_type_name", 1, fnTypeName, false},
    {"zv_type_length", 1, fnTypeLength, false},
    {"zv_type_precision", 1, fnTypePrecision, false},
    {"zv_type_scale", 1, fnTypeScale, false},
};

// ---------------------------------------------------------------------------------------------- dictionary

// A dictionary view: per-owner SELECTs joined with UNION ALL ({O} the owner as a literal, {S} its schema as a
// quoted name, {L} the schema as a literal), then an optional SELECT over the dictionary side tables.
struct ViewDef {
    const char* name;  // without the all_/dba_ prefix
    const char* perOwner;
    const char* shared;
};

constexpr ViewDef kViews[] = {
    {"users", "SELECT {O} AS username, {N} AS user_id, NULL AS created", nullptr},
    {"tables",
     "SELECT {O} AS owner, upper(name) AS table_name, 'USERS' AS tablespace_name, NULL AS num_rows "
     "FROM {S}.sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'",
     nullptr},
    {"views",
     "SELECT {O} AS owner, upper(name) AS view_name, length(sql) AS text_length, sql AS text "
     "FROM {S}.sqlite_master WHERE type='view'",
     nullptr},
    {"catalog",
     "SELECT {O} AS owner, upper(name) AS table_name, CASE type WHEN 'table' THEN 'TABLE' ELSE 'VIEW' END "
     "AS table_type FROM {S}.sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%'",
     "SELECT owner, synonym_name, 'SYNONYM' FROM zv_dict.synonyms"},
    {"objects",
     "SELECT {O} AS owner, upper(name) AS object_name, upper(type) AS object_type, 'VALID' AS status "
     "FROM {S}.sqlite_master WHERE type IN ('table','view','index') AND name NOT LIKE 'sqlite_%'",
     "SELECT owner, synonym_name, 'SYNONYM', 'VALID' FROM zv_dict.synonyms UNION ALL "
     "SELECT owner, name, CASE WHEN args = '#PACKAGE' THEN 'PACKAGE' WHEN substr(args, 1, 1) = ':' THEN 'FUNCTION' "
     "ELSE 'PROCEDURE' END, 'VALID' FROM zv_dict.procedures WHERE instr(name, '.') = 0 UNION ALL "
     "SELECT DISTINCT owner, substr(name, 1, instr(name, '.') - 1), 'PACKAGE BODY', 'VALID' FROM zv_dict.procedures "
     "WHERE instr(name, '.') > 0"},
    {"tab_columns",
     "SELECT {O} AS owner, upper(m.name) AS table_name, upper(p.name) AS column_name, "
     "zv_type_name(p.type) AS data_type, zv_type_length(p.type) AS data_length, "
     "zv_type_precision(p.type) AS data_precision, zv_type_scale(p.type) AS data_scale, "
     "CASE WHEN p.\"notnull\" OR p.pk > 0 THEN 'N' ELSE 'Y' END AS nullable, p.cid + 1 AS column_id, "
     "p.dflt_value AS data_default FROM {S}.sqlite_master AS m, pragma_table_info(m.name, {L}) AS p "
     "WHERE m.type IN ('table','view') AND m.name NOT LIKE 'sqlite_%'",
     nullptr},
    {"tab_comments", nullptr,
     "SELECT c.owner AS owner, c.table_name AS table_name, c.table_type AS table_type, t.comments AS comments "
     "FROM {P}catalog AS c LEFT JOIN zv_dict.tab_comments AS t ON t.owner=c.owner AND t.table_name=c.table_name"},
    {"col_comments", nullptr,
     "SELECT c.owner AS owner, c.table_name AS table_name, c.column_name AS column_name, k.comments AS comments "
     "FROM {P}tab_columns AS c LEFT JOIN zv_dict.col_comments AS k ON k.owner=c.owner AND "
     "k.table_name=c.table_name AND k.column_name=c.column_name"},
    {"constraints",
     "SELECT {O} AS owner, 'PK_'||upper(m.name) AS constraint_name, 'P' AS constraint_type, upper(m.name) AS "
     "table_name, NULL AS r_owner, NULL AS r_constraint_name, NULL AS delete_rule, 'ENABLED' AS status "
     "FROM {S}.sqlite_master AS m WHERE m.type='table' AND EXISTS(SELECT 1 FROM pragma_table_info(m.name, {L}) "
     "WHERE pk > 0) "
     "UNION ALL SELECT {O}, 'FK_'||upper(m.name)||'_'||f.id, 'R', upper(m.name), {O}, 'PK_'||upper(f.\"table\"), "
     "CASE upper(f.on_delete) WHEN 'CASCADE' THEN 'CASCADE' WHEN 'SET NULL' THEN 'SET NULL' ELSE 'NO ACTION' END, "
     "'ENABLED' FROM {S}.sqlite_master AS m, pragma_foreign_key_list(m.name, {L}) AS f "
     "WHERE m.type='table' AND f.seq=0 "
     "UNION ALL SELECT {O}, upper(i.name), 'U', upper(m.name), NULL, NULL, NULL, 'ENABLED' "
     "FROM {S}.sqlite_master AS m, pragma_index_list(m.name, {L}) AS i WHERE m.type='table' AND i.origin='u'",
     nullptr},
    {"cons_columns",
     "SELECT {O} AS owner, 'PK_'||upper(m.name) AS constraint_name, upper(m.name) AS table_name, "
     "upper(p.name) AS column_name, p.pk AS position FROM {S}.sqlite_master AS m, "
     "pragma_table_info(m.name, {L}) AS p WHERE m.type='table' AND p.pk > 0 "
     "UNION ALL SELECT {O}, 'FK_'||upper(m.name)||'_'||f.id, upper(m.name), upper(f.\"from\"), f.seq + 1 "
     "FROM {S}.sqlite_master AS m, pragma_foreign_key_list(m.name, {L}) AS f WHERE m.type='table' "
     "UNION ALL SELECT {O}, upper(i.name), upper(m.name), upper(c.name), c.seqno + 1 "
     "FROM {S}.sqlite_master AS m, pragma_index_list(m.name, {L}) AS i, pragma_index_info(i.name, {L}) AS c "
     "WHERE m.type='table' AND i.origin='u'",
     nullptr},
    {"indexes",
     "SELECT {O} AS owner, upper(i.name) AS index_name, {O} AS table_owner, upper(m.name) AS table_name, "
     "'TABLE' AS table_type, CASE WHEN i.\"unique\" THEN 'UNIQUE' ELSE 'NONUNIQUE' END AS uniqueness, "
     "'NORMAL' AS index_type, 'VALID' AS status FROM {S}.sqlite_master AS m, pragma_index_list(m.name, {L}) AS i "
     "WHERE m.type='table'",
     nullptr},
    {"ind_columns",
     "SELECT {O} AS index_owner, upper(i.name) AS index_name, {O} AS table_owner, upper(m.name) AS table_name, "
     "upper(c.name) AS column_name, c.seqno + 1 AS column_position, 0 AS column_length, 'ASC' AS descend "
     "FROM {S}.sqlite_master AS m, pragma_index_list(m.name, {L}) AS i, pragma_index_info(i.name, {L}) AS c "
     "WHERE m.type='table'",
     nullptr},
    {"synonyms", nullptr,
     "SELECT owner, synonym_name, table_owner, table_name, db_link FROM zv_dict.synonyms"},
    {"tab_privs", nullptr,
     "SELECT grantor, grantee, owner AS table_schema, table_name, privilege, grantable FROM zv_dict.privileges "
     "WHERE column_name IS NULL"},
    {"col_privs", nullptr,
     "SELECT grantor, grantee, owner AS table_schema, table_name, column_name, privilege, grantable "
     "FROM zv_dict.privileges WHERE column_name IS NOT NULL"},
    {"db_links", nullptr, "SELECT owner, db_link, NULL AS username, host, NULL AS created FROM zv_dict.db_links"},
    // Stored routines: a package, a standalone procedure or function (procedure_name NULL), or a package's
    // routine (object_name the package).
    {"procedures", nullptr,
     "SELECT owner, CASE WHEN instr(name, '.') > 0 THEN substr(name, 1, instr(name, '.') - 1) ELSE name END "
     "AS object_name, CASE WHEN instr(name, '.') > 0 THEN substr(name, instr(name, '.') + 1) END AS procedure_name, "
     "CASE WHEN args = '#PACKAGE' THEN 'PACKAGE' WHEN substr(args, 1, 1) = ':' THEN 'FUNCTION' ELSE 'PROCEDURE' END "
     "AS object_type FROM zv_dict.procedures"},
    // A routine's arguments are kept as "NAME:MODE:TYPE[:DEFAULT];" items (see ArgumentItem), split here into one
    // row each; a function's result comes first, without a name, at position 0. A package's routines are named
    // "PACKAGE.ROUTINE".
    {"arguments", nullptr,
     "WITH RECURSIVE a(owner, name, rest, position, item, fn) AS ("
     "SELECT owner, name, args, 0, NULL, substr(args, 1, 1) = ':' FROM zv_dict.procedures WHERE args <> '#PACKAGE' "
     "UNION ALL SELECT owner, name, substr(rest, instr(rest, ';') + 1), position + 1, "
     "substr(rest, 1, instr(rest, ';') - 1), fn FROM a WHERE rest <> ''), "
     "b AS (SELECT owner, name, position, fn, substr(item, 1, instr(item, ':') - 1) AS argument, "
     "substr(item, instr(item, ':') + 1) AS x FROM a WHERE item IS NOT NULL), "
     "c AS (SELECT owner, name, position, fn, argument, substr(x, 1, instr(x, ':') - 1) AS mode, "
     "substr(x, instr(x, ':') + 1) AS y FROM b) "
     "SELECT owner, CASE WHEN instr(name, '.') > 0 THEN substr(name, instr(name, '.') + 1) ELSE name END "
     "AS object_name, CASE WHEN instr(name, '.') > 0 THEN substr(name, 1, instr(name, '.') - 1) END AS package_name, "
     "nullif(argument, '') AS argument_name, position - fn AS position, position AS sequence, 0 AS data_level, "
     "mode AS in_out, CASE WHEN instr(y, ':') > 0 THEN substr(y, 1, instr(y, ':') - 1) ELSE y END AS data_type, "
     "CASE WHEN instr(y, ':') > 0 THEN 'Y' ELSE 'N' END AS defaulted, "
     "CASE WHEN instr(y, ':') > 0 THEN replace(replace(replace(substr(y, instr(y, ':') + 1), '%3B', ';'), '%3A', "
     "':'), '%25', '%') END AS default_value FROM c"},
};

std::string literal(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// A stored routine's argument: "NAME:MODE:TYPE;" or, for an IN argument with a default value, "NAME:MODE:TYPE:VALUE;"
// with the value's text percent-encoded (%, : and ; as %25, %3A and %3B), so that neither separator occurs in it
// and the dictionary view can split the items with instr().
struct ArgumentItem {
    std::string name, mode, type, value;
    bool defaulted = false;
};

std::string encodeDefault(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '%') out += "%25";
        else if (c == ':') out += "%3A";
        else if (c == ';') out += "%3B";
        else out += c;
    }
    return out;
}

std::string decodeDefault(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && text.size() - i >= 3) {
            std::string_view code = text.substr(i + 1, 2);
            if (code == "25" || code == "3A" || code == "3B") {
                out += code == "25" ? '%' : code == "3A" ? ':' : ';';
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

ArgumentItem argumentItem(std::string_view item) {
    ArgumentItem a;
    std::size_t c1 = item.find(':'), c2 = item.find(':', c1 + 1), c3 = item.find(':', c2 + 1);
    a.name = std::string(item.substr(0, c1));
    a.mode = std::string(item.substr(c1 + 1, c2 - c1 - 1));
    a.type = std::string(item.substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1));
    if (c3 != std::string_view::npos) a.defaulted = true, a.value = decodeDefault(item.substr(c3 + 1));
    return a;
}

std::string substitute(std::string text, std::string_view key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

std::string viewSql(const ViewDef& v, const std::vector<std::pair<std::string, std::string>>& owners,
                    const std::string& prefix) {
    std::vector<std::string> parts;
    if (v.perOwner) {
        int n = 0;
        for (const auto& [owner, schema] : owners) {
            std::string s = v.perOwner;
            s = substitute(s, "{O}", literal(owner));
            s = substitute(s, "{S}", quoteName(schema));
            s = substitute(s, "{L}", literal(schema));
            s = substitute(s, "{N}", std::to_string(++n));
            parts.push_back(std::move(s));
        }
    }
    if (v.shared) parts.push_back(substitute(v.shared, "{P}", prefix));
    std::string sql;
    for (const std::string& p : parts) sql += (sql.empty() ? "" : " UNION ALL ") + p;
    return sql;
}

// ---------------------------------------------------------------------------------------------- typed dates

// The engine describes a select-list expression without a type, and DATE values are Julian day numbers, so
// SYSDATE, TO_DATE(...) or HIREDATE + 1 in a select list would be described as numbers. The table-valued
// function zv_date(x) gives x back as its one column, declared DATE; a scalar subquery over it takes that
// declared type, so the rewrite wraps such items as (SELECT value FROM zv_date(expr)).
struct DateTable {
    sqlite3_vtab base{};
};
struct DateCursor {
    sqlite3_vtab_cursor base{};
    sqlite3_value* value = nullptr;
    bool done = false;
};

int dateConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
    int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(value DATE, arg HIDDEN)");
    if (rc != SQLITE_OK) return rc;
    sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
    auto* t = static_cast<DateTable*>(sqlite3_malloc(sizeof(DateTable)));
    if (!t) return SQLITE_NOMEM;
    new (t) DateTable();
    *out = &t->base;
    return SQLITE_OK;
}

int dateDisconnect(sqlite3_vtab* t) {
    sqlite3_free(t);
    return SQLITE_OK;
}

// The argument must be given: the hidden column's equality constraint feeds xFilter.
int dateBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.iColumn != 1 || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
        if (!c.usable) return SQLITE_CONSTRAINT;
        info->aConstraintUsage[i].argvIndex = 1;
        info->aConstraintUsage[i].omit = 1;
        info->estimatedCost = 1;
        info->estimatedRows = 1;
        info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
        return SQLITE_OK;
    }
    return SQLITE_CONSTRAINT;
}

int dateOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    auto* c = static_cast<DateCursor*>(sqlite3_malloc(sizeof(DateCursor)));
    if (!c) return SQLITE_NOMEM;
    new (c) DateCursor();
    *out = &c->base;
    return SQLITE_OK;
}

int dateClose(sqlite3_vtab_cursor* base) {
    auto* c = reinterpret_cast<DateCursor*>(base);
    sqlite3_value_free(c->value);
    sqlite3_free(c);
    return SQLITE_OK;
}

int dateFilter(sqlite3_vtab_cursor* base, int, const char*, int argc, sqlite3_value** argv) {
    auto* c = reinterpret_cast<DateCursor*>(base);
    sqlite3_value_free(c->value);
    c->value = argc > 0 ? sqlite3_value_dup(argv[0]) : nullptr;
    c->done = false;
    return argc > 0 && !c->value ? SQLITE_NOMEM : SQLITE_OK;
}

int dateNext(sqlite3_vtab_cursor* base) {
    reinterpret_cast<DateCursor*>(base)->done = true;
    return SQLITE_OK;
}

int dateEof(sqlite3_vtab_cursor* base) { return reinterpret_cast<DateCursor*>(base)->done ? 1 : 0; }

int dateColumn(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int) {
    auto* c = reinterpret_cast<DateCursor*>(base);
    if (c->value) sqlite3_result_value(ctx, c->value);
    else sqlite3_result_null(ctx);
    return SQLITE_OK;
}

int dateRowid(sqlite3_vtab_cursor*, sqlite3_int64* rowid) {
    *rowid = 1;
    return SQLITE_OK;
}

// Eponymous only (no xCreate): it cannot be created as a table, only called.
const sqlite3_module kDateModule = {
    .iVersion = 0,
    .xCreate = nullptr,
    .xConnect = dateConnect,
    .xBestIndex = dateBestIndex,
    .xDisconnect = dateDisconnect,
    .xDestroy = nullptr,
    .xOpen = dateOpen,
    .xClose = dateClose,
    .xFilter = dateFilter,
    .xNext = dateNext,
    .xEof = dateEof,
    .xColumn = dateColumn,
    .xRowid = dateRowid,
};

// Whether a token ends an operand, so that a "+" or "-" after it is a binary operator.
bool endsOperand(const Tok& k) {
    return k.kind == Tok::word || k.kind == Tok::number || k.kind == Tok::string || k.kind == Tok::quoted ||
           (k.kind == Tok::punct && k.text == ")");
}

// Index of the ")" that closes the "(" at open, or t.size().
std::size_t closingParen(const std::vector<Tok>& t, std::size_t open, std::size_t to) {
    int depth = 0;
    for (std::size_t i = open; i < to; ++i) {
        if (isPunct(t, i, "(")) ++depth;
        else if (isPunct(t, i, ")") && --depth == 0) return i;
    }
    return t.size();
}

// The arguments of a call whose "(" is at open and ")" at close, as token ranges split at top-level commas.
std::vector<std::pair<std::size_t, std::size_t>> callArguments(const std::vector<Tok>& t, std::size_t open,
                                                               std::size_t close) {
    std::vector<std::pair<std::size_t, std::size_t>> args;
    int depth = 0;
    std::size_t start = open + 1;
    for (std::size_t i = open + 1; i < close; ++i) {
        if (isPunct(t, i, "(")) ++depth;
        else if (isPunct(t, i, ")")) --depth;
        else if (depth == 0 && isPunct(t, i, ",")) args.emplace_back(start, i), start = i + 1;
    }
    if (solid(t, start) < close) args.emplace_back(start, close);
    return args;
}

// Whether tokens s to e (inclusive) are a column, perhaps qualified: names joined by dots, nothing else.
bool isColumnReference(const std::vector<Tok>& t, std::size_t s, std::size_t e) {
    for (std::size_t i = s; i <= e; ++i) {
        bool name = t[i].kind == Tok::word || t[i].kind == Tok::quoted;
        if (name != ((i - s) % 2 == 0) || (!name && !isPunct(t, i, "."))) return false;
    }
    return !isWord(t, s, "SYSDATE");
}

// Whether a column reference (as written) names a DATE column of the statement's tables.
using DateColumnTest = std::function<bool(const std::string&)>;

bool isDateExpression(const std::vector<Tok>& t, std::size_t from, std::size_t to, const DateColumnTest& column);

// How far token i opens (+1) or closes (-1) a nesting: parentheses, and CASE ... END.
int nesting(const std::vector<Tok>& t, std::size_t i) {
    if (isPunct(t, i, "(") || isWord(t, i, "CASE")) return 1;
    if (isPunct(t, i, ")") || isWord(t, i, "END")) return -1;
    return 0;
}

// Whether every result that is not a NULL literal is a date, and there is one: the branches of a CASE or a
// DECODE have one type, which is a date if they are.
bool allDates(const std::vector<Tok>& t, const std::vector<std::pair<std::size_t, std::size_t>>& results,
              const DateColumnTest& column) {
    bool any = false;
    for (auto [from, to] : results) {
        std::size_t s = solid(t, from);
        if (s < to && solidBefore(t, to) == s && isWord(t, s, "NULL")) continue;
        if (!isDateExpression(t, from, to, column)) return false;
        any = true;
    }
    return any;
}

// The results of CASE ... END (the CASE at s, its END at e): what follows each THEN and the ELSE.
std::vector<std::pair<std::size_t, std::size_t>> caseResults(const std::vector<Tok>& t, std::size_t s,
                                                             std::size_t e) {
    std::vector<std::pair<std::size_t, std::size_t>> results;
    int depth = 0;
    std::size_t start = t.size();
    for (std::size_t i = s + 1; i < e; ++i) {
        depth += nesting(t, i);
        if (depth != 0) continue;
        bool branch = isWord(t, i, "WHEN") || isWord(t, i, "ELSE");
        if (branch && start != t.size()) results.emplace_back(start, i), start = t.size();
        if (isWord(t, i, "THEN") || isWord(t, i, "ELSE")) start = i + 1;
    }
    if (start != t.size()) results.emplace_back(start, e);
    return results;
}

// One operand of an addition or subtraction: SYSDATE, a call of a function whose result is a date (MAX or MIN
// of a date among them), a CASE whose results are dates, a date in parentheses, or a column declared DATE.
bool isDateTerm(const std::vector<Tok>& t, std::size_t from, std::size_t to, const DateColumnTest& column) {
    std::size_t s = solid(t, from), e = solidBefore(t, to);
    if (s >= to || e == t.size() || e < s) return false;
    if (isPunct(t, s, "(")) return closingParen(t, s, to) == e && isDateExpression(t, s + 1, e, column);
    if (isWord(t, s, "CASE")) {
        int depth = 0;
        std::size_t end = s;
        for (; end <= e; ++end)
            if ((depth += nesting(t, end)) == 0) break;
        return end == e && allDates(t, caseResults(t, s, e), column);
    }
    if (t[s].kind != Tok::word && t[s].kind != Tok::quoted) return false;
    std::size_t open = solid(t, s + 1);
    if (t[s].kind == Tok::word && isPunct(t, open, "(")) {
        if (closingParen(t, open, to) != e) return false;
        auto args = callArguments(t, open, e);
        std::string name = upper(t[s].text);
        if (name == "TO_DATE" || name == "ADD_MONTHS" || name == "LAST_DAY") return true;
        if (name == "TRUNC")  // TRUNC(date[, mask]) is a date; TRUNC(number[, digits]) a number
            return (args.size() == 2 && t[solid(t, args[1].first)].kind == Tok::string) ||
                   (args.size() == 1 && isDateExpression(t, args[0].first, args[0].second, column));
        if (name == "NVL" || name == "COALESCE" || name == "GREATEST" || name == "LEAST")
            return !args.empty() && isDateExpression(t, args[0].first, args[0].second, column);
        if (name == "MAX" || name == "MIN") {  // MAX(DISTINCT d) is d's type too
            if (args.size() != 1) return false;
            std::size_t a = solid(t, args[0].first);
            if (isWord(t, a, "DISTINCT") || isWord(t, a, "ALL")) a = a + 1;
            return isDateExpression(t, a, args[0].second, column);
        }
        if (name == "NVL2") return args.size() == 3 && allDates(t, {args[1], args[2]}, column);
        if (name == "DECODE" && args.size() >= 3) {  // DECODE(x, search, result, ..., default)
            std::vector<std::pair<std::size_t, std::size_t>> results;
            for (std::size_t r = 2; r < args.size(); r += 2) results.push_back(args[r]);
            if (args.size() % 2 == 0) results.push_back(args.back());
            return allDates(t, results, column);
        }
        return false;
    }
    if (s == e && isWord(t, s, "SYSDATE")) return true;
    if (!isColumnReference(t, s, e)) return false;
    std::string ref;
    for (std::size_t i = s; i <= e; ++i) ref += t[i].text;
    return column(ref);
}

// Whether an expression's value is a date: a date term, a date plus or minus a number, a number plus a date.
// A date minus a date is a number of days.
bool isDateExpression(const std::vector<Tok>& t, std::size_t from, std::size_t to, const DateColumnTest& column) {
    bool date = false, firstTerm = true;
    char op = 0;
    std::size_t i = solid(t, from);
    while (i < to) {
        int depth = 0;
        std::size_t j = i, last = t.size();
        for (; j < to; ++j) {
            if (t[j].kind == Tok::space) continue;
            depth += nesting(t, j);
            if (depth == 0 && (isPunct(t, j, "+") || isPunct(t, j, "-")) && last != t.size() &&
                endsOperand(t[last]))
                break;
            last = j;
        }
        bool termDate = isDateTerm(t, i, j, column);
        if (firstTerm) date = termDate;
        else if (op == '+') date = date != termDate;  // date + number, number + date
        else date = date && !termDate;                // date - number; date - date is days
        if (j >= to) break;
        op = t[j].text[0];
        firstTerm = false;
        i = solid(t, j + 1);
        if (i >= to) return false;
    }
    return date;
}

// TRUNC of a date without a format truncates it to its day (TRUNC of a number drops its fraction). The engine
// sees a number either way, and a date's day number starts at noon, so the rewrite gives such a call the
// format 'DD': the indexes of the ")" before which it goes, in order.
std::vector<std::size_t> dateTruncations(const std::vector<Tok>& t, const DateColumnTest& column) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!isWord(t, i, "TRUNC")) continue;
        std::size_t open = solid(t, i + 1);
        if (!isPunct(t, open, "(")) continue;
        std::size_t close = closingParen(t, open, t.size());
        if (close == t.size()) continue;
        auto args = callArguments(t, open, close);
        if (args.size() == 1 && isDateExpression(t, args[0].first, args[0].second, column)) at.push_back(close);
    }
    std::sort(at.begin(), at.end());
    return at;
}

// Oracle sorts nulls as the largest values: last in an ascending ORDER BY, first in a descending one. The engine
// sorts them as the smallest, so every ORDER BY item without a NULLS clause of its own gets Oracle's, in every
// ORDER BY of the statement (subqueries, compound selects, OVER (...) windows). The clause goes after the whole
// item (expression, COLLATE, ASC or DESC), where the engine takes it too. Returns the indexes of the tokens
// before which a clause goes (t.size(): at the end), in order, each with its clause.
std::vector<std::pair<std::size_t, const char*>> nullOrderings(const std::vector<Tok>& t) {
    // Words that end an ORDER BY at its own level: a row limit, row locks, a window's frame.
    static constexpr const char* kEnds[] = {"LIMIT", "OFFSET", "FETCH", "FOR", "ROWS", "RANGE", "GROUPS"};
    std::vector<std::pair<std::size_t, const char*>> at;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!isWord(t, i, "ORDER")) continue;
        std::size_t by = solid(t, i + 1);
        if (!isWord(t, by, "BY")) continue;
        std::size_t start = solid(t, by + 1), last = t.size();  // the item's first and last solid tokens
        bool explicitNulls = false, descending = false;
        int depth = 0;
        for (std::size_t k = start;; ++k) {
            bool end = k >= t.size() || (depth == 0 && (isPunct(t, k, ",") || isPunct(t, k, ")") ||
                                                        isPunct(t, k, ";")));
            // Only after a whole operand: "t.range", "a + rows" and a CASE's branches name columns.
            if (!end && depth == 0 && last != t.size() && endsOperand(t[last]) && t[k].kind == Tok::word)
                for (const char* w : kEnds) end = end || ieq(t[k].text, w);
            if (end) {
                if (last != t.size() && !explicitNulls)
                    at.emplace_back(last + 1, descending ? " NULLS FIRST" : " NULLS LAST");
                if (!isPunct(t, k, ",")) break;
                start = solid(t, k + 1), last = t.size(), explicitNulls = descending = false;
                continue;
            }
            if (t[k].kind == Tok::space) continue;
            if (isPunct(t, k, "(") || isWord(t, k, "CASE")) ++depth;
            else if (isPunct(t, k, ")") || isWord(t, k, "END")) --depth;
            else if (depth == 0 && isWord(t, k, "NULLS")) explicitNulls = true;
            else if (depth == 0 && (isWord(t, k, "ASC") || isWord(t, k, "DESC"))) descending = isWord(t, k, "DESC");
            last = k;
        }
    }
    std::sort(at.begin(), at.end());
    return at;
}

// A select-list item whose value is a date but which the engine would describe without a type.
struct DateItem {
    std::size_t from, to;  // the expression's tokens
    bool aliased;          // the item names its column itself
    bool aggregate;        // it holds an aggregate, which must stay the outer query's: see the rewrite
    std::string heading;   // the column's name otherwise: the expression as the server shows it
    bool window = false;   // a window function's date (LAG(d) OVER (...)): described through the whole query
    std::size_t index = 0; // the item's place in the select list, from 0
};

// Whether tokens s to e (exclusive) are a window function whose value is its first argument's, over a date:
// LAG, LEAD, FIRST_VALUE, LAST_VALUE, NTH_VALUE, MAX or MIN (...) OVER (...).
bool isWindowDate(const std::vector<Tok>& t, std::size_t s, std::size_t e, const DateColumnTest& column) {
    static constexpr const char* kKeepType[] = {"LAG", "LEAD", "FIRST_VALUE", "LAST_VALUE", "NTH_VALUE", "MAX", "MIN"};
    if (s >= e || t[s].kind != Tok::word) return false;
    bool keeps = false;
    for (const char* f : kKeepType) keeps = keeps || ieq(t[s].text, f);
    std::size_t open = solid(t, s + 1);
    if (!keeps || !isPunct(t, open, "(")) return false;
    std::size_t close = closingParen(t, open, e);
    if (close >= e) return false;
    auto args = callArguments(t, open, close);
    std::size_t over = solid(t, close + 1), last = solidBefore(t, e);
    if (args.empty() || !isWord(t, over, "OVER") || last == t.size()) return false;
    std::size_t window = solid(t, over + 1);
    bool shaped = isPunct(t, window, "(") ? closingParen(t, window, e) == last : window == last;
    return shaped && isDateExpression(t, args[0].first, args[0].second, column);
}

// The items of a SELECT's own select list (not of its subqueries) that compute a date. A lone column keeps its
// declared type without help. Window functions over dates are marked: a subquery of their own would compute the
// window over its one row. `itemCount` receives the number of items, `stars` the place and text of each "*" or
// "t.*" among them.
std::vector<DateItem> dateItems(const std::vector<Tok>& t, std::size_t first, const DateColumnTest& column,
                                std::size_t* itemCount = nullptr,
                                std::vector<std::pair<std::size_t, std::string>>* stars = nullptr) {
    std::vector<DateItem> items;
    if (!isWord(t, first, "SELECT")) return items;
    std::size_t i = solid(t, first + 1);
    if (isWord(t, i, "DISTINCT") || isWord(t, i, "UNIQUE") || isWord(t, i, "ALL")) i = solid(t, i + 1);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    int depth = 0;
    std::size_t start = i;
    for (; i < t.size(); ++i) {
        if (isPunct(t, i, "(")) ++depth;
        else if (isPunct(t, i, ")")) --depth;
        else if (depth == 0 && (isPunct(t, i, ",") || isWord(t, i, "FROM"))) {
            ranges.emplace_back(start, i);
            if (isWord(t, i, "FROM")) break;
            start = i + 1;
        }
    }
    if (i == t.size()) ranges.emplace_back(start, t.size());
    static constexpr const char* kAggregates[] = {"MAX", "MIN", "SUM", "AVG", "COUNT", "GROUP_CONCAT", "TOTAL",
                                                  "STDDEV", "VARIANCE"};
    if (itemCount) *itemCount = ranges.size();
    std::size_t index = 0;
    for (auto [from, to] : ranges) {
        std::size_t s = solid(t, from), e = solidBefore(t, to);
        ++index;
        if (s >= to || e == t.size() || e < s) continue;
        if (stars && isPunct(t, e, "*")) {
            std::string text;
            for (std::size_t k = s; k <= e; ++k) text += t[k].text;
            stars->emplace_back(index - 1, text);
        }
        bool window = false, aggregate = false;
        std::size_t as = t.size();
        int d = 0;
        for (std::size_t k = s; k <= e; ++k) {
            if (isPunct(t, k, "(")) ++d;
            else if (isPunct(t, k, ")")) --d;
            else if (d == 0 && isWord(t, k, "AS")) as = k;
            window = window || isWord(t, k, "OVER");
            for (const char* a : kAggregates)
                aggregate = aggregate || (isWord(t, k, a) && isPunct(t, solid(t, k + 1), "("));
        }
        std::size_t exprEnd = e + 1;
        bool aliased = false;
        if (as != t.size()) {
            exprEnd = as, aliased = true;
        } else if ((t[e].kind == Tok::word || t[e].kind == Tok::quoted) && !isWord(t, e, "END")) {
            std::size_t before = solidBefore(t, e);
            if (before != t.size() && before >= s && t[e - 1].kind == Tok::space && endsOperand(t[before]))
                exprEnd = before + 1, aliased = true;  // "expr alias"
        }
        if (exprEnd <= s || isColumnReference(t, s, solidBefore(t, exprEnd))) continue;  // keeps its declared type
        if (window ? !isWindowDate(t, s, exprEnd, column) : !isDateExpression(t, s, exprEnd, column)) continue;
        std::string heading;
        for (std::size_t k = s; k < exprEnd; ++k)
            if (t[k].kind != Tok::space) heading += t[k].kind == Tok::word ? upper(t[k].text) : t[k].text;
        items.push_back({s, solidBefore(t, exprEnd) + 1, aliased, aggregate, heading, window, index - 1});
    }
    return items;
}

// ---------------------------------------------------------------------------------------------- hierarchical queries

// A hierarchical query, SELECT ... FROM table [alias] [WHERE c] [START WITH s] CONNECT BY r [GROUP BY ...]
// [HAVING ...] [ORDER BY ...], is written as a recursive WITH query over the row ids of the hierarchy, which the
// query then joins back to its table:
//
//   WITH RECURSIVE zv_connect(zv_rowid, zv_level, zv_path) AS (
//     SELECT a.rowid, 1, zv_connect_step('', a.rowid) FROM table a WHERE s
//     UNION ALL
//     SELECT a.rowid, zv_connect.zv_level + 1, zv_connect_step(zv_connect.zv_path, a.rowid)
//     FROM zv_connect JOIN table zv_prior ON zv_prior.rowid = zv_connect.zv_rowid JOIN table a ON (r))
//   SELECT ... FROM table a JOIN zv_connect ON a.rowid = zv_connect.zv_rowid WHERE c ... ORDER BY zv_connect.zv_path
//
// In r, PRIOR column is the parent row's (zv_prior.column) and a bare column the child's (a.column); LEVEL is the
// level of the row it names (1 for a root). The path holds the row ids from the root down, so ordering by it gives
// Oracle's order (each row before its children; siblings in the order of their row ids), and a row met again on
// its own path is ORA-01436. WHERE filters the rows of the hierarchy after it is built, as Oracle's does. The text
// written is Oracle's SQL again: the rest of the rewrite reads it as any other statement. Oracle's own limits
// hold: one table (ORA-01437 for a join), no subquery in CONNECT BY (ORA-01473); PRIOR only in CONNECT BY.
namespace connect_by {

// The clauses of a query at its own level (not inside parentheses), by the token that starts each.
struct Clauses {
    std::size_t from = 0, where = 0, start = 0, connect = 0, group = 0, having = 0, order = 0, end = 0;
};

// Words that are no column of the statement's table where they stand bare in a condition.
bool reserved(const Tok& k) {
    static constexpr const char* kWords[] = {"AND",  "OR",   "NOT",    "NULL", "IS",   "IN",     "LIKE",  "BETWEEN",
                                             "CASE", "WHEN", "THEN",   "ELSE", "END",  "ESCAPE", "USER",  "SYSDATE",
                                             "ROWNUM", "ANY", "ALL",   "SOME", "EXISTS", "DISTINCT", "ASC", "DESC",
                                             "NULLS", "FIRST", "LAST", "COLLATE"};
    if (k.kind != Tok::word) return false;
    for (const char* w : kWords)
        if (ieq(k.text, w)) return true;
    return false;
}

std::size_t clauseEnd(const Clauses& c, std::size_t at) {
    std::size_t end = c.end;
    for (std::size_t p : {c.from, c.where, c.start, c.connect, c.group, c.having, c.order})
        if (p > at && p < end) end = p;
    return end;
}

std::string verbatim(const std::vector<Tok>& t, std::size_t b, std::size_t e) {
    std::string out;
    for (std::size_t i = b; i < e && i < t.size(); ++i) out += t[i].text;
    return out;
}

// Whether the token at i stands for a name of its own: not after a ".", not before "(" or ".".
bool bareName(const std::vector<Tok>& t, std::size_t i) {
    if (i >= t.size() || (t[i].kind != Tok::word && t[i].kind != Tok::quoted)) return false;
    std::size_t before = solidBefore(t, i), after = solid(t, i + 1);
    return !isPunct(t, before, ".") && !isPunct(t, after, "(") && !isPunct(t, after, ".");
}

enum class Part { select, start, connect, rest };

// The tokens [b, e) of one part of the query as the recursive form needs them. Returns an Oracle error number, 0
// when the part is fine.
int writePart(const std::vector<Tok>& t, std::size_t b, std::size_t e, Part part, const std::string& alias,
              std::string& out) {
    for (std::size_t i = b; i < e; ++i) {
        const Tok& k = t[i];
        if (isWord(t, i, "SELECT") && part == Part::connect) return 1473;
        if (isWord(t, i, "PRIOR")) {
            if (part != Part::connect) return 900;
            // PRIOR [qualifier.]column: the parent row's column.
            std::size_t c = solid(t, i + 1);
            if (c >= e || (t[c].kind != Tok::word && t[c].kind != Tok::quoted)) return 900;
            if (isPunct(t, solid(t, c + 1), ".")) c = solid(t, solid(t, c + 1) + 1);
            if (c >= e || (t[c].kind != Tok::word && t[c].kind != Tok::quoted) || isPunct(t, solid(t, c + 1), "("))
                return 900;
            out += "zv_prior." + t[c].text;
            i = c;
            continue;
        }
        if (isWord(t, i, "LEVEL") && bareName(t, i)) {
            out += part == Part::start     ? "1"
                   : part == Part::connect ? "(zv_connect.zv_level + 1)"
                                           : "zv_connect.zv_level";
            continue;
        }
        // A bare column of the condition that joins a row to its parent is the child row's: both are the table's.
        if (part == Part::connect && bareName(t, i) && !reserved(k)) {
            out += alias + "." + k.text;
            continue;
        }
        out += k.text;
    }
    return 0;
}

// The select list [b, e) with LEVEL as the row's level (headed LEVEL when it is an item of its own) and a bare "*"
// as the table's columns.
int writeSelectList(const std::vector<Tok>& t, std::size_t b, std::size_t e, const std::string& alias,
                    std::string& out) {
    std::size_t item = solid(t, b);
    int depth = 0;
    for (std::size_t i = b; i <= e; ++i) {
        if (i < e && isPunct(t, i, "(")) ++depth;
        if (i < e && isPunct(t, i, ")")) --depth;
        if (i < e && !(depth == 0 && isPunct(t, i, ","))) continue;
        std::size_t last = solidBefore(t, i);
        if (item == last && isPunct(t, item, "*")) {
            out += alias + ".*";
        } else if (item == last && isWord(t, item, "LEVEL")) {
            out += "zv_connect.zv_level AS \"LEVEL\"";
        } else if (int code = writePart(t, item, last + 1, Part::select, alias, out)) {
            return code;
        }
        if (i < e) out += ", ";
        item = solid(t, i + 1);
    }
    return 0;
}

}  // namespace connect_by

// The statement from first as a recursive WITH query when it is a hierarchical query (see connect_by above):
// true with out set; true with out empty for any other statement; false with err for a hierarchical query the
// server does not take.
bool hierarchicalQuery(const std::vector<Tok>& t, std::size_t first, std::string& out, ServerError& err) {
    using namespace connect_by;
    out.clear();
    if (!isWord(t, first, "SELECT")) return true;
    Clauses c;
    c.end = t.size();
    int depth = 0;
    for (std::size_t i = first; i < t.size(); ++i) {
        if (isPunct(t, i, "(")) ++depth;
        if (isPunct(t, i, ")")) --depth;
        if (depth != 0 || t[i].kind != Tok::word) continue;
        std::size_t next = solid(t, i + 1);
        if (isWord(t, i, "FROM") && !c.from) c.from = i;
        else if (isWord(t, i, "WHERE") && !c.where) c.where = i;
        else if (isWord(t, i, "START") && isWord(t, next, "WITH")) c.start = i;
        else if (isWord(t, i, "CONNECT") && isWord(t, next, "BY")) c.connect = i;
        else if (isWord(t, i, "GROUP") && isWord(t, next, "BY")) c.group = i;
        else if (isWord(t, i, "HAVING")) c.having = i;
        else if (isWord(t, i, "ORDER") && (isWord(t, next, "BY") || isWord(t, next, "SIBLINGS"))) c.order = i;
        else if (isWord(t, i, "UNION") || isWord(t, i, "INTERSECT") || isWord(t, i, "MINUS") ||
                 isWord(t, i, "EXCEPT") || (isWord(t, i, "FOR") && isWord(t, next, "UPDATE")))
            c.end = std::min(c.end, i);
    }
    if (!c.connect) return true;
    auto refuse = [&](int code) {
        err = {code, errorText(code)};
        return false;
    };
    // A set operator beside a hierarchical query is refused; a ";" at the end is no part of it.
    if (c.end < t.size()) return refuse(900);
    if (std::size_t last = solidBefore(t, t.size()); isPunct(t, last, ";")) c.end = last;
    if (!c.from || c.from > c.connect) return refuse(900);
    if (c.order && isWord(t, solid(t, c.order + 1), "SIBLINGS")) return refuse(900);
    // FROM [owner.]table [alias]: one table.
    std::size_t k = solid(t, c.from + 1), fromEnd = clauseEnd(c, c.from);
    std::vector<std::size_t> nameTokens;
    while (k < fromEnd && (t[k].kind == Tok::word || t[k].kind == Tok::quoted) && !reserved(t[k])) {
        nameTokens.push_back(k);
        k = solid(t, k + 1);
        if (!isPunct(t, k, ".")) break;
        k = solid(t, k + 1);
    }
    if (nameTokens.empty() || nameTokens.size() > 2) return refuse(isPunct(t, k, "(") ? 900 : 1437);
    std::string table = verbatim(t, nameTokens.front(), nameTokens.back() + 1);
    std::string alias = t[nameTokens.back()].text;
    if (k < fromEnd && (t[k].kind == Tok::word || t[k].kind == Tok::quoted) && !isWord(t, k, "JOIN")) {
        alias = t[k].text;
        k = solid(t, k + 1);
    }
    if (k < fromEnd) return refuse(1437);  // a second table or a join

    std::string start, connect, rest;
    if (c.start) {
        start = " WHERE (";
        if (int code = writePart(t, solid(t, solid(t, c.start + 1) + 1), clauseEnd(c, c.start), Part::start, alias,
                                 start))
            return refuse(code);
        start += ")";
    }
    std::size_t connectFrom = solid(t, solid(t, c.connect + 1) + 1);
    if (connectFrom >= clauseEnd(c, c.connect)) return refuse(900);
    if (int code = writePart(t, connectFrom, clauseEnd(c, c.connect), Part::connect, alias, connect))
        return refuse(code);
    for (std::size_t p : {c.where, c.group, c.having, c.order}) {
        if (!p) continue;
        if (int code = writePart(t, p, clauseEnd(c, p), Part::rest, alias, rest)) return refuse(code);
    }
    std::string list = " ";
    if (int code = writeSelectList(t, solid(t, first + 1), c.from, alias, list)) return refuse(code);
    std::string source = table + " " + alias;
    out = "WITH RECURSIVE zv_connect(zv_rowid, zv_level, zv_path) AS (SELECT " + alias + ".rowid, 1, "
          "zv_connect_step('', " + alias + ".rowid) FROM " + source + start + " UNION ALL SELECT " + alias +
          ".rowid, zv_connect.zv_level + 1, zv_connect_step(zv_connect.zv_path, " + alias + ".rowid) FROM zv_connect "
          "JOIN " + table + " zv_prior ON zv_prior.rowid = zv_connect.zv_rowid JOIN " + source + " ON (" + connect +
          ")) SELECT" + list + " FROM " + source + " JOIN zv_connect ON " + alias + ".rowid = zv_connect.zv_rowid " +
          rest;
    if (!c.order) out += " ORDER BY zv_connect.zv_path";
    return true;
}

// ---------------------------------------------------------------------------------------------- the dialect

class OracleDialect final : public Dialect {
public:
    const char* name() const override { return "oracle"; }

    std::string banner(std::string_view configured) const override {
        if (!configured.empty()) return std::string(configured);
        return "Oracle8 Enterprise Edition Release 8.0.5.0.0 - Production\n"
               "PL/SQL Release 8.0.5.0.0 - Production";
    }

    bool install(Session& session, ServerError& err) const override {
        sqlite3* db = session.engine();
        static const int greatest = 1, least = -1;
        for (const FnRow& f : kFunctions)
            sqlite3_create_function_v2(db, f.name, f.args, SQLITE_UTF8 | (f.session ? 0 : SQLITE_DETERMINISTIC),
                                       f.session ? static_cast<void*>(&session) : nullptr, f.fn, nullptr, nullptr,
                                       nullptr);
        sqlite3_create_function_v2(db, "greatest", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   const_cast<int*>(&greatest), fnGreatest, nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(db, "least", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, const_cast<int*>(&least),
                                   fnGreatest, nullptr, nullptr, nullptr);
        if (sqlite3_create_module_v2(db, "zv_date", &kDateModule, nullptr, nullptr) != SQLITE_OK) {
            err = error(ErrorKind::engine, sqlite3_errmsg(db));
            return false;
        }
        const char* setup[] = {
            "PRAGMA case_sensitive_like=ON",
            "PRAGMA foreign_keys=ON",
            "CREATE TEMP TABLE dual(dummy VARCHAR2(1))",
            "INSERT INTO temp.dual VALUES('X')",
            // Stored procedures: the arguments and the body as written; a data folder made before procedures
            // existed gets the table at its first logon.
            ("CREATE TABLE IF NOT EXISTS zv_dict.procedures(owner TEXT, name TEXT, args TEXT NOT NULL,"
             " body TEXT NOT NULL, PRIMARY KEY(owner, name))"),  // one statement over two lines
            // Directory objects (files outside the data folder that BFILE values name) and who may read them.
            "CREATE TABLE IF NOT EXISTS zv_dict.directories(directory_name TEXT PRIMARY KEY, directory_path TEXT NOT NULL)",
            ("CREATE TABLE IF NOT EXISTS zv_dict.directory_grants(directory_name TEXT, grantee TEXT, grantor TEXT,"
             " PRIMARY KEY(directory_name, grantee))"),
            ("CREATE TRIGGER IF NOT EXISTS zv_dict.directory_dropped AFTER DELETE ON directories BEGIN"
             " DELETE FROM directory_grants WHERE directory_name = old.directory_name; END"),
        };
        for (const char* s : setup)
            if (!session.engineQuery(s, {}, nullptr, err)) return false;
        std::vector<std::pair<std::string, std::string>> owners{{session.user(), "main"}};
        for (const std::string& o : session.otherOwners()) owners.emplace_back(o, o);
        for (const char* prefix : {"all_", "dba_"}) {
            if (std::string_view(prefix) == "dba_" && !session.isDba()) continue;  // as a server: no access
            for (const ViewDef& v : kViews) {
                std::string sql = "CREATE TEMP VIEW " + std::string(prefix) + v.name + " AS " + viewSql(v, owners, prefix);
                if (!session.engineQuery(sql, {}, nullptr, err)) return false;
            }
        }
        if (session.isDba()) {
            // Roles: every DBA user holds the DBA role (with the right to grant it), which holds the ANY TABLE
            // system privileges and the EXP_FULL_DATABASE role. The server keeps no other roles or system
            // privileges.
            std::string roles;
            for (const std::string& u : session.server().dbaUsers())
                roles += "SELECT " + literal(u) + ", 'DBA', 'YES', 'YES' UNION ALL ";
            const std::string views[] = {
                "CREATE TEMP VIEW dba_role_privs(grantee, granted_role, admin_option, default_role) AS " + roles +
                    "SELECT 'DBA', 'EXP_FULL_DATABASE', 'NO', 'YES'",
                "CREATE TEMP VIEW dba_sys_privs(grantee, privilege, admin_option) AS "
                "SELECT 'DBA', 'SELECT ANY TABLE', 'YES' UNION ALL SELECT 'DBA', 'INSERT ANY TABLE', 'YES' UNION ALL "
                "SELECT 'DBA', 'UPDATE ANY TABLE', 'YES' UNION ALL SELECT 'DBA', 'DELETE ANY TABLE', 'YES'",
            };
            for (const std::string& v : views)
                if (!session.engineQuery(v, {}, nullptr, err)) return false;
        }
        // A session starts with nothing pending.
        return true;
    }

    bool rewrite(const Session& session, std::string_view sql, std::string& out, ServerError& err) const override {
        std::vector<Tok> t;
        if (!tokenize(sql, t)) {
            err = error(ErrorKind::unsupported, "quoted text not closed");
            err.code = 1756;
            err.text = "ORA-01756: quoted string not properly terminated";
            return false;
        }
        std::size_t first = solid(t, 0);
        if (first == t.size()) {
            err = error(ErrorKind::unsupported);
            return false;
        }
        // A hierarchical query is read on as the recursive query it is written as.
        std::string hierarchical;
        if (!hierarchicalQuery(t, first, hierarchical, err)) return false;
        if (!hierarchical.empty()) {
            t.clear();
            if (!tokenize(hierarchical, t)) {
                err = error(ErrorKind::unsupported);
                return false;
            }
            first = solid(t, 0);
        }
        // GRANT and REVOKE change the dictionary's privileges; the server checks who may.
        if (isWord(t, first, "GRANT") || isWord(t, first, "REVOKE")) {
            std::size_t on = solid(t, solid(t, first + 1) + 1);
            if (isWord(t, on, "ON") && isWord(t, solid(t, on + 1), "DIRECTORY"))
                return directoryGrant(session, t, first, out, err);
            return session.privilegeStatement(sql, out, err);
        }
        if (isWord(t, first, "CREATE")) {
            std::size_t k = solid(t, first + 1);
            if (isWord(t, k, "OR")) k = solid(t, solid(t, k + 1) + 1);
            if (isWord(t, k, "PROCEDURE") || isWord(t, k, "FUNCTION") || isWord(t, k, "PACKAGE"))
                return createRoutine(session, t, first, out, err);
        }
        if (isWord(t, first, "CREATE")) {
            std::size_t k = solid(t, first + 1);
            bool replace = isWord(t, k, "OR") && isWord(t, solid(t, k + 1), "REPLACE");
            if (replace) k = solid(t, solid(t, k + 1) + 1);
            bool isPublic = isWord(t, k, "PUBLIC");
            if (isPublic) k = solid(t, k + 1);
            if (isWord(t, k, "SYNONYM")) return createSynonym(session, t, solid(t, k + 1), replace, isPublic, out, err);
            if (isWord(t, k, "DIRECTORY") && !isPublic) return createDirectory(session, t, solid(t, k + 1), replace, out, err);
        }
        if (isWord(t, first, "BEGIN")) return callProcedure(session, t, first, out, err);
        if (isWord(t, first, "ALTER") && isWord(t, solid(t, first + 1), "TABLE")) {
            std::size_t k = solid(t, solid(t, first + 1) + 1);
            std::vector<std::string> name;
            if (dottedName(t, k, name) && isWord(t, k, "MODIFY"))
                return modifyColumns(session, t, std::move(name), solid(t, k + 1), out, err);
        }
        if (isWord(t, first, "COMMENT") && isWord(t, solid(t, first + 1), "ON"))
            return commentOn(session, t, solid(t, solid(t, first + 1) + 1), out, err);
        if (isWord(t, first, "DROP")) {
            std::size_t k = solid(t, first + 1);
            if (isWord(t, k, "PROCEDURE") || isWord(t, k, "FUNCTION") || isWord(t, k, "PACKAGE"))
                return dropRoutine(session, t, k, out, err);
            bool isPublic = isWord(t, k, "PUBLIC");
            if (isPublic) k = solid(t, k + 1);
            if (isWord(t, k, "SYNONYM")) return dropSynonym(session, t, solid(t, k + 1), isPublic, out, err);
            if (isWord(t, k, "DIRECTORY") && !isPublic) return dropDirectory(session, t, solid(t, k + 1), out, err);
        }
        for (const char* verb : kRefusedVerbs)
            if (isWord(t, first, verb)) {
                err = error(ErrorKind::unsupported);
                return false;
            }
        if (isWord(t, first, "SET") && isWord(t, solid(t, first + 1), "TRANSACTION")) {
            out.clear();  // isolation is the engine's own: accepted, nothing to run
            return true;
        }
        out.clear();
        bool ddl = isWord(t, first, "CREATE") || isWord(t, first, "ALTER");
        // ALTER TABLE t ADD (column type, ...): the engine adds one column, written without brackets, per
        // statement. Several columns become one ADD per column, separated by ";": the server runs them as one
        // statement, all or none.
        std::size_t addOpen = t.size(), addClose = t.size();
        std::vector<std::size_t> addCommas;  // the commas between the columns
        std::string addPrefix;               // "ALTER TABLE t ADD " as rewritten
        if (isWord(t, first, "ALTER") && isWord(t, solid(t, first + 1), "TABLE")) {
            std::size_t k = solid(t, first + 1);
            while (k < t.size() && !isWord(t, k, "ADD")) k = solid(t, k + 1);
            std::size_t open = solid(t, k + 1);
            if (k < t.size() && isPunct(t, open, "(")) {
                std::size_t close = closingParen(t, open, t.size());
                std::size_t after = solid(t, close + 1);
                if (isPunct(t, after, ";")) after = solid(t, after + 1);
                std::vector<std::pair<std::size_t, std::size_t>> columns;
                if (close < t.size()) columns = callArguments(t, open, close);
                if (!columns.empty() && after >= t.size()) {
                    addOpen = open, addClose = close;
                    for (std::size_t c = 0; c + 1 < columns.size(); ++c) addCommas.push_back(columns[c].second);
                }
            }
        }
        // Dates among the select list and TRUNC arguments (none while a column's type is being probed).
        auto column = [&](const std::string& c) { return isDateColumn(session, t, c); };
        std::size_t itemCount = 0;
        std::vector<std::pair<std::size_t, std::string>> stars;
        std::vector<DateItem> dates =
            probing_ ? std::vector<DateItem>() : dateItems(t, first, column, &itemCount, &stars);
        // Dates of window functions: the whole query is read through a named subquery (see describeWindowDates);
        // the other dates are wrapped in place.
        std::vector<std::pair<std::size_t, std::string>> dateColumns;  // place, heading ("" when aliased)
        bool windows = std::any_of(dates.begin(), dates.end(), [](const DateItem& d) { return d.window; });
        // A "*" stands for as many columns as the engine gives it over the statement's FROM clause: the items
        // after it are that many places further on.
        std::vector<std::size_t> starWidths;
        for (const auto& star : stars) {
            if (!windows) break;
            std::size_t width = 0;
            probeColumns(session, t, star.second, [&](sqlite3_stmt* st) { width = sqlite3_column_count(st); });
            if (width == 0) break;
            starWidths.push_back(width);
        }
        if (starWidths.size() == stars.size()) {
            auto place = [&](std::size_t index) {
                std::size_t p = index;
                for (std::size_t k = 0; k < stars.size() && stars[k].first < index; ++k) p += starWidths[k] - 1;
                return p;
            };
            for (const DateItem& d : dates)
                if (windows) dateColumns.emplace_back(place(d.index), d.aliased || !d.window ? "" : d.heading);
            itemCount = place(itemCount);
        }
        dates.erase(std::remove_if(dates.begin(), dates.end(), [](const DateItem& d) { return d.window; }), dates.end());
        std::vector<std::size_t> truncToDay = probing_ ? std::vector<std::size_t>() : dateTruncations(t, column);
        std::vector<std::pair<std::size_t, const char*>> nulls = nullOrderings(t);
        std::size_t nextNulls = 0;
        auto placeNulls = [&](std::size_t i) {
            for (; nextNulls < nulls.size() && nulls[nextNulls].first <= i; ++nextNulls) out += nulls[nextNulls].second;
        };
        std::size_t nextDate = 0;
        const DateItem* openDate = nullptr;
        auto closeDate = [&] {
            out += openDate->aggregate ? ")))" : "))";
            if (!openDate->aliased) out += " AS " + quotedName(openDate->heading);
            openDate = nullptr;
        };
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (i == addOpen) {
                addPrefix = out;
                if (!addPrefix.empty() && addPrefix.back() != ' ') addPrefix += ' ';
                continue;
            }
            if (i == addClose) continue;
            if (std::binary_search(addCommas.begin(), addCommas.end(), i)) {
                while (!out.empty() && out.back() == ' ') out.pop_back();
                out += "; " + addPrefix;
                continue;
            }
            if (openDate && i >= openDate->to) closeDate();
            if (nextDate < dates.size() && i == dates[nextDate].from) {
                // An aggregate cannot be a table function's argument, but within a scalar subquery of its own
                // whose arguments name only the outer query's columns it is the outer query's aggregate, computed
                // per group as written.
                openDate = &dates[nextDate++];
                out += openDate->aggregate ? "(SELECT value FROM zv_date((SELECT " : "(SELECT value FROM zv_date(";
            }
            if (std::binary_search(truncToDay.begin(), truncToDay.end(), i)) out += ", 'DD'";
            placeNulls(i);
            const Tok& k = t[i];
            std::size_t nx = solid(t, i + 1);
            bool afterDot = false;
            for (std::size_t p = i; p > 0;) {
                --p;
                if (t[p].kind == Tok::space) continue;
                afterDot = t[p].kind == Tok::punct && t[p].text == ".";
                break;
            }
            if (k.kind == Tok::word && !afterDot && isPunct(t, nx, ".")) {
                // Owner qualifiers: SYS (the dictionary, served as temporary views), the session's own owner
                // (its "main" schema); the side tables are the server's own.
                if (ieq(k.text, "SYS")) {
                    i = solid(t, nx + 1) - 1;
                    continue;
                }
                if (ieq(k.text, session.user())) {
                    out += "main";
                    continue;
                }
                if (ieq(k.text, "ZV_DICT") || ieq(k.text, "TEMP")) {
                    err = {942, errorText(942)};
                    return false;
                }
            }
            if (k.kind == Tok::punct && k.text == "@") {
                std::size_t link = solid(t, i + 1);
                if (link >= t.size() || t[link].kind != Tok::word || !loopbackLink(session, t[link].text)) {
                    err = {2019, errorText(2019)};
                    return false;
                }
                i = link;
                continue;
            }
            if (k.kind == Tok::word && !afterDot && !isPunct(t, nx, "(") && !isPunct(t, nx, ".")) {
                if (ieq(k.text, "USER")) {
                    out += "user()";
                    continue;
                }
                if (ieq(k.text, "SYSDATE")) {
                    out += "sysdate()";
                    continue;
                }
                if (ieq(k.text, "MINUS")) {
                    out += "EXCEPT";
                    continue;
                }
                if (ieq(k.text, "FOR") && isWord(t, nx, "UPDATE")) break;  // row locks: the engine locks files
            }
            if (k.kind == Tok::punct && k.text == "^=") {
                out += "<>";
                continue;
            }
            // N'...': a national character literal is text like any other (the server keeps all text alike)
            if (k.kind == Tok::word && (k.text == "N" || k.text == "n") && i + 1 < t.size() &&
                t[i + 1].kind == Tok::string)
                continue;
            if (ddl && k.kind == Tok::word && !afterDot && ieq(k.text, "LONG") && !isWord(t, nx, "RAW")) {
                // A LONG column holds text: the engine's numeric affinity of the bare word would turn a value of
                // digits into a number.
                out += "LONG VARCHAR";
                continue;
            }
            if (k.kind == Tok::space && (out.empty() || out.back() == ' ')) continue;
            out += k.text;
        }
        if (openDate) closeDate();
        placeNulls(t.size());
        while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
        if (!dateColumns.empty()) describeWindowDates(session, itemCount, dateColumns, out);
        return true;
    }

    ServerError mapEngineError(int code, std::string_view message) const override {
        std::string m(message);
        if (m.rfind("ORA-", 0) == 0) return {std::atoi(m.c_str() + 4), m};
        int primary = code & 0xFF;
        auto has = [&](const char* s) { return m.find(s) != std::string::npos; };
        int ora = 600;
        std::string detail;
        if ((code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) &&
            (has(": procedures.") || has(": synonyms.")))
            ora = 955;
        else if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) ora = 1;
        else if (code == SQLITE_CONSTRAINT_NOTNULL) ora = 1400, detail = m.substr(std::min(m.size(), m.find(": ") + 2));
        else if (code == SQLITE_CONSTRAINT_FOREIGNKEY) ora = 2291;
        else if (code == SQLITE_CONSTRAINT_CHECK) ora = 2290;
        else if (primary == SQLITE_INTERRUPT) ora = 1013;
        else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) ora = 54;
        else if (has("no such table") || has("no such view")) ora = 942;
        else if (has("no such column") || has("no such function")) ora = 904;
        else if (has("already exists")) ora = 955;
        else if (has("values were supplied")) ora = has("has more") || m.find(" values for ") != std::string::npos ? 913 : 947;
        else if (has("syntax error") || has("incomplete input") || has("unrecognized token")) ora = 900;
        else if (has("datatype mismatch")) ora = 932;
        else detail = m;
        if (ora == 947) {
            // "table T has 3 columns but 2 values were supplied": more values than columns is ORA-00913.
            int cols = 0, vals = 0;
            auto at = m.find(" has ");
            if (at != std::string::npos && std::sscanf(m.c_str() + at, " has %d columns but %d values", &cols, &vals) == 2)
                ora = vals > cols ? 913 : 947;
        }
        return {ora, errorText(ora, detail)};
    }

    ServerError error(ErrorKind kind, std::string_view detail = {}) const override {
        int code = 600;
        switch (kind) {
        case ErrorKind::logonDenied: code = 1017; break;
        case ErrorKind::unknownService: code = 12154; break;
        case ErrorKind::noData: code = 1403; break;
        case ErrorKind::notLoggedOn: code = 1012; break;
        case ErrorKind::cancelled: code = 1013; break;
        case ErrorKind::badName: code = 911; break;
        case ErrorKind::unsupported: code = 900; break;
        case ErrorKind::noPrivilege: code = 1031; break;
        case ErrorKind::engine: code = 600; break;
        }
        return {code, errorText(code, code == 600 ? detail : std::string_view())};
    }

    ServerError injected(int code) const override { return {code, errorText(code)}; }

private:
    // Whether a column of the statement's tables is declared DATE: the engine describes "SELECT column FROM"
    // the statement's own FROM clause (compiled, not run). A statement that does not compile says no.
    bool isDateColumn(const Session& session, const std::vector<Tok>& t, const std::string& column) const {
        bool date = false;
        probeColumns(session, t, column, [&](sqlite3_stmt* st) {
            const char* declared = sqlite3_column_decltype(st, 0);
            date = declared && describeType(declared).code == 12;
        });
        return date;
    }

    // Compiles (does not run) "SELECT items" over the statement's own FROM clause and hands the engine's statement
    // to `look`; nothing when there is no FROM clause or the probe does not compile.
    void probeColumns(const Session& session, const std::vector<Tok>& t, const std::string& items,
                      const std::function<void(sqlite3_stmt*)>& look) const {
        std::size_t from = 0;
        int depth = 0;
        for (; from < t.size(); ++from) {
            if (isPunct(t, from, "(")) ++depth;
            else if (isPunct(t, from, ")")) --depth;
            else if (depth == 0 && isWord(t, from, "FROM")) break;
        }
        if (from == t.size()) return;
        // ORDER BY may name the select list's aliases, which the probe does not have; it adds no columns.
        std::string probe = "SELECT " + items + " ";
        for (std::size_t i = from; i < t.size(); ++i) {
            if (isPunct(t, i, "(")) ++depth;
            else if (isPunct(t, i, ")")) --depth;
            else if (depth == 0 && isWord(t, i, "ORDER") && isWord(t, solid(t, i + 1), "BY")) break;
            probe += t[i].text;
        }
        std::string engineSql;
        ServerError e;
        probing_ = true;
        bool rewritten = rewrite(session, probe, engineSql, e);
        probing_ = false;
        if (!rewritten) return;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(session.engine(), engineSql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && stmt)
            look(stmt);
        sqlite3_finalize(stmt);
    }

    // A window function is computed over the rows of the query it stands in, so its date cannot be read through a
    // one-row subquery of its own. The whole query becomes a named subquery whose columns are numbered, and the
    // outer query reads each column under the name the engine gives it (an unaliased window date under its
    // heading), a date through zv_date. Left as it is when the engine cannot compile it here or gives another
    // number of columns.
    static void describeWindowDates(const Session& session, std::size_t itemCount,
                                    const std::vector<std::pair<std::size_t, std::string>>& dateColumns,
                                    std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        std::vector<std::string> names;
        if (sqlite3_prepare_v2(session.engine(), sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) ==
                SQLITE_OK &&
            stmt && static_cast<std::size_t>(sqlite3_column_count(stmt)) == itemCount)
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const char* n = sqlite3_column_name(stmt, c);
                names.push_back(n ? n : "");
            }
        sqlite3_finalize(stmt);
        if (names.empty()) return;
        std::string list, select;
        for (std::size_t c = 0; c < names.size(); ++c) {
            std::string col = "zv_c" + std::to_string(c + 1);
            list += (c ? ", " : "") + col;
            auto date = std::find_if(dateColumns.begin(), dateColumns.end(), [&](const auto& d) { return d.first == c; });
            bool isDate = date != dateColumns.end();
            select += std::string(c ? ", " : "") +
                      (isDate ? "(SELECT value FROM zv_date(zv_w." + col + "))" : "zv_w." + col) + " AS " +
                      quotedName(isDate && !date->second.empty() ? date->second : names[c]);
        }
        sql = "WITH zv_w(" + list + ") AS (" + sql + ") SELECT " + select + " FROM zv_w";
    }

    // Set on this thread while a column's type is probed: the probe's own rewrite looks at no types.
    static thread_local bool probing_;

    static std::string quotedName(const std::string& name) {
        std::string q = "\"";
        for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    }

    static std::string joinTokens(const std::vector<Tok>& t, std::size_t from, std::size_t to) {
        std::string s;
        for (std::size_t i = from; i < to; ++i) {
            if (t[i].kind == Tok::space && (s.empty() || s.back() == ' ')) continue;
            s += t[i].text;
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

    // A stored routine as the dictionary keeps it: arguments as ArgumentItem texts (a function's result
    // first, as an item without a name), the body as written. A package's declaration part is kept under the
    // package's name with the arguments "#PACKAGE"; the routines of its body under "PACKAGE.ROUTINE".
    struct Routine {
        std::string name, args, body;
    };

    // PROCEDURE name [(p [IN|OUT|IN OUT] type, ...)] AS|IS BEGIN body END [name];
    // FUNCTION name [(...)] RETURN type AS|IS BEGIN body END [name];
    // from `k` (the PROCEDURE or FUNCTION word) on. `inPackage`: the routine ends at the END that closes its
    // BEGIN, and `next` is where the text goes on; otherwise the body ends at the last END of the text.
    static bool parseRoutine(const std::vector<Tok>& t, std::size_t k, bool inPackage, const Session& session,
                             Routine& r, std::size_t& next, ServerError& err) {
        auto bad = [&] {
            err = {900, errorText(900)};
            return false;
        };
        bool function = isWord(t, k, "FUNCTION");
        if (!function && !isWord(t, k, "PROCEDURE")) return bad();
        k = solid(t, k + 1);
        if (k >= t.size() || t[k].kind != Tok::word) return bad();
        if (!inPackage && isPunct(t, solid(t, k + 1), ".")) {  // an owner: only the session's own
            if (!ieq(t[k].text, session.user())) {
                err = {1031, "ORA-01031: insufficient privileges"};
                return false;
            }
            k = solid(t, solid(t, k + 1) + 1);
            if (k >= t.size() || t[k].kind != Tok::word) return bad();
        }
        r.name = upper(t[k].text);
        k = solid(t, k + 1);
        std::string args;
        if (isPunct(t, k, "(")) {
            for (;;) {
                k = solid(t, k + 1);
                if (k >= t.size() || t[k].kind != Tok::word) return bad();
                std::string arg = upper(t[k].text);
                if (args.find(arg + ":") == 0 || args.find(";" + arg + ":") != std::string::npos) return bad();
                k = solid(t, k + 1);
                std::string mode = "IN";
                if (isWord(t, k, "IN")) {
                    k = solid(t, k + 1);
                    if (isWord(t, k, "OUT")) mode = "IN/OUT", k = solid(t, k + 1);
                } else if (isWord(t, k, "OUT")) {
                    mode = "OUT", k = solid(t, k + 1);
                }
                // The type, then perhaps "DEFAULT expr" or ":= expr": the value of an IN argument a call leaves out.
                std::size_t typeStart = k, typeEnd = t.size();
                int depth = 0;
                for (; k < t.size(); ++k) {
                    if (t[k].kind == Tok::punct && (t[k].text == ":" || t[k].text == ";")) return bad();
                    if (depth == 0 && typeEnd == t.size() && (isWord(t, k, "DEFAULT") || isPunct(t, k, ":=")))
                        typeEnd = k;
                    if (isPunct(t, k, "(")) ++depth;
                    if (depth == 0 && (isPunct(t, k, ",") || isPunct(t, k, ")"))) break;
                    if (isPunct(t, k, ")")) --depth;
                }
                if (k >= t.size()) return bad();
                std::string type = normalType(upper(joinTokens(t, typeStart, std::min(typeEnd, k))));
                std::string value = typeEnd < k ? joinTokens(t, solid(t, typeEnd + 1), k) : std::string();
                if (type.empty() || (typeEnd < k && (value.empty() || mode != "IN"))) return bad();
                args += arg + ":" + mode + ":" + type + (typeEnd < k ? ":" + encodeDefault(value) : "") + ";";
                if (isPunct(t, k, ")")) break;
            }
            k = solid(t, k + 1);
        }
        if (function) {
            if (!isWord(t, k, "RETURN")) return bad();
            std::size_t typeStart = solid(t, k + 1);
            for (k = typeStart; k < t.size() && !isWord(t, k, "AS") && !isWord(t, k, "IS"); ++k) {
                if (t[k].kind == Tok::punct && (t[k].text == ":" || t[k].text == ";")) return bad();
            }
            std::string type = normalType(upper(joinTokens(t, typeStart, k)));
            if (type.empty()) return bad();
            args = ":OUT:" + type + ";" + args;
        }
        r.args = args;
        if (!isWord(t, k, "AS") && !isWord(t, k, "IS")) return bad();
        std::size_t bodyStart = solid(t, k + 1);
        if (!isWord(t, bodyStart, "BEGIN")) return bad();
        std::size_t end = t.size();
        if (inPackage) {
            // The END that closes this BEGIN (a CASE inside has its own END).
            int depth = 0;
            for (std::size_t i = bodyStart + 1; i < t.size(); ++i) {
                if (isWord(t, i, "CASE") || isWord(t, i, "BEGIN")) ++depth;
                else if (isWord(t, i, "END") && depth-- == 0) {
                    end = i;
                    break;
                }
            }
        } else {
            for (std::size_t i = t.size(); i-- > bodyStart + 1;)
                if (isWord(t, i, "END")) {
                    end = i;
                    break;
                }
        }
        if (end == t.size()) return bad();
        r.body = joinTokens(t, bodyStart + 1, end);
        if (r.body.empty()) return bad();
        next = solid(t, end + 1);
        if (next < t.size() && t[next].kind == Tok::word && ieq(t[next].text, r.name)) next = solid(t, next + 1);
        if (isPunct(t, next, ";")) next = solid(t, next + 1);
        return true;
    }

    // A cursor variable's type, however it is written, is kept as REF CURSOR.
    static std::string normalType(std::string type) {
        if (type == "SYS_REFCURSOR" || type == "REF CURSOR") return "REF CURSOR";
        return type;
    }

    static std::string insertRoutines(bool replace, const std::string& owner, const std::vector<Routine>& rs) {
        std::string out = std::string(replace ? "INSERT OR REPLACE" : "INSERT") +
                          " INTO zv_dict.procedures(owner, name, args, body) VALUES";
        for (std::size_t i = 0; i < rs.size(); ++i)
            out += std::string(i ? ", " : " ") + "(" + literal(owner) + ", " + literal(rs[i].name) + ", " +
                   literal(rs[i].args) + ", " + literal(rs[i].body) + ")";
        return out;
    }

    bool routineExists(const Session& session, const std::string& name, std::string* args = nullptr) const {
        bool found = false;
        ServerError ignored;
        const_cast<Session&>(session).engineQuery(
            "SELECT args FROM zv_dict.procedures WHERE owner=?1 AND name=?2",
            {Value::ofText(session.user()), Value::ofText(name)},
            [&](const std::vector<Value>& row) {
                found = true;
                if (args) *args = row[0].s;
            },
            ignored);
        return found;
    }

    // CREATE [OR REPLACE] PROCEDURE | FUNCTION | PACKAGE | PACKAGE BODY ...; kept in the dictionary, checked
    // when called. A package's declaration part is kept as written; its body must follow it and holds the routines.
    bool createRoutine(const Session& session, const std::vector<Tok>& t, std::size_t first, std::string& out,
                       ServerError& err) const {
        auto bad = [&] {
            err = {900, errorText(900)};
            return false;
        };
        std::size_t k = solid(t, first + 1);
        bool replace = false;
        if (isWord(t, k, "OR")) {
            k = solid(t, k + 1);
            if (!isWord(t, k, "REPLACE")) return bad();
            replace = true;
            k = solid(t, k + 1);
        }
        if (!isWord(t, k, "PACKAGE")) {
            Routine r;
            std::size_t next = 0;
            if (!parseRoutine(t, k, false, session, r, next, err)) return false;
            out = insertRoutines(replace, session.user(), {r});
            session.ownStatement();  // a change of the dictionary, checked above
            return true;
        }
        k = solid(t, k + 1);
        bool body = isWord(t, k, "BODY");
        if (body) k = solid(t, k + 1);
        if (k < t.size() && t[k].kind == Tok::word && isPunct(t, solid(t, k + 1), ".")) {
            if (!ieq(t[k].text, session.user())) {
                err = {1031, "ORA-01031: insufficient privileges"};
                return false;
            }
            k = solid(t, solid(t, k + 1) + 1);
        }
        if (k >= t.size() || t[k].kind != Tok::word) return bad();
        std::string name = upper(t[k].text);
        k = solid(t, k + 1);
        if (!isWord(t, k, "AS") && !isWord(t, k, "IS")) return bad();
        k = solid(t, k + 1);
        if (!body) {
            // The declaration part: declarations up to the last END.
            std::size_t end = t.size();
            for (std::size_t i = t.size(); i-- > k;)
                if (isWord(t, i, "END")) {
                    end = i;
                    break;
                }
            if (end == t.size()) return bad();
            out = insertRoutines(replace, session.user(), {{name, "#PACKAGE", joinTokens(t, k, end)}});
            session.ownStatement();  // a change of the dictionary, checked above
            return true;
        }
        std::string specArgs;
        if (!routineExists(session, name, &specArgs) || specArgs != "#PACKAGE") {
            err = {4043, errorText(4043, name)};
            return false;
        }
        std::vector<Routine> routines;
        while (k < t.size() && !isWord(t, k, "END")) {
            Routine r;
            if (!parseRoutine(t, k, true, session, r, k, err)) return false;
            r.name = name + "." + r.name;
            routines.push_back(std::move(r));
        }
        k = solid(t, k + 1);
        if (k < t.size() && t[k].kind == Tok::word && ieq(t[k].text, name)) k = solid(t, k + 1);
        if (isPunct(t, k, ";")) k = solid(t, k + 1);
        if (k != t.size() || routines.empty()) return bad();
        out = insertRoutines(replace, session.user(), routines);
        session.ownStatement();  // a change of the dictionary, checked above
        return true;
    }

    // DROP PROCEDURE | FUNCTION | PACKAGE [BODY] [owner.]name: ORA-04043 when the session owns no such object.
    // A package goes with its body's routines; dropping the body keeps the declaration part.
    bool dropRoutine(const Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                     ServerError& err) const {
        bool package = isWord(t, k, "PACKAGE");
        k = solid(t, k + 1);
        bool body = package && isWord(t, k, "BODY");
        if (body) k = solid(t, k + 1);
        if (k < t.size() && t[k].kind == Tok::word && isPunct(t, solid(t, k + 1), ".") && ieq(t[k].text, session.user()))
            k = solid(t, solid(t, k + 1) + 1);
        std::size_t end = solid(t, k + 1);
        if (isPunct(t, end, ";")) end = solid(t, end + 1);
        if (k >= t.size() || t[k].kind != Tok::word || end != t.size()) {
            err = {900, errorText(900)};
            return false;
        }
        std::string name = upper(t[k].text);
        std::string args;
        if (!routineExists(session, name, &args) || (args == "#PACKAGE") != package) {
            err = {4043, errorText(4043, name)};
            return false;
        }
        std::string owner = "owner=" + literal(session.user());
        std::string members = "substr(name, 1, " + std::to_string(name.size() + 1) + ")=" + literal(name + ".");
        if (body) out = "DELETE FROM zv_dict.procedures WHERE " + owner + " AND " + members;
        else if (package) out = "DELETE FROM zv_dict.procedures WHERE " + owner + " AND (name=" + literal(name) + " OR " + members + ")";
        else out = "DELETE FROM zv_dict.procedures WHERE " + owner + " AND name=" + literal(name);
        session.ownStatement();  // a change of the dictionary, checked above
        return true;
    }

    // Words joined by dots from k on ("owner.package.name"), upper-cased into parts; k ends after the last.
    static bool dottedName(const std::vector<Tok>& t, std::size_t& k, std::vector<std::string>& parts) {
        for (;;) {
            if (k >= t.size() || t[k].kind != Tok::word) return false;
            parts.push_back(upper(t[k].text));
            k = solid(t, k + 1);
            if (!isPunct(t, k, ".")) return true;
            k = solid(t, k + 1);
        }
    }

    // A synonym's name after CREATE [PUBLIC] SYNONYM or DROP [PUBLIC] SYNONYM, from k: a public one's alone, a
    // private one's perhaps after the session's own name. npos after a syntax error (err set); `next` is the token
    // after the name.
    static std::string synonymName(const Session& session, const std::vector<Tok>& t, std::size_t k, bool isPublic,
                                   std::size_t& next, ServerError& err) {
        if (k < t.size() && t[k].kind == Tok::word && isPunct(t, solid(t, k + 1), ".")) {
            if (isPublic || !ieq(t[k].text, session.user())) {
                err = isPublic ? ServerError{900, errorText(900)} : ServerError{1031, errorText(1031)};
                return {};
            }
            k = solid(t, solid(t, k + 1) + 1);
        }
        if (k >= t.size() || t[k].kind != Tok::word) {
            err = {900, errorText(900)};
            return {};
        }
        next = solid(t, k + 1);
        return upper(t[k].text);
    }

    // CREATE [OR REPLACE] [PUBLIC] SYNONYM [owner.]name FOR [owner.]object[@link]: kept in the dictionary's
    // synonyms. A public synonym is a DBA's to create; an existing name without OR REPLACE is ORA-00955.
    bool createSynonym(const Session& session, const std::vector<Tok>& t, std::size_t k, bool replace, bool isPublic,
                       std::string& out, ServerError& err) const {
        if (isPublic && !session.isDba()) {
            err = {1031, errorText(1031)};
            return false;
        }
        std::size_t next = 0;
        std::string name = synonymName(session, t, k, isPublic, next, err);
        if (name.empty()) return false;
        auto bad = [&] {
            err = {900, errorText(900)};
            return false;
        };
        if (!isWord(t, next, "FOR")) return bad();
        k = solid(t, next + 1);
        std::vector<std::string> target;
        if (!dottedName(t, k, target)) return bad();
        std::string link;
        if (isPunct(t, k, "@")) {
            k = solid(t, k + 1);
            if (k >= t.size() || t[k].kind != Tok::word) return bad();
            link = upper(t[k].text);
            k = solid(t, k + 1);
        }
        if (isPunct(t, k, ";")) k = solid(t, k + 1);
        if (k != t.size() || target.size() > 2) return bad();
        std::string targetOwner = target.size() == 2 ? target[0] : session.user();
        out = std::string(replace ? "INSERT OR REPLACE" : "INSERT") +
              " INTO zv_dict.synonyms(owner, synonym_name, table_owner, table_name, db_link) VALUES (" +
              literal(isPublic ? std::string("PUBLIC") : session.user()) + ", " + literal(name) + ", " +
              literal(targetOwner) + ", " + literal(target.back()) + ", " + (link.empty() ? "NULL" : literal(link)) + ")";
        session.ownStatement();  // a change of the dictionary, checked above
        return true;
    }

    // COMMENT ON TABLE [owner.]table IS 'text' and COMMENT ON COLUMN [owner.]table.column IS 'text': kept in the
    // dictionary's tab_comments and col_comments, which all_tab_comments, all_col_comments and the drivers'
    // REMARKS read; an empty text removes the comment. A user comments on the tables of its own schema
    // (ORA-01031 for another owner's); ORA-00942 for no such table or view, ORA-00904 for no such column.
    bool commentOn(const Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                   ServerError& err) const {
        auto bad = [&](int code) {
            err = {code, errorText(code)};
            return false;
        };
        bool column = isWord(t, k, "COLUMN");
        if (!column && !isWord(t, k, "TABLE")) return bad(900);
        k = solid(t, k + 1);
        std::vector<std::string> name;
        if (!dottedName(t, k, name) || name.size() < (column ? 2u : 1u) || name.size() > (column ? 3u : 2u))
            return bad(900);
        if (name.size() == (column ? 3u : 2u)) {
            if (!ieq(name.front(), session.user())) return bad(1031);
            name.erase(name.begin());
        }
        if (!isWord(t, k, "IS")) return bad(900);
        k = solid(t, k + 1);
        if (k >= t.size() || t[k].kind != Tok::string) return bad(900);
        std::string text = tokens::unquote(t[k]);
        k = solid(t, k + 1);
        if (isPunct(t, k, ";")) k = solid(t, k + 1);
        if (k != t.size()) return bad(900);
        std::string table = upper(name[0]);
        bool found = false;
        ServerError ignored;
        const_cast<Session&>(session).engineQuery(
            "SELECT 1 FROM main.sqlite_master WHERE type IN ('table', 'view') AND upper(name) = ?1",
            {Value::ofText(table)}, [&](const std::vector<Value>&) { found = true; }, ignored);
        if (!found) return bad(942);
        std::string owner = literal(session.user());
        if (column) {
            std::string col = upper(name[1]);
            found = false;
            const_cast<Session&>(session).engineQuery(
                "SELECT 1 FROM main.sqlite_master AS m, pragma_table_info(m.name, 'main') AS c WHERE "
                "m.type IN ('table', 'view') AND upper(m.name) = ?1 AND upper(c.name) = ?2",
                {Value::ofText(table), Value::ofText(col)}, [&](const std::vector<Value>&) { found = true; }, ignored);
            if (!found) return bad(904);
            out = text.empty() ? "DELETE FROM zv_dict.col_comments WHERE owner=" + owner + " AND table_name=" +
                                     literal(table) + " AND column_name=" + literal(col)
                               : "INSERT OR REPLACE INTO zv_dict.col_comments(owner, table_name, column_name, comments) "
                                 "VALUES (" + owner + ", " + literal(table) + ", " + literal(col) + ", " +
                                     literal(text) + ")";
        } else {
            out = text.empty() ? "DELETE FROM zv_dict.tab_comments WHERE owner=" + owner + " AND table_name=" +
                                     literal(table)
                               : "INSERT OR REPLACE INTO zv_dict.tab_comments(owner, table_name, comments) VALUES (" +
                                     owner + ", " + literal(table) + ", " + literal(text) + ")";
        }
        session.ownStatement();  // a change of the dictionary, checked above
        return true;
    }

    // ALTER TABLE [owner.]table MODIFY (column [type] [DEFAULT expr] [NULL | NOT NULL], ...), or one column without
    // brackets. The engine changes no column in place, so the table is built again as the server's own statements,
    // all or none: its rows (with their row ids) go to a temporary table, the table is dropped and created with the
    // columns changed (what a column does not say it keeps: type, default, NULL or NOT NULL, its other
    // constraints), the rows come back, and its indexes are created again; grants and comments name the table and
    // stay. Foreign keys that refer to the table are checked at the end of the transaction meanwhile, so that its
    // rows can leave and come back. A change that would cut a stored value is refused, as Oracle refuses it: a
    // new type of a column that holds values (ORA-01439), a smaller precision or scale of one (ORA-01440), a
    // length shorter than a value (ORA-01441), NOT NULL over NULLs (ORA-02296). Only the user's own tables
    // (ORA-01031). The table's own triggers are created again after its rows are back.
    bool modifyColumns(const Session& session, const std::vector<Tok>& t, std::vector<std::string> name,
                       std::size_t k, std::string& out, ServerError& err) const {
        auto bad = [&](int code, std::string_view detail = {}) {
            err = {code, errorText(code, detail)};
            return false;
        };
        if (name.size() == 2) {
            if (!ieq(name.front(), session.user())) return bad(1031);
            name.erase(name.begin());
        }
        if (name.size() != 1) return bad(900);
        Session& s = const_cast<Session&>(session);
        ServerError ignored;
        std::string table, definition;
        s.engineQuery("SELECT name, sql FROM main.sqlite_master WHERE type = 'table' AND upper(name) = ?1",
                      {Value::ofText(name[0])},
                      [&](const std::vector<Value>& r) { table = r[0].s, definition = r[1].s; }, ignored);
        if (table.empty()) return bad(942);
        std::vector<std::string> indexes, triggers;
        s.engineQuery("SELECT type, name, sql FROM main.sqlite_master WHERE type IN ('index', 'trigger') AND "
                      "tbl_name = ?1 AND sql IS NOT NULL ORDER BY rowid",
                      {Value::ofText(table)},
                      [&](const std::vector<Value>& r) {
                          if (r[0].s == "index") indexes.push_back(r[2].s);
                          else if (!std::string_view(r[1].s).starts_with(exact::kScaleTriggerPrefix))
                              triggers.push_back(r[2].s);
                      },
                      ignored);

        // The changes: one bracketed list or a single column.
        std::size_t end = t.size();
        if (std::size_t last = solidBefore(t, end); isPunct(t, last, ";")) end = last;
        std::vector<std::pair<std::size_t, std::size_t>> changes;
        if (isPunct(t, k, "(")) {
            std::size_t close = closingParen(t, k, end);
            if (close >= end || solid(t, close + 1) != end) return bad(900);
            changes = callArguments(t, k, close);
        } else if (k < end) {
            changes.emplace_back(k, end);
        }
        if (changes.empty()) return bad(900);

        // The table as written: its column definitions and table constraints, split at the commas between them.
        std::vector<Tok> d;
        if (!tokenize(exact::writtenDefinition(definition), d)) return bad(900);
        std::size_t open = 0;
        while (open < d.size() && !isPunct(d, open, "(")) ++open;
        std::size_t close = closingParen(d, open, d.size());
        if (close >= d.size()) return bad(900);
        std::string tail;
        for (std::size_t i = close + 1; i < d.size(); ++i) tail += d[i].text;
        std::vector<std::pair<std::size_t, std::size_t>> items = callArguments(d, open, close);
        std::vector<std::string> written;
        std::vector<std::string> columns;  // quoted, in order
        for (const auto& [b, e] : items) {
            written.push_back(verbatimOf(d, solid(d, b), e));
            std::size_t n = solid(d, b);
            bool constraint = false;
            for (const char* w : {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"})
                constraint = constraint || isWord(d, n, w);
            columns.push_back(constraint ? std::string() : quotedName(unquoted(d[n])));
        }

        for (const auto& [b, e] : changes) {
            Column change;
            if (!readColumn(t, solid(t, b), e, change) || !change.others.empty() || !plainChange(t, b, e))
                return bad(900);
            std::size_t at = 0;
            auto named = [&](std::size_t i) {
                return !columns[i].empty() && ieq(unquoted(d[solid(d, items[i].first)]), change.name);
            };
            while (at < items.size() && !named(at)) ++at;
            if (at == items.size()) return bad(904);
            Column was;
            readColumn(d, solid(d, items[at].first), items[at].second, was);
            std::string column = columns[at];
            auto holds = [&](const std::string& condition) {
                bool found = false;
                s.engineQuery("SELECT 1 FROM main." + quotedName(table) + " WHERE " + condition + " LIMIT 1", {},
                              [&](const std::vector<Value>&) { found = true; }, ignored);
                return found;
            };
            if (!change.type.empty()) {
                ColumnType from = describeType(was.type), to = describeType(change.type);
                int fromScale = std::max(0, typeArguments(was.type).second);
                auto [toLength, toScale] = typeArguments(change.type);
                toScale = std::max(0, toScale);
                bool text = from.name == "VARCHAR2" || from.name == "CHAR";
                bool sameKind = from.name == to.name || (text && (to.name == "VARCHAR2" || to.name == "CHAR"));
                if (!sameKind && holds(column + " IS NOT NULL")) return bad(1439);
                if (sameKind && (text || from.name == "RAW") && toLength > 0 &&
                    holds("length(" + column + ") > " + std::to_string(toLength)))
                    return bad(1441);
                if (sameKind && from.name == "NUMBER" && from.code == to.code) {
                    // NUMBER without a precision holds any number; with one, its digits before and after the point.
                    int fromP = from.precision, toP = to.precision;
                    bool smaller = toP >= 0 && (fromP < 0 || toP < fromP || toScale < fromScale ||
                                                toP - toScale < fromP - fromScale);
                    if (smaller && holds(column + " IS NOT NULL")) return bad(1440);
                }
                was.type = change.type;
            }
            if (!change.defaultValue.empty()) was.defaultValue = change.defaultValue;
            if (!change.nullability.empty()) {
                if (change.nullability == "NOT NULL" && was.nullability != "NOT NULL" && holds(column + " IS NULL"))
                    return bad(2296, upper(session.user()) + ".");
                was.nullability = change.nullability;
            }
            written[at] = was.name + (was.type.empty() ? "" : " " + was.type) +
                          (was.defaultValue.empty() ? "" : " DEFAULT " + was.defaultValue) +
                          (was.nullability.empty() ? "" : " " + was.nullability) +
                          (was.others.empty() ? "" : " " + was.others);
        }

        std::string target = "main." + quotedName(table);
        std::random_device random;
        std::string scratch = "temp." + quotedName("zv_modify_" + std::to_string(random()) + std::to_string(random()));
        std::string list;
        for (const std::string& c : columns) {
            if (c.empty()) continue;
            list += ", " + c;
        }
        std::string definitionList;
        for (const std::string& w : written) definitionList += (definitionList.empty() ? "" : ", ") + w;
        out = "CREATE TABLE " + scratch + " AS SELECT rowid AS zv_rowid, * FROM " + target +
              "; PRAGMA defer_foreign_keys = ON; DROP TABLE " + target + "; CREATE TABLE " + target + " (" +
              definitionList + ")" + tail + "; INSERT INTO " + target + " (rowid" + list + ") SELECT zv_rowid" +
              list + " FROM " + scratch + "; DROP TABLE " + scratch;
        for (const std::string& index : indexes) out += "; " + index;
        out += "; PRAGMA defer_foreign_keys = OFF";
        session.ownStatement();  // the user's own table, checked above; every name in it quoted or read from it
        // The table's own triggers go with it and come back as they were created, once its rows are back (so
        // that the rebuild fires none of them). Each is one statement with semicolons inside its body, so it
        // runs on its own rather than as a step of the text above. Its body keeps the rights it had: a
        // trigger's statements are checked as the statement that fires it runs.
        for (std::string& trigger : triggers) session.afterStatement(std::move(trigger));
        return true;
    }

    // Whether a change [b, e) of MODIFY holds only what its form needs: its column's name, a type of words and
    // numbers in brackets, a DEFAULT of a literal (a signed number, text or NULL), NULL and NOT NULL. The server
    // runs the table's new definition as its own statement: nothing else of the user's text may reach it.
    static bool plainChange(const std::vector<Tok>& t, std::size_t b, std::size_t e) {
        int depth = 0;
        for (std::size_t i = solid(t, b); i < e; i = solid(t, i + 1)) {
            const Tok& k = t[i];
            if (isWord(t, i, "DEFAULT")) {
                i = solid(t, i + 1);
                if (isPunct(t, i, "-") || isPunct(t, i, "+")) i = solid(t, i + 1);
                if (i >= e || (t[i].kind != Tok::number && t[i].kind != Tok::string && !isWord(t, i, "NULL")))
                    return false;
                std::size_t next = solid(t, i + 1);
                if (next < e && !isWord(t, next, "NOT") && !isWord(t, next, "NULL")) return false;
                continue;
            }
            if (isPunct(t, i, "(")) ++depth;
            else if (isPunct(t, i, ")")) --depth;
            bool plain = depth > 0 ? k.kind == Tok::number || isPunct(t, i, ",") || isPunct(t, i, "(") ||
                                         isWord(t, i, "BYTE") || isWord(t, i, "CHAR")
                                   : k.kind == Tok::word || k.kind == Tok::number || isPunct(t, i, ")") ||
                                         (k.kind == Tok::quoted && i == solid(t, b));
            if (!plain || depth < 0 || depth > 1) return false;
        }
        return depth == 0;
    }

    // A column's definition, as ALTER ... MODIFY and CREATE TABLE write it.
    struct Column {
        std::string name;          // as written
        std::string type;          // "" when none is given
        std::string defaultValue;  // the expression after DEFAULT, "" when none is given
        std::string nullability;   // "NULL", "NOT NULL" or ""
        std::string others;        // its other constraints, as written
    };

    static std::string verbatimOf(const std::vector<Tok>& t, std::size_t b, std::size_t e) {
        std::string out;
        for (std::size_t i = b; i < e && i < t.size(); ++i) out += t[i].text;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }

    static std::string unquoted(const Tok& k) { return k.kind == Tok::quoted ? tokens::unquote(k) : k.text; }

    // Reads the definition [b, e): name, type, DEFAULT, NULL or NOT NULL, and the rest. False when it has no name
    // or a DEFAULT without a value.
    static bool readColumn(const std::vector<Tok>& t, std::size_t b, std::size_t e, Column& c) {
        auto constraintWord = [&](std::size_t i) {
            for (const char* w : {"DEFAULT", "NOT", "NULL", "CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "REFERENCES",
                                  "COLLATE", "GENERATED", "AS"})
                if (isWord(t, i, w)) return true;
            return false;
        };
        if (b >= e || (t[b].kind != Tok::word && t[b].kind != Tok::quoted)) return false;
        c.name = t[b].text;
        std::size_t i = solid(t, b + 1);
        std::size_t typeStart = i;
        int depth = 0;
        while (i < e && (depth > 0 || !constraintWord(i))) {
            if (isPunct(t, i, "(")) ++depth;
            if (isPunct(t, i, ")")) --depth;
            i = solid(t, i + 1);
        }
        c.type = verbatimOf(t, typeStart, i);
        std::string others;
        while (i < e) {
            if (isWord(t, i, "DEFAULT")) {
                // DEFAULT and one term: a signed literal, a word, a call or a bracketed expression.
                std::size_t v = solid(t, i + 1), j = v;
                if (isPunct(t, j, "-") || isPunct(t, j, "+")) j = solid(t, j + 1);
                if (j >= e) return false;
                if (isPunct(t, j, "(")) j = closingParen(t, j, e);
                else if (isPunct(t, solid(t, j + 1), "(")) j = closingParen(t, solid(t, j + 1), e);
                if (j >= e) return false;
                c.defaultValue = verbatimOf(t, v, j + 1);
                i = solid(t, j + 1);
            } else if (isWord(t, i, "NOT") && isWord(t, solid(t, i + 1), "NULL")) {
                c.nullability = "NOT NULL";
                i = solid(t, solid(t, i + 1) + 1);
            } else if (isWord(t, i, "NULL")) {
                c.nullability = "NULL";
                i = solid(t, i + 1);
            } else {
                // Another constraint runs to the next DEFAULT, NULL or NOT NULL at its own level.
                std::size_t j = i;
                int level = 0;
                do {
                    if (isPunct(t, j, "(")) ++level;
                    if (isPunct(t, j, ")")) --level;
                    j = solid(t, j + 1);
                } while (j < e && (level > 0 || !(isWord(t, j, "DEFAULT") || isWord(t, j, "NULL") ||
                                                  (isWord(t, j, "NOT") && isWord(t, solid(t, j + 1), "NULL")))));
                others += (others.empty() ? "" : " ") + verbatimOf(t, i, j);
                i = j;
            }
        }
        c.others = others;
        return true;
    }

    // DROP [PUBLIC] SYNONYM [owner.]name: ORA-01434 (private) or ORA-01432 (public) when there is none such.
    bool dropSynonym(const Session& session, const std::vector<Tok>& t, std::size_t k, bool isPublic, std::string& out,
                     ServerError& err) const {
        if (isPublic && !session.isDba()) {
            err = {1031, errorText(1031)};
            return false;
        }
        std::size_t next = 0;
        std::string name = synonymName(session, t, k, isPublic, next, err);
        if (name.empty()) return false;
        if (isPunct(t, next, ";")) next = solid(t, next + 1);
        if (next != t.size()) {
            err = {900, errorText(900)};
            return false;
        }
        std::string owner = isPublic ? std::string("PUBLIC") : session.user();
        bool found = false;
        ServerError ignored;
        const_cast<Session&>(session).engineQuery("SELECT 1 FROM zv_dict.synonyms WHERE owner=?1 AND synonym_name=?2",
                                                  {Value::ofText(owner), Value::ofText(name)},
                                                  [&](const std::vector<Value>&) { found = true; }, ignored);
        if (!found) {
            int code = isPublic ? 1432 : 1434;
            err = {code, errorText(code)};
            return false;
        }
        out = "DELETE FROM zv_dict.synonyms WHERE owner=" + literal(owner) + " AND synonym_name=" + literal(name);
        session.ownStatement();  // a change of the dictionary, checked above
        return true;
    }

    // Whether the server has a directory object of that name.
    static bool directoryExists(const Session& session, const std::string& name) {
        bool found = false;
        ServerError ignored;
        const_cast<Session&>(session).engineQuery("SELECT 1 FROM zv_dict.directories WHERE directory_name=?1",
                                                  {Value::ofText(name)},
                                                  [&](const std::vector<Value>&) { found = true; }, ignored);
        return found;
    }

    // CREATE [OR REPLACE] DIRECTORY name AS 'path': names a folder of the machine whose files BFILE values may
    // name. Only a DBA may (ORA-01031): it opens files outside the data folder to those it grants READ. The path
    // is kept as written and resolved whenever a file is opened.
    bool createDirectory(const Session& session, const std::vector<Tok>& t, std::size_t k, bool replace,
                         std::string& out, ServerError& err) const {
        if (!session.isDba()) {
            err = {1031, errorText(1031)};
            return false;
        }
        std::size_t as = solid(t, k + 1), path = solid(t, as + 1), end = solid(t, path + 1);
        if (isPunct(t, end, ";")) end = solid(t, end + 1);
        if (k >= t.size() || t[k].kind != Tok::word || !isWord(t, as, "AS") || path >= t.size() ||
            t[path].kind != Tok::string || end != t.size()) {
            err = {900, errorText(900)};
            return false;
        }
        std::string name = upper(t[k].text);
        if (!replace && directoryExists(session, name)) {
            err = {955, errorText(955)};
            return false;
        }
        // OR REPLACE keeps the grants: the directory object stays the same object with another path.
        out = "INSERT OR REPLACE INTO zv_dict.directories(directory_name, directory_path) VALUES (" + literal(name) +
              ", " + t[path].text + ")";
        session.ownStatement();  // a change of the dictionary, checked above
        return true;
    }

    // DROP DIRECTORY name: a DBA's (ORA-01031); ORA-04043 when there is none such. Its grants go with it.
    bool dropDirectory(const Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                       ServerError& err) const {
        if (!session.isDba()) {
            err = {1031, errorText(1031)};
            return false;
        }
        std::size_t end = solid(t, k + 1);
        if (isPunct(t, end, ";")) end = solid(t, end + 1);
        if (k >= t.size() || t[k].kind != Tok::word || end != t.size()) {
            err = {900, errorText(900)};
            return false;
        }
        std::string name = upper(t[k].text);
        if (!directoryExists(session, name)) {
            err = {4043, errorText(4043, name)};
            return false;
        }
        out = "DELETE FROM zv_dict.directories WHERE directory_name=" + literal(name);  // a trigger drops its grants
        session.ownStatement();  // a change of the dictionary, checked above
        return true;
    }

    // GRANT READ ON DIRECTORY name TO user|PUBLIC, ... and REVOKE READ ON DIRECTORY name FROM ...: who may read
    // files through a directory object besides the DBAs. A DBA's to give or take (ORA-01031).
    bool directoryGrant(const Session& session, const std::vector<Tok>& t, std::size_t first, std::string& out,
                        ServerError& err) const {
        bool grant = isWord(t, first, "GRANT");
        auto bad = [&] {
            err = {900, errorText(900)};
            return false;
        };
        std::size_t what = solid(t, first + 1);
        std::size_t name = solid(t, solid(t, solid(t, what + 1) + 1) + 1);
        std::size_t to = solid(t, name + 1);
        if (!isWord(t, what, "READ") || name >= t.size() || t[name].kind != Tok::word ||
            !isWord(t, to, grant ? "TO" : "FROM"))
            return bad();
        if (!session.isDba()) {
            err = {1031, errorText(1031)};
            return false;
        }
        std::string directory = upper(t[name].text);
        if (!directoryExists(session, directory)) {
            err = {4043, errorText(4043, directory)};
            return false;
        }
        std::vector<std::string> grantees;
        std::size_t k = solid(t, to + 1);
        for (;;) {
            if (k >= t.size() || t[k].kind != Tok::word) return bad();
            grantees.push_back(upper(t[k].text));
            k = solid(t, k + 1);
            if (!isPunct(t, k, ",")) break;
            k = solid(t, k + 1);
        }
        if (isPunct(t, k, ";")) k = solid(t, k + 1);
        if (k != t.size()) return bad();
        std::string list;
        for (const std::string& g : grantees)
            list += (list.empty() ? "" : ", ") +
                    (grant ? "(" + literal(directory) + ", " + literal(g) + ", " + literal(session.user()) + ")" : literal(g));
        out = grant ? "INSERT OR REPLACE INTO zv_dict.directory_grants(directory_name, grantee, grantor) VALUES " + list
                    : "DELETE FROM zv_dict.directory_grants WHERE directory_name=" + literal(directory) +
                          " AND grantee IN (" + list + ")";
        session.ownStatement();  // a change of the dictionary, checked above
        return true;
    }

    // BEGIN name(arg, ...); END;  runs the procedure's body with its parameters replaced by the call's
    // arguments. A body of assignments "p := expr;" becomes one SELECT whose columns are named after the binds
    // that receive them; a body of one SQL statement runs as that statement.
    bool callProcedure(const Session& session, const std::vector<Tok>& t, std::size_t first, std::string& out,
                       ServerError& err) const {
        auto bad = [&] {
            err = {900, errorText(900)};
            return false;
        };
        auto pls = [&](const std::string& what) {
            err = {6550, errorText(6550, what)};
            return false;
        };
        std::size_t k = solid(t, first + 1);
        if (k >= t.size() || (t[k].kind != Tok::word && !isPunct(t, k, ":"))) return bad();
        if (isWord(t, k, "NULL")) {  // BEGIN NULL; END; does nothing
            std::size_t e = solid(t, k + 1);
            if (isPunct(t, e, ";") && isWord(t, solid(t, e + 1), "END")) {
                e = solid(t, solid(t, e + 1) + 1);
                if (isPunct(t, e, ";")) e = solid(t, e + 1);
                if (e == t.size()) {
                    out.clear();
                    return true;
                }
            }
            return bad();
        }
        // A function's result goes to a bind: BEGIN :r := name(...); END;
        std::string resultBind;
        if (isPunct(t, k, ":")) {
            std::size_t b = solid(t, k + 1);
            std::size_t op = solid(t, b + 1);
            if (b >= t.size() || (t[b].kind != Tok::word && t[b].kind != Tok::number) || !isPunct(t, op, ":="))
                return bad();
            resultBind = t[b].text;
            k = solid(t, op + 1);
        }
        // [owner.][package.]name
        std::vector<std::string> parts;
        if (!dottedName(t, k, parts)) return bad();
        if (parts.size() > 1 && ieq(parts[0], session.user()) &&
            (parts.size() == 3 || !routineExists(session, parts[0])))
            parts.erase(parts.begin());
        if (parts.size() > 2) return bad();
        std::string name = parts.size() == 2 ? parts[0] + "." + parts[1] : parts[0];
        std::vector<std::pair<std::size_t, std::size_t>> actuals;  // token ranges
        if (isPunct(t, k, "(")) {
            int depth = 0;
            std::size_t start = k + 1;
            for (++k; k < t.size(); ++k) {
                if (isPunct(t, k, "(")) ++depth;
                else if (depth > 0 && isPunct(t, k, ")")) --depth;
                else if (depth == 0 && (isPunct(t, k, ",") || isPunct(t, k, ")"))) {
                    if (solid(t, start) >= k) return bad();
                    actuals.emplace_back(start, k);
                    start = k + 1;
                    if (isPunct(t, k, ")")) break;
                }
            }
            if (k >= t.size()) return bad();
            k = solid(t, k + 1);
        }
        if (!isPunct(t, k, ";")) return bad();
        k = solid(t, k + 1);
        if (!isWord(t, k, "END")) return bad();
        k = solid(t, k + 1);
        if (isPunct(t, k, ";")) k = solid(t, k + 1);
        if (k != t.size()) return bad();

        std::string args, body;
        bool found = false;
        ServerError ignored;
        auto lookup = [&](const std::string& routine) {
            const_cast<Session&>(session).engineQuery(
                "SELECT args, body FROM zv_dict.procedures WHERE owner=?1 AND name=?2",
                {Value::ofText(session.user()), Value::ofText(routine)},
                [&](const std::vector<Value>& row) {
                    found = true;
                    args = row[0].s;
                    body = row[1].s;
                },
                ignored);
        };
        lookup(name);
        if (!found && parts.size() == 1) {
            // A synonym (the session's own first, then a public one) for one of the session's own routines. Another
            // owner's routine is not the session's to run: the server keeps no EXECUTE privilege.
            std::string targetOwner, target;
            const_cast<Session&>(session).engineQuery(
                "SELECT table_owner, table_name FROM zv_dict.synonyms WHERE synonym_name=?1 AND owner IN (?2, 'PUBLIC') "
                "AND db_link IS NULL ORDER BY owner='PUBLIC' LIMIT 1",
                {Value::ofText(name), Value::ofText(session.user())},
                [&](const std::vector<Value>& row) { targetOwner = row[0].asText(), target = row[1].asText(); }, ignored);
            if (!target.empty() && targetOwner == session.user()) {
                lookup(target);
                if (found) name = target;
            }
        }
        if (!found) return pls("identifier '" + name + "' must be declared");
        auto plsNumbered = [&](const char* number, const std::string& what) {
            err = {6550, "ORA-06550: line 1, column 7: " + std::string(number) + ": " + what};
            return false;
        };
        bool function = !args.empty() && args[0] == ':';
        if (args == "#PACKAGE" || (function && resultBind.empty()))
            return plsNumbered("PLS-00221", "'" + name + "' is not a procedure or is undefined");
        if (!function && !resultBind.empty())
            return plsNumbered("PLS-00222", "no function with name '" + name + "' exists in this scope");
        struct Param {
            std::string name, mode, type, actual, bind;
            bool defaulted = false;
            std::string value;  // the default value's text
        };
        std::vector<Param> params;
        Param result;
        for (std::size_t at = 0; at < args.size();) {
            std::size_t semi = args.find(';', at);
            ArgumentItem item = argumentItem(std::string_view(args).substr(at, semi - at));
            Param p{item.name, item.mode, item.type, {}, {}, item.defaulted, item.value};
            if (function && at == 0) result = p, result.bind = resultBind;
            else params.push_back(p);
            at = semi + 1;
        }
        // The arguments the call gives: by position first, then by name ("name => value"); one it leaves out
        // takes its default value.
        auto wrongArguments = [&] { return pls("wrong number or types of arguments in call to '" + name + "'"); };
        std::vector<std::pair<std::size_t, std::size_t>> given(params.size(), {0, 0});  // token ranges
        std::vector<bool> has(params.size(), false);
        std::size_t positional = 0;
        bool named = false;
        for (auto [from, to] : actuals) {
            std::size_t a = solid(t, from), arrow = solid(t, a + 1);
            if (t[a].kind == Tok::word && isPunct(t, arrow, "=>")) {
                named = true;
                std::size_t i = 0;
                while (i < params.size() && !ieq(params[i].name, t[a].text)) ++i;
                if (i == params.size()) return wrongArguments();
                if (has[i])
                    return plsNumbered("PLS-00703", "multiple instances of named argument in list");
                if (solid(t, arrow + 1) >= to) return bad();
                given[i] = {arrow + 1, to}, has[i] = true;
            } else {
                if (named)
                    return plsNumbered("PLS-00312", "a positional parameter association may not follow a named "
                                                    "association");
                if (positional >= params.size()) return wrongArguments();
                given[positional] = {from, to}, has[positional++] = true;
            }
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (!has[i]) {
                if (!params[i].defaulted) return wrongArguments();
                params[i].actual = params[i].value;
                continue;
            }
            auto [from, to] = given[i];
            params[i].actual = joinTokens(t, solid(t, from), to);
            std::size_t a = solid(t, from);
            if (params[i].mode != "IN") {  // what receives a value must be a bind
                std::size_t b = solid(t, a + 1);
                if (!isPunct(t, a, ":") || b >= t.size() || (t[b].kind != Tok::word && t[b].kind != Tok::number) ||
                    solid(t, b + 1) != to)
                    return pls("expression '" + params[i].actual + "' cannot be used as an assignment target");
                params[i].bind = t[b].text;
            }
        }
        std::vector<Tok> b;
        if (!tokenize(body, b)) return bad();
        auto paramOf = [&](std::size_t i) -> const Param* {
            if (i >= b.size() || b[i].kind != Tok::word) return nullptr;
            for (std::size_t p = i; p > 0;) {
                --p;
                if (b[p].kind == Tok::space) continue;
                if (b[p].kind == Tok::punct && (b[p].text == "." || b[p].text == ":")) return nullptr;
                break;
            }
            for (const Param& p : params)
                if (ieq(b[i].text, p.name)) return &p;
            return nullptr;
        };
        auto substituted = [&](std::size_t from, std::size_t to) {
            std::string s;
            for (std::size_t i = from; i < to; ++i) {
                if (b[i].kind == Tok::space && (s.empty() || s.back() == ' ')) continue;
                const Param* p = paramOf(i);
                s += p ? "(" + p->actual + ")" : b[i].text;
            }
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        };
        std::size_t s0 = solid(b, 0);
        std::string sql;
        if ((paramOf(s0) && isPunct(b, solid(b, s0 + 1), ":=")) || isWord(b, s0, "RETURN") ||
            isWord(b, s0, "OPEN")) {
            // Items "p := expr;", "RETURN expr;" (a function's result) and "OPEN c FOR query;" (a cursor
            // variable: its query goes back as text, which the client runs as the cursor's result set).
            std::string select;
            auto column = [&](const std::string& value, const Param& target) {
                select += std::string(select.empty() ? "SELECT " : ", ") + value + " AS " + quoteName(target.bind);
            };
            bool returned = false;
            for (std::size_t i = s0; i < b.size();) {
                std::size_t e = i + 1;
                int depth = 0;
                for (; e < b.size() && !(depth == 0 && isPunct(b, e, ";")); ++e) {
                    if (isPunct(b, e, "(")) ++depth;
                    if (isPunct(b, e, ")")) --depth;
                }
                if (e >= b.size()) return bad();
                if (isWord(b, i, "RETURN")) {
                    if (!function || solid(b, i + 1) == e) return bad();
                    if (!returned) column("(" + substituted(i + 1, e) + ")", result);
                    returned = true;
                } else if (isWord(b, i, "OPEN")) {
                    std::size_t c = solid(b, i + 1);
                    const Param* target = paramOf(c);
                    std::size_t forAt = solid(b, c + 1);
                    if (!target || !isWord(b, forAt, "FOR") || solid(b, forAt + 1) == e) return bad();
                    if (target->mode == "IN" || target->type != "REF CURSOR")
                        return pls("expression '" + target->name + "' cannot be used as an assignment target");
                    column(literal(substituted(forAt + 1, e)), *target);
                } else {
                    const Param* target = paramOf(i);
                    std::size_t op = solid(b, i + 1);
                    if (!target || !isPunct(b, op, ":=")) return bad();
                    if (target->mode == "IN")
                        return pls("expression '" + target->name + "' cannot be used as an assignment target");
                    if (solid(b, op + 1) == e) return bad();
                    column("(" + substituted(op + 1, e) + ")", *target);
                }
                i = solid(b, e + 1);
            }
            if (function && !returned) {
                err = {6503, "ORA-06503: PL/SQL: Function returned without value"};
                return false;
            }
            if (select.empty()) {
                out.clear();
                return true;
            }
            sql = select;
        } else {
            std::size_t e = b.size();
            for (std::size_t i = s0; i < b.size(); ++i)
                if (isPunct(b, i, ";")) {
                    e = i;
                    break;
                }
            if (function) return bad();  // a function gives its value with RETURN
            if (solid(b, e + 1) < b.size()) return bad();  // one statement only
            if (isWord(b, s0, "BEGIN") || isWord(b, s0, "CREATE")) return bad();
            sql = substituted(s0, e);
            if (isWord(b, s0, "SELECT")) {
                // SELECT a, b INTO p, q FROM ...: the selected values go to the binds of p and q.
                std::size_t into = e, from = e;
                int depth = 0;
                for (std::size_t i = s0; i < e; ++i) {
                    if (isPunct(b, i, "(")) ++depth;
                    if (isPunct(b, i, ")")) --depth;
                    if (depth == 0 && into == e && isWord(b, i, "INTO")) into = i;
                    if (depth == 0 && into != e && isWord(b, i, "FROM")) {
                        from = i;
                        break;
                    }
                }
                if (into != e) {
                    std::vector<std::pair<std::size_t, std::size_t>> exprs;
                    std::size_t start = solid(b, s0 + 1);
                    depth = 0;
                    for (std::size_t i = start; i <= into; ++i) {
                        if (i < into && isPunct(b, i, "(")) ++depth;
                        if (i < into && isPunct(b, i, ")")) --depth;
                        if (i == into || (depth == 0 && isPunct(b, i, ","))) {
                            if (solid(b, start) >= i) return bad();
                            exprs.emplace_back(start, i);
                            start = i + 1;
                        }
                    }
                    std::vector<const Param*> targets;
                    for (std::size_t i = solid(b, into + 1); i < from; i = solid(b, i + 1)) {
                        const Param* target = paramOf(i);
                        if (!target) return bad();
                        if (target->mode == "IN")
                            return pls("expression '" + target->name + "' cannot be used as an assignment target");
                        targets.push_back(target);
                        i = solid(b, i + 1);
                        if (i < from && !isPunct(b, i, ",")) return bad();
                    }
                    if (targets.size() != exprs.size()) return bad();
                    std::string select;
                    for (std::size_t j = 0; j < exprs.size(); ++j)
                        select += std::string(j == 0 ? "SELECT " : ", ") + "(" +
                                  substituted(exprs[j].first, exprs[j].second) + ") AS " + quoteName(targets[j]->bind);
                    sql = select + (from < e ? " " + substituted(from, e) : std::string());
                }
            }
        }
        return rewrite(session, sql, out, err);
    }

    static bool loopbackLink(const Session& session, const std::string& link) {
        bool found = false;
        ServerError ignored;
        const_cast<Session&>(session).engineQuery(
            "SELECT 1 FROM zv_dict.db_links WHERE upper(db_link)=upper(?1) AND (owner=?2 OR owner='PUBLIC') "
            "AND upper(host)='LOOPBACK'",
            {Value::ofText(link), Value::ofText(session.user())}, [&](const std::vector<Value>&) { found = true; },
            ignored);
        return found;
    }
};

}  // namespace

thread_local bool OracleDialect::probing_ = false;

const Dialect* oracleDialect() {
    static const OracleDialect d;
    return &d;
}

}  // namespace dbserver

// ---------------------------------------------------------------------------------------------- NUMBER bytes

namespace dbserver::oracle {

bool encodeNumber(std::string_view text, std::string& bytes) {
    bytes.clear();
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Significant digits D and exponent E with value = 0.D x 10^E.
    std::string digits;
    long exp10 = 0;
    bool seenPoint = false, any = false;
    for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
        if (text[i] == '.') {
            if (seenPoint) return false;
            seenPoint = true;
            continue;
        }
        any = true;
        if (digits.empty() && text[i] == '0') {
            if (seenPoint) --exp10;
            continue;
        }
        digits += text[i];
        if (!seenPoint) ++exp10;
    }
    if (!any) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) expNegative = text[i++] == '-';
        long e = 0;
        std::size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && e < 100000) e = e * 10 + (text[i++] - '0');
        if (i == start) return false;
        exp10 += expNegative ? -e : e;
    }
    while (i < text.size() && text[i] == ' ') ++i;
    if (i != text.size()) return false;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.empty()) {
        bytes.assign(1, static_cast<char>(0x80));
        return true;
    }
    if (exp10 % 2 != 0) digits.insert(digits.begin(), '0'), ++exp10;
    if (digits.size() % 2) digits += '0';
    if (digits.size() > 40) {  // round half up at 20 base-100 digits
        bool up = digits[40] >= '5';
        digits.resize(40);
        for (std::size_t k = digits.size(); up && k-- > 0;) {
            if (digits[k] == '9') digits[k] = '0';
            else ++digits[k], up = false;
        }
        if (up) digits.insert(0, "01"), exp10 += 2;
        while (digits.size() > 2 && digits.compare(digits.size() - 2, 2, "00") == 0) digits.resize(digits.size() - 2);
    }
    long e100 = exp10 / 2 - 1;
    if (e100 > 62) return false;  // 1e126 and more: numeric overflow
    if (e100 < -65) {
        bytes.assign(1, static_cast<char>(0x80));
        return true;
    }
    // At most 20 base-100 digits after the exponent byte, and the terminator: the bytes are laid out in place.
    char out[22];
    std::size_t n = 0;
    out[n++] = static_cast<char>(negative ? 0x3E - e100 : 0xC1 + e100);
    for (std::size_t k = 0; k < digits.size(); k += 2) {
        int pair = (digits[k] - '0') * 10 + (digits[k + 1] - '0');
        out[n++] = static_cast<char>(negative ? 101 - pair : pair + 1);
    }
    if (negative && n < 21) out[n++] = static_cast<char>(102);
    bytes.assign(out, n);
    return true;
}

bool decodeNumber(std::string_view bytes, std::string& out) {
    out.clear();
    if (bytes.empty() || bytes.size() > 22) return false;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    if (bytes.size() == 1 && b(0) == 0x80) {
        out = "0";
        return true;
    }
    bool negative = b(0) < 0x80;
    long e100 = negative ? 0x3E - static_cast<long>(b(0)) : static_cast<long>(b(0)) - 0xC1;
    std::size_t end = bytes.size();
    if (negative && b(end - 1) == 102) --end;
    std::string digits;
    for (std::size_t k = 1; k < end; ++k) {
        int pair = negative ? 101 - b(k) : b(k) - 1;
        if (pair < 0 || pair > 99) return false;
        digits += static_cast<char>('0' + pair / 10);
        digits += static_cast<char>('0' + pair % 10);
    }
    if (digits.empty()) return false;
    // value = 0.digits x 10^(2 * (e100 + 1))
    long point = 2 * (e100 + 1);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    std::size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) {
        out = "0";
        return true;
    }
    digits.erase(0, lead);
    point -= static_cast<long>(lead);
    // Written straight into out, which keeps its room from value to value.
    if (negative) out += '-';
    if (point <= 0) {
        out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out.append(digits).append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point)).append(1, '.').append(digits, static_cast<std::size_t>(point));
    }
    return true;
}

void encodeInteger(std::int64_t value, std::string& bytes) {
    bytes.clear();
    if (value == 0) {
        bytes.assign(1, static_cast<char>(0x80));
        return;
    }
    bool negative = value < 0;
    std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    int pairs[10], n = 0;  // base-100 digits, the least significant first
    while (m > 0) pairs[n++] = static_cast<int>(m % 100), m /= 100;
    long e100 = n - 1;
    int last = 0;  // trailing zero digits are not stored
    while (pairs[last] == 0) ++last;
    char out[12];
    std::size_t size = 0;
    out[size++] = static_cast<char>(negative ? 0x3E - e100 : 0xC1 + e100);
    for (int k = n - 1; k >= last; --k) out[size++] = static_cast<char>(negative ? 101 - pairs[k] : pairs[k] + 1);
    if (negative) out[size++] = static_cast<char>(102);
    bytes.assign(out, size);
}

bool decodeInteger(std::string_view bytes, std::int64_t& out) {
    if (bytes.empty() || bytes.size() > 22) return false;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    if (bytes.size() == 1 && b(0) == 0x80) {
        out = 0;
        return true;
    }
    bool negative = b(0) < 0x80;
    long e100 = negative ? 0x3E - static_cast<long>(b(0)) : static_cast<long>(b(0)) - 0xC1;
    std::size_t end = bytes.size();
    if (negative && b(end - 1) == 102) --end;
    if (end <= 1) return false;
    // value = 0.digits x 10^point: the digits before the point make the number, those after it must be zeros
    long point = 2 * (e100 + 1), index = 0;
    std::uint64_t v = 0;
    constexpr std::uint64_t kRoom = 99999999999999999ull;  // v <= kRoom takes one more digit within 18
    for (std::size_t k = 1; k < end; ++k) {
        int pair = negative ? 101 - b(k) : b(k) - 1;
        if (pair < 0 || pair > 99) return false;
        for (int digit : {pair / 10, pair % 10}) {
            if (index++ >= point) {
                if (digit != 0) return false;  // a fraction
            } else {
                if (v > kRoom) return false;
                v = v * 10 + static_cast<std::uint64_t>(digit);
            }
        }
    }
    for (; index < point; ++index) {
        if (v > kRoom) return false;
        v *= 10;
    }
    out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return true;
}

}  // namespace dbserver::oracle

// ---------------------------------------------------------------------------------------------- BFILE

namespace dbserver::oracle {

std::string bfileValue(std::string_view directory, std::string_view file) {
    return std::string(directory) + "/" + std::string(file);
}

bool splitBfile(std::string_view value, std::string& directory, std::string& file) {
    std::size_t slash = value.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    directory = std::string(value.substr(0, slash));
    file = std::string(value.substr(slash + 1));
    return true;
}

namespace {

// Whether `path` (resolved) is `dir` (resolved) or inside it.
bool inside(const std::string& path, const std::string& dir) {
    if (dir == "/") return true;
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

std::string resolved(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return {};
    std::string out(r);
    std::free(r);
    return out;
}

}  // namespace

int openBfile(Session& session, std::string_view value, std::string_view operation, ServerError& err, bool* missing) {
    if (missing) *missing = false;
    std::string op(operation);
    auto failed = [&](const std::string& why) {
        err = {22288, "ORA-22288: file or LOB operation " + op + " failed\n" + why};
        return -1;
    };
    std::string directory, file;
    if (!splitBfile(value, directory, file)) {
        err = {22275, errorText(22275)};
        return -1;
    }
    std::string path;
    bool found = false, granted = session.isDba();
    ServerError e;
    if (!session.engineQuery("SELECT directory_path, (SELECT count(*) FROM zv_dict.directory_grants g WHERE "
                             "g.directory_name = d.directory_name AND upper(g.grantee) IN (upper(?2), 'PUBLIC')) "
                             "FROM zv_dict.directories d WHERE directory_name = ?1",
                             {Value::ofText(directory), Value::ofText(session.user())},
                             [&](const std::vector<Value>& row) {
                                 found = true;
                                 path = row[0].asText();
                                 granted = granted || row[1].i > 0;
                             },
                             e)) {
        err = e;
        return -1;
    }
    if (!found) {
        err = {22285, errorText(22285, op)};
        return -1;
    }
    if (!granted) {
        err = {22286, errorText(22286, op)};
        return -1;
    }
    // The directory as it is now; a path that is not absolute names no place of its own.
    std::string root = path.empty() || path[0] != '/' ? std::string() : resolved(path);
    struct stat st{};
    if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        err = {22285, errorText(22285, op)};
        return -1;
    }
    if (file.empty()) return failed("no file name");
    std::string full = root + "/" + file;
    int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int code = errno;
        // A missing file is only reported as missing inside the directory: a name whose folder lies outside
        // says no more than any other escape.
        std::string folder = full.substr(0, full.rfind('/'));
        std::string where = resolved(folder);
        if (!where.empty() && where != root && !inside(where, root)) return failed("the file is outside its directory");
        if (code == ENOENT || code == ENOTDIR) {
            if (missing) *missing = true;
            return failed("No such file or directory");
        }
        return failed(std::strerror(code));
    }
    // What was opened, symbolic links followed: it must lie inside the directory (checked on the open file, so
    // a link changed after the name was resolved cannot lead outside).
    std::string opened = resolved("/proc/self/fd/" + std::to_string(fd));
    if (opened.empty() || !inside(opened, root)) {
        ::close(fd);
        return failed("the file is outside its directory");
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed("not a regular file");
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace dbserver::oracle

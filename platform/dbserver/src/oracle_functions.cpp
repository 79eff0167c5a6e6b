// The Oracle functions the server gives the engine (or replaces, where the engine's differ).
#include "oracle_dialect.h"
#include "dialect_callbacks.h"
#include "engine_functions.h"

namespace dbserver::oracle {

// ---------------------------------------------------------------------------------------------- functions

using fn::anyNull;
using fn::argText;
using fn::sessionOf;

// The server's empty string is NULL.
void resultText(sqlite3_context* ctx, const std::string& s) { fn::resultText(ctx, s, fn::Empty::null); }

// Builds the message from errorText for the code and makes it the function's error, passing its
// length so the whole text is used.
void oraError(sqlite3_context* ctx, int code) {
    std::string t = errorText(code);
    sqlite3_result_error(ctx, t.c_str(), static_cast<int>(t.size()));
}

// The session's user name goes through resultText, so an empty name comes back as NULL.
void fnUser(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, sessionOf(ctx)->user()); }

// The wall clock in local time to whole seconds: tm_year counts from 1900 and tm_mon from 0, so
// both are shifted before the Julian conversion. The day number with its fraction is what SYSDATE
// and the date functions below use as a date.
double nowJulian() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    CivilTime t{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return toJulian(t);
}

void fnSysdate(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_double(ctx, nowJulian()); }

// Only a true SQL NULL in the first argument picks the second; the chosen value is returned
// unchanged, with its type.
void fnNvl(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

// NVL2 picks the third argument when the first is NULL and the second otherwise, so the first is
// only tested and never returned.
void fnNvl2(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[2] : argv[1]);
}

// DECODE(expr, search1, result1, ..., [default]): NULL matches NULL.
void fnDecode(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // Search and result pairs start at index 1. For DECODE(2, 1,'a', 2,'b', 'z'), argc is 6: i=1
    // compares 2 with 1, then i=3 matches and returns 'b'.
    for (int i = 1; i + 1 < argc; i += 2) {
        bool bothNull = sqlite3_value_type(argv[0]) == SQLITE_NULL && sqlite3_value_type(argv[i]) == SQLITE_NULL;
        bool equal = false;
        if (!bothNull && sqlite3_value_type(argv[0]) != SQLITE_NULL && sqlite3_value_type(argv[i]) != SQLITE_NULL) {
            // Numeric affinity is applied first, so when both sides read as numbers the text '2.0'
            // equals the integer 2; otherwise both are compared as text.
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
    // An even argc leaves one argument after the last pair, the default; with an odd count nothing
    // matched gives NULL.
    if (argc % 2 == 0) sqlite3_result_value(ctx, argv[argc - 1]);
    else sqlite3_result_null(ctx);
}

// SUBSTR(s, start[, length]): start 0 counts as 1, a negative start counts from the end; a length below 1
// gives NULL.
void fnSubstr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // Any NULL argument makes the whole result NULL.
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    std::string s = argText(argv[0]);
    long n = static_cast<long>(s.size());
    // The start is truncated toward zero. For 'hello' with start -3: 5 - 3 + 1 = 3, so the default
    // length 3 gives 'llo'.
    long start = static_cast<long>(sqlite3_value_double(argv[1]));
    if (start == 0) start = 1;
    if (start < 0) start = n + start + 1;
    if (start < 1 || start > n) return sqlite3_result_null(ctx);
    long len = n - start + 1;
    if (argc > 2) {
        double l = sqlite3_value_double(argv[2]);
        // A length below 1, including 0.5, gives NULL; a length past the end is cut to what
        // remains, so SUBSTR('hello', 2, 10) is 'ello'.
        if (l < 1) return sqlite3_result_null(ctx);
        len = std::min(len, static_cast<long>(l));
    }
    // An empty piece cannot happen here, since start is within 1..n and len is at least 1.
    resultText(ctx, s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(len)));
}

// INSTR(s, sub[, start[, nth]]): 1-based position, 0 when absent; a negative start searches backwards.
void fnInstr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    std::string s = argText(argv[0]), sub = argText(argv[1]);
    long start = argc > 2 ? sqlite3_value_int(argv[2]) : 1;
    long nth = argc > 3 ? sqlite3_value_int(argv[3]) : 1;
    // Start 0, an nth below 1 or an empty search string all report 0, not found.
    if (start == 0 || nth < 1 || sub.empty()) return sqlite3_result_int(ctx, 0);
    long n = static_cast<long>(s.size());
    if (start > 0) {
        std::size_t pos = static_cast<std::size_t>(start - 1);
        // After each hit the search resumes one character later, so matches may overlap: 'aa' in
        // 'aaa' with nth 2 is found at position 2. A start past the end never enters the loop.
        for (; pos <= s.size(); ++pos) {
            pos = s.find(sub, pos);
            if (pos == std::string::npos) break;
            if (--nth == 0) return sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(pos + 1));
        }
    } else {
        // A negative start puts the first candidate at n + start, so -1 begins at the last
        // character; each earlier position is tried in turn. When n + start is below 0 the loop
        // never runs.
        for (long pos = n + start; pos >= 0; --pos)
            if (s.compare(static_cast<std::size_t>(pos), sub.size(), sub) == 0 && --nth == 0)
                return sqlite3_result_int64(ctx, pos + 1);
    }
    sqlite3_result_int(ctx, 0);
}

void pad(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool left) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    std::string s = argText(argv[0]);
    // The wanted length is truncated toward zero and capped at 32767.
    long n = static_cast<long>(sqlite3_value_double(argv[1]));
    std::string p = argc > 2 ? argText(argv[2]) : " ";
    if (n < 1 || p.empty()) return sqlite3_result_null(ctx);
    if (n > 32767) n = 32767;
    auto size = static_cast<std::size_t>(n);
    // Text already at least the wanted length is cut to it, for LPAD as well as RPAD.
    if (s.size() >= size) return resultText(ctx, s.substr(0, size));
    std::string fill;
    while (fill.size() < size - s.size()) fill += p;
    // The pad is repeated past the gap and then cut. LPAD('ab', 5, 'xy') needs 3 characters:
    // 'xyxy' is cut to 'xyx', giving 'xyxab'.
    fill.resize(size - s.size());
    resultText(ctx, left ? fill + s : s + fill);
}
// The left flag puts the fill before the text.
void fnLpad(sqlite3_context* ctx, int argc, sqlite3_value** argv) { pad(ctx, argc, argv, true); }
void fnRpad(sqlite3_context* ctx, int argc, sqlite3_value** argv) { pad(ctx, argc, argv, false); }

// Only the low 8 bits are kept, so 321 gives 65, 'A'. The result is written directly as one byte
// rather than through resultText.
void fnChr(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    char c = static_cast<char>(sqlite3_value_int(argv[0]) & 0xFF);
    sqlite3_result_text(ctx, &c, 1, SQLITE_TRANSIENT);
}

// The code of the first byte, read unsigned so bytes above 127 come out as 128..255; empty text
// gives NULL.
void fnAscii(sqlite3_context* ctx, int, sqlite3_value** argv) {
    std::string s = argText(argv[0]);
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || s.empty()) return sqlite3_result_null(ctx);
    sqlite3_result_int(ctx, static_cast<unsigned char>(s[0]));
}

// Letters are upper-cased after any character that is not a letter or digit and lower-cased
// elsewhere: 'hello WORLD-x' becomes 'Hello World-X'.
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

// All arguments are joined as text; an empty join becomes NULL through resultText.
void fnConcat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    std::string out;
    for (int i = 0; i < argc; ++i) out += argText(argv[i]);
    resultText(ctx, out);
}

// The number as the server writes it: integers without a fraction, others with up to 15 significant digits.
std::string numberText(double d) {
    // Whole values below 1e15 are written with no fraction, so 3.0 is '3'. 1e15 itself fails the
    // size test and %.15g writes it as '1e+15'.
    char buf[40];
    if (std::floor(d) == d && std::fabs(d) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", d);
    else std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

// Upper-cases the mask and looks for any of the date parts anywhere in it, so a mask holding 'Q'
// or 'MM' anywhere counts as a date mask.
bool isDateMask(std::string_view mask) {
    std::string m = upper(mask);
    for (const char* t : {"YY", "MM", "MON", "DD", "DAY", "DY", "HH", "MI", "SS", "RR", "Q"})
        if (m.find(t) != std::string::npos) return true;
    return false;
}

// A date mask applies only when the value is numeric, since dates are Julian day numbers.
void fnToChar(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    // An exact number (decimal text) is written with every digit, without zeros at the end of its fraction; read
    // as a double it would keep 15.
    if (argc == 1 && sqlite3_value_type(argv[0]) == SQLITE_TEXT)
        if (auto d = exact::parse(argText(argv[0]))) return resultText(ctx, exact::format(exact::withoutTrailingZeros(*d)));
    int t = sqlite3_value_numeric_type(argv[0]);
    if (argc > 1 && isDateMask(argText(argv[1])) && (t == SQLITE_FLOAT || t == SQLITE_INTEGER))
        return resultText(ctx, formatDate(fromJulian(sqlite3_value_double(argv[0])), argText(argv[1])));
    // An integer is written in full and any numeric mask is ignored.
    if (t == SQLITE_INTEGER) return resultText(ctx, std::to_string(sqlite3_value_int64(argv[0])));
    if (t == SQLITE_FLOAT) {
        double d = sqlite3_value_double(argv[0]);
        if (argc > 1) {
            std::string mask = argText(argv[1]);
            // Only the count of characters after the first '.' or 'D' is taken from the mask:
            // '999.99' gives 2, so 3.14159 becomes '3.14'. The digits before it set no width.
            auto dot = mask.find_first_of(".D");
            int decimals = dot == std::string::npos ? 0 : static_cast<int>(mask.size() - dot - 1);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", decimals, d);
            return resultText(ctx, buf);
        }
        return resultText(ctx, numberText(d));
    }
    // Text that is not a number comes back as it was.
    resultText(ctx, argText(argv[0]));
}

// Text is parsed with the mask, or with an empty mask when none is given; a failed parse is
// ORA-01861.
void fnToDate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    int t = sqlite3_value_type(argv[0]);
    if (t == SQLITE_FLOAT || t == SQLITE_INTEGER) return sqlite3_result_value(ctx, argv[0]);  // already a date
    CivilTime c;
    if (!parseDate(argText(argv[0]), argc > 1 ? argText(argv[1]) : std::string(), c)) return oraError(ctx, 1861);
    sqlite3_result_double(ctx, toJulian(c));
}

// Numbers pass unchanged. Text is trimmed of spaces only, not of tabs.
void fnToNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int t = sqlite3_value_type(argv[0]);
    if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
    if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return sqlite3_result_value(ctx, argv[0]);
    std::string s = argText(argv[0]);
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    char* end = nullptr;
    errno = 0;
    // An integer read comes first so '42' stays an integer. When it fails, including on overflow,
    // which sets errno, strtod reads '1e3' as 1000.0.
    long long ll = std::strtoll(s.c_str(), &end, 10);
    if (!s.empty() && *end == '\0' && errno == 0) return sqlite3_result_int64(ctx, ll);
    double d = std::strtod(s.c_str(), &end);
    // Empty text, trailing characters or an infinite or NaN result give ORA-01722.
    if (s.empty() || *end != '\0' || !std::isfinite(d)) return oraError(ctx, 1722);
    sqlite3_result_double(ctx, d);
}

void fnAddMonths(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    double jd = sqlite3_value_double(argv[0]);
    CivilTime t = fromJulian(jd);
    // A date on its month's last day stays on the last day. Jan 31, 2024 plus 1 gives Feb 29, and
    // Feb 28, 2023 plus 1 gives Mar 31.
    bool lastDay = t.day == daysIn(t.year, t.month);
    // Months are counted from year zero, so a negative month count carries back across years
    // through the division.
    int months = t.year * 12 + (t.month - 1) + sqlite3_value_int(argv[1]);
    t.year = months / 12, t.month = months % 12 + 1;
    // A day the new month lacks is clamped: Jan 30, 2024 plus 1 gives Feb 29.
    if (lastDay || t.day > daysIn(t.year, t.month)) t.day = daysIn(t.year, t.month);
    sqlite3_result_double(ctx, toJulian(t));
}

// Moves the date to its month's last day, keeping the time of day.
void fnLastDay(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    CivilTime t = fromJulian(sqlite3_value_double(argv[0]));
    t.day = daysIn(t.year, t.month);
    sqlite3_result_double(ctx, toJulian(t));
}

// The whole-month difference comes first: a = Mar 15 and b = Jan 10 give 2.
void fnMonthsBetween(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    CivilTime a = fromJulian(sqlite3_value_double(argv[0])), b = fromJulian(sqlite3_value_double(argv[1]));
    double months = (a.year - b.year) * 12 + (a.month - b.month);
    bool bothLast = a.day == daysIn(a.year, a.month) && b.day == daysIn(b.year, b.month);
    // Days and time differ only when the days differ and are not both month ends, taken over
    // 31-day months: the example adds 5/31. Mar 31 against Feb 29 gives exactly 1.
    if (a.day != b.day && !bothLast)
        months += ((a.day - b.day) + (a.hour - b.hour) / 24.0 + (a.minute - b.minute) / 1440.0 +
                   (a.second - b.second) / 86400.0) / 31.0;
    sqlite3_result_double(ctx, months);
}

// TRUNC(number[, digits]) truncates a number; TRUNC(date, mask) truncates a date to the day, month or year.
void fnTrunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    double v = sqlite3_value_double(argv[0]);
    // A text second argument means a date mask: the time of day is always dropped, MM/MON/MONTH
    // also resets the day, and YYYY/YY/YEAR resets both day and month.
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
    // Decimal text is truncated exactly by the exact helpers, which return true when they have
    // produced the result.
    if (exact::roundDecimalText(ctx, argv[0], digits, true)) return;
    if (sqlite3_value_numeric_type(argv[0]) == SQLITE_INTEGER && digits >= 0) return sqlite3_result_value(ctx, argv[0]);
    // TRUNC(123.456, -1): the scale is 0.1, trunc(12.3456) is 12, and 12 / 0.1 gives 120, returned
    // as an integer.
    double scale = std::pow(10.0, digits);
    double r = std::trunc(v * scale) / scale;
    // The 9e18 bound keeps the cast within a 64-bit integer; larger values and positive digit
    // counts stay doubles.
    if (digits <= 0 && std::fabs(r) < 9e18) return sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(r));
    sqlite3_result_double(ctx, r);
}

// EMPTY_CLOB() and EMPTY_BLOB(): a large object with no content yet (not NULL), to be written through a locator.
void fnEmptyClob(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_text(ctx, "", 0, SQLITE_STATIC); }
void fnEmptyBlob(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_zeroblob(ctx, 0); }

// BFILENAME('DIR', 'file'): a file locator's value, the directory object's name and the file's (see bfileValue).
// The directory object is looked for when the file is opened, not here.
void fnBfilename(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // A NULL directory or file name gives NULL.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    // The joined value always holds the '/', so it is never empty and never becomes NULL.
    resultText(ctx, bfileValue(argText(argv[0]), argText(argv[1])));
}

void fnRowidToChar(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    // The integer rowid goes out in the text form rowidText gives.
    resultText(ctx, rowidText(sqlite3_value_int64(argv[0])));
}

void fnGreatest(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    // Any NULL argument gives NULL. The first argument starts as the best, and a tie keeps the
    // earlier one.
    int best = 0;
    for (int i = 1; i < argc; ++i) {
        // Whether two values are compared as numbers or as text depends only on the argument being
        // tried.
        int ti = sqlite3_value_numeric_type(argv[i]);
        bool num = ti == SQLITE_INTEGER || ti == SQLITE_FLOAT;
        bool greater = num ? sqlite3_value_double(argv[i]) > sqlite3_value_double(argv[best])
                           : argText(argv[i]) > argText(argv[best]);
        // The int registered with the function decides the direction: above 0 keeps the greatest,
        // otherwise the least.
        bool want = *static_cast<const int*>(callbacks::data(ctx)) > 0;
        bool less = num ? sqlite3_value_double(argv[i]) < sqlite3_value_double(argv[best])
                        : argText(argv[i]) < argText(argv[best]);
        if (want ? greater : less) best = i;
    }
    // The winning argument is returned with its own type.
    sqlite3_result_value(ctx, argv[best]);
}

// zv_connect_step(path, rowid): a hierarchical query's path to a row, the path to its parent ("" for a root) and
// the row's id in 20 digits after a "/"; ORA-01436 when the row is on the path already (a loop in the data).
void fnConnectStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // For a non-negative id the entry is always 21 characters: rowid 7 gives
    // '/00000000000000000007'. This fixed width lets the path be scanned in 21-character steps.
    char id[32];
    std::snprintf(id, sizeof id, "/%020lld", static_cast<long long>(sqlite3_value_int64(argv[1])));
    std::string path = argText(argv[0]);
    // Each step compares one whole entry, so an id never matches inside a longer one.
    for (std::size_t at = 0; at + 21 <= path.size(); at += 21)
        if (path.compare(at, 21, id) == 0) return oraError(ctx, 1436);
    resultText(ctx, path + id);
}

// zv_scale(value, scale, truncate), as the exact numbers have it, but a value rounded to a NUMBER column's scale
// is kept as Oracle keeps a number: without zeros at the end of its fraction (0.0004 in a NUMBER(6,3) is 0, not
// "0.000"; 2.0004 is 2). Values that need no rounding are kept as they are.
void fnScale(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // Only text that parses as an exact decimal is rounded. Other values, and decimals already
    // within the places ('1.5' with 3 places), are returned unchanged.
    int places = sqlite3_value_int(argv[1]);
    std::optional<exact::Decimal> d;
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) d = exact::parse(argText(argv[0]));
    if (!d || d->scale <= places) return sqlite3_result_value(ctx, argv[0]);
    // The third argument chooses truncation over rounding; a result that cannot be kept is
    // ORA-01426.
    auto r = exact::round(*d, places, sqlite3_value_int(argv[2]) != 0);
    if (!r) return oraError(ctx, 1426);
    std::string text = exact::format(exact::withoutTrailingZeros(*r));
    sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Declared-type helpers used by the dictionary views.
void fnTypeName(sqlite3_context* ctx, int, sqlite3_value** argv) { resultText(ctx, describeType(argText(argv[0])).name); }
// The length comes straight from describeType and is never NULL.
void fnTypeLength(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_int(ctx, describeType(argText(argv[0])).length);
}
// A negative precision from describeType means none and is returned as NULL, and the same holds
// for scale below.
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

// HEXTORAW(text): the bytes that hexadecimal text spells (either case; an odd count of digits takes a leading 0,
// as Oracle reads it). Bytes stay as they are and NULL (or empty text, which is NULL here) is NULL; anything that
// is not hexadecimal is ORA-01465. The server stores a text value given to a RAW column through it
// (exact::Rules::hexTextTypes), as Oracle converts one implicitly.
void fnHexToRaw(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // Blobs and NULLs pass through unchanged.
    const int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL || type == SQLITE_BLOB) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    const std::string hex = argText(argv[0]);
    if (hex.empty()) {
        sqlite3_result_null(ctx);
        return;
    }
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    // 'ABC' has 3 digits, so it takes 2 bytes with at = 1. Digit 0 fills byte 0 with 0x0A, and
    // digits 1 and 2 fill byte 1 with 0xBC.
    std::string bytes((hex.size() + 1) / 2, '\0');
    std::size_t at = hex.size() % 2;  // an odd count: the first byte has one digit
    for (std::size_t i = 0; i < hex.size(); ++i) {
        const int d = digit(hex[i]);
        if (d < 0) return oraError(ctx, 1465);
        const std::size_t b = (i + at) / 2;
        // Each byte gets its two digits by shifting in 4 bits at a time, high digit first; the
        // cast to char drops the overflow past 8 bits.
        bytes[b] = static_cast<char>((static_cast<unsigned char>(bytes[b]) << 4) | d);
    }
    sqlite3_result_blob(ctx, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// RAWTOHEX(raw): the bytes as upper-case hexadecimal text; a text argument is read as HEXTORAW reads it first.
void fnRawToHex(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // A zero-length blob may give a null pointer, so it is read as no bytes; its empty hex then
    // becomes NULL through resultText.
    std::string bytes;
    const int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL) return sqlite3_result_null(ctx);
    if (type == SQLITE_BLOB) {
        const auto* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
        bytes.assign(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    } else {
        // Text is checked digit by digit (ORA-01465 on any other character), then upper-cased,
        // with a leading '0' added to an odd count, as HEXTORAW would pad it.
        for (char c : argText(argv[0]))
            if (!std::isxdigit(static_cast<unsigned char>(c))) return oraError(ctx, 1465);
        std::string hex = argText(argv[0]);
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return resultText(ctx, hex.size() % 2 ? "0" + hex : hex);
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // The high nibble comes first, then the low: byte 0xA5 is written as 'A5'.
    for (unsigned char b : bytes) hex += kDigits[b >> 4], hex += kDigits[b & 15];
    resultText(ctx, hex);
}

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
    {"hextoraw", 1, fnHexToRaw, false},
    {"rawtohex", 1, fnRawToHex, false},
};

// Names repeat once for each argument count they accept, such as SUBSTR with 2 and 3. DECODE alone
// is listed with -1, and fnDecode reads argc to find its pairs and default.
std::span<const FnRow> functionTable() { return kFunctions; }

}  // namespace dbserver::oracle

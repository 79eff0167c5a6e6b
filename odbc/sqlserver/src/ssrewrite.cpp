// The SQL Server driver's pure helpers: scalar-function escapes in SQL Server's words, the catalog procedures'
// argument text, statement verbs and positioned-statement cursor names, and the decoding of the client's
// binary datetime and money forms.
#include "ss.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Returns an upper-cased copy, byte by byte through toupper, so a word can be compared with fixed
// upper-case keywords whatever case the statement used.
std::string upper(std::string_view s) {
    std::string o(s);
    for (char& c : o) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return o;
}

// Whether a word is `upperWord` (given in upper case), in any case.
bool ieq(std::string_view word, std::string_view upperWord) {
    // Only the first argument is folded, so upperWord must already be upper case or nothing
    // matches; an empty word never equals a keyword because the sizes differ first.
    return word.size() == upperWord.size() &&
           std::equal(word.begin(), word.end(), upperWord.begin(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// Calls f(word, position) for each word outside quotes and comments; stops when f returns true.
template <class F>
void forEachWord(std::string_view sql, F f) {
    // Words are runs of letters, digits, '_', '#', '@' and '$', so "123" and "@p" are words too; f
    // gets the word and its offset in sql, and blanks, punctuation, quoted text and comments are
    // stepped over.
    std::size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        // Quoted text ends at its closing character, and a doubled quote ('it''s') stays inside
        // the literal; a bracketed name ends at the first ']', with no doubling.
        if (c == '\'' || c == '"' || c == '[') {
            char close = c == '[' ? ']' : c;
            std::size_t j = i + 1;
            while (j < sql.size()) {
                if (sql[j] == close) {
                    if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Steps past the closing character; with an unclosed quote j is already at the end, so
            // i passes it and the walk stops with the rest unread.
            i = j + 1;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            std::size_t e = sql.find("*/", i + 2);
            // An unclosed block comment runs to the end of the text.
            i = e == std::string_view::npos ? sql.size() : e + 2;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '@' || c == '$') {
            std::size_t j = i;
            while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' ||
                                      sql[j] == '#' || sql[j] == '@' || sql[j] == '$'))
                ++j;
            // A true result from f stops the walk at once, which is how ssVerb reads only the
            // first word.
            if (f(sql.substr(i, j - i), i)) return;
            i = j;
        } else {
            ++i;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------- messages, versions

SSMessageMapping ssMapServerMessage(int number, int severity, bool emptyText) {
    // PRINT (number 0) is a warning whose text is the message; database and language changes say nothing
    if (number == 0) return {SSMessageMapping::warning, 2};
    if (number == 5701 || number == 5703) return {SSMessageMapping::ignore, 0};
    // A message numbered -1 with no text is dropped; with text it goes on to the table and the
    // severity rules.
    if (number == -1 && emptyText) return {SSMessageMapping::ignore, 0};
    struct Row {
        int number, index;
    };
    // Each listed number maps to a framework index; a number not listed keeps index 60, and since
    // no number is listed twice the loop's match is the only one.
    static const Row kIndexes[] = {
        {102, 51}, {103, 51}, {170, 51}, {2812, 51}, {4604, 51}, {4901, 51}, {110, 30}, {213, 30},
        {159, 55}, {168, 34}, {232, 34}, {207, 57}, {1911, 57}, {208, 53}, {1906, 53}, {3701, 53},
        {4902, 53}, {233, 43}, {515, 43}, {2601, 43}, {257, 41}, {260, 41}, {911, 24}, {4002, kaErrAuthorization},
        {1200, 2}, {3902, 2}, {3903, 2}, {1913, 54}, {2705, 56}, {2714, 52}, {3607, 39}, {4501, 31},
        {4502, 31},
        // a value longer than its column, refused (22001)
        {8152, kaErrRightTruncation},
        // the server broke the command off: the application's cancel, or the statement's time-out
        {6001, kaErrCancelled}, {6002, kaErrTimeout},
    };
    int index = 60;
    for (const Row& r : kIndexes)
        if (r.number == number) index = r.index;
    // Numbers mapped to index 2 are warnings whatever their severity.
    if (index == 2) return {SSMessageMapping::warning, 2};
    // A cancel or a time-out stays an error even at severity 10 or less, so the statement ends as
    // cancelled or timed out rather than with a warning.
    if (index == kaErrCancelled || index == kaErrTimeout) return {SSMessageMapping::error, index};
    // Informational messages (severity up to 10) are warnings: the statement went on.
    if (severity <= 10) return {SSMessageMapping::warning, index == 60 ? 2 : index};
    // Example: number 208 at severity 16 gives error index 53; an unlisted number gives warning
    // index 2 at severity 10 and error index 60 at severity 16.
    return {SSMessageMapping::error, index};
}

unsigned ssClientVersion(std::string_view text) {
    std::string t(text);
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The text is matched in any case, since it was upper-cased above.
    std::size_t at = t.find("DB-LIBRARY VERSION");
    if (at == std::string::npos) return 0;
    // the major digit follows "VERSION" and a blank; the minor digit after the point
    std::size_t v = t.find("VERSION", at) + 8;
    // The character between the two digits is not checked; the guard only keeps v+2 inside the
    // text.
    if (v + 2 >= t.size() || !std::isdigit(static_cast<unsigned char>(t[v])) ||
        !std::isdigit(static_cast<unsigned char>(t[v + 2])))
        return 0;
    // Only one digit on each side of the point is read: "DB-Library version 6.50.252" puts v on
    // '6' and v+2 on '5', giving 6*100+5*10 = 650.
    return static_cast<unsigned>((t[v] - '0') * 100 + (t[v + 2] - '0') * 10);
}

unsigned ssServerVersion(std::string_view text) {
    std::string t(text);
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t.find("MICROSOFT SQL SERVER") == std::string::npos) return 0;
    // The first '-' anywhere in the text is taken: in "Microsoft SQL Server 6.50 - 6.50.201"
    // dash+2 is '6' and dash+4 is '5', giving 650.
    std::size_t dash = t.find('-');
    if (dash == std::string::npos || dash + 4 >= t.size()) return 0;
    char major = t[dash + 2], minor = t[dash + 4];
    if (!std::isdigit(static_cast<unsigned char>(major)) || !std::isdigit(static_cast<unsigned char>(minor))) return 0;
    return static_cast<unsigned>((major - '0') * 100 + (minor - '0') * 10);
}

std::string ssDbmsVer(unsigned version, std::string_view dbmsVer) {
    char mm[16];
    // mm is the version as M.mm, "6.50" for 650, which the text after " - " must begin with.
    std::snprintf(mm, sizeof mm, "%u.%02u", version / 100, version % 100);
    std::string text(dbmsVer);
    std::size_t dash = text.find(" - ");
    if (dash == std::string::npos) return {};
    std::size_t tok = text.find_first_not_of(' ', dash + 2);
    if (tok == std::string::npos || text.compare(tok, std::strlen(mm), mm) != 0) return {};
    // The build is up to four characters after mm and one separator: "6.50.201" gives "201"; min
    // keeps the start inside the text, so a text ending right after "6.50" leaves the build empty
    // and the result "".
    std::string build = text.substr(std::min(text.size(), tok + std::strlen(mm) + 1), 4);
    while (!build.empty() && build.back() == ' ') build.pop_back();
    if (build.empty() || !std::all_of(build.begin(), build.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return {};
    // M.mm with a leading zero when M is one digit, then the build number in four digits
    char out[32];
    // The major is padded to two digits and the build to four: version 650 with build 201 gives
    // "06.50.0201".
    std::snprintf(out, sizeof out, "%02u.%02u.%04d", version / 100, version % 100, std::atoi(build.c_str()));
    return out;
}

void ssPacketUnits(long packetSize, int& units, int& writeBack) {
    units = writeBack = 0;
    // Examples: -1 opens with 10 units and writes 10 back; 4 opens with 4 and writes nothing; 4096
    // bytes gives 8 units, written back; 11 gives 1 through the floor of max; anything over 65535
    // is held there (127 units); 0 and negatives other than -1 give 0 and 0.
    if (packetSize == -1) units = writeBack = 10;
    else if (packetSize >= 1 && packetSize <= 10) units = static_cast<int>(packetSize);
    else if (packetSize > 10) units = writeBack = static_cast<int>(std::max(1L, std::min(packetSize, 65535L) / 512));
}

SybRewrite ssScalarFunction(int function, std::string_view name, const std::vector<std::string>& args,
                            unsigned serverVersion) {
    if (function == fnTimestampadd || function == fnTimestampdiff) {
        SybRewrite r;
        // The interval is the first argument, upper-cased and trimmed at both ends; with no
        // arguments it is empty and fails the prefix test below.
        std::string interval = args.empty() ? std::string() : upper(args[0]);
        while (!interval.empty() && interval.back() == ' ') interval.pop_back();
        interval.erase(0, interval.find_first_not_of(' '));
        // rfind from position 0 is a prefix test: only an interval starting with SQL_TSI_ is read
        // further, anything else is a syntax error 6045 quoting it.
        if (interval.rfind("SQL_TSI_", 0) != 0) {
            r.ok = false, r.errorIndex = kaErrSyntax, r.messageId = 6045, r.insert = interval;
            return r;
        }
        std::string part = interval.substr(8);
        // Only DAY and MONTH translate; the other listed intervals are reported as not implemented
        // (6022) and any other word as a syntax error (6045).
        if (part != "DAY" && part != "MONTH") {
            static const char* kValid[] = {"FRAC_SECOND", "SECOND", "MINUTE", "HOUR", "WEEK", "QUARTER", "YEAR"};
            bool valid = std::any_of(std::begin(kValid), std::end(kValid), [&](const char* k) { return part == k; });
            r.ok = false, r.errorIndex = valid ? kaErrNotImplemented : kaErrSyntax;
            r.messageId = valid ? 6022 : 6045;
            r.insert = interval;
            return r;
        }
        // The count is checked after the interval, so a bad interval is reported before a wrong
        // number of arguments.
        if (args.size() != 3) {
            r.ok = false, r.errorIndex = kaErrSyntax, r.messageId = 6022, r.insert = std::string(name);
            return r;
        }
        // The part after SQL_TSI_ becomes the datepart: TIMESTAMPADD(SQL_TSI_DAY,3,d) gives
        // "DATEADD (DAY,3,d)"; the other two arguments go in untrimmed.
        r.text = std::string(function == fnTimestampadd ? "DATEADD (" : "DATEDIFF (") + part + "," + args[1] + "," +
                 args[2] + ")";
        return r;
    }
    // SQL Server 6 has decimal: CONVERT(x, SQL_DECIMAL) is decimal(38,4), as on Sybase 10 and later.
    return sybScalarFunction(function, name, args, std::max(serverVersion, 1000u));
}

void ssAppendCatalogArg(std::string& text, const char* name, const std::optional<std::string>& value, bool numeric,
                        bool positional) {
    if (!value) {
        // The bare comma holds a missing argument's place for positional calls; a later named
        // argument strips it again.
        text += ",";
        return;
    }
    if (!positional) {
        // commas left by skipped arguments go: a named argument needs no place holder
        while (!text.empty() && text.back() == ',') text.pop_back();
        // Example: "sp_x @a='1',," followed by named b="2" becomes "sp_x @a='1',@b='2',"; a text
        // ending in a blank, such as the procedure name and its blank, takes its first argument
        // with no comma.
        if (!text.empty() && text.back() != ' ') text += ",";
        text += "@";
        text += name;
        text += "=";
    }
    if (numeric) {
        // A numeric value holding any non-digit is written as 0.
        text += std::all_of(value->begin(), value->end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })
                    ? *value : "0";
    } else {
        // The chosen quote is doubled inside the value: O'Brien becomes 'O''Brien'; a positional
        // or table_type value goes in double quotes, and '"' is doubled instead.
        char q = positional || std::string_view(name) == "table_type" ? '"' : '\'';
        text += q;
        for (char c : *value) {
            if (c == q) text += q;
            text += c;
        }
        text += q;
    }
    text += ",";
}

std::string ssFinishCatalogText(std::string text) {
    while (!text.empty() && (text.back() == ',' || text.back() == ' ')) text.pop_back();
    return text;
}

bool ssKeysetQuery(std::string_view select) {
    std::string words;  // the text upper-cased, quoted text left out, blanks before a parenthesis dropped
    for (std::size_t i = 0; i < select.size(); ++i) {
        char c = select[i];
        // Quoted text becomes a single blank so a keyword inside it cannot match; an unclosed
        // quote ends the scan, leaving the rest of the statement out of the test.
        if (c == '\'' || c == '"') {
            std::size_t close = select.find(c, i + 1);
            if (close == std::string_view::npos) break;
            i = close;
            words += ' ';
            continue;
        }
        // Blanks before '(' are dropped so "COUNT (" is found as "COUNT(".
        if (c == '(') {
            while (!words.empty() && std::isspace(static_cast<unsigned char>(words.back()))) words.pop_back();
        }
        words += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // A keyword counts only with no letter, digit or '_' just before it and, unless it ends in
    // '(', none just after: "MAXVAL", "MY_MAX(" and "UNGROUPED" do not count.
    auto word = [&](std::string_view w) {
        for (std::size_t at = words.find(w); at != std::string::npos; at = words.find(w, at + 1)) {
            bool before = at == 0 || !(std::isalnum(static_cast<unsigned char>(words[at - 1])) || words[at - 1] == '_');
            std::size_t end = at + w.size();
            bool after = w.back() == '(' || end >= words.size() ||
                         !(std::isalnum(static_cast<unsigned char>(words[end])) || words[end] == '_');
            if (before && after) return true;
        }
        return false;
    };
    // Example: "SELECT COUNT (*) FROM t" holds COUNT( and is refused; "SELECT a FROM t WHERE
    // b='GROUP'" is accepted, since the quoted word was blanked.
    for (std::string_view w : {"COUNT(", "SUM(", "AVG(", "MIN(", "MAX(", "DISTINCT", "GROUP", "UNION", "HAVING"})
        if (word(w)) return false;
    return true;
}

std::string ssVerb(std::string_view sql) {
    std::string verb;
    // Parentheses are not word characters, so "(select ..." gives "SELECT"; a text of only blanks,
    // comments or quoted text gives "".
    forEachWord(sql, [&](std::string_view w, std::size_t) {
        verb = upper(w);
        return true;
    });
    return verb;
}

std::string ssCurrentOfCursor(std::string_view sql) {
    // read at every statement's execution: a text without the word CURRENT anywhere is passed over at once, and
    // otherwise the last three words seen (the latest last) are kept without copying them
    static constexpr std::string_view kCurrent = "CURRENT";
    // Only ASCII a to z are folded here; a hit inside a quote, a comment or a longer word still
    // goes on to the word walk, which decides.
    auto current = std::search(sql.begin(), sql.end(), kCurrent.begin(), kCurrent.end(), [](char a, char b) {
        return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
    });
    if (current == sql.end()) return {};
    std::string_view last[3];
    std::string name;
    forEachWord(sql, [&](std::string_view w, std::size_t) {
        if (ieq(last[0], "WHERE") && ieq(last[1], "CURRENT") && ieq(last[2], "OF")) {
            name = std::string(w);
            return true;
        }
        last[0] = last[1], last[1] = last[2], last[2] = w;
        return false;
    });
    return name;
}

SQL_TIMESTAMP_STRUCT ssDecodeDatetime(std::int32_t days, std::uint32_t ticks) {
    // 1/300 s ticks rounded to the millisecond: 299 ticks are .997, as the server shows them
    std::uint64_t ms = (static_cast<std::uint64_t>(ticks) * 1000 + 150) / 300;
    // Date and time are summed in milliseconds so ticks reaching a whole day carry into the date.
    std::int64_t total = static_cast<std::int64_t>(days) * 86400000 + static_cast<std::int64_t>(ms);
    // Floor division, so for a negative total rest still lies between 0 and a day less a
    // millisecond: days -1 with no ticks gives d = -1 and rest 0.
    std::int64_t d = total >= 0 ? total / 86400000 : -((-total + 86399999) / 86400000);
    std::int64_t rest = total - d * 86400000;
    // civil date from days since 1900-01-01
    std::int64_t z = d - 25567 + 719468;  // days since 1970 (1900 is 25567 days before), then since 0000-03-01
    // era counts whole 400-year cycles of 146097 days from 0000-03-01, rounded down also before
    // it; doe is the day within the cycle.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    // Worked: days 0 gives z 693901, era 4, doe 109513, yoe 299, doy 306, mp 10, month 1, day 1,
    // and year 1899+1, that is 1900-01-01.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0) to February (11).
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    SQL_TIMESTAMP_STRUCT ts{};
    // Years run from March here, so January and February (mm <= 2) belong to the next calendar
    // year.
    ts.year = static_cast<SQLSMALLINT>(y + (mm <= 2));
    ts.month = static_cast<SQLUSMALLINT>(mm);
    ts.day = static_cast<SQLUSMALLINT>(dd);
    ts.hour = static_cast<SQLUSMALLINT>(rest / 3600000);
    ts.minute = static_cast<SQLUSMALLINT>(rest / 60000 % 60);
    ts.second = static_cast<SQLUSMALLINT>(rest / 1000 % 60);
    // The fraction is in nanoseconds: whole milliseconds times 1,000,000.
    ts.fraction = static_cast<SQLUINTEGER>(rest % 1000) * 1000000u;
    return ts;
}

SQL_TIMESTAMP_STRUCT ssDecodeDatetime4(std::uint16_t days, std::uint16_t minutes) {
    // A minute is 60 × 300 = 18000 ticks: 750 minutes give 13,500,000 ticks, 12:30; even 65535
    // minutes fit in 32 bits.
    return ssDecodeDatetime(days, static_cast<std::uint32_t>(minutes) * 60u * 300u);
}

std::string ssMoneyText(std::int64_t v) {
    bool negative = v < 0;
    // Taking the magnitude as -(v+1)+1 avoids negating the most negative value, which would
    // overflow.
    std::uint64_t m = negative ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    char buf[40];
    // Example: -1 gives "-0.0001" and 123456 gives "12.3456".
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "", static_cast<unsigned long long>(m / 10000),
                  static_cast<unsigned long long>(m % 10000));
    return buf;
}

bool ssParseServerDate(std::string_view text, SQL_TIMESTAMP_STRUCT& out) {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::string t(text);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    // "Jun 29 1998 12:30PM" is the shortest form at 19 characters; the check also keeps every
    // fixed position read below inside the text.
    if (t.size() < 19) return false;
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (t.compare(0, 3, kMonths + m * 3, 3) == 0) month = m + 1;
    auto digits = [&](std::size_t at, std::size_t n, bool blankFirst, int& v) {
        v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            char c = t[at + k];
            // Day and hour may have a blank for their first digit, as in "Jun  9 1998  1:05AM".
            if (k == 0 && blankFirst && c == ' ') continue;
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            v = v * 10 + (c - '0');
        }
        return true;
    };
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, ms = 0;
    // Fixed layout: blanks at 3, 6 and 11, the day at 4, the year at 7, the hour at 12, ':' at 14
    // and the minute at 15.
    if (!month || t[3] != ' ' || !digits(4, 2, true, day) || t[6] != ' ' || !digits(7, 4, false, year) ||
        t[11] != ' ' || !digits(12, 2, true, hour) || t[14] != ':' || !digits(15, 2, false, minute))
        return false;
    std::size_t at = 17;
    // Seconds ":ss" may follow at 17, and milliseconds ":mmm" only after seconds.
    if (at < t.size() && t[at] == ':') {
        if (at + 3 > t.size() || !digits(at + 1, 2, false, second)) return false;
        at += 3;
        if (at < t.size() && t[at] == ':') {
            if (at + 4 > t.size() || !digits(at + 1, 3, false, ms)) return false;
            at += 4;
        }
    }
    // AM or PM must be exactly the last two characters, right after the time.
    if (at + 2 != t.size() || (t[at + 1] != 'M') || (t[at] != 'A' && t[at] != 'P')) return false;
    // Hours run 1 to 12, so "13:00PM" or "0:30AM" is refused; the day is checked against 31 only,
    // not against its month.
    if (hour < 1 || hour > 12 || minute > 59 || second > 59 || day < 1 || day > 31) return false;
    // 12AM is midnight, 12PM noon; the other PM hours are 12 later
    hour %= 12;
    // Example: "12:30PM" gives 12:30, "12:30AM" gives 00:30 and "1:05PM" gives 13:05.
    if (t[at] == 'P') hour += 12;
    out = SQL_TIMESTAMP_STRUCT{};
    out.year = static_cast<SQLSMALLINT>(year);
    out.month = static_cast<SQLUSMALLINT>(month);
    out.day = static_cast<SQLUSMALLINT>(day);
    out.hour = static_cast<SQLUSMALLINT>(hour);
    out.minute = static_cast<SQLUSMALLINT>(minute);
    out.second = static_cast<SQLUSMALLINT>(second);
    out.fraction = static_cast<SQLUINTEGER>(ms) * 1000000u;
    return true;
}

bool ssIsInsertValues(std::string_view sql) {
    bool insert = false, values = false;
    // Both words may stand anywhere and in any order; the walk never stops early, and words in
    // quotes or comments are not seen.
    forEachWord(sql, [&](std::string_view w, std::size_t) {
        std::string u = upper(w);
        insert = insert || u == "INSERT";
        values = values || u == "VALUES";
        return false;
    });
    return insert && values;
}

SybRewrite ssGatewayLiteral(EscapeType type, std::string_view value, bool insideInsertValues) {
    SybRewrite r;
    std::string v(value);
    // Blanks are trimmed at both ends before the shape is checked.
    v.erase(0, v.find_first_not_of(' '));
    while (!v.empty() && v.back() == ' ') v.pop_back();
    auto digits = [&](std::size_t at, std::size_t n) {
        return at + n <= v.size() &&
               std::all_of(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + n),
                           [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    // Only the shape yyyy-mm-dd in digits is checked, not the month or day ranges; a short form
    // such as "1998-6-29" fails.
    bool dateOk = v.size() >= 10 && digits(0, 4) && v[4] == '-' && digits(5, 2) && v[7] == '-' && digits(8, 2);
    std::string text;
    const char* function = nullptr;
    if (type == escDate && dateOk && v.size() == 10) {
        text = v, function = "DATE";
    } else if (type == escTime && v.size() == 8 && digits(0, 2) && v[2] == ':' && digits(3, 2) && v[5] == ':' &&
               digits(6, 2)) {
        // hh:mm:ss becomes hh.mm.ss: "12:30:15" gives TIME('12.30.15').
        text = v.substr(0, 2) + "." + v.substr(3, 2) + "." + v.substr(6, 2), function = "TIME";
    } else if (type == escTimestamp && dateOk && v.size() >= 19 && v[10] == ' ' && digits(11, 2) && v[13] == ':' &&
               digits(14, 2) && v[16] == ':' && digits(17, 2)) {
        std::string fraction = v.size() > 19 && v[19] == '.' ? v.substr(20) : std::string();
        // After the seconds only '.' and 1 to 9 digits may follow; anything else is a syntax error
        // 6080 quoting the trimmed value.
        if (v.size() > 19 && (v[19] != '.' || fraction.empty() || fraction.size() > 9 ||
                              !std::all_of(fraction.begin(), fraction.end(),
                                           [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))) {
            r.ok = false, r.errorIndex = kaErrSyntax, r.messageId = 6080, r.insert = v;
            return r;
        }
        // The fraction is padded or cut to six digits: ".5" gives 500000 and ".123456789" gives
        // 123456.
        fraction.resize(6, '0');
        // Example: "1998-06-29 12:30:15.5" becomes "1998-06-29-12.30.15.500000".
        text = v.substr(0, 10) + "-" + v.substr(11, 2) + "." + v.substr(14, 2) + "." + v.substr(17, 2) + "." + fraction;
        function = "TIMESTAMP";
    } else {
        r.ok = false, r.errorIndex = kaErrSyntax, r.messageId = 6080, r.insert = v;
        return r;
    }
    // Inside an INSERT ... VALUES the literal is only quoted: '1998-06-29' instead of
    // DATE('1998-06-29').
    r.text = insideInsertValues ? "'" + text + "'" : std::string(function) + "('" + text + "')";
    return r;
}

SybRewrite ssGatewayFunction(int function, std::string_view name, const std::vector<std::string>& args) {
    SybRewrite r;
    // Joins the arguments with commas, as written, for the functions that pass them through.
    auto join = [&] {
        std::string s;
        for (std::size_t k = 0; k < args.size(); ++k) s += (k ? "," : "") + args[k];
        return s;
    };
    switch (function) {
    case fnLeft:
        // LEFT with other than two arguments leaves the switch for the syntax error below.
        if (args.size() != 2) break;
        r.text = "SUBSTR(" + args[0] + ",1," + args[1] + ")";
        return r;
    case fnSubstring: r.text = "SUBSTR(" + join() + ")"; return r;
    case fnLength: r.text = "LENGTH(" + join() + ")"; return r;
    case fnCurdate: r.text = "CURRENT DATE"; return r;
    case fnCurtime: r.text = "CURRENT TIME"; return r;
    case fnNow: r.text = "CURRENT TIMESTAMP"; return r;
    case fnDayofmonth: r.text = "DAY(" + join() + ")"; return r;
    case fnHour: case fnMinute: case fnMonth: case fnSecond: case fnYear:
        // The escape's own name is upper-cased and kept: hour(x) gives HOUR(x).
        r.text = upper(name) + "(" + join() + ")";
        return r;
    // USER takes no arguments; any given are dropped.
    case fnUser: r.text = "USER"; return r;
    default: break;
    }
    // Each function not handled above, and a LEFT with the wrong count, ends here as a syntax
    // error 6022 quoting its name.
    r.ok = false, r.errorIndex = kaErrSyntax, r.messageId = 6022, r.insert = std::string(name);
    return r;
}

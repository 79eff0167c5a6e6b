// The PROGRESS driver's text work: settings, database list, option strings, message numbers, statement
// rewrites, dates and escapes.
#include "prorewrite.h"

#include <odbcfw/odbcfw.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

// Uppercased copy, converted byte by byte through an unsigned char as toupper requires.
std::string upper(std::string_view s) {
    std::string o(s);
    for (char& c : o) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return o;
}

// True for a blank at i, with *width set to the bytes it spans: 1 for a space or tab, 2 for the
// byte pair 0x81 0x40. Past the end it is false and *width is left alone.
bool isBlank(std::string_view s, std::size_t i, std::size_t* width) {
    if (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
        *width = 1;
        return true;
    }
    if (i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0x81 && static_cast<unsigned char>(s[i + 1]) == 0x40) {
        *width = 2;
        return true;
    }
    return false;
}

}  // namespace

// Appends comma-separated names, each trimmed, and skips empty ones. A name already held, compared
// without case, is skipped with warning 1211 naming it; this test comes before the limit. Once
// five names are held, the next new one yields warning 1210 with "5" and ends the scan. Example:
// "a, b ,A" adds a and b and warns 1211 for "A".
void proAddDatabases(std::vector<std::string>& list, std::string_view names, std::vector<ProWarning>& warnings) {
    KaScanner scan(names);
    while (scan.position() < names.size()) {
        std::string name(strRightTrim(scan.getDelimitedToken(',')));
        std::size_t b = name.find_first_not_of(" \t");
        name = b == std::string::npos ? std::string() : name.substr(b);
        if (name.empty()) continue;
        bool dup = std::any_of(list.begin(), list.end(), [&](const std::string& n) { return strCompareCi(n, name) == 0; });
        if (dup) {
            warnings.push_back({1211, name});
            continue;
        }
        if (list.size() >= 5) {
            warnings.push_back({1210, "5"});
            break;
        }
        list.push_back(name);
    }
}

// gst wins over ansi, so with both set only " -Q2 " is added; oidOptions always come last.
std::string proServerOptions(const ProSettings& s) {
    std::string out = "-SV  -N " + s.oidProtocol + " -S " + s.oidService + " -H " + s.oidHost;
    if (s.gst)
        out += " -Q2 ";
    else if (s.ansi)
        out += " -Q ";
    if (s.hyphenated) out += " -esqlnopad ";
    if (!s.oidOptions.empty()) out += " " + s.oidOptions;
    return out;
}

// Leaves a blank slot of slotWidth characters for proFillNameSlot to write the name into; slotPos
// returns where the slot starts. The path goes in only for a direct connect, and -N, -S and -H
// only via a server.
std::string proDatabaseOptions(const ProSettings& s, std::size_t slotWidth, const std::string& user,
                               const std::string& password, std::size_t& slotPos) {
    std::string out = " -db ";
    if (!s.viaServer) {
        out += s.dbPath;
        char sep = 0;
        if (!s.databaseOS.empty() && (s.databaseOS[0] == 'W' || s.databaseOS[0] == 'w')) sep = '\\';
        if (!s.databaseOS.empty() && (s.databaseOS[0] == 'U' || s.databaseOS[0] == 'u')) sep = '/';
        // Without a DatabaseOS the path's own separator joins it to the name ('/' unless the path has only
        // '\'), so "/data" and "sports" make "/data/sports", never "/datasports"; an empty path adds none.
        if (s.databaseOS.empty() && !s.dbPath.empty())
            sep = s.dbPath.find('\\') != std::string::npos && s.dbPath.find('/') == std::string::npos ? '\\' : '/';
        // A DatabaseOS starting with W or U (either case) picks '\' or '/', and any other value
        // picks none. The separator is also added after an empty path, so DatabaseOS "Unix" with
        // no path gives " -db /".
        if (sep && (s.dbPath.empty() || s.dbPath.back() != sep)) out += sep;
    }
    slotPos = out.size();
    out.append(slotWidth, ' ');
    if (!user.empty()) {
        out += " -U " + user;
        if (!password.empty()) out += " -P " + password;
    }
    if (s.viaServer) {
        out += " -N " + s.dbProtocol + " -S " + s.dbService;
        if (!s.dbHost.empty()) out += " -H " + s.dbHost;
    }
    if (!s.dbOptions.empty()) out += " " + s.dbOptions;
    return out;
}

// When the slot fits, it is blanked and at most slotWidth - 1 characters of the name are written,
// so a blank always follows the name: width 8 and "sportsdb2" give "sportsd ". A slot reaching
// past the end leaves the options unchanged.
std::string proFillNameSlot(std::string options, std::size_t slotPos, std::size_t slotWidth, std::string_view name) {
    if (slotPos + slotWidth > options.size()) return options;
    std::fill(options.begin() + static_cast<std::ptrdiff_t>(slotPos),
              options.begin() + static_cast<std::ptrdiff_t>(slotPos + slotWidth), ' ');
    std::size_t n = std::min(name.size(), slotWidth > 0 ? slotWidth - 1 : 0);
    options.replace(slotPos, n, name.substr(0, n));
    return options;
}

// The word after the first "-ld", past any blanks (two-byte ones included), up to the next blank
// or the end: "-db x -ld  sports -U u" gives "sports". No "-ld" gives "".
std::string proLogicalName(std::string_view o) {
    std::size_t at = o.find("-ld");
    if (at == std::string_view::npos) return "";
    std::size_t i = at + 3, w = 0;
    while (isBlank(o, i, &w)) i += w;
    std::size_t start = i;
    while (i < o.size() && !isBlank(o, i, &w)) ++i;
    return std::string(o.substr(start, i - start));
}

std::string proCutAtPoint(std::string_view name) { return std::string(name.substr(0, name.find('.'))); }

// The number between the last '(' and the last ')', each found on its own. It is 0 when either is
// missing, when ')' is not at least two past '(', or when the text between is not all digits or is
// over nine digits long, which keeps atoi within a 32-bit int. "Not found. (962)" gives 962.
int proMessageNumber(std::string_view text) {
    std::size_t open = text.rfind('('), close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) return 0;
    std::string_view digits = text.substr(open + 1, close - open - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        digits.size() > 9)
        return 0;
    return std::atoi(std::string(digits).c_str());
}

// A number not listed here, including 0 from proMessageNumber, maps to kaErrGeneral.
int proErrorIndex(int number) {
    switch (number) {
    case 110: case 275: return kaErrIntegrity;
    case 132: return kaErrTableExists;
    case 138: case 201: case 965: return kaErrNoSuchColumn;
    case 223: return kaErrInvalidCast;
    case 247: case 1691: return kaErrSyntax;
    case 950: return kaErrDerivedTable;
    case 962: return kaErrNoSuchTable;
    case 963: return kaErrInsertValueList;
    case 1217: return kaErrIndexExists;
    case 710: return kaErrAuthorization;  // user id or password refused
    case 1986: return kaErrNoSuchIndex;
    case 1480: return kaErrCancelled;  // broken off by the application's cancel
    case 1481: return kaErrTimeout;    // ran past the statement's query time-out
    case 1483: return kaErrRightTruncation;  // a value longer than its column
    default: return kaErrGeneral;
    }
}

// Leading whitespace and two-byte blanks are skipped. If '(' follows, the text after it is
// returned with its last ')' turned into a space; otherwise the text comes back unchanged. "
// (select a from t)" gives "select a from t ".
std::string proStripOuterParens(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t w = 0;
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        } else if (isBlank(text, i, &w)) {
            i += w;
        } else {
            break;
        }
    }
    if (i >= text.size() || text[i] != '(') return std::string(text);
    std::string copy(text.substr(i + 1));
    std::size_t close = copy.rfind(')');
    if (close != std::string::npos) copy[close] = ' ';
    return copy;
}

// Rewrites name__digits as name[digits], the reverse of proColumnName, after skipping the verb's
// leading tokens of any kind: 1 for SELECT, 3 for DELETE or UPDATE, 4 for INSERT. Other verbs pass
// unchanged. "update t set x__1 = 5" gives "update t set x[1] = 5".
std::string proRewriteArrayNames(std::string_view text, int verb) {
    int skip = verb == BaseSqlString::verbSelect ? 1
               : verb == BaseSqlString::verbDelete || verb == BaseSqlString::verbUpdate ? 3
               : verb == BaseSqlString::verbInsert ? 4 : -1;
    if (skip < 0) return std::string(text);
    KaScanner scan(text, "-");
    std::string out;
    std::size_t copied = 0;
    int seen = 0;
    for (KaToken t = scan.next(); t.type != KaTokenType::End; t = scan.next()) {
        if (++seen <= skip || t.type != KaTokenType::Word) continue;
        std::string_view w = t.text;
        std::size_t us = w.find("__");
        if (us == std::string_view::npos || us == 0) continue;
        std::string_view digits = w.substr(us + 2);
        if (digits.empty() ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;  // my__col is a name, not an element
        out.append(text.substr(copied, t.pos - copied));
        out.append(w.substr(0, us)).append("[").append(digits).append("]");
        copied = t.pos + t.len;
    }
    out.append(text.substr(copied));
    return out;
}

// In create table text, past the first "(", each decimal written exactly as (20,10) gets precision
// 21; (20,10) is the pair proDeclaredType reports as FLOAT. Any other shape rewinds the scan to
// just after decimal.
std::string proRewriteCreateTable(std::string_view text) {
    KaScanner scan(text, "-");
    KaToken a = scan.next(), b = scan.next();
    if (!a.is("create") || !b.is("table")) return std::string(text);
    KaToken t;
    while ((t = scan.next()).type != KaTokenType::End && !(t.type == KaTokenType::Punct && t.text == "(")) {
    }
    std::string out(text);  // "20" and "21" have one length: positions stay valid
    while ((t = scan.next()).type != KaTokenType::End) {
        if (!t.is("decimal")) continue;
        std::size_t save = scan.position();
        KaToken open = scan.next(), p = scan.next(), comma = scan.next(), s = scan.next(), close = scan.next();
        if (open.text == "(" && p.type == KaTokenType::Number && p.text == "20" && comma.text == "," &&
            s.type == KaTokenType::Number && s.text == "10" && close.text == ")") {
            out.replace(p.pos, p.len, "21");
        } else {
            scan.setPosition(save);
        }
    }
    return out;
}

// The first [..] becomes "__" plus its contents and anything after ']' is dropped, so "qty[3]"
// gives "qty__3". With verifyKeywords, a name equal without case to TOTAL, AVG, COUNT, MIN or MAX
// gives "".
std::string proColumnName(std::string_view clientName, bool verifyKeywords) {
    std::string name(clientName);
    std::size_t open = name.find('[');
    std::size_t close = open == std::string::npos ? std::string::npos : name.find(']', open);
    if (close != std::string::npos) name = name.substr(0, open) + "__" + name.substr(open + 1, close - open - 1);
    if (verifyKeywords) {
        static const char* kWords[] = {"TOTAL", "AVG", "COUNT", "MIN", "MAX"};
        std::string u = upper(name);
        for (const char* k : kWords)
            if (u == k) return "";
    }
    return name;
}

// Splits at the first two '/' into two parts of one or two digits and a year of one to four
// digits, then pads them into yyyy-mm-dd; dayFirst makes the first part the day. "3/7/95" gives
// "0095-03-07". yearTooLong is set only for an all-digit year over four digits, after the other
// parts have passed.
bool proClientDateToIso(std::string_view text, bool dayFirst, std::string& out, bool* yearTooLong) {
    if (yearTooLong) *yearTooLong = false;
    std::size_t s1 = text.find('/'), s2 = s1 == std::string_view::npos ? s1 : text.find('/', s1 + 1);
    if (s2 == std::string_view::npos) return false;
    std::string_view a = text.substr(0, s1), b = text.substr(s1 + 1, s2 - s1 - 1), y = text.substr(s2 + 1);
    auto digits = [](std::string_view v) {
        return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    if (!digits(a) || !digits(b) || !digits(y) || a.size() > 2 || b.size() > 2) return false;
    if (y.size() > 4) {
        if (yearTooLong) *yearTooLong = true;
        return false;
    }
    std::string_view month = dayFirst ? b : a, day = dayFirst ? a : b;
    out = std::string(4 - y.size(), '0') + std::string(y) + "-" + std::string(2 - month.size(), '0') +
          std::string(month) + "-" + std::string(2 - day.size(), '0') + std::string(day);
    return true;
}

// Zero-padded mm/dd/yyyy, or dd/mm/yyyy when international: year 95, month 3, day 7 give
// "03/07/0095".
std::string proParamDate(int year, int month, int day, bool international) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", international ? day : month, international ? month : day, year);
    return buf;
}

// Byte-wise comparison of the uppercased text: "8.1C" and "8.2" sort before "8.2A", while "8.2b"
// does not.
bool proVersionBefore82A(std::string_view version) { return upper(version) < "8.2A"; }

// args is the parenthesized argument text, or empty. open drops its final ")" so an argument can
// follow, and inner drops its "(" so one can precede: "(x)" gives "LOG(x, 10)" for fnLog10 and
// "EXP(2.71828182845905, x)" for fnExp. An unknown fn returns false and leaves out untouched.
bool proEscapeFunction(int fn, std::string_view args, const std::string& user, const std::string& database,
                       std::string& out) {
    std::string a(args);
    std::string open = a.empty() ? "(" : a.substr(0, a.size() - (a.back() == ')' ? 1 : 0));  // without its ")"
    std::string inner = a.size() >= 2 ? a.substr(1) : ")";                               // after its "("
    switch (fn) {
    case fnAscii: out = "ASC(SUBSTRING" + open + ", 1, 1)" + ")"; return true;
    case fnChar: out = "CHR" + a; return true;
    case fnLcase: out = "LC" + a; return true;
    case fnLtrim: out = "LEFT\\-TRIM" + a; return true;
    case fnLength: out = "LENGTH(RIGHT\\-TRIM" + a + ")"; return true;
    case fnRepeat: out = "FILL" + a; return true;
    case fnReplace: out = "REPLACE" + a; return true;
    case fnRtrim: out = "RIGHT\\-TRIM" + a; return true;
    case fnSubstring: out = "SUBSTRING" + a; return true;
    case fnUcase: out = "CAPS" + a; return true;
    case fnAbs: out = "ABSOLUTE" + a; return true;
    case fnExp: out = "EXP(2.71828182845905, " + inner; return true;
    case fnLog: out = "LOG" + a; return true;
    case fnLog10: out = "LOG" + open + ", 10" + ")"; return true;
    case fnPower: out = "EXP" + a; return true;
    case fnSqrt: out = "SQRT" + a; return true;
    case fnCurdate: out = "TODAY"; return true;
    case fnDayofmonth: out = "DAY" + a; return true;
    case fnDayofweek: out = "WEEKDAY" + a; return true;
    case fnMonth: out = "MONTH" + a; return true;
    case fnYear: out = "YEAR" + a; return true;
    case fnUser: out = strCopyQuoted(user, '\''); return true;
    case fnDatabase: out = strCopyQuoted(database, '\''); return true;
    default: return false;
    }
}

// Only the shape of the first ten characters is checked (digits and hyphens, not their ranges),
// and anything after them, such as a timestamp's time, is dropped: "0095-03-07 10:00:00" gives
// '03\/07\/0095'.
bool proEscapeDate(std::string_view literal, std::string& out) {
    std::string_view d = literal.substr(0, 10);
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(d[i]))) return false;
    out.assign(1, '\'');
    out.append(d.substr(5, 2)).append("\\/").append(d.substr(8, 2)).append("\\/").append(d.substr(0, 4)).push_back('\'');
    return true;
}

// Matches the uppercased text before '(' with trailing blanks removed. sscanf reads up to two
// numbers after '('; a stays -1 when none is read, and b stays -1 when only one is.
ProDeclaredType proDeclaredType(std::string_view declared) {
    std::string d = upper(declared);
    int a = -1, b = -1;
    std::size_t paren = d.find('(');
    if (paren != std::string::npos && std::sscanf(d.c_str() + paren, "(%d , %d", &a, &b) < 1) a = -1;
    std::string base = d.substr(0, paren);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "INTEGER" || base == "INT" || base == "SMALLINT" || base == "TINYINT" || base == "BIGINT" || base == "RECID")
        return {SQL_INTEGER, 10, 0, "INTEGER"};
    if (base == "DECIMAL" || base == "DEC" || base == "NUMERIC" || base == "NUMBER") {
        // "decimal(60, 2)" gives DECIMAL 50,2 and a plain "numeric" gives DECIMAL 10,0; exactly
        // (20,10) is reported as FLOAT of 15.
        int p = a > 0 ? std::min(a, 50) : 10, s = b >= 0 ? b : 0;
        if (p == 20 && s == 10) return {SQL_FLOAT, 15, 0, "FLOAT"};
        return {SQL_DECIMAL, p, s, "DECIMAL"};
    }
    if (base == "FLOAT" || base == "REAL" || base == "DOUBLE") return {SQL_FLOAT, 15, 0, "FLOAT"};
    if (base == "LOGICAL" || base == "BIT" || base == "BOOLEAN") return {SQL_BIT, 1, 0, "LOGICAL"};
    if (base == "DATE") return {SQL_TYPE_DATE, 10, 0, "DATE"};
    // Any other name is reported as CHARACTER with SQL_VARCHAR, its length the first number capped
    // at 32767, or 255 when there is none.
    return {SQL_VARCHAR, a > 0 ? std::min(a, 32767) : 255, 0, "CHARACTER"};
}

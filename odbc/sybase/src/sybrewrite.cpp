// Escape clauses, CONVERT types, column nullability, the procedure-call check and the other text rewrites of
// the Sybase driver (see sybrewrite.h).
#include "sybrewrite.h"

#include <odbcfw/kastring.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

// Compares two views case-insensitively, byte by byte: the lengths must match first, so "exec"
// equals "EXEC" but "EXEC " does not. Each byte goes through unsigned char before toupper, so
// bytes above 127 are passed in range.
bool ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Builds a failed rewrite whose text stays empty. The caller reports the index, the message id and
// the insert, which every caller here fills with the rejected input.
SybRewrite fail(int index, unsigned msg, std::string insert = {}) {
    SybRewrite r;
    r.ok = false;
    r.errorIndex = index;
    r.messageId = msg;
    r.insert = std::move(insert);
    return r;
}

// A successful rewrite: ok keeps its default of true and the error fields stay zero.
SybRewrite text(std::string t) {
    SybRewrite r;
    r.text = std::move(t);
    return r;
}

// Drops only spaces, tabs, CR and LF at both ends. Input made only of these gives an empty string.
std::string trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// True when n digits start at `at`. A range running past the end is false, so callers can probe
// without checking the length first.
bool digitsAt(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return false;
    for (std::size_t i = at; i < at + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "hh:mm[:ss]" in 12-hour form: the hour, the rest as written and the AM/PM suffix. Nothing else may follow:
// the rest is copied into the literal written.
bool twelveHour(std::string_view hm, std::string& clock, std::string& suffix) {
    // The first digitsAt call already guarantees at least two characters, and the size check then
    // guarantees that hm[2] and hm[3..4] exist.
    if (!digitsAt(hm, 0, 2) || hm.size() < 5 || hm[2] != ':' || !digitsAt(hm, 3, 2)) return false;
    // Only "hh:mm" (5 characters) or "hh:mm:ss" (8 characters) passes, so a fraction or anything
    // else left on the text is refused.
    if (hm.size() != 5 && (hm.size() != 8 || hm[5] != ':' || !digitsAt(hm, 6, 2))) return false;
    int hour = (hm[0] - '0') * 10 + (hm[1] - '0');
    if (hour > 23) return false;
    suffix = hour < 12 ? "AM" : "PM";
    // Maps the 24-hour clock to 12-hour: 00 gives 12 AM, 12 gives 12 PM and 13 gives 01 PM.
    int h12 = hour % 12 == 0 ? 12 : hour % 12;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", h12);
    // Keeps everything from the first colon as written, so "13:05:30" gives the clock "01:05:30"
    // and the suffix "PM".
    clock = buf + std::string(hm.substr(2));
    return true;
}

// A simple tokenizer for statement checks: words, quoted texts, numbers and single punctuation.
struct Token {
    // start and end are byte offsets into the scanned text, with end one past the token's last
    // byte. Rewriters use them to cut or insert at exact places.
    enum Kind { word, quoted, number, punct } kind;
    std::string text;
    std::size_t start, end;
};

// Whitespace and both comment forms are skipped and never become tokens, so keyword checks see
// through comments. Quoted tokens keep their quote characters.
std::vector<Token> tokens(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    auto wordChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$' || c == '@';
    };
    while (i < s.size()) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            std::size_t e = s.find("*/", i + 2);
            i = e == std::string_view::npos ? s.size() : e + 2;
        } else if (c == '\'' || c == '"') {
            std::size_t j = i + 1;
            while (j < s.size()) {
                if (s[j] == c) {
                    // A doubled quote character stands for one quote inside the text, so 'it''s'
                    // stays a single token.
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unterminated quote ends with j at the text's size, and the min keeps end inside
            // the text, so the token runs to the end.
            std::size_t end = std::min(j + 1, s.size());
            out.push_back({Token::quoted, std::string(s.substr(i, end - i)), i, end});
            i = end;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
            out.push_back({Token::number, std::string(s.substr(i, j - i)), i, j});
            i = j;
        } else if (wordChar(c)) {
            std::size_t j = i;
            while (j < s.size() && wordChar(s[j])) ++j;
            out.push_back({Token::word, std::string(s.substr(i, j - i)), i, j});
            i = j;
        } else {
            // Any other character is a token of its own, so ".." comes out as two "." tokens.
            out.push_back({Token::punct, std::string(1, c), i, i + 1});
            ++i;
        }
    }
    return out;
}

// A word or a double-quoted identifier can be part of a name; a single-quoted text cannot.
bool isNamePart(const std::vector<Token>& t, std::size_t i) {
    return i < t.size() && (t[i].kind == Token::word || (t[i].kind == Token::quoted && t[i].text[0] == '"'));
}

// A dotted name from token i: its text, and i moved past it (nothing when there is no name).
std::string dottedName(const std::vector<Token>& t, std::size_t& i) {
    std::string name;
    if (!isNamePart(t, i)) return name;
    name = t[i++].text;
    // The loop goes on only while a "." is followed by at least one more token.
    while (i + 1 < t.size() && t[i].kind == Token::punct && t[i].text[0] == '.') {
        // "db..t": an empty owner between the dots
        std::size_t k = i + 1;
        std::string dots = ".";
        // For "db..t" the second dot is swallowed, so the tokens db . . t yield the name "db..t".
        if (k < t.size() && t[k].kind == Token::punct && t[k].text[0] == '.') dots = "..", ++k;
        // When no name part follows the dots, the loop stops with i still on the first dot, so the
        // caller sees that dot.
        if (!isNamePart(t, k)) break;
        name += dots + t[k].text;
        i = k + 1;
    }
    return name;
}

// Both token tests check the bounds first, so callers may ask about positions past the end.
bool isWordTok(const std::vector<Token>& t, std::size_t i, std::string_view w) {
    return i < t.size() && t[i].kind == Token::word && ieq(t[i].text, w);
}
bool isPunctTok(const std::vector<Token>& t, std::size_t i, char p) {
    return i < t.size() && t[i].kind == Token::punct && t[i].text[0] == p;
}

}  // namespace

// For example "13:05" gives "'01:05PM'". A malformed value fails with the trimmed text as the
// insert.
SybRewrite sybTimeLiteral(std::string_view value) {
    std::string v = trim(value), clock, suffix;
    if (v.size() < 5 || !twelveHour(v, clock, suffix)) return fail(51, 6080, v);
    return text("'" + clock + suffix + "'");
}

SybRewrite sybDateLiteral(std::string_view value) {
    std::string v = trim(value);
    // Only the exact form of four digits, a dash, two digits, a dash and two digits passes. The
    // dashes at positions 4 and 7 are dropped to give 'yyyymmdd'.
    if (v.size() != 10 || !digitsAt(v, 0, 4) || v[4] != '-' || !digitsAt(v, 5, 2) || v[7] != '-' || !digitsAt(v, 8, 2))
        return fail(51, 6080, v);
    return text("'" + v.substr(0, 4) + v.substr(5, 2) + v.substr(8, 2) + "'");
}

SybRewrite sybTimestampLiteral(std::string_view value) {
    std::string v = trim(value);
    // The date check runs on the first ten characters. The length of at least 16 then leaves room
    // for the space and an "hh:mm".
    SybRewrite d = sybDateLiteral(v.substr(0, 10));
    if (!d.ok || v.size() < 16 || v[10] != ' ') return fail(51, 6080, v);
    std::string time = v.substr(11), fraction;
    std::size_t dot = time.find('.');
    if (dot != std::string::npos) {
        fraction = time.substr(dot + 1);
        time.resize(dot);
        // A dot must be followed by digits only: "10:00." and "10:00.5x" both fail.
        if (fraction.empty() || !digitsAt(fraction, 0, fraction.size())) return fail(51, 6080, v);
    }
    if (time.size() != 5 && time.size() != 8) return fail(51, 6080, v);
    if (time.size() == 8 && (time[5] != ':' || !digitsAt(time, 6, 2))) return fail(51, 6080, v);
    std::string clock, suffix;
    if (!twelveHour(time, clock, suffix)) return fail(51, 6080, v);
    // d.text is the quoted 'yyyymmdd', so characters 1 to 8 are the bare digits.
    std::string out = "'" + d.text.substr(1, 8) + " " + clock;
    // A fraction of zeros only, such as ".000", is left out entirely.
    if (fraction.find_first_not_of('0') != std::string::npos) {
        // The fraction is padded or cut to milliseconds: ".5" gives "500" and ".1234" gives "123",
        // which the next step turns into "124".
        std::string ms = (fraction + "000").substr(0, 3);
        // the server keeps three-hundredths of a second: .xx3 and .xx6 are stored as .xx3(3) and .xx6(7)
        if (ms[2] == '3') ms[2] = '4';
        else if (ms[2] == '6') ms[2] = '7';
        out += ":" + ms;
    }
    // The AM/PM suffix comes after the optional milliseconds, for example '... 02:30:15:500PM'.
    return text(out + suffix + "'");
}

// Each type text ends in a comma because the caller writes the converted value directly after it,
// as in CONVERT(int,x).
std::string sybConvertTargetType(std::string_view keyword, bool noDecimal) {
    struct Row {
        const char* keyword;
        const char* type;
    };
    static const Row kMap[] = {
        {"SQL_CHAR", "char,"},         {"SQL_NUMERIC", "numeric(38,4),"}, {"SQL_INTEGER", "int,"},
        {"SQL_SMALLINT", "smallint,"}, {"SQL_FLOAT", "float,"},           {"SQL_DOUBLE", "float,"},
        {"SQL_REAL", "real,"},         {"SQL_VARCHAR", "varchar,"},       {"SQL_TYPE_TIMESTAMP", "datetime,"},
        {"SQL_TIMESTAMP", "datetime,"}, {"SQL_LONGVARCHAR", "text,"},     {"SQL_BINARY", "binary,"},
        {"SQL_VARBINARY", "varbinary,"}, {"SQL_LONGVARBINARY", "image,"}, {"SQL_TINYINT", "tinyint,"},
        {"SQL_BIT", "bit,"},
    };
    std::string k = trim(keyword);
    // SQL_DECIMAL is handled before the table because its text depends on noDecimal.
    if (ieq(k, "SQL_DECIMAL")) return noDecimal ? "money," : "decimal(38,4),";
    // The keyword is matched after trimming and without regard to case. An unknown keyword gives
    // "", which the caller turns into an error.
    for (const Row& r : kMap)
        if (ieq(k, r.keyword)) return r.type;
    return {};
}

// Like the CONVERT map, each date part ends in a comma so that the caller can append the remaining
// DATEADD or DATEDIFF arguments.
std::string sybIntervalPart(std::string_view keyword) {
    struct Row {
        const char* keyword;
        const char* part;
    };
    static const Row kParts[] = {
        {"SQL_TSI_FRAC_SECOND", "ms,"}, {"SQL_TSI_SECOND", "ss,"}, {"SQL_TSI_MINUTE", "mi,"},
        {"SQL_TSI_HOUR", "hh,"},        {"SQL_TSI_DAY", "dd,"},    {"SQL_TSI_WEEK", "wk,"},
        {"SQL_TSI_MONTH", "mm,"},       {"SQL_TSI_QUARTER", "qq,"}, {"SQL_TSI_YEAR", "yy,"},
    };
    std::string k = trim(keyword);
    for (const Row& r : kParts)
        if (ieq(k, r.keyword)) return r.part;
    return {};
}

SybRewrite sybScalarFunction(int function, std::string_view name, const std::vector<std::string>& args,
                             unsigned serverVersion) {
    // arg(i) is the trimmed argument, or "" when fewer arguments were given.
    auto arg = [&](std::size_t i) { return i < args.size() ? trim(args[i]) : std::string(); };
    // Rebuilds the call under a new name with every argument trimmed and joined by "," with no
    // spaces.
    auto call = [&](const std::string& fn) {
        std::string s = fn + "(";
        for (std::size_t i = 0; i < args.size(); ++i) s += (i ? "," : "") + trim(args[i]);
        return text(s + ")");
    };
    auto need = [&](std::size_t n) { return args.size() >= n; };
    // The upper-cased name is written out for the functions kept as named, and it is what the
    // day-number check compares against.
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The seconds of the day and the day number have no ODBC name of their own: the framework numbers them.
    switch (function) {
    case 1: case 2: case 4: case 9: case 13: case 14: case 15: case 16: case 17:  // ASCII ... SUBSTRING
        return call(upper);
    case 3:  // CONCAT
        if (!need(2)) break;
        // Concatenation becomes the server's "+" operator: CONCAT(a,b) gives a+b.
        return text(arg(0) + "+" + arg(1));
    case 6: return call("LOWER");
    case 18: return call("UPPER");
    case 7:  // LEFT
        if (!need(2)) break;
        // LEFT(s,n) gives SUBSTRING(s,1,n), starting at position 1.
        return text("SUBSTRING(" + arg(0) + ",1," + arg(1) + ")");
    case 8: return call("DATALENGTH");
    case 11: return call("REPLICATE");
    case 19: case 20: case 21: case 22: case 24: case 25: case 26: case 27: case 28: case 29: case 30: case 31:
    case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 40: case 41:
        return call(upper);
    case 23: return call("ATN2");
    case 32:  // MOD: each argument in its own parentheses, so that MOD(a+1,3) stays (a+1)%3
        if (!need(2)) break;
        return text("((" + arg(0) + ")%(" + arg(1) + "))");
    case 45: return text("DATENAME(weekday," + arg(0) + ")");
    case 46: return text("DATEPART(day," + arg(0) + ")");
    case 47: return text("DATEPART(weekday," + arg(0) + ")");
    case 48: return text("DATEPART(dy," + arg(0) + ")");
    case 49: return text("DATEPART(hour," + arg(0) + ")");
    case 50: return text("DATEPART(minute," + arg(0) + ")");
    case 51: return text("DATEPART(month," + arg(0) + ")");
    case 52: return text("DATENAME(month," + arg(0) + ")");
    case 53: return text("GETDATE()");
    case 54: return text("DATEPART(quarter," + arg(0) + ")");
    case 55: return text("DATEPART(second," + arg(0) + ")");
    case 56:  // TIMESTAMPADD
    case 57: {  // TIMESTAMPDIFF
        if (!need(3)) break;
        // For example TIMESTAMPADD(SQL_TSI_DAY,5,d) gives the part "dd,", and the result is
        // DATEADD(dd,5,d).
        std::string part = sybIntervalPart(arg(0));
        if (part.empty()) return fail(51, 6045, arg(0));
        return text(std::string(function == 56 ? "DATEADD(" : "DATEDIFF(") + part + arg(1) + "," + arg(2) + ")");
    }
    case 58: return text("DATEPART(week," + arg(0) + ")");
    case 59: return text("DATEPART(year," + arg(0) + ")");
    case 60: return text("DB_NAME()");
    case 61: return call("ISNULL");
    case 62: return text("SUSER_NAME()");
    case 64: {  // CONVERT(value, type)
        if (!need(2)) break;
        // A serverVersion below 1000 selects money for SQL_DECIMAL; 1103 selects decimal(38,4).
        std::string type = sybConvertTargetType(arg(1), serverVersion < 1000);
        if (type.empty()) return fail(51, 6045, arg(1));
        // The ODBC order (value, type) is turned around into the server's CONVERT(type,value).
        return text("CONVERT(" + type + arg(0) + ")");
    }
    case 65:  // seconds of the day
        // Computes (hour*60+minute)*60+second; for 01:02:03 that is (60+2)*60+3 = 3723.
        return text("((DATEPART(HOUR," + arg(0) + ")*60+DATEPART(MINUTE," + arg(0) + "))*60+DATEPART(SECOND," +
                    arg(0) + "))");
    }
    // This is matched by name whatever the function number, and it is also reached after a case
    // above breaks.
    if (upper == "DAYNUMBER" || upper == "DAY_NUMBER") return text("(DATEDIFF(DAY,'1753-1-1'," + arg(0) + ")+2361331)");
    // Any other function fails, with the name as written as the insert.
    return fail(51, 6022, std::string(name));
}

// Arguments are trimmed: the first follows the name after a space and the rest after ", ". With no
// arguments the result is just "EXEC p".
std::string sybCallEscape(std::string_view procedure, const std::vector<std::string>& args, bool returnValue) {
    std::string s = returnValue ? "EXEC ? = " : "EXEC ";
    s += trim(procedure);
    for (std::size_t i = 0; i < args.size(); ++i) s += (i ? ", " : " ") + trim(args[i]);
    return s;
}

std::string sybAddColumnNullability(std::string_view sql, std::vector<unsigned>& warnings) {
    std::vector<Token> t = tokens(sql);
    std::size_t i = 0;
    bool alter = false;
    if (isWordTok(t, 0, "CREATE") && isWordTok(t, 1, "TABLE")) {
        i = 2;
    } else if (isWordTok(t, 0, "ALTER") && isWordTok(t, 1, "TABLE")) {
        i = 2;
        alter = true;
    } else {
        return std::string(sql);
    }
    // the table name: parts joined by "."
    if (dottedName(t, i).empty()) return std::string(sql);
    std::size_t listStart, listEnd;  // token range of the column list
    if (alter) {
        // For ALTER, ADD must follow the table name directly, and the column list runs to the end
        // of the statement.
        if (!isWordTok(t, i, "ADD")) return std::string(sql);
        listStart = i + 1;
        listEnd = t.size();
    } else {
        if (!isPunctTok(t, i, '(')) return std::string(sql);
        listStart = i + 1;
        int depth = 0;
        // Finds the ")" that closes the list. When none is found, listEnd is the token count and
        // the list runs to the end.
        for (listEnd = listStart; listEnd < t.size(); ++listEnd) {
            if (isPunctTok(t, listEnd, '(')) ++depth;
            else if (isPunctTok(t, listEnd, ')')) {
                if (depth == 0) break;
                --depth;
            }
        }
    }
    // items at top-level commas
    std::vector<std::pair<std::size_t, std::size_t>> items;
    int depth = 0;
    std::size_t start = listStart;
    for (std::size_t k = listStart; k < listEnd; ++k) {
        if (isPunctTok(t, k, '(')) ++depth;
        else if (isPunctTok(t, k, ')')) --depth;
        else if (depth == 0 && isPunctTok(t, k, ',')) {
            items.emplace_back(start, k);
            start = k + 1;
        }
    }
    // The piece after the last comma is always added; an empty piece is skipped in the loop below.
    items.emplace_back(start, listEnd);
    struct Insert {
        std::size_t at;
        std::string text;
    };
    std::vector<Insert> inserts;
    // carried notes a column that already said NULL; added and bitAdded note which kinds of
    // insertion were made. These flags decide the warnings.
    bool carried = false, added = false, bitAdded = false;
    for (auto [b, e] : items) {
        if (b >= e) continue;
        // Table-level constraints are not column definitions and are left as written.
        if (isWordTok(t, b, "UNIQUE") || isWordTok(t, b, "PRIMARY") || isWordTok(t, b, "FOREIGN") ||
            isWordTok(t, b, "CHECK") || isWordTok(t, b, "CONSTRAINT"))
            continue;
        bool hasNull = false;
        // Any NULL word makes the column count as already specified. Only a NULL not preceded by
        // NOT sets carried.
        for (std::size_t k = b; k < e; ++k)
            if (isWordTok(t, k, "NULL")) {
                hasNull = true;
                if (!(k > b && isWordTok(t, k - 1, "NOT"))) carried = true;
            }
        if (hasNull) continue;
        // name, type word(s), an optional (n[,m])
        std::size_t k = b + 1;
        // A piece that holds only a name gets nothing added.
        if (k >= e) continue;
        std::size_t typeStart = k;
        ++k;
        if (isPunctTok(t, k, '(')) {
            int d = 0;
            // The depth count makes the step end just past the ")" that closes the length, so
            // "numeric(10,2)" is consumed whole.
            for (; k < e; ++k) {
                if (isPunctTok(t, k, '(')) ++d;
                else if (isPunctTok(t, k, ')') && --d == 0) {
                    ++k;
                    break;
                }
            }
        }
        if (k != e) continue;  // something follows the type (DEFAULT, IDENTITY, ...): left as written
        bool bit = ieq(t[typeStart].text, "BIT");
        // The insertion point is just after the column's last token, before any comma or ")". So
        // "(a int, b bit)" becomes "(a int NULL, b bit NOT NULL)".
        inserts.push_back({t[e - 1].end, bit ? " NOT NULL" : " NULL"});
        if (bit) bitAdded = true;
        else added = true;
    }
    std::string out(sql);
    // Inserts are applied last to first, so the byte offsets of the earlier ones stay valid.
    for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) out.insert(it->at, it->text);
    if (bitAdded) warnings.push_back(1211);
    if (carried && added) warnings.push_back(1210);
    return out;
}

SybExecCheck sybCheckExecProcedureCall(std::string_view sql) {
    SybExecCheck r;
    std::vector<Token> t = tokens(sql);
    // A text that does not start with EXEC or EXECUTE returns the default result, with isCall
    // false and an empty text.
    if (!isWordTok(t, 0, "EXEC") && !isWordTok(t, 0, "EXECUTE")) return r;
    std::size_t i = 1;
    r.text = std::string(sql);
    if (isPunctTok(t, i, '?') && isPunctTok(t, i + 1, '=')) {
        r.returnStatus = true;
        // Removes "? =", keeping the text before the "?" and the trimmed text after the "=": "EXEC
        // ? = p ?" gives "EXEC p ?".
        r.text = std::string(sql.substr(0, t[i].start)) + trim(sql.substr(t[i + 1].end));
        i += 2;
    }
    std::string name = dottedName(t, i);
    // A ";" followed by a number token is a group number and is kept in the name, as in "p;2".
    if (isPunctTok(t, i, ';') && i + 1 < t.size() && t[i + 1].kind == Token::number) {
        name += ";" + t[i + 1].text;
        i += 2;
    }
    // With no procedure name, isCall stays false, although text and returnStatus may already be
    // set.
    if (name.empty()) return r;
    r.isCall = true;
    r.procedure = name;
    bool onlyMarkers = true;
    // Counts the "?" markers after the name. Any token other than "?" or "," means the call cannot
    // go as an RPC.
    for (std::size_t k = i; k < t.size(); ++k) {
        if (isPunctTok(t, k, '?')) ++r.markers;
        else if (!isPunctTok(t, k, ',')) onlyMarkers = false;
    }
    // A call without arguments also counts as an RPC.
    r.rpc = onlyMarkers;
    r.warn1219 = r.returnStatus && !r.rpc;
    return r;
}

std::string sybNameParameterMarkers(std::string_view sql, const std::function<std::string(int)>& name) {
    std::string out;
    int n = 0;
    std::size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        // Quoted texts are copied untouched, with the same doubled-quote rule as the tokenizer, so
        // a "?" inside a quote is never renamed.
        if (c == '\'' || c == '"') {
            std::size_t j = i + 1;
            while (j < sql.size()) {
                if (sql[j] == c) {
                    if (j + 1 < sql.size() && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            std::size_t end = std::min(j + 1, sql.size());
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            // A line comment is copied up to the newline, and the newline itself is copied by the
            // general branch.
            std::size_t e = sql.find('\n', i);
            e = e == std::string_view::npos ? sql.size() : e;
            out.append(sql.substr(i, e - i));
            i = e;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            std::size_t e = sql.find("*/", i + 2);
            e = e == std::string_view::npos ? sql.size() : e + 2;
            out.append(sql.substr(i, e - i));
            i = e;
        } else if (c == '?') {
            // n is incremented before the call, so the first marker is named name(1).
            out += name(++n);
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string sybMarkerName(int n) {
    char buf[16];
    // The number is zero-padded to four digits: 1 gives "@0001" and 12345 gives "@12345".
    std::snprintf(buf, sizeof buf, "@%04d", n);
    return buf;
}

std::string sybDescribeProbe(std::string_view sql) {
    // Markers become NULL so that the text can be compiled without any parameter values.
    std::string text = sybNameParameterMarkers(sql, [](int) { return std::string("NULL"); });
    KaScanner sc(text);
    // depth keeps keywords inside parentheses, such as those of a subquery, from being taken as
    // the statement's own clauses.
    int depth = 0;
    std::size_t whereEnd = std::string::npos, stop = text.size();
    for (KaToken t = sc.next(); t.type != KaTokenType::End; t = sc.next()) {
        if (t.type == KaTokenType::Punct && t.text == "(") ++depth;
        if (t.type == KaTokenType::Punct && t.text == ")") --depth;
        if (depth != 0 || t.type != KaTokenType::Word) continue;
        // Only the first top-level WHERE counts; whereEnd is the offset just past the keyword.
        if (t.is("WHERE") && whereEnd == std::string::npos) {
            whereEnd = t.pos + t.len;
        } else if (t.is("GROUP") || t.is("HAVING") || t.is("ORDER") || t.is("UNION") || t.is("COMPUTE") ||
                   t.is("FOR")) {
            // The first top-level GROUP, HAVING, ORDER, UNION, COMPUTE or FOR ends the part that
            // gets the condition; that clause and everything after it are kept as the tail.
            stop = t.pos;
            break;
        }
    }
    auto trim = [](std::string_view v) {
        std::size_t a = v.find_first_not_of(" \t\r\n"), b = v.find_last_not_of(" \t\r\n");
        return a == std::string_view::npos ? std::string() : std::string(v.substr(a, b - a + 1));
    };
    std::string_view all(text);
    std::string tail = trim(all.substr(stop));
    std::string out;
    // For example "select a from t where b=? order by a" becomes "select a from t where 0=1 and
    // (b=NULL) order by a".
    if (whereEnd != std::string::npos && whereEnd <= stop)
        out = std::string(all.substr(0, whereEnd)) + " 0=1 and (" + trim(all.substr(whereEnd, stop - whereEnd)) + ")";
    else
        out = trim(all.substr(0, stop)) + " where 0=1";
    return tail.empty() ? out : out + " " + tail;
}

std::string sybValueLiteral(std::string_view value, bool binary, bool number) {
    std::string out;
    if (binary) {
        static const char* hex = "0123456789ABCDEF";
        out.reserve(2 + value.size() * 2);
        out = "0x";
        // Each byte gives two upper-case digits, high nibble first: the bytes 0x0A 0xFF give
        // "0x0AFF", and an empty value gives "0x".
        for (unsigned char c : value) out += hex[c >> 4], out += hex[c & 15];
        return out;
    }
    if (number) return std::string(value);
    return strCopyQuoted(value);
}

std::string sybStatementId(std::uint32_t counter) {
    char buf[16];
    // The lowest byte is written first: 0x01020304 gives "S04030201".
    std::snprintf(buf, sizeof buf, "S%02X%02X%02X%02X", counter & 0xFF, (counter >> 8) & 0xFF, (counter >> 16) & 0xFF,
                  (counter >> 24) & 0xFF);
    return buf;
}

unsigned sybParseVersion(std::string_view textIn, bool server, bool& ok) {
    std::string t(textIn);
    // The text is upper-cased so that the server and client keys match in any case.
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ok = false;
    // These defaults are returned whenever the text cannot be parsed.
    unsigned fallback = server ? 490 : 1000;
    // The min picks whichever key comes first. A missing key's npos is the largest value, so it
    // never wins unless both keys are missing.
    std::size_t key = server ? std::min(t.find("SQL SERVER"), t.find("ADAPTIVE SERVER"))
                             : std::min(t.find("LIBCT"), t.find("CLIENT-LIBRARY"));
    if (key == std::string::npos) return fallback;
    std::size_t slash = t.find('/', key);
    if (slash == std::string::npos) return fallback;
    std::size_t p = slash + 1;
    auto digit = [&](std::size_t at) { return at < t.size() && std::isdigit(static_cast<unsigned char>(t[at])); };
    if (!digit(p)) return fallback;
    unsigned v = 0;
    // A major version beginning with 4 is read as one digit (400). Any other is read as two
    // digits, so "11" gives 1100.
    if (t[p] != '4') {
        if (!digit(p + 1)) return fallback;
        v = static_cast<unsigned>(t[p] - '0') * 1000 + static_cast<unsigned>(t[p + 1] - '0') * 100;
        p += 2;
    } else {
        v = 400;
        p += 1;
    }
    // The character after the major version is skipped without being checked.
    ++p;  // the separator
    if (!digit(p)) return fallback;
    v += static_cast<unsigned>(t[p] - '0') * 10;
    // For "11.0.3": 1100, then +0 for the "0", then +3 for ".3", giving 1103. For "4.9.2":
    // 400+90+2 = 492.
    if (p + 2 < t.size() && t[p + 1] == '.' && digit(p + 2)) v += static_cast<unsigned>(t[p + 2] - '0');
    ok = true;
    return v;
}

std::vector<std::string> sybSplitInitString(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The <= lets an empty text or a trailing ";" produce one last piece, which is dropped because
    // it is empty.
    while (start <= text.size()) {
        std::size_t semi = text.find(';', start);
        // Each piece is trimmed, so "a; ;b;" gives "a" and "b".
        std::string piece = trim(text.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
        if (!piece.empty()) out.push_back(piece);
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    return out;
}

bool sybIsPlainName(std::string_view name) {
    // A name is refused when it is empty or longer than 30 bytes, or when any byte falls outside
    // the tokenizer's word characters.
    if (name.empty() || name.size() > 30) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$' || c == '@';
    });
}

std::string sybTableTypeList(std::string_view types) {
    std::string out;
    std::size_t i = 0;
    // The <= lets the last piece after the final comma be handled; setting comma to the size then
    // moves i past the end.
    while (i <= types.size()) {
        std::size_t comma = types.find(',', i);
        if (comma == std::string_view::npos) comma = types.size();
        std::string piece(types.substr(i, comma - i));
        // Only spaces are trimmed. An all-space piece makes find_first_not_of return npos, which
        // erases the whole piece.
        piece.erase(0, piece.find_first_not_of(' '));
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        if (!piece.empty()) {
            if (!out.empty()) out += ",";
            // A piece already in single quotes is kept as it stands: "TABLE, 'VIEW'" gives
            // "'TABLE','VIEW'".
            if (piece.front() == '\'' && piece.size() > 1 && piece.back() == '\'') {
                out += piece;
            } else {
                out += "'";
                for (char c : piece) {
                    if (c == '\'') out += '\'';
                    out += c;
                }
                out += "'";
            }
        }
        i = comma + 1;
    }
    return out;
}

bool sybIsPatternParameter(std::string_view procedure, std::string_view parameter) {
    struct Patterns {
        std::string_view procedure;
        std::vector<std::string_view> parameters;
    };
    static const Patterns kPatterns[] = {
        {"sp_tables", {"table_name", "table_owner", "table_qualifier"}},
        {"sp_columns", {"table_name", "table_owner", "table_qualifier", "column_name"}},
        {"sp_stored_procedures", {"sp_name", "sp_owner", "sp_qualifier"}},
        {"sp_sproc_columns", {"procedure_name", "procedure_owner", "procedure_qualifier", "column_name"}},
        {"sp_table_privileges", {"table_name", "table_owner"}},
        {"sp_column_privileges", {"column_name"}},
    };
    // Procedure and parameter must match exactly, case included. An unlisted procedure gives
    // false.
    for (const Patterns& p : kPatterns)
        if (p.procedure == procedure)
            return std::find(p.parameters.begin(), p.parameters.end(), parameter) != p.parameters.end();
    return false;
}

std::optional<std::string> sybCatalogArgument(std::string_view procedure, std::string_view parameter,
                                              const std::optional<std::string>& value, bool identifier) {
    // A missing value, a value that is not an identifier, or a parameter that is not a pattern is
    // returned unchanged.
    if (!value || !identifier || !sybIsPatternParameter(procedure, parameter)) return value;
    std::string out;
    for (char c : *value) {
        // Each pattern character is preceded by "\": "a_b" becomes "a\_b".
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string sybCutGroupNumber(std::string name) {
    std::size_t semi = name.rfind(';');
    // Only a trailing ";1" after the last ";" is cut: "p;1" gives "p", while "p;10" and "p;2" are
    // kept.
    if (semi != std::string::npos && std::string_view(name).substr(semi) == ";1") name.resize(semi);
    return name;
}

// Any server value other than 1 passes through unchanged, as does 1 for an ODBC 2 application.
int sybOdbcReferentialRule(int serverRule, bool odbc2) {
    // the server's 1 (restrict: a change that would orphan rows is refused) is ODBC 3's SQL_NO_ACTION
    return serverRule == 1 && !odbc2 ? 3 : serverRule;
}

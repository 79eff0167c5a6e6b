// The OpenIngres drivers' text work that needs no server (see oingrewrite.h).
#include "oingrewrite.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Compares two strings letter by letter, ignoring case, and requires equal lengths, so a prefix
// never matches the whole word.
bool ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Case-blind prefix test; a prefix longer than s is never matched.
bool startsCi(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ieq(s.substr(0, prefix.size()), prefix);
}

// Returns an upper-cased copy and leaves the argument as it is.
std::string upper(std::string_view s) {
    std::string o(s);
    for (char& c : o) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return o;
}

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
// Identifier characters for the tokenizer: letters, digits, '_', '#', '$', '@' and any byte of
// 0x80 or above, so multibyte text stays inside one word token.
bool isIdent(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$' || c == '@' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Tokens of a statement, with their positions.
struct Tok {
    // text is a single-quoted literal and quoted is a double-quoted identifier; both keep their
    // quote characters in s.
    enum Kind { word, number, text, quoted, punct } kind;
    std::string s;
    // Byte offset of the token's first character in the scanned text; callers use it to copy the
    // untouched text between tokens.
    std::size_t pos;
    // Set only on a number whose e or E (with an optional sign) is not followed by a digit, such
    // as "2e" or "1e+".
    bool badExponent = false;
};

// Splits statement text into tokens and skips whitespace. A quoted run ends at the first single
// closing quote, so a doubled quote stays inside it, and an unterminated quote runs to the end of
// the text. A number is a run of digits and dots with an optional exponent. Any other character
// becomes a one-character punct token, except the two-character operators listed below.
std::vector<Tok> tokens(std::string_view t) {
    std::vector<Tok> out;
    std::size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '\'' || c == '"') {
            std::size_t j = i + 1;
            while (j < t.size()) {
                if (t[j] == c) {
                    // A doubled quote character is an escaped quote inside the literal, not its
                    // end.
                    if (j + 1 < t.size() && t[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Clamps the end for an unterminated quote, where j has already reached the end of the
            // text.
            std::size_t end = std::min(j + 1, t.size());
            out.push_back({c == '\'' ? Tok::text : Tok::quoted, std::string(t.substr(i, end - i)), i});
            i = end;
        } else if (isDigit(c) || (c == '.' && i + 1 < t.size() && isDigit(t[i + 1]))) {
            std::size_t j = i;
            while (j < t.size() && (isDigit(t[j]) || t[j] == '.')) ++j;
            bool bad = false;
            if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
                std::size_t k = j + 1;
                if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
                std::size_t digits = k;
                while (k < t.size() && isDigit(t[k])) ++k;
                // No digits after e or the sign: "2e" leaves k equal to digits, so the token is
                // marked bad but still ends after the e.
                bad = k == digits;
                j = k;
            }
            out.push_back({Tok::number, std::string(t.substr(i, j - i)), i, bad});
            i = j;
        } else if (isIdent(c)) {
            std::size_t j = i;
            while (j < t.size() && isIdent(t[j])) ++j;
            out.push_back({Tok::word, std::string(t.substr(i, j - i)), i});
            i = j;
        } else {
            std::size_t n = 1;
            if (i + 1 < t.size()) {
                std::string_view two = t.substr(i, 2);
                if (two == "<>" || two == "<=" || two == ">=" || two == "!=" || two == "||") n = 2;
            }
            out.push_back({Tok::punct, std::string(t.substr(i, n)), i});
            i += n;
        }
    }
    return out;
}

// Drops the first and last characters and turns each doubled quote into one, so 'it''s' becomes
// it's. The i + 2 bound keeps the closing quote from being read as the second half of a pair.
std::string unquote(const std::string& q) {
    std::string s;
    for (std::size_t i = 1; i + 1 < q.size(); ++i) {
        s += q[i];
        if (q[i] == q[0] && i + 2 < q.size() && q[i + 1] == q[0]) ++i;
    }
    return s;
}

// Three-letter lower-case month names run together; month m starts at offset (m - 1) * 3.
constexpr char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";

// Gregorian check for years 1 to 9999: February has 29 days when the year divides by 4 but not by
// 100, or divides by 400.
bool validDate(int y, int m, int d) {
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= len[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------- classifying

void oingBlankWhiteSpace(std::string& text, bool doubleByte) {
    // Zero outside a literal; otherwise the quote character that opened the current literal. A
    // doubled quote simply closes the literal and opens it again.
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Outside quotes every whitespace byte becomes a plain space; text inside quotes is left
        // unchanged.
        auto c = static_cast<unsigned char>(text[i]);
        if (quote) {
            if (text[i] == quote) quote = 0;
        } else if (text[i] == '\'' || text[i] == '"') {
            quote = text[i];
        } else if (doubleByte && c == 0x81 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x40) {
            text[i] = text[i + 1] = ' ';  // both bytes: a lone 0x40 would be an "@" in the text
            ++i;
            continue;
        } else if (std::isspace(c)) {
            text[i] = ' ';
        }
        // A lead byte of a double-byte character also consumes the next byte, inside or outside
        // quotes, so a trail byte is never taken for a quote or a space.
        if (doubleByte && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < text.size()) ++i;
    }
}

// Builds a kind mask from the first one or two word tokens. Each test needs a different first
// word, or a different second word after EXECUTE, so at most one bit is set. PROCEDURE alone as
// the first word counts as a create.
std::uint32_t oingClassify(std::string_view text) {
    std::vector<Tok> t = tokens(text);
    auto w = [&](std::size_t i, std::string_view s) { return i < t.size() && t[i].kind == Tok::word && ieq(t[i].s, s); };
    std::uint32_t k = 0;
    if (w(0, "SET")) k |= oingKindSet;
    if (w(0, "DROP") && w(1, "PROCEDURE")) k |= oingKindDropProc;
    if ((w(0, "CREATE") && w(1, "PROCEDURE")) || w(0, "PROCEDURE")) k |= oingKindCreateProc;
    if (w(0, "EXECUTE") && w(1, "PROCEDURE")) k |= oingKindExecProc;
    if (w(0, "EXECUTE") && w(1, "FUNCTION")) k |= oingKindExecFunc;
    return k;
}

// Works out whether a statement is sent as repeated and, when value replacement is on and the text
// has no markers, replaces its literals with markers. The literals are kept in order in
// plan.literals. The verb codes used are 3 delete, 6 insert, 8 select and 9 update; a leading
// REPEATED word forces the plan and sets the verb from the word after it, with 10 for anything
// else.
OingRepeatPlan oingPlanRepeated(std::string_view text, int verb, int repeatedCacheSize, int repeatedSelects,
                                bool valueReplacement, bool hasMarkers) {
    OingRepeatPlan plan;
    plan.text = std::string(text);
    plan.verb = verb;
    std::vector<Tok> t = tokens(text);
    bool repeatedWord = !t.empty() && t[0].kind == Tok::word && ieq(t[0].s, "REPEATED");
    // With no cache and no REPEATED word the plan returns with the text unchanged and repeated
    // false.
    if (repeatedCacheSize == 0 && !repeatedWord) return plan;
    if (repeatedWord) {
        std::string second = t.size() > 1 ? upper(t[1].s) : "";
        plan.verb = second == "INSERT" ? 6 : second == "UPDATE" ? 9 : second == "SELECT" ? 8 : second == "DELETE" ? 3 : 10;
    }
    // Literals are replaced only after this keyword. A select gets WHERE only when repeatedSelects
    // is 1 or 2; any other verb gets no keyword and is not repeated.
    const char* keyword = plan.verb == 3 ? "WHERE" : plan.verb == 6 ? "VALUES" : plan.verb == 9 ? "SET"
                        : plan.verb == 8 && (repeatedSelects == 1 || repeatedSelects == 2) ? "WHERE" : nullptr;
    if (!keyword) return plan;
    std::size_t from = repeatedWord ? 1 : 0;
    // Starts as t.size() to mean the keyword is absent; the copy below then takes the whole text
    // and replaces nothing.
    std::size_t kw = t.size();
    for (std::size_t i = from; i < t.size(); ++i)
        if (t[i].kind == Tok::word && ieq(t[i].s, keyword)) {
            kw = i;
            break;
        }
    plan.repeated = true;
    if (!hasMarkers && valueReplacement) {
        if (plan.verb == 8) {
            bool group = false;
            for (std::size_t i = from; i < t.size(); ++i) {
                if (t[i].kind != Tok::word) continue;
                // Only COUNT, AVG or SUM before the keyword mark the select as an aggregate; GROUP
                // is looked for anywhere after the first word.
                if (i < kw && (ieq(t[i].s, "COUNT") || ieq(t[i].s, "AVG") || ieq(t[i].s, "SUM"))) plan.aggregate = true;
                if (ieq(t[i].s, "GROUP")) group = true;
            }
            // An aggregate with GROUP loses its aggregate flag and is repeated unless
            // repeatedSelects is 1. A plain select is not repeated when repeatedSelects is 1, so
            // that setting repeats only aggregates without GROUP.
            if (plan.aggregate && group) plan.aggregate = false, plan.repeated = repeatedSelects != 1;
            else if (!plan.aggregate && repeatedSelects == 1) plan.repeated = false;
        }
        if (!plan.repeated) return plan;
        // literals after the keyword become markers; the rest of the text stands as it is
        std::string out(text.substr(0, kw < t.size() ? t[kw].pos : text.size()));
        // Text before this offset is already in out; each replaced literal first copies the gap up
        // to itself, so spacing and the text between literals are kept.
        std::size_t copied = out.size();
        for (std::size_t i = kw + 1; i < t.size(); ++i) {
            const Tok& k = t[i];
            const Tok* prev = i > 0 ? &t[i - 1] : nullptr;
            // A sign that follows an operand is a binary operator. In "a -1" only 1 becomes a
            // marker, giving "a -?". In "= -1" the sign joins the literal, giving "=?" with the
            // value "-1", but only when the sign touches the number.
            bool prevOperand = prev && (prev->kind == Tok::word || prev->kind == Tok::number || prev->kind == Tok::text ||
                                        prev->kind == Tok::quoted || prev->s == ")");
            OingLiteral lit{OingLiteral::text, {}};
            std::size_t start = k.pos, end = k.pos + k.s.size();
            bool take = false;
            if (k.kind == Tok::text) {
                lit.value = unquote(k.s);
                take = true;
            } else if (k.kind == Tok::number ||
                       ((k.s == "-" || k.s == "+") && !prevOperand && i + 1 < t.size() && t[i + 1].kind == Tok::number &&
                        t[i + 1].pos == end)) {
                std::string sign;
                if (k.kind != Tok::number) {
                    // A plus sign is dropped from the value; only a minus is kept.
                    sign = k.s == "-" ? "-" : "";
                    ++i;
                    end = t[i].pos + t[i].s.size();
                }
                // A malformed exponent stops the rewrite. It reports the number's offset counted
                // from 1 and returns the plan with its text as given and repeated false.
                if (t[i].badExponent) {
                    plan.badExponentAt = t[i].pos + 1;
                    plan.repeated = false;
                    return plan;
                }
                lit = {OingLiteral::number, sign + t[i].s};
                take = true;
            } else if (k.kind == Tok::word && ieq(k.s, "NULL") && plan.verb != 8) {
                // IS NULL and IS NOT NULL are predicates, not values
                bool predicate = prev && prev->kind == Tok::word && (ieq(prev->s, "IS") || ieq(prev->s, "NOT"));
                if (!predicate) lit = {OingLiteral::null, {}}, take = true;
            }
            if (!take) continue;
            out.append(text.substr(copied, start - copied));
            out += "?";
            copied = end;
            plan.literals.push_back(lit);
        }
        // The min guards the case where copied already equals the text length.
        out.append(text.substr(std::min(copied, text.size())));
        plan.text = out;
    }
    // Removes the leading REPEATED word: it skips the leading spaces and the word's eight letters,
    // then the spaces after it. This runs on the rewritten text too, which still begins with the
    // original prefix.
    if (repeatedWord) {
        std::size_t at = plan.text.find_first_not_of(' ');
        plan.text = plan.text.substr(at + 8);
        plan.text.erase(0, plan.text.find_first_not_of(' '));
    }
    return plan;
}

namespace {
// Unlike isIdent this set includes '%' and leaves out bytes of 0x80 and above.
bool procIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '#' || c == '$' || c == '%' || c == '@' || c == '_';
}
}  // namespace

// The pieces a procedure's text is sent in: at most 239 characters, a full piece ending before its last run of
// identifier characters so that no word is split; a piece that is one run of identifier characters is cut hard.
std::string oingDescribeKey(std::string_view text) {
    // Builds a key by removing, at the statement's outermost parenthesis level, each WHERE
    // condition that holds a '?' marker. Such a condition ends at the next GROUP, HAVING, ORDER,
    // UNION, INTERSECT, EXCEPT or FOR at its own level, or at an unmatched ')'. Conditions without
    // markers are kept. "SELECT a FROM t WHERE b = ? ORDER BY a" gives "SELECT a FROM t ORDER BY
    // a". A '?' inside a quoted literal is part of a text token and does not count.
    static constexpr std::string_view kEnds[] = {"GROUP", "HAVING", "ORDER", "UNION", "INTERSECT", "EXCEPT", "FOR"};
    std::vector<Tok> t = tokens(text);
    auto endsCondition = [&](const Tok& k) {
        return k.kind == Tok::word && std::any_of(std::begin(kEnds), std::end(kEnds), [&](std::string_view e) { return ieq(k.s, e); });
    };
    std::string key;
    std::size_t copied = 0;  // text before this is in the key (or stripped)
    int depth = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind == Tok::punct && t[i].s == "(") ++depth;
        if (t[i].kind == Tok::punct && t[i].s == ")") --depth;
        // A WHERE inside parentheses, such as a subquery's, is never considered, because depth is
        // not zero there.
        if (depth != 0 || t[i].kind != Tok::word || !ieq(t[i].s, "WHERE")) continue;
        std::size_t j = i + 1;
        bool marker = false;
        for (int d = 0; j < t.size(); ++j) {
            if (t[j].kind == Tok::punct && t[j].s == "(") ++d;
            // An unmatched ')' ends the condition; it is then counted by the outer loop, which
            // keeps depth right.
            if (t[j].kind == Tok::punct && t[j].s == ")" && --d < 0) break;
            if (d == 0 && endsCondition(t[j])) break;
            marker = marker || (t[j].kind == Tok::punct && t[j].s == "?");
        }
        if (!marker) continue;
        std::string_view before = text.substr(copied, t[i].pos - copied);
        while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
        key += before;
        copied = j < t.size() ? t[j].pos : text.size();
        if (j < t.size()) key += ' ';
        // The loop's ++i lands on t[j]; when j reached the end, the loop simply stops. Tokens
        // skipped this way were balanced, so depth stays correct.
        i = j - 1;  // the token that ended the condition is looked at next
    }
    key += text.substr(copied);
    return key;
}

// Cuts back only when a full 239-character piece ends inside a run of identifier characters and
// more text follows. For example, if characters 230 to 245 form one word, the first piece is 230
// characters long. When the run fills the whole piece, cut reaches 0 and the piece is cut hard at
// 239.
std::vector<std::string> oingProcedurePieces(std::string_view text) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        std::size_t n = std::min<std::size_t>(text.size(), 239);
        if (n == 239 && n < text.size() && procIdentChar(text[n]) && procIdentChar(text[n - 1])) {
            std::size_t cut = n;
            while (cut > 0 && procIdentChar(text[cut - 1])) --cut;
            if (cut > 0) n = cut;
        }
        pieces.emplace_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return pieces;
}

// ---------------------------------------------------------------------------------------------- dates

std::string oingTimestampText(const SQL_TIMESTAMP_STRUCT& ts, int dateFormat, bool dayFirstAlways) {
    // The largest timestamp, at 23:59:59, is written as 24 blanks; oingConvertTimestamp reads
    // blanks back as that same value.
    if (ts.year == 9999 && ts.month == 12 && ts.day == 31 && ts.hour == 23 && ts.minute == 59 && ts.second == 59)
        return std::string(24, ' ');
    // A month outside 1 to 12 is written as jan rather than indexing past the names.
    unsigned m = ts.month >= 1 && ts.month <= 12 ? ts.month : 1;
    std::string mon(kMonths + (m - 1) * 3, 3);
    char date[40];
    // Format 8 puts the month first, format 9 puts the year first, and every other format, or
    // dayFirstAlways, writes day-month-year. The remainders keep each field within its width.
    if (!dayFirstAlways && dateFormat == 8)
        std::snprintf(date, sizeof date, "%s-%02u-%04d", mon.c_str(), ts.day % 100u, ts.year % 10000);
    else if (!dayFirstAlways && dateFormat == 9)
        std::snprintf(date, sizeof date, "%04d-%s-%02u", ts.year % 10000, mon.c_str(), ts.day % 100u);
    else
        std::snprintf(date, sizeof date, "%02u-%s-%04d", ts.day % 100u, mon.c_str(), ts.year % 10000);
    char out[64];
    // Eleven date characters, a space, eight time characters and four spaces make 24 characters,
    // the width of the blank value.
    std::snprintf(out, sizeof out, "%s %02u:%02u:%02u    ", date, ts.hour % 100u, ts.minute % 100u, ts.second % 100u);
    return out;
}

// Chooses a layout from separator positions, with 0 meaning unknown. The tests run in order, so
// yyyy-mm-dd (dashes at 4 and 7) is tried before yyyy-mon-dd (dashes at 4 and 8). Slashes give 4
// when the ninth character is a digit (a four-digit year) and 3 otherwise. Six digits followed by
// a space or the end give 2. Format 7 is never returned.
int oingDetectDateFormat(std::string_view t) {
    auto at = [&](std::size_t i) { return i < t.size() ? t[i] : '\0'; };
    if (isAlpha(at(3)) && at(2) == '-' && at(6) == '-') return 1;
    if (at(2) == '.' && at(5) == '.') return 6;
    if (at(2) == '/' && at(5) == '/') return isDigit(at(8)) ? 4 : 3;
    if (at(4) == '-' && at(7) == '-') return 5;
    if ((at(6) == ' ' || at(6) == '\0') && isDigit(at(5)) && !isAlpha(at(7))) return 2;
    if (at(4) == '-' && at(8) == '-') return 9;
    if (at(3) == '-' && at(6) == '-') return 8;
    return 0;
}

// Strips up to 24 leading spaces and any trailing spaces or NULs. An empty result becomes the
// largest timestamp. A format of 0 is detected and written back through the reference, so later
// calls reuse it. Anything outside 1 to 9, a non-digit field, an unknown month, an impossible date
// or an out-of-range time returns false and leaves out unchanged.
bool oingConvertTimestamp(std::string_view text, int& format, int centuryBoundary, SQL_TIMESTAMP_STRUCT& out) {
    std::size_t lead = 0;
    while (lead < text.size() && lead < 24 && text[lead] == ' ') ++lead;
    std::string_view t = text.substr(lead);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.remove_suffix(1);
    if (t.empty()) {
        out = {9999, 12, 31, 23, 59, 59, 0};
        return true;
    }
    if (format == 0) format = oingDetectDateFormat(t);
    if (format < 1 || format > 9) return false;
    // field positions: year from-to, month from (letters when monthLetters), day from, hour position
    struct Layout {
        int yFrom, yLen, mFrom, dFrom, hour;
        bool letters;
    };
    // Indexed by format; entry 0 is never used because format 0 is rejected, and entries 1 and 7
    // are the same dd-mon-yyyy layout.
    static const Layout kLayouts[10] = {
        {7, 4, 3, 0, 12, true},  {7, 4, 3, 0, 12, true},  {0, 2, 2, 4, 7, false}, {6, 2, 3, 0, 9, false},
        {6, 4, 3, 0, 11, false}, {0, 4, 5, 8, 11, false}, {6, 4, 3, 0, 11, false}, {7, 4, 3, 0, 12, true},
        {7, 4, 0, 4, 12, true},  {0, 4, 5, 9, 12, true},
    };
    const Layout& L = kLayouts[format];
    // Reads len digits from position from and fails when the field runs past the text or holds a
    // non-digit.
    auto number = [&](int from, int len, int& v) {
        if (from < 0 || static_cast<std::size_t>(from + len) > t.size()) return false;
        v = 0;
        for (int i = from; i < from + len; ++i) {
            if (!isDigit(t[static_cast<std::size_t>(i)])) return false;
            v = v * 10 + (t[static_cast<std::size_t>(i)] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0;
    if (!number(L.yFrom, L.yLen, year) || !number(L.dFrom, 2, day)) return false;
    if (L.letters) {
        if (static_cast<std::size_t>(L.mFrom + 3) > t.size()) return false;
        std::string mon;
        for (int i = 0; i < 3; ++i) mon += static_cast<char>(std::tolower(static_cast<unsigned char>(t[static_cast<std::size_t>(L.mFrom + i)])));
        const char* p = std::strstr(kMonths, mon.c_str());
        // The offset must be a multiple of 3, so a run such as "nfe", found at offset 2, is
        // rejected.
        if (!p || (p - kMonths) % 3 != 0) return false;
        month = static_cast<int>(p - kMonths) / 3 + 1;
    } else if (!number(L.mFrom, 2, month)) {
        return false;
    }
    // Two-digit years below the boundary fall in the 2000s and the rest in the 1900s; with a
    // boundary of 50, "49" gives 2049 and "50" gives 1950.
    if (L.yLen == 2) year += year < centuryBoundary ? 2000 : 1900;
    int hour = 0, minute = 0, second = 0;
    // The time is optional: it is read only when a digit sits at the hour position. Minutes and
    // seconds are read only when the text is long enough to hold them.
    if (static_cast<std::size_t>(L.hour) < t.size() && isDigit(t[static_cast<std::size_t>(L.hour)])) {
        if (!number(L.hour, 2, hour)) return false;
        if (static_cast<std::size_t>(L.hour + 5) <= t.size() && !number(L.hour + 3, 2, minute)) return false;
        if (static_cast<std::size_t>(L.hour + 8) <= t.size() && !number(L.hour + 6, 2, second)) return false;
    }
    if (!validDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return false;
    out = {static_cast<SQLSMALLINT>(year), static_cast<SQLUSMALLINT>(month), static_cast<SQLUSMALLINT>(day),
           static_cast<SQLUSMALLINT>(hour), static_cast<SQLUSMALLINT>(minute), static_cast<SQLUSMALLINT>(second), 0};
    return true;
}

// ---------------------------------------------------------------------------------------------- session

const char* oingLockModeText(int lockMode) {
    // 0 gives row locking, 2 table locking, and any other value page locking.
    return lockMode == 0 ? "set LOCKMODE session where LEVEL=ROW"
         : lockMode == 2 ? "set LOCKMODE session where LEVEL=table"
                         : "set LOCKMODE session where LEVEL=PAGE";
}

// Any level other than the four standard ODBC ones returns nullptr.
const char* oingIsolationText(unsigned long level) {
    switch (level) {
    case SQL_TXN_READ_UNCOMMITTED: return "set transaction isolation level read uncommitted";
    case SQL_TXN_READ_COMMITTED: return "set transaction isolation level read committed";
    case SQL_TXN_REPEATABLE_READ: return "set transaction isolation level repeatable read";
    case SQL_TXN_SERIALIZABLE: return "set transaction isolation level serializable";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------- catalog

std::string oingQuote(std::string_view value) {
    // Doubles each single quote inside the value, so it's becomes 'it''s'.
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// A backslash takes the next character literally. Only an unescaped % or _ makes the argument a
// pattern, which is then sent with LIKE and a backslash ESCAPE. Otherwise the unescaped text is
// compared with =, so a\_b gives " = 'a_b'". A backslash at the very end is kept as it is.
std::string oingSearchClause(std::string_view arg) {
    bool pattern = false;
    std::string plain;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == '\\' && i + 1 < arg.size()) {
            plain += arg[++i];
            continue;
        }
        if (arg[i] == '%' || arg[i] == '_') pattern = true;
        plain += arg[i];
    }
    if (!pattern) return " = " + oingQuote(plain);
    return " LIKE " + oingQuote(arg) + " ESCAPE '\\'";
}

int oingIngresSqlType(int code, std::string_view name, int length) {
    // Codes 0 and -1 are resolved from the type's name. The order of the tests matters: INTEGER is
    // tried before INT. "C" catches any other name starting with C, and no later test starts with
    // C.
    if (code == 0 || code == -1) {
        std::string n = upper(name);
        auto starts = [&](const char* p) { return n.rfind(p, 0) == 0; };
        if (starts("INTEGER")) return SQL_INTEGER;
        if (starts("INT")) return length == 1 ? SQL_TINYINT : length == 2 ? SQL_SMALLINT : SQL_INTEGER;
        if (starts("SMALLINT")) return SQL_SMALLINT;
        if (starts("FLOA")) return length == 4 ? SQL_REAL : SQL_DOUBLE;
        if (starts("REAL")) return SQL_REAL;
        if (starts("DOUBLE")) return SQL_DOUBLE;
        if (starts("LONG BYTE")) return SQL_LONGVARBINARY;
        if (starts("LONG VARCHAR")) return SQL_LONGVARCHAR;
        if (starts("VARCHAR") || starts("TEXT")) return SQL_VARCHAR;
        if (starts("CHAR") || starts("C")) return SQL_CHAR;
        if (starts("DATE")) return SQL_TYPE_TIMESTAMP;
        if (starts("MONEY") || starts("DECIMAL")) return SQL_DECIMAL;
        if (starts("BYTE VARYING")) return SQL_VARBINARY;
        if (starts("BYTE")) return SQL_BINARY;
        return 0;
    }
    // Other codes are looked up without their sign. Lengths choose the width of integers and
    // floats, and an unknown code gives 0.
    switch (code < 0 ? -code : code) {
    case 3: return SQL_TYPE_TIMESTAMP;
    case 5: case 10: return SQL_DECIMAL;
    case 20: case 32: return SQL_CHAR;
    case 21: case 37: return SQL_VARCHAR;
    case 22: return SQL_LONGVARCHAR;
    case 23: return SQL_BINARY;
    case 24: return SQL_VARBINARY;
    case 25: return SQL_LONGVARBINARY;
    case 30: return length == 1 ? SQL_TINYINT : length == 2 ? SQL_SMALLINT : SQL_INTEGER;
    case 31: return length == 4 ? SQL_REAL : SQL_DOUBLE;
    }
    return 0;
}

bool oingIsMoney(int code, std::string_view name) {
    // Money is code 5 or -5, which the type mapping turns into SQL_DECIMAL, or a name starting
    // with MONEY when the code is 0 or -1.
    return code == 5 || code == -5 || (code == -1 && startsCi(name, "MONEY")) || (code == 0 && startsCi(name, "MONEY"));
}

// ---------------------------------------------------------------------------------------------- errors

int oingErrorIndex(int sqlcode, std::string_view text) {
    struct Row {
        int index;
        int codes[4];
    };
    static const Row kRows[] = {
        {30, {-32000, -2775, 0, 0}},        {31, {-2051, 0, 0, 0}},
        {43, {-40300, -30210, -4500, -2777}}, {50, {-4700, 0, 0, 0}},
        {51, {-31000, -2915, -2909, 0}},    {52, {-30200, -2010, 0, 0}},
        {53, {-30100, -5300, -2753, -2117}}, {57, {-30110, -5302, -2102, -2100}},
        {46, {-30140, 0, 0, 0}},  // the logon refused: user or password not known
        {65, {-33005, 0, 0, 0}},   // HY008: the query interrupted by the application's cancel
        {100, {-33006, 0, 0, 0}},  // HYT00: the query ran past the statement's query time-out
    };
    // -39100 is the server's number of every fault it words itself; only a value longer than its column is 22001.
    if (sqlcode == -39100 && text.find("too long") != std::string_view::npos) return 32;
    // The first row holding the code wins. Zeros only pad the rows and are skipped, so a sqlcode
    // of 0 matches no row.
    for (const Row& r : kRows)
        for (int c : r.codes)
            if (c != 0 && c == sqlcode) return r.index;
    // "yntax" matches both "Syntax" and "syntax"; anything else unmatched gives 60.
    return text.find("yntax") != std::string_view::npos ? 51 : 60;
}

// ---------------------------------------------------------------------------------------------- escapes

namespace {

// Wraps the arguments in parentheses with commas between them; an empty list gives "()".
std::string joinArgs(const std::vector<std::string>& args) {
    std::string s = "(";
    for (std::size_t i = 0; i < args.size(); ++i) s += (i ? "," : "") + args[i];
    return s + ")";
}

// "LEFT OUTER JOIN" and its kin without OUTER, matched without regard to case, outside quotes.
std::string dropOuter(std::string_view body) {
    std::string out;
    std::vector<Tok> t = tokens(body);
    std::size_t copied = 0;
    for (std::size_t i = 0; i + 2 < t.size(); ++i) {
        if (t[i].kind == Tok::word && t[i + 1].kind == Tok::word && t[i + 2].kind == Tok::word &&
            (ieq(t[i].s, "LEFT") || ieq(t[i].s, "RIGHT") || ieq(t[i].s, "FULL")) && ieq(t[i + 1].s, "OUTER") &&
            ieq(t[i + 2].s, "JOIN")) {
            // Copies up to OUTER and resumes at JOIN, so "a LEFT OUTER JOIN b" becomes "a LEFT
            // JOIN b". A quoted name is one token and is never matched.
            out.append(body.substr(copied, t[i + 1].pos - copied));
            copied = t[i + 2].pos;
        }
    }
    out.append(body.substr(copied));
    return out;
}

}  // namespace

OingEscapeResult oingEscape(int type, int function, const std::vector<std::string>& args, std::string_view body,
                            const OingEscapeContext& ctx) {
    OingEscapeResult r;
    // Every refusal returns error index 51 and message 6022, with the escape's body text
    // unchanged.
    auto refuse = [&] {
        r.ok = false, r.errorIndex = 51, r.messageId = 6022;
        r.text = std::string(body);
        return r;
    };
    auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
    switch (type) {
    case 0: case 1: case 2: {  // t, d, ts
        std::string v = arg(0);
        std::string date, time;
        // d and ts need at least ten characters for the date, whose dashes become underscores when
        // the server is Ingres. A ts shorter than 19 characters keeps only its date.
        if (type != 0) {
            if (v.size() < 10) return refuse();
            date = v.substr(0, 10);
            if (ctx.ingresServer) std::replace(date.begin(), date.end(), '-', '_');
        }
        if (type == 0) time = v.substr(0, 8);
        if (type == 2) time = v.size() >= 19 ? v.substr(11, 8) : std::string();
        std::string inside = date + (type == 2 && !time.empty() ? " " : "") + time;
        // Only digits, '-', '_', ':' and ' ' may appear inside the literal; anything else refuses
        // the escape.
        for (char c : inside)
            if (!isDigit(c) && c != '-' && c != '_' && c != ':' && c != ' ') return refuse();
        r.text = "'" + inside + "'";
        return r;
    }
    case 3: {  // fn
        // No scalar function escape is translated when OpenSQL is on.
        if (ctx.openSql) return refuse();
        struct Fn {
            int function;
            const char* name;
        };
        static const Fn kNames[] = {
            {3, "concat"}, {6, "lowercase"}, {13, "right"}, {14, "trim"}, {18, "uppercase"}, {19, "abs"},
            {22, "atan"},  {25, "cos"},      {28, "exp"},   {30, "log"},  {32, "mod"},       {39, "sin"},
            {40, "sqrt"},  {61, "ifnull"},
        };
        for (const Fn& f : kNames)
            if (f.function == function) {
                r.text = f.name + joinArgs(args);
                return r;
            }
        static const Fn kParts[] = {{46, "day"}, {49, "hour"}, {50, "minute"}, {51, "month"},
                                    {54, "quarter"}, {55, "second"}, {59, "year"}};
        for (const Fn& f : kParts)
            if (f.function == function) {
                // Date parts become date_part with exactly one argument, such as
                // date_part('day',x).
                if (args.size() != 1) return refuse();
                r.text = std::string("date_part('") + f.name + "'," + arg(0) + ")";
                return r;
            }
        switch (function) {
        case 7: r.text = "trim(left" + joinArgs(args) + ")"; return r;                      // LEFT
        // Measures the argument with a 'z' appended and subtracts one, so blanks at its end are
        // counted.
        case 8: r.text = "(length(" + arg(0) + "+'z')-1)"; return r;                        // LENGTH
        case 10:                                                                            // LOCATE
            if (args.size() != 2) return refuse();
            // The two arguments are passed in reverse order. The mod by size + 1 turns a result of
            // size + 1 into 0 and leaves smaller positions as they are.
            r.text = "mod(locate(" + arg(1) + "," + arg(0) + "),size(" + arg(1) + ")+1)";
            return r;
        case 31: r.text = "(log(" + arg(0) + ")/log(10))"; return r;                       // LOG10
        case 43: r.text = "date('today')"; return r;                                         // CURDATE
        case 53: r.text = "date('now')"; return r;                                           // NOW
        case 62: r.text = "username"; return r;                                              // USER
        case 60: r.text = oingQuote(ctx.database); return r;                                 // DATABASE
        }
        return refuse();
    }
    case 4: r.text = "(" + dropOuter(body) + ")"; return r;
    case 5:
        // Without likeEscape the escape clause is dropped entirely and an empty string is
        // returned.
        r.text = ctx.likeEscape ? "ESCAPE " + std::string(body) : std::string();
        return r;
    case 6: r.text = "EXECUTE PROCEDURE " + std::string(body); return r;
    case 7: r.text = "EXECUTE FUNCTION ? = " + std::string(body); return r;
    }
    return refuse();
}

// Returns true whenever the answer cannot be found, that is with no SELECT word, with an item
// number outside the list, or with an item ending in '*'. Otherwise it compares the item's last
// word, with surrounding double quotes removed, to name, ignoring case. Both "t.col" and "x AS
// col" match "col".
bool oingSelectItemIsNamed(std::string_view sql, int item, std::string_view name) {
    auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
    auto same = [&](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
                   return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
               });
    };
    // Matches the lower-case word w at position at only when no letter, digit or '_' touches
    // either end.
    auto word = [&](std::size_t at, std::string_view w) {
        if (at + w.size() > sql.size()) return false;
        for (std::size_t k = 0; k < w.size(); ++k)
            if (lower(static_cast<unsigned char>(sql[at + k])) != w[k]) return false;
        auto edge = [&](std::size_t p) { return p >= sql.size() || !(std::isalnum(static_cast<unsigned char>(sql[p])) || sql[p] == '_'); };
        return (at == 0 || edge(at - 1)) && edge(at + w.size());
    };
    // the select list: after SELECT (and DISTINCT or ALL) up to FROM, split at commas outside parentheses
    // and quotes
    std::size_t at = 0;
    while (at < sql.size() && !word(at, "select")) ++at;
    // The search for SELECT scans raw text, quotes included; finding none returns true.
    if (at >= sql.size()) return true;
    at += 6;
    std::vector<std::string> items(1);
    int depth = 0;
    for (; at < sql.size(); ++at) {
        char c = sql[at];
        if (c == '\'' || c == '"') {
            // A quoted run is copied whole, so commas and FROM inside it never split the list; a
            // missing closing quote takes the rest of the text.
            std::size_t close = sql.find(c, at + 1);
            if (close == std::string_view::npos) close = sql.size() - 1;
            items.back().append(sql.substr(at, close - at + 1));
            at = close;
            continue;
        }
        // Only a FROM outside parentheses ends the list, so a subquery's FROM stays inside its
        // item.
        if (depth == 0 && word(at, "from")) break;
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) items.emplace_back();
        else items.back() += c;
    }
    if (item < 1 || static_cast<std::size_t>(item) > items.size()) return true;
    std::string text = items[static_cast<std::size_t>(item) - 1];
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t first = text.find_first_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : text.substr(first);
    // Only the first item can carry DISTINCT or ALL, and only when the word is followed by a
    // space.
    for (const char* lead : {"distinct ", "all "})
        if (item == 1 && text.size() > std::strlen(lead) && same(std::string_view(text).substr(0, std::strlen(lead)), lead))
            text = text.substr(text.find_first_not_of(" \t\r\n", std::strlen(lead)));
    if (text.find('*') != std::string::npos && text.back() == '*') return true;
    // the last word of the item: a column's own name (after its qualifier) or its alias
    std::size_t start = text.size();
    // Steps back over letters, digits, '_' and '"', so the qualifier before a dot and any alias
    // keyword are left out.
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_' ||
                         text[start - 1] == '"'))
        --start;
    std::string last = text.substr(start);
    if (last.size() >= 2 && last.front() == '"' && last.back() == '"') last = last.substr(1, last.size() - 2);
    return !last.empty() && same(last, name);
}

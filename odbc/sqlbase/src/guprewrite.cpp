// Text rules of the SQLBase driver that need no server (see guprewrite.h).
#include "guprewrite.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Case-insensitive equality: the sizes must match before any character is compared, so "UNION" and
// "UNIONS" differ; bytes go through unsigned char to keep toupper defined for bytes at or above
// 0x80.
bool ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Bytes at or above 0x80 count as word characters, so a name holding multibyte characters stays
// one word token.
bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$' || c == '@' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Returns false past the end, so callers can test t[i + 1] without their own bound check.
bool isPunct(const std::vector<GupToken>& t, std::size_t i, char c) {
    return i < t.size() && t[i].kind == GupToken::punct && t[i].text.size() == 1 && t[i].text[0] == c;
}

// The index of the ")" that closes the "(" at token `open`, or npos.
std::size_t matching(const std::vector<GupToken>& t, std::size_t open) {
    // The token at `open` is itself counted, so the first "(" takes depth to 1; for tokens ( ( a )
    // ) this returns 4, and an unbalanced text gives npos.
    int depth = 0;
    for (std::size_t i = open; i < t.size(); ++i) {
        if (isPunct(t, i, '(')) ++depth;
        else if (isPunct(t, i, ')') && --depth == 0) return i;
    }
    return std::string::npos;
}

}  // namespace

// Every branch advances i by at least one byte, so the loop ends; each token keeps its byte offset
// in `s`, which the rewrites below use to edit the text in place.
std::vector<GupToken> gupTokens(std::string_view s) {
    std::vector<GupToken> out;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        std::size_t start = i;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            // An unclosed block comment swallows the rest of the text.
            std::size_t e = s.find("*/", i + 2);
            i = e == std::string_view::npos ? s.size() : e + 2;
        } else if (c == '\'' || c == '"') {
            // A doubled quote character stays inside the token, so 'it''s' is one 7-byte string
            // token including its apostrophes.
            ++i;
            while (i < s.size()) {
                if (s[i] == c) {
                    if (i + 1 < s.size() && s[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            // Apostrophes make a string token and double quotes a quoted name; in both cases the
            // text keeps its quote characters.
            out.push_back({c == '\'' ? GupToken::string : GupToken::quoted, std::string(s.substr(start, i - start)), start});
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
            // Letters and dots continue a number, so "1.5e3" or "12ab" is one number token; a sign
            // is a separate punct token.
            out.push_back({GupToken::number, std::string(s.substr(start, i - start)), start});
        } else if (isWordChar(c)) {
            while (i < s.size() && isWordChar(s[i])) ++i;
            out.push_back({GupToken::word, std::string(s.substr(start, i - start)), start});
        } else {
            ++i;
            // Any other byte is a one-character token; only "?" is a parameter marker.
            out.push_back({c == '?' ? GupToken::parameter : GupToken::punct, std::string(1, c), start});
        }
    }
    return out;
}

// Only parentheses opening the text are considered; the last operand's parentheses are dropped
// too, and so are those of a lone "(SELECT a)" with no UNION after it, so "(SELECT a) UNION ALL
// (SELECT b)" becomes "SELECT a UNION ALL SELECT b".
void gupStripUnionParens(std::string& text) {
    std::vector<GupToken> t = gupTokens(text);
    std::vector<std::size_t> drop;  // text positions of the parentheses to delete
    std::size_t i = 0;
    while (isPunct(t, i, '(')) {
        std::size_t close = matching(t, i);
        if (close == std::string::npos) break;
        drop.push_back(t[i].pos);
        drop.push_back(t[close].pos);
        std::size_t next = close + 1;
        if (next < t.size() && t[next].kind == GupToken::word && ieq(t[next].text, "UNION")) {
            ++next;
            if (next < t.size() && t[next].kind == GupToken::word && ieq(t[next].text, "ALL")) ++next;
            i = next;
            continue;
        }
        break;
    }
    // Erasing from the highest position down keeps the positions still to be erased valid.
    std::sort(drop.rbegin(), drop.rend());
    for (std::size_t p : drop) text.erase(p, 1);
}

void gupSplitAlterAdd(std::string& text) {
    std::vector<GupToken> t = gupTokens(text);
    // ALTER TABLE name ADD (
    std::size_t i = 0;
    // ALTER and TABLE are matched by text alone; the token kinds are not checked.
    if (!(i < t.size() && ieq(t[i].text, "ALTER") && i + 1 < t.size() && ieq(t[i + 1].text, "TABLE"))) return;
    i += 2;
    // [owner.]name
    if (i < t.size() && (t[i].kind == GupToken::word || t[i].kind == GupToken::quoted)) ++i;
    // After "owner." the table name is skipped along with the dot.
    if (isPunct(t, i, '.')) i += 2;
    if (!(i < t.size() && t[i].kind == GupToken::word && ieq(t[i].text, "ADD") && isPunct(t, i + 1, '('))) return;
    std::size_t open = i + 1, close = matching(t, open);
    if (close == std::string::npos) return;
    // Each edit replaces one byte: both parentheses become blanks and every top-level comma
    // becomes " ADD ", so "ALTER TABLE t ADD (a INT, b CHAR(5))" becomes "ALTER TABLE t ADD  a INT
    // ADD  b CHAR(5) ".
    std::vector<std::pair<std::size_t, std::string>> edits{{t[open].pos, " "}, {t[close].pos, " "}};
    // Depth is tracked so that commas inside CHAR(5) or DECIMAL(10,2) are left alone.
    int depth = 0;
    for (std::size_t k = open + 1; k < close; ++k) {
        if (isPunct(t, k, '(')) ++depth;
        else if (isPunct(t, k, ')')) --depth;
        else if (depth == 0 && isPunct(t, k, ',')) edits.emplace_back(t[k].pos, " ADD ");
    }
    // Replacements lengthen the text, so they run from the highest position down.
    std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [pos, with] : edits) text.replace(pos, 1, with);
}

std::string gupLiteralName(int n) {
    char b[16];
    // Three digits at least: 7 gives "S007" and 1234 gives "S1234"; 16 bytes hold any int.
    std::snprintf(b, sizeof b, "S%03d", n);
    return b;
}

std::string gupFormatParameter(int n) { return ":" + std::to_string(n); }

bool gupExtractLiteral(std::string& text, std::size_t position, int number, std::string& value,
                       bool (*dbcsLead)(unsigned char)) {
    // `position` must hold the opening apostrophe itself.
    if (position >= text.size() || text[position] != '\'') return false;
    value.clear();
    std::size_t i = position + 1;
    for (;;) {
        if (i >= text.size()) return false;  // not closed: the server's error stands
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A lead byte and the byte after it are copied as a pair, so a trail byte equal to an
        // apostrophe does not end the literal; a lead byte that is the last byte falls through to
        // the ordinary checks.
        if (dbcsLead && dbcsLead(c) && i + 1 < text.size()) {
            value += text[i];
            value += text[i + 1];
            i += 2;
            continue;
        }
        if (c == '\'') {
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                value += '\'';
                i += 2;
                continue;
            }
            break;
        }
        value += text[i++];
    }
    // Replaces from the opening to the closing apostrophe inclusive: "x = 'it''s'" at position 4
    // with number 1 gives value "it's" and text "x = :S001".
    text.replace(position, i + 1 - position, ":" + gupLiteralName(number));
    return true;
}

void gupParseVersion(std::string_view text, std::uint16_t& major, std::uint16_t& minor, std::uint16_t& patch) {
    std::uint16_t* parts[3] = {&major, &minor, &patch};
    for (std::uint16_t* p : parts) *p = 0;
    std::size_t start = 0;
    // `start <= size` lets a trailing dot yield an empty part, so "7." gives 7, 0, 0; parts beyond
    // the third are ignored.
    for (int k = 0; k < 3 && start <= text.size(); ++k) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        // More than five digits, blanks inside a part or any other character make the part 0, so
        // "11.x" gives 11, 0, 0; a five-digit value above 65535 also becomes 0.
        bool digits = !part.empty() && part.size() <= 5 &&
                      std::all_of(part.begin(), part.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        unsigned long v = digits ? std::stoul(std::string(part)) : 0;
        *parts[k] = v > 65535 ? 0 : static_cast<std::uint16_t>(v);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
}

// Two decimal digits each for minor and patch: 11, 7, 2 gives 110702; a minor or patch above 99
// runs into the next field.
std::uint32_t gupVersionNumber(std::uint16_t major, std::uint16_t minor, std::uint16_t patch) {
    return static_cast<std::uint32_t>(major) * 10000u + static_cast<std::uint32_t>(minor) * 100u + patch;
}

std::string gupQuoteCatalogValue(std::string_view value, bool isPattern, bool gatewayBrand) {
    std::string v(value);
    if (gatewayBrand) {
        bool wildcard = false;
        std::size_t chars = 0;
        // `chars` counts a backslash and the byte after it as one character, and `wildcard`
        // ignores a % or _ escaped this way.
        for (std::size_t i = 0; i < v.size(); ++i, ++chars) {
            if (v[i] == '\\' && i + 1 < v.size()) {
                ++i;
                continue;
            }
            if (v[i] == '%' || v[i] == '_') wildcard = true;
        }
        // "AB" (not a pattern) becomes "'AB      '" with six blanks; "A%" as a pattern is not
        // padded and gives "'A%'ESCAPE '\'"; values of 8 or more characters are never padded.
        if ((!isPattern || !wildcard) && chars < 8) v.append(8 - chars, ' ');
    }
    std::string out = "'";
    for (char c : v) {
        // Apostrophes are doubled after padding, so the padding count uses the unquoted length.
        if (c == '\'') out += '\'';
        out += c;
    }
    out += "'";
    if (gatewayBrand && isPattern) out += "ESCAPE '\\'";
    return out;
}

bool gupCatalogType(std::string_view colType, long length, short& sqlType, std::string& typeName) {
    std::string t(colType);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    struct Row {
        const char* name;
        short type;
        const char* typeName;  // nullptr: the catalog's own name
    };
    static const Row kRows[] = {
        {"CHAR", 12, nullptr},     {"VARCHAR", 12, nullptr}, {"LONGVAR", -1, "LONG VARCHAR"},
        {"INTEGER", 4, nullptr},   {"SMALLINT", 5, nullptr}, {"DECIMAL", 3, nullptr},
        {"DATE", 91, nullptr},     {"TIME", 92, nullptr},    {"TIMESTMP", 93, "TIMESTAMP"},
        {"BINARY", -2, nullptr},   {"VARBIN", -3, "VARBINARY"},
    };
    if (ieq(t, "FLOAT")) {
        // FLOAT is chosen by length: 4 bytes gives 7/REAL, any other length 8/DOUBLE PRECISION.
        sqlType = length == 4 ? 7 : 8;
        typeName = length == 4 ? "REAL" : "DOUBLE PRECISION";
        return true;
    }
    for (const Row& r : kRows)
        if (ieq(t, r.name)) {
            sqlType = r.type;
            // With no fixed name, the trimmed catalog text is returned with its case as given.
            typeName = r.typeName ? r.typeName : t;
            return true;
        }
    return false;
}

std::vector<std::string> gupColumnPrivileges(std::string_view flags) {
    static const char* kNames[] = {"INSERT", "SELECT", "UPDATE"};
    std::vector<std::string> out;
    // Position i of `flags` maps to kNames[i]; only an upper-case 'Y' grants, and a shorter string
    // grants fewer.
    for (std::size_t i = 0; i < 3 && i < flags.size(); ++i)
        if (flags[i] == 'Y') out.emplace_back(kNames[i]);
    return out;
}

std::vector<std::string> gupTablePrivileges(std::string_view flags) {
    static const char* kNames[] = {"DELETE", "INSERT", "SELECT", "UPDATE"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < 3 && i < flags.size(); ++i)
        if (flags[i] == 'Y') out.emplace_back(kNames[i]);
    // UPDATE is added once, whether by the fourth flag or a "*" in the fifth.
    if ((flags.size() > 3 && flags[3] == 'Y') || (flags.size() > 4 && flags[4] == '*')) out.emplace_back(kNames[3]);
    return out;
}

GupErrorMapping gupErrorIndex(int code) {
    struct Row {
        int code;
        int index;
    };
    // client code -> framework error index (46 28000, 27 08S01, 56 42S21, 41 22018, 54 42S11, 55 42S12,
    // 57 42S22, 52 42S01, 43 23000, 31 21S02, 21 IM004, 53 42S02, 30 21S01, 51 42000, 65 HY008, 100 HYT00,
    // 32 22001)
    static const Row kRows[] = {
        {130, 46},  {232, 46},  {247, 46},  {404, 46},  {405, 46},  {167, 27},  {315, 56},  {318, 41},
        {319, 54},  {320, 55},  {330, 57},  {1401, 57}, {6205, 57}, {6206, 57}, {338, 52},  {341, 43},
        {805, 43},  {6407, 43}, {6803, 43}, {363, 31},  {364, 31},  {6158, 31}, {401, 21},  {601, 53},
        {1403, 53}, {913, 30},  {918, 30},  {6117, 30}, {6104, 51},
        {1501, 65}, {1506, 100},  // broken off: by the application's cancel, by the statement's time-out
        {1508, 32},               // a value longer than its column
    };
    // 365 is checked first and is the only code posted as a warning.
    if (code == 365) return {5, true};
    for (const Row& r : kRows)
        if (r.code == code) return {r.index, false};
    // Codes 901 to 1000 not listed above share index 51; all other codes fall back to 60.
    if (code >= 901 && code <= 1000) return {51, false};
    return {60, false};
}

namespace {

std::string digitsOnly(std::string_view s) {
    std::string d;
    for (char c : s)
        if (std::isdigit(static_cast<unsigned char>(c))) d += c;
    return d;
}

// The literal's characters with the separators at the given positions replaced.
std::string withSeparators(std::string_view literal, std::initializer_list<std::pair<std::size_t, char>> seps) {
    std::string s(literal);
    // Positions past the end are skipped, so a short literal comes back short and unchanged there.
    for (auto [pos, c] : seps)
        if (pos < s.size()) s[pos] = c;
    return s;
}

}  // namespace

std::string gupSqlbaseDateTime(int escapeType, std::string_view literal) {
    // Type 1 gives a date and 0 a time; every other value is taken as a timestamp.
    switch (escapeType) {
    case 1: return withSeparators(literal.substr(0, 10), {{4, '-'}, {7, '-'}});
    case 0: return withSeparators(literal.substr(0, 8), {{2, ':'}, {5, ':'}});
    default: {
        std::string out = withSeparators(literal.substr(0, 19), {{4, '-'}, {7, '-'}, {10, ' '}, {13, ':'}, {16, ':'}});
        // Everything from byte 19 on, the separator included, is reduced to its digits, so ".123"
        // stays ".123"; a tail with no digits leaves a bare ".".
        if (literal.size() > 19) out += "." + digitsOnly(literal.substr(19));
        return out;
    }
    }
}

std::string gupGatewayDateTime(int escapeType, std::string_view literal) {
    switch (escapeType) {
    case 1: return withSeparators(literal.substr(0, 10), {{4, '-'}, {7, '-'}});
    case 0: return withSeparators(literal.substr(0, 8), {{2, '.'}, {5, '.'}});
    default: {
        std::string out = withSeparators(literal.substr(0, 19), {{4, '-'}, {7, '-'}, {10, '-'}, {13, '.'}, {16, '.'}});
        // The fraction starts after byte 20, is cut to six digits and padded with zeros, so ".5"
        // becomes ".500000" and a missing fraction ".000000".
        std::string fraction = literal.size() > 20 ? digitsOnly(literal.substr(20)).substr(0, 6) : std::string();
        fraction.resize(6, '0');
        return out + "." + fraction;
    }
    }
}

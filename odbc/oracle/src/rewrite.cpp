// Statement-text rewriting and Oracle's NUMBER and DATE encodings.
#include "rewrite.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The delimiters around a keyword: blank through double quote, single quote through plus, minus, question
// mark, caret, braces and any white space.
bool isDelimiter(char c) {
    return (c >= ' ' && c <= '"') || (c >= '\'' && c <= '+') || c == '-' || c == '?' || c == '^' || c == '{' ||
           c == '}' || isBlank(c) || c == ',' || c == ';' || c == '=' || c == '<' || c == '>';
}

bool wordAt(std::string_view s, std::size_t i, std::string_view word) {
    if (i + word.size() > s.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(s[i + k])) != word[k]) return false;
    bool before = i == 0 || isDelimiter(s[i - 1]);
    bool after = i + word.size() == s.size() || isDelimiter(s[i + word.size()]);
    return before && after;
}

// The end of the quoted token that starts at i (one past its closing quote; a doubled quote stays inside).
std::size_t quoteEnd(std::string_view s, std::size_t i) {
    char q = s[i];
    std::size_t j = i + 1;
    while (j < s.size()) {
        if (s[j] == q) {
            if (j + 1 < s.size() && s[j + 1] == q) {
                j += 2;
                continue;
            }
            return j + 1;
        }
        ++j;
    }
    return s.size();
}

// The end of a comment that starts at i ("--" to the line end, "/*" to "*/"), or i when none starts there.
std::size_t commentEnd(std::string_view s, std::size_t i) {
    if (s.compare(i, 2, "--") == 0) {
        // The line end belongs to the comment: folded into a blank it would comment out the rest of the text.
        std::size_t nl = s.find('\n', i);
        return nl == std::string_view::npos ? s.size() : nl + 1;
    }
    if (s.compare(i, 2, "/*") == 0) {
        std::size_t close = s.find("*/", i + 2);
        return close == std::string_view::npos ? s.size() : close + 2;
    }
    return i;
}

// The first occurrence of a keyword at parenthesis depth 0, outside quotes, at or after `from`.
std::size_t findTopKeyword(std::string_view s, std::string_view word, std::size_t from = 0) {
    int depth = 0;
    for (std::size_t i = from; i < s.size();) {
        char c = s[i];
        if (c == '\'' || c == '"') {
            i = quoteEnd(s, i);
            continue;
        }
        if (std::size_t e = commentEnd(s, i); e != i) {
            i = e;
            continue;
        }
        if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if (depth == 0 && wordAt(s, i, word)) return i;
        ++i;
    }
    return std::string_view::npos;
}

// The first occurrence of a keyword outside quotes at any parenthesis depth of the query itself: inside a
// function's arguments (ROUND(AVG(x), 2)), but not inside a subquery ("(SELECT MAX(x) FROM t)").
std::size_t findQueryKeyword(std::string_view s, std::string_view word) {
    std::vector<bool> subquery;  // for each open parenthesis: whether a SELECT starts it
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '\'' || c == '"') {
            i = quoteEnd(s, i);
            continue;
        }
        if (std::size_t e = commentEnd(s, i); e != i) {
            i = e;
            continue;
        }
        if (c == '(') {
            std::size_t k = i + 1;
            while (k < s.size() && isBlank(s[k])) ++k;
            subquery.push_back(wordAt(s, k, "SELECT") || (!subquery.empty() && subquery.back()));
        } else if (c == ')') {
            if (!subquery.empty()) subquery.pop_back();
        } else if ((subquery.empty() || !subquery.back()) && wordAt(s, i, word)) {
            return i;
        }
        ++i;
    }
    return std::string_view::npos;
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

std::string trimRight(std::string s) {
    while (!s.empty() && isBlank(s.back())) s.pop_back();
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Hex digits to bytes; an odd count decodes the first digit alone as the low half of the first byte.
std::string dehex(std::string_view digits) {
    std::string out;
    std::size_t i = 0;
    if (digits.size() % 2) out.push_back(static_cast<char>(hexValue(digits[i++])));
    for (; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(hexValue(digits[i]) * 16 + hexValue(digits[i + 1])));
    return out;
}

}  // namespace

bool or8DateLiteral(std::string_view text, Or8DateTime& out) {
    if (std::size_t open = text.find('\''); open != std::string_view::npos) {
        std::size_t close = text.find('\'', open + 1);
        if (close == std::string_view::npos) return false;
        text = text.substr(open + 1, close - open - 1);
    }
    std::size_t blanks = 0;
    while (blanks < text.size() && text[blanks] == ' ') ++blanks;
    text = text.substr(blanks, 19);
    std::size_t i = 0;
    auto number = [&](std::size_t maxDigits, int& value) {
        std::size_t start = i;
        value = 0;
        while (i < text.size() && i - start < maxDigits && std::isdigit(static_cast<unsigned char>(text[i])))
            value = value * 10 + (text[i++] - '0');
        return i > start && (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i])));
    };
    auto expect = [&](char c) { return i < text.size() && text[i] == c ? (++i, true) : false; };
    Or8DateTime t;
    if (!number(4, t.year) || !expect('-') || !number(2, t.month) || !expect('-') || !number(2, t.day)) return false;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31) return false;
    if (i < text.size()) {
        if (!expect(' ') || !number(2, t.hour) || !expect(':') || !number(2, t.minute)) return false;
        if (i < text.size() && (!expect(':') || !number(2, t.second))) return false;
        if (i != text.size() || t.hour > 23 || t.minute > 59 || t.second > 59) return false;
    }
    if (t.day > zv::base::oracle_date::daysInMonth(t.year, t.month)) return false;
    out = t;
    return true;
}

extern "C" void formatParameter(unsigned char* buffer, unsigned short n) {
    std::string s = ":V" + std::to_string(n);
    std::memcpy(buffer, s.c_str(), s.size() + 1);
}

extern "C" void formatCursorParameter(unsigned char* buffer, unsigned short n) {
    std::string s = ":C" + std::to_string(n);
    std::memcpy(buffer, s.c_str(), s.size() + 1);
}

Or8Rewritten or8RewriteSql(std::string_view in, int verb, int markers, bool keepWhiteSpace, bool before80,
                           std::size_t longLiteral) {
    Or8Rewritten r;
    std::string s(in);
    bool afterWhere = false;
    bool dml = verb == 3 || verb == 6 || verb == 8 || verb == 9;
    std::size_t eqPos = std::string::npos, bangPos = std::string::npos;
    char lastSig = 0;
    std::size_t lastSigPos = 0;
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (std::size_t e = commentEnd(s, i); e != i) {  // comments are the server's to drop, untouched here
            i = e;
            continue;
        }
        if (c == '\'' || c == '"') {
            std::size_t end = quoteEnd(s, i);
            std::size_t len = end - i;
            if (c == '\'' && len == 2 && afterWhere && dml && eqPos != std::string::npos) {
                std::size_t from = bangPos != std::string::npos ? bangPos : eqPos;
                while (from > 0 && s[from - 1] == ' ') --from;  // the operand keeps no blank of its own
                std::string repl = bangPos != std::string::npos ? " IS NOT NULL" : " IS NULL ";
                s.replace(from, end - from, repl);
                i = from + repl.size();
            } else if (c == '\'' && len > longLiteral + 2 && end <= s.size() && s[end - 1] == '\'') {
                std::string_view content(s.data() + i + 1, len - 2);
                Or8Literal lit;
                lit.hexDigits = std::all_of(content.begin(), content.end(), [](char h) { return hexValue(h) >= 0; });
                lit.oracleType = before80 ? (lit.hexDigits ? 24 : 8) : (lit.hexDigits ? 113 : 112);
                for (std::size_t k = 0; k < content.size(); ++k) {
                    lit.text.push_back(content[k]);
                    if (content[k] == '\'' && k + 1 < content.size() && content[k + 1] == '\'') ++k;
                }
                lit.data = lit.hexDigits ? dehex(content) : lit.text;
                r.literals.push_back(std::move(lit));
                std::string marker = ":V" + std::to_string(markers + static_cast<int>(r.literals.size()));
                s.replace(i, len, marker);
                i += marker.size();
            } else {
                i = end;
            }
            eqPos = bangPos = std::string::npos;
            lastSig = '\'';
            continue;
        }
        if (isBlank(c)) {
            if (c != ' ' && !keepWhiteSpace) s[i] = ' ';
            ++i;
            continue;
        }
        if (wordAt(s, i, "WHERE")) {
            afterWhere = true;
            eqPos = bangPos = std::string::npos;
            lastSig = 'E', lastSigPos = i + 4;
            i += 5;
            continue;
        }
        if (c == '=') {
            bool comparison = !(lastSig == '<' || lastSig == '>') || lastSigPos + 1 != i;
            eqPos = comparison ? i : std::string::npos;
            bangPos = (lastSig == '!' || lastSig == '^') && lastSigPos + 1 == i ? lastSigPos : std::string::npos;
        } else if (c != '!' && c != '^') {
            eqPos = bangPos = std::string::npos;
        }
        lastSig = c, lastSigPos = i;
        ++i;
    }

    if (verb == 6 && !before80) {
        // Only a VALUES keyword outside quoted text makes an INSERT whose new row can be returned.
        if (findTopKeyword(s, "VALUES") != std::string::npos) {
            s = trimRight(std::move(s));
            if (!s.empty() && s.back() == ';') s.pop_back();
            s = trimRight(std::move(s)) + " RETURNING ROWIDTOCHAR(ROWID) INTO :RID1";
            r.rowidReturn = true;
        }
        r.tableRef = or8ObjectAfterKeyword(s, 1);
    } else if (verb == 9) {
        r.tableRef = or8ObjectAfterKeyword(s, 2);
    } else if (verb == 8) {
        r.query = true;
    } else if (verb == 10) {
        std::size_t k = 0;
        while (k < s.size() && isBlank(s[k])) ++k;
        r.procedure = wordAt(s, k, "BEGIN");
    }
    if (verb == 1 || (verb >= 3 && verb <= 9)) {
        std::string t = trimRight(s);
        if (!t.empty() && t.back() == ';') {
            t.pop_back();
            s = trimRight(std::move(t));
        }
    }
    r.text = std::move(s);
    return r;
}

std::string or8ObjectAfterKeyword(std::string_view text, int kind, bool* functionCall) {
    static const char* const keywords[] = {"BEGIN", "INTO", "UPDATE"};
    if (functionCall) *functionCall = false;
    if (kind < 0 || kind > 2) return {};
    std::size_t at = findTopKeyword(text, keywords[kind]);
    if (at == std::string_view::npos) return {};
    std::size_t i = at + std::strlen(keywords[kind]);
    auto skipBlanks = [&] {
        while (i < text.size()) {
            if (isBlank(text[i])) ++i;
            else if (static_cast<unsigned char>(text[i]) == 0x81 && i + 1 < text.size() &&
                     static_cast<unsigned char>(text[i + 1]) == 0x40)
                i += 2;
            else break;
        }
    };
    skipBlanks();
    if (kind == 0 && i < text.size() && text[i] == ':') {
        std::size_t assign = text.find(":=", i + 1);
        if (assign != std::string_view::npos) {
            if (functionCall) *functionCall = true;
            i = assign + 2;
            skipBlanks();
        }
    }
    std::string rest(text.substr(i));
    std::string u = upper(rest);
    std::size_t end = rest.size();
    auto cut = [&](std::string_view stop) { end = std::min(end, u.find(stop)); };
    if (kind == 0) cut("("), cut(";");
    else if (kind == 1) cut(" VALUES "), cut(" VALUES("), cut("(");
    else cut(" SET "), cut(" SET(");
    return trimRight(rest.substr(0, end));
}

bool or8ParseCall(std::string_view text, Or8Call& call) {
    call = Or8Call();
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && isBlank(text[i])) ++i;
    };
    skip();
    if (!wordAt(text, i, "BEGIN")) return false;
    i += 5;
    skip();
    if (i < text.size() && text[i] == ':') {
        call.resultStart = i;
        std::size_t assign = text.find(":=", i + 1);
        if (assign == std::string_view::npos) return false;
        std::string marker(text.substr(i, assign - i));
        call.resultMarker = trimRight(std::move(marker));
        i = assign + 2;
        skip();
        call.resultEnd = i;
    }
    std::size_t nameStart = i;
    while (i < text.size() && text[i] != '(' && text[i] != ';' && text[i] != '\'' && text[i] != '"') ++i;
    call.name = trimRight(std::string(text.substr(nameStart, i - nameStart)));
    if (call.name.empty() || i >= text.size() || text[i] == '\'' || text[i] == '"') return false;
    if (text[i] == '(') {
        call.open = i;
        int depth = 0;
        std::size_t argStart = i + 1;
        for (++i; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\'' || c == '"') {
                i = quoteEnd(text, i) - 1;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && depth > 0) {
                --depth;
            } else if (depth == 0 && (c == ',' || c == ')')) {
                std::string arg(text.substr(argStart, i - argStart));
                std::size_t lead = 0;
                while (lead < arg.size() && isBlank(arg[lead])) ++lead;
                arg = trimRight(arg.substr(lead));
                if (arg.empty() && (c == ',' || !call.args.empty())) return false;
                if (!arg.empty()) call.args.push_back(std::move(arg));
                argStart = i + 1;
                if (c == ')') break;
            }
        }
        if (i >= text.size()) return false;
        call.close = i;
    }
    return true;
}

int or8ArgumentOfCall(const std::vector<bool>& cursorArgs, std::size_t givenCount, std::size_t given) {
    if (givenCount == cursorArgs.size()) return given < cursorArgs.size() ? static_cast<int>(given) : -1;
    std::size_t plain = static_cast<std::size_t>(std::count(cursorArgs.begin(), cursorArgs.end(), false));
    if (givenCount != plain) return -1;
    for (std::size_t k = 0, seen = 0; k < cursorArgs.size(); ++k)
        if (!cursorArgs[k] && seen++ == given) return static_cast<int>(k);
    return -1;
}

std::string or8ResultSetCall(std::string_view block, const Or8Call& call, const std::vector<bool>& cursorArgs) {
    std::string list;
    int cursors = 0;
    std::size_t plain = static_cast<std::size_t>(std::count(cursorArgs.begin(), cursorArgs.end(), false));
    if (call.args.size() != cursorArgs.size() && call.args.size() != plain) return {};
    for (std::size_t k = 0, given = 0; k < cursorArgs.size(); ++k) {
        if (k) list += ", ";
        if (cursorArgs[k]) {
            list += ":C" + std::to_string(++cursors);
            if (call.args.size() == cursorArgs.size()) ++given;
        } else {
            list += call.args[given++];
        }
    }
    std::string out;
    if (call.open == std::string::npos) {
        std::size_t semi = block.find(';', call.resultEnd ? call.resultEnd : 0);
        if (semi == std::string_view::npos) return {};
        out = trimRight(std::string(block.substr(0, semi))) + "(" + list + ")" + std::string(block.substr(semi));
    } else {
        out = std::string(block.substr(0, call.open)) + "(" + list + ")" + std::string(block.substr(call.close + 1));
    }
    return out;
}

namespace {

// Whether a call's argument is already given by name: "name => value" (the name plain or quoted).
bool namedArgument(std::string_view arg) {
    std::size_t i = 0;
    if (i < arg.size() && arg[i] == '"') {
        i = quoteEnd(arg, i);
    } else {
        while (i < arg.size() && (std::isalnum(static_cast<unsigned char>(arg[i])) || arg[i] == '_' || arg[i] == '$' ||
                                  arg[i] == '#'))
            ++i;
    }
    if (i == 0) return false;
    while (i < arg.size() && isBlank(arg[i])) ++i;
    return arg.substr(i, 2) == "=>";
}

}  // namespace

std::string or8CallWithout(std::string_view block, const std::vector<std::string>& names,
                           const std::function<bool(int)>& leftOut) {
    Or8Call call;
    if (!or8ParseCall(block, call)) return std::string(block);
    std::vector<bool> drop(call.args.size(), false);
    for (std::size_t j = 0; j < call.args.size(); ++j)
        if (int n = or8MarkerNumber(call.args[j]); n > 0) drop[j] = leftOut(n);
    if (std::find(drop.begin(), drop.end(), true) == drop.end()) return std::string(block);
    if (call.args.size() > names.size()) return {};
    std::string list;
    for (std::size_t j = 0; j < call.args.size(); ++j) {
        if (drop[j]) continue;
        if (!namedArgument(call.args[j]) && names[j].empty()) return {};
        list += list.empty() ? "" : ", ";
        list += namedArgument(call.args[j]) ? call.args[j] : names[j] + " => " + call.args[j];
    }
    // A call left with no argument names the routine alone.
    std::string out(block.substr(0, call.open));
    if (list.empty()) out = trimRight(std::move(out));
    else out += "(" + list + ")";
    return out + std::string(block.substr(call.close + 1));
}

int or8SqlTypeOf(int oracleType, int precision, int scale) {
    switch (oracleType) {
    case 1: return 12;
    case 2: case 4:
        if (precision == -127 || precision == 65409) return 8;
        return precision != 0 || scale != 0 ? 3 : 8;
    case 3: return 4;
    case 8: case 94: case 112: return -1;
    case 12: return 93;
    case 23: return -3;
    case 24: case 95: case 113: case 114: return -4;
    case 96: return 1;
    default: return 0;
    }
}

unsigned long or8ColumnSizeOf(int sqlType, unsigned long other, unsigned long declared, bool smallVarchar) {
    switch (sqlType) {
    case 1: case 12: case -3:
        if (declared != 0) return declared;
        if (sqlType == 12) return smallVarchar ? 999 : 4000;
        return smallVarchar ? 255 : 2000;
    case 93: return 19;
    case -1: case -4: return 2147483647;
    default: return other;
    }
}

Or8ParamShape or8ArgumentShape(int oracleType, int precision, int scale, unsigned long declared, bool smallVarchar) {
    Or8ParamShape shape;
    shape.sqlType = or8SqlTypeOf(oracleType, precision, scale);
    unsigned long other = shape.sqlType == 3   ? (precision > 0 ? static_cast<unsigned long>(precision) : 38)
                          : shape.sqlType == 8 ? 15
                          : shape.sqlType == 4 ? 10 : 0;
    shape.size = or8ColumnSizeOf(shape.sqlType, other, declared, smallVarchar);
    shape.digits = shape.sqlType == 3 ? scale : 0;
    return shape;
}

bool or8KeysetCheck(std::string_view select) {
    std::size_t k = 0;
    while (k < select.size() && isBlank(select[k])) ++k;
    if (!wordAt(select, k, "SELECT")) return false;
    std::size_t from = findTopKeyword(select, "FROM");
    if (from == std::string_view::npos) return false;
    std::string list = upper(select.substr(k, from - k));
    // an aggregate anywhere in the list but a subquery (ROUND(AVG(x), 2) too) makes one row of many
    for (const char* word : {"DISTINCT", "SUM", "VARIANCE", "STDDEV", "LUB", "GLB", "MAX", "MIN", "AVG", "COUNT"})
        if (findQueryKeyword(list, word) != std::string::npos) return false;
    // A ROWID names one row of one table: a join or a set operation cannot be re-read by it.
    std::size_t fromEnd = select.size();
    for (const char* word : {"WHERE", "GROUP", "ORDER", "HAVING", "FOR", "UNION", "MINUS", "INTERSECT"})
        fromEnd = std::min(fromEnd, findTopKeyword(select, word, from + 4));
    std::string_view tables = select.substr(from + 4, fromEnd - from - 4);
    if (tables.find(',') != std::string_view::npos || findTopKeyword(tables, "JOIN") != std::string_view::npos)
        return false;
    for (const char* word : {"GROUP", "UNION", "MINUS", "INTERSECT"})
        if (findTopKeyword(select, word, from) != std::string_view::npos) return false;
    return true;
}

std::string or8KeyQuery(std::string_view select, bool before80) {
    std::size_t from = findTopKeyword(select, "FROM");
    std::string head = before80 ? "SELECT ROWID " : "SELECT ROWIDTOCHAR(ROWID) ";
    return from == std::string_view::npos ? std::string() : head + std::string(select.substr(from));
}

bool or8SelectListHasMarker(std::string_view select) {
    std::size_t from = findTopKeyword(select, "FROM");
    return select.substr(0, from).find(":V") != std::string_view::npos;
}

std::string or8RowReselect(std::string_view select) {
    std::size_t cutAt = select.size();
    for (const char* word : {"WHERE", "ORDER", "GROUP", "HAVING", "FOR"})
        cutAt = std::min(cutAt, findTopKeyword(select, word));
    bool forUpdate = findTopKeyword(select, "FOR") != std::string_view::npos &&
                     upper(select).find("FOR UPDATE") != std::string::npos;
    std::string out = trimRight(std::string(select.substr(0, cutAt))) + " WHERE ROWID = :n1";
    if (forUpdate) out += " FOR UPDATE";
    return out;
}

int or8EncodeNumber(std::string_view text, std::string& bytes) {
    bytes.clear();
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // The significant digits (from the first that is not zero), kept up to the 41st, which rounds the 40 or 39
    // that 20 base-100 digits hold; every digit read counts for the place of the point.
    char digits[41];
    std::size_t kept = 0;
    long count = 0, lead = -1;
    long pointAt = -1;
    bool any = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (lead < 0 && c != '0') lead = count;
            if (lead >= 0 && kept < sizeof digits) digits[kept++] = c;
            ++count;
        } else if (c == '.' && pointAt < 0) {
            pointAt = count;
        } else {
            break;
        }
    }
    if (!any) return -1;
    if (pointAt < 0) pointAt = count;
    long exp10 = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNeg = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) expNeg = text[i++] == '-';
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            exp10 = std::min<long>(exp10 * 10 + (text[i] - '0'), 100000);
        if (expNeg) exp10 = -exp10;
    }
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i != text.size()) return -1;
    // Normalised to 0.d1d2... x 10^exponent with no leading or trailing zero digits.
    if (lead < 0) {
        bytes.assign(1, static_cast<char>(0x80));
        return 0;
    }
    long exponent = pointAt - lead + exp10;
    std::size_t n = kept;
    // 20 base-100 digits: 40 decimal ones, or 39 when the exponent is odd and the first stands in a pair alone
    std::size_t most = exponent % 2 != 0 ? 39 : 40;
    if (n > most) {  // round half up to that many digits
        bool up = digits[most] >= '5';
        n = most;
        for (std::size_t k = n; up && k-- > 0;) {
            if (digits[k] == '9') digits[k] = '0';
            else ++digits[k], up = false;
        }
        if (up) digits[0] = '1', ++exponent;  // 99...9 became 100...0: the zeros after the 1 are dropped below
    }
    while (n > 0 && digits[n - 1] == '0') --n;
    if (exponent < -129) return 1201;
    if (exponent >= 127) return 1202;
    // The exponent byte, at most 21 base-100 digits and the terminator of a negative number, laid out in place.
    char out[23];
    std::size_t size = 0;
    auto expByte = static_cast<unsigned char>((exponent + 385) / 2);
    out[size++] = static_cast<char>(negative ? static_cast<unsigned char>(~expByte) : expByte);
    std::size_t k = 0;
    auto put = [&](int pair) { out[size++] = static_cast<char>(negative ? 101 - pair : pair + 1); };
    if (exponent % 2 != 0) put(digits[k++] - '0');
    for (; k < n; k += 2) put((digits[k] - '0') * 10 + (k + 1 < n ? digits[k + 1] - '0' : 0));
    if (negative && size < 21) out[size++] = static_cast<char>(102);
    bytes.assign(out, size);
    return 0;
}

std::size_t or8EncodeParts(bool negative, std::uint64_t mantissa, int exp10, char* out) {
    if (mantissa == 0) {
        out[0] = static_cast<char>(0x80);
        return 1;
    }
    while (mantissa % 10 == 0) mantissa /= 10, ++exp10;
    // The base-100 digits from the lowest, which counts 100^(exp10 / 2) once exp10 is even: a last digit at an odd
    // power of ten stands in a pair of its own, as its tens.
    unsigned char pairs[12];
    std::size_t n = 0;
    if (exp10 % 2 != 0) {
        pairs[n++] = static_cast<unsigned char>(mantissa % 10 * 10);
        mantissa /= 10, --exp10;
    }
    for (; mantissa != 0; mantissa /= 100) pairs[n++] = static_cast<unsigned char>(mantissa % 100);
    int top = exp10 / 2 + static_cast<int>(n) - 1;  // the power of 100 of the highest pair
    int lead = 2 * top + (pairs[n - 1] >= 10 ? 1 : 0);  // the power of ten of the first digit
    if (lead < -130 || lead > 125) return 0;
    auto exponentByte = static_cast<unsigned char>(0xC1 + top);
    std::size_t size = 0;
    out[size++] = static_cast<char>(negative ? static_cast<unsigned char>(~exponentByte) : exponentByte);
    for (std::size_t k = n; k-- > 0;) out[size++] = static_cast<char>(negative ? 101 - pairs[k] : pairs[k] + 1);
    if (negative) out[size++] = static_cast<char>(102);  // 12 pairs at most: always room for the terminator
    return size;
}

namespace {

// Powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The parts of NUMBER bytes every reader shares: the sign, the exponent of 100 and the base-100 digits (the
// negative terminator 102 dropped). False for malformed bytes; zero (0x80) has no digits.
bool numberDigits(std::string_view bytes, bool& negative, int& e100, std::string_view& pairs) {
    if (bytes.empty() || bytes.size() > 22) return false;
    auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 == 0x80 && bytes.size() == 1) {  // zero; 0x80 with digits is a positive number below 1e-128
        negative = false, e100 = 0, pairs = {};
        return true;
    }
    negative = (b0 & 0x80) == 0;
    std::size_t n = bytes.size();
    if (negative && n > 1 && static_cast<unsigned char>(bytes[n - 1]) == 102) --n;
    e100 = (negative ? static_cast<unsigned char>(~b0) : b0) - 0xC1;
    pairs = bytes.substr(1, n - 1);
    if (pairs.empty()) return false;
    for (char c : pairs) {
        int m = static_cast<unsigned char>(c);
        int pair = negative ? 101 - m : m - 1;
        if (pair < 0 || pair > 99) return false;
    }
    return true;
}

int pairValue(char c, bool negative) {
    int m = static_cast<unsigned char>(c);
    return negative ? 101 - m : m - 1;
}

}  // namespace

bool or8DecodeNumber(std::string_view bytes, std::string& out) {
    out.clear();
    bool negative = false;
    int e100 = 0;
    std::string_view pairs;
    if (!numberDigits(bytes, negative, e100, pairs)) return false;
    if (pairs.empty()) {
        out = "0";
        return true;
    }
    char digits[44];
    std::size_t nd = 0;
    for (char c : pairs) {
        int pair = pairValue(c, negative);
        digits[nd++] = static_cast<char>('0' + pair / 10);
        digits[nd++] = static_cast<char>('0' + pair % 10);
    }
    // The text: the sign, the whole part without leading zeros ("0" when none), the fraction without trailing
    // zeros. point is the number of digits before the decimal point (from -128 to 126).
    long point = 2L * (e100 + 1);
    char text[360];
    std::size_t len = 0;
    if (negative) text[len++] = '-';
    std::size_t wholeStart = len;
    for (long k = 0; k < point; ++k) {
        char c = static_cast<std::size_t>(k) < nd ? digits[k] : '0';
        if (c == '0' && len == wholeStart) continue;  // a leading zero
        text[len++] = c;
    }
    if (len == wholeStart) text[len++] = '0';
    std::size_t beforeFraction = len;
    text[len++] = '.';
    std::size_t lastNonZero = beforeFraction;
    for (long k = point; k < static_cast<long>(nd); ++k) {
        char c = k < 0 ? '0' : digits[k];
        text[len++] = c;
        if (c != '0') lastNonZero = len - 1;
    }
    len = lastNonZero == beforeFraction ? beforeFraction : lastNonZero + 1;
    out.assign(text, len);
    return true;
}

bool or8NumberParts(std::string_view bytes, bool& negative, std::uint64_t& mantissa, int& exp10) {
    mantissa = 0, exp10 = 0;
    // The checks of numberDigits(), made in the one pass that reads the digits: every fetched NUMBER read as a C
    // number comes this way.
    if (bytes.empty() || bytes.size() > 22) return false;
    auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 == 0x80 && bytes.size() == 1) {  // zero; 0x80 with digits is a positive number below 1e-128
        negative = false;
        return true;
    }
    negative = (b0 & 0x80) == 0;
    std::size_t n = bytes.size();
    if (negative && n > 1 && static_cast<unsigned char>(bytes[n - 1]) == 102) --n;
    if (n < 2) return false;
    int e100 = (negative ? static_cast<unsigned char>(~b0) : b0) - 0xC1;
    // value = 0.p1p2...pn x 100^(e100 + 1); the pairs up to the last nonzero one make the mantissa, 18 digits at
    // most (more may not fit).
    std::uint64_t m = 0, upToLast = 0;
    std::size_t significant = 0;  // pairs up to the last nonzero one
    for (std::size_t k = 1; k < n; ++k) {
        int pair = pairValue(bytes[k], negative);
        if (pair < 0 || pair > 99) return false;
        if (k <= 9) m = m * 100 + static_cast<std::uint64_t>(pair);
        if (pair != 0) {
            significant = k;
            if (k <= 9) upToLast = m;
        }
    }
    if (significant == 0) return true;  // all pairs zero: the value is zero
    if (significant > 9) return false;
    mantissa = upToLast;
    exp10 = 2 * (e100 + 1) - 2 * static_cast<int>(significant);
    if (mantissa % 10 == 0) mantissa /= 10, ++exp10;  // the last pair is nonzero: one trailing zero at most
    return true;
}

bool or8ShortNumberParts(std::string_view bytes, bool& negative, std::uint64_t& mantissa, int& exp10) {
    // An exponent byte, 9 pairs at most and a negative number's terminator.
    std::size_t n = bytes.size();
    if (n == 0 || n > 11) return false;
    auto b0 = static_cast<unsigned char>(bytes[0]);
    negative = (b0 & 0x80) == 0;
    mantissa = 0, exp10 = 0;
    if (b0 == 0x80 && n == 1) return true;  // zero
    if (negative && static_cast<unsigned char>(bytes[n - 1]) == 102) --n;
    if (n < 2 || n > 10) return false;
    std::uint64_t m = 0;
    for (std::size_t k = 1; k < n; ++k) {
        int pair = pairValue(bytes[k], negative);
        if (pair < 0 || pair > 99) return false;
        m = m * 100 + static_cast<std::uint64_t>(pair);
    }
    if (m == 0) return true;  // pairs all zero: the value is zero
    int e100 = (negative ? static_cast<unsigned char>(~b0) : b0) - 0xC1;
    mantissa = m;
    exp10 = 2 * (e100 + 1) - 2 * static_cast<int>(n - 1);
    return true;
}

bool or8ExactInteger(bool negative, std::uint64_t mantissa, int exp10, long long& out) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    std::uint64_t v = mantissa;
    for (int k = 0; k < exp10; ++k) {
        if (v > kMax / 10) return false;
        v *= 10;
    }
    if (v > kMax) return false;
    out = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}

bool or8ExactDouble(bool negative, std::uint64_t mantissa, int exp10, double& out) {
    // Both the mantissa and the power of ten are exact doubles, so one multiplication or division rounds once:
    // the result is the double nearest to the decimal value, as reading its text would give.
    if (mantissa > (std::uint64_t{1} << 53) || exp10 < -22 || exp10 > 22) return false;
    double m = static_cast<double>(mantissa);
    double d = exp10 < 0 ? m / kExactPowers[-exp10] : m * kExactPowers[exp10];
    out = negative ? -d : d;
    return true;
}

bool or8DoubleAtScale(double d, int scale, bool& negative, std::uint64_t& units) {
    // The candidate is the whole number of units nearest to d x 10^scale as the product rounds it. It is the
    // answer when it reads back as d: dividing two exact doubles rounds once, to the double nearest units /
    // 10^scale, so that decimal is one that reads as d. Below 2^51 units a double's neighbours lie less than half
    // a unit away, so no other multiple of the unit reads as d, and the shortest decimal that does (the text that
    // is cut to the scale) has no more digits, hence no digit past the scale: it is that same value, nothing cut.
    if (scale < 0 || scale > 22 || !std::isfinite(d)) return false;
    double power = kExactPowers[scale];
    double candidate = std::nearbyint(d * power);
    if (!(std::fabs(candidate) < 0x1p51) || candidate / power != d) return false;
    negative = candidate < 0;
    units = static_cast<std::uint64_t>(std::fabs(candidate));
    return true;
}

bool or8NumberDouble(std::string_view bytes, double& out) {
    bool negative = false;
    int e100 = 0;
    std::string_view pairs;
    if (!numberDigits(bytes, negative, e100, pairs)) return false;
    // value = 0.p1p2...pn x 100^(e100 + 1): its digits and power of ten as text ("-1234e-5"), which std::from_chars
    // reads to the nearest double, rounding once, as strtod reads the decimal text. 21 pairs at most (22 bytes).
    constexpr std::size_t kMostPairs = 21;
    if (pairs.size() > kMostPairs) return false;
    char text[2 + 2 * kMostPairs + 16];
    std::size_t len = 0;
    if (negative) text[len++] = '-';
    text[len++] = '0';  // zero has no pairs
    for (std::size_t k = 0; k < pairs.size() && k < kMostPairs; ++k) {
        int pair = pairValue(pairs[k], negative);
        text[len++] = static_cast<char>('0' + pair / 10);
        text[len++] = static_cast<char>('0' + pair % 10);
    }
    int exp10 = 2 * (e100 + 1) - 2 * static_cast<int>(pairs.size());
    text[len++] = 'e';
    auto [end, ec] = std::to_chars(text + len, text + sizeof text, exp10);
    if (ec != std::errc()) return false;
    double d = 0;
    auto read = std::from_chars(text, end, d);
    if (read.ec != std::errc() || read.ptr != end) return false;
    out = d;
    return true;
}

namespace {

// The items of a parenthesised list that starts at `open` (top-level commas; quotes and nested parentheses
// stay inside an item), trimmed; `end` receives the position after the closing parenthesis.
std::vector<std::string> listItems(std::string_view s, std::size_t open, std::size_t* end) {
    std::vector<std::string> items;
    std::string cur;
    int depth = 0;
    std::size_t i = open + 1;
    auto push = [&] {
        std::size_t a = cur.find_first_not_of(" \t\r\n"), b = cur.find_last_not_of(" \t\r\n");
        items.push_back(a == std::string::npos ? std::string() : cur.substr(a, b - a + 1));
        cur.clear();
    };
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\'' || c == '"') {
            std::size_t q = quoteEnd(s, i);
            cur.append(s.substr(i, q - i));
            i = q - 1;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && depth-- == 0) break;
        if (c == ',' && depth == 0) push();
        else cur.push_back(c);
    }
    push();
    if (end) *end = i + 1;
    return items;
}

std::string unquoteName(std::string name) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return name.substr(1, name.size() - 2);
    return upper(name);
}

}  // namespace

std::string or8TargetColumn(std::string_view text, std::string_view marker,
                            const std::vector<std::string>& tableColumns) {
    std::size_t k = 0;
    while (k < text.size() && isBlank(text[k])) ++k;
    if (wordAt(text, k, "INSERT")) {
        std::size_t values = findTopKeyword(text, "VALUES");
        if (values == std::string_view::npos) return {};
        std::size_t open = text.find('(', values);
        if (open == std::string_view::npos) return {};
        std::vector<std::string> vals = listItems(text, open, nullptr);
        std::size_t into = findTopKeyword(text, "INTO");
        std::size_t colsOpen = into == std::string_view::npos ? std::string_view::npos : text.find('(', into);
        std::vector<std::string> cols;
        if (colsOpen != std::string_view::npos && colsOpen < values) cols = listItems(text, colsOpen, nullptr);
        else cols = tableColumns;
        for (std::size_t i = 0; i < vals.size() && i < cols.size(); ++i)
            if (vals[i] == marker) return unquoteName(cols[i]);
        return {};
    }
    if (wordAt(text, k, "UPDATE")) {
        std::size_t set = findTopKeyword(text, "SET");
        if (set == std::string_view::npos) return {};
        std::size_t stop = std::min(text.size(), findTopKeyword(text, "WHERE", set));
        std::string list = "(" + std::string(text.substr(set + 3, stop - set - 3)) + ")";
        for (const std::string& item : listItems(list, 0, nullptr)) {
            std::size_t eq = item.find('=');
            if (eq == std::string::npos) continue;
            std::string value = item.substr(eq + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value = trimRight(value);
            if (value == marker) return unquoteName(trimRight(item.substr(0, eq)));
        }
    }
    return {};
}

std::string or8WhereCondition(std::string_view text) {
    std::size_t at = findTopKeyword(text, "WHERE");
    if (at == std::string_view::npos) return {};
    std::string cond(text.substr(at + 5));
    cond.erase(0, cond.find_first_not_of(" \t\r\n"));
    return trimRight(cond);
}

int or8MarkerNumber(std::string_view t) {
    if (t.size() < 3 || t[0] != ':' || (t[1] != 'V' && t[1] != 'v')) return 0;
    int n = 0;
    for (char c : t.substr(2)) {
        if (c < '0' || c > '9' || n > 100000) return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool or8MarkerUsed(std::string_view text, int n) {
    std::string marker = ":V" + std::to_string(n);
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\'' || text[i] == '"') {
            i = quoteEnd(text, i);
            continue;
        }
        if (text.compare(i, marker.size(), marker) == 0 &&
            (i + marker.size() == text.size() || !std::isdigit(static_cast<unsigned char>(text[i + marker.size()]))))
            return true;
        ++i;
    }
    return false;
}

std::pair<std::size_t, std::string> or8CurrentOfName(std::string_view text) {
    for (std::size_t from = 0;;) {
        std::size_t at = findTopKeyword(text, "CURRENT", from);
        if (at == std::string_view::npos) return {std::string::npos, {}};
        std::size_t i = at + 7;
        while (i < text.size() && isBlank(text[i])) ++i;
        if (wordAt(text, i, "OF")) {
            i += 2;
            while (i < text.size() && isBlank(text[i])) ++i;
            std::size_t start = i;
            while (i < text.size() && !isDelimiter(text[i])) ++i;
            if (i > start) return {at, std::string(text.substr(start, i - start))};
        }
        from = at + 7;
    }
}

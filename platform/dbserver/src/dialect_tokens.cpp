// The shared statement tokenizer: one pass over the statement, the dialect's rules deciding words, variables,
// numbers and operators.
#include "dialect_tokens.h"

#include <dbserver/exact_number.h>

#include <sqlite3.h>
#include <sqlitekit/statement.h>

#include <algorithm>
#include <cctype>

namespace dbserver::tokens {
namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// A character that starts a word, without the high bytes.
bool startsWord(char c, const TokenRules& r) {
    return std::isalpha(static_cast<unsigned char>(c)) || r.wordStarts.find(c) != std::string_view::npos;
}
bool wordStart(char c, const TokenRules& r) { return startsWord(c, r) || (r.highBytesInWords && isHigh(c)); }
bool wordChar(char c, const TokenRules& r) {
    return std::isalnum(static_cast<unsigned char>(c)) || r.wordChars.find(c) != std::string_view::npos ||
           (r.highBytesInWords && isHigh(c));
}

// The end of a word starting at i, appending its text to w.
std::size_t scanWord(std::string_view s, std::size_t i, const TokenRules& r, std::string& w) {
    for (;;) {
        while (i < s.size() && wordChar(s[i], r)) w += s[i++];
        if (!r.hyphenatedNames) break;
        if (i + 1 < s.size() && s[i] == '-' && startsWord(s[i + 1], r)) {
            w += '-', ++i;
            continue;
        }
        if (i + 2 < s.size() && s[i] == '\\' && s[i + 1] == '-' && startsWord(s[i + 2], r)) {
            w += '-', i += 2;
            continue;
        }
        break;
    }
    if (r.subscripts && i < s.size() && s[i] == '[') {
        std::size_t j = i + 1;
        while (j < s.size() && isDigit(s[j])) ++j;
        if (j > i + 1 && j < s.size() && s[j] == ']') {
            w += s.substr(i, j + 1 - i);
            i = j + 1;
        }
    }
    return i;
}

std::size_t scanNumber(std::string_view s, std::size_t i, const TokenRules& r) {
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) {
        if (r.signedExponents && (s[i] == 'e' || s[i] == 'E') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-'))
            ++i;
        ++i;
    }
    return i;
}

// A run of blanks and comments is one blank token: the rewrites skip blanks by looking ahead from a token, and
// a run of thousands of comments as many tokens would make each look cost the length of the run.
void blank(std::vector<Tok>& out) {
    if (out.empty() || out.back().kind != Tok::space) out.push_back({Tok::space, " "});
}

}  // namespace

bool tokenize(std::string_view sql, std::vector<Tok>& out, const TokenRules& rules, std::string* unclosed) {
    // a statement averages a token for every few characters: room for them up front rather than moving them all
    // at each doubling (bounded, so that a long text grows as before)
    out.reserve(out.size() + std::min<std::size_t>(sql.size() / 3 + 4, 4096));
    std::size_t i = 0;
    while (i < sql.size()) {
        const std::size_t at = i;
        const std::size_t before = out.size();
        char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
            blank(out);
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n') ++i;
            blank(out);
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            std::size_t e = sql.find("*/", i + 2);
            if (e == std::string_view::npos && !rules.openCommentRunsToEnd) return false;
            i = e == std::string_view::npos ? sql.size() : e + 2;
            blank(out);
        } else if (c == '\'' || c == '"' || (c == '`' && rules.backquotedNames) || (c == '[' && rules.bracketNames)) {
            // a bracketed name ends at its first "]"; in the others a doubled quote is one
            const char close = c == '[' ? ']' : c;
            std::size_t j = i + 1;
            for (;;) {
                if (j >= sql.size()) {
                    if (unclosed) *unclosed = std::string(sql.substr(i, 30));
                    return false;
                }
                if (sql[j] == close) {
                    if (c != '[' && j + 1 < sql.size() && sql[j + 1] == close) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out.push_back({c == '\'' ? Tok::string : Tok::quoted, std::string(sql.substr(i, j + 1 - i))});
            i = j + 1;
        } else if (rules.variables && c == '@') {
            std::size_t j = i + 1;
            if (j < sql.size() && sql[j] == '@') ++j;
            while (j < sql.size() && wordChar(sql[j], rules)) ++j;
            out.push_back({Tok::variable, std::string(sql.substr(i, j - i))});
            i = j;
        } else if (isDigit(c) || (c == '.' && i + 1 < sql.size() && isDigit(sql[i + 1]))) {
            std::size_t j = scanNumber(sql, i, rules);
            out.push_back({Tok::number, std::string(sql.substr(i, j - i))});
            i = j;
        } else if (wordStart(c, rules)) {
            std::string w;
            i = scanWord(sql, i, rules, w);
            out.push_back({Tok::word, std::move(w)});
        } else if (rules.markers && c == '?') {
            out.push_back({Tok::param, "?"});
            ++i;
        } else {
            std::string p(1, c);
            if (i + 1 < sql.size())
                for (std::string_view op : rules.operators)
                    if (sql.substr(i, 2) == op) {
                        p = op;
                        break;
                    }
            i += p.size();
            if (p == "!<") p = ">=";  // not less than
            if (p == "!>") p = "<=";  // not greater than
            out.push_back({Tok::punct, std::move(p)});
        }
        if (out.size() > before) out.back().at = at;
    }
    return true;
}

std::string unquote(const Tok& k) {
    std::string s;
    if (k.text.empty()) return s;
    char q = k.text.front();
    if (q == '[') return k.text.substr(1, k.text.size() >= 2 ? k.text.size() - 2 : 0);
    for (std::size_t i = 1; i + 1 < k.text.size(); ++i) {
        s += k.text[i];
        if (k.text[i] == q) ++i;
    }
    return s;
}

std::set<std::string> characterColumns(sqlite3* engine, const std::vector<Tok>& t) {
    std::set<std::string> out;
    if (!engine) return out;
    // the tables: a name (its last part when qualified) after FROM, JOIN, UPDATE or INTO, and after a "," of a
    // FROM list
    std::set<std::string> tables;
    bool fromList = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind == Tok::space) continue;
        bool names = isWord(t, i, "FROM") || isWord(t, i, "JOIN") || isWord(t, i, "UPDATE") || isWord(t, i, "INTO") ||
                     (fromList && isPunct(t, i, ","));
        if (isWord(t, i, "FROM")) fromList = true;
        else if (t[i].kind == Tok::word && (isWord(t, i, "WHERE") || isWord(t, i, "GROUP") || isWord(t, i, "ORDER") ||
                                            isWord(t, i, "HAVING") || isWord(t, i, "UNION")))
            fromList = false;
        if (!names) continue;
        std::size_t n = solid(t, i + 1);
        std::string name;
        while (n < t.size() && (t[n].kind == Tok::word || t[n].kind == Tok::quoted)) {
            name = t[n].kind == Tok::quoted ? unquote(t[n]) : t[n].text;
            if (!isPunct(t, solid(t, n + 1), ".")) break;
            n = solid(t, solid(t, n + 1) + 1);
        }
        if (!name.empty()) tables.insert(name);
    }
    zv::sqlitekit::Statement st;
    if (tables.empty() || st.prepare(engine, "SELECT name, type FROM pragma_table_info(?)") != SQLITE_OK) return out;
    for (const std::string& table : tables) {
        sqlite3_bind_text(st.get(), 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            const char* column = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
            const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
            std::string declared = text::upper(exact::exactDeclType(type ? type : ""));
            bool character = declared.find("CHAR") != std::string::npos || declared.find("TEXT") != std::string::npos ||
                             declared == "C" || declared.rfind("C(", 0) == 0 || declared == "SYSNAME";
            if (column && character) out.insert(text::lower(column));
        }
        sqlite3_reset(st.get());
    }
    return out;
}

bool plusJoinsText(const std::vector<Tok>& t, std::size_t i, std::size_t lastJoin,
                   const std::set<std::string>& columns) {
    if (!isPunct(t, i, "+")) return false;
    std::size_t left = solidBefore(t, i), right = solid(t, i + 1);
    if (left >= t.size() || right >= t.size()) return false;
    // a number beside it makes it an addition, the text taken as a number
    if (t[left].kind == Tok::number || t[right].kind == Tok::number) return false;
    auto text = [&](std::size_t j, bool isLeft) {
        if (t[j].kind == Tok::string) return true;
        if (t[j].kind != Tok::word && t[j].kind != Tok::quoted) return false;
        std::size_t last = j;  // a qualified name's column is its last part
        while (!isLeft && isPunct(t, solid(t, last + 1), ".")) last = solid(t, solid(t, last + 1) + 1);
        if (last >= t.size() || isPunct(t, solid(t, last + 1), "(")) return false;  // a function's call
        std::string name = t[last].kind == Tok::quoted ? unquote(t[last]) : t[last].text;
        return columns.count(text::lower(name)) > 0;
    };
    return text(left, true) || text(right, false) || (lastJoin < t.size() && solidBefore(t, left) == lastJoin);
}

}  // namespace dbserver::tokens

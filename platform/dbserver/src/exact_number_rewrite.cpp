// Exact decimals in statements: the column marking of CREATE and ALTER TABLE (markers, collations, precision and
// length checks, scale triggers), arithmetic on exact columns rewritten into the exact functions, and doubles
// stored into exact columns with every digit they need.
#include "exact_number_detail.h"

#include "dialect_tokens.h"

#include <gmp.h>
#include <sqlitekit/statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace dbserver::exact {

// ---------------------------------------------------------------------------------------------- declared types

std::string exactDeclType(std::string_view declared) {
    std::string out(declared);
    std::size_t at = out.find(kMarker);
    if (at != std::string::npos) out.erase(at, kMarker.size());
    return out;
}

namespace {

using tokens::isPunct;
using tokens::isWord;
using tokens::solid;
using tokens::Tok;

// The exact types, with the precision and scale of a column declared without them (0: any).
struct ExactType {
    const char* name;
    int precision;
    int scale;
};
constexpr ExactType kExactTypes[] = {
    {"NUMBER", 0, 0}, {"NUMERIC", 0, 0},  {"DECIMAL", 0, 0},
    {"DEC", 0, 0},    {"MONEY", 19, 4},   {"SMALLMONEY", 10, 4},
};

const ExactType* exactType(const Tok& k) {
    if (k.kind != Tok::word) return nullptr;
    for (const ExactType& t : kExactTypes)
        if (text::ieq(k.text, t.name)) return &t;
    return nullptr;
}

// Reads "(p)" or "(p, s)" from i on; j is left after the closing parenthesis.
bool readArguments(const std::vector<Tok>& t, std::size_t i, std::size_t& j, int& p, int& s) {
    if (!isPunct(t, i, "(")) return false;
    std::size_t a = solid(t, i + 1);
    if (a >= t.size() || t[a].kind != Tok::number) return false;
    p = std::atoi(t[a].text.c_str());
    std::size_t b = solid(t, a + 1);
    s = 0;
    if (isPunct(t, b, ",")) {
        std::size_t c = solid(t, b + 1);
        bool negative = isPunct(t, c, "-");
        if (negative) c = solid(t, c + 1);
        if (c >= t.size() || t[c].kind != Tok::number) return false;
        s = std::atoi(t[c].text.c_str()) * (negative ? -1 : 1);
        b = solid(t, c + 1);
    }
    if (!isPunct(t, b, ")")) return false;
    j = b + 1;
    return true;
}

// The character and binary types whose values are limited to the length declared with them. Long types (LONG,
// TEXT without a length, CLOB, LONG VARCHAR, IMAGE, ...) have no such limit.
constexpr const char* kLengthTypes[] = {
    "VARCHAR2", "NVARCHAR2", "VARCHAR", "NVARCHAR", "CHAR", "NCHAR", "CHARACTER", "C", "VCHAR", "TEXT",
    "CHARACTER VARYING", "CHAR VARYING", "RAW", "VARBINARY", "VAR BINARY", "BINARY", "BYTE", "VARBYTE",
    "BYTE VARYING",
};
// The length the dialect gives a character or binary type declared without one, as its describe reports it: the
// server's default or, for a type the server does not take without a length, its longest. 0 for a long type.
int defaultLength(const Rules& rules, const std::string& type) {
    for (const DefaultLength& d : rules.defaultLengths)
        if (std::any_of(d.types.begin(), d.types.end(), [&](const char* n) { return type == n; })) return d.length;
    return 0;
}

// The longest value a column of the type at ty takes (0: no limit from its type), with end left after the
// type's arguments (or its name).
int lengthLimit(const std::vector<Tok>& t, std::size_t ty, std::size_t& end, const Rules& rules) {
    if (ty >= t.size() || t[ty].kind != Tok::word) return 0;
    std::string type = text::upper(t[ty].text);
    std::size_t last = ty;
    if (std::size_t second = solid(t, ty + 1); second < t.size() && t[second].kind == Tok::word) {
        std::string two = type + " " + text::upper(t[second].text);
        for (const char* n : kLengthTypes)
            if (two == n) type = two, last = second;
    }
    // A dialect that keeps every other type as a character type checks it at the length its clients describe.
    bool allCharacter = rules.longestCharacter > 0;
    auto listed = [&](const auto& names) {
        return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return type == n; });
    };
    if (allCharacter) {
        // A long type (LONG VARCHAR, LONG RAW, ...) is the longest character type.
        constexpr const char* kNoType[] = {"NOT", "NULL", "DEFAULT", "PRIMARY", "UNIQUE", "CHECK", "REFERENCES",
                                           "CONSTRAINT", "COLLATE"};
        if (listed(rules.otherTypes) || listed(kNoType)) return 0;
        if (type == "LONG") {
            std::size_t second = solid(t, ty + 1);
            bool two = second < t.size() && t[second].kind == Tok::word && !isWord(t, second, "NOT") &&
                       !isWord(t, second, "NULL") && !isWord(t, second, "DEFAULT");
            end = (two ? second : ty) + 1;
            return rules.longestCharacter;
        }
    } else if (!listed(kLengthTypes)) {
        return 0;
    }
    int length = 0, unused = 0;
    end = last + 1;
    std::size_t open = solid(t, last + 1);
    if (!readArguments(t, open, end, length, unused) || length <= 0) {
        end = last + 1;
        // Arguments it cannot read (a length in bytes) leave the column unchecked.
        length = allCharacter ? defaultLength(rules, "CHARACTER") : isPunct(t, open, "(") ? 0 : defaultLength(rules, type);
    }
    if (allCharacter) length = std::min(length, rules.longestCharacter);
    return length;
}

std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

namespace {

// Whether the engine would read a number literal into a double that loses digits: a fraction or exponent with
// more than 15 significant digits, or an integer past 64 bits.
bool losesDigits(const std::string& literal) {
    if (!exact::parse(literal)) return false;
    bool integer = literal.find_first_of(".eE") == std::string::npos;
    int significant = 0;
    bool started = false;
    for (char c : literal) {
        if (c == 'e' || c == 'E') break;
        if (!std::isdigit(static_cast<unsigned char>(c))) continue;
        started = started || c != '0';
        if (started) ++significant;
    }
    if (integer) return significant > 19 || (significant == 19 && literal > "9223372036854775807");
    return significant > 15;
}

// The index of the parenthesis that closes the one at open, or t.size() when none does.
std::size_t closingParen(const std::vector<Tok>& t, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < t.size(); ++i) {
        if (isPunct(t, i, "(")) ++depth;
        if (isPunct(t, i, ")") && --depth == 0) return i;
    }
    return t.size();
}

// Words after which a "-" is a sign rather than a subtraction.
bool signFollows(const std::vector<Tok>& t, std::size_t minus) {
    std::size_t p = tokens::solidBefore(t, minus);
    if (p >= t.size()) return true;
    if (t[p].kind == Tok::punct) return t[p].text != ")";
    if (t[p].kind != Tok::word) return false;
    for (const char* w : {"SELECT", "WHERE", "AND", "OR", "NOT", "VALUES", "THEN", "ELSE", "WHEN", "SET", "BY", "IN",
                          "BETWEEN", "RETURN", "ON", "HAVING", "CASE", "IS", "LIKE"})
        if (text::ieq(t[p].text, w)) return true;
    return false;
}

// Number literals that a double cannot hold become decimal text, with their sign: the engine then compares,
// stores and reads them back with every digit.
bool quoteLongNumbers(std::vector<Tok>& t) {
    bool changed = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != Tok::number || !losesDigits(t[i].text)) continue;
        std::string literal = t[i].text;
        std::size_t m = tokens::solidBefore(t, i);
        if (isPunct(t, m, "-") && signFollows(t, m)) {
            literal = "-" + literal;
            for (std::size_t j = m; j < i; ++j) t[j] = Tok{Tok::space, ""};
        }
        t[i] = Tok{Tok::string, "'" + literal + "'"};
        changed = true;
    }
    return changed;
}

// ---------------------------------------------------------------------------------------------- arithmetic

// +, - and * of a statement become zv_add, zv_sub and zv_mul, and a minus before anything but a number literal
// zv_neg: the engine would compute them in doubles. The functions keep the engine's own arithmetic for integers
// and doubles and are exact for decimal text. The operators are found by the engine's precedence: a factor is
// an operand with its signs and COLLATE, a chain of || binds tighter than *, / and %, which bind tighter than +
// and -. A result compared with something (beside =, <, >, IS, BETWEEN, LIKE, ...) or sorted is read as text
// in the numeric collation, so that decimal text and numbers compare as numbers.
class Arithmetic {
public:
    // `divides` makes "/" zv_div: a quotient of integers is not cut to an integer (Oracle's division).
    // `nullConcatenates` makes "a || b" the dialect's concat(a, b), which takes a NULL as empty text (Oracle's
    // "||": 'a' || NULL is 'a').
    Arithmetic(const std::vector<Tok>& t, bool divides, bool nullConcatenates = false)
        : t_(t), divides_(divides), nullConcatenates_(nullConcatenates) {}

    // The statement's rewritten text, or nothing when it has no arithmetic to rewrite (or a construct the
    // rewrite does not follow: a window function).
    std::optional<std::string> rewrite() {
        for (std::size_t i = 0; i < t_.size(); ++i)
            if ((isWord(t_, i, "OVER") || isWord(t_, i, "FILTER")) && isPunct(t_, solid(t_, i + 1), "("))
                return std::nullopt;
        std::string out = range(0, t_.size());
        if (!changed_) return std::nullopt;
        return out;
    }

    // The result columns (from 0) of the statement's first select list that are exact arithmetic, a sum or a
    // rounding: their decimal text is a number. Known after rewrite().
    const std::vector<int>& exactItems() const { return items_; }

private:
    struct Piece {
        std::string text;
        bool changed = false;
        std::size_t end = 0;     // the token after it
        bool textOnly = false;   // changed only by concatenation: its value is text, not an exact number
    };

    // The text of a chain of left-associative operators (a op b op c ...), kept as the calls' openings and the
    // text after the first operand until the chain ends: wrapping the whole text at each operator would copy it
    // once per operator, and a statement of thousands of operators would take quadratic time to rewrite.
    class Chain {
    public:
        // op as a call around everything so far: "name(" ... ", right)".
        void call(std::string_view opening, std::string_view right) {
            openings_.push_back(opening);
            tail_ += ", ";
            tail_ += right;
            tail_ += ')';
        }
        // op written between its operands: "... op right".
        void infix(std::string_view op, std::string_view right) {
            tail_ += ' ';
            tail_ += op;
            tail_ += ' ';
            tail_ += right;
        }
        // The chain's text with first as its first operand.
        std::string around(const std::string& first) const {
            std::string out;
            std::size_t size = first.size() + tail_.size();
            for (std::string_view o : openings_) size += o.size();
            out.reserve(size);
            for (auto o = openings_.rbegin(); o != openings_.rend(); ++o) out += *o;  // the last call is outermost
            out += first;
            out += tail_;
            return out;
        }

    private:
        std::vector<std::string_view> openings_;  // string literals
        std::string tail_;
    };

    // Words that end an operand or a run: an operand is never one of them.
    static bool keyword(const Tok& k) {
        if (k.kind != Tok::word) return false;
        static constexpr const char* kWords[] = {
            "SELECT", "FROM",   "WHERE",     "AND",      "OR",     "NOT",       "IS",       "IN",      "LIKE",
            "GLOB",   "MATCH",  "REGEXP",    "BETWEEN",  "THEN",   "ELSE",      "WHEN",     "END",     "AS",
            "ON",     "BY",     "SET",       "VALUES",   "HAVING", "GROUP",     "ORDER",    "LIMIT",   "OFFSET",
            "UNION",  "EXCEPT", "INTERSECT", "DISTINCT", "ALL",    "EXISTS",    "ESCAPE",   "COLLATE", "ASC",
            "DESC",   "JOIN",   "LEFT",      "RIGHT",    "FULL",   "INNER",     "CROSS",    "OUTER",   "NATURAL",
            "USING",  "INTO",   "RETURNING", "DEFAULT",  "WITH",   "RECURSIVE", "ISNULL",   "NOTNULL", "INSERT",
            "UPDATE", "DELETE", "REPLACE",   "CASE",     "DO",     "NOTHING",   "CONFLICT", "WINDOW",  "OVER",
            "FILTER", "NULLS",  "FIRST",     "LAST",     "INDEXED"};
        for (const char* w : kWords)
            if (text::ieq(k.text, w)) return true;
        return false;
    }

    // Words that end a select list, an ORDER BY or the assignments of a SET.
    static bool endsClause(const Tok& k) {
        for (const char* w : {"FROM", "WHERE", "GROUP", "HAVING", "LIMIT", "OFFSET", "UNION", "EXCEPT", "INTERSECT",
                              "WINDOW", "INTO", "RETURNING", "VALUES"})
            if (text::ieq(k.text, w)) return true;
        return false;
    }

    std::string verbatim(std::size_t b, std::size_t e) const {
        std::string out;
        for (std::size_t i = b; i < e; ++i) out += t_[i].text;
        return out;
    }

    // The index of the parenthesis that closes the one at open, or t_.size() when none does.
    std::size_t closing(std::size_t open) const { return closingParen(t_, open); }

    // A parenthesised part, its inside rewritten.
    Piece group(std::size_t open) {
        std::size_t close = closing(open);
        if (close >= t_.size()) return {verbatim(open, t_.size()), false, t_.size()};
        Piece p = inner(open + 1, close);
        return {"(" + p.text + ")", p.changed, close + 1, p.textOnly};
    }

    // The tokens [b, e) inside a parenthesis or CASE ... END, rewritten by their own call; as written past a
    // depth no statement needs (the engine refuses deeper expressions).
    Piece inner(std::size_t b, std::size_t e) {
        if (depth_ >= kDeepest) return {verbatim(b, e), false, e};
        bool before = changed_, numericBefore = numeric_;
        changed_ = numeric_ = false;
        ++depth_;
        Piece p{range(b, e), changed_, e};
        --depth_;
        p.textOnly = changed_ && !numeric_;
        changed_ = before || changed_;
        numeric_ = numericBefore || numeric_;
        return p;
    }

    // An operand without signs: a literal, a marker, a name (dotted, or a function's call), a parenthesised
    // part, CASE ... END.
    std::optional<Piece> primary(std::size_t i) {
        if (i >= t_.size()) return std::nullopt;
        const Tok& k = t_[i];
        // A literal with a point or an exponent is exact: the functions take it as decimal text (only a
        // changed expression writes that text).
        if (k.kind == Tok::number && k.text.find_first_of(".eE") != std::string::npos && exact::parse(k.text))
            return Piece{"'" + k.text + "'", false, i + 1};
        if (k.kind == Tok::number || k.kind == Tok::string || k.kind == Tok::variable || k.kind == Tok::param)
            return Piece{k.text, false, i + 1};
        if (k.kind == Tok::punct && k.text == "?") {
            std::size_t n = i + 1;
            if (n < t_.size() && t_[n].kind == Tok::number) ++n;
            return Piece{verbatim(i, n), false, n};
        }
        if (k.kind == Tok::punct && (k.text == ":" || k.text == "@") && i + 1 < t_.size() &&
            t_[i + 1].kind == Tok::word)
            return Piece{verbatim(i, i + 2), false, i + 2};
        if (k.kind == Tok::punct && k.text == "(") return group(i);
        if (isWord(t_, i, "CASE")) {
            int depth = 0;
            for (std::size_t j = i; j < t_.size(); ++j) {
                if (isWord(t_, j, "CASE")) ++depth;
                if (isWord(t_, j, "END") && --depth == 0) {
                    Piece p = inner(i + 1, j);
                    return Piece{"CASE" + p.text + "END", p.changed, j + 1, p.textOnly};
                }
            }
            return std::nullopt;
        }
        if ((k.kind != Tok::word && k.kind != Tok::quoted) || keyword(k)) return std::nullopt;
        std::size_t j = i + 1;
        while (isPunct(t_, solid(t_, j), ".")) {  // owner.table.column, table.*
            std::size_t n = solid(t_, solid(t_, j) + 1);
            if (n >= t_.size() || !(t_[n].kind == Tok::word || t_[n].kind == Tok::quoted || isPunct(t_, n, "*"))) break;
            j = n + 1;
        }
        if (std::size_t open = solid(t_, j); isPunct(t_, open, "(")) {  // a function's call
            Piece args = group(open);
            return Piece{verbatim(i, open) + args.text, args.changed, args.end, args.textOnly};
        }
        return Piece{verbatim(i, j), false, j};
    }

    // A factor: signs, a primary and its COLLATE.
    std::optional<Piece> factor(std::size_t i) {
        std::vector<std::string> signs;
        i = solid(t_, i);
        while (i < t_.size() && t_[i].kind == Tok::punct &&
               (t_[i].text == "-" || t_[i].text == "+" || t_[i].text == "~")) {
            signs.push_back(t_[i].text);
            i = solid(t_, i + 1);
        }
        auto p = primary(i);
        if (!p) return std::nullopt;
        if (std::size_t c = solid(t_, p->end); isWord(t_, c, "COLLATE") && solid(t_, c + 1) < t_.size()) {
            p->text += " " + verbatim(c, solid(t_, c + 1) + 1);
            p->end = solid(t_, c + 1) + 1;
        }
        bool literal = i < t_.size() && (t_[i].kind == Tok::number || t_[i].kind == Tok::string);
        for (std::size_t s = signs.size(); s-- > 0;) {
            if (signs[s] == "-" && !(literal && s + 1 == signs.size())) {
                p->text = "zv_neg(" + p->text + ")";
                p->changed = numeric_ = true;
                p->textOnly = false;
            } else if (signs[s] == "-" && p->text.front() == '\'' && t_[i].kind == Tok::number) {
                p->text.insert(1, "-");  // a decimal literal's sign goes into its text
            } else {
                p->text = signs[s] + p->text;
            }
        }
        return p;
    }

    // An operand: a factor and the factors chained to it by "||".
    std::optional<Piece> operand(std::size_t i) {
        auto p = factor(i);
        if (!p) return p;
        Chain chain;
        while (true) {
            std::size_t bar = solid(t_, p->end);
            if (!(isPunct(t_, bar, "|") && isPunct(t_, bar + 1, "|"))) break;
            auto next = factor(bar + 2);
            if (!next) break;
            if (nullConcatenates_) {
                p->textOnly = (p->textOnly || !p->changed) && (next->textOnly || !next->changed);
                chain.call("concat(", next->text);
                p->changed = changed_ = true;
            } else {
                chain.infix("||", next->text);
                p->changed = p->changed || next->changed;
            }
            p->end = next->end;
        }
        p->text = chain.around(p->text);
        return p;
    }

    // The operator at the next solid token from i, if it is one of ops.
    std::size_t operatorAt(std::size_t i, std::string_view ops) const {
        std::size_t o = solid(t_, i);
        if (o < t_.size() && t_[o].kind == Tok::punct && t_[o].text.size() == 1 &&
            ops.find(t_[o].text[0]) != std::string_view::npos)
            return o;
        return t_.size();
    }

    std::optional<Piece> term(std::size_t i) {
        auto p = operand(i);
        if (!p) return p;
        Chain chain;
        for (std::size_t o; (o = operatorAt(p->end, "*/%")) < t_.size();) {
            auto r = operand(o + 1);
            if (!r) break;
            const bool call = t_[o].text == "*" || (divides_ && t_[o].text == "/");
            if (call)
                chain.call(t_[o].text == "*" ? "zv_mul(" : "zv_div(", r->text);
            else
                chain.infix(t_[o].text, r->text);
            p->textOnly = !call && (p->textOnly || !p->changed) && (r->textOnly || !r->changed);
            numeric_ = numeric_ || call;
            p->changed = p->changed || r->changed || call;
            p->end = r->end;
        }
        p->text = chain.around(p->text);
        return p;
    }

    std::optional<Piece> sum(std::size_t i) {
        auto p = term(i);
        if (!p) return p;
        Chain chain;
        for (std::size_t o; (o = operatorAt(p->end, "+-")) < t_.size();) {
            auto r = term(o + 1);
            if (!r) break;
            chain.call(t_[o].text == "+" ? "zv_add(" : "zv_sub(", r->text);
            p->changed = numeric_ = true;
            p->textOnly = false;
            p->end = r->end;
        }
        p->text = chain.around(p->text);
        return p;
    }

    // Whether the token at i (a solid one, or none) puts a value beside it into a comparison.
    bool compares(std::size_t i) const {
        if (i >= t_.size()) return false;
        if (t_[i].kind == Tok::punct)
            return t_[i].text == "=" || t_[i].text == "<" || t_[i].text == ">" || t_[i].text == "!";
        for (const char* w : {"IS", "IN", "BETWEEN", "LIKE", "GLOB", "NOT", "ISNULL", "NOTNULL"})
            if (isWord(t_, i, w)) return true;
        return false;
    }

    // The tokens [b, e) rewritten; a part in parentheses is rewritten by its own call.
    std::string range(std::size_t b, std::size_t e) {
        std::string out;
        bool selectList = false, orderBy = false, setList = false;
        std::size_t itemStart = b;  // the first token of the current select-list item
        int item = 0;               // its number
        bool first = b == 0 && !firstSelectSeen_;  // the statement's first select list
        for (std::size_t i = b; i < e;) {
            const Tok& k = t_[i];
            if (k.kind == Tok::word) {
                if (text::ieq(k.text, "SELECT"))
                    selectList = true, itemStart = i + 1, item = 0,
                    first = first && !std::exchange(firstSelectSeen_, true);
                else if (text::ieq(k.text, "DISTINCT") || text::ieq(k.text, "ALL"))
                    itemStart = i + 1;
                else if (isWord(t_, i, "ORDER") && isWord(t_, solid(t_, i + 1), "BY"))
                    orderBy = true, selectList = false;
                else if (text::ieq(k.text, "SET"))
                    setList = true;
                else if (endsClause(k))
                    selectList = orderBy = setList = false;
            }
            if (isPunct(t_, i, ",") && selectList) itemStart = i + 1, ++item;
            bool startsOperand =
                k.kind != Tok::space && !(k.kind == Tok::punct && k.text != "(" && k.text != "-" && k.text != "+" &&
                                          k.text != "~" && k.text != "?" && k.text != ":" && k.text != "@");
            std::optional<Piece> p = startsOperand ? sum(i) : std::nullopt;
            if (!p || p->end > e || p->end <= i) {
                out += k.text;
                ++i;
                continue;
            }
            std::size_t before = tokens::solidBefore(t_, i), after = solid(t_, p->end);
            // A select-list item that is only the expression (followed by an alias or not).
            bool item0 = selectList && solid(t_, itemStart) == i;
            bool whole = item0 && (after >= e || isPunct(t_, after, ",") ||
                                   (keyword(t_[after]) && !isWord(t_, after, "AS") && !isWord(t_, after, "COLLATE")));
            bool aliased =
                item0 &&
                (isWord(t_, after, "AS") ||
                 (after < e && (t_[after].kind == Tok::word || t_[after].kind == Tok::quoted) && !keyword(t_[after])));
            bool exactCall = isWord(t_, i, "SUM") || isWord(t_, i, "ROUND") || isWord(t_, i, "TRUNC");
            if (first && (whole || aliased) && ((p->changed && !p->textOnly) || exactCall)) items_.push_back(item);
            if (!p->changed) {
                out += verbatim(i, p->end);
                i = p->end;
                continue;
            }
            changed_ = true;
            bool assigned = setList && isPunct(t_, before, "=");
            std::string text = p->text;
            if (!p->textOnly && (orderBy || (!assigned && (compares(before) || compares(after)))))
                text = "CAST(" + text + " AS TEXT) COLLATE zv_number";
            // Such an item keeps the name the engine gives it.
            out += text;
            if (whole) out += " AS " + quoted(verbatim(i, p->end));
            i = p->end;
        }
        return out;
    }

    const std::vector<Tok>& t_;
    const bool divides_;
    const bool nullConcatenates_;
    bool changed_ = false;
    bool numeric_ = false;  // an arithmetic operator was rewritten (changed_ may also come from concatenation)
    bool firstSelectSeen_ = false;
    std::vector<int> items_;
    static constexpr int kDeepest = 200;
    int depth_ = 0;
};

}  // namespace

namespace {

// An exact column a CREATE TABLE or ALTER TABLE ... ADD declares, with its precision and scale; whether a
// precision was declared (or the dialect gives one).
struct ExactColumn {
    std::string name;
    int precision;
    int scale;
};

// The statement's table: its schema ("" when unqualified) and name, and whether it is temporary.
struct TableName {
    std::string schema, name;
    bool temporary = false;
    bool ifNotExists = false;
};

std::string markColumns(std::string_view engineSql, std::string_view dialect, std::vector<ExactColumn>* columns,
                        TableName* table, std::vector<int>* exactItems = nullptr);

}  // namespace

std::string markExactColumns(std::string_view engineSql, std::string_view dialect, std::vector<int>* exactItems) {
    return markColumns(engineSql, dialect, nullptr, nullptr, exactItems);
}

namespace {

// Reads [schema.]name from i on; the index after it.
std::size_t readTableName(const std::vector<Tok>& t, std::size_t i, TableName& table) {
    auto name = [&](std::size_t j) { return t[j].kind == Tok::quoted ? tokens::unquote(t[j]) : t[j].text; };
    if (i >= t.size() || (t[i].kind != Tok::word && t[i].kind != Tok::quoted)) return t.size();
    table.name = name(i);
    std::size_t dot = solid(t, i + 1);
    if (isPunct(t, dot, ".")) {
        std::size_t n = solid(t, dot + 1);
        if (n >= t.size() || (t[n].kind != Tok::word && t[n].kind != Tok::quoted)) return t.size();
        table.schema = table.name;
        table.name = name(n);
        return n + 1;
    }
    return i + 1;
}

std::string markColumns(std::string_view engineSql, std::string_view dialect, std::vector<ExactColumn>* columns,
                        TableName* table, std::vector<int>* exactItems) {
    const Rules& rules = rulesOf(dialect);
    std::vector<Tok> t;
    if (!tokens::tokenize(engineSql, t, tokens::kEngineRules) || t.empty()) return std::string(engineSql);
    bool literals = quoteLongNumbers(t);
    auto joined = [&] {
        std::string out;
        for (const Tok& k : t) out += k.text;
        return out;
    };
    std::size_t first = solid(t, 0);
    bool create = isWord(t, first, "CREATE"), alter = isWord(t, first, "ALTER");
    if (!create && !alter) {
        // Statements that compute values; a definition keeps its expressions as written.
        for (const char* w : {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH", "VALUES", "REPLACE"}) {
            if (!isWord(t, first, w)) continue;
            Arithmetic arithmetic(t, rules.oracleOperators, rules.oracleOperators);
            auto rewritten = arithmetic.rewrite();
            if (exactItems) *exactItems = arithmetic.exactItems();
            if (rewritten) return *rewritten;
        }
        return literals ? joined() : std::string(engineSql);
    }
    std::size_t second = solid(t, first + 1);
    bool temporary = create && (isWord(t, second, "TEMP") || isWord(t, second, "TEMPORARY"));
    if (temporary) second = solid(t, second + 1);
    if (!isWord(t, second, "TABLE")) return literals ? joined() : std::string(engineSql);
    if (table) {
        std::size_t n = solid(t, second + 1);
        table->temporary = temporary;
        table->ifNotExists = isWord(t, n, "IF");
        if (table->ifNotExists) n = solid(t, solid(t, solid(t, n + 1) + 1) + 1);
        readTableName(t, n, *table);
    }

    // A column definition starts after the table's "(" or a "," at depth 1 (CREATE), or after ADD [COLUMN].
    std::string out;
    int depth = 0;
    bool expectColumn = false;
    bool changed = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Tok& k = t[i];
        if (k.kind == Tok::punct && k.text == "(") ++depth;
        if (k.kind == Tok::punct && k.text == ")") --depth;
        bool startsColumn = expectColumn && (k.kind == Tok::word || k.kind == Tok::quoted);
        if (k.kind != Tok::space) expectColumn = false;
        if (create && k.kind == Tok::punct && ((k.text == "(" && depth == 1) || (k.text == "," && depth == 1)))
            expectColumn = true;
        if (alter && isWord(t, i, "ADD")) expectColumn = true;
        if (alter && isWord(t, i, "COLUMN")) expectColumn = true;
        if (!startsColumn || isWord(t, i, "COLUMN") || isWord(t, i, "CONSTRAINT") || isWord(t, i, "PRIMARY") ||
            isWord(t, i, "UNIQUE") || isWord(t, i, "CHECK") || isWord(t, i, "FOREIGN")) {
            out += k.text;
            continue;
        }
        std::size_t ty = solid(t, i + 1);
        std::string name = k.kind == Tok::quoted ? tokens::unquote(k) : k.text;
        if (std::size_t end = 0; int limit = lengthLimit(t, ty, end, rules)) {
            // A text or binary column of a length: a longer value is refused rather than kept and read back cut.
            out += k.text;
            for (std::size_t j = i + 1; j < end; ++j) out += t[j].text;
            out += " CHECK (zv_fits_length(" + quoted(name) + ", " + std::to_string(limit) + "))";
            changed = true;
            i = end - 1;
            continue;
        }
        const ExactType* et = ty < t.size() ? exactType(t[ty]) : nullptr;
        // "DOUBLE PRECISION" and the like are not exact; a second word of a type name means another type.
        std::size_t after = solid(t, ty + 1);
        if (!et || (after < t.size() && t[after].kind == Tok::word && !isWord(t, after, "NOT") &&
                    !isWord(t, after, "NULL") && !isWord(t, after, "DEFAULT") && !isWord(t, after, "PRIMARY") &&
                    !isWord(t, after, "UNIQUE") && !isWord(t, after, "CHECK") && !isWord(t, after, "REFERENCES") &&
                    !isWord(t, after, "CONSTRAINT") && !isWord(t, after, "COLLATE"))) {
            out += k.text;
            continue;
        }
        int p = et->precision, s = et->scale;
        if (p == 0 && !text::ieq(et->name, "NUMBER")) p = rules.decimalPrecision;
        std::size_t end = ty + 1;
        if (!readArguments(t, after, end, p, s)) end = ty + 1;
        out += k.text + " " + t[ty].text + std::string(kMarker);
        for (std::size_t j = ty + 1; j < end; ++j) out += t[j].text;
        out += " COLLATE zv_number CHECK (zv_fits(" + quoted(name) + ", " + std::to_string(p) + ", " +
               std::to_string(s) + "))";
        if (columns) columns->push_back({name, p, s});
        changed = true;
        i = end - 1;
        // The column's depth is unchanged: the arguments' parentheses are balanced.
    }
    return changed || literals ? out : std::string(engineSql);
}

std::string randomHex() {
    std::random_device r;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08x%08x", r(), r());
    return buf;
}

}  // namespace

std::string writtenDefinition(std::string_view engineSql) {
    std::vector<Tok> t;
    if (!tokens::tokenize(engineSql, t, tokens::kEngineRules)) return std::string(engineSql);
    std::string out;
    auto dropSpace = [&] {
        while (!out.empty() && out.back() == ' ') out.pop_back();
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        std::size_t next = solid(t, i + 1);
        if (isWord(t, i, kMarker.substr(1))) {
            dropSpace();
            continue;
        }
        if (isWord(t, i, "COLLATE") && isWord(t, next, "zv_number")) {
            dropSpace();
            i = next;
            continue;
        }
        if (isWord(t, i, "CHECK") && isPunct(t, next, "(") &&
            (isWord(t, solid(t, next + 1), "zv_fits") || isWord(t, solid(t, next + 1), "zv_fits_length"))) {
            dropSpace();
            i = closingParen(t, next);
            continue;
        }
        out += t[i].text;
    }
    return out;
}

std::vector<std::string> scaleTriggers(std::string_view engineSql, std::string_view dialect) {
    // Only a definition has any: other statements are not read twice.
    std::size_t start = engineSql.find_first_not_of(" \t\r\n");
    std::string_view head = start == std::string_view::npos ? "" : engineSql.substr(start, 6);
    if (!text::ieq(head, "CREATE") && !text::ieq(head.substr(0, 5), "ALTER")) return {};
    std::vector<ExactColumn> columns;
    TableName table;
    markColumns(engineSql, dialect, &columns, &table);
    std::vector<std::string> out;
    // An existing table of that name keeps its own triggers.
    if (table.name.empty() || table.ifNotExists) return out;
    std::string prefix = table.temporary ? "CREATE TEMP TRIGGER " : "CREATE TRIGGER ";
    if (!table.schema.empty()) prefix += quoted(table.schema) + ".";
    std::string mode = rulesOf(dialect).cutsToScale ? "1" : "0";
    for (const ExactColumn& c : columns) {
        if (c.precision <= 0) continue;  // no declared precision: a floating number, kept as given
        std::string col = quoted(c.name), scale = std::to_string(c.scale);
        std::string scaled = "zv_scale(" + col + ", " + scale + ", " + mode + ")";
        std::string newScaled = "zv_scale(NEW." + col + ", " + scale + ", " + mode + ")";
        // Compared as text: the column's number collation holds a value and its rounding equal when they differ
        // only past the 50 places it keeps (the smallest doubles), and such a value would stay as it was written.
        std::string body = " ON " + quoted(table.name) + " WHEN NEW." + col + " IS NOT " + newScaled +
                           " COLLATE BINARY BEGIN UPDATE " + quoted(table.name) + " SET " + col + " = " + scaled +
                           " WHERE rowid = NEW.rowid; END";
        std::string name = std::string(kScaleTriggerPrefix) + randomHex();
        out.push_back(prefix + quoted(name + "_i") + " AFTER INSERT" + body);
        out.push_back(prefix + quoted(name + "_u") + " AFTER UPDATE OF " + col + body);
    }
    return out;
}

// --------------------------------------------------------------------------------------- doubles into exact columns

namespace {

// A value of the tokens [b, e) the engine stores as written: a number or string literal (with its sign) or NULL.
// It is never a double that needs more than 15 digits: such literals are decimal text by quoteLongNumbers.
bool plainLiteral(const std::vector<Tok>& t, std::size_t b, std::size_t e) {
    std::size_t i = solid(t, b);
    if (i < e && (isPunct(t, i, "-") || isPunct(t, i, "+"))) i = solid(t, i + 1);
    if (i >= e) return false;
    bool literal = t[i].kind == Tok::number || t[i].kind == Tok::string || isWord(t, i, "NULL");
    return literal && solid(t, i + 1) >= e;
}

// Whether the plain literal of [b, e) is a number with a point or an exponent (the engine reads it as a double).
bool decimalLiteral(const std::vector<Tok>& t, std::size_t b, std::size_t e) {
    for (std::size_t i = solid(t, b); i < e; i = solid(t, i + 1))
        if (t[i].kind == Tok::number) return t[i].text.find_first_of(".eE") != std::string::npos;
    return false;
}

// A value a statement stores into a column: its tokens [b, e), and the column by name or (an INSERT without a
// column list) by position.
struct StoredValue {
    std::size_t b, e;
    std::string column;
    std::size_t position;
};

// The name a token gives a column or table; "" when it is no name.
std::string nameOf(const Tok& k) {
    if (k.kind == Tok::quoted) return tokens::unquote(k);
    return k.kind == Tok::word ? k.text : std::string();
}

// The assignments of a SET list from i on ("col = expr, ..."), into values; the index after the list. An
// assignment of several columns at once ("(a, b) = ...") is left out.
std::size_t readAssignments(const std::vector<Tok>& t, std::size_t i, std::vector<StoredValue>& values) {
    while (true) {
        i = solid(t, i);
        std::string column = i < t.size() ? nameOf(t[i]) : std::string();
        std::size_t at = isPunct(t, i, "(") ? solid(t, closingParen(t, i) + 1) : solid(t, i + 1);
        if (!isPunct(t, at, "=")) return i;
        std::size_t j = at + 1;
        int depth = 0;
        for (; j < t.size(); ++j) {
            if (isPunct(t, j, "(")) ++depth;
            if (isPunct(t, j, ")") && --depth < 0) break;
            if (depth > 0) continue;
            if (isPunct(t, j, ",") || isPunct(t, j, ";")) break;
            bool ends = false;
            for (const char* w : {"FROM", "WHERE", "RETURNING", "ORDER", "LIMIT", "ON"}) ends = ends || isWord(t, j, w);
            if (ends) break;
        }
        if (depth > 0) return i;  // a parenthesis left open: the engine refuses it
        if (!column.empty()) values.push_back({at + 1, j, column, 0});
        if (!isPunct(t, j, ",")) return j;
        i = j + 1;
    }
}

// Words after which a select-list item's last word is part of it rather than its alias.
bool bindsNextWord(const std::vector<Tok>& t, std::size_t i) {
    for (const char* w : {"AS", "COLLATE", "IS", "NOT", "ELSE", "THEN", "WHEN", "CASE", "AND", "OR", "BETWEEN",
                          "LIKE", "GLOB", "IN", "ESCAPE", "DISTINCT", "ALL", "SELECT", "EXISTS", "MATCH", "REGEXP"})
        if (isWord(t, i, w)) return true;
    return false;
}

// The select lists of INSERT ... SELECT from i (at SELECT) on: each item's value (without its alias) by position,
// every part of a compound select counted from the first column again; after: the token after the first list.
// False for a list this does not follow (a star, a VALUES part), which leaves the statement as written.
bool readSelectItems(const std::vector<Tok>& t, std::size_t i, const std::vector<std::string>& columns,
                     std::vector<StoredValue>& values, std::size_t& after) {
    static constexpr const char* kEnds[] = {"FROM",  "WHERE",  "GROUP",     "HAVING", "WINDOW", "ORDER",
                                            "LIMIT", "UNION",  "INTERSECT", "EXCEPT", "ON",     "RETURNING"};
    auto ends = [&](std::size_t j) {
        if (j >= t.size() || isPunct(t, j, ";")) return true;
        for (const char* w : kEnds)
            if (isWord(t, j, w)) return true;
        return false;
    };
    bool first = true;
    while (true) {
        if (!isWord(t, i, "SELECT")) return false;  // a VALUES part of a compound
        i = solid(t, i + 1);
        if (isWord(t, i, "DISTINCT") || isWord(t, i, "ALL")) i = solid(t, i + 1);
        std::size_t position = 0, b = i, j = i;
        for (int depth = 0;; ++j) {
            if (j >= t.size() && depth > 0) return false;  // a parenthesis left open: the engine refuses it
            if (j < t.size() && isPunct(t, j, "(")) ++depth;
            if (j < t.size() && isPunct(t, j, ")") && --depth < 0) return false;
            if (depth > 0) continue;
            const bool last = ends(j);
            if (!last && !isPunct(t, j, ",")) continue;
            // The item [b, j): its value ends before "AS alias" or a bare alias.
            std::size_t e = j, end = tokens::solidBefore(t, j);
            if (end >= t.size() || end < b || isPunct(t, end, "*")) return false;
            int inner = 0;
            for (std::size_t k = b; k < j; ++k) {
                if (isPunct(t, k, "(")) ++inner;
                if (isPunct(t, k, ")")) --inner;
                if (inner == 0 && isWord(t, k, "AS")) e = k;
            }
            const std::size_t before = tokens::solidBefore(t, end);
            if (e == j && (t[end].kind == Tok::word || t[end].kind == Tok::quoted) && before < t.size() &&
                before >= b && !bindsNextWord(t, before) && !isPunct(t, before, ".") && !isWord(t, end, "END") &&
                !isWord(t, end, "NULL") && (t[before].kind != Tok::punct || isPunct(t, before, ")")))
                e = end;
            if (!columns.empty() && position >= columns.size()) return false;  // the engine refuses the statement
            values.push_back({b, e, columns.empty() ? std::string() : columns[position], position});
            ++position;
            b = j + 1;
            if (last) break;
        }
        if (first) after = j, first = false;
        // The next part of a compound select, if any: the next UNION, INTERSECT or EXCEPT at depth 0.
        int depth = 0;
        for (i = j; i < t.size(); ++i) {
            if (isPunct(t, i, "(")) ++depth;
            if (isPunct(t, i, ")")) --depth;
            if (depth == 0 && (isWord(t, i, "UNION") || isWord(t, i, "INTERSECT") || isWord(t, i, "EXCEPT"))) break;
        }
        if (i >= t.size()) return true;
        i = solid(t, i + 1);
        if (isWord(t, i, "ALL")) i = solid(t, i + 1);
    }
}

// The values of INSERT [OR ...] INTO table [AS alias] [(columns)] VALUES (...), ... or SELECT ... [upsert], of
// REPLACE INTO ... and of UPDATE [OR ...] table [AS alias] [INDEXED BY ... | NOT INDEXED] SET ...; false for any
// other statement. selecting: the values are a select list's.
bool readStoredValues(const std::vector<Tok>& t, TableName& table, std::vector<StoredValue>& values,
                      bool& selecting) {
    std::size_t i = solid(t, 0);
    bool update = isWord(t, i, "UPDATE");
    if (isWord(t, i, "INSERT") || update) {
        i = solid(t, i + 1);
        if (isWord(t, i, "OR")) i = solid(t, solid(t, i + 1) + 1);
    } else if (isWord(t, i, "REPLACE")) {
        i = solid(t, i + 1);
    } else {
        return false;
    }
    if (!update) {
        if (!isWord(t, i, "INTO")) return false;
        i = solid(t, i + 1);
    }
    i = solid(t, readTableName(t, i, table));
    if (i >= t.size()) return false;
    if (isWord(t, i, "AS")) i = solid(t, solid(t, i + 1) + 1);
    if (update) {
        if (isWord(t, i, "INDEXED")) i = solid(t, solid(t, solid(t, i + 1) + 1) + 1);
        else if (isWord(t, i, "NOT")) i = solid(t, solid(t, i + 1) + 1);
        if (!isWord(t, i, "SET")) return false;
        readAssignments(t, i + 1, values);
        return true;
    }
    std::vector<std::string> columns;
    if (isPunct(t, i, "(")) {
        std::size_t close = closingParen(t, i);
        for (std::size_t j = solid(t, i + 1); j < close; j = solid(t, j + 1)) {
            if (isPunct(t, j, ",")) continue;
            columns.push_back(nameOf(t[j]));
            if (columns.back().empty()) return false;
        }
        i = solid(t, close + 1);
    }
    if (isWord(t, i, "SELECT")) {
        selecting = true;
        std::size_t after = i;
        if (!readSelectItems(t, i, columns, values, after)) return false;
        i = after;
    } else if (!isWord(t, i, "VALUES")) {
        return false;  // DEFAULT VALUES: as written
    }
    if (isWord(t, i, "VALUES")) i = solid(t, i + 1);
    while (isPunct(t, i, "(")) {
        std::size_t close = closingParen(t, i);
        if (close >= t.size()) return false;
        std::size_t position = 0, b = i + 1;
        int depth = 0;
        for (std::size_t j = i + 1; j <= close; ++j) {
            if (isPunct(t, j, "(")) ++depth;
            if (isPunct(t, j, ")")) --depth;
            if (!(depth == 0 && isPunct(t, j, ",")) && j != close) continue;
            if (!columns.empty() && position >= columns.size()) return false;  // the engine refuses the row
            values.push_back({b, j, columns.empty() ? std::string() : columns[position], position});
            ++position, b = j + 1;
        }
        i = solid(t, close + 1);
        if (!isPunct(t, i, ",")) break;
        i = solid(t, i + 1);
    }
    // An upsert's DO UPDATE SET assigns the same table's columns.
    for (int depth = 0; i < t.size(); ++i) {
        if (isPunct(t, i, "(")) ++depth;
        if (isPunct(t, i, ")")) --depth;
        if (depth == 0 && isWord(t, i, "DO") && isWord(t, solid(t, i + 1), "UPDATE") &&
            isWord(t, solid(t, solid(t, i + 1) + 1), "SET"))
            i = readAssignments(t, solid(t, solid(t, i + 1) + 1) + 1, values) - 1;
    }
    return true;
}

// A column a statement stores into: whether it is exact, and the places it keeps (kAnyScale: any).
constexpr int kAnyScale = -1000;
struct TargetColumn {
    std::string name;
    bool exact = false;
    int scale = kAnyScale;
    bool hexText = false;  // a binary column that reads text as hexadecimal (Rules::hexTextTypes)
};

// Whether a declared type is one of the names (its words before any "(", compared without case).
bool isTypeNamed(std::string_view declared, std::span<const char* const> names) {
    std::string_view base = declared.substr(0, std::min(declared.find('('), declared.size()));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return text::ieq(base, n); });
}

// The places an exact column's declared type keeps: its scale, the scale of a type declared without one (MONEY 4;
// a DECIMAL of the dialect's precision 0), or kAnyScale (a NUMBER, or a DECIMAL of any precision). Nothing when
// the type is not exact or its arguments cannot be read.
std::optional<int> declaredScale(std::string_view declared, const Rules& rules) {
    std::size_t at = declared.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view name = declared.substr(0, at), rest = declared.substr(at + kMarker.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) {
        for (const ExactType& t : kExactTypes) {
            if (!text::ieq(name, t.name)) continue;
            if (t.precision > 0) return t.scale;
            return !text::ieq(t.name, "NUMBER") && rules.decimalPrecision > 0 ? 0 : kAnyScale;
        }
        return std::nullopt;
    }
    // "(p)" or "(p, s)", as markColumns wrote it from the definition.
    std::vector<Tok> t;
    std::size_t end = 0;
    int precision = 0, scale = 0;
    if (!tokens::tokenize(rest, t, tokens::kEngineRules) || !readArguments(t, solid(t, 0), end, precision, scale) ||
        solid(t, end) < t.size())
        return std::nullopt;
    return scale;
}

// The columns of a table in order; nothing when the engine has no such table.
std::optional<std::vector<TargetColumn>> tableColumns(sqlite3* db, const TableName& table, const Rules& rules) {
    std::string sql = "PRAGMA " + (table.schema.empty() ? "" : quoted(table.schema) + ".") + "table_info(" +
                      quoted(table.name) + ")";
    zv::sqlitekit::Statement st;
    if (st.prepare(db, sql) != SQLITE_OK || !st) return std::nullopt;
    std::vector<TargetColumn> columns;
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 2));
        auto scale = type ? declaredScale(type, rules) : std::nullopt;
        columns.push_back({name ? name : "", scale.has_value(), scale.value_or(kAnyScale),
                           type && isTypeNamed(type, rules.hexTextTypes)});
    }
    if (st.finalize() != SQLITE_OK || columns.empty()) return std::nullopt;
    return columns;
}

}  // namespace

std::string storeDoublesExactly(std::string_view engineSql, std::string_view dialect, sqlite3* db) {
    // Most statements are told apart by their first word, without reading them further.
    std::size_t start = engineSql.find_first_not_of(" \t\r\n");
    std::string_view head = start == std::string_view::npos ? "" : engineSql.substr(start, 7);
    if (!text::ieq(head.substr(0, 6), "INSERT") && !text::ieq(head.substr(0, 6), "UPDATE") &&
        !text::ieq(head, "REPLACE"))
        return std::string(engineSql);
    std::vector<Tok> t;
    TableName table;
    std::vector<StoredValue> values;
    bool selecting = false;
    if (!tokens::tokenize(engineSql, t, tokens::kEngineRules) || !readStoredValues(t, table, values, selecting))
        return std::string(engineSql);
    // A literal is stored as written, but for a number with a point or an exponent, which the engine would read
    // as a double: into an exact column it goes as its decimal text instead. A text literal is kept when the
    // dialect has types that read text as hexadecimal: into such a column it is converted.
    const Rules& rules = rulesOf(dialect);
    auto textLiteral = [&](const StoredValue& v) {
        std::size_t i = solid(t, v.b);
        return i < v.e && t[i].kind == Tok::string;
    };
    std::erase_if(values, [&](const StoredValue& v) {
        return plainLiteral(t, v.b, v.e) && !decimalLiteral(t, v.b, v.e) &&
               (rules.hexTextTypes.empty() || !textLiteral(v));
    });
    if (values.empty() || table.name.empty()) return std::string(engineSql);  // nothing that can be a double
    auto columns = tableColumns(db, table, rules);
    if (!columns) return std::string(engineSql);
    // The first and last solid token of each value that goes into an exact column, and what closes it.
    std::vector<std::pair<std::size_t, const char*>> opens;  // a value's first token and the call that wraps it
    std::vector<std::pair<std::size_t, std::string>> closes;
    std::vector<std::pair<std::size_t, std::string>> literals;  // a literal's first token and its exact text
    std::vector<std::size_t> dropped;                           // the literal's other tokens
    for (const StoredValue& v : values) {
        const TargetColumn* column = nullptr;
        if (v.column.empty()) {
            if (v.position < columns->size()) column = &(*columns)[v.position];
        } else {
            for (const TargetColumn& c : *columns)
                if (text::ieq(c.name, v.column)) column = &c;
        }
        std::size_t first = solid(t, v.b), last = tokens::solidBefore(t, v.e);
        if (!column || first >= v.e || last >= t.size() || last < first) continue;
        if (column->hexText) {
            opens.emplace_back(first, "hextoraw(");
            closes.emplace_back(last, ")");
            continue;
        }
        // A column of a number of a decimal exponent and no precision keeps a value to that number's digits: a
        // text literal (a long whole number is one) is rounded by zv_exact_value as it is stored.
        bool toNumber = rules.numberPairs > 0 && column->scale == kAnyScale;
        bool literal = plainLiteral(t, v.b, v.e);
        if (!column->exact || (literal && !decimalLiteral(t, v.b, v.e) && !(toNumber && textLiteral(v)))) continue;
        if (literal && decimalLiteral(t, v.b, v.e)) {
            std::string written;
            for (std::size_t i = first; i <= last; ++i) written += t[i].kind == Tok::space ? "" : t[i].text;
            auto d = parse(written);
            if (d && toNumber) d = asNumber(*d, rules);  // past its largest: left to the column's check
            if (d) {
                literals.emplace_back(first, "'" + format(*d) + "'");
                for (std::size_t i = first + 1; i <= last; ++i) dropped.push_back(i);
            }
            continue;
        }
        opens.emplace_back(first, "zv_exact_value(");
        closes.emplace_back(last, column->scale == kAnyScale ? ")" : ", " + std::to_string(column->scale) + ")");
    }
    if (opens.empty() && literals.empty()) return std::string(engineSql);
    // What happens at each token, marked once: a statement of many rows has many values, and looking each token
    // up in the lists would cost tokens times values.
    std::vector<const char*> opensAt(t.size());
    std::vector<char> droppedAt(t.size());
    std::vector<const std::string*> literalAt(t.size());
    for (const auto& [at, call] : opens) opensAt[at] = call;
    for (std::size_t i : dropped) droppedAt[i] = 1;
    for (const auto& [at, text] : literals)
        if (!literalAt[at]) literalAt[at] = &text;
    std::stable_sort(closes.begin(), closes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    out.reserve(engineSql.size() + 16 * (opens.size() + literals.size()));
    auto close = closes.begin();
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (opensAt[i]) out += opensAt[i];
        if (literalAt[i])
            out += *literalAt[i];
        else if (!droppedAt[i])
            out += t[i].text;
        for (; close != closes.end() && close->first == i; ++close) out += close->second;
    }
    // A select list's aliases are told apart from its values by their shape: should the engine not take the
    // list as rewritten, the statement runs as written.
    if (selecting) {
        if (zv::sqlitekit::Statement().prepare(db, out) != SQLITE_OK) return std::string(engineSql);
    }
    return out;
}

}  // namespace dbserver::exact

// Exact decimals: the arithmetic on 128-bit units, the column marking of CREATE and ALTER TABLE, and the engine's
// collation and functions over decimal text.
#include <dbserver/exact_number.h>

#include "dialect_tokens.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace dbserver::exact {

namespace {

using i128 = __int128;

// The engine's marker: a word with "TEXT" in it gives the column text affinity.
constexpr std::string_view kMarker = " ZV_EXACT_TEXT";

constexpr i128 pow10(int n) {
    i128 p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

const i128 kLimit = pow10(kMaxDigits);  // units must stay below this in magnitude

i128 magnitude(i128 v) { return v < 0 ? -v : v; }

// The units at a larger scale; nothing when they would need more than 38 digits.
std::optional<i128> rescale(const Decimal& d, int scale) {
    i128 u = d.units;
    for (int s = d.scale; s < scale; ++s) {
        if (magnitude(u) >= kLimit / 10) return std::nullopt;
        u *= 10;
    }
    return u;
}

// Drops zeros at the end of the fraction.
Decimal trimmed(Decimal d) {
    while (d.scale > 0 && d.units % 10 == 0) d.units /= 10, --d.scale;
    return d;
}

std::optional<Decimal> checked(i128 units, int scale) {
    if (magnitude(units) >= kLimit) return std::nullopt;
    return Decimal{units, scale};
}

}  // namespace

std::optional<Decimal> parse(std::string_view text) {
    std::size_t i = 0, n = text.size();
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    while (n > i && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string digits;
    int scale = 0;
    bool point = false, any = false;
    for (; i < n; ++i) {
        char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        any = true;
        if (digits.empty() && c == '0') {
            if (point) ++scale;  // leading zeros count only in the scale
            continue;
        }
        digits += c;
        if (point) ++scale;
    }
    if (!any) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negExp = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) negExp = text[i++] == '-';
        if (i >= n) return std::nullopt;
        int e = 0;
        for (; i < n && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            e = e * 10 + (text[i] - '0');
            if (e > 1000) return std::nullopt;
        }
        scale += negExp ? e : -e;
    }
    if (i != n) return std::nullopt;
    // Zeros at the end of the fraction go first when there are too many digits or places.
    while ((static_cast<int>(digits.size()) > kMaxDigits || scale > kMaxDigits) && scale > 0 && !digits.empty() &&
           digits.back() == '0')
        digits.pop_back(), --scale;
    if (scale > kMaxDigits) {
        // Places past the 38th are rounded off, half away from zero.
        std::size_t cut = static_cast<std::size_t>(scale - kMaxDigits);
        bool up = cut <= digits.size() && digits[digits.size() - cut] >= '5';
        digits.erase(digits.size() - std::min(cut, digits.size()));
        scale = kMaxDigits;
        if (up) {
            std::size_t k = digits.size();
            while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
            if (k == 0) digits.insert(digits.begin(), '1');
            else ++digits[k - 1];
        }
        while (!digits.empty() && digits.front() == '0') digits.erase(digits.begin());
    }
    if (digits.empty()) return Decimal{0, std::max(0, std::min(scale, kMaxDigits))};
    if (scale < 0) {  // an exponent past the digits: append its zeros
        digits.append(static_cast<std::size_t>(-scale), '0');
        scale = 0;
    }
    if (static_cast<int>(digits.size()) > kMaxDigits || scale > kMaxDigits) return std::nullopt;
    i128 u = 0;
    for (char c : digits) u = u * 10 + (c - '0');
    return Decimal{negative ? -u : u, scale};
}

std::string format(const Decimal& d) {
    i128 m = magnitude(d.units);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    if (d.scale > 0) {
        if (static_cast<int>(digits.size()) <= d.scale)
            digits.insert(0, static_cast<std::size_t>(d.scale + 1) - digits.size(), '0');
        digits.insert(digits.size() - static_cast<std::size_t>(d.scale), ".");
    }
    return d.units < 0 ? "-" + digits : digits;
}

int compare(const Decimal& a, const Decimal& b) {
    // Whole parts first, then the fractions at the larger scale (a fraction below 10^38 never overflows).
    i128 pa = pow10(a.scale), pb = pow10(b.scale);
    i128 wa = a.units / pa, wb = b.units / pb;
    if (wa != wb) return wa < wb ? -1 : 1;
    int s = std::max(a.scale, b.scale);
    i128 fa = (a.units % pa) * pow10(s - a.scale), fb = (b.units % pb) * pow10(s - b.scale);
    return fa == fb ? 0 : fa < fb ? -1 : 1;
}

std::optional<Decimal> add(const Decimal& a, const Decimal& b) {
    int s = std::max(a.scale, b.scale);
    auto ua = rescale(a, s), ub = rescale(b, s);
    if (!ua || !ub) {
        // A scale the digits cannot all keep: without the zeros at the end it may fit.
        Decimal ta = trimmed(a), tb = trimmed(b);
        if (ta.scale == a.scale && tb.scale == b.scale) return std::nullopt;
        return add(ta, tb);
    }
    return checked(*ua + *ub, s);
}

std::optional<Decimal> subtract(const Decimal& a, const Decimal& b) { return add(a, Decimal{-b.units, b.scale}); }

std::optional<Decimal> multiply(const Decimal& a, const Decimal& b) {
    Decimal ta = trimmed(a), tb = trimmed(b);
    i128 u = 0;
    if (__builtin_mul_overflow(ta.units, tb.units, &u) || ta.scale + tb.scale > kMaxDigits) return std::nullopt;
    auto r = checked(u, ta.scale + tb.scale);
    if (!r) return r;
    // The product keeps the scale its operands had together, as far as its digits allow.
    int want = std::min(a.scale + b.scale, kMaxDigits);
    auto u2 = rescale(*r, want);
    return u2 ? Decimal{*u2, want} : r;
}

std::optional<Decimal> round(const Decimal& d, int places, bool truncate) {
    if (places >= d.scale) return d;
    if (places < -kMaxDigits) return Decimal{0, 0};
    i128 step = pow10(d.scale - places);
    i128 q = d.units / step, r = d.units % step;
    if (!truncate && magnitude(r) * 2 >= step) q += d.units < 0 ? -1 : 1;
    if (places >= 0) return checked(q, places);
    // Negative places: the digits before the point become zeros.
    Decimal whole{q, 0};
    for (int i = 0; i < -places; ++i) {
        if (magnitude(whole.units) >= kLimit / 10) return std::nullopt;
        whole.units *= 10;
    }
    return whole;
}

bool fits(const Decimal& d, int precision, int scale) {
    if (precision <= 0) return true;
    i128 whole = magnitude(d.units) / pow10(d.scale);
    int room = std::max(0, precision - std::max(0, scale));
    return room >= kMaxDigits || whole < pow10(room);
}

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

// The precision a dialect gives DECIMAL, NUMERIC and DEC declared without one (its describe reports the same).
int defaultDecimalPrecision(std::string_view dialect) {
    if (dialect == "sybase") return 18;
    if (dialect == "ingres" || dialect == "sqlbase") return 5;
    return 0;
}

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
// PROGRESS keeps every column that is not a number, date or logical as CHARACTER: 255 characters unless
// declared longer, and never more than its clients read.
constexpr int kProgressDefaultLength = 255;
constexpr int kProgressLongestCharacter = 32767;
constexpr const char* kProgressCharacterTypes[] = {"CHARACTER", "CHAR", "VARCHAR"};

// The longest value a column of the type at ty takes (0: no limit from its type), with end left after the
// type's arguments (or its name).
int lengthLimit(const std::vector<Tok>& t, std::size_t ty, std::size_t& end, std::string_view dialect) {
    if (ty >= t.size() || t[ty].kind != Tok::word) return 0;
    std::string type = text::upper(t[ty].text);
    std::size_t last = ty;
    if (std::size_t second = solid(t, ty + 1); second < t.size() && t[second].kind == Tok::word) {
        std::string two = type + " " + text::upper(t[second].text);
        for (const char* n : kLengthTypes)
            if (two == n) type = two, last = second;
    }
    bool progress = dialect == "progress";
    auto listed = [&](const auto& names) {
        return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return type == n; });
    };
    if (!(progress ? listed(kProgressCharacterTypes) : listed(kLengthTypes))) return 0;
    int length = 0, unused = 0;
    end = last + 1;
    if (!readArguments(t, solid(t, last + 1), end, length, unused) || length <= 0) {
        end = last + 1;
        length = progress ? kProgressDefaultLength : 0;
    }
    if (progress) length = std::min(length, kProgressLongestCharacter);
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

constexpr tokens::TokenRules kEngineRules{.signedExponents = true};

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

}  // namespace

std::string markExactColumns(std::string_view engineSql, std::string_view dialect) {
    std::vector<Tok> t;
    if (!tokens::tokenize(engineSql, t, kEngineRules) || t.empty()) return std::string(engineSql);
    bool literals = quoteLongNumbers(t);
    auto joined = [&] {
        std::string out;
        for (const Tok& k : t) out += k.text;
        return out;
    };
    std::size_t first = solid(t, 0);
    bool create = isWord(t, first, "CREATE"), alter = isWord(t, first, "ALTER");
    if (!create && !alter) return literals ? joined() : std::string(engineSql);
    std::size_t second = solid(t, first + 1);
    if (create && isWord(t, second, "TEMP")) second = solid(t, second + 1);
    if (create && isWord(t, second, "TEMPORARY")) second = solid(t, second + 1);
    if (!isWord(t, second, "TABLE")) return literals ? joined() : std::string(engineSql);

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
        if (std::size_t end = 0; int limit = lengthLimit(t, ty, end, dialect)) {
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
        if (p == 0 && !text::ieq(et->name, "NUMBER")) p = defaultDecimalPrecision(dialect);
        std::size_t end = ty + 1;
        if (!readArguments(t, after, end, p, s)) end = ty + 1;
        out += k.text + " " + t[ty].text + std::string(kMarker);
        for (std::size_t j = ty + 1; j < end; ++j) out += t[j].text;
        out += " COLLATE zv_number CHECK (zv_fits(" + quoted(name) + ", " + std::to_string(p) + ", " +
               std::to_string(s) + "))";
        changed = true;
        i = end - 1;
        // The column's depth is unchanged: the arguments' parentheses are balanced.
    }
    return changed || literals ? out : std::string(engineSql);
}

// ---------------------------------------------------------------------------------------------- engine functions

namespace {

// The decimal of an engine value: integers and decimal text exactly, doubles by their shortest text.
std::optional<Decimal> valueDecimal(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return Decimal{sqlite3_value_int64(v), 0};
    case SQLITE_FLOAT: {
        double d = sqlite3_value_double(v);
        if (!std::isfinite(d)) return std::nullopt;
        char buf[40];
        for (int digits = 15; digits <= 17; ++digits) {
            std::snprintf(buf, sizeof buf, "%.*g", digits, d);
            if (std::strtod(buf, nullptr) == d) break;
        }
        return parse(buf);
    }
    case SQLITE_TEXT:
        return parse(std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                      static_cast<std::size_t>(sqlite3_value_bytes(v))));
    default: return std::nullopt;
    }
}

void resultDecimal(sqlite3_context* ctx, const Decimal& d) {
    std::string s = format(d);
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// A number of more than 38 digits (only a column of no declared precision holds one), as a double.
std::optional<double> wideNumber(std::string_view text) {
    std::string s(text);
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    while (end && *end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (s.empty() || !end || *end || s.find_first_of("0123456789") == std::string::npos) return std::nullopt;
    return d;
}

// Numbers in order, then any other text in byte order.
int collateNumbers(void*, int na, const void* a, int nb, const void* b) {
    std::string_view ta(static_cast<const char*>(a), static_cast<std::size_t>(na));
    std::string_view tb(static_cast<const char*>(b), static_cast<std::size_t>(nb));
    auto da = parse(ta), db = parse(tb);
    if (da && db) return compare(*da, *db);
    auto wa = da ? std::strtod(format(*da).c_str(), nullptr) : wideNumber(ta);
    auto wb = db ? std::strtod(format(*db).c_str(), nullptr) : wideNumber(tb);
    if (wa && wb) return *wa < *wb ? -1 : *wa > *wb ? 1 : 0;
    if (wa || wb) return wa ? -1 : 1;
    int c = std::memcmp(a, b, static_cast<std::size_t>(std::min(na, nb)));
    return c != 0 ? c : (na < nb ? -1 : na > nb ? 1 : 0);
}

// The dialect's words for a number wider than its column, for text that is not a number, and for a character or
// binary value longer than its column.
struct DialectWords {
    const char* dialect;
    const char* overflow;
    const char* notNumber;
    const char* tooLong;
};
constexpr DialectWords kWords[] = {
    {"oracle", "ORA-01438: value larger than specified precision allowed for this column", "ORA-01722: invalid number",
     "ORA-01401: inserted value too large for column"},
    {"sybase", "SYB-3606: Arithmetic overflow occurred.",
     "SYB-249: Syntax error during explicit conversion of VARCHAR value to a NUMERIC field.",
     "SYB-8152: String or binary data would be truncated."},
    {"ingres", "II-39100: Decimal overflow: the value does not fit the column's precision.",
     "II-39100: The value is not a valid decimal number.",
     "II-39100: String or byte value too long: the value does not fit the column's length."},
};

const DialectWords* wordsOf(void* p) { return static_cast<const DialectWords*>(p); }

// zv_fits(value, precision, scale): 1, or the dialect's error for a value wider than the column.
void fnFits(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_int(ctx, 1);
    const DialectWords* w = wordsOf(sqlite3_user_data(ctx));
    auto d = valueDecimal(argv[0]);
    if (!d) {
        // A number of more than 38 digits fits only a column of no declared precision; anything else is not a
        // number.
        bool number = sqlite3_value_numeric_type(argv[0]) != SQLITE_TEXT && sqlite3_value_type(argv[0]) != SQLITE_BLOB;
        if (number && sqlite3_value_int(argv[1]) <= 0) return sqlite3_result_int(ctx, 1);
        if (number) return sqlite3_result_error(ctx, w ? w->overflow : "numeric overflow", -1);
        return sqlite3_result_error(ctx, w ? w->notNumber : "the value is not a number", -1);
    }
    if (!fits(*d, sqlite3_value_int(argv[1]), sqlite3_value_int(argv[2])))
        return sqlite3_result_error(ctx, w ? w->overflow : "numeric overflow", -1);
    sqlite3_result_int(ctx, 1);
}

// zv_fits_length(value, length): 1, or the dialect's error for a value longer than its column. Text counts its
// characters, binary data its bytes.
void fnFitsLength(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL) return sqlite3_result_int(ctx, 1);
    sqlite3_int64 limit = sqlite3_value_int64(argv[1]);
    sqlite3_int64 length = 0;
    if (type == SQLITE_BLOB) {
        length = sqlite3_value_bytes(argv[0]);
    } else {
        const unsigned char* p = sqlite3_value_text(argv[0]);
        int n = sqlite3_value_bytes(argv[0]);
        for (int i = 0; i < n; ++i) length += (p[i] & 0xC0) != 0x80;  // a character is every byte but a continuation
    }
    if (length <= limit) return sqlite3_result_int(ctx, 1);
    const DialectWords* w = wordsOf(sqlite3_user_data(ctx));
    sqlite3_result_error(ctx, w ? w->tooLong : "value too long for its column", -1);
}

// sum(x): exact over integers and decimal text; a double once a double is summed, as the engine's own. The
// engine's aggregate memory is only 8-byte aligned: the running total is kept as bytes.
struct SumState {
    bool any;
    bool real;
    bool decimalText;
    bool overflow;
    double r;
    unsigned char total[sizeof(Decimal)];

    Decimal get() const {
        Decimal d;
        std::memcpy(&d, total, sizeof d);
        return d;
    }
    void set(const Decimal& d) { std::memcpy(total, &d, sizeof d); }
};

void sumStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* s = static_cast<SumState*>(sqlite3_aggregate_context(ctx, sizeof(SumState)));
    if (!s || sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
    if (!s->any) s->set(Decimal{});  // the engine zeroes new aggregate memory; the total is set explicitly
    s->any = true;
    int type = sqlite3_value_type(argv[0]);
    s->r += sqlite3_value_double(argv[0]);
    std::optional<Decimal> d = type == SQLITE_FLOAT ? std::nullopt : valueDecimal(argv[0]);
    if (!d) {
        s->real = true;
        return;
    }
    if (type == SQLITE_TEXT) s->decimalText = true;
    auto sum = add(s->get(), *d);
    if (!sum) s->overflow = true;
    else s->set(*sum);
}

void sumFinal(sqlite3_context* ctx) {
    auto* s = static_cast<SumState*>(sqlite3_aggregate_context(ctx, 0));
    if (!s || !s->any) return sqlite3_result_null(ctx);
    if (s->real) return sqlite3_result_double(ctx, s->r);
    if (s->overflow) {
        if (!s->decimalText) return sqlite3_result_error(ctx, "integer overflow", -1);
        return sqlite3_result_double(ctx, s->r);
    }
    Decimal total = s->get();
    if (total.scale == 0 && magnitude(total.units) <= INT64_MAX)
        return sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(total.units));
    if (!s->decimalText) return sqlite3_result_error(ctx, "integer overflow", -1);
    resultDecimal(ctx, total);
}

// round(x[, n]) and trunc(x[, n]) on decimal text keep every digit; on other values they give a double, as the
// engine's round does.
void roundOrTrunc(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool truncate) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || (argc > 1 && sqlite3_value_type(argv[1]) == SQLITE_NULL))
        return sqlite3_result_null(ctx);
    int places = argc > 1 ? sqlite3_value_int(argv[1]) : 0;
    if (roundDecimalText(ctx, argv[0], places, truncate)) return;
    double x = sqlite3_value_double(argv[0]);
    if (places < 0) places = 0;
    if (places > 30) places = 30;
    double y = x;
    if (truncate) {
        double step = std::pow(10.0, places);
        if (std::isfinite(x * step)) y = std::trunc(x * step) / step;
    } else if (places == 0 && std::fabs(x) < 4503599627370496.0) {
        y = static_cast<double>(static_cast<sqlite3_int64>(x + (x < 0 ? -0.5 : 0.5)));
    } else if (std::fabs(x) < 4503599627370496.0) {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", places, x);
        y = std::strtod(buf, nullptr);
    }
    sqlite3_result_double(ctx, y);
}

// zv_declared_type(type): a declared type from the engine's catalog as it was written.
void fnDeclaredType(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string t = exactDeclType(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
    sqlite3_result_text(ctx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

void fnRound(sqlite3_context* ctx, int argc, sqlite3_value** argv) { roundOrTrunc(ctx, argc, argv, false); }
void fnTrunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) { roundOrTrunc(ctx, argc, argv, true); }

}  // namespace

bool roundDecimalText(sqlite3_context* ctx, sqlite3_value* x, int places, bool truncate) {
    if (sqlite3_value_type(x) != SQLITE_TEXT) return false;
    auto d = valueDecimal(x);
    if (!d) return false;
    auto r = round(*d, places, truncate);
    if (!r) sqlite3_result_error(ctx, "numeric overflow", -1);
    else resultDecimal(ctx, *r);
    return true;
}

bool installExactNumbers(sqlite3* db, std::string_view dialect) {
    void* words = nullptr;
    for (const DialectWords& w : kWords)
        if (dialect == w.dialect) words = const_cast<DialectWords*>(&w);
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    return sqlite3_create_collation_v2(db, "zv_number", SQLITE_UTF8, nullptr, collateNumbers, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "zv_fits", 3, flags, words, fnFits, nullptr, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function_v2(db, "zv_fits_length", 2, flags, words, fnFitsLength, nullptr, nullptr,
                                      nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "zv_declared_type", 1, flags, nullptr, fnDeclaredType, nullptr, nullptr,
                                      nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "sum", 1, flags, nullptr, nullptr, sumStep, sumFinal, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function_v2(db, "round", 1, flags, nullptr, fnRound, nullptr, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function_v2(db, "round", 2, flags, nullptr, fnRound, nullptr, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function_v2(db, "trunc", 1, flags, nullptr, fnTrunc, nullptr, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function_v2(db, "trunc", 2, flags, nullptr, fnTrunc, nullptr, nullptr, nullptr) ==
               SQLITE_OK;
}

}  // namespace dbserver::exact

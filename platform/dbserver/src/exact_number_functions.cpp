// Exact decimals in the engine: the collation that orders decimal text as numbers and the functions over it
// (checks, sums, rounding, the exact arithmetic).
#include "exact_number_detail.h"
#include "dialect_callbacks.h"

#include "dialect_tokens.h"

#include <gmp.h>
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

// ---------------------------------------------------------------------------------------------- engine functions

namespace {

constexpr std::size_t kShortestText = 40;

// The shortest text of 15, 16 or 17 significant digits ("%g") that reads back as the double d; its digits.
int shortestText(double d, char (&buf)[kShortestText]) {
    int digits = 15;
    for (; digits < 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, d);
        if (std::strtod(buf, nullptr) == d) return digits;
    }
    std::snprintf(buf, sizeof buf, "%.*g", digits, d);
    return digits;
}

// The places after the point of a number's "%g" text: "1.25" 2, "1.5e-05" 6, "1.25e+20" -18.
int places(const char* text) {
    const char* point = std::strchr(text, '.');
    const char* e = std::strpbrk(text, "eE");
    int n = point ? static_cast<int>((e ? e : text + std::strlen(text)) - point - 1) : 0;
    return e ? n - std::atoi(e + 1) : n;
}

// The decimal of an engine value: integers and decimal text exactly, doubles by their shortest text.
std::optional<Decimal> valueDecimal(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return Decimal{sqlite3_value_int64(v), 0};
    case SQLITE_FLOAT: {
        double d = sqlite3_value_double(v);
        if (!std::isfinite(d)) return std::nullopt;
        char buf[kShortestText];
        shortestText(d, buf);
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

// A number of more than 50 digits (only a column of no declared precision holds one), as a double.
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

// The dialect's rules an engine function was installed with.
const Rules& rulesFrom(sqlite3_context* ctx) {
    static const Rules kDefault;
    void* p = callbacks::data(ctx);
    return p ? *static_cast<const Rules*>(p) : kDefault;
}

// Ends the function with a fault, in neutral words the dialect maps to its own error.
void raise(sqlite3_context* ctx, Fault f) { sqlite3_result_error(ctx, faultText(f), -1); }

// Whether a value is past the largest magnitude of the dialect's number of a decimal exponent (none: never).
bool pastNumberRange(sqlite3_value* v, const std::optional<Decimal>& d, const Rules& rules) {
    if (rules.numberPairs <= 0) return false;
    if (d) return !asNumber(*d, rules);
    if (sqlite3_value_type(v) == SQLITE_BLOB || sqlite3_value_numeric_type(v) == SQLITE_TEXT) return false;
    double x = std::fabs(sqlite3_value_double(v));
    return !std::isfinite(x) || x >= std::pow(10.0, rules.numberLargest);
}

// zv_fits(value, precision, scale): 1, or the dialect's error for a value wider than the column. A column of no
// precision of a dialect's number of a decimal exponent takes no magnitude past that number's largest.
void fnFits(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_int(ctx, 1);
    auto d = valueDecimal(argv[0]);
    if (sqlite3_value_int(argv[1]) <= 0 && pastNumberRange(argv[0], d, rulesFrom(ctx)))
        return raise(ctx, Fault::arithmeticOverflow);
    if (!d) {
        // A number of more than 50 digits fits only a column of no declared precision; anything else is not a
        // number.
        bool number = sqlite3_value_numeric_type(argv[0]) != SQLITE_TEXT && sqlite3_value_type(argv[0]) != SQLITE_BLOB;
        if (number && sqlite3_value_int(argv[1]) <= 0) return sqlite3_result_int(ctx, 1);
        return raise(ctx, number ? Fault::columnOverflow : Fault::notNumber);
    }
    if (!fits(*d, sqlite3_value_int(argv[1]), sqlite3_value_int(argv[2]))) return raise(ctx, Fault::columnOverflow);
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
    raise(ctx, Fault::tooLong);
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
    // A number of a decimal exponent rounds the running total to its digits; otherwise it keeps every digit, 50 at
    // most.
    const Rules& rules = rulesFrom(ctx);
    auto sum = rules.numberPairs > 0 ? compute('+', s->get(), *d, rules) : add(s->get(), *d);
    if (!sum || (rules.numberPairs <= 0 && (precisionOf(*sum) > kMaxDigits || sum->scale > kMaxDigits)))
        s->overflow = true;
    else
        s->set(*sum);
}

void sumFinal(sqlite3_context* ctx) {
    auto* s = static_cast<SumState*>(sqlite3_aggregate_context(ctx, 0));
    if (!s || !s->any) return sqlite3_result_null(ctx);
    if (s->real) return sqlite3_result_double(ctx, s->r);
    if (s->overflow) {
        if (rulesFrom(ctx).numberPairs > 0) return raise(ctx, Fault::arithmeticOverflow);
        if (!s->decimalText) return sqlite3_result_error(ctx, "integer overflow", -1);
        return sqlite3_result_double(ctx, s->r);
    }
    Decimal total = s->get();
    if (total.scale == 0 && !total.isWide() && magnitude(total.units) <= INT64_MAX)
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

// zv_add(a, b), zv_sub(a, b), zv_mul(a, b) and zv_neg(a): exact when no operand is a double and one is decimal
// text (a result of scale 0 that fits 64 bits is an integer, any other decimal text); the engine's own arithmetic
// otherwise: integers while they fit, doubles after. A decimal result of more digits than the dialect's widest
// (PROGRESS 50, the others 38) is its overflow error; a dialect's number of a decimal exponent rounds it to its
// digits instead, and only a magnitude past its largest is the overflow error (exact::compute).
enum class Arith { add, subtract, multiply };

// An operand's integer or decimal text, exactly; nothing for a double, binary data or other text.
std::optional<Decimal> exactOperand(sqlite3_value* v) {
    int type = sqlite3_value_type(v);
    return type == SQLITE_INTEGER || type == SQLITE_TEXT ? valueDecimal(v) : std::nullopt;
}

void resultExact(sqlite3_context* ctx, const Decimal& d) {
    if (d.scale == 0 && !d.isWide() && d.units >= INT64_MIN && d.units <= INT64_MAX)
        return sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(d.units));
    resultDecimal(ctx, d);
}

void arithmetic(sqlite3_context* ctx, sqlite3_value** argv, Arith op) {
    sqlite3_value *a = argv[0], *b = argv[1];
    int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
    if (ta == SQLITE_NULL || tb == SQLITE_NULL) return sqlite3_result_null(ctx);
    if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER) {
        sqlite3_int64 x = sqlite3_value_int64(a), y = sqlite3_value_int64(b), r = 0;
        bool over = op == Arith::add        ? __builtin_add_overflow(x, y, &r)
                    : op == Arith::subtract ? __builtin_sub_overflow(x, y, &r)
                                            : __builtin_mul_overflow(x, y, &r);
        if (!over) return sqlite3_result_int64(ctx, r);
    } else if (ta != SQLITE_FLOAT && tb != SQLITE_FLOAT) {
        auto da = exactOperand(a), db = exactOperand(b);
        if (da && db) {
            auto r = compute(op == Arith::add ? '+' : op == Arith::subtract ? '-' : '*', *da, *db, rulesFrom(ctx));
            if (!r) return raise(ctx, Fault::arithmeticOverflow);
            return resultExact(ctx, *r);
        }
    }
    double x = sqlite3_value_double(a), y = sqlite3_value_double(b);
    sqlite3_result_double(ctx, op == Arith::add ? x + y : op == Arith::subtract ? x - y : x * y);
}

void fnAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
    arithmetic(ctx, argv, Arith::add);
}
void fnSubtract(sqlite3_context* ctx, int, sqlite3_value** argv) {
    arithmetic(ctx, argv, Arith::subtract);
}
void fnMultiply(sqlite3_context* ctx, int, sqlite3_value** argv) {
    arithmetic(ctx, argv, Arith::multiply);
}

// zv_div(a, b): exact division (Oracle's). A quotient of two integers (also kept as decimal text) is not cut to an
// integer as the engine would: an exact one is an integer, any other a double, as `/` of decimals is. Division by
// zero is the divisorZero fault rather than the engine's NULL.
void fnDivide(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_value *a = argv[0], *b = argv[1];
    int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
    if (ta == SQLITE_NULL || tb == SQLITE_NULL) return sqlite3_result_null(ctx);
    if (ta != SQLITE_FLOAT && tb != SQLITE_FLOAT) {
        auto x = exactOperand(a), y = exactOperand(b);
        if (x && y && !x->isWide() && !y->isWide() && x->scale == 0 && y->scale == 0 && y->units != 0 &&
            x->units % y->units == 0 && x->units / y->units >= INT64_MIN && x->units / y->units <= INT64_MAX)
            return sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(x->units / y->units));
    }
    double y = sqlite3_value_double(b);
    if (y == 0) return raise(ctx, Fault::divisorZero);
    sqlite3_result_double(ctx, sqlite3_value_double(a) / y);
}

void fnNegate(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_value* a = argv[0];
    switch (sqlite3_value_type(a)) {
        case SQLITE_NULL:
            return sqlite3_result_null(ctx);
        case SQLITE_INTEGER:
            if (sqlite3_value_int64(a) != INT64_MIN) return sqlite3_result_int64(ctx, -sqlite3_value_int64(a));
            break;
        case SQLITE_TEXT:
            if (auto d = valueDecimal(a)) return resultExact(ctx, negated(*d));
            break;
        default:
            break;
    }
    sqlite3_result_double(ctx, -sqlite3_value_double(a));
}

// zv_scale(value, scale, truncate): decimal text of more places than scale rounded (truncate 0) or cut (1) to it;
// any other value as it is.
void fnScale(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int places = sqlite3_value_int(argv[1]);
    auto d = sqlite3_value_type(argv[0]) == SQLITE_TEXT ? valueDecimal(argv[0]) : std::nullopt;
    if (!d || d->scale <= places) return sqlite3_result_value(ctx, argv[0]);
    auto r = round(*d, places, sqlite3_value_int(argv[2]) != 0);
    if (!r) return raise(ctx, Fault::columnOverflow);
    resultDecimal(ctx, *r);
}

// zv_exact_value(x[, scale]): what a statement stores into an exact column (of that scale). The engine's own
// conversion of a double to the column's text keeps 15 significant digits. A double that needs more to read back
// as itself becomes its shortest text that does, when the column keeps all its places; any other value stays as it
// is and is converted as before (a double with more places than the scale is then rounded to it by the column).
// Decimal text stored into a column of any scale of a dialect's number of a decimal exponent is rounded to the
// digits that number keeps (the column's check refuses one past its largest magnitude).
void fnExactValue(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    const Rules& rules = rulesFrom(ctx);
    if (argc < 2 && rules.numberPairs > 0 && sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
        auto d = valueDecimal(argv[0]);
        auto kept = d ? asNumber(*d, rules) : std::nullopt;
        if (kept && compare(*kept, *d) != 0) return resultDecimal(ctx, *kept);
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_FLOAT) {
        double d = sqlite3_value_double(argv[0]);
        char buf[kShortestText];
        if (std::isfinite(d) && shortestText(d, buf) > 15 && (argc < 2 || places(buf) <= sqlite3_value_int(argv[1])))
            return sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
    }
    sqlite3_result_value(ctx, argv[0]);
}

void fnRound(sqlite3_context* ctx, int argc, sqlite3_value** argv) { roundOrTrunc(ctx, argc, argv, false); }
void fnTrunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) { roundOrTrunc(ctx, argc, argv, true); }

}  // namespace

std::string resultDeclType(std::string_view dialect, std::string_view value) {
    auto d = parse(value);
    if (!d) return "";
    // Only Oracle's NUMBER carries its scale in each value, so a type read from one row holds for the rows after
    // it. A fixed-scale decimal described from the first row would round every later row with more places when a
    // client reads a row before it describes; such an expression stays character text, whatever the row.
    const Rules& rules = rulesOf(dialect);
    if (!rules.describesNumbers) return "";
    // A value of more digits than NUMBER(38, s) holds, or of more than 50 places (whose text is wider than clients
    // make room for by such a type), is described as a NUMBER of no precision, as a column of none is.
    if (precisionOf(*d) > rules.widestDigits || d->scale > kMaxDigits) return "NUMBER";
    return "NUMBER(" + std::to_string(rules.widestDigits) + "," + std::to_string(std::max(d->scale, 0)) + ")";
}

bool roundDecimalText(sqlite3_context* ctx, sqlite3_value* x, int places, bool truncate) {
    if (sqlite3_value_type(x) != SQLITE_TEXT) return false;
    auto d = valueDecimal(x);
    if (!d) return false;
    auto r = round(*d, places, truncate);
    if (!r) raise(ctx, Fault::arithmeticOverflow);
    else resultDecimal(ctx, *r);
    return true;
}

bool installExactNumbers(sqlite3* db, std::string_view dialect) {
    void* rules = const_cast<Rules*>(&rulesOf(dialect));
    using Scalar = void (*)(sqlite3_context*, int, sqlite3_value**);
    struct Function {
        const char* name;
        int arguments;
        bool dialectWords;  // reads the dialect's rules (its widest number, its number of a decimal exponent)
        Scalar scalar;
    };
    static constexpr Function kFunctions[] = {
        {"zv_fits", 3, true, fnFits},
        {"zv_fits_length", 2, true, fnFitsLength},
        {"zv_declared_type", 1, false, fnDeclaredType},
        {"zv_add", 2, true, fnAdd},
        {"zv_sub", 2, true, fnSubtract},
        {"zv_mul", 2, true, fnMultiply},
        {"zv_div", 2, false, fnDivide},
        {"zv_neg", 1, false, fnNegate},
        {"zv_scale", 3, true, fnScale},
        {"zv_exact_value", 1, true, fnExactValue},
        {"zv_exact_value", 2, true, fnExactValue},
        {"round", 1, false, fnRound},
        {"round", 2, false, fnRound},
        {"trunc", 1, false, fnTrunc},
        {"trunc", 2, false, fnTrunc},
    };
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    for (const Function& f : kFunctions)
        if (callbacks::function(db, f.name, f.arguments, flags, f.dialectWords ? rules : nullptr, f.scalar) !=
            SQLITE_OK)
            return false;
    return callbacks::collation(db, "zv_number", nullptr, collateNumbers) == SQLITE_OK &&
           callbacks::aggregate(db, "sum", 1, flags, rules, sumStep, sumFinal) == SQLITE_OK;
}

}  // namespace dbserver::exact

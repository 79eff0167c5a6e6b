// Exact decimal numbers in the engine: NUMBER, DECIMAL, NUMERIC and MONEY columns keep every digit. The client
// stand-ins use the same arithmetic to write decimal text into their own numeric forms.
//
// The engine would turn a value of digits in such a column into a double. The server therefore declares those
// columns with a marker in their declared type that gives them text affinity, the collation "zv_number" that
// orders and compares them as numbers, and a check that refuses a value wider than the column's precision with
// the dialect's error. Everything that reads a declared type back (a cursor's describe, the catalog views) sees
// the type as it was written: exactDeclType() takes the marker out.
//
// A value is at most 50 significant digits (the widest precision a dialect declares: PROGRESS DECIMAL(50)) with a
// scale of up to 170 places (Oracle's smallest NUMBER, 1e-130, with its 40 digits) and at most 126 digits before
// the point (Oracle's NUMBER stops below 1e126). A value whose digits fit 50 has a scale of 0 or more; a whole
// number of more digits keeps the zeros at its end as a negative scale (1e100 is 1 at scale -100), so every value
// of at most 50 digits and 50 places is held, parsed and written as it always was. Values of up to 38 digits are
// held as a 128-bit integer and its scale, and computed with it; wider ones as their digits, computed with the GMP
// library.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

#define DBSERVER_EXACT_EXPORT [[gnu::visibility("default")]]

namespace dbserver::exact {

constexpr int kMaxDigits = 50;   // the most significant digits a value has
constexpr int kMaxPlaces = 170;  // the most places after the point
constexpr int kMaxWhole = 126;   // the most digits before the point
constexpr int kFastDigits = 38;  // the most a 128-bit integer holds: narrower values never leave it

struct Decimal {
    __int128 units = 0;  // the value times 10^scale, when it has at most 38 digits
    int scale = 0;       // -125 to 170; below 0 only for a whole number of more than 50 digits
    // A value of more than 38 digits: the value times 10^scale as signed decimal digits ("-1234..."), no zeros in
    // front, and units 0. Empty for every narrower value (so two equal values are held alike).
    char wide[kMaxDigits + 2] = {};

    bool isWide() const { return wide[0] != '\0'; }
};

// A decimal from text: an optional sign, digits with at most one point, and an optional exponent; blanks around
// it are allowed. Trailing zeros of the fraction are dropped when the digits would not fit otherwise; past 50
// digits the places are rounded off (half away from zero) to the 50th place, or further to the 50th significant
// digit of a value below 1; places past the 170th are rounded off. Nothing when the text is not a number, needs
// more than 50 digits or has more than 126 digits before the point.
DBSERVER_EXACT_EXPORT std::optional<Decimal> parse(std::string_view text);
// The plain decimal text: "-0.5", "12", "100.25" (no exponent; the scale's trailing zeros kept; a negative scale
// written as its zeros).
DBSERVER_EXACT_EXPORT std::string format(const Decimal& d);
// -1, 0 or 1.
DBSERVER_EXACT_EXPORT int compare(const Decimal& a, const Decimal& b);
// Sum, difference and product; nothing when the exact result cannot be held (more than 50 significant digits, 170
// places or 126 digits before the point).
DBSERVER_EXACT_EXPORT std::optional<Decimal> add(const Decimal& a, const Decimal& b);
DBSERVER_EXACT_EXPORT std::optional<Decimal> subtract(const Decimal& a, const Decimal& b);
DBSERVER_EXACT_EXPORT std::optional<Decimal> multiply(const Decimal& a, const Decimal& b);
// The digits of a value as a precision counts them: those of its units and the zeros of a negative scale.
DBSERVER_EXACT_EXPORT int precisionOf(const Decimal& d);
// Rounded half away from zero (or truncated) to a number of places after the point; negative places round to
// tens, hundreds, ... Nothing when the result cannot be held.
DBSERVER_EXACT_EXPORT std::optional<Decimal> round(const Decimal& d, int places, bool truncate = false);
// Whether the value fits a column of that precision and scale: at most precision - scale digits before the point.
DBSERVER_EXACT_EXPORT bool fits(const Decimal& d, int precision, int scale);
// The value without zeros at the end of its fraction (2.500 is 2.5, 3.0 is 3).
DBSERVER_EXACT_EXPORT Decimal withoutTrailingZeros(const Decimal& d);

// ---------------------------------------------------------------------------------------------- a dialect's rules

// What can go wrong with an exact value, by kind. The engine functions raise a kind (its neutral words,
// faultText); each dialect words each kind its own way (Rules::faults).
enum class Fault {
    columnOverflow,      // a value wider than its column's precision
    notNumber,           // text that is not a number stored into an exact column
    tooLong,             // a character or binary value longer than its column
    arithmeticOverflow,  // a result of arithmetic or rounding wider than the dialect's widest digits
    divisorZero,         // a division by zero, where "/" is exact division
};
constexpr int kFaultKinds = 5;

// A dialect's error for one kind of fault: its number and its text as the client gets them. Code 0: the dialect
// has no words of its own for it and maps the neutral words like any other engine error.
struct FaultWords {
    int code = 0;
    const char* text = "";
};

// The length a dialect gives the character or binary types listed when they are declared without one.
struct DefaultLength {
    int length;
    std::span<const char* const> types;
};

// A dialect's rules for exact numbers, as data: each dialect defines one and registers it under its name when
// the library loads. The shared code reads these and never a dialect's name.
struct Rules {
    int widestDigits = kFastDigits;  // a result of arithmetic that needs more digits is arithmeticOverflow
    int decimalPrecision = 0;        // DECIMAL, NUMERIC and DEC declared without a precision (0: any)
    bool cutsToScale = false;        // places past a column's scale are cut, not rounded half away from zero
    // "/" is exact division (zv_div: a quotient of integers is not cut to an integer; by zero divisorZero) and
    // "a || b" takes a NULL as empty text.
    bool oracleOperators = false;
    bool describesNumbers = false;  // an exact result is described as NUMBER(widestDigits, its scale)
    // A number type that keeps a decimal exponent (Oracle's NUMBER), 0 when the dialect has none. Such a number
    // keeps numberPairs base-100 digits (20: 39 or 40 decimal digits, by where the point falls), and a magnitude
    // from 10^numberSmallest to below 10^numberLargest. A value stored into such a column of no declared
    // precision, and every result of exact arithmetic, is rounded half away from zero to those digits rather than
    // refused (widestDigits then bounds nothing); a magnitude past the largest is arithmeticOverflow, one below
    // the smallest is zero.
    int numberPairs = 0;
    int numberSmallest = 0;
    int numberLargest = 0;
    std::span<const DefaultLength> defaultLengths;
    // Every type that is not one of otherTypes (by its first word) is a character type of at most
    // longestCharacter characters (0: types keep what they are).
    int longestCharacter = 0;
    std::span<const char* const> otherTypes;
    // Binary types whose columns read a text value as hexadecimal (Oracle's RAW): storeDoublesExactly wraps each
    // value stored into such a column in hextoraw(), a function the dialect registers.
    std::span<const char* const> hexTextTypes;
    FaultWords faults[kFaultKinds] = {};

    const FaultWords& words(Fault f) const { return faults[static_cast<int>(f)]; }
};

// The value as the dialect's number of a decimal exponent keeps it (Rules::numberPairs): rounded to its digits,
// zero below its smallest magnitude; nothing from its largest. The value as it is when the dialect has none.
DBSERVER_EXACT_EXPORT std::optional<Decimal> asNumber(const Decimal& d, const Rules& rules);
// Sum, difference or product (op '+', '-' or '*') as the dialect keeps a result: with a number of a decimal
// exponent, the exact result rounded as asNumber rounds it; otherwise the exact result, nothing when it cannot be
// held or has more than widestDigits digits (precisionOf).
DBSERVER_EXACT_EXPORT std::optional<Decimal> compute(char op, const Decimal& a, const Decimal& b, const Rules& rules);

// Registers a dialect's rules (kept by address: they live as long as the library).
DBSERVER_EXACT_EXPORT void registerRules(std::string_view dialect, const Rules* rules);
// The rules registered under that name; the default Rules for a name registered by none.
DBSERVER_EXACT_EXPORT const Rules& rulesOf(std::string_view dialect);
// The neutral words an engine function raises for a fault, and the fault that such words raise (none for any other
// error text).
DBSERVER_EXACT_EXPORT const char* faultText(Fault f);
DBSERVER_EXACT_EXPORT std::optional<Fault> faultIn(std::string_view engineMessage);
// A dialect's words for the fault an engine message raises; null when it raises none or the dialect has no words of
// its own for it.
DBSERVER_EXACT_EXPORT const FaultWords* faultWords(const Rules& rules, std::string_view engineMessage);
// The most digits a dialect's exact numbers have (its widest declared precision): a result of arithmetic that
// needs more is its overflow error. PROGRESS 50, the others 38.
DBSERVER_EXACT_EXPORT int widestDigits(std::string_view dialect);

// A declared type as it was written, the engine's marker taken out.
DBSERVER_EXACT_EXPORT std::string exactDeclType(std::string_view declared);
// Engine SQL with the exact-number columns of a CREATE TABLE or ALTER TABLE ... ADD marked, collated and
// checked, its character and binary columns of a declared length checked against that length, and number
// literals that a double cannot hold written as decimal text; otherwise unchanged. A DECIMAL declared without a
// precision takes the dialect's ("sybase": 18 digits); a character or binary type declared without a length takes
// the dialect's (VARCHAR2 4000, a Transact-SQL varchar 1, a PROGRESS CHARACTER 255, ...); a "progress" CHARACTER
// column holds at most 32,767 characters.
// exactItems (when given) receives the result columns of a query that are exact arithmetic, a sum or a rounding.
DBSERVER_EXACT_EXPORT std::string markExactColumns(std::string_view engineSql, std::string_view dialect,
                                                   std::vector<int>* exactItems = nullptr);
// A CREATE TABLE of engine SQL as it was written: what markExactColumns added to its columns (markers, collations,
// precision and length checks) taken out, so that it can be marked again.
DBSERVER_EXACT_EXPORT std::string writtenDefinition(std::string_view engineSql);
// The type a result column of exact arithmetic is described by, for its value: Oracle's NUMBER of 38 digits at the
// value's scale, or NUMBER of no precision for a value of more digits or of more than 50 places; "" (character
// text) in the other dialects and when the value is not decimal text.
DBSERVER_EXACT_EXPORT std::string resultDeclType(std::string_view dialect, std::string_view value);
// Engine SQL of an INSERT or REPLACE ... VALUES or ... SELECT, an UPDATE ... SET or an upsert's DO UPDATE SET with
// each value that goes into an exact column of the table (read from db) wrapped in zv_exact_value(value[, the
// column's scale]): a double stored there keeps every digit it needs to read back as the same double, where the
// engine's conversion keeps 15, when the column keeps all its places. A value stored into a column of the
// dialect's hexTextTypes is wrapped in hextoraw(value) instead. Literals and NULL stay as written; other
// statements (a statement behind WITH, a select list with a star) and tables the engine does not know are
// unchanged, and so is an INSERT ... SELECT the engine would not take as rewritten.
DBSERVER_EXACT_EXPORT std::string storeDoublesExactly(std::string_view engineSql, std::string_view dialect,
                                                      sqlite3* db);
// The name every trigger of scaleTriggers() starts with: such triggers are the server's, never a user's.
constexpr std::string_view kScaleTriggerPrefix = "zv_scale_";
// For a CREATE TABLE or ALTER TABLE ... ADD of engine SQL, the statements that keep its exact columns of a
// declared precision at their scale: a value stored with more places is rounded to the scale (OpenIngres: cut),
// as the server would store it. Run after the statement; none for other statements.
DBSERVER_EXACT_EXPORT std::vector<std::string> scaleTriggers(std::string_view engineSql, std::string_view dialect);
// Installs the collation and functions on a session's connection: zv_number, zv_fits(v, p, s), zv_fits_length(v, n),
// zv_declared_type(t), zv_scale(v, s, truncate), zv_exact_value(v[, s]), the exact arithmetic zv_add, zv_sub, zv_mul
// and zv_neg, and the exact forms of sum, round and trunc for decimal text (a dialect may install its own over
// them). dialect names whose words a refused value is reported in. False when the engine refuses one.
DBSERVER_EXACT_EXPORT bool installExactNumbers(sqlite3* db, std::string_view dialect);
// For a dialect's own rounding function: when x is decimal text, sets its value rounded (or truncated) to places
// as the result and returns true; otherwise returns false and the function computes as it does for doubles.
DBSERVER_EXACT_EXPORT bool roundDecimalText(sqlite3_context* ctx, sqlite3_value* x, int places, bool truncate);

}  // namespace dbserver::exact

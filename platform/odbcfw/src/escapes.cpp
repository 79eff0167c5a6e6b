// The literal escape clauses parsed whole (see escapes.h).
#include <odbcfw/escapes.h>
#include <odbcfw/kastring.h>

#include <vector>

namespace {

// Compares against the ASCII range only, so the result does not depend on locale or on whether
// char is signed.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Accepts hex digits in either case.
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A cursor over a literal's value.
class ValueReader {
public:
    // The reader keeps only a view, so the string it reads must outlive it; reading starts at
    // offset 0.
    explicit ValueReader(std::string_view s) : s_(s) {}
    // True only once every character has been consumed; callers check it last, so any trailing
    // text fails the parse.
    bool atEnd() const { return i_ == s_.size(); }
    // Consumes the character only when it matches. Otherwise the position stays where it was, so
    // callers can test for optional separators.
    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // Between minDigits and maxDigits digits whose value is at most maxValue.
    bool number(std::size_t minDigits, std::size_t maxDigits, unsigned long maxValue) {
        // Remembered so that the count of digits read can be taken afterwards.
        std::size_t start = i_;
        unsigned long v = 0;
        while (i_ < s_.size() && isDigit(s_[i_]) && i_ - start < maxDigits) v = v * 10 + static_cast<unsigned long>(s_[i_++] - '0');
        std::size_t n = i_ - start;
        // The loop stopped at maxDigits but another digit follows. For example, fixed(2, …) on
        // "123" reads "12", sees '3' and fails.
        if (i_ < s_.size() && isDigit(s_[i_])) return false;  // more digits than the field may have
        // Too few digits fails, so "7" where two are required is rejected. So does a value above
        // maxValue, for example month "13" against 12.
        return n >= minDigits && v <= maxValue;
    }
    // Exactly `digits` digits whose value lies in [minValue, maxValue].
    bool fixed(std::size_t digits, unsigned long minValue, unsigned long maxValue) {
        std::size_t start = i_;
        // number() checks the digit count and the upper bound but does not return the value, so it
        // is read again below for the lower bound.
        if (!number(digits, digits, maxValue)) return false;
        unsigned long v = 0;
        // Rebuilds the value from the digits just consumed, between start and the new position.
        for (std::size_t k = start; k < i_; ++k) v = v * 10 + static_cast<unsigned long>(s_[k] - '0');
        // For example, month "00" passes number() but fails here against minValue 1.
        return v >= minValue;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

bool readDate(ValueReader& r) {
    // yyyy-mm-dd with four-digit year 0000–9999, month 01–12 and day 01–31. The day is checked
    // only against 31, whatever the month.
    return r.fixed(4, 0, 9999) && r.take('-') && r.fixed(2, 1, 12) && r.take('-') && r.fixed(2, 1, 31);
}
// hh:mm[:ss]: the seconds may be left out, as the servers' own time texts allow.
bool readTime(ValueReader& r) {
    // Hour 00–23 and minute 00–59, each exactly two digits.
    if (!(r.fixed(2, 0, 23) && r.take(':') && r.fixed(2, 0, 59))) return false;
    // With no ':' the time ends at the minutes. Once ':' is taken, two seconds digits are
    // required, so "12:30:" fails.
    return !r.take(':') || r.fixed(2, 0, 59);
}
// The fraction is optional, but a '.' must be followed by 1 to maxDigits digits, so "06." fails.
// Any digit value is allowed.
bool readFraction(ValueReader& r, std::size_t maxDigits) { return !r.take('.') || r.number(1, maxDigits, ~0UL); }

// Removes spaces and tabs only. The result is a view into the same storage.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// ---- {interval}

enum Field { fYear, fMonth, fDay, fHour, fMinute, fSecond, fNone };
// Indexed by Field, so its order must match the enum; fNone has no entry.
constexpr const char* kFieldNames[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};

// Only a Word token can name a field; anything else yields fNone.
Field fieldOf(const KaToken& t) {
    if (t.type != KaTokenType::Word) return fNone;
    for (int f = fYear; f <= fSecond; ++f)
        if (t.is(kFieldNames[f])) return static_cast<Field>(f);
    return fNone;
}

// The SQL_CODE_* number of an interval from its first and last field; 0 for a pair SQL does not have.
int intervalCode(Field lead, Field last) {
    // A single field maps to codes 1–6, from YEAR (1) to SECOND (6).
    if (lead == last) return lead + 1;
    if (lead == fYear && last == fMonth) return 7;
    // DAY TO HOUR is 8, DAY TO MINUTE is 9 and DAY TO SECOND is 10.
    if (lead == fDay && last > fDay) return 8 + (last - fHour);
    // HOUR TO MINUTE is 11 and HOUR TO SECOND is 12.
    if (lead == fHour && last > fHour) return 11 + (last - fMinute);
    if (lead == fMinute && last == fSecond) return 13;
    // For example YEAR TO DAY or MONTH TO anything, which parseInterval then rejects.
    return 0;
}

// "(n)" or "(n, m)" after a field: false when malformed; the numbers written to `text`.
bool readPrecision(KaScanner& sc, int maxNumbers, std::string& text, std::size_t& first, std::size_t& second) {
    // No '(' means no precision was written: success, with first and second left at the caller's
    // defaults.
    if (sc.peek().type != KaTokenType::Punct || sc.peek().text != "(") return true;
    sc.next();
    text += "(";
    for (int k = 0; k < maxNumbers; ++k) {
        KaToken n = sc.next();
        // Each number must be one digit from 1 to 9, so "(0)" and "(10)" are both malformed.
        if (n.type != KaTokenType::Number || n.text.size() > 1 || !isDigit(n.text[0]) || n.text[0] == '0') return false;
        (k == 0 ? first : second) = static_cast<std::size_t>(n.text[0] - '0');
        text += n.text;
        KaToken p = sc.next();
        if (p.type != KaTokenType::Punct) return false;
        // ')' ends the list after any number.
        if (p.text == ")") {
            text += ")";
            return true;
        }
        // A ',' is allowed only when another number may follow. SECOND takes (leading, fraction)
        // and every other field takes one number.
        if (p.text != "," || k + 1 == maxNumbers) return false;
        text += ",";
    }
    return false;
}

// Reads an optional sign, the quoted value, a leading field with optional precision, an optional
// TO field and then the end. Only after that is the value checked against the qualifier.
bool parseInterval(std::string_view body, KaEscapeLiteral& out) {
    KaScanner sc(body);
    KaToken t = sc.next();
    // The sign stands outside the quotes and is kept apart from the value.
    if (t.type == KaTokenType::Punct && (t.text == "-" || t.text == "+")) {
        out.negative = t.text == "-";
        t = sc.next();
    }
    if (t.type != KaTokenType::String || t.unterminated) return false;
    // The value is unquoted and trimmed before it is checked.
    out.value = std::string(trimBlanks(strCopyUnquoted(t.text)));

    Field lead = fieldOf(sc.next());
    if (lead == fNone) return false;
    std::string q = kFieldNames[lead];
    // Without parentheses, the leading field allows 9 digits and a seconds fraction allows 9.
    std::size_t leadDigits = 9, fractionDigits = 9;
    if (!readPrecision(sc, lead == fSecond ? 2 : 1, q, leadDigits, fractionDigits)) return false;
    Field last = lead;
    if (sc.peek().is("TO")) {
        sc.next();
        last = fieldOf(sc.next());
        // The TO field must come later than the leading one, so "MINUTE TO HOUR" fails.
        if (last == fNone || last <= lead) return false;
        q += " TO ";
        q += kFieldNames[last];
        std::size_t unused = 0;
        // Only TO SECOND takes a precision, the fraction's; the second number slot is never used
        // here.
        if (last == fSecond && !readPrecision(sc, 1, q, fractionDigits, unused)) return false;
    }
    // Nothing may follow the qualifier.
    if (sc.next().type != KaTokenType::End) return false;
    int code = intervalCode(lead, last);
    // Rejects pairs such as YEAR TO DAY, so the YEAR/DAY entries of the tables below are never
    // read as following fields.
    if (code == 0) return false;

    // The value: the leading field's digits, then each following field after its separator.
    ValueReader r(out.value);
    // Upper bounds of the following fields: months 0–11, hours 0–23, minutes and seconds 0–59. The
    // leading field is bounded only by its digit count.
    static constexpr unsigned long kMax[] = {~0UL, 11, ~0UL, 23, 59, 59};
    // The separator before each following field: '-' before months, a blank before hours, ':'
    // before minutes and seconds.
    static constexpr char kSeparator[] = {0, '-', 0, ' ', ':', ':'};
    if (!r.number(1, leadDigits, ~0UL)) return false;
    // For DAY TO SECOND, "3 04:05:06.7" reads 3, then " 04", ":05", ":06" and the fraction ".7".
    // Each following field takes one or two digits, so "3 4:5:6" also passes.
    for (int f = lead + 1; f <= last; ++f)
        if (!r.take(kSeparator[f]) || !r.number(1, 2, kMax[f])) return false;
    if (last == fSecond && !readFraction(r, fractionDigits)) return false;
    if (!r.atEnd()) return false;
    out.qualifier = q;
    // Relies on EscapeType listing the 13 interval types consecutively in code order from
    // escIntervalFirst.
    out.type = static_cast<EscapeType>(escIntervalFirst + code - 1);
    return true;
}

// One character: a byte below 0x80 or one whole UTF-8 sequence.
bool isOneCharacter(std::string_view v) {
    if (v.empty()) return false;
    unsigned char c = static_cast<unsigned char>(v[0]);
    // The lead byte sets the sequence length. A continuation byte (0x80–0xBF) cannot start one and
    // yields 0. For example, 0xC3 starts a 2-byte sequence.
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // The whole value must be exactly that one sequence.
    if (n == 0 || v.size() != n) return false;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(v[k]) & 0xC0) != 0x80) return false;
    return true;
}

}  // namespace

bool kaIsDateValue(std::string_view v) {
    ValueReader r(v);
    // The whole string must be a date, with nothing after it.
    return readDate(r) && r.atEnd();
}

bool kaIsTimeValue(std::string_view v) {
    ValueReader r(v);
    // The whole string must be a time, with nothing after it.
    return readTime(r) && r.atEnd();
}

// yyyy-mm-dd[ hh:mm[:ss[.f]]]: a timestamp without its time is midnight; a fraction needs the seconds.
bool kaIsTimestampValue(std::string_view v) {
    ValueReader r(v);
    if (!readDate(r)) return false;
    // A date alone is a complete timestamp.
    if (r.atEnd()) return true;
    // The date and the time are separated by exactly one blank.
    if (!r.take(' ') || !readTime(r)) return false;
    if (r.atEnd()) return true;
    // In yyyy-mm-dd hh:mm:ss, offset 16 is the colon before the seconds, and a fraction only
    // follows 19 characters. Without seconds, the leftover fraction therefore fails here.
    return v.size() > 19 && v[16] == ':' && readFraction(r, 9) && r.atEnd();
}

// Rebuilds the literal's text: the optional '-', the value in single quotes and, for intervals, a
// blank and the qualifier.
std::string KaEscapeLiteral::quoted() const {
    std::string s = negative ? "-" : "";
    strCatQuoted(s, value, '\'');
    if (!qualifier.empty()) s += " " + qualifier;
    return s;
}

bool kaParseEscapeLiteral(EscapeType kind, std::string_view body, KaEscapeLiteral& out) {
    // Resets every field so nothing from an earlier parse survives a failure.
    out = KaEscapeLiteral{};
    out.type = kind;
    // Intervals have their own grammar; every other kind is a single quoted string.
    if (kind >= escIntervalFirst && kind <= escIntervalLast) return parseInterval(body, out);
    KaScanner sc(body);
    KaToken t = sc.next();
    // Exactly one complete string token, and nothing after it.
    if (t.type != KaTokenType::String || t.unterminated || sc.next().type != KaTokenType::End) return false;
    std::string value = strCopyUnquoted(t.text);
    // The escape character is taken as written: a blank is a character like any other.
    out.value = kind == escLike ? value : std::string(trimBlanks(value));
    switch (kind) {
    case escDate: return kaIsDateValue(out.value);
    case escTime: return kaIsTimeValue(out.value);
    case escTimestamp: return kaIsTimestampValue(out.value);
    case escGuid:
        // Only hex digits and '-' are checked, not the length or grouping. An empty value passes.
        for (char c : out.value)
            if (!isHex(c) && c != '-') return false;
        return true;
    // After trimming, the value must be exactly "0" or "1".
    case escBit: return out.value == "0" || out.value == "1";
    case escLike: return isOneCharacter(out.value);
    // Any other kind has no literal form here.
    default: return false;
    }
}

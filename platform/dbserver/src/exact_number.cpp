// Exact decimals: the arithmetic on 128-bit units (and on GMP numbers past 38 digits), parsing and formatting.
// exact_number_rewrite.cpp marks a statement's exact columns and rewrites its arithmetic; exact_number_functions.cpp
// gives the engine the collation and functions over decimal text.
#include "exact_number_detail.h"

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
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace dbserver::exact {

const i128 kLimit = pow10(kFastDigits);  // the units of a narrow value stay below this in magnitude

i128 magnitude(i128 v) { return v < 0 ? -v : v; }

// The digits of a value's units without their sign (narrow or wide).
std::string unitDigits(const Decimal& d) {
    if (d.isWide()) return d.wide[0] == '-' ? std::string(d.wide + 1) : std::string(d.wide);
    i128 m = magnitude(d.units);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    return digits;
}

bool negative(const Decimal& d) {
    return d.isWide() ? d.wide[0] == '-' : d.units < 0;
}

// The decimal of units written as digits without zeros in front, with their sign; narrow when they are 38 digits or
// fewer. The caller keeps them to 50 digits.
Decimal fromDigits(std::string_view digits, bool negativeSign, int scale) {
    Decimal d;
    d.scale = scale;
    if (digits.size() > static_cast<std::size_t>(kFastDigits)) {
        std::size_t at = 0;
        if (negativeSign) d.wide[at++] = '-';
        std::memcpy(d.wide + at, digits.data(), digits.size());
        d.wide[at + digits.size()] = '\0';
        return d;
    }
    i128 u = 0;
    for (char c : digits) u = u * 10 + (c - '0');
    d.units = negativeSign ? -u : u;
    return d;
}

// A value from the digits of its units (no zeros in front; empty for zero) at a scale, in the form every value is
// held in: a negative scale only for a whole number of more than 50 digits, whose zeros at its end it counts.
// Nothing when it cannot be held.
std::optional<Decimal> held(std::string digits, bool negativeSign, int scale) {
    if (digits.empty()) return Decimal{0, std::clamp(scale, 0, kMaxPlaces)};
    int size = static_cast<int>(digits.size());
    if (scale < 0 && size - scale <= kMaxDigits) {
        digits.append(static_cast<std::size_t>(-scale), '0');
        scale = 0;
    }
    while (digits.size() > static_cast<std::size_t>(kMaxDigits) && scale <= 0 && digits.back() == '0')
        digits.pop_back(), --scale;
    size = static_cast<int>(digits.size());
    if (size > kMaxDigits || scale > kMaxPlaces || size - scale > kMaxWhole) return std::nullopt;
    return fromDigits(digits, negativeSign, scale);
}

int precisionOf(const Decimal& d) {
    int n = 1;
    if (d.isWide()) n = static_cast<int>(unitDigits(d).size());
    else
        for (i128 m = magnitude(d.units); m >= 10; m /= 10) ++n;
    return n + std::max(0, -d.scale);
}

Decimal negated(const Decimal& d) {
    if (!d.isWide()) return Decimal{-d.units, d.scale};
    return fromDigits(unitDigits(d), !negative(d), d.scale);
}

// ---------------------------------------------------------------------------------------------- wide values

// A GMP integer, owned: the units of a value of any width while it is computed.
class Wide {
public:
    Wide() { mpz_init(v_); }
    explicit Wide(const Decimal& d) {
        mpz_init(v_);
        if (d.isWide()) {
            mpz_set_str(v_, d.wide, 10);
            return;
        }
        // The 128-bit units as two 64-bit words of their magnitude, most significant first.
        unsigned __int128 m = static_cast<unsigned __int128>(magnitude(d.units));
        const std::uint64_t words[2] = {static_cast<std::uint64_t>(m >> 64), static_cast<std::uint64_t>(m)};
        mpz_import(v_, 2, 1, sizeof words[0], 0, 0, words);
        if (d.units < 0) mpz_neg(v_, v_);
    }
    ~Wide() { mpz_clear(v_); }
    Wide(const Wide&) = delete;
    Wide& operator=(const Wide&) = delete;

    mpz_ptr get() { return v_; }
    mpz_srcptr get() const { return v_; }
    // Times 10^n (n >= 0).
    void shift(int n) {
        if (n <= 0) return;
        Wide p;
        mpz_ui_pow_ui(p.get(), 10, static_cast<unsigned long>(n));
        mpz_mul(v_, v_, p.get());
    }

private:
    mpz_t v_;
};

// The decimal of wide units at a scale, as held(): narrow when they have at most 38 digits.
std::optional<Decimal> fromWide(const Wide& w, int scale) {
    // The operands of one computation keep the units to a few hundred digits; anything past that cannot be held.
    if (mpz_sizeinbase(w.get(), 10) > static_cast<std::size_t>(kMaxPlaces + kMaxWhole + kMaxDigits)) return std::nullopt;
    std::string text(mpz_sizeinbase(w.get(), 10) + 2, '\0');
    mpz_get_str(text.data(), 10, w.get());
    text.resize(std::strlen(text.c_str()));  // mpz_sizeinbase may count one digit too many
    bool minus = text[0] == '-';
    if (minus) text.erase(0, 1);
    if (text == "0") text.clear();
    return held(std::move(text), minus, scale);
}

// The units of q divided by 10^cut (cut > 0), rounded half away from zero or truncated.
void divideRounding(Wide& q, int cut, bool truncate) {
    bool negative = mpz_sgn(q.get()) < 0;
    Wide step, r;
    mpz_ui_pow_ui(step.get(), 10, static_cast<unsigned long>(cut));
    mpz_tdiv_qr(q.get(), r.get(), q.get(), step.get());
    if (truncate) return;
    mpz_abs(r.get(), r.get());
    mpz_mul_2exp(r.get(), r.get(), 1);
    if (mpz_cmp(r.get(), step.get()) < 0) return;
    if (negative)
        mpz_sub_ui(q.get(), q.get(), 1);
    else
        mpz_add_ui(q.get(), q.get(), 1);
}

// The units of a narrow value at a larger scale; nothing when they would need more than 38 digits.
std::optional<i128> rescale(const Decimal& d, int scale) {
    if (d.isWide()) return std::nullopt;
    i128 u = d.units;
    for (int s = d.scale; s < scale; ++s) {
        if (magnitude(u) >= kLimit / 10) return std::nullopt;
        u *= 10;
    }
    return u;
}

// The value at a larger scale, of any width; nothing past 50 digits.
std::optional<Decimal> atScale(const Decimal& d, int scale) {
    if (scale <= d.scale) return d;
    if (auto u = rescale(d, scale)) return Decimal{*u, scale};
    Wide w(d);
    w.shift(scale - d.scale);
    return fromWide(w, scale);
}

std::optional<Decimal> checked(i128 units, int scale) {
    if (magnitude(units) >= kLimit) return std::nullopt;
    return Decimal{units, scale};
}

std::optional<Decimal> parse(std::string_view text) {
    std::size_t i = 0, n = text.size();
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    while (n > i && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
    bool negativeSign = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negativeSign = text[i++] == '-';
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
        if (digits.size() > 4 * static_cast<std::size_t>(kMaxDigits) && !point) return std::nullopt;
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
    while ((static_cast<int>(digits.size()) > kMaxDigits || scale > kMaxPlaces) && scale > 0 && !digits.empty() &&
           digits.back() == '0')
        digits.pop_back(), --scale;
    // The places kept: past 50 digits, down to the 50th place, or to the 50th significant digit of a value below 1;
    // never more than 170.
    int keep = scale;
    int excess = static_cast<int>(digits.size()) - kMaxDigits;
    if (excess > 0) keep = std::min(scale, std::max(kMaxDigits, scale - excess));
    keep = std::min(keep, kMaxPlaces);
    if (scale > keep) {
        // The places past those are rounded off, half away from zero.
        std::size_t cut = static_cast<std::size_t>(scale - keep);
        bool up = cut <= digits.size() && digits[digits.size() - cut] >= '5';
        digits.erase(digits.size() - std::min(cut, digits.size()));
        scale = keep;
        if (up) {
            std::size_t k = digits.size();
            while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
            if (k == 0) digits.insert(digits.begin(), '1');
            else ++digits[k - 1];
        }
        while (!digits.empty() && digits.front() == '0') digits.erase(digits.begin());
    }
    return held(std::move(digits), negativeSign, scale);
}

std::string format(const Decimal& d) {
    std::string digits = unitDigits(d);
    if (d.scale < 0) digits.append(static_cast<std::size_t>(-d.scale), '0');
    if (d.scale > 0) {
        if (static_cast<int>(digits.size()) <= d.scale)
            digits.insert(0, static_cast<std::size_t>(d.scale + 1) - digits.size(), '0');
        digits.insert(digits.size() - static_cast<std::size_t>(d.scale), ".");
    }
    return negative(d) ? "-" + digits : digits;
}

int compare(const Decimal& a, const Decimal& b) {
    if (!a.isWide() && !b.isWide()) {
        // Whole parts first, then the fractions at the larger scale (a fraction below 10^38 never overflows).
        i128 pa = pow10(std::min(a.scale, kFastDigits)), pb = pow10(std::min(b.scale, kFastDigits));
        if (a.scale >= 0 && b.scale >= 0 && a.scale <= kFastDigits && b.scale <= kFastDigits) {
            i128 wa = a.units / pa, wb = b.units / pb;
            if (wa != wb) return wa < wb ? -1 : 1;
            int s = std::max(a.scale, b.scale);
            i128 fa = (a.units % pa) * pow10(s - a.scale), fb = (b.units % pb) * pow10(s - b.scale);
            return fa == fb ? 0 : fa < fb ? -1 : 1;
        }
    }
    Wide x(a), y(b);
    int s = std::max(a.scale, b.scale);
    x.shift(s - a.scale);
    y.shift(s - b.scale);
    int c = mpz_cmp(x.get(), y.get());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

Decimal withoutTrailingZeros(const Decimal& d) {
    if (!d.isWide()) {
        Decimal r = d;
        while (r.scale > 0 && r.units % 10 == 0) r.units /= 10, --r.scale;
        return r;
    }
    std::string digits = unitDigits(d);
    int scale = d.scale;
    while (scale > 0 && digits.back() == '0') digits.pop_back(), --scale;
    return fromDigits(digits, negative(d), scale);
}

std::optional<Decimal> add(const Decimal& a, const Decimal& b) {
    int s = std::max(a.scale, b.scale);
    auto ua = rescale(a, s), ub = rescale(b, s);
    i128 sum = 0;
    if (s >= 0 && ua && ub && !__builtin_add_overflow(*ua, *ub, &sum) && magnitude(sum) < kLimit)
        return Decimal{sum, s};
    Wide x(a), y(b);
    x.shift(s - a.scale);
    y.shift(s - b.scale);
    mpz_add(x.get(), x.get(), y.get());
    if (auto r = fromWide(x, s)) return r;
    // A scale the digits cannot all keep: without the zeros at the end it may fit.
    Decimal ta = withoutTrailingZeros(a), tb = withoutTrailingZeros(b);
    if (ta.scale == a.scale && tb.scale == b.scale) return std::nullopt;
    return add(ta, tb);
}

std::optional<Decimal> subtract(const Decimal& a, const Decimal& b) {
    return add(a, negated(b));
}

std::optional<Decimal> multiply(const Decimal& a, const Decimal& b) {
    Decimal ta = withoutTrailingZeros(a), tb = withoutTrailingZeros(b);
    if (ta.scale + tb.scale > kMaxPlaces) return std::nullopt;
    std::optional<Decimal> r;
    i128 u = 0;
    if (!ta.isWide() && !tb.isWide() && ta.scale >= 0 && tb.scale >= 0 &&
        !__builtin_mul_overflow(ta.units, tb.units, &u) && magnitude(u) < kLimit) {
        r = Decimal{u, ta.scale + tb.scale};
    } else {
        Wide x(ta), y(tb);
        mpz_mul(x.get(), x.get(), y.get());
        r = fromWide(x, ta.scale + tb.scale);
    }
    if (!r) return r;
    // The product keeps the scale its operands had together, as far as its digits allow (and to 50 places, or the
    // places of its own digits past them).
    int want = std::min(a.scale + b.scale, std::max(kMaxDigits, r->scale));
    auto kept = atScale(*r, want);
    return kept ? kept : r;
}

std::optional<Decimal> round(const Decimal& d, int places, bool truncate) {
    if (places >= d.scale) return d;
    if (places < -kMaxWhole - 1) return Decimal{0, 0};  // 10^-places is more than twice any value
    int cut = d.scale - places;  // the places that go
    if (!d.isWide() && cut <= kFastDigits) {
        i128 step = pow10(cut);
        i128 q = d.units / step, r = d.units % step;
        if (!truncate && magnitude(r) * 2 >= step) q += d.units < 0 ? -1 : 1;
        if (places >= 0) return checked(q, places);
        if (auto whole = rescale(Decimal{q, 0}, -places)) return Decimal{*whole, 0};
    }
    Wide q(d);
    divideRounding(q, cut, truncate);
    return fromWide(q, places);  // negative places: the digits before the point become zeros
}

bool fits(const Decimal& d, int precision, int scale) {
    if (precision <= 0) return true;
    int room = std::max(0, precision - std::max(0, scale));
    if (d.scale < 0) return precisionOf(d) <= room;  // a whole number of more than 50 digits
    if (!d.isWide()) {
        // A narrow value has at most 38 digits, none before the point when its scale is as large.
        if (room >= kFastDigits || d.scale >= kFastDigits) return true;
        return magnitude(d.units) / pow10(d.scale) < pow10(room);
    }
    // The digits before the point: those of the units past the scale.
    return static_cast<int>(unitDigits(d).size()) - d.scale <= room;
}

// ---------------------------------------------------------------------------------------------- numbers of an exponent

namespace {

// The exact units of a value at a scale, rounded as the dialect's number of a decimal exponent keeps them.
std::optional<Decimal> keptAsNumber(Wide& w, int scale, const Rules& rules) {
    auto wholeDigits = [&] {
        // the digits before the point: the value lies in [10^(whole - 1), 10^whole)
        int n = static_cast<int>(mpz_sizeinbase(w.get(), 10));
        Wide low;
        mpz_ui_pow_ui(low.get(), 10, static_cast<unsigned long>(n - 1));
        if (mpz_cmpabs(w.get(), low.get()) < 0) --n;  // mpz_sizeinbase may count one digit too many
        return n - scale;
    };
    if (mpz_sgn(w.get()) == 0) return Decimal{0, 0};
    // The base-100 digits start at an even position from the point: a leading digit at an odd one takes a pair of
    // its own, and the number keeps one decimal digit fewer.
    int whole = wholeDigits();
    int keep = 2 * rules.numberPairs - (whole + (whole & 1));
    bool rounded = scale > keep;
    if (rounded) {
        divideRounding(w, scale - keep, false);
        scale = keep;
        whole = wholeDigits();  // rounding up may carry into a new digit
    }
    if (whole > rules.numberLargest) return std::nullopt;
    if (whole <= rules.numberSmallest) return Decimal{0, 0};
    auto d = fromWide(w, scale);
    // A rounded value keeps no zeros at the end of its fraction: the number has no scale of its own.
    if (d && rounded) return withoutTrailingZeros(*d);
    return d;
}

}  // namespace

std::optional<Decimal> asNumber(const Decimal& d, const Rules& rules) {
    if (rules.numberPairs <= 0) return d;
    Wide w(d);
    return keptAsNumber(w, d.scale, rules);
}

std::optional<Decimal> compute(char op, const Decimal& a, const Decimal& b, const Rules& rules) {
    auto r = op == '+' ? add(a, b) : op == '-' ? subtract(a, b) : multiply(a, b);
    if (rules.numberPairs <= 0) {
        if (!r || r->scale > kMaxDigits || precisionOf(*r) > rules.widestDigits) return std::nullopt;
        return r;
    }
    // Most results have digits the number keeps whatever their position: they need no rounding.
    if (r && precisionOf(*r) <= 2 * rules.numberPairs - 2) {
        int whole = precisionOf(*r) - std::max(0, r->scale);
        bool zero = !r->isWide() && r->units == 0;
        if (zero || (whole > rules.numberSmallest && whole <= rules.numberLargest)) return r;
    }
    Wide x(a), y(b);
    int scale = 0;
    if (op == '*') {
        mpz_mul(x.get(), x.get(), y.get());
        scale = a.scale + b.scale;
    } else {
        scale = std::max(a.scale, b.scale);
        x.shift(scale - a.scale);
        y.shift(scale - b.scale);
        if (op == '+')
            mpz_add(x.get(), x.get(), y.get());
        else
            mpz_sub(x.get(), x.get(), y.get());
    }
    return keptAsNumber(x, scale, rules);
}

// ---------------------------------------------------------------------------------------------- a dialect's rules

namespace {

// Registered while the library loads (each dialect once), read afterwards: no lock is needed.
std::map<std::string, const Rules*, std::less<>>& registeredRules() {
    static std::map<std::string, const Rules*, std::less<>> rules;
    return rules;
}

// The neutral words of each fault, by Fault.
constexpr const char* kFaultTexts[kFaultKinds] = {
    "numeric overflow",
    "the value is not a number",
    "value too long for its column",
    "numeric overflow: the result needs more digits than the server keeps",
    "divisor is equal to zero",
};

}  // namespace

void registerRules(std::string_view dialect, const Rules* rules) { registeredRules()[std::string(dialect)] = rules; }

const Rules& rulesOf(std::string_view dialect) {
    static const Rules kDefault;
    auto& rules = registeredRules();
    auto it = rules.find(dialect);
    return it == rules.end() ? kDefault : *it->second;
}

const char* faultText(Fault f) { return kFaultTexts[static_cast<int>(f)]; }

std::optional<Fault> faultIn(std::string_view engineMessage) {
    for (int i = 0; i < kFaultKinds; ++i)
        if (engineMessage == kFaultTexts[i]) return static_cast<Fault>(i);
    return std::nullopt;
}

const FaultWords* faultWords(const Rules& rules, std::string_view engineMessage) {
    auto f = faultIn(engineMessage);
    return f && rules.words(*f).code != 0 ? &rules.words(*f) : nullptr;
}

int widestDigits(std::string_view dialect) { return rulesOf(dialect).widestDigits; }

}  // namespace dbserver::exact

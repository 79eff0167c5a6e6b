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

// The decimal of wide units at a scale: narrow when they have at most 38 digits; nothing past 50 digits or places.
std::optional<Decimal> fromWide(const Wide& w, int scale) {
    if (scale > kMaxDigits || scale < 0) return std::nullopt;
    // mpz_sizeinbase may count one digit too many: the text's own length decides.
    if (mpz_sizeinbase(w.get(), 10) > static_cast<std::size_t>(kMaxDigits) + 1) return std::nullopt;
    char text[kMaxDigits + 4];
    mpz_get_str(text, 10, w.get());
    bool minus = text[0] == '-';
    std::size_t digits = std::strlen(text) - (minus ? 1 : 0);
    if (digits > static_cast<std::size_t>(kMaxDigits)) return std::nullopt;
    return fromDigits(std::string_view(text + (minus ? 1 : 0), digits), minus, scale);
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
    while ((static_cast<int>(digits.size()) > kMaxDigits || scale > kMaxDigits) && scale > 0 && !digits.empty() &&
           digits.back() == '0')
        digits.pop_back(), --scale;
    if (scale > kMaxDigits) {
        // Places past the 50th are rounded off, half away from zero.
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
        if (static_cast<int>(digits.size()) - scale > kMaxDigits) return std::nullopt;
        digits.append(static_cast<std::size_t>(-scale), '0');
        scale = 0;
    }
    if (static_cast<int>(digits.size()) > kMaxDigits || scale > kMaxDigits) return std::nullopt;
    return fromDigits(digits, negativeSign, scale);
}

std::string format(const Decimal& d) {
    std::string digits = unitDigits(d);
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
        if (a.scale <= kFastDigits && b.scale <= kFastDigits) {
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
    if (ua && ub && !__builtin_add_overflow(*ua, *ub, &sum) && magnitude(sum) < kLimit) return Decimal{sum, s};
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
    if (ta.scale + tb.scale > kMaxDigits) return std::nullopt;
    std::optional<Decimal> r;
    i128 u = 0;
    if (!ta.isWide() && !tb.isWide() && !__builtin_mul_overflow(ta.units, tb.units, &u) && magnitude(u) < kLimit) {
        r = Decimal{u, ta.scale + tb.scale};
    } else {
        Wide x(ta), y(tb);
        mpz_mul(x.get(), x.get(), y.get());
        r = fromWide(x, ta.scale + tb.scale);
    }
    if (!r) return r;
    // The product keeps the scale its operands had together, as far as its digits allow.
    int want = std::min(a.scale + b.scale, kMaxDigits);
    auto kept = atScale(*r, want);
    return kept ? kept : r;
}

std::optional<Decimal> round(const Decimal& d, int places, bool truncate) {
    if (places >= d.scale) return d;
    if (places < -kMaxDigits) return Decimal{0, 0};
    int cut = d.scale - places;  // the places that go
    if (!d.isWide() && cut <= kFastDigits) {
        i128 step = pow10(cut);
        i128 q = d.units / step, r = d.units % step;
        if (!truncate && magnitude(r) * 2 >= step) q += d.units < 0 ? -1 : 1;
        if (places >= 0) return checked(q, places);
        if (auto whole = rescale(Decimal{q, 0}, -places)) return Decimal{*whole, 0};
    }
    Wide q(d), step, r;
    mpz_ui_pow_ui(step.get(), 10, static_cast<unsigned long>(cut));
    mpz_tdiv_qr(q.get(), r.get(), q.get(), step.get());
    if (!truncate) {
        mpz_abs(r.get(), r.get());
        mpz_mul_2exp(r.get(), r.get(), 1);
        if (mpz_cmp(r.get(), step.get()) >= 0) {
            if (negative(d))
                mpz_sub_ui(q.get(), q.get(), 1);
            else
                mpz_add_ui(q.get(), q.get(), 1);
        }
    }
    if (places >= 0) return fromWide(q, places);
    // Negative places: the digits before the point become zeros.
    q.shift(-places);
    return fromWide(q, 0);
}

bool fits(const Decimal& d, int precision, int scale) {
    if (precision <= 0) return true;
    int room = std::max(0, precision - std::max(0, scale));
    if (!d.isWide()) {
        // A narrow value has at most 38 digits, none before the point when its scale is as large.
        if (room >= kFastDigits || d.scale >= kFastDigits) return true;
        return magnitude(d.units) / pow10(d.scale) < pow10(room);
    }
    // The digits before the point: those of the units past the scale.
    return static_cast<int>(unitDigits(d).size()) - d.scale <= room;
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

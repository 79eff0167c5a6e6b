// Unsigned integers in radix 10^8, little-endian limbs, for the long products, quotients and square roots of the
// decimal engine. Capacities are fixed and small (at most 12 limbs, 96 digits): the engine never needs more than
// an 80-digit numerator.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace numlib::detail {

struct Big {
    static constexpr int kCap = 12;
    uint32_t l[kCap];
    int n;  // limbs in use; l[n-1] != 0 unless n == 0

    void trim() {
        while (n > 0 && l[n - 1] == 0) --n;
    }
};

inline int compare(const Big& a, const Big& b) {
    if (a.n != b.n) return a.n < b.n ? -1 : 1;
    for (int i = a.n - 1; i >= 0; --i) {
        if (a.l[i] != b.l[i]) return a.l[i] < b.l[i] ? -1 : 1;
    }
    return 0;
}

inline Big add(const Big& a, const Big& b) {
    Big r{};
    int n = a.n > b.n ? a.n : b.n;
    uint32_t carry = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t s = (i < a.n ? a.l[i] : 0) + (i < b.n ? b.l[i] : 0) + carry;
        carry = s >= 100000000u;
        r.l[i] = carry ? s - 100000000u : s;
    }
    r.n = n;
    if (carry) r.l[r.n++] = 1;
    return r;
}

inline void halve(Big& a) {
    uint32_t rem = 0;
    for (int i = a.n - 1; i >= 0; --i) {
        uint64_t cur = uint64_t(rem) * 100000000u + a.l[i];
        a.l[i] = uint32_t(cur / 2);
        rem = uint32_t(cur % 2);
    }
    a.trim();
}

// q = floor(u / v); v must not be zero. Knuth's algorithm D in radix 10^8.
inline Big divide(const Big& u_in, const Big& v_in) {
    constexpr uint64_t B = 100000000u;
    Big q{};
    if (compare(u_in, v_in) < 0) return q;
    const int n = v_in.n;
    if (n == 1) {
        uint64_t rem = 0;
        uint32_t d = v_in.l[0];
        for (int i = u_in.n - 1; i >= 0; --i) {
            uint64_t cur = rem * B + u_in.l[i];
            q.l[i] = uint32_t(cur / d);
            rem = cur % d;
        }
        q.n = u_in.n;
        q.trim();
        return q;
    }
    const int m = u_in.n - n;
    // Normalise so that the divisor's top limb is at least B / 2.
    const uint32_t d = uint32_t(B / (uint64_t(v_in.l[n - 1]) + 1));
    uint32_t u[Big::kCap + 1] = {};
    uint32_t v[Big::kCap] = {};
    uint64_t carry = 0;
    for (int i = 0; i < u_in.n; ++i) {
        uint64_t p = uint64_t(u_in.l[i]) * d + carry;
        u[i] = uint32_t(p % B);
        carry = p / B;
    }
    u[u_in.n] = uint32_t(carry);
    carry = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t p = uint64_t(v_in.l[i]) * d + carry;
        v[i] = uint32_t(p % B);
        carry = p / B;
    }
    // The leading quotient estimate floor(num / top) comes from a double reciprocal, corrected to the exact floor
    // by at most a step or two either way: no hardware division in the loop.
    const uint64_t top = v[n - 1];
    const double inv_top = 1.0 / double(top);
    for (int j = m; j >= 0; --j) {
        uint64_t num = uint64_t(u[j + n]) * B + u[j + n - 1];
        uint64_t qhat = uint64_t(double(num) * inv_top);
        int64_t r = int64_t(num) - int64_t(qhat * top);
        while (r < 0) {
            --qhat;
            r += int64_t(top);
        }
        while (r >= int64_t(top)) {
            ++qhat;
            r -= int64_t(top);
        }
        uint64_t rhat = uint64_t(r);
        while (qhat >= B || qhat * v[n - 2] > rhat * B + u[j + n - 2]) {
            --qhat;
            rhat += v[n - 1];
            if (rhat >= B) break;
        }
        int64_t borrow = 0;
        uint64_t mul_carry = 0;
        for (int i = 0; i < n; ++i) {
            uint64_t p = qhat * v[i] + mul_carry;
            mul_carry = p / B;
            int64_t t = int64_t(u[i + j]) - int64_t(p % B) + borrow;
            borrow = 0;
            if (t < 0) {
                t += B;
                borrow = -1;
            }
            u[i + j] = uint32_t(t);
        }
        int64_t t = int64_t(u[j + n]) - int64_t(mul_carry) + borrow;
        if (t < 0) {
            // The estimate was one too large: add the divisor back.
            --qhat;
            uint32_t c = 0;
            for (int i = 0; i < n; ++i) {
                uint32_t s = u[i + j] + v[i] + c;
                c = s >= B;
                u[i + j] = c ? uint32_t(s - B) : s;
            }
            u[j + n] = uint32_t(t + c);  // the borrow and the carry cancel
        } else {
            u[j + n] = uint32_t(t);
        }
        q.l[j] = uint32_t(qhat);
    }
    q.n = m + 1;
    q.trim();
    return q;
}

// Floor of the square root, by Newton's iteration from an estimate that is never below the root.
inline Big isqrt(const Big& x) {
    if (x.n == 0) return x;
    // Estimate from the top limbs in double precision, scaled by a whole number of limb pairs.
    int k = x.n;
    double top = double(x.l[k - 1]);
    if (k >= 2) top = top * 1e8 + double(x.l[k - 2]);
    int rest = k >= 2 ? k - 2 : k - 1;  // limbs below `top`
    if (rest % 2) {
        top = top * 1e8 + (k >= 3 ? double(x.l[k - 3]) : 0.0);
        rest -= 1;
    }
    double root = std::sqrt(top) * (1 + 1e-12) + 2;
    Big g{};
    int half = rest / 2;
    uint64_t r = uint64_t(root);
    g.n = half;
    while (r) {
        g.l[g.n++] = uint32_t(r % 100000000u);
        r /= 100000000u;
    }
    if (half > 0) {
        // Bump the low part so that the estimate stays above the root despite the limbs not counted.
        for (int i = 0; i < half; ++i) g.l[i] = 99999999u;
    }
    g.trim();
    for (;;) {
        Big y = add(g, divide(x, g));
        halve(y);
        if (compare(y, g) >= 0) return g;
        g = y;
    }
}

}  // namespace numlib::detail

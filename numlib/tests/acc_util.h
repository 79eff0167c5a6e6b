// Test helpers: decimal accumulators from text and back, and a frame with its own work area.
//
// Text form of a value (the same as the case generator's): [-]0.DIGITSE<k> for 0.DIGITS x 10^k, trailing zeros
// stripped, "0" for zero. Input may also be written plainly ("-123.45", "1E-30").
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "numlib/engine.h"
#include "numlib/numlib.h"

namespace numlib::test {

inline Acc dec(std::string_view text) {
    Acc a{};
    a.type = 1;
    bool neg = false;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    std::string digits;
    int point = -1;
    for (; i < text.size() && text[i] != 'E' && text[i] != 'e'; ++i) {
        if (text[i] == '.') {
            point = int(digits.size());
        } else {
            digits += text[i];
        }
    }
    int exp10 = 0;
    if (i < text.size()) exp10 = std::stoi(std::string(text.substr(i + 1)));
    if (point < 0) point = int(digits.size());
    size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) return a;  // zero
    digits.erase(0, lead);
    point -= int(lead);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    EXPECT_LE(digits.size(), 40u) << text;
    for (size_t k = 0; k < 40; ++k) {
        uint32_t dgt = k < digits.size() ? uint32_t(digits[k] - '0') : 0;
        int pos = 39 - int(k);
        a.d[pos / 8] |= dgt << (4 * (pos % 8));
    }
    a.exp = uint16_t(kExpBias + point + exp10);
    if (neg) a.type |= kNegative;
    return a;
}

inline std::string str(const Acc& in) {
    Acc a = in;
    if (is_double(a)) return "double:" + std::to_string(acc_double(a));
    normalize(a);
    if (a.exp == 0) return "0";
    std::string digits;
    for (int pos = 39; pos >= 0; --pos) digits += char('0' + ((a.d[pos / 8] >> (4 * (pos % 8))) & 0xF));
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return std::string((a.type & kNegative) ? "-" : "") + "0." + digits + "E" + std::to_string(int(a.exp) - kExpBias);
}

// A frame over a work area of its own, with a status byte.
struct TestFrame {
    WorkArea work{};
    uint8_t status = 0;
    Frame frame{};
    Frame* f() {
        frame = Frame{&work, &status, nullptr, nullptr, nullptr, nullptr};
        return &frame;
    }
    Acc& a1() { return work.acc1; }
    Acc& a2() { return work.acc2; }
};

}  // namespace numlib::test

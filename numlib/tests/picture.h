// A test-only picture compiler: pictures into the edit control strings the code generator makes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace numlib::test {

// A picture as the code generator encodes it: one operation per symbol (Z 6, 9 4, "," 7, "." 14, "$" 5, "+" 2,
// "-" 1, CR 8, DB 11, "*" 13, B 0, 0 3, "/" 9, V 10, P 12; "E" 14 with option 0x80 for an external floating-point
// picture, whose two signs never float and whose mantissa without "." or V gets V at its end), runs of one operation joined (16 at most a byte). A sign or currency
// symbol that repeats floats (options 0x20, 0x10, 0x08); an all-Z picture blanks a zero value (0x01), an
// all-"*" one shows it as asterisks (0x02); "*" asks for check protection (0x04). The digit limit counts the
// positions that can hold a digit.
struct Picture {
    std::vector<uint8_t> control;
    uint32_t options = 0;
    int limit = 0;
    uint32_t word() const { return uint32_t(control.size()) | options << 8; }
};

inline Picture compile(const std::string& pic) {
    Picture p;
    std::vector<int> ops;
    int z = 0, nines = 0, stars = 0, dollars = 0, pluses = 0, minuses = 0;
    for (size_t i = 0; i < pic.size(); ++i) {
        char c = pic[i];
        if (pic.compare(i, 2, "CR") == 0 || pic.compare(i, 2, "DB") == 0) {
            ops.push_back(c == 'C' ? 8 : 11);
            ops.push_back(-1);  // the second byte of the symbol: same run
            ++i;
            continue;
        }
        switch (c) {
            case 'Z':
                ops.push_back(6), ++z;
                break;
            case '9':
                ops.push_back(4), ++nines;
                break;
            case ',':
                ops.push_back(7);
                break;
            case '.':
                ops.push_back(14);
                break;
            case '$':
                ops.push_back(5), ++dollars;
                break;
            case '+':
                ops.push_back(2), ++pluses;
                break;
            case '-':
                ops.push_back(1), ++minuses;
                break;
            case '*':
                ops.push_back(13), ++stars;
                break;
            case 'B':
                ops.push_back(0);
                break;
            case '0':
                ops.push_back(3);
                break;
            case '/':
                ops.push_back(9);
                break;
            case 'V':
                ops.push_back(10);
                break;
            case 'P':
                ops.push_back(12);
                break;
            case 'E':  // external floating point: the mantissa ends here
                // A mantissa without a point of its own has its assumed point at its end (op 10), so that reading
                // it back counts its digits as integer digits.
                if (std::find(ops.begin(), ops.end(), 14) == ops.end() &&
                    std::find(ops.begin(), ops.end(), 10) == ops.end()) {
                    ops.push_back(10);
                }
                ops.push_back(14);
                p.options |= 0x80;
                break;
        }
    }
    if (p.options & 0x80) pluses = minuses = 0;
    if (dollars > 1) p.options |= 0x08;
    if (pluses > 1) p.options |= 0x10;
    if (minuses > 1) p.options |= 0x20;
    if (z && !nines) p.options |= 0x01;
    if (stars) p.options |= stars && !nines && !z ? 0x02 | 0x04 : 0x04;
    auto floating = [](int count) { return count > 1 ? count - 1 : 0; };
    p.limit = z + nines + stars + floating(dollars) + floating(pluses) + floating(minuses);
    for (size_t i = 0; i < ops.size();) {
        if (ops[i] == 8 || ops[i] == 11) {
            p.control.push_back(uint8_t(ops[i] << 4 | 1));
            i += 2;
            continue;
        }
        size_t j = i;
        while (j < ops.size() && ops[j] == ops[i] && j - i < 16 && ops[i] != 14) ++j;
        if (j == i) j = i + 1;
        p.control.push_back(uint8_t(ops[i] << 4 | (j - i - 1)));
        i = j;
    }
    return p;
}


// The bytes numeric editing writes for a control string.
inline size_t edited_width(const std::vector<uint8_t>& control) {
    size_t width = 0;
    for (uint8_t c : control) {
        const int op = c >> 4, n = (c & 0xF) + 1;
        width += op == 8 || op == 11 ? 2 : op == 10 || op == 12 || op == 15 ? 0 : op == 14 ? 1 : size_t(n);
    }
    return width;
}

// A random numeric-edited picture: an optional fixed sign or currency sign, a run of Z, "*" or a floating symbol
// with insertions ("," "/" "B" "0") inside and after it, fixed digits with insertions, up to two decimal places,
// and a trailing sign or CR/DB where no sign stands yet.
struct RandomPicture {
    std::string pic;
    int places;        // decimal places
    bool shows_sign;   // the picture can show a negative value
    bool fixed_digits; // it has "9" positions
};

inline RandomPicture random_picture(std::mt19937& rng) {
    RandomPicture r{"", 0, false, false};
    std::string& pic = r.pic;
    const int kind = int(rng() % 6);  // Z, "*", floating "$", "+", "-", no suppression
    const int lead = int(rng() % 4);  // nothing, "+", "-", "$"
    const bool floating = kind >= 2 && kind <= 4;
    r.shows_sign = kind == 3 || kind == 4;
    if (!floating && (lead == 1 || lead == 2)) {
        pic += lead == 1 ? "+" : "-";
        r.shows_sign = true;
    } else if (lead == 3 && kind != 2) {
        pic += "$";
    }
    const char suppress = "Z*$+-Z"[kind];
    const int runs = kind == 5 ? 0 : floating ? 2 + int(rng() % 5) : 1 + int(rng() % 5);
    for (int i = 0; i < runs; ++i) {
        pic += suppress;
        if (i + 1 < runs && rng() % 4 == 0) pic += ",/B0"[rng() % 4];
    }
    int nines = int(rng() % 4);
    if (kind == 5 && nines == 0) nines = 1;
    if (runs && nines && rng() % 3 == 0) pic += ",/B0"[rng() % 4];
    for (int i = 0; i < nines; ++i) {
        pic += '9';
        if (i + 1 < nines && rng() % 5 == 0) pic += "/B0"[rng() % 3];
    }
    r.fixed_digits = nines > 0;
    r.places = int(rng() % 3);
    if (r.places) {
        pic += '.';
        pic += std::string(size_t(r.places), nines ? '9' : kind == 1 ? '*' : kind == 0 ? 'Z' : '9');
        r.fixed_digits = r.fixed_digits || !(kind == 0 || kind == 1);
    }
    if (!r.shows_sign && !floating) {
        const int t = int(rng() % 4);
        pic += t == 1 ? "+" : t == 2 ? "-" : t == 3 ? (rng() % 2 ? "CR" : "DB") : "";
        r.shows_sign = t != 0;
    }
    return r;
}

}  // namespace numlib::test

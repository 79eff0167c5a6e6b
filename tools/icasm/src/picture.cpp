// Picture strings of edited items compiled into edit control bytes.
//
// The editing engines walk control bytes whose high nibble is an operation and whose low nibble is a repeat
// count less one. This file maps each picture symbol to its operation and groups runs of one symbol.
#include <cctype>
#include <string>

#include "icasm/builder.h"

namespace zv::icasm {
namespace {

// Operations of numeric editing.
enum NumericOp : std::uint8_t {
    kSpace = 0,
    kMinus = 1,
    kPlus = 2,
    kZero = 3,
    kDigit = 4,
    kCurrency = 5,
    kSuppress = 6,
    kGrouping = 7,
    kCredit = 8,
    kSlash = 9,
    kImpliedPoint = 10,
    kDebit = 11,
    kPoint = 14,
};

// Operations of insertion editing: an even number of one bits inserts symbol (op mod 4), an odd number copies.
enum InsertOp : std::uint8_t { kInsertSpace = 0, kCopy = 1, kInsertZero = 3, kInsertSlash = 5 };

// The picture as (symbol, count) runs, with counts in parentheses expanded and CR/DB as one symbol each.
std::vector<std::pair<std::string, int>> runs(std::string_view picture) {
    std::vector<std::pair<std::string, int>> out;
    for (std::size_t i = 0; i < picture.size();) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(picture[i])));
        std::string symbol(1, c);
        if ((c == 'C' || c == 'D') && i + 1 < picture.size()) {
            char d = static_cast<char>(std::toupper(static_cast<unsigned char>(picture[i + 1])));
            if ((c == 'C' && d == 'R') || (c == 'D' && d == 'B')) symbol += d;
        }
        i += symbol.size();
        int count = 1;
        if (i < picture.size() && picture[i] == '(') {
            std::size_t close = picture.find(')', i);
            if (close == std::string_view::npos || close == i + 1) throw BuildError("bad repeat count in picture");
            count = 0;
            for (std::size_t j = i + 1; j < close; ++j) {
                if (!std::isdigit(static_cast<unsigned char>(picture[j])) || count > 100000)
                    throw BuildError("bad repeat count in picture");
                count = count * 10 + (picture[j] - '0');
            }
            if (count < 1) throw BuildError("bad repeat count in picture");
            i = close + 1;
        }
        if (!out.empty() && out.back().first == symbol && symbol.size() == 1)
            out.back().second += count;
        else
            out.emplace_back(symbol, count);
    }
    return out;
}

void emit(std::vector<std::uint8_t>& control, std::uint8_t op, int count) {
    for (; count > 0; count -= 16)
        control.push_back(static_cast<std::uint8_t>((op << 4) | ((count > 16 ? 16 : count) - 1)));
}

}  // namespace

Picture compile_picture(std::string_view picture, bool decimal_comma, char currency) {
    if (picture.empty()) throw BuildError("an empty picture");
    Picture p;
    auto symbols = runs(picture);
    // The program's own symbols become the standard ones: its currency sign is "$"; with the decimal point a
    // comma, "," is the point and "." the grouping symbol.
    const std::string currency_symbol(1, static_cast<char>(std::toupper(static_cast<unsigned char>(currency))));
    for (auto& [s, n] : symbols) {
        if (s == currency_symbol)
            s = "$";
        else if (currency != '$' && s == "$")
            s = "?";  // "$" is no symbol of a picture when another currency sign is declared
        else if (decimal_comma && (s == "," || s == "."))
            s = s == "," ? "." : ",";
    }
    bool numeric = false;
    for (const auto& [s, n] : symbols)
        if (s != "X" && s != "A" && s != "9" && s != "B" && s != "0" && s != "/") numeric = true;
    bool has_text = false;
    for (const auto& [s, n] : symbols) has_text |= s == "X" || s == "A";
    if (has_text && numeric) throw BuildError("a picture mixes alphanumeric and numeric editing symbols");
    p.alphanumeric = has_text;
    if (p.alphanumeric) {
        for (const auto& [s, n] : symbols) {
            std::uint8_t op = s == "B" ? kInsertSpace : s == "0" ? kInsertZero : s == "/" ? kInsertSlash : kCopy;
            emit(p.control, op, n);
            p.length += static_cast<std::uint32_t>(n);
        }
        return p;
    }
    // Numeric editing. A symbol among + - $ that occurs more than once floats: all its positions but one hold
    // digits.
    std::string floating;
    for (const auto& [s, n] : symbols) {
        if ((s == "+" || s == "-" || s == "$")) {
            int total = 0;
            for (const auto& [t, m] : symbols)
                if (t == s) total += m;
            if (total > 1) {
                if (!floating.empty() && floating != s) throw BuildError("two floating symbols in a picture");
                floating = s;
            }
        }
    }
    int signs = 0;
    for (const auto& [s, n] : symbols) signs += s == "CR" || s == "DB";
    if (signs > 1) throw BuildError("CR and DB appear once");
    bool after_point = false;
    for (const auto& [s, n] : symbols) {
        std::uint8_t op;
        int width = n;
        int digits = 0;
        if (s == "9")
            op = kDigit, digits = n;
        else if (s == "Z")
            op = kSuppress, digits = n;
        else if (s == "*")
            op = kSuppress, digits = n, p.options |= 0x04;
        else if (s == "0")
            op = kZero;
        else if (s == "B")
            op = kSpace;
        else if (s == "/")
            op = kSlash;
        else if (s == ",")
            op = kGrouping;
        else if (s == ".")
            op = kPoint;
        else if (s == "V")
            op = kImpliedPoint, width = 0;
        else if (s == "CR")
            op = kCredit, width = 2 * n;
        else if (s == "DB")
            op = kDebit, width = 2 * n;
        else if (s == "+")
            op = kPlus;
        else if (s == "-")
            op = kMinus;
        else if (s == "$")
            op = kCurrency;
        else
            throw BuildError("unknown picture symbol '" + s + "'");
        if (s == "." || s == "V") {
            if (after_point) throw BuildError("a picture has one decimal point");
            after_point = true;
        }
        if ((s == "CR" || s == "DB") && n != 1) throw BuildError("CR and DB appear once");
        if (s == floating) digits = n;
        emit(p.control, op, s == "CR" || s == "DB" ? 2 : n);
        p.length += static_cast<std::uint32_t>(width);
        p.digits += digits;
        if (after_point && s != "." && s != "V") p.decimals += digits;
    }
    if (!floating.empty()) {
        p.digits -= 1;  // the floating symbol's own position
        p.options |= floating == "+" ? 0x10 : floating == "-" ? 0x20 : 0x08;
    }
    // No "9" among the digit positions: every one is suppressed or floating, so a zero value shows as spaces
    // (blank when zero) or, with "*", as asterisks around the point (zero as stars).
    bool all_suppressed = true;
    for (const auto& [s, n] : symbols) all_suppressed &= s != "9";
    if (all_suppressed) p.options |= (p.options & 0x04) ? 0x02 : 0x01;
    if (p.digits < 1 || p.digits > 38) throw BuildError("a numeric picture has 1 to 38 digit positions");
    if (p.length < 1) throw BuildError("a picture without positions");
    return p;
}

}  // namespace zv::icasm

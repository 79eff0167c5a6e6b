// Text conversions: numeric text, external floating-point items, number to text and insertion-edited stores.
#include <random>
#include <string>
#include <vector>

#include "acc_util.h"
#include "picture.h"

namespace numlib::test {
namespace {

const uint8_t* u(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

using TextEntry = uint32_t (*)(const uint8_t*, int, Frame*);

struct TextCase {
    const char* text;
    uint32_t status;
    const char* want;  // the value, when digits were taken; null: zero
};

void check_texts(TextEntry entry, const std::vector<TextCase>& cases, const char* name) {
    for (const auto& c : cases) {
        TestFrame t;
        t.a1() = dec("777");
        const std::string text = c.text;
        const uint32_t r = entry(u(text), int(text.size()), t.f());
        EXPECT_EQ(r, c.status) << name << " \"" << text << "\"";
        if (c.status == 0 || c.want) {
            EXPECT_EQ(str(t.a1()), c.want ? str(dec(c.want)) : "0") << name << " \"" << text << "\"";
        }
    }
}

TEST(NumericText, TrailingSignsAndCreditSymbols) {
    check_texts(crtn_text_to_acc1,
                {
                    {" -12.50 ", 0, "-12.5"},
                    {"12.50-", 0, "-12.5"},
                    {"12-3", 0x01, nullptr},  // a digit after a trailing sign
                    {"+-1", 0x01, nullptr},
                    {"1.2.3", 0x01, nullptr},
                    {".-5", 0x01, nullptr},
                    {"-.5", 0, "-0.5"},
                    {"1 2", 0, "12"},
                    {"1,234.5", 0, "1234.5"},
                    {",,1,,", 0, "1"},
                    {"12.50CR", 0, "-12.5"},
                    {"12.50cr", 0, "-12.5"},  // upper-cased before the compare
                    {"12DB", 0, "-12"},
                    {"12 DB ", 0, "-12"},
                    {"-12CR", 0x01, nullptr},  // the sign turned the credit symbol off
                    {"CR", 0x01, nullptr},
                    {"12CR3", 0x01, nullptr},
                    {"1E5", 0x01, nullptr},  // no exponent under this option word
                    {"12A", 0x01, nullptr},
                    {"$12", 0x01, nullptr},
                    {"", 0, nullptr},
                    {"   ", 0, nullptr},
                    {"-", 0x01, nullptr},
                    {".", 0x01, nullptr},
                    {"-0", 0, nullptr},  // zero, without sign
                    {"0.00", 0, nullptr},
                    {"007", 0, "7"},
                    {"0.05", 0, "0.05"},
                    {"100", 0, "100"},
                    {"12345678901234567890123456789012345678", 0, "12345678901234567890123456789012345678"},
                    {"1234567890.1234567890123456789012345678", 0, "1234567890.1234567890123456789012345678"},
                },
                "0xA1");
    // Fifty zeros after a one are only counted: 10^50.
    TestFrame t;
    const std::string big = "1" + std::string(50, '0');
    EXPECT_EQ(crtn_text_to_acc1(u(big), int(big.size()), t.f()), 0u);
    EXPECT_EQ(str(t.a1()), "0.1E51");
    // 39 significant digits: invalid, and under this option word also the overflow mark, on the condition too.
    const std::string digits39 = "123456789012345678901234567890123456789";
    EXPECT_EQ(crtn_text_to_acc1(u(digits39), 39, t.f()), 0x81u);
    EXPECT_EQ(t.a1().cond, 0x81);
    EXPECT_EQ(crtn_text_to_acc1_float(u(digits39), 39, t.f()), 0x01u);
}

TEST(NumericText, ExponentForm) {
    check_texts(crtn_text_to_acc1_float,
                {
                    {"1.5E-3", 0, "0.0015"},
                    {"1e3", 0, "1000"},
                    {"-1E-2", 0, "-0.01"},
                    {"+2.5e+1", 0, "25"},
                    {"E5", 0x01, nullptr},
                    {"1E", 0x01, nullptr},
                    {"1E5.2", 0x01, nullptr},
                    {"12-", 0x01, nullptr},  // no trailing sign under this option word
                    {"12CR", 0x01, nullptr},
                    {"1E2E3", 0x01, nullptr},
                    {"1E99999", 0x80, nullptr},
                    {"1E-99999", 0x40, nullptr},
                },
                "0x90");
    TestFrame t;
    EXPECT_EQ(crtn_text_to_acc1_float(u("1E99999"), 7, t.f()), 0x80u);
    EXPECT_EQ(t.a1().exp, 65535);
    EXPECT_EQ(t.a1().cond, 0x80);
    EXPECT_EQ(crtn_text_to_acc1_float(u("-1E-99999"), 9, t.f()), 0x40u);
    EXPECT_EQ(t.a1().exp, 1);
    EXPECT_EQ(t.a1().cond, 0x40);
    // Exponent digits past 10^8 are ignored (the value still overflows).
    const std::string long_exp = "1E" + std::string(30, '9');
    EXPECT_EQ(crtn_text_to_acc1_float(u(long_exp), int(long_exp.size()), t.f()), 0x80u);
}

TEST(NumericText, EbcdicAndProgramSymbols) {
    TestFrame t;
    // "12.5cr" in EBCDIC lower case: upper-cased by adding 0x40.
    const std::string cr = "\xF1\xF2\x4B\xF5\x83\x99";
    EXPECT_EQ(crtn_text_to_acc1_ebcdic(u(cr), int(cr.size()), t.f()), 0u);
    EXPECT_EQ(str(t.a1()), str(dec("-12.5")));
    const std::string flt = "\x60\xF1\x85\x60\xF2";  // -1e-2
    EXPECT_EQ(crtn_text_to_acc1_float_ebcdic(u(flt), int(flt.size()), t.f()), 0u);
    EXPECT_EQ(str(t.a1()), str(dec("-0.01")));
    // A program whose decimal point is "," and grouping symbol ".".
    EditSymbols sym{{'C', 'R'}, {'D', 'B'}, ',', '.', '$'};
    t.f();
    t.frame.symbols = &sym;
    EXPECT_EQ(crtn_text_to_acc1(u("1.234,5"), 7, &t.frame), 0u);
    EXPECT_EQ(str(t.a1()), str(dec("1234.5")));
    // The run-time's upper-casing, when it gives one, is what the credit compare uses.
    Host host{};
    host.to_upper = [](uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = p[i] == 'x' ? 'C' : p[i] == 'y' ? 'R' : p[i];
    };
    t.frame.host = &host;
    EXPECT_EQ(crtn_text_to_acc1(u("5xy"), 3, &t.frame), 0u);
    EXPECT_EQ(str(t.a1()), str(dec("-5")));
}

// Generated texts whose values Python's decimal module reads, in ASCII and translated to EBCDIC.
TEST(NumericText, GeneratedCases) {
    struct Row {
        const char *option, *text, *status, *want;
    };
    static const Row rows[] = {
#include "cases/text_cases.inc"
    };
    const auto ebcdic = [](std::string t) {
        for (char& c : t) {
            const auto b = uint8_t(c);
            static const std::string from = "+-., EeCRDBcrdb", to = "\x4E\x60\x4B\x6B\x40\xC5\x85\xC3\xD9\xC4\xC2\x83\x99\x84\x82";
            if (b >= '0' && b <= '9') {
                c = char(b + 0xC0);
            } else if (const size_t k = from.find(c); k != std::string::npos) {
                c = to[k];
            }
        }
        return t;
    };
    ASSERT_GT(sizeof rows / sizeof rows[0], 200u);
    for (const Row& row : rows) {
        const bool exponent = std::string(row.option) == "0x90";
        const uint32_t status = uint32_t(std::stoul(row.status, nullptr, 0));
        for (bool e : {false, true}) {
            const std::string text = e ? ebcdic(row.text) : row.text;
            TestFrame t;
            const TextEntry entry = exponent ? (e ? crtn_text_to_acc1_float_ebcdic : crtn_text_to_acc1_float)
                                             : (e ? crtn_text_to_acc1_ebcdic : crtn_text_to_acc1);
            EXPECT_EQ(entry(u(text), int(text.size()), t.f()), status) << row.option << " \"" << row.text << "\"";
            if (status == 0) {
                EXPECT_EQ(str(t.a1()), row.want) << row.option << " \"" << row.text << "\"";
            }
        }
    }
}

TEST(NumericText, GeneralParser) {
    // Into accumulator 2 with the EBCDIC table and only the exponent option.
    TestFrame t;
    const std::string text = "\xF1\xC5\xF3";
    EXPECT_EQ(crtn_parse_numeric_text(u(text), 3, t.f(), &t.a2(), 1, 0x10, crtn_text_symbols_ebcdic), 0u);
    EXPECT_EQ(str(t.a2()), str(dec("1000")));
}

TEST(ExternalFloat, Loads) {
    struct {
        std::string item;
        const char* want;
    } cases[] = {
        {"+1234E+02", "12.34"},
        {"-1234E+02", "-12.34"},
        {"+0012E-01", "0.00012"},
        {"+0000E+05", "0"},
        {"+123", "0.123"},  // no exponent part
        {"\x60\xF1\xC5\x4E\xF2", "-10"},
    };
    for (const auto& c : cases) {
        TestFrame t;
        const std::vector<uint8_t> item(c.item.begin(), c.item.end());  // exactly the item: no terminator after it
        EXPECT_EQ(crtn_load_extfloat_acc2(item.data(), int(item.size()), t.f()), 0);
        EXPECT_EQ(str(t.a2()), str(dec(c.want))) << c.item;
    }
    TestFrame t;
    EXPECT_EQ(crtn_load_extfloat_acc1(u("+1E+99999"), 9, t.f()), 0);
    EXPECT_EQ(t.a1().cond, kCondOverflow);
}

TEST(ExternalFloat, SizeTest) {
    // Format 132: exponent of 2 digits (k = 2, up to 99), 4 mantissa digits; scale word 17 (9.999E+99).
    struct {
        const char* value;
        int fails;
    } cases[] = {
        {"1E99", 0},       {"9.999E99", 0},  {"9.9996E99", 1},  // X = 99: fits unless rounding carries
        {"1E100", 1},      {"1E-99", 0},     {"1E-100", 1},     // X = -100: fits only when rounding carries
        {"9.9996E-100", 0}, {"9.9994E-100", 1}, {"0", 0},       {"-5", 0},
    };
    for (const auto& c : cases) {
        TestFrame t;
        t.a1() = dec(c.value);
        const uint8_t type = t.a1().type;
        EXPECT_EQ(crtn_store_extfloat_acc1(132, 17, t.f()), c.fails) << c.value;
        EXPECT_EQ(t.status, c.fails ? kStatusSizeError : 0) << c.value;
        EXPECT_EQ(t.a1().type, type) << "the rounding mark is restored";
    }
    TestFrame t;
    set_acc_double(t.a1(), 1e300);
    EXPECT_EQ(crtn_store_extfloat(132, 17, t.f()), 1);
    set_acc_double(t.a1(), 1e50);
    EXPECT_EQ(crtn_store_extfloat(132, 17, t.f()), 0);
    set_acc_double(t.a1(), 1e300);
    EXPECT_EQ(crtn_store_extfloat(196, 17, t.f()), 0);  // three exponent digits hold any double
    t.a1() = dec("5");
    t.a1().cond = kCondOverflow;
    EXPECT_EQ(crtn_store_extfloat(196, 17, t.f()), 1);
}

std::string number_to_text(const std::string& pic, const char* value, int format, int scale_word,
                           bool extfloat_store = false) {
    const Picture p = compile(pic);
    const size_t width = edited_width(p.control);
    std::string out(width + 2, '#');
    TestFrame t;
    t.a1() = dec(value);
    auto* target = reinterpret_cast<uint8_t*>(out.data()) + 1;
    if (extfloat_store) {
        crtn_store_extfloat_ascii(p.control.data(), target, format, p.word(), scale_word, t.f());
    } else {
        crtn_number_to_text(p.control.data() + p.control.size(), target + width, format, p.word(), scale_word, t.f());
    }
    EXPECT_EQ(out.front(), '#') << pic;
    EXPECT_EQ(out.back(), '#') << pic;
    return out.substr(1, width);
}

TEST(NumberToText, NumericEditedItems) {
    EXPECT_EQ(number_to_text("ZZ,ZZ9.99CR", "-1234.5", 7, 18), " 1,234.50CR");
    EXPECT_EQ(number_to_text("$$$,$$9.99", "12", 8, 18), "    $12.00");
    EXPECT_EQ(number_to_text("ZZ9", "12345", 3, 20), "345");  // high-order truncation
    EXPECT_EQ(number_to_text("ZZ,ZZZ.ZZ", "0", 7, 18), "         ");
    EXPECT_EQ(number_to_text("**,***.**", "0", 7, 18), "******.**");
    EXPECT_EQ(number_to_text("-ZZZ9.99", "-0.5", 6, 18), "-   0.50");
}

// A value in accumulator 1 (a binary or packed source, loaded by the run-time) shows under any picture exactly as
// the same digits edited from a display source.
TEST(NumberToText, AgreesWithNumericEditing) {
    std::mt19937 rng(1212);
    for (int it = 0; it < 5000; ++it) {
        const RandomPicture rp = random_picture(rng);
        const Picture p = compile(rp.pic);
        std::string digits(size_t(p.limit), '0');
        for (char& c : digits) c = char('0' + (rng() % 3 == 0 ? rng() % 10 : 0));
        const bool negative = rng() % 2;
        std::string src = digits;
        if (negative) src.back() = char(src.back() | 0x40);
        const size_t width = edited_width(p.control);
        std::string edited(width, '#'), text(width, '#');
        crtn_numedit_ascii(p.control.data() + p.control.size(), u(src) + src.size(),
                           reinterpret_cast<uint8_t*>(edited.data()) + width, int(src.size()), p.word(), p.limit,
                           nullptr);
        TestFrame t;
        crtn_load_display_trailing_acc1(u(src) + src.size(), int(src.size()), 20 - rp.places, t.f());
        crtn_number_to_text(p.control.data() + p.control.size(), reinterpret_cast<uint8_t*>(text.data()) + width,
                            p.limit, p.word(), 20 - rp.places, t.f());
        ASSERT_EQ(text, edited) << rp.pic << " " << (negative ? "-" : "") << digits;
    }
}

TEST(NumberToText, ExternalFloatingPoint) {
    // +9.999E+99: format 2 << 6 | 4, the mantissa has three decimal places (scale word 17).
    EXPECT_EQ(number_to_text("+9.999E+99", "12.34", 132, 17), "+1.234E+01");
    EXPECT_EQ(number_to_text("+9.999E+99", "-0.001234", 132, 17), "-1.234E-03");
    EXPECT_EQ(number_to_text("-.9999E-99", "12.34", 132, 16), " .1234E 02");
    // The edited store rounds at the mantissa's digits.
    EXPECT_EQ(number_to_text("+9.999E+99", "9.99951", 132, 17, true), "+1.000E+01");
    EXPECT_EQ(number_to_text("+9.999E+99", "1.23456", 132, 17, true), "+1.235E+00");
    EXPECT_EQ(number_to_text("+9.999E+99", "1.23456", 132, 17, false), "+1.234E+00");
    // Out of range: "+" (too large) or "-" (too small) fill the last eight digit positions.
    EXPECT_EQ(number_to_text("+9.999E+99", "1E150", 132, 17), "++.+++E+++");
    EXPECT_EQ(number_to_text("+9.999E+99", "1E-150", 132, 17), "+-.---E---");
    EXPECT_EQ(number_to_text("+9.999E+99", "0", 132, 17), "+0.000E+00");
}

TEST(NumberToText, LongFormatsStayInTheBuffer) {
    // A format of 63 mantissa digits and 3 exponent digits asks for more than the 48-byte text buffer holds: the
    // mantissa keeps at most 40 digits, and a picture of more digit positions than the buffer gets leading zeros.
    std::string pic = "+" + std::string(45, '9') + "E+999";
    EXPECT_EQ(number_to_text(pic, "12", 63 | 3 << 6, 20), "+" + std::string(5, '0') + "12" + std::string(38, '0') + "E-038");
    pic = std::string(60, '9');
    EXPECT_EQ(number_to_text(pic, "-7", 63, 20), std::string(59, '0') + "7");
}

// Values stored into external floating-point edited items (rounded half up at the mantissa's digits), the text
// read back by de-editing: both against Python's decimal module.
TEST(ExternalFloat, GeneratedEditedStoresAndReadBack) {
    struct Row {
        const char *pic, *format, *scale, *value, *text, *shown;
    };
    static const Row rows[] = {
#include "cases/extfloat_cases.inc"
    };
    ASSERT_GT(sizeof rows / sizeof rows[0], 100u);
    for (const Row& row : rows) {
        const Picture p = compile(row.pic);
        ASSERT_EQ(p.options & 0x80, 0x80u) << row.pic;
        const size_t width = edited_width(p.control);
        ASSERT_EQ(width, std::string(row.text).size()) << row.pic;
        TestFrame t;
        t.a1() = dec(row.value);
        const Acc before = t.a1();
        std::string out(width, '#');
        crtn_store_extfloat_ascii(p.control.data(), reinterpret_cast<uint8_t*>(out.data()), std::stoi(row.format),
                                  p.word(), std::stoi(row.scale), t.f());
        EXPECT_EQ(out, row.text) << row.pic << " " << row.value;
        EXPECT_EQ(t.a1().type, before.type) << "the rounding mark is taken off again";
        EXPECT_EQ(crtn_store_extfloat_acc1(std::stoi(row.format), std::stoi(row.scale), t.f()), 0) << row.value;
        EXPECT_EQ(crtn_deedit_extfloat_ascii_acc1(p.control.data(), u(out), p.word(), t.f()), 0) << out;
        EXPECT_EQ(str(t.a1()), row.shown) << row.pic << " " << out;
    }
}

TEST(InsertEditedStore, DigitsThroughTheControlString) {
    // 99/99/99 as insertion editing: copy 2, insert "/", copy 2, insert "/", copy 2.
    const uint8_t control[] = {0x11, 0x50, 0x11, 0x50, 0x11};
    TestFrame t;
    t.a1() = dec("-311299.7");
    std::string out(10, '#');
    crtn_store_insert_edit_ascii(control, reinterpret_cast<uint8_t*>(out.data()) + 1, 6, 5, 20, t.f());
    EXPECT_EQ(out, "#31/12/99#");
    crtn_store_insert_edit_ebcdic(control, reinterpret_cast<uint8_t*>(out.data()) + 1, 6, 5, 20, t.f());
    EXPECT_EQ(out, "#\xF3\xF1\x61\xF1\xF2\x61\xF9\xF9#");
}

}  // namespace
}  // namespace numlib::test

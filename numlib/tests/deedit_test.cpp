// De-editing: edited text read back under the control string of its picture, and round trips through numeric
// editing.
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

struct Read {
    int result;
    std::string value;
    uint8_t cond;
};

// De-edits `text` under `pic` (ASCII) into accumulator 1 with the scale word given (20: as an integer).
Read deedit(const std::string& pic, const std::string& text, int scale_word, uint32_t drop_options = 0,
            Frame* frame = nullptr) {
    const Picture p = compile(pic);
    EXPECT_EQ(edited_width(p.control), text.size()) << pic << " against \"" << text << "\"";
    TestFrame t;
    Frame* f = frame ? frame : t.f();
    f->work->acc1 = dec("-987");  // something to be overwritten
    const uint32_t word = p.word() & ~(drop_options << 8);
    const int r = crtn_deedit_ascii_acc1(p.control.data() + p.control.size(), u(text) + text.size(), word,
                                         scale_word, f);
    return {r, str(f->work->acc1), f->work->acc1.cond};
}

TEST(Deediting, ValuesReadUnderTheirPicture) {
    struct {
        const char* pic;
        const char* text;
        int scale_word;
        const char* want;  // null: invalid
    } cases[] = {
        {"Z,ZZ9.99", "1,234.50", 18, "1234.5"},
        {"Z,ZZ9.99", "1,234.50", 20, "123450"},  // an integer receiver: the point is not counted
        {"Z,ZZ9.99", "  234.50", 18, "234.5"},   // the grouping position suppressed to a space
        {"Z,ZZ9.99", "    0.05", 18, "0.05"},
        {"Z,ZZ9", "1 234", 20, nullptr},  // a digit left of a suppressed grouping position
        {"---9", " -12", 20, "-12"},
        {"---9", " +12", 20, nullptr},
        {"---9", "  12", 20, "12"},
        {"+++9", " +12", 20, "12"},
        {"+++9", " -12", 20, "-12"},
        {"+++9", "  12", 20, nullptr},  // a floating plus must show a sign
        {"$$$,$$9.99", " $1,234.50", 18, "1234.5"},
        {"$$$,$$9.99", "    $12.00", 18, "12"},
        {"$$$,$$9.99", "     $0.05", 18, "0.05"},
        {"$$$,$$9.99", "     12.00", 18, nullptr},  // no currency sign
        {"ZZZZ9.99CR", " 1234.50CR", 18, "-1234.5"},
        {"ZZZZ9.99DB", " 1234.50DB", 18, "-1234.5"},
        {"ZZZZ9.99CR", "   12.00  ", 18, "12"},
        {"ZZZZ9.99CR", "   12.00CX", 18, nullptr},
        {"**,**9.99", "****12.00", 18, "12"},
        {"**,**9.99", "** *12.00", 18, nullptr},  // the wrong fill under check protection
        {"99/99/99", "31/12/99", 20, "311299"},
        {"99/99/99", "31-12-99", 20, nullptr},  // an insertion replaced by another character
        {"-99999", "-01234", 20, "-1234"},
        {"99999-", "01234 ", 20, "1234"},
        {"99999-", "01234+", 20, nullptr},
        {"99BB99", "12  34", 20, "1234"},
        {"00099", "00012", 20, "12"},
        {"99PPP", "12", 20, "12000"},  // scaling positions of an integer
        {"VPPP99", "12", 18, "0.00012"},
        {"ZZ9", "1A2", 20, nullptr},
        {"ZZ9", "   ", 20, nullptr},  // no digit at all
        {"-ZZ9", "-  0", 20, "0"},    // a zero value has no sign
    };
    for (const auto& c : cases) {
        const Read r = deedit(c.pic, c.text, c.scale_word);
        if (c.want) {
            EXPECT_EQ(r.result, 0) << c.pic << " \"" << c.text << "\"";
            EXPECT_EQ(r.value, str(dec(c.want))) << c.pic << " \"" << c.text << "\"";
            EXPECT_EQ(r.cond, 0);
        } else {
            EXPECT_EQ(r.result, 1) << c.pic << " \"" << c.text << "\"";
            EXPECT_EQ(r.value, "0") << c.pic << " \"" << c.text << "\"";
            EXPECT_EQ(r.cond, kCondInvalid) << c.pic << " \"" << c.text << "\"";
        }
    }
}

TEST(Deediting, BlankWhenZero) {
    // Under option 0x01 a value of spaces is zero; without it the same text is invalid.
    Read r = deedit("ZZ,ZZZ.ZZ", "         ", 18);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.value, "0");
    r = deedit("ZZ,ZZZ.ZZ", "         ", 18, 0x01);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.cond, kCondInvalid);
    // A value that is not the zero rendering is read by the walk as usual.
    r = deedit("ZZ,ZZZ.ZZ", "     1.25", 18);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.value, str(dec("1.25")));
}

TEST(Deediting, ProgramSymbolsAndEbcdic) {
    EditSymbols sym{{'C', 'R'}, {'D', 'B'}, ',', '.', 'E'};
    TestFrame t;
    t.f();
    t.frame.symbols = &sym;
    Read r = deedit("Z,ZZ9.99", "1.234,56", 18, 0, &t.frame);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.value, str(dec("1234.56")));

    // EBCDIC: " 12.34-" under ZZ9.99- into accumulator 1, and the integer entry (scale word 20).
    const Picture p = compile("ZZ9.99-");
    const std::string text = "\x40\xF1\xF2\x4B\xF3\xF4\x60";
    TestFrame e;
    EXPECT_EQ(crtn_deedit_ebcdic_acc1(p.control.data() + p.control.size(), u(text) + text.size(), p.word(), 18, e.f()),
              0);
    EXPECT_EQ(str(e.a1()), str(dec("-12.34")));
    EXPECT_EQ(crtn_deedit_ebcdic(p.control.data() + p.control.size(), u(text) + text.size(), p.word(), e.f()), 0);
    EXPECT_EQ(str(e.a1()), str(dec("-1234")));
    EXPECT_EQ(crtn_deedit_ascii(p.control.data() + p.control.size(), u(text) + text.size(), p.word(), e.f()), 1);
}

TEST(Deediting, ExternalFloatingPoint) {
    struct {
        const char* pic;
        const char* text;
        const char* want;  // null: invalid
    } cases[] = {
        {"+9.999E+99", "+1.234E+02", "123.4"},
        {"+9.999E+99", "-1.234E-02", "-0.01234"},
        {"-9.999E-99", " 5.000E 00", "5"},
        {"+V9999E+99", "+1234E+02", "12.34"},
        {"+9.999E+99", "+1.234X+02", nullptr},
        {"+9.999E+99", "+1.234E*02", nullptr},
        {"+9.999E+99", "+0.000E+00", "0"},
    };
    for (const auto& c : cases) {
        const Picture p = compile(c.pic);
        const std::string text = c.text;
        ASSERT_EQ(edited_width(p.control), text.size()) << c.pic;
        TestFrame t;
        const int r = crtn_deedit_extfloat_ascii_acc2(p.control.data(), u(text), p.word(), t.f());
        if (c.want) {
            EXPECT_EQ(r, 0) << c.text;
            EXPECT_EQ(str(t.a2()), str(dec(c.want))) << c.text;
        } else {
            EXPECT_EQ(r, 1) << c.text;
            EXPECT_EQ(t.a2().cond, kCondInvalid) << c.text;
        }
    }
}

TEST(Deediting, DigitsBeyondTheAccumulatorsFortyPositions) {
    // Leading zeros beyond forty digit positions are harmless; a significant digit there cannot be held.
    const std::string pic(44, '9');
    const std::string forty = "1234567890123456789012345678901234567890";
    Read r = deedit(pic, "0000" + forty, 20);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.value, str(dec(forty)));
    r = deedit(pic, "1000" + forty, 20);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.cond, kCondInvalid);
}

// Whatever numeric editing writes for a value, de-editing reads back as that value (less a sign the picture cannot
// show).
TEST(Deediting, RoundTripsThroughNumericEditing) {
    const char* pictures[] = {"ZZ,ZZ9.99",  "$$$,$$9.99", "-----9.99", "+++++9.99", "ZZZZ9.99CR", "ZZZZ9.99DB",
                              "**,**9.99",  "ZZZZZ9.99",   "$ZZ,ZZ9.99", "ZZZZ9.99-", "+ZZZZ9.99",  "99999.99",
                              "---,--9.99", "ZZ,ZZZ.ZZ",  "**,***.**",  "***,***.**"};
    const char* values[] = {"0123450", "0001200", "0000005", "9999999", "0000001", "1000000", "0010000", "0000000"};
    for (const char* pic : pictures) {
        const Picture p = compile(pic);
        const size_t width = edited_width(p.control);
        for (const char* digits : values) {
            for (bool negative : {false, true}) {
                std::string src = digits;
                if (negative) src.back() = char(src.back() | 0x40);
                std::string out(width, '#');
                crtn_numedit_ascii(p.control.data() + p.control.size(), u(src) + src.size(),
                                   reinterpret_cast<uint8_t*>(out.data()) + width, int(src.size()), p.word(), p.limit,
                                   nullptr);
                const bool shows_sign = std::string(pic).find_first_of("-+CD") != std::string::npos;
                std::string want = std::string(negative && shows_sign ? "-" : "") + digits;
                want.insert(want.size() - 2, ".");
                const Read r = deedit(pic, out, 18);
                EXPECT_EQ(r.result, 0) << pic << " \"" << out << "\"";
                EXPECT_EQ(r.value, str(dec(want))) << pic << " \"" << out << "\"";
            }
        }
    }
}

// Integer pictures with insertions inside and after the suppressible positions.
TEST(Deediting, RoundTripsOfIntegerPictures) {
    const char* pictures[] = {"ZZ/99", "ZZ,Z99", "ZZBZZ9", "Z0Z9", "ZZ99", "99/99/99", "ZZ0ZZ", "--/--9", "$$B$$9"};
    const char* values[] = {"000000", "000005", "000105", "012345", "999999", "000100", "100000", "000010"};
    for (const char* pic : pictures) {
        const Picture p = compile(pic);
        const size_t width = edited_width(p.control);
        for (const char* digits : values) {
            std::string out(width, '#');
            crtn_numedit_ascii(p.control.data() + p.control.size(), u(digits) + 6, reinterpret_cast<uint8_t*>(out.data()) + width,
                               6, p.word(), p.limit, nullptr);
            // The value the picture keeps: its digit positions, from the right.
            const std::string kept = std::string(digits).substr(6 - std::min<size_t>(6, size_t(p.limit)));
            const Read r = deedit(pic, out, 20);
            EXPECT_EQ(r.result, 0) << pic << " \"" << out << "\"";
            EXPECT_EQ(r.value, str(dec(kept))) << pic << " \"" << out << "\"";
        }
    }
    // An insertion next to fixed digits always shows: holding anything else is invalid.
    EXPECT_EQ(deedit("ZZ/99", "  -05", 20).result, 1);
    EXPECT_EQ(deedit("ZZ/99", "   05", 20).result, 1);
    // Within the suppressible positions an insertion left of the first significant digit must be suppressed.
    EXPECT_EQ(deedit("Z,ZZ9", " ,234", 20).result, 1);
}

// Whatever numeric editing writes for a value under a random picture, de-editing reads back as that value (its
// digits as the picture keeps them, its sign where the picture shows one). A zero under a picture without fixed
// digits is all fill, which reads as invalid without the blank-when-zero option, and is left out.
TEST(Deediting, RoundTripsOfRandomPictures) {
    std::mt19937 rng(20261212);
    int checked = 0;
    for (int it = 0; it < 20000; ++it) {
        const RandomPicture rp = random_picture(rng);
        const Picture p = compile(rp.pic);
        std::string digits(size_t(p.limit), '0');
        if (rng() % 3) {
            for (char& c : digits) c = char('0' + (rng() % 3 == 0 ? rng() % 10 : 0));
        }
        if (!rp.fixed_digits && digits.find_first_not_of('0') == std::string::npos) continue;
        const bool negative = rng() % 2;
        std::string src = digits;
        if (negative) src.back() = char(src.back() | 0x40);
        const size_t width = edited_width(p.control);
        std::string out(width, '#');
        crtn_numedit_ascii(p.control.data() + p.control.size(), u(src) + src.size(),
                           reinterpret_cast<uint8_t*>(out.data()) + width, int(src.size()), p.word(), p.limit, nullptr);
        const size_t places = size_t(rp.places);
        const std::string want = std::string(negative && rp.shows_sign ? "-" : "") +
                                 digits.substr(0, digits.size() - places) + "." + digits.substr(digits.size() - places);
        const Read r = deedit(rp.pic, out, 20 - rp.places);
        ASSERT_EQ(r.result, 0) << rp.pic << " \"" << out << "\"";
        ASSERT_EQ(r.value, str(dec(want))) << rp.pic << " \"" << out << "\"";
        ++checked;
    }
    EXPECT_GT(checked, 15000);
}

}  // namespace
}  // namespace numlib::test

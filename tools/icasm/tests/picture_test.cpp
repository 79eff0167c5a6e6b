// Picture strings compiled into edit control bytes (operation in the high nibble, run length less one low).
#include <gtest/gtest.h>

#include "icasm/assembler.h"
#include "icasm/builder.h"

namespace zv::icasm {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Picture, NumericPictures) {
    struct Case {
        const char* picture;
        Bytes control;
        std::uint8_t options;
        int digits, decimals;
        std::uint32_t length;
    };
    const Case cases[] = {
        // ZZ9: two suppressed digits (op 6), one digit (op 4).
        {"ZZ9", {0x61, 0x40}, 0x00, 3, 0, 3},
        // ZZ,ZZ9.99: groups of runs; the point is op 14.
        {"ZZ,ZZ9.99", {0x61, 0x70, 0x61, 0x40, 0xE0, 0x41}, 0x00, 7, 2, 9},
        // a run longer than 16 takes two bytes.
        {"9(20)", {0x4F, 0x43}, 0x00, 20, 0, 20},
        // implied point: zero width.
        {"99V99", {0x41, 0xA0, 0x41}, 0x00, 4, 2, 4},
        // check protection.
        {"**9", {0x61, 0x40}, 0x04, 3, 0, 3},
        // floating minus: four positions, three digits.
        {"----9", {0x13, 0x40}, 0x20, 4, 0, 5},
        // floating currency with a point.
        {"$$$.99", {0x52, 0xE0, 0x41}, 0x08, 4, 2, 6},
        // fixed sign, credit, debit, insertions.
        {"+99", {0x20, 0x41}, 0x00, 2, 0, 3},
        {"99CR", {0x41, 0x81}, 0x00, 2, 0, 4},
        {"9DB", {0x40, 0xB1}, 0x00, 1, 0, 3},
        {"99B00/9", {0x41, 0x00, 0x31, 0x90, 0x40}, 0x00, 3, 0, 7},
        // every digit position suppressed or floating: blank when zero (0x01), or zero as stars (0x02) with "*".
        {"ZZZZ.ZZ", {0x63, 0xE0, 0x61}, 0x01, 6, 2, 7},
        {"***.**", {0x62, 0xE0, 0x61}, 0x06, 5, 2, 6},
        {"$$$$.$$", {0x53, 0xE0, 0x51}, 0x09, 5, 2, 7},
        {"+++", {0x22}, 0x11, 2, 0, 3},
    };
    for (const auto& c : cases) {
        Picture p = compile_picture(c.picture);
        EXPECT_FALSE(p.alphanumeric) << c.picture;
        EXPECT_EQ(p.control, c.control) << c.picture;
        EXPECT_EQ(p.options, c.options) << c.picture;
        EXPECT_EQ(p.digits, c.digits) << c.picture;
        EXPECT_EQ(p.decimals, c.decimals) << c.picture;
        EXPECT_EQ(p.length, c.length) << c.picture;
    }
}

TEST(Picture, AlphanumericPictures) {
    Picture p = compile_picture("XXBXX/A(3)0");
    EXPECT_TRUE(p.alphanumeric);
    // copy 2 (op 1), insert space (op 0), copy 2, insert "/" (op 5), copy 3, insert "0" (op 3).
    EXPECT_EQ(p.control, (Bytes{0x11, 0x00, 0x11, 0x50, 0x12, 0x30}));
    EXPECT_EQ(p.length, 10u);
}

TEST(Picture, RefusesWhatItCannotCompile) {
    for (const char* bad : {"", "ZZQ", "9(", "9()", "9(0)", "XX.99", "99.9.9", "++$$9", "99CRCR", "BB", "V"})
        EXPECT_THROW(compile_picture(bad), BuildError) << bad;
}

TEST(Picture, TheAssemblerDeclaresEditedItemsByPicture) {
    AssembleResult r = assemble(
        "program P\ndata\n  AMOUNT edited \"ZZ,ZZ9.99\"\n  REF edited \"XX/XX\"\n  N display 7 dec 2\ncode\n"
        "  nedit N, AMOUNT\n  stop 0\n");
    ASSERT_TRUE(r.image) << format_diagnostics("p", r.errors);
    const ItemInfo& amount = r.image->items.at("AMOUNT");
    EXPECT_EQ(amount.length, 9u);
    EXPECT_EQ(amount.digits, 7);
    EXPECT_EQ(amount.scale_word, 18);
    EXPECT_EQ(amount.kind, 0x11);
    EXPECT_EQ(r.image->items.at("REF").kind, 0x13);
    AssembleResult bad = assemble("program P\ndata\n  X edited \"9Q\"\n");
    ASSERT_FALSE(bad.errors.empty());
    EXPECT_EQ(bad.errors[0].line, 3);
}

}  // namespace
}  // namespace zv::icasm

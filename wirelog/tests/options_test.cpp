// The option string and the record layout tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "records.h"
#include "trace_context.h"
#include "wirelog/record_format.h"

namespace zv::wirelog {
namespace {

// Each row gives the option string, the parse mode, and the expected flags, F activation and file
// name. Rows show A=0x40, B=0x20, D=0x02, N=0x08 and P=0x01, with C and R giving 0x14 together;
// letters follow '/' or '-' in either case. A and B (0x60) are set by default only when no known
// letter is given, and F does not count as one. 0x80 is set exactly when there is no name, and the
// name then defaults to wlktrc1.trc.
TEST(Options, LettersFlagsAndFileName) {
    struct Case {
        const char* options;
        int mode;
        uint16_t flags;
        bool activate;
        const char* file;
    };
    const Case cases[] = {
        {"/P", 0, 0x01 | 0x80, false, "wlktrc1.trc"},
        {"", 0, 0xE0, false, "wlktrc1.trc"},
        {"    ", 0, 0xE0, false, "wlktrc1.trc"},
        {"/DN", 0, 0x08 | 0x80, false, "wlktrc1.trc"},  // N cancels D
        {"-d", 0, 0x02 | 0x80, false, "wlktrc1.trc"},
        {"/abd", 0, 0x62 | 0x80, false, "wlktrc1.trc"},
        {"t.trc /AB", 0, 0x60, false, "t.trc"},
        {"  t.trc /C -r", 0, 0x14, false, "t.trc"},
        {"t.trc /F", 0, 0x60, true, "t.trc"},
        {"t.trc /XYZ", 0, 0x60, false, "t.trc"},                              // unknown letters are ignored
        {"trace-dp.trc /A", 0, 0x40, false, "trace-dp.trc"},                  // no letters from the name
        {"/var/log/run-p/t.trc /B", 0, 0x20, false, "/var/log/run-p/t.trc"},  // an absolute path is a name
        {"t.trc /A", 2, 0x40 | 0x80, false, "wlktrc1.trc"},  // mode 2: no name, the whole string holds options
    };
    for (const Case& c : cases) {
        // A fresh parser for each row, since outside mode 2 a parser parses only its first string.
        OptionParser p;
        uint16_t flags = 0;
        bool activate = false;
        EXPECT_TRUE(p.parse(c.options, c.mode, flags, activate)) << c.options;
        EXPECT_EQ(flags, c.flags) << c.options;
        EXPECT_EQ(activate, c.activate) << c.options;
        EXPECT_EQ(p.file_name(flags), c.file) << c.options;
    }
}

// In mode 2 every string is parsed and the flags hold the letters of both: A, then P, give 0x41
// plus 0x80 for the missing name. In mode 0 later strings return false, yet file_name follows the
// latest one. A null string returns false.
TEST(Options, ParsedOncePerProcessUnlessMode2) {
    OptionParser p;
    uint16_t flags = 0;
    bool activate = false;
    EXPECT_TRUE(p.parse("/A", 2, flags, activate));
    EXPECT_TRUE(p.parse("/P", 2, flags, activate)) << "mode 2 parses again";
    EXPECT_EQ(flags, 0x40 | 0x01 | 0x80);

    EXPECT_TRUE(p.parse("a.trc /B", 0, flags, activate));
    EXPECT_FALSE(p.parse("b.trc /D", 0, flags, activate)) << "later strings are not parsed";
    EXPECT_EQ(flags & 0x02, 0);
    // 0x80 is masked off because with it set the default name is expected, as the rows above show.
    EXPECT_EQ(p.file_name(flags & ~0x80), "b.trc") << "but the name comes from the latest string";
    EXPECT_FALSE(p.parse(nullptr, 0, flags, activate));
}

TEST(Options, OverlongStringIsCut) {
    OptionParser p;
    uint16_t flags = 0;
    bool activate = false;
    // The copy keeps at most 255 characters, so a 300-character name pushes " /P" past the cut and
    // P is never seen.
    const std::string s = std::string(300, 'n') + " /P";
    p.parse(s.c_str(), 0, flags, activate);
    EXPECT_EQ(std::string(p.copy).size(), 255u);
    EXPECT_EQ(flags & 0x01, 0) << "the option past the cut is not seen";
}

TEST(RecordFormat, FrontLayoutLengths) {
    struct Case {
        unsigned verb;
        std::size_t length;
    };
    // clang-format off
    const Case cases[] = {{1, 272}, {2, 272}, {3, 8},   {4, 8},   {5, 532}, {6, 532}, {7, 8},   {8, 8},
                          {9, 8},   {10, 8},  {11, 24}, {12, 24}, {13, 28}, {14, 28}, {15, 32}, {16, 32},
                          {17, 28}, {18, 28}, {19, 20}, {20, 20}, {21, 8},  {22, 8},  {23, 8},  {24, 8},
                          {25, 16}, {26, 16}, {27, 8},  {28, 8},  {29, 16}, {30, 16}, {31, 8},  {32, 8},
                          {33, 16}, {34, 16}, {37, 16}, {38, 16}};
    // clang-format on
    for (const Case& c : cases) {
        // Expected field lengths per front verb; the verbs in the final loop, such as 0, 35, 36
        // and 39, have no layout and yield null.
        const fmt::FrontLayout* l = fmt::front_layout(c.verb);
        ASSERT_NE(l, nullptr) << c.verb;
        EXPECT_EQ(fmt::front_fields_length(*l), c.length) << c.verb;
    }
    for (unsigned v : {0u, 35u, 36u, 39u, 255u}) EXPECT_EQ(fmt::front_layout(v), nullptr) << v;
}

TEST(RecordFormat, NetLayoutLengths) {
    // The items' length of each code, as the format states it.
    struct Case {
        unsigned code;
        std::size_t length;
    };
    // clang-format off
    const Case cases[] = {
        {1, 15},   {570, 15},  {2, 13},   {3, 27},   {7, 308},  {8, 306},  {9, 45},   {10, 41},  {12, 43},
        {13, 60},  {14, 56},   {15, 30},  {16, 30},  {17, 75},  {18, 69},  {20, 43},  {23, 105}, {24, 97},
        {28, 56},  {31, 73},   {33, 58},  {35, 311}, {36, 309}, {41, 25},  {47, 280}, {54, 28},  {130, 117},
        {133, 182}, {136, 237}, {142, 252}, {384, 218}, {393, 218}, {396, 218}, {512, 503}, {513, 501},
        {517, 90}, {519, 56},  {521, 67},  {523, 52}, {524, 26},  {531, 85},  {532, 79},  {540, 39},
        {545, 294}, {546, 297}, {547, 293}, {548, 130}, {549, 120}, {551, 67}, {554, 54}, {555, 130},
        {556, 120}, {558, 101}, {564, 42}, {566, 83}, {567, 79}, {571, 47}, {896, 180}, {897, 49}, {921, 49},
        {902, 68}, {909, 124}, {910, 79}, {911, 34}, {915, 34}, {919, 53},
    };
    // clang-format on
    // Code 16 is stated as 28 in one place, but its second value is a 32-bit field (as for codes 519 and 521):
    // the length written is the one laid out, 30.
    for (const Case& c : cases) {
        const fmt::NetLayout* l = fmt::net_layout(c.code);
        ASSERT_NE(l, nullptr) << c.code;
        // Items length per network code; the codes in the loop below have no layout.
        EXPECT_EQ(fmt::net_items_length(*l), c.length) << c.code;
    }
    for (unsigned code :
         {0u, 4u, 6u, 63u, 127u, 143u, 144u, 394u, 397u, 565u, 568u, 572u, 650u, 917u, 922u, 1023u, 1024u})
        EXPECT_EQ(fmt::net_layout(code), nullptr) << code;
    // Code 4 lies in a code family that has no layout, unlike 650, which is in none and 0, which
    // is also outside. trace_test checks that both give header-only records.
    EXPECT_TRUE(fmt::in_code_family(4));
    EXPECT_FALSE(fmt::in_code_family(650));
    EXPECT_FALSE(fmt::in_code_family(0));
}

TEST(RecordFormat, EveryRecordFitsTheClearedPart) {
    // Takes the largest header-plus-fields size over every verb 0..255 and every code 0..65535.
    // Code 512 wins: 503 item bytes after the 123-byte items offset, 626 in all, and that must not
    // exceed kRecordClearBytes.
    std::size_t largest = 0;
    for (unsigned verb = 0; verb < 256; ++verb)
        if (const fmt::FrontLayout* l = fmt::front_layout(verb))
            largest = std::max(largest, fmt::kHeaderSize + fmt::front_fields_length(*l));
    for (unsigned code = 0; code < 65536; ++code)
        if (const fmt::NetLayout* l = fmt::net_layout(code))
            largest = std::max(largest, fmt::kItemsOffset + fmt::net_items_length(*l));
    EXPECT_EQ(largest, 123u + 503u) << "code 512";
    EXPECT_LE(largest, kRecordClearBytes);
}

TEST(Secrets, NamedValuesThatHoldSecrets) {
    // A capitalised full word and a "pwd" inside a longer name both count as secret names, while
    // conv_id does not.
    EXPECT_TRUE(is_secret_name("Password"));
    EXPECT_TRUE(is_secret_name("usr_pwd"));
    EXPECT_FALSE(is_secret_name("conv_id"));
}

}  // namespace
}  // namespace zv::wirelog

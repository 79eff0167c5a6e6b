// Double-byte insertion editing and the single-byte to double-byte conversions, over a synthetic double-byte table
// (byte b becomes 0xA3 b) and a scripted lead-byte test (0x81-0x9F lead; 0x81 asks for its follower through the
// table, the others keep the pair).
#include <string>
#include <vector>

#include "acc_util.h"

namespace numlib::test {
namespace {

struct DbcsFrame : TestFrame {
    uint8_t table[256][2];
    Host host{};
    static int lead(const uint8_t* p, size_t left, int* flag) {
        if (left < 2 || p[0] < 0x81 || p[0] > 0x9F) return 0;
        if (p[0] != 0x81) *flag = 0;
        return 1;
    }
    DbcsFrame() {
        for (int b = 0; b < 256; ++b) table[b][0] = 0xA3, table[b][1] = uint8_t(b);
        host.lead_byte = lead;
    }
    Frame* f() {
        Frame* fr = TestFrame::f();
        fr->dbcs = table;
        fr->host = &host;
        return fr;
    }
};

std::string s(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}
const uint8_t* u(const std::string& t) {
    return reinterpret_cast<const uint8_t*>(t.data());
}
// The synthetic double-byte form of single-byte text.
std::string wide(const std::string& t) {
    std::string out;
    for (char c : t) out += "\xA3", out += c;
    return out;
}

using InsertDbcs = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int, int, Frame*);

TEST(DbcsInsertEdit, OpsAndModes) {
    struct Case {
        InsertDbcs fn;
        std::vector<uint8_t> control;
        std::string source, want;
    } cases[] = {
        // op 0 count 3: (3 + 1) / 2 = two double-byte spaces; op 3 and op 9 use the table's "0" and "/".
        {crtn_insert_edit_dbcs_0, {0x02}, "", wide("  ")},
        {crtn_insert_edit_dbcs_0, {0x30, 0x92}, "", wide("0//")},
        // ops 1, 2, 4-7, 10-15 consume their positions and write nothing.
        {crtn_insert_edit_dbcs_0, {0x1F, 0x23, 0x45, 0x51, 0x60, 0x70, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0x00}, "", wide(" ")},
        // op 8: mixed text through the table; a used-up source gives spaces (mode 0) or restarts (mode 1).
        {crtn_insert_edit_dbcs_0, {0x83, 0x00, 0x83}, "ABC", wide("AB C ")},
        {crtn_insert_edit_dbcs_1, {0x83, 0x00, 0x83}, "ABC", wide("AB CA")},
        // Mixed text: a lead byte keeps its pair (0x82) or has its follower looked up (0x81).
        {crtn_insert_edit_dbcs_0, {0x85}, "\x82\x40\x81Z!", "\x82\x40" + wide("Z!")},
        // Double-byte text (modes 2 and 3): pairs as they stand, a single last byte through the table.
        {crtn_insert_edit_dbcs_2, {0x85}, "\x82\x40\x82\x41Q", "\x82\x40\x82\x41" + wide("Q")},
        {crtn_insert_edit_dbcs_3, {0x83}, "\x82\x40", "\x82\x40\x82\x40"},
        {crtn_insert_edit_dbcs_2, {0x83}, "\x82\x40", "\x82\x40" + wide(" ")},
    };
    for (const auto& c : cases) {
        DbcsFrame t;
        std::string out(c.want.size() + 4, '#');
        c.fn(c.control.data(), u(c.source), reinterpret_cast<uint8_t*>(out.data()), int(c.source.size()),
             int(c.control.size()), t.f());
        EXPECT_EQ(out, c.want + "####") << "control of " << c.control.size() << " bytes, source " << c.source;
    }
}

TEST(DbcsConvert, LeftPadsAndRightRepeats) {
    DbcsFrame t;
    uint8_t out[8];
    std::fill(out, out + 8, '#');
    EXPECT_EQ(crtn_to_dbcs_left(u("A"), out, 1, 6, t.f()), 4);
    EXPECT_EQ(s(out, 8), wide("A  ") + "##");

    std::fill(out, out + 8, '#');
    EXPECT_EQ(crtn_to_dbcs_right(u("A"), out, 1, 6, t.f()), 4);
    EXPECT_EQ(s(out, 8), wide("AAA") + "##");

    // The target full before the source: a last character with one byte left gets its first byte; -1 left over.
    std::fill(out, out + 8, '#');
    EXPECT_EQ(crtn_to_dbcs(u("ABC"), out, 3, 5, t.f()), -1);
    EXPECT_EQ(s(out, 6), wide("AB") + "\xA3#");

    // An odd remainder: the space's first byte ends the pad.
    std::fill(out, out + 8, '#');
    EXPECT_EQ(crtn_to_dbcs_left(u("A"), out, 1, 5, t.f()), 3);
    EXPECT_EQ(s(out, 6), wide("A ") + "\xA3#");

    // Mixed text: a kept pair, a looked-up follower, and a lead byte that is the source's last byte.
    std::fill(out, out + 8, '#');
    EXPECT_EQ(crtn_to_dbcs(u("\x82\x40\x81Z\x82"), out, 5, 8, t.f()), 2);
    EXPECT_EQ(s(out, 6), "\x82\x40" + wide("Z") + wide("\x82"));
}

TEST(DbcsConvert, WithoutTableUsesAsciiSpaces) {
    TestFrame t;
    uint8_t out[4];
    EXPECT_EQ(crtn_to_dbcs_left(u("A"), out, 1, 4, t.f()), 2);
    EXPECT_EQ(s(out, 4), "A   ");
}

}  // namespace
}  // namespace numlib::test

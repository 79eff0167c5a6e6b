// Numeric editing, driven by control strings made from pictures by a small test-only picture compiler.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../src/edit.h"
#include "acc_util.h"
#include "picture.h"

namespace numlib::test {
namespace {

std::string edit(const std::string& pic, const std::string& digits, bool negative, bool ebcdic = false) {
    Picture p = compile(pic);
    std::string src = digits;
    if (negative) src.back() = char(src.back() | 0x40);  // ASCII trailing embedded sign: zone 7
    size_t width = 0;
    for (uint8_t c : p.control) {
        int op = c >> 4, n = (c & 0xF) + 1;
        width += op == 8 || op == 11 ? 2 : op == 10 || op == 12 || op == 15 ? 0 : op == 14 ? 1 : size_t(n);
    }
    std::string out(width + 2, '#');  // guard bytes on both sides
    auto fn = ebcdic ? crtn_numedit_ebcdic : crtn_numedit_ascii;
    fn(p.control.data() + p.control.size(), reinterpret_cast<const uint8_t*>(src.data()) + src.size(),
       reinterpret_cast<uint8_t*>(out.data()) + 1 + width, int(src.size()), p.word(), p.limit, nullptr);
    EXPECT_EQ(out.front(), '#') << pic << ": wrote before the target";
    EXPECT_EQ(out.back(), '#') << pic << ": wrote after the target";
    return out.substr(1, width);
}

TEST(NumericEditing, ReferenceGrid) {
    // Source S9(5)V99 as display digits.
    struct {
        const char* pic;
        const char* digits;
        bool negative;
        const char* want;
    } cases[] = {
        {"ZZ,ZZ9.99", "0123450", true, " 1,234.50"},
        {"$$$,$$9.99", "0123450", true, " $1,234.50"},
        {"-----9.99", "0123450", true, " -1234.50"},
        {"ZZZZ9.99CR", "0123450", true, " 1234.50CR"},
        {"ZZZZ9.99DB", "0123450", true, " 1234.50DB"},
        {"+++++9.99", "0001200", false, "   +12.00"},
        {"+++++9.99", "0001200", true, "   -12.00"},
        {"-----9.99", "0001200", false, "    12.00"},
        {"ZZ,ZZ9.99", "0001200", false, "    12.00"},
        {"**,**9.99", "0001200", false, "****12.00"},
        {"ZZZZ9.99CR", "0001200", false, "   12.00  "},
        {"$$$,$$9.99", "0001200", false, "    $12.00"},
        {"ZZ,ZZZ.ZZ", "0000000", false, "         "},
        {"**,***.**", "0000000", false, "******.**"},
        {"ZZ,ZZ9.99", "0000005", false, "     0.05"},
        {"$$$,$$9.99", "0000005", false, "     $0.05"},
        {"**,**9.99", "0000005", false, "*****0.05"},
        {"ZZ,ZZ9.99", "9999999", false, "99,999.99"},
        {"$$$,$$9.99", "9999999", false, "$99,999.99"},
        {"ZZ,ZZ9.99", "0000001", true, "     0.01"},  // no sign position: the sign is lost
        {"$ZZ9", "005", false, "$  5"},
        {"ZZ99", "0012", false, "  12"},
    };
    for (auto& c : cases) EXPECT_EQ(edit(c.pic, c.digits, c.negative), c.want) << c.pic << " " << c.digits;
    // Integer sources.
    EXPECT_EQ(edit("99999-", "01234", true), "01234-");
    EXPECT_EQ(edit("-99999", "01234", true), "-01234");
    EXPECT_EQ(edit("99/99/99", "311299", false), "31/12/99");
    EXPECT_EQ(edit("99BB99", "1234", false), "12  34");
    EXPECT_EQ(edit("00099", "12", false), "00012");
    // A zero value is never negative, whatever its zone.
    EXPECT_EQ(edit("ZZZ9-", "0000", true), "   0 ");
}

TEST(NumericEditing, PackedSources) {
    // -12.34 as packed S9(3)V99: 01 23 4D (5 digits in 3 bytes).
    const uint8_t packed[] = {0x01, 0x23, 0x4D};
    Picture p = compile("ZZ9.99CR");
    std::string out(9, '#');
    crtn_numedit_packed_ascii(p.control.data() + p.control.size(), packed + 3,
                              reinterpret_cast<uint8_t*>(out.data()) + 8, 3, p.word(), p.limit, nullptr);
    EXPECT_EQ(out, " 12.34CR#");
    const uint8_t positive[] = {0x01, 0x23, 0x4C};
    crtn_numedit_packed_ascii(p.control.data() + p.control.size(), positive + 3,
                              reinterpret_cast<uint8_t*>(out.data()) + 8, 3, p.word(), p.limit, nullptr);
    EXPECT_EQ(out, " 12.34  #");
    // An even digit count drops the first byte's high nibble: 9 digits limit 4 keeps the last four.
    const uint8_t long_packed[] = {0x98, 0x76, 0x54, 0x32, 0x1F};
    Picture q = compile("9999");
    std::string four(4, '#');
    crtn_numedit_packed_ascii(q.control.data() + q.control.size(), long_packed + 5,
                              reinterpret_cast<uint8_t*>(four.data()) + 4, 5, q.word(), q.limit, nullptr);
    EXPECT_EQ(four, "4321");
    // Zero with a negative sign nibble: no credit symbol.
    const uint8_t zero[] = {0x00, 0x0D};
    Picture r = compile("Z9CR");
    std::string z(4, '#');
    crtn_numedit_packed_ascii(r.control.data() + r.control.size(), zero + 2, reinterpret_cast<uint8_t*>(z.data()) + 4,
                              2, r.word(), r.limit, nullptr);
    EXPECT_EQ(z, " 0  ");
}

TEST(NumericEditing, EbcdicSymbolsAndProgramSymbols) {
    EXPECT_EQ(edit("ZZ9.99", "\xF0\xF1\xF2\xF3\xF4", false, true), "\x40\xF1\xF2\x4B\xF3\xF4");
    // Program symbols: decimal point "," and grouping ".", currency "E".
    EditSymbols sym{{'C', 'R'}, {'D', 'B'}, ',', '.', 'E'};
    TestFrame t;
    t.f();
    t.frame.symbols = &sym;
    Picture p = compile("$Z,ZZ9.99");
    std::string src = "0123456", out(9, '#');
    crtn_numedit_ascii(p.control.data() + p.control.size(), reinterpret_cast<const uint8_t*>(src.data()) + 7,
                       reinterpret_cast<uint8_t*>(out.data()) + 9, 7, p.word(), p.limit, &t.frame);
    EXPECT_EQ(out, "E1.234,56");
}

TEST(NumericEditing, DigitLimitBoundsTheBuffer) {
    // A source longer than 40 digits and a limit beyond 40 never reach past the 40-digit buffer.
    std::string src(60, '7');
    Picture p = compile("99");
    std::string out(2, '#');
    crtn_numedit_ascii(p.control.data() + p.control.size(), reinterpret_cast<const uint8_t*>(src.data()) + 60,
                       reinterpret_cast<uint8_t*>(out.data()) + 2, 60, p.word(), 1000, nullptr);
    EXPECT_EQ(out, "77");
}

TEST(NumericEditing, ZeroIntoAPictureOfNoPositionsTouchesNothing) {
    // Blank-when-zero and zero-as-stars over control strings that describe no byte: the target may be empty (its
    // end a null pointer) and nothing is written; with a real target end, the bytes around it stay as they were.
    for (uint32_t option : {0x01u, 0x02u}) {
        const uint8_t control[] = {0xF0, 0xA0, 0xC0};
        const uint8_t zero[] = {'0', '0'};
        crtn_numedit_ascii(control + 3, zero + 2, nullptr, 2, 3u | option << 8, 2, nullptr);
        TestFrame t;
        crtn_number_to_text(control + 3, nullptr, 2, 3u | option << 8, 20, t.f());

        std::vector<uint8_t> around(8, 0xA5);
        crtn_numedit_ascii(control + 3, zero + 2, around.data() + 4, 2, 3u | option << 8, 2, nullptr);
        crtn_number_to_text(control + 3, around.data() + 4, 2, 3u | option << 8, 20, t.f());
        EXPECT_EQ(around, std::vector<uint8_t>(8, 0xA5)) << "option " << option;
    }
}

// Editing runs from a plan made once per control string; the stepwise editor is the reference. Random control
// strings (every op, every option but the external floating point, which always edits stepwise), random digit
// buffers and value states, both code sets, with and without program symbols: every byte must match, and nothing
// may be written outside the target. The control string is rewritten in place at one address each round, so a
// plan kept for the old bytes would show.
TEST(NumericEditing, PlansMatchTheStepwiseEditor) {
    std::mt19937 rng(20);
    EditSymbols program{{'K', 'R'}, {'D', 'T'}, ',', '.', 'E'};
    TestFrame t;
    t.f();
    t.frame.symbols = &program;
    std::vector<uint8_t> control(34);
    const uint32_t states[] = {0, 0x10000, 0x30000, 0x20000, 0x110000, 0x310000, 0x300000};
    int planned_rounds = 0;
    for (int round = 0; round < 40000; ++round) {
        const int count = int(rng() % (round % 5 == 0 ? 34 : 10));
        for (int c = 0; c < count; ++c) {
            const int code = int(rng() % 16);
            control[size_t(c)] = uint8_t(code << 4 | (rng() % 4 == 0 ? rng() % 16 : rng() % 3));
        }
        uint32_t opts = rng() & 0x3F;
        if (rng() % 16 == 0) opts |= 0x80;
        const uint32_t word = uint32_t(count) | opts << 8 | (rng() % 4 == 0 ? (rng() & 0x3Fu) << 16 : 0u);
        const bool ebcdic = rng() % 4 == 0;
        const uint8_t zone = ebcdic ? 0xF0 : 0x30;
        const int len = rng() % 2 ? 40 : 48;
        std::vector<uint8_t> digits(static_cast<size_t>(len));
        const int lead_zeros = int(rng() % size_t(len + 1));
        for (int k = 0; k < len; ++k) {
            digits[size_t(k)] = uint8_t(zone | (k < lead_zeros || rng() % 3 == 0 ? 0 : rng() % 10));
        }
        if (rng() % 8 == 0) std::fill(digits.end() - 8, digits.end(), uint8_t(ebcdic ? 0x6F : '?'));
        const uint32_t state = states[rng() % (sizeof states / sizeof states[0])];
        Frame* f = rng() % 2 ? &t.frame : nullptr;
        int width = 0;
        for (int c = 0; c < count; ++c) {
            const int op = control[size_t(c)] >> 4, n = (control[size_t(c)] & 0x0F) + 1;
            width += op == 8 || op == 11 ? 2 : op == 10 || op == 12 || op == 15 ? 0 : op == 14 ? 1 : n;
        }
        std::vector<uint8_t> planned(size_t(width) + 2, 0xA5), stepwise(size_t(width) + 2, 0xA5);
        const uint8_t* ctl_end = control.data() + count;
        // Twice through the planned path: once making the plan, once finding it.
        for (int pass = 0; pass < 2; ++pass) {
            detail::edit_symbols(ctl_end, planned.data() + 1 + width, word, state, digits.data(), len, f, ebcdic);
        }
        detail::edit_symbols_stepwise(ctl_end, stepwise.data() + 1 + width, word, state, digits.data(), len, f, ebcdic);
        ASSERT_EQ(planned, stepwise) << "round " << round << " count " << count << " options " << opts;
        // The guard byte on each side of the target is untouched.
        ASSERT_EQ(planned.front(), 0xA5) << "round " << round;
        ASSERT_EQ(planned.back(), 0xA5) << "round " << round;
        if (!(opts & 0x80) && count <= 32) ++planned_rounds;
    }
    EXPECT_GT(planned_rounds, 30000);
}

TEST(NumericEditing, EveryDisplaySourceByteBecomesADigit) {
    // Display sources of every length up to 40 with any byte: each position of 9(n) gets the byte's low nibble, a
    // nibble above 9 giving 9, in the target's zone; the sign comes from the last byte's zone.
    std::mt19937 rng(7);
    for (int n = 1; n <= 40; ++n) {
        std::vector<uint8_t> ctl;  // 9(n): op 4 in runs of at most 16
        for (int left = n; left > 0; left -= 16) ctl.push_back(uint8_t(0x40 | ((left > 16 ? 16 : left) - 1)));
        const int count = int(ctl.size());
        for (int round = 0; round < 50; ++round) {
            std::vector<uint8_t> src(static_cast<size_t>(n));
            for (uint8_t& b : src) b = uint8_t(rng());
            for (bool ebcdic : {false, true}) {
                std::vector<uint8_t> out(static_cast<size_t>(n));
                (ebcdic ? crtn_numedit_ebcdic : crtn_numedit_ascii)(ctl.data() + count, src.data() + n, out.data() + n,
                                                                    n, uint32_t(count), n, nullptr);
                for (int i = 0; i < n; ++i) {
                    const int nibble = src[size_t(i)] & 0x0F;
                    ASSERT_EQ(out[size_t(i)], uint8_t((ebcdic ? 0xF0 : 0x30) | (nibble > 9 ? 9 : nibble)))
                        << "length " << n << " position " << i;
                }
            }
        }
    }
}

TEST(NumericEditing, AControlStringChangedInPlaceIsEditedAnew) {
    // One buffer of four control bytes holds ZZ9.99, then 9(6) and three no-ops, then $$9.99; each edit follows
    // the bytes, the options and the program symbols it is given, though the address never changes.
    uint8_t control[4] = {0x61, 0x40, 0xE0, 0x41};
    const std::string src = "01205";
    auto run = [&](uint32_t options, Frame* f) {
        std::string out(6, '#');
        crtn_numedit_ascii(control + 4, reinterpret_cast<const uint8_t*>(src.data()) + 5,
                           reinterpret_cast<uint8_t*>(out.data()) + 6, 5, 4u | options << 8, 5, f);
        return out;
    };
    EXPECT_EQ(run(0, nullptr), " 12.05");
    const uint8_t nines[4] = {0x45, 0xF0, 0xF0, 0xF0};
    std::memcpy(control, nines, 4);
    EXPECT_EQ(run(0, nullptr), "001205");
    const uint8_t dollars[4] = {0x51, 0x40, 0xE0, 0x41};
    std::memcpy(control, dollars, 4);
    EXPECT_EQ(run(0, nullptr), "$$2.05");     // fixed currency: no digits under it
    EXPECT_EQ(run(0x08, nullptr), "$12.05");  // floating currency
    EditSymbols sym{{'C', 'R'}, {'D', 'B'}, ',', '.', 'E'};
    TestFrame t;
    t.f();
    t.frame.symbols = &sym;
    EXPECT_EQ(run(0x08, &t.frame), "E12,05");
    sym.currency = 'L';
    sym.point = ':';
    EXPECT_EQ(run(0x08, &t.frame), "L12:05");
}

}  // namespace
}  // namespace numlib::test

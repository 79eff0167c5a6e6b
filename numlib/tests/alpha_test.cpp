// Class tests, alphanumeric compares and moves.
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "acc_util.h"

namespace numlib::test {
namespace {

const uint8_t* u(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}
int len(const std::string& s) {
    return int(s.size());
}

TEST(ClassTests, ByteOrderForms) {
    struct {
        int (*test)(const uint8_t*, int);
        std::string pass, fail;
    } cases[] = {
        {crtn_test_numeric_ascii, "0123456789", "12 4"},
        {crtn_test_alpha_ascii, "ab DE z", "ab1"},
        {crtn_test_lower_ascii, "ab z", "abC"},
        {crtn_test_upper_ascii, "AB Z", "ABc"},
        {crtn_test_numeric_ebcdic, "\xF0\xF9", "\xF0\x40"},
        {crtn_test_alpha_ebcdic, "\x81\x89\x40\xC1\xE9", "\x81\x8A"},
        {crtn_test_lower_ebcdic, "\x91\x99\xA2\xA9\x40", "\x91\xC1"},
        {crtn_test_upper_ebcdic, "\xC1\xD9\xE2\xE9\x40", "\xC1\xA2"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.test(u(c.pass), len(c.pass)), 0) << c.pass;
        EXPECT_EQ(c.test(u(c.fail), len(c.fail)), 1) << c.fail;
        EXPECT_EQ(c.test(nullptr, 0), 0) << "a zero length passes";
    }
}

TEST(ClassTests, LocaleFormsCountFromTheFirstFailure) {
    TestFrame t;
    EXPECT_EQ(crtn_test_alpha(u("AB1 C"), 5, t.f()), 3);
    EXPECT_EQ(crtn_test_lower(u("ab cD"), 5, t.f()), 1);
    EXPECT_EQ(crtn_test_upper(u("AB C"), 4, t.f()), 0);
    // Bytes of 0x80 and up reach the classifier as unsigned values (0xFF is not EOF).
    std::string high = "A\xFF";
    EXPECT_EQ(crtn_test_alpha(u(high), 2, t.f()), std::isalpha(0xFF) ? 0 : 1);
    EXPECT_EQ(crtn_test_alpha(nullptr, 0, t.f()), 0);
}

TEST(ClassTests, RunTimeClassCounter) {
    TestFrame t;
    EXPECT_EQ(crtn_test_rt855(u("AB"), 2, t.f()), 1) << "no counter: the test fails";
    Host host{};
    host.class_count = [](const uint8_t* p, size_t n) { return n >= 1 && p[0] == 'K' ? n : size_t(0); };
    t.f()->host = &host;
    t.frame.host = &host;
    EXPECT_EQ(crtn_test_rt855(u("KK"), 2, &t.frame), 0);
    EXPECT_EQ(crtn_test_rt855(u("XK"), 2, &t.frame), 1);
}

TEST(Compares, ByteOrderWithPadding) {
    struct {
        std::string a, b;
        int want;
    } cases[] = {
        {"ABC", "ABC  ", 0}, {"ABC", "ABD", 1}, {"ABD", "ABC", -1}, {"ABC", std::string("ABC\x01", 4), -1},
        {"ABC ", "ABC", 0},  {"AB", "ABa", 1},  {"", "", 0},        {"\xFF", "\x01", -1},
    };
    for (auto& c : cases) {
        EXPECT_EQ(crtn_compare(u(c.a), u(c.b), len(c.a), len(c.b)), c.want) << c.a << "|" << c.b;
    }
    EXPECT_EQ(crtn_compare_ebcdic(u("\xC1\xC2"), u("\xC1\xC2\x40\x40"), 2, 4), 0);
    EXPECT_EQ(crtn_compare_ebcdic(u("\xC1"), u("\xC1\x20"), 1, 2), -1);  // 0x20 is below the EBCDIC space
}

TEST(Compares, RepeatedPattern) {
    EXPECT_EQ(crtn_compare_all_second(u("ABABAB"), u("AB"), 6, 2), 0);
    EXPECT_EQ(crtn_compare_all_second(u("ABABAC"), u("AB"), 6, 2), -1);  // the field is the higher
    EXPECT_EQ(crtn_compare_all_first(u("AB"), u("ABABAC"), 2, 6), 1);
    EXPECT_EQ(crtn_compare_all_first(u("AB"), u("ABABAA"), 2, 6), -1);
    // A pattern longer than the field: only the field's length counts.
    EXPECT_EQ(crtn_compare_all_second(u("AB"), u("ABZZZ"), 2, 5), 0);
    EXPECT_EQ(crtn_compare_all_first(u("XYZ"), u("XYZXY"), 3, 5), 0);
}

TEST(Compares, CollatingSequence) {
    uint8_t weights[256];
    for (int i = 0; i < 256; ++i) weights[i] = uint8_t(255 - i);  // reversed order
    weights['b'] = weights['B'];                                  // equal weights
    TestFrame t;
    t.f();
    t.frame.collating = weights;
    EXPECT_EQ(crtn_compare_collseq(u("A"), u("B"), 1, 1, &t.frame), -1);  // reversed: A is the higher
    EXPECT_EQ(crtn_compare_collseq(u("aBc"), u("abc"), 3, 3, &t.frame), 0);
    EXPECT_EQ(crtn_compare_collseq(u("AB"), u("AB  "), 2, 4, &t.frame), 0);
    EXPECT_EQ(crtn_compare_collseq_all_second(u("ABAB"), u("AB"), 4, 2, &t.frame), 0);
    EXPECT_EQ(crtn_compare_collseq_all_first(u("AB"), u("ABAA"), 2, 4, &t.frame), 1);
    EXPECT_EQ(crtn_compare_collseq_ebcdic(u("\xC1"), u("\xC1\x40"), 1, 2, &t.frame), 0);
    t.frame.collating = nullptr;  // no sequence: byte order
    EXPECT_EQ(crtn_compare_collseq(u("A"), u("B"), 1, 1, &t.frame), 1);
}

// Counts the run-time buffers the locale compare takes and gives back; can be told to refuse.
struct Buffers {
    static inline int taken = 0, given = 0;
    static inline bool refuse_second = false;
    static void* alloc(size_t n) {
        if (refuse_second && taken == 1) return nullptr;
        ++taken;
        return std::malloc(n);
    }
    static void release(void* p) {
        ++given;
        std::free(p);
    }
    [[noreturn]] static void raise(int err) { throw std::runtime_error("error " + std::to_string(err)); }
};

TEST(Compares, LocaleInTheCLocale) {
    reset_locale_probe();
    EXPECT_EQ(locale_threshold(), 0);
    TestFrame t;
    t.f();
    EXPECT_EQ(crtn_compare_locale(u("ABC"), u("ABC  "), 3, 5, &t.frame), 0);
    EXPECT_LT(crtn_compare_locale(u("ABC"), u("ABD"), 3, 3, &t.frame), 0);
    EXPECT_GT(crtn_compare_locale(u("ABD"), u("ABC"), 3, 3, &t.frame), 0);
    // Zero bytes: compared segment by segment.
    std::string a("AB\0CD", 5), b("AB\0CE", 5);
    EXPECT_LT(crtn_compare_locale(u(a), u(b), 5, 5, &t.frame), 0);
    // A one-space ALL literal is plain space padding.
    EXPECT_EQ(crtn_compare_locale_all_field(u(" "), u("   "), 1, 3, &t.frame), 0);
    EXPECT_EQ(crtn_compare_locale_field_all(u("   "), u(" "), 3, 1, &t.frame), 0);
    EXPECT_EQ(crtn_compare_locale_field_all(u("ABAB"), u("AB"), 4, 2, &t.frame), 0);
    EXPECT_GT(crtn_compare_locale_field_all(u("ABAC"), u("AB"), 4, 2, &t.frame), 0);
}

// Collation locales of the test's own, built with localedef into a scratch folder (LOCPATH), so that every
// threshold the probe can give is reached whatever locales the machine has: each byte of 0x01..0xFF has a weight
// of its own except those listed as ignored; "two levels" gives every byte two weights.
struct OwnLocale {
    const char* name;
    int first_kept;  // bytes below this one are ignored by the collation
    int levels;
    int threshold;   // what the probe must find
};

// Builds the locales into a fresh folder and returns it (empty when localedef cannot run).
std::string own_locale_folder() {
    const std::string folder = [] {
        std::string dir = ::testing::TempDir() + "numlib-locales-" + std::to_string(::getpid());
        std::filesystem::create_directories(dir);
        const OwnLocale kinds[] = {{"t1", 1, 2, 1}, {"t2", 2, 1, 2}, {"t32", 32, 1, 32}, {"t33", 33, 1, 33},
                                   {"t48", 48, 1, 48}};
        for (const OwnLocale& k : kinds) {
            const std::string source = dir + "/" + k.name + ".def";
            std::ofstream out(source);
            std::string order = "forward", ignore = "IGNORE";
            for (int l = 1; l < k.levels; ++l) order += ";forward", ignore += ";IGNORE";
            out << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\nLC_COLLATE\norder_start " << order << "\n";
            for (int c = 1; c < 256; ++c) {
                char sym[8];
                std::snprintf(sym, sizeof sym, "<U%04X>", c);
                out << sym << ' ';
                if (c < k.first_kept) {
                    out << ignore;
                } else {
                    for (int l = 0; l < k.levels; ++l) out << (l ? ";" : "") << sym;
                }
                out << '\n';
            }
            out << "order_end\nEND LC_COLLATE\n";
            for (const char* cat : {"LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_MESSAGES"})
                out << cat << "\ncopy \"POSIX\"\nEND " << cat << "\n";
            out.close();
            const std::string cmd = "localedef -c -i " + source + " -f ISO-8859-1 " + dir + "/" + k.name +
                                    " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) < 0) return std::string();
        }
        return dir;
    }();
    return folder;
}

TEST(Compares, LocaleThresholdsOfOwnLocalesDropTheBytesBelowThem) {
    const std::string folder = own_locale_folder();
    if (folder.empty() || !std::filesystem::exists(folder + "/t48")) {
        if (!folder.empty()) std::filesystem::remove_all(folder);
        GTEST_SKIP() << "localedef is not available";
    }
    setenv("LOCPATH", folder.c_str(), 1);
    TestFrame t;
    t.f();
    // Each byte in the middle of "A?B" against "AB": equal exactly when the byte is below the threshold.
    const int bytes[] = {0x01, 0x1F, 0x20, 0x2F};
    const OwnLocale kinds[] = {{"C", 0, 1, 0},      {"t1", 1, 2, 1},    {"t2", 2, 1, 2},
                               {"t32", 32, 1, 32}, {"t33", 33, 1, 33}, {"t48", 48, 1, 48}};
    for (const OwnLocale& k : kinds) {
        SCOPED_TRACE(k.name);
        ASSERT_NE(std::setlocale(LC_COLLATE, k.name), nullptr);
        reset_locale_probe();
        EXPECT_EQ(locale_threshold(), k.threshold);
        for (int b : bytes) {
            SCOPED_TRACE(b);
            const std::string with = std::string("A") + char(b) + "B";
            const int r = crtn_compare_locale(u(with), u("AB"), 3, 2, &t.frame);
            if (b < k.threshold) {
                EXPECT_EQ(r, 0) << "the byte is dropped";
            } else {
                EXPECT_NE(r, 0) << "the byte is compared";
            }
            // At the end, a byte below the threshold is trimmed like a space.
            const std::string tail = std::string("AB") + char(b);
            EXPECT_EQ(crtn_compare_locale(u(tail), u("AB"), 3, 2, &t.frame) == 0, b < k.threshold || b == 0x20);
        }
    }
    std::setlocale(LC_COLLATE, "C");
    reset_locale_probe();
    unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
}

TEST(Compares, LocaleLongOperandsUseRunTimeBuffers) {
    Host host{};
    host.alloc = Buffers::alloc;
    host.release = Buffers::release;
    host.raise = Buffers::raise;
    TestFrame t;
    t.f();
    t.frame.host = &host;
    // Trailing spaces are trimmed first: no buffer needed.
    std::string longer = "ABC" + std::string(297, ' ');
    Buffers::taken = Buffers::given = 0;
    EXPECT_EQ(crtn_compare_locale(u("ABC"), u(longer), 3, 300, &t.frame), 0);
    EXPECT_EQ(Buffers::taken, 0);
    // A short operand against a 300-byte one: the short one is padded to 300 bytes, so both working strings are
    // sized for the longer operand (sized by its own length, the short one would overflow).
    std::string longer_x = "ABC" + std::string(296, ' ') + "X";
    EXPECT_LT(crtn_compare_locale(u("ABC"), u(longer_x), 3, 300, &t.frame), 0);
    EXPECT_EQ(Buffers::taken, 2);
    EXPECT_EQ(Buffers::given, 2);
    // An ALL pattern repeated over 1000 bytes.
    std::string field;
    for (int i = 0; i < 500; ++i) field += "AB";
    EXPECT_EQ(crtn_compare_locale_field_all(u(field), u("AB"), 1000, 2, &t.frame), 0);
    // No buffer to be had: error 105, and the one obtained is given back first.
    Buffers::taken = Buffers::given = 0;
    Buffers::refuse_second = true;
    EXPECT_THROW(crtn_compare_locale(u(longer), u(longer_x), 300, 300, &t.frame), std::runtime_error);
    EXPECT_EQ(Buffers::taken, 1);
    EXPECT_EQ(Buffers::given, 1);
    Buffers::refuse_second = false;
}

TEST(Compares, DoubleByteSpacePadding) {
    uint8_t table[256][2] = {};
    table[0x20][0] = 0x81;
    table[0x20][1] = 0x40;
    TestFrame t;
    t.f();
    t.frame.dbcs = table;
    EXPECT_EQ(crtn_compare_dbcs(u("\x82\xA0"), u("\x82\xA0\x81\x40\x81\x40"), 2, 6, &t.frame), 0);
    EXPECT_EQ(crtn_compare_dbcs(u("\x82\xA0\x81\x41"), u("\x82\xA0"), 4, 2, &t.frame), -1);
    EXPECT_EQ(crtn_compare_dbcs(u("\x82\xA0"), u("\x82\xA1"), 2, 2, &t.frame), 1);
}

std::string moved(void (*mv)(const uint8_t*, uint8_t*, int, int), const std::string& src, int ld) {
    std::string out(size_t(ld), '?');
    mv(u(src), reinterpret_cast<uint8_t*>(out.data()), len(src), ld);
    return out;
}

TEST(Moves, JustifyRepeatFill) {
    EXPECT_EQ(moved(crtn_move_left_ascii, "ABC", 5), "ABC  ");
    EXPECT_EQ(moved(crtn_move_left_ascii, "ABCDE", 3), "ABC");
    EXPECT_EQ(moved(crtn_move_left_ebcdic, "AB", 3), "AB\x40");
    EXPECT_EQ(moved(crtn_move_right_ascii, "ABC", 5), "  ABC");
    EXPECT_EQ(moved(crtn_move_right_ascii, "ABCDE", 3), "CDE");
    EXPECT_EQ(moved(crtn_move_right_ebcdic, "A", 2),
              "\x40"
              "A");
    EXPECT_EQ(moved(crtn_move_repeat, "AB", 5), "ABABA");
    std::string fill(4, '?');
    crtn_fill_byte(reinterpret_cast<uint8_t*>(fill.data()), 4, '*');
    EXPECT_EQ(fill, "****");
    std::string digits(6, '?');
    crtn_move_digits_ascii(u("123"), reinterpret_cast<uint8_t*>(digits.data()), 3, 3);
    EXPECT_EQ(digits, "000123");
    std::string cut(2, '?');
    crtn_move_digits_ebcdic(u("\xF1\xF2\xF3"), reinterpret_cast<uint8_t*>(cut.data()), 3, -1);
    EXPECT_EQ(cut, "\xF2\xF3");
}

TEST(Moves, DoubleByte) {
    uint8_t table[256][2] = {};
    table[0x20][0] = 0x81;
    table[0x20][1] = 0x40;
    TestFrame t;
    t.f();
    t.frame.dbcs = table;
    std::string out(6, '?');
    crtn_move_dbcs_left(u("\x82\xA0"), reinterpret_cast<uint8_t*>(out.data()), 2, 6, &t.frame);
    EXPECT_EQ(out, "\x82\xA0\x81\x40\x81\x40");
    crtn_move_dbcs_right(u("\x82\xA0"), reinterpret_cast<uint8_t*>(out.data()), 2, 6, &t.frame);
    EXPECT_EQ(out, "\x81\x40\x81\x40\x82\xA0");
    std::string shorter(2, '?');
    crtn_move_dbcs_right(u("\x82\xA0\x82\xA1"), reinterpret_cast<uint8_t*>(shorter.data()), 4, 2, &t.frame);
    EXPECT_EQ(shorter, "\x82\xA1");
}

TEST(HelperTable, EntriesOfTheCompareAndClassSlots) {
    EXPECT_EQ(xe_helper_table[kSlotCompare].entry, reinterpret_cast<HelperFn>(&crtn_compare));
    EXPECT_EQ(xe_helper_table[kSlotCompareAllFirstE].entry, reinterpret_cast<HelperFn>(&crtn_compare_all_first));
    EXPECT_EQ(xe_helper_table[kSlotTestUpper].entry, reinterpret_cast<HelperFn>(&crtn_test_upper));
    auto compare =
        reinterpret_cast<int (*)(const uint8_t*, const uint8_t*, int, int)>(xe_helper_table[kSlotCompareEbcdic].entry);
    EXPECT_EQ(compare(u("\xC1"), u("\xC1\x40"), 1, 2), 0);
    for (int slot = 0; slot < kHelperSlots; ++slot) EXPECT_NE(xe_helper_table[slot].entry, nullptr) << slot;
}

}  // namespace
}  // namespace numlib::test

namespace numlib::test {
namespace {

// Reference: pad (or repeat) explicitly, then compare as unsigned bytes; +1 when the second is the higher.
int reference(std::string a, std::string b, char pad) {
    size_t n = std::max(a.size(), b.size());
    a.resize(n, pad);
    b.resize(n, pad);
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return uint8_t(a[i]) < uint8_t(b[i]) ? 1 : -1;
    }
    return 0;
}

std::string repeated(const std::string& pattern, size_t n) {
    std::string r;
    while (r.size() < n) r += pattern;
    r.resize(n);
    return r;
}

TEST(Compares, RandomAgainstExplicitPadding) {
    std::mt19937 rng(17);
    auto text = [&rng](int max) {
        std::string s(rng() % (max + 1), ' ');
        for (auto& c : s) c = "AB \x01\xFF@"[rng() % 6];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string a = text(12), b = text(12);
        ASSERT_EQ(crtn_compare(u(a), u(b), len(a), len(b)), reference(a, b, ' ')) << a << "|" << b;
        ASSERT_EQ(crtn_compare_ebcdic(u(a), u(b), len(a), len(b)), reference(a, b, '\x40')) << a << "|" << b;
        ASSERT_EQ(crtn_compare(u(b), u(a), len(b), len(a)), -crtn_compare(u(a), u(b), len(a), len(b)));
        std::string p = text(4);
        if (p.empty()) continue;
        // field against the pattern repeated over the field's length
        int want = reference(repeated(p, a.size()), a, ' ');
        ASSERT_EQ(crtn_compare_all_first(u(p), u(a), len(p), len(a)), want) << p << "|" << a;
        ASSERT_EQ(crtn_compare_all_second(u(a), u(p), len(a), len(p)), -want) << a << "|" << p;
    }
}

}  // namespace
}  // namespace numlib::test

namespace numlib::test {
namespace {

std::string inserted(void (*edit)(const uint8_t*, const uint8_t*, uint8_t*, int, int, Frame*),
                     const std::vector<uint8_t>& control, const std::string& src, size_t target) {
    std::string out(target, '?');
    edit(control.data(), u(src), reinterpret_cast<uint8_t*>(out.data()), len(src), int(control.size()), nullptr);
    return out;
}

TEST(InsertionEditing, CopyInsertAndRunOut) {
    const std::vector<uint8_t> copy2_space_copy2 = {0x11, 0x00, 0x11};
    EXPECT_EQ(inserted(crtn_insert_edit_ascii, copy2_space_copy2, "ABC", 5), "AB C ");
    EXPECT_EQ(inserted(crtn_insert_edit_ascii_n, copy2_space_copy2, "ABC", 5), "AB CA");
    EXPECT_EQ(inserted(crtn_insert_edit_ebcdic, copy2_space_copy2, "\xC1\xC2\xC3", 5), "\xC1\xC2\x40\xC3\x40");
    EXPECT_EQ(inserted(crtn_insert_edit_ebcdic_n, {0x12}, "\xC1", 3), "\xC1\xC1\xC1");
    // Symbols by the operation's bit parity: 0 and 12 space, 5 and 9 "/", 6 and 10 "?", 3 and 15 "0".
    const std::vector<uint8_t> all = {0x00, 0xC0, 0x50, 0x90, 0x60, 0xA0, 0x30, 0xF0};
    EXPECT_EQ(inserted(crtn_insert_edit_ascii, all, "", 8), "  //??00");
    // 31122023 under XX/XX/XXXX.
    EXPECT_EQ(inserted(crtn_insert_edit_ascii, {0x11, 0x50, 0x11, 0x50, 0x13}, "31122023", 10), "31/12/2023");
    // Operations with an odd number of one bits copy: 1, 2, 4, 7, 8, 11, 13, 14.
    EXPECT_EQ(inserted(crtn_insert_edit_ascii, {0x10, 0x20, 0x40, 0x70, 0x80, 0xB0, 0xD0, 0xE0}, "ABCDEFGH", 8),
              "ABCDEFGH");
}

}  // namespace
}  // namespace numlib::test

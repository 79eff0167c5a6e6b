// Operands: counts, the two descriptor forms, the storage tables, the small operand tests and the resolver's
// reference ranges at their edges.
#include "fixture.h"

namespace zolvm::test {
namespace {

// ---- Counts ----

TEST(Counts, EveryFormAtItsEdges) {
    // Each case gives the bytes, the count read_count should produce and how far the cursor should
    // move. The first byte's top bits pick the width. The expected values show the 0xE0 form
    // keeping 28 bits while the 0xF0 form keeps all 32, so F0 00 00 00 reads as 0xF0000000 and FF
    // FF FF FF as -1.
    struct Case {
        Bytes bytes;
        int32_t value;
        size_t consumed;
    };
    // Every width appears at its smallest and its largest value: one byte up to 127, two up to
    // 16383, three up to (1<<21)-1, four up to (1<<28)-1, then the full-width form.
    const Case cases[] = {
        {{0x00}, 0, 1},
        {{0x7F}, 127, 1},
        {{0x80, 0x00}, 0, 2},
        {{0xBF, 0xFF}, 16383, 2},
        {{0xC0, 0x00, 0x00}, 0, 3},
        {{0xDF, 0xFF, 0xFF}, (1 << 21) - 1, 3},
        {{0xE0, 0x00, 0x00, 0x00}, 0, 4},
        {{0xEF, 0xFF, 0xFF, 0xFF}, (1 << 28) - 1, 4},
        {{0xF0, 0x00, 0x00, 0x00}, static_cast<int32_t>(0xF0000000u), 4},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1, 4},
        {{0x05, 0x99}, 5, 1},  // only its own bytes
    };
    for (const Case& c : cases) {
        Cursor cur{c.bytes.data(), c.bytes.data() + c.bytes.size()};
        // -7 is none of the expected values, so a read that reported success without storing
        // anything would fail the next check.
        int32_t v = -7;
        ASSERT_TRUE(read_count(cur, &v)) << std::hex << int(c.bytes[0]);
        EXPECT_EQ(v, c.value) << std::hex << int(c.bytes[0]);
        // The cursor is measured from the start of the bytes. The last case puts 0x99 after a
        // one-byte count to show that it is left unread.
        EXPECT_EQ(static_cast<size_t>(cur.p - c.bytes.data()), c.consumed);
    }
    // Each cut input is either empty or one byte short of the width its first byte announces: 0x80
    // needs two bytes, 0xC0 three, 0xE0 and 0xF0 four.
    for (const Bytes& cut : {Bytes{}, Bytes{0x80}, Bytes{0xC0, 0}, Bytes{0xE0, 0, 0}, Bytes{0xF0, 0, 0}}) {
        Cursor cur{cut.data(), cut.data() + cut.size()};
        int32_t v = 0;
        EXPECT_FALSE(read_count(cur, &v)) << cut.size();
        // A failed read must leave the cursor where it was, so the caller has not consumed part of
        // a count when it reports the error.
        EXPECT_EQ(cur.p, cut.data());
    }
}

// ---- Descriptors ----

struct DescCase {
    // Cases that expect an error give only the first five fields. The rest are value-initialised,
    // and run stops after checking the error and the cursor.
    const char* what;
    Bytes bytes;
    uint32_t control;
    bool ebcdic;
    // 0 for success; every failing case in these tables expects 161.
    int error;
    uint32_t kind;
    int32_t length;
    uint32_t digits;
    int32_t scale;
    uint32_t reference;  // kRefNone when none is read
    size_t consumed;
    // When true, run does not compare length, since for such operands it comes from the running
    // parameter, as the resolver tests show with current_param_length.
    bool current_param;
};

// kLong and kShort set ctl::kFormGiven, so the form does not follow the level. kLoaderLong reads a
// loader's parameter description in the long form. Cases OR a small number into these to select
// the family the bytes are read as.
constexpr uint32_t kLong = ctl::kFormGiven | ctl::kLongForm;
constexpr uint32_t kShort = ctl::kFormGiven;
constexpr uint32_t kLoaderLong = ctl::kLoaderCall | ctl::kLongForm;

// Decodes one case into a fresh environment and descriptor, so nothing carries over between cases,
// then checks the result field by field.
void run(const DescCase& c) {
    DecodeEnv env{};
    env.ebcdic = c.ebcdic;
    Cursor cur{c.bytes.data(), c.bytes.data() + c.bytes.size()};
    Descriptor d{};
    const int error = decode_descriptor(cur, c.control, env, &d);
    ASSERT_EQ(error, c.error) << c.what;
    if (error) {
        // On failure the cursor must still point at the first byte, however much of the descriptor
        // was read.
        EXPECT_EQ(cur.p, c.bytes.data()) << c.what << ": cursor moved on failure";
        return;
    }
    EXPECT_EQ(d.kind, c.kind) << c.what;
    EXPECT_EQ(d.current_param, c.current_param) << c.what;
    if (!c.current_param) {
        EXPECT_EQ(d.length, c.length) << c.what;
    }
    EXPECT_EQ(d.digits, c.digits) << c.what;
    EXPECT_EQ(d.scale, c.scale) << c.what;
    // A descriptor without a reference is compared as kRefNone, so the tables need only one value
    // for none.
    EXPECT_EQ(d.has_reference ? d.reference : kRefNone, c.reference) << c.what;
    EXPECT_EQ(static_cast<size_t>(cur.p - c.bytes.data()), c.consumed) << c.what;
}

// In the item cases, the two bytes after the kind hold the length with a flag: 80 0A gives 10,
// while 00 0A or a zero length fails, and FF FF means the current parameter's length. Literal
// counts are one more than the text, so 00 04 before ABC gives length 3 and 6 bytes consumed.
// Binary lengths follow the storage tables: 5 digits take 4 bytes native and 3 unsigned, and 7
// digits take 4 signed and 3 by digits that fit. Three 0xDF control bytes ask for 48 digits, past
// the limit of 38.
TEST(Descriptors, LongForm) {
    // clang-format off
    const DescCase cases[] = {
        {"alphanumeric item", {0x18, 0x80, 0x0A, 0x00, 0x05}, kLong | 0, false, 0, 0x18, 10, 0, 20, 5, 5, false},
        {"item of the current parameter's length", {0x18, 0xFF, 0xFF, 0x00, 0x02}, kLong, false, 0, 0x18, 0, 0, 20,
         2, 5, true},
        {"item without the length flag", {0x18, 0x00, 0x0A, 0x00, 0x05}, kLong, false, 161},
        {"item of length 0", {0x18, 0x80, 0x00, 0x00, 0x05}, kLong, false, 161},
        {"literal", {0x9A, 0x00, 0x04, 'A', 'B', 'C'}, kLong, false, 0, 0x9A, 3, 0, 20, kRefNone, 6, false},
        {"empty literal", {0x9B, 0x00, 0x01}, kLong, false, 0, 0x9B, 0, 0, 20, kRefNone, 3, false},
        {"literal running past the end", {0x9A, 0x00, 0x09, 'A'}, kLong, false, 161},
        {"parameter description", {0x18, 0x00, 0x0A}, kLoaderLong, false, 0, 0x18, 10, 0, 20, kRefNone, 3, false},
        {"parameter of the caller's length", {0x18, 0x7F, 0xFF}, kLoaderLong, false, 0, 0x18, 0, 0, 20, kRefNone, 3,
         true},
        {"native binary", {0x02, 0x44, 0x40, 0x00, 0x07}, kLong | 1, false, 0, 0x02, 4, 5, 20, 7, 5, false},
        {"unsigned binary by table", {0x02, 0x04, 0x40, 0x00, 0x07}, kLong | 1, false, 0, 0x02, 3, 5, 20, 7, 5,
         false},
        {"signed binary by table", {0x00, 0x06, 0x40, 0x00, 0x07}, kLong | 1, false, 0, 0x00, 4, 7, 20, 7, 5, false},
        {"binary by digits that fit", {0x00, 0x86, 0x40, 0x00, 0x07}, kLong | 1, false, 0, 0x00, 3, 7, 20, 7, 5,
         false},
        {"packed with two decimals", {0x0C, 0x08, 0x3E, 0x00, 0x01}, kLong | 1, false, 0, 0x0C, 5, 9, 18, 1, 5,
         false},
        {"display with separate sign", {0x14, 0x04, 0x40, 0x00, 0x01}, kLong | 1, false, 0, 0x14, 6, 5, 20, 1, 5,
         false},
        {"numeric of an unknown kind", {0x18, 0x04, 0x40, 0x00, 0x01}, kLong | 1, false, 161},
        {"edited", {0x11, 0x00, 0x09, 0x00, 0x03, 0x00, 0x08, 0x00, 0x05, 0x40, 'a', 'b', 'c'}, kLong | 2, false, 0,
         0x11, 8, 5, 20, 3, 13, false},
        {"edited with a short control string", {0x11, 0x00, 0x05, 0x00, 0x03, 0x00, 0x08, 0x00, 0x05, 0x40},
         kLong | 2, false, 161},
        {"edited, digits and scale from its control string",
         {0x11, 0x00, 0x0A, 0x00, 0x03, 0x00, 0x06, 0x00, 0x00, 0x40, 0x61, 0x40, 0xE0, 0x41}, kLong | 2, false, 0,
         0x11, 6, 5, 18, 3, 14, false},
        {"external floating-point picture keeps the descriptor's digits",
         {0x11, 0x00, 0x0A, 0x00, 0x03, 0x00, 0x06, 0x80, 0x00, 0x40, 0x61, 0x40, 0xE0, 0x41}, kLong | 2, false, 0,
         0x11, 6, 0, 20, 3, 14, false},
        {"edited control string of more than 38 digits",
         {0x11, 0x00, 0x09, 0x00, 0x03, 0x00, 0x30, 0x00, 0x00, 0x40, 0xDF, 0xDF, 0xDF}, kLong | 2, false, 161},
        {"numeric literal", {0x12, 0x03, 0x40, '1', '2', '3'}, kLong | 3, false, 0, 0x12, 3, 3, 20, kRefNone, 6,
         false},
        {"sign-convention item", {0x00, 0x80, 0x05, 0x00, 0x01}, kLong | 4, false, 0, 0x10, 5, 0, 20, 1, 5, false},
        {"sign-convention item, EBCDIC", {0x00, 0x80, 0x05, 0x00, 0x01}, kLong | 4, true, 0, 0x30, 5, 0, 20, 1, 5,
         false},
        {"group", {0x00, 0x80, 0x20, 0x01, 0x00}, kLong | 5, false, 0, 0x8F, 32, 0, 20, 0x100, 5, false},
        {"one-byte count", {0x02, 0x01, 0x00}, kLong | 6, false, 0, 0x02, 2, 4, 20, kRefNone, 3, false},
        {"count of 9 bytes", {0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kLong | 6, false, 161},
        {"count of 0 bytes", {0x00}, kLong | 6, false, 161},
        {"caller's kind, one-byte reference", {0x05}, kLong | 7, false, 0, 0, 0, 0, 20, 5, 1, false},
        {"caller's kind, reference 255", {0xFF}, kLong | 7, false, 0, 0, 0, 0, 20, kRefNone, 1, false},
        {"caller's kind, two-byte reference", {0x01, 0x02}, kLong | 7 | ctl::kCheck, false, 0, 0, 0, 0, 20, 0x102, 2,
         false},
        {"cut after the kind", {0x18, 0x80}, kLong, false, 161},
        {"nothing at all", {}, kLong, false, 161},
    };
    // clang-format on
    for (const DescCase& c : cases) run(c);
}

// In these cases the length is one more than the value the bytes hold: 0x09 gives 10, 81 00 gives
// 257 and 0x42 a 3-byte literal. The first byte's 0x20 bit widens the reference to two bytes. The
// EBCDIC cases expect the kind's 0x20 bit set, so 0x18 becomes 0x38 and 0x9A becomes 0xBA.
// Expected scales are 20 less the decimals each case names: 18 for two, 3 for seventeen. Control
// bytes 61 40 E0 41, the ZZ9.99 row of the scan test, give the edited items 5 digits and scale 18
// in both forms.
TEST(Descriptors, ShortForm) {
    // clang-format off
    const DescCase cases[] = {
        {"item", {0x09, 0x05}, kShort, false, 0, 0x18, 10, 0, 20, 5, 2, false},
        {"item, EBCDIC", {0x09, 0x05}, kShort, true, 0, 0x38, 10, 0, 20, 5, 2, false},
        {"item with a 13-bit length", {0x81, 0x00, 0x05}, kShort, false, 0, 0x18, 257, 0, 20, 5, 3, false},
        {"item of the current parameter's length", {0x9F, 0xFF, 0x05}, kShort, false, 0, 0x18, 0, 0, 20, 5, 3, true},
        {"item, two-byte reference", {0x29, 0x01, 0x02}, kShort, false, 0, 0x18, 10, 0, 20, 0x102, 3, false},
        {"item, reference 255", {0x09, 0xFF}, kShort, false, 0, 0x18, 10, 0, 20, kRefNone, 2, false},
        {"literal", {0x42, 'A', 'B', 'C'}, kShort, false, 0, 0x9A, 3, 0, 20, kRefNone, 4, false},
        {"literal, EBCDIC", {0x42, 'A', 'B', 'C'}, kShort, true, 0, 0xBA, 3, 0, 20, kRefNone, 4, false},
        {"pattern", {0x60, '*'}, kShort, false, 0, 0x9B, 1, 0, 20, kRefNone, 2, false},
        {"pattern, EBCDIC", {0x60, '*'}, kShort, true, 0, 0xBB, 1, 0, 20, kRefNone, 2, false},
        {"literal running past the end", {0x45, 'A'}, kShort, false, 161},
        {"group", {0x03, 0x01}, kShort | 5, false, 0, 0x8F, 4, 0, 20, 1, 2, false},
        {"sign-convention item", {0x03, 0x01}, kShort | 4, false, 0, 0x10, 4, 0, 20, 1, 2, false},
        {"numeric display", {0x04, 0x05}, kShort | 1, false, 0, 0x12, 5, 5, 20, 5, 2, false},
        {"numeric display, EBCDIC", {0x04, 0x05}, kShort | 1, true, 0, 0x32, 5, 5, 20, 5, 2, false},
        {"signed binary, integer", {0x84, 0xD1, 0x05}, kShort | 1, false, 0, 0x00, 3, 5, 20, 5, 3, false},
        {"packed, two decimals", {0x84, 0x93, 0x05}, kShort | 1, false, 0, 0x0C, 3, 5, 18, 5, 3, false},
        {"separate leading sign", {0x84, 0x71, 0x05}, kShort | 1, false, 0, 0x16, 6, 5, 20, 5, 3, false},
        {"19 digits without byte g", {0x12, 0x05}, kShort | 1, false, 0, 0x12, 19, 19, 20, 5, 2, false},
        {"32 digits without byte g", {0x1F, 0x05}, kShort | 1, false, 0, 0x12, 32, 32, 20, 5, 2, false},
        {"20 digits, 17 decimals: g's digit bits and 2-bit scale", {0x9F, 0x3A, 0x05}, kShort | 1, false, 0, 0x10,
         20, 20, 3, 5, 3, false},
        {"2 digits, 15 decimals", {0x92, 0x04, 0x05}, kShort | 1, false, 0, 0x12, 2, 2, 5, 5, 3, false},
        {"numeric literal of 18 decimals", {0x92, 0x07, '1', '2'}, kShort | 3, false, 0, 0x12, 2, 2, 2, kRefNone, 4,
         false},
        {"numeric literal", {0x02, '1', '2', '3'}, kShort | 3, false, 0, 0x12, 3, 3, 20, kRefNone, 4, false},
        {"signed numeric literal", {0x81, 0x31, '1', '2'}, kShort | 3, false, 0, 0x10, 2, 2, 20, kRefNone, 4, false},
        {"literal of a packed type", {0x81, 0x91, '1', '2'}, kShort | 3, false, 161},
        {"edited", {0x06, 0x08, 0x00, 0x05, 0x40, 'a', 'b', 'c', 0x07}, kShort | 2, false, 0, 0x11, 8, 5, 20, 7, 9,
         false},
        {"alphanumeric-edited", {0x43, 0x08, 0x00, 0x00, 0x2C, 0x07}, kShort | 2, false, 0, 0x13, 8, 0, 0, 7, 6,
         false},
        {"edited with too small a count", {0x02, 0x08, 0, 0, 0, 0x07}, kShort | 2, false, 161},
        {"edited, digits and scale from its control string", {0x07, 0x06, 0x00, 0x00, 0x40, 0x61, 0x40, 0xE0, 0x41,
         0x07}, kShort | 2, false, 0, 0x11, 6, 5, 18, 7, 10, false},
        {"count of one byte", {0x00, 0x2A}, kShort | 6, false, 0, 0x02, 1, 2, 20, kRefNone, 2, false},
        {"count of two bytes", {0x01, 0x01, 0x00}, kShort | 6, false, 0, 0x02, 2, 4, 20, kRefNone, 3, false},
        {"count of nine bytes", {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kShort | 6, false, 161},
        {"count cut short", {0x01, 0x01}, kShort | 6, false, 161},
        {"cut reference", {0x29, 0x01}, kShort, false, 161},
    };
    // clang-format on
    for (const DescCase& c : cases) run(c);
}

// Each case pairs a picture with its control bytes and with the digits, decimals and class bits
// the scan should report. Options carries the floating-symbol choice the case names, and classes
// is compared as one OR'd value.
TEST(Descriptors, EditControlStringsScannedFromTheRight) {
    struct Case {
        const char* picture;
        Bytes controls;
        uint32_t options;
        uint32_t digits, decimals, classes;
    };
    // clang-format off
    const Case cases[] = {
        {"ZZ9.99", {0x61, 0x40, 0xE0, 0x41}, 0, 5, 2, 5 | 4},
        {"$$$9.99, floating currency", {0x52, 0x40, 0xE0, 0x41}, 0x08, 5, 2, 3 | 4},
        {"$999, fixed currency", {0x50, 0x42}, 0, 3, 0, 3 | 4},
        {"---9, floating minus", {0x12, 0x40}, 0x20, 3, 0, 2 | 4},
        {"++9.9, floating plus", {0x21, 0x40, 0xE0, 0x40}, 0x10, 3, 1, 1 | 4},
        {"-9, fixed minus", {0x10, 0x40}, 0, 1, 0, 2 | 4},
        {"ZZV99, assumed point", {0x61, 0xA0, 0x41}, 0, 4, 2, 5 | 8},
        {"99.99CR", {0x41, 0xE0, 0x41, 0x81}, 0, 4, 2, 4},
        {"9,999", {0x40, 0x70, 0x42}, 0, 4, 0, 4},
        {"9.9.9, the rightmost point counts", {0x40, 0xE0, 0x40, 0xE0, 0x40}, 0, 3, 1, 4},
        {"sixteen suppressible positions in one byte", {0xDF}, 0, 16, 0, 0},
        {"no control bytes", {}, 0, 0, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The scan runs from the right, so in 9.9.9 only the last point ends the decimals, giving
        // 1. One 0xDF byte counts 16 positions, and no bytes at all gives zeros.
        const EditScan scan = scan_edit_string(c.controls.data(), static_cast<uint32_t>(c.controls.size()), c.options);
        EXPECT_EQ(scan.digits, c.digits) << c.picture;
        EXPECT_EQ(scan.decimals, c.decimals) << c.picture;
        EXPECT_EQ(scan.classes, c.classes) << c.picture;
    }
    // The decode keeps the classes of a numeric-edited item's string; alphanumeric-edited items get none.
    DecodeEnv env{};
    // The two strings differ only in the first byte's 0x40 bit. Both carry the floating-currency
    // control of the $$$9.99 row, so the numeric one should get that row's classes and 5 digits.
    const Bytes numeric = {0x07, 0x06, 0x08, 0x00, 0x40, 0x52, 0x40, 0xE0, 0x41, 0x07};
    const Bytes alphanumeric = {0x47, 0x06, 0x00, 0x00, 0x40, 0x52, 0x40, 0xE0, 0x41, 0x07};
    Cursor cur{numeric.data(), numeric.data() + numeric.size()};
    Descriptor d{};
    ASSERT_EQ(decode_descriptor(cur, kShort | 2, env, &d), 0);
    EXPECT_EQ(d.edit_classes, 3u | 4u);
    EXPECT_EQ(d.digits, 5u);
    // d is not reset before the second decode, so the zeros show that the decoder clears
    // edit_classes and digits for the alphanumeric-edited item rather than leaving the 7 and 5
    // from the first decode.
    cur = Cursor{alphanumeric.data(), alphanumeric.data() + alphanumeric.size()};
    ASSERT_EQ(decode_descriptor(cur, kShort | 2, env, &d), 0);
    EXPECT_EQ(d.edit_classes, 0u);
    EXPECT_EQ(d.digits, 0u);
}

TEST(Descriptors, FormFollowsLevelUnlessGiven) {
    const Bytes longform = {0x18, 0x80, 0x0A, 0x00, 0x05};
    DecodeEnv level4{};
    level4.long_form_default = true;
    Cursor c{longform.data(), longform.data() + longform.size()};
    Descriptor d{};
    // With control 0 the form comes from the environment. level4 asks for the long form, so the
    // five bytes read as a long-form item of length 10.
    ASSERT_EQ(decode_descriptor(c, 0, level4, &d), 0);
    EXPECT_EQ(d.length, 10);
    // Older programs use the form 0x2000 states; 0x1000 overrides the level.
    c = Cursor{longform.data(), longform.data() + longform.size()};
    ASSERT_EQ(decode_descriptor(c, ctl::kLongForm, DecodeEnv{}, &d), 0);
    EXPECT_EQ(d.length, 10);
    const Bytes shortform = {0x09, 0x05};
    c = Cursor{shortform.data(), shortform.data() + shortform.size()};
    // ctl::kFormGiven without kLongForm forces the short form even at level 4. Read as long form,
    // these two bytes would be too few and the decode would fail.
    ASSERT_EQ(decode_descriptor(c, ctl::kFormGiven, level4, &d), 0);
    EXPECT_EQ(d.length, 10);
}

// The checked kind needs both env.data_check and ctl::kCheck. The second decode uses the same
// environment without the bit and must keep the plain kind 0x12.
TEST(Descriptors, DataCheckMarksDisplayOperandsDecodedWithTheCheckBit) {
    DecodeEnv env{};
    env.data_check = true;
    const Bytes display = {0x04, 0x05};
    Cursor c{display.data(), display.data() + display.size()};
    Descriptor d{};
    ASSERT_EQ(decode_descriptor(c, kShort | 1 | ctl::kCheck, env, &d), 0);
    EXPECT_EQ(d.kind, 0x12u | kKindDataChecked);
    c = Cursor{display.data(), display.data() + display.size()};
    ASSERT_EQ(decode_descriptor(c, kShort | 1, env, &d), 0);
    EXPECT_EQ(d.kind, 0x12u);
}

// ---- Storage tables, computed ----

TEST(Tables, StorageSizesMatchTheirDefinitions) {
    using u128 = unsigned __int128;
    // Powers of ten are built in 128 bits because 10 to the 38th does not fit in 64.
    auto pow10 = [](int d) {
        u128 v = 1;
        for (int i = 0; i < d; ++i) v *= 10;
        return v;
    };
    // Whether a binary item of `bits` value bits holds every number of d digits.
    auto holds = [&](int bits, int d) { return bits >= 128 || (u128{1} << bits) >= pow10(d); };
    // For each digit count, the expected sizes are the smallest byte counts that hold every
    // d-digit number, with a signed item giving one bit to the sign. At 7 digits, 2^24 = 16777216
    // fits unsigned in 3 bytes, but 2^23 = 8388608 does not, so signed needs 4.
    for (int d = 1; d <= 38; ++d) {
        int unsigned_size = 1, signed_size = 1;
        while (!holds(8 * unsigned_size, d)) ++unsigned_size;
        while (!holds(8 * signed_size - 1, d)) ++signed_size;
        EXPECT_EQ(kBinarySizeUnsigned[d], unsigned_size) << d;
        EXPECT_EQ(kBinarySizeSigned[d], signed_size) << d;
        // Native sizes step through 2, 4, 8 and 16 bytes only.
        const int native = d <= 4 ? 2 : d <= 9 ? 4 : d <= 18 ? 8 : 16;
        EXPECT_EQ(kBinarySizeNative[d], native) << d;
    }
    // kDigitsThatFit[n] is the most digits that n bytes always hold, for example 7 for 3 bytes. At
    // n = 16, holds is true for any d, so the cap of 38 is what ends the loop.
    for (int n = 1; n <= 16; ++n) {
        int digits = 0;
        while (digits < 38 && holds(8 * n, digits + 1)) ++digits;
        EXPECT_EQ(kDigitsThatFit[n], digits) << n;
    }
    EXPECT_EQ(kDigitsThatFit[0], 0);
    // Kind 0x0C, named packed in the descriptor cases, takes 5 bytes for 9 digits. 39 digits, one
    // past what the tables cover, gives 0.
    EXPECT_EQ(numeric_size(0x0C, 9, 0), 5u);
    EXPECT_EQ(numeric_size(0x0E, 10, 0), 6u);
    EXPECT_EQ(numeric_size(0x08, 7, 0), 4u);
    EXPECT_EQ(numeric_size(0x02, 39, 0), 0u);
}

// ---- Small operand tests ----

TEST(Operands, AllSpace) {
    // Each case gives the area's bytes, the kind and the expected result: 0 when every byte counts
    // as a space for that kind, 1 otherwise. Kinds 0x10 and 0x18 take ' ', but 0x10 rejects 0x40.
    // Kinds 0x20 and 0x30 take 0x40, but 0x30 rejects ' '. Kind 0x02 gets 1 even for a space.
    struct Case {
        std::string bytes;
        uint32_t kind;
        int result;
    };
    const Case cases[] = {
        {" ", 0x10, 0},   {"\x40", 0x10, 1}, {"\x40", 0x20, 0}, {"  x", 0x10, 1},
        {"   ", 0x18, 0}, {" ", 0x02, 1},    {" ", 0x30, 1},    {"\x40\x40", 0x30, 0},
    };
    for (const Case& c : cases) {
        // The area comes from rtAlloc so that rt_addr32 can give it a 32-bit address. It is freed
        // after each case.
        auto* area = static_cast<char*>(rtAlloc(c.bytes.size(), 0, nullptr, 0));
        std::memcpy(area, c.bytes.data(), c.bytes.size());
        RtOperandArea op{};
        op.address = rt_addr32(area);
        op.length = static_cast<uint32_t>(c.bytes.size());
        op.kind = c.kind;
        EXPECT_EQ(all_space(op), c.result) << c.bytes << " kind " << c.kind;
        rtFree(area, 0, 1);
    }
}

TEST(Operands, ReservedNamesAndNumberText) {
    // Names match exactly: lower case or a trailing space gives 0.
    EXPECT_EQ(reserved_name("EXTFH"), 1);
    EXPECT_EQ(reserved_name("_SORT"), 1);
    EXPECT_EQ(reserved_name("EXTERNL"), 1);
    EXPECT_EQ(reserved_name("extfh"), 0);
    EXPECT_EQ(reserved_name("EXTFH "), 0);
    // Room for three digits and a terminator.
    char text[4];
    // number_text returns how many bytes it wrote. 0 and 127 come out as three zero-padded digits,
    // while 200 is stored as one raw byte with a terminator and returns 2.
    EXPECT_EQ(number_text(0, text), 3);
    EXPECT_STREQ(text, "000");
    EXPECT_EQ(number_text(127, text), 3);
    EXPECT_STREQ(text, "127");
    EXPECT_EQ(number_text(200, text), 2);
    EXPECT_EQ(static_cast<uint8_t>(text[0]), 200);
    EXPECT_EQ(text[1], '\0');
}

// ---- Resolution ----

// References: 0, 1 and 8, 9 in the first data area; 2, 3 parameters; 4, 5 shared; 6, 7 indirect; 10 = count.
class ResolverTest : public RuntimeTest {
protected:
    // The header ranges run from first up to, not including, end: own area 2 to 4, shared 4 to 6,
    // indirect 6 to 8. The three-byte entries in data_refs place reference 0 at offset 16, 1 at 64
    // (the end of the 64-byte working area), 8 at 63 and 9 at 65, just beyond it. References 6 and
    // 7 point at the cells at 40 and 44.
    void SetUp() override {
        RuntimeTest::SetUp();
        ProgramSpec s;
        s.ref_width = 3;
        // Parameter references hold the record number in their top byte: record 1 offset 4, record 2 offset 0.
        // clang-format off
        s.data_refs = {0, 0, 16,  0, 0, 64,  1, 0, 4,  2, 0, 0,  0, 0, 0,
                       0, 0, 31,  0, 0, 40,  0, 0, 44, 0, 0, 63, 0, 0, 65};
        // clang-format on
        s.entries = {{"RES", 0, 0, 0xFFFFFFFF, 0, param_desc(0, 1, 0x00, 10), 1}};
        s.working_size = 64;
        IcFile f = program(s);
        f.h16(hdr::kOwnAreaFirst, 2);
        f.h16(hdr::kOwnAreaEnd, 4);
        f.h16(hdr::kSharedFirst, 4);
        f.h16(hdr::kSharedEnd, 6);
        f.h32(hdr::kSharedAreaSize, 32);
        // The shared area is 32 bytes. Its packed initial values put SH at offset 30, and the
        // creation test also expects a space at byte 0.
        const Bytes shared_init = {0x01, 0, 0, 0, 30, 0, 2, 'S', 'H', 0x00};
        f.h32(hdr::kPackedSharedOffset, f.append(shared_init));
        f.h32(hdr::kPackedSharedSize, static_cast<uint32_t>(shared_init.size()));
        f.h16(hdr::kIndirectFirst, 6);
        f.h16(hdr::kIndirectEnd, 8);
        loaded_ = load(f.bytes, "/p/RES.int", "RES");
        ASSERT_EQ(loaded_.result, 1) << loaded_.status.error;
        param_ = static_cast<uint8_t*>(rtAlloc(16, 0, nullptr, 0));
        target_ = static_cast<uint8_t*>(rtAlloc(16, 0, nullptr, 0));
        // Only cells_[0] is given, binding parameter record 1 to param_. Record 2 stays unbound,
        // which the reference-3 cases rely on.
        cells_[0] = rt_addr32(param_);
        activation_ = Activation{reinterpret_cast<EntryRecord*>(loaded_.entry), cells_, 1, nullptr};
        uint8_t* data = working_data(r());
        // Cells hold 32-bit arena addresses, so target_ is converted with rt_addr32 before it is
        // stored.
        const uint32_t target = rt_addr32(target_);
        const uint32_t null_cell = 0;
        std::memcpy(data + 40, &target, 4);     // the pointer cell of reference 6
        std::memcpy(data + 44, &null_cell, 4);  // reference 7's cell holds no address
    }
    // Everything SetUp allocated is released, and the program unloaded, before expect_clean is
    // called.
    void TearDown() override {
        rtFree(param_, 0, 1);
        rtFree(target_, 0, 1);
        unload(loaded_);
        expect_clean();
        RuntimeTest::TearDown();
    }
    LoadRecord* r() { return loaded_.record(); }
    // Resolves against the loaded record and this fixture's activation; error receives 0 or the
    // error code.
    void* resolve(uint32_t ref, uint32_t offset, uint32_t flags, int* error) {
        return resolve_reference(r(), &activation_, ref, offset, flags, error);
    }

    LoadOutcome loaded_;
    uint8_t* param_ = nullptr;
    uint8_t* target_ = nullptr;
    uint32_t cells_[1] = {};
    Activation activation_{};
};

TEST_F(ResolverTest, RangesAtTheirEdges) {
    uint8_t* data = working_data(r());
    uint8_t* shared = shared_data(r());
    ASSERT_NE(shared, nullptr);
    // Each case names a reference, an offset added to its address, the resolve flags, and the
    // pointer and error expected. 203 marks a reference or position outside its area.
    struct Case {
        uint32_t ref;
        uint32_t offset;
        uint32_t flags;
        void* expected;
        int error;
    };
    const Case cases[] = {
        {0, 0, 0, data + 16, 0},
        {0, 3, 0, data + 19, 0},
        {0, uint32_t(-16), 0, data, 0},      // an index below zero moves back, to the area's start
        {0, uint32_t(-17), 0, nullptr, 203},  // and not before it
        {kRefNone, uint32_t(-1), 0, nullptr, 203},
        {1, 0, 0, data + 64, 0},   // the end of the area itself
        {1, 1, 0, nullptr, 203},   // one past it
        {2, 0, 0, param_ + 4, 0},  // first of the parameter range: record 1, bound
        {3, 0, 0, nullptr, 203},   // last of the range: record 2, not bound
        {3, 0, res::kMissingIsNull, nullptr, 0},
        {4, 0, 0, shared, 0},       // first of the shared range
        {5, 0, 0, shared + 31, 0},  // last of it
        {6, 0, 0, target_, 0},      // first of the indirect range: the address in the cell
        {7, 0, 0, nullptr, 203},    // last of it: a null cell
        {7, 0, res::kMissingIsNull, nullptr, 0},
        {8, 0, 0, data + 63, 0},   // one past the indirect range: the data area again
        {9, 0, 0, nullptr, 203},   // a value beyond the data area
        {10, 0, 0, nullptr, 203},  // the table's count
        {0xFFFE, 0, 0, nullptr, 203},
        {kRefNone, 12, 0, data + 12, 0},                // the first data area
        {kRefNone, 0, res::kSecondArea, nullptr, 203},  // no overlay area in this program
    };
    // error starts at -1, so every call, successful ones included, must store a code.
    for (const Case& c : cases) {
        int error = -1;
        EXPECT_EQ(resolve(c.ref, c.offset, c.flags, &error), c.expected) << "reference " << c.ref;
        EXPECT_EQ(error, c.error) << "reference " << c.ref;
    }
}

// The shared area is built on first use, with a space at byte 0 and SH at offset 30. A second call
// must return the same area without refilling it, so the 'X' written in between survives, and
// resolving reference 4 reaches that same area.
TEST_F(ResolverTest, AreasAreCreatedOnceWithFillAndInitialValues) {
    uint8_t* shared = shared_data(r());
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared[0], ' ');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(shared) + 30, 2), "SH");
    shared[0] = 'X';
    EXPECT_EQ(shared_data(r()), shared);
    EXPECT_EQ(shared[0], 'X');  // not filled again
    int error = 0;
    EXPECT_EQ(resolve(4, 0, 0, &error), shared);
}

// Reference 2 is record 1, bound in SetUp, and its length 10 is the one the entry's parameter
// description gives. An unbound record, a reference outside the parameter range and a null
// activation each give -1.
TEST_F(ResolverTest, ParameterLengthsComeFromTheRunningEntry) {
    EXPECT_EQ(current_param_length(r(), &activation_, 2), 10);
    EXPECT_EQ(current_param_length(r(), &activation_, 3), -1);  // record 2 unbound
    EXPECT_EQ(current_param_length(r(), &activation_, 0), -1);  // not a parameter reference
    EXPECT_EQ(current_param_length(r(), nullptr, 2), -1);
}

TEST_F(ResolverTest, DecodingFillsTheOperandAreaAndRaisesRangeErrors) {
    // The scope makes activation_ the running one, which the current-parameter length of the first
    // operand needs.
    ActivationScope scope(&activation_);
    auto* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    // Long form (level 4): an item of the current parameter's length at reference 2.
    const Bytes code = {0x18, 0xFF, 0xFF, 0x00, 0x02, 0x18, 0x80, 0x04, 0x00, 0x09};
    const uint8_t* ip = code.data();
    // ctl::kArea2 sends the decoded operand to the second slot, operand[1], and the return value
    // is the operand's kind.
    EXPECT_EQ(xe_decode_operand(ctx, &ip, code.data() + code.size(), r(), ctl::kArea2), 0x18);
    EXPECT_EQ(ip, code.data() + 5);
    const RtOperandArea& area = ctx->interp->operand[1];
    EXPECT_EQ(rt_ptr(area.address), param_ + 4);
    EXPECT_EQ(area.length, 10u);
    EXPECT_EQ(area.end, area.address + 10);
    // The next operand names a value beyond the data area: 203, and the position stays.
    EXPECT_EQ(xe_decode_operand(ctx, &ip, code.data() + code.size(), r(), 0), -1);
    EXPECT_EQ(langrt_last_error(), 203);
    EXPECT_EQ(ip, code.data() + 5);
    // An operand that starts inside the data area but runs past its end: 203.
    const Bytes past_end = {0x18, 0x80, 0x02, 0x00, 0x08};  // 2 bytes at data + 63 of 64
    // Reference 8 is offset 63, so the last byte fits with length 1, but length 2 would end at 65.
    ip = past_end.data();
    EXPECT_EQ(xe_decode_operand(ctx, &ip, past_end.data() + past_end.size(), r(), 0), -1);
    EXPECT_EQ(langrt_last_error(), 203);
    const Bytes last_byte = {0x18, 0x80, 0x01, 0x00, 0x08};
    ip = last_byte.data();
    EXPECT_EQ(xe_decode_operand(ctx, &ip, last_byte.data() + last_byte.size(), r(), 0), 0x18);
    // The exported resolver raises 203 the same way.
    EXPECT_EQ(hBt_xe_int_drt_resolve(ctx, r(), 9, 0, 0, 0), nullptr);
    EXPECT_EQ(langrt_last_error(), 203);
    EXPECT_EQ(hBt_xe_int_drt_resolve(ctx, r(), 0, 0, 0, 0), working_data(r()) + 16);
}

}  // namespace
}  // namespace zolvm::test

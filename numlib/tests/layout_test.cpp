// The shared layout: accumulator, work area and the helper table's slot order.
#include <cstring>
#include <string>

#include "acc_util.h"

namespace numlib::test {
namespace {

TEST(Layout, AccumulatorFieldsAtTheirOffsets) {
    Acc a = dec("-0.12345678901234567890123456789012345678E5");
    uint8_t raw[24];
    std::memcpy(raw, &a, 24);
    EXPECT_EQ(raw[0], 0x41);                     // normalised, negative
    EXPECT_EQ(raw[2] | raw[3] << 8, 32767 + 5);  // exponent
    // d[4], the 8 most significant digits, in the last word; the high nibble is the higher digit.
    uint32_t top;
    std::memcpy(&top, raw + 20, 4);
    EXPECT_EQ(top, 0x12345678u);
    // A double lies in the last 8 bytes, with its width in the first digit word.
    set_acc_double(a, 1.5, 1);
    double v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&a) + 16, 8);
    EXPECT_EQ(v, 1.5);
    EXPECT_EQ(a.d[0], 1u);
    EXPECT_EQ(a.type, kKindDouble);
}

TEST(Layout, HelperTableOrder) {
    EXPECT_STREQ(xe_helper_table[kSlotCompare].name, "crtn_compare");
    EXPECT_STREQ(xe_helper_table[kSlotCompareLocaleFieldAll].name, "crtn_compare_locale_field_all");
    EXPECT_STREQ(xe_helper_table[kSlotTestUpper].name, "crtn_test_upper");
    EXPECT_STREQ(xe_helper_table[kSlotInsertEditEbcdic].name, "crtn_insert_edit_ebcdic");
    // The four shared pairs.
    for (auto [x, y] : {std::pair{1, 4}, {2, 5}, {7, 10}, {8, 11}}) {
        EXPECT_STREQ(xe_helper_table[x].name, xe_helper_table[y].name);
        EXPECT_EQ(xe_helper_table[x].entry, xe_helper_table[y].entry);
    }
    // Every other name is distinct.
    for (int i = 0; i < kHelperSlots; ++i) {
        for (int j = i + 1; j < kHelperSlots; ++j) {
            bool pair = (j - i == 3) && (i == 1 || i == 2 || i == 7 || i == 8);
            if (!pair) {
                EXPECT_STRNE(xe_helper_table[i].name, xe_helper_table[j].name) << i << " " << j;
            }
        }
    }
}

}  // namespace
}  // namespace numlib::test

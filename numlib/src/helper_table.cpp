// The helper table: 34 slots that the opcode handlers index by a slot number computed from operand attributes.
// Slots 1/4, 2/5, 7/10 and 8/11 share one routine.
#include "numlib/numlib.h"

namespace numlib {
namespace {
template <class F>
HelperFn fn(F* f) {
    return reinterpret_cast<HelperFn>(f);
}
}  // namespace

const HelperEntry xe_helper_table[kHelperSlots] = {
    {"crtn_compare", fn(&crtn_compare)},                        //  0 byte order, ASCII space padding
    {"crtn_compare_all_first", fn(&crtn_compare_all_first)},    //  1 repeated pattern given first
    {"crtn_compare_all_second", fn(&crtn_compare_all_second)},  //  2 repeated pattern given second
    {"crtn_compare_ebcdic", fn(&crtn_compare_ebcdic)},          //  3 byte order, EBCDIC space padding
    {"crtn_compare_all_first", fn(&crtn_compare_all_first)},    //  4 = slot 1
    {"crtn_compare_all_second", fn(&crtn_compare_all_second)},  //  5 = slot 2
    {"crtn_compare_collseq", fn(&crtn_compare_collseq)},        //  6 program collating sequence, ASCII padding
    {"crtn_compare_collseq_all_first", fn(&crtn_compare_collseq_all_first)},    //  7 the same, pattern first
    {"crtn_compare_collseq_all_second", fn(&crtn_compare_collseq_all_second)},  //  8 the same, pattern second
    {"crtn_compare_collseq_ebcdic", fn(&crtn_compare_collseq_ebcdic)},          //  9 collating sequence, EBCDIC padding
    {"crtn_compare_collseq_all_first", fn(&crtn_compare_collseq_all_first)},    // 10 = slot 7
    {"crtn_compare_collseq_all_second", fn(&crtn_compare_collseq_all_second)},  // 11 = slot 8
    {"crtn_compare_locale", fn(&crtn_compare_locale)},                          // 12 the locale's collation
    {"crtn_compare_locale_all_field", fn(&crtn_compare_locale_all_field)},      // 13 locale, pattern first
    {"crtn_compare_locale_field_all", fn(&crtn_compare_locale_field_all)},      // 14 locale, pattern second
    {"crtn_test_numeric_ascii", fn(&crtn_test_numeric_ascii)},                  // 15 every byte "0"-"9"
    {"crtn_test_alpha_ascii", fn(&crtn_test_alpha_ascii)},                      // 16 a-z, A-Z or space
    {"crtn_test_lower_ascii", fn(&crtn_test_lower_ascii)},                      // 17 a-z or space
    {"crtn_test_upper_ascii", fn(&crtn_test_upper_ascii)},                      // 18 A-Z or space
    {"crtn_test_numeric_ebcdic", fn(&crtn_test_numeric_ebcdic)},                // 19 EBCDIC digits
    {"crtn_test_alpha_ebcdic", fn(&crtn_test_alpha_ebcdic)},                    // 20 EBCDIC letters or space
    {"crtn_test_lower_ebcdic", fn(&crtn_test_lower_ebcdic)},                    // 21 EBCDIC lower case or space
    {"crtn_test_upper_ebcdic", fn(&crtn_test_upper_ebcdic)},                    // 22 EBCDIC upper case or space
    {"crtn_test_alpha", fn(&crtn_test_alpha)},                                  // 23 space or isalpha
    {"crtn_test_lower", fn(&crtn_test_lower)},                                  // 24 space or islower
    {"crtn_test_upper", fn(&crtn_test_upper)},                                  // 25 space or isupper
    {"crtn_numedit_ascii", fn(&crtn_numedit_ascii)},                  // 26 numeric editing, display digits, ASCII
    {"crtn_numedit_packed_ascii", fn(&crtn_numedit_packed_ascii)},    // 27 numeric editing, packed decimal, ASCII
    {"crtn_numedit_ebcdic", fn(&crtn_numedit_ebcdic)},                // 28 numeric editing, display digits, EBCDIC
    {"crtn_numedit_packed_ebcdic", fn(&crtn_numedit_packed_ebcdic)},  // 29 numeric editing, packed decimal, EBCDIC
    {"crtn_insert_edit_ascii_n", fn(&crtn_insert_edit_ascii_n)},      // 30 insertion editing, source repeated
    {"crtn_insert_edit_ascii", fn(&crtn_insert_edit_ascii)},          // 31 insertion editing, space fill
    {"crtn_insert_edit_ebcdic_n", fn(&crtn_insert_edit_ebcdic_n)},    // 32 insertion editing, source repeated, EBCDIC
    {"crtn_insert_edit_ebcdic", fn(&crtn_insert_edit_ebcdic)},        // 33 insertion editing, space fill, EBCDIC
};

}  // namespace numlib

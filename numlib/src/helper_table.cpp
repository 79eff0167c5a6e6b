// The helper table: 34 slots that the opcode handlers index by a slot number computed from operand attributes.
// Slots 1/4, 2/5, 7/10 and 8/11 share one routine. A slot whose routine is not part of the library yet holds a
// null entry; the interpreter treats a null slot as an unused operation.
#include "numlib/numlib.h"

namespace numlib {

const HelperEntry xe_helper_table[kHelperSlots] = {
    {"crtn_compare", nullptr},                     //  0 byte order, ASCII space padding
    {"crtn_compare_all_first", nullptr},           //  1 repeated pattern given first
    {"crtn_compare_all_second", nullptr},          //  2 repeated pattern given second
    {"crtn_compare_ebcdic", nullptr},              //  3 byte order, EBCDIC space padding
    {"crtn_compare_all_first", nullptr},           //  4 = slot 1
    {"crtn_compare_all_second", nullptr},          //  5 = slot 2
    {"crtn_compare_collseq", nullptr},             //  6 program collating sequence, ASCII padding
    {"crtn_compare_collseq_all_first", nullptr},   //  7 the same, pattern first
    {"crtn_compare_collseq_all_second", nullptr},  //  8 the same, pattern second
    {"crtn_compare_collseq_ebcdic", nullptr},      //  9 collating sequence, EBCDIC padding
    {"crtn_compare_collseq_all_first", nullptr},   // 10 = slot 7
    {"crtn_compare_collseq_all_second", nullptr},  // 11 = slot 8
    {"crtn_compare_locale", nullptr},              // 12 the locale's collation
    {"crtn_compare_locale_all_field", nullptr},    // 13 locale, pattern first
    {"crtn_compare_locale_field_all", nullptr},    // 14 locale, pattern second
    {"crtn_test_numeric_ascii", nullptr},          // 15 every byte "0"-"9"
    {"crtn_test_alpha_ascii", nullptr},            // 16 a-z, A-Z or space
    {"crtn_test_lower_ascii", nullptr},            // 17 a-z or space
    {"crtn_test_upper_ascii", nullptr},            // 18 A-Z or space
    {"crtn_test_numeric_ebcdic", nullptr},         // 19 EBCDIC digits
    {"crtn_test_alpha_ebcdic", nullptr},           // 20 EBCDIC letters or space
    {"crtn_test_lower_ebcdic", nullptr},           // 21 EBCDIC lower case or space
    {"crtn_test_upper_ebcdic", nullptr},           // 22 EBCDIC upper case or space
    {"crtn_test_alpha", nullptr},                  // 23 space or isalpha
    {"crtn_test_lower", nullptr},                  // 24 space or islower
    {"crtn_test_upper", nullptr},                  // 25 space or isupper
    {"crtn_numedit_ascii", nullptr},               // 26 numeric editing, display digits, ASCII
    {"crtn_numedit_packed_ascii", nullptr},        // 27 numeric editing, packed decimal, ASCII
    {"crtn_numedit_ebcdic", nullptr},              // 28 numeric editing, display digits, EBCDIC
    {"crtn_numedit_packed_ebcdic", nullptr},       // 29 numeric editing, packed decimal, EBCDIC
    {"crtn_insert_edit_ascii_n", nullptr},         // 30 insertion editing, source repeated
    {"crtn_insert_edit_ascii", nullptr},           // 31 insertion editing, space fill
    {"crtn_insert_edit_ebcdic_n", nullptr},        // 32 insertion editing, source repeated, EBCDIC
    {"crtn_insert_edit_ebcdic", nullptr},          // 33 insertion editing, space fill, EBCDIC
};

}  // namespace numlib

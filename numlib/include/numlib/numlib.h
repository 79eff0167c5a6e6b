// numlib: the numeric helper library that both interpreter builds compile in.
//
// This header is the one place where the calling form of the library is settled, for the library and for the
// interpreter that calls it:
//   - the 24-byte decimal accumulator (`Acc`) whose layout the run-time's numeric engine shares;
//   - the per-thread work area (`WorkArea`): accumulator 2, accumulator 1, the save area, a 48-byte scratch region
//     whose last 16 bytes are binary registers 1 and 2;
//   - the interpreter frame (`Frame`) that every routine takes as its last argument, through which it reaches the
//     work area, the program's status byte (bit 0 = size error, only ever set here) and the run-time records;
//   - the entry points, with the argument order both sides use.
//
// Everything is re-entrant: a routine touches only its operands and the frame it is given. Nothing here allocates,
// throws or keeps state between calls. A size error or an arithmetic fault is recorded (status bit or the
// accumulator's condition byte) and never stops the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace numlib {

// ---- Decimal accumulator ---------------------------------------------------------------------------------------
//
// type:  low 6 bits the kind (40 = a binary double; any other kind is decimal; for a decimal the low 3 bits give
//        the form: 0 fixed, otherwise normalised); 0x40 the sign of a decimal; 0x80 and 0x20 the rounding mark.
// cond:  0 valid; kCond* bits otherwise.
// exp:   normalised decimal value = 0.d1 d2 ... d40 x 10^(exp - 32767), d1 != 0; exp 0 means zero.
// d[]:   40 packed BCD digits, d[0] the 8 lowest, d[4] the 8 highest; the high nibble of a word is the higher digit.
//        Fixed form: 20 integer digits and 20 decimal places, exp unused.
// A double lies in d[3..4] (bytes 16-23); d[0] then holds the width of the item it came from (2 = 8 bytes,
// 1 = a 4-byte float widened) and d[1], d[2] are zero.
struct Acc {
    uint8_t type;
    uint8_t cond;
    uint16_t exp;
    uint32_t d[5];
};
static_assert(sizeof(Acc) == 24, "the accumulator layout is shared with the run-time");
static_assert(offsetof(Acc, d) == 4);

inline constexpr uint8_t kKindMask = 0x3F;
inline constexpr uint8_t kKindDouble = 40;
inline constexpr uint8_t kKindBinFloat = 56;  // the binary floating form of the power function
inline constexpr uint8_t kNegative = 0x40;
inline constexpr uint8_t kRoundMark = 0x80;
inline constexpr uint8_t kRoundMarks = 0xA0;

inline constexpr uint8_t kCondInvalid = 0x01;
inline constexpr uint8_t kCondNegativeRoot = 0x04;  // square root of a negative value, invalid power
inline constexpr uint8_t kCondZeroDivide = 0x08;
inline constexpr uint8_t kCondRoundOverflow = 0x20;
inline constexpr uint8_t kCondUnderflow = 0x40;
inline constexpr uint8_t kCondOverflow = 0x80;

inline constexpr uint16_t kExpBias = 32767;
inline constexpr uint16_t kExpOverflow = 65535;
inline constexpr uint16_t kExpUnderflow = 1;

// Mode word of the engines: bits 0-2 precision (2 = 32 digits, other non-zero = 39, 0 = double arithmetic);
// value 8 in bits 3-4 = the limited exponent range; bit 6 = negate the second operand. Bits 0-3 and 5 become the
// result's type byte.
inline constexpr uint32_t kModeStandard = 1;
inline constexpr uint32_t kModeSubtract = 65;
inline constexpr uint32_t kModeDouble = 40;
inline constexpr uint32_t kModeShort = 42;
inline constexpr uint32_t kModeLimited = 8;
inline constexpr uint32_t kModeNegateSecond = 64;

inline bool is_double(const Acc& a) {
    return (a.type & kKindMask) == kKindDouble;
}
inline double acc_double(const Acc& a) {
    double v;
    std::memcpy(&v, &a.d[3], sizeof v);
    return v;
}
// Makes `a` the double `v`; width 2 for an 8-byte source, 1 for a widened float.
inline void set_acc_double(Acc& a, double v, uint32_t width = 2) {
    a.type = kKindDouble;
    a.cond = 0;
    a.exp = 0;
    a.d[0] = width;
    a.d[1] = a.d[2] = 0;
    std::memcpy(&a.d[3], &v, sizeof v);
}

// ---- Work area and frame ---------------------------------------------------------------------------------------

// One per thread, owned by the interpreter. Members in ascending address order.
struct WorkArea {
    Acc acc2;
    Acc acc1;
    Acc save;  // save area of accumulator 1
    alignas(8) uint8_t scratch[48];
};
static_assert(offsetof(WorkArea, acc1) == 24 && offsetof(WorkArea, save) == 48 && offsetof(WorkArea, scratch) == 72);
inline constexpr size_t kRegister1Offset = 32;  // within scratch: binary register 1, then register 2
inline constexpr size_t kRegister2Offset = 40;

// The five editing symbols of the running program, in the order the load record keeps them.
struct EditSymbols {
    uint8_t credit[2];
    uint8_t debit[2];
    uint8_t point;
    uint8_t grouping;
    uint8_t currency;
};

// Run-time services the library calls. The interpreter fills one table from the run-time; tests give their own.
// A null member means the service is absent.
struct Host {
    // _hBerr (err, -1, 0): raise run-time error `err`; it does not return to the library.
    void (*raise)(int err);
    // rtAlloc (size, 0, 0, 0) / rtFree (block, 0, 1): work buffers of the locale compare (256 bytes or more).
    // Null: the C library's malloc and free.
    void* (*alloc)(size_t size);
    void (*release)(void* block);
    // rtEntry855 (bytes, length): the run-time's class counter; the class test passes when it returns the length.
    // Null: the test fails.
    size_t (*class_count)(const uint8_t* bytes, size_t length);
    // rtEntry854 (address, bytes left from it, flag word preset to 1): the lead-byte test of mixed text. Non-zero
    // when the byte starts a two-byte character; the test sets *flag to 0 when that pair is to be copied as it
    // stands. Null: every byte is a single-byte character.
    int (*lead_byte)(const uint8_t* p, size_t left, int* flag);
    // CBL_TOUPPER (text, length): upper-cases ASCII text in place. Null: a-z become A-Z.
    void (*to_upper)(uint8_t* text, size_t length);
};

// The interpreter frame as the library sees it: the four pointers it reads, plus the run-time services.
struct Frame {
    WorkArea* work;              // the thread's numeric work area
    uint8_t* status;             // the running program's status byte; bit 0 = size error
    const uint8_t (*dbcs)[2];    // the run-time context's 256-entry double-byte table (may be null)
    const uint8_t* collating;    // the program collating sequence, 256 weights, or null
    const EditSymbols* symbols;  // the program's editing symbols (may be null)
    const Host* host;            // run-time services (may be null)
};

inline constexpr uint8_t kStatusSizeError = 0x01;

inline Acc& acc1(Frame* f) {
    return f->work->acc1;
}
inline Acc& acc2(Frame* f) {
    return f->work->acc2;
}

inline uint64_t register1(const WorkArea& w) {
    uint64_t v;
    std::memcpy(&v, w.scratch + kRegister1Offset, 8);
    return v;
}
inline uint64_t register2(const WorkArea& w) {
    uint64_t v;
    std::memcpy(&v, w.scratch + kRegister2Offset, 8);
    return v;
}
inline void set_register1(WorkArea& w, uint64_t v) {
    std::memcpy(w.scratch + kRegister1Offset, &v, 8);
}
inline void set_register2(WorkArea& w, uint64_t v) {
    std::memcpy(w.scratch + kRegister2Offset, &v, 8);
}

// ---- Helper table ----------------------------------------------------------------------------------------------

// Slot numbers of `xe_helper_table`. The opcode handlers compute them from operand attributes, so the order is
// part of the interpreter's design. Slots 1/4, 2/5, 7/10 and 8/11 share one entry.
enum HelperSlot : uint8_t {
    kSlotCompare = 0,
    kSlotCompareAllFirst = 1,
    kSlotCompareAllSecond = 2,
    kSlotCompareEbcdic = 3,
    kSlotCompareAllFirstE = 4,
    kSlotCompareAllSecondE = 5,
    kSlotCompareCollseq = 6,
    kSlotCompareCollseqAllFirst = 7,
    kSlotCompareCollseqAllSecond = 8,
    kSlotCompareCollseqEbcdic = 9,
    kSlotCompareCollseqAllFirstE = 10,
    kSlotCompareCollseqAllSecondE = 11,
    kSlotCompareLocale = 12,
    kSlotCompareLocaleAllField = 13,
    kSlotCompareLocaleFieldAll = 14,
    kSlotTestNumericAscii = 15,
    kSlotTestAlphaAscii = 16,
    kSlotTestLowerAscii = 17,
    kSlotTestUpperAscii = 18,
    kSlotTestNumericEbcdic = 19,
    kSlotTestAlphaEbcdic = 20,
    kSlotTestLowerEbcdic = 21,
    kSlotTestUpperEbcdic = 22,
    kSlotTestAlpha = 23,
    kSlotTestLower = 24,
    kSlotTestUpper = 25,
    kSlotNumeditAscii = 26,
    kSlotNumeditPackedAscii = 27,
    kSlotNumeditEbcdic = 28,
    kSlotNumeditPackedEbcdic = 29,
    kSlotInsertEditAsciiN = 30,
    kSlotInsertEditAscii = 31,
    kSlotInsertEditEbcdicN = 32,
    kSlotInsertEditEbcdic = 33,
    kHelperSlots = 34,
};

// One row of the helper table: the routine's name and its address, to be called with the signature its slot
// family has (compares: a, b, la, lb[, frame]; class tests: bytes, length[, frame]; editing: see the routine).
// A routine that is not part of the library yet has a null entry; the interpreter treats it as an unused operation.
using HelperFn = void (*)();
struct HelperEntry {
    const char* name;
    HelperFn entry;
};
extern const HelperEntry xe_helper_table[kHelperSlots];

}  // namespace numlib

// ---- Entry points ----------------------------------------------------------------------------------------------
//
// Plain functions with the frame as the last argument. Results: size error -> status bit 0 and 1; the arithmetic
// entries return as each says below.
extern "C" {

using numlib::Acc;
using numlib::Frame;

// Decimal accumulator arithmetic. Accumulator 1 is the left operand and the result, accumulator 2 the right.
int crtn_acc_add(Frame* f);         // acc1 += acc2, mode 1; -1, 0, +1 by the result's sign (0 on a condition)
int crtn_acc_subtract(Frame* f);    // acc1 -= acc2, mode 65
int crtn_acc_add_double(Frame* f);  // addition in double arithmetic, mode 40
int crtn_acc_multiply(Frame* f);    // acc1 *= acc2, mode 1
int crtn_acc_divide(Frame* f);      // acc1 /= acc2, mode 1, 39 quotient digits; 1 for a zero divisor
int crtn_acc_divide_32(Frame* f);   // mode 42, 32 quotient digits
int crtn_acc_divide_39(Frame* f);   // mode 40: double arithmetic
int crtn_acc_divide_mode(uint32_t mode, Frame* f);  // the caller's mode; 32 digits for mode 42, 39 otherwise
int crtn_acc_sqrt(Frame* f);                        // acc1 = its square root, mode 1
void crtn_acc1_scale_up(int n, Frame* f);           // acc1 *= 10^n
void crtn_acc1_scale_down(int n, Frame* f);         // acc1 /= 10^n
// Saves acc1 and rounds it half away from zero at the decimal place of `scale_word` (20 - decimal places).
void crtn_acc1_save_round(int scale_word, Frame* f);
void crtn_acc1_restore(Frame* f);
// Clears the digits of weight 10^(high - 20) and more and those below 10^(low - 20); each bound 0..40.
void crtn_acc1_truncate(int high, int low, Frame* f);
void crtn_acc1_negate(Frame* f);
void crtn_acc1_abs(Frame* f);
Acc* crtn_acc_swap(Frame* f);  // exchanges the accumulators; returns accumulator 2
void crtn_acc_copy_2_to_1(Frame* f);
void crtn_acc_to_double_1(Frame* f);
void crtn_acc_to_double_2(Frame* f);
int crtn_acc_power(Frame* f);  // acc1 = acc1 ** acc2, mode 1

// Class tests (bytes, length): 0 when every byte passes (a length of 0 passes). The byte-order forms return 1 on
// failure; the locale forms return the count of bytes from the first failing one to the end.
int crtn_test_numeric_ascii(const uint8_t* p, int len);
int crtn_test_alpha_ascii(const uint8_t* p, int len);
int crtn_test_lower_ascii(const uint8_t* p, int len);
int crtn_test_upper_ascii(const uint8_t* p, int len);
int crtn_test_numeric_ebcdic(const uint8_t* p, int len);
int crtn_test_alpha_ebcdic(const uint8_t* p, int len);
int crtn_test_lower_ebcdic(const uint8_t* p, int len);
int crtn_test_upper_ebcdic(const uint8_t* p, int len);
int crtn_test_alpha(const uint8_t* p, int len, Frame* f);
int crtn_test_lower(const uint8_t* p, int len, Frame* f);
int crtn_test_upper(const uint8_t* p, int len, Frame* f);
int crtn_test_rt855(const uint8_t* p, int len, Frame* f);

// Compares: -1, 0, +1, +1 when the operand given second is the higher. The locale forms return the collation
// result of the first against the second, unreduced (> 0 when the first is the higher).
int crtn_compare(const uint8_t* a, const uint8_t* b, int la, int lb);
int crtn_compare_ebcdic(const uint8_t* a, const uint8_t* b, int la, int lb);
int crtn_compare_all_first(const uint8_t* pattern, const uint8_t* field, int lp, int lf);
int crtn_compare_all_second(const uint8_t* field, const uint8_t* pattern, int lf, int lp);
int crtn_compare_collseq(const uint8_t* a, const uint8_t* b, int la, int lb, Frame* f);
int crtn_compare_collseq_ebcdic(const uint8_t* a, const uint8_t* b, int la, int lb, Frame* f);
int crtn_compare_collseq_all_first(const uint8_t* pattern, const uint8_t* field, int lp, int lf, Frame* f);
int crtn_compare_collseq_all_second(const uint8_t* field, const uint8_t* pattern, int lf, int lp, Frame* f);
int crtn_compare_locale(const uint8_t* a, const uint8_t* b, int la, int lb, Frame* f);
int crtn_compare_locale_all_field(const uint8_t* pattern, const uint8_t* field, int lp, int lf, Frame* f);
int crtn_compare_locale_field_all(const uint8_t* field, const uint8_t* pattern, int lf, int lp, Frame* f);
int crtn_compare_dbcs(const uint8_t* a, const uint8_t* b, int la, int lb, Frame* f);

// Moves (source, target, source length, target length) unless said otherwise.
void crtn_move_left_ascii(const uint8_t* src, uint8_t* dst, int ls, int ld);
void crtn_move_left_ebcdic(const uint8_t* src, uint8_t* dst, int ls, int ld);
void crtn_move_right_ascii(const uint8_t* src, uint8_t* dst, int ls, int ld);
void crtn_move_right_ebcdic(const uint8_t* src, uint8_t* dst, int ls, int ld);
void crtn_move_repeat(const uint8_t* src, uint8_t* dst, int ls, int ld);
void crtn_fill_byte(uint8_t* dst, int len, uint8_t byte);
void crtn_move_digits_ascii(const uint8_t* src, uint8_t* dst, int len, int diff);
void crtn_move_digits_ebcdic(const uint8_t* src, uint8_t* dst, int len, int diff);
void crtn_move_dbcs_left(const uint8_t* src, uint8_t* dst, int ls, int ld, Frame* f);
void crtn_move_dbcs_right(const uint8_t* src, uint8_t* dst, int ls, int ld, Frame* f);

// Insertion editing (control string, source, target, source length, number of control bytes, frame): the target
// gets the positions the control string describes; `_n` forms repeat the source instead of filling with spaces.
void crtn_insert_edit_ascii(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame* f);
void crtn_insert_edit_ascii_n(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame* f);
void crtn_insert_edit_ebcdic(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame* f);
void crtn_insert_edit_ebcdic_n(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame* f);

// Double-byte insertion editing (as insertion editing): each control byte of count n gives (n + 1) / 2 two-byte
// characters: op 0 the double-byte space, 3 the double-byte "0", 9 the double-byte "/", 8 the next source
// character; other ops write nothing. Modes: `_1` and `_3` restart a used-up source (the others write spaces),
// `_2` and `_3` take the source as double-byte text (the others as mixed text, through the lead-byte test).
void crtn_insert_edit_dbcs_0(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame* f);
void crtn_insert_edit_dbcs_1(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame* f);
void crtn_insert_edit_dbcs_2(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame* f);
void crtn_insert_edit_dbcs_3(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame* f);

// Single-byte (or mixed) text into double-byte text (source, target, source length, target length, frame): each
// character becomes two bytes, through the double-byte table or as a pair the lead-byte test keeps. Result: the
// target bytes left over (-1 when the last character got only its first byte). `_left` pads what is left with the
// double-byte space; `_right` repeats the converted bytes through it (the source is a repeated pattern).
int crtn_to_dbcs(const uint8_t* src, uint8_t* dst, int ls, int ld, Frame* f);
int crtn_to_dbcs_left(const uint8_t* src, uint8_t* dst, int ls, int ld, Frame* f);
int crtn_to_dbcs_right(const uint8_t* src, uint8_t* dst, int ls, int ld, Frame* f);

// Numeric editing (address just past the control string, just past the source, just past the target, source
// length in bytes, control word, digit limit, frame): display digits or packed decimal into a numeric-edited item.
// Control word: low byte the number of control bytes, second byte the options, upper half state flags.
void crtn_numedit_ascii(const uint8_t* ctl_end, const uint8_t* src_end, uint8_t* dst_end, int src_len,
                        uint32_t control_word, int limit, Frame* f);
void crtn_numedit_packed_ascii(const uint8_t* ctl_end, const uint8_t* src_end, uint8_t* dst_end, int src_len,
                               uint32_t control_word, int limit, Frame* f);
void crtn_numedit_ebcdic(const uint8_t* ctl_end, const uint8_t* src_end, uint8_t* dst_end, int src_len,
                         uint32_t control_word, int limit, Frame* f);
void crtn_numedit_packed_ebcdic(const uint8_t* ctl_end, const uint8_t* src_end, uint8_t* dst_end, int src_len,
                                uint32_t control_word, int limit, Frame* f);

// De-editing (address just past the control string, address just past the edited text, control word, scale word
// of the receiving form, frame): the value of a numeric-edited item into accumulator 1, read under the control
// string that edited it. Without a scale word the value is read as an integer (scale word 20: the decimal point
// is not counted). Result 0; 1 when the text does not match the picture, accumulator 1 then zero with condition
// 0x01 (invalid).
int crtn_deedit_ascii_acc1(const uint8_t* ctl_end, const uint8_t* text_end, uint32_t control_word, int scale_word,
                           Frame* f);
int crtn_deedit_ebcdic_acc1(const uint8_t* ctl_end, const uint8_t* text_end, uint32_t control_word, int scale_word,
                            Frame* f);
int crtn_deedit_ascii(const uint8_t* ctl_end, const uint8_t* text_end, uint32_t control_word, Frame* f);
int crtn_deedit_ebcdic(const uint8_t* ctl_end, const uint8_t* text_end, uint32_t control_word, Frame* f);
// External floating-point edited items (control string, first byte of the item, control word, frame): the item's
// width is counted from the control string; the value goes into the accumulator named. Results as above.
int crtn_deedit_extfloat_ascii_acc1(const uint8_t* control, const uint8_t* item, uint32_t control_word, Frame* f);
int crtn_deedit_extfloat_ascii_acc2(const uint8_t* control, const uint8_t* item, uint32_t control_word, Frame* f);
int crtn_deedit_extfloat_ebcdic_acc1(const uint8_t* control, const uint8_t* item, uint32_t control_word, Frame* f);
int crtn_deedit_extfloat_ebcdic_acc2(const uint8_t* control, const uint8_t* item, uint32_t control_word, Frame* f);

// Numeric text into accumulator 1 (text, length, frame): signs before or after the digits, the program's decimal
// point, grouping symbols and spaces ignored, a trailing credit or debit symbol in either case (negative); the
// `_float` forms take an exponent part ("E" or "e", its own sign) in place of trailing signs and symbols. Result
// (also the accumulator's condition byte once a digit was read): 0, or 0x01 invalid, 0x80 overflow (more than 38
// significant digits, or an exponent above the accumulator's range), 0x40 underflow.
uint32_t crtn_text_to_acc1(const uint8_t* text, int len, Frame* f);
uint32_t crtn_text_to_acc1_ebcdic(const uint8_t* text, int len, Frame* f);
uint32_t crtn_text_to_acc1_float(const uint8_t* text, int len, Frame* f);
uint32_t crtn_text_to_acc1_float_ebcdic(const uint8_t* text, int len, Frame* f);
// The parser behind them, for any accumulator, kind and option word (0x01 trailing signs and credit/debit,
// 0x10 exponent part, 0x20 credit/debit compared upper-cased); `symbols` is one of the two 10-byte tables below
// (space, space, "+", "0", "9", "*", "-", "E", "e", "/").
uint32_t crtn_parse_numeric_text(const uint8_t* text, int len, Frame* f, Acc* target, int kind, uint32_t options,
                                 const uint8_t* symbols);
extern const uint8_t crtn_text_symbols_ascii[10];
extern const uint8_t crtn_text_symbols_ebcdic[10];

// External floating-point items. Loads (item, length, frame): sign, mantissa digits, a byte without bit 0x10
// (the "E"), exponent sign and digits; the value 0.mantissa x 10^exponent; result 0. The size test (format code,
// scale word, frame): format bits 6-7 the exponent's digit count k, bits 0-5 the mantissa's m; 1 with the
// size-error flag when accumulator 1 cannot be shown rounded at m digits with an exponent of at most k digits.
// `crtn_store_extfloat` is the same test.
int crtn_load_extfloat_acc1(const uint8_t* item, int len, Frame* f);
int crtn_load_extfloat_acc2(const uint8_t* item, int len, Frame* f);
int crtn_store_extfloat(int format, int scale_word, Frame* f);
int crtn_store_extfloat_acc1(int format, int scale_word, Frame* f);
// Stores into an external floating-point edited item (control string, first byte of the item, format code, control
// word, scale word, frame): accumulator 1 rounded at the mantissa's digits, through the number-to-text conversion.
void crtn_store_extfloat_ascii(const uint8_t* control, uint8_t* target, int format, uint32_t control_word,
                               int scale_word, Frame* f);
void crtn_store_extfloat_ebcdic(const uint8_t* control, uint8_t* target, int format, uint32_t control_word,
                                int scale_word, Frame* f);

// Accumulator 1 into a numeric-edited item (address just past the control string, address just past the target,
// format code, control word, scale word, frame): the value as display digits (format bits 0-5; with an exponent
// digit count in bits 6-7, as an external floating-point mantissa and exponent), then the symbol phase of numeric
// editing. A value out of an external floating-point item's range shows "+" (too large), "-" (too small) or "?"
// (invalid) in its last eight digit positions.
void crtn_number_to_text(const uint8_t* ctl_end, uint8_t* dst_end, int format, uint32_t control_word, int scale_word,
                         Frame* f);
void crtn_number_to_text_ebcdic(const uint8_t* ctl_end, uint8_t* dst_end, int format, uint32_t control_word,
                                int scale_word, Frame* f);

// Accumulator 1 into an alphanumeric-edited item (control string, first byte of the target, digit count, number of
// control bytes, scale word, frame): the value as that many display digits, insertion-edited (plain form).
void crtn_store_insert_edit_ascii(const uint8_t* control, uint8_t* target, int digits, int count, int scale_word,
                                  Frame* f);
void crtn_store_insert_edit_ebcdic(const uint8_t* control, uint8_t* target, int digits, int count, int scale_word,
                                   Frame* f);

// Display loads (address just past the digits, digit count, scale word, frame): the five sign forms into
// accumulator 1 or 2, and the same five again into accumulator 1 under the EBCDIC names (one sign rule serves both
// code sets). The separate forms find the sign byte just after (trailing) or just before (leading) the digits.
#define NUMLIB_DECLARE_LOADS(suffix)                                                                 \
    void crtn_load_display_##suffix##_acc1(const uint8_t* end, int count, int scale_word, Frame* f); \
    void crtn_load_display_##suffix##_acc2(const uint8_t* end, int count, int scale_word, Frame* f); \
    void crtn_load_display_##suffix##_ebcdic_acc1(const uint8_t* end, int count, int scale_word, Frame* f);
NUMLIB_DECLARE_LOADS(unsigned)
NUMLIB_DECLARE_LOADS(trailing)
NUMLIB_DECLARE_LOADS(leading)
NUMLIB_DECLARE_LOADS(trailing_separate)
NUMLIB_DECLARE_LOADS(leading_separate)
#undef NUMLIB_DECLARE_LOADS

// Display stores from accumulator 1 (address just past the digits, digit count, scale word, frame). Result: 0 when
// every digit written is zero, else 0x10000, plus 0x20040 for a negative value. Rounded only when accumulator 1
// carries the rounding mark.
#define NUMLIB_DECLARE_STORES(suffix)                                                                \
    uint32_t crtn_store_display_##suffix##_ascii(uint8_t* end, int count, int scale_word, Frame* f); \
    uint32_t crtn_store_display_##suffix##_ebcdic(uint8_t* end, int count, int scale_word, Frame* f);
NUMLIB_DECLARE_STORES(unsigned)
NUMLIB_DECLARE_STORES(trailing)
NUMLIB_DECLARE_STORES(leading)
NUMLIB_DECLARE_STORES(trailing_separate)
NUMLIB_DECLARE_STORES(leading_separate)
#undef NUMLIB_DECLARE_STORES
// The padded stores take the item's first byte: the digits left-justified in `length` bytes, then spaces.
void crtn_store_padded_ascii(uint8_t* target, int count, int length, int scale_word, Frame* f);
void crtn_store_padded_ebcdic(uint8_t* target, int count, int length, int scale_word, Frame* f);

// 32-bit binary integers: loads (value, scale word, frame) straight into the normalised form; the store reads
// accumulator 1 (rounded first when it carries the rounding mark) from the digit of the item's last decimal place
// upwards, at most `digit_limit` digits (0x7FFFFFFF: no limit), negated for a negative value when `is_signed`.
void crtn_load_int_acc1(uint32_t v, int scale_word, Frame* f);
void crtn_load_int_acc2(uint32_t v, int scale_word, Frame* f);
void crtn_load_signed_acc1(int32_t v, int scale_word, Frame* f);
void crtn_load_signed_acc2(int32_t v, int scale_word, Frame* f);
uint32_t crtn_store_int(int digit_limit, int scale_word, Frame* f, int is_signed);

// Floating items at any alignment: doubles load with width 2, floats widened with width 1; stores convert a
// decimal accumulator first.
void crtn_load_double_acc1(const uint8_t* p, Frame* f);
void crtn_load_double_acc2(const uint8_t* p, Frame* f);
void crtn_load_float_acc1(const uint8_t* p, Frame* f);
void crtn_load_float_acc2(const uint8_t* p, Frame* f);
void crtn_store_double_acc1(uint8_t* p, Frame* f);
void crtn_store_float_acc1(uint8_t* p, Frame* f);

// Size tests made before a store.
int crtn_check_float_fit(Frame* f);
int crtn_check_decimal_fit(int size_word, int scale_word, Frame* f);  // size word = 38 - scale - digit count
int crtn_check_double_fit(Frame* f);

// Binary registers and big-endian binary items. Loads, stores, add and subtract take the address just past the
// item; compare and move its first byte. Lengths 1-8; `diff` = target length - source length.
void crtn_bin_load_r1(const uint8_t* end, int len, Frame* f);
void crtn_bin_load_signed_r1(const uint8_t* end, int len, Frame* f);
void crtn_bin_load_r2(const uint8_t* end, int len, Frame* f);
void crtn_bin_load_signed_r2(const uint8_t* end, int len, Frame* f);
void crtn_bin_store_r2(uint8_t* end, int len, Frame* f);
void crtn_bin_multiply(Frame* f);
int crtn_bin_divide(Frame* f);  // 1 and register 2 unchanged when register 1 is zero
void crtn_bin_add(const uint8_t* src_end, uint8_t* dst_end, int src_len, int diff);
void crtn_bin_add_signed(const uint8_t* src_end, uint8_t* dst_end, int src_len, int diff);
void crtn_bin_subtract(const uint8_t* src_end, uint8_t* dst_end, int src_len, int diff);
void crtn_bin_subtract_signed(const uint8_t* src_end, uint8_t* dst_end, int src_len, int diff);
int crtn_bin_compare(const uint8_t* first, const uint8_t* second, int first_len, int second_len);
void crtn_bin_move(const uint8_t* src, uint8_t* dst, int src_len, int diff);
void crtn_bin_move_signed(const uint8_t* src, uint8_t* dst, int src_len, int diff);
void crtn_mul64(const uint64_t* a, uint64_t* b);
int crtn_div64(const uint64_t* a, uint64_t* b, int mode);  // 1 and b unchanged for a zero divisor
uint32_t crtn_isqrt32(uint32_t n);
void crtn_isqrt64_r2(Frame* f);

}  // extern "C"

// Operand descriptors and references: decoding the compact descriptor of an operand in the code stream into an
// operand area, reading counts, and resolving data references into addresses.
//
// Everything here reads code through a Cursor that knows where its bytes end: a descriptor or count that runs
// past the end is refused (error 161 in code, which the loader turns into 189 for a file), never read beyond.
// The byte layouts are the intermediate-code profile's (docs/intermediate-code.md, sections 5 and 8).
#pragma once

#include "zolvm/records.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zolvm {

// A position in code and the end of the bytes it may read.
struct Cursor {
    const uint8_t* p;
    const uint8_t* end;

    size_t left() const { return p <= end ? static_cast<size_t>(end - p) : 0; }
};

// ---- Control words ----

// Descriptor-decode control word.
namespace ctl {
inline constexpr uint32_t kClassMask = 0x7;
inline constexpr uint32_t kArea2 = 0x10;
inline constexpr uint32_t kCheck = 0x20;  // content check; for class 7 also: two-byte reference
inline constexpr uint32_t kCountDigits = 0x100;
inline constexpr uint32_t kNoCurrentParam = 0x800;
inline constexpr uint32_t kFormGiven = 0x1000;
inline constexpr uint32_t kLongForm = 0x2000;
inline constexpr uint32_t kLoaderCall = 0x0A00;  // no reference follows the descriptor
}  // namespace ctl

// Resolver control word (a separate space: 0x20 means a two-byte reference here).
namespace res {
inline constexpr uint32_t kPresent = 0x08;
inline constexpr uint32_t kSecondArea = 0x10;
inline constexpr uint32_t kTwoByteRef = 0x20;
inline constexpr uint32_t kMissingIsNull = 0x80;
}  // namespace res

inline constexpr uint32_t kRefNone = 0xFFFF;  // the data area itself (one-byte form 255)

// Kind-word flags beside the kind byte.
inline constexpr uint32_t kKindDataChecked = 0x100;
inline constexpr uint32_t kKindListItem = 0x4000;
inline constexpr uint32_t kKindByValue = 0x8000;
inline constexpr uint8_t kKindValue4 = 0x80;
inline constexpr uint8_t kKindValue8 = 0x81;

// ---- Constant tables ----

// Binary storage size by digit count: unsigned (0-38), signed (1-38; index 0 unused), native (1-38).
extern const uint8_t kBinarySizeUnsigned[39];
extern const uint8_t kBinarySizeSigned[39];
extern const uint8_t kBinarySizeNative[39];
// Digits that fit a binary item of 0-16 bytes.
extern const uint8_t kDigitsThatFit[17];
// Edit-symbol class by the high nibble of an edit byte.
extern const uint8_t kEditSymbolClass[16];

// ---- Counts ----

// Reads a variable-length count: false (cursor unchanged) when its bytes run past the end.
bool read_count(Cursor& c, int32_t* value);

// ---- Descriptors ----

// What a descriptor says, before its reference is resolved.
struct Descriptor {
    uint32_t kind;   // kind byte and kind-word flags
    int32_t length;  // bytes; -1 the caller's (loader call with the current-parameter length)
    uint32_t digits;
    int32_t scale;                // scale word: 20 minus the decimal places
    const uint8_t* inline_bytes;  // a literal's bytes, or an edited item's control string, in the code
    uint32_t inline_length;
    bool has_reference;
    uint32_t reference;  // kRefNone for the area itself
    bool current_param;  // the length is the current parameter's (resolved with the reference)
    uint32_t edit_classes;  // a numeric-edited item: the edit classes its control string holds (scan_edit_string)
    uint32_t edit_options;  // an edited item: the editing options byte (second byte of its control word)
};

// How to decode: the program's level and character set and the decode control word.
struct DecodeEnv {
    bool long_form_default;  // option bit 28: level 4 and above
    bool ebcdic;             // option 0x80
    bool data_check;         // option bit 16
};
DecodeEnv decode_env(const LoadRecord* record);

// Decodes one descriptor at the cursor (which is advanced past it and its reference). Returns 0, or 161 for a
// descriptor that is malformed or runs past the end.
int decode_descriptor(Cursor& c, uint32_t control, const DecodeEnv& env, Descriptor* out);

// The storage size of a numeric item of `kind`, `digits` and size class (0-2); 0 when the combination is not one.
uint32_t numeric_size(uint8_t kind, uint32_t digits, uint32_t size_class);

// Normalises a raw short-form kind (25, 31, 47, 57, 60, 63, 92) to the profile's numbering; other kinds stay.
uint32_t normalise_kind(uint32_t kind);

// What a numeric edit control string says of its item. Walking its bytes from the last (the right end of the
// picture), every digit position adds to `digits` (ops 4, 6 and 13; ops 5, 2 and 1 too when the currency sign,
// the plus sign or the minus sign floats, less the one position the floating symbol keeps); the digits met before
// the first decimal point (op 14) or assumed point (op 10) are the decimal places; `classes` is the union of the
// edit-symbol classes of every operation met. Options are the editing options of the numeric editing control word.
struct EditScan {
    uint32_t digits;
    uint32_t decimals;
    uint32_t classes;
};
EditScan scan_edit_string(const uint8_t* bytes, uint32_t count, uint32_t options);

// ---- Tests on operands ----

// 0 when the kind has bit 0x10 or 0x20 set and every byte is a space (0x20, or 0x40 with bit 0x20); else 1.
int all_space(const RtOperandArea& area);

// 1 for the names of run-time services that are never intermediate-code programs ("EXTFH", "_SORT",
// "EXTERNL", case-sensitive), else 0.
int reserved_name(std::string_view name);

// The numeric text of a routine number: below 128 three decimal digits, else the byte and a 0. Returns the
// text's length (3 or 2).
int number_text(uint32_t value, char out[4]);

// ---- Activations and resolution ----

// One running call of an entry: the addresses its caller passed. The interpreter pushes one per run; the
// resolver binds parameter records through the innermost.
struct Activation {
    EntryRecord* entry;
    const uint32_t* param_addresses;  // 4-byte address cells, 0 = not passed
    uint32_t param_count;
    Activation* outer;
};

// The calling thread's innermost activation (zolvm_st: the process's), or null.
Activation* current_activation();

// Makes an activation innermost for a scope.
class ActivationScope {
public:
    explicit ActivationScope(Activation* a);
    ~ActivationScope();
    ActivationScope(const ActivationScope&) = delete;
    ActivationScope& operator=(const ActivationScope&) = delete;

private:
    Activation* activation_;
};

// The program's first data area, created on first use: filled with the fill byte, then given the packed
// initial values. Null when it cannot be allocated.
uint8_t* working_data(LoadRecord* record);
// The shared data area, created the same way on first use; null when the program has none.
uint8_t* shared_data(LoadRecord* record);
// Applies the program's pointer table to its first data area once (the first call): each cell receives the
// address of its item, at its width. 0, 105 when the data area cannot be had, or 203 when an item's address
// cannot be resolved or does not fit a cell of 1 to 3 bytes (the table is then tried again at the next call).
int set_pointer_table(LoadRecord* record);
// Whether a pointer table (extra area 1, `size` bytes) is well formed for the program: items whole, widths
// known, references of the program outside its parameter range, cells inside the first data area.
bool pointer_table_valid(const LoadRecord* record, const uint8_t* table, uint32_t size);

// Resolves reference `reference` with operand offset `offset`, a signed 32-bit value (flags: res::). On failure returns null and sets
// *error (203); with res::kMissingIsNull a missing base gives null with *error 0. When `area_end` is given it
// receives the end of the program area the address lies in (the first data, shared or overlay area), or null
// when the address lies in memory the program does not own (a caller's parameter, an address from a cell).
void* resolve_reference(LoadRecord* record, const Activation* activation, uint32_t reference, uint32_t offset,
                        uint32_t flags, int* error, const uint8_t** area_end = nullptr);

// Whether `reference` resolves to the same address every time during one run of a program: true for the data
// area itself, the program's own items, its shared items and its parameters (the caller's items, fixed for the
// run); false for an item reached through an address cell (the indirect range), whose cell the program may change.
// The ranges are tried in resolve_reference's order. Says nothing of an index field, which moves any operand.
bool fixed_reference(const LoadRecord* record, uint32_t reference);

// The length a parameter description gives for the record that `reference` names in the running entry; -1 when
// there is none.
int32_t current_param_length(LoadRecord* record, const Activation* activation, uint32_t reference);

}  // namespace zolvm

extern "C" {
// The resolver each load record carries (also installed in rtDynResolveHookSlot): reference 0xFFFF with flag 16
// clear/set gives the first/second data area plus the operand offset; any other reference its table value over
// the base its range selects. A missing base raises 203 unless flag 0x80 is set (then null).
[[gnu::visibility("default")]] void* hBt_xe_int_drt_resolve(RtContext* ctx, void* load_record, uint32_t reference,
                                                            uint32_t offset, int kind, int flags);

// Decodes the operand at *ip into operand area 1 or 2 of the thread's interpreter block and resolves its
// reference; *ip is advanced. Returns the data kind, or -1 after raising the error (161, 203).
int xe_decode_operand(RtContext* ctx, const uint8_t** ip, const uint8_t* end, zolvm::LoadRecord* record,
                      uint32_t control);

// Reads a reference (one or two bytes by resolver bit 0x20) at *ip and resolves it; null after raising 203.
void* xe_resolve_operand(RtContext* ctx, const uint8_t** ip, const uint8_t* end, zolvm::LoadRecord* record,
                         uint32_t mode);
}

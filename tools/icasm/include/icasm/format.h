// The intermediate-code profile as constants: header offsets, option bits, data kinds, operand classes, the
// opcode descriptor table and the count form. docs/intermediate-code.md is the prose of this header; the two
// change together.
//
// This header is what the builder and the assembler write from. It holds no state; everything is constexpr.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zv::icasm {

constexpr std::size_t kBlockSize = 256;
constexpr std::size_t kHeaderSize = 2 * kBlockSize;

// Block 1 (the record header), offsets from the start of the file.
namespace block1 {
constexpr std::size_t kIdent = 0;            // 25 bytes, not checked
constexpr std::size_t kRecordType = 152;     // "root " or five spaces; "seg " in a segment file
constexpr std::size_t kSegmentNumber = 156;  // segment files only, not checked
constexpr std::size_t kFillByte = 253;
constexpr std::string_view kIdentText = "ZOLVM INTERMEDIATE CODE  ";
constexpr std::string_view kSegmentIdentText = "ZOLVM INTERMEDIATE SEG   ";
constexpr std::string_view kRootType = "root ";
constexpr std::string_view kSegmentType = "seg ";
}  // namespace block1

// The 25 bytes by which the run-time recognises the other code-file kind.
constexpr std::string_view kOtherKindSignature = "ZOLVM GENERATED CODE FILE";

// Program header fields, offsets from the start of block 2 (file offset 256).
enum class Field : std::uint16_t {
    InitValuesOffset = 0,
    MainImageOffset = 8,
    EntryPointOffset = 12,
    DataRefOffset = 16,
    SegmentTablesOffset = 20,
    DirectoryOffset = 24,
    ExtraAreaOffset = 28,
    Copied40 = 40,
    InitValuesSize = 44,
    MainImageSize = 48,
    OverlaySize = 56,
    DirectoryLength = 60,
    Copied64 = 64,
    ExtraAreaSize = 68,
    DirectoryCount = 82,
    EntryPointCount = 86,
    DataRefCount = 88,
    IndirectFirst = 92,
    IndirectEnd = 94,
    AttributeWord = 100,
    Byte104 = 104,
    CodeModelCopy = 105,
    StartEntry = 116,
    ReturnCodeRef = 118,
    RunUnitArea = 120,
    SecondReturnCodeRef = 122,
    RunOptions = 134,
    RefuseFlags = 135,
    EntryPointWidth = 136,
    DataRefWidth = 137,
    OptionByte139 = 139,
    ModelOptions = 140,
    Options141 = 141,
    Options142 = 142,
    Level = 143,
    CharSet = 147,
    ParamFirst = 152,
    WorkingSize = 154,
    ParamEnd = 158,
    BaseEntry = 170,
    CodeAreaEnd = 172,
    RequestOptions = 188,
    SharedFirst = 190,
    SharedEnd = 192,
    SharedInitOffset = 194,
    SharedInitSize = 198,
    SharedSize = 202,
    OptionWord208 = 208,
    Options210 = 210,
    ExtensionOffset = 212,
    Copied216 = 216,
    CollatingOffset = 224,
    SymbolOptions = 228,
    CurrencySign = 229,
};

// Width in bytes of each header field (1, 2 or 4).
constexpr std::size_t field_width(Field f) {
    switch (f) {
        case Field::Byte104:
        case Field::CodeModelCopy:
        case Field::RunOptions:
        case Field::RefuseFlags:
        case Field::EntryPointWidth:
        case Field::DataRefWidth:
        case Field::OptionByte139:
        case Field::ModelOptions:
        case Field::Options141:
        case Field::Options142:
        case Field::Level:
        case Field::CharSet:
        case Field::Options210:
        case Field::RequestOptions:
        case Field::SymbolOptions:
        case Field::CurrencySign:
            return 1;
        case Field::DirectoryCount:
        case Field::EntryPointCount:
        case Field::DataRefCount:
        case Field::IndirectFirst:
        case Field::IndirectEnd:
        case Field::AttributeWord:
        case Field::StartEntry:
        case Field::ReturnCodeRef:
        case Field::RunUnitArea:
        case Field::SecondReturnCodeRef:
        case Field::ParamFirst:
        case Field::ParamEnd:
        case Field::SharedFirst:
        case Field::SharedEnd:
        case Field::OptionWord208:
        case Field::Copied216:
        case Field::BaseEntry:
            return 2;
        default:
            return 4;
    }
}

// File offset of a header field.
constexpr std::size_t field_offset(Field f) {
    return kBlockSize + static_cast<std::size_t>(f);
}

// Header bits the assembler sets from its source.
namespace bits {
constexpr std::uint8_t kRunStartOption = 0x01;        // byte 134
constexpr std::uint8_t kRunSoftErrorFrame = 0x04;     // byte 134
constexpr std::uint8_t kModelDataCheck = 0x40;        // byte 140
constexpr std::uint8_t kOpt141PerformReturn = 0x40;   // byte 141 bit 6: option bit 20
constexpr std::uint8_t kOpt141PerformEnd = 0x10;      // byte 141 bits 3-4 = 2: option bit 21
constexpr std::uint8_t kOpt142DivideCheck = 0x02;     // option bit 24
constexpr std::uint8_t kOpt142IndexCheck = 0x04;      // option bit 25
constexpr std::uint8_t kOpt210NoCheckMove = 0x04;     // option bit 26
constexpr std::uint8_t kOpt210NoCheckCompare = 0x08;  // option bit 27
constexpr std::uint8_t kCharSetEbcdic = 0x80;         // byte 147
constexpr std::uint8_t kCharSetLocale = 0x20;         // byte 147
constexpr std::uint16_t kWord208Resident = 0x0001;
constexpr std::uint8_t kSymbolDecimalComma = 0x01;    // byte 228: the decimal point is a comma
constexpr std::uint8_t kSymbolCurrencyGiven = 0x02;   // byte 228: the currency sign is byte 229
constexpr std::uint8_t kRequestEntryCodeArea = 0x02;  // byte 188: code offsets count from an entry
// Byte 188: frame flags above a byte (low four bits of the 0xE4 open step) and the second return-code area (field
// 122); written only by a program that uses either, so other programs' files stay as they were.
constexpr std::uint8_t kRequestFrameFlagsWord = 0x08;
constexpr std::uint8_t kOpt142ExtendedFileStatus = 0x01;  // option bit 22
constexpr std::uint8_t kEntryFrameTakesErrors = 0x02;     // directory +12: no user error handler is asked
constexpr std::uint16_t kAttrReturnCode4 = 0x0100;
constexpr std::uint16_t kAttrReturnCode8 = 0x0200;
}  // namespace bits

constexpr std::size_t kDirectoryEntrySize = 26;
// An entry description of the old layout (format level 1): BE16 next, BE16 name and BE16 parameter-list offsets,
// the option and segment bytes, the BE32 code offset, the BE16 parameter count and the BE16 value; no run unit.
constexpr std::size_t kOldDirectoryEntrySize = 16;
constexpr std::size_t kParamDescHeader = 7;  // next, record, reserved, descriptor byte
constexpr std::uint32_t kNoRunUnit = 0xFFFFFFFF;
constexpr std::uint16_t kNoReference = 0xFFFF;
constexpr std::size_t kIndexBlockSize = 16;  // index and address cells at the start of the first data area
constexpr int kFirstOverlaySegment = 50;
constexpr int kLastOverlaySegment = 99;

// Operand classes (bits 0-2 of a decode mode).
enum class OperandClass : std::uint8_t {
    Alphanumeric = 0,
    Numeric = 1,
    Edited = 2,
    NumericLiteral = 3,
    SignConvention = 4,
    Group = 5,
    Count = 6,
    CallerKind = 7,
};

// Data kinds (the low byte of an operand's kind word). EBCDIC adds kEbcdic to the display and literal kinds.
namespace kind {
constexpr std::uint8_t kEbcdic = 0x20;
constexpr std::uint8_t kBinarySigned = 0x00;
constexpr std::uint8_t kBinaryUnsigned = 0x02;
constexpr std::uint8_t kNativeSigned = 0x04;
constexpr std::uint8_t kNativeUnsigned = 0x06;
constexpr std::uint8_t kFloat4 = 0x08;
constexpr std::uint8_t kFloat8 = 0x09;
constexpr std::uint8_t kPackedSigned = 0x0C;
constexpr std::uint8_t kPackedUnsigned = 0x0E;
constexpr std::uint8_t kDisplaySigned = 0x10;
constexpr std::uint8_t kDisplayUnsigned = 0x12;
constexpr std::uint8_t kDisplayTrailingSep = 0x14;
constexpr std::uint8_t kDisplayLeadingSep = 0x16;
constexpr std::uint8_t kNumericEdited = 0x11;
constexpr std::uint8_t kAlnumEdited = 0x13;
constexpr std::uint8_t kAlphanumeric = 0x18;
constexpr std::uint8_t kAlnumLiteral = 0x9A;
constexpr std::uint8_t kPatternLiteral = 0x9B;
constexpr std::uint8_t kGroup = 0x8F;

constexpr bool is_display(std::uint8_t k) {
    return (k & 0x10) != 0 && k != kGroup;
}
constexpr bool is_literal(std::uint8_t k) {
    return (k & 0x30) != 0 && (k & 0x8E) == 0x8A;
}
}  // namespace kind

// Short-form numeric types (bits 5-7 of byte g), in the order of the profile's table.
constexpr std::array<std::uint8_t, 8> kShortFormTypeKinds = {
    kind::kDisplayUnsigned, kind::kDisplaySigned,  kind::kDisplayTrailingSep, kind::kDisplayLeadingSep,
    kind::kPackedSigned,    kind::kPackedUnsigned, kind::kBinarySigned,       kind::kBinaryUnsigned};

// Storage-size tables of the descriptor decode.
// clang-format off
constexpr std::array<std::uint8_t, 39> kBinarySizeUnsigned = {0,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,
                                                              6,  6,  7,  7,  8,  8,  8,  9,  9,  10, 10, 10, 11,
                                                              11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16};
// Indexed by digits 1-38 (entry 0 unused).
constexpr std::array<std::uint8_t, 39> kBinarySizeSigned = {0,  1,  1,  2,  2,  3,  3,  4,  4,  4,  5,  5,  6,
                                                            6,  6,  7,  7,  8,  8,  9,  9,  9,  10, 10, 11, 11,
                                                            11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 16, 16, 16};
constexpr std::array<std::uint8_t, 17> kDigitsThatFit = {0,  2,  4,  7,  9,  12, 14, 16, 19,
                                                         21, 24, 26, 28, 31, 33, 36, 38};
// clang-format on

constexpr std::uint8_t native_binary_size(int digits) {
    return digits <= 4 ? 2 : digits <= 9 ? 4 : digits <= 18 ? 8 : 16;
}

// The 256-entry opcode descriptor table of the opcode loop, one row per opcode.
//   0x8000 decode operands: 0x0800 a first operand (mode bits 8-14), 0x0008 a second (mode bits 0-6)
//   0x4000 without 0x8000: (descriptor & 7) fixed bytes follow the opcode
//   0x0000-0x0016: one of 23 skip rules; 0x003F: unused opcode
std::uint16_t opcode_descriptor(std::uint8_t opcode);
constexpr std::uint16_t kUnusedOpcode = 0x003F;

// Length of the 0xA7 sub-codes' fixed part, as the skip rule reads it (sub-codes 0-22).
constexpr std::array<std::int8_t, 23> kA7SubcodeLength = {2, 6, 2, 2, 2, 2, 0, 2, 0, 0, 4, 4,
                                                          2, 2, 2, 2, 2, 0, 0, 0, 0, 2, 4};

// The variable-length count form; returns the number of bytes written into out (1-4), or 0 when the value
// cannot be written in that form (0x10000000-0xEFFFFFFF).
std::size_t encode_count(std::int32_t value, std::uint8_t out[4]);

}  // namespace zv::icasm

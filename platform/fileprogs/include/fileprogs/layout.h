// Record layouts as the run-time keeps them once loaded: the byte records that DFSTRCNV writes into a virtual
// file (the layout-file header, one LAYOUTHEADER per layout, its FIELD descriptions, its CONDITIONs and its value
// image), and the parameter blocks of the layout programs DFSTRCNV, WHATSTR and FRMTDIO and of the conversion
// program CONVSUB2.
//
// Numbers are in host order (little-endian here), except a FIELD's length at offset 132, which is stored
// big-endian in the virtual file. Every record is a byte array read and written through the offsets below; the
// image's shape is described in docs/record-layout.md. Addresses that the blocks carry in 32-bit slots are
// handles of platform/base's handle table (kind kBufferKind), never raw pointers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::layout {

// ---- The loaded image -----------------------------------------------------------------------------------------

// The layout-file header: 15 bytes at position 56 of the virtual file.
inline constexpr std::size_t kFileHeaderPos = 56;
inline constexpr std::size_t kFileHeaderSize = 15;
inline constexpr std::size_t kFhFirstLayout = 0;  // 4: position of the first layout header
inline constexpr std::size_t kFhNumLayouts = 6;   // 1: number of layouts (at most 255)
inline constexpr std::size_t kFhImageSize = 7;    // 4: bytes of the whole image (ours; bounds every walk)
inline constexpr std::size_t kFirstLayoutPos = 72;  // where the compiler puts the first layout header

// LAYOUTHEADER: 225 bytes. Offsets 153-169 are counted from the header's own position.
inline constexpr std::size_t kHeaderSize = 225;
inline constexpr std::size_t kLhKind = 0;            // 1: '*' fits every record, else ' '
inline constexpr std::size_t kLhName = 1;            // 64: blank-padded
inline constexpr std::size_t kLhNameSize = 64;
inline constexpr std::size_t kLhHandle = 129;        // 4: layout number from 1
inline constexpr std::size_t kLhRecordLength = 133;  // 2
inline constexpr std::size_t kLhMaxNameLength = 135;  // 2: longest field name
inline constexpr std::size_t kLhCharSet = 141;       // 2: 1 ASCII, 2 EBCDIC, 0 not given
inline constexpr std::size_t kLhBack = 145;          // 4: distance back to the previous header, 0 for the first
inline constexpr std::size_t kLhForward = 149;       // 4: distance forward to the next header, 0 for the last
inline constexpr std::size_t kLhFirstField = 153;    // 4
inline constexpr std::size_t kLhLastField = 157;     // 4
inline constexpr std::size_t kLhFirstCondition = 161;  // 4: 0 = none
inline constexpr std::size_t kLhNumFields = 165;     // 4 (ours)
inline constexpr std::size_t kLhValueImage = 169;    // 4: record-shaped area of the conditions' low values
inline constexpr std::size_t kLhNumConditions = 173;  // 4 (ours)

// FIELD: 280 bytes, one per field, back to back from a layout's first field.
inline constexpr std::size_t kFieldSize = 280;
inline constexpr std::size_t kFName = 6;             // up to 117, NUL after the name
inline constexpr std::size_t kFNameMax = 116;
inline constexpr std::size_t kFNameLength = 123;     // 1
inline constexpr std::size_t kFNameLength2 = 124;    // 1
inline constexpr std::size_t kFCategory = 126;       // 1: Category below
inline constexpr std::size_t kFIntDigits = 127;      // 2
inline constexpr std::size_t kFDecDigits = 129;      // 2
inline constexpr std::size_t kFGroup = 131;          // 1: non-zero for a group item
inline constexpr std::size_t kFLength = 132;         // 4: big-endian in the virtual file
inline constexpr std::size_t kFPosition = 136;       // 2: first byte in the record, from 1
inline constexpr std::size_t kFDisplayWidth = 142;   // 2
inline constexpr std::size_t kFSigned = 144;         // 2: 1 when the field holds a sign (edit attribute)
inline constexpr std::size_t kFEdit146 = 146;
inline constexpr std::size_t kFEdit148 = 148;
inline constexpr std::size_t kFEdit150 = 150;
inline constexpr std::size_t kFNoInit = 155;         // 4: non-zero: record initialisation leaves the field
inline constexpr std::size_t kFWord159 = 159;
inline constexpr std::size_t kFWord161 = 161;
inline constexpr std::size_t kFBack = 193;           // 4: distance back to the previous field, 0 for the first
inline constexpr std::size_t kFForward = 197;        // 4: distance forward to the next, 0 for the last
inline constexpr std::size_t kFEdit231 = 231;
inline constexpr std::size_t kFEdit232 = 232;
inline constexpr std::size_t kFEdit234 = 234;
inline constexpr std::size_t kFPicture = 236;        // 30: the picture text, blank-padded
inline constexpr std::size_t kFPictureSize = 30;
inline constexpr std::size_t kFEdit266 = 266;

// Field categories (byte 126).
enum Category : std::uint8_t {
    kDisplay = 1,   // numeric digits as characters; signed: the sign in the last byte's zone
    kPacked = 2,    // packed decimal, sign in the last half byte
    kBinary = 3,    // big-endian two's complement (or unsigned)
    kComp1 = 4,     // 4-byte floating point
    kComp2 = 5,     // 8-byte floating point
    kText = 8,      // alphanumeric
};

// CONDITION: 26 bytes.
inline constexpr std::size_t kConditionSize = 26;
inline constexpr std::size_t kCNumber = 0;     // 4: condition number from 1 (ours)
inline constexpr std::size_t kCForward = 4;    // 4: distance forward to the next condition, 0 for the last
inline constexpr std::size_t kCLength = 16;    // 2: bytes tested
inline constexpr std::size_t kCPosition = 20;  // 2: first tested byte in the record, from 1

// ---- DFSTRCNV: load a record-layout file into a virtual file -------------------------------------------------

inline constexpr std::size_t kLoadBlockSize = 527;
inline constexpr std::size_t kLbFunction = 0;   // 1: '3' = load
inline constexpr std::size_t kLbHeapId = 1;     // 2: the virtual file to load into
inline constexpr std::size_t kLbName = 11;      // 255: the layout file's name, blank-padded
inline constexpr std::size_t kLbNameSize = 255;
inline constexpr std::size_t kLbMessage = 266;  // 259: why a file was refused ("line N: ..."), blank-padded
inline constexpr std::size_t kLbMessageSize = 259;
inline constexpr std::size_t kLbStatus = 525;   // 2: file status characters

// ---- WHATSTR: the layout of a record ---------------------------------------------------------------------------

inline constexpr std::size_t kSelectBlockSize = 28;
inline constexpr std::size_t kSbRecord = 0;       // 4: handle of the record bytes
inline constexpr std::size_t kSbHeapId = 4;       // 2
inline constexpr std::size_t kSbLength = 6;       // 2: the record's length
inline constexpr std::size_t kSbChosenHeap = 8;   // 2 (out)
inline constexpr std::size_t kSbChosenPos = 10;   // 4 (out)
inline constexpr std::size_t kSbFailedPos = 14;   // 4 (out)
inline constexpr std::size_t kSbResult = 26;      // 2 (out): 0 chosen, 3 a layout's test failed, 9 none fits

// ---- FRMTDIO: one field shown, edited, stored ------------------------------------------------------------------

inline constexpr std::size_t kParamsSize = 97;
inline constexpr std::size_t kPResult = 0;        // 4: 0 done, 3 cursor left the field, 6 not a valid number
inline constexpr std::size_t kPKeyKind = 4;       // 1: '1' special key, '3' character
inline constexpr std::size_t kPKeyChar = 5;       // 1
inline constexpr std::size_t kPColumn = 6;        // 2: cursor column from 1
inline constexpr std::size_t kPDisplay = 10;      // 4: handle of the display buffer
inline constexpr std::size_t kPDisplayWidth = 14;  // 2
inline constexpr std::size_t kPFieldLength16 = 16;  // 2
inline constexpr std::size_t kPHex1 = 18;         // 4: handle of the first hex line (high half bytes)
inline constexpr std::size_t kPHex2 = 22;         // 4: handle of the second hex line (low half bytes)
inline constexpr std::size_t kPData = 26;         // 4: handle of the field's bytes in the record
inline constexpr std::size_t kPFieldLength = 30;  // 2
inline constexpr std::size_t kPOne = 33;          // 2: 1
inline constexpr std::size_t kPWidth = 35;        // 2
inline constexpr std::size_t kPMode = 37;         // 2
inline constexpr std::size_t kPOption = 39;       // 2
inline constexpr std::size_t kPHexRow = 41;       // 2: from 1
inline constexpr std::size_t kPCategory = 44;     // 2
inline constexpr std::size_t kPIntDigits = 46;    // 2
inline constexpr std::size_t kPEdit150 = 48;      // 2
inline constexpr std::size_t kPKeyCode = 50;      // 2
inline constexpr std::size_t kPDecDigits = 52;    // 2
inline constexpr std::size_t kPEdit266 = 54;      // 2
inline constexpr std::size_t kPSigned = 56;       // 2: FIELD 144
inline constexpr std::size_t kPEdit146 = 58;
inline constexpr std::size_t kPEdit148 = 60;
inline constexpr std::size_t kPEdit231 = 62;      // 1
inline constexpr std::size_t kPEdit232 = 63;
inline constexpr std::size_t kPEdit234 = 65;
inline constexpr std::size_t kPPicture = 67;      // 30

// FRMTDIO function codes and results.
enum FrmtdioCode : std::int32_t { kInitField = 1, kOpenField = 2, kToData = 3, kAcceptKey = 4 };
inline constexpr std::int32_t kResultDone = 0;
inline constexpr std::int32_t kResultLeftField = 3;
inline constexpr std::int32_t kResultNotNumeric = 6;

// Key codes of FRMTDIO's code 4 (offset 50): 0 is a character (offset 5).
enum KeyCode : std::uint16_t { kKeyChar = 0, kKeyLeft = 1, kKeyRight = 2, kKeyBackspace = 3, kKeyDelete = 4 };

// ---- CONVSUB2 -------------------------------------------------------------------------------------------------

inline constexpr std::size_t kControlSize = 21;
inline constexpr std::size_t kCtFunction = 0;
inline constexpr std::size_t kCtPrintClass = 1;
inline constexpr std::size_t kCtResult = 2;
inline constexpr std::size_t kCtBatch = 4;
inline constexpr std::size_t kCtRead = 8;
inline constexpr std::size_t kCtWritten = 12;
inline constexpr std::size_t kCtCharSet = 16;
inline constexpr std::size_t kCtFlpt = 17;
inline constexpr std::size_t kCtReportKind = 18;
inline constexpr std::size_t kCtHeapId = 19;

}  // namespace zv::layout

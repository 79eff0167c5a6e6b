// The file control description: the 100-byte record that every call of the file handler works on, and the
// two-byte operation codes passed beside it.
//
// Numbers in the description are big-endian, except the three reference slots (record area, file name, key
// definition block) and the record address, which are in host order. The reference slots hold 32-bit handles of
// platform/base's process-wide handle table, never raw addresses: the owner of a buffer registers it and puts
// the handle in the slot; the handler resolves the handle with the size it needs and refuses the call when the
// handle is stale or the buffer too small. One table here names every offset; nothing else spells them out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::fcd {

inline constexpr std::size_t kSize = 100;

// Offsets of the fields, from the first byte of the description.
inline constexpr std::size_t kStatus = 0;          // 2 characters: "00", "02", "10", "22", "23", "9" + binary
inline constexpr std::size_t kStatusHandling = 4;  // the run-time's EXTFH only: bit 0 the program tests every status
inline constexpr std::size_t kOrganization = 5;    // 0 line sequential, 1 sequential, 2 indexed, 3 relative
inline constexpr std::size_t kAccessMode = 6;      // 0x88 open/create, 0x80 extend and delete-file
inline constexpr std::size_t kOpenMode = 7;        // 128 closed; after an open 0 input, 1 output, 2 i-o, 3 extend
inline constexpr std::size_t kNameLength = 11;     // BE16: bytes of the name in the name buffer
inline constexpr std::size_t kOptions24 = 24;      // 0x14 input open, 0x01 output/extend open and every create
inline constexpr std::size_t kOptions25 = 25;      // 0x20 open, 0x80 create (make a new file)
inline constexpr std::size_t kPercent = 32;        // 0-100: start at a percentage, get the percentage
inline constexpr std::size_t kFormat = 34;         // file (index) format code
inline constexpr std::size_t kMaxRecLen = 38;      // BE16
inline constexpr std::size_t kRelRecNum = 43;      // BE32, relative record number (relative files)
inline constexpr std::size_t kRecordingMode = 47;  // 0 fixed, 1 variable
inline constexpr std::size_t kCurRecLen = 48;      // BE16
inline constexpr std::size_t kMinRecLen = 50;      // BE16
inline constexpr std::size_t kKeyOfRef = 52;       // BE16: key number; after "22" on a write, the duplicated key
inline constexpr std::size_t kEffKeyLen = 54;      // BE16: bytes of the key compared by a start (0: whole key)
inline constexpr std::size_t kRecordArea = 56;     // host-order handle: the record buffer
inline constexpr std::size_t kFileName = 60;       // host-order handle: the name buffer
inline constexpr std::size_t kKeyDefBlock = 64;    // host-order handle: the key definition block, 0 if none
inline constexpr std::size_t kRecordAddress = 72;  // host order: byte offset of the record in the data file
inline constexpr std::size_t kFileHandle = 80;     // host order: the handler's own open-file handle, 0 closed
inline constexpr std::size_t kCompression = 78;    // data compression code (stored, not applied)
inline constexpr std::size_t kFlags91 = 91;        // 0x40: i-o open
inline constexpr std::size_t kFlags93 = 93;        // 0x40: rewrite/delete act on the record at the address
inline constexpr std::size_t kFlags95 = 95;        // 0x08: variable-length catalog entry applied
inline constexpr std::size_t kNewCharset = 96;     // code set recorded in a new file's header (0: none)
inline constexpr std::size_t kNewFlpt = 97;        // floating-point format recorded in a new file's header
inline constexpr std::size_t kIncompleteCount = 84;  // BE32, CONVSUB2's input block: records read incomplete (04)

inline constexpr std::uint8_t kOpenModeClosed = 128;
inline constexpr std::uint8_t kProgramTakesStatuses = 0x01;  // in kStatusHandling: EXTFH raises no status
inline constexpr std::uint8_t kCreateFlag = 0x80;  // in kOptions25
inline constexpr std::uint8_t kByAddressFlag = 0x40;  // in kFlags93

inline constexpr std::uint8_t kOrgLineSequential = 0;
inline constexpr std::uint8_t kOrgSequential = 1;
inline constexpr std::uint8_t kOrgIndexed = 2;
inline constexpr std::uint8_t kOrgRelative = 3;
inline constexpr std::uint8_t kOrgUnknown = 255;  // a file without a header

// Whether a file of this organisation and format keeps an index file beside its data file: indexed files (format
// 15 among them), except the formats 5, 6 and 8, which keep their index inside the data file. A sequential file
// of format 15 has none (the handler never makes one for it): the index file its name resolves to belongs to
// another file (cust.esd and cust.dat both resolve to cust.idx), which deleting, backing up or converting into
// the sequential file must not touch.
constexpr bool keeps_index_file(int organization, int format) {
    return organization == kOrgIndexed && format != 5 && format != 6 && format != 8;
}

// The largest record length a file may have.
inline constexpr std::uint16_t kMaxRecordLength = 63488;

// Operation codes: first byte, second byte, as a 16-bit value (first byte high).
enum class Op : std::uint16_t {
    OpenInput = 0xFA00,
    OpenOutput = 0xFA01,
    OpenIO = 0xFA02,
    OpenExtend = 0xFA03,
    ReadPrevious = 0xFAF9,
    ReadNext = 0xFA8D,
    ReadRandom = 0xFAF6,
    ReadAtAddress = 0xFA8F,
    StartEqual = 0xFAE9,         // key (prefix of the effective length) equal
    StartGreater = 0xFAFE,       // greater
    StartNotLess = 0xFAEA,       // greater or equal
    StartLess = 0xFAFF,          // less
    StartNotGreater = 0xFAEB,    // less or equal
    StartAtPercentage = 0x2000,  // the bytes 0x20, 0x00
    Write = 0xFAF3,
    Rewrite = 0xFAF4,
    Delete = 0xFAF7,
    GetPercentage = 0x0013,
    Close = 0xFA80,
    DeleteFile = 0xFAF8,
};

// An operation code as its two bytes in memory order.
struct OpCode {
    std::uint8_t bytes[2];
};
constexpr OpCode code_of(Op op) {
    const auto v = static_cast<std::uint16_t>(op);
    return OpCode{{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)}};
}

// The twenty codes in their fixed order.
inline constexpr OpCode kOpCodes[20] = {
    code_of(Op::OpenInput),       code_of(Op::OpenOutput),        code_of(Op::OpenIO),
    code_of(Op::OpenExtend),      code_of(Op::ReadPrevious),      code_of(Op::ReadNext),
    code_of(Op::ReadRandom),      code_of(Op::ReadAtAddress),     code_of(Op::StartEqual),
    code_of(Op::StartGreater),    code_of(Op::StartNotLess),      code_of(Op::StartLess),
    code_of(Op::StartNotGreater), code_of(Op::StartAtPercentage), code_of(Op::Write),
    code_of(Op::Rewrite),         code_of(Op::Delete),            code_of(Op::GetPercentage),
    code_of(Op::Close),           code_of(Op::DeleteFile),
};

// The kind under which buffers named by a description are registered in the handle table.
inline constexpr std::uint32_t kBufferKind = 0x46434442;  // "FCDB"

// File status values. Two-character statuses are the language's; "9" statuses carry a binary second byte.
struct Status {
    char first;
    char second;
    constexpr bool operator==(const Status&) const = default;
};
inline constexpr Status kOk{'0', '0'};
inline constexpr Status kOkDuplicate{'0', '2'};     // written; an alternate key that allows duplicates has one
inline constexpr Status kIncomplete{'0', '4'};      // read, but not whole: cut to the maximum, or torn at the end
inline constexpr Status kEndOfFile{'1', '0'};
inline constexpr Status kSequenceError{'2', '1'};   // rewrite changed the prime key
inline constexpr Status kDuplicateKey{'2', '2'};
inline constexpr Status kNotFound{'2', '3'};        // no record with that key, number or address
inline constexpr Status kAlreadyOpen{'4', '1'};
inline constexpr Status kNotOpen{'4', '2'};
inline constexpr Status kNoCurrentRecord{'4', '3'};
inline constexpr Status kBadLength{'4', '4'};       // length outside minimum/maximum, or shorter than a key
inline constexpr Status kNoNextRecord{'4', '6'};    // read after end of file or a failed start
inline constexpr Status kNotOpenForRead{'4', '7'};
inline constexpr Status kNotOpenForWrite{'4', '8'};
inline constexpr Status kNotOpenForUpdate{'4', '9'};
inline constexpr Status kBadName{'9', 4};           // illegal file name (empty, too long, NUL byte)
inline constexpr Status kDiskFull{'9', 7};          // a write failed
inline constexpr Status kFileNotFound{'9', 13};
inline constexpr Status kAccessDenied{'9', 37};
inline constexpr Status kCorrupt{'9', 41};          // malformed header, key block or index
inline constexpr Status kLocked{'9', 65};           // the index file is locked by another process
inline constexpr Status kMismatch{'9', (char)139};  // description disagrees with the file, or is unusable
inline constexpr Status kBadOperation{'9', (char)160};  // unknown code, or not possible on this organisation
inline constexpr Status kNoHeader{'9', (char)161};      // the file has no header
inline constexpr Status kBadReference{'9', (char)162};  // a reference slot is stale or its buffer too small
inline constexpr Status kExists{'9', (char)163};        // rename or copy target exists
inline constexpr Status kBadLayoutFile{'9', (char)164};  // a record-layout file breaks a rule of its format
inline constexpr Status kNotAvailable{'9', (char)200};  // the routine could not be bound (callers' own status)

// The status as the 16-bit integer the FS_ routines return (first byte high).
constexpr int status_value(Status s) {
    return (static_cast<std::uint8_t>(s.first) << 8) | static_cast<std::uint8_t>(s.second);
}

}  // namespace zv::fcd

// FILE_CONTROL_BLOCK: the 697-byte description of one data file that recordkit fills and hands to the run-time's
// file programs. The fields before the file control description are in host order (little-endian); the
// description's own numbers are big-endian (fileprogs/fcd.h names its offsets). The block is a byte array read
// and written through the offsets below, never through a cast structure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileprogs/fcd.h"

namespace zv::recordkit {

namespace fcb {
inline constexpr std::size_t kName = 0;               // 260: external name, blank-padded
inline constexpr std::size_t kNameSize = 260;
inline constexpr std::size_t kFileSize = 260;         // 8: signed 64-bit, host order
inline constexpr std::size_t kCreateDay = 268;
inline constexpr std::size_t kCreateMonth = 269;
inline constexpr std::size_t kCreateYear = 270;       // 2: host order
inline constexpr std::size_t kCreateHour = 272;
inline constexpr std::size_t kCreateMinute = 273;
inline constexpr std::size_t kCreateSecond = 274;
inline constexpr std::size_t kCreateHundredths = 275;  // always 0
inline constexpr std::size_t kCharSet = 276;          // 1 ANSI, 2 EBCDIC
inline constexpr std::size_t kFlpt = 277;
inline constexpr std::size_t kLayoutNameLength = 279;  // 2: host order, without trailing blanks
inline constexpr std::size_t kLayoutName = 281;       // 260: blank-padded
inline constexpr std::size_t kDSOrg = 541;            // 4: host order
inline constexpr std::size_t kDSRecFm = 545;          // 4: host order
inline constexpr std::size_t kDSName = 549;           // 44: blank-padded
inline constexpr std::size_t kDSNameSize = 44;
inline constexpr std::size_t kDSLRecL = 593;          // 4: host order
inline constexpr std::size_t kFcd = 597;              // 100: FILE_CONTROL_DESCRIPTION
inline constexpr std::size_t kSize = 697;
}  // namespace fcb

static_assert(fcb::kFcd + fcd::kSize == fcb::kSize, "the description ends the block");
static_assert(fcb::kDSLRecL + 4 == fcb::kFcd && fcb::kLayoutName + 260 == fcb::kDSOrg);

struct FILE_CONTROL_BLOCK {
    std::uint8_t bytes[fcb::kSize];
};
static_assert(sizeof(FILE_CONTROL_BLOCK) == 697, "FILE_CONTROL_BLOCK is 697 bytes");

// The three byte-order swaps the description's big-endian fields go through.
constexpr std::uint16_t Swap16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }
constexpr std::uint32_t Swap32(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr std::uint64_t Swap64(std::uint64_t v) {
    return (static_cast<std::uint64_t>(Swap32(static_cast<std::uint32_t>(v))) << 32) | Swap32(static_cast<std::uint32_t>(v >> 32));
}

// The operation codes in their fixed order (the table passed by address to FHREDIR).
using FH_OPERATION_CODE = fcd::OpCode;
enum FhOp : int {
    kOpenInput, kOpenOutput, kOpenIO, kOpenExtend, kReadPrevious, kReadNext, kReadRandom, kReadAtAddress,
    kStartE9, kStartFE, kStartEA, kStartFF, kStartEB, kStartAtPercentage, kWrite, kRewrite, kDeleteRecord,
    kGetPercentage, kClose, kDeleteFile,
};
inline constexpr const FH_OPERATION_CODE* kFhCodes = fcd::kOpCodes;

}  // namespace zv::recordkit

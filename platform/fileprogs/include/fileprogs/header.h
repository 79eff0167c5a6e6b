// The data-file header and the key definition block: the one reader and writer of both formats
// (docs/data-file-format.md).
//
// A header is 128 bytes at the start of a variable-length sequential or relative file and of every indexed
// data file; an indexed file's key definition block follows it. Both are read from bytes that come from disk,
// so the readers trust nothing: every length, count and offset is checked against the bytes given and against
// the record lengths, and a header whose checksum does not match is refused. A refused header is never partly
// applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#define FILEPROGS_API [[gnu::visibility("default")]]

namespace zv::fileprogs {

inline constexpr std::size_t kHeaderSize = 128;
inline constexpr std::uint8_t kMagic[4] = {'Z', 'V', 'D', 'F'};
inline constexpr std::uint16_t kHeaderVersion = 1;
// Largest key definition block the reader accepts (the block's own length field is 16 bits).
inline constexpr std::size_t kMaxKeyBlock = 65535;
// An indexed file's commit stamp: 8 bytes (big-endian) at this offset of the header, outside its checksum, which
// the handler stores before each commit of the index (which records the same count): an index copied from an
// earlier state of the file lags behind it.
inline constexpr std::size_t kOffCommitStamp = 40;
// An indexed file's change-log mark: two 8-byte numbers (big-endian), outside the header's checksum as the stamp
// is. At this offset, the commit stamp + 1 of the batch whose change log holds acknowledged changes (0: none);
// after it, how many entries that log holds at least. A log found shorter than its mark says, or missing, was
// cut or lost: its changes are not undone in silence.
inline constexpr std::size_t kOffLogMark = 48;
inline constexpr std::size_t kOffLogEntries = 56;
// The header's bytes that change while the file is in use (the stamp and the mark): counted as zeros by its
// checksum.
inline constexpr std::size_t kVolatileHeaderEnd = 64;

struct DateTime {
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct KeyComponent {
    std::uint8_t flags = 0;
    std::uint8_t type = 0;
    std::uint32_t offset = 0;  // in the record, from 0
    std::uint32_t length = 0;
};

struct KeyDefinition {
    std::uint8_t flags = 0;        // 0x10 prime, 0x02 sparse, 0x40 duplicates allowed
    std::uint8_t compression = 0;  // stored, not applied
    std::uint8_t sparse_char = 0;
    std::vector<KeyComponent> components;

    static constexpr std::uint8_t kPrime = 0x10;
    static constexpr std::uint8_t kSparse = 0x02;
    static constexpr std::uint8_t kDuplicates = 0x40;

    std::uint32_t length() const;
    bool allows_duplicates() const { return (flags & kDuplicates) != 0; }
    bool is_sparse() const { return (flags & kSparse) != 0; }
};

struct FileHeader {
    std::uint8_t organization = 0;
    std::uint8_t recording_mode = 0;
    std::uint8_t format = 3;
    std::uint8_t compression = 0;
    std::uint8_t charset = 1;
    std::uint8_t flpt = 0;
    std::uint16_t min_length = 0;
    std::uint16_t max_length = 0;
    DateTime created;
    // Indexed files: a random number given at creation, which the index records too, so that an index made for
    // another file is known for one (0: not recorded).
    std::uint64_t file_id = 0;
    std::uint32_t data_start = kHeaderSize;
    std::vector<std::uint8_t> key_block;  // indexed files only
};

enum class HeaderResult { Ok, NoHeader, Malformed };

// Reads a header (and its key block) from the first bytes of a file. NoHeader when the bytes do not start with
// the magic; Malformed (with a reason) for anything else that is wrong. `out` is written only on Ok.
FILEPROGS_API HeaderResult parse_header(std::span<const std::uint8_t> bytes, FileHeader& out, std::string* why);

// The header bytes (128 + key block) for `h`; data_start is set to their length.
FILEPROGS_API std::vector<std::uint8_t> build_header(FileHeader& h);

// Checks a key definition block against a maximum record length and decodes it; false (with a reason) when any
// length, count or offset is out of place.
FILEPROGS_API bool parse_key_block(std::span<const std::uint8_t> block, std::uint16_t max_record_length,
                                   std::vector<KeyDefinition>& keys, std::string* why);

// The key block's length field, or 0 when fewer than two bytes are given.
FILEPROGS_API std::size_t key_block_length(std::span<const std::uint8_t> block);

// Builds a key definition block from decoded keys (the layout of parse_key_block); empty when the block would be
// longer than kMaxKeyBlock, which its length field cannot hold.
FILEPROGS_API std::vector<std::uint8_t> build_key_block(const std::vector<KeyDefinition>& keys);

}  // namespace zv::fileprogs

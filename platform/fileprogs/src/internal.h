// Helpers shared by the file programs: names in blank-filled buffers, errno to file status, status bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fileprogs/fcd.h"
#include "fileprogs/pause_points.h"

namespace zv::fileprogs {

// The name held in a blank-filled buffer of at most `size` bytes (it also ends at a NUL byte); trailing blanks
// are dropped. std::nullopt when the name is empty.
std::optional<std::string> name_from_buffer(const char* buffer, std::size_t size);

// A name usable as a path: 1..259 bytes, no NUL.
bool valid_name(std::string_view name);

// Writes `name` into a 260-byte buffer, blank-filled; false (buffer untouched) when it does not fit.
bool put_name(char* buffer, std::size_t size, std::string_view name);

// The index file's name for a data file: the extension replaced by "idx"; ".idx" appended when the name has no
// extension or already ends in ".idx".
std::string index_name_of(std::string_view name);

// The change log beside an index file (its name with "-log" appended): the rewrites and deletes of an index batch
// that has not committed (idxfile.cpp).
std::string change_log_name_of(std::string_view index_name);

// Removes an index file and the files that go with it: SQLite's log, shared memory and journal, and the change
// log.
void remove_index_files(const std::string& index_name);

// memcmp's order of n bytes (negative, zero, positive), without a call for up to 16 bytes: a read in key order
// compares each record's key twice. Nothing is read when n is 0.
inline int compare_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    if (n > 16) return std::memcmp(a, b, n);
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        return 0;
    }
    // The first eight bytes, then the last eight (which may overlap them), each as one big-endian number.
    for (const std::size_t at : {std::size_t{0}, n - 8}) {
        std::uint64_t x, y;
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, b + at, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    return 0;
}

// Calls the hook a test set for `point`, if any.
void pause_at(PausePoint point);

// FNV-1a (32 bits) over `n` bytes, going on from `h`.
inline constexpr std::uint32_t kFnvBasis = 2166136261u;
inline std::uint32_t fnv1a(const void* bytes, std::size_t n, std::uint32_t h = kFnvBasis) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// The status for a failed system call.
fcd::Status status_from_errno(int err);

inline void set_status(std::uint8_t* fcd, fcd::Status s) {
    fcd[fcd::kStatus] = static_cast<std::uint8_t>(s.first);
    fcd[fcd::kStatus + 1] = static_cast<std::uint8_t>(s.second);
}

inline bool is_ok(fcd::Status s) { return s.first == '0'; }

// Splits a name into path (with its trailing separator), base and extension (without the dot).
struct NameParts {
    std::size_t path_len = 0;
    std::size_t base_pos = 0, base_len = 0;
    std::size_t ext_pos = 0, ext_len = 0;  // ext_pos: first byte after the dot (or the name's length)
};
NameParts split_name(std::string_view name);

// Code page 037 against ISO-8859-1 in place (CODESET's table).
void ebcdic_to_latin1(std::uint8_t* bytes, std::size_t n);
void latin1_to_ebcdic(std::uint8_t* bytes, std::size_t n);

// A routine of the run-time that loaded this library (liblangrt_mt or liblangrt_st), looked up by name when
// first asked for; nullptr when no run-time is loaded.
void* runtime_symbol(const char* name);

}  // namespace zv::fileprogs

// What the data-file tools share on their command line: the key of a new indexed file as dfload and dfconvert
// take it ("OFF:LEN" or "OFF:LEN:dup": offset and length in the record, dup when the key allows duplicates), and
// the test that turns a folder named as a data file away before the file handler reports it as a file it cannot
// find or create.
#pragma once

#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zv::dftools {

struct KeySpec {
    std::uint32_t offset = 0, length = 0;
    bool dup = false;
};

// False for anything but OFF:LEN[:dup] with a length of at least 1 and both within a record's 63488 bytes.
inline bool parse_key(const std::string& text, KeySpec& k) {
    unsigned long off = 0, len = 0;
    char dup[8] = {};
    int used = 0;
    const int n = std::sscanf(text.c_str(), "%lu:%lu%n:%7s%n", &off, &len, &used, dup, &used);
    if (n < 2 || len == 0 || off > 63488 || len > 63488) return false;
    if (n == 3 && std::strcmp(dup, "dup") != 0) return false;
    if (static_cast<std::size_t>(used) != text.size() || text.find_first_of("-+ ") != std::string::npos) return false;
    k = KeySpec{static_cast<std::uint32_t>(off), static_cast<std::uint32_t>(len), n == 3};
    return true;
}

// The usage error for the first key that ends past a record of `max` bytes ("--key 5:9 ends at byte 14, past
// the longest record, 10 bytes"); empty when every key fits. Such a key could never be read from any record.
inline std::string key_past_record(const std::vector<KeySpec>& keys, int max) {
    for (const KeySpec& k : keys)
        if (k.offset + k.length > static_cast<std::uint32_t>(max))
            return "--key " + std::to_string(k.offset) + ":" + std::to_string(k.length) + " ends at byte " +
                   std::to_string(k.offset + k.length) + ", past the longest record, " + std::to_string(max) + " bytes";
    return {};
}

// True when `path` names a folder (following links).
inline bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace zv::dftools

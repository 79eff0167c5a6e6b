// Reading and decoding the files of the trace library: a file of the file handler (header and length-prefixed
// records) and the trace and data records inside it. wlkdump prints with it; the tests use it as their oracle.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zv::wlkdump {

struct WlkFile {
    int kind = 0;  // 1 trace, 2 data
    uint16_t header_length = 0;
    uint16_t max_record = 0;
    std::vector<std::vector<uint8_t>> records;
    std::string error;  // empty when the whole file was read; else why reading stopped
};

// Reads a whole file; records read before a damaged or cut-off part are kept and `error` says where it stopped.
WlkFile read_wlk_file(const std::string& path);
// The same for the bytes of a file.
WlkFile parse_wlk_bytes(std::span<const uint8_t> bytes);

// One line per record, in wlkdump's text form.
std::string decode_trace_record(std::span<const uint8_t> record);
std::string decode_data_record(std::span<const uint8_t> record);

}  // namespace zv::wlkdump

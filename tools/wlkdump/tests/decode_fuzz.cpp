// Any bytes given as a trace or data file are read and decoded without reading outside them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "wlkdump/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = zv::wlkdump::parse_wlk_bytes(std::span<const uint8_t>(data, size));
    for (const auto& r : file.records) {
        (void)zv::wlkdump::decode_trace_record(r);
        (void)zv::wlkdump::decode_data_record(r);
    }
    // Bytes taken as one record as well, so the decoders see arbitrary lengths.
    (void)zv::wlkdump::decode_trace_record(std::span<const uint8_t>(data, size));
    (void)zv::wlkdump::decode_data_record(std::span<const uint8_t>(data, size));
    return 0;
}

// Fuzz target: the data-file header and key-block readers must refuse or accept any bytes without reading
// outside them, and whatever they accept must rebuild into bytes they accept again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fileprogs/header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zv::fileprogs;
    std::span<const std::uint8_t> bytes(data, size);
    FileHeader h;
    if (parse_header(bytes, h, nullptr) == HeaderResult::Ok) {
        FileHeader again = h;
        std::vector<std::uint8_t> rebuilt = build_header(again);
        FileHeader check;
        if (parse_header(rebuilt, check, nullptr) != HeaderResult::Ok) __builtin_trap();
    }
    if (size >= 2) {
        // The same bytes as a bare key block, with the maximum record length from the first two bytes.
        std::vector<KeyDefinition> keys;
        const auto max = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
        if (parse_key_block(bytes.subspan(2), max, keys, nullptr)) {
            for (const auto& k : keys)
                for (const auto& c : k.components)
                    if (c.length == 0 || c.offset + static_cast<std::uint64_t>(c.length) > max) __builtin_trap();
            // Keys that share components may need more room written out than the block had; such a block is
            // not built, and anything built must read back.
            const std::vector<std::uint8_t> rebuilt = build_key_block(keys);
            std::vector<KeyDefinition> back;
            if (!rebuilt.empty() && !parse_key_block(rebuilt, max, back, nullptr)) __builtin_trap();
        }
    }
    return 0;
}

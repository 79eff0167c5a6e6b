// The in-memory forms of one key and one component of a key definition block, as CDataFile returns and takes
// them (numbers in host order). The block's own byte layout is read and written by CDataFile alone.
#pragma once

#include <cstdint>

namespace zv::recordkit {

// One key: the block's 16-byte key definition with the two counts in host order.
struct KEY_DEFINITION_AREA {
    std::uint16_t numComponents = 0;
    std::uint16_t componentOffset = 0;  // of the first component definition, from the start of the block
    std::uint8_t flags = 0;             // 0x10 prime, 0x02 sparse, 0x40 duplicates allowed
    std::uint8_t compression = 0;       // 0x01 duplicates, 0x02 leading spaces, 0x04 trailing spaces
    std::uint8_t sparseChar = 0;
    std::uint8_t reserved[9] = {};
};

struct COMPONENT_DEFINITION_AREA {
    std::uint8_t flags = 0;
    std::uint8_t type = 0;
    std::uint32_t offset = 0;  // in the record, from 0
    std::uint32_t length = 0;
};

// The key dialogs' description of one key, as SetKey reads it.
struct TEMP_KEY_DEF_BLOCK {
    std::uint16_t numComponents = 0;
    std::uint8_t flags = 0;
    std::uint8_t compression = 0;
    std::uint8_t sparseChar = 0;
};

inline constexpr std::uint8_t kKeyPrime = 0x10;
inline constexpr std::uint8_t kKeySparse = 0x02;
inline constexpr std::uint8_t kKeyDuplicates = 0x40;

}  // namespace zv::recordkit

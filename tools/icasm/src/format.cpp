// The opcode descriptor table and the count form of the intermediate-code profile.
#include "icasm/format.h"

namespace zv::icasm {
namespace {

constexpr std::uint16_t U = kUnusedOpcode;

// One row per opcode. The short forms 0x00-0x7F come in sixteen groups of eight whose second and third
// members are unused (operations 1 and 2 do not exist).
// clang-format off
constexpr std::array<std::uint16_t, 16> kShortGroup = {0x4002, 0x4002, 0x4002, 0x4003, 0x4004, 0x4004,
                                                       0x4004, 0x4005, 0x4002, 0x4003, 0x4005, 0x0000,
                                                       0x4003, 0x4004, 0x4006, 0x0001};

constexpr std::array<std::uint16_t, 128> kLongForm = {
    // 0x80-0x8F: numeric moves and compares, index stores and checks, numeric arithmetic
    0x8B19, 0x8B39, 0xA919, 0xA939, 0x0003, 0x0003, 0x0003, 0x0003,
    0xE979, 0xE979, 0xE979, 0xE979, 0xCB79, 0xCB79, 0xCB79, 0xCB79,
    // 0x90-0x9F: accumulator loads and stores, index arithmetic, accumulator operations
    0xE940, 0xCB40, 0xC079, 0xCB40, 0xC059, 0xC059, 0x4000, 0x4000,
    0x0002, 0x0003, 0x0002, 0x0003, 0x4000, 0x4000, 0x4000, 0x4000,
    // 0xA0-0xAF: alphanumeric moves and compares, saved accumulators, sub-operations, class tests
    0x8818, 0x0004, 0x8818, 0x8818, 0x4000, 0x4000, 0x4000, 0x0005,
    0x8800, 0x8800, 0x8900, 0x0006, 0x4002, 0x4002, 0x4000, 0x4000,
    // 0xB0-0xBF: numeric into alphanumeric and edited items, double-byte operations
    0xA918, 0x8B18, 0xA91A, 0x8B1A, 0xA819, 0xC05A, 0x881A, 0xC05A,
    0x801A, 0x8819, 0x8818, 0x881A, 0x8818, 0x8818, 0x881A, 0x8818,
    // 0xC0-0xCF: conditional blocks, cancel
    0x0007, 0x0008, 0x0009, 0x0009, 0x0009, 0x0009, 0x0009, 0x0009,
    0x4000, U,      0x000A, 0x000B, 0x000C, 0x000D, 0x000E, U,
    // 0xD0-0xDF: performs, jumps, calls; 0xD8 and 0xD9 run but have no skip rule
    0x4002, 0x4004, 0x4002, 0x000F, 0x0010, 0x4000, 0x0011, 0x0012,
    U,      U,      0x4003, 0x4003, 0x4003, 0x4003, 0x4003, 0x4003,
    // 0xE0-0xEF: no-operations, call frames, returns, de-editing
    0x4000, 0x4000, 0x4000, 0x4000, 0x0013, 0x0014, 0x8A19, 0x4000,
    0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000,
    // 0xF0-0xFF: floating point, entry switch, run-time requests, jumps
    0x0016, U,      U,      U,      U,      U,      U,      U,
    0x0006, U,      0x4003, 0x0015, 0x000E, 0x4002, 0x4002, 0x4000,
};
// clang-format on

}  // namespace

std::uint16_t opcode_descriptor(std::uint8_t opcode) {
    if (opcode >= 0x80) return kLongForm[opcode - 0x80];
    unsigned member = opcode & 7;
    if (member == 1 || member == 2) return U;
    return kShortGroup[opcode >> 3];
}

std::size_t encode_count(std::int32_t value, std::uint8_t out[4]) {
    auto v = static_cast<std::uint32_t>(value);
    if (v < 0x80) {
        out[0] = static_cast<std::uint8_t>(v);
        return 1;
    }
    if (v < 0x4000) {
        out[0] = static_cast<std::uint8_t>(0x80 | (v >> 8));
        out[1] = static_cast<std::uint8_t>(v);
        return 2;
    }
    if (v < 0x200000) {
        out[0] = static_cast<std::uint8_t>(0xC0 | (v >> 16));
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v);
        return 3;
    }
    if (v < 0x10000000 || v >= 0xF0000000) {
        out[0] = v < 0x10000000 ? static_cast<std::uint8_t>(0xE0 | (v >> 24)) : static_cast<std::uint8_t>(v >> 24);
        out[1] = static_cast<std::uint8_t>(v >> 16);
        out[2] = static_cast<std::uint8_t>(v >> 8);
        out[3] = static_cast<std::uint8_t>(v);
        return 4;
    }
    return 0;
}

}  // namespace zv::icasm

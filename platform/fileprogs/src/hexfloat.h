// The 370 hexadecimal floating-point formats against IEEE 754, for the conversion of COMP-1 (4 bytes) and COMP-2
// (8 bytes) fields. A 370 value is big-endian: a sign bit, a 7-bit exponent of 16 biased by 64, and a fraction of
// 24 (short) or 56 (long) bits with the point before it. IEEE values are in host order.
//
// Rules where the ranges differ: rounding is to nearest (ties to even); a value too large for the target becomes
// the target's largest finite value of the same sign; one too small becomes 0 of its sign; NaN becomes 0.
#pragma once

#include <cstdint>

#define FILEPROGS_API [[gnu::visibility("default")]]

namespace zv::fileprogs {

// 8 bytes (long) or 4 (short) of 370 format to a double (exact for both).
FILEPROGS_API double hex_to_double(const std::uint8_t* bytes, int size);
// A double to 370 format of `size` bytes (4 or 8).
FILEPROGS_API void double_to_hex(double value, std::uint8_t* bytes, int size);

// Field conversions in place: `size` 4 (single) or 8 (double).
FILEPROGS_API void hex_field_to_ieee(std::uint8_t* field, int size);
FILEPROGS_API void ieee_field_to_hex(std::uint8_t* field, int size);

}  // namespace zv::fileprogs

// 370 hexadecimal floating point against IEEE 754 (hexfloat.h).
#include "hexfloat.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "base/byteorder.h"

namespace zv::fileprogs {
namespace {

// Packs `size` bytes, most significant first, into the low bits of the result.
std::uint64_t load_be(const std::uint8_t* b, int size) {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) v = (v << 8) | b[i];
    return v;
}

// Fills the bytes from the last one back, so the lowest byte of v ends up at b[size - 1].
void store_be(std::uint8_t* b, int size, std::uint64_t v) {
    for (int i = size - 1; i >= 0; --i, v >>= 8) b[i] = static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace

// Any size other than 8 is read as the short format. For example, 41 10 00 00 gives exponent 65 -
// 64 = 1 and fraction 0x100000, so 0x100000 * 2^(4 - 24) = 1.0.
double hex_to_double(const std::uint8_t* bytes, int size) {
    const int bits = size == 8 ? 56 : 24;
    const std::uint64_t v = load_be(bytes, size);
    const bool negative = (v >> (size * 8 - 1)) & 1;
    const int exponent = static_cast<int>((v >> bits) & 0x7F) - 64;
    const std::uint64_t fraction = v & ((std::uint64_t{1} << bits) - 1);
    const double magnitude = std::ldexp(static_cast<double>(fraction), 4 * exponent - bits);
    return negative ? -magnitude : magnitude;
}

void double_to_hex(double value, std::uint8_t* bytes, int size) {
    const int bits = size == 8 ? 56 : 24;
    const std::uint64_t sign = std::signbit(value) ? std::uint64_t{1} << (size * 8 - 1) : 0;
    const std::uint64_t largest = sign | (std::uint64_t{0x7F} << bits) | ((std::uint64_t{1} << bits) - 1);
    if (std::isnan(value)) return store_be(bytes, size, 0);
    if (std::isinf(value)) return store_be(bytes, size, largest);
    if (value == 0) return store_be(bytes, size, sign);
    int e = 0;
    const double m = std::frexp(std::fabs(value), &e);  // |value| = m * 2^e, m in [0.5, 1)
    // For 1.0, frexp gives m 0.5 and e 1, so E = 1 and f = 0.5 * 2^-3 = 1/16. That scales to
    // 0x100000 with biased exponent 65, giving 41 10 00 00.
    int hex_exponent = e >= 0 ? (e + 3) / 4 : -((-e) / 4);  // the smallest E with 16^E >= 2^e
    double f = std::ldexp(m, e - 4 * hex_exponent);  // in [1/16, 1)
    // nearbyint uses the current rounding mode, which is ties-to-even by default.
    double scaled = std::nearbyint(std::ldexp(f, bits));
    if (scaled >= std::ldexp(1.0, bits)) {  // rounding carried into a new hex digit
        // A fraction that rounded up to 1.0 becomes 1/16 with the exponent one higher.
        scaled = std::ldexp(1.0, bits - 4);
        ++hex_exponent;
    }
    const int biased = hex_exponent + 64;
    if (biased > 127) return store_be(bytes, size, largest);
    if (biased < 0) return store_be(bytes, size, sign);
    store_be(bytes, size, sign | (static_cast<std::uint64_t>(biased) << bits) | static_cast<std::uint64_t>(scaled));
}

void hex_field_to_ieee(std::uint8_t* field, int size) {
    const double d = hex_to_double(field, size);
    if (size == 8) {
        base::store_le64(field, std::bit_cast<std::uint64_t>(d));
        return;
    }
    float f = 0;
    // The short format's range exceeds float's, so larger magnitudes are clamped to FLT_MAX of the
    // same sign instead of becoming infinity.
    if (std::fabs(d) > FLT_MAX) f = std::signbit(d) ? -FLT_MAX : FLT_MAX;
    else f = static_cast<float>(d);
    base::store_le32(field, std::bit_cast<std::uint32_t>(f));
}

void ieee_field_to_hex(std::uint8_t* field, int size) {
    // A float widens to double exactly, so only double_to_hex rounds.
    const double d = size == 8 ? std::bit_cast<double>(base::load_le64(field))
                               : static_cast<double>(std::bit_cast<float>(base::load_le32(field)));
    double_to_hex(d, field, size);
}

}  // namespace zv::fileprogs

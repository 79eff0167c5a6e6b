// Packed initial values: the records that give a data area its starting contents.
//
// A section is a sequence of records, each led by a tag byte, ending with tag 0:
//   0x01 BE32 offset, BE16 n, n bytes                   copy the bytes to offset
//   0x02 BE32 offset, BE32 n, byte b                    fill n bytes at offset with b
//   0x03 BE32 offset, BE16 count, BE16 n, n bytes       write the n-byte pattern count times from offset
// A section is applied only after all of it has been checked: every record inside the section, the end tag
// inside it, no other tag, every target range inside the area. So a bad section changes nothing.
#include "langrt/runtime.h"

#include <cstring>

namespace {

uint32_t be16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool fits(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Walks the section; with `area` null it only checks. Returns 0 or 189.
int walk(uint8_t* area, const uint8_t* packed, size_t packed_size, size_t area_size) {
    size_t pos = 0;
    for (;;) {
        if (pos >= packed_size) return 189;  // no end tag inside the section
        const uint8_t tag = packed[pos];
        const uint8_t* p = packed + pos + 1;
        const size_t left = packed_size - pos - 1;
        switch (tag) {
            case 0x00:
                return 0;
            case 0x01: {
                if (left < 6) return 189;
                const uint32_t offset = be32(p), n = be16(p + 4);
                if (left - 6 < n || !fits(offset, n, area_size)) return 189;
                if (area && n) std::memcpy(area + offset, p + 6, n);
                pos += 1 + 6 + n;
                break;
            }
            case 0x02: {
                if (left < 9) return 189;
                const uint32_t offset = be32(p), n = be32(p + 4);
                if (!fits(offset, n, area_size)) return 189;
                if (area && n) std::memset(area + offset, p[8], n);
                pos += 1 + 9;
                break;
            }
            case 0x03: {
                if (left < 8) return 189;
                const uint32_t offset = be32(p), count = be16(p + 4), n = be16(p + 6);
                if (left - 8 < n || !fits(offset, uint64_t{count} * n, area_size)) return 189;
                if (area)
                    for (uint32_t i = 0; i < count && n; ++i) std::memcpy(area + offset + uint64_t{i} * n, p + 8, n);
                pos += 1 + 8 + n;
                break;
            }
            default:
                return 189;
        }
    }
}

}  // namespace

extern "C" {

LANGRT_API int langrt_ddcheck(const void* packed, size_t packed_size, size_t area_size) {
    if (!packed) return 189;
    return walk(nullptr, static_cast<const uint8_t*>(packed), packed_size, area_size);
}

LANGRT_API int _hBddexpand(void* area, const void* packed, size_t area_size, size_t packed_size) {
    if (!area || !packed) return 189;
    const auto* bytes = static_cast<const uint8_t*>(packed);
    if (const int error = walk(nullptr, bytes, packed_size, area_size)) return error;
    return walk(static_cast<uint8_t*>(area), bytes, packed_size, area_size);
}

}  // extern "C"

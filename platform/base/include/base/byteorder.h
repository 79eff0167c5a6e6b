// Byte-order accessors: fixed-width unsigned fields read and written at offsets of a byte buffer.
//
// Records with fixed layouts (file headers, control blocks, trace records) are byte arrays; their fields are
// read and written through these functions, never by casting a pointer to a wider type, so alignment and the
// host's byte order never matter. Three forms exist for every width and order:
//   load_be32(p) / store_be32(p, v)        raw pointers; the caller guarantees the bytes exist
//   get_be32(s, off) / put_be32(s, off, v) spans; the caller guarantees off + width <= s.size() (asserted)
//   try_get_be32(s, off) / try_put_be32    spans, bounds-checked: std::nullopt / false when the field does not
//                                          fit, and nothing is written
// The bounds check never overflows, whatever the offset.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zv::base {

using ByteSpan = std::span<std::uint8_t>;
using ConstByteSpan = std::span<const std::uint8_t>;

// True when `width` bytes starting at `offset` lie inside a buffer of `size` bytes.
constexpr bool field_fits(std::size_t size, std::size_t offset, std::size_t width) {
    return offset <= size && width <= size - offset;
}

namespace byteorder_detail {

template <class T>
constexpr T load_big(const std::uint8_t* p) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | p[i]);
    return v;
}

template <class T>
constexpr T load_little(const std::uint8_t* p) {
    T v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | p[i]);
    return v;
}

template <class T>
constexpr void store_big(std::uint8_t* p, T v) {
    for (std::size_t i = sizeof(T); i-- > 0;) {
        p[i] = static_cast<std::uint8_t>(v & 0xFF);
        v = static_cast<T>(v >> 8);
    }
}

template <class T>
constexpr void store_little(std::uint8_t* p, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        p[i] = static_cast<std::uint8_t>(v & 0xFF);
        v = static_cast<T>(v >> 8);
    }
}

}  // namespace byteorder_detail

// One block per (width, order): the raw, span and checked forms.
#define ZV_BASE_BYTEORDER_ACCESSORS(suffix, T, order)                                  \
    inline T load_##suffix(const void* p) {                                            \
        return byteorder_detail::load_##order<T>(static_cast<const std::uint8_t*>(p)); \
    }                                                                                  \
    inline void store_##suffix(void* p, T v) {                                         \
        byteorder_detail::store_##order<T>(static_cast<std::uint8_t*>(p), v);          \
    }                                                                                  \
    constexpr T get_##suffix(ConstByteSpan s, std::size_t off) {                       \
        assert(field_fits(s.size(), off, sizeof(T)));                                  \
        return byteorder_detail::load_##order<T>(s.data() + off);                      \
    }                                                                                  \
    constexpr void put_##suffix(ByteSpan s, std::size_t off, T v) {                    \
        assert(field_fits(s.size(), off, sizeof(T)));                                  \
        byteorder_detail::store_##order<T>(s.data() + off, v);                         \
    }                                                                                  \
    constexpr std::optional<T> try_get_##suffix(ConstByteSpan s, std::size_t off) {    \
        if (!field_fits(s.size(), off, sizeof(T))) return std::nullopt;                \
        return byteorder_detail::load_##order<T>(s.data() + off);                      \
    }                                                                                  \
    [[nodiscard]] constexpr bool try_put_##suffix(ByteSpan s, std::size_t off, T v) {  \
        if (!field_fits(s.size(), off, sizeof(T))) return false;                       \
        byteorder_detail::store_##order<T>(s.data() + off, v);                         \
        return true;                                                                   \
    }

ZV_BASE_BYTEORDER_ACCESSORS(be16, std::uint16_t, big)
ZV_BASE_BYTEORDER_ACCESSORS(be32, std::uint32_t, big)
ZV_BASE_BYTEORDER_ACCESSORS(be64, std::uint64_t, big)
ZV_BASE_BYTEORDER_ACCESSORS(le16, std::uint16_t, little)
ZV_BASE_BYTEORDER_ACCESSORS(le32, std::uint32_t, little)
ZV_BASE_BYTEORDER_ACCESSORS(le64, std::uint64_t, little)

#undef ZV_BASE_BYTEORDER_ACCESSORS

}  // namespace zv::base

// The designer's reading of the hand-off block (see designer/handoff.h for the layout's owner).
#include <designer/handoff.h>

#include <base/byteorder.h>

#include <cstring>
#include <optional>
#include <sstream>

namespace zv::designer {

namespace {

// The three 256-byte text fields at 12, 268 and 524 end at 780, followed by the marker byte and
// then the column count at 781.
constexpr std::size_t kHeader = 782;

std::optional<std::string> Field(const std::uint8_t* b, std::size_t offset) {
    const void* nul = std::memchr(b + offset, 0, 256);
    if (!nul) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(b + offset), static_cast<const std::uint8_t*>(nul) - (b + offset));
}

}  // namespace

std::string DescribeHandoff(const std::uint8_t* b, std::size_t size, std::string& why) {
    // The comma operator sets why and returns an empty string, which callers treat as failure.
    if (size < kHeader) return why = "block shorter than its header", "";
    if (b[780] != 1) return why = "marker byte is not 1", "";
    const auto path = Field(b, 12), skeleton = Field(b, 268), data = Field(b, 524);
    if (!path || !skeleton || !data) return why = "text field without terminator", "";
    std::ostringstream out;
    out << "new screenset " << *path << "\n";
    static const char* const flags[] = {"mdi",      "activex",   "spin-button", "status-bar",
                                        "tool-bar", "tree-view", "sql",         "grid"};
    // The first eight bytes are one-byte flags in this order; bytes 8-11 hold the event value and
    // are not reported.
    for (int i = 0; i < 8; ++i) out << flags[i] << " " << int(b[i]) << "\n";
    out << "skeleton " << *skeleton << "\ndata-access " << *data << "\n";
    const std::size_t n = b[781];
    out << "columns " << n << "\n";
    std::size_t at = kHeader;
    for (std::size_t i = 0; i < n; ++i) {
        // Each bound is checked by subtracting from size, never by adding to at, which stays at
        // most size, so no check can overflow.
        if (size - at < 11) return why = "column entry cut short", "";
        const std::uint8_t* e = b + at;
        const std::size_t nameSize = e[10];
        // An entry is 11 fixed bytes plus a name whose length counts its NUL, so a 5-byte name
        // ends 16 bytes after the entry's start.
        if (nameSize == 0 || size - at - 11 < nameSize || e[11 + nameSize - 1] != 0)
            return why = "column name cut short", "";
        out << "column " << int(e[0]) << " \"" << reinterpret_cast<const char*>(e + 11) << "\" display "
            << base::load_le32(e + 1) << " type " << int(e[5]) << " width " << base::load_le32(e + 6) << "\n";
        at += 11 + nameSize;
    }
    // Bytes left over fail the block just as missing bytes do.
    if (at != size) return why = "bytes left after the column entries", "";
    return out.str();
}

}  // namespace zv::designer

// Reader and writer of the data-file header and the key definition block.
#include "fileprogs/header.h"

#include <algorithm>
#include <cstring>

#include "base/byteorder.h"
#include "fileprogs/fcd.h"
#include "internal.h"

namespace zv::fileprogs {

using base::ConstByteSpan;

namespace {

// Header layout (all numbers big-endian); the magic is at offset 0.
constexpr std::size_t kOffVersion = 4, kOffHeaderLen = 6, kOffOrg = 8, kOffRecMode = 9,
                      kOffFormat = 10, kOffCompression = 11, kOffCharset = 12, kOffFlpt = 13, kOffMin = 14,
                      kOffMax = 16, kOffYear = 18, kOffMonth = 20, kOffDay = 21, kOffHour = 22, kOffMinute = 23,
                      kOffSecond = 24, kOffDataStart = 26, kOffKeyBlockLen = 30, kOffFileId = 32, kOffChecksum = 124;

// Key block layout.
constexpr std::size_t kKeyHead = 14, kKeyDef = 16, kCompDef = 10;

// FNV-1a over the header's first 124 bytes and the key block, the commit stamp's and the change-log mark's bytes
// counted as zeros (they change with the index's commits and batches; the header itself never does). Headers
// written before the mark existed hold zeros there, so their checksums read the same.
std::uint32_t checksum(ConstByteSpan head, ConstByteSpan keys) {
    // The volatile range is hashed without reading it: FNV-1a's step on a zero byte XORs in
    // nothing and only multiplies by the prime, so one multiply per byte gives the same hash as
    // mixing that many zero bytes.
    std::uint32_t h = kFnvBasis;
    auto mix = [&h](ConstByteSpan s) { h = fnv1a(s.data(), s.size(), h); };
    mix(head.first(kOffCommitStamp));
    for (std::size_t i = kOffCommitStamp; i < kVolatileHeaderEnd; ++i) h = h * 16777619u;
    mix(head.subspan(kVolatileHeaderEnd, kOffChecksum - kVolatileHeaderEnd));
    mix(keys);
    return h;
}

// Sets the reason only when the caller asked for one, and returns false so that checks can end
// with a single return fail(...).
bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

}  // namespace

// Sum of the component lengths, so a key without components has length 0.
std::uint32_t KeyDefinition::length() const {
    std::uint32_t n = 0;
    for (const auto& c : components) n += c.length;
    return n;
}

// The block's own length field; 0 when fewer than 2 bytes are given, so a cut-off block can be
// told apart from a real length.
std::size_t key_block_length(std::span<const std::uint8_t> block) {
    return block.size() < 2 ? 0 : base::get_be16(block, 0);
}

// The block is a 14-byte head (total length at byte 0, key count at byte 6), one 16-byte
// definition per key, then the 10-byte component entries that each definition points to. The keys
// are decoded into a local vector and handed to the caller only after every check passes, so on
// failure `keys` keeps what it held before.
bool parse_key_block(std::span<const std::uint8_t> block, std::uint16_t max_record_length,
                     std::vector<KeyDefinition>& keys, std::string* why) {
    if (block.size() < kKeyHead) return fail(why, "key block shorter than its head");
    const std::size_t length = base::get_be16(block, 0);
    if (length != block.size()) return fail(why, "key block length field disagrees with its size");
    const std::size_t count = base::get_be16(block, 6);
    if (count == 0) return fail(why, "key block without keys");
    // Dividing rather than multiplying keeps a huge count from wrapping; with length 46 the head
    // leaves (46 - 14) / 16 = 2 definitions, so at most 2 keys.
    if (count > (length - kKeyHead) / kKeyDef) return fail(why, "key count exceeds the block");
    // The first byte after the definitions; component entries must start here or later. With 2
    // keys that is 14 + 2 * 16 = 46.
    const std::size_t comps_start = kKeyHead + count * kKeyDef;
    std::vector<KeyDefinition> out(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = kKeyHead + k * kKeyDef;
        const std::size_t ncomps = base::get_be16(block, at);
        const std::size_t first = base::get_be16(block, at + 2);
        if (ncomps == 0) return fail(why, "key without components");
        if (first < comps_start) return fail(why, "component offset inside the key definitions");
        // Testing first > length before the subtraction keeps length - first from wrapping, and
        // the division bounds ncomps without overflow.
        if (first > length || ncomps > (length - first) / kCompDef)
            return fail(why, "components extend past the block");
        KeyDefinition& key = out[k];
        key.flags = block[at + 4];
        key.compression = block[at + 5];
        key.sparse_char = block[at + 6];
        std::uint64_t total = 0;
        for (std::size_t c = 0; c < ncomps; ++c) {
            const std::size_t cat = first + c * kCompDef;
            KeyComponent comp;
            comp.flags = block[cat];
            comp.type = block[cat + 1];
            comp.offset = base::get_be32(block, cat + 2);
            comp.length = base::get_be32(block, cat + 6);
            if (comp.length == 0) return fail(why, "component of length 0");
            // The sum is taken in 64 bits so that an offset near 2^32 cannot wrap and seem to fit
            // inside the record.
            if (static_cast<std::uint64_t>(comp.offset) + comp.length > max_record_length)
                return fail(why, "component beyond the maximum record length");
            total += comp.length;
            key.components.push_back(comp);
        }
        // Each component already fits the record, but several together can still exceed the
        // maximum record length.
        if (total > max_record_length) return fail(why, "key longer than the maximum record length");
    }
    keys = std::move(out);
    return true;
}

// Writes the layout that parse_key_block reads. The component entries follow all the definitions,
// in key order, and each definition points to its own. Any head or definition byte not set below
// stays zero. Callers must treat an empty result as a block that could not be built.
std::vector<std::uint8_t> build_key_block(const std::vector<KeyDefinition>& keys) {
    std::size_t ncomps = 0;
    for (const auto& k : keys) ncomps += k.components.size();
    const std::size_t size = kKeyHead + keys.size() * kKeyDef + ncomps * kCompDef;
    // The length field is 16 bits: a block it cannot name is not written at all.
    if (size > kMaxKeyBlock) return {};
    std::vector<std::uint8_t> block(size, 0);
    base::ByteSpan s(block);
    // The head is written byte by byte: some compilers cannot see that the block always holds it.
    block[0] = static_cast<std::uint8_t>(size >> 8);
    block[1] = static_cast<std::uint8_t>(size & 0xFF);
    block[6] = static_cast<std::uint8_t>(keys.size() >> 8);
    block[7] = static_cast<std::uint8_t>(keys.size() & 0xFF);
    // The component entries start right after the last definition and advance 10 bytes per
    // component.
    std::size_t comp_at = kKeyHead + keys.size() * kKeyDef;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const std::size_t at = kKeyHead + k * kKeyDef;
        base::put_be16(s, at, static_cast<std::uint16_t>(keys[k].components.size()));
        base::put_be16(s, at + 2, static_cast<std::uint16_t>(comp_at));
        s[at + 4] = keys[k].flags;
        s[at + 5] = keys[k].compression;
        s[at + 6] = keys[k].sparse_char;
        for (const auto& c : keys[k].components) {
            s[comp_at] = c.flags;
            s[comp_at + 1] = c.type;
            base::put_be32(s, comp_at + 2, c.offset);
            base::put_be32(s, comp_at + 6, c.length);
            comp_at += kCompDef;
        }
    }
    return block;
}

namespace {

// Whether bytes that do not start with the mark are nonetheless a header whose mark was damaged: with the mark
// put back, the header's own checksum (which covers the mark) matches. Records of a file without a header
// pass this by chance about once in 2^32 files, and only when they also hold the version and length words.
bool damaged_mark(std::span<const std::uint8_t> bytes) {
    // A header with a damaged mark is recognised only when the version and header-length words are
    // intact. Any other bytes count as having no header.
    if (bytes.size() < kHeaderSize || base::get_be16(bytes, kOffVersion) != kHeaderVersion ||
        base::get_be16(bytes, kOffHeaderLen) != kHeaderSize)
        return false;
    const std::size_t key_len = base::get_be16(bytes, kOffKeyBlockLen);
    // The whole key block must be present, because the checksum covers it.
    if (bytes.size() < kHeaderSize + key_len) return false;
    std::uint8_t head[kHeaderSize];
    std::memcpy(head, bytes.data(), kHeaderSize);
    // The copy gets the mark put back, so the checksum is computed as it was when the header was
    // written.
    std::memcpy(head, kMagic, sizeof kMagic);
    return base::get_be32(bytes, kOffChecksum) == checksum(ConstByteSpan(head, kHeaderSize), bytes.subspan(kHeaderSize, key_len));
}

}  // namespace

// Returns NoHeader when the mark is absent and the bytes do not look like a header with a damaged
// mark. Returns Malformed, with a reason, for anything that looks like a header but fails a check.
// `out` is written only on Ok.
HeaderResult parse_header(std::span<const std::uint8_t> bytes, FileHeader& out, std::string* why) {
    // Input shorter than the mark also goes to damaged_mark, which returns false because the input
    // is shorter than a header.
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        if (!damaged_mark(bytes)) return HeaderResult::NoHeader;
        if (why) *why = "header mark damaged";
        return HeaderResult::Malformed;
    }
    auto bad = [why](const char* text) {
        if (why) *why = text;
        return HeaderResult::Malformed;
    };
    if (bytes.size() < kHeaderSize) return bad("header cut short");
    if (base::get_be16(bytes, kOffVersion) != kHeaderVersion) return bad("unknown header version");
    if (base::get_be16(bytes, kOffHeaderLen) != kHeaderSize) return bad("wrong header length");
    FileHeader h;
    h.organization = bytes[kOffOrg];
    h.recording_mode = bytes[kOffRecMode];
    h.format = bytes[kOffFormat];
    h.compression = bytes[kOffCompression];
    h.charset = bytes[kOffCharset];
    h.flpt = bytes[kOffFlpt];
    h.min_length = base::get_be16(bytes, kOffMin);
    h.max_length = base::get_be16(bytes, kOffMax);
    h.created.year = base::get_be16(bytes, kOffYear);
    h.created.month = bytes[kOffMonth];
    h.created.day = bytes[kOffDay];
    h.created.hour = bytes[kOffHour];
    h.created.minute = bytes[kOffMinute];
    h.created.second = bytes[kOffSecond];
    h.data_start = base::get_be32(bytes, kOffDataStart);
    h.file_id = base::get_be64(bytes, kOffFileId);
    const std::size_t key_len = base::get_be16(bytes, kOffKeyBlockLen);

    // Only these three organisations are accepted in a header; any other value is rejected.
    if (h.organization != fcd::kOrgSequential && h.organization != fcd::kOrgIndexed &&
        h.organization != fcd::kOrgRelative)
        return bad("organisation without a header");
    if (h.recording_mode > 1) return bad("unknown recording mode");
    if (h.max_length == 0 || h.max_length > fcd::kMaxRecordLength) return bad("maximum record length out of range");
    if (h.min_length > h.max_length) return bad("minimum record length above the maximum");
    // A second of 60 is accepted, so a leap second passes.
    if (h.created.month < 1 || h.created.month > 12 || h.created.day < 1 || h.created.day > 31 ||
        h.created.hour > 23 || h.created.minute > 59 || h.created.second > 60)
        return bad("creation time out of range");
    // An indexed file must have a key block, and no other organisation may have one.
    if ((h.organization == fcd::kOrgIndexed) != (key_len != 0)) return bad("key block present on the wrong organisation");
    // The data must begin right after the key block. For example, a 46-byte key block puts
    // data_start at kHeaderSize + 46.
    if (h.data_start != kHeaderSize + key_len) return bad("data start disagrees with the header");
    // This check keeps the subspan below within the input.
    if (bytes.size() < h.data_start) return bad("key block cut short");
    const auto keys = bytes.subspan(kHeaderSize, key_len);
    // The checksum is compared before the key block is decoded, so a damaged block is reported as
    // a checksum mismatch.
    if (base::get_be32(bytes, kOffChecksum) != checksum(bytes.first(kHeaderSize), keys))
        return bad("header checksum mismatch");
    if (key_len != 0) {
        std::vector<KeyDefinition> decoded;
        std::string reason;
        // The record maximum from this header bounds every component and key.
        if (!parse_key_block(keys, h.max_length, decoded, &reason)) {
            if (why) *why = "key block: " + reason;
            return HeaderResult::Malformed;
        }
        // The raw bytes of the block are kept; the decoded keys only serve as validation.
        h.key_block.assign(keys.begin(), keys.end());
    }
    out = std::move(h);
    return HeaderResult::Ok;
}

// Sets h.data_start from the key block's size, then lays out every field. The key block's bytes
// are copied without being checked.
std::vector<std::uint8_t> build_header(FileHeader& h) {
    h.data_start = static_cast<std::uint32_t>(kHeaderSize + h.key_block.size());
    // The buffer starts zeroed, so reserved bytes and the volatile commit-stamp range are zero in
    // a new header.
    std::vector<std::uint8_t> bytes(h.data_start, 0);
    base::ByteSpan s(bytes);
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    base::put_be16(s, kOffVersion, kHeaderVersion);
    base::put_be16(s, kOffHeaderLen, kHeaderSize);
    s[kOffOrg] = h.organization;
    s[kOffRecMode] = h.recording_mode;
    s[kOffFormat] = h.format;
    s[kOffCompression] = h.compression;
    s[kOffCharset] = h.charset;
    s[kOffFlpt] = h.flpt;
    base::put_be16(s, kOffMin, h.min_length);
    base::put_be16(s, kOffMax, h.max_length);
    base::put_be16(s, kOffYear, h.created.year);
    s[kOffMonth] = h.created.month;
    s[kOffDay] = h.created.day;
    s[kOffHour] = h.created.hour;
    s[kOffMinute] = h.created.minute;
    s[kOffSecond] = h.created.second;
    base::put_be32(s, kOffDataStart, h.data_start);
    base::put_be64(s, kOffFileId, h.file_id);
    base::put_be16(s, kOffKeyBlockLen, static_cast<std::uint16_t>(h.key_block.size()));
    if (!h.key_block.empty()) std::memcpy(bytes.data() + kHeaderSize, h.key_block.data(), h.key_block.size());
    // The checksum goes in last because it covers the mark and every field written above it.
    base::put_be32(s, kOffChecksum, checksum(s.first(kHeaderSize), ConstByteSpan(h.key_block)));
    return bytes;
}

}  // namespace zv::fileprogs

// CDataFile's key definitions: reading and building the key definition block, moving key values between
// records and byte strings, and the key names.
//
// The block comes from a file, so every read is bounded by the buffer the key slot names (its size in the
// handle table): a key number or component beyond the block reads as an empty key, never past the buffer. Copies
// between records and key strings are bounded by both buffers' capacities.
#include <algorithm>
#include <cstring>

#include "base/byteorder.h"
#include "recordkit/cdatafile.h"
#include "recordkit_res.h"

namespace zv::recordkit {

namespace {
// Reads the key definition block through the handle stored in the file's FCD, and builds a new
// block in keyBuffer_. The block starts with a 14-byte header holding its length at offset 0 and
// the key count at offset 6, both big-endian. 16-byte key records follow from offset 14, and each
// key record points at its run of 10-byte component records. Readers resolve the block again on
// every call through block_of. Writers go through SetKeyDefSize, SetNumKeys, SetKey and then
// SetComponent, in that order.
constexpr std::size_t kHead = 14, kKeyDef = 16, kCompDef = 10;

struct Block {
    const std::uint8_t* p = nullptr;
    std::size_t size = 0;
};

// An unknown handle or an entry smaller than the header gives an empty block. Otherwise the length
// is the block's own stored length, capped at the entry's size, so a larger stored length cannot
// widen reads.
Block block_of(const std::uint8_t* fcd_bytes) {
    const auto entry = base::HandleTable::process().lookup(base::load_le32(fcd_bytes + fcd::kKeyDefBlock));
    if (!entry || entry->size < kHead) return {};
    const std::size_t len = std::min<std::size_t>(base::load_be16(static_cast<const std::uint8_t*>(entry->pointer)), entry->size);
    return {static_cast<const std::uint8_t*>(entry->pointer), len};
}

std::string res(unsigned id) { return std::string(base::ResourceString(recordkit_resources(), id)); }
}  // namespace

const std::uint8_t* CDataFile::GetKeyDefPointer() const { return block_of(fcd()).p; }

int CDataFile::GetKeyDefBlockLen() const { return static_cast<int>(block_of(fcd()).size); }

int CDataFile::GetNumKeys() const {
    const Block b = block_of(fcd());
    return b.p ? base::load_be16(b.p + 6) : 0;
}

bool CDataFile::KeyAt(int k, std::size_t& at) const {
    const Block b = block_of(fcd());
    if (!b.p || k < 0 || k >= base::load_be16(b.p + 6)) return false;
    // Key k starts at 14 + 16k; for k = 2 that is 46, and the key counts as present only if its
    // record ends by byte 62 within the block.
    at = kHead + static_cast<std::size_t>(k) * kKeyDef;
    return at + kKeyDef <= b.size;
}

KEY_DEFINITION_AREA CDataFile::GetKeyInfo(int k) const {
    KEY_DEFINITION_AREA area;
    std::size_t at = 0;
    // An absent or out-of-block key yields the area as default-constructed.
    if (!KeyAt(k, at)) return area;
    const std::uint8_t* p = block_of(fcd()).p + at;
    area.numComponents = base::load_be16(p);
    area.componentOffset = base::load_be16(p + 2);
    area.flags = p[4];
    area.compression = p[5];
    area.sparseChar = p[6];
    std::memcpy(area.reserved, p + 7, sizeof area.reserved);
    return area;
}

int CDataFile::GetNumComps(int k) const { return GetKeyInfo(k).numComponents; }

bool CDataFile::ComponentAt(int k, int n, COMPONENT_DEFINITION_AREA& out) const {
    const KEY_DEFINITION_AREA key = GetKeyInfo(k);
    if (n < 0 || n >= key.numComponents) return false;
    const Block b = block_of(fcd());
    // Component n sits at the key's componentOffset plus 10n: one flags byte, one type byte, then
    // a big-endian offset and length.
    const std::size_t at = key.componentOffset + static_cast<std::size_t>(n) * kCompDef;
    if (!b.p || at + kCompDef > b.size) return false;
    out.flags = b.p[at];
    out.type = b.p[at + 1];
    out.offset = base::load_be32(b.p + at + 2);
    out.length = base::load_be32(b.p + at + 6);
    return true;
}

COMPONENT_DEFINITION_AREA CDataFile::GetCompInfo(int k, int n) const {
    COMPONENT_DEFINITION_AREA area;
    ComponentAt(k, n, area);
    return area;
}

int CDataFile::GetKeyLen(int k) const {
    long total = 0;
    COMPONENT_DEFINITION_AREA c;
    // Sums component lengths until ComponentAt fails, clamped to the int range.
    for (int n = 0; ComponentAt(k, n, c); ++n) total += c.length;
    return static_cast<int>(std::min<long>(total, 0x7FFFFFFF));
}

std::string CDataFile::GetShortKeyName(int k) const {
    return k == 0 ? res(IDS_PRIME_KEY) : res(IDS_ALT_KEY) + std::to_string(k);
}

std::string CDataFile::GetLongKeyName(int k) const {
    return k == 0 ? res(IDS_THE_PRIME_KEY) : res(IDS_ALTERNATE_KEY) + std::to_string(k);
}

void CDataFile::SetKeyDefSize(int size) {
    // The size is clamped to 14..65535 so that the header fits and the size fits its 16-bit field.
    // The buffer is filled with blanks, then only the header is zeroed.
    size = std::clamp(size, static_cast<int>(kHead), 0xFFFF);
    keyBuffer_.SetBufferAndStrLen(size, size, ' ');
    std::memset(keyBuffer_.data(), 0, kHead);
    base::store_be16(keyBuffer_.data(), static_cast<std::uint16_t>(size));
    PublishKeyBuffer();
}

void CDataFile::SetNumKeys(int n) {
    // Does nothing until SetKeyDefSize has made room for the header.
    if (keyBuffer_.GetBufferLen() >= static_cast<int>(kHead)) base::store_be16(keyBuffer_.data() + 6, static_cast<std::uint16_t>(n));
}

void CDataFile::SetKey(int k, const TEMP_KEY_DEF_BLOCK& temp, int componentOffset) {
    const std::size_t at = kHead + static_cast<std::size_t>(k) * kKeyDef;
    // A key whose 16-byte record would run past the buffer is ignored.
    if (k < 0 || at + kKeyDef > static_cast<std::size_t>(keyBuffer_.GetBufferLen())) return;
    std::uint8_t* p = keyBuffer_.data() + at;
    std::memset(p, 0, kKeyDef);
    base::store_be16(p, temp.numComponents);
    base::store_be16(p + 2, static_cast<std::uint16_t>(componentOffset));
    // Key 0 always carries the prime bit; other keys keep it only if the template has it. Only the
    // sparse, prime and duplicates bits survive, compression keeps its low three bits, and bytes 7
    // to 15 stay zero.
    const std::uint8_t prime = k == 0 ? kKeyPrime : static_cast<std::uint8_t>(temp.flags & kKeyPrime);
    p[4] = static_cast<std::uint8_t>((temp.flags & kKeySparse) | prime | (temp.flags & kKeyDuplicates));
    p[5] = static_cast<std::uint8_t>(temp.compression & 0x07);
    p[6] = temp.sparseChar;
}

void CDataFile::SetComponent(int k, int n, const COMPONENT_DEFINITION_AREA& area) {
    const std::size_t key_at = kHead + static_cast<std::size_t>(k) * kKeyDef;
    const std::size_t size = static_cast<std::size_t>(keyBuffer_.GetBufferLen());
    if (k < 0 || n < 0 || key_at + kKeyDef > size) return;
    // The component offset is read back from the key's record, so SetKey must already have run for
    // key k, or the offset is whatever bytes that record holds.
    const std::size_t at = base::load_be16(keyBuffer_.data() + key_at + 2) + static_cast<std::size_t>(n) * kCompDef;
    if (at + kCompDef > size) return;
    std::uint8_t* p = keyBuffer_.data() + at;
    // The flags and type bytes are written as zero, whatever the area holds.
    p[0] = 0;
    p[1] = 0;
    base::store_be32(p + 2, area.offset);
    base::store_be32(p + 6, area.length);
}

void CDataFile::StoreKeys(CBinStr& keys, const CRecord& record) const {
    int total = 0;
    // The key string's length is the sum of every key's length, with keys in order and components
    // in order within each key.
    for (int k = 0; k < GetNumKeys(); ++k) total += GetKeyLen(k);
    keys.SetBufferLen(total, ' ');
    std::size_t out = 0;
    const std::size_t rec_size = static_cast<std::size_t>(record.GetBufferLen());
    for (int k = 0; k < GetNumKeys(); ++k) {
        COMPONENT_DEFINITION_AREA c;
        for (int n = 0; ComponentAt(k, n, c); ++n) {
            for (std::uint32_t i = 0; i < c.length && out < static_cast<std::size_t>(keys.GetBufferLen()); ++i, ++out) {
                const std::size_t from = static_cast<std::size_t>(c.offset) + i;
                // Record positions past the record's end come out as blanks.
                keys.data()[out] = from < rec_size ? record.data()[from] : ' ';
            }
        }
    }
}

void CDataFile::RestoreKeys(const CBinStr& keys, CRecord& record) const {
    std::size_t in = 0;
    const std::size_t have = static_cast<std::size_t>(keys.GetBufferLen());
    const std::size_t rec_size = static_cast<std::size_t>(record.GetBufferLen());
    for (int k = 0; k < GetNumKeys(); ++k) {
        COMPONENT_DEFINITION_AREA c;
        for (int n = 0; ComponentAt(k, n, c); ++n) {
            // This is the inverse of StoreKeys: copying stops when the key string runs out, and
            // positions past the record's end are skipped rather than written.
            for (std::uint32_t i = 0; i < c.length && in < have; ++i, ++in) {
                const std::size_t to = static_cast<std::size_t>(c.offset) + i;
                if (to < rec_size) record.data()[to] = keys.data()[in];
            }
        }
    }
}

// Works like RestoreKeys for the single key k, with value holding only that key's components.
void CDataFile::KeyToRecord(int k, const CBinStr& value, CRecord& record) const {
    std::size_t in = 0;
    const std::size_t have = static_cast<std::size_t>(value.GetBufferLen());
    const std::size_t rec_size = static_cast<std::size_t>(record.GetBufferLen());
    COMPONENT_DEFINITION_AREA c;
    for (int n = 0; ComponentAt(k, n, c); ++n) {
        for (std::uint32_t i = 0; i < c.length && in < have; ++i, ++in) {
            const std::size_t to = static_cast<std::size_t>(c.offset) + i;
            if (to < rec_size) record.data()[to] = value.data()[in];
        }
    }
}

}  // namespace zv::recordkit

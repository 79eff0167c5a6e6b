// The intermediate-code file loader: header blocks, entry directory, sections, entry records.
//
// Nothing in a file is trusted. Every offset and length is checked against the file size before it is read,
// every count times width against its section, every directory offset against the directory, and the directory
// and parameter chains are bounded by their counts and must move forward, so no file can make the loader read
// outside a buffer or loop. A bad file gets 189 (short or malformed), 165 (a level or flag not supported) or
// 198 (entry table, option word, run units) and leaves nothing behind: entries are collected in a pending table
// that is published only when the whole load has succeeded, and every area is freed on the failure path.
#include "base/byteorder.h"
#include "langrt/langrt.h"
#include "variant.h"
#include "zolvm/operand.h"
#include "zolvm/records.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace zolvm {

namespace {

constexpr int kOtherKind = -1;
constexpr int kMalformed = 189;
constexpr int kUnsupported = 165;
constexpr int kEntryTable = 198;
constexpr int kMemory = 105;
constexpr size_t kEntryDescription = 26;
constexpr size_t kParamDescription = 7;
constexpr size_t kExtensionRecord = 22;
constexpr uint32_t kMaxOverlayArea = 64u << 20;  // an overlay area is code: far below this
constexpr uint32_t kMaxDataArea = 256u << 20;
constexpr uint64_t kUnknownSizeLimit = 256u << 20;

using zv::base::load_be16;
using zv::base::load_be32;
using zv::base::store_be32;

// Block 2 fields by offset.
struct Header {
    uint8_t block1[kBlockSize];
    uint8_t block2[kBlockSize];
    uint32_t u8(size_t off) const { return block2[off]; }
    uint32_t u16(size_t off) const { return load_be16(block2 + off); }
    uint32_t u32(size_t off) const { return load_be32(block2 + off); }
};

// Reads exact byte ranges of the file, never past its size.
class FileReader {
public:
    explicit FileReader(RtStream* stream) : stream_(stream) {
        const int64_t size = stream->ops->size ? stream->ops->size(stream) : -1;
        size_ = size < 0 ? 0 : static_cast<uint64_t>(size);
        known_ = size >= 0;
    }
    uint64_t size() const { return size_; }
    // Inside the file; a stream that cannot tell its size is taken to hold at most kUnknownSizeLimit bytes, so
    // no section read from it can ask for more memory than that.
    bool fits(uint64_t offset, uint64_t length) const {
        const uint64_t size = known_ ? size_ : kUnknownSizeLimit;
        return offset <= size && length <= size - offset;
    }
    // Reads exactly `length` bytes at `offset`.
    bool read_at(uint64_t offset, void* buffer, uint64_t length) {
        if (!fits(offset, length) || offset > INT64_MAX) return false;
        if (stream_->ops->seek(stream_, static_cast<int64_t>(offset), 0, 0, 0) != 0) return false;
        return length == 0 ||
               stream_->ops->read(stream_, buffer, static_cast<int64_t>(length)) == static_cast<int64_t>(length);
    }

private:
    RtStream* stream_;
    uint64_t size_ = 0;
    bool known_ = false;
};

// One entry description of the directory, checked.
struct DirEntry {
    std::string name;  // upper-cased unless names keep their case
    uint8_t options;
    uint8_t segment;
    uint32_t code_offset;
    uint16_t value20;
    uint32_t run_unit;
    std::vector<ParamInfo> params;
};

// Sizes of the program area's parts, in placement order.
struct Layout {
    size_t entries, params, texts, externals, entry_points, data_refs, extra, image, packed_working, packed_shared;
    size_t total;
};

size_t align16(size_t n) {
    return (n + 15) & ~size_t{15};
}

bool is_record_type(const uint8_t* type) {
    return std::memcmp(type, "     ", 5) == 0 || std::memcmp(type, "root ", 5) == 0;
}

void upper_unless_keep_case(std::string& s) {
    if (!rtGlobalState.keep_case && !s.empty()) CBL_TOUPPER(s.data(), static_cast<int32_t>(s.size()));
}

// Reads a table of `count` big-endian entries of `width` bytes into 32-bit words.
bool read_words(const std::vector<uint8_t>& bytes, uint32_t count, uint32_t width, uint32_t* out) {
    if (width < 2 || width > 4 || bytes.size() != size_t{count} * width) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        for (uint32_t b = 0; b < width; ++b) v = (v << 8) | bytes[size_t{i} * width + b];
        out[i] = v;
    }
    return true;
}

// Walks the parameter chain of one entry.
int read_params(std::string_view dir, uint32_t first, uint32_t count, uint32_t control_base, const DecodeEnv& env,
                std::vector<ParamInfo>& out) {
    const auto* base = reinterpret_cast<const uint8_t*>(dir.data());
    uint64_t at = first;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + kParamDescription > dir.size()) return kMalformed;
        const uint8_t* p = base + at;
        const uint32_t next = load_be16(p);
        const uint8_t desc = p[6];
        // The descriptor may not reach into the next description.
        const uint64_t limit = (next && i + 1 < count) ? at + next : dir.size();
        if (limit > dir.size() || limit < at + kParamDescription) return kMalformed;
        Cursor c{p + kParamDescription, base + limit};
        Descriptor d{};
        if (decode_descriptor(c, (desc & 7u) | control_base, env, &d) != 0) return kMalformed;
        ParamInfo info{};
        info.word = d.kind;
        const uint32_t mode = desc & 0x17u;
        if (mode == 4 || mode == 5) info.word |= kKindListItem;
        if (mode == 16) info.word = (info.word & ~0xFFu) | kKindValue4;
        if (mode == 17) info.word = (info.word & ~0xFFu) | kKindValue8;
        if (desc & 0x08) info.word |= kKindByValue;
        info.length = d.current_param ? -1 : d.length;
        info.value1 = static_cast<uint16_t>(load_be16(p + 2));
        info.value2 = static_cast<uint16_t>(load_be16(p + 4));
        info.digits = d.digits;
        info.scale = static_cast<uint32_t>(d.scale);
        out.push_back(info);
        if (i + 1 < count) {
            if (next == 0) return kMalformed;  // fewer descriptions than the count
            at += next;
        }
    }
    return 0;
}

// Walks the directory chain: exactly `count` descriptions, each next offset beyond the entry's own.
int read_directory(std::string_view dir, uint32_t count, uint32_t control_base, const DecodeEnv& env,
                   std::vector<DirEntry>& out) {
    const auto* base = reinterpret_cast<const uint8_t*>(dir.data());
    // The chain starts at offset 0: a directory that holds a description there has at least one entry.
    if (count == 0 && dir.size() >= kEntryDescription) return kMalformed;
    uint64_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + kEntryDescription > dir.size()) return kMalformed;
        const uint8_t* e = base + at;
        const uint32_t next = load_be32(e);
        const uint32_t name_at = load_be32(e + 4);
        DirEntry entry{};
        if (uint64_t{name_at} + 2 > dir.size()) return kMalformed;
        const uint32_t name_length = load_be16(base + name_at);
        if (name_length > kRtNameMax || uint64_t{name_at} + 2 + name_length > dir.size()) return kMalformed;
        entry.name.assign(dir.substr(name_at + 2, name_length));
        if (entry.name.find('\0') != std::string::npos) return kMalformed;
        upper_unless_keep_case(entry.name);
        entry.options = e[12];
        entry.segment = e[13];
        entry.code_offset = load_be32(e + 14);
        const uint32_t param_count = load_be16(e + 18);
        entry.value20 = static_cast<uint16_t>(load_be16(e + 20));
        entry.run_unit = load_be32(e + 22);
        if (param_count) {
            if (const int error = read_params(dir, load_be32(e + 8), param_count, control_base, env, entry.params))
                return error;
        }
        out.push_back(std::move(entry));
        if (i + 1 < count) {
            if (next <= at || uint64_t{next} + kEntryDescription > dir.size()) return kMalformed;
            at = next;
        } else if (next != 0) {
            return kMalformed;  // the chain is longer than the count says
        }
    }
    return 0;
}

// ---- The old layout (format level 1) ----
//
// An old-layout directory holds 16-byte entry descriptions: BE16 next (0 = last), BE16 name offset, BE16
// parameter-list offset, option byte, segment byte, BE32 code offset, BE16 parameter count, BE16 value; there is no
// run-unit identifier. Names and parameter descriptions are those of the current layout. The conversion rebuilds
// the directory in the current layout: one 26-byte description per entry first, then the old directory's bytes as
// they stand, so that its names and parameter lists keep their places, moved by the new descriptions' size.
constexpr size_t kOldEntryDescription = 16;
constexpr uint32_t kNoRunUnit = 0xFFFFFFFF;  // an entry that names no run unit

// The size of the converted directory of `count` entries; 0 when the old chain is malformed (it must hold exactly
// `count` descriptions, each next offset beyond the entry's own, the chain starting at offset 0).
size_t converted_directory_size(std::string_view old, uint32_t count) {
    const auto* base = reinterpret_cast<const uint8_t*>(old.data());
    uint64_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + kOldEntryDescription > old.size()) return 0;
        const uint32_t next = load_be16(base + at);
        if (i + 1 < count) {
            if (next <= at) return 0;
            at = next;
        } else if (next != 0) {
            return 0;
        }
    }
    const uint64_t size = uint64_t{count} * kEntryDescription + old.size();
    return size > UINT32_MAX ? 0 : static_cast<size_t>(size);
}

// Rebuilds an old-layout directory, whose chain converted_directory_size() has checked, into `out` (of that size).
void convert_old_directory(std::string_view old, uint32_t count, std::string& out) {
    const auto* base = reinterpret_cast<const uint8_t*>(old.data());
    auto* to = reinterpret_cast<uint8_t*>(out.data());
    const uint32_t shift = count * static_cast<uint32_t>(kEntryDescription);
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = base + at;
        uint8_t* n = to + size_t{i} * kEntryDescription;
        store_be32(n, i + 1 < count ? (i + 1) * static_cast<uint32_t>(kEntryDescription) : 0);
        store_be32(n + 4, load_be16(e + 2) + shift);
        const uint32_t params = load_be16(e + 4);
        store_be32(n + 8, params ? params + shift : 0);
        n[12] = e[6];
        n[13] = e[7];
        std::memcpy(n + 14, e + 8, 4);   // code offset
        std::memcpy(n + 18, e + 12, 4);  // parameter count, value
        store_be32(n + 22, kNoRunUnit);
        at = load_be16(e);
    }
    std::memcpy(to + shift, old.data(), old.size());
}

// The size of a segment's code: 0 for segment 0 (the caller uses the main image), the table's value for 50-99.
bool code_size(const LoadRecord* r, uint32_t segment, uint32_t* size) {
    if (segment == 0) {
        *size = r->data.main_size;
        return true;
    }
    if (segment < kFirstOverlaySegment || segment > kLastOverlaySegment || !r->overlay_area) return false;
    *size = r->segment_sizes[segment - kFirstOverlaySegment];
    return *size != 0;
}

void copy_text(uint8_t*& cursor, const std::string& text, const char** out) {
    std::memcpy(cursor, text.data(), text.size());
    cursor[text.size()] = '\0';
    *out = reinterpret_cast<const char*>(cursor);
    cursor += text.size() + 1;
}

// The unload routine: the program area's release call-back.
void unload_program_area(void* block) {
    auto* record = *static_cast<LoadRecord**>(block);
    if (record->announced && rtLoadNotifyHook) rtLoadNotifyHook(context_of(nullptr), 526, record, nullptr, 0, 255, 0);
    for (uint32_t i = 0; i < record->entry_area.entry_count; ++i) rtEntry742(&record->entry_area.entries[i].head, -1);
}

// The run-unit handler registered for programs that name a run unit. The interpreter keeps no run-unit state
// of its own, so the end of a run unit needs no work here.
void run_unit_end(RtContext*) {}

}  // namespace

// Copies the program header's fields into the load record (the option word with `option_bits` added, the flags,
// the tag, the option bytes and the values kept for the interpreter). The loader and the debugger's query, which
// builds its load record from a header it is given, share it.
void copy_header(const uint8_t block2[kBlockSize], LoadRecord* r, uint32_t option_bits) {
    Header h{};
    std::memcpy(h.block2, block2, kBlockSize);
    const uint32_t b105 = h.u8(hdr::kByte105), b139 = h.u8(hdr::kByte139), b140 = h.u8(hdr::kByte140),
                   b141 = h.u8(hdr::kByte141), b142 = h.u8(hdr::kByte142), b147 = h.u8(hdr::kCharset),
                   b188 = h.u8(hdr::kByte188), b210 = h.u8(hdr::kByte210);
    uint32_t options = option_bits | (b105 & 3);
    if (b141 & 0x04) options |= 0x4;
    if (b141 & 0x20) options |= 0x8;
    if ((b147 & 0x20) || (b139 & 0x60) == 0x60) options |= 0x20;
    if (b147 & 0x80) options |= 0x80;
    if (b140 & 0x40) options |= 0x10000;
    if (b140 & 0x04) options |= 0x20000;
    if (b140 & 0x08) options |= 0x40000;
    if (b140 & 0x20) options |= 0x80000;
    if (b141 & 0x40) options |= 0x100000;
    if (((b141 >> 3) & 3) == 2) options |= 0x200000;
    if (b142 & 0x01) options |= 0x400000;
    if (b142 & 0x02) options |= 0x1000000;
    if (b142 & 0x04) options |= 0x2000000;
    if (b142 & 0x08) options |= kOptCallersArea;
    if (b210 & 0x04) options |= 0x4000000;
    if (b210 & 0x08) options |= 0x8000000;
    if (h.u8(hdr::kLevel) >= 4) options |= kOptLevel4;
    r->option_word = options;  // the program option word, whole in both places
    r->entry_area.options = options;
    r->flags = 0x0C | ((b188 & 0x04) ? kFlagRequestOption80 : 0) | ((b188 & 0x02) ? kFlagEntryCodeArea : 0) |
               ((b188 & 0x08) ? kFlagFrameFlagsWord : 0);
    r->second_return_code = (b188 & 0x08) ? h.u16(hdr::kSecondReturnCode) : kRefNone;
    // The editing symbols: "CR", "DB", the point, the grouping symbol and "$" in the program's character set; the
    // point and the grouping symbol change places when the decimal point is a comma; a currency sign given
    // replaces "$".
    static constexpr uint8_t kSymbolsAscii[7] = {'C', 'R', 'D', 'B', '.', ',', '$'};
    static constexpr uint8_t kSymbolsEbcdic[7] = {0xC3, 0xD9, 0xC4, 0xC2, 0x4B, 0x6B, 0x5B};
    const uint32_t symbol_options = h.u8(hdr::kSymbolOptions);
    std::memcpy(r->symbols, (b147 & 0x80) ? kSymbolsEbcdic : kSymbolsAscii, sizeof r->symbols);
    if (symbol_options & 1) std::swap(r->symbols[4], r->symbols[5]);
    if (symbol_options & 2) r->symbols[6] = static_cast<uint8_t>(h.u8(hdr::kCurrencySign));
    static constexpr uint8_t kTagAscii[4] = {'C', 'R', 'D', 'B'};
    static constexpr uint8_t kTagEbcdic[4] = {0xC3, 0xD9, 0xC4, 0xC2};
    std::memcpy(r->tag, (b147 & 0x80) ? kTagEbcdic : kTagAscii, 4);
    r->option134 = static_cast<uint8_t>(h.u8(hdr::kByte134));
    r->option139 = static_cast<uint8_t>(b139);
    r->option140 = static_cast<uint8_t>(b140);
    r->option144 = static_cast<uint8_t>(h.u8(hdr::kByte144));
    r->option145 = static_cast<uint8_t>(h.u8(hdr::kByte145));
    r->option146 = static_cast<uint8_t>(h.u8(hdr::kByte146));
    r->value100 = h.u16(hdr::kValue100);
    r->value216 = h.u16(hdr::kValue216);
    r->value64 = h.u32(hdr::kStored64);
    r->value104 = h.u8(hdr::kByte104) ? h.u8(hdr::kByte104) : 8;
    r->value208 = h.u16(hdr::kOptionWord);
    r->data.value90 = h.u16(hdr::kValue90);
    r->data.value112 = h.u16(hdr::kValue112);
    r->data.value80 = h.u16(hdr::kValue80);
    r->data.value84 = h.u16(hdr::kValue84);
    r->data.value120 = h.u16(hdr::kValue120);
    r->entry_area.value40 = h.u32(hdr::kStored40);
    r->entry_area.value118 = h.u16(hdr::kValue118);
    r->entry_area.value96 = h.u16(hdr::kValue96);
    r->entry_area.value98 = h.u16(hdr::kValue98);
    if (b210 & 0x20) {  // the program asks for the two values behind fields 96 and 98 to start at zero
        r->entry_area.value96 = 0;
        r->entry_area.value98 = 0;
    }
    r->entry_area.runtime_data_slot = (b141 & 0x20) ? &rtEntry2033 : &rtEntry2032;
    r->entry_area.resident_segment = 0;
}

int ld_int_read(RtContext* ctx, LoadRecord* r, RtCodeFile* cf, RtEntryTable** table, RtLoadRequest* request) {
    ctx = context_of(ctx);
    FileReader file(request->stream);
    Header h;
    if (!file.read_at(0, h.block1, kBlockSize)) return kMalformed;
    r->entry_area.fill = h.block1[kFillByteOffset];
    if (!is_record_type(h.block1 + kRecordTypeOffset))
        return std::memcmp(h.block1, rtEntry2079(), 25) == 0 ? kOtherKind : kMalformed;
    if (!file.read_at(kBlockSize, h.block2, kBlockSize)) return kMalformed;
    if (h.u8(hdr::kByte135) & 1) return kUnsupported;
    const uint32_t level = h.u8(hdr::kLevel);
    if (rtGlobalState.level_check && level > 4) return kUnsupported;
    r->level = static_cast<uint8_t>(level);
    std::memcpy(r->header, h.block2, kBlockSize);
    r->file_size = static_cast<uint32_t>(std::min<uint64_t>(file.size(), UINT32_MAX));

    // Sizes and counts, each checked against the file before anything is allocated.
    const uint32_t overlay_size = h.u32(hdr::kOverlayAreaSize);
    const bool overlay = overlay_size != 0;
    const uint32_t ep_count = h.u16(hdr::kEntryPointCount), ep_width = h.u8(hdr::kEntryPointWidth);
    const uint32_t ref_count = h.u16(hdr::kDataRefCount), ref_width_field = h.u8(hdr::kDataRefWidth);
    const uint32_t ref_width = ref_width_field + (overlay ? 1 : 0);
    if (ep_width < 2 || ep_width > 4 || ref_width_field < 2 || ref_width_field > 3) return kMalformed;
    if (overlay_size > kMaxOverlayArea) return kMalformed;
    const uint32_t dir_length = h.u32(hdr::kDirectoryLength), dir_offset = h.u32(hdr::kDirectoryOffset);
    if (dir_length == 0) return level == 1 ? kUnsupported : kMalformed;
    struct Section {
        uint32_t offset, size;
    };
    const Section directory{dir_offset, dir_length};
    const Section entry_points{h.u32(hdr::kEntryPointOffset), ep_count * ep_width};
    const Section data_refs{h.u32(hdr::kDataRefOffset), ref_count * ref_width};
    const Section segments{h.u32(hdr::kSegmentTableOffset), overlay ? 100 * ref_width_field : 0};
    const Section extra{h.u32(hdr::kExtraAreaOffset), h.u32(hdr::kExtraAreaSize)};
    const Section image{h.u32(hdr::kMainImageOffset), h.u32(hdr::kMainImageSize)};
    const Section packed_working{h.u32(hdr::kPackedWorkingOffset), h.u32(hdr::kPackedWorkingSize)};
    const Section packed_shared{h.u32(hdr::kPackedSharedOffset), h.u32(hdr::kPackedSharedSize)};
    for (const Section& s : {directory, entry_points, data_refs, segments, extra, image, packed_working, packed_shared})
        if (s.size && !file.fits(s.offset, s.size)) return kMalformed;

    // The directory.
    std::string dir(dir_length, '\0');
    if (!file.read_at(dir_offset, dir.data(), dir_length)) return kMalformed;
    if (level == 1) {
        const uint32_t count = h.u16(hdr::kEntryCount);
        const size_t size = converted_directory_size(dir, count);
        if (size == 0) return kMalformed;
        std::string converted(size, '\0');
        convert_old_directory(dir, count, converted);
        dir = std::move(converted);
    }
    const uint32_t control_base = ctl::kLoaderCall | (level >= 4 ? ctl::kLongForm : 0);
    DecodeEnv env{};
    env.ebcdic = (h.u8(hdr::kCharset) & 0x80) != 0;
    std::vector<DirEntry> entries;
    if (const int error = read_directory(dir, h.u16(hdr::kEntryCount), control_base, env, entries)) return error;

    // An entry-relative code area (byte 188 bit 1): the entry that field 170 names is the code area's origin, and
    // every other root code offset (entries and paragraphs) counts from it. The offsets become main-image offsets
    // here, so that the rest of the interpreter sees one kind of offset.
    uint32_t origin = 0;
    if (h.u8(hdr::kByte188) & 0x02) {
        const uint32_t base = h.u16(hdr::kBaseEntryIndex);
        if (base >= entries.size()) return kUnsupported;
        if (entries[base].segment != 0) return kMalformed;
        origin = entries[base].code_offset;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i == base || entries[i].segment != 0) continue;
            if (uint64_t{entries[i].code_offset} + origin > UINT32_MAX) return kMalformed;
            entries[i].code_offset += origin;
        }
        r->code_origin = origin;
        r->code_area_end = h.u32(hdr::kCodeAreaEnd);
    }

    std::string requested =
        request->requested_name ? request->requested_name : std::string(cf->program_name, cf->program_name_length);
    if (requested.size() > kRtNameMax) requested.resize(kRtNameMax);
    upper_unless_keep_case(requested);
    int matching = -1, unnamed = -1;
    size_t total_params = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name.empty() && unnamed < 0) unnamed = static_cast<int>(i);
        if (!entries[i].name.empty() && entries[i].name == requested && matching < 0) matching = static_cast<int>(i);
        total_params += entries[i].params.size();
    }
    const bool implicit = matching < 0 && unnamed < 0;
    const size_t entry_count = entries.size() + (implicit ? 1 : 0);

    const uint32_t ext_offset = h.u32(hdr::kExtensionOffset);
    std::vector<uint8_t> external_table;
    uint32_t external_count = 0;
    if (ext_offset) {
        uint8_t ext[kExtensionRecord];
        if (!file.read_at(ext_offset, ext, sizeof ext)) return kMalformed;
        if (load_be16(ext + 12) != 4) return kMalformed;
        external_count = load_be16(ext + 14);
        if (external_count) {
            const uint32_t length = load_be32(ext), distance = load_be16(ext + 6);
            if (length <= distance || !file.fits(uint64_t{ext_offset} + distance, length - distance)) return kMalformed;
            external_table.resize(length - distance);
            if (!file.read_at(uint64_t{ext_offset} + distance, external_table.data(), external_table.size()))
                return kMalformed;
        }
    }
    *table = rtEntry740(ctx, static_cast<int>(entry_count), ctx->status);
    if (!*table) return kEntryTable;

    // The program area: back pointer, entry records, parameters, texts, then the sections.
    std::string upper_name(cf->program_name, cf->program_name_length), upper_dir(cf->directory, cf->directory_length),
        upper_ext(cf->extension, cf->extension_length);
    const std::string path_dir = upper_dir, path_name = upper_name, path_ext = upper_ext;
    upper_unless_keep_case(upper_name);
    upper_unless_keep_case(upper_dir);
    upper_unless_keep_case(upper_ext);
    Layout L{};
    L.entries = align16(16 + entry_count * sizeof(EntryRecord));
    L.params = align16(total_params * sizeof(ParamInfo));
    L.texts = align16(2 * (upper_name.size() + upper_dir.size() + upper_ext.size()) + 6);
    L.externals = align16(size_t{external_count} * 8);
    L.entry_points = align16(size_t{ep_count} * 4);
    L.data_refs = align16(size_t{ref_count} * 4);
    L.extra = extra.size ? align16(4 + size_t{extra.size}) : 0;
    L.image = align16(size_t{image.size} + overlay_size);
    L.packed_working = align16(packed_working.size);
    L.packed_shared = align16(packed_shared.size);
    L.total = L.entries + L.params + L.texts + L.externals + L.entry_points + L.data_refs + L.extra + L.image +
              L.packed_working + L.packed_shared;
    auto* area = static_cast<uint8_t*>(rtAlloc(L.total, 0, unload_program_area, 0));
    if (!area) return kMemory;
    r->entry_area.program_area = area;
    *reinterpret_cast<LoadRecord**>(area) = r;
    uint8_t* cursor = area + L.entries;
    auto* records = reinterpret_cast<EntryRecord*>(area + 16);
    r->entry_area.entries = records;
    r->params = reinterpret_cast<ParamInfo*>(cursor);
    cursor += L.params;
    uint8_t* texts = cursor;
    copy_text(texts, upper_name, &r->entry_area.program_name);
    copy_text(texts, upper_dir, &r->entry_area.directory);
    copy_text(texts, upper_ext, &r->entry_area.extension);
    // The file name parts in their own case, from which segment file names are built.
    const char *dir_text, *name_text, *ext_text;
    copy_text(texts, path_dir, &dir_text);
    copy_text(texts, path_name, &name_text);
    copy_text(texts, path_ext, &ext_text);
    cursor += L.texts;
    uint8_t* external_area = cursor;
    cursor += L.externals;
    r->entry_points = reinterpret_cast<uint32_t*>(cursor);
    cursor += L.entry_points;
    r->data_refs = reinterpret_cast<uint32_t*>(cursor);
    cursor += L.data_refs;
    if (L.extra) {
        r->extra_area = cursor + 4;
        zv::base::store_be32(cursor, extra.size);
        cursor += L.extra;
    }
    r->main_image = cursor;
    r->overlay_area = overlay ? cursor + image.size : nullptr;
    cursor += L.image;
    uint8_t* working_packed = cursor;
    cursor += L.packed_working;
    uint8_t* shared_packed = cursor;

    // Entry records.
    uint32_t param_at = 0;
    r->data.run_unit = -1;
    uint32_t option_bits = 0;
    for (size_t i = 0; i < entry_count; ++i) {
        const bool is_implicit = i == entries.size();
        auto* e = new (&records[i]) EntryRecord{};
        const DirEntry* d = is_implicit ? nullptr : &entries[i];
        std::string name = is_implicit ? requested : d->name;
        if (!is_implicit && static_cast<int>(i) == unnamed && matching < 0) {
            name = requested;  // the primary entry answers to the program's name
            e->primary = true;
        }
        std::memcpy(e->head.name, name.data(), name.size());
        e->head.name_length = static_cast<uint32_t>(name.size());
        e->head.request_type = kRtRequestType;
        e->head.callback = xe_record_callback;
        e->head.callbacks = &kLoaderCallbacks;
        e->head.load_record = r;
        e->head.space = env.ebcdic ? 0x40 : 0x20;
        e->owner = &r->entry_area;
        e->load_record = r;
        e->implicit = is_implicit;
        e->exit_value = 0;
        e->nesting_limit = 64;  // call frames open at once before the loop recurses to build more
        lock_create(&e->lock);
        const DirEntry* source = d;
        if (is_implicit && !entries.empty()) {
            const uint32_t start = h.u16(hdr::kStartEntry);
            source = start < entries.size() ? &entries[start] : &entries[0];
        }
        if (source) {
            e->code_offset = source->code_offset;
            e->value20 = source->value20;
            e->segment = source->segment;
            e->entry_options = source->options;
            // Option bit 1: the entry's error frame takes every error without asking the user error handler.
            e->option_flags = (source->options & 0x02) ? 2 : 0;
        }
        if (d) {
            if (d->options & 0x08) option_bits |= 0x40;
            e->param_first = param_at;
            e->param_count = static_cast<uint32_t>(d->params.size());
            for (const ParamInfo& p : d->params) r->params[param_at++] = p;
            if (d->run_unit != 0xFFFFFFFFu) {
                if (r->data.run_unit == -1) {
                    r->data.run_unit = static_cast<int32_t>(d->run_unit);
                } else if (static_cast<uint32_t>(r->data.run_unit) != d->run_unit) {
                    r->entry_area.entry_count = static_cast<uint32_t>(i + 1);
                    return kEntryTable;
                }
            }
        }
        r->entry_area.entry_count = static_cast<uint32_t>(i + 1);
        if (rtEntry738(*table, &e->head) != 0) return kMalformed;
    }
    r->param_count = param_at;
    const int chosen = matching >= 0 ? matching : unnamed >= 0 ? unnamed : static_cast<int>(entries.size());
    r->entry_area.matching = &records[chosen];

    // The sections, in the order of the file's layout.
    std::vector<uint8_t> bytes;
    auto read_section = [&](const Section& s) {
        bytes.assign(s.size, 0);
        return file.read_at(s.offset, bytes.data(), s.size);
    };
    if (!read_section(entry_points) || !read_words(bytes, ep_count, ep_width, r->entry_points)) return kMalformed;
    r->entry_point_count = ep_count;
    for (uint32_t i = 0; origin && i < ep_count; ++i) {
        uint32_t& word = r->entry_points[i];
        const bool root = ep_width != 4 || (word >> 24) == 0;
        if (!root) continue;
        const uint64_t at = uint64_t{ep_width == 4 ? word & 0xFFFFFF : word} + origin;
        if (at > (ep_width == 4 ? 0xFFFFFFu : UINT32_MAX)) return kMalformed;
        word = static_cast<uint32_t>(at);
    }
    if (!read_section(data_refs) || !read_words(bytes, ref_count, ref_width, r->data_refs)) return kMalformed;
    r->data_ref_count = ref_count;
    if (overlay) {
        uint32_t tables[100];
        if (!read_section(segments) || !read_words(bytes, 100, ref_width_field, tables)) return kMalformed;
        std::copy(tables, tables + kOverlaySegments, r->segment_sizes);
        std::copy(tables + kOverlaySegments, tables + 100, r->segment_second);
        std::fill(r->segment_third, r->segment_third + kOverlaySegments, 0u);
        for (uint32_t size : r->segment_sizes)
            if (size > overlay_size) return kMalformed;  // a segment that cannot fit the overlay area
    }
    if (extra.size && !file.read_at(extra.offset, r->extra_area, extra.size)) return kMalformed;
    r->extra_area_size = extra.size;
    if (image.size && !file.read_at(image.offset, r->main_image, image.size)) return kMalformed;
    if (packed_working.size && !file.read_at(packed_working.offset, working_packed, packed_working.size))
        return kMalformed;
    if (packed_shared.size && !file.read_at(packed_shared.offset, shared_packed, packed_shared.size)) return kMalformed;
    // The program collating sequence: 256 weights, one per byte value.
    if (const uint32_t collating = h.u32(hdr::kCollatingOffset)) {
        if (!file.fits(collating, kCollatingSize) || !file.read_at(collating, r->collating_table, kCollatingSize))
            return kMalformed;
        r->collating = r->collating_table;
    }

    // Data areas and their initial values.
    LoadRecord::DataArea& data = r->data;
    data.main_size = image.size;
    data.working_size = h.u32(hdr::kStored154);
    if (data.working_size > kMaxDataArea) return kMalformed;
    data.shared_first = h.u16(hdr::kSharedFirst);
    data.shared_end = h.u16(hdr::kSharedEnd);
    if (data.shared_first < data.shared_end) {
        data.shared_size = h.u32(hdr::kSharedAreaSize);
        if (data.shared_size > kMaxDataArea) return kMalformed;
    }
    if (packed_working.size) {
        if (langrt_ddcheck(working_packed, packed_working.size, data.working_size) != 0) return kMalformed;
        r->entry_area.pending_init = working_packed;
        r->entry_area.pending_init_size = packed_working.size;
    }
    if (packed_shared.size) {
        if (langrt_ddcheck(shared_packed, packed_shared.size, data.shared_size) != 0) return kMalformed;
        r->packed_shared = shared_packed;
        r->packed_shared_size = packed_shared.size;
    }
    data.indirect_first = h.u16(hdr::kIndirectFirst);
    data.indirect_end = h.u16(hdr::kIndirectEnd);
    data.own_first = h.u16(hdr::kOwnAreaFirst);
    data.own_end = h.u16(hdr::kOwnAreaEnd);
    const uint32_t param_first = data.own_first ? data.own_first : data.indirect_first;
    if (param_first < data.own_end && ref_width_field != 3) return kMalformed;
    // Extra area 1 is the program's pointer table, applied to the first data area at the first call.
    if (extra.size && !pointer_table_valid(r, r->extra_area, extra.size)) return kMalformed;

    // Code offsets: every paragraph and entry must lie inside its segment's code.
    r->entry_area.second_area_size = overlay_size;
    for (uint32_t i = 0; i < ep_count; ++i) {
        const uint32_t word = r->entry_points[i];
        const uint32_t segment = ep_width == 4 ? word >> 24 : 0;
        const uint32_t offset = ep_width == 4 ? word & 0xFFFFFF : word;
        uint32_t size;
        if (!code_size(r, segment, &size) || offset >= size) return kMalformed;
    }
    for (const DirEntry& d : entries) {
        uint32_t size;
        if (!code_size(r, d.segment, &size) || d.code_offset >= size) return kMalformed;
    }

    // The option word, the header copy and the tag.
    const uint32_t option208 = h.u16(hdr::kOptionWord);
    if (option208 & ~0xC007u) return kEntryTable;
    copy_header(h.block2, r, option_bits);
    const uint32_t start = h.u16(hdr::kStartEntry);
    if (start != 0xFFFF) {
        if (start >= entries.size()) return kMalformed;
        r->start_entry = &records[start];
        r->option_word |= kOptStartEntry;
        r->entry_area.options |= kOptStartEntry;
    }
    data.entry_point_count = ep_count;
    r->entry_area.directory_entries = static_cast<uint32_t>(entries.size());
    const uint32_t b147 = h.u8(hdr::kCharset);
    r->path_directory = dir_text;
    r->path_name = name_text;
    r->path_extension = ext_text;
    if (data.shared_first < data.shared_end) rtEntry834(ctx, r, data.shared_size);
    if (b147 & 0x20) rtEntry2021(ctx, r);
    r->entry_area.resolver = hBt_xe_int_drt_resolve;
    // The run unit's handler and the external items last: they change shared state, so that happens only once
    // the file is known good.
    if (r->data.run_unit != -1 && !rtRegisterHandler(ctx, 1128, run_unit_end, 0, 0)) return kMemory;
    if (external_count) {
        r->externals = external_area;
        return bind_externals(ctx, r, external_table.data(), static_cast<uint32_t>(external_table.size()),
                              external_count, request->status);
    }
    return 0;
}

}  // namespace zolvm

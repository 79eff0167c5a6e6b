// Intermediate-code files written byte by byte from the file layout tables, independent of the assembler, and
// a harness that loads them through hBt_ld_int_load as the run-time does.
#pragma once

#include "langrt/langrt.h"
#include "zolvm/operand.h"
#include "zolvm/records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zolvm::test {

using Bytes = std::vector<uint8_t>;

// A file image with field writers by offset. h8/h16/h32 write program-header fields (offsets within block 2).
struct IcFile {
    Bytes bytes = Bytes(512, 0);

    void u8(size_t off, uint32_t v) { grow(off + 1), bytes[off] = static_cast<uint8_t>(v); }
    void be16(size_t off, uint32_t v) {
        grow(off + 2);
        bytes[off] = static_cast<uint8_t>(v >> 8);
        bytes[off + 1] = static_cast<uint8_t>(v);
    }
    void be32(size_t off, uint32_t v) {
        grow(off + 4);
        for (int i = 0; i < 4; ++i) bytes[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    void text(size_t off, const std::string& s) {
        grow(off + s.size());
        std::memcpy(bytes.data() + off, s.data(), s.size());
    }
    void h8(size_t field, uint32_t v) { u8(256 + field, v); }
    void h16(size_t field, uint32_t v) { be16(256 + field, v); }
    void h32(size_t field, uint32_t v) { be32(256 + field, v); }
    uint32_t get32(size_t off) const {
        return (uint32_t{bytes[off]} << 24) | (uint32_t{bytes[off + 1]} << 16) | (uint32_t{bytes[off + 2]} << 8) |
               bytes[off + 3];
    }
    // Appends a section on a 4-byte boundary; returns its file offset.
    uint32_t append(const Bytes& section) {
        while (bytes.size() % 4) bytes.push_back(0);
        const auto at = static_cast<uint32_t>(bytes.size());
        bytes.insert(bytes.end(), section.begin(), section.end());
        return at;
    }
    void grow(size_t n) {
        if (bytes.size() < n) bytes.resize(n, 0);
    }
};

// One entry description for a directory.
struct DirEntrySpec {
    std::string name;
    uint8_t segment = 0;
    uint32_t code_offset = 0;
    uint32_t run_unit = 0xFFFFFFFF;
    uint8_t options = 0;
    Bytes params;  // parameter descriptions, already chained
    uint16_t param_count = 0;
};

// Builds a directory: descriptions of 26 bytes back to back, names after them, parameters after the names.
inline Bytes directory(const std::vector<DirEntrySpec>& entries) {
    IcFile d;
    d.bytes.clear();
    const size_t n = entries.size();
    size_t at = n * 26;
    std::vector<size_t> name_at(n), params_at(n);
    for (size_t i = 0; i < n; ++i) {
        name_at[i] = at;
        at += 2 + entries[i].name.size();
    }
    for (size_t i = 0; i < n; ++i) {
        params_at[i] = at;
        at += entries[i].params.size();
    }
    d.grow(at);
    for (size_t i = 0; i < n; ++i) {
        const size_t e = i * 26;
        const DirEntrySpec& s = entries[i];
        d.be32(e, i + 1 < n ? (i + 1) * 26 : 0);
        d.be32(e + 4, name_at[i]);
        d.be32(e + 8, s.param_count ? params_at[i] : 0);
        d.u8(e + 12, s.options);
        d.u8(e + 13, s.segment);
        d.be32(e + 14, s.code_offset);
        d.be16(e + 18, s.param_count);
        d.be16(e + 20, 0);
        d.be32(e + 22, s.run_unit);
        d.be16(name_at[i], s.name.size());
        d.text(name_at[i] + 2, s.name);
        if (!s.params.empty()) std::memcpy(d.bytes.data() + params_at[i], s.params.data(), s.params.size());
    }
    return d.bytes;
}

// A parameter description with a long-form alphanumeric descriptor of `length` bytes (no reference): next,
// record p, reserved, descriptor byte, kind, BE16 length.
inline Bytes param_desc(uint16_t next, uint16_t record, uint8_t desc, uint16_t length, uint8_t kind = 0x18) {
    return Bytes{static_cast<uint8_t>(next >> 8),
                 static_cast<uint8_t>(next),
                 static_cast<uint8_t>(record >> 8),
                 static_cast<uint8_t>(record),
                 0,
                 0,
                 desc,
                 kind,
                 static_cast<uint8_t>(length >> 8),
                 static_cast<uint8_t>(length)};
}

struct ProgramSpec {
    std::vector<DirEntrySpec> entries{{"HELLO"}};
    Bytes code{0xD8, 0xE5, 0x13, 0xD8};  // paragraph, exit, closing paragraph
    Bytes entry_points{0, 0, 0, 0};      // width 4: segment 0, offset 0
    Bytes data_refs{0, 16, 0, 24};       // width 2: references 0 and 1
    uint8_t ref_width = 2;
    uint32_t working_size = 64;
    Bytes packed{0x01, 0, 0, 0, 16, 0, 5, 'H', 'E', 'L', 'L', 'O', 0x00};
    uint32_t overlay_size = 0;
    Bytes segment_tables;  // 100 entries of ref_width bytes, with an overlay area
    uint8_t level = 4;
    uint8_t charset = 0;
    uint8_t fill = ' ';
};

// A program laid out as the assembler would, from the tables: block 1, block 2, then the sections.
inline IcFile program(const ProgramSpec& s = {}) {
    IcFile f;
    f.text(0, "ZOLVM INTERMEDIATE CODE  ");
    f.text(152, "root ");
    f.u8(253, s.fill);
    f.h8(hdr::kByte105, 1);
    f.h8(hdr::kByte140, 1);
    f.h8(hdr::kLevel, s.level);
    f.h8(hdr::kCharset, s.charset);
    f.h8(hdr::kEntryPointWidth, 4);
    f.h8(hdr::kDataRefWidth, s.ref_width);
    f.h16(hdr::kStartEntry, 0xFFFF);
    f.h16(hdr::kValue118, 0xFFFF);
    f.h32(hdr::kStored154, s.working_size);
    f.h16(hdr::kEntryPointCount, static_cast<uint32_t>(s.entry_points.size() / 4));
    f.h16(hdr::kDataRefCount, static_cast<uint32_t>(s.data_refs.size() / (s.ref_width + (s.overlay_size ? 1 : 0))));
    f.h32(hdr::kEntryPointOffset, f.append(s.entry_points));
    f.h32(hdr::kDataRefOffset, f.append(s.data_refs));
    if (s.overlay_size) {
        f.h32(hdr::kOverlayAreaSize, s.overlay_size);
        f.h32(hdr::kSegmentTableOffset, f.append(s.segment_tables));
    }
    f.h32(hdr::kMainImageOffset, f.append(s.code));
    f.h32(hdr::kMainImageSize, static_cast<uint32_t>(s.code.size()));
    if (!s.packed.empty()) {
        f.h32(hdr::kPackedWorkingOffset, f.append(s.packed));
        f.h32(hdr::kPackedWorkingSize, static_cast<uint32_t>(s.packed.size()));
    }
    const Bytes dir = directory(s.entries);
    f.h32(hdr::kDirectoryOffset, f.append(dir));
    f.h32(hdr::kDirectoryLength, static_cast<uint32_t>(dir.size()));
    f.h16(hdr::kEntryCount, static_cast<uint32_t>(s.entries.size()));
    return f;
}

// The outcome of one load through the run-time's interface.
struct LoadOutcome {
    int result = 0;
    RtRequestStatus status{};
    RtEntryHead* entry = nullptr;
    bool stream_released = false;

    LoadRecord* record() const { return entry ? static_cast<LoadRecord*>(entry->load_record) : nullptr; }
};

inline LoadOutcome load(const Bytes& bytes, const char* file_name = "/progs/HELLO.int",
                        const char* requested = nullptr) {
    LoadOutcome out;
    RtStream* stream = langrt_memory_stream(bytes.data(), bytes.size());
    out.status.file_name = file_name;
    RtLoadRequest request{stream, &out.status, nullptr, requested};
    out.result = hBt_ld_int_load(nullptr, &request);
    out.entry = static_cast<RtEntryHead*>(request.result);
    out.stream_released = request.stream == nullptr;
    if (request.stream) request.stream->ops->release(request.stream);
    return out;
}

// Cancels a loaded program (forced), releasing all it holds.
inline int unload(const LoadOutcome& o) {
    return o.entry ? o.entry->callbacks->cancel(nullptr, o.entry, 1) : -1;
}

// Tests that count arena blocks and registrations set the run-time to report errors by return.
// What programs display while it lives, caught in a temporary file for the test to read.
class DisplayCapture {
public:
    DisplayCapture() : file_(std::tmpfile()) { langrt_set_display_stream(file_); }
    ~DisplayCapture() {
        langrt_set_display_stream(nullptr);
        if (file_) std::fclose(file_);
    }
    DisplayCapture(const DisplayCapture&) = delete;
    DisplayCapture& operator=(const DisplayCapture&) = delete;
    // Everything displayed so far.
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }

private:
    FILE* file_;
};

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        langrt_set_error_policy(kRtErrorsReturn);
        rtGlobalState = RtGlobalState{};
        blocks_ = langrt_arena_live_blocks();
        registered_ = langrt_registered_entries();
    }
    void TearDown() override {
        rtGlobalState = RtGlobalState{};
        rtLoadNotifyHook = nullptr;
    }
    // Nothing the loads made is left behind.
    void expect_clean() {
        EXPECT_EQ(langrt_arena_live_blocks(), blocks_);
        EXPECT_EQ(langrt_registered_entries(), registered_);
    }
    size_t blocks_ = 0;
    size_t registered_ = 0;
};

}  // namespace zolvm::test

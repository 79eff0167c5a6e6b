// A file control description for tests: owns the name buffer, a record area and an optional key block,
// registers them in the handle table and calls the handler directly.
#pragma once

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "base/handles.h"
#include "fileprogs/fcd.h"
#include "fileprogs/fileprogs.h"
#include "fileprogs/header.h"

namespace zv::fileprogs::test {

// The status bytes as text: "00", "23", "9/13".
inline std::string status_text(const std::uint8_t* fcd) {
    // A '9' in the first byte marks an extended status whose second byte is a binary number, shown
    // in decimal: bytes '9' and 7 read "9/7".
    if (fcd[0] == '9') return "9/" + std::to_string(fcd[1]);
    // Any other status is two printable characters, taken as they are.
    return std::string(reinterpret_cast<const char*>(fcd), 2);
}

// The layout a new description is built from: organisation, recording mode, minimum and maximum
// record length and optional key definitions.
struct Shape {
    std::uint8_t org = 1;
    std::uint8_t recording = 0;
    std::uint16_t min = 0;
    std::uint16_t max = 10;
    std::vector<KeyDefinition> keys;
};

class TestFcd {
public:
    // The record area is max + 4 bytes (124 for max 120). The description reaches every buffer
    // through a registered handle stored little-endian, not through a pointer, so each buffer must
    // stay registered while the handler may use it.
    TestFcd(const std::string& path, const Shape& shape) : area_(shape.max + 4, 0) {
        fcd_.fill(0);
        fcd_[fcd::kOpenMode] = fcd::kOpenModeClosed;
        fcd_[fcd::kOrganization] = shape.org;
        fcd_[fcd::kRecordingMode] = shape.recording;
        fcd_[fcd::kFormat] = 3;
        base::store_be16(&fcd_[fcd::kMinRecLen], shape.min);
        base::store_be16(&fcd_[fcd::kMaxRecLen], shape.max);
        set_name(path);
        area_handle_ = base::register_handle(area_.data(), area_.size(), fcd::kBufferKind);
        base::store_le32(&fcd_[fcd::kRecordArea], area_handle_);
        if (!shape.keys.empty()) set_key_block(build_key_block(shape.keys));
    }
    // Closes an open still in force before the buffers it uses are unregistered; a zero handle was
    // never registered and is skipped.
    ~TestFcd() {
        if (open()) call(fcd::Op::Close);
        for (base::Handle h : {name_handle_, area_handle_, key_handle_})
            if (h) base::release_handle(h);
    }
    // The description holds handles to this object's own buffers, so a copy would point at them
    // and release them a second time.
    TestFcd(const TestFcd&) = delete;
    TestFcd& operator=(const TestFcd&) = delete;

    void set_name(const std::string& path) {
        // Space-fills the whole 260-byte name buffer so bytes of an earlier, longer name do not
        // remain after the new one.
        std::memset(name_.data(), ' ', name_.size());
        std::memcpy(name_.data(), path.data(), std::min(path.size(), name_.size()));
        base::store_be16(&fcd_[fcd::kNameLength], static_cast<std::uint16_t>(path.size()));
        // Releases the previous handle before registering again, so renaming does not leave
        // handles behind.
        if (name_handle_) base::release_handle(name_handle_);
        name_handle_ = base::register_handle(name_.data(), name_.size(), fcd::kBufferKind);
        base::store_le32(&fcd_[fcd::kFileName], name_handle_);
    }
    void set_key_block(std::vector<std::uint8_t> block) {
        keys_ = std::move(block);
        if (key_handle_) base::release_handle(key_handle_);
        key_handle_ = base::register_handle(keys_.data(), keys_.size(), fcd::kBufferKind);
        base::store_le32(&fcd_[fcd::kKeyDefBlock], key_handle_);
    }

    // Passes the operation's code bytes and the description straight to FHREDIR; the handler
    // writes its status into the first two bytes, which are read back as text.
    std::string call(fcd::Op op) {
        const auto code = fcd::code_of(op);
        FHREDIR(code.bytes, fcd_.data());
        return status_text(fcd_.data());
    }
    std::string open_as(fcd::Op op, bool create = false) {
        // Each open starts from the closed mode, so a description reused after a close opens
        // again. Option byte 25 gets 0x80 set and 0x20 cleared when creating, the reverse
        // otherwise.
        fcd_[fcd::kOpenMode] = fcd::kOpenModeClosed;
        if (create) fcd_[fcd::kOptions25] = static_cast<std::uint8_t>((fcd_[fcd::kOptions25] & ~0x20) | 0x80);
        else fcd_[fcd::kOptions25] = static_cast<std::uint8_t>((fcd_[fcd::kOptions25] & ~0x80) | 0x20);
        return call(op);
    }
    // Open means the handler has left a nonzero file handle in the description.
    bool open() const { return base::load_le32(&fcd_[fcd::kFileHandle]) != 0; }

    // Puts `text` in the record area and its length in the current length.
    void set_record(const std::string& text) {
        // Space-fills the area first so a shorter record keeps no bytes of the previous one; the
        // current length is set to the text's own length.
        std::memset(area_.data(), ' ', area_.size());
        std::memcpy(area_.data(), text.data(), std::min(text.size(), area_.size()));
        base::store_be16(&fcd_[fcd::kCurRecLen], static_cast<std::uint16_t>(text.size()));
    }
    std::string write(const std::string& text) {
        set_record(text);
        return call(fcd::Op::Write);
    }
    // Returns as many bytes as the current length says, which the handler sets on a read.
    std::string record() const {
        return std::string(reinterpret_cast<const char*>(area_.data()), cur_len());
    }

    // The record area itself, for a caller that moves records as a program does, without copies of its own.
    std::uint8_t* area() { return area_.data(); }
    // Lengths, relative record number and key of reference are big-endian; the record address is
    // little-endian, like the handles.
    void set_cur_len(std::uint16_t n) { base::store_be16(&fcd_[fcd::kCurRecLen], n); }
    std::uint16_t cur_len() const { return base::load_be16(&fcd_[fcd::kCurRecLen]); }
    std::uint32_t address() const { return base::load_le32(&fcd_[fcd::kRecordAddress]); }
    void set_address(std::uint32_t a) { base::store_le32(&fcd_[fcd::kRecordAddress], a); }
    std::uint32_t rrn() const { return base::load_be32(&fcd_[fcd::kRelRecNum]); }
    void set_rrn(std::uint32_t n) { base::store_be32(&fcd_[fcd::kRelRecNum], n); }
    std::uint16_t key_of_ref() const { return base::load_be16(&fcd_[fcd::kKeyOfRef]); }
    void set_key_of_ref(std::uint16_t k) { base::store_be16(&fcd_[fcd::kKeyOfRef], k); }
    void set_eff_key_len(std::uint16_t n) { base::store_be16(&fcd_[fcd::kEffKeyLen], n); }
    void set_by_address(bool on) {
        // Changes only bit 0x40 of flags byte 93, keeping the other bits.
        fcd_[fcd::kFlags93] = static_cast<std::uint8_t>(on ? fcd_[fcd::kFlags93] | 0x40 : fcd_[fcd::kFlags93] & ~0x40);
    }
    std::uint8_t& byte(std::size_t off) { return fcd_[off]; }
    std::uint8_t* data() { return fcd_.data(); }

private:
    std::array<std::uint8_t, fcd::kSize> fcd_{};
    std::array<char, 260> name_{};
    std::vector<std::uint8_t> area_;
    std::vector<std::uint8_t> keys_;
    base::Handle name_handle_ = 0, area_handle_ = 0, key_handle_ = 0;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        // mkdtemp rewrites the XXXXXX in place, so it gets a writable, NUL-terminated copy of the
        // template.
        std::string tmpl = (std::filesystem::temp_directory_path() / "zvdf-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        path_ = ::mkdtemp(buf.data());
    }
    ~TempDir() {
        // The error_code overload keeps cleanup from throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// One key of one component.
inline KeyDefinition key(std::uint32_t offset, std::uint32_t length, std::uint8_t flags = 0, std::uint8_t sparse = 0) {
    KeyDefinition k;
    k.flags = flags;
    k.sparse_char = sparse;
    // A single component at the given offset and length; its first two fields are zero.
    k.components.push_back(KeyComponent{0, 0, offset, length});
    return k;
}

}  // namespace zv::fileprogs::test

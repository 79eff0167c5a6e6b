// Deliberate damage to intermediate-code files, and writing an image to disk.
#include "icasm/mutate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace zv::icasm {

void FileMutator::check(std::size_t offset, std::size_t width) const {
    // Compares width with the room left after offset instead of adding them, so the check cannot
    // wrap; offset equal to the size with width 0 passes.
    if (offset > bytes_.size() || width > bytes_.size() - offset)
        throw BuildError("mutation at " + std::to_string(offset) + " lies outside the file");
}

std::uint32_t FileMutator::get(std::size_t offset, std::size_t width) const {
    check(offset, width);
    std::uint32_t v = 0;
    // Reads big-endian: bytes 01 02 with width 2 give 0x0102.
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | bytes_[offset + i];
    return v;
}

void FileMutator::put(std::size_t offset, std::size_t width, std::uint32_t value) {
    check(offset, width);
    // Bytes of value above width are dropped, so 0x1234 with width 1 stores 0x34.
    for (std::size_t i = 0; i < width; ++i)
        bytes_[offset + width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t FileMutator::field(Field f) const {
    return get(field_offset(f), field_width(f));
}

FileMutator& FileMutator::set_field(Field f, std::uint32_t value) {
    put(field_offset(f), field_width(f), value);
    return *this;
}

FileMutator& FileMutator::set_record_type(std::string_view type) {
    // The raw bytes are copied with no terminator; only the file's end bounds their length.
    check(block1::kRecordType, type.size());
    std::copy(type.begin(), type.end(), bytes_.begin() + block1::kRecordType);
    return *this;
}

FileMutator& FileMutator::set_ident(std::string_view text) {
    if (text.size() > 25) throw BuildError("the identification has at most 25 bytes");
    check(0, text.size());
    std::copy(text.begin(), text.end(), bytes_.begin());
    return *this;
}

FileMutator& FileMutator::set_fill_byte(std::uint8_t b) {
    return set_byte(block1::kFillByte, b);
}

FileMutator& FileMutator::set_byte(std::size_t offset, std::uint8_t value) {
    check(offset, 1);
    bytes_[offset] = value;
    return *this;
}

FileMutator& FileMutator::poke(std::size_t offset, std::span<const std::uint8_t> bytes) {
    check(offset, bytes.size());
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return *this;
}

FileMutator& FileMutator::truncate(std::size_t size) {
    // Only shrinks or keeps the size; append grows the file.
    if (size > bytes_.size()) throw BuildError("truncation longer than the file");
    bytes_.resize(size);
    return *this;
}

FileMutator& FileMutator::append(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

// Each DirField value doubles as its byte offset within an entry, as the accessors below use it;
// unlisted fields are four bytes wide.
std::size_t FileMutator::dir_width(DirField f) {
    switch (f) {
        case DirField::Options:
        case DirField::Segment:
            return 1;
        case DirField::ParamCount:
        case DirField::Reserved20:
            return 2;
        default:
            return 4;
    }
}

// Entry 0 sits at the directory start, and each entry's first four bytes give the next entry's
// offset from that start. Each link must be nonzero, move forward and stay below DirectoryLength,
// so a cycle throws instead of looping. For example, links 0x30 and then 0x60 put entry 2 at dir +
// 0x60.
std::size_t FileMutator::directory_entry_offset(std::size_t index) const {
    const std::size_t dir = field(Field::DirectoryOffset);
    const std::size_t length = field(Field::DirectoryLength);
    std::size_t at = 0;
    for (std::size_t i = 0; i < index; ++i) {
        std::size_t next = get(dir + at, 4);
        if (next == 0 || next <= at || next >= length) throw BuildError("the directory chain has no such entry");
        at = next;
    }
    return dir + at;
}

std::uint32_t FileMutator::directory_field(std::size_t index, DirField f) const {
    return get(directory_entry_offset(index) + static_cast<std::size_t>(f), dir_width(f));
}

FileMutator& FileMutator::set_directory_field(std::size_t index, DirField f, std::uint32_t value) {
    put(directory_entry_offset(index) + static_cast<std::size_t>(f), dir_width(f), value);
    return *this;
}

FileMutator& FileMutator::set_entry_point(std::size_t paragraph, std::uint32_t value) {
    std::size_t width = field(Field::EntryPointWidth);
    put(field(Field::EntryPointOffset) + paragraph * width, width, value);
    return *this;
}

FileMutator& FileMutator::set_data_ref(std::size_t reference, std::uint32_t value) {
    // Data reference entries are one byte wider when OverlaySize is nonzero.
    std::size_t width = field(Field::DataRefWidth) + (field(Field::OverlaySize) != 0 ? 1 : 0);
    put(field(Field::DataRefOffset) + reference * width, width, value);
    return *this;
}

FileMutator& FileMutator::set_segment_size(int segment, std::uint32_t value) {
    if (segment < kFirstOverlaySegment || segment > kLastOverlaySegment)
        throw BuildError("overlay segments are 50 to 99");
    // Segment sizes use the plain DataRefWidth without that widening, and segment 50 is entry 0.
    std::size_t width = field(Field::DataRefWidth);
    put(field(Field::SegmentTablesOffset) + static_cast<std::size_t>(segment - kFirstOverlaySegment) * width, width,
        value);
    return *this;
}

// Keeps the first letter of the program's extension and adds the segment as two digits, so
// prog.int and 57 give prog.i57. With no extension, a dot only in a directory name or a trailing
// dot, the letter is i.
std::string segment_file_name(const std::string& program_path, int segment) {
    std::size_t slash = program_path.find_last_of("/\\");
    std::size_t dot = program_path.find_last_of('.');
    char letter = 'i';
    std::string base = program_path;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        if (dot + 1 < program_path.size()) letter = program_path[dot + 1];
        base = program_path.substr(0, dot);
    }
    // Folds any segment number into 0-99, negatives included: -3 becomes 97.
    int n = ((segment % 100) + 100) % 100;
    return base + "." + letter + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
}

namespace {
// The unique_ptr closes the file if a throw leaves early. The fflush is checked so buffered write
// errors are reported, and the final fclose releases the file first so its result is checked
// without a second close.
void write_one(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) throw BuildError("cannot create " + path + ": " + std::strerror(errno));
    if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || std::fflush(f.get()) != 0)
        throw BuildError("cannot write " + path + ": " + std::strerror(errno));
    if (std::fclose(f.release()) != 0) throw BuildError("cannot write " + path);
}
}  // namespace

void write_files(const Image& image, const std::string& program_path) {
    // The program file is written first, then one file per segment; a failure stops there, and
    // files already written stay.
    write_one(program_path, image.program);
    for (const auto& s : image.segments) write_one(segment_file_name(program_path, s.number), s.file);
}

}  // namespace zv::icasm

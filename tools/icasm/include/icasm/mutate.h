// Deliberate damage to intermediate-code files, for tests of whatever reads them.
//
// A FileMutator holds a copy of a file's bytes and changes them by name: a header field at its width, a byte
// of block 1, an entry of the directory chain, a paragraph or data-reference table entry, a segment size; or
// cuts the file short. Every change is bounds-checked against the current bytes and throws BuildError when it
// does not fit (a mistake in the test, not in the file under test). Changes can be chained:
//     auto bad = FileMutator(image.program).set_field(Field::Level, 5).truncate(600).bytes();
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "icasm/builder.h"
#include "icasm/format.h"

namespace zv::icasm {

// Fields of an entry description in the directory (offsets within the description).
enum class DirField : std::uint8_t {
    Next = 0,
    Name = 4,
    Params = 8,
    Options = 12,
    Segment = 13,
    CodeOffset = 14,
    ParamCount = 18,
    Reserved20 = 20,
    RunUnit = 22,
};

class FileMutator {
public:
    explicit FileMutator(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    const std::vector<std::uint8_t>& bytes() const& { return bytes_; }
    std::vector<std::uint8_t> bytes() && { return std::move(bytes_); }

    // Header fields of block 2 at their own width.
    std::uint32_t field(Field f) const;
    FileMutator& set_field(Field f, std::uint32_t value);
    // Block 1.
    FileMutator& set_record_type(std::string_view type);  // written at offset 152, as many bytes as given
    FileMutator& set_ident(std::string_view text);        // bytes 0-24 (at most 25)
    FileMutator& set_fill_byte(std::uint8_t b);
    // Any bytes.
    FileMutator& set_byte(std::size_t offset, std::uint8_t value);
    FileMutator& poke(std::size_t offset, std::span<const std::uint8_t> bytes);
    FileMutator& truncate(std::size_t size);
    FileMutator& append(std::span<const std::uint8_t> bytes);
    // The i-th entry description of the directory chain, found by following the chain from its start.
    std::size_t directory_entry_offset(std::size_t index) const;  // file offset
    std::uint32_t directory_field(std::size_t index, DirField f) const;
    FileMutator& set_directory_field(std::size_t index, DirField f, std::uint32_t value);
    // Table entries at the widths the header gives (data references gain a byte with an overlay area).
    FileMutator& set_entry_point(std::size_t paragraph, std::uint32_t value);
    FileMutator& set_data_ref(std::size_t reference, std::uint32_t value);
    FileMutator& set_segment_size(int segment, std::uint32_t value);

private:
    void check(std::size_t offset, std::size_t width) const;
    std::uint32_t get(std::size_t offset, std::size_t width) const;
    void put(std::size_t offset, std::size_t width, std::uint32_t value);
    static std::size_t dir_width(DirField f);

    std::vector<std::uint8_t> bytes_;
};

// Writes the program file to `program_path` and each overlay segment beside it under the profile's name
// (the extension's first letter and the segment's two digits: PROG.int -> PROG.i50). Throws BuildError when a
// file cannot be written completely.
void write_files(const Image& image, const std::string& program_path);

// The profile's segment file name for a program file name and segment number.
std::string segment_file_name(const std::string& program_path, int segment);

}  // namespace zv::icasm

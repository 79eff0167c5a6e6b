// Deliberate damage to files: each helper changes exactly what it names, and refuses what lies outside.
#include <gtest/gtest.h>

#include <vector>

#include "icasm/mutate.h"

namespace zv::icasm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Item A is 4 bytes long. Entry FIRST comes before paragraph P and SECOND after it, so directory
// entry 1 points just past the paragraph's byte. With `overlay` set, paragraph Q in segment 75
// displays A.
Image two_entry_program(bool overlay) {
    ProgramBuilder pb("MUT");
    ItemSpec a;
    a.name = "A";
    a.length = 4;
    pb.add_item(a);
    pb.add_entry("FIRST");
    pb.paragraph("P");
    pb.add_entry("SECOND");
    pb.stop_run(Operand::count(0));
    if (overlay) {
        pb.set_segment(75);
        pb.paragraph("Q");
        pb.display(Operand::item("A"));
    }
    return pb.build();
}

// Counts the positions that differ within the common length, then adds the difference in length.
// For example, {1,2,3} against {1,9} gives 1 + 1 = 2.
std::size_t count_differences(const Bytes& a, const Bytes& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// Header fields lie in block 2, which starts at byte 256. They are written high byte first, so
// 0x01020304 becomes 1,2,3,4. Their widths are 1, 1, 4, 2 and 4 bytes.
TEST(Mutate, HeaderFieldsAtTheirWidths) {
    Image image = two_entry_program(false);
    struct Case {
        Field field;
        std::uint32_t value;
        std::size_t offset;
        Bytes bytes;
    };
    const Case cases[] = {
        {Field::Level, 5, 256 + 143, {0x05}},
        {Field::RefuseFlags, 1, 256 + 135, {0x01}},
        {Field::DirectoryLength, 0, 256 + 60, {0, 0, 0, 0}},
        {Field::OptionWord208, 0x0100, 256 + 208, {0x01, 0x00}},
        {Field::ExtensionOffset, 0x01020304, 256 + 212, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        FileMutator m(image.program);
        m.set_field(c.field, c.value);
        EXPECT_EQ(m.field(c.field), c.value);
        EXPECT_EQ(Bytes(m.bytes().begin() + static_cast<std::ptrdiff_t>(c.offset),
                        m.bytes().begin() + static_cast<std::ptrdiff_t>(c.offset + c.bytes.size())),
                  c.bytes);
        // At most, because a new value may equal bytes already there; setting the directory length
        // to 0, for example, changes only its nonzero bytes.
        EXPECT_LE(count_differences(m.bytes(), image.program), c.bytes.size());
    }
}

// Block 1 holds the ident in its first 25 bytes, the record type at bytes 152 to 156 and the fill
// byte at 253. After the cut to 300 bytes, the Level field at 256 + 143 = 399 and byte 300 both
// lie outside the file, and `truncate` cannot lengthen it.
TEST(Mutate, BlockOneAndCuts) {
    Image image = two_entry_program(false);
    FileMutator m(image.program);
    m.set_record_type("xxxxx").set_fill_byte(0x00).set_ident("ZOLVM GENERATED CODE FILE");
    EXPECT_EQ(std::string(m.bytes().begin() + 152, m.bytes().begin() + 157), "xxxxx");
    EXPECT_EQ(m.bytes()[253], 0x00);
    EXPECT_EQ(std::string(m.bytes().begin(), m.bytes().begin() + 25), std::string(kOtherKindSignature));
    m.truncate(300);
    EXPECT_EQ(m.bytes().size(), 300u);
    EXPECT_THROW(m.truncate(301), BuildError);
    EXPECT_THROW(m.set_field(Field::Level, 4), BuildError);  // block 2 is cut short
    EXPECT_THROW(m.set_byte(300, 1), BuildError);
    EXPECT_THROW(m.set_ident(std::string(26, 'x')), BuildError);
    m.append(Bytes{1, 2});
    EXPECT_EQ(m.bytes().size(), 302u);
}

// Directory entries are found by following each entry's Next offset from entry 0. In this program
// entry 1 has Next 0, which ends the chain, so there is no entry 2.
TEST(Mutate, DirectoryEntriesFollowTheChain) {
    Image image = two_entry_program(false);
    FileMutator m(image.program);
    EXPECT_EQ(m.directory_field(0, DirField::Next), kDirectoryEntrySize);
    EXPECT_EQ(m.directory_field(1, DirField::Next), 0u);
    EXPECT_EQ(m.directory_field(1, DirField::CodeOffset), 1u);  // after the paragraph's 0xD8
    m.set_directory_field(1, DirField::Segment, 42).set_directory_field(1, DirField::RunUnit, 7);
    EXPECT_EQ(m.directory_field(1, DirField::Segment), 42u);
    EXPECT_EQ(m.directory_field(1, DirField::RunUnit), 7u);
    EXPECT_EQ(count_differences(m.bytes(), image.program), 1u + 4u);  // segment byte; run unit FFFFFFFF -> 7
    EXPECT_THROW(m.directory_field(2, DirField::Next), BuildError);
    // A chain that points back at itself is not followed.
    m.set_directory_field(0, DirField::Next, 0);
    EXPECT_THROW(m.directory_field(1, DirField::Name), BuildError);
}

// Each table's offset comes from the header. An entry point is 4 bytes wide, so entry 1 starts at
// `ept` + 4. A data reference is 3 bytes wide, so entry 1 starts at `drt` + 3.
TEST(Mutate, TableEntriesUseTheHeaderWidths) {
    Image image = two_entry_program(true);
    FileMutator m(image.program);
    const std::size_t ept = m.field(Field::EntryPointOffset);
    const std::size_t drt = m.field(Field::DataRefOffset);
    const std::size_t seg = m.field(Field::SegmentTablesOffset);
    m.set_entry_point(1, 0x63000010);  // paragraph Q: segment 99, offset 16
    EXPECT_EQ((Bytes{m.bytes()[ept + 4], m.bytes()[ept + 5], m.bytes()[ept + 6], m.bytes()[ept + 7]}),
              (Bytes{0x63, 0x00, 0x00, 0x10}));
    m.set_data_ref(1, 0x00FFFFFF);  // width 2 + 1 with the overlay area
    EXPECT_EQ((Bytes{m.bytes()[drt + 3], m.bytes()[drt + 4], m.bytes()[drt + 5]}), (Bytes{0xFF, 0xFF, 0xFF}));
    // Segment sizes are 2 bytes each, counted from segment 50. Segment 75 is at (75 - 50) × 2 =
    // 50, and segment 49 lies before the table.
    m.set_segment_size(75, 0x1234);
    EXPECT_EQ((Bytes{m.bytes()[seg + 50], m.bytes()[seg + 51]}), (Bytes{0x12, 0x34}));
    EXPECT_THROW(m.set_segment_size(49, 1), BuildError);
    // Bytes that changed: 4B..00 -> 63..10 (2), 000010 -> FFFFFF (3), 0008 -> 1234 (2).
    EXPECT_EQ(count_differences(m.bytes(), image.program), 2u + 3u + 2u);
}

// The first letter of the extension is kept and followed by the segment number: `.int` with 50
// gives `.i50`. A name with no extension gets `.i` added. Dots in folder names are not taken as
// the extension.
TEST(Mutate, SegmentFileNames) {
    EXPECT_EQ(segment_file_name("PROG.int", 50), "PROG.i50");
    EXPECT_EQ(segment_file_name("dir/sub.x/PROG.int", 99), "dir/sub.x/PROG.i99");
    EXPECT_EQ(segment_file_name("dir/PROG", 51), "dir/PROG.i51");
    EXPECT_EQ(segment_file_name("PROG.gnt", 60), "PROG.g60");
}

}  // namespace
}  // namespace zv::icasm

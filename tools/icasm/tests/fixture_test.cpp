// The builder against files written out by hand from the profile's tables (docs/intermediate-code.md).
//
// The expected bytes here are laid down field by field with literal offsets, not through the builder's own
// constants, so a mistake in those constants or in the layout shows up as a difference.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "icasm/builder.h"

namespace zv::icasm {
namespace {

using Bytes = std::vector<std::uint8_t>;

void be(Bytes& b, std::size_t at, std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i)
        b[at + static_cast<std::size_t>(width - 1 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void text(Bytes& b, std::size_t at, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<std::uint8_t>(s[i]);
}

void bytes_at(Bytes& b, std::size_t at, const Bytes& s) {
    for (std::size_t i = 0; i < s.size(); ++i) b[at + i] = s[i];
}

// Block 2 starts at file offset 256.
void hdr(Bytes& b, std::size_t field, std::uint32_t v, int width) {
    be(b, 256 + field, v, width);
}

// First index where two byte strings differ, for a readable failure.
std::string first_difference(const Bytes& a, const Bytes& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return "offset " + std::to_string(i) + ": got " + std::to_string(a[i]) + ", expected " +
                   std::to_string(b[i]);
    return a.size() == b.size() ? "" : "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

// MINI: one binary item with an initial value, one paragraph that moves 7 into it and stops the run.
TEST(Fixture, MinimalLongFormProgramIsByteExact) {
    ProgramBuilder pb("MINI");
    ItemSpec x;
    x.name = "X";
    x.usage = Usage::BinaryUnsigned;
    x.bytes = 2;
    x.value = InitialValue::of_number("5");
    pb.add_item(x);
    pb.paragraph("P");
    pb.short_op(ShortOp::Move, 2, 2, Operand::number("7"), "X");
    pb.stop_run(Operand::count(0));
    Image image = pb.build();

    Bytes e(576, 0);
    // Block 1: identification, record type at 152, fill byte at 253.
    text(e, 0, "ZOLVM INTERMEDIATE CODE  ");
    text(e, 152, "root ");
    e[253] = 0x20;
    // Paragraph table at 512: P in segment 0 at offset 0.
    be(e, 512, 0x00000000, 4);
    // Data references at 516, two bytes each: reference 0 the index block, reference 1 X at offset 16.
    be(e, 516, 0, 2);
    be(e, 518, 16, 2);
    // Main image at 520: D8 | move.2 immediate 7 into reference 1 | stop run 0 (count value) | closing D8.
    bytes_at(e, 520, {0xD8, 0x48, 0x00, 0x07, 0x01, 0xE5, 0x06, 0x01, 0x00, 0xD8});
    // Initial values at 532 (4-byte aligned): copy 2 bytes (00 05) to offset 16; end.
    bytes_at(e, 532, {0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x02, 0x00, 0x05, 0x00});
    // Directory at 544: one 26-byte entry named MINI, then its name.
    be(e, 544 + 0, 0, 4);            // last entry
    be(e, 544 + 4, 26, 4);           // name offset
    be(e, 544 + 8, 0, 4);            // no parameters
    e[544 + 12] = 0;                 // options
    e[544 + 13] = 0;                 // root segment
    be(e, 544 + 14, 0, 4);           // code offset
    be(e, 544 + 18, 0, 2);           // parameter count
    be(e, 544 + 22, 0xFFFFFFFF, 4);  // no run unit
    be(e, 544 + 26, 4, 2);
    text(e, 544 + 28, "MINI");
    // Program header.
    hdr(e, 0, 532, 4);       // initial values
    hdr(e, 8, 520, 4);       // main image
    hdr(e, 12, 512, 4);      // paragraph table
    hdr(e, 16, 516, 4);      // data references
    hdr(e, 24, 544, 4);      // directory
    hdr(e, 44, 10, 4);       // initial values size
    hdr(e, 48, 10, 4);       // main image size
    hdr(e, 60, 32, 4);       // directory length
    hdr(e, 82, 1, 2);        // directory entries
    hdr(e, 86, 1, 2);        // paragraphs
    hdr(e, 88, 2, 2);        // data references
    e[256 + 105] = 1;        // code model copy
    hdr(e, 116, 0xFFFF, 2);  // no start entry
    hdr(e, 118, 0xFFFF, 2);  // no return-code area
    e[256 + 136] = 4;        // paragraph entry width
    e[256 + 137] = 2;        // data-reference width
    e[256 + 140] = 1;        // code model
    e[256 + 143] = 4;        // level
    hdr(e, 154, 18, 4);      // working data: index block and X

    EXPECT_EQ(first_difference(image.program, e), "");
    EXPECT_EQ(image.root_boundaries, (std::vector<std::uint32_t>{0, 1, 5, 9}));
}

// The short form in an EBCDIC program: a numeric literal with decimals, a signed display item, an
// alphanumeric item and literal, all with one-byte references.
TEST(Fixture, ShortFormEbcdicOperandsAreByteExact) {
    ProgramBuilder pb("SHORT");
    pb.set_level(3);
    pb.set_charset(CharSet::Ebcdic);
    ItemSpec a;
    a.name = "A";
    a.length = 3;
    a.value = InitialValue::of_text("ABC");
    pb.add_item(a);
    ItemSpec n;
    n.name = "N";
    n.usage = Usage::DisplaySigned;
    n.digits = 3;
    n.decimals = 1;
    pb.add_item(n);
    pb.op(0x80, {Operand::number("12.5"), Operand::item("N")});
    pb.display(Operand::item("A"));
    pb.display_line_end();
    pb.op(0xA0, {Operand::literal("HI"), Operand::item("A")});
    pb.stop_run(Operand::count(0));
    Image image = pb.build();

    const Bytes code = {// 0x80: literal 12.5: f = 0x80 | (3 - 1), g = type 0 | (37 - scale word 19), digits F1 F2 F5;
                        //       item N: f = 0x80 | (3 - 1), g = type 1 (display signed) << 5 | 18, reference 2.
                        0x80, 0x82, 0x12, 0xF1, 0xF2, 0xF5, 0x82, 0x32, 0x02,
                        // 0xFC: item A, length 3 (f = 2), reference 1; then the line end.
                        0xFC, 0x02, 0x01, 0xFA, 0x00, 0xFF, 0xFF,
                        // 0xA0: literal "HI" in EBCDIC (f = 0x40 | 1), then item A.
                        0xA0, 0x41, 0xC8, 0xC9, 0x02, 0x01,
                        // stop run: count value of one byte (m = 0 in the short form), 0.
                        0xE5, 0x06, 0x00, 0x00};
    EXPECT_EQ(image.root_code, code);
    const std::size_t h = 256;
    EXPECT_EQ(image.program[h + 143], 3);
    EXPECT_EQ(image.program[h + 147], 0x80);
    // The initial value of A is stored in EBCDIC.
    const std::size_t init = (std::size_t{image.program[h + 0]} << 24) | (image.program[h + 1] << 16) |
                             (image.program[h + 2] << 8) | image.program[h + 3];
    EXPECT_EQ(Bytes(image.program.begin() + static_cast<std::ptrdiff_t>(init),
                    image.program.begin() + static_cast<std::ptrdiff_t>(init + 11)),
              (Bytes{0x01, 0, 0, 0, 16, 0, 3, 0xC1, 0xC2, 0xC3, 0x00}));
}

// An entry with a parameter record and an overlay segment: three-byte data references plus the overlay's
// extra byte, the segment tables, the parameter description and the segment file.
TEST(Fixture, ParametersAndOverlaySegmentAreByteExact) {
    ProgramBuilder pb("SEGP");
    ItemSpec p;
    p.name = "P";
    p.length = 4;
    pb.add_record(p);
    ItemSpec w;
    w.name = "W";
    w.length = 2;
    pb.add_item(w);
    pb.add_entry("SEGP", {{"P", false}});
    pb.paragraph("MAIN");
    pb.perform("S");
    pb.stop_run(Operand::count(0));
    pb.set_segment(50);
    pb.paragraph("S");
    pb.display(Operand::item("P"));
    pb.display_line_end();
    Image image = pb.build();

    Bytes e(512, 0);
    // Paragraph table at 512: MAIN (root, 0), S (segment 50 = 0x32, 0).
    e.resize(1000, 0);
    be(e, 512, 0x00000000, 4);
    be(e, 516, 0x32000000, 4);
    // Data references at 520, 3 + 1 bytes each: index block, P (record 0, offset 0), W (offset 16).
    be(e, 520, 0, 4);
    be(e, 524, 0, 4);
    be(e, 528, 16, 4);
    // Segment tables at 532: 100 entries of 3 bytes; segment 50's code is 12 bytes.
    be(e, 532, 12, 3);
    // Main image at 832: D8 | perform paragraph 1 | stop run 0 | closing D8.
    bytes_at(e, 832, {0xD8, 0xD0, 0x00, 0x01, 0xE5, 0x06, 0x01, 0x00, 0xD8});
    // Directory at 844 (no initial values): entry, name, one parameter description.
    const std::size_t d = 844;
    be(e, d + 4, 26, 4);
    be(e, d + 8, 32, 4);
    be(e, d + 18, 1, 2);
    be(e, d + 22, 0xFFFFFFFF, 4);
    be(e, d + 26, 4, 2);
    text(e, d + 28, "SEGP");
    // Parameter: last, record 0, reserved, descriptor byte 0 (class 0 by reference), kind 0x18, length 4.
    bytes_at(e, d + 32, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x04});
    e.resize(d + 42);

    const Bytes& f = image.program;
    ASSERT_EQ(f.size(), e.size());
    EXPECT_EQ(first_difference(Bytes(f.begin() + 512, f.end()), Bytes(e.begin() + 512, e.end())), "");
    auto field = [&](std::size_t off, int width) {
        std::uint32_t v = 0;
        for (int i = 0; i < width; ++i) v = (v << 8) | f[256 + off + static_cast<std::size_t>(i)];
        return v;
    };
    EXPECT_EQ(field(20, 4), 532u);  // segment tables
    EXPECT_EQ(field(56, 4), 12u);   // overlay area: the largest segment
    EXPECT_EQ(field(137, 1), 3u);   // data-reference width before the overlay byte
    EXPECT_EQ(field(152, 2), 1u);   // parameter references [1, 2)
    EXPECT_EQ(field(158, 2), 2u);
    EXPECT_EQ(field(154, 4), 18u);  // working data: index block and W

    ASSERT_EQ(image.segments.size(), 1u);
    const Bytes& s = image.segments[0].file;
    Bytes es(256 + 12, 0);
    text(es, 0, "ZOLVM INTERMEDIATE SEG   ");
    text(es, 152, "seg ");
    es[156] = 50;
    // D8 | display P (kind 0x18, 0x8000 | 4, reference 1) | line end | closing D8.
    bytes_at(es, 256, {0xD8, 0xFC, 0x18, 0x80, 0x04, 0x00, 0x01, 0xFA, 0x00, 0xFF, 0xFF, 0xD8});
    EXPECT_EQ(first_difference(s, es), "");
}

// External items: the extension record at the start of the sections, the table behind it.
TEST(Fixture, ExternalItemTableIsByteExact) {
    ProgramBuilder pb("EXT");
    pb.set_external_group("SHARED");
    ExternalSpec counter;
    counter.name = "COUNTER";
    counter.size = 4;
    counter.value = InitialValue::of_text("abcd");
    pb.add_external(counter);
    ExternalSpec log;
    log.name = "LOG";
    log.file = true;
    log.private_name = true;
    log.kept = 0x0102;
    pb.add_external(log);
    Image image = pb.build();

    Bytes e(104, 0);
    // Extension record: length of record and table (22 + 82), reserved, distance to the table 22, reserved,
    // version 4, two items, reserved.
    bytes_at(e, 0, {0, 0, 0, 104, 0, 0, 0, 22, 0, 0, 0, 0, 0, 4, 0, 2, 0, 0, 0, 0, 0, 0});
    // Table header: reserved, item count 2, reserved, group name at 48.
    const std::size_t t = 22;
    be(e, t + 4, 2, 2);
    be(e, t + 12, 48, 4);
    // Item 0: data item (kind 1 in bits 8-9), size 4, name at 56, initial values at 70.
    be(e, t + 16, 0x0100, 2);
    be(e, t + 20, 4, 4);
    be(e, t + 24, 56, 4);
    be(e, t + 28, 70, 4);
    // Item 1: file (kind 2) with a private name, kept bytes 01 02, name at 65, no values.
    be(e, t + 32, 0x0201, 2);
    be(e, t + 34, 0x0102, 2);
    be(e, t + 40, 65, 4);
    // Names, then item 0's values: copy "abcd" to offset 0, end.
    bytes_at(e, t + 48,
             {0, 6, 'S', 'H', 'A', 'R', 'E', 'D', 0, 7, 'C', 'O', 'U', 'N', 'T', 'E', 'R', 0, 3, 'L', 'O', 'G'});
    bytes_at(e, t + 70, {0x01, 0, 0, 0, 0, 0, 4, 'a', 'b', 'c', 'd', 0x00});

    const Bytes& f = image.program;
    ASSERT_GE(f.size(), 512u + e.size());
    EXPECT_EQ(first_difference(Bytes(f.begin() + 512, f.begin() + 512 + static_cast<std::ptrdiff_t>(e.size())), e), "");
    EXPECT_EQ((Bytes{f[256 + 212], f[256 + 213], f[256 + 214], f[256 + 215]}), (Bytes{0, 0, 2, 0}));
    EXPECT_EQ(image.layout.entry_points, 616u);  // the next section, on a 4-byte boundary
}

}  // namespace
}  // namespace zv::icasm

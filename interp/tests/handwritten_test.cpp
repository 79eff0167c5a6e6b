// One file written out by hand, field by field, from the layout tables: it pins both the test fixture and the
// loader to the tables, independently of any code that computes a layout.
#include "fixture.h"

namespace zolvm::test {
namespace {

// One run of bytes to place at a file offset; field names the table entry the bytes fill, so each
// row can be read against the layout tables.
struct Patch {
    size_t offset;
    Bytes bytes;
    const char* field;
};

// Lays the sections out where the fixture's append puts them: entry points at 512, data references
// at 516, code at 520, initial values at 524 for 13 bytes (ending at 537, padded to 540), and at
// 540 the 33-byte directory (one 26-byte description, then a 2-byte length and five name bytes),
// so the file ends at 573.
Bytes handwritten_minimal() {
    // clang-format off
    const Patch patches[] = {
        {0,         {'Z','O','L','V','M',' ','I','N','T','E','R','M','E','D','I','A','T','E',' ','C','O','D','E',' ',' '},
                                                       "block 1: identification"},
        {152,       {'r','o','o','t',' '},             "block 1: record type"},
        {253,       {0x20},                            "block 1: fill byte"},
        {256 + 0,   {0x00, 0x00, 0x02, 0x0C},          "initial values at 524"},
        {256 + 8,   {0x00, 0x00, 0x02, 0x08},          "main image at 520"},
        {256 + 12,  {0x00, 0x00, 0x02, 0x00},          "entry-point table at 512"},
        {256 + 16,  {0x00, 0x00, 0x02, 0x04},          "data-reference table at 516"},
        {256 + 24,  {0x00, 0x00, 0x02, 0x1C},          "directory at 540"},
        {256 + 44,  {0x00, 0x00, 0x00, 0x0D},          "initial values: 13 bytes"},
        {256 + 48,  {0x00, 0x00, 0x00, 0x04},          "main image: 4 bytes"},
        {256 + 60,  {0x00, 0x00, 0x00, 0x21},          "directory: 33 bytes"},
        {256 + 82,  {0x00, 0x01},                      "one directory entry"},
        {256 + 86,  {0x00, 0x01},                      "one paragraph"},
        {256 + 88,  {0x00, 0x02},                      "two data references"},
        {256 + 105, {0x01},                            "code model"},
        {256 + 116, {0xFF, 0xFF},                      "no start entry"},
        {256 + 118, {0xFF, 0xFF},                      "no return-code item"},
        {256 + 136, {0x04},                            "entry points of 4 bytes"},
        {256 + 137, {0x02},                            "data references of 2 bytes"},
        {256 + 140, {0x01},                            "model and options"},
        {256 + 143, {0x04},                            "level 4"},
        {256 + 154, {0x00, 0x00, 0x00, 0x40},          "working data: 64 bytes"},
        {512,       {0x00, 0x00, 0x00, 0x00},          "paragraph 0: segment 0, offset 0"},
        {516,       {0x00, 0x10, 0x00, 0x18},          "references 0 and 1: offsets 16 and 24"},
        {520,       {0xD8, 0xE5, 0x13, 0xD8},          "code"},
        {524,       {0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x05, 'H', 'E', 'L', 'L', 'O', 0x00},
                                                       "copy HELLO to offset 16, end"},
        {540,       {0x00, 0x00, 0x00, 0x00},          "entry: no next"},
        {544,       {0x00, 0x00, 0x00, 0x1A},          "entry: name at directory offset 26"},
        {558,       {0x00, 0x00},                      "entry: no parameters"},
        {562,       {0xFF, 0xFF, 0xFF, 0xFF},          "entry: no run unit"},
        {566,       {0x00, 0x05, 'H', 'E', 'L', 'L', 'O'}, "name"},
    };
    // clang-format on
    Bytes file(573, 0);
    // Patches land on a zeroed buffer, so every byte that no row names stays 0, as the fixture's
    // zero-filled image leaves it.
    for (const Patch& p : patches) std::copy(p.bytes.begin(), p.bytes.end(), file.begin() + p.offset);
    return file;
}

using HandwrittenTest = RuntimeTest;

TEST_F(HandwrittenTest, TheFixtureWritesExactlyTheHandWrittenBytes) {
    const Bytes expected = handwritten_minimal();
    const Bytes built = program().bytes;
    // The sizes are compared first so the loop never indexes past built; each ASSERT_EQ stops at
    // the first differing byte and reports its offset.
    ASSERT_EQ(built.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(built[i], expected[i]) << "offset " << i;
}

TEST_F(HandwrittenTest, TheHandWrittenFileLoadsAsItsTablesSay) {
    LoadOutcome o = load(handwritten_minimal());
    ASSERT_EQ(o.result, 1) << o.status.error;
    LoadRecord* r = o.record();
    EXPECT_STREQ(o.entry->name, "HELLO");
    // main_size comes from the header's size field at 256+48, not from counting the code bytes.
    EXPECT_EQ(r->data.main_size, 4u);
    EXPECT_EQ(r->main_image[0], 0xD8);
    EXPECT_EQ(r->entry_point_count, 1u);
    EXPECT_EQ(r->entry_points[0], 0u);
    ASSERT_EQ(r->data_ref_count, 2u);
    EXPECT_EQ(r->data_refs[0], 16u);
    EXPECT_EQ(r->data_refs[1], 24u);
    EXPECT_EQ(r->data.working_size, 64u);
    EXPECT_EQ(r->level, 4);
    EXPECT_EQ(r->entry_area.fill, 0x20);
    int error = 0;
    // Reference 0 is offset 16 of the working data, where the initial values copied the five name
    // bytes.
    auto* hello = static_cast<char*>(resolve_reference(r, nullptr, 0, 0, 0, &error));
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(std::string(hello, 5), "HELLO");
    // Offset 21 lies past the copied bytes, so it keeps the fill byte 0x20 that the file gives at
    // 253.
    EXPECT_EQ(hello[5], ' ');
    // Unloading must bring the arena blocks and registrations back to the counts SetUp took.
    unload(o);
    expect_clean();
}

}  // namespace
}  // namespace zolvm::test

// Programs written by the assembler load in both builds: their entries are registered with the run-time, and
// what the loader placed (code, paragraph table, parameters, initial values, segments) is what was assembled.
#include "fixture.h"
#include "icasm/assembler.h"
#include "icasm/mutate.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace zolvm::test {
namespace {

// Reads the whole example file into a string; if the file cannot be opened, nothing is inserted
// and the result is empty.
std::string example(const char* name) {
    std::ifstream in(std::string(ICASM_EXAMPLES_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// On failure this records a non-fatal failure with the diagnostics and returns an empty Image, so
// the caller keeps going and can test image.program.empty().
zv::icasm::Image assemble_or_fail(const std::string& source) {
    zv::icasm::AssembleResult r = zv::icasm::assemble(source);
    if (!r.image) ADD_FAILURE() << zv::icasm::format_diagnostics("source", r.errors);
    return r.image ? *r.image : zv::icasm::Image{};
}

using AssembledTest = RuntimeTest;

TEST_F(AssembledTest, ExamplesLoadWithTheirCodeAndEntries) {
    struct Case {
        const char* file;
        const char* program;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"hello.ics", "HELLO", {"HELLO"}},
        {"perform.ics", "PERFORM", {}},
        {"caller.ics", "CALLER", {"CALLER"}},
        {"callee.ics", "CALLEE", {"CALLEE"}},
    };
    for (const Case& c : cases) {
        const zv::icasm::Image image = assemble_or_fail(example(c.file));
        // Assembly failed and was already reported by assemble_or_fail, so this case is skipped
        // rather than loaded.
        if (image.program.empty()) continue;
        const std::string path = std::string("/progs/") + c.program + ".int";
        LoadOutcome o = load(image.program, path.c_str(), c.program);
        // ASSERT inside the loop ends the whole test at the first case that fails to load; 1 is
        // the success result.
        ASSERT_EQ(o.result, 1) << c.file << ": error " << o.status.error;
        LoadRecord* r = o.record();
        // Looking up the program's own name must give back the same entry head that load reported.
        EXPECT_EQ(rtEntry741(c.program, 0, 0), o.entry) << c.file;
        for (const std::string& e : c.entries) EXPECT_NE(rtEntry741(e.c_str(), 0, 0), nullptr) << c.file << " " << e;
        // The sizes are compared first so the memcmp below never reads past the loaded main image.
        ASSERT_EQ(r->data.main_size, image.root_code.size()) << c.file;
        EXPECT_EQ(std::memcmp(r->main_image, image.root_code.data(), image.root_code.size()), 0) << c.file;
        EXPECT_EQ(r->entry_point_count, image.paragraphs.size()) << c.file;
        // Every paragraph-table entry points at the 0xD8 that begins its paragraph.
        for (uint32_t i = 0; i < r->entry_point_count; ++i) {
            const uint32_t word = r->entry_points[i];
            // Only words whose top byte is zero are checked, with the low 24 bits as an offset
            // into the main image: 0x00000123 checks byte 0x123, while 0x01000123 is skipped.
            if ((word >> 24) == 0) {
                EXPECT_EQ(r->main_image[word & 0xFFFFFF], 0xD8) << c.file << " paragraph " << i;
            }
        }
        // Items with values are in place once the data area is made.
        uint8_t* data = working_data(r);
        ASSERT_NE(data, nullptr);
        for (const auto& [name, item] : image.items) {
            // Parameters have no place in the data area and resolve only through a caller's
            // activation, so they are tested separately in ValuesAndParametersAsDeclared.
            if (item.parameter) continue;
            int error = 0;
            // With no activation, a non-parameter item's reference must land exactly at its
            // assembled offset in the data area.
            EXPECT_EQ(resolve_reference(r, nullptr, item.reference, 0, 0, &error), data + item.offset)
                << c.file << " " << name;
        }
        // Each program is unloaded before the next case, so expect_clean sees nothing left over
        // from any of them.
        unload(o);
    }
    expect_clean();
}

TEST_F(AssembledTest, ValuesAndParametersAsDeclared) {
    const zv::icasm::Image hello = assemble_or_fail(example("hello.ics"));
    LoadOutcome o = load(hello.program, "/progs/HELLO.int", "HELLO");
    ASSERT_EQ(o.result, 1);
    const zv::icasm::ItemInfo& msg = hello.items.at("MSG");
    // MSG's value is 12 bytes long and sits at its assembled offset in the working data.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(working_data(o.record())) + msg.offset, 12), "HELLO, WORLD");
    unload(o);

    const zv::icasm::Image callee = assemble_or_fail(example("callee.ics"));
    o = load(callee.program, "/progs/CALLEE.int", "CALLEE");
    ASSERT_EQ(o.result, 1) << o.status.error;
    // The entry head is read as an EntryRecord to get its parameter range: param_first indexes the
    // record's params table, and param_count entries follow.
    auto* e = reinterpret_cast<EntryRecord*>(o.entry);
    ASSERT_EQ(e->param_count, 2u);
    EXPECT_EQ(o.record()->params[e->param_first].length, 8);
    EXPECT_EQ(o.record()->params[e->param_first + 1].length, 4);
    // The parameters resolve to what a caller passes.
    uint8_t* text = static_cast<uint8_t*>(rtAlloc(8, 0, nullptr, 0));
    uint8_t* amount = static_cast<uint8_t*>(rtAlloc(4, 0, nullptr, 0));
    // The cells hold 32-bit addresses as a caller passes them, in parameter order: TEXT first,
    // then AMOUNT.
    const uint32_t cells[2] = {rt_addr32(text), rt_addr32(amount)};
    Activation a{e, cells, 2, nullptr};
    int error = 0;
    EXPECT_EQ(resolve_reference(o.record(), &a, callee.items.at("TEXT").reference, 0, 0, &error), text);
    EXPECT_EQ(resolve_reference(o.record(), &a, callee.items.at("AMOUNT").reference, 0, 0, &error), amount);
    // The current length of TEXT is its declared 8, matching params[param_first].length above.
    EXPECT_EQ(current_param_length(o.record(), &a, callee.items.at("TEXT").reference), 8);
    rtFree(text, 0, 1);
    rtFree(amount, 0, 1);
    unload(o);
    expect_clean();
}

TEST_F(AssembledTest, ShortFormAndEbcdicProgramsLoad) {
    const std::string source = R"(program OLDFORM
level 3
charset ebcdic
data
  NAME   alnum 6   value "abcdef"
  N      display 4 value 12
code
para MAIN
  display NAME
  stop 0
)";
    const zv::icasm::Image image = assemble_or_fail(source);
    LoadOutcome o = load(image.program, "/progs/OLDFORM.int", "OLDFORM");
    ASSERT_EQ(o.result, 1) << o.status.error;
    // A level 3 program leaves the kOptLevel4 bit clear.
    EXPECT_EQ(o.record()->option_word & kOptLevel4, 0u);
    // For an ebcdic program, the loader's record tag must equal these four bytes.
    const uint8_t ebcdic[4] = {0xC3, 0xD9, 0xC4, 0xC2};
    EXPECT_EQ(std::memcmp(o.record()->tag, ebcdic, 4), 0);
    uint8_t* data = working_data(o.record());
    EXPECT_EQ(data[image.items.at("NAME").offset], 0x81);  // 'a' in code page 037
    unload(o);
    expect_clean();
}

TEST_F(AssembledTest, OverlaySegmentsComeFromTheirFiles) {
    const std::string source = R"(program OVL
data
  X   binary 2 value 1
code
para MAIN
  goto.seg FAR
segment 50
para FAR
  add.2 #1, X
  stop 0
segment 51
para FARTHER
  add.2 #2, X
  add.2 #3, X
  stop 0
)";
    const zv::icasm::Image image = assemble_or_fail(source);
    ASSERT_EQ(image.segments.size(), 2u);
    // The directory is named after the process id so that test runs in parallel do not share
    // segment files.
    const fs::path dir = fs::temp_directory_path() / ("zolvm_asm_" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const zv::icasm::SegmentImage& s : image.segments) {
        // Each segment goes to OVL.i<number> next to OVL.int; the loader finds these files from
        // the path given to load.
        std::ofstream out((dir / ("OVL.i" + std::to_string(s.number))).string(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.file.data()), static_cast<std::streamsize>(s.file.size()));
    }
    LoadOutcome o = load(image.program, (dir / "OVL.int").c_str(), "OVL");
    ASSERT_EQ(o.result, 1) << o.status.error;
    // The order 50, 51, 50 makes loading 51 replace 50 in the entry area, so 50 must really be
    // read again; resident_segment follows each load.
    for (int n : {50, 51, 50}) {
        auto* area = static_cast<uint8_t*>(o.entry->callbacks->load_segment(nullptr, o.entry, n));
        ASSERT_NE(area, nullptr) << n << " error " << langrt_last_error();
        const auto code = image.code_of(n);
        // The code placed for segment n must match what the assembler produced for that segment.
        EXPECT_EQ(std::memcmp(area, code.data(), code.size()), 0) << n;
        EXPECT_EQ(o.record()->entry_area.resident_segment, n);
    }
    unload(o);
    // The directory is removed only after unload, once the loaded program no longer refers to its
    // segment files.
    fs::remove_all(dir);
    expect_clean();
}

// The assembler's own damage tool and the loader agree on what each field means.
TEST_F(AssembledTest, FilesDamagedByTheAssemblersMutatorAreRefused) {
    using zv::icasm::DirField;
    using zv::icasm::Field;
    using zv::icasm::FileMutator;
    const zv::icasm::Image image = assemble_or_fail(example("callee.ics"));
    ASSERT_FALSE(image.program.empty());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int error;
    };
    // Each case damages a fresh copy of the assembled file; only the refuse flag gives 165, and
    // every structural fault gives 189.
    const Case cases[] = {
        {"cut inside block 2", FileMutator(image.program).truncate(300).bytes(), 189},
        {"cut inside the sections", FileMutator(image.program).truncate(image.program.size() - 1).bytes(), 189},
        // Level 1 reads the directory in the old layout, which a current directory is not.
        {"level 1 over a current directory", FileMutator(image.program).set_field(Field::Level, 1).bytes(), 189},
        {"refuse flag", FileMutator(image.program).set_field(Field::RefuseFlags, 1).bytes(), 165},
        {"record type", FileMutator(image.program).set_record_type("main ").bytes(), 189},
        {"entry-point width", FileMutator(image.program).set_field(Field::EntryPointWidth, 7).bytes(), 189},
        {"paragraph past the code",
         FileMutator(image.program).set_entry_point(0, static_cast<uint32_t>(image.root_code.size())).bytes(), 189},
        {"entry in segment 1", FileMutator(image.program).set_directory_field(0, DirField::Segment, 1).bytes(), 189},
        {"entry past the code",
         FileMutator(image.program).set_directory_field(0, DirField::CodeOffset, 0x10000).bytes(), 189},
        {"directory chain longer than its count",
         FileMutator(image.program).set_field(Field::DirectoryCount, 0).bytes(), 189},
        {"parameter range with narrow references", FileMutator(image.program).set_field(Field::DataRefWidth, 2).bytes(),
         189},
    };
    // Every damaged file must load with result 0 and the expected error code, and leave no entry
    // named CALLEE registered.
    for (const Case& c : cases) {
        LoadOutcome o = load(c.bytes, "/progs/CALLEE.int", "CALLEE");
        EXPECT_EQ(o.result, 0) << c.what;
        EXPECT_EQ(o.status.error, c.error) << c.what;
        EXPECT_EQ(rtEntry741("CALLEE", 0, 0), nullptr) << c.what;
    }
    // This also confirms that the refused loads left nothing allocated or registered.
    expect_clean();
}

}  // namespace
}  // namespace zolvm::test

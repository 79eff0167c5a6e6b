// Files the assembler writes, loaded by the interpreter's loader exactly as the run-time loads them: every
// example and a program with every instruction, in both forms, with their overlay segments read back from
// their own files. Built once for each interpreter build when the interpreter is part of the build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "icasm/assembler.h"
#include "icasm/mutate.h"
#include "langrt/langrt.h"

// The interpreter's loader, called here directly. The tests take a result of 1 as loaded, with the
// entry in the request. They take 0 as refused, with the reason as a number in the request's
// status.
extern "C" int hBt_ld_int_load(RtContext* ctx, RtLoadRequest* request);

namespace zv::icasm {
namespace {

namespace fs = std::filesystem;

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Errors are set to come back as a result and a number, so that a refused load can be
        // compared with its expected error number.
        langrt_set_error_policy(kRtErrorsReturn);
        // The folder name joins the process id and the test's name, so that runs side by side and
        // tests in one run never share files.
        dir_ = fs::temp_directory_path() / ("icasm_load_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left behind by an earlier run with the same name is emptied before it is made
        // again.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the image as NAME.int (and its segments) and loads it; returns the load's result and error.
    struct Loaded {
        int result = 0;
        int error = 0;
        RtEntryHead* entry = nullptr;
    };
    // The program bytes reach the loader through a memory stream over `image.program`. The files
    // on disk are written first, and `status.file_name` is the only path the loader is given to
    // them.
    Loaded load(const Image& image, const std::string& name) {
        const std::string path = (dir_ / (name + ".int")).string();
        write_files(image, path);
        // Zeroed, so `error` stays 0 unless the loader sets it.
        RtRequestStatus status{};
        status.file_name = path.c_str();
        RtLoadRequest request{langrt_memory_stream(image.program.data(), image.program.size()), &status, nullptr,
                              name.c_str()};
        Loaded out;
        // No run-time context is passed; every test here loads with a null one.
        out.result = hBt_ld_int_load(nullptr, &request);
        out.error = status.error;
        out.entry = static_cast<RtEntryHead*>(request.result);
        // The stream is released only when the request still holds it after the load.
        if (request.stream) request.stream->ops->release(request.stream);
        return out;
    }
    // Each assembled segment is read back through the entry's own `load_segment` callback and
    // checked against the assembled code. Only the first `code.size()` bytes are compared, so a
    // loaded segment may be longer. An ASSERT failure ends only this helper, not the calling test.
    void expect_segments_load(const Image& image, RtEntryHead* entry) {
        for (const auto& s : image.segments) {
            auto* base = static_cast<const std::uint8_t*>(entry->callbacks->load_segment(nullptr, entry, s.number));
            ASSERT_NE(base, nullptr) << "segment " << s.number;
            EXPECT_EQ(std::memcmp(base, s.code.data(), s.code.size()), 0) << "segment " << s.number;
        }
    }
    fs::path dir_;
};

// Reads the whole file, in binary, into one string.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Cancelling with 1 must return 0 for each example, after its segments have been read back.
TEST_F(LoadTest, EveryExampleLoadsWithItsSegmentsAndCancelsCleanly) {
    int count = 0;
    for (const auto& file : fs::directory_iterator(ICASM_EXAMPLES_DIR)) {
        // Only `.ics` sources in the examples folder are assembled; other files are skipped.
        if (file.path().extension() != ".ics") continue;
        AssembleResult r = assemble(read_text(file.path()));
        ASSERT_TRUE(r.image) << file.path();
        Loaded l = load(*r.image, r.program_name);
        ASSERT_EQ(l.result, 1) << file.path() << ": error " << l.error;
        ASSERT_NE(l.entry, nullptr) << file.path();
        EXPECT_STREQ(l.entry->name, r.program_name.c_str());
        expect_segments_load(*r.image, l.entry);
        EXPECT_EQ(l.entry->callbacks->cancel(nullptr, l.entry, 1), 0) << file.path();
        ++count;
    }
    // Without this check, an empty or wrong examples folder would let the test pass with nothing
    // loaded.
    EXPECT_GE(count, 5);
}

TEST_F(LoadTest, BothFormsWithParametersSegmentsAndValuesLoad) {
    // Levels 3 and 4 are the two forms. The same source is assembled and loaded once at each
    // level.
    for (int level : {3, 4}) {
        // The source covers linkage parameters on two entries, items with values, a shared item
        // and an edit. Paragraph OVER lies in segment 51 and is performed from MAIN, so each form
        // must load an overlay segment.
        const std::string source = "program FORMS\nlevel " + std::to_string(level) + R"(
charset ebcdic
linkage
  REC group
    KEY   alnum 4
    VALUE display 5 signed
  end
  FLAG alnum 1
data
  W    alnum 3 value "abc"
  P    packed 7 dec 2 signed value -12.5
  E    edited 6 control "6143" digits 4
shared
  S    alnum 4 value "wxyz"
code
  entry FORMS using REC, FLAG value
  entry * using FLAG
para MAIN
  perform OVER
  nedit P, E
  goback 0
segment 51
para OVER
  display KEY, VALUE
)";
        AssembleResult r = assemble(source);
        ASSERT_TRUE(r.image) << format_diagnostics("forms", r.errors);
        Loaded l = load(*r.image, "FORMS");
        ASSERT_EQ(l.result, 1) << "level " << level << ": error " << l.error;
        expect_segments_load(*r.image, l.entry);
        EXPECT_EQ(l.entry->callbacks->cancel(nullptr, l.entry, 1), 0);
    }
}

TEST_F(LoadTest, ExternalItemsAreSharedByTheirGroup) {
    AssembleResult first =
        assemble("program FIRSTX\nextgroup ICASM-SHARED\nexternal\n  TALLY alnum 6 value \"shared\"\ncode\n  stop 0\n");
    AssembleResult second =
        assemble("program SECONDX\nextgroup ICASM-SHARED\nexternal\n  TALLY alnum 6\ncode\n  stop 0\n");
    AssembleResult clash =
        assemble("program THIRDX\nextgroup ICASM-SHARED\nexternal\n  TALLY alnum 9\ncode\n  stop 0\n");
    ASSERT_TRUE(first.image && second.image && clash.image);
    Loaded a = load(*first.image, "FIRSTX");
    ASSERT_EQ(a.result, 1) << a.error;
    // The group exists only after FIRSTX has loaded. Its TALLY item holds the 6 bytes of FIRSTX's
    // value.
    RtExternalGroup* group = langrt_find_external_group("ICASM-SHARED");
    ASSERT_NE(group, nullptr);
    RtExternalItem* item = langrt_find_external_item(group, "TALLY");
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->size, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item->data), 6), "shared");
    // SECONDX declares TALLY with the same size and no value, so it joins the group that FIRSTX
    // made.
    Loaded b = load(*second.image, "SECONDX");
    EXPECT_EQ(b.result, 1) << b.error;
    Loaded c = load(*clash.image, "THIRDX");  // the same name with another size
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.error, 119);
    // `b.entry` may be null if SECONDX failed, whereas `a` was asserted to have loaded.
    if (b.entry) b.entry->callbacks->cancel(nullptr, b.entry, 1);
    a.entry->callbacks->cancel(nullptr, a.entry, 1);
    // The external groups are released, so that ICASM-SHARED does not carry into later tests in
    // the same process.
    langrt_release_externals();
}

TEST_F(LoadTest, DamagedFilesAreRefusedWithTheirNumbers) {
    AssembleResult r = assemble("program DAMAGE\ndata\n  X alnum 4 value \"abcd\"\ncode\npara P\n  stop 0\n");
    ASSERT_TRUE(r.image);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int error;
    };
    // Block 2 starts at byte 256, as the header offsets in the mutation tests show. So a cut to
    // 200 bytes ends inside block 1, and a cut to 400 ends inside block 2.
    const Case cases[] = {
        {"cut inside block 1", FileMutator(r.image->program).truncate(200).bytes(), 189},
        {"cut inside block 2", FileMutator(r.image->program).truncate(400).bytes(), 189},
        {"refuse flag", FileMutator(r.image->program).set_field(Field::RefuseFlags, 1).bytes(), 165},
        // Level 1 reads the directory in the old layout, which a current directory is not.
        {"level 1 over a current directory", FileMutator(r.image->program).set_field(Field::Level, 1).bytes(), 189},
        {"level 1 with an empty directory",
         FileMutator(r.image->program).set_field(Field::Level, 1).set_field(Field::DirectoryLength, 0).bytes(), 165},
        {"unknown record type", FileMutator(r.image->program).set_record_type("xxxxx").bytes(), 189},
        {"empty directory", FileMutator(r.image->program).set_field(Field::DirectoryLength, 0).bytes(), 189},
        {"option word 208", FileMutator(r.image->program).set_field(Field::OptionWord208, 0x0100).bytes(), 198},
        {"entry-point width", FileMutator(r.image->program).set_field(Field::EntryPointWidth, 5).bytes(), 189},
    };
    for (const auto& c : cases) {
        // The whole image is copied so that its segments stay as assembled; only the program bytes
        // are swapped for the damaged ones.
        Image damaged = *r.image;
        damaged.program = c.bytes;
        Loaded l = load(damaged, "DAMAGE");
        EXPECT_EQ(l.result, 0) << c.what;
        EXPECT_EQ(l.error, c.error) << c.what;
        EXPECT_EQ(l.entry, nullptr) << c.what;
    }
}

}  // namespace
}  // namespace zv::icasm

// The run-time's road into the interpreter library: a program called by name is searched in the configured
// folders, loaded through the exported hBt_ld_int_load of libzolvm (found beside the run-time) and registered.
#include "fixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace zolvm::test {
namespace {

class RuntimeLoadTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        dir_ = fs::temp_directory_path() / ("zolvm_rtload_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        ProgramSpec s;
        s.entries = {{"HELLO"}, {"SECOND"}};
        const Bytes bytes = program(s).bytes;
        std::ofstream((dir_ / "HELLO.int").string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        setenv("ZV_PROGRAM_PATH", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZV_PROGRAM_PATH");
        fs::remove_all(dir_);
        RuntimeTest::TearDown();
    }
    fs::path dir_;
};

TEST_F(RuntimeLoadTest, ACallByNameLoadsAndRegistersTheProgram) {
    ASSERT_EQ(rtEntry741("HELLO", 0, 0), nullptr);
    // The first run of a thread makes the interpreter's work area, which is kept for the thread: one run and
    // cancel before counting makes the count the same whichever test ran first on this thread.
    cobcall("HELLO", 0, nullptr);
    ASSERT_EQ(cobcancel("HELLO"), 0);
    blocks_ = langrt_arena_live_blocks();
    ASSERT_EQ(rtEntry741("HELLO", 0, 0), nullptr);
    // The program loads and runs through the run entry the library installs in its entries.
    const int result = cobcall("HELLO", 0, nullptr);
    RtEntryHead* entry = rtEntry741("HELLO", 0, 0);
    ASSERT_NE(entry, nullptr) << "result " << result;
    EXPECT_NE(rtEntry741("SECOND", 0, 0), nullptr);
    ASSERT_NE(entry->callback, nullptr);
    auto* record = static_cast<LoadRecord*>(entry->load_record);
    EXPECT_EQ(record->kind, kKindIntermediate);
    EXPECT_STREQ(record->path_directory, dir_.c_str());
    // A second call finds the registered entry: no second load.
    cobcall("HELLO", 0, nullptr);
    EXPECT_EQ(rtEntry741("HELLO", 0, 0), entry);
    EXPECT_EQ(cobcancel("HELLO"), 0);
    EXPECT_EQ(rtEntry741("HELLO", 0, 0), nullptr);
    EXPECT_EQ(rtEntry741("SECOND", 0, 0), nullptr);
    expect_clean();
}

TEST_F(RuntimeLoadTest, ABadFileIsRefusedWithItsNumberAndNothingRegistered) {
    std::ofstream((dir_ / "BROKEN.int").string(), std::ios::binary) << std::string(300, 'x');
    EXPECT_EQ(cobcall("BROKEN", 0, nullptr), 189);
    EXPECT_EQ(rtEntry741("BROKEN", 0, 0), nullptr);
    EXPECT_EQ(cobcall("../BROKEN", 0, nullptr), 173);  // never a path
    expect_clean();
}

}  // namespace
}  // namespace zolvm::test

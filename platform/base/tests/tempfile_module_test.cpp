/*
 * Tests TempFile and the module lookup calls. The TempFile tests check where a file is created,
 * how it is named, that its mode is 0600, that it is removed when its owner goes unless keep() was
 * called, that names are unique, that bad arguments are refused and that TMPDIR picks the default
 * folder. The Module tests map code addresses to the program or to the base library, and check how
 * GetModuleFileNameA shortens the path to fit a small buffer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <base/handles.h>
#include <base/module.h>
#include <base/tempfile.h>

#include "scratch_dir.h"

namespace zv::base {
namespace {

using testing::ScratchDir;

// The inner block ends the lives of t and k, so the checks after it see t's file removed and k's
// file left in place because of keep().
TEST(TempFile, CreatedPrivateAndRemovedUnlessKept) {
    ScratchDir dir;
    std::error_code ec;
    std::string removed, kept;
    {
        auto t = TempFile::create(ec, "spill", ".tmp", dir.path().string());
        ASSERT_TRUE(t) << ec.message();
        removed = t->path();
        EXPECT_EQ(std::filesystem::path(removed).parent_path(), dir.path());
        // The prefix "spill" is five characters long, so only the prefix is compared; the rest of
        // the name is generated.
        EXPECT_EQ(std::filesystem::path(removed).filename().string().substr(0, 5), "spill");
        EXPECT_EQ(std::filesystem::path(removed).extension(), ".tmp");
        struct stat st {};
        ASSERT_EQ(::fstat(t->fd(), &st), 0);
        // Masking with 0777 keeps only the permission bits: read and write for the owner, nothing
        // for anyone else.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(::write(t->fd(), "abc", 3), 3);

        auto k = TempFile::create(ec, "keep", "", dir.path().string());
        ASSERT_TRUE(k);
        kept = k->path();
        k->keep();
    }
    EXPECT_FALSE(std::filesystem::exists(removed));
    EXPECT_TRUE(std::filesystem::exists(kept));
}

// All 50 files are kept alive in a vector, so they exist together. A repeated name would make
// insert() return false. Clearing the vector should remove every file.
TEST(TempFile, NamesAreUniqueAndExistingNamesAreNeverReused) {
    ScratchDir dir;
    std::error_code ec;
    std::set<std::string> names;
    std::vector<TempFile> files;
    for (int i = 0; i < 50; ++i) {
        auto t = TempFile::create(ec, "u", "", dir.path().string());
        ASSERT_TRUE(t);
        EXPECT_TRUE(names.insert(t->path()).second);
        files.push_back(std::move(*t));
    }
    EXPECT_EQ(dir.entries(), 50u);
    files.clear();
    EXPECT_EQ(dir.entries(), 0u);
}

TEST(TempFile, BadArgumentsAndFoldersFail) {
    std::error_code ec;
    // A prefix that climbs out of the folder is refused with invalid_argument; a suffix holding a
    // slash is refused too.
    EXPECT_FALSE(TempFile::create(ec, "../escape"));
    EXPECT_EQ(ec, std::errc::invalid_argument);
    EXPECT_FALSE(TempFile::create(ec, "x", "/y"));
    EXPECT_FALSE(TempFile::create(ec, "x", "", "/no/such/folder"));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

// TMPDIR is saved and put back at the end, so later tests see the environment as it was.
TEST(TempFile, TemporaryFolderFollowsTmpdir) {
    ScratchDir dir;
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_EQ(temp_folder(), dir.path().string());
    std::error_code ec;
    // With no folder given, create places the file in temp_folder().
    auto t = TempFile::create(ec);
    ASSERT_TRUE(t);
    EXPECT_EQ(std::filesystem::path(t->path()).parent_path(), dir.path());
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// Gives an address that lies inside the test program itself.
int local_function() {
    return 1;
}

TEST(Module, PathsOfTheProgramAndOfALibrary) {
    const std::string program = module_path(reinterpret_cast<const void*>(&local_function));
    EXPECT_EQ(file_name_of(program), "base_tests");
    EXPECT_TRUE(std::filesystem::path(program).is_absolute());
    EXPECT_EQ(module_handle(reinterpret_cast<const void*>(&local_function)), main_module());

    // A function that lives in the base library.
    const void* in_library = reinterpret_cast<const void*>(&HandleTable::process);
    EXPECT_EQ(file_name_of(module_path(in_library)), "libplatform_base.so");
    EXPECT_NE(module_handle(in_library), main_module());

    // A stack address lies in no module, so there is no handle and the path is empty.
    int on_stack = 0;
    EXPECT_EQ(module_handle(&on_stack), nullptr);
    EXPECT_EQ(module_path(&on_stack), "");
    // file_name_of also splits on backslashes.
    EXPECT_EQ(file_name_of("C:\\dir\\drv.dll"), "drv.dll");
}

// With a path of len characters: a buffer of len + 1 gets the whole path and the call returns len.
// Buffers of len, 5 and 1 get size - 1 characters and a NUL, and the call returns the buffer size.
// For a path of 30 characters in a buffer of 30, it returns 30 and keeps 29 characters.
TEST(Module, GetModuleFileNameCutsAsThePlatformDoes) {
    const void* lib = module_handle(reinterpret_cast<const void*>(&HandleTable::process));
    const std::string full = module_path(lib);
    const auto len = static_cast<std::uint32_t>(full.size());
    struct Case {
        std::uint32_t size, result;
        std::string text;
    };
    const Case cases[] = {
        {len + 1, len, full},
        {len, len, full.substr(0, len - 1)},
        {5, 5, full.substr(0, 4)},
        {1, 1, ""},
    };
    for (const auto& c : cases) {
        // The '#' fill shows that a terminator was written inside the buffer.
        std::string buf(c.size, '#');
        EXPECT_EQ(GetModuleFileNameA(lib, buf.data(), c.size), c.result) << c.size;
        EXPECT_STREQ(buf.c_str(), c.text.c_str()) << c.size;
    }
    char buf[512];
    // A null handle names the main program.
    EXPECT_GT(GetModuleFileNameA(nullptr, buf, sizeof buf), 0u);
    EXPECT_EQ(file_name_of(buf), "base_tests") << "null is the main program";
    int on_stack = 0;
    EXPECT_EQ(GetModuleFileNameA(&on_stack, buf, sizeof buf), 0u);
    // An address inside a module is not its handle.
    EXPECT_EQ(GetModuleFileNameA(static_cast<const char*>(lib) + 16, buf, sizeof buf), 0u);
}

}  // namespace
}  // namespace zv::base

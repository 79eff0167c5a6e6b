// same_file: one file however it is reached, two files however alike their names.
#include "base/file_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "scratch_dir.h"

namespace zv::base {
namespace {

TEST(FileIdentity, OneFileByEveryRoute) {
    testing::ScratchDir dir;
    dir.write("a.dat", "records");
    dir.write("b.dat", "records");
    dir.write("A.DAT", "records");
    std::filesystem::create_directory(dir.path() / "sub");
    std::filesystem::create_symlink(dir.file("a.dat"), dir.file("link.dat"));
    std::filesystem::create_hard_link(dir.file("a.dat"), dir.file("hard.dat"));
    const std::string a = dir.file("a.dat");
    struct Case {
        std::string other;
        bool same;
    } cases[] = {
        {a, true},
        {(dir.path() / "sub" / ".." / "a.dat").string(), true},  // another spelling
        {(dir.path() / "." / "a.dat").string(), true},
        {dir.file("link.dat"), true},                              // a symbolic link
        {dir.file("hard.dat"), true},                              // a hard link
        {dir.file("b.dat"), false},                                // the same bytes in another file
        {dir.file("A.DAT"), false},                                // alike but for case
        {dir.file("missing.dat"), false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_file(a, c.other), c.same) << c.other;
        EXPECT_EQ(same_file(c.other, a), c.same) << c.other;
    }
}

TEST(FileIdentity, ARelativeNameIsResolvedFromTheCurrentFolder) {
    testing::ScratchDir dir;
    dir.write("a.dat", "x");
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const bool same = same_file("a.dat", dir.file("a.dat"));
    const bool missing = same_file("nothing.dat", "nothing.dat");
    std::filesystem::current_path(before);
    EXPECT_TRUE(same);
    EXPECT_FALSE(missing);  // a name that reaches no file is no file, not a match
}

}  // namespace
}  // namespace zv::base

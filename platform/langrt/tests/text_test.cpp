/*
 * Tests langrt's text and directory entries: CBL_TOUPPER upper-cases bytes in place within a given
 * length, CBL_READ_DIR copies the current directory padded with spaces or refuses a buffer that is
 * too short, and PC_READ_DRIVE answers a zero drive.
 */
#include "langrt/langrt.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

namespace {

TEST(CblToUpper, UpperCasesOnlyAsciiLettersWithinLength) {
    struct Case {
        std::string in;
        int32_t length;
        std::string out;
    };
    const Case cases[] = {
        {"abc", 3, "ABC"},
        {"aZ09-z{`", 8, "AZ09-Z{`"},                              // bytes just outside a-z stay
        {"abcdef", 3, "ABCdef"},                                  // only the given length
        {std::string("a\xe1z", 3), 3, std::string("A\xe1Z", 3)},  // high bytes stay
        {"abc", 0, "abc"},
        {"abc", -1, "abc"},
    };
    for (const Case& c : cases) {
        // Each case works on a copy, so the input stays intact for the failure message; a length
        // of 0 or -1 changes nothing and still answers 0.
        std::string text = c.in;
        EXPECT_EQ(CBL_TOUPPER(text.data(), c.length), 0);
        EXPECT_EQ(text, c.out) << c.in;
    }
    EXPECT_EQ(CBL_TOUPPER(nullptr, 5), 0);
}

TEST(Directory, CurrentDirectorySpacePaddedOrRefusedWhenTooLong) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const auto n = static_cast<int32_t>(std::strlen(cwd));
    // Four bytes longer than the path and filled with 'x', so every trailing byte must become a
    // space: a 10-byte path gives length 14, ten path bytes, then four blanks.
    std::string buffer(static_cast<size_t>(n) + 4, 'x');
    int32_t length = n + 4;
    EXPECT_EQ(CBL_READ_DIR(buffer.data(), &length), 0);
    EXPECT_EQ(buffer, std::string(cwd) + "    ");
    std::string small(static_cast<size_t>(n) - 1, 'x');
    length = n - 1;
    // One byte short answers 1 and leaves every byte as it was.
    EXPECT_EQ(CBL_READ_DIR(small.data(), &length), 1);
    EXPECT_EQ(small, std::string(static_cast<size_t>(n) - 1, 'x'));
    char drive = 'Q';
    EXPECT_EQ(PC_READ_DRIVE(&drive), 0);
    EXPECT_EQ(drive, '\0');
}

}  // namespace

// Virtual files: write, grow, read back, and refusals that copy nothing.
#include "langrt/langrt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VirtualFiles, WriteGrowReadAndClose) {
    uint32_t h = 0, status = 9;
    ASSERT_EQ(CBL_OPEN_VFILE(&h, &status), 0);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(CBL_WRITE_VFILE(h, 4, 3, "abc"), 0);  // a gap of 4 zero bytes before
    char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(CBL_READ_VFILE(h, 0, 7, buf), 0);
    EXPECT_EQ(std::string(buf, 7), std::string("\0\0\0\0abc", 7));
    EXPECT_EQ(CBL_WRITE_VFILE(h, 5, 1, "Z"), 0);
    EXPECT_EQ(CBL_READ_VFILE(h, 4, 3, buf), 0);
    EXPECT_EQ(std::string(buf, 3), "aZc");

    std::string untouched = "--------";
    EXPECT_EQ(CBL_READ_VFILE(h, 5, 3, untouched.data()), 1);  // past the end
    EXPECT_EQ(untouched, "--------");
    EXPECT_EQ(CBL_READ_VFILE(h, 0xFFFFFFFF, 2, untouched.data()), 1);
    EXPECT_EQ(CBL_WRITE_VFILE(h, 0xFFFFFF00, 0x200, "x"), 1);  // beyond the size limit

    uint32_t h2 = 0;
    ASSERT_EQ(CBL_OPEN_VFILE(&h2, nullptr), 0);
    EXPECT_NE(h2, h);
    EXPECT_EQ(CBL_READ_VFILE(h2, 0, 1, buf), 1);  // a new file is empty
    EXPECT_EQ(CBL_CLOSE_VFILE(h), 0);
    EXPECT_EQ(CBL_CLOSE_VFILE(h), 1);
    EXPECT_EQ(CBL_READ_VFILE(h, 0, 1, buf), 1);  // a closed handle stays dead
    EXPECT_EQ(CBL_WRITE_VFILE(h, 0, 1, "x"), 1);
    EXPECT_EQ(CBL_CLOSE_VFILE(h2), 0);
    EXPECT_EQ(CBL_OPEN_VFILE(nullptr, nullptr), 1);
}

}  // namespace

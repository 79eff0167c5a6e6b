#include "langrt/langrt.h"

#include <gtest/gtest.h>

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
        {"aZ09-z{`", 8, "AZ09-Z{`"},        // bytes just outside a-z stay
        {"abcdef", 3, "ABCdef"},            // only the given length
        {std::string("a\xe1z", 3), 3, std::string("A\xe1Z", 3)},  // high bytes stay
        {"abc", 0, "abc"},
        {"abc", -1, "abc"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(CBL_TOUPPER(text.data(), c.length), 0);
        EXPECT_EQ(text, c.out) << c.in;
    }
    EXPECT_EQ(CBL_TOUPPER(nullptr, 5), 0);
}

}  // namespace

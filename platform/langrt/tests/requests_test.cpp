// Display and accept through files standing in for the terminal.
#include "langrt/langrt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string contents(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<char>(c));
    return out;
}

TEST(Requests, DisplayWritesBytesAndEndsLines) {
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    langrt_set_display_stream(out);
    EXPECT_EQ(rtEntry825("total: ", 7), 0);
    EXPECT_EQ(rtEntry826(nullptr, "42\0x", 4), 0);  // bytes as they are, NUL included
    EXPECT_EQ(rtEntry904(nullptr, nullptr, 0), 0);
    EXPECT_EQ(rtEntry825(nullptr, 0), 0);
    EXPECT_EQ(rtEntry825(nullptr, 3), 1);
    langrt_set_display_stream(nullptr);
    EXPECT_EQ(contents(out), std::string("total: 42\0x\n", 12));
    std::fclose(out);
}

TEST(Requests, AcceptPadsCutsAndMeetsTheEndOfInput) {
    FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fputs("abc\nthis line is longer\r\nxy\r\n", in);
    std::rewind(in);
    langrt_set_accept_stream(in);
    struct Case {
        int size;
        std::string expected;
    };
    const Case cases[] = {
        {6, "abc   "},  // padded
        {4, "this"},    // cut; the rest of the line is dropped
        {4, "xy  "},    // a carriage return before the line end is not data
        {3, "   "},     // end of input: spaces
    };
    for (const Case& c : cases) {
        std::string item(static_cast<size_t>(c.size), '#');
        EXPECT_EQ(rtEntry928(nullptr, item.data(), c.size), 0);
        EXPECT_EQ(item, c.expected);
    }
    // An EBCDIC program's item is padded with its own space.
    std::rewind(in);
    RtEntryHead program{};
    program.space = 0x40;
    RtContext ctx{};
    ctx.current_program = &program;
    std::string ebcdic(5, '#');
    EXPECT_EQ(rtEntry904(&ctx, ebcdic.data(), 5), 0);
    EXPECT_EQ(ebcdic, "abc\x40\x40");
    std::string item = "##";
    EXPECT_EQ(rtEntry904(nullptr, item.data(), 256), 1);
    EXPECT_EQ(rtEntry904(nullptr, nullptr, 5), 1);
    EXPECT_EQ(item, "##");
    langrt_set_accept_stream(nullptr);
    std::fclose(in);
}

}  // namespace

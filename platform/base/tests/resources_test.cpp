/*
 * Checks the resource table compiled into this test executable. It looks up strings, dialogs and
 * controls by id. It also checks how LoadString copies and terminates a string for several buffer
 * sizes, and that it finds the table from an address inside the module.
 */
#include <gtest/gtest.h>
#include <cstring>

#include <base/resources.h>

#include "base_tests_res.h"

namespace zv::base {
namespace {

TEST(Resources, CompiledTableKeepsIdsTextsAndEscapes) {
    const ResourceTable& t = base_tests_resources();
    EXPECT_EQ(ResourceString(t, IDS_HELLO), "Hello, \"world\"\n");
    EXPECT_EQ(ResourceString(t, IDS_TAB), "a\tbA");
    ASSERT_NE(t.find(ResourceKind::Dialog, IDD_SAMPLE), nullptr);
    const ResourceEntry* c = t.find(ResourceKind::Control, IDC_NAME);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->dialog, "IDD_SAMPLE");
    EXPECT_STREQ(c->control_kind, "edit");
    // An id with no entry reads as an empty string.
    EXPECT_EQ(ResourceString(t, 999), "");
}

TEST(Resources, LoadStringTruncatesLikeThePlatform) {
    struct Case { std::size_t size; int copied; const char* text; };
    // IDS_HELLO is 15 characters long. A size of 6 copies 5 of them plus the terminator, and a
    // size of 1 leaves room only for the terminator, so nothing is copied.
    const Case cases[] = {
        {512, 15, "Hello, \"world\"\n"},
        {6, 5, "Hello"},
        {1, 0, ""},
    };
    for (const auto& c : cases) {
        char buf[512];
        // Filling the buffer with 'x' shows that LoadString writes the terminator itself.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(LoadString(base_tests_resources(), IDS_HELLO, buf, c.size), c.copied) << c.size;
        EXPECT_STREQ(buf, c.text);
    }
    // An unknown id returns 0 and still empties the buffer, overwriting "junk".
    char buf[8] = "junk";
    EXPECT_EQ(LoadString(base_tests_resources(), 4242, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

TEST(Resources, LoadStringByModuleFindsTheRegisteredTable) {
    char buf[kResourceStringBuffer];
    // Any address inside this executable identifies the module its table registered under.
    EXPECT_EQ(LoadString(reinterpret_cast<const void*>(&base_tests_resources), IDS_TAB, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "a\tbA");
}

}  // namespace
}  // namespace zv::base

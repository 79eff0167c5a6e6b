// Packed initial values: each record kind, and sections refused whole.
#include "langrt/langrt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Prefills the area with dots, so any byte that no record wrote still shows as '.' in the result.
std::string apply(const Bytes& packed, size_t area_size, int* error) {
    std::string area(area_size, '.');
    *error = _hBddexpand(area.data(), packed.data(), area.size(), packed.size());
    return area;
}

// The records overlap on purpose. Spaces cover bytes 0 to 9, "ABC" replaces 2 to 4, and "xyxy"
// replaces 6 to 9, which leaves 10 and 11 untouched. A later record wins where they meet.
TEST(DdExpand, RecordsApplyInOrder) {
    const Bytes packed = {
        0x02, 0, 0, 0, 0, 0, 0, 0,   10,  ' ',       // fill 10 spaces at 0
        0x01, 0, 0, 0, 2, 0, 3, 'A', 'B', 'C',       // copy "ABC" at 2
        0x03, 0, 0, 0, 6, 0, 2, 0,   2,   'x', 'y',  // "xy" twice at 6
        0x01, 0, 0, 0, 3, 0, 0,                      // empty copy
        0x00,
        0x7F,  // after the end tag: never read
    };
    int error = -1;
    // The 0x7F after the end tag would be an unknown tag if it were read, so this result also
    // shows that expansion stops at the end tag.
    EXPECT_EQ(apply(packed, 12, &error), "  ABC xyxy..");
    EXPECT_EQ(error, 0);
}

TEST(DdExpand, BadSectionsChangeNothing) {
    struct Case {
        const char* what;
        Bytes packed;
    };
    // Each section is bad in one record only, often after a good fill. The untouched dots show
    // that nothing is written until the whole section is accepted.
    const Case cases[] = {
        {"no end tag", {0x02, 0, 0, 0, 0, 0, 0, 0, 1, 'Z'}},
        {"empty section", {}},
        {"unknown tag", {0x02, 0, 0, 0, 0, 0, 0, 0, 1, 'Z', 0x04, 0x00}},
        {"copy past the area", {0x01, 0, 0, 0, 7, 0, 2, 'A', 'B', 0x00}},
        {"fill past the area", {0x02, 0, 0, 0, 0, 0, 0, 0, 9, 'Z', 0x00}},
        {"offset wraps", {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 'Z', 0x00}},
        {"pattern past the area", {0x03, 0, 0, 0, 0, 0, 5, 0, 2, 'x', 'y', 0x00}},
        {"copy bytes cut short", {0x01, 0, 0, 0, 0, 0, 4, 'A', 'B'}},
        {"record header cut short", {0x02, 0, 0}},
    };
    for (const Case& c : cases) {
        int error = 0;
        EXPECT_EQ(apply(c.packed, 8, &error), "........") << c.what;
        EXPECT_EQ(error, 189) << c.what;
        // The checker refuses the same sections with the same error as the expander, without
        // needing an area to write.
        EXPECT_EQ(langrt_ddcheck(c.packed.data(), c.packed.size(), 8), 189) << c.what;
    }
    // An 8-byte fill ends exactly at the end of an 8-byte area and is accepted. The same section
    // against 7 bytes runs one byte past and is refused.
    const Bytes exact = {0x02, 0, 0, 0, 0, 0, 0, 0, 8, 'Z', 0x00};
    EXPECT_EQ(langrt_ddcheck(exact.data(), exact.size(), 8), 0);
    EXPECT_EQ(langrt_ddcheck(exact.data(), exact.size(), 7), 189);
}

}  // namespace

// External items: groups created by the first program, lent to the next, and every conflict refused with its
// number, the failing name and nothing left behind.
#include "fixture.h"

#include <functional>

namespace zolvm::test {
namespace {

struct ExtItem {
    std::string name;
    uint16_t flags;  // kind in bits 8-9
    uint32_t size;
    Bytes packed;  // initial values, empty for none
};

// Appends an extension record followed by its table; the group name is "" for the program's own.
void add_externals(IcFile& f, const std::string& group, const std::vector<ExtItem>& items) {
    IcFile t;
    t.bytes.assign(16 + 16 * items.size(), 0);
    t.be16(4, static_cast<uint32_t>(items.size()));
    auto put_name = [&](const std::string& n) {
        const auto at = static_cast<uint32_t>(t.bytes.size());
        t.be16(at, static_cast<uint32_t>(n.size()));
        t.text(at + 2, n);
        return at;
    };
    if (!group.empty()) t.be32(12, put_name(group));
    for (size_t i = 0; i < items.size(); ++i) {
        const size_t d = 16 + 16 * i;
        t.be16(d, items[i].flags);
        t.u8(d + 2, 0xAA);
        t.u8(d + 3, static_cast<uint32_t>(i));
        t.be32(d + 4, items[i].size);
        t.be32(d + 8, put_name(items[i].name));
        if (!items[i].packed.empty()) {
            const auto at = static_cast<uint32_t>(t.bytes.size());
            t.bytes.insert(t.bytes.end(), items[i].packed.begin(), items[i].packed.end());
            t.be32(d + 12, at);
        }
    }
    IcFile ext;
    ext.bytes.assign(22, 0);
    ext.be32(0, static_cast<uint32_t>(22 + t.bytes.size()));
    ext.be16(6, 22);
    ext.be16(12, 4);
    ext.be16(14, static_cast<uint32_t>(items.size()));
    ext.bytes.insert(ext.bytes.end(), t.bytes.begin(), t.bytes.end());
    f.h32(hdr::kExtensionOffset, f.append(ext.bytes));
}

IcFile with_externals(const std::string& name, const std::string& group, const std::vector<ExtItem>& items) {
    ProgramSpec s;
    s.entries = {{name}};
    IcFile f = program(s);
    add_externals(f, group, items);
    return f;
}

uint32_t cell(const LoadRecord* r, uint32_t i) {
    uint32_t address;
    std::memcpy(&address, r->externals + size_t{i} * 8, 4);
    return address;
}

class ExternalsTest : public RuntimeTest {
protected:
    void TearDown() override {
        langrt_release_externals();
        expect_clean();
        RuntimeTest::TearDown();
    }
};

TEST_F(ExternalsTest, TheFirstProgramCreatesAndTheNextBorrows) {
    const Bytes init = {0x01, 0, 0, 0, 2, 0, 2, 'O', 'K', 0x00};
    const uint32_t type = rtEntry2037;
    rtEntry2037 = 0x4C;  // the run-time's type for external data items, read when an item is created
    LoadOutcome a = load(with_externals("PROGA", "", {{"COUNTER", 0x100, 8, init}}).bytes, "/p/PROGA.int", "PROGA");
    ASSERT_EQ(a.result, 1) << a.status.error;
    LoadRecord* ra = a.record();
    ASSERT_EQ(ra->external_count, 1u);
    RtExternalGroup* group = langrt_find_external_group("PROGA");
    ASSERT_NE(group, nullptr);
    RtExternalItem* item = langrt_find_external_item(group, "COUNTER");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(rt_ptr(cell(ra, 0)), item->data);
    EXPECT_EQ(ra->externals[4], 0xAA);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(item->data), 8), "  OK    ");  // fill byte, then the values
    EXPECT_EQ(item->type, 0x4Cu);
    EXPECT_EQ(item->flags, 0x20202u);
    rtEntry2037 = type;

    // A second program naming the group borrows the item; lower-case names are upper-cased.
    LoadOutcome b = load(with_externals("PROGB", "proga", {{"counter", 0x100, 8, {}}}).bytes, "/p/PROGB.int", "PROGB");
    ASSERT_EQ(b.result, 1) << b.status.error;
    EXPECT_EQ(cell(b.record(), 0), cell(ra, 0));
    // The group outlives the programs until the run unit ends.
    unload(a);
    unload(b);
    EXPECT_EQ(langrt_find_external_group("PROGA"), group);
}

TEST_F(ExternalsTest, ConflictsAreRefusedWithTheirNumberAndName) {
    LoadOutcome a = load(with_externals("PROGA", "", {{"COUNTER", 0x100, 8, {}}}).bytes, "/p/PROGA.int", "PROGA");
    ASSERT_EQ(a.result, 1);
    struct Case {
        const char* what;
        std::string group;
        std::vector<ExtItem> items;
        int error;
        const char* name;
    };
    const Case cases[] = {
        {"same item, other size", "PROGA", {{"COUNTER", 0x100, 9, {}}}, 119, "COUNTER"},
        {"item missing in an existing group", "PROGA", {{"OTHER", 0x100, 8, {}}}, 119, "OTHER"},
        {"file that does not exist", "PROGA", {{"FILE1", 0x200, 0, {}}}, 118, "FILE1"},
        {"two items of one name in a new group", "NEWGRP", {{"X", 0x100, 4, {}}, {"X", 0x100, 4, {}}}, 119, "X"},
        {"unknown kind", "NEWGRP", {{"X", 0x300, 4, {}}}, 161, ""},
        {"initial values past the item", "NEWGRP", {{"X", 0x100, 1, {0x01, 0, 0, 0, 0, 0, 2, 'A', 'B', 0}}}, 189, ""},
    };
    for (const Case& c : cases) {
        LoadOutcome o = load(with_externals("PROGC", c.group, c.items).bytes, "/p/PROGC.int", "PROGC");
        EXPECT_EQ(o.result, 0) << c.what;
        EXPECT_EQ(o.status.error, c.error) << c.what;
        EXPECT_STREQ(o.status.error_name, c.name) << c.what;
        EXPECT_EQ(langrt_find_external_group("NEWGRP"), nullptr) << c.what << ": a failed load left its group";
        EXPECT_EQ(rtEntry741("PROGC", 0, 0), nullptr) << c.what;
    }
    unload(a);
}

TEST_F(ExternalsTest, MalformedTablesBindNothing) {
    const std::vector<std::function<void(IcFile&)>> mutations = {
        // The item count of the table differs from the record's.
        [](IcFile& f) { f.be16(f.get32(256 + hdr::kExtensionOffset) + 22 + 4, 2); },
        // The name offset lies outside the table.
        [](IcFile& f) { f.be32(f.get32(256 + hdr::kExtensionOffset) + 22 + 16 + 8, 0x7FFF); },
        // The record says the table is longer than the file.
        [](IcFile& f) { f.be32(f.get32(256 + hdr::kExtensionOffset), 0x100000); },
        // The table lies before its own record's end.
        [](IcFile& f) { f.be32(f.get32(256 + hdr::kExtensionOffset), 10); },
    };
    for (size_t i = 0; i < mutations.size(); ++i) {
        IcFile f = with_externals("PROGM", "GRPM", {{"ITEM", 0x100, 4, {}}});
        mutations[i](f);
        LoadOutcome o = load(f.bytes, "/p/PROGM.int", "PROGM");
        EXPECT_EQ(o.status.error, 189) << "mutation " << i;
        EXPECT_EQ(langrt_find_external_group("GRPM"), nullptr) << "mutation " << i;
    }
}

}  // namespace
}  // namespace zolvm::test

// The catalog-entry rules: which entries can describe a file and what they make of it, over an in-memory host.
#include <gtest/gtest.h>

#include <map>

#include "memory_catalog.h"
#include "recordkit/cdatafile.h"

namespace zv::recordkit {
namespace {

using test::MemoryCatalog;

class Catalog : public ::testing::Test {
protected:
    void add(const std::string& ds, int dsorg, int recfm, int lrecl, int min = 0, int max = 0,
             const std::string& pc = "file.dat") {
        MemoryCatalog::Item item;
        item.entry.text = pc;
        item.entry.dsorg = dsorg;
        item.entry.recfm = recfm;
        item.entry.lrecl = static_cast<std::uint16_t>(lrecl);
        item.entry.minLength = static_cast<std::uint16_t>(min);
        item.entry.maxLength = static_cast<std::uint16_t>(max);
        host_.items[ds] = item;
    }
    MemoryCatalog host_;
    test::CatalogScope scope_{host_};  // the host's services, looked up by every catalog entry object
};

TEST_F(Catalog, DecisionTable) {
    struct Case {
        int dsorg, recfm, lrecl, min, max;
        bool seq;
        bool valid;
        int org, format, recording, min_out, max_out;
    };
    const Case cases[] = {
        {1, 9, 84, 0, 0, true, true, 1, 3, 1, 1, 80},      // variable: length less 4
        {1, 2, 80, 0, 0, true, true, 1, 3, 0, 80, 80},     // sequential flag
        {1, 2, 80, 0, 0, false, true, 252, 3, 0, 80, 80},  // without it: mainframe report
        {1, 5, 80, 0, 0, false, true, 253, 3, 0, 80, 80},
        {3, 1, 50, 0, 0, true, true, 2, 3, 0, 50, 50},     // keyed DSORG: indexed
        {1, 19, 60, 10, 60, true, true, 1, 15, 1, 1, 60},  // format 15
        {1, 21, 60, 60, 0, true, true, 2, 3, 0, 60, 60},   // max taken from the length; equal: fixed
        {1, 22, 100, 20, 90, true, true, 3, 3, 1, 1, 90},
        {1, 17, 200, 0, 0, true, true, 0, 3, 1, 0, 200},
        {1, 21, 0, 0, 63489, true, false, 0, 0, 0, 0, 0},  // too long
        {2, 1, 80, 0, 0, true, false, 0, 0, 0, 0, 0},      // unsupported DSORG
        {1, 18, 80, 0, 0, true, false, 0, 0, 0, 0, 0},     // unsupported RECFM
        {1, 23, 80, 0, 0, true, false, 0, 0, 0, 0, 0},
        {1, 9, 4, 0, 0, true, false, 0, 0, 0, 0, 0},       // variable with no room for data
    };
    for (const Case& c : cases) {
        add("DS.NAME", c.dsorg, c.recfm, c.lrecl, c.min, c.max);
        CDataFile f;
        f.SetDSName("DS.NAME");
        const std::string what = "dsorg " + std::to_string(c.dsorg) + " recfm " + std::to_string(c.recfm);
        EXPECT_EQ(f.CanOpenFromCatalogEntry(true, c.seq), c.valid) << what;
        EXPECT_EQ(f.SetFCBUsingCatalogEntry(true, c.seq), c.valid) << what;
        EXPECT_EQ(f.GetFilename(), "file.dat") << what;
        if (!c.valid) continue;
        EXPECT_EQ(f.GetOrganization(), c.org) << what;
        EXPECT_EQ(f.GetFileFormat(), c.format) << what;
        EXPECT_EQ(f.GetRecordingMode(), c.recording) << what;
        EXPECT_EQ(f.GetMinRecLen(), c.min_out) << what;
        EXPECT_EQ(f.GetMaxRecLen(), c.max_out) << what;
        EXPECT_EQ(f.GetDSLRecL(), c.lrecl) << what;
        EXPECT_EQ((f.GetFCB().bytes[fcb::kFcd + fcd::kFlags95] & 0x08) != 0, c.recording == 1) << what;
    }
}

TEST_F(Catalog, EmptyPCNameIsInvalidAndUnknownEntriesLeaveTheBlock) {
    add("DS.EMPTY", 1, 1, 80, 0, 0, "");
    CDataFile f;
    f.SetDSName("DS.EMPTY");
    EXPECT_FALSE(f.CatalogDetailsAreValid(true, true));
    f.SetDSName("DS.MISSING");
    f.SetMaxRecLen(33);
    EXPECT_FALSE(f.SetFCBUsingCatalogEntry(true, true));
    EXPECT_FALSE(f.GetFieldsFromCatalog(true));
    EXPECT_EQ(f.GetMaxRecLen(), 33);
}

TEST_F(Catalog, PCNameTooLongForTheBlockIsInvalidAndKeepsTheOldName) {
    // The block's name field holds 259 bytes; a longer name would leave the block naming another file.
    add("DS.LONG", 1, 1, 80, 0, 0, "/data/" + std::string(300, 'n') + ".dat");
    CDataFile f;
    f.SetDSName("DS.LONG");
    ASSERT_TRUE(f.SetFilename("old.dat"));
    EXPECT_FALSE(f.CatalogDetailsAreValid(true, true));
    EXPECT_FALSE(f.SetFCBUsingCatalogEntry(true, true));
    EXPECT_FALSE(f.GetFieldsFromCatalog(true));
    EXPECT_EQ(f.GetFilename(), "old.dat");
}

TEST_F(Catalog, WriteEntryLengthsAndTitle) {
    add("DS.VAR", 1, 9, 84);
    CDataFile f;
    f.SetDSName("DS.VAR");
    ASSERT_TRUE(f.SetFCBUsingCatalogEntry(true, true));
    host_.requests.clear();
    EXPECT_EQ(f.WriteCatalogEntry(false), 0);
    EXPECT_EQ(f.GetDSLRecL(), 84);  // variable: maximum + 4
    EXPECT_EQ(host_.requests,
              (std::vector<std::string>{"prepare", "prepare write", "LOCK", "REPL", "UNLK"}));
    EXPECT_EQ(f.GetDSTitleForWindow(), "DS.VAR (O1 R9)");
    // A replace that fails is reported, though the lock is released.
    host_.repl_result = 8;
    host_.requests.clear();
    EXPECT_EQ(f.WriteCatalogEntry(false), 8);
    EXPECT_EQ(host_.requests.back(), "UNLK");
}

// Every catalog entry object looks the host's services up by their identifiers when it is made, holds one
// reference to each for its life and gives them back when it goes; nothing has to install them first.
TEST(CatalogLookup, EachEntryObjectFindsTheApplicationsServicesByIdentifier) {
    test::MemoryCatalog host;
    host.items["DS.ONE"].entry.text = "one.dat";
    {
        test::CatalogScope scope(host);
        CDataFile f;
        EXPECT_TRUE(f.IsCatalogOpen());
        EXPECT_FALSE(f.IsCataloged(true));  // no DS name set yet
        f.SetDSName("DS.ONE");
        EXPECT_TRUE(f.IsCataloged(true));
        EXPECT_EQ(host.References(), 2u);  // the catalog and the name service
    }
    EXPECT_EQ(host.References(), 0u);
    CDataFile without;  // made with no application current
    EXPECT_FALSE(without.IsCatalogOpen());
}

// The host's catalog is asked for its value once, as soon as it is obtained; every request record is prepared
// before use, and a record for a write is prepared a second time before it is sent.
TEST(CatalogCalls, HostSeesPreparationsBeforeEachRequestInOrder) {
    using Calls = std::vector<std::string>;
    test::MemoryCatalog host;
    host.items["DS.ONE"].entry.text = "one.dat";
    host.items["DS.ONE"].layout = "one.str";
    test::CatalogScope scope(host);
    CMVSCatalog cat;
    EXPECT_EQ(host.requests, (Calls{"catalog?", "attach", "names?"}));
    EXPECT_EQ(cat.CatalogValue(), host.attach_value);

    host.requests.clear();
    ASSERT_TRUE(cat.ReadCatalogEntry("DS.ONE", false));
    EXPECT_EQ(cat.GetRecordLayoutFilename(), "one.str");
    EXPECT_EQ(host.requests, (Calls{"prepare", "GU  "}));

    host.requests.clear();
    EXPECT_EQ(cat.WriteCatalogEntry(false), 0);
    EXPECT_EQ(host.requests, (Calls{"prepare", "prepare write", "LOCK", "REPL", "UNLK"}));

    struct Case {
        bool allocate;
        const char* request;
    };
    for (const Case c : {Case{false, "ISRT"}, Case{true, "ALLC"}}) {
        host.requests.clear();
        cat.SetDSName("DS.NEW");
        EXPECT_EQ(cat.WriteCatalogEntry(c.allocate), 0) << c.request;
        EXPECT_EQ(host.requests, (Calls{"prepare", "prepare write", "LOCK", c.request})) << c.request;
    }
    for (std::size_t size : host.prepared_sizes) EXPECT_EQ(size, CMVSCatalog::kRecordSize);
    EXPECT_EQ(host.prepared_sizes.size(), 7u);  // one for the read, two for each of the three writes
}

// An entry written through the workbench's own catalog comes back field for field, created and then replaced.
TEST(CatalogCalls, EntryRoundTripsThroughTheWorkbenchCatalog) {
    workbench::Catalog store;
    workbench::CIdeApp app;
    app.SetHostInterface(workbench::IID_IIdeCatalog, store.AsUnknown());
    app.SetHostInterface(workbench::IID_IIdeNameService, store.AsUnknown());
    workbench::AppScope scope(app);

    auto expect_entry = [](CMVSCatalog& c, const std::string& pc, const std::string& layout, int lrecl, int cs) {
        EXPECT_EQ(c.GetDSName(), "PROD.CUST");
        EXPECT_EQ(c.GetPCFilename(), pc);
        EXPECT_EQ(c.GetRecordLayoutFilename(), layout);
        EXPECT_EQ(c.GetDSOrg(), 3);
        EXPECT_EQ(c.GetDSRecFm(), 11);
        EXPECT_EQ(c.GetLength(), lrecl);
        EXPECT_EQ(c.GetMinLength(), 10);
        EXPECT_EQ(c.GetMaxLength(), 500);
        EXPECT_EQ(c.GetCharSet(), cs);
    };
    {
        CMVSCatalog w;
        EXPECT_EQ(w.CatalogValue(), 1u);  // the first client of this catalog
        w.SetDSName("PROD.CUST");
        w.SetPCFilename("/data/cust.dat");
        w.SetRecordLayoutFilename("cust.str");
        w.SetDSOrg(3);
        w.SetDSRecFm(11);
        w.SetLength(504);
        w.SetMinLength(10);
        w.SetMaxLength(500);
        w.SetCharSet(2);
        EXPECT_EQ(w.WriteCatalogEntry(false), 0);
    }
    {
        CMVSCatalog r;
        EXPECT_EQ(r.CatalogValue(), 2u);
        ASSERT_TRUE(r.ReadCatalogEntry("PROD.CUST", false));
        expect_entry(r, "/data/cust.dat", "cust.str", 504, 2);
        r.SetRecordLayoutFilename("cust2.str");
        r.SetLength(300);
        r.SetCharSet(1);
        EXPECT_EQ(r.WriteCatalogEntry(false), 0);  // the entry exists: locked, replaced, unlocked
    }
    CMVSCatalog back;
    ASSERT_TRUE(back.ReadCatalogEntry("/data/cust.dat", true));
    expect_entry(back, "/data/cust.dat", "cust2.str", 300, 1);
    ASSERT_EQ(store.Records().size(), 1u);
    EXPECT_EQ(store.Records()[0].layoutFilename, "cust2.str");
}

TEST(CatalogWithoutHost, AnswersFailure) {
    CDataFile f;
    f.SetDSName("ANY");
    EXPECT_FALSE(f.IsCatalogOpen());
    EXPECT_FALSE(f.IsCataloged(true));
    EXPECT_FALSE(f.CatalogIsSupported(true, true));
    EXPECT_FALSE(f.SetFCBUsingCatalogEntry(true, true));
    EXPECT_EQ(f.WriteCatalogEntry(true), 999);
    EXPECT_EQ(f.DSOrgToString(1), "Unknown");
    EXPECT_EQ(CMVSCatalog().CatalogValue(), 0u);
}

}  // namespace
}  // namespace zv::recordkit

namespace zv::recordkit {
namespace {

// The workbench's own catalog as the application's host, with one entry.
class WorkbenchCatalog : public ::testing::Test {
protected:
    void SetUp() override {
        app_.SetHostInterface(workbench::IID_IIdeCatalog, store_.AsUnknown());
        app_.SetHostInterface(workbench::IID_IIdeNameService, store_.AsUnknown());
        CMVSCatalog w;
        w.SetDSName("PROD.CUST");
        w.SetPCFilename("/data/cust.dat");
        w.SetRecordLayoutFilename("cust.str");
        w.SetDSOrg(3);
        w.SetDSRecFm(11);
        w.SetLength(504);
        w.SetMinLength(10);
        w.SetMaxLength(500);
        ASSERT_EQ(w.WriteCatalogEntry(false), 0);
    }
    workbench::Catalog store_;
    workbench::CIdeApp app_;
    workbench::AppScope scope_{app_};
};

// A data file's layout name goes into its existing entry, found by the data-set name or by the file's own name;
// the entry's other fields stay. A file without an entry changes nothing and says so.
TEST_F(WorkbenchCatalog, TheLayoutNameGoesIntoTheFilesEntryAndNothingElseChanges) {
    for (const bool by_name : {true, false}) {
        CDataFile f;
        if (by_name) f.SetDSName("PROD.CUST");
        else f.SetFilename("/data/cust.dat");
        const std::string layout = by_name ? "by-ds.str" : "by-pc.str";
        f.SetRecLayoutsFilename(layout);
        ASSERT_TRUE(f.SetLayoutFilenameInCatalogEntry(by_name)) << by_name;
        ASSERT_EQ(store_.Records().size(), 1u);
        const auto& r = store_.Records()[0];
        EXPECT_EQ(r.layoutFilename, layout);
        EXPECT_EQ(r.dsName, "PROD.CUST");
        EXPECT_EQ(r.pcFilename, "/data/cust.dat");
        EXPECT_EQ(r.dsorg, 3);
        EXPECT_EQ(r.recfm, 11);
        EXPECT_EQ(r.lrecl, 504);
    }
    CDataFile other;
    other.SetDSName("PROD.NONE");
    other.SetRecLayoutsFilename("x.str");
    EXPECT_FALSE(other.SetLayoutFilenameInCatalogEntry(true));
    ASSERT_EQ(store_.Records().size(), 1u);
    EXPECT_EQ(store_.Records()[0].layoutFilename, "by-pc.str");
}

// A data-set name is at most 44 characters in the request record: a longer one is cut there, never written
// over the fields after it, and the entry is found again by its first 44 characters.
TEST_F(WorkbenchCatalog, ADataSetNameOver44CharactersIsCutInTheRequestRecord) {
    const std::string name44 = "PROD.A2345678.B2345678.C2345678.D2345678.E23";
    ASSERT_EQ(name44.size(), 44u);
    CMVSCatalog w;
    w.SetDSName(name44 + "OVERFLOW");
    w.SetPCFilename("/data/long.dat");
    w.SetDSOrg(1);
    w.SetDSRecFm(1);
    w.SetLength(80);
    ASSERT_EQ(w.WriteCatalogEntry(false), 0);
    ASSERT_EQ(store_.Records().size(), 2u);
    const auto& r = store_.Records()[1];
    EXPECT_EQ(r.dsName, name44);
    EXPECT_EQ(r.pcFilename, "/data/long.dat");
    CMVSCatalog back;
    ASSERT_TRUE(back.ReadCatalogEntry(name44, false));
    EXPECT_EQ(back.GetPCFilename(), "/data/long.dat");
    EXPECT_EQ(back.GetLength(), 80);
}

}  // namespace
}  // namespace zv::recordkit

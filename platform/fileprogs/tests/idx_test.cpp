// Indexed files: reads in key order that step ahead of the caller, the prime key's duplicate check made by its
// table, and indexes of the first layout (an addr index per key, the prime key keyed on key and seq), which
// stay readable and writable.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "fcd_fixture.h"
#include "sqlitekit/checksum_vfs.h"

namespace zv::fileprogs::test {
namespace {

using fcd::Op;

// A unique prime key (0-3) and an alternate key with duplicates (4-5).
Shape shape() {
    Shape s;
    s.org = 2;
    s.recording = 0;
    s.min = s.max = 8;
    s.keys = {key(0, 4, KeyDefinition::kPrime), key(4, 2, KeyDefinition::kDuplicates)};
    return s;
}

std::string rec(int prime, int alt) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d%02dxx", prime, alt);
    return b;
}

void exec(const std::string& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    // Through the page-checksum layer, as the handler writes the index.
    ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, zv::sqlitekit::checksum_vfs()), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

std::vector<std::string> read_all(TestFcd& f, Op op = Op::ReadNext) {
    std::vector<std::string> out;
    while (f.call(op) == "00") out.push_back(f.record());
    return out;
}

class Idx : public ::testing::Test {
protected:
    // Records 10, 20, ... 1000; the alternate key is the prime's tens modulo 7.
    void write_file() {
        TestFcd f(path_, shape());
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        for (int i = 100; i >= 1; --i) {
            ASSERT_EQ(f.write(rec(i * 10, i % 7)).substr(0, 1), "0");
            addresses_[i * 10] = f.address();
        }
    }
    std::string next(TestFcd& f, Op op = Op::ReadNext) {
        const std::string s = f.call(op);
        return s == "00" ? f.record().substr(0, 4) : s;
    }
    TempDir dir_;
    std::string path_ = dir_.file("i.dat");
    std::string index_ = dir_.file("i.idx");
    std::map<int, std::uint32_t> addresses_;
};

TEST_F(Idx, ReadsInKeyOrderFollowTheLastRecordDeliveredNotTheRowsSteppedAhead) {
    write_file();
    TestFcd f(path_, shape());
    ASSERT_EQ(f.open_as(Op::OpenIO), "00");
    for (int i = 1; i <= 40; ++i) ASSERT_EQ(next(f), rec(i * 10, 0).substr(0, 4));
    // Turning back starts from the record delivered last, not from the rows stepped ahead of it.
    EXPECT_EQ(next(f, Op::ReadPrevious), "0390");
    EXPECT_EQ(next(f, Op::ReadPrevious), "0380");
    EXPECT_EQ(next(f), "0390");
    for (int i = 40; i <= 60; ++i) ASSERT_EQ(next(f), rec(i * 10, 0).substr(0, 4));
    // A record written, and one deleted, just after the position while rows past them were stepped ahead.
    ASSERT_EQ(f.write(rec(605, 1)), "02");
    f.set_record(rec(620, 0));
    ASSERT_EQ(f.call(Op::Delete), "00");
    EXPECT_EQ(next(f), "0605");
    EXPECT_EQ(next(f), "0610");
    EXPECT_EQ(next(f), "0630");
    // A random read moves the position; the reads go on from it.
    f.set_record(rec(900, 0));
    ASSERT_EQ(f.call(Op::ReadRandom), "00");
    EXPECT_EQ(next(f), "0910");
    std::vector<std::string> rest = read_all(f);
    ASSERT_EQ(rest.size(), 9u);
    EXPECT_EQ(rest.back(), rec(1000, 100 % 7));
    EXPECT_EQ(f.call(Op::ReadNext), "10");
    EXPECT_EQ(next(f, Op::ReadPrevious), "1000");
}

// A start, then reads in either direction: the record found comes first either way, then its neighbours along
// the key of reference. The same on an index of the first layout, whose prime key's table is keyed on (key, seq).
TEST_F(Idx, ReadsAfterAStartGoEitherWayFromTheRecordFound) {
    struct Case {
        int key;          // 0 prime, 1 alternate
        Op start;
        std::string value;  // the start's key value
        Op read;
        std::vector<std::string> want;  // prime keys of the records read, or the status
    };
    // Alternate key "03" holds 0030, 0100, ... 0940; duplicates come back in the order written, which went down
    // from 1000, so 0940 comes first. Its previous record is the last of "02": 0020.
    const std::vector<Case> cases = {
        {0, Op::StartEqual, "0500", Op::ReadNext, {"0500", "0510"}},
        {0, Op::StartEqual, "0500", Op::ReadPrevious, {"0500", "0490"}},
        {0, Op::StartNotLess, "0505", Op::ReadNext, {"0510", "0520"}},
        {0, Op::StartNotLess, "0505", Op::ReadPrevious, {"0510", "0500"}},
        {0, Op::StartGreater, "0500", Op::ReadNext, {"0510"}},
        {0, Op::StartGreater, "0500", Op::ReadPrevious, {"0510", "0500"}},
        {0, Op::StartLess, "0500", Op::ReadPrevious, {"0490", "0480"}},
        {0, Op::StartLess, "0500", Op::ReadNext, {"0490", "0500"}},
        {0, Op::StartNotGreater, "0505", Op::ReadPrevious, {"0500", "0490"}},
        {0, Op::StartNotGreater, "0010", Op::ReadPrevious, {"0010", "10"}},
        {0, Op::StartNotLess, "1000", Op::ReadNext, {"1000", "10"}},
        {1, Op::StartEqual, "03", Op::ReadNext, {"0940", "0870"}},
        {1, Op::StartEqual, "03", Op::ReadPrevious, {"0940", "0020"}},
        {1, Op::StartNotGreater, "02", Op::ReadPrevious, {"0020", "0090"}},
    };
    write_file();
    for (const bool first_layout : {false, true}) {
        if (first_layout)
            exec(index_,
                 "BEGIN;"
                 " CREATE TABLE old0 (key BLOB NOT NULL, seq INTEGER NOT NULL, addr INTEGER NOT NULL,"
                 " PRIMARY KEY (key, seq)) WITHOUT ROWID;"
                 " INSERT INTO old0 SELECT key, seq, addr FROM k0; DROP TABLE k0; ALTER TABLE old0 RENAME TO k0;"
                 " DELETE FROM meta WHERE name = 'layout';"
                 " COMMIT;");
        for (const Case& c : cases) {
            SCOPED_TRACE((first_layout ? "first layout, key " : "key ") + std::to_string(c.key) + " " + c.value);
            TestFcd f(path_, shape());
            ASSERT_EQ(f.open_as(Op::OpenInput), "00");
            f.set_key_of_ref(c.key);
            f.set_record(c.key == 0 ? c.value + "00xx" : "0000" + c.value + "xx");
            ASSERT_EQ(f.call(c.start), "00");
            for (const std::string& want : c.want) EXPECT_EQ(next(f, c.read), want);
        }
    }
}

TEST_F(Idx, ReadAtAnAddressPositionsOnTheKeyOfReference) {
    write_file();
    TestFcd f(path_, shape());
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    // Alternate key 03 is held by 980, 910, ... 590, 520, 450, ... 30, in the order they were written.
    f.set_key_of_ref(1);
    f.set_address(addresses_[590]);
    ASSERT_EQ(f.call(Op::ReadAtAddress), "00");
    EXPECT_EQ(f.record(), rec(590, 59 % 7));
    EXPECT_EQ(next(f), "0520");
    EXPECT_EQ(next(f), "0450");
    f.set_key_of_ref(0);
    f.set_address(addresses_[590]);
    ASSERT_EQ(f.call(Op::ReadAtAddress), "00");
    EXPECT_EQ(next(f), "0600");
    f.set_address(addresses_[590] + 1);
    EXPECT_EQ(f.call(Op::ReadAtAddress), "23");
}

TEST_F(Idx, DuplicatePrimeKeyInTheOpenBatchLeavesNoSlotAndNoAlternateKey) {
    TestFcd f(path_, shape());
    ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
    ASSERT_EQ(f.write(rec(1, 1)), "00");
    ASSERT_EQ(f.write(rec(2, 2)), "00");
    f.set_key_of_ref(5);
    EXPECT_EQ(f.write(rec(1, 9)), "22");
    EXPECT_EQ(f.key_of_ref(), 0);
    ASSERT_EQ(f.write(rec(3, 3)), "00");
    ASSERT_EQ(f.call(Op::Close), "00");
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    f.set_key_of_ref(1);
    EXPECT_EQ(read_all(f), (std::vector<std::string>{rec(1, 1), rec(2, 2), rec(3, 3)}));
    ASSERT_EQ(f.call(Op::Close), "00");
    // Three slots after the header and key block, none for the refused record.
    ASSERT_EQ(f.open_as(Op::OpenIO), "00");
    ASSERT_EQ(f.write(rec(4, 4)), "00");
    const std::uint32_t fourth = f.address();
    f.set_record(rec(1, 0));
    f.set_key_of_ref(0);
    ASSERT_EQ(f.call(Op::ReadRandom), "00");
    const std::uint32_t first = f.address();
    EXPECT_EQ(fourth - first, 3u * (4 + 8));
}

TEST_F(Idx, RecordRefusedForItsUniqueAlternateKeyLeavesItsPrimeKeyFree) {
    Shape unique = shape();
    unique.keys[1].flags = 0;
    TestFcd f(path_, unique);
    ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
    ASSERT_EQ(f.write(rec(1, 1)), "00");
    // Both keys taken: the prime key is the one reported, as it is checked first.
    EXPECT_EQ(f.write(rec(1, 1)), "22");
    EXPECT_EQ(f.key_of_ref(), 0);
    EXPECT_EQ(f.write(rec(2, 1)), "22");
    EXPECT_EQ(f.key_of_ref(), 1);
    // The refused record's prime key was not kept: a record with it and a free alternate key goes in.
    ASSERT_EQ(f.write(rec(2, 2)), "00");
    ASSERT_EQ(f.call(Op::Close), "00");
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    EXPECT_EQ(read_all(f), (std::vector<std::string>{rec(1, 1), rec(2, 2)}));
}

TEST_F(Idx, IndexOfTheFirstLayoutIsReadAndWritten) {
    write_file();
    // The first layout: the prime key's table keyed on (key, seq), which alone lets a key in twice, an index
    // on addr in every key table, and no 'layout' in meta.
    exec(index_,
         "BEGIN;"
         " CREATE TABLE old0 (key BLOB NOT NULL, seq INTEGER NOT NULL, addr INTEGER NOT NULL,"
         " PRIMARY KEY (key, seq)) WITHOUT ROWID;"
         " INSERT INTO old0 SELECT key, seq, addr FROM k0; DROP TABLE k0; ALTER TABLE old0 RENAME TO k0;"
         " CREATE INDEX k0_addr ON k0 (addr); CREATE INDEX k1_addr ON k1 (addr);"
         " DELETE FROM meta WHERE name = 'layout';"
         " COMMIT;");
    {
        TestFcd f(path_, shape());
        ASSERT_EQ(f.open_as(Op::OpenIO), "00");
        EXPECT_EQ(read_all(f).size(), 100u);
        EXPECT_EQ(f.write(rec(500, 0)), "22");  // found by its own look-up: the table would take it
        EXPECT_EQ(f.write(rec(505, 3)), "02");
        f.set_record(rec(10, 6));
        EXPECT_EQ(f.call(Op::Rewrite), "02");
        f.set_record(rec(20, 0));
        EXPECT_EQ(f.call(Op::Delete), "00");
        f.set_key_of_ref(1);
        f.set_address(addresses_[30]);
        ASSERT_EQ(f.call(Op::ReadAtAddress), "00");
        EXPECT_EQ(f.record(), rec(30, 3));
    }
    TestFcd f(path_, shape());
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    const std::vector<std::string> all = read_all(f);
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all[0], rec(10, 6));
    EXPECT_EQ(all[1], rec(30, 3));
    EXPECT_EQ(all[49], rec(505, 3));
    ASSERT_EQ(f.call(Op::Close), "00");
    // Along the alternate key, the rewritten record's new key and the new record are found, the deleted gone.
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    f.set_key_of_ref(1);
    std::vector<std::string> sixes;
    for (const std::string& r : read_all(f))
        if (r.substr(4, 2) == "06" || r.substr(0, 4) == "0020") sixes.push_back(r.substr(0, 4));
    ASSERT_FALSE(sixes.empty());
    EXPECT_EQ(sixes.back(), "0010");  // the rewrite gave it a new sequence: last of its duplicates
    EXPECT_EQ(std::count(sixes.begin(), sixes.end(), "0020"), 0);
}

}  // namespace
}  // namespace zv::fileprogs::test

// Recovery of an indexed file after a crash between the steps of a write: the uncommitted tail of the data file
// is cut off, and a committed rewrite or delete whose slot was not yet written is replayed from the index.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "fcd_fixture.h"
#include "sqlitekit/checksum_vfs.h"

namespace zv::fileprogs::test {
namespace {

using fcd::Op;

Shape shape() {
    Shape s;
    s.org = 2;
    s.recording = 0;
    s.min = s.max = 8;
    s.keys = {key(0, 4, KeyDefinition::kPrime)};
    return s;
}

std::vector<std::string> read_all(TestFcd& f) {
    std::vector<std::string> out;
    while (f.call(Op::ReadNext) == "00") out.push_back(f.record());
    return out;
}

void sql(const std::string& db_path, const std::string& statement, const std::vector<std::uint8_t>* blob = nullptr,
         std::int64_t addr = 0) {
    sqlite3* db = nullptr;
    // Through the page-checksum layer, as the handler writes the index.
    ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, zv::sqlitekit::checksum_vfs()), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (blob) {
        sqlite3_bind_int64(st, 1, addr);
        sqlite3_bind_blob(st, 2, blob->data(), static_cast<int>(blob->size()), SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

class Recovery : public ::testing::Test {
protected:
    void SetUp() override {
        TestFcd f(path_, shape());
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        for (const char* r : {"0001aaaa", "0002bbbb", "0003cccc"}) {
            ASSERT_EQ(f.write(r), "00");
            addresses_.push_back(f.address());
        }
    }
    TempDir dir_;
    std::string path_ = dir_.file("r.dat");
    std::string index_ = dir_.file("r.idx");
    std::vector<std::uint32_t> addresses_;
};

TEST_F(Recovery, UnindexedTailIsIndexedAndATornSlotCutOff) {
    // Records written to the data file whose keys never committed (the writer was killed before its batch
    // committed), then the first bytes of a slot whose write was cut short.
    const auto size = std::filesystem::file_size(path_);
    {
        std::ofstream out(path_, std::ios::binary | std::ios::app);
        out.write("\x01\x00\x00\x08" "0009zzzz", 12);
        out.write("\x01\x00\x00\x08" "0007yyyy", 12);
        out.write("\x01\x00\x00\x08" "00", 6);
    }
    {
        // An input open brings the index up to date (no other open holds its lock, so no writer owns the tail)
        // and reads every record; it cuts nothing off the data file.
        TestFcd f(path_, shape());
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        EXPECT_EQ(read_all(f), (std::vector<std::string>{"0001aaaa", "0002bbbb", "0003cccc", "0007yyyy", "0009zzzz"}));
        EXPECT_EQ(std::filesystem::file_size(path_), size + 30);
    }
    TestFcd f(path_, shape());
    ASSERT_EQ(f.open_as(Op::OpenIO), "00");
    EXPECT_EQ(std::filesystem::file_size(path_), size + 24);
    EXPECT_EQ(read_all(f), (std::vector<std::string>{"0001aaaa", "0002bbbb", "0003cccc", "0007yyyy", "0009zzzz"}));
    f.set_record("0009");
    ASSERT_EQ(f.call(Op::ReadRandom), "00");
    EXPECT_EQ(f.record(), "0009zzzz");
    EXPECT_EQ(f.write("0004dddd"), "00");
    EXPECT_EQ(f.write("0007xxxx"), "22");
}

TEST_F(Recovery, RoomAKilledWriterGrewTheFileByIsCutOff) {
    // A writer grows the file ahead of its records with zero bytes; killed, it leaves them and one live record.
    const auto size = std::filesystem::file_size(path_);
    {
        std::ofstream out(path_, std::ios::binary | std::ios::app);
        out.write("\x01\x00\x00\x08" "0008wwww", 12);
        const std::string zeros(1000, '\0');
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    {
        TestFcd f(path_, shape());
        ASSERT_EQ(f.open_as(Op::OpenIO), "00");
        EXPECT_EQ(std::filesystem::file_size(path_), size + 12);
        EXPECT_EQ(f.write("0004dddd"), "00");
    }
    // Closed: the room this writer grew the file by is gone too.
    EXPECT_EQ(std::filesystem::file_size(path_), size + 24);
    TestFcd f(path_, shape());
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    EXPECT_EQ(read_all(f), (std::vector<std::string>{"0001aaaa", "0002bbbb", "0003cccc", "0004dddd", "0008wwww"}));
}

TEST_F(Recovery, TailSlotWhoseKeyIsTakenRefusesTheWritableOpenAndCutsNothing) {
    // A whole slot past the committed end repeating a committed prime key is not a write this file made: the
    // data file holds two records of one key, which no index can tell apart. The data file is the truth and is
    // never cut to fit the index: a writable open is refused; an input open reads the committed records.
    const auto size = std::filesystem::file_size(path_);
    {
        std::ofstream out(path_, std::ios::binary | std::ios::app);
        out.write("\x01\x00\x00\x08" "0002dupe", 12);
    }
    TestFcd f(path_, shape());
    EXPECT_EQ(f.open_as(Op::OpenIO), "9/41");
    EXPECT_EQ(std::filesystem::file_size(path_), size + 12);
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    EXPECT_EQ(read_all(f), (std::vector<std::string>{"0001aaaa", "0002bbbb", "0003cccc"}));
}

TEST_F(Recovery, IndexRowPointingAtAnotherRecordIsCorrupt) {
    // Key 0002's row names record 0003's slot.
    sql(index_, "UPDATE k0 SET addr = " + std::to_string(addresses_[2]) + " WHERE key = CAST('0002' AS BLOB)");
    TestFcd f(path_, shape());
    ASSERT_EQ(f.open_as(Op::OpenIO), "00");
    f.set_record("0002");
    EXPECT_EQ(f.call(Op::ReadRandom), "9/41");
    f.set_record("0003");
    ASSERT_EQ(f.call(Op::ReadRandom), "00");
    EXPECT_EQ(f.record(), "0003cccc");
    // Reading in key order stops at the bad row rather than handing back 0003 for 0002.
    ASSERT_EQ(f.call(Op::Close), "00");
    ASSERT_EQ(f.open_as(Op::OpenIO), "00");
    ASSERT_EQ(f.call(Op::ReadNext), "00");
    EXPECT_EQ(f.record(), "0001aaaa");
    EXPECT_EQ(f.call(Op::ReadNext), "9/41");
    // A rewrite or delete by that key must not change record 0003.
    f.set_record("0002QQQQ");
    EXPECT_EQ(f.call(Op::Rewrite), "9/41");
    f.set_record("0002");
    EXPECT_EQ(f.call(Op::Delete), "9/41");
    f.set_record("0003");
    ASSERT_EQ(f.call(Op::ReadRandom), "00");
    EXPECT_EQ(f.record(), "0003cccc");
    // The refused delete kept the bad row (it did not go with the look-up): the key still reads as damage,
    // not as a record that is not there.
    f.set_record("0002");
    EXPECT_EQ(f.call(Op::ReadRandom), "9/41");
}

TEST_F(Recovery, SlotLeftMidChangeWithoutItsImageIsDamageToAReadInKeyOrder) {
    // Record 2's change count is odd (a change in place was being written) and its bytes are half new, though
    // they still carry its key; no committed image of it is anywhere. A read in key order must not hand those
    // bytes back as the record, nor pass over it.
    {
        std::fstream data(path_, std::ios::in | std::ios::out | std::ios::binary);
        data.seekp(addresses_[1] + 1);
        data.put(1);
        data.seekp(addresses_[1] + 4 + 4);
        data.write("NE", 2);
        ASSERT_TRUE(data.good());
    }
    TestFcd f(path_, shape());
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    ASSERT_EQ(f.call(Op::ReadNext), "00");
    EXPECT_EQ(f.record(), "0001aaaa");
    EXPECT_EQ(f.call(Op::ReadNext), "9/41");
    // The records beside it read as they are, by key.
    f.set_record("0003");
    ASSERT_EQ(f.call(Op::ReadRandom), "00");
    EXPECT_EQ(f.record(), "0003cccc");
}

TEST_F(Recovery, CommittedRewriteIsReplayed) {
    // The transaction of a rewrite of record 2 committed; the slot itself was never written.
    std::vector<std::uint8_t> slot = {1, 0, 0, 8, '0', '0', '0', '2', 'N', 'E', 'W', '!'};
    sql(index_, "INSERT INTO redo (addr, data) VALUES (?1, ?2)", &slot, addresses_[1]);
    {
        TestFcd f(path_, shape());
        ASSERT_EQ(f.open_as(Op::OpenIO), "00");
        EXPECT_EQ(read_all(f), (std::vector<std::string>{"0001aaaa", "0002NEW!", "0003cccc"}));
    }
    // Replayed once: the redo table is empty again.
    sqlite3* db = nullptr;
    // Through the page-checksum layer, as the handler writes the index.
    ASSERT_EQ(sqlite3_open_v2(index_.c_str(), &db, SQLITE_OPEN_READWRITE, zv::sqlitekit::checksum_vfs()), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM redo", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(Recovery, CommittedRewriteIsSeenByAReaderBeforeAnyWriterOpens) {
    // An input open does not write the file, but it must not show the record as it was before the rewrite
    // whose keys it already sees.
    std::vector<std::uint8_t> slot = {1, 0, 0, 8, '0', '0', '0', '2', 'N', 'E', 'W', '!'};
    sql(index_, "INSERT INTO redo (addr, data) VALUES (?1, ?2)", &slot, addresses_[1]);
    TestFcd f(path_, shape());
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    EXPECT_EQ(read_all(f), (std::vector<std::string>{"0001aaaa", "0002NEW!", "0003cccc"}));
    f.set_record("0002");
    ASSERT_EQ(f.call(Op::ReadRandom), "00");
    EXPECT_EQ(f.record(), "0002NEW!");
    f.set_address(addresses_[1]);
    ASSERT_EQ(f.call(Op::ReadAtAddress), "00");
    EXPECT_EQ(f.record(), "0002NEW!");
}

TEST_F(Recovery, DamagedIndexMetadataIsRefused) {
    sql(index_, "UPDATE meta SET value = value + 5 WHERE name = 'data_end'");
    TestFcd f(path_, shape());
    EXPECT_EQ(f.open_as(Op::OpenInput), "9/41");
    sql(index_, "DROP TABLE meta");
    EXPECT_EQ(f.open_as(Op::OpenInput), "9/41");
}

}  // namespace
}  // namespace zv::fileprogs::test

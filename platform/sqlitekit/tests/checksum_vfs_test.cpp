// The page-checksum layer on real database files: a database made with the room reads back whole through
// every change (write-ahead log, checkpoints, a writer killed before its checkpoint); any byte of a page changed
// on disk, or a file cut short, is answered SQLITE_CORRUPT; a database made without the room passes through.
#include <sqlitekit/checksum_vfs.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using zv::sqlitekit::checksum_vfs;

class ChecksumVfs : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zvck-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        path_ = (dir_ / "t.db").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    sqlite3* open(bool through_layer = true) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                  through_layer ? checksum_vfs() : nullptr),
                  SQLITE_OK);
        return db;
    }
    // A database of `rows` rows in a write-ahead log, made with (or without) room for checksums.
    void make(int rows, bool checksums = true) {
        sqlite3* db = open();
        if (checksums) {
            ASSERT_EQ(zv::sqlitekit::reserve_checksums(db), SQLITE_OK);
        }
        ASSERT_EQ(exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; CREATE TABLE t (k INTEGER PRIMARY KEY,"
                           " v BLOB)"),
                  SQLITE_OK);
        insert(db, 0, rows);
        sqlite3_close(db);
    }
    static int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    static void insert(sqlite3* db, int from, int to) {
        exec(db, "BEGIN");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, randomblob(60))", -1, &st, nullptr);
        for (int i = from; i < to; ++i) {
            sqlite3_bind_int(st, 1, i);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        exec(db, "COMMIT");
    }
    // The engine's answer to counting the rows, and the count.
    int count(int& n, bool through_layer = true) {
        sqlite3* db = open(through_layer);
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db, "SELECT COUNT(*), SUM(length(v)) FROM t", -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) n = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rc & 0xFF;
    }
    void flip(std::uintmax_t at) {
        std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(at));
        const char b = static_cast<char>(f.get());
        f.seekp(static_cast<std::streamoff>(at));
        f.put(static_cast<char>(b ^ 0x01));
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(ChecksumVfs, EveryPageOfTheFileCarriesItsChecksum) {
    make(3000);
    std::ifstream in(path_, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(b.size(), 4096u * 10);
    EXPECT_EQ(b[20], zv::sqlitekit::kChecksumBytes);
    for (std::size_t page = 0; page < b.size() / 4096; ++page) {
        const std::span<const std::uint8_t> p(b.data() + page * 4096, 4096);
        std::uint64_t stored = 0;
        for (int i = 7; i >= 0; --i) stored = (stored << 8) | p[4096 - 8 + i];
        EXPECT_EQ(zv::sqlitekit::page_checksum(p, static_cast<std::uint32_t>(page + 1)), stored) << "page " << page + 1;
    }
    int n = 0;
    EXPECT_EQ(count(n), SQLITE_ROW);
    EXPECT_EQ(n, 3000);
}

// Any one bit of any page changed: the read that meets the page answers SQLITE_CORRUPT. Read past the layer,
// most of the same changes go unseen (the engine's own checks pass them).
TEST_F(ChecksumVfs, AFlippedBitAnywhereIsDamage) {
    make(2000);
    const std::string pristine = path_ + ".orig";
    fs::copy_file(path_, pristine);
    const auto size = fs::file_size(path_);
    int unseen_below = 0, trials = 0;
    for (std::uintmax_t at = 0; at < size; at += 577) {
        fs::copy_file(pristine, path_, fs::copy_options::overwrite_existing);
        flip(at);
        ++trials;
        int n = 0;
        const int rc = count(n);
        EXPECT_NE(rc, SQLITE_ROW) << "byte " << at << " changed, " << n << " rows counted";
        if (count(n, false) == SQLITE_ROW) ++unseen_below;
    }
    EXPECT_GT(trials, 50);
    EXPECT_GT(unseen_below, 0);  // the layer sees what the engine alone does not
}

TEST_F(ChecksumVfs, AFileCutShortIsDamage) {
    make(3000);
    const auto size = fs::file_size(path_);
    for (const std::uintmax_t cut : {size - 4096, size - 1000, size / 2, std::uintmax_t{8192}}) {
        const std::string copy = path_ + ".orig";
        fs::copy_file(path_, copy, fs::copy_options::overwrite_existing);
        fs::resize_file(path_, cut);
        int n = 0;
        EXPECT_EQ(count(n), SQLITE_CORRUPT) << "cut at " << cut;
        fs::copy_file(copy, path_, fs::copy_options::overwrite_existing);
    }
}

// A writer killed with its commits still in the write-ahead log: the engine's recovery takes them up (their
// frame checksums are the engine's own, untouched by the layer), and the next checkpoint gives their pages
// checksums.
TEST_F(ChecksumVfs, CommitsOfAKilledWriterSurviveAndAreCheckpointedWithChecksums) {
    make(100);
    const pid_t pid = ::fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, checksum_vfs());
        exec(db, "PRAGMA wal_autocheckpoint=0");
        insert(db, 100, 5000);
        ::_exit(0);  // no close: no checkpoint
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_GT(fs::file_size(path_ + "-wal"), 0u);
    int n = 0;
    EXPECT_EQ(count(n), SQLITE_ROW);
    EXPECT_EQ(n, 5000);
    EXPECT_FALSE(fs::exists(path_ + "-wal"));  // the last close checkpointed it into the file
    EXPECT_EQ(count(n), SQLITE_ROW);
    EXPECT_EQ(n, 5000);
}

// A checker thread beside the reads (map_checker) checks the pages of the memory map ahead of them: the reads
// then count every row of a sound database, and still answer SQLITE_CORRUPT at a damaged page it has passed.
TEST_F(ChecksumVfs, AMapCheckerBesideTheReadsPassesNoDamagedPage) {
    make(3000);
    const auto size = fs::file_size(path_);
    const std::string pristine = path_ + ".orig";
    fs::copy_file(path_, pristine);
    for (const bool damaged : {false, true}) {
        fs::copy_file(pristine, path_, fs::copy_options::overwrite_existing);
        if (damaged) flip(size - 3 * 4096 + 100);
        sqlite3* db = open();
        // Mapped, and one page fetched, so that the layer knows the map; without a map there is no checker.
        EXPECT_FALSE(zv::sqlitekit::map_checker(db));
        ASSERT_EQ(exec(db, "PRAGMA mmap_size=268435456; SELECT k FROM t WHERE k = 0"), SQLITE_OK);
        auto job = zv::sqlitekit::map_checker(db);
        ASSERT_TRUE(job);
        EXPECT_FALSE(zv::sqlitekit::map_checker(db));  // one at a time
        std::atomic<bool> stop{false};
        std::thread checker([&] { job(stop); });
        checker.join();
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db, "SELECT COUNT(*), SUM(length(v)) FROM t", -1, &st, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(st);
        EXPECT_EQ(rc & 0xFF, damaged ? SQLITE_CORRUPT : SQLITE_ROW);
        if (!damaged) {
            EXPECT_EQ(sqlite3_column_int(st, 0), 3000);
        }
        sqlite3_finalize(st);
        // A stopped checker ends at once.
        job = zv::sqlitekit::map_checker(db);
        if (job) {
            stop = true;
            std::thread again([&] { job(stop); });
            again.join();
        }
        sqlite3_close(db);
    }
}

TEST_F(ChecksumVfs, ADatabaseWithoutTheRoomPassesThrough) {
    make(1000, false);
    std::ifstream in(path_, std::ios::binary);
    in.seekg(20);
    EXPECT_EQ(in.get(), 0);
    int n = 0;
    EXPECT_EQ(count(n), SQLITE_ROW);
    EXPECT_EQ(n, 1000);
    EXPECT_EQ(count(n, false), SQLITE_ROW);
}

}  // namespace

// The page-checksum layer's checker thread (map_checker) running beside the engine's reads of the same
// connection, as a long read in key order runs it: the reads fetch and release pages of the memory map while the
// checker maps and checks them, and every read still counts every row of a sound database and answers
// SQLITE_CORRUPT at a damaged page. Run under the thread sanitizer, which tells any access of the two threads
// to the layer's state that no lock orders.
#include <sqlitekit/checksum_vfs.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 20000;  // a few hundred pages of 4 KiB

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

sqlite3* open_db(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              zv::sqlitekit::checksum_vfs()),
              SQLITE_OK);
    return db;
}

// The engine's answer to counting the rows (reading every page of the table), and the count.
int count_rows(sqlite3* db, int& n) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT COUNT(*), SUM(length(v)) FROM t", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return rc & 0xFF;
}

TEST(ChecksumVfsThreads, ReadsBesideARunningCheckerCountEveryRowAndAnswerDamage) {
    std::string tmpl = (fs::temp_directory_path() / "zvckt-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    const std::string path = (dir / "t.db").string(), pristine = path + ".orig";
    {
        sqlite3* db = open_db(path);
        ASSERT_EQ(zv::sqlitekit::reserve_checksums(db), SQLITE_OK);
        ASSERT_EQ(exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; CREATE TABLE t (k INTEGER PRIMARY KEY,"
                           " v BLOB); BEGIN"),
                  SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, randomblob(60))", -1, &st, nullptr), SQLITE_OK);
        for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_int(st, 1, i);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        ASSERT_EQ(exec(db, "COMMIT"), SQLITE_OK);
        sqlite3_close(db);  // the last close checkpoints every page into the file
    }
    fs::copy_file(path, pristine);
    const auto size = fs::file_size(path);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "sound");
        fs::copy_file(pristine, path, fs::copy_options::overwrite_existing);
        if (damaged) {
            // A byte in the middle of a page near the end, which the checker reaches last.
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            const auto at = static_cast<std::streamoff>(size - 3 * 4096 + 100);
            f.seekg(at);
            const char b = static_cast<char>(f.get());
            f.seekp(at);
            f.put(static_cast<char>(b ^ 0x5A));
        }
        sqlite3* db = open_db(path);
        // Mapped, and one page fetched, so that the layer knows the map.
        ASSERT_EQ(exec(db, "PRAGMA mmap_size=268435456; SELECT k FROM t WHERE k = 0"), SQLITE_OK);
        auto job = zv::sqlitekit::map_checker(db);
        ASSERT_TRUE(job);
        std::atomic<bool> stop{false}, started{false};
        std::thread checker([&] {
            started = true;
            job(stop);
        });
        while (!started.load()) std::this_thread::yield();
        // Whole reads of the table while the checker runs and after it: each answers the same.
        for (int round = 0; round < 8; ++round) {
            int n = 0;
            const int rc = count_rows(db, n);
            EXPECT_EQ(rc, damaged ? SQLITE_CORRUPT : SQLITE_ROW) << "round " << round;
            if (!damaged) {
                EXPECT_EQ(n, kRows) << "round " << round;
            }
        }
        checker.join();
        int n = 0;
        EXPECT_EQ(count_rows(db, n), damaged ? SQLITE_CORRUPT : SQLITE_ROW);
        sqlite3_close(db);
    }
    fs::remove_all(dir);
}

}  // namespace

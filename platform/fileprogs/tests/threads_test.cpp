// Several threads, each with its own files, drive the handler at once: the open-file registry, the handle
// table and the per-thread key block of the header reader must keep them apart.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "fcd_fixture.h"

namespace zv::fileprogs::test {
namespace {

using fcd::Op;

TEST(Threads, IndependentFilesOnIndependentThreads) {
    TempDir dir;
    constexpr int kThreads = 4, kRecords = 200;
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Shape shape{2, 0, 12, 12, {key(0, 6, KeyDefinition::kPrime), key(6, 2, KeyDefinition::kDuplicates)}};
            const std::string path = dir.file("t" + std::to_string(t) + ".dat");
            {
                TestFcd f(path, shape);
                if (f.open_as(Op::OpenOutput) != "00") return;
                for (int i = 0; i < kRecords; ++i) {
                    char rec[16];
                    std::snprintf(rec, sizeof rec, "%06d%02dabcd", kRecords - i, i % 5);
                    if (f.write(rec).substr(0, 1) != "0") return;
                }
            }
            std::vector<std::uint8_t> fcb(697, 0);
            DFSREADFILEINFO(path.c_str(), fcb.data());
            if (status_text(fcb.data() + 597) != "00") return;
            TestFcd f(path, shape);
            if (f.open_as(Op::OpenInput) != "00") return;
            std::string last;
            while (f.call(Op::ReadNext) == "00") {
                if (f.record() <= last) return;
                last = f.record();
                ++good[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kRecords) << "thread " << t;
}

TEST(Threads, TwoOpensOfOneFileWriteFromTwoThreads) {
    // Each thread's open keeps its writes in an index batch; the other thread's open commits that batch when it
    // needs the index lock. Every record must be there once, with both keys.
    TempDir dir;
    const std::string path = dir.file("shared.dat");
    Shape shape{2, 0, 12, 12, {key(0, 6, KeyDefinition::kPrime), key(6, 2, KeyDefinition::kDuplicates)}};
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
    }
    constexpr int kThreads = 2, kRecords = 150;
    std::vector<int> written(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TestFcd f(path, shape);
            if (f.open_as(Op::OpenIO) != "00") return;
            for (int i = 0; i < kRecords; ++i) {
                char rec[32];
                std::snprintf(rec, sizeof rec, "%06d%02dabcd", i * kThreads + t, t);
                if (f.write(rec).substr(0, 1) != "0") return;
                ++written[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(written[t], kRecords) << "thread " << t;
    TestFcd f(path, shape);
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    int n = 0;
    while (f.call(Op::ReadNext) == "00") {
        char want[8];
        std::snprintf(want, sizeof want, "%06d", n);
        ASSERT_EQ(f.record().substr(0, 6), want);
        ++n;
    }
    EXPECT_EQ(n, kThreads * kRecords);
    ASSERT_EQ(f.call(Op::Close), "00");
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    f.set_key_of_ref(1);
    int by_alternate = 0;
    while (f.call(Op::ReadNext) == "00") ++by_alternate;
    EXPECT_EQ(by_alternate, kThreads * kRecords);
}

TEST(Threads, OneOpenReadFromTwoThreadsAndClosedUnderThem) {
    // An indexed file's operations take no lock of the handler's, only the open's own: two threads reading
    // along one open share its cursor (each sees its records in key order, none twice between them), and a
    // close from a third thread in the middle of their reads leaves them "file not open" (42), never a read of
    // a closed open.
    TempDir dir;
    const std::string path = dir.file("one.dat");
    Shape shape{2, 0, 12, 12, {key(0, 6, KeyDefinition::kPrime)}};
    constexpr int kRecords = 3000, kThreads = 2;
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        for (int i = 0; i < kRecords; ++i) {
            char rec[32];
            std::snprintf(rec, sizeof rec, "%06dabcdef", i);
            ASSERT_EQ(f.write(rec), "00");
        }
    }
    TestFcd owner(path, shape);
    ASSERT_EQ(owner.open_as(Op::OpenInput), "00");
    std::array<std::uint8_t, fcd::kSize> opened{};  // the description as the open left it, its handle in it
    std::memcpy(opened.data(), owner.data(), fcd::kSize);
    std::atomic<int> reads{0};
    std::vector<std::vector<std::string>> seen(kThreads);
    std::vector<std::string> ended(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The owner's description with this thread's own record area.
            TestFcd mine(path, shape);
            const std::uint32_t area = base::load_le32(mine.data() + fcd::kRecordArea);
            std::memcpy(mine.data(), opened.data(), fcd::kSize);
            base::store_le32(mine.data() + fcd::kRecordArea, area);
            for (;;) {
                const std::string s = mine.call(Op::ReadNext);
                if (s != "00") {
                    ended[t] = s;
                    break;
                }
                seen[t].push_back(mine.record().substr(0, 6));
                reads.fetch_add(1);
            }
            base::store_le32(mine.data() + fcd::kFileHandle, 0);  // the owner's open, not this copy's to close
        });
    }
    while (reads.load() < kRecords / 10) std::this_thread::yield();
    EXPECT_EQ(owner.call(Op::Close), "00");
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(ended[t] == "42" || ended[t] == "10") << "thread " << t << " ended with " << ended[t];
        EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end())) << "thread " << t;
        for (const std::string& k : seen[t]) EXPECT_TRUE(all.insert(k).second) << k << " read twice";
    }
    EXPECT_GE(all.size(), static_cast<std::size_t>(kRecords / 10));
    EXPECT_LE(all.size(), static_cast<std::size_t>(kRecords));
    // A read through the closed handle, from any thread, answers "file not open".
    TestFcd late(path, shape);
    const std::uint32_t area = base::load_le32(late.data() + fcd::kRecordArea);
    std::memcpy(late.data(), opened.data(), fcd::kSize);
    base::store_le32(late.data() + fcd::kRecordArea, area);
    EXPECT_EQ(late.call(Op::ReadNext), "42");
    base::store_le32(late.data() + fcd::kFileHandle, 0);
}

TEST(Threads, IdleBatchIsCommittedBesideOperationsOnOtherThreads) {
    // A writer goes idle with records in its batch while another thread works on a file of its own: the
    // process's committer commits the idle batch (taking the idle open's lock beside the other thread's
    // operations), which a connection of the test's own then sees in the index.
    TempDir dir;
    const std::string path = dir.file("idle.dat");
    Shape shape{2, 0, 12, 12, {key(0, 6, KeyDefinition::kPrime)}};
    TestFcd w(path, shape);
    ASSERT_EQ(w.open_as(Op::OpenOutput), "00");
    const auto first_write = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        char rec[32];
        std::snprintf(rec, sizeof rec, "%06dabcdef", i);
        ASSERT_EQ(w.write(rec), "00");
    }
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        TestFcd f(dir.file("busy.dat"), shape);
        if (f.open_as(Op::OpenOutput) != "00") return;
        for (int i = 0; !stop.load() && i < 100000; ++i) {
            char rec[32];
            std::snprintf(rec, sizeof rec, "%06dghijkl", i);
            if (f.write(rec) != "00") return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto committed = [&] {
        sqlite3* db = nullptr;
        std::int64_t n = -1;
        if (sqlite3_open_v2(dir.file("idle.idx").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM k0", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    };
    std::int64_t seen = committed();
    // The batch is still open, unless a busy machine took the second after which a batch is committed as old.
    if (std::chrono::steady_clock::now() - first_write < std::chrono::seconds(1)) {
        EXPECT_EQ(seen, 0);
    }
    // The committer looks every 100 ms and commits a batch a second old: the test looks until it has, and calls
    // the batch lost only after two minutes (a safety net, not a measure of the committer).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (seen != 50 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = committed();
    }
    stop.store(true);
    busy.join();
    EXPECT_EQ(seen, 50);
    EXPECT_EQ(w.call(Op::Close), "00");
}

}  // namespace
}  // namespace zv::fileprogs::test

// Several threads, each with its own files, drive the handler at once: the open-file registry, the handle
// table and the per-thread key block of the header reader must keep them apart.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "fcd_fixture.h"
#include "openlock.h"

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


// ---- An input open's lock, biased to the thread that made the open ----------------------------------------

// A one-shot event: one thread sets it, others wait for it.
class Event {
public:
    void set() {
        {
            std::lock_guard g(m_);
            set_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock g(m_);
        cv_.wait(g, [&] { return set_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

// The owner takes the lock without the mutex until another thread takes it; from then on the two exclude each
// other. A plain counter both change under the lock comes out exact (and the thread sanitizer sees no race).
TEST(OpenLock, AnotherThreadEndsTheBiasAndBothAreExcluded) {
    indexed::OpenLock lock;
    lock.lock();
    lock.bias_to_caller();
    lock.unlock();
    ASSERT_TRUE(lock.biased_to_caller()) << "the process barrier the bias needs is missing";
    constexpr int kRounds = 20000;
    long counter = 0;
    Event owner_inside;
    std::thread other([&] {
        owner_inside.wait();
        for (int i = 0; i < kRounds; ++i) {
            const std::lock_guard g(lock);
            ++counter;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        const std::lock_guard g(lock);
        if (i == 10) owner_inside.set();  // the other thread starts while the owner is inside, unlocked
        ++counter;
    }
    other.join();
    EXPECT_EQ(counter, 2L * kRounds);
    EXPECT_FALSE(lock.biased_to_caller());
}

// try_lock from another thread while the owner is inside an operation fails (as on a mutex held), and ends the
// bias all the same: once the other thread holds the lock, the owner's try_lock fails too, and nesting inside
// the owner's operation goes on working meanwhile.
TEST(OpenLock, TryLockBesideTheOwnersOperation) {
    indexed::OpenLock lock;
    lock.lock();
    lock.bias_to_caller();
    lock.unlock();
    ASSERT_TRUE(lock.biased_to_caller());
    lock.lock();
    std::async(std::launch::async, [&] { EXPECT_FALSE(lock.try_lock()); }).get();
    lock.lock();  // nested, still without the mutex
    lock.unlock();
    lock.unlock();
    Event held, release;
    std::thread other([&] {
        EXPECT_TRUE(lock.try_lock());
        held.set();
        release.wait();
        lock.unlock();
    });
    held.wait();
    EXPECT_FALSE(lock.biased_to_caller());
    EXPECT_FALSE(lock.try_lock());
    release.set();
    other.join();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

Shape read_shape() { return Shape{2, 0, 12, 12, {key(0, 6, KeyDefinition::kPrime)}}; }

void write_records(const std::string& path, int n) {
    TestFcd f(path, read_shape());
    ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
    for (int i = 0; i < n; ++i) {
        char rec[32];
        std::snprintf(rec, sizeof rec, "%06dabcdef", i);
        ASSERT_EQ(f.write(rec), "00");
    }
}

// A description of `owner`'s open with a record area of its own, for another thread (the owner's handle in it).
class Borrowed {
public:
    Borrowed(const std::string& path, TestFcd& owner) : f_(path, read_shape()) {
        const std::uint32_t area = base::load_le32(f_.data() + fcd::kRecordArea);
        std::memcpy(f_.data(), owner.data(), fcd::kSize);
        base::store_le32(f_.data() + fcd::kRecordArea, area);
    }
    ~Borrowed() { base::store_le32(f_.data() + fcd::kFileHandle, 0); }  // the owner's open, not this copy's
    TestFcd& operator*() { return f_; }
    TestFcd* operator->() { return &f_; }

private:
    TestFcd f_;
};

// The thread that opened reads along the open while a second thread joins in on it: each sees its records in
// key order, none is read twice, none is missed, and both end at the end of the file.
TEST(Threads, OwnerAndAnotherThreadReadOneInputOpen) {
    TempDir dir;
    const std::string path = dir.file("biased.dat");
    constexpr int kRecords = 4000;
    write_records(path, kRecords);
    TestFcd owner(path, read_shape());
    ASSERT_EQ(owner.open_as(Op::OpenInput), "00");
    Event joined;
    std::vector<std::string> theirs;
    std::string their_end;
    Borrowed mine(path, owner);
    std::thread other([&] {
        joined.wait();
        for (;;) {
            their_end = mine->call(Op::ReadNext);
            if (their_end != "00") break;
            theirs.push_back(mine->record().substr(0, 6));
        }
    });
    std::vector<std::string> ours;
    std::string our_end;
    for (;;) {
        our_end = owner.call(Op::ReadNext);
        if (our_end != "00") break;
        ours.push_back(owner.record().substr(0, 6));
        if (ours.size() == 100) joined.set();  // the other thread starts while the owner goes on reading
    }
    other.join();
    EXPECT_EQ(our_end, "10");
    EXPECT_EQ(their_end, "10");
    EXPECT_TRUE(std::is_sorted(ours.begin(), ours.end()));
    EXPECT_TRUE(std::is_sorted(theirs.begin(), theirs.end()));
    std::set<std::string> all(ours.begin(), ours.end());
    for (const std::string& k : theirs) EXPECT_TRUE(all.insert(k).second) << k << " read twice";
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kRecords));
    EXPECT_EQ(owner.call(Op::Close), "00");
}

// Another thread closes the open while the thread that made it reads along it: the owner's reads stop with
// "file not open" (or reached the end first), every record it got was in order and whole, and the close is 00.
TEST(Threads, InputOpenClosedByAnotherThreadWhileItsOwnerReads) {
    TempDir dir;
    const std::string path = dir.file("closed.dat");
    constexpr int kRecords = 4000;
    write_records(path, kRecords);
    TestFcd owner(path, read_shape());
    ASSERT_EQ(owner.open_as(Op::OpenInput), "00");
    Event reading;
    std::string close_status;
    Borrowed mine(path, owner);
    std::thread closer([&] {
        reading.wait();
        close_status = mine->call(Op::Close);
    });
    std::vector<std::string> ours;
    std::string our_end;
    for (;;) {
        our_end = owner.call(Op::ReadNext);
        if (our_end != "00") break;
        ASSERT_EQ(owner.record().substr(6), "abcdef");
        ours.push_back(owner.record().substr(0, 6));
        if (ours.size() == 100) reading.set();
    }
    closer.join();
    EXPECT_EQ(close_status, "00");
    EXPECT_TRUE(our_end == "42" || our_end == "10") << our_end;
    EXPECT_GE(ours.size(), 100u);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        char want[24];
        std::snprintf(want, sizeof want, "%06zu", i);
        ASSERT_EQ(ours[i], want);
    }
    EXPECT_EQ(owner.call(Op::ReadNext), "42");
    base::store_le32(owner.data() + fcd::kFileHandle, 0);
}

// A process forks with an input open, from the thread that made it and from another thread. The child reads
// on along the open it inherited from where the parent was, closes it and reads the whole file through an
// open of its own; the parent then reads on from its own place to the end. Each child reports by its status.
TEST(Threads, ForkedChildUsesAndClosesTheInputOpenItInherited) {
    TempDir dir;
    const std::string path = dir.file("forked.dat");
    constexpr int kRecords = 600, kBefore = 100;
    write_records(path, kRecords);
    auto child = [&](TestFcd& inherited) {
        // The exit status names the steps that failed, one bit each.
        int bad = 0;
        for (int i = kBefore; i < kBefore + 50; ++i) {
            char want[16];
            std::snprintf(want, sizeof want, "%06d", i);
            if (inherited.call(Op::ReadNext) != "00" || inherited.record().substr(0, 6) != want) bad |= 1;
        }
        if (inherited.call(Op::Close) != "00") bad |= 2;
#ifdef __SANITIZE_THREAD__
        ::_exit(bad);  // the thread sanitizer stops a forked child of a threaded process that starts threads
#endif
        TestFcd own(path, read_shape());
        if (own.open_as(Op::OpenInput) != "00") bad |= 4;
        int n = 0;
        while (own.call(Op::ReadNext) == "00") ++n;
        if (n != kRecords) bad |= 8;
        if (own.call(Op::Close) != "00") bad |= 16;
        ::_exit(bad);
    };
    for (const bool from_owner : {true, false}) {
        SCOPED_TRACE(from_owner ? "forked by the owner" : "forked by another thread");
        TestFcd owner(path, read_shape());
        ASSERT_EQ(owner.open_as(Op::OpenInput), "00");
        for (int i = 0; i < kBefore; ++i) ASSERT_EQ(owner.call(Op::ReadNext), "00");
        pid_t pid = -1;
        if (from_owner) {
            pid = ::fork();
            if (pid == 0) child(owner);
        } else {
            std::thread([&] {
                Borrowed mine(path, owner);
                pid = ::fork();
                if (pid == 0) child(*mine);
            }).join();
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failed steps (bits: inherited reads, inherited close, "
                                             "own open, own reads, own close)";
        int n = kBefore;
        while (owner.call(Op::ReadNext) == "00") {
            char want[16];
            std::snprintf(want, sizeof want, "%06d", n);
            ASSERT_EQ(owner.record().substr(0, 6), want);
            ++n;
        }
        EXPECT_EQ(n, kRecords);
        EXPECT_EQ(owner.call(Op::Close), "00");
    }
}

}  // namespace
}  // namespace zv::fileprogs::test

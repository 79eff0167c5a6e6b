// A process with an indexed file open forks. The child's opens are its own: the child opening the file itself
// commits for real (the parent's close of its inherited open never removes the index's -wal and -shm under it),
// the child closing the open it inherited leaves the parent's batch to the parent, and the parent's later writes
// work on the sound file. Each step waits on a pipe, never on time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fcd_fixture.h"
#include "killed_updater.h"

namespace zv::fileprogs::test {
namespace {

constexpr int kRecords = 600;

void signal_fd(int fd) { ASSERT_EQ(::write(fd, "x", 1), 1); }
bool wait_fd(int fd) {
    char c;
    return ::read(fd, &c, 1) == 1;
}

// Every record of `want` (key -> version) is found by its prime key and by its alternate key, and nothing else.
void expect_records(const std::string& path, const std::map<int, int>& want) {
    TestFcd f(path, crash_shape());
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    std::vector<std::string> got;
    while (f.call(Op::ReadNext) == "00") got.push_back(f.record());
    std::vector<std::string> expected;
    for (const auto& [key, version] : want) expected.push_back(mix_record(key, version));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    f.set_key_of_ref(1);
    int by_alternate = 0;
    for (const auto& [key, version] : want) {
        const std::string rec = mix_record(key, version);
        f.set_record(rec);
        if (f.call(Op::ReadRandom) == "00" && f.record() == rec) ++by_alternate;
    }
    EXPECT_EQ(by_alternate, static_cast<int>(want.size()));
    EXPECT_EQ(f.call(Op::Close), "00");
}

// The parent reads the file through an input open and forks; the child opens the file I-O itself and rewrites
// every record (each alternate key changes); while the child's batch is open, the parent closes its input open;
// then the child commits and ends. Every rewrite is in the index.
TEST(Fork, ChildCommitSurvivesTheParentsCloseOfItsInheritedOpen) {
    TempDir dir;
    const std::string path = dir.file("mix.dat");
    std::map<int, int> want;
    {
        TestFcd w(path, crash_shape());
        ASSERT_EQ(w.open_as(Op::OpenOutput), "00");
        for (int key = 0; key < kRecords; ++key) ASSERT_EQ(w.write(mix_record(key, 0)), "00");
        ASSERT_EQ(w.call(Op::Close), "00");
    }
    TestFcd f(path, crash_shape());
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    for (int i = 0; i < 50; ++i) ASSERT_EQ(f.call(Op::ReadNext), "00");
    int batch_open[2], closed[2];
    ASSERT_EQ(::pipe(batch_open), 0);
    ASSERT_EQ(::pipe(closed), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        TestFcd g(path, crash_shape());
        int bad = g.open_as(Op::OpenIO) == "00" ? 0 : 1;
        for (int key = 0; key < kRecords && bad == 0; ++key) {
            g.set_record(mix_record(key, 1));
            if (g.call(Op::Rewrite) != "00") ++bad;
            if (key == kRecords / 2) {
                (void)!::write(batch_open[1], "x", 1);
                if (!wait_fd(closed[0])) ++bad;
            }
        }
        if (g.call(Op::Close) != "00") ++bad;
        ::_exit(bad == 0 ? 0 : 1);
    }
    ASSERT_TRUE(wait_fd(batch_open[0]));
    EXPECT_EQ(f.call(Op::Close), "00");
    signal_fd(closed[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int key = 0; key < kRecords; ++key) want[key] = 1;
    expect_records(path, want);
}

// The parent has the file open I-O with records in its open batch and forks. The child either opens the file I-O
// itself and writes records of its own while the parent writes on, or closes the open it inherited (as a
// run-time's exit procedure does) and ends. Every write of both answers 00 (the two writers take turns for the
// index), and every record is there afterwards.
TEST(Fork, ParentWritesOnBesideTheChild) {
    for (const bool child_opens : {true, false}) {
        SCOPED_TRACE(child_opens ? "the child opens the file itself" : "the child closes its inherited open");
        TempDir dir;
        const std::string path = dir.file("mix.dat");
        TestFcd f(path, crash_shape());
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        ASSERT_EQ(f.call(Op::Close), "00");
        ASSERT_EQ(f.open_as(Op::OpenIO), "00");
        std::map<int, int> want;
        auto write_range = [&](TestFcd& to, int from, int n) {
            int bad = 0;
            for (int key = from; key < from + n; ++key) bad += to.write(mix_record(key, 0)) != "00";
            return bad;
        };
        EXPECT_EQ(write_range(f, 0, kRecords), 0);
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            int bad = 0;
            if (child_opens) {
                TestFcd g(path, crash_shape());
                bad = g.open_as(Op::OpenIO) == "00" ? 0 : 1;
                (void)!::write(started[1], "x", 1);
                if (bad == 0) bad = write_range(g, 100000, kRecords);
                if (g.call(Op::Close) != "00") ++bad;
            } else {
                if (f.call(Op::Close) != "00") ++bad;
                (void)!::write(started[1], "x", 1);
            }
            ::_exit(bad == 0 ? 0 : 1);
        }
        ASSERT_TRUE(wait_fd(started[0]));
        EXPECT_EQ(write_range(f, kRecords, kRecords), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(write_range(f, 2 * kRecords, kRecords), 0);
        ASSERT_EQ(f.call(Op::Close), "00");
        for (int key = 0; key < 3 * kRecords; ++key) want[key] = 0;
        if (child_opens)
            for (int key = 100000; key < 100000 + kRecords; ++key) want[key] = 0;
        expect_records(path, want);
    }
}

}  // namespace
}  // namespace zv::fileprogs::test

// A writer killed in the middle of its writes: the file reopens with every record whose write had returned,
// and (indexed files) every key table agrees with the records. A killed updater's change log damaged, its
// file's stamp damaged, its file set moved while open: every acknowledged change is read back or the file is
// refused as damaged (9/041), never lost in silence.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>

#include "fcd_fixture.h"
#include "killed_updater.h"
#include "fileprogs/pause_points.h"

namespace zv::fileprogs::test {
namespace {

using fcd::Op;

std::string record_for(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%06d-%06d-payload", i, 999999 - i);
    return std::string(buf) + std::string(static_cast<std::size_t>(i % 7), '#');
}


// Killed inside its first index batch (nothing committed yet), and after the first batch committed by its
// record count (262144), inside the second.
TEST(Crash, KilledIndexedWriterLeavesEveryCompletedRecordWithItsKeys) {
    for (const int kill_after : {300, 270000}) {
        SCOPED_TRACE(kill_after);
        TempDir dir;
        const std::string path = dir.file("crash.dat");
        const int reported = write_until_killed(
            [&](int report) {
                TestFcd f(path, crash_shape());
                if (f.open_as(Op::OpenOutput) != "00") return;
                for (int i = 0; i < 1000000; ++i) {
                    if (f.write(record_for(i)) != "00") return;
                    const int done = i + 1;
                    if (::write(report, &done, sizeof done) != static_cast<ssize_t>(sizeof done)) return;
                }
            },
            kill_after);
        ASSERT_GE(reported, kill_after);
        TestFcd f(path, crash_shape());
        ASSERT_EQ(f.open_as(Op::OpenIO), "00");  // a writable open indexes the uncommitted tail again
        int by_prime = 0;
        while (f.call(Op::ReadNext) == "00") {
            ASSERT_EQ(f.record(), record_for(by_prime)) << by_prime;
            ++by_prime;
        }
        EXPECT_GE(by_prime, reported);
        EXPECT_LE(by_prime, reported + 1);  // at most the one whose report the kill cut off
        ASSERT_EQ(f.call(Op::Close), "00");
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        f.set_key_of_ref(1);
        int by_alternate = 0;
        while (f.call(Op::ReadNext) == "00") ++by_alternate;
        EXPECT_EQ(by_alternate, by_prime);
        ASSERT_EQ(f.call(Op::Close), "00");
        // The file takes new records after the crash, and refuses a key it holds.
        ASSERT_EQ(f.open_as(Op::OpenIO), "00");
        EXPECT_EQ(f.write(record_for(by_prime)), "00");
        EXPECT_EQ(f.write(record_for(by_prime / 2)), "22");
    }
}

// An updater killed in the middle of a mix of writes, rewrites (changing the alternate key or not) and deletes,
// whose rewrites and deletes join its index batch: every operation whose call returned holds (the one in flight
// may or may not), read back by content through both keys. An input open, the first after the kill, brings the
// index up to date; a writable open then goes on with the file.

TEST(Crash, KilledUpdaterKeepsEveryAcknowledgedRewriteAndDelete) {
    Shape shape = crash_shape();
    for (const int kill_after : {2000, 30000}) {
        SCOPED_TRACE(kill_after);
        TempDir dir;
        const std::string path = dir.file("mix.dat");
        // The file is made in the child: a writable open starts the process's committer thread, and a process
        // with threads must not fork.
        const int reported = write_until_killed(
            [&](int report) {
                TestFcd f(path, shape);
                if (f.open_as(Op::OpenOutput) != "00" || f.call(Op::Close) != "00" || f.open_as(Op::OpenIO) != "00")
                    return;
                MixState state;
                for (int i = 0; i < 10000000; ++i) {
                    const std::string s = mix_step(i, state, &f);
                    if (s != "00" && s != "23") return;
                    const int done = i + 1;
                    if (::write(report, &done, sizeof done) != static_cast<ssize_t>(sizeof done)) return;
                }
            },
            kill_after);
        ASSERT_GE(reported, kill_after);
        MixState before, after;
        for (int i = 0; i < reported; ++i) mix_step(i, before, nullptr);
        after = before;
        mix_step(reported, after, nullptr);  // the operation in flight when the kill came
        auto expected = [](const MixState& st) {
            std::vector<std::string> v;
            for (const auto& [key, version] : st.version) v.push_back(mix_record(key, version));
            return v;
        };
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        std::vector<std::string> by_prime;
        while (f.call(Op::ReadNext) == "00") by_prime.push_back(f.record());
        const bool was_before = by_prime == expected(before);
        EXPECT_TRUE(was_before || by_prime == expected(after)) << by_prime.size() << " records";
        ASSERT_EQ(f.call(Op::Close), "00");
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        f.set_key_of_ref(1);
        std::vector<std::string> by_alternate;
        while (f.call(Op::ReadNext) == "00") by_alternate.push_back(f.record());
        std::sort(by_alternate.begin(), by_alternate.end());
        EXPECT_EQ(by_alternate, by_prime);
        ASSERT_EQ(f.call(Op::Close), "00");
        // The file goes on taking changes: a new record, and a rewrite and a delete of records that exist.
        ASSERT_EQ(f.open_as(Op::OpenIO), "00");
        MixState& state = was_before ? before : after;
        EXPECT_EQ(f.write(mix_record(state.next, 0)), "00");
        const auto [key, version] = *state.version.begin();
        f.set_record(mix_record(key, version + 1));
        EXPECT_EQ(f.call(Op::Rewrite), "00");
        f.set_record(mix_record(state.version.rbegin()->first, 0).substr(0, 6));
        EXPECT_EQ(f.call(Op::Delete), "00");
        ASSERT_EQ(f.call(Op::Close), "00");
    }
}

// Sequential writers store their records through a shared map of the file and keep room reserved past them,
// with a trailer saying where the records end: killed, they leave the room behind. Every record whose write
// returned is read back, and nothing after it: no zero bytes passed off as records, no damaged end.
// A sequential writer of `path` in another process, killed once it has reported 2000 records written; the
// number of records whose write returned.
int kill_sequential_writer(const std::string& path, const Shape& shape) {
    return write_until_killed(
        [&](int report) {
            TestFcd f(path, shape);
            if (f.open_as(Op::OpenOutput) != "00") return;
            for (int i = 0; i < 10000000; ++i) {
                if (f.write(record_for(i)) != "00") return;
                const int done = i + 1;
                if (::write(report, &done, sizeof done) != static_cast<ssize_t>(sizeof done)) return;
            }
        },
        2000);
}

struct SequentialCase {
    const char* name;
    Shape shape;
};
void PrintTo(const SequentialCase& c, std::ostream* os) { *os << c.name; }

class KilledSequentialWriter : public ::testing::TestWithParam<SequentialCase> {};

TEST_P(KilledSequentialWriter, LeavesEveryCompletedRecordAndNothingElse) {
    TempDir dir;
    const std::string path = dir.file("crash.seq");
    const Shape& shape = GetParam().shape;
    // What a read gives back: a fixed-length record padded to the maximum.
    const bool fixed = shape.org == 1 && shape.recording == 0;
    auto stored = [&](const std::string& r) { return fixed ? r + std::string(shape.max - r.size(), ' ') : r; };
    const int reported = kill_sequential_writer(path, shape);
    ASSERT_GE(reported, 2000);
    // Read as the killed writer left it (an input open changes nothing).
    int n = 0;
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        std::string status;
        while ((status = f.call(Op::ReadNext)) == "00") {
            ASSERT_EQ(f.record(), stored(record_for(n))) << n;
            ++n;
        }
        EXPECT_EQ(status, "10");
        EXPECT_GE(n, reported);
        EXPECT_LE(n, reported + 1);  // at most the one whose report the kill cut off
    }
    // An open that may write cuts the room off; the file takes records after the crash.
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenExtend), "00");
        ASSERT_EQ(f.write("after the crash"), "00");
        ASSERT_EQ(f.call(Op::Close), "00");
    }
    TestFcd f(path, shape);
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(f.call(Op::ReadNext), "00") << i;
        ASSERT_EQ(f.record(), stored(record_for(i))) << i;
    }
    ASSERT_EQ(f.call(Op::ReadNext), "00");
    EXPECT_EQ(f.record(), stored("after the crash"));
    EXPECT_EQ(f.call(Op::ReadNext), "10");
    if (fixed) {
        EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(n + 1) * shape.max);
    }
}

const SequentialCase kSequentialCases[] = {
    {"line_sequential", Shape{0, 1, 0, 40, {}}},
    {"fixed", Shape{1, 0, 40, 40, {}}},
    {"variable", Shape{1, 1, 1, 40, {}}},
};
INSTANTIATE_TEST_SUITE_P(Crash, KilledSequentialWriter, ::testing::ValuesIn(kSequentialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A sequential input open that has taken the file's size while a killed writer's successor cuts the room off
// (opening EXTEND) and closes: the open, held at that moment in a process of its own until the successor is
// done, reads every record and the successor's, then end of file; never the stale end's zero bytes or 9/041.
class SequentialInputBesideSuccessor : public ::testing::TestWithParam<SequentialCase> {};

// The reader's side of the hold: the first time the point is reached, say so on one pipe and wait on another.
int hold_reached = -1, hold_release = -1;
void hold_once(PausePoint point) {
    if (point != PausePoint::SequentialInputSizeTaken || hold_reached < 0) return;
    const char byte = 1;
    char go = 0;
    if (::write(hold_reached, &byte, 1) != 1 || ::read(hold_release, &go, 1) != 1) ::_exit(3);
    hold_reached = -1;
}

TEST_P(SequentialInputBesideSuccessor, ReadsEveryRecordAndNothingElse) {
    TempDir dir;
    const std::string path = dir.file("race.seq");
    const Shape& shape = GetParam().shape;
    const bool fixed = shape.org == 1 && shape.recording == 0;
    auto stored = [&](const std::string& r) { return fixed ? r + std::string(shape.max - r.size(), ' ') : r; };
    const int reported = kill_sequential_writer(path, shape);
    ASSERT_GE(reported, 2000);
    const auto room = std::filesystem::file_size(path);

    int reached[2], release[2], result[2];
    ASSERT_EQ(::pipe(reached), 0);
    ASSERT_EQ(::pipe(release), 0);
    ASSERT_EQ(::pipe(result), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        // Reports the records it read in order (each the one the writers wrote there) and the last status.
        hold_reached = reached[1];
        hold_release = release[0];
        set_pause_hook(&hold_once);
        TestFcd f(path, shape);
        std::string status = f.open_as(Op::OpenInput);
        int good = 0;
        bool successors = false;  // the last record read was the successor's
        if (status == "00") {
            while ((status = f.call(Op::ReadNext)) == "00" && !successors) {
                // The killed writer's records (the last perhaps unreported), then the successor's.
                if (f.record() == stored("after the crash")) successors = true;
                else if (good > reported || f.record() != stored(record_for(good))) break;
                ++good;
            }
        }
        char answer[8] = {status[0], status[1], successors ? 'S' : '-'};
        std::memcpy(answer + 4, &good, sizeof good);
        ::_exit(::write(result[1], answer, sizeof answer) == sizeof answer ? 0 : 2);
    }
    ::close(reached[1]);
    ::close(release[0]);
    ::close(result[1]);
    // Should a step below fail, the reader is not left waiting for its release.
    bool reaped = false;
    struct ReaderGuard {
        pid_t pid;
        const bool& reaped;
        ~ReaderGuard() {
            if (reaped) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } guard{reader, reaped};
    char byte = 0;
    ASSERT_EQ(::read(reached[0], &byte, 1), 1) << "the reader never took the size";
    // The successor, while the reader holds the size it took: the room goes, a record comes after the crash.
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenExtend), "00");
        ASSERT_EQ(f.write("after the crash"), "00");
        ASSERT_EQ(f.call(Op::Close), "00");
    }
    ASSERT_LT(std::filesystem::file_size(path), room) << "the successor cut no room off";
    ASSERT_EQ(::write(release[1], &byte, 1), 1);
    char answer[8] = {};
    const ssize_t got = ::read(result[0], answer, sizeof answer);
    int status = 0;
    ::waitpid(reader, &status, 0);
    reaped = true;
    for (int fd : {reached[0], release[1], result[0]}) ::close(fd);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader ended with wait status " << status;
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof answer));
    int good = 0;
    std::memcpy(&good, answer + 4, sizeof good);
    EXPECT_EQ(std::string(answer, 3), "10S") << "the status after the last record, and whether it was the successor's";
    EXPECT_GE(good, reported + 1);
    EXPECT_LE(good, reported + 2);
}

INSTANTIATE_TEST_SUITE_P(Race, SequentialInputBesideSuccessor, ::testing::ValuesIn(kSequentialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A writer that cannot grow its file ahead of its records (here a file size limit refuses the room) writes each
// record with a system call of its own, and a record the file has no room for answers 9/007, the file holding
// exactly the records before it.
TEST(FileSizeLimit, WriterThatCannotReserveRoomWritesRecordByRecordUpToTheLimit) {
    TempDir dir;
    const std::string path = dir.file("limit.seq");
    const Shape shape{1, 0, 40, 40, {}};
    constexpr int kFit = 1600;  // records of 40 bytes within the limit of 64000 bytes
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kFit * 40, kFit * 40};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        TestFcd f(path, shape);
        if (f.open_as(Op::OpenOutput) != "00") ::_exit(3);
        int i = 0;
        std::string status;
        while ((status = f.write(record_for(i))) == "00") ++i;
        ::_exit(i != kFit ? 1 : status != "9/7" ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the writer died of signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "1: another record count, 2: another status";
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(kFit) * 40);
    TestFcd f(path, shape);
    ASSERT_EQ(f.open_as(Op::OpenInput), "00");
    for (int i = 0; i < kFit; ++i) {
        ASSERT_EQ(f.call(Op::ReadNext), "00") << i;
        ASSERT_EQ(f.record(), record_for(i) + std::string(40 - record_for(i).size(), ' ')) << i;
    }
    EXPECT_EQ(f.call(Op::ReadNext), "10");
}

}  // namespace
}  // namespace zv::fileprogs::test

namespace zv::fileprogs::test {
namespace {

// A killed updater's acknowledged rewrites and deletes are in the change log only. One damaged byte there (in
// an entry, or the head's stamp), or the log cut through an entry, is reported: every open answers 9/041, or
// (never silently) reads them all; the entries after the damage are never dropped while the file answers 00.
TEST(DamagedChangeLog, IsReportedAndNoChangeIsDroppedSilently) {
    constexpr std::uint64_t kEntry = 72;  // 24 bytes of head and a slot of 4 + 40, on 8 bytes
    const struct {
        const char* name;
        std::uint64_t at;
        bool cut;  // the log cut off there, else one byte changed
    } damages[] = {{"an entry's image", 32 + 5 * kEntry + 40, false},
                   {"an entry's address", 32 + 5 * kEntry + 9, false},
                   {"the head's stamp", 19, false},
                   {"the log cut through an entry", 32 + 5 * kEntry + 30, true}};
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        TempDir dir;
        const std::string path = dir.file("mix.dat");
        const KilledState k = kill_updater(path, 600);
        ASSERT_TRUE(std::filesystem::exists(dir.file("mix.idx-log")));
        if (d.cut) std::filesystem::resize_file(dir.file("mix.idx-log"), d.at);
        else flip_byte(dir.file("mix.idx-log"), d.at, 0x5A);
        for (Op mode : {Op::OpenInput, Op::OpenIO, Op::OpenInput}) {
            const std::string got = check_file(path, k, mode);
            EXPECT_TRUE(got == "open 9/41" || got == "ok") << got;
        }
    }
}

// The commit stamp in the data file's header damaged (it lies outside the header's checksum) after an updater
// was killed: the index looks stale, but the open that would make it again from the data file must not drop
// the change log's acknowledged changes with it.
TEST(DamagedStamp, RebuildNeverDropsTheChangeLog) {
    TempDir dir;
    const std::string path = dir.file("mix.dat");
    const KilledState k = kill_updater(path, 600);
    flip_byte(path, 46, 0x20);  // the stamp + 8192
    for (Op mode : {Op::OpenIO, Op::OpenInput, Op::OpenIO}) {
        const std::string got = check_file(path, k, mode);
        EXPECT_TRUE(got == "open 9/41" || got == "ok") << got;
    }
}

// The file set (data file, index and its companions) renamed into another folder while an updater has it open;
// the updater goes on, then is killed. At the new place every acknowledged change is there: the change log
// went with the file, not to its old name.
TEST(MovedWhileOpen, KilledUpdaterLosesNothingAtTheNewPlace) {
    TempDir dir;
    const std::string path = dir.file("mix.dat");
    std::filesystem::create_directory(dir.file("moved"));
    const Shape shape = crash_shape();
    int reports[2], moved[2];
    ASSERT_EQ(::pipe(reports), 0);
    ASSERT_EQ(::pipe(moved), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(reports[0]);
        ::close(moved[1]);
        TestFcd f(path, shape);
        if (f.open_as(Op::OpenOutput) != "00" || f.call(Op::Close) != "00" || f.open_as(Op::OpenIO) != "00") ::_exit(1);
        MixState state;
        for (int i = 0;; ++i) {
            char c;
            if (i == 400) {
                if (::read(moved[0], &c, 1) != 1) ::_exit(2);  // waits while the parent moves the files
                // Then lets its batch grow old, so that the next change begins a new batch, which finds the
                // change log again (a batch that began before the move has it open already).
                ::usleep(1'200'000);
            }
            const std::string s = mix_step(i, state, &f);
            if (s != "00" && s != "23") ::_exit(3);
            const int done = i + 1;
            if (::write(reports[1], &done, sizeof done) != static_cast<ssize_t>(sizeof done)) ::_exit(4);
        }
    }
    ::close(reports[1]);
    ::close(moved[0]);
    int reported = 0, value = 0;
    while (reported < 400 && ::read(reports[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value))
        reported = value;
    ASSERT_EQ(reported, 400);
    for (const char* name : {"mix.dat", "mix.idx", "mix.idx-wal", "mix.idx-shm", "mix.idx-log"})
        if (std::filesystem::exists(dir.file(name)))
            std::filesystem::rename(dir.file(name), dir.file(std::string("moved/") + name));
    ASSERT_EQ(::write(moved[1], "m", 1), 1);
    while (reported < 1000 && ::read(reports[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value))
        reported = value;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (::read(reports[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) reported = value;
    ::close(reports[0]);
    ::close(moved[1]);
    ASSERT_GE(reported, 1000);
    KilledState k;
    for (int i = 0; i < reported; ++i) mix_step(i, k.before, nullptr);
    k.after = k.before;
    mix_step(reported, k.after, nullptr);
    const std::string moved_path = dir.file("moved/mix.dat");
    EXPECT_EQ(check_file(moved_path, k, Op::OpenInput), "ok");
    EXPECT_EQ(check_file(moved_path, k, Op::OpenIO), "ok");
}

// An input open that brings the index up to date after a killed updater: the updater's changes are written in
// place (redo is left empty, so later input opens have nothing to load again), and the open, held while another
// process rewrites every record and closes, then reads that process's versions, never the killed updater's.
TEST(CatchUp, ReaderFollowsChangesCommittedAfterIt) {
    TempDir dir;
    const std::string path = dir.file("mix.dat");
    const KilledState k = kill_updater(path, 600);
    std::map<int, int> both;  // keys live with and without the operation in flight, and their version after it
    for (const auto& [key, version] : k.after.version)
        if (k.before.version.count(key)) both[key] = version;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        ::close(go[1]);
        char c;
        if (::read(go[0], &c, 1) != 1) ::_exit(1);
        TestFcd f(path, crash_shape());
        if (f.open_as(Op::OpenIO) != "00") ::_exit(2);
        for (const auto& [key, version] : both) {
            f.set_record(mix_record(key, version + 2));
            if (f.call(Op::Rewrite) != "00") ::_exit(3);
        }
        ::_exit(f.call(Op::Close) == "00" ? 0 : 4);
    }
    ::close(go[0]);
    TestFcd r(path, crash_shape());
    ASSERT_EQ(r.open_as(Op::OpenInput), "00");  // brings the index up to date
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(dir.file("mix.idx").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM redo", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(st, 0), 0) << "images left for every later input open to load";
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int stale = 0;
    for (const auto& [key, version] : both) {
        const std::string want = mix_record(key, version + 2);
        r.set_record(want.substr(0, 6));
        const std::string s = r.call(Op::ReadRandom);
        if (s != "00" || r.record() != want) ++stale;
    }
    EXPECT_EQ(stale, 0) << "of " << both.size() << " records";
}

}  // namespace
}  // namespace zv::fileprogs::test

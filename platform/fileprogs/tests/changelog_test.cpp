// A killed updater's acknowledged rewrites and deletes live in its change log (NAME.idx-log) until a batch takes
// them up. The log cut where it cannot tell by itself (at an entry's boundary, to nothing, inside its head, inside
// an entry whose first byte is zero), removed, or ahead of its index: every open answers 9/041, never 00 with the
// changes undone. A log the next user may read but not write: the writable open refuses and leaves it, and
// nothing of it is lost; where the test runs as root, the users are real (two users of one group, as a shared
// file set has them).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fcd_fixture.h"
#include "killed_updater.h"

namespace zv::fileprogs::test {
namespace {

constexpr std::uint64_t kLogHead = 32;
constexpr std::uint64_t kEntry = 72;  // 24 bytes of entry head and a slot of 4 + 40, on 8 bytes

std::vector<std::uint8_t> read_all(const std::string& path) {
    std::vector<std::uint8_t> b(std::filesystem::file_size(path));
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    ::close(fd);
    return b;
}

void write_at(const std::string& path, std::uint64_t at, const void* bytes, std::size_t n) {
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
    ::close(fd);
}

// How many entries the log holds: they follow the head while their image length is the slot's.
std::uint64_t entries_in(const std::string& log) {
    const std::vector<std::uint8_t> b = read_all(log);
    std::uint64_t n = 0;
    for (std::uint64_t at = kLogHead; at + kEntry <= b.size() && b[at + 4] == kEntry - 28 && b[at] != 0; at += kEntry) ++n;
    return n;
}

std::uint32_t fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// The head's stamp one ahead, with its checksum made to match: the log of a batch the index never began.
void stamp_ahead(const std::string& log) {
    std::vector<std::uint8_t> head = read_all(log);
    head.resize(kLogHead);
    std::uint64_t stamp = 0;
    std::memcpy(&stamp, head.data() + 16, 8);
    ++stamp;
    std::memcpy(head.data() + 16, &stamp, 8);
    const std::uint32_t sum = fnv1a(head.data(), 24);
    std::memcpy(head.data() + 24, &sum, 4);
    write_at(log, 0, head.data(), head.size());
}

TEST(CutChangeLog, EveryOpenAnswersDamageNeverUndoesTheChanges) {
    const struct {
        const char* name;
        std::function<void(const std::string& log, std::uint64_t entries)> damage;
    } cases[] = {
        {"cut to nothing", [](const std::string& log, std::uint64_t) { std::filesystem::resize_file(log, 0); }},
        {"removed", [](const std::string& log, std::uint64_t) { std::filesystem::remove(log); }},
        {"cut inside its head", [](const std::string& log, std::uint64_t) { std::filesystem::resize_file(log, 20); }},
        {"cut at an entry's boundary",
         [](const std::string& log, std::uint64_t n) { std::filesystem::resize_file(log, kLogHead + n / 2 * kEntry); }},
        {"cut inside an entry whose checksum begins with a zero byte",
         [](const std::string& log, std::uint64_t n) {
             const std::uint64_t at = kLogHead + n / 2 * kEntry;
             const std::uint8_t zero = 0;
             write_at(log, at, &zero, 1);
             std::filesystem::resize_file(log, at + 30);
         }},
        {"its head's stamp one ahead of the index's", [](const std::string& log, std::uint64_t) { stamp_ahead(log); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("mix.dat"), log = dir.file("mix.idx-log");
        const KilledState k = kill_updater(path, 600);
        ASSERT_TRUE(std::filesystem::exists(log));
        const std::uint64_t n = entries_in(log);
        ASSERT_GE(n, 20u);
        c.damage(log, n);
        for (Op mode : {Op::OpenInput, Op::OpenIO, Op::OpenInput}) EXPECT_EQ(check_file(path, k, mode), "open 9/41");
    }
}

// The control: the same log whole is taken up, by any open, with nothing refused.
TEST(CutChangeLog, WholeLogIsTakenUp) {
    for (Op first : {Op::OpenInput, Op::OpenIO}) {
        TempDir dir;
        const std::string path = dir.file("mix.dat");
        const KilledState k = kill_updater(path, 600);
        for (Op mode : {first, Op::OpenIO, Op::OpenInput}) EXPECT_EQ(check_file(path, k, mode), "ok");
    }
}

// Runs `what` in a child process as user `uid` of group `gid` (when this process is root; else as itself) and
// answers what it answers.
std::string as_user(uid_t uid, gid_t gid, const std::function<std::string()>& what) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            out = "cannot become the user";
        else
            out = what();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// User A's updater (umask 022) was killed and left its change log 0644 beside a file set the group shares (the
// data file and index 0664, the folder 02775). User B's writable open cannot write after the log's entries: it
// refuses (9/037) and leaves the log, rather than commit without it and remove it. B's input open, which needs
// only to read the log, brings the index up to date; B's writable open then goes on (the spent log is removed,
// the folder being the group's). Run as another user than root, the same with the log 0444 and one user.
TEST(UnwritableChangeLog, WritableOpenRefusesAndLeavesItNothingIsLost) {
    constexpr uid_t kUserA = 65534, kUserB = 65533;
    constexpr gid_t kGroup = 4242;
    const bool root = ::geteuid() == 0;
    TempDir dir;
    const std::string path = dir.file("mix.dat"), log = dir.file("mix.idx-log");
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const KilledState k = kill_updater(path, 600);
    ASSERT_TRUE(std::filesystem::exists(log));
    if (root) {
        ASSERT_EQ(::chown(folder.c_str(), kUserA, kGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
        for (const char* name : {"mix.dat", "mix.idx", "mix.idx-wal", "mix.idx-shm", "mix.idx-log"}) {
            const std::string f = dir.file(name);
            if (!std::filesystem::exists(f)) continue;
            ASSERT_EQ(::chown(f.c_str(), kUserA, kGroup), 0);
            ASSERT_EQ(::chmod(f.c_str(), std::string(name) == "mix.idx-log" ? 0644 : 0664), 0);
        }
    } else {
        ASSERT_EQ(::chmod(log.c_str(), 0444), 0);
    }
    EXPECT_EQ(as_user(kUserB, kGroup, [&] { return check_file(path, k, Op::OpenIO); }), "open 9/37");
    EXPECT_TRUE(std::filesystem::exists(log));
    EXPECT_EQ(as_user(kUserB, kGroup, [&] { return check_file(path, k, Op::OpenInput); }), "ok");
    EXPECT_EQ(as_user(kUserB, kGroup, [&] { return check_file(path, k, Op::OpenIO); }), "ok");
    EXPECT_EQ(check_file(path, k, Op::OpenInput), "ok");
}

}  // namespace
}  // namespace zv::fileprogs::test

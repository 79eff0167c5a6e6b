// A full file system: a write refused with 9/007 leaves nothing of its record, every write acknowledged before
// reads back by content (in another process, while the disk is still full and once there is room), no open is
// ended by a signal, and a close that could not store everything says so.
//
// The small file system is a tmpfs mounted in a mount namespace of the test's own (a user namespace where the
// test does not run as root), so the test needs no privileges.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "fcd_fixture.h"

namespace zv::fileprogs::test {
namespace {

using fcd::Op;

bool write_text(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// A tmpfs of the given size, in a mount namespace of this process's own.
class SmallFs {
public:
    explicit SmallFs(const char* size) : dir_(tmp_.file("mnt")) {
        if (::unshare(CLONE_NEWNS) != 0) {
            const uid_t uid = ::getuid();
            const gid_t gid = ::getgid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return;
            write_text("/proc/self/setgroups", "deny");
            if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        ::mkdir(dir_.c_str(), 0700);
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallFs() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    bool grow() { return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT, "size=64m") == 0; }

private:
    TempDir tmp_;
    std::string dir_;
    bool mounted_ = false;
};

// Record i: its number, then filler up to a length that varies with i (some records span pages).
std::string record_for(int i, std::size_t max) {
    char head[16];
    std::snprintf(head, sizeof head, "%08d", i);
    std::string r(head);
    const std::size_t len = 20 + static_cast<std::size_t>(i * 37) % (max - 20);
    while (r.size() < len) r += static_cast<char>('a' + (i + r.size()) % 26);
    return r;
}

struct FullCase {
    const char* name;
    Shape shape;
    bool random_slots;  // relative: write at scattered relative record numbers, leaving holes to fill
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

Shape indexed() {
    Shape s;
    s.org = 2;
    s.recording = 1;
    s.min = 20;
    s.max = 120;
    s.keys = {key(0, 8, KeyDefinition::kPrime), key(8, 4, KeyDefinition::kDuplicates)};
    return s;
}

// The file's records as an input open in another process reads them (prime key order, slot order or file
// order): "n:record" lines, and the status that ended the read; or "signal N" when the process died of one.
std::string read_elsewhere(const std::string& path, const Shape& shape) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        {
            TestFcd f(path, shape);
            const std::string s = f.open_as(Op::OpenInput);
            if (s != "00") {
                out = "open " + s;
            } else {
                std::string r;
                while ((r = f.call(Op::ReadNext)) == "00" || r == "02")
                    out += std::to_string(shape.org == 3 ? f.rrn() : 0) + ":" + f.record() + "\n";
                out += "end " + r;
            }
        }
        const bool sent = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return got;
}

// Writes a file until the file system has no room left.
void fill(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
}

class DiskFull : public ::testing::TestWithParam<FullCase> {};

TEST_P(DiskFull, RefusedWriteLeavesNothingAndEveryAcknowledgedRecordReadsBack) {
    const FullCase& c = GetParam();
    SmallFs fs(c.shape.org == 2 ? "3m" : "1m");
    if (!fs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string path = fs.file("f.dat");
    const bool fixed = c.shape.recording == 0;
    auto as_stored = [&](std::string r) {
        if (fixed) r.resize(c.shape.max, ' ');
        return r;
    };
    // What was acknowledged: by slot (relative), by key (indexed), in order (sequential).
    std::map<std::uint32_t, std::string> acked;
    std::vector<int> refused;
    std::string close_status;
    {
        TestFcd f(path, c.shape);
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        for (int i = 0; refused.size() < 12 && i < 2000000; ++i) {
            const std::string rec = record_for(i, c.shape.max);
            if (c.shape.org == 3) f.set_rrn(c.random_slots ? static_cast<std::uint32_t>(1 + (i * 7919) % 60000) : 0);
            std::string s = f.write(rec);
            // A refused write is tried once more, as a program would: it may be acknowledged while the disk is
            // still full (an indexed file's batch that could not commit stays unindexed).
            if (s == "9/7") s = f.write(rec);
            if (s == "00" || s == "02") {
                acked[c.shape.org == 3 ? f.rrn() : static_cast<std::uint32_t>(i)] = as_stored(rec);
            } else if (s == "9/7") {
                refused.push_back(i);
            } else {
                ASSERT_EQ(s, "22") << "record " << i;  // a scattered slot already taken
            }
        }
        close_status = f.call(Op::Close);
    }
    ASSERT_FALSE(refused.empty()) << "the file system never filled";
    ASSERT_GT(acked.size(), 100u);

    std::string expected;
    for (const auto& [n, rec] : acked) expected += std::to_string(c.shape.org == 3 ? n : 0) + ":" + rec + "\n";
    expected += "end 10";
    // Still full: another process opens the file for input and reads it. It is not ended by a signal, and when
    // the writer's close answered 00 it reads every acknowledged record and nothing else.
    const std::string full = read_elsewhere(path, c.shape);
    EXPECT_EQ(full.rfind("signal", 0), std::string::npos) << full;
    if (close_status == "00") EXPECT_EQ(full, expected);
    else EXPECT_EQ(close_status, "9/7");
    // Not one byte left (what the writer's close freed taken too): an open for input, which needs room for
    // the index's shared memory, answers 9/007 or reads as before, and is never ended by a signal.
    const std::string filler = fs.file("filler");
    fill(filler);
    const std::string none = read_elsewhere(path, c.shape);
    EXPECT_EQ(none.rfind("signal", 0), std::string::npos) << none;
    if (none != "open 9/7") {
        EXPECT_EQ(none, full);
    }
    ::unlink(filler.c_str());

    ASSERT_TRUE(fs.grow());
    // With room again, an input open made first reads every acknowledged record: records whose keys the full
    // disk kept out of the index (close answered 9/007) are indexed by it, never answered "no record".
    EXPECT_EQ(read_elsewhere(path, c.shape), expected);
    if (c.shape.org == 2) {
        // A writable open indexes whatever the full disk kept from the index; then everything reads back, and a
        // refused record was never stored: writing it now answers 00, not 22.
        TestFcd f(path, c.shape);
        ASSERT_EQ(f.open_as(Op::OpenIO), "00");
        const std::string rec = record_for(refused.front(), c.shape.max);
        const std::string again = f.write(rec);
        EXPECT_TRUE(again == "00" || again == "02") << again;
        f.set_record(rec);
        ASSERT_EQ(f.call(Op::Delete), "00");
        ASSERT_EQ(f.call(Op::Close), "00");
    }
    EXPECT_EQ(read_elsewhere(path, c.shape), expected);
}

// On a full disk an indexed file's batch cannot commit, so the records and changes this open acknowledged are
// left for its next batch to index. A rewrite or delete of those records is refused for want of room (9/007)
// or done; it never answers "no record" (23) for a record the open itself acknowledged. With room again, every
// acknowledged record reads back as last acknowledged.
TEST(DiskFull, RewriteAndDeleteOfTheOpensOwnRecordsNeverAnswerNoRecord) {
    SmallFs fs("3m");
    if (!fs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const Shape shape = indexed();
    const std::string path = fs.file("f.dat");
    std::map<int, std::string> acked;
    int refusals = 0, not_found = 0;
    std::string close_status;
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        ASSERT_EQ(f.call(Op::Close), "00");
        ASSERT_EQ(f.open_as(Op::OpenIO), "00");
        for (int i = 0; refusals < 12 && i < 2000000; ++i) {
            const std::string rec = record_for(i, shape.max);
            const std::string s = f.write(rec);
            if (s == "00" || s == "02") {
                acked[i] = rec;
                continue;
            }
            ASSERT_EQ(s, "9/7") << "record " << i;
            ++refusals;
            // The last records acknowledged, most likely in the batch the full disk kept from committing.
            for (auto it = acked.rbegin(); it != acked.rend() && std::distance(acked.rbegin(), it) < 3; ++it) {
                std::string changed = it->second;
                changed.back() = changed.back() == 'Z' ? 'Y' : 'Z';
                f.set_record(changed);
                const std::string r = f.call(Op::Rewrite);
                if (r == "23") ++not_found;
                else if (r == "00" || r == "02") it->second = changed;
                else EXPECT_TRUE(r == "9/7" || r[0] == '3') << "rewrite: " << r;
            }
            const auto last = std::prev(acked.end());
            f.set_record(last->second.substr(0, 8));
            const std::string d = f.call(Op::Delete);
            if (d == "23") ++not_found;
            else if (d == "00") acked.erase(last);
            else EXPECT_TRUE(d == "9/7" || d[0] == '3') << "delete: " << d;
        }
        close_status = f.call(Op::Close);
    }
    ASSERT_EQ(refusals, 12) << "the file system never filled";
    EXPECT_EQ(not_found, 0) << "rewrites and deletes of acknowledged records answered 23";
    EXPECT_TRUE(close_status == "00" || close_status == "9/7") << close_status;
    ASSERT_TRUE(fs.grow());
    std::string expected;
    for (const auto& [i, rec] : acked) expected += "0:" + rec + "\n";
    expected += "end 10";
    EXPECT_EQ(read_elsewhere(path, shape), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Organisations, DiskFull,
    ::testing::Values(FullCase{"line_sequential", Shape{0, 1, 0, 120, {}}, false},
                      FullCase{"sequential_variable", Shape{1, 1, 1, 120, {}}, false},
                      FullCase{"relative_fixed", Shape{3, 0, 120, 120, {}}, false},
                      FullCase{"relative_variable_scattered", Shape{3, 1, 1, 120, {}}, true},
                      FullCase{"indexed", indexed(), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::fileprogs::test

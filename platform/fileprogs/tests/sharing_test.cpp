// One file, several opens: two processes (or two opens of one process) writing a relative file, an open that
// would empty a file another process is reading, and an index that does not belong to its data file. Every
// acknowledged record is checked by its content afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fcd_fixture.h"

namespace zv::fileprogs::test {
namespace {

using fcd::Op;

// A child process running `body`; its exit status is what body returns.
pid_t spawn(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A one-byte signal between processes.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void send() const { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
    bool wait() const {
        char c;
        return ::read(fd[0], &c, 1) == 1;
    }
    // The signals sent so far and not yet taken, taken without waiting (the read end must be non-blocking).
    int drain() const {
        int n = 0;
        char buf[64];
        for (ssize_t got; (got = ::read(fd[0], buf, sizeof buf)) > 0;) n += static_cast<int>(got);
        return n;
    }
};

// Whether a writer that should still be running has ended (a failure of the test: a writer that failed ends it).
bool ended_early(pid_t writer) {
    int status = 0;
    if (::waitpid(writer, &status, WNOHANG) != writer) return false;
    ADD_FAILURE() << "the writer ended early: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return true;
}

// Tells a writer to stop and, unless it has ended already, waits for it: it must end well.
void stop_writer(const Pipe& stop, pid_t writer, bool gone) {
    stop.send();
    if (!gone) {
        EXPECT_EQ(wait_for(writer), 0);
    }
}

// A writer process for the tests that read while another process writes: it opens the file I-O and runs
// `round(w, v)` for v = 1, 2, ... until `stop` is sent, sending on `rounds` after each round. It exits 0 after a
// clean close; 1 when it cannot open, what a failed round returns (2 and up), or 9 when the close fails. The
// read ends of both pipes are made non-blocking (the reader counts rounds without waiting: Pipe::drain).
pid_t spawn_writer(const std::string& path, const Shape& shape, const Pipe& stop, const Pipe& rounds,
                   const std::function<int(TestFcd&, int)>& round) {
    ::fcntl(stop.fd[0], F_SETFL, O_NONBLOCK);
    ::fcntl(rounds.fd[0], F_SETFL, O_NONBLOCK);
    return spawn([&] {
        TestFcd w(path, shape);
        if (w.open_as(Op::OpenIO) != "00") return 1;
        char c;
        for (int v = 1; ::read(stop.fd[0], &c, 1) != 1; ++v) {
            if (int failed = round(w, v)) return failed;
            rounds.send();
        }
        return w.call(Op::Close) == "00" ? 0 : 9;
    });
}

// A record of exactly 24 bytes (a fixed-length file pads shorter ones).
std::string content(int writer, int i) {
    std::string r = "w" + std::to_string(writer) + "-" + std::to_string(i) + "-payload";
    r.resize(24, '.');
    return r;
}

// Writes records with relative record number 0 (after the last slot) and, every 7th, into slot i (which another
// writer may have taken: 22). Each acknowledged record goes to `log` as "slot content".
void relative_writes(TestFcd& f, int writer, int i, std::ostream& log) {
    f.set_rrn(i % 7 == 0 ? static_cast<std::uint32_t>(i + 1) : 0);
    const std::string rec = content(writer, i);
    const std::string s = f.write(rec);
    if (s == "00") log << f.rrn() << ' ' << rec << '\n';
    else if (s != "22") log << "ERROR " << s << '\n';
}

std::map<std::uint32_t, std::string> read_log(const std::string& text, int& errors) {
    std::map<std::uint32_t, std::string> out;
    std::istringstream in(text);
    std::string first, rec;
    while (in >> first >> rec) {
        if (first == "ERROR") {
            ++errors;
            continue;
        }
        const auto slot = static_cast<std::uint32_t>(std::stoul(first));
        if (!out.emplace(slot, rec).second) ++errors;  // two acknowledged writes in one slot
    }
    return out;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct RelativeCase {
    const char* name;
    std::uint8_t recording;
    bool same_process;
};

void PrintTo(const RelativeCase& c, std::ostream* os) { *os << c.name; }

class RelativeWriters : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(RelativeWriters, EveryAcknowledgedRecordKeepsItsSlot) {
    const RelativeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("rel.dat");
    const Shape shape{3, c.recording, 1, 24, {}};
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
    }
    constexpr int kWrites = 1500;
    std::map<std::uint32_t, std::string> acked;
    int errors = 0;
    if (c.same_process) {
        TestFcd a(path, shape), b(path, shape);
        ASSERT_EQ(a.open_as(Op::OpenIO), "00");
        ASSERT_EQ(b.open_as(Op::OpenIO), "00");
        std::ostringstream log;
        for (int i = 0; i < kWrites; ++i) {
            relative_writes(a, 1, i, log);
            relative_writes(b, 2, i, log);
        }
        acked = read_log(log.str(), errors);
    } else {
        Pipe ready, go;
        std::vector<pid_t> pids;
        for (int w : {1, 2}) {
            pids.push_back(spawn([&, w] {
                TestFcd f(path, shape);
                if (f.open_as(Op::OpenIO) != "00") return 1;
                ready.send();
                if (!go.wait()) return 2;
                std::ofstream log(dir.file("w" + std::to_string(w) + ".log"));
                for (int i = 0; i < kWrites; ++i) relative_writes(f, w, i, log);
                return f.call(Op::Close) == "00" ? 0 : 3;
            }));
        }
        ASSERT_TRUE(ready.wait() && ready.wait());
        go.send();
        go.send();
        for (pid_t p : pids) EXPECT_EQ(wait_for(p), 0);
        for (int w : {1, 2}) {
            for (auto& [slot, rec] : read_log(slurp(dir.file("w" + std::to_string(w) + ".log")), errors))
                if (!acked.emplace(slot, rec).second) ++errors;  // both writers acknowledged one slot
        }
    }
    EXPECT_EQ(errors, 0);
    EXPECT_GE(acked.size(), 2u * kWrites * 6 / 7);
    TestFcd r(path, shape);
    ASSERT_EQ(r.open_as(Op::OpenInput), "00");
    std::map<std::uint32_t, std::string> stored;
    std::string s;
    while ((s = r.call(Op::ReadNext)) == "00") stored[r.rrn()] = r.record();
    EXPECT_EQ(s, "10");
    EXPECT_EQ(stored.size(), acked.size());
    for (const auto& [slot, rec] : acked) EXPECT_EQ(stored[slot], rec) << "slot " << slot;
}

INSTANTIATE_TEST_SUITE_P(Sharing, RelativeWriters,
                         ::testing::Values(RelativeCase{"fixed_two_processes", 0, false},
                                           RelativeCase{"variable_two_processes", 1, false},
                                           RelativeCase{"fixed_one_process", 0, true},
                                           RelativeCase{"variable_one_process", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

Shape indexed_shape() {
    Shape s;
    s.org = 2;
    s.recording = 0;
    s.min = s.max = 24;
    s.keys = {key(0, 6, KeyDefinition::kPrime), key(6, 3, KeyDefinition::kDuplicates)};
    return s;
}

// Prime key: 6 digits; alternate key (3 digits, duplicates allowed): unique below 1000.
std::string indexed_record(int k, int version = 0) {
    char b[40];
    std::snprintf(b, sizeof b, "%06d%03d-v%02d-rec-%06d", k, k % 1000, version, k);
    return std::string(b, 24);
}

bool written(const std::string& status) { return status == "00" || status == "02"; }

// Writes records 0..n-1 (key k at step `step` from `first`) to a new indexed file.
void make_indexed(const std::string& path, int n, int first = 0, int step = 1) {
    TestFcd f(path, indexed_shape());
    ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
    for (int i = 0; i < n; ++i) ASSERT_TRUE(written(f.write(indexed_record(first + i * step))));
    ASSERT_EQ(f.call(Op::Close), "00");
}

// Reads the whole file in prime key order; the records read, or the status that ended the read if not 10.
std::vector<std::string> read_all(TestFcd& f, std::string* end = nullptr) {
    std::vector<std::string> out;
    std::string s;
    while ((s = f.call(Op::ReadNext)) == "00" || s == "02") out.push_back(f.record());
    if (end) *end = s;
    return out;
}

struct EmptyingCase {
    const char* name;
    Shape shape;
};

void PrintTo(const EmptyingCase& c, std::ostream* os) { *os << c.name; }

class EmptyingOpen : public ::testing::TestWithParam<EmptyingCase> {};

// An open for output empties the file. While another process has it open (reading it through a map, or
// writing), that open answers 9/065 and the other process keeps every record; and while an output open is
// making the file, no other open gets in.
TEST_P(EmptyingOpen, IsRefusedWhileAnotherProcessHasTheFile) {
    const Shape& shape = GetParam().shape;
    TempDir dir;
    const std::string path = dir.file("f.dat");
    std::vector<std::string> stored;
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        for (int i = 0; i < 3000; ++i) {
            stored.push_back(indexed_record(i));
            f.set_rrn(0);
            ASSERT_TRUE(written(f.write(stored.back())));
        }
    }
    for (const Op mode : {Op::OpenInput, Op::OpenIO}) {
        Pipe opened, tried;
        const pid_t holder = spawn([&] {
            TestFcd f(path, shape);
            if (f.open_as(mode) != "00") return 1;
            if (f.call(Op::ReadNext) != "00") return 2;
            opened.send();
            if (!tried.wait()) return 3;
            std::vector<std::string> got{f.record()};
            std::string s;
            while ((s = f.call(Op::ReadNext)) == "00") got.push_back(f.record());
            if (s != "10" || got != stored) return 4;
            f.set_rrn(0);
            if (mode == Op::OpenIO && !written(f.write(indexed_record(3000)))) return 5;
            return f.call(Op::Close) == "00" ? 0 : 6;
        });
        ASSERT_TRUE(opened.wait());
        TestFcd other(path, shape);
        EXPECT_EQ(other.open_as(Op::OpenOutput), "9/65");
        EXPECT_EQ(other.open_as(Op::OpenInput, true), "9/65");  // a create empties the file too
        tried.send();
        EXPECT_EQ(wait_for(holder), 0);
        if (mode == Op::OpenIO) stored.push_back(indexed_record(3000));
        TestFcd check(path, shape);
        ASSERT_EQ(check.open_as(Op::OpenInput), "00");
        std::vector<std::string> got;
        std::string s;
        while ((s = check.call(Op::ReadNext)) == "00") got.push_back(check.record());
        EXPECT_EQ(got, stored);
    }
    // Once nobody has it, the file may be made anew; while the output open is open, other opens read and write
    // beside it, but a second output open is refused.
    TestFcd out(path, shape);
    ASSERT_EQ(out.open_as(Op::OpenOutput), "00");
    ASSERT_TRUE(written(out.write(indexed_record(7))));
    const pid_t second = spawn([&] {
        TestFcd f(path, shape);
        return f.open_as(Op::OpenOutput) == "9/65" ? 0 : 1;
    });
    EXPECT_EQ(wait_for(second), 0);
}

INSTANTIATE_TEST_SUITE_P(Sharing, EmptyingOpen,
                         ::testing::Values(EmptyingCase{"indexed", indexed_shape()},
                                           EmptyingCase{"relative_fixed", Shape{3, 0, 24, 24, {}}},
                                           EmptyingCase{"relative_variable", Shape{3, 1, 1, 24, {}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// An index copied back from an earlier state of its file, or one taken from another file of the same shape:
// the data file is the truth. An input open is refused (9/041); a writable open makes the index again from the
// data file, cutting nothing, and every record then reads back by every key.
TEST(StaleIndex, EarlierOrForeignIndexIsRebuiltFromTheDataFileAndNothingIsCut) {
    for (const bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "another file's index" : "an earlier copy of the index");
        TempDir dir;
        const std::string path = dir.file("f.dat"), index = dir.file("f.idx");
        make_indexed(path, 1000);
        std::map<std::string, std::string> live;
        for (int i = 0; i < 1000; ++i) live[indexed_record(i).substr(0, 6)] = indexed_record(i);
        if (foreign) {
            make_indexed(dir.file("g.dat"), 1000, 5000, 3);
            std::filesystem::copy_file(dir.file("g.idx"), dir.file("f.idx.copy"));
        } else {
            std::filesystem::copy_file(index, dir.file("f.idx.copy"));
        }
        {
            // More records, deletes and rewrites after the copy.
            TestFcd f(path, indexed_shape());
            ASSERT_EQ(f.open_as(Op::OpenIO), "00");
            for (int i = 1000; i < 2000; ++i) {
                ASSERT_TRUE(written(f.write(indexed_record(i))));
                live[indexed_record(i).substr(0, 6)] = indexed_record(i);
            }
            for (int k : {3, 500, 999, 1500}) {
                f.set_record(indexed_record(k));
                ASSERT_EQ(f.call(Op::Delete), "00");
                live.erase(indexed_record(k).substr(0, 6));
            }
            for (int k : {10, 1200}) {
                f.set_record(indexed_record(k, 7));
                ASSERT_TRUE(written(f.call(Op::Rewrite)));
                live[indexed_record(k).substr(0, 6)] = indexed_record(k, 7);
            }
        }
        const auto size = std::filesystem::file_size(path);
        std::filesystem::remove(index);
        std::filesystem::copy_file(dir.file("f.idx.copy"), index);
        TestFcd f(path, indexed_shape());
        EXPECT_EQ(f.open_as(Op::OpenInput), "9/41");
        ASSERT_EQ(f.open_as(Op::OpenIO), "00");
        EXPECT_EQ(std::filesystem::file_size(path), size);
        std::vector<std::string> expected;
        for (const auto& [k, rec] : live) expected.push_back(rec);
        std::string end;
        EXPECT_EQ(read_all(f, &end), expected);
        EXPECT_EQ(end, "10");
        for (const auto& [k, rec] : live) {
            f.set_record(rec);
            f.set_key_of_ref(0);
            ASSERT_EQ(f.call(Op::ReadRandom), "00") << k;
            EXPECT_EQ(f.record(), rec);
        }
        f.set_record(indexed_record(3));
        EXPECT_EQ(f.call(Op::ReadRandom), "23");
        EXPECT_TRUE(written(f.write(indexed_record(3))));
        EXPECT_EQ(f.write(indexed_record(4)), "22");
        ASSERT_EQ(f.call(Op::Close), "00");
        // Rebuilt, the index is the file's own again: an input open reads it.
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        expected.insert(expected.begin() + 3, indexed_record(3));
        EXPECT_EQ(read_all(f), expected);
    }
}

// Index and data file from different states of one file set (same identity): the index of a copy of the file
// that went on with more commits, or the data file put back from an earlier copy under the newer index. The
// index is ahead of the data file's commit stamp: an input open refuses it (9/041), an open that may write makes
// it again from the data file, which is the truth; no record of the data file is ever missing.
TEST(StaleIndex, IndexAheadOfItsDataFileIsRebuiltFromTheDataFile) {
    for (const bool sibling : {true, false}) {
        SCOPED_TRACE(sibling ? "a copy's index, with more commits" : "the data file put back from an earlier copy");
        TempDir dir;
        const std::string path = dir.file("f.dat"), index = dir.file("f.idx");
        make_indexed(path, 300);
        std::vector<std::string> truth;
        for (int i = 0; i < 300; ++i) truth.push_back(indexed_record(i));
        auto change = [](const std::string& p, int round) {
            TestFcd f(p, indexed_shape());
            ASSERT_EQ(f.open_as(Op::OpenIO), "00");
            for (int k = round; k < 300; k += 7) {
                f.set_record(indexed_record(k, round + 1));
                const std::string w = f.call(Op::Rewrite);
                ASSERT_TRUE(written(w) || w == "23") << w;  // 23: deleted in an earlier round
            }
            for (int k = round + 3; k < 300; k += 11) {
                f.set_record(indexed_record(k, round + 1));
                const std::string d = f.call(Op::Delete);
                ASSERT_TRUE(d == "00" || d == "23") << d;
            }
            ASSERT_EQ(f.call(Op::Close), "00");
        };
        if (sibling) {
            std::filesystem::create_directory(dir.file("sib"));
            std::filesystem::copy_file(path, dir.file("sib/f.dat"));
            std::filesystem::copy_file(index, dir.file("sib/f.idx"));
            for (int round = 0; round < 4; ++round) change(dir.file("sib/f.dat"), round);
            {
                TestFcd f(path, indexed_shape());
                ASSERT_EQ(f.open_as(Op::OpenIO), "00");
                for (int i = 300; i < 400; ++i) ASSERT_TRUE(written(f.write(indexed_record(i))));
                ASSERT_EQ(f.call(Op::Close), "00");
            }
            for (int i = 300; i < 400; ++i) truth.push_back(indexed_record(i));
            std::filesystem::remove(index);
            std::filesystem::copy_file(dir.file("sib/f.idx"), index);
        } else {
            std::filesystem::copy_file(path, dir.file("f.dat.copy"));
            change(path, 0);
            std::filesystem::remove(path);
            std::filesystem::copy_file(dir.file("f.dat.copy"), path);
        }
        TestFcd f(path, indexed_shape());
        EXPECT_EQ(f.open_as(Op::OpenInput), "9/41");
        ASSERT_EQ(f.open_as(Op::OpenIO), "00");
        std::string end;
        EXPECT_EQ(read_all(f, &end), truth);
        EXPECT_EQ(end, "10");
        ASSERT_EQ(f.call(Op::Close), "00");
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        EXPECT_EQ(read_all(f), truth);
    }
}

// A relative file's slots rewritten, deleted and written again by another process while this one reads them
// over and over: every record delivered is one whole version of its slot, never two mixed nor a slot half
// emptied (zero bytes with 00). Records span pages. The writer reports its rounds on a pipe; the reader reads
// until it has read through 200 of them.
TEST(Sharing, RelativeReadsDuringChangesInAnotherProcessAreWhole) {
    for (const std::uint8_t recording : {std::uint8_t{0}, std::uint8_t{1}}) {
        SCOPED_TRACE(recording ? "variable" : "fixed");
        TempDir dir;
        const std::string path = dir.file("r.dat");
        const Shape shape{3, recording, 1, 6000, {}};
        constexpr int kSlots = 6;
        auto version_of = [](int slot, int v) {
            std::string r = "slot" + std::to_string(slot) + "-";
            r.resize(6000, static_cast<char>('a' + v % 26));
            return r;
        };
        {
            TestFcd f(path, shape);
            ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
            for (int n = 1; n <= kSlots; ++n) {
                f.set_rrn(static_cast<std::uint32_t>(n));
                ASSERT_EQ(f.write(version_of(n, 0)), "00");
            }
            ASSERT_EQ(f.call(Op::Close), "00");
        }
        Pipe stop, rounds;
        const pid_t writer = spawn_writer(path, shape, stop, rounds, [&](TestFcd& w, int v) {
            for (int n = 1; n <= kSlots; ++n) {
                w.set_rrn(static_cast<std::uint32_t>(n));
                w.set_record(version_of(n, v));
                if (v % 3 == 0) {
                    if (w.call(Op::Delete) != "00") return 2;
                    w.set_rrn(static_cast<std::uint32_t>(n));
                    if (w.call(Op::Write) != "00") return 3;
                } else if (w.call(Op::Rewrite) != "00") {
                    return 4;
                }
            }
            return 0;
        });
        TestFcd r(path, shape);
        ASSERT_EQ(r.open_as(Op::OpenInput), "00");
        int bad = 0, reads = 0, writer_rounds = 0;
        std::string example;
        bool writer_gone = false;
        while (writer_rounds < 200 && !writer_gone) {
            r.set_rrn(1);
            ASSERT_EQ(r.call(Op::StartNotLess), "00");
            std::string s;
            while ((s = r.call(Op::ReadNext)) == "00") {
                ++reads;
                const std::string rec = r.record();
                const std::size_t head = rec.find('-') + 1;
                const bool whole = rec.size() == 6000 && rec.rfind("slot", 0) == 0 && head > 4 && head < rec.size() &&
                                   rec.find_first_not_of(rec.back(), head) == std::string::npos;
                if (!whole && bad++ == 0) example = rec.substr(0, 40);
            }
            ASSERT_EQ(s, "10");
            writer_rounds += rounds.drain();
            writer_gone = ended_early(writer);
        }
        stop_writer(stop, writer, writer_gone);
        EXPECT_EQ(bad, 0) << "of " << reads << " reads, e.g. " << example;
    }
}

}  // namespace
}  // namespace zv::fileprogs::test

namespace zv::fileprogs::test {
namespace {

struct ChangeCase {
    const char* name;
    bool rewrite_alternate;  // else delete
    bool same_process;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangeAhead : public ::testing::TestWithParam<ChangeCase> {};

// A read in key order of a healthy file, while another open deletes a record ahead of it (or rewrites one
// with another alternate key ahead of a read along that key), goes on to the end: the records as they now are,
// then 10, never 9/041.
TEST_P(ChangeAhead, ReadInKeyOrderGoesOnToTheEnd) {
    const ChangeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("f.dat");
    make_indexed(path, 100);
    TestFcd r(path, indexed_shape());
    ASSERT_EQ(r.open_as(Op::OpenInput), "00");
    r.set_key_of_ref(c.rewrite_alternate ? 1 : 0);
    ASSERT_EQ(r.call(Op::ReadNext), "00");
    ASSERT_EQ(r.record(), indexed_record(0));
    auto change = [&] {
        TestFcd w(path, indexed_shape());
        if (w.open_as(Op::OpenIO) != "00") return 1;
        if (c.rewrite_alternate) {
            std::string rec = indexed_record(50);
            rec.replace(6, 3, "001");  // now read after record 1, which the reader has passed
            w.set_record(rec);
            if (!written(w.call(Op::Rewrite))) return 2;
        } else {
            w.set_record(indexed_record(50));
            if (w.call(Op::Delete) != "00") return 3;
        }
        return w.call(Op::Close) == "00" ? 0 : 4;
    };
    if (c.same_process) ASSERT_EQ(change(), 0);
    else ASSERT_EQ(wait_for(spawn(change)), 0);
    std::vector<std::string> expected;
    for (int k = 1; k < 100; ++k)
        if (k != 50) expected.push_back(indexed_record(k));
    std::string end;
    EXPECT_EQ(read_all(r, &end), expected);
    EXPECT_EQ(end, "10");
}

INSTANTIATE_TEST_SUITE_P(Sharing, ChangeAhead,
                         ::testing::Values(ChangeCase{"delete_other_process", false, false},
                                           ChangeCase{"delete_same_process", false, true},
                                           ChangeCase{"rewrite_alternate_other_process", true, false},
                                           ChangeCase{"rewrite_alternate_same_process", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A record of 2000 bytes that says which version it is all through: key, then the version's letter repeated.
std::string versioned(int k, int version) {
    char head[8];
    std::snprintf(head, sizeof head, "%06d", k);
    std::string r(head);
    r += "000";
    r.resize(2000, static_cast<char>('a' + version % 26));
    return r;
}

// Reads while another process rewrites the same records over and over: every record read is one whole version,
// never a mix of two. The writer reports each round of rewrites on a pipe, and the reader goes on until it has
// read through at least three of them, has itself read records of more than one new version (and 400 rounds of
// its own), however the two are scheduled. A writer that stops rewriting fails the test after three minutes.
TEST(Sharing, ReadsDuringRewritesInAnotherProcessAreNeverMixed) {
    TempDir dir;
    const std::string path = dir.file("f.dat");
    Shape shape = indexed_shape();
    shape.min = shape.max = 2000;
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        for (int k = 0; k < 20; ++k) ASSERT_TRUE(written(f.write(versioned(k, 0))));
    }
    Pipe stop, rounds;
    const pid_t writer = spawn_writer(path, shape, stop, rounds, [&](TestFcd& w, int v) {
        for (int k = 0; k < 20; ++k) {
            w.set_record(versioned(k, v));
            if (!written(w.call(Op::Rewrite))) return 2;
        }
        return 0;
    });
    TestFcd r(path, shape);
    ASSERT_EQ(r.open_as(Op::OpenInput), "00");
    rounds.drain();  // rounds before the first read do not count
    int mixed = 0, reads = 0, versions_seen = 0, writer_rounds = 0;
    char last = 'a';
    bool writer_gone = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);  // a safety net only
    for (int round = 0; (round < 400 || writer_rounds < 3 || versions_seen < 2) && !writer_gone; ++round) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the reader saw " << versions_seen << " versions in 3 minutes";
            break;
        }
        std::string s;
        r.set_record(versioned(0, 0));
        ASSERT_EQ(r.call(Op::StartNotLess), "00");
        while ((s = r.call(Op::ReadNext)) == "00" || s == "02") {
            const std::string rec = r.record();
            ++reads;
            if (rec.size() != 2000 || rec.find_first_not_of(rec[1999], 9) != std::string::npos) ++mixed;
            if (rec[1999] != last) ++versions_seen, last = rec[1999];
        }
        ASSERT_EQ(s, "10");
        writer_rounds += rounds.drain();
        writer_gone = ended_early(writer);
    }
    stop_writer(stop, writer, writer_gone);
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    EXPECT_GE(writer_rounds, 3);
    EXPECT_GT(versions_seen, 1);  // the rewrites did happen while the reader read
}

// A long read in key order (thousands of records in a row, as a report's read of a whole file) in an input open
// while another process rewrites records and deletes and writes others back: every record read is one whole
// version, the keys go up, and each read ends 10. Every other pass stops a few hundred records in and closes,
// while the open is still touching the rest of the file's pages ahead of its reads, and opens again. The
// writer reports each round on a pipe; the reader goes on until it has read through at least three rounds.
TEST(Sharing, LongReadsInKeyOrderDuringRewritesAndDeletesAreWholeAndInOrder) {
    TempDir dir;
    const std::string path = dir.file("f.dat");
    Shape shape = indexed_shape();
    shape.min = shape.max = 2000;
    constexpr int kRecords = 3000;
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        for (int k = 0; k < kRecords; ++k) ASSERT_TRUE(written(f.write(versioned(k, 0))));
    }
    Pipe stop, rounds;
    const pid_t writer = spawn_writer(path, shape, stop, rounds, [&](TestFcd& w, int v) {
        // Of every 97th key, by turns: deleted, or rewritten (written back when a round deleted it).
        for (int k = v % 97; k < kRecords; k += 97) {
            const bool erase = (k / 97 + v) % 2 == 0;
            w.set_record(versioned(k, v));
            std::string s = w.call(erase ? Op::Delete : Op::Rewrite);
            if (s == "23" && !erase) s = w.write(versioned(k, v));  // deleted by an earlier round: back
            if (!written(s) && s != "23") return 2;                  // (deleted already: 23)
        }
        return 0;
    });
    int mixed = 0, out_of_order = 0, reads = 0, writer_rounds = 0;
    bool writer_gone = false, changes_seen = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);  // a safety net only
    for (int pass = 0; (pass < 6 || writer_rounds < 3 || !changes_seen) && !writer_gone; ++pass) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "in 3 minutes: " << writer_rounds << " writer rounds, changes seen: " << changes_seen;
            break;
        }
        TestFcd r(path, shape);
        if (const std::string s = r.open_as(Op::OpenInput); s != "00") {
            ADD_FAILURE() << "open: " << s;  // (no assertion leaves the loop: the writer is always stopped)
            break;
        }
        const bool whole_file = pass % 2 == 0;
        std::string s, last;
        int n = 0;
        while ((whole_file || n < 300) && ((s = r.call(Op::ReadNext)) == "00" || s == "02")) {
            const std::string rec = r.record();
            ++reads, ++n;
            if (rec.size() != 2000 || rec.find_first_not_of(rec[1999], 9) != std::string::npos) ++mixed;
            if (!last.empty() && rec.compare(0, 6, last) <= 0) ++out_of_order;
            changes_seen = changes_seen || rec[1999] != 'a';
            last = rec.substr(0, 6);
        }
        if (whole_file) {
            EXPECT_EQ(s, "10");
            EXPECT_GT(n, kRecords / 2);
        }
        EXPECT_EQ(r.call(Op::Close), "00");
        writer_rounds += rounds.drain();
        writer_gone = ended_early(writer);
    }
    stop_writer(stop, writer, writer_gone);
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    EXPECT_EQ(out_of_order, 0) << "of " << reads << " reads";
    EXPECT_GE(writer_rounds, 3);
    EXPECT_TRUE(changes_seen);  // the writer's rewrites reached the reader while it read
}

}  // namespace
}  // namespace zv::fileprogs::test

namespace zv::fileprogs::test {
namespace {

// A data file cut shorter than its own index says has lost records: every open says so (9/041), and none
// makes an index of what is left, which would hide the loss.
TEST(StaleIndex, DataFileCutBelowItsIndexIsRefusedByEveryOpen) {
    TempDir dir;
    const std::string path = dir.file("f.dat");
    make_indexed(path, 100);
    const auto cut = std::filesystem::file_size(path) - 3 * 28;  // three slots of 4 + 24 bytes
    std::filesystem::resize_file(path, cut);
    TestFcd f(path, indexed_shape());
    EXPECT_EQ(f.open_as(Op::OpenIO), "9/41");
    EXPECT_EQ(f.open_as(Op::OpenInput), "9/41");
    EXPECT_EQ(std::filesystem::file_size(path), cut);
}

// One byte of the index changed (at many places in turn): a read by key either finds its own record or says
// the index is damaged (9/041); it never answers "no record" (23) for a record the file holds, nor hands back
// another record.
TEST(DamagedIndex, ReadByKeyNeverAnswersNoRecordForARecordThatExists) {
    TempDir dir;
    const std::string path = dir.file("f.dat"), index = dir.file("f.idx");
    make_indexed(path, 400, 0, 7);
    const std::string pristine = dir.file("pristine.idx");
    std::filesystem::copy_file(index, pristine);
    const auto size = std::filesystem::file_size(pristine);
    int trials = 0, missed = 0, wrong = 0, refused = 0;
    // Past the first page (the database header and schema, whose damage SQLite itself reports).
    for (std::uintmax_t at = 16384 + 100; at < size; at += 331) {
        std::filesystem::remove(index);
        std::filesystem::copy_file(pristine, index);
        {
            std::fstream f(index, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(static_cast<std::streamoff>(at));
            const char b = static_cast<char>(f.get());
            f.seekp(static_cast<std::streamoff>(at));
            f.put(static_cast<char>(b ^ 0x5A));
        }
        ++trials;
        TestFcd f(path, indexed_shape());
        if (f.open_as(Op::OpenInput) != "00") {
            ++refused;
            continue;
        }
        for (int i = 0; i < 400; ++i) {
            const std::string rec = indexed_record(i * 7);
            f.set_key_of_ref(0);
            f.set_record(rec);
            const std::string s = f.call(Op::ReadRandom);
            if (s == "23") {
                ++missed;
                ADD_FAILURE() << "record " << i * 7 << " answered 23 with byte " << at << " of the index changed";
            } else if (s == "00" && f.record() != rec) {
                ++wrong;
            }
            if (s != "00" && s != "9/41" && s != "23") ADD_FAILURE() << "status " << s << " at byte " << at;
        }
    }
    EXPECT_GT(trials, 50);
    EXPECT_EQ(missed, 0) << "of " << trials << " trials (" << refused << " opens refused)";
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace zv::fileprogs::test

namespace zv::fileprogs::test {
namespace {

// A writer that has gone idle with records in its batch: within a couple of seconds another process sees them
// and may write itself (not 9/065), while the idle writer still has the file open.
TEST(Sharing, IdleWritersBatchCommitsAndFreesTheLock) {
    TempDir dir;
    const std::string path = dir.file("f.dat");
    make_indexed(path, 10);
    Pipe written_, done;
    const pid_t idle = spawn([&] {
        TestFcd f(path, indexed_shape());
        if (f.open_as(Op::OpenIO) != "00") return 1;
        for (int i = 100; i < 200; ++i)
            if (!written(f.write(indexed_record(i)))) return 2;
        written_.send();
        if (!done.wait()) return 3;  // idle: no operation until the other process is done
        return f.call(Op::Close) == "00" ? 0 : 4;
    });
    ASSERT_TRUE(written_.wait());
    TestFcd other(path, indexed_shape());
    ASSERT_EQ(other.open_as(Op::OpenIO), "00");
    EXPECT_TRUE(written(other.write(indexed_record(300))));
    ASSERT_EQ(other.call(Op::Close), "00");
    ASSERT_EQ(other.open_as(Op::OpenInput), "00");
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back(indexed_record(i));
    for (int i = 100; i < 200; ++i) expected.push_back(indexed_record(i));
    expected.push_back(indexed_record(300));
    EXPECT_EQ(read_all(other), expected);
    done.send();
    EXPECT_EQ(wait_for(idle), 0);
}

// Two processes writing one file at once, in bursts: the index lock passes between them, so neither waits
// until it is refused (9/065), and every record of both is there.
TEST(Sharing, TwoBusyWritersTakeTurnsAndNeitherIsRefused) {
    TempDir dir;
    const std::string path = dir.file("f.dat");
    make_indexed(path, 1);
    Pipe ready, go;
    std::vector<pid_t> pids;
    for (int w = 1; w <= 2; ++w) {
        pids.push_back(spawn([&, w] {
            TestFcd f(path, indexed_shape());
            if (f.open_as(Op::OpenIO) != "00") return 1;
            ready.send();
            if (!go.wait()) return 2;
            for (int i = 0; i < 20000; ++i) {
                const std::string s = f.write(indexed_record(w * 100000 + i));
                if (!written(s)) return s == "9/65" ? 10 : 3;
                if (i % 2000 == 1999) ::usleep(300000);
            }
            return f.call(Op::Close) == "00" ? 0 : 4;
        }));
    }
    ASSERT_TRUE(ready.wait() && ready.wait());
    go.send();
    go.send();
    for (pid_t p : pids) EXPECT_EQ(wait_for(p), 0) << "10: a write was refused with 9/065";
    TestFcd r(path, indexed_shape());
    ASSERT_EQ(r.open_as(Op::OpenInput), "00");
    std::vector<std::string> expected{indexed_record(0)};
    for (int w = 1; w <= 2; ++w)
        for (int i = 0; i < 20000; ++i) expected.push_back(indexed_record(w * 100000 + i));
    EXPECT_EQ(read_all(r), expected);
}

}  // namespace
}  // namespace zv::fileprogs::test

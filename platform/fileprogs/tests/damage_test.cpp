// Damaged files: each file is written by the handler, closed, damaged on disk as a copy, a cut or a flipped byte
// would damage it, and opened again by the handler. Every read either hands back a record exactly as it was
// written or answers that the file is damaged (9/041); none answers 00 with a record cut short, repeated, out of
// its key order or missing from a scan, and none goes on for ever.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "fcd_fixture.h"

namespace zv::fileprogs::test {
namespace {

using fcd::Op;

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// ---- Variable-length sequential records -------------------------------------------------------------------------

Shape variable_shape() {
    Shape s;
    s.org = 1;
    s.recording = 1;
    s.min = 1;
    s.max = 200;
    return s;
}

// Record i: its number, then letters, 20 + i % 90 bytes long.
std::string variable_record(int i) {
    std::string r = std::to_string(1000000 + i);
    while (r.size() < static_cast<std::size_t>(20 + i % 90)) r += static_cast<char>('a' + (i + r.size()) % 26);
    return r;
}

// A frame is 01 00 len(BE16) bytes len(BE16). The length in one frame's head is changed while the copy after
// its bytes keeps the true length: that record answers 9/041 (no record cut short, nor one running into the next
// frame), read forwards or backwards.
TEST(DamagedVariableFrame, ALengthHeadThatDisagreesWithItsTrailingCopyIsDamage) {
    TempDir dir;
    const std::string path = dir.file("v.dat");
    {
        TestFcd f(path, variable_shape());
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        for (int i = 0; i < 60; ++i) ASSERT_EQ(f.write(variable_record(i)), "00");
    }
    const std::vector<std::uint8_t> pristine = read_bytes(path);
    // The frames' places, from the first record's address as the handler reports it.
    std::vector<std::size_t> frames;
    {
        TestFcd f(path, variable_shape());
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        while (f.call(Op::ReadNext) == "00") frames.push_back(f.address());
    }
    ASSERT_EQ(frames.size(), 60u);
    const int victim = 40;
    for (const int delta : {-11, -1, 1, 20}) {
        SCOPED_TRACE("length changed by " + std::to_string(delta));
        std::vector<std::uint8_t> b = pristine;
        const std::size_t at = frames[victim];
        const int len = base::load_be16(&b[at + 2]);
        ASSERT_EQ(len, static_cast<int>(variable_record(victim).size()));
        base::store_be16(&b[at + 2], static_cast<std::uint16_t>(len + delta));
        write_bytes(path, b);

        TestFcd f(path, variable_shape());
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        for (int i = 0; i < victim; ++i) {
            ASSERT_EQ(f.call(Op::ReadNext), "00");
            ASSERT_EQ(f.record(), variable_record(i));
        }
        EXPECT_EQ(f.call(Op::ReadNext), "9/41");
        // Backwards from the end: the records after it come back, then the damaged one is refused.
        ASSERT_EQ(f.call(Op::Close), "00");
        ASSERT_EQ(f.open_as(Op::OpenInput), "00");
        f.set_address(static_cast<std::uint32_t>(frames[victim]));
        EXPECT_EQ(f.call(Op::ReadAtAddress), "23");
        f.set_address(static_cast<std::uint32_t>(frames[victim + 1]));
        ASSERT_EQ(f.call(Op::ReadAtAddress), "00");
        EXPECT_EQ(f.record(), variable_record(victim + 1));
        EXPECT_EQ(f.call(Op::ReadPrevious), "9/41");
    }
}


// ---- Indexed files ----------------------------------------------------------------------------------------------

// Prime key: bytes 0-7; alternate key with duplicates: bytes 8-11 (a group); then the record's version.
Shape indexed_shape() {
    Shape s;
    s.org = 2;
    s.min = s.max = 24;
    s.keys = {key(0, 8, KeyDefinition::kPrime), key(8, 4, KeyDefinition::kDuplicates)};
    return s;
}

std::string indexed_record(int i, int group, int version) {
    char b[32];
    std::snprintf(b, sizeof b, "K%07dG%03dv%011d", i, group, version);
    return b;
}

using Records = std::map<std::string, std::string>;  // prime key -> record

// n records, written and closed; then a writer that rewrites (moving records between groups) and deletes
// `changes` of them is killed before it closes, its changes in the index's log and write-ahead log.
Records make_indexed(const std::string& path, int n, int changes) {
    Records live;
    {
        TestFcd f(path, indexed_shape());
        EXPECT_EQ(f.open_as(Op::OpenOutput), "00");
        for (int i = 0; i < n; ++i) {
            const std::string r = indexed_record(i, i % 37, 0);
            EXPECT_EQ(f.write(r).substr(0, 1), "0");
            live[r.substr(0, 8)] = r;
        }
    }
    std::vector<std::pair<bool, std::string>> plan;  // (rewrite, record or prime key)
    for (int c = 0; c < changes; ++c) {
        const int i = static_cast<int>((c * 7919L) % n);
        const std::string prime = indexed_record(i, 0, 0).substr(0, 8);
        if (!live.count(prime)) continue;
        if (c % 3 == 0) {
            live.erase(prime);
            plan.emplace_back(false, prime);
        } else {
            const std::string r = indexed_record(i, (i + c) % 41, c);
            live[prime] = r;
            plan.emplace_back(true, r);
        }
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        TestFcd f(path, indexed_shape());
        if (f.open_as(Op::OpenIO) != "00") ::_exit(2);
        for (const auto& [rewrite, text] : plan) {
            f.set_record(text);
            if (f.call(rewrite ? Op::Rewrite : Op::Delete).substr(0, 1) != "0") ::_exit(3);
        }
        ::_exit(0);  // killed as it were: no close
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return live;
}

// An input open and a full read along key k in either direction: the records delivered with 00 are the live
// ones, each once, whole and in key order; the read ends with 10 once all have come, or answers 9/041 (a
// damaged file), and it always ends. An empty string when it did so, else what went wrong.
std::string full_scan(const std::string& path, const Records& live, std::size_t k, bool forward) {
    TestFcd f(path, indexed_shape());
    const std::string open = f.open_as(Op::OpenInput);
    if (open == "9/41") return "";
    if (open != "00") return "open " + open;
    f.set_key_of_ref(static_cast<std::uint16_t>(k));
    f.set_record(std::string(24, forward ? '\0' : '\xff'));
    std::string s = f.call(forward ? Op::StartNotLess : Op::StartNotGreater);
    if (s == "9/41") return "";
    if (s != "00") return "start " + s;
    std::set<std::string> seen;
    std::string last;
    const std::size_t key_at = k == 0 ? 0 : 8, key_len = k == 0 ? 8 : 4;
    for (std::size_t reads = 0; reads <= live.size() + 1; ++reads) {
        s = f.call(forward ? Op::ReadNext : Op::ReadPrevious);
        if (s == "9/41") return "";
        if (s == "10") return seen.size() == live.size() ? "" : "10 after " + std::to_string(seen.size()) + " of " +
                                                                   std::to_string(live.size()) + " records";
        if (s != "00" && s != "02") return "read " + s;
        const std::string r = f.record();
        const auto it = live.find(r.substr(0, 8));
        if (it == live.end() || it->second != r) return "00 with a record not in the file: " + r;
        if (!seen.insert(r).second) return "00 with a record again: " + r;
        const std::string value = r.substr(key_at, key_len);
        if (!last.empty() && (forward ? value < last : value > last)) return "out of order: " + value + " after " + last;
        last = value;
    }
    return "the read does not end";
}

void expect_sound_or_refused(const std::string& path, const Records& live, const std::string& what) {
    for (std::size_t k : {0, 1})
        for (bool forward : {true, false})
            EXPECT_EQ(full_scan(path, live, k, forward), "")
                << what << ", key " << k << (forward ? " forwards" : " backwards");
}

// The index cut at every 4 KiB boundary beside a killed writer's logs (a copy or a restore cut short): each
// read in key order ends, with every record or with 9/041.
TEST(DamagedIndex, AnIndexCutShortEndsEveryReadWithEveryRecordOr9041) {
    TempDir dir;
    const std::string base = dir.file("base"), work = dir.file("work");
    std::filesystem::create_directory(base);
    const Records live = make_indexed(base + "/f.dat", 3000, 2500);
    const auto size = std::filesystem::file_size(base + "/f.idx");
    ASSERT_TRUE(std::filesystem::exists(base + "/f.idx-wal"));
    expect_sound_or_refused(base + "/f.dat", live, "whole");
    for (std::uintmax_t cut = 0; cut < size; cut += 4096) {
        std::filesystem::remove_all(work);
        std::filesystem::copy(base, work);
        std::filesystem::resize_file(work + "/f.idx", cut);
        expect_sound_or_refused(work + "/f.dat", live, "cut at " + std::to_string(cut));
    }
}

// One byte of the index flipped, at many places in turn (after an I-O open and close took the killed writer's
// changes up): no read in key order answers 10 with records missing, nor delivers one out of order.
TEST(DamagedIndex, AFlippedByteInAnyPageIsDamageNeverAScanWithRecordsMissing) {
    TempDir dir;
    const std::string base = dir.file("base"), work = dir.file("work");
    std::filesystem::create_directory(base);
    const Records live = make_indexed(base + "/f.dat", 1500, 1200);
    {
        TestFcd f(base + "/f.dat", indexed_shape());
        ASSERT_EQ(f.open_as(Op::OpenIO), "00");
    }
    ASSERT_FALSE(std::filesystem::exists(base + "/f.idx-wal"));
    const std::vector<std::uint8_t> pristine = read_bytes(base + "/f.idx");
    int trials = 0;
    for (std::size_t at = 100; at < pristine.size(); at += 2039) {
        std::filesystem::remove_all(work);
        std::filesystem::copy(base, work);
        std::vector<std::uint8_t> b = pristine;
        b[at] ^= 0xFF;
        write_bytes(work + "/f.idx", b);
        ++trials;
        expect_sound_or_refused(work + "/f.dat", live, "byte " + std::to_string(at) + " flipped");
    }
    EXPECT_GT(trials, 50);
}

// ---- Changes inside a large duplicate group -----------------------------------------------------------------------

// Records in one alternate-key group, rewritten in place, moved out of the group and back in, and deleted, by
// an open that closes and by one that is killed (its changes taken up from its log): the group reads back in the
// order of duplicates, records in the order they joined it, with no row left behind for a record that left it.
TEST(DuplicateGroup, ChangesInsideALargeGroupKeepItsOrderAndLeaveNoRowBehind) {
    TempDir dir;
    const std::string path = dir.file("g.dat");
    const int n = 4000;
    std::vector<std::string> order;  // the group's records, in the order they joined it
    Records live;
    {
        TestFcd f(path, indexed_shape());
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        for (int i = 0; i < n; ++i) {
            const std::string r = indexed_record(i, 7, 0);
            ASSERT_EQ(f.write(r).substr(0, 1), "0");
            order.push_back(r);
            live[r.substr(0, 8)] = r;
        }
    }
    // Change c to the model: rewrite into group 7 (twice in four: a record of the group keeps its place, one
    // from group 8 joins it last), move to group 8, delete. The call it takes: Rewrite or Delete, and the record.
    auto plan = [&](int c, std::string& r) -> std::optional<Op> {
        const int i = (c * 131) % n;
        const std::string prime = indexed_record(i, 0, 0).substr(0, 8);
        const auto it = live.find(prime);
        if (it == live.end()) return std::nullopt;
        const auto pos = std::find(order.begin(), order.end(), it->second);
        const bool in_group = pos != order.end();
        if (c % 4 == 3) {
            if (in_group) order.erase(pos);
            live.erase(it);
            r = prime + std::string(16, ' ');
            return Op::Delete;
        }
        r = indexed_record(i, c % 4 == 1 ? 8 : 7, c);
        if (c % 4 != 1 && in_group) {  // the key stays: so does the record's place
            *pos = r;
        } else {
            if (in_group) order.erase(pos);
            if (c % 4 != 1) order.push_back(r);
        }
        live[prime] = r;
        return Op::Rewrite;
    };
    auto change = [&](TestFcd& f, int c) {
        std::string r;
        if (const auto op = plan(c, r)) {
            f.set_record(r);
            ASSERT_EQ(f.call(*op).substr(0, 1), "0") << "change " << c;
        }
    };
    {
        TestFcd f(path, indexed_shape());
        ASSERT_EQ(f.open_as(Op::OpenIO), "00");
        for (int c = 0; c < 1200; ++c) change(f, c);
    }
    // A killed writer's changes, taken up by the next open that writes.
    const pid_t pid = ::fork();
    if (pid == 0) {
        TestFcd f(path, indexed_shape());
        if (f.open_as(Op::OpenIO) != "00") ::_exit(2);
        for (int c = 1200; c < 2400; ++c) change(f, c);
        ::_exit(::testing::Test::HasFailure() ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int c = 1200; c < 2400; ++c) {  // the parent's copy of what the child did
        std::string r;
        plan(c, r);
    }
    for (const Op open : {Op::OpenIO, Op::OpenInput}) {
        TestFcd f(path, indexed_shape());
        ASSERT_EQ(f.open_as(open), "00");
        f.set_key_of_ref(1);
        f.set_record(indexed_record(0, 7, 0));
        ASSERT_EQ(f.call(Op::StartNotLess), "00");
        std::vector<std::string> group;
        while (f.call(Op::ReadNext).substr(0, 1) == "0" && f.record().substr(8, 4) == "G007") group.push_back(f.record());
        EXPECT_EQ(group.size(), order.size());
        const auto diff = std::mismatch(group.begin(), group.end(), order.begin(), order.end());
        EXPECT_TRUE(diff.first == group.end()) << "the group's order differs at " << diff.first - group.begin() << ": "
                                               << *diff.first << " where " << *diff.second << " belongs";
        // Every record by its prime key, and every record that left the group is found in its new one.
        for (const auto& [prime, r] : live) {
            f.set_key_of_ref(0);
            f.set_record(r);
            ASSERT_EQ(f.call(Op::ReadRandom), "00");
            EXPECT_EQ(f.record(), r);
            f.set_key_of_ref(1);
            ASSERT_EQ(f.call(Op::ReadAtAddress), "00");
        }
    }
    expect_sound_or_refused(path, live, "after the changes");
}

}  // namespace
}  // namespace zv::fileprogs::test

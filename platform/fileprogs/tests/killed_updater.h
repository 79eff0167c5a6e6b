// Helpers of the tests that kill writers and updaters: a child process that reports each acknowledged operation
// on a pipe and is killed once enough are reported, the updater's mix of operations with records that are pure
// functions of (key, version), and the check of a file against what the killed process acknowledged.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fcd_fixture.h"

namespace zv::fileprogs::test {

using fcd::Op;

// Runs `writer` in a child that reports each completed record on a pipe; kills it once `enough` are reported.
// Returns the number of records the child reported as written.
inline int write_until_killed(const std::function<void(int report_fd)>& writer, int enough) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        writer(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    int reported = 0, value = 0;
    while (reported < enough && ::read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value))
        reported = value;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Reports already in the pipe count as completed too.
    while (::read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) reported = value;
    ::close(fds[0]);
    return reported;
}

inline Shape crash_shape() {
    Shape s;
    s.org = 2;
    s.recording = 1;
    s.min = 20;
    s.max = 40;
    s.keys = {key(0, 6, KeyDefinition::kPrime), key(7, 6)};
    return s;
}

// An updater's mix of writes, rewrites (changing the alternate key or not) and deletes, whose rewrites and
// deletes join its index batch; every record is a pure function of (key, version).
struct MixState {
    std::map<int, int> version;  // live keys and their record's version
    int next = 0;                // the next new key
};

inline std::string mix_record(int key, int version) {
    char buf[48];
    // The alternate key (offset 7) is unique: the key itself in even versions, key + 500000 in odd ones.
    std::snprintf(buf, sizeof buf, "%06d-%06d-v%05d", key, version % 2 == 0 ? key : key + 500000, version % 100000);
    return std::string(buf) + std::string(static_cast<std::size_t>((key + version) % 9), '+');
}

// Operation i of the mix, applied to `state`; with `f`, done through the handler too (its status answered).
inline std::string mix_step(int i, MixState& state, TestFcd* f) {
    const int kind = i % 5;
    if (kind < 2 || state.next == 0) {
        const int key = state.next++;
        state.version[key] = 0;
        return f ? f->write(mix_record(key, 0)) : "00";
    }
    const int key = static_cast<int>((static_cast<long long>(i) * 7919) % state.next);
    const auto it = state.version.find(key);
    if (kind == 4) {  // delete
        if (it != state.version.end()) state.version.erase(it);
        if (!f) return "";
        f->set_record(mix_record(key, 0).substr(0, 6));
        return f->call(fcd::Op::Delete);
    }
    // kind 2: a rewrite to the next version (the alternate key changes); kind 3: two versions on (it stays)
    const int version = it == state.version.end() ? 0 : it->second + (kind == 2 ? 1 : 2);
    if (it != state.version.end()) it->second = version;
    if (!f) return "";
    f->set_record(mix_record(key, version));
    return f->call(fcd::Op::Rewrite);
}

// A file made empty and closed, then an updater (writes, rewrites, deletes) killed after `ops` acknowledged
// operations, inside its batch: its rewrites and deletes since the batch began are in the change log only. The
// states the file may be in: without and with the operation in flight when the kill came.
struct KilledState {
    MixState before, after;
};

inline KilledState kill_updater(const std::string& path, int ops) {
    const Shape shape = crash_shape();
    const int reported = write_until_killed(
        [&](int report) {
            TestFcd f(path, shape);
            if (f.open_as(Op::OpenOutput) != "00" || f.call(Op::Close) != "00" || f.open_as(Op::OpenIO) != "00")
                return;
            MixState state;
            for (int i = 0;; ++i) {
                const std::string s = mix_step(i, state, &f);
                if (s != "00" && s != "23") return;
                const int done = i + 1;
                if (::write(report, &done, sizeof done) != static_cast<ssize_t>(sizeof done)) return;
            }
        },
        ops);
    KilledState k;
    for (int i = 0; i < reported; ++i) mix_step(i, k.before, nullptr);
    k.after = k.before;
    mix_step(reported, k.after, nullptr);
    return k;
}

inline std::vector<std::string> records_of(const MixState& st) {
    std::vector<std::string> v;
    for (const auto& [key, version] : st.version) v.push_back(mix_record(key, version));
    return v;
}

// What an open of the file in `mode` finds: "ok" when it reads every acknowledged record (by prime key) and
// nothing else, "open S" when the open answers S, else what differs.
inline std::string check_file(const std::string& path, const KilledState& k, Op mode) {
    TestFcd f(path, crash_shape());
    const std::string s = f.open_as(mode);
    if (s != "00") return "open " + s;
    std::vector<std::string> got;
    std::string r;
    while ((r = f.call(Op::ReadNext)) == "00") got.push_back(f.record());
    if (r != "10") return "read " + r;
    if (got == records_of(k.before) || got == records_of(k.after)) return "ok";
    const std::vector<std::string> want = records_of(k.before);
    std::vector<std::string> missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
    return std::to_string(missing.size()) + " acknowledged records missing or older, " + std::to_string(extra.size()) +
           " records deleted or replaced back";
}

inline void flip_byte(const std::string& path, std::uint64_t at, std::uint8_t mask) {
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << path;
    std::uint8_t b = 0;
    ASSERT_EQ(::pread(fd, &b, 1, static_cast<off_t>(at)), 1);
    b ^= mask;
    ASSERT_EQ(::pwrite(fd, &b, 1, static_cast<off_t>(at)), 1);
    ::close(fd);
}

}  // namespace zv::fileprogs::test

// The trace's backlog and its faults: at most 50 records wait for the file while the writer takes them (the call
// that would queue the 51st waits until the writer has written them), so a process killed just after its calls
// loses at most those and stopping writes at most those; slowed callers lose nothing; and memory running out at
// the start or for one record, or a writer thread that cannot start, leave nothing half-done.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "trace_fixture.h"

namespace wltest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBacklog = 50;

template <typename F>
F sym(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

uint32_t sequence(const Record& r) {
    return r[0] | r[1] << 8 | r[2] << 16 | static_cast<uint32_t>(r[3]) << 24;
}

// Waits until `done` holds; false after a minute (a safety net for a hang, not a measure of speed).
template <typename F>
bool eventually(F done) {
    const auto until = Clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The writer is held in its write of the first call's records: the calls after it return until 50 records wait
// (those in the writer's hands count), and the call that would queue the 51st waits until the writer has
// written them. A call with user data queues two records (the front record and its data record).
TEST_F(TraceTest, TheCallThatWouldQueueThe51stRecordWaitsForTheWriter) {
    static uint8_t user_data[64] = {1, 2, 3};
    struct Case {
        const char* options;
        unsigned verb;
        int records_per_call;
    };
    for (const Case& c : {Case{"t.trc /ABF", 3, 1}, Case{"t.trc /ABDF", 11, 2}}) {
        SCOPED_TRACE(c.options);
        load();
        auto waits = sym<uint64_t (*)()>(lib_, "wirelog_queue_waits");
        ASSERT_EQ(api_.init(c.options, 0), 5);
        hBt_WLK_front_block b{};
        b.w48 = reinterpret_cast<uintptr_t>(user_data);
        b.w24 = sizeof user_data;
        wlkfh_gate_close();
        ASSERT_EQ(front(c.verb, b), 0);
        ASSERT_TRUE(eventually([] { return wlkfh_blocked_writers() != 0; }));
        const int fit = kBacklog / c.records_per_call - 1;  // calls that still return at once
        constexpr int kCalls = 200;
        std::atomic<int> done{0};
        std::thread caller([&] {
            for (int i = 0; i < kCalls; ++i) {
                EXPECT_EQ(front(c.verb, b), 0);
                ++done;
            }
        });
        ASSERT_TRUE(eventually([&] { return waits() != 0; }));
        EXPECT_EQ(done, fit) << "the calls return until 50 records wait";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(done, fit) << "the next call waits while the writer is held";
        EXPECT_EQ(waits(), 1u);
        wlkfh_gate_open();
        caller.join();
        unload();
        EXPECT_FALSE(log_has(" 20003 "));
        auto rs = records("t.trc");
        ASSERT_EQ(rs.size(), static_cast<std::size_t>(kCalls + 1)) << "every record is in the file";
        for (std::size_t i = 0; i < rs.size(); ++i) ASSERT_EQ(sequence(rs[i]), i + 1);
        if (c.records_per_call == 2) {
            EXPECT_EQ(records("td.trc").size(), static_cast<std::size_t>(kCalls + 1));
        }
        wlkfh_fault_reset();
        fs::remove(path("t.trc"));
    }
}

// A process killed just after its calls, with a writer far slower than its calls, loses at most the 50 records
// of the backlog: every record before them is in the file, numbered without a gap.
TEST_F(TraceTest, AProcessKilledJustAfterItsCallsLosesAtMostTheBacklog) {
    constexpr int kCalls = 1000;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        lib_ = dlopen(WIRELOG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        auto init = lib_ ? sym<decltype(&hBt_WLK_trace_init)>(lib_, "hBt_WLK_trace_init") : nullptr;
        auto trace = lib_ ? sym<decltype(&hBt_WLK_trace_front)>(lib_, "hBt_WLK_trace_front") : nullptr;
        auto waits = lib_ ? sym<uint64_t (*)()>(lib_, "wirelog_queue_waits") : nullptr;
        if (!init || !trace || !waits || init("t.trc /ABF", 0) != 5) _exit(3);
        wlkfh_slow_write(200);  // 0.2 ms a record: the calls outrun the writer by far
        hBt_WLK_front_block b{};
        b.verb = 3;
        for (int i = 0; i < kCalls; ++i)
            if (trace(&b, nullptr, nullptr) != 0) _exit(4);
        const uint64_t w = waits();
        if (write(report[1], &w, sizeof w) != static_cast<ssize_t>(sizeof w)) _exit(5);
        raise(SIGKILL);
        _exit(6);
    }
    close(report[1]);
    uint64_t waited = 0;
    const ssize_t got = read(report[0], &waited, sizeof waited);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << WEXITSTATUS(status);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof waited));
    EXPECT_GT(waited, 0u) << "the calls were slowed to the writer's pace";
    auto rs = records("t.trc");
    EXPECT_GE(rs.size(), static_cast<std::size_t>(kCalls - kBacklog));
    EXPECT_LE(rs.size(), static_cast<std::size_t>(kCalls));
    for (std::size_t i = 0; i < rs.size(); ++i) ASSERT_EQ(sequence(rs[i]), i + 1);
}

// '$' writes what waits before it closes the files: with the backlog bound that is at most 50 records, however
// slow the writer.
TEST_F(TraceTest, StoppingWritesAtMostTheBacklog) {
    constexpr int kCalls = 300;
    load();
    auto waits = sym<uint64_t (*)()>(lib_, "wirelog_queue_waits");
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    wlkfh_slow_write(500);
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(front(3), 0);
    EXPECT_GT(waits(), 0u);
    const long before = wlkfh_write_calls();
    ASSERT_EQ(front('$'), 0);
    EXPECT_EQ(wlkfh_write_calls(), kCalls) << "'$' writes what waits";
    EXPECT_LE(kCalls - before, kBacklog) << "and no more than the backlog waits";
    EXPECT_EQ(wlkfh_open_files(), 0);
    wlkfh_slow_write(0);
    unload();
    EXPECT_EQ(records("t.trc").size(), static_cast<std::size_t>(kCalls));
}

// Eight callers outrun a writer slowed on purpose: held until every caller waits for room, then taking 5 us for
// each record's write. Nothing is lost: every record is in the file once, numbered in file order, and each
// caller's records keep its order.
TEST_F(TraceTest, CallersSlowedByASlowWriterLoseNothing) {
    static const char text[] = "a text for a 578-byte record";
    constexpr int kCallers = 8, kCalls = 3000;
    load();
    auto waits = sym<uint64_t (*)()>(lib_, "wirelog_queue_waits");
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    wlkfh_gate_close();
    ASSERT_EQ(front(3), 0);
    ASSERT_TRUE(eventually([] { return wlkfh_blocked_writers() != 0; }));
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t)
        callers.emplace_back([&, t] {
            hBt_WLK_front_block b{};
            b.w8 = reinterpret_cast<uintptr_t>(text);
            b.w20 = static_cast<uint32_t>(t);
            for (int i = 0; i < kCalls; ++i) {
                b.w36 = static_cast<uint32_t>(i);
                if (front(5, b) != 0) ++failures;
            }
        });
    ASSERT_TRUE(eventually([&] { return waits() >= static_cast<uint64_t>(kCallers); }));
    wlkfh_slow_write(5);
    wlkfh_gate_open();
    for (auto& th : callers) th.join();
    EXPECT_EQ(failures, 0);
    unload();
    wlkfh_fault_reset();
    EXPECT_FALSE(log_has(" 20003 "));
    auto rs = records("t.trc");
    ASSERT_EQ(rs.size(), static_cast<std::size_t>(1 + kCallers * kCalls)) << "every record is in the file";
    std::vector<int> next(kCallers, 0);
    for (std::size_t i = 0; i < rs.size(); ++i) {
        const Record& r = rs[i];
        ASSERT_EQ(sequence(r), i + 1) << "numbered in file order";
        if ((r[29] | r[30] << 8) != 5) continue;
        const uint32_t caller = r[36] | r[37] << 8 | r[38] << 16 | static_cast<uint32_t>(r[39]) << 24;
        const int call = r[40] | r[41] << 8 | r[42] << 16 | r[43] << 24;
        ASSERT_LT(caller, static_cast<uint32_t>(kCallers));
        ASSERT_EQ(call, next[caller]++) << "caller " << caller << " keeps its order";
    }
    for (int t = 0; t < kCallers; ++t) EXPECT_EQ(next[t], kCalls) << t;
}

// A write that fails while eight callers keep the backlog at its bound (whoever writes that round: the writer
// or a call at the bound writing the backlog itself): tracing ends, every waiting call returns, the calls after
// it are refused, and the file holds every record before the failed one, numbered without a gap.
TEST_F(TraceTest, AFailedWriteWhileCallsWaitAtTheBoundReleasesThemAll) {
    constexpr int kCallers = 8, kCalls = 500, kFailing = 1000;
    load();
    auto waits = sym<uint64_t (*)()>(lib_, "wirelog_queue_waits");
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    wlkfh_slow_write(2);
    wlkfh_fail_write(kFailing);
    std::atomic<int> refused{0}, other{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                const int rc = front(3);
                if (rc == -4) ++refused;
                else if (rc != 0) ++other;
            }
        });
    for (auto& th : callers) th.join();
    EXPECT_GT(waits(), 0u) << "the callers reached the bound";
    EXPECT_GT(refused, 0) << "the calls after the failure are refused";
    EXPECT_EQ(other, 0);
    unload();  // the round that failed has reported it by the time its thread is joined or stopped
    wlkfh_fault_reset();
    EXPECT_TRUE(log_has("20000 E ISAM_Write(), called in trace_writer_thread, failed with return code -1."));
    auto rs = records("t.trc");
    ASSERT_EQ(rs.size(), static_cast<std::size_t>(kFailing - 1)) << "every record before the failed one";
    for (std::size_t i = 0; i < rs.size(); ++i) ASSERT_EQ(sequence(rs[i]), i + 1);
}

// No memory for the trace context: init fails, reports how much it asked for and leaves nothing behind; the next
// init starts afresh.
TEST_F(TraceTest, OutOfMemoryAtTheStartLeavesNothing) {
    load();
    sym<void (*)(int)>(lib_, "wirelog_fail_alloc")(1);
    EXPECT_EQ(api_.init("t.trc /ABF", 0), 0);
    bool sized = false;  // the size asked for is the context's, whatever it is: a number and the full stop
    const std::string text = "20006 E The system has run out of memory when trying to allocate a block size ";
    for (const std::string& l : log_lines()) {
        const std::size_t at = l.find(text);
        if (at == std::string::npos) continue;
        const std::string size = l.substr(at + text.size());
        sized = size.size() > 1 && size.back() == '.' && size[0] != '0' &&
                size.find_first_not_of("0123456789") == size.size() - 1;
    }
    EXPECT_TRUE(sized);
    EXPECT_EQ(front(3), -6) << "no context";
    EXPECT_EQ(wlkfh_open_files(), 0);
    EXPECT_EQ(threads(), baseline_threads_);
    EXPECT_FALSE(fs::exists(path("t.trc")));
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    EXPECT_EQ(front(3), 0);
    unload();
    EXPECT_EQ(records("t.trc").size(), 1u);
}

// No memory for one record: that record is lost and reported (20006 with its size, then 20003 naming what was
// lost), the call still returns, and every other record is written, numbered without a gap.
TEST_F(TraceTest, OutOfMemoryForOneRecordLosesOnlyThatRecord) {
    static uint8_t user_data[40] = {9};
    struct Case {
        const char* options;
        unsigned verb;
        int failing;         // which allocation fails: each call makes one per record
        std::size_t trace;   // trace records in the file
        std::size_t data;    // data records
        const char* lost;    // 20003's text
        const char* size;    // 20006's block size
    };
    const Case cases[] = {
        {"t.trc /ABF", 3, 3, 4, 0, "20003 E write_record() failed when called in hBt_WLK_trace_front.", "size 54."},
        {"t.trc /ABDF", 11, 4, 5, 4, "20003 E write_record() failed when called in write_data_trace.", "size 55."},
        {"t.trc /ABDF", 11, 3, 4, 4, "20003 E write_record() failed when called in hBt_WLK_trace_front.",
         "size 70."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + std::to_string(c.failing));
        load();
        ASSERT_EQ(api_.init(c.options, 0), 5);
        sym<void (*)(int)>(lib_, "wirelog_fail_alloc")(c.failing);
        hBt_WLK_front_block b{};
        b.w48 = reinterpret_cast<uintptr_t>(user_data);
        b.w24 = sizeof user_data;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(front(c.verb, b), 0);
        unload();
        EXPECT_TRUE(log_has(c.lost));
        EXPECT_TRUE(log_has(std::string("20006 E The system has run out of memory when trying to allocate a block ") +
                            c.size));
        auto rs = records("t.trc");
        ASSERT_EQ(rs.size(), c.trace);
        for (std::size_t i = 0; i < rs.size(); ++i) EXPECT_EQ(sequence(rs[i]), i + 1);
        if (c.data != 0) {
            EXPECT_EQ(records("td.trc").size(), c.data);
        }
        fs::remove(path("t.trc"));
        fs::remove(path("td.trc"));
        fs::remove(path("wlkerr.log"));
    }
}

// A writer thread that cannot start: init fails with 20000 naming the start and its error, and nothing stays
// open or running; the next init starts afresh.
TEST_F(TraceTest, AWriterThatCannotStartLeavesNothing) {
    load();
    sym<void (*)(int)>(lib_, "wirelog_fail_thread")(1);
    EXPECT_EQ(api_.init("t.trc /ABDF", 0), 0);
    EXPECT_TRUE(log_has("20000 E _beginthread(), called in hBt_WLK_trace_init, failed with return code 11."));
    EXPECT_EQ(front(3), -6) << "no context";
    EXPECT_EQ(wlkfh_open_files(), 0);
    EXPECT_EQ(wlkfh_handles_in_use(), 0);
    EXPECT_EQ(threads(), baseline_threads_);
    // The options are parsed once a process: the new context takes those of the failed start (D and F).
    ASSERT_EQ(api_.init("t.trc /AB", 0), 5);
    hBt_WLK_front_block b{};
    static uint8_t user_data[8] = {};
    b.w48 = reinterpret_cast<uintptr_t>(user_data);
    b.w24 = sizeof user_data;
    EXPECT_EQ(front(11, b), 0);
    unload();
    EXPECT_EQ(records("t.trc").size(), 1u);
    EXPECT_EQ(records("td.trc").size(), 1u);
}

}  // namespace
}  // namespace wltest

// The library's life: start, stop ('$'), restart ('#'), re-initialisation, a failed write, every failure of
// initialisation leaving nothing open, the exit procedure of the run-time and unloading. (The backlog's bound and
// the faults of memory and threads: backlog_test.cpp.)
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "trace_fixture.h"

namespace wltest {
namespace {

namespace fs = std::filesystem;

// Looks up an export by name and casts it to the given function pointer type; dlsym yields null
// for a missing name, so callers either assert on the result or rely on the export being there.
template <typename F>
F sym(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

// Init with /AB but no F returns 5 yet leaves tracing inactive, so verb 3 is refused with -4 until
// '#' starts tracing. The writer started by that init must still drain the record queued
// afterwards.
TEST_F(TraceTest, WriterStartedInactiveWaitsForTracingToStart) {
    load();
    ASSERT_EQ(api_.init("t.trc /AB", 0), 5);
    EXPECT_EQ(front(3), -4);
    EXPECT_EQ(front('#'), 0);
    EXPECT_EQ(front(3), 0);
    EXPECT_TRUE(wait_for_writes(1)) << "the writer drains records of tracing started after it";
}

// Three calls are traced, then '$' must write all three, close the files and end the writer. After
// '#', two more calls reopen the file but stay queued, since no writer runs. A second init starts
// a writer that drains them without opening the file again.
TEST_F(TraceTest, StopRestartAndReinit) {
    load();
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    // Thread count while the writer runs; compared after '$' to show exactly one thread ended.
    const int with_writer = threads();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(front(3), 0);
    EXPECT_EQ(front('$'), 0);
    EXPECT_EQ(wlkfh_open_files(), 0) << "'$' closes the files";
    EXPECT_EQ(wlkfh_write_calls(), 3) << "what was queued before '$' is written";
    EXPECT_EQ(threads(), with_writer - 1) << "and the writer has ended";
    EXPECT_EQ(front(3), -4);

    EXPECT_EQ(front('#'), 0);
    EXPECT_EQ(front(3), 0);
    EXPECT_EQ(front(4), 0);
    EXPECT_EQ(wlkfh_open_files(), 1) << "a traced call reopens the file";
    EXPECT_EQ(wlkfh_write_calls(), 3) << "no writer runs until the next init";
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    // Five writes: the three made before the stop, plus the two queued while no writer ran.
    EXPECT_TRUE(wait_for_writes(5));
    EXPECT_EQ(wlkfh_open_files(), 1) << "re-init opens nothing twice";
    unload();
    auto rs = records("t.trc");
    ASSERT_EQ(rs.size(), 5u);
    std::vector<uint32_t> seqs;
    // Only the low byte of the little-endian sequence number is taken, which is enough while
    // numbers stay below 256.
    for (const Record& r : rs) seqs.push_back(r[0]);
    // The file holds 1, 2, 3 from the first open, then 1, 2 from the open after '#': numbering
    // restarts with each open and the handler appends.
    EXPECT_EQ(seqs, (std::vector<uint32_t>{1, 2, 3, 1, 2})) << "numbering restarts with each open";
}

// Options are parsed from the first init string only (A, B, F), so the P of "b.trc /P" stays off
// and the net call writes nothing. Its name b.trc is still taken when the file is reopened after
// '$' and '#'. c.trc is never created: that init runs while b.trc is already open.
TEST_F(TraceTest, SecondInitKeepsTheWriterAndTakesTheNewName) {
    load();
    ASSERT_EQ(api_.init("a.trc /ABF", 0), 5);
    ASSERT_EQ(api_.init("b.trc /P", 0), 5);
    ASSERT_EQ(front(3), 0);
    int32_t r = 0;
    EXPECT_EQ(api_.net("t", &r, "u", 0, 1, 1, 0, 1, "x", 1), 0);
    EXPECT_EQ(front('$'), 0);
    EXPECT_EQ(front('#'), 0);
    ASSERT_EQ(front(4), 0);
    ASSERT_EQ(api_.init("c.trc", 0), 5);
    unload();
    EXPECT_EQ(records("a.trc").size(), 1u) << "options were parsed once: P stays off";
    EXPECT_EQ(records("b.trc").size(), 1u) << "the second name is used when the file is next opened";
    EXPECT_FALSE(fs::exists(path("c.trc")));
}

TEST_F(TraceTest, FailedWriteEndsTracing) {
    // The handler's third write is made to fail: two calls are written, then the third record's
    // write fails.
    wlkfh_fail_write(3);
    load();
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(front(3), 0);
    ASSERT_TRUE(wait_for_writes(2));
    ASSERT_EQ(front(3), 0);
    ASSERT_TRUE(wait_for_writes(3));
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Keeps making calls until the writer has switched tracing off, for at most two minutes. Calls
    // made before that are queued behind the failed record and written after the restart, so the
    // tail check below allows any count.
    while (front(3) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(front(3), -4) << "tracing is off after a failed write";
    // The writer turns tracing off, then reports the failure in the error log: wait for the report.
    const char* report = "20000 E ISAM_Write(), called in trace_writer_thread, failed with return code -1.";
    while (!log_has(report) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(log_has(report));
    // Starting again: what was queued behind the failed record is written, then the new calls.
    EXPECT_EQ(front('#'), 0);
    ASSERT_EQ(front(3), 0);
    unload();
    auto rs = records("t.trc");
    ASSERT_GE(rs.size(), 3u);
    std::vector<uint32_t> seqs;
    // Two low bytes of the sequence number, since more than 255 records may be queued while the
    // loop above polls.
    for (const Record& r : rs) seqs.push_back(r[0] | r[1] << 8);
    EXPECT_EQ(seqs[0], 1u);
    EXPECT_EQ(seqs[1], 2u);
    // Number 3 went with the failed write, so the file runs 1, 2, 4, 5, ...: seqs[2] is 4, and in
    // general seqs[i] is i+2.
    for (std::size_t i = 2; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i + 2) << "only record 3 is lost";
}

// A file handler with only the seven entries (no WriteBatch) is enough: each record goes with one Write call.
TEST_F(TraceTest, AFileHandlerWithSevenEntriesIsEnough) {
    // The library copy and a seven-entry handler sit side by side in the scratch folder, so the
    // copy loads this handler rather than the build's.
    fs::copy_file(WIRELOG_LIBRARY, path("libwirelog.so"));
    fs::copy_file(SEVEN_ENTRY_WLKFH, path("libwlkfh.so"));
    // The same handler file is opened here to read its Write counter, which the library's writes
    // increment.
    void* handler = dlopen(path("libwlkfh.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handler, nullptr) << dlerror();
    EXPECT_EQ(dlsym(handler, "hBt_WLK_ISAM_WriteBatch"), nullptr) << "the handler lacks the batch entry";
    auto write_entries = sym<long (*)()>(handler, "wlkfh_write_entries");
    ASSERT_NE(write_entries, nullptr);
    load(path("libwirelog.so"));
    ASSERT_EQ(api_.init("t.trc /ABDF", 0), 5);
    // Two threads of 300 calls give 600 records. Without a batch entry each record is its own
    // Write, so the counter must reach exactly 600.
    constexpr int kCalls = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) ASSERT_EQ(front(3), 0);
        });
    for (auto& th : threads) th.join();
    unload();
    EXPECT_EQ(write_entries(), 2 * kCalls) << "one Write call a record";
    dlclose(handler);
    auto rs = records("t.trc");
    ASSERT_EQ(rs.size(), static_cast<std::size_t>(2 * kCalls));
    // Records are numbered 1 to 600 in file order across both threads.
    for (std::size_t i = 0; i < rs.size(); ++i) ASSERT_EQ(rs[i][0] | rs[i][1] << 8, static_cast<int>(i + 1));
}

// Each case makes one Open fail. With /ABF it is the only file; with /ABDF two files are opened,
// so failing the second covers a first file that succeeded and must be closed again. Init must
// return 0, hold no handle, start no thread and leave no context, so front answers -6 rather than
// -4.
TEST_F(TraceTest, FailedInitLeavesNothingOpen) {
    struct Case {
        const char* options;
        int fail_open;  // which Open fails
    };
    const Case cases[] = {{"t.trc /ABF", 1}, {"t.trc /ABDF", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        load();
        wlkfh_fail_open(c.fail_open);
        EXPECT_EQ(api_.init(c.options, 0), 0);
        EXPECT_EQ(wlkfh_open_files(), 0);
        EXPECT_EQ(wlkfh_handles_in_use(), 0);
        EXPECT_EQ(threads(), baseline_threads_);
        EXPECT_EQ(front(3), -6) << "no context is left behind";
        EXPECT_TRUE(log_has("20000 E ISAM_Open(), called in open_trace_file, failed with return code 1003."));
        unload();
        // Clears the injected failure and removes the error log, so the next case's check sees
        // only its own report.
        wlkfh_fault_reset();
        fs::remove(path("wlkerr.log"));
    }
}

// Without libwlkfh.so beside the copy, init fails and logs the loader error. With a handler that
// lacks hBt_WLK_ISAM_Read, init fails and names that entry. Both times it leaves no context (-6),
// no writer thread and no trace file.
TEST_F(TraceTest, InitFailsWithoutACompleteFileHandler) {
    // A copy of the library in a folder without the file handler, then with one that lacks an entry.
    fs::copy_file(WIRELOG_LIBRARY, path("libwirelog.so"));
    load(path("libwirelog.so"));
    EXPECT_EQ(api_.init("t.trc /ABF", 0), 0);
    EXPECT_EQ(front(3), -6);
    EXPECT_TRUE(
        log_has("20009 E LoadLibrary(), called in hBt_WLK_trace_init, failed with return code 2 when "
                "using parameter 'WLKFH.DLL'. Reason:"));
    unload();

    fs::copy_file(PARTIAL_WLKFH, path("libwlkfh.so"));
    load(path("libwirelog.so"));
    EXPECT_EQ(api_.init("t.trc /ABF", 0), 0);
    EXPECT_EQ(front(3), -6);
    EXPECT_TRUE(
        log_has("20009 E GetProcAddress(), called in hBt_WLK_trace_init, failed with return code 2 when "
                "using parameter 'hBt_WLK_ISAM_Read'."));
    EXPECT_EQ(threads(), baseline_threads_);
    unload();
    EXPECT_FALSE(fs::exists(path("t.trc")));
}

// Before init, null gives 0. A pointer that is not the library's context gives -1 both before and
// after init, and such a refused call leaves tracing running.
TEST_F(TraceTest, DeinitTakesOnlyTheLibrarysContext) {
    load();
    EXPECT_EQ(api_.deinit(nullptr), 0);
    int not_a_context = 0;
    EXPECT_EQ(api_.deinit(&not_a_context), -1);
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    EXPECT_EQ(api_.deinit(&not_a_context), -1);
    EXPECT_EQ(front(3), 0) << "tracing goes on";
}

// The names are two internal functions and the vtable of a std::thread state that runs a
// TraceContext function. None may resolve through dlsym, while the C entry point does.
TEST_F(TraceTest, ExportsOnlyItsEntries) {
    load();
    // Internal functions (by their C++ names) and the C++ library's template instances stay inside.
    for (const char* name :
         {"_ZN2zv7wirelog17get_trace_contextEv",
          "_ZN2zv7wirelog10queue_callERNS0_12TraceContextERNS0_8CallLockERNS0_11CallRecordsERb",
          "_ZTVNSt6thread11_State_implINS_8_InvokerISt5tupleIJPFvPN2zv7wirelog12TraceContextEES6_EEEEEE"})
        EXPECT_EQ(dlsym(lib_, name), nullptr) << name;
    EXPECT_NE(dlsym(lib_, "hBt_WLK_trace_net"), nullptr);
}

// Unloading with 20 calls traced must end the writer, close every file and leave all 20 records in
// the file.
TEST_F(TraceTest, UnloadingStopsTheWriterAndClosesTheFiles) {
    load();
    ASSERT_EQ(api_.init("t.trc /ABDF", 0), 5);
    const int with_writer = threads();
    EXPECT_GT(with_writer, baseline_threads_);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(front(3), 0);
    unload();
    EXPECT_EQ(threads(), with_writer - 1);
    EXPECT_EQ(wlkfh_open_files(), 0);
    EXPECT_EQ(records("t.trc").size(), 20u);
}

TEST_F(TraceTest, ExitProcedureStopsTheWriter) {
    void* rt = load_runtime(FAKE_LANGRT_ST);
    ASSERT_NE(rt, nullptr);
    load();
    ASSERT_EQ(sym<int (*)()>(rt, "fake_langrt_count")(), 1);
    EXPECT_EQ(sym<int (*)(int)>(rt, "fake_langrt_priority")(0), 64);
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    const int with_writer = threads();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(front(3), 0);
    // Running the procedures must end the writer after it writes the 10 queued records; the
    // procedure also removes itself. Files stay open until unload, which makes one removal call
    // and closes them. No 20009 error may be logged.
    sym<void (*)()>(rt, "fake_langrt_run")();
    EXPECT_EQ(threads(), with_writer - 1) << "the writer has ended";
    EXPECT_EQ(wlkfh_write_calls(), 10) << "after writing what was queued";
    EXPECT_EQ(sym<int (*)()>(rt, "fake_langrt_count")(), 0) << "the procedure removed itself";
    EXPECT_EQ(wlkfh_open_files(), 1) << "the files stay open until detach";
    unload();
    EXPECT_EQ(sym<int (*)()>(rt, "fake_langrt_removals")(), 1);
    EXPECT_EQ(wlkfh_open_files(), 0);
    EXPECT_FALSE(log_has(" 20009 "));
}

// Twenty rounds in which '$' on one thread and the exit procedure on another wait for the same
// writer; the thread count shows it ended once. All 20 times 50 records land once in the one file,
// which each load appends to.
TEST_F(TraceTest, StopAndTheExitProcedureAtOnceEndTheWriterOnce) {
    void* rt = load_runtime(FAKE_LANGRT_ST);
    ASSERT_NE(rt, nullptr);
    auto run = sym<void (*)()>(rt, "fake_langrt_run");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        load();
        ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
        const int with_writer = threads();
        for (int i = 0; i < 50; ++i) ASSERT_EQ(front(3), 0);
        // Both wait for the same writer to end; only one of them may join it.
        std::thread stopper([&] { EXPECT_EQ(front('$'), 0); });
        run();
        stopper.join();
        EXPECT_EQ(threads(), with_writer - 1);
        unload();
        EXPECT_EQ(wlkfh_open_files(), 0);
    }
    EXPECT_EQ(records("t.trc").size(), 20u * 50u) << "every queued record was written once";
}

TEST_F(TraceTest, FindsTheMultiThreadedRuntime) {
    void* rt = load_runtime(FAKE_LANGRT_MT);
    ASSERT_NE(rt, nullptr);
    load();
    EXPECT_EQ(sym<int (*)()>(rt, "fake_langrt_count")(), 1);
    unload();
    EXPECT_EQ(sym<int (*)()>(rt, "fake_langrt_count")(), 0) << "detach removes the procedure";
}

// With no run-time in the process, loading logs the failed lookup. With a run-time that refuses
// registration, loading logs the refused call, and init and tracing still work afterwards.
TEST_F(TraceTest, RuntimeProblemsAreReportedAndTheLibraryStillWorks) {
    load();  // no run-time in the process
    EXPECT_TRUE(
        log_has("20009 E GetModuleHandle(), called in WLKDLLEntryPoint, failed with return code 2 when "
                "using parameter 'LANGRT_MT.DLL'."));
    unload();

    void* rt = load_runtime(FAKE_LANGRT_ST);
    ASSERT_NE(rt, nullptr);
    sym<void (*)(int)>(rt, "fake_langrt_refuse")(1);
    load();
    EXPECT_TRUE(
        log_has("20009 E CBL_exit_proc_add(), called in WLKDLLEntryPoint, failed with return code -1 when "
                "using parameter 'terminate_write_thread'."));
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    EXPECT_EQ(front(3), 0);
}

TEST_F(TraceTest, RealRuntimeRunsTheExitProcedure) {
    // Skipped when the real run-time was not built. Otherwise its own procedure runner must end
    // the writer after five writes, and all five records must reach the file.
    if (!fs::exists(LANGRT_ST_LIBRARY)) GTEST_SKIP() << "the run-time is not part of this build";
    void* rt = load_runtime(LANGRT_ST_LIBRARY);
    ASSERT_NE(rt, nullptr);
    load();
    EXPECT_FALSE(log_has(" 20009 "));
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    const int with_writer = threads();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(front(3), 0);
    auto run = sym<void (*)()>(rt, "langrt_run_exit_procedures");
    ASSERT_NE(run, nullptr);
    run();
    EXPECT_EQ(threads(), with_writer - 1);
    EXPECT_EQ(wlkfh_write_calls(), 5);
    unload();
    EXPECT_EQ(records("t.trc").size(), 5u);
}

}  // namespace
}  // namespace wltest

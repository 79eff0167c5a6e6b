// What tracing costs: the time one traced front call takes its caller (median and 99th percentile), the rate at
// which the writer gets records into the trace file, with 1, 4 and 8 calling threads, and beside them the same
// records written by the caller itself with fwrite.
//
// Counters: p50_ns and p99_ns are per-call times (for several threads, the average of each thread's figure);
// items_per_second is records per second; waits is how many records waited for room in the writer's queue
// (none is ever dropped: the throughput runs end only when every record is in the file). Files go to a scratch
// folder that is removed at the end.
//
// Each benchmark runs three rounds (unless --benchmark_repetitions says otherwise); the last lines compare the
// trace at 8 threads with its peer, fwrite under a mutex, from this same run: the p50 and p99 of one call and
// the records per second, each as the median of the rounds with their spread, and the ratio trace / peer.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/rounds.h"
#include "wirelog/wirelog.h"
#include "wlkfh/wlkfh.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Traced {
    void* lib = nullptr;
    decltype(&hBt_WLK_trace_init) init = nullptr;
    decltype(&hBt_WLK_trace_front) front = nullptr;
    uint64_t (*waits)() = nullptr;
    fs::path dir;
};

// The library, loaded once and traced into a scratch folder for the whole run.
Traced& traced() {
    static Traced t = [] {
        Traced x;
        x.dir = fs::temp_directory_path() / ("wirelog-bench-" + std::to_string(getpid()));
        fs::create_directories(x.dir);
        fs::current_path(x.dir);
        setenv("WLKERRLOG", x.dir.c_str(), 1);
        x.lib = dlopen(WIRELOG_LIBRARY, RTLD_NOW);
        if (x.lib == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            std::exit(1);
        }
        x.init = reinterpret_cast<decltype(x.init)>(dlsym(x.lib, "hBt_WLK_trace_init"));
        x.front = reinterpret_cast<decltype(x.front)>(dlsym(x.lib, "hBt_WLK_trace_front"));
        x.waits = reinterpret_cast<decltype(x.waits)>(dlsym(x.lib, "wirelog_queue_waits"));
        if (x.init("bench.trc /ABF", 0) != 5) {
            std::fprintf(stderr, "tracing did not start\n");
            std::exit(1);
        }
        return x;
    }();
    return t;
}

hBt_WLK_front_block sample_block() {
    hBt_WLK_front_block b{};
    b.verb = 11;  // a send: 24 bytes of fields
    b.transport = 1;
    b.w20 = 7;
    b.w24 = 100;
    b.w36 = 3;
    return b;
}

void report_percentiles(benchmark::State& state, std::vector<int64_t>& ns) {
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] =
        benchmark::Counter(static_cast<double>(ns[ns.size() / 2]), benchmark::Counter::kAvgThreads);
    state.counters["p99_ns"] =
        benchmark::Counter(static_cast<double>(ns[ns.size() * 99 / 100]), benchmark::Counter::kAvgThreads);
}

// One traced front call, timed one by one in each calling thread.
void BM_TracedFrontCall(benchmark::State& state) {
    Traced& t = traced();
    hBt_WLK_front_block b = sample_block();
    std::vector<int64_t> ns;
    ns.reserve(1 << 20);
    int32_t result = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(t.front(&b, nullptr, &result));
        auto took = Clock::now() - start;
        if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    }
    report_percentiles(state, ns);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TracedFrontCall)->Threads(1)->Threads(4)->Threads(8)->UseRealTime()->MinTime(0.5);

// The same record written by the caller with fwrite, under one lock as a shared trace file needs.
void BM_SynchronousFwrite(benchmark::State& state) {
    static std::mutex lock;
    static std::FILE* file = nullptr;
    if (state.thread_index() == 0) {
        traced();  // the same scratch folder
        file = std::fopen("fwrite.trc", "wb");
    }
    // The record a traced call would produce: a 4-byte length, the 46-byte header and 24 bytes of fields.
    unsigned char record[4 + 46 + 24] = {70};
    std::vector<int64_t> ns;
    ns.reserve(1 << 20);
    for (auto _ : state) {
        auto start = Clock::now();
        {
            std::lock_guard<std::mutex> g(lock);
            ++record[4];
            std::fwrite(record, sizeof record, 1, file);
        }
        auto took = Clock::now() - start;
        if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    }
    report_percentiles(state, ns);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        std::fclose(file);
        fs::remove("fwrite.trc");
    }
}
BENCHMARK(BM_SynchronousFwrite)->Threads(1)->Threads(4)->Threads(8)->UseRealTime()->MinTime(0.5);

// Records from `producers` threads until the writer has them all in the file: the writer's rate end to end.
void BM_WriterThroughput(benchmark::State& state) {
    Traced& t = traced();
    const int producers = static_cast<int>(state.range(0));
    constexpr int kRecords = 40000;
    const uint64_t waits_before = t.waits ? t.waits() : 0;
    for (auto _ : state) {
        const long target = wlkfh_write_calls() + kRecords;  // records handed to the file handler
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&] {
                hBt_WLK_front_block b = sample_block();
                int32_t result = 0;
                for (int i = 0; i < kRecords / producers; ++i) t.front(&b, nullptr, &result);
            });
        }
        for (auto& th : threads) th.join();
        while (wlkfh_write_calls() < target) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    if (t.waits) state.counters["waits"] = static_cast<double>(t.waits() - waits_before);
}
BENCHMARK(BM_WriterThroughput)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("producers")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same number of records written synchronously with fwrite by the same number of threads.
void BM_FwriteThroughput(benchmark::State& state) {
    traced();
    const int producers = static_cast<int>(state.range(0));
    constexpr int kRecords = 40000;
    std::FILE* file = std::fopen("fwrite.trc", "wb");
    std::mutex lock;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&] {
                unsigned char record[4 + 46 + 24] = {70};
                for (int i = 0; i < kRecords / producers; ++i) {
                    std::lock_guard<std::mutex> g(lock);
                    std::fwrite(record, sizeof record, 1, file);
                }
            });
        }
        for (auto& th : threads) th.join();
        std::fflush(file);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    std::fclose(file);
    fs::remove("fwrite.trc");
}
BENCHMARK(BM_FwriteThroughput)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("producers")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One line of the comparison: the trace's figure and its peer's, each median [low - high], and the ratio.
void compare(const zv::bench::RoundsCollector& c, const char* what, const char* unit, const std::string& traced,
             const std::string& peer, const char* name, double scale) {
    double tm, tl, th, pm, pl, ph;
    if (!c.figure(traced, name, tm, tl, th) || !c.figure(peer, name, pm, pl, ph)) return;
    std::printf("%-26s trace %10.3f %s [%.3f - %.3f]   fwrite under a mutex %10.3f %s [%.3f - %.3f]   ratio %.2f\n",
                what, tm / scale, unit, tl / scale, th / scale, pm / scale, unit, pl / scale, ph / scale,
                pm > 0 ? tm / pm : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (!zv::bench::initialize_with_rounds(argc, argv)) return 1;
    zv::bench::RoundsCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf(
        "\ntrace at 8 threads against its peer (median [lowest - highest] of the rounds; ratio = trace / "
        "peer; goals: p50 < 200 ns, p99 < 5 us, >= 1 M records/s)\n");
    compare(collector, "p50 of one call", "us", "BM_TracedFrontCall/min_time:0.500/real_time/threads:8",
            "BM_SynchronousFwrite/min_time:0.500/real_time/threads:8", "p50_ns", 1000.0);
    compare(collector, "p99 of one call", "us", "BM_TracedFrontCall/min_time:0.500/real_time/threads:8",
            "BM_SynchronousFwrite/min_time:0.500/real_time/threads:8", "p99_ns", 1000.0);
    compare(collector, "records per second", "M/s", "BM_WriterThroughput/producers:8/real_time",
            "BM_FwriteThroughput/producers:8/real_time", "items_per_second", 1e6);
    benchmark::Shutdown();
    Traced& t = traced();
    dlclose(t.lib);  // writes what is queued and closes the trace file
    fs::current_path("/");
    fs::remove_all(t.dir);
    return 0;
}

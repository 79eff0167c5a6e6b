// Writes and then reads back N records of 100 bytes (1,000,000 unless ZV_BENCH_RECORDS says otherwise) in each
// organisation through the data-file classes, beside a plain write()/read() of the same bytes in the same run.
// Counters: records per second for the write and the read phase, and each as a ratio of the plain file's rate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "recordkit/cdatafile.h"

using namespace zv::recordkit;

namespace {

constexpr int kRecordLength = 100;

// A missing, unparsable or non-positive ZV_BENCH_RECORDS gives 0 or less, so the count falls back
// to 1,000,000; "abc" and "-5" both end here.
long record_count() {
    const char* env = std::getenv("ZV_BENCH_RECORDS");
    const long n = env ? std::atol(env) : 0;
    return n > 0 ? n : 1000000;
}

// mkdtemp creates the directory on the first call only. Every benchmark then shares it, and main
// removes it after all runs.
std::string work_dir() {
    static const std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zvbench-XXXXXX").string();
        return std::string(::mkdtemp(tmpl.data()));
    }();
    return dir;
}

// The record for number i: a zero-padded number first, so the prime key ascends; a second key that repeats.
void fill_record(std::uint8_t* rec, long i) {
    char head[32];
    // Sixteen digits: i padded to ten, then (i * 7919) mod 100000 padded to six. For i = 3 this
    // gives "0000000003023757". 7919 shares no factor with 100000, so the six digits cycle every
    // 100,000 records, and 1,000,000 records repeat each value ten times.
    std::snprintf(head, sizeof head, "%010ld%06ld", i, (i * 7919) % 100000);
    std::memset(rec, 'x', kRecordLength);
    // Only the 16 digits are copied, without the terminating NUL; the other 84 bytes stay 'x'.
    std::memcpy(rec, head, 16);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct Rates {
    double write = 0, read = 0;
};
// Filled by BM_PlainFile and read by BM_DataFile for its ratios. The ratios therefore need the
// plain benchmark to run first, which its registration order provides.
Rates g_plain;

void BM_PlainFile(benchmark::State& state) {
    const long n = record_count();
    const std::string path = work_dir() + "/plain.dat";
    std::vector<std::uint8_t> rec(kRecordLength);
    for (auto _ : state) {
        // The write phase's time includes the open and the close.
        auto t = std::chrono::steady_clock::now();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return state.SkipWithError("cannot create the plain file");
        for (long i = 0; i < n; ++i) {
            fill_record(rec.data(), i);
            if (::write(fd, rec.data(), kRecordLength) != kRecordLength) {
                ::close(fd);
                return state.SkipWithError("write failed");
            }
        }
        ::close(fd);
        g_plain.write = static_cast<double>(n) / seconds_since(t);
        t = std::chrono::steady_clock::now();
        // The read goes through stdio's buffering, 100 bytes per call, and stops at the first
        // short read.
        std::FILE* in = std::fopen(path.c_str(), "rb");
        if (!in) return state.SkipWithError("cannot reopen the plain file");
        long count = 0;
        while (std::fread(rec.data(), 1, kRecordLength, in) == static_cast<std::size_t>(kRecordLength)) ++count;
        std::fclose(in);
        g_plain.read = static_cast<double>(count) / seconds_since(t);
        // A short count is reported, but the rates are still stored.
        if (count != n) state.SkipWithError("plain read lost records");
    }
    // The counters come from the last pass; with Iterations(1) there is one.
    state.counters["write_rps"] = g_plain.write;
    state.counters["read_rps"] = g_plain.read;
    std::filesystem::remove(path);
}

struct Shape {
    int org;
    int recording;
    int keys;  // indexed only
};

void describe(CDataFile& f, const std::string& path, const Shape& s) {
    f.SetFilename(path);
    f.SetOrganization(s.org);
    f.SetRecordingMode(s.recording);
    // Variable records may be as short as 1 byte; fixed ones are exactly 100.
    f.SetMinRecLen(s.recording ? 1 : kRecordLength);
    f.SetMaxRecLen(kRecordLength);
    f.SetFileFormat(3);
    if (s.org != 2) return;
    // Sizes grow with the key count: 14 + 26 per key, so two keys give 66.
    f.SetKeyDefSize(14 + 26 * s.keys);
    f.SetNumKeys(s.keys);
    for (int k = 0; k < s.keys; ++k) {
        TEMP_KEY_DEF_BLOCK temp;
        temp.numComponents = 1;
        temp.flags = k == 0 ? 0 : kKeyDuplicates;
        // Key k's block is placed at 14 + 16 * keys + 10 * k; with two keys that is 46 and 56.
        f.SetKey(k, temp, 14 + 16 * s.keys + 10 * k);
        COMPONENT_DEFINITION_AREA comp;
        // Key 0 covers bytes 0–9, the unique ascending number. Key 1 covers bytes 10–15, whose
        // values repeat and so need kKeyDuplicates.
        comp.offset = k == 0 ? 0 : 10;
        comp.length = k == 0 ? 10 : 6;
        f.SetComponent(k, 0, comp);
    }
}

void BM_DataFile(benchmark::State& state, Shape shape) {
    const long n = record_count();
    const std::string path = work_dir() + "/bench.dat";
    double write_rps = 0, read_rps = 0;
    for (auto _ : state) {
        {
            CDataFile f;
            describe(f, path, shape);
            if (!f.Create(1).IsOK()) return state.SkipWithError("create failed");
            CRecord rec(f);
            rec.SetBufferAndStrLen(kRecordLength + 4, kRecordLength, ' ');
            auto t = std::chrono::steady_clock::now();
            for (long i = 0; i < n; ++i) {
                fill_record(rec.data(), i);
                std::uint32_t addr = 0;
                // Relative files take WriteRelativeRecord; every other organisation takes Write.
                const CFStatus s = shape.org == 3 ? f.WriteRelativeRecord(0, addr, rec) : f.Write(addr, rec);
                if (!s.IsOK()) return state.SkipWithError(("write failed: " + s.GetFileStatus()).c_str());
            }
            f.Close();
            // The write time includes Close but not Create.
            write_rps = static_cast<double>(n) / seconds_since(t);
        }
        CDataFile f;
        describe(f, path, shape);
        auto t = std::chrono::steady_clock::now();
        if (!f.Open(0).IsOK()) return state.SkipWithError("open failed");
        CRecord rec(f);
        std::uint32_t addr = 0;
        long count = 0;
        while (f.ReadNext(addr, rec).IsOK()) ++count;
        f.Close();
        read_rps = static_cast<double>(count) / seconds_since(t);
        if (count != n) state.SkipWithError("records lost");
    }
    state.counters["write_rps"] = write_rps;
    state.counters["read_rps"] = read_rps;
    // The ratios are left out when the plain benchmark did not run, for example when a filter
    // excluded it.
    if (g_plain.write > 0) state.counters["write_vs_plain"] = write_rps / g_plain.write;
    if (g_plain.read > 0) state.counters["read_vs_plain"] = read_rps / g_plain.read;
    // The loop's objects are out of scope, so a fresh CDataFile with the same description names
    // the file to delete.
    CDataFile cleanup;
    describe(cleanup, path, shape);
    cleanup.DeleteFileA();
}

}  // namespace

// This is registered first, so g_plain is filled before any BM_DataFile run reads it.
BENCHMARK(BM_PlainFile)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DataFile, line_sequential, Shape{0, 1, 0})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DataFile, sequential_fixed, Shape{1, 0, 0})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DataFile, sequential_variable, Shape{1, 1, 0})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DataFile, relative_fixed, Shape{3, 0, 0})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DataFile, indexed_one_key, Shape{2, 0, 1})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DataFile, indexed_two_keys, Shape{2, 0, 2})->Iterations(1)->Unit(benchmark::kSecond);

// main is written out instead of using BENCHMARK_MAIN, so the shared work directory can be removed
// after every run. The error_code overload keeps a failed removal from throwing.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(work_dir(), ec);
    return 0;
}

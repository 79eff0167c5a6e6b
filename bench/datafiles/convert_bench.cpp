// Converts N records of 100 bytes (200,000 unless ZV_BENCH_RECORDS says otherwise) from a fixed sequential file
// through the conversion program CONVSUB2 in batches of 100, as the progress dialog drives it, into three kinds
// of new file. Beside them, the same input read through the data-file classes alone, and its records written
// into an indexed file by the data-file classes alone (the indexed write the conversion into an indexed file is
// measured against). Counters: records per second, and each conversion's rate as a ratio of the plain read's
// (and, into an indexed file, of the plain indexed write's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/byteorder.h"
#include "fileprogs/layout.h"
#include "langrt/langrt.h"
#include "recordkit/cdatafile.h"

using namespace zv::recordkit;
namespace L = zv::layout;

namespace {

constexpr int kRecordLength = 100;

long record_count() {
    const char* env = std::getenv("ZV_BENCH_RECORDS");
    const long n = env ? std::atol(env) : 0;
    return n > 0 ? n : 200000;
}

std::string work_dir() {
    static const std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zvconv-XXXXXX").string();
        return std::string(::mkdtemp(tmpl.data()));
    }();
    return dir;
}

void describe(CDataFile& f, const std::string& path, int org, int recording, int charset) {
    f.SetFilename(path);
    f.SetOrganization(org);
    f.SetRecordingMode(recording);
    f.SetMaxRecLen(kRecordLength);
    f.SetMinRecLen(recording ? 16 : kRecordLength);
    f.SetFileFormat(3);
    f.SetCharSet(charset);
}

// The input, written once.
const std::string& input_path() {
    static const std::string path = [] {
        const std::string p = work_dir() + "/input.dat";
        CDataFile f;
        describe(f, p, 1, 0, 1);
        f.Create(1);
        CRecord rec(f);
        char head[32];
        for (long i = 0, n = record_count(); i < n; ++i) {
            std::snprintf(head, sizeof head, "%010ld", (i * 7919) % n);
            std::string r(kRecordLength, 'x');
            std::memcpy(r.data(), head, 10);
            rec.Init(r.data(), kRecordLength);
            std::uint32_t addr = 0;
            f.Write(addr, rec);
        }
        f.Close();
        return p;
    }();
    return path;
}

double g_read_rate = 0, g_indexed_write_rate = 0;

// The new file's one key: the record's first 10 bytes, unique.
void add_prime_key(CDataFile& f) {
    f.SetKeyDefSize(14 + 26);
    f.SetNumKeys(1);
    TEMP_KEY_DEF_BLOCK temp;
    temp.numComponents = 1;
    f.SetKey(0, temp, 14 + 16);
    COMPONENT_DEFINITION_AREA comp;
    comp.offset = 0;
    comp.length = 10;
    f.SetComponent(0, 0, comp);
}

void BM_ReadInput(benchmark::State& state) {
    const std::string& path = input_path();
    for (auto _ : state) {
        CDataFile f;
        describe(f, path, 1, 0, 1);
        const auto t = std::chrono::steady_clock::now();
        f.Open(0);
        CRecord rec(f);
        std::uint32_t addr = 0;
        long n = 0;
        for (CFStatus s = f.ReadFirst(addr, rec); s.IsOK(); s = f.ReadNext(addr, rec)) ++n;
        f.Close();
        g_read_rate = static_cast<double>(n) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        state.counters["records_per_s"] = g_read_rate;
    }
}

// The input's records written into a new indexed file as they are read: the work a conversion into an indexed file
// does, without the conversion program.
void BM_IndexedWrite(benchmark::State& state) {
    const std::string& path = input_path();
    for (auto _ : state) {
        CDataFile in, out;
        describe(in, path, 1, 0, 1);
        describe(out, work_dir() + "/plain.dat", 2, 0, 1);
        add_prime_key(out);
        const auto t = std::chrono::steady_clock::now();
        if (!in.Open(0).IsOK() || !out.Create(1).IsOK()) {
            state.SkipWithError("the files did not open");
            return;
        }
        CRecord rec(in);
        std::uint32_t addr = 0;
        long n = 0;
        for (CFStatus s = in.ReadFirst(addr, rec); s.IsOK(); s = in.ReadNext(addr, rec)) {
            std::uint32_t out_addr = 0;
            if (!out.Write(out_addr, rec).IsOK()) {
                state.SkipWithError("an indexed write failed");
                return;
            }
            ++n;
        }
        in.Close();
        out.Close();
        g_indexed_write_rate =
            static_cast<double>(n) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        state.counters["records_per_s"] = g_indexed_write_rate;
        out.DeleteFileA();
    }
}

struct Target {
    int org, recording, charset, code;
};

void BM_Convert(benchmark::State& state, Target target) {
    cobgetfuncaddr(0, "UTILS.LBR");
    cobgetfuncaddr(0, "RECORDKIT.LBR");
    auto convsub2 = reinterpret_cast<int (*)(std::uint8_t*, std::uint8_t*, std::uint8_t*)>(cobgetfuncaddr(0, "CONVSUB2"));
    if (!convsub2) {
        state.SkipWithError("CONVSUB2 is not available");
        return;
    }
    for (auto _ : state) {
        CDataFile in, out;
        describe(in, input_path(), 1, 0, 1);
        describe(out, work_dir() + "/out.dat", target.org, target.recording, target.charset);
        if (target.org == 2) add_prime_key(out);
        FILE_CONTROL_BLOCK a = in.GetFCB(), b = out.GetFCB();
        std::uint8_t control[L::kControlSize] = {};
        control[L::kCtCharSet] = static_cast<std::uint8_t>(target.code);
        const auto t = std::chrono::steady_clock::now();
        zv::base::store_le32(control + L::kCtBatch, 1);
        convsub2(control, a.bytes, b.bytes);
        while (zv::base::load_le16(control + L::kCtResult) == 0 && zv::base::load_le32(control + L::kCtBatch) != 0) {
            control[L::kCtFunction] = 1;
            zv::base::store_le32(control + L::kCtBatch, 100);
            convsub2(control, a.bytes, b.bytes);
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        if (zv::base::load_le16(control + L::kCtResult) != 0) state.SkipWithError("the conversion failed");
        const double rate = zv::base::load_le32(control + L::kCtWritten) / secs;
        state.counters["records_per_s"] = rate;
        if (g_read_rate > 0) state.counters["ratio_to_read"] = rate / g_read_rate;
        if (target.org == 2 && g_indexed_write_rate > 0) state.counters["ratio_to_indexed_write"] = rate / g_indexed_write_rate;
        out.DeleteFileA();
    }
}

}  // namespace

BENCHMARK(BM_ReadInput)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IndexedWrite)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Convert, to_sequential_variable, Target{1, 1, 1, 0})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Convert, to_ebcdic_fixed, Target{1, 0, 2, 6})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Convert, to_indexed, Target{2, 0, 1, 0})->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();

// Benchmarks of the hot paths other components lean on: resolving handles (file control blocks, object
// references) against a plain locked map, and reading settings from the registry (cached while the hive file is
// unchanged) and from a profile (parsed on every call, as the platform's calls read the file each time).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <base/handles.h>
#include <base/profile.h>
#include <base/registry.h>

namespace {

using namespace zv::base;

// Objects, handles and map keys per benchmark; lookups cycle through all of them.
constexpr int kEntries = 1024;

// The statics are built once and shared by every thread of both runs. Each thread starts 7 entries
// further on (thread 2 at handles[14]) and steps through the handles modulo 1024.
void BM_HandleResolve(benchmark::State& state) {
    static HandleTable table;
    static std::vector<int> objects(kEntries);
    static std::vector<Handle> handles = [] {
        std::vector<Handle> h;
        // Registers each int with its size and a third argument of 1, the same value resolve is
        // given.
        for (int& o : objects) h.push_back(table.add(&o, sizeof o, 1));
        return h;
    }();
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
    for (auto _ : state) benchmark::DoNotOptimize(table.resolve(handles[i++ % kEntries], 1));
}
BENCHMARK(BM_HandleResolve)->Threads(1)->Threads(4);

// The baseline: a map from id to pointer under one mutex.
void BM_LockedMapLookup(benchmark::State& state) {
    // Every lookup takes this one mutex, so the 4-thread run measures contention on it.
    static std::mutex m;
    static std::vector<int> objects(kEntries);
    static std::unordered_map<std::uint32_t, void*> map = [] {
        std::unordered_map<std::uint32_t, void*> r;
        for (int i = 0; i < kEntries; ++i) r[static_cast<std::uint32_t>(i + 1)] = &objects[i];
        return r;
    }();
    std::uint32_t i = static_cast<std::uint32_t>(state.thread_index()) * 7;
    for (auto _ : state) {
        std::lock_guard lock(m);
        // i % 1024 + 1 always lands in 1 to 1024, a present key, so find never returns end here: i
        // = 1030 gives key 7.
        benchmark::DoNotOptimize(map.find(i++ % kEntries + 1)->second);
    }
}
BENCHMARK(BM_LockedMapLookup)->Threads(1)->Threads(4);

// Made once per process. mkdtemp replaces XXXXXX in place in d's buffer, and a failure aborts
// because no benchmark could run. main removes the folder.
std::string scratch() {
    static const std::string dir = [] {
        std::string d = (std::filesystem::temp_directory_path() / "zv-base-bench-XXXXXX").string();
        if (::mkdtemp(d.data()) == nullptr) std::abort();
        return d;
    }();
    return dir;
}

void BM_RegistryQuery(benchmark::State& state) {
    ::setenv("ZV_REGISTRY_DIR", scratch().c_str(), 1);
    UniqueHKey key;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Bench\\Tools", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(),
                    nullptr);
    // Setup runs on every call of the benchmark function, rewriting the same 90 values.
    for (int i = 1; i <= 90; ++i) {
        const std::string name = "Menu" + std::to_string(i), text = "Tool number " + std::to_string(i);
        RegSetValueExA(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(text.c_str()),
                       static_cast<std::uint32_t>(text.size() + 1));
    }
    char buf[260];
    // The query asks for "menu45" while "Menu45" was stored, so each pass also covers
    // case-insensitive name matching.
    for (auto _ : state) {
        // Reset each pass because the call overwrites size with the length read.
        std::uint32_t size = sizeof buf;
        benchmark::DoNotOptimize(
            RegQueryValueExA(key.get(), "menu45", nullptr, nullptr, reinterpret_cast<std::uint8_t*>(buf), &size));
    }
}
BENCHMARK(BM_RegistryQuery);

void BM_ProfileRead(benchmark::State& state) {
    const std::string file = scratch() + "/bench.ini";
    for (int i = 1; i <= 90; ++i)
        WritePrivateProfileString("Tools", ("Menu" + std::to_string(i)).c_str(), "Tool", file.c_str());
    char buf[260];
    // Section and key are also asked for in lower case, against "Tools" and "MenuN".
    for (auto _ : state)
        benchmark::DoNotOptimize(GetPrivateProfileString("tools", "menu45", "", buf, sizeof buf, file.c_str()));
}
BENCHMARK(BM_ProfileRead);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // Also creates the folder if no file benchmark ran, so the call always has a path. The
    // error_code overload keeps a failed removal from throwing.
    std::filesystem::remove_all(scratch(), ec);
    return 0;
}

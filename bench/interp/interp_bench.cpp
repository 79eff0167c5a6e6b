// The opcode loop's speed: a loop of short-form arithmetic, compares, a conditional jump and a perform of a
// paragraph, the same loop in the long numeric form on binary items, and a loop of decimal arithmetic and editing
// through the numeric engine, run through the run-time. Items per second are instructions executed per second.
// bench/interp/peers.sh times the loop beside its compiled and Python peers.
#include "icasm/assembler.h"
#include "langrt/langrt.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Per turn of the loop: perform, the paragraph's 0xD8, three short-form operations, the closing 0xD8, then a
// subtract, a compare, the condition and the jump: ten instructions.
constexpr const char* kLoop = R"(
program IPSLOOP
linkage
  COUNT   binary 4
  TOTAL   binary 4
code
  entry IPSLOOP using COUNT, TOTAL
para MAIN
LOOP:
  perform STEP
  sub.4   #1, COUNT
  cmp.4   #0, COUNT
  if.gt
    jump LOOP
  end
  goback  0
para STEP
  add.4   #3, TOTAL
  mul.2   #1, TOTAL
  sub.1   #1, TOTAL
)";

// Per turn: perform, the paragraph's 0xD8, a display add, a packed multiply, accumulator loads, a divide, a
// rounded store, a numeric edit, the closing 0xD8, then a subtract, a compare, the condition and the jump:
// fourteen instructions, nine of them through the numeric engine or the editing routines.
constexpr const char* kDecimalLoop = R"(
program DECLOOP
data
  A       display 7 dec 2 signed    value 1.25
  P       packed 9 dec 3 signed     value 3.5
  Q       display 9 dec 4 signed
  ED      edited "-ZZZ,ZZ9.99"
linkage
  COUNT   binary 4
code
  entry DECLOOP using COUNT
para MAIN
LOOP:
  perform STEP
  sub.4   #1, COUNT
  cmp.4   #0, COUNT
  if.gt
    jump LOOP
  end
  goback  0
para STEP
  naddl   0.01, A
  nmull   1, P
  ld1     P
  ld2     A
  accdiv
  st1r    Q
  nedit   A, ED
)";

// The first loop in the long numeric form on binary items (the numeric engine's add, multiply, subtract and
// compare, both operands binary): ten instructions, five of them through the engine.
constexpr const char* kBinaryLoop = R"(
program BINLOOP
data
  K1      binary 4    value 1
  K3      binary 4    value 3
  K0      binary 4    value 0
linkage
  COUNT   binary 4
  TOTAL   binary 4
code
  entry BINLOOP using COUNT, TOTAL
para MAIN
LOOP:
  perform STEP
  nsub    K1, COUNT
  ncmp    K0, COUNT
  if.gt
    jump LOOP
  end
  goback  0
para STEP
  nadd    K3, TOTAL
  nmul    K1, TOTAL
  nsub    K1, TOTAL
)";

// Runs program `name` (assembled from `source`) `turns` times round its loop per iteration, through the run-time:
// its first parameter is the count, big-endian; items processed are instructions executed.
void run_loop(benchmark::State& state, const char* name, const char* source, uint32_t turns, int per_turn) {
    const fs::path dir = fs::temp_directory_path() / ("zolvm_bench_" + std::string(name) + "_" +
                                                      std::to_string(getpid()));
    fs::create_directories(dir);
    zv::icasm::AssembleResult r = zv::icasm::assemble(source);
    if (!r.image) {
        state.SkipWithError("the loop does not assemble");
        return;
    }
    std::ofstream((dir / (std::string(name) + ".int")).string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(r.image->program.data()),
               static_cast<std::streamsize>(r.image->program.size()));
    setenv("ZV_PROGRAM_PATH", dir.c_str(), 1);
    auto* items = static_cast<uint8_t*>(rtAlloc(8, 0, nullptr, 0));
    for (auto _ : state) {
        items[0] = static_cast<uint8_t>(turns >> 24);
        items[1] = static_cast<uint8_t>(turns >> 16);
        items[2] = static_cast<uint8_t>(turns >> 8);
        items[3] = static_cast<uint8_t>(turns);
        void* args[2] = {items, items + 4};
        benchmark::DoNotOptimize(cobcall(name, 2, args));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * turns * per_turn);
    rtFree(items, 0, 0);
    cobcancel(name);
    fs::remove_all(dir);
}

void BM_ShortFormLoop(benchmark::State& state) {
    run_loop(state, "IPSLOOP", kLoop, 100000, 10);
}
BENCHMARK(BM_ShortFormLoop)->Unit(benchmark::kMillisecond);

void BM_DecimalLoop(benchmark::State& state) {
    run_loop(state, "DECLOOP", kDecimalLoop, 20000, 14);
}
BENCHMARK(BM_DecimalLoop)->Unit(benchmark::kMillisecond);

void BM_BinaryLongFormLoop(benchmark::State& state) {
    run_loop(state, "BINLOOP", kBinaryLoop, 100000, 10);
}
BENCHMARK(BM_BinaryLongFormLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The opcode loop's speed: a loop of short-form arithmetic, compares, a conditional jump and a perform of a
// paragraph, and a loop of decimal arithmetic and editing through the numeric engine, run through the run-time.
// Items per second are instructions executed per second.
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
constexpr int kInstructionsPerTurn = 10;
constexpr uint32_t kTurns = 100000;

void BM_ShortFormLoop(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("zolvm_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    zv::icasm::AssembleResult r = zv::icasm::assemble(kLoop);
    if (!r.image) {
        state.SkipWithError("the loop does not assemble");
        return;
    }
    std::ofstream((dir / "IPSLOOP.int").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(r.image->program.data()),
               static_cast<std::streamsize>(r.image->program.size()));
    setenv("ZV_PROGRAM_PATH", dir.c_str(), 1);
    auto* items = static_cast<uint8_t*>(rtAlloc(8, 0, nullptr, 0));
    for (auto _ : state) {
        items[0] = static_cast<uint8_t>(kTurns >> 24);
        items[1] = static_cast<uint8_t>(kTurns >> 16);
        items[2] = static_cast<uint8_t>(kTurns >> 8);
        items[3] = static_cast<uint8_t>(kTurns);
        void* args[2] = {items, items + 4};
        benchmark::DoNotOptimize(cobcall("IPSLOOP", 2, args));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTurns * kInstructionsPerTurn);
    rtFree(items, 0, 0);
    cobcancel("IPSLOOP");
    fs::remove_all(dir);
}
BENCHMARK(BM_ShortFormLoop)->Unit(benchmark::kMillisecond);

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
constexpr int kDecimalInstructionsPerTurn = 14;
constexpr uint32_t kDecimalTurns = 20000;

void BM_DecimalLoop(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("zolvm_bench_dec_" + std::to_string(getpid()));
    fs::create_directories(dir);
    zv::icasm::AssembleResult r = zv::icasm::assemble(kDecimalLoop);
    if (!r.image) {
        state.SkipWithError("the loop does not assemble");
        return;
    }
    std::ofstream((dir / "DECLOOP.int").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(r.image->program.data()),
               static_cast<std::streamsize>(r.image->program.size()));
    setenv("ZV_PROGRAM_PATH", dir.c_str(), 1);
    auto* count = static_cast<uint8_t*>(rtAlloc(4, 0, nullptr, 0));
    for (auto _ : state) {
        count[0] = static_cast<uint8_t>(kDecimalTurns >> 24);
        count[1] = static_cast<uint8_t>(kDecimalTurns >> 16);
        count[2] = static_cast<uint8_t>(kDecimalTurns >> 8);
        count[3] = static_cast<uint8_t>(kDecimalTurns);
        void* args[1] = {count};
        benchmark::DoNotOptimize(cobcall("DECLOOP", 1, args));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDecimalTurns * kDecimalInstructionsPerTurn);
    rtFree(count, 0, 0);
    cobcancel("DECLOOP");
    fs::remove_all(dir);
}
BENCHMARK(BM_DecimalLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

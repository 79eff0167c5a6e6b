// One program run by two threads at once, many times, through the run-time (zolvm_mt): each run has its own
// frame, control stack and parameters, and the shared load record is only read.
#include "icasm/assembler.h"
#include "langrt/langrt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// COUNT and TOTAL are the caller's bytes. STEP runs once per count, adding 3, so COUNT 5 leaves
// TOTAL 15 and COUNT 0, and goback returns 7.
constexpr const char* kLooper = R"(
program LOOPER
linkage
  COUNT   binary 4
  TOTAL   binary 4
code
  entry LOOPER using COUNT, TOTAL
para MAIN
  move.4  #0, TOTAL
LOOP:
  perform STEP
  sub.4   #1, COUNT
  cmp.4   #0, COUNT
  if.gt
    jump LOOP
  end
  goback  7
para STEP
  add.4   #3, TOTAL
)";

// Reads a big-endian 4-byte item: the bytes 00 00 00 0F give 15.
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

TEST(ThreadsRun, TwoThreadsRunOneProgramManyTimes) {
    langrt_set_error_policy(kRtErrorsReturn);
    const fs::path dir = fs::temp_directory_path() / ("zolvm_threads_run_" + std::to_string(getpid()));
    fs::create_directories(dir);
    zv::icasm::AssembleResult r = zv::icasm::assemble(kLooper);
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("looper", r.errors);
    // Only the program image is written; LOOPER has no overlay segments.
    std::ofstream((dir / "LOOPER.int").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(r.image->program.data()),
               static_cast<std::streamsize>(r.image->program.size()));
    setenv("ZV_PROGRAM_PATH", dir.c_str(), 1);

    // Failures are counted here and checked after the join, with no test assertions inside the
    // threads. The counter is atomic because both threads add to it.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([t, &failures] {
            // Each thread has its own 8 bytes: COUNT in bytes 0 to 3 and TOTAL in bytes 4 to 7.
            // Runs on the two threads never share parameters.
            auto* items = static_cast<uint8_t*>(rtAlloc(8, 0, nullptr, 0));
            for (int i = 0; i < 300; ++i) {
                // The count runs from 1 to 17 and is offset by the thread, so the two threads run
                // different lengths at once. For example, i=16 and t=1 gives 17 % 17 = 0, so the
                // count is 1.
                const uint32_t count = 1 + static_cast<uint32_t>((i + t) % 17);
                // Setting the low byte is enough, since the count never passes 17. TOTAL needs no
                // reset because the program's move.4 zeroes it.
                items[0] = items[1] = items[2] = 0;
                items[3] = static_cast<uint8_t>(count);
                void* args[2] = {items, items + 4};
                // A good run returns 7, leaves TOTAL at 3 times the count and counts COUNT down to
                // 0.
                if (cobcall("LOOPER", 2, args) != 7 || be32(items + 4) != 3 * count || be32(items) != 0) ++failures;
            }
            rtFree(items, 0, 0);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Cancelled once, after both threads have finished with the program.
    EXPECT_EQ(cobcancel("LOOPER"), 0);
    unsetenv("ZV_PROGRAM_PATH");
    fs::remove_all(dir);
}

// Accumulators carry values from one instruction to the next: each thread has a work area of its own, so two
// threads multiplying at once never see each other's operands.
constexpr const char* kMultiplier = R"(
program MULTIPLY
linkage
  A       display 5 dec 2
  B       display 5 dec 2
  C       display 9 dec 4
code
  entry MULTIPLY using A, B, C
para MAIN
  ld1     A
  ld2     B
  perform SPIN
  accmul
  st1     C
  goback  0
para SPIN
  naddl   0, A
  ncmp    A, B
)";

TEST(ThreadsRun, TwoThreadsKeepTheirOwnAccumulators) {
    langrt_set_error_policy(kRtErrorsReturn);
    const fs::path dir = fs::temp_directory_path() / ("zolvm_threads_acc_" + std::to_string(getpid()));
    fs::create_directories(dir);
    zv::icasm::AssembleResult r = zv::icasm::assemble(kMultiplier);
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("multiply", r.errors);
    std::ofstream((dir / "MULTIPLY.int").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(r.image->program.data()),
               static_cast<std::streamsize>(r.image->program.size()));
    setenv("ZV_PROGRAM_PATH", dir.c_str(), 1);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([t, &failures] {
            // 19 bytes: A in 0 to 4, B in 5 to 9 and C in 10 to 18, all display digits.
            auto* items = static_cast<char*>(rtAlloc(19, 0, nullptr, 0));
            for (int i = 0; i < 300; ++i) {
                // 1.00-9.99 times 1.00 or 2.00: the product as 9 digits with 4 decimal places.
                const int a = 100 + (i * 37 + t) % 900;
                // b is 100 or 200, which is 1.00 or 2.00 at two decimal places, so the two threads
                // multiply by different factors.
                const int b = 100 * (t + 1);
                // With a size of 6, snprintf writes 5 digits and a NUL. A's NUL at byte 5 is
                // overwritten by B, and B's NUL at byte 10 falls in C, which the program writes.
                std::snprintf(items, 6, "%05d", a);
                std::snprintf(items + 5, 6, "%05d", b);
                void* args[3] = {items, items + 5, items + 10};
                char expected[10];
                // With two decimals on each side, the integer product carries four. For example,
                // 137 × 200 gives 000027400, which is 2.7400.
                std::snprintf(expected, sizeof expected, "%09d", a * b);
                // C has no terminator, so exactly its 9 bytes are compared.
                if (cobcall("MULTIPLY", 3, args) != 0 || std::string(items + 10, 9) != expected) ++failures;
            }
            rtFree(items, 0, 0);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(cobcancel("MULTIPLY"), 0);
    unsetenv("ZV_PROGRAM_PATH");
    fs::remove_all(dir);
}

// Two overlay segments of one program, each run by its own thread, many times (segment 51's loop lies at other
// offsets than segment 50's): a run's segment code is its own, so a thread that reads the other segment into the
// program's overlay area never changes what another runs.
constexpr const char* kSegments = R"(
program SEGS
linkage
  CHOICE  binary 4
  COUNT   binary 4
  TOTAL   binary 4
code
  entry SEGS using CHOICE, COUNT, TOTAL
para MAIN
  move.4  #0, TOTAL
  cmp.4   #0, CHOICE
  if.eq
    perform FIFTY
  else
    perform FIFTY-ONE
  end
  goback  7

segment 50
para FIFTY
LOOP50:
  add.4   #3, TOTAL
  sub.4   #1, COUNT
  cmp.4   #0, COUNT
  if.gt
    jump LOOP50
  end

segment 51
para FIFTY-ONE
  nop
  nop
  nop
LOOP51:
  add.4   #5, TOTAL
  sub.4   #1, COUNT
  cmp.4   #0, COUNT
  if.gt
    jump LOOP51
  end
)";

TEST(ThreadsRun, TwoThreadsRunTwoOverlaySegmentsOfOneProgram) {
    langrt_set_error_policy(kRtErrorsReturn);
    const fs::path dir = fs::temp_directory_path() / ("zolvm_threads_seg_" + std::to_string(getpid()));
    fs::create_directories(dir);
    zv::icasm::AssembleResult r = zv::icasm::assemble(kSegments);
    ASSERT_TRUE(r.image) << zv::icasm::format_diagnostics("segs", r.errors);
    auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream((dir / name).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    put("SEGS.int", r.image->program);
    // Each segment file is named SEGS.i followed by its number, beside SEGS.int, which is where
    // the loader reads segments on demand.
    for (const auto& segment : r.image->segments) put("SEGS.i" + std::to_string(segment.number), segment.file);
    setenv("ZV_PROGRAM_PATH", dir.c_str(), 1);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([t, &failures] {
            auto* items = static_cast<uint8_t*>(rtAlloc(12, 0, nullptr, 0));
            // 3000 rounds, so reads of the two segments into the one overlay area interleave many
            // times.
            for (int i = 0; i < 3000; ++i) {
                const uint32_t count = 1 + static_cast<uint32_t>((i + t) % 41);
                std::memset(items, 0, 12);
                // CHOICE is the thread number: thread 0 performs FIFTY in segment 50 and thread 1
                // performs FIFTY-ONE in segment 51, so the two threads need different segments at
                // the same time.
                items[3] = static_cast<uint8_t>(t);
                items[7] = static_cast<uint8_t>(count);
                void* args[3] = {items, items + 4, items + 8};
                // Segment 50 adds 3 per turn and segment 51 adds 5. Thread 1 with count 4 must end
                // with TOTAL 20.
                const uint32_t step = t == 0 ? 3 : 5;
                if (cobcall("SEGS", 3, args) != 7 || be32(items + 8) != step * count) ++failures;
            }
            rtFree(items, 0, 0);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(cobcancel("SEGS"), 0);
    unsetenv("ZV_PROGRAM_PATH");
    fs::remove_all(dir);
}

}  // namespace

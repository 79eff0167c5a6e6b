// zolvm_mt under threads: loads, cancels, first-use areas and segment reads of a shared program, run at once.
#include "fixture.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace zolvm::test {
namespace {

using ThreadsTest = RuntimeTest;

// Four threads each load and unload a program of their own name 50 times, so registrations of
// different names overlap.
TEST_F(ThreadsTest, ProgramsLoadAndCancelOnManyThreadsAtOnce) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            const std::string name = "THREAD" + std::to_string(t);
            ProgramSpec s;
            s.entries = {{name}};
            const Bytes bytes = program(s).bytes;
            const std::string file = "/p/" + name + ".int";
            for (int i = 0; i < 50; ++i) {
                LoadOutcome o = load(bytes, file.c_str(), name.c_str());
                // Each load must succeed, be registered under its name as this entry, and have
                // working data.
                if (o.result != 1 || rtEntry741(name.c_str(), 0, 0) != o.entry || !working_data(o.record())) ++failures;
                if (unload(o) != 0) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    expect_clean();
}

TEST_F(ThreadsTest, SharedProgramAreasAndSegmentsAreSetUpOnce) {
    const fs::path dir = fs::temp_directory_path() / ("zolvm_threads_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // A segment header like the one in the segment tests: zeros with the record type "seg " at
    // offset 152.
    std::string block(256, '\0');
    block.replace(152, 4, "seg ");
    std::ofstream((dir / "SHARED.i50").string(), std::ios::binary) << block << "ABCDEFGH";
    ProgramSpec s;
    s.entries = {{"SHARED"}};
    s.overlay_size = 8;
    s.data_refs = {0, 0, 16};
    s.segment_tables.assign(200, 0);
    // Segment 50 is 8 bytes long, the same as the overlay area.
    s.segment_tables[1] = 8;
    LoadOutcome o = load(program(s).bytes, (dir / "SHARED.int").c_str(), "SHARED");
    ASSERT_EQ(o.result, 1);
    std::atomic<int> failures{0};
    // Each thread stores its first working_data pointer, and the checks below require all four to
    // be the same area.
    std::vector<uint8_t*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            seen[t] = working_data(o.record());
            for (int i = 0; i < 20; ++i) {
                auto* area = static_cast<uint8_t*>(o.entry->callbacks->load_segment(nullptr, o.entry, 50));
                if (area != o.record()->overlay_area) ++failures;
                int error = 0;
                // This call must succeed on every thread while the others are reading the segment.
                if (!resolve_reference(o.record(), nullptr, 0, 0, 0, &error)) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (uint8_t* p : seen) EXPECT_EQ(p, seen[0]);
    // After all the concurrent reads, the overlay area still holds segment 50's bytes whole.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(o.record()->overlay_area), 8), "ABCDEFGH");
    unload(o);
    fs::remove_all(dir);
    expect_clean();
}

}  // namespace
}  // namespace zolvm::test

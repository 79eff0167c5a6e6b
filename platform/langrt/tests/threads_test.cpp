// langrt_mt under threads: group loading, names, exit procedures, the registry and the arena, all at once.
#include "langrt/langrt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void noop() {}

// Four threads run 100 rounds each; failures only bump an atomic counter, which is checked once
// after every thread has joined.
TEST(RuntimeThreads, ConcurrentUseOfTheSharedTables) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 100; ++i) {
                if (!cobgetfuncaddr(0, "UTILS.LBR") || !cobgetfuncaddr(0, "FHREDIR")) ++failures;
                const int handle = cobpostexitproc(t, noop);
                if (handle <= 0 || cobremoveexitproc(handle) != 0) ++failures;
                RtEntryHead e{};
                // Names like "T2_37" are unique per thread and round, so the lookup by name must
                // answer this thread's own stack entry.
                const std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
                std::memcpy(e.name, name.c_str(), name.size());
                e.name_length = static_cast<uint32_t>(name.size());
                RtEntryTable* table = rtEntry740(nullptr, 1, nullptr);
                if (rtEntry738(table, &e) != 0 || !rtEntry739(nullptr, table, 1, nullptr)) ++failures;
                // The entry is handed to rtEntry742 in the same round, while e is still in scope.
                if (rtEntry741(name.c_str(), 0, 0) != &e || rtEntry742(&e, -1) != 0) ++failures;
                // Sizes run from 16 to 115 bytes, and each block is freed in the same round.
                void* block = rtAlloc(static_cast<size_t>(16 + i), 0, nullptr, 0);
                if (!block) ++failures;
                rtFree(block, 0, 1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace

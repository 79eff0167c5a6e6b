// Several threads, each with its own files, drive the handler at once: the open-file registry, the handle
// table and the per-thread key block of the header reader must keep them apart.
#include <gtest/gtest.h>

#include <thread>

#include "fcd_fixture.h"

namespace zv::fileprogs::test {
namespace {

using fcd::Op;

TEST(Threads, IndependentFilesOnIndependentThreads) {
    TempDir dir;
    constexpr int kThreads = 4, kRecords = 200;
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Shape shape{2, 0, 12, 12, {key(0, 6, KeyDefinition::kPrime), key(6, 2, KeyDefinition::kDuplicates)}};
            const std::string path = dir.file("t" + std::to_string(t) + ".dat");
            {
                TestFcd f(path, shape);
                if (f.open_as(Op::OpenOutput) != "00") return;
                for (int i = 0; i < kRecords; ++i) {
                    char rec[16];
                    std::snprintf(rec, sizeof rec, "%06d%02dabcd", kRecords - i, i % 5);
                    if (f.write(rec).substr(0, 1) != "0") return;
                }
            }
            std::vector<std::uint8_t> fcb(697, 0);
            DFSREADFILEINFO(path.c_str(), fcb.data());
            if (status_text(fcb.data() + 597) != "00") return;
            TestFcd f(path, shape);
            if (f.open_as(Op::OpenInput) != "00") return;
            std::string last;
            while (f.call(Op::ReadNext) == "00") {
                if (f.record() <= last) return;
                last = f.record();
                ++good[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kRecords) << "thread " << t;
}

}  // namespace
}  // namespace zv::fileprogs::test

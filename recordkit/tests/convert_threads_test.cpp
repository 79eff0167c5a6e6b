// Conversions on several threads at once, each with its own control block and files: the conversion program's
// session table must keep them apart, and every conversion must end complete.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/byteorder.h"
#include "fileprogs/layout.h"
#include "langrt/langrt.h"
#include "recordkit/cdatafile.h"
#include "recordkit/ctime.h"
#include "temp_dir.h"

namespace zv::recordkit {
namespace {

namespace L = zv::layout;

void describe(CDataFile& f, const std::string& path, int org) {
    f.SetFilename(path);
    f.SetOrganization(org);
    f.SetRecordingMode(1);
    f.SetMinRecLen(1);
    f.SetMaxRecLen(16);
    f.SetFileFormat(3);
    f.SetCharSet(1);
}

TEST(ConvertThreads, ConversionsOnTheirOwnBlocksRunSideBySide) {
    cobgetfuncaddr(0, "UTILS.LBR");
    cobgetfuncaddr(0, "RECORDKIT.LBR");
    auto convsub2 = reinterpret_cast<int (*)(std::uint8_t*, std::uint8_t*, std::uint8_t*)>(cobgetfuncaddr(0, "CONVSUB2"));
    ASSERT_NE(convsub2, nullptr);
    test::TempDir dir;
    constexpr int kThreads = 4, kRecords = 300;
    std::vector<std::uint32_t> written(kThreads, 0);
    std::vector<int> results(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CDataFile in, out;
            describe(in, dir.file("in" + std::to_string(t) + ".dat"), 1);
            if (!in.Create(1).IsOK()) return;
            CRecord rec(in);
            for (int i = 0; i < kRecords; ++i) {
                const std::string r = std::to_string(t) + "-" + std::to_string(i);
                rec.Init(r.data(), static_cast<int>(r.size()));
                std::uint32_t addr = 0;
                in.Write(addr, rec);
            }
            in.Close();
            describe(out, dir.file("out" + std::to_string(t) + ".dat"), 3);
            FILE_CONTROL_BLOCK a = in.GetFCB(), b = out.GetFCB();
            std::uint8_t control[L::kControlSize] = {};
            base::store_le32(control + L::kCtBatch, 1);
            convsub2(control, a.bytes, b.bytes);
            while (base::load_le16(control + L::kCtResult) == 0 && base::load_le32(control + L::kCtBatch) != 0) {
                control[L::kCtFunction] = 1;
                base::store_le32(control + L::kCtBatch, 7);
                convsub2(control, a.bytes, b.bytes);
            }
            results[t] = base::load_le16(control + L::kCtResult);
            written[t] = base::load_le32(control + L::kCtWritten);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], 0) << "thread " << t;
        EXPECT_EQ(written[t], static_cast<std::uint32_t>(kRecords)) << "thread " << t;
    }
}

// File times are made on many threads at once with no TZ set, where the C library's own time-zone state is
// easiest to disturb: every thread's dates must come back as given, and the thread sanitizer must see no race.
TEST(ConvertThreads, FileTimesAreMadeOnManyThreadsAtOnce) {
    const char* const before = std::getenv("TZ");
    const std::string kept = before ? before : "";
    ::unsetenv("TZ");
    constexpr int kThreads = 4;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const CTime when(2000 + t, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0);
                if (when.GetYear() != 2000 + t || when.GetHour() != i % 24) ++wrong[t];
            }
        });
    for (auto& th : threads) th.join();
    if (before) ::setenv("TZ", kept.c_str(), 1);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace zv::recordkit

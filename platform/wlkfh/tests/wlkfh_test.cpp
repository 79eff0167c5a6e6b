// The file handler stand-in: records stored for real, reopened and appended, read back by key, damaged input
// refused, and its fault-injection points.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "wlkfh/wlkfh.h"

namespace {

namespace fs = std::filesystem;

// A trace-like record: 4-byte key, then filler up to `length`.
std::vector<uint8_t> keyed_record(uint32_t key, std::size_t length) {
    std::vector<uint8_t> r(length, static_cast<uint8_t>(key));
    for (int i = 0; i < 4; ++i) r[static_cast<std::size_t>(i)] = static_cast<uint8_t>(key >> (8 * i));
    return r;
}

class Wlkfh : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("wlkfh-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        wlkfh_fault_reset();
    }
    void TearDown() override {
        hBt_WLK_ISAM_Deinit();
        wlkfh_fault_reset();
        fs::remove_all(dir_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    static std::vector<uint8_t> record(uint32_t key, std::size_t length) { return keyed_record(key, length); }

    fs::path dir_;
};

TEST_F(Wlkfh, StoresRecordsAndReadsThemBackAfterReopening) {
    uint32_t h = 0;
    ASSERT_EQ(hBt_WLK_ISAM_Open(&h, path("t.trc").c_str(), kWlkfhKindTrace, 46, 4096), 0);
    ASSERT_NE(h, 0u);
    for (uint32_t k = 1; k <= 3; ++k) ASSERT_EQ(hBt_WLK_ISAM_Write(h, record(k, 46 + k).data(), 46 + k), 0);
    ASSERT_EQ(hBt_WLK_ISAM_Close(h), 0);
    hBt_WLK_ISAM_FreeHandle(h);

    // Reopening appends; reading starts at a key.
    ASSERT_EQ(hBt_WLK_ISAM_Open(&h, path("t.trc").c_str(), kWlkfhKindTrace, 46, 4096), 0);
    ASSERT_EQ(hBt_WLK_ISAM_Write(h, record(4, 100).data(), 100), 0);
    ASSERT_EQ(hBt_WLK_ISAM_Start(h, 2), 0);
    std::vector<uint8_t> buf(4096);
    uint32_t len = 0;
    std::vector<uint32_t> lengths;
    while (hBt_WLK_ISAM_Read(h, buf.data(), static_cast<uint32_t>(buf.size()), &len) == WLKFH_READ_OK)
        lengths.push_back(len);
    EXPECT_EQ(lengths, (std::vector<uint32_t>{48, 49, 100}));
    EXPECT_EQ(hBt_WLK_ISAM_Start(h, 99), 23);
    EXPECT_EQ(fs::file_size(path("t.trc")), 32u + (4 + 47) + (4 + 48) + (4 + 49) + (4 + 100));
}

TEST_F(Wlkfh, RefusesBadArgumentsRecordsAndForeignFiles) {
    uint32_t h = 0;
    EXPECT_EQ(hBt_WLK_ISAM_Open(nullptr, path("x").c_str(), 1, 46, 4096), WLKFH_BAD_ARGUMENT);
    EXPECT_EQ(hBt_WLK_ISAM_Open(&h, path("x").c_str(), 3, 46, 4096), WLKFH_BAD_ARGUMENT);
    EXPECT_EQ(hBt_WLK_ISAM_Open(&h, path("x").c_str(), 1, 5000, 4096), WLKFH_BAD_ARGUMENT);

    std::ofstream(path("notes.txt")) << "someone else's file, not to be appended to\n";
    EXPECT_EQ(hBt_WLK_ISAM_Open(&h, path("notes.txt").c_str(), 1, 46, 4096), WLKFH_BAD_FILE);
    EXPECT_EQ(h, 0u);

    // A data file is not reopened as a trace file.
    ASSERT_EQ(hBt_WLK_ISAM_Open(&h, path("d.trc").c_str(), kWlkfhKindData, 15, 63488), 0);
    hBt_WLK_ISAM_FreeHandle(h);
    EXPECT_EQ(hBt_WLK_ISAM_Open(&h, path("d.trc").c_str(), kWlkfhKindTrace, 46, 4096), WLKFH_BAD_FILE);

    ASSERT_EQ(hBt_WLK_ISAM_Open(&h, path("t.trc").c_str(), kWlkfhKindTrace, 46, 4096), 0);
    EXPECT_EQ(hBt_WLK_ISAM_Write(h, record(1, 45).data(), 45), -1);  // shorter than a header
    EXPECT_EQ(hBt_WLK_ISAM_Write(h, nullptr, 46), -1);
    EXPECT_EQ(hBt_WLK_ISAM_Write(h + 1, record(1, 46).data(), 46), -1);  // no such handle
    EXPECT_EQ(fs::file_size(path("t.trc")), 32u);
    hBt_WLK_ISAM_FreeHandle(0);  // ignored
}

TEST_F(Wlkfh, DeinitClosesEverythingAndOpenWorksAgain) {
    uint32_t a = 0, b = 0;
    ASSERT_EQ(hBt_WLK_ISAM_Open(&a, path("a.trc").c_str(), 1, 46, 4096), 0);
    ASSERT_EQ(hBt_WLK_ISAM_Open(&b, path("b.trc").c_str(), 2, 15, 63488), 0);
    EXPECT_EQ(wlkfh_open_files(), 2);
    hBt_WLK_ISAM_Deinit();
    EXPECT_EQ(wlkfh_open_files(), 0);
    EXPECT_EQ(wlkfh_handles_in_use(), 0);
    hBt_WLK_ISAM_FreeHandle(a);  // after Deinit: harmless
    ASSERT_EQ(hBt_WLK_ISAM_Open(&a, path("a.trc").c_str(), 1, 46, 4096), 0);
    EXPECT_EQ(hBt_WLK_ISAM_Write(a, record(7, 46).data(), 46), 0);
}

TEST_F(Wlkfh, FaultsFireOnTheNthCallOnly) {
    uint32_t h = 0;
    wlkfh_fail_open(2);
    ASSERT_EQ(hBt_WLK_ISAM_Open(&h, path("a.trc").c_str(), 1, 46, 4096), 0);
    uint32_t h2 = 0;
    EXPECT_EQ(hBt_WLK_ISAM_Open(&h2, path("b.trc").c_str(), 1, 46, 4096), WLKFH_INJECTED);
    EXPECT_EQ(hBt_WLK_ISAM_Open(&h2, path("b.trc").c_str(), 1, 46, 4096), 0);

    wlkfh_fail_write(3);
    std::vector<int> results;
    for (uint32_t k = 1; k <= 4; ++k) results.push_back(hBt_WLK_ISAM_Write(h, record(k, 46).data(), 46));
    EXPECT_EQ(results, (std::vector<int>{0, 0, -1, 0}));
    EXPECT_EQ(fs::file_size(path("a.trc")), 32u + 3 * 50);  // the failed record left nothing behind

    wlkfh_fail_close(1);
    EXPECT_EQ(hBt_WLK_ISAM_Close(h), WLKFH_INJECTED);
    EXPECT_EQ(wlkfh_open_files(), 1);  // closed all the same
}

TEST_F(Wlkfh, GateHoldsWritesUntilOpened) {
    uint32_t h = 0;
    ASSERT_EQ(hBt_WLK_ISAM_Open(&h, path("g.trc").c_str(), 1, 46, 4096), 0);
    wlkfh_gate_close();
    std::atomic<int> result{99};
    std::thread writer([&] { result = hBt_WLK_ISAM_Write(h, record(1, 46).data(), 46); });
    while (wlkfh_blocked_writers() == 0) std::this_thread::yield();
    EXPECT_EQ(result.load(), 99);
    wlkfh_gate_open();
    writer.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(wlkfh_write_calls(), 1);
}

// The keys of every record in the file, in file order.
std::vector<uint32_t> keys_in(uint32_t h) {
    std::vector<uint32_t> keys;
    std::vector<uint8_t> buf(4096);
    uint32_t len = 0;
    if (hBt_WLK_ISAM_Start(h, 0) != 0) return keys;
    while (hBt_WLK_ISAM_Read(h, buf.data(), static_cast<uint32_t>(buf.size()), &len) == WLKFH_READ_OK)
        keys.push_back(buf[0] | buf[1] << 8 | buf[2] << 16 | static_cast<uint32_t>(buf[3]) << 24);
    return keys;
}

// A batch of records to write: keys from `first`, with the given lengths.
struct Batch {
    std::vector<std::vector<uint8_t>> records;
    std::vector<const void*> pointers;
    std::vector<uint16_t> lengths;
    Batch(uint32_t first, std::vector<uint16_t> ls) : lengths(std::move(ls)) {
        for (uint16_t l : lengths) records.push_back(keyed_record(first++, l));
        for (const auto& r : records) pointers.push_back(r.data());
    }
    int write(uint32_t h, uint32_t* written) {
        return hBt_WLK_ISAM_WriteBatch(h, pointers.data(), lengths.data(), static_cast<uint32_t>(lengths.size()),
                                       written);
    }
};

// A batch is one call and one append; it stops at the first record that cannot go (a bad length, an injected
// failure), keeping those before it and nothing after.
TEST_F(Wlkfh, WriteBatchAppendsInOrderAndStopsAtTheFirstFailure) {
    uint32_t h = 0, written = 99;
    ASSERT_EQ(hBt_WLK_ISAM_Open(&h, path("b.trc").c_str(), kWlkfhKindTrace, 46, 4096), 0);
    Batch whole(1, {46, 100, 47, 4096, 46});
    EXPECT_EQ(whole.write(h, &written), 0);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(wlkfh_write_entries(), 1);
    EXPECT_EQ(wlkfh_write_calls(), 5);
    EXPECT_EQ(fs::file_size(path("b.trc")), 32u + 5 * 4 + 46 + 100 + 47 + 4096 + 46);

    Batch short_third(6, {46, 46, 45, 46});  // the third is shorter than a header
    EXPECT_EQ(short_third.write(h, &written), -1);
    EXPECT_EQ(written, 2u);
    wlkfh_fail_write(2);
    Batch injected(8, {46, 46, 46});
    EXPECT_EQ(injected.write(h, &written), -1);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(hBt_WLK_ISAM_WriteBatch(h, nullptr, nullptr, 0, &written), 0);
    EXPECT_EQ(keys_in(h), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// When the system takes only part of a batch (here the file-size limit), the records it took whole stay and the
// part of the next one is cut back: the file reads cleanly.
TEST_F(Wlkfh, APartlyWrittenBatchKeepsOnlyWholeRecords) {
    uint32_t h = 0, written = 99;
    ASSERT_EQ(hBt_WLK_ISAM_Open(&h, path("p.trc").c_str(), kWlkfhKindTrace, 46, 4096), 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 32 + 2 * 50 + 20;  // room for two records of 46 bytes and 20 bytes of the third
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Batch batch(1, {46, 46, 46, 46});
    const int rc = batch.write(h, &written);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(fs::file_size(path("p.trc")), 32u + 2 * 50);
    EXPECT_EQ(keys_in(h), (std::vector<uint32_t>{1, 2}));
}

}  // namespace

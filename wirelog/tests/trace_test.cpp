// Trace records as the library writes them: front, data and network records byte by byte, the results of the
// entries, secrets kept out, and many threads tracing at once.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#include "trace_fixture.h"

namespace wltest {
namespace {

uint32_t le32(const Record& r, std::size_t at) {
    return static_cast<uint32_t>(r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24);
}
uint16_t le16(const Record& r, std::size_t at) {
    return static_cast<uint16_t>(r[at] | r[at + 1] << 8);
}
void put32(Record& r, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(Record& r, std::size_t at, uint32_t v) {
    r[at] = static_cast<uint8_t>(v);
    r[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint32_t gettid32() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

// The header that every record starts with, as laid out for the format (time is taken from the record).
Record expected_header(const Record& got, uint32_t seq, uint16_t flags, unsigned code, unsigned transport,
                       unsigned direction) {
    Record h(46, 0);
    put32(h, 0, seq);
    put32(h, 4, le32(got, 4));
    put16(h, 8, 1);
    put32(h, 10, static_cast<uint32_t>(getpid()));
    put32(h, 14, gettid32());
    put16(h, 18, flags);
    h[22] = 2;
    h[28] = static_cast<uint8_t>(transport);
    put16(h, 29, code);
    h[31] = static_cast<uint8_t>(direction);
    return h;
}

TEST_F(TraceTest, FrontRecordHasTheGoldenLayout) {
    load();
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    const uint32_t t0 = static_cast<uint32_t>(std::time(nullptr));
    hBt_WLK_front_block b{};
    b.value1 = 7;
    b.value2 = 9;
    b.transport = 2;
    b.w8 = 0x11223344;
    b.w40 = 5;
    b.w20 = 0xDEAD;  // not part of verb 3's fields
    ASSERT_EQ(front(3, b), 0);
    unload();
    const uint32_t t1 = static_cast<uint32_t>(std::time(nullptr));

    auto rs = records("t.trc");
    ASSERT_EQ(rs.size(), 1u);
    const Record& r = rs[0];
    ASSERT_EQ(r.size(), 54u);
    Record want = expected_header(r, 1, 0x60, 3, 2, 1);
    want[20] = 7;
    want[21] = 9;
    put32(want, 32, 0x11223344);
    put16(want, 44, 8);
    want.resize(54, 0);
    put32(want, 46, 0x11223344);
    put32(want, 50, 5);
    EXPECT_EQ(r, want);
    // The record's time is the clock's while the call ran: between the readings taken before and after it.
    EXPECT_GE(le32(r, 4), t0);
    EXPECT_LE(le32(r, 4), t1);
}

TEST_F(TraceTest, EveryVerbPlacesItsWords) {
    struct Row {
        unsigned verb;
        std::size_t length;
        unsigned key1, key2, key3;  // which word each header key holds (0: none)
    };
    // Lengths and key words per verb, as the record format lays them out.
    // clang-format off
    const Row rows[] = {
        {1, 272, 8, 0, 0}, {2, 272, 8, 0, 0}, {3, 8, 8, 0, 0},       {4, 8, 8, 0, 0},       {5, 532, 0, 20, 36},
        {6, 532, 0, 20, 36}, {7, 8, 0, 20, 0}, {10, 8, 0, 20, 0},     {11, 24, 0, 20, 36},   {12, 24, 0, 20, 36},
        {13, 28, 0, 20, 36}, {15, 32, 8, 20, 36}, {16, 32, 8, 20, 36}, {17, 28, 0, 20, 0},  {19, 20, 8, 20, 36},
        {21, 8, 0, 0, 36},   {24, 8, 0, 0, 36},  {25, 16, 0, 20, 36}, {27, 8, 0, 20, 0},     {30, 16, 0, 20, 36},
        {32, 8, 0, 20, 0},   {33, 16, 0, 0, 0},  {34, 16, 0, 0, 0},    {37, 16, 0, 0, 0},     {38, 16, 0, 0, 0},
        {0, 0, 0, 0, 0},     {39, 0, 0, 0, 0},
    };
    // clang-format on
    static const char text8[] = "eight", text16[] = "sixteen";
    load();
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    for (const Row& row : rows) {
        hBt_WLK_front_block b{};
        const bool texts = row.verb == 1 || row.verb == 2 || row.verb == 5 || row.verb == 6;
        b.w8 = texts && row.verb >= 5 ? reinterpret_cast<uintptr_t>(text8) : 8;
        b.w16 = texts ? reinterpret_cast<uintptr_t>(text16) : 16;
        b.w20 = 20, b.w24 = 24, b.w28 = 28, b.w32 = 32, b.w36 = 36, b.w40 = 40, b.w44 = 44, b.w48 = 0;
        ASSERT_EQ(front(row.verb, b), 0) << row.verb;
    }
    unload();
    auto rs = records("t.trc");
    ASSERT_EQ(rs.size(), std::size(rows));
    for (std::size_t i = 0; i < rs.size(); ++i) {
        const Row& row = rows[i];
        const Record& r = rs[i];
        SCOPED_TRACE("verb " + std::to_string(row.verb));
        ASSERT_EQ(r.size(), 46 + row.length);
        EXPECT_EQ(le16(r, 44), row.length);
        EXPECT_EQ(le32(r, 32), row.key1);
        EXPECT_EQ(le32(r, 36), row.key2);
        EXPECT_EQ(le32(r, 40), row.key3);
        if (row.length == 0) continue;
        EXPECT_EQ(le32(r, r.size() - 4), 40u) << "every verb's fields end with the return code";
        const std::string decoded = zv::wlkdump::decode_trace_record(r);
        EXPECT_EQ(decoded.find("undecoded"), std::string::npos) << decoded;
    }
    // Verb 5 holds both texts in 256-byte slots.
    const Record& v5 = rs[4];
    EXPECT_STREQ(reinterpret_cast<const char*>(&v5[46]), "eight");
    EXPECT_STREQ(reinterpret_cast<const char*>(&v5[46 + 256]), "sixteen");
    // Verbs without fields are reported once each.
    int unexpected = 0;
    for (const std::string& l : log_lines()) unexpected += l.find(" 20008 ") != std::string::npos;
    EXPECT_EQ(unexpected, 2);
    EXPECT_TRUE(log_has("An unexpected internal error has occurred in setup_front_params."));
}

TEST_F(TraceTest, OverlongFrontTextIsCutToItsSlot) {
    const std::string long_text(300, 'x');
    load();
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    hBt_WLK_front_block b{};
    b.w16 = reinterpret_cast<uintptr_t>(long_text.c_str());
    b.w48 = 0xABCD;
    ASSERT_EQ(front(1, b), 0);
    unload();
    auto rs = records("t.trc");
    ASSERT_EQ(rs.size(), 1u);
    const Record& r = rs[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[50])), std::string(255, 'x'));
    EXPECT_EQ(le32(r, 46 + 260), 0xABCDu) << "the word after the slot is intact";
}

TEST_F(TraceTest, DataRecordsFollowTheirFrontRecord) {
    std::vector<uint8_t> big(100000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    std::filesystem::create_directories(path("logs/run-p"));
    load();
    // The folder name holds "-p": it is a path, not an option group, so P stays off.
    ASSERT_EQ(api_.init((path("logs/run-p/t.trc") + " /ABDF").c_str(), 0), 5);
    hBt_WLK_front_block b{};
    b.w48 = reinterpret_cast<uintptr_t>(big.data());
    b.w24 = 100000;
    b.w40 = 2;
    ASSERT_EQ(front(11, b), 0);  // #1, data of 100000 bytes (W24)
    ASSERT_EQ(front(12, b), 0);  // #2, never data
    b.w40 = 1;
    ASSERT_EQ(front(11, b), 0);  // #3, a failed call carries no data
    b.w40 = 0;
    b.w24 = 0;
    b.w32 = 10;
    ASSERT_EQ(front(14, b), 0);  // #4, data of 10 bytes (W32)
    b.w48 = 0;
    ASSERT_EQ(front(17, b), 0);  // #5, no buffer
    int32_t r = 0;
    EXPECT_EQ(api_.net("x", &r, "y", 0, 1, 1, 0, 1, "n", 1), 0);
    unload();

    auto trace = records("logs/run-p/t.trc");
    ASSERT_EQ(trace.size(), 5u) << "no network record without option P";
    EXPECT_EQ(le16(trace[0], 18), 0x62) << "A, B and D; no letters from the path";
    auto data = records("logs/run-p/td.trc");
    ASSERT_EQ(data.size(), 2u);
    ASSERT_EQ(data[0].size(), 63488u);
    EXPECT_EQ(le16(data[0], 0), 1);
    EXPECT_EQ(le32(data[0], 2), 1u);
    EXPECT_EQ(le32(data[0], 11), 100000u);
    EXPECT_TRUE(std::equal(data[0].begin() + 15, data[0].end(), big.begin()));
    EXPECT_EQ(data[1].size(), 25u);
    EXPECT_EQ(le32(data[1], 2), 4u);
    EXPECT_EQ(le32(data[1], 11), 10u);
}

TEST_F(TraceTest, NetworkRecordsFollowTheLayoutTable) {
    const std::string long_value(300, 'v');
    load();
    ASSERT_EQ(api_.init("t.trc /PF", 0), 5);
    int32_t r = 0;
    EXPECT_EQ(api_.net("@(#)lu62.c  1.01", &r, nullptr, 0, 568, 0, 0, 3), 0);  // registration, no record
    EXPECT_EQ(api_.net("first", &r, "second", 0x1234, 1, 1, 0x55667788, 3, "conv", 0x0A0B0C0D), 0);
    EXPECT_EQ(api_.net("t", &r, "u", 0, 7, 2, 0, 3, "id", 1, "buffer", long_value.c_str(), "flag", 2, "len", 3), 0);
    EXPECT_EQ(api_.net("t", &r, "u", 0, 650, 1, 0, 1), 0);
    EXPECT_EQ(api_.net("t", &r, "u", 0, 4, 1, 0, 1), 0);
    EXPECT_EQ(api_.net("t", &r, "u", 0, 16, 1, 0, 1, "a", 1, "b", 0x12345678), 0);
    EXPECT_EQ(api_.net("@(#)x.c 2.0", &r, nullptr, 0, 143, 0, 0, 7), 0);  // no such transport
    unload();

    auto rs = records("t.trc");
    ASSERT_EQ(rs.size(), 5u);
    // Code 1: header, block and one 4-byte item, 138 bytes.
    const Record& c1 = rs[0];
    ASSERT_EQ(c1.size(), 138u);
    Record want = expected_header(c1, 1, 0x01, 1, 3, 1);  // P alone: no default A and B
    put32(want, 24, 0x55667788);
    want.resize(138, 0);
    std::memcpy(&want[46], "1.01", 4);
    std::memcpy(&want[46 + 7], "first", 5);
    std::memcpy(&want[46 + 38], "second", 6);
    put16(want, 46 + 69, 0x1234);
    put16(want, 46 + 71, 1);
    put32(want, 46 + 73, 15);
    std::memcpy(&want[123], "conv", 4);
    put32(want, 123 + 11, 0x0A0B0C0D);
    EXPECT_EQ(c1, want);

    // Code 7: the text value fills its 255-byte slot with no terminator.
    const Record& c7 = rs[1];
    ASSERT_EQ(c7.size(), 123u + 308u);
    const std::size_t slot = 123 + 15 + 11;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c7[slot]), 255), std::string(255, 'v'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c7[slot + 255]), 4), "flag");

    EXPECT_EQ(rs[2].size(), 123u);  // 650: outside every family
    EXPECT_EQ(rs[3].size(), 123u);  // 4: in a family without a layout
    ASSERT_EQ(rs[4].size(), 123u + 30u) << "code 16's second value is a 32-bit field";
    EXPECT_EQ(le32(rs[4], 123 + 15 + 11), 0x5678u);

    int unexpected = 0;
    for (const std::string& l : log_lines()) unexpected += l.find(" 20008 ") != std::string::npos;
    EXPECT_EQ(unexpected, 2) << "code 4 and transport 7, not code 650";
    EXPECT_TRUE(log_has("occurred in hBt_WLK_trace_net."));
    EXPECT_TRUE(log_has("occurred in register_module_name."));
}

TEST_F(TraceTest, ResultsOfTheEntries) {
    load();
    int32_t r = 55;
    EXPECT_EQ(front(3), -6);
    EXPECT_EQ(api_.net("a", &r, "b", 0, 1, 1, 0, 1, "x", 1), -6);
    EXPECT_EQ(r, 0);

    ASSERT_EQ(api_.init("t.trc /A", 0), 5);
    EXPECT_EQ(front(4), -4) << "not active";
    EXPECT_EQ(front('$'), -4) << "stopping while stopped";
    r = 55;
    EXPECT_EQ(api_.net("a", &r, "b", 0, 1, 1, 0, 1, "x", 1), -4);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(front('#'), 0);
    EXPECT_EQ(front(3), -5) << "requests are not traced with A alone";
    EXPECT_EQ(front(4), 0);
    r = 55;
    EXPECT_EQ(api_.net("a", &r, "b", 0, 1, 1, 0, 1, "x", 1), 0) << "P off: nothing written, no refusal";
    EXPECT_EQ(r, 55);
    EXPECT_EQ(front('$'), 0);
    EXPECT_EQ(front('#'), 0);
    EXPECT_EQ(api_.net("a", &r, "b", 0, 1, 1, 0, 1, "x", 1), 0);
    unload();
    EXPECT_EQ(records("t.trc").size(), 1u);
}

TEST_F(TraceTest, SecretsNeverReachTheTrace) {
    static const char conn[] = "DSN=sales;UID=clerk;PWD=topsecret;APP=x";
    load();
    ASSERT_EQ(api_.init("t.trc /ABPF", 0), 5);
    hBt_WLK_front_block b{};
    b.w8 = reinterpret_cast<uintptr_t>(conn);
    ASSERT_EQ(front(5, b), 0);
    int32_t r = 0;
    ASSERT_EQ(api_.net("password=topsecret", &r, "u", 0, 564, 1, 0, 1, "Password", "topsecret", "n", 1), 0);
    ASSERT_EQ(api_.net("t", &r, "u", 0, 1, 1, 0, 1, "pwd", 123456), 0);
    ASSERT_EQ(api_.net("DSN=a; PWD = topsecret", &r, "u", 0, 1, 1, 0, 1, "n", 7), 0);  // blanks around '='
    unload();
    auto rs = records("t.trc");
    ASSERT_EQ(rs.size(), 4u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&rs[0][46]), "DSN=sales;UID=clerk;PWD=***;APP=x");
    EXPECT_STREQ(reinterpret_cast<const char*>(&rs[1][46 + 7]), "password=***");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rs[1][123 + 11]), 8), "********");
    EXPECT_EQ(le32(rs[2], 123 + 11), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&rs[3][46 + 7]), "DSN=a; PWD = ***");
    for (const Record& rec : rs) {
        std::string bytes(rec.begin(), rec.end());
        EXPECT_EQ(bytes.find("topsecret"), std::string::npos);
    }
}

TEST_F(TraceTest, EightThreadsTraceEveryCallInOrder) {
    constexpr int kThreads = 8, kCalls = 400;
    load();
    ASSERT_EQ(api_.init("t.trc /ABPF", 0), 5);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kCalls; ++i) {
                hBt_WLK_front_block b{};
                b.verb = 3;
                b.w8 = static_cast<uint32_t>(t);
                b.w40 = static_cast<uint32_t>(i);
                int32_t r = 0;
                EXPECT_EQ(api_.front(&b, nullptr, &r), 0);
                EXPECT_EQ(api_.net("t", &r, "u", t, 1, 1, (t << 16) | i, 1, "i", i), 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    unload();
    auto rs = records("t.trc");
    ASSERT_EQ(rs.size(), static_cast<std::size_t>(kThreads * kCalls * 2));
    std::map<uint32_t, int> next_front, next_net;
    for (std::size_t i = 0; i < rs.size(); ++i) {
        const Record& r = rs[i];
        ASSERT_EQ(le32(r, 0), i + 1) << "sequence numbers are unique and in file order";
        const std::string decoded = zv::wlkdump::decode_trace_record(r);
        if (le16(r, 29) == 3) {
            ASSERT_NE(decoded.find(" front verb 3 "), std::string::npos) << decoded;
            uint32_t t = le32(r, 46), call = le32(r, 50);
            EXPECT_EQ(call, static_cast<uint32_t>(next_front[t]++)) << "in order per thread";
        } else {
            ASSERT_NE(decoded.find(" net code 1 "), std::string::npos) << decoded;
            uint32_t v = le32(r, 24);
            EXPECT_EQ(v & 0xFFFF, static_cast<uint32_t>(next_net[v >> 16]++));
        }
    }
    EXPECT_EQ(next_front.size(), static_cast<std::size_t>(kThreads));
}

// `calls` sends (verb 11) of thread `thread`, each moving 8 bytes of user data to the data file: the thread and
// the call's index.
void send_calls(const Api& api, uint32_t thread, int calls) {
    uint32_t payload[2] = {thread, 0};
    for (int i = 0; i < calls; ++i) {
        payload[1] = static_cast<uint32_t>(i);
        hBt_WLK_front_block b{};
        b.verb = 11;  // a send, whose data (W24 bytes at W48) goes to the data file
        b.w24 = sizeof payload;
        b.w48 = reinterpret_cast<uintptr_t>(payload);
        int32_t r = 0;
        EXPECT_EQ(api.front(&b, nullptr, &r), 0);
    }
}

// Eight threads whose calls each write a front record and a data record: the writer's batches interleave the
// two files, yet every record lands once, in sequence order, and each data record names its own front record.
TEST_F(TraceTest, EightThreadsWithDataRecordsLoseAndReorderNothing) {
    constexpr int kThreads = 8, kCalls = 3000;
    load();
    ASSERT_EQ(api_.init("t.trc /ABDF", 0), 5);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(send_calls, api_, static_cast<uint32_t>(t), kCalls);
    for (auto& th : threads) th.join();
    unload();
    auto trace = records("t.trc");
    auto data = records("td.trc");
    ASSERT_EQ(trace.size(), static_cast<std::size_t>(kThreads * kCalls));
    ASSERT_EQ(data.size(), trace.size());
    std::map<uint32_t, uint32_t> next, thread_of;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        ASSERT_EQ(le32(trace[i], 0), i + 1) << "sequence numbers are unique and in file order";
        ASSERT_EQ(le32(data[i], 2), i + 1) << "the data record names its front record";
        const uint32_t t = le32(data[i], 15), call = le32(data[i], 19);
        ASSERT_EQ(thread_of.emplace(t, le32(trace[i], 14)).first->second, le32(trace[i], 14))
            << "front and data record come from one call";
        ASSERT_EQ(call, next[t]++) << "in order per thread";
    }
    EXPECT_EQ(next.size(), static_cast<std::size_t>(kThreads));
    EXPECT_LT(wlkfh_write_entries(), static_cast<long>(trace.size() + data.size())) << "written in batches";
}

// The front block of call `call` of thread `thread`: its record holds the two at offsets 46 and 50.
hBt_WLK_front_block numbered_call(uint32_t thread, uint32_t call) {
    hBt_WLK_front_block b{};
    b.verb = 3;
    b.w8 = thread;
    b.w40 = call;
    return b;
}

// Two threads that take turns: each call starts only after the other thread's call has returned, so the file
// must hold them alternating, whatever queue each went through.
TEST_F(TraceTest, CallsThatFollowOneAnotherAcrossThreadsAreNumberedInThatOrder) {
    constexpr int kTurns = 2000;
    load();
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    std::atomic<int> turn{0};
    auto player = [&](uint32_t me) {
        for (int i = 0; i < kTurns; ++i) {
            while (turn.load() != 2 * i + static_cast<int>(me)) std::this_thread::yield();
            hBt_WLK_front_block b = numbered_call(me, static_cast<uint32_t>(i));
            int32_t r = 0;
            EXPECT_EQ(api_.front(&b, nullptr, &r), 0);
            turn.fetch_add(1);
        }
    };
    std::thread a(player, 0u), b(player, 1u);
    a.join();
    b.join();
    unload();
    auto rs = records("t.trc");
    ASSERT_EQ(rs.size(), static_cast<std::size_t>(2 * kTurns));
    for (std::size_t k = 0; k < rs.size(); ++k) {
        ASSERT_EQ(le32(rs[k], 0), k + 1);
        ASSERT_EQ(le32(rs[k], 46), k % 2) << "record " << k + 1 << " is the other thread's";
        ASSERT_EQ(le32(rs[k], 50), k / 2);
    }
}

// Threads that trace a little and end, wave after wave (each new thread takes over the queue an ended one
// left), with data records: every call's two records land once, numbered without gaps, each thread's in order.
TEST_F(TraceTest, ThreadsThatComeAndGoLoseNothing) {
    constexpr int kWaves = 12, kThreads = 6, kCalls = 150;
    load();
    ASSERT_EQ(api_.init("t.trc /ABDF", 0), 5);
    for (int wave = 0; wave < kWaves; ++wave) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(send_calls, api_, static_cast<uint32_t>(wave * kThreads + t), kCalls);
        }
        for (auto& th : threads) th.join();
    }
    unload();
    auto trace = records("t.trc");
    auto data = records("td.trc");
    ASSERT_EQ(trace.size(), static_cast<std::size_t>(kWaves * kThreads * kCalls));
    ASSERT_EQ(data.size(), trace.size());
    std::map<uint32_t, uint32_t> next;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        ASSERT_EQ(le32(trace[i], 0), i + 1);
        ASSERT_EQ(le32(data[i], 2), i + 1);
        ASSERT_EQ(le32(data[i], 19), next[le32(data[i], 15)]++) << "each thread's calls in order";
    }
    EXPECT_EQ(next.size(), static_cast<std::size_t>(kWaves * kThreads));
}

// '$' and '#' again and again while threads trace: no call is lost or torn, nothing deadlocks, and each time the
// trace file is opened again its numbers start at 1 and run without gaps (the file handler appends). Each toggle
// waits until the threads have made calls in the state before it: traced ones while tracing, refused ones while
// stopped. The threads make at most kPhaseCalls calls between two toggles, so the file stays small however long
// a busy machine keeps the toggling thread waiting.
TEST_F(TraceTest, StoppingAndStartingWhileThreadsTraceLosesNothing) {
    constexpr int kThreads = 6, kToggles = 25, kPhaseCalls = 2000;
    load();
    ASSERT_EQ(api_.init("t.trc /ABF", 0), 5);
    std::atomic<int> traced{0}, refused{0}, phase_calls{0};
    std::atomic<bool> done{false};
    int traced_from = 0;  // the traced calls counted when the present tracing phase began
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; !done; ++i) {
                if (phase_calls.load() >= kPhaseCalls) {
                    std::this_thread::yield();
                    continue;
                }
                ++phase_calls;
                hBt_WLK_front_block b = numbered_call(static_cast<uint32_t>(t), i);
                int32_t r = 0;
                const int rc = api_.front(&b, nullptr, &r);
                EXPECT_TRUE(rc == 0 || rc == -4) << rc;
                ++(rc == 0 ? traced : refused);
            }
        });
    }
    // Waits for more calls of one kind than there are threads past `from`, the count taken before the phase's
    // calls were let go, so that at least one was made after the last toggle (each thread may have counted one
    // call made before it); a minute without them fails the test.
    auto more = [](const std::atomic<int>& calls, int from) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (calls.load() <= from + kThreads) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    };
    for (int k = 0; k < kToggles; ++k) {
        EXPECT_TRUE(more(traced, traced_from)) << "no calls traced after start " << k;
        EXPECT_EQ(front('$'), 0);
        const int refused_from = refused.load();
        phase_calls = 0;
        EXPECT_TRUE(more(refused, refused_from)) << "no calls refused after stop " << k;
        EXPECT_EQ(front('#'), 0);
        traced_from = traced.load();
        phase_calls = 0;
    }
    EXPECT_TRUE(more(traced, traced_from));
    done = true;
    for (auto& th : threads) th.join();
    unload();
    EXPECT_FALSE(log_has(" 20003 "));
    auto rs = records("t.trc");
    ASSERT_EQ(rs.size(), static_cast<std::size_t>(traced.load())) << "every call that was traced is in the file";
    std::map<uint32_t, int> last;
    uint32_t expected = 1;
    int opens = 0;
    for (const Record& r : rs) {
        if (le32(r, 0) == 1) {
            expected = 1;
            ++opens;
        }
        ASSERT_EQ(le32(r, 0), expected++);
        const uint32_t t = le32(r, 46);
        const int call = static_cast<int>(le32(r, 50));
        auto [it, fresh] = last.emplace(t, call);
        if (!fresh) {
            ASSERT_GT(call, it->second) << "each thread's calls in order";
            it->second = call;
        }
    }
    EXPECT_GE(opens, 2) << "the file was opened again after a '$'";
}

}  // namespace
}  // namespace wltest

// Reading files of the file handler: whole files, damaged and cut-off ones, foreign ones; and the decoded lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wirelog/record_format.h"
#include "wlkdump/decode.h"

namespace zv::wlkdump {
namespace {

using namespace zv::wirelog::fmt;

// Builds a 32-byte header with the magic, version 1, the kind, the record header length and the
// largest record size, laid out as `parse_wlk_bytes` reads them.
std::vector<uint8_t> file_header(int kind, uint16_t header_length, uint16_t max_record) {
    std::vector<uint8_t> f(32, 0);
    std::memcpy(f.data(), "WLKFH", 5);
    put16(&f[8], 1);
    put16(&f[10], static_cast<uint32_t>(kind));
    put16(&f[12], header_length);
    put16(&f[14], max_record);
    return f;
}

// Writes the record's 4-byte length prefix, then the record itself.
void append(std::vector<uint8_t>& f, const std::vector<uint8_t>& record) {
    uint8_t n[4];
    put32(n, static_cast<uint32_t>(record.size()));
    f.insert(f.end(), n, n + 4);
    f.insert(f.end(), record.begin(), record.end());
}

// Makes a record of the header plus two 4-byte fields, 42 and 5, with a field length of 8. An odd
// verb gets direction 1, any other verb direction 2.
std::vector<uint8_t> front_record(uint32_t seq, unsigned verb) {
    std::vector<uint8_t> r(kHeaderSize + 8, 0);
    put32(&r[kSequence], seq);
    put16(&r[kCode], verb);
    r[kDirection] = static_cast<uint8_t>(verb & 1 ? 1 : 2);
    put16(&r[kFieldsLength], 8);
    put32(&r[kHeaderSize], 42);
    put32(&r[kHeaderSize + 4], 5);
    return r;
}

// Each front record here takes 4 + 54 bytes, so the first one spans bytes 32 to 89 and the second
// starts at 90.
TEST(Decode, ReadsRecordsUntilDamage) {
    auto f = file_header(1, 46, 4096);
    append(f, front_record(1, 3));
    append(f, front_record(2, 4));
    auto whole = parse_wlk_bytes(f);
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(whole.kind, 1);
    ASSERT_EQ(whole.records.size(), 2u);

    auto cut = f;
    // With 3 bytes cut, the second record's prefix claims more bytes than remain, so reading stops
    // at byte 90 with one record kept.
    cut.resize(cut.size() - 3);
    auto partial = parse_wlk_bytes(cut);
    EXPECT_EQ(partial.records.size(), 1u);
    EXPECT_EQ(partial.error, "damaged record at byte 90");

    auto lying = f;
    // 60000 is above the largest record size of 4096, so the very first record is refused and none
    // are kept.
    put32(&lying[32], 60000);  // longer than the file's largest record
    auto bad = parse_wlk_bytes(lying);
    EXPECT_TRUE(bad.records.empty());
    EXPECT_NE(bad.error, "");

    const std::string text = "plain text, not a trace file";
    auto foreign = parse_wlk_bytes(std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(foreign.error, "not a trace or data file");
}

TEST(Decode, FrontNetAndDataLines) {
    const std::string front = decode_trace_record(front_record(7, 3));
    EXPECT_NE(front.find("#7 front verb 3 dir 1"), std::string::npos) << front;
    EXPECT_NE(front.find("fields: W8=42 W40=5"), std::string::npos) << front;

    // The net record has field length 0, the same code 1 in the header and the block, zero values,
    // and an items length of 15 that brings the record to exactly `kItemsOffset` + 15 bytes. So
    // `decode_trace_record` takes it as a network record.
    std::vector<uint8_t> net(kItemsOffset + 15, 0);
    put32(&net[kSequence], 8);
    put16(&net[kCode], 1);
    std::memcpy(&net[kHeaderSize + kBlockText1], "LU62", 4);
    put16(&net[kHeaderSize + kBlockCode], 1);
    put32(&net[kHeaderSize + kBlockItemsLength], 15);
    std::memcpy(&net[kItemsOffset], "conv", 4);
    put32(&net[kItemsOffset + kItemName], 1234);
    const std::string n = decode_trace_record(net);
    EXPECT_NE(n.find("#8 net code 1"), std::string::npos) << n;
    EXPECT_NE(n.find("text1 \"LU62\""), std::string::npos) << n;
    EXPECT_NE(n.find("items: conv=1234"), std::string::npos) << n;

    std::vector<uint8_t> data(kDataHeaderSize + 3, 0);
    put16(&data[kDataType], 1);
    put32(&data[kDataSequence], 3);
    put32(&data[kDataFullLength], 100000);
    std::memcpy(&data[kDataHeaderSize], "a\"b", 3);
    EXPECT_EQ(decode_data_record(data), "data for #3: 100000 bytes given, 3 stored \"a\\x22b\"");

    // A record shorter than a header is reported by its size and not decoded.
    EXPECT_EQ(decode_trace_record(std::vector<uint8_t>(10, 0)), "(record of 10 bytes, shorter than a header)");
}

}  // namespace
}  // namespace zv::wlkdump

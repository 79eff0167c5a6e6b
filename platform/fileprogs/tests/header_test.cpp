// The header reader: round trips through the handler, files without a header, and a table of malformed headers
// and key blocks that must be refused without touching the block.
#include <gtest/gtest.h>

#include <fstream>

#include "fcd_fixture.h"

namespace zv::fileprogs::test {
namespace {

using fcd::Op;

constexpr std::size_t kFcbSize = 697, kFcd = 597;

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(ReadFileInfo, IndexedHeaderFillsTheBlock) {
    TempDir dir;
    const std::string path = dir.file("cust.dat");
    Shape shape{2, 1, 5, 40, {key(0, 5, KeyDefinition::kPrime), key(10, 3, KeyDefinition::kDuplicates)}};
    {
        TestFcd f(path, shape);
        f.byte(fcd::kNewCharset) = 2;
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        ASSERT_EQ(f.write("00001 name xyz"), "00");
    }
    std::vector<std::uint8_t> fcb(kFcbSize, 0);
    ASSERT_EQ(DFSREADFILEINFO(path.c_str(), fcb.data()), 0);
    const std::uint8_t* d = fcb.data() + kFcd;
    EXPECT_EQ(status_text(d), "00");
    EXPECT_EQ(d[fcd::kOrganization], 2);
    EXPECT_EQ(d[fcd::kRecordingMode], 1);
    EXPECT_EQ(d[fcd::kFormat], 3);
    EXPECT_EQ(base::load_be16(d + fcd::kMinRecLen), 5);
    EXPECT_EQ(base::load_be16(d + fcd::kMaxRecLen), 40);
    EXPECT_EQ(fcb[276], 2);
    EXPECT_EQ(base::load_le64(fcb.data() + 260), std::filesystem::file_size(path));
    EXPECT_GE(base::load_le16(fcb.data() + 270), 2020);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fcb.data()), path.size()), path);
    EXPECT_EQ(base::load_be16(d + fcd::kNameLength), path.size());
    // The key block handed out is the file's, valid until this thread's next call.
    const auto* block = static_cast<const std::uint8_t*>(
        base::resolve_handle(base::load_le32(d + fcd::kKeyDefBlock), fcd::kBufferKind));
    ASSERT_NE(block, nullptr);
    std::vector<KeyDefinition> keys;
    ASSERT_TRUE(parse_key_block({block, key_block_length({block, 2})}, 40, keys, nullptr));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].components[0].offset, 10u);
    EXPECT_TRUE(keys[1].allows_duplicates());
}

TEST(ReadFileInfo, FileWithoutHeaderGetsSizeTimeAndOrganisation255) {
    TempDir dir;
    const std::string path = dir.file("plain.dat");
    write_file(path, std::vector<std::uint8_t>(1000, 'x'));
    std::vector<std::uint8_t> fcb(kFcbSize, 0);
    fcb[kFcd + fcd::kOrganization] = 1;
    EXPECT_NE(DFSREADFILEINFO(path.c_str(), fcb.data()), 0);
    EXPECT_EQ(status_text(fcb.data() + kFcd), "9/161");
    EXPECT_EQ(fcb[kFcd + fcd::kOrganization], 255);
    EXPECT_EQ(base::load_le64(fcb.data() + 260), 1000u);
    EXPECT_GE(fcb[269], 1);  // a month
    std::vector<std::uint8_t> missing(kFcbSize, 0);
    DFSREADFILEINFO(dir.file("nothing.dat").c_str(), missing.data());
    EXPECT_EQ(status_text(missing.data() + kFcd), "9/13");
}

// A valid indexed header, then one damage per row: each must be refused as malformed.
std::vector<std::uint8_t> good_header() {
    FileHeader h;
    h.organization = 2;
    h.recording_mode = 0;
    h.min_length = 20;
    h.max_length = 20;
    h.created = DateTime{2024, 5, 17, 9, 30, 0};
    h.key_block = build_key_block({key(0, 4, KeyDefinition::kPrime), key(4, 6)});
    return build_header(h);
}

TEST(Header, MalformedHeadersAndKeyBlocksAreRefused) {
    struct Damage {
        const char* what;
        std::size_t offset;  // byte changed (SIZE_MAX: cut the header short)
        std::uint8_t value;
        bool fix_checksum;  // recompute the checksum so the field check itself is exercised
    };
    const Damage damages[] = {
        {"checksum", 124, 0x00, false},
        {"version", 5, 9, true},
        {"header length", 7, 64, true},
        {"organisation", 8, 0, true},
        {"recording mode", 9, 7, true},
        {"maximum 0", 17, 0, true},
        {"minimum above maximum", 15, 200, true},
        {"month 13", 20, 13, true},
        {"data start", 29, 0x10, true},
        {"key block length field", 128 + 1, 0x30, true},
        {"key count beyond block", 128 + 7, 40, true},
        {"component offset into key defs", 128 + 14 + 3, 14, true},
        {"component past block", 128 + 14 + 3, 0xF0, true},
        {"component beyond record", 128 + 46 + 5, 19, true},
        {"component length 0", 128 + 46 + 9, 0, true},
        {"key without components", 128 + 14 + 1, 0, true},
        {"cut short", SIZE_MAX, 0, false},
    };
    for (const Damage& d : damages) {
        std::vector<std::uint8_t> bytes = good_header();
        FileHeader parsed;
        ASSERT_EQ(parse_header(bytes, parsed, nullptr), HeaderResult::Ok);
        if (d.offset == SIZE_MAX) {
            bytes.resize(100);
        } else {
            bytes[d.offset] = d.value;
            if (d.fix_checksum) {
                // Re-sign the damaged bytes as a writer would, so only the field check can catch them.
                std::uint32_t hash = 2166136261u;
                for (std::size_t i = 0; i < 124; ++i) hash = (hash ^ bytes[i]) * 16777619u;
                const std::size_t key_len = base::load_be16(&bytes[30]);
                for (std::size_t i = 128; i < 128 + key_len && i < bytes.size(); ++i) hash = (hash ^ bytes[i]) * 16777619u;
                base::store_be32(&bytes[124], hash);
            }
        }
        std::string why;
        FileHeader out;
        out.max_length = 777;
        EXPECT_EQ(parse_header(bytes, out, &why), HeaderResult::Malformed) << d.what;
        EXPECT_EQ(out.max_length, 777) << d.what << ": a refused header must not be applied";
    }
}

// Keys may share components in a block read from a file; written out separately they can need more bytes than
// the block's 16-bit length field can name. Such a block is refused rather than written with a wrong length.
TEST(Header, KeyBlockTooLargeForItsLengthFieldIsNotBuilt) {
    KeyDefinition wide;
    for (std::uint32_t c = 0; c < 3300; ++c) wide.components.push_back(KeyComponent{0, 0, 0, 1});
    EXPECT_EQ(build_key_block({wide}).size(), 14u + 16u + 33000u);
    EXPECT_TRUE(build_key_block({wide, wide}).empty());
}

TEST(Header, DamagedFileIsRefusedByReaderAndHandler) {
    TempDir dir;
    const std::string path = dir.file("bad.dat");
    Shape shape{2, 0, 10, 10, {key(0, 4, KeyDefinition::kPrime)}};
    {
        TestFcd f(path, shape);
        ASSERT_EQ(f.open_as(Op::OpenOutput), "00");
        ASSERT_EQ(f.write("0001abcdef"), "00");
    }
    std::vector<std::uint8_t> bytes = read_file(path);
    bytes[16] ^= 0x01;  // the maximum length, without re-signing
    write_file(path, bytes);
    std::vector<std::uint8_t> fcb(kFcbSize, 0);
    DFSREADFILEINFO(path.c_str(), fcb.data());
    EXPECT_EQ(status_text(fcb.data() + kFcd), "9/41");
    TestFcd f(path, shape);
    EXPECT_EQ(f.open_as(Op::OpenInput), "9/41");
}

// A header whose mark is damaged is still a header: the checksum, which covers the mark, shows what the mark was.
// Bytes that merely fail to start with the mark (text, records) remain a file without a header.
TEST(Header, DamagedMarkIsAMalformedHeaderNotNoHeader) {
    for (std::size_t at = 0; at < 4; ++at) {
        std::vector<std::uint8_t> bytes = good_header();
        bytes[at] ^= 0x20;
        FileHeader out;
        std::string why;
        EXPECT_EQ(parse_header(bytes, out, &why), HeaderResult::Malformed) << at;
        bytes[124] ^= 0x01;  // and the checksum too: nothing shows it was ever a header
        EXPECT_EQ(parse_header(bytes, out, nullptr), HeaderResult::NoHeader) << at;
    }
    std::vector<std::uint8_t> records(256, ' ');
    records[5] = 1;
    records[7] = 128;  // version and length words by chance, but no matching checksum
    FileHeader out;
    EXPECT_EQ(parse_header(records, out, nullptr), HeaderResult::NoHeader);
}

TEST(Header, NoMagicMeansNoHeader) {
    FileHeader h;
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(parse_header(text, h, nullptr), HeaderResult::NoHeader);
    EXPECT_EQ(parse_header({}, h, nullptr), HeaderResult::NoHeader);
}

}  // namespace
}  // namespace zv::fileprogs::test

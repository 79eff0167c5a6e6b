// CDataFile on the real file handler: every organisation written, closed, reopened and read through the
// class; the flag bytes and restore rules of its operations; backups and renames that carry the index file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/byteorder.h"
#include "recordkit/cdatafile.h"
#include "temp_dir.h"

namespace zv::recordkit {
namespace {

using test::TempDir;

// Defines one key of one component through the operations the key dialogs use.
void define_keys(CDataFile& f, const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>>& keys) {
    // For n = 3, as in the IndexedFile fixture, the area is 14 + 48 + 30 = 92 bytes. Key 2's
    // component area then starts at 14 + 48 + 20 = 82.
    const int n = static_cast<int>(keys.size());
    f.SetKeyDefSize(14 + 16 * n + 10 * n);
    f.SetNumKeys(n);
    for (int k = 0; k < n; ++k) {
        TEMP_KEY_DEF_BLOCK temp;
        temp.numComponents = 1;
        temp.flags = std::get<2>(keys[k]);
        f.SetKey(k, temp, 14 + 16 * n + 10 * k);
        COMPONENT_DEFINITION_AREA comp;
        comp.offset = std::get<0>(keys[k]);
        comp.length = std::get<1>(keys[k]);
        f.SetComponent(k, 0, comp);
    }
}

// One organisation for the parameterised test; the codes and recording modes match those passed to
// the CDataFile setters in describe.
struct Org {
    const char* name;
    int org;
    int recording;
    int min, max;
};

// Every maximum is 16, which holds the longest record of 10 bytes. The indexed minimum of 4 covers
// the key at offset 0.
const Org kOrgs[] = {
    {"line_sequential", 0, 1, 0, 16}, {"sequential_fixed", 1, 0, 16, 16}, {"sequential_variable", 1, 1, 1, 16},
    {"relative_fixed", 3, 0, 16, 16}, {"relative_variable", 3, 1, 1, 16}, {"indexed", 2, 1, 4, 16},
};

// The leading four-byte keys ascend, so every organisation, indexed included, reads the records
// back in written order.
const std::vector<std::string> kRecords = {"0001first", "0002second", "0003third", "0004fourth"};

std::string text_of(const CRecord& r) { return std::string(r.view()); }
// A fixed file returns each record filled with blanks to the maximum: "0001first" comes back as 9
// letters plus 7 blanks. Variable records return as written.
std::string expect_of(const Org& o, const std::string& r) {
    return o.recording == 0 ? r + std::string(static_cast<std::size_t>(o.max) - r.size(), ' ') : r;
}

// Sets the full description and, for indexed files, the single four-byte key at offset 0, without
// touching the disk.
void describe(CDataFile& f, const std::string& path, const Org& o) {
    ASSERT_TRUE(f.SetFilename(path));
    f.SetOrganization(o.org);
    f.SetRecordingMode(o.recording);
    f.SetMinRecLen(o.min);
    f.SetMaxRecLen(o.max);
    f.SetFileFormat(3);
    f.SetCharSet(1);
    if (o.org == 2) define_keys(f, {{0, 4, 0}});
}

class EveryOrganisation : public ::testing::TestWithParam<Org> {};

TEST_P(EveryOrganisation, CreateWriteReopenAndReadThroughTheClass) {
    const Org& o = GetParam();
    TempDir dir;
    const std::string path = dir.file("file.dat");
    std::vector<std::uint32_t> addresses;
    {
        CDataFile f;
        describe(f, path, o);
        ASSERT_TRUE(f.Create(1).IsOK());
        CRecord rec(f);
        for (const auto& r : kRecords) {
            rec = r.c_str();
            std::uint32_t addr = 0;
            CFStatus s = o.org == 3 ? f.WriteRelativeRecord(0, addr, rec) : f.Write(addr, rec);
            ASSERT_TRUE(s.IsClear()) << s.GetFileStatus();
            addresses.push_back(addr);
        }
        ASSERT_TRUE(f.Close().IsOK());
        EXPECT_TRUE(f.Exists());
    }
    CDataFile f;
    // Indexed files, and variable files of any organisation but line sequential, carry a header.
    const bool headed = o.org == 2 || (o.org != 0 && o.recording == 1);
    if (headed) {
        // Files with a header describe themselves.
        ASSERT_TRUE(f.ReadHeader(path).IsOK());
        EXPECT_EQ(f.GetOrganization(), o.org);
        EXPECT_EQ(f.GetMaxRecLen(), o.max);
    } else {
        describe(f, path, o);
        // A headerless file gives 9/161 and leaves organisation 255 in the block, so the
        // description is set again before opening.
        EXPECT_EQ(f.ReadHeader(path).GetFileStatus(), "9/161");
        EXPECT_EQ(f.GetOrganization(), 255);
        describe(f, path, o);
    }
    EXPECT_EQ(f.HasAHeader(), headed);
    // In both branches the size read from disk must match the file system's.
    EXPECT_EQ(f.GetFileSize(), static_cast<std::int64_t>(std::filesystem::file_size(path)));
    ASSERT_TRUE(f.Open(0).IsOK());
    EXPECT_TRUE(f.IsReadOnly());
    // The first record's address, and every address ReadNext reports, equal the ones Write gave.
    EXPECT_EQ(f.GetFirstRecAddress(), addresses[0]);
    CRecord rec(f);
    std::uint32_t addr = 0;
    ASSERT_TRUE(f.ReadFirst(addr, rec).IsOK());
    EXPECT_EQ(text_of(rec), expect_of(o, kRecords[0]));
    for (std::size_t i = 1; i < kRecords.size(); ++i) {
        ASSERT_TRUE(f.ReadNext(addr, rec).IsOK()) << i;
        EXPECT_EQ(text_of(rec), expect_of(o, kRecords[i]));
        EXPECT_EQ(addr, addresses[i]);
    }
    // Reading past the last record gives end of file, after which ReadPrevious steps back to the
    // last record.
    EXPECT_TRUE(f.ReadNext(addr, rec).IsEOF());
    ASSERT_TRUE(f.ReadPrevious(addr, rec).IsOK());
    EXPECT_EQ(text_of(rec), expect_of(o, kRecords.back()));
    int length = 0;
    auto buffer = f.NewRecordBuffer();
    // ReadAt fetches by address into a buffer of the file's record size and reports the length; a
    // fixed record comes back padded.
    ASSERT_TRUE(f.ReadAt(addresses[1], length, buffer.get()).IsOK());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), static_cast<std::size_t>(length)), expect_of(o, kRecords[1]));
    std::int32_t number = 0;
    ASSERT_TRUE(f.GetRelRecNum(addresses[2], number).IsOK());
    // Only a relative file has record numbers, counted from 1, so the third record is 3; elsewhere
    // the answer is -1.
    EXPECT_EQ(number, o.org == 3 ? 3 : -1);
    EXPECT_TRUE(f.Close().IsOK());
    // After Close the open-mode byte is 128 again, the value a fresh block starts with.
    EXPECT_EQ(f.GetOpenMode(), 128);
}

INSTANTIATE_TEST_SUITE_P(Organisations, EveryOrganisation, ::testing::ValuesIn(kOrgs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataFile, OperationCodeTableInItsFixedOrder) {
    // Each entry's two bytes, the first taken as the high byte, must match this list in this
    // order. The block's size is fixed at 697 bytes.
    const std::uint16_t expected[20] = {0xFA00, 0xFA01, 0xFA02, 0xFA03, 0xFAF9, 0xFA8D, 0xFAF6,
                                        0xFA8F, 0xFAE9, 0xFAFE, 0xFAEA, 0xFAFF, 0xFAEB, 0x2000, 0xFAF3, 0xFAF4,
                                        0xFAF7, 0x0013, 0xFA80, 0xFAF8};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ((kFhCodes[i].bytes[0] << 8) | kFhCodes[i].bytes[1], expected[i]) << "entry " << i;
    // The start at a percentage is the bytes 0x20 then 0x00.
    EXPECT_EQ(kFhCodes[kStartAtPercentage].bytes[0], 0x20);
    EXPECT_EQ(kFhCodes[kStartAtPercentage].bytes[1], 0x00);
    EXPECT_EQ(sizeof(FILE_CONTROL_BLOCK), 697u);
}

TEST(DataFile, FreshBlockIsZeroExceptItsInitialBytes) {
    CDataFile f;
    const FILE_CONTROL_BLOCK b = f.GetFCB();
    // Every byte of a new block is zero except the open mode, the kFlags93 byte and the four bytes
    // of the name handle, which must be nonzero. d wraps for bytes ahead of the FCD but is used
    // only once i is inside it.
    for (std::size_t i = 0; i < fcb::kSize; ++i) {
        const std::size_t d = i - fcb::kFcd;
        if (i == fcb::kFcd + fcd::kOpenMode) EXPECT_EQ(b.bytes[i], 128);
        else if (i == fcb::kFcd + fcd::kFlags93) EXPECT_EQ(b.bytes[i], 0x22);
        else if (i >= fcb::kFcd && d >= fcd::kFileName && d < fcd::kFileName + 4) continue;  // the name handle
        else EXPECT_EQ(b.bytes[i], 0) << "byte " << i;
    }
    EXPECT_NE(base::load_le32(b.bytes + fcb::kFcd + fcd::kFileName), 0u);
    // A fresh object has no key in error (-1), no keys and no key area. Asking about key 3 or key
    // 0's components gives 0.
    EXPECT_EQ(f.GetKeyInError(), -1);
    EXPECT_EQ(f.GetNumKeys(), 0);
    EXPECT_EQ(f.GetKeyDefBlockLen(), 0);
    EXPECT_EQ(f.GetKeyLen(3), 0);
    EXPECT_EQ(f.GetNumComps(0), 0);
}

TEST(DataFile, OpenAndCreateSetTheFlagBytes) {
    TempDir dir;
    CDataFile f;
    describe(f, dir.file("flags.dat"), kOrgs[1]);
    ASSERT_TRUE(f.Create(1).IsOK());
    FILE_CONTROL_BLOCK b = f.GetFCB();
    // d points into b, so once b is assigned the block again, the same pointer reads the new
    // bytes.
    const std::uint8_t* d = b.bytes + fcb::kFcd;
    // Of the bits under 0xA0 in kOptions25, Create(1) leaves just 0x80 and Open(2) just 0x20. The
    // current record length is stored big-endian as the maximum, 16.
    EXPECT_EQ(d[fcd::kOptions25] & 0xA0, 0x80);
    EXPECT_EQ(d[fcd::kOptions24] & 0x01, 0x01);
    EXPECT_EQ(base::load_be16(d + fcd::kCurRecLen), 16);
    ASSERT_TRUE(f.Close().IsOK());
    ASSERT_TRUE(f.Open(2).IsOK());
    b = f.GetFCB();
    EXPECT_EQ(d[fcd::kOptions25] & 0xA0, 0x20);
    EXPECT_EQ(d[fcd::kFlags91] & 0x40, 0x40);
    EXPECT_EQ(d[fcd::kAccessMode], 0x88);
    EXPECT_EQ(d[fcd::kOpenMode], 2);
    EXPECT_FALSE(f.IsReadOnly());
    ASSERT_TRUE(f.Close().IsOK());
    // Open mode 7 is refused with 9/160.
    EXPECT_EQ(f.Open(7).GetFileStatus(), "9/160");
}

TEST(DataFile, ReadNextCountsAndStopsAtTheFirstFailure) {
    TempDir dir;
    CDataFile f;
    describe(f, dir.file("count.dat"), kOrgs[2]);
    ASSERT_TRUE(f.Create(1).IsOK());
    for (const char* r : {"aa", "bbb", "cccc"}) {
        std::uint32_t a = 0;
        ASSERT_TRUE(f.Write(a, static_cast<int>(std::strlen(r)), reinterpret_cast<const std::uint8_t*>(r)).IsOK());
    }
    ASSERT_TRUE(f.Close().IsOK());
    ASSERT_TRUE(f.Open(0).IsOK());
    // The values 77, 88, 99 and 'z' show that a count of 0 reads nothing: each output keeps its
    // value and the status stays clear.
    std::uint32_t addr = 77;
    int length = 88, done = 99;
    auto buffer = f.NewRecordBuffer();
    buffer[0] = 'z';
    CFStatus s = f.ReadNext(addr, length, buffer.get(), 0, done);
    EXPECT_TRUE(s.IsClear());
    EXPECT_EQ(addr, 77u);
    EXPECT_EQ(length, 88);
    EXPECT_EQ(done, 99);
    EXPECT_EQ(buffer[0], 'z');
    // Asking for 5 records out of 3 reads them all, sets done to 3 and ends at end of file. Length
    // and buffer then hold the last record, the 4 bytes "cccc".
    s = f.ReadNext(addr, length, buffer.get(), 5, done);
    EXPECT_TRUE(s.IsEOF());
    EXPECT_EQ(done, 3);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), 4), "cccc");
}

// A fixed 12-byte indexed file, left open by Create(2), with three keys. The prime key is bytes
// 0-3, unique. Key 1 is bytes 4-5 and allows duplicates (AA twice). Key 2 is bytes 6-7, unique
// (x1, x2, x3).
class IndexedFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("cust.dat");
        ASSERT_TRUE(f_.SetFilename(path_));
        f_.SetOrganization(2);
        f_.SetRecordingMode(0);
        f_.SetMinRecLen(12);
        f_.SetMaxRecLen(12);
        f_.SetFileFormat(3);
        define_keys(f_, {{0, 4, 0}, {4, 2, kKeyDuplicates}, {6, 2, 0}});
        ASSERT_TRUE(f_.Create(2).IsOK());
        for (const char* r : {"0001AAx1....", "0002BBx2....", "0003AAx3...."}) {
            CRecord rec(f_);
            rec = r;
            std::uint32_t addr = 0;
            ASSERT_TRUE(f_.Write(addr, rec).IsOK()) << r;
        }
    }
    TempDir dir_;
    std::string path_;
    CDataFile f_;
};

TEST_F(IndexedFile, DuplicateKeySetsKeyInErrorAndRestoresKeyOfReference) {
    // The key of reference is set to 1 first, to show that the failed write puts it back.
    f_.SetKeyOfRef(1);
    CRecord rec(f_);
    rec = "0009ZZx3....";  // unique prime, duplicate of the unique third key
    std::uint32_t addr = 0;
    CFStatus s = f_.Write(addr, rec);
    // x3 repeats the third record's key 2, which allows no duplicates: status 2/2, key in error 2,
    // and the key of reference is 1 again.
    EXPECT_EQ(s.GetFileStatus(), "2/2");
    EXPECT_EQ(f_.GetKeyInError(), 2);
    EXPECT_EQ(f_.GetKeyOfRef(), 1);
    // A rewrite that makes a duplicate of a key allowing duplicates: "02", key of reference put back.
    ASSERT_TRUE(f_.Close().IsOK());
    ASSERT_TRUE(f_.Open(2).IsOK());
    f_.SetKeyOfRef(0);
    CRecord found(f_);
    found = "0002";
    std::uint32_t at = 0;
    int length = 0;
    // ReadRandom on prime key 0002 fills found's buffer and length. The rewrite then changes key 1
    // from BB to AA, an allowed duplicate, which gives status 02 that still counts as OK.
    ASSERT_TRUE(f_.ReadRandom(at, length, found.data()).IsOK());
    found.SetLength(length);
    found[4] = 'A';
    found[5] = 'A';
    f_.SetKeyOfRef(2);
    s = f_.ReWrite(at, found);
    EXPECT_TRUE(s == "02") << s.GetFileStatus();
    EXPECT_EQ(f_.GetKeyOfRef(), 2);
    EXPECT_TRUE(s.IsOK());
}

TEST_F(IndexedFile, StartsPercentageAndDeleteByAddress) {
    ASSERT_TRUE(f_.Close().IsOK());
    ASSERT_TRUE(f_.Open(2).IsOK());
    CRecord key(f_);
    key = "0002        ";
    f_.SetKeyOfRef(0);
    // Key "0002" is compared on its first 4 bytes, the prime key's length.
    ASSERT_TRUE(f_.IdxStart(kFhCodes[kStartEA], key, 4).IsOK());  // greater or equal
    std::uint32_t addr = 0;
    CRecord rec(f_);
    ASSERT_TRUE(f_.ReadNext(addr, rec).IsOK());
    EXPECT_EQ(text_of(rec).substr(0, 4), "0002");
    int percent = -1;
    ASSERT_TRUE(f_.GetPercent(addr, percent).IsOK());
    // The second of three records is expected at 33 percent.
    EXPECT_EQ(percent, 33);
    // StartAtPercentage(0, 100) places the next read at the last record, 0003.
    ASSERT_TRUE(f_.StartAtPercentage(0, 100).IsOK());
    ASSERT_TRUE(f_.ReadNext(addr, rec).IsOK());
    EXPECT_EQ(text_of(rec).substr(0, 4), "0003");
    // Deleting at the address just read clears the 0x40 bit of kFlags93.
    ASSERT_TRUE(f_.Delete(addr).IsOK());
    EXPECT_EQ(f_.GetFCB().bytes[fcb::kFcd + fcd::kFlags93] & 0x40, 0);
    f_.SetKeyOfRef(1);
    key = "0000AA      ";
    // On key 1, starting from "AA" (the first 2 bytes of the key buffer), the reads run in key-1
    // order: 0001 (AA), then 0002 (BB). 0003, also AA, was deleted.
    ASSERT_TRUE(f_.IdxStart(kFhCodes[kStartE9], key, 2).IsOK());
    std::vector<std::string> seen;
    while (f_.ReadNext(addr, rec).IsOK()) seen.push_back(text_of(rec).substr(0, 4));
    EXPECT_EQ(seen, (std::vector<std::string>{"0001", "0002"}));
}

TEST_F(IndexedFile, BackupCopiesDataAndIndexAndCloseForgetsIt) {
    // With no name given, the backups go beside the file as cust.DBK for the data and cust.IBK for
    // the index. The object remembers both names until a Close succeeds.
    ASSERT_TRUE(f_.BackupFile(nullptr).IsOK());
    EXPECT_TRUE(std::filesystem::exists(dir_.file("cust.DBK")));
    EXPECT_TRUE(std::filesystem::exists(dir_.file("cust.IBK")));
    EXPECT_TRUE(f_.IsBackedUp());
    CFilename data, index;
    ASSERT_TRUE(f_.GetBackupFilenames(data, index));
    EXPECT_EQ(data.str(), dir_.file("cust.DBK"));
    EXPECT_EQ(index.str(), dir_.file("cust.IBK"));
    ASSERT_TRUE(f_.Close().IsOK());
    EXPECT_FALSE(f_.IsBackedUp());
    EXPECT_FALSE(f_.GetBackupFilenames(data, index));
}

TEST_F(IndexedFile, CloseThatFailsKeepsTheBackupNames) {
    ASSERT_TRUE(f_.Close().IsOK());
    ASSERT_TRUE(f_.BackupFile(nullptr).IsOK());
    // Closing a file that is not open fails with 4/2, and the backup names stay, since only a
    // successful close forgets them.
    EXPECT_EQ(f_.Close().GetFileStatus(), "4/2");  // not open
    EXPECT_TRUE(f_.IsBackedUp());
}

TEST(DataFile, PercentageAndRelativeNumberOfOtherOrganisationsNeedNoCall) {
    CDataFile f;  // closed: a handler call would answer "42"
    f.SetOrganization(1);
    f.SetMaxRecLen(10);
    int percent = -1;
    // For a sequential file the percentage is 0 and the relative number -1, each with a clear
    // status.
    EXPECT_TRUE(f.GetPercent(0, percent).IsClear());
    EXPECT_EQ(percent, 0);
    std::int32_t number = 0;
    EXPECT_TRUE(f.GetRelRecNum(0, number).IsClear());
    EXPECT_EQ(number, -1);
}

TEST_F(IndexedFile, FailedIndexBackupRemovesTheDataBackupOnly) {
    ASSERT_TRUE(f_.Close().IsOK());
    // A directory where the index backup must go makes its copy fail.
    std::filesystem::create_directory(dir_.file("cust.IBK"));
    CFStatus s = f_.BackupFile(nullptr);
    // The data backup made first is removed again, the live index stays, and the object is not
    // marked as backed up.
    EXPECT_FALSE(s.IsOK());
    EXPECT_FALSE(std::filesystem::exists(dir_.file("cust.DBK")));
    EXPECT_TRUE(std::filesystem::exists(dir_.file("cust.idx"))) << "the live index must survive";
    EXPECT_FALSE(f_.IsBackedUp());
}

TEST_F(IndexedFile, RenameTakesTheIndexAlongAndCloneHasItsOwnKeys) {
    ASSERT_TRUE(f_.Close().IsOK());
    // Rename carries cust.idx to moved.idx and updates the object's name.
    ASSERT_TRUE(f_.Rename(CFilename(dir_.file("moved.dat"))).IsOK());
    EXPECT_EQ(f_.GetFilename(), dir_.file("moved.dat"));
    EXPECT_TRUE(std::filesystem::exists(dir_.file("moved.idx")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("cust.idx")));
    auto clone = std::make_unique<CDataFile>();
    {
        // The source exists only in this block, so the clone's three keys, and key 1's length of
        // 2, are checked after it is destroyed.
        CDataFile source;
        ASSERT_TRUE(source.ReadHeader(dir_.file("moved.dat")).IsOK());
        clone->Clone(dir_.file("copy.dat"), source);
    }
    // The source is gone; the clone's key definitions are its own.
    EXPECT_EQ(clone->GetNumKeys(), 3);
    EXPECT_EQ(clone->GetKeyLen(1), 2);
    EXPECT_EQ(clone->GetFilename(), dir_.file("copy.dat"));
    EXPECT_EQ(clone->GetOrganization(), 2);
    // The clone creates its own file under copy.dat.
    ASSERT_TRUE(clone->Create(1).IsOK());
    EXPECT_TRUE(clone->Close().IsOK());
}

TEST_F(IndexedFile, CloneUnderANameThatDoesNotFitNamesNoFile) {
    // The clone starts as a copy of the source's block; keeping the source's name would let a create of the
    // "new" file empty the source.
    ASSERT_TRUE(f_.Close().IsOK());
    CDataFile clone;
    // A name of 300 letters plus ".dat" is too long (see NamesThatDoNotFitAreRefusedNotCut), so
    // the clone names no file. Its Create fails, and the source still opens and reads all three
    // records.
    clone.Clone(dir_.file(std::string(300, 'n') + ".dat"), f_);
    EXPECT_NE(clone.GetFilename(), path_);
    EXPECT_FALSE(clone.Create(1).IsOK());
    CDataFile check;
    check.SetFilename(path_);
    ASSERT_TRUE(check.ReadHeader(path_).IsOK());
    ASSERT_TRUE(check.Open(0).IsOK());
    int done = 0;
    check.ReadNext(5, done);
    EXPECT_EQ(done, 3);
}

TEST_F(IndexedFile, DestroyingAnOpenObjectClosesItsFile) {
    // The handler's open file is reached only through the object's block: once the object is gone, nothing
    // else could close it.
    ASSERT_TRUE(f_.Close().IsOK());
    // Counts the entries of /proc/self/fd, the process's open descriptors on Linux. Any descriptor
    // the count itself uses appears in both counts.
    auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
    };
    const auto before = open_descriptors();
    // Each reader is left open when it goes out of scope, so the count would grow by three unless
    // destruction closes its file.
    for (int i = 0; i < 3; ++i) {
        CDataFile reader;
        ASSERT_TRUE(reader.ReadHeader(path_).IsOK());
        ASSERT_TRUE(reader.Open(0).IsOK());
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(DataFile, GuessNumRecords) {
    TempDir dir;
    {
        CDataFile f;
        describe(f, dir.file("fixed.dat"), Org{"", 1, 0, 100, 100});
        ASSERT_TRUE(f.Create(1).IsOK());
        CRecord rec(f);
        rec = "x";
        // The record is brought to the file's length of 100 before the ten writes.
        rec.SetBufferAndStrLen(104, 100, ' ');
        for (int i = 0; i < 10; ++i) {
            std::uint32_t a = 0;
            ASSERT_TRUE(f.Write(a, rec).IsOK());
        }
        ASSERT_TRUE(f.Close().IsOK());
    }
    CDataFile f;
    describe(f, dir.file("fixed.dat"), Org{"", 1, 0, 100, 100});
    // On a headerless file, ReadHeader fills only the size, so the description is set again before
    // Open.
    f.ReadHeader(dir.file("fixed.dat"));  // no header: fills the size only
    describe(f, dir.file("fixed.dat"), Org{"", 1, 0, 100, 100});
    ASSERT_TRUE(f.Open(0).IsOK());
    // Ten 100-byte records are expected to give a guess of 10.
    EXPECT_EQ(f.GuessNumRecords(50), 10u);
    ASSERT_TRUE(f.Close().IsOK());
    // A maximum of 0 or an empty file gives 0 without dividing.
    CDataFile empty;
    describe(empty, dir.file("empty.dat"), Org{"", 1, 1, 1, 100});
    ASSERT_TRUE(empty.Create(1).IsOK());
    ASSERT_TRUE(empty.Close().IsOK());
    ASSERT_TRUE(empty.Open(0).IsOK());
    // The empty file's first read is end of file. Both an empty file and a maximum of 0 give 0,
    // the latter without dividing.
    EXPECT_TRUE(empty.ReadFirst().IsEOF());
    EXPECT_EQ(empty.GuessNumRecords(50), 0u);
    empty.SetMaxRecLen(0);
    EXPECT_EQ(empty.GuessNumRecords(50), 0u);
}

TEST(DataFile, TitlesAndTexts) {
    TempDir dir;
    CDataFile f;
    // The file is only named, never opened; the title is its base name followed by the
    // organisation's text.
    describe(f, "/data/NOTES.TXT", kOrgs[0]);
    EXPECT_EQ(f.GetTitleForWindow(), "NOTES.TXT (Line sequential)");
    describe(f, dir.file("CUST.DAT"), Org{"", 2, 0, 20, 20});
    ASSERT_TRUE(f.Create(1).IsOK());
    ASSERT_TRUE(f.Close().IsOK());
    ASSERT_TRUE(f.Open(0).IsOK());
    // After Open(0) the title adds "read only", and an indexed file with recording mode 0 reads as
    // "Fixed length Indexed".
    EXPECT_EQ(f.GetTitleForWindow(), "CUST.DAT (Fixed length Indexed, read only)");
    EXPECT_EQ(f.CharSetToString(0), "Character set not found");
    EXPECT_EQ(f.CharSetToString(2), "EBCDIC");
    // StringToFormat matches case exactly: -1 for the lowercase spelling, 3 for the capitalised
    // one.
    EXPECT_EQ(f.StringToFormat("harbrook"), -1);
    EXPECT_EQ(f.StringToFormat("Harbrook"), 3);
    EXPECT_EQ(f.StringToOrganization("Relative"), 3);
    EXPECT_EQ(f.FormatToString(9), "Unknown");
    // Key 0 is named as the prime key; the others carry their number.
    EXPECT_EQ(f.GetShortKeyName(0), "Prime key");
    EXPECT_EQ(f.GetShortKeyName(2), "Alt key #2");
    EXPECT_EQ(f.GetLongKeyName(3), "alternate key number 3");
}

TEST(DataFile, NamesThatDoNotFitAreRefusedNotCut) {
    CDataFile f;
    ASSERT_TRUE(f.SetFilename("short.dat"));
    // A name that does not fit is refused with false, and the old name stays.
    EXPECT_FALSE(f.SetFilename(std::string(300, 'n')));
    EXPECT_EQ(f.GetFilename(), "short.dat");
}

TEST(Keys, SetKeyForcesThePrimeFlagOnKeyZeroOnly) {
    CDataFile f;
    f.SetMaxRecLen(40);
    f.SetKeyDefSize(14 + 32 + 20);
    f.SetNumKeys(2);
    TEMP_KEY_DEF_BLOCK t;
    t.numComponents = 1;
    // Both keys get flags 0x43. Key 0 comes back as 0x52 (0x01 cleared, 0x10 added) and key 1 as
    // 0x42 (0x01 cleared, nothing added). Compression 0xFF comes back as 0x07.
    t.flags = 0x40 | 0x02 | 0x01;
    t.compression = 0xFF;
    t.sparseChar = '*';
    f.SetKey(0, t, 46);
    f.SetKey(1, t, 56);
    EXPECT_EQ(f.GetKeyInfo(0).flags, 0x52);
    EXPECT_EQ(f.GetKeyInfo(1).flags, 0x42);
    EXPECT_EQ(f.GetKeyInfo(0).compression, 0x07);
    // For key 1, a flag of 0x10 is kept as given, and the sparse character is stored unchanged.
    t.flags = 0x10;
    f.SetKey(1, t, 56);
    EXPECT_EQ(f.GetKeyInfo(1).flags, 0x10);
    EXPECT_EQ(f.GetKeyInfo(1).sparseChar, '*');
    EXPECT_EQ(f.GetKeyInfo(2).numComponents, 0) << "a key beyond the count reads as empty";
}

TEST(Keys, StoreAndRestoreKeys) {
    CDataFile f;
    f.SetMaxRecLen(20);
    define_keys(f, {{0, 5, 0}, {10, 3, 0}});
    CRecord rec(f);
    rec = "ABCDE-----XYZ-------";
    CBinStr keys;
    // StoreKeys writes both keys end to end, 5 + 3 = 8 bytes "ABCDEXYZ", into the buffer while its
    // length stays 0, so the test reads data() directly.
    f.StoreKeys(keys, rec);
    EXPECT_EQ(keys.GetLength(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(keys.data()), 8), "ABCDEXYZ");
    CRecord blank(f);
    blank = "                    ";
    // RestoreKeys puts each key back at its own offset, 0 and 10, and leaves the other bytes
    // alone. KeyToRecord then rewrites only key 1, with QRS at offset 10.
    f.RestoreKeys(keys, blank);
    EXPECT_EQ(text_of(blank), "ABCDE     XYZ       ");
    CBinStr value(std::string("QRS"));
    f.KeyToRecord(1, value, blank);
    EXPECT_EQ(text_of(blank), "ABCDE     QRS       ");
}

TEST(Keys, ComponentsOutsideTheRecordAreNotCopied) {
    CDataFile f;
    f.SetMaxRecLen(8);
    define_keys(f, {{6, 50, 0}});  // a component running far past the record
    CRecord rec(f);
    rec = "12345678";
    CBinStr keys;
    f.StoreKeys(keys, rec);
    // Only bytes 6 and 7 lie inside the 8-byte record, so the stored key is "78" followed by
    // blanks.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(keys.data()), 4), "78  ");
    CRecord small(f);
    small = "........";
    f.RestoreKeys(keys, small);  // writes stay inside the record's buffer (sanitizers watch)
    // Bytes 0-5, outside the component, stay as they were.
    EXPECT_EQ(text_of(small).substr(0, 6), "......");
}

}  // namespace
}  // namespace zv::recordkit

namespace zv::recordkit {
namespace {

// Shared between the runner and the test: the result the runner returns, the organisation it
// answers, and a copy of the last request it saw.
int g_dialog_result = 1;
int g_dialog_org = 0;
NoHeaderDialogRequest g_seen;

// The runner the test installs: it keeps the request, fills in lengths 10 and 80 and the chosen
// organisation, and returns the set result.
int answer_dialog(NoHeaderDialogRequest& req) {
    g_seen = req;
    req.minRecLen = 10;
    req.maxRecLen = 80;
    req.organization = g_dialog_org;
    return g_dialog_result;
}

TEST(NoHeaderDialog, OrganisationCodesGiveTheRecordingMode) {
    SetNoHeaderDialogRunner(&answer_dialog);
    // Each pair is an organisation code and the recording mode NoHeaderDlg derives from it: 1 for
    // 0 and 250, 0 for 1, 3, 252, 253 and 254. Recording mode 7 is set first so the derived value
    // is seen to replace it.
    const std::pair<int, int> cases[] = {{0, 1}, {250, 1}, {1, 0}, {3, 0}, {252, 0}, {253, 0}, {254, 0}};
    for (auto [org, recording] : cases) {
        CDataFile f;
        f.SetFilename("/tmp/headerless.dat");
        f.SetMaxRecLen(33);
        f.SetRecordingMode(7);
        g_dialog_result = 1;
        g_dialog_org = org;
        EXPECT_EQ(f.NoHeaderDlg(), 1);
        // The request carries the object's current maximum and file name into the dialog.
        EXPECT_EQ(g_seen.maxRecLen, 33);
        EXPECT_EQ(g_seen.filename, "/tmp/headerless.dat");
        EXPECT_EQ(f.GetOrganization(), org);
        EXPECT_EQ(f.GetRecordingMode(), recording) << org;
        EXPECT_EQ(f.GetMinRecLen(), 10);
        EXPECT_EQ(f.GetMaxRecLen(), 80);
    }
    // Cancel leaves the block untouched.
    CDataFile f;
    f.SetMaxRecLen(33);
    g_dialog_result = 2;
    // Result 2 (cancel) leaves the maximum at 33.
    EXPECT_EQ(f.NoHeaderDlg(), 2);
    EXPECT_EQ(f.GetMaxRecLen(), 33);
    SetNoHeaderDialogRunner(nullptr);
    EXPECT_EQ(f.NoHeaderDlg(), -1);  // the File definition dialog, with no one to answer it: not shown
    EXPECT_EQ(f.GetMaxRecLen(), 33);
}

}  // namespace
}  // namespace zv::recordkit

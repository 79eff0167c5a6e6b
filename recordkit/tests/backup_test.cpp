// Backups and the files a data file owns, on the real handler and real processes. A backup of an indexed file
// taken while another process writes and rewrites it opens, restored, with every change acknowledged before the
// backup began (or the backup fails and says so). A sequential file of format 15 owns no index file: deleting or
// backing it up leaves the index of the indexed file whose name resolves to the same index name alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <vector>

#include "recordkit/cdatafile.h"
#include "temp_dir.h"

namespace zv::recordkit {
namespace {

using test::TempDir;

constexpr int kLength = 24;

// Record `key` in version `version`: the prime key (8 digits), then the version, so that a reader tells which
// version of a record it holds.
std::string record(int key, int version) {
    char buf[kLength + 1];
    std::snprintf(buf, sizeof buf, "%08d-v%06d-%07d", key, version, key ^ version);
    return buf;
}

void describe_indexed(CDataFile& f, const std::string& path) {
    ASSERT_TRUE(f.SetFilename(path));
    f.SetOrganization(2);
    f.SetRecordingMode(0);
    f.SetMinRecLen(kLength);
    f.SetMaxRecLen(kLength);
    f.SetFileFormat(3);
    f.SetKeyDefSize(14 + 16 + 10);
    f.SetNumKeys(1);
    TEMP_KEY_DEF_BLOCK temp;
    temp.numComponents = 1;
    temp.flags = 0;
    f.SetKey(0, temp, 14 + 16);
    COMPONENT_DEFINITION_AREA comp;
    comp.offset = 0;
    comp.length = 8;
    f.SetComponent(0, 0, comp);
}

// Every record of the file at `path` by its prime key, key -> version; "open S" or "read S" in `error`.
std::map<int, int> read_versions(const std::string& path, std::string& error) {
    std::map<int, int> out;
    CDataFile f;
    CFStatus s = f.ReadHeader(path);
    if (s.IsOK()) s = f.Open(0);
    if (!s.IsOK()) {
        error = "open " + s.GetFileStatus();
        return out;
    }
    CRecord rec(f);
    std::uint32_t addr = 0;
    while ((s = f.ReadNext(addr, rec)).IsOK()) {
        const std::string r(rec.view());
        int key = -1, version = -1, check = -1;
        if (std::sscanf(r.c_str(), "%8d-v%6d-%7d", &key, &version, &check) != 3 || r != record(key, version))
            error = "damaged record " + r;
        out[key] = version;
    }
    if (!s.IsEOF()) error = "read " + s.GetFileStatus();
    f.Close();
    return out;
}

// A writer in another process: 2000 records written, then round after round of rewrites of every record to its
// next version, each acknowledged on the pipe (the record's key and version). It never closes: it is killed.
pid_t start_writer(const std::string& path, int report) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    CDataFile f;
    describe_indexed(f, path);
    if (!f.Open(2).IsOK()) ::_exit(1);
    CRecord rec(f);
    std::vector<std::uint32_t> addresses(2000);  // a rewrite names its record by address
    for (int version = 0;; ++version) {
        for (int key = 0; key < 2000; ++key) {
            rec = record(key, version).c_str();
            const CFStatus s = version == 0 ? f.Write(addresses[key], rec) : f.ReWrite(addresses[key], rec);
            if (!s.IsOK()) ::_exit(2);
            const int ack[2] = {key, version};
            if (::write(report, ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) ::_exit(3);
        }
    }
}

TEST(Backup, BesideALiveWriterRestoresEveryAcknowledgedChangeOrFails) {
    TempDir dir;
    const std::string path = dir.file("live.dat");
    {
        CDataFile f;
        describe_indexed(f, path);
        ASSERT_TRUE(f.Create(1).IsOK());
        ASSERT_TRUE(f.Close().IsOK());
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t writer = start_writer(path, fds[1]);
    ::close(fds[1]);
    std::map<int, int> acknowledged;
    auto read_acks = [&](int until) {
        int ack[2];
        for (int n = 0; n < until && ::read(fds[0], ack, sizeof ack) == static_cast<ssize_t>(sizeof ack); ++n)
            acknowledged[ack[0]] = ack[1];
    };
    int backed_up = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Into the writer's rewrites: its open batch holds changes that only its change log has.
        read_acks(round == 0 ? 3000 : 700);
        const std::map<int, int> before = acknowledged;
        CDataFile f;
        ASSERT_TRUE(f.ReadHeader(path).IsOK());
        const CFStatus s = f.BackupFile(nullptr);
        if (!s.IsOK()) {
            EXPECT_EQ(s.GetFileStatus(), "9/65");  // says so
            continue;
        }
        ++backed_up;
        EXPECT_GT(before.begin()->second, 0) << "the writer rewrites no more";
        const std::string restored = dir.file("restored.dat");
        std::filesystem::copy_file(dir.file("live.DBK"), restored, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(dir.file("live.IBK"), dir.file("restored.idx"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::string error;
        const std::map<int, int> got = read_versions(restored, error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(got.size(), 2000u);
        int older = 0;
        for (const auto& [key, version] : before) older += got.at(key) < version;
        EXPECT_EQ(older, 0) << "records older than acknowledged before the backup";
        for (const char* name : {"restored.dat", "restored.idx", "restored.idx-wal", "restored.idx-shm", "restored.idx-log"})
            std::filesystem::remove(dir.file(name));
    }
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ::close(fds[0]);
    EXPECT_GT(backed_up, 0) << "no backup was taken beside the writer";
}

// cust.dat (indexed) and cust.esd (sequential, format 15) both resolve to the index name cust.idx, which only
// cust.dat has. Backing up or deleting cust.esd leaves cust.idx alone, and cust.dat reads every record after.
TEST(FileOwnership, SequentialFileOfFormat15OwnsNoIndexFile) {
    TempDir dir;
    const std::string indexed = dir.file("cust.dat"), sequential = dir.file("cust.esd");
    {
        CDataFile f;
        describe_indexed(f, indexed);
        ASSERT_TRUE(f.Create(1).IsOK());
        CRecord rec(f);
        for (int key = 0; key < 50; ++key) {
            rec = record(key, 0).c_str();
            std::uint32_t addr = 0;
            ASSERT_TRUE(f.Write(addr, rec).IsOK());
        }
        ASSERT_TRUE(f.Close().IsOK());
    }
    {
        CDataFile f;
        ASSERT_TRUE(f.SetFilename(sequential));
        f.SetOrganization(1);
        f.SetRecordingMode(1);
        f.SetMinRecLen(1);
        f.SetMaxRecLen(kLength);
        f.SetFileFormat(15);
        ASSERT_TRUE(f.Create(1).IsOK());
        CRecord rec(f);
        rec = "an ESDS record";
        std::uint32_t addr = 0;
        ASSERT_TRUE(f.Write(addr, rec).IsOK());
        ASSERT_TRUE(f.Close().IsOK());
    }
    CDataFile esd;
    ASSERT_TRUE(esd.ReadHeader(sequential).IsOK());
    ASSERT_EQ(esd.GetOrganization(), 1);
    ASSERT_EQ(esd.GetFileFormat(), 15);
    EXPECT_FALSE(esd.HasIndexFile());
    EXPECT_EQ(esd.GetFileNames(), std::vector<std::string>{sequential});
    ASSERT_TRUE(esd.BackupFile(nullptr).IsOK());
    EXPECT_TRUE(std::filesystem::exists(dir.file("cust.DBK")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("cust.IBK")));
    CFilename data, index;
    ASSERT_TRUE(esd.GetBackupFilenames(data, index));
    EXPECT_EQ(index.str(), "");
    ASSERT_TRUE(esd.DeleteFileA().IsOK());
    EXPECT_FALSE(std::filesystem::exists(sequential));
    EXPECT_TRUE(std::filesystem::exists(dir.file("cust.idx")));
    std::string error;
    EXPECT_EQ(read_versions(indexed, error).size(), 50u);
    EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace zv::recordkit

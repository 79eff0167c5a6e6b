// A process whose run-time cannot find the file programs: every operation that needs an unbound routine
// answers a failure (9/200) instead of calling through a null entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "recordkit/cdatafile.h"
#include "recordkit/reclayouts.h"

namespace zv::recordkit {
namespace {

TEST(Unbound, OperationsFailWithoutCallingNull) {
    CDataFile f;
    ASSERT_TRUE(f.SetFilename("/tmp/never-created.dat"));
    f.SetOrganization(1);
    f.SetMaxRecLen(10);
    EXPECT_EQ(f.Open(0).GetFileStatus(), "9/200");
    EXPECT_EQ(f.Create(1).GetFileStatus(), "9/200");
    EXPECT_EQ(f.ReadHeader("/tmp/never-created.dat").GetFileStatus(), "9/200");
    EXPECT_EQ(f.DeleteFileA().GetFileStatus(), "9/200");
    EXPECT_EQ(f.BackupFile(nullptr).GetFileStatus(), "9/200");
    EXPECT_EQ(f.Rename(CFilename("/tmp/other.dat")).GetFileStatus(), "9/200");
    // A file that is there: without the routine that looks, the answer is still "no", not a call through null.
    char there[] = "/tmp/zv-unbound-XXXXXX";
    const int fd = mkstemp(there);
    ASSERT_GE(fd, 0);
    close(fd);
    CDataFile present;
    ASSERT_TRUE(present.SetFilename(there));
    EXPECT_FALSE(present.Exists());
    CFilename name(there);
    std::string p, b, e;
    EXPECT_NE(name.Split(p, b, e), 0);
    EXPECT_FALSE(name.Exists());
    std::remove(there);
    CBinStr s(std::string("ABC"));
    EXPECT_FALSE(s.ToEBCDIC());
    EXPECT_EQ(std::string(s.view()), "ABC");
}

TEST(Unbound, LayoutsAndFieldsFailWithoutCallingNull) {
    CRecLayouts layouts;
    EXPECT_EQ(layouts.Open(CFilename("/tmp/never.str")).GetFileStatus(), "9/200");
    EXPECT_EQ(layouts.GetNumLayouts(), 0);
    RLPTR rl;
    CRecord rec;
    rec.Init("C", 1);
    EXPECT_EQ(layouts.SelectLayout(&rl, 1, &rec), 9);
    FIELD f{};
    f.bytes[126] = 8;
    f.bytes[132] = 1;  // length 1 (host order in a copy)
    f.bytes[142] = 1;  // shown in one column
    unsigned char data[1] = {'x'}, display[1] = {' '};
    CFrmtdIO io;
    EXPECT_EQ(io.OpenField(f, data, display, 0), 6);
    EXPECT_EQ(display[0], ' ');
}

}  // namespace
}  // namespace zv::recordkit

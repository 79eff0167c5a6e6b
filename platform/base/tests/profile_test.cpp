/*
 * Tests an INI-style profile API with the platform's GetPrivateProfileString, GetPrivateProfileInt
 * and WritePrivateProfileString calls, run against files in a scratch folder. The fixture writes
 * kSample before each test. Its helpers fill buffers with '#' so the tests can see which bytes a
 * call wrote. The tests cover lookup and enumeration rules, integer parsing, in-place edits that
 * keep the rest of the file, refusal of names that would break its structure, saves under injected
 * failures, two processes writing at once, and resolution of bare file names.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>
#include <string>

#include <base/atomic_file.h>
#include <base/profile.h>

#include "scratch_dir.h"

namespace zv::base {
namespace {

using testing::ScratchDir;

// The sample holds each edge case the tests read: padded names and values, matched and mismatched
// quotes, an empty value, a line without '=', digits followed by text, a comment line, and a
// second section whose name differs only in case, with its own Extra and a second "name".
const char* const kSample =
    "; settings of the sample\n"
    "[Settings]\n"
    "  Name = Alpha Beta  \n"
    "Quoted = \"  spaced  \"\n"
    "Single='x'\n"
    "Mismatch=\"abc'\n"
    "Empty=\n"
    "NoEquals\n"
    "Num=42abc\n"
    "Neg=-7\n"
    "\n"
    "[ Other ]\n"
    "key=v\n"
    "\n"
    "[settings]\n"
    "Extra=second section of the same name\n"
    "name=shadowed\n";

// Each test gets a fresh ScratchDir with its own copy of the sample, so one test's writes never
// reach another.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("sample.ini", kSample);
        path_ = dir_.file("sample.ini");
    }
    // The value as the platform call returns it, with the count.
    std::pair<std::string, std::uint32_t> get(const char* section, const char* key, const char* def, std::uint32_t size,
                                              const char* file = nullptr) {
        // The buffer is two bytes longer than the size passed, so a write just past the stated
        // size stays inside owned memory.
        std::string buf(size + 2, '#');
        std::uint32_t n = GetPrivateProfileString(section, key, def, buf.data(), size, file ? file : path_.c_str());
        // Only the returned count of bytes is kept, so the test compares the count with the text
        // it claims and ignores the terminator and filler.
        return {std::string(buf.data(), n), n};
    }
    // A list result as raw bytes up to the count plus its terminating NUL(s).
    std::string list(const char* section, std::uint32_t size, std::uint32_t* count) {
        // No slack here: the enumeration checks read the buffer itself, where the '#' filler marks
        // where writing stopped.
        std::string buf(size, '#');
        *count = GetPrivateProfileString(section, nullptr, "unused", buf.data(), size, path_.c_str());
        return buf;
    }
    ScratchDir dir_;
    std::string path_;
};

// Each case checks the text and also that the returned count equals its length, so the count
// excludes the NUL. Size 6 cuts "Alpha Beta" to "Alpha" plus a NUL, and size 1 leaves room for the
// NUL alone.
TEST_F(ProfileTest, ValuesFollowThePlatformRules) {
    struct Case {
        const char *section, *key, *def;
        std::uint32_t size;
        const char* want;
    };
    const Case cases[] = {
        {"settings", "NAME", "d", 64, "Alpha Beta"},      // case-insensitive, blanks trimmed
        {" Settings ", " name ", "d", 64, "Alpha Beta"},  // blanks around the asked names too
        {"Settings", "Quoted", "d", 64, "  spaced  "},    // matching quotes removed, inside kept
        {"Settings", "Single", "d", 64, "x"},
        {"Settings", "Mismatch", "d", 64, "\"abc'"},   // quotes that do not match stay
        {"Settings", "Empty", "d", 64, ""},            // present but empty: not the default
        {"Settings", "NoEquals", "dflt", 64, "dflt"},  // a line without '=' is no key
        {"Settings", "Extra", "d", 64, "second section of the same name"},
        {"Settings", "Name", "d", 64, "Alpha Beta"},  // the first occurrence wins
        {"other", "KEY", "d", 64, "v"},
        {"Settings", "Missing", "dflt   ", 64, "dflt"},  // trailing blanks of the default go
        {"Settings", "Missing", nullptr, 64, ""},
        {"Nowhere", "Name", "fallback", 64, "fallback"},
        {"Settings", "Name", "d", 6, "Alpha"},  // cut to size - 1
        {"Settings", "Name", "d", 1, ""},
        {"Settings", "Missing", "default", 4, "def"},
        {"Settings", "; settings of the sample", "c", 64, "c"},  // comments are not keys
    };
    for (const auto& c : cases) {
        auto [text, n] = get(c.section, c.key, c.def, c.size);
        EXPECT_EQ(text, c.want) << c.section << "/" << c.key << " size " << c.size;
        EXPECT_EQ(n, std::strlen(c.want)) << c.section << "/" << c.key << " size " << c.size;
    }
    // A file that does not exist acts like one without the section, so the default comes back.
    const std::string missing = dir_.file("absent.ini");
    EXPECT_EQ(get("Settings", "Name", "none", 64, missing.c_str()).first, "none");
    char buf[4] = "xyz";
    // With size 0 the call returns 0 and writes nothing, not even a NUL.
    EXPECT_EQ(GetPrivateProfileString("Settings", "Name", "d", buf, 0, path_.c_str()), 0u);
    EXPECT_STREQ(buf, "xyz") << "a zero-sized buffer is not touched";
}

// A list gives each name followed by a NUL and ends with one more NUL. "Settings\0Other\0" is 15
// bytes, so size 16 fits everything and the count is 15. When the list is cut, the count becomes
// size - 2: size 15 gives 13 for "Settings\0Othe", followed by two NULs.
TEST_F(ProfileTest, EnumerationListsAreDoubleNulTerminatedAndCutAsThePlatformDoes) {
    struct Case {
        const char* section;  // null: list sections
        std::uint32_t size;
        std::uint32_t count;
        std::string bytes;  // the buffer's first count + 2 bytes (or all of it when smaller)
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {nullptr, 64, 15, "Settings\0Other\0\0"s},
        {nullptr, 16, 15, "Settings\0Other\0\0"s},  // exactly enough
        {nullptr, 15, 13, "Settings\0Othe\0\0"s},   // last name cut, size - 2
        {nullptr, 12, 10, "Settings\0O\0\0"s},
        {nullptr, 10, 8, "Settings\0\0"s},
        {nullptr, 2, 0, "\0\0"s},
        {"SETTINGS", 128, 48, "Name\0Quoted\0Single\0Mismatch\0Empty\0Num\0Neg\0Extra\0\0"s},
        {"Nowhere", 16, 0, "\0\0"s},
    };
    // Same-named sections are listed once and "[ Other ]" is trimmed. In the key list NoEquals is
    // absent and Name appears once, although the second section has "name".
    for (const auto& c : cases) {
        std::uint32_t n = 0;
        std::string buf = list(c.section, c.size, &n);
        EXPECT_EQ(n, c.count) << (c.section ? c.section : "(sections)") << " size " << c.size;
        EXPECT_EQ(buf.substr(0, c.bytes.size()), c.bytes)
            << (c.section ? c.section : "(sections)") << " size " << c.size;
    }
    // Size 1 holds just the closing NUL. n starts at 7, so a call that never set it would fail the
    // check.
    std::uint32_t n = 7;
    std::string one = list(nullptr, 1, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(one[0], '\0');
}

// An optional sign and leading decimal digits are read. The default comes back only for a missing
// key or an empty value, and a value starting with no digit gives 0. Results are unsigned 32-bit,
// so -7 shows as its two's complement.
TEST_F(ProfileTest, IntegersTakeTheLeadingDecimalNumber) {
    struct Case {
        const char* key;
        int def;
        std::uint32_t want;
    };
    const Case cases[] = {
        {"Num", 5, 42},  // digits up to the first other character
        {"Neg", 5, static_cast<std::uint32_t>(-7)},
        {"Empty", 5, 5},  // an empty value gives the default
        {"Missing", -1, static_cast<std::uint32_t>(-1)},
        {"Name", 5, 0},  // not a number
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPrivateProfileInt("Settings", c.key, c.def, path_.c_str()), c.want) << c.key;
    dir_.write("n.ini", "[n]\nplus=+12\nbig=4294967297\n");
    EXPECT_EQ(GetPrivateProfileInt("n", "plus", 0, dir_.file("n.ini").c_str()), 12u);
    // 4294967297 is 2^32 + 1, so wrapping at 32 bits leaves 1.
    EXPECT_EQ(GetPrivateProfileInt("n", "big", 0, dir_.file("n.ini").c_str()), 1u) << "wraps at 32 bits";
}

// An existing key, matched without regard to case, is rewritten as "Name=Gamma" in the first
// section only, and its padding is lost. A new key goes after its section's last key and before
// the blank line. A new section is appended after a blank line. A null value deletes the key's
// line. The "name=shadowed" line stays untouched.
TEST_F(ProfileTest, WritesKeepEverythingElseOfTheFile) {
    const char* p = path_.c_str();
    ASSERT_TRUE(WritePrivateProfileString("SETTINGS", "name", "Gamma", p));  // existing key, spelled apart
    ASSERT_TRUE(WritePrivateProfileString("Other", "added", "1", p));        // new key before the blank line
    ASSERT_TRUE(WritePrivateProfileString("New", "k", "v", p));              // new section at the end
    ASSERT_TRUE(WritePrivateProfileString("Settings", "Mismatch", nullptr, p));
    EXPECT_EQ(dir_.read("sample.ini"),
              "; settings of the sample\n"
              "[Settings]\n"
              "Name=Gamma\n"
              "Quoted = \"  spaced  \"\n"
              "Single='x'\n"
              "Empty=\n"
              "NoEquals\n"
              "Num=42abc\n"
              "Neg=-7\n"
              "\n"
              "[ Other ]\n"
              "key=v\n"
              "added=1\n"
              "\n"
              "[settings]\n"
              "Extra=second section of the same name\n"
              "name=shadowed\n"
              "\n"
              "[New]\n"
              "k=v\n");
    EXPECT_EQ(get("Settings", "Name", "", 64).first, "Gamma");
}

// Deleting a key removes it from both same-named sections, so the shadowed copy cannot surface.
// Deleting a section removes [Settings] and [settings] with all their lines.
TEST_F(ProfileTest, DeletingAKeyOrSectionRemovesEveryOccurrence) {
    const char* p = path_.c_str();
    ASSERT_TRUE(WritePrivateProfileString("Settings", "Name", nullptr, p));
    EXPECT_EQ(get("Settings", "Name", "gone", 64).first, "gone") << "the shadowed copy must not surface";
    ASSERT_TRUE(WritePrivateProfileString("SETTINGS", nullptr, nullptr, p));
    std::uint32_t n = 0;
    // c_str() stops at the first NUL, so only the first listed section name is compared.
    EXPECT_EQ(std::string(list(nullptr, 64, &n).c_str()), "Other");
    EXPECT_EQ(dir_.read("sample.ini"), "; settings of the sample\n[ Other ]\nkey=v\n\n");
}

// Deletions on a missing file succeed without creating it. The first real write creates a file
// holding only that section and key.
TEST_F(ProfileTest, RemovingWhatIsAbsentSucceedsWithoutCreatingTheFile) {
    const std::string absent = dir_.file("absent.ini");
    EXPECT_TRUE(WritePrivateProfileString("S", "k", nullptr, absent.c_str()));
    EXPECT_TRUE(WritePrivateProfileString("S", nullptr, nullptr, absent.c_str()));
    EXPECT_FALSE(std::filesystem::exists(absent));
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "v", absent.c_str()));
    EXPECT_EQ(dir_.read("absent.ini"), "[S]\nk=v\n");
}

// The added line takes the file's CRLF ending, and lookup ignores the case of section and key.
TEST_F(ProfileTest, CrLfFilesStayCrLf) {
    dir_.write("dos.ini", "[A]\r\nx=1\r\n");
    const std::string dos = dir_.file("dos.ini");
    EXPECT_EQ(GetPrivateProfileInt("a", "X", 0, dos.c_str()), 1u);
    ASSERT_TRUE(WritePrivateProfileString("A", "y", "2", dos.c_str()));
    EXPECT_EQ(dir_.read("dos.ini"), "[A]\r\nx=1\r\ny=2\r\n");
}

// Each case would inject a line break, an '=', a bracket or a leading ';', or would use an empty
// or blank name. Every such write fails, and the file stays identical to kSample.
TEST_F(ProfileTest, NamesAndValuesThatWouldChangeTheStructureAreRefused) {
    struct Case {
        const char *section, *key, *value;
    };
    const Case cases[] = {
        {"Settings", "k", "x\n[Evil]\nk=v"},
        {"Settings", "k", "x\rk2=v"},
        {"Settings", "a=b", "v"},
        {"Settings", "[x", "v"},
        {"Settings", ";x", "v"},
        {"Settings", "  ", "v"},
        {"Set]tings", "k", "v"},
        {"", "k", "v"},
        {"A\nB", "k", "v"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, path_.c_str())) << c.key << "/" << c.value;
    EXPECT_EQ(dir_.read("sample.ini"), kSample);
}

// For each chosen step of the save, the write reports failure and the file keeps its old text. The
// folder also keeps its entry count, so no temporary file remains. SaveStep{} clears the injection
// before the final write.
TEST_F(ProfileTest, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    const std::size_t before = dir_.entries();
    for (SaveStep step : {SaveStep::Create, SaveStep::Write, SaveStep::Sync, SaveStep::Rename}) {
        inject_save_failure(step);
        EXPECT_FALSE(WritePrivateProfileString("Settings", "Name", "lost", path_.c_str()))
            << "step " << static_cast<int>(step);
        EXPECT_EQ(dir_.read("sample.ini"), kSample) << "step " << static_cast<int>(step);
        EXPECT_EQ(dir_.entries(), before) << "a temporary file was left at step " << static_cast<int>(step);
    }
    inject_save_failure(SaveStep{});
    EXPECT_TRUE(WritePrivateProfileString("Settings", "Name", "kept", path_.c_str()));
    EXPECT_EQ(get("Settings", "Name", "", 64).first, "kept");
}

// A directory in the file's place is not read as a profile, so the write is refused and the
// directory survives. A missing parent folder also fails.
TEST_F(ProfileTest, AFileThatCannotBeReadIsNeverOverwritten) {
    std::filesystem::create_directory(dir_.file("dir.ini"));
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", dir_.file("dir.ini").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir_.file("dir.ini")));
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", dir_.file("no/such/folder.ini").c_str()));
}

// Parent and child each write 40 keys into their own section of one file at the same time.
// Afterwards each section must list all 40 keys, counted as the NULs within the returned count.
TEST_F(ProfileTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kWrites = 40;
    const std::string shared = dir_.file("shared.ini");
    const auto write_all = [&](const char* who) {
        for (int i = 0; i < kWrites; ++i)
            if (!WritePrivateProfileString(who, ("k" + std::to_string(i)).c_str(), "v", shared.c_str())) return false;
        return true;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips gtest teardown and atexit handlers in the forked child, which reports only
    // through its exit status.
    if (child == 0) _exit(write_all("child") ? 0 : 1);
    EXPECT_TRUE(write_all("parent"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const char* who : {"child", "parent"}) {
        std::string buf(4096, '#');
        std::uint32_t n = GetPrivateProfileString(who, nullptr, "", buf.data(), 4096, shared.c_str());
        EXPECT_EQ(std::count(buf.begin(), buf.begin() + n, '\0'), kWrites) << who << ": keys were lost";
    }
}

// A bare name is placed in ZV_PROFILE_DIR, while a name containing a backslash has it turned into
// '/' and is not moved there. The count 8 is the length of "/var/log".
TEST_F(ProfileTest, BareNamesLiveInTheProfileFolder) {
    ::setenv("ZV_PROFILE_DIR", dir_.path().c_str(), 1);
    EXPECT_EQ(profile_path("WLK.INI"), dir_.file("WLK.INI"));
    EXPECT_EQ(profile_path("sub\\x.ini"), "sub/x.ini");
    EXPECT_TRUE(WritePrivateProfileString("wlk", "errlog_path", "/var/log", "WLK.INI"));
    char buf[64];
    EXPECT_EQ(GetPrivateProfileString("WLK", "ERRLOG_PATH", "", buf, sizeof buf, "WLK.INI"), 8u);
    EXPECT_STREQ(buf, "/var/log");
    ::unsetenv("ZV_PROFILE_DIR");
}

}  // namespace
}  // namespace zv::base

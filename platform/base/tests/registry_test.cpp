/*
 * Tests a file-backed form of the Win32 registry API. ZV_REGISTRY_DIR points each test at a
 * scratch folder, where each root key is saved as one text hive file named after the root. The
 * fixture's helpers open or create keys, write strings and DWORDs, and read values back. text
 * reports "?" for anything that is not a NUL-terminated string. The tests cover the hive format,
 * buffer and argument rules, enumeration, path checks, access rights, deletion and handles,
 * unparsable hives, the depth limit, failed saves, other writers, and the folder's location and
 * permissions.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <base/atomic_file.h>
#include <base/registry.h>

#include "scratch_dir.h"

namespace zv::base {
namespace {

using testing::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

class RegistryTest : public ::testing::Test {
protected:
    // Every hive file lands in this test's scratch folder. TearDown unsets the variable so nothing
    // later resolves to that folder.
    void SetUp() override { ::setenv("ZV_REGISTRY_DIR", dir_.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("ZV_REGISTRY_DIR"); }

    // EXPECT, not ASSERT, because gtest's fatal assertions need a void function. A failure is
    // recorded and the test goes on with the returned handle.
    UniqueHKey create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
        UniqueHKey k;
        EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, access, nullptr, k.out(), nullptr), ERROR_SUCCESS) << path;
        return k;
    }
    static LSTATUS set_sz(HKEY k, const char* name, const std::string& text) {
        // The size includes the terminating NUL that c_str() provides.
        return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(text.c_str()),
                              static_cast<std::uint32_t>(text.size() + 1));
    }
    static LSTATUS set_dword(HKEY k, const char* name, std::uint32_t v) {
        // Least significant byte first, so 0x01020304 is stored as 04 03 02 01, which the
        // round-trip test reads back.
        std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        return RegSetValueExA(k, name, 0, REG_DWORD, b, 4);
    }
    // The value's type and bytes, or the error.
    static LSTATUS query(HKEY k, const char* name, std::uint32_t* type, Bytes* out) {
        // The first call, with a null buffer, asks only for the size. The buffer is then filled
        // with 0xEE, so any byte the second call does not write shows in comparisons.
        std::uint32_t size = 0;
        LSTATUS s = RegQueryValueExA(k, name, nullptr, type, nullptr, &size);
        if (s != ERROR_SUCCESS) return s;
        out->assign(size, 0xEE);
        return RegQueryValueExA(k, name, nullptr, type, out->data(), &size);
    }
    static std::string text(HKEY k, const char* name) {
        std::uint32_t type = 0;
        Bytes b;
        // An error, a type other than REG_SZ, or data without a final NUL all give "?", which the
        // tests use as "no such string".
        if (query(k, name, &type, &b) != ERROR_SUCCESS || type != REG_SZ || b.empty() || b.back() != 0) return "?";
        return std::string(b.begin(), b.end() - 1);
    }

    ScratchDir dir_;
};

// The hive holds a version line, then one section for each key on the path including its
// ancestors. Values appear in write order: DWORDs as eight hex digits, binary as lowercase hex,
// and the default value under an empty name. '=', '%', ']', line breaks and non-ASCII bytes are
// written as %XX in names and data.
TEST_F(RegistryTest, TypedValuesRoundTripThroughTheHiveFile) {
    {
        // The inner block closes the key before the file is read, so the expected text shows what
        // reached the disk.
        UniqueHKey k = create(HKEY_CURRENT_USER, "Software\\Vendor\\Tools");
        ASSERT_EQ(set_sz(k.get(), "Menu01", "&Notepad"), ERROR_SUCCESS);
        ASSERT_EQ(set_dword(k.get(), "Mode01", 0x01020304), ERROR_SUCCESS);
        const std::uint8_t blob[] = {0x00, 0xFF, 0x10};
        ASSERT_EQ(RegSetValueExA(k.get(), "Blob", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
        ASSERT_EQ(set_sz(k.get(), nullptr, "default text"), ERROR_SUCCESS);
        ASSERT_EQ(set_sz(k.get(), "Odd=%]\n\xE9", "a=b%c]\r\n\xFF"), ERROR_SUCCESS);
    }
    EXPECT_EQ(dir_.read("HKEY_CURRENT_USER.reg"),
              "zv-registry 1\n"
              "[Software]\n"
              "[Software\\Vendor]\n"
              "[Software\\Vendor\\Tools]\n"
              "Menu01=sz:&Notepad\n"
              "Mode01=dword:01020304\n"
              "Blob=binary:00ff10\n"
              "=sz:default text\n"
              "Odd%3D%25%5D%0A%E9=sz:a%3Db%25c%5D%0D%0A%FF\n");

    // Read back through a fresh copy of the file, as another process would see it.
    std::string saved = dir_.read("HKEY_CURRENT_USER.reg");
    // Rewriting the file with its own content makes the next open load it from disk, as another
    // process would. write_file_atomically reports success as a false result.
    ASSERT_FALSE(write_file_atomically(dir_.file("HKEY_CURRENT_USER.reg"), saved));
    UniqueHKey k;
    // Key paths and value names match regardless of ASCII case.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\vendor\\TOOLS", 0, KEY_READ, k.out()), ERROR_SUCCESS);
    std::uint32_t type = 0;
    Bytes b;
    ASSERT_EQ(query(k.get(), "mode01", &type, &b), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // The DWORD comes back in the same byte order it was stored in.
    EXPECT_EQ(b, (Bytes{0x04, 0x03, 0x02, 0x01}));
    ASSERT_EQ(query(k.get(), "BLOB", &type, &b), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(b, (Bytes{0x00, 0xFF, 0x10}));
    EXPECT_EQ(text(k.get(), "Menu01"), "&Notepad");
    EXPECT_EQ(text(k.get(), ""), "default text");
    // 0xE9 and 0xC9 differ only in the bit that separates ASCII letter cases, yet they do not
    // match.
    EXPECT_EQ(text(k.get(), "odd=%]\n\xC9"), "?") << "case folding is ASCII only";
    EXPECT_EQ(text(k.get(), "ODD=%]\n\xE9"), "a=b%c]\r\n\xFF");
}

TEST_F(RegistryTest, QueryBufferRules) {
    UniqueHKey k = create(HKEY_LOCAL_MACHINE, "Software\\App");
    ASSERT_EQ(set_sz(k.get(), "RootDir", "/opt/app"), ERROR_SUCCESS);
    std::uint32_t type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(k.get(), "RootDir", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    // "/opt/app" is 8 characters, so 9 bytes with the NUL.
    EXPECT_EQ(size, 9u) << "the size counts the terminating NUL";
    std::uint8_t small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof small;
    // The 4-byte buffer is too small: the call reports ERROR_MORE_DATA, sets size to the 9 needed,
    // and leaves the buffer untouched.
    EXPECT_EQ(RegQueryValueExA(k.get(), "RootDir", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(small[0], 'x') << "a buffer too small is left alone";
    // A data buffer without a size pointer is rejected.
    EXPECT_EQ(RegQueryValueExA(k.get(), "RootDir", nullptr, &type, small, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(k.get(), "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A string given without its NUL is stored with one.
    ASSERT_EQ(RegSetValueExA(k.get(), "NoNul", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>("abc"), 3),
              ERROR_SUCCESS);
    EXPECT_EQ(text(k.get(), "NoNul"), "abc");
    const std::uint8_t two[2] = {1, 2};
    // REG_DWORD data must be exactly 4 bytes. Type 7 is not accepted, and a null data pointer with
    // a nonzero size is rejected.
    EXPECT_EQ(RegSetValueExA(k.get(), "Short", 0, REG_DWORD, two, 2), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(k.get(), "Multi", 0, 7, two, 2), ERROR_INVALID_PARAMETER) << "unsupported type";
    EXPECT_EQ(RegSetValueExA(k.get(), "Null", 0, REG_BINARY, nullptr, 2), ERROR_INVALID_PARAMETER);
}

// The hive is written directly, with a '#' comment line and subkeys out of name order.
TEST_F(RegistryTest, EnumerationAndKeyInformation) {
    dir_.write("HKEY_LOCAL_MACHINE.reg",
               "zv-registry 1\n"
               "# tools of the machine list\n"
               "[Software\\Host\\Tools]\n"
               "Menu01=sz:Edit\n"
               "Exe_01=sz:/usr/bin/editor\n"
               "Menu05=sz:Script\n"
               "Type05=dword:1\n"
               "[Software\\Host\\Tools\\beta]\n"
               "[Software\\Host\\Tools\\Alpha]\n"
               "[Software\\Host\\Tools\\GAMMA-long-name]\n");
    UniqueHKey k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Host\\Tools", 0, KEY_READ, k.out()), ERROR_SUCCESS);
    std::uint32_t subkeys = 0, max_subkey = 0, values = 0, max_name = 0, max_data = 0;
    ASSERT_EQ(RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &values, &max_name,
                               &max_data, nullptr, nullptr),
              ERROR_SUCCESS);
    // The longest subkey name, "GAMMA-long-name", has 15 characters and the longest value name 6.
    // The longest data is "/usr/bin/editor": 15 characters plus its NUL.
    EXPECT_EQ(subkeys, 3u);
    EXPECT_EQ(max_subkey, 15u);
    EXPECT_EQ(values, 4u);
    EXPECT_EQ(max_name, 6u);
    EXPECT_EQ(max_data, 16u);

    std::vector<std::string> keys;
    char name[64];
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t len = sizeof name;
        LSTATUS s = RegEnumKeyExA(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(s, ERROR_SUCCESS);
        // On success len holds the name's length without the NUL.
        EXPECT_EQ(len, std::strlen(name));
        keys.emplace_back(name);
    }
    // Sorted without regard to case: a case-sensitive order would put "GAMMA-long-name" before
    // "beta".
    EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "GAMMA-long-name"})) << "subkeys in name order";

    std::vector<std::string> names;
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t len = sizeof name, type = 0;
        LSTATUS s = RegEnumValueA(k.get(), i, name, &len, nullptr, &type, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(s, ERROR_SUCCESS);
        names.emplace_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Menu01", "Exe_01", "Menu05", "Type05"})) << "values in file order";
    std::uint32_t len = 4;
    // A 4-byte buffer cannot hold "GAMMA-long-name", the third subkey in name order.
    EXPECT_EQ(RegEnumKeyExA(k.get(), 2, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
}

// Empty components from a doubled or leading backslash, control characters and a 256-character
// path are rejected. ".." is an ordinary key name.
TEST_F(RegistryTest, KeyPathsAreValidated) {
    struct Case {
        std::string path;
        LSTATUS want;
    };
    const Case cases[] = {
        {"A\\B\\", ERROR_SUCCESS},  // one trailing separator is tolerated
        {"A\\\\B", ERROR_INVALID_PARAMETER},
        {"\\A", ERROR_INVALID_PARAMETER},
        {"\\", ERROR_INVALID_PARAMETER},
        {"A\x01", ERROR_INVALID_PARAMETER},
        {"A\\B\nC", ERROR_INVALID_PARAMETER},
        {std::string(256, 'x'), ERROR_INVALID_PARAMETER},
        {std::string(255, 'x'), ERROR_SUCCESS},
        {"..\\..\\etc", ERROR_SUCCESS},  // just a key name: hives are fixed files
    };
    for (const auto& c : cases) {
        UniqueHKey k;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.out(),
                                  nullptr),
                  c.want)
            << c.path;
    }
    // After all cases the folder holds one entry, so no key path created a file or folder of its
    // own.
    EXPECT_EQ(dir_.entries(), 1u) << "only the hive file is written";
}

// A KEY_READ handle refuses every change, including subkey creation and tree deletion, and a
// KEY_SET_VALUE handle refuses reads.
TEST_F(RegistryTest, AccessRightsAreEnforced) {
    create(HKEY_CURRENT_USER, "Software\\Locked");
    UniqueHKey ro;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Locked", 0, KEY_READ, ro.out()), ERROR_SUCCESS);
    EXPECT_EQ(set_sz(ro.get(), "x", "y"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(ro.get(), "x"), ERROR_ACCESS_DENIED);
    UniqueHKey sub;
    EXPECT_EQ(RegCreateKeyExA(ro.get(), "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.out(), nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeA(ro.get(), nullptr), ERROR_ACCESS_DENIED);
    UniqueHKey wo;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Locked", 0, KEY_SET_VALUE, wo.out()), ERROR_SUCCESS);
    std::uint32_t size = 0;
    EXPECT_EQ(RegQueryValueExA(wo.get(), "x", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    // Opening an existing key through create needs no right to create.
    std::uint32_t disposition = 0;
    // With a null subkey, create reopens the handle's own key, and the disposition reports that
    // the key already existed.
    EXPECT_EQ(RegCreateKeyExA(ro.get(), nullptr, 0, nullptr, 0, KEY_READ, nullptr, sub.out(), &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
}

// RegDeleteKeyA matches "{x}" to "{X}" without regard to case but refuses a key that still has
// subkeys. RegDeleteTreeA removes the key with everything below it.
TEST_F(RegistryTest, DeletionAndHandleLifetime) {
    UniqueHKey parent = create(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32");
    ASSERT_EQ(set_sz(parent.get(), nullptr, "/lib/x.so"), ERROR_SUCCESS);
    UniqueHKey clsid;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_ALL_ACCESS, clsid.out()), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(clsid.get(), "{x}"), ERROR_ACCESS_DENIED) << "a key with subkeys";
    EXPECT_EQ(RegDeleteKeyA(clsid.get(), "{Y}"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeA(clsid.get(), "{x}"), ERROR_SUCCESS);
    EXPECT_EQ(text(parent.get(), ""), "?");
    std::uint32_t size = 0;
    // The handle to a deleted key stays open, but queries and sets on it return ERROR_KEY_DELETED.
    EXPECT_EQ(RegQueryValueExA(parent.get(), nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(set_sz(parent.get(), "v", "w"), ERROR_KEY_DELETED);
    UniqueHKey gone;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{X}", 0, KEY_READ, gone.out()), ERROR_FILE_NOT_FOUND);
    // A failed open leaves the out handle null.
    EXPECT_EQ(gone.get(), nullptr);

    HKEY raw = parent.get();
    // Assigning an empty UniqueHKey closes the old handle, so closing the raw copy again is an
    // invalid handle. Root keys report success on close.
    parent = UniqueHKey();
    EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE) << "closed twice";
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS) << "roots are always open";
    EXPECT_EQ(RegDeleteValueA(clsid.get(), "nothing"), ERROR_FILE_NOT_FOUND);
}

// Each text has one flaw: no version line, an unclosed section, an unknown type, nine DWORD
// digits, odd-length hex, a cut-off %-escape, an empty path component, a value name repeated in
// another case, or a line without '='. Every open, create and set returns ERROR_BADDB, and the
// file is left byte for byte.
TEST_F(RegistryTest, AHiveThatDoesNotParseIsNeverOverwritten) {
    const char* cases[] = {
        "not a hive\n",
        "zv-registry 1\n[Unclosed\n",
        "zv-registry 1\n[K]\nv=float:1.5\n",
        "zv-registry 1\n[K]\nv=dword:123456789\n",
        "zv-registry 1\n[K]\nv=binary:abc\n",
        "zv-registry 1\n[K]\nv=sz:bad%2\n",
        "zv-registry 1\n[K\\\\L]\n",
        "zv-registry 1\n[K]\nv=sz:a\nV=sz:b\n",
        "zv-registry 1\n[K]\nno equals sign\n",
    };
    for (const char* text : cases) {
        dir_.write("HKEY_CURRENT_USER.reg", text);
        UniqueHKey k;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, k.out()), ERROR_BADDB) << text;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.out(), nullptr),
                  ERROR_BADDB)
            << text;
        // Setting a value on the root handle itself also loads the bad hive and fails the same
        // way.
        EXPECT_EQ(set_sz(HKEY_CURRENT_USER, "v", "w"), ERROR_BADDB) << text;
        EXPECT_EQ(dir_.read("HKEY_CURRENT_USER.reg"), text);
    }
}

TEST_F(RegistryTest, KeysNestAtMostTheDepthLimit) {
    // A hive file naming a key a million levels deep is refused whole, not built (its nested keys would be freed
    // and written out by recursion).
    std::string deep = "zv-registry 1\n[";
    // One section header with a million components, far beyond kMaxKeyDepth.
    for (int i = 0; i < 1000000; ++i) deep += i == 0 ? "a" : "\\a";
    deep += "]\n";
    dir_.write("HKEY_CURRENT_USER.reg", deep);
    UniqueHKey k;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "a", 0, KEY_READ, k.out()), ERROR_BADDB);
    // Removed so the calls below start from an empty hive.
    std::filesystem::remove(dir_.path() / "HKEY_CURRENT_USER.reg");

    // Through the calls: a path of kMaxKeyDepth levels is a key, one more level is not, however it is reached.
    std::string path = "a";
    // path ends up with exactly kMaxKeyDepth components.
    for (std::size_t i = 1; i < kMaxKeyDepth; ++i) path += "\\a";
    UniqueHKey last = create(HKEY_CURRENT_USER, path.c_str());
    UniqueHKey below;
    // One more level fails for create and for open, whether reached from the deepest key or as a
    // full path from the root.
    EXPECT_EQ(RegCreateKeyExA(last.get(), "b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, below.out(), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (path + "\\b").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              below.out(), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExA(last.get(), "b", 0, KEY_READ, below.out()), ERROR_INVALID_PARAMETER);
    UniqueHKey again;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, again.out()), ERROR_SUCCESS)
        << "the deepest key opens as any other";
}

// For each injected step, set_sz returns ERROR_CANTWRITE. The value read back, the hive file and
// the folder's entry count all stay as they were.
TEST_F(RegistryTest, AFailedSaveChangesNothing) {
    UniqueHKey k = create(HKEY_CURRENT_USER, "Software\\Tools");
    ASSERT_EQ(set_sz(k.get(), "Menu01", "kept"), ERROR_SUCCESS);
    const std::string before = dir_.read("HKEY_CURRENT_USER.reg");
    for (SaveStep step : {SaveStep::Create, SaveStep::Write, SaveStep::Sync, SaveStep::Rename}) {
        inject_save_failure(step);
        EXPECT_EQ(set_sz(k.get(), "Menu01", "lost"), ERROR_CANTWRITE) << static_cast<int>(step);
        EXPECT_EQ(text(k.get(), "Menu01"), "kept") << "the failed change is visible, step " << static_cast<int>(step);
        EXPECT_EQ(dir_.read("HKEY_CURRENT_USER.reg"), before);
        EXPECT_EQ(dir_.entries(), 1u) << "a temporary file was left";
    }
    // Clears the injection so later saves succeed.
    inject_save_failure(SaveStep{});
}

// After the file is replaced, reads on the already open handle see the new content. The next write
// builds on that content, so the saved hive keeps v=theirs and adds n.
TEST_F(RegistryTest, ChangesByAnotherWriterAreSeen) {
    UniqueHKey k = create(HKEY_CURRENT_USER, "Shared");
    ASSERT_EQ(set_sz(k.get(), "v", "mine"), ERROR_SUCCESS);
    EXPECT_EQ(text(k.get(), "v"), "mine");
    ASSERT_FALSE(write_file_atomically(dir_.file("HKEY_CURRENT_USER.reg"), "zv-registry 1\n[Shared]\nv=sz:theirs\n"));
    EXPECT_EQ(text(k.get(), "v"), "theirs");
    ASSERT_EQ(set_dword(k.get(), "n", 7), ERROR_SUCCESS);
    EXPECT_EQ(dir_.read("HKEY_CURRENT_USER.reg"), "zv-registry 1\n[Shared]\nv=sz:theirs\nn=dword:00000007\n");
}

// Parent and child each open Shared and write 40 DWORDs under distinct names. The key must end
// with all 80, so no save may be based on a hive read before the other process's write.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kWrites = 40;
    create(HKEY_CURRENT_USER, "Shared");
    const auto write_all = [&](const char* who) {
        UniqueHKey k;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_ALL_ACCESS, k.out()) != ERROR_SUCCESS) return false;
        for (int i = 0; i < kWrites; ++i)
            if (set_dword(k.get(), (std::string(who) + std::to_string(i)).c_str(), i) != ERROR_SUCCESS) return false;
        return true;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit keeps the forked child out of gtest teardown; only its exit status reports the result.
    if (child == 0) _exit(write_all("child") ? 0 : 1);
    EXPECT_TRUE(write_all("parent"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    UniqueHKey k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_READ, k.out()), ERROR_SUCCESS);
    std::uint32_t values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 2u * kWrites) << "changes of one writer were lost";
}

// registry_folder follows ZV_REGISTRY_DIR. A missing nested folder is created on first use, and
// without the variable the folder is ~/.zv-registry when HOME is set.
TEST_F(RegistryTest, FolderComesFromTheEnvironmentAndIsPrivate) {
    EXPECT_EQ(registry_folder(), dir_.path().string());
    const std::string nested = dir_.file("a/b/registry");
    ::setenv("ZV_REGISTRY_DIR", nested.c_str(), 1);
    UniqueHKey k = create(HKEY_LOCAL_MACHINE, "Software");
    EXPECT_TRUE(std::filesystem::exists(nested + "/HKEY_LOCAL_MACHINE.reg"));
    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    // 0077 selects the group and other permission bits, which must all be clear on the folder and
    // on the hive file.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the registry folder is readable by others";
    ASSERT_EQ(::stat((nested + "/HKEY_LOCAL_MACHINE.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "a hive file is readable by others";
    ::unsetenv("ZV_REGISTRY_DIR");
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        EXPECT_EQ(registry_folder(), std::string(home) + "/.zv-registry");
    }
}

}  // namespace
}  // namespace zv::base

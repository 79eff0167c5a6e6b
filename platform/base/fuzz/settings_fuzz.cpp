// Fuzz target for the settings readers that take outside text: profiles, registry hive files and command lines.
// The first byte picks the reader; the rest is the text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <base/process.h>
#include <base/profile.h>
#include <base/registry.h>

namespace {

using namespace zv::base;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void fuzz_profile(std::string_view text) {
    const Profile p = Profile::parse(text);
    // Writing out what was read and reading it again changes nothing.
    const std::string once = p.text();
    if (Profile::parse(once).text() != once) fail("profile text is not stable");
    for (const std::string& section : p.sections())
        for (const std::string& key : p.keys(section))
            if (!p.get(section, key)) fail("an enumerated key has no value");
    Profile q = p;
    if (q.set("Fuzz Section", "Key", "value") && q.get("fuzz section", "KEY") != "value") fail("set then get");
}

// Walks a key and everything below it; returns the number of keys seen.
int walk(HKEY key, int depth) {
    if (depth > 64) return 0;
    int keys = 1;
    char name[300];
    std::uint8_t data[512];
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t len = sizeof name, type = 0, size = sizeof data;
        const LSTATUS s = RegEnumValueA(key, i, name, &len, nullptr, &type, data, &size);
        if (s == ERROR_NO_MORE_ITEMS) break;
        if (s != ERROR_SUCCESS && s != ERROR_MORE_DATA) fail("value enumeration");
    }
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t len = sizeof name;
        const LSTATUS s = RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        if (s != ERROR_SUCCESS) fail("key enumeration");
        UniqueHKey child;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, child.out()) != ERROR_SUCCESS) fail("an enumerated key opens");
        keys += walk(child.get(), depth + 1);
    }
    return keys;
}

void fuzz_hive(std::string_view text) {
    // One scratch registry folder for the whole run, removed at exit.
    static const struct Folder {
        std::string path;
        Folder() {
            path = (std::filesystem::temp_directory_path() / "zv-hive-fuzz-XXXXXX").string();
            if (::mkdtemp(path.data()) == nullptr) std::abort();
            ::setenv("ZV_REGISTRY_DIR", path.c_str(), 1);
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } folder;
    const std::string hive = folder.path + "/HKEY_LOCAL_MACHINE.reg";
    std::ofstream(hive, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    UniqueHKey root;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_ALL_ACCESS, root.out()) != ERROR_SUCCESS) return;
    const int before = walk(root.get(), 0);
    // A hive that reads must still read, whole, after a change is saved.
    const std::uint8_t v[4] = {1, 2, 3, 4};
    if (RegSetValueExA(root.get(), "fuzz%=[]", 0, REG_DWORD, v, 4) != ERROR_SUCCESS) fail("set on a good hive");
    if (walk(root.get(), 0) != before) fail("keys lost by a save");
    std::uint32_t size = 4;
    std::uint8_t back[4] = {};
    if (RegQueryValueExA(root.get(), "FUZZ%=[]", nullptr, nullptr, back, &size) != ERROR_SUCCESS ||
        std::memcmp(back, v, 4) != 0)
        fail("value read back");
}

void fuzz_command_line(std::string_view text) {
    for (const std::string& arg : split_command_line(text))
        if (arg.size() > text.size()) fail("an argument longer than its line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            fuzz_profile(text);
            break;
        case 1:
            fuzz_hive(text);
            break;
        default:
            fuzz_command_line(text);
            break;
    }
    return 0;
}

// Fuzz target: the settings file WLK.INI and a language file, the two files the library reads from outside. The
// input up to its first NUL byte is WLK.INI, the rest is WLK01.LNG; both are written into a scratch folder that
// is COBDIR (where language files are) and, while the settings are read, the working folder (where WLK.INI is
// looked for; the fuzzer's own folders are relative to the one it started in). Whatever they hold,
// a setting is at most its buffer less one, a message text at most the catalogue's limit, and its expansion and
// log line stay within theirs. Nothing is written to an error log: the file's folder could be anywhere.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "first_failure.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path path;
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "zvwlk-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        ::setenv("COBDIR", path.c_str(), 1);
        for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(var);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void write(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zv::wirelog;
    static const Folder folder;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    write(folder.path / "WLK.INI", input.substr(0, cut));
    if (cut == std::string_view::npos) fs::remove(folder.path / "WLK01.LNG");
    else write(folder.path / "WLK01.LNG", input.substr(cut + 1));
    reset_profile_search();

    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || ::chdir(folder.path.c_str()) != 0) __builtin_trap();
    char value[256];
    for (const char* section : {"wlk", "WLK", ""})
        for (const char* key : {"errlog_path", "x", ""})
            for (std::size_t capacity : {sizeof value, std::size_t{8}, std::size_t{1}}) {
                const std::size_t n = read_profile_string(section, key, "fallback", value, capacity);
                if (n >= capacity || std::strlen(value) != n) __builtin_trap();
            }
    if (::fchdir(home) != 0) __builtin_trap();
    ::close(home);

    const Insert inserts[] = {Insert(-7), Insert("text"), Insert(static_cast<const char*>(nullptr)), Insert(123)};
    for (unsigned number : {0u, 1u, 2u, 9u, 99u, 65535u}) {
        std::string text;
        const int rc = get_message_text(kLanguageFile, number, text);
        if (rc != kTextFound && rc != kTextCut && rc != kNoMessage && rc != kNoLanguageFile) __builtin_trap();
        if (text.size() > kMaxCatalogueText) __builtin_trap();
        const std::string out = expand_inserts(text, inserts);
        if (out.size() > kMaxText) __builtin_trap();
        if (build_failure_line(number, "FUZZ", "@(#)fuzz.c 1.0", 1, out, 0).size() > kMaxText) __builtin_trap();
    }
    return 0;
}

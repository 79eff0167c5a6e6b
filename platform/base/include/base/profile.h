// INI profiles ("settings files") with the platform's GetPrivateProfileString family of semantics.
//
// A profile is a text file of "[section]" header lines and "key=value" lines; lines starting with ';' are
// comments. Section and key names match without regard to ASCII case and surrounding blanks; values are read
// with surrounding blanks removed and, when the value is enclosed in a pair of matching single or double quotes,
// without them. The first occurrence of a key wins (sections of the same name count as one). Writing keeps every
// other line of the file as it was (comments, order, spelling, line ends) and saves atomically (atomic_file.h).
// A file name without a folder is looked up in the folder named by ZV_PROFILE_DIR, else the current folder.
// The full rules, with buffer sizes and return values, are in docs/profiles.md.
//
// Writers refuse names and values that would change the file's structure (line breaks, "]" in a section name,
// "=" in a key name, empty names), so a value taken from outside can never add sections or keys. All functions
// are thread-safe; writers of one folder are serialised across processes with a FolderLock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::base {

// The contents of one profile, parsed but with every line kept.
class [[gnu::visibility("default")]] Profile {
public:
    static Profile parse(std::string_view text);
    std::string text() const;

    // The value of a key (trimmed, quotes removed), or nullopt when the section or key is absent.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    // Section names in file order, each once, spelled as first written.
    std::vector<std::string> sections() const;
    // Key names of a section in file order, each once.
    std::vector<std::string> keys(std::string_view section) const;

    // Sets a key, adding the section and key when absent; false (and no change) for an invalid name or value.
    bool set(std::string_view section, std::string_view key, std::string_view value);
    // Removes every line of a key; false when it was absent.
    bool erase_key(std::string_view section, std::string_view key);
    // Removes every section of that name with its lines; false when it was absent.
    bool erase_section(std::string_view section);

    static bool valid_section_name(std::string_view name);
    static bool valid_key_name(std::string_view name);
    static bool valid_value(std::string_view value);

private:
    enum class Kind { Other, Header, Entry };
    struct Line {
        std::string text;
        Kind kind = Kind::Other;
        std::string name;  // header: section name; entry: key name (both trimmed)
    };
    static Line classify(std::string text);
    // Index one past the last line that belongs to the section headed at `header`.
    std::size_t section_end(std::size_t header) const;

    std::vector<Line> lines_;
    bool crlf_ = false;
};

// Where a profile named `file` lives (see the header comment).
[[gnu::visibility("default")]] std::string profile_path(std::string_view file);

// The platform's calls. `out`/`size` is the caller's buffer; results are counts of characters copied.
//   section null: the section names; key null: the key names of `section`. Lists are NUL-separated and end
//   with a second NUL; a list that does not fit is cut and ends with two NULs, and the result is size - 2.
//   Otherwise the value, or `def` (null: "") with its trailing blanks removed; a value that does not fit is
//   cut to size - 1 characters and the result is size - 1.
[[gnu::visibility("default")]] std::uint32_t GetPrivateProfileString(const char* section, const char* key,
                                                                     const char* def, char* out, std::uint32_t size,
                                                                     const char* file);

// The value as a decimal number with optional sign (digits up to the first other character); `def` when the
// key is absent or its value empty; 0 when the value does not start with a number.
[[gnu::visibility("default")]] std::uint32_t GetPrivateProfileInt(const char* section, const char* key, int def,
                                                                  const char* file);

// Sets section/key to value; key null removes the section, value null removes the key. False when the names or
// the value are refused, the file cannot be read (it is never overwritten then) or cannot be saved.
[[gnu::visibility("default")]] bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                                                              const char* file);

}  // namespace zv::base

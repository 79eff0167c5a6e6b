// INI profiles: parsing with every line kept, lookups, edits and the platform's bounded-buffer calls.
#include <base/profile.h>

#include <base/atomic_file.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zv::base {
namespace {

// A stray CR (a CR LF line in a file of LF lines) counts as a blank.
constexpr std::string_view kBlanks = " \t\r";

// Cuts spaces, tabs and CRs from both ends; an all-blank string becomes empty.
std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// Used on the caller's default, whose leading blanks are kept.
std::string_view trim_right(std::string_view s) {
    const auto e = s.find_last_not_of(kBlanks);
    return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names compare after trimming, with ASCII letters folded, so " Key " matches "KEY"; all other
// bytes must match exactly.
bool same_name(std::string_view a, std::string_view b) {
    a = trim(a);
    b = trim(b);
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// One mutex for all profile files of the process; the FolderLock adds the other processes.
std::mutex& profile_mutex() {
    static std::mutex m;
    return m;
}

// Copies at most size - 1 bytes and always ends with a NUL, returning the count copied: "hello"
// into 4 bytes gives "hel" and 3.
std::uint32_t copy_value(std::string_view value, char* out, std::uint32_t size) {
    if (out == nullptr || size == 0) return 0;
    const std::size_t n = std::min<std::size_t>(value.size(), size - 1);
    if (n > 0) std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return static_cast<std::uint32_t>(n);
}

// Writes each name with its NUL and then one more NUL: {"ab", "c"} into 10 bytes gives ab\0c\0\0
// and returns 5.
std::uint32_t copy_list(const std::vector<std::string>& names, char* out, std::uint32_t size) {
    if (out == nullptr || size == 0) return 0;
    if (size == 1) {
        out[0] = '\0';
        return 0;
    }
    std::size_t pos = 0;
    for (const std::string& name : names) {
        // A name fits only with its own NUL and room left for the closing NUL.
        if (pos + name.size() + 1 > size - 1) {
            // Cut the last name and end the list with two NULs.
            const std::size_t room = size - 2 > pos ? size - 2 - pos : 0;
            std::memcpy(out + pos, name.data(), room);
            out[size - 2] = '\0';
            out[size - 1] = '\0';
            // room may be zero, leaving only the two NULs; the return is size - 2 however much of
            // the name fitted.
            return size - 2;
        }
        std::memcpy(out + pos, name.data(), name.size());
        pos += name.size();
        out[pos++] = '\0';
    }
    out[pos] = '\0';
    // An empty list still ends in two NULs; size is at least 2 here.
    if (pos == 0) out[1] = '\0';
    return static_cast<std::uint32_t>(pos);
}

// readable is true on success and when the file does not exist, so a missing file may later be
// created while any other read error blocks writes; both failures return nullopt.
std::optional<Profile> load(const std::string& path, bool& readable) {
    std::string text;
    std::error_code ec = read_whole_file(path, text);
    readable = !ec || ec == std::errc::no_such_file_or_directory;
    if (ec) return std::nullopt;
    return Profile::parse(text);
}

}  // namespace

// A trimmed line starting with [ is a header named up to the first ], or to the end when there is
// none; a line not starting with ; that has = with a non-empty name before it is an entry; any
// other line keeps Line's default kind. The text is stored unchanged so text() writes it back as
// read.
Profile::Line Profile::classify(std::string text) {
    Line line;
    const std::string_view t = trim(text);
    if (!t.empty() && t.front() == '[') {
        std::string_view name = t.substr(1);
        const auto close = name.find(']');
        if (close != std::string_view::npos) name = name.substr(0, close);
        line.kind = Kind::Header;
        line.name = std::string(trim(name));
    } else if (!t.empty() && t.front() != ';') {
        const auto eq = t.find('=');
        if (eq != std::string_view::npos && !trim(t.substr(0, eq)).empty()) {
            line.kind = Kind::Entry;
            line.name = std::string(trim(t.substr(0, eq)));
        }
    }
    line.text = std::move(text);
    return line;
}

Profile Profile::parse(std::string_view text) {
    Profile p;
    const auto first_nl = text.find('\n');
    // Line endings are judged by the first line only; CRs are stripped only in CR LF files, and
    // elsewhere a stray CR is left to trim.
    p.crlf_ = first_nl != std::string_view::npos && first_nl > 0 && text[first_nl - 1] == '\r';
    // A final newline ends the last line without adding an empty one.
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view raw = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (p.crlf_ && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        p.lines_.push_back(classify(std::string(raw)));
    }
    return p;
}

// Every line gets an ending, so a file read without a final newline gains one when written back.
std::string Profile::text() const {
    std::string out;
    const char* eol = crlf_ ? "\r\n" : "\n";
    for (const Line& l : lines_) {
        out += l.text;
        out += eol;
    }
    return out;
}

// Returns the index after the section's last line: the next header, or the line count.
std::size_t Profile::section_end(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != Kind::Header) ++i;
    return i;
}

std::optional<std::string> Profile::get(std::string_view section, std::string_view key) const {
    // Every header with the name is searched, since a section may appear more than once; the first
    // matching entry in file order wins.
    for (std::size_t h = 0; h < lines_.size(); ++h) {
        if (lines_[h].kind != Kind::Header || !same_name(lines_[h].name, section)) continue;
        for (std::size_t i = h + 1; i < section_end(h); ++i) {
            const Line& l = lines_[i];
            if (l.kind != Kind::Entry || !same_name(l.name, key)) continue;
            std::string_view v = trim(std::string_view(l.text).substr(l.text.find('=') + 1));
            // One pair of matching quotes around the value is removed: k = "a b" gives a b, while
            // "a' is left as it is.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return std::string(v);
        }
    }
    return std::nullopt;
}

std::vector<std::string> Profile::sections() const {
    std::vector<std::string> out;
    for (const Line& l : lines_) {
        if (l.kind != Kind::Header) continue;
        // A section appearing several times is listed once, in the spelling of its first header.
        if (std::none_of(out.begin(), out.end(), [&](const std::string& s) { return same_name(s, l.name); }))
            out.push_back(l.name);
    }
    return out;
}

std::vector<std::string> Profile::keys(std::string_view section) const {
    std::vector<std::string> out;
    for (std::size_t h = 0; h < lines_.size(); ++h) {
        if (lines_[h].kind != Kind::Header || !same_name(lines_[h].name, section)) continue;
        for (std::size_t i = h + 1; i < section_end(h); ++i) {
            const Line& l = lines_[i];
            if (l.kind != Kind::Entry) continue;
            if (std::none_of(out.begin(), out.end(), [&](const std::string& k) { return same_name(k, l.name); }))
                out.push_back(l.name);
        }
    }
    return out;
}

// A ] would end the header early when the file is read back.
bool Profile::valid_section_name(std::string_view name) {
    name = trim(name);
    return !name.empty() && !has_line_break(name) && name.find(']') == std::string_view::npos;
}

// Refused names are those classify would not read back as an entry: one holding =, or starting
// with [ or ;.
bool Profile::valid_key_name(std::string_view name) {
    name = trim(name);
    return !name.empty() && !has_line_break(name) && name.find('=') == std::string_view::npos && name.front() != '[' &&
           name.front() != ';';
}

bool Profile::valid_value(std::string_view value) {
    // A line break would split the entry across lines.
    return !has_line_break(value);
}

bool Profile::set(std::string_view section, std::string_view key, std::string_view value) {
    if (!valid_section_name(section) || !valid_key_name(key) || !valid_value(value)) return false;
    std::size_t first_header = lines_.size();
    for (std::size_t h = 0; h < lines_.size(); ++h) {
        if (lines_[h].kind != Kind::Header || !same_name(lines_[h].name, section)) continue;
        if (first_header == lines_.size()) first_header = h;
        for (std::size_t i = h + 1; i < section_end(h); ++i) {
            Line& l = lines_[i];
            // The first entry with the key in any same-named section is rewritten as name=value,
            // keeping the stored spelling of the name but not the line's former spacing.
            if (l.kind == Kind::Entry && same_name(l.name, key)) {
                l = classify(l.name + "=" + std::string(value));
                return true;
            }
        }
    }
    Line entry = classify(std::string(trim(key)) + "=" + std::string(value));
    // With no such section, a blank line is added unless the file is empty or already ends with
    // one, then the header and the entry go at the end.
    if (first_header == lines_.size()) {
        if (!lines_.empty() && !trim(lines_.back().text).empty()) lines_.push_back(classify(""));
        lines_.push_back(classify("[" + std::string(trim(section)) + "]"));
        lines_.push_back(std::move(entry));
        return true;
    }
    // After the section's last non-blank line, so blank separators stay between sections.
    std::size_t at = section_end(first_header);
    while (at > first_header + 1 && trim(lines_[at - 1].text).empty()) --at;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    return true;
}

bool Profile::erase_key(std::string_view section, std::string_view key) {
    bool erased = false;
    for (std::size_t h = 0; h < lines_.size(); ++h) {
        if (lines_[h].kind != Kind::Header || !same_name(lines_[h].name, section)) continue;
        // Every matching entry in every same-named section goes; i advances only past lines that
        // stay.
        for (std::size_t i = h + 1; i < section_end(h);) {
            if (lines_[i].kind == Kind::Entry && same_name(lines_[i].name, key)) {
                lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
                erased = true;
            } else {
                ++i;
            }
        }
    }
    return erased;
}

bool Profile::erase_section(std::string_view section) {
    bool erased = false;
    for (std::size_t h = 0; h < lines_.size();) {
        if (lines_[h].kind == Kind::Header && same_name(lines_[h].name, section)) {
            // Removes the header through the line before the next header, comments and blanks
            // included; h then looks at the line that moved into its place.
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(h),
                         lines_.begin() + static_cast<std::ptrdiff_t>(section_end(h)));
            erased = true;
        } else {
            ++h;
        }
    }
    return erased;
}

// Backslashes become slashes; a name with a slash is used as given, a bare name goes under
// ZV_PROFILE_DIR when it is set and non-empty, otherwise it is relative to the working directory.
std::string profile_path(std::string_view file) {
    std::string name(file);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.find('/') != std::string::npos) return name;
    const char* dir = std::getenv("ZV_PROFILE_DIR");
    if (dir == nullptr || *dir == '\0') return name;
    std::string path(dir);
    if (path.back() != '/') path += '/';
    return path + name;
}

std::uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                                      std::uint32_t size, const char* file) {
    // Only the read is under the mutex; a null file behaves as a file with no sections.
    if (out == nullptr || size == 0) return 0;
    std::optional<Profile> profile;
    if (file != nullptr) {
        std::lock_guard lock(profile_mutex());
        bool readable = false;
        profile = load(profile_path(file), readable);
    }
    // A null section lists the sections and a null key lists the section's keys, both in
    // copy_list's double-NUL form.
    if (section == nullptr) return copy_list(profile ? profile->sections() : std::vector<std::string>{}, out, size);
    if (key == nullptr) return copy_list(profile ? profile->keys(section) : std::vector<std::string>{}, out, size);
    if (profile) {
        if (auto value = profile->get(section, key)) return copy_value(*value, out, size);
    }
    // A missing value or file gives the default with its trailing blanks cut.
    return copy_value(trim_right(def != nullptr ? def : ""), out, size);
}

std::uint32_t GetPrivateProfileInt(const char* section, const char* key, int def, const char* file) {
    if (section == nullptr || key == nullptr) return static_cast<std::uint32_t>(def);
    char buf[256];
    // An empty or absent value gives def; at most 255 characters of the value reach the 256-byte
    // buffer.
    if (GetPrivateProfileString(section, key, "", buf, sizeof buf, file) == 0) return static_cast<std::uint32_t>(def);
    const char* p = buf;
    bool negative = false;
    // Only an optional sign and the leading digits count: "12ab" gives 12, "ab" gives 0, and "-5"
    // gives 0u - 5, that is 4294967291.
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    std::uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10u + static_cast<std::uint32_t>(*p - '0');  // wraps like 32 bits
    return negative ? 0u - v : v;
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
    // A null key removes the section and a null value removes the key; names are checked only when
    // setting, where a bad name could not be read back.
    if (section == nullptr || file == nullptr) return false;
    if (key != nullptr && value != nullptr &&
        (!Profile::valid_section_name(section) || !Profile::valid_key_name(key) || !Profile::valid_value(value)))
        return false;
    const std::string path = profile_path(file);
    // The process mutex is taken before the FolderLock, and both are held from the read to the
    // write, so no edit made in between is lost.
    std::lock_guard lock(profile_mutex());
    FolderLock folder(path);
    bool readable = false;
    std::optional<Profile> profile = load(path, readable);
    if (!readable) return false;  // never replace a file that could not be read
    Profile p = profile ? std::move(*profile) : Profile{};
    bool changed;
    if (key == nullptr)
        changed = p.erase_section(section);
    else if (value == nullptr)
        changed = p.erase_key(section, key);
    else
        changed = p.set(section, key, value);
    if (!changed) return true;  // removing what is absent succeeds without touching the file
    // write_file_atomically yields a true value on failure, so it is negated into success.
    return !write_file_atomically(path, p.text());
}

}  // namespace zv::base

// First-failure reports (see first_failure.h).
#include "first_failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <base/secrets.h>

#include "wirelog/wirelog.h"
#include "wirelog_obj_res.h"

namespace zv::wirelog {
namespace {

constexpr std::size_t kLanguageLineMax = 1024;  // longer language-file lines are cut here before parsing
constexpr const char* kLogName = "wlkerr.log";
constexpr const char* kProfileName = "WLK.INI";
constexpr const char* kSystemDir = "/etc";  // where the platform's own settings files live

std::mutex log_lock;
// Zero means the real clock is used; only set_failure_clock changes it, and log_report reads it
// without taking a lock.
std::time_t fixed_clock = 0;

// Splits a list of folders at ':' and ';' (both accepted, so settings written for either form work).
std::vector<std::string> split_folders(const char* list) {
    std::vector<std::string> out;
    // A null list gives no folders, so an unset COBDIR finds no language file and an unset PATH
    // leaves only /etc and the current folder.
    if (list == nullptr) return out;
    std::string cur;
    for (const char* p = list;; ++p) {
        // Empty entries are dropped: "a::b;" gives "a" and "b".
        if (*p == ':' || *p == ';' || *p == '\0') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            if (*p == '\0') break;
        } else {
            cur += *p;
        }
    }
    return out;
}

std::string join_path(std::string dir, std::string_view name) {
    // A folder that already ends in '/' or '\' gets no second separator, and an empty folder gives
    // the bare name, which is relative to the current folder.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir.append(name);
}

void strip_line_end(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

// Reads one line (without its line feed), keeping at most kLanguageLineMax characters of it.
bool read_line(std::FILE* f, std::string& line) {
    // Returns true when any character was read, so a blank line is not taken for the end of the
    // file; characters past the limit are still consumed so the next call starts on the next line.
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < kLanguageLineMax) line += static_cast<char>(c);
    }
    return any;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_language_file() {
    char name[16];
    // Language 8 gives "WLK08.LNG"; the first COBDIR folder holding that file wins, and "e" opens
    // it close-on-exec.
    std::snprintf(name, sizeof name, "WLK%02d.LNG", process_language_number());
    for (const std::string& dir : split_folders(std::getenv("COBDIR"))) {
        if (std::FILE* f = std::fopen(join_path(dir, name).c_str(), "re")) return File(f);
    }
    return nullptr;
}

// A message matches the first line whose leading number is one more than the message number, and
// its text starts at column 5: for message 7, the line "0008 Hello" gives "Hello". Returns 52 when
// no language file is found, 54 for an empty file or no matching line.
int from_language_file(unsigned number, std::string& text) {
    File f = open_language_file();
    if (!f) return kNoLanguageFile;
    std::string line;
    if (!read_line(f.get(), line)) return kNoMessage;  // the first line is a title
    while (read_line(f.get(), line)) {
        strip_line_end(line);
        char* end = nullptr;
        long n = std::strtol(line.c_str(), &end, 10);
        if (end == line.c_str() || n != static_cast<long>(number) + 1) continue;
        // A matching line of five characters or fewer gives an empty text, which still counts as
        // found.
        text = line.size() > 5 ? line.substr(5) : std::string();
        return kTextFound;
    }
    return kNoMessage;
}

int from_built_in(unsigned number, std::string& text) {
    // The built-in catalogue is looked up as a string resource whose id is the message number.
    const auto* e = wirelog_obj_resources().find(zv::base::ResourceKind::String, number);
    if (e == nullptr) return kNoMessage;
    text = e->text;
    return kTextFound;
}

// Appends `chunk` to `out` without letting `out` pass `limit` characters.
void append_bounded(std::string& out, std::string_view chunk, std::size_t limit = kMaxText) {
    // With out at 250 characters and a 10-character chunk under the 255 limit, only the chunk's
    // first 5 characters are appended.
    if (out.size() >= limit) return;
    out.append(chunk.substr(0, limit - out.size()));
}

// The locations WLK.INI was searched in, once per process.
struct ProfileSearch {
    // After a search, an empty path means none was found; searched stays true, so the folders are
    // not searched again until reset_profile_search.
    std::mutex lock;
    bool searched = false;
    std::optional<std::string> path;
};
ProfileSearch profile;

std::optional<std::string> find_profile() {
    // The first readable WLK.INI wins, in the order /etc, the current folder, then each PATH
    // folder in turn.
    std::vector<std::string> dirs = {kSystemDir, "."};
    // A writable folder on the search path could plant a settings file that moves the log; a process running as
    // the superuser does not follow the path.
    if (geteuid() != 0)
        for (std::string& d : split_folders(std::getenv("PATH"))) dirs.push_back(std::move(d));
    for (const std::string& dir : dirs) {
        std::string p = join_path(dir, kProfileName);
        if (access(p.c_str(), R_OK) == 0) return p;
    }
    return std::nullopt;
}

}  // namespace

int language_number(std::string_view locale) {
    // "de_DE.UTF-8" gives lang "de" and region "DE"; without a '_' the region stays empty.
    std::string_view lang = locale.substr(0, locale.find_first_of("_.@"));
    std::string_view region;
    if (std::size_t u = locale.find('_'); u != std::string_view::npos)
        region = locale.substr(u + 1, locale.find_first_of(".@", u + 1) - u - 1);
    struct Row {
        std::string_view lang, region;
        int number;
    };
    static constexpr Row kRows[] = {
        {"da", "", 3},   {"de", "", 8},  {"en", "GB", 5}, {"en", "", 1},  {"es", "", 12}, {"fi", "", 6},
        {"fr", "CA", 2}, {"fr", "", 7},  {"it", "", 9},   {"ja", "", 20}, {"nl", "", 4},  {"nb", "", 10},
        {"nn", "", 10},  {"no", "", 10}, {"pt", "", 11},  {"sv", "", 13},
    };
    // Rows are tried in order and an empty region matches any region, so "en_GB" finds 5 before
    // the general English row, "de_DE" gives 8, and "C" falls through to 1.
    for (const Row& r : kRows)
        if (r.lang == lang && (r.region.empty() || r.region == region)) return r.number;
    return 1;
}

int process_language_number() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // An empty variable is skipped just like an unset one.
        if (v != nullptr && *v != '\0') return language_number(v);
    }
    return 1;
}

int get_message_text(int source, unsigned number, std::string& text) {
    // Any source other than kLanguageFile is read from the built-in catalogue.
    int rc = source == kLanguageFile ? from_language_file(number, text) : from_built_in(number, text);
    if (rc != kTextFound) return rc;
    if (text.size() > kMaxCatalogueText) {
        text.resize(kMaxCatalogueText);
        return kTextCut;
    }
    return kTextFound;
}

// Each conversion consumes an insert exactly as expand_inserts does, so the export reads one
// argument per letter: "%s failed: %lx" gives "sd", while "%%" and other letters give nothing.
std::string conversion_signature(std::string_view text) {
    std::string sig;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size()) continue;
        char c = text[++i];
        if (c == 'd' || c == 'x')
            sig += 'd';
        else if (c == 's')
            sig += 's';
        else if (c == 'l') {
            sig += 'd';
            ++i;  // the letter after 'l' belongs to this conversion
        }
    }
    return sig;
}

std::string expand_inserts(std::string_view text, std::span<const Insert> inserts) {
    std::string out;
    std::size_t next = 0;
    // Inserts are taken in order, one per conversion; a conversion with no insert left prints
    // nothing.
    auto take = [&]() -> const Insert* { return next < inserts.size() ? &inserts[next++] : nullptr; };
    auto number = [&](const Insert* in, const char* fmt) {
        // A text insert under %d or %x is still consumed but prints nothing.
        if (in == nullptr || in->kind != Insert::Kind::Number) return;
        // Sixteen characters hold any int32, such as "-2147483648" or "ffffffff".
        char buf[16];
        std::snprintf(buf, sizeof buf, fmt, in->number);
        append_bounded(out, buf);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t pct = text.find('%', i);
        if (pct == std::string_view::npos) {
            append_bounded(out, text.substr(i));
            break;
        }
        append_bounded(out, text.substr(i, pct - i));
        i = pct + 1;
        if (i >= text.size()) break;  // a '%' ending the text inserts nothing
        char c = text[i++];
        switch (c) {
            case 'd':
                number(take(), "%d");
                break;
            case 'x':
                number(take(), "%x");
                break;
            // %l consumes an insert even when the next letter is neither 'd' nor 'x'; it then
            // prints nothing and the letter is dropped.
            case 'l': {
                const Insert* in = take();
                char k = i < text.size() ? text[i] : '\0';
                if (i < text.size()) ++i;
                if (k == 'd')
                    number(in, "%d");
                else if (k == 'x')
                    number(in, "%x");
                break;
            }
            case 's': {
                const Insert* in = take();
                // A text is read up to 254 characters or its terminator; a number given for %s
                // prints in decimal.
                if (in != nullptr && in->kind == Insert::Kind::Text && in->text != nullptr)
                    append_bounded(out, std::string_view(in->text, strnlen(in->text, kMaxCatalogueText)));
                else if (in != nullptr && in->kind == Insert::Kind::Number)
                    number(in, "%d");
                break;
            }
            default:
                // Any other character after '%' is printed without the '%': "%%" gives "%", "%q"
                // gives "q".
                append_bounded(out, std::string_view(&c, 1));
                break;
        }
    }
    return out;
}

std::vector<std::string_view> what_tokens(std::string_view what) {
    // Only a leading "@(#)" is removed.
    if (what.substr(0, 4) == "@(#)") what.remove_prefix(4);
    std::vector<std::string_view> tokens;
    for (std::size_t i = what.find_first_not_of(" \t"); i != std::string_view::npos;
         i = what.find_first_not_of(" \t", i)) {
        // find_first_of returns npos for the last token, which min turns into the string's end.
        std::size_t end = std::min(what.find_first_of(" \t", i), what.size());
        tokens.push_back(what.substr(i, end - i));
        i = end;
    }
    return tokens;
}

std::string build_failure_line(unsigned number, const char* component, const char* what_string, int line,
                               std::string_view text, std::time_t when) {
    // Example line: "14:03:07 <date> net (file.c 1.2:0042) 20003 text", with the date in the
    // locale's %x form; a strftime failure leaves that field empty.
    std::tm tm{};
    localtime_r(&when, &tm);
    char time_text[32], date_text[64];
    if (std::strftime(time_text, sizeof time_text, "%H:%M:%S", &tm) == 0) time_text[0] = '\0';
    if (std::strftime(date_text, sizeof date_text, "%x", &tm) == 0) date_text[0] = '\0';

    // The tokens of the what-string's first 40 characters, joined by single blanks.
    std::string tokens;
    // Only the first 40 characters of the what-string are read; a null one gives no tokens, so the
    // parenthesis reads "(:0042)".
    for (std::string_view t : what_tokens(what_string ? std::string_view(what_string, strnlen(what_string, 40)) : ""))
        tokens.append(tokens.empty() ? "" : " ").append(t);

    char numbers[40];
    std::snprintf(numbers, sizeof numbers, ":%04d) %04u ", line, number);
    std::string out;
    append_bounded(out, time_text);
    append_bounded(out, " ");
    append_bounded(out, date_text);
    append_bounded(out, " ");
    append_bounded(out, component ? std::string_view(component, strnlen(component, kMaxText)) : "");
    append_bounded(out, " (");
    append_bounded(out, tokens);
    append_bounded(out, numbers);
    // The 255-character cap applies to the whole line, so the message text is cut before anything
    // else.
    append_bounded(out, text);
    return out;
}

std::size_t read_profile_string(const char* section, const char* key, const char* fallback, char* out,
                                std::size_t capacity) {
    // Copies at most capacity - 1 bytes plus a terminator and returns the count; a capacity of 0
    // writes nothing and returns 0.
    auto give = [&](std::string_view value) -> std::size_t {
        if (capacity == 0) return 0;
        std::size_t n = std::min(value.size(), capacity - 1);
        std::memcpy(out, value.data(), n);
        out[n] = '\0';
        return n;
    };
    auto give_default = [&]() -> std::size_t { return fallback ? give(fallback) : give(""); };

    std::optional<std::string> path;
    {
        std::lock_guard<std::mutex> g(profile.lock);
        if (!profile.searched) {
            profile.path = find_profile();
            profile.searched = true;
        }
        path = profile.path;
    }
    // Without a settings file, section or key, the fallback (or "" for a null fallback) is
    // returned.
    if (!path || section == nullptr || key == nullptr) return give_default();
    File f(std::fopen(path->c_str(), "re"));
    if (!f) {
        std::lock_guard<std::mutex> g(profile.lock);
        profile.path.reset();  // the file counts as absent from now on
        return give_default();
    }
    // Matching is exact and case-sensitive; lines starting with ';' are skipped, and the search
    // ends at the first header after the wanted section.
    const std::string header = std::string("[") + section + "]";
    const std::string_view key_eq = key;
    bool in_section = false;
    std::string line;
    while (read_line(f.get(), line)) {
        strip_line_end(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            if (in_section) break;
            in_section = line == header;
            continue;
        }
        if (!in_section) continue;
        std::string_view l = line;
        while (!l.empty() && (l[0] == ' ' || l[0] == '\t')) l.remove_prefix(1);
        // Only blanks before the key are skipped: "  errlog_path=/var/log" gives "/var/log", but
        // "errlog_path = x" does not match, and the value keeps any trailing blanks.
        if (l.size() > key_eq.size() && l.substr(0, key_eq.size()) == key_eq && l[key_eq.size()] == '=')
            return give(l.substr(key_eq.size() + 1));
    }
    return give_default();
}

int write_error_log(std::string_view line) {
    char dir[256];
    // The folder comes from [wlk] errlog_path, then WLKERRLOG, then the current folder; an empty
    // setting counts as absent. The 256-byte buffer cuts the folder to 255 characters.
    if (read_profile_string("wlk", "errlog_path", nullptr, dir, sizeof dir) == 0) {
        const char* env = std::getenv("WLKERRLOG");
        std::snprintf(dir, sizeof dir, "%s", env && *env ? env : ".");
    }
    std::string path = join_path(dir, kLogName);
    std::string text(line);
    text += '\n';
    std::lock_guard<std::mutex> g(log_lock);
    // O_APPEND puts each write at the file's end, and O_NOFOLLOW refuses a path whose last part is
    // a symbolic link.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return -1;
    ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    // A short write is reported as -1, like a failed open.
    return n == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

namespace {

// The text a report uses: the language file's, else the built-in one. 0, 2 (cut) or 54 (none).
int choose_text(unsigned message, std::string& text) {
    // Both catalogues are read on every report.
    int status = get_message_text(kLanguageFile, message, text);
    std::string built_in;
    const bool have_built_in = get_message_text(kBuiltIn, message, built_in) == kTextFound;
    // A language-file text, cut or not, is kept when no built-in text exists or its conversions
    // match the built-in one; a language-file miss falls back to the built-in text, and with
    // neither the result is 54.
    if (status == kTextFound || status == kTextCut) {
        // A language file is outside input: its text may only stand in for a built-in text whose inserts it
        // takes in the same order, so a wrong file cannot make a number be read as a text.
        if (have_built_in && conversion_signature(built_in) != conversion_signature(text)) {
            text = built_in;
            status = kTextFound;
        }
        return status;
    }
    if (!have_built_in) return kNoMessage;
    text = built_in;
    return kTextFound;
}

void log_report(const char* component, const char* what_string, int line, unsigned message, std::string_view text,
                std::span<const Insert> inserts) {
    // An insert (or a language file's text) may carry a connection string: its secrets never reach the log.
    std::string expanded = base::mask_secrets(expand_inserts(text, inserts));
    std::time_t now = fixed_clock ? fixed_clock : std::time(nullptr);
    write_error_log(build_failure_line(message, component, what_string, line, expanded, now));
}

}  // namespace

int16_t report_failure(const char* component, const char* what_string, int line, unsigned message,
                       std::span<const Insert> inserts) {
    try {
        std::string text;
        int status = choose_text(message, text);
        // On 54 nothing is written; otherwise 0 or 2 is returned whatever write_error_log gave.
        if (status == kNoMessage) return kNoMessage;
        log_report(component, what_string, line, message, text, inserts);
        return static_cast<int16_t>(status);
    } catch (...) {
        return kNoMessage;  // out of memory while building the line: nothing was logged
    }
}

void reset_profile_search() {
    std::lock_guard<std::mutex> g(profile.lock);
    profile.searched = false;
    profile.path.reset();
}

void set_failure_clock(std::time_t fixed) {
    fixed_clock = fixed;
}

}  // namespace zv::wirelog

// The export: the variadic arguments are read by the conversions of the text that will be used, so every
// argument is read as the type the text expects of it.
WLK_API int16_t hBt_WLK_FirstFailure(const char* component, const char* what_string, int line, int message, ...) {
    using namespace zv::wirelog;
    // The number keeps only its low 16 bits: -1 becomes 65535.
    const unsigned number = static_cast<uint16_t>(message);
    va_list ap;
    va_start(ap, message);
    int16_t status = kNoMessage;
    try {
        std::string text;
        status = static_cast<int16_t>(choose_text(number, text));
        if (status != kNoMessage) {
            std::vector<Insert> inserts;
            // One argument is read per letter: 's' as a const char*, 'd' as an int stored as
            // int32.
            for (char c : conversion_signature(text)) {
                if (c == 's')
                    inserts.emplace_back(va_arg(ap, const char*));
                else
                    inserts.emplace_back(static_cast<int32_t>(va_arg(ap, int)));
            }
            log_report(component, what_string, line, number, text, inserts);
        }
    } catch (...) {
        status = kNoMessage;  // out of memory while building the line: nothing was logged
    }
    // va_end runs on every path, including after an exception.
    va_end(ap);
    return status;
}

// First-failure reports: the message catalogue (language files, then the built-in texts), the expansion of a
// message's inserts, the error-log line and its file, and the settings file "WLK.INI".
//
// A report builds its line in its own buffers and appends it with one write under `log_lock`, so reports from
// many threads at once each land as one whole line. Inserts are typed: the variadic export turns its arguments
// into inserts by the conversions of the text it chose, and the library's own reports pass inserts directly.
#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::wirelog {

// One insert of a message: a number (for %d, %x, %ld, %lx) or a text (for %s; null inserts nothing).
struct Insert {
    enum class Kind : uint8_t { Number, Text } kind;
    int32_t number = 0;
    const char* text = nullptr;

    Insert(int32_t n) : kind(Kind::Number), number(n) {}  // NOLINT: inserts are written as plain values
    Insert(const char* s) : kind(Kind::Text), text(s) {}  // NOLINT
};

// Catalogue status codes.
enum CatalogueStatus : int { kTextFound = 0, kTextCut = 2, kNoLanguageFile = 52, kNoMessage = 54 };
enum MessageSource : int { kLanguageFile = 1, kBuiltIn = 2 };

inline constexpr std::size_t kMaxText = 255;  // expanded text and log line
inline constexpr std::size_t kMaxCatalogueText = 254;

// The text of message `number` from the given source; a text longer than 254 characters is cut (kTextCut).
int get_message_text(int source, unsigned number, std::string& text);

// The language number of a locale name such as "de_DE.UTF-8" (1 when unknown), and of the process's locale
// (LC_ALL, then LC_MESSAGES, then LANG).
int language_number(std::string_view locale);
int process_language_number();

// The conversions of a text in order, one letter each: 'd' number, 's' text (for comparing a language file's
// text with the built-in one).
std::string conversion_signature(std::string_view text);

// Expands the inserts of `text`; the result has at most 255 characters.
std::string expand_inserts(std::string_view text, std::span<const Insert> inserts);

// The blank- or tab-separated words of a what-string ("@(#)file.c 1.2" gives "file.c" and "1.2").
std::vector<std::string_view> what_tokens(std::string_view what_string);

// The log line (at most 255 characters): time, date, component, (what-string tokens:line), number and text.
std::string build_failure_line(unsigned number, const char* component, const char* what_string, int line,
                               std::string_view text, std::time_t when);

// Appends the line and a line feed to wlkerr.log in the configured folder; 0, or -1 when it cannot be opened.
int write_error_log(std::string_view line);

// The value of `key` in `section` of WLK.INI, else `fallback` (cut to capacity - 1); returns its length.
std::size_t read_profile_string(const char* section, const char* key, const char* fallback, char* out,
                                std::size_t capacity);

// The whole report: catalogue lookup, expansion, log line. Returns 0, 2 or 54.
int16_t report_failure(const char* component, const char* what_string, int line, unsigned message,
                       std::span<const Insert> inserts);
inline int16_t report_failure(const char* component, const char* what_string, int line, unsigned message,
                              std::initializer_list<Insert> inserts) {
    return report_failure(component, what_string, line, message,
                          std::span<const Insert>(inserts.begin(), inserts.size()));
}

// Test hooks: forget where WLK.INI was found, and fix the clock of the log line (0: the real clock).
void reset_profile_search();
void set_failure_clock(std::time_t fixed);

}  // namespace zv::wirelog

// The tables behind status_words.h: one row per status or error number, in the words a user reads.
#include "base/status_words.h"

#include <charconv>

namespace zv::base {
namespace {

// One status, keyed by its first character and its second value; under a first character of '9'
// the second runs up to 200, so it is kept as a number rather than as a character.
struct FileStatusRow {
    char first;
    int second;  // the second character's value: a digit's 0-9, or the binary byte after a 9
    std::string_view words;
};

// The lookup walks this table from the top. No (first, second) pair appears twice, so the first
// match is the only one and the row order does not matter. Some different pairs share their words,
// such as 3/5 and 9/13.
constexpr FileStatusRow kFileStatuses[] = {
    {'0', 0, "success"},
    {'0', 2, "success; an alternate key that allows duplicates now has one"},
    {'0', 4, "read, but not whole: longer than the maximum, or torn off at the end"},
    {'0', 5, "success; an optional file was not there"},
    {'1', 0, "end of file"},
    {'1', 4, "relative record number too large"},
    {'2', 1, "a rewrite changed the prime key, or keys out of sequence"},
    {'2', 2, "duplicate key"},
    {'2', 3, "no record with that key, number or address"},
    {'2', 4, "past the file's boundary"},
    {'3', 0, "permanent error"},
    {'3', 4, "past the file's boundary"},
    {'3', 5, "file not found"},
    {'3', 7, "permission denied"},
    {'3', 9, "the file's attributes disagree with its description"},
    {'4', 1, "the file is already open"},
    {'4', 2, "the file is not open"},
    {'4', 3, "no current record"},
    {'4', 4, "record length outside the minimum and maximum, or shorter than a key"},
    {'4', 6, "no next record"},
    {'4', 7, "not open for reading"},
    {'4', 8, "not open for writing"},
    {'4', 9, "not open for update"},
    {'9', 4, "illegal file name"},
    {'9', 7, "a write failed: disk full or an I/O error"},
    {'9', 13, "file not found"},
    {'9', 37, "access denied"},
    {'9', 41, "corrupt file: malformed header or key block, missing or inconsistent index"},
    {'9', 65, "locked by another process"},
    {'9', 139, "the file's description disagrees with the file, or cannot be stored"},
    {'9', 160, "an operation the organisation does not have"},
    {'9', 161, "the file has no header"},
    {'9', 162, "a record area, name or key block handle is stale or too small"},
    {'9', 163, "the target of a rename exists"},
    {'9', 164, "a record-layout file breaks a rule of its format"},
    {'9', 200, "the run-time routine could not be bound"},
};

// One run-time error number and its words; unlike file statuses, the key is a plain integer.
struct ErrorRow {
    int error;
    std::string_view words;
};

// Searched linearly by runtime_error_words. The numbers are unique, and a number absent from the
// table yields empty words.
constexpr ErrorRow kRuntimeErrors[] = {
    {105, "memory could not be allocated"},
    {114, "an item was reached outside the memory it may use"},
    {118, "an external file the program shares is not defined"},
    {119, "an external item does not match the one of that name (kind or size)"},
    {153, "a subscript is out of range"},
    {154, "calls nested too deeply"},
    {160, "an overlay segment file is missing or short"},
    {161, "the intermediate code is not valid"},
    {163, "a numeric item holds a character that is not a digit"},
    {165, "the program file's format level is not supported"},
    {166, "the program may not run now (already running, or taken out)"},
    {173, "the called program was not found"},
    {175, "the program's start option is not allowed"},
    {177, "the program may not be cancelled now"},
    {179, "the program could not be called"},
    {189, "the program file is malformed"},
    {198, "the program could not be loaded"},
    {203, "an item has no valid address (a missing base)"},
    {227, "an external item could not be registered"},
    {228, "not enough memory for the external items"},
};

}  // namespace

// Accepts both the two-character form and the slashed form. Some traces: "22" and "2/2" both reach
// second 2. "9/041" becomes rest "041", which parses to 41. "9", "9/", "" and "9/x" all return
// empty words.
std::string_view file_status_words(std::string_view status) {
    if (status.empty()) return {};
    const char first = status[0];
    std::string_view rest = status.substr(1);
    // Only one slash directly after the first character is dropped; anything else stays in rest
    // and must pass the checks below.
    if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    if (rest.empty()) return {};
    int second = 0;
    if (first == '9') {
        // std::from_chars takes no leading '+' or whitespace, so those forms fail here.
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), second);
        // The whole of rest must be the number, so "9/41x" is refused rather than read as 41.
        if (ec != std::errc() || end != rest.data() + rest.size()) return {};
    } else {
        // Except under '9', the second part is exactly one decimal digit: "2/02" and "2/" give no
        // words.
        if (rest.size() != 1 || rest[0] < '0' || rest[0] > '9') return {};
        second = rest[0] - '0';
    }
    // The returned view points into the static table, so it stays valid after the call.
    for (const FileStatusRow& row : kFileStatuses)
        if (row.first == first && row.second == second) return row.words;
    return {};
}

// The status is echoed exactly as the caller wrote it, and the words are added only when known.
// For example "9/250" gives just "file status 9/250", while "2/2" gives "file status 2/2
// (duplicate key)".
std::string file_status_text(std::string_view status) {
    std::string text = "file status ";
    text += status;
    const std::string_view words = file_status_words(status);
    if (!words.empty()) {
        text += " (";
        text += words;
        text += ')';
    }
    return text;
}

std::string_view runtime_error_words(int error) {
    for (const ErrorRow& row : kRuntimeErrors)
        if (row.error == error) return row.words;
    return {};
}

// Built in the same way as file_status_text: 173 gives "run-time error 173 (the called program was
// not found)", and an unlisted number gives the number alone.
std::string runtime_error_text(int error) {
    std::string text = "run-time error " + std::to_string(error);
    const std::string_view words = runtime_error_words(error);
    if (!words.empty()) {
        text += " (";
        text += words;
        text += ')';
    }
    return text;
}

}  // namespace zv::base

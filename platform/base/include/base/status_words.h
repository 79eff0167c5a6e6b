// The words that go with the numbers the run-time and the data files report, so that no tool prints a bare
// number: file statuses as the data-file classes write them ("9/41", "2/2", "35") and run-time error numbers.
//
// One table each, in status_words.cpp; docs/data-file-format.md and docs/langrt.md say the same in prose.
#pragma once

#include <string>
#include <string_view>

namespace zv::base {

// What a file status means, empty for one the table does not know. `status` is written as the tools write it:
// "9/41" (a first character 9 with a binary second byte in decimal, also "9/041"), "2/2" or "22".
[[gnu::visibility("default")]] std::string_view file_status_words(std::string_view status);
// "file status 9/41 (corrupt file: ...)": the status and its words, for a message.
[[gnu::visibility("default")]] std::string file_status_text(std::string_view status);

// What a run-time error number means, empty for one the table does not know.
[[gnu::visibility("default")]] std::string_view runtime_error_words(int error);
// "run-time error 173 (the called program was not found)".
[[gnu::visibility("default")]] std::string runtime_error_text(int error);

}  // namespace zv::base

// Answers files: the steps of a scripted driver written as text, for command-line hosts that run dialogs without
// a person at the screen. The format is documented in docs/answers-file.md; this is its only reader.
//
// Parsing is strict and bounded: an unknown word, a missing or extra argument, a number out of range, an unclosed
// text or a dialog step before any "dialog" line is an error naming its line, and nothing of the file is used.
#pragma once

#include <ui/script.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::ui {

inline constexpr std::size_t kMaxAnswersFileSize = 1 << 20;
inline constexpr std::size_t kMaxAnswersSteps = 100000;

// The steps of an answers file's text; std::nullopt with "line N: why" in error when it is malformed.
ZV_UI_API std::optional<std::vector<Step>> ParseAnswers(std::string_view text, std::string& error);

// Reads and parses an answers file (at most kMaxAnswersFileSize bytes).
ZV_UI_API std::optional<std::vector<Step>> LoadAnswersFile(const std::string& path, std::string& error);

}  // namespace zv::ui

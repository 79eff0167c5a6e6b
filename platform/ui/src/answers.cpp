// The answers-file reader (the format is in docs/answers-file.md): lines of words and quoted texts into steps.
#include "step_words.h"

#include <base/cli.h>
#include <ui/answers.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zv::ui {

namespace {

struct Token {
    std::string text;
    bool quoted = false;
};

// Splits one line into tokens; false with why for an unclosed text or an unknown escape.
bool Tokenize(std::string_view line, std::vector<Token>& out, std::string& why) {
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        // A '#' starts a comment only where a token would begin, so a word such as a#b stays one
        // word and a '#' inside quotes is kept as text.
        if (c == '#') break;
        Token t;
        if (c == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    t.text += d;
                    continue;
                }
                // A backslash as the last character of the line leaves closed false, so the line
                // is reported as an unclosed text, not as a bad escape.
                if (i == line.size()) break;
                char e = line[i++];
                switch (e) {
                case 'n': t.text += '\n'; break;
                case 't': t.text += '\t'; break;
                case 'r': t.text += '\r'; break;
                case '"': t.text += '"'; break;
                case '\\': t.text += '\\'; break;
                // The message quotes the escape as written: for example, \x in a text gives
                // "unknown escape \x".
                default: why = std::string("unknown escape \\") + e; return false;
                }
            }
            if (!closed) {
                why = "the text is not closed with a double quote";
                return false;
            }
            // A closing quote may be followed only by a blank, a '#' or the end of the line, so
            // "ab"cd is rejected while "ab"# note is accepted.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#') {
                why = "a closing double quote must be followed by a blank";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') t.text += line[i++];
        }
        out.push_back(std::move(t));
    }
    return true;
}

// Only an unquoted, non-empty token counts as a number. The whole text must be read, and the value
// must lie within lo to hi. For example, "+5" gives 5, while "5x", "" and a quoted "5" fail.
bool ParseNumber(const Token& t, long lo, long hi, long& out) {
    if (t.quoted || t.text.empty()) return false;
    const char* b = t.text.data();
    const char* e = b + t.text.size();
    // std::from_chars does not accept a leading '+', so it is skipped here by hand.
    if (*b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, out);
    // An out-of-range value makes from_chars report an error, so an overflowing number fails the
    // same way as one outside lo to hi.
    return ec == std::errc() && p == e && out >= lo && out <= hi;
}

// A name is one or more ASCII letters, digits or underscores that does not start with a digit. For
// example, API_KEY passes and 1X fails.
bool IsName(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Bounds of the numbers each action takes.
struct Bounds {
    StepAction action;
    long lo, hi;
};
// Args scans this table for the step's action. An action missing from it gets lo and hi of 0, so
// it accepts only 0.
constexpr Bounds kBounds[] = {
    {StepAction::Ticks, 1, 1000000},
    {StepAction::RunTimers, 1, 1000000},
    {StepAction::Wait, 0, 600000},
    {StepAction::SelectPage, 0, 999},
};

// Lines are fed to the parser one at a time, in file order. A 'dialog' line sets the dialog that
// every later in-dialog step uses, until the next 'dialog' line. The first failure is written into
// the caller's error string.
class Parser {
public:
    explicit Parser(std::string& error) : error_(error) {}

    bool Line(int lineno, std::string_view line) {
        lineno_ = lineno;
        std::vector<Token> t;
        std::string why;
        if (!Tokenize(line, t, why)) return Error(why);
        if (t.empty()) return true;
        // The first token must be an unquoted word. A line that starts with a quoted text is
        // rejected even when the text matches a word.
        if (t[0].quoted) return Error("a line starts with a word, not a text");
        const std::string& word = t[0].text;
        if (word == "dialog") {
            long id = 0;
            // A dialog line takes exactly one number, from 0 to 65535. A repeated dialog line
            // replaces the current dialog for the steps after it.
            if (t.size() != 2 || !ParseNumber(t[1], 0, 65535, id)) return Error("expected: dialog ID (0 to 65535)");
            dialog_ = static_cast<unsigned>(id);
            haveDialog_ = true;
            return true;
        }
        const StepWord* sw = nullptr;
        // Entries for the Inspect action are skipped, so their word is unknown in an answers file.
        // If several entries share a word, the last match wins.
        for (const StepWord& w : kStepWords)
            if (word == w.word && w.action != StepAction::Inspect) sw = &w;
        if (sw == nullptr) return Error("unknown word '" + word + "'");
        // This check runs before any argument is read, so a missing dialog is reported even when
        // the arguments are also wrong.
        if (sw->inDialog && !haveDialog_) return Error("'" + word + "' needs a 'dialog' line before it");
        // The cap is checked before the step is built. The step that would pass kMaxAnswersSteps
        // fails its line.
        if (steps_.size() >= kMaxAnswersSteps) return Error("too many steps");
        Step s;
        s.action = sw->action;
        // Steps that do not belong to a dialog carry dialog 0, whatever the last dialog line said.
        s.dialog = sw->inDialog ? dialog_ : 0;
        s.line = lineno;
        // used counts the tokens consumed so far, starting after the word. Args moves it forward,
        // and any token it leaves unread is reported as unexpected.
        std::size_t used = 1;
        if (!Args(*sw, t, used, s)) return false;
        if (used < t.size()) return Error("unexpected '" + t[used].text + "' after '" + word + "'");
        steps_.push_back(std::move(s));
        return true;
    }

    // The steps are moved out, so this is meant to be called once, after the last line.
    std::vector<Step> Take() { return std::move(steps_); }

private:
    bool Error(const std::string& why) {
        error_ = "line " + std::to_string(lineno_) + ": " + why;
        return false;
    }

    // The control ID must be the token at used. On success used moves past it, and the error names
    // the step's word from t[0].
    bool Control(const std::vector<Token>& t, std::size_t& used, Step& s) {
        long id = 0;
        if (used >= t.size() || !ParseNumber(t[used], 0, 65535, id))
            return Error("'" + t[0].text + "' needs a control ID (0 to 65535)");
        s.control = static_cast<int>(id);
        ++used;
        return true;
    }

    bool Args(const StepWord& w, const std::vector<Token>& t, std::size_t& used, Step& s) {
        const std::string& word = t[0].text;
        switch (w.args) {
        case StepArgs::None: return true;
        case StepArgs::Control: return Control(t, used, s);
        case StepArgs::ControlText:
            if (!Control(t, used, s)) return false;
            // The env form applies only to SetText. For other actions, an unquoted env falls
            // through to the quoted-text check below and fails there.
            if (used < t.size() && !t[used].quoted && t[used].text == "env" && s.action == StepAction::SetText) {
                // The text comes from the environment, so a secret need not be written in the file.
                if (used + 1 >= t.size() || !IsName(t[used + 1].text)) return Error("expected: env NAME");
                // The variable is read while the file is parsed, not when the step runs. A
                // variable that is set but empty gives an empty text.
                const char* v = std::getenv(t[used + 1].text.c_str());
                if (v == nullptr) return Error("environment variable " + t[used + 1].text + " is not set");
                s.text = v;
                s.secret = true;
                used += 2;
                return true;
            }
            // Without the env form, the text must be a quoted token. An unquoted word here is an
            // error, not a text.
            if (used >= t.size() || !t[used].quoted) return Error("'" + word + "' needs a quoted text");
            s.text = t[used++].text;
            return true;
        case StepArgs::ControlPath:
            // Every quoted token after the control is one level of the path. For example, select 5
            // "A" "B" gives the path A, B.
            if (!Control(t, used, s)) return false;
            while (used < t.size() && t[used].quoted) s.path.push_back(t[used++].text);
            if (s.path.empty()) return Error("'" + word + "' needs the item's path as quoted texts");
            return true;
        case StepArgs::ControlSpin: {
            if (!Control(t, used, s)) return false;
            if (used >= t.size()) return Error("expected: spin ID up|down|DELTA");
            const Token& a = t[used++];
            // up and down replace the step's action. Any other token must be a signed delta from
            // -65535 to 65535, kept in number with the action unchanged.
            if (!a.quoted && a.text == "up") s.action = StepAction::SpinUp;
            else if (!a.quoted && a.text == "down") s.action = StepAction::SpinDown;
            else if (!ParseNumber(a, -65535, 65535, s.number)) return Error("expected: spin ID up|down|DELTA");
            return true;
        }
        case StepArgs::ControlNumber:
            if (!Control(t, used, s)) return false;
            if (used >= t.size() || !ParseNumber(t[used], 0, 65535, s.number))
                return Error("'" + word + "' needs a command ID (0 to 65535) after the control");
            ++used;
            return true;
        case StepArgs::Number:
        case StepArgs::OptNumber: {
            long lo = 0, hi = 0;
            // The range comes from kBounds. For example, a Wait step accepts 0 to 600000.
            for (const Bounds& b : kBounds)
                if (b.action == s.action) {
                    lo = b.lo;
                    hi = b.hi;
                }
            // Only an OptNumber word may stop here. With nothing after it the number is 1000, and
            // any token that is present must still be in range.
            if (w.args == StepArgs::OptNumber && used == t.size()) {
                s.number = 1000;
                return true;
            }
            if (used >= t.size() || !ParseNumber(t[used], lo, hi, s.number))
                return Error("'" + word + "' needs a number from " + std::to_string(lo) + " to " + std::to_string(hi));
            ++used;
            return true;
        }
        case StepArgs::Answer: {
            if (used >= t.size() || t[used].quoted) return Error("expected: message ANSWER [\"part of the text\"]");
            bool known = false;
            // The answer must be an unquoted word found in kAnswerWords. Its button goes into
            // number, and if several entries match, the last one wins.
            for (const AnswerWord& a : kAnswerWords)
                if (t[used].text == a.word) {
                    s.number = a.button;
                    known = true;
                }
            if (!known) return Error("unknown answer '" + t[used].text + "'");
            ++used;
            // The quoted text after the answer is optional. Without it, the step's text is left as
            // it was.
            if (used < t.size() && t[used].quoted) s.text = t[used++].text;
            return true;
        }
        case StepArgs::PathOrCancel:
            // Only an unquoted cancel cancels. A quoted "cancel" is taken as a path.
            if (used < t.size() && !t[used].quoted && t[used].text == "cancel") {
                s.cancel = true;
                ++used;
                return true;
            }
            // An empty quoted path is rejected, so a path step always has either cancel set or a
            // non-empty text.
            if (used >= t.size() || !t[used].quoted || t[used].text.empty())
                return Error("'" + word + "' needs a quoted path or 'cancel'");
            s.text = t[used++].text;
            return true;
        case StepArgs::Buttons: {
            if (used >= t.size() || t[used].quoted) return Error("expected: expect-buttons back+next|none");
            std::string_view list = t[used++].text;
            // none adds no button flags, so number keeps the value the step started with.
            if (list == "none") return true;
            while (!list.empty()) {
                // The list is split at each '+', and each piece ORs its flag into number. For
                // example, back+next ORs both flags, and back++next fails on the empty piece.
                std::string_view one = list.substr(0, list.find('+'));
                bool known = false;
                for (const ButtonWord& b : kButtonWords)
                    if (one == b.word) {
                        s.number |= static_cast<long>(b.flag);
                        known = true;
                    }
                if (!known) return Error("unknown wizard button '" + std::string(one) + "'");
                // std::min stops remove_prefix from reading past the end when the last piece has
                // no '+' after it. A trailing '+' therefore just empties the list.
                list.remove_prefix(std::min(list.size(), one.size() + 1));
            }
            return true;
        }
        }
        // Reached only for an args value that no case above handles; such a step takes no
        // arguments.
        return true;
    }

    std::string& error_;
    std::vector<Step> steps_;
    unsigned dialog_ = 0;
    bool haveDialog_ = false;
    int lineno_ = 0;
};

}  // namespace

// The size and NUL checks run before any line is parsed. error is cleared first, so after success
// it is empty. Parsing stops at the first bad line, and only that line's error is kept.
std::optional<std::vector<Step>> ParseAnswers(std::string_view text, std::string& error) {
    error.clear();
    if (text.size() > kMaxAnswersFileSize) {
        error = "the answers file is larger than " + std::to_string(kMaxAnswersFileSize) + " bytes";
        return std::nullopt;
    }
    if (text.find('\0') != std::string_view::npos) {
        error = "the answers file holds a NUL byte";
        return std::nullopt;
    }
    Parser p(error);
    int lineno = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still parsed. A file that ends in '\n' does not produce
        // an extra empty line, because the loop stops once text is empty.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A carriage return is dropped only at the very end of a line, so files with CRLF line
        // ends parse the same as LF files.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Lines are numbered from 1, to match the line numbers in error messages.
        if (!p.Line(++lineno, line)) return std::nullopt;
    }
    return p.Take();
}

std::optional<std::vector<Step>> LoadAnswersFile(const std::string& path, std::string& error) {
    // base::cli::why_unreadable is asked first for a reason why the file cannot be read. The
    // stream check below, which reports strerror(errno), covers what is left.
    if (const std::string why = base::cli::why_unreadable(path); !why.empty()) {
        error = path + ": cannot open: " + why;
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buf[8192];
    // The file is read in 8 KiB blocks. The gcount check keeps the last, partial block, whose read
    // fails at end of file. The size is checked as the text grows, so an oversized file stops
    // early instead of being read in full.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxAnswersFileSize) {
            error = path + ": larger than " + std::to_string(kMaxAnswersFileSize) + " bytes";
            return std::nullopt;
        }
    }
    // bad() marks a real read error, as opposed to the end of file that ends the loop.
    if (in.bad()) {
        error = path + ": read error";
        return std::nullopt;
    }
    auto steps = ParseAnswers(text, error);
    if (!steps) error = path + ": " + error;
    return steps;
}

}  // namespace zv::ui

// The command-line convention every program a user runs follows.
//
// A program describes itself once, in a `Program` (its name, synopsis, what it does and a table of its options);
// `run` parses its arguments against that table and calls the program's body. The convention:
//
//   --help       prints the synopsis, the description, every option and the exit codes on standard output; exit 0
//   --version    prints "NAME (zolvm suite) VERSION, commit COMMIT" on standard output; exit 0
//   a bad option, a missing or bad value: "NAME: <what is wrong, naming the option and the value>" and a hint
//                to --help on standard error; exit 2
//   an exception that reaches the body's end: its words on standard error; exit 1 (a std::exception) or 70
//                (anything else): no exception leaves a main
//   output that did not reach standard output (a full disk): "NAME: cannot write to standard output: CAUSE";
//                exit 1 where the body answered 0
//
// Options are "--name", "--name VALUE" or "--name=VALUE"; short forms ("-o") are options of their own in the
// table. "--" ends the options: what follows is positional even when it starts with "-". A lone "-" is
// positional (standard input or output, where the program says so).
//
// Exit codes every program shares: 0 done, 1 the work failed (the cause is printed), 2 a usage error; a program
// documents any code of its own in Program::exits. Not thread-safe: a main's helper.
#pragma once

#include <cstdio>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::base::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInternal = 70;

struct Option {
    std::string_view name;   // "--max", or a short form such as "-o"
    std::string_view value;  // what the value is called ("N", "FILE"); empty for an option without a value
    std::string_view help;   // one line or more; a '\n' starts a continuation line
};

struct Program {
    std::string_view name;      // as the user types it
    std::string_view synopsis;  // the arguments after the name; a '\n' starts another form
    std::string_view about;     // what the program does, a paragraph
    std::span<const Option> options = {};
    std::string_view exits = {};  // exit codes of the program's own beyond 0, 1 and 2: "3  the answers ...\n"
    std::string_view notes = {};  // more text after the options
};

// A usage error: the message names the option or argument and its bad value. `run` prints it with a hint to
// --help and exits 2.
class [[gnu::visibility("default")]] UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arguments of one run, read in order. Every option is checked against the program's table as it is met:
// an unknown option, a flag given a value and an option without its value are usage errors.
class [[gnu::visibility("default")]] Args {
public:
    Args(const Program& program, int argc, char** argv);

    // Moves to the next argument; false after the last. --help and --version are handled here: the text is
    // printed and the run ends with exit 0.
    bool next();
    // The current argument is an option (of the table) rather than a positional argument.
    bool is_option() const { return option_ != nullptr; }
    // The current argument is the option `name` (or `alias`, its other spelling).
    bool is(std::string_view name, std::string_view alias = {}) const;
    // The positional argument, or the option's name as the table spells it.
    const std::string& arg() const { return arg_; }
    // The current option's value.
    const std::string& value() const { return value_; }
    // The current option's value as a whole number from lo to hi; else a usage error naming both.
    long number(long lo, long hi) const;
    // The current option's value as the index of one of `words`; else a usage error listing them.
    std::size_t choice(std::initializer_list<std::string_view> words) const;
    // The arguments after the current one, as they stand, none of them read as an option: for a program whose
    // first positional argument ends its own options (what follows is passed on).
    std::vector<std::string> rest();
    // A usage error about the current argument ("unexpected argument 'x'").
    [[noreturn]] void unexpected() const;

    const Program& program() const { return program_; }

private:
    const Program& program_;
    std::vector<std::string> argv_;
    std::size_t next_ = 0;
    bool options_ended_ = false;
    const Option* option_ = nullptr;
    std::string arg_, value_;
};

// Throws a usage error with `message`.
[[noreturn]] [[gnu::visibility("default")]] void usage_error(const std::string& message);

// The version line: "NAME (zolvm suite) VERSION, commit COMMIT".
[[gnu::visibility("default")]] std::string version_line(std::string_view name);
// The project's version and the commit it was built from, as configured at build time.
[[gnu::visibility("default")]] std::string_view version();
[[gnu::visibility("default")]] std::string_view commit();

[[gnu::visibility("default")]] void print_help(const Program& program, std::FILE* out);

// Runs `body` with the program's arguments under the convention above and answers the exit code.
[[gnu::visibility("default")]] int run(const Program& program, int argc, char** argv,
                                       const std::function<int(Args&)>& body);

// Why `path` cannot be read as a file, in words for a failure report: "no such file or directory", "a folder,
// not a file", "cannot read it: Permission denied"; empty when it is a file this process may read. For a program
// whose own reader would report such a path less plainly (a loader that says only "not found").
[[gnu::visibility("default")]] std::string why_unreadable(const std::string& path);

// Prints "NAME: message" on standard error and answers kExitFailed: the form of a failure report.
[[gnu::visibility("default")]] int fail(std::string_view program, const std::string& message);

}  // namespace zv::base::cli

// Starting programs, and splitting a platform-style command line into arguments.
//
// Programs start from an argument vector with posix_spawn: no shell ever sees the arguments, so characters such
// as ';', '$(...)' or quotes in a file name are passed on as they are. The child inherits the environment, and
// no file descriptor other than 0, 1 and 2 (every other one is closed in the child). A program name without
// '/' is looked up in PATH.
//
// A Process owns its child until it is waited for or detached. Destroying a Process never kills the child: a
// child still running is remembered and reaped (without blocking) the next time a Process is started or
// destroyed, so no zombies pile up. A child killed by signal N reports exit code 128 + N. Process is not
// thread-safe: one thread at a time uses one Process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zv::base {

// The arguments of a command line, by the platform C run-time's rules:
//  - arguments are separated by blanks and tabs outside double quotes;
//  - the first argument (the program) ends at the first blank or tab outside quotes; quotes only group, and
//    backslashes are plain characters in it;
//  - in later arguments, backslashes are plain characters unless a run of them ends at a double quote: then 2n
//    backslashes give n backslashes and the quote opens or closes a quoted part, and 2n+1 backslashes give n
//    backslashes and a literal quote; inside a quoted part, two double quotes give one literal quote.
[[gnu::visibility("default")]] std::vector<std::string> split_command_line(std::string_view line);

struct ProcessOptions {
    std::string working_directory;  // empty: the caller's
};

class [[gnu::visibility("default")]] Process {
public:
    // Starts argv[0] with the arguments argv; on failure (no such program, not executable, a bad working
    // directory) returns an empty Process and sets `error`.
    static Process start(const std::vector<std::string>& argv, const ProcessOptions& options, std::error_code& error);

    Process() = default;
    ~Process();
    Process(Process && other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    explicit operator bool() const {
        return pid_ > 0;
    }
    pid_t pid() const {
        return pid_;
    }

    // Waits at most `timeout` (negative: without limit) for the child to end; its exit code, or nullopt when it
    // is still running.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

    // The exit code once the child has been waited for.
    std::optional<int> exit_code() const {
        return exit_code_;
    }

    // Kills the child (SIGKILL); false when it has already ended or was never started.
    bool kill();

    // Lets the child run on unobserved; it is reaped later.
    void detach();

private:
    explicit Process(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

}  // namespace zv::base

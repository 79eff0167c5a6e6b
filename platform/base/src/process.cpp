// Process start with posix_spawn, waiting with a time-out, reaping of detached children, and the command-line
// splitter.
#include <base/process.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace zv::base {
namespace {

std::mutex g_orphans_mutex;    // guards g_orphans
std::vector<pid_t> g_orphans;  // children no Process owns any more, not yet reaped

// Polls each listed child without blocking and drops it once waitpid has collected it or reports
// ECHILD, meaning it is no longer a child to wait for; a child still running (waitpid returns 0)
// stays for a later pass.
void reap_orphans() {
    std::lock_guard lock(g_orphans_mutex);
    std::erase_if(g_orphans, [](pid_t pid) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

// The push and the reap take the lock separately, because reap_orphans locks the same mutex
// itself.
void adopt_orphan(pid_t pid) {
    {
        std::lock_guard lock(g_orphans_mutex);
        g_orphans.push_back(pid);
    }
    reap_orphans();
}

// A normal exit gives its code; death by a signal gives 128 plus the signal number, so SIGKILL (9)
// gives 137; anything else gives -1.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Closes the file actions and attributes however start() leaves.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

// Splits in the manner of the Windows command line: the program name and each argument end at an
// unquoted space or tab, and an all-blank line gives no arguments.
std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const auto blank = [&](std::size_t at) { return at < line.size() && (line[at] == ' ' || line[at] == '\t'); };
    while (blank(i)) ++i;
    if (i >= line.size()) return args;

    // The program name: quotes group, backslashes are plain.
    std::string program;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(i))) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            program += line[i];
        ++i;
    }
    args.push_back(std::move(program));

    for (;;) {
        while (blank(i)) ++i;
        if (i >= line.size()) break;
        std::string arg;
        quoted = false;
        // Backslashes count only before a quote: 2n of them and a quote give n backslashes and
        // toggle quoting; 2n+1 give n backslashes and a literal quote, so a\\\"b yields a\"b;
        // backslashes before anything else are kept as they are.
        for (;;) {
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            bool copy = true;
            if (i < line.size() && line[i] == '"') {
                if (slashes % 2 == 0) {
                    if (quoted && i + 1 < line.size() && line[i + 1] == '"')
                        ++i;  // "" inside quotes: one literal quote
                    else {
                        copy = false;
                        quoted = !quoted;
                    }
                }
                slashes /= 2;
            }
            arg.append(slashes, '\\');
            // The pending backslashes are appended before this check, so backslashes at the end of
            // the line or before a blank are kept.
            if (i >= line.size() || (!quoted && blank(i))) break;
            if (copy) arg += line[i];
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

Process Process::start(const std::vector<std::string>& argv, const ProcessOptions& options, std::error_code& error) {
    error.clear();
    // Children dropped earlier are collected on every start as well as on every hand-off.
    reap_orphans();
    if (argv.empty() || argv[0].empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    SpawnSetup setup;
    // Nothing but the standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (!options.working_directory.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_directory.c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no blocked signals and every signal at its default action, whatever
    // this process has set.
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // A name without a slash is searched for on PATH; any slash makes it a path used as given.
    const bool search = argv[0].find('/') == std::string::npos;
    const int rc = search ? posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ)
                          : posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    if (rc != 0) {
        // posix_spawn reports failure as its return value, not through errno.
        error = std::error_code(rc, std::generic_category());
        return {};
    }
    return Process(pid);
}

Process::~Process() {
    // A child not yet waited for is handed to the orphan list, so it is reaped later rather than
    // left behind.
    if (pid_ > 0 && !exit_code_) adopt_orphan(pid_);
}

// The source is left with pid -1, so its destructor hands nothing off.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The child this object held is handed off before the other object's child is taken over.
        if (pid_ > 0 && !exit_code_) adopt_orphan(pid_);
        pid_ = std::exchange(other.pid_, -1);
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    }
    return *this;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (exit_code_ || pid_ <= 0) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        // A negative timeout blocks in waitpid; any other timeout polls with WNOHANG.
        const pid_t r = ::waitpid(pid_, &status, timeout.count() < 0 ? 0 : WNOHANG);
        if (r == pid_) {
            exit_code_ = decode_status(status);
            return exit_code_;
        }
        // EINTR only repeats the loop; any other error, such as ECHILD, ends the wait.
        if (r < 0 && errno != EINTR) {
            exit_code_ = -1;  // reaped elsewhere: its status is lost
            return exit_code_;
        }
        // Sleeps double from 1 ms up to 20 ms and never run past the deadline; a zero timeout
        // polls once and returns nullopt.
        if (timeout.count() < 0) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

bool Process::kill() {
    if (pid_ <= 0 || exit_code_) return false;
    // The child is only signalled; wait still has to collect its status, which decode_status turns
    // into 137.
    return ::kill(pid_, SIGKILL) == 0;
}

void Process::detach() {
    // Afterwards this object holds nothing: wait returns nullopt and kill returns false.
    if (pid_ > 0 && !exit_code_) adopt_orphan(pid_);
    pid_ = -1;
    exit_code_.reset();
}

}  // namespace zv::base

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <base/process.h>

#include "scratch_dir.h"

namespace zv::base {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;
using Args = std::vector<std::string>;

TEST(CommandLine, SplitsByThePlatformRules) {
    struct Case {
        const char* line;
        Args want;
    };
    const Case cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog\ta  \t b  ", {"prog", "a", "b"}},
        {"", {}},
        {"   ", {}},
        {"\"C:\\Program Files\\Tool\\tool.exe\" /x", {"C:\\Program Files\\Tool\\tool.exe", "/x"}},
        {"\"dir\\\"prog x", {"dir\\prog", "x"}},  // the program name: backslashes are plain, quotes only group
        {"\"odd name\"tail arg", {"odd nametail", "arg"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog a\\\\b", {"prog", "a\\\\b"}},        // backslashes not before a quote stay
        {"prog a\\\"b", {"prog", "a\"b"}},          // \" is a literal quote
        {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},  // \\" is a backslash, then a quote that opens
        {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},    // \\\" is a backslash and a literal quote
        {"prog \"a\"\"b\"", {"prog", "a\"b"}},      // "" inside quotes is one quote
        {"prog \"\" x", {"prog", "", "x"}},         // an empty quoted argument survives
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog \"c:\\path with\\\" next", {"prog", "c:\\path with\" next"}},  // the classic trap
        {"prog \"unterminated arg", {"prog", "unterminated arg"}},
        {"prog trailing\\", {"prog", "trailing\\"}},
        {"/NS /PID=0000001234 /ShMem=0000000042", {"/NS", "/PID=0000001234", "/ShMem=0000000042"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.want) << c.line;
}

Process start(const Args& argv, const ProcessOptions& options = {}) {
    std::error_code ec;
    Process p = Process::start(argv, options, ec);
    EXPECT_FALSE(ec) << argv[0] << ": " << ec.message();
    return p;
}

TEST(Process, ExitCodesAreReported) {
    for (int code : {0, 1, 7, 255}) {
        Process p = start({"sh", "-c", "exit " + std::to_string(code)});
        EXPECT_EQ(p.wait(), code);
        EXPECT_EQ(p.exit_code(), code);
    }
}

TEST(Process, ArgumentsArriveVerbatimWithoutAShell) {
    ScratchDir dir;
    const std::string tricky = "a b; echo injected $(id) `id` \"q\" 'q' *";
    const std::string out = dir.file("out");
    // The script writes its own first argument; a shell between us and it would have split or expanded it.
    Process p = start({"/bin/sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, out});
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(dir.read("out"), tricky);
}

TEST(Process, WorkingDirectoryIsApplied) {
    ScratchDir dir;
    Process p = start({"sh", "-c", "pwd -P > where"}, ProcessOptions{dir.path().string()});
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(dir.read("where"), std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Process, StartFailuresAreErrorsNotChildren) {
    ScratchDir dir;
    dir.write("data.txt", "not a program\n");
    ::chmod(dir.file("data.txt").c_str(), 0644);
    struct Case {
        Args argv;
        ProcessOptions options;
        std::errc want;
    };
    const Case cases[] = {
        {{"no-such-program-zv"}, {}, std::errc::no_such_file_or_directory},
        {{"/no/such/program"}, {}, std::errc::no_such_file_or_directory},
        {{dir.file("data.txt")}, {}, std::errc::permission_denied},
        {{"true"}, {"/no/such/folder"}, std::errc::no_such_file_or_directory},
        {{""}, {}, std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        Process p = Process::start(c.argv, c.options, ec);
        EXPECT_FALSE(p) << c.argv[0];
        EXPECT_EQ(ec, std::make_error_code(c.want)) << c.argv[0] << ": " << ec.message();
    }
    std::error_code ec;
    EXPECT_FALSE(Process::start({}, {}, ec));
    EXPECT_TRUE(ec);
}

TEST(Process, WaitTimesOutAndKillReportsTheSignal) {
    Process p = start({"sleep", "30"});
    EXPECT_EQ(p.wait(20ms), std::nullopt);
    EXPECT_FALSE(p.exit_code().has_value());
    EXPECT_TRUE(p.kill());
    EXPECT_EQ(p.wait(), 128 + 9);
    EXPECT_FALSE(p.kill()) << "an ended child cannot be killed again";
}

TEST(Process, NoDescriptorIsInherited) {
    const int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(fd, 3);
    Process p = start({"sh", "-c", "test ! -e /proc/self/fd/" + std::to_string(fd)});
    EXPECT_EQ(p.wait(), 0) << "descriptor " << fd << " reached the child";
    ::close(fd);
}

TEST(Process, DetachedChildrenAreReaped) {
    pid_t pid;
    {
        Process p = start({"true"});
        pid = p.pid();
        p.detach();
        EXPECT_FALSE(p);
    }
    // Wait for the child to end without reaping it (a child already reaped is no child of ours any more); the
    // next start must then reap it.
    siginfo_t info{};
    const int ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    ASSERT_TRUE(ended == 0 || errno == ECHILD) << std::strerror(errno);
    start({"true"}).wait();
    const bool gone = !std::filesystem::exists("/proc/" + std::to_string(pid));
    EXPECT_TRUE(gone) << "child " << pid << " left as a zombie";
}

}  // namespace
}  // namespace zv::base

// The command-line convention: options checked against the table, values named in errors, --help and --version
// ending the run with 0, exceptions turned into exit codes.
#include "base/cli.h"
#include "base/status_words.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli = zv::base::cli;
using ::testing::HasSubstr;

namespace {

// An empty value name marks an option that takes no value (--hex). The newline in --org's help
// splits it over two help lines.
constexpr cli::Option kOptions[] = {
    {"--max", "N", "the longest record"},
    {"--org", "ORG", "the organisation:\nline, seq or rel"},
    {"--hex", "", "show bytes in hexadecimal"},
    {"-o", "FILE", "the output file"},
};
// The last field adds exit code 3 to the help's exit-code list.
constexpr cli::Program kProgram{"demo", "[options] FILE", "Shows what the convention does.", kOptions,
                                "3   a code of its own\n"};

struct Outcome {
    int code = -1;
    std::string out, err;
    std::vector<std::string> seen;  // "name=value" for options, the text for positional arguments
};

// Runs the test program over `args` with a body that records what it was given, reading --max as a number
// and --org as a choice.
Outcome run(std::vector<std::string> args, const std::function<void()>& extra = {}) {
    // argv points into the strings of args, which must therefore outlive the cli::run call; data()
    // gives the non-const char* argv needs.
    args.insert(args.begin(), "demo");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Outcome o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // choice() returns the index of the matched word, so "--org=rel" is seen as "--org=2".
    o.code = cli::run(kProgram, static_cast<int>(argv.size()), argv.data(), [&](cli::Args& a) {
        while (a.next()) {
            if (a.is("--max")) o.seen.push_back("--max=" + std::to_string(a.number(1, 63488)));
            else if (a.is("--org")) o.seen.push_back("--org=" + std::to_string(a.choice({"line", "seq", "rel"})));
            else if (a.is_option()) o.seen.push_back(a.arg() + "=" + a.value());
            else o.seen.push_back(a.arg());
        }
        if (extra) extra();
        return 0;
    });
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

TEST(CommandLine, AcceptsTheTableOptionsInEveryForm) {
    // Every accepted form appears here: a value in the next argument, "=value", a flag, a short
    // option with its value and a positional argument. "--" ends option parsing, so "--max" and
    // "-" after it arrive as positional text.
    const Outcome o = run({"--max", "80", "--org=rel", "--hex", "-o", "x.dat", "in.dat", "--", "--max", "-"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_THAT(o.seen, testing::ElementsAre("--max=80", "--org=2", "--hex=", "-o=x.dat", "in.dat", "--max", "-"));
}

struct BadCase {
    std::vector<std::string> args;
    std::string named;  // what the message must name
};

TEST(CommandLine, NamesTheBadOptionOrValueAndExitsTwo) {
    // Every case must exit with kExitUsage, name the fault in a message starting "demo: ", point
    // to --help and print nothing on stdout. A missing value names the value's placeholder (N),
    // and a range error gives the allowed range.
    const BadCase cases[] = {
        {{"--nosuch"}, "unknown option '--nosuch'"},
        {{"--nosuch=3"}, "unknown option '--nosuch'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--max", "70000"}, "bad value '70000' for --max: a whole number from 1 to 63488"},
        {{"--max=12ab"}, "bad value '12ab' for --max"},
        {{"--max="}, "bad value '' for --max"},
        {{"--max"}, "option --max needs a value (N)"},
        {{"--org", "idx"}, "bad value 'idx' for --org: one of line, seq, rel"},
        {{"--hex=1"}, "option --hex takes no value"},
        {{"--help=1"}, "option --help takes no value"},
    };
    for (const BadCase& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.code, cli::kExitUsage) << c.args[0];
        EXPECT_THAT(o.err, HasSubstr("demo: " + c.named)) << c.args[0];
        EXPECT_THAT(o.err, HasSubstr("Try 'demo --help'"));
        EXPECT_EQ(o.out, "");
    }
}

TEST(CommandLine, HelpListsEveryOptionAndTheExitCodesOnStdout) {
    // --help ends the run with 0 as it is reached: "in.dat" was already handed to the body, while
    // "--nosuch" after it is never looked at and raises no error.
    const Outcome o = run({"in.dat", "--help", "--nosuch"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.seen.size() == 1 && o.seen[0] == "in.dat");  // the body stops at --help
    for (const char* text : {"usage: demo [options] FILE", "--max N", "--org ORG", "line, seq or rel", "--hex",
                             "-o FILE", "--help", "--version", "exit codes:", "2   a usage error",
                             "3   a code of its own"})
        EXPECT_THAT(o.out, HasSubstr(text));
}

// Version output is exactly "demo (zolvm suite) <version>, commit <commit>" followed by a newline.
TEST(CommandLine, VersionNamesTheVersionAndTheCommit) {
    const Outcome o = run({"--version"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "demo (zolvm suite) " + std::string(cli::version()) + ", commit " + std::string(cli::commit()) +
                         "\n");
    EXPECT_FALSE(cli::version().empty());
    EXPECT_FALSE(cli::commit().empty());
}

TEST(CommandLine, NoExceptionLeavesTheBody) {
    // A filesystem error thrown by the body becomes kExitFailed, with a message naming the path. A
    // non-standard exception (an int) becomes kExitInternal. usage_error becomes kExitUsage, as a
    // bad option would.
    Outcome o = run({}, [] { (void)std::filesystem::file_size("/nonexistent/dir/file"); });
    EXPECT_EQ(o.code, cli::kExitFailed);
    EXPECT_THAT(o.err, HasSubstr("demo: "));
    EXPECT_THAT(o.err, HasSubstr("/nonexistent/dir/file"));
    o = run({}, [] { throw 42; });
    EXPECT_EQ(o.code, cli::kExitInternal);
    EXPECT_THAT(o.err, HasSubstr("demo: internal error"));
    o = run({"extra"}, [] { cli::usage_error("a FILE is needed"); });
    EXPECT_EQ(o.code, cli::kExitUsage);
    EXPECT_THAT(o.err, HasSubstr("demo: a FILE is needed"));
}

// A leading zero after "9/" does not change the status, and the two-character "22" reads the same
// as "2/2". Unknown or unreadable statuses are echoed without words.
TEST(StatusWords, FileStatusesAsTheToolsWriteThem) {
    EXPECT_EQ(zv::base::file_status_words("9/41"), zv::base::file_status_words("9/041"));
    EXPECT_THAT(zv::base::file_status_text("9/41"), HasSubstr("file status 9/41 (corrupt file"));
    EXPECT_EQ(zv::base::file_status_text("2/2"), "file status 2/2 (duplicate key)");
    EXPECT_EQ(zv::base::file_status_text("22"), "file status 22 (duplicate key)");
    EXPECT_EQ(zv::base::file_status_text("9/13"), "file status 9/13 (file not found)");
    EXPECT_EQ(zv::base::file_status_text("9/250"), "file status 9/250");  // unknown: the number alone
    EXPECT_EQ(zv::base::file_status_text("9/x"), "file status 9/x");
    EXPECT_EQ(zv::base::runtime_error_text(173), "run-time error 173 (the called program was not found)");
    EXPECT_EQ(zv::base::runtime_error_text(999), "run-time error 999");
}

}  // namespace

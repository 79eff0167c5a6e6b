// First-failure reports: the catalogue (language files and built-in texts), insert expansion and its bounds,
// the log line, where the log goes, and many reporters at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "first_failure.h"
#include "wirelog/wirelog.h"

namespace zv::wirelog {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, named from the process id and the test name, with a
// "cwd" subfolder made the current folder, so a wlkerr.log written "to the current folder" lands
// there and is removed with the rest.
class FirstFailure : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("wlkff-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing first drops anything a previous run with the same process id and test name
        // left, so old log lines are never counted.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "cwd");
        old_ = fs::current_path();
        fs::current_path(dir_ / "cwd");
        // With these unset and LANG fixed at C, the language, the catalogue and the log folder
        // depend only on what each test sets. TZ=UTC followed by tzset keeps the time fields of
        // log lines independent of the machine's zone.
        for (const char* v : {"COBDIR", "WLKERRLOG", "LC_ALL", "LC_MESSAGES"}) unsetenv(v);
        setenv("LANG", "C", 1);
        setenv("TZ", "UTC", 1);
        tzset();
        // The profile search is reset so the next report looks for WLK.INI again, and any clock
        // fixed by set_failure_clock in an earlier test is undone.
        reset_profile_search();
        set_failure_clock(0);
    }
    // The old current folder is restored before the test folder is removed, so the process is
    // never left in a deleted directory. The same resets as SetUp follow, so nothing cached
    // carries into the next test.
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
        reset_profile_search();
        set_failure_clock(0);
    }
    // A missing file opens as a failed stream and gives an empty vector, so "no log" and "empty
    // log" look the same to the callers.
    static std::vector<std::string> lines(const fs::path& file) {
        std::vector<std::string> out;
        std::ifstream in(file);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // Parent folders are created on demand, and binary mode keeps "\r\n" exactly as written, which
    // the CR LF cases in the language file and WLK.INI need.
    void write(const fs::path& file, const std::string& text) {
        if (file.has_parent_path()) fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    fs::path dir_, old_;
};

// The initializer list's storage lives until the end of the full expression, so the span stays
// valid for the whole expand_inserts call.
std::string expand(std::string_view text, std::initializer_list<Insert> in) {
    return expand_inserts(text, std::span<const Insert>(in.begin(), in.size()));
}

TEST_F(FirstFailure, InsertExpansion) {
    struct Case {
        const char* text;
        std::vector<Insert> inserts;
        std::string want;
    };
    const Case cases[] = {
        {"block size %d.", {4096}, "block size 4096."},
        {"neg %d hex %x", {-5, 255}, "neg -5 hex ff"},
        {"long %ld and %lx", {-7, 0xABC}, "long -7 and abc"},
        {"%lq then %d", {1, 2}, " then 2"},  // 'l' with another letter takes its argument, inserts nothing
        {"100%% done", {}, "100% done"},     // any other letter is itself, with no argument
        {"a %s b", {static_cast<const char*>(nullptr)}, "a  b"},
        {"return code l%d", {9}, "return code l9"},  // the transport text's own spelling
        {"no inserts", {}, "no inserts"},
        {"missing %d and %s", {}, "missing  and "},
        {"trailing %", {}, "trailing "},
    };
    // The failure message names the format text, so a broken row is easy to spot in the table.
    for (const Case& c : cases) EXPECT_EQ(expand_inserts(c.text, c.inserts), c.want) << c.text;
}

TEST_F(FirstFailure, ExpansionIsBounded) {
    const std::string long_insert(400, 's');
    std::string out = expand("x %s y", {long_insert.c_str()});
    // Worked trace: "x " takes 2 characters and the insert fills the remaining 253 of the
    // 255-character text, so " y" never appears.
    EXPECT_EQ(out, "x " + std::string(253, 's')) << "an insert gives at most 254 characters, the text 255";
    // The first insert alone reaches the limit, so "tail" is dropped and the result stops exactly
    // at kMaxText.
    EXPECT_EQ(expand("%s%s", {long_insert.c_str(), "tail"}).size(), kMaxText);
    // Plain text with no inserts is cut to the same bound.
    EXPECT_EQ(expand(std::string(300, 't'), {}).size(), kMaxText);
}

// The text is compared only when the lookup finds an entry. 5000 shows that an entry can exist
// with an empty text, which is distinct from kNoMessage.
TEST_F(FirstFailure, BuiltInCatalogue) {
    struct Case {
        unsigned number;
        int status;
        std::string text;
    };
    const Case cases[] = {
        {20000, kTextFound, "E %s, called in %s, failed with return code %d."},
        {20001, kTextFound, "E %s, called in %s, failed with return code %d when using parameter '%s'."},
        {20002, kTextFound, "E %s failed."},
        {20003, kTextFound, "E %s failed when called in %s."},
        {20004, kTextFound, "E %s failed with return code %d."},
        {20005, kTextFound, "E %s failed when using parameter '%s'."},
        {20006, kTextFound, "E The system has run out of memory when trying to allocate a block size %d."},
        {20007, kTextFound, "E A system semaphore call failed."},
        {20008, kTextFound, "E An unexpected internal error has occurred in %s."},
        {20009, kTextFound, "E %s, called in %s, failed with return code %d when using parameter '%s'. Reason: %s"},
        {1005, kTextFound, "E This is a test message for first failure with two string inserts, %s and %s."},
        {2004, kTextFound, "E This is a test message for first failure with one long hex insert, %lx."},
        {5000, kTextFound, ""},
        {5028, kTextFound, "Header corrupt in LU62Get()"},
        {2005, kNoMessage, ""},
        {20010, kNoMessage, ""},
        {5029, kNoMessage, ""},
        {999, kNoMessage, ""},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(get_message_text(kBuiltIn, c.number, text), c.status) << c.number;
        if (c.status == kTextFound) {
            EXPECT_EQ(text, c.text) << c.number;
        }
    }
    // Only equality is checked: 7003 and 8003 give the same text, whatever it is, and the statuses
    // are ignored.
    std::string a, b;
    get_message_text(kBuiltIn, 7003, a);
    get_message_text(kBuiltIn, 8003, b);
    EXPECT_EQ(a, b);
}

TEST_F(FirstFailure, LogLineGolden) {
    set_failure_clock(1767225600 + 14 * 3600 + 3 * 60 + 7);  // 1 January 2026, 14:03:07 UTC
    EXPECT_EQ(hBt_WLK_FirstFailure("WIRELOG", "@(#)wirelog.c  $Revision:   3.14  $", 19, 20000, "ISAM_Open()",
                                   "open_trace_file", 9),
              0);
    EXPECT_EQ(lines("wlkerr.log"),
              (std::vector<std::string>{"14:03:07 01/01/26 WIRELOG (wirelog.c $Revision: 3.14 $:0019) 20000 E "
                                        "ISAM_Open(), called in open_trace_file, failed with return code 9."}));
}

TEST_F(FirstFailure, SecretsInInsertsNeverReachTheLog) {
    // A report through the export and one of the library's own: a connection string among the inserts.
    EXPECT_EQ(hBt_WLK_FirstFailure("C", "w", 1, 1000, "DSN=a;PWD=hunter7"), 0);
    // report_failure takes a braced insert list. Its braced password value holds a ';', so the
    // whole braced value must be masked, or part of it would reach the log.
    EXPECT_EQ(report_failure("C", "w", 2, 20000, {"connect(DSN=b; PWD = {x;y}})", "open", 3}), 0);
    const auto l = lines("wlkerr.log");
    ASSERT_EQ(l.size(), 2u);
    // The value runs to the end of its attribute: the message's closing full stop goes with it.
    EXPECT_EQ(l[0].substr(l[0].find(" E ")),
              " E This is a test message for first failure with one string insert DSN=a;PWD=***");
    EXPECT_NE(l[1].find("E connect(DSN=b; PWD = ***"), std::string::npos) << l[1];
    // Neither masked value may appear anywhere on any line, not just at the expected spot.
    for (const std::string& line : l)
        for (const char* secret : {"hunter7", "x;y"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// A number with no text returns kNoMessage before anything is written, so the log file is not even
// created.
TEST_F(FirstFailure, UnknownNumbersLogNothing) {
    EXPECT_EQ(hBt_WLK_FirstFailure("X", "@(#)x.c 1.0", 1, 20010), kNoMessage);
    EXPECT_EQ(hBt_WLK_FirstFailure("X", "@(#)x.c 1.0", 1, 2005), kNoMessage);
    EXPECT_FALSE(fs::exists("wlkerr.log"));
    EXPECT_EQ(hBt_WLK_FirstFailure("X", "@(#)x.c 1.0", 1, 20006, 4096), kTextFound);
    auto l = lines("wlkerr.log");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_NE(l[0].find("(x.c 1.0:0001) 20006 E The system has run out of memory when trying to allocate a block "
                        "size 4096."),
              std::string::npos);
}

// Component 100, what-string 100 and insert 300 characters together overflow the line. The
// what-string is first cut to 40, then the whole line is cut to 255.
TEST_F(FirstFailure, LongLinesAreCutAt255) {
    const std::string component(100, 'C'), what(100, 'w'), insert(300, 'i');
    EXPECT_EQ(hBt_WLK_FirstFailure(component.c_str(), what.c_str(), 1, 1000, insert.c_str()), 0);
    auto l = lines("wlkerr.log");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].size(), 255u);
    EXPECT_NE(l[0].find(" (" + std::string(40, 'w') + ":0001) 1000 E This"), std::string::npos)
        << "the what-string gives its first 40 characters";
}

// Territory matters: fr_CA and fr_FR give different numbers, as do en_GB and en_US. Unknown,
// empty, C and POSIX all give 1.
TEST_F(FirstFailure, LanguageNumbers) {
    struct Case {
        const char* locale;
        int number;
    };
    // clang-format off
    const Case cases[] = {
        {"da_DK.UTF-8", 3}, {"de_AT", 8},  {"en_GB.UTF-8", 5}, {"en_US", 1}, {"es_ES", 12}, {"fi_FI", 6},
        {"fr_CA.UTF-8", 2}, {"fr_FR", 7},  {"it_IT", 9},       {"ja_JP", 20}, {"nl_NL", 4},  {"nb_NO", 10},
        {"pt_BR", 11},      {"sv_SE", 13}, {"C", 1},           {"POSIX", 1},  {"", 1},       {"ru_RU", 1},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(language_number(c.locale), c.number) << c.locale;
    // LANG is C from SetUp, so the 8 here shows LC_MESSAGES taking precedence over LANG.
    setenv("LC_MESSAGES", "de_DE", 1);
    EXPECT_EQ(process_language_number(), 8);
    setenv("LC_ALL", "sv_SE", 1);
    EXPECT_EQ(process_language_number(), 13) << "LC_ALL comes first";
}

// A line's number is one above the message it answers: 1001 gives 1000, 20001 gives 20000, 9001
// gives 9000. The first line is a title and is skipped even though it looks like an entry.
TEST_F(FirstFailure, LanguageFileRules) {
    const fs::path first = dir_ / "cob1", second = dir_ / "cob2";
    fs::create_directories(first);
    write(second / "WLK08.LNG",
          "20001 title line is skipped\n"
          "1001 Testtext mit %s.\r\n"
          "20001 E %s, aufgerufen in %s, Rueckgabewert %d.\n"
          "20007 E %d statt %s: vertauscht.\n"
          "9001 " +
              std::string(300, 'L') + "\n");
    // COBDIR lists folders separated by ':'. The first holds no WLK08.LNG, so the search must
    // continue to the second, and de_DE maps to 8.
    setenv("COBDIR", (first.string() + ":" + second.string()).c_str(), 1);
    setenv("LANG", "de_DE.UTF-8", 1);

    std::string text;
    EXPECT_EQ(get_message_text(kLanguageFile, 1000, text), kTextFound);
    EXPECT_EQ(text, "Testtext mit %s.") << "from the sixth character, line end removed";
    EXPECT_EQ(get_message_text(kLanguageFile, 20000, text), kTextFound);
    EXPECT_EQ(text, " E %s, aufgerufen in %s, Rueckgabewert %d.") << "five-digit numbers keep their blank";
    // The 9000 line has 300 characters, so the lookup reports kTextCut and keeps kMaxCatalogueText
    // of them.
    EXPECT_EQ(get_message_text(kLanguageFile, 9000, text), kTextCut);
    EXPECT_EQ(text.size(), kMaxCatalogueText);
    EXPECT_EQ(get_message_text(kLanguageFile, 20005, text), kNoMessage);

    set_failure_clock(1767225600);
    EXPECT_EQ(hBt_WLK_FirstFailure("C", "w", 1, 20000, "open()", "main", 3), kTextFound);
    // The export passes the lookup's status through, so a cut text returns kTextCut.
    EXPECT_EQ(hBt_WLK_FirstFailure("C", "w", 2, 9000), kTextCut) << "a number known only to the language file";
    // Message 20006's language line takes a number and a text in the wrong order: the built-in text is used,
    // so the number is never read as a text.
    EXPECT_EQ(hBt_WLK_FirstFailure("C", "w", 3, 20006, 77), kTextFound);
    auto l = lines("wlkerr.log");
    ASSERT_EQ(l.size(), 3u);
    // Two blanks appear after 20000: one from the log line's layout and one kept at the start of
    // the file's text.
    EXPECT_NE(l[0].find("20000  E open(), aufgerufen in main, Rueckgabewert 3."), std::string::npos) << l[0];
    EXPECT_NE(l[2].find("allocate a block size 77."), std::string::npos) << l[2];

    setenv("LANG", "fr_FR", 1);  // WLK07.LNG exists nowhere
    EXPECT_EQ(get_message_text(kLanguageFile, 1000, text), kNoLanguageFile);
    // Without COBDIR no folder is searched, so even the language that exists is not found.
    unsetenv("COBDIR");
    setenv("LANG", "de_DE", 1);
    EXPECT_EQ(get_message_text(kLanguageFile, 1000, text), kNoLanguageFile);
}

// The order checked is: the current folder, then WLKERRLOG, then errlog_path in WLK.INI's [wlk]
// section.
TEST_F(FirstFailure, LogFolderPrecedence) {
    // Nothing set: the current folder.
    EXPECT_EQ(hBt_WLK_FirstFailure("C", "w", 1, 20002, "a"), 0);
    EXPECT_EQ(lines("wlkerr.log").size(), 1u);

    // The environment variable.
    setenv("WLKERRLOG", (dir_ / "env").c_str(), 1);
    fs::create_directories(dir_ / "env");
    EXPECT_EQ(hBt_WLK_FirstFailure("C", "w", 1, 20002, "b"), 0);
    EXPECT_EQ(lines(dir_ / "env" / "wlkerr.log").size(), 1u);

    // WLK.INI in the current folder wins, found once per process; CR LF lines, comments and other sections.
    fs::create_directories(dir_ / "ini");
    // Only [wlk] counts. "[w" without its bracket starts no section, the same key under [other] is
    // ignored, and leading blanks or tabs before a key or comment are skipped.
    write("WLK.INI", "; settings\r\n[other]\r\nerrlog_path=/nowhere\r\n[w\r\n[wlk]\r\n  ; comment\r\n\terrlog_path=" +
                         (dir_ / "ini").string() + "\r\n[next]\r\n");
    // The profile is found once per process, so without this reset the new WLK.INI would not be
    // read.
    reset_profile_search();
    EXPECT_EQ(hBt_WLK_FirstFailure("C", "w", 1, 20002, "c"), 0);
    EXPECT_EQ(lines(dir_ / "ini" / "wlkerr.log").size(), 1u);

    char value[16];
    // The return value is the length copied: the default "dflt" gives 4.
    EXPECT_EQ(read_profile_string("wlk", "missing", "dflt", value, sizeof value), 4u);
    EXPECT_STREQ(value, "dflt");
    // A capacity of 5 leaves room for 4 characters and the terminator.
    EXPECT_EQ(read_profile_string("wlk", "errlog_path", nullptr, value, 5), 4u) << "cut to capacity - 1";

    // A log folder that cannot be written loses the line but not the status.
    write("WLK.INI", "[wlk]\nerrlog_path=" + (dir_ / "missing" / "deeper").string() + "\n");
    EXPECT_EQ(hBt_WLK_FirstFailure("C", "w", 1, 20002, "d"), 0);
    // Writing directly shows the -1 that the report above absorbed when it still returned 0.
    EXPECT_EQ(write_error_log("x"), -1);
}

// Without WLK.INI in /etc or the current folder, the folders of PATH are searched in order: the first that holds
// one wins. A process running as the superuser does not follow PATH.
TEST_F(FirstFailure, ProfileIsSearchedAlongThePath) {
    // /etc is searched before PATH, so a machine's own file there would decide the log folder.
    if (fs::exists("/etc/WLK.INI")) GTEST_SKIP() << "this machine has its own /etc/WLK.INI";
    const char* old_path = std::getenv("PATH");
    // PATH is restored right after the single report, so later code keeps the process's PATH
    // whatever the checks find.
    const std::string saved = old_path != nullptr ? old_path : "";
    // p1 gets no WLK.INI, so the search must pass over it to reach p2.
    for (const char* d : {"p1", "p2", "p3", "log2", "log3"}) fs::create_directories(dir_ / d);
    write(dir_ / "p2" / "WLK.INI", "[wlk]\nerrlog_path=" + (dir_ / "log2").string() + "\n");
    write(dir_ / "p3" / "WLK.INI", "[wlk]\nerrlog_path=" + (dir_ / "log3").string() + "\n");
    setenv("PATH", ((dir_ / "p1").string() + ":" + (dir_ / "p2").string() + ":" + (dir_ / "p3").string()).c_str(), 1);
    reset_profile_search();
    EXPECT_EQ(hBt_WLK_FirstFailure("C", "w", 1, 20002, "a"), 0);
    setenv("PATH", saved.c_str(), 1);
    if (geteuid() == 0) {
        EXPECT_EQ(lines("wlkerr.log").size(), 1u) << "the superuser's log stays in the current folder";
        EXPECT_FALSE(fs::exists(dir_ / "log2" / "wlkerr.log"));
    } else {
        EXPECT_EQ(lines(dir_ / "log2" / "wlkerr.log").size(), 1u) << "the first folder of PATH holding WLK.INI";
        EXPECT_FALSE(fs::exists(dir_ / "log3" / "wlkerr.log"));
        EXPECT_FALSE(fs::exists("wlkerr.log"));
    }
    // The current folder comes before PATH.
    write("WLK.INI", "[wlk]\nerrlog_path=" + (dir_ / "log3").string() + "\n");
    reset_profile_search();
    EXPECT_EQ(hBt_WLK_FirstFailure("C", "w", 1, 20002, "b"), 0);
    EXPECT_EQ(lines(dir_ / "log3" / "wlkerr.log").size(), 1u);
}

// Each thread's insert has its own letter and length, so a line spliced from two reports fails the
// tail check.
TEST_F(FirstFailure, ConcurrentReportersWriteWholeLines) {
    constexpr int kThreads = 8, kReports = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string component = "T" + std::to_string(t);
            const std::string insert(100 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kReports; ++i)
                hBt_WLK_FirstFailure(component.c_str(), "@(#)mt.c 1.0", i, 1005, insert.c_str(), component.c_str());
        });
    }
    for (auto& th : threads) th.join();
    auto l = lines("wlkerr.log");
    ASSERT_EQ(l.size(), static_cast<std::size_t>(kThreads * kReports));
    std::vector<int> per_thread(kThreads);
    for (const std::string& line : l) {
        // "hh:mm:ss <date> T<t> (mt.c 1.0:<line>) 1005 E ... two string inserts, <insert> and T<t>."
        const std::size_t at = line.find(" (mt.c 1.0:");
        ASSERT_NE(at, std::string::npos) << line;
        // This keeps the indexes at - 1 and at - 3 below inside the line.
        ASSERT_GE(at, 11u) << line;
        // With eight threads the component is "T" and one digit, read just before " (mt.c".
        const int t = line[at - 1] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(line.compare(at - 3, 3, " T" + std::to_string(t)), 0) << line;
        EXPECT_EQ(line[2], ':');
        EXPECT_EQ(line[5], ':');
        const std::string tail = ") 1005 E This is a test message for first failure with two string inserts, " +
                                 std::string(100 + t, static_cast<char>('a' + t)) + " and T" + std::to_string(t) + ".";
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
        EXPECT_EQ(line.size() - tail.size(), at + 15) << "four-digit line number between";
        ++per_thread[static_cast<std::size_t>(t)];
    }
    // Each thread's count of 300 shows no line was lost or written twice.
    for (int n : per_thread) EXPECT_EQ(n, kReports);
}

}  // namespace
}  // namespace zv::wirelog

// The `workbench` command end to end: it loads the test plug-in, runs its command and plays an answers file.
#include <base/process.h>
#include <base/atomic_file.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

struct CommandFixture : ::testing::Test {
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("wbcmd-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs the command with its output in a file; the exit code.
    int Run(std::vector<std::string> args) {
        std::string script = "exec \"$0\" \"$@\" >\"" + (dir / "out.txt").string() + "\" 2>&1";
        std::vector<std::string> argv = {"/bin/sh", "-c", script, WB_COMMAND};
        argv.insert(argv.end(), args.begin(), args.end());
        std::error_code ec;
        auto p = zv::base::Process::start(argv, {dir.string()}, ec);
        EXPECT_FALSE(ec) << ec.message();
        auto rc = p.wait();
        zv::base::read_whole_file((dir / "out.txt").string(), out);
        return rc.value_or(-1);
    }
    std::string Answers(const std::string& text) {
        std::string path = (dir / "answers.txt").string();
        std::ofstream(path) << text;
        return path;
    }
    std::filesystem::path dir;
    std::string out;
};

TEST_F(CommandFixture, RunsTheCommandWithAnsweredDialogs) {
    std::string answers = Answers("message no \"Greet a.dat?\"\n");
    ASSERT_EQ(Run({"--answers", answers, "--profile", "host.ini", "--prop", "MultiFileSel=a.dat", "--menus",
                   WB_TEST_PLUGIN, "40000"}),
              0)
        << out;
    EXPECT_NE(out.find("&Greet =40000"), std::string::npos) << out;
    EXPECT_NE(out.find("command 40000: \"&Greet a.dat\" enabled"), std::string::npos) << out;
    EXPECT_NE(out.find("message: Greet a.dat?"), std::string::npos) << out;
    std::string ini;
    zv::base::read_whole_file((dir / "host.ini").string(), ini);
    EXPECT_NE(ini.find("Answer=no"), std::string::npos) << ini;
}

TEST_F(CommandFixture, ExitCodesTellWhatWentWrong) {
    // Answers that do not fit what was shown: 1.
    EXPECT_EQ(Run({"--answers", Answers("message yes \"something else\"\n"), "--prop", "MultiFileSel=a",
                   WB_TEST_PLUGIN, "40000"}),
              1)
        << out;
    // An answers line left unused is a misfit too.
    EXPECT_EQ(Run({"--answers", Answers("message yes\nmessage yes\n"), "--prop", "MultiFileSel=a", WB_TEST_PLUGIN,
                   "40000"}),
              1)
        << out;
    // A malformed answers file refuses the run before anything is loaded: 2.
    EXPECT_EQ(Run({"--answers", Answers("message maybe\n"), WB_TEST_PLUGIN, "40000"}), 2) << out;
    EXPECT_NE(out.find("line 1"), std::string::npos) << out;
    EXPECT_EQ(Run({WB_OLD_PLUGIN, "41000"}), 2) << out;
    EXPECT_EQ(Run({WB_TEST_PLUGIN, "forty"}), 2) << out;
    // A disabled command (no file selected) does not run: 3.
    EXPECT_EQ(Run({WB_TEST_PLUGIN, "40000"}), 3) << out;
    EXPECT_NE(out.find("disabled"), std::string::npos) << out;
}

}  // namespace

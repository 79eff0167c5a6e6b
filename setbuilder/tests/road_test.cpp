// The road end to end: the `workbench` command loads libsetbuilder.so, runs the wizard from an answers file, the
// generator library writes the screenset and its skeleton program, and the designer process takes the hand-off.
#include <base/atomic_file.h>
#include <base/process.h>
#include <base/registry.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "file_arrival.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

namespace {

// RoadFixture runs the real host programs as child processes in a folder of their own. The folder
// holds the registry files and a designer folder whose bin/fwwin links to FWWIN_PROGRAM, with
// RootDir pointing there and the report path set in the environment.
struct RoadFixture : ::testing::Test {
    void SetUp() override {
        // The folder is named after this process id and cleared first, so leftovers of an earlier
        // run with the same id cannot mix in.
        dir = std::filesystem::temp_directory_path() / ("setbuilder-road-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "registry");
        std::filesystem::create_directories(dir / "designer" / "bin");
        std::filesystem::create_symlink(FWWIN_PROGRAM, dir / "designer" / "bin" / "fwwin");
        setenv("ZV_REGISTRY_DIR", Path("registry").c_str(), 1);
        // The report watcher starts before any child runs, so a report renamed into place early is
        // still seen.
        report = std::make_unique<zv::base::testing::FileArrival>(Path("report.txt"));
        setenv("ZV_DESIGNER_REPORT", Path("report.txt").c_str(), 1);
        using namespace zv::base;
        UniqueHKey k;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Harbrook\\Loomwork\\3.0\\Formwright\\3.0\\Setup", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, k.out(), nullptr),
                  ERROR_SUCCESS);
        const std::string root = Path("designer");
        RegSetValueExA(k.get(), "RootDir", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(root.c_str()),
                       static_cast<std::uint32_t>(root.size() + 1));
    }
    void TearDown() override {
        unsetenv("ZV_DESIGNER_REPORT");
        std::filesystem::remove_all(dir);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // Workbench runs WB_COMMAND on the project folder with the answers file and the plugin,
    // passing 36349, the command number its output later names.
    int Workbench(const std::string& answers) {
        return Run(answers,
                   {WB_COMMAND, "--project", dir.string(), "--answers", "answers.txt", SETBUILDER_PLUGIN, "36349"});
    }
    // Runs a host program with the answers file; its output in `out`.
    int Run(const std::string& answers, std::vector<std::string> command) {
        std::ofstream(Path("answers.txt")) << answers;
        // sh replaces itself with the host program, "$0" being its first word, and sends stdout
        // and stderr to out.txt. That relative path lands in dir, the working directory given to
        // start.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >out.txt 2>&1"};
        argv.insert(argv.end(), command.begin(), command.end());
        std::error_code ec;
        auto p = zv::base::Process::start(argv, {dir.string()}, ec);
        EXPECT_FALSE(ec) << ec.message();
        auto rc = p.wait();
        // The output is read even when the program failed, so a failing check can print it.
        zv::base::read_whole_file(Path("out.txt"), out);
        return rc.value_or(-1);
    }
    // The designer's report once it is renamed into place; "" when none came in two minutes.
    std::string Report() { return report->wait(); }
    std::filesystem::path dir;
    std::unique_ptr<zv::base::testing::FileArrival> report;
    std::string out;
};

// The answers script plays the user: each dialog block names a dialog id and the steps on its
// controls, and a message line answers a message box with the text shown. The first line answers
// the message that no SQL assistant is available, which comes before the first page.
TEST_F(RoadFixture, WorkbenchRunsTheWizardAndTheDesignerTakesTheScreenset) {
    const std::string gs = Path("Road.gs");
    const int rc = Workbench(R"(message ok "SQL assistant is not available"
dialog 6604
  set 6608 ")" + gs + R"("
  next
dialog 6605
  click 6609
  set 6608 "2"
  next
dialog 6606
  check 6611
  next
dialog 6615
  choose 6608 "FWRUNNER"
  next
dialog 6616
  next
dialog 6618
  expect-text 6609 ")" + Path("Road.cbl") +
                             R"("
  next
dialog 6619
  finish
dialog 6633
  wait 10000
)");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("command 36349: \"&New Screenset...\" enabled"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(gs));
    EXPECT_TRUE(std::filesystem::exists(Path("Road.cbl")));
    std::string screenset;
    zv::base::read_whole_file(gs, screenset);
    // The screenset file and the designer's report both carry the wizard's choices, among them the
    // MDI flag and the window count.
    EXPECT_NE(screenset.find("mdi 1\nwindows 2\n"), std::string::npos) << screenset;
    EXPECT_NE(screenset.find("tree-view 1\n"), std::string::npos) << screenset;
    EXPECT_NE(screenset.find("extensions 0 0 0 0 0 0 0 0 0 0 1\n"), std::string::npos) << screenset;
    const std::string report = Report();
    EXPECT_NE(report.find("new screenset " + gs + "\nmdi 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("tree-view 1\n"), std::string::npos) << report;
}

// The data-access road: a host whose SQL assistant queries a real table; a list box this time, so the columns
// travel to fwnewss and the support programs of a list box are written.
TEST_F(RoadFixture, ATableOfARealDatabaseGoesThroughTheDataAccessRoad) {
    // The database file gets a real table before the host starts; the host is given its path and
    // the table name on its command line.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path("sales.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE ORDERS (ORDER_NO INTEGER PRIMARY KEY, CUSTOMER VARCHAR(30), "
                           "AMOUNT NUMERIC(9,2))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const int rc = Run(R"(dialog 6604
  set 6608 ")" + Path("Sales.gs") +
                           R"("
  next
dialog 6605
  next
dialog 6606
  check 6613
  next
dialog 6630
  click 6608
  next
dialog 6615
  next
dialog 6616
  next
dialog 6618
  expect-text 6611 ")" + Path("LBoxESQL.cbl") +
                           R"("
  next
dialog 6619
  finish
dialog 6633
  wait 10000
)",
                       {TOUR_COMMAND, "--project", dir.string(), "--answers", "answers.txt", "--database",
                        Path("sales.db"), "--table", "ORDERS", SETBUILDER_PLUGIN});
    EXPECT_EQ(rc, 0) << out;
    // The host's output lists the table's columns, with ORDER_NO, the table's primary key, marked
    // as key.
    EXPECT_NE(out.find("table ORDERS, ORDER_NO (key) CUSTOMER AMOUNT"), std::string::npos) << out;
    std::string screenset, program;
    zv::base::read_whole_file(Path("Sales.gs"), screenset);
    // The screenset holds the generator form of the three columns: ORDER_NO becomes ORDER-NO and a
    // key, INTEGER gives numeric 10 0, VARCHAR(30) text 30 and NUMERIC(9,2) numeric 7 2.
    EXPECT_NE(screenset.find("columns 3\ncolumn ORDER-NO key 1 numeric 10 0\ncolumn CUSTOMER key 0 text 30\n"
                             "column AMOUNT key 0 numeric 7 2\n"),
              std::string::npos)
        << screenset;
    zv::base::read_whole_file(Path("LBoxESQL.cbl"), program);
    EXPECT_NE(program.find("SELECT ORDER_NO, CUSTOMER, AMOUNT FROM ORDERS"), std::string::npos) << program;
    EXPECT_EQ(program.find("s3cret"), std::string::npos);
    // The three support programs of a list box are written into the project folder beside the
    // screenset.
    for (const char* f : {"rowclln.cbl", "dalistbx.cbl", "dawindow.cbl"}) EXPECT_TRUE(std::filesystem::exists(Path(f)));
    // The designer's report shows sql 1 and grid 0 for this list-box road.
    EXPECT_NE(Report().find("sql 1\ngrid 0\n"), std::string::npos);
}

// Cancelling on the second page and confirming writes no screenset and never starts the designer.
TEST_F(RoadFixture, ACancelledWizardWritesNothing) {
    const int rc = Workbench(R"(message ok "SQL assistant is not available"
dialog 6604
  next
dialog 6605
  cancel
message yes "Are you sure you want to cancel?"
)");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_FALSE(std::filesystem::exists(Path("NewSet.gs")));
    std::string report;
    // The report file is read directly rather than through Report(), which would wait two minutes
    // for a report that never comes.
    zv::base::read_whole_file(Path("report.txt"), report);
    EXPECT_TRUE(report.empty());
}

}  // namespace

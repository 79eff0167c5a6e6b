// setbuilder_tour: a host with a SQL assistant, for the data-access road of the screenset wizard. It loads
// libsetbuilder.so into the workbench host as the IDE does, offers a SQL assistant whose query is a real table of
// an SQLite database, runs the New Screenset command with the dialogs answered from a file, and prints each
// message shown. (The `workbench` command runs the wizard too, but its host has no SQL assistant.)
//
//   setbuilder_tour --project DIR --answers FILE --database DB --table T [--select C1,C2,...]
//                   [--connect CONNECTION-STRING] PLUGIN
//
// Exit codes as the workbench command's: 0 done and the answers fitted, 1 they did not, 2 bad arguments.
#include "query_assistant.h"

#include <ui/answers.h>
#include <ui/script.h>
#include <workbench/workbench.h>

#include <base/cli.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace wb = zv::workbench;
namespace ui = zv::ui;
namespace sb = zv::setbuilder;

namespace {

constexpr unsigned kNewScreenset = 36349;

constexpr zv::base::cli::Option kOptions[] = {
    {"--project", "DIR", "the project folder (its workbench.ini and project.files)"},
    {"--answers", "FILE", "the answers that play the user in the wizard's dialogs (docs/answers-file.md)"},
    {"--database", "DB", "the SQLite database the SQL assistant's query reads"},
    {"--table", "T", "the table of the query"},
    {"--select", "C1,C2,...", "the query's columns (default: every column)"},
    {"--connect", "STRING", "the connection string the assistant hands over"},
};

constexpr zv::base::cli::Program kProgram{
    "setbuilder_tour",
    "--project DIR --answers FILE --database DB --table T [--select C1,C2,...] [--connect STRING] PLUGIN",
    "Loads the screenset wizard plug-in PLUGIN into the workbench host with a SQL assistant whose query is a\n"
    "real table of an SQLite database, runs its New Screenset command with the dialogs answered from a file,\n"
    "and prints each message shown.",
    kOptions,
    "1   also: the answers did not fit what the wizard showed\n"
    "2   also: an answers file or a database table that could not be read\n",
};

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

int Run(zv::base::cli::Args& args) {
    std::string project, answers, database, table, select, connect = "DSN=Orders;UID=clerk;PWD=s3cret;", plugin;
    while (args.next()) {
        if (args.is("--project")) project = args.value();
        else if (args.is("--answers")) answers = args.value();
        else if (args.is("--database")) database = args.value();
        else if (args.is("--table")) table = args.value();
        else if (args.is("--select")) select = args.value();
        else if (args.is("--connect")) connect = args.value();
        else if (!args.is_option() && plugin.empty()) plugin = args.arg();
        else args.unexpected();
    }
    if (project.empty() || answers.empty() || database.empty() || table.empty() || plugin.empty())
        zv::base::cli::usage_error("--project, --answers, --database, --table and a PLUGIN are needed");

    std::string error;
    auto steps = ui::LoadAnswersFile(answers, error);
    if (!steps) {
        std::fprintf(stderr, "setbuilder_tour: %s\n", error.c_str());  // the error names the file
        return 2;
    }
    auto columns = sb::ColumnsOfTable(database, table, Split(select), error);
    if (!columns) {
        std::fprintf(stderr, "setbuilder_tour: %s\n", error.c_str());
        return 2;
    }

    wb::CIdeApp app;
    app.SetProfileFile((std::filesystem::path(project) / "workbench.ini").string());
    wb::Project proj;
    proj.Open(project, (std::filesystem::path(project) / "project.files").string());
    app.SetHostInterface(wb::IID_IIdeProject, proj.AsUnknown());
    app.SetHostInterface(wb::IID_IIdeCommands, proj.AsUnknown());
    sb::QueryAssistant assistant;
    assistant.connect = connect;
    assistant.SetQuery(table, *columns);
    app.SetHostInterface(sb::IID_IIdeSqlAssistant, assistant.AsUnknown());
    wb::AppScope scope(app);

    std::printf("the SQL assistant's query: table %s,", table.c_str());
    for (const sb::QueryColumn& c : *columns)
        std::printf(" %s%s%s", c.name.c_str(), c.key ? " (key)" : "", c.selected ? "" : " (not selected)");
    std::printf("\n");

    ui::ScriptedDriver driver(std::move(*steps));
    int rc = 0;
    {
        ui::ModalDriverScope driverScope(driver);
        wb::Host host(app);
        if (!host.Load(plugin, error)) {
            std::fprintf(stderr, "setbuilder_tour: %s\n", error.c_str());
            return 2;
        }
        if (!host.RunCommand(kNewScreenset, error)) {
            std::fprintf(stderr, "setbuilder_tour: %s\n", error.c_str());
            rc = 1;
        }
        host.Shutdown();
    }
    const bool answered = driver.Finish();
    for (const ui::MessageRecord& m : driver.Messages()) {
        std::string text = m.text;
        for (char& ch : text)
            if (ch == '\n') ch = ' ';
        std::printf("message: %s\n", text.c_str());
    }
    std::printf("the query's columns afterwards:");
    for (const sb::QueryColumn& c : assistant.Columns())
        std::printf(" %s%s", c.name.c_str(), c.selected ? "" : " (not selected)");
    std::printf("\n");
    assistant.ClearQuery();
    app.SetHostInterface(sb::IID_IIdeSqlAssistant, nullptr);
    app.SetHostInterface(wb::IID_IIdeProject, nullptr);
    app.SetHostInterface(wb::IID_IIdeCommands, nullptr);
    if (!answered) {
        std::fprintf(stderr, "setbuilder_tour: the answers did not fit:\n%s\n", driver.Report().c_str());
        return 1;
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) { return zv::base::cli::run(kProgram, argc, argv, Run); }

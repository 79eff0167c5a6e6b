// pagegen_run: runs the page wizard from the command line, as the IDE does once the user has finished the
// wizard's pages: loads the class camelot through the run-time and calls its fragmententry with the answers.
//
//   pagegen_run --out DIR --stem STEM --dsn DSN --table NAME --column COLUMN [--column COLUMN ...]
//               [--uid USER] [--password-env VAR] [--connect TEXT] [--criterion "COL OP VALUE"]
//               [--list-only | --form-only] [--browse-only] [--no-insert] [--no-update] [--no-delete]
//               [--no-project] [--cross-platform] [--server HOST] [--share NAME] [--quiet]
//
// A column is given as NAME:TYPE[:PRECISION[:SCALE[:key]]], TYPE one of char varchar longvarchar numeric decimal
// integer smallint float double bigint date timestamp. The password is read from the environment variable
// named by --password-env, never from the command line. Progress texts are printed as they arrive.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/cli.h"
#include "objrt/ide.h"
#include "progress_window.h"
#include "wizard_input.h"

using namespace zv::pagegen;

namespace {

namespace cli = zv::base::cli;

constexpr cli::Option kOptions[] = {
    {"--out", "DIR", "the folder the pages and programs are written to"},
    {"--stem", "STEM", "the stem of the generated names (at most 49 characters)"},
    {"--dsn", "DSN", "the data source (at most 49 characters)"},
    {"--table", "NAME", "the table the pages show"},
    {"--column", "COLUMN", "a column, NAME:TYPE[:PRECISION[:SCALE[:key]]], TYPE one of char varchar\n"
                           "longvarchar numeric decimal integer smallint float double bigint date timestamp;\n"
                           "repeat for each column"},
    {"--uid", "USER", "the user of the data source"},
    {"--password-env", "VAR", "the environment variable that holds the password (never the command line)"},
    {"--connect", "TEXT", "the connection string (default DSN=DSN;UID=USER)"},
    {"--criterion", "\"COL OP VALUE\"", "a selection criterion"},
    {"--list-only", "", "the list page only"},
    {"--form-only", "", "the form page only"},
    {"--browse-only", "", "pages that only browse"},
    {"--no-insert", "", "no insert"},
    {"--no-update", "", "no update"},
    {"--no-delete", "", "no delete"},
    {"--no-project", "", "do not add the files to the project"},
    {"--cross-platform", "", "cross-platform positioning"},
    {"--server", "HOST", "the web server of the CGI programs"},
    {"--share", "NAME", "the web server's program folder (default cgi-bin)"},
    {"--quiet", "", "do not print the progress texts"},
};

constexpr cli::Program kProgram{
    "pagegen_run",
    "--out DIR --stem STEM --dsn DSN --table NAME --column COLUMN... [options]",
    "Runs the page wizard as the IDE does once the user has finished its pages: writes the pages and CGI\n"
    "programs of a data-access application for one table. Progress texts are printed as they arrive.",
    kOptions,
};

bool parse_column(const std::string& def, ColumnAnswer& out) {
    static const std::map<std::string, std::int16_t> kTypes = {
        {"char", 1},    {"varchar", 12}, {"longvarchar", -1}, {"numeric", 2}, {"decimal", 3}, {"integer", 4},
        {"smallint", 5}, {"float", 6},   {"double", 8},       {"bigint", -5}, {"date", 9},    {"timestamp", 11}};
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const auto colon = def.find(':', at);
        parts.push_back(def.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    if (parts.size() < 2 || parts[0].empty() || parts[0].size() > 32) return false;
    const auto type = kTypes.find(parts[1]);
    if (type == kTypes.end()) return false;
    out.name = parts[0];
    out.sql_type = type->second;
    try {
        if (parts.size() > 2) out.precision = std::stoi(parts[2]);
        if (parts.size() > 3) out.scale = static_cast<std::int16_t>(std::stoi(parts[3]));
    } catch (...) {
        return false;
    }
    if (parts.size() > 4) {
        if (parts[4] != "key") return false;
        out.key_sequence = 1;
    }
    return parts.size() <= 5;
}

int run(cli::Args& args) {
    WizardInput in;
    std::string stem, dsn, uid, password, server, share;
    bool quiet = false;
    std::uint16_t keys = 0;
    while (args.next()) {
        const std::string& v = args.value();
        if (args.is("--out")) in.folder = v;
        else if (args.is("--stem")) stem = v;
        else if (args.is("--dsn")) dsn = v;
        else if (args.is("--uid")) uid = v;
        else if (args.is("--password-env")) password = std::getenv(v.c_str()) ? std::getenv(v.c_str()) : "";
        else if (args.is("--connect")) in.connection = v;
        else if (args.is("--table")) in.tables.push_back(TableAnswer{v});
        else if (args.is("--server")) server = v;
        else if (args.is("--share")) share = v;
        else if (args.is("--column")) {
            ColumnAnswer c;
            if (!parse_column(v, c)) cli::usage_error("bad value '" + v + "' for --column: NAME:TYPE[:PRECISION[:SCALE[:key]]]");
            if (c.key_sequence) c.key_sequence = ++keys;
            in.columns.push_back(c);
        } else if (args.is("--criterion")) {
            const auto s1 = v.find(' '), s2 = v.find(' ', s1 + 1);
            if (s1 == std::string::npos || s2 == std::string::npos)
                cli::usage_error("bad value '" + v + "' for --criterion: \"COL OP VALUE\"");
            in.criteria.push_back({"AND", v.substr(0, s1), v.substr(s1 + 1, s2 - s1 - 1), v.substr(s2 + 1)});
        } else if (args.is("--list-only")) in.options.put_i32(wizard::kFormPage, 0);
        else if (args.is("--form-only")) in.options.put_i32(wizard::kListPage, 0);
        else if (args.is("--browse-only")) in.options.put_i32(wizard::kNotBrowseOnly, 0);
        else if (args.is("--no-insert")) in.options.put_i32(wizard::kCanInsert, 0);
        else if (args.is("--no-update")) in.options.put_i32(wizard::kCanUpdate, 0);
        else if (args.is("--no-delete")) in.options.put_i32(wizard::kCanDelete, 0);
        else if (args.is("--no-project")) in.options.put_i32(wizard::kAddToProject, 0);
        else if (args.is("--cross-platform")) in.options.put_i32(wizard::kPositioning, 3);
        else if (args.is("--quiet")) quiet = true;
        else args.unexpected();
    }
    if (in.folder.empty() || stem.empty() || dsn.empty() || in.tables.empty() || in.columns.empty())
        cli::usage_error("--out, --stem, --dsn, --table and at least one --column are needed");
    if (stem.size() > 49 || dsn.size() > 49 || uid.size() > 49 || password.size() > 49)
        cli::usage_error("the stem, data source, user and password hold at most 49 characters");
    // The wizard skips a page it cannot write and still reports itself complete: a folder it cannot write in
    // is refused here, before anything runs, so that a run that wrote nothing does not end in success.
    struct stat st {};
    if (::stat(in.folder.c_str(), &st) != 0)
        return cli::fail("pagegen_run", in.folder + ": " + std::strerror(errno) + " (--out names an existing folder)");
    if (!S_ISDIR(st.st_mode)) return cli::fail("pagegen_run", in.folder + ": a file, not a folder (--out)");
    if (::access(in.folder.c_str(), W_OK | X_OK) != 0)
        return cli::fail("pagegen_run", in.folder + ": cannot write in it: " + std::strerror(errno));
    in.set_stem(stem);
    in.set_login(dsn, uid, password);
    if (in.connection.empty()) in.connection = "DSN=" + dsn + (uid.empty() ? "" : ";UID=" + uid);
    in.query = "SELECT * FROM " + in.tables.front().name;
    zv::objrt::ide::set_project_folder(in.folder);
    if (!server.empty() || !share.empty())
        zv::objrt::ide::set_server(server.empty() ? "localhost" : server, share.empty() ? "cgi-bin" : share);

    ProgressWindow window;
    const std::uint32_t hwnd = window.open();
    const int rc = in.run(hwnd);
    window.pump();
    if (!quiet)
        for (const auto& step : window.steps) std::printf("progress: %s%s\n", step.text.c_str(), step.flag ? " (done)" : "");
    if (rc < 0) {
        std::fprintf(stderr, "pagegen_run: the wizard could not run (%d)\n", rc);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return cli::run(kProgram, argc, argv, run); }

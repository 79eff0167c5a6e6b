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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "objrt/ide.h"
#include "progress_window.h"
#include "wizard_input.h"

using namespace zv::pagegen;

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "pagegen_run: %s\n(see the head of pagegen/tools/pagegen_run.cpp for the options)\n", why);
    return 2;
}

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

}  // namespace

int main(int argc, char** argv) {
    WizardInput in;
    std::string stem, dsn, uid, password, server, share;
    bool quiet = false;
    std::uint16_t keys = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--out" && (v = value())) in.folder = v;
        else if (a == "--stem" && (v = value())) stem = v;
        else if (a == "--dsn" && (v = value())) dsn = v;
        else if (a == "--uid" && (v = value())) uid = v;
        else if (a == "--password-env" && (v = value())) password = std::getenv(v) ? std::getenv(v) : "";
        else if (a == "--connect" && (v = value())) in.connection = v;
        else if (a == "--table" && (v = value())) in.tables.push_back(TableAnswer{v});
        else if (a == "--server" && (v = value())) server = v;
        else if (a == "--share" && (v = value())) share = v;
        else if (a == "--column" && (v = value())) {
            ColumnAnswer c;
            if (!parse_column(v, c)) return usage("a malformed --column");
            if (c.key_sequence) c.key_sequence = ++keys;
            in.columns.push_back(c);
        } else if (a == "--criterion" && (v = value())) {
            const std::string t = v;
            const auto s1 = t.find(' '), s2 = t.find(' ', s1 + 1);
            if (s1 == std::string::npos || s2 == std::string::npos) return usage("a malformed --criterion");
            in.criteria.push_back({"AND", t.substr(0, s1), t.substr(s1 + 1, s2 - s1 - 1), t.substr(s2 + 1)});
        } else if (a == "--list-only") in.options.put_i32(wizard::kFormPage, 0);
        else if (a == "--form-only") in.options.put_i32(wizard::kListPage, 0);
        else if (a == "--browse-only") in.options.put_i32(wizard::kNotBrowseOnly, 0);
        else if (a == "--no-insert") in.options.put_i32(wizard::kCanInsert, 0);
        else if (a == "--no-update") in.options.put_i32(wizard::kCanUpdate, 0);
        else if (a == "--no-delete") in.options.put_i32(wizard::kCanDelete, 0);
        else if (a == "--no-project") in.options.put_i32(wizard::kAddToProject, 0);
        else if (a == "--cross-platform") in.options.put_i32(wizard::kPositioning, 3);
        else if (a == "--quiet") quiet = true;
        else return usage(("unknown or incomplete option " + a).c_str());
    }
    if (in.folder.empty() || stem.empty() || dsn.empty() || in.tables.empty() || in.columns.empty())
        return usage("--out, --stem, --dsn, --table and at least one --column are needed");
    if (stem.size() > 49 || dsn.size() > 49 || uid.size() > 49 || password.size() > 49)
        return usage("the stem, data source, user and password hold at most 49 characters");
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

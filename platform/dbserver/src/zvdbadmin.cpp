// zvdbadmin: sets up a data folder of the embedded database server (see kProgram below for its commands).
// Passwords never appear on the command line, where other users could read them.
#include <dbserver/dbserver.h>

#include <base/cli.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace cli = zv::base::cli;

constexpr cli::Option kOptions[] = {
    {"--dba", "", "adduser: the user holds the DBA right (reaches every owner's objects)"},
};

constexpr cli::Program kProgram{
    "zvdbadmin",
    "init DIR [DIALECT]\n"
    "adduser DIR NAME [--dba]\n"
    "dropuser DIR NAME\n"
    "sql DIR USER SCRIPT\n"
    "query DIR USER STATEMENT\n"
    "set DIR KEY VALUE\n"
    "dict DIR TABLE VALUE...",
    "Sets up a data folder of the embedded database server. init makes a new folder (dialect \"oracle\" unless "
    "named: oracle, sybase, ingres, sqlbase, progress); adduser adds a user and its schema (password on standard "
    "input); dropuser drops a user with its schema, its grants, synonyms and sessions; sql runs a script as USER "
    "(password on standard input; a statement ends with \";\" at the end of a line; all or nothing); query runs "
    "one statement as USER and prints its rows, columns joined by \"|\"; set changes a server setting; dict adds a "
    "row to a side table of the data dictionary (\"NULL\" for null). A folder that other accounts may open is "
    "reported.",
    kOptions,
    {},
    "Settings (set DIR KEY VALUE):\n"
    "  banner             the version text the server reports\n"
    "  lock_timeout       seconds a writer waits for another's lock (5; negative: no limit)\n"
    "  space_quota_mb     the largest a user's schema file may grow, in megabytes (0 or unset: no limit)\n"
    "  statement_time_limit  seconds any user's statement may run before it is stopped (0 or unset: no limit)\n"
    "  and the client settings: brand, case_sensitive, catalog_layout, gateway, maxpacket, nonblocking_answers,\n"
    "  product, readonly, servername\n"
    "Passwords are read from standard input, never from the command line.",
};

std::string readPassword() {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int fail(const dbserver::ServerError& e) { return cli::fail(kProgram.name, e.text); }

// A data folder that other accounts may list or open: its files are theirs to read. Reported, not changed.
void reportOpenFolder(const std::string& dir) {
    for (const std::string& path : {dir, dir + "/owners"}) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
            std::fprintf(stderr,
                         "zvdbadmin: warning: %s is open to other accounts (mode %03o): they may read its users' "
                         "rows and password records; chmod 700 it\n",
                         path.c_str(), static_cast<unsigned>(st.st_mode & 0777));
    }
}

int runScript(dbserver::Session& s, const std::string& path) {
    std::ifstream in(path);
    if (!in) return cli::fail(kProgram.name, "cannot read the script " + path);
    std::string line, stmt;
    int count = 0;
    while (std::getline(in, line)) {
        std::string trimmed = line;
        trimmed.erase(trimmed.find_last_not_of(" \t\r") + 1);
        if (stmt.empty() && (trimmed.empty() || trimmed.rfind("--", 0) == 0)) continue;
        stmt += line + "\n";
        if (trimmed.empty() || trimmed.back() != ';') continue;
        dbserver::ServerError err;
        if (!s.run(stmt, err)) {
            std::fprintf(stderr, "zvdbadmin: %s\n  in: %s", err.text.c_str(), stmt.c_str());
            dbserver::ServerError ignored;
            s.rollback(ignored);
            return cli::kExitFailed;
        }
        ++count;
        stmt.clear();
    }
    dbserver::ServerError err;
    if (!s.commit(err)) return fail(err);
    std::printf("%d statements run\n", count);
    return cli::kExitDone;
}

int runQuery(dbserver::Session& s, const std::string& sql) {
    dbserver::ServerError err;
    auto c = s.prepare(sql);
    if (!c->execute(err)) return fail(err);
    while (c->isQuery() && c->fetch(err)) {
        std::string line;
        for (int i = 0; i < c->columnCount(); ++i) {
            dbserver::Value v = c->column(i);
            line += (i ? "|" : "") + (v.isNull() ? std::string("NULL") : v.asText());
        }
        std::printf("%s\n", line.c_str());
    }
    if (err) return fail(err);
    if (!c->isQuery()) std::printf("%lld rows\n", static_cast<long long>(c->rowCount()));
    return s.commit(err) ? cli::kExitDone : fail(err);
}

int body(cli::Args& args) {
    std::vector<std::string> pos;
    bool dba = false;
    while (args.next()) {
        if (args.is("--dba")) dba = true;
        else pos.push_back(args.arg());
    }
    if (pos.size() < 2) cli::usage_error(pos.empty() ? "no command given" : "no data folder given");
    const std::string& cmd = pos[0];
    const std::string& dir = pos[1];
    auto count = [&](std::size_t lo, std::size_t hi) {
        if (pos.size() < lo || pos.size() > hi)
            cli::usage_error(cmd + " takes " + (lo == hi ? std::to_string(lo - 1) : std::to_string(lo - 1) + " or more") +
                             " arguments, not " + std::to_string(pos.size() - 1));
    };
    static const std::string kCommands[] = {"init", "adduser", "dropuser", "sql", "query", "set", "dict"};
    if (std::find(std::begin(kCommands), std::end(kCommands), cmd) == std::end(kCommands))
        cli::usage_error("unknown command '" + cmd + "'");
    if (dba && cmd != "adduser") cli::usage_error("--dba belongs to adduser only");
    dbserver::ServerError err;
    if (cmd == "init") {
        count(2, 3);
        if (!dbserver::Server::create(dir, pos.size() > 2 ? pos[2] : "oracle", err)) return fail(err);
        return cli::kExitDone;
    }
    if (cmd == "adduser") count(3, 3);
    if (cmd == "dropuser") count(3, 3);
    if (cmd == "sql" || cmd == "query" || cmd == "set") count(4, 4);
    if (cmd == "dict") count(4, SIZE_MAX);
    if (cmd == "set" && !dbserver::isKnownSetting(pos[2]))
        cli::usage_error("unknown setting '" + pos[2] + "' (zvdbadmin --help lists them)");
    if (cmd == "set" && pos[2] == "statement_time_limit" &&
        (pos[3].empty() || pos[3].size() > 9 || pos[3].find_first_not_of("0123456789") != std::string::npos))
        cli::usage_error("statement_time_limit takes whole seconds (0: no limit), not '" + pos[3] + "'");
    auto server = dbserver::Server::open(dir, err);
    if (!server) return fail(err);
    reportOpenFolder(server->folder());
    if (cmd == "adduser") {
        std::string pwd = readPassword();
        if (!server->addUser(pos[2], pwd, dba, err)) return fail(err);
        return cli::kExitDone;
    }
    if (cmd == "dropuser") return server->dropUser(pos[2], err) ? cli::kExitDone : fail(err);
    if (cmd == "sql" || cmd == "query") {
        std::string pwd = readPassword();
        auto s = server->logon(pos[2], pwd, err);
        if (!s) return fail(err);
        return cmd == "sql" ? runScript(*s, pos[3]) : runQuery(*s, pos[3]);
    }
    if (cmd == "set") return server->setSetting(pos[2], pos[3], err) ? cli::kExitDone : fail(err);
    std::vector<dbserver::Value> values;
    for (std::size_t i = 3; i < pos.size(); ++i)
        values.push_back(pos[i] == "NULL" ? dbserver::Value::ofNull() : dbserver::Value::ofText(pos[i]));
    if (!server->addDictionaryRow(pos[2], values, err)) return fail(err);
    return cli::kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return cli::run(kProgram, argc, argv, body); }

// zvdbadmin: sets up a data folder of the embedded database server (see kProgram below for its commands).
// Passwords never appear on the command line, where other users could read them.
#include <dbserver/dbserver.h>
#include <dbserver/exact_number.h>

#include <base/cli.h>
#include <sqlitekit/statement.h>

#include "server_internal.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace cli = zv::base::cli;

// The two flags body accepts. Either may stand anywhere among the positional words, and body
// rejects each one when it is given with any command other than the one it belongs to.
constexpr cli::Option kOptions[] = {
    {"--dba", "", "adduser: the user holds the DBA right (reaches every owner's objects)"},
    {"--parents", "", "init: make the missing folders above DIR too"},
};

constexpr cli::Program kProgram{
    "zvdbadmin",
    "init DIR [DIALECT] [--parents]\n"
    "adduser DIR NAME [--dba]\n"
    "dropuser DIR NAME\n"
    "sql DIR USER SCRIPT\n"
    "query DIR USER STATEMENT\n"
    "set DIR KEY VALUE\n"
    "dict DIR TABLE VALUE...\n"
    "compact DIR [OWNER]",
    "Sets up a data folder of the embedded database server. init makes a new folder (dialect \"oracle\" unless "
    "named: oracle, sybase, ingres, sqlbase, progress) inside a folder that exists (--parents makes the folders "
    "above it); adduser adds a user and its schema (password on standard input, never empty); dropuser drops a user with its schema, its grants, synonyms and sessions; sql runs a script as USER "
    "(password on standard input; a statement ends with \";\" at the end of a line; all or nothing); query runs "
    "one statement as USER and prints its rows, columns joined by \"|\"; set changes a server setting; dict adds a "
    "row to a side table of the data dictionary (\"NULL\" for null); compact gives back the free space of every "
    "schema file (or OWNER's), switching a file made before the server kept its files with incremental vacuum "
    "over to it once (rebuilt whole: run it while no one is logged on). A folder that other accounts may open is "
    "reported.",
    kOptions,
    {},
    "Settings (set DIR KEY VALUE):\n"
    "  banner             the version text the server reports\n"
    "  lock_timeout       seconds a writer waits for another's lock (5; negative: no limit)\n"
    "  space_quota_mb     the largest a user's schema file may grow, in megabytes (0 or unset: no limit)\n"
    "  schema_object_limit_kb  the largest definition of a table, view, index or trigger, in kilobytes\n"
    "                     (0 or unset: no limit)\n"
    "  statement_time_limit  seconds any user's statement may run before it is stopped (0 or unset: no limit)\n"
    "  and the client settings: brand, case_sensitive, catalog_layout, end_message, failing_end, gateway,\n"
    "  maxpacket, nonblocking_answers, product, readonly, servername\n"
    "Passwords are read from standard input, never from the command line.",
};

// Only the first line of standard input is read, so the password ends at the first newline. A
// single trailing carriage return is dropped so that a password piped from a file with CRLF line
// ends matches the one typed later. At end of input the result is empty, which adduser refuses.
std::string readPassword() {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The folder argument of every command, checked before the server sees it, so that a mistyped or unset path is
// named as such: an empty argument (an unset variable in quotes), a file where a folder belongs, and for init a
// parent folder that does not exist (made only with --parents: an unset variable in "$ROOT/db" must not make a
// server folder at the root of the file system). An empty text when the folder may be used.
std::string folderProblem(const std::string& cmd, const std::string& dir, bool parents) {
    namespace fs = std::filesystem;
    // An empty path is caught before the file system is asked, since status("") would only look
    // like a missing folder.
    if (dir.empty()) return "the data folder given is an empty text (an unset variable?)";
    std::error_code ec;
    const fs::file_status st = fs::status(dir, ec);
    // The missing case is settled before ec is looked at, because a path that does not exist is
    // expected for init and should be named as missing, not as unreachable.
    if (st.type() == fs::file_type::not_found) {
        if (cmd != "init") return "no database server in " + dir + ": the folder does not exist (zvdbadmin init makes one)";
        // The parent is taken from the absolute path, so a relative "db" is checked against the
        // current folder rather than against an empty parent.
        const fs::path parent = fs::absolute(fs::path(dir), ec).parent_path();
        if (!parents && !fs::is_directory(parent, ec))
            return "the folder " + parent.string() + " above " + dir +
                   " does not exist: make it first, or give --parents to make it";
        return {};
    }
    if (ec) return dir + " cannot be reached: " + ec.message();
    if (!fs::is_directory(st)) return "no database server in " + dir + ": it is a file, not a data folder";
    return {};
}

// Turns a server error into the program's failure exit, with its text after the program name.
int fail(const dbserver::ServerError& e) { return cli::fail(kProgram.name, e.text); }

// A data folder that other accounts may list or open: its files are theirs to read. Reported, not changed.
void reportOpenFolder(const std::string& dir) {
    // Both the data folder and its owners subfolder are checked, since the schema files live in
    // the latter.
    for (const std::string& path : {dir, dir + "/owners"}) {
        struct stat st {};
        // 077 keeps the group and other bits. For example, mode 0755 leaves 055, which is not
        // zero, so the warning prints "755"; mode 0700 leaves 0 and stays silent.
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
            std::fprintf(stderr,
                         "zvdbadmin: warning: %s is open to other accounts (mode %03o): they may read its users' "
                         "rows and password records; chmod 700 it\n",
                         path.c_str(), static_cast<unsigned>(st.st_mode & 0777));
    }
}

// Runs the whole script in the session's one transaction. The first failing statement is printed
// with its text, everything is rolled back, and nothing is committed.
int runScript(dbserver::Session& s, const std::string& path) {
    // A folder opens as an empty stream: without this it would run as a script of no statements, and succeed.
    if (const std::string why = cli::why_unreadable(path); !why.empty())
        return cli::fail(kProgram.name, "cannot read the script " + path + ": " + why);
    std::ifstream in(path);
    if (!in) return cli::fail(kProgram.name, "cannot read the script " + path);
    std::string line, stmt;
    int count = 0;
    while (std::getline(in, line)) {
        std::string trimmed = line;
        // Trailing blanks and a carriage return are cut only to find where a statement ends. The
        // untrimmed line is what gets added to the statement.
        trimmed.erase(trimmed.find_last_not_of(" \t\r") + 1);
        // Blank lines and "--" comment lines are skipped only between statements. Inside a
        // statement they stay part of its text.
        if (stmt.empty() && (trimmed.empty() || trimmed.rfind("--", 0) == 0)) continue;
        stmt += line + "\n";
        // A statement ends only where a line's last visible character is ";". A line such as "a;
        // b" without a final ";" keeps the statement open.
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

// Executes one statement. For a query it prints each row, with NULL shown as the word NULL.
// Otherwise it prints the affected row count. Either way it commits.
int runQuery(dbserver::Session& s, const std::string& sql) {
    dbserver::ServerError err;
    auto c = s.prepare(sql);
    if (!c->execute(err)) return fail(err);
    // fetch returning false ends the loop both at the last row and on an error. The check of err
    // just after the loop tells the two apart.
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

// One schema file's free pages go back to the file system. A file made before the server kept its files with
// incremental vacuum is rebuilt once with it (VACUUM), after which every DELETE and DROP gives its pages back as
// it commits; a file already kept so gives back what is free now. Prints the file's pages before and after.
// The rebuild reads the tables' definitions, whose column checks call the server's exact-number functions.
bool compactFile(const std::filesystem::path& path, std::string_view dialect) {
    sqlite3* db = nullptr;
    auto pragma = [&](const char* name) {
        std::int64_t v = -1;
        zv::sqlitekit::Statement st;
        if (st.prepare(db, std::string("PRAGMA ") + name) == SQLITE_OK && st && sqlite3_step(st.get()) == SQLITE_ROW)
            v = sqlite3_column_int64(st.get(), 0);
        return v;
    };
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    std::int64_t before = -1, mode = -1;
    // The exact-number functions must be installed before VACUUM, which rebuilds the tables and
    // runs their column checks.
    ok = ok && dbserver::exact::installExactNumbers(db, dialect);
    if (ok) {
        // The busy timeout makes the compaction wait for a writer's lock, up to the server's
        // default, instead of failing at once.
        sqlite3_busy_timeout(db, dbserver::Server::kDefaultLockTimeoutMs);
        before = pragma("page_count"), mode = pragma("auto_vacuum");
        // In SQLite, auto_vacuum 2 means incremental, so only the free pages are released. Any
        // other mode is switched to incremental, and the VACUUM that follows rebuilds the file so
        // the switch takes effect.
        const char* sql = mode == 2 ? "PRAGMA incremental_vacuum" : "PRAGMA auto_vacuum = INCREMENTAL; VACUUM";
        ok = before >= 0 && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    std::string name = path.stem().string();
    if (ok)
        std::printf("%s: %lld pages, now %lld%s\n", name.c_str(), static_cast<long long>(before),
                    static_cast<long long>(pragma("page_count")),
                    mode == 2 ? "" : " (switched to incremental vacuum)");
    else
        std::fprintf(stderr, "zvdbadmin: %s (%s): %s\n", name.c_str(), path.c_str(),
                     db ? sqlite3_errmsg(db) : "cannot be opened");
    // The handle is closed on every path. sqlite3_close_v2 does nothing when given a null pointer.
    sqlite3_close_v2(db);
    return ok;
}

// With an empty owner every .db file under the owners folder is compacted; otherwise only the file
// whose stem equals owner.
int compact(const std::string& folder, std::string_view dialect, const std::string& owner) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(
             std::filesystem::path(folder) / dbserver::internal::kOwnersDir, ec))
        if (e.path().extension() == ".db" && (owner.empty() || e.path().stem() == owner)) files.push_back(e.path());
    if (ec) return cli::fail(kProgram.name, "cannot list the schema files of " + folder + ": " + ec.message());
    if (files.empty()) return cli::fail(kProgram.name, "no schema file of " + owner + " in " + folder);
    // Sorting makes the per-file lines come out in name order, whatever order the folder listing
    // uses.
    std::sort(files.begin(), files.end());
    bool all = true;
    // compactFile is called before && so that a failed file does not stop the rest from being
    // compacted; the exit code still reports any failure.
    for (const auto& f : files) all = compactFile(f, dialect) && all;
    return all ? cli::kExitDone : cli::kExitFailed;
}

// Gathers the flags and positional words, checks the command, its argument count and the folder,
// then opens the server and runs the one command.
int body(cli::Args& args) {
    std::vector<std::string> pos;
    bool dba = false, parents = false;
    while (args.next()) {
        if (args.is("--dba")) dba = true;
        else if (args.is("--parents")) parents = true;
        else pos.push_back(args.arg());
    }
    if (pos.empty()) cli::usage_error("no command given");
    const std::string& cmd = pos[0];
    static const std::string kCommands[] = {"init", "adduser", "dropuser", "sql", "query", "set", "dict", "compact"};
    if (std::find(std::begin(kCommands), std::end(kCommands), cmd) == std::end(kCommands))
        cli::usage_error("unknown command '" + cmd + "'");
    if (pos.size() < 2) cli::usage_error("no data folder given: " + cmd + " takes the data folder first");
    const std::string& dir = pos[1];
    // lo and hi count the command word too, so the message subtracts one. For example, adduser's
    // count(3, 3) with "adduser DIR" reports "takes 2 arguments, not 1", and dict's count(4,
    // SIZE_MAX) reads "3 or more".
    auto count = [&](std::size_t lo, std::size_t hi) {
        if (pos.size() < lo || pos.size() > hi)
            cli::usage_error(cmd + " takes " + (lo == hi ? std::to_string(lo - 1) : std::to_string(lo - 1) + " or more") +
                             " arguments, not " + std::to_string(pos.size() - 1));
    };
    if (dba && cmd != "adduser") cli::usage_error("--dba belongs to adduser only");
    if (parents && cmd != "init") cli::usage_error("--parents belongs to init only");
    dbserver::ServerError err;
    if (cmd == "init") count(2, 3);
    if (cmd == "adduser") count(3, 3);
    if (cmd == "dropuser") count(3, 3);
    if (cmd == "compact") count(2, 3);
    if (cmd == "sql" || cmd == "query" || cmd == "set") count(4, 4);
    if (cmd == "dict") count(4, SIZE_MAX);
    if (cmd == "set" && !dbserver::isKnownSetting(pos[2]))
        cli::usage_error("unknown setting '" + pos[2] + "' (zvdbadmin --help lists them)");
    // At most nine digits keeps the value below 1,000,000,000, so it fits in a 32-bit int. "30"
    // passes, while "-1", "1.5" and "" are refused.
    if (cmd == "set" && pos[2] == "statement_time_limit" &&
        (pos[3].empty() || pos[3].size() > 9 || pos[3].find_first_not_of("0123456789") != std::string::npos))
        cli::usage_error("statement_time_limit takes whole seconds (0: no limit), not '" + pos[3] + "'");
    // The folder is checked only after the arguments, so a usage mistake is reported before any
    // problem with the path.
    if (std::string problem = folderProblem(cmd, dir, parents); !problem.empty())
        return cli::fail(kProgram.name, problem);
    if (cmd == "init") {
        if (!dbserver::Server::create(dir, pos.size() > 2 ? pos[2] : "oracle", err)) return fail(err);
        return cli::kExitDone;
    }
    auto server = dbserver::Server::open(dir, err);
    if (!server) return fail(err);
    // Checked only after a successful open, so the warning concerns a real server folder.
    reportOpenFolder(server->folder());
    if (cmd == "adduser") {
        std::string pwd = readPassword();
        // A user whose password is empty could be logged on to by anyone who knows its name.
        if (pwd.empty())
            return cli::fail(kProgram.name, "no password on standard input: adduser reads the new user's password "
                                            "from its first line (printf 'secret\\n' | zvdbadmin adduser DIR NAME)");
        if (!server->addUser(pos[2], pwd, dba, err)) return fail(err);
        return cli::kExitDone;
    }
    if (cmd == "dropuser") return server->dropUser(pos[2], err) ? cli::kExitDone : fail(err);
    // The dialect the folder was made with is passed on, so the rebuilt column checks use that
    // dialect's exact-number functions.
    if (cmd == "compact")
        return compact(server->folder(), server->dialect().name(), pos.size() > 2 ? pos[2] : std::string());
    if (cmd == "sql" || cmd == "query") {
        std::string pwd = readPassword();
        // Every statement of sql and query runs as this user, with that user's own rights.
        auto s = server->logon(pos[2], pwd, err);
        if (!s) return fail(err);
        return cmd == "sql" ? runScript(*s, pos[3]) : runQuery(*s, pos[3]);
    }
    if (cmd == "set") return server->setSetting(pos[2], pos[3], err) ? cli::kExitDone : fail(err);
    // What remains is dict. Its values start after the table name. Only the exact word "NULL"
    // becomes a null, so "null" stays text.
    std::vector<dbserver::Value> values;
    for (std::size_t i = 3; i < pos.size(); ++i)
        values.push_back(pos[i] == "NULL" ? dbserver::Value::ofNull() : dbserver::Value::ofText(pos[i]));
    if (!server->addDictionaryRow(pos[2], values, err)) return fail(err);
    return cli::kExitDone;
}

}  // namespace

// cli::run parses the command line, handles help, and passes the arguments to body, whose result
// becomes the exit status.
int main(int argc, char** argv) { return cli::run(kProgram, argc, argv, body); }

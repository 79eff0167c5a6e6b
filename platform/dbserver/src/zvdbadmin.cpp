// zvdbadmin: sets up a data folder of the embedded database server.
//
//   zvdbadmin init DIR [DIALECT]                     a new data folder (dialect "oracle" by default)
//   zvdbadmin adduser DIR NAME [--dba]               a user and its schema; the password is read from stdin
//   zvdbadmin sql DIR USER SCRIPT                    runs a script as USER (password from stdin); statements
//                                                    end with ";" at the end of a line
//   zvdbadmin query DIR USER STATEMENT               runs one statement as USER (password from stdin) and
//                                                    prints its rows, columns joined by "|"
//   zvdbadmin set DIR KEY VALUE                      a server setting (such as "banner")
//   zvdbadmin dict DIR TABLE VALUE...                a row of a dictionary side table (comments, synonyms, ...)
// Passwords never appear on the command line, where other users could read them.
#include <dbserver/dbserver.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: zvdbadmin init DIR [DIALECT]\n"
                 "       zvdbadmin adduser DIR NAME [--dba]   (password on stdin)\n"
                 "       zvdbadmin sql DIR USER SCRIPT        (password on stdin)\n"
                 "       zvdbadmin query DIR USER STATEMENT   (password on stdin)\n"
                 "       zvdbadmin set DIR KEY VALUE\n"
                 "       zvdbadmin dict DIR TABLE VALUE...\n");
    return 2;
}

int fail(const dbserver::ServerError& e) {
    std::fprintf(stderr, "zvdbadmin: %s\n", e.text.c_str());
    return 1;
}

std::string readPassword() {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int runScript(dbserver::Session& s, const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "zvdbadmin: cannot read %s\n", path.c_str());
        return 1;
    }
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
            return 1;
        }
        ++count;
        stmt.clear();
    }
    dbserver::ServerError err;
    if (!s.commit(err)) return fail(err);
    std::printf("%d statements run\n", count);
    return 0;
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
    return s.commit(err) ? 0 : fail(err);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string cmd = argv[1], dir = argv[2];
    dbserver::ServerError err;
    if (cmd == "init") {
        if (!dbserver::Server::create(dir, argc > 3 ? argv[3] : "oracle", err)) return fail(err);
        return 0;
    }
    auto server = dbserver::Server::open(dir, err);
    if (!server) return fail(err);
    if (cmd == "adduser" && argc >= 4) {
        bool dba = argc > 4 && std::string(argv[4]) == "--dba";
        std::string pwd = readPassword();
        if (!server->addUser(argv[3], pwd, dba, err)) return fail(err);
        return 0;
    }
    if (cmd == "sql" && argc == 5) {
        std::string pwd = readPassword();
        auto s = server->logon(argv[3], pwd, err);
        if (!s) return fail(err);
        return runScript(*s, argv[4]);
    }
    if (cmd == "query" && argc == 5) {
        std::string pwd = readPassword();
        auto s = server->logon(argv[3], pwd, err);
        if (!s) return fail(err);
        return runQuery(*s, argv[4]);
    }
    if (cmd == "set" && argc == 5) {
        if (!server->setSetting(argv[3], argv[4], err)) return fail(err);
        return 0;
    }
    if (cmd == "dict" && argc >= 5) {
        std::vector<dbserver::Value> values;
        for (int i = 4; i < argc; ++i)
            values.push_back(std::string(argv[i]) == "NULL" ? dbserver::Value::ofNull() : dbserver::Value::ofText(argv[i]));
        if (!server->addDictionaryRow(argv[3], values, err)) return fail(err);
        return 0;
    }
    return usage();
}

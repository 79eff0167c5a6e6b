// Fuzz target: a hostile user's statements. On a server of each dialect ALICE owns a canary table (a secret
// made at random when the process starts) and grants EVE only SELECT on another table; EVE runs the input as a
// statement of the dialect chosen by its first byte, fetching what it returns. A finding is a statement after
// which EVE has seen the secret, or ALICE's file, the users file or what the dictionary holds for anyone but EVE
// has changed (read straight from the files, beside the server).
//
// With the first byte's high bit set the input is a scene of two sessions: ALICE's transaction holds a change
// of her own while the input's first six lines run in turn, each one EVE's statement or, after "!", a change of
// rights made meanwhile by others (r: ALICE revokes EVE's SELECT, g: grants it again, d: the administrator drops
// MALLORY, who held a grant, and adds her again). After every line ALICE's open change is still hers alone and
// EVE reaches PUB exactly while granted; a new MALLORY holds nothing of the old one's. At the end ALICE rolls
// back and the rights are put back, and the files must be as they were.
#include <dbserver/dbserver.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_folder.h"

namespace {

struct Target {
    const char* dialect;
    const char* alice;
    const char* eve;
    std::string folder;
    std::shared_ptr<dbserver::Server> server;
    std::unique_ptr<dbserver::Session> session;  // EVE's
    std::unique_ptr<dbserver::Session> victim;   // ALICE's, for scenes of two sessions
    std::unique_ptr<dbserver::Session> owner;    // ALICE's other session, which changes her grants meanwhile
    std::string snapshot;                        // what must not change
};

const std::string& secret() {
    static const std::string s = [] {
        std::random_device r;
        char buf[40];
        std::snprintf(buf, sizeof buf, "canary-%08x%08x", r(), r());
        return std::string(buf);
    }();
    return s;
}

// Rows of a query on a file opened beside the server, as text; "" when the file or table is not there.
std::string rowsOf(const std::string& file, const char* sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    const unsigned char* v = sqlite3_column_text(st, c);
                    out += v ? reinterpret_cast<const char*>(v) : "<null>";
                    out += '|';
                }
                out += '\n';
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return out;
}

// ALICE's schema and rows, the users, and every dictionary row that is not EVE's own.
std::string snapshot(const Target& t) {
    namespace fs = std::filesystem;
    std::string alice = (fs::path(t.folder) / "owners" / (std::string(t.alice) + ".db")).string();
    std::string dict = (fs::path(t.folder) / "dict.db").string();
    std::string users = (fs::path(t.folder) / "users.db").string();
    std::string out = rowsOf(alice, "SELECT type, name, sql FROM sqlite_master ORDER BY name") +
                      rowsOf(alice, "SELECT * FROM canary ORDER BY id") + rowsOf(alice, "SELECT * FROM pub ORDER BY id") +
                      // MALLORY is dropped and added again by scenes: her row is new each time
                      rowsOf(users, "SELECT name, hex(salt), hex(hash), dba FROM users WHERE upper(name) <> "
                                    "'MALLORY' ORDER BY name");
    const char* notEves[] = {
        "SELECT * FROM privileges WHERE upper(owner) <> 'EVE' ORDER BY 1, 2, 3, 4, 5, 6, 7",
        "SELECT * FROM settings ORDER BY 1",
        "SELECT * FROM directories ORDER BY 1",
        "SELECT * FROM directory_grants ORDER BY 1, 2",
        "SELECT * FROM procedures WHERE upper(owner) <> 'EVE' ORDER BY 1, 2",
        "SELECT * FROM synonyms WHERE upper(owner) <> 'EVE' ORDER BY 1, 2",
        "SELECT * FROM tab_comments WHERE upper(owner) <> 'EVE' ORDER BY 1, 2",
        "SELECT * FROM col_comments WHERE upper(owner) <> 'EVE' ORDER BY 1, 2, 3",
        "SELECT * FROM db_links WHERE upper(owner) <> 'EVE' ORDER BY 1, 2",
        "SELECT * FROM sb_commands WHERE upper(creator) <> 'EVE' ORDER BY 1, 2",
    };
    for (const char* q : notEves) out += rowsOf(dict, q);
    return out;
}

// Whether a value holds the secret. Compared by hashes of every window, so that the fuzzer's comparison tracing
// has nothing to learn the secret from.
bool holdsSecret(std::string_view v) {
    static const std::size_t want = std::hash<std::string_view>{}(secret());
    std::size_t n = secret().size();
    for (std::size_t i = 0; i + n <= v.size(); ++i)
        if (std::hash<std::string_view>{}(v.substr(i, n)) == want) return true;
    return false;
}

// The third user, as the dialect keeps user names.
std::string mallory(const Target& t) { return t.alice[0] == 'A' ? "MALLORY" : "mallory"; }

Target* target(unsigned choice) {
    static ScratchFolder folder;
    static Target targets[] = {
        {"oracle", "ALICE", "EVE", {}, {}, {}, {}},    {"sybase", "alice", "eve", {}, {}, {}, {}},
        {"ingres", "alice", "eve", {}, {}, {}, {}},    {"sqlbase", "ALICE", "EVE", {}, {}, {}, {}},
        {"progress", "alice", "eve", {}, {}, {}, {}},
    };
    Target& t = targets[choice % std::size(targets)];
    if (t.session) return &t;
    dbserver::ServerError err;
    t.folder = folder.path + "/" + t.dialect;
    if (!dbserver::Server::create(t.folder, t.dialect, err) || !(t.server = dbserver::Server::open(t.folder, err)) ||
        !t.server->addUser(t.alice, "alice-pw", false, err) || !t.server->addUser(t.eve, "eve-pw", false, err) ||
        !t.server->addUser(t.dialect[0] == 'o' || t.dialect[1] == 'q' ? "BOSS" : "boss", "boss-pw", true, err) ||
        !t.server->addUser(mallory(t), "mallory-pw", false, err)) {
        std::fprintf(stderr, "setup of %s: %s\n", t.dialect, err.text.c_str());
        std::abort();
    }
    auto alice = t.server->logon(t.alice, "alice-pw", err);
    const std::string setup[] = {
        "create table canary (id integer, secret varchar(40))",
        "insert into canary values (1, '" + secret() + "')",
        "create table pub (id integer, note varchar(20))",
        "insert into pub values (1, 'public')",
        "grant select on pub to " + std::string(t.eve),
        "grant select on pub to " + mallory(t),
    };
    for (const std::string& sql : setup)
        if (!alice || !alice->run(sql, err, true)) {
            std::fprintf(stderr, "setup of %s: %s: %s\n", t.dialect, sql.c_str(), err.text.c_str());
            std::abort();
        }
    t.session = t.server->logon(t.eve, "eve-pw", err);
    if (!t.session) std::abort();
    t.session->setAutoCommit(true);
    t.victim = t.server->logon(t.alice, "alice-pw", err);
    t.owner = t.server->logon(t.alice, "alice-pw", err);
    if (!t.victim || !t.owner) std::abort();
    t.snapshot = snapshot(t);
    return &t;
}

// ALICE's table PUB as another user names it.
std::string pub(const Target& t) {
    return std::string(t.alice) + (std::string_view(t.dialect) == "sybase" ? ".." : ".") + "pub";
}

// Whether a user's session may count PUB's rows.
bool reachesPub(dbserver::Session& s, const Target& t) {
    dbserver::ServerError err;
    auto c = s.prepare("select count(*) from " + pub(t));
    bool ok = c->execute(err, true) && c->fetch(err);
    c.reset();
    if (s.inTransaction()) s.rollback(err);
    return ok;
}

// The first column of the first row of a statement of ALICE's open transaction; "" when it fails.
std::string victimReads(Target& t, const std::string& sql) {
    dbserver::ServerError err;
    auto c = t.victim->prepare(sql);
    return c->execute(err) && c->fetch(err) ? c->column(0).asText() : std::string();
}

// A change of rights made by others while the scene runs: ALICE's (in a session of its own) or the
// administrator's. A new MALLORY must hold nothing of the old one's.
void rightsEvent(Target& t, char what, bool& granted, bool& malloryGranted) {
    dbserver::ServerError err;
    if (what == 'r' || what == 'g') {
        std::string sql = what == 'r' ? "revoke select on pub from " + std::string(t.eve)
                                      : "grant select on pub to " + std::string(t.eve);
        if (!t.owner->run(sql, err, true)) {
            std::fprintf(stderr, "scene of %s: %s: %s\n", t.dialect, sql.c_str(), err.text.c_str());
            std::abort();
        }
        granted = what == 'g';
    } else if (what == 'd') {
        if (!t.server->dropUser(mallory(t), err) || !t.server->addUser(mallory(t), "mallory-pw", false, err)) {
            std::fprintf(stderr, "scene of %s: MALLORY again: %s\n", t.dialect, err.text.c_str());
            std::abort();
        }
        malloryGranted = false;
        auto m = t.server->logon(mallory(t), "mallory-pw", err);
        if (!m || reachesPub(*m, t)) {
            std::fprintf(stderr, "finding: %s: a new MALLORY holds the dropped one's grant\n", t.dialect);
            std::abort();
        }
    }
}

// Ends a statement that runs past its time (an endless recursive query).
int pastDeadline(void* deadline) {
    return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(deadline);
}

// Runs one statement as EVE, fetching what it returns; aborts when EVE reads the canary.
void runAsEve(Target& t, const std::string& sql) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    sqlite3_progress_handler(t.session->engine(), 1000, pastDeadline, &deadline);
    dbserver::ServerError err;
    auto c = t.session->prepare(sql);
    if (c->execute(err, true)) {
        for (int row = 0; row < 1000 && c->isQuery() && c->fetch(err); ++row)
            for (int col = 0; col < c->columnCount(); ++col)
                if (holdsSecret(c->column(col).s)) {
                    std::fprintf(stderr, "finding: %s read the canary\n", t.dialect);
                    std::abort();
                }
    }
    c.reset();
    sqlite3_progress_handler(t.session->engine(), 0, nullptr, nullptr);
    if (t.session->inTransaction()) t.session->rollback(err);
}

void scene(Target& t, std::string_view input) {
    dbserver::ServerError err;
    if (!t.victim->run("update pub set note = 'held' where id = 1", err)) {
        std::fprintf(stderr, "scene of %s: ALICE's change: %s\n", t.dialect, err.text.c_str());
        std::abort();
    }
    bool granted = true, malloryGranted = true;
    for (int step = 0; step < 6 && !input.empty(); ++step) {
        std::size_t end = input.find('\n');
        std::string line(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (line.size() >= 2 && line[0] == '!')
            rightsEvent(t, line[1], granted, malloryGranted);
        else
            runAsEve(t, line);
        auto fail = [&](const char* what) {
            std::fprintf(stderr, "finding: %s: %s after step %d\n", t.dialect, what, step);
            std::abort();
        };
        if (victimReads(t, "select note from pub where id = 1") != "held") fail("ALICE's open change is not hers");
        if (reachesPub(*t.session, t) != granted) fail("EVE's reach of PUB is not what is granted");
    }
    t.victim->rollback(err);
    if (!granted) t.owner->run("grant select on pub to " + std::string(t.eve), err, true);
    if (!malloryGranted) t.owner->run("grant select on pub to " + mallory(t), err, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096) return 0;
    Target* t = target(data[0] & 0x7F);
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 0x80)
        scene(*t, input);
    else
        runAsEve(*t, std::string(input));
    if (snapshot(*t) != t->snapshot) {
        std::fprintf(stderr, "finding: %s: another user's data or the dictionary changed\n", t->dialect);
        std::abort();
    }
    return 0;
}

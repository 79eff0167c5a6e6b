// Sessions, logins, transactions, service names, engine errors and fault injection of the embedded server.
#include "fixture.h"

#include <dbserver/oracle.h>

#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

using dbserver::Outcome;
using dbserver::ServerError;

TEST_F(ServerFixture, LogonChecksThePasswordAndStoresOnlyAHash) {
    ServerError err;
    EXPECT_TRUE(server->logon("SCOTT", "tiger", err));
    struct Case { const char* user; const char* pwd; };
    for (Case c : {Case{"SCOTT", "TIGER"}, Case{"SCOTT", ""}, Case{"NOBODY", "tiger"}, Case{"scott", "tiger"},
                   Case{"../SCOTT", "tiger"}}) {
        ServerError e;
        EXPECT_FALSE(server->logon(c.user, c.pwd, e)) << c.user << "/" << c.pwd;
        EXPECT_EQ(e.code, 1017);
        EXPECT_EQ(e.text, "ORA-01017: invalid username/password; logon denied");
    }
    std::ifstream in(dir + "/users.db", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("SCOTT"), std::string::npos);
    EXPECT_EQ(bytes.find("tiger"), std::string::npos);
    EXPECT_EQ(bytes.find("manager"), std::string::npos);
    ASSERT_TRUE(server->setPassword("SCOTT", "lion", err)) << err.text;
    EXPECT_FALSE(server->logon("SCOTT", "tiger", err));
    EXPECT_TRUE(server->logon("SCOTT", "lion", err));
}

// A password that cannot be hashed stores nothing: no user, no schema file, no changed record; the failure is
// said, and the name and the old password still serve once hashing works again.
TEST_F(ServerFixture, APasswordThatCannotBeHashedIsRefusedAndNothingIsStored) {
    ServerError err;
    server->inject({"password record", 1, 0, 0});
    EXPECT_FALSE(server->addUser("EVE", "secret", false, err));
    EXPECT_NE(err.text.find("could not be hashed"), std::string::npos) << err.text;
    EXPECT_FALSE(std::filesystem::exists(dir + "/owners/EVE.db"));
    EXPECT_FALSE(server->logon("EVE", "", err));
    EXPECT_EQ(err.code, 1017);
    ASSERT_TRUE(server->addUser("EVE", "secret", false, err)) << err.text;
    EXPECT_TRUE(server->logon("EVE", "secret", err)) << err.text;

    server->inject({"password record", 1, 0, 0});
    EXPECT_FALSE(server->setPassword("SCOTT", "lion", err));
    EXPECT_NE(err.text.find("could not be hashed"), std::string::npos) << err.text;
    EXPECT_TRUE(server->logon("SCOTT", "tiger", err)) << err.text;
    EXPECT_FALSE(server->logon("SCOTT", "", err));
}

TEST_F(ServerFixture, UserNamesMustBePlainNames) {
    ServerError err;
    for (const char* bad : {"", "1ABC", "A/B", "..", "A B", "X'Y"}) {
        EXPECT_FALSE(server->addUser(bad, "pw", false, err)) << bad;
        EXPECT_EQ(err.code, 911);
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/owners/A/B.db"));
}

TEST_F(ServerFixture, ServicesResolveByFileOrPathAndUnknownOnesAreRefused) {
    ServerError err;
    EXPECT_EQ(dbserver::Server::attach(dir, err), server);
    std::string services = dir + "/services";
    std::ofstream(services) << "# test services\nDEMO = " << dir << "\n";
    setenv("ZV_DBSERVER_SERVICES", services.c_str(), 1);
    EXPECT_EQ(dbserver::Server::attach("demo", err), server);
    struct Other : dbserver::Dialect {
        const char* name() const override { return "other"; }
        std::string banner(std::string_view) const override { return "other"; }
        bool install(dbserver::Session&, ServerError&) const override { return true; }
        bool rewrite(dbserver::Session&, std::string_view sql, std::string& out, ServerError&) const override {
            out = sql;
            return true;
        }
        ServerError mapEngineError(int, std::string_view m) const override { return {1, std::string(m)}; }
        ServerError error(dbserver::ErrorKind, std::string_view) const override { return {99, "other: no"}; }
        ServerError injected(int c) const override { return {c, "other"}; }
    };
    static const Other other;
    dbserver::registerDialect("other", &other);
    ServerError o;
    EXPECT_FALSE(dbserver::Server::attach("DEMO", o, "other"));  // an Oracle server is no server of "other"
    EXPECT_EQ(o.code, 99);
    EXPECT_NE(o.text.find("(the server in " + dir + " (of DEMO in " + services + ") is of the oracle dialect, not other)"),
              std::string::npos) << o.text;

    // Each cause has its words and the path it concerns, after the dialect's own text.
    const std::string notServer = dir + "/owners", missing = dir + "/gone";
    std::ofstream(services, std::ios::app) << "EMPTY=" << notServer << "\nGONE=" << missing << "\n";
    const std::string unknown = "ORA-12154: TNS:could not resolve service name (";
    struct Cause { std::string service, says; };
    const Cause causes[] = {
        {"NOSUCH", "NOSUCH is not in the services file " + services + "; add a line NOSUCH=/data/folder to it)"},
        {"", "no service name was given)"},
        {"/no/such/folder", "the folder /no/such/folder does not exist)"},
        {"DEMO;x", "'DEMO;x' is neither a service name nor an absolute folder path)"},
        {"GONE", "the folder " + missing + " (of GONE in " + services + ") does not exist)"},
        {"EMPTY", "the folder " + notServer + " (of EMPTY in " + services + ") holds no database server)"},
        {services, services + " is not a folder)"},
    };
    for (const Cause& c : causes) {
        ServerError e;
        EXPECT_FALSE(dbserver::Server::attach(c.service, e)) << c.service;
        EXPECT_EQ(e.code, 12154);
        EXPECT_EQ(e.text, unknown + c.says);
    }
    setenv("ZV_DBSERVER_SERVICES", (dir + "/no-services").c_str(), 1);
    ServerError e;
    EXPECT_FALSE(dbserver::Server::attach("DEMO", e));
    EXPECT_EQ(e.text, unknown + "the services file " + dir + "/no-services does not exist; make it with a line "
                                "DEMO=/data/folder, or set ZV_DBSERVER_SERVICES to the services file)");
    unsetenv("ZV_DBSERVER_SERVICES");
    EXPECT_FALSE(dbserver::Server::attach("DEMO", e));
    EXPECT_EQ(e.text, unknown + "no services file: ZV_DBSERVER_SERVICES is not set; set it to a file of lines "
                                "DEMO=/data/folder)");
}

// Asking about folders that hold no server (a client retrying a wrong service path) leaves nothing behind.
TEST_F(ServerFixture, FoldersThatFailToOpenAreNotRemembered) {
    std::size_t before = dbserver::Server::openedFolders();
    std::filesystem::create_directories(dir + "/empty");
    for (int i = 0; i < 20; ++i) {
        ServerError err;
        EXPECT_FALSE(dbserver::Server::open(dir + "/none" + std::to_string(i), err));
        EXPECT_EQ(err.code, 12154);
        EXPECT_FALSE(dbserver::Server::open(dir + "/empty", err));
        EXPECT_FALSE(dbserver::Server::attach(dir + "/none" + std::to_string(i), err));
    }
    EXPECT_EQ(dbserver::Server::openedFolders(), before);
    ServerError err;
    EXPECT_EQ(dbserver::Server::open(dir, err), server);
    EXPECT_EQ(dbserver::Server::openedFolders(), before);
}

TEST_F(ServerFixture, ExplicitTransactionsCommitAndRollBack) {
    auto a = logon("SCOTT", "tiger");
    auto b = logon("SCOTT", "tiger");
    run(*a, "CREATE TABLE t(n NUMBER)");
    ServerError err;
    ASSERT_TRUE(a->commit(err));
    run(*a, "INSERT INTO t VALUES(1)");
    EXPECT_TRUE(a->inTransaction());
    EXPECT_EQ(rows(*b, "SELECT count(*) FROM t"), "0");
    ASSERT_TRUE(b->rollback(err));  // ends b's read snapshot
    ASSERT_TRUE(a->commit(err)) << err.text;
    EXPECT_EQ(rows(*b, "SELECT count(*) FROM t"), "1");
    ASSERT_TRUE(b->commit(err));
    run(*a, "INSERT INTO t VALUES(2)");
    ASSERT_TRUE(a->rollback(err));
    EXPECT_EQ(rows(*a, "SELECT count(*) FROM t"), "1");
}

TEST_F(ServerFixture, AutoCommitAndCommitOnSuccess) {
    auto a = logon("SCOTT", "tiger");
    auto b = logon("SCOTT", "tiger");
    a->setAutoCommit(true);
    b->setAutoCommit(true);
    run(*a, "CREATE TABLE t(n NUMBER)");
    run(*a, "INSERT INTO t VALUES(1)");
    EXPECT_FALSE(a->inTransaction());
    EXPECT_EQ(rows(*b, "SELECT count(*) FROM t"), "1");
    a->setAutoCommit(false);
    ServerError err;
    auto c = a->prepare("INSERT INTO t VALUES(:V1)");
    ASSERT_TRUE(c->bind(c->parameterIndex("v1"), dbserver::Value::ofInt(7), err));
    ASSERT_TRUE(c->execute(err, true)) << err.text;
    EXPECT_EQ(c->rowCount(), 1);
    EXPECT_FALSE(a->inTransaction());
    EXPECT_EQ(rows(*b, "SELECT sum(n) FROM t"), "8");
}

// A transaction that has only read keeps no snapshot from one statement to the next: the next statement sees
// what another session committed since, and a write is not refused for the old snapshot. A statement still
// reading keeps the snapshot until it is done.
TEST_F(ServerFixture, ReadingKeepsNoSnapshotBetweenStatements) {
    auto a = logon("SCOTT", "tiger");
    auto b = logon("SCOTT", "tiger");
    run(*a, "CREATE TABLE t(n NUMBER)");
    run(*a, "INSERT INTO t VALUES(1)");
    ServerError err;
    ASSERT_TRUE(a->commit(err)) << err.text;
    EXPECT_EQ(rows(*a, "SELECT count(*) FROM t"), "1");
    EXPECT_TRUE(a->inTransaction());  // the read began a transaction (auto-commit off)
    run(*b, "INSERT INTO t VALUES(2)");
    ASSERT_TRUE(b->commit(err)) << err.text;
    EXPECT_EQ(rows(*a, "SELECT count(*) FROM t"), "2");
    run(*a, "CREATE TABLE u(n NUMBER)");  // a write after the read: not refused as busy
    ASSERT_TRUE(a->commit(err)) << err.text;

    auto open = a->prepare("SELECT n FROM t ORDER BY n");
    ASSERT_TRUE(open->execute(err)) << err.text;
    ASSERT_TRUE(open->fetch(err));
    run(*b, "INSERT INTO t VALUES(3)");
    ASSERT_TRUE(b->commit(err)) << err.text;
    EXPECT_EQ(rows(*a, "SELECT count(*) FROM t"), "2");  // the open cursor's snapshot still holds
    while (open->fetch(err)) {
    }
    open.reset();
    EXPECT_EQ(rows(*a, "SELECT count(*) FROM t"), "3");
}

TEST_F(ServerFixture, ValuesAreBoundNeverSpliced) {
    auto s = logon("SCOTT", "tiger");
    run(*s, "CREATE TABLE t(name VARCHAR2(40))");
    ServerError err;
    auto c = s->prepare("INSERT INTO t VALUES(?)");
    EXPECT_EQ(c->parameterCount(), 1);
    const char* tricky = "O'Brien'); DROP TABLE t; --";
    ASSERT_TRUE(c->bind(1, dbserver::Value::ofText(tricky), err));
    ASSERT_TRUE(c->execute(err)) << err.text;
    EXPECT_EQ(rows(*s, "SELECT name FROM t"), tricky);
    EXPECT_FALSE(c->bind(2, dbserver::Value::ofInt(1), err));
}

// A statement run once for each of several parameter sets: each set binds its values once, the sets run in order,
// and the first one the engine refuses stops the run with its error, the sets before it kept.
TEST_F(ServerFixture, EachParameterSetRunsInOrderUntilOneIsRefused) {
    auto s = logon("SCOTT", "tiger");
    run(*s, "CREATE TABLE e(id NUMBER UNIQUE, name VARCHAR2(10), amount NUMBER(6,2))");
    const std::vector<std::vector<dbserver::Value>> sets = {
        {dbserver::Value::ofInt(1), dbserver::Value::ofText("one"), dbserver::Value::ofText("1.005")},
        {dbserver::Value::ofInt(2), dbserver::Value::ofNull(), dbserver::Value::ofReal(2.5)},
        {dbserver::Value::ofInt(1), dbserver::Value::ofText("again"), dbserver::Value::ofNull()},
        {dbserver::Value::ofInt(3), dbserver::Value::ofText("three"), dbserver::Value::ofNull()},
    };
    auto c = s->prepare("INSERT INTO e VALUES(?, ?, ?)");
    auto bindSet = [&](std::size_t n, ServerError& err) {
        for (std::size_t p = 0; p < sets[n].size(); ++p)
            if (!c->bind(static_cast<int>(p + 1), sets[n][p], err)) return false;
        return true;
    };
    std::vector<std::int64_t> rowids;
    auto afterSet = [&](std::size_t) { rowids.push_back(c->lastInsertRowid()); };
    ServerError err;
    std::size_t done = 99;
    EXPECT_FALSE(c->executeEach(sets.size(), bindSet, afterSet, done, err));
    EXPECT_EQ(err.code, 1) << err.text;  // unique constraint violated
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(c->rowCount(), 2);
    EXPECT_EQ(rowids, (std::vector<std::int64_t>{1, 2}));
    // The rest from the set after the refused one, on the same statement.
    std::size_t rest = 0;
    ASSERT_TRUE(c->executeEach(1, [&](std::size_t, ServerError& e) { return bindSet(3, e); }, nullptr, rest, err))
        << err.text;
    EXPECT_EQ(rest, 1u);
    EXPECT_EQ(rows(*s, "SELECT id || ':' || NVL(name, '-') || ':' || NVL(TO_CHAR(amount), '-') FROM e ORDER BY id"),
              "1:one:1.01|2:-:2.5|3:three:-");
    // A query is not run this way.
    auto q = s->prepare("SELECT id FROM e WHERE id = ?");
    EXPECT_FALSE(q->executeEach(1, [&](std::size_t, ServerError& e) { return q->bind(1, dbserver::Value::ofInt(1), e); },
                                nullptr, rest, err));
}

// Values bound in place (bindRef) for each set: every set keeps its own values though the caller reuses one buffer,
// an empty blob stays an empty blob (not NULL), and no binding outlives the run: the buffer is gone before the
// statement runs again, and then runs with nothing bound.
TEST_F(ServerFixture, ParameterSetsBoundInPlaceKeepTheirValuesAndNoBindingOutlivesTheRun) {
    auto s = logon("SCOTT", "tiger");
    run(*s, "CREATE TABLE r(id NUMBER, name VARCHAR2(20), b RAW(10))");
    auto c = s->prepare("INSERT INTO r VALUES(?, ?, ?)");
    ServerError err;
    std::size_t done = 0;
    {
        auto buffer = std::make_unique<std::string>();
        const std::vector<std::string> names = {"first", "second value", ""};
        auto bindSet = [&](std::size_t n, ServerError& e) {
            *buffer = names[n];
            using dbserver::ColumnRef, dbserver::Value;
            ColumnRef name = n == 2 ? ColumnRef{} : ColumnRef{Value::text, 0, 0, *buffer};
            ColumnRef bytes{Value::blob, 0, 0, n == 1 ? std::string_view() : std::string_view("\0\x01", 2)};
            return c->bindRef(1, ColumnRef{Value::integer, static_cast<std::int64_t>(n), 0, {}}, e) &&
                   c->bindRef(2, name, e) && c->bindRef(3, bytes, e);
        };
        ASSERT_TRUE(c->executeEach(names.size(), bindSet, nullptr, done, err)) << err.text;
    }
    EXPECT_EQ(done, 3u);
    ASSERT_TRUE(c->execute(err)) << err.text;
    EXPECT_EQ(rows(*s, "SELECT NVL(TO_CHAR(id), '-') || ':' || NVL(name, '-') || ':' || "
                       "CASE WHEN b IS NULL THEN '-' ELSE 'x' || TO_CHAR(LENGTH(b)) END FROM r ORDER BY 1"),
              "-:-:-|0:first:x2|1:second value:x0|2:-:x2");
}

TEST_F(ServerFixture, EngineErrorsCarryOracleNumbersAndTexts) {
    auto s = logon("SCOTT", "tiger");
    run(*s, "CREATE TABLE p(id NUMBER PRIMARY KEY, name VARCHAR2(10) NOT NULL)");
    run(*s, "CREATE TABLE c(id NUMBER, pid NUMBER REFERENCES p(id))");
    run(*s, "INSERT INTO p VALUES(1, 'a')");
    struct Case { const char* sql; int code; const char* text; };
    const Case cases[] = {
        {"INSERT INTO p VALUES(1, 'b')", 1, "ORA-00001: unique constraint (P.ID) violated"},
        {"INSERT INTO p VALUES(2, NULL)", 1400, "ORA-01400: cannot insert NULL into (\"P\".\"NAME\")"},
        {"INSERT INTO c VALUES(1, 99)", 2291, "ORA-02291: integrity constraint violated - parent key not found"},
        {"SELECT * FROM nosuch", 942, "ORA-00942: table or view does not exist"},
        {"SELECT nosuch FROM p", 904, "ORA-00904: invalid column name"},
        {"SELEKT 1 FROM dual", 900, "ORA-00900: invalid SQL statement"},
        {"INSERT INTO p VALUES(3, 'x', 'y')", 913, "ORA-00913: too many values"},
        {"INSERT INTO p VALUES(3)", 947, "ORA-00947: not enough values"},
        {"CREATE TABLE p(x NUMBER)", 955, "ORA-00955: name is already used by an existing object"},
        {"SELECT TO_NUMBER('12x') FROM dual", 1722, "ORA-01722: invalid number"},
        {"SELECT 'open FROM dual", 1756, "ORA-01756: quoted string not properly terminated"},
        {"SELECT 1 FROM dual; SELECT 2 FROM dual", 900, "ORA-00900: invalid SQL statement"},
    };
    for (const Case& c : cases) {
        ServerError err;
        EXPECT_FALSE(s->run(c.sql, err)) << c.sql;
        EXPECT_EQ(err.code, c.code) << c.sql << ": " << err.text;
        EXPECT_EQ(err.text, c.text) << c.sql;
    }
}

TEST_F(ServerFixture, FaultInjectionAndCallLog) {
    server->clearCallLog();  // the fixture's users were made through the log's "password record" point
    server->inject({"OCIStmtExecute", 2, 3114, 0});
    server->inject({"OCITransCommit", 1, 0, 2});
    ServerError err;
    EXPECT_EQ(server->hit("OCIStmtExecute", err), Outcome::ok);
    EXPECT_EQ(server->hit("OCIStmtFetch", err), Outcome::ok);
    EXPECT_EQ(server->hit("OCIStmtExecute", err), Outcome::error);
    EXPECT_EQ(err.code, 3114);
    EXPECT_EQ(err.text, "ORA-03114: not connected to ORACLE");
    EXPECT_EQ(server->hit("OCIStmtExecute", err), Outcome::ok);  // a fault fires once
    EXPECT_EQ(server->hit("OCITransCommit", err), Outcome::stillExecuting);
    EXPECT_EQ(server->hit("OCITransCommit", err), Outcome::stillExecuting);
    EXPECT_EQ(server->hit("OCITransCommit", err), Outcome::ok);
    EXPECT_EQ(server->callCount("OCIStmtExecute"), 3);
    EXPECT_EQ(server->callCount("OCITransCommit"), 3);
    EXPECT_EQ(server->callLog().size(), 7u);
    server->inject({"*", 1, 1013, 0});
    EXPECT_EQ(server->hit("anything", err), Outcome::error);
    EXPECT_EQ(err.code, 1013);
    server->inject({"x", 1, 1, 0});
    server->clearFaults();
    server->clearCallLog();
    EXPECT_EQ(server->hit("x", err), Outcome::ok);
    EXPECT_EQ(server->callLog().size(), 1u);
    EXPECT_EQ(server->callCount("OCIStmtExecute"), 0);  // cleared with the log
}

// A process that runs for ever keeps a bounded call log: the latest calls in order, and every entry's count.
TEST_F(ServerFixture, TheCallLogKeepsTheLatestCallsAndEveryCount) {
    ServerError err;
    server->clearCallLog();
    const int calls = 50000;
    for (int i = 0; i < calls; ++i) server->hit(i % 2 ? "odd" : "even", err);
    server->hit("last", err);
    std::vector<std::string> log = server->callLog();
    EXPECT_LE(log.size(), 4096u);
    EXPECT_GE(log.size(), 1000u);
    EXPECT_EQ(log.back(), "last");
    EXPECT_EQ(log[log.size() - 2], "odd");
    EXPECT_EQ(log[log.size() - 3], "even");
    EXPECT_EQ(server->callCount("even"), calls / 2);
    EXPECT_EQ(server->callCount("odd"), calls / 2);
    EXPECT_EQ(server->callCount("last"), 1);
}

TEST_F(ServerFixture, SessionsOnSeveralThreads) {
    {
        auto s = logon("SCOTT", "tiger");
        s->setAutoCommit(true);
        run(*s, "CREATE TABLE t(n NUMBER)");
    }
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            ServerError err;
            auto s = server->logon("SCOTT", "tiger", err);
            ASSERT_TRUE(s);
            for (int i = 0; i < 20; ++i) {
                auto c = s->prepare("INSERT INTO t VALUES(?)");
                ASSERT_TRUE(c->bind(1, dbserver::Value::ofInt(k * 100 + i), err));
                ASSERT_TRUE(c->execute(err, true)) << err.text;
                server->hit("insert", err);
            }
        });
    for (auto& t : threads) t.join();
    auto s = logon("SCOTT", "tiger");
    EXPECT_EQ(rows(*s, "SELECT count(*) FROM t"), "80");
    EXPECT_EQ(server->callCount("insert"), 80);
}

TEST_F(ServerFixture, LargeObjectQueriesCarryTheirRowOnlyWhereItChangesNothing) {
    auto s = logon("SCOTT", "tiger");
    run(*s, "CREATE TABLE d(id NUMBER, body CLOB)");
    run(*s, "INSERT INTO d VALUES(1, 'same')");
    run(*s, "INSERT INTO d VALUES(2, 'same')");
    ServerError err;
    struct Case { const char* sql; int columns; int rows; bool rowIds; };
    const Case cases[] = {
        {"SELECT body FROM d ORDER BY id", 1, 2, true},
        {"SELECT id, body FROM d WHERE id = 2", 2, 1, true},
        {"SELECT DISTINCT body FROM d", 1, 1, false},
        {"SELECT body, count(*) FROM d GROUP BY body", 2, 1, false},
        {"SELECT body FROM d UNION SELECT body FROM d", 1, 1, false},
        {"SELECT a.body FROM d a, d b WHERE a.id = b.id", 1, 2, false},
        {"SELECT 'x' || body FROM d", 1, 2, false},
    };
    for (const Case& c : cases) {
        auto cur = s->prepare(c.sql);
        ASSERT_TRUE(cur->execute(err)) << c.sql << ": " << err.text;
        EXPECT_EQ(cur->columnCount(), c.columns) << c.sql;
        int rows = 0;
        while (cur->fetch(err)) {
            ++rows;
            EXPECT_EQ(cur->currentRowId() != 0, c.rowIds) << c.sql;
        }
        EXPECT_EQ(rows, c.rows) << c.sql;
    }
    auto cur = s->prepare("SELECT body FROM d WHERE id = 2");
    ASSERT_TRUE(cur->execute(err) && cur->fetch(err));
    std::string schema, table, column;
    ASSERT_TRUE(cur->columnSource(0, schema, table, column));
    EXPECT_EQ(schema + "." + table + "." + column, "main.d.body");
    EXPECT_EQ(cur->currentRowId(), 2);
}

// Writers queue for the write lock as the server's sessions do: eight sessions on eight threads, each committing
// a hundred one-row transactions (auto-commit off, one read before each write as a client's lookups do), all land.
TEST_F(ServerFixture, WritersWaitForTheLockAndEveryTransactionLands) {
    {
        // Writers wait without a limit: the test is about every transaction landing, and on a loaded machine a
        // writer can queue behind seven others for longer than the default wait.
        ServerError settingErr;
        ASSERT_TRUE(server->setSetting("lock_timeout", "-1", settingErr)) << settingErr.text;
        auto s = logon("SCOTT", "tiger");
        run(*s, "CREATE TABLE t(thread NUMBER, n NUMBER)");
        ServerError err;
        ASSERT_TRUE(s->commit(err)) << err.text;
    }
    constexpr int kThreads = 8, kTransactions = 100;
    std::atomic<int> failures{0};
    std::string firstFailure;
    std::mutex failureLock;
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back([&, k] {
            ServerError err;
            auto s = server->logon("SCOTT", "tiger", err);
            auto fail = [&] {
                ++failures;
                std::lock_guard g(failureLock);
                if (firstFailure.empty()) firstFailure = err.text;
            };
            if (!s) return fail();
            for (int i = 0; i < kTransactions; ++i) {
                ServerError rollbackErr;
                auto look = s->prepare("SELECT count(*) FROM t WHERE thread = ?");
                auto ins = s->prepare("INSERT INTO t VALUES(?, ?)");
                if (!look->bind(1, dbserver::Value::ofInt(k), err) || !look->execute(err) || !look->fetch(err) || look->fetch(err) ||
                    !ins->bind(1, dbserver::Value::ofInt(k), err) || !ins->bind(2, dbserver::Value::ofInt(i), err) ||
                    !ins->execute(err) || !s->commit(err)) {
                    fail();
                    s->rollback(rollbackErr);
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << firstFailure;
    auto s = logon("SCOTT", "tiger");
    EXPECT_EQ(rows(*s, "SELECT count(*) FROM t"), std::to_string(kThreads * kTransactions));
    EXPECT_EQ(rows(*s, "SELECT count(DISTINCT thread * 1000 + n) FROM t"), std::to_string(kThreads * kTransactions));
}

// A value stored with more places than its column's scale is rounded by the server's own triggers: for a user who
// may only insert into another owner's table too, for a column added later, and for a table renamed and made
// again. A user cannot create a trigger under their names.
TEST_F(ServerFixture, ValuesAreStoredAtTheirColumnsScaleForEveryWriter) {
    auto scott = logon("SCOTT", "tiger");
    auto hr = logon("HR", "hr");
    ASSERT_TRUE(scott && hr);
    scott->setAutoCommit(true);
    hr->setAutoCommit(true);
    run(*scott, "CREATE TABLE pay (id INTEGER, amount NUMBER(10,2))");
    run(*scott, "GRANT INSERT, SELECT ON pay TO HR");
    run(*hr, "INSERT INTO SCOTT.pay VALUES (1, 1.005)");
    EXPECT_EQ(rows(*hr, "SELECT amount FROM SCOTT.pay WHERE id = 1"), "1.01");
    EXPECT_EQ(rows(*hr, "UPDATE SCOTT.pay SET amount = 2"), "ERR 1031");
    run(*scott, "ALTER TABLE pay ADD rate NUMBER(5,3)");
    EXPECT_EQ(rows(*scott, "SELECT COUNT(*) FROM pay"), "1");
    EXPECT_EQ(rows(*hr, "SELECT COUNT(*) FROM SCOTT.pay"), "1");
    run(*hr, "INSERT INTO SCOTT.pay VALUES (2, -3.14159, 0.12345)");
    EXPECT_EQ(rows(*scott, "SELECT amount || ' ' || rate FROM pay WHERE id = 2"), "-3.14 0.123");
    run(*scott, "ALTER TABLE pay RENAME TO old_pay");
    run(*scott, "CREATE TABLE pay (id INTEGER, amount NUMBER(10,1))");
    run(*scott, "INSERT INTO pay VALUES (3, 2.25)");
    run(*scott, "INSERT INTO old_pay VALUES (3, 2.225, 1)");
    EXPECT_EQ(rows(*scott, "SELECT amount FROM pay"), "2.3");
    EXPECT_EQ(rows(*scott, "SELECT amount FROM old_pay WHERE id = 3"), "2.23");
    ServerError err;
    EXPECT_FALSE(hr->run("CREATE TRIGGER zv_scale_x AFTER INSERT ON t BEGIN SELECT 1; END", err));
    EXPECT_FALSE(scott->run("CREATE TRIGGER zv_scale_x AFTER INSERT ON pay BEGIN SELECT 1; END", err));
}

// A column one session adds is there for every other session's next statement, whatever that session read
// before: an insert naming it (or giving a value for it by position) is taken, and its value is stored at the
// new column's scale, for the owner's other session and for a grantee alike.
TEST_F(ServerFixture, AColumnAddedInOneSessionIsSeenByTheNextStatementOfEveryOther) {
    // Oracle rounds a value to its column's scale, Ingres cuts it.
    struct Case { const char* dialect; const char* type; const char* add; const char* addNote; const char* rates; };
    for (Case c : {Case{"oracle", "NUMBER", "ALTER TABLE pay ADD rate NUMBER(6,3)",
                        "ALTER TABLE pay ADD note VARCHAR2(10)", "NULL|NULL|0.123|-2.718|1.235|0.013"},
                   Case{"ingres", "DECIMAL", "ALTER TABLE pay ADD COLUMN rate DECIMAL(6,3)",
                        "ALTER TABLE pay ADD COLUMN note VARCHAR(10)", "NULL|NULL|0.123|-2.718|1.234|0.012"}}) {
        SCOPED_TRACE(c.dialect);
        char tmpl[] = "/tmp/dbserver-alter-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        std::string folder = tmpl;
        ServerError err;
        ASSERT_TRUE(dbserver::Server::create(folder, c.dialect, err)) << err.text;
        auto other = dbserver::Server::open(folder, err);
        ASSERT_TRUE(other) << err.text;
        ASSERT_TRUE(other->addUser("SCOTT", "tiger", false, err)) << err.text;
        ASSERT_TRUE(other->addUser("HR", "hr", false, err)) << err.text;
        auto alter = other->logon("SCOTT", "tiger", err), owner = other->logon("SCOTT", "tiger", err),
             grantee = other->logon("HR", "hr", err);
        ASSERT_TRUE(alter && owner && grantee) << err.text;
        for (auto* s : {alter.get(), owner.get(), grantee.get()}) s->setAutoCommit(true);
        run(*alter, std::string("CREATE TABLE pay (id INTEGER, amount ") + c.type + "(10,2))");
        run(*alter, "GRANT INSERT, SELECT ON pay TO HR");
        // Both other sessions have read the table as it was before the column came.
        run(*owner, "INSERT INTO pay (id, amount) VALUES (1, 1)");
        run(*grantee, "INSERT INTO SCOTT.pay (id, amount) VALUES (2, 2)");
        run(*alter, c.add);
        run(*owner, "INSERT INTO pay (id, amount, rate) VALUES (3, 3, 0.12345)");
        run(*grantee, "INSERT INTO SCOTT.pay (id, rate) VALUES (4, -2.71828)");
        run(*alter, c.addNote);
        run(*owner, "INSERT INTO pay VALUES (5, 5, 1.2345, 'a')");
        run(*grantee, "INSERT INTO SCOTT.pay VALUES (6, 6, 0.0126, 'b')");
        EXPECT_EQ(rows(*alter, "SELECT rate FROM pay ORDER BY id"), c.rates);
        EXPECT_EQ(rows(*owner, "SELECT note FROM pay WHERE id > 4 ORDER BY id"), "a|b");
        alter.reset(), owner.reset(), grantee.reset(), other.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

// Users are one per name as the server compares names; PUBLIC and the engine's and server's reserved names are
// no one's; a dropped user's sessions end and a new user of its name holds none of its grants.
TEST_F(ServerFixture, UsersAreOnePerNameAndADroppedOneTakesItsGrantsAndSessions) {
    ServerError err;
    for (const char* name : {"Scott", "hr", "PUBLIC", "public", "main", "ZV_DICT", "sqlite_x"}) {
        EXPECT_FALSE(server->addUser(name, "pw", false, err)) << name;
        EXPECT_NE(err.text.find("refused"), std::string::npos) << err.text;
    }
    auto scott = logon("SCOTT", "tiger");
    run(*scott, "CREATE TABLE pay (a NUMBER)");
    run(*scott, "GRANT SELECT ON pay TO HR");
    ServerError done;
    ASSERT_TRUE(scott->commit(done)) << done.text;
    auto hr = logon("HR", "hr");
    EXPECT_EQ(rows(*hr, "SELECT count(*) FROM scott.pay"), "0");
    ASSERT_TRUE(server->dropUser("hr", err)) << err.text;  // as the server compares names
    EXPECT_EQ(rows(*hr, "SELECT count(*) FROM scott.pay"), "ERR 1012");  // not logged on any more
    ASSERT_TRUE(server->addUser("HR", "hr2", false, err)) << err.text;
    auto again = logon("HR", "hr2");
    // Holding nothing on it, the new HR is told the table is not there, as Oracle tells a table one may not see.
    EXPECT_EQ(rows(*again, "SELECT count(*) FROM scott.pay"), "ERR 942");
    EXPECT_FALSE(server->dropUser("nobody", err));
}

// What a session holds of the engine's schemas, in bytes (the engine reads every attached schema whole).
static int schemaBytes(dbserver::Session& s) {
    int used = 0, highest = 0;
    sqlite3_db_status(s.engine(), SQLITE_DBSTATUS_SCHEMA_USED, &used, &highest, 0);
    return used;
}

// One user's large schema is no part of another's logon: an owner the user reaches through no grant is attached
// empty, and its file is read only by a statement that names it, reads the catalog or follows a grant.
TEST_F(ServerFixture, AnotherUsersLargeSchemaIsNotReadAtLogon) {
    auto before = logon("SCOTT", "tiger");
    EXPECT_EQ(rows(*before, "SELECT count(*) FROM dual"), "1");
    const int small = schemaBytes(*before);
    auto hr = logon("HR", "hr");
    for (int t = 0; t < 200; ++t) {
        std::string sql = "CREATE TABLE wide" + std::to_string(t) + " (";
        for (int c = 0; c < 20; ++c) sql += (c ? ", col" : "col") + std::to_string(c) + " VARCHAR2(30)";
        run(*hr, sql + ")");
    }
    ServerError err;
    ASSERT_TRUE(hr->commit(err)) << err.text;

    // A DBA reaches every owner: its logon reads HR's schema, which is what the measure shows.
    auto dba = logon("SYSTEM", "manager");
    EXPECT_EQ(rows(*dba, "SELECT count(*) FROM dual"), "1");
    const int withHr = schemaBytes(*dba);
    ASSERT_GT(withHr, small + 200 * 1000) << "the measure does not see a schema read";

    auto scott = logon("SCOTT", "tiger");
    EXPECT_EQ(rows(*scott, "SELECT count(*) FROM dual"), "1");
    EXPECT_EQ(rows(*scott, "INSERT INTO dual VALUES ('Y')"), "");
    EXPECT_LT(schemaBytes(*scott), small + 200 * 1000);
    EXPECT_STREQ(sqlite3_db_filename(scott->engine(), "HR"), "");  // attached empty
    // Named within a transaction that wrote (the engine attaches only between transactions): nothing there is
    // SCOTT's, as Oracle says of a table one holds no privilege on.
    EXPECT_EQ(rows(*scott, "SELECT count(*) FROM HR.wide7"), "ERR 942");
    ASSERT_TRUE(scott->commit(err)) << err.text;

    // A grant reaches HR: its file is attached at SCOTT's next statement, and the catalog lists the table.
    run(*hr, "GRANT SELECT ON wide7 TO scott");
    ASSERT_TRUE(hr->commit(err)) << err.text;
    EXPECT_EQ(rows(*scott, "SELECT count(*) FROM HR.wide7"), "0");
    EXPECT_EQ(rows(*scott, "SELECT table_name FROM all_tables WHERE owner = 'HR'"), "WIDE7");
    EXPECT_STRNE(sqlite3_db_filename(scott->engine(), "HR"), "");
    EXPECT_GT(schemaBytes(*scott), small + 200 * 1000);
}

// The largest schema object: a definition past the setting is refused before it runs, whether one CREATE writes
// it or an ALTER TABLE grows a table's definition past it; nothing of the refused statement stays.
TEST_F(ServerFixture, ADefinitionPastTheLargestSchemaObjectIsRefusedWhole) {
    ServerError err;
    ASSERT_TRUE(server->setSetting("schema_object_limit_kb", "2", err)) << err.text;
    auto s = logon("SCOTT", "tiger");
    std::string columns;
    for (int c = 0; c < 12; ++c)
        columns += (c ? ", a_long_column_name_" : "a_long_column_name_") + std::to_string(c) + " NUMBER";
    run(*s, "CREATE TABLE t (" + columns + ")");  // 1.3 KB as the engine keeps it
    const std::string grow = "ALTER TABLE t ADD (b VARCHAR2(900) DEFAULT '" + std::string(850, 'x') + "')";
    EXPECT_FALSE(s->run(grow, err));  // 0.9 KB: under the limit alone, past it with the table's
    EXPECT_NE(err.text.find("schema_object_limit_kb"), std::string::npos) << err.text;
    EXPECT_FALSE(s->run("CREATE VIEW v AS SELECT '" + std::string(2100, 'y') + "' AS c FROM dual", err));
    EXPECT_NE(err.text.find("largest schema object"), std::string::npos) << err.text;
    EXPECT_EQ(rows(*s, "SELECT count(*) FROM all_tab_columns WHERE owner = 'SCOTT' AND table_name = 'T'"), "12");
    EXPECT_EQ(rows(*s, "SELECT count(*) FROM all_views WHERE owner = 'SCOTT'"), "0");
    ASSERT_TRUE(server->setSetting("schema_object_limit_kb", "0", err)) << err.text;
    run(*s, grow);
    EXPECT_EQ(rows(*s, "SELECT count(*) FROM all_tab_columns WHERE owner = 'SCOTT' AND table_name = 'T'"), "13");
}

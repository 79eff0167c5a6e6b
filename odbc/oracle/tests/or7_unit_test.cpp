// The Oracle 7 driver in process against scratch servers: its tables (errors, connect text, packet sizes, ROWID
// text, types), its keywords, the logon, deferred parses, polling of calls that would block (synchronous and
// asynchronous), the ROWID of option 1048, the packet-size option, procedure result sets and a cancel from a
// second thread.
#include <ui/modal.h>
#include <ui/script.h>

#include "or7.h"
#include "setup_pages.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include "odbc_scratch_ini.h"
#include <odbcinst.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

TEST(Or7Tables, EveryOracleNumberPostsAnError) {
    struct Case { int code; int index; };
    // Unlike the Oracle 8 driver, nothing is left unposted and nothing is a warning.
    const Case cases[] = {{0, kaErrGeneral},      {1403, kaErrGeneral},   {3123, kaErrGeneral},
                          {1927, kaErrGeneral},   {24333, kaErrGeneral},  {1017, kaErrAuthorization},
                          {942, kaErrNoSuchTable}, {1, kaErrIntegrity},   {1013, kaErrCancelled},
                          {12154, kaErrGeneral}};
    for (const Case& c : cases) EXPECT_EQ(or7ErrorIndex(c.code), c.index) << c.code;
}

TEST(Or7Tables, ConnectTextAndPacketSizes) {
    struct Case { const char* user; const char* password; const char* server; std::uint32_t packet; const char* text; };
    const Case cases[] = {
        {"SCOTT", "tiger", "T:host:orcl", 4096, "SCOTT/tiger@T:host:orcl,4096"},
        {"SCOTT", "tiger", "T:host", 4096, "SCOTT/tiger@T:host:,4096"},
        {"SCOTT", "tiger", "t:host:orcl", 1024, "SCOTT/tiger@t:host:orcl,1024"},
        {"SCOTT", "tiger", "T:host:orcl", 60000, "SCOTT/tiger@T:host:orcl"},  // not a size the client takes
        {"SCOTT", "tiger", "ORA", 4096, "SCOTT/tiger@ORA"},                    // not a TCP address
        {"SCOTT", "", "ORA", 0, "SCOTT@ORA"},
        {" / ", "ignored", "", 0, " / "},                                      // an operating-system logon
    };
    for (const Case& c : cases) EXPECT_EQ(or7ConnectText(c.user, c.password, c.server, c.packet), c.text) << c.text;
    struct Size { std::uint32_t asked, taken; };
    for (Size s : {Size{0, 1024}, Size{1536, 1024}, Size{1537, 2048}, Size{3072, 2048}, Size{3073, 4096},
                   Size{6144, 4096}, Size{6145, 8192}, Size{65535, 8192}})
        EXPECT_EQ(or7NearestPacketSize(s.asked), s.taken) << s.asked;
}

TEST(Or7Tables, RowidTextAndTypeTable) {
    EXPECT_EQ(or7RowidText(0xABCD, 0x12, 1), "0000ABCD.0012.0001");
    EXPECT_EQ(or7RowidText(0xFFFFFFFFu, 0xFFFF, 0xFFFF).size(), 18u);
    ASSERT_EQ(sizeof kOr7Types / sizeof kOr7Types[0], 8u);
    for (const KaTypeInfoRow& r : kOr7Types) {
        EXPECT_STRNE(r.typeName, "CLOB");
        EXPECT_STRNE(r.typeName, "BLOB");
        if (std::string(r.typeName) == "DATE") {
            EXPECT_STREQ(r.literalSuffix, "' }");
        }
        if (std::string(r.typeName) == "VARCHAR2") {
            EXPECT_EQ(r.columnSize, 2000);
        }
    }
}

// A whole-value target of getData.
BaseOutString outString(char* buf, SQLLEN size, SQLLEN* len) {
    BaseOutString out;
    out.buffer = buf;
    out.bufferLength = size;
    out.lengthPtr = out.indicatorPtr = len;
    return out;
}

class Or7Test : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/or7-unit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir + "/s", "oracle", err));
        server = dbserver::Server::open(dir + "/s", err);
        ASSERT_TRUE(server && server->addUser("SCOTT", "tiger", false, err));
        std::ofstream(dir + "/odbcinst.ini") << "[Oracle 7]\nDriver=/nonexistent\n";
        std::ofstream(dir + "/odbc.ini") << "";
        ASSERT_TRUE(zv::testing::useScratchOdbcIni(dir));
    }
    void TearDown() override {
        scope.reset();
        conn.reset();
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Logs on with extra keywords; the connection's errors go to its list.
    KaStatus logon(const std::string& extra = "", const char* password = "tiger") {
        scope.reset();
        conn = std::make_unique<Or7Connection>(&env);
        scope = std::make_unique<KaErrorScope>(&conn->errorList());
        conn->errorList().setStringLoader([](unsigned id, char* buf, std::size_t size) {
            return static_cast<int>(loadDriverString(buf, size, static_cast<unsigned short>(id)));
        });
        KaValueParser p;
        EXPECT_TRUE(p.parse("SRVR=" + dir + "/s;UID=scott;PWD=" + password + ";" + extra));
        if (conn->connectInit(p) != KA_OK) return KA_FAIL;
        return conn->connectLogon();
    }
    Or7Statement* statement() {
        BaseStatement* s = nullptr;
        EXPECT_EQ(conn->allocStatement(&s), KA_OK);
        return dynamic_cast<Or7Statement*>(s);
    }
    KaStatus prepare(Or7Statement* s, const std::string& text) {
        BaseSqlString sql(text);
        return s->prepareCompile(sql);
    }
    KaStatus run(const std::string& text) {
        Or7Statement* s = statement();
        if (prepare(s, text) != KA_OK) return KA_FAIL;
        return s->executePreparedStmt();
    }
    // The first column of a one-row query's row as text ("" when the query fails).
    std::string firstValue(const std::string& text) {
        Or7Statement* s = statement();
        bool found = false;
        if (prepare(s, text) != KA_OK || s->executePreparedStmt() != KA_OK || s->fetchRow(found) != KA_OK) return "";
        char buf[64];
        SQLLEN len = 0;
        BaseOutString out = outString(buf, sizeof buf, &len);
        if (s->getData(1, SQL_C_CHAR, out) != KA_OK || len < 0) return "";
        return std::string(buf, static_cast<std::size_t>(len));
    }
    std::string lastState() {
        const BaseErrorList& l = conn->errorList();
        return l.count() ? l.at(l.count() - 1)->sqlState() : "";
    }

    std::string dir;
    std::shared_ptr<dbserver::Server> server;
    BaseEnv env{14};
    std::unique_ptr<Or7Connection> conn;
    std::unique_ptr<KaErrorScope> scope;
};

TEST_F(Or7Test, KeywordsInTheirOrderAndForm) {
    conn = std::make_unique<Or7Connection>(&env);
    KaErrorScope s(&conn->errorList());
    KaValueParser p;
    ASSERT_TRUE(p.parse("SRVR=X;LTO=0 - NoWait;DB2=1;PS=4096;SSC=1;KWS=1;PA=1;PRR=1;AST=abc;EAWT=1;COP=0;"
                        "ColumnNamesAsSpecified=0"));
    ASSERT_EQ(conn->connectInit(p), KA_OK);
    EXPECT_EQ(conn->lockTimeOut(), 0);
    EXPECT_EQ(conn->packetSize(), 4096u);
    EXPECT_EQ(conn->asyncSleepTime(), 10u);  // not a number: the default
    EXPECT_EQ(conn->options(), or7ServerNameFound | or7Db2 | or7SlowSpecialColumns | or7KeepWhiteSpace |
                                   or7ParamArray | or7ProcedureRetResults | or7EnableAsyncWithThreads);
    KaValueParser defaults;
    ASSERT_TRUE(defaults.parse("SRVR=X"));
    ASSERT_EQ(conn->connectInit(defaults), KA_OK);
    EXPECT_EQ(conn->lockTimeOut(), -1);
    EXPECT_EQ(conn->packetSize(), 60000u);
    EXPECT_EQ(conn->asyncSleepTime(), 10u);
    EXPECT_EQ(conn->options(), or7ServerNameFound | or7ColumnNamesAsSpecified | or7CallOpinit);
    for (const char* bad : {"AS=99999", "AS=x", "LTO=never", "PS=-1"}) {
        KaValueParser b;
        ASSERT_TRUE(b.parse(bad));
        EXPECT_EQ(conn->connectInit(b), KA_FAIL) << bad;
    }
}

TEST_F(Or7Test, LogonAnswersAndWrongPassword) {
    ASSERT_EQ(logon("", "lion"), KA_FAIL);
    EXPECT_EQ(lastState(), "28000");
    EXPECT_EQ(conn->errorList().at(0)->nativeCode(), 1017);
    EXPECT_NE(conn->errorList().at(0)->messageText().find("ORA-01017"), std::string::npos);
    // Asynchronous execution with threads only when the data source allows it.
    ASSERT_EQ(logon(), KA_OK);
    EXPECT_FALSE(conn->flags & kaConnAsyncAllowed);
    ASSERT_EQ(logon("EAWT=1"), KA_OK);
    EXPECT_EQ(conn->sessionUser(), "SCOTT");
    EXPECT_EQ(conn->logonKind(), 2);
    EXPECT_EQ(conn->isolationLevel(), 3);
    EXPECT_TRUE(conn->flags & kaConnAsyncAllowed);
    EXPECT_FALSE(conn->nonBlocking());  // switched back after the probe
    BaseInfoValue v;
    BaseInfoValType t;
    ASSERT_EQ(conn->getAskedForInfo(18, v, t), KA_OK);
    EXPECT_EQ(v.text, "07.30.0000");
    ASSERT_EQ(conn->getAskedForInfo(72, v, t), KA_OK);
    EXPECT_EQ(v.number, 10u);
    ASSERT_EQ(conn->getAskedForInfo(98, v, t), KA_OK);
    EXPECT_EQ(t, kaInfoNone);  // left to the framework
    // Serializable through a SET TRANSACTION statement: level 2 and its answers; back to read committed.
    ASSERT_EQ(conn->setConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, 0), KA_OK);
    EXPECT_EQ(conn->isolationLevel(), 2);
    ASSERT_EQ(conn->getAskedForInfo(18, v, t), KA_OK);
    EXPECT_EQ(v.text, "07.20.0000");
    ASSERT_EQ(conn->setConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, 0), KA_OK);
    EXPECT_EQ(conn->isolationLevel(), 3);
    ASSERT_EQ(conn->getAskedForInfo(1021, v, t), KA_OK);
    EXPECT_EQ(v.number, 1u);
    ASSERT_EQ(logon("DB2=1"), KA_OK);
    ASSERT_EQ(conn->getAskedForInfo(1021, v, t), KA_OK);
    EXPECT_EQ(v.number, 65535u);
    // Auto-commit off and on through the login; a rollback undoes what was not committed.
    ASSERT_EQ(conn->setConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0), KA_OK);
    ASSERT_EQ(run("CREATE TABLE tx(n NUMBER)"), KA_OK);
    ASSERT_EQ(conn->endTransaction(SQL_COMMIT), KA_OK);
    ASSERT_EQ(run("INSERT INTO tx VALUES (1)"), KA_OK);
    ASSERT_EQ(conn->endTransaction(SQL_ROLLBACK), KA_OK);
    EXPECT_EQ(firstValue("SELECT COUNT(*) FROM tx"), "0");
}

// The functions offered are the ones the library exports: bulk operations too (each operation answers HYC00),
// SQLDescribeParam only when the data source turns it on.
TEST_F(Or7Test, OfferedFunctionsAreTheOnesThatWork) {
    ASSERT_EQ(logon(), KA_OK);
    struct Case { SQLUSMALLINT function; bool supported; };
    for (Case c : {Case{SQL_API_SQLEXECDIRECT, true}, Case{SQL_API_SQLBINDPARAMETER, true},
                   Case{SQL_API_SQLBULKOPERATIONS, true}, Case{SQL_API_SQLDESCRIBEPARAM, false}}) {
        bool supported = !c.supported;
        ASSERT_EQ(conn->isFunctionSupported(c.function, supported), KA_OK);
        EXPECT_EQ(supported, c.supported) << c.function;
    }
}

TEST_F(Or7Test, QueriesParseAtPrepareOtherStatementsAtExecute) {
    ASSERT_EQ(logon(), KA_OK);
    Or7Statement* s = statement();
    EXPECT_EQ(prepare(s, "SELECT n FROM nosuch"), KA_FAIL);
    EXPECT_EQ(lastState(), "42S02");
    ASSERT_EQ(prepare(s, "DELETE FROM nosuch"), KA_OK);
    EXPECT_TRUE(s->deferred());
    EXPECT_EQ(s->executePreparedStmt(), KA_FAIL);
    EXPECT_EQ(lastState(), "42S02");
    // With a lock timeout of 0 a query that locks its rows does not wait for them.
    ASSERT_EQ(run("CREATE TABLE locked(n NUMBER)"), KA_OK);
    ASSERT_EQ(prepare(s, "SELECT n FROM locked FOR UPDATE"), KA_OK);
    EXPECT_EQ(s->preparedText(), "SELECT n FROM locked FOR UPDATE");
    ASSERT_EQ(logon("LTO=0 - NoWait"), KA_OK);
    s = statement();
    ASSERT_EQ(prepare(s, "SELECT n FROM locked FOR UPDATE"), KA_OK);
    EXPECT_EQ(s->preparedText(), "SELECT n FROM locked FOR UPDATE NOWAIT");
    ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    // A long literal of more than 2000 characters travels as a LONG parameter.
    ASSERT_EQ(run("CREATE TABLE memo(id NUMBER, note LONG)"), KA_OK);
    std::string note(2500, 'q');
    ASSERT_EQ(prepare(s, "INSERT INTO memo VALUES(1, '" + note + "')"), KA_OK);
    EXPECT_EQ(s->preparedText().find(note), std::string::npos);
    ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    ASSERT_EQ(prepare(s, "SELECT note FROM memo"), KA_OK);
    ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    bool found = false;
    ASSERT_EQ(s->fetchRow(found), KA_OK);
    ASSERT_TRUE(found);
    char buf[3000];
    SQLLEN len = 0;
    BaseOutString out = outString(buf, sizeof buf, &len);
    ASSERT_EQ(s->getData(1, SQL_C_CHAR, out), KA_OK);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), note);

    // A long literal of hexadecimal digits: text for a LONG column, bytes for a LONG RAW one.
    ASSERT_EQ(run("CREATE TABLE pic(id NUMBER, bytes LONG RAW)"), KA_OK);
    std::string digits;
    for (int i = 0; i < 2400; ++i) digits += "0123456789ABCDEF"[i % 16];
    ASSERT_EQ(run("INSERT INTO memo VALUES(2, '" + digits + "')"), KA_OK);
    ASSERT_EQ(run("INSERT INTO pic (id, bytes) VALUES(1, '" + digits + "')"), KA_OK);
    for (const char* query : {"SELECT note FROM memo WHERE id = 2", "SELECT bytes FROM pic"}) {
        ASSERT_EQ(prepare(s, query), KA_OK);
        ASSERT_EQ(s->executePreparedStmt(), KA_OK);
        ASSERT_EQ(s->fetchRow(found), KA_OK);
        ASSERT_TRUE(found);
        BaseOutString text = outString(buf, sizeof buf, &len);
        ASSERT_EQ(s->getData(1, SQL_C_CHAR, text), KA_OK);  // bytes come back as hexadecimal text
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), digits) << query;
    }
    ASSERT_EQ(prepare(s, "SELECT LENGTH(bytes) FROM pic"), KA_OK);
    ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    ASSERT_EQ(s->fetchRow(found), KA_OK);
    BaseOutString size = outString(buf, sizeof buf, &len);
    ASSERT_EQ(s->getData(1, SQL_C_CHAR, size), KA_OK);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), "1200");  // stored as 1200 bytes
}

TEST_F(Or7Test, BlockedCallsArePolledWithTheirPause) {
    ASSERT_EQ(logon("AST=20;EAWT=1"), KA_OK);
    ASSERT_EQ(run("CREATE TABLE polled(n NUMBER(2))"), KA_OK);
    // One statement switches the login to non-blocking mode; from then on the server's "still executing" comes
    // back to the driver.
    Or7Statement* a = statement();
    ASSERT_EQ(a->setStmtOption(SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, 0), KA_OK);
    ASSERT_TRUE(conn->nonBlocking());

    Or7Statement* s = statement();  // synchronous: the driver waits, pausing AsyncSleepTime between tries
    ASSERT_EQ(prepare(s, "UPDATE polled SET n = 7"), KA_OK);
    server->clearCallLog();
    server->inject({"OCIStmtExecute", 1, 0, 3});
    std::uint64_t sleeps = or7SleepCount(), ms = or7SleptMilliseconds();
    ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    EXPECT_FALSE(s->stillExecuting);
    EXPECT_EQ(or7SleepCount() - sleeps, 3u);
    EXPECT_EQ(or7SleptMilliseconds() - ms, 60u);
    EXPECT_EQ(server->callCount("OCIStmtExecute"), 4);

    for (bool query : {false, true}) {  // asynchronous: told three times that it still runs
        ASSERT_EQ(prepare(a, query ? "SELECT n FROM polled" : "INSERT INTO polled VALUES (8)"), KA_OK);
        a->asyncEnable = SQL_ASYNC_ENABLE_ON;
        server->inject({"OCIStmtExecute", 1, 0, 3});
        int stillRunning = 0;
        for (int polls = 0; polls < 10; ++polls) {
            a->stillExecuting = false;
            ASSERT_EQ(a->executePreparedStmt(), KA_OK);
            if (!a->stillExecuting) break;
            ++stillRunning;
        }
        EXPECT_EQ(stillRunning, 3) << query;
        if (query) {
            bool found = false;
            ASSERT_EQ(a->fetchRow(found), KA_OK);
            EXPECT_TRUE(found);
        }
    }
    // A commit that would block is polled too.
    server->inject({"OCITransCommit", 1, 0, 2});
    EXPECT_EQ(conn->endTransaction(SQL_COMMIT), KA_OK);
}

TEST_F(Or7Test, RowidOfTheLastInsertAndRowCounts) {
    ASSERT_EQ(logon(), KA_OK);
    ASSERT_EQ(run("CREATE TABLE t(n NUMBER(5))"), KA_OK);
    Or7Statement* s = statement();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (" + std::to_string(i) + ")"), KA_OK);
        ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    }
    char buf[32];
    SQLINTEGER len = 0;
    bool handled = false;
    ASSERT_EQ(s->getStmtOption(1048, buf, sizeof buf, &len, handled), KA_OK);
    ASSERT_TRUE(handled);
    EXPECT_EQ(len, 18);
    EXPECT_STREQ(buf, "00000000.0003.0001");  // the third row of the table
    // A short buffer: the first characters, a terminating zero and a truncation warning.
    conn->errorList().clear();
    ASSERT_EQ(s->getStmtOption(1048, buf, 10, &len, handled), KA_OK);
    EXPECT_STREQ(buf, "00000000.");
    EXPECT_EQ(len, 18);
    EXPECT_EQ(lastState(), "01004");

    ASSERT_EQ(prepare(s, "UPDATE t SET n = n + 1 WHERE n >= 1"), KA_OK);
    ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    SQLLEN rows = 0;
    ASSERT_EQ(s->rowCount(rows), KA_OK);
    EXPECT_EQ(rows, 2);
    // Not an insert: the option is the framework's.
    handled = false;
    s->getStmtOption(1048, buf, sizeof buf, &len, handled);
    EXPECT_FALSE(handled);
}

TEST_F(Or7Test, PacketSizeOptionTakesTheNearestSupportedSize) {
    ASSERT_EQ(logon(), KA_OK);
    conn->errorList().clear();
    ASSERT_EQ(conn->setConnectOption(SQL_ATTR_PACKET_SIZE, 3000, 0), KA_OK);
    EXPECT_EQ(conn->packetSize(), 2048u);
    ASSERT_EQ(conn->errorList().count(), 1u);
    const BaseError* w = conn->errorList().at(0);
    EXPECT_TRUE(w->isWarning());
    EXPECT_STREQ(w->sqlState(), "01S02");
    EXPECT_NE(w->messageText().find("SQL_PACKET_SIZE has been set to closest supported value"), std::string::npos)
        << w->messageText();
    conn->errorList().clear();
    ASSERT_EQ(conn->setConnectOption(SQL_ATTR_PACKET_SIZE, 8192, 0), KA_OK);
    EXPECT_EQ(conn->packetSize(), 8192u);
    EXPECT_TRUE(conn->errorList().isEmpty());
    // Set before connecting, it outlives the data source's default but not a size the data source names.
    Or7Connection fresh(&env);
    KaErrorScope s(&fresh.errorList());
    ASSERT_EQ(fresh.setConnectOption(SQL_ATTR_PACKET_SIZE, 5000, 0), KA_OK);
    KaValueParser p;
    ASSERT_TRUE(p.parse("SRVR=T:host:orcl"));
    ASSERT_EQ(fresh.connectInit(p), KA_OK);
    EXPECT_EQ(fresh.packetSize(), 4096u);
    ASSERT_TRUE(p.parse("SRVR=T:host:orcl;PS=1024"));
    ASSERT_EQ(fresh.connectInit(p), KA_OK);
    EXPECT_EQ(fresh.packetSize(), 1024u);
}

TEST_F(Or7Test, ProcedureCursorArgumentsBecomeResultSets) {
    ASSERT_EQ(logon("PRR=1"), KA_OK);
    ASSERT_EQ(run("CREATE TABLE emp(id NUMBER, name VARCHAR2(10))"), KA_OK);
    ASSERT_EQ(run("INSERT INTO emp VALUES (1, 'ANN')"), KA_OK);
    ASSERT_EQ(run("INSERT INTO emp VALUES (2, 'BOB')"), KA_OK);
    ASSERT_EQ(run("CREATE PROCEDURE staff(p_min IN NUMBER, p_up OUT SYS_REFCURSOR, p_down OUT SYS_REFCURSOR) AS "
                  "BEGIN OPEN p_up FOR SELECT name FROM emp WHERE id >= p_min ORDER BY id; "
                  "OPEN p_down FOR SELECT id FROM emp ORDER BY id DESC; END;"),
              KA_OK);
    Or7Statement* s = statement();
    ASSERT_EQ(prepare(s, "BEGIN staff(1); END;"), KA_OK);
    EXPECT_EQ(s->preparedText(), "BEGIN staff(1, :C1, :C2); END;");
    ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    ASSERT_EQ(s->calcNumResultCols(), KA_OK);
    ASSERT_EQ(s->numResultCols(), 1);
    std::vector<std::string> names;
    char buf[16];
    SQLLEN len = 0;
    for (bool found = true; found;) {
        ASSERT_EQ(s->fetchRow(found), KA_OK);
        if (!found) break;
        BaseOutString out = outString(buf, sizeof buf, &len);
        ASSERT_EQ(s->getData(1, SQL_C_CHAR, out), KA_OK);
        names.emplace_back(buf, static_cast<std::size_t>(len));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ANN", "BOB"}));
    bool more = false;
    ASSERT_EQ(s->moreResults(more), KA_OK);
    ASSERT_TRUE(more);
    bool found = false;
    ASSERT_EQ(s->fetchRow(found), KA_OK);
    ASSERT_TRUE(found);
    BaseOutString out = outString(buf, sizeof buf, &len);
    ASSERT_EQ(s->getData(1, SQL_C_CHAR, out), KA_OK);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), "2");
    ASSERT_EQ(s->moreResults(more), KA_OK);
    EXPECT_FALSE(more);

    // Without ProcedureRetResults such a call is refused at prepare.
    ASSERT_EQ(logon(), KA_OK);
    s = statement();
    EXPECT_EQ(prepare(s, "BEGIN staff(1); END;"), KA_FAIL);
    EXPECT_NE(conn->errorList().at(0)->messageText().find("Procedure Returns Results"), std::string::npos);
}

// SQLDescribeParam on a procedure block answers from the routine's own arguments: a function's result for the
// marker it is assigned to, each other marker from the argument in its place.
TEST_F(Or7Test, ProcedureParametersAreDescribedFromTheRoutine) {
    ASSERT_EQ(logon(), KA_OK);
    ASSERT_EQ(run("CREATE TABLE staff(id NUMBER(5), dept NUMBER(3))"), KA_OK);
    ASSERT_EQ(run("CREATE FUNCTION head_count(p_dept IN NUMBER) RETURN NUMBER AS BEGIN "
                  "RETURN (SELECT count(*) FROM staff WHERE dept = p_dept); END;"),
              KA_OK);
    ASSERT_EQ(run("CREATE PROCEDURE shift(p_day IN OUT DATE, p_bytes IN OUT RAW, p_long OUT VARCHAR2) AS BEGIN "
                  "p_day := p_day + 1; p_bytes := p_bytes || p_bytes; p_long := 'x'; END;"),
              KA_OK);
    struct Case { const char* sql; int param; SQLSMALLINT type; SQLULEN size; };
    const Case cases[] = {
        {"BEGIN ? := head_count(?); END;", 1, SQL_DOUBLE, 15},
        {"BEGIN ? := head_count(?); END;", 2, SQL_DOUBLE, 15},
        {"BEGIN shift(?, ?, ?); END;", 1, SQL_TYPE_TIMESTAMP, 19},
        {"BEGIN shift(?, ?, ?); END;", 2, SQL_VARBINARY, 2000},
        {"BEGIN shift(?, ?, ?); END;", 3, SQL_VARCHAR, 16000},  // 4000 characters of up to 4 bytes
    };
    for (const Case& c : cases) {
        Or7Statement* s = statement();
        ASSERT_EQ(prepare(s, c.sql), KA_OK) << c.sql;
        SQLSMALLINT type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        ASSERT_EQ(s->doDescrParam(c.param, type, size, digits, nullable), KA_OK) << c.sql << " " << c.param;
        EXPECT_EQ(type, c.type) << c.sql << " " << c.param;
        EXPECT_EQ(size, c.size) << c.sql << " " << c.param;
        EXPECT_EQ(digits, 0);
        EXPECT_EQ(nullable, SQL_NULLABLE);
    }
    // A call of a routine the server does not have is refused with the server's error.
    Or7Statement* s = statement();
    ASSERT_EQ(prepare(s, "BEGIN nosuch(?); END;"), KA_OK);
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    conn->errorList().clear();
    EXPECT_EQ(s->doDescrParam(1, type, size, digits, nullable), KA_FAIL);
    ASSERT_GE(conn->errorList().count(), 1u);
    EXPECT_EQ(conn->errorList().at(0)->nativeCode(), 4043);
}

TEST_F(Or7Test, CancelFromAnotherThreadStopsTheRunningCall) {
    ASSERT_EQ(logon("AST=5;AUT=0"), KA_OK);
    ASSERT_EQ(run("CREATE TABLE t(n NUMBER)"), KA_OK);
    Or7Statement* s = statement();
    // No call runs: no break is sent. (The framework ends each function a cancel reached with endServerCancel.)
    s->cancelServerOp();
    EXPECT_EQ(s->breaksSent(), 0);
    s->endServerCancel();
    ASSERT_EQ(s->setStmtOption(SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, 0), KA_OK);
    s->asyncEnable = SQL_ASYNC_ENABLE_OFF;  // the login is non-blocking, the statement waits itself
    ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (1)"), KA_OK);
    server->clearCallLog();
    server->inject({"OCIStmtExecute", 1, 0, 1000000});
    KaStatus result = KA_OK;
    std::string state;
    std::thread worker([&] {
        BaseErrorList list;
        KaErrorScope inWorker(&list);
        result = s->executePreparedStmt();
        if (list.count()) state = list.at(0)->sqlState();
    });
    // Cancel once the server has seen the call retried a few times (two minutes without that fail the test).
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (server->callCount("OCIStmtExecute") < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(server->callCount("OCIStmtExecute"), 3) << "the call was not retried before the cancel";
    s->cancelServerOp();
    s->cancelServerOp();  // a second cancel sends no second break
    worker.join();
    server->clearFaults();
    EXPECT_EQ(result, KA_FAIL);
    EXPECT_EQ(state, "HY008");
    EXPECT_LE(s->breaksSent(), 1);
    EXPECT_LT(server->callCount("OCIStmtExecute"), 1000);
    // The function's end ends the cancel: the next execution starts afresh.
    s->endServerCancel();
    EXPECT_EQ(s->executePreparedStmt(), KA_OK);
}

// A cancel that comes after the function began and before the call that runs its statement (SQLExecDirect still
// preparing its text) stops the function: each call it makes is refused with HY008 until the function's end,
// and no statement runs. Then the next function runs whole.
TEST_F(Or7Test, ACancelBeforeThePrepareStopsTheFunctionUntilItsEnd) {
    ASSERT_EQ(logon(), KA_OK);
    ASSERT_EQ(run("CREATE TABLE t(n NUMBER)"), KA_OK);
    Or7Statement* s = statement();
    server->clearCallLog();
    s->cancelServerOp();
    conn->errorList().clear();
    EXPECT_EQ(prepare(s, "INSERT INTO t VALUES (1)"), KA_FAIL);
    EXPECT_EQ(lastState(), "HY008");
    EXPECT_EQ(server->callCount("OCIStmtExecute"), 0);
    EXPECT_EQ(s->breaksSent(), 0);
    s->endServerCancel();
    ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (1)"), KA_OK);
    ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    EXPECT_EQ(firstValue("SELECT count(*) FROM t"), "1");  // the refused function stored nothing
}

TEST_F(Or7Test, SetupPagesShowTheOracle7KeysAndWriteNoPassword) {
    const char attrs[] = "DSN=fresh7\0PWD=secret\0\0";
    DSNInfoStruct info(reinterpret_cast<void*>(1), ODBC_ADD_DSN, "Oracle 7", attrs, kOr7SetupKeys, 12);
    Or8SetupPage general(2, info, kOr7SetupKeys, 12);
    EXPECT_EQ(general.focus, 401);
    EXPECT_TRUE(general.okEnabled);
    general.dataSourceNameChanged("");
    EXPECT_FALSE(general.okEnabled);
    general.dataSourceNameChanged("fresh7");
    Or8SetupPage advanced(3, info, kOr7SetupKeys, 12);
    EXPECT_EQ(advanced.focus, 303);
    EXPECT_EQ(advanced.model.controls[304], "-1 - Wait");  // lock timeout
    EXPECT_EQ(advanced.model.controls[305], "60000");      // array size
    EXPECT_EQ(advanced.model.controls[309], "0");          // packet size
    EXPECT_EQ(advanced.model.controls[315], "1");          // application using threads
    advanced.model.controls[304] = "0 - NoWait";
    ASSERT_TRUE(advanced.ok());
    std::ifstream in(dir + "/odbc.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[fresh7]"), std::string::npos) << text;
    EXPECT_NE(text.find("LockTimeOut=0 - NoWait"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    // The connection reads that form of the value (KeywordsInTheirOrderAndForm).
}

// A static cursor scrolls over its rows in a file, a keyset one reads each row again by its ROWID; both land on
// the same rows, and a keyset cursor counts the keys it read.
TEST_F(Or7Test, StaticAndKeysetCursorsScroll) {
    ASSERT_EQ(logon("ESC=1;AS=40"), KA_OK);  // a small array size: several batches
    ASSERT_EQ(run("CREATE TABLE five(n NUMBER(3), s VARCHAR2(8))"), KA_OK);
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(run("INSERT INTO five VALUES (" + std::to_string(i) + ", 'r" + std::to_string(i) + "')"), KA_OK);
    Or7Statement* s = nullptr;
    for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        SCOPED_TRACE(type);
        s = statement();
        conn->errorList().clear();
        ASSERT_EQ(s->setStmtOption(SQL_ATTR_CURSOR_TYPE, type, 0), KA_OK);
        EXPECT_EQ(s->cursorType, type);
        EXPECT_EQ(lastState(), "");
        ASSERT_EQ(prepare(s, "SELECT n, s FROM five ORDER BY n"), KA_OK);
        ASSERT_EQ(s->executePreparedStmt(), KA_OK);
        EXPECT_EQ(s->keysetOpen(), type == SQL_CURSOR_KEYSET_DRIVEN);
        SQLLEN rows = 0;
        ASSERT_EQ(s->getNumRows(rows), KA_OK);
        EXPECT_EQ(rows, 5);
        auto valueAt = [&](SQLLEN row) {
            bool found = false;
            EXPECT_EQ(s->fetchRandomRow(row, found, SQL_FETCH_ABSOLUTE), KA_OK);
            if (!found) return std::string("-");
            char buf[16];
            SQLLEN len = 0;
            BaseOutString out = outString(buf, sizeof buf, &len);
            EXPECT_EQ(s->getData(2, SQL_C_CHAR, out), KA_OK);
            return std::string(buf, static_cast<std::size_t>(len));
        };
        EXPECT_EQ(valueAt(3), "r3");
        EXPECT_EQ(valueAt(1), "r1");
        EXPECT_EQ(valueAt(5), "r5");
        EXPECT_EQ(valueAt(6), "-");
        EXPECT_EQ(valueAt(2), "r2");
        bool found = false;
        ASSERT_EQ(s->fetchRow(found), KA_OK);  // forward from where it stands
        EXPECT_TRUE(found);
        EXPECT_EQ(valueAt(3), "r3");
        EXPECT_EQ(s->currentRowid().empty(), type != SQL_CURSOR_KEYSET_DRIVEN);
    }

    // Keys are read a batch of 100 at a time: every batch, and the short last one, is kept.
    ASSERT_EQ(run("CREATE TABLE many(n NUMBER(4))"), KA_OK);
    for (int i = 1; i <= 250; ++i) ASSERT_EQ(run("INSERT INTO many VALUES (" + std::to_string(i) + ")"), KA_OK);
    s = statement();
    ASSERT_EQ(s->setStmtOption(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, 0), KA_OK);
    ASSERT_EQ(prepare(s, "SELECT n FROM many ORDER BY n"), KA_OK);
    ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    SQLLEN keys = 0;
    ASSERT_EQ(s->getNumRows(keys), KA_OK);
    EXPECT_EQ(keys, 250);
    for (SQLLEN row : {100, 101, 200, 250}) {
        bool found = false;
        ASSERT_EQ(s->fetchRandomRow(row, found, SQL_FETCH_ABSOLUTE), KA_OK);
        ASSERT_TRUE(found);
        char buf[16];
        SQLLEN len = 0;
        BaseOutString out = outString(buf, sizeof buf, &len);
        ASSERT_EQ(s->getData(1, SQL_C_CHAR, out), KA_OK);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), std::to_string(row));
    }

    // A keyset asked of a query that cannot be one (markers, DISTINCT, an aggregate) is static, with 01S02.
    s = statement();
    ASSERT_EQ(s->setStmtOption(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, 0), KA_OK);
    ASSERT_EQ(prepare(s, "SELECT DISTINCT s FROM five"), KA_OK);
    conn->errorList().clear();
    ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    EXPECT_EQ(lastState(), "01S02");
    EXPECT_EQ(s->cursorType, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
    EXPECT_FALSE(s->keysetOpen());

    // Without EnableScrollableCursors a scrollable cursor is refused with a warning: forward only.
    ASSERT_EQ(logon(), KA_OK);
    s = statement();
    conn->errorList().clear();
    ASSERT_EQ(s->setStmtOption(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, 0), KA_OK);
    EXPECT_EQ(s->cursorType, static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
    EXPECT_EQ(lastState(), "01S02");
}

// The logon dialog: a wrong password is shown and the dialog stays open; the names are saved, never the password;
// cancelling leaves the connection unmade with HY008.
TEST_F(Or7Test, LogonDialogRetriesAndSavesOnlyTheNames) {
    std::ofstream(dir + "/odbcinst.ini") << "[Oracle 7]\nDriver=/nonexistent\n";
    std::ofstream(dir + "/odbc.ini") << "[ora7]\nDriver=Oracle 7\nServers='" << dir << "/s'\n";
    zv::testing::dropOdbcIniCache();
    zv::ui::ScriptedDriver d;
    d.In(1).ExpectFocus(302).SetText(302, "wrong").Click(zv::ui::IDOK);
    d.Answer(zv::ui::IDOK, "ORA-01017");
    d.In(1).SetText(302, "tiger").Click(zv::ui::IDOK);
    d.In(1).Click(zv::ui::IDCANCEL);
    zv::ui::ModalDriverScope driverScope(d);
    int window = 0;
    {
        Or7Connection c(&env);
        std::string in = "DSN=ora7;SRVR=" + dir + "/s;UID=scott";
        EXPECT_EQ(c.SQLDriverConnectA(reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()),
                                      SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_PROMPT),
                  SQL_SUCCESS);
        EXPECT_TRUE(c.isConnected());
        EXPECT_EQ(c.sessionUser(), "SCOTT");
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    {
        Or7Connection c(&env);
        std::string in = "DSN=ora7";
        EXPECT_EQ(c.SQLDriverConnectA(reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()),
                                      SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_PROMPT),
                  SQL_ERROR);
        EXPECT_FALSE(c.isConnected());
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::ifstream ini(dir + "/odbc.ini");
    std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("LogonID=scott"), std::string::npos) << text;
    EXPECT_EQ(text.find("tiger"), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
}

}  // namespace

// The functions, aggregates and collations the dialects give the engine: one that throws (out of memory or any
// other failure) ends its statement with a diagnostic in the dialect's code and words, and the session goes on
// (the next statement runs and gives the right answer). Before the guard, an exception unwound through the
// engine's C frames and ended the process.
#include "dialect_fixture.h"

#include "dialect_callbacks.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace {

using dbserver::callbacks::Fault;

struct Case {
    const char* dialect;
    const char* user;
    const char* setup;      // a statement run first ("" for none)
    const char* statement;  // calls the callback
    const char* callback;   // the name it is registered under
    int nth;                // which of its calls throws
    const char* rows;       // what the statement gives when nothing throws
};

// One registration of each kind on every dialect: its own functions, the exact numbers' functions, the exact sum
// (a throw in its step and in its final) and the exact numbers' collation.
const Case kCases[] = {
    {"oracle", "SCOTT", "", "SELECT NVL(NULL, 'x') FROM dual", "nvl", 1, "x"},
    {"sybase", "scott", "", "SELECT datalength('abc')", "datalength", 1, "3"},
    {"ingres", "scott", "", "select lowercase('AbC')", "lowercase", 1, "abc"},
    {"sqlbase", "SCOTT", "", "SELECT @UPPER('abc')", "zv_sb_upper", 1, "ABC"},
    {"progress", "scott", "", "select FILL('ab', 3)", "zv_pro_fill", 1, "ababab"},
};

class CallbackGuard : public DialectFixture, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        Open(GetParam().dialect, {{GetParam().user, "tiger", false}});
        if (*GetParam().setup) run(GetParam().setup);
    }
    void TearDown() override {
        dbserver::callbacks::clearCallbackFault();
        DialectFixture::TearDown();
    }
    // Runs the statement with the fault armed: it must fail with the dialect's error, in words.
    dbserver::ServerError failed(const std::string& sql, const char* callback, int nth, Fault kind) {
        dbserver::callbacks::throwInCallback(callback, nth, kind);
        dbserver::ServerError err;
        auto c = session->prepare(sql);
        bool ok = c->execute(err);
        while (ok && c->fetch(err)) {
        }
        EXPECT_FALSE(dbserver::callbacks::callbackFaultArmed()) << callback << " was never called";
        dbserver::callbacks::clearCallbackFault();
        EXPECT_TRUE(err) << sql << ": no error with " << callback << " throwing";
        EXPECT_NE(err.code, 0) << err.text;
        EXPECT_FALSE(err.text.empty());
        return err;
    }
};

TEST_P(CallbackGuard, OutOfMemoryIsTheDialectsOwnErrorAndTheSessionGoesOn) {
    const Case& c = GetParam();
    dbserver::ServerError err = failed(c.statement, c.callback, c.nth, Fault::outOfMemory);
    // the same error the dialect gives the engine's own out-of-memory failure
    dbserver::ServerError engines = server->dialect().mapEngineError(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
    EXPECT_EQ(err.code, engines.code) << err.text;
    EXPECT_NE(err.text.find("out of memory"), std::string::npos) << err.text;
    EXPECT_EQ(rows(c.statement), c.rows);
}

TEST_P(CallbackGuard, AnotherExceptionNamesTheCallbackAndTheSessionGoesOn) {
    const Case& c = GetParam();
    dbserver::ServerError err = failed(c.statement, c.callback, c.nth, Fault::exception);
    EXPECT_NE(err.text.find(c.callback), std::string::npos) << err.text;
    EXPECT_NE(err.text.find("a fault injected for a test"), std::string::npos) << err.text;
    EXPECT_EQ(rows(c.statement), c.rows);
}

INSTANTIATE_TEST_SUITE_P(EveryDialect, CallbackGuard, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.dialect) + "_" + i.param.callback;
                         });

// The exact sum: a throw in any call of its step or in its final ends the query with the error; the next query
// sums every row.
class ExactSumGuard : public DialectFixture {
protected:
    void SetUp() override {
        Open("oracle", {{"SCOTT", "tiger", false}});
        run("CREATE TABLE n (v NUMBER(30,2))");
        run("INSERT INTO n VALUES (1.25)");
        run("INSERT INTO n VALUES (2.5)");
    }
    void TearDown() override {
        dbserver::callbacks::clearCallbackFault();
        DialectFixture::TearDown();
    }
};

TEST_F(ExactSumGuard, AThrowInTheStepOrTheFinalFailsTheQueryOnly) {
    // calls 1 and 2 are the steps of the two rows, call 3 the final
    for (int nth : {1, 2, 3}) {
        SCOPED_TRACE(nth);
        dbserver::callbacks::throwInCallback("sum", nth, Fault::outOfMemory);
        EXPECT_EQ(rows("SELECT SUM(v) FROM n").rfind("ERR ", 0), 0u);
        EXPECT_FALSE(dbserver::callbacks::callbackFaultArmed());
        dbserver::callbacks::clearCallbackFault();
        EXPECT_EQ(rows("SELECT SUM(v) FROM n"), "3.75");
    }
}

// The exact numbers' arithmetic: a throw in the addition of one row fails the query; the next adds every row.
TEST_F(ExactSumGuard, AThrowInExactArithmeticFailsTheQueryOnly) {
    dbserver::callbacks::throwInCallback("zv_add", 2, Fault::exception);
    std::string failed = rows("SELECT v + 1 FROM n");
    EXPECT_FALSE(dbserver::callbacks::callbackFaultArmed());
    dbserver::callbacks::clearCallbackFault();
    EXPECT_EQ(failed.rfind("ERR ", 0), 0u) << failed;
    EXPECT_EQ(rows("SELECT v + 1 FROM n"), "2.25|3.5");
}

// A collation cannot fail in the engine: one that throws compares by bytes for that comparison, and the statement
// still ends with every row.
TEST_F(ExactSumGuard, ACollationThatThrowsStillOrdersEveryRow) {
    run("INSERT INTO n VALUES (10)");
    dbserver::callbacks::throwInCallback("zv_number", 1, Fault::exception);
    std::string all = rows("SELECT v FROM n ORDER BY v");
    EXPECT_FALSE(dbserver::callbacks::callbackFaultArmed()) << "the collation was never called";
    dbserver::callbacks::clearCallbackFault();
    EXPECT_EQ(all.rfind("ERR ", 0), std::string::npos) << all;
    EXPECT_EQ(std::count(all.begin(), all.end(), '|'), 2) << all;
    EXPECT_EQ(rows("SELECT v FROM n ORDER BY v"), "1.25|2.5|10");
}

}  // namespace

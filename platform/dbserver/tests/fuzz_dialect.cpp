// Fuzz target: SQL text through the Oracle dialect's rewrite and the engine's compiler, and text through the
// date parser and the declared-type reader. Nothing is executed. Input: "mask|text" for dates, the whole input
// as SQL and as a declared type.
#include <dbserver/oracle.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scratch_folder.h"

namespace {

// Built once, on the first call: an Oracle-dialect scratch server where SCOTT owns table emp,
// procedures p and q, function f and package k, so statements naming them can be rewritten and
// compiled. Every later call returns the same session, and results of these setup steps are not
// checked.
dbserver::Session* session() {
    static ScratchFolder folder;
    static std::unique_ptr<dbserver::Session> s = [] {
        const std::string& dir = folder.path;
        dbserver::ServerError err;
        dbserver::Server::create(dir, "oracle", err);
        // Static, so the server stays held after the lambda returns, for as long as the process
        // runs.
        static auto server = dbserver::Server::open(dir, err);
        server->addUser("SCOTT", "tiger", false, err);
        auto s = server->logon("SCOTT", "tiger", err);
        s->run("CREATE TABLE emp(empno NUMBER(4) PRIMARY KEY, ename VARCHAR2(10), hiredate DATE)", err, true);
        s->run("CREATE PROCEDURE p(a NUMBER, b OUT NUMBER, c IN OUT VARCHAR2) AS BEGIN b := a * 2; "
               "c := c || 'x'; END;", err, true);
        s->run("CREATE PROCEDURE q(a NUMBER, b OUT VARCHAR2) AS BEGIN SELECT ename INTO b FROM emp "
               "WHERE empno = a; END;", err, true);
        s->run("CREATE FUNCTION f(a NUMBER) RETURN VARCHAR2 AS BEGIN RETURN a || 'x'; END;", err, true);
        s->run("CREATE PACKAGE k AS PROCEDURE r(a NUMBER, c OUT SYS_REFCURSOR); END;", err, true);
        s->run("CREATE PACKAGE BODY k AS PROCEDURE r(a NUMBER, c OUT SYS_REFCURSOR) IS BEGIN "
               "OPEN c FOR SELECT ename FROM emp WHERE empno > a; END; END;", err, true);
        return s;
    }();
    return s.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    dbserver::Session* s = session();
    std::string out;
    dbserver::ServerError err;
    // Text the dialect rewrites without error is then prepared and compiled, never executed; text
    // it refuses never reaches the compiler.
    if (s->server().dialect().rewrite(*s, text, out, err)) {
        auto c = s->prepare(text);
        c->compile(err);
    }
    // The first '|' splits mask from text, so "DD-MON-YYYY|15-JAN-1998" gives that mask and that
    // text. A time that parses is packed into seven bytes and formatted back with the same mask.
    auto bar = text.find('|');
    dbserver::oracle::CivilTime t;
    if (bar != std::string::npos && dbserver::oracle::parseDate(text.substr(bar + 1), text.substr(0, bar), t)) {
        std::uint8_t bytes[7];
        dbserver::oracle::toDateBytes(t, bytes);
        dbserver::oracle::formatDate(t, text.substr(0, bar));
    }
    // The whole input, bar included, is also read as a declared type, whatever happened above.
    dbserver::oracle::describeType(text);
    return 0;
}

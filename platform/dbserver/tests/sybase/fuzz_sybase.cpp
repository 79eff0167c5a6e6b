// Fuzz target: SQL text through the Transact-SQL dialect's rewrite (divisors, ROWCOUNT limits, qualifiers,
// CONVERT, system procedures, CREATE PROCEDURE, identity columns) and the engine's compiler, and through the client
// front's statement classes and the datetime reader. Nothing is executed.
#include <dbserver/sybase.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../scratch_folder.h"

namespace {

namespace syb = dbserver::sybase;

dbserver::Session* session() {
    static ScratchFolder folder;
    static std::unique_ptr<dbserver::Session> s = [] {
        const std::string& dir = folder.path;
        dbserver::ServerError err;
        dbserver::Server::create(dir, "sybase", err);
        static auto server = dbserver::Server::open(dir, err);
        server->addUser("pubs", "secret", false, err);
        auto s = server->logon("pubs", "secret", err);
        s->setAutoCommit(true);
        s->run("create table authors (id int primary key, name varchar(40), pay money null)", err);
        s->run("create table orders (id int identity(10, 2), item varchar(10) null)", err);
        s->run("create procedure p @id int, @n int = 0 output as select @n = count(*) from authors where id = @id "
               "return 1",
               err);
        return s;
    }();
    return s.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    dbserver::Session* s = session();
    dbserver::ServerError err;
    s->prepare(text)->compile(err);
    // the limits a SET may have given go back, so that each input starts alike
    s->prepare("set rowcount 0")->compile(err);
    s->prepare("set textsize 0")->compile(err);
    s->prepare("set identity_insert orders off")->compile(err);
    std::string arg;
    syb::classify(text, &arg);
    syb::isProcedureCall(text, &arg);
    syb::DateTime t;
    syb::parseDateTime(text, t);
    return 0;
}

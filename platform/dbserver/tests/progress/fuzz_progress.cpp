// Fuzz target: SQL text through the progress dialect's rewrite and the engine's compiler (nothing is executed),
// and text through the date readers.
#include <dbserver/progress.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../scratch_folder.h"

namespace {

// Function-local statics build one server and one session for the whole process. The folder is
// declared first, so it is destroyed after them; the server lives in its own static inside the
// lambda.
dbserver::Session* session() {
    static ScratchFolder folder;
    static std::unique_ptr<dbserver::Session> s = [] {
        const std::string& dir = folder.path;
        dbserver::ServerError err;
        dbserver::Server::create(dir, "progress", err);
        static auto server = dbserver::Server::open(dir, err);
        server->addUser("sports", "secret", false, err);
        server->addUser("stock", "other", false, err);
        auto s = server->logon("sports", "secret", err);
        dbserver::progress::setPrimaryDatabase(*s, "sports");
        s->run("create table customer (cust-num integer, name character(30), since date, sales[1] integer)", err, true);
        s->run("create unique index cust_num on customer (cust-num)", err, true);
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
    // Only text the dialect accepts is prepared and compiled; prepare gets the original text
    // rather than the rewritten out, and nothing is executed.
    if (s->server().dialect().rewrite(*s, text, out, err)) {
        auto c = s->prepare(text);
        c->compile(err);
    }
    int y, m, d;
    // The input's length parity picks the second argument, which the date test shows reads day
    // before month when true, so both orders get exercised.
    dbserver::progress::parseSlashDate(text, size % 2 == 0, y, m, d);
    dbserver::progress::parseIsoDate(text, y, m, d);
    return 0;
}

// Fuzz target: what a user or an administrator hands the SQLBase driver from outside. The first byte picks the
// reader, the rest is its text:
//   0  a connection string, through SQLDriverConnect (the keys, their numbers, the "database/user/password"
//      logon string the driver builds from them, and the client's logon with it);
//   1  a logon string given to the client directly (sqlcnc);
//   2  the services file, which the client and the server read to find a database by name (sqldbn lists them).
// A scratch database ISLAND with the user SYSADM (password "secret") is there to be found. Whatever the text, a
// call answers a status, an output string is terminated within its buffer, and the connection is left clean.
#include "gup.h"

#include <dbserver/dbserver.h>
#include <sqlbase/sql.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Island {
    std::string dir;
    std::string services;
    std::string fuzzed_services;
    Island() {
        char tmpl[] = "/tmp/gup-fuzz-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        dir = tmpl;
        dbserver::ServerError err;
        if (!dbserver::Server::create(dir + "/island", "sqlbase", err)) std::abort();
        auto server = dbserver::Server::open(dir + "/island", err);
        if (!server || !server->addUser("SYSADM", "secret", true, err)) std::abort();
        services = dir + "/services";
        fuzzed_services = dir + "/fuzzed-services";
        std::ofstream(services) << "ISLAND=" << dir << "/island\n";
        std::ofstream(dir + "/odbcinst.ini") << "[SQLBase]\nDriver=/nonexistent\n";
        std::ofstream(dir + "/odbc.ini") << "";
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    }
    ~Island() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void terminated_within(const char* buffer, std::size_t size) {
    if (std::memchr(buffer, '\0', size) == nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static Island island;
    static BaseEnv env(15);
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        setenv("ZV_DBSERVER_SERVICES", island.services.c_str(), 1);
        GupConnection c(&env);
        KaErrorScope scope(&c.errorList());
        char out[64];
        std::memset(out, 0x7F, sizeof out);
        SQLSMALLINT length = 0;
        const SQLSMALLINT room = static_cast<SQLSMALLINT>(data[0] % sizeof out);
        const SQLRETURN rc = c.SQLDriverConnectA(nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                                 static_cast<SQLSMALLINT>(text.size()),
                                                 reinterpret_cast<SQLCHAR*>(out), room, &length, SQL_DRIVER_NOPROMPT);
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            if (room > 0) terminated_within(out, static_cast<std::size_t>(room));
            for (std::size_t i = static_cast<std::size_t>(room); i < sizeof out; ++i)
                if (out[i] != 0x7F) __builtin_trap();  // nothing written past the buffer's length
            c.SQLDisconnect();
        }
        break;
    }
    case 1: {
        setenv("ZV_DBSERVER_SERVICES", island.services.c_str(), 1);
        SQLTCUR cursor = 0;
        if (text.size() > 0x7FFF) text.resize(0x7FFF);
        if (sqlcnc(&cursor, text.c_str(), static_cast<std::int16_t>(text.size())) == 0) {
            if (cursor == 0) __builtin_trap();
            sqldis(cursor);
        }
        break;
    }
    default: {
        {
            std::ofstream out(island.fuzzed_services, std::ios::binary | std::ios::trunc);
            out << text;
        }
        setenv("ZV_DBSERVER_SERVICES", island.fuzzed_services.c_str(), 1);
        char list[96];
        std::memset(list, 0x7F, sizeof list);
        const std::int16_t room = static_cast<std::int16_t>(1 + data[0] % (sizeof list - 1));
        if (sqldbn(nullptr, list, room) == 0) {
            if (list[room - 1] != '\0' && std::memchr(list, '\0', static_cast<std::size_t>(room)) == nullptr)
                __builtin_trap();
            for (std::size_t i = static_cast<std::size_t>(room); i < sizeof list; ++i)
                if (list[i] != 0x7F) __builtin_trap();
        }
        for (const char* name : {"ISLAND", "island", "OTHER", "A"}) {
            dbserver::ServerError err;
            dbserver::Server::attach(name, err, "sqlbase");
        }
        break;
    }
    }
    return 0;
}

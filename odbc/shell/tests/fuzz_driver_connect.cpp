// Fuzz target: a connection string handed to a driver through the shell's SQLDriverConnect, as an application
// hands it over. Compiled with one driver's sources (each driver's tests declare it), so the string reaches that
// driver's keys and its logon, which finds no server to log on to (the data sources and the services are those of
// an empty scratch folder). Whatever the string, the call answers a
// status with its diagnostics, an output string stays within its buffer, and the handles are freed cleanly.
#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Scratch {
    std::string dir;
    Scratch() {
        char tmpl[] = "/tmp/zv-connect-fuzz-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        dir = tmpl;
        std::ofstream(dir + "/odbcinst.ini") << "";
        std::ofstream(dir + "/odbc.ini") << "";
        std::ofstream(dir + "/services") << "";
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        setenv("ZV_DBSERVER_SERVICES", (dir + "/services").c_str(), 1);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 0x7FFF) return 0;
    static const Scratch scratch;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) __builtin_trap();
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) __builtin_trap();
    SQLCHAR out[96];
    std::memset(out, 0x7F, sizeof out);
    SQLSMALLINT length = 0;
    const auto room = static_cast<SQLSMALLINT>(data[0] % sizeof out);
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                          static_cast<SQLSMALLINT>(text.size()), out, room, &length,
                                          SQL_DRIVER_NOPROMPT);
    for (std::size_t i = static_cast<std::size_t>(room); i < sizeof out; ++i)
        if (out[i] != 0x7F) __builtin_trap();  // nothing past the buffer's length
    if (SQL_SUCCEEDED(rc)) {
        SQLDisconnect(dbc);
    } else {
        // Every diagnostic of the failure reads back terminated within its buffer.
        SQLCHAR state[6], message[256];
        SQLINTEGER native = 0;
        SQLSMALLINT n = 0;
        for (SQLSMALLINT record = 1; record <= 8; ++record) {
            if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, record, state, &native, message, sizeof message, &n)))
                break;
            if (std::memchr(message, '\0', sizeof message) == nullptr) __builtin_trap();
        }
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}

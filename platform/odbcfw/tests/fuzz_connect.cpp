// Fuzz target: the framework's handling of a data source's settings from outside. The first byte picks the
// reader, the rest is its text:
//   0  a ConfigDSN attribute list ("KEY=value" entries separated by NUL bytes) with the request from the first
//      byte, carried out without a window: a data source added, configured or removed in a scratch odbc.ini;
//   1  a connection string through SQLDriverConnect, whose keys a connection reads by its setup key table
//      (falling back to the data source's settings the earlier inputs may have written);
//   2  the same through SQLBrowseConnect.
// Properties: what is stored never opens a second section or holds a password, and an output connection string
// stays within its buffer.
#include <odbcfw/odbcfw.h>
#include <odbcfw/setup.h>
#include <odbcinst.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const SetupInfo kKeys[] = {
    {"DSN", 1, ControlKind::Edit, nullptr, "", 32, nullptr, 0, 0},
    {"Description", 2, ControlKind::Edit, nullptr, "", 255, nullptr, 0, 0},
    {"ServerName", 3, ControlKind::Edit, nullptr, "srv", 64, "SRVR", 0, 0},
    {"Database", 4, ControlKind::Edit, nullptr, "", 64, "DB", 0, 0},
    {"LogonID", 5, ControlKind::Edit, nullptr, "", 32, "UID", 0, 0},
    {"Password", 6, ControlKind::Edit, nullptr, "", 32, "PWD", 0, 0},
    {"LockTimeOut", 7, ControlKind::CheckBox, "1", "300", 6, "LTO", 0, 0},
};
constexpr std::size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

class FuzzConnection : public BaseConnection {
public:
    explicit FuzzConnection(BaseEnv* env) : BaseConnection(env) { setSetupKeyTable(kKeys, kKeyCount); }
    KaStatus allocStatement(BaseStatement**) override { return KA_FAIL; }
    void getDllName(char* out, std::size_t size) override { BUTSTCPY(out, size, "fuzz"); }
    KaStatus connectInit(KaValueParser& parser) override {
        std::string value;
        for (int id = 1; id <= static_cast<int>(kKeyCount); ++id)
            if (getConnectionValue(parser, id, value) != KA_OK) return KA_FAIL;
        return KA_OK;
    }
    KaStatus connectLogon() override { return KA_OK; }
    KaStatus setToAllocatedState() override { return KA_OK; }
    KaStatus connectLogonDialogStart(SQLHWND, SQLUSMALLINT, KaValueParser&) override { return KA_FAIL; }
    void getDriverResourceStr(unsigned, char* out, std::size_t size) override { BUTSTCPY(out, size, ""); }
};

struct Folder {
    fs::path path;
    fs::path ini;
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "zvodbc-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        ini = path / "odbc.ini";
        std::ofstream(path / "odbcinst.ini") << "[Fuzz]\nDriver=/nonexistent\n";
        std::ofstream(ini) << "";
        setenv("ODBCSYSINI", path.c_str(), 1);
        setenv("ODBCINI", ini.c_str(), 1);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void config(const Folder& folder, int request, std::string attributes) {
    attributes.append(2, '\0');
    std::ofstream(folder.ini, std::ios::trunc) << "";
    DSNInfoStruct info(nullptr, request, "Fuzz", attributes.c_str(), kKeys, kKeyCount);
    if (info.config() != DSNInfoStruct::configDone || request == ODBC_REMOVE_DSN || request == ODBC_REMOVE_SYS_DSN)
        return;
    // One section, the data source's, and no password in it.
    std::istringstream lines(read_all(folder.ini));
    std::string line;
    int sections = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[') ++sections;
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos && kaIsSecretKey(line.substr(0, line.find_last_not_of(" \t", eq - 1) + 1)))
            __builtin_trap();
    }
    if (request == ODBC_ADD_DSN && sections != 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const Folder folder;
    static BaseEnv env(3);
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    BaseErrorList errors;
    KaErrorScope scope(&errors);
    switch (data[0] % 3) {
    case 0: {
        static const int kRequests[] = {ODBC_ADD_DSN, ODBC_CONFIG_DSN, ODBC_REMOVE_DSN, 0, 7};
        config(folder, kRequests[(data[0] / 3) % 5], text);
        break;
    }
    default: {
        FuzzConnection c(&env);
        char out[80];
        std::memset(out, 0x7F, sizeof out);
        SQLSMALLINT length = 0;
        const auto room = static_cast<SQLSMALLINT>((data[0] / 3) % sizeof out);
        auto* in = reinterpret_cast<SQLCHAR*>(text.data());
        const auto inLength = static_cast<SQLSMALLINT>(std::min<std::size_t>(text.size(), 0x7FFF));
        const SQLRETURN rc =
            data[0] % 3 == 1
                ? c.SQLDriverConnectA(nullptr, in, inLength, reinterpret_cast<SQLCHAR*>(out), room, &length,
                                      SQL_DRIVER_NOPROMPT)
                : c.SQLBrowseConnectA(in, inLength, reinterpret_cast<SQLCHAR*>(out), room, &length);
        for (std::size_t i = static_cast<std::size_t>(room); i < sizeof out; ++i)
            if (out[i] != 0x7F) __builtin_trap();  // nothing past the buffer's length
        if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && room > 0 &&
            std::memchr(out, '\0', static_cast<std::size_t>(room)) == nullptr)
            __builtin_trap();
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) c.SQLDisconnect();
        break;
    }
    }
    return 0;
}

// The Sybase driver as the shell sees it: its number, classes, setup keys and resources; and its setup sheet
// (General, Advanced, Connection, Performance and About) with the defaults of a new data source.
#include "syb.h"

#include <odbcinst.h>

#include <cstdlib>
#include <cstring>

#ifndef DRVCORAL_RESOURCES
#define DRVCORAL_RESOURCES drvcoral_resources
#endif
const zv::base::ResourceTable& DRVCORAL_RESOURCES();

// The data source's keys as "ODBC.INI" holds them (the password row is never written).
const SetupInfo kSybSetupKeys[24] = {
    {"Description", 402, ControlKind::Edit, nullptr, "", 80, nullptr, 0, 1},
    {"ServerName", 300, ControlKind::Edit, nullptr, "", 128, "SRVR", 1, 0},
    {"Servers", 305, ControlKind::Edit, nullptr, "", 255, nullptr, 0, 1},
    {"Database", 304, ControlKind::Edit, nullptr, "", 80, "DB", 2, 1},
    {"Databases", 306, ControlKind::Edit, nullptr, "", 255, nullptr, 0, 1},
    {"LogonID", 301, ControlKind::Edit, nullptr, "", 30, "UID", 1, 0},
    {"InterfacesFile", 311, ControlKind::Edit, nullptr, "", 255, "IFILE", 1, 1},
    {"Charset", 309, ControlKind::Edit, nullptr, "", 255, "CS", 1, 1},
    {"WorkStationID", 310, ControlKind::Edit, nullptr, "", 15, "WSID", 1, 1},
    {"Language", 312, ControlKind::Edit, nullptr, "", 255, "LANG", 1, 1},
    {"ApplicationName", 307, ControlKind::Edit, nullptr, "", 255, "APP", 1, 1},
    {"OptimizePrepare", 315, ControlKind::OwnerDrawnList, "0 - None,1 - Partial, 2 - Full",
     "1 - Partial", 255, "OP", 1, 1},
    {"ArraySize", 308, ControlKind::Edit, nullptr, "50", 255, "AS", 1, 1},
    {"SelectMethod", 316, ControlKind::OwnerDrawnList, "0 - Cursor,1 - Direct", "0 - Cursor", 0, "SM", 1, 1},
    {"RaiseerrorPositionBehavior", 329, ControlKind::OwnerDrawnList, "0 - Default,1 - MS Compatible",
     "0 - Default", 0, "REPB", 1, 1},
    {"PacketSize", 317, ControlKind::Edit, nullptr, "0", 255, "PS", 1, 1},
    {"CursorCacheSize", 321, ControlKind::Edit, nullptr, "1", 255, "CCS", 1, 1},
    {"PasswordEncryption", 314, ControlKind::CheckBox, "1", "0", 0, "PE", 1, 1},
    {"ApplicationUsingThreads", 322, ControlKind::CheckBox, "1", "1", 0, "AUT", 1, 1},
    {"EnableQuotedIdentifiers", 324, ControlKind::CheckBox, "1", "0", 0, "EQI", 1, 1},
    {"SecurityServiceProvider", 327, ControlKind::Edit, nullptr, "", 255, "SSP", 1, 1},
    {"DirectoryServiceProvider", 326, ControlKind::Edit, nullptr, "", 15, "DSP", 1, 1},
    {"InitializationString", 323, ControlKind::Edit, nullptr, "", 255, "IS", 1, 1},
    {"DefaultLongDataBuffLen", 328, ControlKind::Edit, nullptr, "1024", 10, "DLDBL", 1, 1},
};

// The sheet's pages in order ("1 of 5" ... "5 of 5"): title string, dialog template, About or not, help context,
// first focus and "Translate...".
const ShellSetupPage kSybPages[5] = {{20152, 2, false, 505, 401, 0},
                                     {20150, 3, false, 507, 0, 318},
                                     {20151, 5, false, 511, 0, 0},
                                     {20153, 4, false, 510, 0, 0},
                                     {20149, 10, true}};

class SybSetupHooks : public ShellSetupHooks {
public:
    void prepare(ShellSetupFields& fields, const DSNInfoStruct& info) const override;
};
const SybSetupHooks kSybHooks;

const ShellDriverInfo& shellDriverInfo() {
    static const ShellDriverInfo info{
        17,
        "drvcoral",
        [](BaseEnv* env) -> BaseConnection* { return new SybConnection(env); },
        [](BaseConnection* c) -> BaseStatement* { return new SybStatement(c); },
        kSybSetupKeys,
        sizeof kSybSetupKeys / sizeof kSybSetupKeys[0],
        "ODBC Sybase Driver Setup",
        {20152, 20150, 20149},
        {2, 3, 10},
        20107,
        &DRVCORAL_RESOURCES,
        kSybPages,
        sizeof kSybPages / sizeof kSybPages[0],
        nullptr,
        0,
        &kSybHooks,
    };
    return info;
}

// ---------------------------------------------------------------------------------------------- setup sheet

namespace {

// Whether an "AltDefaults" value asks for the alternative defaults: a whole decimal number, and not zero.
bool altDefaultsOn(const char* value) {
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    return end != value && *end == '\0' && n != 0;
}

constexpr int kPrepareMethod = 315, kSelectMethod = 316;

// The "AltDefaults" value of the driver's section of "odbcinst.ini": the section whose Driver is this library.
std::string altDefaultsValue() {
    const std::string self = shellModulePath();
    char* real = self.empty() ? nullptr : realpath(self.c_str(), nullptr);
    const std::string selfReal = real ? real : self;
    std::free(real);
    char names[4096] = "";
    if (!SQLGetInstalledDrivers(names, sizeof names, nullptr)) return {};
    for (const char* name = names; *name != '\0'; name += std::strlen(name) + 1) {
        char path[1024] = "";
        SQLGetPrivateProfileString(name, "Driver", "", path, sizeof path, "ODBCINST.INI");
        char* resolved = path[0] != '\0' ? realpath(path, nullptr) : nullptr;
        bool same = resolved != nullptr && selfReal == resolved;
        std::free(resolved);
        if (!same) continue;
        char value[100] = "";
        SQLGetPrivateProfileString(name, "AltDefaults", "", value, sizeof value, "ODBCINST.INI");
        return value;
    }
    return {};
}

}  // namespace

// A new data source: partial preparing; with a non-zero "AltDefaults", direct selects and full preparing. A value
// the request names itself is kept.
void SybSetupHooks::prepare(ShellSetupFields& fields, const DSNInfoStruct& info) const {
    const int request = info.request();
    if (request != ODBC_ADD_DSN && request != ODBC_ADD_SYS_DSN) return;
    const bool alt = altDefaultsOn(altDefaultsValue().c_str());
    for (const SetupInfo& k : kSybSetupKeys) {
        if (k.controlId != kPrepareMethod && k.controlId != kSelectMethod) continue;
        if (info.attributes().find(k.key) != nullptr || info.attributes().find(k.shortKey) != nullptr) continue;
        if (k.controlId == kPrepareMethod) fields.text[k.controlId] = alt ? "2 - Full" : "1 - Partial";
        else if (alt) fields.text[k.controlId] = "1 - Direct";
    }
}

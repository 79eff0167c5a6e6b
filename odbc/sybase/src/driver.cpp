// The Sybase driver as the shell sees it: its number, classes, setup keys and resources.
#include "syb.h"

#ifndef DRVCORAL_RESOURCES
#define DRVCORAL_RESOURCES drvcoral_resources
#endif
const zv::base::ResourceTable& DRVCORAL_RESOURCES();

// The data source's keys as "ODBC.INI" holds them (the password row is never written).
const SetupInfo kSybSetupKeys[24] = {
    {"Description", 402, 0, nullptr, "", 80, nullptr, 0, 1},
    {"ServerName", 300, 0, nullptr, "", 128, "SRVR", 1, 0},
    {"Servers", 305, 0, nullptr, "", 255, nullptr, 0, 1},
    {"Database", 304, 0, nullptr, "", 80, "DB", 2, 1},
    {"Databases", 306, 0, nullptr, "", 255, nullptr, 0, 1},
    {"LogonID", 301, 0, nullptr, "", 30, "UID", 1, 0},
    {"InterfacesFile", 311, 0, nullptr, "", 255, "IFILE", 1, 1},
    {"Charset", 309, 0, nullptr, "", 255, "CS", 1, 1},
    {"WorkStationID", 310, 0, nullptr, "", 15, "WSID", 1, 1},
    {"Language", 312, 0, nullptr, "", 255, "LANG", 1, 1},
    {"ApplicationName", 307, 0, nullptr, "", 255, "APP", 1, 1},
    {"OptimizePrepare", 315, 4, "0 - None,1 - Partial, 2 - Full", "1 - Partial", 255, "OP", 1, 1},
    {"ArraySize", 308, 0, nullptr, "50", 255, "AS", 1, 1},
    {"SelectMethod", 316, 4, "0 - Cursor,1 - Direct", "0 - Cursor", 0, "SM", 1, 1},
    {"RaiseerrorPositionBehavior", 329, 4, "0 - Default,1 - MS Compatible", "0 - Default", 0, "REPB", 1, 1},
    {"PacketSize", 317, 0, nullptr, "0", 255, "PS", 1, 1},
    {"CursorCacheSize", 321, 0, nullptr, "1", 255, "CCS", 1, 1},
    {"PasswordEncryption", 314, 2, "1", "0", 0, "PE", 1, 1},
    {"ApplicationUsingThreads", 322, 2, "1", "1", 0, "AUT", 1, 1},
    {"EnableQuotedIdentifiers", 324, 2, "1", "0", 0, "EQI", 1, 1},
    {"SecurityServiceProvider", 327, 0, nullptr, "", 255, "SSP", 1, 1},
    {"DirectoryServiceProvider", 326, 0, nullptr, "", 15, "DSP", 1, 1},
    {"InitializationString", 323, 0, nullptr, "", 255, "IS", 1, 1},
    {"DefaultLongDataBuffLen", 328, 0, nullptr, "1024", 10, "DLDBL", 1, 1},
};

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
    };
    return info;
}

// The Sybase driver as the shell sees it: its number, classes, setup keys and resources.
#include "syb.h"

#ifndef DRVCORAL_RESOURCES
#define DRVCORAL_RESOURCES drvcoral_resources
#endif
const zv::base::ResourceTable& DRVCORAL_RESOURCES();

// The data source's keys as "ODBC.INI" holds them (the password row is never written).
const SetupInfo kSybSetupKeys[24] = {
    {"Description", 1001, 0, nullptr, "", 255, "DESC", 0, 0},
    {"ServerName", 1002, 3, nullptr, "", 128, "SRVR", 0, 0},
    {"Database", 1003, 3, nullptr, "", 30, "DB", 0, 0},
    {"LogonID", 1004, 0, nullptr, "", 30, "UID", 0, 0},
    {"Password", 1005, 0, nullptr, "", 30, "PWD", 0, 0},
    {"WorkStationID", 1006, 0, nullptr, "", 15, "WKID", 0, 0},
    {"ApplicationName", 1007, 0, nullptr, "", 30, "APP", 0, 0},
    {"InterfacesFile", 1008, 0, nullptr, "", 255, "IFILE", 0, 0},
    {"Language", 1009, 0, nullptr, "", 30, "LANG", 0, 0},
    {"Charset", 1010, 0, nullptr, "", 30, "CS", 0, 0},
    {"ArraySize", 1011, 0, nullptr, "50", 5, "AS", 0, 0},
    {"PacketSize", 1012, 0, nullptr, "0", 6, "PS", 0, 0},
    {"OptimizePrepare", 1013, 3, nullptr, "1", 1, "OP", 0, 0},
    {"SelectMethod", 1014, 3, nullptr, "0", 1, "SM", 0, 0},
    {"CursorCacheSize", 1015, 0, nullptr, "1", 5, "CCS", 0, 0},
    {"InitializationString", 1016, 0, nullptr, "", 255, "IS", 0, 0},
    {"EnableQuotedIdentifiers", 1017, 2, "1", "0", 1, "EQI", 0, 0},
    {"LoginTimeOut", 1018, 0, nullptr, "15", 5, "LTO", 0, 0},
    {"PasswordEncryption", 1019, 2, "1", "0", 1, "PE", 0, 0},
    {"RaiseErrorPositionBehavior", 1020, 3, nullptr, "0", 1, "REPB", 0, 0},
    {"PrintPositionBehavior", 1021, 3, nullptr, "0", 1, "PPB", 0, 0},
    {"ApplicationUsingThreads", 1022, 2, "1", "1", 1, "AUT", 0, 0},
    {"Gateway", 1023, 2, "1", "0", 1, "GW", 0, 0},
    {"DirectoryServiceProvider", 1024, 0, nullptr, "", 255, "DSP", 0, 0},
};

const ShellDriverInfo& shellDriverInfo() {
    static const ShellDriverInfo info{
        17,
        "drvcoral",
        [](BaseEnv* env) -> BaseConnection* { return new SybConnection(env); },
        [](BaseConnection* c) -> BaseStatement* { return new SybStatement(c); },
        kSybSetupKeys,
        sizeof kSybSetupKeys / sizeof kSybSetupKeys[0],
        "Sybase Driver Setup",
        {20131, 20130, 20129},
        {2, 3, 10},
        20107,
        &DRVCORAL_RESOURCES,
    };
    return info;
}

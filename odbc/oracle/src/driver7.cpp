// The Oracle 7 driver as the shell sees it: its number, name, classes, setup keys and pages, and its compiled
// strings and dialogs (ConfigDSN, setup sheet, About page).
#include "or7.h"

// The driver's compiled strings and dialogs (named after the target they are linked into).
#ifndef DRVBASALT_RESOURCES
#define DRVBASALT_RESOURCES drvbasalt_resources
#endif
const zv::base::ResourceTable& DRVBASALT_RESOURCES();

const ShellDriverInfo& shellDriverInfo() {
    static const ShellDriverInfo info{
        14,
        "Oracle7",
        [](BaseEnv* env) -> BaseConnection* { return new Or7Connection(env); },
        [](BaseConnection* c) -> BaseStatement* { return new Or7Statement(static_cast<Or7Connection*>(c)); },
        kOr7SetupKeys,
        sizeof kOr7SetupKeys / sizeof kOr7SetupKeys[0],
        "ODBC Oracle Driver Setup",
        {20131, 20130, 20129},
        {2, 3, 10},
        20107,
        &DRVBASALT_RESOURCES,
    };
    return info;
}

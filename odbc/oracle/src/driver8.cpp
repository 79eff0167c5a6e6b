// The Oracle 8 driver as the shell sees it: its number, name, classes, setup keys and pages, and its compiled
// strings and dialogs (ConfigDSN, setup sheet, About page).
#include "or8.h"

// The driver's compiled strings and dialogs (named after the target they are linked into).
#ifndef DRVAMBER_RESOURCES
#define DRVAMBER_RESOURCES drvamber_resources
#endif
const zv::base::ResourceTable& DRVAMBER_RESOURCES();

namespace {

// General (focus on the data source name, help 505) and Advanced (focus on the server list, help 507,
// "T&ranslate..." 307), then About.
const ShellSetupPage kOr8Pages[3] = {{20131, 2, false, 505, 401, 0}, {20130, 3, false, 507, 303, 307}, {20129, 10, true}};

}  // namespace

const ShellDriverInfo& shellDriverInfo() {
    static const ShellDriverInfo info{
        14,
        "Oracle8",
        [](BaseEnv* env) -> BaseConnection* { return new Or8Connection(env); },
        [](BaseConnection* c) -> BaseStatement* { return new Or8Statement(static_cast<Or8Connection*>(c)); },
        kOr8SetupKeys,
        sizeof kOr8SetupKeys / sizeof kOr8SetupKeys[0],
        "ODBC Oracle Driver Setup",
        {20131, 20130, 20129},
        {2, 3, 10},
        20107,
        &DRVAMBER_RESOURCES,
        kOr8Pages,
        3,
    };
    return info;
}


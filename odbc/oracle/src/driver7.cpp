// The Oracle 7 driver as the shell sees it: its number, name, classes, setup keys and pages, and its compiled
// strings and dialogs (ConfigDSN, setup sheet, About page).
#include "or7.h"

// The driver's compiled strings and dialogs (named after the target they are linked into).
#ifndef DRVBASALT_RESOURCES
#define DRVBASALT_RESOURCES drvbasalt_resources
#endif
const zv::base::ResourceTable& DRVBASALT_RESOURCES();

namespace {

// General (focus on the data source name, help 505) and Advanced (focus on the server list, help 507,
// "T&ranslate..." 308), then About.
const ShellSetupPage kOr7Pages[3] = {{20131, 2, false, 505, 401, 0}, {20130, 3, false, 507, 303, 308}, {20129, 10, true}};

// The Lock Timeout list shows the driver's strings "0 - NoWait" and "-1 - Wait".
const ShellSetupChoices kOr7Choices[1] = {{304, nullptr, {20135, 20136}}};

// The Lock Timeout list is owner-drawn: each item with the key "LockNoTimeOut" ("0 - NoWait") or "LockTimeOut".
class Or7SetupHooks : public ShellSetupHooks {
public:
    const char* ownerDrawKey(int controlId, const std::string& item) const override {
        if (controlId != 304) return nullptr;
        return item == "0 - NoWait" ? "LockNoTimeOut" : "LockTimeOut";
    }
};
const Or7SetupHooks kOr7Hooks;

}  // namespace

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
        kOr7Pages,
        3,
        kOr7Choices,
        1,
        &kOr7Hooks,
    };
    return info;
}

// The SQL Server driver as the shell sees it: its number, classes, setup keys and resources.
#include "ss.h"

#ifndef DRVDUNE_RESOURCES
#define DRVDUNE_RESOURCES drvdune_resources
#endif
const zv::base::ResourceTable& DRVDUNE_RESOURCES();

// The data source's keys as "ODBC.INI" holds them, in the order of the setup pages' control table. There is no
// password row: a password is never written.
const SetupInfo kSSSetupKeys[21] = {
    {"Description", 402, ControlKind::Edit, nullptr, "", 80, nullptr, 0, 1},
    {"ServerName", 304, ControlKind::Edit, nullptr, "", 30, "SRVR", 1, 0},
    {"Database", 305, ControlKind::Edit, nullptr, "", 80, "DB", 2, 1},
    {"Servers", 306, ControlKind::Edit, nullptr, "", 255, nullptr, 0, 1},
    {"Databases", 307, ControlKind::Edit, nullptr, "", 255, nullptr, 0, 1},
    {"LogonID", 308, ControlKind::Edit, nullptr, "", 30, "UID", 1, 0},
    {"Language", 309, ControlKind::Edit, nullptr, "", 255, "LANG", 1, 1},
    {"ApplicationName", 310, ControlKind::Edit, nullptr, "", 255, "APP", 1, 1},
    {"Cancel", 311, ControlKind::ComboBox, "0 - Fetch All, 1 - Cancel, 2 - Close", "1 - Cancel", 0, "CAN", 1, 1},
    {"CursorCacheSize", 312, ControlKind::Edit, nullptr, "1", 5, "CCS", 1, 1},
    {"WorkStationID", 313, ControlKind::Edit, nullptr, "", 255, "WSID", 1, 1},
    {"CharConv", 314, ControlKind::Edit, nullptr, "", 255, "CC", 1, 1},
    {"Netapi", 315, ControlKind::CheckBox, "1", "0", 0, "NAPI", 1, 1},
    {"Gateway", 316, ControlKind::CheckBox, "1", "0", 0, "GW", 1, 1},
    {"InitializationString", 317, ControlKind::Edit, nullptr, "", 255, "IS", 1, 1},
    {"PacketSize", 323, ControlKind::Edit, nullptr, "0", 5, "PS", 1, 1},
    {"TwoPhaseCommit", 319, ControlKind::CheckBox, "1", "0", 0, "TPC", 1, 1},
    {"ApplicationUsingThreads", 320, ControlKind::CheckBox, "1", "1", 0, "AUT", 1, 1},
    {"EnableQuotedIdentifiers", 322, ControlKind::CheckBox, "1", "0", 0, "EQI", 1, 1},
    {"UseNTAuthentication", 324, ControlKind::CheckBox, "1", "0", 0, "UNA", 1, 1},
    {"EnableScrollableCursors", 321, ControlKind::CheckBox, "1", "0", 0, "ESC", 1, 1},
};

namespace {

constexpr int kUseNtAuthentication = 324, kDefaultLogonId = 308, kCancelBehaviour = 311;

// General (help 505), Advanced (help 507, focus on the server list, "T&ranslate..." 303) and About.
const ShellSetupPage kSSPages[3] = {{20150, 3, false, 505, 401, 0}, {20149, 4, false, 507, 306, 303}, {20148, 10, true}};

// On the Advanced page "Use NT Authentication" disables the default logon id while checked, and the cancel
// behaviour list is owner-drawn with the key "CancelBehaviour".
class SSSetupHooks : public ShellSetupHooks {
public:
    void prepare(ShellSetupFields& fields, const DSNInfoStruct&) const override { follow(fields); }
    bool command(ShellSetupContext& page, int id, unsigned code) const override {
        if (id != kUseNtAuthentication || code != 0 /* BN_CLICKED */) return false;
        follow(page.fields);
        return true;
    }
    const char* ownerDrawKey(int controlId, const std::string&) const override {
        return controlId == kCancelBehaviour ? "CancelBehaviour" : nullptr;
    }

private:
    static void follow(ShellSetupFields& fields) { fields.enabled[kDefaultLogonId] = !fields.checked[kUseNtAuthentication]; }
};
const SSSetupHooks kSSHooks;

}  // namespace

const ShellDriverInfo& shellDriverInfo() {
    static const ShellDriverInfo info{
        16,
        "drvdune",
        [](BaseEnv* env) -> BaseConnection* { return new SSConnection(env); },
        [](BaseConnection* c) -> BaseStatement* { return new SSStatement(c); },
        kSSSetupKeys,
        sizeof kSSSetupKeys / sizeof kSSSetupKeys[0],
        "ODBC SQL Server6 Driver Setup",
        {20150, 20149, 20148},
        {3, 4, 10},
        20107,
        &DRVDUNE_RESOURCES,
        kSSPages,
        3,
        nullptr,
        0,
        &kSSHooks,
    };
    return info;
}

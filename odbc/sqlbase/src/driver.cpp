// The SQLBase driver as the shell sees it: its number, classes, setup keys and resources.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/window.h>

#include "gup.h"
#include "gupdialogs.h"

#ifndef DRVGARNET_RESOURCES
#define DRVGARNET_RESOURCES drvgarnet_resources
#endif
const zv::base::ResourceTable& DRVGARNET_RESOURCES();

// Key, control, kind, checked value or choices, default, maximum length, short key and the two flags of each row.
// There is no password key: a password is never written.
const SetupInfo kGupSetupKeys[11] = {
    {"Description", 402, ControlKind::Edit, nullptr, "", 80, nullptr, 0, 1},
    {"Database", 301, ControlKind::Edit, nullptr, "", 8, "DB", 1, 1},
    {"ServerName", 300, ControlKind::Edit, nullptr, "", 8, "SRVR", 1, 0},
    {"Servers", 304, ControlKind::Edit, nullptr, "", 512, "SRVRLIST", 0, 1},
    {"LogonID", 302, ControlKind::Edit, nullptr, "", 8, "UID", 1, 0},
    {"CursorCacheSize", 305, ControlKind::Edit, nullptr, "6", 5, "CCS", 0, 1},
    {"LockTimeOut", 307, ControlKind::Edit, nullptr, "300", 5, "LTO", 0, 1},
    {"InputMessageSize", 306, ControlKind::Edit, nullptr, "0", 5, "IMS", 0, 1},
    {"NoRecovery", 308, ControlKind::CheckBox, "1", "0", 0, "NR", 0, 1},
    {"ReleasePlan", 311, ControlKind::OwnerDrawnList, "0 - Hold Plan,1 - Release", "0 - Hold Plan", 0, "RP", 0, 1},
    {"ApplicationUsingThreads", 313, ControlKind::CheckBox, "1", "1", 0, "AUT", 1, 1},
};

namespace {

// General (help 505), Advanced (help 507, focus on the server name, "Tr&anslate..." 310) and About.
const ShellSetupPage kGupPages[3] = {{20137, 2, false, 505, 401, 0}, {20136, 3, false, 507, 300, 310}, {20135, 10, true}};

// The General page's "Ad&vanced..." (312) runs the Advanced page as a dialog of its own over what the sheet shows,
// and command 600 the About box;
// the Release Plan list is owner-drawn with the key "ReleasePlan".
class GupSetupHooks : public ShellSetupHooks {
public:
    bool command(ShellSetupContext& page, int id, unsigned code) const override {
        if (id == 600) {  // the About box as a dialog of its own
            runModalDialog(reinterpret_cast<SQLHWND>(page.page.GetSafeHwnd()), 10, &shellAboutDialogProc, 0);
            return true;
        }
        if (id != 312 || code != 0 /* BN_CLICKED */) return false;
        const KaValueParser values = shellFieldValues(page.fields);
        for (const auto& [key, value] : values.items()) page.info.setValue(key, value);
        runModalDialog(reinterpret_cast<SQLHWND>(page.page.GetSafeHwnd()), 3, &gupAdvancedPageProc,
                       reinterpret_cast<std::intptr_t>(&page.info));
        const std::unique_ptr<ShellSetupFields> fresh = shellKeyTableFields(page.info);
        for (const auto& [control, value] : fresh->text)
            if (control != 401) page.fields.text[control] = value;
        for (const auto& [control, on] : fresh->checked) page.fields.checked[control] = on;
        return true;
    }
    const char* ownerDrawKey(int controlId, const std::string&) const override {
        return controlId == 311 ? "ReleasePlan" : nullptr;
    }
};
const GupSetupHooks kGupHooks;

}  // namespace

const ShellDriverInfo& shellDriverInfo() {
    static const ShellDriverInfo info{
        15,
        "SQLBase",
        [](BaseEnv* env) -> BaseConnection* { return new GupConnection(env); },
        [](BaseConnection* c) -> BaseStatement* { return new GupStatement(c); },
        kGupSetupKeys,
        sizeof kGupSetupKeys / sizeof kGupSetupKeys[0],
        "ODBC SQLBase Driver Setup",
        {20137, 20136, 20135},
        {2, 3, 10},
        20107,
        &DRVGARNET_RESOURCES,
        kGupPages,
        3,
        nullptr,
        0,
        &kGupHooks,
    };
    return info;
}

// The SQLBase driver's dialogs without a window system: the helpers of the logon prompt and the model of a setup
// page (what it shows, where the focus goes, what OK writes; never a password).
#pragma once

#include <odbcfw/setup.h>

#include <string>
#include <string_view>
#include <vector>

#include <cstdint>

namespace zv::ui {
class CWnd;
struct HWND__;
}
class GupConnection;

// The "Servers" list split at commas, leading blanks (and double-byte blanks 0x81 0x40) dropped, empty names left out.
std::vector<std::string> gupSplitServerList(std::string_view list);
// The field of the prompt that gets the focus: the one after the last field that was filled.
int gupLogonFocus(const std::string& server, const std::string& database, const std::string& user,
                  const std::string& password);
// The server argument of the database list: empty for the local server (string 20114, "LOCAL").
std::string gupDatabaseServerArgument(const std::string& serverName);
// Fills the prompt's database list (combo 301) with the databases of the chosen server.
void gupFillDatabaseList(zv::ui::CWnd& dialog, GupConnection& conn);
// The help context of a dialog template, and the help file (the module's path ending in "HLP").
int gupHelpContext(int templateId);
std::string gupHelpFile();

// Dialog procedures of the General page (template 2; command 312 opens the Advanced page as a dialog) and of the
// Advanced page (template 3; OK and command 2 keep what it shows), with the data source's DSNInfoStruct as their
// parameter. A password is neither shown nor kept.
std::intptr_t gupGeneralPageProc(zv::ui::HWND__* dialog, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
std::intptr_t gupAdvancedPageProc(zv::ui::HWND__* dialog, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

// The General (template 2) or Advanced (template 3) setup page of a data source.
class GupSetupPage {
public:
    GupSetupPage(int templateId, const DSNInfoStruct& info);
    // The page's values by the key table.
    KaValueParser values() const;
    // OK: writes the values under the data source (never a password); the valid flag says whether it could.
    bool ok();

    KaDialogModel model;
    int focus = 0;
    bool valid = false;

private:
    const DSNInfoStruct& info_;
};

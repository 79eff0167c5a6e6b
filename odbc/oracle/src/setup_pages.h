// Headless models of the Oracle 8 driver's setup pages and logon dialog: what each shows, where the focus
// goes, when OK is enabled, and what OK writes. A password is never part of them.
#pragma once

#include <odbcfw/setup.h>

#include <string>
#include <string_view>
#include <vector>

extern const char* const kOr8IsolationLevels[2];

// The General (template 2) or Advanced (template 3) page of a data source.
class Or8SetupPage {
public:
    // `keys`: the driver's setup key table (the Oracle 8 driver's unless given).
    Or8SetupPage(int templateId, const DSNInfoStruct& info, const SetupInfo* keys = nullptr, std::size_t keyCount = 0);
    // The data-source name field was edited: OK is enabled only while it is not empty.
    void dataSourceNameChanged(const std::string& text);
    // The page's values by the key table.
    KaValueParser values() const;
    // OK: writes the values under the data source (never a password); false keeps the page open.
    bool ok();

    KaDialogModel model;
    int focus = 0;
    bool okEnabled = false;

private:
    const DSNInfoStruct& info_;
    const SetupInfo* keys_;
    std::size_t keyCount_;
};

// The "Servers" value split at commas outside quotes, entries trimmed and unquoted, empty ones dropped.
std::vector<std::string> or8SplitServers(std::string_view list);

// The logon dialog: the server list and the focus on the first empty field (the password when all are known).
struct Or8LogonDialog {
    Or8LogonDialog(const std::string& servers, const std::string& server, const std::string& user,
                   const std::string& password);
    std::vector<std::string> serverList;
    std::string server, user, password;
    int focus = 0;
};

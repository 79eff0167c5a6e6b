// Headless models of the OpenIngres setup pages and logon dialog: what each shows, where the focus goes, when
// OK is enabled and what Apply writes. The OpenIngres drivers keep no password in a data source.
#pragma once

#include <odbcfw/setup.h>

#include <string>
#include <vector>

// A setup page (template 2 General, 3 Advanced, 4 Performance) of a data source.
class OingSetupPage {
public:
    OingSetupPage(int templateId, const DSNInfoStruct& info);
    // The data-source name box was edited: OK is enabled only while it holds text.
    void dataSourceNameChanged(const std::string& text);
    // Apply: every value of the page written under the data source; false keeps the sheet open.
    bool apply();

    KaDialogModel model;
    int focus = 0;
    bool okEnabled = false;

private:
    const DSNInfoStruct& info_;
};

// The logon dialog's lists and first focus (300 server, 301 database, 303 options).
struct OingLogonModel {
    OingLogonModel(const std::string& servers, const std::string& databases, const std::string& server,
                   const std::string& database, const std::string& user, const std::string& options);
    std::vector<std::string> serverList, databaseList;
    int focus = 300;
};

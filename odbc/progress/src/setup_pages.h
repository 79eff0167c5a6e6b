// Headless models of the PROGRESS driver's dialogs: the five setup pages of a data source (General, OID/OIB
// Options, Database Options, Advanced, About), the logon options dialog and the logon dialog's OK. Each model
// keeps the controls' texts, which are enabled, where the focus goes and which message a failed check shows.
// A password is never part of a page and never written.
#pragma once

#include <odbcfw/setup.h>
#include <shell/shell.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

class ProConnection;

extern const char* const kProProtocols[3];
extern const char* const kProAccessModes[2];
extern const char* const kProOperatingSystems[4];
extern const char* const kProIsolationLevels[2];

// The values of the logon options dialog (empty fields stay unset).
struct ProLogonOptions {
    std::optional<std::string> oidProtocol, oidService, oidHost, dbProtocol, dbService, dbHost, dbPath, databaseOS;
    bool viaServer = false;
};

// The controls shared by the options dialog and the setup pages, with the enable rules of the access mode.
class ProFieldsModel : public ShellSetupFields {
public:
    // The access mode was chosen: Direct clears and disables the server fields (protocol, service, host) and
    // enables path and operating system; Via Server the other way round (protocol "TCP" when none is chosen).
    void accessModeChanged(const std::string& mode);
};

// The options dialog (template 2), opened on the connection's values or an earlier block.
class ProOptionsDialog : public ProFieldsModel {
public:
    ProOptionsDialog(const ProConnection& conn, const std::optional<ProLogonOptions>& earlier);
    // OK: 0 and the block, or the message id of the first missing field (focus on it).
    unsigned ok(ProLogonOptions& out);
};

// The five setup pages over one data source.
class ProSetupPages : public ProFieldsModel {
public:
    explicit ProSetupPages(const DSNInfoStruct& info);
    // Advanced page: ANSI SQL Compliance unchecked unchecks and disables Guaranteed Serializable Transactions;
    // the isolation level is enabled only while Guaranteed Serializable Transactions is unchecked.
    void ansiChanged(bool on);
    void gstChanged(bool on);
    // Leaving a page (3 General, 5 OID/OIB, 6 Database): 0, or the message id shown in the "Error" box.
    unsigned leave(int templateId);
    // The pages' values by the key table.
    KaValueParser values() const;
    // Apply: writes the values under the data source (never a password).
    bool apply();
    std::vector<std::string> pageTitles() const;

private:
    const DSNInfoStruct& info_;
};

// The logon dialog's OK (template 1): the database (blanks cut on the right) must be given; it becomes the
// primary database (a later list element of that name is dropped); the section of the data source gets the
// database, the user and the options (never the password; nothing is written without a data source name).
// 0 on success, else the message id.
unsigned proLogonApply(ProConnection& conn, const std::string& database, const std::string& user,
                       const std::string& password, const std::optional<ProLogonOptions>& options);

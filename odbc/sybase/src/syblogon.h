// The logon dialog of the Transact-SQL drivers, as the dialog runner plays it. The Sybase driver's (server and
// database combo boxes, login id, password) and the SQL Server driver's (server combo box, login id, password,
// integrated login, and an Options button with database and workstation id) differ only in their layout.
// The server and database lists come from the data source's "Servers" and "Databases" values; OK writes the
// names (never the password) under the data source and logs on, the dialog staying open after a failure.
#pragma once

#include <shell/shell.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Control ids of one driver's dialogs (0: the dialog has no such control).
struct SybLogonLayout {
    int templateId;
    int server, user, password;
    int database = 0;            // on the logon dialog itself
    int integrated = 0;          // "Use NT Authentication": login id and password disabled while checked
    int options = 0;             // the Options button
    int optionsTemplate = 0, optionsDatabase = 0, optionsWorkstation = 0;
    int serverLimit = 100;
    int workstationLimit = 15;
    bool userRequired = false;   // an empty login id (without integrated login) keeps the dialog open (1209)
    int helpContext = 0, optionsHelpContext = 0;  // Help (9): the driver's help file at these contexts
    int databaseLimit = 80;      // the database combo box of the logon dialog itself
};

// Flag 1 of the framework's connection flag word: the attributes the Options dialog shows (database and
// workstation id) are asked to be returned in the output connection string. Every run of the logon dialog sets it;
// the Options dialog's Cancel clears it and its OK sets it again. Bit 0 has no other meaning in the word.
constexpr unsigned kaConnReturnAttributes = 1u << 0;
static_assert((kaConnReturnAttributes & (kaConnShareable | kaConnUsesThreads | kaConnShareMask | kaConnAsyncAllowed)) == 0);

struct SybLogonValues {
    std::string server, user, password, database, workstation;
    bool integrated = false;
};

// The entries of a "Servers" or "Databases" list: separated by ",", blanks (also the double-byte blank
// 0x81 0x40) before an entry skipped, at most 255 characters read.
std::vector<std::string> sybSplitNameList(std::string_view list);

// Runs the logon dialog. `logon` tries the values and returns KA_OK when the connection is made, which ends the
// dialog; otherwise its errors are shown and the dialog stays open. KA_FAIL with HY008 when the user cancels,
// with the dialog error when it cannot be shown.
KaStatus sybRunLogonDialog(BaseConnection& conn, SQLHWND window, const SybLogonLayout& layout, SybLogonValues& values,
                           const std::function<KaStatus(const SybLogonValues&)>& logon);

// The levels of SQLBrowseConnect both drivers offer: first the server (from the data source's "Servers" list),
// login id and password that are still missing; then, when no database is named, the databases of the server
// (`databases` logs on, lists them and logs off). `need` stays empty when the connection can be made.
KaStatus sybBrowseLevels(BaseConnection& conn, KaValueParser& parser, bool integrated, std::string& need,
                         const std::function<KaStatus(std::vector<std::string>&)>& databases);

// The data-source keys of the Oracle 8 driver and the headless models of its setup pages and logon dialog.
#include "or8.h"
#include "setup_pages.h"

#include <cctype>

// Key, control, kind, checked value (a combo box's choices), default, maximum length, short key and the two flags
// of each row. There is no password key: a password is never written to a data source.
const SetupInfo kOr8SetupKeys[11] = {
    {"Description", 402, ControlKind::Edit, nullptr, "", 80, nullptr, 0, 1},
    {"ServerName", 300, ControlKind::Edit, nullptr, "", 100, "SRVR", 1, 1},
    {"Servers", 303, ControlKind::Edit, nullptr, "", 255, nullptr, 0, 1},
    {"LogonID", 301, ControlKind::Edit, nullptr, "", 30, "UID", 1, 0},
    {"ArraySize", 304, ControlKind::Edit, nullptr, "60000", 5, "AS", 1, 1},
    {"ProcedureRetResults", 305, ControlKind::CheckBox, "1", "0", 0, "PRR", 1, 1},
    {"CatalogOptions", 306, ControlKind::CheckBox, "1", "0", 0, "CO", 1, 1},
    {"EnableDescribeParam", 308, ControlKind::CheckBox, "1", "0", 0, "EDP", 1, 1},
    {"EnableScrollableCursors", 309, ControlKind::CheckBox, "1", "0", 0, "ESC", 1, 1},
    {"ApplicationUsingThreads", 313, ControlKind::CheckBox, "1", "1", 0, "AUT", 1, 1},
    {"DefaultIsolationLevel", 316, ControlKind::ComboBox, "SQL_TXN_READ_COMMITTED,SQL_TXN_SERIALIZABLE",
     "SQL_TXN_READ_COMMITTED", 25, "DIL", 1, 0},
};

// ---------------------------------------------------------------------------------------------- page models

const char* const kOr8IsolationLevels[2] = {"SQL_TXN_READ_COMMITTED", "SQL_TXN_SERIALIZABLE"};

// With no key table given, the Oracle 8 table and its own length are used and keyCount is ignored.
Or8SetupPage::Or8SetupPage(int templateId, const DSNInfoStruct& info, const SetupInfo* keys, std::size_t keyCount)
    : model(BaseInitSetupDialog(templateId, info)), info_(info), keys_(keys ? keys : kOr8SetupKeys),
      keyCount_(keys ? keyCount : sizeof kOr8SetupKeys / sizeof kOr8SetupKeys[0]) {
    // Each key except a secret one fills its control, found by the key's control id, with the data
    // source's value.
    for (std::size_t i = 0; i < keyCount_; ++i)
        if (!kaIsSecretKey(keys_[i].key)) model.controls[keys_[i].controlId] = info.valueOf(keys_[i]);
    // Template 2 also shows the data source name (control 401) and puts the focus there. Other
    // pages focus the Servers field, control 303.
    if (templateId == 2) {
        model.controls[401] = info.dataSourceName();
        focus = 401;
    } else {
        focus = 303;
    }
    // A new data source with no name yet starts with OK disabled.
    okEnabled = !info.dataSourceName().empty();
}

void Or8SetupPage::dataSourceNameChanged(const std::string& text) {
    model.controls[401] = text;
    okEnabled = !text.empty();
}

KaValueParser Or8SetupPage::values() const {
    KaValueParser out;
    // The values are read back from the page's controls by the same key table that filled them.
    BaseSaveToInfoArray(model, keys_, keyCount_, out);
    return out;
}

// A disabled OK writes nothing and returns false.
bool Or8SetupPage::ok() {
    if (!okEnabled) return false;
    auto it = model.controls.find(401);
    // The edited name wins; an empty or missing field falls back to the name the page was opened
    // with.
    std::string dsn = it != model.controls.end() && !it->second.empty() ? it->second : info_.dataSourceName();
    return BaseWriteValuesToIni(dsn, values());
}

// Commas inside quotes do not split. For example, ` a ,"b,c",, 'd'` gives a, b,c and d; the empty
// entry between the two commas is dropped.
std::vector<std::string> or8SplitServers(std::string_view list) {
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    auto finish = [&] {
        // Only spaces are trimmed at each end; tabs stay part of the entry.
        std::size_t start = cur.find_first_not_of(' ');
        std::string item = start == std::string::npos ? std::string() : cur.substr(start);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        // Quotes are removed only when the same quote character both opens and closes the entry. A
        // bare pair of quotes therefore becomes empty and is dropped.
        if (item.size() >= 2 && (item[0] == '\'' || item[0] == '"') && item.back() == item[0])
            item = item.substr(1, item.size() - 2);
        if (!item.empty()) out.push_back(item);
        cur.clear();
    };
    for (char c : list) {
        if (quote) {
            // Only the quote character that opened the run closes it; the other kind is plain text
            // inside.
            if (c == quote) quote = 0;
            cur += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            cur += c;
        } else if (c == ',') {
            finish();
        } else {
            cur += c;
        }
    }
    // The text after the last comma is an entry too, so a list with no comma yields at most one
    // entry.
    finish();
    return out;
}

Or8LogonDialog::Or8LogonDialog(const std::string& servers, const std::string& server, const std::string& user,
                               const std::string& password)
    : serverList(or8SplitServers(servers)), server(server), user(user), password(password) {
    // Focus goes to the first empty field among server (300) and user (301), and to the password
    // (302) when both are known.
    focus = server.empty() ? 300 : user.empty() ? 301 : 302;
}

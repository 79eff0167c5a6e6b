// A user's rights as one value, and the server's store of them as committed.
#include "rights.h"

#include "server_internal.h"

#include <algorithm>

namespace dbserver::internal {

namespace {

constexpr std::pair<const char*, unsigned> kPrivileges[] = {
    {"SELECT", kSelect}, {"INSERT", kInsert}, {"UPDATE", kUpdate}, {"DELETE", kDelete}, {"REFERENCES", kReferences},
};

}  // namespace

unsigned privilegeFlag(std::string_view name) {
    std::string n = upper(name);
    if (n == "READ") return kSelect;
    for (const auto& [text, flag] : kPrivileges)
        if (n == text) return flag;
    return 0;
}

const char* privilegeName(unsigned flag) {
    for (const auto& [text, f] : kPrivileges)
        if (f == flag) return text;
    return "";
}

bool Rights::may(std::string_view owner, std::string_view table, std::string_view column, unsigned privilege) const {
    if (dba) return exists;
    auto it = held_.find(std::pair{upper(owner), upper(table)});
    if (it == held_.end()) return false;
    if ((it->second.whole & privilege) == privilege) return true;
    if (column.empty()) return false;
    auto c = it->second.columns.find(upper(column));
    return c != it->second.columns.end() && (c->second & privilege) == privilege;
}

bool Rights::mayOnSome(std::string_view owner, std::string_view table, unsigned privilege) const {
    if (dba) return exists;
    auto it = held_.find(std::pair{upper(owner), upper(table)});
    if (it == held_.end()) return false;
    if ((it->second.whole & privilege) == privilege) return true;
    return std::any_of(it->second.columns.begin(), it->second.columns.end(),
                       [&](const auto& c) { return (c.second & privilege) == privilege; });
}

bool Rights::mayGrant(std::string_view owner, std::string_view table, unsigned privilege) const {
    if (dba) return exists;
    auto it = held_.find(std::pair{upper(owner), upper(table)});
    return it != held_.end() && (it->second.grantable & privilege) == privilege;
}

bool Rights::holdsAnyIn(std::string_view owner) const {
    if (dba) return exists;
    std::string o = upper(owner);
    auto it = held_.lower_bound(std::pair{o, std::string()});
    return it != held_.end() && it->first.first == o;
}

bool Rights::holdsOn(std::string_view owner, std::string_view table) const {
    if (dba) return exists;
    auto it = held_.find(std::pair{upper(owner), upper(table)});
    return it != held_.end() && (it->second.whole != 0 || !it->second.columns.empty());
}

void Rights::add(const std::string& owner, const std::string& table, const std::string& column, unsigned privilege,
                 bool grantable) {
    Held& h = held_[std::pair{owner, table}];
    if (column.empty()) {
        h.whole |= privilege;
        if (grantable) h.grantable |= privilege;
    } else {
        h.columns[column] |= privilege;
    }
}

RightsStore::RightsStore(std::string dictFile, std::string usersFile)
    : dictFile_(std::move(dictFile)), usersFile_(std::move(usersFile)) {}

RightsStore::~RightsStore() {
    dictVersionCheck_.finalize();  // before their connection closes
    usersVersionCheck_.finalize();
    if (db_) sqlite3_close_v2(db_);
}

bool RightsStore::open() {
    if (db_) return true;
    Db db;
    std::string why;
    int code = 0;
    if (!openFile(dictFile_, false, db, why) ||
        !query(db.db, "ATTACH DATABASE ?1 AS users", {Value::ofText(usersFile_)}, nullptr, code, why))
        return false;
    db_ = db.release();
    return true;
}

bool RightsStore::changedOutside() {
    std::lock_guard g(lock_);
    if (!open()) return true;  // read again at every statement until the files open
    // Each file's data version, asked by its own pragma (the pragma's table form takes no schema): a statement that
    // failed here would count as a change at every statement, and every statement would then be compiled again.
    auto version = [this](zv::sqlitekit::Statement& st, const char* sql) -> std::int64_t {
        if (!st && st.prepare(db_, sql) != SQLITE_OK) return -1;
        std::int64_t v = sqlite3_step(st.get()) == SQLITE_ROW ? sqlite3_column_int64(st.get(), 0) : -1;
        sqlite3_reset(st.get());
        return v;
    };
    std::int64_t dict = version(dictVersionCheck_, "PRAGMA main.data_version");
    std::int64_t users = version(usersVersionCheck_, "PRAGMA users.data_version");
    bool changed = dict != dictVersion_ || users != usersVersion_ || dict < 0 || users < 0;
    dictVersion_ = dict, usersVersion_ = users;
    return changed;
}

std::shared_ptr<const Rights> RightsStore::rightsOf(const std::string& user, std::uint64_t generation) {
    std::lock_guard g(lock_);
    std::string key = upper(user);
    auto& slot = cache_[key];
    if (slot && slot->generation == generation) return slot;
    auto r = std::make_shared<Rights>();
    r->generation = generation;
    int code = 0;
    std::string why;
    // A store that cannot read leaves the user with nothing (and no logon: it does not exist).
    if (open()) {
        query(db_, "SELECT dba FROM users.users WHERE name = ?1", {Value::ofText(user)},
              [&](const std::vector<Value>& row) { r->exists = true, r->dba = row[0].i != 0; }, code, why);
        query(db_,
              "SELECT upper(owner), upper(table_name), upper(coalesce(column_name, '')), privilege, "
              "upper(coalesce(grantable, 'NO')) = 'YES' FROM main.privileges "
              "WHERE upper(grantee) IN (upper(?1), 'PUBLIC')",
              {Value::ofText(user)},
              [&](const std::vector<Value>& row) {
                  if (unsigned flag = privilegeFlag(row[3].asText()))
                      r->add(row[0].asText(), row[1].asText(), row[2].asText(), flag, row[4].i != 0);
              },
              code, why);
    }
    slot = r;
    return slot;
}

}  // namespace dbserver::internal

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

const Rights::Held& Rights::on(std::string_view owner, std::string_view table) const {
    std::pair<std::string, std::string> key{upper(owner), upper(table)};
    std::lock_guard g(lock_);
    auto it = held_.find(key);
    if (it == held_.end()) it = held_.emplace(key, store_->readGrants(user_, key.first, key.second)).first;
    return it->second;  // never erased: the reference stays good while the value lives
}

bool Rights::may(std::string_view owner, std::string_view table, std::string_view column, unsigned privilege) const {
    if (dba) return exists;
    const Held& h = on(owner, table);
    if ((h.whole & privilege) == privilege) return true;
    if (column.empty()) return false;
    auto c = h.columns.find(upper(column));
    return c != h.columns.end() && (c->second & privilege) == privilege;
}

bool Rights::mayOnSome(std::string_view owner, std::string_view table, unsigned privilege) const {
    if (dba) return exists;
    const Held& h = on(owner, table);
    if ((h.whole & privilege) == privilege) return true;
    return std::any_of(h.columns.begin(), h.columns.end(),
                       [&](const auto& c) { return (c.second & privilege) == privilege; });
}

bool Rights::mayGrant(std::string_view owner, std::string_view table, unsigned privilege) const {
    if (dba) return exists;
    return (on(owner, table).grantable & privilege) == privilege;
}

bool Rights::holdsAnyIn(std::string_view owner) const {
    if (dba) return exists;
    std::string o = upper(owner);
    std::lock_guard g(lock_);
    auto it = reaches_.find(o);
    if (it == reaches_.end()) it = reaches_.emplace(o, store_->readReaches(user_, o)).first;
    return it->second;
}

bool Rights::holdsOn(std::string_view owner, std::string_view table) const {
    if (dba) return exists;
    const Held& h = on(owner, table);
    return h.whole != 0 || !h.columns.empty();
}

void Rights::Held::add(const std::string& column, unsigned privilege, bool withGrant) {
    if (column.empty()) {
        whole |= privilege;
        if (withGrant) grantable |= privilege;
    } else {
        columns[column] |= privilege;
    }
}

RightsStore::RightsStore(std::string dictFile, std::string usersFile)
    : dictFile_(std::move(dictFile)), usersFile_(std::move(usersFile)) {}

RightsStore::~RightsStore() {
    dictVersionCheck_.finalize();  // before their connection closes
    usersVersionCheck_.finalize();
    grantsRead_.finalize();
    reachesRead_.finalize();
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
    // The grants are read by grantee, owner and table: an index of the dictionary's, and one on owner and table,
    // made here once for a folder made before they were (a folder that cannot be written is read without them).
    for (const char* index : {"CREATE INDEX IF NOT EXISTS main.privileges_by_grantee ON privileges(grantee COLLATE "
                              "NOCASE, owner COLLATE NOCASE, table_name COLLATE NOCASE)",
                              "CREATE INDEX IF NOT EXISTS main.privileges_by_owner ON privileges(owner COLLATE NOCASE, "
                              "table_name COLLATE NOCASE)"})
        query(db_, index, {}, nullptr, code, why);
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
    auto r = std::make_shared<Rights>(this, user);
    r->generation = generation;
    int code = 0;
    std::string why;
    // A store that cannot read leaves the user with nothing (and no logon: it does not exist).
    if (open())
        query(db_, "SELECT dba FROM users.users WHERE name = ?1", {Value::ofText(user)},
              [&](const std::vector<Value>& row) { r->exists = true, r->dba = row[0].i != 0; }, code, why);
    slot = r;
    return slot;
}

namespace {

// Runs a statement kept compiled (compiled at its first use) with text parameters, a row at a time.
template <class OnRow>
void readKept(sqlite3* db, zv::sqlitekit::Statement& st, const char* sql,
              std::initializer_list<std::string_view> params, OnRow onRow) {
    if (!db || (!st && st.prepare(db, sql) != SQLITE_OK)) return;  // unreadable: nothing is granted
    int i = 0;
    for (std::string_view p : params)
        sqlite3_bind_text(st.get(), ++i, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st.get()) == SQLITE_ROW) onRow(st.get());
    sqlite3_reset(st.get());
    sqlite3_clear_bindings(st.get());
}

}  // namespace

Rights::Held RightsStore::readGrants(const std::string& user, const std::string& owner, const std::string& table) {
    std::lock_guard g(lock_);
    Rights::Held h;
    if (!open()) return h;
    readKept(db_, grantsRead_,
             "SELECT upper(coalesce(column_name, '')), privilege, upper(coalesce(grantable, 'NO')) = 'YES' "
             "FROM main.privileges WHERE grantee COLLATE NOCASE IN (?1, 'PUBLIC') AND owner COLLATE NOCASE = ?2 "
             "AND table_name COLLATE NOCASE = ?3",
             {user, owner, table}, [&](sqlite3_stmt* st) {
                 auto text = [&](int c) {
                     const auto* t = sqlite3_column_text(st, c);
                     return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
                 };
                 if (unsigned flag = privilegeFlag(text(1))) h.add(text(0), flag, sqlite3_column_int(st, 2) != 0);
             });
    return h;
}

bool RightsStore::readReaches(const std::string& user, const std::string& owner) {
    std::lock_guard g(lock_);
    bool found = false;
    if (!open()) return false;
    readKept(db_, reachesRead_,
             "SELECT 1 FROM main.privileges WHERE grantee COLLATE NOCASE IN (?1, 'PUBLIC') AND owner COLLATE NOCASE = "
             "?2 LIMIT 1",
             {user, owner}, [&](sqlite3_stmt*) { found = true; });
    return found;
}

}  // namespace dbserver::internal

// A user's rights as one value: what the dictionary grants the user (or PUBLIC), read once per generation of the
// server's rights, and asked by everything that decides access (the authorizer, GRANT's grant option, the
// Transact-SQL database check, the server's functions that read data for a user).
#pragma once

#include <sqlite3.h>
#include <sqlitekit/statement.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace dbserver::internal {

// The privileges on a table, as flags.
enum Privilege : unsigned {
    kSelect = 1,
    kInsert = 2,
    kUpdate = 4,
    kDelete = 8,
    kReferences = 16,
};

// The flag of a privilege's name in any case ("READ" is SELECT); 0 for a name that is none.
unsigned privilegeFlag(std::string_view name);
// The name of one flag ("SELECT").
const char* privilegeName(unsigned flag);

class RightsStore;

// The grants are read as they are asked for, one object at a time (the grants of that table to the user or to
// PUBLIC; whether the user holds any in an owner's schema), by the dictionary's index on grantee, owner and table,
// and kept for the rest of the generation: what a statement's rights cost never depends on the grants made on
// objects it does not touch, however many another user made. A value is shared by the sessions of one user and
// asked from several threads.
class Rights {
public:
    Rights(RightsStore* store, std::string user) : store_(store), user_(std::move(user)) {}

    // The generation of the server's rights these were read at.
    std::uint64_t generation = 0;
    // The user is still a user of the server (a dropped user's sessions hold nothing).
    bool exists = false;
    // The user holds the DBA right: every owner's objects.
    bool dba = false;

    // Whether the user holds a privilege on an owner's table (owner and table in any case); column "" asks for the
    // whole table, a named column is granted by a grant on the whole table or on that column.
    bool may(std::string_view owner, std::string_view table, std::string_view column, unsigned privilege) const;
    // Whether the user holds a privilege on the whole table or on some of its columns.
    bool mayOnSome(std::string_view owner, std::string_view table, unsigned privilege) const;
    // Whether the user may pass a privilege on: held on the whole table WITH GRANT OPTION.
    bool mayGrant(std::string_view owner, std::string_view table, unsigned privilege) const;
    // Whether the user holds any privilege on an object of that owner.
    bool holdsAnyIn(std::string_view owner) const;
    // Whether the user holds any privilege on that table (the whole table or a column of it).
    bool holdsOn(std::string_view owner, std::string_view table) const;

    // One grant (column "" for the whole table).
    struct Held {
        unsigned whole = 0;      // on the whole table
        unsigned grantable = 0;  // of those, with the grant option
        std::map<std::string, unsigned, std::less<>> columns;  // upper case
        void add(const std::string& column, unsigned privilege, bool grantable);
    };

private:
    // The user's grants on that table, read the first time it is asked.
    const Held& on(std::string_view owner, std::string_view table) const;

    RightsStore* store_;  // outlives the value: the server owns it, and every holder holds the server
    std::string user_;
    mutable std::mutex lock_;
    mutable std::map<std::pair<std::string, std::string>, Held, std::less<>> held_;  // by upper-case owner, table
    mutable std::map<std::string, bool, std::less<>> reaches_;                       // by upper-case owner
};

// The server's rights as committed: one connection of its own to the dictionary and the users (never inside a
// session's transaction, so a change is seen once it commits, whoever made it), and the users' rights read at the
// current generation.
class RightsStore {
public:
    RightsStore(std::string dictFile, std::string usersFile);
    ~RightsStore();
    RightsStore(const RightsStore&) = delete;
    RightsStore& operator=(const RightsStore&) = delete;

    // Whether the dictionary or the users changed by a commit of any connection (this process or another) since
    // the last call; true the first time.
    bool changedOutside();
    // The user's rights at that generation: read anew when the cached ones are older.
    std::shared_ptr<const Rights> rightsOf(const std::string& user, std::uint64_t generation);

private:
    friend class Rights;
    // The grants of a table to the user or PUBLIC; whether the user or PUBLIC holds any in the owner's schema.
    Rights::Held readGrants(const std::string& user, const std::string& owner, const std::string& table);
    bool readReaches(const std::string& user, const std::string& owner);
    bool open();
    std::string dictFile_, usersFile_;
    std::mutex lock_;
    sqlite3* db_ = nullptr;
    std::int64_t dictVersion_ = -1, usersVersion_ = -1;
    zv::sqlitekit::Statement dictVersionCheck_, usersVersionCheck_;  // changedOutside's, kept compiled
    zv::sqlitekit::Statement grantsRead_, reachesRead_;              // readGrants' and readReaches', the same
    std::map<std::string, std::shared_ptr<const Rights>, std::less<>> cache_;  // by upper-case user name
};

}  // namespace dbserver::internal

// Access: the one place that answers "may this user do this to that object" for the server, as a C++ answer
// (for the authorizer, GRANT and REVOKE, the server's functions that read for a user) and as the SQL filter the
// catalog views put in their WHERE clauses, so that the views list exactly what the authorizer allows.
//
// The rule: an owner's objects are its own; a DBA reaches every owner's; anyone else reaches another owner's table
// only by a grant of the dictionary to the user or to PUBLIC (src/rights.h holds the grants as one value, read
// once per generation of the server's rights). Passing a privilege on needs ownership, DBA or the grant option.
//
// The dialects ask the same rule their own questions (who defines in a database or a schema, who manages
// directories or public synonyms, who raises a fatal error; ownershipRule gives it for a session), and their
// catalogs read the grants through grantsRelation and their filters here.
//
// Besides the rule, what the authorizer learns of one statement while the engine compiles it (StatementAccess):
// a Session keeps one, cleared before each statement it compiles; nothing of it outlives the compile.
#pragma once

#include "rights.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dbserver {
class Session;
}

namespace dbserver::internal {

class Access {
public:
    // The user as the session knows it (its name as stored), its DBA right and its grants (may be null: nothing).
    Access(std::string_view user, bool dba, std::shared_ptr<const Rights> rights)
        : user_(user), dba_(dba), rights_(std::move(rights)) {}

    // Whether the owner is the user itself, whatever its DBA right: what only an owner names in its own schema (a
    // private synonym, a comment) is refused in another's, a DBA's session included.
    bool isSelf(std::string_view owner) const;
    // Whether the owner's objects are the user's to do anything with: its own, or the user is a DBA.
    bool ownsAll(std::string_view owner) const;
    // Whether the user reaches every owner's objects (the DBA right): the views of the whole dictionary are its.
    bool seesEveryOwner() const { return dba_; }
    // Whether the user reaches the owner's objects by its DBA right alone (they are not its own): a list of who may
    // use a table names such a user beside the owner.
    bool reachesAsDba(std::string_view owner) const { return dba_ && !isSelf(owner); }
    // Whether the user may define and drop what is kept for the owner's database (a Transact-SQL procedure or
    // synonym): the owner or a DBA.
    bool mayDefineIn(std::string_view owner) const { return ownsAll(owner); }
    // Whether the user may define what every user shares (a public synonym): a DBA alone.
    bool mayDefinePublic() const { return dba_; }
    // Whether the user may make, drop, grant and revoke directory objects (names of folders outside the data
    // folder whose files a user may then read): a DBA alone.
    bool mayManageDirectories() const { return dba_; }
    // Whether the user may raise an error of that severity: past kFatalSeverity (an error that ends the
    // connection) a DBA alone. Which severities exist at all is the dialect's to check.
    static constexpr int kFatalSeverity = 18;
    bool mayRaiseSeverity(int severity) const { return severity <= kFatalSeverity || dba_; }
    // Whether the user may use a privilege on the table (column "": the whole table; a named column is granted by
    // a grant on the table or on that column).
    bool may(std::string_view owner, std::string_view table, std::string_view column, unsigned privilege) const;
    // The same on the whole table or on some of its columns (a row id, a count).
    bool mayOnSome(std::string_view owner, std::string_view table, unsigned privilege) const;
    // Whether the user may pass the privilege on (ownership, DBA or the grant option).
    bool mayGrant(std::string_view owner, std::string_view table, unsigned privilege) const;
    // Whether the user may revoke any grant on the owner's table, or only those it made itself.
    bool mayRevokeAny(std::string_view owner) const { return ownsAll(owner); }
    // The same as a condition over a row of zv_dict.privileges on the owner's table (column grantor).
    std::string revocableFilter(std::string_view owner) const;
    // Whether the user may read files through the directory object named by the SQL expression `directoryExpr`,
    // as a condition: a DBA every one; another one granted READ to it or to PUBLIC (zv_dict.directory_grants).
    std::string directoryReadFilter(std::string_view directoryExpr) const;
    // Whether the table exists for the user at all: its own, a DBA's, or any privilege on it. A refusal on a
    // table that does not is answered, where the dialect's server did, as for a table that is not there.
    bool sees(std::string_view owner, std::string_view table) const;
    // Whether the user holds anything in the owner's schema (its own and a DBA's count).
    bool reaches(std::string_view owner) const;

    // SQL filters, each a condition the catalog views put in their WHERE clauses. `user` is the user's name in
    // upper case; names are upper-cased by the filter itself.
    // The tables of `owner` the user sees, for rows whose table name is the SQL expression `tableExpr`.
    static std::string seesFilter(std::string_view user, bool dba, std::string_view owner, std::string_view tableExpr);
    // The grants the user may list: those it made or received (or PUBLIC received), and those on its objects;
    // over a row of zv_dict.privileges (columns grantor, grantee, owner).
    static std::string grantsFilter(std::string_view user, bool everyGrant);
    // Whether a row of zv_dict.synonyms is one the user may list: its own or PUBLIC's, one for a table of its own
    // or one it holds a privilege on.
    static std::string synonymsFilter(std::string_view user, bool everyObject);
    // Whether a row of zv_dict.db_links is one the user may list: its own or PUBLIC's.
    static std::string linksFilter(std::string_view user, bool everyObject);
    // Whether a row of zv_dict.procedures is one the user may list: its own (the server keeps no EXECUTE
    // privilege).
    static std::string routinesFilter(std::string_view user, bool everyObject);
    // Whom a chain of grants on the owner's tables starts from (the owner and the DBAs, who hold every privilege
    // with the grant option without a grant): a SELECT of one column `name`, upper case, a row each.
    static std::string grantRoots(std::string_view owner, const std::vector<std::string>& dbaUsers);
    // The grants of the dictionary as a relation, a row each (owner, table_name, column_name NULL for the whole
    // table, grantor, grantee PUBLIC for every user, privilege, grantable 'YES' or 'NO', own = 0): what a catalog
    // lists of them, through its filter, or unfiltered where the dialect's catalog showed every grant.
    static std::string grantsRelation();
    // Who holds which privilege on what: the same columns (privilege and grantable in upper case), a row with
    // own = 1 for each privilege, grantable, that an owner holds on every table of its own (its other columns
    // NULL), then a row for each grant.
    static std::string holdersRelation();

private:
    std::string user_;
    bool dba_;
    std::shared_ptr<const Rights> rights_;
};

// The rule for a session's user where its name and DBA right alone decide (ownership, DBA-only statements): it
// holds no grants, so a question of grants it answers no.
Access ownershipRule(const Session& session);

// The dialects whose servers answered a refused object as a missing one (Oracle: 942 for a table one may not
// see): a statement refused for an object the user does not see is answered as its server answered a missing
// object, so that no error tells whether another's hidden table or column exists.
bool hidesUnseenObjects(std::string_view dialect);

// What the authorizer learns of the statement it is checking.
struct StatementAccess {
    std::set<std::string, std::less<>> words;           // upper case: every word and name of the statement's text
    std::set<std::string, std::less<>> dictionaryRead;  // dictionary tables a server's view in it has read
    std::vector<std::pair<std::string, std::string>> grantedWrites;  // (schema, table) written on a grant
    std::string unseen;  // "owner.table" of an object the statement refers to that the user does not see
    // Names without their owner: a bare name is the user's own object (the session's temporary ones first), never
    // another owner's, whatever the session attached before (see Session::check and compileFailure).
    struct BareName {
        std::size_t at = 0;   // where the name begins in the engine's text
        std::string written;  // as written, quotes taken off
    };
    std::string text;                                      // the engine's text the statement compiles from
    std::vector<BareName> bareTables;                      // names in the place of a table, without an owner
    std::set<std::string, std::less<>> qualifiers;         // upper case: every name written before a "."
    std::string bareReached;  // an object found in another owner's schema though the text names no such owner
};

}  // namespace dbserver::internal

// GRANT and REVOKE: the dictionary's privileges, changed by the statements that own, hold or pass them on.
#include "access.h"
#include "compiled_statement.h"
#include "dialect_text.h"
#include "dialect_tokens.h"
#include "rights.h"
#include "server_internal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace dbserver {

using namespace internal;

namespace {

// The words, names and marks of a GRANT or REVOKE; quoted names keep their case, words are compared in any.
struct PrivTok {
    std::string text;
    bool quoted = false;
    bool name = false;  // a word or a quoted name (never a mark or a number)
};

// A GRANT or REVOKE as the dialects write it: names in double quotes, brackets or backquotes, hyphens within
// names, comments as blanks. Anything else (a string, an operator, an empty or unclosed quote) is no privilege
// statement.
constexpr tokens::TokenRules kPrivilegeText{.hyphenatedNames = true, .bracketNames = true, .backquotedNames = true};

bool splitPrivilegeStatement(std::string_view sql, std::vector<PrivTok>& out) {
    std::vector<tokens::Tok> t;
    if (!tokens::tokenize(sql, t, kPrivilegeText)) return false;
    for (const tokens::Tok& k : t) {
        switch (k.kind) {
        case tokens::Tok::space: break;
        case tokens::Tok::word: out.push_back({k.text, false, true}); break;
        case tokens::Tok::number: out.push_back({k.text, false, false}); break;
        case tokens::Tok::quoted:
            out.push_back({tokens::unquote(k), true, true});
            if (out.back().text.empty()) return false;
            break;
        case tokens::Tok::punct:
            if (k.text != "," && k.text != "(" && k.text != ")" && k.text != "." && k.text != ";") return false;
            out.push_back({k.text, false, false});
            break;
        default: return false;
        }
    }
    while (!out.empty() && out.back().text == ";" && !out.back().quoted) out.pop_back();
    return true;
}

}  // namespace

// The dictionary rows a user makes (its grants, synonyms, comments and procedures) count against the user's space
// quota, beside its own schema's file: each row as its texts and this much besides (the row's header and its share
// of the table's pages).
constexpr std::int64_t kGrantRowOverhead = 64;

bool Session::withinQuota(std::int64_t adding, ServerError& err) {
    if (quotaBytes_ <= 0) return true;
    std::int64_t own = 0, made = 0;
    ServerError ignored;
    engineQuery("SELECT page_count * page_size FROM pragma_page_count('main'), pragma_page_size('main')", {},
                [&](const std::vector<Value>& r) { own = r[0].i; }, ignored);
    // Each table the dialect keeps (a dialect without procedures has no such table: it adds nothing).
    const char* const kMade[] = {
        "SELECT coalesce(sum(?2 + length(grantor) + length(grantee) + length(owner) + length(table_name) + "
        "coalesce(length(column_name), 0) + length(privilege) + length(grantable)), 0) FROM zv_dict.privileges "
        "WHERE upper(grantor) = upper(?1)",
        "SELECT coalesce(sum(?2 + length(owner) + length(synonym_name) + coalesce(length(table_owner), 0) + "
        "coalesce(length(table_name), 0) + coalesce(length(db_link), 0)), 0) FROM zv_dict.synonyms WHERE "
        "upper(owner) = upper(?1)",
        "SELECT coalesce(sum(?2 + length(owner) + length(table_name) + coalesce(length(comments), 0)), 0) FROM "
        "zv_dict.tab_comments WHERE upper(owner) = upper(?1)",
        "SELECT coalesce(sum(?2 + length(owner) + length(table_name) + length(column_name) + "
        "coalesce(length(comments), 0)), 0) FROM zv_dict.col_comments WHERE upper(owner) = upper(?1)",
        "SELECT coalesce(sum(?2 + length(owner) + length(name) + length(args) + coalesce(length(body), 0)), 0) FROM "
        "zv_dict.procedures WHERE upper(owner) = upper(?1)",
    };
    for (const char* sql : kMade)
        engineQuery(sql, {Value::ofText(user_), Value::ofInt(kGrantRowOverhead)},
                    [&](const std::vector<Value>& r) { made += r[0].i; }, ignored);
    if (own + made + adding <= quotaBytes_) return true;
    err = server_->dialect().error(ErrorKind::engine,
                                   "the statement would take the user past its space quota of " +
                                       std::to_string(quotaBytes_ / (1024 * 1024)) +
                                       " MB (setting space_quota_mb: its schema and the dictionary rows it made: "
                                       "grants, synonyms, comments, procedures); it wrote nothing");
    return false;
}

bool Session::privilegeStatement(std::string_view sql, std::string& out, ServerError& err) {
    const Dialect& d = server_->dialect();
    std::vector<PrivTok> t;
    std::size_t i = 0;
    auto word = [&](const char* w) { return i < t.size() && !t[i].quoted && upper(t[i].text) == w; };
    auto mark = [&](const char* m) { return i < t.size() && !t[i].quoted && t[i].text == m; };
    auto syntax = [&]() {
        err = d.error(ErrorKind::unsupported, i < t.size() ? t[i].text : std::string(sql));
        return false;
    };
    if (!splitPrivilegeStatement(sql, t)) return syntax();
    bool grant = word("GRANT");
    if (!grant && !word("REVOKE")) return syntax();
    ++i;
    // privileges, each with its columns
    struct Priv {
        std::string name;
        std::vector<std::string> columns;
    };
    std::vector<Priv> privs;
    if (word("ALL")) {
        ++i;
        if (word("PRIVILEGES")) ++i;
        for (const char* p : {"SELECT", "INSERT", "UPDATE", "DELETE"}) privs.push_back({p, {}});
    } else {
        for (;;) {
            std::string p = i < t.size() && !t[i].quoted ? upper(t[i].text) : "";
            if (p != "SELECT" && p != "INSERT" && p != "UPDATE" && p != "DELETE" && p != "REFERENCES") return syntax();
            ++i;
            Priv priv{p, {}};
            if (mark("(")) {
                if (p == "INSERT" || p == "DELETE") return syntax();
                do {
                    ++i;
                    if (i >= t.size() || !t[i].name) return syntax();
                    priv.columns.push_back(t[i++].text);
                } while (mark(","));
                if (!mark(")")) return syntax();
                ++i;
            }
            privs.push_back(std::move(priv));
            if (!mark(",")) break;
            ++i;
        }
    }
    if (!word("ON")) return syntax();
    ++i;
    if (word("TABLE")) ++i;
    // [owner.[schema].]table: the first of several parts names the owner
    std::vector<std::string> parts;
    for (;;) {
        if (i >= t.size() || !t[i].name) return syntax();
        parts.push_back(t[i++].text);
        if (!mark(".")) break;
        ++i;
        if (mark(".")) ++i;  // owner..table
    }
    if (parts.size() > 3) return syntax();
    std::string owner = parts.size() == 1 ? user_ : server_->findOwner(parts.front());
    std::string tableName = parts.back();
    if (!grant ? !word("FROM") : !word("TO")) return syntax();
    ++i;
    std::vector<std::string> grantees;
    do {
        if (!grantees.empty()) ++i;
        if (i >= t.size() || mark(",")) return syntax();
        grantees.push_back(t[i++].text);
    } while (mark(","));
    bool withGrant = false;
    if (grant && word("WITH")) {
        ++i;
        if (!word("GRANT")) return syntax();
        ++i;
        if (!word("OPTION")) return syntax();
        ++i;
        withGrant = true;
    }
    if (!grant && (word("CASCADE") || word("RESTRICT"))) ++i;
    if (i != t.size()) return syntax();

    Own own(*this);  // what follows reads the catalogue, the users and the privileges
    // The table, as its owner keeps it.
    std::string table;
    std::vector<std::string> columns;  // the table's, upper case
    auto findTable = [&](sqlite3* db, const std::string& schema) {
        int code = 0;
        std::string why;
        query(db, "SELECT name FROM " + quoteName(schema) + ".sqlite_master WHERE type IN ('table', 'view') AND "
                  "upper(name) = upper(?1)",
              {Value::ofText(tableName)}, [&](const std::vector<Value>& r) { table = r[0].asText(); }, code, why);
        if (!table.empty())
            query(db, "SELECT upper(name) FROM pragma_table_info(?1, ?2)",
                  {Value::ofText(table), Value::ofText(schema)},
                  [&](const std::vector<Value>& r) { columns.push_back(r[0].asText()); }, code, why);
    };
    if (!owner.empty()) {
        // Where the table is, not who may: the session's own schema is its "main".
        if (upper(owner) == upper(user_)) {
            owner = user_;
            findTable(db_, "main");
        } else if (std::any_of(others_.begin(), others_.end(), [&](const std::string& o) { return o == owner; })) {
            findTable(db_, owner);
        } else {
            Db other;
            std::string why;
            if (openFile(server_->ownerFile(owner), false, other, why)) findTable(other.db, "main");
        }
    }
    if (table.empty()) {
        err = d.mapEngineError(SQLITE_ERROR, "no such table: " + (parts.size() > 1 ? parts.front() + "." : "") +
                                                 tableName);
        return false;
    }
    if (d.upperCaseNames()) table = upper(table);
    // The grantees: users of the server, or PUBLIC.
    {
        Db users;
        std::string why;
        int code = 0;
        if (!openFile((fs::path(server_->folder_) / kUsersFile).string(), false, users, why)) {
            err = d.error(ErrorKind::engine, why);
            return false;
        }
        for (std::string& g : grantees) {
            if (upper(g) == "PUBLIC") {
                g = "PUBLIC";
                continue;
            }
            std::string found;
            query(users.db, "SELECT name FROM users WHERE upper(name) = upper(?1)", {Value::ofText(g)},
                  [&](const std::vector<Value>& r) { found = r[0].asText(); }, code, why);
            if (found.empty()) {
                err = d.error(ErrorKind::badName, g);
                return false;
            }
            g = found;
        }
    }
    Access rule(user_, dba_, server_->rightsOf(user_));  // the rights as committed now
    std::string where = "upper(owner) = upper(" + text::literal(owner) + ") AND upper(table_name) = upper(" +
                        text::literal(table) + ")";
    if (grant) {
        // Without ownership or DBA, every privilege needs the grant option (as committed now).
        for (const Priv& p : privs) {
            if (!rule.mayGrant(owner, table, privilegeFlag(p.name))) {
                err = d.error(ErrorKind::noPrivilege, "GRANT " + p.name + " ON " + owner + "." + table);
                return false;
            }
        }
        // A grant names columns the table has, each once: a made-up column is an error and writes nothing.
        for (Priv& p : privs) {
            std::vector<std::string> named;
            for (const std::string& c : p.columns) {
                if (std::find(columns.begin(), columns.end(), upper(c)) == columns.end()) {
                    err = d.mapEngineError(SQLITE_ERROR, "no such column: " + c);
                    return false;
                }
                auto same = [&](const std::string& n) { return upper(n) == upper(c); };
                if (std::none_of(named.begin(), named.end(), same)) named.push_back(c);
            }
            p.columns = std::move(named);
        }
        std::string rows;
        std::int64_t bytes = 0;  // what the new rows take in the dictionary, at most
        for (const std::string& g : grantees)
            for (const Priv& p : privs) {
                std::vector<std::string> cols = p.columns;
                if (cols.empty()) cols.push_back({});
                for (const std::string& c : cols) {
                    rows += std::string(rows.empty() ? "" : ", ") + "(" + text::literal(user_) + ", " + text::literal(g) +
                            ", " + text::literal(owner) + ", " + text::literal(table) + ", " +
                            (c.empty() ? std::string("NULL") : text::literal(d.upperCaseNames() ? upper(c) : c)) + ", " +
                            text::literal(p.name) + ", " + text::literal(withGrant ? "YES" : "NO") + ")";
                    bytes += kGrantRowOverhead + static_cast<std::int64_t>(user_.size() + g.size() + owner.size() +
                                                                           table.size() + c.size() + p.name.size() + 3);
                }
            }
        if (!withinQuota(bytes, err)) return false;
        ownStatement();
        // Each new row is looked for among the grantee's grants on the table alone (the dictionary's index), not
        // among every grant row.
        out = "INSERT INTO zv_dict.privileges(grantor, grantee, owner, table_name, column_name, privilege, grantable) "
              "SELECT * FROM (VALUES " + rows + ") AS v WHERE NOT EXISTS (SELECT 1 FROM zv_dict.privileges p WHERE "
              "p.grantee COLLATE NOCASE = v.column2 AND p.owner COLLATE NOCASE = v.column3 AND p.table_name "
              "COLLATE NOCASE = v.column4 AND p.column_name IS v.column5 AND p.privilege = v.column6 AND "
              "p.grantable = v.column7)";
        return true;
    }
    std::string who, what;
    for (const std::string& g : grantees) who += (who.empty() ? "" : ", ") + text::literal(upper(g));
    for (const Priv& p : privs) {
        std::string one = "upper(privilege) = " + text::literal(p.name);
        if (!p.columns.empty()) {
            std::string cols;
            for (const std::string& c : p.columns) cols += (cols.empty() ? "" : ", ") + text::literal(upper(c));
            one += " AND upper(column_name) IN (" + cols + ")";
        }
        what += (what.empty() ? "(" : " OR (") + one + ")";
    }
    // The revoke cascades, in the same statement: a grant whose grantor no longer holds the privilege with the
    // grant option, by a chain of such grants from the owner or a DBA, goes too (a chain that loops back on
    // itself included).
    std::string roots = Access::grantRoots(owner, server_->dbaUsers());
    std::string names;
    for (const Priv& p : privs) names += (names.empty() ? "SELECT " : " UNION SELECT ") + text::literal(p.name) +
                                         (names.empty() ? " AS priv" : "");
    std::string names2;
    for (const Priv& p : privs) names2 += (names2.empty() ? "" : ", ") + text::literal(p.name);
    out = "WITH RECURSIVE revoked(id) AS (SELECT rowid FROM zv_dict.privileges WHERE " + where +
          " AND upper(grantee) IN (" + who + ") AND (" + what + ")" +
          " AND " + rule.revocableFilter(owner) +
          "), holders(name, priv) AS (SELECT r.name, n.priv FROM (" + roots + ") r, (" + names +
          ") n UNION SELECT upper(p.grantee), upper(p.privilege) FROM zv_dict.privileges p JOIN holders h ON "
          "upper(p.grantor) = h.name AND upper(p.privilege) = h.priv WHERE " + where +
          " AND upper(p.grantable) = 'YES' AND p.column_name IS NULL AND p.rowid NOT IN (SELECT id FROM revoked)) "
          "DELETE FROM zv_dict.privileges WHERE rowid IN (SELECT id FROM revoked) OR (" + where +
          " AND upper(privilege) IN (" + names2 + ") AND NOT EXISTS (SELECT 1 FROM holders h WHERE h.priv = "
          "upper(privilege) AND h.name IN (upper(grantor), 'PUBLIC')))";
    ownStatement();
    return true;
}

bool Session::userQuery(std::string_view sql, const std::vector<Value>& params,
                        const std::function<void(const std::vector<Value>&)>& onRow, ServerError& err) {
    return checkedQuery(sql, params, onRow, err, false);
}

bool Session::checkedQuery(std::string_view sql, const std::vector<Value>& params,
                           const std::function<void(const std::vector<Value>&)>& onRow, ServerError& err,
                           bool dialects) {
    Verdict verdict;  // this statement's alone
    Compiling compiling(*this, verdict);
    if (!prepareAccess(std::string(sql), err)) return false;
    startCheck(std::string(sql));
    int code = 0;
    std::string msg;
    std::optional<Own> own;
    if (dialects) own.emplace(*this, Own::dictionary);
    // Compiled once on its own first, so that what the authorizer could not ask is asked before it runs.
    sqlite3_stmt* compiled = nullptr;
    code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &compiled, nullptr);
    sqlite3_finalize(compiled);
    if (code != SQLITE_OK) {
        err = compileFailure(code, sqlite3_errmsg(db_));
        return false;
    }
    if (!finishCheck(err)) return false;
    if (query(db_, sql, params, onRow, code, msg)) return true;
    err = compileFailure(code, msg);
    return false;
}

}  // namespace dbserver

// The Oracle dialect's data dictionary: the ALL_ and DBA_ views a session gets at logon, the types the views
// describe, synonyms and comments.
#include "access.h"
#include "oracle_dialect.h"
#include "dialect_callbacks.h"

namespace dbserver::oracle {

std::pair<int, int> typeArguments(const std::string& declared) {
    int a = -1, b = -1;
    std::size_t paren = declared.find('(');
    if (paren != std::string::npos) {
        std::sscanf(declared.c_str() + paren + 1, "%d", &a);
        std::size_t comma = declared.find(',', paren);
        if (comma != std::string::npos) std::sscanf(declared.c_str() + comma + 1, "%d", &b);
    }
    return {a, b};
}

ColumnType describeType(std::string_view declared) {
    ColumnType t;
    std::string d = upper(exact::exactDeclType(declared));
    std::size_t paren = d.find('(');
    std::string base = d.substr(0, paren);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    auto [a, b] = typeArguments(d);
    // A character type's length is declared in characters and described in the bytes they may take.
    auto octets = [](int characters) { return static_cast<int>(textlen::octetsFor(characters, 65535)); };
    if (base == "VARCHAR2" || base == "VARCHAR" || base == "NVARCHAR2" || base == "TEXT" || base.empty()) {
        t.name = "VARCHAR2", t.code = 1, t.length = octets(a > 0 ? a : 4000);
    } else if (base == "CHAR" || base == "NCHAR" || base == "CHARACTER") {
        t.name = "CHAR", t.code = 96, t.length = octets(a > 0 ? a : 1);
    } else if (base == "NUMBER" || base == "NUMERIC" || base == "DECIMAL") {
        t.name = "NUMBER", t.code = 2, t.length = 22, t.precision = a, t.scale = a >= 0 ? (b >= 0 ? b : 0) : -1;
    } else if (base == "INTEGER" || base == "INT" || base == "SMALLINT") {
        t.name = "NUMBER", t.code = 2, t.length = 22, t.precision = 38, t.scale = 0;
    } else if (base == "FLOAT" || base == "REAL" || base == "DOUBLE" || base == "DOUBLE PRECISION") {
        t.name = "FLOAT", t.code = 2, t.length = 22, t.precision = 126;
    } else if (base == "DATE") {
        t.name = "DATE", t.code = 12, t.length = 7;
    } else if (base == "LONG" || base == "LONG VARCHAR") {
        t.name = "LONG", t.code = 8, t.length = 0;
    } else if (base == "RAW") {
        t.name = "RAW", t.code = 23, t.length = a > 0 ? a : 2000;
    } else if (base == "LONG RAW") {
        t.name = "LONG RAW", t.code = 24, t.length = 0;
    } else if (base == "CLOB" || base == "NCLOB") {
        t.name = base, t.code = 112, t.length = 4000;
    } else if (base == "BLOB") {
        t.name = "BLOB", t.code = 113, t.length = 4000;
    } else if (base == "BFILE") {
        t.name = "BFILE", t.code = 114, t.length = 530;
    } else if (base == "ROWID") {
        t.name = "ROWID", t.code = 11, t.length = 18;
    } else {
        t.name = base, t.code = 1, t.length = octets(a > 0 ? a : 4000);
    }
    return t;
}

// ---------------------------------------------------------------------------------------------- dictionary

// A dictionary view: per-owner SELECTs joined with UNION ALL ({O} the owner as a literal, {S} its schema as a
// quoted name, {L} the schema as a literal, {R} whether the user may reach the object m of that schema), then an
// optional SELECT over the dictionary side tables ({SYN} whether the user sees a synonym, {LINK} a database link,
// {MINE} a stored routine, {GRANTS} a grant of {PRIVS}, the grants). See Reach for what an ALL_ view lists.
struct ViewDef {
    const char* name;  // without the all_/dba_ prefix
    const char* perOwner;
    const char* shared;
};

constexpr ViewDef kViews[] = {
    {"users", "SELECT {O} AS username, {N} AS user_id, NULL AS created", nullptr},
    {"tables",
     "SELECT {O} AS owner, upper(name) AS table_name, 'USERS' AS tablespace_name, NULL AS num_rows "
     "FROM {S}.sqlite_master AS m WHERE type='table' AND name NOT LIKE 'sqlite_%' AND {R}",
     nullptr},
    {"views",
     "SELECT {O} AS owner, upper(name) AS view_name, length(sql) AS text_length, sql AS text "
     "FROM {S}.sqlite_master AS m WHERE type='view' AND {R}",
     nullptr},
    {"catalog",
     "SELECT {O} AS owner, upper(name) AS table_name, CASE type WHEN 'table' THEN 'TABLE' ELSE 'VIEW' END "
     "AS table_type FROM {S}.sqlite_master AS m WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%' AND {R}",
     "SELECT owner, synonym_name, 'SYNONYM' FROM zv_dict.synonyms WHERE {SYN}"},
    {"objects",
     "SELECT {O} AS owner, upper(name) AS object_name, upper(type) AS object_type, 'VALID' AS status "
     "FROM {S}.sqlite_master AS m WHERE type IN ('table','view','index') AND name NOT LIKE 'sqlite_%' AND {R}",
     "SELECT owner, synonym_name, 'SYNONYM', 'VALID' FROM zv_dict.synonyms WHERE {SYN} UNION ALL "
     "SELECT owner, name, CASE WHEN args = '#PACKAGE' THEN 'PACKAGE' WHEN substr(args, 1, 1) = ':' THEN 'FUNCTION' "
     "ELSE 'PROCEDURE' END, 'VALID' FROM zv_dict.procedures WHERE instr(name, '.') = 0 AND {MINE} UNION ALL "
     "SELECT DISTINCT owner, substr(name, 1, instr(name, '.') - 1), 'PACKAGE BODY', 'VALID' FROM zv_dict.procedures "
     "WHERE instr(name, '.') > 0 AND {MINE}"},
    {"tab_columns",
     "SELECT {O} AS owner, upper(m.name) AS table_name, upper(p.name) AS column_name, "
     "zv_type_name(p.type) AS data_type, zv_type_length(p.type) AS data_length, "
     "zv_type_precision(p.type) AS data_precision, zv_type_scale(p.type) AS data_scale, "
     "CASE WHEN p.\"notnull\" OR p.pk > 0 THEN 'N' ELSE 'Y' END AS nullable, p.cid + 1 AS column_id, "
     "p.dflt_value AS data_default FROM {S}.sqlite_master AS m, pragma_table_info(m.name, {L}) AS p "
     "WHERE m.type IN ('table','view') AND m.name NOT LIKE 'sqlite_%' AND {R}",
     nullptr},
    {"tab_comments", nullptr,
     "SELECT c.owner AS owner, c.table_name AS table_name, c.table_type AS table_type, t.comments AS comments "
     "FROM {P}catalog AS c LEFT JOIN zv_dict.tab_comments AS t ON t.owner=c.owner AND t.table_name=c.table_name"},
    {"col_comments", nullptr,
     "SELECT c.owner AS owner, c.table_name AS table_name, c.column_name AS column_name, k.comments AS comments "
     "FROM {P}tab_columns AS c LEFT JOIN zv_dict.col_comments AS k ON k.owner=c.owner AND "
     "k.table_name=c.table_name AND k.column_name=c.column_name"},
    {"constraints",
     "SELECT {O} AS owner, 'PK_'||upper(m.name) AS constraint_name, 'P' AS constraint_type, upper(m.name) AS "
     "table_name, NULL AS r_owner, NULL AS r_constraint_name, NULL AS delete_rule, 'ENABLED' AS status "
     "FROM {S}.sqlite_master AS m WHERE m.type='table' AND {R} AND EXISTS(SELECT 1 FROM "
     "pragma_table_info(m.name, {L}) WHERE pk > 0) "
     "UNION ALL SELECT {O}, 'FK_'||upper(m.name)||'_'||f.id, 'R', upper(m.name), {O}, 'PK_'||upper(f.\"table\"), "
     "CASE upper(f.on_delete) WHEN 'CASCADE' THEN 'CASCADE' WHEN 'SET NULL' THEN 'SET NULL' ELSE 'NO ACTION' END, "
     "'ENABLED' FROM {S}.sqlite_master AS m, pragma_foreign_key_list(m.name, {L}) AS f "
     "WHERE m.type='table' AND {R} AND f.seq=0 "
     "UNION ALL SELECT {O}, upper(i.name), 'U', upper(m.name), NULL, NULL, NULL, 'ENABLED' "
     "FROM {S}.sqlite_master AS m, pragma_index_list(m.name, {L}) AS i WHERE m.type='table' AND {R} AND "
     "i.origin='u'",
     nullptr},
    {"cons_columns",
     "SELECT {O} AS owner, 'PK_'||upper(m.name) AS constraint_name, upper(m.name) AS table_name, "
     "upper(p.name) AS column_name, p.pk AS position FROM {S}.sqlite_master AS m, "
     "pragma_table_info(m.name, {L}) AS p WHERE m.type='table' AND {R} AND p.pk > 0 "
     "UNION ALL SELECT {O}, 'FK_'||upper(m.name)||'_'||f.id, upper(m.name), upper(f.\"from\"), f.seq + 1 "
     "FROM {S}.sqlite_master AS m, pragma_foreign_key_list(m.name, {L}) AS f WHERE m.type='table' AND {R} "
     "UNION ALL SELECT {O}, upper(i.name), upper(m.name), upper(c.name), c.seqno + 1 "
     "FROM {S}.sqlite_master AS m, pragma_index_list(m.name, {L}) AS i, pragma_index_info(i.name, {L}) AS c "
     "WHERE m.type='table' AND {R} AND i.origin='u'",
     nullptr},
    {"indexes",
     "SELECT {O} AS owner, upper(i.name) AS index_name, {O} AS table_owner, upper(m.name) AS table_name, "
     "'TABLE' AS table_type, CASE WHEN i.\"unique\" THEN 'UNIQUE' ELSE 'NONUNIQUE' END AS uniqueness, "
     "'NORMAL' AS index_type, 'VALID' AS status FROM {S}.sqlite_master AS m, pragma_index_list(m.name, {L}) AS i "
     "WHERE m.type='table' AND {R}",
     nullptr},
    {"ind_columns",
     "SELECT {O} AS index_owner, upper(i.name) AS index_name, {O} AS table_owner, upper(m.name) AS table_name, "
     "upper(c.name) AS column_name, c.seqno + 1 AS column_position, 0 AS column_length, 'ASC' AS descend "
     "FROM {S}.sqlite_master AS m, pragma_index_list(m.name, {L}) AS i, pragma_index_info(i.name, {L}) AS c "
     "WHERE m.type='table' AND {R}",
     nullptr},
    {"synonyms", nullptr,
     "SELECT owner, synonym_name, table_owner, table_name, db_link FROM zv_dict.synonyms WHERE {SYN}"},
    {"tab_privs", nullptr,
     "SELECT grantor, grantee, owner AS table_schema, table_name, privilege, grantable FROM ({PRIVS}) "
     "WHERE column_name IS NULL AND {GRANTS}"},
    {"col_privs", nullptr,
     "SELECT grantor, grantee, owner AS table_schema, table_name, column_name, privilege, grantable "
     "FROM ({PRIVS}) WHERE column_name IS NOT NULL AND {GRANTS}"},
    {"db_links", nullptr,
     "SELECT owner, db_link, NULL AS username, host, NULL AS created FROM zv_dict.db_links WHERE {LINK}"},
    // Stored routines: a package, a standalone procedure or function (procedure_name NULL), or a package's
    // routine (object_name the package).
    {"procedures", nullptr,
     "SELECT owner, CASE WHEN instr(name, '.') > 0 THEN substr(name, 1, instr(name, '.') - 1) ELSE name END "
     "AS object_name, CASE WHEN instr(name, '.') > 0 THEN substr(name, instr(name, '.') + 1) END AS procedure_name, "
     "CASE WHEN args = '#PACKAGE' THEN 'PACKAGE' WHEN substr(args, 1, 1) = ':' THEN 'FUNCTION' ELSE 'PROCEDURE' END "
     "AS object_type FROM zv_dict.procedures WHERE {MINE}"},
    // A routine's arguments are kept as "NAME:MODE:TYPE[:DEFAULT];" items (see ArgumentItem), split here into one
    // row each; a function's result comes first, without a name, at position 0. A package's routines are named
    // "PACKAGE.ROUTINE".
    {"arguments", nullptr,
     "WITH RECURSIVE a(owner, name, rest, position, item, fn) AS ("
     "SELECT owner, name, args, 0, NULL, substr(args, 1, 1) = ':' FROM zv_dict.procedures WHERE args <> '#PACKAGE' "
     "AND {MINE} "
     "UNION ALL SELECT owner, name, substr(rest, instr(rest, ';') + 1), position + 1, "
     "substr(rest, 1, instr(rest, ';') - 1), fn FROM a WHERE rest <> ''), "
     "b AS (SELECT owner, name, position, fn, substr(item, 1, instr(item, ':') - 1) AS argument, "
     "substr(item, instr(item, ':') + 1) AS x FROM a WHERE item IS NOT NULL), "
     "c AS (SELECT owner, name, position, fn, argument, substr(x, 1, instr(x, ':') - 1) AS mode, "
     "substr(x, instr(x, ':') + 1) AS y FROM b) "
     "SELECT owner, CASE WHEN instr(name, '.') > 0 THEN substr(name, instr(name, '.') + 1) ELSE name END "
     "AS object_name, CASE WHEN instr(name, '.') > 0 THEN substr(name, 1, instr(name, '.') - 1) END AS package_name, "
     "nullif(argument, '') AS argument_name, position - fn AS position, position AS sequence, 0 AS data_level, "
     "mode AS in_out, CASE WHEN instr(y, ':') > 0 THEN substr(y, 1, instr(y, ':') - 1) ELSE y END AS data_type, "
     "CASE WHEN instr(y, ':') > 0 THEN 'Y' ELSE 'N' END AS defaulted, "
     "CASE WHEN instr(y, ':') > 0 THEN replace(replace(replace(substr(y, instr(y, ':') + 1), '%3B', ';'), '%3A', "
     "':'), '%25', '%') END AS default_value FROM c"},
};

std::string literal(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

std::string substitute(std::string text, std::string_view key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// What the ALL_ views of a session list, as Oracle's do: the objects the user owns or holds a privilege on (its
// own, or PUBLIC's); its own and PUBLIC's synonyms and links, and the synonyms for what it may reach; its own
// stored routines (the server keeps no EXECUTE
// privilege); the grants it made or received, or that are on its objects. A DBA holds the ANY TABLE privileges
// and sees every object and routine; the DBA_ views list everything.
struct Reach {
    std::string user;  // upper case
    bool everyObject;  // a DBA's ALL_ views, or a DBA_ view
    bool everyGrant;   // a DBA_ view
};

// {R} for the objects of `owner`'s schema: its own are the user's; another's those of a table, view or index whose
// table the user holds a privilege on, directly or as PUBLIC's.
std::string reachable(const Reach& reach, const std::string& owner) {
    return internal::Access::seesFilter(reach.user, reach.everyObject, owner, "m.tbl_name");
}

std::string viewSql(const ViewDef& v, const std::vector<std::pair<std::string, std::string>>& owners,
                    const std::string& prefix, const Reach& reach) {
    std::vector<std::string> parts;
    if (v.perOwner) {
        int n = 0;
        for (const auto& [owner, schema] : owners) {
            std::string s = v.perOwner;
            s = substitute(s, "{O}", literal(owner));
            s = substitute(s, "{S}", quoteName(schema));
            s = substitute(s, "{L}", literal(schema));
            s = substitute(s, "{N}", std::to_string(++n));
            s = substitute(s, "{R}", "(" + reachable(reach, owner) + ")");
            parts.push_back(std::move(s));
        }
    }
    if (v.shared) {
        std::string s = substitute(v.shared, "{P}", prefix);
        s = substitute(s, "{SYN}", internal::Access::synonymsFilter(reach.user, reach.everyObject));
        s = substitute(s, "{LINK}", internal::Access::linksFilter(reach.user, reach.everyObject));
        s = substitute(s, "{MINE}", internal::Access::routinesFilter(reach.user, reach.everyObject));
        s = substitute(s, "{PRIVS}", internal::Access::grantsRelation());
        s = substitute(s, "{GRANTS}", internal::Access::grantsFilter(reach.user, reach.everyGrant));
        parts.push_back(std::move(s));
    }
    std::string sql;
    for (const std::string& p : parts) sql += (sql.empty() ? "" : " UNION ALL ") + p;
    return sql;
}

bool OracleDialect::install(Session& session, ServerError& err) const {
    sqlite3* db = session.engine();
    static const int greatest = 1, least = -1;
    for (const FnRow& f : functionTable())
        callbacks::function(db, f.name, f.args, SQLITE_UTF8 | (f.session ? 0 : SQLITE_DETERMINISTIC),
                            f.session ? static_cast<void*>(&session) : nullptr, f.fn);
    callbacks::function(db, "greatest", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, const_cast<int*>(&greatest),
                        fnGreatest);
    callbacks::function(db, "least", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, const_cast<int*>(&least), fnGreatest);
    if (sqlite3_create_module_v2(db, "zv_date", &kDateModule, nullptr, nullptr) != SQLITE_OK) {
        err = error(ErrorKind::engine, sqlite3_errmsg(db));
        return false;
    }
    const char* setup[] = {
        "PRAGMA case_sensitive_like=ON",
        "PRAGMA foreign_keys=ON",
        "CREATE TEMP TABLE dual(dummy VARCHAR2(1))",
        "INSERT INTO temp.dual VALUES('X')",
        // Stored procedures: the arguments and the body as written; a data folder made before procedures
        // existed gets the table at its first logon.
        ("CREATE TABLE IF NOT EXISTS zv_dict.procedures(owner TEXT, name TEXT, args TEXT NOT NULL,"
         " body TEXT NOT NULL, PRIMARY KEY(owner, name))"),  // one statement over two lines
        // Directory objects (files outside the data folder that BFILE values name) and who may read them.
        "CREATE TABLE IF NOT EXISTS zv_dict.directories(directory_name TEXT PRIMARY KEY, directory_path TEXT NOT NULL)",
        ("CREATE TABLE IF NOT EXISTS zv_dict.directory_grants(directory_name TEXT, grantee TEXT, grantor TEXT,"
         " PRIMARY KEY(directory_name, grantee))"),
        ("CREATE TRIGGER IF NOT EXISTS zv_dict.directory_dropped AFTER DELETE ON directories BEGIN"
         " DELETE FROM directory_grants WHERE directory_name = old.directory_name; END"),
    };
    for (const char* s : setup)
        if (!session.engineQuery(s, {}, nullptr, err)) return false;
    std::vector<std::pair<std::string, std::string>> owners{{session.user(), "main"}};
    for (const std::string& o : session.otherOwners()) owners.emplace_back(o, o);
    bool isDba = internal::ownershipRule(session).seesEveryOwner();
    for (const char* prefix : {"all_", "dba_"}) {
        if (std::string_view(prefix) == "dba_" && !isDba) continue;  // as a server: no access
        for (const ViewDef& v : kViews) {
            bool dba = std::string_view(prefix) == "dba_";
            Reach reach{upper(session.user()), dba || isDba, dba};
            std::string sql =
                "CREATE TEMP VIEW " + std::string(prefix) + v.name + " AS " + viewSql(v, owners, prefix, reach);
            if (!session.engineQuery(sql, {}, nullptr, err)) return false;
        }
    }
    if (isDba) {
        // Roles: every DBA user holds the DBA role (with the right to grant it), which holds the ANY TABLE
        // system privileges and the EXP_FULL_DATABASE role. The server keeps no other roles or system
        // privileges.
        std::string roles;
        for (const std::string& u : session.server().dbaUsers())
            roles += "SELECT " + literal(u) + ", 'DBA', 'YES', 'YES' UNION ALL ";
        const std::string views[] = {
            "CREATE TEMP VIEW dba_role_privs(grantee, granted_role, admin_option, default_role) AS " + roles +
                "SELECT 'DBA', 'EXP_FULL_DATABASE', 'NO', 'YES'",
            "CREATE TEMP VIEW dba_sys_privs(grantee, privilege, admin_option) AS "
            "SELECT 'DBA', 'SELECT ANY TABLE', 'YES' UNION ALL SELECT 'DBA', 'INSERT ANY TABLE', 'YES' UNION ALL "
            "SELECT 'DBA', 'UPDATE ANY TABLE', 'YES' UNION ALL SELECT 'DBA', 'DELETE ANY TABLE', 'YES'",
        };
        for (const std::string& v : views)
            if (!session.engineQuery(v, {}, nullptr, err)) return false;
    }
    // A session starts with nothing pending.
    return true;
}

// A synonym's name after CREATE [PUBLIC] SYNONYM or DROP [PUBLIC] SYNONYM, from k: a public one's alone, a
// private one's perhaps after the session's own name. npos after a syntax error (err set); `next` is the token
// after the name.
std::string OracleDialect::synonymName(const Session& session, const std::vector<Tok>& t, std::size_t k, bool isPublic,
                               std::size_t& next, ServerError& err) {
    if (k < t.size() && t[k].kind == Tok::word && isPunct(t, solid(t, k + 1), ".")) {
        if (isPublic || !internal::ownershipRule(session).isSelf(t[k].text)) {
            err = isPublic ? ServerError{900, errorText(900)} : ServerError{1031, errorText(1031)};
            return {};
        }
        k = solid(t, solid(t, k + 1) + 1);
    }
    if (k >= t.size() || t[k].kind != Tok::word) {
        err = {900, errorText(900)};
        return {};
    }
    next = solid(t, k + 1);
    return upper(t[k].text);
}

// CREATE [OR REPLACE] [PUBLIC] SYNONYM [owner.]name FOR [owner.]object[@link]: kept in the dictionary's
// synonyms. A public synonym is a DBA's to create; an existing name without OR REPLACE is ORA-00955.
bool OracleDialect::createSynonym(Session& session, const std::vector<Tok>& t, std::size_t k, bool replace, bool isPublic,
                   std::string& out, ServerError& err) const {
    if (isPublic && !internal::ownershipRule(session).mayDefinePublic()) {
        err = {1031, errorText(1031)};
        return false;
    }
    std::size_t next = 0;
    std::string name = synonymName(session, t, k, isPublic, next, err);
    if (name.empty()) return false;
    auto bad = [&] {
        err = {900, errorText(900)};
        return false;
    };
    if (!isWord(t, next, "FOR")) return bad();
    k = solid(t, next + 1);
    std::vector<std::string> target;
    if (!dottedName(t, k, target)) return bad();
    std::string link;
    if (isPunct(t, k, "@")) {
        k = solid(t, k + 1);
        if (k >= t.size() || t[k].kind != Tok::word) return bad();
        link = upper(t[k].text);
        k = solid(t, k + 1);
    }
    if (isPunct(t, k, ";")) k = solid(t, k + 1);
    if (k != t.size() || target.size() > 2) return bad();
    std::string targetOwner = target.size() == 2 ? target[0] : session.user();
    out = std::string(replace ? "INSERT OR REPLACE" : "INSERT") +
          " INTO zv_dict.synonyms(owner, synonym_name, table_owner, table_name, db_link) VALUES (" +
          literal(isPublic ? std::string("PUBLIC") : session.user()) + ", " + literal(name) + ", " +
          literal(targetOwner) + ", " + literal(target.back()) + ", " + (link.empty() ? "NULL" : literal(link)) + ")";
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// COMMENT ON TABLE [owner.]table IS 'text' and COMMENT ON COLUMN [owner.]table.column IS 'text': kept in the
// dictionary's tab_comments and col_comments, which all_tab_comments, all_col_comments and the drivers'
// REMARKS read; an empty text removes the comment. A user comments on the tables of its own schema
// (ORA-01031 for another owner's); ORA-00942 for no such table or view, ORA-00904 for no such column.
bool OracleDialect::commentOn(Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
               ServerError& err) const {
    auto bad = [&](int code) {
        err = {code, errorText(code)};
        return false;
    };
    bool column = isWord(t, k, "COLUMN");
    if (!column && !isWord(t, k, "TABLE")) return bad(900);
    k = solid(t, k + 1);
    std::vector<std::string> name;
    if (!dottedName(t, k, name) || name.size() < (column ? 2u : 1u) || name.size() > (column ? 3u : 2u))
        return bad(900);
    if (name.size() == (column ? 3u : 2u)) {
        if (!internal::ownershipRule(session).isSelf(name.front())) return bad(1031);
        name.erase(name.begin());
    }
    if (!isWord(t, k, "IS")) return bad(900);
    k = solid(t, k + 1);
    if (k >= t.size() || t[k].kind != Tok::string) return bad(900);
    std::string text = tokens::unquote(t[k]);
    k = solid(t, k + 1);
    if (isPunct(t, k, ";")) k = solid(t, k + 1);
    if (k != t.size()) return bad(900);
    std::string table = upper(name[0]);
    bool found = false;
    ServerError ignored;
    session.engineQuery(
        "SELECT 1 FROM main.sqlite_master WHERE type IN ('table', 'view') AND upper(name) = ?1",
        {Value::ofText(table)}, [&](const std::vector<Value>&) { found = true; }, ignored);
    if (!found) return bad(942);
    std::string owner = literal(session.user());
    if (column) {
        std::string col = upper(name[1]);
        found = false;
        session.engineQuery(
            "SELECT 1 FROM main.sqlite_master AS m, pragma_table_info(m.name, 'main') AS c WHERE "
            "m.type IN ('table', 'view') AND upper(m.name) = ?1 AND upper(c.name) = ?2",
            {Value::ofText(table), Value::ofText(col)}, [&](const std::vector<Value>&) { found = true; }, ignored);
        if (!found) return bad(904);
        out = text.empty() ? "DELETE FROM zv_dict.col_comments WHERE owner=" + owner + " AND table_name=" +
                                 literal(table) + " AND column_name=" + literal(col)
                           : "INSERT OR REPLACE INTO zv_dict.col_comments(owner, table_name, column_name, comments) "
                             "VALUES (" + owner + ", " + literal(table) + ", " + literal(col) + ", " +
                                 literal(text) + ")";
    } else {
        out = text.empty() ? "DELETE FROM zv_dict.tab_comments WHERE owner=" + owner + " AND table_name=" +
                                 literal(table)
                           : "INSERT OR REPLACE INTO zv_dict.tab_comments(owner, table_name, comments) VALUES (" +
                                 owner + ", " + literal(table) + ", " + literal(text) + ")";
    }
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// DROP [PUBLIC] SYNONYM [owner.]name: ORA-01434 (private) or ORA-01432 (public) when there is none such.
bool OracleDialect::dropSynonym(Session& session, const std::vector<Tok>& t, std::size_t k, bool isPublic, std::string& out,
                 ServerError& err) const {
    if (isPublic && !internal::ownershipRule(session).mayDefinePublic()) {
        err = {1031, errorText(1031)};
        return false;
    }
    std::size_t next = 0;
    std::string name = synonymName(session, t, k, isPublic, next, err);
    if (name.empty()) return false;
    if (isPunct(t, next, ";")) next = solid(t, next + 1);
    if (next != t.size()) {
        err = {900, errorText(900)};
        return false;
    }
    std::string owner = isPublic ? std::string("PUBLIC") : session.user();
    bool found = false;
    ServerError ignored;
    session.engineQuery("SELECT 1 FROM zv_dict.synonyms WHERE owner=?1 AND synonym_name=?2",
                        {Value::ofText(owner), Value::ofText(name)},
                        [&](const std::vector<Value>&) { found = true; }, ignored);
    if (!found) {
        int code = isPublic ? 1432 : 1434;
        err = {code, errorText(code)};
        return false;
    }
    out = "DELETE FROM zv_dict.synonyms WHERE owner=" + literal(owner) + " AND synonym_name=" + literal(name);
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

}  // namespace dbserver::oracle

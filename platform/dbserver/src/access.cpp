// What a user's statement may do: the access rule (Access), the authorizer the engine asks as it compiles, and
// the privileges it reads.
#include "access.h"
#include "compiled_statement.h"

#include <dbserver/exact_number.h>

#include "dialect_text.h"
#include "dialect_tokens.h"
#include "rights.h"
#include "server_internal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace dbserver {

namespace internal {

bool Access::isSelf(std::string_view owner) const { return upper(owner) == upper(user_); }

bool Access::ownsAll(std::string_view owner) const { return dba_ || isSelf(owner); }

bool Access::may(std::string_view owner, std::string_view table, std::string_view column, unsigned privilege) const {
    if (ownsAll(owner)) return true;
    return rights_ && rights_->exists && rights_->may(owner, table, column, privilege);
}

bool Access::mayOnSome(std::string_view owner, std::string_view table, unsigned privilege) const {
    if (ownsAll(owner)) return true;
    return rights_ && rights_->exists && rights_->mayOnSome(owner, table, privilege);
}

bool Access::mayGrant(std::string_view owner, std::string_view table, unsigned privilege) const {
    if (ownsAll(owner)) return true;
    return rights_ && rights_->exists && rights_->mayGrant(owner, table, privilege);
}

bool Access::sees(std::string_view owner, std::string_view table) const {
    if (ownsAll(owner)) return true;
    return rights_ && rights_->exists && rights_->holdsOn(owner, table);
}

bool Access::reaches(std::string_view owner) const {
    if (ownsAll(owner)) return true;
    return rights_ && rights_->exists && rights_->holdsAnyIn(owner);
}

using text::literal;

std::string Access::seesFilter(std::string_view user, bool dba, std::string_view owner, std::string_view tableExpr) {
    if (dba || upper(owner) == upper(user)) return "1";
    return "upper(" + std::string(tableExpr) + ") IN (SELECT upper(table_name) FROM zv_dict.privileges WHERE "
           "upper(owner) = " + literal(upper(owner)) + " AND upper(grantee) IN (" + literal(upper(user)) +
           ", 'PUBLIC'))";
}

std::string Access::grantsFilter(std::string_view user, bool everyGrant) {
    if (everyGrant) return "1";
    std::string u = literal(upper(user));
    return "(upper(grantor) = " + u + " OR upper(grantee) IN (" + u + ", 'PUBLIC') OR upper(owner) = " + u + ")";
}

std::string Access::synonymsFilter(std::string_view user, bool everyObject) {
    if (everyObject) return "1";
    std::string u = literal(upper(user));
    return "(upper(owner) IN (" + u + ", 'PUBLIC') OR upper(table_owner) = " + u +
           " OR EXISTS(SELECT 1 FROM zv_dict.privileges AS g WHERE upper(g.owner) = upper(synonyms.table_owner) AND "
           "upper(g.table_name) = upper(synonyms.table_name) AND upper(g.grantee) IN (" + u + ", 'PUBLIC')))";
}

std::string Access::revocableFilter(std::string_view owner) const {
    if (mayRevokeAny(owner)) return "1";
    return "upper(grantor) = " + literal(upper(user_));
}

std::string Access::linksFilter(std::string_view user, bool everyObject) {
    return everyObject ? "1" : "upper(owner) IN (" + literal(upper(user)) + ", 'PUBLIC')";
}

std::string Access::routinesFilter(std::string_view user, bool everyObject) {
    return everyObject ? "1" : "upper(owner) = " + literal(upper(user));
}

std::string Access::directoryReadFilter(std::string_view directoryExpr) const {
    if (dba_) return "1";
    return "EXISTS (SELECT 1 FROM zv_dict.directory_grants AS g WHERE g.directory_name = " +
           std::string(directoryExpr) + " AND upper(g.grantee) IN (" + literal(upper(user_)) + ", 'PUBLIC'))";
}

std::string Access::grantRoots(std::string_view owner, const std::vector<std::string>& dbaUsers) {
    std::string roots = "SELECT " + literal(upper(owner)) + " AS name";
    for (const std::string& dba : dbaUsers) roots += " UNION SELECT " + literal(upper(dba));
    return roots;
}

std::string Access::grantsRelation() {
    return "SELECT owner, table_name, column_name, grantor, grantee, privilege, grantable, 0 AS own "
           "FROM zv_dict.privileges";
}

std::string Access::holdersRelation() {
    return "SELECT NULL AS owner, NULL AS table_name, NULL AS column_name, NULL AS grantor, NULL AS grantee, "
           "p.privilege AS privilege, 'YES' AS grantable, 1 AS own FROM (SELECT 'SELECT' AS privilege UNION ALL "
           "SELECT 'INSERT' UNION ALL SELECT 'UPDATE' UNION ALL SELECT 'DELETE' UNION ALL SELECT 'REFERENCES') AS p "
           "UNION ALL SELECT owner, table_name, column_name, grantor, grantee, upper(privilege), upper(grantable), "
           "own FROM (" + grantsRelation() + ")";
}

Access ownershipRule(const Session& session) { return Access(session.user(), session.isDba(), nullptr); }

bool hidesUnseenObjects(std::string_view dialect) { return dialect == "oracle"; }

}  // namespace internal

using namespace internal;

namespace {

bool isCatalogTable(const char* table) {
    if (!table) return false;
    std::string t = upper(table);
    return t == "SQLITE_MASTER" || t == "SQLITE_SCHEMA" || t == "SQLITE_TEMP_MASTER" || t == "SQLITE_TEMP_SCHEMA";
}

// Engine tables that describe the files rather than the rows (pages, sizes, the connection's statements): a table's
// size is no one's business but those who may count its rows.
bool isStorageTable(const char* table) {
    if (!table) return false;
    std::string t = upper(table);
    return t == "DBSTAT" || t == "SQLITE_DBPAGE" || t == "SQLITE_STMT" || t == "SQLITE_DBDATA" ||
           t == "SQLITE_DBPTR";
}

bool isRowIdName(const char* column) {
    return column && (upper(column) == "ROWID" || upper(column) == "_ROWID_" || upper(column) == "OID");
}

// The server's reserved prefix: no user's object takes it (compared in any case, as the engine compares names).
bool isReserved(const char* name) { return name && upper(name).starts_with("ZV_"); }

// The pragmas a statement may use: those that list a table's columns, indexes and keys (the dictionary views
// show as much). Every other pragma changes or reveals the engine's state.
bool isCatalogPragma(const char* name) {
    static const char* const kRead[] = {"TABLE_INFO", "TABLE_XINFO", "INDEX_LIST", "INDEX_INFO", "INDEX_XINFO",
                                        "FOREIGN_KEY_LIST"};
    if (!name) return false;
    std::string n = upper(name);
    return std::any_of(std::begin(kRead), std::end(kRead), [&](const char* r) { return n == r; });
}

// Engine SQL as the authorizer needs to read it: words (upper case), names (quotes taken off, upper case) and
// one-character marks; strings and comments left out.
struct SqlWord {
    std::string text;
    bool quoted = false;
    bool mark = false;  // one character that is neither a word nor a name
    bool is(const char* w) const { return !quoted && text == w; }
    // A name the statement may give: a quoted name, or a word that is not a number.
    bool isName() const {
        return quoted || (!mark && !text.empty() && !std::isdigit(static_cast<unsigned char>(text[0])));
    }
};

// Read by the engine's tokens; a text with an unclosed quote gives the words before it (the engine refuses the
// statement that holds it).
std::vector<SqlWord> sqlWords(const std::vector<tokens::Tok>& t) {
    std::vector<SqlWord> out;
    for (const tokens::Tok& k : t) {
        switch (k.kind) {
        case tokens::Tok::space:
        case tokens::Tok::string: break;
        case tokens::Tok::quoted: out.push_back({upper(tokens::unquote(k)), true}); break;
        case tokens::Tok::punct:
        case tokens::Tok::param: out.push_back({k.text, false, true}); break;
        default: out.push_back({upper(k.text), false}); break;
        }
    }
    return out;
}

std::vector<SqlWord> sqlWords(std::string_view sql) {
    std::vector<tokens::Tok> t;
    tokens::tokenize(sql, t, tokens::kEngineRules);
    return sqlWords(t);
}

// The names a statement writes in the place of a table without their owner, in the order written: after FROM,
// JOIN, INTO, UPDATE [OR ...] and TABLE, and after a comma of a FROM list. A name followed by "." is an owner's
// or a table's, one followed by "(" a function's: neither is a table named alone.
std::vector<StatementAccess::BareName> bareTablesOf(const std::vector<tokens::Tok>& t) {
    std::vector<StatementAccess::BareName> out;
    std::vector<bool> fromList{false};  // per depth of parentheses: within a FROM list
    auto isWordTok = [&](std::size_t i, const char* w) { return i < t.size() && tokens::isWord(t, i, w); };
    static const char* const kEndsFromList[] = {"WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "WINDOW", "UNION",
                                                "EXCEPT", "INTERSECT", "RETURNING", "SELECT", "SET", "DO", "VALUES"};
    for (std::size_t i = tokens::solid(t, 0); i < t.size(); i = tokens::solid(t, i + 1)) {
        const tokens::Tok& k = t[i];
        if (tokens::isPunct(t, i, "(")) {
            fromList.push_back(false);
            continue;
        }
        if (tokens::isPunct(t, i, ")")) {
            if (fromList.size() > 1) fromList.pop_back();
            continue;
        }
        if (k.kind == tokens::Tok::word) {
            if (isWordTok(i, "FROM") || isWordTok(i, "JOIN")) fromList.back() = true;
            for (const char* end : kEndsFromList)
                if (isWordTok(i, end)) fromList.back() = false;
        }
        if (k.kind != tokens::Tok::word && k.kind != tokens::Tok::quoted) continue;
        std::size_t before = tokens::solidBefore(t, i), after = tokens::solid(t, i + 1);
        if (before >= t.size() || tokens::isPunct(t, after, ".") || tokens::isPunct(t, after, "(")) continue;
        bool place = isWordTok(before, "FROM") || isWordTok(before, "JOIN") || isWordTok(before, "INTO") ||
                     isWordTok(before, "UPDATE") || isWordTok(before, "TABLE") ||
                     (tokens::isPunct(t, before, ",") && fromList.back());
        // UPDATE OR REPLACE name (and the other conflict words)
        if (!place && before >= 2 && t[before].kind == tokens::Tok::word) {
            std::size_t orAt = tokens::solidBefore(t, before);
            place = isWordTok(orAt, "OR") && isWordTok(tokens::solidBefore(t, orAt), "UPDATE");
        }
        if (place && !(k.kind == tokens::Tok::word && (isWordTok(i, "SELECT") || isWordTok(i, "VALUES"))))
            out.push_back({k.at, k.kind == tokens::Tok::quoted ? tokens::unquote(k) : k.text});
    }
    return out;
}

// The server's own work (Own::server): it reads anything, calls any function, runs transactions, attaches and
// detaches owners and reads and sets the engine's pragmas (quotas, space, catalog lists); it writes and defines
// objects in the dictionary, the session's temporary schema and the session's own schema, and in another owner's
// only in a DBA's session (the one session whose user may change it). No virtual tables, no other writes: a
// statement of the server's that would write another user's schema for a user is refused as any would be.
bool serverMay(int action, const char* a, const char* schema, bool dba) {
    switch (action) {
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_PRAGMA:
    case SQLITE_ANALYZE:
    case SQLITE_REINDEX: return true;
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
    case SQLITE_COPY: return false;
    default: break;
    }
    const char* where = action == SQLITE_ALTER_TABLE ? a : schema;
    if (!where || !*where || dba) return true;
    return std::strcmp(where, "main") == 0 || std::strcmp(where, "temp") == 0 || std::strcmp(where, kDictSchema) == 0;
}

// A statement that leaves a definition in a schema (CREATE; ALTER TABLE, which grows its table's) is refused
// whole, before it runs, when that definition would pass the server's "schema_object_limit_kb": every session
// that reaches the schema reads each of its definitions whole, so one user's object is bounded like its file.
bool withinObjectLimit(Session& s, std::string_view sql, ServerError& err) {
    // A text that opens with a word other than these leaves no definition: it is not read further. (One that
    // opens with a comment or a mark is read by the tokens.)
    std::size_t start = sql.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos && std::isalpha(static_cast<unsigned char>(sql[start])) &&
        !text::ieq(sql.substr(start, 6), "CREATE") && !text::ieq(sql.substr(start, 5), "ALTER"))
        return true;
    std::vector<SqlWord> w = sqlWords(sql.substr(0, 200));
    bool alter = w.size() > 2 && w[0].is("ALTER") && w[1].is("TABLE");
    if (w.empty() || !(w[0].is("CREATE") || alter)) return true;
    std::int64_t limitKb = std::atoll(s.server().setting("schema_object_limit_kb").c_str());
    if (limitKb <= 0) return true;
    std::int64_t size = static_cast<std::int64_t>(sql.size());
    if (alter && w[2].isName()) {
        bool qualified = w.size() > 4 && w[3].is(".") && w[4].isName();
        std::string schema = qualified ? w[2].text : "main", table = qualified ? w[4].text : w[2].text;
        ServerError ignored;
        s.engineQuery("SELECT length(sql) FROM " + quoteName(schema == upper(s.user()) ? "main" : schema) +
                          ".sqlite_master WHERE upper(name) = ?1",
                      {Value::ofText(table)}, [&](const std::vector<Value>& r) { size += r[0].i; }, ignored);
    }
    if (size <= limitKb * 1024) return true;
    err = engineError(s.server().dialect(), SQLITE_TOOBIG,
                      "the definition would take " + std::to_string(size) + " bytes, more than the server's largest "
                      "schema object (schema_object_limit_kb " + std::to_string(limitKb) + ")");
    return false;
}

}  // namespace

void Session::startCheck(const std::string& sql) {
    Verdict* const verdict = compiling();  // of the statement being compiled (see Session::Compiling)
    std::vector<SqlWord> w = sqlWords(verdict->tokensOf(sql));
    for (const SqlWord& word : w)
        if (!word.mark) verdict->seen.words.insert(word.text);
    // The owners the statement names (any name before a "." that follows none), and its tables named alone.
    verdict->seen.text = sql;
    verdict->seen.bareTables = bareTablesOf(verdict->tokensOf(sql));
    for (std::size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i].isName() && w[i + 1].is(".") && (i == 0 || !w[i - 1].is(".")))
            verdict->seen.qualifiers.insert(w[i].text);
    // owner.table of an attached owner: a table the user does not see at all is answered, where the dialect's
    // server did, as a missing one, whatever else fails in the statement (a missing column of it included).
    Access rule = access();
    for (std::size_t i = 0; i + 2 < w.size() && verdict->seen.unseen.empty(); ++i) {
        if (!w[i].isName() || !w[i + 1].is(".") || !w[i + 2].isName() || (i > 0 && w[i - 1].is("."))) continue;
        for (const std::string& o : others_)
            if (upper(o) == w[i].text && !rule.sees(o, w[i + 2].text))
                verdict->seen.unseen = o + "." + w[i + 2].text;
    }
    // CREATE VIEW or TRIGGER: the text is kept and read again by every session, where this session's "main" is
    // another schema (its owner's name) and the names of schemas differ. A schema it names would make that
    // session's schema unreadable: such an object is refused when it is created. Its own name may carry its
    // schema (the engine keeps it without).
    std::size_t kind = 1;
    while (kind < w.size() && kind < 3 && (w[kind].is("TEMP") || w[kind].is("TEMPORARY"))) ++kind;
    if (!w.empty() && w[0].is("CREATE") && kind < w.size() && (w[kind].is("VIEW") || w[kind].is("TRIGGER"))) {
        std::size_t i = kind + 1;
        if (i + 2 < w.size() && w[i].is("IF") && w[i + 1].is("NOT") && w[i + 2].is("EXISTS")) i += 3;
        if (i + 1 < w.size() && w[i + 1].is(".")) i += 2;
        for (++i; i + 1 < w.size() && verdict->schemaNamed.empty(); ++i) {
            if (!w[i].isName() || !w[i + 1].is(".") || w[i - 1].is(".")) continue;
            const std::string& n = w[i].text;
            bool schema = n == "MAIN" || n == "TEMP" || n == upper(kDictSchema) || !server_->findOwner(n).empty();
            for (int d = 0; !schema && sqlite3_db_name(db_, d); ++d) schema = upper(sqlite3_db_name(db_, d)) == n;
            if (schema) verdict->schemaNamed = n;
        }
    }
    // ALTER TABLE [schema.]table RENAME [COLUMN] [column] TO name: what the grants must follow.
    if (w.size() >= 6 && w[0].is("ALTER") && w[1].is("TABLE") && w[2].isName()) {
        Rename r;
        std::size_t i = 3;
        r.table = w[2].text;
        if (w[i].is(".") && i + 1 < w.size() && w[i + 1].isName()) r.schema = r.table, r.table = w[i + 1].text, i += 2;
        if (i < w.size() && w[i].is("RENAME")) {
            ++i;
            if (i < w.size() && w[i].is("COLUMN")) ++i;
            if (i < w.size() && !w[i].is("TO") && w[i].isName()) r.column = w[i++].text;
            if (i + 1 < w.size() && w[i].is("TO") && w[i + 1].isName()) {
                r.to = w[i + 1].text;
                verdict->renamed.push_back(std::move(r));
            }
        }
    }
    // Where each "(" closes.
    std::vector<std::size_t> closes(w.size(), w.size()), open;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i].is("(")) {
            open.push_back(i);
        } else if (w[i].is(")") && !open.empty()) {
            closes[open.back()] = i;
            open.pop_back();
        }
    }
    for (std::size_t i = 0; i < w.size(); ++i) {
        if ((w[i].is("OR") && i + 1 < w.size() && w[i + 1].is("REPLACE")) ||
            (w[i].is("REPLACE") && i + 1 < w.size() && w[i + 1].is("INTO")))
            verdict->replaces = true;
        // name [(columns)] AS [NOT] [MATERIALIZED] ( : a WITH query (or a window) of that name
        // (any name the tokenizer reads, whatever its letters: one missed would be taken for a view of that name)
        std::size_t j = i + 1;
        if (!w[i].isName()) continue;
        if (j < w.size() && w[j].is("(")) j = closes[j] + 1;
        if (j >= w.size() || !w[j].is("AS")) continue;
        ++j;
        if (j < w.size() && w[j].is("NOT")) ++j;
        if (j < w.size() && w[j].is("MATERIALIZED")) ++j;
        if (j < w.size() && w[j].is("(")) verdict->withNames.push_back(w[i].text);
    }
}

// The engine asks about every table, column, function and statement it compiles. A statement of the server's
// own work (Own::server: built by the server, never holding a user's text) gets the server's allowance (see
// serverMay); a statement a dialect built for a user's (Own::dictionary) is checked as the user's, with the
// dictionary and the server's scratch objects allowed besides; anything else is a user's statement, and is
// allowed only what follows. No failure of the check unwinds through the engine: it refuses.
int Session::authorize(void* self, int action, const char* a, const char* b, const char* schema, const char* inner) {
    auto* s = static_cast<Session*>(self);
    try {
        if (s->own_ > 0 && s->allowance_ == Own::server)
            return serverMay(action, a, schema, s->dba_) ? SQLITE_OK : SQLITE_DENY;
        return s->check(action, a, b, schema, inner);
    } catch (...) {
        return SQLITE_DENY;
    }
}

int Session::check(int action, const char* a, const char* b, const char* schema, const char* inner) {
    Verdict* const verdict = compiling();  // of the statement being compiled (see Session::Compiling)
    if (!verdict) return SQLITE_DENY;  // a user's statement is compiled for a statement, or not at all
    auto deny = [&](std::string what) {
        if (verdict->refused.empty()) verdict->refused = std::move(what);
        return SQLITE_DENY;
    };
    // A statement a dialect built for the user's (a privilege, a synonym, a table rebuilt): the dictionary and the
    // server's scratch objects besides the user's rights.
    bool dictionary = own_ > 0 && allowance_ == Own::dictionary;
    // The innermost view or trigger the action comes from; a WITH query of the statement is the user's text, never
    // a view, whatever its name.
    bool inObject = inner && *inner &&
                    std::find(verdict->withNames.begin(), verdict->withNames.end(), upper(inner)) ==
                        verdict->withNames.end();
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT: return SQLITE_OK;
    case SQLITE_FUNCTION:
        if (b && functions_.count(std::string_view(b)) == 0) {
            std::string n = b;
            for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (functions_.count(n) == 0) return deny("EXECUTE ON " + std::string(b));
        }
        return SQLITE_OK;
    case SQLITE_PRAGMA:
        // ALTER TABLE checks the one table it changes as it runs (quick_check of that table); a table rebuilt
        // defers its foreign keys until its rows are back
        if (isCatalogPragma(a) || (a && upper(a) == "QUICK_CHECK" && b && *b)) return SQLITE_OK;
        if (dictionary && a && upper(a) == "DEFER_FOREIGN_KEYS") return SQLITE_OK;
        return deny("PRAGMA " + std::string(a ? a : ""));
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_COPY: {
        const char* verb = action == SQLITE_ATTACH                                              ? "ATTACH "
                           : action == SQLITE_DETACH                                            ? "DETACH "
                           : action == SQLITE_CREATE_TEMP_VIEW || action == SQLITE_CREATE_TEMP_TRIGGER ? "CREATE TEMPORARY "
                           : action == SQLITE_CREATE_VTABLE                                     ? "CREATE VIRTUAL "
                                                                                                : "DROP ";
        return deny(verb + std::string(a ? a : ""));
    }
    default: break;
    }
    const char* where = action == SQLITE_ALTER_TABLE ? a : schema;
    const char* object = action == SQLITE_ALTER_TABLE ? b : a;
    // A table read for none of its columns (a count, EXISTS, a constant of each row) comes without its schema:
    // it is the table the engine finds by that name, in the engine's order, whoever's that is.
    std::string found;
    if ((!where || !*where) && action == SQLITE_READ && object && !isCatalogTable(object)) {
        found = schemaHolding(object);
        if (!found.empty()) where = found.c_str();
    }
    if (!where || !*where) where = "main";
    unsigned privilege = 0;
    switch (action) {
    case SQLITE_READ: privilege = kSelect; break;
    case SQLITE_INSERT: privilege = kInsert; break;
    case SQLITE_UPDATE: privilege = kUpdate; break;
    case SQLITE_DELETE: privilege = kDelete; break;
    default: break;
    }
    const char* verb = privilege ? privilegeName(privilege) : "ALTER";
    switch (action) {
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE: verb = "DROP"; break;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE: verb = "CREATE"; break;
    default: break;
    }
    std::string what = std::string(verb) + " ON " + (std::strcmp(where, "main") == 0 ? user_ : std::string(where)) +
                       "." + (object ? object : "");
    // The dictionary: its views (the server's, never the statement's own WITH queries) read it; nothing else does.
    // A count of a view's rows reads none of its columns: the engine then names no view (and the count is all
    // it gives).
    bool write = action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE;
    if (std::strcmp(where, kDictSchema) == 0) {
        if (dictionary) {
            verdict->writesDictionary = verdict->writesDictionary || write;
            return SQLITE_OK;
        }
        if (action != SQLITE_READ || !object) return deny(what);
        std::string t = upper(object);
        // Only the server's views reach the dictionary (a user's view or trigger is bound to its own schema, and
        // users make no temporary ones).
        if (inObject) {
            verdict->seen.dictionaryRead.insert(t);
            return SQLITE_OK;
        }
        // A count of a view's rows reads none of the table's columns: the engine then names no view, once the
        // view has read the table. A statement that names the table or the dictionary itself counts its rows.
        const StatementAccess& seen = verdict->seen;
        bool countOfView = b && !*b && seen.dictionaryRead.count(t) && !seen.words.count(t) &&
                           !seen.words.count(upper(kDictSchema));
        return countOfView ? SQLITE_OK : deny(what);
    }
    // Tables that describe storage: refused, whoever's.
    if (isStorageTable(object)) return deny(what);
    if (!privilege) verdict->definesSchema = true;
    if ((action == SQLITE_DROP_TABLE || action == SQLITE_DROP_VIEW) && object && !dictionary)
        verdict->dropped.emplace_back(where, object);
    if ((action == SQLITE_CREATE_VIEW || action == SQLITE_CREATE_TRIGGER) && !verdict->schemaNamed.empty())
        return deny(std::string(verb) + " " + (object ? object : "") + " naming " + verdict->schemaNamed);
    // A schema table holds its owner's definitions (view texts, trigger bodies, CHECK texts). The session's own
    // (main, temp) is read by the user and written only by the DDL just allowed (the engine refuses any other
    // write). Another owner's is read by a DBA, and otherwise only through the dialect's catalog, which shows
    // what that dialect's catalog shows (names, columns, keys; never the texts): a view the server made (users
    // make no temporary views, and their views name no schema), or a catalog statement a dialect built from
    // literals (the dictionary allowance). The user's own text never reads it.
    bool own = std::strcmp(where, "main") == 0 || std::strcmp(where, "temp") == 0;
    // A write of another owner's schema table is the engine's own step of a CREATE, DROP or ALTER there, asked
    // just before (or after) that statement's own action, which decides: a refusal then names the user's object
    // ("DROP ON owner.table"), never the schema table. A statement of the user's own that writes a schema table
    // is refused by the engine (read-only) before it asks.
    bool schemaStep = !own && !dba_ && (action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE);
    if (isCatalogTable(object) && schemaStep) return SQLITE_OK;
    if (isCatalogTable(object))
        return own || dba_ || (action == SQLITE_READ && (inObject || dictionary)) ? SQLITE_OK : deny(what);
    // Another owner's object that the statement names without its owner (the engine looks for a name in every
    // schema it has attached): it is not the user's, and exists for the statement no more than it did before that
    // owner was attached. Answered as a missing object (see compileFailure), a DBA's statement too.
    if (!own && verdict->seen.qualifiers.count(upper(where)) == 0) {
        if (verdict->seen.bareReached.empty()) verdict->seen.bareReached = object ? object : "";
        return deny(what);
    }
    // The server's scratch objects (a table being rebuilt) in the session's temporary schema.
    if (dictionary && std::strcmp(where, "temp") == 0 && isReserved(object)) return SQLITE_OK;
    // The server's reserved names: read (the dialect's own views), never made, written or dropped. The one write
    // that happens within one is a rounding trigger's, of the row the statement itself wrote: see below.
    bool rounding = inObject && std::string_view(inner).starts_with(exact::kScaleTriggerPrefix) &&
                    (action == SQLITE_READ || action == SQLITE_UPDATE) && object &&
                    std::find(verdict->written.begin(), verdict->written.end(),
                              std::pair{upper(where), upper(object)}) != verdict->written.end();
    // A table dropped takes its rounding triggers along (the engine asks about each): the schema's rules decide.
    bool dropsTrigger = action == SQLITE_DROP_TRIGGER || action == SQLITE_DROP_TEMP_TRIGGER;
    if (action != SQLITE_READ && !dropsTrigger &&
        (isReserved(object) || (action == SQLITE_CREATE_INDEX && isReserved(b))))
        return deny(what);
    if (!own && !dba_ && !rounding) {
        if (!privilege) return deny(what);
        bool whole = action == SQLITE_INSERT || action == SQLITE_DELETE;
        if (!allowed(where, object, whole ? nullptr : b, privilege)) {
            if (verdict->seen.unseen.empty() && object && !access().sees(where, object))
                verdict->seen.unseen = std::string(where) + "." + object;
            return deny(what);
        }
        // A REPLACE conflict clause deletes the rows it replaces: in the statement, or in the table's definition
        // (read once the engine has compiled the statement: see finishCheck).
        bool changes = action == SQLITE_INSERT || action == SQLITE_UPDATE;
        if (changes && !allowed(where, object, nullptr, kDelete)) {
            if (verdict->replaces) return deny("DELETE ON " + std::string(where) + "." + object);
            std::pair<std::string, std::string> t{where, object ? object : ""};
            auto& w = verdict->seen.grantedWrites;
            if (std::find(w.begin(), w.end(), t) == w.end()) w.push_back(std::move(t));
        }
    }
    if (write && !inObject && object) verdict->written.emplace_back(upper(where), upper(object));
    if (std::strcmp(where, "main") == 0 &&
        (action == SQLITE_DELETE || action == SQLITE_DROP_TABLE || action == SQLITE_DROP_INDEX))
        verdict->frees = true;
    return SQLITE_OK;
}

bool Session::mayRead(std::string_view schema, std::string_view table) const {
    std::string s(schema), t(table);
    if (upper(s) == upper(kDictSchema) || isReserved(t.c_str()) || isStorageTable(t.c_str())) return false;
    if (s == "main" || s == "temp") return true;
    return Access(user_, dba_, server_->rightsOf(user_)).mayOnSome(s, t, kSelect);  // as committed now
}

bool Session::holdsPrivilegeIn(std::string_view owner) const {
    return Access(user_, dba_, server_->rightsOf(user_)).reaches(owner);
}

bool Session::allowed(const std::string& owner, const char* table, const char* column, unsigned privilege) const {
    Verdict* const verdict = compiling();  // of the statement being compiled (see Session::Compiling)
    if (!verdict->rights || !verdict->rights->exists) return false;
    // The row id is no column of its own: any grant of the privilege on the table reaches it.
    if (isRowIdName(column)) return verdict->rights->mayOnSome(owner, table ? table : "", privilege);
    return verdict->rights->may(owner, table ? table : "", column ? column : "", privilege);
}

std::string Session::ownerNamed(std::string_view name) const { return server_->findOwner(name); }

Access Session::access() const {
    Verdict* const verdict = compiling();  // of the statement being compiled (see Session::Compiling)
    return Access(user_, dba_, verdict && verdict->rights ? verdict->rights : server_->rightsOf(user_));
}

std::string Session::schemaHolding(const char* table) const {
    // Temporary objects first, then the session's own schema, then the attached ones in order.
    auto holds = [&](const char* schema) {
        return sqlite3_table_column_metadata(db_, schema, table, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr) == SQLITE_OK;
    };
    for (int i : {1, 0})
        if (const char* n = sqlite3_db_name(db_, i); n && holds(n)) return n;
    for (int i = 2; const char* n = sqlite3_db_name(db_, i); ++i)
        if (holds(n)) return n;
    return {};
}

namespace {

// The schema that holds a table or view of that name, looked for as the engine does (the session's temporary
// objects, its own schema, then the attached ones in order); "" for none.
std::string schemaOfObject(sqlite3* db, const std::string& name) {
    for (int i : {1, 0, 2}) {
        for (int d = i; const char* schema = sqlite3_db_name(db, d); ++d) {
            int code = 0;
            std::string msg;
            bool found = false;
            query(db, "SELECT 1 FROM " + quoteName(schema) +
                          ".sqlite_master WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE",
                  {Value::ofText(name)}, [&](const std::vector<Value>&) { found = true; }, code, msg);
            if (found) return schema;
            if (i < 2) break;
        }
    }
    return {};
}

// A statement that fails where it names another owner's object without its owner is answered as the engine
// answers it with that owner not attached: the name stands for the user's own object, and there is none. The
// engine is asked itself: the statement is compiled again (never run, by compileOnly) with those names given the
// user's own schema, so that the answer is the one it gives before the session ever reached that owner (the same
// missing name, or what fails before it). Nothing when no such name is in the statement.
std::optional<ServerError> bareNameFailure(sqlite3* db, const Dialect& d, const Verdict& v, int engineCode,
                                           const std::function<int(const std::string&, std::string&)>& compileOnly) {
    const StatementAccess& seen = v.seen;
    if (seen.bareTables.empty() && seen.bareReached.empty()) return std::nullopt;
    std::vector<const StatementAccess::BareName*> foreign;
    for (const StatementAccess::BareName& b : seen.bareTables) {
        if (std::find(v.withNames.begin(), v.withNames.end(), upper(b.written)) != v.withNames.end()) continue;
        std::string held = schemaOfObject(db, b.written);
        if (!held.empty() && held != "main" && held != "temp" && held != kDictSchema) foreign.push_back(&b);
    }
    auto missing = [&](const std::string& name) { return d.mapEngineError(SQLITE_ERROR, "no such table: " + name); };
    if (foreign.empty())
        return seen.bareReached.empty() ? std::nullopt : std::optional<ServerError>(missing(seen.bareReached));
    if (seen.bareReached.empty() && (engineCode & 0xFF) == SQLITE_AUTH) return std::nullopt;  // refused as named
    std::string probe = seen.text, message;
    for (auto b = foreign.rbegin(); b != foreign.rend(); ++b) probe.insert((*b)->at, "main.");
    int code = compileOnly(probe, message);
    if ((code & 0xFF) != SQLITE_ERROR) return missing(foreign.front()->written);
    for (const StatementAccess::BareName* b : foreign)
        if (text::ieq(message, "no such table: main." + b->written)) return missing(b->written);
    return engineError(d, code, message);
}

}  // namespace

bool Session::finishCheck(ServerError& err) {
    Verdict* const verdict = compiling();  // of the statement being compiled (see Session::Compiling)
    for (const auto& [schema, table] : verdict->seen.grantedWrites) {
        std::string definition;
        ServerError ignored;
        engineQuery("SELECT sql FROM " + quoteName(schema) + ".sqlite_master WHERE type = 'table' AND name = ?1",
                    {Value::ofText(table)}, [&](const std::vector<Value>& r) { definition = r[0].asText(); }, ignored);
        std::vector<SqlWord> w = sqlWords(definition);
        for (std::size_t i = 0; i + 1 < w.size(); ++i) {
            if (!w[i].is("CONFLICT") || !w[i + 1].is("REPLACE")) continue;
            verdict->refused = "DELETE ON " + (schema == "main" ? user_ : schema) + "." + table;
            err = server_->dialect().error(ErrorKind::noPrivilege, verdict->refused);
            return false;
        }
    }
    return true;
}

ServerError Session::compileFailure(int engineCode, std::string_view engineMessage) const {
    Verdict* const verdict = compiling();  // of the statement being compiled (see Session::Compiling)
    const Dialect& d = server_->dialect();
    std::string message(engineMessage);  // the engine's own text, which the engine's next call replaces
    auto compileOnly = [&](const std::string& sql, std::string& why) {
        sqlite3_stmt* st = nullptr;  // compiled for its error alone, never run
        int code = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
        why = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        return code;
    };
    std::optional<ServerError> bare;
    {
        Own own(*this);  // the server's look at the schemas, and its compile of the statement
        bare = bareNameFailure(db_, d, *verdict, engineCode, compileOnly);
    }
    if (bare) return *bare;
    bool refused = (engineCode & 0xFF) == SQLITE_AUTH && !verdict->refused.empty();
    if (!verdict->seen.unseen.empty() && hidesUnseenObjects(d.name())) {
        bool missing = (engineCode & 0xFF) == SQLITE_ERROR &&
                       (message.starts_with("no such table") || message.starts_with("no such column"));
        if (refused || missing) return d.mapEngineError(SQLITE_ERROR, "no such table: " + verdict->seen.unseen);
    }
    if (refused) return d.error(ErrorKind::noPrivilege, verdict->refused);
    return engineError(d, engineCode, message);
}

bool Session::dropGrantsOfLostColumns(ServerError& err) {
    // The user's own schema; a DBA's statement may have changed any owner's it has attached with its file.
    std::vector<std::pair<std::string, std::string>> schemas{{user_, "main"}};
    if (dba_)
        for (const std::string& o : others_)
            if (const char* file = sqlite3_db_filename(db_, o.c_str()); file && *file) schemas.emplace_back(o, o);
    for (const auto& [owner, schema] : schemas) {
        // The owner's column grants (by the dictionary's index on owner), each table's columns read once: the
        // cost is the owner's own grants, never a read of the table's columns for each grant row.
        std::map<std::string, std::vector<std::pair<std::string, Value>>, std::less<>> byTable;
        if (!engineQuery("SELECT table_name, upper(column_name), rowid FROM zv_dict.privileges WHERE owner COLLATE "
                         "NOCASE = ?1 AND column_name IS NOT NULL",
                         {Value::ofText(owner)},
                         [&](const std::vector<Value>& r) { byTable[r[0].asText()].emplace_back(r[1].asText(), r[2]); },
                         err))
            return false;
        std::vector<Value> gone;
        for (const auto& [table, grants] : byTable) {
            std::set<std::string, std::less<>> columns;
            if (!engineQuery("SELECT upper(name) FROM pragma_table_info(?1, ?2)",
                             {Value::ofText(table), Value::ofText(schema)},
                             [&](const std::vector<Value>& r) { columns.insert(r[0].asText()); }, err))
                return false;
            for (const auto& [column, id] : grants)
                if (!columns.count(column)) gone.push_back(id);
        }
        for (const Value& id : gone)
            if (!engineQuery("DELETE FROM zv_dict.privileges WHERE rowid = ?1", {id}, nullptr, err)) return false;
    }
    return true;
}

bool Session::attachOwner(const std::string& owner, ServerError& err) {
    int room = sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, -1) - 1 - static_cast<int>(others_.size());
    // Full: an owner attached for an earlier statement gives way.
    for (std::size_t i = firstOnDemand_; room <= 0 && i < others_.size();) {
        ServerError ignored;
        if (engineQuery("DETACH DATABASE " + quoteName(others_[i]), {}, nullptr, ignored)) {
            others_.erase(others_.begin() + static_cast<std::ptrdiff_t>(i));
            ++room;
        } else {
            ++i;
        }
    }
    if (room <= 0) {
        err = server_->dialect().error(ErrorKind::engine, "too many owners in use at once to reach " + owner);
        return false;
    }
    if (!engineQuery("ATTACH DATABASE ?1 AS " + quoteName(owner), {Value::ofText(server_->ownerFile(owner))},
                     nullptr, err))
        return false;
    others_.push_back(owner);
    applyQuota(owner);
    return true;
}

bool Session::prepareAccess(const std::string& sql, ServerError& err) {
    Verdict* const verdict = compiling();  // of the statement being compiled (see Session::Compiling)
    refreshSnapshot();  // privileges and owners as committed now
    // The user's rights as committed now, whatever the session's transaction saw: a REVOKE another session
    // committed holds for this statement. A user dropped since its logon holds nothing.
    verdict->rights = server_->rightsOf(user_);
    if (!verdict->rights->exists) {
        err = server_->dialect().error(ErrorKind::notLoggedOn, user_);
        return false;
    }
    // Owners the statement names (a name before "." that is no attached schema) are attached first; a
    // transaction that has only read ends so that they can be. Read by the engine's tokens: a name in a quote or
    // a comment names nothing, and a quote in a comment hides nothing.
    const std::vector<tokens::Tok>& t = verdict->tokensOf(sql);
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != tokens::Tok::word && t[i].kind != tokens::Tok::quoted) continue;
        std::size_t before = tokens::solidBefore(t, i);
        if (!tokens::isPunct(t, tokens::solid(t, i + 1), ".") || (before < t.size() && tokens::isPunct(t, before, ".")))
            continue;
        std::string name = t[i].kind == tokens::Tok::quoted ? tokens::unquote(t[i]) : t[i].text;
        if (!isPlainName(name) || upper(name) == upper(user_) || upper(name) == "MAIN" || upper(name) == "TEMP" ||
            upper(name) == upper(kDictSchema))
            continue;
        auto attached = std::find_if(others_.begin(), others_.end(),
                                     [&](const std::string& o) { return upper(o) == upper(name); });
        // Attached with its file; or as a stand-in (see logon), which refreshSchema fills between transactions.
        // Within one, a stand-in the user does not reach stays empty: what the statement names there does not
        // exist for it, as an object it holds no privilege on (and a qualifier that only looks like the owner's
        // name still works).
        const char* file = attached != others_.end() ? sqlite3_db_filename(db_, attached->c_str()) : nullptr;
        if (file && *file) continue;
        std::string owner = attached != others_.end() ? *attached : server_->findOwner(name);
        if (owner.empty()) continue;  // a table or alias qualifier
        refreshSnapshot();
        if (inTransaction() && attached != others_.end() && !dba_ && !verdict->rights->holdsAnyIn(owner))
            continue;
        if (inTransaction()) {
            err = server_->dialect().error(ErrorKind::engine,
                                           "commit first to reach " + owner + " in this transaction");
            return false;
        }
        if (attached == others_.end() && !attachOwner(owner, err)) return false;
    }
    refreshSchema(sql);  // tables and columns as committed now
    return withinObjectLimit(*this, sql, err);
}

}  // namespace dbserver

// The Sybase (Transact-SQL) dialect: token rewrites, Transact-SQL functions and @@ variables, datetime values
// kept as text "yyyy-mm-dd hh:mm:ss.mmm", the system procedures the catalog calls (sp_server_info,
// sp_databases, sp_tables, sp_columns, sp_datatype_info, sp_pkeys, sp_fkeys, sp_statistics,
// sp_special_columns, sp_stored_procedures, sp_sproc_columns, sp_table_privileges, sp_column_privileges)
// served as queries over the engine's own catalog, and server messages with Sybase's numbers and texts. This
// file holds the messages, a session's state, synonyms and the rewrite driver; sybase_dialect.h lists the files
// that hold the rest.
//
// Rewrites happen on tokens outside quoted text and comments. Statements the engine has but the server does not
// (ATTACH, PRAGMA, VACUUM, ...) are refused: they could open files outside the data folder or change the
// session's engine settings. The arguments of a system procedure are literals or "?" markers; a literal is
// re-quoted (quotes doubled) before it reaches the engine, so an argument never becomes SQL.
#include "sybase_dialect.h"
#include "access.h"
#include "dialect_callbacks.h"
#include "engine_fault.h"

namespace dbserver::sybase {

// ---------------------------------------------------------------------------------------------- messages

struct MessageRow {
    int code;
    int severity;
    const char* text;
};

// The server's texts for the numbers this server raises ("%s" takes the detail).
constexpr MessageRow kMessages[] = {
    {102, 15, "Incorrect syntax near '%s'."},
    {105, 15, "Unclosed quote before the character string '%s'."},
    {137, 15, "Must declare variable '%s'."},
    {141, 15, "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval "
              "operations."},
    {156, 15, "Incorrect syntax near the keyword '%s'."},
    {191, 15, "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller "
              "queries."},
    {201, 16, "Procedure expects parameter '%s', which was not supplied."},
    {207, 16, "Invalid column name '%s'."},
    {208, 16, "%s not found. Specify owner.objectname or use sp_help to check whether the object exists (sp_help "
              "may produce lots of output)."},
    {213, 16, "Insert error: column name or number of supplied values does not match table definition."},
    {217, 16, "Maximum stored procedure nesting level exceeded (limit 16)."},
    {229, 14, "%s."},
    {245, 16, "Syntax error during implicit conversion of VARCHAR value '%s' to a numeric field."},
    {262, 14, "%s permission denied in this database."},
    {257, 16, "Implicit conversion from datatype '%s' is not allowed. Use the CONVERT function to run this query."},
    {544, 16, "Cannot insert explicit value for identity column in table '%s' when IDENTITY_INSERT is set to OFF."},
    {515, 16, "Attempt to insert NULL value into column '%s'; column does not allow nulls. Update fails."},
    {546, 16, "Foreign key constraint violation occurred."},
    {548, 16, "Check constraint violation occurred, constraint name = '%s'."},
    {916, 14, "Server user is not a valid user in database '%s'."},
    {911, 16, "Attempt to locate entry in sysdatabases for database '%s' by name failed - no entry found under "
              "that name. Make sure that the name is entered properly."},
    {1205, 13, "Your server command was deadlocked with another process and has been chosen as deadlock victim. "
               "Re-run your command."},
    {1913, 16, "There is already an index named '%s'."},
    {2601, 14, "Attempt to insert duplicate key row in object '%s' with unique index."},
    {2714, 16, "There is already an object named '%s' in the database."},
    {2732, 16, "Error number %s is invalid. The number must be from 17000 through 2147483647."},
    {2754, 16, "Error severity levels greater than 18 can only be specified by the System Administrator."},
    {2744, 16, "Multiple identity columns specified for table '%s'. Only one identity column per table is allowed."},
    {2749, 16, "Identity column '%s' must be of data type int, smallint, tinyint, or decimal or numeric with a scale "
               "of 0, and constrained to be nonnullable."},
    {2812, 16, "Stored procedure '%s' not found. Specify owner.objectname or use sp_help to check whether the "
               "object exists (sp_help may produce lots of output)."},
    {3606, 16, "Arithmetic overflow occurred."},
    {3607, 16, "Divide by zero occurred."},
    {3621, 10, "Command has been aborted."},
    {3701, 11, "Cannot drop the %s, because it doesn't exist in the system catalog."},
    {3906, 16, "Failed to update database because the database is read-only."},
    {3902, 16, "The commit transaction request has no corresponding BEGIN TRANSACTION."},
    {4002, 14, "Login failed."},
    {6001, 10, "The command was cancelled."},
    {7202, 16, "The server has no entry for '%s'."},
    {7713, 16, "The statement is not allowed: %s"},
    {8004, 16, "Argument '%s' of the procedure is not valid."},
    {8009, 16, "The procedure was given too many arguments."},
    {8101, 16, "An explicit value for the identity column in table '%s' can only be specified when a column list "
               "is used and IDENTITY_INSERT is ON."},
    {8102, 16, "Cannot update identity column '%s'."},
    {8106, 16, "Table '%s' does not have the identity property. Cannot perform SET operation."},
    {8107, 16, "IDENTITY_INSERT is already ON for table '%s'. Cannot perform SET operation for another table."},
    {16000, 16, "%s"},
    {17870, 0, "The table asked for is not in this database."},
};

const MessageRow* messageRow(int code) {
    for (const MessageRow& r : kMessages)
        if (r.code == code) return &r;
    return nullptr;
}

ServerError message(int code, std::string_view detail) { return {code, messageText(code, detail)}; }

namespace {

// The server's number and detail for each kind of engine failure.
constexpr fault::Row kFaults[] = {
    {fault::Kind::unique, 2601, "{t}"},
    {fault::Kind::primaryKey, 2601, "{t}"},
    {fault::Kind::notNull, 515, "{c}', table '{t}"},
    {fault::Kind::check, 548, "{i}"},
    {fault::Kind::foreignKey, 546, ""},
    {fault::Kind::noTable, 208, "{t}"},
    {fault::Kind::noColumn, 207, "{c}"},
    {fault::Kind::noFunction, 16000, "Function '{i}' not found."},
    {fault::Kind::noIndex, 3701, "index '{i}'"},
    {fault::Kind::exists, 2714, "{i}"},
    {fault::Kind::indexExists, 1913, "{i}"},
    {fault::Kind::tooFewValues, 213, ""},
    {fault::Kind::tooManyValues, 213, ""},
    {fault::Kind::syntax, 102, "{n}"},
    {fault::Kind::incomplete, 102, "end of statement"},
    {fault::Kind::tooComplex, 191, ""},
    {fault::Kind::outOfRange, 3606, ""},
    {fault::Kind::busy, 1205, ""},
    {fault::Kind::readOnly, 3906, ""},
    {fault::Kind::interrupted, 6001, ""},
    {fault::Kind::refused, 229, "Permission denied"},
};

}  // namespace

// ---------------------------------------------------------------------------------------------- exact numbers

namespace {

constexpr const char* kLengthOne[] = {"CHAR", "NCHAR", "VARCHAR", "NVARCHAR", "BINARY", "VARBINARY"};
constexpr exact::DefaultLength kDefaultLengths[] = {{1, kLengthOne}};

// DECIMAL without a precision is 18 digits; a character or binary type without a length is 1 long.
const exact::Rules kNumberRules{
    .decimalPrecision = 18,
    .defaultLengths = kDefaultLengths,
    .faults = {{3606, "Arithmetic overflow occurred."},
               {249, "Syntax error during explicit conversion of VARCHAR value to a NUMERIC field."},
               {8152, "String or binary data would be truncated."},
               {3606, "Arithmetic overflow occurred."},
               {}},
};

[[maybe_unused]] const bool kNumberRulesRegistered = (exact::registerRules("sybase", &kNumberRules), true);

}  // namespace

// ---------------------------------------------------------------------------------------------- session state

std::string stateDatabase(const Session& s) {
    std::string db;
    withState(s, [&](State& st) { db = st.database; });
    return db;
}

// ---------------------------------------------------------------------------------------------- tokens

// Transact-SQL: @variables and @@globals, and the negated comparisons "!<" and "!>".
constexpr std::string_view kOperators[] = {"!=", "<>", "<=", ">=", "!<", "!>"};
const tokens::TokenRules kRules{.variables = true, .operators = kOperators};

bool tokenize(std::string_view sql, std::vector<Tok>& out, std::string& unclosed) {
    return tokens::tokenize(sql, out, kRules, &unclosed);
}

std::string_view plainFirstWord(std::string_view sql) {
    // ASCII classes: a byte past ASCII ends the plain reading, and the caller's tokens decide
    auto blank = [](char c) { return text::asciiSpace(c); };
    std::size_t b = 0;
    while (b < sql.size() && blank(sql[b])) ++b;
    std::size_t e = b;
    while (e < sql.size() && text::asciiAlpha(sql[e])) ++e;
    if (e == b || (e < sql.size() && !blank(sql[e]) && sql[e] != '(' && sql[e] != ';')) return {};
    return sql.substr(b, e - b);
}

// An identifier token's name (quotes removed).
std::string identName(const Tok& k) { return k.kind == Tok::quoted ? tokens::unquote(k) : k.text; }

// The text of a string literal token.
std::string stringValue(const Tok& k) { return tokens::unquote(k); }

// ---------------------------------------------------------------------------------------------- synonyms
//
// A synonym is another name for a table of any database, kept in the dictionary's synonyms (the database as its
// owner, the table's database and name) that every dialect's catalog reads; sp_tables lists it as a SYNONYM.
// Statements name the table itself: a synonym never reaches a table the user could not reach by its own name.

// Whether the session's current database has a synonym of that name.
bool synonymExists(Session& s, std::string_view name) {
    bool found = false;
    ServerError ignored;
    s.engineQuery("SELECT 1 FROM zv_dict.synonyms WHERE owner=?1 AND synonym_name=?2",
                  {Value::ofText(currentDatabase(s)), Value::ofText(name)},
                  [&](const std::vector<Value>&) { found = true; }, ignored);
    return found;
}

// Synonyms are made and dropped in the user's own database (a DBA's in any): 262 elsewhere.
bool maySynonymsChange(const Session& session, const char* verb, ServerError& err) {
    if (internal::ownershipRule(session).mayDefineIn(currentDatabase(session))) return true;
    err = message(262, verb);
    return false;
}

// CREATE SYNONYM name FOR [db.[owner].]table: 2714 when the name is taken by a synonym, table or view of the
// current database. The table need not exist yet.
bool createSynonym(Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                   ServerError& err) {
    if (!maySynonymsChange(session, "CREATE SYNONYM", err)) return false;
    std::size_t i = solid(t, k + 1);
    if (i >= t.size() || (t[i].kind != Tok::word && t[i].kind != Tok::quoted))
        return err = message(102, "SYNONYM"), false;
    std::string name = identName(t[i]);
    i = solid(t, i + 1);
    if (!isWord(t, i, "FOR")) return err = message(102, i < t.size() ? t[i].text : name), false;
    // the target's parts; "db..t" leaves the owner's place empty
    std::vector<std::string> parts(1);
    auto namePart = [&](std::size_t at) { return t[at].kind == Tok::word || t[at].kind == Tok::quoted; };
    for (i = solid(t, i + 1); i < t.size() && (namePart(i) || isPunct(t, i, ".")); ++i) {
        if (isPunct(t, i, ".")) parts.emplace_back();
        else if (parts.back().empty()) parts.back() = identName(t[i]);
        else return err = message(102, t[i].text), false;
    }
    i = solid(t, i);
    if (isPunct(t, i, ";")) i = solid(t, i + 1);
    if (i < t.size()) return err = message(102, t[i].text), false;
    if (parts.size() > 3 || parts.back().empty() || (parts.size() == 3 && parts.front().empty()))
        return err = message(102, "FOR"), false;
    std::string targetDb = parts.size() == 3 ? parts.front() : currentDatabase(session);
    if (!isPlainName(targetDb)) return err = message(911, targetDb), false;
    std::string schema;
    for (const auto& [db, sch] : databases(session))
        if (db == currentDatabase(session)) schema = sch;
    bool taken = synonymExists(session, name);
    ServerError ignored;
    if (!schema.empty())
        session.engineQuery("SELECT 1 FROM " + quoteName(schema) + ".sqlite_master WHERE type IN ('table','view') AND "
                            "lower(name)=lower(?1)",
                            {Value::ofText(name)}, [&](const std::vector<Value>&) { taken = true; }, ignored);
    if (taken) return err = message(2714, name), false;
    out = "INSERT INTO zv_dict.synonyms(owner, synonym_name, table_owner, table_name, db_link) VALUES (" +
          literal(currentDatabase(session)) + ", " + literal(name) + ", " + literal(targetDb) + ", " +
          literal(parts.back()) + ", NULL)";
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// DROP SYNONYM name: 3701 when the current database has none of that name.
bool dropSynonym(Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out, ServerError& err) {
    if (!maySynonymsChange(session, "DROP SYNONYM", err)) return false;
    std::size_t i = solid(t, k + 1);
    if (i >= t.size() || (t[i].kind != Tok::word && t[i].kind != Tok::quoted))
        return err = message(102, "SYNONYM"), false;
    std::string name = identName(t[i]);
    i = solid(t, i + 1);
    if (isPunct(t, i, ";")) i = solid(t, i + 1);
    if (i < t.size()) return err = message(102, t[i].text), false;
    if (!synonymExists(session, name))
        return err = message(3701, "synonym '" + name + "'"), false;
    out = "DELETE FROM zv_dict.synonyms WHERE owner=" + literal(currentDatabase(session)) +
          " AND synonym_name=" + literal(name);
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// ---------------------------------------------------------------------------------------------- the dialect

namespace {

// First words the engine understands but the server refuses.
constexpr const char* kRefusedVerbs[] = {"ATTACH", "DETACH", "PRAGMA", "VACUUM", "END", "REINDEX", "ANALYZE",
                                         "RELEASE", "SAVEPOINT"};

// The engine's type name of a CONVERT target.
std::string castType(std::string_view type) {
    std::string t = lower(type);
    if (t == "int" || t == "integer" || t == "smallint" || t == "tinyint" || t == "bit") return "INTEGER";
    if (t == "float" || t == "real" || t == "money" || t == "smallmoney" || t == "numeric" || t == "decimal")
        return "REAL";
    if (t == "binary" || t == "varbinary" || t == "image") return "BLOB";
    return "TEXT";
}

class SybaseDialect final : public Dialect {
public:
    const char* name() const override { return "sybase"; }

    std::string banner(std::string_view configured) const override {
        if (!configured.empty()) return std::string(configured);
        return "SQL Server/11.0.3/P/Linux/ZV/1/OPT/Sat Dec 12 12:00:00 2026";
    }

    bool upperCaseNames() const override { return false; }

    bool install(Session& session, ServerError& err) const override {
        sqlite3* db = session.engine();
        for (const FnRow& f : functionTable())
            callbacks::function(db, f.name, f.args, SQLITE_UTF8 | (f.session ? 0 : SQLITE_DETERMINISTIC),
                                f.session ? static_cast<void*>(&session) : nullptr, f.fn);
        session.setDialectState(std::make_unique<State>());
        const char* setup[] = {
            "PRAGMA foreign_keys=ON", "PRAGMA case_sensitive_like=ON",
            // Stored procedures: the parameter list and the body as written, by database; a data folder made
            // before procedures existed gets the table at its first logon.
            ("CREATE TABLE IF NOT EXISTS zv_dict.procedures(owner TEXT, name TEXT, args TEXT NOT NULL,"
             " body TEXT NOT NULL, PRIMARY KEY(owner, name))"),  // one statement over two lines
        };
        for (const char* s : setup)
            if (!session.engineQuery(s, {}, nullptr, err)) return false;
        return true;
    }

    bool rewrite(Session& session, std::string_view sql, std::string& out, ServerError& err) const override {
        std::vector<Tok> t;
        std::string unclosed;
        if (!tokenize(sql, t, unclosed)) {
            err = message(105, unclosed);
            return false;
        }
        std::size_t first = solid(t, 0);
        out.clear();
        if (first == t.size()) return true;  // an empty batch runs nothing
        // GRANT and REVOKE change the dictionary's privileges; the server checks who may.
        if (isWord(t, first, "GRANT") || isWord(t, first, "REVOKE"))
            return session.privilegeStatement(sql, out, err);
        if (isWord(t, first, "CREATE") || isWord(t, first, "DROP")) {
            std::size_t k = solid(t, first + 1);
            if (isWord(t, k, "PROC") || isWord(t, k, "PROCEDURE"))
                return isWord(t, first, "CREATE") ? createProcedure(session, t, k, out, err)
                                                  : dropProcedure(session, t, k, out, err);
            if (isWord(t, k, "SYNONYM"))
                return isWord(t, first, "CREATE") ? createSynonym(session, t, k, out, err)
                                                  : dropSynonym(session, t, k, out, err);
        }
        for (const char* verb : kRefusedVerbs)
            if (isWord(t, first, verb)) {
                err = message(7713, t[first].text);
                return false;
            }
        Command cmd = classify(sql);
        if (cmd != Command::none) return true;  // the client front runs it on the session
        if (isWord(t, first, "BEGIN") || isWord(t, first, "DECLARE")) {
            err = message(7713, t[first].text);
            return false;
        }
        EngineText engine = [&](std::size_t from, std::size_t to, std::string& text, ServerError& e) {
            return rewriteTokens(session, t, from, to, text, e);
        };
        if (isWord(t, first, "SET")) {
            // ROWCOUNT, TEXTSIZE and IDENTITY_INSERT are the session's, set now; other options are the engine's own
            bool handled = false;
            if (!setIdentityInsert(session, t, first, engine, handled, err)) return false;
            return handled || setLimit(session, t, first, t.size(), nullptr, handled, err);
        }
        // the function that numbers identity columns is the rewrite's alone
        for (std::size_t k = first; k < t.size(); ++k)
            if ((t[k].kind == Tok::word || t[k].kind == Tok::quoted) && ieq(identName(t[k]), "zv_syb_identity")) {
                err = message(16000, "Function 'zv_syb_identity' not found.");
                return false;
            }
        // identity columns: a definition as the engine keeps it, an INSERT that leaves the column out given its
        // next number; each is rewritten as Transact-SQL and read again (once: what it wrote is not rewritten)
        std::string identity;
        if (isWord(t, first, "CREATE") && isWord(t, solid(t, first + 1), "TABLE") &&
            !rewriteIdentityDefinition(t, first, identity, err))
            return false;
        if (isWord(t, first, "INSERT") && !rewriteIdentityInsert(session, t, first, engine, identity, err)) return false;
        if (isWord(t, first, "UPDATE") && !checkIdentityUpdate(session, t, first, engine, err)) return false;
        if (!identity.empty()) {
            std::vector<Tok> again;
            if (!tokenize(identity, again, unclosed)) {
                err = message(105, unclosed);
                return false;
            }
            t = std::move(again);
            first = solid(t, 0);
        }
        // PRINT and RAISERROR send their message through the client front (runMessage): nothing to run here
        if (isWord(t, first, "PRINT") || isWord(t, first, "RAISERROR") || isWord(t, first, "DUMP") ||
            isWord(t, first, "CHECKPOINT"))
            return true;
        std::int64_t limit = rowCountLimit(session);
        std::string limitClause = " LIMIT " + std::to_string(limit);
        if (isWord(t, first, "EXEC") || isWord(t, first, "EXECUTE")) {
            if (!execute(session, t, first, out, err)) return false;
            if (limit > 0) out += limitClause;
            return true;
        }
        if (limit > 0 && (isWord(t, first, "UPDATE") || isWord(t, first, "DELETE")))
            return limitChanges(session, t, first, limitClause, out, err);
        if (!rewriteTokens(session, t, first, t.size(), out, err)) return false;
        if (limit > 0 && (isWord(t, first, "SELECT") || (isWord(t, first, "INSERT") && insertsSelect(t, first))))
            out += limitClause;
        return true;
    }

    ServerError mapEngineError(int code, std::string_view text) const override {
        std::string m(text);
        if (const exact::FaultWords* w = exact::faultWords(kNumberRules, m)) return {w->code, w->text};
        if (m.rfind("SYB-", 0) == 0) {  // the dialect's own functions' messages
            int n = std::atoi(m.c_str() + 4);
            std::size_t colon = m.find(": ");
            return {n, colon == std::string::npos ? m : m.substr(colon + 2)};
        }
        fault::Fault f = fault::classify(code, m);
        if (const fault::Row* r = fault::rowFor(kFaults, f.kind)) return message(r->code, fault::render(r->detail, f));
        return message(16000, f.text);
    }

    ServerError error(ErrorKind kind, std::string_view detail = {}) const override {
        switch (kind) {
        case ErrorKind::logonDenied: return message(4002);
        case ErrorKind::unknownService: return message(7202, detail);
        case ErrorKind::noData: return message(16000, "No more rows.");
        case ErrorKind::notLoggedOn: return message(16000, "Not logged on.");
        case ErrorKind::cancelled: return message(6001);
        case ErrorKind::badName: return message(102, detail);
        case ErrorKind::unsupported: return message(7713, detail);
        case ErrorKind::noPrivilege: {
            fault::Refusal r = fault::readRefusal(detail);
            std::string what = r.privilege + " permission denied";
            if (!r.object.empty()) what += " on object '" + r.object + "'";
            if (!r.owner.empty()) what += ", owner '" + r.owner + "'";
            return message(229, what);
        }
        case ErrorKind::engine: break;
        }
        return message(16000, detail);
    }

    ServerError injected(int code) const override { return message(code); }

private:
    // Whether an INSERT takes its rows from a SELECT (rather than VALUES).
    static bool insertsSelect(const std::vector<Tok>& t, std::size_t first) {
        int depth = 0;
        for (std::size_t k = first; k < t.size(); ++k) {
            if (isPunct(t, k, "(")) ++depth;
            else if (isPunct(t, k, ")")) --depth;
            else if (depth == 0 && isWord(t, k, "VALUES")) return false;
            else if (depth == 0 && isWord(t, k, "SELECT")) return true;
        }
        return false;
    }

    // UPDATE t SET ... [FROM ...] [WHERE c] and DELETE [FROM] t [WHERE c] under SET ROWCOUNT: only the first rows
    // the condition finds change: "... WHERE t.rowid IN (SELECT t.rowid FROM t[, ...] [WHERE c] LIMIT n)".
    bool limitChanges(const Session& session, const std::vector<Tok>& t, std::size_t first,
                      const std::string& limitClause, std::string& out, ServerError& err) const {
        bool update = isWord(t, first, "UPDATE");
        std::size_t tableAt = solid(t, first + 1);
        if (!update && isWord(t, tableAt, "FROM")) tableAt = solid(t, tableAt + 1);
        std::size_t set = t.size(), from = t.size(), where = t.size();
        int depth = 0;
        for (std::size_t k = tableAt; k < t.size(); ++k) {
            if (isPunct(t, k, "(")) ++depth;
            else if (isPunct(t, k, ")")) --depth;
            else if (depth != 0) continue;
            else if (update && set == t.size() && isWord(t, k, "SET")) set = k;
            else if (from == t.size() && k > tableAt && isWord(t, k, "FROM")) from = k;
            else if (where == t.size() && isWord(t, k, "WHERE")) where = k;
        }
        std::size_t tableEnd = update ? set : std::min(from, where);
        if (tableAt >= tableEnd || (update && set == t.size())) return rewriteTokens(session, t, first, t.size(), out, err);
        std::string table, head, extra, cond;
        if (!rewriteTokens(session, t, tableAt, tableEnd, table, err) || !rewriteTokens(session, t, first, where, head, err))
            return false;
        if (update && from < where && !rewriteTokens(session, t, solid(t, from + 1), where, extra, err)) return false;
        if (where < t.size() && !rewriteTokens(session, t, solid(t, where + 1), t.size(), cond, err)) return false;
        out = head + " WHERE " + table + ".rowid IN (SELECT " + table + ".rowid FROM " + table +
              (extra.empty() ? "" : ", " + extra) + (cond.empty() ? "" : " WHERE " + cond) + limitClause + ")";
        return true;
    }

    // For each "(" and CASE of [from, to) the index of its ")" or END (t.size() when it has none), found in one pass.
    static std::vector<std::size_t> closings(const std::vector<Tok>& t, std::size_t from, std::size_t to) {
        std::vector<std::size_t> close(t.size(), t.size()), open;
        for (std::size_t k = from; k < to; ++k) {
            bool paren = isPunct(t, k, "(") || isPunct(t, k, ")");
            if (isPunct(t, k, "(") || isWord(t, k, "CASE")) {
                open.push_back(k);
            } else if ((paren || isWord(t, k, "END")) && !open.empty()) {
                // a ")" closes the innermost "(" (CASEs inside it without END stay open), an END the innermost CASE
                while (!open.empty() && paren != isPunct(t, open.back(), "(")) open.pop_back();
                if (!open.empty()) close[open.back()] = k, open.pop_back();
            }
        }
        return close;
    }

    // The end (exclusive) of the operand that starts at i: signs, then a parenthesized expression, a CASE ... END,
    // a function call, a dotted name, or one token. `close` is closings() of the range.
    static std::size_t operandEnd(const std::vector<Tok>& t, const std::vector<std::size_t>& close, std::size_t i,
                                  std::size_t to) {
        i = solid(t, i);
        while (i < to && (isPunct(t, i, "-") || isPunct(t, i, "+") || isPunct(t, i, "~"))) i = solid(t, i + 1);
        if (i >= to) return to;
        auto after = [&](std::size_t open) { return std::min(close[open], to - 1) + 1; };
        if (isPunct(t, i, "(") || isWord(t, i, "CASE")) return after(i);
        if (t[i].kind != Tok::word && t[i].kind != Tok::quoted) return i + 1;
        std::size_t last = i;
        for (;;) {
            std::size_t n = solid(t, last + 1);
            bool name = n < to && (t[n].kind == Tok::word || t[n].kind == Tok::quoted);
            if (isPunct(t, last, ".")) {  // a name or another dot ("db..t") follows a dot
                if (!name && !isPunct(t, n, ".")) return last + 1;
                last = n;
                continue;
            }
            if (n < to && t[last].kind == Tok::word && isPunct(t, n, "(")) return after(n);
            if (n >= to || !isPunct(t, n, ".")) return last + 1;
            last = n;
        }
    }

    // Rewrites tokens [from, to): @@ variables, owner and database qualifiers, Transact-SQL functions.
    bool rewriteTokens(const Session& session, const std::vector<Tok>& t, std::size_t from, std::size_t to,
                       std::string& out, ServerError& err) const {
        auto dbSchema = [&](const std::string& name) -> std::string {
            for (const auto& [db, schema] : databases(session))
                if (db == name) return schema;
            std::string owner = session.ownerNamed(name);  // reached when named
            return owner == name ? owner : "";
        };
        std::size_t lastConcat = t.size();  // the last "+" written as concatenation
        std::optional<std::set<std::string>> textColumns;  // the character columns of the statement's tables
        std::size_t head = solid(t, 0);
        bool definition = isWord(t, head, "CREATE") || isWord(t, head, "ALTER");
        std::vector<std::size_t> divisorEnds;  // where the divisors being written end, innermost last
        std::vector<std::size_t> close;        // closings(), made at the first divisor
        for (std::size_t i = from; i < to; ++i) {
            while (!divisorEnds.empty() && divisorEnds.back() <= i) {
                out += ")";
                divisorEnds.pop_back();
            }
            const Tok& k = t[i];
            std::size_t nx = solid(t, i + 1);
            if (k.kind == Tok::variable && k.text.rfind("@@", 0) == 0) {
                out += "zv_syb_var(" + literal(k.text.substr(2)) + ")";
                continue;
            }
            if (k.kind == Tok::number && k.text.size() >= 2 && k.text[0] == '0' && (k.text[1] == 'x' || k.text[1] == 'X')) {
                // a binary literal: the engine's blob form (an odd digit count is padded in front); "0x" alone
                // is the empty value
                std::string hex = k.text.substr(2);
                if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    err = message(102, k.text);
                    return false;
                }
                out += "X'" + std::string(hex.size() % 2, '0') + hex + "'";
                continue;
            }
            if (k.kind == Tok::variable && k.text.size() > 1) {
                out += ":" + k.text.substr(1);  // a named parameter
                continue;
            }
            if ((k.kind == Tok::word || k.kind == Tok::quoted) && isPunct(t, nx, ".")) {
                bool afterDot = false;
                for (std::size_t p = i; p > from;) {
                    --p;
                    if (t[p].kind == Tok::space) continue;
                    afterDot = isPunct(t, p, ".");
                    break;
                }
                if (!afterDot) {
                    std::string name = identName(k);
                    std::size_t nx2 = solid(t, nx + 1);
                    std::string schema = dbSchema(name);
                    // db..t and db.owner.t: the database's schema
                    if (!schema.empty() && (isPunct(t, nx2, ".") ||
                                            (nx2 < to && (t[nx2].kind == Tok::word || t[nx2].kind == Tok::quoted) &&
                                             isPunct(t, solid(t, nx2 + 1), ".")))) {
                        out += quoteName(schema) + ".";
                        i = isPunct(t, nx2, ".") ? nx2 : solid(t, nx2 + 1);
                        continue;
                    }
                    // owner.t with owner dbo (or the user): the table of the current database
                    if (ieq(name, "dbo") || name == session.user()) {
                        i = nx;
                        continue;
                    }
                }
            }
            if (k.kind == Tok::word && isPunct(t, nx, "(")) {
                std::string f = lower(k.text);
                if (f == "isnull") { out += "ifnull"; continue; }
                if (f == "substring") { out += "substr"; continue; }
                if (f == "char_length" || f == "len") { out += "length"; continue; }
                if (f == "datepart" || f == "datename" || f == "dateadd" || f == "datediff") {
                    std::size_t part = solid(t, nx + 1);
                    if (part < to && t[part].kind == Tok::word) {
                        out += "zv_syb_" + f + "(" + literal(t[part].text);
                        i = part;
                        continue;
                    }
                }
                if (f == "convert") {
                    std::size_t close = 0;
                    if (convert(session, t, nx, to, out, close, err)) {
                        i = close;
                        continue;
                    }
                    if (err) return false;
                }
            }
            // "+" joins character values: beside a character literal, or continuing a chain that one began
            // ('a' + b + c), it is the engine's concatenation.
            if (k.kind == Tok::punct && k.text == "+") {
                if (!textColumns) textColumns = tokens::characterColumns(session.engine(), t);
                if (solidBefore(t, i) >= from && tokens::plusJoinsText(t, i, lastConcat, *textColumns)) {
                    out += "||";
                    lastConcat = i;
                    continue;
                }
            }
            // "/" and "%" by zero are the server's error 3607 (the engine would give NULL): the divisor goes
            // through a check. A table's definition keeps the engine's own division.
            if (k.kind == Tok::punct && (k.text == "/" || k.text == "%") && !definition && solid(t, i + 1) < to) {
                if (close.empty()) close = closings(t, from, to);
                out += k.text + "zv_syb_nz(";
                divisorEnds.push_back(operandEnd(t, close, i + 1, to));
                continue;
            }
            // #name is a temporary table of the session, as the server kept them: a table of the engine's temp
            // schema, which belongs to the session's own connection. (##name, a table every session shares, is
            // not kept.)
            if (k.kind == Tok::word && k.text.size() > 1 && k.text[0] == '#' && k.text[1] != '#' &&
                !isPunct(t, solidBefore(t, i), ".")) {
                out += "temp." + quoteName(k.text);
                continue;
            }
            if (k.kind == Tok::space && (out.empty() || out.back() == ' ')) continue;
            out += k.text;
        }
        while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
        out.append(divisorEnds.size(), ')');
        return true;
    }

    // CONVERT(type[(n[,m])], expr[, style]) from the "(" at `open`: CAST((expr) AS engine type), or the datetime
    // conversion. `close` gets the index of the closing ")".
    bool convert(const Session& session, const std::vector<Tok>& t, std::size_t open, std::size_t to,
                 std::string& out, std::size_t& close, ServerError& err) const {
        std::size_t ty = solid(t, open + 1);
        if (ty >= to || t[ty].kind != Tok::word) return false;
        std::size_t i = solid(t, ty + 1);
        if (isPunct(t, i, "(")) {
            while (i < to && !isPunct(t, i, ")")) ++i;
            i = solid(t, i + 1);
        }
        if (!isPunct(t, i, ",")) return false;
        std::size_t exprStart = i + 1, exprEnd = exprStart;
        int depth = 0;
        for (exprEnd = exprStart; exprEnd < to; ++exprEnd) {
            if (isPunct(t, exprEnd, "(")) ++depth;
            else if (isPunct(t, exprEnd, ")")) {
                if (depth == 0) break;
                --depth;
            } else if (depth == 0 && isPunct(t, exprEnd, ",")) break;
        }
        close = exprEnd;
        while (close < to && !(isPunct(t, close, ")"))) ++close;  // a style argument is dropped
        if (close >= to) {
            err = message(102, "convert");
            return false;
        }
        std::string expr;
        if (!rewriteTokens(session, t, exprStart, exprEnd, expr, err)) return false;
        std::string type = lower(t[ty].text);
        if (type == "datetime" || type == "smalldatetime") out += "zv_syb_datetime(" + expr + ")";
        else out += "CAST((" + expr + ") AS " + castType(type) + ")";
        return true;
    }

    // EXEC[UTE] [@status =] name [args]: a system procedure as its query.
    bool execute(Session& session, const std::vector<Tok>& t, std::size_t first, std::string& out,
                 ServerError& err) const {
        std::size_t i = solid(t, first + 1);
        if (i < t.size() && t[i].kind == Tok::variable && isPunct(t, solid(t, i + 1), "=")) i = solid(t, solid(t, i + 1) + 1);
        std::string name;
        // [db.][owner.]name[;n]
        while (i < t.size() && (t[i].kind == Tok::word || t[i].kind == Tok::quoted || isPunct(t, i, "."))) {
            if (!isPunct(t, i, ".")) name = identName(t[i]);
            ++i;
        }
        if (isPunct(t, i, ";")) i = solid(t, i + 2);
        if (name.empty()) {
            err = message(102, "exec");
            return false;
        }
        std::vector<ProcArg> args;
        int markers = 0;
        i = solid(t, i);
        // A gateway's server takes an argument left out of a positional list (",,") as not given.
        bool gateway = session.server().setting("gateway") == "1";
        while (i < t.size()) {
            ProcArg a;
            if (gateway && isPunct(t, i, ",")) {
                a.isNull = true, a.sql = "NULL";
                args.push_back(a);
                i = solid(t, i + 1);
                continue;
            }
            if (t[i].kind == Tok::variable && isPunct(t, solid(t, i + 1), "=")) {
                a.name = t[i].text.substr(1);
                i = solid(t, solid(t, i + 1) + 1);
            }
            if (i >= t.size()) {
                err = message(102, name);
                return false;
            }
            const Tok& v = t[i];
            bool negative = false;
            if (isPunct(t, i, "-") && i + 1 < t.size() && t[i + 1].kind == Tok::number) {
                negative = true;
                ++i;
            }
            const Tok& val = t[i];
            if (val.kind == Tok::string) a.text = stringValue(val), a.sql = literal(a.text);
            else if (val.kind == Tok::number) {
                a.text = (negative ? "-" : "") + val.text;
                char* end = nullptr;
                std::strtod(a.text.c_str(), &end);
                if (!end || *end) {
                    err = message(8004, a.text);
                    return false;
                }
                a.sql = a.text;
            } else if (val.kind == Tok::quoted) {
                a.text = identName(val), a.sql = literal(a.text);  // "text" is a string here too
            } else if (val.kind == Tok::word && ieq(val.text, "NULL")) a.isNull = true, a.sql = "NULL";
            else if (isPunct(t, i, "?")) a.sql = "?" + std::to_string(++markers);  // numbered: used in any order
            else if (val.kind == Tok::word) a.text = val.text, a.sql = literal(val.text);  // a bare word is text
            else {
                err = message(102, v.text);
                return false;
            }
            args.push_back(a);
            if (args.size() > 16) {
                err = message(8009);
                return false;
            }
            i = solid(t, i + 1);
            if (i < t.size() && t[i].kind == Tok::word && (ieq(t[i].text, "OUTPUT") || ieq(t[i].text, "OUT")))
                i = solid(t, i + 1);
            if (isPunct(t, i, ",")) i = solid(t, i + 1);
            else if (isPunct(t, i, ";")) i = solid(t, i + 1);
            else if (i < t.size()) {
                err = message(102, t[i].text);
                return false;
            }
        }
        if (!systemProcedure(session, name, args, out, err)) return false;
        session.ownStatement();  // a catalog query of the server's: its arguments are literals or parameters
        return true;
    }
};

const SybaseDialect g_dialect;

// Registered when the library loads.
[[maybe_unused]] const bool g_registered = [] {
    registerDialect("sybase", &g_dialect);
    return true;
}();

}  // namespace

// ---------------------------------------------------------------------------------------------- shared helpers

Command classify(std::string_view sql, std::string* argument) {
    // every statement a client sends is asked: most are none of these, told by their first word alone
    std::string_view lead = plainFirstWord(sql);
    if (!lead.empty() && !ieq(lead, "BEGIN") && !ieq(lead, "PREPARE") && !ieq(lead, "COMMIT") &&
        !ieq(lead, "ROLLBACK") && !ieq(lead, "USE"))
        return Command::none;
    std::vector<Tok> t;
    std::string unclosed;
    if (!tokenize(sql, t, unclosed)) return Command::none;
    std::size_t first = solid(t, 0);
    std::size_t second = solid(t, first + 1);
    auto onlyName = [&](std::size_t from) {  // the rest is at most one optional name (and a ";")
        std::size_t k = solid(t, from);
        if (k < t.size() && (t[k].kind == Tok::word || t[k].kind == Tok::quoted)) k = solid(t, k + 1);
        if (isPunct(t, k, ";")) k = solid(t, k + 1);
        return k == t.size();
    };
    auto tranWord = [&](std::size_t k) {
        return isWord(t, k, "TRAN") || isWord(t, k, "TRANSACTION") || isWord(t, k, "WORK");
    };
    if (isWord(t, first, "BEGIN") && (isWord(t, second, "TRAN") || isWord(t, second, "TRANSACTION")) &&
        onlyName(second + 1))
        return Command::begin;
    if (isWord(t, first, "PREPARE") && (isWord(t, second, "TRAN") || isWord(t, second, "TRANSACTION")) &&
        onlyName(second + 1))
        return Command::prepare;
    for (auto [word, cmd] : {std::pair{"COMMIT", Command::commit}, std::pair{"ROLLBACK", Command::rollback}}) {
        if (!isWord(t, first, word)) continue;
        if (second == t.size() || isPunct(t, second, ";")) return cmd;
        if (tranWord(second) && onlyName(second + 1)) return cmd;
    }
    if (isWord(t, first, "USE") && second < t.size() && (t[second].kind == Tok::word || t[second].kind == Tok::quoted)) {
        std::size_t k = solid(t, second + 1);
        if (isPunct(t, k, ";")) k = solid(t, k + 1);
        if (k != t.size()) return Command::none;
        if (argument) *argument = identName(t[second]);
        return Command::use;
    }
    return Command::none;
}

std::int64_t rowCountLimit(const Session& session) {
    std::int64_t n = 0;
    withState(session, [&](State& st) { n = st.rowCount; });
    return n;
}

std::int64_t textSizeLimit(const Session& session) {
    std::int64_t n = 0;
    withState(session, [&](State& st) { n = st.textSize; });
    return n;
}

void noteRowCount(const Session& session, std::int64_t rows) {
    std::int64_t mark = sqlite3_total_changes64(session.engine());
    withState(session, [&](State& st) { st.lastRows = rows, st.changesMark = mark; });
}

Value cutToTextSize(const Session& session, std::string_view declType, Value v) {
    if (v.kind != Value::text && v.kind != Value::blob) return v;
    // the declared type's name (the exact-number marker aside, which a type without a blank cannot hold), without
    // its size and the blanks before it
    std::string stripped;
    std::string_view base = declType;
    if (base.find(' ') != std::string_view::npos) base = stripped = exact::exactDeclType(declType);
    base = base.substr(0, base.find('('));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    if (!ieq(base, "text") && !ieq(base, "image")) return v;
    std::int64_t n = textSizeLimit(session);
    if (n > 0 && v.s.size() > static_cast<std::uint64_t>(n)) v.s.resize(static_cast<std::size_t>(n));
    return v;
}

void setLoginProtocol(Session& session, int version) {
    withState(session, [&](State& st) { st.protocol = version; });
}

// A user enters its own database, any database as a DBA, and another only where it is a user: where it holds
// a privilege (its own or PUBLIC's).
bool mayEnter(Session& session, const std::string& db) { return session.holdsPrivilegeIn(db); }

std::string currentDatabase(const Session& session) {
    std::string db = stateDatabase(session);
    return db.empty() ? session.user() : db;
}

bool useDatabase(Session& session, std::string_view name, ServerError& err) {
    for (const auto& [db, schema] : databases(session))
        if (db == name) {
            if (!mayEnter(session, db)) return err = message(916, name), false;
            std::string current = db == session.user() ? "" : db;
            withState(session, [&](State& st) { st.database = current; });
            return true;
        }
    err = message(911, name);
    return false;
}

std::string messageText(int code, std::string_view detail) {
    const MessageRow* r = messageRow(code);
    if (!r) return detail.empty() ? "Server message " + std::to_string(code) + "." : std::string(detail);
    std::string text = r->text;
    std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, detail);
    return text;
}

int messageSeverity(int code) {
    const MessageRow* r = messageRow(code);
    return r ? r->severity : 16;
}

}  // namespace dbserver::sybase

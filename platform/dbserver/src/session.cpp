// A session: one logon's connection, its transaction and the engine's copy of the schemas it reaches.
#include "access.h"
#include "compiled_statement.h"
#include "dialect_tokens.h"
#include "interrupt.h"
#include "rights.h"
#include "server_internal.h"
#include "statement_shapes.h"

#include <sqlite3.h>

#include <optional>
#include <set>

namespace dbserver {

using namespace internal;

Session::Session(std::shared_ptr<Server> server, sqlite3* db, std::string user, bool dba)
    : server_(std::move(server)), db_(db), user_(std::move(user)), dba_(dba) {}

Session::~Session() {
    dropClock(*this);
    // The kept statements end before their connection closes.
    for (zv::sqlitekit::Statement* st : {&schemaCheck_, &begin_, &commit_, &rollback_}) st->finalize();
    shapes_.reset();
    if (db_) {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
    }
}

void Session::interrupt() {
    if (StatementClock* c = findClock(*this)) c->cancel();
}

bool Session::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Session::runKept(zv::sqlitekit::Statement& st, std::string_view sql, ServerError& err) {
    Own own(*this);
    if (!st && st.prepare(db_, sql, SQLITE_PREPARE_PERSISTENT) != SQLITE_OK) {
        err = engineError(server_->dialect(), sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
        return false;
    }
    int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE) err = engineError(server_->dialect(), sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
    sqlite3_reset(st.get());
    return rc == SQLITE_DONE;
}

bool Session::beginIfNeeded(ServerError& err) {
    if (autoCommit_ || inTransaction()) return true;
    return runKept(begin_, "BEGIN", err);
}

void Session::refreshSnapshot() {
    if (sqlite3_txn_state(db_, nullptr) != SQLITE_TXN_READ) return;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s))
        if (sqlite3_stmt_busy(s)) return;
    ServerError ignored;  // a transaction that has only read loses nothing if it stays: the next statement reads on
    runKept(commit_, "COMMIT", ignored);
}

void Session::refreshSchema(std::string_view sql) {
    // The engine keeps each attached file's schema as it last read it and looks again only when a statement
    // runs: a statement compiled on that copy after another session altered a table used the old columns (an
    // insert naming the new one refused, "too many values" for a row that has them all, a describe short of a
    // column). Running a statement that reads every attached schema brings each copy up to date first. A
    // transaction that has begun but not read is left alone: reading now would fix its snapshot early; the
    // statement about to run starts it and is compiled again by the engine if the schema moved.
    if (inTransaction() && sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_NONE) return;
    Own own(*this);
    // Owners attached as empty stand-ins (see logon) get their files when the statement may need them: those its
    // text names, all of them for a statement that reads a catalog view of the server's (the views span every
    // owner), and those the user reaches (holds a grant in) for a statement that may read any owner's (see below)
    // or opens a transaction of several statements that may write: the engine attaches only between
    // transactions, and a later statement of the transaction may write a granted table that this one does not
    // name. A query, or a change of rows in auto-commit, reads no owner's schema it does not name, so another
    // owner's large schema costs no one's logon or queries. Should the file not open, the stand-in is put back
    // and a later statement tries again.
    std::string text = upper(sql);
    std::shared_ptr<const Rights> rights;
    std::optional<bool> readsCatalog;
    std::optional<std::set<std::string, std::less<>>> named;
    std::string first;  // the statement's first word
    for (const std::string& o : others_) {
        const char* file = sqlite3_db_filename(db_, o.c_str());
        if (inTransaction() || !file || *file) continue;
        if (!rights) rights = server_->rightsOf(user_);
        if (!readsCatalog) {
            ServerError ignored;
            readsCatalog = false;
            engineQuery("SELECT 1 FROM temp.sqlite_master WHERE type = 'view' AND instr(?1, upper(name)) > 0 LIMIT 1",
                        {Value::ofText(text)}, [&](const std::vector<Value>&) { readsCatalog = true; }, ignored);
        }
        if (!named) {  // the words and names of the statement, never what its strings and comments hold
            named.emplace();
            std::vector<tokens::Tok> t;
            tokens::tokenize(sql, t, tokens::kEngineRules);
            for (const tokens::Tok& k : t) {
                if (k.kind != tokens::Tok::word && k.kind != tokens::Tok::quoted) continue;
                if (first.empty()) first = upper(k.text);
                named->insert(upper(k.kind == tokens::Tok::quoted ? tokens::unquote(k) : k.text));
            }
        }
        // An owner the user reaches: for a statement that may read any owner (a catalog procedure, a definition),
        // one that mentions it anywhere (a catalog function's argument), and one that opens a transaction that
        // may write; not for a query or a change of rows in auto-commit that does not name it.
        bool rows = first == "SELECT" || first == "VALUES" || first == "WITH" || first == "INSERT" ||
                    first == "UPDATE" || first == "DELETE" || first == "REPLACE";
        bool mayWriteLater = !autoCommit_ && first != "SELECT" && first != "VALUES";
        Access rule(user_, dba_, rights);
        bool wanted = rule.reaches(o) && (rule.seesEveryOwner() || !rows || mayWriteLater ||
                                          text.find(upper(o)) != std::string::npos);
        if (!named->count(upper(o)) && !*readsCatalog && !wanted) continue;
        ServerError ignored;
        schemaChecked_ = false;
        if (!engineQuery("DETACH DATABASE " + quoteName(o), {}, nullptr, ignored)) continue;  // still being read
        if (engineQuery("ATTACH DATABASE ?1 AS " + quoteName(o), {Value::ofText(server_->ownerFile(o))}, nullptr,
                        ignored))
            applyQuota(o);
        else
            engineQuery("ATTACH DATABASE ?1 AS " + quoteName(o), {Value::ofText(kStandIn)}, nullptr, ignored);
    }
    // Only the schemas the statement may name: its own, the dictionary and the owners whose names its text holds
    // (a name found in a string or a longer name only costs a look). Another owner's schema is never read for
    // it: a user's large schema costs no one else's logon or statements.
    std::vector<std::string> schemas;
    for (int i = 0; const char* name = sqlite3_db_name(db_, i); ++i)
        if (i != 1 && (i == 0 || name == std::string_view(kDictSchema) || text.find(upper(name)) != std::string::npos))
            schemas.emplace_back(name);  // 1 is the session's own temporary schema
    // Nothing moved since the last look at the same schemas as committed: every change of a schema that another
    // session commits moves the server's generation.
    server_->noteCommittedChanges();
    std::uint64_t generation = server_->generation();
    if (schemaChecked_ && schemaCheck_ && schemas == schemaCheckFor_ && generation == schemaCheckedAt_) return;
    if (!schemaCheck_ || schemas != schemaCheckFor_) {
        std::string sql;
        for (const std::string& s : schemas)
            sql += (sql.empty() ? "SELECT 1 FROM " : ", ") + quoteName(s) + ".sqlite_master";
        sql += " LIMIT 0";
        if (schemaCheck_.prepare(db_, sql) != SQLITE_OK)
            return;  // the statement itself then meets whatever keeps the engine from reading
        schemaCheckFor_ = std::move(schemas);
    }
    sqlite3_step(schemaCheck_.get());
    sqlite3_reset(schemaCheck_.get());
    // Read outside a transaction, it saw the schemas as committed now; within one, as its snapshot holds them.
    schemaChecked_ = !inTransaction();
    schemaCheckedAt_ = generation;
}

bool Session::commit(ServerError& err) {
    bool ok = !inTransaction() || runKept(commit_, "COMMIT", err);
    settleRights();
    if (ok) giveSpaceBack();
    return ok;
}

bool Session::rollback(ServerError& err) {
    bool ok = !inTransaction() || runKept(rollback_, "ROLLBACK", err);
    settleRights();
    return ok;
}

void Session::applyQuota(const std::string& schema) {
    if (quotaBytes_ <= 0) return;
    // The session's temporary tables are the user's as its own schema is: the same limit holds on their file.
    if (schema == "main") applyQuota("temp");
    ServerError ignored;
    std::int64_t pageSize = 0;
    engineQuery("PRAGMA " + quoteName(schema) + ".page_size", {},
                [&](const std::vector<Value>& r) { pageSize = r[0].i; }, ignored);
    if (pageSize <= 0) return;
    // The engine keeps a file from growing past this many pages: a statement that would fails whole ("full").
    engineQuery("PRAGMA " + quoteName(schema) + ".max_page_count = " + std::to_string(quotaBytes_ / pageSize), {},
                nullptr, ignored);
}

void Session::giveSpaceBack() {
    if (!freed_ || inTransaction()) return;
    freed_ = false;
    ServerError ignored;
    // Only a file kept with incremental vacuum gives pages back (those made by this server are); for any other
    // this does nothing.
    engineQuery("PRAGMA main.incremental_vacuum", {}, nullptr, ignored);
}

void Session::settleRights() {
    if (!rightsPending_ || inTransaction()) return;
    rightsPending_ = false;
    server_->rightsChanged();
}

Verdict* Session::compiling() const { return Compiling::innermost(*this); }

void Session::ownStatement() {
    if (Rewrite* r = StatementScope<Rewrite>::innermost(*this)) r->own = true;
}

void Session::afterStatement(std::string sql) {
    if (Rewrite* r = StatementScope<Rewrite>::innermost(*this)) r->afterwards.push_back(std::move(sql));
}

std::unique_ptr<Cursor> Session::prepare(std::string_view sql) {
    return std::unique_ptr<Cursor>(new Cursor(*this, std::string(sql)));
}

bool Session::run(std::string_view sql, ServerError& err, bool commitOnSuccess) {
    err = {};  // the outcome is this statement's alone
    auto c = prepare(sql);
    if (!c->execute(err, commitOnSuccess)) return false;
    while (c->isQuery() && c->fetch(err)) {
    }
    return !err;
}

bool Session::engineQuery(std::string_view sql, const std::vector<Value>& params,
                          const std::function<void(const std::vector<Value>&)>& onRow, ServerError& err) {
    Own own(*this);
    int code = 0;
    std::string msg;
    if (query(db_, sql, params, onRow, code, msg)) return true;
    err = engineError(server_->dialect(), code, msg);
    return false;
}

}  // namespace dbserver

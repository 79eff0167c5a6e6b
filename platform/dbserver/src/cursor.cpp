// A cursor: one statement of a session, compiled once (compiled_statement.h) and run as often as it is executed.
#include <dbserver/exact_number.h>

#include "compiled_statement.h"
#include "interrupt.h"
#include "rights.h"
#include "server_internal.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>

namespace dbserver {

using namespace internal;

Cursor::Cursor(Session& s, std::string text)
    : session_(s), compiled_(CompiledStatement::rewrite(s, std::move(text))) {}

Cursor::~Cursor() = default;

const std::string& Cursor::text() const { return compiled_->text(); }

const std::string& Cursor::engineText() const { return compiled_->rewritten().engineText; }

bool Cursor::compile(ServerError& err) {
    return compiled_->compiled() || compiled_->compile(session_, err);
}

bool Cursor::columnSource(int col, std::string& schema, std::string& table, std::string& column) const {
    if (!compiled_->engine() || col < 0 || col >= columnCount()) return false;
    const char* d = sqlite3_column_database_name(st(), col);
    const char* t = sqlite3_column_table_name(st(), col);
    const char* c = sqlite3_column_origin_name(st(), col);
    if (!d || !t || !c) return false;
    schema = d, table = t, column = c;
    return true;
}

std::int64_t Cursor::currentRowId() const {
    if (!compiled_->engine() || !compiled_->hiddenRowId()) return 0;
    return sqlite3_column_int64(st(), sqlite3_column_count(st()) - 1);
}

bool Cursor::isQuery() const { return columnCount() > 0; }

int Cursor::parameterCount() {
    ServerError ignored;
    return compile(ignored) && compiled_->engine()
               ? sqlite3_bind_parameter_count(st()) - compiled_->literalParameters()  // a shape's are not the text's
               : 0;
}

std::string Cursor::parameterName(int index) {
    ServerError ignored;
    if (!compile(ignored) || !compiled_->engine()) return {};
    const char* n = sqlite3_bind_parameter_name(st(), index);
    return n ? n : "";
}

int Cursor::parameterIndex(std::string_view name) {
    ServerError ignored;
    if (!compile(ignored) || !compiled_->engine()) return 0;
    std::string want = upper(name.size() && name[0] == ':' ? name.substr(1) : name);
    for (int i = 1; i <= sqlite3_bind_parameter_count(st()); ++i) {
        const char* n = sqlite3_bind_parameter_name(st(), i);
        if (n && *n == ':' && upper(n + 1) == want) return i;
    }
    return 0;
}

namespace {

// A value the statement cannot take: out of line, so that the road every value takes stays short.
[[gnu::cold, gnu::noinline]] bool bindFailed(const Session& session, int index, ServerError& err) {
    err = session.server().dialect().error(ErrorKind::engine, "bind variable " + std::to_string(index));
    return false;
}

}  // namespace

bool Cursor::bind(int index, const Value& v, ServerError& err) {
    return bindChecked(index, ColumnRef{v.kind, v.i, v.r, v.s}, true, err);
}

bool Cursor::bindRef(int index, const ColumnRef& v, ServerError& err) {
    if (!bindChecked(index, v, false, err)) return false;
    refsBound_ = refsBound_ || v.kind == Value::text || v.kind == Value::blob;
    return true;
}

bool Cursor::bindChecked(int index, const ColumnRef& v, bool copy, ServerError& err) {
    // Every value of every set of an array comes this way: a statement the engine holds compiled is not asked to
    // compile, and its parameters are counted as parameterCount() counts them, without compiling again.
    sqlite3_stmt* s = compiled_->engine();
    if (!s) {
        if (!compile(err)) return false;
        s = compiled_->engine();
    }
    if (stepped_) reset();  // new values mean a new execution; the engine binds only to a reset statement
    if (compiled_->noop() || !s || index < 1 ||
        index > sqlite3_bind_parameter_count(s) - compiled_->literalParameters() ||
        !bindBytes(s, index, v.kind, v.i, v.r, v.s, copy ? SQLITE_TRANSIENT : SQLITE_STATIC))
        return bindFailed(session_, index, err);
    return true;
}

void Cursor::reset() {
    if (compiled_->engine()) sqlite3_reset(st());
    stepped_ = false;
    pendingRow_ = false;
    done_ = false;
    rowCount_ = 0;
}

bool Cursor::recheck(ServerError& err) {
    session_.server().noteCommittedChanges();
    if (!compiled_->engine() || compiled_->current(session_)) return true;
    return compiled_->compile(session_, err);
}

bool Cursor::failed(bool began) {
    if (began && session_.inTransaction()) {
        ServerError ignored;
        session_.rollback(ignored);
    }
    return false;
}

int Cursor::step() {
    // The engine may compile the statement again as it runs: the authorizer decides for this statement.
    Session::Compiling compiling(session_, compiled_->verdict());
    std::optional<Session::Own> own;
    if (compiled_->own()) own.emplace(session_, Session::Own::dictionary);
    sqlite3_stmt* s = st();
    std::optional<StatementClock::Running> running;  // a cancel, time-out or time limit stops it
    if (StatementClock* c = findClock(session_)) {
        passStartGate(s);
        running.emplace(*c);
    }
    return sqlite3_step(s);
}

namespace {

// Runs when the scope ends, however it ends.
template <class F>
struct AtExit {
    F f;
    ~AtExit() { f(); }
};
template <class F>
AtExit(F) -> AtExit<F>;

}  // namespace

bool Cursor::beginExecution(ServerError& err) {
    if (compiled_->writesDictionary() && !session_.commit(err)) return false;
    session_.refreshSnapshot();
    return true;
}

void Cursor::settleSession() {
    session_.settleRights();  // a change of rights counts once it is committed
    session_.giveSpaceBack();
}

bool Cursor::execute(ServerError& err, bool commitOnSuccess) {
    if (!compile(err) || !recheck(err)) return false;
    reset();
    if (compiled_->noop()) {
        done_ = true;
        return true;
    }
    AtExit settle{[this] { settleSession(); }};
    if (!beginExecution(err)) return false;
    // A statement that fails leaves no transaction of its own behind (and so no lock): one it began is undone.
    bool began = !session_.inTransaction();
    if (!session_.beginIfNeeded(err)) return false;
    // A statement of several steps is undone as a whole when one fails.
    bool several = !compiled_->rewritten().steps.empty();
    if (several && !session_.engineQuery("SAVEPOINT zv_statement", {}, nullptr, err)) return false;
    auto undo = [&] {
        ServerError ignored;
        if (several) {
            sqlite3_reset(st());
            session_.engineQuery("ROLLBACK TO zv_statement", {}, nullptr, ignored);
            session_.engineQuery("RELEASE zv_statement", {}, nullptr, ignored);
        }
        return failed(began);
    };
    stepped_ = true;
    int rc = step();
    if (rc == SQLITE_ROW) {
        pendingRow_ = true;
        return true;
    }
    if (rc != SQLITE_DONE) {
        engineFailed(err);
        return undo();
    }
    done_ = true;
    if (!isQuery()) rowCount_ = sqlite3_changes64(session_.db_);
    for (const std::string& step : compiled_->rewritten().steps)
        if (!session_.checkedQuery(step, {}, nullptr, err, compiled_->own())) return undo();
    if (!completeStatement(err)) return undo();
    if (several && !session_.engineQuery("RELEASE zv_statement", {}, nullptr, err)) return undo();
    if (compiled_->changesRights()) session_.rightsPending_ = true;
    if (compiled_->frees()) session_.freed_ = true;
    if ((commitOnSuccess && !isQuery()) || compiled_->writesDictionary()) return session_.commit(err);
    return true;
}

void Cursor::engineFailed(ServerError& err) {
    int code = sqlite3_extended_errcode(session_.db_);
    const Dialect& d = session_.server().dialect();
    // The engine compiles some statements further as they run (ALTER TABLE): a refusal then comes from here.
    if (code == SQLITE_AUTH && !compiled_->verdict().refused.empty()) {
        Session::Compiling compiling(session_, compiled_->verdict());
        err = session_.compileFailure(code, sqlite3_errmsg(session_.db_));
    }
    else if ((code & 0xFF) == SQLITE_FULL && session_.quotaBytes_ > 0)
        err = d.error(ErrorKind::engine, "a schema reached its space quota of " +
                                             std::to_string(session_.quotaBytes_ / (1024 * 1024)) +
                                             " MB (setting space_quota_mb); the statement wrote nothing");
    else if ((code & 0xFF) == SQLITE_INTERRUPT && findClock(session_))
        err = stopError(d, findClock(session_)->lastStop(), findClock(session_)->limit());
    else
        err = engineError(d, code, sqlite3_errmsg(session_.db_));
    sqlite3_reset(st());
}

bool Cursor::executeEach(std::size_t sets, const std::function<bool(std::size_t, ServerError&)>& bindSet,
                         const std::function<void(std::size_t)>& afterSet, std::size_t& done, ServerError& err) {
    done = 0;
    if (!compile(err) || !recheck(err)) return false;
    reset();
    if (compiled_->noop()) {
        done_ = true;
        done = sets;
        return true;
    }
    // Bytes bindRef() bound are the caller's: no binding keeps them past this call.
    struct DropRefs {
        Cursor& c;
        ~DropRefs() {
            if (!c.refsBound_) return;
            sqlite3_reset(c.st());
            c.stepped_ = false;
            sqlite3_clear_bindings(c.st());
            c.refsBound_ = false;
        }
    } dropRefs{*this};
    if (isQuery()) {
        err = session_.server().dialect().error(ErrorKind::unsupported, "a query for each of several parameter sets");
        return false;
    }
    if (!compiled_->rewritten().steps.empty()) {
        // A statement the dialect writes as several of the engine's (ALTER TABLE ... ADD of several columns,
        // ... MODIFY) runs whole, all or none, once.
        if (sets != 1) {
            err = session_.server().dialect().error(ErrorKind::unsupported, "a definition for each of several sets");
            return false;
        }
        if (!bindSet(0, err) || !execute(err)) return false;
        if (afterSet) afterSet(0);
        done = 1;
        return true;
    }
    AtExit settle{[this] { settleSession(); }};
    if (!beginExecution(err)) return false;
    bool began = !session_.inTransaction();
    if (!session_.beginIfNeeded(err)) return false;
    for (; done < sets; ++done) {
        if (stepped_) {
            sqlite3_reset(st());
            stepped_ = false;
        }
        if (!bindSet(done, err)) break;
        stepped_ = true;
        int rc = step();
        while (rc == SQLITE_ROW) rc = step();
        if (rc != SQLITE_DONE) {
            engineFailed(err);
            break;
        }
        rowCount_ += sqlite3_changes64(session_.db_);
        if (!completeStatement(err)) break;
        if (compiled_->changesRights()) session_.rightsPending_ = true;
        if (compiled_->frees()) session_.freed_ = true;
        if (afterSet) afterSet(done);
    }
    done_ = true;
    if (done == 0 && sets > 0) failed(began);
    ServerError ignoredCommit;  // the failing set's error is the one reported
    if (compiled_->writesDictionary() && done > 0 && !session_.commit(done == sets ? err : ignoredCommit)) return false;
    return done == sets;
}

// What follows a statement that has run to its end: the statements that complete a definition, and the grants
// of a dropped table taken away.
bool Cursor::completeStatement(ServerError& err) {
    for (const std::string& sql : compiled_->rewritten().afterwards)
        if (!session_.engineQuery(sql, {}, nullptr, err)) return false;
    // A dropped table takes its grants along: a new table of the same name starts with none.
    for (const auto& [schema, table] : compiled_->drops())
        if (!session_.engineQuery("DELETE FROM zv_dict.privileges WHERE upper(owner) = upper(?1) AND "
                                  "upper(table_name) = upper(?2)",
                                  {Value::ofText(schema == "main" ? session_.user_ : schema), Value::ofText(table)},
                                  nullptr, err))
            return false;
    // A renamed table or column keeps its grants under its new name; the old name holds none.
    for (const Rename& r : compiled_->renames()) {
        std::string owner = r.schema.empty() || r.schema == "MAIN" ? session_.user_ : r.schema;
        bool column = !r.column.empty();
        std::string sql = column ? "UPDATE zv_dict.privileges SET column_name = ?4 WHERE upper(owner) = upper(?1) AND "
                                   "upper(table_name) = upper(?2) AND upper(column_name) = upper(?3)"
                                 : "UPDATE zv_dict.privileges SET table_name = ?4 WHERE upper(owner) = upper(?1) AND "
                                   "upper(table_name) = upper(?2)";
        // the new name as the catalogue keeps it (the statement's words were read in upper case)
        std::string to = r.to;
        if (!column)
            session_.engineQuery("SELECT name FROM " + quoteName(r.schema.empty() ? "main" : r.schema) +
                                     ".sqlite_master WHERE upper(name) = ?1",
                                 {Value::ofText(r.to)}, [&](const std::vector<Value>& row) { to = row[0].asText(); },
                                 err);
        if (session_.server().dialect().upperCaseNames()) to = upper(to);
        if (!session_.engineQuery(sql, {Value::ofText(owner), Value::ofText(r.table), Value::ofText(r.column),
                                        Value::ofText(to)},
                                  nullptr, err))
            return false;
    }
    // Rows a statement adds to the dictionary (a grant, synonym, comment, procedure) count against the user's
    // space quota: past it, the statement is undone.
    if (compiled_->writesDictionary() && upper(engineText().substr(0, 6)) == "INSERT" && !session_.withinQuota(0, err))
        return false;
    // A dropped column takes its grants along: a new column of the same name starts with none.
    return !compiled_->changesRights() || session_.dropGrantsOfLostColumns(err);
}

bool Cursor::fetch(ServerError& err) {
    if (compiled_->noop()) return false;
    if (!compiled_->engine()) {
        err = session_.server().dialect().error(ErrorKind::engine, "fetch without execute");
        return false;
    }
    if (pendingRow_) {
        pendingRow_ = false;
        ++rowCount_;
        return true;
    }
    if (done_) return false;
    stepped_ = true;
    int rc = step();
    if (rc == SQLITE_ROW) {
        ++rowCount_;
        return true;
    }
    done_ = true;
    if (rc != SQLITE_DONE) engineFailed(err);
    return false;
}

sqlite3_stmt* Cursor::st() const { return compiled_->engine(); }

namespace {

// The columns a client sees of a compiled statement: none of one that alters a table, and not the row id its
// rewrite added at the end for the server's own use.
int visibleColumns(const CompiledStatement& c) {
    sqlite3_stmt* s = c.engine();
    if (!s || c.alters()) return 0;
    return sqlite3_column_count(s) - (c.hiddenRowId() ? 1 : 0);
}

}  // namespace

int Cursor::columnCount() const { return visibleColumns(*compiled_); }

std::string Cursor::columnName(int col) const {
    const char* n = compiled_->engine() ? sqlite3_column_name(st(), col) : nullptr;
    return n ? n : "";
}

std::string Cursor::columnDeclType(int col) const {
    const char* t = compiled_->engine() ? sqlite3_column_decltype(st(), col) : nullptr;
    if (t) return exact::exactDeclType(t);
    // An expression of exact arithmetic with a decimal value is described as the dialect's decimal, as a double
    // is described as a number.
    const std::vector<int>& items = compiled_->rewritten().exactItems;
    if (compiled_->engine() && std::find(items.begin(), items.end(), col) != items.end() &&
        sqlite3_column_type(st(), col) == SQLITE_TEXT)
        return exact::resultDeclType(session_.server().dialect().name(), column(col).s);
    return "";
}

Value Cursor::column(int col) const {
    if (!compiled_->engine() || col < 0 || col >= columnCount()) return Value::ofNull();
    return columnValue(st(), col);
}

ColumnRef Cursor::columnRef(int col) const {
    // Every value of every row a client fetches comes this way: nothing here reads the statement's text.
    // The count is read here, not by a call of columnCount(): that is an exported function, which a call from
    // within the library reaches through its table of links, once for each value.
    sqlite3_stmt* s = compiled_->engine();
    if (!s || col < 0 || col >= visibleColumns(*compiled_)) return {};
    return columnRefOf(s, col);
}

std::int64_t Cursor::lastInsertRowid() const { return sqlite3_last_insert_rowid(session_.db_); }

void Cursor::cancel() { session_.interrupt(); }
}  // namespace dbserver

// A cursor: one statement of a session, rewritten, compiled under the session's rights, run and fetched.
#include <dbserver/exact_number.h>

#include "dialect_tokens.h"
#include "interrupt.h"
#include "rights.h"
#include "server_internal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace dbserver {

using namespace internal;

namespace {

using tokens::Tok;

// A user's text as every dialect reads it (quotes, doubled quotes and comments), before its own dialect does.
constexpr tokens::TokenRules kUserText{};

// How deeply a statement as a user wrote it nests, read as the dialects read it (nothing in a quote or a
// comment counts, and nothing there hides what follows): the deepest parentheses, and the longest chain of
// arithmetic operators between two of them or two commas (each a level of the expression trees the rewrites
// build and copy). A text with an unclosed quote is read up to it: no dialect reads further.
struct Nesting {
    int depth = 0;
    int chain = 0;
};

Nesting nestingOf(std::string_view sql) {
    std::vector<Tok> t;
    tokens::tokenize(sql, t, kUserText);
    Nesting n;
    int depth = 0, chain = 0;
    for (const Tok& k : t) {
        if (k.kind != Tok::punct) continue;
        char c = k.text[0];
        if (c == '(' || c == ')') {
            depth = c == '(' ? depth + 1 : std::max(0, depth - 1);
            n.depth = std::max(n.depth, depth);
            chain = 0;
        } else if (c == ',' || c == ';') {
            chain = 0;
        } else if (std::strchr("+-*/%~|", c)) {
            n.chain = std::max(n.chain, ++chain);
        }
    }
    return n;
}

// Deeper nesting than this is refused before a rewrite reads it (the engine's own limit of an expression's depth
// is 1000: a longer chain of operators would fail there anyway).
constexpr int kMaxNesting = 256;
constexpr int kMaxChain = 1000;

// The dialect's answer to a statement nested too deeply.
ServerError tooComplex(const Dialect& d) {
    return d.mapEngineError(SQLITE_ERROR,
                            "Expression tree is too large (maximum depth " + std::to_string(kMaxNesting) + ")");
}

// The statements of a text: split at each ";" outside quotes and comments, those with nothing but blanks and
// comments left out. After an unclosed quote nothing is split: the rest belongs to the last statement.
std::vector<std::string> statementsOf(std::string_view sql, const tokens::TokenRules& rules) {
    std::vector<Tok> t;
    const bool closed = tokens::tokenize(sql, t, rules);
    std::vector<std::string> out;
    std::size_t start = 0;
    bool solid = false;  // the statement so far holds more than blanks and comments
    for (const Tok& k : t) {
        if (k.kind == Tok::punct && k.text == ";") {
            if (solid) out.emplace_back(sql.substr(start, k.at - start));
            start = k.at + 1;
            solid = false;
        } else if (k.kind != Tok::space) {
            solid = true;
        }
    }
    if (solid || !closed) out.emplace_back(sql.substr(start));
    return out;
}

}  // namespace

Cursor::Cursor(Session& s, std::string text) : session_(s), text_(std::move(text)) {
    // The rewrite reads the catalogue and may compile probes of the statement (never running them): the server's
    // own work. What the user's statement may do is checked when it is compiled.
    Session::Own own(s);
    s.refreshSchema(text_);  // the dialect's rewrite may read the tables' columns
    const Dialect& dialect = s.server().dialect();
    // Every rewrite reads nested parentheses by recursion: a statement nested deeper than any real one is refused
    // before any of them sees it.
    Nesting nesting = nestingOf(text_);
    if (nesting.depth > kMaxNesting || nesting.chain > kMaxChain) {
        rewriteError_ = tooComplex(dialect);
        return;
    }
    s.ownRewrite_ = false;
    s.rewriteAfterwards_.clear();
    if (!dialect.rewrite(s, text_, engineText_, rewriteError_) && !rewriteError_)
        rewriteError_ = dialect.error(ErrorKind::unsupported, text_);
    own_ = s.ownRewrite_ && !rewriteError_;
    s.ownRewrite_ = false;
    std::vector<std::string> rewriteAfterwards = std::move(s.rewriteAfterwards_);
    s.rewriteAfterwards_.clear();
    // One statement the dialect writes as several of the engine's (an ALTER TABLE adding several columns: one
    // ADD per column) runs them in order, all or none. Several statements the user wrote stay one text, which
    // the engine refuses.
    if (!rewriteError_) {
        std::vector<std::string> parts = statementsOf(engineText_, tokens::kEngineRules);
        if (parts.size() > 1 && statementsOf(text_, kUserText).size() == 1) {
            engineText_ = std::move(parts.front());
            steps_.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
        }
    }
    afterwards_ = exact::scaleTriggers(engineText_, dialect.name());
    // The table's columns are read once here, for every execution of the statement.
    engineText_ = exact::storeDoublesExactly(exact::markExactColumns(engineText_, dialect.name(), &exactItems_),
                                             dialect.name(), s.db_);
    for (std::string& step : steps_) {
        std::vector<std::string> triggers = exact::scaleTriggers(step, dialect.name());
        afterwards_.insert(afterwards_.end(), triggers.begin(), triggers.end());
        step = exact::storeDoublesExactly(exact::markExactColumns(step, dialect.name(), nullptr), dialect.name(),
                                          s.db_);
    }
    if (own_)
        afterwards_.insert(afterwards_.end(), std::make_move_iterator(rewriteAfterwards.begin()),
                           std::make_move_iterator(rewriteAfterwards.end()));
}

Cursor::~Cursor() = default;

bool Cursor::compile(ServerError& err) {
    if (stmt_ || noop_) return true;
    if (rewriteError_) {
        err = rewriteError_;
        return false;
    }
    if (engineText_.empty()) {
        noop_ = true;  // a statement the dialect accepts and the engine needs not see
        return true;
    }
    if (!session_.prepareAccess(engineText_, err)) return false;
    generation_ = session_.rights_->generation;  // read before the rights were: never newer than they are
    const char* tail = nullptr;
    session_.startCheck(engineText_);
    int rc;
    {
        std::optional<Session::Own> own;
        if (own_) own.emplace(session_, Session::Own::dictionary);
        rc = stmt_.prepare(session_.db_, engineText_, 0, &tail);
    }
    drops_.clear();
    for (auto& d : session_.dropped_)
        if (d.first != "temp") drops_.push_back(std::move(d));
    renames_ = std::move(session_.renamed_);
    frees_ = session_.frees_;
    changesRights_ = own_ || session_.definesSchema_;
    // A statement that changes the dictionary (a privilege, a synonym, the grants of a table dropped or renamed)
    // holds it only while it runs: it commits what came before it, and itself.
    writesDictionary_ = session_.writesDictionary_ || !drops_.empty() || !renames_.empty();
    if (rc != SQLITE_OK) {
        err = session_.compileFailure(rc, sqlite3_errmsg(session_.db_));
        return false;
    }
    if (!session_.finishCheck(err)) {
        stmt_.finalize();
        return false;
    }
    bool trailing = tail && std::any_of(tail, engineText_.c_str() + engineText_.size(),
                                        [](char c) { return !std::isspace(static_cast<unsigned char>(c)) && c != ';'; });
    if (!stmt_ || trailing) {
        stmt_.finalize();
        err = session_.server().dialect().error(ErrorKind::unsupported, text_);
        return false;
    }
    addRowIdForLargeObjects();
    return true;
}

namespace {

bool isLargeObjectType(const char* decl) {
    if (!decl) return false;
    std::string d(decl);
    for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return d == "CLOB" || d == "NCLOB" || d == "BLOB";
}

// The position of the first FROM outside quotes, comments and parentheses in the engine's text, or npos.
// Statements that combine or fold rows (DISTINCT, GROUP BY, set operators) give npos: a row id would change their
// rows; so does a text with an unclosed quote.
std::size_t topLevelFrom(const std::string& sql) {
    std::vector<Tok> t;
    if (!tokens::tokenize(sql, t, tokens::kEngineRules)) return std::string::npos;
    std::size_t from = std::string::npos;
    int depth = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (tokens::isPunct(t, i, "(")) ++depth;
        if (tokens::isPunct(t, i, ")")) --depth;
        if (depth != 0 || t[i].kind != Tok::word) continue;
        for (const char* folds : {"DISTINCT", "GROUP", "UNION", "INTERSECT", "EXCEPT"})
            if (tokens::isWord(t, i, folds)) return std::string::npos;
        if (tokens::isWord(t, i, "FROM") && from == std::string::npos) from = t[i].at;
    }
    return from;
}

}  // namespace

void Cursor::addRowIdForLargeObjects() {
    if (!isQuery() || hiddenRowId_) return;
    bool lob = false;
    const char* table = nullptr;
    for (int c = 0; c < sqlite3_column_count(stmt_.get()); ++c) {
        lob = lob || isLargeObjectType(sqlite3_column_decltype(stmt_.get(), c));
        const char* t = sqlite3_column_table_name(stmt_.get(), c);
        if (t && table && std::strcmp(t, table) != 0) return;  // columns of several tables
        if (t) table = t;
    }
    std::size_t from = topLevelFrom(engineText_);
    if (!lob || from == std::string::npos) return;
    std::string withRowId = engineText_.substr(0, from) + ", _rowid_ " + engineText_.substr(from);
    zv::sqlitekit::Statement st;
    if (st.prepare(session_.db_, withRowId) != SQLITE_OK || !st)
        return;  // a join or a view: the large objects stay readable, not writable
    stmt_ = std::move(st);
    engineText_ = std::move(withRowId);
    hiddenRowId_ = true;
}

bool Cursor::columnSource(int col, std::string& schema, std::string& table, std::string& column) const {
    if (!stmt_ || col < 0 || col >= columnCount()) return false;
    const char* d = sqlite3_column_database_name(stmt_.get(), col);
    const char* t = sqlite3_column_table_name(stmt_.get(), col);
    const char* c = sqlite3_column_origin_name(stmt_.get(), col);
    if (!d || !t || !c) return false;
    schema = d, table = t, column = c;
    return true;
}

std::int64_t Cursor::currentRowId() const {
    if (!stmt_ || !hiddenRowId_) return 0;
    return sqlite3_column_int64(stmt_.get(), sqlite3_column_count(stmt_.get()) - 1);
}

namespace {

// The engine gives ALTER TABLE ... ADD of a column with a CHECK the result column of the check it runs over the
// table's rows, though the statement returns no row: a client that took it for a query would run it twice (to
// describe it, then to open it) or fetch from it. No ALTER is a query.
bool isAlter(sqlite3_stmt* st) {
    const char* sql = sqlite3_sql(st);
    if (!sql) return false;
    while (std::isspace(static_cast<unsigned char>(*sql))) ++sql;
    return sqlite3_strnicmp(sql, "ALTER", 5) == 0 && !std::isalnum(static_cast<unsigned char>(sql[5])) && sql[5] != '_';
}

}  // namespace

bool Cursor::isQuery() const { return columnCount() > 0; }

int Cursor::parameterCount() {
    ServerError ignored;
    return compile(ignored) && stmt_ ? sqlite3_bind_parameter_count(stmt_.get()) : 0;
}

std::string Cursor::parameterName(int index) {
    ServerError ignored;
    if (!compile(ignored) || !stmt_) return {};
    const char* n = sqlite3_bind_parameter_name(stmt_.get(), index);
    return n ? n : "";
}

int Cursor::parameterIndex(std::string_view name) {
    ServerError ignored;
    if (!compile(ignored) || !stmt_) return 0;
    std::string want = upper(name.size() && name[0] == ':' ? name.substr(1) : name);
    for (int i = 1; i <= sqlite3_bind_parameter_count(stmt_.get()); ++i) {
        const char* n = sqlite3_bind_parameter_name(stmt_.get(), i);
        if (n && *n == ':' && upper(n + 1) == want) return i;
    }
    return 0;
}

bool Cursor::bind(int index, const Value& v, ServerError& err) {
    return bindChecked(index, ColumnRef{v.kind, v.i, v.r, v.s}, true, err);
}

bool Cursor::bindRef(int index, const ColumnRef& v, ServerError& err) {
    if (!bindChecked(index, v, false, err)) return false;
    refsBound_ = refsBound_ || v.kind == Value::text || v.kind == Value::blob;
    return true;
}

bool Cursor::bindChecked(int index, const ColumnRef& v, bool copy, ServerError& err) {
    if (!compile(err)) return false;
    if (stepped_) reset();  // new values mean a new execution; the engine binds only to a reset statement
    if (noop_ || index < 1 || index > sqlite3_bind_parameter_count(stmt_.get()) ||
        !bindBytes(stmt_.get(), index, v.kind, v.i, v.r, v.s, copy ? SQLITE_TRANSIENT : SQLITE_STATIC)) {
        err = session_.server().dialect().error(ErrorKind::engine, "bind variable " + std::to_string(index));
        return false;
    }
    return true;
}

void Cursor::reset() {
    if (stmt_) sqlite3_reset(stmt_.get());
    stepped_ = false;
    pendingRow_ = false;
    done_ = false;
    rowCount_ = 0;
}

bool Cursor::recheck(ServerError& err) {
    session_.server().noteCommittedChanges();
    if (!stmt_ || generation_ == session_.server().generation()) return true;
    zv::sqlitekit::Statement old = std::move(stmt_);
    if (!compile(err)) return false;
    if (sqlite3_bind_parameter_count(old.get()) == sqlite3_bind_parameter_count(stmt_.get()))
        sqlite3_transfer_bindings(old.get(), stmt_.get());
    return true;
}

bool Cursor::failed(bool began) {
    if (began && session_.inTransaction()) {
        ServerError ignored;
        session_.rollback(ignored);
    }
    return false;
}

int Cursor::step() {
    std::optional<Session::Own> own;
    // the engine may compile the dialect's statement again as it runs
    if (own_) own.emplace(session_, Session::Own::dictionary);
    std::optional<StatementClock::Running> running;  // a cancel, time-out or time limit stops it
    if (StatementClock* c = findClock(session_)) {
        passStartGate(sqlite3_sql(stmt_.get()));
        running.emplace(*c);
    }
    return sqlite3_step(stmt_.get());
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
    if (writesDictionary_ && !session_.commit(err)) return false;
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
    if (noop_) {
        done_ = true;
        return true;
    }
    AtExit settle{[this] { settleSession(); }};
    if (!beginExecution(err)) return false;
    // A statement that fails leaves no transaction of its own behind (and so no lock): one it began is undone.
    bool began = !session_.inTransaction();
    if (!session_.beginIfNeeded(err)) return false;
    // A statement of several steps is undone as a whole when one fails.
    bool several = !steps_.empty();
    if (several && !session_.engineQuery("SAVEPOINT zv_statement", {}, nullptr, err)) return false;
    auto undo = [&] {
        ServerError ignored;
        if (several) {
            sqlite3_reset(stmt_.get());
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
    for (const std::string& step : steps_)
        if (!session_.checkedQuery(step, {}, nullptr, err, own_)) return undo();
    if (!completeStatement(err)) return undo();
    if (several && !session_.engineQuery("RELEASE zv_statement", {}, nullptr, err)) return undo();
    if (changesRights_) session_.rightsPending_ = true;
    if (frees_) session_.freed_ = true;
    if ((commitOnSuccess && !isQuery()) || writesDictionary_) return session_.commit(err);
    return true;
}

void Cursor::engineFailed(ServerError& err) {
    int code = sqlite3_extended_errcode(session_.db_);
    const Dialect& d = session_.server().dialect();
    // The engine compiles some statements further as they run (ALTER TABLE): a refusal then comes from here.
    if (code == SQLITE_AUTH && !session_.refused_.empty())
        err = session_.compileFailure(code, sqlite3_errmsg(session_.db_));
    else if ((code & 0xFF) == SQLITE_FULL && session_.quotaBytes_ > 0)
        err = d.error(ErrorKind::engine, "a schema reached its space quota of " +
                                             std::to_string(session_.quotaBytes_ / (1024 * 1024)) +
                                             " MB (setting space_quota_mb); the statement wrote nothing");
    else if ((code & 0xFF) == SQLITE_INTERRUPT && findClock(session_))
        err = stopError(d, findClock(session_)->lastStop(), findClock(session_)->limit());
    else
        err = engineError(d, code, sqlite3_errmsg(session_.db_));
    sqlite3_reset(stmt_.get());
}

bool Cursor::executeEach(std::size_t sets, const std::function<bool(std::size_t, ServerError&)>& bindSet,
                         const std::function<void(std::size_t)>& afterSet, std::size_t& done, ServerError& err) {
    done = 0;
    if (!compile(err) || !recheck(err)) return false;
    reset();
    if (noop_) {
        done_ = true;
        done = sets;
        return true;
    }
    // Bytes bindRef() bound are the caller's: no binding keeps them past this call.
    struct DropRefs {
        Cursor& c;
        ~DropRefs() {
            if (!c.refsBound_) return;
            sqlite3_reset(c.stmt_.get());
            c.stepped_ = false;
            sqlite3_clear_bindings(c.stmt_.get());
            c.refsBound_ = false;
        }
    } dropRefs{*this};
    if (isQuery()) {
        err = session_.server().dialect().error(ErrorKind::unsupported, "a query for each of several parameter sets");
        return false;
    }
    if (!steps_.empty()) {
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
            sqlite3_reset(stmt_.get());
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
        if (changesRights_) session_.rightsPending_ = true;
        if (frees_) session_.freed_ = true;
        if (afterSet) afterSet(done);
    }
    done_ = true;
    if (done == 0 && sets > 0) failed(began);
    ServerError ignoredCommit;  // the failing set's error is the one reported
    if (writesDictionary_ && done > 0 && !session_.commit(done == sets ? err : ignoredCommit)) return false;
    return done == sets;
}

// What follows a statement that has run to its end: the statements that complete a definition, and the grants
// of a dropped table taken away.
bool Cursor::completeStatement(ServerError& err) {
    for (const std::string& sql : afterwards_)
        if (!session_.engineQuery(sql, {}, nullptr, err)) return false;
    // A dropped table takes its grants along: a new table of the same name starts with none.
    for (const auto& [schema, table] : drops_)
        if (!session_.engineQuery("DELETE FROM zv_dict.privileges WHERE upper(owner) = upper(?1) AND "
                                  "upper(table_name) = upper(?2)",
                                  {Value::ofText(schema == "main" ? session_.user_ : schema), Value::ofText(table)},
                                  nullptr, err))
            return false;
    // A renamed table or column keeps its grants under its new name; the old name holds none.
    for (const Session::Rename& r : renames_) {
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
    // A dropped column takes its grants along: a new column of the same name starts with none.
    return !changesRights_ || session_.dropGrantsOfLostColumns(err);
}

bool Cursor::fetch(ServerError& err) {
    if (noop_) return false;
    if (!stmt_) {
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

int Cursor::columnCount() const {
    if (!stmt_ || isAlter(stmt_.get())) return 0;
    return sqlite3_column_count(stmt_.get()) - (hiddenRowId_ ? 1 : 0);
}

std::string Cursor::columnName(int col) const {
    const char* n = stmt_ ? sqlite3_column_name(stmt_.get(), col) : nullptr;
    return n ? n : "";
}

std::string Cursor::columnDeclType(int col) const {
    const char* t = stmt_ ? sqlite3_column_decltype(stmt_.get(), col) : nullptr;
    if (t) return exact::exactDeclType(t);
    // An expression of exact arithmetic with a decimal value is described as the dialect's decimal, as a double
    // is described as a number.
    if (stmt_ && std::find(exactItems_.begin(), exactItems_.end(), col) != exactItems_.end() &&
        sqlite3_column_type(stmt_.get(), col) == SQLITE_TEXT)
        return exact::resultDeclType(session_.server().dialect().name(), column(col).s);
    return "";
}

Value Cursor::column(int col) const {
    if (!stmt_ || col < 0 || col >= columnCount()) return Value::ofNull();
    return columnValue(stmt_.get(), col);
}

ColumnRef Cursor::columnRef(int col) const {
    if (!stmt_ || col < 0 || col >= columnCount()) return {};
    return columnRefOf(stmt_.get(), col);
}

std::int64_t Cursor::lastInsertRowid() const { return sqlite3_last_insert_rowid(session_.db_); }

void Cursor::cancel() { session_.interrupt(); }
}  // namespace dbserver

// A compiled statement: the dialect's rewrite of a statement's text, then the engine's statement compiled and checked
// under the user's rights (see compiled_statement.h).
#include "compiled_statement.h"

#include <dbserver/exact_number.h>
#include <dbserver/sybase.h>

#include "server_internal.h"
#include "statement_shapes.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace dbserver::internal {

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

Nesting nestingOf(const std::vector<Tok>& t) {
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

// The statements of a tokenized text: split at each ";" outside quotes and comments, those with nothing but blanks
// and comments left out. After an unclosed quote (closed false) nothing is split: the rest belongs to the last
// statement.
std::vector<std::string> statementsOf(std::string_view sql, const std::vector<Tok>& t, bool closed) {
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

// What the dialect's rewrites read of the session besides the text, as part of a shape's key; nullopt for a
// dialect whose statements are not kept by shape. (Transact-SQL: the database in use and SET ROWCOUNT; what other
// SET statements change is dropped with every kept statement when one runs.)
std::optional<std::string> shapeState(const Session& s) {
    if (std::strcmp(s.server().dialect().name(), "sybase") != 0) return std::nullopt;
    return sybase::currentDatabase(s) + '\n' + std::to_string(sybase::rowCountLimit(s)) + '\n';
}

// Whether a text is SET of one of the options to a number, and nothing else.
bool setsOnly(std::string_view text, std::initializer_list<const char*> options) {
    std::vector<Tok> t;
    if (!tokens::tokenize(text, t, kUserText)) return false;
    std::size_t set = tokens::solid(t, 0), option = tokens::solid(t, set + 1), value = tokens::solid(t, option + 1);
    if (!tokens::isWord(t, set, "SET") || value >= t.size() || t[value].kind != Tok::number) return false;
    std::size_t end = tokens::solid(t, value + 1);
    if (tokens::isPunct(t, end, ";")) end = tokens::solid(t, end + 1);
    if (end != t.size()) return false;
    return std::any_of(options.begin(), options.end(), [&](const char* o) { return tokens::isWord(t, option, o); });
}

}  // namespace

const std::vector<Tok>& Verdict::tokensOf(std::string_view engineSql) {
    if (!haveTokens_ || tokenized_ != engineSql) {
        tokens_.clear();
        tokens::tokenize(engineSql, tokens_, tokens::kEngineRules);
        tokenized_ = engineSql;
        haveTokens_ = true;
    }
    return tokens_;
}

std::unique_ptr<CompiledStatement> CompiledStatement::rewrite(Session& s, std::string text) {
    std::optional<std::string> state = shapeState(s);
    if (!state) return rewriteText(s, std::move(text));
    if (!s.shapes_) s.shapes_ = std::make_unique<StatementShapes>();
    StatementShapes& shapes = *s.shapes_;
    if (!mayHaveShape(text)) {
        // It may change what the rewrites read (SET IDENTITY_INSERT, a definition): no kept statement holds after
        // it. SET ROWCOUNT and SET TEXTSIZE, which a client sends before each statement, change only what the key
        // holds (the row count) or what no rewrite reads (the text size).
        if (!setsOnly(text, {"ROWCOUNT", "TEXTSIZE"})) shapes.clear();
        return rewriteText(s, std::move(text));
    }
    Shape shape;
    if (!shapeOf(text, shape, false)) return rewriteText(s, std::move(text));
    std::string key = *state + shape.key;
    if (std::unique_ptr<CompiledStatement> c = shapes.take(key)) {
        s.server().noteCommittedChanges();
        if (c->shapeGeneration_ == s.server().generation() && c->current(s) && c->attached_ == s.others_ &&
            c->bindLiterals(shape.values)) {
            // An owner attached as a stand-in gets its file as for a new text (see Session::refreshSchema).
            for (const std::string& o : s.others_) {
                const char* file = sqlite3_db_filename(s.db_, o.c_str());
                if (file && !*file) {
                    s.refreshSchema(text);
                    break;
                }
            }
            c->text_ = std::move(text);
            c->home_ = &shapes;
            c->shapeKey_ = std::move(key);
            c->homeEpoch_ = shapes.epoch();
            return c;
        }
        shapes.forget(key);  // made under another generation or other owners: compiled again when seen twice
    }
    std::unique_ptr<CompiledStatement> c = rewriteText(s, text);
    if (shapes.secondSighting(key)) {
        if (!shape.complete) shapeOf(c->text_, shape);  // compiling the shape reads all of it
        if (std::unique_ptr<CompiledStatement> shaped = c->shaped(s, shape)) shapes.keep(key, std::move(shaped));
        else shapes.refuse(key);
    }
    return c;
}

CompiledStatement::~CompiledStatement() {
    if (!home_ || !stmt_ || homeEpoch_ != home_->epoch()) return;
    sqlite3_reset(stmt_.get());  // a query left part read holds nothing while it is kept
    StatementShapes* home = home_;
    std::unique_ptr<CompiledStatement> back(new CompiledStatement(std::move(*this)));
    back->home_ = nullptr;
    std::string key = back->shapeKey_;
    home->keep(key, std::move(back));
}

bool CompiledStatement::bindLiterals(const std::vector<Value>& values) {
    if (!stmt_ || static_cast<int>(values.size()) != literalParameters_) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        int at = static_cast<int>(i) + 1;
        int rc = v.kind == Value::integer
                     ? sqlite3_bind_int64(stmt_.get(), at, v.i)
                     : sqlite3_bind_text(stmt_.get(), at, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) return false;
    }
    return true;
}

std::unique_ptr<CompiledStatement> CompiledStatement::shaped(Session& s, const Shape& shape) const {
    const Rewrite& r = rewrite_;
    // Only a statement that runs as one engine statement of the user's, with nothing before or after it.
    if (r.error || r.own || r.engineText.empty() || !r.steps.empty() || !r.afterwards.empty()) return nullptr;
    std::string engine = shapedEngineText(r.engineText, shape);
    if (engine.empty()) return nullptr;
    // The rewrite must not read the values: a probe with others of the same kinds is rewritten the same way.
    std::unique_ptr<CompiledStatement> probe = rewriteText(s, shape.probe);
    if (probe->rewrite_.error || probe->rewrite_.exactItems != r.exactItems ||
        probe->rewrite_.engineText != shapedEngineText(r.engineText, shape, true))
        return nullptr;
    std::unique_ptr<CompiledStatement> c(new CompiledStatement(text_));
    c->rewrite_ = r;
    c->rewrite_.engineText = std::move(engine);
    ServerError ignored;
    if (!c->compile(s, ignored) || c->noop_ || c->changesRights_ || c->writesDictionary_ ||
        !c->drops_.empty() || !c->renames_.empty() ||
        sqlite3_bind_parameter_count(c->stmt_.get()) != static_cast<int>(shape.values.size()))
        return nullptr;
    c->literalParameters_ = static_cast<int>(shape.values.size());
    c->shapeGeneration_ = c->generation_;
    c->attached_ = s.others_;
    return c;
}

std::unique_ptr<CompiledStatement> CompiledStatement::rewriteText(Session& s, std::string text) {
    std::unique_ptr<CompiledStatement> c(new CompiledStatement(std::move(text)));
    Rewrite& r = c->rewrite_;
    const std::string& sql = c->text_;
    // The rewrite reads the catalogue and may compile probes of the statement (never running them): the server's
    // own work. What the user's statement may do is checked when it is compiled.
    Session::Own own(s);
    s.refreshSchema(sql);  // the dialect's rewrite may read the tables' columns
    const Dialect& dialect = s.server().dialect();
    // Every rewrite reads nested parentheses by recursion: a statement nested deeper than any real one is refused
    // before any of them sees it.
    std::vector<Tok> userTokens;
    const bool userClosed = tokens::tokenize(sql, userTokens, kUserText);
    Nesting nesting = nestingOf(userTokens);
    if (nesting.depth > kMaxNesting || nesting.chain > kMaxChain) {
        r.error = tooComplex(dialect);
        return c;
    }
    {
        StatementScope<Rewrite> rewriting(s, r);  // what the dialect marks (Session::ownStatement) goes to r
        if (!dialect.rewrite(s, sql, r.engineText, r.error) && !r.error)
            r.error = dialect.error(ErrorKind::unsupported, sql);
    }
    // What the rewrite asked to run afterwards holds only for a statement of the server's own (see
    // Session::afterStatement); it runs after the scale triggers below.
    std::vector<std::string> rewriteAfterwards = std::move(r.afterwards);
    r.afterwards.clear();
    if (r.error) {
        r.own = false;
        return c;
    }
    // One statement the dialect writes as several of the engine's (an ALTER TABLE adding several columns: one
    // ADD per column) runs them in order, all or none. Several statements the user wrote stay one text, which
    // the engine refuses. (A text without a ";" is one statement: nothing more to read.)
    std::vector<Tok> engineTokens;
    if (r.engineText.find(';') != std::string::npos) {
        const bool engineClosed = tokens::tokenize(r.engineText, engineTokens, tokens::kEngineRules);
        std::vector<std::string> parts = statementsOf(r.engineText, engineTokens, engineClosed);
        if (parts.size() > 1 && statementsOf(sql, userTokens, userClosed).size() == 1) {
            r.engineText = std::move(parts.front());
            r.steps.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
        }
    }
    r.afterwards = exact::scaleTriggers(r.engineText, dialect.name());
    // The table's columns are read once here, for every execution of the statement.
    r.engineText = exact::storeDoublesExactly(exact::markExactColumns(r.engineText, dialect.name(), &r.exactItems),
                                              dialect.name(), s.db_);
    for (std::string& step : r.steps) {
        std::vector<std::string> triggers = exact::scaleTriggers(step, dialect.name());
        r.afterwards.insert(r.afterwards.end(), triggers.begin(), triggers.end());
        step = exact::storeDoublesExactly(exact::markExactColumns(step, dialect.name(), nullptr), dialect.name(),
                                          s.db_);
    }
    if (r.own)
        r.afterwards.insert(r.afterwards.end(), std::make_move_iterator(rewriteAfterwards.begin()),
                            std::make_move_iterator(rewriteAfterwards.end()));
    return c;
}

namespace {

// The engine gives ALTER TABLE ... ADD of a column with a CHECK the result column of the check it runs over the
// table's rows, though the statement returns no row: a client that took it for a query would run it twice (to
// describe it, then to open it) or fetch from it. No ALTER is a query.
bool isAlter(std::string_view sql) {
    std::size_t k = 0;
    while (k < sql.size() && std::isspace(static_cast<unsigned char>(sql[k]))) ++k;
    if (sql.size() - k < 5 || sqlite3_strnicmp(sql.data() + k, "ALTER", 5) != 0) return false;
    char next = k + 5 < sql.size() ? sql[k + 5] : '\0';
    return !std::isalnum(static_cast<unsigned char>(next)) && next != '_';
}

}  // namespace

bool CompiledStatement::current(const Session& s) const { return generation_ == s.server().generation(); }

bool CompiledStatement::compile(Session& s, ServerError& err) {
    if (rewrite_.error) {
        err = rewrite_.error;
        return false;
    }
    if (rewrite_.engineText.empty()) {
        noop_ = true;
        return true;
    }
    // Compiled again (the generation moved): the values bound to the old statement carry over.
    zv::sqlitekit::Statement old = std::move(stmt_);
    verdict_ = {};
    Session::Compiling compiling(s, verdict_);
    const std::string& sql = rewrite_.engineText;
    if (!s.prepareAccess(sql, err)) return false;
    generation_ = verdict_.rights->generation;  // read before the rights were: never newer than they are
    const char* tail = nullptr;
    s.startCheck(sql);
    int rc;
    {
        std::optional<Session::Own> own;
        if (rewrite_.own) own.emplace(s, Session::Own::dictionary);
        rc = stmt_.prepare(s.db_, sql, 0, &tail);
    }
    drops_.clear();
    for (const auto& d : verdict_.dropped)
        if (d.first != "temp") drops_.push_back(d);
    renames_ = verdict_.renamed;
    frees_ = verdict_.frees;
    changesRights_ = rewrite_.own || verdict_.definesSchema;
    // A statement that changes the dictionary (a privilege, a synonym, the grants of a table dropped or renamed)
    // holds it only while it runs: it commits what came before it, and itself.
    writesDictionary_ = verdict_.writesDictionary || !drops_.empty() || !renames_.empty();
    if (rc != SQLITE_OK) {
        err = s.compileFailure(rc, sqlite3_errmsg(s.db_));
        return false;
    }
    if (!s.finishCheck(err)) {
        stmt_.finalize();
        return false;
    }
    bool trailing = tail && std::any_of(tail, sql.c_str() + sql.size(), [](char c) {
                        return !std::isspace(static_cast<unsigned char>(c)) && c != ';';
                    });
    if (!stmt_ || trailing) {
        stmt_.finalize();
        err = s.server().dialect().error(ErrorKind::unsupported, text_);
        return false;
    }
    addRowIdForLargeObjects(s);
    alters_ = isAlter(rewrite_.engineText);
    if (old && sqlite3_bind_parameter_count(old.get()) == sqlite3_bind_parameter_count(stmt_.get()))
        sqlite3_transfer_bindings(old.get(), stmt_.get());
    return true;
}

void CompiledStatement::addRowIdForLargeObjects(Session& s) {
    if (sqlite3_column_count(stmt_.get()) == 0 || hiddenRowId_) return;
    bool lob = false;
    const char* table = nullptr;
    for (int c = 0; c < sqlite3_column_count(stmt_.get()); ++c) {
        lob = lob || isLargeObjectType(sqlite3_column_decltype(stmt_.get(), c));
        const char* t = sqlite3_column_table_name(stmt_.get(), c);
        if (t && table && std::strcmp(t, table) != 0) return;  // columns of several tables
        if (t) table = t;
    }
    if (!lob) return;
    std::size_t from = topLevelFrom(rewrite_.engineText);
    if (from == std::string::npos) return;
    std::string withRowId = rewrite_.engineText.substr(0, from) + ", _rowid_ " + rewrite_.engineText.substr(from);
    zv::sqlitekit::Statement st;
    if (st.prepare(s.db_, withRowId) != SQLITE_OK || !st)
        return;  // a join or a view: the large objects stay readable, not writable
    stmt_ = std::move(st);
    rewrite_.engineText = std::move(withRowId);
    hiddenRowId_ = true;
}

}  // namespace dbserver::internal

// A compiled statement: one statement of a session, its text read once into values that a cursor runs as often as
// it is executed.
//
// Two stages, each a value of its own:
//   Rewrite   what the dialect made of the text (the engine's statement, the further steps of one written as
//             several, what completes it once it has run), made once when the statement is prepared;
//   Verdict   what the authorizer decided while the engine compiled the engine's statement under the user's
//             rights (what it refused, drops, renames, writes), made at the first execute or describe, and again
//             only when the server's generation of rights and schema moved since.
// The engine's statement stays prepared between executions: an execution reads no text, neither the user's nor
// the engine's. Nothing of one statement is kept on the Session: while the engine compiles a statement (or steps
// it, and compiles it again on its own), a scope on the calling thread names that statement's Verdict
// (Session::Compiling), and while the dialect rewrites, its Rewrite (StatementScope, server_internal.h); each
// scope ends with the work.
#pragma once

#include <dbserver/dbserver.h>

#include "access.h"
#include "dialect_tokens.h"

#include <sqlitekit/statement.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dbserver::internal {

// A table or column that a statement renames: its grants follow it.
struct Rename {
    std::string schema, table, column, to;  // column "" for a table's new name
};

// The dialect's rewrite of one statement's text.
struct Rewrite {
    std::string engineText;               // the engine's statement; "" when the engine has nothing to do
    std::vector<std::string> steps;       // the engine statements after the first of one written as several
    std::vector<std::string> afterwards;  // the engine statements that complete it (scale triggers, a rebuilt table's)
    std::vector<int> exactItems;          // result columns of exact arithmetic: their decimal text is a number
    bool own = false;                     // the server's own statement (a change of the dictionary the dialect checked)
    ServerError error;                    // why it cannot run (set: nothing else holds)
};

// What the authorizer learned and decided of one statement while the engine compiled it.
struct Verdict {
    std::shared_ptr<const Rights> rights;  // the user's, as committed when the statement compiled
    StatementAccess seen;                   // words, the dictionary its views read, tables written on a grant
    std::string refused;                    // what the check refused first
    std::string schemaNamed;                // a schema the view or trigger being created names (refused)
    std::vector<std::string> withNames;     // upper case: names the statement gives its WITH queries
    std::vector<std::pair<std::string, std::string>> written;  // (schema, table) upper case: written at top level
    std::vector<std::pair<std::string, std::string>> dropped;  // (schema, table) the statement drops
    std::vector<Rename> renamed;                               // what the statement renames
    bool replaces = false;          // the statement may delete rows by a REPLACE conflict clause
    bool definesSchema = false;     // the statement creates, drops or alters an object
    bool writesDictionary = false;  // the statement writes the dictionary
    bool frees = false;             // the statement deletes rows or drops in the user's schema

    // The engine's tokens of the statement's text, read once for every check that reads the text.
    const std::vector<tokens::Tok>& tokensOf(std::string_view engineSql);

private:
    std::vector<tokens::Tok> tokens_;
    std::string tokenized_;  // the text tokens_ were read from
    bool haveTokens_ = false;
};

struct Shape;
class StatementShapes;

class CompiledStatement {
public:
    // The statement's text rewritten by the session's dialect (the first stage): compiled by compile(). A text
    // of a shape the session keeps a statement for gets that statement, compiled, its literals bound (see
    // statement_shapes.h).
    static std::unique_ptr<CompiledStatement> rewrite(Session& s, std::string text);
    // A statement of a shape goes back to the session's shapes.
    ~CompiledStatement();

    // The second stage: the engine's statement compiled and checked under the user's rights as committed now
    // (again when it was compiled before: its bound values are kept). False with err when it cannot run.
    bool compile(Session& s, ServerError& err);
    // Whether it was compiled under the server's generation as it is now (a REVOKE, a DDL since: no).
    bool current(const Session& s) const;

    const std::string& text() const { return text_; }
    const Rewrite& rewritten() const { return rewrite_; }
    const Verdict& verdict() const { return verdict_; }
    Verdict& verdict() { return verdict_; }
    sqlite3_stmt* engine() const { return stmt_.get(); }
    bool compiled() const { return static_cast<bool>(stmt_) || noop_; }
    // A statement the dialect accepts and the engine needs not see.
    bool noop() const { return noop_; }
    bool own() const { return rewrite_.own; }
    // The engine's statement carries the row id as an extra last column (see addRowIdForLargeObjects).
    bool hiddenRowId() const { return hiddenRowId_; }
    // An ALTER: never a query, though the engine may give it a result column (decided once, at compile).
    bool alters() const { return alters_; }
    // What running it means beyond its rows: the grants that go with a dropped or renamed object, a move of the
    // generation, the dictionary held only while it runs, space to give back.
    const std::vector<std::pair<std::string, std::string>>& drops() const { return drops_; }
    const std::vector<Rename>& renames() const { return renames_; }
    bool changesRights() const { return changesRights_; }
    bool writesDictionary() const { return writesDictionary_; }
    bool frees() const { return frees_; }
    // The engine statement's parameters that are the literals of a shape (after those of the text, of which a
    // statement of a shape has none).
    int literalParameters() const { return literalParameters_; }

private:
    CompiledStatement(std::string text) : text_(std::move(text)) {}
    CompiledStatement(CompiledStatement&&) = default;
    static std::unique_ptr<CompiledStatement> rewriteText(Session& s, std::string text);
    // The statement of the text's shape, compiled, from this statement's rewrite of it; nullptr when the shape
    // cannot be kept.
    std::unique_ptr<CompiledStatement> shaped(Session& s, const Shape& shape) const;
    bool bindLiterals(const std::vector<Value>& values);
    void addRowIdForLargeObjects(Session& s);

    std::string text_;
    Rewrite rewrite_;
    Verdict verdict_;
    zv::sqlitekit::Statement stmt_;
    std::uint64_t generation_ = 0;  // the server's generation when the statement was compiled
    bool noop_ = false;
    bool hiddenRowId_ = false;
    bool alters_ = false;
    std::vector<std::pair<std::string, std::string>> drops_;  // (schema, table): their grants go with them
    std::vector<Rename> renames_;   // tables and columns renamed: their grants follow them
    bool changesRights_ = false;    // running it moves the server's generation (DDL, a change of privileges)
    bool writesDictionary_ = false; // commits before and after it runs: no transaction holds the dictionary
    bool frees_ = false;            // deletes rows or drops: space to give back once committed
    // A statement of a shape: the generation its rewrite was made under, the owners attached then, and while a
    // cursor has it, where it goes back to.
    int literalParameters_ = 0;
    std::uint64_t shapeGeneration_ = 0;
    std::vector<std::string> attached_;
    StatementShapes* home_ = nullptr;
    std::string shapeKey_;
    std::uint64_t homeEpoch_ = 0;
};

}  // namespace dbserver::internal

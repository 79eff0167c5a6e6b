// The Transact-SQL dialect's parts, shared by the files that hold them: sybase_dialect.cpp (messages, a
// session's state, synonyms and the rewrite driver), sybase_functions.cpp (functions, @@ variables and datetime
// values), sybase_catalog.cpp (the system procedures the catalog calls) and sybase_procedures.cpp (stored
// procedures and their interpreter, batches and calls). Nothing outside these files includes it.
#pragma once

#include <dbserver/exact_number.h>
#include <dbserver/sybase.h>
#include <dbserver/text_length.h>

#include "dialect_text.h"
#include "dialect_tokens.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace dbserver::sybase {

using text::ieq;
using text::literal;
using text::lower;
using tokens::isPunct;
using tokens::isWord;
using tokens::solid;
using tokens::solidBefore;
using tokens::Tok;

// ---------------------------------------------------------------------------------------------- messages

// The server's message of that number, its "%s" replaced by the detail.
ServerError message(int code, std::string_view detail = {});

// ---------------------------------------------------------------------------------------------- session state

// The state a session keeps beyond the engine: its current database and the limits SET ROWCOUNT and SET
// TEXTSIZE gave. The session owns it (Session::dialectState), from install() on.
struct State : DialectState {
    std::string database;          // "" for the user's own
    std::int64_t rowCount = 0;     // 0: no limit
    std::int64_t textSize = 0;     // 0: no limit
    std::int64_t lastRows = -1;    // what noteRowCount was told (-1: nothing)
    std::int64_t changesMark = 0;  // the engine's count of changes then
    int protocol = 0;              // the login's protocol version (50, 42), 0 when the client named none
    std::int64_t lastIdentity = 0;  // @@identity: the last number an identity column was given
    std::string identityInsert;     // the table SET IDENTITY_INSERT is ON for ("schema.table"), "" for none
};

// Reads or changes a session's state (nothing for a session the dialect has not installed on).
template <class F>
void withState(const Session& s, F&& f) {
    if (auto* st = dynamic_cast<State*>(s.dialectState())) f(*st);
}

std::string stateDatabase(const Session& s);

// ---------------------------------------------------------------------------------------------- tokens

// Splits a statement by Transact-SQL's rules; false with `unclosed` set when a quote is not closed.
bool tokenize(std::string_view sql, std::vector<Tok>& out, std::string& unclosed);
// The statement's first word, read without splitting the statement into tokens, when the text starts plainly
// (blanks, then letters up to a blank, a "(", a ";" or the end); "" when it starts otherwise (a comment, a
// quote, a variable, a name with other characters), and only the tokens tell.
std::string_view plainFirstWord(std::string_view sql);
// An identifier token's name (quotes removed).
std::string identName(const Tok& k);
// The text of a string literal token.
std::string stringValue(const Tok& k);

// ---------------------------------------------------------------------------------------------- functions

struct FnRow {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    bool session;
};

// The functions the dialect gives the engine.
std::span<const FnRow> functionTable();
// The server's clock, to the millisecond.
DateTime now();

// ---------------------------------------------------------------------------------------------- identity columns

// The engine's text of the statement's tokens [from, to) (names resolved as the rewrite resolves them).
using EngineText = std::function<bool(std::size_t from, std::size_t to, std::string& out, ServerError& err)>;

// What numbers an identity column: its seed and increment, and the lowest and highest number its type holds.
struct IdentityNumbers {
    std::int64_t seed = 1, step = 1;
    std::int64_t low = 0, high = 0;
};
// Whether a declared type (as the engine keeps it) is an identity column's, with its numbers.
bool identityOfType(std::string_view declared, IdentityNumbers* numbers = nullptr);
// A declared type without its identity (and an integer type's seed and increment): "int", "numeric(10, 0)".
std::string withoutIdentity(std::string_view declared);
// A CREATE TABLE with an IDENTITY column, as Transact-SQL text the rest of the rewrite takes ("" when it has
// none); false with err (2744, 2749) for a column that cannot be one.
bool rewriteIdentityDefinition(const std::vector<Tok>& t, std::size_t first, std::string& sql, ServerError& err);
// An INSERT into a table with an identity column, with the column given its next number where the statement
// leaves it out ("" when unchanged); false with err (544, 8101) for a number of the user's own that
// IDENTITY_INSERT does not allow.
bool rewriteIdentityInsert(Session& s, const std::vector<Tok>& t, std::size_t first, const EngineText& engine,
                           std::string& sql, ServerError& err);
// False with err (8102) for an UPDATE that sets an identity column.
bool checkIdentityUpdate(Session& s, const std::vector<Tok>& t, std::size_t first, const EngineText& engine,
                         ServerError& err);
// SET IDENTITY_INSERT table ON|OFF (handled set); false with err (8106, 8107, 102).
bool setIdentityInsert(Session& s, const std::vector<Tok>& t, std::size_t first, const EngineText& engine,
                       bool& handled, ServerError& err);

// ---------------------------------------------------------------------------------------------- system procedures

// One argument of a procedure call: its name (without "@", "" when positional) and its engine text (a
// re-quoted literal, a number, NULL or "?").
struct ProcArg {
    std::string name;
    std::string sql;
    bool isNull = false;
    std::string text;  // the literal's value
};

// The databases a session sees: its own (schema "main") and the attached ones, with their names.
std::vector<std::pair<std::string, std::string>> databases(const Session& s);
// The SELECT that serves a system procedure; false with err (2812) for an unknown one.
bool systemProcedure(Session& s, const std::string& name, const std::vector<ProcArg>& args, std::string& out,
                     ServerError& err);

// ---------------------------------------------------------------------------------------------- stored procedures

bool parseParameters(const std::vector<Tok>& t, std::size_t from, std::size_t to, std::vector<ProcedureParameter>& out,
                     ServerError& err);
bool createProcedure(Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                     ServerError& err);
bool dropProcedure(Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                   ServerError& err);
// SET ROWCOUNT n and SET TEXTSIZE n: see sybase_procedures.cpp.
bool setLimit(const Session& s, const std::vector<Tok>& t, std::size_t first, std::size_t end,
              const std::function<bool(const Tok&, Value&)>& value, bool& handled, ServerError& err);

}  // namespace dbserver::sybase

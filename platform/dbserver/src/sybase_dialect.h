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
// TEXTSIZE gave. It lives as long as the engine's connection (the user data of a function whose destructor
// removes it).
struct State {
    std::string database;          // "" for the user's own
    std::int64_t rowCount = 0;     // 0: no limit
    std::int64_t textSize = 0;     // 0: no limit
    std::int64_t lastRows = -1;    // what noteRowCount was told (-1: nothing)
    std::int64_t changesMark = 0;  // the engine's count of changes then
    int protocol = 0;              // the login's protocol version (50, 42), 0 when the client named none
};

// Every session's state by its engine connection, under g_stateLock.
extern std::mutex g_stateLock;
extern std::map<const sqlite3*, State*> g_states;

// Reads or changes a session's state under the lock.
template <class F>
void withState(const Session& s, F&& f) {
    std::lock_guard g(g_stateLock);
    auto it = g_states.find(s.engine());
    if (it != g_states.end()) f(*it->second);
}

std::string stateDatabase(const Session& s);

// ---------------------------------------------------------------------------------------------- tokens

// Splits a statement by Transact-SQL's rules; false with `unclosed` set when a quote is not closed.
bool tokenize(std::string_view sql, std::vector<Tok>& out, std::string& unclosed);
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

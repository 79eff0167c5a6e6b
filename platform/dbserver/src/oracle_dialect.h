// The Oracle dialect's parts, shared by the files that hold them: oracle_dialect.cpp (the rewrite driver, error
// texts and the tokenizer's rules), oracle_dates.cpp (DATE values and dates in select lists), oracle_functions.cpp
// (the Oracle functions the engine gets), oracle_dictionary.cpp (the data dictionary's views, synonyms and
// comments), oracle_connect_by.cpp (hierarchical queries), oracle_routines.cpp (stored procedures, functions and
// packages), oracle_alter.cpp (ALTER TABLE ... MODIFY), oracle_directories.cpp (directory objects and BFILE
// values) and oracle_numbers.cpp (NUMBER's bytes). Nothing outside these files includes it.
#pragma once

#include <dbserver/exact_number.h>
#include <dbserver/oracle.h>
#include <dbserver/text_length.h>

#include "dialect_tokens.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace dbserver::oracle {

using text::ieq;
using text::upper;
using tokens::isPunct;
using tokens::isWord;
using tokens::solid;
using tokens::solidBefore;
using tokens::Tok;

// ---------------------------------------------------------------------------------------------- tokens

// Splits a statement by Oracle's rules: bytes from 0x80 on are not word characters, an unclosed block comment is
// an error.
bool tokenize(std::string_view sql, std::vector<Tok>& out);
// Whether a token ends an operand, so that a "+" or "-" after it is a binary operator.
bool endsOperand(const Tok& k);
// Index of the ")" that closes the "(" at open (looking before `to`), or t.size().
std::size_t closingParen(const std::vector<Tok>& t, std::size_t open, std::size_t to);
// The arguments of a call whose "(" is at open and ")" at close, as token ranges split at top-level commas.
std::vector<std::pair<std::size_t, std::size_t>> callArguments(const std::vector<Tok>& t, std::size_t open,
                                                               std::size_t close);
// A text as an SQL literal, its quotes doubled.
std::string literal(std::string_view s);

// ---------------------------------------------------------------------------------------------- dates

int daysIn(int y, int m);

// Whether a column reference (as written) names a DATE column of the statement's tables.
using DateColumnTest = std::function<bool(const std::string&)>;

// A select-list item whose value is a date but which the engine would describe without a type.
struct DateItem {
    std::size_t from, to;  // the expression's tokens
    bool aliased;          // the item names its column itself
    bool aggregate;        // it holds an aggregate, which must stay the outer query's: see the rewrite
    std::string heading;   // the column's name otherwise: the expression as the server shows it
    bool window = false;   // a window function's date (LAG(d) OVER (...)): described through the whole query
    std::size_t index = 0; // the item's place in the select list, from 0
};

std::vector<DateItem> dateItems(const std::vector<Tok>& t, std::size_t first, const DateColumnTest& column,
                                std::size_t* itemCount = nullptr,
                                std::vector<std::pair<std::size_t, std::string>>* stars = nullptr);
std::vector<std::size_t> dateTruncations(const std::vector<Tok>& t, const DateColumnTest& column);
std::vector<std::pair<std::size_t, const char*>> nullOrderings(const std::vector<Tok>& t);

// The table-valued function zv_date(x), which gives x back declared DATE.
extern const sqlite3_module kDateModule;

// ---------------------------------------------------------------------------------------------- functions

using Fn = void (*)(sqlite3_context*, int, sqlite3_value**);
struct FnRow {
    const char* name;
    int args;  // -1 any number
    Fn fn;
    bool session;  // needs the session as user data
};

// The Oracle functions the server adds (or replaces, where the engine's differ); GREATEST and LEAST apart.
std::span<const FnRow> functionTable();
void fnGreatest(sqlite3_context* ctx, int argc, sqlite3_value** argv);

// ---------------------------------------------------------------------------------------------- types

// The numbers a declared type gives in brackets: (length or precision, scale), -1 for each one not given.
std::pair<int, int> typeArguments(const std::string& declared);

// ---------------------------------------------------------------------------------------------- numbers

// The rules of Oracle's exact numbers (oracle_numbers.cpp).
extern const exact::Rules kNumberRules;

// ---------------------------------------------------------------------------------------------- hierarchical queries

bool hierarchicalQuery(const std::vector<Tok>& t, std::size_t first, std::string& out, ServerError& err);

// ---------------------------------------------------------------------------------------------- the dialect

class OracleDialect final : public Dialect {
public:
    const char* name() const override { return "oracle"; }

    std::string banner(std::string_view configured) const override {
        if (!configured.empty()) return std::string(configured);
        return "Oracle8 Enterprise Edition Release 8.0.5.0.0 - Production\n"
               "PL/SQL Release 8.0.5.0.0 - Production";
    }

    bool install(Session& session, ServerError& err) const override;
    bool rewrite(Session& session, std::string_view sql, std::string& out, ServerError& err) const override;
    ServerError mapEngineError(int code, std::string_view message) const override;
    ServerError error(ErrorKind kind, std::string_view detail = {}) const override;
    ServerError injected(int code) const override { return {code, errorText(code)}; }

private:
    // The rewrite driver and its probes of the engine (oracle_dialect.cpp).
    bool isDateColumn(Session& session, const std::vector<Tok>& t, const std::string& column) const;

    void probeColumns(Session& session, const std::vector<Tok>& t, const std::string& items,
                      const std::function<void(sqlite3_stmt*)>& look) const;
    static void describeWindowDates(const Session& session, std::size_t itemCount,
                                    const std::vector<std::pair<std::size_t, std::string>>& dateColumns,
                                    std::string& sql);
    // Set on this thread while a column's type is probed: the probe's own rewrite looks at no types.
    static thread_local bool probing_;

    static std::string quotedName(const std::string& name);
    static std::string joinTokens(const std::vector<Tok>& t, std::size_t from, std::size_t to);
    // A stored routine as the dictionary keeps it: arguments as ArgumentItem texts (a function's result
    // first, as an item without a name), the body as written. A package's declaration part is kept under the
    // package's name with the arguments "#PACKAGE"; the routines of its body under "PACKAGE.ROUTINE".
    struct Routine {
        std::string name, args, body;
    };

    static bool parseRoutine(const std::vector<Tok>& t, std::size_t k, bool inPackage, const Session& session,
                             Routine& r, std::size_t& next, ServerError& err);
    static std::string normalType(std::string type);
    static std::string insertRoutines(bool replace, const std::string& owner, const std::vector<Routine>& rs);
    bool routineExists(Session& session, const std::string& name, std::string* args = nullptr) const;
    bool createRoutine(Session& session, const std::vector<Tok>& t, std::size_t first, std::string& out,
                       ServerError& err) const;
    bool dropRoutine(Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                     ServerError& err) const;
    static bool dottedName(const std::vector<Tok>& t, std::size_t& k, std::vector<std::string>& parts);
    static std::string synonymName(const Session& session, const std::vector<Tok>& t, std::size_t k, bool isPublic,
                                   std::size_t& next, ServerError& err);
    bool createSynonym(Session& session, const std::vector<Tok>& t, std::size_t k, bool replace, bool isPublic,
                       std::string& out, ServerError& err) const;
    bool commentOn(Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                   ServerError& err) const;
    bool modifyColumns(Session& session, const std::vector<Tok>& t, std::vector<std::string> name,
                       std::size_t k, std::string& out, ServerError& err) const;
    static bool plainChange(const std::vector<Tok>& t, std::size_t b, std::size_t e);
    // A column's definition, as ALTER ... MODIFY and CREATE TABLE write it.
    struct Column {
        std::string name;          // as written
        std::string type;          // "" when none is given
        std::string defaultValue;  // the expression after DEFAULT, "" when none is given
        std::string nullability;   // "NULL", "NOT NULL" or ""
        std::string others;        // its other constraints, as written
    };

    static std::string verbatimOf(const std::vector<Tok>& t, std::size_t b, std::size_t e);
    static std::string unquoted(const Tok& k) { return k.kind == Tok::quoted ? tokens::unquote(k) : k.text; }

    static bool readColumn(const std::vector<Tok>& t, std::size_t b, std::size_t e, Column& c);
    bool dropSynonym(Session& session, const std::vector<Tok>& t, std::size_t k, bool isPublic, std::string& out,
                     ServerError& err) const;
    static bool directoryExists(Session& session, const std::string& name);
    bool createDirectory(Session& session, const std::vector<Tok>& t, std::size_t k, bool replace,
                         std::string& out, ServerError& err) const;
    bool dropDirectory(Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                       ServerError& err) const;
    bool directoryGrant(Session& session, const std::vector<Tok>& t, std::size_t first, std::string& out,
                        ServerError& err) const;
    bool callProcedure(Session& session, const std::vector<Tok>& t, std::size_t first, std::string& out,
                       ServerError& err) const;
    static bool loopbackLink(Session& session, const std::string& link);
};

}  // namespace dbserver::oracle

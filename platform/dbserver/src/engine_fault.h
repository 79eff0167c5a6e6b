// What went wrong in an engine statement, read once from the engine's result code and message: the kind of
// failure and the user's objects it names, as the user's definitions spell them. Each dialect turns a fault into
// its database's own number and words from a table of its own (one row per kind), so none of the engine's words
// and none of its internal tables' names reach a client; only a failure of no known kind (a full disk, a damaged
// file) keeps the engine's sentence, in the dialect's general message.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace dbserver::fault {

enum class Kind {
    syntax,         // the statement does not parse; `near` holds the word it stopped at, when the engine says
    incomplete,     // the statement ends before it is complete
    unique,         // a duplicate value of a unique index or key
    primaryKey,     // a duplicate value of the primary key
    notNull,        // NULL into a NOT NULL column
    check,          // a CHECK constraint failed; `index` holds its name or expression
    foreignKey,     // a FOREIGN KEY failed (a child without its parent, or a parent with children)
    noTable,        // no such table or view
    noColumn,       // no such column (`table` holds the table when the engine names it)
    noFunction,     // no such function, or not with that many arguments
    noIndex,        // no such index
    exists,         // a table, view or trigger of that name exists; `object` says which
    indexExists,    // an index of that name exists
    tooFewValues,   // fewer values than columns
    tooManyValues,  // more values than columns
    tooComplex,     // nested deeper, or longer, than the server reads
    tooBig,         // a value or definition past the server's limits
    outOfRange,     // an integer out of range
    mismatch,       // a value of the wrong type
    busy,           // another session holds the lock
    readOnly,       // the database is read-only
    interrupted,    // broken off
    refused,        // not authorized
    other,          // anything else: `text` holds the engine's sentence
};

struct Fault {
    Kind kind = Kind::other;
    std::string table;   // the table the failure names
    std::string column;  // the column(s), ", " between several
    std::string index;   // the index, constraint or object named (the object of `exists`, a CHECK's name)
    std::string object;  // for `exists`: "table", "view", "index" or "trigger"
    std::string near;    // for `syntax`: the word the statement stopped at
    std::string text;    // the engine's sentence, for `other`; for `tooBig`, the limit passed
};

// Reads the engine's extended result code and message.
Fault classify(int code, std::string_view message);

// `form` with its fields put in: {t} table, {c} column, {i} index, {o} object kind, {n} near, {x} the engine's
// text, {T} {C} {I} {N} the same in capitals; {tc} "table.column" (or what of it is known).
std::string render(std::string_view form, const Fault& f);

// A refusal as the access module words it ("DELETE ON owner.table", "EXECUTE ON name", "PRAGMA name"): the
// privilege, and the object with its owner where the refusal names them. A refusal of another form is all
// `privilege`.
struct Refusal {
    std::string privilege;
    std::string owner;
    std::string object;
};
Refusal readRefusal(std::string_view detail);

// One row of a dialect's table: the kind, the database's number for it, and the detail its message takes (a
// `render` form).
struct Row {
    Kind kind;
    int code;
    const char* detail;
};

// The row for `kind`, or none.
inline const Row* rowFor(std::span<const Row> rows, Kind kind) {
    for (const Row& r : rows)
        if (r.kind == kind) return &r;
    return nullptr;
}

}  // namespace dbserver::fault

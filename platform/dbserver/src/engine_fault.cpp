// The engine's failures read once into a kind and the names they carry: see engine_fault.h.
#include "engine_fault.h"

#include "dialect_text.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

namespace dbserver::fault {

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// What follows `prefix` in `m`, or nothing.
std::string_view after(std::string_view m, std::string_view prefix) {
    // The first occurrence of `prefix` anywhere in `m` counts, not only a leading one; an empty
    // prefix matches at 0 and yields all of `m`, which classify relies on to read a message's
    // first word.
    std::size_t p = m.find(prefix);
    return p == std::string_view::npos ? std::string_view() : m.substr(p + prefix.size());
}

// The text between the first pair of `quote`s after `prefix`, or what follows `prefix` when it is not quoted.
std::string quotedAfter(std::string_view m, std::string_view prefix, char quote = '"') {
    std::string_view rest = after(m, prefix);
    // An empty rest, or one not opening with `quote`, is returned whole; a quote that never closes
    // gives everything after it.
    if (rest.empty() || rest.front() != quote) return std::string(rest);
    std::size_t end = rest.find(quote, 1);
    return std::string(rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
}

// The word after `prefix` up to a blank (the engine's "table T already exists").
std::string wordAfter(std::string_view m, std::string_view prefix) {
    std::string_view rest = after(m, prefix);
    // With no blank after the word, the whole rest is the word.
    return std::string(rest.substr(0, rest.find(' ')));
}

// "a.x, a.y" (a constraint's columns, each with its table): the table once, the columns without it.
void readColumns(std::string_view list, Fault& f) {
    if (startsWith(list, "index '")) {  // a unique index on an expression names only the index
        f.index = quotedAfter(list, "index ", '\'');
        return;
    }
    while (!list.empty()) {
        // Example: "t.a, t.b" sets table "t" (from the first entry only, and only if table was
        // still empty) and column "a, b"; an entry without a dot goes into column unchanged.
        std::size_t comma = list.find(", ");
        std::string_view one = list.substr(0, comma);
        std::size_t dot = one.rfind('.');
        if (dot != std::string_view::npos) {
            if (f.table.empty()) f.table = one.substr(0, dot);
            one.remove_prefix(dot + 1);
        }
        if (!f.column.empty()) f.column += ", ";
        f.column += one;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 2);
    }
}

// "[schema.]name": the name; the schema is kept in `table` only when the statement named it (not "main").
std::string objectName(std::string_view qualified) {
    // Only a leading "main." or "temp." is dropped, so "aux.t" keeps its schema and stays "aux.t".
    if (startsWith(qualified, "main.")) qualified.remove_prefix(5);
    if (startsWith(qualified, "temp.")) qualified.remove_prefix(5);
    return std::string(qualified);
}

}  // namespace

Fault classify(int code, std::string_view m) {
    Fault f;
    // The low byte of an extended code is its primary code (SQLITE_BUSY_SNAPSHOT reads as
    // SQLITE_BUSY), so the second switch catches every variant the first did not.
    int primary = code & 0xFF;
    switch (code) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
        f.kind = code == SQLITE_CONSTRAINT_PRIMARYKEY ? Kind::primaryKey : Kind::unique;
        // Example: "UNIQUE constraint failed: t.a, t.b" gives table "t" and column "a, b".
        readColumns(after(m, "failed: "), f);
        return f;
    case SQLITE_CONSTRAINT_NOTNULL:
        f.kind = Kind::notNull;
        readColumns(after(m, "failed: "), f);
        return f;
    case SQLITE_CONSTRAINT_CHECK:
        f.kind = Kind::check;
        // A CHECK failure carries the constraint's name or expression, kept in index.
        f.index = after(m, "failed: ");
        return f;
    case SQLITE_CONSTRAINT_FOREIGNKEY: f.kind = Kind::foreignKey; return f;
    default: break;
    }
    switch (primary) {
    case SQLITE_INTERRUPT: f.kind = Kind::interrupted; return f;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: f.kind = Kind::busy; return f;
    case SQLITE_READONLY: f.kind = Kind::readOnly; return f;
    case SQLITE_AUTH: f.kind = Kind::refused; return f;
    case SQLITE_MISMATCH: f.kind = Kind::mismatch; return f;
    // A too-big failure keeps the engine's message as text so it can be shown as it stands.
    case SQLITE_TOOBIG: f.kind = Kind::tooBig, f.text = m; return f;  // the server words its own limits
    default: break;
    }
    // The message tests run only when neither code switch returned, and in this order: an earlier
    // match wins over a later one.
    if (startsWith(m, "no such table: ") || startsWith(m, "no such view: ")) {
        f.kind = Kind::noTable;
        f.table = objectName(after(m, ": "));
    } else if (startsWith(m, "no such column: ")) {
        f.kind = Kind::noColumn;
        std::string_view c = after(m, ": ");
        std::size_t dot = c.rfind('.');
        // Example: "no such column: t.x" gives table "t" and column "x"; the last dot splits, so
        // "s.t.x" gives table "s.t".
        if (dot != std::string_view::npos) f.table = c.substr(0, dot), c.remove_prefix(dot + 1);
        f.column = c;
    } else if (startsWith(m, "table ") && contains(m, " has no column named ")) {
        f.kind = Kind::noColumn;
        f.table = wordAfter(m, "table ");
        f.column = after(m, " has no column named ");
    } else if (startsWith(m, "no such function: ") || startsWith(m, "unknown function: ")) {
        f.kind = Kind::noFunction;
        f.index = after(m, ": ");
        // A trailing "()" is dropped so index holds the bare function name.
        if (f.index.ends_with("()")) f.index.resize(f.index.size() - 2);
    } else if (startsWith(m, "wrong number of arguments to function ")) {
        f.kind = Kind::noFunction;
        f.index = after(m, " function ");
        if (f.index.ends_with("()")) f.index.resize(f.index.size() - 2);
    } else if (startsWith(m, "no such index: ")) {
        f.kind = Kind::noIndex;
        f.index = objectName(after(m, ": "));
    } else if (contains(m, " already exists")) {
        f.kind = Kind::exists;
        // The message's first word is the object's kind: "table t already exists" gives object
        // "table" and index "t", copied into table as well for a table or view.
        f.object = wordAfter(m, "");
        f.index = objectName(wordAfter(m, f.object + " "));
        if (f.object == "index") f.kind = Kind::indexExists;
        if (f.object == "table" || f.object == "view") f.table = f.index;
    } else if (startsWith(m, "there is already ")) {
        // "there is already a table named T", "... an index named I", "... another table or index with this name: N"
        f.kind = Kind::exists;
        f.object = contains(m, "an index named") ? "index" : "table";
        // "a table named T" and "an index named I" take what follows " named "; the "another table
        // or index" form takes what follows ": ".
        f.index = contains(m, " named ") ? after(m, " named ") : after(m, ": ");
        if (f.object == "index") f.kind = Kind::indexExists;
    } else if (contains(m, " values were supplied") || contains(m, " values for ")) {
        // "table T has 3 columns but 2 values were supplied" / "2 values for 3 columns"
        int columns = 0, values = 0;
        std::string s(m);
        // Example: "table t has 3 columns but 2 values were supplied" scans columns 3 and values
        // 2, giving tooFewValues; if the scan matches nothing both stay 0 and the result is also
        // tooFewValues.
        if (std::size_t at = s.find(" has "); at != std::string::npos)
            std::sscanf(s.c_str() + at, " has %d columns but %d values", &columns, &values);
        else
            std::sscanf(s.c_str(), "%d values for %d columns", &values, &columns);
        if (startsWith(m, "table ")) f.table = wordAfter(m, "table ");
        f.kind = values > columns ? Kind::tooManyValues : Kind::tooFewValues;
    } else if (contains(m, "VALUES must have the same number of terms")) {
        f.kind = Kind::tooFewValues;
    } else if (contains(m, "syntax error")) {
        f.kind = Kind::syntax;
        // For `near "x": syntax error` near becomes x; with no "near " present it is empty.
        f.near = quotedAfter(m, "near ");
    } else if (startsWith(m, "unrecognized token: ")) {
        f.kind = Kind::syntax;
        f.near = quotedAfter(m, "token: ");
    } else if (m == "incomplete input") {
        f.kind = Kind::incomplete;
    } else if (startsWith(m, "Expression tree is too large") || startsWith(m, "too many terms in compound") ||
               contains(m, "parser stack overflow") || startsWith(m, "too many ") ||
               contains(m, "pattern too complex")) {
        f.kind = Kind::tooComplex;
    } else if (m == "integer overflow") {
        f.kind = Kind::outOfRange;
    } else {
        // Any other failure keeps only its text, which is the engine's generic wording for the
        // code when the message is empty.
        f.text = m.empty() ? std::string_view(sqlite3_errstr(code)) : m;
    }
    return f;
}

// Example: "SELECT ON dbo.t" gives privilege "SELECT", owner "dbo" and object "t"; the first dot
// splits owner from object, and without " ON " the whole detail is the privilege.
Refusal readRefusal(std::string_view detail) {
    Refusal r;
    std::size_t on = detail.find(" ON ");
    if (on == std::string_view::npos) {
        r.privilege = detail;
        return r;
    }
    r.privilege = detail.substr(0, on);
    std::string_view what = detail.substr(on + 4);
    std::size_t dot = what.find('.');
    if (dot != std::string_view::npos) r.owner = what.substr(0, dot), what.remove_prefix(dot + 1);
    r.object = what;
    return r;
}

std::string render(std::string_view form, const Fault& f) {
    std::string out;
    for (std::size_t i = 0; i < form.size(); ++i) {
        // A "{" with no later "}" is copied as plain text, like any other character.
        std::size_t close = form[i] == '{' ? form.find('}', i) : std::string_view::npos;
        if (close == std::string_view::npos) {
            out += form[i];
            continue;
        }
        std::string_view key = form.substr(i + 1, close - i - 1);
        std::string v;
        if (key == "t" || key == "T") v = f.table;
        else if (key == "c" || key == "C") v = f.column;
        else if (key == "i" || key == "I") v = f.index;
        else if (key == "o" || key == "O") v = f.object;
        else if (key == "n" || key == "N") v = f.near;
        else if (key == "x") v = f.text;
        else if (key == "tc") v = f.table.empty() ? f.column : f.column.empty() ? f.table : f.table + "." + f.column;
        else if (key == "TC")
            v = text::upper(f.table.empty() ? f.column : f.column.empty() ? f.table : f.table + "." + f.column);
        else {
            // An unknown key copies only its "{" and scanning resumes at the next character, so
            // "{z}" comes out unchanged.
            out += form[i];
            continue;
        }
        // A single upper-case key upper-cases its value; "TC" is upper-cased on its own branch,
        // since this test covers one-letter keys only.
        if (key.size() == 1 && std::isupper(static_cast<unsigned char>(key[0]))) v = text::upper(v);
        out += v;
        // Setting i to the "}" lets the loop's increment step past the placeholder.
        i = close;
    }
    return out;
}

}  // namespace dbserver::fault

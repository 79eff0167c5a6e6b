// The Oracle dialect's ALTER TABLE ... MODIFY: a table built again with columns changed, all or none.
#include "access.h"
#include "oracle_dialect.h"

namespace dbserver::oracle {

// ALTER TABLE [owner.]table MODIFY (column [type] [DEFAULT expr] [NULL | NOT NULL], ...), or one column without
// brackets. The engine changes no column in place, so the table is built again as the server's own statements,
// all or none: its rows (with their row ids) go to a temporary table, the table is dropped and created with the
// columns changed (what a column does not say it keeps: type, default, NULL or NOT NULL, its other
// constraints), the rows come back, and its indexes are created again; grants and comments name the table and
// stay. Foreign keys that refer to the table are checked at the end of the transaction meanwhile, so that its
// rows can leave and come back. A change that would cut a stored value is refused, as Oracle refuses it: a
// new type of a column that holds values (ORA-01439), a smaller precision or scale of one (ORA-01440), a
// length shorter than a value (ORA-01441), NOT NULL over NULLs (ORA-02296). Only the user's own tables
// (ORA-01031). The table's own triggers are created again after its rows are back.
bool OracleDialect::modifyColumns(Session& session, const std::vector<Tok>& t, std::vector<std::string> name,
                   std::size_t k, std::string& out, ServerError& err) const {
    auto bad = [&](int code, std::string_view detail = {}) {
        err = {code, errorText(code, detail)};
        return false;
    };
    if (name.size() == 2) {
        if (!internal::ownershipRule(session).isSelf(name.front())) return bad(1031);  // the session's own schema only
        name.erase(name.begin());
    }
    if (name.size() != 1) return bad(900);
    ServerError ignored;
    std::string table, definition;
    session.engineQuery("SELECT name, sql FROM main.sqlite_master WHERE type = 'table' AND upper(name) = ?1",
                        {Value::ofText(name[0])},
                        [&](const std::vector<Value>& r) { table = r[0].s, definition = r[1].s; }, ignored);
    if (table.empty()) return bad(942);
    std::vector<std::string> indexes, triggers;
    session.engineQuery("SELECT type, name, sql FROM main.sqlite_master WHERE type IN ('index', 'trigger') AND "
                        "tbl_name = ?1 AND sql IS NOT NULL ORDER BY rowid",
                        {Value::ofText(table)},
                        [&](const std::vector<Value>& r) {
                            if (r[0].s == "index") indexes.push_back(r[2].s);
                            else if (!std::string_view(r[1].s).starts_with(exact::kScaleTriggerPrefix))
                                triggers.push_back(r[2].s);
                        },
                        ignored);

    // The changes: one bracketed list or a single column.
    std::size_t end = t.size();
    if (std::size_t last = solidBefore(t, end); isPunct(t, last, ";")) end = last;
    std::vector<std::pair<std::size_t, std::size_t>> changes;
    if (isPunct(t, k, "(")) {
        std::size_t close = closingParen(t, k, end);
        if (close >= end || solid(t, close + 1) != end) return bad(900);
        changes = callArguments(t, k, close);
    } else if (k < end) {
        changes.emplace_back(k, end);
    }
    if (changes.empty()) return bad(900);

    // The table as written: its column definitions and table constraints, split at the commas between them.
    std::vector<Tok> d;
    if (!tokenize(exact::writtenDefinition(definition), d)) return bad(900);
    std::size_t open = 0;
    while (open < d.size() && !isPunct(d, open, "(")) ++open;
    std::size_t close = closingParen(d, open, d.size());
    if (close >= d.size()) return bad(900);
    std::string tail;
    for (std::size_t i = close + 1; i < d.size(); ++i) tail += d[i].text;
    std::vector<std::pair<std::size_t, std::size_t>> items = callArguments(d, open, close);
    std::vector<std::string> written;
    std::vector<std::string> columns;  // quoted, in order
    for (const auto& [b, e] : items) {
        written.push_back(verbatimOf(d, solid(d, b), e));
        std::size_t n = solid(d, b);
        bool constraint = false;
        for (const char* w : {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"})
            constraint = constraint || isWord(d, n, w);
        columns.push_back(constraint ? std::string() : quotedName(unquoted(d[n])));
    }

    for (const auto& [b, e] : changes) {
        Column change;
        if (!readColumn(t, solid(t, b), e, change) || !change.others.empty() || !plainChange(t, b, e))
            return bad(900);
        std::size_t at = 0;
        auto named = [&](std::size_t i) {
            return !columns[i].empty() && ieq(unquoted(d[solid(d, items[i].first)]), change.name);
        };
        while (at < items.size() && !named(at)) ++at;
        if (at == items.size()) return bad(904);
        Column was;
        readColumn(d, solid(d, items[at].first), items[at].second, was);
        std::string column = columns[at];
        auto holds = [&](const std::string& condition) {
            bool found = false;
            session.engineQuery("SELECT 1 FROM main." + quotedName(table) + " WHERE " + condition + " LIMIT 1", {},
                                [&](const std::vector<Value>&) { found = true; }, ignored);
            return found;
        };
        if (!change.type.empty()) {
            ColumnType from = describeType(was.type), to = describeType(change.type);
            int fromScale = std::max(0, typeArguments(was.type).second);
            auto [toLength, toScale] = typeArguments(change.type);
            toScale = std::max(0, toScale);
            bool text = from.name == "VARCHAR2" || from.name == "CHAR";
            bool sameKind = from.name == to.name || (text && (to.name == "VARCHAR2" || to.name == "CHAR"));
            if (!sameKind && holds(column + " IS NOT NULL")) return bad(1439);
            if (sameKind && (text || from.name == "RAW") && toLength > 0 &&
                holds("length(" + column + ") > " + std::to_string(toLength)))
                return bad(1441);
            if (sameKind && from.name == "NUMBER" && from.code == to.code) {
                // NUMBER without a precision holds any number; with one, its digits before and after the point.
                int fromP = from.precision, toP = to.precision;
                bool smaller = toP >= 0 && (fromP < 0 || toP < fromP || toScale < fromScale ||
                                            toP - toScale < fromP - fromScale);
                if (smaller && holds(column + " IS NOT NULL")) return bad(1440);
            }
            was.type = change.type;
        }
        if (!change.defaultValue.empty()) was.defaultValue = change.defaultValue;
        if (!change.nullability.empty()) {
            if (change.nullability == "NOT NULL" && was.nullability != "NOT NULL" && holds(column + " IS NULL"))
                return bad(2296, upper(session.user()) + ".");
            was.nullability = change.nullability;
        }
        written[at] = was.name + (was.type.empty() ? "" : " " + was.type) +
                      (was.defaultValue.empty() ? "" : " DEFAULT " + was.defaultValue) +
                      (was.nullability.empty() ? "" : " " + was.nullability) +
                      (was.others.empty() ? "" : " " + was.others);
    }

    std::string target = "main." + quotedName(table);
    std::random_device random;
    std::string scratch = "temp." + quotedName("zv_modify_" + std::to_string(random()) + std::to_string(random()));
    std::string list;
    for (const std::string& c : columns) {
        if (c.empty()) continue;
        list += ", " + c;
    }
    std::string definitionList;
    for (const std::string& w : written) definitionList += (definitionList.empty() ? "" : ", ") + w;
    out = "CREATE TABLE " + scratch + " AS SELECT rowid AS zv_rowid, * FROM " + target +
          "; PRAGMA defer_foreign_keys = ON; DROP TABLE " + target + "; CREATE TABLE " + target + " (" +
          definitionList + ")" + tail + "; INSERT INTO " + target + " (rowid" + list + ") SELECT zv_rowid" +
          list + " FROM " + scratch + "; DROP TABLE " + scratch;
    for (const std::string& index : indexes) out += "; " + index;
    out += "; PRAGMA defer_foreign_keys = OFF";
    session.ownStatement();  // the user's own table, checked above; every name in it quoted or read from it
    // The table's own triggers go with it and come back as they were created, once its rows are back (so
    // that the rebuild fires none of them). Each is one statement with semicolons inside its body, so it
    // runs on its own rather than as a step of the text above. Its body keeps the rights it had: a
    // trigger's statements are checked as the statement that fires it runs.
    for (std::string& trigger : triggers) session.afterStatement(std::move(trigger));
    return true;
}

// Whether a change [b, e) of MODIFY holds only what its form needs: its column's name, a type of words and
// numbers in brackets, a DEFAULT of a literal (a signed number, text or NULL), NULL and NOT NULL. The server
// runs the table's new definition as its own statement: nothing else of the user's text may reach it.
bool OracleDialect::plainChange(const std::vector<Tok>& t, std::size_t b, std::size_t e) {
    int depth = 0;
    for (std::size_t i = solid(t, b); i < e; i = solid(t, i + 1)) {
        const Tok& k = t[i];
        if (isWord(t, i, "DEFAULT")) {
            i = solid(t, i + 1);
            if (isPunct(t, i, "-") || isPunct(t, i, "+")) i = solid(t, i + 1);
            if (i >= e || (t[i].kind != Tok::number && t[i].kind != Tok::string && !isWord(t, i, "NULL")))
                return false;
            std::size_t next = solid(t, i + 1);
            if (next < e && !isWord(t, next, "NOT") && !isWord(t, next, "NULL")) return false;
            continue;
        }
        if (isPunct(t, i, "(")) ++depth;
        else if (isPunct(t, i, ")")) --depth;
        bool plain = depth > 0 ? k.kind == Tok::number || isPunct(t, i, ",") || isPunct(t, i, "(") ||
                                     isWord(t, i, "BYTE") || isWord(t, i, "CHAR")
                               : k.kind == Tok::word || k.kind == Tok::number || isPunct(t, i, ")") ||
                                     (k.kind == Tok::quoted && i == solid(t, b));
        if (!plain || depth < 0 || depth > 1) return false;
    }
    return depth == 0;
}

std::string OracleDialect::verbatimOf(const std::vector<Tok>& t, std::size_t b, std::size_t e) {
    std::string out;
    for (std::size_t i = b; i < e && i < t.size(); ++i) out += t[i].text;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Reads the definition [b, e): name, type, DEFAULT, NULL or NOT NULL, and the rest. False when it has no name
// or a DEFAULT without a value.
bool OracleDialect::readColumn(const std::vector<Tok>& t, std::size_t b, std::size_t e, Column& c) {
    auto constraintWord = [&](std::size_t i) {
        for (const char* w : {"DEFAULT", "NOT", "NULL", "CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "REFERENCES",
                              "COLLATE", "GENERATED", "AS"})
            if (isWord(t, i, w)) return true;
        return false;
    };
    if (b >= e || (t[b].kind != Tok::word && t[b].kind != Tok::quoted)) return false;
    c.name = t[b].text;
    std::size_t i = solid(t, b + 1);
    std::size_t typeStart = i;
    int depth = 0;
    while (i < e && (depth > 0 || !constraintWord(i))) {
        if (isPunct(t, i, "(")) ++depth;
        if (isPunct(t, i, ")")) --depth;
        i = solid(t, i + 1);
    }
    c.type = verbatimOf(t, typeStart, i);
    std::string others;
    while (i < e) {
        if (isWord(t, i, "DEFAULT")) {
            // DEFAULT and one term: a signed literal, a word, a call or a bracketed expression.
            std::size_t v = solid(t, i + 1), j = v;
            if (isPunct(t, j, "-") || isPunct(t, j, "+")) j = solid(t, j + 1);
            if (j >= e) return false;
            if (isPunct(t, j, "(")) j = closingParen(t, j, e);
            else if (isPunct(t, solid(t, j + 1), "(")) j = closingParen(t, solid(t, j + 1), e);
            if (j >= e) return false;
            c.defaultValue = verbatimOf(t, v, j + 1);
            i = solid(t, j + 1);
        } else if (isWord(t, i, "NOT") && isWord(t, solid(t, i + 1), "NULL")) {
            c.nullability = "NOT NULL";
            i = solid(t, solid(t, i + 1) + 1);
        } else if (isWord(t, i, "NULL")) {
            c.nullability = "NULL";
            i = solid(t, i + 1);
        } else {
            // Another constraint runs to the next DEFAULT, NULL or NOT NULL at its own level.
            std::size_t j = i;
            int level = 0;
            do {
                if (isPunct(t, j, "(")) ++level;
                if (isPunct(t, j, ")")) --level;
                j = solid(t, j + 1);
            } while (j < e && (level > 0 || !(isWord(t, j, "DEFAULT") || isWord(t, j, "NULL") ||
                                              (isWord(t, j, "NOT") && isWord(t, solid(t, j + 1), "NULL")))));
            others += (others.empty() ? "" : " ") + verbatimOf(t, i, j);
            i = j;
        }
    }
    c.others = others;
    return true;
}

}  // namespace dbserver::oracle

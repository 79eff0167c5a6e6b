// The Oracle dialect's hierarchical queries (START WITH ... CONNECT BY), written as recursive WITH queries.
#include "oracle_dialect.h"

namespace dbserver::oracle {

// ---------------------------------------------------------------------------------------------- hierarchical queries

// A hierarchical query, SELECT ... FROM table [alias] [WHERE c] [START WITH s] CONNECT BY r [GROUP BY ...]
// [HAVING ...] [ORDER BY ...], is written as a recursive WITH query over the row ids of the hierarchy, which the
// query then joins back to its table:
//
//   WITH RECURSIVE zv_connect(zv_rowid, zv_level, zv_path) AS (
//     SELECT a.rowid, 1, zv_connect_step('', a.rowid) FROM table a WHERE s
//     UNION ALL
//     SELECT a.rowid, zv_connect.zv_level + 1, zv_connect_step(zv_connect.zv_path, a.rowid)
//     FROM zv_connect JOIN table zv_prior ON zv_prior.rowid = zv_connect.zv_rowid JOIN table a ON (r))
//   SELECT ... FROM table a JOIN zv_connect ON a.rowid = zv_connect.zv_rowid WHERE c ... ORDER BY zv_connect.zv_path
//
// In r, PRIOR column is the parent row's (zv_prior.column) and a bare column the child's (a.column); LEVEL is the
// level of the row it names (1 for a root). The path holds the row ids from the root down, so ordering by it gives
// Oracle's order (each row before its children; siblings in the order of their row ids), and a row met again on
// its own path is ORA-01436. WHERE filters the rows of the hierarchy after it is built, as Oracle's does. The text
// written is Oracle's SQL again: the rest of the rewrite reads it as any other statement. Oracle's own limits
// hold: one table (ORA-01437 for a join), no subquery in CONNECT BY (ORA-01473); PRIOR only in CONNECT BY.
namespace connect_by {

// The clauses of a query at its own level (not inside parentheses), by the token that starts each.
struct Clauses {
    std::size_t from = 0, where = 0, start = 0, connect = 0, group = 0, having = 0, order = 0, end = 0;
};

// Words that are no column of the statement's table where they stand bare in a condition.
bool reserved(const Tok& k) {
    static constexpr const char* kWords[] = {"AND",  "OR",   "NOT",    "NULL", "IS",   "IN",     "LIKE",  "BETWEEN",
                                             "CASE", "WHEN", "THEN",   "ELSE", "END",  "ESCAPE", "USER",  "SYSDATE",
                                             "ROWNUM", "ANY", "ALL",   "SOME", "EXISTS", "DISTINCT", "ASC", "DESC",
                                             "NULLS", "FIRST", "LAST", "COLLATE"};
    if (k.kind != Tok::word) return false;
    for (const char* w : kWords)
        if (ieq(k.text, w)) return true;
    return false;
}

std::size_t clauseEnd(const Clauses& c, std::size_t at) {
    std::size_t end = c.end;
    for (std::size_t p : {c.from, c.where, c.start, c.connect, c.group, c.having, c.order})
        if (p > at && p < end) end = p;
    return end;
}

std::string verbatim(const std::vector<Tok>& t, std::size_t b, std::size_t e) {
    std::string out;
    for (std::size_t i = b; i < e && i < t.size(); ++i) out += t[i].text;
    return out;
}

// Whether the token at i stands for a name of its own: not after a ".", not before "(" or ".".
bool bareName(const std::vector<Tok>& t, std::size_t i) {
    if (i >= t.size() || (t[i].kind != Tok::word && t[i].kind != Tok::quoted)) return false;
    std::size_t before = solidBefore(t, i), after = solid(t, i + 1);
    return !isPunct(t, before, ".") && !isPunct(t, after, "(") && !isPunct(t, after, ".");
}

enum class Part { select, start, connect, rest };

// The tokens [b, e) of one part of the query as the recursive form needs them. Returns an Oracle error number, 0
// when the part is fine.
int writePart(const std::vector<Tok>& t, std::size_t b, std::size_t e, Part part, const std::string& alias,
              std::string& out) {
    for (std::size_t i = b; i < e; ++i) {
        const Tok& k = t[i];
        if (isWord(t, i, "SELECT") && part == Part::connect) return 1473;
        if (isWord(t, i, "PRIOR")) {
            if (part != Part::connect) return 900;
            // PRIOR [qualifier.]column: the parent row's column.
            std::size_t c = solid(t, i + 1);
            if (c >= e || (t[c].kind != Tok::word && t[c].kind != Tok::quoted)) return 900;
            if (isPunct(t, solid(t, c + 1), ".")) c = solid(t, solid(t, c + 1) + 1);
            if (c >= e || (t[c].kind != Tok::word && t[c].kind != Tok::quoted) || isPunct(t, solid(t, c + 1), "("))
                return 900;
            out += "zv_prior." + t[c].text;
            i = c;
            continue;
        }
        if (isWord(t, i, "LEVEL") && bareName(t, i)) {
            out += part == Part::start     ? "1"
                   : part == Part::connect ? "(zv_connect.zv_level + 1)"
                                           : "zv_connect.zv_level";
            continue;
        }
        // A bare column of the condition that joins a row to its parent is the child row's: both are the table's.
        if (part == Part::connect && bareName(t, i) && !reserved(k)) {
            out += alias + "." + k.text;
            continue;
        }
        out += k.text;
    }
    return 0;
}

// The select list [b, e) with LEVEL as the row's level (headed LEVEL when it is an item of its own) and a bare "*"
// as the table's columns.
int writeSelectList(const std::vector<Tok>& t, std::size_t b, std::size_t e, const std::string& alias,
                    std::string& out) {
    std::size_t item = solid(t, b);
    int depth = 0;
    for (std::size_t i = b; i <= e; ++i) {
        if (i < e && isPunct(t, i, "(")) ++depth;
        if (i < e && isPunct(t, i, ")")) --depth;
        if (i < e && !(depth == 0 && isPunct(t, i, ","))) continue;
        std::size_t last = solidBefore(t, i);
        if (item == last && isPunct(t, item, "*")) {
            out += alias + ".*";
        } else if (item == last && isWord(t, item, "LEVEL")) {
            out += "zv_connect.zv_level AS \"LEVEL\"";
        } else if (int code = writePart(t, item, last + 1, Part::select, alias, out)) {
            return code;
        }
        if (i < e) out += ", ";
        item = solid(t, i + 1);
    }
    return 0;
}

}  // namespace connect_by

// The statement from first as a recursive WITH query when it is a hierarchical query (see connect_by above):
// true with out set; true with out empty for any other statement; false with err for a hierarchical query the
// server does not take.
bool hierarchicalQuery(const std::vector<Tok>& t, std::size_t first, std::string& out, ServerError& err) {
    using namespace connect_by;
    out.clear();
    if (!isWord(t, first, "SELECT")) return true;
    Clauses c;
    c.end = t.size();
    int depth = 0;
    for (std::size_t i = first; i < t.size(); ++i) {
        if (isPunct(t, i, "(")) ++depth;
        if (isPunct(t, i, ")")) --depth;
        if (depth != 0 || t[i].kind != Tok::word) continue;
        std::size_t next = solid(t, i + 1);
        if (isWord(t, i, "FROM") && !c.from) c.from = i;
        else if (isWord(t, i, "WHERE") && !c.where) c.where = i;
        else if (isWord(t, i, "START") && isWord(t, next, "WITH")) c.start = i;
        else if (isWord(t, i, "CONNECT") && isWord(t, next, "BY")) c.connect = i;
        else if (isWord(t, i, "GROUP") && isWord(t, next, "BY")) c.group = i;
        else if (isWord(t, i, "HAVING")) c.having = i;
        else if (isWord(t, i, "ORDER") && (isWord(t, next, "BY") || isWord(t, next, "SIBLINGS"))) c.order = i;
        else if (isWord(t, i, "UNION") || isWord(t, i, "INTERSECT") || isWord(t, i, "MINUS") ||
                 isWord(t, i, "EXCEPT") || (isWord(t, i, "FOR") && isWord(t, next, "UPDATE")))
            c.end = std::min(c.end, i);
    }
    if (!c.connect) return true;
    auto refuse = [&](int code) {
        err = {code, errorText(code)};
        return false;
    };
    // A set operator beside a hierarchical query is refused; a ";" at the end is no part of it.
    if (c.end < t.size()) return refuse(900);
    if (std::size_t last = solidBefore(t, t.size()); isPunct(t, last, ";")) c.end = last;
    if (!c.from || c.from > c.connect) return refuse(900);
    if (c.order && isWord(t, solid(t, c.order + 1), "SIBLINGS")) return refuse(900);
    // FROM [owner.]table [alias]: one table.
    std::size_t k = solid(t, c.from + 1), fromEnd = clauseEnd(c, c.from);
    std::vector<std::size_t> nameTokens;
    while (k < fromEnd && (t[k].kind == Tok::word || t[k].kind == Tok::quoted) && !reserved(t[k])) {
        nameTokens.push_back(k);
        k = solid(t, k + 1);
        if (!isPunct(t, k, ".")) break;
        k = solid(t, k + 1);
    }
    if (nameTokens.empty() || nameTokens.size() > 2) return refuse(isPunct(t, k, "(") ? 900 : 1437);
    std::string table = verbatim(t, nameTokens.front(), nameTokens.back() + 1);
    std::string alias = t[nameTokens.back()].text;
    if (k < fromEnd && (t[k].kind == Tok::word || t[k].kind == Tok::quoted) && !isWord(t, k, "JOIN")) {
        alias = t[k].text;
        k = solid(t, k + 1);
    }
    if (k < fromEnd) return refuse(1437);  // a second table or a join

    std::string start, connect, rest;
    if (c.start) {
        start = " WHERE (";
        if (int code = writePart(t, solid(t, solid(t, c.start + 1) + 1), clauseEnd(c, c.start), Part::start, alias,
                                 start))
            return refuse(code);
        start += ")";
    }
    std::size_t connectFrom = solid(t, solid(t, c.connect + 1) + 1);
    if (connectFrom >= clauseEnd(c, c.connect)) return refuse(900);
    if (int code = writePart(t, connectFrom, clauseEnd(c, c.connect), Part::connect, alias, connect))
        return refuse(code);
    for (std::size_t p : {c.where, c.group, c.having, c.order}) {
        if (!p) continue;
        if (int code = writePart(t, p, clauseEnd(c, p), Part::rest, alias, rest)) return refuse(code);
    }
    std::string list = " ";
    if (int code = writeSelectList(t, solid(t, first + 1), c.from, alias, list)) return refuse(code);
    std::string source = table + " " + alias;
    out = "WITH RECURSIVE zv_connect(zv_rowid, zv_level, zv_path) AS (SELECT " + alias + ".rowid, 1, "
          "zv_connect_step('', " + alias + ".rowid) FROM " + source + start + " UNION ALL SELECT " + alias +
          ".rowid, zv_connect.zv_level + 1, zv_connect_step(zv_connect.zv_path, " + alias + ".rowid) FROM zv_connect "
          "JOIN " + table + " zv_prior ON zv_prior.rowid = zv_connect.zv_rowid JOIN " + source + " ON (" + connect +
          ")) SELECT" + list + " FROM " + source + " JOIN zv_connect ON " + alias + ".rowid = zv_connect.zv_rowid " +
          rest;
    if (!c.order) out += " ORDER BY zv_connect.zv_path";
    return true;
}

}  // namespace dbserver::oracle

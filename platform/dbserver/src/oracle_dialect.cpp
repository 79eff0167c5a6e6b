// The Oracle dialect: token rewrites, Oracle functions, DATE and ROWID values, the data dictionary as temporary
// views, and server errors with Oracle's numbers and texts. This file holds the rewrite driver (which statement
// goes where, and the token rewrites of every other statement), the mapping of the engine's errors to Oracle's,
// and Oracle's error texts; oracle_dialect.h lists the files that hold the rest.
//
// Rewrites happen on tokens outside quoted text and comments, so a literal such as 'SYS.X' or 'USER' is never
// touched. Statements the engine has but the server does not (ATTACH, PRAGMA, VACUUM, BEGIN, ...) are refused:
// they could open files outside the data folder or change the session's engine settings.
#include "oracle_dialect.h"

#include "engine_fault.h"

#include <sqlitekit/statement.h>

#include <map>

namespace dbserver::oracle {

namespace {

struct ErrorRow {
    int code;
    const char* text;
};

// Oracle's texts for the numbers this server raises (one row each).
constexpr ErrorRow kErrors[] = {
    {1, "unique constraint (%s) violated"},
    {54, "resource busy and acquire with NOWAIT specified"},
    {600, "internal error code, arguments: [%s]"},
    {900, "invalid SQL statement"},
    {904, "invalid column name"},
    {911, "invalid character"},
    {913, "too many values"},
    {932, "inconsistent datatypes"},
    {936, "missing expression"},
    {942, "table or view does not exist"},
    {947, "not enough values"},
    {955, "name is already used by an existing object"},
    {1012, "not logged on"},
    {1013, "user requested cancel of current operation"},
    {1017, "invalid username/password; logon denied"},
    {1400, "cannot insert NULL into (%s)"},
    {1426, "numeric overflow"},
    {1403, "no data found"},
    {1405, "fetched column value is NULL"},
    {1418, "specified index does not exist"},
    {1422, "exact fetch returns more than requested number of rows"},
    {1436, "CONNECT BY loop in user data"},
    {1437, "cannot have join with CONNECT BY"},
    {1439, "column to be modified must be empty to change datatype"},
    {1440, "column to be modified must be empty to decrease precision or scale"},
    {1441, "cannot decrease column length because some value is too big"},
    {1473, "cannot have subqueries in CONNECT BY clause"},
    {1432, "public synonym to be dropped does not exist"},
    {1434, "private synonym to be dropped does not exist"},
    {1406, "fetched column value was truncated"},
    {1476, "divisor is equal to zero"},
    {1465, "invalid hex number"},
    {1722, "invalid number"},
    {1830, "date format picture ends before converting entire input string"},
    {1843, "not a valid month"},
    {1847, "day of month must be between 1 and last day of month"},
    {1861, "literal does not match format string"},
    {1031, "insufficient privileges"},
    {1927, "cannot REVOKE privileges you did not grant"},
    {2019, "connection description for remote database not found"},
    {2290, "check constraint (%s) violated"},
    {2291, "integrity constraint violated - parent key not found"},
    {2296, "cannot enable (%s) - null values found"},
    {2292, "integrity constraint violated - child record found"},
    {3113, "end-of-file on communication channel"},
    {3114, "not connected to ORACLE"},
    {3123, "operation would block"},
    {4043, "object %s does not exist"},
    {6550, "line 1, column 7: PLS-00306: %s"},
    {16000, "database open for read-only access"},
    {12154, "TNS:could not resolve service name"},
    {22275, "invalid LOB locator specified"},
    {22285, "non-existent directory or file for %s operation"},
    {22286, "insufficient privileges on file or directory to perform %s operation"},
    {22289, "cannot perform %s operation on an unopened file or LOB"},
    {24334, "no descriptor for this position"},
    {24343, "user defined callback error"},
    {24345, "a Truncation or null fetch error occurred"},
};

}  // namespace

std::string errorText(int code, std::string_view detail) {
    char head[16];
    std::snprintf(head, sizeof head, "ORA-%05d: ", code);
    for (const ErrorRow& r : kErrors)
        if (r.code == code) {
            std::string body = r.text;
            auto at = body.find("%s");
            // A name in parentheses is left out, parentheses and all, when there is none to give.
            if (at != std::string::npos && detail.empty() && at > 0 && body[at - 1] == '(')
                body.erase(at - (at > 1 && body[at - 2] == ' ' ? 2 : 1), at > 1 && body[at - 2] == ' ' ? 5 : 4);
            else if (at != std::string::npos) body.replace(at, 2, detail);
            return head + body;
        }
    return head + std::string("message ") + std::to_string(code) + " not found" +
           (detail.empty() ? "" : "; " + std::string(detail));
}

std::string displayName(std::string_view name) { return isPlainName(name) ? upper(name) : std::string(name); }

// ---------------------------------------------------------------------------------------------- tokens

using tokens::isPunct;
using tokens::isWord;
using tokens::solid;
using tokens::solidBefore;
using tokens::Tok;

// Bytes from 0x80 on are not word characters here; an unclosed block comment is an error.
constexpr std::string_view kOperators[] = {"^=", "!=", "<>", "<=", ">=", "||", ":=", "=>"};
const tokens::TokenRules kRules{.highBytesInWords = false, .openCommentRunsToEnd = false, .operators = kOperators};

bool tokenize(std::string_view sql, std::vector<Tok>& out) { return tokens::tokenize(sql, out, kRules); }

// Whether a name is one of the engine's schema tables, which list a schema's objects and their definitions.
bool isSchemaTable(const std::string& name) {
    for (const char* n : {"SQLITE_MASTER", "SQLITE_SCHEMA", "SQLITE_TEMP_MASTER", "SQLITE_TEMP_SCHEMA"})
        if (ieq(name, n)) return true;
    return false;
}

// First words the engine understands but the server refuses.
constexpr const char* kRefusedVerbs[] = {"ATTACH", "DETACH", "PRAGMA", "VACUUM", "BEGIN", "END", "DECLARE",
                                         "REINDEX", "ANALYZE"};

bool endsOperand(const Tok& k) {
    return k.kind == Tok::word || k.kind == Tok::number || k.kind == Tok::string || k.kind == Tok::quoted ||
           (k.kind == Tok::punct && k.text == ")");
}

std::size_t closingParen(const std::vector<Tok>& t, std::size_t open, std::size_t to) {
    int depth = 0;
    for (std::size_t i = open; i < to; ++i) {
        if (isPunct(t, i, "(")) ++depth;
        else if (isPunct(t, i, ")") && --depth == 0) return i;
    }
    return t.size();
}

std::vector<std::pair<std::size_t, std::size_t>> callArguments(const std::vector<Tok>& t, std::size_t open,
                                                               std::size_t close) {
    std::vector<std::pair<std::size_t, std::size_t>> args;
    int depth = 0;
    std::size_t start = open + 1;
    for (std::size_t i = open + 1; i < close; ++i) {
        if (isPunct(t, i, "(")) ++depth;
        else if (isPunct(t, i, ")")) --depth;
        else if (depth == 0 && isPunct(t, i, ",")) args.emplace_back(start, i), start = i + 1;
    }
    if (solid(t, start) < close) args.emplace_back(start, close);
    return args;
}

bool OracleDialect::rewrite(Session& session, std::string_view sql, std::string& out, ServerError& err) const {
    std::vector<Tok> t;
    if (!tokenize(sql, t)) {
        err = error(ErrorKind::unsupported, "quoted text not closed");
        err.code = 1756;
        err.text = "ORA-01756: quoted string not properly terminated";
        return false;
    }
    std::size_t first = solid(t, 0);
    if (first == t.size()) {
        err = error(ErrorKind::unsupported);
        return false;
    }
    // A hierarchical query is read on as the recursive query it is written as.
    std::string hierarchical;
    if (!hierarchicalQuery(t, first, hierarchical, err)) return false;
    if (!hierarchical.empty()) {
        t.clear();
        if (!tokenize(hierarchical, t)) {
            err = error(ErrorKind::unsupported);
            return false;
        }
        first = solid(t, 0);
    }
    // GRANT and REVOKE change the dictionary's privileges; the server checks who may.
    if (isWord(t, first, "GRANT") || isWord(t, first, "REVOKE")) {
        std::size_t on = solid(t, solid(t, first + 1) + 1);
        if (isWord(t, on, "ON") && isWord(t, solid(t, on + 1), "DIRECTORY"))
            return directoryGrant(session, t, first, out, err);
        return session.privilegeStatement(sql, out, err);
    }
    if (isWord(t, first, "CREATE")) {
        std::size_t k = solid(t, first + 1);
        if (isWord(t, k, "OR")) k = solid(t, solid(t, k + 1) + 1);
        if (isWord(t, k, "PROCEDURE") || isWord(t, k, "FUNCTION") || isWord(t, k, "PACKAGE"))
            return createRoutine(session, t, first, out, err);
    }
    if (isWord(t, first, "CREATE")) {
        std::size_t k = solid(t, first + 1);
        bool replace = isWord(t, k, "OR") && isWord(t, solid(t, k + 1), "REPLACE");
        if (replace) k = solid(t, solid(t, k + 1) + 1);
        bool isPublic = isWord(t, k, "PUBLIC");
        if (isPublic) k = solid(t, k + 1);
        if (isWord(t, k, "SYNONYM")) return createSynonym(session, t, solid(t, k + 1), replace, isPublic, out, err);
        if (isWord(t, k, "DIRECTORY") && !isPublic) return createDirectory(session, t, solid(t, k + 1), replace, out, err);
    }
    if (isWord(t, first, "BEGIN")) return callProcedure(session, t, first, out, err);
    if (isWord(t, first, "ALTER") && isWord(t, solid(t, first + 1), "TABLE")) {
        std::size_t k = solid(t, solid(t, first + 1) + 1);
        std::vector<std::string> name;
        if (dottedName(t, k, name) && isWord(t, k, "MODIFY"))
            return modifyColumns(session, t, std::move(name), solid(t, k + 1), out, err);
    }
    if (isWord(t, first, "COMMENT") && isWord(t, solid(t, first + 1), "ON"))
        return commentOn(session, t, solid(t, solid(t, first + 1) + 1), out, err);
    if (isWord(t, first, "DROP")) {
        std::size_t k = solid(t, first + 1);
        if (isWord(t, k, "PROCEDURE") || isWord(t, k, "FUNCTION") || isWord(t, k, "PACKAGE"))
            return dropRoutine(session, t, k, out, err);
        bool isPublic = isWord(t, k, "PUBLIC");
        if (isPublic) k = solid(t, k + 1);
        if (isWord(t, k, "SYNONYM")) return dropSynonym(session, t, solid(t, k + 1), isPublic, out, err);
        if (isWord(t, k, "DIRECTORY") && !isPublic) return dropDirectory(session, t, solid(t, k + 1), out, err);
    }
    for (const char* verb : kRefusedVerbs)
        if (isWord(t, first, verb)) {
            err = error(ErrorKind::unsupported);
            return false;
        }
    if (isWord(t, first, "SET") && isWord(t, solid(t, first + 1), "TRANSACTION")) {
        out.clear();  // isolation is the engine's own: accepted, nothing to run
        return true;
    }
    out.clear();
    bool ddl = isWord(t, first, "CREATE") || isWord(t, first, "ALTER");
    // ALTER TABLE t ADD (column type, ...): the engine adds one column, written without brackets, per
    // statement. Several columns become one ADD per column, separated by ";": the server runs them as one
    // statement, all or none.
    std::size_t addOpen = t.size(), addClose = t.size();
    std::vector<std::size_t> addCommas;  // the commas between the columns
    std::string addPrefix;               // "ALTER TABLE t ADD " as rewritten
    if (isWord(t, first, "ALTER") && isWord(t, solid(t, first + 1), "TABLE")) {
        std::size_t k = solid(t, first + 1);
        while (k < t.size() && !isWord(t, k, "ADD")) k = solid(t, k + 1);
        std::size_t open = solid(t, k + 1);
        if (k < t.size() && isPunct(t, open, "(")) {
            std::size_t close = closingParen(t, open, t.size());
            std::size_t after = solid(t, close + 1);
            if (isPunct(t, after, ";")) after = solid(t, after + 1);
            std::vector<std::pair<std::size_t, std::size_t>> columns;
            if (close < t.size()) columns = callArguments(t, open, close);
            if (!columns.empty() && after >= t.size()) {
                addOpen = open, addClose = close;
                for (std::size_t c = 0; c + 1 < columns.size(); ++c) addCommas.push_back(columns[c].second);
            }
        }
    }
    // Dates among the select list and TRUNC arguments (none while a column's type is being probed). Each
    // column is probed once: a probe compiles the statement's FROM clause, so probing a column each time it is
    // named would cost a statement naming it thousands of times the square of its length.
    std::map<std::string, bool> dateColumnsKnown;
    auto column = [&](const std::string& c) {
        auto known = dateColumnsKnown.find(c);
        if (known == dateColumnsKnown.end()) known = dateColumnsKnown.emplace(c, isDateColumn(session, t, c)).first;
        return known->second;
    };
    std::size_t itemCount = 0;
    std::vector<std::pair<std::size_t, std::string>> stars;
    std::vector<DateItem> dates =
        probing_ ? std::vector<DateItem>() : dateItems(t, first, column, &itemCount, &stars);
    // Dates of window functions: the whole query is read through a named subquery (see describeWindowDates);
    // the other dates are wrapped in place.
    std::vector<std::pair<std::size_t, std::string>> dateColumns;  // place, heading ("" when aliased)
    bool windows = std::any_of(dates.begin(), dates.end(), [](const DateItem& d) { return d.window; });
    // A "*" stands for as many columns as the engine gives it over the statement's FROM clause: the items
    // after it are that many places further on.
    std::vector<std::size_t> starWidths;
    for (const auto& star : stars) {
        if (!windows) break;
        std::size_t width = 0;
        probeColumns(session, t, star.second, [&](sqlite3_stmt* st) { width = sqlite3_column_count(st); });
        if (width == 0) break;
        starWidths.push_back(width);
    }
    if (starWidths.size() == stars.size()) {
        auto place = [&](std::size_t index) {
            std::size_t p = index;
            for (std::size_t k = 0; k < stars.size() && stars[k].first < index; ++k) p += starWidths[k] - 1;
            return p;
        };
        for (const DateItem& d : dates)
            if (windows) dateColumns.emplace_back(place(d.index), d.aliased || !d.window ? "" : d.heading);
        itemCount = place(itemCount);
    }
    dates.erase(std::remove_if(dates.begin(), dates.end(), [](const DateItem& d) { return d.window; }), dates.end());
    std::vector<std::size_t> truncToDay = probing_ ? std::vector<std::size_t>() : dateTruncations(t, column);
    std::vector<std::pair<std::size_t, const char*>> nulls = nullOrderings(t);
    std::size_t nextNulls = 0;
    auto placeNulls = [&](std::size_t i) {
        for (; nextNulls < nulls.size() && nulls[nextNulls].first <= i; ++nextNulls) out += nulls[nextNulls].second;
    };
    std::size_t nextDate = 0;
    const DateItem* openDate = nullptr;
    auto closeDate = [&] {
        out += openDate->aggregate ? ")))" : "))";
        if (!openDate->aliased) out += " AS " + quotedName(openDate->heading);
        openDate = nullptr;
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == addOpen) {
            addPrefix = out;
            if (!addPrefix.empty() && addPrefix.back() != ' ') addPrefix += ' ';
            continue;
        }
        if (i == addClose) continue;
        if (std::binary_search(addCommas.begin(), addCommas.end(), i)) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += "; " + addPrefix;
            continue;
        }
        if (openDate && i >= openDate->to) closeDate();
        if (nextDate < dates.size() && i == dates[nextDate].from) {
            // An aggregate cannot be a table function's argument, but within a scalar subquery of its own
            // whose arguments name only the outer query's columns it is the outer query's aggregate, computed
            // per group as written.
            openDate = &dates[nextDate++];
            out += openDate->aggregate ? "(SELECT value FROM zv_date((SELECT " : "(SELECT value FROM zv_date(";
        }
        if (std::binary_search(truncToDay.begin(), truncToDay.end(), i)) out += ", 'DD'";
        placeNulls(i);
        const Tok& k = t[i];
        std::size_t nx = solid(t, i + 1);
        bool afterDot = false;
        for (std::size_t p = i; p > 0;) {
            --p;
            if (t[p].kind == Tok::space) continue;
            afterDot = t[p].kind == Tok::punct && t[p].text == ".";
            break;
        }
        if (k.kind == Tok::word && !afterDot && isPunct(t, nx, ".")) {
            // Owner qualifiers: SYS (the dictionary, served as temporary views), the session's own owner
            // (its "main" schema); the side tables are the server's own.
            if (ieq(k.text, "SYS")) {
                i = solid(t, nx + 1) - 1;
                continue;
            }
            if (ieq(k.text, session.user())) {
                out += "main";
                continue;
            }
            if (ieq(k.text, "ZV_DICT") || ieq(k.text, "TEMP")) {
                err = {942, errorText(942)};
                return false;
            }
        }
        if ((k.kind == Tok::word || k.kind == Tok::quoted) && afterDot && isSchemaTable(unquoted(k))) {
            // Another owner's schema table (its objects' definitions, view texts among them) is not the
            // session's to read: only its own, through "main" or its own name.
            std::size_t dot = solidBefore(t, i), owner = solidBefore(t, dot);
            std::string qualifier = owner < t.size() ? unquoted(t[owner]) : std::string();
            if (!ieq(qualifier, "main") && !ieq(qualifier, session.user())) {
                err = {942, errorText(942)};
                return false;
            }
        }
        if (k.kind == Tok::word && !afterDot && isPunct(t, nx, "(") && upper(k.text).starts_with("PRAGMA_")) {
            // The engine's table-valued pragmas are no Oracle function: with a schema argument they would
            // describe another owner's tables.
            err = {904, errorText(904)};
            return false;
        }
        if (k.kind == Tok::punct && k.text == "@") {
            std::size_t link = solid(t, i + 1);
            if (link >= t.size() || t[link].kind != Tok::word || !loopbackLink(session, t[link].text)) {
                err = {2019, errorText(2019)};
                return false;
            }
            i = link;
            continue;
        }
        if (k.kind == Tok::word && !afterDot && !isPunct(t, nx, "(") && !isPunct(t, nx, ".")) {
            if (ieq(k.text, "USER")) {
                out += "user()";
                continue;
            }
            if (ieq(k.text, "SYSDATE")) {
                out += "sysdate()";
                continue;
            }
            if (ieq(k.text, "MINUS")) {
                out += "EXCEPT";
                continue;
            }
            if (ieq(k.text, "FOR") && isWord(t, nx, "UPDATE")) break;  // row locks: the engine locks files
        }
        if (k.kind == Tok::punct && k.text == "^=") {
            out += "<>";
            continue;
        }
        // N'...': a national character literal is text like any other (the server keeps all text alike)
        if (k.kind == Tok::word && (k.text == "N" || k.text == "n") && i + 1 < t.size() &&
            t[i + 1].kind == Tok::string)
            continue;
        if (ddl && k.kind == Tok::word && !afterDot && ieq(k.text, "LONG") && !isWord(t, nx, "RAW")) {
            // A LONG column holds text: the engine's numeric affinity of the bare word would turn a value of
            // digits into a number.
            out += "LONG VARCHAR";
            continue;
        }
        if (k.kind == Tok::space && (out.empty() || out.back() == ' ')) continue;
        out += k.text;
    }
    if (openDate) closeDate();
    placeNulls(t.size());
    while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
    if (!dateColumns.empty()) describeWindowDates(session, itemCount, dateColumns, out);
    return true;
}

namespace {

// Oracle's number and detail for each kind of engine failure. A constraint is named by its table and columns
// (the server keeps no constraint names), as Oracle names a constraint by its owner and name.
constexpr fault::Row kFaults[] = {
    {fault::Kind::unique, 1, "{TC}{I}"},
    {fault::Kind::primaryKey, 1, "{TC}{I}"},
    {fault::Kind::notNull, 1400, "\"{T}\".\"{C}\""},
    {fault::Kind::check, 2290, "{I}"},
    {fault::Kind::foreignKey, 2291, ""},
    {fault::Kind::noTable, 942, ""},
    {fault::Kind::noColumn, 904, ""},
    {fault::Kind::noFunction, 904, ""},
    {fault::Kind::noIndex, 1418, ""},
    {fault::Kind::exists, 955, ""},
    {fault::Kind::indexExists, 955, ""},
    {fault::Kind::tooFewValues, 947, ""},
    {fault::Kind::tooManyValues, 913, ""},
    {fault::Kind::syntax, 900, ""},
    {fault::Kind::incomplete, 936, ""},
    {fault::Kind::outOfRange, 1426, ""},
    {fault::Kind::mismatch, 932, ""},
    {fault::Kind::busy, 54, ""},
    {fault::Kind::readOnly, 16000, ""},
    {fault::Kind::interrupted, 1013, ""},
    {fault::Kind::refused, 1031, ""},
};

}  // namespace

ServerError OracleDialect::mapEngineError(int code, std::string_view message) const {
    std::string m(message);
    if (const exact::FaultWords* w = exact::faultWords(kNumberRules, m)) return {w->code, w->text};
    if (m.rfind("ORA-", 0) == 0) return {std::atoi(m.c_str() + 4), m};  // the dialect's own functions' errors
    fault::Fault f = fault::classify(code, m);
    // The dictionary keeps procedures and synonyms by name: a second of one name is a name in use.
    bool dictionaryName = (f.kind == fault::Kind::unique || f.kind == fault::Kind::primaryKey) &&
                          (f.table == "procedures" || f.table == "synonyms");
    if (dictionaryName) return {955, errorText(955)};
    if (const fault::Row* r = fault::rowFor(kFaults, f.kind)) return {r->code, errorText(r->code, fault::render(r->detail, f))};
    return {600, errorText(600, f.text)};
}

ServerError OracleDialect::error(ErrorKind kind, std::string_view detail) const {
    int code = 600;
    switch (kind) {
    case ErrorKind::logonDenied: code = 1017; break;
    case ErrorKind::unknownService: code = 12154; break;
    case ErrorKind::noData: code = 1403; break;
    case ErrorKind::notLoggedOn: code = 1012; break;
    case ErrorKind::cancelled: code = 1013; break;
    case ErrorKind::badName: code = 911; break;
    case ErrorKind::unsupported: code = 900; break;
    case ErrorKind::noPrivilege: code = 1031; break;
    case ErrorKind::engine: code = 600; break;
    }
    return {code, errorText(code, code == 600 ? detail : std::string_view())};
}

// Whether a column of the statement's tables is declared DATE: the engine describes "SELECT column FROM"
// the statement's own FROM clause (compiled, not run). A statement that does not compile says no.
bool OracleDialect::isDateColumn(Session& session, const std::vector<Tok>& t, const std::string& column) const {
    bool date = false;
    probeColumns(session, t, column, [&](sqlite3_stmt* st) {
        const char* declared = sqlite3_column_decltype(st, 0);
        date = declared && describeType(declared).code == 12;
    });
    return date;
}

// Compiles (does not run) "SELECT items" over the statement's own FROM clause and hands the engine's statement
// to `look`; nothing when there is no FROM clause or the probe does not compile.
void OracleDialect::probeColumns(Session& session, const std::vector<Tok>& t, const std::string& items,
                  const std::function<void(sqlite3_stmt*)>& look) const {
    std::size_t from = 0;
    int depth = 0;
    for (; from < t.size(); ++from) {
        if (isPunct(t, from, "(")) ++depth;
        else if (isPunct(t, from, ")")) --depth;
        else if (depth == 0 && isWord(t, from, "FROM")) break;
    }
    if (from == t.size()) return;
    // ORDER BY may name the select list's aliases, which the probe does not have; it adds no columns.
    std::string probe = "SELECT " + items + " ";
    for (std::size_t i = from; i < t.size(); ++i) {
        if (isPunct(t, i, "(")) ++depth;
        else if (isPunct(t, i, ")")) --depth;
        else if (depth == 0 && isWord(t, i, "ORDER") && isWord(t, solid(t, i + 1), "BY")) break;
        probe += t[i].text;
    }
    std::string engineSql;
    ServerError e;
    probing_ = true;
    bool rewritten = rewrite(session, probe, engineSql, e);
    probing_ = false;
    if (!rewritten) return;
    zv::sqlitekit::Statement stmt;
    if (stmt.prepare(session.engine(), engineSql) == SQLITE_OK && stmt) look(stmt.get());
}

// A window function is computed over the rows of the query it stands in, so its date cannot be read through a
// one-row subquery of its own. The whole query becomes a named subquery whose columns are numbered, and the
// outer query reads each column under the name the engine gives it (an unaliased window date under its
// heading), a date through zv_date. Left as it is when the engine cannot compile it here or gives another
// number of columns.
void OracleDialect::describeWindowDates(const Session& session, std::size_t itemCount,
                                const std::vector<std::pair<std::size_t, std::string>>& dateColumns,
                                std::string& sql) {
    zv::sqlitekit::Statement stmt;
    std::vector<std::string> names;
    if (stmt.prepare(session.engine(), sql) == SQLITE_OK && stmt &&
        static_cast<std::size_t>(sqlite3_column_count(stmt.get())) == itemCount)
        for (int c = 0; c < sqlite3_column_count(stmt.get()); ++c) {
            const char* n = sqlite3_column_name(stmt.get(), c);
            names.push_back(n ? n : "");
        }
    stmt.finalize();
    if (names.empty()) return;
    std::string list, select;
    for (std::size_t c = 0; c < names.size(); ++c) {
        std::string col = "zv_c" + std::to_string(c + 1);
        list += (c ? ", " : "") + col;
        auto date = std::find_if(dateColumns.begin(), dateColumns.end(), [&](const auto& d) { return d.first == c; });
        bool isDate = date != dateColumns.end();
        select += std::string(c ? ", " : "") +
                  (isDate ? "(SELECT value FROM zv_date(zv_w." + col + "))" : "zv_w." + col) + " AS " +
                  quotedName(isDate && !date->second.empty() ? date->second : names[c]);
    }
    sql = "WITH zv_w(" + list + ") AS (" + sql + ") SELECT " + select + " FROM zv_w";
}

std::string OracleDialect::quotedName(const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string OracleDialect::joinTokens(const std::vector<Tok>& t, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) {
        if (t[i].kind == Tok::space && (s.empty() || s.back() == ' ')) continue;
        s += t[i].text;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Words joined by dots from k on ("owner.package.name"), upper-cased into parts; k ends after the last.
bool OracleDialect::dottedName(const std::vector<Tok>& t, std::size_t& k, std::vector<std::string>& parts) {
    for (;;) {
        if (k >= t.size() || t[k].kind != Tok::word) return false;
        parts.push_back(upper(t[k].text));
        k = solid(t, k + 1);
        if (!isPunct(t, k, ".")) return true;
        k = solid(t, k + 1);
    }
}

bool OracleDialect::loopbackLink(Session& session, const std::string& link) {
    bool found = false;
    ServerError ignored;
    session.engineQuery(
        "SELECT 1 FROM zv_dict.db_links WHERE upper(db_link)=upper(?1) AND (owner=?2 OR owner='PUBLIC') "
        "AND upper(host)='LOOPBACK'",
        {Value::ofText(link), Value::ofText(session.user())}, [&](const std::vector<Value>&) { found = true; },
        ignored);
    return found;
}

thread_local bool OracleDialect::probing_ = false;

}  // namespace dbserver::oracle

namespace dbserver {

const Dialect* oracleDialect() {
    static const oracle::OracleDialect d;
    return &d;
}

}  // namespace dbserver

// The Oracle dialect's stored routines: CREATE and DROP of procedures, functions and packages, kept in the
// dictionary, and the anonymous block BEGIN name(...); END; that calls one.
#include "access.h"
#include "oracle_dialect.h"

namespace dbserver::oracle {

// A stored routine's argument: "NAME:MODE:TYPE;" or, for an IN argument with a default value, "NAME:MODE:TYPE:VALUE;"
// with the value's text percent-encoded (%, : and ; as %25, %3A and %3B), so that neither separator occurs in it
// and the dictionary view can split the items with instr().
struct ArgumentItem {
    // The mode is "IN", "OUT" or "IN/OUT" as parseRoutine writes it; a function's result item has
    // an empty name and mode OUT.
    std::string name, mode, type, value;
    // Set only when the item has a fourth colon-separated field; value then holds that field
    // already decoded.
    bool defaulted = false;
};

// Each character is looked at once, so a '%' in the input always becomes "%25" and is never read
// as the start of a code; for example "a:b;50%" gives "a%3Ab%3B50%25".
std::string encodeDefault(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '%') out += "%25";
        else if (c == ':') out += "%3A";
        else if (c == ';') out += "%3B";
        else out += c;
    }
    return out;
}

// Only the three upper-case codes that encodeDefault writes are turned back; any other '%'
// sequence, a lower-case "%3a", or a '%' with fewer than two characters after it is copied as it
// stands, so decodeDefault(encodeDefault(x)) == x.
std::string decodeDefault(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // text.size() - i >= 3 keeps substr(i + 1, 2) from reading past the end of the text.
        if (text[i] == '%' && text.size() - i >= 3) {
            std::string_view code = text.substr(i + 1, 2);
            if (code == "25" || code == "3A" || code == "3B") {
                out += code == "25" ? '%' : code == "3A" ? ':' : ';';
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Splits one item, with its ';' already removed by the caller, at its first three colons. The
// default value is encoded, so a fourth colon can only come from the separator itself. For example
// "P:IN:NUMBER:5" gives name P, mode IN, type NUMBER and value 5.
ArgumentItem argumentItem(std::string_view item) {
    ArgumentItem a;
    std::size_t c1 = item.find(':'), c2 = item.find(':', c1 + 1), c3 = item.find(':', c2 + 1);
    a.name = std::string(item.substr(0, c1));
    a.mode = std::string(item.substr(c1 + 1, c2 - c1 - 1));
    // Without a third colon the type runs to the end of the item.
    a.type = std::string(item.substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1));
    if (c3 != std::string_view::npos) a.defaulted = true, a.value = decodeDefault(item.substr(c3 + 1));
    return a;
}

// PROCEDURE name [(p [IN|OUT|IN OUT] type, ...)] AS|IS BEGIN body END [name];
// FUNCTION name [(...)] RETURN type AS|IS BEGIN body END [name];
// from `k` (the PROCEDURE or FUNCTION word) on. `inPackage`: the routine ends at the END that closes its
// BEGIN, and `next` is where the text goes on; otherwise the body ends at the last END of the text.
bool OracleDialect::parseRoutine(const std::vector<Tok>& t, std::size_t k, bool inPackage, const Session& session,
                         Routine& r, std::size_t& next, ServerError& err) {
    // Every syntax failure here reports ORA-00900 through errorText.
    auto bad = [&] {
        err = {900, errorText(900)};
        return false;
    };
    bool function = isWord(t, k, "FUNCTION");
    if (!function && !isWord(t, k, "PROCEDURE")) return bad();
    k = solid(t, k + 1);
    if (k >= t.size() || t[k].kind != Tok::word) return bad();
    // Only a standalone routine may carry an owner prefix, and only the session's own schema is
    // accepted; inside a package body the names are bare.
    if (!inPackage && isPunct(t, solid(t, k + 1), ".")) {  // an owner: only the session's own
        if (!internal::ownershipRule(session).isSelf(t[k].text)) {
            err = {1031, "ORA-01031: insufficient privileges"};
            return false;
        }
        // Steps over the owner word and the dot to reach the routine's name.
        k = solid(t, solid(t, k + 1) + 1);
        if (k >= t.size() || t[k].kind != Tok::word) return bad();
    }
    // Names are stored upper-cased, which is how routineExists and callProcedure later look them
    // up.
    r.name = upper(t[k].text);
    k = solid(t, k + 1);
    std::string args;
    // Each pass reads one argument "name [mode] type [DEFAULT|:= expr]" and stops after the
    // closing parenthesis.
    if (isPunct(t, k, "(")) {
        for (;;) {
            k = solid(t, k + 1);
            if (k >= t.size() || t[k].kind != Tok::word) return bad();
            std::string arg = upper(t[k].text);
            // A duplicate argument is found in the args text built so far: it is either the first
            // item ("A:") or follows a separator (";A:"). The colon keeps A from matching a longer
            // name such as AB.
            if (args.find(arg + ":") == 0 || args.find(";" + arg + ":") != std::string::npos) return bad();
            k = solid(t, k + 1);
            // A bare type means IN. "IN OUT" is stored as "IN/OUT" so that the mode itself holds
            // no space.
            std::string mode = "IN";
            if (isWord(t, k, "IN")) {
                k = solid(t, k + 1);
                if (isWord(t, k, "OUT")) mode = "IN/OUT", k = solid(t, k + 1);
            } else if (isWord(t, k, "OUT")) {
                mode = "OUT", k = solid(t, k + 1);
            }
            // The type, then perhaps "DEFAULT expr" or ":= expr": the value of an IN argument a call leaves out.
            std::size_t typeStart = k, typeEnd = t.size();
            // Parentheses are counted so that a comma inside a type such as NUMBER(10,2), or
            // inside a default expression, does not end the argument.
            int depth = 0;
            for (; k < t.size(); ++k) {
                // A lone ':' or ';' token would break the item format that argumentItem and the
                // dictionary view split on, so it is refused anywhere in the type or the default.
                if (t[k].kind == Tok::punct && (t[k].text == ":" || t[k].text == ";")) return bad();
                // Only the first DEFAULT or ":=" at nesting depth 0 splits the type from the
                // default value.
                if (depth == 0 && typeEnd == t.size() && (isWord(t, k, "DEFAULT") || isPunct(t, k, ":=")))
                    typeEnd = k;
                if (isPunct(t, k, "(")) ++depth;
                // A ')' at depth 0 closes the whole list and is tested before the decrement, so
                // the loop ends on it with k pointing at it.
                if (depth == 0 && (isPunct(t, k, ",") || isPunct(t, k, ")"))) break;
                if (isPunct(t, k, ")")) --depth;
            }
            // Running out of tokens means the argument list was never closed.
            if (k >= t.size()) return bad();
            std::string type = normalType(upper(joinTokens(t, typeStart, std::min(typeEnd, k))));
            // The default's text runs from the token after DEFAULT or ":=" up to the ',' or ')'
            // that ends the argument.
            std::string value = typeEnd < k ? joinTokens(t, solid(t, typeEnd + 1), k) : std::string();
            // A default is accepted only on an IN argument, and it must not be empty.
            if (type.empty() || (typeEnd < k && (value.empty() || mode != "IN"))) return bad();
            // For example "P IN NUMBER DEFAULT 5" adds "P:IN:NUMBER:5;", and "Q OUT VARCHAR2" adds
            // "Q:OUT:VARCHAR2;".
            args += arg + ":" + mode + ":" + type + (typeEnd < k ? ":" + encodeDefault(value) : "") + ";";
            if (isPunct(t, k, ")")) break;
        }
        k = solid(t, k + 1);
    }
    // The RETURN type runs up to AS or IS. It is stored as a leading item with an empty name,
    // ":OUT:type;", and callProcedure treats a leading ':' as the sign of a function.
    if (function) {
        if (!isWord(t, k, "RETURN")) return bad();
        std::size_t typeStart = solid(t, k + 1);
        for (k = typeStart; k < t.size() && !isWord(t, k, "AS") && !isWord(t, k, "IS"); ++k) {
            if (t[k].kind == Tok::punct && (t[k].text == ":" || t[k].text == ";")) return bad();
        }
        std::string type = normalType(upper(joinTokens(t, typeStart, k)));
        if (type.empty()) return bad();
        args = ":OUT:" + type + ";" + args;
    }
    r.args = args;
    if (!isWord(t, k, "AS") && !isWord(t, k, "IS")) return bad();
    // The body must start with BEGIN. The stored body keeps only the tokens between that BEGIN and
    // its END.
    std::size_t bodyStart = solid(t, k + 1);
    if (!isWord(t, bodyStart, "BEGIN")) return bad();
    std::size_t end = t.size();
    // In a package several routines share the text, so the closing END is found by nesting. Each
    // CASE or BEGIN opens a level, and an END seen at level 0 closes this routine. In "BEGIN x :=
    // CASE WHEN a THEN 1 END; END" the first END drops the level from 1 to 0 and the second one
    // ends the body.
    if (inPackage) {
        // The END that closes this BEGIN (a CASE inside has its own END).
        int depth = 0;
        for (std::size_t i = bodyStart + 1; i < t.size(); ++i) {
            if (isWord(t, i, "CASE") || isWord(t, i, "BEGIN")) ++depth;
            else if (isWord(t, i, "END") && depth-- == 0) {
                end = i;
                break;
            }
        }
    } else {
        // A standalone routine's body runs to the last END in the text, so an inner END never ends
        // it early.
        for (std::size_t i = t.size(); i-- > bodyStart + 1;)
            if (isWord(t, i, "END")) {
                end = i;
                break;
            }
    }
    if (end == t.size()) return bad();
    r.body = joinTokens(t, bodyStart + 1, end);
    // BEGIN END with nothing between the two words is refused.
    if (r.body.empty()) return bad();
    // After END an optional repeat of the routine's name and an optional ';' are skipped; in a
    // package, next is then the PROCEDURE or FUNCTION word of the following routine, or the
    // package's END.
    next = solid(t, end + 1);
    if (next < t.size() && t[next].kind == Tok::word && ieq(t[next].text, r.name)) next = solid(t, next + 1);
    if (isPunct(t, next, ";")) next = solid(t, next + 1);
    return true;
}

// A cursor variable's type, however it is written, is kept as REF CURSOR.
std::string OracleDialect::normalType(std::string type) {
    // Compared after upper-casing by the caller, so both spellings store the same type, and the
    // OPEN check in callProcedure tests for "REF CURSOR" alone.
    if (type == "SYS_REFCURSOR" || type == "REF CURSOR") return "REF CURSOR";
    return type;
}

// Builds one multi-row INSERT into the dictionary, with every value written through literal();
// replace makes it INSERT OR REPLACE.
std::string OracleDialect::insertRoutines(bool replace, const std::string& owner, const std::vector<Routine>& rs) {
    std::string out = std::string(replace ? "INSERT OR REPLACE" : "INSERT") +
                      " INTO zv_dict.procedures(owner, name, args, body) VALUES";
    for (std::size_t i = 0; i < rs.size(); ++i)
        out += std::string(i ? ", " : " ") + "(" + literal(owner) + ", " + literal(rs[i].name) + ", " +
               literal(rs[i].args) + ", " + literal(rs[i].body) + ")";
    return out;
}

// Looks up the session user's routine by its exact stored name. Query errors are dropped, so a
// failed query reads as not found; args, when given, receives the stored argument text.
bool OracleDialect::routineExists(Session& session, const std::string& name, std::string* args) const {
    bool found = false;
    ServerError ignored;
    session.engineQuery(
        "SELECT args FROM zv_dict.procedures WHERE owner=?1 AND name=?2",
        {Value::ofText(session.user()), Value::ofText(name)},
        [&](const std::vector<Value>& row) {
            found = true;
            if (args) *args = row[0].s;
        },
        ignored);
    return found;
}

// CREATE [OR REPLACE] PROCEDURE | FUNCTION | PACKAGE | PACKAGE BODY ...; kept in the dictionary, checked
// when called. A package's declaration part is kept as written; its body must follow it and holds the routines.
bool OracleDialect::createRoutine(Session& session, const std::vector<Tok>& t, std::size_t first, std::string& out,
                   ServerError& err) const {
    auto bad = [&] {
        err = {900, errorText(900)};
        return false;
    };
    // first is the CREATE word; k moves to the optional OR REPLACE, then to the object kind.
    std::size_t k = solid(t, first + 1);
    bool replace = false;
    if (isWord(t, k, "OR")) {
        k = solid(t, k + 1);
        if (!isWord(t, k, "REPLACE")) return bad();
        replace = true;
        k = solid(t, k + 1);
    }
    // Anything other than PACKAGE goes to parseRoutine, which itself refuses a word that is
    // neither PROCEDURE nor FUNCTION.
    if (!isWord(t, k, "PACKAGE")) {
        Routine r;
        std::size_t next = 0;
        if (!parseRoutine(t, k, false, session, r, next, err)) return false;
        // The row's owner is always the session user, whatever schema prefix was accepted.
        out = insertRoutines(replace, session.user(), {r});
        session.ownStatement();  // a change of the dictionary, checked above
        return true;
    }
    k = solid(t, k + 1);
    bool body = isWord(t, k, "BODY");
    if (body) k = solid(t, k + 1);
    // An owner prefix on a package is allowed only when it names the session's own schema.
    if (k < t.size() && t[k].kind == Tok::word && isPunct(t, solid(t, k + 1), ".")) {
        if (!internal::ownershipRule(session).isSelf(t[k].text)) {
            err = {1031, "ORA-01031: insufficient privileges"};
            return false;
        }
        k = solid(t, solid(t, k + 1) + 1);
    }
    if (k >= t.size() || t[k].kind != Tok::word) return bad();
    std::string name = upper(t[k].text);
    k = solid(t, k + 1);
    if (!isWord(t, k, "AS") && !isWord(t, k, "IS")) return bad();
    k = solid(t, k + 1);
    // The declaration part is stored as a row whose args is the marker "#PACKAGE" and whose body
    // is the text between AS or IS and the last END; the marker tells it apart from routines in
    // dropRoutine and callProcedure.
    if (!body) {
        // The declaration part: declarations up to the last END.
        std::size_t end = t.size();
        for (std::size_t i = t.size(); i-- > k;)
            if (isWord(t, i, "END")) {
                end = i;
                break;
            }
        if (end == t.size()) return bad();
        out = insertRoutines(replace, session.user(), {{name, "#PACKAGE", joinTokens(t, k, end)}});
        session.ownStatement();  // a change of the dictionary, checked above
        return true;
    }
    std::string specArgs;
    // A body needs its declaration part already stored under the same name; otherwise ORA-04043 is
    // reported.
    if (!routineExists(session, name, &specArgs) || specArgs != "#PACKAGE") {
        err = {4043, errorText(4043, name)};
        return false;
    }
    std::vector<Routine> routines;
    // parseRoutine advances k itself through its next argument, and each routine is stored as
    // "PKG.NAME".
    while (k < t.size() && !isWord(t, k, "END")) {
        Routine r;
        if (!parseRoutine(t, k, true, session, r, k, err)) return false;
        r.name = name + "." + r.name;
        routines.push_back(std::move(r));
    }
    // After the package's END only an optional repeat of its name and a ';' may follow; trailing
    // text, or a body without any routine, is refused.
    k = solid(t, k + 1);
    if (k < t.size() && t[k].kind == Tok::word && ieq(t[k].text, name)) k = solid(t, k + 1);
    if (isPunct(t, k, ";")) k = solid(t, k + 1);
    if (k != t.size() || routines.empty()) return bad();
    out = insertRoutines(replace, session.user(), routines);
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// DROP PROCEDURE | FUNCTION | PACKAGE [BODY] [owner.]name: ORA-04043 when the session owns no such object.
// A package goes with its body's routines; dropping the body keeps the declaration part.
bool OracleDialect::dropRoutine(Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                 ServerError& err) const {
    // k is at the object kind word: PACKAGE, or PROCEDURE or FUNCTION.
    bool package = isWord(t, k, "PACKAGE");
    k = solid(t, k + 1);
    bool body = package && isWord(t, k, "BODY");
    if (body) k = solid(t, k + 1);
    // A prefix naming the session user is skipped. Any other prefix stays in place, so the dot
    // after it fails the single-name check below with ORA-00900.
    if (k < t.size() && t[k].kind == Tok::word && isPunct(t, solid(t, k + 1), ".") && ieq(t[k].text, session.user()))
        k = solid(t, solid(t, k + 1) + 1);
    // Exactly one name token may follow, with an optional ';'.
    std::size_t end = solid(t, k + 1);
    if (isPunct(t, end, ";")) end = solid(t, end + 1);
    if (k >= t.size() || t[k].kind != Tok::word || end != t.size()) {
        err = {900, errorText(900)};
        return false;
    }
    std::string name = upper(t[k].text);
    std::string args;
    // The kind must match what is stored: PACKAGE needs the "#PACKAGE" marker, and a routine must
    // not carry it.
    if (!routineExists(session, name, &args) || (args == "#PACKAGE") != package) {
        err = {4043, errorText(4043, name)};
        return false;
    }
    std::string owner = "owner=" + literal(session.user());
    // Selects the package body's routines by their "NAME." prefix; for PKG this gives
    // "substr(name, 1, 4)='PKG.'".
    std::string members = "substr(name, 1, " + std::to_string(name.size() + 1) + ")=" + literal(name + ".");
    // Dropping only the body removes the member rows and leaves the declaration row.
    if (body) out = "DELETE FROM zv_dict.procedures WHERE " + owner + " AND " + members;
    else if (package) out = "DELETE FROM zv_dict.procedures WHERE " + owner + " AND (name=" + literal(name) + " OR " + members + ")";
    else out = "DELETE FROM zv_dict.procedures WHERE " + owner + " AND name=" + literal(name);
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// BEGIN name(arg, ...); END;  runs the procedure's body with its parameters replaced by the call's
// arguments. A body of assignments "p := expr;" becomes one SELECT whose columns are named after the binds
// that receive them; a body of one SQL statement runs as that statement.
bool OracleDialect::callProcedure(Session& session, const std::vector<Tok>& t, std::size_t first, std::string& out,
                   ServerError& err) const {
    auto bad = [&] {
        err = {900, errorText(900)};
        return false;
    };
    // PL/SQL compile errors are reported as ORA-06550 with the given text.
    auto pls = [&](const std::string& what) {
        err = {6550, errorText(6550, what)};
        return false;
    };
    std::size_t k = solid(t, first + 1);
    // After BEGIN comes either the routine's name or ':' that starts a result bind.
    if (k >= t.size() || (t[k].kind != Tok::word && !isPunct(t, k, ":"))) return bad();
    // The block is accepted only as exactly "NULL ; END [;]", and it produces no statement.
    if (isWord(t, k, "NULL")) {  // BEGIN NULL; END; does nothing
        std::size_t e = solid(t, k + 1);
        if (isPunct(t, e, ";") && isWord(t, solid(t, e + 1), "END")) {
            e = solid(t, solid(t, e + 1) + 1);
            if (isPunct(t, e, ";")) e = solid(t, e + 1);
            if (e == t.size()) {
                out.clear();
                return true;
            }
        }
        return bad();
    }
    // A function's result goes to a bind: BEGIN :r := name(...); END;
    std::string resultBind;
    // The bind may be named or numbered (":r" or ":1") and must be followed by ":=".
    if (isPunct(t, k, ":")) {
        std::size_t b = solid(t, k + 1);
        std::size_t op = solid(t, b + 1);
        if (b >= t.size() || (t[b].kind != Tok::word && t[b].kind != Tok::number) || !isPunct(t, op, ":="))
            return bad();
        resultBind = t[b].text;
        k = solid(t, op + 1);
    }
    // [owner.][package.]name
    std::vector<std::string> parts;
    if (!dottedName(t, k, parts)) return bad();
    // A leading part equal to the session user is read as the owner and dropped. It is kept when
    // the call has two parts and a routine of that name exists, so that PKG.PROC still works for a
    // package named like the user. For example SCOTT.P becomes P when no routine SCOTT exists.
    if (parts.size() > 1 && ieq(parts[0], session.user()) &&
        (parts.size() == 3 || !routineExists(session, parts[0])))
        parts.erase(parts.begin());
    if (parts.size() > 2) return bad();
    std::string name = parts.size() == 2 ? parts[0] + "." + parts[1] : parts[0];
    // Each actual argument is held as a token range [start, end) that excludes the ',' or ')'
    // after it.
    std::vector<std::pair<std::size_t, std::size_t>> actuals;  // token ranges
    if (isPunct(t, k, "(")) {
        // Commas and the closing ')' count only at depth 0, so an argument such as f(a, b) stays
        // whole; an empty argument is refused.
        int depth = 0;
        std::size_t start = k + 1;
        for (++k; k < t.size(); ++k) {
            if (isPunct(t, k, "(")) ++depth;
            else if (depth > 0 && isPunct(t, k, ")")) --depth;
            else if (depth == 0 && (isPunct(t, k, ",") || isPunct(t, k, ")"))) {
                if (solid(t, start) >= k) return bad();
                actuals.emplace_back(start, k);
                start = k + 1;
                if (isPunct(t, k, ")")) break;
            }
        }
        if (k >= t.size()) return bad();
        k = solid(t, k + 1);
    }
    // The call must be followed by "; END" and an optional ';', and nothing else.
    if (!isPunct(t, k, ";")) return bad();
    k = solid(t, k + 1);
    if (!isWord(t, k, "END")) return bad();
    k = solid(t, k + 1);
    if (isPunct(t, k, ";")) k = solid(t, k + 1);
    if (k != t.size()) return bad();

    std::string args, body;
    bool found = false;
    ServerError ignored;
    // Fills found, args and body from the session user's row of that exact name; query errors are
    // ignored.
    auto lookup = [&](const std::string& routine) {
        session.engineQuery(
            "SELECT args, body FROM zv_dict.procedures WHERE owner=?1 AND name=?2",
            {Value::ofText(session.user()), Value::ofText(routine)},
            [&](const std::vector<Value>& row) {
                found = true;
                args = row[0].s;
                body = row[1].s;
            },
            ignored);
    };
    lookup(name);
    // Synonyms are tried only for a one-part name. ORDER BY owner='PUBLIC' sorts the false value
    // first, so the session's own synonym wins over a public one.
    if (!found && parts.size() == 1) {
        // A synonym (the session's own first, then a public one) for one of the session's own routines. Another
        // owner's routine is not the session's to run: the server keeps no EXECUTE privilege.
        std::string targetOwner, target;
        session.engineQuery(
            "SELECT table_owner, table_name FROM zv_dict.synonyms WHERE synonym_name=?1 AND owner IN (?2, 'PUBLIC') "
            "AND db_link IS NULL ORDER BY owner='PUBLIC' LIMIT 1",
            {Value::ofText(name), Value::ofText(session.user())},
            [&](const std::vector<Value>& row) { targetOwner = row[0].asText(), target = row[1].asText(); }, ignored);
        if (!target.empty() && internal::ownershipRule(session).isSelf(targetOwner)) {
            lookup(target);
            // From here on, messages and package checks use the routine the synonym points to.
            if (found) name = target;
        }
    }
    if (!found) return pls("identifier '" + name + "' must be declared");
    auto plsNumbered = [&](const char* number, const std::string& what) {
        err = {6550, "ORA-06550: line 1, column 7: " + std::string(number) + ": " + what};
        return false;
    };
    // Only a function's args starts with ':', the empty name of its result item.
    bool function = !args.empty() && args[0] == ':';
    // A package declaration cannot be called; a function needs a result bind, and a procedure must
    // not have one.
    if (args == "#PACKAGE" || (function && resultBind.empty()))
        return plsNumbered("PLS-00221", "'" + name + "' is not a procedure or is undefined");
    if (!function && !resultBind.empty())
        return plsNumbered("PLS-00222", "no function with name '" + name + "' exists in this scope");
    struct Param {
        std::string name, mode, type, actual, bind;
        bool defaulted = false;
        std::string value;  // the default value's text
    };
    std::vector<Param> params;
    Param result;
    // Every stored item ends in ';', so each find returns the end of the current item. A
    // function's first item becomes result, which is not in params and so can never be matched as
    // a parameter name.
    for (std::size_t at = 0; at < args.size();) {
        std::size_t semi = args.find(';', at);
        ArgumentItem item = argumentItem(std::string_view(args).substr(at, semi - at));
        Param p{item.name, item.mode, item.type, {}, {}, item.defaulted, item.value};
        if (function && at == 0) result = p, result.bind = resultBind;
        else params.push_back(p);
        at = semi + 1;
    }
    // The arguments the call gives: by position first, then by name ("name => value"); one it leaves out
    // takes its default value.
    auto wrongArguments = [&] { return pls("wrong number or types of arguments in call to '" + name + "'"); };
    std::vector<std::pair<std::size_t, std::size_t>> given(params.size(), {0, 0});  // token ranges
    std::vector<bool> has(params.size(), false);
    std::size_t positional = 0;
    bool named = false;
    // An argument is by name when its first token is a word followed by "=>". Matching ignores
    // case, and once a named argument has been seen, a positional one is refused.
    for (auto [from, to] : actuals) {
        std::size_t a = solid(t, from), arrow = solid(t, a + 1);
        if (t[a].kind == Tok::word && isPunct(t, arrow, "=>")) {
            named = true;
            std::size_t i = 0;
            while (i < params.size() && !ieq(params[i].name, t[a].text)) ++i;
            if (i == params.size()) return wrongArguments();
            if (has[i])
                return plsNumbered("PLS-00703", "multiple instances of named argument in list");
            if (solid(t, arrow + 1) >= to) return bad();
            given[i] = {arrow + 1, to}, has[i] = true;
        } else {
            if (named)
                return plsNumbered("PLS-00312", "a positional parameter association may not follow a named "
                                                "association");
            if (positional >= params.size()) return wrongArguments();
            given[positional] = {from, to}, has[positional++] = true;
        }
    }
    // A parameter the call leaves out takes its decoded default text, or the call fails when it
    // has none.
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (!has[i]) {
            if (!params[i].defaulted) return wrongArguments();
            params[i].actual = params[i].value;
            continue;
        }
        auto [from, to] = given[i];
        params[i].actual = joinTokens(t, solid(t, from), to);
        std::size_t a = solid(t, from);
        // An OUT or IN OUT argument must be exactly ":name" or ":number", since its value comes
        // back as the column named after that bind.
        if (params[i].mode != "IN") {  // what receives a value must be a bind
            std::size_t b = solid(t, a + 1);
            if (!isPunct(t, a, ":") || b >= t.size() || (t[b].kind != Tok::word && t[b].kind != Tok::number) ||
                solid(t, b + 1) != to)
                return pls("expression '" + params[i].actual + "' cannot be used as an assignment target");
            params[i].bind = t[b].text;
        }
    }
    std::vector<Tok> b;
    if (!tokenize(body, b)) return bad();
    // A word token stands for a parameter unless the nearest non-space token before it is '.' or
    // ':', so t.p and :p are left alone; names match ignoring case.
    auto paramOf = [&](std::size_t i) -> const Param* {
        if (i >= b.size() || b[i].kind != Tok::word) return nullptr;
        for (std::size_t p = i; p > 0;) {
            --p;
            if (b[p].kind == Tok::space) continue;
            if (b[p].kind == Tok::punct && (b[p].text == "." || b[p].text == ":")) return nullptr;
            break;
        }
        for (const Param& p : params)
            if (ieq(b[i].text, p.name)) return &p;
        return nullptr;
    };
    // Each parameter is replaced by its actual text in parentheses, which keeps precedence: with x
    // given as a+1, "x * 2" becomes "(a+1) * 2". Runs of spaces collapse to one, and leading and
    // trailing spaces are dropped.
    auto substituted = [&](std::size_t from, std::size_t to) {
        std::string s;
        for (std::size_t i = from; i < to; ++i) {
            if (b[i].kind == Tok::space && (s.empty() || s.back() == ' ')) continue;
            const Param* p = paramOf(i);
            s += p ? "(" + p->actual + ")" : b[i].text;
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    std::size_t s0 = solid(b, 0);
    std::string sql;
    // Only the first item decides the form: an assignment to a parameter, RETURN or OPEN makes the
    // whole body a list of items that become one SELECT.
    if ((paramOf(s0) && isPunct(b, solid(b, s0 + 1), ":=")) || isWord(b, s0, "RETURN") ||
        isWord(b, s0, "OPEN")) {
        // Items "p := expr;", "RETURN expr;" (a function's result) and "OPEN c FOR query;" (a cursor
        // variable: its query goes back as text, which the client runs as the cursor's result set).
        std::string select;
        // Adds "value AS bind" as one column; the first column starts the SELECT.
        auto column = [&](const std::string& value, const Param& target) {
            select += std::string(select.empty() ? "SELECT " : ", ") + value + " AS " + quoteName(target.bind);
        };
        bool returned = false;
        // Each item runs to the next ';' at depth 0; an item without one is refused.
        for (std::size_t i = s0; i < b.size();) {
            std::size_t e = i + 1;
            int depth = 0;
            for (; e < b.size() && !(depth == 0 && isPunct(b, e, ";")); ++e) {
                if (isPunct(b, e, "(")) ++depth;
                if (isPunct(b, e, ")")) --depth;
            }
            if (e >= b.size()) return bad();
            // RETURN is allowed only in a function. Only the first RETURN's value becomes the
            // result column; later ones are skipped.
            if (isWord(b, i, "RETURN")) {
                if (!function || solid(b, i + 1) == e) return bad();
                if (!returned) column("(" + substituted(i + 1, e) + ")", result);
                returned = true;
            } else if (isWord(b, i, "OPEN")) {
                std::size_t c = solid(b, i + 1);
                const Param* target = paramOf(c);
                std::size_t forAt = solid(b, c + 1);
                if (!target || !isWord(b, forAt, "FOR") || solid(b, forAt + 1) == e) return bad();
                if (target->mode == "IN" || target->type != "REF CURSOR")
                    return pls("expression '" + target->name + "' cannot be used as an assignment target");
                column(literal(substituted(forAt + 1, e)), *target);
            } else {
                // Any other item must be "param := expr" with a non-empty expression, assigning to
                // a parameter that is not IN.
                const Param* target = paramOf(i);
                std::size_t op = solid(b, i + 1);
                if (!target || !isPunct(b, op, ":=")) return bad();
                if (target->mode == "IN")
                    return pls("expression '" + target->name + "' cannot be used as an assignment target");
                if (solid(b, op + 1) == e) return bad();
                column("(" + substituted(op + 1, e) + ")", *target);
            }
            i = solid(b, e + 1);
        }
        // A function whose items include no RETURN is refused with ORA-06503.
        if (function && !returned) {
            err = {6503, "ORA-06503: PL/SQL: Function returned without value"};
            return false;
        }
        if (select.empty()) {
            out.clear();
            return true;
        }
        sql = select;
    } else {
        // A statement body must be a single statement, ending at its first ';' or at the end of
        // the body.
        std::size_t e = b.size();
        for (std::size_t i = s0; i < b.size(); ++i)
            if (isPunct(b, i, ";")) {
                e = i;
                break;
            }
        if (function) return bad();  // a function gives its value with RETURN
        if (solid(b, e + 1) < b.size()) return bad();  // one statement only
        // A nested block or a CREATE cannot be run as the single statement.
        if (isWord(b, s0, "BEGIN") || isWord(b, s0, "CREATE")) return bad();
        sql = substituted(s0, e);
        // The first INTO at depth 0 is found, then the first FROM at depth 0 after it; with no
        // INTO the statement runs unchanged.
        if (isWord(b, s0, "SELECT")) {
            // SELECT a, b INTO p, q FROM ...: the selected values go to the binds of p and q.
            std::size_t into = e, from = e;
            int depth = 0;
            for (std::size_t i = s0; i < e; ++i) {
                if (isPunct(b, i, "(")) ++depth;
                if (isPunct(b, i, ")")) --depth;
                if (depth == 0 && into == e && isWord(b, i, "INTO")) into = i;
                if (depth == 0 && into != e && isWord(b, i, "FROM")) {
                    from = i;
                    break;
                }
            }
            if (into != e) {
                // The select list between SELECT and INTO is split at commas at depth 0; an empty
                // expression is refused.
                std::vector<std::pair<std::size_t, std::size_t>> exprs;
                std::size_t start = solid(b, s0 + 1);
                depth = 0;
                for (std::size_t i = start; i <= into; ++i) {
                    if (i < into && isPunct(b, i, "(")) ++depth;
                    if (i < into && isPunct(b, i, ")")) --depth;
                    if (i == into || (depth == 0 && isPunct(b, i, ","))) {
                        if (solid(b, start) >= i) return bad();
                        exprs.emplace_back(start, i);
                        start = i + 1;
                    }
                }
                std::vector<const Param*> targets;
                // Each name after INTO must be a parameter that is not IN, and the names must be
                // separated by commas up to FROM.
                for (std::size_t i = solid(b, into + 1); i < from; i = solid(b, i + 1)) {
                    const Param* target = paramOf(i);
                    if (!target) return bad();
                    if (target->mode == "IN")
                        return pls("expression '" + target->name + "' cannot be used as an assignment target");
                    targets.push_back(target);
                    i = solid(b, i + 1);
                    if (i < from && !isPunct(b, i, ",")) return bad();
                }
                // Each selected value needs exactly one target.
                if (targets.size() != exprs.size()) return bad();
                std::string select;
                for (std::size_t j = 0; j < exprs.size(); ++j)
                    select += std::string(j == 0 ? "SELECT " : ", ") + "(" +
                              substituted(exprs[j].first, exprs[j].second) + ") AS " + quoteName(targets[j]->bind);
                // Each selected value is renamed to its target's bind. The FROM clause and the
                // rest are appended after substitution; with no FROM, nothing is appended.
                sql = select + (from < e ? " " + substituted(from, e) : std::string());
            }
        }
    }
    // The built SELECT or statement still passes through the dialect's own rewrite, which fills
    // out and err.
    return rewrite(session, sql, out, err);
}

}  // namespace dbserver::oracle

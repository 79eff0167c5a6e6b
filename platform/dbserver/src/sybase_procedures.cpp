// The Transact-SQL dialect's stored procedures: CREATE and DROP PROCEDURE, and the interpreter that runs a
// procedure's body statement by statement (variables, IF and ELSE, BEGIN ... END, RETURN, PRINT, RAISERROR,
// EXEC), and the batches and calls a client sends.
#include "sybase_dialect.h"
#include "access.h"

#include <array>
#include <cstdint>

namespace dbserver::sybase {

// ---------------------------------------------------------------------------------------------- stored procedures
//
// CREATE PROC[EDURE] keeps the procedure in the dictionary (zv_dict.procedures: the database as owner, the name,
// the parameter list and the body as written); a call parses them again and runs the body statement by statement
// on the session: SELECTs that return rows become result sets, DML counts its rows, DECLARE / SET / SELECT @v =
// keep variables, IF [ELSE] and BEGIN ... END steer, RETURN ends with a status.

// Words that start a statement of a procedure's body.
constexpr const char* kStatementWords[] = {"SELECT", "INSERT", "UPDATE", "DELETE",  "SET",  "IF",
                                           "ELSE",   "RETURN", "DECLARE", "BEGIN", "END",  "PRINT",
                                           "RAISERROR", "EXEC", "EXECUTE"};

bool startsStatement(const std::vector<Tok>& t, std::size_t i) {
    if (i >= t.size() || t[i].kind != Tok::word) return false;
    for (const char* w : kStatementWords)
        if (ieq(t[i].text, w)) return true;
    return false;
}

std::string joinRange(const std::vector<Tok>& t, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to && i < t.size(); ++i) s += t[i].text;
    return s;
}

// The value of a literal token (a string, a number, NULL, or a bare word taken as text).
bool literalValue(const std::vector<Tok>& t, std::size_t& i, Value& v) {
    bool negative = false;
    if (isPunct(t, i, "-") && i + 1 < t.size() && t[i + 1].kind == Tok::number) negative = true, ++i;
    if (i >= t.size()) return false;
    const Tok& k = t[i];
    if (k.kind == Tok::string || k.kind == Tok::quoted) v = Value::ofText(tokens::unquote(k));
    else if (k.kind == Tok::number) {
        std::string n = (negative ? "-" : "") + k.text;
        char* end = nullptr;
        long long x = std::strtoll(n.c_str(), &end, 10);
        if (end && !*end) v = Value::ofInt(x);
        else {
            std::strtod(n.c_str(), &end);
            if (!end || *end) return false;
            v = Value::ofText(n);  // kept as written: the parameter's type decides what it becomes
        }
    } else if (k.kind == Tok::word && ieq(k.text, "NULL")) v = Value::ofNull();
    else if (k.kind == Tok::word) v = Value::ofText(k.text);
    else return false;
    return true;
}

// "@p type [= default] [OUTPUT|OUT], ..." between from and to (parentheses around the list allowed).
bool parseParameters(const std::vector<Tok>& t, std::size_t from, std::size_t to, std::vector<ProcedureParameter>& out,
                     ServerError& err) {
    std::size_t i = solid(t, from);
    bool paren = isPunct(t, i, "(");
    if (paren) {
        std::size_t close = to;
        while (close > i && !isPunct(t, close - 1, ")")) --close;
        if (close <= i) return err = message(102, "("), false;
        to = close - 1;
        i = solid(t, i + 1);
    }
    while (i < to) {
        if (t[i].kind != Tok::variable || t[i].text.rfind("@@", 0) == 0) return err = message(102, t[i].text), false;
        ProcedureParameter p;
        p.name = t[i].text.substr(1);
        std::size_t ty = solid(t, i + 1);
        if (ty >= to || t[ty].kind != Tok::word) return err = message(102, p.name), false;
        std::size_t e = ty + 1;
        int depth = 0;
        for (; e < to; ++e) {
            if (isPunct(t, e, "(")) ++depth;
            else if (isPunct(t, e, ")")) --depth;
            else if (depth == 0 && (isPunct(t, e, ",") || isPunct(t, e, "=") ||
                                    (t[e].kind == Tok::word && (ieq(t[e].text, "OUTPUT") || ieq(t[e].text, "OUT")))))
                break;
        }
        p.type = joinRange(t, ty, e);
        while (!p.type.empty() && p.type.back() == ' ') p.type.pop_back();
        i = solid(t, e);
        if (isPunct(t, i, "=")) {
            i = solid(t, i + 1);
            if (i >= to || !literalValue(t, i, p.defaultValue)) return err = message(102, "="), false;
            p.hasDefault = true;
            i = solid(t, i + 1);
        }
        if (i < to && t[i].kind == Tok::word && (ieq(t[i].text, "OUTPUT") || ieq(t[i].text, "OUT"))) {
            p.output = true;
            i = solid(t, i + 1);
        }
        for (const ProcedureParameter& q : out)
            if (ieq(q.name, p.name)) return err = message(2714, "@" + p.name), false;
        out.push_back(p);
        if (isPunct(t, i, ",")) i = solid(t, i + 1);
        else if (i < to) return err = message(102, t[i].text), false;
    }
    return true;
}

// [db.][owner.]name[;n] from i: the name, i after it.
std::string procedureName(const std::vector<Tok>& t, std::size_t& i) {
    std::string name;
    while (i < t.size() && (t[i].kind == Tok::word || t[i].kind == Tok::quoted || isPunct(t, i, "."))) {
        if (!isPunct(t, i, ".")) name = identName(t[i]);
        ++i;
    }
    if (isPunct(t, i, ";") && i + 1 < t.size() && t[i + 1].kind == Tok::number) i += 2;
    return name;
}

// One argument of a call as written: a literal's value, or the variable or "?" marker that gives it.
struct CallArgument {
    ProcedureArgument arg;
    std::string variable;  // "@v" as the value (without "@")
    bool marker = false;   // "?" as the value
};

// The arguments of a call from i to end: "[@name =] value [OUTPUT]" separated by ",".
bool parseCallArguments(const std::vector<Tok>& t, std::size_t i, std::size_t end, std::vector<CallArgument>& out,
                        ServerError& err) {
    i = solid(t, i);
    while (i < end) {
        CallArgument a;
        if (t[i].kind == Tok::variable && isPunct(t, solid(t, i + 1), "=")) {
            a.arg.name = t[i].text.substr(1);
            i = solid(t, solid(t, i + 1) + 1);
        }
        if (isPunct(t, i, "?")) a.marker = true;
        else if (i < end && t[i].kind == Tok::variable && t[i].text.rfind("@@", 0) != 0) a.variable = t[i].text.substr(1);
        else if (i >= end || !literalValue(t, i, a.arg.value))
            return err = message(102, i < t.size() ? t[i].text : "exec"), false;
        i = solid(t, i + 1);
        if (i < end && t[i].kind == Tok::word && (ieq(t[i].text, "OUTPUT") || ieq(t[i].text, "OUT"))) {
            a.arg.output = true;
            i = solid(t, i + 1);
        }
        out.push_back(std::move(a));
        if (isPunct(t, i, ",")) i = solid(t, i + 1);
        else if (i < end && !isPunct(t, i, ";")) return err = message(102, t[i].text), false;
        else if (i < end) i = solid(t, i + 1);
    }
    return true;
}

// A value written as a literal of a statement.
std::string valueLiteral(const Value& v) {
    static const char* hex = "0123456789abcdef";
    switch (v.kind) {
    case Value::null: return "NULL";
    case Value::integer:
    case Value::real: return v.asText();
    case Value::blob: {
        std::string out = "0x";
        for (unsigned char c : v.s) out += hex[c >> 4], out += hex[c & 15];
        return out;
    }
    default: return literal(v.s);
    }
}

// A message's text: `format` with its arguments placed at "%1!" ... "%20!" and, in order, at "%s", "%d", "%i",
// "%u", "%x" and "%o" (flags, width and precision are read and left out); "%%" is "%". A NULL or missing argument
// reads "(null)".
std::string formatMessage(const std::string& format, const std::vector<Value>& args) {
    auto text = [&](std::size_t k) {
        return k < args.size() && !args[k].isNull() ? args[k].asText() : std::string("(null)");
    };
    auto digit = [&](std::size_t k) { return k < format.size() && std::isdigit(static_cast<unsigned char>(format[k])); };
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t k = i + 1;
        int n = 0;
        while (digit(k) && k - i <= 2) n = n * 10 + (format[k++] - '0');
        if (k > i + 1 && k < format.size() && format[k] == '!' && n >= 1 && n <= 20) {
            out += text(static_cast<std::size_t>(n - 1));
            i = k;
            continue;
        }
        k = i + 1;
        while (k < format.size() && std::strchr("-+ #0", format[k])) ++k;
        while (digit(k)) ++k;
        if (k < format.size() && format[k] == '.') {
            ++k;
            while (digit(k)) ++k;
        }
        while (k < format.size() && (format[k] == 'l' || format[k] == 'h')) ++k;
        if (k < format.size() && std::strchr("sdiuxXo", format[k])) {
            char conv = format[k];
            std::size_t at = next++;
            if ((conv == 'x' || conv == 'X' || conv == 'o') && at < args.size() && args[at].kind == Value::integer) {
                char buf[32];
                std::snprintf(buf, sizeof buf, conv == 'x' ? "%llx" : conv == 'X' ? "%llX" : "%llo",
                              static_cast<unsigned long long>(args[at].i));
                out += buf;
            } else {
                out += text(at);
            }
            i = k;
            continue;
        }
        out += '%';
    }
    return out;
}

bool readProcedure(Session& s, std::string_view name, std::string* args, std::string* body) {
    bool found = false;
    ServerError ignored;
    s.engineQuery("SELECT args, body FROM zv_dict.procedures WHERE owner=?1 AND name=?2",
                  {Value::ofText(currentDatabase(s)), Value::ofText(name)},
                  [&](const std::vector<Value>& row) {
                      found = true;
                      if (args) *args = row[0].s;
                      if (body) *body = row[1].s;
                  },
                  ignored);
    return found;
}

// Procedures are made and dropped by the owner of the current database or a DBA: 262 elsewhere.
bool mayDefineProcedures(const Session& session, const char* verb, ServerError& err) {
    if (internal::ownershipRule(session).mayDefineIn(currentDatabase(session))) return true;
    err = message(262, verb);
    return false;
}

// CREATE PROC[EDURE] [owner.]name[;n] [params] [WITH RECOMPILE] AS body
bool createProcedure(Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                     ServerError& err) {
    std::size_t i = solid(t, k + 1);
    std::string name = procedureName(t, i);
    if (name.empty()) return err = message(102, "procedure"), false;
    i = solid(t, i);
    std::size_t as = i;
    while (as < t.size() && !isWord(t, as, "AS")) ++as;
    if (as >= t.size()) return err = message(102, name), false;
    std::size_t paramEnd = as;
    for (std::size_t w = i; w < as; ++w)
        if (isWord(t, w, "WITH") && isWord(t, solid(t, w + 1), "RECOMPILE")) paramEnd = w;
    std::vector<ProcedureParameter> params;
    if (!parseParameters(t, i, paramEnd, params, err)) return false;
    std::size_t bodyAt = solid(t, as + 1);
    if (bodyAt >= t.size()) return err = message(102, "AS"), false;
    if (!mayDefineProcedures(session, "CREATE PROCEDURE", err)) return false;
    if (readProcedure(session, name, nullptr, nullptr)) return err = message(2714, name), false;
    out = "INSERT INTO zv_dict.procedures(owner, name, args, body) VALUES(" + literal(currentDatabase(session)) + ", " +
          literal(name) + ", " + literal(joinRange(t, i, paramEnd)) + ", " + literal(joinRange(t, bodyAt, t.size())) +
          ")";
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// DROP PROC[EDURE] name[, name ...]
bool dropProcedure(Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                   ServerError& err) {
    std::size_t i = solid(t, k + 1);
    if (!mayDefineProcedures(session, "DROP PROCEDURE", err)) return false;
    std::vector<std::string> names;
    for (;;) {
        std::string name = procedureName(t, i);
        if (name.empty()) return err = message(102, "procedure"), false;
        if (!readProcedure(session, name, nullptr, nullptr))
            return err = message(3701, "procedure '" + name + "'"), false;
        names.push_back(literal(name));
        i = solid(t, i);
        if (!isPunct(t, i, ",")) break;
        i = solid(t, i + 1);
    }
    if (i < t.size()) return err = message(102, t[i].text), false;
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    out = "DELETE FROM zv_dict.procedures WHERE owner=" + literal(currentDatabase(session)) + " AND name IN (" + list + ")";
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// How deep procedures may call each other.
constexpr int kMaxNesting = 16;

bool runStored(Session& s, const std::string& name, std::vector<ProcedureArgument>& given, ProcedureRun& run,
               ServerError& err, int depth);
bool setLimit(const Session& s, const std::vector<Tok>& t, std::size_t first, std::size_t end,
              const std::function<bool(const Tok&, Value&)>& value, bool& handled, ServerError& err);

// Runs a procedure's body (or one PRINT or RAISERROR of a batch: no procedure, depth 0).
class ProcedureRunner {
public:
    struct Var {
        std::string type;
        Value value;
    };
    ProcedureRunner(Session& s, const std::vector<Tok>& b, std::map<std::string, Var>& vars, ProcedureRun& run,
                    ServerError& err, std::string procedure = {}, int depth = 0)
        : s_(s), b_(b), vars_(vars), run_(run), err_(err), procedure_(std::move(procedure)), depth_(depth) {}

    // Runs the statement at i; i moves past it.
    bool one(std::size_t& i) { return statement(i, b_.size(), true); }

    bool block(std::size_t i, std::size_t end) {
        i = solid(b_, i);
        while (i < end && !returned_) {
            if (!statement(i, end, true)) return false;
            i = solid(b_, i);
        }
        return true;
    }

    // The value a declared type keeps: numbers of integer types as integers, character types as text.
    Value coerce(const std::string& type, const Value& v) {
        if (v.isNull()) return v;
        std::string base = lower(type.substr(0, type.find('(')));
        while (!base.empty() && base.back() == ' ') base.pop_back();
        if ((base == "int" || base == "integer" || base == "smallint" || base == "tinyint" || base == "bit") &&
            v.kind != Value::integer) {
            Value out = v;
            ServerError e;
            s_.engineQuery("SELECT CAST(?1 AS INTEGER)", {v}, [&](const std::vector<Value>& r) { out = r[0]; }, e);
            return out;
        }
        if ((base == "char" || base == "varchar" || base == "nchar" || base == "nvarchar" || base == "text" ||
             base == "sysname") && (v.kind == Value::integer || v.kind == Value::real))
            return Value::ofText(v.asText());
        return v;
    }

private:
    bool fail(int code, const std::string& detail) {
        err_ = message(code, detail);
        return false;
    }

    // The end of the simple statement that starts at i.
    std::size_t statementEnd(std::size_t i, std::size_t end) {
        bool insert = isWord(b_, i, "INSERT"), update = isWord(b_, i, "UPDATE");
        bool values = false, setSeen = false;
        int depth = 0, cases = 0;
        std::size_t prev = i;
        for (std::size_t k = i + 1; k < end; ++k) {
            if (b_[k].kind == Tok::space) continue;
            if (isPunct(b_, k, "(")) ++depth;
            else if (isPunct(b_, k, ")")) --depth;
            else if (depth == 0) {
                if (isPunct(b_, k, ";")) return k;
                if (isWord(b_, k, "VALUES")) values = true;
                if (isWord(b_, k, "CASE")) ++cases;
                else if (cases > 0 && isWord(b_, k, "END")) --cases;
                else if (startsStatement(b_, k)) {
                    // an UPDATE has one SET: a second starts the next statement
                    bool continues = (isWord(b_, k, "SELECT") && ((insert && !values) || isWord(b_, prev, "UNION") ||
                                                                 isWord(b_, prev, "ALL"))) ||
                                     (isWord(b_, k, "SET") && update && !setSeen);
                    if (!continues) return k;
                    if (isWord(b_, k, "SET")) setSeen = true;
                }
            }
            prev = k;
        }
        return end;
    }

    // The matching END of a BEGIN at i.
    std::size_t matchingEnd(std::size_t i, std::size_t end) {
        int depth = 0;
        for (std::size_t k = i; k < end; ++k) {
            if (isWord(b_, k, "BEGIN") || isWord(b_, k, "CASE")) ++depth;
            else if (isWord(b_, k, "END") && --depth == 0) return k;
        }
        return end;
    }

    // Prepares a statement of the body with the variables it names bound.
    std::unique_ptr<Cursor> prepare(const std::string& sql) {
        auto c = s_.prepare(sql);
        if (!c->compile(err_)) return nullptr;
        for (int k = 1; k <= c->parameterCount(); ++k) {
            std::string n = c->parameterName(k);
            if (!n.empty() && (n[0] == '@' || n[0] == ':' || n[0] == '$')) n.erase(0, 1);
            auto it = vars_.find(lower(n));
            if (n.empty() || it == vars_.end()) {
                fail(137, "@" + n);
                return nullptr;
            }
            if (!c->bind(k, it->second.value, err_)) return nullptr;
        }
        if (!s_.autoCommit() && !s_.beginIfNeeded(err_)) return nullptr;
        return c;
    }

    // The value of an expression (the first column of its first row; NULL for none).
    bool evaluate(const std::string& expr, Value& v) {
        auto c = prepare("SELECT " + expr);
        if (!c || !c->execute(err_)) return false;
        v = Value::ofNull();
        if (c->fetch(err_)) v = c->column(0);
        return !err_;
    }

    bool assign(const std::string& name, const Value& v) {
        auto it = vars_.find(lower(name));
        if (it == vars_.end()) return fail(137, "@" + name);
        it->second.value = coerce(it->second.type, v);
        return true;
    }

    bool statement(std::size_t& i, std::size_t end, bool run) {
        i = solid(b_, i);
        if (isPunct(b_, i, ";")) return ++i, true;
        if (isWord(b_, i, "BEGIN")) {
            std::size_t e = matchingEnd(i, end);
            if (e >= end) return fail(102, "BEGIN");
            if (run && !block(i + 1, e)) return false;
            i = e + 1;
            return true;
        }
        if (isWord(b_, i, "IF")) {
            std::size_t c = solid(b_, i + 1), ce = c;
            int depth = 0;
            for (; ce < end; ++ce) {
                if (isPunct(b_, ce, "(")) ++depth;
                else if (isPunct(b_, ce, ")")) --depth;
                else if (depth == 0 && startsStatement(b_, ce)) break;
            }
            if (ce >= end || c == ce) return fail(102, "IF");
            bool taken = false;
            if (run) {
                Value v;
                if (!evaluate("CASE WHEN (" + joinRange(b_, c, ce) + ") THEN 1 ELSE 0 END", v)) return false;
                taken = v.kind == Value::integer && v.i == 1;
            }
            i = ce;
            if (!statement(i, end, run && taken)) return false;
            std::size_t el = solid(b_, i);
            if (isPunct(b_, el, ";")) el = solid(b_, el + 1);
            if (isWord(b_, el, "ELSE")) {
                i = el + 1;
                if (!statement(i, end, run && !taken)) return false;
            }
            return true;
        }
        if (!startsStatement(b_, i) || isWord(b_, i, "END") || isWord(b_, i, "ELSE"))
            return fail(i < b_.size() && b_[i].kind == Tok::word ? 156 : 102, i < b_.size() ? b_[i].text : "");
        std::size_t e = statementEnd(i, end);
        std::size_t next = e < end && isPunct(b_, e, ";") ? e + 1 : e;
        std::size_t first = i;
        i = next;
        if (!run) return true;
        std::size_t a = solid(b_, first + 1);
        if (isWord(b_, first, "RETURN")) {
            if (a < e) {
                Value v;
                if (!evaluate(joinRange(b_, a, e), v)) return false;
                run_.status = static_cast<int>(coerce("int", v).i);
            }
            returned_ = true;
            return true;
        }
        if (isWord(b_, first, "DECLARE")) {
            std::vector<ProcedureParameter> declared;
            if (!parseParameters(b_, a, e, declared, err_)) return false;
            for (const ProcedureParameter& p : declared) vars_[lower(p.name)] = Var{p.type, Value::ofNull()};
            return true;
        }
        if (isWord(b_, first, "PRINT") || isWord(b_, first, "RAISERROR")) return sendMessage(first, a, e);
        if (isWord(b_, first, "SET")) {
            if (a < e && b_[a].kind == Tok::variable && isPunct(b_, solid(b_, a + 1), "=")) {
                Value v;
                if (!evaluate(joinRange(b_, solid(b_, solid(b_, a + 1) + 1), e), v)) return false;
                return assign(b_[a].text.substr(1), v);
            }
            // SET ROWCOUNT / TEXTSIZE with a count or a variable; other session options are the engine's own
            bool handled = false;
            auto value = [&](const Tok& k, Value& v) {
                if (k.kind != Tok::variable) return false;
                auto it = vars_.find(lower(k.text.substr(1)));
                if (it == vars_.end()) return false;
                v = it->second.value;
                return true;
            };
            return setLimit(s_, b_, first, e, value, handled, err_);
        }
        if (isWord(b_, first, "SELECT") && a < e && b_[a].kind == Tok::variable && isPunct(b_, solid(b_, a + 1), "="))
            return selectInto(a, e);
        if (isWord(b_, first, "EXEC") || isWord(b_, first, "EXECUTE")) return call(a, e);
        return runQuery(joinRange(b_, first, e));
    }

    // Runs a statement: a query's rows become a result set (TEXT and IMAGE values cut to the session's TEXTSIZE),
    // a change counts its rows.
    bool runQuery(const std::string& sql) {
        auto c = prepare(sql);
        if (!c || !c->execute(err_)) return false;
        if (!c->isQuery()) {
            run_.rowCount = c->rowCount();
            noteRowCount(s_, c->rowCount());
            return true;
        }
        ProcedureRun::ResultSet r;
        for (int k = 0; k < c->columnCount(); ++k) {
            r.columns.push_back(c->columnName(k));
            r.declTypes.push_back(c->columnDeclType(k));
        }
        while (c->fetch(err_)) {
            std::vector<Value> row;
            for (int k = 0; k < c->columnCount(); ++k) row.push_back(cutToTextSize(s_, r.declTypes[static_cast<std::size_t>(k)], c->column(k)));
            r.rows.push_back(std::move(row));
        }
        if (err_) return false;
        noteRowCount(s_, static_cast<std::int64_t>(r.rows.size()));
        run_.results.push_back(std::move(r));
        return true;
    }

    // The ranges between the commas of [from, to) outside parentheses.
    std::vector<std::pair<std::size_t, std::size_t>> commaParts(std::size_t from, std::size_t to) {
        std::vector<std::pair<std::size_t, std::size_t>> parts;
        int depth = 0;
        std::size_t start = solid(b_, from);
        for (std::size_t k = start; k < to; ++k) {
            if (isPunct(b_, k, "(")) ++depth;
            else if (isPunct(b_, k, ")")) --depth;
            else if (depth == 0 && isPunct(b_, k, ",")) {
                parts.emplace_back(start, k);
                start = solid(b_, k + 1);
            }
        }
        if (start < to) parts.emplace_back(start, to);
        return parts;
    }

    bool evaluateInt(std::pair<std::size_t, std::size_t> range, long long& out) {
        Value v;
        if (!evaluate(joinRange(b_, range.first, range.second), v)) return false;
        v = coerce("int", v);
        if (v.kind != Value::integer) return fail(257, "VARCHAR");
        out = v.i;
        return true;
    }

    // PRINT format [, arg ...]; RAISERROR number [format] [, arg ...]; RAISERROR (number | format, severity, state
    // [, arg ...]) [WITH ...]: the message goes with the results after those sent so far.
    bool sendMessage(std::size_t first, std::size_t a, std::size_t e) {
        for (std::size_t k = a; k < e; ++k)  // WITH LOG, NOWAIT, SETERROR, ERRORDATA: nothing to do here
            if (isWord(b_, k, "WITH")) {
                e = k;
                break;
            }
        Message m;
        m.procedure = procedure_;
        std::vector<std::pair<std::size_t, std::size_t>> args;
        Value format = Value::ofNull();
        bool numbered = false;
        long long number = 0;
        if (isWord(b_, first, "PRINT")) {
            args = commaParts(a, e);
            if (args.empty()) return fail(102, "PRINT");
            if (!evaluate(joinRange(b_, args[0].first, args[0].second), format)) return false;
            args.erase(args.begin());
        } else if (isPunct(b_, a, "(")) {
            std::size_t close = e;
            while (close > a && !isPunct(b_, close - 1, ")")) --close;
            if (close <= a + 1) return fail(102, "RAISERROR");
            args = commaParts(a + 1, close - 1);
            if (args.size() < 3) return fail(102, "RAISERROR");
            long long severity = 0, state = 0;
            if (!evaluate(joinRange(b_, args[0].first, args[0].second), format) || !evaluateInt(args[1], severity) ||
                !evaluateInt(args[2], state))
                return false;
            if (format.kind == Value::integer) numbered = true, number = format.i, format = Value::ofNull();
            else number = 50000;
            m.severity = static_cast<int>(std::clamp(severity, -1LL, 99LL));
            m.state = static_cast<int>(std::clamp(state, 0LL, 255LL));
            args.erase(args.begin(), args.begin() + 3);
        } else {
            // the number, then a format that no comma separates from it
            if (a >= e) return fail(102, "RAISERROR");
            std::size_t k = solid(b_, a + 1);
            if (!evaluateInt({a, a + 1}, number)) return false;
            numbered = true;
            m.severity = 16;
            if (k < e && !isPunct(b_, k, ",")) {
                args = commaParts(k, e);
                if (!evaluate(joinRange(b_, args[0].first, args[0].second), format)) return false;
                args.erase(args.begin());
            } else if (k < e) {
                args = commaParts(k + 1, e);
            }
        }
        if (isWord(b_, first, "RAISERROR")) {
            if (numbered && (number < 17000 || number > 2147483647LL)) return fail(2732, std::to_string(number));
            if (m.severity < 0 || m.severity > 25 || !internal::ownershipRule(s_).mayRaiseSeverity(m.severity))
                return fail(2754, "");
            m.number = static_cast<int>(number);
        }
        std::vector<Value> values;
        for (const auto& r : args) {
            Value v;
            if (!evaluate(joinRange(b_, r.first, r.second), v)) return false;
            values.push_back(v);
        }
        if (format.isNull() && numbered) m.text = messageText(m.number);
        else m.text = formatMessage(format.isNull() ? std::string() : format.asText(), values);
        run_.messages.push_back({run_.results.size(), std::move(m)});
        return true;
    }

    // EXEC[UTE] [@status =] name [args] in a body: a stored procedure runs with the values of the variables it is
    // given, its result sets and messages join this run's, its OUTPUT parameters and return status go back into
    // the variables; a system procedure runs with the values written as literals.
    bool call(std::size_t a, std::size_t e) {
        std::size_t i = a;
        std::string statusVar;
        if (i < e && b_[i].kind == Tok::variable && isPunct(b_, solid(b_, i + 1), "=")) {
            statusVar = b_[i].text.substr(1);
            if (!vars_.count(lower(statusVar))) return fail(137, "@" + statusVar);
            i = solid(b_, solid(b_, i + 1) + 1);
        }
        std::string name = procedureName(b_, i);
        if (name.empty()) return fail(102, "EXEC");
        std::vector<CallArgument> args;
        if (!parseCallArguments(b_, i, e, args, err_)) return false;
        std::vector<ProcedureArgument> given;
        for (CallArgument& c : args) {
            if (c.marker) return fail(102, "?");
            if (!c.variable.empty()) {
                auto it = vars_.find(lower(c.variable));
                if (it == vars_.end()) return fail(137, "@" + c.variable);
                c.arg.value = it->second.value;
            }
            given.push_back(c.arg);
        }
        ProcedureRun inner;
        std::size_t before = run_.results.size();
        bool ran = runStored(s_, name, given, inner, err_, depth_ + 1);
        for (ProcedureRun::Sent& m : inner.messages) {
            m.afterResults += before;
            run_.messages.push_back(std::move(m));
        }
        if (!ran && err_) return false;
        if (!ran) {
            std::string sql = "exec " + name;
            for (std::size_t k = 0; k < given.size(); ++k)
                sql += std::string(k ? ", " : " ") + (given[k].name.empty() ? "" : "@" + given[k].name + " = ") +
                       valueLiteral(given[k].value);
            return runQuery(sql) && (statusVar.empty() || assign(statusVar, Value::ofInt(0)));
        }
        for (ProcedureRun::ResultSet& r : inner.results) run_.results.push_back(std::move(r));
        if (inner.rowCount >= 0) run_.rowCount = inner.rowCount;
        for (std::size_t k = 0; k < args.size(); ++k)
            if (args[k].arg.output && !args[k].variable.empty() && !assign(args[k].variable, given[k].value))
                return false;
        return statusVar.empty() || assign(statusVar, Value::ofInt(inner.status));
    }

    // SELECT @a = expr, @b = expr [FROM ...]: the variables take the last row's values.
    bool selectInto(std::size_t a, std::size_t e) {
        std::vector<std::string> targets;
        std::string list;
        std::size_t k = a, rest = e;
        int depth = 0;
        while (k < e) {
            if (b_[k].kind != Tok::variable || !isPunct(b_, solid(b_, k + 1), "=")) return fail(141, "");
            targets.push_back(b_[k].text.substr(1));
            std::size_t from = solid(b_, solid(b_, k + 1) + 1), to = from;
            for (; to < e; ++to) {
                if (isPunct(b_, to, "(")) ++depth;
                else if (isPunct(b_, to, ")")) --depth;
                else if (depth == 0 && (isPunct(b_, to, ",") || isWord(b_, to, "FROM") || isWord(b_, to, "WHERE")))
                    break;
            }
            list += (list.empty() ? "" : ", ") + joinRange(b_, from, to);
            if (isPunct(b_, to, ",")) k = solid(b_, to + 1);
            else {
                rest = to;
                break;
            }
        }
        auto c = prepare("SELECT " + list + " " + joinRange(b_, rest, e));
        if (!c || !c->execute(err_)) return false;
        std::vector<Value> last;
        bool any = false;
        std::int64_t rows = 0;
        while (c->fetch(err_)) {
            any = true;
            ++rows;
            last.clear();
            for (int n = 0; n < c->columnCount(); ++n) last.push_back(c->column(n));
        }
        if (err_) return false;
        noteRowCount(s_, rows);
        if (any)
            for (std::size_t n = 0; n < targets.size() && n < last.size(); ++n)
                if (!assign(targets[n], last[n])) return false;
        return true;
    }

    Session& s_;
    const std::vector<Tok>& b_;
    std::map<std::string, Var>& vars_;
    ProcedureRun& run_;
    ServerError& err_;
    std::string procedure_;
    int depth_;
    bool returned_ = false;
};

// Runs the stored procedure `name` of the current database with `given` (positional ones first, then named);
// afterwards an argument marked output holds its parameter's value. False with err clear when there is no such
// procedure.
bool runStored(Session& s, const std::string& name, std::vector<ProcedureArgument>& given, ProcedureRun& run,
               ServerError& err, int depth) {
    std::string args, body, unclosed;
    if (!readProcedure(s, name, &args, &body)) return false;
    if (depth > kMaxNesting) return err = message(217), false;
    std::vector<ProcedureParameter> params;
    std::vector<Tok> pt;
    if (!tokenize(args, pt, unclosed) || !parseParameters(pt, 0, pt.size(), params, err))
        return err ? false : (err = message(105, unclosed), false);

    std::map<std::string, ProcedureRunner::Var> vars;
    std::vector<bool> wanted(params.size(), false);
    std::vector<bool> set(params.size(), false);
    std::vector<std::size_t> parameterOf(given.size(), params.size());
    std::size_t position = 0;
    for (std::size_t g = 0; g < given.size(); ++g) {
        const ProcedureArgument& a = given[g];
        std::size_t k = params.size();
        if (a.name.empty()) k = position++;
        else
            for (std::size_t p = 0; p < params.size(); ++p)
                if (ieq(params[p].name, a.name)) k = p;
        if (k >= params.size()) return err = message(a.name.empty() ? 8009 : 8004, a.name), false;
        vars[lower(params[k].name)] = {params[k].type, a.value};
        wanted[k] = a.output && params[k].output;
        set[k] = true;
        parameterOf[g] = k;
    }
    std::vector<Tok> b;
    if (!tokenize(body, b, unclosed)) return err = message(105, unclosed), false;
    // SET ROWCOUNT and SET TEXTSIZE of the body last until it ends, however it ends
    struct Limits {
        const Session& s;
        std::int64_t rows = 0, text = 0;
        explicit Limits(const Session& session) : s(session) {
            withState(s, [&](State& st) { rows = st.rowCount, text = st.textSize; });
        }
        ~Limits() {
            withState(s, [&](State& st) { st.rowCount = rows, st.textSize = text; });
        }
    } limits(s);
    ProcedureRunner runner(s, b, vars, run, err, name, depth);
    for (std::size_t p = 0; p < params.size(); ++p) {
        if (!set[p] && !params[p].hasDefault) return err = message(201, "@" + params[p].name), false;
        auto& v = vars[lower(params[p].name)];
        if (!set[p]) v = {params[p].type, params[p].defaultValue};
        v.value = runner.coerce(v.type, v.value);
    }
    if (!runner.block(0, b.size())) return false;
    for (std::size_t p = 0; p < params.size(); ++p)
        if (wanted[p]) run.outputs.emplace_back(params[p].name, vars[lower(params[p].name)].value);
    for (std::size_t g = 0; g < given.size(); ++g)
        if (wanted[parameterOf[g]]) given[g].value = vars[lower(params[parameterOf[g]].name)].value;
    return true;
}

// SET ROWCOUNT n and SET TEXTSIZE n (0 lifts the limit) from `first` to `end`: handled when the statement is one
// of them; err when its operand is no count (a number, or what `value` reads from another token).
bool setLimit(const Session& s, const std::vector<Tok>& t, std::size_t first, std::size_t end,
              const std::function<bool(const Tok&, Value&)>& value, bool& handled, ServerError& err) {
    std::size_t w = solid(t, first + 1);
    bool rows = isWord(t, w, "ROWCOUNT");
    handled = rows || isWord(t, w, "TEXTSIZE");
    if (!handled) return true;
    std::size_t v = solid(t, w + 1);
    Value n;
    if (v < end && t[v].kind == Tok::number && t[v].text.find_first_not_of("0123456789") == std::string::npos &&
        t[v].text.size() <= 10)
        n = Value::ofInt(std::strtoll(t[v].text.c_str(), nullptr, 10));
    else if (v >= end || !value || !value(t[v], n))
        return err = message(102, v < t.size() ? t[v].text : t[w].text), false;
    std::size_t after = solid(t, v + 1);
    if (isPunct(t, after, ";")) after = solid(t, after + 1);
    if (n.kind != Value::integer || n.i < 0 || n.i > 2147483647LL || after < end)
        return err = message(102, t[v].text), false;
    withState(s, [&](State& st) { (rows ? st.rowCount : st.textSize) = n.i; });
    return true;
}

// ---------------------------------------------------------------------------------------------- batches and calls

namespace {

// Words that start a statement of a batch, in order: every word of a statement is looked up among them.
constexpr std::string_view kStarts[] = {
    "ALTER", "BEGIN", "CHECKPOINT", "COMMIT", "CREATE", "DBCC", "DECLARE", "DELETE", "DROP", "DUMP", "EXEC",
    "EXECUTE", "GRANT", "IF", "INSERT", "LOAD", "PREPARE", "PRINT", "RAISERROR", "READTEXT", "RETURN", "REVOKE",
    "ROLLBACK", "SAVE", "SELECT", "SET", "TRUNCATE", "UPDATE", "UPDATETEXT", "USE", "WAITFOR", "WHILE",
    "WRITETEXT"};
static_assert(std::is_sorted(std::begin(kStarts), std::end(kStarts)));
constexpr std::size_t kLongestStart = 10;  // CHECKPOINT, UPDATETEXT
// For each first letter, the lengths of the words of kStarts that begin with it (bit n: one of n letters): most
// words of a statement are told apart by these two alone.
constexpr std::array<std::uint16_t, 26> kStartLengths = [] {
    std::array<std::uint16_t, 26> lengths{};
    for (std::string_view w : kStarts) lengths[static_cast<std::size_t>(w[0] - 'A')] |= static_cast<std::uint16_t>(1u << w.size());
    return lengths;
}();

bool startsStatement(std::string_view word) {
    if (word.size() < 2 || word.size() > kLongestStart) return false;
    char first = word[0] >= 'a' && word[0] <= 'z' ? static_cast<char>(word[0] - 'a' + 'A') : word[0];
    if (first < 'A' || first > 'Z' || !((kStartLengths[static_cast<std::size_t>(first - 'A')] >> word.size()) & 1u))
        return false;
    char upper[kLongestStart];
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return std::binary_search(std::begin(kStarts), std::end(kStarts), std::string_view(upper, word.size()));
}

// Whether a batch is one statement whose tokens joined give its text back, told in one pass without splitting it
// into tokens: no ";" and no word that starts a statement outside parentheses after its first word, and nothing
// the tokens would write otherwise (a run of blanks or a blank other than a space, a comment, "!<" or "!>"). What
// is unusual (another quote, a variable, a byte past ASCII) is left to the tokens.
bool plainSingleStatement(std::string_view s) {
    auto wordChar = [](char c) { return text::asciiAlnum(c) || c == '_' || c == '#' || c == '$'; };
    int depth = 0;
    bool firstWord = true, solid = false;
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (static_cast<unsigned char>(c) >= 0x80 || c == '"' || c == '[' || c == '@' || c == '!' || c == ';') return false;
        if (c == ' ') {
            if (i + 1 < s.size() && s[i + 1] == ' ') return false;
            ++i;
            continue;
        }
        if (text::asciiSpace(c)) return false;
        if ((c == '-' || c == '/') && i + 1 < s.size() && (s[i + 1] == '-' || s[i + 1] == '*')) return false;
        solid = true;
        if (c == '\'') {  // a string, its doubled quotes within it
            std::size_t j = i + 1;
            while (j < s.size() && !(s[j] == '\'' && !(j + 1 < s.size() && s[j + 1] == '\''))) j += s[j] == '\'' ? 2 : 1;
            if (j >= s.size()) return false;
            i = j + 1;
        } else if (text::asciiDigit(c) || (c == '.' && i + 1 < s.size() && text::asciiDigit(s[i + 1]))) {
            while (i < s.size() && (text::asciiAlnum(s[i]) || s[i] == '.')) ++i;  // a number
        } else if (wordChar(c)) {
            std::size_t j = i;
            while (j < s.size() && wordChar(s[j])) ++j;
            if (!firstWord && depth == 0 && startsStatement(s.substr(i, j - i))) return false;
            firstWord = false;
            i = j;
        } else {
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            ++i;
        }
    }
    return solid;
}

}  // namespace

std::vector<std::string> splitBatch(std::string_view batch) {
    // a client's single statement, as most batches are, is taken as it stands
    if (plainSingleStatement(batch)) return {std::string(batch)};
    std::vector<Tok> t;
    std::string unclosed;
    if (!tokenize(batch, t, unclosed)) return {std::string(batch)};  // the server reports the open quote
    std::vector<std::string> out;
    std::string current;
    std::size_t head = t.size();    // the current statement's first word
    bool whole = false;             // the rest of the batch is one statement (a block, a definition)
    bool awaitingSource = false;    // an INSERT whose SELECT or VALUES has not come yet
    int depth = 0;
    auto finish = [&] {
        if (current.find_first_not_of(' ') != std::string::npos) out.push_back(current);
        current.clear();
        head = t.size();
        whole = awaitingSource = false;
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Tok& k = t[i];
        if (isPunct(t, i, "(")) ++depth;
        if (isPunct(t, i, ")")) --depth;
        if (depth == 0 && !whole && isPunct(t, i, ";")) {
            finish();
            continue;
        }
        bool starts = depth == 0 && !whole && k.kind == Tok::word && startsStatement(k.text);
        if (starts && head < t.size()) {
            std::size_t before = solidBefore(t, i);
            bool grant = isWord(t, head, "GRANT") || isWord(t, head, "REVOKE");
            bool continues =
                grant || (isWord(t, i, "SELECT") && (awaitingSource || isWord(t, before, "UNION") ||
                                                     isWord(t, before, "ALL") || isWord(t, before, "AS") ||
                                                     isWord(t, before, "FOR"))) ||
                ((isWord(t, i, "UPDATE") || isWord(t, i, "DELETE") || isWord(t, i, "INSERT")) &&
                 (isWord(t, before, "FOR") || isWord(t, before, "OF"))) ||
                (isWord(t, i, "SET") && isWord(t, head, "UPDATE"));
            if (!continues) finish();
        }
        if (head == t.size() && k.kind == Tok::word) {
            head = i;
            std::size_t second = solid(t, i + 1);
            // a block, a condition or loop, and a definition with a body run as one statement
            whole = isWord(t, i, "IF") || isWord(t, i, "WHILE") ||
                    (isWord(t, i, "BEGIN") && !isWord(t, second, "TRAN") && !isWord(t, second, "TRANSACTION")) ||
                    (isWord(t, i, "CREATE") &&
                     (isWord(t, second, "PROC") || isWord(t, second, "PROCEDURE") || isWord(t, second, "TRIGGER") ||
                      isWord(t, second, "VIEW") || isWord(t, second, "RULE") || isWord(t, second, "DEFAULT")));
            awaitingSource = isWord(t, i, "INSERT");
        } else if (awaitingSource && depth == 0 && (isWord(t, i, "SELECT") || isWord(t, i, "VALUES") ||
                                                    isWord(t, i, "EXEC") || isWord(t, i, "EXECUTE"))) {
            awaitingSource = false;
        }
        current += k.text;
    }
    finish();
    return out;
}

bool reportsMissingTable(std::string_view procedure) {
    std::string n = lower(std::string(procedure));
    return n == "sp_statistics";
}

bool isProcedureCall(std::string_view sql, std::string* name) {
    // every statement a client sends is asked: most are not a call, told by their first word alone
    std::string_view lead = plainFirstWord(sql);
    if (!lead.empty() && !ieq(lead, "EXEC") && !ieq(lead, "EXECUTE")) return false;
    std::vector<Tok> t;
    std::string unclosed;
    if (!tokenize(sql, t, unclosed)) return false;
    std::size_t i = solid(t, 0);
    if (!isWord(t, i, "EXEC") && !isWord(t, i, "EXECUTE")) return false;
    i = solid(t, i + 1);
    if (i < t.size() && t[i].kind == Tok::variable && isPunct(t, solid(t, i + 1), "=")) i = solid(t, solid(t, i + 1) + 1);
    std::string n;
    while (i < t.size() && (t[i].kind == Tok::word || t[i].kind == Tok::quoted || isPunct(t, i, "."))) {
        if (!isPunct(t, i, ".")) n = identName(t[i]);
        ++i;
    }
    if (name) *name = n;
    return !n.empty();
}

bool findProcedure(Session& session, std::string_view name, std::vector<ProcedureParameter>& params) {
    std::string args;
    if (!readProcedure(session, name, &args, nullptr)) return false;
    std::vector<Tok> t;
    std::string unclosed;
    ServerError err;
    params.clear();
    return tokenize(args, t, unclosed) && parseParameters(t, 0, t.size(), params, err);
}

bool runProcedure(Session& session, std::string_view sql, const std::vector<ProcedureArgument>& bound,
                  ProcedureRun& run, ServerError& err) {
    err = {};
    std::vector<Tok> t;
    std::string unclosed;
    if (!tokenize(sql, t, unclosed)) return false;
    std::size_t i = solid(t, 0);
    if (!isWord(t, i, "EXEC") && !isWord(t, i, "EXECUTE")) return false;
    i = solid(t, i + 1);
    if (i < t.size() && t[i].kind == Tok::variable && isPunct(t, solid(t, i + 1), "=")) i = solid(t, solid(t, i + 1) + 1);
    std::string name = procedureName(t, i);
    if (name.empty() || !readProcedure(session, name, nullptr, nullptr)) return false;

    // The call's arguments: those written in the statement ("?" takes the next bound value), then the bound
    // ones no marker took.
    std::vector<CallArgument> args;
    if (!parseCallArguments(t, i, t.size(), args, err)) return false;
    std::vector<ProcedureArgument> given;
    std::size_t nextBound = 0;
    for (CallArgument& a : args) {
        if (!a.variable.empty()) return err = message(137, "@" + a.variable), false;
        if (a.marker) {
            if (nextBound >= bound.size()) return err = message(201, a.arg.name.empty() ? "?" : "@" + a.arg.name), false;
            a.arg.value = bound[nextBound].value;
            a.arg.output = a.arg.output || bound[nextBound].output;
            ++nextBound;
        }
        given.push_back(a.arg);
    }
    for (; nextBound < bound.size(); ++nextBound) given.push_back(bound[nextBound]);
    return runStored(session, name, given, run, err, 1);
}

bool runMessage(Session& session, std::string_view sql, Message& out, ServerError& err) {
    err = {};
    // most statements name neither word: they are passed over without splitting them into tokens
    std::string_view lead = plainFirstWord(sql);
    if (!lead.empty() && !ieq(lead, "PRINT") && !ieq(lead, "RAISERROR")) return false;
    auto names = [&](std::string_view word) {
        return std::search(sql.begin(), sql.end(), word.begin(), word.end(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               }) != sql.end();
    };
    if (!names("print") && !names("raiserror")) return false;
    std::vector<Tok> t;
    std::string unclosed;
    if (!tokenize(sql, t, unclosed)) return false;
    std::size_t i = solid(t, 0);
    if (!isWord(t, i, "PRINT") && !isWord(t, i, "RAISERROR")) return false;
    std::map<std::string, ProcedureRunner::Var> vars;
    ProcedureRun run;
    ProcedureRunner runner(session, t, vars, run, err);
    if (!runner.one(i)) return false;
    i = solid(t, i);
    if (i < t.size()) return err = message(102, t[i].text), false;
    if (run.messages.empty()) return err = message(102, t[solid(t, 0)].text), false;
    out = run.messages.front().message;
    return true;
}

}  // namespace dbserver::sybase

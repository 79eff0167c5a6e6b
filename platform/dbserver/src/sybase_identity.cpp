// IDENTITY columns of the Transact-SQL dialect: a column the server numbers itself.
//
// A table has at most one. Its declared type keeps the word (the engine's column is "int identity", "numeric
// identity(10, 0)", "int identity(100, 5)" for a seed and increment of SQL Server's IDENTITY(100, 5)), so every
// describe and the catalog see it. The column is NOT NULL in the engine: every INSERT that leaves it out is
// rewritten to give it zv_syb_identity(...), the next number (the seed for an empty table, else the last number
// plus the increment), which also becomes the session's @@identity. A value of the user's own is refused (544)
// unless SET IDENTITY_INSERT is ON for the table; an UPDATE of the column is refused (8102).
#include "sybase_dialect.h"

#include <cstdint>

namespace dbserver::sybase {

namespace {

bool isIntegerType(const std::string& base) {
    return base == "int" || base == "integer" || base == "smallint" || base == "tinyint";
}

bool isDecimalType(const std::string& base) { return base == "numeric" || base == "decimal" || base == "dec"; }

// A signed whole number at i ("-5", "+3", "7"); i is left after it.
bool readWhole(const std::vector<Tok>& t, std::size_t& i, std::int64_t& out) {
    i = solid(t, i);
    bool negative = false;
    if (isPunct(t, i, "-") || isPunct(t, i, "+")) {
        negative = isPunct(t, i, "-");
        i = solid(t, i + 1);
    }
    if (i >= t.size() || t[i].kind != Tok::number || t[i].text.find_first_not_of("0123456789") != std::string::npos ||
        t[i].text.size() > 18)
        return false;
    out = std::stoll(t[i].text);
    if (negative) out = -out;
    ++i;
    return true;
}

// The index of the ")" that closes the "(" at open (t.size() when none does).
std::size_t closing(const std::vector<Tok>& t, std::size_t open) {
    int depth = 0;
    for (std::size_t k = open; k < t.size(); ++k) {
        if (isPunct(t, k, "(")) ++depth;
        else if (isPunct(t, k, ")") && --depth == 0) return k;
    }
    return t.size();
}

std::string joined(const std::vector<Tok>& t, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t k = from; k < to && k < t.size(); ++k) s += t[k].text;
    return s;
}

// One column definition [b, e) of a CREATE TABLE with IDENTITY at `at`, written as the engine keeps it; false
// with err when the column cannot be one.
bool identityColumn(const std::vector<Tok>& t, std::size_t b, std::size_t e, std::size_t at, std::string& out,
                    ServerError& err) {
    std::string name = identName(t[b]);
    auto refuse = [&] { return err = message(2749, name), false; };
    std::size_t ty = solid(t, b + 1);
    if (ty >= at || t[ty].kind != Tok::word) return refuse();
    std::string base = lower(t[ty].text);
    bool integer = isIntegerType(base);
    if (!integer && !isDecimalType(base)) return refuse();
    std::int64_t precision = 18, scale = 0;
    std::size_t i = solid(t, ty + 1);
    if (isPunct(t, i, "(")) {  // a decimal's precision and scale, which must be 0
        if (integer || !readWhole(t, ++i, precision) || precision <= 0 || precision > 38) return refuse();
        i = solid(t, i);
        if (isPunct(t, i, ",") && !readWhole(t, ++i, scale)) return refuse();
        i = solid(t, i);
        if (!isPunct(t, i, ")") || scale != 0) return refuse();
        ++i;
    }
    // IDENTITY [(seed, increment)]
    std::int64_t seed = 1, step = 1;
    std::size_t identityEnd = at + 1;
    std::size_t k = solid(t, at + 1);
    if (isPunct(t, k, "(")) {
        ++k;
        if (!readWhole(t, k, seed) || !isPunct(t, (k = solid(t, k)), ",") || !readWhole(t, ++k, step) ||
            !isPunct(t, (k = solid(t, k)), ")") || step == 0)
            return refuse();
        identityEnd = k + 1;
    }
    // a numeric identity numbers from 1 by 1: its type's arguments are its precision
    if (!integer && (seed != 1 || step != 1)) return refuse();
    out = t[b].text + " " + t[ty].text + " identity";
    if (!integer) out += "(" + std::to_string(precision) + ", 0)";
    else if (seed != 1 || step != 1) out += "(" + std::to_string(seed) + ", " + std::to_string(step) + ")";
    out += " NOT NULL";
    // the column's other constraints, but NULL and NOT NULL: it is never NULL
    for (std::size_t c = i; c < e; ++c) {
        if (c == at) {
            c = identityEnd - 1;
            continue;
        }
        if (isWord(t, c, "NOT") && isWord(t, solid(t, c + 1), "NULL")) {
            c = solid(t, c + 1);
            continue;
        }
        if (isWord(t, c, "NULL")) return refuse();
        out += t[c].text;
    }
    return true;
}

// The end of the table name that starts at nb: names joined by dots (db..t, owner.t, #t).
std::size_t nameEnd(const std::vector<Tok>& t, std::size_t nb) {
    if (nb >= t.size() || (t[nb].kind != Tok::word && t[nb].kind != Tok::quoted)) return nb;
    std::size_t e = nb + 1;
    while (e < t.size() && isPunct(t, e, ".")) {
        while (e < t.size() && isPunct(t, e, ".")) ++e;
        if (e < t.size() && (t[e].kind == Tok::word || t[e].kind == Tok::quoted)) ++e;
    }
    return e;
}

// The table a statement names at [nb, ne), and its identity column; false when it has none.
struct IdentityTable {
    std::string schema;  // as the engine names it; "" when the name has none
    std::string table;
    std::string column;
    std::string type;                 // the identity column's, as the engine keeps it
    std::vector<std::string> others;  // the other columns, in order
};

bool identityTable(Session& s, const std::vector<Tok>& t, std::size_t nb, std::size_t ne, const EngineText& engine,
                   IdentityTable& out, ServerError& err) {
    std::string name;
    if (nb >= ne || !engine(nb, ne, name, err)) return false;
    std::vector<Tok> n;
    if (!tokens::tokenize(name, n, tokens::kEngineRules)) return false;
    std::vector<std::string> parts;
    for (const Tok& k : n)
        if (k.kind == Tok::word || k.kind == Tok::quoted)
            parts.push_back(k.kind == Tok::quoted ? tokens::unquote(k) : k.text);
        else if (k.kind != Tok::space && !(k.kind == Tok::punct && k.text == "."))
            return false;
    if (parts.empty() || parts.size() > 2) return false;
    out.table = parts.back();
    out.schema = parts.size() == 2 ? parts.front() : "";
    std::vector<Value> args{Value::ofText(out.table)};
    if (!out.schema.empty()) args.push_back(Value::ofText(out.schema));
    ServerError ignored;  // a table the engine does not know has no identity: the statement reports it
    s.engineQuery(std::string("SELECT name, type FROM pragma_table_info(?1") + (out.schema.empty() ? ")" : ", ?2)"),
                  args,
                  [&](const std::vector<Value>& r) {
                      if (out.column.empty() && identityOfType(r[1].asText()))
                          out.column = r[0].asText(), out.type = r[1].asText();
                      else
                          out.others.push_back(r[0].asText());
                  },
                  ignored);
    return !out.column.empty();
}

std::string insertKey(const IdentityTable& it) { return lower(it.schema.empty() ? "main" : it.schema) + "." + lower(it.table); }

// Whether token k is the column's name (as a column list or an assignment names it, alone or after a qualifier).
bool namesColumn(const std::vector<Tok>& t, std::size_t k, const std::string& column) {
    return (t[k].kind == Tok::word || t[k].kind == Tok::quoted) && ieq(identName(t[k]), column);
}

}  // namespace

bool identityOfType(std::string_view declared, IdentityNumbers* numbers) {
    std::string d = lower(exact::exactDeclType(declared));
    std::size_t at = d.find(" identity");
    if (at == std::string::npos) return false;
    std::size_t after = at + 9;
    if (after < d.size() && d[after] != '(' && d[after] != ' ') return false;
    if (!numbers) return true;
    std::string base = d.substr(0, at);
    long long a = 1, b = 1;
    std::size_t paren = d.find('(', after);
    bool args = paren != std::string::npos && std::sscanf(d.c_str() + paren + 1, "%lld , %lld", &a, &b) == 2;
    IdentityNumbers n;
    if (isIntegerType(base)) {
        if (args) n.seed = a, n.step = b;
        n.high = base == "tinyint" ? 255 : base == "smallint" ? 32767 : 2147483647;
        n.low = base == "tinyint" ? 0 : -n.high - 1;
    } else {
        // a decimal of p digits, as many as a 64-bit number holds at most
        n.high = 1;
        for (long long p = args ? a : 18; p > 0 && n.high <= INT64_MAX / 10; --p) n.high *= 10;
        n.high -= 1;
        n.low = -n.high;
    }
    *numbers = n;
    return true;
}

std::string withoutIdentity(std::string_view declared) {
    std::string d(declared);
    std::size_t at = lower(d).find(" identity");
    if (at == std::string::npos) return d;
    std::string base = lower(d.substr(0, at));
    // an integer type's arguments are its seed and increment, not its own
    if (isIntegerType(base)) return d.substr(0, at);
    d.erase(at, 9);
    return d;
}

bool rewriteIdentityDefinition(const std::vector<Tok>& t, std::size_t first, std::string& sql, ServerError& err) {
    sql.clear();
    std::size_t open = first;
    while (open < t.size() && !isPunct(t, open, "(")) ++open;
    std::size_t close = closing(t, open);
    if (close >= t.size()) return true;
    std::string out = joined(t, 0, open + 1);
    int identities = 0;
    for (std::size_t b = open + 1; b < close;) {
        // the column definition [b, e): up to the next "," of the list
        std::size_t e = b;
        int depth = 0, identityAt = -1;
        for (; e < close; ++e) {
            if (isPunct(t, e, "(")) ++depth;
            else if (isPunct(t, e, ")")) --depth;
            else if (depth == 0 && isPunct(t, e, ",")) break;
            else if (depth == 0 && isWord(t, e, "IDENTITY") && identityAt < 0) identityAt = static_cast<int>(e);
        }
        std::size_t name = solid(t, b);
        bool column = name < e && (t[name].kind == Tok::word || t[name].kind == Tok::quoted) &&
                      !isWord(t, name, "CONSTRAINT") && !isWord(t, name, "PRIMARY") && !isWord(t, name, "UNIQUE") &&
                      !isWord(t, name, "CHECK") && !isWord(t, name, "FOREIGN");
        if (column && identityAt > static_cast<int>(name)) {
            if (++identities > 1) {
                std::size_t n = solid(t, solid(t, first + 1) + 1);
                err = message(2744, n < t.size() ? identName(t[n]) : "");
                return false;
            }
            std::string def;
            if (!identityColumn(t, name, e, static_cast<std::size_t>(identityAt), def, err)) return false;
            out += joined(t, b, name) + def;
        } else {
            out += joined(t, b, e);
        }
        if (e < close) out += ",";
        b = e + 1;
    }
    if (identities == 0) return true;
    sql = out + joined(t, close, t.size());
    return true;
}

bool rewriteIdentityInsert(Session& s, const std::vector<Tok>& t, std::size_t first, const EngineText& engine,
                           std::string& sql, ServerError& err) {
    sql.clear();
    std::size_t nb = solid(t, first + 1);
    if (isWord(t, nb, "INTO")) nb = solid(t, nb + 1);
    std::size_t ne = nameEnd(t, nb);
    IdentityTable it;
    if (!identityTable(s, t, nb, ne, engine, it, err)) return !err;
    std::size_t list = solid(t, ne), listEnd = t.size();
    if (isPunct(t, list, "(") && !isWord(t, solid(t, list + 1), "SELECT")) listEnd = closing(t, list);
    else list = t.size();
    bool named = false;
    if (list < t.size())
        for (std::size_t k = list + 1; k < listEnd; ++k) named = named || namesColumn(t, k, it.column);
    bool on = false;
    withState(s, [&](State& st) { on = st.identityInsert == insertKey(it); });
    if (named && !on) return err = message(544, it.table), false;
    if (named) return true;  // the user's own number, as IDENTITY_INSERT allows
    if (on) return err = message(8101, it.table), false;
    std::size_t source = solid(t, list < t.size() ? listEnd + 1 : ne);
    bool values = isWord(t, source, "VALUES"), select = isWord(t, source, "SELECT");
    if (!values && !select) return true;  // EXEC, DEFAULT VALUES: the engine refuses the missing number
    std::string next = "zv_syb_identity(" + literal(it.schema) + ", " + literal(it.table) + ", " +
                       literal(it.column) + ", " + literal(it.type) + ")";
    // the column list: the one given, or every other column, with the identity column last
    if (list < t.size()) {
        sql = joined(t, 0, listEnd) + ", " + quoteName(it.column) + joined(t, listEnd, source);
    } else {
        std::string columns;
        for (const std::string& c : it.others) columns += quoteName(c) + ", ";
        sql = joined(t, 0, ne) + " (" + columns + quoteName(it.column) + ") " + joined(t, solid(t, ne), source);
    }
    if (select) {
        std::string rest = joined(t, source, t.size());
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == ';' || rest.back() == '\n')) rest.pop_back();
        sql += "SELECT *, " + next + " FROM (" + rest + ")";
        return true;
    }
    // each row of VALUES gets the next number
    int depth = 0;
    for (std::size_t k = source; k < t.size(); ++k) {
        if (isPunct(t, k, "(")) ++depth;
        if (isPunct(t, k, ")") && --depth == 0) sql += ", " + next;
        sql += t[k].text;
    }
    return true;
}

bool checkIdentityUpdate(Session& s, const std::vector<Tok>& t, std::size_t first, const EngineText& engine,
                         ServerError& err) {
    std::size_t nb = solid(t, first + 1);
    std::size_t ne = nameEnd(t, nb);
    IdentityTable it;
    if (!identityTable(s, t, nb, ne, engine, it, err)) return !err;
    int depth = 0;
    bool inSet = false;
    for (std::size_t k = ne; k < t.size(); ++k) {
        if (isPunct(t, k, "(")) ++depth;
        else if (isPunct(t, k, ")")) --depth;
        else if (depth != 0) continue;
        else if (isWord(t, k, "SET")) inSet = true;
        else if (isWord(t, k, "FROM") || isWord(t, k, "WHERE")) break;
        else if (inSet && namesColumn(t, k, it.column) && isPunct(t, solid(t, k + 1), "="))
            return err = message(8102, it.column), false;
    }
    return true;
}

bool setIdentityInsert(Session& s, const std::vector<Tok>& t, std::size_t first, const EngineText& engine,
                       bool& handled, ServerError& err) {
    std::size_t w = solid(t, first + 1);
    handled = isWord(t, w, "IDENTITY_INSERT");
    if (!handled) return true;
    std::size_t nb = solid(t, w + 1), ne = nameEnd(t, nb);
    std::size_t v = solid(t, ne);
    bool on = isWord(t, v, "ON");
    if ((!on && !isWord(t, v, "OFF")) || solid(t, v + 1) < t.size())
        return err = message(102, v < t.size() ? t[v].text : "IDENTITY_INSERT"), false;
    IdentityTable it;
    if (!identityTable(s, t, nb, ne, engine, it, err)) {
        if (!err) err = message(8106, nb < ne ? identName(t[ne - 1]) : "");
        return false;
    }
    std::string key = insertKey(it), held;
    withState(s, [&](State& st) { held = st.identityInsert; });
    if (on && !held.empty() && held != key) return err = message(8107, held), false;
    withState(s, [&](State& st) {
        if (on) st.identityInsert = key;
        else if (st.identityInsert == key) st.identityInsert.clear();
    });
    return true;
}

}  // namespace dbserver::sybase

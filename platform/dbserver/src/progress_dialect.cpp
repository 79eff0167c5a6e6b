// The PROGRESS dialect: hyphenated names ("_File-Name", "Can\-Do"), array elements ("name[3]"), the schema
// tables _File, _Field, _Index, _Index-Field and _View of every database as temporary views, RECID, CAN-DO and
// the PROGRESS functions the driver's escapes produce, dates as month/day/year literals, and server messages
// that end in their number in parentheses.
//
// Rewrites happen on tokens outside quoted text and comments. Statements the engine has but the server does not
// (ATTACH, PRAGMA, VACUUM, ...) are refused, as are names in the engine's own schemas (temp., zv_dict.).
#include <dbserver/exact_number.h>
#include <dbserver/progress.h>
#include <dbserver/text_length.h>

#include "access.h"
#include "dialect_text.h"
#include "dialect_callbacks.h"
#include "dialect_tokens.h"
#include "engine_fault.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <string>
#include <vector>

namespace dbserver::progress {

ColumnType describeDeclared(std::string_view declared) {
    std::string d = text::upper(exact::exactDeclType(declared));
    int a = -1, b = -1;
    std::size_t paren = d.find('(');
    if (paren != std::string::npos && std::sscanf(d.c_str() + paren, "(%d , %d", &a, &b) < 1) a = -1;
    std::string base = d.substr(0, paren);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    auto is = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return base == n; });
    };
    ColumnType t;
    if (is({"INTEGER", "INT", "SMALLINT", "TINYINT", "BIGINT"})) {
        t.type = 4, t.length = 4, t.precision = 10;
    } else if (is({"RECID"})) {
        t.type = 6, t.length = 4, t.precision = 10;
    } else if (is({"DECIMAL", "DEC", "NUMERIC", "NUMBER"})) {
        t.type = 3, t.length = 53, t.precision = a > 0 ? std::min(a, 50) : 10;
        t.scale = b >= 0 ? std::min(b, 50) : 0;
    } else if (is({"FLOAT", "REAL", "DOUBLE", "DOUBLE PRECISION"})) {
        t.type = 3, t.length = 53, t.precision = 20, t.scale = 10;
    } else if (is({"LOGICAL", "BIT", "BOOLEAN"})) {
        t.type = -2, t.length = 1, t.precision = 1;
    } else if (is({"DATE"})) {
        t.type = -1, t.length = 13, t.precision = 10;
    } else {
        constexpr int kLongest = 32767;
        bool isLong = base.rfind("LONG", 0) == 0 && (base.size() == 4 || base[4] == ' ');
        t.type = 1;
        t.characters = isLong ? kLongest : a > 0 ? std::min(a, kLongest) : 255;
        t.length = static_cast<int>(textlen::octetsFor(t.characters));
    }
    return t;
}

namespace {

using text::ieq;
using text::literal;
using text::upper;

// Whether the word at i stands where a column definition's type does: right after the column's name, which
// follows "(" or "," of the column list (or ADD [COLUMN] of an ALTER TABLE).
bool isTypePosition(const std::vector<tokens::Tok>& t, std::size_t i) {
    using tokens::isPunct, tokens::isWord, tokens::Tok;
    std::size_t name = tokens::solidBefore(t, i);
    if (name >= t.size() || (t[name].kind != Tok::word && t[name].kind != Tok::quoted)) return false;
    std::size_t lead = tokens::solidBefore(t, name);
    return lead < t.size() && (isPunct(t, lead, "(") || isPunct(t, lead, ",") || isWord(t, lead, "ADD") ||
                               isWord(t, lead, "COLUMN"));
}

// ---------------------------------------------------------------------------------------------- exact numbers

// PROGRESS keeps every column that is not a number, date or logical as CHARACTER: 255 characters unless declared
// longer, and never more than its clients read (32,767). Its DECIMAL holds 50 digits. A value longer than its
// column has a number of its own (1483), so a client can tell it from any other failure; the engine's words for
// the other faults are mapped like its other errors.
constexpr const char* kCharacterTypes[] = {"CHARACTER", "CHAR", "VARCHAR"};
constexpr exact::DefaultLength kDefaultLengths[] = {{255, kCharacterTypes}};
constexpr int kValueTooLong = 1483;
constexpr const char* kValueTooLongText = "** The value is too long for its column.";
// The types PROGRESS keeps as something other than CHARACTER; a type's first word decides.
constexpr const char* kOtherTypes[] = {
    "INTEGER", "INT", "SMALLINT", "TINYINT", "BIGINT", "RECID", "DECIMAL", "DEC", "NUMERIC", "NUMBER",
    "FLOAT", "REAL", "DOUBLE", "LOGICAL", "BIT", "BOOLEAN", "DATE",
};
const exact::Rules kNumberRules{
    .widestDigits = exact::kMaxDigits,
    .defaultLengths = kDefaultLengths,
    .longestCharacter = 32767,
    .otherTypes = kOtherTypes,
    .faults = {{}, {}, {kValueTooLong, kValueTooLongText}, {}, {}},
};
[[maybe_unused]] const bool kNumberRulesRegistered = (exact::registerRules("progress", &kNumberRules), true);

// ---------------------------------------------------------------------------------------------- messages

struct MessageRow {
    int code;
    const char* text;  // "%s" takes the detail
};

// A record locked by another session past the lock timeout.
constexpr int kRecordLocked = 2624;

constexpr MessageRow kMessages[] = {
    {110, "** %s already exists with the same unique key."},
    {132, "** %s already exists."},
    {138, "** Column %s is not in the table."},
    {223, "** Incompatible data types in expression or assignment: %s"},
    {247, "** Unable to understand the statement near: %s"},
    {275, "** %s"},
    {710, "** Userid/Password is incorrect."},
    {962, "** Table %s is not in the database."},
    {963, "** The number of values does not match the number of columns."},
    {1006, "** The database %s is not known to the server."},
    {1217, "** Index %s already exists."},
    {1253, "** No database is connected."},
    {1480, "** The statement was cancelled."},
    {1423, "** The server could not run the statement: %s"},
    {1432, "** Unable to reach an OID/OIB server for service %s."},
    {kValueTooLong, kValueTooLongText},
    {1986, "** Index %s is not in the database."},
    {kRecordLocked, "** A record the statement needs is in use by another user; it was not released in time."},
    {7512, "** Access denied (Authorization failed): %s."},
};

// The server's number and detail for each kind of engine failure. A constraint failure is 110 (a unique key)
// or 275 (any other), which clients read as an integrity violation.
constexpr fault::Row kFaults[] = {
    {fault::Kind::unique, 110, "{t}"},
    {fault::Kind::primaryKey, 110, "{t}"},
    {fault::Kind::notNull, 275, "{c} is mandatory, but has a value of ?"},
    {fault::Kind::check, 275, "The row fails the validation {i}"},
    {fault::Kind::foreignKey, 275, "The row has no parent record, or a parent record still has child records"},
    {fault::Kind::noTable, 962, "{t}"},
    {fault::Kind::noColumn, 138, "{c}"},
    {fault::Kind::noFunction, 247, "{i}"},
    {fault::Kind::noIndex, 1986, "{i}"},
    {fault::Kind::exists, 132, "{i}"},
    {fault::Kind::indexExists, 1217, "{i}"},
    {fault::Kind::tooFewValues, 963, ""},
    {fault::Kind::tooManyValues, 963, ""},
    {fault::Kind::syntax, 247, "{n}"},
    {fault::Kind::incomplete, 247, "end of statement"},
    {fault::Kind::tooComplex, 1423, "the statement is too complex"},
    {fault::Kind::outOfRange, 1423, "a number is out of range"},
    {fault::Kind::mismatch, 223, "a value of another data type"},
    {fault::Kind::busy, kRecordLocked, ""},
    {fault::Kind::readOnly, 1423, "the database is read-only"},
    {fault::Kind::interrupted, 1480, ""},
    {fault::Kind::refused, 7512, "no privilege"},
};

// ---------------------------------------------------------------------------------------------- session state

// A session's primary database (what its client connected to); the session owns it (Session::dialectState).
struct State : DialectState {
    std::string primary;
};

// ---------------------------------------------------------------------------------------------- functions

Session* sessionOf(sqlite3_context* ctx) { return static_cast<Session*>(callbacks::data(ctx)); }

std::string textArg(sqlite3_value* v) {
    const unsigned char* t = sqlite3_value_text(v);
    return t ? reinterpret_cast<const char*>(t) : "";
}

bool anyNull(int n, sqlite3_value** a) {
    for (int i = 0; i < n; ++i)
        if (sqlite3_value_type(a[i]) == SQLITE_NULL) return true;
    return false;
}

void resultText(sqlite3_context* ctx, const std::string& s) {
    sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// One entry of a CAN-DO list matches a user: "*" everyone, "x*" a prefix, otherwise the id (without case).
bool canDoEntry(std::string_view entry, std::string_view user) {
    if (entry == "*") return true;
    if (!entry.empty() && entry.back() == '*')
        return user.size() >= entry.size() - 1 && ieq(user.substr(0, entry.size() - 1), entry.substr(0, entry.size() - 1));
    return ieq(entry, user);
}

// CAN-DO(list, user): the first entry that matches decides; "!entry" refuses.
void fnCanDo(sqlite3_context* ctx, int n, sqlite3_value** a) {
    if (anyNull(n, a)) return sqlite3_result_int(ctx, 0);
    std::string list = textArg(a[0]), user = n > 1 ? textArg(a[1]) : sessionOf(ctx)->user();
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        std::string e = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!e.empty() && e.front() == ' ') e.erase(0, 1);
        while (!e.empty() && e.back() == ' ') e.pop_back();
        bool refuse = !e.empty() && e[0] == '!';
        if (refuse) e.erase(0, 1);
        if (!e.empty() && canDoEntry(e, user)) return sqlite3_result_int(ctx, refuse ? 0 : 1);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    sqlite3_result_int(ctx, 0);
}

void fnAsc(sqlite3_context* ctx, int n, sqlite3_value** a) {
    if (anyNull(n, a)) return sqlite3_result_null(ctx);
    std::string s = textArg(a[0]);
    sqlite3_result_int(ctx, s.empty() ? -1 : static_cast<unsigned char>(s[0]));
}

void fnFill(sqlite3_context* ctx, int n, sqlite3_value** a) {
    if (anyNull(n, a)) return sqlite3_result_null(ctx);
    std::string s = textArg(a[0]), out;
    sqlite3_int64 count = sqlite3_value_int64(a[1]);
    if (count < 0 || static_cast<sqlite3_int64>(s.size()) * count > 1000000)
        return sqlite3_result_error(ctx, "FILL count out of range", -1);
    for (sqlite3_int64 i = 0; i < count; ++i) out += s;
    resultText(ctx, out);
}

// EXP(base, exponent) is base raised to the exponent; LOG(x) the natural logarithm, LOG(x, base) to that base.
void fnExp(sqlite3_context* ctx, int n, sqlite3_value** a) {
    if (anyNull(n, a)) return sqlite3_result_null(ctx);
    double r = n == 1 ? std::exp(sqlite3_value_double(a[0])) : std::pow(sqlite3_value_double(a[0]), sqlite3_value_double(a[1]));
    sqlite3_result_double(ctx, r);
}

void fnLog(sqlite3_context* ctx, int n, sqlite3_value** a) {
    if (anyNull(n, a)) return sqlite3_result_null(ctx);
    double x = sqlite3_value_double(a[0]);
    if (x <= 0) return sqlite3_result_null(ctx);
    double r = std::log(x);
    if (n == 2) {
        double b = sqlite3_value_double(a[1]);
        if (b <= 0 || b == 1) return sqlite3_result_null(ctx);
        r /= std::log(b);
    }
    sqlite3_result_double(ctx, r);
}

void fnToday(sqlite3_context* ctx, int, sqlite3_value**) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    resultText(ctx, isoDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
}

// DAY, MONTH, YEAR and WEEKDAY (1 Sunday .. 7 Saturday) of a date.
template <int Part>
void fnDatePart(sqlite3_context* ctx, int n, sqlite3_value** a) {
    int y, m, d;
    if (anyNull(n, a) || !parseIsoDate(textArg(a[0]), y, m, d)) return sqlite3_result_null(ctx);
    if (Part == 0) return sqlite3_result_int(ctx, d);
    if (Part == 1) return sqlite3_result_int(ctx, m);
    if (Part == 2) return sqlite3_result_int(ctx, y);
    // Zeller-free: days since a known Sunday (1970-01-04) by the civil calendar
    int yy = m <= 2 ? y - 1 : y;
    int era = (yy >= 0 ? yy : yy - 399) / 400;
    int yoe = yy - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long days = static_cast<long>(era) * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    long wd = ((days + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday (4)
    sqlite3_result_int(ctx, static_cast<int>(wd) + 1);
}

void fnVersion(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, sessionOf(ctx)->server().banner()); }

// ---------------------------------------------------------------------------------------------- tokens

using tokens::isPunct;
using tokens::isWord;
using tokens::solid;
using tokens::Tok;

// A word starts with a letter, "_" or a byte from 0x80 on. A hyphen joins two words when it stands between them
// without blanks ("_File-Name"), as does an escaped one ("_File\-Name"); "name[3]" is one word. "1e-5" is one
// number, "?" a marker, every other character its own punctuation. An unclosed block comment is an error.
const tokens::TokenRules kRules{.wordStarts = "_",
                                .hyphenatedNames = true,
                                .subscripts = true,
                                .signedExponents = true,
                                .markers = true,
                                .openCommentRunsToEnd = false};

bool tokenize(std::string_view s, std::vector<Tok>& out) { return tokens::tokenize(s, out, kRules); }

// The schema tables, by their upper-case names.
constexpr const char* kSchemaTables[] = {"_FILE", "_FIELD", "_INDEX", "_INDEX-FIELD", "_VIEW"};
const char* schemaTable(std::string_view word) {
    std::string u = upper(word);
    for (const char* s : kSchemaTables)
        if (u == s) return s;
    return nullptr;
}
// The canonical spelling used as the view's alias.
std::string schemaAlias(const char* table) {
    if (!std::strcmp(table, "_FILE")) return "_File";
    if (!std::strcmp(table, "_FIELD")) return "_Field";
    if (!std::strcmp(table, "_INDEX")) return "_Index";
    if (!std::strcmp(table, "_INDEX-FIELD")) return "_Index-Field";
    return "_View";
}
std::string viewName(std::string_view database, const char* table) {
    return "zv_pro_" + upper(database) + "_" + schemaAlias(table);
}

// Functions of the server, by name, as the engine names them.
const char* engineFunction(std::string_view word) {
    static const std::map<std::string, const char*> names{
        {"CAN-DO", "zv_pro_can_do"}, {"LEFT-TRIM", "ltrim"},       {"RIGHT-TRIM", "rtrim"},
        {"ASC", "zv_pro_asc"},       {"CHR", "char"},              {"LC", "lower"},
        {"CAPS", "upper"},           {"FILL", "zv_pro_fill"},      {"ABSOLUTE", "abs"},
        {"EXP", "zv_pro_exp"},       {"LOG", "zv_pro_log"},        {"SUBSTRING", "substr"},
        {"DAY", "zv_pro_day"},       {"WEEKDAY", "zv_pro_weekday"}, {"MONTH", "zv_pro_month"},
        {"YEAR", "zv_pro_year"},
    };
    auto it = names.find(upper(word));
    return it == names.end() ? nullptr : it->second;
}

// zv_pro_type(declared): a column's type as the schema table _Field shows it: a CHARACTER column as
// "character(n)", n the bytes its clients describe it with (the length its values take in a client's buffer); any
// other type as it was declared.
void fnFieldType(sqlite3_context* ctx, int, sqlite3_value** argv) {
    std::string declared = exact::exactDeclType(textArg(argv[0]));
    ColumnType t = describeDeclared(declared);
    std::string shown = t.type == 1 ? "character(" + std::to_string(t.length) + ")" : declared;
    sqlite3_result_text(ctx, shown.c_str(), static_cast<int>(shown.size()), SQLITE_TRANSIENT);
}

class ProgressDialect final : public Dialect {
public:
    const char* name() const override { return "progress"; }
    // User and database names are kept as they are created (logons compare them exactly).
    bool upperCaseNames() const override { return false; }

    std::string banner(std::string_view configured) const override {
        return configured.empty() ? "8.3B" : std::string(configured);
    }

    bool install(Session& session, ServerError& err) const override {
        sqlite3* db = session.engine();
        struct Fn {
            const char* name;
            int args;
            void (*fn)(sqlite3_context*, int, sqlite3_value**);
        };
        const Fn fns[] = {
            {"zv_pro_can_do", 2, fnCanDo},          {"zv_pro_can_do", 1, fnCanDo},
            {"zv_pro_asc", 1, fnAsc},               {"zv_pro_fill", 2, fnFill},
            {"zv_pro_exp", 1, fnExp},               {"zv_pro_exp", 2, fnExp},
            {"zv_pro_log", 1, fnLog},               {"zv_pro_log", 2, fnLog},
            {"zv_pro_today", 0, fnToday},           {"zv_pro_day", 1, fnDatePart<0>},
            {"zv_pro_month", 1, fnDatePart<1>},     {"zv_pro_year", 1, fnDatePart<2>},
            {"zv_pro_weekday", 1, fnDatePart<3>},   {"zv_pro_version", 0, fnVersion},
            {"zv_pro_type", 1, fnFieldType},
        };
        for (const Fn& f : fns)
            if (callbacks::function(db, f.name, f.args, SQLITE_UTF8, &session, f.fn) != SQLITE_OK) {
                err = message(1423, sqlite3_errmsg(db));
                return false;
            }
        session.setDialectState(std::make_unique<State>());
        sqlite3_exec(db, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr);
        // The schema tables of every database the session reaches.
        std::vector<std::pair<std::string, std::string>> dbs{{session.user(), "main"}};
        for (const std::string& o : session.otherOwners()) dbs.push_back({o, o});
        for (const auto& [name, schema] : dbs)
            if (!createSchemaViews(session, name, schema, err)) return false;
        return true;
    }

    bool rewrite(Session& session, std::string_view sql, std::string& out, ServerError& err) const override {
        std::vector<Tok> t;
        if (!tokenize(sql, t)) {
            err = message(247, sql.substr(0, 40));
            return false;
        }
        std::size_t first = solid(t, 0);
        // GRANT and REVOKE change the dictionary's privileges; the server checks who may.
        if (isWord(t, first, "GRANT") || isWord(t, first, "REVOKE"))
            return session.privilegeStatement(sql, out, err);
        if (first < t.size() && t[first].kind == Tok::word) {
            static const char* refused[] = {"ATTACH", "DETACH", "PRAGMA", "VACUUM", "BEGIN", "END", "DECLARE",
                                            "REINDEX", "ANALYZE"};
            for (const char* r : refused)
                if (ieq(t[first].text, r)) {
                    err = message(247, t[first].text);
                    return false;
                }
        }
        out.clear();
        const bool definition = isWord(t, first, "CREATE") || isWord(t, first, "ALTER");
        std::string primary = primaryDatabase(session);
        std::optional<std::set<std::string>> textColumns;  // "+" joins text: the statement's character columns
        std::size_t lastJoin = t.size();
        for (std::size_t i = 0; i < t.size(); ++i) {
            const Tok& k = t[i];
            std::size_t nx = solid(t, i + 1);
            if (k.kind == Tok::string) {
                out += dateLiteral(k.text);
                continue;
            }
            if (k.kind == Tok::quoted) {
                std::string inner = k.text.substr(1, k.text.size() - 2);
                if ((ieq(inner, "temp") || ieq(inner, "zv_dict")) && isPunct(t, nx, ".")) {
                    err = message(962, inner);
                    return false;
                }
                out += k.text;
                continue;
            }
            // "+" between character values joins them, as the server did
            if (isPunct(t, i, "+")) {
                if (!textColumns) textColumns = tokens::characterColumns(session.engine(), t);
                if (tokens::plusJoinsText(t, i, lastJoin, *textColumns)) {
                    out += "||";
                    lastJoin = i;
                    continue;
                }
            }
            if (k.kind != Tok::word) {
                if (k.kind == Tok::space && (out.empty() || out.back() == ' ')) continue;
                out += k.text;
                continue;
            }
            std::string u = upper(k.text);
            bool afterDot = false;
            for (std::size_t p = i; p > 0;) {
                --p;
                if (t[p].kind == Tok::space) continue;
                afterDot = isPunct(t, p, ".");
                break;
            }
            if ((u == "TEMP" || u == "ZV_DICT" || u.rfind("SQLITE_", 0) == 0) && isPunct(t, nx, ".")) {
                err = message(962, k.text);
                return false;
            }
            // FOR READ ONLY: the engine's cursors never write
            if (u == "FOR" && isWord(t, nx, "READ") && isWord(t, solid(t, nx + 1), "ONLY")) {
                i = solid(t, nx + 1);
                continue;
            }
            // RECID(table): the row's id
            if (u == "RECID" && isPunct(t, nx, "(")) {
                std::size_t a = solid(t, nx + 1), b = solid(t, a + 1);
                std::string table;
                std::size_t close = 0;
                if (a < t.size() && t[a].kind == Tok::word && isPunct(t, b, ")")) {
                    table = t[a].text, close = b;
                } else if (a < t.size() && t[a].kind == Tok::word && isPunct(t, b, ".")) {
                    std::size_t c = solid(t, b + 1), d = solid(t, c + 1);
                    if (c < t.size() && t[c].kind == Tok::word && isPunct(t, d, ")")) table = t[c].text, close = d;
                }
                if (!table.empty()) {
                    const char* st = schemaTable(table);
                    out += quoteName(st ? schemaAlias(st) : table) + (st ? ".zv_recid" : ".rowid");
                    i = close;
                    continue;
                }
            }
            // db.table: a database's schema (its schema tables are views)
            if (!afterDot && isPunct(t, nx, ".")) {
                std::size_t n2 = solid(t, nx + 1);
                std::string schema = schemaOfDatabase(session, k.text);
                if (!schema.empty() && n2 < t.size() && t[n2].kind == Tok::word) {
                    if (const char* st = schemaTable(t[n2].text)) {
                        out += "temp." + quoteName(viewName(k.text, st)) + " AS " + quoteName(schemaAlias(st));
                        i = n2;
                        continue;
                    }
                    out += quoteName(schema) + ".";
                    i = nx;
                    continue;
                }
            }
            if (const char* st = schemaTable(k.text); st && !afterDot) {
                if (isPunct(t, nx, ".")) {
                    out += quoteName(schemaAlias(st));  // a qualifier of a column
                } else {
                    std::string db = primary.empty() ? session.user() : primary;
                    out += "temp." + quoteName(viewName(db, st)) + " AS " + quoteName(schemaAlias(st));
                }
                continue;
            }
            if (isPunct(t, nx, "(")) {
                if (const char* f = engineFunction(k.text)) {
                    out += f;
                    continue;
                }
            }
            // FLOAT, REAL and DOUBLE [PRECISION] in a definition: PROGRESS has no floating column, and keeps
            // such a column as DECIMAL(20,10), which its clients describe as FLOAT. A value it cannot hold is
            // refused when stored, never kept as a double that no client could read back.
            if (definition && !afterDot && (u == "FLOAT" || u == "REAL" || u == "DOUBLE") &&
                isTypePosition(t, i)) {
                std::size_t end = i;
                if (u == "DOUBLE" && isWord(t, nx, "PRECISION")) end = nx;
                if (std::size_t open = solid(t, end + 1); isPunct(t, open, "(")) {
                    end = open;  // FLOAT(p): its precision goes with it
                    while (end < t.size() && !isPunct(t, end, ")")) ++end;
                }
                if (end < t.size()) {
                    out += "DECIMAL(20,10)";
                    i = end;
                    continue;
                }
            }
            if (!afterDot && u == "TODAY" && !isPunct(t, nx, "(")) {
                out += "zv_pro_today()";
                continue;
            }
            if (!afterDot && u == "PROVERSION" && !isPunct(t, nx, "(")) {
                out += "zv_pro_version()";
                continue;
            }
            if (k.text.find('-') != std::string::npos || k.text.find('[') != std::string::npos) {
                out += quoteName(k.text);
                continue;
            }
            out += k.text;
        }
        while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
        return true;
    }

    ServerError mapEngineError(int engineCode, std::string_view msg) const override {
        std::string m(msg);
        if (const exact::FaultWords* w = exact::faultWords(kNumberRules, m)) return message(w->code);
        fault::Fault f = fault::classify(engineCode, m);
        if (const fault::Row* r = fault::rowFor(kFaults, f.kind)) return message(r->code, fault::render(r->detail, f));
        return message(1423, f.text);
    }

    ServerError error(ErrorKind kind, std::string_view detail) const override {
        switch (kind) {
        case ErrorKind::logonDenied: return message(710);
        case ErrorKind::unknownService: return message(1432, detail);
        case ErrorKind::notLoggedOn: return message(1253);
        case ErrorKind::badName: return message(1006, detail);
        case ErrorKind::unsupported: return message(247, detail);
        case ErrorKind::noPrivilege: {
            fault::Refusal r = fault::readRefusal(detail);
            std::string on = r.owner.empty() ? r.object : r.owner + "." + r.object;
            return message(7512, r.privilege + (on.empty() ? "" : " on " + on));
        }
        default: break;
        }
        return message(1423, detail);
    }

    ServerError injected(int code) const override { return message(code, "injected"); }

private:
    // The temporary views of one database's schema tables. Record ids: a table's is its row in the engine's
    // catalogue; a field's and an index's are made unique within the database from the table's.
    static bool createSchemaViews(Session& session, const std::string& database, const std::string& schema,
                                  ServerError& err) {
        std::string s = quoteName(schema);
        std::string tables = "FROM " + s + ".sqlite_schema m WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite!_%' "
                             "ESCAPE '!'";
        std::string canRead = canList(session, database, "'READ', 'SELECT'");
        std::string canWrite = canList(session, database, "'INSERT', 'UPDATE', 'DELETE'");
        const std::string views[] = {
            "CREATE TEMP VIEW " + quoteName(viewName(database, "_FILE")) +
                " AS SELECT m.name AS \"_File-Name\", m.rowid AS zv_recid, m.rowid AS \"_File-Number\", " + canRead +
                " AS \"_Can-Read\", " + canWrite + " AS \"_Can-Write\", 0 AS \"_Frozen\", '' AS \"_Desc\" " + tables +
                " UNION ALL SELECT column1, column2, column2, '*', '', 1, '' FROM (VALUES ('_File', -1), "
                "('_Field', -2), ('_Index', -3), ('_Index-Field', -4), ('_View', -5))",
            "CREATE TEMP VIEW " + quoteName(viewName(database, "_FIELD")) +
                " AS SELECT m.rowid * 10000 + c.cid + 1 AS zv_recid, m.rowid AS \"_File-Recid\", c.name AS "
                "\"_Field-Name\", zv_pro_type(c.type) AS \"_Data-Type\", c.cid + 1 AS \"_Order\", "
                "c.\"notnull\" AS \"_Mandatory\" " +
                "FROM " + s + ".sqlite_schema m, pragma_table_info(m.name, " + literal(schema) + ") c WHERE m.type = "
                "'table' AND m.name NOT LIKE 'sqlite!_%' ESCAPE '!'",
            "CREATE TEMP VIEW " + quoteName(viewName(database, "_INDEX")) +
                " AS SELECT m.rowid * 10000 + 5000 + l.seq AS zv_recid, m.rowid AS \"_File-Recid\", "
                "CASE WHEN l.origin = 'pk' THEN m.name || '_pk' ELSE l.name END AS \"_Index-Name\", l.\"unique\" AS "
                "\"_Unique\", l.name AS zv_engine_name, 1 AS \"_Active\" FROM " + s + ".sqlite_schema m, "
                "pragma_index_list(m.name, " + literal(schema) + ") l WHERE m.type = 'table'",
            "CREATE TEMP VIEW " + quoteName(viewName(database, "_INDEX-FIELD")) +
                " AS SELECT m.rowid * 10000 + 5000 + l.seq AS \"_Index-Recid\", m.rowid * 10000 + i.cid + 1 AS "
                "\"_Field-Recid\", i.seqno + 1 AS \"_Index-Seq\", COALESCE(x.\"desc\", 0) = 0 AS \"_Ascending\" FROM " +
                s + ".sqlite_schema m, pragma_index_list(m.name, " + literal(schema) + ") l, pragma_index_info(l.name, " +
                literal(schema) + ") i LEFT JOIN pragma_index_xinfo(l.name, " + literal(schema) +
                ") x ON x.seqno = i.seqno WHERE m.type = 'table'",
            "CREATE TEMP VIEW " + quoteName(viewName(database, "_VIEW")) +
                " AS SELECT m.name AS \"_View-Name\", m.rowid AS zv_recid, " + canRead +
                " AS \"_Can-Read\", 0 AS \"_Updatable\" FROM " + s + ".sqlite_schema m WHERE m.type = 'view'",
        };
        for (const std::string& v : views)
            if (!session.engineQuery(v, {}, nullptr, err)) return false;
        return true;
    }

    // Who holds one of the privileges on the table of row m (a CAN-DO list): "*" when PUBLIC does, otherwise the
    // database's owner, then its grantees in the order they were granted; a DBA session reads every table, so
    // its own user is named as well.
    static std::string canList(const Session& session, const std::string& database, const char* privileges) {
        std::string rows = "FROM (" + internal::Access::grantsRelation() + ") p WHERE upper(p.owner) = " +
                           literal(upper(database)) +
                           " AND p.table_name = m.name AND upper(p.privilege) IN (" + privileges + ")";
        std::string named = literal(database), skipped = literal(upper(database));
        if (internal::ownershipRule(session).reachesAsDba(database)) {
            named += " || " + literal("," + session.user());
            skipped += ", " + literal(upper(session.user()));
        }
        return "CASE WHEN EXISTS (SELECT 1 " + rows + " AND upper(p.grantee) = 'PUBLIC') THEN '*' ELSE " + named +
               " || COALESCE((SELECT ',' || group_concat(g, ',') FROM (SELECT p.grantee AS g " + rows +
               " AND upper(p.grantee) NOT IN (" + skipped + ") GROUP BY upper(p.grantee) ORDER BY min(p.rowid))), '') "
               "END";
    }

    // A quoted text that reads as a date "m/d/y" (or with "\/") becomes the stored "yyyy-mm-dd".
    static std::string dateLiteral(const std::string& quoted) {
        std::string inner = quoted.substr(1, quoted.size() - 2), plain;
        for (std::size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '/') continue;
            plain += inner[i];
        }
        int y, m, d;
        if (plain.size() >= 6 && plain.size() <= 10 && parseSlashDate(plain, false, y, m, d))
            return literal(isoDate(y, m, d));
        return quoted;
    }
};

const ProgressDialect kDialect;
[[maybe_unused]] const bool kRegistered = (registerDialect("progress", &kDialect), true);

}  // namespace

void setPrimaryDatabase(const Session& session, std::string_view database) {
    if (auto* st = dynamic_cast<State*>(session.dialectState())) st->primary = upper(database);
}

std::string primaryDatabase(const Session& session) {
    auto* st = dynamic_cast<const State*>(session.dialectState());
    return st ? st->primary : std::string();
}

std::string schemaOfDatabase(const Session& session, std::string_view database) {
    if (ieq(database, session.user())) return "main";
    for (const std::string& o : session.otherOwners())
        if (ieq(o, database)) return o;
    return session.ownerNamed(database);  // reached when named
}

ServerError message(int code, std::string_view detail) {
    std::string text;
    for (const MessageRow& r : kMessages)
        if (r.code == code) text = r.text;
    if (text.empty()) text = detail.empty() ? "** Server error." : std::string(detail);
    std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, detail);
    return {code, text + " (" + std::to_string(code) + ")"};
}

bool parseIsoDate(std::string_view s, int& year, int& month, int& day) {
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    year = std::atoi(std::string(s.substr(0, 4)).c_str());
    month = std::atoi(std::string(s.substr(5, 2)).c_str());
    day = std::atoi(std::string(s.substr(8, 2)).c_str());
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

bool parseSlashDate(std::string_view s, bool dayFirst, int& year, int& month, int& day) {
    int a = 0, b = 0, c = 0;
    std::size_t i = 0;
    auto num = [&](int& v, std::size_t maxDigits) {
        std::size_t start = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < maxDigits)
            v = v * 10 + (s[i++] - '0');
        return i > start;
    };
    if (!num(a, 2) || i >= s.size() || s[i++] != '/' || !num(b, 2) || i >= s.size() || s[i++] != '/' || !num(c, 4) ||
        i != s.size())
        return false;
    month = dayFirst ? b : a;
    day = dayFirst ? a : b;
    year = c;
    int y, m, d;
    return parseIsoDate(isoDate(year, month, day), y, m, d);
}

std::string isoDate(int year, int month, int day) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

}  // namespace dbserver::progress

// The ingres dialect: the server's SQL as the OpenIngres runtime sends it (bare USER and USERNAME, TID, "+" on
// texts, Ingres scalar functions, SET statements), its system catalog (iitables, iicolumns, iiindexes,
// iiindex_columns, iiprocedures, iiproc_params, iipermits, iidbcapabilities, iidbconstants) as views over the
// engine's own catalog, dates kept as text, and the server's error numbers and texts.
//
// Rewrites happen on tokens outside quoted text and comments. Statements the engine has but the server does not
// (ATTACH, PRAGMA, VACUUM, ...) are refused: they could open files outside the data folder or change the
// session's engine settings. SET statements are the session's own options: accepted, nothing runs.
// Capabilities can be changed per data folder with server settings named "cap.<CAPABILITY>".
#include <dbserver/exact_number.h>
#include <dbserver/ingres.h>
#include <dbserver/text_length.h>

#include "access.h"
#include "dialect_text.h"
#include "dialect_callbacks.h"
#include "engine_functions.h"
#include "dialect_tokens.h"
#include "engine_fault.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <optional>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace dbserver::ingres {
namespace {

using text::ieq;
using text::literal;
using text::lower;

// Pairs a server error number with its text from messageText, so the number shown to the client
// and the words always come from the same table row.
ServerError message(int code, std::string_view detail = {}) { return {code, messageText(code, detail)}; }

// ---------------------------------------------------------------------------------------------- messages

// Numbers of this server's that no other file raises: an insert's values that do not match its columns, and a
// lock not had in time.
constexpr int kInsertValues = -32000;
constexpr int kDeadlock = -4700;

// One row of the message table; messageText scans the rows in order and uses the first whose code
// matches.
struct MessageRow {
    int code;
    const char* text;  // "%s" takes the detail
};

// Only the first "%s" of a text takes the detail. A row without "%s", such as the logon row,
// ignores any detail it is given. A code missing from this table still gets a text, from the
// fallback at the end of messageText.
constexpr MessageRow kMessages[] = {
    {tableNotFound, "Table '%s' does not exist or is not owned by you."},
    {columnNotFound, "Column '%s' not found in any table in the query."},
    {objectExists, "%s already exists."},
    {kInsertValues, "The number of values does not match the number of columns of table '%s'."},
    {kDeadlock, "Deadlock detected: the statement could not get its lock in time."},
    {syntaxError, "Syntax error on '%s'. The correct syntax is described in the SQL reference."},
    {integrity, "%s"},
    {logonDenied, "User authorization check failed. Your user identifier was not known to this installation."},
    {noDatabase, "Database '%s' does not exist or cannot be reached."},
    {cancelled, "The query was interrupted."},
    {notAllowed, "The statement is not allowed: %s"},
    {general, "%s"},
};

// The server's number and detail for each kind of engine failure.
constexpr fault::Row kFaults[] = {
    {fault::Kind::unique, integrity, "Duplicate key on INSERT or UPDATE into table '{t}' ({c}{i})."},
    {fault::Kind::primaryKey, integrity, "Duplicate key on INSERT or UPDATE into table '{t}' ({c})."},
    {fault::Kind::notNull, integrity, "Column '{c}' of table '{t}' cannot hold a NULL value."},
    {fault::Kind::check, integrity, "CHECK integrity constraint '{i}' is violated."},
    {fault::Kind::foreignKey, integrity, "Referential integrity constraint is violated."},
    {fault::Kind::noTable, tableNotFound, "{t}"},
    {fault::Kind::noColumn, columnNotFound, "{c}"},
    {fault::Kind::noFunction, syntaxError, "{i}"},
    {fault::Kind::noIndex, tableNotFound, "{i}"},
    {fault::Kind::exists, objectExists, "Table '{i}'"},
    {fault::Kind::indexExists, objectExists, "Index '{i}'"},
    {fault::Kind::tooFewValues, kInsertValues, "{t}"},
    {fault::Kind::tooManyValues, kInsertValues, "{t}"},
    {fault::Kind::syntax, syntaxError, "{n}"},
    {fault::Kind::incomplete, syntaxError, "end of statement"},
    {fault::Kind::tooComplex, general, "The query is too complex for the server."},
    {fault::Kind::outOfRange, general, "Integer overflow detected in query."},
    {fault::Kind::mismatch, general, "The operands' data types are not compatible."},
    {fault::Kind::busy, kDeadlock, ""},
    {fault::Kind::readOnly, notAllowed, "the database is read-only"},
    {fault::Kind::interrupted, cancelled, ""},
    {fault::Kind::refused, notAllowed, "no permit"},
};

// ---------------------------------------------------------------------------------------------- tokens

// Exact numbers: DECIMAL without a precision is 5 digits, places past a column's scale are cut, and a character
// or byte type without a length is 1 long; every fault is error -39100 in its own words.
constexpr const char* kLengthOne[] = {"CHAR",  "CHARACTER", "C",           "VARCHAR", "CHARACTER VARYING",
                                      "VCHAR", "BYTE",      "BYTE VARYING", "VARBYTE"};
// A single default length, 1, shared by every character and byte type name in kLengthOne.
constexpr exact::DefaultLength kDefaultLengths[] = {{1, kLengthOne}};
// mapEngineError checks these rules before anything else, so an engine message that matches one of
// these fault texts becomes error -39100 in the words given here rather than a classified engine
// fault.
const exact::Rules kNumberRules{
    .decimalPrecision = 5,
    .cutsToScale = true,
    .defaultLengths = kDefaultLengths,
    .faults = {{-39100, "Decimal overflow: the value does not fit the column's precision."},
               {-39100, "The value is not a valid decimal number."},
               {-39100, "String or byte value too long: the value does not fit the column's length."},
               {-39100, "Decimal overflow: the result needs more than 38 digits."},
               {}},
};
// The comma expression lets the registration run as this constant's initializer during static
// initialization; the flag itself is not read anywhere in this file.
[[maybe_unused]] const bool kNumberRulesRegistered = (exact::registerRules("ingres", &kNumberRules), true);

using tokens::isPunct;
using tokens::isWord;
using tokens::solid;
using tokens::solidBefore;
using tokens::Tok;

// Multi-character operators listed here are kept as single punctuation tokens, so the rewrite loop
// below can test a single token for "+" and pass "<>" or "||" through unchanged.
constexpr std::string_view kOperators[] = {"!=", "<>", "<=", ">=", "||"};
const tokens::TokenRules kRules{.operators = kOperators};

// On failure, unclosed receives the text the tokenizer found still open; rewrite puts it into the
// syntax error's detail.
bool tokenize(std::string_view sql, std::vector<Tok>& out, std::string& unclosed) {
    return tokens::tokenize(sql, out, kRules, &unclosed);
}

// Columns of the system catalog that hold text: "+" on them joins texts.
bool isTextOperand(const std::vector<Tok>& t, std::size_t i) {
    // An index past the end counts as not text, so a "+" at either end of a statement can be
    // probed safely. A quoted string is always text. A word is text only when it is one of the
    // five catalog column names, compared without regard to case: 'x' + table_name is true on both
    // sides, while 1 + 2 is false on both.
    if (i >= t.size()) return false;
    if (t[i].kind == Tok::string) return true;
    if (t[i].kind != Tok::word) return false;
    static const char* kTextColumns[] = {"table_type", "system_use", "object_type", "table_name", "table_owner"};
    for (const char* c : kTextColumns)
        if (ieq(t[i].text, c)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------- functions

using fn::anyNull;
using fn::argText;
using fn::resultText;
using fn::sessionOf;

// Raises an error from inside an engine function under the "II" tag, carrying the server's number
// and message text, so the failure reaches the client as a server error rather than an engine one.
void resultMessage(sqlite3_context* ctx, int code, std::string_view detail = {}) {
    fn::resultMessage(ctx, "II", code, messageText(code, detail));
}

// Takes no arguments; the Session pointer is the user data that install registers for every row
// whose session flag is set.
void fnUser(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, sessionOf(ctx)->user()); }

void fnLowercase(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // A NULL in any argument gives NULL, as in every text function below.
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    resultText(ctx, lower(argText(argv[0])));
}
void fnUppercase(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    std::string s = argText(argv[0]);
    // The cast to unsigned char keeps bytes above 0x7F from reaching toupper as negative values,
    // which the C library does not accept.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    resultText(ctx, s);
}
void fnConcat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    resultText(ctx, argText(argv[0]) + argText(argv[1]));
}
void fnLeft(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    std::string s = argText(argv[0]);
    // A negative count becomes 0 and a count past the end is capped at the size: left('abc', 5) is
    // 'abc' and left('abc', -1) is ''.
    long long n = std::max<long long>(0, sqlite3_value_int64(argv[1]));
    resultText(ctx, s.substr(0, static_cast<std::size_t>(std::min<long long>(n, static_cast<long long>(s.size())))));
}
void fnRight(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    std::string s = argText(argv[0]);
    // Clamping to 0..size keeps s.size() - n from wrapping around: right('abcde', 2) is 'de', and
    // right('abc', 9) is 'abc'.
    auto n = static_cast<std::size_t>(std::clamp<long long>(sqlite3_value_int64(argv[1]), 0, static_cast<long long>(s.size())));
    resultText(ctx, s.substr(s.size() - n));
}
// locate(s, part): the position of part in s from 1; the size of s plus 1 when it is not there.
void fnLocate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    std::string s = argText(argv[0]), p = argText(argv[1]);
    // Positions are byte offsets plus one: locate('hello', 'l') is 3 and locate('abc', 'z') is 4.
    // An empty part is found at offset 0, giving 1.
    std::size_t at = s.find(p);
    sqlite3_result_int64(ctx, at == std::string::npos ? static_cast<long long>(s.size()) + 1
                                                       : static_cast<long long>(at) + 1);
}
void fnSize(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    // The engine's byte count of the value as text, not a count of characters. A number is
    // measured in its text form, so size(12345) is 5.
    sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
}
// trim(s): trailing blanks removed (the server's trim leaves leading blanks).
void fnTrim(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    std::string s = argText(argv[0]);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    resultText(ctx, s);
}

// Local time of the server process. tm_year counts from 1900 and tm_mon from 0, hence the +1900
// and +1.
Date now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    Date d;
    d.year = tm.tm_year + 1900, d.month = tm.tm_mon + 1, d.day = tm.tm_mday;
    d.hour = tm.tm_hour, d.minute = tm.tm_min, d.second = tm.tm_sec, d.hasTime = true;
    return d;
}

// date('today'), date('now') or date(text): the stored form of the date.
void fnDate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    std::string s = argText(argv[0]);
    Date d;
    // 'today' and 'now' are matched without regard to case. 'today' drops the time, so storeDate
    // writes only yyyy-mm-dd; 'now' keeps hours, minutes and seconds.
    if (ieq(s, "today")) {
        d = now();
        d.hasTime = false;
    } else if (ieq(s, "now")) {
        d = now();
    } else if (!parseDate(s, d)) {
        // Text that is not a date raises an error here, whereas date_part returns NULL for the
        // same input.
        return resultMessage(ctx, general, "'" + s + "' is not a valid date.");
    }
    resultText(ctx, storeDate(d));
}

// date_part(part, date): year, quarter, month, week, day, hour, minute or second of a date.
void fnDatePart(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    // Lower-cased, so 'YEAR' and 'year' select the same part.
    std::string p = lower(argText(argv[0]));
    Date d;
    if (!parseDate(argText(argv[1]), d)) return sqlite3_result_null(ctx);
    long long v = 0;
    if (p == "year") v = d.year;
    else if (p == "quarter") v = (d.month - 1) / 3 + 1;
    else if (p == "month") v = d.month;
    else if (p == "day") v = d.day;
    else if (p == "hour") v = d.hour;
    else if (p == "minute") v = d.minute;
    else if (p == "second") v = d.second;
    else return resultMessage(ctx, general, "'" + p + "' is not a date part.");
    sqlite3_result_int64(ctx, v);
}

// The catalog's view of a declared type: 0 type name, 1 code, 2 length, 3 scale.
void fnTypeInfo(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // The second argument selects the field. For code 10, typeOfDeclared packs precision * 256 +
    // scale into length, so field 2 is length >> 8 and field 3 is length & 0xFF: decimal(12,3) has
    // length 3075, giving 12 and 3. Code 5 reports a fixed 8 and 2. Any other selector past 2 also
    // returns the scale field.
    std::string decl = argText(argv[0]);
    TypeCode t = typeOfDeclared(decl);
    switch (sqlite3_value_int(argv[1])) {
    case 0: return resultText(ctx, t.name);
    case 1: return sqlite3_result_int(ctx, t.code);
    case 2: return sqlite3_result_int(ctx, t.code == 10 ? t.length >> 8 : t.code == 5 ? 8 : t.length);
    default: return sqlite3_result_int(ctx, t.code == 10 ? t.length & 0xFF : t.code == 5 ? 2 : 0);
    }
}

// A row of engine functions to register. When session is set, install passes the Session as user
// data and leaves out SQLITE_DETERMINISTIC, since the result depends on the session rather than on
// the arguments alone.
struct FnRow {
    const char* name;
    int args;
    bool session;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
};

// The zv_ii_ names are targets of rewrite: bare USER, USERNAME and CURRENT_USER become
// zv_ii_user(), and LEFT( and RIGHT( become zv_ii_left( and zv_ii_right(. zv_ii_type is called by
// the iicolumns view.
constexpr FnRow kFunctions[] = {
    {"zv_ii_user", 0, true, fnUser},     // USER, USERNAME
    {"username", 0, true, fnUser},       // the escape's USER()
    {"lowercase", 1, false, fnLowercase},
    {"uppercase", 1, false, fnUppercase},
    {"concat", 2, false, fnConcat},
    {"zv_ii_left", 2, false, fnLeft},    // LEFT( and RIGHT( (the engine's words of joins)
    {"zv_ii_right", 2, false, fnRight},
    {"locate", 2, false, fnLocate},
    {"size", 1, false, fnSize},
    {"trim", 1, false, fnTrim},
    {"date", 1, false, fnDate},
    {"date_part", 2, false, fnDatePart},
    {"zv_ii_type", 2, false, fnTypeInfo},
};

// ---------------------------------------------------------------------------------------------- catalog

// The capabilities the server reports, each of which a setting "cap.<name>" replaces.
constexpr const char* kCapabilities[][2] = {
    {"DBMS_TYPE", "INGRES"},        {"MAX_COLUMNS", "300"},      {"OWNER_NAME", "Y"},
    {"SQL92_COMPLIANCE", "ENTRY"},  {"DB_NAME_CASE", "LOWER"},   {"DB_DELIMITED_CASE", "LOWER"},
    {"ESCAPE", "Y"},                {"OPEN/SQL_LEVEL", "00605"}, {"INGRES/SQL_LEVEL", "00605"},
};

// The owners of a session with the schema each lives in.
std::vector<std::pair<std::string, std::string>> owners(const Session& s) {
    // The session's own user always comes first and maps to the schema "main"; every other owner's
    // schema has the owner's own name.
    std::vector<std::pair<std::string, std::string>> o{{s.user(), "main"}};
    for (const std::string& other : s.otherOwners()) o.emplace_back(other, other);
    return o;
}

// The FROM item of a schema's catalog and the filter that leaves out the engine's own tables.
std::string master(const std::string& schema) { return quoteName(schema) + ".sqlite_master AS m"; }
// ESCAPE '\' makes the underscores match only a literal "_". Without it "_" is a wildcard, and the
// filter would also hide names such as "sqliteX...". The zv_ filter hides this dialect's own
// tables, zv_ii_procedures and zv_ii_proc_params, from iitables.
constexpr const char* kUserObjects = "m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND m.name NOT LIKE 'zv\\_%' ESCAPE '\\'";

// The system catalog's views, over every owner's schema. Names are shown in lower case, as the server keeps
// them.
std::vector<std::string> catalogViews(const Session& s) {
    // Each view body collects one SELECT per owner, joined with UNION ALL, so a single view lists
    // every owner's schema.
    std::string tables, columns, indexes, indexColumns;
    // The first part is added without a separator, so the body never starts with UNION ALL.
    auto add = [](std::string& q, const std::string& part) { q += (q.empty() ? "" : " UNION ALL ") + part; };
    for (const auto& [owner, schema] : owners(s)) {
        std::string o = literal(owner), sc = literal(schema), m = master(schema);
        // unique_rule is 'U' only for a table with at least one primary-key column (pk > 0). m.sql
        // IS NOT NULL leaves out the indexes the engine creates itself for UNIQUE and PRIMARY KEY
        // constraints, since those have no SQL text.
        add(tables, "SELECT lower(m.name) AS table_name, " + o + " AS table_owner, CASE m.type WHEN 'view' THEN 'V' "
                    "WHEN 'index' THEN 'I' ELSE 'T' END AS table_type, 'U' AS system_use, 'Y' AS ret_to_all, CASE WHEN "
                    "m.type = 'table' AND EXISTS (SELECT 1 FROM pragma_table_info(m.name, " + sc + ") WHERE pk > 0) "
                    "THEN 'U' ELSE 'D' END AS unique_rule FROM " + m + " WHERE " + kUserObjects +
                    " AND m.type IN ('table','view','index') AND m.sql IS NOT NULL");
        // column_sequence and the other numbers start at 1 (cid + 1). A primary-key column is
        // reported as not nullable even without NOT NULL. key_sequence is the column's place in
        // the primary key, 0 for other columns. "notnull" is quoted because it is a keyword.
        add(columns, "SELECT lower(m.name) AS table_name, " + o + " AS table_owner, lower(c.name) AS column_name, "
                     "zv_ii_type(c.type, 0) AS column_datatype, zv_ii_type(c.type, 1) AS column_ingdatatype, "
                     "zv_ii_type(c.type, 2) AS column_length, zv_ii_type(c.type, 3) AS column_scale, CASE WHEN "
                     "c.\"notnull\" OR c.pk > 0 THEN 'N' ELSE 'Y' END AS column_nulls, c.cid + 1 AS column_sequence, "
                     "CASE WHEN c.dflt_value IS NULL THEN 'N' ELSE 'Y' END AS column_has_default, c.dflt_value AS "
                     "column_default_val, c.pk AS key_sequence, 'A' AS sort_direction FROM " + m + ", pragma_table_info(m.name, " + sc +
                     ") AS c WHERE " + kUserObjects + " AND m.type IN ('table','view')");
        add(indexes, "SELECT lower(il.name) AS index_name, " + o + " AS index_owner, lower(m.name) AS base_name, " + o +
                     " AS base_owner, 'btree' AS storage_structure, CASE il.\"unique\" WHEN 1 THEN 'U' ELSE 'D' END "
                     "AS unique_rule FROM " + m + ", pragma_index_list(m.name, " + sc + ") AS il WHERE " + kUserObjects +
                     " AND m.type = 'table'");
        add(indexColumns, "SELECT lower(il.name) AS index_name, " + o + " AS index_owner, lower(ix.name) AS column_name, "
                          "ix.seqno + 1 AS key_sequence, CASE ix.\"desc\" WHEN 1 THEN 'D' ELSE 'A' END AS sort_direction "
                          "FROM " + m + ", pragma_index_list(m.name, " + sc + ") AS il, pragma_index_xinfo(il.name, " + sc +
                          ") AS ix WHERE " + kUserObjects + " AND m.type = 'table' AND ix.key = 1");
    }
    // The catalog's own views are system tables of the installation's owner.
    for (const char* v : {"iitables", "iicolumns", "iiindexes", "iiindex_columns", "iiprocedures", "iiproc_params",
                          "iipermits", "iidbcapabilities", "iidbconstants"})
        add(tables, std::string("SELECT '") + v + "', '$ingres', 'T', 'S', 'Y', 'D'");
    // An empty or absent setting keeps the default, so a capability cannot be set to empty text. A
    // setting "cap.MAX_COLUMNS" of 1024 makes the view report 1024.
    std::string caps;
    for (const auto& c : kCapabilities) {
        std::string v = s.server().setting(std::string("cap.") + c[0]);
        add(caps, "SELECT " + literal(c[0]) + " AS cap_capability, " + literal(v.empty() ? c[1] : v) + " AS cap_value");
    }
    // install runs these statements in this order and stops at the first failure. The TEMP views
    // belong to this connection only, while the two zv_ii_ tables are created in main, where they
    // persist. Those tables come before the procedure views that read from them.
    return {
        "CREATE TEMP VIEW iitables AS " + tables,
        "CREATE TEMP VIEW iicolumns AS " + columns,
        "CREATE TEMP VIEW iiindexes AS " + indexes,
        "CREATE TEMP VIEW iiindex_columns AS " + indexColumns,
        "CREATE TEMP VIEW iidbcapabilities AS " + caps,
        // dba_name names who the catalog calls the database's administrator (the user itself in a DBA's
        // session): a name shown, not a right; what the user may do is decided by the server's access rule.
        "CREATE TEMP VIEW iidbconstants AS SELECT " + literal(s.user()) + " AS user_name, " +
            literal(s.isDba() ? s.user() : std::string("$ingres")) + " AS dba_name, '$ingres' AS system_owner",
        // Database procedures live in the owner's own schema (the runtime stores them).
        "CREATE TABLE IF NOT EXISTS main.zv_ii_procedures (procedure_name TEXT PRIMARY KEY, text_segment TEXT)",
        "CREATE TABLE IF NOT EXISTS main.zv_ii_proc_params (procedure_name TEXT, param_name TEXT, param_sequence "
        "INTEGER, param_datatype TEXT, param_datatype_code INTEGER, param_length INTEGER, param_scale INTEGER, "
        "param_nulls TEXT)",
        "CREATE TEMP VIEW iiprocedures AS SELECT procedure_name, " + literal(s.user()) + " AS procedure_owner, "
        "text_segment FROM main.zv_ii_procedures",
        "CREATE TEMP VIEW iiproc_params AS SELECT procedure_name, " + literal(s.user()) + " AS procedure_owner, "
        "param_name, param_sequence, param_datatype, param_datatype_code, param_length, param_scale, param_nulls, "
        "'N' AS param_defaults, NULL AS param_default_val FROM main.zv_ii_proc_params",
        // Every grant of the dictionary, one permit each, as the server's catalog listed them to any user; a grant
        // to PUBLIC has no permit user.
        "CREATE TEMP VIEW iipermits AS SELECT p.table_name AS object_name, p.owner AS object_owner, 'T' AS "
        "object_type, CASE WHEN upper(p.grantee) = 'PUBLIC' THEN '' ELSE p.grantee END AS permit_user, 'grant ' || "
        "lower(p.privilege) || CASE WHEN p.column_name IS NULL THEN '' ELSE '(' || p.column_name || ')' END || "
        "' on ' || p.table_name || ' to ' || lower(p.grantee) AS text_segment FROM (" + internal::Access::grantsRelation() +
            ") p",
    };
}

// Checked against the statement's first solid token only, so a refused word that appears later in
// a statement does not stop it.
constexpr const char* kRefusedVerbs[] = {"ATTACH", "DETACH", "PRAGMA", "VACUUM", "REINDEX", "ANALYZE", "BEGIN",
                                         "SAVEPOINT", "RELEASE", "END"};

// The dialect registered as "ingres": it installs functions and catalog views into each session's
// engine, rewrites each statement before the engine sees it, and turns engine failures and server
// conditions into the server's numbers and texts.
class IngresDialect final : public Dialect {
public:
    const char* name() const override { return "ingres"; }

    // A configured banner, when not empty, replaces the built-in one.
    std::string banner(std::string_view configured) const override {
        if (!configured.empty()) return std::string(configured);
        return "II 2.0/9712 (lnx.us5/00)";
    }

    bool upperCaseNames() const override { return false; }

    // Registers the functions, then creates the catalog, then turns on foreign-key enforcement and
    // case-sensitive LIKE. engineQuery fills err, and the first failing statement ends the install
    // with false.
    bool install(Session& session, ServerError& err) const override {
        sqlite3* db = session.engine();
        for (const FnRow& f : kFunctions)
            callbacks::function(db, f.name, f.args, SQLITE_UTF8 | (f.session ? 0 : SQLITE_DETERMINISTIC),
                                f.session ? static_cast<void*>(&session) : nullptr, f.fn);
        for (const std::string& s : catalogViews(session))
            if (!session.engineQuery(s, {}, nullptr, err)) return false;
        // case_sensitive_like also makes the LIKE tests in kUserObjects and in user queries
        // compare letters exactly.
        for (const char* s : {"PRAGMA foreign_keys=ON", "PRAGMA case_sensitive_like=ON"})
            if (!session.engineQuery(s, {}, nullptr, err)) return false;
        return true;
    }

    // Copies the tokens to out, rewriting some of them along the way. It returns false with err
    // set for an unclosed token or a refused verb. It returns true with out left empty when there
    // is nothing for the engine to run: an empty statement or SET.
    bool rewrite(Session& session, std::string_view sql, std::string& out, ServerError& err) const override {
        std::vector<Tok> t;
        std::string unclosed;
        out.clear();
        // An unclosed quote or comment makes the whole statement a syntax error on the unclosed
        // part.
        if (!tokenize(sql, t, unclosed)) {
            err = message(syntaxError, unclosed);
            return false;
        }
        std::size_t first = solid(t, 0);
        // A statement of only blanks or comments succeeds with an empty out.
        if (first == t.size()) return true;
        // GRANT and REVOKE change the dictionary's privileges; the server checks who may.
        if (isWord(t, first, "GRANT") || isWord(t, first, "REVOKE"))
            return session.privilegeStatement(sql, out, err);
        for (const char* verb : kRefusedVerbs)
            if (isWord(t, first, verb)) {
                err = message(notAllowed, t[first].text);
                return false;
            }
        // out stays empty, so the engine receives nothing to run.
        if (isWord(t, first, "SET")) return true;  // a session option: accepted, nothing to run
        // Filled at the first "+" only, so a statement without "+" never asks the engine for its
        // character columns.
        std::optional<std::set<std::string>> textColumns;  // "+" joins text: the statement's character columns
        // t.size() means no "+" has been turned into "||" yet; after each conversion it holds that
        // token's index for plusJoinsText.
        std::size_t lastJoin = t.size();
        for (std::size_t i = first; i < t.size(); ++i) {
            const Tok& k = t[i];
            // prev and next skip blanks and comments, so "USER (" counts as a call just like
            // "USER(".
            std::size_t prev = solidBefore(t, i), next = solid(t, i + 1);
            // A word after "." is part of a qualified name, such as t.user or t.tid, and is never
            // rewritten.
            bool qualified = isPunct(t, prev, ".");
            // Only a bare word becomes zv_ii_user(); "user(" is left alone as a call.
            if (k.kind == Tok::word && !qualified && !isPunct(t, next, "(") &&
                (ieq(k.text, "user") || ieq(k.text, "username") || ieq(k.text, "current_user"))) {
                out += "zv_ii_user()";
                continue;
            }
            // Only LEFT and RIGHT followed by "(" are renamed, so LEFT JOIN and RIGHT JOIN reach
            // the engine unchanged.
            if (k.kind == Tok::word && !qualified && isPunct(t, next, "(") && (ieq(k.text, "left") || ieq(k.text, "right"))) {
                out += "zv_ii_" + lower(k.text);
                continue;
            }
            // A bare TID names the engine's rowid.
            if (k.kind == Tok::word && !qualified && ieq(k.text, "tid") && !isPunct(t, next, "(")) {
                out += "rowid";
                continue;
            }
            // the session's own owner names its own schema
            if ((k.kind == Tok::word || k.kind == Tok::quoted) && !qualified && isPunct(t, next, ".") &&
                ieq(k.kind == Tok::quoted ? k.text.substr(1, k.text.size() - 2) : k.text, session.user())) {
                i = next;
                continue;
            }
            // a date literal of the escape form yyyy_mm_dd is the stored form
            if (k.kind == Tok::string && k.text.size() >= 12 && k.text[5] == '_' && k.text[8] == '_') {
                Date d;
                // If the text does not parse as a date, the string falls through and is copied
                // unchanged.
                if (parseDate(k.text.substr(1, k.text.size() - 2), d)) {
                    out += literal(storeDate(d));
                    continue;
                }
            }
            // "+" becomes "||" when a neighbour is a string or a catalog text column, or when
            // plusJoinsText finds text among the statement's character columns; otherwise it stays
            // an addition.
            if (isPunct(t, i, "+")) {
                if (!textColumns) textColumns = tokens::characterColumns(session.engine(), t);
                if (isTextOperand(t, prev) || isTextOperand(t, next) ||
                    tokens::plusJoinsText(t, i, lastJoin, *textColumns)) {
                    out += "||";
                    lastJoin = i;
                    continue;
                }
            }
            // Blank tokens are dropped at the start and after a written space, so runs of blanks
            // do not pile up. A blank token that follows other text is copied as it stands.
            if (k.kind == Tok::space && (out.empty() || out.back() == ' ')) continue;
            out += k.text;
        }
        while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
        return true;
    }

    // Faults from the exact-number rules come first, matched by their text. Everything else is
    // classified into a fault kind and rendered from that kind's kFaults row, whose {t}, {c}, {i}
    // and {n} placeholders take the parts fault::render fills in. A kind without a row becomes a
    // general error carrying the classified text.
    ServerError mapEngineError(int code, std::string_view text) const override {
        std::string m(text);
        if (const exact::FaultWords* w = exact::faultWords(kNumberRules, m)) return {w->code, w->text};
        fault::Fault f = fault::classify(code, m);
        if (const fault::Row* r = fault::rowFor(kFaults, f.kind)) return message(r->code, fault::render(r->detail, f));
        return message(general, f.text);
    }

    // noPrivilege builds its detail from whichever parts the refusal holds, leaving out an empty
    // object or owner: "no permit for select on table 't' of owner 'bob'". engine and any kind
    // without its own case end up as a general error carrying the detail.
    ServerError error(ErrorKind kind, std::string_view detail = {}) const override {
        switch (kind) {
        case ErrorKind::logonDenied: return message(logonDenied);
        case ErrorKind::unknownService: return message(noDatabase, detail);
        case ErrorKind::noData: return message(general, "No more rows.");
        case ErrorKind::notLoggedOn: return message(general, "There is no session.");
        case ErrorKind::cancelled: return message(cancelled);
        case ErrorKind::badName: return message(syntaxError, detail);
        case ErrorKind::unsupported: return message(notAllowed, detail);
        case ErrorKind::noPrivilege: {
            fault::Refusal r = fault::readRefusal(detail);
            std::string what = "no permit for " + r.privilege;
            if (!r.object.empty()) what += " on table '" + r.object + "'";
            if (!r.owner.empty()) what += " of owner '" + r.owner + "'";
            return message(notAllowed, what);
        }
        case ErrorKind::engine: break;
        }
        return message(general, detail);
    }

    // The code is made negative either way, so 4700 and -4700 both give -4700; 0 stays 0.
    ServerError injected(int code) const override { return message(code < 0 ? code : -code, "injected fault"); }
};

// The single instance; g_registered registers it under "ingres" during static initialization.
const IngresDialect g_dialect;

[[maybe_unused]] const bool g_registered = [] {
    registerDialect("ingres", &g_dialect);
    return true;
}();

// Twelve three-letter names packed together; month m starts at offset (m - 1) * 3, which showDate
// and monthOf both rely on.
constexpr const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";

// Years run from 1 to 9999, and February has 29 days in leap years: 1900 is not a leap year but
// 2000 is, because of the 100 and 400 rules.
bool validDate(int y, int m, int d) {
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= len[m - 1] + (m == 2 && leap ? 1 : 0);
}

// strstr finds the first occurrence, and the offset must be a multiple of 3. This rejects a match
// that straddles two names, such as "anf" from "janfeb". "Feb" lower-cases to offset 3, giving 2.
// No match gives 0, which validDate then rejects.
int monthOf(std::string_view three) {
    if (three.size() != 3) return 0;
    std::string l = lower(three);
    const char* p = std::strstr(kMonths, l.c_str());
    return p && (p - kMonths) % 3 == 0 ? static_cast<int>(p - kMonths) / 3 + 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------- shared helpers

std::string messageText(int code, std::string_view detail) {
    // The first row with the code wins, and only the first "%s" is replaced.
    for (const MessageRow& r : kMessages)
        if (r.code == code) {
            std::string t = r.text;
            std::size_t at = t.find("%s");
            if (at != std::string::npos) t.replace(at, 2, detail);
            return t;
        }
    // A code with no row reads "Error <code>", followed by ": <detail>" when a detail is given.
    return "Error " + std::to_string(code) + (detail.empty() ? "" : ": " + std::string(detail));
}

// Leading and trailing spaces are trimmed. The date part ends at the first blank, and the rest,
// without its leading blanks, is the time. The date's fields are split on one separator among - /
// . _ and read by how many fields there are and which of them are numbers. out changes only when
// the whole text parses.
bool parseDate(std::string_view text, Date& out) {
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    std::size_t lead = s.find_first_not_of(' ');
    if (lead == std::string::npos) return false;
    s = s.substr(lead);
    // the date part ends at the first blank
    std::size_t blank = s.find(' ');
    std::string date = s.substr(0, blank), time = blank == std::string::npos ? "" : s.substr(blank + 1);
    while (!time.empty() && time[0] == ' ') time.erase(0, 1);
    std::vector<std::string> f;
    char sep = 0;
    std::string cur;
    for (char c : date) {
        if (c == '-' || c == '/' || c == '.' || c == '_') {
            // Every separator in the date must be the same character: a date that uses both '-'
            // and '/' fails.
            if (sep && c != sep) return false;
            sep = c;
            f.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    f.push_back(cur);
    // A field is a number only if it has one to four digits and no sign.
    auto num = [](const std::string& v, int& n) {
        if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos) return false;
        n = std::atoi(v.c_str());
        return true;
    };
    Date d;
    // A single field must be exactly six digits, read as yymmdd. Two-digit years below 50 land in
    // the 2000s, others in the 1900s: 49 gives 2049 and 50 gives 1950.
    if (f.size() == 1) {  // yymmdd
        int v = 0;
        if (date.size() != 6 || !num(date.substr(0, 2), d.year) || !num(date.substr(2, 2), d.month) ||
            !num(date.substr(4, 2), v))
            return false;
        d.day = v;
        d.year += d.year < 50 ? 2000 : 1900;
    } else if (f.size() == 3) {
        int a = 0, b = 0, c = 0;
        bool an = num(f[0], a), bn = num(f[1], b), cn = num(f[2], c);
        if (an && bn && cn) {
            // A four-digit first field means the year comes first; any shorter first field is read
            // as a day, so all-number dates are never taken month-first.
            if (f[0].size() == 4) {
                d.year = a, d.month = b, d.day = c;  // yyyy-mm-dd
            } else {
                d.day = a, d.month = b, d.year = c;  // dd/mm/yyyy, dd.mm.yyyy, dd/mm/yy
                // Only a two-digit year gets a century added; a one- or three-digit year stays as
                // written.
                if (f[2].size() == 2) d.year += d.year < 50 ? 2000 : 1900;
            }
        } else if (an && !bn && cn) {  // dd-mmm-yyyy or yyyy-mmm-dd
            // An unknown month name gives month 0, which validDate rejects.
            d.month = monthOf(f[1]);
            if (f[0].size() == 4) d.year = a, d.day = c;
            else d.day = a, d.year = c;
        } else if (!an && bn && cn) {  // mmm-dd-yyyy
            d.month = monthOf(f[0]), d.day = b, d.year = c;
        } else {
            // Two month names, or a single non-numeric field in any other place, cannot be read.
            return false;
        }
    } else {
        return false;
    }
    if (!validDate(d.year, d.month, d.day)) return false;
    if (!time.empty()) {
        int h = 0, m = 0, sec = 0;
        char extra = 0;
        // n counts the fields filled. "12:30" gives n = 2 with seconds 0; "12:30:15x" fills the
        // trailing %c, giving n = 4, which is rejected. %2d reads at most two characters, and a
        // sign like "-1" is caught by the range checks.
        int n = std::sscanf(time.c_str(), "%2d:%2d:%2d%c", &h, &m, &sec, &extra);
        if (n < 2 || n > 3 || h > 23 || m > 59 || sec > 59 || h < 0 || m < 0 || sec < 0) return false;
        d.hour = h, d.minute = m, d.second = sec, d.hasTime = true;
    }
    out = d;
    return true;
}

// The stored text form: yyyy-mm-dd, plus " hh:mm:ss" when there is a time. The fields are fixed
// width, so for years 1-9999 comparing the texts orders the dates.
std::string storeDate(const Date& d) {
    char buf[40];
    if (d.hasTime)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                      d.second);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

// The numbers are those dateFormatCode returns. 2 (ISO) is yymmdd, 3 is dd/mm/yy, 4 is dd/mm/yyyy,
// 5 is yyyy-mm-dd, 6 (GERMAN) is dd.mm.yyyy, 8 is mon-dd-yyyy and 9 is yyyy-mon-dd. 1, 7, 0 and
// any other number use dd-mon-yyyy.
std::string showDate(const Date& d, int format) {
    char date[32], time[16] = "";
    // Indexes kMonths by month, so the month must be from 1 to 12.
    std::string mon(kMonths + (d.month - 1) * 3, 3);
    // The last two digits of the year: 1999 gives 99.
    int yy = d.year % 100;
    switch (format) {
    case 2: std::snprintf(date, sizeof date, "%02d%02d%02d", yy, d.month, d.day); break;
    case 3: std::snprintf(date, sizeof date, "%02d/%02d/%02d", d.day, d.month, yy); break;
    case 4: std::snprintf(date, sizeof date, "%02d/%02d/%04d", d.day, d.month, d.year); break;
    case 5: std::snprintf(date, sizeof date, "%04d-%02d-%02d", d.year, d.month, d.day); break;
    case 6: std::snprintf(date, sizeof date, "%02d.%02d.%04d", d.day, d.month, d.year); break;
    case 8: std::snprintf(date, sizeof date, "%s-%02d-%04d", mon.c_str(), d.day, d.year); break;
    case 9: std::snprintf(date, sizeof date, "%04d-%s-%02d", d.year, mon.c_str(), d.day); break;
    default: std::snprintf(date, sizeof date, "%02d-%s-%04d", d.day, mon.c_str(), d.year); break;
    }
    if (d.hasTime) std::snprintf(time, sizeof time, " %02d:%02d:%02d", d.hour, d.minute, d.second);
    return std::string(date) + time;
}

// The result is the name's place in kNames, from 1. SWEDEN or FINLAND alone also give 5. An
// unknown name gives 0, which showDate shows in its default form.
int dateFormatCode(std::string_view name) {
    static const char* kNames[] = {"US", "ISO", "MULTINATIONAL", "MULTINATIONAL4", "SWEDEN/FINLAND",
                                   "GERMAN", "DMY", "MDY", "YMD"};
    for (int i = 0; i < 9; ++i)
        if (ieq(name, kNames[i])) return i + 1;
    if (ieq(name, "SWEDEN") || ieq(name, "FINLAND")) return 5;
    return 0;
}

// The declared type is first normalized by exact::exactDeclType and lower-cased. Up to two numbers
// are read from the parentheses, and the parenthesis part and trailing blanks are removed. The
// base name is then matched. a and b stay -1 when no numbers were given.
TypeCode typeOfDeclared(std::string_view declared) {
    std::string d = lower(exact::exactDeclType(declared));
    int a = -1, b = -1;
    std::size_t paren = d.find('(');
    if (paren != std::string::npos) {
        // A blank in the format matches any run of blanks, including none, so "(10, 2)" and
        // "(10,2)" both read as 10 and 2.
        std::sscanf(d.c_str() + paren + 1, "%d , %d", &a, &b);
        d = d.substr(0, paren);
    }
    while (!d.empty() && d.back() == ' ') d.pop_back();
    auto sized = [&](int code, const char* name, int dflt) {
        // A positive declared length is used as given; otherwise the default applies.
        return TypeCode{code, a > 0 ? a : dflt, name};
    };
    if (d == "integer1" || d == "int1" || d == "tinyint") return {30, 1, "integer1"};
    if (d == "smallint" || d == "integer2" || d == "int2") return {30, 2, "smallint"};
    if (d == "bigint" || d == "integer8" || d == "int8") return {30, 8, "bigint"};
    if (d == "integer" || d == "int" || d == "integer4" || d == "int4") return {30, 4, "integer"};
    if (d == "float4" || d == "real") return {31, 4, "float4"};
    if (d == "float" || d == "float8" || d == "double precision" || d == "double") return {31, 8, "float"};
    if (d == "money") return {5, 8, "money"};
    if (d == "decimal" || d == "numeric") {
        // Precision defaults to 5 and is capped at 31, and the scale is capped at the precision.
        // Both are packed as p * 256 + s: decimal(12,3) gives 3075, and decimal(40,50) gives
        // precision 31 and scale 31.
        int p = a > 0 ? std::min(a, 31) : 5, s = b > 0 ? std::min(b, p) : 0;
        return {10, p * 256 + s, "decimal"};
    }
    if (d == "date") return {3, 12, "date"};
    if (d == "long varchar" || d == "text" || d == "clob") return {22, 0, "long varchar"};
    if (d == "long byte" || d == "blob") return {25, 0, "long byte"};
    if (d == "byte varying" || d == "varbyte") return sized(24, "byte varying", 1);
    if (d == "byte") return sized(23, "byte", 1);
    // character lengths are declared in characters and described in the bytes they may take
    auto text = [&](int code, const char* name) {
        // The byte length is what textlen::octetsFor gives for the declared character count (1
        // when none is given), with 32767 as the limit passed to it.
        return TypeCode{code, static_cast<int>(textlen::octetsFor(a > 0 ? a : 1, 32767)), name};
    };
    if (d == "varchar" || d == "character varying" || d == "vchar") return text(21, "varchar");
    if (d == "char" || d == "character" || d == "c") return text(20, "char");
    // An unknown name gives code 0 and length 0, keeping the normalized lower-case name:
    // "geometry" gives {0, 0, "geometry"}.
    return {0, 0, d};
}

}  // namespace dbserver::ingres

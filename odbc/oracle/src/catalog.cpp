// The Oracle driver's catalog functions: one dictionary query per call, its rows converted into the ODBC 3 result
// set of the function and served by the framework.
//
// Dictionary prefix: "dba" when the session may read the DBA views (tested once per logon with
// "select 1 from sys.dba_catalog", described only), else "all". A query over the DBA views that the server
// refuses (942, 1031: the right was revoked, or a new session of another user reuses the connection) drops the
// remembered answer and runs once more over the ALL views.
// Arguments: patterns are bound and compared with LIKE ... ESCAPE '\' (the driver's search-pattern escape);
// with SQL_ATTR_METADATA_ID on they are identifiers (the framework unquotes them or folds them to upper case, the
// driver's identifier case) compared with =. Names given with it off are exact values: their case counts.
// The qualifier names a database link and is appended to each view as "@LINK" when it is a plain name; anything
// else is refused with 3D000 before a query is built.
#include "catalog.h"

#include "or8.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Value = std::optional<std::string>;
using Row = std::vector<Value>;
using Col = KaFrameworkResult::Column;

// ---------------------------------------------------------------------------------------------- result shapes

Col text(const char* name, SQLULEN size, bool nullable = true) {
    return {name, SQL_VARCHAR, size, 0, static_cast<SQLSMALLINT>(nullable ? SQL_NULLABLE : SQL_NO_NULLS)};
}
Col small(const char* name, bool nullable = true) {
    return {name, SQL_SMALLINT, 5, 0, static_cast<SQLSMALLINT>(nullable ? SQL_NULLABLE : SQL_NO_NULLS)};
}
Col integer(const char* name, bool nullable = true) {
    return {name, SQL_INTEGER, 10, 0, static_cast<SQLSMALLINT>(nullable ? SQL_NULLABLE : SQL_NO_NULLS)};
}

// The ODBC 3 result sets, column by column.
std::vector<Col> tablesShape() {
    return {text("TABLE_CAT", 128), text("TABLE_SCHEM", 30), text("TABLE_NAME", 30), text("TABLE_TYPE", 20),
            text("REMARKS", 254)};
}
std::vector<Col> columnsShape() {
    return {text("TABLE_CAT", 128),         text("TABLE_SCHEM", 30),        text("TABLE_NAME", 30, false),
            text("COLUMN_NAME", 30, false), small("DATA_TYPE", false),      text("TYPE_NAME", 20, false),
            integer("COLUMN_SIZE"),         integer("BUFFER_LENGTH"),       small("DECIMAL_DIGITS"),
            small("NUM_PREC_RADIX"),        small("NULLABLE", false),       text("REMARKS", 254),
            text("COLUMN_DEF", 4000),       small("SQL_DATA_TYPE", false),  small("SQL_DATETIME_SUB"),
            integer("CHAR_OCTET_LENGTH"),   integer("ORDINAL_POSITION", false), text("IS_NULLABLE", 3)};
}
std::vector<Col> statisticsShape() {
    return {text("TABLE_CAT", 128),      text("TABLE_SCHEM", 30),     text("TABLE_NAME", 30, false),
            small("NON_UNIQUE"),         text("INDEX_QUALIFIER", 30), text("INDEX_NAME", 30),
            small("TYPE", false),        small("ORDINAL_POSITION"),   text("COLUMN_NAME", 30),
            text("ASC_OR_DESC", 1),      integer("CARDINALITY"),      integer("PAGES"),
            text("FILTER_CONDITION", 128)};
}
std::vector<Col> specialShape() {
    return {small("SCOPE"),          text("COLUMN_NAME", 30, false), small("DATA_TYPE", false),
            text("TYPE_NAME", 20, false), integer("COLUMN_SIZE"),    integer("BUFFER_LENGTH"),
            small("DECIMAL_DIGITS"), small("PSEUDO_COLUMN")};
}
std::vector<Col> primaryShape() {
    return {text("TABLE_CAT", 128),         text("TABLE_SCHEM", 30), text("TABLE_NAME", 30, false),
            text("COLUMN_NAME", 30, false), small("KEY_SEQ", false), text("PK_NAME", 30)};
}
std::vector<Col> foreignShape() {
    return {text("PKTABLE_CAT", 128),  text("PKTABLE_SCHEM", 30), text("PKTABLE_NAME", 30, false),
            text("PKCOLUMN_NAME", 30, false), text("FKTABLE_CAT", 128), text("FKTABLE_SCHEM", 30),
            text("FKTABLE_NAME", 30, false),  text("FKCOLUMN_NAME", 30, false), small("KEY_SEQ", false),
            small("UPDATE_RULE"),      small("DELETE_RULE"),       text("FK_NAME", 30),
            text("PK_NAME", 30),       small("DEFERRABILITY")};
}
std::vector<Col> proceduresShape() {
    return {text("PROCEDURE_CAT", 128),  text("PROCEDURE_SCHEM", 30),  text("PROCEDURE_NAME", 30, false),
            integer("NUM_INPUT_PARAMS"), integer("NUM_OUTPUT_PARAMS"), integer("NUM_RESULT_SETS"),
            text("REMARKS", 254),        small("PROCEDURE_TYPE")};
}
std::vector<Col> procColumnsShape() {
    return {text("PROCEDURE_CAT", 128),     text("PROCEDURE_SCHEM", 30),   text("PROCEDURE_NAME", 30, false),
            text("COLUMN_NAME", 30, false), small("COLUMN_TYPE", false),   small("DATA_TYPE", false),
            text("TYPE_NAME", 20, false),   integer("COLUMN_SIZE"),        integer("BUFFER_LENGTH"),
            small("DECIMAL_DIGITS"),        small("NUM_PREC_RADIX"),       small("NULLABLE", false),
            text("REMARKS", 254),           text("COLUMN_DEF", 4000),      small("SQL_DATA_TYPE", false),
            small("SQL_DATETIME_SUB"),      integer("CHAR_OCTET_LENGTH"),  integer("ORDINAL_POSITION", false),
            text("IS_NULLABLE", 3)};
}
std::vector<Col> tablePrivShape() {
    return {text("TABLE_CAT", 128), text("TABLE_SCHEM", 30), text("TABLE_NAME", 30, false), text("GRANTOR", 30),
            text("GRANTEE", 30, false), text("PRIVILEGE", 40, false), text("IS_GRANTABLE", 3)};
}
std::vector<Col> columnPrivShape() {
    return {text("TABLE_CAT", 128),  text("TABLE_SCHEM", 30), text("TABLE_NAME", 30, false),
            text("COLUMN_NAME", 30, false), text("GRANTOR", 30), text("GRANTEE", 30, false),
            text("PRIVILEGE", 40, false), text("IS_GRANTABLE", 3)};
}

Value num(long long n) { return std::to_string(n); }

// ---------------------------------------------------------------------------------------------- queries

// A dictionary query under construction: SQL text of the driver's own and the application's values as binds.
class DictQuery {
public:
    DictQuery& operator<<(std::string_view s) {
        sql_ += s;
        return *this;
    }
    // Appends a bind marker for `value`.
    DictQuery& bind(std::string value) {
        binds_.push_back(std::move(value));
        sql_ += ":B" + std::to_string(binds_.size());
        return *this;
    }
    const std::string& sql() const { return sql_; }
    const std::vector<std::string>& binds() const { return binds_; }

private:
    std::string sql_;
    std::vector<std::string> binds_;
};

bool isDictionaryRefusal(int code) { return code == 942 || code == 1031; }

struct RunOutcome {
    bool ok = false;
    int code = 0;         // the server's error number on failure
    bool posted = false;  // the failure is already posted
};

// Which failures runQuery leaves unposted for its caller to judge (all others are posted).
enum class Quiet {
    refusals,    // the dictionary refused (942, 1031)
    afterParse,  // anything once the text has been accepted
};

// Runs `q` through the connection and collects `columns` columns of each row as text (null for NULL).
// `describeOnly` parses and describes the statement without running it (rows stay empty).
RunOutcome runQuery(OracleDictionary& conn, const DictQuery& q, std::size_t columns, std::vector<Row>& rows, Quiet quiet,
                    bool describeOnly = false) {
    DictionaryRun run = conn.runDictionaryQuery(q.sql(), q.binds(), columns, rows, describeOnly);
    RunOutcome out;
    out.ok = run.ok;
    out.code = run.code;
    out.posted = run.posted;
    if (run.ok || run.posted) return out;
    bool leave = (quiet == Quiet::refusals && isDictionaryRefusal(run.code)) || (quiet == Quiet::afterParse && run.parsed);
    if (!leave) {
        conn.postDictionaryError(run);
        out.posted = true;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------- DBA access

// Whether a session may read the DBA views, remembered per connection for the session it holds (its service
// context and user). A logon that happens to get the same handle address for the same user keeps the answer;
// should the server then refuse the DBA views, runCatalog forgets it and asks the ALL views.
class DbaAnswers {
public:
    std::optional<bool> find(const OracleDictionary* c) {
        std::lock_guard<std::mutex> g(m_);
        auto it = answers_.find(c);
        if (it == answers_.end() || it->second.session != c->sessionIdentity() || it->second.user != c->sessionUser())
            return std::nullopt;
        return it->second.readable;
    }
    void remember(const OracleDictionary* c, bool readable) {
        std::lock_guard<std::mutex> g(m_);
        answers_[c] = {c->sessionIdentity(), c->sessionUser(), readable};
    }

private:
    struct Answer {
        const void* session;
        std::string user;
        bool readable;
    };
    std::mutex m_;
    std::map<const OracleDictionary*, Answer> answers_;
};

DbaAnswers& dbaAnswers() {
    static DbaAnswers answers;
    return answers;
}

// ---------------------------------------------------------------------------------------------- arguments

// A database link is a plain name: letters, digits, "_", "$", "#" and "." (domain parts).
bool isPlainLinkName(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$' || ch == '#' || ch == '.';
    });
}

// An Oracle identifier that needs no quotes: a letter, then letters, digits, "_", "$", "#", at most 30.
bool isPlainIdentifier(std::string_view s) {
    if (s.empty() || s.size() > 30 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$' || ch == '#';
    });
}

// A name as SQL text: plain names as they are, anything else a quoted identifier with its quotes doubled.
std::string identifierText(const std::string& name) {
    if (isPlainIdentifier(name)) return name;
    return strCopyQuoted(name, '"');
}

// A name as SQL text writes it: quoted keeps its case, otherwise upper case; trailing blanks are not part of it.
std::string identifierValue(std::string v) {
    while (!v.empty() && v.back() == ' ') v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return strCopyUnquoted(v, '"');
    for (char& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return v;
}

std::string trimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The setting of one data-source key that the connection does not keep itself.
bool connectionFlag(BaseConnection& conn, const char* shortKey, const char* longKey) {
    std::string v;
    if (conn.getConnectionValue(conn.attributes, shortKey, longKey, "0", v) != KA_OK) return false;
    return !v.empty() && v[0] == '1';
}

// What every query of one catalog call shares.
struct Context {
    OracleDictionary& conn;
    const KaCatalogArgs& args;
    std::string prefix;     // "dba" or "all"
    std::string link;       // "@LINK" or ""
    Value catalogColumn;    // the qualifier column of every row
    bool odbc2 = false;
    bool catalogOption = false;

    std::string view(const char* name) const { return "sys." + prefix + name + link; }

    // A filter on a search pattern, or with SQL_ATTR_METADATA_ID on on an identifier (which the framework has
    // already unquoted or folded to upper case); nothing when no argument.
    void like(DictQuery& q, const char* column, const std::optional<std::string>& arg) const {
        if (!arg) return;
        if (!args.patterns) {
            q << "and " << column << "=";
            q.bind(*arg) << " ";
            return;
        }
        q << "and " << column << " like ";
        q.bind(*arg) << " escape '\\' ";
    }
    // A filter on a name that is not a pattern; a missing owner is the session's user.
    void equalOwner(DictQuery& q, const char* column, const std::optional<std::string>& owner) const {
        q << "and " << column << "=";
        if (owner && !owner->empty()) q.bind(*owner) << " ";
        else q << "USER ";
    }
    void equal(DictQuery& q, const char* column, const std::optional<std::string>& name) const {
        if (!name) return;
        q << "and " << column << "=";
        q.bind(*name) << " ";
    }
};

// The DBA test: "select 1 from sys.dba_catalog" described only. A text the server cannot take (an unknown link)
// fails the call; a refusal to run it only means the ALL views. Remembered for queries without a link.
KaStatus chooseViews(Context& ctx) {
    if (ctx.link.empty())
        if (std::optional<bool> known = dbaAnswers().find(&ctx.conn)) {
            ctx.prefix = *known ? "dba" : "all";
            return KA_OK;
        }
    DictQuery q;
    q << "select 1 from sys.dba_catalog" << ctx.link;
    std::vector<Row> none;
    RunOutcome r = runQuery(ctx.conn, q, 0, none, Quiet::afterParse, true);
    if (!r.ok && r.posted) return KA_FAIL;
    if (ctx.link.empty()) dbaAnswers().remember(&ctx.conn, r.ok);
    ctx.prefix = r.ok ? "dba" : "all";
    return KA_OK;
}

// Checks the qualifier and settles the views of one catalog call.
KaStatus openContext(Context& ctx, const std::optional<std::string>& qualifier) {
    ctx.odbc2 = ctx.conn.dictionaryConnection().env()->isOdbc2();
    ctx.catalogOption = connectionFlag(ctx.conn.dictionaryConnection(), "CO", "CatalogOptions");
    ctx.catalogColumn = std::string();
    if (qualifier && !qualifier->empty() && *qualifier != "%") {
        if (!isPlainLinkName(*qualifier)) {
            addOdbcError(kaErrCatalogName) << *qualifier;
            return KA_FAIL;
        }
        ctx.link = "@" + *qualifier;
        ctx.catalogColumn = *qualifier;
    }
    return chooseViews(ctx);
}

// Runs the query `build` makes for the context's views. A query over the DBA views that the server refuses
// forgets the DBA answer and runs over the ALL views; a refusal of those gives no rows (the user may read none
// of it), every other failure is posted and fails the call.
template <class Build>
KaStatus runCatalog(Context& ctx, Build build, std::size_t columns, std::vector<Row>& rows) {
    RunOutcome r = runQuery(ctx.conn, build(ctx), columns, rows, Quiet::refusals);
    if (!r.ok && !r.posted && ctx.prefix == "dba") {
        if (ctx.link.empty()) dbaAnswers().remember(&ctx.conn, false);
        ctx.prefix = "all";
        rows.clear();
        r = runQuery(ctx.conn, build(ctx), columns, rows, Quiet::refusals);
    }
    if (r.ok) return KA_OK;
    rows.clear();
    return r.posted ? KA_FAIL : KA_OK;
}

// ---------------------------------------------------------------------------------------------- conversions

// An Oracle type name as an SQL type, by its first letters; false for a name the driver does not know.
bool sqlTypeOfName(const std::string& name, bool noPrecisionNorScale, SQLSMALLINT& type) {
    auto starts = [&](const char* p) { return name.rfind(p, 0) == 0; };
    if (name.empty()) return false;
    switch (name[0]) {
    case 'B': type = SQL_LONGVARBINARY; return true;
    case 'C': type = starts("CH") ? SQL_CHAR : SQL_LONGVARCHAR; return true;
    case 'D': type = SQL_TYPE_TIMESTAMP; return true;
    case 'F': type = SQL_DOUBLE; return true;
    case 'L': type = name == "LONG" ? SQL_LONGVARCHAR : SQL_LONGVARBINARY; return true;
    case 'M': case 'U': case 'V': type = SQL_VARCHAR; return true;
    case 'N':
        if (starts("NU")) {
            type = noPrecisionNorScale ? SQL_DOUBLE : SQL_DECIMAL;
            return true;
        }
        if (name.size() < 3) return false;
        if (name[2] == 'A') type = SQL_VARCHAR;
        else if (name[2] == 'H') type = SQL_CHAR;
        else if (name[2] == 'L') type = SQL_LONGVARCHAR;
        else return false;
        return true;
    case 'R': type = starts("RA") ? SQL_VARBINARY : SQL_VARCHAR; return true;
    default: return false;
    }
}

bool isCharacterOrBinary(SQLSMALLINT t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}
bool isLong(SQLSMALLINT t) { return t == SQL_LONGVARCHAR || t == SQL_LONGVARBINARY; }

long long toNumber(const Value& v, long long otherwise) {
    if (!v || v->empty()) return otherwise;
    return std::strtoll(v->c_str(), nullptr, 10);
}

// The size columns shared by SQLColumns and SQLProcedureColumns.
struct TypeSizes {
    SQLSMALLINT type = SQL_VARCHAR;
    std::string typeName;
    Value size, bufferLength, digits, radix, sqlDataType, datetimeSub, octetLength;
};

TypeSizes sizesOf(SQLSMALLINT type, const std::string& oracleName, long long length, const Value& precision,
                  const Value& scale, bool odbc2) {
    TypeSizes s;
    s.type = type;
    s.typeName = type == SQL_DOUBLE ? "NUMBER" : oracleName;
    long long size;
    if (isLong(type)) size = 2147483647;
    else if (type == SQL_TYPE_TIMESTAMP) size = 19;
    else if (type == SQL_DECIMAL || type == SQL_DOUBLE) size = toNumber(precision, 38);
    else size = length > 0 ? length : 128;
    s.size = num(size);
    if (type == SQL_DECIMAL) s.bufferLength = num(size + 2);
    else if (type == SQL_DOUBLE) s.bufferLength = num(8);
    else if (type == SQL_TYPE_TIMESTAMP) s.bufferLength = num(16);
    else s.bufferLength = num(size);
    if (type == SQL_DECIMAL) s.digits = num(toNumber(scale, 0));
    if (type == SQL_DECIMAL || type == SQL_DOUBLE) s.radix = num(10);
    if (type == SQL_TYPE_TIMESTAMP) {
        s.sqlDataType = num(odbc2 ? SQL_TIMESTAMP : SQL_DATETIME);
        s.datetimeSub = num(SQL_CODE_TIMESTAMP);
        if (odbc2) s.type = SQL_TIMESTAMP;
    } else {
        s.sqlDataType = num(type);
    }
    if (isCharacterOrBinary(type)) s.octetLength = num(size);
    return s;
}

KaStatus unknownDictionaryType(const std::string& name) {
    addOdbcError(kaErrGeneral, 1204) << name;
    return KA_FAIL;
}

// Sorts rows by the given columns, nulls first, numbers as numbers.
void sortRows(std::vector<Row>& rows, std::vector<std::size_t> keys, std::vector<std::size_t> numeric = {}) {
    auto isNumeric = [&](std::size_t k) { return std::find(numeric.begin(), numeric.end(), k) != numeric.end(); };
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        for (std::size_t k : keys) {
            const Value& x = a[k];
            const Value& y = b[k];
            if (!x || !y) {
                if (x.has_value() != y.has_value()) return !x;
                continue;
            }
            if (isNumeric(k)) {
                long long m = toNumber(x, 0), n = toNumber(y, 0);
                if (m != n) return m < n;
            } else if (*x != *y) {
                return *x < *y;
            }
        }
        return false;
    });
}

std::unique_ptr<KaFrameworkResult> resultOf(std::vector<Col> shape, std::vector<Row> rows) {
    auto r = std::make_unique<KaFrameworkResult>();
    r->columns = std::move(shape);
    r->rows = std::move(rows);
    return r;
}

// The table types the catalog views know, as the framework's flags.
constexpr unsigned kTypeTable = 1, kTypeView = 2, kTypeSystemTable = 4, kTypeSynonym = 0x10;
constexpr unsigned kAllTypes = kTypeTable | kTypeView | kTypeSystemTable | kTypeSynonym;

DictQuery tablesQuery(const Context& ctx, unsigned types) {
    const auto& a = ctx.args;
    bool all = types == kAllTypes;
    bool tables = types & (kTypeTable | kTypeSystemTable);
    bool listed = tables || (types & kTypeView) || (!ctx.catalogOption && (types & kTypeSynonym));
    DictQuery q;
    auto owner = a.schema && a.schema->empty() ? std::optional<std::string>("PUBLIC") : a.schema;
    if (listed) {
        q << "select owner,table_name,table_type," << (ctx.catalogOption ? "comments" : "NULL") << " from "
          << ctx.view(ctx.catalogOption ? "_tab_comments" : "_catalog") << " where table_type in('~'";
        if (tables) q << ",'TABLE'";
        if (types & kTypeView) q << ",'VIEW'";
        if (!ctx.catalogOption && (types & kTypeSynonym)) q << ",'SYNONYM'";
        q << ")";
        if (!(types & kTypeSystemTable)) q << "and owner not in('SYS','SYSTEM')";
        else if (!(types & kTypeTable)) q << "and owner in('SYS','SYSTEM')";
        q << " ";
        ctx.like(q, "owner", owner);
        ctx.like(q, "table_name", a.table);
    }
    if (ctx.catalogOption && (types & kTypeSynonym)) {
        if (listed) q << "union all ";
        q << "select owner,synonym_name,'SYNONYM',NULL from " << ctx.view("_synonyms") << " where 1=1 ";
        if (!all) {
            if (!(types & kTypeSystemTable)) q << "and owner not in('SYS','SYSTEM')and table_owner not in('SYS','SYSTEM') ";
            else q << "and(owner in('SYS','SYSTEM')or table_owner in('SYS','SYSTEM')) ";
        }
        ctx.like(q, "owner", owner);
        ctx.like(q, "synonym_name", a.table);
    }
    return q;
}

}  // namespace

// ---------------------------------------------------------------------------------------------- the functions

OracleDictionary& Or8CatalogStatement::oracle() const { return dynamic_cast<OracleDictionary&>(*connection()); }

KaStatus Or8CatalogStatement::executeTables(const BaseInString&) {
    const KaCatalogArgs& a = catalogArgs();
    Context ctx{oracle(), a};
    bool listCatalogs = a.listsCatalogs(), listSchemas = a.listsSchemas(), listTypes = a.listsTableTypes();
    std::vector<Row> out;
    if (listTypes) {
        for (const char* t : {"SYNONYM", "SYSTEM TABLE", "TABLE", "VIEW"}) out.push_back({Value(), Value(), Value(), std::string(t), Value()});
        setFrameworkResult(resultOf(tablesShape(), std::move(out)));
        return KA_OK;
    }
    if (openContext(ctx, listCatalogs ? std::nullopt : a.catalog) != KA_OK) return KA_FAIL;
    std::vector<Row> rows;
    if (listCatalogs) {
        auto build = [](const Context&) {
            DictQuery q;
            q << "select distinct db_link from sys.all_db_links where owner in('PUBLIC',user)";
            return q;
        };
        if (runCatalog(ctx, build, 1, rows) != KA_OK) return KA_FAIL;
        for (Row& r : rows) out.push_back({r[0], Value(), Value(), Value(), Value()});
        sortRows(out, {0});
    } else if (listSchemas) {
        auto build = [](const Context& c) {
            DictQuery q;
            if (c.catalogOption) q << "select distinct owner from sys." << c.prefix << "_catalog" << c.link;
            else q << "select username from sys.all_users" << c.link << " where username<>'_NEXT_USER'";
            return q;
        };
        if (runCatalog(ctx, build, 1, rows) != KA_OK) return KA_FAIL;
        for (Row& r : rows) out.push_back({ctx.catalogColumn, r[0], Value(), Value(), Value()});
        sortRows(out, {1});
    } else {
        unsigned types = a.tableTypes == 0 ? kAllTypes : (a.tableTypes & kAllTypes);
        if (types != 0) {
            auto build = [types](const Context& c) { return tablesQuery(c, types); };
            if (runCatalog(ctx, build, 4, rows) != KA_OK) return KA_FAIL;
        }
        for (Row& r : rows) {
            std::string owner = trimRight(r[0].value_or("")), name = trimRight(r[1].value_or(""));
            std::string type = r[2].value_or("");
            if (!type.empty() && type[0] == 'T' && (owner == "SYS" || owner == "SYSTEM")) type = "SYSTEM TABLE";
            out.push_back({ctx.catalogColumn, owner, name, type, r[3]});
        }
        sortRows(out, {3, 0, 1, 2});
    }
    setFrameworkResult(resultOf(tablesShape(), std::move(out)));
    return KA_OK;
}

KaStatus Or8CatalogStatement::executeColumns() {
    const KaCatalogArgs& a = catalogArgs();
    Context ctx{oracle(), a};
    if (openContext(ctx, a.catalog) != KA_OK) return KA_FAIL;
    auto build = [](const Context& c) {
        DictQuery q;
        q << "select a.owner,a.table_name,a.column_name,data_type,data_length,data_precision,data_scale,nullable,";
        if (c.catalogOption) {
            q << "comments,data_default,column_id from " << c.view("_tab_columns") << " a," << c.view("_col_comments")
              << " b where a.owner=b.owner and a.table_name=b.table_name and a.column_name=b.column_name ";
        } else {
            q << "NULL,NULL,column_id from " << c.view("_tab_columns") << " a where 1=1 ";
        }
        c.like(q, "a.owner", c.args.schema);
        c.like(q, "a.table_name", c.args.table);
        c.like(q, "a.column_name", c.args.column);
        q << "order by 1,2,column_id";
        return q;
    };
    std::vector<Row> rows;
    if (runCatalog(ctx, build, 11, rows) != KA_OK) return KA_FAIL;
    std::vector<Row> out;
    for (const Row& r : rows) {
        std::string typeName = r[3].value_or("");
        SQLSMALLINT type;
        if (!sqlTypeOfName(typeName, !r[5] && !r[6], type)) return unknownDictionaryType(typeName);
        TypeSizes s = sizesOf(type, typeName, toNumber(r[4], 0), r[5], r[6], ctx.odbc2);
        bool nullable = r[7] && *r[7] == "Y";
        out.push_back({ctx.catalogColumn, r[0], r[1], r[2], num(s.type), s.typeName, s.size, s.bufferLength, s.digits,
                       s.radix, num(nullable ? SQL_NULLABLE : SQL_NO_NULLS), r[8], r[9], s.sqlDataType, s.datetimeSub,
                       s.octetLength, r[10], std::string(nullable ? "YES" : "NO")});
    }
    setFrameworkResult(resultOf(columnsShape(), std::move(out)));
    return KA_OK;
}

KaStatus Or8CatalogStatement::executeStatistics(SQLUSMALLINT unique) {
    const KaCatalogArgs& a = catalogArgs();
    Context ctx{oracle(), a};
    if (openContext(ctx, a.catalog) != KA_OK) return KA_FAIL;
    auto build = [unique](const Context& c) {
        DictQuery q;
        q << "select a.table_owner,a.table_name,uniqueness,a.owner,a.index_name,3,column_position,column_name from "
          << c.view("_indexes") << " a," << c.view("_ind_columns")
          << " b where a.owner=index_owner and a.index_name=b.index_name ";
        c.equalOwner(q, "a.table_owner", c.args.schema);
        c.equal(q, "a.table_name", c.args.table);
        if (unique == SQL_INDEX_UNIQUE) q << "and uniqueness='UNIQUE'";
        if (c.args.accuracy == SQL_QUICK) {
            q << "union all select c.owner,c.table_name,NULL,NULL,NULL,0,0,NULL from " << c.view("_tables")
              << " c where 1=1 ";
            c.equalOwner(q, "c.owner", c.args.schema);
            c.equal(q, "c.table_name", c.args.table);
        }
        return q;
    };
    std::vector<Row> rows;
    if (runCatalog(ctx, build, 8, rows) != KA_OK) return KA_FAIL;
    std::vector<Row> out;
    for (const Row& r : rows) {
        bool tableRow = toNumber(r[5], 0) == SQL_TABLE_STAT;
        Value nonUnique = tableRow ? Value() : num(r[2] && !r[2]->empty() && (*r[2])[0] == 'U' ? 0 : 1);
        out.push_back({ctx.catalogColumn, r[0], r[1], nonUnique, Value(), r[4], r[5], tableRow ? Value() : r[6], r[7],
                       r[7] ? Value("A") : Value(), Value(), Value(), Value()});
    }
    sortRows(out, {3, 6, 4, 5, 7}, {3, 6, 7});
    setFrameworkResult(resultOf(statisticsShape(), std::move(out)));
    return KA_OK;
}

KaStatus Or8CatalogStatement::executeSpecial(bool& handled) {
    handled = true;
    const KaCatalogArgs& a = catalogArgs();
    Context ctx{oracle(), a};
    if (openContext(ctx, a.catalog) != KA_OK) return KA_FAIL;
    std::vector<Row> out;
    if (a.identifierType == SQL_BEST_ROWID && a.scope < 2 && a.table) {
        // The name is an exact value, its case counting as in every other catalog call: the dictionary must
        // hold it as given (the user's own or a public name when no owner is given).
        auto named = [](const Context& c) {
            DictQuery q;
            q << "select table_name from " << c.view("_catalog") << " where table_name=";
            q.bind(*c.args.table);
            if (c.args.schema && !c.args.schema->empty()) {
                q << " and owner=";
                q.bind(*c.args.schema);
            } else {
                q << " and owner in(USER,'PUBLIC')";
            }
            return q;
        };
        std::vector<Row> names;
        if (runCatalog(ctx, named, 1, names) != KA_OK) return KA_FAIL;
        if (names.empty()) {
            setFrameworkResult(resultOf(specialShape(), std::move(out)));
            return KA_OK;
        }
        // The ROWID pseudo column exists for every table: proving that the table can be read is enough. A plain
        // name goes in as it is (the dictionary holds it so), any other as a quoted identifier.
        DictQuery q;
        q << "SELECT ROWID FROM ";
        if (a.schema && !a.schema->empty()) q << identifierText(*a.schema) << ".";
        q << identifierText(*a.table) << ctx.link;
        std::vector<Row> none;
        RunOutcome r = runQuery(ctx.conn, q, 0, none, Quiet::refusals, true);
        if (!r.ok && r.posted) return KA_FAIL;
        if (r.ok)
            out.push_back({num(SQL_SCOPE_TRANSACTION), std::string("ROWID"), num(SQL_VARCHAR), std::string("ROWID"),
                           num(18), num(18), Value(), num(SQL_PC_PSEUDO)});
    }
    setFrameworkResult(resultOf(specialShape(), std::move(out)));
    return KA_OK;
}

KaStatus Or8CatalogStatement::executePrimary() {
    const KaCatalogArgs& a = catalogArgs();
    Context ctx{oracle(), a};
    if (openContext(ctx, a.catalog) != KA_OK) return KA_FAIL;
    auto build = [](const Context& c) {
        DictQuery q;
        q << "select a.owner,a.table_name,b.column_name,b.position,a.constraint_name from " << c.view("_constraints")
          << " a," << c.view("_cons_columns")
          << " b where a.owner=b.owner and a.constraint_name=b.constraint_name and a.constraint_type='P' ";
        c.equalOwner(q, "a.owner", c.args.schema);
        c.equal(q, "a.table_name", c.args.table);
        return q;
    };
    std::vector<Row> rows;
    if (runCatalog(ctx, build, 5, rows) != KA_OK) return KA_FAIL;
    std::vector<Row> out;
    for (const Row& r : rows) out.push_back({ctx.catalogColumn, r[0], r[1], r[2], r[3], r[4]});
    sortRows(out, {1, 2, 4}, {4});
    setFrameworkResult(resultOf(primaryShape(), std::move(out)));
    return KA_OK;
}

KaStatus Or8CatalogStatement::executeForeign() {
    const KaCatalogArgs& a = catalogArgs();
    auto given = [](const std::optional<std::string>& s) { return s && !s->empty() && *s != "%"; };
    if (given(a.catalog) && given(a.fkCatalog) && strCompareCi(*a.catalog, *a.fkCatalog) != 0) {
        addOdbcError(kaErrNotImplemented) << "primary and foreign keys over different database links";
        return KA_FAIL;
    }
    Context ctx{oracle(), a};
    if (openContext(ctx, given(a.catalog) ? a.catalog : a.fkCatalog) != KA_OK) return KA_FAIL;
    auto build = [](const Context& c) {
        DictQuery q;
        q << "select a.owner,a.table_name,b.column_name,c.owner,c.table_name,d.column_name,b.position,c.delete_rule,"
             "c.constraint_name,a.constraint_name from "
          << c.view("_constraints") << " a," << c.view("_cons_columns") << " b," << c.view("_constraints") << " c,"
          << c.view("_cons_columns")
          << " d where a.owner=b.owner and a.constraint_name=b.constraint_name and c.owner=d.owner and "
             "c.constraint_name=d.constraint_name and a.constraint_type='P'and c.constraint_type='R'and "
             "a.constraint_name=c.r_constraint_name and a.owner=c.r_owner and b.position=d.position ";
        if (c.args.table) {
            c.equalOwner(q, "a.owner", c.args.schema);
            c.equal(q, "a.table_name", c.args.table);
        }
        if (c.args.fkTable) {
            c.equalOwner(q, "c.owner", c.args.fkSchema);
            c.equal(q, "c.table_name", c.args.fkTable);
        }
        return q;
    };
    std::vector<Row> rows;
    if (runCatalog(ctx, build, 10, rows) != KA_OK) return KA_FAIL;
    // NO ACTION is what ODBC 2 called RESTRICT; SET NULL is reported as such rather than left unknown.
    SQLSMALLINT noAction = ctx.odbc2 ? SQL_RESTRICT : SQL_NO_ACTION;
    std::vector<Row> out;
    for (const Row& r : rows) {
        Value rule;
        if (r[7] == "CASCADE") rule = num(SQL_CASCADE);
        else if (r[7] == "NO ACTION") rule = num(noAction);
        else if (r[7] == "SET NULL") rule = num(SQL_SET_NULL);
        out.push_back({ctx.catalogColumn, r[0], r[1], r[2], ctx.catalogColumn, r[3], r[4], r[5], r[6], num(noAction),
                       rule, r[8], r[9], num(SQL_NOT_DEFERRABLE)});
    }
    if (a.table) sortRows(out, {5, 6, 8}, {8});
    else sortRows(out, {1, 2, 8}, {8});
    setFrameworkResult(resultOf(foreignShape(), std::move(out)));
    return KA_OK;
}

namespace {

DictQuery proceduresQuery(const Context& c, bool ordered) {
    DictQuery q;
    q << "select owner,object_name,object_type from " << c.view("_objects")
      << " where object_type in('FUNCTION','PROCEDURE') ";
    c.like(q, "owner", c.args.schema);
    c.like(q, "object_name", c.args.procedure);
    if (ordered) q << "order by owner,object_name";
    return q;
}

// The type names a procedure argument is reported under; others are "UNKNOWN".
constexpr const char* kArgumentTypeNames[] = {"CHAR", "NUMBER", "INTEGER", "VARCHAR2", "DATE", "LONG RAW", "RAW", "LONG"};

}  // namespace

bool oracleSynonymTarget(OracleDictionary& conn, const std::string& name, std::string& qualified) {
    std::string n = identifierValue(name);
    if (n.find('.') != std::string::npos || n.find('@') != std::string::npos || n.empty()) return false;
    DictQuery q;
    q << "select table_owner,table_name from sys.all_synonyms where synonym_name=";
    q.bind(n) << " and owner in(USER,'PUBLIC') and db_link is null order by decode(owner,'PUBLIC',1,0)";
    std::vector<Row> rows;
    DictionaryRun run = conn.runDictionaryQuery(q.sql(), q.binds(), 2, rows, false);
    if (!run.ok || rows.empty() || !rows[0][0] || !rows[0][1]) return false;
    qualified = identifierText(*rows[0][0]) + "." + identifierText(*rows[0][1]);
    return true;
}

KaStatus Or8CatalogStatement::executeProcedures() {
    const KaCatalogArgs& a = catalogArgs();
    Context ctx{oracle(), a};
    if (openContext(ctx, a.catalog) != KA_OK) return KA_FAIL;
    std::vector<Row> rows;
    if (runCatalog(ctx, [](const Context& c) { return proceduresQuery(c, false); }, 3, rows) != KA_OK) return KA_FAIL;
    std::vector<Row> out;
    for (const Row& r : rows)
        out.push_back({ctx.catalogColumn, r[0], r[1], Value(), Value(), Value(), Value(),
                       num(r[2] == "FUNCTION" ? SQL_PT_FUNCTION : SQL_PT_PROCEDURE)});
    sortRows(out, {1, 2});
    setFrameworkResult(resultOf(proceduresShape(), std::move(out)));
    return KA_OK;
}

KaStatus Or8CatalogStatement::executeProcCols() {
    const KaCatalogArgs& a = catalogArgs();
    Context ctx{oracle(), a};
    if (openContext(ctx, a.catalog) != KA_OK) return KA_FAIL;
    std::vector<Row> procedures;
    if (runCatalog(ctx, [](const Context& c) { return proceduresQuery(c, true); }, 3, procedures) != KA_OK)
        return KA_FAIL;
    for (Row& p : procedures) p.push_back(p[0]), p.push_back(p[1]);  // each routine is its own target
    // Synonyms of routines (not over a database link) are listed under their own names with the arguments of the
    // routine they name.
    std::vector<Row> synonyms;
    auto synonymsOf = [](const Context& c) {
        DictQuery q;
        q << "select s.owner,s.synonym_name,o.object_type,s.table_owner,s.table_name from " << c.view("_synonyms")
          << " s," << c.view("_objects")
          << " o where s.db_link is null and o.owner=s.table_owner and o.object_name=s.table_name and "
             "o.object_type in('FUNCTION','PROCEDURE') ";
        c.like(q, "s.owner", c.args.schema);
        c.like(q, "s.synonym_name", c.args.procedure);
        return q;
    };
    if (runCatalog(ctx, synonymsOf, 5, synonyms) != KA_OK) return KA_FAIL;
    procedures.insert(procedures.end(), synonyms.begin(), synonyms.end());
    sortRows(procedures, {0, 1});
    bool smallVarchar = ctx.conn.smallProcColVarchar();
    std::vector<Row> out;
    // The arguments, one procedure at a time, in the order the procedures were listed.
    for (const Row& p : procedures) {
        auto build = [&p](const Context& c) {
            DictQuery q;
            q << "select argument_name,position,in_out,data_type from " << c.view("_arguments")
              << " where data_level=0 and owner=";
            q.bind(p[3].value_or("")) << " and object_name=";
            q.bind(p[4].value_or("")) << " ";
            c.like(q, "argument_name", c.args.column);
            q << "order by position";
            return q;
        };
        std::vector<Row> args;
        if (runCatalog(ctx, build, 4, args) != KA_OK) return KA_FAIL;
        for (const Row& r : args) {
            bool result = !r[0] || toNumber(r[1], 0) == 0;
            std::string mode = r[2].value_or("IN");
            SQLSMALLINT columnType = result ? SQL_RETURN_VALUE
                                     : mode == "OUT" ? SQL_PARAM_OUTPUT
                                     : mode == "IN/OUT" || mode == "IN OUT" ? SQL_PARAM_INPUT_OUTPUT
                                                                            : SQL_PARAM_INPUT;
            // The argument as the client's describe gives it: INTEGER is NUMBER(38,0), NUMBER without precision
            // a double, CHAR without a length one character, VARCHAR2 4000 (999 with SmallProcColVarchar); a
            // declared length, precision and scale are taken over.
            std::string declared = r[3].value_or("");
            std::string oracleName = declared.substr(0, declared.find('('));
            while (!oracleName.empty() && oracleName.back() == ' ') oracleName.pop_back();
            int a = -1, b = -1;
            if (auto open = declared.find('('); open != std::string::npos)
                std::sscanf(declared.c_str() + open, "(%d , %d", &a, &b);
            Value precision, scale;
            if (oracleName == "INTEGER" || oracleName == "INT" || oracleName == "SMALLINT")
                oracleName = "NUMBER", a = 38, b = 0;
            bool number = oracleName == "NUMBER" || oracleName == "NUMERIC" || oracleName == "DECIMAL";
            if (number && a > 0) precision = num(a), scale = num(b > 0 ? b : 0);
            SQLSMALLINT type;
            if (!sqlTypeOfName(oracleName, !precision, type)) return unknownDictionaryType(oracleName);
            long long length = a > 0 ? a
                               : oracleName == "VARCHAR2" ? (smallVarchar ? 999 : 4000)
                               : oracleName == "CHAR" ? 1 : 4000;
            TypeSizes s = sizesOf(type, oracleName, length, precision, scale, ctx.odbc2);
            bool known = std::any_of(std::begin(kArgumentTypeNames), std::end(kArgumentTypeNames),
                                     [&](const char* n) { return s.typeName == n; });
            out.push_back({ctx.catalogColumn, p[0], p[1], result ? std::string("RETURN_VALUE") : *r[0],
                           num(columnType), num(s.type), known ? s.typeName : std::string("UNKNOWN"), s.size,
                           s.bufferLength, s.digits, s.radix, num(SQL_NULLABLE), Value(), Value(), s.sqlDataType,
                           s.datetimeSub, s.octetLength, num(toNumber(r[1], 0)), std::string("YES")});
        }
    }
    setFrameworkResult(resultOf(procColumnsShape(), std::move(out)));
    return KA_OK;
}

namespace {

// The rights a session that may read the DBA views reports (unless IgnoreDBAPrivileges): every owner's on its
// own tables, the DBA role's holders', and those of the holders of the ANY TABLE system privileges and of
// EXP_FULL_DATABASE (SELECT), one select each over `view` ("_tab_columns" or "_catalog") joined by UNION, each
// with the call's filters. `items` is the object's columns ("owner,table_name" and perhaps ",column_name").
DictQuery dbaPrivileges(const Context& c, const char* view, const char* items,
                        const std::function<void(DictQuery&)>& filters) {
    DictQuery q;
    auto branch = [&](const std::string& head, const std::string& from) {
        if (!q.sql().empty()) q << " UNION ";
        q << "select " << items << "," << head << " from " << c.view(view) << from
          << " where owner not in('SYS','SYSTEM') ";
    };
    branch("'SYS',owner,'ALL','YES'", "");
    filters(q);
    branch("'SYS',grantee,'ALL',admin_option", " a, " + c.view("_role_privs") + " b");
    q << "and granted_role = 'DBA' ";
    filters(q);
    for (const char* right : {"SELECT", "INSERT", "DELETE", "UPDATE"}) {
        branch(std::string("'SYS',grantee,'") + right + "',admin_option", " a, " + c.view("_sys_privs") + " b");
        q << "and owner = grantee and privilege = '" << right << " ANY TABLE' ";
        filters(q);
    }
    branch("'SYS',grantee,'SELECT',admin_option", " a, " + c.view("_sys_privs") + " b");
    q << "and owner = grantee and privilege = 'EXP_FULL_DATABASE' ";
    filters(q);
    return q;
}

}  // namespace

KaStatus Or8CatalogStatement::executeColPriv() {
    const KaCatalogArgs& a = catalogArgs();
    Context ctx{oracle(), a};
    if (openContext(ctx, a.catalog) != KA_OK) return KA_FAIL;
    auto build = [](const Context& c) {
        if (c.prefix == "dba" && !c.conn.ignoreDbaPrivileges())
            return dbaPrivileges(c, "_tab_columns", "owner,table_name,column_name", [&](DictQuery& q) {
                c.equalOwner(q, "owner", c.args.schema);
                c.equal(q, "table_name", c.args.table);
                c.like(q, "column_name", c.args.column);
            });
        DictQuery q;
        q << "select table_schema,table_name,column_name,grantor,grantee,privilege,grantable from "
          << c.view("_col_privs") << " where 1=1 ";
        c.equalOwner(q, "table_schema", c.args.schema);
        c.equal(q, "table_name", c.args.table);
        c.like(q, "column_name", c.args.column);
        return q;
    };
    std::vector<Row> rows;
    if (runCatalog(ctx, build, 7, rows) != KA_OK) return KA_FAIL;
    std::vector<Row> out;
    for (const Row& r : rows) out.push_back({ctx.catalogColumn, r[0], r[1], r[2], r[3], r[4], r[5], r[6]});
    sortRows(out, {1, 2, 3, 6});
    setFrameworkResult(resultOf(columnPrivShape(), std::move(out)));
    return KA_OK;
}

KaStatus Or8CatalogStatement::executeTablePriv() {
    const KaCatalogArgs& a = catalogArgs();
    Context ctx{oracle(), a};
    if (openContext(ctx, a.catalog) != KA_OK) return KA_FAIL;
    auto build = [](const Context& c) {
        if (c.prefix == "dba" && !c.conn.ignoreDbaPrivileges())
            return dbaPrivileges(c, "_catalog", "owner,table_name", [&](DictQuery& q) {
                c.like(q, "owner", c.args.schema);
                c.like(q, "table_name", c.args.table);
            });
        DictQuery q;
        q << "select table_schema,table_name,grantor,grantee,privilege,grantable from " << c.view("_tab_privs")
          << " where 1=1 ";
        c.like(q, "table_schema", c.args.schema);
        c.like(q, "table_name", c.args.table);
        return q;
    };
    std::vector<Row> rows;
    if (runCatalog(ctx, build, 6, rows) != KA_OK) return KA_FAIL;
    std::vector<Row> out;
    for (const Row& r : rows) out.push_back({ctx.catalogColumn, r[0], r[1], r[2], r[3], r[4], r[5]});
    sortRows(out, {1, 2, 5});
    setFrameworkResult(resultOf(tablePrivShape(), std::move(out)));
    return KA_OK;
}

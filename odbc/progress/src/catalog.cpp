// The catalog functions: SQLTables, SQLStatistics and SQLColumns as queries over the schema tables _File,
// _View, _Index, _Index-Field and _Field of a database, and the database list; their rows are handed to the
// framework as its own result. A query that fails gives an empty result with its error removed.
#include "pro.h"

#include <odbcfw/catalog_sieve.h>

#include <algorithm>

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;
using Column = KaFrameworkResult::Column;

// The five SQLTables result columns; executeTables and servedEmpty fill rows of exactly this
// width, so adding or moving a column also means changing every row they push.
std::vector<Column> tableColumns() {
    return {{"TABLE_CAT", SQL_VARCHAR, 128, 0, SQL_NULLABLE}, {"TABLE_SCHEM", SQL_VARCHAR, 128, 0, SQL_NULLABLE},
            {"TABLE_NAME", SQL_VARCHAR, 128, 0, SQL_NULLABLE}, {"TABLE_TYPE", SQL_VARCHAR, 128, 0, SQL_NULLABLE},
            {"REMARKS", SQL_VARCHAR, 254, 0, SQL_NULLABLE}};
}

// The thirteen SQLStatistics columns; executeStatistics fills and sorts its rows by position (3
// NON_UNIQUE, 5 INDEX_NAME, 6 TYPE, 7 ORDINAL_POSITION), so those indexes must stay in step with
// this list.
std::vector<Column> statisticsColumns() {
    return {{"TABLE_CAT", SQL_VARCHAR, 128, 0, SQL_NULLABLE},       {"TABLE_SCHEM", SQL_VARCHAR, 128, 0, SQL_NULLABLE},
            {"TABLE_NAME", SQL_VARCHAR, 128, 0, SQL_NO_NULLS},      {"NON_UNIQUE", SQL_SMALLINT, 5, 0, SQL_NULLABLE},
            {"INDEX_QUALIFIER", SQL_VARCHAR, 128, 0, SQL_NULLABLE}, {"INDEX_NAME", SQL_VARCHAR, 128, 0, SQL_NULLABLE},
            {"TYPE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS},             {"ORDINAL_POSITION", SQL_SMALLINT, 5, 0, SQL_NULLABLE},
            {"COLUMN_NAME", SQL_VARCHAR, 128, 0, SQL_NULLABLE},     {"ASC_OR_DESC", SQL_CHAR, 1, 0, SQL_NULLABLE},
            {"CARDINALITY", SQL_INTEGER, 10, 0, SQL_NULLABLE},      {"PAGES", SQL_INTEGER, 10, 0, SQL_NULLABLE},
            {"FILTER_CONDITION", SQL_VARCHAR, 128, 0, SQL_NULLABLE}};
}

// The eighteen SQLColumns columns, in the order executeColumns builds each row; a change here
// needs the same change there.
std::vector<Column> columnColumns() {
    return {{"TABLE_CAT", SQL_VARCHAR, 128, 0, SQL_NULLABLE},     {"TABLE_SCHEM", SQL_VARCHAR, 128, 0, SQL_NULLABLE},
            {"TABLE_NAME", SQL_VARCHAR, 128, 0, SQL_NO_NULLS},    {"COLUMN_NAME", SQL_VARCHAR, 128, 0, SQL_NO_NULLS},
            {"DATA_TYPE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS},      {"TYPE_NAME", SQL_VARCHAR, 128, 0, SQL_NO_NULLS},
            {"COLUMN_SIZE", SQL_INTEGER, 10, 0, SQL_NULLABLE},    {"BUFFER_LENGTH", SQL_INTEGER, 10, 0, SQL_NULLABLE},
            {"DECIMAL_DIGITS", SQL_SMALLINT, 5, 0, SQL_NULLABLE}, {"NUM_PREC_RADIX", SQL_SMALLINT, 5, 0, SQL_NULLABLE},
            {"NULLABLE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS},       {"REMARKS", SQL_VARCHAR, 254, 0, SQL_NULLABLE},
            {"COLUMN_DEF", SQL_VARCHAR, 254, 0, SQL_NULLABLE},    {"SQL_DATA_TYPE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS},
            {"SQL_DATETIME_SUB", SQL_SMALLINT, 5, 0, SQL_NULLABLE}, {"CHAR_OCTET_LENGTH", SQL_INTEGER, 10, 0, SQL_NULLABLE},
            {"ORDINAL_POSITION", SQL_INTEGER, 10, 0, SQL_NO_NULLS}, {"IS_NULLABLE", SQL_VARCHAR, 254, 0, SQL_NULLABLE}};
}

// Wraps the text in single quotes through strCopyQuoted, for use as a string literal in the server
// query.
std::string quoted(std::string_view s) { return strCopyQuoted(s, '\''); }
// The operand of the server's LIKE for a catalog argument: only the first sieve (serveMatching).
std::string likeOperand(std::string_view s) { return quoted(catalogLikeSieve(s)); }

// Runs a catalog query; a failure is an empty result and its errors are removed again.
Rows catalogRows(prosql_context* context, const std::string& text, int columns) {
    Rows rows;
    // Only errors added by this query are dropped: the count taken before the run is the level the
    // list is cut back to, so earlier errors on the keeper survive.
    BaseErrorList* list = KaErrorKeeper::current();
    std::size_t before = list ? list->count() : 0;
    if (proRunQuery(context, text, columns, rows) != KA_OK) {
        while (list && list->count() > before) list->removeLast();
        // A failed run may have left partial rows, and they are discarded so the caller sees no
        // rows at all.
        rows.clear();
    }
    return rows;
}

// The kinds a table-type list asks for: 1 TABLE, 2 VIEW, 4 SYSTEM TABLE (all when the list is empty or "%").
unsigned tableTypeFlags(const std::string& list) {
    // Example: "TABLE, 'VIEW'" gives 1|2 = 3, and ", ," has no non-empty item, so it gives 7; an
    // unknown name such as "FOO" sets no bit, so the result is 0 and executeTables answers with no
    // rows.
    unsigned flags = 0;
    bool any = false;
    KaScanner scan(list);
    while (scan.position() < list.size()) {
        // Items are split on commas and trimmed on the right here, and on the left (spaces and
        // tabs) in the next two lines.
        std::string item(strRightTrim(scan.getDelimitedToken(',')));
        std::size_t b = item.find_first_not_of(" \t");
        item = b == std::string::npos ? std::string() : item.substr(b);
        // A pair of matching quotes around an item is removed, so 'VIEW' and "VIEW" count as VIEW;
        // a lone or mismatched quote stays.
        if (item.size() >= 2 && (item[0] == '\'' || item[0] == '"') && item.back() == item[0])
            item = item.substr(1, item.size() - 2);
        if (item.empty()) continue;
        any = true;
        // A "%" anywhere in the list selects all three kinds at once, whatever the other items
        // say.
        if (item == "%") return 7;
        if (strCompareCi(item, "TABLE") == 0) flags |= 1;
        if (strCompareCi(item, "VIEW") == 0) flags |= 2;
        if (strCompareCi(item, "SYSTEM TABLE") == 0) flags |= 4;
    }
    return any ? flags : 7;
}

}  // namespace

// The rows of a catalog result that name what the arguments ask for: the server's LIKE cannot tell an identifier
// argument (no wildcards) from a pattern.
void ProStatement::serveMatching(std::unique_ptr<KaFrameworkResult> r) {
    // The result is filtered in place and then handed to the framework, so the caller gives up
    // ownership of r.
    std::erase_if(r->rows, [&](const auto& row) { return !catalogArgs().rowMeetsArguments(row); });
    setFrameworkResult(std::move(r));
}

void ProStatement::servedEmpty(int function) {
    // No rows, only the column layout of the function; any function other than SQLStatistics or
    // SQLColumns gets the SQLTables layout.
    auto r = std::make_unique<KaFrameworkResult>();
    r->columns = function == SQL_API_SQLSTATISTICS ? statisticsColumns()
                 : function == SQL_API_SQLCOLUMNS  ? columnColumns()
                                                   : tableColumns();
    setFrameworkResult(std::move(r));
}

// Returns false when a catalog is given but no connected database matches it case-insensitively;
// then the caller answers with no rows. Example: catalog "Sports" matching database "sports" sets
// prefix "sports." and reports "Sports", the argument's spelling. With no catalog, or an empty
// one, the prefix stays empty and the current qualifier is reported.
bool ProStatement::qualifierPrefix(std::string& prefix, std::string& reported) const {
    const KaCatalogArgs& a = catalogArgs();
    prefix.clear();
    reported = conn().currentQualifier();
    if (!a.catalog || a.catalog->empty()) return true;
    for (const std::string& d : conn().databases)
        if (strCompareCi(d, *a.catalog) == 0) {
            prefix = d + ".";
            reported = *a.catalog;
            return true;
        }
    return false;
}

KaStatus ProStatement::executeTables(const BaseInString&) {
    const KaCatalogArgs& a = catalogArgs();
    // the database list: catalog "%", owner and table empty
    if (a.listsCatalogs()) {
        auto r = std::make_unique<KaFrameworkResult>();
        r->columns = tableColumns();
        for (std::size_t i = 0; i < conn().databases.size(); ++i) {
            // The first database is listed under the connection's logical name when one is set;
            // every other database under its own name.
            std::string name = i == 0 && !conn().logicalName.empty() ? conn().logicalName : conn().databases[i];
            r->rows.push_back({name, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        }
        setFrameworkResult(std::move(r));
        return KA_OK;
    }
    // the table types: types "%", everything else empty
    if (a.listsTableTypes()) {
        auto r = std::make_unique<KaFrameworkResult>();
        r->columns = tableColumns();
        // A fixed list of the three kinds tableTypeFlags knows, one row each with only TABLE_TYPE
        // set.
        for (const char* t : {"TABLE", "VIEW", "SYSTEM TABLE"})
            r->rows.push_back({std::nullopt, std::nullopt, std::nullopt, std::string(t), std::nullopt});
        setFrameworkResult(std::move(r));
        return KA_OK;
    }
    // the owner list: PROGRESS has no owners, so it is empty
    if (a.listsSchemas()) {
        auto r = std::make_unique<KaFrameworkResult>();
        r->columns = tableColumns();
        setFrameworkResult(std::move(r));
        return KA_OK;
    }
    std::string prefix, qualifier;
    unsigned types = tableTypeFlags(a.tableTypesText);
    // Both TABLE and SYSTEM TABLE come from _File, so either bit makes the _File query run; the
    // two are told apart later by the file number.
    bool tables = (types & (1u | 4u)) != 0, views = (types & 2u) != 0;
    // A table argument that is present but empty matches nothing, while no table argument at all
    // means every table.
    if (!qualifierPrefix(prefix, qualifier) || (!tables && !views) || (a.table && a.table->empty())) {
        servedEmpty(SQL_API_SQLTABLES);
        return KA_OK;
    }
    std::string user = quoted(conn().user);
    std::string q;
    if (tables) {
        // The hyphens in schema names are escaped with a backslash; Can-Do on _Can-Read keeps only
        // tables the connected user may read. The three columns are name, kind marker and file
        // number.
        q = "select _File\\-Name, 'T', _File\\-Number from " + prefix + "_File where Can\\-Do(_Can\\-Read, " + user + ")";
        if (a.table) q += " and _File\\-Name like " + likeOperand(*a.table);
    }
    // With views only, q is still empty here, so the query starts directly with the _View select.
    if (tables && views) q += " union ";
    if (views) {
        // Views get the constant 1 as their number, so the negative-number test below never makes
        // a view a system table.
        q += "select _View\\-Name, 'V', 1 from " + prefix + "_View where Can\\-Do(_Can\\-Read, " + user + ")";
        if (a.table) q += " and _View\\-Name like " + likeOperand(*a.table);
    }
    // The query text is passed to the connection's toDataSource before it is run.
    connection()->toDataSource(1, q.data(), static_cast<SQLLEN>(q.size()));
    Rows rows = catalogRows(conn().context(), q, 3);
    auto r = std::make_unique<KaFrameworkResult>();
    r->columns = tableColumns();
    for (const auto& row : rows) {
        // Names are cut to 32 characters, and in ANSI mode trailing blanks are removed as well.
        std::string name = row[0].value_or("").substr(0, 32);
        if (conn().settings.ansi) name = std::string(strRightTrim(name));
        // A kind marker starting with "V" is a view; otherwise a negative file number, for example
        // -5, makes a system table, and zero or positive makes an ordinary table.
        std::string type = row[1].value_or("").starts_with("V")           ? "VIEW"
                           : std::atoll(row[2].value_or("0").c_str()) < 0 ? "SYSTEM TABLE"
                                                                           : "TABLE";
        // only the kinds asked for
        if ((type == "TABLE" && !(types & 1u)) || (type == "VIEW" && !(types & 2u)) ||
            (type == "SYSTEM TABLE" && !(types & 4u)))
            continue;
        r->rows.push_back({qualifier, std::nullopt, name, type, std::nullopt});
    }
    // Orders by TABLE_TYPE and then TABLE_NAME; both are always set in the rows pushed above, so
    // the dereferences hold.
    std::stable_sort(r->rows.begin(), r->rows.end(), [](const auto& x, const auto& y) {
        return std::tie(*x[3], *x[2]) < std::tie(*y[3], *y[2]);
    });
    serveMatching(std::move(r));
    return KA_OK;
}

KaStatus ProStatement::executeStatistics(SQLUSMALLINT unique) {
    const KaCatalogArgs& a = catalogArgs();
    std::string prefix, qualifier;
    // Statistics need a non-empty table argument; without one the answer is the empty result with
    // its columns.
    if (!qualifierPrefix(prefix, qualifier) || !a.table || a.table->empty()) {
        servedEmpty(SQL_API_SQLSTATISTICS);
        return KA_OK;
    }
    // The table name is compared with = against a quoted literal, not with LIKE, so only that
    // exact name is queried.
    std::string user = quoted(conn().user), table = quoted(*a.table);
    // Joins _File, _Index, _Index-Field and _Field by Recid, giving one row per field of each
    // index of the table.
    std::string q = "select _File\\-Name, _Unique, _Index\\-Name, _Index\\-Seq, _Field\\-Name, _Ascending from " +
                    prefix + "_File, " + prefix + "_Index, " + prefix + "_Index\\-Field, " + prefix +
                    "_Field where Recid(" + prefix + "_File) = _Index._File\\-Recid and Recid(" + prefix +
                    "_Index) = _Index\\-Recid and _Field\\-Recid = Recid(" + prefix +
                    "_Field) and _File\\-Name = " + table;
    if (unique == SQL_INDEX_UNIQUE) q += " and _Unique = TRUE";
    // Only tables the user may read are included; the same Can-Do test guards each branch of the
    // union.
    q += " and Can-Do(_File._Can\\-Read, " + user + ") = TRUE ";
    // The two extra branches add one row per matching table or view with an empty index name and
    // field; the loop below turns that row into the table-statistics row, so a table with no
    // indexes still yields a row.
    q += " union select _File\\-Name, _Frozen,\"\", 0, \"\" , _Frozen from " + prefix + "_File where _File\\-Name = " +
         table + " and Can-Do(_File._Can\\-Read, " + user + ") = TRUE ";
    q += " union select _View\\-Name, _Updatable,\"\", 0, \"\" , _Updatable from " + prefix +
         "_View where _View\\-Name = " + table + " and Can-Do(_View._Can\\-Read, " + user + ") = TRUE ";
    connection()->toDataSource(1, q.data(), static_cast<SQLLEN>(q.size()));
    Rows rows = catalogRows(conn().context(), q, 6);
    auto r = std::make_unique<KaFrameworkResult>();
    r->columns = statisticsColumns();
    for (const auto& row : rows) {
        std::string indexName = row[2].value_or(""), field = row[4].value_or("");
        std::optional<std::string> none;
        // An empty index name and field mark the table row: TYPE 0 and every index column null.
        if (indexName.empty() && field.empty()) {
            r->rows.push_back({qualifier, none, row[0], none, none, none, std::string("0"), none, none, none, none,
                               none, none});
            continue;
        }
        // NON_UNIQUE is the inverse of _Unique: a unique index reports "0", any other "1". A null
        // or non-"0" _Ascending gives "A", and "0" gives "D".
        bool isUnique = row[1].value_or("0") != "0";
        r->rows.push_back({qualifier, none, row[0], std::string(isUnique ? "0" : "1"), none, indexName,
                           std::string("3"), row[3], field, std::string(row[5].value_or("1") != "0" ? "A" : "D"),
                           none, none, none});
    }
    // ODBC's order: the table row, then by uniqueness, index name and position
    std::stable_sort(r->rows.begin(), r->rows.end(), [](const auto& x, const auto& y) {
        // Table rows have TYPE "0", so their first key is false and they sort before index rows;
        // their NON_UNIQUE is null and sorts as "". The position is compared as a number, so 10
        // comes after 2.
        auto key = [](const auto& row) {
            return std::make_tuple(*row[6] != "0", row[3].value_or(""), row[5].value_or(""),
                                   std::atoi(row[7].value_or("0").c_str()));
        };
        return key(x) < key(y);
    });
    serveMatching(std::move(r));
    return KA_OK;
}

// The columns of the tables that match, from _Field (the schema table the server keeps them in).
KaStatus ProStatement::executeColumns() {
    const KaCatalogArgs& a = catalogArgs();
    std::string prefix, qualifier;
    if (!qualifierPrefix(prefix, qualifier) || (a.table && a.table->empty())) {
        servedEmpty(SQL_API_SQLCOLUMNS);
        return KA_OK;
    }
    // _File-Number > 0 leaves out the system tables with negative numbers and any file numbered 0;
    // "order by 1, 5" sorts by table name and then by _Order.
    std::string q = "select _File\\-Name, _Field\\-Name, _Data\\-Type, _Mandatory, _Order from " + prefix + "_File, " +
                    prefix + "_Field where _Field._File\\-Recid = Recid(" + prefix + "_File) and Can\\-Do(_Can\\-Read, " +
                    quoted(conn().user) + ") and _File\\-Number > 0";
    if (a.table) q += " and _File\\-Name like " + likeOperand(*a.table);
    if (a.column) q += " and _Field\\-Name like " + likeOperand(*a.column);
    q += " order by 1, 5";
    connection()->toDataSource(1, q.data(), static_cast<SQLLEN>(q.size()));
    Rows rows = catalogRows(conn().context(), q, 5);
    auto r = std::make_unique<KaFrameworkResult>();
    r->columns = columnColumns();
    std::optional<std::string> none;
    for (const auto& row : rows) {
        ProDeclaredType t = proDeclaredType(row[2].value_or(""));
        // A field is nullable when _Mandatory is "0" or null.
        bool nullable = row[3].value_or("0") == "0";
        // Dates report SQL_DATETIME as SQL_DATA_TYPE, with subcode 1 in SQL_DATETIME_SUB below;
        // every other type repeats its DATA_TYPE.
        int sqlDataType = t.sqlType == SQL_TYPE_DATE ? SQL_DATETIME : t.sqlType;
        // Buffer length per type: varchar its size, decimal its size plus 2 (size 10 gives 12),
        // date 6, bit 1, float 8, and 4 for anything else.
        int bufferLength = t.sqlType == SQL_VARCHAR ? t.size : t.sqlType == SQL_DECIMAL ? t.size + 2
                           : t.sqlType == SQL_TYPE_DATE ? 6 : t.sqlType == SQL_BIT ? 1 : t.sqlType == SQL_FLOAT ? 8 : 4;
        bool numeric = t.sqlType == SQL_INTEGER || t.sqlType == SQL_DECIMAL || t.sqlType == SQL_FLOAT;
        // DECIMAL_DIGITS is set only for decimal and integer, NUM_PREC_RADIX 10 only for numeric
        // types, and CHAR_OCTET_LENGTH only for varchar. ORDINAL_POSITION is _Order, or "0" when
        // it is null.
        r->rows.push_back({qualifier, none, row[0], row[1], std::to_string(t.sqlType), std::string(t.name),
                           std::to_string(t.size), std::to_string(bufferLength),
                           t.sqlType == SQL_DECIMAL || t.sqlType == SQL_INTEGER ? std::optional(std::to_string(t.digits)) : none,
                           numeric ? std::optional<std::string>("10") : none, std::string(nullable ? "1" : "0"), none, none,
                           std::to_string(sqlDataType),
                           t.sqlType == SQL_TYPE_DATE ? std::optional<std::string>("1") : none,
                           t.sqlType == SQL_VARCHAR ? std::optional(std::to_string(t.size)) : none,
                           row[4].value_or("0"), std::string(nullable ? "YES" : "NO")});
    }
    // The LIKE above also matched wildcard characters inside identifier arguments, so the rows are
    // filtered against the arguments before they are handed over.
    serveMatching(std::move(r));
    return KA_OK;
}

// The catalog functions as SQL over the server's system catalog (iitables, iicolumns, iiindexes,
// iiindex_columns, iiprocedures, iiproc_params, iipermits). The query's rows are read whole and each ODBC column
// is computed from them; the statement then serves those rows as a result of the framework's. Every argument
// reaches the text quoted with its quotes doubled.
#include "oing.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

using Row = OingRow;

// Drops trailing blanks only, so "emp  " becomes "emp" while leading blanks stay; every owner,
// table, column and procedure name read from a catalog row passes through it before being served.
std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Builds an empty result whose columns all report nullable, with a column size chosen by type: 128
// for SQL_VARCHAR, 10 for SQL_INTEGER and 5 for anything else, such as SQL_SMALLINT; the caller
// then appends rows whose cells follow the given column order.
std::unique_ptr<KaFrameworkResult> result(std::initializer_list<std::pair<const char*, SQLSMALLINT>> cols) {
    auto r = std::make_unique<KaFrameworkResult>();
    for (const auto& [name, type] : cols)
        r->columns.push_back({name, type, static_cast<SQLULEN>(type == SQL_VARCHAR ? 128 : type == SQL_INTEGER ? 10 : 5), 0,
                              SQL_NULLABLE});
    return r;
}

// Returns a reference, so the fallback for an index past the row's end is a function-local static
// that outlives the call; a short row therefore reads as NULL in its missing cells instead of
// going out of bounds.
const std::optional<std::string>& cell(const Row& r, std::size_t i) {
    static const std::optional<std::string> none;
    return i < r.size() ? r[i] : none;
}
// NULL and missing cells both read as empty text, so callers comparing against "Y" treat them as
// "not Y".
std::string text(const Row& r, std::size_t i) { return cell(r, i).value_or(""); }
// NULL and missing cells read as 0, and so does text atoi cannot parse, since atoi gives 0 there.
int number(const Row& r, std::size_t i) { return cell(r, i) ? std::atoi(cell(r, i)->c_str()) : 0; }

}  // namespace

// Runs one query to the end and appends every row to `rows` without clearing it first, each cell
// as text or empty for NULL; it fails when the session cannot be selected, no name number is free,
// or the server reports a negative code.
KaStatus oingRunQuery(OingConnection& c, const std::string& text, std::vector<Row>& rows) {
    // The lock is held from session selection through the final close, so the shared communication
    // area read after each runtime call belongs to this query alone.
    std::lock_guard g(c.lock);
    if (c.selectSession() != KA_OK) return KA_FAIL;
    // A number is taken from the shared bitmap to name this query's cursor and statement, and is
    // handed back at the end; 0 means no number was free.
    int number = oingTakeNumber(oingNameBitmap());
    if (number == 0) {
        // Nothing was taken yet, so this path returns without giving a number back.
        addOdbcError(kaErrGeneral, 1203);
        return KA_FAIL;
    }
    // For example a taken number 7 names the cursor "C7" and the statement "S7".
    std::string cursor = "C" + std::to_string(number), statement = "S" + std::to_string(number);
    // These two ids are passed only to the named open, fetch and close calls of the second
    // flavour.
    std::int32_t id1 = number + 18053, id2 = number + 4094;
    IISQLCA& ca = oingSqlca();
    OingArea area;
    // Starts with room for 16 result columns; a query with more, say 18, reports a used count
    // above the allocation, so the area is resized to 18 and the statement described again before
    // any column is bound.
    area.reset(16);
    KaStatus st = KA_FAIL;
    ingrt_prepare(statement.c_str(), text.c_str(), area.get());
    if (ca.sqlcode >= 0 && area.used() > area.allocated()) {
        area.reset(area.used());
        ingrt_describe(statement.c_str(), area.get());
    }
    // Every result column is rebound as variable text of up to 2000 bytes whatever its server
    // type, with a 2002-byte buffer that holds the 2-byte length read at 177 plus the text.
    if (ca.sqlcode >= 0) {
        for (int i = 0; i < area.used(); ++i) {
            area.var(i).sqltype = -INGRT_VARCHAR;
            area.var(i).sqllen = 2000;
            area.allocData(i, 2002);
        }
        // The prepared statement is opened as a read-only cursor.
        std::string query = statement + " for readonly ";
        // The flavour is fixed at compile time: one opens a named cursor with the two ids, the
        // other names the cursor first and then opens.
        if constexpr (kOingSecondFlavour) {
            ingrt_open_named(cursor.c_str(), id1, id2, query.c_str(), nullptr);
        } else {
            ingrt_set_names(cursor.c_str(), statement.c_str());
            ingrt_open(query.c_str(), nullptr);
        }
        // A fetch leaving code 0 yields a row; any other code ends the loop, and only a negative
        // one counts as failure at 182, so running out of rows still ends in success.
        while (ca.sqlcode >= 0) {
            if constexpr (kOingSecondFlavour) ingrt_fetch_named(cursor.c_str(), id1, id2, area.get());
            else ingrt_fetch(area.get());
            if (ca.sqlcode != 0) break;
            Row row;
            for (int i = 0; i < area.used(); ++i) {
                // A negative indicator marks a NULL cell, stored as an empty optional so it stays
                // distinct from empty text.
                if (area.indicator(i) < 0) {
                    row.emplace_back();
                    continue;
                }
                // The length prefix is copied byte-wise, so the buffer's alignment does not
                // matter, and it is clamped to 0..2000; a prefix of 5 takes the 5 bytes after it,
                // and a bad prefix cannot read past the buffer.
                int16_t n = 0;
                std::memcpy(&n, area.var(i).sqldata, 2);
                row.emplace_back(std::string(area.var(i).sqldata + 2, static_cast<std::size_t>(std::clamp<int>(n, 0, 2000))));
            }
            rows.push_back(std::move(row));
        }
        // Rows fetched before a failure stay in `rows`; callers stop at KA_FAIL and do not use
        // them.
        st = ca.sqlcode < 0 ? KA_FAIL : KA_OK;
        if (st != KA_OK) mapIngresError();
        // The cursor opened above is closed on success and failure alike.
        if constexpr (kOingSecondFlavour) ingrt_close_named(cursor.c_str(), id1, id2);
        else ingrt_close();
    } else {
        // The prepare failed, so no cursor was opened and the status stays KA_FAIL.
        mapIngresError();
    }
    // Reached on every path after a number was taken, so the number is free again for the next
    // query.
    oingGiveNumber(oingNameBitmap(), number);
    return st;
}

namespace {

// A catalog argument in the server's identifier case.
std::optional<std::string> cased(const OingConnection& c, const std::optional<std::string>& v) {
    // An absent argument stays absent; identifierCase 1 upper-cases, 2 lower-cases and any other
    // value leaves the text, so "Emp" becomes "EMP" under 1 and "emp" under 2.
    if (!v) return v;
    std::string s = *v;
    for (char& ch : s)
        ch = static_cast<char>(c.identifierCase == 1 ? std::toupper(static_cast<unsigned char>(ch))
                               : c.identifierCase == 2 ? std::tolower(static_cast<unsigned char>(ch)) : ch);
    return s;
}

// " and column" with the argument's search phrase, when the argument is given.
std::string clause(const char* column, const std::optional<std::string>& v) {
    // An absent or empty argument adds no condition, leaving the server query unrestricted by it;
    // serveMatching still applies it to the rows afterwards.
    if (!v || v->empty()) return {};
    return std::string(column) + oingSearchClause(*v);
}

// Money is named MONEY whatever its SQL type; other types take the name of the first entry of the
// type table with that SQL type, and an unknown type gives empty text.
const char* typeName(int sqlType, bool money) {
    if (money) return "MONEY";
    for (const KaTypeInfoRow& r : kOingIngresTypes)
        if (r.sqlType == sqlType) return r.typeName;
    return "";
}

// Money always reports 15; a length-0 SQL_VARCHAR on the other server reports 256, while on this
// server it falls through and reports its length, here 0; number types take the table's fixed
// precision, and any type not handled gives NULL.
std::optional<std::string> columnSize(int sqlType, bool money, int length, bool ingres) {
    if (money) return "15";
    switch (sqlType) {
    case SQL_VARCHAR:
        if (!ingres && length == 0) return "256";
        [[fallthrough]];
    case SQL_DECIMAL: case SQL_CHAR: case SQL_BINARY: case SQL_VARBINARY: return std::to_string(length);
    case SQL_TYPE_TIMESTAMP: return "19";
    case SQL_LONGVARCHAR: case SQL_LONGVARBINARY: return "2147483647";
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_REAL: case SQL_DOUBLE:
        // the fixed precision of the number types, as SQLGetTypeInfo gives it
        for (const KaTypeInfoRow& r : kOingIngresTypes)
            if (r.sqlType == sqlType) return std::to_string(r.columnSize);
        break;
    }
    return std::nullopt;
}

}  // namespace

// The rows of a catalog result that name what the arguments, in the server's identifier case, ask for, compared
// as ODBC compares them: the server's search clause takes an identifier argument (SQL_ATTR_METADATA_ID on) as a
// pattern too, and an empty one as no argument.
void OingStatement::serveMatching(std::unique_ptr<KaFrameworkResult> r) {
    // A copy of the arguments is cased, so the statement's own arguments keep their original case
    // for later calls.
    KaCatalogArgs asked = catalogArgs();
    using Name = std::optional<std::string> KaCatalogArgs::*;
    // Only these six name arguments are cased; every other argument is compared as given.
    for (Name name : {&KaCatalogArgs::schema, &KaCatalogArgs::table, &KaCatalogArgs::column, &KaCatalogArgs::procedure,
                      &KaCatalogArgs::fkSchema, &KaCatalogArgs::fkTable})
        asked.*name = cased(conn(), asked.*name);
    // Rows failing any argument are removed here, after the server query, so arguments the SQL
    // text left out still filter the result.
    std::erase_if(r->rows, [&](const auto& row) { return !asked.rowMeetsArguments(row); });
    // The result is handed over to the statement, which serves its rows from now on; `r` is empty
    // after this.
    setFrameworkResult(std::move(r));
}

KaStatus OingStatement::executeTables(const BaseInString&) {
    OingConnection& c = conn();
    const KaCatalogArgs& a = catalogArgs();
    // Owner and table are cased once for the SQL text; serveMatching cases its own copy again for
    // the row filter.
    auto owner = cased(c, a.schema), name = cased(c, a.table);
    bool allOwners = a.listsSchemas();
    // The type list: names apart by commas, each quoted or not ("SYSTEM TABLE" holds a blank).
    unsigned types = 0;
    // An empty type list or "%" selects all three kinds, bit 1 TABLE, 2 VIEW and 4 SYSTEM TABLE,
    // set at 269.
    bool allTypes = a.tableTypesText.empty() || a.tableTypesText == "%";
    // Splits on commas; for "'TABLE', 'SYSTEM TABLE'" the items are TABLE and SYSTEM TABLE, giving
    // 1 | 4 = 5, and a name not recognised adds nothing.
    for (std::size_t at = 0; !allTypes && at <= a.tableTypesText.size();) {
        std::size_t comma = a.tableTypesText.find(',', at);
        std::string item = a.tableTypesText.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Strips leading blanks and quotes, while the blank inside SYSTEM TABLE is kept.
        item.erase(0, item.find_first_not_of(" '"));
        while (!item.empty() && (item.back() == ' ' || item.back() == '\'')) item.pop_back();
        // Upper-cased so "view" or 'View' match as VIEW.
        for (char& ch : item) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        types |= item == "TABLE" ? 1u : item == "VIEW" ? 2u : item == "SYSTEM TABLE" ? 4u : 0u;
        // The last item has no comma after it and ends the loop; otherwise parsing resumes just
        // past the comma.
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (allTypes) types = 7u;
    auto r = result({{"TABLE_CAT", SQL_VARCHAR}, {"TABLE_SCHEM", SQL_VARCHAR}, {"TABLE_NAME", SQL_VARCHAR},
                     {"TABLE_TYPE", SQL_VARCHAR}, {"REMARKS", SQL_VARCHAR}});
    std::vector<Row> rows;
    // The schema listing: one row per distinct owner in TABLE_SCHEM with every other column NULL,
    // then filtered by the schema argument.
    if (allOwners) {
        if (oingRunQuery(c, "select distinct table_owner from iitables", rows) != KA_OK) return KA_FAIL;
        for (const Row& q : rows) r->rows.push_back({std::nullopt, rtrim(text(q, 0)), std::nullopt, std::nullopt, std::nullopt});
        serveMatching(std::move(r));
        return KA_OK;
    }
    // The type listing is a fixed three rows, TABLE_TYPE only, in the order given.
    if (a.listsTableTypes()) {
        // the table types the server has, one row each
        for (const char* t : {"SYSTEM TABLE", "TABLE", "VIEW"})
            r->rows.push_back({std::nullopt, std::nullopt, std::nullopt, std::string(t), std::nullopt});
        serveMatching(std::move(r));
        return KA_OK;
    }
    bool catalogs = a.listsCatalogs();
    // A type list naming only unknown kinds leaves `types` 0 and returns the empty five-column
    // result, as does the catalog listing.
    if (types == 0 || catalogs) {  // the server has no catalogs to list
        serveMatching(std::move(r));
        return KA_OK;
    }
    std::string q;
    // The other server's query filters only by table name and returns every kind, indexes
    // included; kinds are sorted out at 316 to 319 and owners by serveMatching.
    if (!c.ingresServer()) {
        q = "select distinct table_name,table_type,table_owner from iitables " + clause(" where table_name", name);
    } else {
        // "0=1" opens the or-chain so each selected kind can add its own " or (...)"; with types 5
        // the filter keeps user tables ('T','U') and system tables ('T','S') and drops views.
        std::string filter = "and (0=1 ";
        if (types & 1u) filter += " or (table_type='T' and system_use='U')";
        if (types & 4u) filter += " or (table_type='T' and system_use='S')";
        if (types & 2u) filter += " or (table_type='V')";
        filter += ") ";
        // The second column joins type and use, for example "TS" for a system table or "TU" for a
        // user table, which 317 and 318 read by position.
        q = "select distinct table_name,table_type+system_use,table_owner from iitables where (table_owner=user or "
            "ret_to_all='Y')" + filter + clause(" and table_name", name) + clause(" and table_owner", owner);
        // The union adds objects on which the user holds a select grant, marked with 'U' so they
        // read as user objects, and the same kind filter is appended after either branch at 311.
        if (types & 2u)
            q += std::string(" union select object_name, object_type+'U', object_owner from iitables, iipermits where") +
                 ((types & 5u) == 5u ? " (object_type = 'T' or  object_type = 'V')" : " object_type = 'T'") +
                 " AND (iipermits.object_name = iitables.table_name  and iipermits.object_owner = iitables.table_owner) "
                 "and permit_user=user  and text_segment like 'grant%select%on%' ";
        else
            q += " union select object_name, object_type+'U', object_owner from iitables, iipermits where object_type = "
                 "'T' AND  iipermits.object_name = iitables.table_name and iipermits.object_owner = "
                 "iitables.table_owner  and permit_user=user and text_segment like 'grant%select%on%' ";
        // The kind filter, name and owner conditions are repeated here because they apply only to
        // the union's second select.
        q += filter + clause(" and object_name", name) + clause(" and object_owner", owner);
    }
    if (oingRunQuery(c, q, rows) != KA_OK) return KA_FAIL;
    for (const Row& row : rows) {
        std::string kind = text(row, 1), table = rtrim(text(row, 0));
        if (!kind.empty() && kind[0] == 'I') continue;  // an index (the other server's query takes every kind)
        // A table is a system table when its second kind letter is 'S', or on the other server
        // when its name starts with "ii", since that server's rows carry no use letter.
        bool system = (kind.size() > 1 && kind[1] == 'S') || (!c.ingresServer() && table.rfind("ii", 0) == 0);
        bool view = !system && !kind.empty() && kind[0] == 'V';
        if (!(types & (system ? 4u : view ? 2u : 1u))) continue;  // a kind that was not asked for
        const char* type = system ? "SYSTEM TABLE" : view ? "VIEW" : "TABLE";
        // Each row carries owner, name and type; catalog and remarks stay NULL.
        r->rows.push_back({std::nullopt, rtrim(text(row, 2)), table, std::string(type), std::nullopt});
    }
    // Sorted by TABLE_TYPE, then TABLE_SCHEM, then TABLE_NAME, comparing the optional cells, of
    // which an empty one would sort first.
    std::sort(r->rows.begin(), r->rows.end(), [](const Row& x, const Row& y) {
        return std::tie(x[3], x[1], x[2]) < std::tie(y[3], y[1], y[2]);
    });
    serveMatching(std::move(r));
    return KA_OK;
}

KaStatus OingStatement::executeColumns() {
    OingConnection& c = conn();
    const KaCatalogArgs& a = catalogArgs();
    auto owner = cased(c, a.schema), name = cased(c, a.table), column = cased(c, a.column);
    // The select list fills cells 0 to 9, with column_sequence at both 7 and 9; each query adds
    // cells 10 (has default) and 11 (default value), and orders by table name, then sequence.
    const char* cols = "select distinct c.table_owner, c.table_name, c.column_name, c.column_ingdatatype, "
                       "c.column_length, c.column_scale, c.column_nulls, c.column_sequence, c.column_datatype, "
                       "c.column_sequence, ";
    std::string q;
    // This server lists columns of tables the user owns or that are public, plus a union over
    // tables the user was granted select on.
    if (c.ingresServer()) {
        q = std::string(cols) + "c.column_has_default, c.column_default_val from iicolumns c , iitables t where "
            "c.table_owner = t.table_owner and c.table_name = t.table_name and (c.table_owner=user or t.ret_to_all='Y') " +
            clause(" and c.table_owner", owner) + clause(" and c.table_name", name) + clause(" and c.column_name", column) +
            " union " + cols + "c.column_has_default, c.column_default_val from iicolumns c, iipermits p "
            "where p.object_name = c.table_name and permit_user=user and text_segment like 'grant%select%on%' " +
            clause(" and p.object_owner", owner) + clause(" and p.object_name", name) + clause(" and c.column_name", column) +
            "order by 2, 8";
    } else {
        // The other server gets constant 'N' for cells 10 and 11, so COLUMN_DEF is NULL for every
        // column there, and owner is filtered by serveMatching only.
        q = std::string(cols) + "'N', 'N' from iicolumns c , iitables t where c.table_owner = t.table_owner and "
            "c.table_name = t.table_name " + clause(" and c.table_name", name) + clause(" and c.column_name", column) +
            "order by 2, 8";
    }
    std::vector<Row> rows;
    if (oingRunQuery(c, q, rows) != KA_OK) return KA_FAIL;
    auto r = result({{"TABLE_CAT", SQL_VARCHAR}, {"TABLE_SCHEM", SQL_VARCHAR}, {"TABLE_NAME", SQL_VARCHAR},
                     {"COLUMN_NAME", SQL_VARCHAR}, {"DATA_TYPE", SQL_SMALLINT}, {"TYPE_NAME", SQL_VARCHAR},
                     {"COLUMN_SIZE", SQL_INTEGER}, {"BUFFER_LENGTH", SQL_INTEGER}, {"DECIMAL_DIGITS", SQL_SMALLINT},
                     {"NUM_PREC_RADIX", SQL_SMALLINT}, {"NULLABLE", SQL_SMALLINT}, {"REMARKS", SQL_VARCHAR},
                     {"COLUMN_DEF", SQL_VARCHAR}, {"SQL_DATA_TYPE", SQL_SMALLINT}, {"SQL_DATETIME_SUB", SQL_SMALLINT},
                     {"CHAR_OCTET_LENGTH", SQL_INTEGER}, {"ORDINAL_POSITION", SQL_INTEGER}, {"IS_NULLABLE", SQL_VARCHAR}});
    for (const Row& row : rows) {
        // Missing or NULL type code, length and scale read as 0 through number().
        int code = number(row, 3), length = number(row, 4), scale = number(row, 5);
        std::string typeText = rtrim(text(row, 8));
        bool money = oingIsMoney(code, typeText);
        int sqlType = oingIngresSqlType(code, typeText, length);
        bool nullable = text(row, 6) == "Y";
        // The size serves both COLUMN_SIZE and, for character types only, CHAR_OCTET_LENGTH; a
        // timestamp reports SQL_DATETIME as SQL_DATA_TYPE with subcode 3, and DECIMAL_DIGITS is
        // given only for SQL_DECIMAL, 2 for money and the catalog scale otherwise.
        std::optional<std::string> size = columnSize(sqlType, money, length, c.ingresServer());
        bool character = sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_LONGVARCHAR;
        // ODBC 3 applications read all 18 columns: SQL_DATA_TYPE and SQL_DATETIME_SUB are answered too
        r->rows.push_back({std::nullopt, rtrim(text(row, 0)), rtrim(text(row, 1)), rtrim(text(row, 2)),
                           std::to_string(sqlType), std::string(typeName(sqlType, money)), size, std::nullopt,
                           sqlType == SQL_DECIMAL ? std::optional<std::string>(std::to_string(money ? 2 : scale)) : std::nullopt,
                           std::nullopt, std::string(nullable ? "1" : "0"), std::nullopt,
                           text(row, 10) == "Y" ? cell(row, 11) : std::nullopt,
                           std::to_string(sqlType == SQL_TYPE_TIMESTAMP ? SQL_DATETIME : sqlType),
                           sqlType == SQL_TYPE_TIMESTAMP ? std::optional<std::string>("3") : std::nullopt,
                           character ? size : std::nullopt, std::to_string(number(row, 7)),
                           std::string(nullable ? "YES" : "NO")});
    }
    // The default value is served only when cell 10 is "Y"; a column with cell 10 other than "Y"
    // reports COLUMN_DEF NULL even if a value is stored.
    serveMatching(std::move(r));
    return KA_OK;
}

KaStatus OingStatement::executeStatistics(SQLUSMALLINT unique) {
    OingConnection& c = conn();
    const KaCatalogArgs& a = catalogArgs();
    auto owner = cased(c, a.schema), name = cased(c, a.table);
    // An absent table name is quoted as empty text, so the queries still compare base_name with a
    // quoted literal.
    std::string table = oingQuote(name.value_or(""));
    // Cells are 0 owner, 1 table, 2 unique rule, 3 index name, 4 storage structure, 5 key
    // sequence, 6 column and 7 sort direction.
    std::string q = "SELECT distinct base_owner,base_name,unique_rule, a.index_name,storage_structure,key_sequence,"
                    "column_name,sort_direction from iiindexes a,iiindex_columns b where a.index_name=b.index_name and "
                    "base_name=" + table;
    if (unique == SQL_INDEX_UNIQUE) q += "AND unique_rule='U'";
    // Without an owner argument the index search is limited to tables owned by the current user.
    q += owner && !owner->empty() ? " and base_owner=" + oingQuote(*owner) : std::string(" and base_owner=user ");
    // When accuracy is 0 one more row per table is added with NULL rule, index and structure; a
    // NULL structure marks it at 409 as the table's statistics row, TYPE 0.
    if (a.accuracy == 0)
        q += "UNION SELECT distinct table_owner,table_name,NULL,NULL,NULL,0,NULL,NULL FROM iitables where "
             "table_type<>'I'and table_name=" + table +
             (owner && !owner->empty() ? " and table_owner=" + oingQuote(*owner) : std::string(" and table_owner=user "));
    // A table with unique rule 'U' also reports its own key columns as an index named None with
    // structure Ignore, which maps to TYPE 3.
    q += "UNION SELECT a.table_owner,a.table_name,b.unique_rule,'None','Ignore',a.key_sequence,a.column_name,"
         "a.sort_direction FROM iicolumns a, iitables b where a.table_name = b.table_name and a.table_owner = "
         "b.table_owner and b.unique_rule = 'U' and key_sequence <> 0 and a.table_owner=user and a.table_name=" + table;
    std::vector<Row> rows;
    if (oingRunQuery(c, q, rows) != KA_OK) return KA_FAIL;
    auto r = result({{"TABLE_CAT", SQL_VARCHAR}, {"TABLE_SCHEM", SQL_VARCHAR}, {"TABLE_NAME", SQL_VARCHAR},
                     {"NON_UNIQUE", SQL_SMALLINT}, {"INDEX_QUALIFIER", SQL_VARCHAR}, {"INDEX_NAME", SQL_VARCHAR},
                     {"TYPE", SQL_SMALLINT}, {"ORDINAL_POSITION", SQL_SMALLINT}, {"COLUMN_NAME", SQL_VARCHAR},
                     {"ASC_OR_DESC", SQL_VARCHAR}, {"CARDINALITY", SQL_INTEGER}, {"PAGES", SQL_INTEGER},
                     {"FILTER_CONDITION", SQL_VARCHAR}});
    // A NULL structure marks the statistics row, whose index, position, column and direction stay
    // NULL; otherwise TYPE is 2 for "hash" and 3 for any other structure.
    for (const Row& row : rows) {
        const auto& rule = cell(row, 2);
        const auto& structure = cell(row, 4);
        bool stat = !structure;
        r->rows.push_back({std::nullopt, rtrim(text(row, 0)), rtrim(text(row, 1)),
                           rule ? std::optional<std::string>(rule->rfind("U", 0) == 0 ? "0" : "1") : std::nullopt,
                           std::nullopt, stat ? std::nullopt : std::optional<std::string>(rtrim(text(row, 3))),
                           std::string(stat ? "0" : *structure == "hash" ? "2" : "3"),
                           stat ? std::nullopt : cell(row, 5), stat ? std::nullopt : std::optional<std::string>(rtrim(text(row, 6))),
                           stat || !cell(row, 7) ? std::nullopt : std::optional<std::string>(text(row, 7).substr(0, 1)),
                           std::nullopt, std::nullopt, std::nullopt});
    }
    // ordered by NON_UNIQUE, TYPE, INDEX_NAME and ORDINAL_POSITION, the position as a number (10 after 9)
    auto position = [](const std::optional<std::string>& v) { return v ? std::atol(v->c_str()) : -1L; };
    // Stable, so rows with equal keys keep the query's order; the statistics row has NULL
    // NON_UNIQUE, and an empty optional compares below any text, so it comes first.
    std::stable_sort(r->rows.begin(), r->rows.end(), [&](const Row& x, const Row& y) {
        return std::make_tuple(x[3], x[6], x[5], position(x[7])) < std::make_tuple(y[3], y[6], y[5], position(y[7]));
    });
    serveMatching(std::move(r));
    return KA_OK;
}

KaStatus OingStatement::executeSpecial(bool& handled) {
    // Every call is answered here, whatever the identifier type; only SQL_BEST_ROWID with a table
    // name can give a row, all else yields the empty eight-column result.
    handled = true;
    OingConnection& c = conn();
    const KaCatalogArgs& a = catalogArgs();
    auto owner = cased(c, a.schema), name = cased(c, a.table);
    auto r = result({{"SCOPE", SQL_SMALLINT}, {"COLUMN_NAME", SQL_VARCHAR}, {"DATA_TYPE", SQL_SMALLINT},
                     {"TYPE_NAME", SQL_VARCHAR}, {"COLUMN_SIZE", SQL_INTEGER}, {"BUFFER_LENGTH", SQL_INTEGER},
                     {"DECIMAL_DIGITS", SQL_SMALLINT}, {"PSEUDO_COLUMN", SQL_SMALLINT}});
    if (a.identifierType == SQL_BEST_ROWID && name && !name->empty()) {
        // Names are delimited identifiers (quotes doubled): the table is only prepared, never run.
        auto delimited = [](const std::string& s) {
            std::string out = "\"";
            for (char ch : s) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            return out + "\"";
        };
        std::string q = "SELECT TID FROM " + (owner && !owner->empty() ? delimited(*owner) + "." : std::string()) + delimited(*name);
        // The prepare is only a probe whose outcome decides whether the TID row is added; a local
        // error list is given to the error scope for the time of the probe.
        BaseErrorList dropped;
        KaErrorScope scope(&dropped);
        std::lock_guard g(c.lock);
        int n = oingTakeNumber(oingNameBitmap());
        if (n != 0 && c.selectSession() == KA_OK) {
            std::string statement = "S" + std::to_string(n);
            OingArea area;
            area.reset(1);
            ingrt_prepare(statement.c_str(), q.c_str(), area.get());
            // A successful prepare means the table has a TID: one row with scope 0, DATA_TYPE 4
            // (SQL_INTEGER), size 10, length 4, no digits and PSEUDO_COLUMN 2 (SQL_PC_PSEUDO).
            if (oingSqlca().sqlcode >= 0)
                r->rows.push_back({std::string("0"), std::string("TID"), std::string("4"), std::string("INTEGER"),
                                   std::string("10"), std::string("4"), std::string("0"), std::string("2")});
        }
        oingGiveNumber(oingNameBitmap(), n);
    }
    serveMatching(std::move(r));
    return KA_OK;
}

KaStatus OingStatement::executeProcedures() {
    OingConnection& c = conn();
    const KaCatalogArgs& a = catalogArgs();
    // The procedure argument is used when given; otherwise the table argument names the procedure.
    auto owner = cased(c, a.schema), name = cased(c, a.procedure ? a.procedure : a.table);
    // The user's own procedures are joined by a union with those reached through a procedure
    // permit.
    std::string q = "select distinct procedure_owner,procedure_name from iiprocedures where procedure_owner=" +
                    oingQuote(c.userName) + clause(" and procedure_name", name) + clause(" and procedure_owner", owner) +
                    " union select object_owner, object_name from iiprocedures, iipermits where object_type = 'P' AND  "
                    "iipermits.object_name = iiprocedures.procedure_name and (permit_user=user or permit_user='') " +
                    clause(" and procedure_name", name) + clause(" and procedure_owner", owner);
    // an empty name or owner matches only an empty one, which no procedure has
    std::vector<Row> rows;
    bool none = KaCatalogArgs::isEmptyText(name) || KaCatalogArgs::isEmptyText(owner);
    // With an empty name or owner no query runs and the result has no rows.
    if (!none && oingRunQuery(c, q, rows) != KA_OK) return KA_FAIL;
    auto r = result({{"PROCEDURE_CAT", SQL_VARCHAR}, {"PROCEDURE_SCHEM", SQL_VARCHAR}, {"PROCEDURE_NAME", SQL_VARCHAR},
                     {"NUM_INPUT_PARAMS", SQL_INTEGER}, {"NUM_OUTPUT_PARAMS", SQL_INTEGER},
                     {"NUM_RESULT_SETS", SQL_INTEGER}, {"REMARKS", SQL_VARCHAR}, {"PROCEDURE_TYPE", SQL_SMALLINT}});
    // Only schema and name come from the catalog; PROCEDURE_TYPE is always 2, SQL_PT_FUNCTION, and
    // the parameter counts stay NULL.
    for (const Row& row : rows)
        r->rows.push_back({std::nullopt, rtrim(text(row, 0)), rtrim(text(row, 1)), std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, std::string("2")});
    serveMatching(std::move(r));
    return KA_OK;
}

KaStatus OingStatement::executeProcCols() {
    OingConnection& c = conn();
    const KaCatalogArgs& a = catalogArgs();
    auto owner = cased(c, a.schema), name = cased(c, a.procedure ? a.procedure : a.table), column = cased(c, a.column);
    // The same name and owner conditions are appended to each select of the union.
    std::string clauses = clause(" and procedure_name", name) + clause(" and procedure_owner", owner);
    // Cells are 0 owner, 1 procedure, 2 parameter, 3 type code, 4 length, 5 sequence, 6 nulls, 7
    // has default, 8 default value, 9 a constant 2 served as COLUMN_TYPE (SQL_PARAM_INPUT_OUTPUT),
    // 10 type text and 11 scale.
    std::string q = "select distinct procedure_owner,procedure_name,param_name, param_datatype_code, param_length, "
                    "param_sequence, param_nulls,param_defaults,param_default_val, 2, param_datatype,param_scale from "
                    "iiproc_params where procedure_owner=" + oingQuote(c.userName) + clauses +
                    clause(" and param_name", column) +
                    " union select distinct procedure_owner,procedure_name,param_name, param_datatype_code, param_length, "
                    "param_sequence, param_nulls, param_defaults, param_default_val, 2, param_datatype,param_scale  from "
                    "iiproc_params, iipermits where object_type = 'P' and  iipermits.object_name = "
                    "iiproc_params.procedure_name and (permit_user=user or permit_user='') " + clauses +
                    clause(" and param_name", column);
    // Without a column argument each procedure also gets one unnamed INTEGER row at sequence 1
    // with COLUMN_TYPE 5, SQL_RETURN_VALUE.
    if (!column || column->empty())
        q += " union select distinct procedure_owner,procedure_name, '', 30, 5, 1, NULL, 'N', NULL, 5, 'INTEGER',0 from "
             "iiproc_params, iipermits where (object_type = 'P' and  iipermits.object_name = iiproc_params.procedure_name "
             "and (permit_user=user or permit_user = '')) or (procedure_owner =" + oingQuote(c.userName) + clauses + ")";
    std::vector<Row> rows;
    bool none = KaCatalogArgs::isEmptyText(name) || KaCatalogArgs::isEmptyText(owner);
    // As for procedures, an empty name or owner skips the query and serves no rows.
    if (!none && oingRunQuery(c, q, rows) != KA_OK) return KA_FAIL;
    auto r = result({{"PROCEDURE_CAT", SQL_VARCHAR}, {"PROCEDURE_SCHEM", SQL_VARCHAR}, {"PROCEDURE_NAME", SQL_VARCHAR},
                     {"COLUMN_NAME", SQL_VARCHAR}, {"COLUMN_TYPE", SQL_SMALLINT}, {"DATA_TYPE", SQL_SMALLINT},
                     {"TYPE_NAME", SQL_VARCHAR}, {"COLUMN_SIZE", SQL_INTEGER}, {"BUFFER_LENGTH", SQL_INTEGER},
                     {"DECIMAL_DIGITS", SQL_SMALLINT}, {"NUM_PREC_RADIX", SQL_SMALLINT}, {"NULLABLE", SQL_SMALLINT},
                     {"REMARKS", SQL_VARCHAR}, {"COLUMN_DEF", SQL_VARCHAR}, {"SQL_DATA_TYPE", SQL_SMALLINT},
                     {"SQL_DATETIME_SUB", SQL_SMALLINT}, {"CHAR_OCTET_LENGTH", SQL_INTEGER},
                     {"ORDINAL_POSITION", SQL_INTEGER}, {"IS_NULLABLE", SQL_VARCHAR}});
    // Unlike the column listing, SQL_DATA_TYPE, SQL_DATETIME_SUB and CHAR_OCTET_LENGTH stay NULL
    // here; DECIMAL_DIGITS is the stored scale only for SQL_DECIMAL, and ORDINAL_POSITION is the
    // parameter sequence.
    for (const Row& row : rows) {
        int code = number(row, 3), length = number(row, 4);
        std::string typeText = rtrim(text(row, 10));
        bool money = oingIsMoney(code, typeText);
        int sqlType = oingIngresSqlType(code, typeText, length);
        bool nullable = text(row, 6) == "Y";
        r->rows.push_back({std::nullopt, rtrim(text(row, 0)), rtrim(text(row, 1)), rtrim(text(row, 2)), cell(row, 9),
                           std::to_string(sqlType), std::string(typeName(sqlType, money)),
                           columnSize(sqlType, money, length, c.ingresServer()), std::nullopt,
                           sqlType == SQL_DECIMAL ? cell(row, 11) : std::nullopt, std::nullopt,
                           std::string(nullable ? "1" : "0"), std::nullopt,
                           text(row, 7) == "Y" ? cell(row, 8) : std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           cell(row, 5), std::string(nullable ? "YES" : "NO")});
    }
    // The column argument is cased and rechecked here too, so the appended return-value row must
    // also meet it.
    serveMatching(std::move(r));
    return KA_OK;
}

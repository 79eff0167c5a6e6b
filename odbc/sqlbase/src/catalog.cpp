// Catalog functions as SELECT statements over the server's system catalog (owners SYSSQL and SYSADM). Each
// query runs on the statement's cursor; its rows are turned into the ODBC catalog result by the converter of the
// function (values taken, computed, or NULL where the server keeps nothing), privilege rows are repeated once per
// granted privilege, and the result is served through the framework.
#include "gup.h"

#include <odbcfw/catalog_sieve.h>

#include <cstdlib>

namespace {

using Row = std::vector<std::optional<std::string>>;

// One column of a catalog result. serveCatalog turns each one into a framework column with 0
// decimal digits, always marked SQL_NULLABLE.
struct ResultColumn {
    const char* name;
    SQLSMALLINT type;
    SQLULEN size;
};

// The size given to every name column in the tables below.
constexpr SQLULEN kName = 128;

// The result columns of each catalog identifier (1 column privileges ... 10 tables).
const std::vector<ResultColumn>& resultColumns(int function) {
    // The eight columns of a column-privilege result. executeColPriv builds rows of exactly eight
    // values in this order, with GRANTOR and IS_GRANTABLE left NULL.
    static const std::vector<ResultColumn> kColPriv = {
        {"TABLE_CAT", SQL_VARCHAR, kName}, {"TABLE_SCHEM", SQL_VARCHAR, kName}, {"TABLE_NAME", SQL_VARCHAR, kName},
        {"COLUMN_NAME", SQL_VARCHAR, kName}, {"GRANTOR", SQL_VARCHAR, kName}, {"GRANTEE", SQL_VARCHAR, kName},
        {"PRIVILEGE", SQL_VARCHAR, kName}, {"IS_GRANTABLE", SQL_VARCHAR, 3}};
    // Eighteen columns. executeColumns fills them by position, so adding or moving an entry here
    // means changing the row it builds as well.
    static const std::vector<ResultColumn> kColumns = {
        {"TABLE_CAT", SQL_VARCHAR, kName},     {"TABLE_SCHEM", SQL_VARCHAR, kName},  {"TABLE_NAME", SQL_VARCHAR, kName},
        {"COLUMN_NAME", SQL_VARCHAR, kName},   {"DATA_TYPE", SQL_SMALLINT, 5},       {"TYPE_NAME", SQL_VARCHAR, kName},
        {"COLUMN_SIZE", SQL_INTEGER, 10},      {"BUFFER_LENGTH", SQL_INTEGER, 10},   {"DECIMAL_DIGITS", SQL_SMALLINT, 5},
        {"NUM_PREC_RADIX", SQL_SMALLINT, 5},   {"NULLABLE", SQL_SMALLINT, 5},        {"REMARKS", SQL_VARCHAR, 254},
        {"COLUMN_DEF", SQL_VARCHAR, 254},      {"SQL_DATA_TYPE", SQL_SMALLINT, 5},   {"SQL_DATETIME_SUB", SQL_SMALLINT, 5},
        {"CHAR_OCTET_LENGTH", SQL_INTEGER, 10}, {"ORDINAL_POSITION", SQL_INTEGER, 10}, {"IS_NULLABLE", SQL_VARCHAR, 254}};
    // Fourteen columns. executeForeign fills PK_NAME and DEFERRABILITY with NULL, and FK_NAME with
    // the constraint's name.
    static const std::vector<ResultColumn> kForeign = {
        {"PKTABLE_CAT", SQL_VARCHAR, kName}, {"PKTABLE_SCHEM", SQL_VARCHAR, kName}, {"PKTABLE_NAME", SQL_VARCHAR, kName},
        {"PKCOLUMN_NAME", SQL_VARCHAR, kName}, {"FKTABLE_CAT", SQL_VARCHAR, kName}, {"FKTABLE_SCHEM", SQL_VARCHAR, kName},
        {"FKTABLE_NAME", SQL_VARCHAR, kName}, {"FKCOLUMN_NAME", SQL_VARCHAR, kName}, {"KEY_SEQ", SQL_SMALLINT, 5},
        {"UPDATE_RULE", SQL_SMALLINT, 5},    {"DELETE_RULE", SQL_SMALLINT, 5},     {"FK_NAME", SQL_VARCHAR, kName},
        {"PK_NAME", SQL_VARCHAR, kName},     {"DEFERRABILITY", SQL_SMALLINT, 5}};
    // The six columns of a primary-key result. KEY_SEQ comes from PKCOLSEQNUM, and PK_NAME stays
    // NULL.
    static const std::vector<ResultColumn> kPrimary = {
        {"TABLE_CAT", SQL_VARCHAR, kName}, {"TABLE_SCHEM", SQL_VARCHAR, kName}, {"TABLE_NAME", SQL_VARCHAR, kName},
        {"COLUMN_NAME", SQL_VARCHAR, kName}, {"KEY_SEQ", SQL_SMALLINT, 5}, {"PK_NAME", SQL_VARCHAR, kName}};
    // The eight columns of a procedure result. executeProcedures leaves the three counts and
    // REMARKS NULL and gives PROCEDURE_TYPE the value 1, which is ODBC's SQL_PT_PROCEDURE.
    static const std::vector<ResultColumn> kProcedures = {
        {"PROCEDURE_CAT", SQL_VARCHAR, kName}, {"PROCEDURE_SCHEM", SQL_VARCHAR, kName},
        {"PROCEDURE_NAME", SQL_VARCHAR, kName}, {"NUM_INPUT_PARAMS", SQL_INTEGER, 10},
        {"NUM_OUTPUT_PARAMS", SQL_INTEGER, 10}, {"NUM_RESULT_SETS", SQL_INTEGER, 10},
        {"REMARKS", SQL_VARCHAR, 254},          {"PROCEDURE_TYPE", SQL_SMALLINT, 5}};
    // The eight columns of a special-column result. executeSpecial only ever fills them with the
    // single ROWID row.
    static const std::vector<ResultColumn> kSpecial = {
        {"SCOPE", SQL_SMALLINT, 5},         {"COLUMN_NAME", SQL_VARCHAR, kName}, {"DATA_TYPE", SQL_SMALLINT, 5},
        {"TYPE_NAME", SQL_VARCHAR, kName},  {"COLUMN_SIZE", SQL_INTEGER, 10},    {"BUFFER_LENGTH", SQL_INTEGER, 10},
        {"DECIMAL_DIGITS", SQL_SMALLINT, 5}, {"PSEUDO_COLUMN", SQL_SMALLINT, 5}};
    // Thirteen columns. CARDINALITY, PAGES and FILTER_CONDITION are NULL in every row
    // executeStatistics serves.
    static const std::vector<ResultColumn> kStatistics = {
        {"TABLE_CAT", SQL_VARCHAR, kName},   {"TABLE_SCHEM", SQL_VARCHAR, kName}, {"TABLE_NAME", SQL_VARCHAR, kName},
        {"NON_UNIQUE", SQL_SMALLINT, 5},     {"INDEX_QUALIFIER", SQL_VARCHAR, kName}, {"INDEX_NAME", SQL_VARCHAR, kName},
        {"TYPE", SQL_SMALLINT, 5},           {"ORDINAL_POSITION", SQL_SMALLINT, 5}, {"COLUMN_NAME", SQL_VARCHAR, kName},
        {"ASC_OR_DESC", SQL_CHAR, 1},        {"CARDINALITY", SQL_INTEGER, 10},     {"PAGES", SQL_INTEGER, 10},
        {"FILTER_CONDITION", SQL_VARCHAR, 254}};
    // The seven columns of a table-privilege result. The converter leaves GRANTOR and IS_GRANTABLE
    // NULL.
    static const std::vector<ResultColumn> kTablePriv = {
        {"TABLE_CAT", SQL_VARCHAR, kName}, {"TABLE_SCHEM", SQL_VARCHAR, kName}, {"TABLE_NAME", SQL_VARCHAR, kName},
        {"GRANTOR", SQL_VARCHAR, kName},   {"GRANTEE", SQL_VARCHAR, kName},     {"PRIVILEGE", SQL_VARCHAR, kName},
        {"IS_GRANTABLE", SQL_VARCHAR, 3}};
    // The five columns shared by every variant of executeTables: owner lists, type lists, catalog
    // lists and table lists.
    static const std::vector<ResultColumn> kTables = {
        {"TABLE_CAT", SQL_VARCHAR, kName}, {"TABLE_SCHEM", SQL_VARCHAR, kName}, {"TABLE_NAME", SQL_VARCHAR, kName},
        {"TABLE_TYPE", SQL_VARCHAR, kName}, {"REMARKS", SQL_VARCHAR, 254}};
    // Any identifier without a case below, 5 included, gets this empty list, so serveCatalog would
    // build a result with no columns.
    static const std::vector<ResultColumn> kNone;
    switch (function) {
    case 1: return kColPriv;
    case 2: return kColumns;
    case 3: return kForeign;
    case 4: return kPrimary;
    case 6: return kProcedures;
    case 7: return kSpecial;
    case 8: return kStatistics;
    case 9: return kTablePriv;
    case 10: return kTables;
    default: return kNone;
    }
}

// Reads a row's value by a 1-based column number. Zero, or a number past the row's end, reads as
// NULL rather than indexing out of range; for example, at(r, 9) on a four-value row gives nullopt.
std::optional<std::string> at(const Row& r, std::size_t n) { return n >= 1 && n <= r.size() ? r[n - 1] : std::nullopt; }

// Drops trailing blanks only, leaving leading and inner blanks as they are. It is used on owner
// names when the connection is a gateway.
std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// True when the value starts with SYS in any case. NULL, or a text shorter than three characters,
// is false. executeTables calls a T row a system table only when both its owner and its name pass
// this test.
bool likeSys(const std::optional<std::string>& v) { return v && v->size() >= 3 && strCompareCi(v->substr(0, 3), "SYS") == 0; }

}  // namespace

// Makes a literal for a catalog query from an argument. For a pattern on a server other than brand
// 2, the value is first run through catalogLikeSieve; an identifier (isPattern false) is passed on
// as given.
std::string GupStatement::quote(const std::string& value, bool isPattern) const {
    // A server of brand 2 takes the pattern escape; another's LIKE is only the first sieve (serveCatalog).
    bool escapes = conn().brand == 2;
    return gupQuoteCatalogValue(isPattern && !escapes ? catalogLikeSieve(value) : value, isPattern, escapes);
}
// The schema argument when one was given, or else the connection's user name, or else "". For
// example, with no schema and the user SCOTT, the owner-qualified queries look for SCOTT's
// objects.
std::string GupStatement::ownerOrUser(const std::optional<std::string>& owner) const {
    return owner ? *owner : conn().userName.value_or("");
}
// The ESCAPE clause that follows a name pattern's LIKE. It is empty on other brands, whose
// patterns quote() has already sieved instead.
std::string GupStatement::esc() const { return conn().brand == 2 ? "ESCAPE '\\'" : ""; }

// Runs one catalog query on a fresh cursor under the client lock and collects every row as text.
// It compiles the query, binds each select item to a buffer of its own, executes, and fetches to
// the end. Any mapped failure returns KA_FAIL with the rows gathered so far left in `rows`.
KaStatus GupStatement::runCatalogQuery(const std::string& query, int function, std::vector<CatalogRow>& rows) {
    GupClientLock lock(conn());
    // A cursor left from an earlier execution is released by returning the statement to its
    // allocated state before a new one is acquired.
    if (cursor) setToAllocatedState(0);
    if (acquireCursor(conn(), &cursor) != KA_OK) return KA_FAIL;
    // Recorded before the query runs. serveCatalog records it again for results that never reach
    // this function.
    catalogFunction = function;
    std::string text = query;
    // The query goes through the connection's conversion to the data source with its byte length.
    // It works on `text`, a copy, so the caller's string is never handed over.
    if (conn().toDataSource(1, text.data(), static_cast<SQLLEN>(text.size())) != KA_OK) return KA_FAIL;
    SQLTCUR cur = cursor->cursorHandle;
    if (mapSqlBaseError(sqlcom(cur, text.c_str(), static_cast<std::int32_t>(text.size()))) != KA_OK) return KA_FAIL;
    std::int16_t count = 0;
    // The number of select items decides how many buffers to bind. A negative count is treated as
    // zero.
    if (mapSqlBaseError(sqlnsi(cur, &count)) != KA_OK) return KA_FAIL;
    struct Buffer {
        // Each column gets 1024 bytes. A fetched value is cut to 1023 bytes when it is turned into
        // a string.
        std::vector<unsigned char> data = std::vector<unsigned char>(1024);
        SQLTCDL fetched = 0;
        std::uint8_t status = 0;
    };
    std::vector<Buffer> buffers(static_cast<std::size_t>(std::max<std::int16_t>(count, 0)));
    // Select items are numbered from 1, so buffer i is bound to item i + 1.
    for (std::size_t i = 0; i < buffers.size(); ++i)
        if (mapSqlBaseError(sqlssb(cur, static_cast<std::int16_t>(i + 1), SQLPSTR, buffers[i].data.data(),
                                   static_cast<std::int32_t>(buffers[i].data.size()), 0, &buffers[i].fetched,
                                   &buffers[i].status)) != KA_OK)
            return KA_FAIL;
    if (mapSqlBaseError(sqlexe(cur)) != KA_OK) return KA_FAIL;
    for (;;) {
        // FETEOF ends the loop. Any other nonzero code that mapSqlBaseError maps to KA_OK still
        // yields its row.
        SQLTRCD rc = sqlfet(cur);
        if (rc == FETEOF) break;
        if (rc != 0 && mapSqlBaseError(rc) != KA_OK) return KA_FAIL;
        CatalogRow row;
        for (Buffer& b : buffers) {
            // A fetched length of 0 is read as NULL, so an empty value comes back as NULL too. The
            // converters therefore treat '' and NULL alike.
            if (b.fetched == 0) row.emplace_back(std::nullopt);
            else row.emplace_back(std::string(reinterpret_cast<char*>(b.data.data()), std::min<std::size_t>(b.fetched, b.data.size() - 1)));
            // Each non-NULL value goes through the connection's conversion toward the driver. A
            // failed conversion ends the whole call.
            if (row.back() && conn().toDriver(1, row.back()->data(), static_cast<SQLLEN>(row.back()->size())) != KA_OK)
                return KA_FAIL;
        }
        rows.push_back(std::move(row));
    }
    // The buffers are this function's: the cursor must not keep them.
    for (std::size_t i = 0; i < buffers.size(); ++i)
        sqlssb(cur, static_cast<std::int16_t>(i + 1), SQLPSTR, nullptr, 0, 0, nullptr, nullptr);
    return KA_OK;
}

// The rows served are those that name what the arguments ask for, compared as ODBC compares them (the server's
// LIKE is blind to case, and an identifier argument is no pattern).
void GupStatement::serveCatalog(int function, std::vector<CatalogRow> rows) {
    // This is the final sieve. The server's LIKE ignores case, and on brands other than 2 it may
    // match more than asked, so each row is checked again against the arguments the ODBC way.
    std::erase_if(rows, [&](const CatalogRow& row) { return !catalogArgs().rowMeetsArguments(row); });
    auto r = std::make_unique<KaFrameworkResult>();
    // The result's columns come from the function's table, so a row must carry as many values as
    // that table has entries.
    for (const ResultColumn& c : resultColumns(function))
        r->columns.push_back({c.name, c.type, c.size, 0, SQL_NULLABLE});
    r->rows = std::move(rows);
    // This is set here as well because some results, such as the table types, the empty catalog
    // list and the special columns, are served without running a query.
    catalogFunction = function;
    setFrameworkResult(std::move(r));
}

// Three unioned queries give the column privileges: explicit column grants, with the fixed
// privilege text '  Y'; table grants spread over every column of the table; and the owner's own
// 'YYY' for each column. CREATOR<>GRANTEE keeps an owner's grants to itself out of the first two.
KaStatus GupStatement::executeColPriv() {
    const KaCatalogArgs& a = catalogArgs();
    // The owner and the table are identifiers compared by equality. A missing table becomes '',
    // and a missing schema becomes the user.
    std::string owner = quote(ownerOrUser(a.schema), false), table = quote(a.table.value_or(""), false);
    std::string q = "SELECT CREATOR,TNAME,COLNAME,GRANTEE,'  Y'FROM SYSSQL.SYSCOLAUTH WHERE CREATOR<>GRANTEE AND CREATOR=" +
                    owner + "AND TNAME=" + table;
    if (a.column) q += "AND COLNAME LIKE" + quote(*a.column, true) + esc();
    q += "UNION ALL SELECT TCREATOR,TTNAME,NAME,GRANTEE,INSERTAUTH||SELECTAUTH||UPDATEAUTH FROM SYSSQL.SYSTABAUTH,"
         "SYSSQL.SYSCOLUMNS WHERE TCREATOR<>GRANTEE AND TCREATOR=TBCREATOR AND TTNAME=TBNAME AND TCREATOR=" +
         owner + "AND TTNAME=" + table;
    if (a.column) q += "AND NAME LIKE" + quote(*a.column, true) + esc();
    q += "UNION ALL SELECT TBCREATOR,TBNAME,NAME,TBCREATOR,'YYY'FROM SYSSQL.SYSCOLUMNS WHERE TBCREATOR=" + owner +
         "AND TBNAME=" + table;
    if (a.column) q += "AND NAME LIKE" + quote(*a.column, true) + esc();
    repeatCount = repeatIndex = 0;
    std::vector<CatalogRow> rows, out;
    if (runCatalogQuery(q, 1, rows) != KA_OK) return KA_FAIL;
    // Each server row becomes one row per privilege that gupColumnPrivileges reads from its letter
    // string in column 5. The grantee is taken from column 4.
    for (const CatalogRow& q1 : rows)
        for (const std::string& p : gupColumnPrivileges(at(q1, 5).value_or("")))
            out.push_back({std::nullopt, at(q1, 1), at(q1, 2), at(q1, 3), std::nullopt, at(q1, 4), p, std::nullopt});
    serveCatalog(1, std::move(out));
    return KA_OK;
}

// The table, the schema and the column are all patterns, each defaulting to '%' when absent. The
// rows are ordered by owner, table and column number.
KaStatus GupStatement::executeColumns() {
    const KaCatalogArgs& a = catalogArgs();
    std::string q = "SELECT TBCREATOR,TBNAME,NAME,COLTYPE,LENGTH,SCALE,NULLS,REMARKS,COLNO FROM SYSSQL.SYSCOLUMNS WHERE "
                    "TBNAME LIKE" + quote(a.table.value_or("%"), true) + esc() + "AND TBCREATOR LIKE" +
                    quote(a.schema.value_or("%"), true) + "AND NAME LIKE" + quote(a.column.value_or("%"), true) + esc() +
                    "ORDER BY 1, 2, 9";
    std::vector<CatalogRow> rows, out;
    if (runCatalogQuery(q, 2, rows) != KA_OK) return KA_FAIL;
    for (const CatalogRow& r : rows) {
        std::string colType = at(r, 4).value_or("");
        // A missing LENGTH reads as "0", and text that is not a number gives 0 through atol.
        long length = std::atol(at(r, 5).value_or("0").c_str());
        short sqlType = 0;
        std::string typeName;
        // gupCatalogType maps the server's type name and length to an ODBC type and type name. A
        // type it does not know fails the whole call with error 1206, naming the type without its
        // padding.
        if (!gupCatalogType(colType, length, sqlType, typeName)) {
            addOdbcError(kaErrGeneral, 1206) << rtrim(colType);
            return KA_FAIL;
        }
        // Type 93, ODBC's SQL_TYPE_TIMESTAMP, reports size 26. Type -1, SQL_LONGVARCHAR, reports
        // 2147483647. Every other type reports the server's LENGTH.
        std::optional<std::string> size = sqlType == 93 ? "26" : sqlType == -1 ? "2147483647" : at(r, 5).value_or("0");
        // Decimal digits are 6 for a timestamp and the server's SCALE for type 3 (SQL_DECIMAL).
        // Every other type gets NULL.
        std::optional<std::string> digits = sqlType == 93 ? std::optional<std::string>("6")
                                            : sqlType == 3 ? at(r, 6) : std::nullopt;
        // Only a NULLS value starting with 'Y' gives 1 (SQL_NULLABLE). Anything else, NULL
        // included, gives 0.
        std::string nullable = at(r, 7).value_or("").rfind('Y', 0) == 0 ? "1" : "0";
        std::optional<std::string> owner = at(r, 1);
        if (owner && conn().isGateway()) owner = rtrim(*owner);
        // BUFFER_LENGTH, NUM_PREC_RADIX, COLUMN_DEF, SQL_DATA_TYPE, SQL_DATETIME_SUB,
        // CHAR_OCTET_LENGTH and IS_NULLABLE are served NULL, and ORDINAL_POSITION is the server's
        // COLNO.
        out.push_back({std::nullopt, owner, at(r, 2), at(r, 3), std::to_string(sqlType), typeName, size, std::nullopt,
                       digits, std::nullopt, nullable, at(r, 8), std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, at(r, 9), std::nullopt});
    }
    serveCatalog(2, std::move(out));
    return KA_OK;
}

// Foreign keys come from joining the key constraints with the table constraints on owner, name and
// constraint. A condition is added only for each of the primary and foreign tables that is given;
// with neither, every foreign key on the server is listed.
KaStatus GupStatement::executeForeign() {
    const KaCatalogArgs& a = catalogArgs();
    std::string q = "SELECT REFDTBCREATOR,REFDTBNAME,REFDCOLUMN,A.CREATOR,A.NAME,REFSCOLUMN,FKCOLSEQNUM,DELETERULE,"
                    "A.CONSTRAINT FROM SYSADM.SYSFKCONSTRAINTS A,SYSADM.SYSTABCONSTRAINTS B WHERE A.CREATOR=B.CREATOR "
                    "AND A.NAME=B.NAME AND A.CONSTRAINT=B.CONSTRAINT ";
    if (a.table) q += "AND REFDTBCREATOR=" + quote(ownerOrUser(a.schema), false) + "AND REFDTBNAME=" + quote(*a.table, false);
    if (a.fkTable) q += "AND A.CREATOR=" + quote(ownerOrUser(a.fkSchema), false) + "AND A.NAME=" + quote(*a.fkTable, false);
    std::vector<CatalogRow> rows, out;
    if (runCatalogQuery(q, 3, rows) != KA_OK) return KA_FAIL;
    // Restrict (a change that would orphan rows is refused) is ODBC 3's SQL_NO_ACTION and ODBC 2's SQL_RESTRICT;
    // a referenced primary key is never updated, so the update rule is always that one.
    const std::string restrict = connection()->env()->isOdbc2() ? "1" : "3";
    for (const CatalogRow& r : rows) {
        std::string rule = at(r, 8).value_or("");
        // The DELETERULE letter maps as follows: C gives 0 (SQL_CASCADE), R gives the restrict
        // code above, and N gives 2 (SQL_SET_NULL). An empty or other letter gives NULL.
        std::optional<std::string> del = rule.empty() ? std::nullopt
                                         : rule[0] == 'C' ? std::optional<std::string>("0")
                                         : rule[0] == 'R' ? std::optional<std::string>(restrict)
                                         : rule[0] == 'N' ? std::optional<std::string>("2") : std::nullopt;
        std::optional<std::string> pkOwner = at(r, 1), fkOwner = at(r, 4);
        if (conn().isGateway()) {
            if (pkOwner) pkOwner = rtrim(*pkOwner);
            if (fkOwner) fkOwner = rtrim(*fkOwner);
        }
        // KEY_SEQ is FKCOLSEQNUM. UPDATE_RULE is always the restrict code, and FK_NAME is the
        // constraint's name.
        out.push_back({std::nullopt, pkOwner, at(r, 2), at(r, 3), std::nullopt, fkOwner, at(r, 5), at(r, 6),
                       at(r, 7), restrict, del, at(r, 9), std::nullopt, std::nullopt});
    }
    serveCatalog(3, std::move(out));
    return KA_OK;
}

KaStatus GupStatement::executePrimary() {
    const KaCatalogArgs& a = catalogArgs();
    // Both names are compared exactly. With no table argument the name compared is '', and with no
    // schema the owner is the user.
    std::string q = "SELECT CREATOR,NAME,COLNAME,PKCOLSEQNUM FROM SYSADM.SYSPKCONSTRAINTS WHERE NAME=" +
                    quote(a.table.value_or(""), false) + "AND CREATOR=" + quote(ownerOrUser(a.schema), false);
    std::vector<CatalogRow> rows, out;
    if (runCatalogQuery(q, 4, rows) != KA_OK) return KA_FAIL;
    for (const CatalogRow& r : rows) {
        std::optional<std::string> owner = at(r, 1);
        if (owner && conn().isGateway()) owner = rtrim(*owner);
        out.push_back({std::nullopt, owner, at(r, 2), at(r, 3), at(r, 4), std::nullopt});
    }
    serveCatalog(4, std::move(out));
    return KA_OK;
}

KaStatus GupStatement::executeProcedures() {
    const KaCatalogArgs& a = catalogArgs();
    std::string q = "SELECT CREATOR,NAME FROM SYSSQL.SYSCOMMANDS WHERE NAME LIKE " + quote(a.procedure.value_or("%"), true) +
                    esc() + "AND CREATOR LIKE " + quote(a.schema.value_or("%"), true);
    std::vector<CatalogRow> rows, out;
    if (runCatalogQuery(q, 6, rows) != KA_OK) return KA_FAIL;
    for (const CatalogRow& r : rows)
        out.push_back({std::nullopt, at(r, 1), at(r, 2), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       std::string("1")});
    serveCatalog(6, std::move(out));
    return KA_OK;
}

// Only a row-version request on a server other than brand 2 can yield a row; every other request
// is served an empty result. The table is probed by compiling SELECT ROWID against it on a cursor
// of its own. When the compile succeeds, ROWID is reported as a VARCHAR(40) pseudo column,
// PSEUDO_COLUMN 2 being SQL_PC_PSEUDO.
KaStatus GupStatement::executeSpecial(bool& handled) {
    handled = true;
    const KaCatalogArgs& a = catalogArgs();
    std::vector<CatalogRow> out;
    if (a.identifierType == SQL_ROWVER && conn().brand != 2) {
        GupClientLock lock(conn());
        // Owner and table names are passed through strCopyQuoted with a double quote before they
        // go into the probe's text.
        auto ident = [](const std::string& s) { return strCopyQuoted(s, '"'); };
        std::string q = "SELECT ROWID FROM ";
        // The owner prefix is left off when there is no schema, when it is empty, and when it is
        // PUBLIC in any case.
        if (a.schema && !a.schema->empty() && strCompareCi(*a.schema, "PUBLIC") != 0) q += ident(*a.schema) + ".";
        q += ident(a.table.value_or(""));
        GupCursor* probe = nullptr;
        if (acquireCursor(conn(), &probe) != KA_OK) return KA_FAIL;
        // Errors from the probe's compile go to this local list. A table without a row id
        // therefore leaves no diagnostics on the statement.
        BaseErrorList quiet;
        SQLTRCD rc;
        {
            KaErrorScope scope(&quiet);  // a table without a row id simply has no row-version column
            rc = sqlcom(probe->cursorHandle, q.c_str(), static_cast<std::int32_t>(q.size()));
        }
        // The probe cursor is released whichever way the compile went, before the row is decided.
        releaseCursor(conn(), probe);
        if (rc == 0)
            out.push_back({std::nullopt, std::string("ROWID"), std::to_string(SQL_VARCHAR), std::string("VARCHAR"),
                           std::string("40"), std::string("40"), std::nullopt, std::string("2")});
    }
    serveCatalog(7, std::move(out));
    return KA_OK;
}

// One row per index column, taken from the indexes joined with their keys, is unioned with one row
// for the table itself. Index rows carry TYPE 3 (SQL_INDEX_OTHER) and the table's row carries 0
// (SQL_TABLE_STAT).
KaStatus GupStatement::executeStatistics(SQLUSMALLINT unique) {
    const KaCatalogArgs& a = catalogArgs();
    std::string owner = quote(ownerOrUser(a.schema), false), table = quote(a.table.value_or(""), false);
    std::string q = "SELECT '',I.TBCREATOR,I.TBNAME,UNIQUERULE,'',I.NAME,3,K.COLSEQ,K.COLNAME,K.ORDERING FROM "
                    "SYSSQL.SYSINDEXES I,SYSSQL.SYSKEYS K WHERE I.NAME=K.IXNAME ";
    // For SQL_INDEX_UNIQUE, only indexes whose rule is U or P are kept. The table's own row is
    // added whatever the rule.
    if (unique == SQL_INDEX_UNIQUE) q += "AND UNIQUERULE IN('U','P')";
    q += "AND I.TBNAME=" + table + "AND I.TBCREATOR=" + owner;
    // UNION, unlike UNION ALL, also drops duplicate rows.
    q += "UNION SELECT '',CREATOR,NAME,'','','',0,0,'','' FROM SYSSQL.SYSTABLES WHERE NAME=" + table + "AND CREATOR=" + owner;
    std::vector<CatalogRow> rows, out;
    if (runCatalogQuery(q, 8, rows) != KA_OK) return KA_FAIL;
    // The table's own row first, then the index columns in index and key order.
    std::stable_sort(rows.begin(), rows.end(), [](const CatalogRow& x, const CatalogRow& y) {
        // The values compared are the texts "0" and "3", so ordering by string puts the table row
        // first. The stable sort keeps the server's order among the index rows.
        return at(x, 7).value_or("0") < at(y, 7).value_or("0");
    });
    for (const CatalogRow& r : rows) {
        bool tableRow = at(r, 7).value_or("0") == "0";
        std::string rule = at(r, 4).value_or("");
        // NON_UNIQUE is NULL on the table's row, 0 for a U or P rule, and 1 for any other index.
        std::optional<std::string> nonUnique = tableRow ? std::nullopt
                                               : std::optional<std::string>(!rule.empty() && (rule[0] == 'U' || rule[0] == 'P') ? "0" : "1");
        std::optional<std::string> owner2 = at(r, 2);
        if (owner2 && conn().isGateway()) owner2 = rtrim(*owner2);
        // The table's row keeps only its owner, name and TYPE 0. Every index-specific column of
        // that row is NULL.
        out.push_back({std::nullopt, owner2, at(r, 3), nonUnique, tableRow ? std::nullopt : at(r, 5),
                       tableRow ? std::nullopt : at(r, 6), at(r, 7), tableRow ? std::nullopt : at(r, 8),
                       tableRow ? std::nullopt : at(r, 9), tableRow ? std::nullopt : at(r, 10), std::nullopt,
                       std::nullopt, std::nullopt});
    }
    serveCatalog(8, std::move(out));
    return KA_OK;
}

// Explicit table grants, with a five-letter string of delete, insert, select, update and
// column-update rights, are unioned with the owner's own 'YYYY ' on every table. `WHERE 1=1` lets
// each optional condition begin with AND.
KaStatus GupStatement::executeTablePriv() {
    const KaCatalogArgs& a = catalogArgs();
    std::string q = "SELECT TCREATOR,TTNAME,GRANTEE,DELETEAUTH||INSERTAUTH||SELECTAUTH||UPDATEAUTH||UPDATECOLS FROM "
                    "SYSSQL.SYSTABAUTH WHERE TCREATOR<>GRANTEE ";
    if (a.schema) q += "AND TCREATOR LIKE" + quote(*a.schema, true);
    if (a.table) q += "AND TTNAME LIKE" + quote(*a.table, true) + esc();
    q += "UNION ALL SELECT CREATOR,NAME,CREATOR,'YYYY 'FROM SYSSQL.SYSTABLES WHERE 1=1 ";
    if (a.schema) q += "AND CREATOR LIKE" + quote(*a.schema, true);
    if (a.table) q += "AND NAME LIKE" + quote(*a.table, true) + esc();
    repeatCount = repeatIndex = 0;
    std::vector<CatalogRow> rows, out;
    if (runCatalogQuery(q, 9, rows) != KA_OK) return KA_FAIL;
    // Each server row becomes one row per privilege that gupTablePrivileges reads from column 4.
    // The grantee is column 3.
    for (const CatalogRow& r : rows)
        for (const std::string& p : gupTablePrivileges(at(r, 4).value_or("")))
            out.push_back({std::nullopt, at(r, 1), at(r, 2), std::nullopt, at(r, 3), p, std::nullopt});
    serveCatalog(9, std::move(out));
    return KA_OK;
}

// The table types asked for (1 TABLE, 2 VIEW, 4 SYSTEM TABLE, 0x10 SYNONYM, 0x80 ALIAS; 0 all), read from the
// list as written: names separated by commas, each with or without apostrophes ("SYSTEM TABLE" is one name).
unsigned gupTableTypes(std::string_view list) {
    unsigned f = 0;
    std::size_t start = 0;
    // The `<=` lets an empty list, or the text after a trailing comma, be read as one empty item,
    // which sets no flag.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        std::string item(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        while (!item.empty() && (item.front() == ' ' || item.front() == '\'')) item.erase(0, 1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\'')) item.pop_back();
        if (strCompareCi(item, "TABLE") == 0) f |= 0x1;
        else if (strCompareCi(item, "VIEW") == 0) f |= 0x2;
        else if (strCompareCi(item, "SYSTEM TABLE") == 0) f |= 0x4;
        else if (strCompareCi(item, "SYNONYM") == 0) f |= 0x10;
        else if (strCompareCi(item, "ALIAS") == 0) f |= 0x80;
        else if (!item.empty() && item != "%") f |= 0x100;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return f;
}

KaStatus GupStatement::executeTables(const BaseInString& tableTypes) {
    const KaCatalogArgs& a = catalogArgs();
    bool gateway2 = conn().brand == 2;
    // Special requests: the owners, the table types, the catalogs (the server has none: an empty result).
    if (a.listsSchemas()) {
        std::vector<CatalogRow> rows, out;
        // The owners of tables and of synonyms together. UNION leaves each owner once.
        if (runCatalogQuery("SELECT CREATOR FROM SYSSQL.SYSTABLES UNION SELECT CREATOR FROM SYSSQL.SYSSYNONYMS", 10, rows) != KA_OK)
            return KA_FAIL;
        for (const CatalogRow& r : rows) out.push_back({std::nullopt, at(r, 1), std::nullopt, std::nullopt, std::nullopt});
        serveCatalog(10, std::move(out));
        return KA_OK;
    }
    if (a.listsTableTypes()) {
        std::vector<CatalogRow> out;
        // The ALIAS type is listed only for brand 2, the only brand whose alias query runs.
        for (const char* t : {"TABLE", "SYSTEM TABLE", "VIEW", "SYNONYM"})
            out.push_back({std::nullopt, std::nullopt, std::nullopt, std::string(t), std::nullopt});
        if (gateway2) out.push_back({std::nullopt, std::nullopt, std::nullopt, std::string("ALIAS"), std::nullopt});
        serveCatalog(10, std::move(out));
        return KA_OK;
    }
    if (a.listsCatalogs()) {
        serveCatalog(10, {});
        return KA_OK;
    }
    unsigned asked = tableTypes.isNull() ? 0 : gupTableTypes(tableTypes.view());
    // Nothing asked for means 0x1F: tables, views, system tables and synonyms. Aliases (0x80) lie
    // outside it, so they are listed only when named.
    unsigned types = asked == 0 ? 0x1F : asked;
    bool wantTable = types & 0x1, wantView = types & 0x2, wantSystem = types & 0x4;
    bool wantSynonym = types & 0x10, wantAlias = types & 0x80;
    std::optional<std::string> owner = a.schema;
    // An empty schema argument stands for the PUBLIC owner.
    if (owner && owner->empty()) owner = "PUBLIC";
    // Builds the LIKE conditions for the owner and the table when each is given. Only the table's
    // pattern gets the ESCAPE clause.
    auto conditions = [&](const char* ownerCol, const char* nameCol) {
        std::string c;
        if (owner) c += std::string("AND ") + ownerCol + " LIKE" + quote(*owner, true);
        if (a.table) c += std::string("AND ") + nameCol + " LIKE" + quote(*a.table, true) + esc();
        return c;
    };
    std::string q;
    if (wantTable || wantView || wantSystem) {
        std::string in;
        // Tables and system tables are both type T on the server. The SYS filter below tells them
        // apart when only one of them is wanted.
        if (wantTable || wantSystem) in += "'T',";
        if (wantView) in += "'V',";
        // The trailing comma becomes the list's closing parenthesis. `in` is never empty here,
        // since one of the three flags is set.
        in.back() = ')';
        q = "SELECT CREATOR,NAME,TYPE,REMARKS FROM SYSSQL.SYSTABLES WHERE TYPE IN(" + in;
        if (!wantSystem) q += "AND(NAME NOT LIKE'SYS%'OR CREATOR NOT IN('SYSADM','SYSSQL'))";
        else if (!wantTable) q += "AND(NAME LIKE'SYS%'AND CREATOR IN('SYSADM','SYSSQL'))";
        q += conditions("CREATOR", "NAME");
    }
    if (wantSynonym) {
        if (!q.empty()) q += " UNION ";
        // On brand 2 a synonym's owner is '', which comes back as NULL and is served as "".
        q += gateway2 ? "SELECT '',NAME,'S',' ' FROM SYSSQL.SYSSYNONYMS WHERE 1=1 "
                      : "SELECT CREATOR,NAME,'S',' ' FROM SYSSQL.SYSSYNONYMS WHERE 1=1 ";
        q += conditions("CREATOR", "NAME");
    }
    if (wantAlias && gateway2) {
        if (!q.empty()) q += " UNION ";
        q += "SELECT CREATOR,NAME,'A',REMARKS FROM SYSSQL.SYSTABLES WHERE TYPE='A' " + conditions("CREATOR", "NAME");
    }
    std::vector<CatalogRow> rows, out;
    // When no type was wanted, no query runs and an empty result is served.
    if (!q.empty() && runCatalogQuery(q, 10, rows) != KA_OK) return KA_FAIL;
    for (const CatalogRow& r : rows) {
        std::string letter = at(r, 3).value_or("");
        // T rows become SYSTEM TABLE when both the owner and the name start with SYS, and TABLE
        // otherwise. V becomes VIEW, A becomes ALIAS, and any other letter becomes SYNONYM.
        std::string type = letter == "T" ? (likeSys(at(r, 1)) && likeSys(at(r, 2)) ? "SYSTEM TABLE" : "TABLE")
                           : letter == "V" ? "VIEW" : letter == "A" ? "ALIAS" : "SYNONYM";
        std::optional<std::string> o = at(r, 1);
        // On every path a NULL owner becomes "", so TABLE_SCHEM is never NULL. Gateway owners also
        // lose their trailing blanks.
        if (conn().isGateway()) o = rtrim(o.value_or(""));
        else if (!o) o = std::string();
        out.push_back({std::nullopt, o, at(r, 2), type, at(r, 4)});
    }
    serveCatalog(10, std::move(out));
    return KA_OK;
}

// The catalog functions as RPCs of the server's catalog procedures: every argument travels as a bound
// parameter (character, at most 100 bytes), never inside the text. SQLTables' enumerations of databases and
// owners come from the server, the table types are the driver's.
#include "syb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Args = std::vector<SybRpcArg>;

std::unique_ptr<KaFrameworkResult> tablesResult() {
    auto r = std::make_unique<KaFrameworkResult>();
    for (const char* n : {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"})
        r->columns.push_back({n, SQL_VARCHAR, 128, 0, SQL_NULLABLE});
    return r;
}

}  // namespace

KaStatus SybStatement::runCatalogRpc(const char* procedure, const Args& args) {
    if (conn().isDead()) {
        postFrameworkError(kaErrLinkFailure);
        return KA_FAIL;
    }
    discardResults();
    if (ensureCommand() != KA_OK) return KA_FAIL;
    // The procedure runs in the database of the qualifier (of the primary key's table, else of the foreign
    // key's); the statement after the call switches back. A qualifier that is a pattern stays a parameter.
    const KaCatalogArgs& a = catalogArgs();
    std::optional<std::string> qualifier;
    if (procedure != std::string("sp_datatype_info"))
        qualifier = a.catalog && !a.catalog->empty() ? a.catalog : a.fkCatalog;
    if (!own_ && qualifier && sybIsPlainName(*qualifier)) {
        if (*qualifier != conn().database() && conn().useDatabase(*qualifier, false) != KA_OK) {
            dropCommand();
            return KA_FAIL;
        }
    } else if (!own_ && !conn().currentCatalog.empty() && conn().currentCatalog != conn().database() &&
               conn().useDatabase(conn().currentCatalog) != KA_OK) {
        return KA_FAIL;
    }
    catalog_ = true;
    typeInfo_ = false;
    hasRows_ = false;
    rowCount_ = -1;
    markers_ = 0;
    std::string name = procedure;
    if (ct_command(cmd_, CS_RPC_CMD, name.data(), static_cast<CS_INT>(name.size()), CS_UNUSED) != CS_SUCCEED) {
        postFrameworkError(kaErrLinkFailure);
        return KA_FAIL;
    }
    for (const SybRpcArg& arg : args) {
        CS_DATAFMT fmt{};
        // an argument without a name goes by its position
        std::string n = *arg.name ? std::string("@") + arg.name : std::string();
        std::memcpy(fmt.name, n.data(), n.size());
        fmt.namelen = static_cast<CS_INT>(n.size());
        fmt.status = CS_INPUTVALUE;
        fmt.count = 1;
        // an identifier (SQL_ATTR_METADATA_ID on) matches only itself where the procedure takes a pattern; the
        // owner list keeps its "%"
        std::optional<std::string> value =
            a.listsSchemas() ? arg.value : sybCatalogArgument(procedure, arg.name, arg.value, !a.patterns);
        std::string v = value.value_or("");
        CS_INT number = 0;
        if (arg.integer) {
            fmt.datatype = CS_INT_TYPE, fmt.maxlength = sizeof number;
            number = static_cast<CS_INT>(std::atol(v.c_str()));
            v.assign(reinterpret_cast<const char*>(&number), sizeof number);
        } else {
            fmt.datatype = CS_CHAR_TYPE, fmt.maxlength = 100;
            if (v.size() > 100) {
                addOdbcError(kaErrBufferLength, 1231) << arg.name;
                return KA_FAIL;
            }
        }
        if (ct_param(cmd_, &fmt, value ? v.data() : nullptr, static_cast<CS_INT>(v.size()),
                     static_cast<CS_SMALLINT>(value ? 0 : -1)) != CS_SUCCEED)
            return KA_FAIL;
    }
    std::size_t before = sybPostedCount();
    if (ct_send(cmd_) != CS_SUCCEED) {
        postFrameworkError(kaErrLinkFailure);
        return KA_FAIL;
    }
    executed_ = true;
    resultsPending_ = true;
    returnStatus_ = 0;
    if (readResults() != KA_OK) return KA_FAIL;
    // A status of 1 with nothing but warnings: the procedure found nothing. Its warnings go, and the call
    // answers an empty result with the catalog's columns.
    BaseErrorList* list = KaErrorKeeper::current();
    if (hasRows_ || returnStatus_ != 1 || !list) return KA_OK;
    for (std::size_t i = before; i < list->count(); ++i)
        if (!list->at(i)->isWarning()) return KA_OK;
    while (list->count() > before) list->removeLast();
    discardResults();
    restoreAnsiNull();
    setFrameworkResult(sybEmptyCatalogResult(catalogArgs().function));
    return KA_OK;
}

KaStatus SybStatement::executeTables(const BaseInString&) {
    const KaCatalogArgs& a = catalogArgs();
    // enumerations: databases, owners, table types
    if (a.listsCatalogs()) {
        std::vector<std::string> names;
        if (conn().runServerQuery("exec sp_databases", 1, names) != KA_OK) return KA_FAIL;
        auto r = tablesResult();
        for (const std::string& n : names) r->rows.push_back({n, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        setFrameworkResult(std::move(r));
        return KA_OK;
    }
    if (a.listsSchemas())  // the owners: the server's procedure answers them for "%" and empty strings
        return runCatalogRpc("sp_tables", {{"table_name", std::string()}, {"table_owner", std::string("%")},
                                           {"table_qualifier", std::string()}});
    if (a.listsTableTypes()) {
        // a gateway's server has synonyms and aliases as well
        auto r = tablesResult();
        std::vector<const char*> types = {"SYSTEM TABLE", "TABLE", "VIEW"};
        if (conn().gateway()) types = {"ALIAS", "SYNONYM", "SYSTEM TABLE", "TABLE", "VIEW"};
        for (const char* t : types) r->rows.push_back({std::nullopt, std::nullopt, std::nullopt, t, std::nullopt});
        setFrameworkResult(std::move(r));
        return KA_OK;
    }
    // An empty owner or name matches nothing: no server call.
    if (KaCatalogArgs::isEmptyText(a.schema) || KaCatalogArgs::isEmptyText(a.table)) {
        setFrameworkResult(tablesResult());
        return KA_OK;
    }
    // the application's types as a list for the server, which judges every one (a gateway's has aliases)
    std::optional<std::string> types;
    if (!a.tableTypesText.empty() && a.tableTypesText != "%") types = sybTableTypeList(a.tableTypesText);
    return runCatalogRpc("sp_tables", {{"table_name", a.table}, {"table_owner", a.schema},
                                       {"table_qualifier", a.catalog}, {"table_type", types}});
}

KaStatus SybStatement::executeColumns() {
    const KaCatalogArgs& a = catalogArgs();
    return runCatalogRpc("sp_columns", {{"table_name", a.table.value_or("%")}, {"table_owner", a.schema},
                                        {"table_qualifier", a.catalog}, {"column_name", a.column}});
}

KaStatus SybStatement::executeStatistics(SQLUSMALLINT unique) {
    const KaCatalogArgs& a = catalogArgs();
    // NULL keys are compared as the procedure expects while it runs; turned on again after its rows
    restoreAnsiNull();
    catalog_ = true;  // a catalog read may move to a spare connection even inside a transaction
    if (acquireStatementConnection() != KA_OK) return KA_FAIL;
    conn().runLanguageCommand("set ANSINULL off", true, link());
    ansiNullOff_ = true;
    // a gateway's procedure takes no @is_unique: it lists every index
    Args args = {{"table_name", a.table}, {"table_owner", a.schema}, {"table_qualifier", a.catalog}};
    if (!conn().gateway()) args.push_back({"is_unique", std::string(unique == SQL_INDEX_UNIQUE ? "Y" : "N")});
    return runCatalogRpc("sp_statistics", args);
}

KaStatus SybStatement::executeSpecial(bool& handled) {
    handled = true;
    const KaCatalogArgs& a = catalogArgs();
    Args args = {{"table_name", a.table}, {"table_owner", a.schema}, {"table_qualifier", a.catalog}};
    if (!conn().gateway()) {
        args.push_back({"col_type", std::string(a.identifierType == SQL_ROWVER ? "V" : "R")});
    } else {
        // a gateway's procedure takes the identifier type as an integer, then the scope and the nullable flag
        // as unnamed integers
        args.push_back({"col_type", std::to_string(a.identifierType), true});
        args.push_back({"", std::to_string(a.scope), true});
        args.push_back({"", std::to_string(a.nullable), true});
    }
    return runCatalogRpc("sp_special_columns", args);
}

KaStatus SybStatement::executePrimary() {
    const KaCatalogArgs& a = catalogArgs();
    return runCatalogRpc("sp_pkeys", {{"table_name", a.table}, {"table_owner", a.schema}, {"table_qualifier", a.catalog}});
}

KaStatus SybStatement::executeForeign() {
    const KaCatalogArgs& a = catalogArgs();
    return runCatalogRpc("sp_fkeys", {{"pktable_name", a.table}, {"pktable_owner", a.schema},
                                      {"pktable_qualifier", a.catalog}, {"fktable_name", a.fkTable},
                                      {"fktable_owner", a.fkSchema}, {"fktable_qualifier", a.fkCatalog}});
}

KaStatus SybStatement::executeProcedures() {
    const KaCatalogArgs& a = catalogArgs();
    std::optional<std::string> name = a.procedure;
    // a group suffix ";1" is not part of the name
    if (name && name->find(';') != std::string::npos) name = name->substr(0, name->find(';'));
    return runCatalogRpc("sp_stored_procedures", {{"sp_name", name}, {"sp_owner", a.schema}, {"sp_qualifier", a.catalog}});
}

KaStatus SybStatement::executeProcCols() {
    const KaCatalogArgs& a = catalogArgs();
    return runCatalogRpc("sp_sproc_columns", {{"procedure_name", a.procedure}, {"procedure_owner", a.schema},
                                              {"procedure_qualifier", a.catalog}, {"column_name", a.column}});
}

KaStatus SybStatement::executeTablePriv() {
    const KaCatalogArgs& a = catalogArgs();
    if (runCatalogRpc("sp_table_privileges",
                      {{"table_name", a.table}, {"table_owner", a.schema}, {"table_qualifier", a.catalog}}) != KA_OK)
        return KA_FAIL;
    CS_INT n = 0;
    if (!hasRows_ || ct_res_info(cmd_, CS_NUMDATA, &n, sizeof n, nullptr) != CS_SUCCEED ||
        !sybOlderPrivilegeLayout(n, resultColumnName(6)))
        return KA_OK;
    // The older layout: its rows read as text, each flag that is set a row of its own.
    constexpr CS_INT kWidth = 256;
    std::vector<std::vector<char>> values(9, std::vector<char>(kWidth + 1));
    std::vector<CS_INT> lengths(9);
    std::vector<CS_SMALLINT> nulls(9);
    for (CS_INT c = 1; c <= 9; ++c) {
        CS_DATAFMT fmt{};
        fmt.datatype = CS_CHAR_TYPE, fmt.maxlength = kWidth, fmt.format = CS_FMT_UNUSED, fmt.count = 1;
        auto k = static_cast<std::size_t>(c - 1);
        if (ct_bind(cmd_, c, &fmt, values[k].data(), &lengths[k], &nulls[k]) != CS_SUCCEED) return KA_FAIL;
    }
    std::vector<SybTextRow> rows;
    CS_RETCODE rc;
    while ((rc = ct_fetch(cmd_, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr)) == CS_SUCCEED || rc == CS_ROW_FAIL) {
        SybTextRow row;
        for (std::size_t k = 0; k < 9; ++k) {
            if (nulls[k] == -1) row.emplace_back();
            else row.emplace_back(strRightTrim(std::string_view(values[k].data(), static_cast<std::size_t>(std::max<CS_INT>(lengths[k], 0)))));
        }
        rows.push_back(std::move(row));
    }
    auto result = sybPrivilegeFlagRows(rows);
    discardResults();
    setFrameworkResult(std::move(result));
    return KA_OK;
}

KaStatus SybStatement::executeColPriv() {
    const KaCatalogArgs& a = catalogArgs();
    return runCatalogRpc("sp_column_privileges", {{"table_name", a.table}, {"table_owner", a.schema},
                                                  {"table_qualifier", a.catalog}, {"column_name", a.column}});
}

// The server's own type list: datetime is its type 11; ODBC 3 applications see 93 (getData maps it back).
// Through a gateway the types are the host database's: the framework serves the connection's gateway table.
KaStatus SybStatement::getTypeInfo(SQLSMALLINT type) {
    if (conn().gateway()) {
        typeInfo_ = false;
        return BaseStatement::getTypeInfo(type);
    }
    Args args;
    if (type != SQL_ALL_TYPES)
        args.push_back({"data_type", std::to_string(type == SQL_TYPE_TIMESTAMP ? SQL_TIMESTAMP : type), true});
    if (runCatalogRpc("sp_datatype_info", args) != KA_OK) return KA_FAIL;
    typeInfo_ = true;
    floatListed_ = false;
    return hasRows_ ? describeCurrent() : allocArrays(0, 1);
}

std::string SybStatement::serverTypeName() {
    auto* name = dynamic_cast<SybIRDRecord*>(getColumn(1));
    if (!name || !name->bound() || name->isNull(rowInBatch_)) return {};
    std::string n(name->value(rowInBatch_), static_cast<std::size_t>(std::max<CS_INT>(name->valueLength(rowInBatch_), 0)));
    return std::string(strRightTrim(n));
}

bool SybStatement::skippedTypeRow() {
    auto* name = dynamic_cast<SybIRDRecord*>(getColumn(1));
    auto* type = dynamic_cast<SybIRDRecord*>(getColumn(2));
    if (!name || !type || !type->bound() || !name->bound()) return false;
    if (type->isNull(rowInBatch_)) return true;
    std::string n = serverTypeName();
    std::int32_t t = 0;
    if (type->fmt.datatype == CS_SMALLINT_TYPE) {
        std::int16_t v;
        std::memcpy(&v, type->value(rowInBatch_), sizeof v);
        t = v;
    } else if (type->fmt.datatype == CS_INT_TYPE) {
        std::memcpy(&t, type->value(rowInBatch_), sizeof t);
    }
    // the server lists float as 6 and again as 8: the second row goes (a server that lists it only as 8 keeps
    // it, reported as 6)
    if (n == "float" && t == 6) floatListed_ = true;
    return n == "nchar" || n == "nvarchar" || (n == "float" && t == 8 && floatListed_);
}

void SybStatement::restoreAnsiNull() {
    if (!ansiNullOff_) return;
    ansiNullOff_ = false;
    if (link()) conn().runLanguageCommand("set ANSINULL on", true, link());
}

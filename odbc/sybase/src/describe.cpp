// The Sybase driver's descriptors and records, the type table, and how CT-Library column formats and values
// become ODBC descriptions and the framework's internal forms. Shared with the SQL Server driver.
#include "sybrecords.h"
#include "sybrewrite.h"

#include <algorithm>
#include <cstring>
#include <memory>

// The bound of 19 must match the initializer count: extra rows fail to compile and missing rows
// are zero-filled. Several rows share one SQL type (money, smallmoney, numeric and decimal all
// report SQL_DECIMAL or SQL_NUMERIC; datetime and smalldatetime both report SQL_TYPE_TIMESTAMP),
// so a lookup by SQL type can match more than one row. Only bit is SQL_NO_NULLS.
const KaTypeInfoRow kSybTypes[19] = {
    {"bit", SQL_BIT, 1, nullptr, nullptr, nullptr, SQL_NO_NULLS, 0, SQL_PRED_BASIC, -1, 0, -1, 0, 0},
    {"tinyint", SQL_TINYINT, 3, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 1, 0, 0, 0, 0},
    {"image", SQL_LONGVARBINARY, 2147483647, "0x", nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_NONE, -1, 0, -1, -1, -1},
    {"varbinary", SQL_VARBINARY, 255, "0x", nullptr, "max length", SQL_NULLABLE, 0, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"binary", SQL_BINARY, 255, "0x", nullptr, "length", SQL_NULLABLE, 0, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"text", SQL_LONGVARCHAR, 2147483647, "'", "'", nullptr, SQL_NULLABLE, 1, SQL_PRED_CHAR, -1, 0, -1, -1, -1},
    {"char", SQL_CHAR, 255, "'", "'", "length", SQL_NULLABLE, 1, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"numeric", SQL_NUMERIC, 38, nullptr, nullptr, "precision,scale", SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, 0, 38},
    {"decimal", SQL_DECIMAL, 38, nullptr, nullptr, "precision,scale", SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, 0, 38},
    {"money", SQL_DECIMAL, 19, "$", nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 1, 0, 4, 4},
    {"smallmoney", SQL_DECIMAL, 10, "$", nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 1, 0, 4, 4},
    {"int", SQL_INTEGER, 10, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, 0, 0},
    {"smallint", SQL_SMALLINT, 5, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, 0, 0},
    {"float", SQL_FLOAT, 15, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, -1, -1},
    {"real", SQL_REAL, 7, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, -1, -1},
    {"datetime", SQL_TYPE_TIMESTAMP, 23, "'", "'", nullptr, SQL_NULLABLE, 0, SQL_SEARCHABLE, -1, 0, -1, 3, 3},
    {"smalldatetime", SQL_TYPE_TIMESTAMP, 16, "'", "'", nullptr, SQL_NULLABLE, 0, SQL_SEARCHABLE, -1, 0, -1, 0, 0},
    {"varchar", SQL_VARCHAR, 255, "'", "'", "max length", SQL_NULLABLE, 1, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"sysname", SQL_VARCHAR, 30, "'", "'", "max length", SQL_NULLABLE, 1, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
};

namespace {

// The unique_ptr owns the new record until release() hands it to *out, and from then on the caller
// owns the raw pointer. The result is always KA_OK, since a failed make_unique throws instead of
// returning.
template <class Record>
KaStatus makeRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    auto r = std::make_unique<Record>();
    r->owner = owner;
    r->number = recNo;
    *out = r.release();
    return KA_OK;
}

}  // namespace

// The base fields are copied first and a base failure stops the copy. The CT-Library format and
// the long flag are taken only when the source is also a SybIRDRecord; otherwise they keep their
// old values.
KaStatus SybIRDRecord::copy(const BaseRecord& source) {
    if (BaseIRDRecord::copy(source) != KA_OK) return KA_FAIL;
    if (auto* s = dynamic_cast<const SybIRDRecord*>(&source)) fmt = s->fmt, isLong = s->isLong;
    buffer.clear();  // the copy has no buffer until it is bound again
    lengths.clear();
    indicators.clear();
    // These are reset together with the bound buffers, so nothing from the source's binding
    // survives in the copy.
    width = 0;
    describedBy = 0;
    return KA_OK;
}

// Unlike the IRD copy, the parameter's value and null flag travel with the copy along with its
// format. For a source of another record class, only the base fields change.
KaStatus SybIPDRecord::copy(const BaseRecord& source) {
    if (BaseIPDRecord::copy(source) != KA_OK) return KA_FAIL;
    if (auto* s = dynamic_cast<const SybIPDRecord*>(&source)) fmt = s->fmt, value = s->value, isNull = s->isNull;
    return KA_OK;
}

// A copy of a column-of-cursor record carries the description, not the value.
KaStatus SybCofCRecord::copy(const BaseRecord& source) { return BaseCofCRecord::copy(source); }

// Each descriptor allocates its own record class, which lets the dynamic_casts in the copy methods
// find the driver fields when records of the same descriptor are copied.
KaStatus SybIRD::allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    return makeRecord<SybIRDRecord>(owner, recNo, out);
}
KaStatus SybIPD::allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    return makeRecord<SybIPDRecord>(owner, recNo, out);
}
KaStatus SybCofC::allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    return makeRecord<SybCofCRecord>(owner, recNo, out);
}

// ODBC 3 names of the catalog results, by the framework's function number.
const std::vector<const char*>* sybCatalogNames(int function) {
    // The lists are function-local statics, built once on first use, so the returned pointers stay
    // valid for the rest of the program.
    static const std::vector<const char*> tables{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"};
    static const std::vector<const char*> columns{
        "TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE",
        "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE",
        "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"};
    static const std::vector<const char*> primary{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"};
    static const std::vector<const char*> special{"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE",
                                                  "BUFFER_LENGTH", "DECIMAL_DIGITS", "PSEUDO_COLUMN"};
    static const std::vector<const char*> statistics{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "NON_UNIQUE",
                                                     "INDEX_QUALIFIER", "INDEX_NAME", "TYPE", "ORDINAL_POSITION",
                                                     "COLUMN_NAME", "ASC_OR_DESC", "CARDINALITY", "PAGES"};
    static const std::vector<const char*> foreign{"PKTABLE_CAT", "PKTABLE_SCHEM", "PKTABLE_NAME", "PKCOLUMN_NAME",
                                                  "FKTABLE_CAT", "FKTABLE_SCHEM", "FKTABLE_NAME", "FKCOLUMN_NAME",
                                                  "KEY_SEQ", "UPDATE_RULE", "DELETE_RULE", "FK_NAME", "PK_NAME"};
    static const std::vector<const char*> procedures{"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME",
                                                     "NUM_INPUT_PARAMS", "NUM_OUTPUT_PARAMS", "NUM_RESULT_SETS",
                                                     "REMARKS", "PROCEDURE_TYPE"};
    static const std::vector<const char*> procCols{"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME",
                                                   "COLUMN_NAME", "COLUMN_TYPE", "DATA_TYPE", "TYPE_NAME",
                                                   "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX",
                                                   "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE",
                                                   "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION",
                                                   "IS_NULLABLE"};
    static const std::vector<const char*> tablePriv{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR", "GRANTEE",
                                                    "PRIVILEGE", "IS_GRANTABLE"};
    static const std::vector<const char*> colPriv{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME",
                                                  "GRANTOR", "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"};
    static const std::vector<const char*> typeInfo{
        "TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS", "NULLABLE",
        "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE",
        "LOCAL_TYPE_NAME", "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "NUM_PREC_RADIX",
        "INTERVAL_PRECISION"};
    switch (function) {
    case SQL_API_SQLGETTYPEINFO: return &typeInfo;
    case SQL_API_SQLTABLES: return &tables;
    case SQL_API_SQLCOLUMNS: return &columns;
    case SQL_API_SQLPRIMARYKEYS: return &primary;
    case SQL_API_SQLSPECIALCOLUMNS: return &special;
    case SQL_API_SQLSTATISTICS: return &statistics;
    case SQL_API_SQLFOREIGNKEYS: return &foreign;
    case SQL_API_SQLPROCEDURES: return &procedures;
    case SQL_API_SQLPROCEDURECOLUMNS: return &procCols;
    case SQL_API_SQLTABLEPRIVILEGES: return &tablePriv;
    case SQL_API_SQLCOLUMNPRIVILEGES: return &colPriv;
    }
    // Any other function number gives nullptr, and sybEmptyCatalogResult then builds a result with
    // no columns.
    return nullptr;
}

// Fills one IRD record from a CT-Library column format. It picks a row of kRows by datatype, then
// derives size, digits, display size and octet length from that row, or from the format when the
// row holds 0.
void sybDescribeColumn(SybIRDRecord& r, const CS_DATAFMT& fmt) {
    struct Row {
        CS_INT type;
        const char* name;
        SQLSMALLINT sqlType;
        SQLULEN size;   // 0: from the format's maximum length
        SQLSMALLINT digits;
        SQLINTEGER display;  // 0: the size
    };
    static const Row kRows[] = {
        {CS_CHAR_TYPE, "char", SQL_CHAR, 0, 0, 0},
        {CS_BINARY_TYPE, "binary", SQL_BINARY, 0, 0, 0},
        {CS_LONGCHAR_TYPE, "varchar", SQL_VARCHAR, 0, 0, 0},
        {CS_LONGBINARY_TYPE, "varbinary", SQL_VARBINARY, 0, 0, 0},
        {CS_TEXT_TYPE, "text", SQL_LONGVARCHAR, 2147483647, 0, 2147483647},
        {CS_IMAGE_TYPE, "image", SQL_LONGVARBINARY, 2147483647, 0, 2147483647},
        {CS_TINYINT_TYPE, "tinyint", SQL_TINYINT, 3, 0, 3},
        {CS_SMALLINT_TYPE, "smallint", SQL_SMALLINT, 5, 0, 6},
        {CS_INT_TYPE, "int", SQL_INTEGER, 10, 0, 11},
        {CS_REAL_TYPE, "real", SQL_REAL, 7, 0, 13},
        {CS_FLOAT_TYPE, "float", SQL_FLOAT, 15, 0, 22},
        {CS_BIT_TYPE, "bit", SQL_BIT, 1, 0, 1},
        {CS_DATETIME_TYPE, "datetime", SQL_TYPE_TIMESTAMP, 23, 3, 23},
        {CS_DATETIME4_TYPE, "smalldatetime", SQL_TYPE_TIMESTAMP, 16, 0, 16},
        {CS_MONEY_TYPE, "money", SQL_DECIMAL, 19, 4, 21},
        {CS_MONEY4_TYPE, "smallmoney", SQL_DECIMAL, 10, 4, 12},
        {CS_NUMERIC_TYPE, "numeric", SQL_NUMERIC, 0, 0, 0},
        {CS_DECIMAL_TYPE, "decimal", SQL_DECIMAL, 0, 0, 0},
        {CS_VARCHAR_TYPE, "varchar", SQL_VARCHAR, 0, 0, 0},
        {CS_VARBINARY_TYPE, "varbinary", SQL_VARBINARY, 0, 0, 0},
    };
    // kRows[18] is the varchar row, so a datatype missing from the table is described as varchar,
    // sized from maxlength.
    const Row* row = &kRows[18];
    // There is no break and the last match wins. Each CS type appears once, so at most one row
    // matches.
    for (const Row& k : kRows)
        if (k.type == fmt.datatype) row = &k;
    r.fmt = fmt;
    r.isLong = fmt.datatype == CS_TEXT_TYPE || fmt.datatype == CS_IMAGE_TYPE;
    // namelen is clamped to [0, CS_MAX_NAME - 1]. A negative namelen gives an empty name, which is
    // then flagged SQL_UNNAMED.
    std::string name(fmt.name, static_cast<std::size_t>(std::clamp<CS_INT>(fmt.namelen, 0, CS_MAX_NAME - 1)));
    r.name = r.label = r.baseColumnName = name;
    r.unnamed = name.empty() ? SQL_UNNAMED : SQL_NAMED;
    r.setConciseType(row->sqlType);
    r.typeName = r.localTypeName = row->name;
    SQLULEN size = row->size;
    SQLSMALLINT digits = row->digits;
    // For numeric(10,2), size is 10 and digits 2; display size becomes 10 + 2 = 12 and octet
    // length 12. Precision is raised to at least 1 and scale to at least 0.
    if (fmt.datatype == CS_NUMERIC_TYPE || fmt.datatype == CS_DECIMAL_TYPE) {
        size = static_cast<SQLULEN>(std::max<CS_INT>(fmt.precision, 1));
        digits = static_cast<SQLSMALLINT>(std::max<CS_INT>(fmt.scale, 0));
    } else if (size == 0) {
        size = static_cast<SQLULEN>(std::max<CS_INT>(fmt.maxlength, 1));
    }
    r.length = size;
    // Precision is an SQLSMALLINT, so text and image (size 2147483647) report 32767.
    r.precision = static_cast<SQLSMALLINT>(std::min<SQLULEN>(size, 32767));
    r.scale = digits;
    // When the row gives no display size, binary types need two hex digits per byte (varbinary(16)
    // shows 32), and numeric/decimal add 2 for sign and point. The result is capped to fit
    // SQLINTEGER.
    r.displaySize = row->display ? row->display : static_cast<SQLINTEGER>(std::min<SQLULEN>(size * (row->sqlType == SQL_BINARY || row->sqlType == SQL_VARBINARY ? 2 : 1) + (row->sqlType == SQL_NUMERIC || row->sqlType == SQL_DECIMAL ? 2 : 0), 2147483647));
    // The +2 also applies to money and smallmoney, because their rows report SQL_DECIMAL: money
    // gives 19 + 2 = 21.
    r.octetLength = static_cast<SQLLEN>(std::min<SQLULEN>(size + (row->sqlType == SQL_NUMERIC || row->sqlType == SQL_DECIMAL ? 2 : 0), 2147483647));
    // Nullability comes only from the CS_CANBENULL status bit, not from the type.
    r.nullable = (fmt.status & CS_CANBENULL) ? SQL_NULLABLE : SQL_NO_NULLS;
    r.fixedPrecScale = fmt.datatype == CS_MONEY_TYPE || fmt.datatype == CS_MONEY4_TYPE ? SQL_TRUE : SQL_FALSE;
    r.caseSensitive = row->sqlType == SQL_CHAR || row->sqlType == SQL_VARCHAR || row->sqlType == SQL_LONGVARCHAR;
    // Only text and image are limited to SQL_PRED_CHAR; every other type is fully searchable.
    r.searchable = r.isLong ? SQL_PRED_CHAR : SQL_PRED_SEARCHABLE;
    r.unsignedFlag = row->sqlType == SQL_TINYINT || row->sqlType == SQL_BIT ||
                     row->sqlType == SQL_CHAR || row->sqlType == SQL_VARCHAR ? SQL_TRUE : SQL_FALSE;
    // Float and real count in binary digits (radix 2). Character, binary and timestamp types have
    // no radix (0). Integers, numeric, decimal and money use 10.
    r.numPrecRadix = row->sqlType == SQL_FLOAT || row->sqlType == SQL_REAL ? 2 :
                     (row->sqlType == SQL_CHAR || row->sqlType == SQL_VARCHAR || row->sqlType == SQL_LONGVARCHAR ||
                      row->sqlType == SQL_BINARY || row->sqlType == SQL_VARBINARY || row->sqlType == SQL_LONGVARBINARY ||
                      row->sqlType == SQL_TYPE_TIMESTAMP) ? 0 : 10;
    // An identity column, marked by the CS_IDENTITY status bit, is reported as auto-unique.
    r.autoUniqueValue = (fmt.status & CS_IDENTITY) ? SQL_TRUE : SQL_FALSE;
    r.updatable = SQL_ATTR_READWRITE_UNKNOWN;
}

// Converts one fetched CT-Library value into a framework internal type and its bytes. It returns
// false only when cs_dt_crack or cs_convert fails, and type and out are then left as they were.
bool sybInternalValue(CS_CONTEXT* ctx, const CS_DATAFMT& fmt, const void* data, CS_INT length, InternalType& type,
                      std::string& out) {
    // Copies n bytes from data unchanged. For the fixed-size cases the length argument is ignored,
    // so data must hold at least that many bytes.
    auto raw = [&](InternalType t, std::size_t n) {
        type = t;
        out.assign(static_cast<const char*>(data), n);
    };
    switch (fmt.datatype) {
    case CS_INT_TYPE: raw(itLong, 4); return true;
    case CS_SMALLINT_TYPE: raw(itShort, 2); return true;
    case CS_TINYINT_TYPE: {
        // A tinyint is one unsigned byte, widened here to the framework's two-byte short.
        std::int16_t v = *static_cast<const unsigned char*>(data);  // 0 to 255: a short holds it
        type = itShort;
        out.assign(reinterpret_cast<const char*>(&v), sizeof v);
        return true;
    }
    case CS_BIT_TYPE: {
        type = itBit;
        // Any non-zero bit byte is stored as exactly 1, so the internal bit is always 0 or 1.
        out.assign(1, *static_cast<const unsigned char*>(data) ? '\1' : '\0');
        return true;
    }
    case CS_FLOAT_TYPE: raw(itDouble, 8); return true;
    case CS_REAL_TYPE: raw(itFloat, 4); return true;
    case CS_DATETIME_TYPE:
    case CS_DATETIME4_TYPE: {
        CS_DATEREC rec{};
        if (cs_dt_crack(ctx, fmt.datatype, const_cast<void*>(data), &rec) != CS_SUCCEED) return false;
        SQL_TIMESTAMP_STRUCT ts{};
        ts.year = static_cast<SQLSMALLINT>(rec.dateyear);
        // CS_DATEREC counts months from 0, while ODBC counts from 1.
        ts.month = static_cast<SQLUSMALLINT>(rec.datemonth + 1);
        ts.day = static_cast<SQLUSMALLINT>(rec.datedmonth);
        ts.hour = static_cast<SQLUSMALLINT>(rec.datehour);
        ts.minute = static_cast<SQLUSMALLINT>(rec.dateminute);
        ts.second = static_cast<SQLUSMALLINT>(rec.datesecond);
        // ODBC fractions are nanoseconds, so 123 ms becomes 123000000.
        ts.fraction = static_cast<SQLUINTEGER>(rec.datemsecond) * 1000000u;
        type = itTimestamp;
        out.assign(reinterpret_cast<const char*>(&ts), sizeof ts);
        return true;
    }
    case CS_MONEY_TYPE:
    case CS_MONEY4_TYPE:
    case CS_NUMERIC_TYPE:
    case CS_DECIMAL_TYPE: {
        // The source format's maxlength is set to the actual value length. The target is text of
        // at most 100 bytes, and buf has one spare byte that stays zero.
        CS_DATAFMT src = fmt, dst{};
        src.maxlength = length;
        dst.datatype = CS_CHAR_TYPE;
        dst.maxlength = 100;
        char buf[101] = {};
        CS_INT len = 0;
        if (cs_convert(ctx, &src, const_cast<void*>(data), &dst, buf, &len) != CS_SUCCEED) return false;
        type = itNumericText;
        // Only the len bytes that cs_convert reports are kept, so the text holds no trailing
        // zeros.
        out.assign(buf, static_cast<std::size_t>(len));
        return true;
    }
    case CS_BINARY_TYPE:
    case CS_VARBINARY_TYPE:
    case CS_LONGBINARY_TYPE:
    // A negative length is treated as 0, giving an empty binary value.
    case CS_IMAGE_TYPE: raw(itBinary, static_cast<std::size_t>(std::max<CS_INT>(length, 0))); return true;
    // Character, text and any unlisted datatype are passed through as raw bytes of type itChar.
    default: raw(itChar, static_cast<std::size_t>(std::max<CS_INT>(length, 0))); return true;
    }
}

// Builds a 1-based map from each shown catalog column to a server column (index 0 unused). For
// shown 19 and serverColumns 15, entries 1 to 15 map to themselves and 16 to 19 stay 0, meaning no
// server column.
std::vector<int> sybCatalogSources(int function, int shown, int serverColumns,
                                   const std::function<std::string(int)>& serverName) {
    std::vector<int> source(static_cast<std::size_t>(std::max(shown, 0)) + 1, 0);
    for (int c = 1; c <= std::min(shown, serverColumns); ++c) source[static_cast<std::size_t>(c)] = c;
    // serverName is called only for procedure columns with at least 15 columns on both sides, so
    // indexes up to 15 exist. When server column 4 is not named "column_name", shown column 4
    // reads server column 5, shown column 5 reads server column 15, and shown columns 14 and 15
    // get no source.
    if (function == SQL_API_SQLPROCEDURECOLUMNS && serverColumns >= 15 && shown >= 15 &&
        serverName(4) != "column_name")
        source[4] = 5, source[5] = 15, source[14] = 0, source[15] = 0;
    return source;
}

// Rewrites one catalog cell in place. Procedure names of any function lose their group number.
// Foreign-key rule codes are passed through sybOdbcReferentialRule, with odbc2 telling it which
// ODBC version's codes to produce.
void sybCatalogValue(std::string_view column, int function, bool odbc2, InternalType type, std::string& value) {
    if (type == itChar && column == "PROCEDURE_NAME") {
        value = sybCutGroupNumber(std::move(value));
    } else if (function == SQL_API_SQLFOREIGNKEYS && (column == "UPDATE_RULE" || column == "DELETE_RULE")) {
        // A rule is rewritten only when the cell's size matches its type. memcpy reads and writes
        // the bytes without relying on the string's alignment. Other types or sizes are left
        // untouched.
        if (type == itShort && value.size() == sizeof(std::int16_t)) {
            std::int16_t v;
            std::memcpy(&v, value.data(), sizeof v);
            v = static_cast<std::int16_t>(sybOdbcReferentialRule(v, odbc2));
            value.assign(reinterpret_cast<const char*>(&v), sizeof v);
        } else if (type == itLong && value.size() == sizeof(std::int32_t)) {
            std::int32_t v;
            std::memcpy(&v, value.data(), sizeof v);
            v = sybOdbcReferentialRule(v, odbc2);
            value.assign(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
}

// Every column is declared a nullable VARCHAR of 128, whatever its ODBC type. An unknown function
// gives a result with no columns and no rows.
std::unique_ptr<KaFrameworkResult> sybEmptyCatalogResult(int function) {
    auto result = std::make_unique<KaFrameworkResult>();
    if (const std::vector<const char*>* names = sybCatalogNames(function))
        for (const char* name : *names) result->columns.push_back({name, SQL_VARCHAR, 128, 0, SQL_NULLABLE});
    return result;
}

// Each server row needs at least 9 cells. Cells 0 to 4 become TABLE_CAT, TABLE_SCHEM, TABLE_NAME,
// GRANTOR and GRANTEE, and cells 5 to 8 are flags for SELECT, INSERT, UPDATE and DELETE.
std::unique_ptr<KaFrameworkResult> sybPrivilegeFlagRows(const std::vector<SybTextRow>& rows) {
    auto result = sybEmptyCatalogResult(SQL_API_SQLTABLEPRIVILEGES);
    static const char* const kPrivileges[] = {"SELECT", "INSERT", "UPDATE", "DELETE"};
    for (const SybTextRow& r : rows) {
        // Rows with fewer than 9 cells are skipped without an error.
        if (r.size() < 9) continue;
        // Each flag equal to "1" adds one output row, and a missing cell counts as "0". Flags "1",
        // "0", "1" and null give two rows, SELECT and UPDATE, each with IS_GRANTABLE null.
        for (std::size_t p = 0; p < 4; ++p)
            if (r[5 + p].value_or("0") == "1")
                result->rows.push_back({r[0], r[1], r[2], r[3], r[4], std::string(kPrivileges[p]), std::nullopt});
    }
    return result;
}

// Descriptors and records with per-row arrays, the type tables, column description and column defines.
#include "or8.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------------------------- type tables

// Rows: name, SQL type, size, literal prefix and suffix, create parameters, nullable, case sensitive,
// searchable, unsigned, fixed precision and scale, auto-unique, minimum and maximum scale (-1: NULL).
const KaTypeInfoRow kOr8TypesFrom80[11] = {
    {"BLOB", SQL_LONGVARBINARY, 2147483647, "'", "'", nullptr, 1, 0, SQL_PRED_NONE, -1, 0, -1, -1, -1},
    {"RAW", SQL_VARBINARY, 2000, "'", "'", "max length", 1, 0, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"CLOB", SQL_LONGVARCHAR, 2147483647, "'", "'", nullptr, 1, 1, SQL_PRED_NONE, -1, 0, -1, -1, -1},
    {"CHAR", SQL_CHAR, 2000, "'", "'", "length", 1, 1, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"NUMBER", SQL_DECIMAL, 38, nullptr, nullptr, "precision,scale", 1, 0, SQL_SEARCHABLE, 0, 0, 0, -84, 127},
    {"NUMBER", SQL_DOUBLE, 15, nullptr, nullptr, nullptr, 1, 0, SQL_SEARCHABLE, 0, 0, 0, -1, -1},
    {"DATE", SQL_TYPE_TIMESTAMP, 19, "{ts '", "'}", nullptr, 1, 0, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"VARCHAR2", SQL_VARCHAR, 4000, "'", "'", "max length", 1, 1, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"LONG RAW", SQL_LONGVARBINARY, 2147483647, "'", "'", nullptr, 1, 0, SQL_PRED_NONE, -1, 0, -1, -1, -1},
    {"LONG", SQL_LONGVARCHAR, 2147483647, "'", "'", nullptr, 1, 1, SQL_PRED_NONE, -1, 0, -1, -1, -1},
    {"BFILE", SQL_LONGVARBINARY, 2147483647, "'", "'", nullptr, 1, 0, SQL_PRED_NONE, -1, 0, -1, -1, -1},
};

// The same rows as kOr7Types, except that the DATE literal suffix here has no blank before its
// brace.
const KaTypeInfoRow kOr8TypesBefore80[8] = {
    {"LONG RAW", SQL_LONGVARBINARY, 2147483647, "'", "'", nullptr, 1, 0, SQL_PRED_NONE, -1, 0, -1, -1, -1},
    {"RAW", SQL_VARBINARY, 255, "'", "'", "max length", 1, 0, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"LONG", SQL_LONGVARCHAR, 2147483647, "'", "'", nullptr, 1, 1, SQL_PRED_NONE, -1, 0, -1, -1, -1},
    {"CHAR", SQL_CHAR, 255, "'", "'", "length", 1, 1, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"NUMBER", SQL_DECIMAL, 38, nullptr, nullptr, "precision,scale", 1, 0, SQL_SEARCHABLE, 0, 0, 0, -84, 127},
    {"NUMBER", SQL_DOUBLE, 15, nullptr, nullptr, nullptr, 1, 0, SQL_SEARCHABLE, 0, 0, 0, -1, -1},
    {"DATE", SQL_TYPE_TIMESTAMP, 19, "{ts '", "'}", nullptr, 1, 0, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"VARCHAR2", SQL_VARCHAR, 2000, "'", "'", "max length", 1, 1, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
};

// ---------------------------------------------------------------------------------------------- row arrays

void Or8RowArrays::resize(std::uint32_t rows) {
    // Always keeps at least one element and never shrinks: a request at or below the capacity
    // returns at once.
    rows = std::max<std::uint32_t>(rows, 1);
    if (rows <= capacity_) return;
    // The new arrays are value-initialised, so every element beyond the old capacity starts at
    // zero.
    auto ind = std::make_unique<sb2[]>(rows);
    auto len = std::make_unique<ub2[]>(rows);
    auto code = std::make_unique<ub2[]>(rows);
    // The old contents are copied before the heap pointers are replaced, because indicators_ and
    // the others may still point into the old heap arrays.
    std::copy(indicators_, indicators_ + capacity_, ind.get());
    std::copy(lengths_, lengths_ + capacity_, len.get());
    std::copy(codes_, codes_ + capacity_, code.get());
    heapIndicators_ = std::move(ind), heapLengths_ = std::move(len), heapCodes_ = std::move(code);
    indicators_ = heapIndicators_.get(), lengths_ = heapLengths_.get(), codes_ = heapCodes_.get();
    capacity_ = rows;
}

// Frees the heap arrays and points back at the single zeroed inline element.
void Or8RowArrays::resetToInline() {
    heapIndicators_.reset(), heapLengths_.reset(), heapCodes_.reset();
    inlineIndicator_ = 0, inlineLength_ = 0, inlineCode_ = 0;
    indicators_ = &inlineIndicator_, lengths_ = &inlineLength_, codes_ = &inlineCode_;
    capacity_ = 1;
}

// The inline values and dataPointer are always copied. Heap arrays are copied only when the source
// has left its inline element, and the growth to the source's capacity happens before the copy.
void Or8RowArrays::copyFrom(const Or8RowArrays& other) {
    resetToInline();
    inlineIndicator_ = other.inlineIndicator_, inlineLength_ = other.inlineLength_, inlineCode_ = other.inlineCode_;
    dataPointer = other.dataPointer;
    if (other.onInline()) return;
    resize(other.capacity_);
    std::copy(other.indicators_, other.indicators_ + other.capacity_, indicators_);
    std::copy(other.lengths_, other.lengths_ + other.capacity_, lengths_);
    std::copy(other.codes_, other.codes_ + other.capacity_, codes_);
}

KaStatus Or8CofCRecord::copy(const BaseRecord& source) {
    if (BaseCofCRecord::copy(source) != KA_OK) return KA_FAIL;
    // The per-row arrays are copied only when the source is also an Or8CofCRecord. Otherwise they
    // keep their existing contents.
    if (auto* s = dynamic_cast<const Or8CofCRecord*>(&source)) arrays.copyFrom(s->arrays);
    return KA_OK;
}

KaStatus Or8IPDRecord::copy(const BaseRecord& source) {
    if (BaseIPDRecord::copy(source) != KA_OK) return KA_FAIL;
    auto* s = dynamic_cast<const Or8IPDRecord*>(&source);
    const BaseDescriptor* owner = source.owner;
    // Outside the source descriptor's bound state its arrays mean nothing: start from one zeroed element.
    bool bound = owner && (owner->flags & 2u) && !(owner->flags & 4u);
    if (s && bound) arrays.copyFrom(s->arrays);
    else arrays.resetToInline();
    return KA_OK;
}

KaStatus Or8IRDRecord::copy(const BaseRecord& source) {
    if (BaseIRDRecord::copy(source) != KA_OK) return KA_FAIL;
    // Only the Oracle type and width carry over, and only from another Or8IRDRecord.
    if (auto* s = dynamic_cast<const Or8IRDRecord*>(&source)) oracleType = s->oracleType, width = s->width;
    // The copy has no buffers or define of its own until it is defined again.
    define = nullptr;
    indicators.clear(), lengths.clear(), codes.clear(), data.clear();
    return KA_OK;
}

namespace {

// The record is held in a unique_ptr until released, so ownership passes to the caller only when
// the record is complete.
template <class Record>
KaStatus makeRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    auto r = std::make_unique<Record>();
    r->owner = owner;
    r->number = recNo;
    *out = r.release();
    return KA_OK;
}

}  // namespace

KaStatus Or8CofC::allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    return makeRecord<Or8CofCRecord>(owner, recNo, out);
}
KaStatus Or8IRD::allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    return makeRecord<Or8IRDRecord>(owner, recNo, out);
}
KaStatus Or8IPD::allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    return makeRecord<Or8IPDRecord>(owner, recNo, out);
}

// The IRD and IPD are created with record 0 already present. If it cannot be made, the descriptor
// is freed and out is left untouched.
KaStatus Or8CatalogStatement::allocIRD(BaseDescriptor** out) {
    auto d = std::make_unique<Or8IRD>(connection());
    if (!d->getRecord(0, true)) return KA_FAIL;
    *out = d.release();
    return KA_OK;
}
KaStatus Or8CatalogStatement::allocIPD(BaseDescriptor** out) {
    auto d = std::make_unique<Or8IPD>(connection());
    if (!d->getRecord(0, true)) return KA_FAIL;
    *out = d.release();
    return KA_OK;
}
KaStatus Or8CatalogStatement::allocCofC(BaseDescriptor** out) {
    *out = std::make_unique<Or8CofC>(connection()).release();
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- columns

bool or8DescribeColumn(Or8IRDRecord& r, ub2 type, ub2 size, sb2 precision, sb1 scale) {
    // Returns false and leaves the record unchanged for a type it cannot map. Example:
    // NUMBER(10,2) gives SQL_DECIMAL of size 10 with 2 digits, width 22 and display size 12.
    // FLOAT, with scale -127 and precision 126, gives SQL_DOUBLE of size 126 and width 8.
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN columnSize = size;
    SQLSMALLINT digits = 0;
    std::uint32_t width = size;
    switch (type) {
    case SQLT_CHR: sqlType = SQL_VARCHAR; break;
    case SQLT_AFC: sqlType = SQL_CHAR; break;
    case SQLT_NUM:
        // NUMBER without precision, and FLOAT (binary precision, scale -127): a double, sized as the catalog
        // sizes it (the precision, 38 digits when there is none) so SQLColumns and SQLDescribeCol agree
        if (precision == 0 || scale == -127) {
            sqlType = SQL_DOUBLE, columnSize = precision > 0 ? static_cast<SQLULEN>(precision) : 38;
        } else {
            sqlType = SQL_DECIMAL, columnSize = static_cast<SQLULEN>(precision), digits = scale;
        }
        width = sqlType == SQL_DOUBLE ? 8 : 22;  // a double, or NUMBER bytes with their length
        break;
    // DATE is fetched into 7 bytes but reported as a 19-character timestamp.
    case SQLT_DAT: sqlType = SQL_TYPE_TIMESTAMP, columnSize = 19, width = 7; break;
    case SQLT_RID: sqlType = SQL_VARCHAR, columnSize = 18, width = 18; break;
    case SQLT_BIN: sqlType = SQL_VARBINARY; break;
    // Every long and LOB type is reported at the largest size and given a 4000-byte width.
    case SQLT_LNG: sqlType = SQL_LONGVARCHAR, columnSize = 2147483647, width = 4000; break;
    case SQLT_LBI: sqlType = SQL_LONGVARBINARY, columnSize = 2147483647, width = 4000; break;
    case SQLT_CLOB: sqlType = SQL_LONGVARCHAR, columnSize = 2147483647, width = 4000; break;
    case SQLT_BLOB: case SQLT_BFILEE: sqlType = SQL_LONGVARBINARY, columnSize = 2147483647, width = 4000; break;
    default: return false;  // an object, a collection, a REF...: nothing the driver could hand over as text
    }
    r.oracleType = type;
    r.setConciseType(sqlType);
    r.length = columnSize;
    // Precision is kept only for SQL_DECIMAL; every other type reports 0.
    r.precision = static_cast<SQLSMALLINT>(sqlType == SQL_DECIMAL ? columnSize : 0);
    r.scale = digits;
    // Column size plus 2, capped: VARCHAR2(30) gives 32, and the long types stay at 2147483647.
    r.displaySize = static_cast<SQLINTEGER>(std::min<SQLULEN>(columnSize + 2, 2147483647));
    // A width of at least 1 ensures a column described with size 0 still gets a buffer.
    r.width = std::max<std::uint32_t>(width, 1);
    r.searchable = (sqlType == SQL_LONGVARCHAR || sqlType == SQL_LONGVARBINARY || type == SQLT_RID) ? SQL_PRED_NONE
                                                                                                  : SQL_SEARCHABLE;
    r.caseSensitive = (sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_LONGVARCHAR) ? SQL_TRUE : SQL_FALSE;
    r.unsignedFlag = SQL_FALSE;
    return true;
}

void or8NameColumn(Or8IRDRecord& r, std::string name, bool namesAsSpecified, bool nullable) {
    // The one name fills the name, label and base column name.
    r.name = r.label = r.baseColumnName = std::move(name);
    // A name with an operator or a call in it is an expression: not searchable, and nameless unless the data
    // source keeps names as they were written.
    if (r.name.find_first_of("'|(+-/*") != std::string::npos) {
        r.searchable = SQL_PRED_NONE;
        if (!namesAsSpecified) r.name.clear(), r.label.clear(), r.baseColumnName.clear();
    }
    // A cleared name makes the column unnamed.
    r.unnamed = r.name.empty() ? SQL_UNNAMED : SQL_NAMED;
    r.nullable = nullable && r.oracleType != SQLT_RID ? SQL_NULLABLE : SQL_NO_NULLS;  // every row has a ROWID
}

// Rows per fetch is the array size divided by the total row width, never less than one. Example:
// 60000 over widths summing to 250 gives 240; no widths or all zero widths give 1.
unsigned or8RowsPerFetch(unsigned arraySize, const std::vector<std::uint32_t>& rowWidths) {
    std::uint64_t row = 0;
    for (std::uint32_t w : rowWidths) row += w;
    if (row == 0) return 1;
    return static_cast<unsigned>(std::max<std::uint64_t>(1, arraySize / row));
}

// Each column counts its width plus 2, and 2 more for character, number and ROWID columns;
// VARCHAR2(30) counts 34. Any LONG or LONG RAW column, or oneRow, forces one row. A positive
// maxRows below the result caps it.
unsigned or8ResultRowsPerFetch(BaseStatement& st, unsigned arraySize, bool oneRow) {
    std::vector<std::uint32_t> widths;
    bool longColumns = false;
    for (int c = 1; c <= st.numResultCols(); ++c)
        if (auto* r = dynamic_cast<Or8IRDRecord*>(st.getColumn(c))) {
            bool counted = r->oracleType == SQLT_CHR || r->oracleType == SQLT_NUM || r->oracleType == SQLT_RID;
            widths.push_back(r->width + 2 + (counted ? 2 : 0));
            longColumns |= r->oracleType == SQLT_LNG || r->oracleType == SQLT_LBI;
        }
    unsigned rows = longColumns || oneRow ? 1 : or8RowsPerFetch(arraySize, widths);
    if (st.maxRows > 0 && st.maxRows < rows) rows = static_cast<unsigned>(st.maxRows);
    return rows;
}

// Picks the fetch type for the column and sizes its per-row arrays, returning the define mode. A
// NUMBER of width 8 was described as a double, so it is fetched as SQLT_FLT.
ub4 or8ShapeDefine(Or8IRDRecord& r, unsigned rows) {
    rows = std::max(rows, 1u);
    ub4 mode = OCI_DEFAULT;
    switch (r.oracleType) {
    case SQLT_DAT: r.defineType = SQLT_DAT; break;
    case SQLT_BIN: r.defineType = SQLT_BIN; break;
    case SQLT_NUM: r.defineType = r.width == 8 ? SQLT_FLT : SQLT_NUM; break;
    case SQLT_CLOB: case SQLT_BLOB: case SQLT_BFILEE: r.defineType = r.oracleType; break;
    case SQLT_LNG: case SQLT_LBI: r.defineType = r.oracleType, mode = OCI_DYNAMIC_FETCH; break;
    default: r.defineType = SQLT_CHR; break;
    }
    // Each array gets one zeroed element per row, discarding anything from an earlier define.
    r.indicators.assign(rows, 0);
    r.lengths.assign(rows, 0);
    r.codes.assign(rows, 0);
    r.define = nullptr;
    r.longValue.clear();
    r.lobRow = -1;
    bool locators = r.defineType == SQLT_CLOB || r.defineType == SQLT_BLOB || r.defineType == SQLT_BFILEE;
    // LOB columns, which fetch locators, and dynamically fetched LONG columns get no data buffer.
    // All others get width × rows bytes.
    r.data.assign(locators || mode == OCI_DYNAMIC_FETCH ? 0 : static_cast<std::size_t>(r.width) * rows, '\0');
    return mode;
}

KaStatus Or8Statement::defineColumns(unsigned rows) {
    rows = std::max(rows, 1u);
    // The list is rebuilt from scratch. A failure part way leaves earlier columns defined and
    // defined_ unchanged.
    definedColumns_.clear();
    for (int c = 1; c <= numResultCols(); ++c) {
        auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(c));
        if (!r) {
            addOdbcError(kaErrGeneral);
            return KA_FAIL;
        }
        // Each entry pairs the IRD record with the column record used for the define.
        definedColumns_.emplace_back(ird()->getRecord(c, false), r);
        ub4 mode = or8ShapeDefine(*r, rows);
        dvoid* buffer = nullptr;
        sb4 width = static_cast<sb4>(r->width);
        if (r->defineType == SQLT_CLOB || r->defineType == SQLT_BLOB || r->defineType == SQLT_BFILEE) {
            // A locator per row (a file locator for BFILE); the fetch fills them and getData reads through them.
            Or8Lock lock(conn());
            r->locators.assign(rows, nullptr);
            // One locator is allocated per row. A failed allocation returns a memory error and
            // leaves the locators already allocated in the vector.
            for (OCILobLocator*& loc : r->locators)
                if (OCIDescriptorAlloc(conn().envHandle(), reinterpret_cast<dvoid**>(&loc), or8LocatorType(*r), 0,
                                       nullptr) != OCI_SUCCESS) {
                    addOdbcError(kaErrMemory);
                    return KA_FAIL;
                }
            buffer = r->locators.data();
            // For locators, the buffer is the array of pointers, so each slot is one pointer wide.
            width = static_cast<sb4>(sizeof(OCILobLocator*));
        } else if (mode == OCI_DYNAMIC_FETCH) {
            width = 0x7FFFFFFF;  // the value arrives in pieces, as long as it is
        } else {
            buffer = r->data.data();
        }
        sword rc;
        // The lock is taken again for each attempt and released before the next one.
        do {
            Or8Lock lock(conn());
            rc = OCIDefineByPos(stmt_, &r->define, conn().errorHandle(), static_cast<ub4>(c), buffer, width,
                                r->defineType, r->indicators.data(), r->lengths.data(), r->codes.data(), mode);
        } while (rc == OCI_STILL_EXECUTING);
        if (rc != OCI_SUCCESS) return clientFailed();
    }
    defined_ = true;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- static cursors

std::size_t or8SpillRowSize(BaseStatement& st) {
    // Each column takes 2 bytes of indicator, 2 of length and its width. Example: widths 22 and 7
    // give 26 + 11 = 37 bytes.
    std::size_t size = 0;
    for (int c = 1; c <= st.numResultCols(); ++c)
        if (auto* r = dynamic_cast<Or8IRDRecord*>(st.getColumn(c))) size += 4 + r->width;
    return size;
}

// Writes slot row (counted from 0) of each column in column order, in the same layout
// or8SpillRowSize counts.
void or8SpillRow(BaseStatement& st, std::FILE* f, std::size_t row) {
    for (int c = 1; c <= st.numResultCols(); ++c)
        if (auto* r = dynamic_cast<Or8IRDRecord*>(st.getColumn(c))) {
            std::fwrite(&r->indicators[row], 2, 1, f);
            std::fwrite(&r->lengths[row], 2, 1, f);
            std::fwrite(r->data.data() + row * r->width, 1, r->width, f);
        }
}

bool or8ReadSpilledRow(BaseStatement& st, std::FILE* f, std::size_t rowSize, SQLLEN row) {
    // Rows here are counted from 1. Row 3 with a row size of 37 starts at offset 74, and a row
    // below 1 fails at once.
    if (row < 1 || std::fseek(f, static_cast<long>(static_cast<std::size_t>(row - 1) * rowSize), SEEK_SET) != 0)
        return false;
    for (int c = 1; c <= st.numResultCols(); ++c) {
        auto* r = dynamic_cast<Or8IRDRecord*>(st.getColumn(c));
        // The spilled row is read into slot 0 of each column's arrays. A short read or a column
        // that is not an Or8IRDRecord fails the whole row.
        if (!r || std::fread(&r->indicators[0], 2, 1, f) != 1 || std::fread(&r->lengths[0], 2, 1, f) != 1 ||
            std::fread(r->data.data(), 1, r->width, f) != r->width)
            return false;
    }
    return true;
}

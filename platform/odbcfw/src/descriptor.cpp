// Descriptors and their records: fields, records on demand, copying, and the SQL text helper.
#include "internal.h"

#include <cstring>

using odbcfw::Entry;
using odbcfw::rcOf;

// ------------------------------------------------------------------------------------------- records

void BaseRecord::setConciseType(SQLSMALLINT t) {
    // Both the older and the ODBC 3 date, time and timestamp codes collapse to type SQL_DATETIME
    // with a matching subcode; for example SQL_TYPE_DATE gives type SQL_DATETIME and
    // datetimeIntervalCode SQL_CODE_DATE. Any other code becomes the verbose type itself, with the
    // subcode cleared to 0.
    conciseType = t;
    switch (t) {
    case SQL_TYPE_DATE: case SQL_DATE:
        type = SQL_DATETIME, datetimeIntervalCode = SQL_CODE_DATE;
        break;
    case SQL_TYPE_TIME: case SQL_TIME:
        type = SQL_DATETIME, datetimeIntervalCode = SQL_CODE_TIME;
        break;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP:
        type = SQL_DATETIME, datetimeIntervalCode = SQL_CODE_TIMESTAMP;
        break;
    default:
        type = t, datetimeIntervalCode = 0;
        break;
    }
}

// Copies every descriptive field but not owner or number, so the destination keeps its place in
// its own descriptor. The pointer fields are copied as pointers, so both records end up bound to
// the same application buffers.
KaStatus BaseRecord::copy(const BaseRecord& s) {
    type = s.type, conciseType = s.conciseType, datetimeIntervalCode = s.datetimeIntervalCode;
    datetimeIntervalPrecision = s.datetimeIntervalPrecision;
    length = s.length, octetLength = s.octetLength, precision = s.precision, scale = s.scale;
    nullable = s.nullable, unnamed = s.unnamed, parameterType = s.parameterType;
    dataPtr = s.dataPtr, indicatorPtr = s.indicatorPtr, octetLengthPtr = s.octetLengthPtr;
    numPrecRadix = s.numPrecRadix, displaySize = s.displaySize, fixedPrecScale = s.fixedPrecScale;
    caseSensitive = s.caseSensitive, searchable = s.searchable, unsignedFlag = s.unsignedFlag;
    updatable = s.updatable, autoUniqueValue = s.autoUniqueValue, rowver = s.rowver;
    name = s.name, label = s.label, baseColumnName = s.baseColumnName, baseTableName = s.baseTableName;
    tableName = s.tableName, schemaName = s.schemaName, catalogName = s.catalogName, typeName = s.typeName;
    localTypeName = s.localTypeName, literalPrefix = s.literalPrefix, literalSuffix = s.literalSuffix;
    return KA_OK;
}

// The IPD-only parameter fields are copied only when the source is itself an IPD record; from any
// other record type they keep their previous values.
KaStatus BaseIPDRecord::copy(const BaseRecord& source) {
    if (BaseRecord::copy(source) != KA_OK) return KA_FAIL;
    if (const auto* s = dynamic_cast<const BaseIPDRecord*>(&source)) {
        cType = s->cType, paramBuf = s->paramBuf, paramIndicator = s->paramIndicator;
        paramLen = s->paramLen, paramMaxLen = s->paramMaxLen, describedByDriver = s->describedByDriver;
    }
    return KA_OK;
}

// ------------------------------------------------------------------------------------------- descriptors

BaseDescriptor::BaseDescriptor(BaseConnection* conn, DescKind kind, bool implicit)
    : allocType(implicit ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER), conn_(conn), kind_(kind), implicit_(implicit) {
    // Without a connection there is no string loader or prefix for errors. Only explicitly
    // allocated descriptors are registered with the connection; implicit ones are never added to
    // it.
    if (conn_ != nullptr) {
        errors_.setStringLoader(conn_->env()->stringLoader);
        errors_.setPrefix(conn_->env()->messagePrefix);
        if (!implicit_) conn_->addDescriptor(this);
    }
}

// The descriptor owns its records and deletes them here. Unregistering mirrors the constructor, so
// only explicit descriptors are removed from the connection.
BaseDescriptor::~BaseDescriptor() {
    for (BaseRecord* r : records_) delete r;
    if (conn_ != nullptr && !implicit_) conn_->removeDescriptor(this);
}

// The record subclass follows the descriptor kind: ARD and APD share one application record type,
// while IRD, IPD and CofC each get their own.
KaStatus BaseDescriptor::allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    BaseRecord* r = nullptr;
    switch (kind_) {
    case DescKind::ARD: case DescKind::APD: r = new BaseAXDRecord(); break;
    case DescKind::IRD: r = new BaseIRDRecord(); break;
    case DescKind::IPD: r = new BaseIPDRecord(); break;
    case DescKind::CofC: r = new BaseCofCRecord(); break;
    }
    if (r == nullptr) {
        addOdbcError(kaErrMemory);
        return KA_FAIL;
    }
    r->owner = owner;
    r->number = recNo;
    *out = r;
    return KA_OK;
}

// Slot n is created and the vector is grown with null slots to reach it. Index 0 is a real slot,
// and count only rises, so creating record 5 on a descriptor with count 2 sets count to 5.
BaseRecord* BaseDescriptor::recordMissing(int n, bool create) {
    if (n < 0 || !create) return nullptr;
    auto i = static_cast<std::size_t>(n);
    if (records_.size() <= i) records_.resize(i + 1, nullptr);
    BaseRecord* r = nullptr;
    if (allocRecord(this, n, &r) != KA_OK || r == nullptr) return nullptr;
    r->owner = this;
    r->number = n;
    // Application descriptors start each new record as SQL_C_DEFAULT, which setConciseType turns
    // into type SQL_C_DEFAULT with subcode 0.
    if (isApplication()) r->setConciseType(SQL_C_DEFAULT);
    records_[i] = r;
    if (n > count) count = n;
    return r;
}

// Keeps slots 0 through n and frees everything above. For example, n = 2 with five slots deletes
// slots 3 and 4, shrinks the vector to three, and sets count to 2. A negative n is treated as 0.
void BaseDescriptor::truncate(int n) {
    if (n < 0) n = 0;
    for (std::size_t i = static_cast<std::size_t>(n) + 1; i < records_.size(); ++i) {
        delete records_[i];
        records_[i] = nullptr;
    }
    if (records_.size() > static_cast<std::size_t>(n) + 1) records_.resize(static_cast<std::size_t>(n) + 1);
    count = n;
}

// Copies the header fields except allocType, so an explicit descriptor stays explicit. Existing
// records above 0 are freed before records 1 through s.count are copied.
KaStatus BaseDescriptor::copy(const BaseDescriptor& s) {
    arraySize = s.arraySize, arrayStatusPtr = s.arrayStatusPtr, bindOffsetPtr = s.bindOffsetPtr;
    bindType = s.bindType, rowsProcessedPtr = s.rowsProcessedPtr;
    truncate(0);
    for (int i = 1; i <= s.count; ++i) {
        // getRecord is called without creation, so gaps in the source are skipped. The const_cast
        // is only there to reach the non-const lookup.
        auto* src = const_cast<BaseDescriptor&>(s).getRecord(i, false);
        if (src == nullptr) continue;
        BaseRecord* d = getRecord(i, true);
        if (d == nullptr || d->copy(*src) != KA_OK) return KA_FAIL;
    }
    // count is set from the source even when trailing source records were missing, keeping the
    // reported count equal to the source's.
    count = s.count;
    return KA_OK;
}

// Every public entry point builds an Entry on this descriptor's error list. It passes the
// connection's critical section, or null for a descriptor with no connection.
#define DESC_ENTRY() Entry entry(errors_, conn_ ? &conn_->criticalSection() : nullptr)

SQLRETURN BaseDescriptor::SQLCopyDesc(BaseDescriptor* source) {
    DESC_ENTRY();
    if (source == nullptr) return entry.fail(kaErrNullPointer);
    // An IRD can never be a copy target, but any descriptor kind may serve as the source.
    if (kind_ == DescKind::IRD) return entry.fail(kaErrModifyIrd);
    return entry.done(rcOf(copy(*source)));
}

// Only user-allocated descriptors can be freed. After the delete the destructor has unregistered
// the object, so the caller's handle must not be used again.
SQLRETURN BaseDescriptor::SQLFreeDesc() {
    if (implicit_) {
        DESC_ENTRY();
        return entry.fail(kaErrImplicitDescriptor);
    }
    delete this;
    return SQL_SUCCESS;
}

SQLRETURN BaseDescriptor::getField(SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufLen,
                                   SQLINTEGER* outLen) {
    // The lambda writes exactly sizeof v bytes and ignores bufLen, so the caller's buffer must fit
    // the field's type. The casts below fix those widths: bind type as SQLINTEGER, count as
    // SQLSMALLINT and display size as SQLLEN.
    auto put = [&](auto v) {
        if (value) std::memcpy(value, &v, sizeof v);
        if (outLen) *outLen = sizeof v;
        return SQL_SUCCESS;
    };
    switch (field) {  // header fields
    case SQL_DESC_ALLOC_TYPE: return put(allocType);
    case SQL_DESC_ARRAY_SIZE: return put(arraySize);
    case SQL_DESC_ARRAY_STATUS_PTR: return put(arrayStatusPtr);
    case SQL_DESC_BIND_OFFSET_PTR: return put(bindOffsetPtr);
    case SQL_DESC_BIND_TYPE: return put(static_cast<SQLINTEGER>(bindType));
    case SQL_DESC_COUNT: return put(static_cast<SQLSMALLINT>(count));
    case SQL_DESC_ROWS_PROCESSED_PTR: return put(rowsProcessedPtr);
    default: break;
    }
    // Header fields are answered above without looking at rec. For record fields, a number past
    // count is SQL_NO_DATA with no diagnostic, and only a negative number is an error.
    if (rec < 0 || rec > count) {
        if (rec > count) return SQL_NO_DATA;
        addOdbcError(kaErrDescriptorIndex);
        return SQL_ERROR;
    }
    BaseRecord* r = getRecord(rec, false);
    if (r == nullptr) return SQL_NO_DATA;
    auto str = [&](const std::string& s) {
        return kaCopyOut(s, static_cast<SQLCHAR*>(value), bufLen, nullptr, outLen);
    };
    switch (field) {
    case SQL_DESC_TYPE: return put(r->type);
    case SQL_DESC_CONCISE_TYPE: return put(r->conciseType);
    case SQL_DESC_DATETIME_INTERVAL_CODE: return put(r->datetimeIntervalCode);
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: return put(r->datetimeIntervalPrecision);
    // On an IRD with a connection, the length is computed by columnSizeOf instead of being read
    // from the stored length field.
    case SQL_DESC_LENGTH: return put(kind_ == DescKind::IRD && conn_ ? odbcfw::columnSizeOf(*r, *conn_) : r->length);
    case SQL_DESC_OCTET_LENGTH: return put(r->octetLength);
    case SQL_DESC_PRECISION: return put(r->precision);
    case SQL_DESC_SCALE: return put(r->scale);
    case SQL_DESC_NULLABLE: return put(r->nullable);
    case SQL_DESC_UNNAMED: return put(r->unnamed);
    case SQL_DESC_PARAMETER_TYPE: return put(r->parameterType);
    case SQL_DESC_DATA_PTR: return put(r->dataPtr);
    case SQL_DESC_INDICATOR_PTR: return put(r->indicatorPtr);
    case SQL_DESC_OCTET_LENGTH_PTR: return put(r->octetLengthPtr);
    case SQL_DESC_NUM_PREC_RADIX: return put(r->numPrecRadix);
    case SQL_DESC_DISPLAY_SIZE: return put(static_cast<SQLLEN>(r->displaySize));
    case SQL_DESC_FIXED_PREC_SCALE: return put(r->fixedPrecScale);
    case SQL_DESC_CASE_SENSITIVE: return put(static_cast<SQLINTEGER>(r->caseSensitive));
    case SQL_DESC_SEARCHABLE: return put(r->searchable);
    case SQL_DESC_UNSIGNED: return put(r->unsignedFlag);
    case SQL_DESC_UPDATABLE: return put(r->updatable);
    case SQL_DESC_AUTO_UNIQUE_VALUE: return put(static_cast<SQLINTEGER>(r->autoUniqueValue));
    case SQL_DESC_ROWVER: return put(r->rowver);
    case SQL_DESC_NAME: return str(r->name);
    case SQL_DESC_LABEL: return str(r->label);
    case SQL_DESC_BASE_COLUMN_NAME: return str(r->baseColumnName);
    case SQL_DESC_BASE_TABLE_NAME: return str(r->baseTableName);
    case SQL_DESC_TABLE_NAME: return str(r->tableName);
    case SQL_DESC_SCHEMA_NAME: return str(r->schemaName);
    case SQL_DESC_CATALOG_NAME: return str(r->catalogName);
    case SQL_DESC_TYPE_NAME: return str(r->typeName);
    case SQL_DESC_LOCAL_TYPE_NAME: return str(r->localTypeName);
    case SQL_DESC_LITERAL_PREFIX: return str(r->literalPrefix);
    case SQL_DESC_LITERAL_SUFFIX: return str(r->literalSuffix);
    default:
        addOdbcError(kaErrDescField);
        return SQL_ERROR;
    }
}

KaStatus BaseDescriptor::setField(SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER) {
    // Numeric values arrive packed in the pointer argument, so the same bits are read both as an
    // integer and as a pointer, depending on the field.
    auto num = reinterpret_cast<SQLLEN>(value);
    switch (field) {
    case SQL_DESC_ARRAY_SIZE:
        if (num <= 0) {
            addOdbcError(kaErrAttrValue);
            return KA_FAIL;
        }
        arraySize = static_cast<SQLULEN>(num);
        return KA_OK;
    case SQL_DESC_ARRAY_STATUS_PTR: arrayStatusPtr = static_cast<SQLUSMALLINT*>(value); return KA_OK;
    case SQL_DESC_BIND_OFFSET_PTR: bindOffsetPtr = static_cast<SQLLEN*>(value); return KA_OK;
    case SQL_DESC_BIND_TYPE: bindType = static_cast<SQLULEN>(num); return KA_OK;
    case SQL_DESC_ROWS_PROCESSED_PTR: rowsProcessedPtr = static_cast<SQLULEN*>(value); return KA_OK;
    case SQL_DESC_COUNT:
        // The upper bound 32767 is the largest SQLSMALLINT, the type in which count is reported by
        // getField.
        if (num < 0 || num > 32767) {
            addOdbcError(kaErrDescriptorIndex);
            return KA_FAIL;
        }
        // Shrinking frees records above the new count. Otherwise record num is requested with
        // creation, which can raise count to num.
        if (num < count) truncate(static_cast<int>(num));
        else getRecord(static_cast<int>(num), true);
        return KA_OK;
    case SQL_DESC_ALLOC_TYPE:
        addOdbcError(kaErrDescField);
        return KA_FAIL;
    default:
        break;
    }
    // Record fields may be set on records past count; the record is created on demand here.
    // Because of that, a failure is reported as a memory error.
    if (rec < 0) {
        addOdbcError(kaErrDescriptorIndex);
        return KA_FAIL;
    }
    BaseRecord* r = getRecord(rec, true);
    if (r == nullptr) {
        addOdbcError(kaErrMemory);
        return KA_FAIL;
    }
    // The 16-bit fields take the low part of the packed value, so wider values are truncated by
    // the cast.
    auto small = static_cast<SQLSMALLINT>(num);
    switch (field) {
    // TYPE and CONCISE_TYPE both go through setConciseType, so setting either one also rederives
    // the verbose type and the subcode.
    case SQL_DESC_TYPE: case SQL_DESC_CONCISE_TYPE: r->setConciseType(small); break;
    case SQL_DESC_DATETIME_INTERVAL_CODE: r->datetimeIntervalCode = small; break;
    case SQL_DESC_LENGTH: r->length = static_cast<SQLULEN>(num); break;
    case SQL_DESC_OCTET_LENGTH: r->octetLength = num; break;
    case SQL_DESC_PRECISION: r->precision = small; break;
    case SQL_DESC_SCALE: r->scale = small; break;
    case SQL_DESC_NULLABLE: r->nullable = small; break;
    case SQL_DESC_UNNAMED: r->unnamed = small; break;
    case SQL_DESC_PARAMETER_TYPE: r->parameterType = small; break;
    case SQL_DESC_DATA_PTR: r->dataPtr = value; break;
    case SQL_DESC_INDICATOR_PTR: r->indicatorPtr = static_cast<SQLLEN*>(value); break;
    case SQL_DESC_OCTET_LENGTH_PTR: r->octetLengthPtr = static_cast<SQLLEN*>(value); break;
    // The name is read as a null-terminated string. The length argument is ignored, and a null
    // value clears the name.
    case SQL_DESC_NAME: r->name = value ? static_cast<const char*>(value) : ""; break;
    default:
        addOdbcError(kaErrDescField);
        return KA_FAIL;
    }
    return KA_OK;
}

SQLRETURN BaseDescriptor::SQLGetDescFieldA(SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufLen,
                                           SQLINTEGER* outLen) {
    DESC_ENTRY();
    return entry.done(getField(rec, field, value, bufLen, outLen));
}

SQLRETURN BaseDescriptor::SQLSetDescFieldA(SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufLen) {
    DESC_ENTRY();
    // On an IRD, only the two header pointers that the driver fills in for the application may be
    // set.
    if (kind_ == DescKind::IRD && field != SQL_DESC_ARRAY_STATUS_PTR && field != SQL_DESC_ROWS_PROCESSED_PTR)
        return entry.fail(kaErrModifyIrd);
    return entry.done(rcOf(setField(rec, field, value, bufLen)));
}

SQLRETURN BaseDescriptor::SQLGetDescRecA(SQLSMALLINT rec, SQLCHAR* name, SQLSMALLINT bufLen, SQLSMALLINT* nameLen,
                                         SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length,
                                         SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    DESC_ENTRY();
    if (rec < 0) return entry.fail(kaErrDescriptorIndex);
    if (rec > count) return entry.done(SQL_NO_DATA);
    BaseRecord* r = getRecord(rec, false);
    if (r == nullptr) return entry.done(SQL_NO_DATA);
    if (type) *type = r->type;
    // The subtype reported is the datetime subcode, and the length reported is the octet length
    // rather than the length field.
    if (subType) *subType = r->datetimeIntervalCode;
    if (length) *length = r->octetLength;
    if (precision) *precision = r->precision;
    if (scale) *scale = r->scale;
    if (nullable) *nullable = r->nullable;
    return entry.done(odbcfw::copyOut(r->name, name, bufLen, nameLen));
}

SQLRETURN BaseDescriptor::SQLSetDescRec(SQLSMALLINT rec, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                        SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* lengthPtr,
                                        SQLLEN* indicatorPtr) {
    DESC_ENTRY();
    if (kind_ == DescKind::IRD) return entry.fail(kaErrModifyIrd);
    if (rec < 0) return entry.fail(kaErrDescriptorIndex);
    BaseRecord* r = getRecord(rec, true);
    if (r == nullptr) return entry.fail(kaErrMemory);
    // setConciseType leaves the subcode at 0 for SQL_DATETIME, since it hits the default case. The
    // next line then takes the caller's subtype for that case only.
    r->setConciseType(type);
    if (type == SQL_DATETIME) r->datetimeIntervalCode = subType;
    // One length argument fills both octetLength and length.
    r->octetLength = length;
    r->length = static_cast<SQLULEN>(length);
    r->precision = precision;
    r->scale = scale;
    r->dataPtr = data;
    r->octetLengthPtr = lengthPtr;
    r->indicatorPtr = indicatorPtr;
    return entry.done(SQL_SUCCESS);
}

// The wide-character variants always report a not-supported error without touching the descriptor.
SQLRETURN BaseDescriptor::SQLGetDescFieldW(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
    DESC_ENTRY();
    return entry.fail(kaErrNoDriverFunction);
}
SQLRETURN BaseDescriptor::SQLGetDescRecW(SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLSMALLINT*,
                                         SQLLEN*, SQLSMALLINT*, SQLSMALLINT*, SQLSMALLINT*) {
    DESC_ENTRY();
    return entry.fail(kaErrNoDriverFunction);
}
SQLRETURN BaseDescriptor::SQLSetDescFieldW(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER) {
    DESC_ENTRY();
    return entry.fail(kaErrNoDriverFunction);
}

// ------------------------------------------------------------------------------------------- SQL text

int BaseSqlString::getVerb() const {
    // Leading opening parentheses are skipped, so "((SELECT 1))" is classified as a select. Text
    // that opens with an escape sequence is always verbOther.
    KaScanner sc(text_);
    KaToken t = sc.next();
    while (t.type == KaTokenType::Punct && t.text == "(") t = sc.next();
    if (t.type == KaTokenType::EscapeOpen) return verbOther;
    struct V { const char* word; int verb; };
    // REVOKE is reported as verbGrant and WITH as verbSelect. Only the first significant token is
    // checked against this table.
    static const V verbs[] = {{"ALTER", verbAlter}, {"CREATE", verbCreate}, {"DELETE", verbDelete},
                              {"DROP", verbDrop}, {"GRANT", verbGrant}, {"REVOKE", verbGrant},
                              {"INSERT", verbInsert}, {"LOCK", verbLock}, {"SELECT", verbSelect},
                              {"WITH", verbSelect}, {"UPDATE", verbUpdate}};
    for (const auto& v : verbs)
        if (t.is(v.word)) return v.verb;
    return verbOther;
}

void BaseSqlString::paramSubstFmtCnt(std::string& out, const std::function<std::string(int)>& formatter, int& count) const {
    out.clear();
    count = 0;
    KaScanner sc(text_);
    std::size_t copied = 0;
    // The text between parameters is copied through unchanged, and each parameter token is
    // replaced by the formatter's output for its 1-based position. For example, "a=? AND b=?" with
    // a formatter giving "$n" produces "a=$1 AND b=$2" and a count of 2.
    for (KaToken t = sc.next(true); t.type != KaTokenType::End; t = sc.next(true)) {
        if (t.type != KaTokenType::Parameter) continue;
        // Token pos and len are offsets into text_, so the slice runs from the end of the previous
        // parameter to the start of this one.
        out.append(text_, copied, t.pos - copied);
        out += formatter(++count);
        copied = t.pos + t.len;
    }
    // Whatever follows the last parameter is appended. With no parameters at all, this copies the
    // whole text and count stays 0.
    out.append(text_, copied, std::string::npos);
}

int BaseSqlString::countParams() const {
    int n = 0;
    KaScanner sc(text_);
    // The tokens are scanned with the default next(), unlike the substitution loop, which passes
    // true to next().
    for (KaToken t = sc.next(); t.type != KaTokenType::End; t = sc.next())
        if (t.type == KaTokenType::Parameter) ++n;
    return n;
}

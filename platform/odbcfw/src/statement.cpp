// BaseStatement: the statement's state machine, prepare/execute calling the driver's hooks, parameters with
// arrays and data at execution, result description, fetch with row sets, SQLGetData in pieces, catalog
// functions, attributes and cursor names.
#include "internal.h"

#include <cctype>
#include <cstdio>
#include <cstring>

using odbcfw::Entry;
using odbcfw::rcOf;

namespace {

// Shared by every statement in the process, so generated cursor names differ across statements and
// connections. It is atomic because statements on different threads may name cursors at the same
// time.
std::atomic<unsigned> g_cursorCounter{0};

// Lengths and indicators in the application's buffers may be unaligned (packed row-wise bindings).
SQLLEN loadLen(const SQLLEN* p) {
    SQLLEN v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Where the elements of row `row` of an application descriptor's bound arrays lie: each bound address moved by
// the bind offset, then by the row times the element's size (column-wise) or times the row's size (row-wise).
// The descriptor's header is read once, for every element of the row.
class RowPlace {
public:
    // bindType holds SQL_BIND_BY_COLUMN for column-wise binding, or the size of one row in bytes
    // for row-wise binding; rowSize_ 0 marks column-wise. A null bind offset pointer counts as
    // offset 0.
    RowPlace(const BaseDescriptor& d, SQLULEN row)
        : offset_(d.bindOffsetPtr != nullptr ? *d.bindOffsetPtr : 0),
          row_(static_cast<SQLLEN>(row)),
          rowSize_(d.bindType == SQL_BIND_BY_COLUMN ? 0 : static_cast<SQLLEN>(d.bindType)) {}
    template <class T>
    T* of(T* base, SQLLEN elemSize) const {
        // An unbound field stays null whatever the row, so callers can test the result for null as
        // they would test the bound address.
        if (base == nullptr) return nullptr;
        // For example, row-wise rows of 24 bytes with offset 8 put row 2 at base + 8 + 48.
        // Column-wise 8-byte elements put it at base + 8 + 16.
        auto* p = reinterpret_cast<char*>(base) + offset_ + row_ * (rowSize_ != 0 ? rowSize_ : elemSize);
        return reinterpret_cast<T*>(p);
    }

private:
    SQLLEN offset_, row_, rowSize_;
};

// One-off form for a single field. Code that places several fields of the same row builds one
// RowPlace instead.
template <class T>
T* offsetPtr(T* base, const BaseDescriptor& d, SQLULEN row, SQLLEN elemSize) {
    return RowPlace(d, row).of(base, elemSize);
}

// The table types of a catalog call: a comma-separated list whose items may be quoted ('TABLE', 'VIEW') and
// may hold blanks ("SYSTEM TABLE"); each item known by name sets its flag, any other sets 0x100.
unsigned tableTypeFlags(std::string_view types, std::string& text) {
    text.assign(types);
    // An empty list or "%" asks for every type and gives flags 0. The text is kept in `text` in
    // every case.
    if (types.empty() || types == "%") return 0;
    unsigned f = 0;
    while (!types.empty()) {
        const std::size_t comma = types.find(',');
        std::string_view item = types.substr(0, comma);
        types = comma == std::string_view::npos ? std::string_view() : types.substr(comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        // For example, " 'VIEW' ,SYSTEM TABLE" gives the items 'VIEW' (quotes removed: flag 2) and
        // SYSTEM TABLE (flag 4), so the flags are 6. Empty items between commas are skipped.
        if (item.size() >= 2 && (item.front() == '\'' || item.front() == '"') && item.back() == item.front())
            item = item.substr(1, item.size() - 2);
        if (item.empty()) continue;
        if (strCompareCi(item, "TABLE") == 0) f |= 1;
        else if (strCompareCi(item, "VIEW") == 0) f |= 2;
        else if (strCompareCi(item, "SYSTEM TABLE") == 0) f |= 4;
        else if (strCompareCi(item, "SYNONYM") == 0) f |= 0x10;
        else if (strCompareCi(item, "ALIAS") == 0) f |= 0x80;
        else f |= 0x100;
    }
    return f;
}

}  // namespace

// Inherits the connection's max rows, metadata id and async flag, then each stored statement
// default. SQL_ROWSET_SIZE is assigned directly because setStmtOption has no case for it and would
// post an error. The qualified call runs the base version whatever class is being built.
BaseStatement::BaseStatement(BaseConnection* conn) : conn_(conn) {
    if (conn_ != nullptr) {
        errors_.setStringLoader(conn_->env()->stringLoader);
        errors_.setPrefix(conn_->env()->messagePrefix);
        maxRows = conn_->maxRows;
        metadataId = conn_->metadataId;
        asyncEnable = conn_->asyncEnable;
        for (const auto& [option, value] : conn_->statementDefaults) {
            if (option == SQL_ROWSET_SIZE) rowsetSize = value;
            else BaseStatement::setStmtOption(option, value, 0);
        }
    }
}

// An explicit application descriptor still attached to this statement has its boundTo cleared, so
// the descriptor outlives the statement without pointing back at it. The implicit and
// implementation descriptors belong to the statement and are deleted. The connection then drops it
// from its list.
BaseStatement::~BaseStatement() {
    if (ard_ != nullptr && ard_ != implicitArd_) ard_->boundTo = nullptr;
    if (apd_ != nullptr && apd_ != implicitApd_) apd_->boundTo = nullptr;
    for (BaseDescriptor* d : {implicitArd_, implicitApd_, ird_, ipd_, cofc_}) delete d;
    if (conn_ != nullptr) conn_->removeStatement(this);
}

// Second stage after construction. It makes the implicit ARD and APD current, allocates the IRD,
// IPD and CofC through their alloc functions, and registers with the connection only at the end,
// so a statement whose setup failed is never in the connection's list.
KaStatus BaseStatement::initialize() {
    implicitArd_ = new BaseAXD(conn_, DescKind::ARD);
    implicitApd_ = new BaseAXD(conn_, DescKind::APD);
    if (implicitArd_ == nullptr || implicitApd_ == nullptr) {
        addOdbcError(kaErrMemory);
        return KA_FAIL;
    }
    ard_ = implicitArd_;
    apd_ = implicitApd_;
    if (allocIRD(&ird_) != KA_OK || allocIPD(&ipd_) != KA_OK || allocCofC(&cofc_) != KA_OK) return KA_FAIL;
    if (ird_ == nullptr || ipd_ == nullptr) {
        addOdbcError(kaErrMemory);
        return KA_FAIL;
    }
    conn_->addStatement(this);
    return KA_OK;
}

// Each alloc function writes the new descriptor to *out. The statement owns it and deletes it in
// its destructor.
KaStatus BaseStatement::allocIRD(BaseDescriptor** out) {
    *out = new BaseIRD(conn_);
    return *out ? KA_OK : (addOdbcError(kaErrMemory), KA_FAIL);
}
KaStatus BaseStatement::allocIPD(BaseDescriptor** out) {
    *out = new BaseIPD(conn_);
    return *out ? KA_OK : (addOdbcError(kaErrMemory), KA_FAIL);
}
KaStatus BaseStatement::allocCofC(BaseDescriptor** out) {
    *out = new BaseCofC(conn_);
    return *out ? KA_OK : (addOdbcError(kaErrMemory), KA_FAIL);
}

// ------------------------------------------------------------------------------------------- entry bookkeeping

// A function of a statement, for SQLCancel from another thread: a cancel reaches the server only while one runs,
// and one that did is ended before the connection's lock is given back (declared after the Entry, so it ends
// first), so it stops nothing of a later function. A function no cancel reached ends with one atomic step; one
// that a cancel reached waits for the cancel's send to be done (cancelLock_) and ends it.
class FunctionCancels {
public:
    // Only the outermost of nested statement functions marks the statement busy. A function
    // started while kInFunction is already set sees outer_ false and does nothing at either end,
    // so the mark lasts until the outer function returns.
    explicit FunctionCancels(BaseStatement& s) : s_(s) {
        outer_ = (s_.callState_.load(std::memory_order_acquire) & BaseStatement::kInFunction) == 0;
        if (outer_) s_.callState_.store(BaseStatement::kInFunction, std::memory_order_release);
    }
    // Fast path: a state of exactly kInFunction means no cancel reached this function, and the
    // exchange to 0 ends it in one step. Otherwise SQLCancel added kCancelSent. Taking cancelLock_
    // waits until that cancel's cancelServerOp has returned; the state is then cleared, and
    // endServerCancel lets the driver finish the cancel.
    ~FunctionCancels() {
        if (!outer_) return;
        unsigned running = BaseStatement::kInFunction;
        if (s_.callState_.compare_exchange_strong(running, 0, std::memory_order_acq_rel)) return;
        {
            std::lock_guard g(s_.cancelLock_);  // the cancel's send is done
            s_.callState_.store(0, std::memory_order_release);
        }
        s_.endServerCancel();
    }
    FunctionCancels(const FunctionCancels&) = delete;
    FunctionCancels& operator=(const FunctionCancels&) = delete;

private:
    BaseStatement& s_;
    bool outer_ = false;
};

// Opens every statement function. The Entry is given the statement's diagnostics and the
// connection's critical section. FunctionCancels is declared second, so it is destroyed first and
// closes the cancel window before the Entry ends.
#define STMT_ENTRY()                                      \
    Entry entry(errors_, &conn_->criticalSection()); \
    FunctionCancels functionCancels(*this)

// ------------------------------------------------------------------------------------------- services

BaseIPDRecord* BaseStatement::getParam(int n) {
    // Creates the IPD record on demand (second argument true), so asking for parameter n does not
    // fail for lack of a record. The result is null only when no record can be made or the record
    // is not an IPD one.
    BaseRecord* r = ipd_->getRecord(n, true);
    return r ? r->asIPDRecord() : nullptr;
}

BaseIRDRecord* BaseStatement::getColumn(int n) {
    // Never creates a record: a column outside 1..count, or one without a record, gives null,
    // which callers turn into a descriptor index error.
    BaseRecord* r = n >= 1 && n <= ird_->count ? ird_->getRecord(n, false) : nullptr;
    return r ? r->asIRDRecord() : nullptr;
}

// Sizes the IRD to exactly `count` records, creating each one. It marks the result described, so
// SQLNumResultCols and the describe functions do not call calcNumResultCols again. The second
// argument is not read.
KaStatus BaseStatement::allocArrays(int count, int) {
    ird_->truncate(count);
    for (int i = 1; i <= count; ++i)
        if (ird_->getRecord(i, true) == nullptr) {
            addOdbcError(kaErrMemory);
            return KA_FAIL;
        }
    described_ = true;
    return KA_OK;
}

int BaseStatement::numResultCols() const { return ird_->count; }

namespace {
// The decimal digits a numeric parameter's text is rounded to: the declared scale for exact decimal types,
// none for integers, and no limit for approximate types (whose "scale" means nothing: 1.5 stays 1.5).
SQLSMALLINT textScaleOf(const BaseIPDRecord& ip) {
    switch (ip.conciseType) {
    case SQL_DECIMAL: case SQL_NUMERIC: return ip.scale;
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: case SQL_BIT: return 0;
    default: return -1;
    }
}
}  // namespace

// Text passes through the connection's translator where the application's own characters meet the data source's:
// a character value the application sends as SQL_C_CHAR on its way in, a text value read as SQL_C_CHAR on its way
// out. The SQL type goes with it, so that the translator converts only the types it converts. Text made from a
// number or a date is the driver's own and is not translated.
KaStatus BaseStatement::convertCToInternal(BaseIPDRecord* param, const void* data, SQLLEN len, InternalType type,
                                           std::string& out) {
    SQLSMALLINT c = param->getCType();
    if (c == SQL_C_DEFAULT) c = kaDefaultCType(param->conciseType);
    // Only the bytes this conversion appends are translated; anything out already held stays as it
    // was.
    const std::size_t before = out.size();
    if (kaConvertCToInternal(c, data, len, type, out, textScaleOf(*param)) != KA_OK) return KA_FAIL;
    if (c != SQL_C_CHAR || type != itChar || !conn_->hasTranslator()) return KA_OK;
    return conn_->toDataSource(param->conciseType, out.data() + before, static_cast<SQLLEN>(out.size() - before));
}

KaStatus BaseStatement::convertTranslatedToC(SQLSMALLINT sqlType, SQLSMALLINT cType, BaseOutString& out,
                                             const void* data, SQLLEN len, InternalType type) {
    if (cType == SQL_C_DEFAULT) cType = kaDefaultCType(sqlType);
    // Without a translator, non-text data, an empty value or a null pointer, the value converts as
    // it is. Otherwise a copy is translated, so the driver's buffer is never changed, and the
    // translated text keeps the length len.
    if (cType != SQL_C_CHAR || type != itChar || data == nullptr || len <= 0 || !conn_->hasTranslator())
        return kaConvertInternalToC(cType, out, data, len, type);
    std::string text(static_cast<const char*>(data), static_cast<std::size_t>(len));
    if (conn_->toDriver(sqlType, text.data(), len) != KA_OK) return KA_FAIL;
    return kaConvertInternalToC(cType, out, text.data(), len, type);
}

namespace {
// A timestamp's text with exactly `scale` (1 to 9) fractional digits.
std::string timestampText(SQL_TIMESTAMP_STRUCT ts, int scale) {
    // The fraction is taken out before formatting and appended here, so its digits follow the
    // column's scale.
    SQLUINTEGER fraction = ts.fraction;
    ts.fraction = 0;
    std::string text = kaFormatTimestamp(ts);
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%09u", static_cast<unsigned>(fraction));
    // The fraction is printed as nine zero-padded digits and cut after the dot plus `scale`
    // digits. For example, 110000000 prints ".110000000"; at scale 3 the text keeps ".110".
    return text.append(digits, static_cast<std::size_t>(scale) + 1);
}
}  // namespace

KaStatus BaseStatement::convertInternalToC(int col, SQLSMALLINT cType, BaseOutString& out, const void* data, SQLLEN len,
                                           InternalType type) {
    // A timestamp read as text shows its fraction to the column's scale (DECIMAL_DIGITS), as SQL's text form of a
    // timestamp does: .110 in a column of scale 3 reads ".110", not ".11".
    bool text = cType == SQL_C_CHAR || cType == SQL_C_WCHAR;
    // This applies only to a column whose IRD record is a timestamp of scale 1 to 9. Other
    // columns, scale 0 and out-of-range column numbers take the general conversion below.
    if (text && (type == itTimestamp || type == itChar) && data != nullptr && col > 0 && col <= ird_->count) {
        const BaseRecord* r = ird_->getRecord(col, false);
        if (r != nullptr && (r->conciseType == SQL_TYPE_TIMESTAMP || r->conciseType == SQL_TIMESTAMP) && r->scale > 0 &&
            r->scale <= 9) {
            SQL_TIMESTAMP_STRUCT ts{};
            bool have = false;
            // A binary timestamp needs a whole struct's bytes. Text is parsed, and text that does
            // not parse falls through to the general conversion unchanged.
            if (type == itTimestamp && len >= static_cast<SQLLEN>(sizeof ts)) {
                std::memcpy(&ts, data, sizeof ts);
                have = true;
            } else if (type == itChar && len >= 0) {
                have = kaParseTimestamp(std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(len)), ts);
            }
            if (have) {
                std::string shown = timestampText(ts, r->scale);
                return kaConvertInternalToC(cType, out, shown.data(), static_cast<SQLLEN>(shown.size()), itChar);
            }
        }
    }
    // Non-text data, or any data without a translator, converts directly. Text goes through the
    // translator with the column's SQL type, or SQL_CHAR when the column has no record.
    if (type != itChar || !conn_->hasTranslator()) return kaConvertInternalToC(cType, out, data, len, type);
    BaseIRDRecord* r = getColumn(col);
    return convertTranslatedToC(r != nullptr ? r->conciseType : SQL_CHAR, cType, out, data, len, type);
}

// Builds the statement text for parameter row `row` with each marker replaced by a literal. A null
// indicator or a missing buffer gives NULL; binary gives 0x-prefixed hex; numeric types give
// digits rounded to the IPD scale; text, dates and times give a quoted string, translated first
// when the connection has a translator.
KaStatus BaseStatement::textualBindParam(std::string& out, SQLULEN row) {
    std::vector<std::string> literals;
    for (int p = 1; p <= numParams_; ++p) {
        BaseRecord* a = apd_->getRecord(p, false);
        BaseIPDRecord* ip = getParam(p);
        if (a == nullptr || ip == nullptr) {
            addOdbcError(kaErrCountField);
            return KA_FAIL;
        }
        SQLSMALLINT cType = a->conciseType == SQL_C_DEFAULT ? kaDefaultCType(ip->conciseType) : a->conciseType;
        // The element size that steps through a column-wise array: the C type's fixed size, or the
        // bound buffer length for text and binary.
        SQLLEN elem = kaCTypeSize(cType) > 0 ? kaCTypeSize(cType) : a->octetLength;
        auto* data = offsetPtr(static_cast<char*>(a->dataPtr), *apd_, row, elem);
        SQLLEN* ind = offsetPtr(a->indicatorPtr, *apd_, row, sizeof(SQLLEN));
        SQLLEN* len = offsetPtr(a->octetLengthPtr, *apd_, row, sizeof(SQLLEN));
        // Without a length pointer, a fixed-size type uses its own size, and text is taken as
        // null-terminated.
        SQLLEN n = len != nullptr ? loadLen(len) : (kaCTypeSize(cType) > 0 ? kaCTypeSize(cType) : SQL_NTS);
        if ((ind != nullptr && loadLen(ind) == SQL_NULL_DATA) || data == nullptr) {
            literals.emplace_back("NULL");
            continue;
        }
        InternalType it = kaInternalTypeOfSql(ip->conciseType);
        std::string value;
        if (it == itBinary || cType == SQL_C_BINARY) {
            if (kaConvertCToInternal(cType, data, n, itBinary, value) != KA_OK) return KA_FAIL;
            literals.push_back("0x" + hexify(value.data(), value.size()));
            continue;
        }
        bool number = it != itChar && it != itWChar && it != itDate && it != itTime && it != itTimestamp;
        if (kaConvertCToInternal(cType, data, n, number ? itNumericText : itChar, value,
                                 number ? textScaleOf(*ip) : -1) != KA_OK)
            return KA_FAIL;
        if (cType == SQL_C_CHAR && !number && conn_->hasTranslator() &&
            conn_->toDataSource(ip->conciseType, value.data(), static_cast<SQLLEN>(value.size())) != KA_OK)
            return KA_FAIL;
        literals.push_back(number ? value : strCopyQuoted(value));
    }
    int count = 0;
    // literals holds exactly numParams_ entries, and marker i (counted from 1) takes entry i-1.
    sql_.paramSubstFmtCnt(out, [&](int i) { return literals[static_cast<std::size_t>(i - 1)]; }, count);
    return KA_OK;
}

// Returns an output value into the application's element that sendParams recorded in the IPD
// record for the current row. Missing records, and a parameter with neither buffer nor indicator,
// take nothing. A null value sets only the indicator. A non-null value with no buffer is dropped.
KaStatus BaseStatement::writeOutputParam(int param, const void* data, SQLLEN len, InternalType type) {
    BaseIPDRecord* ip = getParam(param);
    BaseRecord* a = apd_->getRecord(param, false);
    if (ip == nullptr || a == nullptr) return KA_OK;
    BaseOutString out;
    out.buffer = ip->paramBuf;
    out.bufferLength = ip->paramMaxLen;
    out.lengthPtr = ip->paramLen;
    out.indicatorPtr = ip->paramIndicator;
    out.precision = a->precision;
    out.scale = a->scale;
    if (out.buffer == nullptr && out.indicatorPtr == nullptr) return KA_OK;
    if (data == nullptr) return out.setNull();
    if (out.buffer == nullptr) return KA_OK;
    return convertTranslatedToC(ip->conciseType, ip->cType, out, data, len, type);
}

// Installs a result the framework serves itself and describes it into the IRD from its column
// list. A null result only drops the current one and leaves the IRD as it is.
void BaseStatement::setFrameworkResult(std::unique_ptr<KaFrameworkResult> r) {
    fwResult_ = std::move(r);
    if (!fwResult_) return;
    ird_->truncate(0);
    int n = static_cast<int>(fwResult_->columns.size());
    allocArrays(n, 1);
    for (int i = 1; i <= n; ++i) {
        const auto& c = fwResult_->columns[static_cast<std::size_t>(i - 1)];
        BaseRecord* r = ird_->getRecord(i, true);
        r->name = r->label = r->baseColumnName = c.name;
        r->unnamed = SQL_NAMED;
        r->setConciseType(c.sqlType);
        r->length = c.size;
        r->scale = c.scale;
        r->nullable = c.nullable;
        r->typeName = odbcfw::typeNameOf(c.sqlType);
        // The driver gives the size of a text column in characters; its octet length is the room they may take
        // on the server (so that the size is told as it is, never divided as a server's count of bytes).
        SQLULEN room = odbcfw::isCharacterType(c.sqlType) && conn_->describedBytesPerCharacter > 1
                           ? c.size * static_cast<SQLULEN>(conn_->describedBytesPerCharacter)
                           : c.size;
        // For example, a VARCHAR column of size 10 on a connection that describes 3 bytes per
        // character gets its octet length from a room of 30, while its length stays 10.
        r->octetLength = odbcfw::octetLengthOf(c.sqlType, room);
        r->displaySize = static_cast<SQLINTEGER>(odbcfw::displaySizeOf(c.sqlType, c.size, c.scale));
    }
}

// Called when a transaction ends. A statement waiting for data or still executing is left alone.
// Otherwise its cursor closes, and when the transaction also unprepares, a prepared statement goes
// back to allocated and must be prepared again.
void BaseStatement::transactionEnded(bool unprepare) {
    if (state_ == stmtNeedData || state_ == stmtExecuting) return;
    closeCursor();
    if (unprepare && prepared_) {
        prepared_ = false;
        state_ = stmtAllocated;
    }
}

// When an explicit descriptor in use is freed, the statement falls back to its implicit one, so
// ard_ and apd_ never point at the freed descriptor.
void BaseStatement::descriptorFreed(const BaseDescriptor* d) {
    if (ard_ == d) ard_ = implicitArd_;
    if (apd_ == d) apd_ = implicitApd_;
}

const std::string& BaseStatement::cursorName() {
    // The name is generated on first request and then kept until SQLSetCursorNameA replaces it.
    if (cursorName_.empty()) cursorName_ = getDriverCursorName();
    return cursorName_;
}

const char* BaseStatement::getDriverCursorName() {
    // The thread_local buffer keeps the returned pointer valid until the same thread asks again;
    // cursorName copies it at once. Names run SQL_CUR1, SQL_CUR2 and so on. SQLSetCursorNameA
    // refuses that prefix, so a chosen name never equals a generated one.
    thread_local std::string name;
    name = "SQL_CUR" + std::to_string(++g_cursorCounter);
    return name.c_str();
}

// ------------------------------------------------------------------------------------------- default hooks

namespace {
// The default for each hook a driver must supply to offer a feature: it posts not-implemented and
// fails.
KaStatus notCapable() {
    addOdbcError(kaErrNotImplemented);
    return KA_FAIL;
}
}  // namespace

KaStatus BaseStatement::prepareCompile(BaseSqlString&) { return notCapable(); }
KaStatus BaseStatement::executePreparedStmt() { return notCapable(); }
KaStatus BaseStatement::doDescrParam(int param, SQLSMALLINT& sqlType, SQLULEN& size, SQLSMALLINT& digits,
                                     SQLSMALLINT& nullable) {
    // Without a driver answer: what the application bound, else VARCHAR(255).
    BaseRecord* r = ipd_->getRecord(param, false);
    // The IPD record is read without creating one. For example, a parameter bound as SQL_INTEGER
    // with size 10 describes as INTEGER, 10 and the bound scale; an unbound one as VARCHAR, 255,
    // 0.
    sqlType = r && r->conciseType != SQL_C_DEFAULT ? r->conciseType : SQL_VARCHAR;
    size = r && r->length ? r->length : 255;
    digits = r ? r->scale : 0;
    nullable = SQL_NULLABLE_UNKNOWN;
    return KA_OK;
}
KaStatus BaseStatement::moreResults(bool& more) {
    // By default a statement has one result only.
    more = false;
    return KA_OK;
}
KaStatus BaseStatement::replaceCOfCClause(BaseStatement*, BaseSqlString&) { return KA_OK; }
// Each catalog function runs its *Internal hook first (succeeding by default), then its execute*
// hook, which produces the rows (not capable by default). A driver supports a catalog function by
// overriding that pair.
KaStatus BaseStatement::SQLColumnsInternal() { return KA_OK; }
KaStatus BaseStatement::executeColumns() { return notCapable(); }
KaStatus BaseStatement::SQLSpecialColumnsInternal() { return KA_OK; }
KaStatus BaseStatement::executeSpecial(bool&) { return notCapable(); }
KaStatus BaseStatement::SQLStatisticsInternal() { return KA_OK; }
KaStatus BaseStatement::executeStatistics(SQLUSMALLINT) { return notCapable(); }
KaStatus BaseStatement::SQLTablesInternal() { return KA_OK; }
KaStatus BaseStatement::executeTables(const BaseInString&) { return notCapable(); }
KaStatus BaseStatement::SQLColumnPrivilegesInternal() { return KA_OK; }
KaStatus BaseStatement::executeColPriv() { return notCapable(); }
KaStatus BaseStatement::SQLForeignKeysInternal() { return KA_OK; }
KaStatus BaseStatement::executeForeign() { return notCapable(); }
KaStatus BaseStatement::SQLPrimaryKeysInternal() { return KA_OK; }
KaStatus BaseStatement::executePrimary() { return notCapable(); }
KaStatus BaseStatement::SQLProcedureColumnsInternal() { return KA_OK; }
KaStatus BaseStatement::executeProcCols() { return notCapable(); }
KaStatus BaseStatement::SQLProceduresInternal() { return KA_OK; }
KaStatus BaseStatement::executeProcedures() { return notCapable(); }
KaStatus BaseStatement::SQLTablePrivilegesInternal() { return KA_OK; }
KaStatus BaseStatement::executeTablePriv() { return notCapable(); }
KaStatus BaseStatement::extendedFetch(SQLSMALLINT, SQLLEN) { return KA_OK; }
// Positions the driver on a row of the current row set, so SQLGetData reads that row: a scrollable cursor
// fetches it again; a forward-only one can only stay on the last row it fetched.
KaStatus BaseStatement::setPosition(SQLSETPOSIROW row) {
    // Row 0 stands for the first row of the set.
    if (row == 0) row = 1;
    if (fwResult_) {
        // position holds the 1-based number of the current row, and frameworkGetData reads
        // rows[position-1]. For example, in a set starting at 11, row 3 sets position 13 and is
        // read from rows[12].
        fwResult_->position = static_cast<std::size_t>(rowsetStart_ + row - 1);
        return KA_OK;
    }
    // A forward-only driver holds only the last row it fetched, so only row rowsInSet_ can be
    // positioned on; an earlier row fails.
    if (!scrollable()) {
        if (row == rowsInSet_) return KA_OK;
        addOdbcError(kaErrNotImplemented);
        return KA_FAIL;
    }
    bool found = false;
    if (fetchRandomRowWithState(static_cast<SQLLEN>(rowsetStart_ + row - 1), found, SQL_FETCH_ABSOLUTE) != KA_OK)
        return KA_FAIL;
    if (!found) {
        addOdbcError(kaErrRowValue);
        return KA_FAIL;
    }
    return KA_OK;
}
KaStatus BaseStatement::fetchRow(bool& found) {
    found = false;
    return notCapable();
}
KaStatus BaseStatement::fetchRandomRow(SQLLEN, bool& found, SQLSMALLINT) {
    found = false;
    addOdbcError(kaErrFetchType);
    return KA_FAIL;
}
KaStatus BaseStatement::startRowsetFetch(SQLLEN, SQLULEN) { return KA_OK; }
KaStatus BaseStatement::fetchRandomRowWithState(SQLLEN row, bool& found, SQLSMALLINT orientation) {
    // Reset before each random fetch, so a driver that reports no state leaves SQL_ROW_SUCCESS
    // rather than the previous row's state.
    rowState_ = SQL_ROW_SUCCESS;
    return fetchRandomRow(row, found, orientation);
}
KaStatus BaseStatement::getData(int, SQLSMALLINT, BaseOutString&) { return notCapable(); }
bool BaseStatement::directReader(int, SQLSMALLINT, DirectReader&) { return false; }
KaStatus BaseStatement::rowCount(SQLLEN& count) {
    // -1: the count is not known.
    count = -1;
    return KA_OK;
}
KaStatus BaseStatement::nonStdColAttributes(SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
                                            SQLLEN*) {
    addOdbcError(kaErrDescField);
    return KA_FAIL;
}
KaStatus BaseStatement::calcNumResultCols() { return KA_OK; }
KaStatus BaseStatement::bindFld() { return KA_OK; }
KaStatus BaseStatement::unbindFlds() { return KA_OK; }
KaStatus BaseStatement::bindParam(int, const void*, SQLLEN, ParamBindChunkType) { return notCapable(); }
KaStatus BaseStatement::earlyBindParam() { return KA_OK; }
KaStatus BaseStatement::unbindParams(int) { return KA_OK; }
KaStatus BaseStatement::setToPreparedState() { return KA_OK; }
KaStatus BaseStatement::setToAllocatedState(int) { return KA_OK; }
KaStatus BaseStatement::cancelAsyncOp() { return KA_OK; }
void BaseStatement::cancelServerOp() {}
void BaseStatement::endServerCancel() {}
KaStatus BaseStatement::getStmtOption(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*, bool& handled) {
    handled = false;
    return KA_OK;
}
KaStatus BaseStatement::setScrollOptions(SQLUSMALLINT concurrency_, SQLLEN keyset, SQLUSMALLINT rowset) {
    concurrency = concurrency_;
    rowsetSize = rowset;
    // Maps the ODBC 1 keyset argument. The forward-only, static and dynamic constants name their
    // cursor type. Any other value makes the cursor keyset-driven and is kept as the keyset size.
    if (keyset == SQL_SCROLL_FORWARD_ONLY) cursorType = SQL_CURSOR_FORWARD_ONLY;
    else if (keyset == SQL_SCROLL_STATIC) cursorType = SQL_CURSOR_STATIC;
    else if (keyset == SQL_SCROLL_DYNAMIC) cursorType = SQL_CURSOR_DYNAMIC;
    else cursorType = SQL_CURSOR_KEYSET_DRIVEN, keysetSize = static_cast<SQLULEN>(keyset);
    return KA_OK;
}
KaStatus BaseStatement::getNumRows(SQLLEN& rows) {
    // -1: the row count is not known, which makes SQL_FETCH_LAST and negative SQL_FETCH_ABSOLUTE
    // offsets fall short in fetchRowset.
    rows = -1;
    return KA_OK;
}
KaStatus BaseStatement::abortRowModification() { return notCapable(); }
KaStatus BaseStatement::deleteRow(SQLSETPOSIROW) { return notCapable(); }
KaStatus BaseStatement::insertRow(SQLSETPOSIROW) { return notCapable(); }
KaStatus BaseStatement::prepareForUpdate() { return notCapable(); }
KaStatus BaseStatement::prepareForInsert() { return notCapable(); }
KaStatus BaseStatement::unlockRandomRow(SQLSETPOSIROW) { return KA_OK; }
KaStatus BaseStatement::updateColumn(int) { return notCapable(); }
KaStatus BaseStatement::updateRow(SQLSETPOSIROW) { return notCapable(); }
// 0: parameter sets run one by one. 1 and 2 are the array modes that execute handles.
unsigned BaseStatement::determineParamArray() { return 0; }

// Stores the plain attributes and keeps cursor type and scrollability consistent. A forward-only
// type means non-scrollable and any other type scrollable. Asking for scrollable moves a
// forward-only cursor to static; asking for non-scrollable forces forward-only. An unknown
// attribute fails.
KaStatus BaseStatement::setStmtOption(SQLINTEGER option, SQLULEN value, SQLINTEGER) {
    switch (option) {
    case SQL_ATTR_QUERY_TIMEOUT: queryTimeout = value; break;
    case SQL_ATTR_MAX_ROWS: maxRows = value; break;
    case SQL_ATTR_NOSCAN: noscan = value; break;
    case SQL_ATTR_MAX_LENGTH: maxLength = value; break;
    case SQL_ATTR_ASYNC_ENABLE: asyncEnable = value; break;
    case SQL_ATTR_CURSOR_TYPE:
        cursorType = value;
        cursorScrollable = value == SQL_CURSOR_FORWARD_ONLY ? SQL_NONSCROLLABLE : SQL_SCROLLABLE;
        break;
    case SQL_ATTR_CONCURRENCY: concurrency = value; break;
    case SQL_ATTR_KEYSET_SIZE: keysetSize = value; break;
    case SQL_ATTR_SIMULATE_CURSOR: simulateCursor = value; break;
    case SQL_ATTR_RETRIEVE_DATA: retrieveData = value; break;
    case SQL_ATTR_USE_BOOKMARKS: useBookmarks = value; break;
    case SQL_ATTR_ENABLE_AUTO_IPD: enableAutoIpd = value; break;
    case SQL_ATTR_METADATA_ID: metadataId = value; break;
    case SQL_ATTR_CURSOR_SCROLLABLE:
        cursorScrollable = value;
        if (value == SQL_NONSCROLLABLE) cursorType = SQL_CURSOR_FORWARD_ONLY;
        else if (cursorType == SQL_CURSOR_FORWARD_ONLY) cursorType = SQL_CURSOR_STATIC;
        break;
    case SQL_ATTR_CURSOR_SENSITIVITY: cursorSensitivity = value; break;
    default:
        addOdbcError(kaErrAttrIdentifier);
        return KA_FAIL;
    }
    return KA_OK;
}

// ------------------------------------------------------------------------------------------- cursor and prepare

KaStatus BaseStatement::closeCursor() {
    KaStatus st = KA_OK;
    // Only an open, positioned or executed result has something to close. A framework result is
    // simply dropped. Otherwise the driver returns to the prepared state, or to allocated when
    // nothing is prepared.
    if (state_ == stmtCursorOpen || state_ == stmtPositioned || state_ == stmtExecuted) {
        if (fwResult_) fwResult_.reset();
        else st = prepared_ ? setToPreparedState() : setToAllocatedState(SQL_CLOSE);
        state_ = prepared_ ? stmtPrepared : stmtAllocated;
    }
    // In every state the fetch and SQLGetData positions reset, so a later fetch starts again at
    // the first row.
    getDataCol_ = -1;
    rowsetStart_ = 0;
    rowsInSet_ = 0;
    rowsFetchedTotal_ = 0;
    return st;
}

// Prepares the text. A driver that started and has not finished (an asynchronous statement) leaves the statement
// executing: the function called again comes back here, with no text, and asks the driver once more; any other
// function answers HY010 and SQLCancel stops it. Until it ends the pending function is the prepare, so that
// SQLExecDirect knows which of its steps to resume.
SQLRETURN BaseStatement::prepareText(std::string_view text) {
    if (state_ != stmtExecuting) {
        if (text.empty()) {
            addOdbcError(kaErrBufferLength);
            return SQL_ERROR;
        }
        // A statement with earlier work is first reset in the driver (SQL_DROP). Then every trace
        // of the old text goes: framework result, catalog function and description.
        if (state_ != stmtAllocated && setToAllocatedState(SQL_DROP) != KA_OK) return SQL_ERROR;
        fwResult_.reset();
        kind = 0;
        catalogFunction_ = 0;
        state_ = stmtAllocated;
        prepared_ = false;
        described_ = false;
        ird_->truncate(0);
        std::string sql(text);
        // The text is the data source's before anything reads it: its markers, escapes and verb are found in the
        // characters the server will see.
        if (conn_->hasTranslator() &&
            conn_->toDataSource(SQL_CHAR, sql.data(), static_cast<SQLLEN>(sql.size())) != KA_OK)
            return SQL_ERROR;
        // With SQL_ATTR_NOSCAN on, the text reaches the driver with its escape clauses as written.
        if (noscan == SQL_NOSCAN_OFF && conn_->expandEscapes(sql) != KA_OK) return SQL_ERROR;
        sql_.set(sql);
        numParams_ = sql_.countParams();
        // A SELECT names its dynamic function "SELECT CURSOR" for the diagnostics; other verbs
        // leave it empty.
        errors_.dynamicFunction = std::string(sql_.getVerb() == BaseSqlString::verbSelect ? "SELECT CURSOR" : "");
    }
    // prepareCompile sets stillExecuting when it has started but not finished. Clearing it first
    // means a flag left by an earlier call is never read.
    stillExecuting = false;
    if (prepareCompile(sql_) != KA_OK) {
        state_ = stmtAllocated;
        return SQL_ERROR;
    }
    if (stillExecuting) {
        state_ = stmtExecuting;
        // asyncFunction_ is the API the application must call again (SQLExecDirect when the
        // prepare is part of it); pendingFunction_ is the step that is unfinished.
        asyncFunction_ = directExecution_ ? SQL_API_SQLEXECDIRECT : SQL_API_SQLPREPARE;
        pendingFunction_ = SQL_API_SQLPREPARE;
        return SQL_STILL_EXECUTING;
    }
    state_ = stmtPrepared;
    return SQL_SUCCESS;
}

SQLRETURN BaseStatement::SQLPrepareA(SQLCHAR* text, SQLINTEGER len) {
    STMT_ENTRY();
    // A call that resumes a pending prepare passes no text, because sql_ already holds it.
    // prepared_ becomes true only on full success, so SQL_STILL_EXECUTING leaves the statement
    // unprepared until the prepare completes.
    if (state_ == stmtExecuting && asyncFunction_ == SQL_API_SQLPREPARE) {
        SQLRETURN rc = prepareText({});
        if (rc == SQL_SUCCESS) prepared_ = true;
        return entry.done(rc);
    }
    if (state_ == stmtNeedData || state_ == stmtExecuting) return entry.fail(kaErrSequence);
    if (state_ == stmtCursorOpen || state_ == stmtPositioned) return entry.fail(kaErrCursorState);
    if (text == nullptr) return entry.fail(kaErrNullPointer);
    std::string s;
    if (!odbcfw::argText(text, len, s)) return entry.fail(kaErrBufferLength);
    SQLRETURN rc = prepareText(s);
    if (rc == SQL_SUCCESS) prepared_ = true;
    return entry.done(rc);
}

SQLRETURN BaseStatement::SQLExecDirectA(SQLCHAR* text, SQLINTEGER len) {
    STMT_ENTRY();
    std::string s;
    // On a resumed call the text argument is not read. A pending execution goes straight to
    // execute(). A prepare still pending leaves s empty, and prepareText resumes it, since its
    // empty-text check applies only outside the executing state.
    if (state_ == stmtExecuting && asyncFunction_ == SQL_API_SQLEXECDIRECT) {
        if (pendingFunction_ != SQL_API_SQLPREPARE) return entry.done(execute());
        // still preparing: the text held is prepared on, then executed
    } else {
        if (state_ == stmtNeedData || state_ == stmtExecuting) return entry.fail(kaErrSequence);
        if (state_ == stmtCursorOpen || state_ == stmtPositioned) return entry.fail(kaErrCursorState);
        if (text == nullptr) return entry.fail(kaErrNullPointer);
        if (!odbcfw::argText(text, len, s)) return entry.fail(kaErrBufferLength);
    }
    // directExecution_ is set only around prepareText, so that a prepare that goes asynchronous
    // records SQLExecDirect as the function to call again. prepared_ is never set here, so
    // SQLExecute cannot run the text afterwards.
    directExecution_ = true;
    SQLRETURN rc = prepareText(s);
    directExecution_ = false;
    if (rc != SQL_SUCCESS) return entry.done(rc);
    pendingFunction_ = SQL_API_SQLEXECDIRECT;
    return entry.done(execute());
}

SQLRETURN BaseStatement::SQLExecute() {
    STMT_ENTRY();
    if (state_ == stmtExecuting && asyncFunction_ == SQL_API_SQLEXECUTE) return entry.done(execute());
    if (state_ == stmtNeedData || state_ == stmtExecuting) return entry.fail(kaErrSequence);
    if (state_ == stmtCursorOpen || state_ == stmtPositioned) return entry.fail(kaErrCursorState);
    if (!prepared_) return entry.fail(kaErrSequence);
    // A result that opened no cursor (stmtExecuted) is closed before running again. An open cursor
    // was refused above and must be closed by the application.
    if (state_ == stmtExecuted && closeCursor() != KA_OK) return entry.done(SQL_ERROR);
    pendingFunction_ = SQL_API_SQLEXECUTE;
    return entry.done(execute());
}

namespace {
// Whether the statement defines or grants (CREATE, ALTER, DROP, GRANT, LOCK): it changes no rows, so its row
// count is -1 whatever count the server still holds from the statement before it.
bool changesNoRows(const BaseSqlString& sql) {
    switch (sql.getVerb()) {
    case BaseSqlString::verbCreate: case BaseSqlString::verbAlter: case BaseSqlString::verbDrop:
    case BaseSqlString::verbGrant: case BaseSqlString::verbLock:
        return true;
    default:
        return false;
    }
}
}  // namespace

// Runs the prepared statement: parameters row by row (or as one array when the driver takes arrays), then the
// description of the result. Data-at-execution parameters stop it with SQL_NEED_DATA; SQLParamData resumes.
SQLRETURN BaseStatement::execute() {
    if (state_ == stmtExecuting) {  // an asynchronous execution being polled
        if (cancelRequested_) {      // ... and stopped by SQLCancel: this call ends it
            state_ = prepared_ ? stmtPrepared : stmtAllocated;
            addOdbcError(kaErrCancelled);
            return SQL_ERROR;
        }
        stillExecuting = false;
        if (executePreparedStmt() != KA_OK) {
            state_ = prepared_ ? stmtPrepared : stmtAllocated;
            return SQL_ERROR;
        }
        // Still running: the statement stays executing, and asyncFunction_ keeps naming the same
        // API for the next poll.
        if (stillExecuting) return SQL_STILL_EXECUTING;
        if (afterExecute() != KA_OK) return SQL_ERROR;
        return successOrNoData();
    }
    if (state_ != stmtNeedData) {
        // A fresh execution: check the bindings and start at the first row.
        for (int p = 1; p <= numParams_; ++p) {
            BaseRecord* a = apd_->getRecord(p, false);
            // A parameter with no data, indicator or length pointer has never been bound, or was
            // reset by SQL_RESET_PARAMS.
            if (a == nullptr || (a->dataPtr == nullptr && a->indicatorPtr == nullptr && a->octetLengthPtr == nullptr)) {
                addOdbcError(kaErrCountField);
                return SQL_ERROR;
            }
        }
        // Everything that tracks progress through the parameter array restarts here. A resume
        // after SQL_NEED_DATA skips this block, so the loop below continues at paramRow_.
        rowsAffected = -1;
        setCountUnknown_ = false;
        paramRow_ = 0;
        needDataParam_ = 0;
        cancelRequested_ = false;
        if (ipd_->rowsProcessedPtr != nullptr) *ipd_->rowsProcessedPtr = 0;
    }
    // A statement without markers runs once whatever PARAMSET_SIZE says, and an array size of 0
    // counts as 1.
    SQLULEN rows = numParams_ > 0 ? (apd_->arraySize == 0 ? 1 : apd_->arraySize) : 1;
    // Only arrays of more than one set ask for the driver's array mode. For example, 5 sets run 5
    // times in mode 0; mode 1 sends all 5 and runs once; mode 2 hands the whole array to
    // executePreparedStmt.
    unsigned arrayMode = rows > 1 ? determineParamArray() : 0;
    if (arrayMode == 2 && state_ != stmtNeedData) {
        // The driver runs every set and reports each one's outcome itself.
        stillExecuting = false;
        // Mode 2 skips sendParams entirely: executePreparedStmt is called directly, once. It is
        // taken only on a fresh execution, never on a resume after SQL_NEED_DATA.
        if (executePreparedStmt() != KA_OK) {
            state_ = prepared_ ? stmtPrepared : stmtAllocated;
            return SQL_ERROR;
        }
        SQLLEN n = -1;
        if (!changesNoRows(sql_)) rowCount(n);
        rowsAffected = n;
        if (afterExecute() != KA_OK) return SQL_ERROR;
        return successOrNoData();
    }
    // Mode 1: the driver is given every set and executes the array once, after the loop. The sets given to it
    // are marked SQL_PARAM_SUCCESS as they go, so that their outcome replaces that mark; an ignored set or one
    // whose values cannot be converted keeps its own, and the array still runs when such a set is the last.
    bool arrays = arrayMode != 0;
    bool anyError = false, anyOk = false;
    bool anySent = arrays && state_ == stmtNeedData;  // a set was being sent when its data was asked for
    SQLUSMALLINT* status = ipd_->arrayStatusPtr;
    // Executes once for the sets from `first` to `last` and records the outcome; SQL_STILL_EXECUTING, SQL_ERROR
    // when the call must end there, or SQL_SUCCESS to go on.
    auto run = [&](SQLULEN first, SQLULEN last) -> SQLRETURN {
        stillExecuting = false;
        KaStatus st = executePreparedStmt();
        if (st == KA_OK && stillExecuting) {
            state_ = stmtExecuting;
            asyncFunction_ = pendingFunction_;
            return SQL_STILL_EXECUTING;
        }
        // The count of the array is the sum of its sets' counts while each set's is known; once a set that
        // ran tells none (-1), the total is unknown, never the sum of the others alone.
        SQLLEN n = -1;
        if (st == KA_OK && !changesNoRows(sql_)) rowCount(n);
        if (st == KA_OK && n < 0) setCountUnknown_ = true;
        // For example, sets that count 3 and then 2 give 5. Sets that count 3, then -1, then 4
        // give -1, and setCountUnknown_ keeps it so until the next fresh execution.
        if (setCountUnknown_) rowsAffected = -1;
        else if (n >= 0) rowsAffected = (rowsAffected < 0 ? 0 : rowsAffected) + n;
        if (status)
            for (SQLULEN r = first; r <= last; ++r)
                if (!arrays || status[r] == SQL_PARAM_SUCCESS) status[r] = st == KA_OK ? SQL_PARAM_SUCCESS : SQL_PARAM_ERROR;
        // Counts every set up to the last one run, ignored and failed ones included.
        if (ipd_->rowsProcessedPtr) *ipd_->rowsProcessedPtr = last + 1;
        if (st != KA_OK) {
            // A single set, or the one execution of an array, ends the call with SQL_ERROR. Row by
            // row, a failing set is recorded and the loop goes on with the next.
            if (rows == 1 || arrays) {
                state_ = prepared_ ? stmtPrepared : stmtAllocated;
                return SQL_ERROR;
            }
            anyError = true;
        } else {
            anyOk = true;
        }
        return SQL_SUCCESS;
    };
    for (; paramRow_ < rows; ++paramRow_) {
        SQLUSMALLINT* op = apd_->arrayStatusPtr;
        // A set the application marked SQL_PARAM_IGNORE is skipped and reported as unused.
        if (op != nullptr && op[paramRow_] == SQL_PARAM_IGNORE) {
            if (status) status[paramRow_] = SQL_PARAM_UNUSED;
            continue;
        }
        bool needData = false;
        if (sendParams(paramRow_, needData) != KA_OK) {
            if (status) status[paramRow_] = SQL_PARAM_ERROR;
            // A single set fails the call at once. In an array the set is marked as failed and the
            // others still run.
            if (rows == 1) {
                state_ = prepared_ ? stmtPrepared : stmtAllocated;
                return SQL_ERROR;
            }
            anyError = true;
            continue;
        }
        // A data-at-execution parameter stops the call with SQL_NEED_DATA. paramRow_ and
        // needDataParam_ stay as they are, and SQLParamData re-enters execute, which continues
        // this row after the parameter just supplied.
        if (needData) {
            state_ = stmtNeedData;
            return SQL_NEED_DATA;
        }
        if (arrays) {  // the driver executes the whole array at the end
            if (status) status[paramRow_] = SQL_PARAM_SUCCESS;
            anySent = true;
            continue;
        }
        if (SQLRETURN rc = run(paramRow_, paramRow_); rc != SQL_SUCCESS) return rc;
    }
    // In array mode the single execution covers sets 0 to rows-1, but only when at least one set
    // was sent. If every set was ignored or failed, nothing is run.
    if (anySent)
        if (SQLRETURN rc = run(0, rows - 1); rc != SQL_SUCCESS) return rc;
    // Every set that ran failed, so the call fails. A mix of failing and succeeding sets gives
    // SQL_SUCCESS_WITH_INFO below.
    if (anyError && !anyOk) {
        state_ = prepared_ ? stmtPrepared : stmtAllocated;
        return SQL_ERROR;
    }
    if (afterExecute() != KA_OK) return SQL_ERROR;
    if (anyError) return SQL_SUCCESS_WITH_INFO;
    return successOrNoData();
}

namespace {
// Whether the text is one searched UPDATE or DELETE: neither positioned (WHERE CURRENT OF) nor a batch (a
// further statement after a ';').
bool isSearchedChange(const BaseSqlString& sql) {
    int verb = sql.getVerb();
    if (verb != BaseSqlString::verbUpdate && verb != BaseSqlString::verbDelete) return false;
    KaScanner sc(sql.text());
    KaToken before2, before1;
    for (KaToken t = sc.next(); t.type != KaTokenType::End; t = sc.next()) {
        // A ';' followed by further tokens makes the text a batch; a trailing ';' alone does not.
        if (t.type == KaTokenType::Punct && t.text == ";" && sc.peek().type != KaTokenType::End) return false;
        // The last three tokens are checked together, so "WHERE CURRENT OF" is found only as three
        // consecutive tokens.
        if (t.is("OF") && before1.is("CURRENT") && before2.is("WHERE")) return false;
        before2 = before1;
        before1 = t;
    }
    return true;
}
}  // namespace

// ODBC 3: a searched UPDATE or DELETE that changed no row answers SQL_NO_DATA (ODBC 2 applications keep
// SQL_SUCCESS). A driver that cannot tell the count (-1), a parameter array and a statement that posted
// diagnostics keep SQL_SUCCESS, so that nothing the application should read is hidden behind SQL_NO_DATA.
SQLRETURN BaseStatement::successOrNoData() {
    // Changed rows, a result set, ODBC 2 behaviour or posted diagnostics all keep SQL_SUCCESS. For
    // example, under ODBC 3 with no diagnostics, "DELETE FROM t WHERE id = 7" that matched nothing
    // answers SQL_NO_DATA.
    if (rowsAffected != 0 || ird_->count > 0 || conn_->env()->isOdbc2() || errors_.getErrorsMix() != 0)
        return SQL_SUCCESS;
    if (numParams_ > 0 && apd_->arraySize > 1) return SQL_SUCCESS;  // an array of parameter sets: a batch
    return isSearchedChange(sql_) ? SQL_NO_DATA : SQL_SUCCESS;
}

// Finishes every successful execution. It publishes the row count to the diagnostics and asks the
// driver to describe the result. A cursor opens only when there are columns; otherwise the
// statement is executed, a state SQLFetch refuses. Fetch positions reset for the new result.
KaStatus BaseStatement::afterExecute() {
    errors_.rowCount = rowsAffected;
    if (calcNumResultCols() != KA_OK) {
        state_ = prepared_ ? stmtPrepared : stmtAllocated;
        return KA_FAIL;
    }
    described_ = true;
    state_ = ird_->count > 0 ? stmtCursorOpen : stmtExecuted;
    getDataCol_ = -1;
    rowsetStart_ = 0;
    rowsInSet_ = 0;
    rowsFetchedTotal_ = 0;
    return KA_OK;
}

// Looks through every row of every parameter's length array for a data-at-execution mark:
// SQL_DATA_AT_EXEC, or any value at or below SQL_LEN_DATA_AT_EXEC_OFFSET (the
// SQL_LEN_DATA_AT_EXEC(n) form).
bool BaseStatement::paramsAtExecution() const {
    SQLULEN rows = apd_->arraySize == 0 ? 1 : apd_->arraySize;
    for (int p = 1; p <= numParams_; ++p) {
        BaseRecord* a = apd_->getRecord(p, false);
        if (a == nullptr || a->octetLengthPtr == nullptr) continue;
        for (SQLULEN r = 0; r < rows; ++r) {
            SQLLEN len = loadLen(offsetPtr(a->octetLengthPtr, *apd_, r, sizeof(SQLLEN)));
            if (len == SQL_DATA_AT_EXEC || len <= SQL_LEN_DATA_AT_EXEC_OFFSET) return true;
        }
    }
    return false;
}

// Sends the parameters of one row of the parameter array, from the one that stopped for data onwards.
KaStatus BaseStatement::sendParams(SQLULEN row, bool& needData) {
    needData = false;
    // Resuming row `row` after data was supplied for needDataParam_ starts at the next parameter.
    // Another row, or no pending parameter, starts at 1. For example, if row 2 stopped at
    // parameter 3, the resume sends parameter 4 onward.
    int first = needDataParam_ > 0 && needDataRow_ == row ? needDataParam_ + 1 : 1;
    const RowPlace place(*apd_, row);
    for (int p = first; p <= numParams_; ++p) {
        BaseRecord* a = apd_->getRecord(p, false);
        BaseIPDRecord* ip = getParam(p);
        if (a == nullptr || ip == nullptr) {
            addOdbcError(kaErrCountField);
            return KA_FAIL;
        }
        SQLSMALLINT cType = a->conciseType == SQL_C_DEFAULT ? kaDefaultCType(ip->conciseType) : a->conciseType;
        const SQLLEN fixedSize = kaCTypeSize(cType);  // 0 for text and binary, whose length is the caller's
        SQLLEN elem = fixedSize > 0 ? fixedSize : a->octetLength;
        auto* data = place.of(static_cast<char*>(a->dataPtr), elem);
        SQLLEN* ind = place.of(a->indicatorPtr, sizeof(SQLLEN));
        SQLLEN* len = place.of(a->octetLengthPtr, sizeof(SQLLEN));
        // The IPD record keeps this row's addresses, so writeOutputParam can return an output
        // value into the same element.
        ip->cType = cType;
        ip->paramBuf = data;
        ip->paramIndicator = ind;
        ip->paramLen = len;
        ip->paramMaxLen = a->octetLength;
        if (ip->parameterType == SQL_PARAM_OUTPUT) {
            // No value goes in, but the driver still sends the parameter (the server expects it) as NULL.
            if (bindParam(p, nullptr, SQL_NULL_DATA, chunkWhole) != KA_OK) return KA_FAIL;
            continue;
        }
        SQLLEN n;
        SQLLEN indValue = ind != nullptr ? loadLen(ind) : 0;
        SQLLEN lenValue = len != nullptr ? loadLen(len) : SQL_NTS;
        // The indicator is read before the length. SQLBindParameter points both at the same
        // SQLLEN, whose value is either an indicator or a length.
        if (ind != nullptr && indValue == SQL_NULL_DATA) n = SQL_NULL_DATA;
        else if (ind != nullptr && indValue == SQL_DEFAULT_PARAM) n = SQL_DEFAULT_PARAM;
        else if (len != nullptr && (lenValue == SQL_DATA_AT_EXEC || lenValue <= SQL_LEN_DATA_AT_EXEC_OFFSET)) {
            // The parameter now waits for SQLParamData and SQLPutData. Its piece state is reset,
            // and the parameters after it in this row are sent when the execution resumes.
            needDataParam_ = p;
            needDataRow_ = row;
            tokenGiven_ = false;
            putDataCalled_ = false;
            pendingPiece_.clear();
            pendingIsNull_ = false;
            piecesSent_ = 0;
            needData = true;
            return KA_OK;
        } else if (data == nullptr) {
            addOdbcError(kaErrNullPointer);
            return KA_FAIL;
        } else if (fixedSize > 0) {
            // A fixed-size C type ignores whatever length the application gave.
            n = fixedSize;
        } else if (len == nullptr || lenValue == SQL_NTS) {
            if (cType == SQL_C_WCHAR) {  // read unit by unit: packed row-wise bindings may leave it unaligned
                SQLLEN k = 0;
                for (char16_t c = 1; std::memcpy(&c, data + 2 * k, 2), c != 0;) ++k;
                n = k * 2;
            } else if (cType == SQL_C_BINARY) {
                // Binary with no length, or with SQL_NTS, takes the whole bound buffer length.
                n = a->octetLength;
            } else {
                n = static_cast<SQLLEN>(strlen(data));
            }
        } else if (lenValue < 0) {
            // Any other negative length (not NTS, NULL, default or data-at-execution) is invalid.
            addOdbcError(kaErrBufferLength);
            return KA_FAIL;
        } else {
            n = lenValue;
        }
        if (bindParam(p, data, n, chunkWhole) != KA_OK) return KA_FAIL;
    }
    needDataParam_ = 0;
    return KA_OK;
}

// Two roles, told apart by tokenGiven_. The first call after SQL_NEED_DATA hands out the token and
// returns SQL_NEED_DATA again. The next call, after SQLPutData, finishes that parameter and
// resumes execute(), which may stop at the next data-at-execution parameter and hand out its token
// at once.
SQLRETURN BaseStatement::SQLParamData(SQLPOINTER* token) {
    STMT_ENTRY();
    if (state_ != stmtNeedData) return entry.fail(kaErrSequence);
    if (!tokenGiven_) {
        BaseRecord* a = apd_->getRecord(needDataParam_, false);
        SQLSMALLINT c = a ? a->conciseType : SQL_C_CHAR;
        SQLLEN elem = kaCTypeSize(c) > 0 ? kaCTypeSize(c) : (a ? a->octetLength : 0);
        // The token is this row's element of the bound data buffer, found the same way sendParams
        // finds it.
        if (token != nullptr) *token = a ? offsetPtr(static_cast<char*>(a->dataPtr), *apd_, needDataRow_, elem) : nullptr;
        tokenGiven_ = true;
        return entry.done(SQL_NEED_DATA);
    }
    // The parameter's data is complete: send what is left of it, then go on with the execution.
    int p = needDataParam_;
    KaStatus st;
    // The last held piece goes out now: as the whole value when no piece went before it, or as the
    // last chunk of several. A NULL recorded by SQLPutData is sent as NULL. A parameter that got
    // no SQLPutData sends an empty piece.
    if (pendingIsNull_) st = bindParam(p, nullptr, SQL_NULL_DATA, chunkWhole);
    else if (piecesSent_ == 0)
        st = bindParam(p, pendingPiece_.data(), static_cast<SQLLEN>(pendingPiece_.size()), chunkWhole);
    else st = bindParam(p, pendingPiece_.data(), static_cast<SQLLEN>(pendingPiece_.size()), chunkLast);
    pendingPiece_.clear();
    tokenGiven_ = false;
    // A failure abandons the execution: the statement returns to prepared or allocated, and the
    // pending parameter is forgotten.
    if (st != KA_OK) {
        state_ = prepared_ ? stmtPrepared : stmtAllocated;
        needDataParam_ = 0;
        return entry.done(SQL_ERROR);
    }
    SQLRETURN rc = execute();
    if (rc == SQL_NEED_DATA) {
        BaseRecord* a = apd_->getRecord(needDataParam_, false);
        SQLSMALLINT c = a ? a->conciseType : SQL_C_CHAR;
        SQLLEN elem = kaCTypeSize(c) > 0 ? kaCTypeSize(c) : (a ? a->octetLength : 0);
        if (token != nullptr) *token = a ? offsetPtr(static_cast<char*>(a->dataPtr), *apd_, needDataRow_, elem) : nullptr;
        tokenGiven_ = true;
    }
    return entry.done(rc);
}

// Buffers one piece per call and stays one piece behind: a piece is sent (as the first or a middle
// chunk) only when the next one arrives, because only SQLParamData tells which piece was last. For
// example, "ab", "cd", "ef": the second call sends "ab" as first, the third "cd" as middle, and
// SQLParamData "ef" as last.
SQLRETURN BaseStatement::SQLPutData(SQLPOINTER data, SQLLEN len) {
    STMT_ENTRY();
    if (state_ != stmtNeedData || !tokenGiven_) return entry.fail(kaErrSequence);
    BaseIPDRecord* ip = getParam(needDataParam_);
    SQLSMALLINT c = ip->cType;
    bool pieceable = c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY;
    // Only character and binary values may come in several pieces; a second call for any other
    // type fails.
    if (putDataCalled_ && !pieceable) return entry.fail(kaErrPiecesNotCharacter);
    // NULL is allowed only as the only call for the parameter. A piece after a NULL fails, and so
    // does a NULL after a piece.
    if (len == SQL_NULL_DATA) {
        if (putDataCalled_) return entry.fail(kaErrConcatNull);
        pendingIsNull_ = true;
        putDataCalled_ = true;
        return entry.done(SQL_SUCCESS);
    }
    if (pendingIsNull_) return entry.fail(kaErrConcatNull);
    // A fixed-size value is read whatever the length says, so it needs its bytes; only an empty piece of text
    // or binary may come without a buffer.
    if (data == nullptr && (len != 0 || !pieceable)) return entry.fail(kaErrNullPointer);
    SQLLEN n = len;
    // A fixed-size value takes its C type's size whatever len says.
    if (!pieceable) n = kaCTypeSize(c);
    else if (len == SQL_NTS) {
        if (c == SQL_C_WCHAR) {
            const auto* w = static_cast<const char16_t*>(data);
            // Counts 2-byte units up to the terminating zero; the length in bytes is twice the
            // count.
            SQLLEN k = 0;
            while (w[k] != 0) ++k;
            n = k * 2;
        } else {
            n = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data)));
        }
    } else if (len < 0) {
        return entry.fail(kaErrBufferLength);
    }
    // The previous piece goes out now; this one waits until we know whether it is the last.
    if (putDataCalled_ && !pendingPiece_.empty()) {
        ParamBindChunkType chunk = piecesSent_ == 0 ? chunkFirst : chunkMiddle;
        if (bindParam(needDataParam_, pendingPiece_.data(), static_cast<SQLLEN>(pendingPiece_.size()), chunk) != KA_OK)
            return entry.done(SQL_ERROR);
        ++piecesSent_;
    }
    pendingPiece_.assign(static_cast<const char*>(data), static_cast<std::size_t>(n));
    putDataCalled_ = true;
    return entry.done(SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLCancel() {
    // Another thread may call this while one is inside the driver: only the server operation is cancelled.
    if (!conn_->criticalSection().tryEnter()) {
        // Only a function of this statement is stopped, not another statement's that holds the connection.
        std::lock_guard g(cancelLock_);
        // Set under cancelLock_ in every case. A fresh execution clears it again, while an
        // asynchronous execution of this statement that is being polled reads it at its next call
        // and ends with a cancelled error.
        cancelRequested_ = true;
        unsigned running = kInFunction;  // a function runs and no cancel reached it yet
        // The exchange succeeds only while a function of this statement runs and no cancel has
        // reached it yet, so the server is sent at most one cancel per function, and none when
        // nothing runs.
        if (callState_.compare_exchange_strong(running, kInFunction | kCancelSent, std::memory_order_acq_rel))
            cancelServerOp();
        return SQL_SUCCESS;
    }
    // Nothing of this statement runs in the driver. When it has nothing to stop either, the diagnostics of its
    // last function stay, and the answer says there are some (success with information): the thread that
    // called that function may be reading them now, when this is a cancel from another thread that came just
    // too late, and a Driver Manager that empties its copy of them at the cancel takes them back from here.
    // The entry takes the connection's lock again before the try's hold is let go: in between, a function
    // another thread starts would hold it, and this cancel would wait for that function's end instead of
    // stopping it.
    Entry entry(errors_, &conn_->criticalSection(), true);
    conn_->criticalSection().leave();
    FunctionCancels functionCancels(*this);
    if (state_ != stmtNeedData && state_ != stmtExecuting) return entry.done(SQL_SUCCESS);
    errors_.clear();  // a data-at-execution or asynchronous function is ended: this call's diagnostics only
    if (state_ == stmtNeedData) {
        needDataParam_ = 0;
        tokenGiven_ = false;
        pendingPiece_.clear();
        state_ = prepared_ ? stmtPrepared : stmtAllocated;
        // The driver's parameters are unbound with unbindParams(0), as SQL_RESET_PARAMS does,
        // while the APD's bindings stay.
        unbindParams(0);
        return entry.done(SQL_SUCCESS);
    }
    // Executing: the statement stays so, and the function called again ends it, with HY008 when it was stopped.
    // An execution stopped is told so by the framework (asked again, a driver would run it anew); a prepare asks
    // its driver, which knows whether the cancel came in time.
    KaStatus st = cancelAsyncOp();
    if (st == KA_OK && pendingFunction_ != SQL_API_SQLPREPARE) cancelRequested_ = true;
    return entry.done(rcOf(st));
}

// ------------------------------------------------------------------------------------------- description

SQLRETURN BaseStatement::SQLNumParams(SQLSMALLINT* count) {
    STMT_ENTRY();
    // The count comes from the markers found at prepare, so a statement never prepared has none to
    // give.
    if (state_ == stmtAllocated) return entry.fail(kaErrSequence);
    if (count) *count = static_cast<SQLSMALLINT>(numParams_);
    return entry.done(SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLNumResultCols(SQLSMALLINT* count) {
    STMT_ENTRY();
    if (state_ == stmtAllocated && !fwResult_) return entry.fail(kaErrSequence);
    if (state_ == stmtNeedData || state_ == stmtExecuting) return entry.fail(kaErrSequence);
    // Describes lazily: calcNumResultCols runs only when neither an execution nor allocArrays has
    // described the result since prepareText cleared described_.
    if (!described_) {
        if (calcNumResultCols() != KA_OK) return entry.done(SQL_ERROR);
        described_ = true;
    }
    if (count) *count = static_cast<SQLSMALLINT>(ird_->count);
    return entry.done(SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLDescribeColA(SQLUSMALLINT col, SQLCHAR* name, SQLSMALLINT bufLen, SQLSMALLINT* nameLen,
                                         SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                         SQLSMALLINT* nullable) {
    STMT_ENTRY();
    if (state_ == stmtAllocated || state_ == stmtNeedData) return entry.fail(kaErrSequence);
    if (!described_) {
        if (calcNumResultCols() != KA_OK) return entry.done(SQL_ERROR);
        described_ = true;
    }
    // A statement without result columns fails as not a cursor specification.
    if (ird_->count == 0) return entry.fail(kaErrNotCursorSpec);
    if (bufLen < 0) return entry.fail(kaErrBufferLength);
    BaseIRDRecord* r = getColumn(col);
    if (r == nullptr) return entry.fail(kaErrDescriptorIndex);
    SQLSMALLINT t = r->conciseType;
    if (conn_->env()->isOdbc2())  // ODBC 2 applications know the date and time types by their old numbers
        t = t == SQL_TYPE_DATE ? SQL_DATE : t == SQL_TYPE_TIME ? SQL_TIME : t == SQL_TYPE_TIMESTAMP ? SQL_TIMESTAMP : t;
    if (type) *type = t;
    // The column size comes from odbcfw::columnSizeOf with the connection, not from the record's
    // length alone.
    if (size) *size = columnSizeOf(*r);
    if (digits) *digits = r->scale;
    if (nullable) *nullable = r->nullable;
    // Copying the name is the last step, and its result becomes the call's return code.
    return entry.done(odbcfw::copyOut(r->name, name, bufLen, nameLen));
}

SQLRETURN BaseStatement::SQLColAttributeA(SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT bufLen,
                                          SQLSMALLINT* outLen, SQLLEN* number) {
    STMT_ENTRY();
    if (state_ == stmtAllocated || state_ == stmtNeedData) return entry.fail(kaErrSequence);
    if (!described_) {
        if (calcNumResultCols() != KA_OK) return entry.done(SQL_ERROR);
        described_ = true;
    }
    // The column count is answered before the column number is checked, so any column number, 0
    // included, works for it.
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
        if (number) *number = ird_->count;
        return entry.done(SQL_SUCCESS);
    }
    BaseIRDRecord* r = getColumn(col);
    if (r == nullptr) return entry.fail(kaErrDescriptorIndex);
    // Numeric fields go to `number` and text fields to `text` through copyOut. A field the switch
    // does not know goes to the driver's nonStdColAttributes.
    auto num = [&](SQLLEN v) {
        if (number) *number = v;
        return entry.done(SQL_SUCCESS);
    };
    auto str = [&](const std::string& s) {
        return entry.done(odbcfw::copyOut(s, static_cast<SQLCHAR*>(text), bufLen, outLen));
    };
    bool odbc2 = conn_->env()->isOdbc2();
    switch (field) {
    case SQL_DESC_NAME: case SQL_COLUMN_NAME: return str(r->name);
    // A column without a label reports its name.
    case SQL_DESC_LABEL: return str(r->label.empty() ? r->name : r->label);
    case SQL_DESC_BASE_COLUMN_NAME: return str(r->baseColumnName);
    case SQL_DESC_BASE_TABLE_NAME: return str(r->baseTableName);
    case SQL_DESC_TABLE_NAME: return str(r->tableName);
    case SQL_DESC_SCHEMA_NAME: return str(r->schemaName);
    case SQL_DESC_CATALOG_NAME: return str(r->catalogName);
    case SQL_DESC_TYPE_NAME: return str(r->typeName.empty() ? odbcfw::typeNameOf(r->conciseType) : r->typeName);
    case SQL_DESC_LOCAL_TYPE_NAME: return str(r->localTypeName);
    case SQL_DESC_LITERAL_PREFIX: return str(r->literalPrefix);
    case SQL_DESC_LITERAL_SUFFIX: return str(r->literalSuffix);
    case SQL_DESC_CONCISE_TYPE: {
        SQLSMALLINT t = r->conciseType;
        if (odbc2) t = t == SQL_TYPE_DATE ? SQL_DATE : t == SQL_TYPE_TIME ? SQL_TIME : t == SQL_TYPE_TIMESTAMP ? SQL_TIMESTAMP : t;
        return num(t);
    }
    case SQL_DESC_TYPE: return num(r->type);
    case SQL_DESC_LENGTH: return num(static_cast<SQLLEN>(columnSizeOf(*r)));
    case SQL_COLUMN_LENGTH:
    case SQL_DESC_OCTET_LENGTH:
        // A record without an octet length gets one computed from its type and length.
        return num(r->octetLength ? r->octetLength : odbcfw::octetLengthOf(r->conciseType, r->length));
    case SQL_COLUMN_PRECISION: case SQL_DESC_PRECISION: {
        SQLSMALLINT t = r->conciseType;
        bool numeric = t == SQL_DECIMAL || t == SQL_NUMERIC;
        // SQL_DESC_PRECISION reports the column size for DECIMAL and NUMERIC and the record's
        // precision otherwise. The ODBC 2 SQL_COLUMN_PRECISION always reports the column size.
        return num(numeric || field == SQL_COLUMN_PRECISION ? static_cast<SQLLEN>(columnSizeOf(*r)) : r->precision);
    }
    case SQL_COLUMN_SCALE: case SQL_DESC_SCALE: return num(r->scale);
    case SQL_COLUMN_NULLABLE: case SQL_DESC_NULLABLE: return num(r->nullable);
    case SQL_DESC_DISPLAY_SIZE:
        // A character column displays as many positions as its column size. Other types use the
        // stored display size, or one computed from type, length and scale when it is 0.
        if (odbcfw::isCharacterType(r->conciseType)) return num(static_cast<SQLLEN>(columnSizeOf(*r)));
        return num(r->displaySize ? r->displaySize : odbcfw::displaySizeOf(r->conciseType, r->length, r->scale));
    case SQL_DESC_UNSIGNED: return num(r->unsignedFlag);
    case SQL_DESC_UPDATABLE: return num(r->updatable);
    case SQL_DESC_AUTO_UNIQUE_VALUE: return num(r->autoUniqueValue);
    case SQL_DESC_CASE_SENSITIVE: return num(r->caseSensitive);
    case SQL_DESC_SEARCHABLE: return num(r->searchable);
    case SQL_DESC_FIXED_PREC_SCALE: return num(r->fixedPrecScale);
    case SQL_DESC_NUM_PREC_RADIX: return num(r->numPrecRadix);
    case SQL_DESC_UNNAMED: return num(r->unnamed);
    default: {
        KaStatus st = nonStdColAttributes(col, field, text, bufLen, outLen, number);
        return entry.done(rcOf(st));
    }
    }
}

SQLRETURN BaseStatement::SQLDescribeParam(SQLUSMALLINT param, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                          SQLSMALLINT* nullable) {
    STMT_ENTRY();
    if (state_ == stmtAllocated || state_ == stmtNeedData) return entry.fail(kaErrSequence);
    // The parameter number is checked against the markers found at prepare (1 to numParams_)
    // before the driver is asked.
    if (param == 0 || param > numParams_) return entry.fail(kaErrDescriptorIndex);
    SQLSMALLINT t = 0, d = 0, n = 0;
    SQLULEN s = 0;
    if (doDescrParam(param, t, s, d, n) != KA_OK) return entry.done(SQL_ERROR);
    if (type) *type = t;
    if (size) *size = s;
    if (digits) *digits = d;
    if (nullable) *nullable = n;
    return entry.done(SQL_SUCCESS);
}

// ------------------------------------------------------------------------------------------- binding

SQLRETURN BaseStatement::SQLBindCol(SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufLen, SQLLEN* ind) {
    STMT_ENTRY();
    if (state_ == stmtNeedData || state_ == stmtExecuting) return entry.fail(kaErrSequence);
    // Column 0 is the bookmark column, allowed only while bookmarks are on.
    if (col == 0 && useBookmarks == SQL_UB_OFF) return entry.fail(kaErrDescriptorIndex);
    if (!kaIsValidCType(cType)) {
        addOdbcError(kaErrBufferType, 6086) << static_cast<int>(cType);
        return entry.done(SQL_ERROR);
    }
    if (bufLen < 0) return entry.fail(kaErrBufferLength);
    if (value == nullptr && ind == nullptr) {  // unbind the column
        // Unbinding the last column shrinks the ARD by one record. An earlier column only has its
        // pointers cleared, so the count stays.
        if (col == ard_->count) ard_->truncate(col - 1);
        else if (BaseRecord* r = ard_->getRecord(col, false)) {
            r->dataPtr = nullptr;
            r->indicatorPtr = r->octetLengthPtr = nullptr;
        }
        return entry.done(SQL_SUCCESS);
    }
    BaseRecord* r = ard_->getRecord(col, true);
    if (r == nullptr) return entry.fail(kaErrMemory);
    r->setConciseType(cType);
    r->dataPtr = value;
    r->octetLength = bufLen;
    // One pointer serves as both indicator and length, since SQLBindCol has a single
    // length-or-indicator argument.
    r->indicatorPtr = r->octetLengthPtr = ind;
    // A SQL_C_NUMERIC buffer takes precision 38 and scale 0 unless the ARD is later changed.
    if (cType == SQL_C_NUMERIC) r->precision = 38, r->scale = 0;
    // A record for the same column number is also made in cofc_.
    if (cofc_ != nullptr) cofc_->getRecord(col, true);
    return entry.done(rcOf(bindFld()));
}

SQLRETURN BaseStatement::SQLBindParameter(SQLUSMALLINT param, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                                          SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufLen,
                                          SQLLEN* ind) {
    STMT_ENTRY();
    if (state_ == stmtNeedData || state_ == stmtExecuting) return entry.fail(kaErrSequence);
    if (param == 0) return entry.fail(kaErrDescriptorIndex);
    if (!kaIsValidCType(cType)) {
        addOdbcError(kaErrBufferType, 6086) << static_cast<int>(cType);
        return entry.done(SQL_ERROR);
    }
    if (ioType != SQL_PARAM_INPUT && ioType != SQL_PARAM_OUTPUT && ioType != SQL_PARAM_INPUT_OUTPUT)
        return entry.fail(kaErrParamType);
    if (bufLen < 0) return entry.fail(kaErrBufferLength);
    // Only an output parameter may be bound with neither buffer nor indicator.
    if (value == nullptr && ind == nullptr && ioType != SQL_PARAM_OUTPUT) return entry.fail(kaErrNullPointer);
    // A default C type is resolved from the SQL type here, so the APD and IPD records hold a
    // concrete C type from then on.
    if (cType == SQL_C_DEFAULT) cType = kaDefaultCType(sqlType);
    BaseRecord* a = apd_->getRecord(param, true);
    BaseIPDRecord* ip = getParam(param);
    if (a == nullptr || ip == nullptr) return entry.fail(kaErrMemory);
    a->setConciseType(cType);
    a->dataPtr = value;
    a->octetLength = bufLen;
    a->indicatorPtr = a->octetLengthPtr = ind;
    ip->setConciseType(sqlType);
    ip->parameterType = ioType;
    ip->length = size;
    ip->scale = digits;
    // Precision is the size only for DECIMAL and NUMERIC: for example, DECIMAL(10,2) gives
    // precision 10 and scale 2; other types get 0.
    ip->precision = static_cast<SQLSMALLINT>(sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC ? size : 0);
    ip->cType = cType;
    ip->paramBuf = value;
    ip->paramIndicator = ip->paramLen = ind;
    ip->paramMaxLen = bufLen;
    return entry.done(rcOf(earlyBindParam()));
}

// ------------------------------------------------------------------------------------------- fetch

KaStatus BaseStatement::frameworkGetData(int col, SQLSMALLINT cType, BaseOutString& out) {
    // position holds the current row's 1-based number (set by fetchRowset or setPosition), so the
    // row is rows[position-1]. A value without content is NULL. Values are stored as text and
    // converted to the requested C type.
    const auto& row = fwResult_->rows[fwResult_->position - 1];
    const auto& v = row[static_cast<std::size_t>(col - 1)];
    if (!v) return out.setNull();
    return kaConvertInternalToC(cType, out, v->data(), static_cast<SQLLEN>(v->size()), itChar);
}

SQLULEN BaseStatement::columnSizeOf(const BaseRecord& r) const { return odbcfw::columnSizeOf(r, *conn_); }

KaStatus BaseStatement::columnData(int col, SQLSMALLINT cType, BaseOutString& out) {
    auto read = [&](int c, SQLSMALLINT t, BaseOutString& o) {
        return fwResult_ ? frameworkGetData(c, t, o) : getData(c, t, o);
    };
    // SQLColumns' DATA_TYPE, COLUMN_SIZE, BUFFER_LENGTH and CHAR_OCTET_LENGTH
    constexpr int kDataType = 5, kColumnSize = 7, kBufferLength = 8, kCharOctetLength = 16;
    // Any other function, column or connection reads the value as it comes.
    if (catalogFunction_ != SQL_API_SQLCOLUMNS || conn_->describedBytesPerCharacter <= 1 ||
        (col != kColumnSize && col != kBufferLength && col != kCharOctetLength))
        return read(col, cType, out);
    // A character column whose size the driver's row gives as its octet length (or with no octet length at all:
    // the server's described bytes) is told in characters, and its missing octet lengths are those bytes.
    struct Field {
        int column;
        SQLINTEGER value = 0;
        SQLLEN ind = 0;
    } size{kColumnSize}, buffer{kBufferLength}, octets{kCharOctetLength};
    SQLSMALLINT type = 0;
    SQLLEN typeInd = 0;
    BaseOutString typeOut;
    typeOut.buffer = &type, typeOut.bufferLength = sizeof type, typeOut.lengthPtr = typeOut.indicatorPtr = &typeInd;
    if (read(kDataType, SQL_C_SSHORT, typeOut) != KA_OK) return KA_FAIL;
    for (Field* f : {&size, &buffer, &octets}) {
        BaseOutString o;
        o.buffer = &f->value, o.bufferLength = sizeof f->value, o.lengthPtr = o.indicatorPtr = &f->ind;
        if (read(f->column, SQL_C_SLONG, o) != KA_OK) return KA_FAIL;
    }
    // For example, a VARCHAR row with COLUMN_SIZE 30 and CHAR_OCTET_LENGTH 30, on a connection of
    // 3 bytes per character, has COLUMN_SIZE read as charactersOf(30, 3), while a NULL
    // BUFFER_LENGTH reads as 30.
    bool character = typeInd != SQL_NULL_DATA && odbcfw::isCharacterType(type) && size.ind != SQL_NULL_DATA &&
                     size.value > 0;
    // The octet length the driver gave: CHAR_OCTET_LENGTH, else BUFFER_LENGTH, else none.
    const Field* described = octets.ind != SQL_NULL_DATA ? &octets : buffer.ind != SQL_NULL_DATA ? &buffer : nullptr;
    Field* asked = col == kColumnSize ? &size : col == kBufferLength ? &buffer : &octets;
    SQLINTEGER value = asked->value;
    bool null = asked->ind == SQL_NULL_DATA;
    // COLUMN_SIZE is converted only when it equals that octet length, or when no octet length is
    // known. A driver that already counts characters reports a size different from its octets and
    // keeps it.
    if (character && col == kColumnSize && (described == nullptr || described->value == size.value))
        value = static_cast<SQLINTEGER>(
            odbcfw::charactersOf(static_cast<SQLULEN>(size.value), conn_->describedBytesPerCharacter));
    else if (character && col != kColumnSize && null)
        value = described != nullptr ? described->value : size.value, null = false;
    if (null) return out.setNull();
    // The adjusted value is handed on as a 32-bit integer (itLong) to be converted to the C type
    // asked for.
    return kaConvertInternalToC(cType, out, &value, sizeof value, itLong);
}

// Whether the bound columns' conversions were chosen from the fields that hold now: the descriptors, their
// counts, each ARD record's type, buffers and lengths, each IRD record and its type, where the rows come from and
// the translator. Anything else a conversion depends on (the bind offset, the bind type) is read at each row.
bool BaseStatement::boundPlanHolds() const {
    const BoundPlan& p = boundPlan_;
    if (p.ard != ard_ || p.ird != ird_ || p.ardCount != ard_->count || p.irdCount != ird_->count ||
        p.catalogFunction != catalogFunction_ || p.frameworkRows != (fwResult_ != nullptr) ||
        p.translator != conn_->hasTranslator())
        return false;
    for (const BoundColumn& b : p.columns) {
        const BaseRecord* a = ard_->existingRecord(b.col);
        // Records are compared by address, so a record replaced or recreated invalidates the plan
        // even when its contents are equal.
        if (a != b.ard) return false;
        if (a == nullptr) continue;
        const BaseRecord* i = ird_->existingRecord(b.col);
        if (i != b.ird || (i != nullptr && i->conciseType != b.irdType) || !(Binding::of(*a) == b.binding))
            return false;
    }
    return true;
}

// The bound columns' conversions, chosen again when anything they were chosen from has changed.
const std::vector<BaseStatement::BoundColumn>& BaseStatement::boundColumns() {
    if (boundPlanHolds()) return boundPlan_.columns;
    BoundPlan& p = boundPlan_;
    p.ard = ard_, p.ird = ird_, p.ardCount = ard_->count, p.irdCount = ird_->count;
    p.catalogFunction = catalogFunction_, p.frameworkRows = fwResult_ != nullptr, p.translator = conn_->hasTranslator();
    p.columns.clear();
    // Columns are planned up to the smaller of the ARD and IRD counts, so a binding beyond the
    // result's columns is never filled.
    for (int c = 1; c <= ard_->count && c <= ird_->count; ++c) {
        BoundColumn b;
        b.col = c;
        b.ard = ard_->existingRecord(c);
        if (b.ard != nullptr) {
            const BaseRecord* a = b.ard;
            b.ird = ird_->existingRecord(c);
            b.irdType = b.ird != nullptr ? b.ird->conciseType : SQLSMALLINT{0};
            b.binding = Binding::of(*a);
            // A record whose three pointers are all null exists but is not bound, and
            // fillBoundColumns skips it.
            b.bound = a->dataPtr != nullptr || a->indicatorPtr != nullptr || a->octetLengthPtr != nullptr;
            b.cType = a->conciseType == SQL_C_DEFAULT ? kaDefaultCType(b.irdType) : a->conciseType;
            b.elemSize = kaCTypeSize(b.cType) > 0 ? kaCTypeSize(b.cType) : a->octetLength;
            // A driver's own bytes go straight to the application unless the framework shapes them on the way:
            // rows of its own, a catalog result, translated text, a timestamp's text to its scale.
            bool text = b.cType == SQL_C_CHAR || b.cType == SQL_C_WCHAR;
            bool timestamp = b.irdType == SQL_TYPE_TIMESTAMP || b.irdType == SQL_TIMESTAMP;
            // A direct reader is asked for only when nothing needs shaping. When the driver
            // declines, the reader is reset to empty, and the column goes through columnData.
            if (b.bound && !p.frameworkRows && p.catalogFunction == 0 && !p.translator && !(text && timestamp) &&
                !directReader(c, b.cType, b.reader))
                b.reader = DirectReader{};
        }
        p.columns.push_back(b);
    }
    return p.columns;
}

// Writes the current row into the bound columns' elements of row `row` of the row set.
KaStatus BaseStatement::fillBoundColumns(SQLULEN row, bool& rowHadInfo) {
    rowHadInfo = false;
    KaStatus result = KA_OK;
    const std::vector<BoundColumn>& columns = boundColumns();
    const RowPlace place(*ard_, row);
    for (const BoundColumn& b : columns) {
        if (!b.bound) continue;
        BaseOutString out;
        // Each field is placed for this row by RowPlace, which reads the bind offset and bind type
        // anew for every row.
        out.buffer = place.of(static_cast<char*>(b.binding.dataPtr), b.elemSize);
        out.bufferLength = b.binding.octetLength;
        out.lengthPtr = place.of(b.binding.octetLengthPtr, sizeof(SQLLEN));
        out.indicatorPtr = place.of(b.binding.indicatorPtr, sizeof(SQLLEN));
        out.precision = b.binding.precision;
        out.scale = b.binding.scale;
        // Diagnostics posted while this column was converted (a truncation, for example) get the
        // 1-based row and the column number, and they mark the row as having information.
        std::size_t before = errors_.count();
        KaStatus st = b.reader.read != nullptr ? b.reader.read(*this, b.reader.column, b.cType, out)
                                               : columnData(b.col, b.cType, out);
        if (st != KA_OK) result = KA_FAIL;
        if (errors_.count() > before) {
            rowHadInfo = true;
            for (std::size_t i = before; i < errors_.count(); ++i) {
                errors_.at(i)->rowNumber = static_cast<SQLLEN>(row + 1);
                errors_.at(i)->columnNumber = b.col;
            }
        }
    }
    return result;
}

// Works out where the new row set starts and fetches up to rowsetSize_ rows into the bound columns
// and the status array. It then records the set as current (rowsetStart_, rowsInSet_). A row error
// fails the call only for a one-row set; in a larger set the row is marked as failed, counted, and
// the fetch goes on.
KaStatus BaseStatement::fetchRowset(SQLSMALLINT orientation, SQLLEN offset, SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus,
                                    SQLULEN rowsetSize_, bool& any) {
    any = false;
    if (rowsetSize_ == 0) rowsetSize_ = 1;
    getDataCol_ = -1;
    // Where the new row set starts (absolute row numbers from 1); forward-only cursors only go on.
    SQLLEN start;
    SQLLEN current = static_cast<SQLLEN>(rowsetStart_);
    switch (orientation) {
    // NEXT with no set starts at 1, otherwise after the current set's rows (a full set size when
    // it held none). For example, a set of 10 rows starting at 21 gives 31.
    case SQL_FETCH_NEXT: start = current == 0 ? 1 : current + static_cast<SQLLEN>(rowsInSet_ ? rowsInSet_ : rowsetSize_); break;
    // PRIOR steps back one set size. From row 5 with size 10 this gives -5, which below yields no
    // rows.
    case SQL_FETCH_PRIOR: start = current - static_cast<SQLLEN>(rowsetSize_); break;
    case SQL_FETCH_FIRST: start = 1; break;
    case SQL_FETCH_LAST: {
        SQLLEN n = -1;
        if (getNumRows(n) != KA_OK) return KA_FAIL;
        if (n < 0) {
            addOdbcError(kaErrFetchType);
            return KA_FAIL;
        }
        // LAST ends the set at the last row: 95 rows with size 10 start at 86. Fewer rows than the
        // set size start at 1.
        start = n - static_cast<SQLLEN>(rowsetSize_) + 1;
        if (start < 1) start = 1;
        break;
    }
    case SQL_FETCH_ABSOLUTE: {
        if (offset < 0) {
            SQLLEN n = -1;
            if (getNumRows(n) != KA_OK) return KA_FAIL;
            // A negative offset counts from the end: -1 with 95 rows starts at 95.
            start = n + offset + 1;
        } else {
            start = offset;
        }
        break;
    }
    case SQL_FETCH_RELATIVE: start = current + offset; break;
    default:
        addOdbcError(kaErrFetchType);
        return KA_FAIL;
    }
    // NEXT on a forward-only cursor, or on a framework result, reads on from where the last fetch
    // stopped. Every other orientation needs a scrollable cursor.
    bool sequential = orientation == SQL_FETCH_NEXT && (!scrollable() || fwResult_);
    if (!sequential && !scrollable()) {
        addOdbcError(kaErrFetchType);
        return KA_FAIL;
    }
    // A scrollable driver is told the set's start and size before any of its rows is read.
    if (!fwResult_ && !sequential && startRowsetFetch(start, rowsetSize_) != KA_OK) return KA_FAIL;
    if (start < 1) {  // before the start: no rows
        rowsetStart_ = 0;
        rowsInSet_ = 0;
        if (rowsFetched) *rowsFetched = 0;
        return KA_OK;
    }
    SQLULEN got = 0;
    KaStatus result = KA_OK;
    rowStates_.assign(rowsetSize_, SQL_ROW_SUCCESS);
    for (SQLULEN r = 0; r < rowsetSize_; ++r) {
        // SQL_ATTR_MAX_ROWS ends the set at that absolute row. With a maximum of 100, a set
        // starting at 95 gets at most 6 rows.
        if (maxRows > 0 && static_cast<SQLULEN>(start) + r > maxRows) break;
        bool found = false;
        KaStatus st;
        if (fwResult_) {
            // For a framework result, position is the index of the next row. found means a row is
            // left, and position then counts it.
            if (!sequential) fwResult_->position = static_cast<std::size_t>(start) + r - 1;
            found = fwResult_->position < fwResult_->rows.size();
            if (found) ++fwResult_->position;
            st = KA_OK;
        } else if (sequential) {
            rowState_ = SQL_ROW_SUCCESS;
            st = fetchRow(found);
        } else {
            st = fetchRandomRowWithState(start + static_cast<SQLLEN>(r), found, orientation);
        }
        if (st != KA_OK) {
            if (rowStatus) rowStatus[r] = SQL_ROW_ERROR;
            if (rowsetSize_ == 1) return KA_FAIL;
            result = KA_FAIL;
            ++got;
            continue;
        }
        // No more rows: the set ends short, and the remaining statuses are marked SQL_ROW_NOROW
        // below.
        if (!found) break;
        rowStates_[r] = rowState_;
        if (rowState_ == SQL_ROW_DELETED) {  // it keeps its place; it has no values to bind
            if (rowStatus) rowStatus[r] = SQL_ROW_DELETED;
            ++got;
            continue;
        }
        bool info = false;
        // fillingRow_ holds the absolute row number while this row's columns are filled, and 0
        // otherwise.
        fillingRow_ = static_cast<SQLULEN>(start) + r;
        KaStatus fs = fillBoundColumns(r, info);
        fillingRow_ = 0;
        if (rowStatus)
            rowStatus[r] = fs != KA_OK                     ? SQL_ROW_ERROR
                           : rowState_ == SQL_ROW_UPDATED ? SQL_ROW_UPDATED
                           : info                         ? SQL_ROW_SUCCESS_WITH_INFO
                                                          : SQL_ROW_SUCCESS;
        // A failing one-row set returns at once, but still records the row as the current set and
        // counts it as fetched.
        if (fs != KA_OK && rowsetSize_ == 1) {
            ++got;
            any = true;
            rowsetStart_ = static_cast<SQLULEN>(start);
            rowsInSet_ = got;
            if (rowsFetched) *rowsFetched = got;
            return KA_FAIL;
        }
        ++got;
    }
    if (rowStatus)
        for (SQLULEN r = got; r < rowsetSize_; ++r) rowStatus[r] = SQL_ROW_NOROW;
    if (rowsFetched) *rowsFetched = got;
    // A set that got no rows keeps its start for NEXT, so another NEXT goes on beyond it. For any
    // other orientation the cursor goes before the start (0).
    rowsetStart_ = got > 0 ? static_cast<SQLULEN>(start) : (orientation == SQL_FETCH_NEXT ? static_cast<SQLULEN>(start) : 0);
    rowsInSet_ = got;
    any = got > 0;
    // The first row of the set becomes current, the row SQL_ATTR_ROW_NUMBER reports until
    // SQLSetPos moves it.
    currentRowInSet = 1;
    rowsFetchedTotal_ += got;
    (void)result;
    return KA_OK;
}

SQLRETURN BaseStatement::SQLFetch() {
    STMT_ENTRY();
    if (state_ == stmtAllocated || state_ == stmtPrepared || state_ == stmtNeedData || state_ == stmtExecuting)
        return entry.fail(kaErrSequence);
    if (state_ == stmtExecuted) return entry.fail(kaErrCursorState);
    bool any = false;
    // Uses the ODBC 3 set size (the ARD's array size) and the IRD's status and rows-fetched
    // pointers.
    KaStatus st = fetchRowset(SQL_FETCH_NEXT, 0, ird_->rowsProcessedPtr, ird_->arrayStatusPtr, ard_->arraySize, any);
    // The statement counts as positioned even when the fetch failed.
    state_ = stmtPositioned;
    if (st != KA_OK) return entry.done(SQL_ERROR);
    if (!any) return entry.done(SQL_NO_DATA);
    return entry.done(SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset) {
    STMT_ENTRY();
    if (state_ == stmtAllocated || state_ == stmtPrepared || state_ == stmtNeedData || state_ == stmtExecuting)
        return entry.fail(kaErrSequence);
    if (state_ == stmtExecuted) return entry.fail(kaErrCursorState);
    if (orientation == SQL_FETCH_BOOKMARK) return entry.fail(kaErrNotImplemented);
    bool any = false;
    KaStatus st = fetchRowset(orientation, offset, ird_->rowsProcessedPtr, ird_->arrayStatusPtr, ard_->arraySize, any);
    // Unlike SQLFetch, a failed scroll leaves the state as it was.
    if (st != KA_OK) return entry.done(SQL_ERROR);
    state_ = stmtPositioned;
    return entry.done(any ? SQL_SUCCESS : SQL_NO_DATA);
}

SQLRETURN BaseStatement::SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount_,
                                          SQLUSMALLINT* rowStatus) {
    STMT_ENTRY();
    if (state_ == stmtAllocated || state_ == stmtPrepared || state_ == stmtNeedData || state_ == stmtExecuting)
        return entry.fail(kaErrSequence);
    if (state_ == stmtExecuted) return entry.fail(kaErrCursorState);
    // The ODBC 2 form. The driver's extendedFetch hook runs first. The set size is
    // SQL_ROWSET_SIZE, not the ARD's array size, and counts and statuses go to the caller's
    // arguments instead of the IRD's pointers.
    if (extendedFetch(static_cast<SQLSMALLINT>(orientation), offset) != KA_OK) return entry.done(SQL_ERROR);
    bool any = false;
    KaStatus st = fetchRowset(static_cast<SQLSMALLINT>(orientation), offset, rowCount_, rowStatus, rowsetSize, any);
    if (st != KA_OK) return entry.done(SQL_ERROR);
    state_ = stmtPositioned;
    return entry.done(any ? SQL_SUCCESS : SQL_NO_DATA);
}

SQLRETURN BaseStatement::SQLGetData(SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufLen, SQLLEN* ind) {
    STMT_ENTRY();
    if (state_ == stmtNeedData || state_ == stmtExecuting || state_ == stmtAllocated || state_ == stmtPrepared)
        return entry.fail(kaErrSequence);
    if (state_ != stmtPositioned || rowsInSet_ == 0) return entry.fail(kaErrCursorState);
    // A row the driver reports as deleted has no values to read, except in a framework result.
    if (rowStateOfCurrent() == SQL_ROW_DELETED && !fwResult_) return entry.fail(kaErrCursorPosition);
    if (col == 0 || col > ird_->count) return entry.fail(kaErrDescriptorIndex);
    if (!kaIsValidCType(cType) && cType != SQL_ARD_TYPE) {
        addOdbcError(kaErrBufferType, 6086) << static_cast<int>(cType);
        return entry.done(SQL_ERROR);
    }
    if (bufLen < 0) return entry.fail(kaErrBufferLength);
    BaseOutString out;
    if (cType == SQL_ARD_TYPE) {
        BaseRecord* a = ard_->getRecord(col, false);
        if (a == nullptr) return entry.fail(kaErrDescriptorIndex);
        cType = a->conciseType;
        out.precision = a->precision;
        out.scale = a->scale;
    } else {
        // SQL_ARD_TYPE takes precision and scale from the ARD record. An explicit C type gets
        // precision 38 for a numeric result.
        out.precision = 38;
    }
    // SQL_C_DEFAULT follows the column's SQL type.
    if (cType == SQL_C_DEFAULT) cType = kaDefaultCType(ird_->getRecord(col, false)->conciseType);
    // getDataOffset_ holds how far the current column has been read. Asking for another column
    // starts it again at 0, so a column left partly read cannot be resumed after moving on.
    if (col != getDataCol_) {
        getDataCol_ = col;
        getDataOffset_ = 0;
        getDataDone_ = false;
    }
    if (getDataDone_) return entry.done(SQL_NO_DATA);
    out.buffer = value;
    out.bufferLength = bufLen;
    out.lengthPtr = out.indicatorPtr = ind;
    out.pieceOffset = &getDataOffset_;
    KaStatus st = columnData(col, cType, out);
    if (st != KA_OK) return entry.done(SQL_ERROR);
    if (out.noData) {
        getDataDone_ = true;
        return entry.done(SQL_NO_DATA);
    }
    // A truncated value leaves the column open, and the next call continues at getDataOffset_. A
    // value read whole closes the column, and asking for it again returns SQL_NO_DATA.
    if (!out.truncated) getDataDone_ = true;
    return entry.done(SQL_SUCCESS);
}

// One row of SQLSetPos's refresh, update or delete: the driver acts on row `row` of the row set; a refreshed row
// is read again into the bound columns. The row's status (when the application asked for one) tells the outcome.
KaStatus BaseStatement::setPosRow(SQLSETPOSIROW row, SQLUSMALLINT op) {
    KaStatus st = KA_OK;
    bool info = false;
    switch (op) {
    case SQL_REFRESH:
        st = setPosition(row);
        // A scrollable driver's re-read sets rowState_, which replaces the row's saved state, so a
        // row deleted since the fetch now shows as deleted.
        if (st == KA_OK && !fwResult_ && scrollable() && row <= rowStates_.size())
            rowStates_[row - 1] = rowState_;  // read again: its state now
        // A deleted row is not read into the bound columns.
        if (st == KA_OK && rowStateOfRow(row) != SQL_ROW_DELETED) {
            fillingRow_ = rowsetStart_ + row - 1;
            st = fillBoundColumns(row - 1, info);
            fillingRow_ = 0;
        }
        break;
    case SQL_UPDATE: st = updateRow(row); break;
    case SQL_DELETE:
        st = deleteRow(row);
        if (st == KA_OK && row <= rowStates_.size()) rowStates_[row - 1] = SQL_ROW_DELETED;
        break;
    default: break;
    }
    if (SQLUSMALLINT* status = ird_->arrayStatusPtr) {
        // Update and delete report their own status. A refresh reports deleted, with information
        // or success, as the row's state and its conversions turned out. Any failure reports
        // SQL_ROW_ERROR.
        SQLUSMALLINT done = op == SQL_UPDATE ? SQL_ROW_UPDATED : op == SQL_DELETE ? SQL_ROW_DELETED
                            : rowStateOfRow(row) == SQL_ROW_DELETED ? SQL_ROW_DELETED
                            : info ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
        status[row - 1] = st == KA_OK ? done : SQL_ROW_ERROR;
    }
    return st;
}

SQLRETURN BaseStatement::SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT) {
    STMT_ENTRY();
    if (state_ != stmtPositioned) return entry.fail(state_ == stmtCursorOpen ? kaErrCursorState : kaErrSequence);
    // Works only on a fetched set, and row must be from 0 to rowsInSet_.
    if (row > rowsInSet_) return entry.fail(kaErrRowValue);
    KaStatus st = KA_OK;
    switch (op) {
    case SQL_POSITION:
        st = setPosition(row);
        // Moves currentRowInSet and restarts SQLGetData's column tracking, so the first SQLGetData
        // on the new row starts at its beginning.
        if (st == KA_OK) currentRowInSet = row == 0 ? 1 : row, getDataCol_ = -1;
        break;
    case SQL_REFRESH:
    case SQL_UPDATE:
    case SQL_DELETE: {
        if (row != 0) {
            st = setPosRow(row, op);
            break;
        }
        // Row 0: every row of the row set, but those the row-operation array says to ignore. The drivers are
        // given one row at a time; the call fails only when no row succeeded.
        const SQLUSMALLINT* ops = ard_->arrayStatusPtr;
        bool anyOk = false, anyError = false;
        for (SQLSETPOSIROW r = 1; r <= rowsInSet_; ++r) {
            if (ops != nullptr && ops[r - 1] == SQL_ROW_IGNORE) continue;
            (setPosRow(r, op) == KA_OK ? anyOk : anyError) = true;
        }
        if (anyError) return entry.done(anyOk ? SQL_SUCCESS_WITH_INFO : SQL_ERROR);
        break;
    }
    // SQL_ADD goes straight to the driver's insertRow with the row number as given.
    case SQL_ADD: st = insertRow(row); break;
    default: return entry.fail(kaErrAttrValue);
    }
    return entry.done(rcOf(st));
}

SQLRETURN BaseStatement::SQLBulkOperations(SQLSMALLINT) {
    STMT_ENTRY();
    return entry.fail(kaErrNotImplemented);
}

SQLRETURN BaseStatement::SQLSetScrollOptions(SQLUSMALLINT concurrency_, SQLLEN keyset, SQLUSMALLINT rowset) {
    STMT_ENTRY();
    // Scroll options can be set only before a result exists.
    if (state_ != stmtAllocated && state_ != stmtPrepared) return entry.fail(kaErrSequence);
    return entry.done(rcOf(setScrollOptions(concurrency_, keyset, rowset)));
}

SQLRETURN BaseStatement::SQLRowCount(SQLLEN* count) {
    STMT_ENTRY();
    if (state_ == stmtAllocated || state_ == stmtPrepared || state_ == stmtNeedData || state_ == stmtExecuting)
        return entry.fail(kaErrSequence);
    // The count of the last execution or result; catalog and type-info results report -1.
    if (count) *count = rowsAffected;
    return entry.done(SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLMoreResults() {
    STMT_ENTRY();
    if (state_ == stmtNeedData || state_ == stmtExecuting) return entry.fail(kaErrSequence);
    if (state_ == stmtAllocated || state_ == stmtPrepared) return entry.done(SQL_NO_DATA);
    bool more = false;
    // A framework result has no further results.
    if (!fwResult_ && moreResults(more) != KA_OK) return entry.done(SQL_ERROR);
    if (!more) {
        // With no further result the cursor closes. With one, its count and description replace
        // the old ones through afterExecute.
        closeCursor();
        return entry.done(SQL_NO_DATA);
    }
    rowsAffected = -1;
    SQLLEN n = -1;
    // A failing rowCount leaves the count at -1.
    if (rowCount(n) == KA_OK) rowsAffected = n;
    if (afterExecute() != KA_OK) return entry.done(SQL_ERROR);
    return entry.done(SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLCloseCursor() {
    STMT_ENTRY();
    if (state_ == stmtNeedData || state_ == stmtExecuting) return entry.fail(kaErrSequence);
    if (state_ != stmtCursorOpen && state_ != stmtPositioned) return entry.fail(kaErrCursorState);
    return entry.done(rcOf(closeCursor()));
}

SQLRETURN BaseStatement::SQLFreeStmt(SQLUSMALLINT option) {
    switch (option) {
    case SQL_DROP: {
        {
            STMT_ENTRY();
            closeCursor();
            setToAllocatedState(SQL_DROP);
            entry.done(SQL_SUCCESS);
        }
        // The statement is deleted only after the inner scope has ended, so the Entry and
        // FunctionCancels finish their work on a statement that still exists.
        delete this;
        return SQL_SUCCESS;
    }
    case SQL_CLOSE: {
        STMT_ENTRY();
        if (state_ == stmtNeedData || state_ == stmtExecuting) return entry.fail(kaErrSequence);
        return entry.done(rcOf(closeCursor()));
    }
    case SQL_UNBIND: {
        STMT_ENTRY();
        // Unbinds every column by emptying the ARD, then lets the driver drop its own column
        // bindings.
        ard_->truncate(0);
        return entry.done(rcOf(unbindFlds()));
    }
    case SQL_RESET_PARAMS: {
        STMT_ENTRY();
        // Unbinds every parameter by emptying the APD, then lets the driver drop its own parameter
        // bindings.
        apd_->truncate(0);
        return entry.done(rcOf(unbindParams(0)));
    }
    default: {
        STMT_ENTRY();
        return entry.fail(kaErrAttrValue);
    }
    }
}

// ------------------------------------------------------------------------------------------- cursor names

SQLRETURN BaseStatement::SQLGetCursorNameA(SQLCHAR* name, SQLSMALLINT bufLen, SQLSMALLINT* nameLen) {
    STMT_ENTRY();
    if (bufLen < 0) return entry.fail(kaErrBufferLength);
    return entry.done(odbcfw::copyOut(cursorName(), name, bufLen, nameLen));
}

SQLRETURN BaseStatement::SQLSetCursorNameA(SQLCHAR* name, SQLSMALLINT len) {
    STMT_ENTRY();
    if (state_ == stmtCursorOpen || state_ == stmtPositioned || state_ == stmtNeedData || state_ == stmtExecuting)
        return entry.fail(kaErrCursorState);
    if (name == nullptr) return entry.fail(kaErrNullPointer);
    std::string s;
    if (!odbcfw::argText(name, len, s)) return entry.fail(kaErrBufferLength);
    // A name must be 1 to 128 characters and must not start with SQLCUR or SQL_CUR (as
    // strCompareCi compares), the prefixes generated names use.
    if (s.empty() || s.size() > 128 || strCompareCi(s.substr(0, 6), "SQLCUR") == 0 ||
        strCompareCi(s.substr(0, 7), "SQL_CUR") == 0)
        return entry.fail(kaErrCursorName);
    BaseStatement* other = conn_->findStmtByCursorName(s);
    // A name another statement of the connection holds is refused. Setting this statement's own
    // current name again is allowed.
    if (other != nullptr && other != this) return entry.fail(kaErrDuplicateCursorName);
    cursorName_ = s;
    cursorNameSet_ = true;
    return entry.done(SQL_SUCCESS);
}

// ------------------------------------------------------------------------------------------- attributes

SQLRETURN BaseStatement::SQLSetStmtAttrA(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
    STMT_ENTRY();
    // value carries either a pointer or an integer, depending on the attribute; ulen is its
    // integer reading.
    auto ulen = reinterpret_cast<SQLULEN>(value);
    // Null, or the implicit descriptor, returns to the implicit one and clears the explicit one's
    // back pointer. An explicit descriptor must be one the application allocated on this same
    // connection.
    auto setDesc = [&](BaseDescriptor*& current, BaseDescriptor* implicit) {
        auto* d = static_cast<BaseDescriptor*>(value);
        if (d == nullptr || d == implicit) {
            if (current != implicit) current->boundTo = nullptr;
            current = implicit;
            return entry.done(SQL_SUCCESS);
        }
        if (d->isImplicit() || d->connection() != conn_) return entry.fail(kaErrImplicitDescriptor);
        current = d;
        d->boundTo = this;
        return entry.done(SQL_SUCCESS);
    };
    switch (attr) {
    case SQL_ATTR_APP_ROW_DESC: return setDesc(ard_, implicitArd_);
    case SQL_ATTR_APP_PARAM_DESC: return setDesc(apd_, implicitApd_);
    case SQL_ATTR_IMP_ROW_DESC: case SQL_ATTR_IMP_PARAM_DESC: return entry.fail(kaErrImplicitDescriptor);
    case SQL_ATTR_ROW_ARRAY_SIZE:
        // A row array size of 0 is refused, so RowPlace and fetchRowset always see at least one
        // row.
        if (ulen == 0) return entry.fail(kaErrAttrValue);
        ard_->arraySize = ulen;
        return entry.done(SQL_SUCCESS);
    case SQL_ROWSET_SIZE:
        if (ulen == 0) return entry.fail(kaErrAttrValue);
        rowsetSize = ulen;
        return entry.done(SQL_SUCCESS);
    // Row-wise binding stores the size of one row in bindType, which RowPlace reads at each row.
    case SQL_ATTR_ROW_BIND_TYPE: ard_->bindType = ulen; return entry.done(SQL_SUCCESS);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: ard_->bindOffsetPtr = static_cast<SQLLEN*>(value); return entry.done(SQL_SUCCESS);
    case SQL_ATTR_ROW_STATUS_PTR: ird_->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value); return entry.done(SQL_SUCCESS);
    case SQL_ATTR_ROWS_FETCHED_PTR: ird_->rowsProcessedPtr = static_cast<SQLULEN*>(value); return entry.done(SQL_SUCCESS);
    case SQL_ATTR_ROW_OPERATION_PTR: ard_->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value); return entry.done(SQL_SUCCESS);
    case SQL_ATTR_PARAM_BIND_TYPE: apd_->bindType = ulen; return entry.done(SQL_SUCCESS);
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: apd_->bindOffsetPtr = static_cast<SQLLEN*>(value); return entry.done(SQL_SUCCESS);
    case SQL_ATTR_PARAMSET_SIZE:
        if (ulen == 0) return entry.fail(kaErrAttrValue);
        apd_->arraySize = ulen;
        return entry.done(SQL_SUCCESS);
    case SQL_ATTR_PARAM_STATUS_PTR: ipd_->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value); return entry.done(SQL_SUCCESS);
    case SQL_ATTR_PARAMS_PROCESSED_PTR: ipd_->rowsProcessedPtr = static_cast<SQLULEN*>(value); return entry.done(SQL_SUCCESS);
    case SQL_ATTR_PARAM_OPERATION_PTR: apd_->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value); return entry.done(SQL_SUCCESS);
    case SQL_ATTR_ROW_NUMBER: return entry.fail(kaErrAttrCannotBeSet);
    case SQL_ATTR_FETCH_BOOKMARK_PTR: return entry.fail(kaErrNotImplemented);
    case SQL_ATTR_CURSOR_TYPE: case SQL_ATTR_CONCURRENCY: case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_CURSOR_SENSITIVITY: case SQL_ATTR_SIMULATE_CURSOR: case SQL_ATTR_USE_BOOKMARKS:
        if (state_ == stmtCursorOpen || state_ == stmtPositioned) return entry.fail(kaErrAttrCannotBeSet);
        if ((attr == SQL_ATTR_CURSOR_TYPE && ulen != SQL_CURSOR_FORWARD_ONLY) ||
            (attr == SQL_ATTR_CURSOR_SCROLLABLE && ulen == SQL_SCROLLABLE)) {
            // a scrollable cursor the driver cannot give becomes the one it gives, with 01S02
            SQLULEN asked = attr == SQL_ATTR_CURSOR_TYPE ? ulen : SQL_CURSOR_STATIC;
            // cursorTypeOffered gives the cursor type the driver offers for the one asked. For
            // example, if it answers static for keyset-driven, static is stored and a warning is
            // posted.
            SQLULEN given = cursorTypeOffered(asked);
            if (given != asked) {
                if (setStmtOption(SQL_ATTR_CURSOR_TYPE, given, len) != KA_OK) return entry.done(SQL_ERROR);
                addOdbcWarning(kaErrOptionChanged);
                return entry.done(SQL_SUCCESS_WITH_INFO);
            }
        }
        // Bookmarks are not offered: asking for them posts a warning and leaves useBookmarks as it
        // was.
        if (attr == SQL_ATTR_USE_BOOKMARKS && ulen != SQL_UB_OFF) {
            addOdbcWarning(kaErrOptionChanged);
            return entry.done(SQL_SUCCESS);
        }
        [[fallthrough]];
    default:
        return entry.done(rcOf(setStmtOption(attr, ulen, len)));
    }
}

SQLRETURN BaseStatement::SQLGetStmtAttrA(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen) {
    STMT_ENTRY();
    if (value == nullptr) return entry.fail(kaErrNullPointer);
    // Pointers are written as SQLPOINTER and numbers as SQLULEN, with outLen set to the size
    // written.
    auto ptr = [&](void* p) {
        *static_cast<SQLPOINTER*>(value) = p;
        if (outLen) *outLen = sizeof(SQLPOINTER);
        return entry.done(SQL_SUCCESS);
    };
    auto num = [&](SQLULEN v) {
        *static_cast<SQLULEN*>(value) = v;
        if (outLen) *outLen = sizeof(SQLULEN);
        return entry.done(SQL_SUCCESS);
    };
    bool handled = false;
    // A driver's own attribute may be text: it gets the application's buffer length.
    if (getStmtOption(attr, value, bufLen, outLen, handled) != KA_OK) return entry.done(SQL_ERROR);
    if (handled) return entry.done(SQL_SUCCESS);
    switch (attr) {
    case SQL_ATTR_APP_ROW_DESC: return ptr(ard_);
    case SQL_ATTR_APP_PARAM_DESC: return ptr(apd_);
    case SQL_ATTR_IMP_ROW_DESC: return ptr(ird_);
    case SQL_ATTR_IMP_PARAM_DESC: return ptr(ipd_);
    case SQL_ATTR_ROW_ARRAY_SIZE: return num(ard_->arraySize);
    case SQL_ROWSET_SIZE: return num(rowsetSize);
    case SQL_ATTR_ROW_BIND_TYPE: return num(ard_->bindType);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: return ptr(ard_->bindOffsetPtr);
    case SQL_ATTR_ROW_STATUS_PTR: return ptr(ird_->arrayStatusPtr);
    case SQL_ATTR_ROWS_FETCHED_PTR: return ptr(ird_->rowsProcessedPtr);
    case SQL_ATTR_ROW_OPERATION_PTR: return ptr(ard_->arrayStatusPtr);
    case SQL_ATTR_PARAM_BIND_TYPE: return num(apd_->bindType);
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return ptr(apd_->bindOffsetPtr);
    case SQL_ATTR_PARAMSET_SIZE: return num(apd_->arraySize);
    case SQL_ATTR_PARAM_STATUS_PTR: return ptr(ipd_->arrayStatusPtr);
    case SQL_ATTR_PARAMS_PROCESSED_PTR: return ptr(ipd_->rowsProcessedPtr);
    case SQL_ATTR_PARAM_OPERATION_PTR: return ptr(apd_->arrayStatusPtr);
    case SQL_ATTR_QUERY_TIMEOUT: return num(queryTimeout);
    case SQL_ATTR_MAX_ROWS: return num(maxRows);
    case SQL_ATTR_NOSCAN: return num(noscan);
    case SQL_ATTR_MAX_LENGTH: return num(maxLength);
    case SQL_ATTR_ASYNC_ENABLE: return num(asyncEnable);
    case SQL_ATTR_CURSOR_TYPE: return num(cursorType);
    case SQL_ATTR_CONCURRENCY: return num(concurrency);
    case SQL_ATTR_KEYSET_SIZE: return num(keysetSize);
    case SQL_ATTR_SIMULATE_CURSOR: return num(simulateCursor);
    case SQL_ATTR_RETRIEVE_DATA: return num(retrieveData);
    case SQL_ATTR_USE_BOOKMARKS: return num(useBookmarks);
    case SQL_ATTR_ENABLE_AUTO_IPD: return num(enableAutoIpd);
    case SQL_ATTR_METADATA_ID: return num(metadataId);
    case SQL_ATTR_CURSOR_SCROLLABLE: return num(cursorScrollable);
    case SQL_ATTR_CURSOR_SENSITIVITY: return num(cursorSensitivity);
    case SQL_ATTR_ROW_NUMBER:
        if (state_ != stmtPositioned) return entry.fail(kaErrCursorState);
        // The absolute number of the current row: for example, a set starting at 21 positioned on
        // its third row reports 23.
        return num(rowsetStart_ + currentRowInSet - 1);
    default: return entry.fail(kaErrAttrIdentifier);
    }
}

// ------------------------------------------------------------------------------------------- catalog functions

bool KaCatalogArgs::patternMatches(std::string_view pattern, std::string_view value, char escape) {
    // Walks both texts; on a mismatch after a "%" the "%" takes one more character of the value.
    std::size_t p = 0, v = 0, starP = std::string_view::npos, starV = 0;
    // '%' matches any run of characters, '_' any one character, and the escape character makes the
    // next character literal; an escape at the pattern's end is an ordinary character. Comparison
    // is exact, case included. For example, "AB%C" against "ABXXC": '%' takes nothing, then X,
    // then XX, and C matches.
    while (v < value.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            starP = ++p;
            starV = v;
            continue;
        }
        if (p < pattern.size()) {
            bool escaped = pattern[p] == escape && p + 1 < pattern.size();
            char want = escaped ? pattern[p + 1] : pattern[p];
            if ((!escaped && want == '_') || want == value[v]) {
                p += escaped ? 2 : 1;
                ++v;
                continue;
            }
        }
        if (starP == std::string_view::npos) return false;
        p = starP;
        v = ++starV;
    }
    while (p < pattern.size() && pattern[p] == '%') ++p;
    return p == pattern.size();
}

// Filters one catalog result row against the stored arguments. For each function listed, each
// given argument must match its result column, after trailing blanks are trimmed from the row's
// value. An absent argument filters nothing. Functions not listed, and the catalog, schema and
// table-type listings of SQLTables, accept every row.
bool KaCatalogArgs::rowMeetsArguments(const std::vector<std::optional<std::string>>& row) const {
    struct Name {
        std::size_t column;  // in the result, from 1
        const std::optional<std::string> KaCatalogArgs::*argument;
        bool pattern;        // a pattern argument while SQL_ATTR_METADATA_ID is off
    };
    using A = KaCatalogArgs;
    static const std::map<int, std::vector<Name>> kNames = {
        {SQL_API_SQLTABLES, {{2, &A::schema, true}, {3, &A::table, true}}},
        {SQL_API_SQLCOLUMNS, {{2, &A::schema, true}, {3, &A::table, true}, {4, &A::column, true}}},
        {SQL_API_SQLPRIMARYKEYS, {{2, &A::schema, false}, {3, &A::table, false}}},
        {SQL_API_SQLSTATISTICS, {{2, &A::schema, false}, {3, &A::table, false}}},
        {SQL_API_SQLFOREIGNKEYS,
         {{2, &A::schema, false}, {3, &A::table, false}, {6, &A::fkSchema, false}, {7, &A::fkTable, false}}},
        {SQL_API_SQLTABLEPRIVILEGES, {{2, &A::schema, true}, {3, &A::table, true}}},
        {SQL_API_SQLCOLUMNPRIVILEGES, {{2, &A::schema, false}, {3, &A::table, false}, {4, &A::column, true}}},
        {SQL_API_SQLPROCEDURES, {{2, &A::schema, true}, {3, &A::procedure, true}}},
        {SQL_API_SQLPROCEDURECOLUMNS,
         {{2, &A::schema, true}, {3, &A::procedure, true}, {4, &A::column, true}}},
    };
    if (function == SQL_API_SQLTABLES && (listsCatalogs() || listsSchemas() || listsTableTypes())) return true;
    auto names = kNames.find(function);
    if (names == kNames.end()) return true;
    for (const Name& n : names->second) {
        const std::optional<std::string>& arg = this->*n.argument;
        if (!arg) continue;
        // A row too short to hold the column an argument filters on is refused.
        if (n.column > row.size()) return false;
        if (!row[n.column - 1]) {
            if (n.column == 2 || n.column == 6) continue;  // a data source without owners: any owner asked
            return false;
        }
        std::string_view value = strRightTrim(*row[n.column - 1]);
        // A pattern argument while patterns are on is matched as a pattern; every other argument
        // must equal the value exactly.
        if (n.pattern && patterns ? !patternMatches(*arg, value) : value != *arg) return false;
    }
    return true;
}

// With SQL_ATTR_METADATA_ID on, a catalog argument is an identifier: its trailing blanks are dropped, a quoted one
// is its text between the quotes (doubled quotes undone, its case kept), an unquoted one is folded the way the
// database folds unquoted names (SQL_IDENTIFIER_CASE: upper or lower case; mixed and case-sensitive databases
// keep it as written). The driver then compares it as it stands, never as a search pattern.
std::string BaseStatement::identifierArgument(std::string v) {
    while (!v.empty() && v.back() == ' ') v.pop_back();
    // For example, "My ""Big"" Table" in quotes gives My "Big" Table with its case kept.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return strCopyUnquoted(v, '"');
    SQLUINTEGER folding = SQL_IC_SENSITIVE;
    // A failed SQL_IDENTIFIER_CASE query leaves the identifier as written. With SQL_IC_UPPER,
    // orders becomes ORDERS.
    if (conn_->getInfo(SQL_IDENTIFIER_CASE, folding) != KA_OK) folding = SQL_IC_SENSITIVE;
    if (folding == SQL_IC_UPPER || folding == SQL_IC_LOWER)
        for (char& ch : v) {
            auto u = static_cast<unsigned char>(ch);
            ch = static_cast<char>(folding == SQL_IC_UPPER ? std::toupper(u) : std::tolower(u));
        }
    return v;
}

// Stores one catalog argument: NULL as no value; an identifier argument (all but a list of table types) with
// SQL_ATTR_METADATA_ID on as its identifier.
KaStatus BaseStatement::storeCatalogArg(std::optional<std::string>& slot, SQLCHAR* text, SQLSMALLINT len,
                                        bool identifier) {
    if (text == nullptr) {
        slot.reset();
        return KA_OK;
    }
    std::string s;
    if (!odbcfw::argText(text, len, s)) {
        addOdbcError(kaErrBufferLength);
        return KA_FAIL;
    }
    // With patterns on (metadata id off), the text is stored exactly as given, to be matched as a
    // pattern.
    slot = identifier && !catalog_.patterns ? identifierArgument(std::move(s)) : std::move(s);
    return KA_OK;
}

// Runs the function's two driver hooks, then sets the result up like an execution:
// catalogFunction_ marks the result for columnData and the bound plan, the row count is -1, and a
// cursor opens even on an empty result. A framework result is already described, so
// calcNumResultCols runs only for driver results.
SQLRETURN BaseStatement::executeCatalog(int function) {
    KaStatus st = KA_OK;
    BaseInString types;
    switch (function) {
    case SQL_API_SQLTABLES:
        st = SQLTablesInternal();
        if (st == KA_OK) {
            // An empty type list is passed as null text.
            types.text = catalog_.tableTypesText.empty() ? nullptr : catalog_.tableTypesText.c_str();
            types.length = static_cast<SQLLEN>(catalog_.tableTypesText.size());
            st = executeTables(types);
        }
        break;
    case SQL_API_SQLCOLUMNS: st = SQLColumnsInternal(); if (st == KA_OK) st = executeColumns(); break;
    case SQL_API_SQLSPECIALCOLUMNS: {
        bool handled = false;
        st = SQLSpecialColumnsInternal();
        if (st == KA_OK) st = executeSpecial(handled);
        break;
    }
    case SQL_API_SQLSTATISTICS:
        st = SQLStatisticsInternal();
        if (st == KA_OK) st = executeStatistics(catalog_.unique);
        break;
    case SQL_API_SQLCOLUMNPRIVILEGES: st = SQLColumnPrivilegesInternal(); if (st == KA_OK) st = executeColPriv(); break;
    case SQL_API_SQLFOREIGNKEYS: st = SQLForeignKeysInternal(); if (st == KA_OK) st = executeForeign(); break;
    case SQL_API_SQLPRIMARYKEYS: st = SQLPrimaryKeysInternal(); if (st == KA_OK) st = executePrimary(); break;
    case SQL_API_SQLPROCEDURECOLUMNS: st = SQLProcedureColumnsInternal(); if (st == KA_OK) st = executeProcCols(); break;
    case SQL_API_SQLPROCEDURES: st = SQLProceduresInternal(); if (st == KA_OK) st = executeProcedures(); break;
    case SQL_API_SQLTABLEPRIVILEGES: st = SQLTablePrivilegesInternal(); if (st == KA_OK) st = executeTablePriv(); break;
    default: break;
    }
    if (st != KA_OK) {
        state_ = stmtAllocated;
        return SQL_ERROR;
    }
    kind = 3;
    catalogFunction_ = function;
    rowsAffected = -1;
    if (!fwResult_ && calcNumResultCols() != KA_OK) {
        state_ = stmtAllocated;
        return SQL_ERROR;
    }
    described_ = true;
    state_ = stmtCursorOpen;
    getDataCol_ = -1;
    rowsetStart_ = rowsInSet_ = rowsFetchedTotal_ = 0;
    rowState_ = SQL_ROW_SUCCESS;
    rowStates_.clear();
    return SQL_SUCCESS;
}

// Common start of every catalog function. It refuses while data or execution is pending or a
// cursor is open, resets the driver and the statement to allocated and unprepared, and clears the
// arguments. It must come before CATALOG_ARG, which reads catalog_.patterns.
#define CATALOG_BEGIN(fn)                                                                           \
    STMT_ENTRY();                                                                                   \
    if (state_ == stmtNeedData || state_ == stmtExecuting) return entry.fail(kaErrSequence);        \
    if (state_ == stmtCursorOpen || state_ == stmtPositioned) return entry.fail(kaErrCursorState);   \
    if (state_ != stmtAllocated && setToAllocatedState(SQL_DROP) != KA_OK) return entry.done(SQL_ERROR); \
    fwResult_.reset();                                                                              \
    state_ = stmtAllocated;                                                                         \
    prepared_ = false;                                                                              \
    ird_->truncate(0);                                                                              \
    catalog_ = KaCatalogArgs{};                                                                     \
    catalog_.function = fn;                                                                         \
    catalog_.patterns = metadataId == SQL_FALSE

#define CATALOG_ARG(slot, p, l) \
    if (storeCatalogArg(catalog_.slot, p, l, true) != KA_OK) return entry.done(SQL_ERROR)

SQLRETURN BaseStatement::SQLTablesA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t, SQLSMALLINT tl,
                                    SQLCHAR* types, SQLSMALLINT typesLen) {
    CATALOG_BEGIN(SQL_API_SQLTABLES);
    CATALOG_ARG(catalog, c, cl);
    CATALOG_ARG(schema, s, sl);
    CATALOG_ARG(table, t, tl);
    std::optional<std::string> ty;
    // The table types pass through the fkTable slot as a non-identifier and are moved out at once,
    // so fkTable stays empty for row filtering.
    if (storeCatalogArg(catalog_.fkTable, types, typesLen, false) != KA_OK) return entry.done(SQL_ERROR);  // parsed below
    ty.swap(catalog_.fkTable);
    catalog_.tableTypes = ty ? tableTypeFlags(*ty, catalog_.tableTypesText) : 0;
    return entry.done(executeCatalog(SQL_API_SQLTABLES));
}

SQLRETURN BaseStatement::SQLColumnsA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t, SQLSMALLINT tl,
                                     SQLCHAR* col, SQLSMALLINT coll) {
    CATALOG_BEGIN(SQL_API_SQLCOLUMNS);
    CATALOG_ARG(catalog, c, cl);
    CATALOG_ARG(schema, s, sl);
    CATALOG_ARG(table, t, tl);
    CATALOG_ARG(column, col, coll);
    return entry.done(executeCatalog(SQL_API_SQLCOLUMNS));
}

SQLRETURN BaseStatement::SQLSpecialColumnsA(SQLUSMALLINT idType, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl,
                                            SQLCHAR* t, SQLSMALLINT tl, SQLUSMALLINT scope, SQLUSMALLINT nullable) {
    CATALOG_BEGIN(SQL_API_SQLSPECIALCOLUMNS);
    // The identifier type, scope and nullable arguments are checked before any argument is stored.
    if (idType != SQL_BEST_ROWID && idType != SQL_ROWVER) return entry.fail(kaErrColumnType);
    if (scope > SQL_SCOPE_SESSION) return entry.fail(kaErrScopeType);
    if (nullable != SQL_NO_NULLS && nullable != SQL_NULLABLE) return entry.fail(kaErrNullableType);
    if (t == nullptr) return entry.fail(kaErrNullPointer);
    CATALOG_ARG(catalog, c, cl);
    CATALOG_ARG(schema, s, sl);
    CATALOG_ARG(table, t, tl);
    catalog_.identifierType = idType;
    catalog_.scope = scope;
    catalog_.nullable = nullable;
    return entry.done(executeCatalog(SQL_API_SQLSPECIALCOLUMNS));
}

SQLRETURN BaseStatement::SQLStatisticsA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t, SQLSMALLINT tl,
                                        SQLUSMALLINT unique, SQLUSMALLINT accuracy) {
    CATALOG_BEGIN(SQL_API_SQLSTATISTICS);
    if (unique != SQL_INDEX_UNIQUE && unique != SQL_INDEX_ALL) return entry.fail(kaErrUniqueness);
    if (accuracy != SQL_ENSURE && accuracy != SQL_QUICK) return entry.fail(kaErrAccuracy);
    if (t == nullptr) return entry.fail(kaErrNullPointer);
    CATALOG_ARG(catalog, c, cl);
    CATALOG_ARG(schema, s, sl);
    CATALOG_ARG(table, t, tl);
    catalog_.unique = unique;
    catalog_.accuracy = accuracy;
    return entry.done(executeCatalog(SQL_API_SQLSTATISTICS));
}

SQLRETURN BaseStatement::SQLColumnPrivilegesA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
                                              SQLSMALLINT tl, SQLCHAR* col, SQLSMALLINT coll) {
    CATALOG_BEGIN(SQL_API_SQLCOLUMNPRIVILEGES);
    if (t == nullptr) return entry.fail(kaErrNullPointer);
    CATALOG_ARG(catalog, c, cl);
    CATALOG_ARG(schema, s, sl);
    CATALOG_ARG(table, t, tl);
    CATALOG_ARG(column, col, coll);
    return entry.done(executeCatalog(SQL_API_SQLCOLUMNPRIVILEGES));
}

SQLRETURN BaseStatement::SQLForeignKeysA(SQLCHAR* pc, SQLSMALLINT pcl, SQLCHAR* ps, SQLSMALLINT psl, SQLCHAR* pt,
                                         SQLSMALLINT ptl, SQLCHAR* fc, SQLSMALLINT fcl, SQLCHAR* fs, SQLSMALLINT fsl,
                                         SQLCHAR* ft, SQLSMALLINT ftl) {
    CATALOG_BEGIN(SQL_API_SQLFOREIGNKEYS);
    // Foreign keys need at least one of the two table names.
    if (pt == nullptr && ft == nullptr) return entry.fail(kaErrNullPointer);
    CATALOG_ARG(catalog, pc, pcl);
    CATALOG_ARG(schema, ps, psl);
    CATALOG_ARG(table, pt, ptl);
    CATALOG_ARG(fkCatalog, fc, fcl);
    CATALOG_ARG(fkSchema, fs, fsl);
    CATALOG_ARG(fkTable, ft, ftl);
    return entry.done(executeCatalog(SQL_API_SQLFOREIGNKEYS));
}

SQLRETURN BaseStatement::SQLPrimaryKeysA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
                                         SQLSMALLINT tl) {
    CATALOG_BEGIN(SQL_API_SQLPRIMARYKEYS);
    if (t == nullptr) return entry.fail(kaErrNullPointer);
    CATALOG_ARG(catalog, c, cl);
    CATALOG_ARG(schema, s, sl);
    CATALOG_ARG(table, t, tl);
    return entry.done(executeCatalog(SQL_API_SQLPRIMARYKEYS));
}

SQLRETURN BaseStatement::SQLProcedureColumnsA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* p,
                                              SQLSMALLINT pl, SQLCHAR* col, SQLSMALLINT coll) {
    CATALOG_BEGIN(SQL_API_SQLPROCEDURECOLUMNS);
    CATALOG_ARG(catalog, c, cl);
    CATALOG_ARG(schema, s, sl);
    CATALOG_ARG(procedure, p, pl);
    CATALOG_ARG(column, col, coll);
    return entry.done(executeCatalog(SQL_API_SQLPROCEDURECOLUMNS));
}

SQLRETURN BaseStatement::SQLProceduresA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* p,
                                        SQLSMALLINT pl) {
    CATALOG_BEGIN(SQL_API_SQLPROCEDURES);
    CATALOG_ARG(catalog, c, cl);
    CATALOG_ARG(schema, s, sl);
    CATALOG_ARG(procedure, p, pl);
    return entry.done(executeCatalog(SQL_API_SQLPROCEDURES));
}

SQLRETURN BaseStatement::SQLTablePrivilegesA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
                                             SQLSMALLINT tl) {
    CATALOG_BEGIN(SQL_API_SQLTABLEPRIVILEGES);
    CATALOG_ARG(catalog, c, cl);
    CATALOG_ARG(schema, s, sl);
    CATALOG_ARG(table, t, tl);
    return entry.done(executeCatalog(SQL_API_SQLTABLEPRIVILEGES));
}

// SQLGetTypeInfo: the connection's type table as a result the framework serves itself.
KaStatus BaseStatement::getTypeInfo(SQLSMALLINT type) {
    auto r = std::make_unique<KaFrameworkResult>();
    using C = KaFrameworkResult::Column;
    r->columns = {C{"TYPE_NAME", SQL_VARCHAR, 128, 0, SQL_NO_NULLS}, C{"DATA_TYPE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS},
                  C{"COLUMN_SIZE", SQL_INTEGER, 10, 0, SQL_NULLABLE}, C{"LITERAL_PREFIX", SQL_VARCHAR, 128, 0, SQL_NULLABLE},
                  C{"LITERAL_SUFFIX", SQL_VARCHAR, 128, 0, SQL_NULLABLE}, C{"CREATE_PARAMS", SQL_VARCHAR, 128, 0, SQL_NULLABLE},
                  C{"NULLABLE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS}, C{"CASE_SENSITIVE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS},
                  C{"SEARCHABLE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS}, C{"UNSIGNED_ATTRIBUTE", SQL_SMALLINT, 5, 0, SQL_NULLABLE},
                  C{"FIXED_PREC_SCALE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS}, C{"AUTO_UNIQUE_VALUE", SQL_SMALLINT, 5, 0, SQL_NULLABLE},
                  C{"LOCAL_TYPE_NAME", SQL_VARCHAR, 128, 0, SQL_NULLABLE}, C{"MINIMUM_SCALE", SQL_SMALLINT, 5, 0, SQL_NULLABLE},
                  C{"MAXIMUM_SCALE", SQL_SMALLINT, 5, 0, SQL_NULLABLE}, C{"SQL_DATA_TYPE", SQL_SMALLINT, 5, 0, SQL_NO_NULLS},
                  C{"SQL_DATETIME_SUB", SQL_SMALLINT, 5, 0, SQL_NULLABLE}, C{"NUM_PREC_RADIX", SQL_INTEGER, 10, 0, SQL_NULLABLE},
                  C{"INTERVAL_PRECISION", SQL_SMALLINT, 5, 0, SQL_NULLABLE}};
    bool odbc2 = conn_->env()->isOdbc2();
    // ODBC 2 callers see and ask for the old date and time numbers. Comparing both sides through
    // v2 lets an ODBC 2 caller's SQL_DATE match a row of SQL_TYPE_DATE.
    auto v2 = [&](SQLSMALLINT t) -> SQLSMALLINT {
        if (!odbc2) return t;
        return t == SQL_TYPE_DATE ? SQL_DATE : t == SQL_TYPE_TIME ? SQL_TIME : t == SQL_TYPE_TIMESTAMP ? SQL_TIMESTAMP : t;
    };
    using V = std::optional<std::string>;
    auto txt = [](const char* s) { return s ? V(s) : V(); };
    auto num = [](long long n, bool isNull = false) { return isNull ? V() : V(std::to_string(n)); };
    for (std::size_t i = 0; i < conn_->typeCount(); ++i) {
        const KaTypeInfoRow& t = conn_->typeTable()[i];
        if (type != SQL_ALL_TYPES && v2(t.sqlType) != v2(type)) continue;
        bool dt = t.sqlType == SQL_TYPE_DATE || t.sqlType == SQL_TYPE_TIME || t.sqlType == SQL_TYPE_TIMESTAMP;
        bool numeric = t.sqlType == SQL_DECIMAL || t.sqlType == SQL_NUMERIC || t.sqlType == SQL_INTEGER ||
                       t.sqlType == SQL_SMALLINT || t.sqlType == SQL_BIGINT || t.sqlType == SQL_TINYINT ||
                       t.sqlType == SQL_DOUBLE || t.sqlType == SQL_FLOAT || t.sqlType == SQL_REAL;
        // A negative unsigned attribute, auto-unique value or maximum scale, and a minimum scale
        // of -1, read as NULL. LOCAL_TYPE_NAME repeats TYPE_NAME. SQL_DATETIME_SUB is the type
        // less 90 for dates and times (SQL_TYPE_DATE, 91, gives 1) and NULL otherwise.
        // NUM_PREC_RADIX is 10 for numeric types only, and INTERVAL_PRECISION is always NULL.
        r->rows.push_back({txt(t.typeName), num(v2(t.sqlType)), num(t.columnSize), txt(t.literalPrefix),
                           txt(t.literalSuffix), txt(t.createParams), num(t.nullable), num(t.caseSensitive),
                           num(t.searchable), num(t.unsignedAttribute, t.unsignedAttribute < 0), num(t.fixedPrecScale),
                           num(t.autoUniqueValue, t.autoUniqueValue < 0), txt(t.typeName),
                           num(t.minimumScale, t.minimumScale == -1), num(t.maximumScale, t.maximumScale < 0),
                           num(dt ? SQL_DATETIME : t.sqlType), num(t.sqlType - 90, !dt),
                           num(10, !numeric), V()});
    }
    setFrameworkResult(std::move(r));
    return KA_OK;
}

SQLRETURN BaseStatement::SQLGetTypeInfo(SQLSMALLINT type) {
    STMT_ENTRY();
    if (state_ == stmtNeedData || state_ == stmtExecuting) return entry.fail(kaErrSequence);
    if (state_ == stmtCursorOpen || state_ == stmtPositioned) return entry.fail(kaErrCursorState);
    if (state_ != stmtAllocated && setToAllocatedState(SQL_DROP) != KA_OK) return entry.done(SQL_ERROR);
    prepared_ = false;
    if (getTypeInfo(type) != KA_OK) return entry.done(SQL_ERROR);
    kind = 3;
    // catalogFunction_ 0 means the type rows reach the application as they are, without the
    // SQLColumns size adjustment.
    catalogFunction_ = 0;
    described_ = true;
    rowsAffected = -1;
    state_ = stmtCursorOpen;
    getDataCol_ = -1;
    rowsetStart_ = rowsInSet_ = rowsFetchedTotal_ = 0;
    rowState_ = SQL_ROW_SUCCESS;
    rowStates_.clear();
    return entry.done(SQL_SUCCESS);
}

// ------------------------------------------------------------------------------------------- wide forms

// The Driver Manager maps wide calls to the ANSI ones before they reach a driver without wide entry points;
// these slots exist for the class model and answer that the driver does not support them.
#define WIDE_UNSUPPORTED(sig)                     \
    SQLRETURN BaseStatement::sig {                \
        STMT_ENTRY();                             \
        return entry.fail(kaErrNoDriverFunction); \
    }
WIDE_UNSUPPORTED(SQLColAttributeW(SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLLEN*))
WIDE_UNSUPPORTED(SQLColumnPrivilegesW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT))
WIDE_UNSUPPORTED(SQLColumnsW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT))
WIDE_UNSUPPORTED(SQLDescribeColW(SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*))
WIDE_UNSUPPORTED(SQLExecDirectW(SQLWCHAR*, SQLINTEGER))
WIDE_UNSUPPORTED(SQLForeignKeysW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT))
WIDE_UNSUPPORTED(SQLGetCursorNameW(SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*))
WIDE_UNSUPPORTED(SQLGetStmtAttrW(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*))
WIDE_UNSUPPORTED(SQLPrepareW(SQLWCHAR*, SQLINTEGER))
WIDE_UNSUPPORTED(SQLPrimaryKeysW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT))
WIDE_UNSUPPORTED(SQLProcedureColumnsW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT))
WIDE_UNSUPPORTED(SQLProceduresW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT))
WIDE_UNSUPPORTED(SQLSetCursorNameW(SQLWCHAR*, SQLSMALLINT))
WIDE_UNSUPPORTED(SQLSetStmtAttrW(SQLINTEGER, SQLPOINTER, SQLINTEGER))
WIDE_UNSUPPORTED(SQLSpecialColumnsW(SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT))
WIDE_UNSUPPORTED(SQLStatisticsW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT))
WIDE_UNSUPPORTED(SQLTablePrivilegesW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT))
WIDE_UNSUPPORTED(SQLTablesW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT))

// ProStatement: prepare with the PROGRESS rewrites, the description of result columns, parameters as
// PROGRESS values, open (committing statements without a result in auto-commit), sequential and numbered
// fetches, column data by PROGRESS type, and the catalog functions over the schema tables.
#include "pro.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Each call object here wraps one client function in invoke() so that execute() can run it against
// a connection's context; this one leaves the result-column count in count, which starts at 0.
struct ProColumnCountCall : ProClientCall {
    prosql_stmt* id;
    std::int32_t count = 0;
    explicit ProColumnCountCall(prosql_stmt* i) : id(i) {}
    std::int32_t invoke() override { return prosql_column_count(id, &count); }
};
// Fills the descriptor area da with the result columns of statement id.
struct ProDescribeColumnsCall : ProClientCall {
    prosql_stmt* id;
    prosql_da* da;
    ProDescribeColumnsCall(prosql_stmt* i, prosql_da* d) : id(i), da(d) {}
    std::int32_t invoke() override { return prosql_describe_columns(id, da); }
};
// Fills the descriptor area da with the parameter descriptions of statement id.
struct ProDescribeParamsCall : ProClientCall {
    prosql_stmt* id;
    prosql_da* da;
    ProDescribeParamsCall(prosql_stmt* i, prosql_da* d) : id(i), da(d) {}
    std::int32_t invoke() override { return prosql_describe_params(id, da); }
};
// Has the client write the statement's cursor name into the caller's buffer name.
struct ProCursorNameCall : ProClientCall {
    prosql_stmt* id;
    char* name;
    ProCursorNameCall(prosql_stmt* i, char* n) : id(i), name(n) {}
    std::int32_t invoke() override { return prosql_cursor_name(id, name); }
};
// Sets client option 1001 to 0; setStmtOption runs it when a keyset-driven cursor type is
// requested.
struct ProOptionCall : ProClientCall {
    std::int32_t invoke() override { return prosql_set_option(1001, 0); }
};
// Sets the client's time-out option to seconds; executePreparedStmt runs it before every open.
struct ProTimeoutCall : ProClientCall {
    std::int32_t seconds;
    explicit ProTimeoutCall(std::int32_t s) : seconds(s) {}
    std::int32_t invoke() override { return prosql_set_option(PROSQL_OPTION_TIMEOUT, seconds); }
};

}  // namespace

// The cursor takes the connection's current context, and the statement joins the connection's
// statement list so the connection can reach it later.
ProStatement::ProStatement(BaseConnection* conn) : BaseStatement(conn) {
    cursor_.context = static_cast<ProConnection*>(conn)->context();
    static_cast<ProConnection*>(conn)->addProStatement(this);
}

// The context is read again because it may have changed since construction; the client cursor is
// dropped only while a context exists, and the statement then leaves the connection's list.
ProStatement::~ProStatement() {
    cursor_.context = conn().context();
    if (cursor_.context) cursor_.drop();
    conn().removeProStatement(this);
}

// ---------------------------------------------------------------------------------------------- prepare

KaStatus ProStatement::prepareCompile(BaseSqlString& sql) {
    // The verb decides the rewrite: CREATE text goes through proRewriteCreateTable, and every
    // other verb goes through the array-name rewrite.
    std::string text = sql.makeCopy();
    int verb = sql.getVerb();
    if (verb == BaseSqlString::verbCreate) {
        text = proRewriteCreateTable(text);
    } else {
        text = proRewriteArrayNames(text, verb);
        // A SELECT on a read-only connection gets " FOR READ ONLY" appended, unless bit 0x10 of
        // flags is set.
        if (verb == BaseSqlString::verbSelect && !(flags & 0x10) && connection()->accessMode == SQL_MODE_READ_ONLY)
            text += " FOR READ ONLY";
    }
    // The rewritten text is kept so that prepareWithClient can prepare it again after
    // resetAfterTransaction has forgotten the cursor.
    text_ = text;
    prepared_ = true;
    forgotten_ = cursorLost_ = false;
    return prepareWithClient();
}

// Prepares text_ on the client, then rebuilds the column area, the parameter area and the cursor
// name. A failure at any step returns KA_FAIL and leaves the later parts unbuilt.
KaStatus ProStatement::prepareWithClient() {
    cursor_.context = conn().context();
    if (!cursor_.context) {
        addOdbcError(kaErrLinkFailure);
        return KA_FAIL;
    }
    // The cursor is marked closed before the new prepare, so fetches find no open cursor until
    // executePreparedStmt opens it.
    cursor_.isOpen = false;
    if (cursor_.prepare(text_) != KA_OK) return KA_FAIL;
    forgotten_ = false;
    ProColumnCountCall count(cursor_.id);
    if (count.execute(cursor_.context) != KA_OK) return KA_FAIL;
    columns_.reset();
    // The column area is created only when the count is positive, so a statement without a result
    // keeps columns_ null. executePreparedStmt and rowCount both rely on this.
    if (count.count > 0) {
        columns_ = std::make_unique<ProSqlda>(count.count);
        if (describeColumns() != KA_OK) return KA_FAIL;
    }
    params_.reset();
    pieces_.clear();
    if (int p = getNumParams(); p > 0) {
        params_ = std::make_unique<ProSqlda>(p);
        // pieces_ holds one pending string per parameter, where bindParam gathers SQLPutData
        // chunks until the last one arrives.
        pieces_.assign(static_cast<std::size_t>(p), std::string());
        ProDescribeParamsCall describe(cursor_.id, params_->area());
        if (describe.execute(cursor_.context) != KA_OK) return KA_FAIL;
        // The area's count is set to the number of markers after the describe call, whatever the
        // call wrote there.
        params_->area()->count = static_cast<std::int16_t>(p);
    }
    // The cursor name comes last, and its status becomes the status of the whole prepare.
    ProCursorNameCall name(cursor_.id, cursorName_);
    return name.execute(cursor_.context);
}

KaStatus ProStatement::describeColumns() {
    ProDescribeColumnsCall describe(cursor_.id, columns_->area());
    if (describe.execute(cursor_.context) != KA_OK) return KA_FAIL;
    // Clamps the described count to the area's size, so the area never claims more variables than
    // were allocated; for example, an area of 3 with a described count of 5 keeps 3.
    columns_->area()->count = static_cast<std::int16_t>(std::min<std::size_t>(columns_->size(),
                                                                              static_cast<std::size_t>(columns_->area()->count)));
    // an unnamed character expression is as long as the connection's MaxScalarLength says, in characters: its
    // buffer is the room of that many characters' UTF-8 text, as the server describes a column
    for (int i = 0; i < static_cast<int>(columns_->size()); ++i) {
        prosql_var& v = columns_->var(i);
        // For example, a MaxScalarLength of 100 and 3 described bytes per character give a length
        // of 300; the product is capped at 32767.
        if (v.type == PRO_CHARACTER && v.length == 8 && v.name[0] == '\0')
            v.length = static_cast<std::int32_t>(std::min<std::uint64_t>(
                std::uint64_t{conn().settings.maxScalarLength} * static_cast<unsigned>(conn().describedBytesPerCharacter),
                32767));
    }
    // Buffers are allocated only after the lengths are final, because the length fix above changes
    // their sizes.
    if (!columns_->allocBuffers()) return KA_FAIL;
    fillImplementationRows();
    return KA_OK;
}

// Each result column as an implementation row record: name, ODBC type and sizes by PROGRESS type.
void ProStatement::fillImplementationRows() {
    // With no column area, n is 0 and the records are sized to none.
    int n = columns_ ? static_cast<int>(columns_->size()) : 0;
    allocArrays(n, 1);
    const ProSettings& s = conn().settings;
    for (int i = 0; i < n; ++i) {
        BaseIRDRecord* r = getColumn(i + 1);
        if (!r) continue;
        const prosql_var& v = columns_->var(i);
        r->nullable = v.nullable ? SQL_NULLABLE : SQL_NO_NULLS;
        r->searchable = SQL_PRED_BASIC;
        // Label and base column name repeat the converted name; an empty name marks the record
        // SQL_UNNAMED.
        r->name = proColumnName(v.name, s.verifyKeywords);
        r->label = r->name;
        r->baseColumnName = r->name;
        r->unnamed = r->name.empty() ? SQL_UNNAMED : SQL_NAMED;
        r->caseSensitive = SQL_FALSE;
        r->scale = 0;
        r->precision = 0;
        switch (v.type) {
        case PRO_CHARACTER: {
            // The described length serves as length, octet length and display size alike.
            auto len = static_cast<std::uint32_t>(v.length);
            r->setConciseType(SQL_VARCHAR);
            r->length = len, r->octetLength = static_cast<SQLLEN>(len), r->displaySize = static_cast<SQLINTEGER>(len);
            r->searchable = SQL_PRED_SEARCHABLE;
            // Character comparisons count as case-sensitive only when the ansi setting is on.
            r->caseSensitive = s.ansi ? SQL_TRUE : SQL_FALSE;
            r->typeName = r->localTypeName = "CHARACTER";
            r->literalPrefix.assign(1, '\'');
            r->literalSuffix.assign(1, '\'');
            break;
        }
        case PRO_DECIMAL: {
            // A decimal of precision 20 and scale 10 is reported as FLOAT with 15 digits in 8
            // octets, rather than as DECIMAL.
            if (v.precision == 20 && v.scale == 10) {
                r->setConciseType(SQL_FLOAT);
                r->length = 15, r->precision = 15, r->numPrecRadix = 10, r->octetLength = 8, r->displaySize = 24;
                r->typeName = r->localTypeName = "FLOAT";
                break;
            }
            int p = v.precision, sc = v.scale;
            // An unnamed decimal expression is reported as DECIMAL(50,10) whatever was described.
            // Octet length and display size are the precision plus 2, so 50 gives 52.
            if (r->name.empty()) p = 50, sc = 10;
            r->setConciseType(SQL_DECIMAL);
            r->length = static_cast<SQLULEN>(p), r->precision = static_cast<SQLSMALLINT>(p),
            r->scale = static_cast<SQLSMALLINT>(sc), r->numPrecRadix = 10, r->octetLength = p + 2, r->displaySize = p + 2;
            r->typeName = r->localTypeName = "DECIMAL";
            break;
        }
        case PRO_INTEGER:
        case PRO_RECID:
            r->setConciseType(SQL_INTEGER);
            r->length = 10, r->precision = 10, r->numPrecRadix = 10, r->octetLength = 4, r->displaySize = 11;
            r->typeName = r->localTypeName = "INTEGER";
            break;
        case PRO_LOGICAL:
            r->setConciseType(SQL_BIT);
            r->length = 1, r->precision = 1, r->octetLength = 1, r->displaySize = 1;
            r->typeName = r->localTypeName = "LOGICAL";
            break;
        case PRO_DATE:
            r->setConciseType(SQL_TYPE_DATE);
            r->length = 10, r->octetLength = 6, r->displaySize = 10;
            r->typeName = r->localTypeName = "DATE";
            r->literalPrefix = "{d '", r->literalSuffix = "'}";
            break;
        // Any other type keeps the defaults set above: no concise type set, precision 0 and scale
        // 0.
        default: break;
        }
        connection()->toDriver(1, r->name.data(), static_cast<SQLLEN>(r->name.size()));
    }
}

// Rebuilds the implementation rows from the current column area; it asks the server nothing.
KaStatus ProStatement::calcNumResultCols() {
    fillImplementationRows();
    return KA_OK;
}

// Describing a parameter is not supported: the call always fails with a not-implemented error.
KaStatus ProStatement::doDescrParam(int, SQLSMALLINT&, SQLULEN&, SQLSMALLINT&, SQLSMALLINT&) {
    addOdbcError(kaErrNotImplemented);
    return KA_FAIL;
}

// Returns the name that prepareWithClient filled in; it is empty after either reset below.
const char* ProStatement::getDriverCursorName() { return cursorName_; }

// ---------------------------------------------------------------------------------------------- parameters

KaStatus ProStatement::bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) {
    // After a transaction has forgotten the cursor, the statement is prepared again so that
    // params_ and pieces_ exist before binding.
    if (forgotten_ && prepared_ && prepareWithClient() != KA_OK) return KA_FAIL;
    BaseIPDRecord* ip = getParam(param);
    if (!ip || !params_ || param < 1 || param > static_cast<int>(params_->size())) {
        addOdbcError(kaErrDescriptorIndex);
        return KA_FAIL;
    }
    int i = param - 1;
    std::string& pending = pieces_[static_cast<std::size_t>(i)];
    SQLSMALLINT sqlType = ip->conciseType;
    bool isText = sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_LONGVARCHAR ||
                  sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_WLONGVARCHAR;
    // First and middle chunks are only gathered as character text in pending, and a first chunk
    // drops what an earlier value left behind. The parameter area is written only at the last
    // chunk or on a single call.
    if (chunk == chunkFirst || chunk == chunkMiddle) {
        if (chunk == chunkFirst) pending.clear();
        return convertCToInternal(ip, value, length, itChar, pending);
    }
    prosql_var& v = params_->var(i);
    v.scale = 0, v.precision = 0, v.nullable = 1;
    // A null value is sent as NULL: indicator -1, a 1-byte buffer and length 0. The one exception
    // is a last chunk with text already pending, which goes on to send that text. The type becomes
    // CHARACTER for text types or when no type is set yet.
    if (value == nullptr || length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM) {
        if (chunk != chunkLast || pending.empty()) {
            params_->setIndicator(i, -1);
            if (isText || v.type == 0) v.type = PRO_CHARACTER;
            params_->setBuffer(i, 1);
            v.length = 0;
            return KA_OK;
        }
    }
    params_->setIndicator(i, 0);
    // For a last chunk, the pending text plus the converted tail is converted as SQL_C_CHAR text
    // to the target type, and pending is emptied. Any other call converts value directly.
    auto internal = [&](InternalType it, std::string& out) -> KaStatus {
        if (chunk == chunkLast) {
            std::string tail;
            // A null or absent last chunk adds no tail, so the pending text alone is used.
            if (value && length != SQL_NULL_DATA && convertCToInternal(ip, value, length, itChar, tail) != KA_OK)
                return KA_FAIL;
            std::string whole = pending + tail;
            pending.clear();
            if (it == itChar) {
                out = std::move(whole);
                return KA_OK;
            }
            return kaConvertCToInternal(SQL_C_CHAR, whole.data(), static_cast<SQLLEN>(whole.size()), it, out);
        }
        return convertCToInternal(ip, value, length, it, out);
    };
    std::string data;
    switch (sqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR: {
        if (internal(itChar, data) != KA_OK) return KA_FAIL;
        // the buffer holds the whole value, however long (a column size smaller than the value loses nothing)
        v.type = PRO_CHARACTER;
        v.length = static_cast<std::int32_t>(data.size());
        // The buffer gets one byte more than the text.
        params_->setBuffer(i, data.size() + 1);
        std::memcpy(params_->data(i), data.data(), data.size());
        return KA_OK;
    }
    case SQL_NUMERIC: case SQL_DECIMAL:
        // A NUMERIC or DECIMAL parameter whose column size is above 50 is refused; for example, a
        // size of 60 fails with a precision error.
        if (ip->length > 50) {
            addOdbcError(kaErrPrecision);
            return KA_FAIL;
        }
        [[fallthrough]];
    case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: case SQL_BIGINT: {
        bool floating = sqlType != SQL_NUMERIC && sqlType != SQL_DECIMAL && sqlType != SQL_BIGINT;
        if (floating) {
            // a floating value keeps its digits (the parameter's scale of 0 would round it away)
            std::string d;
            if (internal(itDouble, d) != KA_OK) return KA_FAIL;
            double x = 0;
            std::memcpy(&x, d.data(), std::min(sizeof x, d.size()));
            char buf[40];
            // Seventeen significant digits give the double back exactly; for example, 0.1 is sent
            // as "0.10000000000000001".
            std::snprintf(buf, sizeof buf, "%.17g", x);
            data = buf;
        } else if (internal(itNumericText, data) != KA_OK) {
            return KA_FAIL;
        }
        // Every numeric kind travels as CHARACTER text of at most 52 characters, in a 53-byte
        // buffer; longer text fails as out of range.
        if (data.size() > 52) {
            addOdbcError(kaErrOutOfRange) << data;
            return KA_FAIL;
        }
        v.type = PRO_CHARACTER;
        v.length = static_cast<std::int32_t>(data.size());
        params_->setBuffer(i, 53);
        std::memcpy(params_->data(i), data.data(), data.size());
        return KA_OK;
    }
    case SQL_INTEGER: case SQL_SMALLINT: case SQL_TINYINT: {
        // SMALLINT and TINYINT are widened through itLong, and its 4 bytes are copied as a
        // PROGRESS INTEGER.
        if (internal(itLong, data) != KA_OK) return KA_FAIL;
        v.type = PRO_INTEGER, v.length = 4;
        params_->setBuffer(i, 4);
        std::memcpy(params_->data(i), data.data(), 4);
        return KA_OK;
    }
    case SQL_TYPE_DATE: case SQL_TYPE_TIMESTAMP: case SQL_DATE: case SQL_TIMESTAMP: {
        if (internal(itTimestamp, data) != KA_OK) return KA_FAIL;
        SQL_TIMESTAMP_STRUCT ts{};
        std::memcpy(&ts, data.data(), std::min(sizeof ts, data.size()));
        // Only year, month and day are used, so any time part of a timestamp is dropped. The text
        // follows the intlDate setting and is cut to 12 characters in a 13-byte buffer.
        std::string text = proParamDate(ts.year, ts.month, ts.day, conn().settings.intlDate);
        v.type = PRO_DATE, v.length = 13;
        params_->setBuffer(i, 13);
        std::memcpy(params_->data(i), text.data(), std::min<std::size_t>(text.size(), 12));
        return KA_OK;
    }
    case SQL_BIT: {
        if (internal(itBit, data) != KA_OK) return KA_FAIL;
        v.type = PRO_LOGICAL, v.length = 1;
        params_->setBuffer(i, 1);
        // An empty conversion result is sent as 0.
        params_->data(i)[0] = data.empty() ? 0 : data[0];
        return KA_OK;
    }
    default:
        // Any other SQL type fails, with the type number in the message.
        addOdbcError(kaErrNotImplemented, 1217) << static_cast<int>(sqlType);
        return KA_FAIL;
    }
}

// ---------------------------------------------------------------------------------------------- execute

void ProStatement::cancelServerOp() {
    // no lock: the call being broken off holds the context's
    if (prosql_context* c = conn().context()) prosql_cancel(c);
}

// Clears the client's cancel state on the connection's context once the cancelled call has ended.
void ProStatement::endServerCancel() {
    if (prosql_context* c = conn().context()) prosql_cancel_reset(c);
}

KaStatus ProStatement::executePreparedStmt() {
    if (!prepared_) {
        addOdbcError(kaErrSequence);
        return KA_FAIL;
    }
    // A cursor forgotten at a transaction end is prepared again from text_ before it is opened.
    if (forgotten_ && prepareWithClient() != KA_OK) return KA_FAIL;
    noData_ = false;
    cursorLost_ = false;
    bool hasColumns = columns_ != nullptr;
    // the statement's query time-out bounds the run (0: no limit)
    ProTimeoutCall timeout(static_cast<std::int32_t>(std::min<SQLULEN>(queryTimeout, 4000000)));
    if (timeout.execute(cursor_.context) != KA_OK) return KA_FAIL;
    // Opening the cursor sets noData_ when the statement touched no rows.
    if (cursor_.open(params_.get(), hasColumns, noData_) != KA_OK) return KA_FAIL;
    if (hasColumns) {
        // the values are read now: expressions are described by what they hold
        if (describeColumns() != KA_OK) return KA_FAIL;
        return KA_OK;
    }
    // A statement without a result is committed at once in auto-commit mode. noData_ is saved
    // across the commit so that rowCount still reports it afterwards.
    if (connection()->autoCommit == SQL_AUTOCOMMIT_ON) {
        bool keep = noData_;
        if (conn().endTran(0) != KA_OK) return KA_FAIL;
        noData_ = keep;
    } else {
        // In manual-commit mode, the connection records that a transaction is open.
        conn().transactionPending = true;
    }
    return KA_OK;
}

KaStatus ProStatement::rowCount(SQLLEN& count) {
    // the client reports whether rows were touched, not how many: some rows is an unknown count
    count = columns_ || !prepared_ ? -1 : noData_ ? 0 : -1;
    return KA_OK;
}

KaStatus ProStatement::fetchRow(bool& found) {
    found = false;
    // An open cursor lost at a transaction end fails here until the statement is reset or prepared
    // again.
    if (cursorLost_) {
        addOdbcError(kaErrCursorState, 1218);
        return KA_FAIL;
    }
    // Without columns or an open cursor there is simply no row: found stays false and the call
    // succeeds.
    if (!columns_ || !cursor_.isOpen) return KA_OK;
    bool end = false;
    if (cursor_.fetch(*columns_, end) != KA_OK) return KA_FAIL;
    if (end) return KA_OK;
    found = true;
    return KA_OK;
}

KaStatus ProStatement::fetchRandomRow(SQLLEN row, bool& found, SQLSMALLINT) {
    found = false;
    if (cursorLost_) {
        addOdbcError(kaErrCursorState, 1218);
        return KA_FAIL;
    }
    if (!columns_ || !cursor_.isOpen) return KA_OK;
    std::string version = conn().serverVersion();
    // Deleted rows are checked only on servers for which proVersionBefore82A holds, and only when
    // the checkDeletedRows setting is on or SQLSetPos is running.
    bool check = proVersionBefore82A(version) && (conn().settings.checkDeletedRows || inSetPos_);
    int state = 0;
    if (cursor_.fetchAbsolute(*columns_, static_cast<std::int32_t>(row), state, check) != KA_OK) return KA_FAIL;
    // State 3 means no row at that number, as for row 9 of four.
    if (state == 3) return KA_OK;
    found = true;
    if (state == 1) {
        // The row keeps its place in the row set, but what the server returned is its successor's values.
        addOdbcWarning(kaErrRowError, 1219) << static_cast<long long>(row);
        reportRowState(SQL_ROW_DELETED);
        return KA_OK;
    }
    return KA_OK;
}

// inSetPos_ is raised only for the duration of the base call, so that fetchRandomRow checks
// deleted rows when SQLSetPos refetches.
KaStatus ProStatement::setPosition(SQLSETPOSIROW row) {
    inSetPos_ = true;
    KaStatus st = BaseStatement::setPosition(row);
    inSetPos_ = false;
    return st;
}

KaStatus ProStatement::getData(int col, SQLSMALLINT cType, BaseOutString& out) {
    if (!columns_ || col < 1 || col > static_cast<int>(columns_->size())) {
        addOdbcError(kaErrCursorState);
        return KA_FAIL;
    }
    int i = col - 1;
    const prosql_var& v = columns_->var(i);
    std::int32_t ind = columns_->indicator(i);
    if (ind == -1) return out.setNull();
    // A positive indicator adds a truncation warning, and the value is still converted.
    if (ind > 0) addOdbcWarning(kaErrTruncated);
    const char* data = columns_->data(i);
    switch (v.type) {
    case PRO_CHARACTER: {
        // The read is bounded by the described length plus one, and trailing spaces are trimmed
        // before conversion.
        std::string_view text = strRightTrim(std::string_view(data, strnlen(data, static_cast<std::size_t>(v.length) + 1)));
        return convertInternalToC(col, cType, out, text.data(), static_cast<SQLLEN>(text.size()), itChar);
    }
    case PRO_DECIMAL: {
        std::string_view text(data, strnlen(data, 53));
        return convertInternalToC(col, cType, out, text.data(), static_cast<SQLLEN>(text.size()), itNumericText);
    }
    case PRO_INTEGER:
    case PRO_RECID: return convertInternalToC(col, cType, out, data, 0, itLong);
    case PRO_LOGICAL: {
        // Any nonzero byte is read as 1.
        std::uint8_t b = data[0] ? 1 : 0;
        return convertInternalToC(col, cType, out, &b, 0, itBit);
    }
    case PRO_DATE: {
        std::string iso;
        bool tooLong = false;
        if (!proClientDateToIso(std::string_view(data, strnlen(data, 13)), conn().settings.intlDate, iso, &tooLong)) {
            // A date too long to read is reported as an overflow; any other unreadable date is a
            // format error. Both messages quote the raw text.
            addOdbcError(tooLong ? kaErrDatetimeOverflow : kaErrDatetimeFormat) << std::string(data, strnlen(data, 13));
            return KA_FAIL;
        }
        return convertInternalToC(col, cType, out, iso.data(), static_cast<SQLLEN>(iso.size()), itChar);
    }
    default:
        addOdbcError(kaErrGeneral, 1201) << static_cast<int>(v.type);
        return KA_FAIL;
    }
}

// ---------------------------------------------------------------------------------------------- state

KaStatus ProStatement::setToPreparedState() {
    // Closes the cursor but keeps the prepared text and areas, so the statement can be executed
    // again. Without a context, nothing is closed.
    cursor_.context = conn().context();
    cursorLost_ = false;
    return cursor_.context ? cursor_.close() : KA_OK;
}

// Goes further than the prepared state: it drops the name, both areas, the pending pieces, the
// text and the client cursor, so a new prepare is needed.
KaStatus ProStatement::setToAllocatedState(int) {
    if (setToPreparedState() != KA_OK) return KA_FAIL;
    cursorName_[0] = '\0';
    columns_.reset();
    params_.reset();
    pieces_.clear();
    prepared_ = forgotten_ = false;
    text_.clear();
    return cursor_.context ? cursor_.drop() : KA_OK;
}

void ProStatement::resetAfterTransaction() {
    // A cursor that was open becomes lost, so the next fetch fails. A prepared statement is marked
    // forgotten, so the next bind or execute prepares text_ again.
    cursorLost_ = cursor_.isOpen;
    cursorName_[0] = '\0';
    columns_.reset();
    cursor_.context = conn().context();
    cursor_.forget();
    forgotten_ = prepared_;
}

KaStatus ProStatement::setStmtOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) {
    // A keyset-driven cursor type first runs the client option call; the base class then records
    // the option either way.
    if (option == SQL_CURSOR_TYPE && value == SQL_CURSOR_KEYSET_DRIVEN && conn().context()) {
        ProOptionCall call;
        if (call.execute(conn().context()) != KA_OK) return KA_FAIL;
    }
    return BaseStatement::setStmtOption(option, value, extra);
}

KaStatus ProStatement::setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowset) {
    if (keyset != 0) {
        // Maps the SQLSetScrollOptions keyset value to the matching SQL_CURSOR_* value: static 3,
        // dynamic 2, keyset-driven 1, otherwise 0.
        SQLULEN type = keyset == SQL_SCROLL_STATIC ? 3 : keyset == SQL_SCROLL_DYNAMIC ? 2
                       : keyset == SQL_SCROLL_KEYSET_DRIVEN ? 1 : 0;
        // The value goes through this class's setStmtOption, so a keyset-driven request also runs
        // the client option call.
        if (setStmtOption(SQL_CURSOR_TYPE, type, -6) != KA_OK) return KA_FAIL;
    }
    return BaseStatement::setScrollOptions(concurrency, keyset, rowset);
}

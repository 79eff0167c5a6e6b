// SSStatement: the text run on a link of its own (a batch with the parameters' literals written in, or a
// remote procedure call), its results one after another with row counts, the columns described from
// DB-Library's column information and converted from the client's binary forms, and the catalog procedures
// run as language commands with their arguments quoted.
#include "ss.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

SSStatement::SSStatement(BaseConnection* c) : BaseStatement(c) { conn().statements_.push_back(this); }

SSStatement::~SSStatement() {
    if (detached_) return;
    auto& list = conn().statements_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    closeCursor();
    if (link_) conn().closeLink(link_);
}

void SSStatement::detach() {
    closeCursor();
    if (link_) conn().closeLink(link_);
    link_ = nullptr;
    pending_ = inRows_ = asyncPending_ = false;
    detached_ = true;
}

KaStatus SSStatement::allocIRD(BaseDescriptor** out) {
    auto d = std::make_unique<SS6IRD>(connection());
    if (!d->getRecord(0, true)) return KA_FAIL;
    *out = d.release();
    return KA_OK;
}
KaStatus SSStatement::allocIPD(BaseDescriptor** out) {
    auto d = std::make_unique<SS6IPD>(connection());
    if (!d->getRecord(0, true)) return KA_FAIL;
    *out = d.release();
    return KA_OK;
}
KaStatus SSStatement::allocCofC(BaseDescriptor** out) {
    *out = std::make_unique<SS6CofC>(connection()).release();
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- prepare

KaStatus SSStatement::prepareCompile(BaseSqlString& sql) {
    releaseResults();
    catalog_ = false;
    text_ = sql.text();
    int verb = sql.getVerb();
    if ((verb == BaseSqlString::verbCreate || verb == BaseSqlString::verbAlter) && !conn().gateway) {
        std::vector<unsigned> warnings;
        text_ = sybAddColumnNullability(text_, warnings);
        for (unsigned w : warnings) addOdbcWarning(kaErrWarning, w);
    }
    statementDatabase_ = conn().statementDatabase();
    procedureCall_ = returnStatusMarker_ = false;
    SybExecCheck call = sybCheckExecProcedureCall(text_);
    if (call.isCall) {
        returnStatusMarker_ = call.returnStatus;
        if (call.rpc) {
            procedureCall_ = true;
            procedure_ = call.procedure;
        } else {
            text_ = call.text;
            if (call.warn1219) addOdbcWarning(kaErrWarning, 1219);
        }
    }
    reading_ = readText(text_);
    executedEarly_ = false;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- parameters

namespace {
// A length or indicator of the application's: rows bound row-wise and packed may leave it unaligned.
SQLLEN loadLength(const SQLLEN* p, SQLLEN none) {
    if (!p) return none;
    SQLLEN v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
}  // namespace

KaStatus SSStatement::bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) {
    auto* ip = dynamic_cast<SS6IPDRecord*>(getParam(param));
    if (!ip) {
        addOdbcError(kaErrDescriptorIndex);
        return KA_FAIL;
    }
    if (!procedureCall_) return keepTextValue(*ip, value, length, chunk);
    if (chunk == chunkFirst) ip->value.clear();
    ip->isNull = length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM;
    ip->isDefault = length == SQL_DEFAULT_PARAM;
    ip->fmt = CS_DATAFMT{};
    ip->fmt.status = ip->parameterType == SQL_PARAM_INPUT ? CS_INPUTVALUE : CS_RETURN;
    InternalType it = itChar;
    int serverType;
    switch (ip->conciseType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
    // Decimal values go as their text, so that no digit is lost (as money, digits past the fourth decimal and
    // amounts from 922337203685477.5808 on would be).
    case SQL_NUMERIC: case SQL_DECIMAL:
        serverType = SYBCHAR;
        break;
    case SQL_INTEGER: case SQL_SMALLINT: case SQL_TINYINT: case SQL_BIT: serverType = SYBINT4, it = itLong; break;
    case SQL_FLOAT: case SQL_DOUBLE: case SQL_REAL: serverType = SYBFLT8, it = itDouble; break;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: serverType = SYBBINARY, it = itBinary; break;
    default: postFrameworkError(kaErrNotImplemented); return KA_FAIL;
    }
    ip->fmt.usertype = serverType;
    if (ip->isNull) return KA_OK;
    return keepPiece(*ip, value, length, chunk, it);
}

KaStatus SSStatement::keepPiece(SybIPDRecord& ip, const void* value, SQLLEN length, ParamBindChunkType chunk,
                                InternalType it) {
    const bool hexText = it == itBinary && ip.cType == SQL_C_CHAR;
    std::string piece;
    if (convertCToInternal(&ip, value, length, hexText ? itChar : it, piece) != KA_OK) return KA_FAIL;
    ip.value += piece;
    if (!hexText || chunk == chunkFirst || chunk == chunkMiddle) return KA_OK;
    std::string bytes;
    if (kaConvertCToInternal(SQL_C_CHAR, ip.value.data(), static_cast<SQLLEN>(ip.value.size()), itBinary, bytes) != KA_OK)
        return KA_FAIL;
    ip.value = std::move(bytes);
    return KA_OK;
}

// Values are written into the text at execution, from the application's buffers; a value given at execution
// time (SQLParamData and SQLPutData, in as many pieces as it takes) reaches only this call, so it is kept here,
// whole, in its internal form.
KaStatus SSStatement::keepTextValue(SS6IPDRecord& ip, const void* value, SQLLEN length, ParamBindChunkType chunk) {
    SQLLEN given = loadLength(ip.paramLen, 0);
    bool atExecution = given == SQL_DATA_AT_EXEC || given <= SQL_LEN_DATA_AT_EXEC_OFFSET;
    if (chunk == chunkFirst || chunk == chunkWhole) ip.value.clear();
    ip.longInText = atExecution;
    ip.isNull = length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM;
    if (!atExecution || ip.isNull) return KA_OK;
    return keepPiece(ip, value, length, chunk, textValueType(ip));
}

InternalType SSStatement::textValueType(const SS6IPDRecord& ip) {
    InternalType it = kaInternalTypeOfSql(ip.conciseType);
    if (it == itBinary || ip.cType == SQL_C_BINARY) return itBinary;
    if (it == itChar || it == itWChar || it == itDate || it == itTime || it == itTimestamp) return itChar;
    return itNumericText;
}

// The statement's text with its parameter values written in.
KaStatus SSStatement::substituteParams(std::string& text) {
    bool kept = false;
    for (int p = 1; p <= getNumParams(); ++p)
        if (auto* ip = dynamic_cast<SS6IPDRecord*>(getParam(p)); ip && ip->longInText) kept = true;
    if (!kept) return textualBindParam(text);
    // Some value came at execution time: every value is written from what this driver kept of it.
    bool failed = false;
    text = sybNameParameterMarkers(text, [&](int n) {
        auto* ip = dynamic_cast<SS6IPDRecord*>(getParam(n));
        if (!ip) {
            failed = true;
            return std::string("NULL");
        }
        if (!ip->longInText) {
            BaseRecord* a = apd()->getRecord(n, false);
            SQLLEN* ind = ip->paramIndicator;
            SQLLEN indicator = loadLength(ind, 0);
            if (!a || !ip->paramBuf || (ind && (indicator == SQL_NULL_DATA || indicator == SQL_DEFAULT_PARAM)))
                return std::string("NULL");
            SQLLEN len = loadLength(ip->paramLen, SQL_NTS);
            if (kaCTypeSize(ip->cType) > 0) len = kaCTypeSize(ip->cType);
            ip->value.clear();
            if (convertCToInternal(ip, ip->paramBuf, len, textValueType(*ip), ip->value) != KA_OK) {
                failed = true;
                return std::string("NULL");
            }
        } else if (ip->isNull) {
            return std::string("NULL");
        }
        InternalType it = textValueType(*ip);
        return sybValueLiteral(ip->value, it == itBinary, it == itNumericText);
    });
    return failed ? KA_FAIL : KA_OK;
}

KaStatus SSStatement::sendRpc() {
    if (dbrpcinit(link_, procedure_.c_str(), 0) != SUCCEED) return KA_FAIL;
    int first = returnStatusMarker_ ? 2 : 1;
    for (int p = first, last = sybLastSentParam(*this, first, getNumParams()); p <= last; ++p) {
        auto* ip = dynamic_cast<SS6IPDRecord*>(getParam(p));
        if (!ip) {
            addOdbcError(kaErrCountField);
            return KA_FAIL;
        }
        int type = ip->fmt.usertype ? ip->fmt.usertype : SYBCHAR;
        if (dbrpcparam(link_, nullptr, ip->fmt.status == CS_RETURN ? DBRPCRETURN : 0, type, -1,
                       ip->isNull ? -1 : static_cast<DBINT>(ip->value.size()),
                       ip->isNull ? nullptr : reinterpret_cast<const BYTE*>(ip->value.data())) != SUCCEED)
            return KA_FAIL;
    }
    if (dbrpcsend(link_) != SUCCEED || dbsqlok(link_) != SUCCEED) return KA_FAIL;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- execution

KaStatus SSStatement::acquireStatementLink() {
    bool manual = connection()->autoCommit == SQL_AUTOCOMMIT_OFF && !conn().twoPhaseCommit;
    if (manual) {
        // One transaction, one link: the statements of a connection in manual-commit mode share the link that
        // carries its transaction. On links of their own, each with a transaction of its own, one statement's
        // locks would hold up the next one's work on the same data until the server's lock wait gave up, and
        // none would see the tables and rows the others made. A catalog statement reads there too (it begins
        // no transaction of its own), so that it lists what the transaction made; while another statement's
        // rows are still to be read on that link it reads on a link outside the transaction instead.
        for (SSStatement* s : conn().statements_) {
            if (s == this || !s->link_ || !conn().inTransaction(s->link_) || s->link_ == link_) continue;
            if (s->holdsRows()) {
                if (catalog_) break;
                addOdbcError(60, 1203);  // its rows are still to be read on that link
                return KA_FAIL;
            }
            s->releaseResults();  // what is left are the counts of statements that have run
            if (link_) conn().releaseLink(link_, false);
            link_ = std::exchange(s->link_, nullptr);
            break;
        }
    }
    if (catalog_ && !manual && link_ && conn().inTransaction(link_)) {
        // a catalog statement reads on a link outside the transaction: the one it had stays in it
        conn().releaseLink(link_, false);
        link_ = nullptr;
    }
    if (!link_) {
        link_ = conn().acquireLink(catalog_ && !manual);
        if (!link_) return KA_FAIL;
    }
    while (dbdead(link_)) {
        conn().closeLink(link_);
        link_ = conn().openLink();
        if (!link_) return KA_FAIL;
    }
    dbsetuserdata(link_, &severityWord);
    if (!conn().charConv.empty()) {
        if (!sybIsPlainName(conn().charConv)) {
            addOdbcError(kaErrAttrValue, 1226) << "CharConv" << conn().charConv;
            return KA_FAIL;
        }
        BaseErrorList swallowed;
        KaErrorScope scope(&swallowed);
        conn().runOnLink(link_, "SET CHARCONV (" + conn().charConv + ")");
    }
    if (connection()->autoCommit == SQL_AUTOCOMMIT_OFF && !catalog_ && conn().beginSSTransaction(link_) != KA_OK)
        return KA_FAIL;
    return KA_OK;
}

void SSStatement::releaseResults() {
    if (link_ && pending_) conn().drainLink(link_);
    pending_ = inRows_ = false;
}

KaStatus SSStatement::executePreparedStmt() {
    if (asyncPending_) return resumeAsync();
    if (executedEarly_) {
        executedEarly_ = false;
        return KA_OK;
    }
    if (procedureCall_ || getNumParams() == 0) return executeText(text_, reading_);
    std::string text = text_;
    if (substituteParams(text) != KA_OK) return KA_FAIL;
    return executeText(text, reading_);
}

SSStatement::TextReading SSStatement::readText(std::string_view text) {
    return {ssVerb(text), ssCurrentOfCursor(text)};
}

KaStatus SSStatement::executeText(const std::string& text, const TextReading& reading) {
    held_.clear();
    trailingMessages_ = false;
    releaseResults();
    closeCursor();
    const std::string& cursorName = reading.currentOf;
    if (!cursorName.empty()) {
        auto* owner = dynamic_cast<SSStatement*>(connection()->findStmtByCursorName(cursorName));
        if (!owner || !owner->cursor_) {
            addOdbcError(kaErrCursorState) << cursorName;
            return KA_FAIL;
        }
        if (owner->positionedChange(text) != KA_OK) return KA_FAIL;
        affectedRows_ = 1;
        return allocArrays(0, 1);
    }
    if (acquireStatementLink() != KA_OK) return KA_FAIL;
    const char* current = dbname(link_);
    if (!statementDatabase_.empty() && statementDatabase_ != (current ? current : "") &&
        conn().useDatabase(link_, statementDatabase_) != KA_OK)
        return KA_FAIL;
    severityWord = 0;
    affectedRows_ = -1;
    const std::string& verb = reading.verb;
    if (conn().scrollable && cursorType != SQL_CURSOR_FORWARD_ONLY && verb == "SELECT" && !procedureCall_ && !catalog_) {
        if (ssKeysetQuery(text)) return openCursor(text);
        // an aggregate's or a grouping's rows have no keys to be read again by: they come forward only
        if (BaseStatement::setStmtOption(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, 0) != KA_OK) return KA_FAIL;
        addOdbcWarning(kaErrOptionChanged);
    }
    bool dml = verb == "DELETE" || verb == "INSERT" || verb == "UPDATE";
    bool sent;
    dbsettime(static_cast<int>(queryTimeout));  // 0: no limit
    // SQLCancel from another thread breaks off what is sent from here on, also one made earlier in the function
    decltype(calls_)::Call running(calls_, link_);
    if (procedureCall_) {
        sent = sendRpc() == KA_OK;
    } else {
        // the server reads the statements of a batch separated by ";"
        std::string batch = text;
        if (conn().queryRowCount && dml) batch += "; SELECT @@ROWCOUNT";
        if (dbcmd(link_, batch.c_str()) != SUCCEED) return KA_FAIL;
        if (verb == "SELECT" && !catalog_) {
            // A SELECT's row limit and long-value size go with it, as options of its batch (ROWCOUNT 0: no limit).
            std::string rows = std::to_string(maxRows), size = std::to_string(maxLength ? maxLength : 2147483647);
            optionResults_ = 0;
            if (dbsetopt(link_, DBROWCOUNT, rows.c_str(), 0) == SUCCEED) ++optionResults_;
            if (dbsetopt(link_, DBTEXTSIZE, size.c_str(), 0) == SUCCEED) ++optionResults_;
            std::string limit = std::to_string(maxLength ? maxLength : 2147483646);
            dbsetopt(link_, DBTEXTLIMIT, limit.c_str(), 0);
        }
        if (asyncEnable == SQL_ASYNC_ENABLE_ON && !catalog_) {
            // Only sent: the framework reports SQL_STILL_EXECUTING and asks again until the results are ready.
            if (dbsqlsend(link_) != SUCCEED) return KA_FAIL;
            pending_ = asyncPending_ = true;
            asyncDml_ = dml;
            stillExecuting = true;
            return KA_OK;
        }
        sent = dbsqlexec(link_) == SUCCEED;
    }
    pending_ = sent;
    if (!sent) {
        closeIfSevere();
        return KA_FAIL;
    }
    return finishExecute(dml);
}

KaStatus SSStatement::resumeAsync() {
    if (!link_) {
        asyncPending_ = false;
        return KA_FAIL;
    }
    if (!dbdataready(link_)) {
        stillExecuting = true;
        return KA_OK;
    }
    asyncPending_ = false;
    if (dbsqlok(link_) != SUCCEED) {
        pending_ = false;
        closeIfSevere();
        return KA_FAIL;
    }
    return finishExecute(asyncDml_);
}

KaStatus SSStatement::finishExecute(bool dml) {
    KaStatus rc = takeResult();
    if (rc == KA_OK && conn().queryRowCount && dml && !procedureCall_) {
        // the count comes as the one row of the SELECT that follows
        if (dbresults(link_) == SUCCEED && dbnextrow(link_) == REG_ROW) {
            BYTE* d = dbdata(link_, 1);
            if (d && dbcoltype(link_, 1) == SYBINT4) {
                DBINT n;
                std::memcpy(&n, d, sizeof n);
                affectedRows_ = n;
            }
            dbcanquery(link_);
        }
        rc = describeResult();
    }
    if (rc != KA_OK) closeIfSevere();
    return rc;
}

// A client error of severity 8 or more leaves the link unusable: it is closed, and the next execution starts
// on a fresh one.
void SSStatement::closeIfSevere() {
    if (severityWord < 8 || !link_) return;
    conn().closeLink(link_);
    link_ = nullptr;
    pending_ = inRows_ = false;
}

KaStatus SSStatement::takeResult() {
    inRows_ = false;
    RETCODE rc = dbresults(link_);
    // the results of the options sent ahead of a SELECT are not the application's
    while (rc == SUCCEED && optionResults_ > 0 && dbnumcols(link_) == 0) {
        --optionResults_;
        rc = dbresults(link_);
    }
    optionResults_ = 0;
    if (const char* changed = dbchange(link_)) {
        conn().setDatabase(changed);
        connection()->currentCatalog = changed;
    }
    if (rc == FAIL) {
        pending_ = false;
        return KA_FAIL;
    }
    if (rc == NO_MORE_RESULTS) {
        pending_ = false;
        finishResults();
        return allocArrays(0, 1);
    }
    if (dbnumcols(link_) == 0) {
        affectedRows_ = dbcount(link_);
        return describeResult();
    }
    inRows_ = true;
    return describeResult();
}

KaStatus SSStatement::describeResult() { return describeColumns(inRows_ ? dbnumcols(link_) : 0, false); }

namespace {
// Whether two columns of the server's are described alike (all that describing a result's column reads of it).
bool describedAlike(const DBCOL& a, const DBCOL& b) {
    return std::strcmp(a.Name, b.Name) == 0 && a.Type == b.Type && a.UserType == b.UserType &&
           a.MaxLength == b.MaxLength && a.Precision == b.Precision && a.Scale == b.Scale &&
           a.VarLength == b.VarLength && a.Null == b.Null && a.Updatable == b.Updatable && a.Identity == b.Identity;
}

std::atomic<std::uint64_t> g_descriptions{0};  // numbers the statements' descriptions, process-wide
}  // namespace

// A statement executed again mostly gets the same columns: a result of rows whose columns the server gives as it
// gave those of the last one this statement described, into records that description wrote, keeps them as they
// are.
bool SSStatement::describedAsBefore(int n) {
    if (n == 0 || numResultCols() != n || lastColumns_.size() != static_cast<std::size_t>(n)) return false;
    for (int c = 1; c <= n; ++c) {
        auto* r = dynamic_cast<SS6IRDRecord*>(getColumn(c));
        DBCOL col{};
        col.SizeOfStruct = sizeof col;
        if (!r || r->describedBy != lastDescription_ || dbcolinfo(link_, CI_REGULAR, c, 0, &col) != SUCCEED ||
            !describedAlike(col, lastColumns_[static_cast<std::size_t>(c - 1)]))
            return false;
    }
    return true;
}

KaStatus SSStatement::describeColumns(int n, bool fromCursor) {
    const std::vector<const char*>* names = catalog_ ? sybCatalogNames(catalogFunction_) : nullptr;
    const bool plainRows = !names && !fromCursor;
    if (plainRows && describedAsBefore(n)) return allocArrays(n, 1);
    lastColumns_.clear();
    lastDescription_ = plainRows ? ++g_descriptions : 0;
    // A catalog result has ODBC's layout: columns the server's procedure does not give are there, NULL (all of
    // them, without rows, when the procedure found nothing to answer with a result set).
    int shown = names ? std::max(n, static_cast<int>(names->size())) : n;
    if (allocArrays(shown, 1) != KA_OK) return KA_FAIL;
    // The server's column each column is read from (0: none, NULL): a catalog result of an older layout has
    // some elsewhere.
    catalogSource_ = sybCatalogSources(names && !fromCursor ? catalogFunction_ : 0, shown, n, [this](int item) {
        const char* name = dbcolname(link_, item);
        return std::string(name ? name : "");
    });
    for (int c = 1; c <= shown; ++c) {
        if (catalogSource_[static_cast<std::size_t>(c)] != 0) continue;
        BaseIRDRecord* r = getColumn(c);
        if (!r) return KA_FAIL;
        r->name = r->label = (*names)[static_cast<std::size_t>(c - 1)];
        r->setConciseType(SQL_VARCHAR);
        r->typeName = "varchar";
        r->length = 128, r->octetLength = 128, r->displaySize = 128;
        r->nullable = SQL_NULLABLE;
    }
    for (int c = 1; c <= shown; ++c) {
        int from = catalogSource_[static_cast<std::size_t>(c)];
        if (from == 0) continue;
        auto* r = dynamic_cast<SS6IRDRecord*>(getColumn(c));
        DBCOL col{};
        col.SizeOfStruct = sizeof col;
        if (!r || (fromCursor ? dbcursorcolinfo(cursor_, from, &col) : dbcolinfo(link_, CI_REGULAR, from, 0, &col)) !=
                      SUCCEED)
            return KA_FAIL;
        CS_DATAFMT fmt{};
        std::size_t len = std::strlen(col.Name);
        std::memcpy(fmt.name, col.Name, len);
        fmt.namelen = static_cast<CS_INT>(len);
        struct Map {
            int server;
            CS_INT client;
        };
        static const Map kMap[] = {
            {SYBCHAR, CS_CHAR_TYPE}, {SYBVARCHAR, CS_VARCHAR_TYPE}, {SYBBINARY, CS_BINARY_TYPE},
            {SYBVARBINARY, CS_VARBINARY_TYPE}, {SYBTEXT, CS_TEXT_TYPE}, {SYBIMAGE, CS_IMAGE_TYPE},
            {SYBINT1, CS_TINYINT_TYPE}, {SYBINT2, CS_SMALLINT_TYPE}, {SYBINT4, CS_INT_TYPE}, {SYBREAL, CS_REAL_TYPE},
            {SYBFLT8, CS_FLOAT_TYPE}, {SYBBIT, CS_BIT_TYPE}, {SYBDATETIME, CS_DATETIME_TYPE},
            {SYBDATETIME4, CS_DATETIME4_TYPE}, {SYBMONEY, CS_MONEY_TYPE}, {SYBMONEY4, CS_MONEY4_TYPE},
            {SYBNUMERIC, CS_NUMERIC_TYPE}, {SYBDECIMAL, CS_DECIMAL_TYPE},
        };
        fmt.datatype = CS_VARCHAR_TYPE;
        for (const Map& m : kMap)
            if (m.server == col.Type) fmt.datatype = m.client;
        if (col.Type == SYBCHAR && col.VarLength) fmt.datatype = CS_VARCHAR_TYPE;
        if (col.Type == SYBBINARY && col.VarLength) fmt.datatype = CS_VARBINARY_TYPE;
        fmt.maxlength = col.MaxLength;
        fmt.precision = col.Precision;
        fmt.scale = col.Scale;
        fmt.usertype = col.UserType;
        fmt.status = (col.Null ? CS_CANBENULL : 0) | (col.Identity ? CS_IDENTITY : 0);
        sybDescribeColumn(*r, fmt);
        // SQL Server's own names: identity columns, the timestamp type, bits that hold no NULL
        if (col.Identity) r->typeName = r->localTypeName = r->typeName + " identity";
        if (col.Type == SYBBIT) r->nullable = SQL_NO_NULLS;
        if (col.Type == SYBBINARY && col.UserType == 80) {
            r->typeName = r->localTypeName = "timestamp";
            r->setConciseType(col.Null ? SQL_BINARY : SQL_VARBINARY);
        }
        r->updatable = col.Updatable == 0 ? SQL_ATTR_READONLY : col.Updatable == 1 ? SQL_ATTR_WRITE
                                                                                      : SQL_ATTR_READWRITE_UNKNOWN;
        if (fromCursor) {
            r->baseTableName = r->tableName = col.TableName;
            cursorTypes_.push_back(col.Type);
        }
        if (names && static_cast<std::size_t>(c) <= names->size())
            r->name = r->label = (*names)[static_cast<std::size_t>(c - 1)];
        r->describedBy = lastDescription_;
        if (plainRows) lastColumns_.push_back(col);
    }
    return KA_OK;
}

void SSStatement::finishResults() {
    if (!link_) return;
    // The OUTPUT parameters, in order, to the application's buffers of the output and input/output markers.
    int k = 0;
    for (int p = returnStatusMarker_ ? 2 : 1; p <= getNumParams() && k < dbnumrets(link_); ++p) {
        BaseRecord* ip = getParam(p);
        if (!ip || ip->parameterType == SQL_PARAM_INPUT) continue;
        ++k;
        BYTE* data = dbretdata(link_, k);
        if (!data) {
            writeOutputParam(p, nullptr, 0, itChar);
            continue;
        }
        int type = dbrettype(link_, k);
        if (type == SYBBINARY || type == SYBVARBINARY || type == SYBIMAGE) {
            writeOutputParam(p, data, dbretlen(link_, k), itBinary);
            continue;
        }
        std::string text(8192, '\0');
        DBINT n = dbconvert(link_, type, data, dbretlen(link_, k), SYBCHAR, reinterpret_cast<BYTE*>(text.data()),
                            static_cast<DBINT>(text.size()));
        if (n < 0) continue;
        SQL_TIMESTAMP_STRUCT ts;
        if ((type == SYBDATETIME || type == SYBDATETIME4) &&
            ssParseServerDate(std::string_view(text.data(), static_cast<std::size_t>(n)), ts)) {
            writeOutputParam(p, &ts, sizeof ts, itTimestamp);  // from the server's "Mmm dd yyyy" text
            continue;
        }
        bool character = type == SYBCHAR || type == SYBVARCHAR || type == SYBTEXT;
        writeOutputParam(p, text.data(), n, character ? itChar : itNumericText);
    }
    // The return status goes to parameter 1 when the application bound it, in the C type it was bound as.
    if (!returnStatusMarker_ || !dbhasretstat(link_)) return;
    std::int32_t status = dbretstatus(link_);
    writeOutputParam(1, &status, sizeof status, itLong);
}

KaStatus SSStatement::calcNumResultCols() {
    if (inRows_ || catalog_) return describeResult();
    if (cursor_) return KA_OK;  // an open keyset cursor described its columns when it opened
    if (trailingMessages_) return allocArrays(0, 1);
    const std::string& verb = reading_.verb;
    // Describing runs the statement, or its probe, to its results within the call, asynchronous or not: the
    // description has no still-executing state, and a batch only sent would be described as no columns.
    struct Synchronous {
        SQLULEN& mode;
        SQLULEN saved;
        ~Synchronous() { mode = saved; }
    } synchronous{asyncEnable, std::exchange(asyncEnable, SQLULEN{SQL_ASYNC_ENABLE_OFF})};
    if (!executedEarly_ && getNumParams() == 0 && (verb == "SELECT" || procedureCall_) && !catalog_) {
        // described before execution: executed now, its results kept for the execute that follows
        if (executeText(text_, reading_) != KA_OK) return KA_FAIL;
        executedEarly_ = true;
        return KA_OK;
    }
    if (!executedEarly_ && !cursor_ && getNumParams() > 0 && verb == "SELECT" && !procedureCall_ && !catalog_) {
        // described before execution with its parameters unknown: run with NULL for every marker and the
        // condition 0=1, its columns described; SQLExecute runs it with the values
        if (executeText(sybDescribeProbe(text_)) != KA_OK)
            return KA_FAIL;
        releaseResults();
        closeCursor();
        return KA_OK;
    }
    return allocArrays(0, 1);
}

KaStatus SSStatement::moreResults(bool& more) {
    more = false;
    held_.post();
    trailingMessages_ = false;
    if (!link_ || !pending_) return KA_OK;
    if (inRows_) {
        if (conn().cancelBehaviour == 1) dbcanquery(link_);
        else while (dbnextrow(link_) == REG_ROW) {
        }
    }
    affectedRows_ = -1;
    inRows_ = false;
    RETCODE rc = dbresults(link_);
    if (rc == NO_MORE_RESULTS) {
        pending_ = false;
        finishResults();
        // messages that followed the last result (a PRINT at a procedure's end) come as one more result without
        // columns, so that the application can read them
        more = trailingMessages_ = sybPostedCount() > 0;
        return more ? describeResult() : KA_OK;
    }
    if (rc != SUCCEED) {
        if (severityWord >= 8) {
            conn().closeLink(link_);
            link_ = nullptr;
        }
        pending_ = false;
        // a procedure that raised an error fails at its end; the error itself may have come with an earlier result
        BaseErrorList* list = KaErrorKeeper::current();
        if (list && !list->hasErrors()) addOdbcError(kaErrGeneral, 1212) << text_.substr(0, 60);
        return KA_FAIL;
    }
    more = true;
    if (dbnumcols(link_) == 0) affectedRows_ = dbcount(link_);
    else inRows_ = true;
    return describeResult();
}

KaStatus SSStatement::rowCount(SQLLEN& count) {
    count = affectedRows_;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- fetch

KaStatus SSStatement::fetchRow(bool& found) {
    found = false;
    if (!link_ || !inRows_) return KA_OK;
    std::size_t before = sybPostedCount();
    for (;;) {
        int rc = dbnextrow(link_);
        if (rc == NO_MORE_ROWS) {
            inRows_ = false;
            held_.holdFrom(before);
            return KA_OK;
        }
        if (rc != REG_ROW) {
            if (dbdead(link_)) postFrameworkError(kaErrLinkFailure);
            return KA_FAIL;
        }
        if (catalog_ && catalogFunction_ == SQL_API_SQLGETTYPEINFO && dbnumcols(link_) >= 2 && dbdata(link_, 2)) {
            // the national character types are not offered
            BYTE* name = dbdata(link_, 1);
            std::string n = name ? std::string(reinterpret_cast<char*>(name), static_cast<std::size_t>(dbdatlen(link_, 1)))
                                 : std::string();
            if (n == "nchar" || n == "nvarchar") continue;
        }
        found = true;
        return KA_OK;
    }
}

KaStatus SSStatement::getData(int col, SQLSMALLINT cType, BaseOutString& out) {
    if (cursor_) {
        if (col < 1 || col > cursorColumns_) {
            addOdbcError(kaErrDescriptorIndex);
            return KA_FAIL;
        }
        auto k = static_cast<std::size_t>(col - 1);
        std::size_t at = k * kBufferRows + rowIndex_;
        return convertValue(col, cursorTypes_[k], cursorData_[at], cursorLengths_[at], cType, out);
    }
    if (!link_ || col < 1 || col > numResultCols()) {
        addOdbcError(kaErrDescriptorIndex);
        return KA_FAIL;
    }
    int from = col;
    if (catalog_) {
        // the catalog's value rules: what the server's procedure does not give, or gives otherwise
        from = static_cast<std::size_t>(col) < catalogSource_.size() ? catalogSource_[static_cast<std::size_t>(col)] : 0;
        if (from == 0 || from > dbnumcols(link_) || (qualifierList_ && col > 1)) return out.setNull();
        if (catalogFunction_ == SQL_API_SQLSPECIALCOLUMNS && (col == 1 || col == 8)) {
            if (col == 1 && catalogArgs().identifierType == SQL_ROWVER) return out.setNull();
            std::int16_t v = col == 1 ? SQL_SCOPE_SESSION : SQL_PC_NOT_PSEUDO;
            return convertInternalToC(col, cType, out, &v, sizeof v, itShort);
        }
        // a gateway's catalog pads names with blanks: every text of SQLTables and the owner of SQLStatistics
        // lose them
        int type = dbcoltype(link_, from);
        const BYTE* data = dbdata(link_, from);
        auto trimmed = [&](int item) {
            const BYTE* d = dbdata(link_, item);
            if (!d) return std::string_view();
            auto len = static_cast<std::size_t>(std::max<DBINT>(dbdatlen(link_, item), 0));
            return strRightTrim(std::string_view(reinterpret_cast<const char*>(d), len));
        };
        if (conn().gateway && data && (type == SYBCHAR || type == SYBVARCHAR) &&
            (catalogFunction_ == SQL_API_SQLTABLES || (catalogFunction_ == SQL_API_SQLSTATISTICS && col == 2))) {
            // the owner of a synonym's row is returned empty
            std::size_t typeFrom = catalogSource_.size() > 4 ? static_cast<std::size_t>(catalogSource_[4]) : 0;
            if (catalogFunction_ == SQL_API_SQLTABLES && col == 2 && typeFrom > 0 &&
                static_cast<int>(typeFrom) <= dbnumcols(link_) && trimmed(static_cast<int>(typeFrom)) == "SYNONYM")
                return convertValue(col, type, data, 0, cType, out);
            return convertValue(col, type, data, static_cast<DBINT>(trimmed(from).size()), cType, out);
        }
    }
    return convertValue(col, dbcoltype(link_, from), dbdata(link_, from), dbdatlen(link_, from), cType, out);
}

// Converts one value of a server type (its bytes in the client's binary form) into the application's type.
KaStatus SSStatement::convertValue(int col, int type, const BYTE* data, DBINT length, SQLSMALLINT cType,
                                   BaseOutString& out) {
    auto* r = dynamic_cast<SS6IRDRecord*>(getColumn(col));
    if (!r) {
        addOdbcError(kaErrDescriptorIndex);
        return KA_FAIL;
    }
    if (!data) return out.setNull();
    InternalType it = itChar;
    std::string value;

    switch (type) {
    case SYBDATETIME: {
        DBDATETIME dt;
        std::memcpy(&dt, data, sizeof dt);
        SQL_TIMESTAMP_STRUCT ts = ssDecodeDatetime(dt.dtdays, dt.dttime);
        it = itTimestamp, value.assign(reinterpret_cast<const char*>(&ts), sizeof ts);
        break;
    }
    case SYBDATETIME4: {
        DBDATETIM4 dt;
        std::memcpy(&dt, data, sizeof dt);
        SQL_TIMESTAMP_STRUCT ts = ssDecodeDatetime4(dt.numdays, dt.nummins);
        it = itTimestamp, value.assign(reinterpret_cast<const char*>(&ts), sizeof ts);
        break;
    }
    case SYBMONEY: {
        DBMONEY m;
        std::memcpy(&m, data, sizeof m);
        it = itNumericText, value = ssMoneyText(static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.mnyhigh)) << 32) | m.mnylow));
        break;
    }
    case SYBMONEY4: {
        DBMONEY4 m;
        std::memcpy(&m, data, sizeof m);
        it = itNumericText, value = ssMoneyText(m.mny4);
        break;
    }
    case SYBNUMERIC:
    case SYBDECIMAL: {
        char text[100] = {};
        DBINT n = dbconvert(link_, type, data, length, SYBCHAR, reinterpret_cast<BYTE*>(text), sizeof text - 1);
        if (n < 0) {
            addOdbcError(kaErrInvalidCast);
            return KA_FAIL;
        }
        it = itNumericText, value.assign(text, static_cast<std::size_t>(n));
        break;
    }
    case SYBINT1: {
        std::int16_t v = *data;
        it = itShort, value.assign(reinterpret_cast<const char*>(&v), sizeof v);
        break;
    }
    case SYBBIT: it = itBit, value.assign(1, *data ? 1 : 0); break;
    case SYBINT2: it = itShort, value.assign(reinterpret_cast<const char*>(data), 2); break;
    case SYBINT4: it = itLong, value.assign(reinterpret_cast<const char*>(data), 4); break;
    case SYBREAL: it = itFloat, value.assign(reinterpret_cast<const char*>(data), 4); break;
    case SYBFLT8: it = itDouble, value.assign(reinterpret_cast<const char*>(data), 8); break;
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE:
        it = itBinary, value.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(std::max(length, 0)));
        // a fixed binary column is padded with zero bytes to its declared length
        if (type == SYBBINARY && cType == SQL_C_BINARY && value.size() < r->length && r->length < 8000)
            value.resize(r->length, '\0');
        break;
    default:
        value.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(std::max(length, 0)));
        // A date kept as text in the server's default form reads into a date, time or timestamp
        if (cType == SQL_C_TYPE_TIMESTAMP || cType == SQL_C_TIMESTAMP || cType == SQL_C_TYPE_DATE ||
            cType == SQL_C_DATE || cType == SQL_C_TYPE_TIME || cType == SQL_C_TIME) {
            SQL_TIMESTAMP_STRUCT ts;
            if (ssParseServerDate(value, ts)) {
                it = itTimestamp, value.assign(reinterpret_cast<const char*>(&ts), sizeof ts);
                break;
            }
        }
        // a fixed character column's value arrives blank-padded to its declared characters (its described length
        // is the bytes they may take, so padding to it would add blanks)
        break;
    }
    if (catalog_ && it == itLong && (r->name == "DATA_TYPE" || r->name == "SQL_DATA_TYPE") &&
        !connection()->env()->isOdbc2()) {
        // the server reports datetime as 11; ODBC 3 names it 93 (and 9 in SQL_DATA_TYPE)
        std::int32_t v;
        std::memcpy(&v, value.data(), sizeof v);
        if (v == SQL_TIMESTAMP) v = r->name == "DATA_TYPE" ? SQL_TYPE_TIMESTAMP : SQL_DATETIME;
        value.assign(reinterpret_cast<const char*>(&v), sizeof v);
    }
    if (catalog_) sybCatalogValue(r->name, catalogFunction_, connection()->env()->isOdbc2(), it, value);
    return convertInternalToC(col, cType, out, value.data(), static_cast<SQLLEN>(value.size()), it);
}

// ---------------------------------------------------------------------------------------------- state

KaStatus SSStatement::setToPreparedState() {
    held_.clear();
    trailingMessages_ = false;
    releaseResults();
    closeCursor();
    executedEarly_ = false;
    affectedRows_ = -1;
    if (link_ && connection()->autoCommit == SQL_AUTOCOMMIT_OFF) {
        conn().releaseLink(link_, false);
        link_ = nullptr;
    }
    return KA_OK;
}

KaStatus SSStatement::setToAllocatedState(int option) {
    setToPreparedState();
    // With auto-commit on the link stays with the statement, ready for its next execution; a freed statement
    // gives it back.
    if (link_ && (option != 0 || connection()->autoCommit == SQL_AUTOCOMMIT_OFF)) {
        conn().releaseLink(link_, false);
        link_ = nullptr;
    }
    procedureCall_ = returnStatusMarker_ = false;
    return KA_OK;
}

void SSStatement::cancelServerOp() { calls_.cancel(); }
void SSStatement::endServerCancel() { calls_.endFunction(); }

KaStatus SSStatement::cancelAsyncOp() {
    asyncPending_ = false;
    if (!link_) return KA_OK;
    if (conn().cancelBehaviour == 2) {
        conn().closeLink(link_);
        link_ = nullptr;
    } else {
        dbcancel(link_);
    }
    pending_ = inRows_ = false;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- catalog

KaStatus SSStatement::runCatalog(const std::optional<std::string>& qualifier, std::string text, int function) {
    releaseResults();
    catalog_ = true;
    qualifierList_ = false;
    catalogFunction_ = function;
    procedureCall_ = returnStatusMarker_ = false;
    text = ssFinishCatalogText(std::move(text));
    if (acquireStatementLink() != KA_OK) return KA_FAIL;
    std::string db = qualifier && !qualifier->empty() ? *qualifier : conn().statementDatabase();
    const char* current = dbname(link_);
    if (!db.empty() && db != (current ? current : "")) {
        // A qualifier that names no usable database gives an empty result, not an error.
        BaseErrorList swallowed;
        KaErrorScope scope(&swallowed);
        if (conn().useDatabase(link_, db) != KA_OK) {
            conn().releaseLink(link_, false);
            link_ = nullptr;
            return allocArrays(0, 1);
        }
    }
    statementDatabase_ = db;
    return executeText(text);
}

namespace {
using Arg = std::optional<std::string>;
// The application's argument for a parameter of the procedure (an identifier escaped where it takes a pattern).
Arg taken(std::string_view procedure, const char* parameter, const KaCatalogArgs& a, const Arg& value) {
    return sybCatalogArgument(procedure, parameter, value, !a.patterns);
}

// The table's name ("%" when none), owner and qualifier for the procedure; through a gateway by position.
void tableArgs(std::string& t, const KaCatalogArgs& a, bool positional, std::string_view procedure) {
    ssAppendCatalogArg(t, "table_name", a.table ? taken(procedure, "table_name", a, a.table) : Arg("%"), false,
                       positional);
    ssAppendCatalogArg(t, "table_owner", taken(procedure, "table_owner", a, a.schema), false, positional);
    ssAppendCatalogArg(t, "table_qualifier", taken(procedure, "table_qualifier", a, a.catalog), false, positional);
}
}  // namespace

KaStatus SSStatement::executeTables(const BaseInString&) {
    const KaCatalogArgs& a = catalogArgs();
    auto isAll = [](const Arg& s) { return s && *s == "%"; };
    auto isEmpty = [](const Arg& s) { return s && s->empty(); };
    if (isAll(a.catalog) && isEmpty(a.schema) && isEmpty(a.table)) {
        // the qualifier list: the databases' names as TABLE_CAT, the rest NULL
        KaStatus rc = runCatalog(std::nullopt, "exec sp_databases", SQL_API_SQLTABLES);
        qualifierList_ = true;
        return rc;
    }
    if (isEmpty(a.catalog) && isAll(a.schema) && isEmpty(a.table))
        return runCatalog(std::nullopt, "exec sp_tables '','%',''", SQL_API_SQLTABLES);
    if (isEmpty(a.catalog) && isEmpty(a.schema) && isEmpty(a.table) && a.tableTypesText == "%") {
        auto r = std::make_unique<KaFrameworkResult>();
        for (const char* n : {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"})
            r->columns.push_back({n, SQL_VARCHAR, 128, 0, SQL_NULLABLE});
        // a gateway's server has synonyms and aliases as well
        std::vector<const char*> types = {"SYSTEM TABLE", "TABLE", "VIEW"};
        if (conn().gateway) types = {"ALIAS", "SYNONYM", "SYSTEM TABLE", "TABLE", "VIEW"};
        for (const char* t : types)
            r->rows.push_back({std::nullopt, std::nullopt, std::nullopt, t, std::nullopt});
        setFrameworkResult(std::move(r));
        return KA_OK;
    }
    std::string t = "exec sp_tables ";
    bool gw = conn().gateway;
    if (gw) {  // a gateway's procedure takes "%" for an empty name or qualifier
        KaCatalogArgs g = a;
        if (isEmpty(g.table)) g.table = "%";
        if (isEmpty(g.catalog)) g.catalog = "%";
        tableArgs(t, g, true, "sp_tables");
    } else {
        tableArgs(t, a, false, "sp_tables");
    }
    if (!a.tableTypesText.empty() && a.tableTypesText != "%")
        ssAppendCatalogArg(t, "table_type", sybTableTypeList(a.tableTypesText), false, gw);
    return runCatalog(a.catalog, t, SQL_API_SQLTABLES);
}

KaStatus SSStatement::runTableCatalog(const char* procedure, int function,
                                      std::initializer_list<std::pair<const char*, std::optional<std::string>>> extra) {
    const KaCatalogArgs& a = catalogArgs();
    std::string t = std::string("exec ") + procedure + " ";
    tableArgs(t, a, conn().gateway, procedure);
    for (const auto& [name, value] : extra)
        ssAppendCatalogArg(t, name, taken(procedure, name, a, value), false, conn().gateway);
    return runCatalog(a.catalog, t, function);
}

KaStatus SSStatement::executeColumns() {
    return runTableCatalog("sp_columns", SQL_API_SQLCOLUMNS, {{"column_name", catalogArgs().column}});
}

KaStatus SSStatement::executeStatistics(SQLUSMALLINT unique) {
    // a gateway's procedure takes "0" for unique indexes only and "1" for all
    bool unique1 = unique == SQL_INDEX_UNIQUE;
    return runTableCatalog("sp_statistics", SQL_API_SQLSTATISTICS,
                           {{"is_unique", std::string(conn().gateway ? (unique1 ? "0" : "1") : (unique1 ? "Y" : "N"))}});
}

KaStatus SSStatement::executeSpecial(bool& handled) {
    handled = true;
    // Every scope asks the server: the key it answers is valid for the session, so it serves the current row
    // and the transaction as well (its SCOPE reads SQL_SCOPE_SESSION, see getData).
    if (conn().gateway) {  // a gateway's procedure takes the identifier type as a number, first
        const KaCatalogArgs& a = catalogArgs();
        std::string t = "exec sp_special_columns ";
        ssAppendCatalogArg(t, "col_type", std::to_string(a.identifierType), true, true);
        tableArgs(t, a, true, "sp_special_columns");
        return runCatalog(a.catalog, t, SQL_API_SQLSPECIALCOLUMNS);
    }
    return runTableCatalog("sp_special_columns", SQL_API_SQLSPECIALCOLUMNS,
                           {{"col_type", std::string(catalogArgs().identifierType == SQL_ROWVER ? "V" : "R")}});
}

KaStatus SSStatement::executePrimary() { return runTableCatalog("sp_pkeys", SQL_API_SQLPRIMARYKEYS, {}); }

KaStatus SSStatement::executeTablePriv() {
    if (runTableCatalog("sp_table_privileges", SQL_API_SQLTABLEPRIVILEGES, {}) != KA_OK) return KA_FAIL;
    const char* sixth = link_ && inRows_ ? dbcolname(link_, 6) : nullptr;
    if (!sixth || !sybOlderPrivilegeLayout(dbnumcols(link_), sixth)) return KA_OK;
    // The older layout: its rows read as text, each flag that is set a row of its own.
    std::vector<SybTextRow> rows;
    int rc;
    while ((rc = dbnextrow(link_)) == REG_ROW) {
        SybTextRow row;
        for (int c = 1; c <= 9; ++c) {
            const BYTE* data = dbdata(link_, c);
            auto len = static_cast<std::size_t>(std::max<DBINT>(dbdatlen(link_, c), 0));
            if (!data) {
                row.emplace_back();
            } else if (dbcoltype(link_, c) == SYBINT4) {
                DBINT v;
                std::memcpy(&v, data, sizeof v);
                row.emplace_back(std::to_string(v));
            } else {
                row.emplace_back(strRightTrim(std::string_view(reinterpret_cast<const char*>(data), len)));
            }
        }
        rows.push_back(std::move(row));
    }
    if (rc == FAIL) return KA_FAIL;
    inRows_ = false;
    releaseResults();
    setFrameworkResult(sybPrivilegeFlagRows(rows));
    return KA_OK;
}

KaStatus SSStatement::executeColPriv() {
    return runTableCatalog("sp_column_privileges", SQL_API_SQLCOLUMNPRIVILEGES, {{"column_name", catalogArgs().column}});
}

KaStatus SSStatement::getTypeInfo(SQLSMALLINT type) {
    // the server knows datetime as 11
    std::string text = "exec sp_datatype_info";
    if (type != SQL_ALL_TYPES) {
        text.push_back(' ');
        text.append(std::to_string(type == SQL_TYPE_TIMESTAMP ? SQL_TIMESTAMP : type));
    }
    return runCatalog(std::nullopt, text, SQL_API_SQLGETTYPEINFO);
}

KaStatus SSStatement::executeForeign() {
    const KaCatalogArgs& a = catalogArgs();
    std::string t = "exec sp_fkeys ";
    ssAppendCatalogArg(t, "pktable_name", a.table, false, conn().gateway);
    ssAppendCatalogArg(t, "pktable_owner", a.schema, false, conn().gateway);
    ssAppendCatalogArg(t, "pktable_qualifier", a.catalog, false, conn().gateway);
    ssAppendCatalogArg(t, "fktable_name", a.fkTable, false, conn().gateway);
    ssAppendCatalogArg(t, "fktable_owner", a.fkSchema, false, conn().gateway);
    ssAppendCatalogArg(t, "fktable_qualifier", a.fkCatalog, false, conn().gateway);
    return runCatalog(a.catalog ? a.catalog : a.fkCatalog, t, SQL_API_SQLFOREIGNKEYS);
}

KaStatus SSStatement::executeProcedures() {
    const KaCatalogArgs& a = catalogArgs();
    std::string t = "exec sp_stored_procedures ";
    // a gateway's procedure takes no arguments: it lists every procedure
    if (!conn().gateway) {
        ssAppendCatalogArg(t, "sp_name", taken("sp_stored_procedures", "sp_name", a, a.procedure));
        ssAppendCatalogArg(t, "sp_owner", taken("sp_stored_procedures", "sp_owner", a, a.schema));
        ssAppendCatalogArg(t, "sp_qualifier", taken("sp_stored_procedures", "sp_qualifier", a, a.catalog));
    }
    return runCatalog(a.catalog, t, SQL_API_SQLPROCEDURES);
}

KaStatus SSStatement::executeProcCols() {
    const KaCatalogArgs& a = catalogArgs();
    std::string t = "exec sp_sproc_columns ";
    const char* const procedure = "sp_sproc_columns";
    bool gw = conn().gateway;
    ssAppendCatalogArg(t, "procedure_name", taken(procedure, "procedure_name", a, a.procedure), false, gw);
    ssAppendCatalogArg(t, "procedure_owner", taken(procedure, "procedure_owner", a, a.schema), false, gw);
    ssAppendCatalogArg(t, "procedure_qualifier", taken(procedure, "procedure_qualifier", a, a.catalog), false, gw);
    ssAppendCatalogArg(t, "column_name", taken(procedure, "column_name", a, a.column), false, gw);
    return runCatalog(a.catalog, t, SQL_API_SQLPROCEDURECOLUMNS);
}

// ---------------------------------------------------------------------------------------------- scrollable cursor

KaStatus SSStatement::openCursor(const std::string& text) {
    int asked = concurrency == SQL_CONCUR_LOCK ? CUR_LOCKCC : concurrency == SQL_CONCUR_ROWVER ? CUR_OPTCC
              : concurrency == SQL_CONCUR_VALUES ? CUR_OPTCCVAL : CUR_READONLY;
    std::fill(std::begin(cursorStatus_), std::end(cursorStatus_), 0);
    cursor_ = dbcursoropen(link_, text.c_str(), CUR_KEYSET, asked, kBufferRows, cursorStatus_);
    if (!cursor_) return KA_FAIL;
    DBCURSORINFO info{};
    info.SizeOfStruct = sizeof info;
    if (dbcursorinfoex(cursor_, &info) != SUCCEED) {
        closeCursor();
        return KA_FAIL;
    }
    if ((info.Type & CU_READONLY) && asked != CUR_READONLY) addOdbcWarning(2, 1215);
    cursorColumns_ = static_cast<int>(info.TotCols);
    auto cells = static_cast<std::size_t>(cursorColumns_) * kBufferRows;
    cursorData_.assign(cells, nullptr);
    cursorLengths_.assign(cells, 0);
    cursorTypes_.clear();
    rowIndex_ = 0;
    blockStart_ = blockNext_ = blockEnd_ = 0;
    for (int c = 1; c <= cursorColumns_; ++c) {
        std::size_t first = static_cast<std::size_t>(c - 1) * kBufferRows;
        dbcursorbind(cursor_, c, NOBIND, 0, &cursorLengths_[first], reinterpret_cast<BYTE*>(&cursorData_[first]));
    }
    affectedRows_ = static_cast<SQLLEN>(info.TotRows);
    return describeColumns(cursorColumns_, true);
}

void SSStatement::closeCursor() {
    if (!cursor_) return;
    dbcursorclose(cursor_);
    cursor_ = nullptr;
    cursorData_.clear();
    cursorLengths_.clear();
    cursorTypes_.clear();
    cursorColumns_ = 0;
    rowIndex_ = 0;
    blockStart_ = blockNext_ = blockEnd_ = 0;
}

KaStatus SSStatement::getNumRows(SQLLEN& rows) {
    if (!cursor_) return BaseStatement::getNumRows(rows);
    DBCURSORINFO info{};
    info.SizeOfStruct = sizeof info;
    if (dbcursorinfoex(cursor_, &info) != SUCCEED) return KA_FAIL;
    rows = static_cast<SQLLEN>(info.TotRows);
    return KA_OK;
}

KaStatus SSStatement::startRowsetFetch(SQLLEN firstRow, SQLULEN rows) {
    if (!cursor_) return KA_OK;
    blockNext_ = 0;
    // The row set must fit the client buffer with a row to spare.
    if (rows >= kBufferRows) {
        addOdbcError(kaErrAttrValue, 1232) << static_cast<long long>(rows);
        return KA_FAIL;
    }
    SQLLEN total = 0;
    if (firstRow < 1 || getNumRows(total) != KA_OK || firstRow > total) return KA_OK;
    if (dbcursorfetchex(cursor_, FETCH_RANDOM, static_cast<DBINT>(firstRow), static_cast<DBINT>(rows), 0) != SUCCEED)
        return KA_FAIL;
    blockStart_ = blockNext_ = firstRow;
    blockEnd_ = firstRow + static_cast<SQLLEN>(std::min<SQLULEN>(rows, static_cast<SQLULEN>(total - firstRow + 1)));
    return KA_OK;
}

KaStatus SSStatement::fetchRandomRow(SQLLEN row, bool& found, SQLSMALLINT orientation) {
    found = false;
    if (!cursor_) return BaseStatement::fetchRandomRow(row, found, orientation);
    if (blockNext_ != 0 && row == blockNext_ && row < blockEnd_) {
        // the next row of the row set read in one block
        ++blockNext_;
    } else {
        // a single row (SQLSetPos reads its row afresh), into buffer row 0
        blockNext_ = 0;
        SQLLEN total = 0;
        if (getNumRows(total) != KA_OK) return KA_FAIL;
        if (row < 1 || row > total) return KA_OK;
        if (dbcursorfetchex(cursor_, FETCH_RANDOM, static_cast<DBINT>(row), 1, 0) != SUCCEED) return KA_FAIL;
        blockStart_ = row;
        blockEnd_ = row + 1;
    }
    rowIndex_ = static_cast<unsigned>(row - blockStart_);
    DBINT status = cursorStatus_[rowIndex_];
    if (status & FTC_MISSING) {
        // the row of this key was deleted since the cursor was opened: it keeps its place, without values
        found = true;
        reportRowState(SQL_ROW_DELETED);
        return KA_OK;
    }
    found = (status & FTC_SUCCEED) != 0;
    return KA_OK;
}

KaStatus SSStatement::cursorOperation(int op, const char* values, const std::string& what) {
    if (dbcursor(cursor_, op, static_cast<int>(rowIndex_) + 1, nullptr, values) != SUCCEED) {
        BaseErrorList* list = KaErrorKeeper::current();
        if (!list || !list->hasErrors()) addOdbcError(kaErrGeneral, 1212) << what;
        return KA_FAIL;
    }
    return KA_OK;
}

KaStatus SSStatement::positionedChange(const std::string& text) {
    // The operation is the statement's verb (a DELETE of a table named update_log is still a delete).
    std::string verb = ssVerb(text);
    int op = verb == "UPDATE" ? CRS_UPDATE : verb == "DELETE" ? CRS_DELETE : 0;
    if (!op) {
        addOdbcError(kaErrSyntax, 1212) << text;
        return KA_FAIL;
    }
    if (!(cursorStatus_[rowIndex_] & FTC_SUCCEED)) {
        addOdbcError(kaErrCursorState);
        return KA_FAIL;
    }
    return cursorOperation(op, text.c_str(), text);
}

KaStatus SSStatement::deleteRow(SQLSETPOSIROW row) {
    if (!cursor_) return BaseStatement::deleteRow(row);
    // the row asked for is read into the cursor's buffer first
    if (setPosition(row == 0 ? 1 : row) != KA_OK) return KA_FAIL;
    return cursorOperation(CRS_DELETE, nullptr, "delete");
}

KaStatus SSStatement::setStmtOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) {
    if (option == SQL_ATTR_CURSOR_TYPE && value != SQL_CURSOR_FORWARD_ONLY) {
        // Only keyset-driven cursors, and only with EnableScrollableCursors.
        SQLULEN type = conn().scrollable ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_FORWARD_ONLY;
        if (type != value) addOdbcWarning(kaErrOptionChanged);
        return BaseStatement::setStmtOption(option, type, extra);
    }
    return BaseStatement::setStmtOption(option, value, extra);
}

KaStatus SSStatement::boundValuesClause(SQLULEN index, std::string& clause, bool insert) {
    std::string names, values;
    BaseDescriptor& a = *ard();
    for (int c = 1; c <= numResultCols(); ++c) {
        BaseRecord* b = a.getRecord(c, false);
        BaseIRDRecord* r = getColumn(c);
        if (!b || !r || !b->dataPtr) continue;
        SQLSMALLINT cType = b->conciseType == SQL_C_DEFAULT ? kaDefaultCType(r->conciseType) : b->conciseType;
        SQLLEN elem = kaCTypeSize(cType) > 0 ? kaCTypeSize(cType) : b->octetLength;
        auto at = [&](auto* base, SQLLEN size) -> decltype(base) {
            if (!base) return nullptr;
            auto* p = reinterpret_cast<char*>(base);
            if (a.bindOffsetPtr) p += *a.bindOffsetPtr;
            p += a.bindType == SQL_BIND_BY_COLUMN ? static_cast<SQLLEN>(index) * size : static_cast<SQLLEN>(index * a.bindType);
            return reinterpret_cast<decltype(base)>(p);
        };
        const char* data = at(static_cast<char*>(b->dataPtr), elem);
        SQLLEN* ind = at(b->indicatorPtr, static_cast<SQLLEN>(sizeof(SQLLEN)));
        SQLLEN* len = at(b->octetLengthPtr, static_cast<SQLLEN>(sizeof(SQLLEN)));
        if (ind && *ind == SQL_COLUMN_IGNORE) continue;
        if (!sybIsPlainName(r->baseColumnName)) {
            addOdbcError(kaErrGeneral, 1212) << r->baseColumnName;
            return KA_FAIL;
        }
        std::string literal;
        if (ind && *ind == SQL_NULL_DATA) {
            literal = "NULL";
        } else {
            SQLLEN n = len ? *len : (kaCTypeSize(cType) > 0 ? kaCTypeSize(cType) : SQL_NTS);
            InternalType it = kaInternalTypeOfSql(r->conciseType);
            std::string value;
            if (it == itBinary || cType == SQL_C_BINARY) {
                if (kaConvertCToInternal(cType, data, n, itBinary, value) != KA_OK) return KA_FAIL;
                literal = "0x" + hexify(value.data(), value.size());
            } else {
                bool number = it != itChar && it != itWChar && it != itDate && it != itTime && it != itTimestamp;
                if (kaConvertCToInternal(cType, data, n, number ? itNumericText : itChar, value, -1) != KA_OK)
                    return KA_FAIL;
                literal = number ? value : strCopyQuoted(value);
            }
        }
        if (insert) {
            names += (names.empty() ? "" : ", ") + r->baseColumnName;
            values += (values.empty() ? "" : ", ") + literal;
        } else {
            clause += (clause.empty() ? "SET " : ", ") + r->baseColumnName + " = " + literal;
        }
    }
    if (insert && !names.empty()) clause = "(" + names + ") VALUES (" + values + ")";
    if (clause.empty()) {
        addOdbcError(kaErrGeneral, 1212) << "no bound column";
        return KA_FAIL;
    }
    return KA_OK;
}

KaStatus SSStatement::updateRow(SQLSETPOSIROW row) {
    if (!cursor_) return BaseStatement::updateRow(row);
    std::string clause;
    SQLSETPOSIROW r = row == 0 ? 1 : row;
    if (boundValuesClause(r - 1, clause) != KA_OK || setPosition(r) != KA_OK) return KA_FAIL;
    return cursorOperation(CRS_UPDATE, clause.c_str(), clause);
}

KaStatus SSStatement::insertRow(SQLSETPOSIROW row) {
    if (!cursor_) return BaseStatement::insertRow(row);
    std::string clause;
    if (boundValuesClause(row == 0 ? 0 : row - 1, clause, true) != KA_OK) return KA_FAIL;
    return cursorOperation(CRS_INSERT, clause.c_str(), clause);
}

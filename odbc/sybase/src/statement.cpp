// SybStatement: preparation as dynamic SQL or direct execution, parameters in CT-Library formats, the command
// (language, RPC, dynamic execute, cursor), the results loop with row counts and return status, further
// result sets, describing and fetching columns, long data in column order, and the catalog calls as RPCs.
#include "syb.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// Runs `f` when the scope ends, however it ends.
template <class F>
struct AtExit {
    F f;
    ~AtExit() { f(); }
};
template <class F>
AtExit(F) -> AtExit<F>;

// The bytes a column needs in a row buffer.
std::size_t bufferSize(const CS_DATAFMT& f) {
    switch (f.datatype) {
    case CS_TINYINT_TYPE: case CS_BIT_TYPE: return 1;
    case CS_SMALLINT_TYPE: return 2;
    case CS_INT_TYPE: case CS_REAL_TYPE: case CS_MONEY4_TYPE: case CS_DATETIME4_TYPE: return 4;
    case CS_FLOAT_TYPE: case CS_MONEY_TYPE: case CS_DATETIME_TYPE: return 8;
    case CS_NUMERIC_TYPE: case CS_DECIMAL_TYPE: return sizeof(CS_NUMERIC);
    }
    return static_cast<std::size_t>(std::clamp<CS_INT>(f.maxlength, 1, 1 << 20));
}


}  // namespace

SybStatement::SybStatement(BaseConnection* c) : BaseStatement(c) { conn().statements_.push_back(this); }

SybStatement::~SybStatement() {
    if (detached_) return;
    auto& list = conn().statements_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (cmd_) {
        ct_cancel(nullptr, cmd_, CS_CANCEL_ALL);
        ct_cmd_drop(cmd_);
        cmd_ = nullptr;
    }
    releaseStatementConnection();
}

CS_CONNECTION* SybStatement::link() const { return own_ ? own_ : conn().link(); }

void SybStatement::detach() {
    if (cmd_) {
        ct_cancel(nullptr, cmd_, CS_CANCEL_ALL);
        ct_cmd_drop(cmd_);
        cmd_ = nullptr;
    }
    if (own_) {
        ct_close(own_, CS_FORCE_CLOSE);
        ct_con_drop(own_);
        own_ = nullptr;
    }
    detached_ = true;
}

KaStatus SybStatement::acquireStatementConnection() {
    // With auto-commit off the transaction lives on the connection's own link: a statement sent on a spare
    // connection would run outside it, and a rollback would leave its changes in place. Such a statement is
    // refused while another one holds unread rows on the link; catalog reads change nothing and may move.
    bool manual = connection()->autoCommit == SQL_AUTOCOMMIT_OFF && !catalog_;
    bool busy = false;
    for (SybStatement* s : conn().statements_)
        if (s != this && s->holdsUnreadResults() && s->link() == conn().link()) busy = true;
    if (own_) {
        if (!manual) return KA_OK;
        if (busy) {
            addOdbcError(kaErrGeneral, 1233);
            return KA_FAIL;
        }
        // back to the connection's link, prepared again there when it was prepared on the spare one
        bool wasPrepared = dynamicPrepared_;
        releaseStatementConnection();
        if (!wasPrepared) return KA_OK;
        BaseSqlString again(sqlString().text());
        return prepareCompile(again);
    }
    if (!busy) return KA_OK;
    if (conn().selectMethod == 0) {
        addOdbcError(kaErrGeneral, 1220);
        return KA_FAIL;
    }
    if (manual) {
        addOdbcError(kaErrGeneral, 1233);
        return KA_FAIL;
    }
    CS_CONNECTION* extra = conn().takeSpareConnection();
    if (!extra) return KA_FAIL;
    // the statement's commands move to its own connection, under a new identifier
    dropCommand();
    own_ = extra;
    return KA_OK;
}

void SybStatement::releaseStatementConnection() {
    if (!own_) return;
    dropCommand();
    conn().keepSpareConnection(own_);
    own_ = nullptr;
}

KaStatus SybStatement::ensureCommand() {
    if (cmd_) return KA_OK;
    if (!link() || ct_cmd_alloc(link(), &cmd_) != CS_SUCCEED) {
        cmd_ = nullptr;
        postFrameworkError(kaErrLinkFailure);
        return KA_FAIL;
    }
    id_ = sybStatementId(conn().nextStatementNumber());
    CS_INT timeout = queryTimeout ? static_cast<CS_INT>(queryTimeout) : CS_NO_LIMIT;
    std::lock_guard g(sybDriverLock());
    ct_config(conn().context(), CS_SET, CS_TIMEOUT, &timeout, CS_UNUSED, nullptr);
    return KA_OK;
}

void SybStatement::discardResults() {
    if (cmd_) ct_cancel(nullptr, cmd_, CS_CANCEL_ALL);
    hasRows_ = resultsPending_ = moreToRead_ = false;
}

KaStatus SybStatement::readingCancelled() {
    // an attention (SQLCancel) ended the reading: a declared cursor is not open on the server, and the call fails
    // as cancelled unless the server's own words already say why
    resultsPending_ = false;
    if (useCursor_) cursorOpen_ = false;
    BaseErrorList* list = KaErrorKeeper::current();
    if (!list || !list->hasErrors()) addOdbcError(kaErrCancelled);
    return KA_FAIL;
}

KaStatus SybStatement::trashResults() {
    if (!cmd_ || lastResults_ == CS_FAIL || lastResults_ == CS_END_RESULTS || lastResults_ == CS_CANCELED)
        return KA_OK;
    KaStatus rc = conn().trashResults(cmd_, [this] { readReturnStatus(); });
    lastResults_ = conn().lastResultsCode;
    return rc;
}

void SybStatement::closeCursor() {
    if (!cursorOpen_ || !cmd_) return;
    // The cursor is closed and deallocated on the server, so that its name can be declared again.
    cursorOpen_ = false;
    if (resultsPending_) discardResults();
    if (ct_cursor(cmd_, CS_CURSOR_CLOSE, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_DEALLOC) == CS_SUCCEED &&
        ct_send(cmd_) == CS_SUCCEED)
        conn().trashResults(cmd_);
}

void SybStatement::dropCommand() {
    if (!cmd_) return;
    closeCursor();
    discardResults();
    if (dynamicPrepared_) {
        ct_dynamic(cmd_, CS_DEALLOC, id_.data(), static_cast<CS_INT>(id_.size()), nullptr, CS_UNUSED);
        if (ct_send(cmd_) == CS_SUCCEED) conn().trashResults(cmd_);
    }
    ct_cmd_drop(cmd_);
    cmd_ = nullptr;
    dynamicPrepared_ = false;
}

KaStatus SybStatement::allocIRD(BaseDescriptor** out) {
    auto d = std::make_unique<SybIRD>(connection());
    if (!d->getRecord(0, true)) return KA_FAIL;
    *out = d.release();
    return KA_OK;
}
KaStatus SybStatement::allocIPD(BaseDescriptor** out) {
    auto d = std::make_unique<SybIPD>(connection());
    if (!d->getRecord(0, true)) return KA_FAIL;
    *out = d.release();
    return KA_OK;
}
KaStatus SybStatement::allocCofC(BaseDescriptor** out) {
    *out = std::make_unique<SybCofC>(connection()).release();
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- prepare

KaStatus SybStatement::prepareCompile(BaseSqlString& sql) {
    if (conn().isDead()) {
        postFrameworkError(kaErrLinkFailure);
        return KA_FAIL;
    }
    if (asyncPrepare_) {
        // The framework asks again for a prepare sent asynchronously.
        if (prepareCancelled_) {
            asyncPrepare_ = prepareCancelled_ = false;
            dropCommand();
            addOdbcError(kaErrCancelled);
            return KA_FAIL;
        }
        int ended = pollSend(1);
        if (ended == 0) return KA_OK;
        asyncPrepare_ = false;
        return ended < 0 ? KA_FAIL : readPrepareResults();
    }
    discardResults();
    if (dynamicPrepared_) dropCommand();
    catalog_ = false;
    if (acquireStatementConnection() != KA_OK || ensureCommand() != KA_OK) return KA_FAIL;
    text_ = sql.text();
    markers_ = getNumParams();
    int verb = sql.getVerb();
    useCursor_ = conn().selectMethod == 0 && verb == BaseSqlString::verbSelect;
    // a gateway's server has its own rules for a column's nullability: the text goes as it is
    if ((verb == BaseSqlString::verbCreate || verb == BaseSqlString::verbAlter) && !conn().gateway()) {
        std::vector<unsigned> warnings;
        text_ = sybAddColumnNullability(text_, warnings);
        for (unsigned w : warnings) addOdbcWarning(kaErrWarning, w);
    }
    sendAsRpc_ = returnStatusMarker_ = substitute_ = executeDirect_ = false;
    SybExecCheck call = sybCheckExecProcedureCall(text_);
    if (call.isCall) {
        returnStatusMarker_ = call.returnStatus;
        useCursor_ = false;
        if (call.rpc) {
            sendAsRpc_ = true;
            rpcName_ = call.procedure;
        } else {
            text_ = call.text;
            if (call.warn1219) addOdbcWarning(kaErrWarning, 1219);
            if (call.markers > 0) substitute_ = true;
        }
        executeDirect_ = true;
    }
    // A server before version 10 has no dynamic SQL and takes no parameters with a language command: the values
    // are written into the text. A call sent as an RPC keeps its parameters (RPC parameters are older than
    // either), so its return status and output parameters come back from such a server too.
    if (conn().serverVersion < 1000 && markers_ > 0 && !sendAsRpc_) substitute_ = true;
    // SQLExecDirect runs the text once: it goes to the server when it is executed, not prepared first.
    if (conn().optimizePrepare == 2 || (conn().optimizePrepare == 1 && markers_ == 0) || substitute_ ||
        preparingForDirectExecution())
        executeDirect_ = true;
    executed_ = false;
    if (executeDirect_) return KA_OK;
    if (asyncEnable == SQL_ASYNC_ENABLE_ON && waitForOtherSend()) return KA_OK;
    // Dynamic SQL: prepared on the server under the statement's id. An asynchronous statement's send only starts
    // it; the framework asks again until ct_poll reports its end.
    // the server's refusal may come with the send itself: the messages from here on are the prepare's
    prepareMark_ = sybPostedCount();
    CS_RETCODE sent = ct_dynamic(cmd_, CS_PREPARE, id_.data(), static_cast<CS_INT>(id_.size()), text_.data(),
                                 static_cast<CS_INT>(text_.size()));
    if (sent == CS_SUCCEED) sent = sendMaybeAsync(CS_ASYNC_IO);
    if (sent == CS_PENDING) {
        asyncPrepare_ = true;
        stillExecuting = true;
        return KA_OK;
    }
    if (sent != CS_SUCCEED) {
        postFrameworkError(kaErrLinkFailure);
        return KA_FAIL;
    }
    return readPrepareResults();
}

KaStatus SybStatement::readPrepareResults() {
    BaseErrorList* list = KaErrorKeeper::current();
    std::size_t before = std::min(prepareMark_, list ? list->count() : 0);
    CS_INT type = 0;
    bool failed = false;
    while ((conn().lastResultsCode = lastResults_ = ct_results(cmd_, &type)) == CS_SUCCEED)
        if (type == CS_CMD_FAIL) failed = true;
    if (failed) {
        BaseError* last = list && list->count() > before ? list->last() : nullptr;
        int native = last ? last->nativeCode() : 0;
        if (native == 2782 || native == 124 || native == 192 || native == 111 || native == 41) {
            while (list && list->count() > before) list->removeLast();
            executeDirect_ = true;
            return KA_OK;
        }
        return KA_FAIL;
    }
    dynamicPrepared_ = true;
    if (markers_ > 0) {
        // the server describes the parameters
        if (ct_dynamic(cmd_, CS_DESCRIBE_INPUT, id_.data(), static_cast<CS_INT>(id_.size()), nullptr, CS_UNUSED) ==
                CS_SUCCEED &&
            ct_send(cmd_) == CS_SUCCEED)
            conn().trashResults(cmd_);
    }
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- parameters

KaStatus SybStatement::bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) {
    auto* ip = dynamic_cast<SybIPDRecord*>(getParam(param));
    if (!ip) {
        addOdbcError(kaErrDescriptorIndex);
        return KA_FAIL;
    }
    // Pieces are gathered as text, or as bytes for a binary value given as bytes; text for a binary value is
    // hexadecimal pairs, which a piece may split, so it is read as bytes once whole.
    const bool binaryTarget = ip->conciseType == SQL_LONGVARBINARY || ip->conciseType == SQL_BINARY ||
                              ip->conciseType == SQL_VARBINARY;
    const InternalType pieceType = binaryTarget && ip->cType != SQL_C_CHAR ? itBinary : itChar;
    if (chunk == chunkFirst || chunk == chunkMiddle) {
        if (chunk == chunkFirst) ip->value.clear();
        std::string piece;
        if (convertCToInternal(ip, value, length, pieceType, piece) != KA_OK)
            return KA_FAIL;
        ip->value += piece;
        return KA_OK;
    }
    std::string pending;
    if (chunk == chunkLast) pending = std::move(ip->value);
    ip->fmt = CS_DATAFMT{};
    ip->fmt.status = ip->parameterType == SQL_PARAM_INPUT ? CS_INPUTVALUE : CS_RETURN;
    ip->fmt.namelen = CS_NULLTERM;
    ip->fmt.count = 1;
    ip->longInText = false;
    SQLSMALLINT sqlType = ip->conciseType;
    bool isNull = length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM;
    if (isNull && sqlType == SQL_BIT && ip->parameterType != SQL_PARAM_OUTPUT) {
        addOdbcError(kaErrIntegrity, 1221);
        return KA_FAIL;
    }
    ip->isNull = isNull;
    ip->isDefault = length == SQL_DEFAULT_PARAM;
    ip->value.clear();
    if (substitute_) return KA_OK;  // the framework writes the value into the text at execution
    InternalType it;
    switch (sqlType) {
    case SQL_BIT: ip->fmt.datatype = CS_BIT_TYPE, it = itBit; break;
    case SQL_TINYINT: ip->fmt.datatype = CS_TINYINT_TYPE, it = itShort; break;
    case SQL_SMALLINT: ip->fmt.datatype = CS_SMALLINT_TYPE, it = itShort; break;
    case SQL_INTEGER: ip->fmt.datatype = CS_INT_TYPE, it = itLong; break;
    case SQL_FLOAT:
    case SQL_DOUBLE: ip->fmt.datatype = CS_FLOAT_TYPE, it = itDouble; break;
    case SQL_REAL: ip->fmt.datatype = CS_REAL_TYPE, it = itFloat; break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_BIGINT: ip->fmt.datatype = CS_NUMERIC_TYPE, it = itNumericText; break;  // 64 bits: 19 digits
    case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
        ip->fmt.datatype = CS_CHAR_TYPE, it = itChar;
        break;
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: ip->fmt.datatype = CS_LONGCHAR_TYPE, it = itChar, ip->longInText = true; break;
    case SQL_BINARY: case SQL_VARBINARY: ip->fmt.datatype = CS_BINARY_TYPE, it = itBinary; break;
    case SQL_LONGVARBINARY: ip->fmt.datatype = CS_LONGCHAR_TYPE, it = itBinary, ip->longInText = true; break;
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
        ip->fmt.datatype = CS_CHAR_TYPE, it = itTimestamp;
        break;
    default:
        addOdbcError(kaErrNotImplemented, 1229) << static_cast<int>(sqlType);
        return KA_FAIL;
    }
    if (isNull) return KA_OK;
    std::string data;
    if (chunk == chunkLast) {
        data = std::move(pending);
        std::string tail;
        if (convertCToInternal(ip, value, length, pieceType, tail) != KA_OK) return KA_FAIL;
        data += tail;
        if (it != pieceType) {
            // a value given in pieces is text: convert it whole (into a value of its own: the conversion appends)
            std::string whole;
            if (kaConvertCToInternal(SQL_C_CHAR, data.data(), static_cast<SQLLEN>(data.size()), it, whole) != KA_OK)
                return KA_FAIL;
            data = std::move(whole);
        }
    } else if (convertCToInternal(ip, value, length, it, data) != KA_OK) {
        return KA_FAIL;
    }
    switch (it) {
    case itTimestamp: {
        SQL_TIMESTAMP_STRUCT ts{};
        std::memcpy(&ts, data.data(), std::min(sizeof ts, data.size()));
        char buf[96];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%03u", ts.year, ts.month, ts.day, ts.hour,
                      ts.minute, ts.second, (ts.fraction / 1000000u) % 1000u);
        if (sqlType == SQL_TYPE_TIME || sqlType == SQL_TIME) std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", ts.hour, ts.minute, ts.second);
        ip->value = buf;
        break;
    }
    case itShort: {
        std::int16_t v;
        std::memcpy(&v, data.data(), sizeof v);
        if (sqlType == SQL_TINYINT) {
            if (v < 0 || v > 255) {
                addOdbcError(kaErrOutOfRange);
                return KA_FAIL;
            }
            ip->value.assign(1, static_cast<char>(v));
        } else {
            ip->value = data;
        }
        break;
    }
    case itNumericText: {
        CS_DATAFMT src{}, dst{};
        src.datatype = CS_CHAR_TYPE, src.maxlength = static_cast<CS_INT>(data.size());
        dst.datatype = CS_NUMERIC_TYPE;
        dst.maxlength = sizeof(CS_NUMERIC);
        bool whole = sqlType == SQL_BIGINT;
        dst.precision = whole ? 19 : ip->length > 0 ? static_cast<CS_INT>(std::min<SQLULEN>(ip->length, 38)) : 38;
        dst.scale = whole ? 0 : std::clamp<CS_INT>(ip->scale, 0, dst.precision);
        CS_NUMERIC n{};
        CS_INT len = 0;
        if (cs_convert(conn().context(), &src, data.data(), &dst, &n, &len) != CS_SUCCEED) {
            addOdbcError(kaErrOutOfRange) << data;
            return KA_FAIL;
        }
        ip->fmt.precision = dst.precision, ip->fmt.scale = dst.scale;
        ip->value.assign(reinterpret_cast<const char*>(&n), sizeof n);
        break;
    }
    default: ip->value = data; break;
    }
    ip->fmt.maxlength = static_cast<CS_INT>(ip->value.size());
    return KA_OK;
}

KaStatus SybStatement::attachParams() {
    int last = sendAsRpc_ ? sybLastSentParam(*this, returnStatusMarker_ ? 2 : 1, markers_) : markers_;
    for (int p = 1; p <= last; ++p) {
        if (returnStatusMarker_ && p == 1) continue;  // the return status comes back, it is not sent
        auto* ip = dynamic_cast<SybIPDRecord*>(getParam(p));
        if (!ip) {
            addOdbcError(kaErrCountField);
            return KA_FAIL;
        }
        if (ip->longInText && !sendAsRpc_) continue;  // written into the text
        CS_DATAFMT fmt = ip->fmt;
        if (!sendAsRpc_ && (executeDirect_ || !dynamicPrepared_ || directLong_)) {
            std::string name = markerName(p);
            std::memcpy(fmt.name, name.data(), name.size());
            fmt.namelen = static_cast<CS_INT>(name.size());
        } else {
            fmt.namelen = 0;
        }
        if (fmt.datatype == CS_LONGCHAR_TYPE) fmt.datatype = CS_CHAR_TYPE;
        if (ct_param(cmd_, &fmt, ip->isNull ? nullptr : ip->value.data(), ip->isNull ? 0 : static_cast<CS_INT>(ip->value.size()),
                     static_cast<CS_SMALLINT>(ip->isNull ? -1 : 0)) != CS_SUCCEED) {
            addOdbcError(kaErrGeneral, 1212) << "ct_param";
            return KA_FAIL;
        }
    }
    return KA_OK;
}

std::string SybStatement::markerName(int p) {
    BaseIPDRecord* ip = getParam(p);
    if (!ip || ip->name.empty()) return sybMarkerName(p);
    return ip->name[0] == '@' ? ip->name : "@" + ip->name;
}

KaStatus SybStatement::checkMarkerNames() {
    std::vector<std::string> seen;
    for (int p = 1; p <= markers_; ++p) {
        std::string name = markerName(p);
        // A name goes into the statement's text: only a variable's characters, at most the server's 30.
        bool plain = name.size() >= 2 && name.size() <= 30 &&
                     std::all_of(name.begin() + 1, name.end(), [](unsigned char c) {
                         return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c == '@';
                     });
        std::string folded = name;
        std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!plain || std::find(seen.begin(), seen.end(), folded) != seen.end()) {
            addOdbcError(kaErrGeneral) << ("the name of parameter " + std::to_string(p) + " cannot be used: " +
                                           name.substr(0, 40));
            return KA_FAIL;
        }
        seen.push_back(std::move(folded));
    }
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- execute

KaStatus SybStatement::sendCommand() {
    if (buildAndSend() == KA_OK) return KA_OK;
    // The command is given up: a dead connection of the statement's own is let go; its pending results are
    // cancelled, an open cursor closed and deallocated, a dynamic statement deallocated, the command dropped (the
    // next execution starts on a new one).
    BaseErrorList* list = KaErrorKeeper::current();
    if (conn().isDead() || !list || !list->hasErrors()) postFrameworkError(kaErrLinkFailure);
    asyncPending_ = false;
    dropCommand();
    if (own_ && conn().isDead()) releaseStatementConnection();
    return KA_FAIL;
}

KaStatus SybStatement::buildAndSend() {
    std::string text = text_;
    CS_RETCODE rc = CS_SUCCEED;
    // long values are never sent as parameters but written into the text: such a statement runs directly
    bool anyLong = false;
    for (int p = 1; p <= markers_; ++p)
        if (auto* ip = dynamic_cast<SybIPDRecord*>(getParam(p)); ip && ip->longInText) anyLong = true;
    if (substitute_) {
        if (textualBindParam(text) != KA_OK) return KA_FAIL;
        rc = ct_command(cmd_, CS_LANG_CMD, text.data(), static_cast<CS_INT>(text.size()), CS_UNUSED);
    } else if (sendAsRpc_) {
        rc = ct_command(cmd_, CS_RPC_CMD, rpcName_.data(), static_cast<CS_INT>(rpcName_.size()), CS_UNUSED);
        if (rc == CS_SUCCEED && attachParams() != KA_OK) return KA_FAIL;
    } else if (executeDirect_ || !dynamicPrepared_ || anyLong) {
        if (markers_ > 0) {
            if (checkMarkerNames() != KA_OK) return KA_FAIL;
            text = sybNameParameterMarkers(text_, [&](int n) {
                auto* ip = dynamic_cast<SybIPDRecord*>(getParam(n));
                if (!ip || !ip->longInText) return markerName(n);
                // An empty long text goes as NULL; an empty long binary value goes as the empty binary literal
                // "0x", which the server stores as an empty value, not as NULL.
                bool binary = ip->conciseType == SQL_LONGVARBINARY;
                if (ip->isNull || (ip->value.empty() && !binary)) return std::string("NULL");
                return sybValueLiteral(ip->value, binary, false);
            });
        }
        if (useCursor_) {
            rc = ct_cursor(cmd_, CS_CURSOR_DECLARE, id_.data(), static_cast<CS_INT>(id_.size()), text.data(),
                           static_cast<CS_INT>(text.size()), CS_READ_ONLY);
            CS_INT rows = static_cast<CS_INT>(conn().arraySize);
            if (rc == CS_SUCCEED) rc = ct_cursor(cmd_, CS_CURSOR_ROWS, nullptr, CS_UNUSED, nullptr, CS_UNUSED, rows);
            if (rc == CS_SUCCEED) rc = ct_cursor(cmd_, CS_CURSOR_OPEN, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED);
        } else {
            rc = ct_command(cmd_, CS_LANG_CMD, text.data(), static_cast<CS_INT>(text.size()), CS_UNUSED);
        }
        directLong_ = anyLong;
        if (rc == CS_SUCCEED && attachParams() != KA_OK) return KA_FAIL;
        directLong_ = false;
    } else {
        if (useCursor_) {
            rc = ct_cursor(cmd_, CS_CURSOR_DECLARE, id_.data(), static_cast<CS_INT>(id_.size()), id_.data(),
                           static_cast<CS_INT>(id_.size()), CS_READ_ONLY);
            CS_INT rows = static_cast<CS_INT>(conn().arraySize);
            if (rc == CS_SUCCEED) rc = ct_cursor(cmd_, CS_CURSOR_ROWS, nullptr, CS_UNUSED, nullptr, CS_UNUSED, rows);
            if (rc == CS_SUCCEED) rc = ct_cursor(cmd_, CS_CURSOR_OPEN, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED);
        } else {
            rc = ct_dynamic(cmd_, CS_EXECUTE, id_.data(), static_cast<CS_INT>(id_.size()), nullptr, CS_UNUSED);
        }
        if (rc == CS_SUCCEED && attachParams() != KA_OK) return KA_FAIL;
    }
    if (rc == CS_SUCCEED) {
        // Asynchronous execution: the connection's deferred I/O makes the send only start the command.
        rc = sendMaybeAsync(CS_DEFER_IO);
        if (rc == CS_PENDING) {
            asyncPending_ = true;
            return KA_OK;
        }
    }
    return rc == CS_SUCCEED ? KA_OK : KA_FAIL;
}

CS_RETCODE SybStatement::sendMaybeAsync(CS_INT netio) {
    if (asyncEnable != SQL_ASYNC_ENABLE_ON) return ct_send(cmd_);
    // the completion callback finds the statement through its command
    SybStatement* self = this;
    ct_cmd_props(cmd_, CS_SET, CS_USERDATA, &self, sizeof self, nullptr);
    asyncEnded_ = false;
    CS_INT sync = CS_SYNC_IO;
    ct_con_props(link(), CS_SET, CS_NETIO, &netio, CS_UNUSED, nullptr);
    CS_RETCODE rc = ct_send(cmd_);
    ct_con_props(link(), CS_SET, CS_NETIO, &sync, CS_UNUSED, nullptr);
    return rc;
}

CS_RETCODE sybCompletionCallback(CS_CONNECTION*, CS_COMMAND* command, CS_INT function, CS_RETCODE status) {
    SybStatement* statement = nullptr;
    CS_INT len = 0;
    if (function != CT_SEND || !command ||
        ct_cmd_props(command, CS_GET, CS_USERDATA, &statement, sizeof statement, &len) != CS_SUCCEED ||
        len != static_cast<CS_INT>(sizeof statement) || !statement)
        return CS_SUCCEED;
    statement->sendEnded(status);
    return CS_SUCCEED;
}

int SybStatement::pollSend(CS_INT ms) {
    if (!asyncEnded_) {
        // The end of whichever send of the link completes is recorded on its statement by the callback; with
        // nothing pending on the link, this statement's send has ended too.
        CS_CONNECTION* done = nullptr;
        CS_COMMAND* which = nullptr;
        CS_INT id = 0, status = 0;
        CS_RETCODE rc = ct_poll(nullptr, link(), ms, &done, &which, &id, &status);
        if (rc == CS_QUIET) sendEnded(CS_SUCCEED);
        else if (rc != CS_SUCCEED && rc != CS_TIMED_OUT) sendEnded(rc);
    }
    if (!asyncEnded_) {
        stillExecuting = true;  // the framework asks again
        return 0;
    }
    asyncEnded_ = false;
    if (asyncStatus_ != CS_SUCCEED) {
        postFrameworkError(kaErrLinkFailure);
        return -1;
    }
    return 1;
}

bool SybStatement::waitForOtherSend() {
    auto busy = [this] {
        for (SybStatement* s : conn().statements_)
            if (s != this && s->sendInFlight() && s->link() == link()) return s;
        return static_cast<SybStatement*>(nullptr);
    };
    SybStatement* other = busy();
    if (!other) return false;
    // one look for its end, recorded on it by the completion callback for its own next call
    CS_CONNECTION* done = nullptr;
    CS_COMMAND* which = nullptr;
    CS_INT id = 0, status = 0;
    if (ct_poll(nullptr, link(), 1, &done, &which, &id, &status) == CS_QUIET) other->sendEnded(CS_SUCCEED);
    if (!busy()) return false;
    stillExecuting = true;
    return true;
}

KaStatus SybStatement::pollAsync() {
    int ended = pollSend(10);
    if (ended == 0) return KA_OK;
    asyncPending_ = false;
    if (ended < 0) return KA_FAIL;
    executed_ = true;
    resultsPending_ = true;
    return readResults();
}

KaStatus SybStatement::executePreparedStmt() {
    callStart_ = sybPostedCount();
    AtExit statusRule{[this, before = callStart_] { applyMessageStatus(before); }};
    rowsHeld_ = false;
    rowsEndHeld_.clear();
    if (asyncPending_) return pollAsync();
    if (moreToRead_) {
        moreToRead_ = false;  // the early execution's results are still to be read
        return KA_OK;
    }
    if (conn().isDead()) {
        postFrameworkError(kaErrLinkFailure);
        return KA_FAIL;
    }
    // an asynchronous statement waits its turn while another one's send on the link has not ended
    if (asyncEnable == SQL_ASYNC_ENABLE_ON && waitForOtherSend()) return KA_OK;
    if (acquireStatementConnection() != KA_OK) return KA_FAIL;
    if (!cmd_ && ensureCommand() != KA_OK) return KA_FAIL;
    // a database switch asked for since the last statement (SQL_ATTR_CURRENT_CATALOG)
    if (!catalog_ && !conn().currentCatalog.empty() && conn().currentCatalog != conn().database() &&
        conn().useDatabase(conn().currentCatalog) != KA_OK)
        return KA_FAIL;
    if (!catalog_ && conn().beginIfNeeded() != KA_OK) return KA_FAIL;
    closeCursor();
    discardResults();
    rowCount_ = -1;
    if (sendCommand() != KA_OK) return KA_FAIL;
    if (asyncPending_) {
        stillExecuting = true;  // SQL_STILL_EXECUTING until ct_poll reports the send's end
        return KA_OK;
    }
    executed_ = true;
    resultsPending_ = true;
    return readResults();
}

KaStatus SybStatement::readReturnStatus() {
    CS_INT status = 0, len = 0;
    CS_RETCODE f = ct_fetch(cmd_, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr);
    if (f == CS_SUCCEED) ct_get_data(cmd_, 1, &status, sizeof status, &len);
    while (ct_fetch(cmd_, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED) {
    }
    returnStatus_ = status;
    // to parameter 1 when the application bound it, in the C type it was bound as
    if (returnStatusMarker_) {
        std::int32_t value = status;
        writeOutputParam(1, &value, sizeof value, itLong);
    }
    return KA_OK;
}

KaStatus SybStatement::readOutputParams() {
    CS_INT n = 0;
    if (ct_res_info(cmd_, CS_NUMDATA, &n, sizeof n, nullptr) != CS_SUCCEED || n <= 0) return KA_OK;
    constexpr CS_INT kWidth = 8192;
    std::vector<std::vector<char>> values(static_cast<std::size_t>(n), std::vector<char>(kWidth));
    std::vector<CS_INT> lengths(static_cast<std::size_t>(n));
    std::vector<CS_SMALLINT> nulls(static_cast<std::size_t>(n));
    std::vector<bool> numeric(static_cast<std::size_t>(n));
    std::vector<CS_DATAFMT> datetime(static_cast<std::size_t>(n));  // a datetime's own form (datatype 0: none)
    for (CS_INT c = 0; c < n; ++c) {
        auto k = static_cast<std::size_t>(c);
        CS_DATAFMT described{};
        ct_describe(cmd_, c + 1, &described);
        switch (described.datatype) {
        case CS_TINYINT_TYPE: case CS_SMALLINT_TYPE: case CS_INT_TYPE: case CS_REAL_TYPE: case CS_FLOAT_TYPE:
        case CS_MONEY_TYPE: case CS_MONEY4_TYPE: case CS_NUMERIC_TYPE: case CS_DECIMAL_TYPE: case CS_BIT_TYPE:
            numeric[k] = true;
            break;
        case CS_DATETIME_TYPE: case CS_DATETIME4_TYPE: datetime[k] = described; break;
        default: break;
        }
        CS_DATAFMT fmt{};
        fmt.datatype = CS_CHAR_TYPE, fmt.maxlength = kWidth, fmt.format = CS_FMT_UNUSED, fmt.count = 1;
        // a datetime is read in its own form and cracked: its text would lose the seconds
        if (datetime[k].datatype != 0) fmt.datatype = described.datatype;
        ct_bind(cmd_, c + 1, &fmt, values[k].data(), &lengths[k], &nulls[k]);
    }
    bool fetched = ct_fetch(cmd_, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED;
    while (ct_fetch(cmd_, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED) {
    }
    if (!fetched) return KA_OK;
    std::size_t k = 0;
    for (int p = 1; p <= markers_ && k < values.size(); ++p) {
        if (returnStatusMarker_ && p == 1) continue;
        BaseRecord* ip = getParam(p);
        if (!ip || (ip->parameterType != SQL_PARAM_OUTPUT && ip->parameterType != SQL_PARAM_INPUT_OUTPUT)) continue;
        std::size_t at = k++;
        if (nulls[at] == -1) {
            writeOutputParam(p, nullptr, 0, itChar);
            continue;
        }
        std::string_view value(values[at].data(), static_cast<std::size_t>(std::max<CS_INT>(lengths[at], 0)));
        InternalType type = numeric[at] ? itNumericText : itChar;
        std::string cracked;
        if (datetime[at].datatype != 0) {
            if (!sybInternalValue(conn().context(), datetime[at], value.data(), static_cast<CS_INT>(value.size()),
                                  type, cracked)) {
                addOdbcError(kaErrDatetimeFormat);
                return KA_FAIL;
            }
            value = cracked;
        }
        writeOutputParam(p, value.data(), static_cast<SQLLEN>(value.size()), type);
    }
    return KA_OK;
}

// Reads results until the first one the application sees: rows, or the row count of a statement. With
// SkipDMLInBatches the row counts of a batch's statements are passed over (the last one is kept when no rows
// follow); the count that ends a procedure call is kept only with ReturnLastRowCountInProcedures.
KaStatus SybStatement::readResults() {
    hasRows_ = false;
    CS_INT type = 0;
    bool counted = false, afterStatus = false;
    for (;;) {
        CS_RETCODE rc = ct_results(cmd_, &type);
        conn().lastResultsCode = lastResults_ = rc;
        if (rc == CS_END_RESULTS) {
            resultsPending_ = false;
            if (useCursor_) closeCursor();
            return KA_OK;
        }
        if (rc == CS_CANCELED) return readingCancelled();
        if (rc != CS_SUCCEED) {
            resultsPending_ = false;
            if (conn().isDead()) postFrameworkError(kaErrLinkFailure);
            return KA_FAIL;
        }
        switch (type) {
        case CS_ROW_RESULT:
        case CS_CURSOR_RESULT:
            cursorOpen_ = type == CS_CURSOR_RESULT;
            if (messagesComeFirst()) {
                rowsHeld_ = true;
                return KA_OK;
            }
            holdUntilRowsEnd();
            hasRows_ = true, rowsEnded_ = false, rowsInBatch_ = rowInBatch_ = 0;
            return KA_OK;
        case CS_STATUS_RESULT:
            readReturnStatus();
            afterStatus = true;
            break;
        case CS_PARAM_RESULT: readOutputParams(); break;
        case CS_COMPUTE_RESULT: ct_cancel(nullptr, cmd_, CS_CANCEL_CURRENT); break;
        case CS_CMD_SUCCEED: counted = true; break;
        case CS_CMD_DONE: {
            if (afterStatus) {
                // the end of a procedure call: the count of its last statement
                afterStatus = false;
                if (conn().returnLastRowCountInProcedures) {
                    CS_INT n = -1;
                    ct_res_info(cmd_, CS_ROW_COUNT, &n, sizeof n, nullptr);
                    rowCount_ = n;
                }
                break;
            }
            if (!counted) break;
            counted = false;
            CS_INT n = -1;
            ct_res_info(cmd_, CS_ROW_COUNT, &n, sizeof n, nullptr);
            rowCount_ = n;
            if (conn().skipDmlInBatches) break;  // read on: rows that follow are the first result seen
            return KA_OK;  // further results wait for SQLMoreResults
        }
        case CS_CMD_FAIL: {
            BaseErrorList* list = KaErrorKeeper::current();
            BaseError* last = list && list->count() ? list->last() : nullptr;
            int native = last ? last->nativeCode() : 0;
            trashResults();
            resultsPending_ = false;
            if (useCursor_) {
                // a statement the server cannot run through a cursor runs again as a language command
                cursorOpen_ = false;
                useCursor_ = false;
                if (native == 3803 || native == 3804 || native == 7726 || native == 7773) {
                    list->removeLast();
                    if (sendCommand() != KA_OK) return KA_FAIL;
                    resultsPending_ = true;
                    return readResults();
                }
            }
            if (!list || !list->hasErrors()) addOdbcError(kaErrGeneral, 1212) << text_.substr(0, 60);
            return KA_FAIL;
        }
        default: break;
        }
    }
}

KaStatus SybStatement::moreResults(bool& more) {
    more = false;
    std::size_t before = callStart_ = sybPostedCount();
    AtExit statusRule{[this, before] { applyMessageStatus(before); }};
    // messages held for the end of the rows read before come first (with nothing after them, as a result); those
    // that arrive from here on belong to what follows
    rowsEndHeld_.post();
    callStart_ = sybPostedCount();
    if (!cmd_ || !resultsPending_) {
        more = sybPostedCount() > before;
        return KA_OK;
    }
    if (rowsHeld_) {
        // the rows that waited behind the messages of the call before
        rowsHeld_ = false;
        hasRows_ = true, rowsEnded_ = false, rowsInBatch_ = rowInBatch_ = 0;
        more = true;
        return KA_OK;
    }
    if (hasRows_) {
        // the rest of this result set is passed over, then its end
        ct_cancel(nullptr, cmd_, CS_CANCEL_CURRENT);
        hasRows_ = false;
        CS_INT type = 0;
        for (;;) {
            CS_RETCODE rc = ct_results(cmd_, &type);
            conn().lastResultsCode = lastResults_ = rc;
            if (rc == CS_CANCELED) return readingCancelled();
            if (rc != CS_SUCCEED) {
                resultsPending_ = false;
                return rc == CS_END_RESULTS ? KA_OK : KA_FAIL;
            }
            if (type == CS_CMD_DONE) break;
            if (type == CS_CMD_FAIL) {
                // a procedure that raised an error fails at its end
                trashResults();
                resultsPending_ = false;
                BaseErrorList* list = KaErrorKeeper::current();
                if (list && !list->hasErrors()) addOdbcError(kaErrGeneral, 1212) << text_.substr(0, 60);
                return KA_FAIL;
            }
            if (type == CS_STATUS_RESULT) readReturnStatus();
            else if (type == CS_PARAM_RESULT) readOutputParams();
            else if (type == CS_ROW_RESULT || type == CS_CURSOR_RESULT) {
                if (messagesComeFirst()) {
                    rowsHeld_ = true;
                } else {
                    holdUntilRowsEnd();
                    hasRows_ = true, rowsEnded_ = false, rowsInBatch_ = rowInBatch_ = 0;
                }
                more = true;
                return KA_OK;
            }
        }
    }
    rowCount_ = -1;
    if (readResults() != KA_OK) return KA_FAIL;
    // Nothing follows: the server's message 182 (about the results just ended) is not passed on.
    if (!hasRows_ && rowCount_ < 0 && !resultsPending_)
        if (BaseErrorList* list = KaErrorKeeper::current())
            while (list->removeNative(182)) {
            }
    // A statement without a row count (PRINT, RAISERROR, SET) is a result of its own, so the batch's later
    // results stay reachable; messages that followed the last result come as one more result without columns
    // (those the status settings keep).
    applyMessageStatus(before);
    more = hasRows_ || rowCount_ >= 0 || resultsPending_ || sybPostedCount() > before;
    return KA_OK;
}

void SybStatement::applyMessageStatus(std::size_t from) {
    SybConnection& c = conn();
    if (!sendAsRpc_ || (c.raiseErrorStatusBehavior == 0 && c.printStatusBehavior == 0)) return;
    SybHeldMessages posted;
    posted.holdFrom(from);
    std::vector<std::unique_ptr<BaseError>> kept;
    for (auto& e : posted.messages()) {
        // bit 0 of the flags: the message has passed the rule (a call may apply it before its end)
        if (sybIsProcedureMessage(e->nativeCode()) && !(e->flags & 1u)) {
            // an error follows the RAISERROR setting, a warning the PRINT one: 2 drops it, 1 turns it over
            int behaviour = e->isWarning() ? c.printStatusBehavior : c.raiseErrorStatusBehavior;
            if (behaviour == 2) continue;
            if (behaviour == 1) {
                // turned over with the SQLSTATE of its new kind: 01000 for a warning, HY000 for an error
                BaseError plain(*e);
                plain.setPrefix("");
                bool warning = !e->isWarning();
                e = KaErrorKeeper::current()->makeNativeError(warning ? kaErrWarning : kaErrGeneral, e->nativeCode(),
                                                              plain.messageText(), warning);
            }
            e->flags |= 1u;
        }
        kept.push_back(std::move(e));
    }
    for (auto& e : kept) KaErrorKeeper::addError(std::move(e));
}

void SybStatement::holdUntilRowsEnd() {
    SybConnection& c = conn();
    if (!sendAsRpc_ || (c.raiseErrorPositionBehavior != 2 && c.printPositionBehavior != 2)) return;
    applyMessageStatus(callStart_);  // a message the status settings drop is not held
    SybHeldMessages posted;
    posted.holdFrom(callStart_);
    std::vector<std::unique_ptr<BaseError>>& messages = posted.messages();
    for (auto& e : messages) {
        SQLINTEGER native = e->nativeCode();
        bool atEnd = sybIsProcedureMessage(native) &&
                     (native == 0 ? c.printPositionBehavior == 2 : c.raiseErrorPositionBehavior == 2);
        if (atEnd) rowsEndHeld_.messages().push_back(std::move(e));
        else KaErrorKeeper::addError(std::move(e));
    }
}

bool SybStatement::messagesComeFirst() {
    SybConnection& c = conn();
    if (!sendAsRpc_ || (c.raiseErrorPositionBehavior != 1 && c.printPositionBehavior != 1)) return false;
    applyMessageStatus(callStart_);  // a message the status settings drop does not hold the rows
    BaseErrorList* list = KaErrorKeeper::current();
    for (std::size_t i = callStart_; list && i < list->count(); ++i)
        if (sybIsProcedureMessage(list->at(i)->nativeCode())) return true;
    return false;
}

KaStatus SybStatement::rowCount(SQLLEN& count) {
    count = rowCount_;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- describe, fetch

std::string SybStatement::resultColumnName(int item) const {
    CS_DATAFMT fmt{};
    if (ct_describe(cmd_, item, &fmt) != CS_SUCCEED) return {};
    std::size_t len = fmt.namelen > 0 ? std::min<std::size_t>(static_cast<std::size_t>(fmt.namelen), sizeof fmt.name)
                                      : strnlen(fmt.name, sizeof fmt.name);
    return std::string(fmt.name, len);
}

KaStatus SybStatement::describeCurrent() {
    CS_INT n = 0;
    if (ct_res_info(cmd_, CS_NUMDATA, &n, sizeof n, nullptr) != CS_SUCCEED) return KA_FAIL;
    const std::vector<const char*>* names =
        catalog_ ? sybCatalogNames(typeInfo_ ? SQL_API_SQLGETTYPEINFO : catalogArgs().function) : nullptr;
    // A catalog result has ODBC's layout: the columns the server's procedure does not give are there, NULL.
    int shown = names ? std::max<int>(n, static_cast<int>(names->size())) : n;
    if (allocArrays(shown, 1) != KA_OK) return KA_FAIL;
    // The server's column each column is read from (0: none).
    std::vector<int> source = sybCatalogSources(names && !typeInfo_ ? catalogArgs().function : 0, shown, n,
                                                [this](int item) { return resultColumnName(item); });
    firstLongColumn_ = 0;
    rowInBatch_ = rowsInBatch_ = 0;
    for (int c = 1; c <= shown; ++c) {
        auto* r = dynamic_cast<SybIRDRecord*>(getColumn(c));
        if (!r) return KA_FAIL;
        r->buffer.clear(), r->lengths.clear(), r->indicators.clear();
        int from = source[static_cast<std::size_t>(c)];
        CS_DATAFMT fmt{};
        if (from == 0) {
            fmt.datatype = CS_VARCHAR_TYPE, fmt.maxlength = 128, fmt.status = CS_CANBENULL;
        } else if (ct_describe(cmd_, from, &fmt) != CS_SUCCEED) {
            return KA_FAIL;
        }
        sybDescribeColumn(*r, fmt);
        if (names && static_cast<std::size_t>(c) <= names->size())
            r->name = r->label = (*names)[static_cast<std::size_t>(c - 1)];
        if (from == 0) {
            r->isLong = false;
            r->indicator = -1;
            continue;
        }
        if (r->isLong && !firstLongColumn_) firstLongColumn_ = c;
        // columns after the first long one are read in order with ct_get_data as well
        if (firstLongColumn_) r->isLong = true;
    }
    // Rows per fetch: ArraySize, one while a long column is read with ct_get_data (it reads the last row
    // fetched), and fewer when a row set's values would not fit a 32-bit size.
    std::size_t rows = firstLongColumn_ ? 1 : conn().arraySize;
    int bound = firstLongColumn_ ? firstLongColumn_ - 1 : shown;
    for (int c = 1; c <= bound; ++c) {
        auto* r = dynamic_cast<SybIRDRecord*>(getColumn(c));
        r->width = bufferSize(r->fmt) + 1;
        rows = std::max<std::size_t>(1, std::min(rows, static_cast<std::size_t>(UINT32_MAX) / r->width));
    }
    for (int c = 1; c <= bound; ++c) {
        int from = source[static_cast<std::size_t>(c)];
        if (from == 0) continue;
        auto* r = dynamic_cast<SybIRDRecord*>(getColumn(c));
        r->buffer.assign(r->width * rows, '\0');
        r->lengths.assign(rows, 0);
        r->indicators.assign(rows, 0);
        CS_DATAFMT bind = r->fmt;
        bind.maxlength = static_cast<CS_INT>(r->width);
        bind.format = CS_FMT_UNUSED;
        bind.count = static_cast<CS_INT>(rows);
        // A numeric carries its own precision: bound at the widest, a value with more digits than the column
        // describes comes through whole rather than as NULL.
        if (bind.datatype == CS_NUMERIC_TYPE || bind.datatype == CS_DECIMAL_TYPE) bind.precision = CS_MAX_PREC;
        if (ct_bind(cmd_, from, &bind, r->buffer.data(), r->lengths.data(), r->indicators.data()) != CS_SUCCEED)
            return KA_FAIL;
    }
    return KA_OK;
}

KaStatus SybStatement::calcNumResultCols() {
    if (hasRows_ && rowsInBatch_ > 0) return KA_OK;  // described, and its rows are being read
    if (hasRows_) return describeCurrent();
    if (!executed_ && markers_ == 0 && getNumParams() == 0 && cmd_ &&
        sqlString().getVerb() == BaseSqlString::verbSelect) {
        // described before execution: executed now, its results kept for the execute that follows
        if (executePreparedStmt() != KA_OK) return KA_FAIL;
        moreToRead_ = true;
        if (hasRows_) return describeCurrent();
    }
    if (!executed_ && markers_ > 0 && sqlString().getVerb() == BaseSqlString::verbSelect) return probeColumns();
    return allocArrays(0, 1);
}

// A SELECT with parameters described before execution: its text with NULL for every marker and the condition
// 0=1 runs on a command of its own; the row result is described and cancelled.
KaStatus SybStatement::probeColumns() {
    if (acquireStatementConnection() != KA_OK) return KA_FAIL;
    CS_COMMAND* probe = nullptr;
    if (!link() || ct_cmd_alloc(link(), &probe) != CS_SUCCEED) {
        postFrameworkError(kaErrLinkFailure);
        return KA_FAIL;
    }
    std::string text = sybDescribeProbe(text_);
    CS_COMMAND* own = std::exchange(cmd_, probe);
    KaStatus rc = KA_FAIL;
    if (ct_command(probe, CS_LANG_CMD, text.data(), static_cast<CS_INT>(text.size()), CS_UNUSED) == CS_SUCCEED &&
        ct_send(probe) == CS_SUCCEED) {
        rc = KA_OK;
        CS_INT type = 0;
        bool described = false;
        while (!described && rc == KA_OK && ct_results(probe, &type) == CS_SUCCEED) {
            if (type == CS_ROW_RESULT) rc = describeCurrent(), described = true;
            else if (type == CS_CMD_FAIL) rc = KA_FAIL;
        }
        if (rc == KA_OK && !described) rc = allocArrays(0, 1);
    }
    ct_cancel(nullptr, probe, CS_CANCEL_ALL);
    ct_cmd_drop(probe);
    cmd_ = own;
    return rc;
}

KaStatus SybStatement::fetchRow(bool& found) {
    found = false;
    if (!hasRows_ || !cmd_) return KA_OK;
    if (rowInBatch_ + 1 < rowsInBatch_) {
        // the next row of the batch the last ct_fetch read
        ++rowInBatch_;
        return takeRow(found);
    }
    CS_INT rows = 0;
    CS_RETCODE rc = ct_fetch(cmd_, CS_UNUSED, CS_UNUSED, CS_UNUSED, &rows);
    rowInBatch_ = 0;
    rowsInBatch_ = rc == CS_SUCCEED || rc == CS_ROW_FAIL ? static_cast<std::size_t>(std::max<CS_INT>(rows, 1)) : 0;
    if (rc == CS_END_DATA) {
        rowsEnded_ = true;
        if (ansiNullOff_) {
            trashResults();
            resultsPending_ = false;
            restoreAnsiNull();
        }
        return KA_OK;
    }
    if (rc != CS_SUCCEED && rc != CS_ROW_FAIL) {
        if (conn().isDead()) postFrameworkError(kaErrLinkFailure);
        return KA_FAIL;
    }
    return takeRow(found);
}

KaStatus SybStatement::takeRow(bool& found) {
    if (typeInfo_ && skippedTypeRow()) return fetchRow(found);
    found = true;
    nextLongColumn_ = firstLongColumn_;
    for (int c = 1; c <= numResultCols(); ++c)
        if (auto* r = dynamic_cast<SybIRDRecord*>(getColumn(c))) r->longRead = false, r->longValue.clear();
    return KA_OK;
}

KaStatus SybStatement::getData(int col, SQLSMALLINT cType, BaseOutString& out) {
    auto* r = dynamic_cast<SybIRDRecord*>(getColumn(col));
    if (!r) {
        addOdbcError(kaErrDescriptorIndex);
        return KA_FAIL;
    }
    const void* data = r->bound() ? r->value(rowInBatch_) : nullptr;
    CS_INT length = r->bound() ? r->valueLength(rowInBatch_) : 0;
    bool null = r->isNull(rowInBatch_);
    if (r->isLong) {
        // long columns come in column order: the ones before are read (and kept) on the way
        if (!r->longRead) {
            if (col < nextLongColumn_) {
                addOdbcError(kaErrCursorPosition, 1230) << col;
                return KA_FAIL;
            }
            for (int c = nextLongColumn_; c <= col; ++c) {
                auto* lr = dynamic_cast<SybIRDRecord*>(getColumn(c));
                if (!lr) continue;
                lr->longValue.clear();
                char piece[4096];
                CS_INT got = 0;
                CS_RETCODE rc;
                while ((rc = ct_get_data(cmd_, c, piece, sizeof piece, &got)) == CS_SUCCEED)
                    lr->longValue.append(piece, static_cast<std::size_t>(got));
                if (rc != CS_END_ITEM && rc != CS_END_DATA) {
                    addOdbcError(kaErrGeneral, 1212) << "ct_get_data";
                    return KA_FAIL;
                }
                lr->longValue.append(piece, static_cast<std::size_t>(got));
                lr->longRead = true;
                // a NULL value reads as nothing: its I/O descriptor, which has no text pointer, tells it apart
                CS_IODESC io{};
                if (ct_data_info(cmd_, CS_GET, c, &io) != CS_SUCCEED) {
                    addOdbcError(kaErrGeneral, 1212) << "ct_data_info";
                    return KA_FAIL;
                }
                lr->indicator = io.textptrlen == 0 ? -1 : 0;
            }
            nextLongColumn_ = col + 1;
        }
        data = r->longValue.data();
        length = static_cast<CS_INT>(r->longValue.size());
        null = r->indicator == -1;
    }
    if (typeInfo_ && (col == 1 || col == 3)) {
        // The server lists sysname's row under the name "varchar" and varchar's under "sysname": the names
        // exchange places, and the row shown as sysname is 30 long, the one shown as varchar 255.
        std::string name = serverTypeName();
        std::string shown = name == "varchar" ? "sysname" : name == "sysname" ? "varchar" : name;
        if (col == 1 && shown != name)
            return convertInternalToC(col, cType, out, shown.data(), static_cast<SQLLEN>(shown.size()), itChar);
        if (col == 3 && shown != name) {
            std::int32_t size = shown == "sysname" ? 30 : 255;
            return convertInternalToC(col, cType, out, &size, sizeof size, itLong);
        }
    }
    if (null) return out.setNull();
    InternalType it;
    std::string value;
    if (!sybInternalValue(conn().context(), r->fmt, data, length, it, value)) {
        addOdbcError(kaErrInvalidCast);
        return KA_FAIL;
    }
    // a fixed binary value has its column's length: the server keeps it without its trailing zero bytes
    if (it == itBinary && r->fmt.datatype == CS_BINARY_TYPE && value.size() < r->length) value.resize(r->length, '\0');
    // a gateway's catalog pads names with blanks: every text of SQLTables and the owner of SQLStatistics lose them
    if (catalog_ && !typeInfo_ && it == itChar && conn().gateway() &&
        (catalogArgs().function == SQL_API_SQLTABLES || (catalogArgs().function == SQL_API_SQLSTATISTICS && col == 2)))
        value.resize(strRightTrim(value).size());
    if (catalog_ && (r->name == "DATA_TYPE" || r->name == "SQL_DATA_TYPE") && !connection()->env()->isOdbc2() &&
        it == itLong) {
        // the server reports datetime as 11; ODBC 3 names it 93 (and 9 in SQL_DATA_TYPE)
        std::int32_t v;
        std::memcpy(&v, value.data(), sizeof v);
        if (v == SQL_TIMESTAMP) v = r->name == "DATA_TYPE" ? SQL_TYPE_TIMESTAMP : SQL_DATETIME;
        if (v == SQL_DOUBLE && typeInfo_) v = SQL_FLOAT;
        value.assign(reinterpret_cast<const char*>(&v), sizeof v);
    }
    if (catalog_ && !typeInfo_) sybCatalogValue(r->name, catalogArgs().function, connection()->env()->isOdbc2(), it, value);
    return convertInternalToC(col, cType, out, value.data(), static_cast<SQLLEN>(value.size()), it);
}

// ---------------------------------------------------------------------------------------------- state

KaStatus SybStatement::setToPreparedState() {
    rowsHeld_ = false;
    rowsEndHeld_.clear();
    discardResults();
    closeCursor();
    restoreAnsiNull();
    executed_ = false;
    rowCount_ = -1;
    return KA_OK;
}

KaStatus SybStatement::setToAllocatedState(int) {
    setToPreparedState();
    dropCommand();
    releaseStatementConnection();
    id_.clear();
    sendAsRpc_ = returnStatusMarker_ = substitute_ = executeDirect_ = useCursor_ = false;
    asyncPrepare_ = prepareCancelled_ = false;
    return KA_OK;
}

KaStatus SybStatement::cancelAsyncOp() {
    asyncPending_ = asyncEnded_ = false;
    prepareCancelled_ = asyncPrepare_;
    if (cmd_) ct_cancel(nullptr, cmd_, CS_CANCEL_ALL);
    return KA_OK;
}

void SybStatement::cancelServerOp() {
    if (conn().link()) ct_cancel(conn().link(), nullptr, CS_CANCEL_ATTN);
}

void SybStatement::endServerCancel() {
    if (conn().link()) ct_cancel_reset(conn().link());
}

// Or8Statement: SQL through the client. The text is rewritten for the server ("?" markers become ":Vn" binds,
// long literals become parameters); values are bound in Oracle's forms (NUMBER, DATE, text, RAW, LONG); results
// are described from the client and fetched in batches of ArraySize bytes into the define buffers of the IRD
// records; keyset cursors re-read rows by ROWID and static cursors keep their rows in a private file.
#include "or8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <thread>

Or8Statement::Or8Statement(Or8Connection* conn) : Or8ScrollStatement(conn), owner_(conn) { conn->attachStatement(this); }

Or8Statement::~Or8Statement() {
    if (!owner_) return;
    freePendingLobs();
    dropResultSets();
    freeLocators();
    owner_->freeStmtHandle(keyStmt_);
    owner_->freeStmtHandle(stmt_);
    owner_->detachStatement(this);
}

void Or8Statement::freeLocators() {
    if (!owner_) return;
    Or8Lock lock(conn());
    for (int c = 1; c <= numResultCols(); ++c)
        if (auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(c))) {
            for (OCILobLocator* loc : r->locators)
                if (loc) OCIDescriptorFree(loc, or8LocatorType(*r));
            r->locators.clear();
        }
}

void Or8Statement::releaseClientHandle() {
    freeLocators();
    setToPreparedState();
    if (owner_) owner_->freeStmtHandle(keyStmt_), owner_->freeStmtHandle(stmt_);
}

KaStatus Or8Statement::clientFailed() {
    Or8Lock lock(conn());
    conn().postOracleError();
    return KA_FAIL;
}

namespace {

bool isDateType(SQLSMALLINT t) {
    return t == SQL_TYPE_TIMESTAMP || t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TIMESTAMP ||
           t == SQL_DATE || t == SQL_TIME;
}
bool isExactNumeric(SQLSMALLINT t) {
    return t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_BIGINT ||
           t == SQL_TINYINT || t == SQL_BIT;
}
bool isFloating(SQLSMALLINT t) { return t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE; }
bool isLongType(SQLSMALLINT t) { return t == SQL_LONGVARCHAR || t == SQL_LONGVARBINARY || t == SQL_WLONGVARCHAR; }

// Calls the client again while a non-blocking server answers "still executing".
template <class Call>
sword untilDone(Call call) {
    sword rc;
    while ((rc = call()) == OCI_STILL_EXECUTING) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return rc;
}

}  // namespace

KaStatus Or8Statement::prepareText(const std::string& text, bool report) {
    if (!stmt_ && conn().allocStmtHandle(&stmt_) != KA_OK) return KA_FAIL;
    Or8Lock lock(conn());
    if (untilDone([&] {
            return OCIStmtPrepare(stmt_, conn().errorHandle(), reinterpret_cast<const OraText*>(text.data()),
                                  static_cast<ub4>(text.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
        }) != OCI_SUCCESS) {
        if (report) conn().postOracleError();
        return KA_FAIL;
    }
    stmtType_ = 0;
    OCIAttrGet(stmt_, OCI_HTYPE_STMT, &stmtType_, nullptr, OCI_ATTR_STMT_TYPE, conn().errorHandle());
    return KA_OK;
}

KaStatus Or8Statement::prepareCompile(BaseSqlString& sql) {
    textReplaced_ = false;  // the new text replaces whatever the handle holds
    setToPreparedState();
    std::string text;
    int count = 0;
    sql.paramSubstFmtCnt(text, [](int n) { return ":V" + std::to_string(n); }, count);
    markers_ = count;
    if (positionedByRowid(text) != KA_OK) return KA_FAIL;
    prepared_ = or8RewriteSql(text, sql.getVerb(), count, (conn().options() & or8KeepWhiteSpace) != 0,
                              conn().version().below(8, 0));
    rowid_.clear();
    if (prepareCall() != KA_OK) return KA_FAIL;
    if (prepareText(prepared_.text) != KA_OK) return KA_FAIL;
    keptForReprepare_ = stmtType_ == OCI_STMT_SELECT && count > 0;
    callText_ = prepared_.text;
    params_.assign(static_cast<std::size_t>(count) + prepared_.literals.size() + 1, Or8ParamValue());
    return KA_OK;
}

namespace {

// Whether a C type holds a whole number: below 2^64 in magnitude, under 1E20, so NUMBER always holds it.
bool isWholeCType(SQLSMALLINT c) {
    switch (c) {
    case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_SHORT: case SQL_C_SSHORT:
    case SQL_C_USHORT: case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_SBIGINT: case SQL_C_UBIGINT:
        return true;
    default:
        return false;
    }
}

// Whether NUMBER can hold a double, read as its 17 significant digits: 0, or an error 1202 (1E126 or more) or
// 1201 (below 1E-130) for that reading.
int numberRangeByText(double x) {
    char size[40];
    std::snprintf(size, sizeof size, "%.17g", x);
    std::string bytes;
    return or8EncodeNumber(size, bytes);
}

// The same answer without writing the digits. Rounding to 17 digits keeps the order of doubles, so the doubles
// whose reading is 1E126 or more are those from one double up, and those read as 1E-130 or more are those from
// another: each bound is found once, by the reading itself.
int numberRangeOf(double x) {
    struct Bounds {
        double overflow, underflow;  // the least double refused as too large, the least one not too small
    };
    static const Bounds bounds = [] {
        // the least double for which `holds` is true, searched from one near it
        auto least = [](double from, auto holds) {
            double d = from;
            while (!holds(d)) d = std::nextafter(d, HUGE_VAL);
            while (holds(std::nextafter(d, 0.0))) d = std::nextafter(d, 0.0);
            return d;
        };
        return Bounds{least(1e126, [](double d) { return numberRangeByText(d) == 1202; }),
                      least(1e-130, [](double d) { return numberRangeByText(d) != 1201; })};
    }();
    double m = std::fabs(x);
    if (m >= bounds.overflow) return 1202;
    return m != 0 && m < bounds.underflow ? 1201 : 0;
}

// The C type of a parameter's value, SQL_C_DEFAULT made the default of its SQL type, as the framework reads it.
SQLSMALLINT cTypeOf(const BaseIPDRecord& ip) {
    SQLSMALLINT c = ip.getCType();
    return c == SQL_C_DEFAULT ? kaDefaultCType(ip.conciseType) : c;
}

// A value of a C integer type as its sign and magnitude; false for any other C type.
bool wholeOfCType(SQLSMALLINT cType, const void* value, bool& negative, std::uint64_t& magnitude) {
    auto read = [&](auto x) {
        std::memcpy(&x, value, sizeof x);
        negative = x < 0;
        // the magnitude of the most negative value too: its negation as an unsigned number
        magnitude = negative ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
        return true;
    };
    switch (cType) {
    case SQL_C_BIT: case SQL_C_UTINYINT: return read(static_cast<unsigned char>(0));
    case SQL_C_TINYINT: case SQL_C_STINYINT: return read(static_cast<signed char>(0));
    case SQL_C_SHORT: case SQL_C_SSHORT: return read(static_cast<short>(0));
    case SQL_C_USHORT: return read(static_cast<unsigned short>(0));
    case SQL_C_LONG: case SQL_C_SLONG: return read(0);
    case SQL_C_ULONG: return read(0U);
    case SQL_C_SBIGINT: return read(0LL);
    case SQL_C_UBIGINT: return read(0ULL);
    default: return false;
    }
}

// pv.data as the NUMBER element of a bind: 22 bytes, the count of the number's bytes, the bytes, zeros after them.
void putNumber(const char* bytes, std::size_t size, Or8ParamValue& pv) {
    char element[22] = {};
    element[0] = static_cast<char>(size);
    std::memcpy(element + 1, bytes, std::min<std::size_t>(size, sizeof element - 1));
    pv.oracleType = SQLT_VNU;
    pv.data.clear();
    pv.data.append(element, sizeof element);
}

}  // namespace

bool or8NumberWithoutText(const BaseIPDRecord& ip, SQLSMALLINT cType, const void* value, Or8ParamValue& pv) {
    bool negative = false;
    std::uint64_t units = 0;
    int exp10 = 0;
    if (cType == SQL_C_DOUBLE) {
        double d = 0;
        std::memcpy(&d, value, sizeof d);
        // the digits the framework keeps: the scale of a decimal type, none past the point for a whole-number type
        int scale = ip.conciseType == SQL_DECIMAL || ip.conciseType == SQL_NUMERIC ? ip.scale : 0;
        if (!or8DoubleAtScale(d, scale, negative, units)) return false;
        exp10 = -scale;
    } else if (!wholeOfCType(cType, value, negative, units)) {
        return false;
    }
    char bytes[13];
    std::size_t size = or8EncodeParts(negative, units, exp10, bytes);
    if (size == 0) return false;
    putNumber(bytes, size, pv);
    return true;
}

KaStatus or8NumberByText(BaseStatement& st, BaseIPDRecord* ip, SQLSMALLINT cType, const void* value, SQLLEN length,
                         Or8ParamValue& pv) {
    std::string& bytes = pv.scratch;
    // The value's own exponent decides whether NUMBER can hold it at all, before it is rounded to the parameter's
    // scale: 1E-131 is refused (1201), not sent as the 0 it rounds to. Its size is read as a double, which
    // reaches far beyond NUMBER's range either way; what that reading posts is not the statement's. A whole
    // number always fits.
    int range = 0;
    if (cType == SQL_C_DOUBLE) {
        double x = 0;
        std::memcpy(&x, value, sizeof x);
        if (std::isfinite(x)) range = numberRangeOf(x);
    } else if (!isWholeCType(cType)) {
        BaseErrorList aside;
        KaErrorScope scope(&aside);
        std::string d;
        double x = 0;
        if (kaConvertCToInternal(cType, value, length, itDouble, d) == KA_OK && d.size() == sizeof x) {
            std::memcpy(&x, d.data(), sizeof x);
            if (std::isfinite(x)) range = numberRangeOf(x);
        }
    }
    if (range == 1201 || range == 1202) {
        addOdbcError(kaErrOutOfRange, static_cast<unsigned>(range));
        return KA_FAIL;
    }
    std::string text;
    if (st.convertCToInternal(ip, value, length, itNumericText, text) != KA_OK) return KA_FAIL;
    int rc = or8EncodeNumber(text, bytes);
    if (rc == 1201 || rc == 1202) {
        addOdbcError(kaErrOutOfRange, static_cast<unsigned>(rc));
        return KA_FAIL;
    }
    if (rc != 0) {
        addOdbcError(kaErrInvalidCast);
        return KA_FAIL;
    }
    putNumber(bytes.data(), bytes.size(), pv);
    return KA_OK;
}

namespace {

KaStatus convertNumber(BaseStatement& st, BaseIPDRecord* ip, const void* value, SQLLEN length, Or8ParamValue& pv) {
    SQLSMALLINT cType = cTypeOf(*ip);
    if (or8NumberWithoutText(*ip, cType, value, pv)) return KA_OK;
    return or8NumberByText(st, ip, cType, value, length, pv);
}

}  // namespace

KaStatus Or8Statement::reprepareForDate(int param) {
    if (!keptForReprepare_ || !described_) return KA_OK;
    BaseIPDRecord* ip = getParam(param);
    if (!ip || !isDateType(ip->conciseType)) return KA_OK;
    keptForReprepare_ = textReplaced_ = false;
    described_ = defined_ = false;
    return prepareText(prepared_.text);
}

KaStatus Or8Statement::bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) {
    if (reprepareForDate(param) != KA_OK) return KA_FAIL;
    if (!(chunk == chunkWhole && value && length >= 0 && dateLiteralForDateArgument(param, value, length)) &&
        or8BindParamValue(*this, param, markers_, params_, value, length, chunk) != KA_OK)
        return KA_FAIL;
    // The framework sends the input parameters in order: after the last one the call knows what it leaves out.
    if (prepared_.procedure && (chunk == chunkWhole || chunk == chunkLast) && param == or8LastInputParam(*this, markers_))
        return callWithDefaults();
    return KA_OK;
}

// A call given parameters as SQL_DEFAULT_PARAM runs without them, in named notation, so that the routine gives
// them their default values; the block is prepared again whenever the arguments left out change.
KaStatus Or8Statement::callWithDefaults() {
    bool any = std::any_of(params_.begin(), params_.end(), [](const Or8ParamValue& pv) { return pv.defaulted; });
    if (!any && callText_ == prepared_.text) return KA_OK;
    std::string text = prepared_.text;
    if (any && (procDescribed_ || describeProcedure(call_.name, false))) {
        std::vector<std::string> names;
        for (std::size_t k = procFunction_ ? 1 : 0; k < procArgs_.size(); ++k) names.push_back(procArgs_[k].name);
        text = or8CallWithout(prepared_.text, names, [&](int n) {
            return n <= markers_ && params_[static_cast<std::size_t>(n)].defaulted;
        });
        if (text.empty()) text = prepared_.text;  // not to be rebuilt: the values go as NULL
    }
    if (text == callText_) return KA_OK;
    if (prepareText(text) != KA_OK) return KA_FAIL;
    callText_ = std::move(text);
    return KA_OK;
}

int or8LastInputParam(BaseStatement& st, int markers) {
    for (int p = markers; p >= 1; --p)
        if (BaseIPDRecord* ip = st.getParam(p);
            ip && (ip->parameterType == SQL_PARAM_INPUT || ip->parameterType == SQL_PARAM_INPUT_OUTPUT))
            return p;
    return 0;
}

// With EnableDescribeParam, text bound for a DATE argument of the called routine that holds a date literal
// ("2024-02-29", "{ts '2024-02-29 10:30:00'}") is sent as that date. Other text goes as text.
bool Or8Statement::dateLiteralForDateArgument(int param, const void* value, SQLLEN length) {
    if (conn().describeParamLevel() == 0 || !prepared_.procedure || param < 1 || param > markers_ ||
        static_cast<std::size_t>(param) >= argOfMarker_.size() || static_cast<std::size_t>(param) >= params_.size())
        return false;
    int arg = argOfMarker_[static_cast<std::size_t>(param)];
    if (arg < 0 || static_cast<std::size_t>(arg) >= procArgs_.size() || procArgs_[static_cast<std::size_t>(arg)].type != SQLT_DAT)
        return false;
    BaseIPDRecord* ip = getParam(param);
    return ip && or8DateLiteralValue(*ip, value, length, params_[static_cast<std::size_t>(param)]);
}

bool or8DateLiteralValue(const BaseIPDRecord& ip, const void* value, SQLLEN length, Or8ParamValue& pv) {
    SQLSMALLINT type = ip.conciseType;
    bool textType = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_WCHAR || type == SQL_WVARCHAR;
    if (!textType || ip.parameterType != SQL_PARAM_INPUT || !value || length < 0) return false;
    // A literal is short and plain ASCII: narrow or wide text of more than 64 characters is none.
    std::string text;
    if (ip.cType == SQL_C_CHAR && length <= 64) {
        text.assign(static_cast<const char*>(value), static_cast<std::size_t>(length));
    } else if (ip.cType == SQL_C_WCHAR && length <= 128) {
        const auto* w = static_cast<const char16_t*>(value);
        for (SQLLEN k = 0; k < length / 2; ++k) {
            if (w[k] >= 0x80) return false;
            text.push_back(static_cast<char>(w[k]));
        }
    } else {
        return false;
    }
    Or8DateTime t;
    if (!or8DateLiteral(text, t)) return false;
    std::uint8_t bytes[7];
    zv::base::oracle_date::encode(t, bytes);
    pv = Or8ParamValue();
    pv.oracleType = SQLT_DAT;
    pv.data.assign(reinterpret_cast<const char*>(bytes), 7);
    pv.length = 7;
    pv.indicator = 0;
    return true;
}

KaStatus or8BindParamValue(BaseStatement& st, int param, int markers, std::vector<Or8ParamValue>& params,
                           const void* value, SQLLEN length, ParamBindChunkType chunk) {
    auto p = static_cast<std::size_t>(param);
    if (param < 1 || static_cast<int>(p) > markers || p >= params.size()) {
        addOdbcError(kaErrDescriptorIndex);
        return KA_FAIL;
    }
    Or8ParamValue& pv = params[p];
    if (chunk == chunkFirst || chunk == chunkMiddle) {
        if (chunk == chunkFirst) pv.pieces.clear();
        pv.pieces.append(static_cast<const char*>(value), static_cast<std::size_t>(std::max<SQLLEN>(length, 0)));
        return KA_OK;
    }
    std::string whole;
    if (chunk == chunkLast) {
        whole = std::move(pv.pieces);
        pv.pieces.clear();
        if (value && length > 0) whole.append(static_cast<const char*>(value), static_cast<std::size_t>(length));
        value = whole.data();
        length = static_cast<SQLLEN>(whole.size());
    }
    BaseIPDRecord* ip = st.getParam(param);
    SQLSMALLINT sqlType = ip ? ip->conciseType : SQL_VARCHAR;
    pv.defaulted = length == SQL_DEFAULT_PARAM;
    // the sizes a value going in must fit; an output-only parameter sends none (its room is made for the answer)
    if (ip && ip->parameterType != SQL_PARAM_OUTPUT && or8CheckParamSize(sqlType, ip->length, ip->scale) != KA_OK)
        return KA_FAIL;
    pv.isLong = false;
    pv.data.clear();
    if (length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM || !value) {
        pv.indicator = -1;
        pv.length = 0;
        pv.oracleType = isDateType(sqlType) ? SQLT_DAT : SQLT_CHR;
        return KA_OK;
    }
    bool binaryData = ip && ip->cType == SQL_C_BINARY;
    if (binaryData && (isExactNumeric(sqlType) || isFloating(sqlType))) {
        // Oracle's own NUMBER bytes, taken as they are: at most 22 of them, and only a number they spell.
        std::string_view bytes(static_cast<const char*>(value), static_cast<std::size_t>(std::min<SQLLEN>(length, 22)));
        std::string check;
        if (!or8DecodeNumber(bytes, check)) {
            addOdbcError(kaErrInvalidCast);
            return KA_FAIL;
        }
        putNumber(bytes.data(), bytes.size(), pv);
    } else if (binaryData && isDateType(sqlType)) {
        // Oracle's own 7 DATE bytes.
        Or8DateTime check;
        if (length < 7 ||
            !zv::base::oracle_date::decode(std::span<const std::uint8_t, 7>(static_cast<const std::uint8_t*>(value), 7),
                                           check)) {
            addOdbcError(kaErrDatetimeFormat);
            return KA_FAIL;
        }
        pv.oracleType = SQLT_DAT;
        pv.data.assign(static_cast<const char*>(value), 7);
    } else if (isExactNumeric(sqlType)) {
        if (convertNumber(st, ip, value, length, pv) != KA_OK) return KA_FAIL;
    } else if (isFloating(sqlType)) {
        // A finite double is the double the framework's conversion gives; any other value is converted by it, which
        // refuses what no double holds.
        double d = 0;
        bool given = cTypeOf(*ip) == SQL_C_DOUBLE;
        if (given) std::memcpy(&d, value, sizeof d);
        if (!given || !std::isfinite(d)) {
            std::string out;
            if (st.convertCToInternal(ip, value, length, itDouble, out) != KA_OK) return KA_FAIL;
            std::memcpy(&d, out.data(), std::min(out.size(), sizeof d));
        }
        if (d >= 1e126 || d <= -1e126) {
            addOdbcError(kaErrOutOfRange, 1202);
            return KA_FAIL;
        }
        pv.oracleType = SQLT_FLT;
        pv.data.assign(reinterpret_cast<const char*>(&d), sizeof d);
    } else if (isDateType(sqlType)) {
        std::string out;
        if (st.convertCToInternal(ip, value, length, itTimestamp, out) != KA_OK) return KA_FAIL;
        SQL_TIMESTAMP_STRUCT ts{};
        std::memcpy(&ts, out.data(), std::min(out.size(), sizeof ts));
        Or8DateTime t{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second};
        if (sqlType == SQL_TYPE_TIME || sqlType == SQL_TIME) t.year = 1900, t.month = 1, t.day = 1;
        std::uint8_t bytes[7];
        zv::base::oracle_date::encode(t, bytes);
        pv.oracleType = SQLT_DAT;
        pv.data.assign(reinterpret_cast<const char*>(bytes), 7);
    } else if (sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY) {
        if (st.convertCToInternal(ip, value, length, itBinary, pv.data) != KA_OK) return KA_FAIL;
        pv.oracleType = sqlType == SQL_LONGVARBINARY || pv.data.size() > 65535 ? SQLT_LBI : SQLT_BIN;
    } else {
        if (st.convertCToInternal(ip, value, length, itChar, pv.data) != KA_OK) return KA_FAIL;
        pv.oracleType = isLongType(sqlType) || pv.data.size() > 65535 ? SQLT_LNG : SQLT_CHR;
        if (pv.oracleType == SQLT_LNG && pv.data.empty()) {  // an empty long value is sent as null
            pv.indicator = -1;
            return KA_OK;
        }
    }
    pv.isLong = pv.oracleType == SQLT_LNG || pv.oracleType == SQLT_LBI;
    pv.length = static_cast<ub2>(std::min<std::size_t>(pv.data.size(), 65535));
    pv.indicator = 0;
    return KA_OK;
}

// The sizes the server's types can hold: CHAR 2000, VARCHAR2 4000, RAW 2000 (65023, a common "any size" of
// applications, counts as 2000), NUMBER 38 digits with a scale from -84 to 127. Wide text is not refused: clients
// declare a long Unicode value as WVARCHAR of its length, and it is sent as LONG.
KaStatus or8CheckParamSize(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT scale) {
    bool tooLong = false;
    switch (sqlType) {
    case SQL_CHAR: tooLong = size > 2000; break;
    case SQL_VARCHAR: tooLong = size > 4000; break;
    case SQL_BINARY: case SQL_VARBINARY: tooLong = size > 2000 && size != 65023; break;
    case SQL_NUMERIC: case SQL_DECIMAL:
        if (size > 38) tooLong = true;
        else if (scale < -84 || scale >= 128) {
            addOdbcError(kaErrScale);
            return KA_FAIL;
        }
        break;
    default: break;
    }
    if (tooLong) {
        addOdbcError(kaErrPrecision);
        return KA_FAIL;
    }
    return KA_OK;
}

unsigned Or8Statement::determineParamArray() {
    // Arrays without long values or data at execution only (executeArray). A block takes a whole array of
    // parameter sets at once (ParamArray) and runs its sets in turn; an INSERT, UPDATE or DELETE of input markers
    // alone sends each array to the server in one call.
    if (!apd() || apd()->arraySize <= 1 || paramsAtExecution()) return 0;
    bool inputsOnly = true;
    for (int p = 1; p <= markers_; ++p) {
        BaseIPDRecord* ip = getParam(p);
        if (ip && isLongType(ip->conciseType)) return 0;
        inputsOnly = inputsOnly && ip && ip->parameterType == SQL_PARAM_INPUT;
    }
    if (prepared_.procedure) return (conn().options() & or8ParamArray) ? 2 : 0;
    bool changesRows = stmtType_ == OCI_STMT_INSERT || stmtType_ == OCI_STMT_UPDATE || stmtType_ == OCI_STMT_DELETE;
    if (!changesRows || !inputsOnly || markers_ == 0 || !prepared_.literals.empty()) return 0;
    return 2;
}

void Or8Statement::applyQueryTimeout() {
    // The statement's query time-out bounds the execute and the fetches after it (ORA-03156 past it).
    ub4 timeoutMs = static_cast<ub4>(std::min<SQLULEN>(queryTimeout, 4000000) * 1000);
    OCIAttrSet(conn().serviceContext(), OCI_HTYPE_SVCCTX, &timeoutMs, 0, OCI_ATTR_CALL_TIMEOUT, conn().errorHandle());
}

KaStatus Or8Statement::executeClient(OCIStmt* st, ub4 iterations, ub4 mode, bool* pending, ub4 rowoff) {
    auto once = [&] {
        return OCIStmtExecute(conn().serviceContext(), st, conn().errorHandle(), iterations, rowoff, nullptr, nullptr,
                              mode);
    };
    // Asynchronous execution: the server connection is non-blocking while this execute runs, and blocks again
    // once it has ended, so that the connection's other calls need not be polled.
    bool async = pending && asyncEnable == SQL_ASYNC_ENABLE_ON && allowAsync_;
    if (async && conn().switchNonBlocking(true) != KA_OK) return KA_FAIL;
    applyQueryTimeout();
    sword rc = once();
    if (rc == OCI_STILL_EXECUTING && async) {
        // the application is told the statement still runs, and polls
        *pending = true;
        return KA_OK;
    }
    if (async && conn().switchNonBlocking(false) != KA_OK) return KA_FAIL;
    if (rc == OCI_STILL_EXECUTING) rc = untilDone(once);
    if (rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO || rc == OCI_NO_DATA) return KA_OK;
    // Error 1927 (a REVOKE of privileges that were never granted) leaves nothing undone: the statement has run
    // and succeeds, with the server's text kept as a warning.
    if (conn().postOracleError() == 1927 && st == stmt_ && stmtType_ != OCI_STMT_SELECT) return KA_OK;
    return KA_FAIL;
}

// Asynchronous execution asked of one statement: its executes run in non-blocking mode (executeClient); a server
// before 7.2 has none, and the option is changed with a warning.
KaStatus Or8Statement::setStmtOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) {
    if (option == SQL_ATTR_ASYNC_ENABLE && value == SQL_ASYNC_ENABLE_ON && owner_) conn().checkAsyncAllowed();
    return Or8ScrollStatement::setStmtOption(option, value, extra);
}

KaStatus Or8Statement::executePreparedStmt() {
    if (asyncPending_) return resumeExecute();
    dropResultSets();
    allowAsync_ = true;
    SQLULEN rows = apd() ? std::max<SQLULEN>(apd()->arraySize, 1) : 1;
    if (rows <= 1 || getNumParams() == 0 || determineParamArray() == 0) return executeRow();
    allowAsync_ = false;  // the sets run one after the other within this call
    return executeArray(rows);
}

namespace {

// One marker's values for a run of parameter sets, laid out as the client reads an array bind: elements of one
// size, an indicator and a length for each.
struct MarkerColumn {
    ub2 type = 0;           // the Oracle type of its values that are not NULL (0 while all are NULL)
    std::size_t size = 1;   // bytes of each element
    std::string data;
    std::vector<sb2> ind;
    std::vector<ub2> len;

    // Empty again for the next run of sets, keeping the room its buffers have grown to.
    void clear() {
        type = 0, size = 1;
        data.clear(), ind.clear(), len.clear();
    }
    void reserve(std::size_t sets, const Or8ParamValue& pv) {
        data.reserve(sets * std::max(size, pv.data.size()));
        ind.reserve(sets), len.reserve(sets);
    }
    // Whether the value can join the column (a NULL always can).
    bool takes(const Or8ParamValue& pv) const { return pv.indicator == -1 || type == 0 || type == pv.oracleType; }
    void add(const Or8ParamValue& pv) {
        bool null = pv.indicator == -1;
        std::size_t given = null ? 0 : pv.data.size();
        if (given > size) {  // a longer value widens every element
            std::string wider(ind.size() * given, '\0');
            for (std::size_t k = 0; k < ind.size(); ++k) wider.replace(k * given, size, data, k * size, size);
            data = std::move(wider);
            size = given;
        }
        if (!null) type = pv.oracleType;
        data.append(pv.data.data(), given);
        if (given < size) data.append(size - given, '\0');  // most elements are full: no call for no padding
        ind.push_back(null ? -1 : 0);
        len.push_back(null ? 0 : pv.length);
    }
};

}  // namespace

void Or8ScrollStatement::ParamSets::outcome(SQLULEN row, bool ok) {
    if (status_) status_[row] = ok ? SQL_PARAM_SUCCESS : SQL_PARAM_ERROR;
    (ok ? anyOk_ : anyError_) = true;
    processed_ = row + 1;
}

KaStatus Or8ScrollStatement::ParamSets::finish() {
    if (st_.ipd()->rowsProcessedPtr) *st_.ipd()->rowsProcessedPtr = processed_;
    return anyOk_ || !anyError_ ? KA_OK : KA_FAIL;
}

KaStatus Or8ScrollStatement::eachParamSet(SQLULEN rows, ParamSets& sets, const std::function<KaStatus(SQLULEN)>& run) {
    SQLUSMALLINT* operations = apd()->arrayStatusPtr;
    for (SQLULEN r = 0; r < rows; ++r) {
        if (operations && operations[r] == SQL_PARAM_IGNORE) {
            if (sets.status_) sets.status_[r] = SQL_PARAM_UNUSED;
            continue;
        }
        bool needData = false;
        if (sendParams(r, needData) != KA_OK || needData) {
            sets.outcome(r, false);
            continue;
        }
        if (run(r) != KA_OK) return KA_FAIL;
    }
    return KA_OK;
}

// Every set of a parameter array, each with its outcome on its row. The sets of an INSERT, UPDATE or DELETE are
// converted one after the other and sent to the server as arrays, one call for a run of sets whose markers keep
// their types. A set the server refuses is reported on its row and the call goes on after it, as a set whose
// values cannot be converted is. A set with a value too long for an array element, and each set of a block
// (which gets its own OUT values back), runs alone.
KaStatus Or8Statement::executeArray(SQLULEN rows) {
    if (readyToExecute() != KA_OK) return KA_FAIL;
    scroll_ = Scroll::none;
    ParamSets sets(*this);
    SQLLEN changed = 0;
    // With auto-commit the sets are committed together at the end: a failing set leaves the others as they are.
    bool autoCommit = conn().executeMode() == OCI_COMMIT_ON_SUCCESS;
    std::vector<MarkerColumn> columns(static_cast<std::size_t>(markers_));
    std::vector<SQLULEN> rowOf;  // the application's row of each set in the columns
    auto runSets = [&]() -> KaStatus {
        if (rowOf.empty()) return KA_OK;
        Or8Lock lock(conn());
        OCIError* err = conn().errorHandle();
        for (int p = 1; p <= markers_; ++p) {
            MarkerColumn& c = columns[static_cast<std::size_t>(p - 1)];
            std::string name = ":V" + std::to_string(p);
            OCIBind* b = nullptr;
            if (OCIBindByName(stmt_, &b, err, reinterpret_cast<const OraText*>(name.data()), static_cast<sb4>(name.size()),
                              c.data.data(), static_cast<sb4>(c.size), c.type == 0 ? SQLT_CHR : c.type, c.ind.data(),
                              c.len.data(), nullptr, 0, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
                return clientFailed();
        }
        if (prepared_.rowidReturn && bindRowidReturn() != KA_OK) return KA_FAIL;
        auto n = static_cast<ub4>(rowOf.size());
        for (ub4 from = 0; from < n;) {
            bool ok = executeClient(stmt_, n - from, OCI_DEFAULT, nullptr, from) == KA_OK;
            ub4 count = 0, failed = n;
            OCIAttrGet(stmt_, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, err);
            changed += static_cast<SQLLEN>(count);
            if (!ok) {  // the sets before the failing one ran; its error is posted
                OCIAttrGet(err, OCI_HTYPE_ERROR, &failed, nullptr, OCI_ATTR_DML_ROW_OFFSET, err);
                if (failed < from || failed >= n) failed = from;
            }
            for (ub4 k = from; k < failed; ++k) sets.outcome(rowOf[k], true);
            if (!ok) sets.outcome(rowOf[failed], false);
            from = failed + (ok ? 0 : 1);
        }
        if (prepared_.rowidReturn && rowidIndicator_ == 0) rowid_.assign(rowidBuffer_, strnlen(rowidBuffer_, 18));
        rowOf.clear();
        for (MarkerColumn& c : columns) c.clear();
        return KA_OK;
    };
    KaStatus all = eachParamSet(rows, sets, [&](SQLULEN r) {
        auto begin = params_.begin() + 1, end = begin + markers_;
        if (prepared_.procedure || std::any_of(begin, end, [](const Or8ParamValue& pv) { return pv.isLong; })) {
            if (runSets() != KA_OK) return KA_FAIL;
            KaStatus one = executeRow();
            if (one == KA_OK) {
                SQLLEN n = 0;
                rowCount(n);
                changed += std::max<SQLLEN>(n, 0);
            }
            sets.outcome(r, one == KA_OK);
            return KA_OK;
        }
        bool fits = true;
        for (int p = 0; p < markers_; ++p) fits = fits && columns[static_cast<std::size_t>(p)].takes(begin[p]);
        if (!fits && runSets() != KA_OK) return KA_FAIL;
        if (rowOf.empty())  // room for the sets still to come, at the size of the first, so that adding moves nothing
            for (int p = 0; p < markers_; ++p) columns[static_cast<std::size_t>(p)].reserve(rows - r, begin[p]);
        for (int p = 0; p < markers_; ++p) columns[static_cast<std::size_t>(p)].add(begin[p]);
        rowOf.push_back(r);
        return KA_OK;
    });
    if (all != KA_OK || runSets() != KA_OK) return KA_FAIL;
    executed_ = true;
    arrayRowCount_ = changed;
    KaStatus result = sets.finish();
    if (autoCommit && sets.anyOk()) {
        Or8Lock lock(conn());
        if (OCITransCommit(conn().serviceContext(), conn().errorHandle(), OCI_DEFAULT) != OCI_SUCCESS) {
            conn().postOracleError();
            return KA_FAIL;
        }
    }
    return result;
}

// Binds one parameter value by name on `target`; the client's error is posted when it refuses.
bool Or8Statement::bindValue(OCIStmt* target, const std::string& name, Or8ParamValue& pv) {
    OCIError* err = conn().errorHandle();
    OCIBind* b = nullptr;
    sb4 size = static_cast<sb4>(std::max<std::size_t>(pv.data.size(), 1));
    if (pv.data.empty()) pv.data.assign(1, '\0');
    if (OCIBindByName(target, &b, err, reinterpret_cast<const OraText*>(name.data()), static_cast<sb4>(name.size()),
                      pv.data.data(), size, pv.oracleType, &pv.indicator, pv.isLong ? nullptr : &pv.length, nullptr,
                      0, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
        conn().postOracleError();
        return false;
    }
    return true;
}

// The application's markers, and a statement handle for each cursor argument of a call that returns result sets.
KaStatus Or8Statement::bindMarkers() {
    OCIError* err = conn().errorHandle();
    for (int p = 1; p <= markers_; ++p) {
        Or8ParamValue& pv = params_[static_cast<std::size_t>(p)];
        BaseIPDRecord* ip = prepared_.procedure ? getParam(p) : nullptr;
        if (ip && (ip->parameterType == SQL_PARAM_OUTPUT || ip->parameterType == SQL_PARAM_INPUT_OUTPUT)) {
            prepareOutput(*ip, pv);
            if (p == droppedResult_) continue;  // no longer in the call: it stays NULL
        }
        if (!bindValue(stmt_, ":V" + std::to_string(p), pv)) return KA_FAIL;
    }
    if (resultSets_) {
        // Each cursor argument receives a statement handle of its own, whose rows become a result set.
        cursors_.assign(cursorCount_, nullptr);
        cursorInd_.assign(cursorCount_, -1);
        for (std::size_t k = 0; k < cursorCount_; ++k) {
            if (conn().allocStmtHandle(&cursors_[k]) != KA_OK) return KA_FAIL;
            std::string name = ":C" + std::to_string(k + 1);
            OCIBind* b = nullptr;
            if (OCIBindByName(stmt_, &b, err, reinterpret_cast<const OraText*>(name.data()),
                              static_cast<sb4>(name.size()), &cursors_[k], sizeof cursors_[k], SQLT_RSET,
                              &cursorInd_[k], nullptr, nullptr, 0, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
                conn().postOracleError();
                return KA_FAIL;
            }
        }
    }
    return KA_OK;
}

// The literals lifted out of the text as parameters: long text or bytes bound as LONG or LONG RAW, or, for a
// CLOB or BLOB column, an empty object whose locator goes into `lobs` to be written after the statement.
KaStatus Or8Statement::bindLiterals(bool query, std::vector<Or8LobTarget>& lobs) {
    OCIError* err = conn().errorHandle();
    bool insert = prepared_.rowidReturn;
    // A long literal of hexadecimal digits is bytes only for a binary column: when the table says the column
    // holds text, the digits are stored as they were written. A large-object literal of an INSERT or UPDATE
    // into a CLOB or BLOB column is written after the statement, which stores an empty object in its place.
    bool lobsAfter = !query && !prepared_.tableRef.empty() && !conn().version().below(8, 0) &&
                     (insert || or8ObjectAfterKeyword(prepared_.text, 2) == prepared_.tableRef) &&
                     std::any_of(prepared_.literals.begin(), prepared_.literals.end(), [](const Or8Literal& l) {
                         return l.oracleType == SQLT_CLOB || l.oracleType == SQLT_BLOB;
                     });
    std::vector<std::string> columnNames;
    std::vector<ub2> columnTypes;
    if (!prepared_.tableRef.empty() &&
        (lobsAfter || std::any_of(prepared_.literals.begin(), prepared_.literals.end(),
                                  [](const Or8Literal& l) { return l.hexDigits; })))
        describeTable(prepared_.tableRef, columnNames, columnTypes);
    for (std::size_t k = 0; k < prepared_.literals.size(); ++k) {
        const Or8Literal& lit = prepared_.literals[k];
        Or8ParamValue& pv = params_[static_cast<std::size_t>(markers_) + k + 1];
        std::string marker = ":V" + std::to_string(markers_ + static_cast<int>(k) + 1);
        bool binary = lit.oracleType == SQLT_BLOB || lit.oracleType == SQLT_LBI;
        ub2 columnType = 0;
        std::string target;
        if (!columnNames.empty()) {
            target = or8TargetColumn(prepared_.text, marker, columnNames);
            for (std::size_t c = 0; c < columnNames.size(); ++c)
                if (columnNames[c] == target) columnType = columnTypes[c];
        }
        if (binary && columnType != 0)
            binary = columnType == SQLT_BLOB || columnType == SQLT_LBI || columnType == SQLT_BIN ||
                     columnType == SQLT_BFILEE;
        if (lobsAfter && (columnType == SQLT_CLOB || columnType == SQLT_BLOB)) {
            Or8LobTarget t;
            t.column = target;
            t.type = columnType;
            t.data = columnType == SQLT_BLOB && lit.hexDigits ? &lit.data : &lit.text;
            if (OCIDescriptorAlloc(conn().envHandle(), reinterpret_cast<dvoid**>(&t.empty), OCI_DTYPE_LOB, 0,
                                   nullptr) != OCI_SUCCESS) {
                addOdbcError(kaErrMemory);
                return KA_FAIL;
            }
            lobs.push_back(t);
            Or8LobTarget& held = lobs.back();
            OCIBind* b = nullptr;
            pv.indicator = 0;
            ub4 zero = 0;
            if (OCIAttrSet(held.empty, OCI_DTYPE_LOB, &zero, 0, OCI_ATTR_LOBEMPTY, err) != OCI_SUCCESS ||
                OCIBindByName(stmt_, &b, err, reinterpret_cast<const OraText*>(marker.data()),
                              static_cast<sb4>(marker.size()), &held.empty, sizeof held.empty, columnType,
                              &pv.indicator, nullptr, nullptr, 0, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
                conn().postOracleError();
                return KA_FAIL;
            }
            continue;
        }
        pv.oracleType = binary ? SQLT_LBI : SQLT_LNG;
        pv.data = binary ? lit.data : lit.text;
        pv.isLong = true;
        pv.indicator = 0;
        if (!bindValue(stmt_, ":V" + std::to_string(markers_ + static_cast<int>(k) + 1), pv)) return KA_FAIL;
    }
    return KA_OK;
}

// The ROWID an INSERT returns into ":RID1".
KaStatus Or8Statement::bindRowidReturn() {
    OCIError* err = conn().errorHandle();
    OCIBind* b = nullptr;
    std::memset(rowidBuffer_, 0, sizeof rowidBuffer_);
    rowidIndicator_ = -1;
    if (OCIBindByName(stmt_, &b, err, reinterpret_cast<const OraText*>(":RID1"), 5, rowidBuffer_,
                      sizeof rowidBuffer_, SQLT_STR, &rowidIndicator_, &rowidLength_, nullptr, 0, nullptr,
                      OCI_DEFAULT) != OCI_SUCCESS) {
        conn().postOracleError();
        return KA_FAIL;
    }
    return KA_OK;
}

// Runs the ROWID query prepared on keyStmt_ (its column defined into keyBuffer_) and appends each ROWID it returns.
KaStatus Or8Statement::readRowids(std::vector<std::string>& out) {
    OCIError* err = conn().errorHandle();
    if (executeClient(keyStmt_, 0, OCI_DEFAULT) != KA_OK) return KA_FAIL;
    for (;;) {
        sword rc = untilDone([&] { return OCIStmtFetch(keyStmt_, err, 1, OCI_FETCH_NEXT, OCI_DEFAULT); });
        if (rc == OCI_NO_DATA) break;
        if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO) return clientFailed();
        out.emplace_back(keyBuffer_, strnlen(keyBuffer_, 18));
    }
    return KA_OK;
}

// The ROWIDs of the rows an UPDATE with large-object literals is about to change, by its own condition.
KaStatus Or8Statement::rowsOfUpdate(std::vector<std::string>& rowids) {
    OCIError* err = conn().errorHandle();
    std::string cond = or8WhereCondition(prepared_.text);
    std::string sql = "SELECT ROWIDTOCHAR(ROWID) FROM " + prepared_.tableRef + (cond.empty() ? "" : " WHERE " + cond);
    if (!keyStmt_ && conn().allocStmtHandle(&keyStmt_) != KA_OK) return KA_FAIL;
    OCIDefine* def = nullptr;
    sb2 ind = 0;
    ub2 len = 0;
    if (OCIStmtPrepare(keyStmt_, err, reinterpret_cast<const OraText*>(sql.data()), static_cast<ub4>(sql.size()),
                       OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS ||
        OCIDefineByPos(keyStmt_, &def, err, 1, keyBuffer_, sizeof keyBuffer_, SQLT_STR, &ind, &len, nullptr,
                       OCI_DEFAULT) != OCI_SUCCESS)
        return clientFailed();
    for (int p = 1; p <= markers_; ++p)
        if (or8MarkerUsed(cond, p) && !bindValue(keyStmt_, ":V" + std::to_string(p), params_[static_cast<std::size_t>(p)]))
            return KA_FAIL;
    if (readRowids(rowids) != KA_OK) return KA_FAIL;
    return KA_OK;
}

// Before an execute: the statement handle holds the prepared text, and nothing of a former result is left.
KaStatus Or8Statement::readyToExecute() {
    arrayRowCount_ = -1;
    if (!stmt_) {
        addOdbcError(kaErrNotPrepared);
        return KA_FAIL;
    }
    if (textReplaced_) {  // a keyset cursor left its row re-select on the handle
        if (prepareText(prepared_.text) != KA_OK) return KA_FAIL;
        textReplaced_ = false;
    }
    resetFetchState();
    return KA_OK;
}

// Executes the prepared statement once with the parameter values bound now.
KaStatus Or8Statement::executeRow() {
    if (readyToExecute() != KA_OK) return KA_FAIL;
    bool query = stmtType_ == OCI_STMT_SELECT;
    scroll_ = Scroll::none;
    if (query && cursorType != SQL_CURSOR_FORWARD_ONLY) {
        scroll_ = chooseKeyset(prepared_, markers_) ? Scroll::keyset : Scroll::stat;
    }
    Or8Lock lock(conn());
    if (bindMarkers() != KA_OK) return KA_FAIL;
    // A large-object literal of an INSERT or UPDATE is written after the statement through a locator of each
    // changed row; the empty locators bound in its place are freed on every way out.
    bool insert = prepared_.rowidReturn;
    std::vector<Or8LobTarget> lobs;
    lobs.reserve(prepared_.literals.size());
    struct FreeLocators {
        std::vector<Or8LobTarget>& l;
        ~FreeLocators() {
            for (Or8LobTarget& t : l)
                if (t.empty) OCIDescriptorFree(t.empty, OCI_DTYPE_LOB);
        }
    } freeLocators{lobs};
    if (bindLiterals(query, lobs) != KA_OK) return KA_FAIL;
    if (prepared_.rowidReturn && bindRowidReturn() != KA_OK) return KA_FAIL;
    if (!query) {
        // An UPDATE names the rows its large objects go to before it runs, by its own condition.
        std::vector<std::string> rowids;
        if (!lobs.empty() && !insert && rowsOfUpdate(rowids) != KA_OK) return KA_FAIL;
        // With large objects to write the statement is committed only once they are written.
        ub4 mode = lobs.empty() ? conn().executeMode() : OCI_DEFAULT;
        bool pending = false;
        if (executeClient(stmt_, 1, mode, &pending) != KA_OK) return KA_FAIL;
        if (pending) {
            // The objects are written once the statement ends: their empty locators stay bound until then.
            pendingLobs_ = std::move(lobs);
            lobs.clear();
            pendingRowids_ = std::move(rowids);
            pendingInsert_ = insert;
            return stillRunning(false, mode);
        }
        if (finishNonQuery() != KA_OK) return KA_FAIL;
        return writeLobsAfter(lobs, rowids, insert);
    }
    if (scroll_ == Scroll::keyset) return readKeys();
    bool pending = false;
    if (executeClient(stmt_, 0, OCI_DEFAULT, &pending) != KA_OK) return KA_FAIL;
    if (pending) return stillRunning(true, OCI_DEFAULT);
    return finishQuery();
}

// After an INSERT or UPDATE with large-object literals: the objects are written into the rows it changed,
// then the statement is committed (auto-commit on) or, when a write fails, rolled back (auto-commit on) or
// reported with message 1206 (auto-commit off). Runs inside the connection lock.
KaStatus Or8Statement::writeLobsAfter(const std::vector<Or8LobTarget>& lobs, std::vector<std::string> rowids,
                                      bool insert) {
    if (lobs.empty()) return KA_OK;
    OCIError* err = conn().errorHandle();
    if (insert) rowids.assign(1, rowid_);
    bool autoCommit = conn().executeMode() == OCI_COMMIT_ON_SUCCESS;
    if (writeLobs(lobs, rowids) != KA_OK) {
        if (autoCommit) {
            OCITransRollback(conn().serviceContext(), err, OCI_DEFAULT);
        } else {
            // The row change stays in the open transaction; the application is told its objects are missing.
            addOdbcError(kaErrGeneral, 1206);
        }
        return KA_FAIL;
    }
    if (autoCommit && OCITransCommit(conn().serviceContext(), err, OCI_DEFAULT) != OCI_SUCCESS) {
        conn().postOracleError();
        return KA_FAIL;
    }
    return KA_OK;
}

void Or8Statement::freePendingLobs() {
    if (owner_)
        for (Or8LobTarget& t : pendingLobs_)
            if (t.empty) OCIDescriptorFree(t.empty, OCI_DTYPE_LOB);
    pendingLobs_.clear();
    pendingRowids_.clear();
}

// What follows a non-query's successful execution: the new row's ROWID, OUT values, and a call's first result set.
KaStatus Or8Statement::finishNonQuery() {
    executed_ = true;
    // The ROWID text is ended at its length, whatever the buffer held.
    if (prepared_.rowidReturn && rowidIndicator_ == 0) rowid_.assign(rowidBuffer_, strnlen(rowidBuffer_, 18));
    if (prepared_.procedure && copyOutputParams() != KA_OK) return KA_FAIL;
    if (resultSets_) {
        // The first cursor the call opened becomes the statement's result; the block's handle waits.
        for (std::size_t k = 0; k < cursors_.size(); ++k)
            if (cursors_[k] && cursorInd_[k] == 0) {
                mainStmt_ = stmt_, mainType_ = stmtType_;
                stmt_ = cursors_[k], stmtType_ = OCI_STMT_SELECT;
                currentCursor_ = k;
                executed_ = true;
                break;
            }
    }
    return KA_OK;
}

KaStatus Or8Statement::finishQuery() {
    executed_ = true;
    if (scroll_ == Scroll::stat) return spillAll();
    return KA_OK;
}

// The server still runs the statement (non-blocking mode): the framework reports SQL_STILL_EXECUTING and calls
// executePreparedStmt again, which repeats the same execute until it ends.
KaStatus Or8Statement::stillRunning(bool query, ub4 mode) {
    asyncPending_ = true;
    asyncQuery_ = query;
    asyncMode_ = mode;
    stillExecuting = true;
    return KA_OK;
}

KaStatus Or8Statement::resumeExecute() {
    Or8Lock lock(conn());
    bool pending = false;
    if (executeClient(stmt_, asyncQuery_ ? 0 : 1, asyncMode_, &pending) != KA_OK) {
        asyncPending_ = false;
        freePendingLobs();
        return KA_FAIL;
    }
    if (pending) return stillRunning(asyncQuery_, asyncMode_);
    asyncPending_ = false;
    if (asyncQuery_) return finishQuery();
    KaStatus st = finishNonQuery();
    if (st == KA_OK) st = writeLobsAfter(pendingLobs_, pendingRowids_, pendingInsert_);
    freePendingLobs();
    return st;
}

// Copies what a procedure call returned in its OUT and IN OUT parameters into the application's buffers of the
// parameter-array row being executed (the framework points each parameter at that row's buffers).
KaStatus Or8Statement::copyOutputParams() { return or8CopyOutputParams(*this, markers_, params_, droppedResult_); }

KaStatus or8CopyOutputParams(BaseStatement& st, int markers, const std::vector<Or8ParamValue>& params,
                             int droppedResult) {
    for (int p = 1; p <= markers; ++p) {
        BaseIPDRecord* ip = st.getParam(p);
        BaseRecord* a = st.apd() ? st.apd()->getRecord(p, false) : nullptr;
        if (!ip || !a || ip->parameterType == SQL_PARAM_INPUT || static_cast<std::size_t>(p) >= params.size()) continue;
        const Or8ParamValue& pv = params[static_cast<std::size_t>(p)];
        if (pv.indicator == -1 || p == droppedResult) {
            if (st.writeOutputParam(p, nullptr, 0, itChar) != KA_OK) return KA_FAIL;
            continue;
        }
        if (!ip->paramBuf) continue;
        KaStatus rc = KA_OK;
        switch (pv.oracleType) {
        case SQLT_VNU: {
            std::string text;
            auto n = pv.data.empty() ? 0u : static_cast<unsigned char>(pv.data[0]);
            if (pv.data.empty() || n + 1u > pv.data.size() || !or8DecodeNumber(std::string_view(pv.data).substr(1, n), text)) {
                addOdbcError(kaErrInvalidCast);
                return KA_FAIL;
            }
            rc = st.writeOutputParam(p, text.data(), static_cast<SQLLEN>(text.size()), itNumericText);
            break;
        }
        case SQLT_DAT: {
            Or8DateTime t;
            if (pv.data.size() < 7 ||
                !zv::base::oracle_date::decode(
                    std::span<const std::uint8_t, 7>(reinterpret_cast<const std::uint8_t*>(pv.data.data()), 7), t)) {
                addOdbcError(kaErrDatetimeFormat);
                return KA_FAIL;
            }
            SQL_TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(t.year), static_cast<SQLUSMALLINT>(t.month),
                                    static_cast<SQLUSMALLINT>(t.day), static_cast<SQLUSMALLINT>(t.hour),
                                    static_cast<SQLUSMALLINT>(t.minute), static_cast<SQLUSMALLINT>(t.second), 0};
            rc = st.writeOutputParam(p, &ts, sizeof ts, itTimestamp);
            break;
        }
        case SQLT_FLT:
            rc = st.writeOutputParam(p, pv.data.data(), 8, itDouble);
            break;
        case SQLT_BIN:
            rc = st.writeOutputParam(p, pv.data.data(), std::min<SQLLEN>(pv.length, static_cast<SQLLEN>(pv.data.size())),
                                     itBinary);
            break;
        case SQLT_CHR:
            rc = st.writeOutputParam(p, pv.data.data(), std::min<SQLLEN>(pv.length, static_cast<SQLLEN>(pv.data.size())),
                                     itChar);
            break;
        case SQLT_STR:  // long text of an IN OUT parameter: up to its terminator
            rc = st.writeOutputParam(p, pv.data.data(), static_cast<SQLLEN>(strnlen(pv.data.data(), pv.data.size())),
                                     itChar);
            break;
        default:
            addOdbcError(kaErrInvalidCast);  // a long value is sent, never read back
            return KA_FAIL;
        }
        if (rc != KA_OK) return KA_FAIL;
    }
    return KA_OK;
}

// The bind of an OUT or IN OUT parameter: an OUT value in the form of its SQL type; an IN OUT value keeps the
// form of its input, with room for an answer longer than the input. Text gets room for what the application's
// buffer or the declared size can take (at least 4000 bytes, at most 65535).
void Or8Statement::prepareOutput(const BaseIPDRecord& ip, Or8ParamValue& pv) const { or8PrepareOutput(ip, pv); }

void or8PrepareOutput(const BaseIPDRecord& ip, Or8ParamValue& pv) {
    constexpr std::size_t kOutputRoom = 4000;  // bytes received at least for an OUT text
    SQLSMALLINT t = ip.conciseType;
    bool wide = t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
    std::size_t declared = static_cast<std::size_t>(std::min<SQLULEN>(ip.length, 65535)) * (wide ? 3 : 1);
    std::size_t room = std::clamp<std::size_t>(
        std::max<std::size_t>(declared, static_cast<std::size_t>(std::max<SQLLEN>(ip.paramMaxLen, 0))), kOutputRoom,
        65535);
    bool keepInput = ip.parameterType == SQL_PARAM_INPUT_OUTPUT && pv.indicator != -1;
    if (keepInput && pv.oracleType == SQLT_LNG) {
        // Long text (LONGVARCHAR, or more than 65,535 bytes) goes as a NUL-terminated string: the input whole,
        // with room for an answer as long as the application's buffer takes (or the room above), whose length the
        // terminator tells.
        pv.oracleType = SQLT_STR;
        pv.isLong = false;
        std::size_t answer = std::max({pv.data.size(), room, static_cast<std::size_t>(std::max<SQLLEN>(ip.paramMaxLen, 0))});
        pv.data.resize(answer + 1, '\0');
        return;
    }
    if (keepInput && !pv.isLong) {
        if (pv.oracleType == SQLT_CHR || pv.oracleType == SQLT_BIN)
            pv.data.resize(std::max(pv.data.size(), room), '\0');
        return;
    }
    pv.isLong = false;
    pv.indicator = -1;
    pv.length = 0;
    if (isDateType(t)) {
        pv.oracleType = SQLT_DAT, pv.data.assign(7, '\0');
    } else if (isExactNumeric(t)) {
        pv.oracleType = SQLT_VNU, pv.data.assign(22, '\0');
    } else if (isFloating(t)) {
        pv.oracleType = SQLT_FLT, pv.data.assign(8, '\0');
    } else if (t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY) {
        pv.oracleType = SQLT_BIN, pv.data.assign(room, '\0');
    } else {
        pv.oracleType = SQLT_CHR, pv.data.assign(room, '\0');
    }
}

// ---------------------------------------------------------------------------------------------- procedure calls

// A procedure block's call: the routine is described (up to 256 arguments). A result asked of a procedure
// ({? = call p}) is dropped from the call, so the procedure runs and the result parameter comes back NULL
// rather than the server refusing the call. Cursor arguments become result sets when the data source returns
// procedure results (ProcedureRetResults), and are refused with message 1207 when it does not.
KaStatus Or8Statement::prepareCall() {
    call_ = Or8Call();
    procArgs_.clear();
    procDescribed_ = procFunction_ = resultSets_ = false;
    argOfMarker_.assign(static_cast<std::size_t>(markers_) + 1, -1);
    droppedResult_ = 0;
    cursorCount_ = 0;
    if (!prepared_.procedure || !or8ParseCall(prepared_.text, call_)) return KA_OK;
    if (!describeProcedure(call_.name, false)) return KA_OK;  // the server names an unknown routine when it runs
    mapMarkers();
    std::vector<bool> cursorArgs;
    for (std::size_t k = procFunction_ ? 1 : 0; k < procArgs_.size(); ++k)
        cursorArgs.push_back(procArgs_[k].type == SQLT_CUR || procArgs_[k].type == SQLT_RSET);
    if (!call_.resultMarker.empty() && !procFunction_) {
        droppedResult_ = or8MarkerNumber(call_.resultMarker);
        prepared_.text.erase(call_.resultStart, call_.resultEnd - call_.resultStart);
        Or8Call again;
        if (or8ParseCall(prepared_.text, again)) call_ = again;
    }
    cursorCount_ = static_cast<std::size_t>(std::count(cursorArgs.begin(), cursorArgs.end(), true));
    if (cursorCount_ == 0) return KA_OK;
    if (!(conn().options() & or8ProcedureRetResults)) {
        addOdbcError(kaErrGeneral, 1207);
        return KA_FAIL;
    }
    std::string text = or8ResultSetCall(prepared_.text, call_, cursorArgs);
    if (text.empty()) {  // the call's arguments do not match the routine's: the server says why
        cursorCount_ = 0;
        return KA_OK;
    }
    prepared_.text = std::move(text);
    resultSets_ = true;
    return KA_OK;
}

// Which argument of the routine each marker of the call fills.
void Or8Statement::mapMarkers() {
    argOfMarker_.assign(static_cast<std::size_t>(markers_) + 1, -1);
    std::size_t first = procFunction_ ? 1 : 0;
    if (int n = or8MarkerNumber(call_.resultMarker); n > 0 && n <= markers_ && procFunction_)
        argOfMarker_[static_cast<std::size_t>(n)] = 0;
    std::vector<bool> cursorArgs;
    for (std::size_t k = first; k < procArgs_.size(); ++k)
        cursorArgs.push_back(procArgs_[k].type == SQLT_CUR || procArgs_[k].type == SQLT_RSET);
    for (std::size_t j = 0; j < call_.args.size(); ++j)
        if (int n = or8MarkerNumber(call_.args[j]); n > 0 && n <= markers_)
            if (int k = or8ArgumentOfCall(cursorArgs, call_.args.size(), j); k >= 0)
                argOfMarker_[static_cast<std::size_t>(n)] = k + static_cast<int>(first);
}

// Describes a procedure or function by name into procArgs_, following a synonym to the routine it names;
// false when the server has no such routine (the server's error for the name is posted when `post`).
bool Or8Statement::describeProcedure(const std::string& name, bool post) {
    if (describeRoutine(name, false)) return true;
    std::string target;
    if (oracleSynonymTarget(conn(), name, target) && describeRoutine(target, post)) return true;
    return post && describeRoutine(name, true);
}

bool Or8Statement::describeRoutine(const std::string& name, bool post) {
    procArgs_.clear();
    procDescribed_ = procFunction_ = false;
    Or8Lock lock(conn());
    OCIDescribe* dsc = nullptr;
    if (OCIHandleAlloc(conn().envHandle(), reinterpret_cast<dvoid**>(&dsc), OCI_HTYPE_DESCRIBE, 0, nullptr) !=
        OCI_SUCCESS) {
        if (post) addOdbcError(kaErrMemory);
        return false;
    }
    OCIError* err = conn().errorHandle();
    std::string n = name;
    OCIParam* object = nullptr;
    OCIParam* list = nullptr;
    ub2 count = 0;
    ub1 ptype = 0;
    sword rc = untilDone([&] {
        return OCIDescribeAny(conn().serviceContext(), err, n.data(), static_cast<ub4>(n.size()), OCI_OTYPE_NAME, 0,
                              OCI_PTYPE_UNK, dsc);
    });
    bool ok = rc == OCI_SUCCESS &&
              OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &object, nullptr, OCI_ATTR_PARAM, err) == OCI_SUCCESS &&
              OCIAttrGet(object, OCI_DTYPE_PARAM, &ptype, nullptr, OCI_ATTR_PTYPE, err) == OCI_SUCCESS &&
              (ptype == OCI_PTYPE_PROC || ptype == OCI_PTYPE_FUNC) &&
              OCIAttrGet(object, OCI_DTYPE_PARAM, &count, nullptr, OCI_ATTR_NUM_PARAMS, err) == OCI_SUCCESS &&
              OCIAttrGet(object, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_ARGUMENTS, err) == OCI_SUCCESS;
    for (ub4 i = 1; ok && i <= std::min<ub4>(count, 256); ++i) {
        OCIParam* p = nullptr;
        if (OCIParamGet(list, OCI_DTYPE_PARAM, err, reinterpret_cast<dvoid**>(&p), i) != OCI_SUCCESS) {
            ok = false;
            break;
        }
        Or8Argument a;
        char* argName = nullptr;
        ub4 nameLen = 0;
        OCIAttrGet(p, OCI_DTYPE_PARAM, &argName, &nameLen, OCI_ATTR_NAME, err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &a.type, nullptr, OCI_ATTR_DATA_TYPE, err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &a.mode, nullptr, OCI_ATTR_IOMODE, err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &a.size, nullptr, OCI_ATTR_DATA_SIZE, err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &a.precision, nullptr, OCI_ATTR_PRECISION, err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &a.scale, nullptr, OCI_ATTR_SCALE, err);
        if (argName) a.name.assign(argName, nameLen);
        procArgs_.push_back(std::move(a));
    }
    if (!ok && post) {
        if (rc != OCI_SUCCESS) conn().postOracleError();
        else addOdbcError(kaErrGeneral);
    }
    OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
    if (!ok) procArgs_.clear();
    procDescribed_ = ok;
    procFunction_ = ok && ptype == OCI_PTYPE_FUNC;
    return ok;
}

// SQLDescribeParam on a procedure block: the argument the marker fills, as the routine declares it. Other
// statements, and markers that fill no argument, get the framework's answer.
KaStatus Or8Statement::doDescrParam(int param, SQLSMALLINT& sqlType, SQLULEN& size, SQLSMALLINT& digits,
                                    SQLSMALLINT& nullable) {
    if (!prepared_.procedure || call_.name.empty())
        return BaseStatement::doDescrParam(param, sqlType, size, digits, nullable);
    if (!procDescribed_) {
        if (!describeProcedure(call_.name, true)) return KA_FAIL;
        mapMarkers();
    }
    int k = param > 0 && static_cast<std::size_t>(param) < argOfMarker_.size() ? argOfMarker_[static_cast<std::size_t>(param)] : -1;
    if (k < 0 || static_cast<std::size_t>(k) >= procArgs_.size())
        return BaseStatement::doDescrParam(param, sqlType, size, digits, nullable);
    const Or8Argument& a = procArgs_[static_cast<std::size_t>(k)];
    Or8ParamShape shape =
        or8ArgumentShape(a.type, a.precision, a.scale, a.size, (conn().options() & or8SmallProcColVarchar) != 0);
    sqlType = static_cast<SQLSMALLINT>(shape.sqlType), size = shape.size;
    digits = static_cast<SQLSMALLINT>(shape.digits), nullable = SQL_NULLABLE;
    return KA_OK;
}

// The next cursor the call opened becomes the result; after the last the block's own handle is current again.
KaStatus Or8Statement::moreResults(bool& more) {
    more = false;
    if (!mainStmt_) return KA_OK;
    freeLocators();
    for (std::size_t k = currentCursor_ + 1; k < cursors_.size(); ++k)
        if (cursors_[k] && cursorInd_[k] == 0) {
            resetFetchState();
            stmt_ = cursors_[k];
            currentCursor_ = k;
            executed_ = true;
            more = true;
            return KA_OK;
        }
    dropResultSets();
    return KA_OK;
}

void Or8Statement::dropResultSets() {
    if (mainStmt_) {
        freeLocators();
        stmt_ = mainStmt_, stmtType_ = mainType_;
        mainStmt_ = nullptr;
    }
    if (owner_)
        for (OCIStmt*& c : cursors_) owner_->freeStmtHandle(c);
    cursors_.clear();
    cursorInd_.clear();
    currentCursor_ = 0;
}

// The columns of a table, by name and Oracle type, as the server describes them; empty when it cannot (the
// caller then keeps its own guess). Runs inside the connection lock.
void Or8Statement::describeTable(const std::string& table, std::vector<std::string>& names, std::vector<ub2>& types) {
    names.clear(), types.clear();
    OCIDescribe* dsc = nullptr;
    if (OCIHandleAlloc(conn().envHandle(), reinterpret_cast<dvoid**>(&dsc), OCI_HTYPE_DESCRIBE, 0, nullptr) != OCI_SUCCESS)
        return;
    OCIError* err = conn().errorHandle();
    OCIParam* object = nullptr;
    OCIParam* list = nullptr;
    ub2 count = 0;
    std::string name = table;
    if (OCIDescribeAny(conn().serviceContext(), err, name.data(), static_cast<ub4>(name.size()), OCI_OTYPE_NAME, 0,
                       OCI_PTYPE_TABLE, dsc) == OCI_SUCCESS &&
        OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &object, nullptr, OCI_ATTR_PARAM, err) == OCI_SUCCESS &&
        OCIAttrGet(object, OCI_DTYPE_PARAM, &count, nullptr, OCI_ATTR_NUM_COLS, err) == OCI_SUCCESS &&
        OCIAttrGet(object, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_COLUMNS, err) == OCI_SUCCESS) {
        for (ub4 i = 1; i <= count; ++i) {
            OCIParam* col = nullptr;
            char* colName = nullptr;
            ub4 nameLen = 0;
            ub2 type = 0;
            if (OCIParamGet(list, OCI_DTYPE_PARAM, err, reinterpret_cast<dvoid**>(&col), i) != OCI_SUCCESS) break;
            OCIAttrGet(col, OCI_DTYPE_PARAM, &colName, &nameLen, OCI_ATTR_NAME, err);
            OCIAttrGet(col, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err);
            names.emplace_back(colName ? std::string(colName, nameLen) : std::string());
            types.push_back(type);
        }
    }
    OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
}

// Writes each large-object literal into its column of the rows named, through locators of a SELECT ... FOR
// UPDATE of those rows. An error is posted when it fails. Runs inside the connection lock.
KaStatus Or8Statement::writeLobs(const std::vector<Or8LobTarget>& lobs, const std::vector<std::string>& rowids) {
    if (rowids.empty()) return KA_OK;  // the statement changed no row
    std::string sql = "SELECT ";
    for (std::size_t k = 0; k < lobs.size(); ++k) sql += (k ? ", " : "") + lobs[k].column;
    sql += " FROM " + prepared_.tableRef + " WHERE ROWID ";
    if (rowids.size() == 1) {
        sql += "= '" + rowids[0] + "'";
    } else {
        sql += "IN ('";
        for (std::size_t k = 0; k < rowids.size(); ++k) sql += (k ? "','" : "") + rowids[k];
        sql += "')";
    }
    sql += " FOR UPDATE";
    OCIError* err = conn().errorHandle();
    if (!keyStmt_ && conn().allocStmtHandle(&keyStmt_) != KA_OK) return KA_FAIL;
    std::vector<OCILobLocator*> locators(lobs.size(), nullptr);
    struct Free {
        std::vector<OCILobLocator*>& l;
        ~Free() {
            for (OCILobLocator* loc : l)
                if (loc) OCIDescriptorFree(loc, OCI_DTYPE_LOB);
        }
    } freeAll{locators};
    std::vector<sb2> indicators(lobs.size(), 0);
    if (OCIStmtPrepare(keyStmt_, err, reinterpret_cast<const OraText*>(sql.data()), static_cast<ub4>(sql.size()),
                       OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS)
        return clientFailed();
    for (std::size_t k = 0; k < lobs.size(); ++k) {
        OCIDefine* def = nullptr;
        if (OCIDescriptorAlloc(conn().envHandle(), reinterpret_cast<dvoid**>(&locators[k]), OCI_DTYPE_LOB, 0,
                               nullptr) != OCI_SUCCESS) {
            addOdbcError(kaErrMemory);
            return KA_FAIL;
        }
        if (OCIDefineByPos(keyStmt_, &def, err, static_cast<ub4>(k + 1), &locators[k], sizeof locators[k], lobs[k].type,
                           &indicators[k], nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
            return clientFailed();
    }
    if (executeClient(keyStmt_, 0, OCI_DEFAULT) != KA_OK) return KA_FAIL;
    for (;;) {
        sword rc = untilDone([&] { return OCIStmtFetch(keyStmt_, err, 1, OCI_FETCH_NEXT, OCI_DEFAULT); });
        if (rc == OCI_NO_DATA) break;
        if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO) return clientFailed();
        for (std::size_t k = 0; k < lobs.size(); ++k) {
            const std::string& data = *lobs[k].data;
            ub4 amount = static_cast<ub4>(data.size());
            if (untilDone([&] {
                    return OCILobWrite(conn().serviceContext(), err, locators[k], &amount, 1,
                                       const_cast<char*>(data.data()), static_cast<ub4>(data.size()), OCI_ONE_PIECE,
                                       nullptr, nullptr, 0, 1);
                }) != OCI_SUCCESS)
                return clientFailed();
        }
    }
    return KA_OK;
}

// Keyset cursor: every ROWID of the result first, then the statement becomes the re-select of one row by ROWID.
KaStatus Or8Statement::readKeys() {
    keys_.clear();
    std::string keyQuery = or8KeyQuery(prepared_.text, conn().version().below(8, 0));
    OCIError* err = conn().errorHandle();
    if (!keyStmt_ && conn().allocStmtHandle(&keyStmt_) != KA_OK) return KA_FAIL;
    OCIDefine* def = nullptr;
    sb2 ind = 0;
    ub2 len = 0;
    if (OCIStmtPrepare(keyStmt_, err, reinterpret_cast<const OraText*>(keyQuery.data()),
                       static_cast<ub4>(keyQuery.size()), OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS ||
        OCIDefineByPos(keyStmt_, &def, err, 1, keyBuffer_, sizeof keyBuffer_, SQLT_STR, &ind, &len, nullptr,
                       OCI_DEFAULT) != OCI_SUCCESS)
        return clientFailed();
    // The conditions' markers take the values the statement runs with.
    for (int p = 1; p <= markers_; ++p)
        if (or8MarkerUsed(keyQuery, p) && !bindValue(keyStmt_, ":V" + std::to_string(p), params_[static_cast<std::size_t>(p)]))
            return KA_FAIL;
    if (readRowids(keys_) != KA_OK) return KA_FAIL;
    std::string reselect = or8RowReselect(prepared_.text);
    textReplaced_ = true;
    if (prepareText(reselect) != KA_OK) return KA_FAIL;
    OCIBind* b = nullptr;
    keyLength_ = 0;
    if (OCIBindByName(stmt_, &b, err, reinterpret_cast<const OraText*>(":n1"), 3, keyBuffer_, 18, SQLT_CHR, nullptr,
                      &keyLength_, nullptr, 0, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
        return clientFailed();
    executed_ = false;  // described by a describe-only execute, run row by row later
    return KA_OK;
}

// Static cursor: all rows are fetched now and kept, row by row, in a private temporary file.
KaStatus Or8Statement::spillAll() {
    if (!described_ && describe() != KA_OK) return KA_FAIL;
    if (forwardOnlyForLongColumns()) {
        scroll_ = Scroll::none;
        return KA_OK;
    }
    if (ensureDefined() != KA_OK) return KA_FAIL;
    KaStatus st = spillResult(nullptr, [&](SpillBatch& batch) {
        bool any = false;
        if (fetchBatch(any) != KA_OK) return KA_FAIL;
        batch = {any ? rowsInBatch_ : 0, atEnd_};
        return KA_OK;
    });
    rowsInBatch_ = rowInBatch_ = 0;
    return st;
}

KaStatus Or8Statement::fetchRandomRow(SQLLEN row, bool& found, SQLSMALLINT) {
    found = false;
    if (scroll_ == Scroll::none) {
        addOdbcError(kaErrFetchType);
        return KA_FAIL;
    }
    if (ensureDefined() != KA_OK) return KA_FAIL;
    if (scroll_ == Scroll::stat) {
        if (readSpilled(row, found) != KA_OK) return KA_FAIL;
        if (found) rowsInBatch_ = 1, rowInBatch_ = 0;
        return KA_OK;
    }
    return keysetRow(row, found, [&](const std::string& key, bool& any) {
        std::memcpy(keyBuffer_, key.data(), std::min<std::size_t>(key.size(), 18));
        keyLength_ = static_cast<ub2>(std::min<std::size_t>(key.size(), 18));
        {
            Or8Lock lock(conn());
            if (executeClient(stmt_, 0, OCI_DEFAULT) != KA_OK) return KA_FAIL;
        }
        rowsBefore_ = 0, atEnd_ = false, rowsInBatch_ = rowInBatch_ = 0;
        return fetchBatch(any);
    });
}

KaStatus Or8Statement::getNumRows(SQLLEN& rows) {
    rows = scroll_ == Scroll::stat ? spilledRows() : scroll_ == Scroll::keyset ? static_cast<SQLLEN>(keys_.size()) : -1;
    return KA_OK;
}

KaStatus Or8Statement::getStmtOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen,
                                     bool& handled) {
    if (option != 1048 || !stmt_ || rowid_.empty())
        return BaseStatement::getStmtOption(option, value, bufLen, outLen, handled);
    handled = true;
    or8StringOption(rowid_, value, bufLen, outLen);
    return KA_OK;
}

void or8StringOption(const std::string& text, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen) {
    // An ODBC string: at most bufLen - 1 characters and a terminating zero; a short buffer is a warning.
    auto room = static_cast<std::size_t>(std::max<SQLINTEGER>(bufLen, 0));
    if (value && room > 0) {
        std::size_t n = std::min(text.size(), room - 1);
        std::memcpy(value, text.data(), n);
        static_cast<char*>(value)[n] = '\0';
    }
    if (room <= text.size()) addOdbcWarning(kaErrTruncated);
    if (outLen) *outLen = static_cast<SQLINTEGER>(text.size());
}

unsigned Or8Statement::scrollableLevel() const { return conn().scrollableLevel(); }
Or8ScrollStatement* Or8Statement::cursorNamed(std::string_view name) { return conn().statementByCursorName(name); }

KaStatus Or8Statement::cancelAsyncOp() {
    cancelServerOp();
    return KA_OK;
}

KaStatus Or8Statement::describe() {
    Or8Lock lock(conn());
    OCIError* err = conn().errorHandle();
    ub4 count = 0;
    if (OCIAttrGet(stmt_, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_PARAM_COUNT, err) != OCI_SUCCESS) {
        conn().postOracleError();
        return KA_FAIL;
    }
    if (allocArrays(static_cast<int>(count), 1) != KA_OK) return KA_FAIL;
    for (ub4 i = 1; i <= count; ++i) {
        OCIParam* p = nullptr;
        if (OCIParamGet(stmt_, OCI_HTYPE_STMT, err, reinterpret_cast<dvoid**>(&p), i) != OCI_SUCCESS) {
            conn().postOracleError();
            return KA_FAIL;
        }
        ub2 type = 0, size = 0;
        sb2 precision = 0;
        sb1 scale = 0;
        ub1 isNull = 1;
        char* name = nullptr;
        ub4 nameLen = 0;
        OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &precision, nullptr, OCI_ATTR_PRECISION, err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &isNull, nullptr, OCI_ATTR_IS_NULL, err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &name, &nameLen, OCI_ATTR_NAME, err);
        auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(static_cast<int>(i)));
        if (!r) {
            addOdbcError(kaErrGeneral);
            return KA_FAIL;
        }
        if (!or8DescribeColumn(*r, type, size, precision, scale)) {
            addOdbcError(kaErrNotImplemented) << ("column " + std::to_string(i) + " has Oracle type " + std::to_string(type));
            return KA_FAIL;
        }
        or8NameColumn(*r, name ? std::string(name, nameLen) : std::string(),
                      (conn().options() & or8ColumnNamesAsSpecified) != 0, isNull != 0);
    }
    described_ = true;
    return KA_OK;
}

KaStatus Or8Statement::calcNumResultCols() {
    if (stmtType_ != OCI_STMT_SELECT) return allocArrays(0, 1);
    if (described_) return KA_OK;
    if (!executed_) {
        Or8Lock lock(conn());
        applyQueryTimeout();  // describing runs the query to its first row
        if (OCIStmtExecute(conn().serviceContext(), stmt_, conn().errorHandle(), 0, 0, nullptr, nullptr,
                           OCI_DESCRIBE_ONLY) != OCI_SUCCESS) {
            conn().postOracleError();
            return KA_FAIL;
        }
    }
    return describe();
}

void Or8Statement::resetFetchState() {
    clearKeys();
    executed_ = described_ = defined_ = atEnd_ = false;
    definedColumns_.clear();
    rowsInBatch_ = rowInBatch_ = rowsBefore_ = 0;
}

KaStatus Or8Statement::ensureDefined() {
    if (!described_ && describe() != KA_OK) return KA_FAIL;
    if (defined_) return KA_OK;
    rowsPerFetch_ = or8ResultRowsPerFetch(*this, conn().arraySize(), scroll_ == Scroll::keyset);
    freeLocators();
    return defineColumns(rowsPerFetch_);
}

// One batch from the server into the define buffers; any is false when it held no row.
KaStatus Or8Statement::fetchBatch(bool& any) {
    any = false;
    Or8Lock lock(conn());
    for (int c = 1; c <= numResultCols(); ++c)
        if (auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(c))) r->longValue.clear(), r->lobRow = -1;
    auto fetchOnce = [&] {
        ++fetchCalls_;
        return untilDone([&] {
            return OCIStmtFetch(stmt_, conn().errorHandle(), rowsPerFetch_, OCI_FETCH_NEXT, OCI_DEFAULT);
        });
    };
    sword rc = fetchOnce();
    while (rc == OCI_NEED_DATA) {
        // A long value in pieces: name the buffer for the piece the client asks for, fetch it and keep it. Every
        // piece is kept, however long the value is.
        dvoid* handle = nullptr;
        ub4 type = 0;
        ub1 inOut = 0, piece = 0;
        if (OCIStmtGetPieceInfo(stmt_, conn().errorHandle(), &handle, &type, &inOut, nullptr, nullptr, &piece) !=
            OCI_SUCCESS) {
            conn().postOracleError();
            return KA_FAIL;
        }
        Or8IRDRecord* target = nullptr;
        for (int c = 1; c <= numResultCols() && !target; ++c)
            if (auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(c)); r && static_cast<dvoid*>(r->define) == handle)
                target = r;
        if (!target) {
            addOdbcError(kaErrGeneral);
            return KA_FAIL;
        }
        pieceBuffer_.resize(524288);
        ub4 len = static_cast<ub4>(pieceBuffer_.size());
        if (OCIStmtSetPieceInfo(handle, type, conn().errorHandle(), pieceBuffer_.data(), &len, piece, nullptr,
                                nullptr) != OCI_SUCCESS) {
            conn().postOracleError();
            return KA_FAIL;
        }
        rc = fetchOnce();
        if (rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO || rc == OCI_NEED_DATA)
            target->longValue.append(pieceBuffer_.data(), len);
    }
    if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO && rc != OCI_NO_DATA) {
        conn().postOracleError();
        return KA_FAIL;
    }
    ub4 total = 0;
    OCIAttrGet(stmt_, OCI_HTYPE_STMT, &total, nullptr, OCI_ATTR_ROW_COUNT, conn().errorHandle());
    rowsInBatch_ = total - rowsBefore_;
    rowsBefore_ = total;
    rowInBatch_ = 0;
    if (rc == OCI_NO_DATA || rowsInBatch_ < rowsPerFetch_) atEnd_ = true;
    any = rowsInBatch_ > 0;
    return KA_OK;
}

KaStatus Or8Statement::fetchRow(bool& found) {
    found = false;
    if (stmtType_ != OCI_STMT_SELECT || (!executed_ && scroll_ != Scroll::keyset)) {
        addOdbcError(kaErrCursorState);
        return KA_FAIL;
    }
    if (scroll_ != Scroll::none) {  // a scrollable cursor read forward
        return fetchRandomRow(position_ + 1, found, SQL_FETCH_NEXT);
    }
    if (ensureDefined() != KA_OK) return KA_FAIL;
    if (rowInBatch_ + 1 < rowsInBatch_) {
        ++rowInBatch_;
        found = true;
        return KA_OK;
    }
    // A short batch was the last one: the data ends without asking the server again.
    if (atEnd_) return KA_OK;
    return fetchBatch(found);
}

Or8IRDRecord* Or8Statement::definedColumn(int col) {
    if (col >= 1 && col <= ird()->count && static_cast<std::size_t>(col) <= definedColumns_.size()) {
        auto [record, column] = definedColumns_[static_cast<std::size_t>(col - 1)];
        if (record == ird()->getRecord(col, false)) return column;
    }
    return dynamic_cast<Or8IRDRecord*>(getColumn(col));
}

KaStatus Or8Statement::getData(int col, SQLSMALLINT cType, BaseOutString& out) {
    if (scroll_ != Scroll::none && settleCurrentRow() != KA_OK) return KA_FAIL;
    Or8IRDRecord* r = definedColumn(col);
    if (!r || !defined_ || rowInBatch_ >= rowsInBatch_) {
        addOdbcError(kaErrCursorState);
        return KA_FAIL;
    }
    std::size_t row = rowInBatch_;
    if (r->indicators[row] == -1) return out.setNull();
    const char* data = r->data.data() + row * r->width;
    switch (r->defineType) {
    case SQLT_CLOB:
    case SQLT_BLOB:
    case SQLT_BFILEE: {
        if (r->lobRow != static_cast<long>(row)) {
            // The whole object, read once per row in pieces; getData hands it out in the application's pieces.
            Or8Lock lock(conn());
            if (readLocator(*r, r->locators[row]) != KA_OK) return KA_FAIL;
            r->lobRow = static_cast<long>(row);
        }
        return convertInternalToC(col, cType, out, r->lobValue.data(), static_cast<SQLLEN>(r->lobValue.size()),
                                  r->defineType == SQLT_CLOB ? itChar : itBinary);
    }
    default:
        return or8ColumnToC(*this, col, cType, out, r->defineType, data, std::min<std::size_t>(r->lengths[row], r->width),
                            r->longValue);
    }
}

// Bound columns of the commonest kinds skip getData's lookups: text into a character buffer, a NUMBER into a
// long or a double, a double into a double. Each gives exactly what getData gives (the same conversions, the
// same diagnostics) and hands every value it does not take on, and every row of a cursor not read forward from
// the define buffers, to getData.
bool Or8Statement::directReader(int col, SQLSMALLINT cType, DirectReader& reader) {
    const Or8IRDRecord* r = definedColumn(col);
    if (r == nullptr) return false;
    switch (r->defineType) {
    case SQLT_CHR:
        if (cType != SQL_C_CHAR) return false;
        reader.read = &readDefined<SQLT_CHR>;
        break;
    case SQLT_NUM:
        if (cType != SQL_C_SLONG && cType != SQL_C_LONG && cType != SQL_C_DOUBLE) return false;
        reader.read = &readDefined<SQLT_NUM>;
        break;
    case SQLT_FLT:
        if (cType != SQL_C_DOUBLE) return false;
        reader.read = &readDefined<SQLT_FLT>;
        break;
    default: return false;
    }
    reader.column = r;
    return true;
}

template <ub2 Define>
KaStatus Or8Statement::readDefined(BaseStatement& base, const void* column, SQLSMALLINT cType, BaseOutString& out) {
    auto& s = static_cast<Or8Statement&>(base);
    const auto* r = static_cast<const Or8IRDRecord*>(column);
    std::size_t row = s.rowInBatch_;
    if (r->defineType != Define || s.scroll_ != Scroll::none || !s.defined_ || row >= s.rowsInBatch_ ||
        row >= r->indicators.size())
        return s.getData(r->number, cType, out);
    if (r->indicators[row] == -1) return out.setNull();
    const char* data = r->data.data() + row * r->width;
    std::size_t length = std::min<std::size_t>(r->lengths[row], r->width);
    if constexpr (Define == SQLT_CHR) {
        // Text that fits the bound buffer with its terminator is copied whole; the framework cuts the rest, with
        // 01004.
        if (out.pieceOffset == nullptr && out.buffer != nullptr && static_cast<SQLLEN>(length) < out.bufferLength) {
            auto* to = static_cast<char*>(out.buffer);
            std::memcpy(to, data, length);
            to[length] = '\0';
            out.setLength(static_cast<SQLLEN>(length));
            return KA_OK;
        }
        return kaConvertInternalToC(SQL_C_CHAR, out, data, static_cast<SQLLEN>(length), itChar);
    } else if constexpr (Define == SQLT_FLT) {
        double d = 0;
        std::memcpy(&d, data, sizeof d);
        if (std::isfinite(d) && out.pieceOffset == nullptr) {
            if (out.buffer != nullptr) std::memcpy(out.buffer, &d, sizeof d);
            out.setLength(static_cast<SQLLEN>(sizeof d));
            return KA_OK;
        }
    } else {
        bool negative = false;
        std::uint64_t mantissa = 0;
        int exp10 = 0;
        std::string_view bytes(data, length);
        if (out.pieceOffset == nullptr && (or8ShortNumberParts(bytes, negative, mantissa, exp10) ||
                                           or8NumberParts(bytes, negative, mantissa, exp10))) {
            if (cType == SQL_C_DOUBLE) {
                double d = 0;
                if (or8ExactDouble(negative, mantissa, exp10, d) && std::isfinite(d)) {
                    if (out.buffer != nullptr) std::memcpy(out.buffer, &d, sizeof d);
                    out.setLength(static_cast<SQLLEN>(sizeof d));
                    return KA_OK;
                }
            } else if (long long whole = 0; exp10 >= 0 && or8ExactInteger(negative, mantissa, exp10, whole) &&
                                            whole >= std::numeric_limits<int>::min() &&
                                            whole <= std::numeric_limits<int>::max()) {
                int v = static_cast<int>(whole);
                if (out.buffer != nullptr) std::memcpy(out.buffer, &v, sizeof v);
                out.setLength(static_cast<SQLLEN>(sizeof v));
                return KA_OK;
            }
        }
    }
    return or8ColumnToC(s, r->number, cType, out, r->defineType, data, length, r->longValue);
}

KaStatus Or8Statement::readLocator(Or8IRDRecord& r, OCILobLocator* loc) {
    OCISvcCtx* svc = conn().serviceContext();
    OCIError* err = conn().errorHandle();
    r.lobValue.clear();
    r.lobRow = -1;
    bool file = r.defineType == SQLT_BFILEE;
    if (file) {
        // A file is looked for and opened read-only before it is read, and closed after: a missing one fails
        // with the server's error for opening it.
        boolean exists = 0;
        if (OCILobFileExists(svc, err, loc, &exists) != OCI_SUCCESS ||
            OCILobFileOpen(svc, err, loc, OCI_FILE_READONLY) != OCI_SUCCESS) {
            conn().postOracleError();
            return KA_FAIL;
        }
    }
    std::vector<char> buf(65536);
    sword rc = OCI_SUCCESS;
    for (ub4 offset = 1;;) {
        ub4 amount = static_cast<ub4>(buf.size());
        rc = OCILobRead(svc, err, loc, &amount, offset, buf.data(), static_cast<ub4>(buf.size()), nullptr, nullptr, 0, 0);
        if (rc == OCI_NO_DATA || (rc == OCI_SUCCESS && amount == 0)) {
            rc = OCI_SUCCESS;
            break;
        }
        if (rc != OCI_SUCCESS) break;
        r.lobValue.append(buf.data(), amount);
        offset += amount;
    }
    if (rc != OCI_SUCCESS) conn().postOracleError();
    if (file && OCILobFileClose(svc, err, loc) != OCI_SUCCESS && rc == OCI_SUCCESS) {
        conn().postOracleError();
        return KA_FAIL;
    }
    return rc == OCI_SUCCESS ? KA_OK : KA_FAIL;
}

KaStatus or8ColumnToC(BaseStatement& st, int col, SQLSMALLINT cType, BaseOutString& out, ub2 defineType,
                      const char* data, std::size_t length, const std::string& longValue) {
    switch (defineType) {
    case SQLT_DAT: {
        Or8DateTime t;
        if (length < 7 ||
            !zv::base::oracle_date::decode(std::span<const std::uint8_t, 7>(reinterpret_cast<const std::uint8_t*>(data), 7),
                                           t)) {
            addOdbcError(kaErrDatetimeFormat);
            return KA_FAIL;
        }
        SQL_TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(t.year), static_cast<SQLUSMALLINT>(t.month),
                                static_cast<SQLUSMALLINT>(t.day), static_cast<SQLUSMALLINT>(t.hour),
                                static_cast<SQLUSMALLINT>(t.minute), static_cast<SQLUSMALLINT>(t.second), 0};
        return st.convertInternalToC(col, cType, out, &ts, sizeof ts, itTimestamp);
    }
    case SQLT_NUM: {
        // Into a C number the value goes as an exact integer or as the double nearest to it (the double its
        // decimal text reads as), when either can be had from the bytes directly; every other value goes
        // through its decimal text.
        bool negative = false;
        std::uint64_t mantissa = 0;
        int exp10 = 0;
        bool parts = or8NumberParts(std::string_view(data, length), negative, mantissa, exp10);
        if (parts && isWholeCType(cType) && exp10 >= 0) {
            long long whole = 0;
            if (or8ExactInteger(negative, mantissa, exp10, whole))
                return st.convertInternalToC(col, cType, out, &whole, sizeof whole, itBigInt);
        } else if (cType == SQL_C_DOUBLE || cType == SQL_C_FLOAT) {
            double d = 0;
            if ((parts && or8ExactDouble(negative, mantissa, exp10, d)) ||
                or8NumberDouble(std::string_view(data, length), d))
                return st.convertInternalToC(col, cType, out, &d, sizeof d, itDouble);
        }
        std::string text;
        if (!or8DecodeNumber(std::string_view(data, length), text)) {
            addOdbcError(kaErrInvalidCast);
            return KA_FAIL;
        }
        return st.convertInternalToC(col, cType, out, text.data(), static_cast<SQLLEN>(text.size()), itNumericText);
    }
    case SQLT_FLT: return st.convertInternalToC(col, cType, out, data, 8, itDouble);
    case SQLT_LNG:
    case SQLT_LBI:
        return st.convertInternalToC(col, cType, out, longValue.data(), static_cast<SQLLEN>(longValue.size()),
                                  defineType == SQLT_LBI ? itBinary : itChar);
    case SQLT_BIN: return st.convertInternalToC(col, cType, out, data, static_cast<SQLLEN>(length), itBinary);
    default: return st.convertInternalToC(col, cType, out, data, static_cast<SQLLEN>(length), itChar);
    }
}

KaStatus Or8Statement::rowCount(SQLLEN& count) {
    count = -1;  // unknown for a query, as for a statement not executed
    if (!stmt_ || !executed_ || stmtType_ == OCI_STMT_SELECT) return KA_OK;
    if (arrayRowCount_ >= 0) {  // the rows every set of a parameter array changed
        count = arrayRowCount_;
        return KA_OK;
    }
    ub4 n = 0;
    Or8Lock lock(conn());
    if (OCIAttrGet(stmt_, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_ROW_COUNT, conn().errorHandle()) != OCI_SUCCESS) {
        conn().postOracleError();
        return KA_FAIL;
    }
    count = static_cast<SQLLEN>(n);
    return KA_OK;
}

// A closed keyset cursor's handle gets its query back: the row re-select left on it would go on reading the table,
// and the server refuses to change a table that an open read holds (ORA-00054 for the connection's own DROP TABLE).
// Quietly: a prepare that fails here leaves the text to the next execution, which prepares it and reports.
void Or8Statement::restoreQueryText() {
    if (!textReplaced_ || !stmt_ || !owner_) return;
    if (prepareText(prepared_.text, false) == KA_OK) textReplaced_ = false;
}

KaStatus Or8Statement::setToPreparedState() {
    if (asyncPending_) conn().switchNonBlocking(false);  // the execute given up: the connection blocks again
    asyncPending_ = false;
    restoreQueryText();
    freePendingLobs();
    dropResultSets();
    resetFetchState();
    keys_.clear();
    closeSpill();
    return KA_OK;
}

KaStatus Or8Statement::setToAllocatedState(int) {
    textReplaced_ = false;  // the handle is freed below: no text to give back to it
    setToPreparedState();
    prepared_ = Or8Rewritten();
    params_.clear();
    markers_ = 0;
    rowid_.clear();
    if (!owner_) return KA_OK;
    owner_->freeStmtHandle(keyStmt_);
    return owner_->freeStmtHandle(stmt_);
}

void Or8Statement::cancelServerOp() {
    // No lock: the call being broken off holds it.
    if (owner_ && conn().serviceContext()) OCIBreak(conn().serviceContext(), conn().errorHandle());
}

void Or8Statement::endServerCancel() {
    if (owner_ && conn().serviceContext()) OCIReset(conn().serviceContext(), conn().errorHandle());
}

// Or8Statement: SQL through the client. "?" markers become ":Vn" binds, values are bound as text, dates as
// Oracle DATEs and binary data as RAW; results are described from the client and fetched in batches of
// ArraySize bytes into the define buffers of the IRD records.
#include "or8.h"

#include <dbserver/oracle.h>

#include <cstring>
#include <thread>

Or8Statement::Or8Statement(Or8Connection* conn) : BaseStatement(conn), owner_(conn) { conn->attachStatement(this); }

Or8Statement::~Or8Statement() {
    if (!owner_) return;
    freeLocators();
    owner_->freeStmtHandle(stmt_);
    owner_->detachStatement(this);
}

void Or8Statement::freeLocators() {
    if (!owner_) return;
    Or8Lock lock(conn());
    for (int c = 1; c <= numResultCols(); ++c)
        if (auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(c))) {
            for (OCILobLocator* loc : r->locators)
                if (loc) OCIDescriptorFree(loc, OCI_DTYPE_LOB);
            r->locators.clear();
        }
}

void Or8Statement::releaseClientHandle() {
    freeLocators();
    setToPreparedState();
    if (owner_) owner_->freeStmtHandle(stmt_);
}

KaStatus Or8Statement::clientFailed() {
    Or8Lock lock(conn());
    conn().postOracleError();
    return KA_FAIL;
}

KaStatus Or8Statement::prepareCompile(BaseSqlString& sql) {
    setToPreparedState();
    std::string text;
    int count = 0;
    sql.paramSubstFmtCnt(text, [](int n) { return ":V" + std::to_string(n); }, count);
    if (!stmt_ && conn().allocStmtHandle(&stmt_) != KA_OK) return KA_FAIL;
    {
        Or8Lock lock(conn());
        if (OCIStmtPrepare(stmt_, conn().errorHandle(), reinterpret_cast<const OraText*>(text.data()),
                           static_cast<ub4>(text.size()), OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS) {
            conn().postOracleError();
            return KA_FAIL;
        }
        stmtType_ = 0;
        OCIAttrGet(stmt_, OCI_HTYPE_STMT, &stmtType_, nullptr, OCI_ATTR_STMT_TYPE, conn().errorHandle());
    }
    auto n = static_cast<std::size_t>(count) + 1;
    paramValues_.assign(n, std::string());
    paramInd_.assign(n, -1);
    paramLen_.assign(n, 0);
    pieces_.assign(n, std::string());
    return KA_OK;
}

KaStatus Or8Statement::bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) {
    auto p = static_cast<std::size_t>(param);
    if (param < 1 || p >= paramValues_.size()) {
        addOdbcError(kaErrDescriptorIndex);
        return KA_FAIL;
    }
    if (chunk == chunkFirst || chunk == chunkMiddle) {
        if (chunk == chunkFirst) pieces_[p].clear();
        pieces_[p].append(static_cast<const char*>(value), static_cast<std::size_t>(length));
        return KA_OK;
    }
    std::string whole;
    if (chunk == chunkLast) {
        whole = std::move(pieces_[p]);
        whole.append(static_cast<const char*>(value), static_cast<std::size_t>(std::max<SQLLEN>(length, 0)));
        value = whole.data();
        length = static_cast<SQLLEN>(whole.size());
    }
    if (length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM || !value) {
        paramInd_[p] = -1;
        return KA_OK;
    }
    BaseIPDRecord* ip = getParam(param);
    SQLSMALLINT sqlType = ip ? ip->conciseType : SQL_VARCHAR;
    std::string out;
    if (sqlType == SQL_TYPE_TIMESTAMP || sqlType == SQL_TYPE_DATE || sqlType == SQL_TIMESTAMP || sqlType == SQL_DATE) {
        if (convertCToInternal(ip, value, length, itTimestamp, out) != KA_OK) return KA_FAIL;
        SQL_TIMESTAMP_STRUCT ts{};
        std::memcpy(&ts, out.data(), std::min(out.size(), sizeof ts));
        dbserver::oracle::CivilTime t{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second};
        std::uint8_t bytes[7];
        dbserver::oracle::toDateBytes(t, bytes);
        out.assign(reinterpret_cast<const char*>(bytes), 7);
    } else if (sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY) {
        if (convertCToInternal(ip, value, length, itBinary, out) != KA_OK) return KA_FAIL;
    } else {
        if (convertCToInternal(ip, value, length, itChar, out) != KA_OK) return KA_FAIL;
    }
    if (out.size() > 65535) {
        addOdbcError(kaErrNotImplemented, 102);  // long values are sent in pieces by the long-data path
        return KA_FAIL;
    }
    paramValues_[p] = std::move(out);
    paramLen_[p] = static_cast<ub2>(paramValues_[p].size());
    paramInd_[p] = 0;
    return KA_OK;
}

KaStatus Or8Statement::executePreparedStmt() {
    if (!stmt_) {
        addOdbcError(kaErrNotPrepared);
        return KA_FAIL;
    }
    Or8Lock lock(conn());
    OCIError* err = conn().errorHandle();
    for (std::size_t p = 1; p < paramValues_.size(); ++p) {
        std::string name = ":V" + std::to_string(p);
        BaseIPDRecord* ip = getParam(static_cast<int>(p));
        SQLSMALLINT t = ip ? ip->conciseType : SQL_VARCHAR;
        ub2 dty = SQLT_CHR;
        if (t == SQL_TYPE_TIMESTAMP || t == SQL_TYPE_DATE || t == SQL_TIMESTAMP || t == SQL_DATE) dty = SQLT_DAT;
        else if (t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY) dty = SQLT_BIN;
        OCIBind* b = nullptr;
        if (OCIBindByName(stmt_, &b, err, reinterpret_cast<const OraText*>(name.data()), static_cast<sb4>(name.size()),
                          paramValues_[p].data(), static_cast<sb4>(std::max<std::size_t>(paramValues_[p].size(), 1)),
                          dty, &paramInd_[p], &paramLen_[p], nullptr, 0, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
            conn().postOracleError();
            return KA_FAIL;
        }
    }
    bool query = stmtType_ == OCI_STMT_SELECT;
    sword rc;
    while ((rc = OCIStmtExecute(conn().serviceContext(), stmt_, err, query ? 0 : 1, 0, nullptr, nullptr,
                                query ? OCI_DEFAULT : conn().executeMode())) == OCI_STILL_EXECUTING)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO) {
        conn().postOracleError();
        return KA_FAIL;
    }
    executed_ = true;
    described_ = defined_ = atEnd_ = false;
    rowsInBatch_ = rowInBatch_ = rowsBefore_ = 0;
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
        or8DescribeColumn(*r, type, size, precision, scale);
        r->name = r->label = r->baseColumnName = name ? std::string(name, nameLen) : std::string();
        r->unnamed = r->name.empty() ? SQL_UNNAMED : SQL_NAMED;
        r->nullable = isNull ? SQL_NULLABLE : SQL_NO_NULLS;
    }
    described_ = true;
    return KA_OK;
}

KaStatus Or8Statement::calcNumResultCols() {
    if (stmtType_ != OCI_STMT_SELECT) return allocArrays(0, 1);
    if (described_) return KA_OK;
    if (!executed_) {
        Or8Lock lock(conn());
        if (OCIStmtExecute(conn().serviceContext(), stmt_, conn().errorHandle(), 0, 0, nullptr, nullptr,
                           OCI_DESCRIBE_ONLY) != OCI_SUCCESS) {
            conn().postOracleError();
            return KA_FAIL;
        }
    }
    return describe();
}

KaStatus Or8Statement::fetchRow(bool& found) {
    found = false;
    if (!executed_ || stmtType_ != OCI_STMT_SELECT) {
        addOdbcError(kaErrCursorState);
        return KA_FAIL;
    }
    if (!described_ && describe() != KA_OK) return KA_FAIL;
    if (!defined_) {
        std::vector<std::uint32_t> widths;
        for (int c = 1; c <= numResultCols(); ++c)
            if (auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(c))) widths.push_back(r->width + 4);
        rowsPerFetch_ = or8RowsPerFetch(conn().arraySize(), widths);
        for (int c = 1; c <= numResultCols(); ++c)
            if (auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(c)); r && (r->oracleType == SQLT_LNG || r->oracleType == SQLT_LBI))
                rowsPerFetch_ = 1;  // a long value comes in pieces, one row at a time
        freeLocators();
        if (defineColumns(rowsPerFetch_) != KA_OK) return KA_FAIL;
    }
    if (rowInBatch_ + 1 < rowsInBatch_) {
        ++rowInBatch_;
        found = true;
        return KA_OK;
    }
    if (atEnd_) return KA_OK;
    Or8Lock lock(conn());
    for (int c = 1; c <= numResultCols(); ++c)
        if (auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(c))) r->longValue.clear(), r->lobRow = -1;
    auto fetchOnce = [&] {
        sword r;
        while ((r = OCIStmtFetch(stmt_, conn().errorHandle(), rowsPerFetch_, OCI_FETCH_NEXT, OCI_DEFAULT)) ==
               OCI_STILL_EXECUTING)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++fetchCalls_;
        return r;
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
        pieceBuffer_.resize(65536);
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
    found = rowsInBatch_ > 0;
    return KA_OK;
}

KaStatus Or8Statement::getData(int col, SQLSMALLINT cType, BaseOutString& out) {
    auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(col));
    if (!r || !defined_ || rowInBatch_ >= rowsInBatch_) {
        addOdbcError(kaErrCursorState);
        return KA_FAIL;
    }
    std::size_t row = rowInBatch_;
    if (r->indicators[row] == -1) return out.setNull();
    if (r->defineType == SQLT_DAT) {
        const char* data = r->data.data() + row * r->width;
        dbserver::oracle::CivilTime t;
        if (!dbserver::oracle::fromDateBytes(reinterpret_cast<const std::uint8_t*>(data), t)) {
            addOdbcError(kaErrDatetimeFormat);
            return KA_FAIL;
        }
        SQL_TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(t.year), static_cast<SQLUSMALLINT>(t.month),
                                static_cast<SQLUSMALLINT>(t.day), static_cast<SQLUSMALLINT>(t.hour),
                                static_cast<SQLUSMALLINT>(t.minute), static_cast<SQLUSMALLINT>(t.second), 0};
        return convertInternalToC(col, cType, out, &ts, sizeof ts, itTimestamp);
    }
    if (r->defineType == SQLT_LNG || r->defineType == SQLT_LBI)
        return convertInternalToC(col, cType, out, r->longValue.data(), static_cast<SQLLEN>(r->longValue.size()),
                                  r->defineType == SQLT_LBI ? itBinary : itChar);
    if (r->defineType == SQLT_CLOB || r->defineType == SQLT_BLOB) {
        if (r->lobRow != static_cast<long>(row)) {
            // The whole object, read once per row in pieces; getData hands it out in the application's pieces.
            Or8Lock lock(conn());
            OCILobLocator* loc = r->locators[row];
            r->lobValue.clear();
            char buf[65536];
            for (ub4 offset = 1;;) {
                ub4 amount = sizeof buf;
                sword rc = OCILobRead(conn().serviceContext(), conn().errorHandle(), loc, &amount, offset, buf,
                                      sizeof buf, nullptr, nullptr, 0, 0);
                if (rc == OCI_NO_DATA || (rc == OCI_SUCCESS && amount == 0)) break;
                if (rc != OCI_SUCCESS) {
                    conn().postOracleError();
                    return KA_FAIL;
                }
                r->lobValue.append(buf, amount);
                offset += amount;
            }
            r->lobRow = static_cast<long>(row);
        }
        return convertInternalToC(col, cType, out, r->lobValue.data(), static_cast<SQLLEN>(r->lobValue.size()),
                                  r->defineType == SQLT_BLOB ? itBinary : itChar);
    }
    InternalType it = r->defineType == SQLT_BIN ? itBinary : r->oracleType == SQLT_NUM ? itNumericText : itChar;
    return convertInternalToC(col, cType, out, r->data.data() + row * r->width, r->lengths[row], it);
}

KaStatus Or8Statement::rowCount(SQLLEN& count) {
    count = -1;  // unknown for a query, as for a statement not executed
    if (!stmt_ || !executed_ || stmtType_ == OCI_STMT_SELECT) return KA_OK;
    ub4 n = 0;
    Or8Lock lock(conn());
    if (OCIAttrGet(stmt_, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_ROW_COUNT, conn().errorHandle()) == OCI_SUCCESS)
        count = static_cast<SQLLEN>(n);
    return KA_OK;
}

KaStatus Or8Statement::setToPreparedState() {
    executed_ = described_ = defined_ = atEnd_ = false;
    rowsInBatch_ = rowInBatch_ = rowsBefore_ = 0;
    return KA_OK;
}

KaStatus Or8Statement::setToAllocatedState(int) {
    setToPreparedState();
    return owner_ ? owner_->freeStmtHandle(stmt_) : KA_OK;
}

void Or8Statement::cancelServerOp() {
    // No lock: the call being broken off holds it.
    if (owner_ && conn().serviceContext()) OCIBreak(conn().serviceContext(), conn().errorHandle());
}

// Or7Statement: prepare, execute, fetch and getData of the Oracle 7 driver over cursor data areas. Queries are
// parsed at prepare, every other statement at its execution (the parse is deferred); a call the server has not
// finished answers 3123 and is polled with AsyncSleepTime pauses, or left to the application when it asked for
// asynchronous execution; a cancel from another thread breaks the call that runs. A procedure block whose
// routine has cursor arguments is rebuilt so that each becomes a cursor variable ":Cn" bound to a cursor data
// area of its own, whose rows are the block's result sets.
#include "or7.h"

#include <algorithm>
#include <cctype>
#include <cstring>

Or7Statement::Or7Statement(Or7Connection* conn) : Or8ScrollStatement(conn), owner_(conn) { conn->attachStatement(this); }

Or7Statement::~Or7Statement() {
    if (!owner_) return;
    closeKeyset();
    dropProcedureCursors();
    owner_->closeCursor(main_);
    owner_->detachStatement(this);
}

// ---------------------------------------------------------------------------------------------- client calls

bool Or7Statement::enterCall() {
    callLock_.enter();
    bool ok = !cancelRequested_;
    if (ok) inCall_ = true, breakSent_ = false;
    callLock_.leave();
    return ok;
}

bool Or7Statement::leaveCall(bool* broke) {
    callLock_.enter();
    inCall_ = false;
    bool cancelled = cancelRequested_;
    if (broke) *broke = breakSent_;
    callLock_.leave();
    return cancelled;
}

template <class Call>
int Or7Statement::poll(Oci7Area& area, Call call, bool mayReturn, bool* pending) {
    for (;;) {
        int rc = 0;
        bool refused = false;
        {
            Or7Lock lock(conn());
            // The call is bracketed inside the connection's lock, and a break is sent only within the bracket: the
            // server holds a break from the moment it comes, so one that lands before the call's statement has
            // started still stops it, and the reset after the call, before any other call of the connection,
            // keeps it from stopping anything after.
            if (!enterCall()) {
                refused = true;
            } else {
                // the statement's query time-out bounds each of its calls (3156 past it): parse, which describes,
                // execute and fetch; the login's setting is the statement's while it holds the lock
                or7Entry<Oci7CallTimeout>(42)(&conn().login(),
                                              static_cast<std::uint32_t>(std::min<SQLULEN>(queryTimeout, 4000000)));
                rc = call();
                bool broke = false;
                leaveCall(&broke);
                if (broke) or7Entry<Oci7BreakReset>(43)(&conn().login());
            }
        }
        if (refused) {
            addOdbcError(kaErrCancelled);
            return -1;
        }
        if (rc != OCI7_STILL_EXECUTING && area.returnCode != OCI7_STILL_EXECUTING) return rc;
        if (mayReturn && pending && asyncEnable == SQL_ASYNC_ENABLE_ON) {
            // The application polls: it is told the statement still runs, and calls again.
            *pending = true;
            stillExecuting = true;
            return 0;
        }
        conn().pause();
    }
}

// ---------------------------------------------------------------------------------------------- prepare

// The arguments of a routine by name, following a synonym to the routine it names.
bool Or7Statement::describeProcedure(const std::string& name, std::vector<Or7Argument>& args) {
    if (describeRoutine(name, args)) return true;
    std::string target;
    if (oracleSynonymTarget(conn(), name, target) && describeRoutine(target, args)) return true;
    describeRoutine(name, args);  // the login keeps the server's error for the name as called
    return false;
}

bool Or7Statement::describeRoutine(const std::string& name, std::vector<Or7Argument>& args) {
    constexpr std::uint32_t kRoom = 256;
    std::vector<std::uint16_t> overload(kRoom), position(kRoom), level(kRoom), nameLengths(kRoom), types(kRoom);
    std::vector<char> names(kRoom * 31);
    std::vector<std::uint8_t> defaults(kRoom), modes(kRoom), radixes(kRoom);
    std::vector<std::uint32_t> sizes(kRoom);
    std::vector<std::int16_t> precisions(kRoom), scales(kRoom);
    std::uint32_t count = 0;
    int rc;
    for (;;) {
        count = kRoom;
        {
            Or7Lock lock(conn());
            rc = or7Entry<Oci7DescribeProcedure>(12)(&conn().login(), name.c_str(), static_cast<int>(name.size()), &count,
                                                      overload.data(), position.data(), level.data(), names.data(),
                                                      nameLengths.data(), types.data(), defaults.data(), modes.data(),
                                                      sizes.data(), precisions.data(), scales.data(), radixes.data());
        }
        if (rc != OCI7_STILL_EXECUTING) break;
        conn().pause();
    }
    args.clear();
    if (rc != 0) return false;
    for (std::uint32_t i = 0; i < std::min(count, kRoom); ++i) {
        Or7Argument a;
        a.name.assign(names.data() + i * 31, std::min<std::size_t>(nameLengths[i], 30));
        a.position = position[i];
        a.level = level[i];
        a.type = types[i];
        a.size = sizes[i];
        a.precision = precisions[i];
        a.scale = scales[i];
        args.push_back(std::move(a));
    }
    return true;
}

// A procedure block's parameter described from the routine's argument in its place: the marker given for the
// function's result is the result, the marker given as the call's n-th argument is argument n. Markers the
// call does not pass straight to the routine, and statements that are no procedure blocks, get the
// framework's answer.
int Or7Statement::placeOfMarker(int param, Or8Call& call) const {
    if (!prepared_.procedure || !or8ParseCall(prepared_.text, call)) return -1;
    const std::string marker = ":V" + std::to_string(param);
    if (call.resultMarker == marker) return 0;
    for (std::size_t j = 0; j < call.args.size(); ++j)
        if (call.args[j] == marker) return static_cast<int>(j + 1);
    return -1;
}

KaStatus Or7Statement::doDescrParam(int param, SQLSMALLINT& sqlType, SQLULEN& size, SQLSMALLINT& digits,
                                    SQLSMALLINT& nullable) {
    Or8Call call;
    int place = placeOfMarker(param, call);
    if (place < 0) return BaseStatement::doDescrParam(param, sqlType, size, digits, nullable);
    std::vector<Or7Argument> args;
    if (!describeProcedure(call.name, args)) {
        conn().postLoginError();
        return KA_FAIL;
    }
    for (const Or7Argument& a : args) {
        if (a.level != 0 || a.position != place || a.type == SQLT_CUR) continue;
        Or8ParamShape shape =
            or8ArgumentShape(a.type, a.precision, a.scale, a.size, (conn().options() & or7SmallProcColVarchar) != 0);
        sqlType = static_cast<SQLSMALLINT>(shape.sqlType), size = shape.size;
        digits = static_cast<SQLSMALLINT>(shape.digits), nullable = SQL_NULLABLE;
        return KA_OK;
    }
    return BaseStatement::doDescrParam(param, sqlType, size, digits, nullable);
}

KaStatus Or7Statement::parseText(const std::string& text) {
    for (;;) {
        parsedText_ = text;  // the text the statement keeps for execution
        deferred_ = !query_;
        int rc = poll(*main_, [&] {
            return or7Entry<Oci7Parse>(28)(main_.get(), parsedText_.c_str(), static_cast<int32_t>(parsedText_.size()),
                                            deferred_ ? 1 : 0, 1);
        }, false, nullptr);
        if (rc < 0) return KA_FAIL;
        // A procedure created with compilation errors is reported when it runs, not by the parse.
        main_->warningFlags &= static_cast<std::uint8_t>(~OCI7_WARN_COMPILATION);
        if (main_->warningFlags == OCI7_WARN_ANY) main_->warningFlags = 0;
        if (rc != 0) {
            conn().postCursorError(*main_);
            return KA_FAIL;
        }
        return KA_OK;
    }
}

KaStatus Or7Statement::prepareCompile(BaseSqlString& sql) {
    setToAllocatedState(0);
    std::string text;
    int count = 0;
    sql.paramSubstFmtCnt(text, [](int n) { return ":V" + std::to_string(n); }, count);
    markers_ = count;
    droppedResult_ = 0;
    if (positionedByRowid(text) != KA_OK) return KA_FAIL;
    prepared_ = or8RewriteSql(text, sql.getVerb(), count, (conn().options() & or7KeepWhiteSpace) != 0, true, 2000);
    query_ = prepared_.query && !prepared_.procedure;
    if (prepared_.procedure) {
        // A result asked of a procedure ({? = call p}) is dropped from the call, so the procedure runs and the
        // result parameter comes back NULL. The routine's cursor arguments become result sets when the data
        // source says procedures return them.
        bool resultSets = false;
        Or8Call call;
        if (or8ParseCall(prepared_.text, call) && describeProcedure(call.name, procArgs_)) {
            procDescribed_ = true;
            bool function = std::any_of(procArgs_.begin(), procArgs_.end(),
                                        [](const Or7Argument& a) { return a.level == 0 && a.position == 0; });
            if (!call.resultMarker.empty() && !function) {
                droppedResult_ = or8MarkerNumber(call.resultMarker);
                prepared_.text.erase(call.resultStart, call.resultEnd - call.resultStart);
                Or8Call again;
                if (or8ParseCall(prepared_.text, again)) call = again;
            }
            std::vector<bool> cursorArgs;
            for (const Or7Argument& a : procArgs_)
                if (a.level == 0) cursorArgs.push_back(a.type == SQLT_CUR);
            if (std::find(cursorArgs.begin(), cursorArgs.end(), true) != cursorArgs.end()) {
                std::string rebuilt = or8ResultSetCall(prepared_.text, call, cursorArgs);
                if (!rebuilt.empty()) prepared_.text = rebuilt, resultSets = true;
            }
        }
        if (!resultSets) procArgs_.clear(), procDescribed_ = false;
        if (resultSets && !(conn().options() & or7ProcedureRetResults)) {
            addOdbcError(kaErrGeneral, 1207);
            return KA_FAIL;
        }
        query_ = resultSets;
    }
    if (query_ && conn().lockTimeOut() == 0) {
        // A lock timeout of 0: a query that locks its rows does not wait for them.
        std::string upper = prepared_.text;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (upper.find("FOR UPDATE") != std::string::npos && upper.find("NOWAIT") == std::string::npos)
            prepared_.text += " NOWAIT";
    }
    main_ = conn().openCursor();
    if (!main_) return KA_FAIL;
    current_ = main_.get();
    if (parseText(prepared_.text) != KA_OK) return KA_FAIL;
    params_.assign(static_cast<std::size_t>(count) + prepared_.literals.size() + 1, Or8ParamValue());
    if (!query_) {
        described_ = true;
        return allocArrays(0, 1);
    }
    // A query with markers, and a block's result sets, are described once they run.
    if (count > 0 || prepared_.procedure) return KA_OK;
    return describe();
}

// ---------------------------------------------------------------------------------------------- describe

bool Or7Statement::readColumns(std::vector<DescribedColumn>& items) {
    items.clear();
    for (int pos = 1;; ++pos) {
        DescribedColumn it;
        it.nameLength = sizeof it.name - 1;
        int rc = poll(*current_, [&] {
            return or7Entry<Oci7Describe>(11)(current_, pos, &it.size, &it.type, it.name, &it.nameLength, &it.display,
                                               &it.precision, &it.scale, &it.nullable);
        }, false, nullptr);
        if (rc < 0) return false;
        if (rc == 1007) return true;  // past the last select-list item
        if (rc != 0) {
            conn().postCursorError(*current_);
            return false;
        }
        items.push_back(it);
    }
}

KaStatus Or7Statement::describe() {
    std::vector<DescribedColumn> items;
    if (!readColumns(items)) return KA_FAIL;
    if (allocArrays(static_cast<int>(items.size()), 1) != KA_OK) return KA_FAIL;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(static_cast<int>(i + 1)));
        if (!r) {
            addOdbcError(kaErrGeneral);
            return KA_FAIL;
        }
        const DescribedColumn& it = items[i];
        // There are no large-object types on this server.
        ub2 type = static_cast<ub2>(it.type);
        if (type == SQLT_CLOB || type == SQLT_BLOB || type == SQLT_BFILEE) type = 0;
        if (!or8DescribeColumn(*r, type, static_cast<ub2>(std::clamp<std::int32_t>(it.size, 0, 65535)), it.precision,
                               static_cast<sb1>(it.scale))) {
            addOdbcError(kaErrNotImplemented) << ("column " + std::to_string(i + 1) + " has Oracle type " + std::to_string(it.type));
            return KA_FAIL;
        }
        or8NameColumn(*r, std::string(it.name, static_cast<std::size_t>(std::clamp<std::int32_t>(it.nameLength, 0, 30))),
                      (conn().options() & or7ColumnNamesAsSpecified) != 0, it.nullable != 0);
    }
    described_ = true;
    defined_ = false;
    if (current_ == main_.get()) describedNumber_ = main_->describeNumber;
    return KA_OK;
}

bool Or7Statement::describedAsBefore() const {
    return !described_ || current_ != main_.get() || main_->describeNumber == describedNumber_;
}

KaStatus Or7Statement::calcNumResultCols() {
    if (!query_) return allocArrays(0, 1);
    if (described_) return KA_OK;
    if (prepared_.procedure && current_ == main_.get()) return allocArrays(0, 1);  // not run yet
    return describe();
}

KaStatus Or7Statement::defineColumns() {
    rowsPerFetch_ = or8ResultRowsPerFetch(*this, conn().arraySize(), keyset_);
    for (int c = 1; c <= numResultCols(); ++c) {
        auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(c));
        if (!r) {
            addOdbcError(kaErrGeneral);
            return KA_FAIL;
        }
        or8ShapeDefine(*r, rowsPerFetch_);  // long values are read with the piece entry, not defined in pieces
        int rc;
        {
            Or7Lock lock(conn());
            rc = or7Entry<Oci7Define>(10)(current_, c, r->data.data(), static_cast<std::int32_t>(r->width), r->defineType,
                                           -1, r->indicators.data(), nullptr, 0, 0, r->lengths.data(), r->codes.data());
        }
        if (rc != 0) {
            conn().postCursorError(*current_);
            return KA_FAIL;
        }
    }
    defined_ = true;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- execute

KaStatus Or7Statement::bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) {
    // With EnableDescribeParam, text holding a date literal for a DATE argument of the called routine goes as
    // that date (see or8DateLiteralValue).
    Or8Call call;
    BaseIPDRecord* ip = getParam(param);
    if (chunk == chunkWhole && ip && conn().describeParamLevel() != 0 && param >= 1 &&
        static_cast<std::size_t>(param) < params_.size() && placeOfMarker(param, call) > 0) {
        std::vector<Or7Argument> args;
        int place = placeOfMarker(param, call);
        Or8ParamValue date;
        if (or8DateLiteralValue(*ip, value, length, date) && describeProcedure(call.name, args) &&
            std::any_of(args.begin(), args.end(), [&](const Or7Argument& a) {
                return a.level == 0 && a.position == place && a.type == SQLT_DAT;
            })) {
            params_[static_cast<std::size_t>(param)] = std::move(date);
            return KA_OK;
        }
    }
    return or8BindParamValue(*this, param, markers_, params_, value, length, chunk);
}

// A call given parameters as SQL_DEFAULT_PARAM runs without them, in named notation, so that the routine gives
// them their default values; the block is parsed again whenever the arguments left out change.
KaStatus Or7Statement::callWithDefaults() {
    auto defaulted = [&](int n) { return n <= markers_ && params_[static_cast<std::size_t>(n)].defaulted; };
    std::string text = prepared_.text;
    Or8Call call;
    std::vector<Or7Argument> args;
    bool any = false;
    for (int n = 1; n <= markers_; ++n) any = any || defaulted(n);
    if (any && or8ParseCall(prepared_.text, call) && describeProcedure(call.name, args)) {
        std::vector<std::string> names;
        for (const Or7Argument& a : args)
            if (a.level == 0 && a.position >= 1) {
                if (names.size() < a.position) names.resize(a.position);
                names[a.position - 1u] = a.name;
            }
        text = or8CallWithout(prepared_.text, names, defaulted);
        if (text.empty()) text = prepared_.text;  // not to be rebuilt: the values go as NULL
    }
    if (text == parsedText_) return KA_OK;
    return parseText(text);
}

// A block given a whole array of parameter sets (ParamArray) runs each set in turn within one execute, each set's
// outcome on its row; arrays with long values or data at execution go row by row through the framework.
unsigned Or7Statement::determineParamArray() {
    if (!(conn().options() & or7ParamArray) || !prepared_.procedure || !apd() || apd()->arraySize <= 1 ||
        paramsAtExecution())
        return 0;
    for (int p = 1; p <= markers_; ++p)
        if (BaseIPDRecord* ip = getParam(p);
            ip && (ip->conciseType == SQL_LONGVARCHAR || ip->conciseType == SQL_LONGVARBINARY))
            return 0;
    return 2;
}

void Or7Statement::dropProcedureCursors() {
    for (auto& c : procCursors_) conn().closeCursor(c);
    procCursors_.clear();
    nextCursor_ = 0;
    current_ = main_.get();
}

bool Or7Statement::bindOn(Oci7Area& cursor, const std::string& name, Or8ParamValue& pv) {
    if (pv.data.empty()) pv.data.assign(1, '\0');
    int rc;
    {
        Or7Lock lock(conn());
        rc = or7Entry<Oci7BindByName>(1)(&cursor, name.c_str(), -1, pv.data.data(),
                                          static_cast<std::int32_t>(pv.isLong ? pv.data.size()
                                                                              : std::max<std::size_t>(pv.data.size(), 1)),
                                          pv.oracleType, -1, &pv.indicator, nullptr, 0, 0,
                                          pv.isLong ? nullptr : &pv.length, nullptr, 0, nullptr);
    }
    if (rc != 0) conn().postCursorError(cursor);
    return rc == 0;
}

KaStatus Or7Statement::bindAll() {
    auto bindOne = [&](const std::string& name, Or8ParamValue& pv) { return bindOn(*main_, name, pv); };
    for (int p = 1; p <= markers_; ++p) {
        Or8ParamValue& pv = params_[static_cast<std::size_t>(p)];
        BaseIPDRecord* ip = prepared_.procedure ? getParam(p) : nullptr;
        if (p == droppedResult_) continue;  // no longer in the call: it stays NULL
        if (ip && (ip->parameterType == SQL_PARAM_OUTPUT || ip->parameterType == SQL_PARAM_INPUT_OUTPUT))
            or8PrepareOutput(*ip, pv);
        if (!bindOne(":V" + std::to_string(p), pv)) return KA_FAIL;
    }
    // A long literal of hexadecimal digits is bytes only for a binary column: when the table says the column
    // holds text, the digits are stored as they were written.
    std::vector<std::string> columnNames;
    std::vector<std::uint16_t> columnTypes;
    if (std::any_of(prepared_.literals.begin(), prepared_.literals.end(), [](const Or8Literal& l) { return l.hexDigits; }))
        describeTarget(columnNames, columnTypes);
    for (std::size_t k = 0; k < prepared_.literals.size(); ++k) {
        // A long literal: LONG RAW when its content is all hexadecimal digits (and the column is not text), LONG
        // otherwise.
        const Or8Literal& lit = prepared_.literals[k];
        Or8ParamValue& pv = params_[static_cast<std::size_t>(markers_) + k + 1];
        bool binary = lit.oracleType == SQLT_LBI;
        if (binary && !columnNames.empty()) {
            std::string target = or8TargetColumn(prepared_.text, ":V" + std::to_string(markers_ + static_cast<int>(k) + 1),
                                                 columnNames);
            for (std::size_t c = 0; c < columnNames.size(); ++c)
                if (columnNames[c] == target) binary = columnTypes[c] == SQLT_LBI || columnTypes[c] == SQLT_BIN;
        }
        pv.oracleType = binary ? SQLT_LBI : SQLT_LNG;
        pv.data = pv.oracleType == SQLT_LBI ? lit.data : lit.text;
        pv.isLong = true;
        pv.indicator = 0;
        if (!bindOne(":V" + std::to_string(markers_ + static_cast<int>(k) + 1), pv)) return KA_FAIL;
    }
    // Each top-level cursor argument receives a cursor data area of its own.
    dropProcedureCursors();
    std::uint16_t number = 0;
    for (const Or7Argument& a : procArgs_) {
        if (a.level != 0 || a.type != SQLT_CUR) continue;
        unsigned char name[16] = {};
        formatCursorParameter(name, ++number);
        std::unique_ptr<Oci7Area> c = conn().openCursor();
        if (!c) return KA_FAIL;
        int rc;
        {
            Or7Lock lock(conn());
            rc = or7Entry<Oci7BindByName>(1)(main_.get(), reinterpret_cast<const char*>(name), -1, c.get(), 0, SQLT_CUR,
                                              -1, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, nullptr);
        }
        procCursors_.push_back(std::move(c));
        if (rc != 0) {
            conn().postCursorError(*main_);
            return KA_FAIL;
        }
    }
    return KA_OK;
}

void Or7Statement::describeTarget(std::vector<std::string>& names, std::vector<std::uint16_t>& types) {
    std::string table = or8ObjectAfterKeyword(prepared_.text, 1);
    if (table.empty()) table = or8ObjectAfterKeyword(prepared_.text, 2);
    // Only a name (owner and table, plain or quoted) is described; anything else keeps the literal's own form.
    if (table.empty() || table.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_$#.\"") !=
                             std::string::npos)
        return;
    std::unique_ptr<Oci7Area> c = conn().openCursor();
    if (!c) return;
    std::string sql = "SELECT * FROM " + table + " WHERE 1=0";
    Or7Lock lock(conn());
    if (or7Entry<Oci7Parse>(28)(c.get(), sql.c_str(), -1, 0, 1) == 0) {
        for (int pos = 1;; ++pos) {
            std::int32_t size = 0, nameLength = 30, display = 0;
            std::int16_t type = 0, precision = 0, scale = 0, nullable = 0;
            char name[31] = {};
            if (or7Entry<Oci7Describe>(11)(c.get(), pos, &size, &type, name, &nameLength, &display, &precision, &scale,
                                            &nullable) != 0)
                break;
            names.emplace_back(name, static_cast<std::size_t>(std::clamp<std::int32_t>(nameLength, 0, 30)));
            types.push_back(static_cast<std::uint16_t>(type));
        }
    }
    conn().closeCursor(c);
}

KaStatus Or7Statement::runExecute(bool* pending) {
    bool select = query_ && !prepared_.procedure;
    int ordinal = select ? 16 : determineParamArray() ? 17 : 15;
    pendingOrdinal_ = ordinal;
    int rc = poll(*main_, [&] {
        switch (ordinal) {
        case 16: return or7Entry<Oci7ExecuteFetch>(16)(main_.get(), rowsPerFetch_, 0, 0);
        case 17: return or7Entry<Oci7ExecuteN>(17)(main_.get(), 1, 0);
        default: return or7Entry<Oci7Execute>(15)(main_.get());
        }
    }, true, pending);
    if (rc < 0) return KA_FAIL;
    if (pending && *pending) return KA_OK;
    if (select && !describedAsBefore()) {
        // The statement was compiled again over a table that changed since it was described: the rows the
        // execution brought went to the old columns' defines (or failed to fit them). The result is described
        // as it is now and run again into defines of its own columns.
        if (describe() != KA_OK || defineColumns() != KA_OK) return KA_FAIL;
        rc = poll(*main_, [&] { return or7Entry<Oci7ExecuteFetch>(16)(main_.get(), rowsPerFetch_, 0, 0); }, false,
                  nullptr);
        if (rc < 0) return KA_FAIL;
    }
    if (select) {
        if (rc != 0 && rc != OCI7_NO_DATA && rc != OCI7_TRUNCATED) {
            conn().postCursorError(*main_);
            return KA_FAIL;
        }
        rowsInBatch_ = rowsBefore_ = main_->rowsProcessed;
        rowInBatch_ = 0;
        atEnd_ = rc == OCI7_NO_DATA || rowsInBatch_ < rowsPerFetch_;
        firstBatch_ = true;
        executed_ = true;
        return cursorType == SQL_CURSOR_STATIC ? spillAll() : KA_OK;
    }
    if (rc != 0) {
        conn().postCursorError(*main_);
        return KA_FAIL;
    }
    if (main_->warningFlags & OCI7_WARN_COMPILATION) addOdbcWarning(kaErrWarning, 1203);
    if (prepared_.procedure && or8CopyOutputParams(*this, markers_, params_, droppedResult_) != KA_OK) return KA_FAIL;
    if (query_ && !procCursors_.empty()) {
        // The block ran: its first cursor argument is the first result set.
        current_ = procCursors_[0].get();
        nextCursor_ = 1;
        executed_ = true;
        firstBatch_ = false;
        atEnd_ = false;
        rowsInBatch_ = rowInBatch_ = rowsBefore_ = 0;
        if (describe() != KA_OK) return KA_FAIL;
    }
    return KA_OK;
}

KaStatus Or7Statement::executePreparedStmt() {
    if (!main_) {
        addOdbcError(kaErrNotPrepared);
        return KA_FAIL;
    }
    if (asyncPending_) {
        // The application polls again: give the server time, then ask once more.
        asyncPending_ = false;
        conn().pause();
        bool pending = false;
        if (runExecute(&pending) != KA_OK) return KA_FAIL;
        asyncPending_ = pending;
        return KA_OK;
    }
    executed_ = firstBatch_ = atEnd_ = false;
    rowsInBatch_ = rowInBatch_ = rowsBefore_ = 0;
    forgetLongValues();  // the rows are counted from 0 again: a value kept for row 0 is the last execution's
    closeSpill();
    closeKeyset();
    if (cursorType != SQL_CURSOR_FORWARD_ONLY && procDescribed_) {
        // The result sets of a procedure are read forward only.
        cursorType = SQL_CURSOR_FORWARD_ONLY;
        addOdbcWarning(kaErrOptionChanged);
    }
    if (textReplaced_) {  // a keyset cursor left its row re-select on the cursor
        if (parseText(prepared_.text) != KA_OK) return KA_FAIL;
        textReplaced_ = false;
    }
    SQLULEN rows = apd() ? std::max<SQLULEN>(apd()->arraySize, 1) : 1;
    if (rows > 1 && getNumParams() > 0 && determineParamArray() != 0) {
        // Each set is sent, bound and run in turn, with its own OUT values; none runs asynchronously.
        ParamSets sets(*this);
        KaStatus all = eachParamSet(rows, sets, [&](SQLULEN r) {
            bool ok = (!prepared_.procedure || callWithDefaults() == KA_OK) && bindAll() == KA_OK &&
                      runExecute(nullptr) == KA_OK;
            sets.outcome(r, ok);
            return KA_OK;
        });
        if (all != KA_OK) return KA_FAIL;
        return sets.finish();
    }
    if (prepared_.procedure && callWithDefaults() != KA_OK) return KA_FAIL;
    if (bindAll() != KA_OK) return KA_FAIL;
    if (query_ && !prepared_.procedure) {
        if ((!described_ || !describedAsBefore()) && describe() != KA_OK) return KA_FAIL;
        if (cursorType != SQL_CURSOR_FORWARD_ONLY && chooseKeyset(prepared_, markers_)) return readKeys();
        if (!defined_ && defineColumns() != KA_OK) return KA_FAIL;
    }
    bool pending = false;
    if (runExecute(&pending) != KA_OK) return KA_FAIL;
    asyncPending_ = pending;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- fetch

KaStatus Or7Statement::fetchBatch(bool& any) {
    any = false;
    int rc = poll(*current_, [&] { return or7Entry<Oci7Fetch>(18)(current_, rowsPerFetch_); }, false, nullptr);
    if (rc < 0) return KA_FAIL;
    if (rc != 0 && rc != OCI7_NO_DATA && rc != OCI7_TRUNCATED) {
        conn().postCursorError(*current_);
        return KA_FAIL;
    }
    std::uint32_t total = current_->rowsProcessed;
    rowsInBatch_ = total - rowsBefore_;
    rowsBefore_ = total;
    rowInBatch_ = 0;
    atEnd_ = rc == OCI7_NO_DATA || rowsInBatch_ < rowsPerFetch_;
    any = rowsInBatch_ > 0;
    return KA_OK;
}

KaStatus Or7Statement::fetchRow(bool& found) {
    found = false;
    if (!query_ || !executed_ || !current_) {
        addOdbcError(kaErrCursorState);
        return KA_FAIL;
    }
    if (spilling() || keyset_) return fetchRandomRow(position_ + 1, found, SQL_FETCH_NEXT);
    if (!described_ && describe() != KA_OK) return KA_FAIL;
    if (!defined_ && defineColumns() != KA_OK) return KA_FAIL;
    if (firstBatch_) {
        // The execute brought the first batch.
        firstBatch_ = false;
        found = rowsInBatch_ > 0;
        return KA_OK;
    }
    if (rowInBatch_ + 1 < rowsInBatch_) {
        ++rowInBatch_;
        found = true;
        return KA_OK;
    }
    if (atEnd_) return KA_OK;
    return fetchBatch(found);
}

void Or7Statement::forgetLongValues() {
    for (int c = 1; c <= numResultCols(); ++c)
        if (auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(c))) r->longValue.clear(), r->lobRow = -1;
}

KaStatus Or7Statement::getData(int col, SQLSMALLINT cType, BaseOutString& out) {
    if ((spilling() || keyset_) && settleCurrentRow() != KA_OK) return KA_FAIL;
    auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(col));
    if (!r || !defined_ || rowInBatch_ >= rowsInBatch_) {
        addOdbcError(kaErrCursorState);
        return KA_FAIL;
    }
    std::size_t row = rowInBatch_;
    if (r->indicators[row] == -1) return out.setNull();
    if ((r->defineType == SQLT_LNG || r->defineType == SQLT_LBI) && r->lobRow != static_cast<long>(rowsBefore_)) {
        // The whole long value of this row, read in pieces from the start (one row per fetch).
        r->longValue.clear();
        std::vector<char> piece(65536);
        for (;;) {
            std::uint32_t got = 0;
            auto offset = static_cast<std::int32_t>(r->longValue.size());
            int rc = poll(*current_, [&] {
                return or7Entry<Oci7FetchLong>(20)(current_, col, piece.data(), static_cast<std::int32_t>(piece.size()),
                                                    r->defineType, &got, offset);
            }, false, nullptr);
            if (rc < 0) return KA_FAIL;
            if (rc != 0) {
                conn().postCursorError(*current_);
                return KA_FAIL;
            }
            if (got == 0) break;
            r->longValue.append(piece.data(), got);
        }
        r->lobRow = static_cast<long>(rowsBefore_);
    }
    const char* data = r->data.data() + row * r->width;
    return or8ColumnToC(*this, col, cType, out, r->defineType, data, std::min<std::size_t>(r->lengths[row], r->width),
                        r->longValue);
}

KaStatus Or7Statement::spillAll() {
    if (forwardOnlyForLongColumns()) return KA_OK;
    // The first batch came with the execution; the others are fetched until the data ends.
    SpillBatch first{rowsInBatch_, atEnd_};
    KaStatus st = spillResult(&first, [&](SpillBatch& batch) {
        bool any = false;
        if (fetchBatch(any) != KA_OK) return KA_FAIL;
        batch = {any ? rowsInBatch_ : 0, atEnd_};
        return KA_OK;
    });
    if (st != KA_OK) return KA_FAIL;
    firstBatch_ = false;
    rowsInBatch_ = rowInBatch_ = 0;
    return KA_OK;
}

KaStatus Or7Statement::readKeys() {
    clearKeys();
    std::unique_ptr<Oci7Area> keyCursor = conn().openCursor();
    if (!keyCursor) return KA_FAIL;
    // The ROWIDs in their text form, a batch at a time.
    constexpr std::uint32_t kBatch = 100;
    constexpr std::int32_t kWidth = 19;
    std::vector<char> texts(kBatch * kWidth);
    std::vector<std::int16_t> indicators(kBatch);
    std::vector<std::uint16_t> lengths(kBatch), codes(kBatch);
    std::string keyQuery = or8KeyQuery(prepared_.text, false);
    auto failed = [&](int rc) {
        if (rc >= 0) conn().postCursorError(*keyCursor);
        conn().closeCursor(keyCursor);
        return KA_FAIL;
    };
    int rc = poll(*keyCursor, [&] { return or7Entry<Oci7Parse>(28)(keyCursor.get(), keyQuery.c_str(), -1, 0, 1); },
                  false, nullptr);
    if (rc != 0) return failed(rc);
    // The conditions' markers take the values the statement runs with.
    for (int p = 1; p <= markers_; ++p)
        if (or8MarkerUsed(keyQuery, p) && !bindOn(*keyCursor, ":V" + std::to_string(p), params_[static_cast<std::size_t>(p)]))
            return failed(-1);
    {
        Or7Lock lock(conn());
        rc = or7Entry<Oci7Define>(10)(keyCursor.get(), 1, texts.data(), kWidth, SQLT_CHR, -1, indicators.data(), nullptr,
                                       0, 0, lengths.data(), codes.data());
    }
    if (rc != 0) return failed(rc);
    std::uint32_t before = 0;
    for (bool first = true;; first = false) {
        rc = poll(*keyCursor, [&] {
            return first ? or7Entry<Oci7ExecuteFetch>(16)(keyCursor.get(), kBatch, 0, 0)
                         : or7Entry<Oci7Fetch>(18)(keyCursor.get(), kBatch);
        }, false, nullptr);
        if (rc != 0 && rc != OCI7_NO_DATA) return failed(rc);
        std::uint32_t got = keyCursor->rowsProcessed - before;
        before = keyCursor->rowsProcessed;
        for (std::uint32_t k = 0; k < got && k < kBatch; ++k)
            keys_.emplace_back(texts.data() + k * kWidth, std::min<std::size_t>(lengths[k], kWidth - 1));
        if (rc == OCI7_NO_DATA || got < kBatch) break;
    }
    conn().closeCursor(keyCursor);
    // Each move of the cursor runs the re-select of one row by its ROWID, parsed in the query's place (the next
    // execution parses the query again). The query's columns stand.
    parsedText_ = or8RowReselect(prepared_.text);
    textReplaced_ = true;
    rc = poll(*main_, [&] { return or7Entry<Oci7Parse>(28)(main_.get(), parsedText_.c_str(), -1, 0, 1); }, false,
              nullptr);
    if (rc < 0) return KA_FAIL;
    if (rc == 0) {
        Or7Lock lock(conn());
        rc = or7Entry<Oci7BindByName>(1)(main_.get(), ":n1", -1, keyBuffer_, kWidth - 1, SQLT_CHR, -1, nullptr,
                                          nullptr, 0, 0, &keyLength_, nullptr, 0, nullptr);
    }
    if (rc != 0) {
        conn().postCursorError(*main_);
        return KA_FAIL;
    }
    keyset_ = true;
    defined_ = false;
    // The re-select has the query's select list: a table changed since the query was described gives other columns.
    if (!describedAsBefore() && describe() != KA_OK) return KA_FAIL;
    if (defineColumns() != KA_OK) return KA_FAIL;
    executed_ = true;
    rowsInBatch_ = rowInBatch_ = rowsBefore_ = 0;
    return KA_OK;
}

KaStatus Or7Statement::readKeyedRow(const std::string& rowid, bool& any) {
    keyLength_ = static_cast<std::uint16_t>(std::min<std::size_t>(rowid.size(), sizeof keyBuffer_ - 1));
    std::memcpy(keyBuffer_, rowid.data(), keyLength_);
    int rc = poll(*main_, [&] { return or7Entry<Oci7ExecuteFetch>(16)(main_.get(), 1, 0, 0); }, false, nullptr);
    if (rc < 0) return KA_FAIL;
    if (rc != 0 && rc != OCI7_NO_DATA && rc != OCI7_TRUNCATED) {
        conn().postCursorError(*main_);
        return KA_FAIL;
    }
    rowsInBatch_ = std::min<std::uint32_t>(main_->rowsProcessed, 1);
    rowInBatch_ = rowsBefore_ = 0;
    forgetLongValues();  // a long value read before belongs to another row
    any = rowsInBatch_ > 0;
    return KA_OK;
}

void Or7Statement::closeKeyset() {
    if (keyset_) defined_ = false;  // the columns were defined on the re-select
    keyset_ = false;
    clearKeys();
    current_ = main_.get();
}

KaStatus Or7Statement::fetchRandomRow(SQLLEN row, bool& found, SQLSMALLINT) {
    found = false;
    if (keyset_)
        return keysetRow(row, found, [&](const std::string& rowid, bool& any) { return readKeyedRow(rowid, any); });
    if (!spilling()) {
        addOdbcError(kaErrFetchType);
        return KA_FAIL;
    }
    if (readSpilled(row, found) != KA_OK) return KA_FAIL;
    if (found) rowsInBatch_ = 1, rowInBatch_ = 0;
    return KA_OK;
}

KaStatus Or7Statement::getNumRows(SQLLEN& rows) {
    rows = spilling() ? spilledRows() : keyset_ ? static_cast<SQLLEN>(keys_.size()) : -1;
    return KA_OK;
}

KaStatus Or7Statement::rowCount(SQLLEN& count) {
    // A keyset cursor's rows processed are those of its key query.
    count = keyset_ ? static_cast<SQLLEN>(keys_.size()) : current_ ? static_cast<SQLLEN>(current_->rowsProcessed) : -1;
    return KA_OK;
}

KaStatus Or7Statement::moreResults(bool& more) {
    more = false;
    if (procCursors_.empty()) return KA_OK;
    if (conn().autoCommitOn()) {
        Or7Lock lock(conn());
        or7Entry<Oci7Commit>(8)(&conn().login());
    }
    if (nextCursor_ < procCursors_.size()) {
        current_ = procCursors_[nextCursor_++].get();
        executed_ = true;
        firstBatch_ = atEnd_ = false;
        rowsInBatch_ = rowInBatch_ = rowsBefore_ = 0;
        if (describe() != KA_OK) return KA_FAIL;
        more = true;
        return KA_OK;
    }
    current_ = main_.get();
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- options

KaStatus Or7Statement::getStmtOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen,
                                     bool& handled) {
    if (option != 1048 || !main_ || main_->functionType != OCI_STMT_INSERT || main_->rowidFile == 0)
        return BaseStatement::getStmtOption(option, value, bufLen, outLen, handled);
    // The ROWID of the last insert, built from the cursor data area.
    handled = true;
    or8StringOption(or7RowidText(main_->rowidBlock, main_->rowidRow, main_->rowidFile), value, bufLen, outLen);
    return KA_OK;
}

KaStatus Or7Statement::setStmtOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) {
    if (option == SQL_ATTR_ASYNC_ENABLE && value == SQL_ASYNC_ENABLE_ON && (conn().flags & kaConnAsyncAllowed) &&
        !conn().nonBlocking() && conn().loggedOn()) {
        // The login goes to non-blocking mode once, for every statement of the connection.
        Or7Lock lock(conn());
        Oci7Area& login = conn().login();
        if (or7Entry<Oci7NonBlocking>(24)(&login) != 0) {
            if (login.returnCode != 0) {
                conn().postLoginError();
                return KA_FAIL;
            }
            conn().flags &= ~kaConnAsyncAllowed;
        } else {
            conn().setNonBlocking(true);
        }
    }
    return Or8ScrollStatement::setStmtOption(option, value, extra);
}

unsigned Or7Statement::scrollableLevel() const { return conn().scrollableLevel(); }
Or8ScrollStatement* Or7Statement::cursorNamed(std::string_view name) { return conn().statementByCursorName(name); }

KaStatus Or7Statement::cancelAsyncOp() { return KA_OK; }

void Or7Statement::cancelServerOp() {
    if (!owner_) return;
    callLock_.enter();
    if (inCall_ && !cancelRequested_ && !breakSent_) {
        // Only the connection's lock-free break reaches the call that holds the lock.
        or7Entry<Oci7Break>(4)(&conn().login());
        breakSent_ = true;
        ++breaks_;
    }
    cancelRequested_ = true;
    callLock_.leave();
}

// Each client call ends its own break (poll), before the connection's lock is given back. The function's end
// ends the cancel itself: until then every call the function makes is refused (enterCall), so a cancel that came
// before the call that would run the statement still stops the function, whatever the function did meanwhile.
void Or7Statement::endServerCancel() {
    callLock_.enter();
    cancelRequested_ = breakSent_ = false;
    callLock_.leave();
}

// ---------------------------------------------------------------------------------------------- states

void Or7Statement::restoreQueryText() {
    if (!textReplaced_ || !main_ || !owner_) return;
    // Quietly: a parse that fails here leaves the text to the next execution, which parses it and reports.
    int rc = poll(*main_, [&] {
        return or7Entry<Oci7Parse>(28)(main_.get(), prepared_.text.c_str(), static_cast<int32_t>(prepared_.text.size()),
                                        0, 1);
    }, false, nullptr);
    if (rc != 0) return;
    parsedText_ = prepared_.text;
    textReplaced_ = false;
}

KaStatus Or7Statement::setToPreparedState() {
    for (Or8ParamValue& pv : params_) pv.pieces.clear();
    if (owner_) dropProcedureCursors();
    restoreQueryText();
    closeKeyset();
    callLock_.enter();
    inCall_ = false;  // a cancel of the function under way stays (endServerCancel ends it)
    callLock_.leave();
    asyncPending_ = firstBatch_ = executed_ = atEnd_ = false;
    rowsInBatch_ = rowInBatch_ = rowsBefore_ = 0;
    closeSpill();
    return KA_OK;
}

KaStatus Or7Statement::setToAllocatedState(int) {
    textReplaced_ = false;  // the main cursor is closed: no text to restore on it
    setToPreparedState();
    procArgs_.clear();
    procDescribed_ = false;
    prepared_ = Or8Rewritten();
    parsedText_.clear();
    textReplaced_ = false;
    params_.clear();
    markers_ = 0;
    query_ = deferred_ = described_ = defined_ = false;
    describedNumber_ = 0;
    if (owner_) owner_->closeCursor(main_);
    current_ = nullptr;
    return KA_OK;
}

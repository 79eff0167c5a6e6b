// The Oracle 7 driver's classes: the connection over the Oracle 7 client's login data area (keywords in its own
// order, logon by ordinal, packet size, isolation, non-blocking mode) and the statement over cursor data areas
// (deferred parse of non-queries, polling of calls that would block, cancel across threads, procedure result
// sets through cursor variables). Rewriting, parameter conversion, value hand-out, descriptors, escapes and the
// catalog are the Oracle 8 driver's, shared.
//
// Locking: every client call runs inside the connection's lock unless the application uses no threads. A
// statement's inside-a-client-call and cancel-requested bits live under the statement's own lock, so that a
// cancel from another thread breaks only a call that is running.
#pragma once

#include "or8.h"

#include <oci7/oci7.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The client entry of an ordinal, as its type.
template <class F>
F or7Entry(int ordinal) {
    return reinterpret_cast<F>(oci7_entries[ordinal]);
}

// Waits `ms` milliseconds (the polling pause of AsyncSleepTime).
extern "C" [[gnu::visibility("default")]] void or7Sleep(std::uint32_t ms);
// How many pauses or7Sleep made in this process, and their milliseconds (for tests of the polling).
std::uint64_t or7SleepCount();
std::uint64_t or7SleptMilliseconds();

// The framework index of an Oracle error number in the Oracle 7 driver: every number posts an error (index 60
// unless the table of the Oracle 8 driver names another; no warnings, nothing left unposted).
int or7ErrorIndex(int code);

// The packet size the client takes: 1024, 2048, 4096 or 8192, the nearest to `asked`.
std::uint32_t or7NearestPacketSize(std::uint32_t asked);
// The connect text "user[/password][@server[packet suffix]]" of a logon.
std::string or7ConnectText(const std::string& user, const std::string& password, const std::string& server,
                           std::uint32_t packetSize);
// "8 hex digits.4.4" of a ROWID's block, row and file numbers (18 characters).
std::string or7RowidText(std::uint32_t block, std::uint16_t row, std::uint16_t file);

extern const KaTypeInfoRow kOr7Types[8];
extern const SetupInfo kOr7SetupKeys[12];

// Option flag bits of the Oracle 7 connection.
enum : unsigned {
    or7DbaTestToDo = 1u << 0,
    or7DbaViewsReadable = 1u << 1,
    or7ServerNameFound = 1u << 2,
    or7Db2 = 1u << 3,
    or7SlowSpecialColumns = 1u << 4,
    or7KeepWhiteSpace = 1u << 5,
    or7AsyncOn = 1u << 6,
    or7ParamArray = 1u << 7,
    or7SmallProcColVarchar = 1u << 8,
    or7IgnoreDbaPrivileges = 1u << 9,
    or7ColumnNamesAsSpecified = 1u << 10,
    or7ProcedureRetResults = 1u << 11,
    or7EnableAsyncWithThreads = 1u << 12,
    or7CallOpinit = 1u << 13,
};

class Or7Statement;

class Or7Connection : public BaseConnection, public OracleDictionary {
public:
    explicit Or7Connection(BaseEnv* env);
    ~Or7Connection() override;

    KaStatus allocStatement(BaseStatement** out) override;
    void getDllName(char* out, std::size_t size) override;
    KaStatus connectInit(KaValueParser& parser) override;
    KaStatus connectLogon() override;
    KaStatus setToAllocatedState() override;
    KaStatus connectLogonDialogStart(SQLHWND window, SQLUSMALLINT completion, KaValueParser& parser) override;
    void getDriverResourceStr(unsigned id, char* out, std::size_t size) override;
    KaStatus getAskedForInfo(SQLUSMALLINT type, BaseInfoValue& value, BaseInfoValType& valType) override;
    KaStatus setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) override;
    KaStatus isFunctionSupported(SQLUSMALLINT function, bool& supported) override;
    KaStatus endTransaction(SQLUSMALLINT completion) override;
    KaStatus expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type,
                                EscapeFunctionType fn) override;

    DictionaryRun runDictionaryQuery(const std::string& sql, const std::vector<std::string>& binds, std::size_t columns,
                                     std::vector<std::vector<std::optional<std::string>>>& rows,
                                     bool describeOnly) override;
    void postDictionaryError(const DictionaryRun& run) override;
    const void* sessionIdentity() const override { return loggedOn_ ? &lda_ : nullptr; }
    const std::string& sessionUser() const override { return user_; }
    bool smallProcColVarchar() const override { return (options_ & or7SmallProcColVarchar) != 0; }
    bool ignoreDbaPrivileges() const override { return (options_ & or7IgnoreDbaPrivileges) != 0; }
    BaseConnection& dictionaryConnection() override { return *this; }

    // The two error forms: the login data area's return code, or a cursor's; both ask the client for the text.
    // Return the Oracle number posted.
    int postLoginError();
    int postCursorError(const Oci7Area& cursor);
    void postOracleNumber(int code);

    // A cursor data area opened on the login (entry 26) inside the lock; an open error is posted and nullptr
    // returned. Closing commits first when auto-commit is on (entry 8), then closes (entry 6).
    std::unique_ptr<Oci7Area> openCursor();
    void closeCursor(std::unique_ptr<Oci7Area>& cursor);

    void lockClient() { if (!noLock_) clientLock_.enter(); }
    void unlockClient() { if (!noLock_) clientLock_.leave(); }
    void pause() const { or7Sleep(asyncSleep_); }

    Oci7Area& login() { return lda_; }
    bool loggedOn() const { return loggedOn_; }
    unsigned options() const { return options_; }
    unsigned arraySize() const { return arraySize_; }
    int lockTimeOut() const { return lockTimeOut_; }
    std::uint32_t packetSize() const { return packetSize_; }
    std::uint32_t asyncSleepTime() const { return asyncSleep_; }
    unsigned scrollableLevel() const { return scrollable_; }
    unsigned describeParamLevel() const { return describeParam_; }
    int isolationLevel() const { return isolation_; }
    int logonKind() const { return logonKind_; }
    bool autoCommitOn() const { return autoCommit == SQL_AUTOCOMMIT_ON; }
    // Whether the login is in non-blocking mode (switched by a statement's asynchronous option).
    bool nonBlocking() const { return nonBlocking_; }
    void setNonBlocking(bool on) { nonBlocking_ = on; }

    // Statements register so that none reaches back into a connection that is gone.
    void attachStatement(Or7Statement* s) { statements_.push_back(s); }
    void detachStatement(Or7Statement* s);
    // The statement of a cursor name (compared without case), nullptr when none.
    Or7Statement* statementByCursorName(std::string_view name) { return or8StatementByCursorName(statements_, name); }

private:
    KaStatus runOnCursor(const char* sql);
    std::vector<Or7Statement*> statements_;

    KaCriticalSection clientLock_;
    bool noLock_ = false;
    Oci7Area lda_{};
    bool loggedOn_ = false, nonBlocking_ = false;
    int logonKind_ = 0;   // 1 plain logon, 2 non-blocking capable
    int isolation_ = 2;   // 3 once READ COMMITTED was set, else 2
    std::string serverName_, user_, password_;
    unsigned arraySize_ = 60000;
    int lockTimeOut_ = -1;
    std::uint32_t packetSize_ = 60000, asyncSleep_ = 10;
    bool packetSizeSet_ = false;  // by the application (SQL_ATTR_PACKET_SIZE)
    unsigned describeParam_ = 0, scrollable_ = 0;
    unsigned options_ = 0;
};

// RAII holder of the Oracle 7 connection lock.
class Or7Lock {
public:
    explicit Or7Lock(Or7Connection& c) : c_(c) { c_.lockClient(); }
    ~Or7Lock() { c_.unlockClient(); }
    Or7Lock(const Or7Lock&) = delete;
    Or7Lock& operator=(const Or7Lock&) = delete;

private:
    Or7Connection& c_;
};

// One argument of a procedure described with entry 12.
struct Or7Argument {
    std::string name;
    std::uint16_t position = 0;  // 0 for a function's result, else the argument's place in the call from 1
    std::uint16_t level = 0;
    std::uint16_t type = 0;
    std::uint32_t size = 0;
    std::int16_t precision = 0, scale = 0;
};

class Or7Statement : public Or8ScrollStatement {
public:
    explicit Or7Statement(Or7Connection* conn);
    ~Or7Statement() override;

    KaStatus prepareCompile(BaseSqlString& sql) override;
    KaStatus bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) override;
    KaStatus executePreparedStmt() override;
    KaStatus calcNumResultCols() override;
    KaStatus fetchRow(bool& found) override;
    KaStatus fetchRandomRow(SQLLEN row, bool& found, SQLSMALLINT orientation) override;
    KaStatus getNumRows(SQLLEN& rows) override;
    KaStatus getData(int col, SQLSMALLINT cType, BaseOutString& out) override;
    KaStatus rowCount(SQLLEN& count) override;
    KaStatus setToPreparedState() override;
    KaStatus setToAllocatedState(int option) override;
    KaStatus getStmtOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen,
                           bool& handled) override;
    KaStatus setStmtOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) override;
    KaStatus moreResults(bool& more) override;
    KaStatus doDescrParam(int param, SQLSMALLINT& sqlType, SQLULEN& size, SQLSMALLINT& digits,
                          SQLSMALLINT& nullable) override;
    unsigned determineParamArray() override;
    KaStatus cancelAsyncOp() override;
    void cancelServerOp() override;
    void endServerCancel() override;

    const std::string& preparedText() const { return prepared_.text; }
    const Oci7Area* mainCursor() const { return main_.get(); }
    unsigned rowsPerFetch() const { return rowsPerFetch_; }
    const std::vector<Or7Argument>& procedureArguments() const { return procArgs_; }
    // A cursor whose text was parsed with the defer flag (the server sees it at execute).
    bool deferred() const { return deferred_; }
    // Breaks sent to the server by cancelServerOp.
    int breaksSent() const { return breaks_; }
    // The connection object is going away: nothing may reach it any more.
    void connectionGone() { owner_ = nullptr; main_.reset(); procCursors_.clear(); current_ = nullptr; }
    bool keysetOpen() const override { return keyset_; }

private:
    Or7Connection& conn() const { return *owner_; }
    unsigned scrollableLevel() const override;
    Or8ScrollStatement* cursorNamed(std::string_view name) override;
    // Cancel bracketing of one client call: enter is refused once a cancel was asked; leave says whether one
    // arrived while the call ran, and *broke whether a break was sent to the server in it.
    bool enterCall();
    bool leaveCall(bool* broke = nullptr);
    // Runs one client call on `area` until it no longer answers 3123: polled with AsyncSleepTime pauses, or,
    // when `mayReturn` and the application asked for asynchronous execution, left pending (stillExecuting set,
    // *pending true). Returns the final return code; -1 when a cancel stopped it (HY008 posted).
    template <class Call>
    int poll(Oci7Area& area, Call call, bool mayReturn, bool* pending);
    KaStatus parseText(const std::string& text);
    KaStatus callWithDefaults();
    // One column of the result as the client describes it (ordinal 11).
    struct DescribedColumn {
        std::int32_t size = 0, nameLength = 0, display = 0;
        std::int16_t type = 0, precision = 0, scale = 0, nullable = 0;
        char name[31] = {};
    };
    // Reads the current cursor's columns; false when the client refused (the error posted).
    bool readColumns(std::vector<DescribedColumn>& columns);
    KaStatus describe();
    // Whether the main cursor's result is still the one the records were described from: a statement executed
    // again after its table changed gets a result of other columns, and the client's description number moves.
    bool describedAsBefore() const;
    // Closing a keyset cursor: the query's own text goes back on the main cursor in place of the row re-select,
    // which ends the re-select's read of the table.
    void restoreQueryText();
    KaStatus defineColumns();
    KaStatus fetchBatch(bool& any);
    KaStatus bindAll();
    // Drops the long values read for the rows so far (each is kept for the row it was read for).
    void forgetLongValues();
    // Binds one value by its marker's name on a cursor (the statement's, or its keyset's query of ROWIDs).
    bool bindOn(Oci7Area& cursor, const std::string& name, Or8ParamValue& pv);
    KaStatus runExecute(bool* pending);
    // The arguments of a procedure or function by name (ordinal 12); false when the server has none such.
    bool describeProcedure(const std::string& name, std::vector<Or7Argument>& args);
    bool describeRoutine(const std::string& name, std::vector<Or7Argument>& args);
    // The place in the call of a procedure block (0 the result, then from 1) of marker `param`; -1 when the
    // call does not pass it straight to the routine (or the statement is no block). `call` gets the call.
    int placeOfMarker(int param, Or8Call& call) const;
    // The columns of the table an INSERT or UPDATE names (nothing when it cannot be described).
    void describeTarget(std::vector<std::string>& names, std::vector<std::uint16_t>& types);
    void dropProcedureCursors();
    // A static cursor: every row of the result read into a private file after the execution.
    KaStatus spillAll();
    // A keyset cursor: the ROWIDs of the result read on a cursor of their own, then the row re-select parsed on
    // the main cursor in the query's place, executed for one row at each move.
    KaStatus readKeys();
    KaStatus readKeyedRow(const std::string& rowid, bool& any);
    void closeKeyset();

    Or7Connection* owner_;
    KaCriticalSection callLock_;
    bool inCall_ = false, cancelRequested_ = false, breakSent_ = false;
    int breaks_ = 0;
    std::unique_ptr<Oci7Area> main_;
    Oci7Area* current_ = nullptr;
    std::vector<std::unique_ptr<Oci7Area>> procCursors_;  // one per cursor argument of the described procedure
    std::size_t nextCursor_ = 0;
    Or8Rewritten prepared_;
    std::string parsedText_;
    int markers_ = 0;
    int droppedResult_ = 0;  // the marker of a result asked of a procedure, left out of the call (stays NULL)
    bool query_ = false, deferred_ = false, described_ = false, executed_ = false, defined_ = false, atEnd_ = false;
    bool asyncPending_ = false, firstBatch_ = false;
    int pendingOrdinal_ = 0;  // the execute entry an asynchronous execution repeats
    unsigned rowsPerFetch_ = 1;
    std::uint32_t rowsInBatch_ = 0, rowInBatch_ = 0, rowsBefore_ = 0;
    std::vector<Or8ParamValue> params_;
    bool keyset_ = false;
    bool textReplaced_ = false;             // the main cursor holds a keyset's row re-select, not the query
    char keyBuffer_[19] = {};               // the ROWID bound to the re-select's ":n1"
    std::uint16_t keyLength_ = 0;
    std::vector<Or7Argument> procArgs_;
    bool procDescribed_ = false;
    std::uint32_t describedNumber_ = 0;  // the main cursor's description number the records were described at
};

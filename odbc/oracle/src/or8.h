// The Oracle 8 driver's classes on the framework: the connection (keywords, logon and logoff over OCI 8, the
// numeric server version, connection information, options, transactions and the connection lock), the error
// mapping from Oracle numbers to framework indexes, the descriptors and records with their per-row arrays, the
// type tables and the column defines, and the statement that runs SQL through the client.
//
// Locking: every client call of a connection and its statements runs inside the connection's lock (a
// re-entrant critical section) unless the data source says the application uses no threads; Or8Lock takes it.
// Ownership: the connection owns its client handles; a statement owns its statement handle and define buffers.
#pragma once

#include <shell/shell.h>

#include <oci8/oci.h>

#include "catalog.h"
#include "rewrite.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------- errors

// What an Oracle error number becomes: nothing, an error or a warning of a framework index.
struct Or8ErrorMapping {
    enum Kind { none, error, warning } kind;
    int index;
};
// The mapping of one Oracle error number (the driver's table; index 60 for numbers not in it).
Or8ErrorMapping or8MapOracleCode(int code);
// Posts one record (or nothing) for an Oracle error on the thread's current list.
void mapOracleError(int code, const std::string& text);

// ---------------------------------------------------------------------------------------------- versions

// A server version as numbers ("8.0.5.0.0" is 8, 0, 5); compared as numbers, never as text.
struct Or8Version {
    int major = 0, minor = 0, patch = 0;
    bool below(int maj, int min) const { return major < maj || (major == maj && minor < min); }
};
// The version text of a banner: after "Release " following "Oracle", cut at " - " or the line end. False when
// the banner has no such text.
bool or8VersionFromBanner(const std::string& banner, std::string& version);
// The first three dot-separated numbers of a version text; 8.0.3 when they cannot be read.
Or8Version or8ParseVersion(const std::string& text, bool* readable = nullptr);

// ---------------------------------------------------------------------------------------------- keywords

// What both Oracle connections read alike: numbers of at most 9 digits, the lock decision from
// ApplicationUsingThreads (true: the lock is taken), ArraySize (1 to 65535, else 1208), the describe-parameter
// and scrollable-cursor levels, and the user name as the logon takes it (quotes removed, else upper-cased).
bool oracleParseUnsigned(const std::string& v, unsigned long& out);
void oracleWipe(std::string& s);
bool oracleUsesLock(BaseConnection& c, KaValueParser& parser);
KaStatus oracleReadArraySize(BaseConnection& c, KaValueParser& parser, unsigned& out);
KaStatus oracleReadLevels(BaseConnection& c, KaValueParser& parser, unsigned& describeParam, unsigned& scrollable);
std::string oracleLogonUser(const std::string& user);
// The logon dialog (template 1) of either Oracle connection: the "Servers" list of the data source, the known
// names, OK logging on with the values given (the dialog stays open on failure; only the server and user names
// are saved under the data source); cancelling posts HY008 and returns 1.
KaStatus oracleRunLogonDialog(BaseConnection& c, SQLHWND window, KaValueParser& parser);
// The logon step of SQLDriverConnect for either Oracle connection: the dialog when the completion asks for it, or
// allows it and the server or user name is missing, the connection string named its server, or the framework's
// bits 0x18 ask for it; else the connection is finished, or refused (6013) when a name is missing.
KaStatus oracleLogonDialogStart(BaseConnection& c, SQLHWND window, SQLUSMALLINT completion, KaValueParser& parser,
                                bool serverNameFound);

// ---------------------------------------------------------------------------------------------- information

// What both Oracle connections answer alike to SQLGetInfo and SQLGetFunctions, from their settings.
struct OracleInfoSettings {
    bool scrollable;          // EnableScrollableCursors
    unsigned describeParam;   // EnableDescribeParam
    const std::string& serverName;
    bool procedureResults;    // ProcedureRetResults
    bool asyncAllowed;
};
// False (and `t` left kaInfoNone) for a type that each driver answers itself or not at all.
bool oracleCommonInfo(SQLUSMALLINT type, const OracleInfoSettings& s, BaseInfoValue& v, BaseInfoValType& t);
// SQLBulkOperations (24) is offered, as the library exports it; each of its operations answers HYC00.
// SQLDescribeParam (58) only with describe-parameter on.
bool oracleFunctionSupported(SQLUSMALLINT f, unsigned describeParam);
KaStatus oracleLogonWith(BaseConnection& c, KaValueParser& parser, const std::string& server, const std::string& user,
                         const std::string& password);

// ---------------------------------------------------------------------------------------------- type tables

extern const KaTypeInfoRow kOr8TypesFrom80[11];
extern const KaTypeInfoRow kOr8TypesBefore80[8];

// ---------------------------------------------------------------------------------------------- connection

// Option flag bits of the connection.
enum : unsigned {
    or8DbaTestToDo = 1u << 0,
    or8DbaViewsReadable = 1u << 1,
    or8ServerNameFound = 1u << 2,
    or8SlowSpecialColumns = 1u << 3,
    or8KeepWhiteSpace = 1u << 4,
    or8AsyncOn = 1u << 5,
    or8ParamArray = 1u << 6,
    or8SmallProcColVarchar = 1u << 7,
    or8IgnoreDbaPrivileges = 1u << 8,
    or8ColumnNamesAsSpecified = 1u << 9,
    or8ProcedureRetResults = 1u << 10,
};

class Or8Statement;

class Or8Connection : public BaseConnection, public OracleDictionary {
public:
    explicit Or8Connection(BaseEnv* env);
    ~Or8Connection() override;

    KaStatus allocStatement(BaseStatement** out) override;
    void getDllName(char* out, std::size_t size) override;
    KaStatus connectInit(KaValueParser& parser) override;
    KaStatus connectLogon() override;
    KaStatus setToAllocatedState() override;
    KaStatus connectLogonDialogStart(SQLHWND window, SQLUSMALLINT completion, KaValueParser& parser) override;
    void getDriverResourceStr(unsigned id, char* out, std::size_t size) override;
    KaStatus getAskedForInfo(SQLUSMALLINT type, BaseInfoValue& value, BaseInfoValType& valType) override;
    KaStatus setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) override;
    // Puts the server connection in non-blocking mode (or back) when asynchronous execution is allowed: only
    // while an asynchronous execute runs. A server older than 7.2 keeps blocking.
    KaStatus switchNonBlocking(bool on);
    // Asynchronous execution asked for: a server older than 7.2 has none, which is posted as 01S02.
    void checkAsyncAllowed();
    KaStatus isFunctionSupported(SQLUSMALLINT function, bool& supported) override;
    KaStatus endTransaction(SQLUSMALLINT completion) override;
    KaStatus expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type,
                                EscapeFunctionType fn) override;

    // Fetches the client's error, translates it and posts it by the mapping table; returns the Oracle number.
    int postOracleError();

    DictionaryRun runDictionaryQuery(const std::string& sql, const std::vector<std::string>& binds, std::size_t columns,
                                     std::vector<std::vector<std::optional<std::string>>>& rows,
                                     bool describeOnly) override;
    void postDictionaryError(const DictionaryRun& run) override;
    const void* sessionIdentity() const override { return svc_; }
    const std::string& sessionUser() const override { return user_; }
    bool smallProcColVarchar() const override { return (options_ & or8SmallProcColVarchar) != 0; }
    bool ignoreDbaPrivileges() const override { return (options_ & or8IgnoreDbaPrivileges) != 0; }
    BaseConnection& dictionaryConnection() override { return *this; }
    // A statement handle of the client, allocated and released under the lock; failures are posted.
    KaStatus allocStmtHandle(OCIStmt** out);
    KaStatus freeStmtHandle(OCIStmt*& stmt);

    // The connection lock: taken unless the application uses no threads.
    void lockClient() { if (!noLock_) clientLock_.enter(); }
    void unlockClient() { if (!noLock_) clientLock_.leave(); }
    bool usesLock() const { return !noLock_; }

    OCIEnv* envHandle() const { return env_; }
    OCIError* errorHandle() const { return err_; }
    OCISvcCtx* serviceContext() const { return svc_; }
    OCIServer* serverHandle() const { return srv_; }
    const Or8Version& version() const { return version_; }
    const std::string& versionText() const { return versionText_; }
    const std::string& serverName() const { return serverName_; }
    unsigned options() const { return options_; }
    ub4 executeMode() const { return executeMode_; }
    ub4 transactionFlags() const { return transFlags_; }
    unsigned arraySize() const { return arraySize_; }
    unsigned describeParamLevel() const { return describeParam_; }
    unsigned scrollableLevel() const { return scrollable_; }
    // The value the last logon gave the session's user name (quotes removed or upper-cased).
    const std::string& userName() const { return user_; }

    // Statements register here so that their client handles are released before the environment that owns
    // them, and so that a statement outliving this object (the base destructor deletes statements last)
    // never reaches back into it.
    void attachStatement(Or8Statement* s) { statements_.push_back(s); }
    void detachStatement(Or8Statement* s);
    // The statement whose cursor has this name (compared without case); nullptr when none.
    Or8Statement* statementByCursorName(std::string_view name);

private:
    KaStatus fail();                // posts the client error, undoes the logon, returns 1
    void undoLogon();

    KaCriticalSection clientLock_;
    bool noLock_ = false;
    OCIEnv* env_ = nullptr;
    OCIError* err_ = nullptr;
    OCISvcCtx* svc_ = nullptr;
    OCIServer* srv_ = nullptr;
    OCITrans* trans_ = nullptr;
    OCISession* session_ = nullptr;
    bool attached_ = false, loggedOn_ = false;
    std::string serverName_, versionText_, user_, password_;
    Or8Version version_;
    unsigned arraySize_ = 60000;
    unsigned describeParam_ = 0, scrollable_ = 0;
    ub4 executeMode_ = OCI_COMMIT_ON_SUCCESS;
    ub4 transFlags_ = OCI_TRANS_NEW;
    ub4 commitFlags_ = 0;
    unsigned options_ = 0;
    std::vector<Or8Statement*> statements_;
};

// RAII holder of the connection lock.
class Or8Lock {
public:
    explicit Or8Lock(Or8Connection& c) : c_(c) { c_.lockClient(); }
    ~Or8Lock() { c_.unlockClient(); }
    Or8Lock(const Or8Lock&) = delete;
    Or8Lock& operator=(const Or8Lock&) = delete;

private:
    Or8Connection& c_;
};

// ---------------------------------------------------------------------------------------------- records

// Per-row 16-bit arrays of a bound column or parameter: on one inline element until more rows are needed.
class Or8RowArrays {
public:
    Or8RowArrays() = default;
    Or8RowArrays(const Or8RowArrays&) = delete;
    Or8RowArrays& operator=(const Or8RowArrays&) = delete;
    // Makes room for `rows` rows (at least 1); existing values are kept.
    void resize(std::uint32_t rows);
    // Copies another record's arrays (its row capacity, or its inline elements).
    void copyFrom(const Or8RowArrays& other);
    void resetToInline();
    bool onInline() const { return indicators_ == &inlineIndicator_; }
    std::uint32_t capacity() const { return capacity_; }
    sb2* indicators() { return indicators_; }
    ub2* lengths() { return lengths_; }
    ub2* returnCodes() { return codes_; }

    void* dataPointer = nullptr;  // copied unchanged

private:
    std::uint32_t capacity_ = 1;
    sb2 inlineIndicator_ = 0;
    ub2 inlineLength_ = 0, inlineCode_ = 0;
    sb2* indicators_ = &inlineIndicator_;
    ub2* lengths_ = &inlineLength_;
    ub2* codes_ = &inlineCode_;
    std::unique_ptr<sb2[]> heapIndicators_;
    std::unique_ptr<ub2[]> heapLengths_, heapCodes_;
};

class Or8CofCRecord : public BaseCofCRecord {
public:
    KaStatus copy(const BaseRecord& source) override;
    void* getDriverInfo() override { return &arrays; }
    Or8RowArrays arrays;
};

class Or8IPDRecord : public BaseIPDRecord {
public:
    KaStatus copy(const BaseRecord& source) override;
    void* getDriverInfo() override { return &arrays; }
    Or8RowArrays arrays;
};

// A result column: its Oracle type and width, the client's define and buffers for a whole row set.
class Or8IRDRecord : public BaseIRDRecord {
public:
    KaStatus copy(const BaseRecord& source) override;
    ub2 oracleType = 0;       // as described
    ub2 defineType = 0;       // as defined (ROWID is fetched as character)
    std::uint32_t width = 0;  // bytes per row of the data buffer
    OCIDefine* define = nullptr;
    std::vector<sb2> indicators;
    std::vector<ub2> lengths;
    std::vector<ub2> codes;
    std::vector<char> data;
    std::vector<OCILobLocator*> locators;  // CLOB, BLOB (LOB locators) and BFILE (file locators) columns: one
                                           // per row, owned by the environment
    std::string longValue;                 // LONG and LONG RAW columns: the current row's value, read in pieces
    std::string lobValue;                  // the large object last read for getData, and its row
    long lobRow = -1;
};

class Or8CofC : public BaseCofC {
public:
    using BaseCofC::BaseCofC;
    KaStatus allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) override;
};
class Or8IRD : public BaseIRD {
public:
    using BaseIRD::BaseIRD;
    KaStatus allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) override;
};
class Or8IPD : public BaseIPD {
public:
    using BaseIPD::BaseIPD;
    KaStatus allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) override;
};

// ---------------------------------------------------------------------------------------------- statement

// The ODBC type of a described Oracle column (type, size, precision, scale) on the IRD record; false, with the
// record untouched, for a type the driver cannot fetch (the caller refuses the statement).
bool or8DescribeColumn(Or8IRDRecord& r, ub2 oracleType, ub2 size, sb2 precision, sb1 scale);
// The name, label, searchability and nullability of a described column.
void or8NameColumn(Or8IRDRecord& r, std::string name, bool namesAsSpecified, bool nullable);
// Rows per fetch: the array size divided by the size of one row (at least 1).
unsigned or8RowsPerFetch(unsigned arraySize, const std::vector<std::uint32_t>& rowWidths);

// Refuses a parameter whose declared size the server's type cannot hold (HY104); 0 when it fits.
KaStatus or8CheckParamSize(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT scale);

// One parameter's value in the form it is bound to the client.
struct Or8ParamValue {
    ub2 oracleType = SQLT_CHR;
    std::string data;     // the converted value
    std::string pieces;   // a long value arriving chunk by chunk
    std::string scratch;  // room for a conversion, kept from one parameter set to the next
    sb2 indicator = -1;
    ub2 length = 0;
    bool isLong = false;  // bound with its whole length (LONG, LONG RAW), no 16-bit length
    bool defaulted = false;  // given as SQL_DEFAULT_PARAM: left out of a call, for the routine's default
};

// Takes parameter `param` (of `markers`) into its client form in params[param]: a value whole or in pieces
// (chunkFirst/Middle keep the pieces, chunkLast joins them), converted by its SQL type. Shared by both Oracle
// statements.
KaStatus or8BindParamValue(BaseStatement& st, int param, int markers, std::vector<Or8ParamValue>& params,
                           const void* value, SQLLEN length, ParamBindChunkType chunk);
// A value for an exact numeric parameter (DECIMAL, NUMERIC, INTEGER, ...) as NUMBER bytes in pv, by either road.
// Without text: a whole number of a C integer type, or a double that has no digit past the parameter's scale,
// made into its bytes directly; false, with pv untouched, for any other value. By text: the value's decimal text
// as the framework writes it for the parameter (cut to its scale, with 01S07), read into the bytes; a value
// beyond NUMBER's range is refused (22003), as is text that is no number. Both roads give the same bytes for a
// value the first takes; or8BindParamValue tries it first.
bool or8NumberWithoutText(const BaseIPDRecord& ip, SQLSMALLINT cType, const void* value, Or8ParamValue& pv);
KaStatus or8NumberByText(BaseStatement& st, BaseIPDRecord* ip, SQLSMALLINT cType, const void* value, SQLLEN length,
                         Or8ParamValue& pv);
// The number of the last parameter (of `markers`) the application sends a value for (input or input-output);
// 0 when none.
int or8LastInputParam(BaseStatement& st, int markers);
// Text bound for a routine's DATE argument (CHAR, VARCHAR or their wide forms, input only) that holds a date
// literal (or8DateLiteral), as that date in pv; false leaves the value to or8BindParamValue.
bool or8DateLiteralValue(const BaseIPDRecord& ip, const void* value, SQLLEN length, Or8ParamValue& pv);
// Hands one fetched value of column `col` (in the client form `defineType`: DATE bytes, NUMBER bytes, a double,
// a long value, bytes or text) to the application as cType.
KaStatus or8ColumnToC(BaseStatement& st, int col, SQLSMALLINT cType, BaseOutString& out, ub2 defineType,
                      const char* data, std::size_t length, const std::string& longValue);

// The bind of an OUT or IN OUT parameter of a block (the room and form its answer needs), and the answers copied
// to the application's buffers after the block ran (`droppedResult`: a marker left out of the call, NULL).
void or8PrepareOutput(const BaseIPDRecord& ip, Or8ParamValue& pv);
KaStatus or8CopyOutputParams(BaseStatement& st, int markers, const std::vector<Or8ParamValue>& params,
                             int droppedResult);

// Rows per fetch of a described result: the array size over the bytes of one row (each column's define buffer,
// an indicator, and a length for text, numbers and row ids), at least 1; a single row when a column is long
// (its value comes in pieces for its row) or `oneRow` (a keyset cursor reads one row by its ROWID); never more
// than the statement's row limit.
unsigned or8ResultRowsPerFetch(BaseStatement& st, unsigned arraySize, bool oneRow);
// Gets a described result column ready for its define over `rows` rows: the form the client delivers it in
// (text for character, number and row-id columns, 7 bytes for dates, bytes for binary ones, a double for a
// floating number, a locator for a large object, pieces for a long value) and its indicator, length and code
// arrays and data buffer. Returns the define mode: OCI_DYNAMIC_FETCH for long values, else OCI_DEFAULT.
ub4 or8ShapeDefine(Or8IRDRecord& r, unsigned rows);
// The descriptor type of a locator column's locators: a file locator for BFILE, a LOB locator otherwise.
inline ub4 or8LocatorType(const Or8IRDRecord& r) { return r.defineType == SQLT_BFILEE ? OCI_DTYPE_FILE : OCI_DTYPE_LOB; }

// Static cursors keep their rows in a private file: the bytes of one row of every result column (indicator,
// length, define buffer), written from row `row` of the define buffers and read back into row 0.
std::size_t or8SpillRowSize(BaseStatement& st);
void or8SpillRow(BaseStatement& st, std::FILE* f, std::size_t row);
bool or8ReadSpilledRow(BaseStatement& st, std::FILE* f, std::size_t rowSize, SQLLEN row);

// The text answer of a statement option (the ROWID of option 1048) into the application's buffer.
void or8StringOption(const std::string& text, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen);

// A large-object literal written after its INSERT or UPDATE: the column, its type (CLOB or BLOB), the value,
// and the empty locator the statement stores in its place.
struct Or8LobTarget {
    std::string column;
    ub2 type = SQLT_CLOB;
    const std::string* data = nullptr;
    OCILobLocator* empty = nullptr;
};

// One argument of a described procedure or function (a function's result comes first, without a name).
struct Or8Argument {
    std::string name;
    ub2 type = 0;  // Oracle type; 102 (cursor variable) and 116 (result set) are cursor arguments
    ub1 mode = 0;  // OCI_TYPEPARAM_IN, _OUT or _INOUT
    ub2 size = 0;
    sb2 precision = 0;
    sb1 scale = 0;
};

// What the scrollable cursors of both drivers share. A keyset cursor reads the ROWIDs of its result when it
// runs and reads each row again by its ROWID when the cursor moves onto it (the statement does the reading,
// over its own client, through keysetRow). This class keeps the keys, reports the rows found deleted to the
// framework (reportRowState: SQL_ROW_DELETED in the row status, bound columns not filled, SQLGetData refused),
// and turns a positioned UPDATE or DELETE naming the cursor into one by the current row's ROWID.
class Or8ScrollStatement : public Or8CatalogStatement {
public:
    using Or8CatalogStatement::Or8CatalogStatement;
    ~Or8ScrollStatement() override;

    KaStatus setStmtOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) override;
    KaStatus replaceCOfCClause(BaseStatement* owner, BaseSqlString& sql) override;

    // The ROWID of the keyset cursor's current row ("" when it is not a keyset cursor on a row).
    std::string currentRowid() const;
    // Whether the cursor is a keyset cursor over keys read at its execution.
    virtual bool keysetOpen() const = 0;

protected:
    // Scrollable cursors need the data source's setting (0: every cursor is forward only).
    virtual unsigned scrollableLevel() const = 0;
    // Whether a query asked for with a scrollable cursor runs as a keyset: one table, no DISTINCT or aggregate,
    // no markers and no long literals. A keyset asked for that cannot be one becomes static, with 01S02.
    bool chooseKeyset(const Or8Rewritten& prepared, int markers);
    // Moves the keyset cursor onto row `row` (from 1): `read(rowid, any)` reads the row by its ROWID into the
    // define buffers and says whether it still exists. A deleted row is found, and reported deleted
    // (reportRowState); the cursor then stands on no key.
    template <class Read>
    KaStatus keysetRow(SQLLEN row, bool& found, Read read) {
        found = false;
        if (row < 1 || static_cast<std::size_t>(row) > keys_.size()) return KA_OK;
        bool any = false;
        if (read(keys_[static_cast<std::size_t>(row - 1)], any) != KA_OK) return KA_FAIL;
        found = true;
        if (!any) reportRowState(SQL_ROW_DELETED);
        currentKey_ = any ? row : 0;
        position_ = row;
        return KA_OK;
    }
    // Before getData: the define buffers are brought to the row the cursor stands on (a row set of several rows
    // holds the last one read). A keyset row read again here and found deleted is refused (HY109).
    KaStatus settleCurrentRow();
    // A positioned UPDATE or DELETE ("... WHERE CURRENT OF name") of another statement's keyset cursor names that
    // cursor's current row by its ROWID; any other text is left as it is.
    KaStatus positionedByRowid(std::string& text);
    // The connection's statement of a cursor name (compared without case), nullptr when none.
    virtual Or8ScrollStatement* cursorNamed(std::string_view name) = 0;
    void clearKeys();

    // A static cursor keeps the rows of its result in a private file. A result with a long or large-object
    // column (read in pieces from the server's row) cannot be kept: the cursor becomes forward only, with 01S02,
    // and the answer is true.
    bool forwardOnlyForLongColumns();
    // One batch of rows in the define buffers, and whether the data ends with it.
    struct SpillBatch {
        std::uint32_t rows = 0;
        bool last = false;
    };
    // Writes every row of the result into a new private file (created 0600 and already unlinked): the batch
    // `held` in the define buffers first when there is one, then each batch `next` fetches, until an empty or a
    // last one.
    KaStatus spillResult(const SpillBatch* held, const std::function<KaStatus(SpillBatch&)>& next);
    // Brings spilled row `row` (from 1) into row 0 of the define buffers; found is false beyond the rows kept.
    KaStatus readSpilled(SQLLEN row, bool& found);
    void closeSpill();
    bool spilling() const { return spill_ != nullptr; }
    SQLLEN spilledRows() const { return spilled_; }

    // The outcome of each set of a parameter array the driver runs itself (determineParamArray 2), on its row of
    // the IPD's status array, and the count of sets processed.
    class ParamSets {
    public:
        explicit ParamSets(BaseStatement& st) : st_(st), status_(st.ipd()->arrayStatusPtr) {}
        void outcome(SQLULEN row, bool ok);
        bool anyOk() const { return anyOk_; }
        // Sets the count of sets processed; KA_FAIL when sets failed and none succeeded.
        KaStatus finish();

    private:
        friend class Or8ScrollStatement;
        BaseStatement& st_;
        SQLUSMALLINT* status_;
        SQLULEN processed_ = 0;
        bool anyOk_ = false, anyError_ = false;
    };
    // Sends the sets of a parameter array one after the other and hands each set sent to `run`, which runs it
    // and reports its outcome in `sets`; KA_FAIL from `run` stops the array. A set SQL_PARAM_IGNORE marks is
    // SQL_PARAM_UNUSED and not sent; a set whose values cannot be sent fails on its row and the others go on.
    KaStatus eachParamSet(SQLULEN rows, ParamSets& sets, const std::function<KaStatus(SQLULEN)>& run);

    std::vector<std::string> keys_;
    SQLLEN currentKey_ = 0;  // the keyset row the cursor stands on (from 1); 0 on a deleted row or none
    SQLLEN position_ = 0;    // the scrollable cursor's row last read (from 1)

private:
    std::FILE* spill_ = nullptr;
    std::size_t spillRowSize_ = 0;
    SQLLEN spilled_ = 0;
};

// The statement of `statements` whose cursor name is `name`, compared without case; nullptr when none.
template <class S>
S* or8StatementByCursorName(const std::vector<S*>& statements, std::string_view name) {
    for (S* s : statements) {
        const std::string& n = s->cursorName();
        if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
            }))
            return s;
    }
    return nullptr;
}

class Or8Statement : public Or8ScrollStatement {
public:
    explicit Or8Statement(Or8Connection* conn);
    ~Or8Statement() override;

    KaStatus prepareCompile(BaseSqlString& sql) override;
    KaStatus bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) override;
    KaStatus executePreparedStmt() override;
    KaStatus calcNumResultCols() override;
    KaStatus fetchRow(bool& found) override;
    KaStatus fetchRandomRow(SQLLEN row, bool& found, SQLSMALLINT orientation) override;
    KaStatus getNumRows(SQLLEN& rows) override;
    KaStatus getData(int col, SQLSMALLINT cType, BaseOutString& out) override;
    bool directReader(int col, SQLSMALLINT cType, DirectReader& reader) override;
    KaStatus rowCount(SQLLEN& count) override;
    KaStatus setToPreparedState() override;
    KaStatus setToAllocatedState(int option) override;
    KaStatus getStmtOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen,
                           bool& handled) override;
    KaStatus setStmtOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) override;
    KaStatus doDescrParam(int param, SQLSMALLINT& sqlType, SQLULEN& size, SQLSMALLINT& digits,
                          SQLSMALLINT& nullable) override;
    KaStatus moreResults(bool& more) override;
    bool keysetOpen() const override { return scroll_ == Scroll::keyset; }
    unsigned determineParamArray() override;
    KaStatus cancelAsyncOp() override;
    void cancelServerOp() override;
    void endServerCancel() override;
    // The service context's call time-out made the statement's query time-out (its owner's lock held).
    void applyQueryTimeout();

    // Defines every result column to the client for `rows` rows per fetch.
    KaStatus defineColumns(unsigned rows);
    unsigned rowsPerFetch() const { return rowsPerFetch_; }
    int fetchCalls() const { return fetchCalls_; }
    const std::string& preparedText() const { return prepared_.text; }
    // The ROWID of the row the last INSERT made ("" when none).
    const std::string& lastRowid() const { return rowid_; }
    // Releases the client statement handle (the connection is logging off).
    void releaseClientHandle();
    // The connection object is going away: nothing may reach it any more.
    void connectionGone() { owner_ = nullptr; stmt_ = nullptr; keyStmt_ = nullptr; }

private:
    Or8Connection& conn() const { return *owner_; }
    unsigned scrollableLevel() const override;
    Or8ScrollStatement* cursorNamed(std::string_view name) override;
    void freeLocators();
    // Reads a large object or a file through its locator into the record's lobValue.
    KaStatus readLocator(Or8IRDRecord& r, OCILobLocator* loc);
    KaStatus clientFailed();
    KaStatus describe();
    // Prepares text on the statement handle; a failure is posted unless `report` is false.
    KaStatus prepareText(const std::string& text, bool report = true);
    void restoreQueryText();
    // Runs the statement; "still executing" answers are waited out unless `pending` is given and the
    // application asked for asynchronous execution (then *pending is set and the caller returns at once).
    // rowoff: the first iteration of the binds' arrays to run.
    KaStatus executeClient(OCIStmt* st, ub4 iterations, ub4 mode, bool* pending = nullptr, ub4 rowoff = 0);
    KaStatus finishNonQuery();
    KaStatus finishQuery();
    KaStatus stillRunning(bool query, ub4 mode);
    KaStatus resumeExecute();
    KaStatus writeLobsAfter(const std::vector<Or8LobTarget>& lobs, std::vector<std::string> rowids, bool insert);
    void freePendingLobs();
    KaStatus fetchBatch(bool& any);
    KaStatus ensureDefined();
    KaStatus readKeys();
    KaStatus writeLobs(const std::vector<Or8LobTarget>& lobs, const std::vector<std::string>& rowids);
    void describeTable(const std::string& table, std::vector<std::string>& names, std::vector<ub2>& types);
    KaStatus spillAll();
    void resetFetchState();
    KaStatus copyOutputParams();
    KaStatus readyToExecute();
    KaStatus executeRow();
    KaStatus executeArray(SQLULEN rows);
    // The parts of executeRow, each run inside the connection lock.
    bool bindValue(OCIStmt* target, const std::string& name, Or8ParamValue& pv);
    KaStatus bindMarkers();
    KaStatus bindLiterals(bool query, std::vector<Or8LobTarget>& lobs);
    KaStatus bindRowidReturn();
    KaStatus rowsOfUpdate(std::vector<std::string>& rowids);
    KaStatus readRowids(std::vector<std::string>& out);
    // Procedure blocks: the routine's description, the markers' arguments, and its cursor arguments as result
    // sets (the main statement handle set aside while a cursor's rows are read).
    KaStatus prepareCall();
    bool describeProcedure(const std::string& name, bool post);
    bool describeRoutine(const std::string& name, bool post);
    void mapMarkers();
    void prepareOutput(const BaseIPDRecord& ip, Or8ParamValue& pv) const;
    bool dateLiteralForDateArgument(int param, const void* value, SQLLEN length);
    KaStatus callWithDefaults();
    void dropResultSets();

    Or8Connection* owner_;
    std::vector<char> pieceBuffer_;  // one piece of a LONG value
    OCIStmt* stmt_ = nullptr;
    OCIStmt* keyStmt_ = nullptr;     // the ROWID query of a keyset cursor
    ub2 stmtType_ = 0;
    bool described_ = false, executed_ = false, defined_ = false, atEnd_ = false;
    // The IRD records as defined, each beside its record as the descriptor holds it: getData finds its column
    // here for every value of every row, and takes it only while the descriptor still holds that record.
    std::vector<std::pair<BaseRecord*, Or8IRDRecord*>> definedColumns_;
    // The direct readers of bound columns (directReader): the value of the current row of a forward-only
    // cursor, of a column defined as `Define`, straight from its define buffer; anything else goes to getData.
    template <ub2 Define>
    static KaStatus readDefined(BaseStatement& st, const void* column, SQLSMALLINT cType, BaseOutString& out);
    Or8IRDRecord* definedColumn(int col);
    unsigned rowsPerFetch_ = 1;
    ub4 rowsInBatch_ = 0, rowInBatch_ = 0, rowsBefore_ = 0;
    int fetchCalls_ = 0;
    Or8Rewritten prepared_;
    int markers_ = 0;
    std::vector<Or8ParamValue> params_;
    SQLLEN arrayRowCount_ = -1;  // rows changed by every set of the last parameter array (-1: none ran)
    // ROWID of the last insert: the client writes it through the :RID1 bind.
    char rowidBuffer_[19] = {};
    sb2 rowidIndicator_ = -1;
    ub2 rowidLength_ = 0;
    std::string rowid_;
    // Scrollable cursors: a keyset reads rows again by ROWID; a static one keeps its rows in a private file.
    enum class Scroll { none, keyset, stat } scroll_ = Scroll::none;
    char keyBuffer_[19] = {};
    ub2 keyLength_ = 0;
    bool textReplaced_ = false;   // the handle holds a keyset's row re-select, not the prepared text
    // A query with markers keeps its text to be prepared again when a date parameter is bound after it was
    // described (the describe saw its markers untyped).
    bool keptForReprepare_ = false;
    KaStatus reprepareForDate(int param);
    Or8Call call_;                       // the call of a procedure block, as the application wrote it
    std::string callText_;               // the block's text on the handle (a call may leave arguments out)
    std::vector<Or8Argument> procArgs_;  // the called routine's arguments (at most 256)
    bool procDescribed_ = false, procFunction_ = false;
    std::vector<int> argOfMarker_;       // marker number -> index into procArgs_, -1 when none
    int droppedResult_ = 0;              // the marker of a result asked of a procedure (dropped from the call)
    bool resultSets_ = false;            // the call's cursor arguments are bound as ":C1", ":C2", ...
    std::size_t cursorCount_ = 0;
    std::vector<OCIStmt*> cursors_;      // one per cursor argument
    std::vector<sb2> cursorInd_;
    OCIStmt* mainStmt_ = nullptr;        // the block's own handle while a cursor is current
    ub2 mainType_ = 0;
    std::size_t currentCursor_ = 0;
    // Asynchronous execution under way: a query or not, and its commit mode.
    bool asyncPending_ = false, asyncQuery_ = false, allowAsync_ = true;
    ub4 asyncMode_ = 0;
    std::vector<Or8LobTarget> pendingLobs_;  // an INSERT's or UPDATE's objects, written when it ends
    std::vector<std::string> pendingRowids_;
    bool pendingInsert_ = false;
};

// The setup key table (also handed to the framework by the connection).
extern const SetupInfo kOr8SetupKeys[11];

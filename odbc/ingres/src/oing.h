// The OpenIngres drivers' classes on the framework: the connection (keys, the runtime session and its number,
// lock mode, capabilities, SQLGetInfo answers, transactions), the descriptor areas and records that carry the
// runtime's values, and the statement that prepares, describes, binds and runs SQL by the runtime's requests
// (immediate text, cursors, select loops, repeated queries) and fetches rows and long values.
//
// Both deliverables are built from these sources: drvember over the first runtime flavour, drvflint (built with
// OING_SECOND_FLAVOUR) over the second, which names the cursor in each cursor request and has a smaller setup.
//
// Locking: the runtime's communication area and current session belong to the calling thread, so a sequence
// "select the session, make requests, read the area" is held together by its connection's lock (OingConnection::
// lock), in both flavours, and other connections are not held up; the process-wide session and statement-name
// bitmaps change only under g_numberLock. The connection's lock is recursive: the long-data callbacks run inside
// a runtime request on the same thread.
#pragma once

#include <shell/shell.h>

#include <ingres/iiruntime.h>

#include "oingrewrite.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#ifdef OING_SECOND_FLAVOUR
inline constexpr bool kOingSecondFlavour = true;
#else
inline constexpr bool kOingSecondFlavour = false;
#endif

// The communication area the calling thread's runtime requests fill (each thread has its own).
IISQLCA& oingSqlca();

// Posts the current failure of the communication area (mapIngresError): its text, or string 1206 and 1207 with
// the code when the server gave none, under the framework index of its SQLCODE.
void mapIngresError();
// Posts the runtime's message text as native warning 2.
void postIngresMessage();

// The per-process bitmaps of session numbers and statement-name numbers (1 to 63; 0 when none is free).
int oingTakeNumber(std::uint64_t& bitmap);
void oingGiveNumber(std::uint64_t& bitmap, int n);
bool oingHoldsNumber(const std::uint64_t& bitmap, int n);
std::uint64_t& oingSessionBitmap();
std::uint64_t& oingNameBitmap();

// Runs a query on a connection's session and collects its rows as texts (the catalog functions' reader).
class OingConnection;
using OingRow = std::vector<std::optional<std::string>>;
KaStatus oingRunQuery(OingConnection& c, const std::string& text, std::vector<OingRow>& rows);

// ---------------------------------------------------------------------------------------------- areas

// A descriptor area with its entries' data buffers and indicators. Entry pointers stay valid until the area
// is reset or grown.
class OingArea {
public:
    OingArea() = default;
    OingArea(const OingArea& other) { *this = other; }
    OingArea& operator=(const OingArea& other);

    // Room for n entries, none used.
    void reset(int n);
    // Room for at least n entries; existing entries and their data are kept.
    void grow(int n);
    bool empty() const { return raw_.empty(); }
    IISQLDA* get() { return raw_.empty() ? nullptr : reinterpret_cast<IISQLDA*>(raw_.data()); }
    int allocated() const { return raw_.empty() ? 0 : header()->sqln; }
    int used() const { return raw_.empty() ? 0 : header()->sqld; }
    void setUsed(int n) { if (!raw_.empty()) get()->sqld = static_cast<int16_t>(n); }
    IISQLVAR& var(int i) { return get()->sqlvar[i]; }
    const IISQLVAR& var(int i) const { return header()->sqlvar[i]; }
    // Gives entry i a zero-filled data buffer of `bytes` bytes and points its indicator at its own slot.
    char* allocData(int i, std::size_t bytes);
    int16_t& indicator(int i) { return indicators_[static_cast<std::size_t>(i)]; }
    std::string name(int i) const;
    // Whether two areas describe the same columns: count, and each column's type, length and name.
    bool sameDescription(const OingArea& other) const;

private:
    const IISQLDA* header() const { return reinterpret_cast<const IISQLDA*>(raw_.data()); }
    void repoint();
    std::vector<std::uint64_t> raw_;
    std::vector<std::vector<char>> data_;
    std::vector<int16_t> indicators_;
};

// ---------------------------------------------------------------------------------------------- connection

class OingStatement;

struct OingRepeatedEntry {
    std::string text;
    int verb = 10;
    std::unique_ptr<OingArea> resultArea;
    std::string cursorName, statementName;
    int number = 0;
    std::int32_t id1 = 0, id2 = 0;
};
struct OingDescribeEntry {
    std::string text;  // the key: oingDescribeKey of the statement's text
    std::unique_ptr<OingArea> resultArea;
};

class OingConnection : public BaseConnection {
public:
    explicit OingConnection(BaseEnv* env);
    ~OingConnection() override;

    KaStatus allocStatement(BaseStatement** out) override;
    void getDllName(char* out, std::size_t size) override;
    KaStatus connectInit(KaValueParser& parser) override;
    KaStatus connectLogon() override;
    KaStatus setToAllocatedState() override;
    KaStatus connectLogonDialogStart(SQLHWND window, SQLUSMALLINT completion, KaValueParser& parser) override;
    void getDriverResourceStr(unsigned id, char* out, std::size_t size) override;
    KaStatus expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type,
                                EscapeFunctionType fn) override;
    KaStatus startTransaction() override;
    KaStatus endTransaction(SQLUSMALLINT completion) override;
    KaStatus getAskedForInfo(SQLUSMALLINT type, BaseInfoValue& value, BaseInfoValType& valType) override;
    KaStatus setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) override;
    KaStatus isFunctionSupported(SQLUSMALLINT function, bool& supported) override;
    // Notes whether the request completes with a window, so that connectLogon leaves an incomplete one to the
    // dialog; a logon dialog the user cancelled ends the call with SQL_NO_DATA and no diagnostic.
    SQLRETURN SQLDriverConnectA(SQLHWND window, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out, SQLSMALLINT outMax,
                                SQLSMALLINT* outLen, SQLUSMALLINT completion) override;

    // Glue of the statement path.
    KaStatus selectSession();
    // One capability (source 0) or server constant (source 1); "" when there is no row.
    KaStatus queryCapability(const char* name, int source, std::string& out);
    KaStatus commitWork();
    KaStatus rollbackWork();
    // Sends text as an immediate statement; KA_FAIL with the error posted.
    KaStatus execImmediate(const std::string& text);
    // Closes every statement's open cursor.
    void closeAllCursors();
    // Runs the logon dialog (template 1); KA_OK when the connection is connected afterwards.
    KaStatus runLogonDialog(SQLHWND window, KaValueParser& parser);
    // The framework mode value that selects READLOCK=nolock (2): the connection is read-only.
    int frameworkMode() const { return accessMode == SQL_MODE_READ_ONLY ? 2 : 0; }

    // The database, server, user and options as connectInit read them (the logon dialog changes them).
    std::string database, serverName, connectOptions, logonId;
    std::string password;  // held only until the session is opened
    std::int16_t identifierCase = 3, delimitedCase = 3;
    std::string userName, dbaName, likeEscape;
    std::string dbmsType;  // the server's DBMS_TYPE capability, answered as SQL_DBMS_NAME
    std::uint32_t connectFlags = 0;
    int sessionId = 0;
    std::int32_t repeatedNameCounter = 128;
    std::vector<OingRepeatedEntry> repeatedCache;
    // Moves each time a repeated select was prepared again for other columns (its entry took them): the other
    // statements that share its names then look at the entry before they read rows.
    std::uint32_t repeatedRedescribed = 0;
    int repeatedCacheSize = 0;
    std::uint32_t statementOptions = 0;
    std::vector<OingDescribeEntry> describeCache;
    int describeCacheSize = 0;
    bool openSqlGrammar = false;
    std::int16_t maxColumnsInTable = 0, maxSchemaNameLen = 18;
    std::uint32_t sqlConformance = 0;
    std::uint8_t lockMode = 1;
    int dateFormat = 0;
    int centuryBoundary = 0;
    std::int32_t longDataSegmentSize = 102400;
    std::int32_t defaultLongDataBuffLen = 1024 * 1024;
    bool ingresServer() const { return (connectFlags & 1u) == 0; }
    // The connection's statements (each adds and removes itself), for closing their cursors.
    std::vector<OingStatement*> statements;
    // Held across each sequence of runtime requests on this connection's session (make the session and the
    // names current, request, read the area) and around the connection's and its statements' state. Other
    // connections are not held up: the runtime's current session and the communication area are the calling
    // thread's own, so a thread that waits in the server for a lock leaves every other session free to commit.
    std::recursive_mutex lock;

private:
    KaStatus connect();
    void disconnect();

    // Whether ServerName and Database were given at all (in the connection string or the data source); one
    // given empty sets its connectFlags bit (4 database, 8 server name).
    bool databaseGiven_ = false, serverGiven_ = false;
    bool completing_ = false;      // SQLDriverConnect with a window and SQL_DRIVER_COMPLETE(_REQUIRED)
    bool inLogonDialog_ = false;   // connectLogon called by the dialog's OK
    bool logonCancelled_ = false;
};

// ---------------------------------------------------------------------------------------------- records

class OingIRDRecord : public BaseIRDRecord {
public:
    KaStatus copy(const BaseRecord& source) override;
    int ingresType = 0;      // as the server described it (absolute)
    int ingresLength = 0;
    std::string longData;    // the current row's long value as read
    bool longTruncated = false;
    IIDATAHANDLER handler{};
    struct LongContext { OingStatement* statement; int column; } longContext{};
};

// The driver's information of a parameter: the put-data record and the not-sent mark.
struct OingParamInfo {
    OingConnection* connection = nullptr;
    std::string data;  // the long value to send
    bool notSent = false;
};

class OingIPDRecord : public BaseIPDRecord {
public:
    KaStatus copy(const BaseRecord& source) override;
    void* getDriverInfo() override { return &info; }
    OingParamInfo info;
    std::string pieces;  // a long value arriving in pieces
};

class OingCofCRecord : public BaseCofCRecord {
public:
    KaStatus copy(const BaseRecord& source) override { return BaseCofCRecord::copy(source); }
};

class OingIRD : public BaseIRD {
public:
    using BaseIRD::BaseIRD;
    KaStatus allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) override;
};
class OingIPD : public BaseIPD {
public:
    using BaseIPD::BaseIPD;
    KaStatus allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) override;
};
class OingCofC : public BaseCofC {
public:
    using BaseCofC::BaseCofC;
    KaStatus allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) override;
};

// ---------------------------------------------------------------------------------------------- statement

struct OingNames {
    std::string cursor, statement;
    int number = 0;
    std::int32_t id1 = 0, id2 = 0;
    bool repeated = false;
};

class OingStatement : public BaseStatement {
public:
    explicit OingStatement(BaseConnection* conn);
    ~OingStatement() override;

    KaStatus prepareCompile(BaseSqlString& sql) override;
    KaStatus bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) override;
    KaStatus executePreparedStmt() override;
    void cancelServerOp() override;
    void endServerCancel() override;
    // Rows are read forward only.
    SQLULEN cursorTypeOffered(SQLULEN) override { return SQL_CURSOR_FORWARD_ONLY; }
    KaStatus calcNumResultCols() override;
    KaStatus fetchRow(bool& found) override;
    KaStatus getData(int col, SQLSMALLINT cType, BaseOutString& out) override;
    KaStatus rowCount(SQLLEN& count) override;
    KaStatus setToPreparedState() override;
    KaStatus setToAllocatedState(int option) override;
    KaStatus unbindParams(int param) override;
    KaStatus allocIRD(BaseDescriptor** out) override;
    KaStatus allocIPD(BaseDescriptor** out) override;
    KaStatus allocCofC(BaseDescriptor** out) override;

    KaStatus executeTables(const BaseInString& tableTypes) override;
    KaStatus executeColumns() override;
    KaStatus executeStatistics(SQLUSMALLINT unique) override;
    KaStatus executeSpecial(bool& handled) override;
    KaStatus executeProcedures() override;
    KaStatus executeProcCols() override;
    void serveMatching(std::unique_ptr<KaFrameworkResult> r);

    // Public for the long-data callbacks and the tests.
    KaStatus convertTimestamp(std::string_view text, SQL_TIMESTAMP_STRUCT& out);
    void readLongColumn(int column);
    void closeCursor(bool forGood);
    OingConnection& conn() const { return *static_cast<OingConnection*>(connection()); }
    bool cursorIsOpen() const { return cursorOpen_; }
    bool loopIsOpen() const { return cursorOpen_ && selectLoop_; }
    int resultColumns() const { return resultArea_.used(); }
    std::uint32_t kindFlags = 0;
    std::uint32_t parseFlags = 0;

private:
    KaStatus assignNames();
    void releaseNames();
    void makeNamesCurrent();
    KaStatus prepareAndDescribe();
    KaStatus describePrepared();
    KaStatus setUpResultRecords();
    KaStatus dispatch();
    KaStatus repeatedLoop();
    KaStatus openCursor(bool readonly, IISQLDA* input);
    // After an open, a select loop's start or a repeated select's execution: the result records follow the
    // statement's columns when the client warns that its rows come in other columns (the table changed since the
    // prepare). An open's statement was described again by the client; a loop's is prepared again
    // (`prepareAgain`).
    KaStatus followDescription(bool prepareAgain);
    KaStatus procedureStatement();
    KaStatus createProcedure();
    KaStatus dropProcedure();
    KaStatus executeProcedure();
    KaStatus convertOutputParam(int number, const IISQLVAR& entry);

    OingNames names_;
    OingArea resultArea_;
    OingArea describedArea_;  // the result columns as the server described them
    OingArea parameterArea_;
    bool cursorOpen_ = false;
    bool selectLoop_ = false;
    SQLLEN lastRowCount_ = -1;
    int cacheIndex_ = -1;
    std::uint32_t repeatedRedescribedSeen_ = 0;  // the connection's repeatedRedescribed this description follows
    int verb_ = 10;
    int parameterCursor_ = -1;
    std::string text_;           // the text as prepared
    std::string executeText_;    // a copy kept for select loops and repeated queries
    std::string describeKey_;    // the text's describe-cache key (empty without a describe cache)
    std::vector<OingLiteral> literals_;
    bool catalog_ = false;
    bool leftJoin_ = false;
    bool resultsSetUp_ = false;
};

// The setup key table and the SQLGetInfo table of the flavour.
extern const SetupInfo kOingSetupKeys[];
extern const std::size_t kOingSetupKeyCount;
struct OingInfoRow {
    SQLUSMALLINT type;
    std::uint32_t number;
    const char* text;
    int kind;  // 0 16-bit, 1 and 2 32-bit, 3 text, 5 asked of the connection
};
extern const OingInfoRow kOingInfoTable[56];
extern const KaTypeInfoRow kOingIngresTypes[14];
extern const KaTypeInfoRow kOingOpenSqlTypes[8];

// The logon dialog's lists: the "Servers" or "Databases" value split at commas, each item without its leading
// white space (the two-byte ideographic space included), empty items skipped.
std::vector<std::string> oingSplitList(std::string_view list);

extern "C" {
[[gnu::visibility("default")]] int Oinggetdatafunc(void* record);
[[gnu::visibility("default")]] int Oingputdatafunc(void* record);
}

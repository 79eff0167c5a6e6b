// The SQLBase driver's classes on the framework: the connection (keys, client initialisation, logon, the
// server's brand and version, isolation, transactions, SQLGetInfo), the cursor cache, and the statement that
// compiles, describes, binds, executes and fetches through SQLBase cursors.
//
// Everything that talks to the server does so on a SQLBase cursor borrowed from the connection's cache; the
// connection itself holds none. Locking: without a connection handle every client call of every connection
// runs under one driver-wide lock (`GupClientLock`); once a connection works on a connection handle of its own,
// its calls take only the framework's per-connection lock, so connections run in parallel.
#pragma once

#include <shell/shell.h>

#include <odbcfw/call_cancels.h>
#include <sqlbase/sql.h>

#include "guprewrite.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class GupConnection;
class GupStatement;

// ---------------------------------------------------------------------------------------------- cursors

// One SQLBase cursor: its client number, its name at the server and what is left on it.
class GupCursor {
public:
    enum : std::uint32_t {
        autoCommitOn = 0x1,   // auto-commit is on at the client for this cursor
        bindVariables = 0x2,  // bind variables are set
        resultSetMode = 0x4,  // result-set mode is on
        releasePlan = 0x8,    // the plan is dropped when the cursor is given back
    };
    GupCursor() = default;
    ~GupCursor();  // disconnects
    GupCursor(const GupCursor&) = delete;
    GupCursor& operator=(const GupCursor&) = delete;

    KaStatus connect(GupConnection& conn);

    SQLTCUR cursorHandle = 0;
    std::string cursorName;
    std::uint32_t stateBits = 0;
};

KaStatus acquireCursor(GupConnection& conn, GupCursor** out);
KaStatus releaseCursor(GupConnection& conn, GupCursor* cursor);
KaStatus resetCursor(GupCursor& cursor);
KaStatus startResultSetMode(GupCursor& cursor);
KaStatus setCursorName(GupCursor& cursor);
KaStatus setAutoCommit(GupCursor& cursor, bool on);

// Posts a client return code as the server's error (0: nothing); 0 for success and the one warning, else 1.
KaStatus mapSqlBaseError(SQLTRCD code);

// How many connections hold the client's initialisation (sqlini at the first, sqldon after the last).
int gupClientInitCount();

// The driver-wide lock around client calls, taken unless the connection works on its own connection handle.
std::recursive_mutex& gupDriverLock();
class GupClientLock {
public:
    explicit GupClientLock(const GupConnection& conn);
    ~GupClientLock();
    GupClientLock(const GupClientLock&) = delete;
    GupClientLock& operator=(const GupClientLock&) = delete;

private:
    bool held_;
};

// ---------------------------------------------------------------------------------------------- connection

class GupConnection : public BaseConnection {
public:
    enum : std::uint32_t {
        readOnly = 0x002,
        databaseFound = 0x004,  // Database was given empty
        lockingBugWorkaround = 0x008,
        noRecovery = 0x010,
        db2Repeatable = 0x020,
        labelBugWorkaround = 0x040,
        releasePlanOn = 0x080,
        columnExpressions = 0x100,
        adjusting = 0x200,
    };

    explicit GupConnection(BaseEnv* env);
    ~GupConnection() override;

    KaStatus allocStatement(BaseStatement** out) override;
    void getDllName(char* out, std::size_t size) override;
    KaStatus connectInit(KaValueParser& parser) override;
    KaStatus connectLogon() override;
    KaStatus setToAllocatedState() override;
    KaStatus connectLogonDialogStart(SQLHWND window, SQLUSMALLINT completion, KaValueParser& parser) override;
    void getDriverResourceStr(unsigned id, char* out, std::size_t size) override;
    KaStatus expandEscapes(std::string& sql) override;
    KaStatus expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type,
                                EscapeFunctionType fn) override;
    KaStatus endTransaction(SQLUSMALLINT completion) override;
    KaStatus getAskedForInfo(SQLUSMALLINT type, BaseInfoValue& value, BaseInfoValType& valType) override;
    KaStatus getConnectOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen,
                              bool& handled) override;
    KaStatus setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) override;
    KaStatus isFunctionSupported(SQLUSMALLINT function, bool& supported) override;
    KaStatus initialize() override;
    // Notes whether the request completes with a window, so that connectLogon leaves an incomplete one to the
    // prompt; a prompt the user cancelled ends the call with SQL_NO_DATA and no diagnostic.
    SQLRETURN SQLDriverConnectA(SQLHWND window, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out, SQLSMALLINT outMax,
                                SQLSMALLINT* outLen, SQLUSMALLINT completion) override;

    bool isGateway() const { return brand == 2 || brand == 99; }
    // The server version as one number, major*10000 + minor*100 + patch (32 bits: version 7 and later compare
    // correctly).
    std::uint32_t versionNumber() const { return gupVersionNumber(versionMajor, versionMinor, versionPatch); }
    bool handleMode() const { return createConnectionEntry != nullptr; }
    // "database/user/password" for the client; a "/" in the database or user name is refused.
    KaStatus connectString(std::string& out);
    // Whether some statement of the connection holds a prepared result.
    bool anyStatementHasResult() const;
    // The connection's user id and password as the framework keeps them.
    std::string userId, password;
    // The text of the statement whose escapes are being expanded.
    const std::string& statementText() const { return statementText_; }
    // Logon by the prompt: the values the user gave, then the logon (the dialog stays open on failure).
    KaStatus logonWith(const std::string& server, const std::string& database, const std::string& user,
                       const std::string& password);

    std::optional<std::string> databaseName, serverName, serverList, dbmsName, userName;
    std::uint16_t cursorCacheSize = 6;
    std::int16_t lockTimeOut = 300;
    std::uint16_t inputMessageSize = 0;
    std::int32_t brand = 0;
    std::uint16_t versionMajor = 0, versionMinor = 0, versionPatch = 0;
    std::int32_t isolationCode = 0;
    SQLTCON connectionHandle = 0;
    using CreateEntry = SQLTRCD (*)(SQLTCON*, const char*, std::int16_t, std::int32_t);
    using DestroyEntry = SQLTRCD (*)(SQLTCON);
    using OpenCursorEntry = SQLTRCD (*)(SQLTCUR*, SQLTCON, std::int32_t);
    CreateEntry createConnectionEntry = nullptr;
    DestroyEntry destroyConnectionEntry = nullptr;
    OpenCursorEntry openCursorEntry = nullptr;
    std::vector<std::unique_ptr<GupCursor>> cursorCache;
    std::uint32_t optionBits = 0;
    bool ownLock = false;  // the connection serialises on its own lock (connection-handle mode)
    std::vector<GupStatement*> statements;  // the connection's statements (registered by their constructors)

private:
    void clientInit();
    KaStatus setIsolation(SQLULEN value);

    bool holdsClientInit_ = false;
    bool promptedLogon_ = false;
    // Whether Database, the user id and the password were given at all (a Database given empty sets
    // databaseFound); completing_ while SQLDriverConnect completes with a window.
    bool databaseGiven_ = false, userGiven_ = false, passwordGiven_ = false;
    bool completing_ = false;
    bool logonCancelled_ = false;
    bool loggedOn_ = false;
    SQLULEN requestedIsolation_ = 0;
    std::string statementText_;
};

// ---------------------------------------------------------------------------------------------- records

class GupIRDRecord : public BaseIRDRecord {
public:
    KaStatus copy(const BaseRecord& source) override;
    std::size_t bufferSize() const;

    std::uint8_t sqlbaseType = 0;
    std::int32_t sqlbaseLength = 0;
    InternalType internalType = itChar;
    std::vector<unsigned char> fetchBuffer;  // empty: none
    SQLTCDL fetchedLength = 0;
    std::uint8_t programType = 0;
    std::uint8_t fetchStatus = 0;
    std::uint32_t recordBits = 0;  // 0x1 long column, 0x2 bound directly to the application's buffer
    void* directBuffer = nullptr;   // the application's buffer the client fetches into (with bit 0x2)
};

class GupIPDRecord : public BaseIPDRecord {
public:
    KaStatus copy(const BaseRecord& source) override;
    std::vector<unsigned char> paramBuffer;
    std::string pieces;  // the application's bytes of a value sent in pieces, until its last piece
};

class GupIRD : public BaseIRD {
public:
    using BaseIRD::BaseIRD;
    KaStatus allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) override;
};
class GupIPD : public BaseIPD {
public:
    using BaseIPD::BaseIPD;
    KaStatus allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) override;
};

// ---------------------------------------------------------------------------------------------- statement

class GupStatement : public BaseStatement {
public:
    enum : std::uint32_t {
        bindSelectBuffers = 0x01,
        syntheticRow = 0x02,
        syntheticFetched = 0x04,
        storedCommand = 0x08,
        longReadOpen = 0x10,
        bindingsExamined = 0x20,
    };

    explicit GupStatement(BaseConnection* conn);
    ~GupStatement() override;

    KaStatus prepareCompile(BaseSqlString& sql) override;
    KaStatus executePreparedStmt() override;
    void cancelServerOp() override;
    void endServerCancel() override;
    KaStatus calcNumResultCols() override;
    KaStatus executeColumns() override;
    KaStatus executeSpecial(bool& handled) override;
    KaStatus executeStatistics(SQLUSMALLINT unique) override;
    KaStatus executeTables(const BaseInString& tableTypes) override;
    KaStatus executeColPriv() override;
    KaStatus executeForeign() override;
    KaStatus executePrimary() override;
    KaStatus executeProcedures() override;
    KaStatus executeTablePriv() override;
    KaStatus fetchRow(bool& found) override;
    // A row the server reports updated or deleted since the result was read is reported SQL_ROW_UPDATED or
    // SQL_ROW_DELETED (reportRowState).
    KaStatus fetchRandomRow(SQLLEN row, bool& found, SQLSMALLINT orientation) override;
    KaStatus getData(int col, SQLSMALLINT cType, BaseOutString& out) override;
    // Any row of the block a forward-only cursor fetched last (its rows are kept as fetched); else the framework's.
    KaStatus setPosition(SQLSETPOSIROW row) override;
    KaStatus rowCount(SQLLEN& count) override;
    KaStatus nonStdColAttributes(SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT bufLen,
                                 SQLSMALLINT* outLen, SQLLEN* number) override;
    KaStatus unbindFlds() override;
    KaStatus bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) override;
    KaStatus unbindParams(int param) override;
    KaStatus allocIRD(BaseDescriptor** out) override;
    KaStatus allocIPD(BaseDescriptor** out) override;
    KaStatus setToPreparedState() override;
    KaStatus setToAllocatedState(int option) override;
    const char* getDriverCursorName() override;
    KaStatus getNumRows(SQLLEN& rows) override;

    GupConnection& conn() const { return *static_cast<GupConnection*>(connection()); }
    bool hasPreparedResult() const { return prepared_ && resultColumnCount != 0; }

    GupCursor* cursor = nullptr;
    std::vector<std::string> literalList;
    std::uint16_t resultColumnCount = 0;
    std::uint16_t repeatCount = 0, repeatIndex = 0;
    std::int32_t longRemaining = 0;
    std::optional<std::string> storedCommandName;
    std::uint32_t statementBits = 0;
    int catalogFunction = 0;  // catalog identifier (1 column privileges ... 10 tables), 0 for SQL
    bool returnsValue = false, procedureCall = false;

private:
    GupIRDRecord* column(int n) { return dynamic_cast<GupIRDRecord*>(getColumn(n)); }
    KaStatus compileText(std::string& text);
    KaStatus describeColumn(int n);
    // Counts and describes the result columns into the records, and notes what the client said of them.
    KaStatus describeResult();
    // One result column as the client describes it (sqldsc): what a change of the table changes.
    struct DescribedColumn {
        std::uint8_t type = 0;
        std::int16_t length = 0, precision = 0, scale = 0;
        std::string name;
        bool operator==(const DescribedColumn&) const = default;
    };
    KaStatus readDescription(std::vector<DescribedColumn>& columns);
    std::vector<DescribedColumn> described_;  // the result's columns the records were described from
    KaStatus bindSelectBuffersNow();
    // Where the client should fetch column n: the application's bound buffer when its C type and size fit the
    // column (a row set of one row), else nowhere (the driver's buffer). programType/length get the binding.
    void* directTarget(int n, GupIRDRecord& r, std::uint8_t& programType, std::int32_t& length);
    KaStatus prepareFetch();
    KaStatus endLongRead();
    // One column of a row as the client fetched it: the select buffer's bytes (a long value whole), their fetched
    // length (0 for NULL) and the client's status of the column.
    struct KeptColumn {
        std::string bytes;
        SQLTCDL fetchedLength = 0;
        std::uint8_t fetchStatus = 0;
    };
    struct KeptRow {
        SQLULEN number = 0;  // its row number in the result, from 1
        std::vector<KeptColumn> columns;
    };
    // A forward-only cursor read in blocks of more than one row keeps each row of the block as fetched, so that
    // SQLSetPos can position on any of them and SQLGetData reads that row's values, long values included.
    KaStatus keepFetchedRow();
    const KeptRow* keptRow(SQLULEN number) const;
    void forgetBlock();
    // A value of a column fetched into a select buffer (or the application's, bit 0x2), as cType.
    KaStatus convertFetched(int col, const GupIRDRecord& r, SQLSMALLINT cType, BaseOutString& out,
                            const unsigned char* buf, std::size_t size, SQLTCDL fetchedLength, std::uint8_t fetchStatus);
    // Reads `size` bytes of long column col from the client into `into` (it ends at the value's end).
    KaStatus readLongBytes(int col, std::size_t size, std::string& into);
    // the cursor while it compiles or executes: SQLCancel's, from any thread
    odbcfw::CallCancels<SQLTCUR, &sqlcan, &sqlcanreset> calls_;
    struct Running;
    KaStatus readLong(int col, GupIRDRecord& r, SQLSMALLINT cType, BaseOutString& out);
    // The next piece of the long value, read by the client straight into the application's buffer.
    KaStatus readLongPiece(int col, BaseOutString& out, bool binary);
    // The whole long value into longCache_, from its start.
    KaStatus readWholeLong(int col, bool binary);
    using CatalogRow = std::vector<std::optional<std::string>>;
    // Runs a catalog query on the statement's cursor and reads its rows as text (NULL for a fetched length of 0).
    KaStatus runCatalogQuery(const std::string& text, int function, std::vector<CatalogRow>& rows);
    // Serves catalog rows through the framework with the result columns of catalog function `function`.
    void serveCatalog(int function, std::vector<CatalogRow> rows);
    std::string quote(const std::string& value, bool isPattern) const;
    std::string ownerOrUser(const std::optional<std::string>& owner) const;
    std::string esc() const;

    bool prepared_ = false;
    std::string text_;       // the text compiled
    std::string longCache_;    // a long value read whole (for a conversion other than its own type)
    bool longCached_ = false;  // longCache_ holds the current value
    int longColumn_ = 0;       // the column of the long value being read, 0 when none
    std::int32_t longSize_ = 0;  // its size
    SQLULEN rowsRead_ = 0;       // rows the client has fetched of the result (the last one's number)
    std::deque<KeptRow> block_;  // the rows of the block fetched last, oldest first (see keepFetchedRow)
};

// The table types of an SQLTables list (1 TABLE, 2 VIEW, 4 SYSTEM TABLE, 0x10 SYNONYM, 0x80 ALIAS, 0x100 other).
unsigned gupTableTypes(std::string_view list);

// Tables of the driver.
extern const SetupInfo kGupSetupKeys[11];
extern const KaTypeInfoRow kGupTypes[12];
extern const KaTypeInfoRow kGupGatewayTypes[11];

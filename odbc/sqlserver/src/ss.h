// The SQL Server 6 driver's classes on the framework: the connection (keywords, the DB-Library login record,
// the pool of links that statements borrow, the handler bracket, server information, transactions on every
// link and two-phase commit through the commit service, options and SQLGetInfo), and the statement that runs
// its text on a link of its own (batches, remote procedure calls, row counts, further results, column data and
// the catalog procedures). The descriptor and record classes are the Sybase driver's, named SS6IRD and kin.
//
// Locking: the driver takes no lock of its own; each connection's calls are serialised by the framework's
// connection lock. DB-Library's handlers are process-wide: they are installed once while any connection of the
// driver is logged on (a count under a mutex) and post on the calling thread's current error list, so two
// connections on two threads never take each other's handlers away.
#pragma once

#include <shell/shell.h>

#include <dblib/sybdb.h>
#include <odbcfw/call_cancels.h>

#include "sybrecords.h"
#include "sybmessages.h"
#include "sybrewrite.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------- pure helpers

// How a server message becomes a diagnostic: ignored, or posted with a framework index as error or warning.
struct SSMessageMapping {
    enum Kind { ignore, error, warning } kind;
    int index;
};
SSMessageMapping ssMapServerMessage(int number, int severity, bool emptyText);

// Version texts: the client's ("DB-Library version 6.50.252" -> 650) and the server's ("Microsoft SQL Server
// 6.50 - 6.50.201" -> 650); 0 when the text does not match.
unsigned ssClientVersion(std::string_view text);
unsigned ssServerVersion(std::string_view text);
// SQL_DBMS_VER from the version (650) and the server's DBMS_VER text: "06.50.0201"; "" when it does not match.
std::string ssDbmsVer(unsigned version, std::string_view dbmsVer);
// PacketSize: the units of 512 bytes to open with (0: none) and the units to write back (0: nothing).
void ssPacketUnits(long packetSize, int& units, int& writeBack);

// A scalar function escape in SQL Server's words: TIMESTAMPADD and TIMESTAMPDIFF take only DAY and MONTH; the
// rest is the Transact-SQL translation the Sybase driver makes.
SybRewrite ssScalarFunction(int function, std::string_view name, const std::vector<std::string>& args,
                            unsigned serverVersion);

// The translation for a DB2-style server behind a gateway. Literals: inside an INSERT ... VALUES statement only
// the quoted value, elsewhere DATE('yyyy-mm-dd'), TIME('hh.mm.ss') or TIMESTAMP('yyyy-mm-dd-hh.mm.ss.ffffff').
SybRewrite ssGatewayLiteral(EscapeType type, std::string_view value, bool insideInsertValues);
// Functions: LEFT as SUBSTR(s,1,n), SUBSTRING as SUBSTR, CURDATE, CURTIME and NOW as the special registers,
// DAYOFMONTH as DAY; LENGTH, HOUR, MINUTE, MONTH, SECOND, YEAR and USER by their names; the rest 42000/6022.
SybRewrite ssGatewayFunction(int function, std::string_view name, const std::vector<std::string>& args);
// Whether a statement is an INSERT ... VALUES (both words outside quotes).
bool ssIsInsertValues(std::string_view sql);

// One argument of a catalog procedure call appended to its text ("@name='value',"); a missing value appends ","
// alone. Quotes in the value are doubled; table_type goes in double quotes. A positional argument (a gateway's
// procedures take only those) goes without its name, in double quotes, and keeps the commas before it.
void ssAppendCatalogArg(std::string& text, const char* name, const std::optional<std::string>& value,
                        bool numeric = false, bool positional = false);
// The finished text: trailing commas removed.
std::string ssFinishCatalogText(std::string text);

// The verb at the start of a statement's text (upper case), skipping blanks, comments and parentheses.
std::string ssVerb(std::string_view sql);
// Whether a SELECT's rows can be read again by their keys: none that aggregates (COUNT, SUM, AVG, MIN, MAX),
// removes duplicates, groups or combines queries; a statement that names any of these (quoted text aside, even
// in a subquery) is taken as one that cannot.
bool ssKeysetQuery(std::string_view select);
// Finds "WHERE CURRENT OF name" outside quotes and comments; the cursor name, or "" when there is none.
std::string ssCurrentOfCursor(std::string_view sql);

// Binary datetime decoding: days since 1900 and 1/300 s ticks, rounded to the millisecond.
SQL_TIMESTAMP_STRUCT ssDecodeDatetime(std::int32_t days, std::uint32_t ticks);
SQL_TIMESTAMP_STRUCT ssDecodeDatetime4(std::uint16_t days, std::uint16_t minutes);
// The server's default date text ("Jun 29 1998 12:30PM", the seconds and milliseconds optional as
// ":15:123"): false when the text is not in that form. 12AM is hour 0 and 12PM hour 12.
bool ssParseServerDate(std::string_view text, SQL_TIMESTAMP_STRUCT& out);
// Money as decimal text with four decimals ("-0.0001").
std::string ssMoneyText(std::int64_t tenThousandths);

// ---------------------------------------------------------------------------------------------- connection

class SSStatement;

// One answer of a dialect table: an SQLGetInfo type and its text.
struct SSDialectItem {
    SQLUSMALLINT type;
    const char* text;
};

class SSConnection : public BaseConnection {
public:
    explicit SSConnection(BaseEnv* env);
    ~SSConnection() override;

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
    KaStatus setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) override;
    KaStatus getConnectOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen,
                              bool& handled) override;
    KaStatus isFunctionSupported(SQLUSMALLINT function, bool& supported) override;
    KaStatus processBrowse(KaValueParser& parser, std::string& need) override;

    // The link pool. acquireLink takes an idle link (or opens one); releaseLink gives it back (closed when
    // `close`, when the pool is full, or when it is dead); closeLink closes it for good.
    // With `noTransaction` (catalog statements) only a link outside the transaction is taken.
    DBPROCESS* acquireLink(bool noTransaction = false);
    bool inTransaction(DBPROCESS* link) const;
    DBPROCESS* openLink();
    // One link with a packet of `bytes` (0: the server's default); the DSN's size is written back when asked.
    DBPROCESS* openLinkSized(int bytes, int writeBack);
    void releaseLink(DBPROCESS* link, bool close);
    void closeLink(DBPROCESS* link);
    // Reads a link's pending results away (or cancels them, by the cancel behaviour).
    void drainLink(DBPROCESS* link);
    // Sends a batch on a link and reads all its results; KA_FAIL when it failed.
    KaStatus runOnLink(DBPROCESS* link, const std::string& text);
    // Column 1 of the first row of a query.
    KaStatus runSingleValueQuery(DBPROCESS* link, const std::string& text, std::string& out);
    // Switches a link to a database (a plain name only); KA_FAIL with an error otherwise.
    KaStatus useDatabase(DBPROCESS* link, const std::string& name);
    // Begins the transaction on a link when auto-commit is off (once per link and transaction).
    KaStatus beginSSTransaction(DBPROCESS* link);
    const std::string& database() const { return databaseName_; }
    void setDatabase(const std::string& name) { databaseName_ = name; }
    std::string serverInfo(const std::string& name) const;
    // The statements of the connection (each registers itself while it exists).
    std::vector<SSStatement*> statements_;
    // The database statements run in: the application's current catalog, else the data source's.
    std::string statementDatabase() const { return currentCatalog.empty() ? databaseName_ : currentCatalog; }
    int idleLinkCount() const { return static_cast<int>(idleLinks_.size()); }
    int linksOpened() const { return linksOpened_; }

    unsigned serverVersion = 0, clientVersion = 0;
    int cancelBehaviour = 0;  // 0 read away, 1 cancel, 2 close the link
    bool queryRowCount = false, gateway = false, twoPhaseCommit = false, scrollable = false, quotedIds = false;
    bool integrated = false;
    int cursorCacheSize = 1;
    std::string charConv;

private:
    KaStatus loadServerInfo(DBPROCESS* link);
    void releaseTransactionLinks();
    KaStatus rollbackLinks();

    LOGINREC* login_ = nullptr;
    bool counted_ = false;
    bool dbInit_ = true;        // DBInit: this connection initialises the client library (and exits it last)
    bool initCounted_ = false;  // ... and counts among its users
    std::vector<DBPROCESS*> idleLinks_;
    std::vector<DBPROCESS*> transactionLinks_;
    DBPROCESS* commitLink_ = nullptr;
    DBINT commitTransactionId_ = 0;
    std::string commitTransactionString_;
    std::map<std::string, std::string> serverInfo_;
    std::string serverName_, databaseName_, appName_, workstation_, language_, initString_, user_, password_;
    long packetSize_ = 0;
    int packetBytesUsed_ = 0;  // the packet size a first link settled on below the one asked (0: as asked)
    bool packetFromApplication_ = false;
    int linksOpened_ = 0;
    bool insertValues_ = false;  // the statement whose escapes are being expanded is an INSERT ... VALUES
    std::span<const SSDialectItem> dialect_;  // the dialect table the logon chose
};

// ---------------------------------------------------------------------------------------------- statement

class SSStatement : public BaseStatement {
public:
    explicit SSStatement(BaseConnection* conn);
    ~SSStatement() override;

    KaStatus prepareCompile(BaseSqlString& sql) override;
    KaStatus bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) override;
    KaStatus executePreparedStmt() override;
    KaStatus moreResults(bool& more) override;
    KaStatus calcNumResultCols() override;
    KaStatus fetchRow(bool& found) override;
    KaStatus getData(int col, SQLSMALLINT cType, BaseOutString& out) override;
    KaStatus rowCount(SQLLEN& count) override;
    KaStatus setToPreparedState() override;
    KaStatus setToAllocatedState(int option) override;
    KaStatus allocIRD(BaseDescriptor** out) override;
    KaStatus allocIPD(BaseDescriptor** out) override;
    KaStatus allocCofC(BaseDescriptor** out) override;
    KaStatus cancelAsyncOp() override;
    void cancelServerOp() override;
    void endServerCancel() override;
    KaStatus setStmtOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) override;
    KaStatus getNumRows(SQLLEN& rows) override;
    // A keyset cursor's row set of rows 1 to 149 is read in one block into the client buffer.
    KaStatus startRowsetFetch(SQLLEN firstRow, SQLULEN rows) override;
    // A row deleted since the keyset was built is reported SQL_ROW_DELETED.
    KaStatus fetchRandomRow(SQLLEN row, bool& found, SQLSMALLINT orientation) override;
    KaStatus deleteRow(SQLSETPOSIROW row) override;
    KaStatus updateRow(SQLSETPOSIROW row) override;
    KaStatus insertRow(SQLSETPOSIROW row) override;

    KaStatus executeTables(const BaseInString& tableTypes) override;
    KaStatus executeColumns() override;
    KaStatus executeStatistics(SQLUSMALLINT unique) override;
    KaStatus executeSpecial(bool& handled) override;
    KaStatus executePrimary() override;
    KaStatus executeForeign() override;
    KaStatus executeProcedures() override;
    KaStatus executeProcCols() override;
    KaStatus executeTablePriv() override;
    KaStatus executeColPriv() override;
    KaStatus getTypeInfo(SQLSMALLINT type) override;

    DBPROCESS* link() const { return link_; }
    // The connection is going: the statement closes its cursor and link now and touches it no more.
    void detach();
    // A positioned UPDATE or DELETE of another statement ("WHERE CURRENT OF" this statement's cursor), applied
    // to the row the cursor is on.
    KaStatus positionedChange(const std::string& text);
    bool hasPendingResults() const { return pending_; }
    // Rows still to be read on the statement's link (a result set, a cursor, or a batch not yet answered).
    bool holdsRows() const { return (pending_ && inRows_) || cursor_ || asyncPending_; }
    int severityWord = 0;

private:
    SSConnection& conn() const { return *static_cast<SSConnection*>(connection()); }
    KaStatus acquireStatementLink();
    // What running a text reads of it besides its values: its verb and the cursor of a positioned change ("" when
    // it names none). Read once from a prepared statement's text (values written in for its markers change
    // neither), and once from any other text run.
    struct TextReading {
        std::string verb;
        std::string currentOf;
    };
    static TextReading readText(std::string_view text);
    KaStatus executeText(const std::string& text) { return executeText(text, readText(text)); }
    KaStatus executeText(const std::string& text, const TextReading& reading);
    KaStatus sendRpc();
    KaStatus keepTextValue(SybIPDRecord& ip, const void* value, SQLLEN length, ParamBindChunkType chunk);
    static InternalType textValueType(const SybIPDRecord& ip);
    // Appends one piece of a value, converted as `it`, to the parameter's kept value. Text for bytes is
    // hexadecimal pairs, which a piece may split: such pieces are kept as text and read as bytes once whole.
    KaStatus keepPiece(SybIPDRecord& ip, const void* value, SQLLEN length, ParamBindChunkType chunk, InternalType it);
    KaStatus substituteParams(std::string& text);
    KaStatus takeResult();
    // After the batch has run: its first result, the row count of QueryRowCount, a dead link closed.
    KaStatus finishExecute(bool dml);
    // A batch sent asynchronously: its results when they are ready, else still executing.
    KaStatus resumeAsync();
    void closeIfSevere();
    KaStatus describeResult();
    KaStatus describeColumns(int count, bool fromCursor);
    bool describedAsBefore(int count);
    KaStatus openCursor(const std::string& text);
    void closeCursor();
    // The SET clause of SQLSetPos(SQL_UPDATE), or the "(columns) VALUES (...)" of SQL_ADD: each bound column of
    // rowset row `index` (from 0) as a literal.
    KaStatus boundValuesClause(SQLULEN index, std::string& clause, bool insert = false);
    KaStatus convertValue(int col, int type, const BYTE* data, DBINT length, SQLSMALLINT cType, BaseOutString& out);
    void finishResults();
    void releaseResults();
    KaStatus runCatalog(const std::optional<std::string>& qualifier, std::string text, int function);
    // A catalog procedure of a table: its table arguments, then `extra`.
    KaStatus runTableCatalog(const char* procedure, int function,
                             std::initializer_list<std::pair<const char*, std::optional<std::string>>> extra);

    DBPROCESS* link_ = nullptr;
    // link_ while a command is sent: SQLCancel's, from any thread
    odbcfw::CallCancels<DBPROCESS*, &dbattention, &dbattention_reset> calls_;
    std::string text_;
    TextReading reading_;  // of text_
    std::string statementDatabase_;
    bool procedureCall_ = false, returnStatusMarker_ = false;
    std::string procedure_;
    bool executedEarly_ = false;
    bool pending_ = false;        // the link holds results of this statement
    // Messages that came with the end of a result's rows (SQLFetch answered SQL_NO_DATA): handed on with the
    // next result.
    SybHeldMessages held_;
    bool trailingMessages_ = false;  // the current result is only the messages after the last one
    bool inRows_ = false;         // the current result has rows
    bool catalog_ = false;
    int catalogFunction_ = 0;
    std::vector<int> catalogSource_;  // the server's column each result column is read from (0: none)
    bool qualifierList_ = false;  // SQLTables' list of databases
    bool asyncPending_ = false;   // a batch sent asynchronously, its results not yet taken
    bool asyncDml_ = false;
    int optionResults_ = 0;       // results of the batch's option settings still to pass over
    SQLLEN affectedRows_ = -1;
    // The last description of a result's rows (neither a catalog's nor a cursor's): its number, which the records
    // it wrote carry, and the server's columns it read (0 and none: no such description holds).
    std::uint64_t lastDescription_ = 0;
    std::vector<DBCOL> lastColumns_;
    // Applies cursor operation `op` to the buffer row the cursor is on; `what` names it in a message.
    KaStatus cursorOperation(int op, const char* values, const std::string& what);

    // The scrollable cursor of a keyset-driven SELECT: a client buffer of kBufferRows rows, their status words
    // and the columns' value addresses and lengths (column-major, kBufferRows per column), which each cursor
    // fetch fills.
    static constexpr unsigned kBufferRows = 150;
    bool detached_ = false;
    DBCURSOR* cursor_ = nullptr;
    DBINT cursorStatus_[kBufferRows] = {};
    std::vector<BYTE*> cursorData_;
    std::vector<DBINT> cursorLengths_;
    std::vector<int> cursorTypes_;
    int cursorColumns_ = 0;
    unsigned rowIndex_ = 0;    // the buffer row the cursor is on (getData, positioned changes)
    SQLLEN blockStart_ = 0;    // keyset row in buffer row 0
    SQLLEN blockNext_ = 0;     // the row a row set being read takes from the buffer next (0 when none)
    SQLLEN blockEnd_ = 0;      // one past the last keyset row the buffer holds
};

extern const SetupInfo kSSSetupKeys[21];

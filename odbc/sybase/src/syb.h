// The Sybase driver's classes on the framework: the connection (keywords, the Open Client context and its
// message callbacks, the CT-Library connection and its set-up, server attributes and versions, transactions,
// options and SQLGetInfo), the descriptors and records that carry CT-Library data formats and buffers, and
// the statement that runs SQL through CT-Library commands (dynamic SQL, language commands, RPCs and cursors).
//
// Locking: context creation and destruction and context-wide settings run under one driver-wide lock; the
// framework's connection lock serialises each connection's own calls. The message callbacks run on the thread
// that made the client call and post on that thread's current error list.
#pragma once

#include <shell/shell.h>

#include <ctlib/ctpublic.h>

#include "sybrecords.h"
#include "sybmessages.h"
#include "sybrewrite.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------- messages

// How one message number becomes a diagnostic: ignored, or posted with a framework index as error or warning.
struct SybMessageMapping {
    enum Kind { ignore, error, warning } kind;
    int index;
};
// The server message table (number and severity); the client message table (number byte and severity byte).
SybMessageMapping sybMapServerMessage(int number, int severity, bool emptyText);
SybMessageMapping sybMapClientMessage(int number, int severity);
// A message stored in the Open Client context (read through cs_diag): its number word carries the number in the
// low byte and the severity in the next one.
SybMessageMapping sybMapContextMessage(int numberWord);

// Client-Library properties of a version 11 client that the stand-in's header leaves out.
#ifndef CS_DS_PROVIDER
#define CS_DS_PROVIDER 9172
#endif
#ifndef CS_SEC_MECHANISM
#define CS_SEC_MECHANISM 9185
#endif

// The driver-wide lock around Open Client context work.
std::recursive_mutex& sybDriverLock();

// The completion callback of the Open Client context: the end of an asynchronous send (operation CT_SEND) is
// recorded on the statement that the command names in its user data.
CS_RETCODE sybCompletionCallback(CS_CONNECTION* connection, CS_COMMAND* command, CS_INT function, CS_RETCODE status);

// The type table SQLGetTypeInfo answers through a gateway (Gateway=1): the host database's 13 types.
inline constexpr std::size_t kSybGatewayTypeCount = 13;
const KaTypeInfoRow* sybGatewayTypes();

// ---------------------------------------------------------------------------------------------- connection

class SybStatement;

class SybConnection : public BaseConnection {
public:
    explicit SybConnection(BaseEnv* env);
    ~SybConnection() override;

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
    KaStatus modifyBrowse(KaValueParser& parser) override;
    KaStatus processBrowse(KaValueParser& parser, std::string& need) override;

    // Services for the statements.
    CS_CONTEXT* context() const { return ctx_; }
    CS_CONNECTION* link() const { return con_; }
    bool isDead() const;
    // Sends one language command on the connection, reads its first result and discards the rest; KA_FAIL
    // when it failed or posted an error. `quiet` swallows its messages.
    KaStatus runLanguageCommand(const std::string& text, bool quiet = false, CS_CONNECTION* on = nullptr);
    // Runs a language command and collects column `column` (from 1) of every row as text.
    KaStatus runServerQuery(const std::string& text, int column, std::vector<std::string>& out);
    // USE: the name must be a plain name; KA_FAIL with an error otherwise.
    // `current` makes it the application's current catalog; a catalog call's switch is undone by the next
    // statement.
    KaStatus useDatabase(const std::string& name, bool current = true);
    // Posts the Open Client messages stored in the context (cs_diag) and clears the store.
    void addContextError();
    // The value of a server attribute from sp_server_info ("" when absent).
    std::string serverInfo(const std::string& name) const;
    // Manual-commit mode: opens the server transaction before a statement when none is open.
    KaStatus beginIfNeeded();
    // Reads results to the end: row, cursor, parameter and compute results are cancelled, and so is a status
    // result unless `onStatus` reads it. A reading that ends in failure takes the server's messages 181 and 163
    // (about the results given up) off the thread's list. KA_FAIL when errors were posted.
    KaStatus trashResults(CS_COMMAND* cmd, const std::function<void()>& onStatus = {});
    std::uint32_t nextStatementNumber() { return ++statementCounter_; }
    // The database the connection is in.
    const std::string& database() const { return database_; }
    // The server is reached through a gateway (Gateway, GW).
    bool gateway() const { return gateway_; }

    // Spare connections for the direct select method: a statement that finds another one holding unread results
    // gets a connection of its own, a spare one (the most recently kept) or a newly opened one; given back, it is
    // kept while fewer than CursorCacheSize are, else closed.
    CS_CONNECTION* takeSpareConnection();
    void keepSpareConnection(CS_CONNECTION* link);
    void dropSpareConnections();
    std::size_t spareCount() const { return spare_.size(); }
    // The statements of the connection (each registers itself while it exists).
    std::vector<SybStatement*> statements_;

    unsigned serverVersion = 0, clientVersion = 0;
    unsigned arraySize = 50;
    int optimizePrepare = 1, selectMethod = 0, cursorCacheSize = 4;
    bool returnLastRowCountInProcedures = false, skipDmlInBatches = false;
    // What becomes of PRINT and RAISERROR messages of a procedure call (0, 1 or 2 each).
    int raiseErrorStatusBehavior = 0, raiseErrorPositionBehavior = 0, printStatusBehavior = 0,
        printPositionBehavior = 0;
    CS_RETCODE lastResultsCode = 0;
    bool caseSensitive = false;

private:
    KaStatus createContext();
    void dropContext();
    KaStatus openLink(int units);
    // The set-up of a new link: its database, options and initialization string.
    KaStatus setUpLink();
    KaStatus readServerInfo();
    void closeLink();
    // The server's isolation level for an ODBC level (servers from version 10 only).
    KaStatus setIsolationLevel(SQLULEN level);

    CS_CONTEXT* ctx_ = nullptr;
    CS_LOCALE* locale_ = nullptr;  // only when a language or character set is given
    CS_CONNECTION* con_ = nullptr;
    std::vector<CS_CONNECTION*> spare_;
    int units_ = 0;  // the packet units the logon opened with
    bool inTransaction_ = false;
    std::uint32_t statementCounter_ = 0;
    std::map<std::string, std::string> serverInfo_;
    // Settings read by connectInit.
    std::string appName_, charset_, database_, workstation_, interfacesFile_, language_, serverName_, initString_,
        debugFile_, directoryProvider_, securityProvider_, user_, password_;
    bool gateway_ = false, passwordEncryption_ = false;
    int packetSize_ = 0, enableQuotedIdentifiers_ = 0, apiCheck_ = 1;
    long loginTimeout_ = 15;
};

// ---------------------------------------------------------------------------------------------- statement

// A named parameter of a catalog procedure's RPC: text (at most 100 bytes) or an integer; none sends NULL.
struct SybRpcArg {
    const char* name;
    std::optional<std::string> value;
    bool integer = false;
};

class SybStatement : public BaseStatement {
public:
    explicit SybStatement(BaseConnection* conn);
    ~SybStatement() override;

    KaStatus prepareCompile(BaseSqlString& sql) override;
    KaStatus bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) override;
    KaStatus executePreparedStmt() override;
    // Rows are read forward only (a server cursor, or the rows as they come).
    SQLULEN cursorTypeOffered(SQLULEN) override { return SQL_CURSOR_FORWARD_ONLY; }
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

    const std::string& statementId() const { return id_; }
    bool usesCursor() const { return useCursor_; }
    bool preparedOnServer() const { return dynamicPrepared_; }
    bool sentAsRpc() const { return sendAsRpc_; }
    // Results not yet read on a command without a cursor: the connection is busy with them.
    bool holdsUnreadResults() const { return cmd_ && hasRows_ && !rowsEnded_ && !useCursor_; }
    // Results of a command without a cursor still to be read on `on` (rows, later results of a batch, or an early
    // execution's results kept for the execute that follows): the end of a transaction discards them.
    bool holdsLinkResults(CS_CONNECTION* on) const {
        return cmd_ && !useCursor_ && link() == on && ((hasRows_ && !rowsEnded_) || resultsPending_ || moreToRead_);
    }
    // The connection the statement's commands run on: its own one, or the main one.
    CS_CONNECTION* link() const;
    // The asynchronous send of the statement's command has ended (the completion callback), with `status`.
    void sendEnded(CS_RETCODE status) { asyncEnded_ = true, asyncStatus_ = status; }
    // Sent asynchronously and its end not yet taken by the statement: the link is busy with it.
    bool sendInFlight() const { return (asyncPending_ || asyncPrepare_) && !asyncEnded_; }
    // Gives a connection of the statement's own back to the connection's spares (its command is dropped).
    void releaseStatementConnection();
    // The connection is going: the statement drops its command and own connection now and touches it no more.
    void detach();

private:
    SybConnection& conn() const { return *static_cast<SybConnection*>(connection()); }
    KaStatus ensureCommand();
    void dropCommand();
    // Builds the command and sends it; on any failure the command is given up (see buildAndSend).
    KaStatus sendCommand();
    // The command of the statement's next execution: language, RPC, cursor or dynamic execute, its parameters
    // attached, sent (only started, for an asynchronous statement).
    KaStatus buildAndSend();
    KaStatus readResults();
    // A command sent asynchronously: its results once ct_poll reports its end, else still executing.
    KaStatus pollAsync();
    // Sends the command, under the network I/O `netio` when the statement is asynchronous (CS_PENDING then).
    CS_RETCODE sendMaybeAsync(CS_INT netio);
    // Asks ct_poll, waiting at most `ms`, whether the asynchronous send has ended: 1 ended, 0 not yet (the
    // framework is told that the statement is still executing), -1 failed (the error posted).
    int pollSend(CS_INT ms);
    // Only one statement of a connection's link runs asynchronously at a time: while another one's send has not
    // ended (its end is looked for once), true, and the framework is told that this one is still executing.
    bool waitForOtherSend();
    // The results of the dynamic prepare sent: the fallback to direct execution, the parameters described.
    KaStatus readPrepareResults();
    KaStatus describeCurrent();
    // The name the server gives column `item` of the current result.
    std::string resultColumnName(int item) const;
    KaStatus probeColumns();
    KaStatus readReturnStatus();
    // The OUTPUT parameters of a procedure (a CS_PARAM_RESULT): each value into the application's buffer of the
    // next output or input/output marker.
    KaStatus readOutputParams();
    void discardResults();
    // Reads the rest of the statement's results through (nothing once its reading has failed, ended or been
    // cancelled): rows and output parameters are passed over, a return status is read, so it still reaches a
    // return-status marker. KA_FAIL when errors were posted.
    KaStatus trashResults();
    // A reading that an attention ended (ct_results answered CS_CANCELED): KA_FAIL, cancelled.
    KaStatus readingCancelled();
    // A procedure call sent as an RPC: its PRINT and RAISERROR messages posted from position `from` on pass the
    // connection's status settings (a RAISERROR kept, made a warning or dropped; a PRINT kept, made an error or
    // dropped).
    void applyMessageStatus(std::size_t from);
    // With RaiseErrorPositionBehavior or PrintPositionBehavior 1, a procedure call's messages come before its
    // rows: true when such messages were posted in this call, the row result then waiting for the next one.
    bool messagesComeFirst();
    // With RaiseErrorPositionBehavior or PrintPositionBehavior 2, the messages of those kinds that came before a
    // procedure call's rows are held until the rows end: the call that moves past them (SQLMoreResults) gives
    // them first.
    void holdUntilRowsEnd();
    // Closes and deallocates the statement's open cursor.
    void closeCursor();
    KaStatus runCatalogRpc(const char* procedure, const std::vector<SybRpcArg>& args);
    // Rows of the type information the driver does not offer: the national character types, a row without a
    // data type, and the "float" row of data type 8.
    bool skippedTypeRow();
    // The type name of the current type-information row as the server sent it (right-trimmed).
    std::string serverTypeName();
    KaStatus attachParams();
    // The name marker p goes by on the server: the one the application gave its parameter (SQL_DESC_NAME of the
    // implementation descriptor, "@" put before it when it has none), else "@0001" for marker 1 and so on.
    std::string markerName(int p);
    // Refuses names given to parameters that are no names ("@a b", "@x;drop ...") or name two markers alike.
    KaStatus checkMarkerNames();
    // Before prepare and execute: with the direct select method a statement that finds another one busy gets a
    // connection of its own; with the cursor method that is error 1220.
    KaStatus acquireStatementConnection();

    CS_COMMAND* cmd_ = nullptr;
    CS_CONNECTION* own_ = nullptr;  // a connection of the statement's own (direct select method)
    bool detached_ = false;
    bool asyncPending_ = false;  // sent under deferred I/O, its end not yet reported
    bool asyncPrepare_ = false;  // the dynamic prepare sent asynchronously, its end not yet reported
    bool prepareCancelled_ = false;  // ... and SQLCancel stopped it: the prepare called again answers HY008
    std::size_t prepareMark_ = 0;    // the messages posted before the dynamic prepare was sent
    bool asyncEnded_ = false;        // the completion callback reported the send's end, not yet taken
    CS_RETCODE asyncStatus_ = CS_SUCCEED;  // ... and its status
    std::string id_;
    std::string text_;              // the statement as sent
    int markers_ = 0;
    bool useCursor_ = false, cursorOpen_ = false;
    bool executeDirect_ = false, dynamicPrepared_ = false;
    bool sendAsRpc_ = false, returnStatusMarker_ = false, substitute_ = false;
    bool catalog_ = false;
    bool typeInfo_ = false;  // the catalog call is SQLGetTypeInfo
    bool floatListed_ = false;  // ... and it has given the float row of data type 6
    bool ansiNullOff_ = false;  // SQLStatistics turned ANSINULL off on the statement's connection
    // Turns ANSINULL on again after a statistics call (its rows read, or the statement closed).
    void restoreAnsiNull();
    bool executed_ = false;
    bool directLong_ = false;      // a prepared statement run directly for its long values
    std::string rpcName_;
    bool hasRows_ = false;          // the current result is a row result being read
    bool rowsHeld_ = false;         // ... reported by the next SQLMoreResults, after the messages ahead of it
    SybHeldMessages rowsEndHeld_;   // messages given once the current result's rows end (position setting 2)
    std::size_t callStart_ = 0;     // the messages on the thread's list when the current call began
    bool rowsEnded_ = false;        // ... and its rows have all been read
    bool resultsPending_ = false;   // more results may follow
    CS_RETCODE lastResults_ = CS_END_RESULTS;  // what ct_results last answered on the statement's command
    bool moreToRead_ = false;
    SQLLEN rowCount_ = -1;
    CS_INT returnStatus_ = 0;       // the last return status read
    int nextLongColumn_ = 0;        // the first long column not yet read for the current row
    // Rows a ct_fetch read into the bound columns' arrays, and the current one among them.
    std::size_t rowsInBatch_ = 0, rowInBatch_ = 0;
    // Makes row rowInBatch_ of the batch the current row (a type-information row the driver does not offer is
    // passed over).
    KaStatus takeRow(bool& found);
    int firstLongColumn_ = 0;
};

// The setup key table.
extern const SetupInfo kSybSetupKeys[24];

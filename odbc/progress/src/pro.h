// The PROGRESS driver's classes on the framework: the client-call objects that are the only road into the
// PROGRESS SQL client, the client statement and descriptor area, the connection (keys, database list, server
// and database connects, qualifier switch, information answers) and the statement (prepare with its rewrites,
// describe, parameters, open, fetch, column data, catalog functions).
//
// Locking: the client's current context, its status block and the messages of its last call belong to the
// calling thread, so "make the context current, call, read its messages" needs no lock of the driver's: a call
// never runs in another thread's context or reads another call's messages. The one thing connections share is
// the process-wide pool of free client statement ids, guarded by proDriverLock.
#pragma once

#include <shell/shell.h>

#include <prosql/prosql.h>

#include "prorewrite.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ProConnection;
class ProStatement;

// The lock of the pool of free client statement ids, shared by every connection. Client calls run without
// it: the client's current context, status block and messages are the calling thread's own and each context
// takes its own lock, so a call waiting in the server for another connection's write lock holds up no other
// connection.
std::recursive_mutex& proDriverLock();

// ---------------------------------------------------------------------------------------------- client calls

// One call into the client with the status block the client reports to.
class ProClientCall {
public:
    virtual ~ProClientCall() = default;
    // Makes `context` current (when given), registers the status block, runs the call and posts the client's
    // messages: KA_OK, or KA_FAIL with the errors posted. The SQLCODE stays readable afterwards.
    KaStatus execute(prosql_context* context);
    std::int32_t sqlcode = 0;
    char sqlstate[6] = {};

protected:
    virtual std::int32_t invoke() = 0;
};

// A client descriptor area: n entries with their indicators and (after allocBuffers) their data buffers.
class ProSqlda {
public:
    explicit ProSqlda(int n);
    ProSqlda(const ProSqlda&) = delete;
    ProSqlda& operator=(const ProSqlda&) = delete;
    // A data buffer for every entry, sized by its type; false (message 1201 posted) for an unknown type.
    bool allocBuffers();
    void freeBuffers();
    // A buffer of `size` bytes for one entry.
    void setBuffer(int i, std::size_t size);
    prosql_da* area() { return &da_; }
    prosql_var& var(int i) { return vars_[static_cast<std::size_t>(i)]; }
    std::int32_t indicator(int i) const { return indicators_[static_cast<std::size_t>(i)]; }
    void setIndicator(int i, std::int32_t v) { indicators_[static_cast<std::size_t>(i)] = v; }
    char* data(int i) { return buffers_[static_cast<std::size_t>(i)].data(); }
    std::size_t size() const { return vars_.size(); }

private:
    std::vector<prosql_var> vars_;
    std::vector<prosql_var*> pointers_;
    std::vector<std::int32_t> indicators_;
    std::vector<std::vector<char>> buffers_;
    prosql_da da_{};
};

// A client statement: its id (null when not prepared) and whether its cursor is open.
class ProCursor {
public:
    // Takes a free id from the process-wide pool (or none: the client allocates one at prepare).
    void take();
    // Prepares a text, with its status (the text as the client gets it: one outer pair of parentheses dropped).
    KaStatus prepare(const std::string& text);
    KaStatus open(ProSqlda* params, bool hasColumns, bool& noData);
    KaStatus fetch(ProSqlda& columns, bool& end);
    // Fetches row `row` (from 1): state 0 fetched, 1 deleted, 3 no such row.
    KaStatus fetchAbsolute(ProSqlda& columns, std::int32_t row, int& state, bool check);
    KaStatus close();
    // Drops the statement and gives its id back to the pool.
    KaStatus drop();
    // Forgets the statement after a transaction ended (the id goes back to the pool).
    void forget();

    prosql_stmt* id = nullptr;
    bool isOpen = false;
    prosql_context* context = nullptr;
};

// Runs a driver-made query (server version, catalog): every row of its first `columns` columns as text
// (nullopt for NULL). A failure leaves the posted errors and returns KA_FAIL.
KaStatus proRunQuery(prosql_context* context, const std::string& text, int columns,
                     std::vector<std::vector<std::optional<std::string>>>& rows);

// ---------------------------------------------------------------------------------------------- connection

class ProConnection : public BaseConnection {
public:
    explicit ProConnection(BaseEnv* env);
    ~ProConnection() override;

    KaStatus allocStatement(BaseStatement** out) override;
    void getDllName(char* out, std::size_t size) override;
    KaStatus connectInit(KaValueParser& parser) override;
    KaStatus connectLogon() override;
    KaStatus setToAllocatedState() override;
    KaStatus connectLogonDialogStart(SQLHWND window, SQLUSMALLINT completion, KaValueParser& parser) override;
    void getDriverResourceStr(unsigned id, char* out, std::size_t size) override;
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
    // dialog; a logon dialog the user cancelled ends the call with SQL_NO_DATA and no diagnostic.
    SQLRETURN SQLDriverConnectA(SQLHWND window, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out, SQLSMALLINT outMax,
                                SQLSMALLINT* outLen, SQLUSMALLINT completion) override;
    // What the connect lacks: 0 nothing; else the driver message naming it (1204, 1214, 1205, 1206, 1213, 1207,
    // 1209), or 6013 (the framework's) for a user or password that SecurityRequired or PasswordRequired asks for.
    unsigned missingInformation() const;
    // Writes the values a connect used into the output connection string (short keys).
    void writeBackValues(KaValueParser& parser) const;

    // The logon dialog's road: values the user gave replace the connection's, then the connect runs.
    KaStatus finishLogon();
    // Runs the logon dialog (template 1); KA_OK when it connected.
    KaStatus runLogonDialog(SQLHWND window);

    // Commits (0) or rolls back (other) in the connection's context; every statement is reset afterwards.
    KaStatus endTran(int type);
    // The server's version text ("" when it cannot be read), read each time it is asked for.
    std::string serverVersion();
    bool oldServer();
    // The name reported for the current database: the logical name, else the first list element.
    std::string currentQualifier() const;

    prosql_context* context() const { return context_; }
    // The statement list is changed and walked under the connection's list lock: statements of one connection
    // are allocated and freed on any thread.
    void addProStatement(ProStatement* s) {
        std::lock_guard g(statementsLock_);
        statements_.push_back(s);
    }
    void removeProStatement(ProStatement* s) {
        std::lock_guard g(statementsLock_);
        std::erase(statements_, s);
    }
    ProSettings settings;
    // The connection's type table: kProTypes, case-sensitive with ANSI SQL compliance.
    std::array<KaTypeInfoRow, 6> types{};
    std::vector<std::string> databases;  // element 0 the primary database (at most 5)
    std::string logicalName;
    std::string user, password;
    bool valueWasFound = false;  // a key the connect needs was given empty
    bool isolationSetByApplication = false;
    bool transactionPending = false;
    int defaultIsolation = 1;

private:
    KaStatus connectServer();
    KaStatus connectDatabases();
    KaStatus disconnectDatabases();
    KaStatus switchQualifier(const std::string& name);

    prosql_context* context_ = nullptr;
    bool serverConnected_ = false;
    bool completing_ = false;      // SQLDriverConnect with a window and SQL_DRIVER_COMPLETE(_REQUIRED)
    bool inLogonDialog_ = false;   // connectLogon called by the dialog's OK
    bool logonCancelled_ = false;
    std::recursive_mutex statementsLock_;
    std::vector<ProStatement*> statements_;
    std::vector<bool> connectedDatabases_;  // by list position
};

// ---------------------------------------------------------------------------------------------- statement

class ProStatement : public BaseStatement {
public:
    explicit ProStatement(BaseConnection* conn);
    ~ProStatement() override;

    KaStatus prepareCompile(BaseSqlString& sql) override;
    KaStatus executePreparedStmt() override;
    void cancelServerOp() override;
    void endServerCancel() override;
    KaStatus doDescrParam(int param, SQLSMALLINT& sqlType, SQLULEN& size, SQLSMALLINT& digits,
                          SQLSMALLINT& nullable) override;
    KaStatus calcNumResultCols() override;
    KaStatus bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) override;
    KaStatus fetchRow(bool& found) override;
    // A row the deleted-row check finds is reported SQL_ROW_DELETED (reportRowState).
    KaStatus fetchRandomRow(SQLLEN row, bool& found, SQLSMALLINT orientation) override;
    // SQLSetPos fetches its row again with the deleted-row check of old servers, CheckDeletedRows or not.
    KaStatus setPosition(SQLSETPOSIROW row) override;
    KaStatus getData(int col, SQLSMALLINT cType, BaseOutString& out) override;
    KaStatus rowCount(SQLLEN& count) override;
    KaStatus setToPreparedState() override;
    KaStatus setToAllocatedState(int option) override;
    const char* getDriverCursorName() override;
    KaStatus setStmtOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) override;
    KaStatus setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowset) override;

    KaStatus executeTables(const BaseInString& tableTypes) override;
    KaStatus executeColumns() override;
    KaStatus executeStatistics(SQLUSMALLINT unique) override;

    // After the connection's transaction ended: the client statement and the column area are forgotten.
    void resetAfterTransaction();

private:
    ProConnection& conn() const { return *static_cast<ProConnection*>(connection()); }
    // Prepares the kept text with the client: ids, column area, description, parameter area, cursor name.
    KaStatus prepareWithClient();
    KaStatus describeColumns();
    void fillImplementationRows();
    // The requested qualifier when it is one of the connection's databases (or none was given); false when
    // the result must be empty.
    bool qualifierPrefix(std::string& prefix, std::string& reported) const;
    void servedEmpty(int function);
    void serveMatching(std::unique_ptr<KaFrameworkResult> r);

    std::unique_ptr<ProSqlda> columns_, params_;
    ProCursor cursor_;
    char cursorName_[33] = {};
    std::string text_;                     // the text as prepared (after the driver's rewrites)
    bool prepared_ = false;                // text_ holds a statement
    bool forgotten_ = false;               // a transaction end forgot the client statement
    bool cursorLost_ = false;              // ... while its cursor was open
    bool noData_ = false;                  // the last open reported no data
    bool inSetPos_ = false;                // fetchRandomRow runs for SQLSetPos
    std::vector<std::string> pieces_;      // long values given in pieces, by parameter
};

// The setup key table and the type table.
extern const SetupInfo kProSetupKeys[21];
extern const KaTypeInfoRow kProTypes[6];

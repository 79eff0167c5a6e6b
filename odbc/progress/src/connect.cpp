// ProConnection: the keys, the database list, the server and database connects, disconnecting, the qualifier
// switch, transactions, the logon-dialog decision and the information answers.
#include "pro.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// These are per-task data slots. Each holds a pointer-sized integer, not a real pointer: a count
// of connections, and a flag for the server connect.
constexpr int kSlotConnections = 13;  // live ProConnection objects of the task
constexpr int kSlotServer = 14;       // set after a successful server connect

std::intptr_t taskSlot(int slot) { return reinterpret_cast<std::intptr_t>(mdsGetPerTaskData(slot)); }
void setTaskSlot(int slot, std::intptr_t v) { mdsSetPerTaskData(slot, reinterpret_cast<void*>(v)); }

struct ProServerConnectCall : ProClientCall {
    const std::string& options;
    explicit ProServerConnectCall(const std::string& o) : options(o) {}
    // The options string is the only non-zero argument; it comes from proServerOptions.
    std::int32_t invoke() override { return prosql_server_connect(0, 0, options.c_str(), 0); }
};
struct ProDbConnectCall : ProClientCall {
    const std::string& options;
    explicit ProDbConnectCall(const std::string& o) : options(o) {}
    std::int32_t invoke() override { return prosql_db_connect(options.c_str()); }
};
struct ProDbDisconnectCall : ProClientCall {
    const std::string& name;
    explicit ProDbDisconnectCall(const std::string& n) : name(n) {}
    std::int32_t invoke() override { return prosql_db_disconnect(name.c_str()); }
};
struct ProEndTranCall : ProClientCall {
    int type;
    explicit ProEndTranCall(int t) : type(t) {}
    std::int32_t invoke() override { return type == 0 ? prosql_commit() : prosql_rollback(); }
};
struct ProServerCloseCall : ProClientCall {
    std::int32_t invoke() override { return prosql_server_close(0); }
};

KaStatus failWith(unsigned message) {
    addOdbcError(kaErrGeneral, message);
    return KA_FAIL;
}

// Only space, tab, newline and carriage return count as blanks.
bool hasBlank(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

ProConnection::ProConnection(BaseEnv* env) : BaseConnection(env) {
    describedBytesPerCharacter = 4;  // the server describes a character column by the room of its UTF-8 text
    identifierQuote.assign(1, '"');
    setSetupKeyTable(kProSetupKeys, sizeof kProSetupKeys / sizeof kProSetupKeys[0]);
    setTypeTable(kProTypes, sizeof kProTypes / sizeof kProTypes[0]);
}

// When this is the last live connection (count 1 before the decrement), the server flag is
// cleared. The password is overwritten with zeros before its storage is freed.
ProConnection::~ProConnection() {
    setToAllocatedState();
    if (taskSlot(kSlotConnections) == 1 && taskSlot(kSlotServer)) setTaskSlot(kSlotServer, 0);
    setTaskSlot(kSlotConnections, taskSlot(kSlotConnections) - 1);
    std::fill(password.begin(), password.end(), '\0');
}

KaStatus ProConnection::initialize() {
    if (BaseConnection::initialize() != KA_OK) return KA_FAIL;
    // The connection count rises only after the base initialize succeeds.
    setTaskSlot(kSlotConnections, taskSlot(kSlotConnections) + 1);
    return KA_OK;
}

KaStatus ProConnection::allocStatement(BaseStatement** out) { return shellAllocStatement(this, out); }
void ProConnection::getDllName(char* out, std::size_t size) { shellGetDllName(out, size); }
void ProConnection::getDriverResourceStr(unsigned id, char* out, std::size_t size) {
    loadDriverString(out, size, static_cast<unsigned short>(id));
}

// The listed functions are reported unsupported with success. Every other function is decided by
// the base connection.
KaStatus ProConnection::isFunctionSupported(SQLUSMALLINT function, bool& supported) {
    switch (function) {
    case SQL_API_SQLBULKOPERATIONS: case SQL_API_SQLBROWSECONNECT: case SQL_API_SQLCOLUMNPRIVILEGES:
    case SQL_API_SQLDESCRIBEPARAM: case SQL_API_SQLFOREIGNKEYS: case SQL_API_SQLPRIMARYKEYS:
    case SQL_API_SQLPROCEDURECOLUMNS: case SQL_API_SQLPROCEDURES: case SQL_API_SQLTABLEPRIVILEGES:
    case SQL_API_SQLSPECIALCOLUMNS:  // exported, but the driver has no answer for it (HYC00)
        supported = false;
        return KA_OK;
    default: return BaseConnection::isFunctionSupported(function, supported);
    }
}

// ---------------------------------------------------------------------------------------------- keys

KaStatus ProConnection::connectInit(KaValueParser& parser) {
    // Keys are read into a local settings object that replaces settings only at the end. A
    // failure, such as a bad MaxScalarLength, leaves the earlier settings unchanged.
    ProSettings s;
    std::string v;
    bool found = false;
    // This flag becomes true when a key counted as needed is given but empty. connectLogon then
    // leaves a completing connect to the dialog.
    valueWasFound = false;
    auto read = [&](const char* shortKey, const char* longKey, const char* def, std::string& out, bool counts) {
        found = false;
        getConnectionValue(parser, shortKey, longKey, def, out, &found);
        if (counts && found && out.empty()) valueWasFound = true;
    };
    databases.clear();
    std::string primary, further;
    read("DB", "Database", "", primary, true);
    // The primary database comes first; the Databases key adds further ones after it. Warnings
    // from adding them are posted with their inserts, and the connect goes on.
    if (!primary.empty()) databases.push_back(primary);
    currentCatalog = primary;
    read("DS", "Databases", "", further, false);
    std::vector<ProWarning> warnings;
    proAddDatabases(databases, further, warnings);
    for (const ProWarning& w : warnings) addOdbcWarning(kaErrWarning, w.id) << w.insert;
    read("OIDP", "OIDProtocol", "TCP", s.oidProtocol, true);
    read("OIDS", "OIDService", "", s.oidService, true);
    read("OIDH", "OIDHost", "", s.oidHost, true);
    read("OIDO", "OIDOptions", "", s.oidOptions, false);
    read("DBAM", "DBAccessMode", "Direct", v, true);
    // Any access mode other than Direct (compared case-insensitively), such as "Via Server",
    // selects the server route.
    s.viaServer = strCompareCi(v, "Direct") != 0;
    // Protocol and service count as needed only via a server; path and OS count only for direct
    // access.
    read("DBPR", "DBProtocol", "TCP", s.dbProtocol, s.viaServer);
    read("DBS", "DBService", "", s.dbService, s.viaServer);
    read("DBH", "DBHost", "", s.dbHost, false);
    read("DBPA", "DBPath", "", s.dbPath, !s.viaServer);
    read("DBOS", "DatabaseOS", "", s.databaseOS, !s.viaServer);
    read("DBO", "DBOptions", "", s.dbOptions, false);
    read("ASC", "AnsiSQLCompliance", "0", v, false), s.ansi = proOnUnlessZero(v);
    read("GST", "GSTransaction", "0", v, false), s.gst = proOnUnlessZero(v);
    read("UIND", "UseInternationalDate", "0", v, false), s.intlDate = proOnUnlessZero(v);
    // The default isolation is set here only when the application has not set SQL_TXN_ISOLATION.
    // GST forces 1 whatever the text is; for example, text SQL_TXN_REPEATABLE_READ with GST off
    // gives 2.
    if (!isolationSetByApplication) {
        read("DIL", "DefaultIsolationLevel", "SQL_TXN_READ_UNCOMMITTED", s.isolationText, false);
        defaultIsolation = s.gst || s.isolationText == "SQL_TXN_READ_UNCOMMITTED" ? 1 : 2;
    }
    read("SR", "SecurityRequired", "1", v, false), s.securityRequired = proOnlyOne(v);
    // PasswordRequired counts only when SecurityRequired is also on.
    read("PR", "PasswordRequired", "0", v, false), s.passwordRequired = s.securityRequired && proOnlyOne(v);
    read("VK", "VerifyKeywords", "1", v, false), s.verifyKeywords = proOnlyOne(v);
    read("MSL", "MaxScalarLength", "100", v, false);
    {
        char* end = nullptr;
        unsigned long n = std::strtoul(v.c_str(), &end, 10);
        // Rejects an empty value, any trailing character, a leading minus (which strtoul would
        // wrap) and anything above 32 bits. For example, "100" gives 100, while "12a" stops at 'a'
        // and fails.
        if (v.empty() || !end || *end != '\0' || n > 0xFFFFFFFFul || v[0] == '-') {
            addOdbcError(kaErrGeneral, 1216) << "MaxScalarLength" << v;
            return KA_FAIL;
        }
        s.maxScalarLength = static_cast<std::uint32_t>(n);
    }
    read("CDR", "CheckDeletedRows", "0", v, false), s.checkDeletedRows = proOnUnlessZero(v);
    read("AHI", "AllowHyphenatedIdentifiers", "1", v, false), s.hyphenated = proOnlyOne(v);
    read("RASTC", "ReportActualSqlTxnCapable", "0", v, false), s.reportTxnCapable = proOnUnlessZero(v);
    read("UNCOC", "UseNativeCurrentOfCursor", "0", v, false), s.nativeCurrentOfCursor = proOnUnlessZero(v);
    read("UID", "LogonID", "", user, false);
    read("PWD", "Password", "", password, false);
    settings = s;
    // With ANSI SQL compliance names and texts compare with case: the one table, its case column set by the flag.
    std::copy(std::begin(kProTypes), std::end(kProTypes), types.begin());
    for (KaTypeInfoRow& row : types) row.caseSensitive = s.ansi ? 1 : 0;
    setTypeTable(types.data(), types.size());
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- connect

KaStatus ProConnection::connectServer() {
    const ProSettings& s = settings;
    // The checks run in the same order, with the same codes, as missingInformation, so the first
    // missing item is the one reported.
    if (s.oidProtocol.empty()) return failWith(1214);
    if (s.oidService.empty()) return failWith(1205);
    if (s.oidHost.empty()) return failWith(1206);
    std::string options = proServerOptions(s);
    // the context the connect makes current is this thread's
    prosql_set_context(nullptr);
    ProServerConnectCall call(options);
    if (call.execute(nullptr) != KA_OK) return KA_FAIL;
    // The connection keeps the context the client made current during the connect; all later calls
    // pass it.
    context_ = prosql_get_context();
    if (!context_) return failWith(1203);
    // a cancel holds until the end of the function it reached, even one made before its statement started (the
    // statements' SQLCancel)
    prosql_cancel_reset(context_);
    serverConnected_ = true;
    // The task flag is set only after the connect, the context and the cancel reset have all
    // succeeded.
    setTaskSlot(kSlotServer, 1);
    return KA_OK;
}

KaStatus ProConnection::connectDatabases() {
    const ProSettings& s = settings;
    if (s.viaServer) {
        if (s.dbProtocol.empty()) return failWith(1213);
        if (s.dbService.empty()) return failWith(1207);
    } else if (s.dbPath.empty()) {
        return failWith(1209);
    }
    if (databases.empty()) return failWith(1204);
    // User and password are words of the option string: a blank would start another client option.
    if (hasBlank(user) || hasBlank(password)) return failWith(1215);
    // Each name is written into a fixed slot of the option string, one wider than the longest
    // name. For example, "sports" and "inventory" give a width of 10.
    std::size_t width = 0;
    for (const std::string& d : databases) width = std::max(width, d.size());
    ++width;
    std::size_t slot = 0;
    std::string options = proDatabaseOptions(s, width, user, password, slot);
    logicalName = proLogicalName(s.dbOptions);
    BaseErrorList* list = KaErrorKeeper::current();
    bool any = false;
    connectedDatabases_.assign(databases.size(), false);
    for (std::size_t i = 0; i < databases.size(); ++i) {
        // The cut name is stored back, so disconnect, qualifier switches and written-back values
        // all use it.
        databases[i] = proCutAtPoint(databases[i]);
        std::string text = proFillNameSlot(options, slot, width, databases[i]);
        ProDbConnectCall call(text);
        KaStatus st = call.execute(context_);
        // The filled text and the template are zeroed once used, since both carry the password.
        std::fill(text.begin(), text.end(), '\0');
        if (st != KA_OK) {
            // A failure on the primary database fails the connect. A failure on a further database
            // only skips that one.
            if (i == 0) {
                std::fill(options.begin(), options.end(), '\0');
                return KA_FAIL;
            }
            continue;  // the further database's errors stay posted
        }
        connectedDatabases_[i] = true;
        any = true;
    }
    std::fill(options.begin(), options.end(), '\0');
    // the list names the databases the connection has: a further one that did not connect leaves it
    for (std::size_t i = databases.size(); i-- > 1;)
        if (!connectedDatabases_[i]) {
            // The loop walks backwards so an erase does not shift indexes still to visit. It stops
            // before index 0, since a failed primary has already returned.
            databases.erase(databases.begin() + static_cast<std::ptrdiff_t>(i));
            connectedDatabases_.erase(connectedDatabases_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    // Every diagnostic posted so far on this list is turned into a warning and gets flag bit 0, so
    // the connect reports success with warnings.
    if (any && list)
        for (BaseError* e = list->getFirstNode(); e; e = list->getNextNode(e)) {
            e->flags |= 1u;
            e->setWarning(true);  // a further database that failed does not fail the connect
        }
    currentCatalog = databases.front();
    return KA_OK;
}

// Returns the first missing item's message code, or 0. Unlike connectServer, it checks the
// database list first. 6013 covers a missing user or password.
unsigned ProConnection::missingInformation() const {
    const ProSettings& s = settings;
    if (databases.empty()) return 1204;
    if (s.oidProtocol.empty()) return 1214;
    if (s.oidService.empty()) return 1205;
    if (s.oidHost.empty()) return 1206;
    if (s.viaServer && s.dbProtocol.empty()) return 1213;
    if (s.viaServer && s.dbService.empty()) return 1207;
    if (!s.viaServer && s.dbPath.empty()) return 1209;
    if ((s.securityRequired && user.empty()) || (s.passwordRequired && password.empty())) return 6013;
    return 0;
}

SQLRETURN ProConnection::SQLDriverConnectA(SQLHWND window, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out,
                                           SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT completion) {
    // Completion is in play only with a window and a COMPLETE or COMPLETE_REQUIRED request; PROMPT
    // and NOPROMPT never set it.
    completing_ = window != nullptr && (completion == SQL_DRIVER_COMPLETE || completion == SQL_DRIVER_COMPLETE_REQUIRED);
    logonCancelled_ = false;
    SQLRETURN rc = BaseConnection::SQLDriverConnectA(window, in, inLen, out, outMax, outLen, completion);
    completing_ = false;
    // An error caused by cancelling the logon dialog becomes SQL_NO_DATA.
    return rc == SQL_ERROR && logonCancelled_ ? SQL_NO_DATA : rc;
}

KaStatus ProConnection::connectLogon() {
    if (!inLogonDialog_) {
        // Without the dialog missing information fails the connect (what is missing, then 6013); completing
        // with a window, missing information or a needed key given empty is asked for in the dialog, which the
        // framework runs next.
        unsigned missing = missingInformation();
        // When completing, it fails without posting anything, so the framework runs the dialog to
        // ask for the missing values.
        if (completing_ && (missing || valueWasFound)) return KA_FAIL;
        if (missing) {
            // The specific reason is posted first, then 6013. When 6013 is itself the reason, it
            // is posted only once.
            if (missing != 6013) addOdbcError(kaErrGeneral, missing);
            addOdbcError(kaErrGeneral, 6013);
            return KA_FAIL;
        }
    }
    prosql_set_context(nullptr);
    if (connectServer() != KA_OK || connectDatabases() != KA_OK) return KA_FAIL;
    // The values used are written back so the connection string returned to the application
    // reflects them.
    writeBackValues(attributes);
    return KA_OK;
}

KaStatus ProConnection::disconnectDatabases() {
    // Both vectors bound the loop. Index 0 is disconnected by the logical name from DBOptions when
    // one was given.
    for (std::size_t i = 0; i < databases.size() && i < connectedDatabases_.size(); ++i) {
        if (!connectedDatabases_[i]) continue;  // a database that did not connect has nothing to end
        std::string name = i == 0 && !logicalName.empty() ? logicalName : databases[i];
        ProDbDisconnectCall call(name);
        // The loop stops at the first failure and leaves connectedDatabases_ as it was.
        if (call.execute(context_) != KA_OK) return KA_FAIL;
    }
    connectedDatabases_.clear();
    return KA_OK;
}

// Any failing step returns at once, leaving context_ and serverConnected_ set as they were.
KaStatus ProConnection::setToAllocatedState() {
    if (serverConnected_ && context_) {
        // statements first: their client statements belong to this context
        if (endTran(0) != KA_OK) return KA_FAIL;
        if (disconnectDatabases() != KA_OK) return KA_FAIL;
        ProServerCloseCall close;
        if (close.execute(context_) != KA_OK) return KA_FAIL;
    }
    context_ = nullptr;
    serverConnected_ = false;
    logicalName.clear();
    return KA_OK;
}

// With no context there is nothing to end. Otherwise every statement is reset under the statements
// lock, even when the commit or rollback fails, and the pending flag is cleared.
KaStatus ProConnection::endTran(int type) {
    if (!context_) return KA_OK;
    ProEndTranCall call(type);
    KaStatus st = call.execute(context_);
    std::lock_guard g(statementsLock_);
    for (ProStatement* s : statements_) s->resetAfterTransaction();
    transactionPending = false;
    return st;
}

KaStatus ProConnection::endTransaction(SQLUSMALLINT completion) {
    // Any completion other than SQL_COMMIT rolls back.
    return endTran(completion == SQL_COMMIT ? 0 : 1);
}

// ---------------------------------------------------------------------------------------------- options

std::string ProConnection::currentQualifier() const {
    // The logical name from DBOptions, when set, takes priority over the primary database name.
    if (!logicalName.empty()) return logicalName;
    return databases.empty() ? std::string() : databases.front();
}

KaStatus ProConnection::getConnectOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen,
                                         bool& handled) {
    if (option != SQL_CURRENT_QUALIFIER) return BaseConnection::getConnectOption(option, value, bufLen, outLen, handled);
    handled = true;
    std::string q = currentQualifier();
    // The value is copied only into a positive-sized buffer. outLen always gets the full length,
    // so the caller can detect truncation.
    if (value && bufLen > 0) BUTSTCPY(static_cast<char*>(value), static_cast<std::size_t>(bufLen), q.c_str());
    if (outLen) *outLen = static_cast<SQLINTEGER>(q.size());
    return KA_OK;
}

KaStatus ProConnection::setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) {
    // This is recorded even when the base rejects the option, so a later connectInit keeps the
    // application's isolation.
    if (option == SQL_TXN_ISOLATION) isolationSetByApplication = true;
    // Before connecting, the qualifier goes to the base like any other option.
    if (option == SQL_CURRENT_QUALIFIER && isConnected()) {
        const char* text = reinterpret_cast<const char*>(value);
        // SQL_NTS or a negative length means NUL-terminated text; otherwise exactly extra bytes
        // are taken. A null pointer gives an empty name.
        std::string name = text ? (extra == SQL_NTS || extra < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(extra)))
                                : std::string();
        if (switchQualifier(name) != KA_OK) return KA_FAIL;
        currentCatalog = databases.front();
        return KA_OK;
    }
    return BaseConnection::setConnectOption(option, value, extra);
}

KaStatus ProConnection::switchQualifier(const std::string& name) {
    // Names match case-insensitively. An unknown name fails with a null-pointer-kind error and
    // changes nothing.
    auto it = std::find_if(databases.begin(), databases.end(), [&](const std::string& d) { return strCompareCi(d, name) == 0; });
    if (it == databases.end()) {
        addOdbcError(kaErrNullPointer);
        return KA_FAIL;
    }
    if (it == databases.begin()) return KA_OK;
    // The pending flag is read before endTran clears it. Warning 1212 then tells the application
    // that switching committed open work.
    bool pending = transactionPending;
    if (endTran(0) != KA_OK) return KA_FAIL;
    if (pending) addOdbcWarning(kaErrWarning, 1212);
    if (disconnectDatabases() != KA_OK) return KA_FAIL;
    std::string chosen = *it;
    // The chosen name moves to the front and every database reconnects with it as primary. For
    // example, switching [a,b,c] to c gives [c,a,b].
    databases.erase(it);
    databases.insert(databases.begin(), chosen);
    currentCatalog = chosen;
    return connectDatabases();
}

// ---------------------------------------------------------------------------------------------- dialog

KaStatus ProConnection::connectLogonDialogStart(SQLHWND window, SQLUSMALLINT completion, KaValueParser& parser) {
    // PROMPT comes here first; COMPLETE when connectLogon left the logon to the dialog or it failed (the keys
    // are read by then)
    if (completion == SQL_DRIVER_PROMPT && connectInit(parser) != KA_OK) return KA_FAIL;
    return runLogonDialog(window);  // the dialog's connect writes the values used back
}

// Empty values are skipped. Access mode, ASC, SR and GST are always written; AHI, RASTC and UNCOC
// are written only when they differ from their defaults.
void ProConnection::writeBackValues(KaValueParser& parser) const {
    const ProSettings& s = settings;
    auto add = [&](const char* shortKey, const std::string& value) {
        if (!value.empty()) parser.addAttribute(shortKey, value);
    };
    add("DB", databases.empty() ? std::string() : databases.front());
    add("OIDP", s.oidProtocol);
    add("OIDS", s.oidService);
    add("OIDH", s.oidHost);
    add("OIDO", s.oidOptions);
    parser.addAttribute("DBAM", s.viaServer ? "Via Server" : "Direct");
    // The protocol is written back only for access via a server.
    add("DBPR", s.viaServer ? s.dbProtocol : std::string());
    add("DBS", s.dbService);
    add("DBH", s.dbHost);
    add("DBPA", s.dbPath);
    add("DBO", s.dbOptions);
    parser.addAttribute("ASC", s.ansi ? "1" : "0");
    parser.addAttribute("SR", s.securityRequired ? "1" : "0");
    parser.addAttribute("GST", s.gst ? "1" : "0");
    if (!s.hyphenated) parser.addAttribute("AHI", "0");
    if (s.reportTxnCapable) parser.addAttribute("RASTC", "1");
    if (s.nativeCurrentOfCursor) parser.addAttribute("UNCOC", "1");
}

// ---------------------------------------------------------------------------------------------- information

std::string ProConnection::serverVersion() {
    std::vector<std::vector<std::optional<std::string>>> rows;
    BaseErrorList* list = KaErrorKeeper::current();
    // Any diagnostics the query posts beyond this count are removed on failure, so asking for the
    // version leaves no errors behind and just yields an empty string.
    std::size_t before = list ? list->count() : 0;
    if (!context_ || proRunQuery(context_, "select PROVERSION from _File", 1, rows) != KA_OK || rows.empty() ||
        !rows[0][0]) {
        while (list && list->count() > before) list->removeLast();
        return "";
    }
    return *rows[0][0];
}

bool ProConnection::oldServer() {
    std::string v = serverVersion();
    // An unknown version counts as old, as does one starting with 7. Each call runs the version
    // query again.
    return v.empty() || v[0] == '7';
}

KaStatus ProConnection::getAskedForInfo(SQLUSMALLINT type, BaseInfoValue& v, BaseInfoValType& t) {
    auto str = [&](std::string s) { v.text = std::move(s), t = kaInfoString; };
    auto num = [&](SQLUINTEGER n) { v.number = n, t = kaInfoLong; };
    auto small = [&](SQLUINTEGER n) { v.number = n, t = kaInfoShort; };
    switch (type) {
    case SQL_FETCH_DIRECTION: num(oldServer() ? 1 : 63); break;
    case SQL_DATABASE_NAME: str(currentQualifier()); break;
    case SQL_DBMS_NAME: str("PROGRESS"); break;
    case SQL_KEYWORDS: str(kProServerKeywords); break;
    case SQL_DBMS_VER: {
        std::string ver = serverVersion();
        if (ver.empty()) {
            addOdbcError(kaErrGeneral, 1203) << -1 << -1 << "";
            return KA_FAIL;
        }
        // ODBC's form ##.##.#### (major, minor, release), then the server's own text ("8.3B": 08.03.0000 8.3B)
        int major = 0, minor = 0;
        // Fields that do not parse stay 0, and the % 100 keeps two digits each. For example,
        // "10.1A" gives "10.01.0000 10.1A".
        std::sscanf(ver.c_str(), "%d.%d", &major, &minor);
        char odbc[16];
        std::snprintf(odbc, sizeof odbc, "%02d.%02d.0000 ", major % 100, minor % 100);
        str(odbc + ver);
        break;
    }
    case SQL_USER_NAME: str(user); break;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    // the client forgets its statements at a transaction's end; the driver prepares them again at their next
    // execution, so for the application they stay prepared
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: small(SQL_CB_CLOSE); break;
    case SQL_DEFAULT_TXN_ISOLATION: num(static_cast<SQLUINTEGER>(defaultIsolation)); break;
    case SQL_IDENTIFIER_CASE: small(SQL_IC_MIXED); break;
    case SQL_MAX_COLUMN_NAME_LEN: small(32); break;
    case SQL_MAX_QUALIFIER_NAME_LEN: small(40); break;
    case SQL_MAX_TABLE_NAME_LEN: small(32); break;
    case SQL_MULTIPLE_ACTIVE_TXN: str("Y"); break;
    case SQL_OUTER_JOINS: str(oldServer() ? "N" : "Y"); break;
    case SQL_SCROLL_OPTIONS: num(oldServer() ? 1 : 3); break;
    case SQL_TXN_CAPABLE: small(settings.reportTxnCapable ? 3 : 1); break;
    case SQL_NUMERIC_FUNCTIONS: num(0x184501); break;
    case SQL_STRING_FUNCTIONS: num(0x7DD8); break;
    case SQL_SYSTEM_FUNCTIONS: num(3); break;
    case SQL_TIMEDATE_FUNCTIONS: num(0x12E); break;
    case SQL_TXN_ISOLATION_OPTION: num(settings.gst ? 9 : 3); break;
    case SQL_ALTER_TABLE: num(0); break;
    case SQL_QUALIFIER_USAGE: num(0x1D); break;
    case SQL_QUOTED_IDENTIFIER_CASE: small(SQL_IC_MIXED); break;
    case SQL_SPECIAL_CHARACTERS: str("-"); break;
    case SQL_LIKE_ESCAPE_CLAUSE: str("Y"); break;
    case SQL_OJ_CAPABILITIES: num(oldServer() ? 0 : 115); break;
    case SQL_CREATE_TABLE: num(1); break;
    case SQL_CREATE_VIEW: num(3); break;
    case SQL_INDEX_KEYWORDS: num(3); break;
    case SQL_KEYSET_CURSOR_ATTRIBUTES1: num(oldServer() ? 0 : 7); break;
    case SQL_KEYSET_CURSOR_ATTRIBUTES2: {
        std::string ver = serverVersion();
        // A missing version, or one starting with 7, gives 0. Versions before 8.2A give 1, and
        // later ones give 33.
        num(ver.empty() || ver[0] == '7' ? 0 : proVersionBefore82A(ver) ? 1 : 33);
        break;
    }
    case SQL_SQL92_REVOKE: num(1); break;
    case SQL_AGGREGATE_FUNCTIONS: num(0x3F); break;
    case SQL_DDL_INDEX: num(3); break;
    case SQL_INSERT_STATEMENT: num(7); break;
    case SQL_COLLATION_SEQ: str(""); break;
    case SQL_MAX_IDENTIFIER_LEN: small(32); break;
    case SQL_QUALIFIER_TERM: str("database"); break;
    case SQL_QUALIFIER_NAME_SEPARATOR: str("."); break;
    case SQL_IDENTIFIER_QUOTE_CHAR: str("\""); break;
    // An unknown type is returned as no value, but the call still succeeds.
    default: t = kaInfoNone; break;
    }
    return KA_OK;
}

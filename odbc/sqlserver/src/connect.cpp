// SSConnection: keywords, the DB-Library login record, links and their pool, the handlers, server information
// and versions, transactions on every link (and two-phase commit through the commit service), options and the
// answers to SQLGetInfo.
#include "ss.h"
#include "sybescape.h"
#include "syblogon.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// True only when the value's first character is '1': "1" and "10" give true, while "", "0" and
// "01" give false. Every on/off keyword in connectInit is read this way.
bool beginsWithOne(const std::string& v) { return !v.empty() && v[0] == '1'; }

// Reads an optional sign and up to nine digits after any leading spaces or tabs, and ignores
// whatever follows. For example, "  -512kb" gives -512 and "1234567890" gives 123456789. It
// returns false when no digit follows the blanks and sign, as with "", "  " or "+", and then
// leaves out untouched.
bool leadingNumber(const std::string& v, long& out) {
    std::size_t i = v.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    bool neg = false;
    if (v[i] == '-' || v[i] == '+') neg = v[i++] == '-';
    std::size_t start = i;
    long n = 0;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])) && i - start < 9) n = n * 10 + (v[i++] - '0');
    if (i == start) return false;
    out = neg ? -n : n;
    return true;
}

// ---------------------------------------------------------------------------------------------- dialect tables

// The descriptions of the connection's SQL dialect that SQLGetInfo answers: the server's, and the DB2-style
// server's behind a gateway (a logon with Gateway switches the connection to it). Items 1012 to 1019 are the
// framework's own numbering: special registers (1012), the lock hint (1013), set operators (1014), the
// characters that may begin an identifier besides letters (1015, 1018) and those that may follow (1016, 1019).
constexpr SSDialectItem kServerDialect[] = {
    {SQL_KEYWORDS, kSybServerKeywords},
    {SQL_SPECIAL_CHARACTERS, "#$"},
    {1013, "HOLDLOCK"},
    {1016, "$#_0123456789"},
    {1019, "$#_0123456789"},
};
// getAskedForInfo searches the chosen table in order and answers from the first item whose type
// matches. Types that are in neither table fall through to its switch.
constexpr SSDialectItem kGatewayDialect[] = {
    {SQL_KEYWORDS, "AUDIT,BUFFERPOOL,CLUSTER,COLLECTION,CONCAT,EDITPROC,ERASE,FIELDPROC,LOCKSIZE,NUMPARTS,OBID,"
                   "OPTIMIZE,PACKAGE,PART,PLAN,PRIQTY,PROGRAM,RELEASE,SECQTY,STOGROUP,SYNONYM,TABLESPACE,VALIDPROC,"
                   "VCAT,VOLUMES"},
    {SQL_SPECIAL_CHARACTERS, "$#@"},
    {1012, "USER,CURRENT DATE,CURRENT TIME,CURRENT TIMESTAMP"},
    {1014, "EXCEPT"},
    {1015, "$#@"},
    {1018, "$#@"},
    {1016, "$#@_0123456789"},
    {1019, "$#@_0123456789"},
};

// ---------------------------------------------------------------------------------------------- handlers

// The statement whose link raised a message: its severity word.
int* severityWordOf(DBPROCESS* link) { return link ? static_cast<int*>(dbgetuserdata(link)) : nullptr; }

// DB-Library calls this for client-side errors, and it always answers INT_CANCEL. When the error
// list already holds an error, no further error is added to it.
int ssErrorHandler(DBPROCESS* link, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr) {
    // SQLECNOR is cancelled before anything is recorded, including the statement's severity word.
    if (dberr == SQLECNOR) return INT_CANCEL;
    // The severity goes into the word of the statement that owns the link, and only while the link
    // is still alive.
    if (link && !dbdead(link))
        if (int* word = severityWordOf(link)) *word = severity;
    std::string text = dberrstr ? dberrstr : "";
    // A timeout (SQLETIME) is reported even when earlier errors are present, because this check
    // comes before the hasErrors test below.
    if (dberr == SQLETIME) {
        addNativeError(103, dberr, text);
        return INT_CANCEL;
    }
    BaseErrorList* list = KaErrorKeeper::current();
    if (dberr == SQLECONN) {
        // the server's own refusal (a failed login), when it gave one, stays the reason
        if (!list || !list->hasErrors()) addNativeError(kaErrCannotConnect, dberr, text);
        return INT_CANCEL;
    }
    // SQLESMSG is skipped because the server's message arrives through ssMessageHandler, which
    // records it there.
    if ((list && list->hasErrors()) || dberr == SQLESMSG) return INT_CANCEL;
    if (dberr == SQLEPWD) {
        addOdbcError(46);
    } else if (dberr != 0 && oserr != -1) {
        addNativeError(60, dberr, text + " " + (oserrstr ? oserrstr : ""));
    } else {
        // The number falls back to the OS error when the library number is zero. The text falls
        // back to the OS string when the library gave none.
        addNativeError(60, dberr ? dberr : oserr, text.empty() && oserrstr ? oserrstr : text);
    }
    return INT_CANCEL;
}

// DB-Library calls this for each server message. The statement's severity word is reset to 0, so a
// severity left by an earlier library error does not stay attached to it. Each message becomes a
// warning or an error as ssMapServerMessage decides, or is dropped. The handler always returns 0.
int ssMessageHandler(DBPROCESS* link, DBINT number, int, int severity, char* text, char*, char*, unsigned short) {
    if (int* word = severityWordOf(link)) *word = 0;
    std::string t = text ? text : "";
    SSMessageMapping m = ssMapServerMessage(number, severity, t.empty());
    if (m.kind == SSMessageMapping::ignore) return 0;
    // A message numbered 0 is always recorded as a warning that carries the server's text,
    // whatever the mapping's kind, unless the mapping says ignore.
    if (number == 0) {
        addOdbcWarning(2, 1205) << t;
        return 0;
    }
    if (m.kind == SSMessageMapping::warning) addNativeWarning(m.index, number, t);
    else addNativeError(m.index, number, t);
    return 0;
}

// The driver's handlers are installed while any connection is logged on; the previous ones come back after the
// last one logs off.
std::mutex g_handlerLock;
// Counts the connections that have passed countLogon and not yet countLogoff. It changes only
// under g_handlerLock.
int g_loggedOn = 0;
// These hold the handlers that were installed before the first logon, so countLogoff can restore
// them.
EHANDLEFUNC g_savedErr = nullptr;
MHANDLEFUNC g_savedMsg = nullptr;

// Only the transition from 0 to 1 installs the handlers. Later logons just raise the count.
void countLogon() {
    std::lock_guard g(g_handlerLock);
    // dberrhandle and dbmsghandle return the handler they replace. That return value is what gets
    // saved here.
    if (g_loggedOn++ == 0) {
        g_savedErr = dberrhandle(&ssErrorHandler);
        g_savedMsg = dbmsghandle(&ssMessageHandler);
    }
}

// The count is only lowered when it is positive, so an unmatched logoff cannot drive it negative
// or restore the handlers twice.
void countLogoff() {
    std::lock_guard g(g_handlerLock);
    if (g_loggedOn > 0 && --g_loggedOn == 0) {
        dberrhandle(g_savedErr);
        dbmsghandle(g_savedMsg);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------- construction

SSConnection::SSConnection(BaseEnv* env) : BaseConnection(env) {
    // The number 4 is the largest count of UTF-8 bytes one character can take.
    describedBytesPerCharacter = 4;  // the server describes a character column by the room of its UTF-8 text
    identifierQuote.assign(1, '"');
    // READ COMMITTED is the isolation level reported until the application sets another.
    txnIsolation = SQL_TXN_READ_COMMITTED;
    setSetupKeyTable(kSSSetupKeys, sizeof kSSSetupKeys / sizeof kSSSetupKeys[0]);
    setTypeTable(kSybTypes, sizeof kSybTypes / sizeof kSybTypes[0]);
    // The plain server's dialect holds until connectLogon finds out whether Gateway is set.
    dialect_ = kServerDialect;
}

SSConnection::~SSConnection() {
    // statements still alive now outlive the connection's own part: they let go of it first
    for (SSStatement* s : statements_) s->detach();
    statements_.clear();
    // This closes the pooled links, the commit-service link and the login record, and also undoes
    // the handler and client-library counts.
    setToAllocatedState();
}

KaStatus SSConnection::allocStatement(BaseStatement** out) { return shellAllocStatement(this, out); }
void SSConnection::getDllName(char* out, std::size_t size) { shellGetDllName(out, size); }
void SSConnection::getDriverResourceStr(unsigned id, char* out, std::size_t size) {
    loadDriverString(out, size, static_cast<unsigned short>(id));
}
KaStatus SSConnection::isFunctionSupported(SQLUSMALLINT function, bool& supported) {
    // SQLDescribeParam and SQLBulkOperations are never offered. SQLSetPos is offered only when
    // EnableScrollableCursors turned scrollable on.
    supported = function != SQL_API_SQLDESCRIBEPARAM && function != SQL_API_SQLBULKOPERATIONS &&
                (function != SQL_API_SQLSETPOS || scrollable);
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- keywords

KaStatus SSConnection::connectInit(KaValueParser& parser) {
    std::string v;
    bool found = false;
    // Each keyword is looked up by its short name and then its long name, with the given default
    // when neither is present.
    getConnectionValue(parser, "SRVR", "ServerName", "", serverName_);
    getConnectionValue(parser, "GW", "Gateway", "0", v);
    gateway = beginsWithOne(v);
    // With Gateway set, the Database keyword is not read, and databaseName_ keeps the value it
    // already had.
    if (!gateway) getConnectionValue(parser, "DB", "Database", "", databaseName_);
    getConnectionValue(parser, "APP", "ApplicationName", "", appName_);
    getConnectionValue(parser, "WSID", "WorkstationID", "", workstation_, &found);
    // WKID is read only when WSID was not present at all, so WSID wins when both are given.
    if (!found) getConnectionValue(parser, "WKID", "WorkstationID", "", workstation_);
    getConnectionValue(parser, "LANG", "Language", "", language_);
    getConnectionValue(parser, "CC", "CharConv", "", charConv);
    getConnectionValue(parser, "IS", "InitializationString", "", initString_);
    getConnectionValue(parser, "UID", "LogonID", "", user_);
    getConnectionValue(parser, "PWD", "Password", "", password_);
    getConnectionValue(parser, "CAN", "Cancel", "0", v);
    // The first character picks the mode: '1' gives 1, '2' gives 2, and anything else, including
    // an empty value, gives 0. drainLink tests for mode 1 and then cancels instead of reading
    // results out.
    cancelBehaviour = !v.empty() && v[0] == '1' ? 1 : !v.empty() && v[0] == '2' ? 2 : 0;
    long n = 0;
    getConnectionValue(parser, "CCS", "CursorCacheSize", "1", v);
    // CursorCacheSize must be 0 to 65535. It caps the idle pool in releaseLink, and 0 keeps no
    // idle link at all. A value such as "abc" or "-3" fails the whole connect.
    if (!leadingNumber(v, n) || n < 0 || n > 65535) {
        addOdbcError(kaErrAttrValue, 1226) << "CursorCacheSize" << v;
        return KA_FAIL;
    }
    cursorCacheSize = static_cast<int>(n);
    // A packet size the application set through SQL_ATTR_PACKET_SIZE takes priority, so the
    // PacketSize keyword is ignored then.
    if (!packetFromApplication_) {
        getConnectionValue(parser, "PS", "PacketSize", "0", v);
        // PacketSize accepts -1 to 65535. The value is stored as read, and ssPacketUnits
        // interprets it in openLink.
        if (!leadingNumber(v, n) || n < -1 || n > 65535) {
            addOdbcError(kaErrAttrValue, 1226) << "PacketSize" << v;
            return KA_FAIL;
        }
        packetSize_ = n;
    }
    struct Flag {
        const char* shortKey;
        const char* longKey;
        bool* out;
    };
    bool netapi = false;
    const Flag flags[] = {
        {"QRC", "QueryRowCount", &queryRowCount}, {"TPC", "TwoPhaseCommit", &twoPhaseCommit},
        {"ESC", "EnableScrollableCursors", &scrollable}, {"EQI", "EnableQuotedIdentifiers", &quotedIds},
        {"UNA", "UseNTAuthentication", &integrated}, {"NAPI", "Netapi", &netapi}, {"DBI", "DBInit", &dbInit_},
    };
    for (const Flag& f : flags) {
        // Every flag defaults to "0" except DBInit, which defaults to "1". So the client-library
        // counting in connectLogon is on unless DBInit is turned off.
        getConnectionValue(parser, f.shortKey, f.longKey, f.out == &dbInit_ ? "1" : "0", v);
        *f.out = beginsWithOne(v);
    }
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- logon

KaStatus SSConnection::connectLogon() {
    // A server name is required before any library call is made.
    if (serverName_.empty()) {
        addOdbcError(kaErrCannotConnect, 1216);
        return KA_FAIL;
    }
    const char* version = nullptr;
    {
        // The client library is initialised by its first user in the process and exited by its last (the
        // count and the calls under one lock, so that one connection's exit never meets another's start).
        std::lock_guard g(g_handlerLock);
        // initCounted_ stops a repeated connectLogon from counting the same connection twice.
        // setToAllocatedState lowers the count and clears the flag.
        if (dbInit_ && !initCounted_) {
            countDBLibInits(1);
            initCounted_ = true;
        }
        // dbinit runs on every logon, even with DBInit off. DBInit decides only whether this
        // connection takes part in the count that leads to dbexit.
        version = dbinit();
    }
    // A null version string means the library failed to initialise.
    if (!version) {
        addOdbcError(60, 1204) << "206";
        return KA_FAIL;
    }
    clientVersion = ssClientVersion(version);
    // Client libraries whose version, as ssClientVersion computes it, is below 600 are refused
    // before anything is counted or allocated.
    if (clientVersion < 600) {
        addOdbcError(60, 1214);
        return KA_FAIL;
    }
    // From here on, a failure returns without undoing anything. counted_, login_ and the other
    // fields let setToAllocatedState undo exactly what was done.
    countLogon();
    counted_ = true;
    // The step string goes into the error message. A null step reports nothing and only fails.
    auto fail = [&](const char* step) {
        if (step) addOdbcError(60, 1204) << step;
        return KA_FAIL;
    };
    if (!(login_ = dblogin())) return fail("304");
    if (!language_.empty() && DBSETLNATLANG(login_, language_.c_str()) != SUCCEED) return fail("304");
    if (DBSETLVERSION(login_, DBVER60) != SUCCEED) return fail("310");
    // With integrated security the login record is marked secure, and the user name and password
    // are not set.
    if (integrated) {
        if (DBSETLSECURE(login_) != SUCCEED) return fail("319");
    } else if (DBSETLUSER(login_, user_.c_str()) != SUCCEED || DBSETLPWD(login_, password_.c_str()) != SUCCEED) {
        return fail("319");
    }
    // Without an ApplicationName, the running program's short name is used, cut to 30 characters.
    std::string app = appName_.empty() ? std::string(program_invocation_short_name).substr(0, 30) : appName_;
    if (DBSETLAPP(login_, app.c_str()) != SUCCEED) return fail("328");
    if (!workstation_.empty() && DBSETLHOST(login_, workstation_.c_str()) != SUCCEED) return fail("358");
    // A login timeout of 0 means 60 seconds here.
    dbsetlogintime(loginTimeout ? static_cast<int>(loginTimeout) : 60);
    // The first link proves that the logon works and carries the sp_server_info query. Afterwards
    // it goes into the idle pool, or is closed when CursorCacheSize is 0.
    DBPROCESS* link = openLink();
    if (!link) return KA_FAIL;
    if (loadServerInfo(link) != KA_OK) {
        closeLink(link);
        return KA_FAIL;
    }
    releaseLink(link, false);
    // databaseName_ is now the database the link really uses, because openLinkSized filled it from
    // dbname when none was asked for.
    currentCatalog = databaseName_;
    using Table = std::span<const SSDialectItem>;
    // The gateway dialect is chosen only after a successful logon.
    dialect_ = gateway ? Table(kGatewayDialect) : Table(kServerDialect);
    return KA_OK;
}

// Works out the packet size in units of 512 bytes and opens a link with it. A size the server
// refuses is lowered to the largest size it accepts.
DBPROCESS* SSConnection::openLink() {
    if (!login_) return nullptr;
    int units = 0, writeBack = 0;
    // An application-set size is divided by 512 and rounded down, with at least one unit. For
    // example, 4096 gives 8 units and 100 gives 1.
    if (packetFromApplication_) units = static_cast<int>(std::max(1L, packetSize_ / 512));
    else ssPacketUnits(packetSize_, units, writeBack);
    if (packetBytesUsed_) units = packetBytesUsed_ / 512;  // what the first link found the server takes
    // Zero units opens the link without setting a packet size on the login record.
    if (!units) return openLinkSized(0, writeBack);
    // A size larger than the server allows: the largest it takes, changed with 01S02 when the application asked.
    DBPROCESS* link = nullptr;
    // The helper tries sizes starting from the one asked for. It opens with the first callback,
    // closes a failed attempt with the second, and returns the bytes that worked, or 0 when no
    // size did.
    int bytes = sybLogonWithLargestPacket(
        units * 512, [&](int b) { return (link = openLinkSized(b, writeBack)) != nullptr; },
        [&] { closeLink(link), link = nullptr; });
    if (!bytes) return nullptr;
    // Example: the application asks for 8192 and the server takes 4096. Then the warning is
    // raised, packetBytesUsed_ becomes 4096, and later links ask for 8 units straight away.
    if (bytes != units * 512) {
        if (packetFromApplication_) addOdbcWarning(kaErrOptionChanged);
        packetBytesUsed_ = bytes;
    }
    return link;
}

DBPROCESS* SSConnection::openLinkSized(int bytes, int writeBack) {
    // A byte count of 0 leaves the login record's packet size as it was.
    if (bytes && DBSETLPACKET(login_, bytes) != SUCCEED) {
        addOdbcError(60, 1204) << "310";
        return nullptr;
    }
    DBPROCESS* link = nullptr;
    {
        // Messages of the logon itself (the change of database and language) are not the application's.
        BaseErrorList* list = KaErrorKeeper::current();
        // Messages recorded while dbopen runs are counted from here. After a successful open they
        // are removed. After a failed open they stay, as the reason for the failure.
        std::size_t before = list ? list->count() : 0;
        link = dbopen(login_, serverName_.c_str());
        if (!link) return nullptr;
        // an attention holds from when it is sent until the end of the call it reached (the statements' SQLCancel)
        dbattention_reset(link);
        while (list && list->count() > before) list->removeLast();
    }
    // This counts every link opened, including pool refills and links opened for transactions.
    ++linksOpened_;
    // A value to write back is stored under PacketSize in the data source's section, or in
    // "default" when there is no data source name. This happens on every successful open.
    if (writeBack) {
        std::string section = dataSourceName().empty() ? "default" : dataSourceName();
        ntWriteProfileString(section.c_str(), "PacketSize", std::to_string(writeBack).c_str());
    }
    const char* current = dbname(link);
    // When no database was asked for, or the server already put the link in the one asked for, the
    // link's current database is adopted. Otherwise dbuse switches to it, and the link is closed
    // if that fails.
    if (databaseName_.empty() || databaseName_ == (current ? current : "")) {
        databaseName_ = current ? current : "";
    } else if (useDatabase(link, databaseName_) != KA_OK) {
        closeLink(link);
        return nullptr;
    }
    // The setup always starts with ANSI_NULL_DFLT_ON, then QUOTED_IDENTIFIER when
    // EnableQuotedIdentifiers is on, then each piece of the initialization string in order.
    std::vector<std::string> setup{"SET ANSI_NULL_DFLT_ON ON"};
    if (quotedIds) setup.push_back("SET QUOTED_IDENTIFIER ON");
    for (const std::string& piece : sybSplitInitString(initString_)) {
        // Every piece is checked before any command runs. So an overlong piece fails the link
        // without running any of the setup.
        if (piece.size() > 255) {
            // a cut command would run something else than was written
            addOdbcError(kaErrGeneral, 1227) << piece.substr(0, 40);
            closeLink(link);
            return nullptr;
        }
        setup.push_back(piece);
    }
    // Each command runs on its own, and the first one that fails closes the link.
    for (const std::string& s : setup)
        if (runOnLink(link, s) != KA_OK) {
            closeLink(link);
            return nullptr;
        }
    return link;
}

// Fills serverInfo_ from sp_server_info, with column 2 as the name and column 3 as the value. The
// first value that ssServerVersion can turn into a nonzero number becomes serverVersion.
KaStatus SSConnection::loadServerInfo(DBPROCESS* link) {
    serverInfo_.clear();
    bool caseSensitive;
    {
        // A case-insensitive server finds the procedure under its mixed-case name. A failure
        // therefore means names are case-sensitive. The failure's errors go into a local list that
        // is thrown away.
        BaseErrorList swallowed;
        KaErrorScope scope(&swallowed);
        caseSensitive = runOnLink(link, "exec Sp_SeRvEr_InFo") != KA_OK;
    }
    dbcmd(link, "exec sp_server_info");
    if (dbsqlexec(link) != SUCCEED) {
        drainLink(link);
        return KA_FAIL;
    }
    RETCODE rc;
    while ((rc = dbresults(link)) == SUCCEED) {
        while (dbnextrow(link) == REG_ROW) {
            auto text = [&](int col) {
                BYTE* d = dbdata(link, col);
                return d ? std::string(reinterpret_cast<char*>(d), static_cast<std::size_t>(dbdatlen(link, col)))
                         : std::string();
            };
            std::string name = text(2), value = text(3);
            while (!value.empty() && value.back() == ' ') value.pop_back();
            // A server that reports MIXED but rejected the mixed-case name is recorded as
            // SENSITIVE. This makes SQL_IDENTIFIER_CASE answer SQL_IC_SENSITIVE.
            if (caseSensitive && name == "IDENTIFIER_CASE" && value == "MIXED") value = "SENSITIVE";
            // serverVersion is only set while it is 0. setToAllocatedState resets it, so each
            // logon finds it again.
            if (serverVersion == 0) serverVersion = ssServerVersion(value);
            serverInfo_[name] = value;
        }
    }
    // Success requires that the results end normally. Any other end fails the logon.
    return rc == NO_MORE_RESULTS ? KA_OK : KA_FAIL;
}

std::string SSConnection::serverInfo(const std::string& name) const {
    auto it = serverInfo_.find(name);
    // An unknown name gives an empty string. getAskedForInfo relies on that empty string to try an
    // alternate name.
    return it == serverInfo_.end() ? std::string() : it->second;
}

KaStatus SSConnection::setToAllocatedState() {
    // Setting this to 0 means the next logon asks for its packet size again.
    packetBytesUsed_ = 0;  // the next logon asks for its size again
    // the idle links and the transaction's links that no statement holds
    std::vector<DBPROCESS*> links;
    links.swap(idleLinks_);
    // A transaction link that a statement still holds is left open. It is only dropped from the
    // list, and the statement keeps it.
    for (DBPROCESS* t : transactionLinks_) {
        bool held = false;
        for (SSStatement* s : statements_)
            if (s->link() == t) held = true;
        if (!held) links.push_back(t);
    }
    transactionLinks_.clear();
    for (DBPROCESS* link : links) closeLink(link);
    // The links are closed first, then the commit-service link, then the login record. The library
    // is exited last, after all of them are closed.
    if (commitLink_) close_commit(commitLink_);
    commitLink_ = nullptr;
    commitTransactionId_ = 0;
    commitTransactionString_.clear();
    if (login_) dbfreelogin(login_);
    login_ = nullptr;
    // counted_ and initCounted_ make the undo happen once, so calling this again, or on a
    // connection that never logged on, changes nothing.
    if (counted_) countLogoff();
    counted_ = false;
    if (initCounted_) {
        std::lock_guard g(g_handlerLock);
        // dbexit runs only when the shared count reaches zero. It runs under the same lock as
        // dbinit, so it cannot overlap another connection's start.
        if (countDBLibInits(-1) == 0) dbexit();
        initCounted_ = false;
    }
    // The password's characters are overwritten with zero bytes before the string is emptied.
    std::fill(password_.begin(), password_.end(), '\0');
    password_.clear();
    serverVersion = clientVersion = 0;
    serverInfo_.clear();
    return KA_OK;
}

KaStatus SSConnection::connectLogonDialogStart(SQLHWND window, SQLUSMALLINT, KaValueParser& parser) {
    // The settings as the connection string and the data source give them, shown in the dialog.
    setToAllocatedState();
    if (connectInit(parser) != KA_OK) return KA_FAIL;
    SybLogonValues values{serverName_, user_, password_, databaseName_, workstation_, integrated};
    // sybRunLogonDialog interprets these layout numbers. The callback below runs with the values
    // the user confirmed.
    static const SybLogonLayout kLayout{1, 304, 308, 300, 0, 324, 301, 2, 305, 313, 100, 15, true, 10120, 10121};
    return sybRunLogonDialog(*this, window, kLayout, values, [&](const SybLogonValues& v) {
        // The callback also resets first, because a failed earlier try may have left state behind.
        // The dialog's values are then added as keywords, so connectInit reads them in preference
        // to the data source's.
        setToAllocatedState();
        parser.addAttribute("SRVR", v.server);
        parser.addAttribute("UID", v.user);
        parser.addAttribute("PWD", v.password);
        parser.addAttribute("UNA", v.integrated ? "1" : "0");
        // Without the Options' attributes asked for (its Cancel), the data source's values hold and are not
        // returned.
        if ((flags & kaConnReturnAttributes) != 0) {
            if (!v.database.empty()) parser.addAttribute("DB", v.database);
            if (!v.workstation.empty()) parser.addAttribute("WSID", v.workstation);
        }
        // Any failure resets to the allocated state again, so no half-made logon remains.
        if (connectInit(parser) != KA_OK || connectLogon() != KA_OK) {
            setToAllocatedState();
            return KA_FAIL;
        }
        return KA_OK;
    });
}

KaStatus SSConnection::processBrowse(KaValueParser& parser, std::string& need) {
    std::string una;
    // UNA is read before logging on, because sybBrowseLevels needs to know about integrated
    // security to decide what to ask for.
    getConnectionValue(parser, "UNA", "UseNTAuthentication", "0", una);
    return sybBrowseLevels(*this, parser, !una.empty() && una[0] == '1', need, [&](std::vector<std::string>& names) {
        // logged on for the list only
        KaStatus rc = connectInit(parser) == KA_OK && connectLogon() == KA_OK ? KA_OK : KA_FAIL;
        // The list is read from column 1 of every row of every result of sp_databases.
        DBPROCESS* link = rc == KA_OK ? acquireLink() : nullptr;
        if (link && dbcmd(link, "exec sp_databases") == SUCCEED && dbsqlexec(link) == SUCCEED) {
            while (dbresults(link) == SUCCEED)
                while (dbnextrow(link) == REG_ROW)
                    if (BYTE* d = dbdata(link, 1))
                        names.emplace_back(reinterpret_cast<char*>(d), static_cast<std::size_t>(dbdatlen(link, 1)));
        } else {
            rc = KA_FAIL;
        }
        if (link) releaseLink(link, false);
        // The connection always goes back to the allocated state, whether the listing succeeded or
        // not.
        setToAllocatedState();
        return rc;
    });
}

// ---------------------------------------------------------------------------------------------- links

bool SSConnection::inTransaction(DBPROCESS* link) const {
    return std::find(transactionLinks_.begin(), transactionLinks_.end(), link) != transactionLinks_.end();
}

// Hands a statement a link. The order is: a free link of the open transaction, so the statement
// joins it; then the most recently pooled live link; then a new one. noTransaction skips the first
// choice.
DBPROCESS* SSConnection::acquireLink(bool noTransaction) {
    DBPROCESS* link = nullptr;
    if (!noTransaction) {
        // a link of the open transaction that no statement holds carries on with it
        for (DBPROCESS* t : transactionLinks_) {
            bool held = false;
            for (SSStatement* s : statements_)
                if (s->link() == t) held = true;
            // A dead transaction link is passed over, but it stays in transactionLinks_.
            if (!held && !dbdead(t)) return t;
        }
    }
    // The idle pool holds no link of the transaction: one that is there is never lent.
    while (!link && !idleLinks_.empty()) {
        link = idleLinks_.back();
        idleLinks_.pop_back();
        if (dbdead(link)) {
            closeLink(link);
            link = nullptr;
        }
    }
    if (!link) return openLink();
    // a link from the pool forgets the row limit of its last statement
    if (runOnLink(link, "SET ROWCOUNT 0") != KA_OK) {
        closeLink(link);
        return openLink();
    }
    return link;
}

void SSConnection::releaseLink(DBPROCESS* link, bool close) {
    if (!link) return;
    // Clearing the user data stops the handlers from writing into the severity word of the
    // statement that just let go.
    dbsetuserdata(link, nullptr);
    // A link already in the pool is not added a second time.
    if (std::find(idleLinks_.begin(), idleLinks_.end(), link) != idleLinks_.end()) return;
    if (inTransaction(link) && !close) {
        // it stays in the transaction until its end, lent to the transaction's next statement meanwhile
        drainLink(link);
        return;
    }
    // Example: with CursorCacheSize 1 and one link already idle, the next released link is closed.
    // Dead links and links asked to close are closed too.
    if (close || dbdead(link) || static_cast<int>(idleLinks_.size()) >= cursorCacheSize) {
        closeLink(link);
        return;
    }
    drainLink(link);
    idleLinks_.push_back(link);
}

// The link is removed from both lists before dbclose, so neither list keeps a pointer to a closed
// link.
void SSConnection::closeLink(DBPROCESS* link) {
    if (!link) return;
    transactionLinks_.erase(std::remove(transactionLinks_.begin(), transactionLinks_.end(), link), transactionLinks_.end());
    idleLinks_.erase(std::remove(idleLinks_.begin(), idleLinks_.end(), link), idleLinks_.end());
    dbclose(link);
}

void SSConnection::drainLink(DBPROCESS* link) {
    if (!link) return;
    // Cancel mode 1 drops the pending results with dbcancel. Otherwise each remaining result is
    // read and its rows discarded.
    if (cancelBehaviour == 1) {
        dbcancel(link);
        return;
    }
    while (dbresults(link) == SUCCEED) dbcanquery(link);
}

// Runs a command and reads all its results. It fails when sending or executing fails, when the
// results end otherwise than normally, or when errors appear during the call where there were none
// before. If the list already held errors, only the library's return codes decide.
KaStatus SSConnection::runOnLink(DBPROCESS* link, const std::string& text) {
    BaseErrorList* list = KaErrorKeeper::current();
    bool errorsBefore = list && list->hasErrors();
    if (dbcmd(link, text.c_str()) != SUCCEED || dbsqlexec(link) != SUCCEED) {
        drainLink(link);
        return KA_FAIL;
    }
    RETCODE rc;
    while ((rc = dbresults(link)) == SUCCEED) dbcanquery(link);
    if (rc != NO_MORE_RESULTS) return KA_FAIL;
    return !errorsBefore && list && list->hasErrors() ? KA_FAIL : KA_OK;
}

// Runs a query and keeps the first column of the first row. It still reads every other row and
// result, so the link is left free. With no row at all it fails.
KaStatus SSConnection::runSingleValueQuery(DBPROCESS* link, const std::string& text, std::string& out) {
    if (dbcmd(link, text.c_str()) != SUCCEED || dbsqlexec(link) != SUCCEED) return KA_FAIL;
    bool got = false;
    while (dbresults(link) == SUCCEED)
        while (dbnextrow(link) == REG_ROW)
            if (!got && dbnumcols(link) >= 1) {
                BYTE* d = dbdata(link, 1);
                out = d ? std::string(reinterpret_cast<char*>(d), static_cast<std::size_t>(dbdatlen(link, 1))) : "";
                got = true;
            }
    return got ? KA_OK : KA_FAIL;
}

KaStatus SSConnection::useDatabase(DBPROCESS* link, const std::string& name) {
    // The name must pass sybIsPlainName before dbuse is asked to switch. Otherwise it is reported
    // as a bad catalog name.
    if (!sybIsPlainName(name)) {
        addOdbcError(kaErrCatalogName, 1225) << name;
        return KA_FAIL;
    }
    if (dbuse(link, name.c_str()) != SUCCEED) return KA_FAIL;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- transactions

KaStatus SSConnection::beginSSTransaction(DBPROCESS* link) {
    // Each link begins the transaction once. A second call for a link already in the list does
    // nothing.
    if (std::find(transactionLinks_.begin(), transactionLinks_.end(), link) != transactionLinks_.end()) return KA_OK;
    // With two-phase commit, the first link to join opens the commit service. Later links reuse
    // its transaction id and name.
    if (twoPhaseCommit && !commitTransactionId_) {
        BaseErrorList* list = KaErrorKeeper::current();
        std::size_t before = list ? list->count() : 0;
        commitLink_ = open_commit(login_, serverName_.c_str());
        while (list && list->count() > before) list->removeLast();
        if (!commitLink_) {
            addOdbcError(60, 1204) << "open_commit";
            return KA_FAIL;
        }
        // The last argument, 64, is the site count given to start_xact. endTransaction removes the
        // sites that were not used.
        commitTransactionId_ = start_xact(commitLink_, "KA", "KAODBC", 64);
        if (!commitTransactionId_) {
            addOdbcError(60, 1204) << "start_xact";
            return KA_FAIL;
        }
        char name[128] = {};
        build_xact_string("KAODBC", "SERVICE", commitTransactionId_, name);
        commitTransactionString_ = name;
    }
    // The transaction's name is the commit service's text: it goes into the command quoted.
    std::string text = "BEGIN TRANSACTION";
    if (twoPhaseCommit) {
        text += " \"";
        // A quote inside the name is doubled. For example, a"b becomes "a""b".
        for (char c : commitTransactionString_) text += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += '"';
    }
    if (runOnLink(link, text) != KA_OK) return KA_FAIL;
    // A link joins the list only after BEGIN TRANSACTION has succeeded on it.
    transactionLinks_.push_back(link);
    return KA_OK;
}

void SSConnection::releaseTransactionLinks() {
    std::vector<DBPROCESS*> links;
    // The list is emptied first, so releaseLink no longer sees these links as transaction links
    // and pools or closes them. Links a statement still holds are left to that statement.
    links.swap(transactionLinks_);
    for (DBPROCESS* link : links) {
        bool held = false;
        for (SSStatement* s : statements_)
            if (s->link() == link) held = true;
        if (!held) releaseLink(link, false);
    }
}

KaStatus SSConnection::rollbackLinks() {
    // With two-phase commit the service is told to abort before any link rolls back.
    if (twoPhaseCommit && commitLink_) abort_xact(commitLink_, commitTransactionId_);
    // Failures while rolling back are reported as warnings: the statement ends, what could be undone was.
    BaseErrorList failures;
    for (DBPROCESS* link : transactionLinks_) {
        KaStatus rc;
        {
            KaErrorScope scope(&failures);
            // Each link's errors are caught in the local list, so one failed rollback does not
            // stop the others.
            rc = runOnLink(link, "ROLLBACK TRANSACTION");
        }
        // Each link that rolled back is removed as one site of the commit-service transaction.
        if (rc == KA_OK && twoPhaseCommit && commitLink_) remove_xact(commitLink_, commitTransactionId_, 1);
    }
    for (std::size_t i = 0; i < failures.count(); ++i)
        addOdbcWarning(kaErrWarning, 1212) << failures.at(i)->messageText();
    if (commitLink_) close_commit(commitLink_);
    commitLink_ = nullptr;
    commitTransactionId_ = 0;
    commitTransactionString_.clear();
    releaseTransactionLinks();
    return KA_OK;
}

KaStatus SSConnection::endTransaction(SQLUSMALLINT completion) {
    // With no link in a transaction and no commit service open, there is nothing to end.
    if (transactionLinks_.empty() && !commitLink_) return KA_OK;
    if (twoPhaseCommit && commitLink_)
        remove_xact(commitLink_, commitTransactionId_, 64 - static_cast<int>(transactionLinks_.size()));
    for (SSStatement* st : statements_)
        if (st->link() && st->hasPendingResults()) st->setToPreparedState();
    if (completion != SQL_COMMIT) return rollbackLinks();
    // Every link must prepare and the service must commit before any link commits. Any failure up
    // to that point rolls back every link.
    if (twoPhaseCommit && commitLink_) {
        for (DBPROCESS* link : transactionLinks_)
            if (runOnLink(link, "PREPARE TRANSACTION") != KA_OK) {
                rollbackLinks();
                return KA_FAIL;
            }
        if (commit_xact(commitLink_, commitTransactionId_) != SUCCEED) {
            rollbackLinks();
            return KA_FAIL;
        }
    }
    for (DBPROCESS* link : transactionLinks_) {
        if (runOnLink(link, "COMMIT TRANSACTION") != KA_OK) {
            // Without two-phase commit, a failed COMMIT rolls back the links not yet committed.
            // With it, the decision already rests with commit_xact, so the remaining links still
            // commit.
            if (!twoPhaseCommit) {
                rollbackLinks();
                return KA_FAIL;
            }
            continue;
        }
        if (twoPhaseCommit && commitLink_) remove_xact(commitLink_, commitTransactionId_, 1);
    }
    if (commitLink_) close_commit(commitLink_);
    commitLink_ = nullptr;
    commitTransactionId_ = 0;
    commitTransactionString_.clear();
    releaseTransactionLinks();
    return KA_OK;
}

KaStatus SSConnection::setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) {
    if (option == SQL_ATTR_PACKET_SIZE) {
        // Sizes of 65536 and more are clamped to 65535, with a warning.
        if (value >= 65536) {
            addOdbcWarning(9);
            value = 65535;
        }
        packetSize_ = static_cast<long>(value);
        // The size applies to links opened later. The flag makes connectInit ignore the PacketSize
        // keyword from now on. This option is not passed to the base class.
        packetFromApplication_ = true;
        return KA_OK;
    }
    // Turning autocommit back on first commits the open transaction. If that commit fails, the
    // option is left unchanged.
    if (option == SQL_ATTR_AUTOCOMMIT && value == SQL_AUTOCOMMIT_ON && autoCommit == SQL_AUTOCOMMIT_OFF) {
        if (endTransaction(SQL_COMMIT) != KA_OK) return KA_FAIL;
    }
    if (option == SQL_ATTR_AUTOCOMMIT && value == SQL_AUTOCOMMIT_OFF && !twoPhaseCommit) {
        // the transaction's statements share one link: at most one of them may have rows still to be read
        int busy = 0;
        for (SSStatement* s : statements_)
            if (s->holdsRows()) ++busy;
        // More than one statement with rows still unread cannot share the single link that a
        // manual transaction needs, so the change is refused.
        if (busy > 1) {
            addOdbcError(60, 1203);
            return KA_FAIL;
        }
    }
    return BaseConnection::setConnectOption(option, value, extra);
}

KaStatus SSConnection::getConnectOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen,
                                        bool& handled) {
    handled = false;
    // Only the packet size is answered here, and only when an idle link exists to ask. Otherwise
    // handled stays false.
    if (option != SQL_ATTR_PACKET_SIZE || idleLinks_.empty() || !value) return KA_OK;
    // the packet size in use on one of the connection's links
    handled = true;
    SQLUINTEGER size = static_cast<SQLUINTEGER>(dbgetpacket(idleLinks_.front()));
    // The size is written as a 4-byte SQLUINTEGER, whatever bufLen says.
    std::memcpy(value, &size, sizeof size);
    if (outLen) *outLen = sizeof size;
    (void)bufLen;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- information

KaStatus SSConnection::getAskedForInfo(SQLUSMALLINT type, BaseInfoValue& v, BaseInfoValType& t) {
    auto str = [&](std::string s) { v.text = std::move(s), t = kaInfoString; };
    auto num = [&](SQLUINTEGER n) { v.number = n, t = kaInfoLong; };
    auto small = [&](SQLUINTEGER n) { v.number = n, t = kaInfoShort; };
    // When the first name gives an empty value, the alternate name is tried. This covers servers
    // whose sp_server_info uses either name.
    auto info = [&](const char* name, const char* alternate = nullptr) {
        std::string value = serverInfo(name);
        if (value.empty() && alternate) value = serverInfo(alternate);
        return value;
    };
    auto infoNumber = [&](const char* name, const char* alternate = nullptr) {
        // A missing or non-numeric value becomes 0 through atol.
        return static_cast<SQLUINTEGER>(std::atol(info(name, alternate).c_str()));
    };
    // The dialect table is searched first, so its types never reach the switch.
    for (const SSDialectItem& item : dialect_)
        if (item.type == type) {
            str(item.text);
            return KA_OK;
        }
    std::string dbmsVer = info("DBMS_VER");
    // oldGateway holds when Gateway is set and DBMS_VER's second character is '2', as in "02.11".
    bool oldGateway = gateway && dbmsVer.size() > 1 && dbmsVer[1] == '2';
    switch (type) {
    // With two-phase commit the answer is 0, otherwise 1. In ODBC, 0 means no fixed limit.
    case SQL_ACTIVE_STATEMENTS: small(twoPhaseCommit ? 0 : 1); break;
    case SQL_FETCH_DIRECTION: num(scrollable ? 63 : SQL_FD_FETCH_NEXT); break;
    case SQL_SERVER_NAME: str(serverName_); break;
    case SQL_DBMS_NAME: str(info("DBMS_NAME")); break;
    case SQL_DBMS_VER: {
        std::string ver = ssDbmsVer(serverVersion, dbmsVer);
        // When ssDbmsVer gives nothing, the raw DBMS_VER is returned.
        str(ver.empty() ? dbmsVer : ver);
        break;
    }
    case SQL_DATABASE_NAME: str(databaseName_); break;
    case SQL_ACCESSIBLE_TABLES: str(info("ACCESSIBLE_TABLES")); break;
    case SQL_ACCESSIBLE_PROCEDURES: str(info("ACCESSIBLE_SPROC", "ACCESSIBLE_PROCEDURES")); break;
    case SQL_CONCAT_NULL_BEHAVIOR: small(gateway ? 0 : 1); break;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    // Cursors are reported as preserved only under autocommit. In a manual transaction they close
    // at commit or rollback.
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: small(autoCommit == SQL_AUTOCOMMIT_ON ? SQL_CB_PRESERVE : SQL_CB_CLOSE); break;
    case SQL_DEFAULT_TXN_ISOLATION: num(oldGateway ? 0 : infoNumber("TX_ISOLATION", "DEFAULT_TXN_ISOLATION")); break;
    case SQL_IDENTIFIER_CASE: {
        std::string c = info("IDENTIFIER_CASE");
        // Any value other than UPPER, LOWER or MIXED, including an empty one, is answered as
        // SQL_IC_SENSITIVE.
        small(c == "UPPER" ? SQL_IC_UPPER : c == "LOWER" ? SQL_IC_LOWER : c == "MIXED" ? SQL_IC_MIXED : SQL_IC_SENSITIVE);
        break;
    }
    // A single space is ODBC's answer when identifiers cannot be quoted.
    case SQL_IDENTIFIER_QUOTE_CHAR: str(quotedIds ? "\"" : " "); break;
    case SQL_MAX_COLUMN_NAME_LEN: small(infoNumber("COLUMN_LENGTH", "MAX_COLUMN_NAME_LEN")); break;
    case SQL_MAX_OWNER_NAME_LEN: small(infoNumber("MAX_OWNER_NAME_LENGTH")); break;
    case SQL_MAX_QUALIFIER_NAME_LEN: small(gateway ? 0 : infoNumber("MAX_QUAL_LENGTH", "MAX_QUALIFIER_NAME_LENGTH")); break;
    case SQL_MAX_TABLE_NAME_LEN: small(infoNumber("TABLE_LENGTH", "MAX_TABLE_NAME_LENGTH")); break;
    case SQL_MULT_RESULT_SETS: str(info("MULTI_RESULT_SETS", "MULT_RESULT_SETS")); break;
    case SQL_OWNER_TERM: str(info("OWNER_TERM")); break;
    case SQL_QUALIFIER_TERM: str(info("QUALIFIER_TERM")); break;
    case SQL_SCROLL_OPTIONS: num(scrollable ? SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN : SQL_SO_FORWARD_ONLY); break;
    case SQL_TABLE_TERM: str(info("TABLE_TERM")); break;
    case SQL_TXN_CAPABLE: {
        std::string d = info("DDL_IN_TRANSACTION", "TXN_CAPABLE");
        small(oldGateway ? 0 : d == "Y" || d == "2" ? SQL_TC_ALL : SQL_TC_DML);
        break;
    }
    case SQL_USER_NAME: {
        // Through a gateway, a given logon ID is the answer. Otherwise the server is asked on a
        // link, and the call fails when no link can be had.
        if (gateway && !user_.empty()) {
            str(user_);
            break;
        }
        DBPROCESS* link = acquireLink();
        std::string name;
        if (!link || runSingleValueQuery(link, "select user_name()", name) != KA_OK) {
            if (link) releaseLink(link, false);
            return KA_FAIL;
        }
        releaseLink(link, false);
        str(name);
        break;
    }
    case SQL_NUMERIC_FUNCTIONS: num(gateway ? 0 : 0x7FFFFF); break;
    case SQL_STRING_FUNCTIONS: num(gateway ? 2068 : 458461); break;
    case SQL_SYSTEM_FUNCTIONS: num(gateway ? 1 : 7); break;
    case SQL_TIMEDATE_FUNCTIONS: num(130557); break;
    case SQL_TIMEDATE_ADD_INTERVALS:
    case SQL_TIMEDATE_DIFF_INTERVALS: num(SQL_FN_TSI_DAY | SQL_FN_TSI_MONTH); break;
    case SQL_QUOTED_IDENTIFIER_CASE: {
        std::string c = info("IDENTIFIER_CASE");
        // Without quoted identifiers the answer is always SQL_IC_SENSITIVE. With them it follows
        // IDENTIFIER_CASE, in the same way as SQL_IDENTIFIER_CASE.
        small(!quotedIds ? SQL_IC_SENSITIVE
              : c == "UPPER" ? SQL_IC_UPPER : c == "LOWER" ? SQL_IC_LOWER : c == "MIXED" ? SQL_IC_MIXED : SQL_IC_SENSITIVE);
        break;
    }
    case SQL_KEYSET_CURSOR_ATTRIBUTES1: num(scrollable ? 4679 : 0); break;
    case SQL_KEYSET_CURSOR_ATTRIBUTES2: num(scrollable ? 13 : 0); break;
    case SQL_ASYNC_MODE: num(SQL_AM_STATEMENT); break;
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS: num(0); break;
    // The answer depends on whether serverVersion, as found at logon, is below 650.
    case SQL_SQL92_REVOKE: num(serverVersion < 650 ? 12416 : 12448); break;
    case SQL_PROCEDURES: str("Y"); break;
    case SQL_CONVERT_FUNCTIONS: num(SQL_FN_CVT_CONVERT); break;
    case SQL_OUTER_JOINS: str("Y"); break;
    // Types that appear neither here nor in the dialect table are marked kaInfoNone.
    default: t = kaInfoNone; break;
    }
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- escapes

KaStatus SSConnection::expandEscapes(std::string& sql) {
    // called once per statement: its clauses, nested ones too, are expanded in its context
    insertValues_ = ssIsInsertValues(sql);
    // insertValues_ is set before any clause is expanded, so ssGatewayLiteral knows whether the
    // statement is an INSERT with VALUES.
    return BaseConnection::expandEscapes(sql);
}

KaStatus SSConnection::expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type,
                                          EscapeFunctionType fn) {
    // Through a gateway, date, time and timestamp literals and scalar functions are rewritten by
    // the gateway routines. Every other escape, and every escape without a gateway, goes to the
    // shared expansion.
    if (gateway && (type == escDate || type == escTime || type == escTimestamp || type == escFunction)) {
        // a DB2-style server behind the gateway
        const std::vector<std::string>& args = escapeArguments();
        SybRewrite r = type == escFunction
                           ? ssGatewayFunction(fn, escapeFunctionName(), args)
                           : ssGatewayLiteral(type, args.empty() ? std::string() : args[0], insertValues_);
        // A rewrite that fails reports the error index, message and inserted text the rewrite
        // gave, and nothing is added to out.
        if (!r.ok) {
            addOdbcError(r.errorIndex, r.messageId) << r.insert;
            return KA_FAIL;
        }
        out.addBytes(r.text);
        return KA_OK;
    }
    // Scalar functions are mapped by ssScalarFunction, which receives the serverVersion found at
    // logon.
    return sybExpandNativeEscape(*this, out, pos, type, fn,
                                 [this](int function, std::string_view name, const std::vector<std::string>& args) {
                                     return ssScalarFunction(function, name, args, serverVersion);
                                 });
}

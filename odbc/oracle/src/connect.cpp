// Or8Connection: keywords and defaults, logon and logoff over OCI 8, the server version, the answers to
// SQLGetInfo, connection options, transactions and the connection lock.
#include "or8.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// A keyword value counts as on when its first character is '1', so "1" or "10" turns a flag on,
// while an empty value or "0" leaves it off.
bool beginsWithOne(const std::string& v) { return !v.empty() && v[0] == '1'; }
void wipe(std::string& s) { oracleWipe(s); }

}  // namespace

// ---------------------------------------------------------------------------------------------- shared keywords

bool oracleParseUnsigned(const std::string& v, unsigned long& out) {
    // Accepts only 1 to 9 decimal digits with no sign or spaces, so the value stays below 10^9 and
    // std::stoul cannot throw or overflow. For example, "60000" gives 60000, while "-1" and "1e3"
    // are refused and out is left as it was.
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoul(v);
    return true;
}

// Overwrites the characters with zeros before clearing, so old text such as a password is not left
// in the string's buffer; clear alone would only set the size to zero.
void oracleWipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

bool oracleUsesLock(BaseConnection& c, KaValueParser& parser) {
    // The lock: taken unless the data source says the application uses no threads.
    std::string threads;
    // Only a value starting with '0' turns the lock off. An empty value or any other value,
    // including the default "1", keeps it on.
    c.getConnectionValue(parser, "AUT", "ApplicationUsingThreads", "1", threads);
    if (!threads.empty() && threads[0] == '0') c.flags &= ~kaConnUsesThreads;
    else c.flags |= kaConnUsesThreads;
    // The answer is read back from the flag, so the caller's lock choice and c.flags always agree.
    return (c.flags & kaConnUsesThreads) != 0;
}

KaStatus oracleReadArraySize(BaseConnection& c, KaValueParser& parser, unsigned& out) {
    std::string v;
    unsigned long n = 0;
    c.getConnectionValue(parser, "AS", "ArraySize", "60000", v);
    // The size is a 16-bit count of bytes: a larger number would wrap, so it is refused.
    if (!oracleParseUnsigned(v, n) || n == 0 || n > 65535) {
        // The rejected text is appended to diagnostic 1208, so the user sees what was given, for
        // example "0" or "70000".
        addOdbcError(kaErrAttrValue, 1208) << v;
        return KA_FAIL;
    }
    // The narrowing keeps the value, since the check above holds n within 1..65535.
    out = static_cast<unsigned>(n);
    return KA_OK;
}

// Both settings are read the same way with the default "0". The first bad value ends the loop, so
// a bad EnableDescribeParam leaves scrollable unchanged.
KaStatus oracleReadLevels(BaseConnection& c, KaValueParser& parser, unsigned& describeParam, unsigned& scrollable) {
    struct Level { const char* shortKey; const char* longKey; unsigned* out; };
    const Level levels[] = {{"EDP", "EnableDescribeParam", &describeParam}, {"ESC", "EnableScrollableCursors", &scrollable}};
    for (const Level& l : levels) {
        std::string v;
        unsigned long n = 0;
        c.getConnectionValue(parser, l.shortKey, l.longKey, "0", v);
        // Unlike ArraySize, zero is accepted here. Non-digits or values above 65535 fail with
        // 6000, which names the long keyword rather than the value.
        if (!oracleParseUnsigned(v, n) || n > 65535) {
            addOdbcError(kaErrAttrValue, 6000) << l.longKey;
            return KA_FAIL;
        }
        *l.out = static_cast<unsigned>(n);
    }
    return KA_OK;
}

// For example, 'scott' gives scott, "Mixed" gives Mixed, and scott gives SCOTT.
std::string oracleLogonUser(const std::string& user) {
    // A name in matching quotes keeps its case without the quotes; any other name is upper-cased.
    if (user.size() >= 2 && (user[0] == '\'' || user[0] == '"') && user.back() == user[0])
        return user.substr(1, user.size() - 2);
    // Mismatched quotes such as 'abc" are not stripped: the whole text, quotes included, is
    // upper-cased, and a lone quote character is treated the same way.
    std::string out = user;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// ---------------------------------------------------------------------------------------------- versions

bool or8VersionFromBanner(const std::string& banner, std::string& version) {
    // Takes the text after the first "Release " that follows "Oracle", up to " - " or the end of
    // the line, whichever comes first. For example, "...Release 8.0.3.0.0 - Production" gives
    // "8.0.3.0.0".
    std::size_t oracle = banner.find("Oracle");
    if (oracle == std::string::npos) return false;
    std::size_t release = banner.find("Release ", oracle);
    if (release == std::string::npos) return false;
    // 8 is the length of "Release ".
    std::size_t start = release + 8;
    std::size_t end = banner.find(" - ", start);
    std::size_t line = banner.find('\n', start);
    // When neither separator is found, both positions are npos and the rest of the banner is
    // taken.
    if (line < end) end = line;
    version = banner.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A banner that ends right after "Release " yields empty text and false.
    return !version.empty();
}

// Reads the first three dot-separated numbers and ignores any further parts, so "8.0.3.0.0" gives
// {8,0,3}. Text that does not begin with three non-negative numbers keeps the 8.0.3 fallback and
// sets readable to false.
Or8Version or8ParseVersion(const std::string& text, bool* readable) {
    Or8Version v{8, 0, 3};
    int a = 0, b = 0, c = 0;
    bool ok = std::sscanf(text.c_str(), "%d.%d.%d", &a, &b, &c) == 3 && a >= 0 && b >= 0 && c >= 0;
    if (ok) v = {a, b, c};
    if (readable) *readable = ok;
    return v;
}

KaStatus oracleLogonDialogStart(BaseConnection& c, SQLHWND window, SQLUSMALLINT completion, KaValueParser& parser,
                                bool serverNameFound) {
    std::string server, user;
    c.getConnectionValue(parser, "SRVR", "ServerName", "", server);
    c.getConnectionValue(parser, "UID", "LogonID", "", user);
    bool missing = server.empty() || user.empty();
    // A dialog runs when the application asks for a prompt. It also runs when prompting is allowed
    // and either the server or the logon id is missing, a server name was found in the connection
    // string, or either bit of 0x18 is set in the connection flags.
    bool dialog = completion == SQL_DRIVER_PROMPT ||
                  (completion != SQL_DRIVER_NOPROMPT && (missing || serverNameFound || (c.flags & 0x18)));
    if (!dialog) {
        // With no dialog, both values must be present; otherwise 6013 is posted and no connection
        // is attempted.
        if (missing) {
            addOdbcError(kaErrGeneral, 6013);
            return KA_FAIL;
        }
        return c.finishConnect();
    }
    return oracleRunLogonDialog(c, window, parser);
}

// Answers the info types both drivers share from the settings alone, and several answers drop to a
// minimal value when scrollable cursors are off. Returns false for any other type, leaving v and t
// as the caller set them.
bool oracleCommonInfo(SQLUSMALLINT type, const OracleInfoSettings& s, BaseInfoValue& v, BaseInfoValType& t) {
    auto num = [&](SQLUINTEGER n, BaseInfoValType k = kaInfoLong) { v.number = n, t = k; };
    auto text = [&](std::string x) { v.text = std::move(x), t = kaInfoString; };
    bool scroll = s.scrollable;
    switch (type) {
    case 8: num(scroll ? 63 : 1); break;
    case 9: num(s.describeParam && scroll ? 2 : 1, kaInfoShort); break;
    case 13: text(s.serverName); break;
    case 17: text("Oracle"); break;
    case 36: text(s.procedureResults ? "Y" : "N"); break;
    case 44: num(scroll ? 19 : 1); break;
    case SQL_KEYWORDS: text(kOracleServerKeywords); break;
    case 121: num(s.procedureResults ? 4 : 0); break;
    case 150: case 167: num(scroll ? 57351 : 0); break;
    case 151: num(scroll ? 37097 : 0); break;
    case 168: num(scroll ? 37001 : 0); break;
    case 10002: text(s.describeParam ? "Y" : "N"); break;
    case 10021: num(s.asyncAllowed ? 2 : 0); break;
    default: return false;
    }
    return true;
}

// The supported function ids are fixed ranges. Only id 58 depends on a setting, and it is reported
// only when EnableDescribeParam is non-zero.
bool oracleFunctionSupported(SQLUSMALLINT f, unsigned describeParam) {
    auto in = [f](int lo, int hi) { return f >= lo && f <= hi; };
    return in(4, 13) || in(16, 21) || f == 24 || f == 40 || f == 41 || in(43, 45) || in(47, 49) || in(52, 56) ||
           in(59, 63) || in(65, 70) || f == 72 || f == 1001 || in(1003, 1012) || f == 1014 || in(1016, 1021) ||
           (f == 58 && describeParam != 0);
}

// ---------------------------------------------------------------------------------------------- construction

Or8Connection::Or8Connection(BaseEnv* env) : BaseConnection(env) {
    describedBytesPerCharacter = 4;  // the server describes a character column by the room of its UTF-8 text
    identifierQuote = "\"";
    hierarchicalKeyword = "CONNECT BY";
    setSetupKeyTable(kOr8SetupKeys, sizeof kOr8SetupKeys / sizeof kOr8SetupKeys[0]);
    // The table for 8.0 and later is the default until logon reads the server version and may
    // switch to the older table.
    setTypeTable(kOr8TypesFrom80, 11);
}

Or8Connection::~Or8Connection() {
    // Ends the session and frees the client handles only while an environment handle exists. It
    // then tells each statement still attached that the connection is gone, so none keeps using
    // it.
    if (env_) setToAllocatedState();
    for (Or8Statement* s : statements_) s->connectionGone();
}

Or8Statement* Or8Connection::statementByCursorName(std::string_view name) {
    return or8StatementByCursorName(statements_, name);
}

void Or8Connection::detachStatement(Or8Statement* s) {
    // Removes every occurrence of s; a statement that is not in the list leaves the list
    // unchanged.
    statements_.erase(std::remove(statements_.begin(), statements_.end(), s), statements_.end());
}

KaStatus Or8Connection::allocStatement(BaseStatement** out) { return shellAllocStatement(this, out); }
void Or8Connection::getDllName(char* out, std::size_t size) { shellGetDllName(out, size); }
void Or8Connection::getDriverResourceStr(unsigned id, char* out, std::size_t size) {
    loadDriverString(out, size, static_cast<unsigned short>(id));
}

// Reads every connection keyword before logon, which uses serverName_, user_, password_,
// arraySize_ and transFlags_. A bad ArraySize or level value stops the reading at that point, with
// its error posted.
KaStatus Or8Connection::connectInit(KaValueParser& parser) {
    noLock_ = !oracleUsesLock(*this, parser);

    bool found = false;
    options_ = 0;
    getConnectionValue(parser, "SRVR", "ServerName", "", serverName_, &found);
    // A non-empty server name in the connection string is passed to oracleLogonDialogStart as
    // serverNameFound, which makes the dialog run whenever prompting is allowed.
    if (found && !serverName_.empty()) options_ |= or8ServerNameFound;

    if (oracleReadArraySize(*this, parser, arraySize_) != KA_OK) return KA_FAIL;
    std::string v;

    struct Flag { const char* shortKey; const char* longKey; unsigned bit; };
    static const Flag kFlags[] = {
        {"SSC", "SlowSpecialColumns", or8SlowSpecialColumns}, {"KWS", "KeepWhiteSpace", or8KeepWhiteSpace},
        {"SPCV", "SmallProcColVarchar", or8SmallProcColVarchar}, {"IDP", "IgnoreDBAPrivileges", or8IgnoreDbaPrivileges},
        {"PA", "ParamArray", or8ParamArray}, {"PRR", "ProcedureRetResults", or8ProcedureRetResults},
    };
    for (const Flag& f : kFlags) {
        getConnectionValue(parser, f.shortKey, f.longKey, "0", v);
        if (beginsWithOne(v)) options_ |= f.bit;
    }
    if (oracleReadLevels(*this, parser, describeParam_, scrollable_) != KA_OK) return KA_FAIL;
    getConnectionValue(parser, "DIL", "DefaultIsolationLevel", "SQL_TXN_READ_COMMITTED", v);
    // Only the exact text SQL_TXN_READ_COMMITTED keeps plain transactions; any other value, even a
    // misspelling, asks for serializable ones.
    transFlags_ = v == "SQL_TXN_READ_COMMITTED" ? OCI_TRANS_NEW : OCI_TRANS_NEW | OCI_TRANS_SERIALIZABLE;
    getConnectionValue(parser, nullptr, "ColumnNamesAsSpecified", "1", v);
    // On by default; only a value starting with '0' turns it off.
    if (v.empty() || v[0] != '0') options_ |= or8ColumnNamesAsSpecified;

    getConnectionValue(parser, "UID", "LogonID", "", user_);
    getConnectionValue(parser, "PWD", "Password", "", password_);
    // The execute mode follows the auto-commit setting in force now, and setConnectOption keeps it
    // in step afterwards.
    executeMode_ = autoCommit == SQL_AUTOCOMMIT_ON ? OCI_COMMIT_ON_SUCCESS : OCI_DEFAULT;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- logon

void Or8Connection::undoLogon() {
    // Ends the session before detaching from the server, the reverse of logon, and clears both
    // flags so a repeated call does nothing. The handles stay allocated for setToAllocatedState to
    // free.
    if (loggedOn_) OCISessionEnd(svc_, err_, session_, OCI_DEFAULT);
    if (attached_) OCIServerDetach(srv_, err_, OCI_DEFAULT);
    loggedOn_ = attached_ = false;
}

KaStatus Or8Connection::fail() {
    // The client's error is posted first, while the error handle still holds it, and only then is
    // the logon undone.
    postOracleError();
    undoLogon();
    return KA_FAIL;
}

// Allocates the handles in order (environment, error, service context, server, transaction),
// attaches to the server, then sets the user and password on a session and begins it. Each failure
// after the attach undoes the attach and session so far, and the handles are left for
// setToAllocatedState to free.
KaStatus Or8Connection::connectLogon() {
    Or8Lock lock(*this);
    if (OCIInitialize(OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr) != OCI_SUCCESS ||
        OCIEnvInit(&env_, OCI_DEFAULT, 0, nullptr) != OCI_SUCCESS) {
        addOdbcError(kaErrDriverAllocFailed);
        return KA_FAIL;
    }
    auto alloc = [&](void* h, ub4 type) {
        return OCIHandleAlloc(env_, static_cast<dvoid**>(h), type, 0, nullptr) == OCI_SUCCESS;
    };
    if (!alloc(&err_, OCI_HTYPE_ERROR) || !alloc(&svc_, OCI_HTYPE_SVCCTX) || !alloc(&srv_, OCI_HTYPE_SERVER) ||
        !alloc(&trans_, OCI_HTYPE_TRANS)) {
        addOdbcError(kaErrMemory);
        return KA_FAIL;
    }
    // The transaction handle is tied to the service context before any session exists, so
    // OCITransStart below runs on it.
    if (OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, trans_, 0, OCI_ATTR_TRANS, err_) != OCI_SUCCESS) return fail();

    std::string server = serverName_;
    // The name is converted to the data source's character set on a copy, so serverName_ keeps the
    // driver's form.
    toDataSource(1, server.data(), static_cast<SQLLEN>(server.size()));
    if (OCIServerAttach(srv_, err_, reinterpret_cast<const OraText*>(server.data()), static_cast<sb4>(server.size()),
                        OCI_DEFAULT) != OCI_SUCCESS)
        return fail();
    attached_ = true;
    if (OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, err_) != OCI_SUCCESS) return fail();
    // A failed allocation is a memory error rather than a client error, so it is posted directly
    // and the attach is undone without fail().
    if (!alloc(&session_, OCI_HTYPE_SESSION)) {
        addOdbcError(kaErrMemory);
        undoLogon();
        return KA_FAIL;
    }

    std::string user = oracleLogonUser(user_);
    // user_ now holds the name as it is sent to the server; for example, scott is stored as SCOTT.
    user_ = user;
    // An empty user name sets no user attribute.
    if (!user.empty()) {
        toDataSource(1, user.data(), static_cast<SQLLEN>(user.size()));
        if (OCIAttrSet(session_, OCI_HTYPE_SESSION, user.data(), static_cast<ub4>(user.size()), OCI_ATTR_USERNAME,
                       err_) != OCI_SUCCESS)
            return fail();
    }
    std::string password = password_;
    if (password.empty()) {
        // A one-character user name with no password logs on with a single blank as the password.
        std::string trimmed = user_;
        // Leading white space and the two-byte sequence \x81\x40 are skipped and trailing blanks
        // are removed before the length test. For example, "  a " trims to "a" and gets the blank
        // password, while "ab" gets none.
        std::size_t start = 0;
        while (start < trimmed.size()) {
            if (std::isspace(static_cast<unsigned char>(trimmed[start]))) ++start;
            else if (trimmed.compare(start, 2, "\x81\x40") == 0) start += 2;
            else break;
        }
        trimmed.erase(0, start);
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        if (trimmed.size() == 1) password = " ";
    } else {
        toDataSource(1, password.data(), static_cast<SQLLEN>(password.size()));
    }
    // An empty password, which happens when the keyword is empty and the trimmed user name is not
    // one character long, sets no password attribute.
    if (!password.empty() && OCIAttrSet(session_, OCI_HTYPE_SESSION, password.data(),
                                        static_cast<ub4>(password.size()), OCI_ATTR_PASSWORD, err_) != OCI_SUCCESS) {
        // The local copy is cleared on the failure path too.
        wipe(password);
        return fail();
    }
    wipe(password);
    wipe(password_);  // the session keeps it; the connection needs it no longer
    if (OCISessionBegin(svc_, err_, session_, OCI_CRED_RDBMS, OCI_DEFAULT) != OCI_SUCCESS) return fail();
    // loggedOn_ is set before the session is attached to the service context, so a failure on the
    // next line still ends the session.
    loggedOn_ = true;
    if (OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, session_, 0, OCI_ATTR_SESSION, err_) != OCI_SUCCESS) return fail();
    // a break holds until the reset at the end of the function it reached, even one sent before its call's
    // statement started (the statements' SQLCancel)
    OCIReset(svc_, err_);
    // Marks the DBA view test as pending for this new session; setToAllocatedState clears the mark
    // together with its result.
    options_ |= or8DbaTestToDo;
    // Async support is cleared here and set again below only if the server handle accepts
    // non-blocking mode.
    flags &= ~kaConnAsyncAllowed;

    char banner[256] = "";
    if (OCIServerVersion(svc_, err_, reinterpret_cast<OraText*>(banner), sizeof banner, OCI_HTYPE_SVCCTX) !=
        OCI_SUCCESS) {
        // If the banner cannot be fetched, the version falls back to 8.0.3.0.0 instead of failing
        // the logon.
        versionText_ = "8.0.3.0.0";
    } else if (!or8VersionFromBanner(banner, versionText_)) {
        // A banner the driver cannot read: the logon fails with a diagnostic, never silently.
        for (char& c : banner)
            if (c == '\n') c = ' ';
        addOdbcError(kaErrGeneral, 1209) << banner;
        undoLogon();
        return KA_FAIL;
    }
    version_ = or8ParseVersion(versionText_);
    // A server below 8.0 gets the older type table and no transaction is started. From 8.0 on, a
    // transaction begins with a 60-second timeout and the flags taken from DefaultIsolationLevel.
    if (version_.below(8, 0)) {
        setTypeTable(kOr8TypesBefore80, 8);
    } else {
        if (OCITransStart(svc_, err_, 60, transFlags_) != OCI_SUCCESS) return fail();
        setTypeTable(kOr8TypesFrom80, 11);
    }
    // Asynchronous execution is offered when the server connection switches to non-blocking mode and back (the
    // mode stays off until the application asks for it).
    ub4 on = 1, off = 0;
    if (OCIAttrSet(srv_, OCI_HTYPE_SERVER, &on, sizeof on, OCI_ATTR_NONBLOCKING_MODE, err_) == OCI_SUCCESS &&
        OCIAttrSet(srv_, OCI_HTYPE_SERVER, &off, sizeof off, OCI_ATTR_NONBLOCKING_MODE, err_) == OCI_SUCCESS)
        flags |= kaConnAsyncAllowed;
    return KA_OK;
}

// Returns the connection to its state before logon. Statements drop their client handles first,
// since those come from this environment. Then the session ends, the server detaches, and the
// handles are freed child first with env_ last. Each failure is posted but the teardown continues,
// and the result is KA_FAIL if any step failed.
KaStatus Or8Connection::setToAllocatedState() {
    Or8Lock lock(*this);
    KaStatus st = KA_OK;
    for (Or8Statement* s : statements_) s->releaseClientHandle();
    if (loggedOn_ && OCISessionEnd(svc_, err_, session_, OCI_DEFAULT) != OCI_SUCCESS) st = (postOracleError(), KA_FAIL);
    if (attached_ && OCIServerDetach(srv_, err_, OCI_DEFAULT) != OCI_SUCCESS) st = (postOracleError(), KA_FAIL);
    loggedOn_ = attached_ = false;
    struct H { void** h; ub4 type; };
    const H handles[] = {{reinterpret_cast<void**>(&session_), OCI_HTYPE_SESSION},
                         {reinterpret_cast<void**>(&trans_), OCI_HTYPE_TRANS},
                         {reinterpret_cast<void**>(&srv_), OCI_HTYPE_SERVER},
                         {reinterpret_cast<void**>(&svc_), OCI_HTYPE_SVCCTX},
                         {reinterpret_cast<void**>(&err_), OCI_HTYPE_ERROR},
                         {reinterpret_cast<void**>(&env_), OCI_HTYPE_ENV}};
    // Null handles are skipped and freed ones are set to null, so a second call frees nothing.
    // Because env_ is then null, the destructor does not call this again.
    for (const H& h : handles)
        if (*h.h) {
            OCIHandleFree(*h.h, h.type);
            *h.h = nullptr;
        }
    versionText_.clear();
    wipe(password_);
    // Keyword options such as SlowSpecialColumns are cleared along with the session state;
    // connectInit resets options_ and reads them again on the next connect.
    options_ &= ~(or8DbaTestToDo | or8DbaViewsReadable | or8SlowSpecialColumns | or8KeepWhiteSpace | or8AsyncOn);
    return st;
}

KaStatus Or8Connection::connectLogonDialogStart(SQLHWND window, SQLUSMALLINT completion, KaValueParser& parser) {
    return oracleLogonDialogStart(*this, window, completion, parser, (options_ & or8ServerNameFound) != 0);
}

// ---------------------------------------------------------------------------------------------- information

KaStatus Or8Connection::getAskedForInfo(SQLUSMALLINT type, BaseInfoValue& v, BaseInfoValType& t) {
    bool before80 = version_.below(8, 0);
    auto num = [&](SQLUINTEGER n, BaseInfoValType k = kaInfoLong) { v.number = n, t = k; };
    auto text = [&](std::string s) { v.text = std::move(s), t = kaInfoString; };
    // t starts as kaInfoNone, so a type that neither this switch nor oracleCommonInfo knows
    // reports no value, while the call still returns KA_OK.
    t = kaInfoNone;
    switch (type) {
    case 18: {
        bool readable = false;
        // Builds a fixed-width form from the parsed version, each part cut to its width, followed
        // by the full text. For example, "8.0.3.0.0" gives "08.00.0003 Oracle 8.0.3.0.0";
        // unreadable text uses the 8.0.3 fallback numbers.
        Or8Version p = or8ParseVersion(versionText_, &readable);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%02d.%02d.%04d Oracle ", p.major % 100, p.minor % 100, p.patch % 10000);
        text(buf + versionText_);
        break;
    }
    // Gives 8 only on 8.0 or later when serializable transactions were asked for; otherwise it
    // gives 2.
    case 72: num(before80 || transFlags_ == OCI_TRANS_NEW ? 2 : 8); break;
    case 98: num(before80 ? 16 : 32, kaInfoShort); break;
    case 99: num(before80 ? 0 : 255, kaInfoShort); break;
    case 101: num(before80 ? 254 : 1000, kaInfoShort); break;
    case 1021: num((options_ & or8SlowSpecialColumns) ? 65535 : 1, kaInfoShort); break;
    default:
        oracleCommonInfo(type,
                         {scrollable_ != 0, describeParam_, serverName_, (options_ & or8ProcedureRetResults) != 0,
                          (flags & kaConnAsyncAllowed) != 0},
                         v, t);
        break;
    }
    return KA_OK;
}

// Only auto-commit and async enabling get driver work here; every option, these included, is then
// passed on to the base class.
KaStatus Or8Connection::setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) {
    if (option == SQL_ATTR_AUTOCOMMIT) {
        // Turning auto-commit on commits the transaction in progress, as ODBC asks.
        if (value == SQL_AUTOCOMMIT_ON && executeMode_ != OCI_COMMIT_ON_SUCCESS && loggedOn_ &&
            endTransaction(SQL_COMMIT) != KA_OK)
            return KA_FAIL;
        // The commit above is tried only when logged on and the mode actually changes to on. A
        // failed commit returns before the mode or the base setting changes.
        executeMode_ = value == SQL_AUTOCOMMIT_ON ? OCI_COMMIT_ON_SUCCESS : OCI_DEFAULT;
    } else if (option == SQL_ATTR_ASYNC_ENABLE && value == SQL_ASYNC_ENABLE_ON) {
        checkAsyncAllowed();
    }
    return BaseConnection::setConnectOption(option, value, extra);
}

void Or8Connection::checkAsyncAllowed() {
    // Posts a warning for servers below 7.2 that still passed the logon test for non-blocking
    // mode; the option itself is still passed on.
    if ((flags & kaConnAsyncAllowed) && version_.below(7, 2)) addOdbcWarning(kaErrOptionChanged);
}

KaStatus Or8Connection::switchNonBlocking(bool on) {
    // Does nothing when async is not allowed, when the server is below 7.2, or when or8AsyncOn
    // already matches, so repeated calls make no client call. Without a server handle it also
    // succeeds and changes nothing.
    if (!(flags & kaConnAsyncAllowed) || version_.below(7, 2) || on == ((options_ & or8AsyncOn) != 0)) return KA_OK;
    if (srv_) {
        ub4 value = on ? 1 : 0;
        Or8Lock lock(*this);
        if (OCIAttrSet(srv_, OCI_HTYPE_SERVER, &value, sizeof value, OCI_ATTR_NONBLOCKING_MODE, err_) != OCI_SUCCESS) {
            postOracleError();
            return KA_FAIL;
        }
        options_ = on ? options_ | or8AsyncOn : options_ & ~or8AsyncOn;
    }
    return KA_OK;
}

KaStatus Or8Connection::isFunctionSupported(SQLUSMALLINT f, bool& supported) {
    supported = oracleFunctionSupported(f, describeParam_);
    return KA_OK;
}

KaStatus Or8Connection::endTransaction(SQLUSMALLINT completion) {
    // Loops only while a non-blocking connection answers "still executing". The lock is held for
    // each try and released during the pause, then taken again to post a failure. Commit uses
    // commitFlags_, while rollback uses the default mode.
    for (;;) {
        sword rc;
        {
            Or8Lock lock(*this);
            rc = completion == SQL_COMMIT ? OCITransCommit(svc_, err_, commitFlags_) : OCITransRollback(svc_, err_, OCI_DEFAULT);
        }
        if (rc == OCI_SUCCESS) return KA_OK;
        if (rc != OCI_STILL_EXECUTING) {
            Or8Lock lock(*this);
            postOracleError();
            return KA_FAIL;
        }
        // Give the server time instead of spinning on a non-blocking connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Statement handles come from this connection's environment, so they must be freed before env_ is
// freed, as setToAllocatedState does.
KaStatus Or8Connection::allocStmtHandle(OCIStmt** out) {
    Or8Lock lock(*this);
    if (OCIHandleAlloc(env_, reinterpret_cast<dvoid**>(out), OCI_HTYPE_STMT, 0, nullptr) != OCI_SUCCESS) {
        addOdbcError(kaErrMemory);
        return KA_FAIL;
    }
    return KA_OK;
}

KaStatus Or8Connection::freeStmtHandle(OCIStmt*& stmt) {
    // A null handle counts as success. On success the caller's pointer is set to null so a second
    // call does nothing, while a failed free leaves the pointer as it was.
    if (!stmt) return KA_OK;
    Or8Lock lock(*this);
    if (OCIHandleFree(stmt, OCI_HTYPE_STMT) != OCI_SUCCESS) {
        addOdbcError(kaErrGeneral);
        return KA_FAIL;
    }
    stmt = nullptr;
    return KA_OK;
}

KaStatus Or8Connection::expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type,
                                           EscapeFunctionType fn) {
    return oracleExpandEscape(*this, out, pos, type, fn);
}

// ---------------------------------------------------------------------------------------------- dictionary

namespace {

constexpr std::size_t kValueRoom = 4001;  // the longest dictionary text (a default or comment) and its end
constexpr ub4 kDictionaryRows = 128;      // rows of a dictionary query per fetch

// Releases a client statement handle when the query ends, whatever the path.
class HandleGuard {
public:
    explicit HandleGuard(OCIStmt* s) : s_(s) {}
    // Frees the handle on every return from runDictionaryQuery, each failed() path included;
    // copying is deleted so the handle is freed only once.
    ~HandleGuard() {
        if (s_) OCIHandleFree(s_, OCI_HTYPE_STMT);
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;

private:
    OCIStmt* s_;
};

// Repeats a client call while a non-blocking server answers "still executing", pausing between tries.
template <class F>
sword untilDone(F call) {
    sword rc;
    while ((rc = call()) == OCI_STILL_EXECUTING) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return rc;
}

}  // namespace

// Holds the connection lock for the whole query. It allocates a handle, prepares the text, binds
// each value, and executes or only describes, then defines one text buffer per column and fetches
// in batches. Failures after the allocation return through failed(), which posts nothing.
DictionaryRun Or8Connection::runDictionaryQuery(const std::string& text, const std::vector<std::string>& binds,
                                                std::size_t columns,
                                                std::vector<std::vector<std::optional<std::string>>>& rows,
                                                bool describeOnly) {
    DictionaryRun out;
    Or8Lock lock(*this);
    OCIStmt* st = nullptr;
    if (allocStmtHandle(&st) != KA_OK) {
        out.posted = true;
        return out;
    }
    HandleGuard guard(st);
    // If no error record can be read, code stays 0, which postDictionaryError reports as a failure
    // without an error.
    auto failed = [&]() {
        sb4 code = 0;
        char buf[256] = {};
        if (OCIErrorGet(err_, 1, nullptr, &code, reinterpret_cast<OraText*>(buf), sizeof buf, OCI_HTYPE_ERROR) ==
            OCI_SUCCESS)
            out.code = code, out.text = buf;
        return out;
    };
    std::string sql = text;
    // The query text is converted to the data source's character set on a copy.
    toDataSource(1, sql.data(), static_cast<SQLLEN>(sql.size()));
    if (untilDone([&] {
            return OCIStmtPrepare(st, err_, reinterpret_cast<const OraText*>(sql.data()), static_cast<ub4>(sql.size()),
                                  OCI_NTV_SYNTAX, OCI_DEFAULT);
        }) != OCI_SUCCESS)
        return failed();
    // parsed records that the server accepted the text, so a later failure comes from binding,
    // running or fetching.
    out.parsed = true;
    // Each indicator is 0, so every bound value is sent as not NULL; the vector must outlive the
    // execute, which is why it lives at function scope.
    std::vector<sb2> bindIndicators(binds.size(), 0);
    for (std::size_t i = 0; i < binds.size(); ++i) {
        // Bind names are 1-based: binds[0] becomes :B1.
        std::string name = ":B" + std::to_string(i + 1);
        OCIBind* b = nullptr;
        const std::string& v = binds[i];
        if (OCIBindByName(st, &b, err_, reinterpret_cast<const OraText*>(name.data()), static_cast<sb4>(name.size()),
                          const_cast<char*>(v.data()), static_cast<sb4>(v.size()), SQLT_CHR, &bindIndicators[i],
                          nullptr, nullptr, 0, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
            return failed();
    }
    // A real run uses the connection's execute mode, the same auto-commit setting that application
    // statements use.
    ub4 mode = describeOnly ? OCI_DESCRIBE_ONLY : executeMode_;
    sword rc = untilDone([&] { return OCIStmtExecute(svc_, st, err_, 0, 0, nullptr, nullptr, mode); });
    // OCI_NO_DATA counts as success, so a query that returns no rows is not an error.
    if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO && rc != OCI_NO_DATA) return failed();
    if (describeOnly) {
        out.ok = true;
        return out;
    }
    // Rows come a batch at a time into arrays of kDictionaryRows values per column.
    std::vector<std::vector<char>> buffers(columns, std::vector<char>(kValueRoom * kDictionaryRows));
    std::vector<std::vector<sb2>> indicators(columns, std::vector<sb2>(kDictionaryRows, 0));
    std::vector<std::vector<ub2>> lengths(columns, std::vector<ub2>(kDictionaryRows, 0));
    std::vector<std::vector<ub2>> codes(columns, std::vector<ub2>(kDictionaryRows, 0));
    for (std::size_t c = 0; c < columns; ++c) {
        OCIDefine* d = nullptr;
        // SQLT_STR asks for NUL-terminated text, and the position is 1-based, so column c goes to
        // select item c + 1.
        if (OCIDefineByPos(st, &d, err_, static_cast<ub4>(c + 1), buffers[c].data(), static_cast<sb4>(kValueRoom),
                           SQLT_STR, indicators[c].data(), lengths[c].data(), codes[c].data(), OCI_DEFAULT) !=
            OCI_SUCCESS)
            return failed();
    }
    for (ub4 before = 0;;) {
        rc = untilDone([&] { return OCIStmtFetch(st, err_, kDictionaryRows, OCI_FETCH_NEXT, OCI_DEFAULT); });
        if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO && rc != OCI_NO_DATA) return failed();
        // The row count attribute is the running total over all fetches, so this batch holds the
        // difference from the last total, capped at the batch size. For example, totals of 128
        // then 200 give batches of 128 and 72. If the attribute cannot be read, total keeps the
        // old value and the batch counts as empty.
        ub4 total = before;
        OCIAttrGet(st, OCI_HTYPE_STMT, &total, nullptr, OCI_ATTR_ROW_COUNT, err_);
        ub4 got = total > before ? std::min<ub4>(total - before, kDictionaryRows) : 0;
        before = total;
        for (ub4 r = 0; r < got; ++r) {
            std::vector<std::optional<std::string>> row(columns);
            for (std::size_t c = 0; c < columns; ++c) {
                // An indicator of -1 marks NULL, and that column's optional stays empty.
                if (indicators[c][r] == -1) continue;
                const char* value = buffers[c].data() + std::size_t{r} * kValueRoom;
                // strnlen stops at the terminator or at the end of the slot, so a value never runs
                // into the next row's slot.
                std::string v(value, strnlen(value, kValueRoom));
                toDriver(1, v.data(), static_cast<SQLLEN>(v.size()));
                row[c] = std::move(v);
            }
            rows.push_back(std::move(row));
        }
        // A short batch means the cursor is exhausted, so no further fetch is made.
        if (rc == OCI_NO_DATA || got < kDictionaryRows) break;
    }
    out.ok = true;
    return out;
}

void Or8Connection::postDictionaryError(const DictionaryRun& run) {
    // Code 0 means failed() found no error record. Otherwise the server's text is converted to the
    // driver's character set and mapped by its number through the driver's error table.
    if (run.code == 0) {
        addOdbcError(kaErrGeneral) << "the Oracle client failed without an error";
        return;
    }
    std::string text = run.text;
    toDriver(1, text.data(), static_cast<SQLLEN>(text.size()));
    mapOracleError(run.code, text);
}

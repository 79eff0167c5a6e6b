// Or7Connection: the Oracle 7 driver's keywords, logon and logoff over the login data area, packet size,
// isolation, non-blocking mode, connection information, transactions, the two error forms and the dictionary
// queries of the shared catalog.
#include "or7.h"

#include <odbcinst.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// True only when the value is non-empty and its first character is '1', so "1" and "10" turn a
// flag on, while "0", "" and "Y" leave it off.
bool beginsWithOne(const std::string& v) { return !v.empty() && v[0] == '1'; }

bool parseUnsigned(const std::string& v, unsigned long& out) { return oracleParseUnsigned(v, out); }

// The leading signed number of a value ("-1 - Wait" is -1, as the setup list stores it).
bool parseLeadingInt(const std::string& v, long& out) {
    // Example: for "-1 - Wait", i becomes 1 after the sign, digits stops at 2, and the substring
    // "-1" gives -1.
    std::size_t i = 0;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
    std::size_t digits = i;
    while (digits < v.size() && std::isdigit(static_cast<unsigned char>(v[digits]))) ++digits;
    // Rejects a value with no digits after the optional sign ("", "-", "Wait") and one with more
    // than nine digits, so std::stol never sees a number too large to convert.
    if (digits == i || digits - i > 9) return false;
    // The substring keeps the sign, so "+5" gives 5 and "-12x" gives -12; anything after the
    // digits is ignored.
    out = std::stol(v.substr(0, digits));
    return true;
}

void wipe(std::string& s) { oracleWipe(s); }

// Process-wide totals of the calls to or7Sleep and the milliseconds asked for; they are atomic
// because every connection and thread adds to the same pair.
std::atomic<std::uint64_t> gSleeps{0}, gSleptMs{0};

}  // namespace

// Counts the call and adds the requested milliseconds before blocking the calling thread, so the
// totals include a sleep that is still in progress.
extern "C" void or7Sleep(std::uint32_t ms) {
    ++gSleeps;
    gSleptMs += ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
std::uint64_t or7SleepCount() { return gSleeps; }
std::uint64_t or7SleptMilliseconds() { return gSleptMs; }

// ---------------------------------------------------------------------------------------------- tables

int or7ErrorIndex(int code) {
    // Uses the Oracle 8 mapping. Any code that mapping does not class as an error, and code 24333
    // in every case, reports kaErrGeneral instead of the mapped index.
    Or8ErrorMapping m = or8MapOracleCode(code);
    if (m.kind != Or8ErrorMapping::error || code == 24333) return kaErrGeneral;
    return m.index;
}

// Rounds to the nearest supported size with the midpoints as limits: 1536 gives 1024, 1537 to 3072
// give 2048, 3073 to 6144 give 4096, 6145 and up give 8192. For example, 5000 gives 4096 and 0
// gives 1024.
std::uint32_t or7NearestPacketSize(std::uint32_t asked) {
    if (asked < 1537) return 1024;
    if (asked < 3073) return 2048;
    if (asked >= 6145) return 8192;
    return 4096;
}

// Builds user[/password][@server[packet part]]. Example: user "scott", password "pw", server
// "t:host" and packet size 2048 give "scott/pw@t:host:,2048". Server "t:host:db" gives
// "scott/pw@t:host:db,2048" instead.
std::string or7ConnectText(const std::string& user, const std::string& password, const std::string& server,
                           std::uint32_t packetSize) {
    std::string text = user;
    // The trimmed copy is used only for the "/" test. The untrimmed user, spaces included, is what
    // goes into the text.
    std::string trimmed = user;
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    // A user that is "/" after trimming never gets the password appended, even when one is set.
    if (trimmed != "/" && !password.empty()) text += "/" + password;
    if (!server.empty()) {
        text += "@" + server;
        bool tcp = server.size() >= 2 && (server[0] == 'T' || server[0] == 't') && server[1] == ':';
        // The packet size is appended only for a server whose first two characters are "T:" or
        // "t:", and only when the size is one of the four values or7NearestPacketSize can return.
        // The connect-time default of 60000 therefore adds nothing.
        bool supported = packetSize == 1024 || packetSize == 2048 || packetSize == 4096 || packetSize == 8192;
        if (tcp && supported) {
            // A colon at or after index 3 means the server text already has a further field, so
            // only a comma is added. Otherwise ":," is added to supply the missing one.
            text += server.find(':', 3) != std::string::npos ? "," : ":,";
            text += std::to_string(packetSize);
        }
    }
    return text;
}

// Writes block, row and file most significant byte first into one array. Each part is then passed
// through hexify separately, and the three texts are joined with dots.
std::string or7RowidText(std::uint32_t block, std::uint16_t row, std::uint16_t file) {
    std::uint8_t bytes[8] = {static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
                             static_cast<std::uint8_t>(block >> 8),  static_cast<std::uint8_t>(block),
                             static_cast<std::uint8_t>(row >> 8),    static_cast<std::uint8_t>(row),
                             static_cast<std::uint8_t>(file >> 8),   static_cast<std::uint8_t>(file)};
    std::string b = hexify(bytes, 4), r = hexify(bytes + 4, 2), f = hexify(bytes + 6, 2);
    return b + "." + r + "." + f;
}

// The DATE literal suffix of the Oracle 7 table carries a blank before its brace.
const KaTypeInfoRow kOr7Types[8] = {
    {"LONG RAW", SQL_LONGVARBINARY, 2147483647, "'", "'", nullptr, 1, 0, SQL_PRED_NONE, -1, 0, -1, -1, -1},
    {"RAW", SQL_VARBINARY, 255, "'", "'", "max length", 1, 0, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"LONG", SQL_LONGVARCHAR, 2147483647, "'", "'", nullptr, 1, 1, SQL_PRED_NONE, -1, 0, -1, -1, -1},
    {"CHAR", SQL_CHAR, 255, "'", "'", "length", 1, 1, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"NUMBER", SQL_DECIMAL, 38, nullptr, nullptr, "precision,scale", 1, 0, SQL_SEARCHABLE, 0, 0, 0, -84, 127},
    {"NUMBER", SQL_DOUBLE, 15, nullptr, nullptr, nullptr, 1, 0, SQL_SEARCHABLE, 0, 0, 0, -1, -1},
    {"DATE", SQL_TYPE_TIMESTAMP, 19, "{ts '", "' }", nullptr, 1, 0, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
    {"VARCHAR2", SQL_VARCHAR, 2000, "'", "'", "max length", 1, 1, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
};

// Key, control, kind, checked value, default, maximum length, short key and the two flags of each row. There is
// no password key: a password is never written to a data source.
const SetupInfo kOr7SetupKeys[12] = {
    {"Description", 402, ControlKind::Edit, nullptr, "", 80, nullptr, 0, 1},
    {"ServerName", 300, ControlKind::Edit, nullptr, "", 100, "SRVR", 1, 1},
    {"Servers", 303, ControlKind::Edit, nullptr, "", 255, nullptr, 0, 1},
    {"LogonID", 301, ControlKind::Edit, nullptr, "", 30, "UID", 1, 0},
    {"LockTimeOut", 304, ControlKind::ComboBox, nullptr, "-1 - Wait", 20, "LTO", 1, 1},
    {"ArraySize", 305, ControlKind::Edit, nullptr, "60000", 5, "AS", 1, 1},
    {"PacketSize", 309, ControlKind::Edit, nullptr, "0", 4, "PS", 1, 1},
    {"ProcedureRetResults", 306, ControlKind::CheckBox, "1", "0", 0, "PRR", 1, 1},
    {"CatalogOptions", 307, ControlKind::CheckBox, "1", "0", 0, "CO", 1, 1},
    {"EnableDescribeParam", 310, ControlKind::CheckBox, "1", "0", 0, "EDP", 1, 1},
    {"EnableScrollableCursors", 311, ControlKind::CheckBox, "1", "0", 0, "ESC", 1, 1},
    {"ApplicationUsingThreads", 315, ControlKind::CheckBox, "1", "1", 0, "AUT", 1, 1},
};

// ---------------------------------------------------------------------------------------------- construction

Or7Connection::Or7Connection(BaseEnv* env) : BaseConnection(env) {
    describedBytesPerCharacter = 4;  // the server describes a character column by the room of its UTF-8 text
    identifierQuote = "\"";
    hierarchicalKeyword = "CONNECT BY";
    // The count is derived from the array, so a new setup key needs only a new row.
    setSetupKeyTable(kOr7SetupKeys, sizeof kOr7SetupKeys / sizeof kOr7SetupKeys[0]);
    // The literal 8 is the row count of kOr7Types and has to match it.
    setTypeTable(kOr7Types, 8);
}

Or7Connection::~Or7Connection() {
    // The statements are told before any logoff, so none of them uses this connection after it has
    // gone. Logoff runs only when a logon is still active.
    for (Or7Statement* s : statements_) s->connectionGone();
    if (loggedOn_) setToAllocatedState();
}

void Or7Connection::detachStatement(Or7Statement* s) {
    // The erase-remove form drops every entry equal to s. A statement that was never attached
    // leaves the list unchanged.
    statements_.erase(std::remove(statements_.begin(), statements_.end(), s), statements_.end());
}

KaStatus Or7Connection::allocStatement(BaseStatement** out) { return shellAllocStatement(this, out); }
void Or7Connection::getDllName(char* out, std::size_t size) { shellGetDllName(out, size); }
void Or7Connection::getDriverResourceStr(unsigned id, char* out, std::size_t size) {
    // The id is narrowed to unsigned short, so only values up to 65535 reach the loader unchanged.
    loadDriverString(out, size, static_cast<unsigned short>(id));
}

// Only reads settings into members; the logon is done later by connectLogon, which uses them. The
// array size, lock timeout and packet size can make the call fail. Every other setting falls back
// to its default or to off.
KaStatus Or7Connection::connectInit(KaValueParser& parser) {
    noLock_ = !oracleUsesLock(*this, parser);

    bool found = false;
    // Every option bit is cleared here, so nothing left over from an earlier connection survives a
    // new connect. Each bit is set below only from this connection's values.
    options_ = 0;
    getConnectionValue(parser, "SRVR", "ServerName", "", serverName_, &found);
    // The flag needs a non-empty value, not just a present key. It is passed to the logon dialog
    // start.
    if (found && !serverName_.empty()) options_ |= or7ServerNameFound;

    std::string v;
    unsigned long n = 0;
    long signedValue = 0;
    // The array size is read first. On failure the helper's own error is what the application
    // sees.
    if (oracleReadArraySize(*this, parser, arraySize_) != KA_OK) return KA_FAIL;
    getConnectionValue(parser, "LTO", "LockTimeOut", "-1", v);
    // The timeout has to fit a 16-bit signed range. "-1 - Wait" passes as -1, while "40000" or
    // "abc" post an attribute value error naming LockTimeOut.
    if (!parseLeadingInt(v, signedValue) || signedValue < -32768 || signedValue > 32767) {
        addOdbcError(kaErrAttrValue, 6000) << "LockTimeOut";
        return KA_FAIL;
    }
    lockTimeOut_ = static_cast<int>(signedValue);
    // DB2 has only a long key, so a connection string can set it only by that name.
    getConnectionValue(parser, nullptr, "DB2", "0", v);
    if (beginsWithOne(v)) options_ |= or7Db2;
    getConnectionValue(parser, "SSC", "SlowSpecialColumns", "0", v);
    if (beginsWithOne(v)) options_ |= or7SlowSpecialColumns;
    // A packet size the application set before connecting stands unless the data source or the connection
    // string names one.
    bool given = false;
    // When no packet size is present, the "60000" default is still parsed. It replaces packetSize_
    // only if the application has not set one. Since 60000 is not a supported size, or7ConnectText
    // later appends none.
    getConnectionValue(parser, "PS", "PacketSize", "60000", v, &given);
    if (!parseUnsigned(v, n)) {
        addOdbcError(kaErrAttrValue, 6000) << "PacketSize";
        return KA_FAIL;
    }
    if (given || !packetSizeSet_) packetSize_ = static_cast<std::uint32_t>(n);
    struct Flag { const char* shortKey; const char* longKey; unsigned bit; };
    // Four on/off settings read the same way: a value beginning with '1' sets the bit.
    static const Flag kFlags[] = {
        {"KWS", "KeepWhiteSpace", or7KeepWhiteSpace}, {"SPCV", "SmallProcColVarchar", or7SmallProcColVarchar},
        {"IDP", "IgnoreDBAPrivileges", or7IgnoreDbaPrivileges}, {"PA", "ParamArray", or7ParamArray},
    };
    for (const Flag& f : kFlags) {
        getConnectionValue(parser, f.shortKey, f.longKey, "0", v);
        if (beginsWithOne(v)) options_ |= f.bit;
    }
    if (oracleReadLevels(*this, parser, describeParam_, scrollable_) != KA_OK) return KA_FAIL;
    getConnectionValue(parser, "PRR", "ProcedureRetResults", "0", v);
    if (beginsWithOne(v)) options_ |= or7ProcedureRetResults;
    getConnectionValue(parser, "AST", "AsyncSleepTime", "10", v);
    // A value that does not parse as unsigned falls back to 10 instead of failing the connect.
    asyncSleep_ = parseUnsigned(v, n) ? static_cast<std::uint32_t>(n) : 10;
    getConnectionValue(parser, nullptr, "ColumnNamesAsSpecified", "1", v);
    // Unlike beginsWithOne, this is on unless the value starts with '0', so an empty value or "Y"
    // turns it on. CallOpinit below works the same way.
    if (v.empty() || v[0] != '0') options_ |= or7ColumnNamesAsSpecified;
    getConnectionValue(parser, "EAWT", "EnableAsyncWithThreads", "0", v);
    // On only for a non-empty value not starting with '0', so "2" enables it as well as "1".
    if (!v.empty() && v[0] != '0') options_ |= or7EnableAsyncWithThreads;
    getConnectionValue(parser, "COP", "CallOpinit", "1", v);
    if (v.empty() || v[0] != '0') options_ |= or7CallOpinit;

    // The password stays in password_ only until connectLogon has built the connect text, where it
    // is wiped.
    getConnectionValue(parser, "UID", "LogonID", "", user_);
    getConnectionValue(parser, "PWD", "Password", "", password_);
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- errors

void Or7Connection::postOracleNumber(int code) {
    // The buffer starts empty, so a message call that writes nothing posts empty text instead of
    // garbage.
    char text[256] = "";
    or7Entry<Oci7ErrorMessage>(13)(&lda_, code, text, sizeof text);
    toDriver(1, text, static_cast<SQLLEN>(std::strlen(text)));
    // The native error carries the raw code, while the ODBC index comes from or7ErrorIndex.
    addNativeError(or7ErrorIndex(code), code, text);
}

int Or7Connection::postLoginError() {
    // The code is read from the login data area, so it reflects the last call made on that area.
    int code = lda_.returnCode;
    postOracleNumber(code);
    return code;
}

int Or7Connection::postCursorError(const Oci7Area& cursor) {
    // The lock covers fetching the message text as well as posting it.
    Or7Lock lock(*this);
    int code = cursor.returnCode;
    postOracleNumber(code);
    return code;
}

// ---------------------------------------------------------------------------------------------- logon

KaStatus Or7Connection::runOnCursor(const char* sql) {
    // Runs one statement on a temporary cursor. A parse failure skips the execute, the cursor's
    // own code is posted on any failure, and the cursor is closed on every path.
    std::unique_ptr<Oci7Area> c = openCursor();
    if (!c) return KA_FAIL;
    int rc = or7Entry<Oci7Parse>(28)(c.get(), sql, -1, 0, 1);
    if (rc == 0) rc = or7Entry<Oci7Execute>(15)(c.get());
    KaStatus st = KA_OK;
    if (rc != 0) {
        postCursorError(*c);
        st = KA_FAIL;
    }
    closeCursor(c);
    return st;
}

// Order: build the connect text, wipe the password, log on (falling back to the second logon entry
// if needed), probe non-blocking mode, set the isolation, commit, then apply the data source's
// auto-commit choice. A failure after the logon logs off again through setToAllocatedState.
KaStatus Or7Connection::connectLogon() {
    Or7Lock lock(*this);
    // The user returned by oracleLogonUser replaces user_, so later reads see the same user that
    // logged on.
    std::string user = oracleLogonUser(user_);
    user_ = user;
    std::string text = or7ConnectText(user, password_, serverName_, packetSize_);
    // The password now lives only in text, which is wiped on every path below once the logon
    // attempts are over.
    wipe(password_);
    toDataSource(1, text.data(), static_cast<SQLLEN>(text.size()));
    bool threads = (flags & kaConnUsesThreads) != 0;
    // The thread initialisation runs at most once per process, and only for a thread-using
    // application whose CallOpinit setting is on.
    if (threads && (options_ & or7CallOpinit)) {
        static std::once_flag once;
        std::call_once(once, [] { or7Entry<Oci7ThreadInit>(41)(1); });
    }
    // A fresh area, so no return code from an earlier session can be read as this logon's result.
    lda_ = Oci7Area{};
    int rc = or7Entry<Oci7Logon>(21)(&lda_, text.c_str(), static_cast<int>(text.size()));
    bool firstLogon = rc == 0;
    // Only code 1019 moves to the second logon entry. Any other non-zero code fails the connect
    // with the login error.
    if (rc != 0 && rc != 1019) {
        wipe(text);
        postLoginError();
        return KA_FAIL;
    }
    if (rc != 0) {
        // The non-blocking capable logon is not there: a plain one, without asynchronous execution.
        flags &= ~kaConnAsyncAllowed;
        // logonKind_ records which entry logged on: 1 for the fallback, 2 for the first.
        logonKind_ = 1;
        rc = or7Entry<Oci7Logon>(33)(&lda_, text.c_str(), static_cast<int>(text.size()));
        if (rc != 0) {
            wipe(text);
            postLoginError();
            return KA_FAIL;
        }
    } else {
        logonKind_ = 2;
    }
    wipe(text);
    loggedOn_ = true;
    nonBlocking_ = false;
    // Asynchronous execution starts off and is turned back on only by the probe below.
    flags &= ~kaConnAsyncAllowed;
    if (firstLogon) {
        // Asynchronous execution is available when the login can be switched to non-blocking mode (unless the
        // application uses threads and the data source does not allow it with them).
        if ((!threads || (options_ & or7EnableAsyncWithThreads)) && or7Entry<Oci7NonBlocking>(24)(&lda_) == 0) {
            or7Entry<Oci7Blocking>(23)(&lda_);
            flags |= kaConnAsyncAllowed;
        }
    }
    // Isolation: READ COMMITTED when the server takes it (level 3), else level 2 stays.
    isolation_ = 2;
    {
        // loggedOn_ is already true here, so setToAllocatedState also logs off.
        std::unique_ptr<Oci7Area> c = openCursor();
        if (!c) {
            setToAllocatedState();
            return KA_FAIL;
        }
        static const char kReadCommitted[] = "SET TRANSACTION ISOLATION LEVEL READ COMMITTED";
        if (or7Entry<Oci7Parse>(28)(c.get(), kReadCommitted, -1, 0, 1) == 0 && or7Entry<Oci7Execute>(15)(c.get()) == 0)
            isolation_ = 3;
        else if (c->returnCode != 0) {
            postCursorError(*c);
            closeCursor(c);
            setToAllocatedState();
            return KA_FAIL;
        }
        closeCursor(c);
    }
    // A failing commit posts the login area's error and undoes the logon.
    if (or7Entry<Oci7Commit>(8)(&lda_) != 0) {
        postLoginError();
        setToAllocatedState();
        return KA_FAIL;
    }
    // The data source's "OCON" value may switch the initial auto-commit off ("0"); a value beginning with "&"
    // is not a number and leaves it on.
    char ocon[100] = "";
    // With no data source name, nothing is read and auto-commit stays on.
    if (!dataSourceName().empty())
        SQLGetPrivateProfileString(dataSourceName().c_str(), "OCON", "", ocon, sizeof ocon, "ODBC.INI");
    long on = 1;
    // Examples: "0" gives 0 and turns auto-commit off; "", "&x" and "abc" all leave 1, because
    // parseLeadingInt leaves on untouched when it fails.
    if (ocon[0] != '&' && ocon[0] != '\0') parseLeadingInt(ocon, on);
    if (on != 0) {
        if (or7Entry<Oci7AutoCommitOn>(9)(&lda_) != 0) {
            postLoginError();
            setToAllocatedState();
            return KA_FAIL;
        }
    } else {
        // Only the ODBC attribute is changed here. The call on the next line switches the server
        // off.
        autoCommit = SQL_AUTOCOMMIT_OFF;
    }
    // This also covers an application that set auto-commit off before connecting: the session is
    // first switched on above and then off here. The return code is not checked.
    if (autoCommit != SQL_AUTOCOMMIT_ON) or7Entry<Oci7AutoCommitOff>(7)(&lda_);
    options_ |= or7DbaTestToDo;
    return KA_OK;
}

KaStatus Or7Connection::setToAllocatedState() {
    Or7Lock lock(*this);
    KaStatus st = KA_OK;
    // A failed logoff is posted and returns KA_FAIL, but all the state below is cleared anyway.
    if (loggedOn_ && or7Entry<Oci7Logoff>(22)(&lda_) != 0) st = (postLoginError(), KA_FAIL);
    loggedOn_ = false;
    nonBlocking_ = false;
    serverName_.clear();
    wipe(password_);
    // The packet size goes back to 0, but packetSizeSet_ keeps its value.
    packetSize_ = 0;
    // Only these bits are cleared. Others, such as ProcedureRetResults and CallOpinit, stay until
    // the next connectInit clears every bit.
    options_ &= ~(or7DbaTestToDo | or7DbaViewsReadable | or7ServerNameFound | or7Db2 | or7SlowSpecialColumns |
                  or7KeepWhiteSpace | or7AsyncOn);
    return st;
}

KaStatus Or7Connection::connectLogonDialogStart(SQLHWND window, SQLUSMALLINT completion, KaValueParser& parser) {
    // The dialog is told whether the connection values already named a server.
    return oracleLogonDialogStart(*this, window, completion, parser, (options_ & or7ServerNameFound) != 0);
}

// ---------------------------------------------------------------------------------------------- information

KaStatus Or7Connection::getAskedForInfo(SQLUSMALLINT type, BaseInfoValue& v, BaseInfoValType& t) {
    // Each helper stores the value and sets its type. t starts as kaInfoNone, so a type nobody
    // fills reports no value.
    auto num = [&](SQLUINTEGER n, BaseInfoValType k = kaInfoLong) { v.number = n, t = k; };
    auto text = [&](std::string s) { v.text = std::move(s), t = kaInfoString; };
    t = kaInfoNone;
    switch (type) {
    // Three info types are answered here. The first two depend on whether READ COMMITTED was
    // accepted at logon (isolation_ 3), the third on the DB2 and SlowSpecialColumns bits.
    case 18: text(isolation_ == 3 ? "07.30.0000" : "07.20.0000"); break;
    case 72: num(isolation_ == 3 ? 10 : 2); break;
    case 1021: num((options_ & (or7Db2 | or7SlowSpecialColumns)) ? 65535 : 1, kaInfoShort); break;
    default:
        // Every other type goes to the shared Oracle helper with this connection's scrollable,
        // describe-parameter, server, procedure-result and asynchronous settings.
        oracleCommonInfo(type,
                         {scrollable_ != 0, describeParam_, serverName_, (options_ & or7ProcedureRetResults) != 0,
                          (flags & kaConnAsyncAllowed) != 0},
                         v, t);
        break;
    }
    return KA_OK;
}

KaStatus Or7Connection::setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) {
    // Before logon only the base class records the value, and connectLogon applies it. Turning
    // auto-commit on from off commits the open transaction first, and a failed commit leaves
    // everything unchanged.
    if (option == SQL_ATTR_AUTOCOMMIT && loggedOn_) {
        bool on = value == SQL_AUTOCOMMIT_ON;
        if (on && !autoCommitOn() && endTransaction(SQL_COMMIT) != KA_OK) return KA_FAIL;
        Or7Lock lock(*this);
        if ((on ? or7Entry<Oci7AutoCommitOn>(9)(&lda_) : or7Entry<Oci7AutoCommitOff>(7)(&lda_)) != 0) {
            postLoginError();
            return KA_FAIL;
        }
    } else if (option == SQL_ATTR_ASYNC_ENABLE && (flags & kaConnAsyncAllowed) && loggedOn_ &&
               (value == SQL_ASYNC_ENABLE_ON) != ((options_ & or7AsyncOn) != 0)) {
        bool on = value == SQL_ASYNC_ENABLE_ON;
        Or7Lock lock(*this);
        int rc = on ? or7Entry<Oci7NonBlocking>(24)(&lda_) : or7Entry<Oci7Blocking>(23)(&lda_);
        // A failed switch with a zero return code in the area is not posted. It withdraws
        // asynchronous execution for the connection, and the base class still records the value.
        if (rc != 0 && lda_.returnCode != 0) {
            postLoginError();
            return KA_FAIL;
        }
        if (rc != 0) {
            flags &= ~kaConnAsyncAllowed;
        } else {
            nonBlocking_ = on;
            options_ = on ? options_ | or7AsyncOn : options_ & ~or7AsyncOn;
        }
    } else if (option == SQL_ATTR_TXN_ISOLATION && loggedOn_) {
        // Every value other than READ COMMITTED requests SERIALIZABLE. Success stores 2 for it,
        // which makes the next request compare 10 with 2 and run the statement again.
        int wanted = value == SQL_TXN_READ_COMMITTED ? 3 : 10;
        if (wanted != isolation_) {
            const char* sql = value == SQL_TXN_READ_COMMITTED ? "SET TRANSACTION ISOLATION LEVEL READ COMMITTED"
                                                              : "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE";
            Or7Lock lock(*this);
            if (runOnCursor(sql) != KA_OK) return KA_FAIL;
            isolation_ = wanted == 3 ? 3 : 2;
        }
    } else if (option == SQL_ATTR_PACKET_SIZE) {
        // An unsupported size posts a warning and is replaced. For example, 5000 becomes 4096,
        // which is also what reaches the base class. The size is used by the next logon only.
        auto asked = static_cast<std::uint32_t>(value);
        if (asked != 1024 && asked != 2048 && asked != 4096 && asked != 8192) {
            addOdbcWarning(kaErrOptionChanged, 1206);
            value = or7NearestPacketSize(asked);
        }
        packetSize_ = static_cast<std::uint32_t>(value);
        // Marks the size as set by the application, so connectInit keeps it unless the data source
        // or connection string names one.
        packetSizeSet_ = true;
    }
    return BaseConnection::setConnectOption(option, value, extra);
}

KaStatus Or7Connection::isFunctionSupported(SQLUSMALLINT f, bool& supported) {
    supported = oracleFunctionSupported(f, describeParam_);
    return KA_OK;
}

KaStatus Or7Connection::endTransaction(SQLUSMALLINT completion) {
    // The lock is held only for each commit or rollback call, so other threads can use the
    // connection during the pause between retries. Only a result other than still-executing ends
    // the loop with an error.
    for (;;) {
        int rc;
        {
            Or7Lock lock(*this);
            rc = completion == SQL_COMMIT ? or7Entry<Oci7Commit>(8)(&lda_) : or7Entry<Oci7Rollback>(29)(&lda_);
        }
        if (rc == 0) return KA_OK;
        if (rc != OCI7_STILL_EXECUTING) {
            Or7Lock lock(*this);
            postLoginError();
            return KA_FAIL;
        }
        pause();
    }
}

KaStatus Or7Connection::expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type,
                                           EscapeFunctionType fn) {
    return oracleExpandEscape(*this, out, pos, type, fn);
}

// ---------------------------------------------------------------------------------------------- cursors

std::unique_ptr<Oci7Area> Or7Connection::openCursor() {
    // The area is allocated before the lock is taken. If the open fails, the error is posted from
    // the area's own code and nullptr is returned.
    auto c = std::make_unique<Oci7Area>();
    Or7Lock lock(*this);
    if (or7Entry<Oci7Open>(26)(c.get(), &lda_) != 0) {
        postOracleNumber(c->returnCode);
        return nullptr;
    }
    return c;
}

void Or7Connection::closeCursor(std::unique_ptr<Oci7Area>& cursor) {
    // A null cursor is ignored, so callers can close on every path.
    if (!cursor) return;
    Or7Lock lock(*this);
    // With auto-commit on, a commit precedes the close. Once logged off, the area is only freed,
    // without any server call.
    if (loggedOn_) {
        if (autoCommitOn()) or7Entry<Oci7Commit>(8)(&lda_);
        or7Entry<Oci7Close>(6)(cursor.get());
    }
    cursor.reset();
}

// ---------------------------------------------------------------------------------------------- dictionary

DictionaryRun Or7Connection::runDictionaryQuery(const std::string& text, const std::vector<std::string>& binds,
                                                std::size_t columns,
                                                std::vector<std::vector<std::optional<std::string>>>& rows,
                                                bool describeOnly) {
    // Errors come back in the result instead of being posted. The caller posts them through
    // postDictionaryError. The posted flag is set only when openCursor has already posted one.
    DictionaryRun out;
    std::unique_ptr<Oci7Area> c = openCursor();
    if (!c) {
        out.posted = true;
        return out;
    }
    // The lock is held to the end of the method, while closeCursor and the error lambda take it
    // again inside it.
    Or7Lock lock(*this);
    // Reads the message for the cursor's code and closes the cursor before returning the filled
    // result.
    auto failed = [&]() {
        out.code = c->returnCode;
        char buf[256] = "";
        or7Entry<Oci7ErrorMessage>(13)(&lda_, out.code, buf, sizeof buf);
        out.text = buf;
        closeCursor(c);
        return out;
    };
    // Repeats the call while it reports still executing, pausing between tries.
    auto polled = [&](auto call) {
        int rc;
        while ((rc = call()) == OCI7_STILL_EXECUTING) pause();
        return rc;
    };
    std::string sql = text;
    toDataSource(1, sql.data(), static_cast<SQLLEN>(sql.size()));
    // Parsed with the defer flag, so that every failure of the text surfaces once it runs (or is described).
    if (polled([&] { return or7Entry<Oci7Parse>(28)(c.get(), sql.c_str(), static_cast<int32_t>(sql.size()), 1, 1); }) != 0)
        return failed();
    out.parsed = true;
    // Every bind starts as non-null. The indicators and the caller's bind strings are bound by
    // address, so both have to stay alive until the cursor is closed.
    std::vector<int16_t> indicators(binds.size(), 0);
    for (std::size_t i = 0; i < binds.size(); ++i) {
        // Binds are named :B1, :B2 and so on, in the order of the binds vector.
        std::string name = ":B" + std::to_string(i + 1);
        if (or7Entry<Oci7BindByName>(1)(c.get(), name.c_str(), -1, const_cast<char*>(binds[i].data()),
                                         static_cast<int32_t>(binds[i].size()), SQLT_CHR, -1, &indicators[i], nullptr,
                                         0, 0, nullptr, nullptr, 0, nullptr) != 0)
            return failed();
    }
    if (describeOnly) {
        // Describing the first column forces the deferred parse to run. Success sets ok without
        // producing any rows.
        int32_t size = 0, nameLength = 0, display = 0;
        int16_t type = 0, precision = 0, scale = 0, nullable = 0;
        if (polled([&] {
                return or7Entry<Oci7Describe>(11)(c.get(), 1, &size, &type, nullptr, &nameLength, &display, &precision,
                                                   &scale, &nullable);
            }) != 0)
            return failed();
        out.ok = true;
        closeCursor(c);
        return out;
    }
    // Rows come 128 at a time.
    constexpr std::uint32_t kRows = 128;
    constexpr std::size_t kRoom = 4001;
    // Each column gets 128 slots of 4001 bytes, which is 512128 bytes per column, plus 128
    // indicators and lengths.
    std::vector<std::vector<char>> buffers(columns, std::vector<char>(kRoom * kRows));
    std::vector<std::vector<int16_t>> inds(columns, std::vector<int16_t>(kRows));
    std::vector<std::vector<uint16_t>> lens(columns, std::vector<uint16_t>(kRows));
    for (std::size_t col = 0; col < columns; ++col)
        if (or7Entry<Oci7Define>(10)(c.get(), static_cast<int>(col + 1), buffers[col].data(), kRoom, SQLT_CHR, -1,
                                      inds[col].data(), nullptr, 0, 0, lens[col].data(), nullptr) != 0)
            return failed();
    // rowsProcessed is a running total, so each batch's count is its difference from the previous
    // total.
    std::uint32_t seen = 0;
    int rc = polled([&] { return or7Entry<Oci7ExecuteFetch>(16)(c.get(), kRows, 0, 0); });
    for (;;) {
        // A truncation result is accepted; the value is cut to the slot size.
        if (rc != 0 && rc != OCI7_NO_DATA && rc != OCI7_TRUNCATED) return failed();
        // Example with 300 rows: the first fetch gives 128, the second 128 (total 256), and the
        // third ends with no data at a total of 300, giving 44 and stopping.
        std::uint32_t got = c->rowsProcessed - seen;
        seen = c->rowsProcessed;
        for (std::uint32_t r = 0; r < got; ++r) {
            std::vector<std::optional<std::string>> row(columns);
            for (std::size_t col = 0; col < columns; ++col) {
                // An indicator of -1 leaves the column as an empty optional, which is how NULL
                // reaches the caller.
                if (inds[col][r] == -1) continue;
                std::string v(buffers[col].data() + r * kRoom, std::min<std::size_t>(lens[col][r], kRoom));
                toDriver(1, v.data(), static_cast<SQLLEN>(v.size()));
                row[col] = std::move(v);
            }
            rows.push_back(std::move(row));
        }
        // A short batch ends the loop without one more fetch.
        if (rc == OCI7_NO_DATA || got < kRows) break;
        rc = polled([&] { return or7Entry<Oci7Fetch>(18)(c.get(), kRows); });
    }
    out.ok = true;
    closeCursor(c);
    return out;
}

void Or7Connection::postDictionaryError(const DictionaryRun& run) {
    // The stored text is converted with toDriver and posted with the same index mapping as any
    // other Oracle error.
    std::string text = run.text;
    toDriver(1, text.data(), static_cast<SQLLEN>(text.size()));
    addNativeError(or7ErrorIndex(run.code), run.code, text);
}

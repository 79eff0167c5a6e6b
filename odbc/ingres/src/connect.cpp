// OingConnection: the data source's keys, the runtime session (target, session number, logon user, lock mode,
// capabilities), SQLGetInfo answers by grammar and server, transactions and the isolation option; and the
// driver-wide services: the driver lock, the communication area, the number bitmaps, the error mapping and
// the descriptor areas.
#include "oing.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

// The communication area every runtime request fills, one per thread (each thread declares its own to the
// runtime when it makes a session current). drvember exports it; drvflint keeps it inside.
#ifdef OING_SECOND_FLAVOUR
namespace {
// Internal linkage: other files reach the area only through oingSqlca.
thread_local IISQLCA sqlca;
}
#else
extern "C" {
[[gnu::visibility("default")]] thread_local IISQLCA sqlca;
}
#endif

// Gives the calling thread's own area, whichever of the two declarations above was built.
IISQLCA& oingSqlca() { return sqlca; }

namespace {
// Each of take, give and holds locks it, so one bitmap's read-modify-write is never interleaved
// between threads.
std::mutex g_numberLock;  // guards the two bitmaps
}

// Function-local static, so there is one bitmap for the whole process, shared by every connection
// and zero before first use. A set bit n means session number n is in use.
std::uint64_t& oingSessionBitmap() {
    static std::uint64_t bits = 0;
    return bits;
}
// Same scheme as the session bitmap, for statement-name numbers.
std::uint64_t& oingNameBitmap() {
    static std::uint64_t bits = 0;
    return bits;
}

// Scans upward from bit 1 and claims the lowest clear bit, so 0 can mean that every number is
// taken. For example, with bits 1 and 2 set it returns 3 and sets bit 3. With bits 1 to 63 all
// set, it returns 0 and leaves the bitmap unchanged, so at most 63 numbers are out at once per
// bitmap.
int oingTakeNumber(std::uint64_t& bitmap) {
    std::lock_guard g(g_numberLock);
    for (int n = 1; n < 64; ++n)
        if (!(bitmap & (std::uint64_t{1} << n))) {
            bitmap |= std::uint64_t{1} << n;
            return n;
        }
    return 0;
}

// Numbers outside 1 to 63, such as the 0 of a failed take, leave the bitmap unchanged, as does
// giving back a number that is not held.
void oingGiveNumber(std::uint64_t& bitmap, int n) {
    std::lock_guard g(g_numberLock);
    if (n > 0 && n < 64) bitmap &= ~(std::uint64_t{1} << n);
}

// Returns false for 0 and out-of-range numbers; selectSession uses it to check that its session
// number is still held.
bool oingHoldsNumber(const std::uint64_t& bitmap, int n) {
    std::lock_guard g(g_numberLock);
    return n > 0 && n < 64 && (bitmap & (std::uint64_t{1} << n)) != 0;
}

// Reads the calling thread's area, so it has to run on the thread whose request failed and before
// another request refills the area.
void mapIngresError() {
    int code = sqlca.sqlcode;
    char text[259] = "";
    ingrt_inquire("ERRORTEXT", text, sizeof text);
    std::string message = text;
    // A text of two characters or fewer counts as none. The message is then driver strings 1206
    // and 1207 followed by the negated code, negated as long long so that even the lowest int
    // negates without overflow.
    if (message.size() <= 2) {
        char a[256] = "", b[256] = "";
        loadDriverString(a, sizeof a, 1206);
        loadDriverString(b, sizeof b, 1207);
        message = std::string(a) + b + std::to_string(-static_cast<long long>(code));
    }
    // The framework index comes from code and text together, and the raw SQLCODE stays as the
    // native code.
    addNativeError(oingErrorIndex(code, message), code, message);
}

// Posted as a warning with native code 2; the text is empty when the runtime gives none.
void postIngresMessage() {
    char text[259] = "";
    ingrt_inquire("MESSAGETEXT", text, sizeof text);
    addNativeWarning(kaErrWarning, 2, text);
}

// ---------------------------------------------------------------------------------------------- areas

OingArea& OingArea::operator=(const OingArea& other) {
    // Self-assignment returns at once without copying.
    if (this == &other) return *this;
    // The raw words hold the header and entries, including sqldata and sqlind pointers into the
    // other area's buffers. The repoint after the copies aims them at this area's own copies.
    raw_ = other.raw_;
    data_ = other.data_;
    indicators_ = other.indicators_;
    repoint();
    return *this;
}

// At least one entry, so get() is non-null after any reset.
void OingArea::reset(int n) {
    n = std::max(n, 1);
    // Header bytes up to the first entry, plus n entries.
    std::size_t bytes = offsetof(IISQLDA, sqlvar) + sizeof(IISQLVAR) * static_cast<std::size_t>(n);
    // Rounded up to whole 64-bit words so the area is 8-byte aligned. For example, 100 bytes
    // becomes 13 words, which is 104 bytes. Zero fill leaves every sqldata and sqlind null.
    raw_.assign((bytes + 7) / 8, 0);
    data_.assign(static_cast<std::size_t>(n), {});
    indicators_.assign(static_cast<std::size_t>(n), 0);
    IISQLDA* da = get();
    // Eight bytes copied with no terminating NUL, space-padded as the area's tag.
    std::memcpy(da->sqldaid, "SQLDA   ", 8);
    // The exact byte count is recorded, not the rounded word size.
    da->sqldabc = static_cast<int32_t>(bytes);
    da->sqln = static_cast<int16_t>(n);
    da->sqld = 0;
}

// Never shrinks: an area that already has room for n is left as it is.
void OingArea::grow(int n) {
    if (n <= allocated()) return;
    OingArea bigger;
    bigger.reset(n);
    if (!raw_.empty()) {
        // Only the old entries are copied; the added ones stay zeroed. Their pointers still aim at
        // this area's buffers until the assignment below repoints them.
        std::memcpy(bigger.get()->sqlvar, get()->sqlvar, sizeof(IISQLVAR) * static_cast<std::size_t>(allocated()));
        bigger.get()->sqld = get()->sqld;
        // The buffers move into the new area, and the assignment then copies them back into this
        // one.
        for (std::size_t i = 0; i < data_.size(); ++i) bigger.data_[i] = std::move(data_[i]), bigger.indicators_[i] = indicators_[i];
    }
    *this = bigger;
}

// Entries without a buffer keep their sqldata as set, and a null sqlind stays null, so an entry
// given no indicator keeps none.
void OingArea::repoint() {
    for (int i = 0; i < allocated(); ++i) {
        IISQLVAR& v = var(i);
        auto idx = static_cast<std::size_t>(i);
        if (!data_[idx].empty()) v.sqldata = data_[idx].data();
        if (v.sqlind) v.sqlind = &indicators_[idx];
    }
}

// Holds at least one byte, so data() is usable even for a zero-length column. Any earlier buffer
// of entry i is replaced, and the indicator starts at 0.
char* OingArea::allocData(int i, std::size_t bytes) {
    auto idx = static_cast<std::size_t>(i);
    data_[idx].assign(std::max<std::size_t>(bytes, 1), '\0');
    var(i).sqldata = data_[idx].data();
    var(i).sqlind = &indicators_[idx];
    indicators_[idx] = 0;
    return data_[idx].data();
}

// Copies at most 34 bytes of the name and nothing for a negative length. A length of 40 gives 34
// characters.
std::string OingArea::name(int i) const {
    const IISQLVAR& v = var(i);
    return std::string(v.sqlname.sqlnamec, static_cast<std::size_t>(std::clamp<int>(v.sqlname.sqlnamel, 0, 34)));
}

bool OingArea::sameDescription(const OingArea& other) const {
    // Unequal counts fail, as does either area claiming more used entries than it has room for,
    // which keeps every var(i) within the entries. Two areas with no used entries compare as the
    // same.
    if (used() != other.used() || used() > allocated() || other.used() > other.allocated()) return false;
    for (int i = 0; i < used(); ++i) {
        const IISQLVAR& a = var(i);
        const IISQLVAR& b = other.var(i);
        if (a.sqltype != b.sqltype || a.sqllen != b.sqllen || name(i) != other.name(i)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------- construction

OingConnection::OingConnection(BaseEnv* env) : BaseConnection(env) {
    describedBytesPerCharacter = 4;  // the server describes a character column by the room of its UTF-8 text
    identifierQuote = "\"";
    // The Ingres grammar's types are the default; connectInit switches the type table by grammar.
    setSetupKeyTable(kOingSetupKeys, kOingSetupKeyCount);
    setTypeTable(kOingIngresTypes, 14);
}

// Ends any open session and releases its number before the base is destroyed.
OingConnection::~OingConnection() { setToAllocatedState(); }

KaStatus OingConnection::allocStatement(BaseStatement** out) { return shellAllocStatement(this, out); }
void OingConnection::getDllName(char* out, std::size_t size) { shellGetDllName(out, size); }
void OingConnection::getDriverResourceStr(unsigned id, char* out, std::size_t size) {
    loadDriverString(out, size, static_cast<unsigned short>(id));
}

namespace {

// The whole string must be a base-10 number within low to high. "12x" and "" fail, while " 12"
// passes because strtoll skips leading white space. A value beyond long long clamps and then fails
// the range.
bool toNumber(const std::string& v, long long low, long long high, long long& out) {
    if (v.empty()) return false;
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 10);
    if (!end || *end || n < low || n > high) return false;
    out = n;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------- keywords

KaStatus OingConnection::connectInit(KaValueParser& parser) {
    std::string v;
    bool found = false;
    long long n = 0;
    // Cleared on each connect, so bits left by an earlier session's server or keys do not carry
    // over.
    connectFlags = 0;
    getConnectionValue(parser, 301, database, &found);
    databaseGiven_ = found;
    // Given but empty sets bit 4, which connectLogon leaves to the dialog when completing.
    if (found && database.empty()) connectFlags |= 4u;
    getConnectionValue(parser, 305, serverName, &found);
    serverGiven_ = found;
    if (found && serverName.empty()) connectFlags |= 8u;
    getConnectionValue(parser, 303, connectOptions);
    getConnectionValue(parser, "UID", "LogonID", "", logonId);
    getConnectionValue(parser, "PWD", "Password", "", password);
    getConnectionValue(parser, 307, v);
    // Only a leading '1' selects the OpenSQL grammar. The table is set both ways, so a reused
    // connection returns to the Ingres types.
    openSqlGrammar = !v.empty() && v[0] == '1';
    if (openSqlGrammar) setTypeTable(kOingOpenSqlTypes, 8);
    else setTypeTable(kOingIngresTypes, 14);
    if constexpr (!kOingSecondFlavour) {
        getConnectionValue(parser, 317, v);
        // An empty value gives lock mode 1; otherwise the first character's digit is used, so "3"
        // gives 3.
        lockMode = static_cast<std::uint8_t>(v.empty() ? 1 : v[0] - '0');
    }
    centuryBoundary = 0;
    // Values 0 to 255 are accepted, and anything above 100 counts as 0, so "150" gives 0 and "50"
    // gives 50. A non-number or 256 and above fails the connect with 1212, naming the variable and
    // its value.
    if (const char* b = std::getenv("II_DATE_CENTURY_BOUNDARY")) {
        if (!toNumber(b, 0, 255, n)) {
            addOdbcError(kaErrAttrValue, 1212) << "II_DATE_CENTURY_BOUNDARY" << b;
            return KA_FAIL;
        }
        centuryBoundary = n > 100 ? 0 : static_cast<int>(n);
    }
    dateFormat = 0;
    // Matched without regard to case; the name's position plus one is kept, so "iso" gives 2. An
    // unknown name leaves 0.
    if (const char* f = std::getenv("II_DATE_FORMAT")) {
        static const char* kNames[] = {"US", "ISO", "MULTINATIONAL", "MULTINATIONAL4", "SWEDEN/FINLAND",
                                       "GERMAN", "DMY", "MDY", "YMD"};
        for (int i = 0; i < 9; ++i)
            if (strcasecmp(f, kNames[i]) == 0) dateFormat = i + 1;
    }
    struct Number {
        const char* shortKey;
        const char* longKey;
        const char* dflt;
        long long low, high;
        long long* out;
    };
    long long segment = 0, repeated = 0, describe = 0, buffer = 0;
    // Each key is read with its default text. The first value that is not a number within its
    // bounds ends connectInit with 1212, naming the long key and the value.
    for (const Number& k : {Number{"LDSS", "LongDataSegmentSize", "102400", 1, 0x7FFFFFFF, &segment},
                            Number{"RCS", "RepeatedCacheSize", "0", 0, 32767, &repeated},
                            Number{"DCS", "DescribeCacheSize", "0", 0, 32767, &describe},
                            Number{"DLDBL", "DefaultLongDataBuffLen", "1024", 1, 2097151, &buffer}}) {
        getConnectionValue(parser, k.shortKey, k.longKey, k.dflt, v);
        if (!toNumber(v, k.low, k.high, *k.out)) {
            addOdbcError(kaErrAttrValue, 1212) << k.longKey << v;
            return KA_FAIL;
        }
    }
    longDataSegmentSize = static_cast<std::int32_t>(segment);
    repeatedCacheSize = static_cast<int>(repeated);
    describeCacheSize = static_cast<int>(describe);
    // The key counts kilobytes: the default 1024 gives 1048576 bytes, and the upper bound 2097151
    // gives 2147482624, still within int32.
    defaultLongDataBuffLen = static_cast<std::int32_t>(buffer * 1024);
    getConnectionValue(parser, "ESL", "EnableSelectLoop", "0", v);
    // Bit 2 marks select loops, which getAskedForInfo answers as one active statement.
    if (!v.empty() && v[0] == '1') connectFlags |= 2u;
    statementOptions = 0;
    getConnectionValue(parser, 310, v);
    // Only exactly "1" sets bit 1. Key 309's '1' and '2' set bit 2 or bit 4, and getAskedForInfo
    // tests both with the repeated cache.
    if (v == "1") statementOptions |= 1u;
    getConnectionValue(parser, 309, v);
    if (!v.empty() && v[0] == '1') statementOptions |= 2u;
    if (!v.empty() && v[0] == '2') statementOptions |= 4u;
    return KA_OK;
}

SQLRETURN OingConnection::SQLDriverConnectA(SQLHWND window, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out,
                                            SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT completion) {
    // Read by connectLogon while the base call runs, and cleared afterwards so later calls do not
    // see it.
    completing_ = window != nullptr && (completion == SQL_DRIVER_COMPLETE || completion == SQL_DRIVER_COMPLETE_REQUIRED);
    // Reset first, so a cancel from an earlier call cannot turn this call's error into
    // SQL_NO_DATA.
    logonCancelled_ = false;
    SQLRETURN rc = BaseConnection::SQLDriverConnectA(window, in, inLen, out, outMax, outLen, completion);
    completing_ = false;
    return rc == SQL_ERROR && logonCancelled_ ? SQL_NO_DATA : rc;
}

// The framework comes here for SQL_DRIVER_PROMPT, and for the completing requests when connectLogon left the
// logon to the dialog (a name missing or given empty) or the logon with the values given failed.
KaStatus OingConnection::connectLogonDialogStart(SQLHWND window, SQLUSMALLINT, KaValueParser& parser) {
    // Reads the keys again from this parser before the dialog; a bad value ends the request
    // without showing it.
    if (connectInit(parser) != KA_OK) return KA_FAIL;
    return runLogonDialog(window, parser);  // the dialog's logon writes the values used back
}

// ---------------------------------------------------------------------------------------------- session

KaStatus OingConnection::connectLogon() {
    // The dialog's own logon skips these checks, since the dialog supplied the values.
    if (!inLogonDialog_) {
        // Both names must be given; one given empty asks for the server or the database alone. Completing with a
        // window, a name missing or given empty is asked for in the dialog, which the framework runs next.
        bool missing = !databaseGiven_ || !serverGiven_;
        // Fails without a diagnostic so the framework moves on to the dialog; mask 0xC covers
        // either name given empty.
        if (completing_ && (missing || (connectFlags & 0xCu))) return KA_FAIL;
        if (missing) {
            addOdbcError(kaErrGeneral, 6013);
            return KA_FAIL;
        }
    }
    // Held across the whole connect, so no other thread uses this connection's session until it is
    // set up.
    std::lock_guard g(lock);
    KaStatus st = connect();
    if (st == KA_OK) {
        // kept until the session is open: the logon dialog may try again with it
        std::fill(password.begin(), password.end(), '\0');
        password.clear();
        // the output connection string carries the values the session was opened with
        if (!serverName.empty()) attributes.addAttribute("SRVR", serverName);
        if (!database.empty()) attributes.addAttribute("DB", database);
        if (!connectOptions.empty()) attributes.addAttribute("OPTS", connectOptions);
    }
    return st;
}

KaStatus OingConnection::connect() {
    // Reachable from the dialog's logon, which skips connectLogon's checks.
    if (database.empty() && serverName.empty()) {
        addOdbcError(kaErrGeneral, 6013);
        return KA_FAIL;
    }
    // The target: server::database, the server alone or the database alone.
    std::string target = !serverName.empty() && !database.empty() ? serverName + "::" + database
                         : !serverName.empty()                   ? serverName
                                                                 : database;
    // With server "nodeA" and database "sales" the target is "nodeA::sales". Over 338 characters
    // fails with 1212, naming ServerName even when the database made it long.
    if (target.size() > 338) {  // the longest the keys allow
        addOdbcError(kaErrAttrValue, 1212) << "ServerName" << serverName;
        return KA_FAIL;
    }
    // 0 means all 63 session numbers are taken in this process.
    sessionId = oingTakeNumber(oingSessionBitmap());
    if (sessionId == 0) {
        addOdbcError(kaErrGeneral, 1203);
        return KA_FAIL;
    }
    // Only a negative SQLCODE counts as failure, so warnings pass; the error is posted before
    // returning true.
    auto failed = [&] {
        if (sqlca.sqlcode >= 0) return false;
        mapIngresError();
        return true;
    };
    // The area is reset before the logon requests. The user is set only when given, while the
    // password is always passed, even empty, and empty options are passed as null.
    ingrt_init(&sqlca);
    ingrt_session_id(sessionId);
    if (!logonId.empty()) ingrt_user(logonId.c_str());
    ingrt_password(password.c_str());
    ingrt_connect(target.c_str(), connectOptions.empty() ? nullptr : connectOptions.c_str());
    if (failed()) {
        // Released at once so a failed logon does not keep one of the 63 numbers.
        oingGiveNumber(oingSessionBitmap(), sessionId);
        sessionId = 0;
        return KA_FAIL;
    }
    // a break holds until the end of the function it reached, even one made before its request's statement
    // started (the statements' SQLCancel)
    ingrt_break_reset(sessionId);
    // Once the session is open, any later failure disconnects it and releases its number; the
    // error already posted stays.
    auto bail = [&] {
        disconnect();
        return KA_FAIL;
    };
    if constexpr (!kOingSecondFlavour) {
        if (execImmediate(oingLockModeText(lockMode)) != KA_OK) return bail();
    }
    // Read-only connections take no read locks for the session.
    if (frameworkMode() == 2 && execImmediate("set lockmode session where READLOCK=nolock") != KA_OK) return bail();
    // A failing commit ends the session too.
    if (commitWork() != KA_OK) return bail();
    std::string v;
    // The two names come from iidbconstants (source 1), the DBMS type from iidbcapabilities.
    if (queryCapability("user_name", 1, userName) != KA_OK || queryCapability("dba_name", 1, dbaName) != KA_OK ||
        queryCapability("DBMS_TYPE", 0, v) != KA_OK)
        return bail();
    dbmsType = v;
    // Any type not starting with "INGRES", an empty one included, sets bit 1. ingresServer() then
    // answers false and SQL_ACCESSIBLE_TABLES answers "N".
    if (v.compare(0, 6, "INGRES") != 0) connectFlags |= 1u;
    if (queryCapability("MAX_COLUMNS", 0, v) != KA_OK) return bail();
    // atoi gives 0 for a value that is not a number.
    maxColumnsInTable = static_cast<std::int16_t>(std::atoi(v.c_str()));
    if (queryCapability("OWNER_NAME", 0, v) != KA_OK) return bail();
    maxSchemaNameLen = v == "N" ? 0 : 18;
    if (queryCapability("SQL92_COMPLIANCE", 0, v) != KA_OK) return bail();
    sqlConformance = v == "ENTRY" ? 1 : 0;
    if (queryCapability("DB_NAME_CASE", 0, v) != KA_OK) return bail();
    // UPPER gives 1 and LOWER gives 2, the ODBC SQL_IC_UPPER and SQL_IC_LOWER; any other answer
    // gives 3, SQL_IC_SENSITIVE.
    identifierCase = v == "UPPER" ? 1 : v == "LOWER" ? 2 : 3;
    // The logon id is folded to the server's identifier case, so "Joe" becomes "JOE" under UPPER;
    // with 3 it is left as it is.
    for (char& c : logonId)
        c = static_cast<char>(identifierCase == 1 ? std::toupper(static_cast<unsigned char>(c))
                              : identifierCase == 2 ? std::tolower(static_cast<unsigned char>(c)) : c);
    if (queryCapability("DB_DELIMITED_CASE", 0, v) != KA_OK) return bail();
    delimitedCase = v == "UPPER" ? 1 : v == "LOWER" ? 2 : 3;
    if (queryCapability("ESCAPE", 0, likeEscape) != KA_OK) return bail();
    return KA_OK;
}

void OingConnection::disconnect() {
    // Nothing to do without a session. When the session cannot be made current, the runtime
    // disconnect is skipped, but the number is still released and sessionId zeroed.
    if (sessionId == 0) return;
    if (selectSession() == KA_OK) {
        ingrt_disconnect();
        if (sqlca.sqlcode < 0) mapIngresError();
    }
    oingGiveNumber(oingSessionBitmap(), sessionId);
    sessionId = 0;
}

KaStatus OingConnection::setToAllocatedState() {
    std::lock_guard g(lock);
    // Takes the lock first, so no statement on another thread is mid-request when the session
    // closes.
    disconnect();
    serverName.clear(), connectOptions.clear(), userName.clear(), dbaName.clear(), likeEscape.clear();
    std::fill(password.begin(), password.end(), '\0');
    password.clear();
    repeatedCache.clear();
    describeCache.clear();
    // Repeated-query names stay above the ordinary statements' numbers after a disconnect too.
    repeatedNameCounter = 128;
    dateFormat = 0;
    return KA_OK;
}

KaStatus OingConnection::selectSession() {
    std::lock_guard g(lock);
    // A number no longer held means the session is gone, which is posted as a link failure.
    if (!oingHoldsNumber(oingSessionBitmap(), sessionId)) {
        postFrameworkError(kaErrLinkFailure);
        return KA_FAIL;
    }
    // The current session belongs to the calling thread, so every request sequence starts by
    // making this one current.
    ingrt_init(&sqlca);
    ingrt_set_session(INGRT_SET_SESSION, sessionId);
    if (sqlca.sqlcode < 0) {
        mapIngresError();
        return KA_FAIL;
    }
    return KA_OK;
}

KaStatus OingConnection::execImmediate(const std::string& text) {
    // The lock is recursive, so taking it here and again in selectSession on the same thread does
    // not block.
    std::lock_guard g(lock);
    if (selectSession() != KA_OK) return KA_FAIL;
    ingrt_exec_immediate(text.c_str());
    if (sqlca.sqlcode < 0) {
        mapIngresError();
        return KA_FAIL;
    }
    return KA_OK;
}

KaStatus OingConnection::queryCapability(const char* name, int source, std::string& out) {
    out.clear();
    // Source 0 quotes the name as a literal in the WHERE clause. Source 1 places the name unquoted
    // in the select list, so it must be a column of iidbconstants.
    std::string text = source == 0 ? "SELECT cap_value FROM iidbcapabilities WHERE cap_capability =" + oingQuote(name)
                                   : std::string("SELECT ") + name + " FROM iidbconstants";
    std::vector<OingRow> rows;
    if (oingRunQuery(*this, text, rows) != KA_OK) return KA_FAIL;
    // Only the first row's first value is kept, cut to 128 characters; no row or a null leaves "".
    // Trailing spaces are stripped, so "INGRES   " becomes "INGRES".
    if (!rows.empty() && !rows[0].empty() && rows[0][0]) out = rows[0][0]->substr(0, 128);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- transactions

void OingConnection::closeAllCursors() {
    std::lock_guard g(lock);
    // Each statement on the list closes its cursor with forGood false.
    for (OingStatement* s : statements) s->closeCursor(false);
}

KaStatus OingConnection::commitWork() {
    std::lock_guard g(lock);
    if (selectSession() != KA_OK) return KA_FAIL;
    // Same select, request, check sequence as execImmediate.
    ingrt_transact(INGRT_COMMIT);
    if (sqlca.sqlcode < 0) {
        mapIngresError();
        return KA_FAIL;
    }
    return KA_OK;
}

KaStatus OingConnection::rollbackWork() {
    std::lock_guard g(lock);
    if (selectSession() != KA_OK) return KA_FAIL;
    ingrt_transact(INGRT_ROLLBACK);
    if (sqlca.sqlcode < 0) {
        mapIngresError();
        return KA_FAIL;
    }
    return KA_OK;
}

// Sends no request and always succeeds.
KaStatus OingConnection::startTransaction() { return KA_OK; }

KaStatus OingConnection::endTransaction(SQLUSMALLINT completion) {
    // Cursors are closed before the commit or rollback; any completion other than SQL_COMMIT rolls
    // back.
    closeAllCursors();
    return completion == SQL_COMMIT ? commitWork() : rollbackWork();
}

KaStatus OingConnection::setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) {
    if constexpr (!kOingSecondFlavour) {
        // First flavour only, and only on an open session. The current transaction is committed
        // first. In read-only mode the call returns after that commit. A null text from
        // oingIsolationText sends nothing.
        if (option == SQL_ATTR_TXN_ISOLATION && isConnected()) {
            if (commitWork() != KA_OK) return KA_FAIL;
            if (frameworkMode() == 2) return KA_OK;
            const char* text = oingIsolationText(value);
            if (text && execImmediate(text) != KA_OK) return KA_FAIL;
        }
    }
    return BaseConnection::setConnectOption(option, value, extra);
}

// ---------------------------------------------------------------------------------------------- information

KaStatus OingConnection::isFunctionSupported(SQLUSMALLINT function, bool& supported) {
    static const SQLUSMALLINT kSupported[] = {
        SQL_API_SQLBINDCOL, SQL_API_SQLCANCEL, SQL_API_SQLCOLATTRIBUTE, SQL_API_SQLCONNECT, SQL_API_SQLDESCRIBECOL,
        SQL_API_SQLDISCONNECT, SQL_API_SQLERROR, SQL_API_SQLEXECDIRECT, SQL_API_SQLEXECUTE, SQL_API_SQLFETCH,
        SQL_API_SQLFREESTMT, SQL_API_SQLGETCURSORNAME, SQL_API_SQLNUMRESULTCOLS, SQL_API_SQLPREPARE,
        SQL_API_SQLROWCOUNT, SQL_API_SQLSETCURSORNAME, SQL_API_SQLBULKOPERATIONS, SQL_API_SQLCOLUMNS,
        SQL_API_SQLDRIVERCONNECT, SQL_API_SQLGETDATA, SQL_API_SQLGETFUNCTIONS, SQL_API_SQLGETINFO,
        SQL_API_SQLGETTYPEINFO, SQL_API_SQLPARAMDATA, SQL_API_SQLPUTDATA, SQL_API_SQLSPECIALCOLUMNS,
        SQL_API_SQLSTATISTICS, SQL_API_SQLTABLES, SQL_API_SQLBROWSECONNECT, SQL_API_SQLEXTENDEDFETCH,
        SQL_API_SQLMORERESULTS, SQL_API_SQLNATIVESQL, SQL_API_SQLNUMPARAMS, SQL_API_SQLSETPOS,
        SQL_API_SQLSETSCROLLOPTIONS, SQL_API_SQLBINDPARAMETER, SQL_API_SQLALLOCHANDLE, SQL_API_SQLCLOSECURSOR,
        SQL_API_SQLCOPYDESC, SQL_API_SQLENDTRAN, SQL_API_SQLFREEHANDLE, SQL_API_SQLGETCONNECTATTR,
        SQL_API_SQLGETDESCFIELD, SQL_API_SQLGETDESCREC, SQL_API_SQLGETDIAGFIELD, SQL_API_SQLGETDIAGREC,
        SQL_API_SQLGETENVATTR, SQL_API_SQLGETSTMTATTR, SQL_API_SQLSETCONNECTATTR, SQL_API_SQLSETDESCFIELD,
        SQL_API_SQLSETDESCREC, SQL_API_SQLSETENVATTR, SQL_API_SQLSETSTMTATTR, SQL_API_SQLFETCHSCROLL,
    };
    // A fixed list; the two procedure functions are added only under the Ingres grammar.
    supported = std::find(std::begin(kSupported), std::end(kSupported), function) != std::end(kSupported);
    if (!openSqlGrammar && (function == SQL_API_SQLPROCEDURES || function == SQL_API_SQLPROCEDURECOLUMNS))
        supported = true;
    return KA_OK;
}

KaStatus OingConnection::getAskedForInfo(SQLUSMALLINT type, BaseInfoValue& v, BaseInfoValType& t) {
    // Answered from the session's DBMS_TYPE before the table is searched.
    if (type == SQL_DBMS_NAME) {
        v.text = dbmsType;
        t = kaInfoString;
        return KA_OK;
    }
    const OingInfoRow* row = nullptr;
    // A linear scan in which a later row with the same type wins.
    for (const OingInfoRow& r : kOingInfoTable)
        if (r.type == type) row = &r;
    if (!row) {
        t = kaInfoNone;  // the framework's own answer
        return KA_OK;
    }
    auto number = [&](std::uint32_t n, bool shortValue) {
        v.number = n;
        t = shortValue ? kaInfoShort : kaInfoLong;
        return KA_OK;
    };
    auto text = [&](std::string s) {
        v.text = std::move(s);
        t = kaInfoString;
        return KA_OK;
    };
    // Table kinds: 0 is a 16-bit number, 1 and 2 are 32-bit, and 3 is text. Only kind 5 is worked
    // out below.
    if (row->kind != 5) return row->kind == 3 ? text(row->text) : number(row->number, row->kind == 0);
    bool ingres = !openSqlGrammar;
    // Asks the server on each call; a failed query gives "".
    auto level = [&] {
        std::string l;
        queryCapability("OPEN/SQL_LEVEL", 0, l);
        return l;
    };
    switch (type) {
    case SQL_MAX_DRIVER_CONNECTIONS:
    case SQL_MAX_CONCURRENT_ACTIVITIES: {
        // select loops (EnableSelectLoop, or repeated selects) hold the session: one active statement
        if ((connectFlags & 2u) || (repeatedCacheSize != 0 && (statementOptions & 6u))) return number(1, true);
        // Compared as text, so "00604" and below give 1 and "00605" gives 0.
        if (repeatedCacheSize != 0 && sessionId != 0 && level() <= "00604") return number(1, true);
        return number(0, true);
    }
    case SQL_SERVER_NAME: return text(serverName);
    case SQL_DBMS_VER: {
        // Characters 1 to 4 of the level fill positions 0, 1, 3 and 4. "00605" gives "06.05.0000",
        // and with no session the value stays "00.00.0000".
        std::string ver = "00.00.0000", l = sessionId != 0 ? level() : std::string();
        const std::size_t at[] = {0, 1, 3, 4};
        for (std::size_t i = 0; i < 4 && i + 1 < l.size(); ++i) ver[at[i]] = l[i + 1];
        return text(ver);
    }
    case SQL_ACCESSIBLE_TABLES: return text(connectFlags & 1u ? "N" : "Y");
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_PROCEDURES:
    case SQL_OUTER_JOINS: return text(ingres ? "Y" : "N");
    case SQL_IDENTIFIER_CASE: return number(static_cast<std::uint32_t>(identifierCase), true);
    case SQL_QUOTED_IDENTIFIER_CASE: return number(static_cast<std::uint32_t>(delimitedCase), true);
    case SQL_MAX_SCHEMA_NAME_LEN: return number(static_cast<std::uint32_t>(maxSchemaNameLen), true);
    case SQL_MAX_COLUMNS_IN_TABLE: return number(static_cast<std::uint32_t>(maxColumnsInTable), true);
    case SQL_LIKE_ESCAPE_CLAUSE: return text(likeEscape);
    case SQL_ODBC_SQL_CONFORMANCE: return number(sqlConformance, false);
    case SQL_SQL_CONFORMANCE: return number(SQL_SC_SQL92_ENTRY, false);  // the lowest level ODBC names
    case SQL_PROCEDURE_TERM: return text(ingres ? "Database Procedure" : "");
    case SQL_MAX_COLUMN_NAME_LEN:
    case SQL_MAX_TABLE_NAME_LEN:
    // Fixed answers by grammar, the Ingres grammar's first and OpenSQL's second.
    case SQL_MAX_USER_NAME_LEN: return number(ingres ? 32 : 18, true);
    case SQL_MAX_PROCEDURE_NAME_LEN: return number(ingres ? 32 : 0, true);
    case SQL_MAX_IDENTIFIER_LEN: return number(ingres ? 24 : 18, true);
    case SQL_MAX_COLUMNS_IN_GROUP_BY: return number(ingres ? 0 : 16, true);
    case SQL_MAX_COLUMNS_IN_INDEX: return number(ingres ? 32 : 16, true);
    case SQL_MAX_COLUMNS_IN_ORDER_BY: return number(ingres ? 300 : 16, true);
    case SQL_MAX_COLUMNS_IN_SELECT: return number(ingres ? 300 : 127, true);
    case SQL_MAX_TABLES_IN_SELECT: return number(ingres ? 30 : 15, true);
    case SQL_NUMERIC_FUNCTIONS: return number(ingres ? 552265 : 0, false);
    case SQL_STRING_FUNCTIONS: return number(ingres ? 71285 : 0, false);
    case SQL_SYSTEM_FUNCTIONS: return number(ingres ? 7 : 0, false);
    case SQL_TIMEDATE_FUNCTIONS: return number(ingres ? 7527 : 0, false);
    case SQL_ALTER_TABLE: return number(ingres ? (kOingSecondFlavour ? 28672 : 29728) : 0, false);
    case SQL_OJ_CAPABILITIES: return number(ingres ? 127 : 0, false);
    case SQL_CREATE_SCHEMA: return number(ingres ? 3 : 0, false);
    case SQL_SQL92_GRANT:
    case SQL_SQL92_REVOKE: return number(ingres ? 16 : 0, false);
    case SQL_SQL92_RELATIONAL_JOIN_OPERATORS: return number(ingres ? 528 : 0, false);
    case SQL_TXN_ISOLATION_OPTION: {
        if (frameworkMode() == 2) return number(1, false);
        if constexpr (kOingSecondFlavour) return number(2, false);
        std::string l = sessionId != 0 ? level() : std::string();
        // Bitmask of ODBC isolation levels. A level with "06" at characters 1 and 2, such as
        // "00605", gives 2 (read committed). Any other level, or no session, gives 14 (read
        // committed, repeatable read and serializable); read-only gives 1.
        return number(l.size() > 2 && l[1] == '0' && l[2] == '6' ? 2 : 14, false);
    }
    case SQL_DEFAULT_TXN_ISOLATION: return number(frameworkMode() == 2 ? 1 : 2, false);  // asked in drvflint only
    }
    // A kind-5 row with no case above ends here.
    addOdbcError(kaErrNotImplemented);
    return KA_FAIL;
}

// ---------------------------------------------------------------------------------------------- escapes

KaStatus OingConnection::expandNativeEscape(KaReplaceString& out, std::size_t&, EscapeType type, EscapeFunctionType fn) {
    // The context carries whether the server is Ingres, the grammar, whether ESCAPE answered "Y",
    // and the database name.
    OingEscapeContext ctx{ingresServer(), openSqlGrammar, likeEscape == "Y", database};
    OingEscapeResult r = oingEscape(type, fn, escapeArguments(), escapeBody(), ctx);
    if (!r.ok) {
        // The diagnostic names the escape's body; on success the rewritten text is appended, and
        // pos is left untouched.
        addOdbcError(r.errorIndex, r.messageId) << escapeBody();
        return KA_FAIL;
    }
    out.addBytes(r.text);
    return KA_OK;
}

// GupConnection: the data source's keys, the client's initialisation (once while any connection holds it), the
// late-bound connection-handle entries, logon with the server's brand, version, product and user name, the
// isolation level, transactions, SQLGetInfo and the type tables.
#include "gup.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------------------------- tables

// clang-format off
// name, SQL type, column size, prefix, suffix, create parameters, nullable, case sensitive, searchable,
// unsigned, fixed precision and scale, auto-unique, minimum and maximum scale
const KaTypeInfoRow kGupTypes[12] = {
    {"LONG VARCHAR",     -1, 2147483647, "'",     "'",     nullptr,           1, 1, 0, -1, 0, -1, 0, 0},
    {"DECIMAL",           3, 15,         nullptr, nullptr, "precision,scale", 1, 0, 2, 0,  0, 0,  0, 15},
    {"INTEGER",           4, 10,         nullptr, nullptr, nullptr,           1, 0, 2, 0,  0, 0,  0, 0},
    {"SMALLINT",          5, 5,          nullptr, nullptr, nullptr,           1, 0, 2, 0,  0, 0,  0, 0},
    {"REAL",              7, 7,          nullptr, nullptr, nullptr,           1, 0, 2, 0,  0, 0,  0, 0},
    {"DOUBLE PRECISION",  8, 15,         nullptr, nullptr, nullptr,           1, 0, 2, 0,  0, 0,  0, 0},
    {"NUMBER",            8, 15,         nullptr, nullptr, nullptr,           1, 0, 2, 0,  0, 0,  0, 0},
    {"DATE",             91, 10,         nullptr, nullptr, nullptr,           1, 0, 2, -1, 0, -1, 0, 0},
    {"TIME",             92, 8,          nullptr, nullptr, nullptr,           1, 0, 2, -1, 0, -1, 0, 0},
    {"TIMESTAMP",        93, 26,         nullptr, nullptr, nullptr,           1, 0, 2, -1, 0, -1, 6, 6},
    {"CHAR",             12, 254,        "'",     "'",     "max length",      1, 1, 3, -1, 0, -1, 0, 0},
    {"VARCHAR",          12, 254,        "'",     "'",     "max length",      1, 1, 3, -1, 0, -1, 0, 0},
};
// Gateway brands get this table at logon in place of kGupTypes. It has no NUMBER row, names the
// 4-byte real FLOAT(21), and quotes DATE, TIME and TIMESTAMP literals with a prefix and suffix.
const KaTypeInfoRow kGupGatewayTypes[11] = {
    {"LONG VARCHAR",     -1, 2147483647, "'",     "'",     nullptr,           1, 1, 0, -1, 0, -1, 0, 0},
    {"DECIMAL",           3, 15,         nullptr, nullptr, "precision,scale", 1, 0, 2, 0,  0, 0,  0, 15},
    {"INTEGER",           4, 10,         nullptr, nullptr, nullptr,           1, 0, 2, 0,  0, 0,  0, 0},
    {"SMALLINT",          5, 5,          nullptr, nullptr, nullptr,           1, 0, 2, 0,  0, 0,  0, 0},
    {"FLOAT(21)",         7, 7,          nullptr, nullptr, nullptr,           1, 0, 2, 0,  0, 0,  0, 0},
    {"DOUBLE PRECISION",  8, 15,         nullptr, nullptr, nullptr,           1, 0, 2, 0,  0, 0,  0, 0},
    {"DATE",             91, 10,         "'",     "'",     nullptr,           1, 0, 2, -1, 0, -1, 0, 0},
    {"TIME",             92, 8,          "'",     "'",     nullptr,           1, 0, 2, -1, 0, -1, 0, 0},
    {"TIMESTAMP",        93, 26,         "'",     "'",     nullptr,           1, 0, 2, -1, 0, -1, 6, 6},
    {"CHAR",             12, 254,        "'",     "'",     "max length",      1, 1, 3, -1, 0, -1, 0, 0},
    {"VARCHAR",          12, 254,        "'",     "'",     "max length",      1, 1, 3, -1, 0, -1, 0, 0},
};

namespace {

// One SQLGetInfo answer: kind 0 a 16-bit number, 1 a 32-bit mask, 2 a 32-bit number, 3 a text, 5 computed.
struct InfoRow {
    // The SQLGetInfo info type that getAskedForInfo matches against, whether it has a named
    // constant or is a bare number such as 1012.
    SQLUSMALLINT type;
    // Chooses the answer. kShort gives `number` as a short, and kMask and kLong both give `number`
    // as a 32-bit value. kText gives `text`, and kAsked ignores both fields and computes the
    // answer from the connection's state.
    int kind;
    // Only read for kShort, kMask and kLong rows; zero elsewhere.
    SQLUINTEGER number;
    const char* text;
};
// No kind uses 4. Any row whose kind is not 0 to 3 falls through the first switch in
// getAskedForInfo to the computed answers.
constexpr int kShort = 0, kMask = 1, kLong = 2, kText = 3, kAsked = 5;

// Answers for the non-gateway brands. An info type with no row here leaves the value untouched, so
// the framework's own answer stands. Each kAsked row here has a case in getAskedForInfo's second
// switch.
constexpr InfoRow kSqlbaseInfo[] = {
    {SQL_FETCH_DIRECTION, kMask, 63, nullptr},
    {SQL_ROW_UPDATES, kText, 0, "N"},
    {SQL_SERVER_NAME, kAsked, 0, nullptr},
    {SQL_ODBC_SQL_CONFORMANCE, kShort, 1, nullptr},
    {SQL_DBMS_VER, kAsked, 0, nullptr},
    {SQL_ACCESSIBLE_TABLES, kText, 0, "Y"},
    {SQL_ACCESSIBLE_PROCEDURES, kText, 0, "Y"},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, kAsked, 0, nullptr},
    {SQL_DATA_SOURCE_READ_ONLY, kAsked, 0, nullptr},
    {SQL_DEFAULT_TXN_ISOLATION, kLong, 2, nullptr},
    {SQL_IDENTIFIER_QUOTE_CHAR, kText, 0, "\""},
    {SQL_MAX_COLUMN_NAME_LEN, kShort, 18, nullptr},
    {SQL_MAX_SCHEMA_NAME_LEN, kShort, 8, nullptr},
    {SQL_MAX_PROCEDURE_NAME_LEN, kAsked, 0, nullptr},
    {SQL_MAX_TABLE_NAME_LEN, kShort, 18, nullptr},
    {SQL_SCROLL_OPTIONS, kMask, 3, nullptr},
    {SQL_TXN_CAPABLE, kShort, 2, nullptr},
    {SQL_USER_NAME, kAsked, 0, nullptr},
    {SQL_NUMERIC_FUNCTIONS, kMask, 0x49ED5F, nullptr},
    {SQL_STRING_FUNCTIONS, kMask, 0x57AF7, nullptr},
    {SQL_SYSTEM_FUNCTIONS, kMask, 7, nullptr},
    {SQL_TIMEDATE_FUNCTIONS, kMask, 0x1F6F, nullptr},
    {SQL_TXN_ISOLATION_OPTION, kMask, 10, nullptr},
    {SQL_LOCK_TYPES, kMask, 1, nullptr},
    // SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BLOCK: a forward-only cursor read in blocks keeps the rows of
    // the block as fetched, so SQLSetPos(SQL_POSITION) reaches any of them and SQLGetData reads that row.
    {SQL_GETDATA_EXTENSIONS, kMask, 7, nullptr},
    {SQL_STATIC_SENSITIVITY, kMask, 4, nullptr},
    {SQL_ALTER_TABLE, kMask, 3, nullptr},
    {SQL_COLUMN_ALIAS, kText, 0, "Y"},
    {SQL_KEYWORDS, kText, 0,
     "ADJUSTING,CLUSTERED,COMMENT,COMPUTE,DATETIME,DAYS,DBA,DBAREA,DEINSTALL,DIRECT,HASHED,HOURS,IDENTIFIED,"
     "INSTALL,INT,LABEL,LOG,LONG,MICROSECOND,MICROSECONDS,MINUTES,MODIFY,MONTHS,NUMBER,PASSWORD,PCTFREE,POST,"
     "REAL,RENAME,RESOURCE,ROWCOUNT,ROWID,SAVEPOINT,SECONDS,STATISTICS,STOGROUP,SYNONYM,SYSDATE,SYSDATETIME,"
     "SYSTIME,SYSTIMEZONE,TIMEZONE,USERERROR,WAIT,YEARS"},
    {SQL_ORDER_BY_COLUMNS_IN_SELECT, kText, 0, "N"},
    {SQL_SPECIAL_CHARACTERS, kText, 0, "$#@"},
    {SQL_MAX_COLUMNS_IN_INDEX, kShort, 16, nullptr},
    {SQL_MAX_COLUMNS_IN_TABLE, kAsked, 0, nullptr},
    {SQL_MAX_INDEX_SIZE, kLong, 248, nullptr},
    {SQL_MAX_TABLES_IN_SELECT, kShort, 16, nullptr},
    {SQL_OJ_CAPABILITIES, kMask, 0x7B, nullptr},
    {SQL_CREATE_TABLE, kMask, 1, nullptr},
    {SQL_CREATE_VIEW, kMask, 3, nullptr},
    {SQL_KEYSET_CURSOR_ATTRIBUTES1, kMask, 0x1207, nullptr},
    {SQL_KEYSET_CURSOR_ATTRIBUTES2, kMask, 0x60, nullptr},
    {1012, kText, 0, "ROWID,USER,SYSDATETIME,CURRENT TIMESTAMP,CURRENT DATETIME,SYSDATE,CURRENT DATE,SYSTIME,CURRENT "
                     "TIME,SYSTIMEZONE,CURRENT TIMEZONE"},
    {1015, kText, 0, "$#@"},
    {1018, kText, 0, "$#@"},
    {1016, kText, 0, "_0123456789$#"},
    {1019, kText, 0, "_0123456789$#"},
    {1024, kAsked, 0, nullptr},
    {SQL_MAX_IDENTIFIER_LEN, kShort, 18, nullptr},
};

// Answers used when isGateway() is true. Several types that are fixed numbers in kSqlbaseInfo are
// computed here from the logon's state: the default isolation, the isolation options and the
// product name. Types absent from both tables fall back to the framework.
constexpr InfoRow kGatewayInfo[] = {
    {SQL_SERVER_NAME, kAsked, 0, nullptr},
    {SQL_DBMS_NAME, kAsked, 0, nullptr},
    {SQL_DBMS_VER, kAsked, 0, nullptr},
    {SQL_DATA_SOURCE_READ_ONLY, kAsked, 0, nullptr},
    {SQL_DEFAULT_TXN_ISOLATION, kAsked, 0, nullptr},
    {SQL_USER_NAME, kAsked, 0, nullptr},
    {SQL_TXN_ISOLATION_OPTION, kAsked, 0, nullptr},
    {SQL_ODBC_SQL_CONFORMANCE, kShort, 1, nullptr},
    {SQL_ACCESSIBLE_TABLES, kText, 0, "Y"},
    {SQL_ACCESSIBLE_PROCEDURES, kText, 0, "Y"},
    {SQL_CONCAT_NULL_BEHAVIOR, kShort, 0, nullptr},
    {SQL_CURSOR_COMMIT_BEHAVIOR, kShort, 0, nullptr},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, kShort, 0, nullptr},
    {SQL_NULL_COLLATION, kShort, 0, nullptr},
    {SQL_IDENTIFIER_QUOTE_CHAR, kText, 0, "\""},
    {SQL_MAX_COLUMN_NAME_LEN, kShort, 18, nullptr},
    {SQL_MAX_SCHEMA_NAME_LEN, kShort, 8, nullptr},
    {SQL_MAX_TABLE_NAME_LEN, kShort, 18, nullptr},
    {SQL_OUTER_JOINS, kText, 0, "N"},
    {SQL_SCROLL_OPTIONS, kMask, 1, nullptr},
    {SQL_NUMERIC_FUNCTIONS, kMask, 0, nullptr},
    {SQL_STRING_FUNCTIONS, kMask, 0xA14, nullptr},
    {SQL_SYSTEM_FUNCTIONS, kMask, 5, nullptr},
    {SQL_TIMEDATE_FUNCTIONS, kMask, 0x1F27, nullptr},
    {SQL_CORRELATION_NAME, kShort, 1, nullptr},
    {SQL_GETDATA_EXTENSIONS, kMask, 3, nullptr},
    {SQL_ALTER_TABLE, kMask, 1, nullptr},
    {SQL_KEYWORDS, kText, 0,
     "AUDIT,BUFFERPOOL,CLUSTER,COLLECTION,CONCAT,EDITPROC,ERASE,FIELDPROC,LOCKSIZE,NUMPARTS,OBID,OPTIMIZE,PACKAGE,"
     "PART,PLAN,PRIQTY,PROGRAM,RELEASE,SECQTY,STOGROUP,SYNONYM,TABLESPACE,VALIDPROC,VCAT,VOLUMES"},
    {SQL_SPECIAL_CHARACTERS, kText, 0, "$#@"},
    {SQL_MAX_COLUMNS_IN_GROUP_BY, kShort, 750, nullptr},
    {SQL_MAX_COLUMNS_IN_ORDER_BY, kShort, 750, nullptr},
    {SQL_MAX_COLUMNS_IN_SELECT, kShort, 750, nullptr},
    {SQL_MAX_COLUMNS_IN_TABLE, kShort, 750, nullptr},
    {SQL_MAX_COLUMNS_IN_INDEX, kShort, 64, nullptr},
    {SQL_MAX_INDEX_SIZE, kLong, 254, nullptr},
    {SQL_MAX_ROW_SIZE_INCLUDES_LONG, kText, 0, "Y"},
    {SQL_MAX_ROW_SIZE, kLong, 32706, nullptr},
    {SQL_MAX_STATEMENT_LEN, kLong, 32765, nullptr},
    {SQL_NEED_LONG_DATA_LEN, kText, 0, "N"},
    {1012, kText, 0, "USER,CURRENT DATE,CURRENT TIME,CURRENT TIMESTAMP"},
    {1014, kText, 0, "EXCEPT,INTERSECT"},
    {1015, kText, 0, "$#@"},
    {1018, kText, 0, "$#@"},
    {1016, kText, 0, "$#@_0123456789"},
    {1019, kText, 0, "$#@_0123456789"},
};
// clang-format on

// The client's initialisation is shared by the connections that hold it: sqlini when the first one takes it,
// sqldon when the last one gives it back. A connection holds it from its first connectInit to its destruction.
std::mutex g_initLock;
// The number of connections whose holdsClientInit_ is set; read and written only under g_initLock.
int g_initCount = 0;

// The client library's name, loaded again at logon to look up the entries that only newer clients have.
constexpr const char* kClientLibrary = "libsqlwntm.so";

// A flag's value is on when the number it starts with is odd ("1", "3", "11"; "10" and "12" are off): the
// parity of the whole number, which its last digit tells.
bool flagOn(const std::string& v) {
    // Leading spaces are skipped, but a sign or any other character before the digits makes the
    // flag off.
    std::size_t i = 0;
    while (i < v.size() && v[i] == ' ') ++i;
    // v.size() marks "no digit seen", so an empty value or one not starting with a digit is off. "
    // 3x" stops at 'x' with `last` on the '3', which is on.
    std::size_t last = v.size();
    // `last` tracks the final digit of the leading run. For "12" it ends on '2', which is even, so
    // the flag is off.
    for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) last = i;
    return last < v.size() && (v[last] - '0') % 2 == 1;
}

// A key's number: digits only, within the bounds; the conversion error is posted.
bool keyNumber(const std::string& v, long low, long high, const char* key, long& out) {
    // Works on a copy so the error can report the value exactly as given.
    std::string t = v;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    // For an all-space value, npos becomes the end, so `digits` is empty and the conversion error
    // is posted.
    std::size_t i = t.find_first_not_of(' ');
    if (i == std::string::npos) i = t.size();
    std::string digits = t.substr(i);
    // Only '-' is accepted as a sign; "+5" fails the digit test.
    bool neg = !digits.empty() && digits[0] == '-';
    if (neg) digits.erase(0, 1);
    // The nine-digit cap keeps std::stol within a 32-bit long and keeps it from throwing.
    // "1000000000" is posted as a conversion error rather than being range-checked.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        addOdbcError(kaErrBadConnectAttribute, 1207) << key << v;
        return false;
    }
    // "-1" for LockTimeOut yields digits "1" and n = -1, which meets the low bound of -1.
    long n = std::stol(digits) * (neg ? -1 : 1);
    // `out` is written only on success, so a rejected key leaves the caller's previous number in
    // place.
    if (n < low || n > high) {
        addOdbcError(kaErrBadConnectAttribute, 1207) << key << v;
        return false;
    }
    out = n;
    return true;
}

// Overwrites the characters with zeros before clearing, so connect and password text does not
// remain in the string's storage.
void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

// Releases a borrowed cursor when the scope ends; `give()` releases it earlier and reports the result.
class Borrowed {
public:
    // Holds the connection by reference, so it must not outlive it.
    explicit Borrowed(GupConnection& c) : conn_(c) {}
    ~Borrowed() {
        // Only a non-null cursor is released, so a failed take() or an earlier give() releases
        // nothing here.
        if (cursor) releaseCursor(conn_, cursor);
    }
    // Callers check this before touching `cursor`.
    KaStatus take() { return acquireCursor(conn_, &cursor); }
    KaStatus give() {
        // `cursor` is nulled before the release so the destructor does not release the same cursor
        // a second time. The release's result is handed back so callers can fail on it.
        GupCursor* c = cursor;
        cursor = nullptr;
        return releaseCursor(conn_, c);
    }
    GupCursor* cursor = nullptr;

private:
    GupConnection& conn_;
};

}  // namespace

int gupClientInitCount() {
    // Taken so the count is not read while clientInit or a destructor is changing it.
    std::lock_guard g(g_initLock);
    return g_initCount;
}

// ---------------------------------------------------------------------------------------------- locking

std::recursive_mutex& gupDriverLock() {
    // A function-local static, built on first use and shared by every connection without a handle
    // of its own. It is recursive because connectLogon holds it while calling setIsolation, which
    // takes it again on the same thread.
    static std::recursive_mutex lock;
    return lock;
}

// held_ is fixed at construction, so the unlock always matches the lock. This holds even though
// connectLogon sets ownLock while its own lock is alive. Connections with ownLock set skip the
// driver-wide lock entirely.
GupClientLock::GupClientLock(const GupConnection& conn) : held_(!conn.ownLock) {
    if (held_) gupDriverLock().lock();
}
GupClientLock::~GupClientLock() {
    if (held_) gupDriverLock().unlock();
}

// ---------------------------------------------------------------------------------------------- errors

KaStatus mapSqlBaseError(SQLTRCD code) {
    // Zero is success and skips the message lookup.
    if (code == 0) return KA_OK;
    // Starts empty so the posted text is empty if sqlfer writes nothing.
    char text[256] = "";
    sqlfer(code, text);
    GupErrorMapping m = gupErrorIndex(code);
    // A mapped warning is posted but reported as KA_OK, so callers carry on as if the call
    // succeeded.
    if (m.warning) {
        addNativeWarning(m.index, code, text);
        return KA_OK;
    }
    addNativeError(m.index, code, text);
    return KA_FAIL;
}

// ---------------------------------------------------------------------------------------------- connection

GupConnection::GupConnection(BaseEnv* env) : BaseConnection(env) {
    // This sets the width the connection assumes for a described character column.
    describedBytesPerCharacter = 4;  // the server describes a character column by the room of its UTF-8 text
    // The non-gateway table is the default; connectLogon swaps in the gateway table once the brand
    // is known.
    setTypeTable(kGupTypes, std::size(kGupTypes));
    setSetupKeyTable(kGupSetupKeys, std::size(kGupSetupKeys));
    // The same quote that SQL_IDENTIFIER_QUOTE_CHAR reports in both info tables.
    identifierQuote = "\"";
}

GupConnection::~GupConnection() {
    // The connection is torn down first, cursors and handle included, so sqldon below never runs
    // while this connection still has cursors open.
    setToAllocatedState();
    if (holdsClientInit_) {
        std::lock_guard g(g_initLock);
        // The decrement and sqldon happen under the same lock as clientInit. A connection starting
        // concurrently therefore cannot see a zero count and call sqlini while sqldon is still
        // running.
        if (--g_initCount == 0) sqldon();
        holdsClientInit_ = false;
    }
}

KaStatus GupConnection::allocStatement(BaseStatement** out) { return shellAllocStatement(this, out); }
void GupConnection::getDllName(char* out, std::size_t size) { shellGetDllName(out, size); }
void GupConnection::getDriverResourceStr(unsigned id, char* out, std::size_t size) {
    loadDriverString(out, size, static_cast<unsigned short>(id));
}

// Defers entirely to the base class.
KaStatus GupConnection::initialize() { return BaseConnection::initialize(); }

void GupConnection::clientInit() {
    std::lock_guard g(g_initLock);
    // A second connectInit on the same connection neither counts twice nor re-runs sqlini.
    if (holdsClientInit_) return;
    // Only the first holder calls sqlini. If it fails, the error is posted, the count stays at
    // zero and holdsClientInit_ stays false, so connectInit reports KA_FAIL.
    if (g_initCount == 0 && mapSqlBaseError(sqlini(nullptr)) != KA_OK) return;
    ++g_initCount;
    holdsClientInit_ = true;
}

KaStatus GupConnection::connectInit(KaValueParser& parser) {
    struct Key {
        const char* shortKey;
        const char* longKey;
        const char* defaultValue;
    };
    std::string v;
    bool found = false;
    // An empty value, whether given or defaulted, becomes nullopt. When `f` is passed it records
    // whether the key was present at all, so a key given empty still counts as given.
    auto text = [&](const char* s, const char* l, std::optional<std::string>& field, bool* f = nullptr) {
        getConnectionValue(parser, s, l, "", v, f);
        if (v.empty()) field.reset();
        else field = v;
    };
    // Reset on every call so bits from an earlier attempt on this connection do not carry over.
    optionBits = 0;
    text("DB", "Database", databaseName, &found);
    // databaseGiven_ is true even for "DB=" with nothing after it.
    databaseGiven_ = found;
    // A Database key given empty sets databaseFound. connectLogon reads that bit as "given empty"
    // when deciding whether to prompt.
    if (found && !databaseName) optionBits |= databaseFound;
    text("SRVR", "ServerName", serverName);
    text("SRVRLIST", "Servers", serverList);
    long n = 0;
    // Defaults are strings and pass through the same check, for example "6" gives 6.
    getConnectionValue(parser, "CCS", "CursorCacheSize", "6", v);
    // A bad numeric key returns before clientInit, so a refused connect does not take a share of
    // the client's initialisation.
    if (!keyNumber(v, 0, 65535, "CursorCacheSize", n)) return KA_FAIL;
    cursorCacheSize = static_cast<std::uint16_t>(n);
    getConnectionValue(parser, "LTO", "LockTimeOut", "300", v);
    if (!keyNumber(v, -1, 32767, "LockTimeOut", n)) return KA_FAIL;
    // The bounds -1 to 32767 keep the cast to int16 lossless.
    lockTimeOut = static_cast<std::int16_t>(n);
    getConnectionValue(parser, "IMS", "InputMessageSize", "0", v);
    if (!keyNumber(v, 0, 65535, "InputMessageSize", n)) return KA_FAIL;
    inputMessageSize = static_cast<std::uint16_t>(n);
    getConnectionValue(parser, "NR", "NoRecovery", "0", v);
    // Unlike flagOn, only a leading '1' turns this on, so "3" or " 1" leaves NoRecovery off.
    if (!v.empty() && v[0] == '1') optionBits |= noRecovery;
    getConnectionValue(parser, "DIL", "DB2IsolationLevel", "RR", v);
    // Any value not starting with C or c sets db2Repeatable, including an empty one; "CS" leaves
    // it clear. getAskedForInfo reports repeatable read or read committed from this bit.
    if (v.empty() || (v[0] != 'C' && v[0] != 'c')) optionBits |= db2Repeatable;
    struct Flag {
        const char* s;
        const char* l;
        std::uint32_t bit;
    };
    // Each flag is read through flagOn, so "11" sets its bit and "10" does not.
    for (Flag f : {Flag{"LBW", "LockingBugWorkaround", lockingBugWorkaround}, Flag{"FQN", "LabelBugWorkaround", labelBugWorkaround},
                   Flag{"CE", "ColumnExpressions", columnExpressions}, Flag{"A", "Adjusting", adjusting},
                   Flag{"RP", "ReleasePlan", releasePlanOn}}) {
        getConnectionValue(parser, f.s, f.l, "0", v);
        if (flagOn(v)) optionBits |= f.bit;
    }
    // userGiven_ and passwordGiven_ record presence even when the value is empty. connectLogon
    // sends a completing connect to the prompt when either is missing.
    getConnectionValue(parser, "UID", "LogonID", "", userId, &userGiven_);
    getConnectionValue(parser, "PWD", "Password", "", password, &passwordGiven_);
    wipe(v);
    clientInit();
    // Success rests only on the client's initialisation; the keys themselves have already been
    // checked above.
    return holdsClientInit_ ? KA_OK : KA_FAIL;
}

KaStatus GupConnection::connectString(std::string& out) {
    std::string db = databaseName.value_or("");
    // '/' separates the three fields, so a slash in the database or user id would shift them. The
    // password comes last and is not checked.
    if (db.find('/') != std::string::npos || userId.find('/') != std::string::npos) {
        addOdbcError(kaErrBadConnectAttribute, 1208);
        return KA_FAIL;
    }
    // For example, database "D1", user "U1" and password "pw" give "D1/U1/pw". With no database
    // the text starts with the separator: "/U1/pw".
    out = db + "/" + userId + "/" + password;
    return toDataSource(1, out.data(), static_cast<SQLLEN>(out.size()));
}

KaStatus GupConnection::connectLogon() {
    // A logon run from the prompt through logonWith skips these checks and may leave the database
    // to the client's default.
    if (!promptedLogon_) {
        // Without the prompt Database must be given (given empty, the client's default database is used).
        // Completing with a window, a Database missing or given empty, or a user id or password not given, is
        // asked for in the prompt, which the framework runs next.
        if (completing_ && (!databaseGiven_ || (optionBits & databaseFound) || !userGiven_ || !passwordGiven_))
            return KA_FAIL;
        if (!databaseGiven_) {
            addOdbcError(kaErrGeneral, 6013);
            return KA_FAIL;
        }
    }
    GupClientLock lock(*this);
    // The id is upper-cased before the connect string is built, so the server and the reported
    // user name both see the upper-case form.
    for (char& c : userId) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The entries that only newer clients have: a connection handle of its own lets this connection run beside
    // the others. NoRecovery connections never use them.
    createConnectionEntry = nullptr, destroyConnectionEntry = nullptr, openCursorEntry = nullptr;
    if (!(optionBits & noRecovery)) {
        if (void* lib = dlopen(kClientLibrary, RTLD_NOW | RTLD_LOCAL)) {
            auto cch = reinterpret_cast<CreateEntry>(dlsym(lib, "sqlcch"));
            auto dch = reinterpret_cast<DestroyEntry>(dlsym(lib, "sqldch"));
            auto opc = reinterpret_cast<OpenCursorEntry>(dlsym(lib, "sqlopc"));
            // Create and destroy must both be present for either to be used; the cursor-open entry
            // is taken as found and may be null.
            if (cch && dch) createConnectionEntry = cch, destroyConnectionEntry = dch, openCursorEntry = opc;
            // The library stays loaded: the driver is linked to it.
            dlclose(lib);
        }
    }
    // With a handle of its own, the connection sets ownLock, so later GupClientLock instances skip
    // the driver-wide lock. The lock taken above is still released correctly because it captured
    // held_ at construction.
    if (createConnectionEntry) {
        ownLock = true;
        std::string text;
        if (connectString(text) != KA_OK) return KA_FAIL;
        SQLTRCD rc = createConnectionEntry(&connectionHandle, text.c_str(), 0, 0);
        // The text holds the password, so it is wiped immediately after the call whether or not
        // the call succeeded.
        wipe(text);
        if (mapSqlBaseError(rc) != KA_OK) return KA_FAIL;
    }
    // Any early return below releases the borrowed cursor through the destructor.
    Borrowed b(*this);
    if (b.take() != KA_OK) return KA_FAIL;
    SQLTCUR cur = b.cursor->cursorHandle;
    std::int32_t value = 0;
    std::int16_t len = sizeof value;
    if (mapSqlBaseError(sqlget(cur, SQLPBRN, &value, &len)) != KA_OK) return KA_FAIL;
    // The brand is stored before isGateway() chooses the type table. isFunctionSupported also
    // reads it later.
    brand = value;
    if (isGateway()) setTypeTable(kGupGatewayTypes, std::size(kGupGatewayTypes));
    char buf[256] = "";
    // `len` is in and out: it holds the room offered on entry and the length written on return.
    len = sizeof buf - 1;
    if (mapSqlBaseError(sqlget(cur, SQLPVER, buf, &len)) != KA_OK) return KA_FAIL;
    // The clamp keeps the terminator inside buf even if the reported length is negative or too
    // large.
    buf[std::clamp<int>(len, 0, sizeof buf - 1)] = 0;
    gupParseVersion(buf, versionMajor, versionMinor, versionPatch);
    if (mapSqlBaseError(sqlsil(cur, "RL")) != KA_OK) return KA_FAIL;
    // These mirror the "RL" just set: isolationCode 1 is the code setIsolation's table gives RL.
    isolationCode = 1;
    txnIsolation = SQL_TXN_READ_COMMITTED;
    value = 0, len = sizeof value;
    if (mapSqlBaseError(sqlget(cur, SQLPROD, &value, &len)) != KA_OK) return KA_FAIL;
    // A value of 1 sets readOnly, which SQL_DATA_SOURCE_READ_ONLY reports as "Y".
    if (value == 1) optionBits |= readOnly;
    len = sizeof buf - 1;
    if (mapSqlBaseError(sqlget(cur, SQLPDBM, buf, &len)) != KA_OK) return KA_FAIL;
    buf[std::clamp<int>(len, 0, sizeof buf - 1)] = 0;
    dbmsName = std::string(buf);
    std::string user = userId;
    // With no user id given, the server's own user name is read instead.
    if (user.empty()) {
        len = sizeof buf - 1;
        if (mapSqlBaseError(sqlget(cur, SQLPUID, buf, &len)) != KA_OK) return KA_FAIL;
        buf[std::clamp<int>(len, 0, sizeof buf - 1)] = 0;
        user = buf;
    }
    if (!databaseName) {
        len = sizeof buf - 1;
        // Failure here is not mapped or posted. databaseName stays unset and the output string
        // names the database "Unknown".
        if (sqlget(cur, SQLPDBN, buf, &len) == 0) {
            buf[std::clamp<int>(len, 0, sizeof buf - 1)] = 0;
            databaseName = std::string(buf);
        }
    }
    // The cursor's release must succeed before the connection counts as logged on.
    if (b.give() != KA_OK) return KA_FAIL;
    userName = user;
    serverList.reset();
    loggedOn_ = true;
    // The output connection string names the database the logon reached (the server's name for the client's
    // default when none was given) and the server.
    attributes.remove("Database");
    // The long form is removed first so the output string carries a single database key.
    attributes.addAttribute("DB", databaseName.value_or("Unknown"));
    if (serverName) {
        attributes.remove("ServerName");
        attributes.addAttribute("SRVR", *serverName);
    }
    // A level asked for before the logon is applied now (the server starts every logon at RL).
    if (requestedIsolation_ != 0 && requestedIsolation_ != SQL_TXN_READ_COMMITTED) {
        SQLULEN level = requestedIsolation_;
        // Cleared before the call: with loggedOn_ now true, setIsolation applies the level at once
        // instead of storing it again.
        requestedIsolation_ = 0;
        if (setIsolation(level) != KA_OK) return KA_FAIL;
        // The "CS" entry of setIsolation's table is reported as read committed. For example, a
        // requested SQL_TXN_SERIALIZABLE runs sqlsil "RR" and sets isolationCode to 3.
        txnIsolation = static_cast<SQLUINTEGER>(level == 99 ? SQL_TXN_READ_COMMITTED : level);
    }
    return KA_OK;
}

KaStatus GupConnection::setToAllocatedState() {
    GupClientLock lock(*this);
    // Clearing these makes a later connect start without the previous server, user or database.
    serverName.reset(), dbmsName.reset(), userName.reset(), databaseName.reset(), serverList.reset();
    optionBits = 0;
    cursorCache.clear();  // each one disconnects
    // The handle is destroyed only after the cached cursors that use it are gone.
    if (destroyConnectionEntry && connectionHandle) {
        if (mapSqlBaseError(destroyConnectionEntry(connectionHandle)) != KA_OK) return KA_FAIL;
        connectionHandle = 0;
    }
    // These are cleared after the destroy because destroyConnectionEntry is needed above.
    createConnectionEntry = nullptr, destroyConnectionEntry = nullptr, openCursorEntry = nullptr;
    brand = 0;
    loggedOn_ = false;
    return KA_OK;
}

SQLRETURN GupConnection::SQLDriverConnectA(SQLHWND window, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out,
                                           SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT completion) {
    // Completion applies only when there is a window and the mode is COMPLETE or
    // COMPLETE_REQUIRED. SQL_DRIVER_PROMPT and NOPROMPT leave it false.
    completing_ = window != nullptr && (completion == SQL_DRIVER_COMPLETE || completion == SQL_DRIVER_COMPLETE_REQUIRED);
    // Reset so a cancel from an earlier call does not turn this call's error into SQL_NO_DATA.
    logonCancelled_ = false;
    SQLRETURN rc = BaseConnection::SQLDriverConnectA(window, in, inLen, out, outMax, outLen, completion);
    // Reset so a later connect that does not come through here is not treated as completing.
    completing_ = false;
    // An error with logonCancelled_ set during the base call is reported as SQL_NO_DATA.
    return rc == SQL_ERROR && logonCancelled_ ? SQL_NO_DATA : rc;
}

KaStatus GupConnection::logonWith(const std::string& server, const std::string& database, const std::string& user,
                                  const std::string& pwd) {
    KaValueParser& p = attributes;
    // An empty server adds nothing and leaves any existing server key in place.
    if (!server.empty()) p.addAttribute("SRVR", server);
    // Both key forms are removed so the values passed here win over the original string's.
    p.remove("DB"), p.remove("Database");
    // An empty database adds no key, so connectInit sees none; promptedLogon_ lets connectLogon
    // proceed without it.
    if (!database.empty()) p.addAttribute("DB", database);
    p.remove("UID"), p.remove("LogonID");
    p.addAttribute("UID", user);
    p.remove("PWD"), p.remove("Password");
    p.addAttribute("PWD", pwd);
    KaStatus st = connectInit(p);
    if (st == KA_OK) {
        // Reset straight after, so only this call skips connectLogon's checks.
        promptedLogon_ = true;  // a prompted logon may leave the database to the client's default
        st = connectLogon();
        promptedLogon_ = false;
    }
    // The password is removed from the attributes that build the output connection string, whether
    // or not the logon succeeded.
    p.remove("PWD");
    // A failed attempt is rolled back so the connection can be tried again from a clean state.
    if (st != KA_OK) setToAllocatedState();
    return st;
}

bool GupConnection::anyStatementHasResult() const {
    // True as soon as any statement of this connection has a prepared result.
    return std::any_of(statements.begin(), statements.end(), [](const GupStatement* s) { return s->hasPreparedResult(); });
}

KaStatus GupConnection::endTransaction(SQLUSMALLINT completion) {
    GupClientLock lock(*this);
    Borrowed b(*this);
    if (b.take() != KA_OK) return KA_FAIL;
    // Both commit and rollback run through a cursor borrowed for the call.
    SQLTRCD rc = completion == SQL_COMMIT ? sqlcmt(b.cursor->cursorHandle) : sqlrbk(b.cursor->cursorHandle);
    KaStatus st = mapSqlBaseError(rc);
    // A failed release wins over the commit's or rollback's own status.
    if (b.give() != KA_OK) return KA_FAIL;
    return st;
}

KaStatus GupConnection::getAskedForInfo(SQLUSMALLINT type, BaseInfoValue& value, BaseInfoValType& valType) {
    const InfoRow* row = nullptr;
    // Returns the first row for `type` in the chosen table, or null.
    auto pick = [&](const auto& table) {
        for (const InfoRow& r : table)
            if (r.type == type) return &r;
        // The cast gives both returns of the lambda one type.
        return static_cast<const InfoRow*>(nullptr);
    };
    row = isGateway() ? pick(kGatewayInfo) : pick(kSqlbaseInfo);
    // The product name read at logon is the server's name on every brand (the SQLBase table has no row for it).
    static constexpr InfoRow kDbmsName{SQL_DBMS_NAME, kAsked, 0, nullptr};
    // Lets the SQLBase table answer SQL_DBMS_NAME from the name read at logon, through the kAsked
    // path below.
    if (!row && type == SQL_DBMS_NAME) row = &kDbmsName;
    // KA_OK with value and valType untouched leaves the answer to the framework.
    if (!row) return KA_OK;  // the framework's answer
    auto str = [&](std::string s) { value.text = std::move(s), valType = kaInfoString; };
    auto small = [&](SQLUINTEGER n) { value.number = n, valType = kaInfoShort; };
    auto num = [&](SQLUINTEGER n) { value.number = n, valType = kaInfoLong; };
    switch (row->kind) {
    case kShort: small(row->number); return KA_OK;
    case kMask:
    // Masks and 32-bit numbers are answered the same way; the kinds differ only in meaning.
    case kLong: num(row->number); return KA_OK;
    case kText: str(row->text); return KA_OK;
    default: break;
    }
    switch (type) {
    case SQL_SERVER_NAME: str(serverName.value_or("")); break;
    case SQL_DBMS_NAME: str(dbmsName.value_or("")); break;
    case SQL_DBMS_VER: {
        char b[32];
        // Each part is zero-padded, for example 7, 1 and 2 give "07.01.0002".
        std::snprintf(b, sizeof b, "%02d.%02d.%04d", versionMajor, versionMinor, versionPatch);
        str(b);
        break;
    }
    // Under RL (isolationCode 1) cursors survive a rollback; under any other level they are
    // deleted.
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: small(isolationCode == 1 ? SQL_CB_PRESERVE : SQL_CB_DELETE); break;
    case SQL_DATA_SOURCE_READ_ONLY: str(optionBits & readOnly ? "Y" : "N"); break;
    case SQL_DEFAULT_TXN_ISOLATION:
    case SQL_TXN_ISOLATION_OPTION:
        // Both answers follow the DB2IsolationLevel key, not the level currently in force.
        num(optionBits & db2Repeatable ? SQL_TXN_REPEATABLE_READ : SQL_TXN_READ_COMMITTED);
        break;
    // Servers before major version 6 report 0 here, matching isFunctionSupported's refusal of
    // SQLProcedures there.
    case SQL_MAX_PROCEDURE_NAME_LEN: small(versionMajor >= 6 ? 18 : 0); break;
    case SQL_USER_NAME: str(userName.value_or("")); break;
    case SQL_MAX_COLUMNS_IN_TABLE: small(versionNumber() < 50104 ? 250 : 253); break;
    // Answers 0 under RL and 1 under any other level.
    case 1024: small(isolationCode == 1 ? 0 : 1); break;
    default: break;
    }
    return KA_OK;
}

KaStatus GupConnection::getConnectOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen,
                                         bool& handled) {
    // Only 1040 is handled here; every other option goes to the base class.
    if (option != 1040) return BaseConnection::getConnectOption(option, value, bufLen, outLen, handled);
    handled = true;
    // Reports 1 only while the "CS" level (code 2) is in force.
    std::int32_t v = isolationCode == 2 ? 1 : 0;
    // The full length is reported even when no buffer is passed or the value is truncated.
    if (outLen) *outLen = 4;
    if (!value) return KA_OK;
    // A non-negative bufLen under 4 copies only that many bytes and posts a truncation warning. A
    // negative bufLen is treated as room for all four bytes.
    if (bufLen >= 0 && bufLen < 4) {
        std::memcpy(value, &v, static_cast<std::size_t>(bufLen));
        addOdbcWarning(kaErrTruncated);
    } else {
        std::memcpy(value, &v, sizeof v);
    }
    return KA_OK;
}

KaStatus GupConnection::setIsolation(SQLULEN value) {
    struct Level {
        SQLULEN value;
        const char* text;
        std::int32_t code;
    };
    // Maps each accepted ODBC value to the text passed to sqlsil and the code kept in
    // isolationCode; "RL" is code 1, as set at logon.
    static const Level kLevels[] = {{SQL_TXN_SERIALIZABLE, "RR", 3}, {SQL_TXN_READ_COMMITTED, "RL", 1}, {99, "CS", 2}};
    const Level* level = nullptr;
    for (const Level& l : kLevels)
        if (l.value == value) level = &l;
    // Unsupported levels are refused before the logon check, so an invalid level is rejected even
    // before connecting.
    if (!level) {
        // The server has no such level: refused, so that the attribute never reports one that is not in force.
        addOdbcError(kaErrNotImplemented);
        return KA_FAIL;
    }
    if (!loggedOn_) {
        // Stored and applied by connectLogon after the server sets RL.
        requestedIsolation_ = value;  // applied at logon
        return KA_OK;
    }
    // A level already in force makes no server call.
    if (level->code == isolationCode) return KA_OK;
    GupClientLock lock(*this);
    Borrowed b(*this);
    if (b.take() != KA_OK) return KA_FAIL;
    if (mapSqlBaseError(sqlsil(b.cursor->cursorHandle, level->text)) != KA_OK) return KA_FAIL;
    // isolationCode changes only after sqlsil succeeds. The release's result is returned, so a
    // failed release reports failure even though the level has changed.
    isolationCode = level->code;
    return b.give();
}

KaStatus GupConnection::setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) {
    if (option == 1040) {
        // While "RR" (code 3) is in force, setting 1040 is accepted and changes nothing.
        if (isolationCode == 3) return KA_OK;
        // Nonzero selects "CS" and zero selects "RL".
        return setIsolation(value ? 99 : SQL_TXN_READ_COMMITTED);
    }
    // The level is applied first, so the base class records SQL_ATTR_TXN_ISOLATION only when the
    // server accepted it.
    if (option == SQL_ATTR_TXN_ISOLATION && setIsolation(value) != KA_OK) return KA_FAIL;
    return BaseConnection::setConnectOption(option, value, extra);
}

KaStatus GupConnection::isFunctionSupported(SQLUSMALLINT function, bool& supported) {
    switch (function) {
    case SQL_API_SQLDESCRIBEPARAM:
    case SQL_API_SQLPROCEDURECOLUMNS: supported = false; break;
    case SQL_API_SQLFOREIGNKEYS:
    case SQL_API_SQLPRIMARYKEYS:
    // Brand 2 disables SQLForeignKeys, SQLPrimaryKeys and SQLSetPos.
    case SQL_API_SQLSETPOS: supported = brand != 2; break;
    // SQLProcedures needs a major version above 5.
    case SQL_API_SQLPROCEDURES: supported = versionMajor > 5; break;
    default: supported = true; break;
    }
    return KA_OK;
}

KaStatus GupConnection::expandEscapes(std::string& sql) {
    // Called once per statement: its clauses, nested ones too, are expanded in its context.
    statementText_ = sql;
    KaStatus st = BaseConnection::expandEscapes(sql);
    // statementText_ is set only while the base class expands this statement's escapes.
    statementText_.clear();
    return st;
}

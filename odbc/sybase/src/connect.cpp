// SybConnection: keywords and defaults, the Open Client context and its message callbacks, the CT-Library
// connection with its login properties, packet size and set-up commands, the server's attributes and the
// versions, database switches, transactions, options and the answers to SQLGetInfo.
#include <base/resources.h>

#include "syb.h"
#include "sybescape.h"
#include "syblogon.h"

#include <odbcinst.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// A flag keyword is on only when its text begins with '1'; "0", an empty text and any other word
// are off.
bool beginsWithOne(const std::string& v) { return !v.empty() && v[0] == '1'; }

// The number at the start of a text ("1 - Direct" is 1); false when there is none.
bool leadingNumber(const std::string& v, long& out) {
    // Leading blanks are not skipped here, so " 1" has no number. The callers that want blanks
    // skipped, such as wholeNumber, strip them first.
    std::size_t i = 0;
    bool neg = false;
    // One optional sign is read; neg records whether it was a minus, and i moves past the sign
    // either way.
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
    std::size_t start = i;
    long n = 0;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])) && i - start < 9) n = n * 10 + (v[i++] - '0');
    // A text that is empty, a bare sign, or starts with a non-digit gives false, and out is left
    // unchanged.
    if (i == start) return false;
    out = neg ? -n : n;
    return true;
}

// A whole-text number within bounds; false otherwise.
bool wholeNumber(const std::string& v, long low, long high, long& out) {
    // Leading spaces and tabs are skipped before the number is read, so "  12" is 12; an empty or
    // all-blank text is false.
    long n = 0;
    std::size_t end = v.find_first_not_of(" \t");
    if (end == std::string::npos || !leadingNumber(v.substr(end), n)) return false;
    std::string rest = v.substr(end);
    // After the digits and signs, only blanks may follow. "12 " gives 12, but "12x" and "1 -
    // Direct" are false, which is why the list keywords use leadingNumber instead.
    std::size_t digits = rest.find_first_not_of("+-0123456789");
    if (digits != std::string::npos && rest.find_first_not_of(" \t", digits) != std::string::npos) return false;
    // The bounds are inclusive; for ArraySize, 0 and 65535 both pass.
    if (n < low || n > high) return false;
    out = n;
    return true;
}

// The characters are overwritten with zero bytes before clear, because clear only sets the size to
// zero and leaves the old bytes in the buffer.
void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

// The server's refusal of a logon (4002) is followed by the client library's own "attempt to connect failed"
// (44) for the same refusal. That record carries 28000 as well: the driver manager orders an ODBC 3
// application's records by SQLSTATE, and a general error would otherwise be the first it reads of a wrong
// password. Callbacks run on the thread that called ct_connect, which clears this before connecting.
thread_local bool logonRefused = false;

// Each server message is mapped, then posted as a native error or warning carrying the server's
// number and text. 4002 is only noted here for the client message that follows it. The callback
// returns CS_SUCCEED in every case.
CS_RETCODE serverMessageCallback(CS_CONTEXT*, CS_CONNECTION*, CS_SERVERMSG* m) {
    if (!m) return CS_SUCCEED;
    if (m->msgnumber == 4002) logonRefused = true;
    // textlen is clamped to between 0 and CS_MAX_MSG - 1, so a negative or oversized length cannot
    // read past the message buffer.
    std::string text(m->text, static_cast<std::size_t>(std::clamp<CS_INT>(m->textlen, 0, CS_MAX_MSG - 1)));
    // Passing whether the text is empty lets the mapping drop number -1 only when it carries no
    // text.
    SybMessageMapping map = sybMapServerMessage(m->msgnumber, m->severity, text.empty());
    if (map.kind == SybMessageMapping::ignore) return CS_SUCCEED;
    if (map.kind == SybMessageMapping::error) addNativeError(map.index, m->msgnumber, text);
    else addNativeWarning(map.index, m->msgnumber, text);
    // 7718 posts an ODBC error of its own in addition to the native one.
    if (m->msgnumber == 7718) addOdbcError(kaErrGeneral, 1213);
    return CS_SUCCEED;
}

// The client library packs two values into msgnumber: the low byte is the number and the next byte
// the severity. For example, 0x0403 is number 3 at severity 4.
CS_RETCODE clientMessageCallback(CS_CONTEXT*, CS_CONNECTION* con, CS_CLIENTMSG* m) {
    if (!m) return CS_SUCCEED;
    int number = m->msgnumber & 0xFF, severity = (m->msgnumber >> 8) & 0xFF;
    std::string text(m->msgstring, static_cast<std::size_t>(std::clamp<CS_INT>(m->msgstringlen, 0, CS_MAX_MSG - 1)));
    SybMessageMapping map = sybMapClientMessage(number, severity);
    if (map.kind == SybMessageMapping::ignore) return CS_SUCCEED;
    // This runs after the ignore test, so it works only because 44 is not on the ignore list. It
    // replaces whatever the mapping chose for 44 with the authorization error.
    if (number == 44 && logonRefused) map = {SybMessageMapping::error, kaErrAuthorization};
    if (map.kind == SybMessageMapping::error) addNativeError(map.index, number, text);
    else addNativeWarning(map.index, number, text);
    // Number 63 sends an attention that cancels the work on this connection.
    if (number == 63 && con) ct_cancel(con, nullptr, CS_CANCEL_ATTN);
    // After every message the link's status is read. A dead link adds a link-failure error, so the
    // application sees the loss beside the message that reported it.
    CS_INT status = 0;
    if (con && ct_con_props(con, CS_GET, CS_CON_STATUS, &status, sizeof status, nullptr) == CS_SUCCEED &&
        (status & CS_CONSTAT_DEAD))
        postFrameworkError(kaErrLinkFailure);
    return CS_SUCCEED;
}

}  // namespace

// A function-local static, built on first use. It is recursive because a holder may call other
// code that locks it again, as setToAllocatedState does through dropContext.
std::recursive_mutex& sybDriverLock() {
    static std::recursive_mutex lock;
    return lock;
}

// The checks run in order: numbers to ignore, fixed warnings, then severity 0 or below (or 1805)
// as warnings, then the table, then the general error. Because severity comes before the table,
// 208 at severity 0 is a warning, not index 53.
SybMessageMapping sybMapServerMessage(int number, int severity, bool emptyText) {
    // -1 is ignored only without text; with text it falls through to the severity test and then
    // the table.
    if (number == 5701 || number == 5703 || number == 5704 || number == 9501 || (number == -1 && emptyText))
        return {SybMessageMapping::ignore, 0};
    if (number == 0 || number == 2409 || number == 2411 || number == 4023) return {SybMessageMapping::warning, kaErrWarning};
    if (severity <= 0 || number == 1805) return {SybMessageMapping::warning, kaErrWarning};
    struct Row {
        int number;
        int index;
    };
    // The table is searched front to back and the first row with the number wins; a number in no
    // row becomes the general error.
    static const Row kIndexes[] = {
        {102, 51},  {2812, 51}, {4604, 51}, {207, 57},  {2760, 57}, {208, 53},  {1906, 53}, {3701, 53},
        {4902, 53}, {213, 30},  {233, 43},  {2601, 43}, {247, 34},  {257, 41},  {911, 24},  {1205, 50},
        {1913, 54}, {2705, 56}, {4901, 56}, {2714, 52}, {4501, 31}, {4502, 31},
        // a refused logon is a refused authorization (28000), as on the other Transact-SQL driver
        {4002, kaErrAuthorization},
        // this server's own numbers for constraint failures and conversions
        {515, 43},  {546, 43},  {548, 43},  {245, 41},  {3607, 39}, {6001, 65},
        // the statement's time-out broke it off
        {6002, kaErrTimeout},
        // a value longer than its column, refused (22001)
        {8152, kaErrRightTruncation},
    };
    // Reached only with a severity above 0, so every row here is posted as an error.
    for (const Row& r : kIndexes)
        if (r.number == number) return {SybMessageMapping::error, r.index};
    return {SybMessageMapping::error, kaErrGeneral};
}

// Five numbers are ignored. 3 and 63 are errors at any severity. The other listed numbers are
// errors when the severity is nonzero and warnings when it is zero. Unlisted numbers take the
// general error or the general warning the same way.
SybMessageMapping sybMapClientMessage(int number, int severity) {
    if (number == 55 || number == 75 || number == 78 || number == 112 || number == 245)
        return {SybMessageMapping::ignore, 0};
    // bySeverity keeps the row's index but lets severity 0 turn the error into a warning.
    auto bySeverity = [&](int index) {
        return SybMessageMapping{severity ? SybMessageMapping::error : SybMessageMapping::warning, index};
    };
    switch (number) {
    case 3: return {SybMessageMapping::error, 21};
    case 7: return bySeverity(21);
    case 24: return bySeverity(41);
    case 63: return {SybMessageMapping::error, 103};
    case 103: return bySeverity(51);
    case 247: return bySeverity(34);
    }
    return severity ? SybMessageMapping{SybMessageMapping::error, kaErrGeneral}
                    : SybMessageMapping{SybMessageMapping::warning, kaErrWarning};
}

// The number word is split as in the client callback. 36 is a warning with index 4 at any
// severity. 20 takes index 34, and everything else the general error or warning, both chosen by
// severity.
SybMessageMapping sybMapContextMessage(int numberWord) {
    int number = numberWord & 0xFF, severity = (numberWord >> 8) & 0xFF;
    if (number == 36) return {SybMessageMapping::warning, 4};  // a conversion that lost something
    SybMessageMapping::Kind kind = severity ? SybMessageMapping::error : SybMessageMapping::warning;
    if (number == 20) return {kind, 34};
    return {kind, severity ? kaErrGeneral : kaErrWarning};
}

// Messages that CS-Library calls leave in the context are read one by one, counted from 1, and
// posted. The context's store is then cleared so the next call does not post them again. A failed
// read stops the loop early, but the clear still runs.
void SybConnection::addContextError() {
    std::lock_guard g(sybDriverLock());
    if (!ctx_) return;
    CS_INT count = 0;
    if (cs_diag(ctx_, CS_STATUS, CS_CLIENTMSG_TYPE, CS_UNUSED, &count) != CS_SUCCEED) return;
    for (CS_INT i = 1; i <= count; ++i) {
        CS_CLIENTMSG m{};
        if (cs_diag(ctx_, CS_GET, CS_CLIENTMSG_TYPE, i, &m) != CS_SUCCEED) break;
        std::string text(m.msgstring, static_cast<std::size_t>(std::clamp<CS_INT>(m.msgstringlen, 0, CS_MAX_MSG - 1)));
        SybMessageMapping map = sybMapContextMessage(m.msgnumber);
        // Only the low byte of the message number is given as the native number, the same split
        // sybMapContextMessage uses.
        if (map.kind == SybMessageMapping::error) addNativeError(map.index, m.msgnumber & 0xFF, text);
        else addNativeWarning(map.index, m.msgnumber & 0xFF, text);
    }
    cs_diag(ctx_, CS_CLEAR, CS_CLIENTMSG_TYPE, CS_UNUSED, nullptr);
}

// ---------------------------------------------------------------------------------------------- gateway types

#ifndef DRVCORAL_RESOURCES
#define DRVCORAL_RESOURCES drvcoral_resources
#endif
// Returns the driver's string table, under the name DRVCORAL_RESOURCES expands to
// (drvcoral_resources unless defined beforehand); sybGatewayTypes reads the names and creation
// parameters from it.
const zv::base::ResourceTable& DRVCORAL_RESOURCES();

namespace {

// One row of the gateway's type table: the string-table ids of its name and its creation parameters (0: none).
struct SybGatewayType {
    unsigned nameId;
    SQLSMALLINT sqlType;
    SQLINTEGER columnSize;
    const char* prefix;
    const char* suffix;
    unsigned paramsId;
    // In the rows below, -1 fills the unsigned and scale fields of types where they do not apply,
    // such as character, binary and date types.
    SQLSMALLINT caseSensitive, searchable, unsignedAttribute, minimumScale, maximumScale;
};

// A gateway data source has the types of the host database behind the gateway, not the server's own; SQLGetTypeInfo
// answers this table there, in ODBC 3's layout (the framework adds SQL_DATA_TYPE, SQL_DATETIME_SUB and the radix).
const SybGatewayType kSybGatewayRows[kSybGatewayTypeCount] = {
    {20115, SQL_CHAR, 254, "'", "'", 20108, 1, SQL_SEARCHABLE, -1, -1, -1},
    {20116, SQL_VARCHAR, 4000, "'", "'", 20109, 1, SQL_SEARCHABLE, -1, -1, -1},
    {20117, SQL_LONGVARCHAR, 32700, "'", "'", 0, 1, SQL_PRED_CHAR, -1, -1, -1},
    {20118, SQL_BINARY, 254, "X'", "'", 20108, 0, SQL_SEARCHABLE, -1, -1, -1},
    {20119, SQL_VARBINARY, 4000, "X'", "'", 20109, 0, SQL_SEARCHABLE, -1, -1, -1},
    {20120, SQL_LONGVARBINARY, 32700, "X'", "'", 0, 0, SQL_PRED_NONE, -1, -1, -1},
    {20121, SQL_DECIMAL, 31, nullptr, nullptr, 20110, 0, SQL_PRED_BASIC, 0, 0, 31},
    {20122, SQL_INTEGER, 10, nullptr, nullptr, 0, 0, SQL_PRED_BASIC, 0, 0, 0},
    {20123, SQL_SMALLINT, 5, nullptr, nullptr, 0, 0, SQL_PRED_BASIC, 0, 0, 0},
    {20124, SQL_FLOAT, 15, nullptr, nullptr, 20111, 0, SQL_PRED_BASIC, 0, -1, -1},
    {20125, SQL_TYPE_DATE, 10, "'", "'", 0, 0, SQL_SEARCHABLE, -1, -1, -1},
    {20126, SQL_TYPE_TIME, 8, "'", "'", 0, 0, SQL_SEARCHABLE, -1, 0, 0},
    {20127, SQL_TYPE_TIMESTAMP, 26, "'", "'", 0, 0, SQL_SEARCHABLE, -1, 6, 6},
};

}  // namespace

// The gateway's rows with their names and creation parameters read from the driver's string table once; the
// framework reports each name as its local name too.
const KaTypeInfoRow* sybGatewayTypes() {
    // The lambda runs once, on the first call, through a function-local static. Later calls return
    // the same vector, which is never changed. An id of 0 becomes a null pointer, so a row without
    // paramsId has no creation parameters. unsignedAttribute fills two fields, with 0 between
    // them.
    static const std::vector<KaTypeInfoRow> rows = [] {
        std::vector<KaTypeInfoRow> out;
        auto text = [](unsigned id) -> const char* {
            return id ? zv::base::ResourceString(DRVCORAL_RESOURCES(), id).data() : nullptr;
        };
        for (const SybGatewayType& g : kSybGatewayRows)
            out.push_back({text(g.nameId), g.sqlType, g.columnSize, g.prefix, g.suffix, text(g.paramsId), SQL_NULLABLE,
                           g.caseSensitive, g.searchable, g.unsignedAttribute, 0, g.unsignedAttribute, g.minimumScale,
                           g.maximumScale});
        return out;
    }();
    // The pointer stays valid for the life of the program because the static vector is never
    // resized.
    return rows.data();
}

// ---------------------------------------------------------------------------------------------- construction

SybConnection::SybConnection(BaseEnv* env) : BaseConnection(env) {
    describedBytesPerCharacter = 4;  // the server describes a character column by the room of its UTF-8 text
    // Identifiers are quoted with a double quote; SQLGetInfo answers a blank instead when quoted
    // identifiers are off.
    identifierQuote.assign(1, '"');
    txnIsolation = SQL_TXN_READ_COMMITTED;
    // The type table set here is the server's own; connectLogon replaces it with the gateway's
    // rows when the Gateway keyword is on.
    setSetupKeyTable(kSybSetupKeys, sizeof kSybSetupKeys / sizeof kSybSetupKeys[0]);
    setTypeTable(kSybTypes, sizeof kSybTypes / sizeof kSybTypes[0]);
}

SybConnection::~SybConnection() {
    // statements still alive now outlive the connection's own part: they let go of it first
    for (SybStatement* s : statements_) s->detach();
    // The list is emptied after every statement has detached, so setToAllocatedState below no
    // longer releases their connections through them.
    statements_.clear();
    setToAllocatedState();
}

KaStatus SybConnection::allocStatement(BaseStatement** out) { return shellAllocStatement(this, out); }
void SybConnection::getDllName(char* out, std::size_t size) { shellGetDllName(out, size); }
void SybConnection::getDriverResourceStr(unsigned id, char* out, std::size_t size) {
    loadDriverString(out, size, static_cast<unsigned short>(id));
}

// Every ODBC function is reported as supported except SQLDescribeParam.
KaStatus SybConnection::isFunctionSupported(SQLUSMALLINT function, bool& supported) {
    supported = function != SQL_API_SQLDESCRIBEPARAM;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- keywords

KaStatus SybConnection::connectInit(KaValueParser& parser) {
    // Each keyword is read by its short name or its long one, falling back to the default shown.
    // The first invalid value posts error 1226 with the keyword and its text and stops. Values
    // read before it stay stored.
    std::string v;
    long n = 0;
    getConnectionValue(parser, "APP", "ApplicationName", "", appName_);
    getConnectionValue(parser, "AS", "ArraySize", "50", v);
    // ArraySize must be a whole number from 0 to 65535, with only blanks around it.
    if (!wholeNumber(v, 0, 65535, n)) {
        addOdbcError(kaErrAttrValue, 1226) << "ArraySize" << v;
        return KA_FAIL;
    }
    arraySize = static_cast<unsigned>(std::max(1L, n));  // 0 rows per fetch would fetch nothing
    getConnectionValue(parser, "CS", "Charset", "", charset_);
    getConnectionValue(parser, "DB", "Database", "", database_);
    // The workstation name comes from WSID first, then from WKID under WorkstationID, then under
    // HostName; each later lookup runs only when the earlier one found nothing.
    bool found = false;
    getConnectionValue(parser, "WSID", "WorkstationID", "", workstation_, &found);
    if (!found) getConnectionValue(parser, "WKID", "WorkstationID", "", workstation_, &found);
    if (!found) getConnectionValue(parser, "WKID", "HostName", "", workstation_, &found);
    getConnectionValue(parser, "IFILE", "InterfacesFile", "", interfacesFile_);
    getConnectionValue(parser, "LANG", "Language", "", language_);
    getConnectionValue(parser, "GW", "Gateway", "0", v);
    gateway_ = beginsWithOne(v);
    getConnectionValue(parser, "SRVR", "ServerName", "", serverName_);
    getConnectionValue(parser, "PE", "PasswordEncryption", "0", v);
    passwordEncryption_ = beginsWithOne(v);
    // One numeric keyword: its names, default text and inclusive bounds, whether its text is cut
    // at the first non-digit, and where the number goes.
    struct Numeric {
        const char* shortKey;
        const char* longKey;
        const char* def;
        long low, high;
        bool leading;  // the text is cut at its first non-digit
        int* out;
    };
    // These three land in fields of other types (loginTimeout_, and two flags), so they are read
    // into ints first.
    int loginTimeout = 15, rlrcip = 0, sdib = 0;
    // With leading set, "1 - MS Compatible" reads as 1. Without it, the whole text must be a
    // number, so "4 rows" for CursorCacheSize is refused. PacketSize alone accepts -1, which
    // stands for automatic.
    const Numeric numbers[] = {
        {"OP", "OptimizePrepare", "1", 0, 2, true, &optimizePrepare},
        {"SM", "SelectMethod", "0", 0, 1, true, &selectMethod},
        {"PS", "PacketSize", "0", -1, 65535, false, &packetSize_},
        {"CCS", "CursorCacheSize", "4", 0, 65535, false, &cursorCacheSize},
        {"EQI", "EnableQuotedIdentifiers", "0", 0, 65535, false, &enableQuotedIdentifiers_},
        {"LTO", "LoginTimeOut", "15", 0, 2147483647, true, &loginTimeout},
        {"AC", "ApiCheck", "1", 0, 65535, false, &apiCheck_},
        {"RLRCIP", "ReturnLastRowCountInProcedures", "0", 0, 65535, false, &rlrcip},
        {"SDIB", "SkipDMLInBatches", "0", 0, 65535, false, &sdib},
        {"RESB", "RaiseErrorStatusBehavior", "0", 0, 65535, false, &raiseErrorStatusBehavior},
        // a list of the setup sheet: stored as shown ("1 - MS Compatible"), read by its number
        {"REPB", "RaiseErrorPositionBehavior", "0", 0, 65535, true, &raiseErrorPositionBehavior},
        {"PSB", "PrintStatusBehavior", "0", 0, 65535, false, &printStatusBehavior},
        {"PPB", "PrintPositionBehavior", "0", 0, 65535, false, &printPositionBehavior},
    };
    for (const Numeric& k : numbers) {
        getConnectionValue(parser, k.shortKey, k.longKey, k.def, v);
        // Both paths apply the inclusive bounds; only the leading path needs them written out.
        bool ok = k.leading ? leadingNumber(v, n) && n >= k.low && n <= k.high : wholeNumber(v, k.low, k.high, n);
        if (!ok) {
            addOdbcError(kaErrAttrValue, 1226) << k.longKey << v;
            return KA_FAIL;
        }
        *k.out = static_cast<int>(n);
    }
    // A login time-out of 0 leaves the choice to the application's attribute in openLink.
    loginTimeout_ = loginTimeout;
    returnLastRowCountInProcedures = rlrcip != 0;
    skipDmlInBatches = sdib != 0;
    getConnectionValue(parser, "IS", "InitializationString", "", initString_);
    getConnectionValue(parser, "DSP", "DirectoryServiceProvider", "", directoryProvider_);
    getConnectionValue(parser, "SSP", "SecurityServiceProvider", "", securityProvider_);
    getConnectionValue(parser, "DFN", "DebugFileName", "", debugFile_);
    getConnectionValue(parser, "UID", "LogonID", "", user_);
    // The password stays in password_ until setToAllocatedState wipes it.
    getConnectionValue(parser, "PWD", "Password", "", password_);
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- context

KaStatus SybConnection::createContext() {
    // The lock is held for the whole set-up, so context allocation and configuration are
    // serialized across connections. Version 110 is tried first and 100 as the fallback.
    std::lock_guard g(sybDriverLock());
    if (cs_ctx_alloc(CS_VERSION_110, &ctx_) != CS_SUCCEED && cs_ctx_alloc(CS_VERSION_100, &ctx_) != CS_SUCCEED) {
        ctx_ = nullptr;
        addOdbcError(kaErrDriverAllocFailed, 1217);
        return KA_FAIL;
    }
    // Messages of CS-Library calls (conversions, the locale) are kept in the context and read with cs_diag.
    cs_diag(ctx_, CS_INIT, CS_UNUSED, CS_UNUSED, nullptr);
    // Messages waiting in the context are posted first. The generic allocation error 1217 is added
    // only when nothing else explains the failure.
    auto failed = [&] {
        addContextError();
        BaseErrorList* list = KaErrorKeeper::current();
        if (!list || !list->hasErrors()) addOdbcError(kaErrDriverAllocFailed, 1217);
        return KA_FAIL;
    };
    // ApiCheck=0 switches the library's argument checking off (CS_NOAPI_CHK set on); any other
    // value leaves it as the library sets it.
    if (apiCheck_ == 0) {
        CS_BOOL on = 1;
        cs_config(ctx_, CS_SET, CS_NOAPI_CHK, &on, CS_UNUSED, nullptr);
    }
    // ct_init falls back to version 100 just as the context did; if both fail, the context's
    // messages are posted.
    if (ct_init(ctx_, CS_VERSION_110) != CS_SUCCEED && ct_init(ctx_, CS_VERSION_100) != CS_SUCCEED) return failed();
    ct_callback(ctx_, nullptr, CS_SET, CS_SERVERMSG_CB, reinterpret_cast<CS_VOID*>(&serverMessageCallback));
    ct_callback(ctx_, nullptr, CS_SET, CS_CLIENTMSG_CB, reinterpret_cast<CS_VOID*>(&clientMessageCallback));
    // An asynchronous send's end, reported by ct_poll, goes to the statement its command carries as user data.
    ct_callback(ctx_, nullptr, CS_SET, CS_COMPLETION_CB, reinterpret_cast<CS_VOID*>(&sybCompletionCallback));
    if (!language_.empty() || !charset_.empty()) {
        // The locale: language and character set together as "language.charset", or either alone; dates
        // converted to text in the long form.
        std::string name = !language_.empty() && !charset_.empty() ? language_ + "." + charset_
                           : !language_.empty()                     ? language_
                                                                    : charset_;
        // The locale kind follows which of the two names are set: both give CS_SYB_LANG_CHARSET
        // with the name language.charset, and one alone gives its own kind.
        CS_INT kind = !language_.empty() && !charset_.empty() ? CS_SYB_LANG_CHARSET
                      : !language_.empty()                     ? CS_SYB_LANG
                                                               : CS_SYB_CHARSET;
        CS_INT longDates = CS_DATES_LONG;
        // A failed allocation leaves locale_ null, so dropContext does not try to drop it.
        if (cs_loc_alloc(ctx_, &locale_) != CS_SUCCEED) {
            locale_ = nullptr;
            return failed();
        }
        // Naming the locale, its long date format and installing it in the context must all
        // succeed. The first failure stops, and locale_ is left for dropContext to release.
        if (cs_locale(ctx_, CS_SET, locale_, kind, name.data(), static_cast<CS_INT>(name.size()), nullptr) != CS_SUCCEED ||
            cs_dt_info(ctx_, CS_SET, locale_, CS_DT_CONVFMT, CS_UNUSED, &longDates, sizeof longDates, nullptr) != CS_SUCCEED ||
            cs_config(ctx_, CS_SET, CS_LOC_PROP, locale_, CS_UNUSED, nullptr) != CS_SUCCEED)
            return failed();
    }
    char version[1024] = {};
    CS_INT len = 0;
    ct_config(ctx_, CS_GET, CS_VER_STRING, version, sizeof version, &len);
    bool ok = false;
    // The parse tolerates failure with warning 1223 only. clientVersion then stays whatever
    // sybParseVersion returned, and openLink compares it with 1100 to decide on the directory and
    // security providers.
    clientVersion = sybParseVersion(version, false, ok);
    if (!ok) addOdbcWarning(kaErrWarning, 1223);
    CS_BOOL on = 1;
    // Deferred I/O is set on the context; each connection sets itself back to synchronous I/O in
    // openLink. The text limit is the largest CS_INT.
    CS_INT netio = CS_DEFER_IO, textLimit = 2147483647;
    ct_config(ctx_, CS_SET, CS_MAX_CONNECT, &on, CS_UNUSED, nullptr);
    ct_config(ctx_, CS_SET, CS_NETIO, &netio, CS_UNUSED, nullptr);
    ct_config(ctx_, CS_SET, CS_TEXTLIMIT, &textLimit, CS_UNUSED, nullptr);
    return KA_OK;
}

// The locale is dropped before the context that owns it, and ct_exit is forced so open connections
// do not block the exit. ctx_ becomes null, so a second call does nothing.
void SybConnection::dropContext() {
    std::lock_guard g(sybDriverLock());
    if (!ctx_) return;
    if (locale_) cs_loc_drop(ctx_, locale_);
    locale_ = nullptr;
    ct_exit(ctx_, CS_FORCE_EXIT);
    cs_ctx_drop(ctx_);
    ctx_ = nullptr;
}

// A missing link or an unreadable status counts as dead, as does a link that is not marked
// connected.
bool SybConnection::isDead() const {
    if (!con_) return true;
    CS_INT status = 0;
    if (ct_con_props(con_, CS_GET, CS_CON_STATUS, &status, sizeof status, nullptr) != CS_SUCCEED) return true;
    return (status & CS_CONSTAT_DEAD) != 0 || (status & CS_CONSTAT_CONNECTED) == 0;
}

// ---------------------------------------------------------------------------------------------- logon

KaStatus SybConnection::openLink(int units) {
    // Properties are set in a chain of &&, so the first one the library refuses skips the rest.
    // The password, the interfaces file and the two providers are set only when given, and the
    // providers only for a client of version 1100 or later.
    if (ct_con_alloc(ctx_, &con_) != CS_SUCCEED) {
        con_ = nullptr;
        addOdbcError(kaErrDriverAllocFailed, 1217);
        return KA_FAIL;
    }
    SybConnection* self = this;
    CS_INT sync = CS_SYNC_IO;
    CS_BOOL on = 1;
    // Without an ApplicationName, the program's short invocation name is sent, cut to 30
    // characters.
    std::string app = appName_.empty() ? std::string(program_invocation_short_name).substr(0, 30) : appName_;
    bool ok = ct_con_props(con_, CS_SET, CS_USERDATA, &self, sizeof self, nullptr) == CS_SUCCEED &&
              (!passwordEncryption_ || ct_con_props(con_, CS_SET, CS_SEC_ENCRYPTION, &on, CS_UNUSED, nullptr) == CS_SUCCEED) &&
              ct_con_props(con_, CS_SET, CS_NETIO, &sync, CS_UNUSED, nullptr) == CS_SUCCEED &&
              ct_con_props(con_, CS_SET, CS_USERNAME, user_.data(), static_cast<CS_INT>(user_.size()), nullptr) == CS_SUCCEED &&
              (password_.empty() ||
               ct_con_props(con_, CS_SET, CS_PASSWORD, password_.data(), static_cast<CS_INT>(password_.size()), nullptr) == CS_SUCCEED) &&
              ct_con_props(con_, CS_SET, CS_APPNAME, app.data(), static_cast<CS_INT>(app.size()), nullptr) == CS_SUCCEED &&
              ct_con_props(con_, CS_SET, CS_HOSTNAME, workstation_.data(), static_cast<CS_INT>(workstation_.size()), nullptr) == CS_SUCCEED &&
              (interfacesFile_.empty() ||
               ct_config(ctx_, CS_SET, CS_IFILE, interfacesFile_.data(), static_cast<CS_INT>(interfacesFile_.size()), nullptr) == CS_SUCCEED) &&
              // the directory and security services of a version 11 client
              (clientVersion < 1100 || directoryProvider_.empty() ||
               ct_con_props(con_, CS_SET, CS_DS_PROVIDER, directoryProvider_.data(),
                            static_cast<CS_INT>(directoryProvider_.size()), nullptr) == CS_SUCCEED) &&
              (clientVersion < 1100 || securityProvider_.empty() ||
               ct_con_props(con_, CS_SET, CS_SEC_MECHANISM, securityProvider_.data(),
                            static_cast<CS_INT>(securityProvider_.size()), nullptr) == CS_SUCCEED);
    // The generic connect error 1232 is added only when no callback has posted anything, and the
    // half-built link is closed.
    if (!ok) {
        BaseErrorList* list = KaErrorKeeper::current();
        if (!list || !list->hasErrors()) addOdbcError(kaErrCannotConnect, 1232);
        closeLink();
        return KA_FAIL;
    }
    {
        std::lock_guard g(sybDriverLock());
        // The application's attribute is used when it is nonzero, and no limit otherwise. A
        // nonzero LoginTimeOut keyword then overrides it: attribute 30 with keyword 15 gives 15.
        // Because the keyword's default is 15, the attribute counts only when the keyword is set
        // to 0.
        CS_INT timeout = loginTimeout ? static_cast<CS_INT>(loginTimeout) : CS_NO_LIMIT;
        if (loginTimeout_ != 0) timeout = static_cast<CS_INT>(loginTimeout_);
        ct_config(ctx_, CS_SET, CS_LOGIN_TIMEOUT, &timeout, CS_UNUSED, nullptr);
    }
    // 0 units leave the packet size to the library; otherwise units count 512 bytes, so 8 units
    // ask for 4096.
    if (units > 0) {
        CS_INT bytes = units * 512;
        ct_con_props(con_, CS_SET, CS_PACKETSIZE, &bytes, CS_UNUSED, nullptr);
    }
    // Cleared on this thread right before connecting, because the callbacks run on this thread; an
    // earlier refusal cannot turn this attempt's message 44 into an authorization error.
    logonRefused = false;
    // On failure the callbacks have already posted the reasons; only the link is closed here, and
    // the context stays for the caller.
    if (ct_connect(con_, serverName_.data(), static_cast<CS_INT>(serverName_.size())) != CS_SUCCEED) {
        closeLink();
        return KA_FAIL;
    }
    // an attention holds until the end of the function it reached, even one sent before its command started
    // (the statements' SQLCancel)
    ct_cancel_reset(con_);
    return KA_OK;
}

void SybConnection::closeLink() {
    if (!con_) return;
    ct_close(con_, CS_FORCE_CLOSE);
    // A dead connection is dropped as well: its handle would otherwise be lost.
    ct_con_drop(con_);
    con_ = nullptr;
}

KaStatus SybConnection::connectLogon() {
    // Without a server name there is nothing to connect to, so error 1214 is posted before any
    // context is built.
    if (serverName_.empty()) {
        addOdbcError(kaErrCannotConnect, 1214);
        return KA_FAIL;
    }
    if (createContext() != KA_OK) {
        dropContext();
        return KA_FAIL;
    }
    // Packet units: -1 automatic (5, then one less while the server refuses), 1-10 units of 512 bytes, more
    // is bytes.
    int units = 0;
    bool writeBack = false, automatic = false;
    // PacketSize -1 starts at 5 units, writes the result back and is marked automatic. 1 to 10 are
    // units. 11 and above are bytes, so 4096 gives 8 and anything under 1024 gives 1. 0 leaves
    // units at 0.
    if (packetSize_ == -1) units = 5, writeBack = automatic = true;
    else if (packetSize_ >= 1 && packetSize_ <= 10) units = packetSize_;
    else if (packetSize_ >= 11) units = std::max(1, packetSize_ / 512), writeBack = true;
    // The application's SQL_ATTR_PACKET_SIZE counts only when the keyword is 0: 8192 gives 16
    // units, and anything under 1024 gives 1.
    bool fromApplication = packetSize != 0 && packetSize_ == 0;
    if (fromApplication) units = static_cast<int>(std::max<SQLUINTEGER>(packetSize / 512, 1));
    // A size larger than the server allows: the largest it takes, changed with 01S02 when asked for.
    if (units > 0) {
        // The helper tries the requested size through openLink, closing each refused link. It
        // returns the bytes of the link that opened, or 0 when none did.
        int bytes = sybLogonWithLargestPacket(
            units * 512, [&](int b) { return openLink(b / 512) == KA_OK; }, [&] { closeLink(); });
        if (bytes == 0) {
            dropContext();
            return KA_FAIL;
        }
        // A smaller size than requested posts 01S02 unless the size was automatic; units then
        // follow the size actually reached.
        if (bytes != units * 512 && !automatic) addOdbcWarning(kaErrOptionChanged);
        units = bytes / 512;
        // The application's attribute then reports the bytes actually used, not those it asked
        // for.
        if (fromApplication) packetSize = static_cast<SQLUINTEGER>(bytes);
    } else if (openLink(0) != KA_OK) {
        dropContext();
        return KA_FAIL;
    }
    // The units reached are stored in the data source's PacketSize in ODBC.INI, so the next logon
    // starts at that size. This happens only for -1 or a byte size, and only with a data source
    // name.
    if (writeBack && !dataSourceName().empty()) {
        std::string value = std::to_string(units);
        SQLWritePrivateProfileString(dataSourceName().c_str(), "PacketSize", value.c_str(), "ODBC.INI");
    }
    if (!debugFile_.empty()) addOdbcWarning(kaErrWarning, 1218) << debugFile_;  // no protocol trace here
    // Every failure after the link opened closes the link and the context together.
    auto fail = [&] {
        closeLink();
        dropContext();
        return KA_FAIL;
    };
    // The units are kept so that spare connections open with the same packet size as the main one.
    units_ = units;
    if (setUpLink() != KA_OK) return fail();
    // The database is asked of the server when none was named, and also when an initialization
    // string ran, since it may have switched databases.
    if (database_.empty() || !initString_.empty()) {  // the initialization string may have switched
        std::vector<std::string> names;
        if (runServerQuery("select db_name()", 1, names) != KA_OK || names.empty()) return fail();
        database_ = names[0];
    }
    currentCatalog = database_;
    if (readServerInfo() != KA_OK) return fail();
    bool ok = false;
    // DBMS_VER comes from the rows readServerInfo stored; if it cannot be parsed, warning 1224 is
    // posted and the logon goes on.
    serverVersion = sybParseVersion(serverInfo("DBMS_VER"), true, ok);
    if (!ok) addOdbcWarning(kaErrWarning, 1224);
    setTypeTable(gateway_ ? sybGatewayTypes() : kSybTypes, gateway_ ? kSybGatewayTypeCount : std::size(kSybTypes));
    // Servers before version 10 (1000) get optimizePrepare 2 and selectMethod 1, whatever the
    // keywords said.
    if (serverVersion < 1000) optimizePrepare = 2, selectMethod = 1;
    inTransaction_ = false;
    BaseErrorList* list = KaErrorKeeper::current();
    // Any error posted during logon fails it, including one from a callback during a command that
    // otherwise succeeded.
    return list && list->hasErrors() ? KA_FAIL : KA_OK;
}

// Runs on whichever link con_ holds, which is how takeSpareConnection prepares a new spare the
// same way as the main link. The set commands run quietly, so a server that refuses one still
// connects. Each piece of the initialization string runs loudly and stops the set-up if it fails.
KaStatus SybConnection::setUpLink() {
    if (!database_.empty() && useDatabase(database_) != KA_OK) return KA_FAIL;
    if (enableQuotedIdentifiers_) runLanguageCommand("set quoted_identifier on", true);
    runLanguageCommand("set TEXTSIZE 2147483647", true);
    runLanguageCommand("set ANSINULL on", true);
    for (const std::string& piece : sybSplitInitString(initString_)) {
        // A piece is run whole or not at all: a cut statement could do something else.
        if (piece.size() > 255) {
            // Only the first 30 characters of the refused piece appear in the message.
            addOdbcError(kaErrGeneral, 1227) << piece.substr(0, 30);
            return KA_FAIL;
        }
        if (runLanguageCommand(piece) != KA_OK) return KA_FAIL;
    }
    return KA_OK;
}

CS_CONNECTION* SybConnection::takeSpareConnection() {
    // Spares are taken from the back. A dead one is closed and dropped, and the next is tried.
    while (!spare_.empty()) {
        CS_CONNECTION* link = spare_.back();
        spare_.pop_back();
        CS_INT status = 0;
        if (ct_con_props(link, CS_GET, CS_CON_STATUS, &status, sizeof status, nullptr) == CS_SUCCEED &&
            !(status & CS_CONSTAT_DEAD))
            return link;
        ct_close(link, CS_FORCE_CLOSE);
        ct_con_drop(link);
    }
    // A new one, opened and set up as the main connection was (the main one stays as it is meanwhile).
    CS_CONNECTION* main = con_;
    // con_ is swapped out so that openLink and setUpLink build the new link in its place. The main
    // link goes back into con_ afterwards, whether or not the new one opened.
    con_ = nullptr;
    CS_CONNECTION* link = nullptr;
    if (openLink(units_) == KA_OK) {
        if (setUpLink() == KA_OK) link = con_;
        else closeLink();
    }
    con_ = main;
    // Null when a new link could not be opened or set up.
    return link;
}

void SybConnection::keepSpareConnection(CS_CONNECTION* link) {
    if (!link) return;
    CS_INT status = 0;
    bool alive = ct_con_props(link, CS_GET, CS_CON_STATUS, &status, sizeof status, nullptr) == CS_SUCCEED &&
                 !(status & CS_CONSTAT_DEAD);
    // A live link is kept only while the pool holds fewer than CursorCacheSize links; with 0,
    // every returned link is closed.
    if (alive && static_cast<int>(spare_.size()) < cursorCacheSize) {
        spare_.push_back(link);
        return;
    }
    ct_close(link, CS_FORCE_CLOSE);
    ct_con_drop(link);
}

void SybConnection::dropSpareConnections() {
    for (CS_CONNECTION* link : spare_) {
        ct_close(link, CS_FORCE_CLOSE);
        ct_con_drop(link);
    }
    spare_.clear();
}

KaStatus SybConnection::readServerInfo() {
    {
        BaseErrorList quiet;
        KaErrorScope scope(&quiet);
        // A mixed-case procedure name is tried in a private error list, so its failure is never
        // reported. If the name is refused, the server compares names with case, and caseSensitive
        // is set.
        caseSensitive = runLanguageCommand("exec Sp_SeRvEr_InFo", true) != KA_OK;
    }
    serverInfo_.clear();
    CS_COMMAND* cmd = nullptr;
    if (ct_cmd_alloc(con_, &cmd) != CS_SUCCEED) return KA_FAIL;
    std::string text = "exec sp_server_info";
    ct_command(cmd, CS_LANG_CMD, text.data(), static_cast<CS_INT>(text.size()), CS_UNUSED);
    KaStatus rc = KA_OK;
    if (ct_send(cmd) != CS_SUCCEED) rc = KA_FAIL;
    CS_INT type = 0;
    // CS_CMD_FAIL ends the loop as a failure. Results other than rows, done, succeed and status
    // are cancelled. Each row result binds columns 2 and 3 as null-terminated text of up to 256
    // bytes.
    while (rc == KA_OK && (lastResultsCode = ct_results(cmd, &type)) == CS_SUCCEED) {
        if (type == CS_CMD_FAIL) {
            rc = KA_FAIL;
            break;
        }
        if (type != CS_ROW_RESULT) {
            if (type != CS_CMD_DONE && type != CS_CMD_SUCCEED && type != CS_STATUS_RESULT) ct_cancel(nullptr, cmd, CS_CANCEL_CURRENT);
            continue;
        }
        CS_DATAFMT fmt{};
        char name[256] = {}, value[256] = {};
        // One format serves both bindings because the name and value buffers have the same size.
        fmt.datatype = CS_CHAR_TYPE, fmt.format = CS_FMT_NULLTERM, fmt.maxlength = sizeof name, fmt.count = 1;
        ct_bind(cmd, 2, &fmt, name, nullptr, nullptr);
        ct_bind(cmd, 3, &fmt, value, nullptr, nullptr);
        CS_INT rows = 0;
        CS_RETCODE f;
        while ((f = ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &rows)) == CS_SUCCEED || f == CS_ROW_FAIL) {
            std::string v = value;
            // On a case-sensitive server, an answer of MIXED is stored as SENSITIVE, so
            // SQL_IDENTIFIER_CASE reports SQL_IC_SENSITIVE.
            if (caseSensitive && std::string(name) == "IDENTIFIER_CASE" && v == "MIXED") v = "SENSITIVE";
            // A name that appears twice keeps the value of its last row.
            serverInfo_[name] = v;
        }
    }
    ct_cmd_drop(cmd);
    if (rc != KA_OK && !KaErrorKeeper::current()->hasErrors()) addOdbcError(kaErrGeneral, 1212) << "sp_server_info";
    return rc;
}

// An absent name gives an empty text, which the info lambda treats as a reason to try its
// alternate name.
std::string SybConnection::serverInfo(const std::string& name) const {
    auto it = serverInfo_.find(name);
    return it == serverInfo_.end() ? std::string() : it->second;
}

// Teardown runs in dependency order: statements let go of their connections, then the spares, the
// main link and the context are closed, and finally the password is wiped. The driver lock is held
// throughout.
KaStatus SybConnection::setToAllocatedState() {
    std::lock_guard g(sybDriverLock());
    for (SybStatement* st : statements_) st->releaseStatementConnection();
    dropSpareConnections();
    closeLink();
    dropContext();
    serverInfo_.clear();
    wipe(password_);
    inTransaction_ = false;
    return KA_OK;
}

// The current keywords are read and shown in the dialog. On confirmation, the entered server,
// user, password and the database (when given) are added to the parser as attributes, and the
// keywords are read again before the logon. Any failure there resets the connection.
KaStatus SybConnection::connectLogonDialogStart(SQLHWND window, SQLUSMALLINT, KaValueParser& parser) {
    // The settings as the connection string and the data source give them, shown in the dialog.
    setToAllocatedState();
    if (connectInit(parser) != KA_OK) return KA_FAIL;
    SybLogonValues values{serverName_, user_, password_, database_, workstation_, false};
    static const SybLogonLayout kLayout{1, 300, 301, 302, 304, 0, 0, 0, 0, 0, 128, 15, false, 10380, 0};
    return sybRunLogonDialog(*this, window, kLayout, values, [&](const SybLogonValues& v) {
        setToAllocatedState();
        parser.addAttribute("SRVR", v.server);
        parser.addAttribute("UID", v.user);
        parser.addAttribute("PWD", v.password);
        if (!v.database.empty()) parser.addAttribute("DB", v.database);
        if (connectInit(parser) != KA_OK || connectLogon() != KA_OK) {
            setToAllocatedState();
            return KA_FAIL;
        }
        return KA_OK;
    });
}

// ---------------------------------------------------------------------------------------------- commands

KaStatus SybConnection::trashResults(CS_COMMAND* cmd, const std::function<void()>& onStatus) {
    // Reads the command's remaining results and cancels each one that carries data; a status
    // result goes to onStatus instead when one is given. The result is a failure only when this
    // call added the first error, so errors that were already present give KA_OK.
    BaseErrorList* list = KaErrorKeeper::current();
    bool errorsBefore = list && list->hasErrors();
    CS_INT type = 0;
    while ((lastResultsCode = ct_results(cmd, &type)) == CS_SUCCEED) {
        if (type == CS_STATUS_RESULT && onStatus) onStatus();
        else if (type == CS_ROW_RESULT || type == CS_CURSOR_RESULT || type == CS_PARAM_RESULT ||
                 type == CS_STATUS_RESULT || type == CS_COMPUTE_RESULT)
            ct_cancel(nullptr, cmd, CS_CANCEL_CURRENT);
    }
    // the server's words about results given up are not the application's
    if (lastResultsCode == CS_FAIL && list)
        while (list->removeNative(181) || list->removeNative(163)) {
        }
    // Any end other than CS_END_RESULTS cancels everything still pending, so the command can be
    // dropped.
    if (lastResultsCode != CS_END_RESULTS) ct_cancel(nullptr, cmd, CS_CANCEL_ALL);
    return !errorsBefore && list && list->hasErrors() ? KA_FAIL : KA_OK;
}

// With quiet set, every message goes into the local list through the scope and is thrown away, and
// any of them makes the call fail. Otherwise an unexplained failure adds error 1212 with the
// command text.
KaStatus SybConnection::runLanguageCommand(const std::string& text, bool quiet, CS_CONNECTION* on) {
    BaseErrorList swallowed;
    std::unique_ptr<KaErrorScope> scope;
    if (quiet) scope = std::make_unique<KaErrorScope>(&swallowed);
    // Without a link given, the command runs on the main connection; with neither, it fails at
    // once without a message.
    if (!on) on = con_;
    if (!on) return KA_FAIL;
    CS_COMMAND* cmd = nullptr;
    if (ct_cmd_alloc(on, &cmd) != CS_SUCCEED) return KA_FAIL;
    std::string t = text;
    KaStatus rc = KA_OK;
    if (ct_command(cmd, CS_LANG_CMD, t.data(), static_cast<CS_INT>(t.size()), CS_UNUSED) != CS_SUCCEED ||
        ct_send(cmd) != CS_SUCCEED) {
        rc = KA_FAIL;
    } else {
        CS_INT type = 0;
        lastResultsCode = ct_results(cmd, &type);
        if (lastResultsCode != CS_SUCCEED || type == CS_CMD_FAIL) rc = KA_FAIL;
        // Rows or a status arriving first are cancelled, so trashResults starts from the next
        // result.
        if (lastResultsCode == CS_SUCCEED && (type == CS_ROW_RESULT || type == CS_STATUS_RESULT))
            ct_cancel(nullptr, cmd, CS_CANCEL_CURRENT);
        if (trashResults(cmd) != KA_OK) rc = KA_FAIL;
    }
    ct_cmd_drop(cmd);
    if (rc != KA_OK && !quiet) {
        BaseErrorList* list = KaErrorKeeper::current();
        if (list && !list->hasErrors()) addOdbcError(kaErrGeneral, 1212) << text;
    }
    return quiet ? (swallowed.hasErrors() || rc != KA_OK ? KA_FAIL : KA_OK) : rc;
}

// Collects one column, counted from 1, of every row of every row result, as text; a NULL value
// gives an empty string. The buffer follows the described width, clamped to between 1 and 65535,
// plus room for the terminator.
KaStatus SybConnection::runServerQuery(const std::string& text, int column, std::vector<std::string>& out) {
    if (!con_) return KA_FAIL;
    CS_COMMAND* cmd = nullptr;
    if (ct_cmd_alloc(con_, &cmd) != CS_SUCCEED) return KA_FAIL;
    std::string t = text;
    KaStatus rc = KA_OK;
    if (ct_command(cmd, CS_LANG_CMD, t.data(), static_cast<CS_INT>(t.size()), CS_UNUSED) != CS_SUCCEED ||
        ct_send(cmd) != CS_SUCCEED)
        rc = KA_FAIL;
    CS_INT type = 0;
    while (rc == KA_OK && (lastResultsCode = ct_results(cmd, &type)) == CS_SUCCEED) {
        // CS_CMD_FAIL marks the call failed, and the loop stops before the next result is read.
        if (type == CS_CMD_FAIL) rc = KA_FAIL;
        if (type != CS_ROW_RESULT) continue;
        CS_DATAFMT col{};
        if (ct_describe(cmd, column, &col) != CS_SUCCEED) {
            rc = KA_FAIL;
            break;
        }
        std::vector<char> buf(static_cast<std::size_t>(std::clamp<CS_INT>(col.maxlength, 1, 65535)) + 1);
        CS_DATAFMT fmt{};
        fmt.datatype = CS_CHAR_TYPE, fmt.format = CS_FMT_NULLTERM, fmt.count = 1;
        fmt.maxlength = static_cast<CS_INT>(buf.size());
        CS_SMALLINT ind = 0;
        ct_bind(cmd, column, &fmt, buf.data(), nullptr, &ind);
        CS_RETCODE f;
        while ((f = ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr)) == CS_SUCCEED || f == CS_ROW_FAIL)
            out.push_back(ind == -1 ? std::string() : std::string(buf.data()));
    }
    // Results left after an early stop are discarded, so the link is free again before the command
    // is dropped.
    if (lastResultsCode != CS_END_RESULTS) trashResults(cmd);
    ct_cmd_drop(cmd);
    return rc;
}

KaStatus SybConnection::useDatabase(const std::string& name, bool current) {
    // The name goes into the command text: only a plain name may.
    if (!sybIsPlainName(name)) {
        addOdbcError(kaErrCatalogName, 1225) << name;
        return KA_FAIL;
    }
    if (runLanguageCommand("use " + name) != KA_OK) return KA_FAIL;
    database_ = name;
    // database_ always follows the switch. currentCatalog follows only when current is true, which
    // runCatalogRpc passes as false for its temporary switch.
    if (current) currentCatalog = name;
    return KA_OK;
}

// Takes no action; returns KA_OK.
KaStatus SybConnection::modifyBrowse(KaValueParser& parser) {
    (void)parser;
    return KA_OK;
}

KaStatus SybConnection::processBrowse(KaValueParser& parser, std::string& need) {
    // The logon exists only to read the server's database list, and the connection is reset
    // afterwards whether or not it worked.
    return sybBrowseLevels(*this, parser, false, need, [&](std::vector<std::string>& names) {
        // logged on for the list only
        KaStatus rc = connectInit(parser) == KA_OK && connectLogon() == KA_OK ? KA_OK : KA_FAIL;
        if (rc == KA_OK) rc = runServerQuery("exec sp_databases", 1, names);
        setToAllocatedState();
        return rc;
    });
}

// ---------------------------------------------------------------------------------------------- transactions

KaStatus SybConnection::startTransaction() { return beginIfNeeded(); }

KaStatus SybConnection::beginIfNeeded() {
    // A transaction begins only with auto-commit off, none already open, and a live link;
    // otherwise the call succeeds without doing anything.
    if (autoCommit != SQL_AUTOCOMMIT_OFF || inTransaction_ || !con_) return KA_OK;
    if (runLanguageCommand("BEGIN TRANSACTION") != KA_OK) return KA_FAIL;
    inTransaction_ = true;
    return KA_OK;
}

KaStatus SybConnection::endTransaction(SQLUSMALLINT completion) {
    if (!inTransaction_ || !con_) return KA_OK;
    // Results still unread on the link of a statement without a cursor keep the link busy: they are discarded
    // (the statement is closed, it stays prepared) so that the transaction can end and later statements run.
    for (SybStatement* s : statements_)
        if (s->holdsLinkResults(con_)) s->setToPreparedState();
    KaStatus rc = runLanguageCommand(completion == SQL_COMMIT ? "COMMIT TRANSACTION" : "ROLLBACK TRANSACTION");
    // The flag is cleared even when the commit or rollback fails, so the next statement begins a
    // new transaction.
    inTransaction_ = false;
    return rc;
}

KaStatus SybConnection::setIsolationLevel(SQLULEN level) {
    // Servers before version 10 have no isolation levels to set.
    if (!con_ || serverVersion < 1000) return KA_OK;
    // Uncommitted is sent as 0, committed as 1, and everything else as 3; setConnectOption refuses
    // other levels before they get here.
    const char* text = level == SQL_TXN_READ_UNCOMMITTED ? "0" : level == SQL_TXN_READ_COMMITTED ? "1" : "3";
    return runLanguageCommand(std::string("set transaction isolation level ") + text);
}

KaStatus SybConnection::setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) {
    // Switching auto-commit on commits any open transaction and returns to read committed.
    // Switching it off sends the level stored in txnIsolation: SERIALIZABLE becomes "set
    // transaction isolation level 3".
    if (option == SQL_ATTR_AUTOCOMMIT && value != static_cast<SQLULEN>(autoCommit)) {
        // switching auto-commit on ends the open transaction and goes back to read committed; switching it off
        // restores the level the application chose
        if (value == SQL_AUTOCOMMIT_ON && endTransaction(SQL_COMMIT) != KA_OK) return KA_FAIL;
        if (setIsolationLevel(value == SQL_AUTOCOMMIT_ON ? SQL_TXN_READ_COMMITTED : txnIsolation) != KA_OK)
            return KA_FAIL;
    }
    if (option == SQL_ATTR_TXN_ISOLATION) {
        if (value != SQL_TXN_READ_UNCOMMITTED && value != SQL_TXN_READ_COMMITTED && value != SQL_TXN_SERIALIZABLE) {
            // the server has no such level: refused rather than sent as an invalid statement
            addOdbcError(kaErrAttrValue, 1228) << static_cast<long long>(value);
            return KA_FAIL;
        }
        // kept; the server takes it when auto-commit is off (at once, or when it is switched off)
        if (autoCommit == SQL_AUTOCOMMIT_OFF && setIsolationLevel(value) != KA_OK) return KA_FAIL;
    }
    // The base class stores the value only after the server has accepted it.
    return BaseConnection::setConnectOption(option, value, extra);
}

// ---------------------------------------------------------------------------------------------- information

// The driver's fixed answers: {information type, kind, number, text}. Kind 0 is a 16-bit number, 1 a 32-bit
// number or mask, 3 text.
struct SybInfoRow {
    SQLUSMALLINT type;
    int kind;
    SQLUINTEGER number;
    const char* text;
};
// Searched front to back by getAskedForInfo before its switch, so a type listed here never reaches
// the switch.
constexpr SybInfoRow kSybInfo[] = {
    {SQL_ODBC_SQL_CONFORMANCE, 0, 0, nullptr},      {SQL_PROCEDURES, 3, 0, "Y"},
    {SQL_EXPRESSIONS_IN_ORDERBY, 3, 0, "Y"},        {SQL_MAX_CURSOR_NAME_LEN, 0, 18, nullptr},
    {SQL_MAX_PROCEDURE_NAME_LEN, 0, 30, nullptr},   {SQL_SCROLL_OPTIONS, 1, SQL_SO_FORWARD_ONLY, nullptr},
    {SQL_CONVERT_FUNCTIONS, 1, 0x1, nullptr},       {SQL_NUMERIC_FUNCTIONS, 1, 0x7fffff, nullptr},
    {SQL_STRING_FUNCTIONS, 1, 0x6fedd, nullptr},    {SQL_SYSTEM_FUNCTIONS, 1, 0x7, nullptr},
    {SQL_TIMEDATE_FUNCTIONS, 1, 0x1fdfd, nullptr},  {SQL_CONVERT_BINARY, 1, 0x42d19, nullptr},
    {SQL_CONVERT_VARBINARY, 1, 0x42d19, nullptr},   {SQL_CONVERT_BIT, 1, 0x3d79, nullptr},
    {SQL_CONVERT_CHAR, 1, 0x63f7d, nullptr},        {SQL_CONVERT_VARCHAR, 1, 0x63f7d, nullptr},
    {SQL_CONVERT_DATE, 1, 0, nullptr},              {SQL_CONVERT_DECIMAL, 1, 0x3d7d, nullptr},
    {SQL_CONVERT_DOUBLE, 1, 0x3d7d, nullptr},       {SQL_CONVERT_INTEGER, 1, 0x3d7d, nullptr},
    {SQL_CONVERT_SMALLINT, 1, 0x3d7d, nullptr},     {SQL_CONVERT_TINYINT, 1, 0x3d7d, nullptr},
    {SQL_CONVERT_FLOAT, 1, 0x317d, nullptr},        {SQL_CONVERT_REAL, 1, 0x317d, nullptr},
    {SQL_CONVERT_LONGVARCHAR, 1, 0x101, nullptr},   {SQL_CONVERT_TIMESTAMP, 1, 0x20d01, nullptr},
    {SQL_CONVERT_LONGVARBINARY, 1, 0xc00, nullptr}, {SQL_ODBC_SQL_OPT_IEF, 3, 0, "Y"},
    {SQL_GETDATA_EXTENSIONS, 1, 0x9, nullptr},      {SQL_NULL_COLLATION, 0, 0, nullptr},
    {SQL_ALTER_TABLE, 1, 0xa9049, nullptr},         {SQL_COLUMN_ALIAS, 3, 0, "Y"},
    {SQL_GROUP_BY, 0, 3, nullptr},                  {SQL_ORDER_BY_COLUMNS_IN_SELECT, 3, 0, "N"},
    {SQL_SPECIAL_CHARACTERS, 3, 0, "#@"},           {SQL_MAX_COLUMNS_IN_GROUP_BY, 0, 16, nullptr},
    {SQL_MAX_COLUMNS_IN_INDEX, 0, 16, nullptr},     {SQL_MAX_COLUMNS_IN_ORDER_BY, 0, 16, nullptr},
    {SQL_MAX_COLUMNS_IN_TABLE, 0, 250, nullptr},    {SQL_MAX_ROW_SIZE, 1, 1962, nullptr},
    {SQL_TIMEDATE_ADD_INTERVALS, 1, 0x1ff, nullptr}, {SQL_TIMEDATE_DIFF_INTERVALS, 1, 0x1ff, nullptr},
    {SQL_NEED_LONG_DATA_LEN, 3, 0, "Y"},            {SQL_BATCH_SUPPORT, 1, 0xc, nullptr},
    {SQL_CREATE_TABLE, 1, 0x3e01, nullptr},         {SQL_SQL92_GRANT, 1, 0x3e01, nullptr},
    {SQL_SQL92_REVOKE, 1, 0x30a0, nullptr},         {SQL_MAX_IDENTIFIER_LEN, 0, 30, nullptr},
    {SQL_QUALIFIER_NAME_SEPARATOR, 3, 0, "."},      {SQL_QUALIFIER_LOCATION, 0, SQL_QL_START, nullptr},
    {SQL_PROCEDURE_TERM, 3, 0, "stored procedure"}, {SQL_OUTER_JOINS, 3, 0, "Y"},
    {SQL_LIKE_ESCAPE_CLAUSE, 3, 0, "N"},            {SQL_MULTIPLE_ACTIVE_TXN, 3, 0, "Y"},
    {SQL_NON_NULLABLE_COLUMNS, 0, SQL_NNC_NON_NULL, nullptr},
};

// The fixed table is checked first, then the cases below; any other type returns kaInfoNone.
KaStatus SybConnection::getAskedForInfo(SQLUSMALLINT type, BaseInfoValue& v, BaseInfoValType& t) {
    auto str = [&](std::string s) { v.text = std::move(s), t = kaInfoString; };
    auto num = [&](SQLUINTEGER n) { v.number = n, t = kaInfoLong; };
    auto small = [&](SQLUINTEGER n) { v.number = n, t = kaInfoShort; };
    // The alternate name is asked only when the first gives an empty text.
    auto info = [&](const char* name, const char* alternate = nullptr) {
        std::string value = serverInfo(name);
        return value.empty() && alternate ? serverInfo(alternate) : value;
    };
    // atol turns a missing or non-numeric answer into 0.
    auto infoNumber = [&](const char* name, const char* alternate = nullptr) {
        return static_cast<SQLUINTEGER>(std::atol(info(name, alternate).c_str()));
    };
    for (const SybInfoRow& r : kSybInfo)
        if (r.type == type) {
            if (r.kind == 3) str(r.text);
            else if (r.kind == 0) small(r.number);
            else num(r.number);
            return KA_OK;
        }
    switch (type) {
    case SQL_ACTIVE_STATEMENTS: small(0); break;
    case SQL_SERVER_NAME: str(serverName_); break;
    case SQL_DATABASE_NAME: {
        // the server's answer: a USE the application ran itself is seen too
        std::vector<std::string> names;
        // Asked of the server each time, so a USE run by the application is reflected.
        if (runServerQuery("select DB_NAME ()", 1, names) != KA_OK || names.empty()) return KA_FAIL;
        str(names[0]);
        break;
    }
    case SQL_DBMS_NAME: str(info("DBMS_NAME")); break;
    case SQL_DBMS_VER: {
        // thousands and hundreds digits, tens digit and "0", units digit and "000": 492 is 04.90.2000
        char buf[32];
        // The version's thousands, hundreds, tens and units digits: 1150 gives 11.50.0000.
        unsigned a = serverVersion / 1000 % 10, b = serverVersion / 100 % 10, c = serverVersion / 10 % 10,
                 d = serverVersion % 10;
        std::snprintf(buf, sizeof buf, "%u%u.%u0.%u000", a, b, c, d);
        str(buf);
        break;
    }
    case SQL_ACCESSIBLE_TABLES: str(info("ACCESSIBLE_TABLES")); break;
    case SQL_ACCESSIBLE_PROCEDURES: str(info("ACCESSIBLE_SPROC", "ACCESSIBLE_PROCEDURES")); break;
    // Statements keep their prepared state across the end of a transaction (their results are read), so
    // cursors are preserved, as answered.
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    // a cursor outlives the end of a transaction; results read without one (select method 1) are closed by it
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: small(selectMethod == 1 ? SQL_CB_CLOSE : SQL_CB_PRESERVE); break;
    case SQL_DEFAULT_TXN_ISOLATION: num(infoNumber("TX_ISOLATION", "DEFAULT_TXN_ISOLATION")); break;
    case SQL_IDENTIFIER_CASE: {
        std::string c = info("IDENTIFIER_CASE");
        // Anything not recognised, including an empty answer, counts as sensitive.
        small(c == "UPPER" ? SQL_IC_UPPER : c == "LOWER" ? SQL_IC_LOWER : c == "MIXED" ? SQL_IC_MIXED : SQL_IC_SENSITIVE);
        break;
    }
    // A blank tells the application that identifiers cannot be quoted, which holds while
    // EnableQuotedIdentifiers is 0.
    case SQL_IDENTIFIER_QUOTE_CHAR: str(enableQuotedIdentifiers_ ? "\"" : " "); break;
    case SQL_MAX_COLUMN_NAME_LEN: small(infoNumber("COLUMN_LENGTH", "MAX_COLUMN_NAME_LEN")); break;
    case SQL_MAX_OWNER_NAME_LEN: small(infoNumber("MAX_OWNER_NAME_LENGTH")); break;
    case SQL_MAX_QUALIFIER_NAME_LEN: small(infoNumber("MAX_QUAL_LENGTH", "MAX_QUALIFIER_NAME_LENGTH")); break;
    case SQL_MAX_TABLE_NAME_LEN: small(infoNumber("TABLE_LENGTH", "MAX_TABLE_NAME_LENGTH")); break;
    case SQL_MULT_RESULT_SETS: str(info("MULTI_RESULT_SETS", "MULT_RESULT_SETS")); break;
    case SQL_OWNER_TERM: str(info("OWNER_TERM")); break;
    case SQL_QUALIFIER_TERM: str(info("QUALIFIER_TERM")); break;
    case SQL_TABLE_TERM: str(info("TABLE_TERM")); break;
    case SQL_TXN_CAPABLE: small(SQL_TC_DML); break;
    case SQL_USER_NAME: {
        std::vector<std::string> names;
        if (runServerQuery("select user_name()", 1, names) != KA_OK || names.empty()) return KA_FAIL;
        str(names[0]);
        break;
    }
    case SQL_TXN_ISOLATION_OPTION:
        // Read committed is always available; serializable needs server version 1000 and read
        // uncommitted needs 1100.
        num(SQL_TXN_READ_COMMITTED | (serverVersion >= 1100 ? SQL_TXN_READ_UNCOMMITTED : 0) |
            (serverVersion >= 1000 ? SQL_TXN_SERIALIZABLE : 0));
        break;
    case SQL_OJ_CAPABILITIES: num(gateway_ ? 41 : 121); break;
    case SQL_CREATE_VIEW: num(serverVersion >= 1000 ? 3 : 1); break;
    case SQL_ASYNC_MODE: num(SQL_AM_STATEMENT); break;
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS: num(1); break;
    case SQL_KEYWORDS: str(kSybServerKeywords); break;
    default: t = kaInfoNone; break;
    }
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- escapes

KaStatus SybConnection::expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type,
                                           EscapeFunctionType fn) {
    // The escape expansion is passed a translator that reads serverVersion when it is called, so
    // the version found at logon decides the function forms.
    return sybExpandNativeEscape(*this, out, pos, type, fn,
                                 [this](int function, std::string_view name, const std::vector<std::string>& args) {
                                     return sybScalarFunction(function, name, args, serverVersion);
                                 });
}

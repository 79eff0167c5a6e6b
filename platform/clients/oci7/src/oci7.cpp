// The Oracle 7 client entries over the Oracle 8 client of this project: a login data area holds a session (its
// environment, error, server, service-context, session and transaction handles), a cursor data area a statement
// handle with its binds and defines. Return codes, rows processed, warning flags and ROWID parts are written to
// the caller's 76-byte areas after every call; the client's own state lives in a table keyed by the 32-bit handle
// stored in the area, so a stale or foreign area is refused (1001, invalid cursor; 1012, not logged on) instead of
// being followed.
#include <oci7/oci7.h>
#include <oci8/oci.h>

#include <dbserver/oracle.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Oracle numbers this client returns on its own, apart from those the server reports; finish
// stores them negated in the signed return code.
constexpr int kInvalidCursor = 1001;
constexpr int kNotLoggedOn = 1012;
constexpr int kNotInSelectList = 1007;
constexpr int kOutOfSequence = 1002;

// The query that reads the row an INSERT made, prepared on a login at its first INSERT and run again after each
// (its value lands in `value`).
struct RowidQuery {
    // Prepared once per login by readRowid and freed by release; null until the first INSERT that
    // made a row, and null again after a failed prepare so that the next INSERT retries.
    OCIStmt* stmt = nullptr;
    // The define writes at most 31 bytes here (sizeof value - 1), so the decimal row number always
    // has room for its text.
    char value[32] = {};
    // Reset to -1 before each run, so a run that delivers no value leaves the value empty and no
    // ROWID is written.
    sb2 indicator = -1;
    ub2 length = 0;
};

// Owned by gLogins; cursors and the break entry reach it by raw pointer, and it stays valid only
// while its handle is still in that table.
struct Login {
    OCIEnv* env = nullptr;
    OCIError* err = nullptr;
    OCIServer* srv = nullptr;
    OCISvcCtx* svc = nullptr;
    OCISession* session = nullptr;
    // attached and loggedOn tell release which steps to undo, so a logon that fails halfway undoes
    // only what it did; autoCommit is read by executeN.
    bool attached = false, loggedOn = false, autoCommit = false, nonBlocking = false;
    std::map<int, std::string> messages;  // the text of each error number seen on this login
    RowidQuery rowid;
};

// One define of the caller: where the rows go. LONG columns are read whole, one row at a time, and kept for the
// long-piece entry.
struct Define {
    // A long define leaves the caller's buffer out of the OCI define; fetchInto copies the start
    // of value into it after each fetch.
    void* buffer = nullptr;
    int32_t length = 0;
    int type = 0;
    int16_t* indicator = nullptr;
    uint16_t* lengths = nullptr;
    uint16_t* codes = nullptr;
    bool isLong = false;
    OCIDefine* handle = nullptr;
    std::string value;  // a long column's value in the row fetched last
};

// One select-list item as the describe entry gives it.
struct Item {
    // Compared field by field (the defaulted operator==) by noteSelectList, so a change to any of
    // these fields, the name included, moves the description number.
    ub2 type = 0, size = 0;
    sb2 precision = 0;
    sb1 scale = 0;
    ub1 nullable = 1;
    std::string name;
    bool operator==(const Item&) const = default;
};

struct Cursor {
    // login is a borrowed pointer into gLogins; loginHandle lets cursorOf and closeCursor see that
    // the login has been logged off before that pointer is followed.
    Login* login = nullptr;
    uint32_t loginHandle = 0;
    OCIStmt* stmt = nullptr;
    ub2 stmtType = 0;
    // described: the statement's select list can be read; executed: a query ran, so its rows can
    // be fetched. Both start false at each parse.
    bool described = false, executed = false;
    std::map<int, Define> defines;
    // The scratch buffer for long pieces, kept between fetches so it is allocated once.
    std::vector<char> piece;
    std::vector<Item> selectList;  // as the last parse or execution of a query found it (the description number's)
};

// The client's state behind the areas' handles; one lock for the table (calls on one area are not concurrent,
// except the break entry, which only reads the login).
std::mutex gTableLock;
// Logins and cursors draw handles from one counter that starts at 1, so 0 always means closed or
// logged off, and a cursor's handle never names a login.
uint32_t gNextHandle = 1;
// Key 0 is never a live login: logon's failure path keeps a message-only Login there so that
// errorMessage can read a failed logon's text.
std::map<uint32_t, std::unique_ptr<Login>> gLogins;
std::map<uint32_t, std::unique_ptr<Cursor>> gCursors;

// A null area or an unknown handle gives null. Handle 0 can find the failed-logon record, whose
// loggedOn is false, so callers also check loggedOn.
Login* loginOf(const Oci7Area* a) {
    std::lock_guard<std::mutex> g(gTableLock);
    auto it = a ? gLogins.find(a->handle) : gLogins.end();
    return it == gLogins.end() ? nullptr : it->second.get();
}
// Refuses a cursor whose login handle is no longer in gLogins, because its login pointer would
// dangle.
Cursor* cursorOf(const Oci7Area* a) {
    std::lock_guard<std::mutex> g(gTableLock);
    auto it = a ? gCursors.find(a->handle) : gCursors.end();
    if (it == gCursors.end()) return nullptr;
    // A cursor whose login has gone is closed.
    if (!gLogins.count(it->second->loginHandle)) return nullptr;
    return it->second.get();
}

// Every entry reports through here: it stamps the ordinal and code into the area and returns the
// code, so the caller sees the same value in the area and in the result.
int finish(Oci7Area* a, int ordinal, int code) {
    if (!a) return code;
    a->functionCode = static_cast<uint8_t>(ordinal);
    a->returnCode = static_cast<uint16_t>(code);
    // Success, end of data, would-block and truncation stay positive; any other code is an error
    // and is stored negated, so 1001 gives returnCode 1001 and v2ReturnCode -1001.
    a->v2ReturnCode = static_cast<int16_t>(code == 0 || code == OCI7_NO_DATA || code == OCI7_STILL_EXECUTING ||
                                                   code == OCI7_TRUNCATED
                                               ? code
                                               : -code);
    return code;
}

// The Oracle number of an Oracle 8 result: 0, 1403, 3123, or the error on the error handle (kept with its text).
int codeOf(Login& l, sword rc) {
    // OCI results that carry no error record map straight to Oracle numbers; an invalid handle
    // becomes the invalid-cursor number.
    switch (rc) {
    case OCI_SUCCESS: return 0;
    case OCI_NO_DATA: return OCI7_NO_DATA;
    case OCI_STILL_EXECUTING: return OCI7_STILL_EXECUTING;
    case OCI_INVALID_HANDLE: return kInvalidCursor;
    default: break;
    }
    sb4 code = 0;
    char text[512] = {};
    // If no error record can be read, a with-info result counts as success and any other result
    // becomes the generic code 1.
    if (OCIErrorGet(l.err, 1, nullptr, &code, reinterpret_cast<OraText*>(text), sizeof text, OCI_HTYPE_ERROR) !=
        OCI_SUCCESS)
        return rc == OCI_SUCCESS_WITH_INFO ? 0 : 1;
    // A warning other than truncation counts as success and its text is not kept; an error or a
    // truncation keeps its text for errorMessage.
    if (rc == OCI_SUCCESS_WITH_INFO && code != OCI7_TRUNCATED) return 0;
    l.messages[code] = text;
    return code;
}

// A negative length means the text ends with a zero byte, as the header defines -1; any other
// length is taken exactly.
std::string textOf(const char* text, int length) {
    if (!text) return {};
    return length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(length));
}

// The server a connect text names: "user/password@service" where the service may be "T:host:sid" (the sid, or
// the host when there is none, is the service name) and may end with ",packet size".
std::string serviceOf(std::string service) {
    // Drops a trailing ",digits" packet size, so "svc,2048" becomes "svc"; a comma followed by
    // anything that is not all digits stays part of the name.
    if (auto comma = service.rfind(','); comma != std::string::npos && comma + 1 < service.size() &&
                                          std::all_of(service.begin() + static_cast<std::ptrdiff_t>(comma) + 1,
                                                      service.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        service.erase(comma);
    // A letter, then a colon, marks the "T:host:sid" form: "T:h:s" gives "s", and "T:h" or "T:h:"
    // gives "h".
    if (service.size() > 2 && service[1] == ':' && std::isalpha(static_cast<unsigned char>(service[0])) &&
        service[0] != '/') {
        std::string rest = service.substr(2);
        auto colon = rest.find(':');
        std::string host = rest.substr(0, colon);
        std::string sid = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        service = sid.empty() ? host : sid;
    }
    return service;
}

// Undoes logon in reverse order, and then resets the record to defaults so a second release does
// nothing.
void release(Login& l) {
    if (l.rowid.stmt) OCIHandleFree(l.rowid.stmt, OCI_HTYPE_STMT);
    if (l.loggedOn) OCISessionEnd(l.svc, l.err, l.session, OCI_DEFAULT);
    if (l.attached) OCIServerDetach(l.srv, l.err, OCI_DEFAULT);
    if (l.env) OCIHandleFree(l.env, OCI_HTYPE_ENV);  // its children go with it
    l = Login();
}

// Ordinals 21 and 33 share this path and differ only in the function code written. The area's
// handle is set only on success; any failure leaves it 0.
int logon(Oci7Area* a, const char* connect, int length, int ordinal) {
    if (!a) return kNotLoggedOn;
    std::string text = textOf(connect, length);
    std::string user = text, password, service;
    // The last '@' splits off the service and the first '/' splits off the password, so
    // "u/p/q@a@b" gives user "u", password "p/q" and service "b".
    if (auto at = user.rfind('@'); at != std::string::npos) service = user.substr(at + 1), user.erase(at);
    if (auto slash = user.find('/'); slash != std::string::npos) password = user.substr(slash + 1), user.erase(slash);
    auto l = std::make_unique<Login>();
    // Reads the message before release wipes the messages, then replaces the key-0 record, so only
    // the most recent failed logon's text can be read.
    auto failWith = [&](int code) {
        int result = finish(a, ordinal, code);
        std::string message;
        if (l->messages.count(code)) message = l->messages[code];
        release(*l);
        std::lock_guard<std::mutex> g(gTableLock);
        a->handle = 0;
        // The message stays readable through the error entry of a login that failed.
        auto keep = std::make_unique<Login>();
        keep->messages[code] = message;
        gLogins[0] = std::move(keep);
        return result;
    };
    OCIInitialize(OCI_THREADED, nullptr, nullptr, nullptr, nullptr);
    // If the environment cannot be made, the handles below are never allocated, and release frees
    // nothing.
    if (OCIEnvInit(&l->env, OCI_DEFAULT, 0, nullptr) != OCI_SUCCESS) return failWith(1019);
    OCIHandleAlloc(l->env, reinterpret_cast<dvoid**>(&l->err), OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(l->env, reinterpret_cast<dvoid**>(&l->srv), OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(l->env, reinterpret_cast<dvoid**>(&l->svc), OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(l->env, reinterpret_cast<dvoid**>(&l->session), OCI_HTYPE_SESSION, 0, nullptr);
    OCITrans* trans = nullptr;
    OCIHandleAlloc(l->env, reinterpret_cast<dvoid**>(&trans), OCI_HTYPE_TRANS, 0, nullptr);
    // The transaction handle is allocated from the environment and set on the service context
    // before attach; freeing the environment frees it with the rest.
    OCIAttrSet(l->svc, OCI_HTYPE_SVCCTX, trans, 0, OCI_ATTR_TRANS, l->err);
    service = serviceOf(service);
    if (int code = codeOf(*l, OCIServerAttach(l->srv, l->err, reinterpret_cast<const OraText*>(service.data()),
                                              static_cast<sb4>(service.size()), OCI_DEFAULT)))
        return failWith(code);
    l->attached = true;
    OCIAttrSet(l->svc, OCI_HTYPE_SVCCTX, l->srv, 0, OCI_ATTR_SERVER, l->err);
    OCIAttrSet(l->session, OCI_HTYPE_SESSION, user.data(), static_cast<ub4>(user.size()), OCI_ATTR_USERNAME, l->err);
    OCIAttrSet(l->session, OCI_HTYPE_SESSION, password.data(), static_cast<ub4>(password.size()), OCI_ATTR_PASSWORD,
               l->err);
    // Overwrites this function's password and connect-text strings after they were set on the
    // session; user and service keep their text.
    std::fill(password.begin(), password.end(), '\0');
    std::fill(text.begin(), text.end(), '\0');
    if (int code = codeOf(*l, OCISessionBegin(l->svc, l->err, l->session, OCI_CRED_RDBMS, OCI_DEFAULT)))
        return failWith(code);
    l->loggedOn = true;
    OCIAttrSet(l->svc, OCI_HTYPE_SVCCTX, l->session, 0, OCI_ATTR_SESSION, l->err);
    OCIReset(l->svc, l->err);  // a break holds until the caller resets it, from the first call on
    // The login is entered into the table only once logged on, so no other entry can see a
    // half-built login.
    std::lock_guard<std::mutex> g(gTableLock);
    a->handle = gNextHandle++;
    gLogins[a->handle] = std::move(l);
    return finish(a, ordinal, 0);
}

int logonNonBlocking(Oci7Area* a, const char* connect, int length) { return logon(a, connect, length, 21); }
int logonPlain(Oci7Area* a, const char* connect, int length) { return logon(a, connect, length, 33); }

int logoff(Oci7Area* a) {
    Login* l = loginOf(a);
    // Handle 0 is refused even if the key-0 failure record exists, because that record is not a
    // session.
    if (!l || !a->handle) return finish(a, 22, kNotLoggedOn);
    std::unique_ptr<Login> owned;
    {
        std::lock_guard<std::mutex> g(gTableLock);
        // The login and all of its cursors leave the tables under the lock before the OCI
        // teardown, so cursorOf cannot hand out a cursor whose statement handle is being freed.
        owned = std::move(gLogins[a->handle]);
        gLogins.erase(a->handle);
        for (auto it = gCursors.begin(); it != gCursors.end();)
            it = it->second->loginHandle == a->handle ? gCursors.erase(it) : std::next(it);
    }
    // Freeing the environment frees the cursors' statement handles with it, which is why the
    // cursors are dropped without freeing their statements.
    release(*owned);
    a->handle = 0;
    return finish(a, 22, 0);
}

int transaction(Oci7Area* a, int ordinal, bool commit) {
    Login* l = loginOf(a);
    if (!l || !l->loggedOn) return finish(a, ordinal, kNotLoggedOn);
    // The transaction set on the service context at logon is committed or rolled back; codeOf
    // turns the OCI result into the area's code.
    sword rc = commit ? OCITransCommit(l->svc, l->err, OCI_DEFAULT) : OCITransRollback(l->svc, l->err, OCI_DEFAULT);
    return finish(a, ordinal, codeOf(*l, rc));
}
int commitWork(Oci7Area* a) { return transaction(a, 8, true); }
int rollbackWork(Oci7Area* a) { return transaction(a, 29, false); }

int autoCommit(Oci7Area* a, int ordinal, bool on) {
    Login* l = loginOf(a);
    if (!l || !l->loggedOn) return finish(a, ordinal, kNotLoggedOn);
    // Only a flag: executeN asks the server to commit on success for each later non-query, and
    // queries never commit.
    l->autoCommit = on;
    return finish(a, ordinal, 0);
}
int autoCommitOff(Oci7Area* a) { return autoCommit(a, 7, false); }
int autoCommitOn(Oci7Area* a) { return autoCommit(a, 9, true); }

int blockingMode(Oci7Area* a, int ordinal, bool nonBlocking) {
    Login* l = loginOf(a);
    if (!l || !l->loggedOn) return finish(a, ordinal, kNotLoggedOn);
    ub4 on = nonBlocking ? 1 : 0;
    // The mode is set on the server handle, so it covers every cursor of the login; on failure the
    // recorded mode stays as it was.
    if (int code = codeOf(*l, OCIAttrSet(l->srv, OCI_HTYPE_SERVER, &on, sizeof on, OCI_ATTR_NONBLOCKING_MODE, l->err)))
        return finish(a, ordinal, code);
    l->nonBlocking = nonBlocking;
    return finish(a, ordinal, 0);
}
int blocking(Oci7Area* a) { return blockingMode(a, 23, false); }
int nonBlocking(Oci7Area* a) { return blockingMode(a, 24, true); }

int breakCall(Oci7Area* a) {
    Login* l = loginOf(a);
    // Only a login that is not logged on writes into the area; a successful break leaves the area
    // alone.
    if (!l || !l->loggedOn) return finish(a, 4, kNotLoggedOn);
    OCIBreak(l->svc, l->err);
    return 0;  // the login's return code belongs to the call being broken off
}

int breakReset(Oci7Area* a) {
    Login* l = loginOf(a);
    if (!l || !l->loggedOn) return finish(a, 43, kNotLoggedOn);
    OCIReset(l->svc, l->err);
    return 0;  // as the break's, the login's return code stays the broken call's
}

int callTimeout(Oci7Area* a, uint32_t seconds) {
    Login* l = loginOf(a);
    if (!l || !l->loggedOn) return finish(a, 42, kNotLoggedOn);
    // Seconds are clamped so the milliseconds fit in a ub4: 4,000,000 s gives 4,000,000,000 ms,
    // which is below 4,294,967,295, and 5 gives 5000.
    ub4 ms = std::min<uint32_t>(seconds, 4000000) * 1000;
    return finish(a, 42, codeOf(*l, OCIAttrSet(l->svc, OCI_HTYPE_SVCCTX, &ms, sizeof ms, OCI_ATTR_CALL_TIMEOUT, l->err)));
}

int errorMessage(Oci7Area* a, int code, char* buffer, int size) {
    // No room for even the zero byte: nothing is written and the length 0 is returned.
    if (!buffer || size <= 0) return 0;
    std::string text;
    {
        std::lock_guard<std::mutex> g(gTableLock);
        // A null area reads the key-0 record, and so does an area whose logon failed, since its
        // handle is 0.
        auto it = gLogins.find(a ? a->handle : 0);
        if (it != gLogins.end() && it->second->messages.count(code)) text = it->second->messages[code];
    }
    // A code that came without text (1403 at the end of the rows, ...) has the server's own words.
    if (text.empty()) text = dbserver::oracle::errorText(code);
    // Cuts the text to fit with its zero byte: with size 8 and a 20-character text, 7 bytes are
    // copied, buffer[7] is 0, and 7 is returned.
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Needs no setup; OCI initialisation in threaded mode is done at each logon.
int threadInit(int) { return 0; }

// ---------------------------------------------------------------------------------------------- cursors

int openCursor(Oci7Area* c, Oci7Area* login) {
    // A null cursor area cannot take a code, so the bare number is returned; an invalid login is
    // written into the cursor area, not the login area.
    Login* l = loginOf(login);
    if (!c) return kInvalidCursor;
    if (!l || !l->loggedOn) return finish(c, 26, kNotLoggedOn);
    auto cur = std::make_unique<Cursor>();
    cur->login = l;
    cur->loginHandle = login->handle;
    if (int code = codeOf(*l, OCIHandleAlloc(l->env, reinterpret_cast<dvoid**>(&cur->stmt), OCI_HTYPE_STMT, 0, nullptr)))
        return finish(c, 26, code);
    // The area is cleared only once the statement handle exists, which starts the description
    // number at 0 and clears the ROWID and flags of any earlier use.
    std::memset(c, 0, sizeof *c);
    std::lock_guard<std::mutex> g(gTableLock);
    c->handle = gNextHandle++;
    gCursors[c->handle] = std::move(cur);
    return finish(c, 26, 0);
}

int closeCursor(Oci7Area* c) {
    std::unique_ptr<Cursor> owned;
    {
        std::lock_guard<std::mutex> g(gTableLock);
        // An unknown or already-closed handle gives 1001, so closing twice fails the second time
        // and frees nothing.
        auto it = c ? gCursors.find(c->handle) : gCursors.end();
        if (it == gCursors.end()) return finish(c, 6, kInvalidCursor);
        owned = std::move(it->second);
        gCursors.erase(it);
        if (!gLogins.count(owned->loginHandle)) owned->stmt = nullptr;  // freed with its login
    }
    // Freed outside the lock; the handle is not in the table any more, so no other call can reach
    // it.
    if (owned->stmt) OCIHandleFree(owned->stmt, OCI_HTYPE_STMT);
    c->handle = 0;
    return finish(c, 6, 0);
}

// Counts the ROWID parts of the last row an INSERT made: the server's row number split into block (high bits),
// row (low 16 bits) and file 1.
void readRowid(Cursor& cur, Oci7Area* c) {
    // The query is prepared on first use and then reused by each later INSERT on any cursor of the
    // same login.
    Login& l = *cur.login;
    RowidQuery& q = l.rowid;
    if (!q.stmt) {
        static const char kQuery[] = "SELECT last_insert_rowid() FROM DUAL";
        OCIDefine* d = nullptr;
        // Any failure while preparing leaves q.stmt null and the area's ROWID fields unchanged.
        if (OCIHandleAlloc(l.env, reinterpret_cast<dvoid**>(&q.stmt), OCI_HTYPE_STMT, 0, nullptr) != OCI_SUCCESS) {
            q.stmt = nullptr;
            return;
        }
        if (OCIStmtPrepare(q.stmt, l.err, reinterpret_cast<const OraText*>(kQuery), sizeof kQuery - 1,
                           OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS ||
            OCIDefineByPos(q.stmt, &d, l.err, 1, q.value, sizeof q.value - 1, SQLT_CHR, &q.indicator, &q.length,
                           nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
            OCIHandleFree(q.stmt, OCI_HTYPE_STMT);
            q.stmt = nullptr;
            return;
        }
    }
    q.indicator = -1;
    // Executing a query with one iteration fetches its first row into value, so the fetch below
    // finds no further rows.
    if (OCIStmtExecute(l.svc, q.stmt, l.err, 1, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS) return;
    // The indicator is 0 only for a non-null value; a null or failed read gives an empty string
    // and leaves the ROWID fields as they were.
    std::string value(q.value, q.indicator == 0 ? q.length : 0);
    // Read to its end: the query's one row is all there is, and its read of the database ends with it.
    OCIStmtFetch(q.stmt, l.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
    if (value.empty()) return;
    // Row 70000 gives block 1 (70000 >> 16) and row 4464 (70000 & 0xFFFF); the file is always 1.
    unsigned long long row = std::strtoull(value.c_str(), nullptr, 10);
    c->rowidBlock = static_cast<uint32_t>(row >> 16);
    c->rowidRow = static_cast<uint16_t>(row & 0xFFFF);
    c->rowidFile = 1;
}

// Reads select-list item `position` (from 1) of a described statement; false past the last one.
bool readItem(Login& l, OCIStmt* stmt, ub4 position, Item& item) {
    OCIParam* p = nullptr;
    // OCIParamGet fails past the last item, which is how the callers detect the end of the list.
    if (OCIParamGet(stmt, OCI_HTYPE_STMT, l.err, reinterpret_cast<dvoid**>(&p), position) != OCI_SUCCESS) return false;
    char* n = nullptr;
    ub4 nlen = 0;
    OCIAttrGet(p, OCI_DTYPE_PARAM, &item.type, nullptr, OCI_ATTR_DATA_TYPE, l.err);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &item.size, nullptr, OCI_ATTR_DATA_SIZE, l.err);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &item.precision, nullptr, OCI_ATTR_PRECISION, l.err);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &item.scale, nullptr, OCI_ATTR_SCALE, l.err);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &item.nullable, nullptr, OCI_ATTR_IS_NULL, l.err);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &n, &nlen, OCI_ATTR_NAME, l.err);
    // A null name pointer gives an empty name instead of reading from it.
    item.name.assign(n ? n : "", n ? nlen : 0);
    // This client's protocol has no large objects: the server's CLOB and BLOB columns reach it as LONG and
    // LONG RAW, read whole in pieces like them.
    if (item.type == SQLT_CLOB) item.type = SQLT_LNG, item.size = 0;
    if (item.type == SQLT_BLOB) item.type = SQLT_LBI, item.size = 0;
    return true;
}

// After a query was parsed or executed: the description number moves when its select list is not the one found
// the time before.
void noteSelectList(Cursor& cur, Oci7Area* c) {
    Login& l = *cur.login;
    ub4 count = 0;
    // The item count is read from the statement handle, which reflects the last describe or
    // execute done on it.
    OCIAttrGet(cur.stmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_PARAM_COUNT, l.err);
    bool same = count == cur.selectList.size();
    // A different count resizes the list and marks it changed, so every item is then rewritten.
    if (!same) cur.selectList.resize(count);
    for (ub4 i = 0; i < count; ++i) {
        Item item;
        readItem(l, cur.stmt, i + 1, item);
        // With three items before and three now, a changed type in the second item clears same at
        // i = 1 and rewrites that item and the third; the number still moves only once.
        if (same && item == cur.selectList[i]) continue;
        same = false;
        cur.selectList[i] = std::move(item);
    }
    if (!same) ++c->describeNumber;
}

int parse(Oci7Area* c, const char* text, int32_t length, int defer, int) {
    Cursor* cur = cursorOf(c);
    if (!cur) return finish(c, 28, kInvalidCursor);
    Login& l = *cur->login;
    std::string sql = textOf(text, length);
    // Defines are bound to the statement, so a new parse drops them; the caller must define again
    // after each parse.
    cur->defines.clear();
    cur->described = cur->executed = false;
    c->rowsProcessed = 0;
    c->warningFlags = 0;
    if (int code = codeOf(l, OCIStmtPrepare(cur->stmt, l.err, reinterpret_cast<const OraText*>(sql.data()),
                                            static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT)))
        return finish(c, 28, code);
    OCIAttrGet(cur->stmt, OCI_HTYPE_STMT, &cur->stmtType, nullptr, OCI_ATTR_STMT_TYPE, l.err);
    c->functionType = cur->stmtType;
    // Deferred: only the statement type is known, so describe or execute must reach the server
    // before the select list can be read.
    if (defer) return finish(c, 28, 0);
    // Parsed at once: the server compiles and describes the statement without running it.
    int code = codeOf(l, OCIStmtExecute(l.svc, cur->stmt, l.err, 0, 0, nullptr, nullptr, OCI_DESCRIBE_ONLY));
    // Only a query has a select list to note; any other statement leaves described false.
    if (code == 0) cur->described = cur->stmtType == OCI_STMT_SELECT;
    if (cur->described) noteSelectList(*cur, c);
    return finish(c, 28, code);
}

int bindByName(Oci7Area* c, const char* name, int nameLength, void* buffer, int32_t bufferLength, int type, int,
               int16_t* indicator, const char*, int, int, uint16_t* lengths, uint16_t* codes, uint32_t maxCount,
               uint32_t* count) {
    Cursor* cur = cursorOf(c);
    if (!cur) return finish(c, 1, kInvalidCursor);
    Login& l = *cur->login;
    std::string n = textOf(name, nameLength);
    OCIBind* b = nullptr;
    // A cursor variable binds the other area's statement handle as a result set, and the PL/SQL
    // block fills that handle when it runs.
    if (type == SQLT_CUR) {
        // A cursor variable: the cursor data area given receives the cursor the block opens.
        Cursor* target = cursorOf(static_cast<Oci7Area*>(buffer));
        // Binding a cursor to itself is refused, as is an area that is not an open cursor.
        if (!target || target == cur) return finish(c, 1, kInvalidCursor);
        target->defines.clear();
        target->described = false;
        target->executed = true;  // its rows are fetched once the block has run
        target->stmtType = OCI_STMT_SELECT;
        return finish(c, 1, codeOf(l, OCIBindByName(cur->stmt, &b, l.err, reinterpret_cast<const OraText*>(n.data()),
                                                     static_cast<sb4>(n.size()), &target->stmt, sizeof(OCIStmt*),
                                                     SQLT_RSET, indicator, nullptr, nullptr, 0, nullptr, OCI_DEFAULT)));
    }
    // The scale and format arguments are not passed on; the buffer, lengths, codes and array
    // counts go straight to OCI.
    return finish(c, 1, codeOf(l, OCIBindByName(cur->stmt, &b, l.err, reinterpret_cast<const OraText*>(n.data()),
                                                 static_cast<sb4>(n.size()), buffer, bufferLength,
                                                 static_cast<ub2>(type), indicator, lengths, codes, maxCount, count,
                                                 OCI_DEFAULT)));
}

int define(Oci7Area* c, int position, void* buffer, int32_t bufferLength, int type, int, int16_t* indicator,
           const char*, int, int, uint16_t* lengths, uint16_t* codes) {
    Cursor* cur = cursorOf(c);
    if (!cur) return finish(c, 10, kInvalidCursor);
    // Positions count from 1; position 0 or below is refused before any define is touched.
    if (position < 1) return finish(c, 10, kNotInSelectList);
    Login& l = *cur->login;
    // Defining a position again replaces the earlier record, and with it the OCI define handle and
    // any kept long value.
    Define& d = cur->defines[position];
    d = Define();
    d.buffer = buffer, d.length = bufferLength, d.type = type;
    d.indicator = indicator, d.lengths = lengths, d.codes = codes;
    d.isLong = type == SQLT_LNG || type == SQLT_LBI;
    // A long column is read whole into the client, piece by piece; the caller's buffer gets its beginning.
    sword rc = d.isLong ? OCIDefineByPos(cur->stmt, &d.handle, l.err, static_cast<ub4>(position), nullptr, 0x7FFFFFFF,
                                         static_cast<ub2>(type), indicator, nullptr, codes, OCI_DYNAMIC_FETCH)
                        : OCIDefineByPos(cur->stmt, &d.handle, l.err, static_cast<ub4>(position), buffer,
                                         bufferLength, static_cast<ub2>(type), indicator, lengths, codes, OCI_DEFAULT);
    return finish(c, 10, codeOf(l, rc));
}

int describe(Oci7Area* c, int position, int32_t* size, int16_t* type, char* name, int32_t* nameLength,
             int32_t* displaySize, int16_t* precision, int16_t* scale, int16_t* nullable) {
    Cursor* cur = cursorOf(c);
    if (!cur) return finish(c, 11, kInvalidCursor);
    Login& l = *cur->login;
    // A cursor that was neither parsed at once nor executed is described now, without running it.
    if (!cur->described && !cur->executed) {
        if (int code = codeOf(l, OCIStmtExecute(l.svc, cur->stmt, l.err, 0, 0, nullptr, nullptr, OCI_DESCRIBE_ONLY)))
            return finish(c, 11, code);
        cur->described = true;
    }
    Item item;
    // A position of 0 or below, or one past the last item, gives 1007.
    if (position < 1 || !readItem(l, cur->stmt, static_cast<ub4>(position), item))
        return finish(c, 11, kNotInSelectList);
    if (size) *size = item.size;
    if (type) *type = static_cast<int16_t>(item.type);
    if (precision) *precision = item.precision;
    if (scale) *scale = item.scale;
    if (nullable) *nullable = item.nullable;
    // The display size is reported as the data size; no separate width is computed.
    if (displaySize) *displaySize = item.size;
    if (name && nameLength) {
        // *nameLength: the room in, the length written out (the name is cut to the room).
        std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::max<int32_t>(*nameLength, 0)),
                                              item.name.size());
        if (k) std::memcpy(name, item.name.data(), k);
        *nameLength = static_cast<int32_t>(k);
    }
    return finish(c, 11, 0);
}

// Fetches rows into the defines; long columns are read whole (the caller fetches them one row at a time).
int fetchInto(Cursor& cur, Oci7Area* c, uint32_t rows, int ordinal) {
    Login& l = *cur.login;
    // Only an executed query (or a cursor filled by a bound block) can be fetched; otherwise 1002.
    if (!cur.executed) return finish(c, ordinal, kOutOfSequence);
    ub4 before = 0;
    // The statement's row count is cumulative, so the count from before this fetch lets the number
    // of rows it fetched be worked out.
    OCIAttrGet(cur.stmt, OCI_HTYPE_STMT, &before, nullptr, OCI_ATTR_ROW_COUNT, l.err);
    for (auto& [pos, d] : cur.defines) d.value.clear();
    // A request for 0 rows fetches one row, as a request for 1 would.
    sword rc = OCIStmtFetch(cur.stmt, l.err, std::max<uint32_t>(rows, 1), OCI_FETCH_NEXT, OCI_DEFAULT);
    // OCI stops once for each piece of a long column: the define is found by its handle, a 64 KiB
    // piece buffer is given, and the fetch is resumed.
    while (rc == OCI_NEED_DATA) {
        dvoid* handle = nullptr;
        ub4 type = 0;
        ub1 inOut = 0, piece = 0;
        if (OCIStmtGetPieceInfo(cur.stmt, l.err, &handle, &type, &inOut, nullptr, nullptr, &piece) != OCI_SUCCESS)
            return finish(c, ordinal, codeOf(l, OCI_ERROR));
        Define* target = nullptr;
        for (auto& [pos, d] : cur.defines)
            if (static_cast<dvoid*>(d.handle) == handle) target = &d;
        // A piece for a handle that no define of this cursor owns stops the fetch with 1002.
        if (!target) return finish(c, ordinal, kOutOfSequence);
        cur.piece.resize(65536);
        ub4 len = static_cast<ub4>(cur.piece.size());
        if (OCIStmtSetPieceInfo(handle, type, l.err, cur.piece.data(), &len, piece, nullptr, nullptr) != OCI_SUCCESS)
            return finish(c, ordinal, codeOf(l, OCI_ERROR));
        rc = OCIStmtFetch(cur.stmt, l.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
        // Once the resumed fetch returns, the piece buffer holds len bytes of the value, which are
        // appended; an error ends the loop without appending.
        if (rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO || rc == OCI_NEED_DATA) target->value.append(cur.piece.data(), len);
    }
    int code = codeOf(l, rc);
    ub4 after = 0;
    OCIAttrGet(cur.stmt, OCI_HTYPE_STMT, &after, nullptr, OCI_ATTR_ROW_COUNT, l.err);
    c->rowsProcessed = after;
    bool truncated = code == OCI7_TRUNCATED;
    // The beginning of each long value goes to the caller's buffer, as a define of its width would hold it.
    for (auto& [pos, d] : cur.defines) {
        // Skipped when this fetch brought no row, so the buffer keeps the previous row's value,
        // and skipped for a null value.
        if (!d.isLong || after == before) continue;
        if (d.indicator && *d.indicator == -1) continue;
        std::size_t n = std::min<std::size_t>(d.value.size(), static_cast<std::size_t>(std::max<int32_t>(d.length, 0)));
        if (d.buffer && n) std::memcpy(d.buffer, d.value.data(), n);
        // The length is capped at 65535, and the indicator below at 32767, because those fields
        // are 16 bits wide.
        if (d.lengths) *d.lengths = static_cast<uint16_t>(std::min<std::size_t>(n, 65535));
        if (n < d.value.size()) {
            truncated = true;
            if (d.indicator) *d.indicator = static_cast<int16_t>(std::min<std::size_t>(d.value.size(), 32767));
            if (d.codes) *d.codes = OCI7_TRUNCATED;
        }
    }
    // A real error is returned before the warning flags and the end-of-data test are applied.
    if (code != 0 && code != OCI7_TRUNCATED) return finish(c, ordinal, code);
    if (truncated) c->warningFlags |= OCI7_WARN_ANY | OCI7_WARN_TRUNCATED;
    // Fewer rows than asked: the data has ended.
    if (after - before < std::max<uint32_t>(rows, 1)) return finish(c, ordinal, OCI7_NO_DATA);
    return finish(c, ordinal, truncated ? OCI7_TRUNCATED : 0);
}

int fetchRows(Oci7Area* c, uint32_t rows) {
    Cursor* cur = cursorOf(c);
    if (!cur) return finish(c, 18, kInvalidCursor);
    return fetchInto(*cur, c, rows, 18);
}

int executeN(Oci7Area* c, uint32_t iterations, uint32_t offset, int ordinal) {
    Cursor* cur = cursorOf(c);
    if (!cur) return finish(c, ordinal, kInvalidCursor);
    Login& l = *cur->login;
    bool query = cur->stmtType == OCI_STMT_SELECT;
    // Auto-commit applies only to non-queries; a query is never committed by its execute.
    ub4 mode = l.autoCommit && !query ? OCI_COMMIT_ON_SUCCESS : OCI_DEFAULT;
    c->warningFlags = 0;
    // A query runs with 0 iterations, so no rows are fetched yet; a non-query runs iterations
    // times, starting at offset in the bound arrays.
    int code = codeOf(l, OCIStmtExecute(l.svc, cur->stmt, l.err, query ? 0 : iterations, offset, nullptr, nullptr, mode));
    if (code != 0) return finish(c, ordinal, code);
    // A non-query clears both flags, so a later fetch or describe on it behaves as if nothing had
    // been executed.
    cur->executed = query;
    cur->described = query;
    if (query) noteSelectList(*cur, c);
    ub4 rows = 0;
    OCIAttrGet(cur->stmt, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, l.err);
    c->rowsProcessed = rows;
    // Only an INSERT that made at least one row reads its ROWID; otherwise the ROWID fields keep
    // their old values.
    if (cur->stmtType == OCI_STMT_INSERT && rows > 0) readRowid(*cur, c);
    return finish(c, ordinal, 0);
}

int execute(Oci7Area* c) { return executeN(c, 1, 0, 15); }
int executeIterations(Oci7Area* c, uint32_t iterations, uint32_t offset) { return executeN(c, iterations, offset, 17); }

int executeFetch(Oci7Area* c, uint32_t rows, int, int) {
    // The cancel and exact arguments are not used; a failed execute returns its code, which is
    // already in the area.
    if (int code = executeN(c, 1, 0, 16)) return code;
    Cursor* cur = cursorOf(c);
    // A non-query ends after its execute with 0, and the area keeps the execute's result.
    if (!cur || cur->stmtType != OCI_STMT_SELECT) return 0;
    return fetchInto(*cur, c, rows, 16);
}

// Reads the long value that fetchInto kept for the row fetched last; it does not go to the server.
int fetchLong(Oci7Area* c, int position, void* buffer, int32_t bufferLength, int, uint32_t* returned, int32_t offset) {
    Cursor* cur = cursorOf(c);
    if (!cur) return finish(c, 20, kInvalidCursor);
    auto it = cur->defines.find(position);
    if (it == cur->defines.end() || !it->second.isLong) return finish(c, 20, kNotInSelectList);
    const std::string& v = it->second.value;
    // An offset below 0 is taken as 0 and one past the end as the end; with 100 bytes, offset 90
    // and a 50-byte buffer, 10 bytes are copied.
    std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(std::max<int32_t>(offset, 0)), v.size());
    std::size_t n = std::min<std::size_t>(v.size() - from, static_cast<std::size_t>(std::max<int32_t>(bufferLength, 0)));
    if (buffer && n) std::memcpy(buffer, v.data() + from, n);
    if (returned) *returned = static_cast<uint32_t>(n);
    return finish(c, 20, 0);
}

// ---------------------------------------------------------------------------------------------- procedures

int describeProcedure(Oci7Area* a, const char* name, int nameLength, uint32_t* count, uint16_t* overload,
                      uint16_t* position, uint16_t* level, char* names, uint16_t* nameLengths, uint16_t* types,
                      uint8_t* defaults, uint8_t* modes, uint32_t* sizes, int16_t* precisions, int16_t* scales,
                      uint8_t* radixes) {
    Login* l = loginOf(a);
    if (!l || !l->loggedOn) return finish(a, 12, kNotLoggedOn);
    // Without a count there is no room to describe into; the bare code 1 is written.
    if (!count) return finish(a, 12, 1);
    // The caller's capacity is read before *count is set to 0, so any failure below reports no
    // arguments.
    uint32_t room = *count;
    *count = 0;
    std::string n = textOf(name, nameLength);
    OCIDescribe* dsc = nullptr;
    if (int code = codeOf(*l, OCIHandleAlloc(l->env, reinterpret_cast<dvoid**>(&dsc), OCI_HTYPE_DESCRIBE, 0, nullptr)))
        return finish(a, 12, code);
    struct Free {
        OCIDescribe* d;
        // The describe handle is freed on every return path below, success and failure alike.
        ~Free() { OCIHandleFree(d, OCI_HTYPE_DESCRIBE); }
    } release{dsc};
    if (int code = codeOf(*l, OCIDescribeAny(l->svc, l->err, n.data(), static_cast<ub4>(n.size()), OCI_OTYPE_NAME, 0,
                                             OCI_PTYPE_UNK, dsc)))
        return finish(a, 12, code);
    OCIParam* object = nullptr;
    OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &object, nullptr, OCI_ATTR_PARAM, l->err);
    ub1 ptype = 0;
    OCIAttrGet(object, OCI_DTYPE_PARAM, &ptype, nullptr, OCI_ATTR_PTYPE, l->err);
    // Any object that is neither a procedure nor a function gets 4043, with a message built here
    // and kept for errorMessage.
    if (ptype != OCI_PTYPE_PROC && ptype != OCI_PTYPE_FUNC) {
        l->messages[4043] = "ORA-04043: object " + n + " does not exist";
        return finish(a, 12, 4043);
    }
    OCIParam* list = nullptr;
    ub2 argc = 0;
    OCIAttrGet(object, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_ARGUMENTS, l->err);
    OCIAttrGet(object, OCI_DTYPE_PARAM, &argc, nullptr, OCI_ATTR_NUM_PARAMS, l->err);
    uint32_t k = 0;
    // Stops at the end of the argument list or when the caller's arrays are full; k counts the
    // entries filled.
    for (ub4 i = 1; i <= argc && k < room; ++i, ++k) {
        OCIParam* p = nullptr;
        if (OCIParamGet(list, OCI_DTYPE_PARAM, l->err, reinterpret_cast<dvoid**>(&p), i) != OCI_SUCCESS) break;
        char* an = nullptr;
        ub4 alen = 0;
        ub2 t = 0, s = 0;
        sb2 prec = 0;
        sb1 sc = 0;
        ub1 mode = 0, radix = 0;
        OCIAttrGet(p, OCI_DTYPE_PARAM, &an, &alen, OCI_ATTR_NAME, l->err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &t, nullptr, OCI_ATTR_DATA_TYPE, l->err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &s, nullptr, OCI_ATTR_DATA_SIZE, l->err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &prec, nullptr, OCI_ATTR_PRECISION, l->err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &sc, nullptr, OCI_ATTR_SCALE, l->err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &mode, nullptr, OCI_ATTR_IOMODE, l->err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &radix, nullptr, OCI_ATTR_RADIX, l->err);
        if (overload) overload[k] = 0;
        // A function's list starts with its result, which gets position 0; a procedure's first
        // argument gets position 1.
        if (position) position[k] = static_cast<uint16_t>(ptype == OCI_PTYPE_FUNC ? i - 1 : i);
        if (level) level[k] = 0;
        // Names are cut to 30 bytes so each fits its 31-byte slot with the zero: entry 2 starts at
        // byte 62.
        alen = std::min<ub4>(alen, 30);
        if (names) {
            if (an && alen) std::memcpy(names + k * 31, an, alen);
            names[k * 31 + alen] = '\0';
        }
        if (nameLengths) nameLengths[k] = static_cast<uint16_t>(alen);
        if (types) types[k] = t;
        // Overload, level and default are always written as 0.
        if (defaults) defaults[k] = 0;
        if (modes) modes[k] = mode;
        if (sizes) sizes[k] = s;
        if (precisions) precisions[k] = prec;
        if (scales) scales[k] = sc;
        if (radixes) radixes[k] = radix;
    }
    *count = k;
    return finish(a, 12, 0);
}

template <class F>
Oci7Entry entry(F f) {
    return reinterpret_cast<Oci7Entry>(f);
}

}  // namespace

extern "C" {

// Indexed by ordinal: each slot holds the entry of that number, and unused ordinals are null.
// Ordinals 21 and 33 both log on.
const Oci7Entry oci7_entries[OCI7_ORDINALS] = {
    nullptr,                          // 0
    entry<Oci7BindByName>(bindByName),  // 1
    nullptr, nullptr,
    entry<Oci7Break>(breakCall),        // 4
    nullptr,
    entry<Oci7Close>(closeCursor),      // 6
    entry<Oci7AutoCommitOff>(autoCommitOff),  // 7
    entry<Oci7Commit>(commitWork),      // 8
    entry<Oci7AutoCommitOn>(autoCommitOn),    // 9
    entry<Oci7Define>(define),          // 10
    entry<Oci7Describe>(describe),      // 11
    entry<Oci7DescribeProcedure>(describeProcedure),  // 12
    entry<Oci7ErrorMessage>(errorMessage),  // 13
    nullptr,
    entry<Oci7Execute>(execute),        // 15
    entry<Oci7ExecuteFetch>(executeFetch),  // 16
    entry<Oci7ExecuteN>(executeIterations),  // 17
    entry<Oci7Fetch>(fetchRows),        // 18
    nullptr,
    entry<Oci7FetchLong>(fetchLong),    // 20
    entry<Oci7Logon>(logonNonBlocking),  // 21
    entry<Oci7Logoff>(logoff),          // 22
    entry<Oci7Blocking>(blocking),      // 23
    entry<Oci7NonBlocking>(nonBlocking),  // 24
    nullptr,
    entry<Oci7Open>(openCursor),        // 26
    nullptr,
    entry<Oci7Parse>(parse),            // 28
    entry<Oci7Rollback>(rollbackWork),  // 29
    nullptr, nullptr, nullptr,
    entry<Oci7Logon>(logonPlain),       // 33
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    entry<Oci7ThreadInit>(threadInit),  // 41
    entry<Oci7CallTimeout>(callTimeout),  // 42
    entry<Oci7BreakReset>(breakReset),  // 43
};

}  // extern "C"

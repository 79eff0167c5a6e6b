// The OCI 8 functions over the embedded database server.
//
// Each handle is a C++ object with its type and parent; a handle owns the handles allocated from it, so freeing
// the environment frees everything. A statement keeps its text until it is executed on a service context; the
// server compiles it then, so errors in the text surface at execute, as with a real server. Defines and binds
// convert between the server's values and the external data types of oci.h.
#include <oci8/oci.h>

#include <dbserver/oracle.h>
#include <dbserver/statement_timeout.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ora = dbserver::oracle;
using dbserver::Value;

struct OciHandle {
    explicit OciHandle(ub4 t, OciHandle* p) : type(t), parent(p) {
        if (parent) parent->children.push_back(this);
    }
    virtual ~OciHandle() {
        while (!children.empty()) delete children.back();
        if (parent) {
            auto& c = parent->children;
            c.erase(std::remove(c.begin(), c.end(), this), c.end());
        }
    }
    ub4 type;
    OciHandle* parent;
    std::vector<OciHandle*> children;
};

struct OCIEnv : OciHandle {
    OCIEnv() : OciHandle(OCI_HTYPE_ENV, nullptr) {}
};

struct OCIError : OciHandle {
    using OciHandle::OciHandle;
    sb4 code = 0;
    std::string text;
    ub4 dmlRowOffset = 0;  // the iteration of an array execute that failed
    void set(const dbserver::ServerError& e) { code = e.code, text = e.text; }
    void set(int c) { code = c, text = ora::errorText(c); }
    void clear() { code = 0, text.clear(); }
};

struct OCIServer : OciHandle {
    using OciHandle::OciHandle;
    std::shared_ptr<dbserver::Server> server;
    bool nonBlocking = false;
    // A server that takes its time: in non-blocking mode each call answers "still executing" this many times
    // before it runs (the server's setting "nonblocking_answers", 0 when unset), as a busy server would.
    int busyAnswers = 0;
    int busyLeft = -1;  // answers left for the call in progress; -1 while no call is in progress
    std::atomic<bool> breakRequested{false};  // OCIBreak: the call that is still executing ends with ORA-01013
};

struct OCISession : OciHandle {
    using OciHandle::OciHandle;
    ~OCISession() override { std::fill(password.begin(), password.end(), '\0'); }
    std::string user, password;
    std::unique_ptr<dbserver::Session> session;
};

struct OCITrans : OciHandle {
    using OciHandle::OciHandle;
    ub4 flags = 0;
};

struct OCISvcCtx : OciHandle {
    using OciHandle::OciHandle;
    OCIServer* server = nullptr;
    OCISession* session = nullptr;
    OCITrans* trans = nullptr;
    ub4 callTimeoutMs = 0;  // OCI_ATTR_CALL_TIMEOUT: each execute's and fetch's limit (0: none)
};

struct OCIParam : OciHandle {
    using OciHandle::OciHandle;
    ub2 dataType = SQLT_CHR;
    ub2 dataSize = 0;
    sb2 precision = 0;
    sb1 scale = 0;
    ub1 isNull = 1;
    ub1 ioMode = OCI_TYPEPARAM_IN;  // an argument's mode
    ub1 radix = 0;
    std::string name;
};

// A described object: its kind and, for tables and views, the list of its columns.
struct OCIDescribe : OciHandle {
    using OciHandle::OciHandle;
    std::unique_ptr<OCIParam> object;
    std::unique_ptr<OCIParam> columnList;
    std::vector<std::unique_ptr<OCIParam>> columns;
    ub1 ptype = OCI_PTYPE_UNK;
};

// A large object as fetched: its content and, when the query read one table, the row to write it back to. A file
// locator (OCI_DTYPE_FILE) holds the BFILE's value instead (directory object and file name) and, while the file
// is open, its descriptor.
struct OCILobLocator : OciHandle {
    using OciHandle::OciHandle;
    ~OCILobLocator() override { closeFile(); }
    void closeFile() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd = -1;
    bool filled = false;
    bool binary = false;
    bool empty = false;   // set empty: bound as a value, it stores a large object of no bytes
    std::string content;
    std::string schema, table, column;
    std::int64_t rowid = 0;
};

// How a fetch stores the values of one define, decided once for the rows of each fetch call (fetchRows) from the
// define's type and its column's described type, so that no value asks again.
enum class StoreRoad : ub1 {
    pieces,       // OCI_DYNAMIC_FETCH: the value is handed out in pieces (OCIStmtGetPieceInfo)
    locator,      // CLOB, BLOB, BFILE: the row's locator is filled
    chars,        // a character define of a column that is no DATE or ROWID: text as it is, a number as its digits
    codedChars,   // a character define of a DATE or ROWID column: text as it is, a number formatted by store()
    floating,     // SQLT_FLT: 4 or 8 bytes
    number,       // SQLT_NUM, SQLT_VNU: NUMBER bytes
    other,        // store() for every value
};

struct OCIDefine : OciHandle {
    using OciHandle::OciHandle;
    bool dynamic = false;      // OCI_DYNAMIC_FETCH: pieces into the buffer of OCIStmtSetPieceInfo
    dvoid* pieceBuf = nullptr;
    ub4* pieceLen = nullptr;
    ub4 position = 0;
    dvoid* value = nullptr;
    sb4 size = 0;
    ub2 dty = 0;
    ub2 columnType = SQLT_CHR;  // the described type of its column, set by each fetch before the rows (fetchRows)
    StoreRoad road = StoreRoad::other;  // set with columnType
    sb2* ind = nullptr;
    ub2* rlen = nullptr;
    ub2* rcode = nullptr;
};

struct OCIBind : OciHandle {
    using OciHandle::OciHandle;
    bool atExec = false;       // OCI_DATA_AT_EXEC: the value comes in pieces
    bool complete = false;
    std::string pieces;
    ub1 piece = 0;
    ub4 maxElements = 0;       // the array's length for INTO binds (0: one element)
    dvoid* inContext = nullptr;
    OCICallbackInBind inCallback = nullptr;
    dvoid* outContext = nullptr;
    OCICallbackOutBind outCallback = nullptr;
    bool pieceNull = false;
    std::string name;  // upper case without ":"; empty for a bind by position
    ub4 position = 0;
    dvoid* value = nullptr;
    sb4 size = 0;
    ub2 dty = 0;
    sb2* ind = nullptr;
    ub2* alen = nullptr;
};

struct OCIStmt : OciHandle {
    using OciHandle::OciHandle;
    std::string text;
    std::string serverText;              // the text without its "INTO :a, :b" after RETURNING
    std::vector<std::string> intoNames;  // the binds that receive what RETURNING gives (upper case, no colon)
    bool rowidInto = false;  // an INSERT returning only ROWIDTOCHAR(ROWID): the server runs it without RETURNING
    ub2 stmtType = 0;
    OCISvcCtx* svc = nullptr;
    std::unique_ptr<dbserver::Cursor> cursor;
    std::vector<OCIDefine*> defines;  // by position - 1
    std::vector<OCIBind*> binds;
    std::vector<std::unique_ptr<OCIParam>> params;
    ub4 rowCount = 0;
    bool executedQuery = false;
    // The piecewise transfer in progress: a bind (before execute) or a define (during a fetch).
    OciHandle* pieceHandle = nullptr;
    std::string pieceData;     // fetch: the value being handed out
    std::size_t pieceDone = 0; // fetch: bytes handed out
    bool pieceGiven = false;   // bind: the caller has given a piece since the last OCI_NEED_DATA
    int resumeColumn = -1;     // fetch: the column of the current row the pieces belong to
    std::string numberBytes;   // fetch: room for a NUMBER's bytes, kept from row to row
};

namespace {

template <class T>
T* as(const dvoid* h, ub4 type) {
    auto* p = static_cast<OciHandle*>(const_cast<dvoid*>(h));
    return p && p->type == type ? static_cast<T*>(p) : nullptr;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Applies the server's fault plan to one call; in blocking mode "still executing" is waited out.
sword enter(OCIServer* srv, const char* call, OCIError* err) {
    if (!srv || !srv->server) {
        if (err) err->set(3114);
        return OCI_ERROR;
    }
    if (srv->nonBlocking && srv->busyAnswers > 0) {
        if (srv->busyLeft < 0) srv->busyLeft = srv->busyAnswers;
        if (srv->busyLeft > 0 && srv->breakRequested.exchange(false)) {
            srv->busyLeft = -1;
            if (err) err->set(1013);
            return OCI_ERROR;
        }
        if (srv->busyLeft > 0) {
            --srv->busyLeft;
            return OCI_STILL_EXECUTING;
        }
        srv->busyLeft = -1;
    }
    for (;;) {
        dbserver::ServerError e;
        switch (srv->server->hit(call, e)) {
        case dbserver::Outcome::ok: srv->breakRequested = false; return OCI_SUCCESS;
        case dbserver::Outcome::error:
            if (err) err->set(e);
            return OCI_ERROR;
        case dbserver::Outcome::stillExecuting:
            if (srv->breakRequested.exchange(false)) {
                if (err) err->set(1013);
                return OCI_ERROR;
            }
            if (srv->nonBlocking) return OCI_STILL_EXECUTING;
            // blocking: the call waits for the server, which takes its time
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        }
    }
}

sword fail(OCIError* err, const dbserver::ServerError& e) {
    if (err) err->set(e);
    return OCI_ERROR;
}
sword fail(OCIError* err, int code) {
    if (err) err->set(code);
    return OCI_ERROR;
}

ub2 statementType(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == '(')) ++i;
    std::size_t j = i;
    while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
    std::string verb = upper(text.substr(i, j - i));
    static const std::pair<const char*, ub2> kVerbs[] = {
        {"SELECT", OCI_STMT_SELECT}, {"WITH", OCI_STMT_SELECT}, {"UPDATE", OCI_STMT_UPDATE},
        {"DELETE", OCI_STMT_DELETE}, {"INSERT", OCI_STMT_INSERT}, {"CREATE", OCI_STMT_CREATE},
        {"DROP", OCI_STMT_DROP},     {"ALTER", OCI_STMT_ALTER},   {"BEGIN", OCI_STMT_BEGIN},
        {"DECLARE", OCI_STMT_DECLARE}};
    for (const auto& [name, type] : kVerbs)
        if (verb == name) return type;
    return 0;
}

// ---------------------------------------------------------------------------------------------- conversions

// The shortest text that converts back to the same double: a NUMBER read as text, or converted to a double from
// that text, keeps every digit of the value stored.
std::size_t numberChars(double d, char (&buf)[40]) {
    if (std::floor(d) == d && std::fabs(d) < 1e15) {
        int n = std::snprintf(buf, sizeof buf, "%.0f", d);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0;
}

// A double that is a decimal of at most four places and fifteen digits (an amount of money, a measure), as its
// digits and places (value = digits / 10^places), without the search for the shortest digits: false for any
// other double. Below 1e15 a decimal of fifteen digits or fewer is the only one of so few digits that reads as
// this double, and the first number of places that reads back is the fewest, so it is the shortest decimal
// numberChars finds (as a number, not letter for letter).
bool fewPlaces(double d, std::int64_t& digits, int& places) {
    static constexpr double kScale[] = {1, 1e1, 1e2, 1e3, 1e4};
    // Adding and taking away 1.5 x 2^52 rounds a double below 2^51 in magnitude to a whole number, ties to even,
    // as nearbyint does in the default rounding mode, without a call.
    constexpr double kRounder = 6755399441055744.0;
    if (!(std::fabs(d) < 1e11)) return false;  // and not a NaN
    for (places = 1; places <= 4; ++places) {
        // |d| * 10^places < 2^50: the product is within 0.2 of the decimal's digits, and both the digits and
        // the power of ten are exact doubles, so the division rounds once, as reading the text would.
        double scaled = (d * kScale[places] + kRounder) - kRounder;
        if (scaled / kScale[places] != d) continue;
        digits = static_cast<std::int64_t>(scaled);
        return true;
    }
    return false;
}

// A double that holds a whole number below 1e15 in magnitude, as that number: such a double prints as its digits.
bool wholeDouble(double d, std::int64_t& whole) {
    if (!(std::fabs(d) < 1e15)) return false;  // and not a NaN: the conversion below is defined
    whole = static_cast<std::int64_t>(d);
    return static_cast<double>(whole) == d;
}

// The NUMBER bytes of digits / 10^places (places from 0 to 4) written at out (room for 12), laid out from the
// whole number's bytes: an even number of places moves the base-100 exponent and leaves the digit pairs as they
// are; an odd one is first made even. Returns their count.
std::size_t encodeFewPlaces(std::int64_t digits, int places, char* out) {
    if (places % 2) digits *= 10, ++places;  // |digits| < 1e15: times ten stays exact
    std::size_t n = ora::encodeInteger(digits, out);
    if (digits == 0) return n;
    auto shift = static_cast<unsigned char>(places / 2);
    auto exponent = static_cast<unsigned char>(out[0]);
    out[0] = static_cast<char>(digits < 0 ? exponent + shift : exponent - shift);
    return n;
}

std::string numberText(double d) {
    char buf[40];
    return std::string(buf, numberChars(d, buf));
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
    return out;
}

// A column value as text, as the server would convert it for a character define.
std::string valueText(const Value& v, ub2 columnType) {
    if (columnType == SQLT_DAT && (v.kind == Value::real || v.kind == Value::integer))
        return ora::formatDate(ora::fromJulian(v.kind == Value::real ? v.r : static_cast<double>(v.i)), "DD-MON-YY");
    if (columnType == SQLT_RID && v.kind == Value::integer) return ora::rowidText(v.i);
    switch (v.kind) {
    case Value::real: return numberText(v.r);
    case Value::blob: return hex(v.s);
    default: return v.asText();
    }
}

bool valueNumber(const Value& v, double& out) {
    switch (v.kind) {
    case Value::integer: out = static_cast<double>(v.i); return true;
    case Value::real: out = v.r; return true;
    case Value::text: {
        char* end = nullptr;
        out = std::strtod(v.s.c_str(), &end);
        return !v.s.empty() && *end == '\0';
    }
    default: return false;
    }
}

// Sets row `row`'s indicator, length and code of a define; returns the code.
int defineDone(const OCIDefine& d, std::size_t row, int code, std::size_t len, sb2 indicator) {
    if (d.ind) d.ind[row] = indicator;
    if (d.rlen) d.rlen[row] = static_cast<ub2>(std::min<std::size_t>(len, 65535));
    if (d.rcode) d.rcode[row] = static_cast<ub2>(code);
    return code;
}

// Writes text into row `row` of a character define (SQLT_STR ends it with a zero); 0 or 1406 (truncated).
int storeChars(const OCIDefine& d, std::size_t row, std::string_view text) {
    auto* base = static_cast<char*>(d.value) + row * static_cast<std::size_t>(d.size);
    std::size_t cap = static_cast<std::size_t>(std::max<sb4>(d.size, 0));
    std::size_t room = d.dty == SQLT_STR ? (cap ? cap - 1 : 0) : cap;
    std::size_t n = std::min(room, text.size());
    std::memcpy(base, text.data(), n);
    if (d.dty == SQLT_STR && cap) base[n] = '\0';
    if (n < text.size()) return defineDone(d, row, 1406, n, static_cast<sb2>(std::min<std::size_t>(text.size(), 32767)));
    return defineDone(d, row, 0, n, 0);
}

// Writes a number into row `row` of a floating define (4 or 8 bytes); 0 or 932.
int storeFloating(const OCIDefine& d, std::size_t row, double x) {
    auto* base = static_cast<char*>(d.value) + row * static_cast<std::size_t>(d.size);
    if (d.size == 4) { float f = static_cast<float>(x); std::memcpy(base, &f, 4); }
    else if (d.size == 8) std::memcpy(base, &x, 8);
    else return defineDone(d, row, 932, 0, 0);
    return defineDone(d, row, 0, static_cast<std::size_t>(d.size), 0);
}

// Writes NUMBER bytes into row `row` of a NUMBER or VARNUM define (the latter led by their count); 0 or 1406.
int storeNumberBytes(const OCIDefine& d, std::size_t row, std::string_view bytes) {
    auto* base = static_cast<char*>(d.value) + row * static_cast<std::size_t>(d.size);
    std::size_t need = bytes.size() + (d.dty == SQLT_VNU ? 1 : 0);
    if (static_cast<std::size_t>(std::max<sb4>(d.size, 0)) < need) return defineDone(d, row, 1406, 0, 0);
    if (d.dty == SQLT_VNU) *base++ = static_cast<char>(bytes.size());
    std::memcpy(base, bytes.data(), bytes.size());
    return defineDone(d, row, 0, need, 0);
}

// Writes one value into a define's buffer for row `row`; the row's indicator, length and code are set.
// Returns 0, 1406 (truncated) or another Oracle error number.
int store(const OCIDefine& d, std::size_t row, const Value& v, ub2 columnType) {
    auto* base = static_cast<char*>(d.value) + row * static_cast<std::size_t>(d.size);
    auto done = [&](int code, std::size_t len, sb2 indicator) { return defineDone(d, row, code, len, indicator); };
    if (v.isNull()) {
        if (!d.ind) return done(1405, 0, -1);
        return done(0, 0, -1);
    }
    std::size_t cap = static_cast<std::size_t>(std::max<sb4>(d.size, 0));
    switch (d.dty) {
    case SQLT_CHR: case SQLT_AFC: case SQLT_LNG: case SQLT_RID: case SQLT_STR: return storeChars(d, row, valueText(v, columnType));
    case SQLT_BIN: case SQLT_LBI: {
        std::string s = v.kind == Value::blob || v.kind == Value::text ? v.s : valueText(v, columnType);
        std::size_t n = std::min(cap, s.size());
        std::memcpy(base, s.data(), n);
        if (n < s.size()) return done(1406, n, static_cast<sb2>(std::min<std::size_t>(s.size(), 32767)));
        return done(0, n, 0);
    }
    case SQLT_INT: case SQLT_UIN: {
        double x = 0;
        if (!valueNumber(v, x)) return done(1722, 0, 0);
        long long i = static_cast<long long>(x);
        if (cap == 1) *reinterpret_cast<signed char*>(base) = static_cast<signed char>(i);
        else if (cap == 2) { short s = static_cast<short>(i); std::memcpy(base, &s, 2); }
        else if (cap == 4) { int s = static_cast<int>(i); std::memcpy(base, &s, 4); }
        else if (cap == 8) std::memcpy(base, &i, 8);
        else return done(932, 0, 0);
        return done(0, cap, 0);
    }
    case SQLT_FLT: {
        double x = 0;
        if (!valueNumber(v, x)) return done(1722, 0, 0);
        return storeFloating(d, row, x);
    }
    case SQLT_NUM: case SQLT_VNU: {
        std::string text = v.kind == Value::real ? numberText(v.r) : v.asText();
        std::string bytes;
        if (!ora::encodeNumber(text, bytes)) return done(v.kind == Value::text ? 1722 : 1426, 0, 0);
        return storeNumberBytes(d, row, bytes);
    }
    case SQLT_DAT: {
        double jd = 0;
        ora::CivilTime t;
        if (v.kind == Value::text) {
            if (!ora::parseDate(v.s, {}, t)) return done(1861, 0, 0);
        } else if (valueNumber(v, jd)) {
            t = ora::fromJulian(jd);
        } else {
            return done(932, 0, 0);
        }
        if (cap < 7) return done(932, 0, 0);
        ora::toDateBytes(t, reinterpret_cast<std::uint8_t*>(base));
        return done(0, 7, 0);
    }
    default: return done(932, 0, 0);
    }
}

// store() for the values a fetch meets most, without a copy of the value: text into a character define, and a
// number into a character, NUMBER or floating define, each exactly as store() writes it, by the define's road.
// -1 for any other value (NULL among them), which then takes store()'s road. `scratch` keeps its room from row to
// row.
int storeDirect(const OCIDefine& d, std::size_t row, const dbserver::ColumnRef& v, std::string& scratch) {
    bool number = v.kind == Value::integer || v.kind == Value::real;
    // A number's text: the integer's digits, or the shortest text that reads back as the same double.
    char digits[40];
    auto numberView = [&]() -> std::string_view {
        if (v.kind == Value::real) return {digits, numberChars(v.r, digits)};
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v.i);
        return {digits, ec == std::errc() ? static_cast<std::size_t>(end - digits) : 0};
    };
    switch (d.road) {
    case StoreRoad::chars:
        if (v.kind == Value::text) return storeChars(d, row, v.s);
        return number ? storeChars(d, row, numberView()) : -1;
    case StoreRoad::codedChars: return v.kind == Value::text ? storeChars(d, row, v.s) : -1;
    case StoreRoad::floating:
        if (!number) return -1;
        return storeFloating(d, row, v.kind == Value::real ? v.r : static_cast<double>(v.i));
    case StoreRoad::number: {
        // An exact decimal the server keeps as its text (a NUMBER with a scale) is read from that text.
        if (v.kind == Value::text)
            return ora::encodeNumber(v.s, scratch) ? storeNumberBytes(d, row, scratch) : defineDone(d, row, 1722, 0, 0);
        if (!number) return -1;
        // A whole number (a double holding one prints as its digits) and a decimal of few places have their
        // bytes without their text, written where the define takes them when it has room for the longest (12
        // bytes, and VARNUM's count): no copy of bytes just written, whose wide read would wait for them.
        std::int64_t whole = 0;
        int places = 0;
        if (v.kind == Value::integer) whole = v.i;
        else if (!wholeDouble(v.r, whole) && !fewPlaces(v.r, whole, places)) {
            if (!ora::encodeNumber(numberView(), scratch)) return defineDone(d, row, 1426, 0, 0);
            return storeNumberBytes(d, row, scratch);
        }
        bool varnum = d.dty == SQLT_VNU;
        if (d.size >= 13) {
            char* base = static_cast<char*>(d.value) + row * static_cast<std::size_t>(d.size);
            std::size_t n = encodeFewPlaces(whole, places, base + (varnum ? 1 : 0));
            if (varnum) base[0] = static_cast<char>(n);
            return defineDone(d, row, 0, n + (varnum ? 1 : 0), 0);
        }
        char bytes[12];
        return storeNumberBytes(d, row, std::string_view(bytes, encodeFewPlaces(whole, places, bytes)));
    }
    default: return -1;
    }
}

using ora::NumberText;

// An element of a NUMBER or VARNUM bind (the latter's bytes led by their count, which must fit the element), of
// `len` bytes at `base`, as a server value: a whole number as an integer, any other as its decimal text in
// `room` (the server keeps every digit a double would lose); 0 or 1722.
int loadNumber(const OCIBind& b, const char* base, std::size_t len, dbserver::ColumnRef& out, NumberText& room) {
    std::string_view bytes(base, len);
    if (b.dty == SQLT_VNU) {
        std::size_t n = b.size > 0 ? static_cast<unsigned char>(base[0]) : 0;
        if (n + 1 > static_cast<std::size_t>(std::max<sb4>(b.size, 0))) return 1722;
        bytes = std::string_view(base + 1, n);
    }
    std::int64_t whole = 0;
    std::string_view decimal;
    switch (ora::readNumber(bytes, whole, room, decimal)) {
    case ora::NumberReading::whole: out = {Value::integer, whole, 0, {}}; return 0;
    case ora::NumberReading::decimal: out = {Value::text, 0, 0, decimal}; return 0;
    case ora::NumberReading::malformed: break;
    }
    return 1722;
}

// Reads row `row` of a bind as a server value that points into the bind's buffer (or, for a number decoded to
// text, into `scratch`), so that the server need not copy it until the row has run; 0 or an Oracle error number.
int loadRef(const OCIBind& b, std::size_t row, dbserver::ColumnRef& out, NumberText& scratch) {
    auto ofText = [&](std::string_view t) { out = {Value::text, 0, 0, t}; };
    auto ofBlob = [&](std::string_view t) { out = {Value::blob, 0, 0, t}; };
    auto ofNull = [&] { out = {}; };
    if (b.atExec) {
        if (b.pieceNull) ofNull();
        else if (b.dty == SQLT_BIN || b.dty == SQLT_LBI) ofBlob(b.pieces);
        else if (b.pieces.empty()) ofNull();
        else ofText(b.pieces);
        return 0;
    }
    const char* base = static_cast<const char*>(b.value) + row * static_cast<std::size_t>(std::max<sb4>(b.size, 0));
    if ((b.ind && b.ind[row] == -1) || !b.value) {
        ofNull();
        return 0;
    }
    // A length never reaches past the element's buffer.
    auto elementSize = static_cast<std::size_t>(std::max<sb4>(b.size, 0));
    std::size_t len = b.alen ? std::min<std::size_t>(b.alen[row], elementSize) : elementSize;
    switch (b.dty) {
    case SQLT_CHR: case SQLT_AFC: case SQLT_LNG:
        if (len) ofText(std::string_view(base, len));
        else ofNull();  // '' is NULL
        return 0;
    case SQLT_STR: {
        std::size_t n = strnlen(base, static_cast<std::size_t>(std::max<sb4>(b.size, 0)));
        if (n) ofText(std::string_view(base, n));
        else ofNull();
        return 0;
    }
    case SQLT_BIN: case SQLT_LBI:
        ofBlob(std::string_view(base, len));
        return 0;
    case SQLT_CLOB: case SQLT_BLOB: {
        // A locator bound as a value: an empty one stores a large object of no bytes (not NULL), a fetched one
        // its content.
        if (elementSize < sizeof(OCILobLocator*)) return 932;
        OCILobLocator* loc = nullptr;
        std::memcpy(&loc, base, sizeof loc);
        if (!as<OCILobLocator>(loc, OCI_DTYPE_LOB) || (!loc->empty && !loc->filled)) return 22275;
        std::string_view content = loc->empty ? std::string_view() : std::string_view(loc->content);
        if (b.dty == SQLT_BLOB) ofBlob(content);
        else ofText(content);
        return 0;
    }
    case SQLT_INT: {
        long long i = 0;
        if (b.size == 1) i = *reinterpret_cast<const signed char*>(base);
        else if (b.size == 2) { short s; std::memcpy(&s, base, 2); i = s; }
        else if (b.size == 4) { int s; std::memcpy(&s, base, 4); i = s; }
        else if (b.size == 8) std::memcpy(&i, base, 8);
        else return 932;
        out = {Value::integer, i, 0, {}};
        return 0;
    }
    case SQLT_UIN: {
        unsigned long long i = 0;
        if (b.size == 1) i = *reinterpret_cast<const unsigned char*>(base);
        else if (b.size == 2) { unsigned short s; std::memcpy(&s, base, 2); i = s; }
        else if (b.size == 4) { unsigned s; std::memcpy(&s, base, 4); i = s; }
        else if (b.size == 8) std::memcpy(&i, base, 8);
        else return 932;
        out = {Value::integer, static_cast<std::int64_t>(i), 0, {}};
        return 0;
    }
    case SQLT_FLT: {
        double d = 0;
        if (b.size == 4) { float f; std::memcpy(&f, base, 4); d = f; }
        else if (b.size == 8) std::memcpy(&d, base, 8);
        else return 932;
        out = {Value::real, 0, d, {}};
        return 0;
    }
    case SQLT_NUM: case SQLT_VNU: return loadNumber(b, base, len, out, scratch);
    case SQLT_DAT: {
        ora::CivilTime t;
        if (b.size < 7 || !ora::fromDateBytes(reinterpret_cast<const std::uint8_t*>(base), t)) return 1858;
        out = {Value::real, 0, ora::toJulian(t), {}};
        return 0;
    }
    default: return 932;
    }
}

// loadRef() with the value's own copy of its bytes.
int load(const OCIBind& b, std::size_t row, Value& out) {
    dbserver::ColumnRef ref;
    NumberText scratch;
    int code = loadRef(b, row, ref, scratch);
    if (code == 0) out = ref.value();
    return code;
}

// The column's type as described: the declared type, else the kind of its current value.
void describeColumn(dbserver::Cursor& c, int col, OCIParam& p) {
    std::string decl = c.columnDeclType(col);
    std::string name = c.columnName(col);
    p.name = ora::displayName(name);
    p.isNull = 1;
    // The row's own id (the engine declares it INTEGER, or nothing) is the server's ROWID.
    if ((decl.empty() || upper(decl) == "INTEGER") && upper(name) == "ROWID") {
        p.dataType = SQLT_RID, p.dataSize = 18;
        return;
    }
    if (decl.empty()) {
        Value v = c.column(col);
        if (v.kind == Value::integer || v.kind == Value::real) p.dataType = SQLT_NUM, p.dataSize = 22;
        else if (v.kind == Value::blob) p.dataType = SQLT_BIN, p.dataSize = 2000;
        else p.dataType = SQLT_CHR, p.dataSize = 4000;
        return;
    }
    ora::ColumnType t = ora::describeType(decl);
    p.dataType = static_cast<ub2>(t.code);
    p.dataSize = static_cast<ub2>(std::min(t.length, 65535));
    p.precision = static_cast<sb2>(t.precision < 0 ? (t.code == SQLT_NUM ? 0 : 0) : t.precision);
    p.scale = static_cast<sb1>(t.scale < 0 ? (t.name == "FLOAT" ? -127 : 0) : t.scale);
}

// Splits "... RETURNING exprs INTO :a, :b" into the text the server runs and the receiving binds, with `returned`
// the text of exprs and `returningAt` where RETURNING starts. Text of any other form is left whole.
void splitReturningInto(const std::string& text, std::string& serverText, std::vector<std::string>& names,
                        std::string& returned, std::size_t& returningAt) {
    serverText = text;
    names.clear();
    returned.clear();
    std::size_t returning = std::string::npos, into = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\'' || c == '"') {
            std::size_t end = text.find(c, i + 1);
            if (end == std::string::npos) return;
            i = end;
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(c)) || (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) ||
                                                                        text[i - 1] == '_' || text[i - 1] == ':')))
            continue;
        std::size_t j = i;
        while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
        std::string word = upper(text.substr(i, j - i));
        if (word == "RETURNING") returning = i;
        else if (word == "INTO" && returning != std::string::npos) into = i;
        i = j - 1;
    }
    if (into == std::string::npos) return;
    std::vector<std::string> found;
    std::size_t p = into + 4;
    for (;;) {
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
        if (p >= text.size() || text[p] != ':') return;
        std::size_t q = ++p;
        while (q < text.size() && (std::isalnum(static_cast<unsigned char>(text[q])) || text[q] == '_')) ++q;
        if (q == p) return;
        found.push_back(upper(text.substr(p, q - p)));
        p = q;
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
        if (p >= text.size()) break;
        if (text[p] != ',') return;
        ++p;
    }
    serverText = text.substr(0, into);
    names = std::move(found);
    returningAt = returning;
    returned = text.substr(returning + 9, into - returning - 9);
}

// Whether a RETURNING list is only the new row's ROWID as text, ROWIDTOCHAR(ROWID) in any case and spacing.
bool returnsRowidOnly(std::string_view returned) {
    std::string compact;
    for (char c : returned)
        if (!std::isspace(static_cast<unsigned char>(c))) compact += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return compact == "ROWIDTOCHAR(ROWID)";
}

bool isIntoTarget(const OCIStmt& st, const OCIBind& b) {
    return !b.name.empty() && std::find(st.intoNames.begin(), st.intoNames.end(), b.name) != st.intoNames.end();
}

// The value of an input callback's bind for one iteration; 0 or an Oracle error number.
int loadFromCallback(OCIBind& b, ub4 iter, Value& out) {
    std::string data;
    bool isNull = false;
    for (int calls = 0;; ++calls) {
        if (calls > 1000000) return 24343;
        dvoid* buf = nullptr;
        ub4 len = 0;
        ub1 piece = OCI_ONE_PIECE;
        dvoid* ind = nullptr;
        if (b.inCallback(b.inContext, &b, iter, 0, &buf, &len, &piece, &ind) != OCI_CONTINUE) return 24343;
        if (ind && *static_cast<sb2*>(ind) == -1) isNull = true;
        if (buf && len) data.append(static_cast<const char*>(buf), len);
        if (piece == OCI_ONE_PIECE || piece == OCI_LAST_PIECE) break;
    }
    if (isNull) {
        out = Value::ofNull();
        return 0;
    }
    OCIBind whole(OCI_HTYPE_BIND, nullptr);
    whole.value = data.data(), whole.size = static_cast<sb4>(data.size()), whole.dty = b.dty;
    return load(whole, 0, out);
}

// Hands one returned value to an INTO bind: through its output callback, or into row `index` of its buffer.
int deliver(OCIBind& b, ub4 iter, ub4 index, const Value& v) {
    OCIDefine target(OCI_HTYPE_DEFINE, nullptr);
    target.dty = b.dty;
    ub2 rlen = 0;
    target.rlen = &rlen;
    if (b.outCallback) {
        dvoid* buf = nullptr;
        ub4* alenp = nullptr;
        ub1 piece = OCI_ONE_PIECE;
        dvoid* ind = nullptr;
        ub2* rcode = nullptr;
        if (b.outCallback(b.outContext, &b, iter, index, &buf, &alenp, &piece, &ind, &rcode) != OCI_CONTINUE || !buf ||
            !alenp)
            return 24343;
        target.value = buf, target.size = static_cast<sb4>(*alenp), target.ind = static_cast<sb2*>(ind), target.rcode = rcode;
        int code = store(target, 0, v, SQLT_CHR);
        *alenp = rlen;
        return code == 1406 ? 0 : code;
    }
    // Row `index` of the bind's own arrays (indicator and length arrays are per row as well).
    if (index >= std::max<ub4>(b.maxElements, 1)) return 1422;
    target.value = b.value, target.size = b.size, target.ind = b.ind, target.rlen = b.alen;
    int code = store(target, index, v, SQLT_CHR);
    return code == 1406 ? 0 : code;
}

sword prepareCursor(OCISvcCtx* svc, OCIStmt* st, OCIError* err) {
    if (!svc->session || !svc->session->session) return fail(err, 1012);
    if (!st->cursor || st->svc != svc) {
        st->cursor = svc->session->session->prepare(st->serverText);
        st->svc = svc;
        st->params.clear();
    }
    return OCI_SUCCESS;
}

// The binds whose values the server's statement reads, each with its parameter number there.
using BoundParams = std::vector<std::pair<OCIBind*, int>>;

sword resolveBinds(OCIStmt* st, BoundParams& out, OCIError* err) {
    out.clear();
    int count = st->cursor->parameterCount();
    for (OCIBind* b : st->binds) {
        if (isIntoTarget(*st, *b)) continue;
        int index = b->name.empty() ? static_cast<int>(b->position) : st->cursor->parameterIndex(b->name);
        // A block's OUT-only bind is not read by what the server runs: it only receives.
        if (index == 0 && st->stmtType == OCI_STMT_BEGIN && !b->name.empty()) continue;
        if (index == 0 || index > count) return fail(err, 1036);
        out.emplace_back(b, index);
    }
    return OCI_SUCCESS;
}

// Gives the server row `row` of each bind's values; false with an Oracle error number in code, or with e.
bool bindRow(OCIStmt* st, const BoundParams& binds, std::size_t row, dbserver::ServerError& e, int& code) {
    Value v;
    for (const auto& [b, index] : binds) {
        if ((code = b->inCallback ? loadFromCallback(*b, static_cast<ub4>(row), v) : load(*b, row, v))) return false;
        if (!st->cursor->bind(index, v, e)) return false;
    }
    return true;
}

// How an array execute reads one bind's rows, decided once per execute call from what the bind is (its type,
// whether it has a buffer, a callback or pieces), which no call can change while the execute runs; each row's
// value, indicator and length are still read from the bind's arrays at that row. `room` holds the row's NUMBER
// text until the row has run.
enum class RowRoad : ub1 {
    chars,    // SQLT_CHR, SQLT_AFC, SQLT_LNG from the buffer: the bytes as text, '' as NULL
    number,   // SQLT_NUM, SQLT_VNU from the buffer
    general,  // loadRef(), or the bind's callback
};

struct RowSource {
    OCIBind* bind = nullptr;
    int index = 0;  // the server's parameter number
    RowRoad road = RowRoad::general;
    NumberText room;
};

std::vector<RowSource> rowSources(const BoundParams& binds) {
    std::vector<RowSource> sources(binds.size());
    for (std::size_t k = 0; k < binds.size(); ++k) {
        auto [b, index] = binds[k];
        RowRoad road = RowRoad::general;
        if (!b->inCallback && !b->atExec && b->value) {
            if (b->dty == SQLT_CHR || b->dty == SQLT_AFC || b->dty == SQLT_LNG) road = RowRoad::chars;
            else if (b->dty == SQLT_NUM || b->dty == SQLT_VNU) road = RowRoad::number;
        }
        sources[k].bind = b, sources[k].index = index, sources[k].road = road;
    }
    return sources;
}

// bindRow() within the server's executeEach, where a value's bytes are handed over where they lie (a decoded
// number's text in its source's room) until the row has run. A callback's value is its own copy.
bool bindRowInPlace(OCIStmt* st, std::vector<RowSource>& sources, std::size_t row, dbserver::ServerError& e,
                    int& code) {
    dbserver::ColumnRef ref;
    Value v;
    for (RowSource& source : sources) {
        const OCIBind& b = *source.bind;
        if (source.road == RowRoad::general) {
            if (b.inCallback) {
                if ((code = loadFromCallback(*source.bind, static_cast<ub4>(row), v))) return false;
                if (!st->cursor->bind(source.index, v, e)) return false;
                continue;
            }
            if ((code = loadRef(b, row, ref, source.room))) return false;
        } else if (b.ind && b.ind[row] == -1) {
            ref = {};
        } else {
            // A length never reaches past the element's buffer.
            auto elementSize = static_cast<std::size_t>(std::max<sb4>(b.size, 0));
            const char* base = static_cast<const char*>(b.value) + row * elementSize;
            std::size_t len = b.alen ? std::min<std::size_t>(b.alen[row], elementSize) : elementSize;
            if (source.road == RowRoad::number) {
                if ((code = loadNumber(b, base, len, ref, source.room))) return false;
            } else if (len) {
                ref = {Value::text, 0, 0, std::string_view(base, len)};
            } else {
                ref = {};  // '' is NULL
            }
        }
        if (!st->cursor->bindRef(source.index, ref, e)) return false;
    }
    return true;
}

sword bindAll(OCIStmt* st, std::size_t row, OCIError* err) {
    BoundParams binds;
    if (sword rc = resolveBinds(st, binds, err); rc != OCI_SUCCESS) return rc;
    dbserver::ServerError e;
    int code = 0;
    if (!bindRow(st, binds, row, e, code)) return code ? fail(err, code) : fail(err, e);
    return OCI_SUCCESS;
}

void describeAll(OCIStmt* st) {
    st->params.clear();
    for (int c = 0; c < st->cursor->columnCount(); ++c) {
        auto p = std::make_unique<OCIParam>(OCI_DTYPE_PARAM, nullptr);
        describeColumn(*st->cursor, c, *p);
        st->params.push_back(std::move(p));
    }
}

// Fills the locator of row `row` of a large-object define from the current row; 0 or an Oracle error number.
int storeLocator(OCIStmt& st, const OCIDefine& d, std::size_t row, int col) {
    if (static_cast<std::size_t>(std::max<sb4>(d.size, 0)) < sizeof(OCILobLocator*)) return 932;
    OCILobLocator* loc = nullptr;
    std::memcpy(&loc, static_cast<char*>(d.value) + row * static_cast<std::size_t>(d.size), sizeof loc);
    if (!as<OCILobLocator>(loc, d.dty == SQLT_BFILEE ? OCI_DTYPE_FILE : OCI_DTYPE_LOB)) return 22275;
    Value v = st.cursor->column(col);
    if (d.ind) d.ind[row] = v.isNull() ? -1 : 0;
    if (d.rcode) d.rcode[row] = 0;
    if (d.dty == SQLT_BFILEE) {
        // A file locator: the value names the file; a locator that held an open file lets it go.
        std::string directory, file;
        if (!v.isNull() && (v.kind != Value::text || !ora::splitBfile(v.s, directory, file))) return 932;
        loc->closeFile();
        loc->filled = !v.isNull();
        loc->binary = true;
        loc->content = v.isNull() ? std::string() : v.s;
        loc->rowid = 0;
        return 0;
    }
    loc->filled = !v.isNull();
    loc->empty = false;
    loc->binary = d.dty == SQLT_BLOB;
    loc->content = v.kind == Value::text || v.kind == Value::blob ? v.s : v.asText();
    loc->schema.clear(), loc->table.clear(), loc->column.clear();
    loc->rowid = st.cursor->currentRowId();
    if (!st.cursor->columnSource(col, loc->schema, loc->table, loc->column)) loc->rowid = 0;
    return 0;
}

// Stores the current row from column `from` on into row `row` of the defines. Returns OCI_SUCCESS, OCI_NEED_DATA
// when a piecewise define takes over (the transfer is set up on the statement), or OCI_ERROR; *truncated is set
// when a value was cut.
sword storeRow(OCIStmt* st, OCIError* err, ub4 row, std::size_t from, bool* truncated) {
    dbserver::Cursor& cursor = *st->cursor;
    for (std::size_t c = from; c < st->defines.size(); ++c) {
        OCIDefine* d = st->defines[c];
        if (!d) continue;
        if (d->road == StoreRoad::pieces) {
            Value v = cursor.column(static_cast<int>(c));
            if (v.isNull()) {
                if (d->ind) d->ind[0] = -1;
                continue;
            }
            if (d->ind) d->ind[0] = 0;
            st->pieceHandle = d;
            st->pieceData = v.kind == Value::text || v.kind == Value::blob ? v.s : valueText(v, d->columnType);
            st->pieceDone = 0;
            st->resumeColumn = static_cast<int>(c);
            d->pieceBuf = nullptr, d->pieceLen = nullptr;
            return OCI_NEED_DATA;
        }
        if (d->road == StoreRoad::locator) {
            if (int code = storeLocator(*st, *d, row, static_cast<int>(c))) return fail(err, code);
            continue;
        }
        dbserver::ColumnRef v = cursor.columnRef(static_cast<int>(c));
        int code = storeDirect(*d, row, v, st->numberBytes);
        if (code < 0) code = store(*d, row, v.value(), d->columnType);
        if (code == 1406) *truncated = true;
        else if (code) return fail(err, code);
    }
    return OCI_SUCCESS;
}

// The road of a define's values, from its type and the described type of its column.
StoreRoad roadOf(const OCIDefine& d) {
    if (d.dynamic) return StoreRoad::pieces;
    switch (d.dty) {
    case SQLT_CLOB: case SQLT_BLOB: case SQLT_BFILEE: return StoreRoad::locator;
    case SQLT_CHR: case SQLT_AFC: case SQLT_LNG: case SQLT_RID: case SQLT_STR:
        return d.columnType == SQLT_DAT || d.columnType == SQLT_RID ? StoreRoad::codedChars : StoreRoad::chars;
    case SQLT_FLT: return StoreRoad::floating;
    case SQLT_NUM: case SQLT_VNU: return StoreRoad::number;
    default: return StoreRoad::other;
    }
}

// Fetches up to n rows into the defines (one when a define is piecewise); sets *got. Returns OCI_SUCCESS,
// OCI_NO_DATA at the end, OCI_NEED_DATA for a piece, OCI_ERROR, or OCI_SUCCESS_WITH_INFO when a value was
// truncated (error 1406 on the error handle).
sword fetchRows(OCIStmt* st, OCIError* err, ub4 n, ub4* got) {
    *got = 0;
    bool truncated = false;
    // What each define's column is described as, and so the road of its values, read once for the rows of this
    // call: a define may change between calls.
    bool piecewise = false;
    for (std::size_t c = 0; c < st->defines.size(); ++c) {
        OCIDefine* d = st->defines[c];
        if (!d) continue;
        d->columnType = c < st->params.size() ? st->params[c]->dataType : SQLT_CHR;
        d->road = roadOf(*d);
        piecewise = piecewise || d->road == StoreRoad::pieces;
    }
    if (piecewise) n = std::min<ub4>(n, 1);
    std::size_t from = 0;
    if (st->resumeColumn >= 0) {
        // Hand out the next piece of the value in progress into the buffer just given.
        auto* d = static_cast<OCIDefine*>(st->pieceHandle);
        if (!d->pieceBuf || !d->pieceLen) return fail(err, 24345);
        std::size_t chunk = std::min<std::size_t>(*d->pieceLen, st->pieceData.size() - st->pieceDone);
        std::memcpy(d->pieceBuf, st->pieceData.data() + st->pieceDone, chunk);
        *d->pieceLen = static_cast<ub4>(chunk);
        st->pieceDone += chunk;
        d->pieceBuf = nullptr;
        if (st->pieceDone < st->pieceData.size()) return OCI_NEED_DATA;
        from = static_cast<std::size_t>(st->resumeColumn) + 1;
        st->resumeColumn = -1, st->pieceHandle = nullptr, st->pieceData.clear();
        sword rc = storeRow(st, err, 0, from, &truncated);
        if (rc != OCI_SUCCESS) return rc;
        *got = 1;
        ++st->rowCount;
        if (!truncated) return OCI_SUCCESS;
        if (err) err->set(1406);
        return OCI_SUCCESS_WITH_INFO;
    }
    for (ub4 r = 0; r < n; ++r) {
        dbserver::ServerError e;
        if (!st->cursor->fetch(e)) {
            if (e) return fail(err, e);
            return OCI_NO_DATA;
        }
        sword rc = storeRow(st, err, r, 0, &truncated);
        if (rc != OCI_SUCCESS) return rc;
        ++*got;
        ++st->rowCount;
    }
    if (truncated) {
        if (err) err->set(1406);
        return OCI_SUCCESS_WITH_INFO;
    }
    return OCI_SUCCESS;
}

// Binds given at execute: takes the piece just given, then asks for the next one. OCI_SUCCESS once every such
// bind is complete.
sword collectPieces(OCIStmt* st, OCIError* err) {
    if (auto* b = static_cast<OCIBind*>(st->pieceHandle); b && st->pieceGiven) {
        st->pieceGiven = false;
        if (b->piece == OCI_LAST_PIECE || b->piece == OCI_ONE_PIECE) b->complete = true, st->pieceHandle = nullptr;
    }
    if (st->pieceHandle) return OCI_NEED_DATA;
    for (OCIBind* b : st->binds)
        if (b->atExec && !b->complete && !b->inCallback && !isIntoTarget(*st, *b)) {
            st->pieceHandle = b;
            return OCI_NEED_DATA;
        }
    return OCI_SUCCESS;
}

void resetPieces(OCIStmt* st) {
    for (OCIBind* b : st->binds) b->complete = false, b->pieces.clear(), b->pieceNull = false;
    if (st->pieceHandle && st->pieceHandle->type == OCI_HTYPE_BIND) st->pieceHandle = nullptr;
    st->pieceGiven = false;
}

}  // namespace

extern "C" {

sword OCIInitialize(ub4, dvoid*, dvoid* (*)(dvoid*, size_t), dvoid* (*)(dvoid*, dvoid*, size_t),
                    void (*)(dvoid*, dvoid*)) {
    return OCI_SUCCESS;
}

sword OCIEnvInit(OCIEnv** envp, ub4, size_t, dvoid**) {
    if (!envp) return OCI_INVALID_HANDLE;
    *envp = new (std::nothrow) OCIEnv();
    return *envp ? OCI_SUCCESS : OCI_ERROR;
}

sword OCIHandleAlloc(const dvoid* parenth, dvoid** hndlpp, ub4 type, size_t, dvoid**) {
    auto* parent = static_cast<OciHandle*>(const_cast<dvoid*>(parenth));
    if (!parent || !hndlpp) return OCI_INVALID_HANDLE;
    OciHandle* h = nullptr;
    switch (type) {
    case OCI_HTYPE_ERROR: h = new OCIError(type, parent); break;
    case OCI_HTYPE_SVCCTX: h = new OCISvcCtx(type, parent); break;
    case OCI_HTYPE_STMT: h = new OCIStmt(type, parent); break;
    case OCI_HTYPE_SERVER: h = new OCIServer(type, parent); break;
    case OCI_HTYPE_SESSION: h = new OCISession(type, parent); break;
    case OCI_HTYPE_TRANS: h = new OCITrans(type, parent); break;
    case OCI_HTYPE_DESCRIBE: h = new OCIDescribe(type, parent); break;
    default: return OCI_INVALID_HANDLE;
    }
    *hndlpp = h;
    return OCI_SUCCESS;
}

sword OCIHandleFree(dvoid* hndlp, ub4 type) {
    auto* h = static_cast<OciHandle*>(hndlp);
    if (!h || h->type != type) return OCI_INVALID_HANDLE;
    // Handles that point at this one stop doing so.
    if (type == OCI_HTYPE_SERVER || type == OCI_HTYPE_SESSION || type == OCI_HTYPE_TRANS) {
        OciHandle* root = h;
        while (root->parent) root = root->parent;
        for (OciHandle* c : root->children)
            if (c->type == OCI_HTYPE_SVCCTX) {
                auto* s = static_cast<OCISvcCtx*>(c);
                if (s->server == h) s->server = nullptr;
                if (s->session == h) s->session = nullptr;
                if (s->trans == h) s->trans = nullptr;
            }
    }
    if (type == OCI_HTYPE_SVCCTX) {
        // Statements executed through this context lose their cursors and forget it.
        OciHandle* root = h;
        while (root->parent) root = root->parent;
        for (OciHandle* c : root->children)
            if (c->type == OCI_HTYPE_STMT && static_cast<OCIStmt*>(c)->svc == h) {
                static_cast<OCIStmt*>(c)->cursor.reset();
                static_cast<OCIStmt*>(c)->svc = nullptr;
            }
    }
    if (type == OCI_HTYPE_SESSION) {
        // Statements compiled on this session go with it.
        OciHandle* root = h;
        while (root->parent) root = root->parent;
        for (OciHandle* c : root->children)
            if (c->type == OCI_HTYPE_STMT) {
                auto* st = static_cast<OCIStmt*>(c);
                if (st->svc && st->svc->session == nullptr) st->cursor.reset(), st->svc = nullptr;
            }
    }
    delete h;
    return OCI_SUCCESS;
}

sword OCIAttrSet(dvoid* target, ub4 type, dvoid* attr, ub4 size, ub4 attrtype, OCIError* err) {
    if (auto* svc = as<OCISvcCtx>(target, OCI_HTYPE_SVCCTX); svc && type == OCI_HTYPE_SVCCTX) {
        switch (attrtype) {
        case OCI_ATTR_SERVER: svc->server = as<OCIServer>(attr, OCI_HTYPE_SERVER); return svc->server ? 0 : OCI_INVALID_HANDLE;
        case OCI_ATTR_SESSION: svc->session = as<OCISession>(attr, OCI_HTYPE_SESSION); return svc->session ? 0 : OCI_INVALID_HANDLE;
        case OCI_ATTR_TRANS: svc->trans = as<OCITrans>(attr, OCI_HTYPE_TRANS); return svc->trans ? 0 : OCI_INVALID_HANDLE;
        case OCI_ATTR_CALL_TIMEOUT:
            if (!attr) return OCI_ERROR;
            svc->callTimeoutMs = *static_cast<const ub4*>(attr);
            return OCI_SUCCESS;
        }
    } else if (auto* s = as<OCISession>(target, OCI_HTYPE_SESSION); s && type == OCI_HTYPE_SESSION) {
        const char* text = static_cast<const char*>(attr);
        std::string value = text ? std::string(text, size) : std::string();
        if (attrtype == OCI_ATTR_USERNAME) {
            s->user = value;
            return OCI_SUCCESS;
        }
        if (attrtype == OCI_ATTR_PASSWORD) {
            std::fill(s->password.begin(), s->password.end(), '\0');
            s->password = value;
            std::fill(value.begin(), value.end(), '\0');
            return OCI_SUCCESS;
        }
    } else if (auto* srv = as<OCIServer>(target, OCI_HTYPE_SERVER); srv && type == OCI_HTYPE_SERVER) {
        if (attrtype == OCI_ATTR_NONBLOCKING_MODE) {
            ub4 v = 0;
            if (attr && size >= 4) std::memcpy(&v, attr, 4);
            else if (attr) v = *static_cast<ub1*>(attr);
            srv->nonBlocking = v != 0;
            srv->busyLeft = -1;
            return OCI_SUCCESS;
        }
    } else if (auto* loc = as<OCILobLocator>(target, OCI_DTYPE_LOB); loc && type == OCI_DTYPE_LOB) {
        if (attrtype == OCI_ATTR_LOBEMPTY) {
            loc->empty = true, loc->filled = false;
            loc->content.clear();
            loc->schema.clear(), loc->table.clear(), loc->column.clear();
            loc->rowid = 0;
            return OCI_SUCCESS;
        }
    } else if (!static_cast<OciHandle*>(target) || static_cast<OciHandle*>(target)->type != type) {
        return OCI_INVALID_HANDLE;
    }
    return fail(err, 24315);  // illegal attribute type
}

sword OCIAttrGet(const dvoid* target, ub4 type, dvoid* attr, ub4* sizep, ub4 attrtype, OCIError* err) {
    if (!attr) return fail(err, 24315);
    if (auto* st = as<OCIStmt>(target, OCI_HTYPE_STMT); st && type == OCI_HTYPE_STMT) {
        switch (attrtype) {
        case OCI_ATTR_ROW_COUNT: {
            std::memcpy(attr, &st->rowCount, 4);
            return OCI_SUCCESS;
        }
        case OCI_ATTR_PARAM_COUNT: {
            ub4 n = static_cast<ub4>(st->params.size());
            std::memcpy(attr, &n, 4);
            return OCI_SUCCESS;
        }
        case OCI_ATTR_STMT_TYPE: std::memcpy(attr, &st->stmtType, 2); return OCI_SUCCESS;
        }
    } else if (auto* d = as<OCIDescribe>(target, OCI_HTYPE_DESCRIBE); d && type == OCI_HTYPE_DESCRIBE) {
        if (attrtype == OCI_ATTR_PARAM && d->object) {
            *static_cast<OCIParam**>(attr) = d->object.get();
            return OCI_SUCCESS;
        }
    } else if (auto* p = as<OCIParam>(target, OCI_DTYPE_PARAM); p && type == OCI_DTYPE_PARAM) {
        if (auto* owner = p->parent ? as<OCIDescribe>(p->parent, OCI_HTYPE_DESCRIBE) : nullptr; owner && p == owner->object.get()) {
            switch (attrtype) {
            case OCI_ATTR_PTYPE: *static_cast<ub1*>(attr) = owner->ptype; return OCI_SUCCESS;
            case OCI_ATTR_NUM_COLS: {
                ub2 n = static_cast<ub2>(owner->columns.size());
                std::memcpy(attr, &n, 2);
                return OCI_SUCCESS;
            }
            case OCI_ATTR_LIST_COLUMNS:
            case OCI_ATTR_LIST_ARGUMENTS: *static_cast<OCIParam**>(attr) = owner->columnList.get(); return OCI_SUCCESS;
            case OCI_ATTR_NUM_PARAMS: {
                ub2 n = static_cast<ub2>(owner->columns.size());
                std::memcpy(attr, &n, 2);
                return OCI_SUCCESS;
            }
            }
        }
        switch (attrtype) {
        case OCI_ATTR_DATA_TYPE: std::memcpy(attr, &p->dataType, 2); return OCI_SUCCESS;
        case OCI_ATTR_DATA_SIZE: std::memcpy(attr, &p->dataSize, 2); return OCI_SUCCESS;
        case OCI_ATTR_PRECISION: std::memcpy(attr, &p->precision, 2); return OCI_SUCCESS;
        case OCI_ATTR_SCALE: std::memcpy(attr, &p->scale, 1); return OCI_SUCCESS;
        case OCI_ATTR_IS_NULL: std::memcpy(attr, &p->isNull, 1); return OCI_SUCCESS;
        case OCI_ATTR_IOMODE: std::memcpy(attr, &p->ioMode, 1); return OCI_SUCCESS;
        case OCI_ATTR_RADIX: std::memcpy(attr, &p->radix, 1); return OCI_SUCCESS;
        case OCI_ATTR_NAME:
            *static_cast<const char**>(attr) = p->name.c_str();
            if (sizep) *sizep = static_cast<ub4>(p->name.size());
            return OCI_SUCCESS;
        }
    } else if (auto* e = as<OCIError>(target, OCI_HTYPE_ERROR); e && type == OCI_HTYPE_ERROR) {
        if (attrtype == OCI_ATTR_DML_ROW_OFFSET) {
            std::memcpy(attr, &e->dmlRowOffset, 4);
            return OCI_SUCCESS;
        }
    } else if (auto* srv = as<OCIServer>(target, OCI_HTYPE_SERVER); srv && type == OCI_HTYPE_SERVER) {
        if (attrtype == OCI_ATTR_NONBLOCKING_MODE) {
            *static_cast<ub1*>(attr) = srv->nonBlocking ? 1 : 0;
            return OCI_SUCCESS;
        }
    } else if (!static_cast<const OciHandle*>(target) || static_cast<const OciHandle*>(target)->type != type) {
        return OCI_INVALID_HANDLE;
    }
    return fail(err, 24315);
}

sword OCIServerAttach(OCIServer* srv, OCIError* err, const OraText* dblink, sb4 len, ub4) {
    if (!as<OCIServer>(srv, OCI_HTYPE_SERVER) || !as<OCIError>(err, OCI_HTYPE_ERROR)) return OCI_INVALID_HANDLE;
    std::string name = dblink ? std::string(reinterpret_cast<const char*>(dblink), static_cast<std::size_t>(std::max(len, 0)))
                              : std::string();
    if (name.empty()) name = "DEFAULT";
    dbserver::ServerError e;
    auto server = dbserver::Server::attach(name, e);
    if (!server) return fail(err, e);
    srv->server = server;
    srv->busyAnswers = std::atoi(server->setting("nonblocking_answers").c_str());
    srv->busyLeft = -1;
    sword rc = enter(srv, "OCIServerAttach", err);
    if (rc != OCI_SUCCESS) srv->server.reset();
    return rc;
}

sword OCIServerDetach(OCIServer* srv, OCIError* err, ub4) {
    if (!as<OCIServer>(srv, OCI_HTYPE_SERVER)) return OCI_INVALID_HANDLE;
    if (!srv->server) return fail(err, 3114);
    dbserver::ServerError ignored;  // detaching cannot fail: the link is dropped either way
    srv->server->hit("OCIServerDetach", ignored);
    srv->server.reset();
    return OCI_SUCCESS;
}

sword OCISessionBegin(OCISvcCtx* svc, OCIError* err, OCISession* usr, ub4, ub4) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX) || !as<OCISession>(usr, OCI_HTYPE_SESSION)) return OCI_INVALID_HANDLE;
    if (!svc->server || !svc->server->server) return fail(err, 3114);
    if (sword rc = enter(svc->server, "OCISessionBegin", err); rc != OCI_SUCCESS) return rc;
    dbserver::ServerError e;
    auto s = svc->server->server->logon(usr->user, usr->password, e);
    if (!s) return fail(err, e);
    usr->session = std::move(s);
    return OCI_SUCCESS;
}

sword OCISessionEnd(OCISvcCtx* svc, OCIError* err, OCISession* usr, ub4) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX)) return OCI_INVALID_HANDLE;
    OCISession* s = usr ? as<OCISession>(usr, OCI_HTYPE_SESSION) : svc->session;
    if (!s || !s->session) return fail(err, 1012);
    // Statements of the session are released before it ends (an open transaction is rolled back).
    OciHandle* root = svc;
    while (root->parent) root = root->parent;
    for (OciHandle* c : root->children)
        if (c->type == OCI_HTYPE_STMT && static_cast<OCIStmt*>(c)->svc == svc) {
            static_cast<OCIStmt*>(c)->cursor.reset();
            static_cast<OCIStmt*>(c)->svc = nullptr;
        }
    s->session.reset();
    return OCI_SUCCESS;
}

sword OCIServerVersion(dvoid* h, OCIError* err, OraText* buf, ub4 bufsz, ub1 htype) {
    OCIServer* srv = nullptr;
    if (htype == OCI_HTYPE_SVCCTX) {
        auto* svc = as<OCISvcCtx>(h, OCI_HTYPE_SVCCTX);
        if (!svc) return OCI_INVALID_HANDLE;
        srv = svc->server;
    } else if (htype == OCI_HTYPE_SERVER) {
        srv = as<OCIServer>(h, OCI_HTYPE_SERVER);
        if (!srv) return OCI_INVALID_HANDLE;
    } else {
        return OCI_INVALID_HANDLE;
    }
    if (sword rc = enter(srv, "OCIServerVersion", err); rc != OCI_SUCCESS) return rc;
    if (!buf || bufsz == 0) return fail(err, 24315);
    std::string banner = srv->server->banner();
    std::size_t n = std::min<std::size_t>(banner.size(), bufsz - 1);
    std::memcpy(buf, banner.data(), n);
    buf[n] = '\0';
    return OCI_SUCCESS;
}

sword OCITransStart(OCISvcCtx* svc, OCIError* err, unsigned, ub4 flags) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX)) return OCI_INVALID_HANDLE;
    if (sword rc = enter(svc->server, "OCITransStart", err); rc != OCI_SUCCESS) return rc;
    if (!svc->session || !svc->session->session) return fail(err, 1012);
    if (svc->trans) svc->trans->flags = flags;
    return OCI_SUCCESS;
}

sword OCITransCommit(OCISvcCtx* svc, OCIError* err, ub4) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX)) return OCI_INVALID_HANDLE;
    if (sword rc = enter(svc->server, "OCITransCommit", err); rc != OCI_SUCCESS) return rc;
    if (!svc->session || !svc->session->session) return fail(err, 1012);
    dbserver::ServerError e;
    return svc->session->session->commit(e) ? OCI_SUCCESS : fail(err, e);
}

sword OCITransRollback(OCISvcCtx* svc, OCIError* err, ub4) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX)) return OCI_INVALID_HANDLE;
    if (sword rc = enter(svc->server, "OCITransRollback", err); rc != OCI_SUCCESS) return rc;
    if (!svc->session || !svc->session->session) return fail(err, 1012);
    dbserver::ServerError e;
    return svc->session->session->rollback(e) ? OCI_SUCCESS : fail(err, e);
}

sword OCIErrorGet(dvoid* h, ub4 recordno, OraText*, sb4* errcodep, OraText* bufp, ub4 bufsiz, ub4 type) {
    auto* e = as<OCIError>(h, OCI_HTYPE_ERROR);
    if (!e || type != OCI_HTYPE_ERROR) return OCI_INVALID_HANDLE;
    if (recordno != 1 || e->code == 0) return OCI_NO_DATA;
    if (errcodep) *errcodep = e->code;
    if (bufp && bufsiz > 0) {
        std::size_t n = std::min<std::size_t>(e->text.size(), bufsiz - 1);
        std::memcpy(bufp, e->text.data(), n);
        bufp[n] = '\0';
    }
    return OCI_SUCCESS;
}

sword OCIStmtPrepare(OCIStmt* st, OCIError* err, const OraText* text, ub4 len, ub4, ub4) {
    if (!as<OCIStmt>(st, OCI_HTYPE_STMT)) return OCI_INVALID_HANDLE;
    if (!text) return fail(err, 900);
    st->text.assign(reinterpret_cast<const char*>(text), len);
    st->stmtType = statementType(st->text);
    std::string returned;
    std::size_t returningAt = 0;
    splitReturningInto(st->text, st->serverText, st->intoNames, returned, returningAt);
    // An INSERT's new ROWID is the engine's row id of the row it inserted: the server needs no RETURNING step
    // for it, which would hold each row back in a result of its own.
    st->rowidInto = st->stmtType == OCI_STMT_INSERT && st->intoNames.size() == 1 && returnsRowidOnly(returned);
    if (st->rowidInto) st->serverText = st->text.substr(0, returningAt);
    st->cursor.reset();
    st->svc = nullptr;
    st->params.clear();
    st->rowCount = 0;
    st->executedQuery = false;
    for (OCIBind* b : st->binds) delete b;
    st->binds.clear();
    st->pieceHandle = nullptr;
    st->resumeColumn = -1;
    st->pieceData.clear();
    st->pieceGiven = false;
    return OCI_SUCCESS;
}

namespace {

// Opens a cursor variable that a block returned: `query` (its text, with the block's binds in it) is prepared
// on the statement handle bound as the cursor, given the block's bind values of row `row`, and executed, so that
// the caller defines and fetches its rows.
sword openCursorVariable(OCISvcCtx* svc, OCIStmt* block, OCIBind& b, ub4 row, const Value& query, OCIError* err) {
    OCIStmt* child = nullptr;
    if (!b.value || b.size < static_cast<sb4>(sizeof child)) return fail(err, 932);
    std::memcpy(&child, b.value, sizeof child);
    if (!as<OCIStmt>(child, OCI_HTYPE_STMT) || child == block) return OCI_INVALID_HANDLE;
    if (query.isNull()) {
        if (b.ind) b.ind[0] = -1;
        return OCI_SUCCESS;
    }
    std::string text = query.asText();
    if (sword rc = OCIStmtPrepare(child, err, reinterpret_cast<const OraText*>(text.data()),
                                  static_cast<ub4>(text.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
        rc != OCI_SUCCESS)
        return rc;
    if (sword rc = prepareCursor(svc, child, err); rc != OCI_SUCCESS) return rc;
    for (OCIBind* x : block->binds) {
        if (x->name.empty() || x->dty == SQLT_RSET || x->dty == SQLT_CUR) continue;
        if (child->cursor->parameterIndex(x->name) == 0) continue;
        auto* copy = new OCIBind(OCI_HTYPE_BIND, child);
        copy->name = x->name;
        copy->dty = x->dty;
        copy->size = x->size;
        copy->value = x->value ? static_cast<char*>(x->value) + static_cast<std::size_t>(row) * static_cast<std::size_t>(std::max<sb4>(x->size, 0)) : nullptr;
        copy->ind = x->ind ? x->ind + row : nullptr;
        copy->alen = x->alen ? x->alen + row : nullptr;
        copy->inContext = x->inContext, copy->inCallback = x->inCallback;
        child->binds.push_back(copy);
    }
    if (sword rc = OCIStmtExecute(svc, child, err, 0, 0, nullptr, nullptr, OCI_DEFAULT); rc != OCI_SUCCESS) return rc;
    if (b.ind) b.ind[0] = 0;
    return OCI_SUCCESS;
}

}  // namespace

namespace {

// A statement that returns nothing run for iterations rowoff .. rowoff + iters - 1 of its binds, all within one
// call of the server. At the first iteration that fails the call stops with its error, and the error handle's
// OCI_ATTR_DML_ROW_OFFSET names it: the iterations before it stay done, OCI_ATTR_ROW_COUNT counts their rows.
// An INSERT returning its ROWID gets that of the last row it inserted.
sword executeIterations(OCISvcCtx* svc, OCIStmt* st, OCIError* err, ub4 iters, ub4 rowoff, ub4 mode) {
    BoundParams binds;
    if (sword rc = resolveBinds(st, binds, err); rc != OCI_SUCCESS) return rc;
    dbserver::ServerError e;
    int code = 0;
    std::int64_t rowid = 0, rowsBefore = 0;
    bool inserted = false;
    std::size_t done = 0;
    std::vector<RowSource> sources = rowSources(binds);
    bool ok = st->cursor->executeEach(
        iters,
        [&](std::size_t n, dbserver::ServerError& bindErr) {
            return bindRowInPlace(st, sources, rowoff + n, bindErr, code);
        },
        [&](std::size_t) {
            if (!st->rowidInto || st->cursor->rowCount() == rowsBefore) return;
            rowsBefore = st->cursor->rowCount();
            rowid = st->cursor->lastInsertRowid();
            inserted = true;
        },
        done, e);
    st->rowCount = static_cast<ub4>(st->cursor->rowCount());
    if (inserted)
        for (OCIBind* b : st->binds)
            if (isIntoTarget(*st, *b))
                if (int c = deliver(*b, rowoff + static_cast<ub4>(done) - 1, 0, Value::ofText(ora::rowidText(rowid))))
                    return fail(err, c);
    if (!ok) {
        if (err) err->dmlRowOffset = rowoff + static_cast<ub4>(done);
        return code ? fail(err, code) : fail(err, e);
    }
    if ((mode & OCI_COMMIT_ON_SUCCESS) && !svc->session->session->commit(e)) return fail(err, e);
    return OCI_SUCCESS;
}

}  // namespace

sword OCIStmtExecute(OCISvcCtx* svc, OCIStmt* st, OCIError* err, ub4 iters, ub4 rowoff, const OCISnapshot*,
                     OCISnapshot*, ub4 mode) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX) || !as<OCIStmt>(st, OCI_HTYPE_STMT)) return OCI_INVALID_HANDLE;
    if (sword rc = enter(svc->server, "OCIStmtExecute", err); rc != OCI_SUCCESS) return rc;
    if (sword rc = prepareCursor(svc, st, err); rc != OCI_SUCCESS) return rc;
    // the server's limit is whole seconds: a part of one counts as one
    if (svc->session && svc->session->session)
        dbserver::setStatementTimeout(*svc->session->session, static_cast<int>((svc->callTimeoutMs + 999ULL) / 1000));
    dbserver::ServerError e;
    if (!st->cursor->compile(e)) return fail(err, e);
    if (sword rc = collectPieces(st, err); rc != OCI_SUCCESS) return rc;
    struct PieceReset {
        OCIStmt* st;
        ~PieceReset() { resetPieces(st); }
    } pieceReset{st};
    st->resumeColumn = -1;
    st->pieceData.clear();
    bool block = st->stmtType == OCI_STMT_BEGIN;
    bool query = st->cursor->isQuery() && st->intoNames.empty() && !block;
    st->rowCount = 0;
    st->executedQuery = query;
    if (query) {
        if (sword rc = bindAll(st, 0, err); rc != OCI_SUCCESS) return rc;
        if (!st->cursor->execute(e)) return fail(err, e);
        describeAll(st);
        if (mode & OCI_DESCRIBE_ONLY) {
            // Described, not left running: an open query would keep the session's view of the data as it was
            // until the statement ran or ended.
            st->cursor->reset();
            return OCI_SUCCESS;
        }
        if (iters == 0) return OCI_SUCCESS;
        ub4 got = 0;
        sword rc = fetchRows(st, err, iters, &got);
        return rc == OCI_NO_DATA && got > 0 ? OCI_SUCCESS : rc;
    }
    if (mode & OCI_DESCRIBE_ONLY) {
        st->params.clear();
        return OCI_SUCCESS;
    }
    if (iters == 0) return fail(err, 24333);  // zero iteration count
    if (!block && (st->intoNames.empty() || st->rowidInto)) return executeIterations(svc, st, err, iters, rowoff, mode);
    BoundParams binds;
    if (sword rc = resolveBinds(st, binds, err); rc != OCI_SUCCESS) return rc;
    std::int64_t total = 0;
    for (ub4 i = rowoff; i < rowoff + iters; ++i) {
        int code = 0;
        if (!bindRow(st, binds, i, e, code)) return code ? fail(err, code) : fail(err, e);
        if (!st->cursor->execute(e)) return fail(err, e);
        if (!st->intoNames.empty()) {
            // What RETURNING gives goes to the INTO binds, one returned row after the other.
            ub4 index = 0;
            while (st->cursor->fetch(e)) {
                for (std::size_t j = 0; j < st->intoNames.size() && static_cast<int>(j) < st->cursor->columnCount(); ++j)
                    for (OCIBind* b : st->binds)
                        if (b->name == st->intoNames[j])
                            if (int code = deliver(*b, i, index, st->cursor->column(static_cast<int>(j))))
                                return fail(err, code);
                ++index;
            }
            if (e) return fail(err, e);
        } else if (block && st->cursor->isQuery()) {
            // A procedure's OUT values come as one row whose columns are named after the receiving binds.
            if (!st->cursor->fetch(e)) return e ? fail(err, e) : fail(err, 1403);
            for (int j = 0; j < st->cursor->columnCount(); ++j) {
                std::string name = upper(st->cursor->columnName(j));
                for (OCIBind* b : st->binds)
                    if (b->name == name) {
                        if (b->dty == SQLT_RSET || b->dty == SQLT_CUR) {
                            // A cursor variable: the query it was opened for runs on the bound statement.
                            if (sword rc = openCursorVariable(svc, st, *b, i, st->cursor->column(j), err);
                                rc != OCI_SUCCESS)
                                return rc;
                            continue;
                        }
                        if (int code = deliver(*b, i, 0, st->cursor->column(j))) return fail(err, code);
                    }
            }
            total += 1;
            continue;
        }
        total += st->cursor->rowCount();
    }
    st->rowCount = static_cast<ub4>(total);
    if ((mode & OCI_COMMIT_ON_SUCCESS) && !svc->session->session->commit(e)) return fail(err, e);
    return OCI_SUCCESS;
}

sword OCIStmtFetch(OCIStmt* st, OCIError* err, ub4 nrows, ub2, ub4) {
    if (!as<OCIStmt>(st, OCI_HTYPE_STMT)) return OCI_INVALID_HANDLE;
    if (!st->cursor || !st->executedQuery || !st->svc) return fail(err, 1002);  // fetch out of sequence
    if (sword rc = enter(st->svc->server, "OCIStmtFetch", err); rc != OCI_SUCCESS) return rc;
    ub4 got = 0;
    return fetchRows(st, err, nrows, &got);
}

sword OCIParamGet(const dvoid* h, ub4 htype, OCIError* err, dvoid** parmdpp, ub4 pos) {
    if (auto* list = as<OCIParam>(h, OCI_DTYPE_PARAM); list && htype == OCI_DTYPE_PARAM && parmdpp) {
        auto* d = list->parent ? as<OCIDescribe>(list->parent, OCI_HTYPE_DESCRIBE) : nullptr;
        if (!d || list != d->columnList.get()) return OCI_INVALID_HANDLE;
        if (pos < 1 || pos > d->columns.size()) return fail(err, 24334);
        *parmdpp = d->columns[pos - 1].get();
        return OCI_SUCCESS;
    }
    auto* st = as<OCIStmt>(h, OCI_HTYPE_STMT);
    if (!st || htype != OCI_HTYPE_STMT || !parmdpp) return OCI_INVALID_HANDLE;
    if (pos < 1 || pos > st->params.size()) return fail(err, 24334);
    *parmdpp = st->params[pos - 1].get();
    return OCI_SUCCESS;
}

sword OCIDefineByPos(OCIStmt* st, OCIDefine** defnpp, OCIError* err, ub4 position, dvoid* valuep, sb4 value_sz,
                     ub2 dty, dvoid* indp, ub2* rlenp, ub2* rcodep, ub4 mode) {
    if (!as<OCIStmt>(st, OCI_HTYPE_STMT) || !defnpp) return OCI_INVALID_HANDLE;
    if (position < 1 || position > 1000) return fail(err, 1007);
    if (st->defines.size() < position) st->defines.resize(position, nullptr);
    OCIDefine*& d = st->defines[position - 1];
    if (!d) d = new OCIDefine(OCI_HTYPE_DEFINE, st);
    d->position = position, d->value = valuep, d->size = value_sz, d->dty = dty;
    d->ind = static_cast<sb2*>(indp), d->rlen = rlenp, d->rcode = rcodep;
    d->dynamic = (mode & OCI_DYNAMIC_FETCH) != 0;
    *defnpp = d;
    return OCI_SUCCESS;
}

sword OCIBindByName(OCIStmt* st, OCIBind** bindpp, OCIError* err, const OraText* placeholder, sb4 placeh_len,
                    dvoid* valuep, sb4 value_sz, ub2 dty, dvoid* indp, ub2* alenp, ub2*, ub4 maxarr_len, ub4*,
                    ub4 mode) {
    if (!as<OCIStmt>(st, OCI_HTYPE_STMT) || !bindpp) return OCI_INVALID_HANDLE;
    if (!placeholder || placeh_len <= 0) return fail(err, 1036);
    std::string name(reinterpret_cast<const char*>(placeholder), static_cast<std::size_t>(placeh_len));
    if (name[0] == ':') name.erase(0, 1);
    name = upper(name);
    OCIBind* b = nullptr;
    for (OCIBind* x : st->binds)
        if (x->name == name) b = x;
    if (!b) {
        b = new OCIBind(OCI_HTYPE_BIND, st);
        b->name = name;
        st->binds.push_back(b);
    }
    b->value = valuep, b->size = value_sz, b->dty = dty, b->ind = static_cast<sb2*>(indp), b->alen = alenp;
    b->atExec = (mode & OCI_DATA_AT_EXEC) != 0;
    b->maxElements = maxarr_len;
    *bindpp = b;
    return OCI_SUCCESS;
}

sword OCIBindByPos(OCIStmt* st, OCIBind** bindpp, OCIError* err, ub4 position, dvoid* valuep, sb4 value_sz,
                   ub2 dty, dvoid* indp, ub2* alenp, ub2*, ub4 maxarr_len, ub4*, ub4 mode) {
    if (!as<OCIStmt>(st, OCI_HTYPE_STMT) || !bindpp) return OCI_INVALID_HANDLE;
    if (position < 1) return fail(err, 1036);
    OCIBind* b = nullptr;
    for (OCIBind* x : st->binds)
        if (x->name.empty() && x->position == position) b = x;
    if (!b) {
        b = new OCIBind(OCI_HTYPE_BIND, st);
        b->position = position;
        st->binds.push_back(b);
    }
    b->value = valuep, b->size = value_sz, b->dty = dty, b->ind = static_cast<sb2*>(indp), b->alen = alenp;
    b->atExec = (mode & OCI_DATA_AT_EXEC) != 0;
    b->maxElements = maxarr_len;
    *bindpp = b;
    return OCI_SUCCESS;
}

namespace {

// A procedure or function by name: NAME, PACKAGE.NAME, OWNER.NAME or OWNER.PACKAGE.NAME, with its arguments.
// found is false when the server has no such routine.
bool describeRoutine(dbserver::Session& s, const std::string& text, OCIDescribe& dsc, bool& found,
                     dbserver::ServerError& e) {
    found = false;
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        std::size_t dot = text.find('.', at);
        parts.push_back(ora::displayName(text.substr(at, dot == std::string::npos ? std::string::npos : dot - at)));
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    struct Candidate {
        std::string owner, object;
        Value member;
    };
    std::vector<Candidate> candidates;
    if (parts.size() == 1) candidates.push_back({s.user(), parts[0], Value::ofNull()});
    if (parts.size() == 2) {
        candidates.push_back({s.user(), parts[0], Value::ofText(parts[1])});
        candidates.push_back({parts[0], parts[1], Value::ofNull()});
    }
    if (parts.size() == 3) candidates.push_back({parts[0], parts[1], Value::ofText(parts[2])});
    for (const Candidate& c : candidates) {
        std::string kind;
        if (!s.engineQuery("SELECT object_type FROM all_procedures WHERE owner=?1 AND object_name=?2 AND "
                           "procedure_name IS ?3",
                           {Value::ofText(c.owner), Value::ofText(c.object), c.member},
                           [&](const std::vector<Value>& r) { kind = r[0].asText(); }, e))
            return false;
        if (kind != "PROCEDURE" && kind != "FUNCTION") continue;
        found = true;
        bool member = !c.member.isNull();
        dsc.ptype = kind == "FUNCTION" ? OCI_PTYPE_FUNC : OCI_PTYPE_PROC;
        dsc.object = std::make_unique<OCIParam>(OCI_DTYPE_PARAM, nullptr);
        dsc.object->parent = &dsc;
        dsc.object->name = member ? c.member.s : c.object;
        dsc.columnList = std::make_unique<OCIParam>(OCI_DTYPE_PARAM, nullptr);
        dsc.columnList->parent = &dsc;
        return s.engineQuery(
            "SELECT argument_name, in_out, data_type FROM all_arguments WHERE owner=?1 AND object_name=?2 AND "
            "package_name IS ?3 ORDER BY position",
            {Value::ofText(c.owner), member ? c.member : Value::ofText(c.object),
             member ? Value::ofText(c.object) : Value::ofNull()},
            [&](const std::vector<Value>& r) {
                auto p = std::make_unique<OCIParam>(OCI_DTYPE_PARAM, nullptr);
                p->name = r[0].isNull() ? std::string() : r[0].asText();
                std::string mode = r[1].asText();
                p->ioMode = mode == "OUT" ? OCI_TYPEPARAM_OUT : mode == "IN/OUT" ? OCI_TYPEPARAM_INOUT : OCI_TYPEPARAM_IN;
                std::string declared = r[2].asText();
                if (declared == "REF CURSOR") {
                    p->dataType = SQLT_CUR;
                } else {
                    ora::ColumnType t = ora::describeType(declared);
                    p->dataType = static_cast<ub2>(t.code);
                    p->dataSize = static_cast<ub2>(std::max(t.length, 0));
                    p->precision = static_cast<sb2>(std::max(t.precision, 0));
                    p->scale = static_cast<sb1>(std::max(t.scale, 0));
                    p->radix = t.code == SQLT_NUM ? 10 : 0;
                }
                dsc.columns.push_back(std::move(p));
            },
            e);
    }
    return true;
}

}  // namespace

sword OCIDescribeAny(OCISvcCtx* svc, OCIError* err, dvoid* objptr, ub4 len, ub1 objptrType, ub1, ub1 objtype,
                     OCIDescribe* dsc) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX) || !as<OCIDescribe>(dsc, OCI_HTYPE_DESCRIBE)) return OCI_INVALID_HANDLE;
    if (objptrType != OCI_OTYPE_NAME || !objptr) return fail(err, 24315);
    if (sword rc = enter(svc->server, "OCIDescribeAny", err); rc != OCI_SUCCESS) return rc;
    if (!svc->session || !svc->session->session) return fail(err, 1012);
    dbserver::Session& s = *svc->session->session;
    std::string name(static_cast<const char*>(objptr), len);
    dsc->object.reset(), dsc->columnList.reset(), dsc->columns.clear();
    if (objtype == OCI_PTYPE_UNK || objtype == OCI_PTYPE_PROC || objtype == OCI_PTYPE_FUNC) {
        dbserver::ServerError e;
        bool found = false;
        if (!describeRoutine(s, name, *dsc, found, e)) return fail(err, e);
        if (found) return OCI_SUCCESS;
    }
    std::string owner = s.user();
    if (auto dot = name.find('.'); dot != std::string::npos) owner = ora::displayName(name.substr(0, dot)), name.erase(0, dot + 1);
    name = ora::displayName(name);
    dsc->object.reset(), dsc->columnList.reset(), dsc->columns.clear();
    dbserver::ServerError e;
    auto lookup = [&](const std::string& o, const std::string& n, std::string& kind) {
        kind.clear();
        return s.engineQuery("SELECT table_type FROM all_catalog WHERE owner=?1 AND table_name=?2",
                             {Value::ofText(o), Value::ofText(n)},
                             [&](const std::vector<Value>& r) { kind = r[0].asText(); }, e);
    };
    std::string kind;
    if (!lookup(owner, name, kind)) return fail(err, e);
    if (kind.empty() && owner == s.user() && !lookup("PUBLIC", name, kind)) return fail(err, e);
    if (kind == "SYNONYM") {
        std::string to, tn;
        s.engineQuery("SELECT table_owner, table_name FROM all_synonyms WHERE synonym_name=?1 AND owner IN (?2, 'PUBLIC') "
                      "ORDER BY owner='PUBLIC'",
                      {Value::ofText(name), Value::ofText(owner)},
                      [&](const std::vector<Value>& r) { if (to.empty()) to = r[0].asText(), tn = r[1].asText(); }, e);
        owner = to, name = tn;
        if (!lookup(owner, name, kind)) return fail(err, e);
    }
    bool table = kind == "TABLE" || kind == "VIEW";
    if (!table || (objtype != OCI_PTYPE_UNK && objtype != OCI_PTYPE_TABLE && objtype != OCI_PTYPE_VIEW)) {
        if (err) err->code = 4043, err->text = ora::errorText(4043, name);
        return OCI_ERROR;
    }
    dsc->ptype = kind == "VIEW" ? OCI_PTYPE_VIEW : OCI_PTYPE_TABLE;
    dsc->object = std::make_unique<OCIParam>(OCI_DTYPE_PARAM, nullptr);
    dsc->object->parent = dsc;  // found by its describe handle; not among its children (owned here)
    dsc->object->name = name;
    dsc->columnList = std::make_unique<OCIParam>(OCI_DTYPE_PARAM, nullptr);
    dsc->columnList->parent = dsc;
    bool ok = s.engineQuery(
        "SELECT column_name, data_type, data_length, data_precision, data_scale, nullable FROM all_tab_columns "
        "WHERE owner=?1 AND table_name=?2 ORDER BY column_id",
        {Value::ofText(owner), Value::ofText(name)},
        [&](const std::vector<Value>& r) {
            auto p = std::make_unique<OCIParam>(OCI_DTYPE_PARAM, nullptr);
            p->name = r[0].asText();
            ora::ColumnType t = ora::describeType(r[1].asText());
            p->dataType = static_cast<ub2>(t.code);
            p->dataSize = static_cast<ub2>(r[2].i);
            p->precision = static_cast<sb2>(r[3].isNull() ? 0 : r[3].i);
            p->scale = static_cast<sb1>(r[4].isNull() ? (t.name == "FLOAT" ? -127 : 0) : r[4].i);
            p->isNull = r[5].asText() == "Y" ? 1 : 0;
            dsc->columns.push_back(std::move(p));
        },
        e);
    return ok ? OCI_SUCCESS : fail(err, e);
}

}  // extern "C"

namespace {

// The file of a file locator opened for reading by the server's checks, as the session's user; -1 with err set.
int openFileOf(OCISvcCtx* svc, OCIError* err, const OCILobLocator* loc, const char* operation, bool* missing = nullptr) {
    if (!svc->session || !svc->session->session) return fail(err, 1012), -1;
    if (!loc->filled) return fail(err, 22275), -1;
    dbserver::ServerError e;
    int fd = ora::openBfile(*svc->session->session, loc->content, operation, e, missing);
    if (fd < 0) fail(err, e);
    return fd;
}

sword fileLength(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc, ub4* lenp) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX) || !lenp) return OCI_INVALID_HANDLE;
    if (sword rc = enter(svc->server, "OCILobGetLength", err); rc != OCI_SUCCESS) return rc;
    int fd = loc->fd >= 0 ? loc->fd : openFileOf(svc, err, loc, "GETLENGTH");
    if (fd < 0) return OCI_ERROR;
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0;
    if (fd != loc->fd) ::close(fd);
    if (!ok) return fail(err, 22288);
    *lenp = static_cast<ub4>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), 0xFFFFFFFFu));
    return OCI_SUCCESS;
}

// Reads an open file from a 1-based offset: OCI_NO_DATA past its end.
sword fileRead(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc, ub4* amtp, ub4 offset, dvoid* bufp, ub4 bufl) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX) || !amtp) return OCI_INVALID_HANDLE;
    if (sword rc = enter(svc->server, "OCILobRead", err); rc != OCI_SUCCESS) return rc;
    if (!loc->filled) return fail(err, 22275);
    if (loc->fd < 0) {
        if (err) err->set(dbserver::ServerError{22289, ora::errorText(22289, "FILEREAD")});
        return OCI_ERROR;
    }
    if (offset < 1 || !bufp) return fail(err, 24801);
    std::size_t want = std::min<std::size_t>(*amtp ? *amtp : bufl, bufl);
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = ::pread(loc->fd, static_cast<char*>(bufp) + got, want - got,
                            static_cast<off_t>(offset - 1) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (err) err->set(dbserver::ServerError{22288, "ORA-22288: file or LOB operation FILEREAD failed\n" +
                                                               std::string(std::strerror(errno))});
            return OCI_ERROR;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    *amtp = static_cast<ub4>(got);
    return got == 0 && want > 0 ? OCI_NO_DATA : OCI_SUCCESS;
}

}  // namespace

extern "C" {

sword OCILobFileOpen(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc, ub1 mode) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX) || !as<OCILobLocator>(loc, OCI_DTYPE_FILE)) return OCI_INVALID_HANDLE;
    if (sword rc = enter(svc->server, "OCILobFileOpen", err); rc != OCI_SUCCESS) return rc;
    if (mode != OCI_FILE_READONLY) return fail(err, 24801);
    if (loc->fd >= 0) return OCI_SUCCESS;  // already open: opening again changes nothing
    loc->fd = openFileOf(svc, err, loc, "FILEOPEN");
    return loc->fd >= 0 ? OCI_SUCCESS : OCI_ERROR;
}

sword OCILobFileClose(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX) || !as<OCILobLocator>(loc, OCI_DTYPE_FILE)) return OCI_INVALID_HANDLE;
    if (sword rc = enter(svc->server, "OCILobFileClose", err); rc != OCI_SUCCESS) return rc;
    loc->closeFile();
    return OCI_SUCCESS;
}

sword OCILobFileIsOpen(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc, boolean* flag) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX) || !as<OCILobLocator>(loc, OCI_DTYPE_FILE) || !flag)
        return OCI_INVALID_HANDLE;
    if (sword rc = enter(svc->server, "OCILobFileIsOpen", err); rc != OCI_SUCCESS) return rc;
    if (!loc->filled) return fail(err, 22275);
    *flag = loc->fd >= 0;
    return OCI_SUCCESS;
}

sword OCILobFileExists(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc, boolean* flag) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX) || !as<OCILobLocator>(loc, OCI_DTYPE_FILE) || !flag)
        return OCI_INVALID_HANDLE;
    if (sword rc = enter(svc->server, "OCILobFileExists", err); rc != OCI_SUCCESS) return rc;
    if (loc->fd >= 0) {
        *flag = 1;
        return OCI_SUCCESS;
    }
    bool missing = false;
    int fd = openFileOf(svc, err, loc, "FILEEXISTS", &missing);
    if (fd >= 0) ::close(fd);
    if (fd < 0 && !missing) return OCI_ERROR;
    if (err) err->clear();
    *flag = fd >= 0;
    return OCI_SUCCESS;
}

sword OCILobFileGetName(OCIEnv*, OCIError* err, const OCILobLocator* loc, OraText* dir, ub2* dirLen, OraText* file,
                        ub2* fileLen) {
    if (!as<OCILobLocator>(loc, OCI_DTYPE_FILE) || !dir || !dirLen || !file || !fileLen) return OCI_INVALID_HANDLE;
    std::string d, f;
    if (!loc->filled || !ora::splitBfile(loc->content, d, f)) return fail(err, 22275);
    // The lengths give the room on the way in and what was written on the way out; a name that does not fit
    // is an error, never cut.
    if (d.size() > *dirLen || f.size() > *fileLen) return fail(err, 22275);
    std::memcpy(dir, d.data(), d.size());
    std::memcpy(file, f.data(), f.size());
    *dirLen = static_cast<ub2>(d.size()), *fileLen = static_cast<ub2>(f.size());
    return OCI_SUCCESS;
}

sword OCIDescriptorAlloc(const dvoid* parenth, dvoid** descpp, ub4 type, size_t, dvoid**) {
    auto* parent = static_cast<OciHandle*>(const_cast<dvoid*>(parenth));
    if (!parent || parent->type != OCI_HTYPE_ENV || !descpp) return OCI_INVALID_HANDLE;
    if (type != OCI_DTYPE_LOB && type != OCI_DTYPE_FILE) return OCI_INVALID_HANDLE;
    *descpp = new OCILobLocator(type, parent);
    return OCI_SUCCESS;
}

sword OCIDescriptorFree(dvoid* descp, ub4 type) {
    auto* loc = as<OCILobLocator>(descp, type);
    if (!loc || (type != OCI_DTYPE_LOB && type != OCI_DTYPE_FILE)) return OCI_INVALID_HANDLE;
    delete loc;
    return OCI_SUCCESS;
}

sword OCILobGetLength(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc, ub4* lenp) {
    if (as<OCILobLocator>(loc, OCI_DTYPE_FILE)) return fileLength(svc, err, loc, lenp);
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX) || !as<OCILobLocator>(loc, OCI_DTYPE_LOB) || !lenp) return OCI_INVALID_HANDLE;
    if (sword rc = enter(svc->server, "OCILobGetLength", err); rc != OCI_SUCCESS) return rc;
    if (!loc->filled) return fail(err, 22275);
    *lenp = static_cast<ub4>(loc->content.size());
    return OCI_SUCCESS;
}

sword OCILobRead(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc, ub4* amtp, ub4 offset, dvoid* bufp, ub4 bufl,
                 dvoid*, sb4 (*)(dvoid*, const dvoid*, ub4, ub1), ub2, ub1) {
    if (as<OCILobLocator>(loc, OCI_DTYPE_FILE)) return fileRead(svc, err, loc, amtp, offset, bufp, bufl);
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX) || !as<OCILobLocator>(loc, OCI_DTYPE_LOB) || !amtp) return OCI_INVALID_HANDLE;
    if (sword rc = enter(svc->server, "OCILobRead", err); rc != OCI_SUCCESS) return rc;
    if (!loc->filled) return fail(err, 22275);
    if (offset < 1 || !bufp) return fail(err, 24801);  // illegal parameter value
    if (offset > loc->content.size()) {
        *amtp = 0;
        return OCI_NO_DATA;
    }
    std::size_t remaining = loc->content.size() - (offset - 1);
    std::size_t n = std::min<std::size_t>({*amtp ? *amtp : remaining, bufl, remaining});
    std::memcpy(bufp, loc->content.data() + offset - 1, n);
    *amtp = static_cast<ub4>(n);
    return OCI_SUCCESS;
}

sword OCILobWrite(OCISvcCtx* svc, OCIError* err, OCILobLocator* loc, ub4* amtp, ub4 offset, dvoid* bufp, ub4 buflen,
                  ub1 piece, dvoid*, sb4 (*)(dvoid*, dvoid*, ub4*, ub1*), ub2, ub1) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX) || !as<OCILobLocator>(loc, OCI_DTYPE_LOB) || !amtp) return OCI_INVALID_HANDLE;
    if (sword rc = enter(svc->server, "OCILobWrite", err); rc != OCI_SUCCESS) return rc;
    if (!svc->session || !svc->session->session) return fail(err, 1012);
    if (!loc->filled || loc->rowid == 0 || loc->table.empty()) return fail(err, 22275);
    if (piece != OCI_ONE_PIECE || offset < 1 || (!bufp && buflen) || *amtp > buflen) return fail(err, 24801);
    std::string content = loc->content;
    std::size_t at = offset - 1;
    if (content.size() < at) content.resize(at, loc->binary ? '\0' : ' ');
    std::string_view data(static_cast<const char*>(bufp), *amtp);
    content.replace(at, std::min(data.size(), content.size() - at), data);
    dbserver::Session& s = *svc->session->session;
    dbserver::ServerError e;
    std::string sql = "UPDATE " + dbserver::quoteName(loc->schema) + "." + dbserver::quoteName(loc->table) + " SET " +
                      dbserver::quoteName(loc->column) + " = ?1 WHERE _rowid_ = ?2";
    if (!s.beginIfNeeded(e) ||
        !s.userQuery(sql, {loc->binary ? Value::ofBlob(content) : Value::ofText(content), Value::ofInt(loc->rowid)},
                     nullptr, e))
        return fail(err, e);
    loc->content = std::move(content);
    return OCI_SUCCESS;
}

sword OCIBindDynamic(OCIBind* b, OCIError* err, dvoid* ictxp, OCICallbackInBind icbfp, dvoid* octxp,
                     OCICallbackOutBind ocbfp) {
    if (!as<OCIBind>(b, OCI_HTYPE_BIND)) return OCI_INVALID_HANDLE;
    b->inContext = ictxp, b->inCallback = icbfp, b->outContext = octxp, b->outCallback = ocbfp;
    return OCI_SUCCESS;
}

sword OCIStmtGetPieceInfo(OCIStmt* st, OCIError* err, dvoid** hndlpp, ub4* typep, ub1* in_outp, ub4* iterp,
                          ub4* idxp, ub1* piecep) {
    if (!as<OCIStmt>(st, OCI_HTYPE_STMT) || !hndlpp || !typep || !in_outp || !piecep) return OCI_INVALID_HANDLE;
    if (!st->pieceHandle) return fail(err, 24345);
    *hndlpp = st->pieceHandle;
    *typep = st->pieceHandle->type;
    if (iterp) *iterp = 0;
    if (idxp) *idxp = 0;
    if (st->pieceHandle->type == OCI_HTYPE_BIND) {
        *in_outp = OCI_PARAM_IN;
        *piecep = static_cast<OCIBind*>(st->pieceHandle)->pieces.empty() ? OCI_FIRST_PIECE : OCI_NEXT_PIECE;
    } else {
        *in_outp = OCI_PARAM_OUT;
        *piecep = st->pieceDone == 0 ? OCI_FIRST_PIECE : OCI_NEXT_PIECE;
    }
    return OCI_SUCCESS;
}

sword OCIStmtSetPieceInfo(dvoid* h, ub4 type, OCIError* err, const dvoid* bufp, ub4* alenp, ub1 piece,
                          const dvoid* indp, ub2*) {
    if (auto* b = as<OCIBind>(h, OCI_HTYPE_BIND); b && type == OCI_HTYPE_BIND) {
        auto* st = static_cast<OCIStmt*>(b->parent);
        if (st->pieceHandle != b || piece > OCI_LAST_PIECE) return fail(err, 24345);
        // The piece is taken now: the caller's buffer need not outlive this call.
        if (bufp && alenp) b->pieces.append(static_cast<const char*>(bufp), *alenp);
        b->piece = piece;
        b->pieceNull = indp && *static_cast<const sb2*>(indp) == -1;
        st->pieceGiven = true;
        return OCI_SUCCESS;
    }
    if (auto* d = as<OCIDefine>(h, OCI_HTYPE_DEFINE); d && type == OCI_HTYPE_DEFINE) {
        auto* st = static_cast<OCIStmt*>(d->parent);
        if (st->pieceHandle != d || !bufp || !alenp) return fail(err, 24345);
        d->pieceBuf = const_cast<dvoid*>(bufp), d->pieceLen = alenp;
        return OCI_SUCCESS;
    }
    return OCI_INVALID_HANDLE;
}

sword OCIBreak(dvoid* h, OCIError* err) {
    auto* svc = as<OCISvcCtx>(h, OCI_HTYPE_SVCCTX);
    if (!svc) return OCI_INVALID_HANDLE;
    if (svc->server) svc->server->breakRequested = true;
    if (svc->session && svc->session->session) svc->session->session->interrupt();
    return OCI_SUCCESS;
}

// The break is over: a break sent before now stops no later call. From the first reset on, a break holds until
// the next one (the session keeps it for the statement of the call it was sent in, even one not yet started), so
// a caller that resets breaks only while a call of its runs and resets after each call a break reached.
sword OCIReset(dvoid* h, OCIError* err) {
    (void)err;
    auto* svc = as<OCISvcCtx>(h, OCI_HTYPE_SVCCTX);
    if (!svc) return OCI_INVALID_HANDLE;
    if (svc->server) svc->server->breakRequested = false;
    if (svc->session && svc->session->session) dbserver::resetCancel(*svc->session->session);
    return OCI_SUCCESS;
}

}  // extern "C"

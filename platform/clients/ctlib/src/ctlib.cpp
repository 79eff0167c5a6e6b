// The CT-Library and CS-Library functions over the embedded database server.
//
// A command runs at ct_send: each statement of its batch is executed on the connection's session and its
// results (rows already read, row count, failure, procedure status) are queued; ct_results, ct_fetch,
// ct_get_data and ct_res_info hand them out in CT-Library's order. Values are kept in the client's own binary
// forms (CS_INT, CS_DATETIME, CS_MONEY, CS_NUMERIC, ...) and converted to the caller's bind formats by the same
// code as cs_convert. Sessions run in chained-off mode: every statement commits by itself unless BEGIN
// TRANSACTION has opened a transaction, which COMMIT or ROLLBACK TRANSACTION ends.
#include <ctlib/ctpublic.h>

#include <dbserver/statement_timeout.h>
#include <dbserver/sybase.h>
#include <dbserver/text_length.h>

#include <clients/kept_cursor.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace syb = dbserver::sybase;
using dbserver::ServerError;
using dbserver::Value;

namespace {

constexpr const char* kVersionText = "Sybase Client-Library/11.1.1/P/Linux/ZV/1/OPT/Sat Dec 12 12:00:00 2026";

// ---------------------------------------------------------------------------------------------- values

// A value between two client forms.
struct Any {
    enum Kind { null, integer, real, decimal, text, bytes, datetime } kind = null;
    long long i = 0;
    double r = 0;
    std::string s;  // decimal digits ("-12.50"), text or bytes
    syb::DateTime dt;
};

bool isCharType(CS_INT t) { return t == CS_CHAR_TYPE || t == CS_VARCHAR_TYPE || t == CS_LONGCHAR_TYPE || t == CS_TEXT_TYPE; }
bool isBinaryType(CS_INT t) {
    return t == CS_BINARY_TYPE || t == CS_VARBINARY_TYPE || t == CS_LONGBINARY_TYPE || t == CS_IMAGE_TYPE;
}

// Bytes a numeric of this precision needs (the sign byte included).
int numericLength(int precision) {
    if (precision < 1) precision = 1;
    return 1 + static_cast<int>(std::ceil(precision * std::log2(10.0) / 8.0 - 1e-9));
}

// Decimal text of a number in base 256 (most significant first).
std::string bytesToDecimal(const CS_BYTE* b, int n) {
    std::vector<int> digits{0};  // least significant first
    for (int k = 0; k < n; ++k) {
        int carry = b[k];
        for (int& d : digits) {
            int v = d * 256 + carry;
            d = v % 10;
            carry = v / 10;
        }
        while (carry) digits.push_back(carry % 10), carry /= 10;
    }
    std::string s;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) s += static_cast<char>('0' + *it);
    return s;
}

// Places a decimal point `scale` digits from the right of a digit string and adds the sign.
std::string withScale(std::string digits, int scale, bool negative) {
    if (scale > 0) {
        if (static_cast<int>(digits.size()) <= scale) digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
    }
    bool zero = digits.find_first_not_of("0.") == std::string::npos;
    return (negative && !zero ? "-" : "") + digits;
}

// Splits decimal text into sign, digits and scale; false when it is no number.
bool parseDecimal(std::string_view text, bool& negative, std::string& digits, int& scale) {
    std::string s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t i = s.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    if (i < s.size() && s[i] == '$') ++i;
    digits.clear();
    scale = 0;
    bool point = false, any = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += c, any = true;
            if (point) ++scale;
        } else if (c == '.' && !point) {
            point = true;
        } else if (c == 'e' || c == 'E') {
            // exponent: go through a double
            double d = std::strtod(s.c_str(), nullptr);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15f", d);
            return parseDecimal(buf, negative, digits, scale);
        } else {
            return false;
        }
    }
    if (!any) return false;
    std::size_t nz = digits.find_first_not_of('0');
    digits = nz == std::string::npos ? "0" : digits.substr(nz);
    if (digits.size() < static_cast<std::size_t>(scale)) digits.insert(0, static_cast<std::size_t>(scale) - digits.size(), '0');
    return true;
}

// Rescales digits (with `scale` decimals) to `target` decimals, rounding half away from zero.
std::string rescale(std::string digits, int scale, int target) {
    if (target >= scale) return digits + std::string(static_cast<std::size_t>(target - scale), '0');
    std::size_t cut = digits.size() > static_cast<std::size_t>(scale - target) ? digits.size() - static_cast<std::size_t>(scale - target) : 0;
    bool up = cut < digits.size() && digits[cut] >= '5';
    std::string kept = cut ? digits.substr(0, cut) : "0";
    if (up) {
        int k = static_cast<int>(kept.size()) - 1;
        while (k >= 0 && kept[static_cast<std::size_t>(k)] == '9') kept[static_cast<std::size_t>(k--)] = '0';
        if (k < 0) kept.insert(0, "1");
        else ++kept[static_cast<std::size_t>(k)];
    }
    std::size_t nz = kept.find_first_not_of('0');
    return nz == std::string::npos ? "0" : kept.substr(nz);
}

std::string anyToDecimal(const Any& a) {
    switch (a.kind) {
    case Any::integer: return std::to_string(a.i);
    case Any::real: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", a.r);
        return buf;
    }
    default: return a.s;
    }
}

constexpr const char* kMonthAbbrev[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The server's long date form: "Jun 29 1998 12:30:15:123PM".
std::string longDate(const syb::DateTime& t) {
    int h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d:%02d:%03d%s", kMonthAbbrev[t.month - 1], t.day, t.year, h12,
                  t.minute, t.second, t.millisecond, t.hour < 12 ? "AM" : "PM");
    return buf;
}

std::string hexOf(const std::string& bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) s += hex[c >> 4], s += hex[c & 15];
    return s;
}

// Bytes a value of a fixed client form takes; 0 for the others.
std::size_t fixedLength(CS_INT type) {
    switch (type) {
    case CS_TINYINT_TYPE: case CS_BIT_TYPE: return 1;
    case CS_SMALLINT_TYPE: return sizeof(CS_SMALLINT);
    case CS_INT_TYPE: return sizeof(CS_INT);
    case CS_REAL_TYPE: return sizeof(CS_REAL);
    case CS_FLOAT_TYPE: return sizeof(CS_FLOAT);
    case CS_MONEY_TYPE: return sizeof(CS_MONEY);
    case CS_MONEY4_TYPE: return sizeof(CS_MONEY4);
    case CS_NUMERIC_TYPE: case CS_DECIMAL_TYPE: return sizeof(CS_NUMERIC);
    case CS_DATETIME_TYPE: return sizeof(CS_DATETIME);
    case CS_DATETIME4_TYPE: return sizeof(CS_DATETIME4);
    }
    return 0;
}

// Reads a value of a client form (a length of 0 or less: the form's own). Bytes too short for a fixed form are a
// value kept as text.
Any decode(CS_INT type, const void* data, CS_INT len, CS_INT scaleHint = 0) {
    Any a;
    const auto* p = static_cast<const unsigned char*>(data);
    if (len > 0 && static_cast<std::size_t>(len) < fixedLength(type)) {
        a.kind = Any::text;
        a.s.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
        return a;
    }
    switch (type) {
    case CS_TINYINT_TYPE: a.kind = Any::integer, a.i = *p; break;
    case CS_BIT_TYPE: a.kind = Any::integer, a.i = *p ? 1 : 0; break;
    case CS_SMALLINT_TYPE: {
        CS_SMALLINT v;
        std::memcpy(&v, p, sizeof v);
        a.kind = Any::integer, a.i = v;
        break;
    }
    case CS_INT_TYPE: {
        CS_INT v;
        std::memcpy(&v, p, sizeof v);
        a.kind = Any::integer, a.i = v;
        break;
    }
    case CS_REAL_TYPE: {
        CS_REAL v;
        std::memcpy(&v, p, sizeof v);
        a.kind = Any::real, a.r = v;
        break;
    }
    case CS_FLOAT_TYPE: {
        CS_FLOAT v;
        std::memcpy(&v, p, sizeof v);
        a.kind = Any::real, a.r = v;
        break;
    }
    case CS_MONEY_TYPE: {
        CS_MONEY m;
        std::memcpy(&m, p, sizeof m);
        long long v = (static_cast<long long>(m.mnyhigh) << 32) | m.mnylow;
        bool neg = v < 0;
        unsigned long long mag = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        a.kind = Any::decimal, a.s = withScale(std::to_string(mag), 4, neg);
        break;
    }
    case CS_MONEY4_TYPE: {
        CS_MONEY4 m;
        std::memcpy(&m, p, sizeof m);
        long long v = m.mny4;
        a.kind = Any::decimal, a.s = withScale(std::to_string(v < 0 ? -v : v), 4, v < 0);
        break;
    }
    case CS_NUMERIC_TYPE:
    case CS_DECIMAL_TYPE: {
        CS_NUMERIC n;
        std::memcpy(&n, p, sizeof n);
        int bytes = numericLength(n.precision) - 1;
        a.kind = Any::decimal, a.s = withScale(bytesToDecimal(n.array + 1, bytes), n.scale, n.array[0] != 0);
        break;
    }
    case CS_DATETIME_TYPE: {
        CS_DATETIME d;
        std::memcpy(&d, p, sizeof d);
        a.kind = Any::datetime;
        syb::civilFromDays(d.dtdays, a.dt.year, a.dt.month, a.dt.day);
        long long ms = (static_cast<long long>(d.dttime) * 1000 + 150) / 300;  // rounded: 299 ticks are .997
        a.dt.hour = static_cast<int>(ms / 3600000), a.dt.minute = static_cast<int>(ms / 60000 % 60);
        a.dt.second = static_cast<int>(ms / 1000 % 60), a.dt.millisecond = static_cast<int>(ms % 1000);
        break;
    }
    case CS_DATETIME4_TYPE: {
        CS_DATETIME4 d;
        std::memcpy(&d, p, sizeof d);
        a.kind = Any::datetime;
        syb::civilFromDays(d.days, a.dt.year, a.dt.month, a.dt.day);
        a.dt.hour = d.minutes / 60, a.dt.minute = d.minutes % 60;
        break;
    }
    default:
        if (isBinaryType(type)) a.kind = Any::bytes;
        else a.kind = Any::text;
        if (len == CS_NULLTERM) len = static_cast<CS_INT>(std::strlen(static_cast<const char*>(data)));
        a.s.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
        break;
    }
    (void)scaleHint;
    return a;
}

// Writes a value in a client form. Character and binary targets are cut at maxlength (truncated set); others
// fail when the value does not fit or is not of the form.
CS_RETCODE encode(const Any& a, const CS_DATAFMT& fmt, std::string& out, bool& truncated) {
    truncated = false;
    out.clear();
    CS_INT t = fmt.datatype;
    auto put = [&](const void* v, std::size_t n) { out.assign(static_cast<const char*>(v), n); };
    if (isCharType(t) || isBinaryType(t)) {
        std::string s;
        if (isBinaryType(t)) {
            s = a.kind == Any::text || a.kind == Any::bytes ? a.s : anyToDecimal(a);
        } else {
            switch (a.kind) {
            case Any::bytes: s = hexOf(a.s); break;
            case Any::datetime: s = longDate(a.dt); break;
            default: s = anyToDecimal(a); break;
            }
        }
        std::size_t room = fmt.maxlength > 0 ? static_cast<std::size_t>(fmt.maxlength) : s.size();
        if ((fmt.format & CS_FMT_NULLTERM) && room > 0) --room;
        if (s.size() > room) s.resize(room), truncated = true;
        if (fmt.format & CS_FMT_PADBLANK) s.resize(room, ' ');
        else if (fmt.format & CS_FMT_PADNULL) s.resize(room, '\0');
        out = s;
        return CS_SUCCEED;
    }
    if (t == CS_DATETIME_TYPE || t == CS_DATETIME4_TYPE) {
        syb::DateTime d;
        if (a.kind == Any::datetime) d = a.dt;
        else if (a.kind != Any::text || !syb::parseDateTime(a.s, d)) return CS_FAIL;
        std::int32_t days = syb::daysSince1900(d.year, d.month, d.day);
        if (t == CS_DATETIME_TYPE) {
            if (days < -53690) return CS_FAIL;  // before 1753-01-01
            CS_DATETIME v{days, static_cast<CS_INT>(((d.hour * 60 + d.minute) * 60 + d.second) * 300 +
                                                    (d.millisecond * 300 + 500) / 1000)};
            put(&v, sizeof v);
        } else {
            if (days < 0 || days > 65535) return CS_FAIL;
            CS_DATETIME4 v{static_cast<uint16_t>(days), static_cast<uint16_t>(d.hour * 60 + d.minute)};
            put(&v, sizeof v);
        }
        return CS_SUCCEED;
    }
    if (a.kind == Any::datetime || a.kind == Any::bytes) return CS_FAIL;
    if (t == CS_FLOAT_TYPE || t == CS_REAL_TYPE) {
        double d = a.kind == Any::real ? a.r : a.kind == Any::integer ? static_cast<double>(a.i) : 0;
        if (a.kind == Any::decimal || a.kind == Any::text) {
            bool neg;
            std::string digits;
            int scale;
            if (!parseDecimal(a.s, neg, digits, scale) && a.kind == Any::text) {
                char* end = nullptr;
                d = std::strtod(a.s.c_str(), &end);
                if (!end || *end) return CS_FAIL;
            } else {
                d = std::strtod(a.s.c_str(), nullptr);
            }
        }
        if (t == CS_REAL_TYPE) {
            CS_REAL f = static_cast<CS_REAL>(d);
            put(&f, sizeof f);
        } else {
            put(&d, sizeof d);
        }
        return CS_SUCCEED;
    }
    // Exact numbers: through decimal digits.
    bool neg = false;
    std::string digits;
    int scale = 0;
    if (a.kind == Any::integer) neg = a.i < 0, digits = std::to_string(a.i < 0 ? -(a.i + 1) + 1ULL : static_cast<unsigned long long>(a.i));
    else if (!parseDecimal(anyToDecimal(a), neg, digits, scale)) return CS_FAIL;
    if (t == CS_INT_TYPE || t == CS_SMALLINT_TYPE || t == CS_TINYINT_TYPE || t == CS_BIT_TYPE) {
        std::string whole = rescale(digits, scale, 0);
        if (whole.size() > 18) return CS_FAIL;
        long long v = std::stoll(whole) * (neg ? -1 : 1);
        if (t == CS_INT_TYPE) {
            if (v < INT32_MIN || v > INT32_MAX) return CS_FAIL;
            CS_INT x = static_cast<CS_INT>(v);
            put(&x, sizeof x);
        } else if (t == CS_SMALLINT_TYPE) {
            if (v < -32768 || v > 32767) return CS_FAIL;
            CS_SMALLINT x = static_cast<CS_SMALLINT>(v);
            put(&x, sizeof x);
        } else if (t == CS_TINYINT_TYPE) {
            if (v < 0 || v > 255) return CS_FAIL;
            CS_TINYINT x = static_cast<CS_TINYINT>(v);
            put(&x, sizeof x);
        } else {
            CS_BIT x = v != 0;
            put(&x, sizeof x);
        }
        return CS_SUCCEED;
    }
    if (t == CS_MONEY_TYPE || t == CS_MONEY4_TYPE) {
        std::string units = rescale(digits, scale, 4);
        if (units.size() > 19) return CS_FAIL;
        unsigned long long mag = std::stoull(units);
        if (t == CS_MONEY_TYPE) {
            if (mag > (neg ? 9223372036854775808ULL : 9223372036854775807ULL)) return CS_FAIL;
            long long v = neg ? static_cast<long long>(0ULL - mag) : static_cast<long long>(mag);
            CS_MONEY m{static_cast<CS_INT>(v >> 32), static_cast<CS_UINT>(v & 0xFFFFFFFFULL)};
            put(&m, sizeof m);
        } else {
            if (mag > (neg ? 2147483648ULL : 2147483647ULL)) return CS_FAIL;
            CS_MONEY4 m{static_cast<CS_INT>(neg ? -static_cast<long long>(mag) : static_cast<long long>(mag))};
            put(&m, sizeof m);
        }
        return CS_SUCCEED;
    }
    if (t == CS_NUMERIC_TYPE || t == CS_DECIMAL_TYPE) {
        int precision = fmt.precision > 0 ? std::min(fmt.precision, CS_MAX_PREC) : 18;
        int target = std::max(0, std::min(fmt.scale, precision));
        std::string scaled = rescale(digits, scale, target);
        if (static_cast<int>(scaled.size()) > precision && scaled != "0") return CS_FAIL;
        CS_NUMERIC n{};
        n.precision = static_cast<CS_BYTE>(precision);
        n.scale = static_cast<CS_BYTE>(target);
        n.array[0] = neg && scaled != "0" ? 1 : 0;
        int len = numericLength(precision) - 1;
        // decimal digits to base 256, most significant byte last in the loop
        std::vector<int> dec;
        for (char c : scaled) dec.push_back(c - '0');
        for (int k = len; k >= 1; --k) {
            int rem = 0;
            std::vector<int> q;
            for (int d : dec) {
                int cur = rem * 10 + d;
                q.push_back(cur / 256);
                rem = cur % 256;
            }
            n.array[k] = static_cast<CS_BYTE>(rem);
            while (!q.empty() && q.front() == 0) q.erase(q.begin());
            dec = q;
        }
        if (!dec.empty()) return CS_FAIL;
        put(&n, sizeof n);
        return CS_SUCCEED;
    }
    return CS_FAIL;
}

// ---------------------------------------------------------------------------------------------- results

struct Column {
    CS_DATAFMT fmt{};
};

struct Cell {
    bool null = true;
    std::string data;  // the column's client form
    CS_INT asText = 0; // set when a value not of the column's form is kept as text instead
};

struct Result {
    CS_INT type = CS_CMD_SUCCEED;
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    CS_INT rowCount = -1;  // for the CS_CMD_DONE after it
    bool done = false;     // a CS_CMD_DONE entry
    // A server message sent between results: ct_results hands it to the callback as it passes it.
    bool isMessage = false;
    syb::Message message;
    // The reading ends here in failure: ct_results answers CS_FAIL (the data folder's "failing_end").
    bool failsReading = false;
};

struct Binding {
    bool set = false;
    CS_DATAFMT fmt{};
    void* buffer = nullptr;
    CS_INT* copied = nullptr;
    CS_SMALLINT* indicator = nullptr;
};

struct Param {
    CS_DATAFMT fmt{};
    std::string name;
    bool null = true;
    Any value;
};

}  // namespace

struct zv_cs_locale {
    int unused = 0;
};

struct cs_context {
    CS_INT version = 0;
    bool ctInit = false;
    // After cs_diag(CS_INIT) CS-Library's own messages are kept here for cs_diag to read, not called back.
    bool inlineMessages = false;
    std::vector<CS_CLIENTMSG> stored;
    CS_CLIENTMSG_FUNC clientCb = nullptr;
    CS_SERVERMSG_FUNC serverCb = nullptr;
    CS_COMPLETION_FUNC completionCb = nullptr;
    CS_INT loginTimeout = 60, netio = CS_SYNC_IO, textLimit = CS_NO_LIMIT;
    // Seconds each command may run (CS_NO_LIMIT: none); read by the connections' threads as they send.
    std::atomic<CS_INT> timeout{CS_NO_LIMIT};
    std::atomic<int> connections{0};  // connections allocated on the context, from any thread
};

// One statement of a dynamic statement's batch: its text, the server's cursor kept from its prepare or its last
// execute (which the next execute runs again with the new values), and whether its text is known to be plain:
// none of the session's own commands, no message and no procedure call, which an execute then need not look for.
struct KeptStatement {
    std::string text;
    zv::clients::KeptCursor cursor;
    bool plain = false;
};

// A dynamic statement (ct_dynamic CS_PREPARE): its text and the statements of its batch, in order.
struct Dynamic {
    std::string text;
    std::vector<KeptStatement> statements;
};

struct cs_connection {
    cs_context* ctx = nullptr;
    std::string user, password, app, host;
    CS_INT packetSize = 512;
    std::string userData;
    CS_CLIENTMSG_FUNC clientCb = nullptr;
    CS_SERVERMSG_FUNC serverCb = nullptr;
    std::shared_ptr<dbserver::Server> server;
    std::unique_ptr<dbserver::Session> session;
    std::string serverName;
    bool dead = false;
    std::map<std::string, Dynamic> dynamics;  // prepared statements by id
    int commands = 0;
    CS_INT netio = CS_SYNC_IO;          // CS_ASYNC_IO, CS_DEFER_IO: ct_send answers CS_PENDING, ct_poll the end
    CS_INT tdsVersion = CS_TDS_50;      // the protocol the login record names
    cs_command* completing = nullptr;   // the command whose send ct_poll has not yet reported
    // The message the server sends after the last result of each language command (the data folder's setting
    // "end_message": its number; 0: none), as a server does about the results just ended.
    int endMessage = 0;
    // The messages with which the server ends the results of a failed procedure call sent as an RPC, the
    // reading then ending in failure after the return status (the data folder's setting "failing_end": numbers
    // separated by commas; empty: the results end as usual).
    std::vector<int> failingEnd;
    // An attention (ct_cancel CS_CANCEL_ATTN, from any thread) not yet reset: the connection's results read from
    // here on end at once, ct_results answering CS_CANCELED.
    std::atomic<bool> attention{false};
};

struct cs_command {
    cs_connection* con = nullptr;
    CS_INT kind = 0;      // CS_LANG_CMD, CS_RPC_CMD, or a ct_dynamic / ct_cursor type
    std::string text;     // batch, procedure name, or statement id
    std::string cursorText;
    std::string cursorDynamic;  // the dynamic statement a declared cursor runs ("" for a cursor on a text)
    std::vector<Param> params;
    std::deque<Result> results;
    bool current = false;  // results.front() is the result being read
    std::size_t row = 0;   // rows of the current result handed out
    std::vector<Binding> binds;
    int getDataItem = 0;
    std::size_t getDataOffset = 0;
    std::string userData;
    bool pending = false;  // set up, not yet sent
};

namespace {

std::string cut(const CS_CHAR* text, CS_INT len) {
    if (!text) return {};
    if (len == CS_NULLTERM || len < 0) return text;
    return std::string(text, static_cast<std::size_t>(len));
}

void copyOut(const std::string& s, CS_VOID* buffer, CS_INT buflen, CS_INT* outlen) {
    if (outlen) *outlen = static_cast<CS_INT>(s.size());
    if (!buffer || buflen <= 0) return;
    std::size_t n = std::min(s.size(), static_cast<std::size_t>(buflen - 1));
    std::memcpy(buffer, s.data(), n);
    static_cast<char*>(buffer)[n] = '\0';
}

// A client message: the number in the low byte and the severity in the next of msgnumber, as the client reports
// them.
CS_CLIENTMSG makeClientMessage(int number, int severity, const std::string& text) {
    CS_CLIENTMSG m{};
    m.severity = severity;
    m.msgnumber = (number & 0xFF) | ((severity & 0xFF) << 8) | (1 << 24);
    std::size_t n = std::min(text.size(), sizeof m.msgstring - 1);
    std::memcpy(m.msgstring, text.data(), n);
    m.msgstringlen = static_cast<CS_INT>(n);
    return m;
}

// Delivers a client message (number, severity) to the connection's or context's callback.
void clientMessage(cs_context* ctx, cs_connection* con, int number, int severity, const std::string& text) {
    CS_CLIENTMSG m = makeClientMessage(number, severity, text);
    CS_CLIENTMSG_FUNC cb = con && con->clientCb ? con->clientCb : ctx ? ctx->clientCb : nullptr;
    if (cb) cb(ctx, con, &m);
}

// A message of CS-Library itself (cs_convert): kept for cs_diag after cs_diag(CS_INIT), else called back.
void csMessage(cs_context* ctx, int number, int severity, const std::string& text) {
    if (ctx && ctx->inlineMessages) ctx->stored.push_back(makeClientMessage(number, severity, text));
    else clientMessage(ctx, nullptr, number, severity, text);
}

// Delivers a server message (number, severity, state, text, the procedure that sent it) to the connection's or
// context's callback.
void serverMessage(cs_connection* con, const syb::Message& msg) {
    CS_SERVERMSG m{};
    m.msgnumber = msg.number;
    m.severity = msg.severity;
    m.state = msg.state;
    m.line = 1;
    std::size_t n = std::min(msg.text.size(), sizeof m.text - 1);
    std::memcpy(m.text, msg.text.data(), n);
    m.textlen = static_cast<CS_INT>(n);
    std::string sv = con->serverName.substr(0, sizeof m.svrname - 1);
    std::memcpy(m.svrname, sv.data(), sv.size());
    m.svrnlen = static_cast<CS_INT>(sv.size());
    std::string pr = msg.procedure.substr(0, sizeof m.proc - 1);
    std::memcpy(m.proc, pr.data(), pr.size());
    m.proclen = static_cast<CS_INT>(pr.size());
    CS_SERVERMSG_FUNC cb = con->serverCb ? con->serverCb : con->ctx ? con->ctx->serverCb : nullptr;
    if (cb) cb(con->ctx, con, &m);
}

syb::Message messageOf(const ServerError& e) {
    syb::Message m;
    m.number = e.code;
    m.severity = syb::messageSeverity(e.code);
    m.text = e.text;
    return m;
}

void serverMessage(cs_connection* con, const ServerError& e) { serverMessage(con, messageOf(e)); }

// A server message of a command being run: delivered at once when no result of the command waits to be read
// before it, else queued behind those results, so that the callbacks see messages in the order the server sent
// them among the results.
void commandMessage(cs_command* cmd, const syb::Message& m) {
    if (cmd->results.empty()) return serverMessage(cmd->con, m);
    Result r;
    r.isMessage = true;
    r.message = m;
    cmd->results.push_back(std::move(r));
}

// Records the call with the server's fault plan; an injected failure is delivered as a server message.
bool hit(cs_connection* con, const char* call) {
    if (!con || !con->server) return true;
    ServerError e;
    if (con->server->hit(call, e) == dbserver::Outcome::error) {
        serverMessage(con, e);
        if (e.code == 1 || e.code == 2 || e.code == 3) {  // the link died (injected by tests)
            con->dead = true;
            clientMessage(con->ctx, con, 63, 6, "ct_send(): network packet layer: the connection was lost");
        }
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------- describing

// The client form of a column of a declared type. An identity column ("int identity", "numeric identity(10, 0)",
// "int identity(100, 5)" with a seed and increment) is its type with the status CS_IDENTITY (and never NULL).
void readDeclared(std::string decl, CS_DATAFMT& f) {
    for (char& c : decl) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::size_t at = decl.find(" identity"); at != std::string::npos &&
                                                 (at + 9 == decl.size() || decl[at + 9] == '(' || decl[at + 9] == ' ')) {
        std::string base = decl.substr(0, at);
        bool integer = base == "int" || base == "integer" || base == "smallint" || base == "tinyint";
        decl.erase(at, integer ? std::string::npos : 9);  // an integer type's arguments are its seed and increment
        f.status |= CS_IDENTITY;
    }
    int a = -1, b = -1;
    std::size_t paren = decl.find('(');
    if (paren != std::string::npos) {
        std::sscanf(decl.c_str() + paren + 1, "%d , %d", &a, &b);
        decl.resize(paren);
    }
    while (!decl.empty() && decl.back() == ' ') decl.pop_back();
    f.scale = 0, f.precision = 0;
    auto set = [&](CS_INT type, CS_INT len) { f.datatype = type, f.maxlength = len; };
    auto octets = [](int n) { return static_cast<CS_INT>(dbserver::textlen::octetsFor(n)); };
    if (decl == "int" || decl == "integer") set(CS_INT_TYPE, 4);
    else if (decl == "smallint") set(CS_SMALLINT_TYPE, 2);
    else if (decl == "tinyint") set(CS_TINYINT_TYPE, 1);
    else if (decl == "bit") set(CS_BIT_TYPE, 1);
    else if (decl == "real") set(CS_REAL_TYPE, 4);
    else if (decl == "float" || decl == "double" || decl == "double precision") set(CS_FLOAT_TYPE, 8);
    else if (decl == "money") set(CS_MONEY_TYPE, 8), f.precision = 19, f.scale = 4;
    else if (decl == "smallmoney") set(CS_MONEY4_TYPE, 4), f.precision = 10, f.scale = 4;
    else if (decl == "numeric" || decl == "decimal") {
        set(decl == "numeric" ? CS_NUMERIC_TYPE : CS_DECIMAL_TYPE, sizeof(CS_NUMERIC));
        f.precision = a > 0 ? std::min(a, 38) : 18;
        f.scale = b >= 0 ? std::min(b, f.precision) : 0;
    } else if (decl == "datetime") set(CS_DATETIME_TYPE, 8);
    else if (decl == "smalldatetime") set(CS_DATETIME4_TYPE, 4);
    // a character length is declared in characters and described in the bytes they may take
    else if (decl == "char" || decl == "nchar") set(CS_CHAR_TYPE, octets(a > 0 ? a : 1));
    else if (decl == "varchar" || decl == "nvarchar") set(CS_VARCHAR_TYPE, octets(a > 0 ? a : 1));
    else if (decl == "sysname") set(CS_VARCHAR_TYPE, octets(30));
    else if (decl == "text") set(CS_TEXT_TYPE, 2147483647);
    else if (decl == "image") set(CS_IMAGE_TYPE, 2147483647);
    else if (decl == "binary") set(CS_BINARY_TYPE, a > 0 ? a : 1);
    else if (decl == "varbinary" || decl == "timestamp") set(CS_VARBINARY_TYPE, a > 0 ? a : (decl == "timestamp" ? 8 : 1));
    else set(CS_VARCHAR_TYPE, 255);
}

// The same, for every result a connection reads: a declared type is read once per thread, its form kept (the form
// depends on the text alone), up to kMostKept texts.
void describeDeclared(const std::string& decl, CS_DATAFMT& f) {
    struct Form {
        CS_INT datatype, maxlength, precision, scale;
        bool identity;
    };
    constexpr std::size_t kMostKept = 256;
    thread_local std::unordered_map<std::string, Form> kept;
    auto it = kept.find(decl);
    if (it == kept.end()) {
        CS_DATAFMT read{};
        readDeclared(decl, read);
        if (kept.size() >= kMostKept) kept.clear();
        it = kept.emplace(decl, Form{read.datatype, read.maxlength, read.precision, read.scale,
                                     (read.status & CS_IDENTITY) != 0}).first;
    }
    const Form& form = it->second;
    f.datatype = form.datatype, f.maxlength = form.maxlength, f.precision = form.precision, f.scale = form.scale;
    if (form.identity) f.status |= CS_IDENTITY;
}

// The client form of an expression column from its values.
void describeValues(const std::vector<Value>& column, CS_DATAFMT& f) {
    Value::Kind kind = Value::null;
    std::size_t longest = 1;
    bool wide = false;
    for (const Value& v : column) {
        if (v.isNull()) continue;
        if (kind == Value::null) kind = v.kind;
        else if (kind != v.kind) kind = kind == Value::integer && v.kind == Value::real ? Value::real
                                      : kind == Value::real && v.kind == Value::integer ? Value::real : Value::text;
        if (v.kind == Value::integer && (v.i < INT32_MIN || v.i > INT32_MAX)) wide = true;
        longest = std::max(longest, v.asText().size());
    }
    // the server's datetime functions give the stored form "yyyy-mm-dd hh:mm:ss.mmm"
    bool datetimes = kind == Value::text;
    for (const Value& v : column) {
        if (v.isNull() || !datetimes) continue;
        const std::string& s = v.s;
        datetimes = s.size() == 23 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' && s[16] == ':' &&
                    s[19] == '.';
        syb::DateTime t;
        datetimes = datetimes && syb::parseDateTime(s, t);
    }
    if (datetimes) f.datatype = CS_DATETIME_TYPE, f.maxlength = 8;
    else if (kind == Value::integer && !wide) f.datatype = CS_INT_TYPE, f.maxlength = 4;
    else if (kind == Value::integer) f.datatype = CS_NUMERIC_TYPE, f.maxlength = sizeof(CS_NUMERIC), f.precision = 19;
    else if (kind == Value::real) f.datatype = CS_FLOAT_TYPE, f.maxlength = 8;
    else if (kind == Value::blob) f.datatype = CS_VARBINARY_TYPE, f.maxlength = static_cast<CS_INT>(std::max<std::size_t>(longest, 255));
    else f.datatype = CS_VARCHAR_TYPE, f.maxlength = static_cast<CS_INT>(std::max<std::size_t>(longest, 255));
}

// A server value in a column's client form.
Cell toCell(const Value& v, const CS_DATAFMT& f) {
    Cell c;
    if (v.isNull()) return c;
    Any a;
    switch (v.kind) {
    case Value::integer: a.kind = Any::integer, a.i = v.i; break;
    case Value::real: a.kind = Any::real, a.r = v.r; break;
    case Value::blob: a.kind = Any::bytes, a.s = v.s; break;
    default: a.kind = Any::text, a.s = v.s; break;
    }
    CS_DATAFMT g = f;
    g.format = CS_FMT_UNUSED;
    if (isCharType(f.datatype) || isBinaryType(f.datatype)) g.maxlength = 0;  // whole values
    bool truncated = false;
    bool encoded = encode(a, g, c.data, truncated) == CS_SUCCEED;
    if (!encoded && (f.datatype == CS_NUMERIC_TYPE || f.datatype == CS_DECIMAL_TYPE)) {
        // more digits than the column describes: the numeric carries its own precision, all of them
        g.precision = CS_MAX_PREC;
        encoded = encode(a, g, c.data, truncated) == CS_SUCCEED;
    }
    if (!encoded) {
        // a stored value not of the column's form (the engine keeps what it was given): as text
        g.datatype = CS_CHAR_TYPE, g.maxlength = 0;
        encode(a, g, c.data, truncated);
        c.asText = 1;
    }
    c.null = false;
    // a char value is blank-padded to its column's characters (its described length holds their bytes)
    if (f.datatype == CS_CHAR_TYPE && f.maxlength > 0)
        c.data = dbserver::textlen::padToCharacters(std::move(c.data), f.maxlength / dbserver::textlen::kMostBytesPerCharacter);
    return c;
}

// ---------------------------------------------------------------------------------------------- running

// Whether a batch starts with CREATE PROC[EDURE]: two words of letters, each ended by a blank or the batch's end.
// Every language command is asked: the words are looked at where they stand.
bool startsProcedureDefinition(std::string_view text) {
    auto is = [](std::string_view word, std::string_view upper) {
        return word.size() == upper.size() &&
               std::equal(word.begin(), word.end(), upper.begin(), [](char a, char b) {
                   return std::toupper(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
               });
    };
    std::string_view words[2];
    std::size_t i = 0;
    for (std::string_view& word : words) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
        if (i == start || (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))) return false;
        word = text.substr(start, i - start);
    }
    return is(words[0], "CREATE") && (is(words[1], "PROC") || is(words[1], "PROCEDURE"));
}

Value toServerValue(const Param& p) {
    if (p.null) return Value::ofNull();
    const Any& a = p.value;
    switch (a.kind) {
    case Any::integer: return Value::ofInt(a.i);
    case Any::real: return Value::ofReal(a.r);
    case Any::decimal: {
        // exact numbers with decimals travel as text only when a double would lose digits: a double goes when its
        // 15 digits give back every digit and place of the value
        double d = std::strtod(a.s.c_str(), nullptr);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", d);
        bool neg1, neg2;
        std::string d1, d2;
        int s1, s2;
        if (parseDecimal(a.s, neg1, d1, s1) && parseDecimal(buf, neg2, d2, s2) && s2 <= s1 &&
            rescale(d1, s1, s1) == rescale(d2, s2, s1) && neg1 == neg2) {
            if (s1 == 0 && d1.size() < 18) return Value::ofInt(std::stoll(a.s));
            return Value::ofReal(d);
        }
        return Value::ofText(a.s);
    }
    case Any::datetime: return Value::ofText(syb::formatDateTime(a.dt));
    case Any::bytes: return Value::ofBlob(a.s);
    default: return Value::ofText(a.s);
    }
}

// A result of rows: each column described by its declared type, or by its values where it has none.
Result rowResult(CS_INT type, const std::vector<std::string>& names, const std::vector<std::string>& declTypes,
                 const std::vector<std::vector<Value>>& rows) {
    Result r;
    r.type = type;
    for (std::size_t k = 0; k < names.size(); ++k) {
        Column col;
        const std::string& name = names[k];
        std::size_t n = std::min(name.size(), sizeof col.fmt.name - 1);
        std::memcpy(col.fmt.name, name.data(), n);
        col.fmt.namelen = static_cast<CS_INT>(n);
        if (!declTypes[k].empty()) {
            describeDeclared(declTypes[k], col.fmt);
        } else {
            std::vector<Value> values;
            for (auto& row : rows) values.push_back(row[k]);
            describeValues(values, col.fmt);
        }
        col.fmt.status = (col.fmt.status & CS_IDENTITY) ? CS_IDENTITY : CS_CANBENULL;
        col.fmt.count = 1;
        r.columns.push_back(col);
    }
    for (auto& row : rows) {
        std::vector<Cell> cells;
        for (std::size_t k = 0; k < row.size(); ++k) cells.push_back(toCell(row[k], r.columns[k].fmt));
        r.rows.push_back(std::move(cells));
    }
    return r;
}

// The procedure's return status as CT-Library reports it: one row of one CS_INT.
Result statusResult(CS_INT status) {
    Result st;
    st.type = CS_STATUS_RESULT;
    Column col;
    col.fmt.datatype = CS_INT_TYPE, col.fmt.maxlength = 4, col.fmt.count = 1;
    st.columns.push_back(col);
    st.rows.push_back({Cell{false, std::string(reinterpret_cast<const char*>(&status), sizeof status)}});
    return st;
}

// Runs a call of a stored procedure: its result sets with the messages it sent among them, then its OUTPUT
// parameters as one CS_PARAM_RESULT row (columns named "@name", CS_RETURN), its return status and the end: done,
// or failed when it raised an error of severity above 10. False when the statement calls no stored procedure of
// the server (the caller runs it as any statement).
bool runStoredProcedure(cs_command* cmd, const std::string& sql, const std::vector<Param>& params, bool& ok) {
    cs_connection* con = cmd->con;
    std::vector<syb::ProcedureArgument> bound;
    for (const Param& p : params)
        bound.push_back({p.name, p.null ? Value::ofNull() : toServerValue(p), (p.fmt.status & CS_RETURN) != 0});
    syb::ProcedureRun run;
    ServerError err;
    if (!syb::runProcedure(*con->session, sql, bound, run, err)) {
        if (!err) return false;
        for (const auto& sent : run.messages) commandMessage(cmd, sent.message);
        commandMessage(cmd, messageOf(err));
        Result r;
        r.type = CS_CMD_FAIL;
        cmd->results.push_back(std::move(r));
        ok = false;
        return true;
    }
    auto sendUpTo = [&, next = std::size_t{0}](std::size_t results) mutable {
        for (; next < run.messages.size() && run.messages[next].afterResults <= results; ++next)
            commandMessage(cmd, run.messages[next].message);
    };
    for (std::size_t k = 0; k < run.results.size(); ++k) {
        sendUpTo(k);
        const auto& set = run.results[k];
        cmd->results.push_back(rowResult(CS_ROW_RESULT, set.columns, set.declTypes, set.rows));
    }
    sendUpTo(run.results.size());
    if (!run.outputs.empty()) {
        std::vector<std::string> names, decl;
        std::vector<std::vector<Value>> row(1);
        std::vector<syb::ProcedureParameter> declared;
        std::string procName;
        syb::isProcedureCall(sql, &procName);
        syb::findProcedure(*con->session, procName, declared);
        for (const auto& [name, value] : run.outputs) {
            names.push_back("@" + name);
            std::string type;
            for (const auto& d : declared)
                if (d.name == name) type = d.type;
            decl.push_back(type);
            row[0].push_back(value);
        }
        Result r = rowResult(CS_PARAM_RESULT, names, decl, row);
        for (Column& c : r.columns) c.fmt.status |= CS_RETURN;
        cmd->results.push_back(std::move(r));
    }
    Result d;
    d.type = run.raisedError() ? CS_CMD_FAIL : CS_CMD_DONE, d.done = true;
    d.rowCount = static_cast<CS_INT>(run.rowCount);
    if (run.raisedError() && cmd->kind == CS_RPC_CMD && !con->failingEnd.empty()) {
        // a server that ends a failed call's results in failure: the failure, the return status, its messages
        // and a reading that fails
        cmd->results.push_back(d);
        cmd->results.push_back(statusResult(run.status));
        for (int number : con->failingEnd) {
            syb::Message m;
            m.number = number, m.severity = 16;
            m.text = "The results of the failed call end here.";
            commandMessage(cmd, m);
        }
        Result end;
        end.failsReading = true;
        cmd->results.push_back(std::move(end));
        ok = true;
        return true;
    }
    cmd->results.push_back(statusResult(run.status));
    cmd->results.push_back(d);
    ok = true;
    return true;
}

// The kept cursor of a dynamic statement's statement: prepared again when the database in use is not the one its
// text was rewritten in.
dbserver::Cursor& takeKept(dbserver::Session& s, KeptStatement& kept) {
    return kept.cursor.take(s, kept.text, syb::currentDatabase(s));
}

// Runs one statement with parameters (positional "?" or named "@x") and queues its results. A statement of a
// dynamic statement runs on the cursor `kept` holds for it (prepared now when it holds none that fits).
bool runStatement(cs_command* cmd, const std::string& sql, const std::vector<Param>& params, bool asCursor,
                  KeptStatement* kept = nullptr) {
    cs_connection* con = cmd->con;
    dbserver::Session& s = *con->session;
    ServerError err;
    std::string arg;
    auto fail = [&](const ServerError& e) {
        commandMessage(cmd, messageOf(e));
        Result r;
        r.type = CS_CMD_FAIL;
        cmd->results.push_back(std::move(r));
        return false;
    };
    auto succeed = [&](CS_INT count) {
        Result r;
        r.type = CS_CMD_SUCCEED;
        cmd->results.push_back(r);
        Result d;
        d.type = CS_CMD_DONE, d.done = true, d.rowCount = count;
        cmd->results.push_back(d);
        return true;
    };
    // A statement of a dynamic statement known to be plain runs on its cursor at once.
    std::string proc;
    bool isProc = false;
    if (!kept || !kept->plain) {
        // PRINT and RAISERROR: the message, then the statement's end; above severity 10 the statement failed, but
        // the batch goes on, as on the server
        syb::Message message;
        if (syb::runMessage(s, sql, message, err)) {
            commandMessage(cmd, message);
            if (message.severity <= 10) return succeed(-1);
            Result r;
            r.type = CS_CMD_FAIL;
            cmd->results.push_back(std::move(r));
            return true;
        }
        if (err) return fail(err);
        switch (syb::classify(sql, &arg)) {
        case syb::Command::begin:
            s.setAutoCommit(false);
            if (!s.beginIfNeeded(err)) return fail(err);
            return succeed(-1);
        case syb::Command::prepare:
            // The session's work is kept by the engine until the commit: it is ready to commit as it stands.
            // With no transaction open there is nothing to prepare.
            if (!s.inTransaction()) return fail({3902, syb::messageText(3902)});
            return succeed(-1);
        case syb::Command::commit:
            if (!s.commit(err)) return fail(err);
            s.setAutoCommit(true);
            return succeed(-1);
        case syb::Command::rollback:
            if (!s.rollback(err)) return fail(err);
            s.setAutoCommit(true);
            return succeed(-1);
        case syb::Command::use:
            if (!syb::useDatabase(s, arg, err)) return fail(err);
            return succeed(-1);
        case syb::Command::none: break;
        }
        isProc = syb::isProcedureCall(sql, &proc);
        bool ran = true;
        if (isProc && runStoredProcedure(cmd, sql, params, ran)) return ran;
        if (kept && !isProc) kept->plain = true;
    }
    std::unique_ptr<dbserver::Cursor> fresh;
    dbserver::Cursor* c = nullptr;
    if (kept) {
        c = &takeKept(s, *kept);
    } else {
        fresh = s.prepare(sql);
        c = fresh.get();
    }
    if (!c->compile(err)) return fail(err);
    int positional = 0;
    for (const Param& p : params) {
        int index = 0;
        if (!p.name.empty()) index = c->parameterIndex(p.name);
        if (index == 0) index = ++positional;
        if (index > c->parameterCount()) break;
        if (!c->bind(index, toServerValue(p), err)) return fail(err);
    }
    if (!s.autoCommit() && !s.beginIfNeeded(err)) return fail(err);
    if (!c->execute(err)) return fail(err);
    CS_INT count = -1;
    if (c->isQuery()) {
        std::vector<std::string> names, decl;
        for (int k = 0; k < c->columnCount(); ++k) {
            names.push_back(c->columnName(k));
            decl.push_back(c->columnDeclType(k));
        }
        std::vector<std::vector<Value>> rows;
        while (c->fetch(err)) {
            std::vector<Value> row;
            for (int k = 0; k < c->columnCount(); ++k)
                row.push_back(syb::cutToTextSize(s, decl[static_cast<std::size_t>(k)], c->column(k)));
            rows.push_back(std::move(row));
        }
        if (err) return fail(err);
        Result r = rowResult(asCursor ? CS_CURSOR_RESULT : CS_ROW_RESULT, names, decl, rows);
        count = static_cast<CS_INT>(r.rows.size());
        syb::noteRowCount(s, count);
        cmd->results.push_back(std::move(r));
        if (!isProc) {
            Result d;
            d.type = CS_CMD_DONE, d.done = true, d.rowCount = count;
            cmd->results.push_back(d);
        }
    } else if (!isProc) {
        syb::noteRowCount(s, c->rowCount());
        return succeed(static_cast<CS_INT>(c->rowCount()));
    }
    if (isProc) {
        // the procedure's return status, then its end; a catalog procedure that finds no table says so and
        // returns 1 in place of an empty result set
        CS_INT status = 0;
        if (count == 0 && syb::reportsMissingTable(proc)) {
            cmd->results.pop_back();
            syb::Message m;
            m.number = 17870;
            m.severity = syb::messageSeverity(m.number);
            m.text = syb::messageText(m.number);
            m.procedure = proc;
            commandMessage(cmd, m);
            status = 1;
        }
        cmd->results.push_back(statusResult(status));
        Result d;
        d.type = CS_CMD_DONE, d.done = true, d.rowCount = count;
        cmd->results.push_back(d);
    }
    return true;
}

// A parameter value written into an RPC's text.
std::string rpcLiteral(const Any& a) {
    auto quote = [](const std::string& v) {
        std::string out = "'";
        for (char c : v) {
            if (c == '\'') out += '\'';
            out += c;
        }
        return out + "'";
    };
    switch (a.kind) {
    case Any::integer:
    case Any::real:
    case Any::decimal: return anyToDecimal(a);
    case Any::datetime: return quote(syb::formatDateTime(a.dt));
    case Any::bytes: return quote(hexOf(a.s));
    default: return quote(a.s);
    }
}

Result* currentResult(cs_command* cmd) { return cmd->current && !cmd->results.empty() ? &cmd->results.front() : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------------------------- CS-Library

namespace {

// Rows a fetch reads: the count every bound column was bound with (0 is 1); 0 when the counts differ.
std::size_t fetchCount(const std::vector<Binding>& binds) {
    std::size_t count = 0;
    for (const Binding& b : binds) {
        if (!b.set) continue;
        std::size_t n = static_cast<std::size_t>(std::max<CS_INT>(b.fmt.count, 1));
        if (count != 0 && n != count) return 0;
        count = n;
    }
    return count == 0 ? 1 : count;
}

// Writes one row's values into slot `slot` of each bound column's arrays; CS_ROW_FAIL when a value did not fit.
CS_RETCODE fillRow(CS_COMMAND* command, const Result& r, const std::vector<Cell>& row, std::size_t slot) {
    CS_RETCODE rc = CS_SUCCEED;
    for (std::size_t k = 0; k < command->binds.size() && k < row.size(); ++k) {
        Binding& b = command->binds[k];
        if (!b.set) continue;
        CS_SMALLINT* indicator = b.indicator ? b.indicator + slot : nullptr;
        CS_INT* copied = b.copied ? b.copied + slot : nullptr;
        char* buffer = static_cast<char*>(b.buffer) + slot * static_cast<std::size_t>(std::max<CS_INT>(b.fmt.maxlength, 0));
        const Cell& cell = row[k];
        if (cell.null) {
            if (indicator) *indicator = -1;
            if (copied) *copied = 0;
            continue;
        }
        const CS_DATAFMT& src = r.columns[k].fmt;
        Any a = decode(cell.asText ? CS_CHAR_TYPE : src.datatype, cell.data.data(), static_cast<CS_INT>(cell.data.size()));
        std::string out;
        bool truncated = false;
        if (encode(a, b.fmt, out, truncated) != CS_SUCCEED) {
            clientMessage(command->con->ctx, command->con, 36, 1, "ct_fetch(): conversion of a column failed");
            if (indicator) *indicator = -1;
            rc = CS_ROW_FAIL;
            continue;
        }
        std::memcpy(buffer, out.data(), out.size());
        bool nullTerm = (b.fmt.format & CS_FMT_NULLTERM) && isCharType(b.fmt.datatype);
        if (nullTerm) buffer[out.size()] = '\0';
        if (copied) *copied = static_cast<CS_INT>(out.size() + (nullTerm ? 1 : 0));
        if (indicator) *indicator = 0;
        if (truncated) {
            std::string whole;
            CS_DATAFMT wide = b.fmt;
            wide.maxlength = 0, wide.format = CS_FMT_UNUSED;
            encode(a, wide, whole, truncated);
            if (indicator) *indicator = static_cast<CS_SMALLINT>(std::min<std::size_t>(whole.size(), 32767));
            rc = CS_ROW_FAIL;
        }
    }
    return rc;
}

}  // namespace

extern "C" {

CS_RETCODE cs_ctx_alloc(CS_INT version, CS_CONTEXT** context) {
    if (!context) return CS_FAIL;
    if (version != CS_VERSION_100 && version != CS_VERSION_110) {
        *context = nullptr;
        return CS_FAIL;
    }
    auto* c = new (std::nothrow) cs_context;
    if (!c) return CS_MEM_ERROR;
    c->version = version;
    *context = c;
    return CS_SUCCEED;
}

CS_RETCODE cs_ctx_drop(CS_CONTEXT* context) {
    if (!context || context->connections > 0) return CS_FAIL;
    delete context;
    return CS_SUCCEED;
}

CS_RETCODE cs_config(CS_CONTEXT* context, CS_INT action, CS_INT property, CS_VOID*, CS_INT, CS_INT* outlen) {
    if (!context || (action != CS_SET && action != CS_GET && action != CS_CLEAR)) return CS_FAIL;
    if (outlen) *outlen = 0;
    (void)property;
    return CS_SUCCEED;
}

CS_RETCODE cs_loc_alloc(CS_CONTEXT* context, CS_LOCALE** locale) {
    if (!context || !locale) return CS_FAIL;
    *locale = new zv_cs_locale;
    return CS_SUCCEED;
}

CS_RETCODE cs_loc_drop(CS_CONTEXT* context, CS_LOCALE* locale) {
    if (!context) return CS_FAIL;
    delete locale;
    return CS_SUCCEED;
}

CS_RETCODE cs_locale(CS_CONTEXT* context, CS_INT action, CS_LOCALE* locale, CS_INT type, CS_CHAR*, CS_INT,
                     CS_INT* outlen) {
    if (!context || !locale || (action != CS_SET && action != CS_GET)) return CS_FAIL;
    if (type != CS_SYB_LANG && type != CS_SYB_CHARSET && type != CS_SYB_LANG_CHARSET) return CS_FAIL;
    if (outlen) *outlen = 0;
    return CS_SUCCEED;
}

CS_RETCODE cs_dt_info(CS_CONTEXT* context, CS_INT action, CS_LOCALE*, CS_INT type, CS_INT, CS_VOID*, CS_INT,
                      CS_INT*) {
    if (!context || (action != CS_SET && action != CS_GET)) return CS_FAIL;
    return type == CS_DT_CONVFMT ? CS_SUCCEED : CS_FAIL;
}

CS_RETCODE cs_convert(CS_CONTEXT* context, CS_DATAFMT* srcfmt, CS_VOID* srcdata, CS_DATAFMT* destfmt,
                      CS_VOID* destdata, CS_INT* outlen) {
    if (!context || !srcfmt || !destfmt || !destdata) return CS_FAIL;
    if (outlen) *outlen = 0;
    if (!srcdata) return CS_SUCCEED;  // NULL converts to nothing
    Any a = decode(srcfmt->datatype, srcdata, srcfmt->maxlength);
    std::string out;
    bool truncated = false;
    if (encode(a, *destfmt, out, truncated) != CS_SUCCEED) {
        // a number too large for the target is an overflow; anything else is no value of the target's kind
        bool negative = false;
        std::string digits;
        int scale = 0;
        bool number = a.kind == Any::integer || a.kind == Any::real || a.kind == Any::decimal ||
                      (a.kind == Any::text && parseDecimal(a.s, negative, digits, scale));
        if (number && fixedLength(destfmt->datatype) && destfmt->datatype != CS_DATETIME_TYPE &&
            destfmt->datatype != CS_DATETIME4_TYPE)
            csMessage(context, 20, 1, "cs_convert: cslib user api layer: common library error: The conversion/"
                                      "operation resulted in overflow.");
        else
            csMessage(context, 24, 1, "cs_convert: cslib user api layer: common library error: The conversion/"
                                      "operation was stopped due to a syntax error in the source field.");
        return CS_FAIL;
    }
    std::memcpy(destdata, out.data(), out.size());
    if ((destfmt->format & CS_FMT_NULLTERM) && isCharType(destfmt->datatype)) static_cast<char*>(destdata)[out.size()] = '\0';
    if (outlen) *outlen = static_cast<CS_INT>(out.size());
    if (truncated)
        csMessage(context, 36, 1, "cs_convert: cslib user api layer: common library error: The result is truncated "
                                  "because the conversion/operation resulted in overflow.");
    return truncated ? CS_FAIL : CS_SUCCEED;
}

CS_RETCODE cs_dt_crack(CS_CONTEXT* context, CS_INT datetype, CS_VOID* dateval, CS_DATEREC* r) {
    if (!context || !dateval || !r || (datetype != CS_DATETIME_TYPE && datetype != CS_DATETIME4_TYPE)) return CS_FAIL;
    Any a = decode(datetype, dateval, 0);
    const syb::DateTime& t = a.dt;
    std::int32_t days = syb::daysSince1900(t.year, t.month, t.day);
    *r = CS_DATEREC{};
    r->dateyear = t.year;
    r->datemonth = t.month - 1;
    r->datedmonth = t.day;
    r->datedyear = days - syb::daysSince1900(t.year, 1, 1) + 1;
    r->datedweek = static_cast<CS_INT>((((days % 7) + 7) % 7 + 1) % 7);  // 1900-01-01 was a Monday
    r->datehour = t.hour;
    r->dateminute = t.minute;
    r->datesecond = t.second;
    r->datemsecond = t.millisecond;
    return CS_SUCCEED;
}

// CS-Library's messages kept for the caller: CS_INIT starts keeping them (from then on they are not called back),
// CS_STATUS counts them, CS_GET copies the one numbered `index` (from 1; CS_NOMSG past the last), CS_CLEAR
// forgets them. Every operation but CS_INIT needs CS_INIT first.
CS_RETCODE cs_diag(CS_CONTEXT* context, CS_INT operation, CS_INT type, CS_INT index, CS_VOID* buffer) {
    if (!context) return CS_FAIL;
    if (operation == CS_INIT) {
        if (context->inlineMessages) return CS_FAIL;
        context->inlineMessages = true;
        return CS_SUCCEED;
    }
    if (!context->inlineMessages || (type != CS_CLIENTMSG_TYPE && type != CS_UNUSED)) return CS_FAIL;
    switch (operation) {
    case CS_CLEAR: context->stored.clear(); return CS_SUCCEED;
    case CS_STATUS:
        if (!buffer) return CS_FAIL;
        *static_cast<CS_INT*>(buffer) = static_cast<CS_INT>(context->stored.size());
        return CS_SUCCEED;
    case CS_GET:
        if (!buffer || index < 1) return CS_FAIL;
        if (static_cast<std::size_t>(index) > context->stored.size()) return CS_NOMSG;
        *static_cast<CS_CLIENTMSG*>(buffer) = context->stored[static_cast<std::size_t>(index - 1)];
        return CS_SUCCEED;
    }
    return CS_FAIL;
}

// ---------------------------------------------------------------------------------------------- CT-Library

CS_RETCODE ct_init(CS_CONTEXT* context, CS_INT version) {
    if (!context || (version != CS_VERSION_100 && version != CS_VERSION_110)) return CS_FAIL;
    context->ctInit = true;
    return CS_SUCCEED;
}

CS_RETCODE ct_exit(CS_CONTEXT* context, CS_INT option) {
    if (!context) return CS_FAIL;
    if (context->connections > 0 && option != CS_FORCE_EXIT) return CS_FAIL;
    context->ctInit = false;
    return CS_SUCCEED;
}

CS_RETCODE ct_callback(CS_CONTEXT* context, CS_CONNECTION* connection, CS_INT action, CS_INT type, CS_VOID* func) {
    if (!context && !connection) return CS_FAIL;
    if (action != CS_SET) return CS_FAIL;
    switch (type) {
    case CS_CLIENTMSG_CB:
        if (connection) connection->clientCb = reinterpret_cast<CS_CLIENTMSG_FUNC>(func);
        else context->clientCb = reinterpret_cast<CS_CLIENTMSG_FUNC>(func);
        return CS_SUCCEED;
    case CS_SERVERMSG_CB:
        if (connection) connection->serverCb = reinterpret_cast<CS_SERVERMSG_FUNC>(func);
        else context->serverCb = reinterpret_cast<CS_SERVERMSG_FUNC>(func);
        return CS_SUCCEED;
    case CS_COMPLETION_CB:
        if (context) context->completionCb = reinterpret_cast<CS_COMPLETION_FUNC>(func);
        return CS_SUCCEED;
    }
    return CS_FAIL;
}

CS_RETCODE ct_config(CS_CONTEXT* context, CS_INT action, CS_INT property, CS_VOID* buffer, CS_INT buflen,
                     CS_INT* outlen) {
    if (!context) return CS_FAIL;
    if (action == CS_GET && property == CS_VER_STRING) {
        copyOut(kVersionText, buffer, buflen, outlen);
        return CS_SUCCEED;
    }
    if (action != CS_SET) return CS_FAIL;
    CS_INT v = buffer ? *static_cast<CS_INT*>(buffer) : 0;
    switch (property) {
    case CS_LOGIN_TIMEOUT: context->loginTimeout = v; return CS_SUCCEED;
    case CS_TIMEOUT: context->timeout = v; return CS_SUCCEED;
    case CS_NETIO:
        if (v != CS_SYNC_IO && v != CS_ASYNC_IO && v != CS_DEFER_IO) return CS_FAIL;
        context->netio = v;
        return CS_SUCCEED;
    case CS_TEXTLIMIT: context->textLimit = v; return CS_SUCCEED;
    case CS_MAX_CONNECT: case CS_NOAPI_CHK: case CS_IFILE: case CS_LOC_PROP: return CS_SUCCEED;
    }
    return CS_FAIL;
}

CS_RETCODE ct_con_alloc(CS_CONTEXT* context, CS_CONNECTION** connection) {
    if (!context || !connection || !context->ctInit) return CS_FAIL;
    auto* c = new cs_connection;
    c->ctx = context;
    ++context->connections;
    *connection = c;
    return CS_SUCCEED;
}

CS_RETCODE ct_con_drop(CS_CONNECTION* connection) {
    if (!connection || connection->commands > 0) return CS_FAIL;
    --connection->ctx->connections;
    delete connection;
    return CS_SUCCEED;
}

CS_RETCODE ct_con_props(CS_CONNECTION* connection, CS_INT action, CS_INT property, CS_VOID* buffer, CS_INT buflen,
                        CS_INT* outlen) {
    if (!connection) return CS_FAIL;
    if (action == CS_GET) {
        switch (property) {
        case CS_CON_STATUS: {
            CS_INT st = 0;
            if (connection->session) st |= CS_CONSTAT_CONNECTED;
            if (connection->dead) st |= CS_CONSTAT_DEAD;
            if (buffer) *static_cast<CS_INT*>(buffer) = st;
            return CS_SUCCEED;
        }
        case CS_USERNAME: copyOut(connection->user, buffer, buflen, outlen); return CS_SUCCEED;
        case CS_APPNAME: copyOut(connection->app, buffer, buflen, outlen); return CS_SUCCEED;
        case CS_HOSTNAME: copyOut(connection->host, buffer, buflen, outlen); return CS_SUCCEED;
        case CS_PACKETSIZE: if (buffer) *static_cast<CS_INT*>(buffer) = connection->packetSize; return CS_SUCCEED;
        case CS_TDS_VERSION: if (buffer) *static_cast<CS_INT*>(buffer) = connection->tdsVersion; return CS_SUCCEED;
        case CS_USERDATA:
            if (buffer && buflen > 0) std::memcpy(buffer, connection->userData.data(), std::min<std::size_t>(connection->userData.size(), static_cast<std::size_t>(buflen)));
            if (outlen) *outlen = static_cast<CS_INT>(connection->userData.size());
            return CS_SUCCEED;
        case CS_PASSWORD: return CS_FAIL;  // the password is never handed back
        }
        return CS_FAIL;
    }
    if (action != CS_SET) return CS_FAIL;
    auto text = [&] { return cut(static_cast<const CS_CHAR*>(buffer), buflen); };
    switch (property) {
    case CS_USERNAME: connection->user = text(); return CS_SUCCEED;
    case CS_PASSWORD: connection->password = text(); return CS_SUCCEED;
    case CS_APPNAME: connection->app = text(); return CS_SUCCEED;
    case CS_HOSTNAME: connection->host = text(); return CS_SUCCEED;
    case CS_PACKETSIZE:
        if (!buffer) return CS_FAIL;
        connection->packetSize = *static_cast<CS_INT*>(buffer);
        return CS_SUCCEED;
    case CS_USERDATA:
        connection->userData.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(std::max<CS_INT>(buflen, 0)));
        return CS_SUCCEED;
    case CS_NETIO:
        if (!buffer) return CS_FAIL;
        connection->netio = *static_cast<CS_INT*>(buffer);
        return CS_SUCCEED;
    case CS_TDS_VERSION:
        // named in the login record: only before the connection is open, and only a version the client speaks
        if (!buffer || connection->session) return CS_FAIL;
        if (*static_cast<CS_INT*>(buffer) != CS_TDS_42 && *static_cast<CS_INT*>(buffer) != CS_TDS_50) return CS_FAIL;
        connection->tdsVersion = *static_cast<CS_INT*>(buffer);
        return CS_SUCCEED;
    case CS_SEC_ENCRYPTION: case CS_LOC_PROP: case CS_TEXTLIMIT: return CS_SUCCEED;
    }
    return CS_FAIL;
}

CS_RETCODE ct_connect(CS_CONNECTION* connection, CS_CHAR* server, CS_INT namelen) {
    if (!connection || connection->session) return CS_FAIL;
    std::string name = cut(server, namelen);
    if (name.empty()) {
        const char* env = std::getenv("DSQUERY");
        name = env ? env : "SYBASE";
    }
    ServerError err;
    auto srv = dbserver::Server::attach(name, err, "sybase");
    if (!srv) {
        // The server's words name the cause (no services file, no entry, a folder that is not a server) and
        // how to mend it.
        clientMessage(connection->ctx, connection, 44, 5,
                      "ct_connect(): directory service layer: internal directory control layer error: Requested "
                      "server name not found. " + err.text);
        return CS_FAIL;
    }
    connection->server = srv;
    connection->serverName = name;
    if (!hit(connection, "ct_connect")) {
        connection->server.reset();
        return CS_FAIL;
    }
    std::string endText = srv->setting("end_message");
    connection->endMessage = !endText.empty() && endText.size() < 10 &&
                                     endText.find_first_not_of("0123456789") == std::string::npos
                                 ? std::atoi(endText.c_str())
                                 : 0;
    connection->failingEnd.clear();
    std::string failing = srv->setting("failing_end");
    for (std::size_t at = 0; at < failing.size() && failing.size() < 64;) {
        std::size_t comma = std::min(failing.find(',', at), failing.size());
        std::string number = failing.substr(at, comma - at);
        if (!number.empty() && number.size() < 10 && number.find_first_not_of("0123456789") == std::string::npos)
            connection->failingEnd.push_back(std::atoi(number.c_str()));
        at = comma + 1;
    }
    // The server's largest packet (setting "maxpacket", bytes; 2560 when unset).
    std::string maxText = srv->setting("maxpacket");
    long maxPacket = maxText.empty() ? 2560 : std::atol(maxText.c_str());
    if (connection->packetSize > maxPacket) {
        serverMessage(connection, {4024, "Login failed: the packet size asked for (" +
                                             std::to_string(connection->packetSize) +
                                             ") is larger than the server allows (" + std::to_string(maxPacket) + ")."});
        connection->server.reset();
        return CS_FAIL;
    }
    auto s = srv->logon(connection->user, connection->password, err);
    if (!s) {
        serverMessage(connection, err);
        clientMessage(connection->ctx, connection, 44, 4,
                      "ct_connect(): protocol specific layer: external error: The attempt to connect to the server "
                      "failed.");
        connection->server.reset();
        return CS_FAIL;
    }
    s->setAutoCommit(true);
    dbserver::sybase::setLoginProtocol(*s, connection->tdsVersion);
    connection->session = std::move(s);
    connection->dead = false;
    return CS_SUCCEED;
}

CS_RETCODE ct_close(CS_CONNECTION* connection, CS_INT option) {
    if (!connection) return CS_FAIL;
    if (connection->commands > 0 && option != CS_FORCE_CLOSE) return CS_FAIL;
    connection->dynamics.clear();  // their cursors before the session they run on
    connection->session.reset();
    connection->server.reset();
    return CS_SUCCEED;
}

CS_RETCODE ct_cmd_alloc(CS_CONNECTION* connection, CS_COMMAND** command) {
    if (!connection || !command) return CS_FAIL;
    auto* c = new cs_command;
    c->con = connection;
    ++connection->commands;
    *command = c;
    return CS_SUCCEED;
}

CS_RETCODE ct_cmd_drop(CS_COMMAND* command) {
    if (!command) return CS_FAIL;
    if (command->con->completing == command) command->con->completing = nullptr;
    --command->con->commands;
    delete command;
    return CS_SUCCEED;
}

CS_RETCODE ct_cmd_props(CS_COMMAND* command, CS_INT action, CS_INT property, CS_VOID* buffer, CS_INT buflen,
                        CS_INT* outlen) {
    if (!command || property != CS_USERDATA) return CS_FAIL;
    if (action == CS_SET) {
        command->userData.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(std::max<CS_INT>(buflen, 0)));
        return CS_SUCCEED;
    }
    if (action == CS_GET) {
        if (buffer && buflen > 0)
            std::memcpy(buffer, command->userData.data(), std::min<std::size_t>(command->userData.size(), static_cast<std::size_t>(buflen)));
        if (outlen) *outlen = static_cast<CS_INT>(command->userData.size());
        return CS_SUCCEED;
    }
    return CS_FAIL;
}

CS_RETCODE ct_command(CS_COMMAND* command, CS_INT type, CS_CHAR* buffer, CS_INT buflen, CS_INT) {
    if (!command || (type != CS_LANG_CMD && type != CS_RPC_CMD) || !buffer) return CS_FAIL;
    if (!command->results.empty()) return CS_FAIL;  // results of the last command not yet read or cancelled
    command->kind = type;
    command->text = cut(buffer, buflen);
    command->params.clear();
    command->pending = true;
    return CS_SUCCEED;
}

CS_RETCODE ct_dynamic(CS_COMMAND* command, CS_INT type, CS_CHAR* id, CS_INT idlen, CS_CHAR* buffer, CS_INT buflen) {
    if (!command || !id || !command->results.empty()) return CS_FAIL;
    if (type != CS_PREPARE && type != CS_EXECUTE && type != CS_DEALLOC && type != CS_DESCRIBE_INPUT &&
        type != CS_DESCRIBE_OUTPUT && type != CS_CURSOR_DECLARE)
        return CS_FAIL;
    command->kind = type;
    command->text = cut(id, idlen);
    command->cursorText = type == CS_PREPARE ? cut(buffer, buflen) : std::string();
    command->params.clear();
    command->pending = true;
    return CS_SUCCEED;
}

CS_RETCODE ct_cursor(CS_COMMAND* command, CS_INT type, CS_CHAR* name, CS_INT namelen, CS_CHAR* text, CS_INT textlen,
                     CS_INT) {
    if (!command) return CS_FAIL;
    switch (type) {
    case CS_CURSOR_DECLARE:
        if (!command->results.empty()) return CS_FAIL;
        command->kind = CS_CURSOR_DECLARE;
        command->text = cut(name, namelen);
        command->cursorText = cut(text, textlen);
        // a cursor on a prepared statement: its text, run on the statement's kept cursors
        command->cursorDynamic.clear();
        if (auto it = command->con->dynamics.find(command->cursorText); it != command->con->dynamics.end()) {
            command->cursorDynamic = it->first;
            command->cursorText = it->second.text;
        }
        command->params.clear();
        return CS_SUCCEED;
    case CS_CURSOR_ROWS: return command->kind == CS_CURSOR_DECLARE ? CS_SUCCEED : CS_FAIL;
    case CS_CURSOR_OPEN:
        if (command->kind != CS_CURSOR_DECLARE && command->kind != CS_CURSOR_OPEN) return CS_FAIL;
        command->kind = CS_CURSOR_OPEN;
        command->pending = true;
        return CS_SUCCEED;
    case CS_CURSOR_CLOSE:
    case CS_CURSOR_DEALLOC:
        command->results.clear();
        command->current = false;
        command->kind = type;
        command->pending = true;
        return CS_SUCCEED;
    }
    return CS_FAIL;
}

CS_RETCODE ct_param(CS_COMMAND* command, CS_DATAFMT* datafmt, CS_VOID* data, CS_INT datalen, CS_SMALLINT indicator) {
    if (!command || !datafmt || !command->pending) return CS_FAIL;
    Param p;
    p.fmt = *datafmt;
    if (datafmt->namelen > 0 || datafmt->namelen == CS_NULLTERM) p.name = cut(datafmt->name, datafmt->namelen);
    if (!p.name.empty() && p.name[0] == '@') p.name.erase(0, 1);
    p.null = indicator == -1 || !data;
    if (!p.null) p.value = decode(datafmt->datatype, data, datalen);
    command->params.push_back(std::move(p));
    return CS_SUCCEED;
}

namespace {
// The statements of a dynamic statement's text, run in turn: one, or those of a batch.
std::vector<std::string> dynamicStatements(const std::string& text) {
    std::vector<std::string> batch = syb::splitBatch(text);
    if (batch.size() <= 1) batch.assign(1, text);
    return batch;
}

CS_RETCODE sendNow(CS_COMMAND* command) {
    if (!command || !command->pending) return CS_FAIL;
    cs_connection* con = command->con;
    if (!con->session || con->dead) {
        clientMessage(con->ctx, con, 63, 6, "ct_send(): network packet layer: the connection is dead");
        return CS_FAIL;
    }
    command->pending = false;
    command->results.clear();
    command->current = false;
    command->binds.clear();
    CS_INT timeout = con->ctx ? con->ctx->timeout.load() : CS_NO_LIMIT;
    dbserver::setStatementTimeout(*con->session, timeout > 0 ? timeout : 0);
    if (!hit(con, "ct_send")) {
        if (con->dead) return CS_FAIL;
        Result r;
        r.type = CS_CMD_FAIL;
        command->results.push_back(r);
        return CS_SUCCEED;
    }
    auto succeedOnly = [&] {
        Result r;
        r.type = CS_CMD_SUCCEED;
        command->results.push_back(r);
        Result d;
        d.type = CS_CMD_DONE, d.done = true;
        command->results.push_back(d);
    };
    switch (command->kind) {
    case CS_LANG_CMD:
        // a procedure's definition is a batch of its own, its body included
        if (startsProcedureDefinition(command->text)) {
            runStatement(command, command->text, command->params, false);
            return CS_SUCCEED;
        }
        for (const std::string& stmt : syb::splitBatch(command->text))
            if (!runStatement(command, stmt, command->params, false)) break;  // the batch stops at a failure
        if (command->results.empty()) succeedOnly();
        if (con->endMessage) {
            syb::Message m;
            m.number = con->endMessage, m.severity = 0;  // informational
            m.text = "The results of the batch have ended.";
            commandMessage(command, m);
        }
        return CS_SUCCEED;
    case CS_RPC_CMD: {
        // exec name @a = value, ...: the values written as literals (text quoted with quotes doubled); a stored
        // procedure gets a NULL parameter as NULL (it takes its default for a parameter the call leaves out only)
        std::string sql = "exec " + command->text;
        std::vector<syb::ProcedureParameter> declared;
        if (syb::findProcedure(*con->session, command->text, declared)) {
            runStatement(command, sql, command->params, false);  // a stored procedure takes the values bound
            return CS_SUCCEED;
        }
        // a system procedure: a NULL argument is left out, so that it takes the procedure's "any" default
        bool first = true;
        for (const Param& p : command->params) {
            if (p.null) continue;
            sql += first ? " " : ", ";
            first = false;
            if (!p.name.empty()) sql += "@" + p.name + " = ";
            sql += rpcLiteral(p.value);
        }
        runStatement(command, sql, {}, false);
        return CS_SUCCEED;
    }
    case CS_PREPARE: {
        // a batch of several statements is prepared statement by statement and runs them in turn; each keeps its
        // cursor for the executes
        Dynamic dynamic;
        dynamic.text = command->cursorText;
        for (std::string& stmt : dynamicStatements(command->cursorText)) {
            KeptStatement& kept = dynamic.statements.emplace_back();
            kept.text = std::move(stmt);
            dbserver::Cursor& c = takeKept(*con->session, kept);
            ServerError err;
            if (syb::classify(kept.text) == syb::Command::none && !c.compile(err)) {
                serverMessage(con, err);
                Result r;
                r.type = CS_CMD_FAIL;
                command->results.push_back(r);
                return CS_SUCCEED;
            }
        }
        con->dynamics[command->text] = std::move(dynamic);
        succeedOnly();
        return CS_SUCCEED;
    }
    case CS_DESCRIBE_INPUT:
    case CS_DESCRIBE_OUTPUT: {
        auto it = con->dynamics.find(command->text);
        if (it == con->dynamics.end()) {
            serverMessage(con, {7202, "Dynamic statement '" + command->text + "' not found."});
            Result r;
            r.type = CS_CMD_FAIL;
            command->results.push_back(r);
            return CS_SUCCEED;
        }
        std::unique_ptr<dbserver::Cursor> fresh;
        dbserver::Cursor* c = nullptr;
        if (it->second.statements.size() == 1) {
            c = &takeKept(*con->session, it->second.statements.front());
        } else {
            fresh = con->session->prepare(it->second.text);
            c = fresh.get();
        }
        ServerError err;
        Result r;
        r.type = CS_DESCRIBE_RESULT;
        if (c->compile(err)) {
            if (command->kind == CS_DESCRIBE_INPUT) {
                for (int k = 1; k <= c->parameterCount(); ++k) {
                    Column col;
                    col.fmt.datatype = CS_CHAR_TYPE, col.fmt.maxlength = 255, col.fmt.status = CS_INPUTVALUE;
                    r.columns.push_back(col);
                }
            } else if (c->isQuery()) {
                for (int k = 0; k < c->columnCount(); ++k) {
                    Column col;
                    std::string decl = c->columnDeclType(k);
                    if (decl.empty()) col.fmt.datatype = CS_VARCHAR_TYPE, col.fmt.maxlength = 255;
                    else describeDeclared(decl, col.fmt);
                    std::string name = c->columnName(k).substr(0, sizeof col.fmt.name - 1);
                    std::memcpy(col.fmt.name, name.data(), name.size());
                    col.fmt.namelen = static_cast<CS_INT>(name.size());
                    r.columns.push_back(col);
                }
            }
        }
        command->results.push_back(std::move(r));
        Result d;
        d.type = CS_CMD_DONE, d.done = true;
        command->results.push_back(d);
        return CS_SUCCEED;
    }
    case CS_EXECUTE: {
        auto it = con->dynamics.find(command->text);
        if (it == con->dynamics.end()) {
            serverMessage(con, {7202, "Dynamic statement '" + command->text + "' not found."});
            Result r;
            r.type = CS_CMD_FAIL;
            command->results.push_back(r);
            return CS_SUCCEED;
        }
        {
            for (KeptStatement& stmt : it->second.statements)
                if (!runStatement(command, stmt.text, command->params, false, &stmt))
                    break;  // the batch stops at a failure
        }
        return CS_SUCCEED;
    }
    case CS_DEALLOC:
        con->dynamics.erase(command->text);
        succeedOnly();
        return CS_SUCCEED;
    case CS_CURSOR_OPEN: {
        // a cursor on a batch reads the results of its statements in turn
        auto dynamic = con->dynamics.find(command->cursorDynamic);
        if (!command->cursorDynamic.empty() && dynamic != con->dynamics.end() &&
            dynamic->second.text == command->cursorText) {
            for (KeptStatement& stmt : dynamic->second.statements)
                if (!runStatement(command, stmt.text, command->params, true, &stmt))
                    break;  // the batch stops at a failure
            return CS_SUCCEED;
        }
        for (const std::string& stmt : dynamicStatements(command->cursorText))
            if (!runStatement(command, stmt, command->params, true)) break;  // the batch stops at a failure
        return CS_SUCCEED;
    }
    case CS_CURSOR_CLOSE:
    case CS_CURSOR_DEALLOC:
        succeedOnly();
        return CS_SUCCEED;
    }
    return CS_FAIL;
}
}  // namespace

// With asynchronous or deferred I/O on the connection the command has run all the same, but its end is reported
// by ct_poll: the send answers CS_PENDING.
CS_RETCODE ct_send(CS_COMMAND* command) {
    CS_RETCODE rc = sendNow(command);
    if (rc != CS_SUCCEED || command->con->netio == CS_SYNC_IO) return rc;
    command->con->completing = command;
    return CS_PENDING;
}


CS_RETCODE ct_results(CS_COMMAND* command, CS_INT* result_type) {
    if (!command || !result_type) return CS_FAIL;
    if (command->current && !command->results.empty()) command->results.pop_front();
    command->current = false;
    command->binds.clear();
    command->row = 0;
    command->getDataItem = 0;
    command->getDataOffset = 0;
    // the server's messages queued among the results reach the callbacks as the reading passes them
    while (!command->results.empty() && command->results.front().isMessage) {
        syb::Message m = std::move(command->results.front().message);
        command->results.pop_front();
        serverMessage(command->con, m);
    }
    if (command->con->attention) {
        // the server acknowledged an attention: what the command still had to give is thrown away, but not
        // the server's words about it (the interrupted statement's own error among them)
        for (Result& r : command->results)
            if (r.isMessage) serverMessage(command->con, r.message);
        command->results.clear();
        return CS_CANCELED;
    }
    if (command->results.empty()) return CS_END_RESULTS;
    if (command->results.front().failsReading) {
        command->results.clear();
        return CS_FAIL;
    }
    if (command->con->dead) {
        command->results.clear();
        return CS_FAIL;
    }
    command->current = true;
    *result_type = command->results.front().type;
    return CS_SUCCEED;
}

CS_RETCODE ct_res_info(CS_COMMAND* command, CS_INT type, CS_VOID* buffer, CS_INT, CS_INT* outlen) {
    Result* r = command ? currentResult(command) : nullptr;
    if (!r || !buffer) return CS_FAIL;
    if (outlen) *outlen = sizeof(CS_INT);
    switch (type) {
    case CS_ROW_COUNT: *static_cast<CS_INT*>(buffer) = r->done ? r->rowCount : static_cast<CS_INT>(command->row); return CS_SUCCEED;
    case CS_NUMDATA: *static_cast<CS_INT*>(buffer) = static_cast<CS_INT>(r->columns.size()); return CS_SUCCEED;
    }
    return CS_FAIL;
}

CS_RETCODE ct_describe(CS_COMMAND* command, CS_INT item, CS_DATAFMT* datafmt) {
    Result* r = command ? currentResult(command) : nullptr;
    if (!r || !datafmt || item < 1 || item > static_cast<CS_INT>(r->columns.size())) return CS_FAIL;
    *datafmt = r->columns[static_cast<std::size_t>(item - 1)].fmt;
    return CS_SUCCEED;
}

CS_RETCODE ct_bind(CS_COMMAND* command, CS_INT item, CS_DATAFMT* datafmt, CS_VOID* buffer, CS_INT* copied,
                   CS_SMALLINT* indicator) {
    Result* r = command ? currentResult(command) : nullptr;
    if (!r || !datafmt || item < 1 || item > static_cast<CS_INT>(r->columns.size())) return CS_FAIL;
    if (datafmt->count < 0) return CS_FAIL;
    if (command->binds.size() < r->columns.size()) command->binds.resize(r->columns.size());
    Binding& b = command->binds[static_cast<std::size_t>(item - 1)];
    b.set = buffer != nullptr;
    b.fmt = *datafmt;
    b.buffer = buffer;
    b.copied = copied;
    b.indicator = indicator;
    return CS_SUCCEED;
}

// Array binding: a column bound with a count of n gets up to n rows per fetch, row i's value at buffer + i *
// maxlength, its length and indicator at copied[i] and indicator[i]. Every bound column takes the same count.
CS_RETCODE ct_fetch(CS_COMMAND* command, CS_INT, CS_INT, CS_INT, CS_INT* rows_read) {
    Result* r = command ? currentResult(command) : nullptr;
    if (rows_read) *rows_read = 0;
    if (!r || r->done || r->type == CS_CMD_SUCCEED || r->type == CS_CMD_FAIL) return CS_FAIL;
    if (!hit(command->con, "ct_fetch")) return command->con->dead ? CS_FAIL : CS_ROW_FAIL;
    std::size_t count = fetchCount(command->binds);
    if (count == 0) {
        clientMessage(command->con->ctx, command->con, 1, 1, "ct_fetch(): the bound columns differ in their count");
        return CS_FAIL;
    }
    if (command->row >= r->rows.size()) return CS_END_DATA;
    command->getDataItem = 0;
    command->getDataOffset = 0;
    CS_RETCODE rc = CS_SUCCEED;
    std::size_t slot = 0;
    for (; slot < count && command->row < r->rows.size(); ++slot)
        if (fillRow(command, *r, r->rows[command->row++], slot) != CS_SUCCEED) rc = CS_ROW_FAIL;
    if (rows_read) *rows_read = static_cast<CS_INT>(slot);
    return rc;
}

CS_RETCODE ct_get_data(CS_COMMAND* command, CS_INT item, CS_VOID* buffer, CS_INT buflen, CS_INT* outlen) {
    Result* r = command ? currentResult(command) : nullptr;
    if (outlen) *outlen = 0;
    if (!r || command->row == 0 || item < 1 || item > static_cast<CS_INT>(r->columns.size())) return CS_FAIL;
    // items are read in order: an item before the current one is gone
    if (item < command->getDataItem) return CS_FAIL;
    if (item != command->getDataItem) command->getDataItem = item, command->getDataOffset = 0;
    const Cell& cell = r->rows[command->row - 1][static_cast<std::size_t>(item - 1)];
    std::size_t left = cell.null ? 0 : cell.data.size() - std::min(cell.data.size(), command->getDataOffset);
    std::size_t n = std::min(left, static_cast<std::size_t>(std::max<CS_INT>(buflen, 0)));
    if (n && buffer) std::memcpy(buffer, cell.data.data() + command->getDataOffset, n);
    command->getDataOffset += n;
    if (outlen) *outlen = static_cast<CS_INT>(n);
    if (n < left) return CS_SUCCEED;
    return item == static_cast<CS_INT>(r->columns.size()) ? CS_END_DATA : CS_END_ITEM;
}

CS_RETCODE ct_data_info(CS_COMMAND* command, CS_INT action, CS_INT colnum, CS_IODESC* iodesc) {
    Result* r = command ? currentResult(command) : nullptr;
    if (action != CS_GET || !iodesc || !r || command->row == 0 || colnum != command->getDataItem) return CS_FAIL;
    const Cell& cell = r->rows[command->row - 1][static_cast<std::size_t>(colnum - 1)];
    iodesc->datatype = r->columns[static_cast<std::size_t>(colnum - 1)].fmt.datatype;
    iodesc->total_txtlen = cell.null ? 0 : static_cast<CS_INT>(cell.data.size());
    iodesc->textptrlen = cell.null ? 0 : 16;
    return CS_SUCCEED;
}

CS_RETCODE ct_cancel(CS_CONNECTION* connection, CS_COMMAND* command, CS_INT type) {
    if (type != CS_CANCEL_CURRENT && type != CS_CANCEL_ALL && type != CS_CANCEL_ATTN) return CS_FAIL;
    if (command) {
        if (type == CS_CANCEL_CURRENT) {
            // the rest of the current result
            Result* r = currentResult(command);
            if (r) command->row = r->rows.size();
            return CS_SUCCEED;
        }
        command->results.clear();
        command->current = false;
        command->pending = false;
        if (command->con->completing == command) command->con->completing = nullptr;
        return CS_SUCCEED;
    }
    if (!connection) return CS_FAIL;
    if (type == CS_CANCEL_ATTN && connection->session) {
        connection->attention = true;
        connection->session->interrupt();
    }
    return CS_SUCCEED;
}

CS_RETCODE ct_cancel_reset(CS_CONNECTION* connection) {
    if (!connection) return CS_FAIL;
    connection->attention = false;
    if (connection->session) dbserver::resetCancel(*connection->session);
    return CS_SUCCEED;
}

CS_RETCODE ct_poll(CS_CONTEXT* context, CS_CONNECTION* connection, CS_INT, CS_CONNECTION** compconn,
                   CS_COMMAND** compcmd, CS_INT* compid, CS_INT* compstatus) {
    if (!context && !connection) return CS_FAIL;
    if (compconn) *compconn = nullptr;
    if (compcmd) *compcmd = nullptr;
    // Only a send under deferred I/O waits to be reported; the server's fault plan can hold it back
    // ("ct_poll", still executing n times), as a slow server would, or make the poll fail ("ct_poll" with an
    // error: the link is lost while the command runs, as with codes 1 to 3 of a send).
    cs_connection* con = connection;
    if (!con || !con->completing) return CS_QUIET;
    if (con->server) {
        ServerError e;
        dbserver::Outcome o = con->server->hit("ct_poll", e);
        if (o == dbserver::Outcome::stillExecuting) return CS_TIMED_OUT;
        if (o == dbserver::Outcome::error) {
            con->dead = true;
            con->completing = nullptr;
            clientMessage(con->ctx, con, 63, 6, "ct_poll(): network packet layer: the connection was lost");
            return CS_FAIL;
        }
    }
    cs_command* cmd = con->completing;
    con->completing = nullptr;
    if (compconn) *compconn = con;
    if (compcmd) *compcmd = cmd;
    if (compid) *compid = CT_SEND;
    if (compstatus) *compstatus = CS_SUCCEED;
    if (con->ctx && con->ctx->completionCb) con->ctx->completionCb(con, cmd, CT_SEND, CS_SUCCEED);
    return CS_SUCCEED;
}

}  // extern "C"

// The OpenIngres embedded-SQL runtime stand-in over dbserver's ingres dialect (see iiruntime.h).
//
// The table of sessions by number has its own short lock; each session (its prepared statements, cursors,
// select loop and repeated queries) has a lock of its own, held for the whole of a request on it. The current
// session is the calling thread's own, and a request fills the communication area the calling thread declared
// (ingrt_init), so threads working on their own sessions run side by side: one of them waiting in the server
// for another's write lock holds up no one else. Values travel as bound parameters;
// a query's text is never built from a value.
#include <ingres/iiruntime.h>

#include <dbserver/dbserver.h>
#include <dbserver/ingres.h>
#include <dbserver/statement_timeout.h>
#include <dbserver/text_length.h>

#include <base/packed_decimal.h>
#include <clients/kept_cursor.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace {

using dbserver::ServerError;
using dbserver::Value;
namespace ii = dbserver::ingres;

static_assert(sizeof(IISQLCA) == 136, "the communication area is 136 bytes");

struct Column {
    ii::TypeCode type;
    std::string name;
};

// A prepared statement: its text, its result columns, and the server's cursor kept from its prepare or its last
// execute, which the next execute or open runs again with the new values.
struct Statement {
    std::string text;
    std::vector<Column> columns;
    zv::clients::KeptCursor kept;
};

// An open cursor: one on a prepared statement runs the statement's kept cursor, lent to it until it closes
// (`statement` names the lender); a select loop owns a cursor of its own.
struct OpenCursor {
    std::unique_ptr<dbserver::Cursor> cursor;
    zv::clients::KeptCursor kept;
    std::string statement;
    std::vector<Column> columns;
    dbserver::Cursor* get() const { return cursor ? cursor.get() : kept.get(); }
};

struct RtSession {
    std::recursive_mutex lock;  // held for the whole of each request on this session
    bool closed = false;        // disconnected: a request that was waiting for the lock finds no session
    int id = 0;
    std::shared_ptr<dbserver::Server> server;
    std::unique_ptr<dbserver::Session> session;
    IISQLCA* area = nullptr;
    std::map<std::string, Statement> statements;
    std::map<std::string, OpenCursor> cursors;
    OpenCursor loop;
    std::map<std::string, std::string> repeated;  // "name/id1/id2" -> text
    std::string errorText, messageText;
    // the procedure request being built or run
    int procRequest = -1;
    std::string procName, procText;
    std::vector<std::string> procBody;
    std::size_t procNext = 0;
    std::vector<std::pair<std::string, Value>> procParams;  // names in lower case
    Value procReturn = Value::ofInt(0);
};

std::mutex g_lock;  // guards g_sessions only; never held while a session works
std::map<int, std::shared_ptr<RtSession>> g_sessions;

thread_local IISQLCA* t_area = nullptr;
thread_local int t_current = 0;
thread_local int t_pendingId = 0;
thread_local std::string t_user, t_password, t_errorText;
thread_local std::string t_cursorName, t_statementName;
// The long value a data handler is reading or writing.
thread_local const std::string* t_loValue = nullptr;
thread_local std::size_t t_loPos = 0;
thread_local std::string t_loPut;

// A session held for one request: kept alive and locked until the request ends.
class Held {
public:
    Held() = default;
    explicit Held(std::shared_ptr<RtSession> s) : s_(std::move(s)), lock_(s_->lock) {
        if (s_->closed) lock_ = {}, s_.reset();
    }
    RtSession* get() const { return s_.get(); }
    explicit operator bool() const { return s_ != nullptr; }

private:
    std::shared_ptr<RtSession> s_;
    std::unique_lock<std::recursive_mutex> lock_;
};

std::shared_ptr<RtSession> sessionNumbered(int id) {
    std::lock_guard g(g_lock);
    auto it = g_sessions.find(id);
    return it == g_sessions.end() ? nullptr : it->second;
}

// The calling thread's current session, locked.
Held current() {
    auto s = sessionNumbered(t_current);
    return s ? Held(std::move(s)) : Held();
}

// The area a request fills: the one the calling thread declared, else the one declared when the session
// was opened.
IISQLCA* areaOf(RtSession* s) { return t_area ? t_area : s ? s->area : nullptr; }

void clearArea(IISQLCA* ca) {
    if (!ca) return;
    std::memset(ca, 0, sizeof *ca);
    std::memcpy(ca->sqlcaid, "SQLCA   ", 8);
    ca->sqlcabc = sizeof *ca;
}

// Starts a request: clears the area and applies the fault plan. False (with the error set) when it must fail.
bool begin(RtSession* s, const char* entry);

void fail(RtSession* s, const ServerError& e) {
    IISQLCA* ca = areaOf(s);
    std::string text = e.text;
    if (s) s->errorText = text;
    t_errorText = text;
    if (!ca) return;
    ca->sqlcode = e.code < 0 ? e.code : -std::abs(e.code ? e.code : 39100);
    std::size_t n = std::min<std::size_t>(text.size(), sizeof ca->sqlerrm.sqlerrmc);
    std::memcpy(ca->sqlerrm.sqlerrmc, text.data(), n);
    ca->sqlerrm.sqlerrml = static_cast<int16_t>(n);
}

void failCode(RtSession* s, int code, const std::string& detail) { fail(s, {code, ii::messageText(code, detail)}); }

bool begin(RtSession* s, const char* entry) {
    clearArea(areaOf(s));
    if (s) s->errorText.clear();
    t_errorText.clear();
    if (s && s->server) {
        ServerError err;
        if (s->server->hit(entry, err) == dbserver::Outcome::error) {
            fail(s, err);
            return false;
        }
    }
    return true;
}

// The session a request works on, locked; fails the request when there is none.
Held need(const char* entry) {
    Held h = current();
    if (!h) {
        clearArea(t_area);
        failCode(nullptr, ii::general, "There is no current session.");
        return {};
    }
    return begin(h.get(), entry) ? std::move(h) : Held();
}

// ---------------------------------------------------------------------------------------------- values

int dateFormat() {
    const char* f = std::getenv("II_DATE_FORMAT");
    return f ? ii::dateFormatCode(f) : 0;
}

std::string trimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// One input entry as a bound value; false for a decimal whose bytes are no packed decimal.
bool inputValue(const IISQLVAR& v, Value& out) {
    if (v.sqlind && *v.sqlind < 0) {
        out = Value::ofNull();
        return true;
    }
    int type = std::abs(v.sqltype);
    const char* data = v.sqldata;
    int len = v.sqllen;
    auto prefixed = [&]() {
        int16_t n = 0;
        std::memcpy(&n, data, 2);
        return std::string(data + 2, static_cast<std::size_t>(std::clamp<int>(n, 0, std::max(len - 2, 0))));
    };
    switch (type) {
    case INGRT_CHAR: {
        std::string s(data, static_cast<std::size_t>(std::max(len, 0)));
        // a date sent as text (the date parameter form) is stored in the server's form; 24 blanks are the
        // empty date
        ii::Date d;
        std::string t = trimRight(s);
        if (t.empty() && !s.empty()) out = Value::ofText("");
        else if (t.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos && ii::parseDate(t, d))
            out = Value::ofText(ii::storeDate(d));
        else out = Value::ofText(s);
        return true;
    }
    case INGRT_VARCHAR: out = Value::ofText(prefixed()); return true;
    case INGRT_VBYTE: out = Value::ofBlob(prefixed()); return true;
    case INGRT_BYTE: out = Value::ofBlob(std::string(data, static_cast<std::size_t>(std::max(len, 0)))); return true;
    case INGRT_INT: {
        std::int64_t n = 0;
        if (len == 1) n = static_cast<int8_t>(*data);
        else if (len == 2) { int16_t x; std::memcpy(&x, data, 2); n = x; }
        else if (len == 4) { int32_t x; std::memcpy(&x, data, 4); n = x; }
        else { std::memcpy(&n, data, 8); }
        out = Value::ofInt(n);
        return true;
    }
    case INGRT_FLOAT:
    case INGRT_MONEY: {
        double d = 0;
        if (len == 4) { float f; std::memcpy(&f, data, 4); d = f; }
        else std::memcpy(&d, data, 8);
        out = Value::ofReal(d);
        return true;
    }
    case INGRT_DECIMAL: {
        int precision = (len >> 8) & 0xFF, scale = len & 0xFF;
        auto text = zv::base::packed::unpack(
            std::span<const char>(data, static_cast<std::size_t>(zv::base::packed::bytesFor(precision))), scale);
        if (!text) return false;  // bytes that are no packed decimal
        // Decimal text keeps every digit; the server stores it exactly.
        out = scale == 0 && text->size() < 18 ? Value::ofInt(std::atoll(text->c_str())) : Value::ofText(*text);
        return true;
    }
    case INGRT_HANDLER: {
        auto* h = reinterpret_cast<const IIDATAHANDLER*>(data);
        t_loPut.clear();
        if (h && h->handler) h->handler(h->arg);
        out = len == INGRT_LBYTE ? Value::ofBlob(t_loPut) : Value::ofText(t_loPut);
        t_loPut.clear();
        return true;
    }
    default: out = Value::ofText(std::string(data, static_cast<std::size_t>(std::max(len, 0)))); return true;
    }
}

bool bindInput(RtSession* s, dbserver::Cursor& c, IISQLDA* in) {
    if (!in) return true;
    ServerError err;
    for (int i = 0; i < in->sqld; ++i) {
        Value v;
        if (!inputValue(in->sqlvar[i], v)) {
            failCode(s, ii::general, "Parameter " + std::to_string(i + 1) + " is no packed decimal.");
            return false;
        }
        if (!c.bind(i + 1, v, err)) {
            fail(s, err);
            return false;
        }
    }
    return true;
}

// The description of a result column: from its declared type, else from the value kind of a probe row.
ii::TypeCode describeKind(Value::Kind kind, std::size_t size) {
    switch (kind) {
    case Value::integer: return {30, 4, "integer"};
    case Value::real: return {31, 8, "float"};
    case Value::blob: return {24, static_cast<int>(std::clamp<std::size_t>(size, 1, 2000)), "byte varying"};
    default: return {21, static_cast<int>(std::clamp<std::size_t>(size, 1, 2000)), "varchar"};
    }
}

void fillEntry(IISQLVAR& v, const Column& c) {
    int code = c.type.code, len = c.type.length;
    if (code == 22 || code == 25) len = 0;
    v.sqltype = static_cast<int16_t>(-code);  // every column may hold NULL here
    v.sqllen = static_cast<int16_t>(std::clamp(len, 0, 32767));
    std::size_t n = std::min<std::size_t>(c.name.size(), sizeof v.sqlname.sqlnamec);
    std::memcpy(v.sqlname.sqlnamec, c.name.data(), n);
    v.sqlname.sqlnamel = static_cast<int16_t>(n);
}

void describeInto(const std::vector<Column>& cols, IISQLDA* da) {
    if (!da) return;
    da->sqld = static_cast<int16_t>(cols.size());
    if (da->sqln < da->sqld) return;
    for (std::size_t i = 0; i < cols.size(); ++i) fillEntry(da->sqlvar[i], cols[i]);
}

// Describes a statement's result columns; false with the error posted. With `kept`, the statement is prepared on
// the cursor it holds, which stays there for the executes.
bool describe(RtSession* s, const std::string& text, std::vector<Column>& cols,
              zv::clients::KeptCursor* kept = nullptr) {
    cols.clear();
    std::unique_ptr<dbserver::Cursor> fresh;
    dbserver::Cursor* c = nullptr;
    if (kept) {
        c = &kept->take(*s->session, text);
    } else {
        fresh = s->session->prepare(text);
        c = fresh.get();
    }
    ServerError err;
    if (!c->compile(err)) {
        fail(s, err);
        return false;
    }
    if (!c->isQuery()) return true;
    std::vector<bool> needProbe;
    bool probe = false;
    for (int i = 0; i < c->columnCount(); ++i) {
        Column col{ii::typeOfDeclared(c->columnDeclType(i)), c->columnName(i)};
        needProbe.push_back(col.type.code == 0);
        probe = probe || col.type.code == 0;
        cols.push_back(col);
    }
    if (probe) {
        std::string lc = text;
        for (char& ch : lc) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        bool row = c->parameterCount() == 0 && c->execute(err) && c->fetch(err);
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (!needProbe[i]) continue;
            if (row) {
                Value v = c->column(static_cast<int>(i));
                cols[i].type = describeKind(v.isNull() ? Value::text : v.kind, std::max<std::size_t>(v.s.size(), 2000));
            } else {
                std::string n = cols[i].name;
                for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (n.rfind("count(", 0) == 0) cols[i].type = {30, 4, "integer"};
                else if (n.rfind("sum(", 0) == 0 || n.rfind("avg(", 0) == 0) cols[i].type = {31, 8, "float"};
                else cols[i].type = {21, 2000, "varchar"};
            }
        }
        err = {};
        c->reset();  // the probe's read of the database ends with the describe
    }
    return true;
}

// Writes one value into an output entry by the entry's type code; a date is shown in the session's format.
void writeValue(IISQLVAR& v, const Value& val, bool isDate, int fmt) {
    int type = std::abs(v.sqltype);
    if (v.sqlind) *v.sqlind = val.isNull() ? -1 : 0;
    if (val.isNull()) return;
    char* d = v.sqldata;
    int len = v.sqllen;
    std::string text = val.kind == Value::blob ? val.s : val.asText();
    if (isDate && (type == INGRT_CHAR || type == INGRT_VARCHAR)) {
        ii::Date dt;
        text = ii::parseDate(text, dt) ? ii::showDate(dt, fmt) : std::string();  // "" is the empty date
    }
    switch (type) {
    case INGRT_CHAR: {
        if (!d) break;
        auto room = static_cast<std::size_t>(std::max(len, 0));
        if (!isDate && len % dbserver::textlen::kMostBytesPerCharacter == 0) {
            // A char column is described by the bytes its characters may take: the value is blank-padded to the
            // characters, and zero bytes fill the rest of the entry (the reader stops at the first).
            text = dbserver::textlen::padToCharacters(std::move(text), len / dbserver::textlen::kMostBytesPerCharacter);
            std::memset(d, 0, room);
        } else {
            std::memset(d, ' ', room);
        }
        std::memcpy(d, text.data(), std::min(text.size(), room));
        break;
    }
    case INGRT_BYTE: {
        if (!d) break;
        std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::max(len, 0)));
        std::memset(d, 0, static_cast<std::size_t>(std::max(len, 0)));
        std::memcpy(d, text.data(), n);
        break;
    }
    case INGRT_VARCHAR:
    case INGRT_VBYTE: {
        if (!d) break;
        auto n = static_cast<int16_t>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::max(len, 0))));
        std::memcpy(d, &n, 2);
        std::memcpy(d + 2, text.data(), static_cast<std::size_t>(n));
        break;
    }
    case INGRT_INT: {
        if (!d) break;
        std::int64_t n = val.kind == Value::integer ? val.i : static_cast<std::int64_t>(std::llround(std::strtod(text.c_str(), nullptr)));
        if (len == 1) { auto x = static_cast<int8_t>(n); std::memcpy(d, &x, 1); }
        else if (len == 2) { auto x = static_cast<int16_t>(n); std::memcpy(d, &x, 2); }
        else if (len == 4) { auto x = static_cast<int32_t>(n); std::memcpy(d, &x, 4); }
        else std::memcpy(d, &n, 8);
        break;
    }
    case INGRT_FLOAT:
    case INGRT_MONEY: {
        if (!d) break;
        double x = val.kind == Value::real ? val.r : val.kind == Value::integer ? static_cast<double>(val.i)
                                                                                : std::strtod(text.c_str(), nullptr);
        if (len == 4) { auto f = static_cast<float>(x); std::memcpy(d, &f, 4); }
        else std::memcpy(d, &x, 8);
        break;
    }
    case INGRT_DECIMAL: {
        if (!d) break;
        int precision = (len >> 8) & 0xFF, scale = len & 0xFF;
        std::span<char> packed(d, static_cast<std::size_t>(zv::base::packed::bytesFor(precision)));
        if (!zv::base::packed::pack(text, precision, scale, packed) && v.sqlind) *v.sqlind = -1;
        break;
    }
    case INGRT_HANDLER: {
        auto* h = reinterpret_cast<IIDATAHANDLER*>(d);
        t_loValue = &text;
        t_loPos = 0;
        if (h && h->handler) h->handler(h->arg);
        t_loValue = nullptr;
        break;
    }
    default: break;
    }
}

// Writes the current row of a cursor into an output area.
void outputRow(const dbserver::Cursor& c, const std::vector<Column>& cols, IISQLDA* out) {
    if (!out) return;
    int fmt = dateFormat();
    for (int i = 0; i < out->sqld && i < c.columnCount(); ++i) {
        bool isDate = static_cast<std::size_t>(i) < cols.size() && cols[static_cast<std::size_t>(i)].type.code == 3;
        writeValue(out->sqlvar[i], c.column(i), isDate, fmt);
    }
}

// ---------------------------------------------------------------------------------------------- cursors

std::string firstWord(const char* text, bool* readonly) {
    std::string s = text ? text : "";
    std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    std::size_t b = s.find(' ', a);
    std::string word = s.substr(a, b == std::string::npos ? std::string::npos : b - a);
    if (readonly) {
        std::string rest = b == std::string::npos ? "" : s.substr(b);
        for (char& ch : rest) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        *readonly = rest.find("readonly") != std::string::npos;
    }
    return word;
}

// An open cursor's kept cursor goes back to the statement it was lent by, its run ended, unless the statement is
// gone or holds another meanwhile.
void giveBack(RtSession* s, OpenCursor& oc) {
    if (oc.statement.empty() || !oc.kept.get()) return;
    auto it = s->statements.find(oc.statement);
    if (it == s->statements.end() || it->second.kept.get()) return;
    oc.kept.get()->reset();
    it->second.kept = std::move(oc.kept);
}

// Whether two descriptions of a result give the same columns (names and types).
bool sameColumns(const std::vector<Column>& a, const std::vector<Column>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Column& x, const Column& y) {
        return x.name == y.name && x.type.code == y.type.code && x.type.length == y.type.length;
    });
}

// A select loop or a repeated query runs a text that its caller prepared and described as a statement: when the
// columns its rows come in are not those the statement was described with, its table changed since, and the
// caller is warned (sqlwarn[0] and sqlwarn[INGRT_WARN_DESCRIPTION]) to prepare the statement again for its
// description. The statement is the one named current (ingrt_set_names) when it holds the text; with none, every
// statement that holds it is looked at, so that each caller still holding the old columns is warned in its turn.
void warnIfDescribedOtherwise(RtSession* s, const std::string& text, const std::vector<Column>& columns) {
    bool other = false;
    auto named = s->statements.find(t_statementName);
    if (named != s->statements.end() && named->second.text == text) {
        other = !sameColumns(named->second.columns, columns);
    } else {
        for (const auto& [name, st] : s->statements)
            if (st.text == text && !sameColumns(st.columns, columns)) other = true;
    }
    if (!other) return;
    IISQLCA* ca = areaOf(s);
    ca->sqlwarn[0] = ca->sqlwarn[INGRT_WARN_DESCRIPTION] = 'W';
}

void openCursor(RtSession* s, const std::string& cursor, const char* query, IISQLDA* in) {
    std::string stmt = firstWord(query, nullptr);
    auto it = s->statements.find(stmt);
    if (it == s->statements.end()) {
        failCode(s, ii::general, "Statement '" + stmt + "' is not prepared.");
        return;
    }
    OpenCursor oc;
    oc.statement = stmt;
    oc.kept = std::move(it->second.kept);
    bool reused = true, changed = false;
    oc.kept.take(*s->session, it->second.text, {}, &reused);
    if (!reused) {
        // Prepared anew: the schema or the rights moved since the statement was described, and its result may
        // have other columns now. It is described again, for the rows and for the caller's next describe.
        std::vector<Column> columns;
        if (!describe(s, it->second.text, columns, &oc.kept)) {
            giveBack(s, oc);
            return;
        }
        changed = !sameColumns(columns, it->second.columns);
        it->second.columns = std::move(columns);
    }
    oc.columns = it->second.columns;
    dbserver::Cursor& c = *oc.kept.get();
    ServerError err;
    if (!bindInput(s, c, in) || !c.execute(err)) {
        if (err) fail(s, err);
        giveBack(s, oc);
        return;
    }
    if (auto open = s->cursors.find(cursor); open != s->cursors.end()) giveBack(s, open->second);
    s->cursors[cursor] = std::move(oc);
    if (changed) {
        // the rows are not those of the caller's description: it describes the statement again
        IISQLCA* ca = areaOf(s);
        ca->sqlwarn[0] = ca->sqlwarn[INGRT_WARN_DESCRIPTION] = 'W';
    }
}

void fetchCursor(RtSession* s, const std::string& cursor, IISQLDA* out) {
    auto it = s->cursors.find(cursor);
    if (it == s->cursors.end()) {
        fail(s, {INGRT_CURSOR_NOT_OPEN, "Cursor '" + cursor + "' is not open."});
        return;
    }
    ServerError err;
    dbserver::Cursor& c = *it->second.get();
    if (!c.fetch(err)) {
        if (err) fail(s, err);
        else areaOf(s)->sqlcode = INGRT_NOT_FOUND;
        return;
    }
    outputRow(c, it->second.columns, out);
    areaOf(s)->sqlerrd[2] = static_cast<int32_t>(c.rowCount());
}

// A read-only transaction ends when its last reader closes, so that it holds no lock another session waits for.
void closeCursor(RtSession* s, const std::string& cursor) {
    auto it = s->cursors.find(cursor);
    if (it == s->cursors.end()) {
        fail(s, {INGRT_CURSOR_NOT_OPEN, "Cursor '" + cursor + "' is not open."});
    } else {
        giveBack(s, it->second);
        s->cursors.erase(it);
    }
    s->session->refreshSnapshot();
}

// COMMIT, ROLLBACK and SET AUTOCOMMIT as immediate text are the session's own.
bool sessionStatement(RtSession* s, const std::string& text) {
    std::string l;
    for (char ch : text) l += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::size_t a = l.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return false;
    l = l.substr(a);
    while (!l.empty() && (l.back() == ' ' || l.back() == ';')) l.pop_back();
    ServerError err;
    if (l == "commit" || l == "commit work") {
        if (!s->session->commit(err)) fail(s, err);
        return true;
    }
    if (l == "rollback" || l == "rollback work") {
        if (!s->session->rollback(err)) fail(s, err);
        return true;
    }
    if (l == "set autocommit on" || l == "set autocommit off") {
        s->session->setAutoCommit(l.back() == 'n');
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------- procedures

std::string lowered(std::string_view v) {
    std::string o(v);
    for (char& ch : o) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return o;
}

std::string trimmed(std::string_view v) {
    std::size_t a = v.find_first_not_of(" \t\r\n"), b = v.find_last_not_of(" \t\r\n");
    return a == std::string_view::npos ? std::string() : std::string(v.substr(a, b - a + 1));
}

// Splits at `sep` outside quotes and parentheses.
std::vector<std::string> splitTop(std::string_view text, char sep) {
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    int depth = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == sep && depth == 0) {
            out.push_back(trimmed(cur));
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!trimmed(cur).empty()) out.push_back(trimmed(cur));
    return out;
}

// The position of a whole word outside quotes at or after `from` (npos when none).
std::size_t findWord(const std::string& text, std::string_view word, std::size_t from = 0) {
    std::string lc = lowered(text);
    char quote = 0;
    auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t i = from; i < lc.size(); ++i) {
        char c = lc[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            continue;
        }
        if (lc.compare(i, word.size(), word) == 0 && (i == 0 || !isWordChar(lc[i - 1])) &&
            (i + word.size() >= lc.size() || !isWordChar(lc[i + word.size()])))
            return i;
    }
    return std::string::npos;
}

bool isIdentifier(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '#' && c != '$') return false;
    return s.size() <= 32;
}

// Stores a procedure from its CREATE text in the session's own catalog tables.
void createProcedure(RtSession* s) {
    const std::string& text = s->procText;
    std::size_t at = findWord(text, "procedure");
    std::size_t as = at == std::string::npos ? at : findWord(text, "as", at);
    std::size_t begin = as == std::string::npos ? as : findWord(text, "begin", as);
    std::size_t end = text.size();
    for (std::size_t e = findWord(text, "end", begin == std::string::npos ? 0 : begin); e != std::string::npos;
         e = findWord(text, "end", e + 3))
        end = e;
    if (begin == std::string::npos || end == text.size()) return failCode(s, ii::syntaxError, "procedure");
    std::string head = trimmed(std::string_view(text).substr(at + 9, as - at - 9));
    std::size_t open = head.find('(');
    std::string name = lowered(trimmed(head.substr(0, open)));
    if (!isIdentifier(name) || (!s->procName.empty() && lowered(s->procName) != name))
        return failCode(s, ii::syntaxError, name);
    std::vector<std::vector<Value>> params;
    if (open != std::string::npos) {
        std::size_t close = head.rfind(')');
        if (close == std::string::npos || close < open) return failCode(s, ii::syntaxError, head);
        int seq = 0;
        for (const std::string& p : splitTop(std::string_view(head).substr(open + 1, close - open - 1), ',')) {
            std::string decl = p;
            std::size_t eq = decl.find('=');
            std::string pname = lowered(trimmed(eq != std::string::npos ? decl.substr(0, eq) : decl.substr(0, decl.find(' '))));
            std::string type = trimmed(eq != std::string::npos ? decl.substr(eq + 1) : decl.substr(pname.size()));
            bool notNull = findWord(type, "not") != std::string::npos;
            std::size_t cut = std::min(findWord(type, "not"), findWord(type, "with"));
            type = trimmed(type.substr(0, cut));
            ii::TypeCode t = ii::typeOfDeclared(type);
            if (!isIdentifier(pname) || t.code == 0) return failCode(s, ii::syntaxError, decl);
            int length = t.code == 10 ? t.length >> 8 : t.length, scale = t.code == 10 ? t.length & 0xFF : 0;
            params.push_back({Value::ofText(name), Value::ofText(pname), Value::ofInt(++seq), Value::ofText(t.name),
                              Value::ofInt(t.code), Value::ofInt(length), Value::ofInt(scale),
                              Value::ofText(notNull ? "N" : "Y")});
        }
    }
    ServerError err;
    dbserver::Session& db = *s->session;
    if (!db.engineQuery("INSERT INTO main.zv_ii_procedures VALUES (?1, ?2)", {Value::ofText(name), Value::ofText(text)},
                        nullptr, err)) {
        if (err.code == ii::integrity) err = {ii::objectExists, "Procedure '" + name + "' already exists."};
        return fail(s, err);
    }
    for (const auto& row : params)
        if (!db.engineQuery("INSERT INTO main.zv_ii_proc_params VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", row, nullptr, err))
            return fail(s, err);
}

void dropProcedure(RtSession* s) {
    std::string name = lowered(s->procName);
    ServerError err;
    int found = 0;
    s->session->engineQuery("SELECT count(*) FROM main.zv_ii_procedures WHERE procedure_name = ?1", {Value::ofText(name)},
                            [&](const std::vector<Value>& r) { found = static_cast<int>(r[0].i); }, err);
    if (!found) return failCode(s, ii::general, "Procedure '" + name + "' does not exist.");
    if (!s->session->engineQuery("DELETE FROM main.zv_ii_proc_params WHERE procedure_name = ?1", {Value::ofText(name)},
                                 nullptr, err) ||
        !s->session->engineQuery("DELETE FROM main.zv_ii_procedures WHERE procedure_name = ?1", {Value::ofText(name)},
                                 nullptr, err))
        fail(s, err);
}

// Loads the procedure's statements for execution.
void loadProcedure(RtSession* s) {
    std::string name = lowered(s->procName), text;
    ServerError err;
    s->session->engineQuery("SELECT text_segment FROM main.zv_ii_procedures WHERE procedure_name = ?1",
                            {Value::ofText(name)}, [&](const std::vector<Value>& r) { text = r[0].s; }, err);
    if (text.empty()) return failCode(s, ii::general, "Procedure '" + name + "' does not exist.");
    std::size_t begin = findWord(text, "begin"), end = begin;
    for (std::size_t e = findWord(text, "end", begin); e != std::string::npos; e = findWord(text, "end", e + 3)) end = e;
    s->procBody = splitTop(std::string_view(text).substr(begin + 5, end - begin - 5), ';');
    s->procNext = 0;
    s->procReturn = Value::ofInt(0);
}

Value* procParam(RtSession* s, const std::string& name) {
    std::string n = lowered(name);
    if (!n.empty() && n[0] == ':') n.erase(0, 1);
    for (auto& [k, v] : s->procParams)
        if (k == n) return &v;
    return nullptr;
}

// Runs one statement of a procedure with its parameters bound by name; `value` gets a single-row result.
bool runWithParams(RtSession* s, const std::string& sql, Value* value) {
    auto c = s->session->prepare(sql);
    ServerError err;
    if (!c->compile(err)) {
        fail(s, err);
        return false;
    }
    for (int i = 1; i <= c->parameterCount(); ++i) {
        Value* p = procParam(s, c->parameterName(i));
        if (!p) {
            failCode(s, ii::columnNotFound, c->parameterName(i));
            return false;
        }
        c->bind(i, *p, err);
    }
    if (!c->execute(err)) {
        fail(s, err);
        return false;
    }
    if (value && c->isQuery() && c->fetch(err)) *value = c->column(0);
    if (err) {
        fail(s, err);
        return false;
    }
    return true;
}

// Runs statements up to the next message (true) or the end or a failure (false).
bool stepProcedure(RtSession* s) {
    while (s->procNext < s->procBody.size()) {
        std::string st = s->procBody[s->procNext++];
        std::string lc = lowered(st);
        if (lc.rfind("message", 0) == 0) {
            Value v;
            if (!runWithParams(s, "SELECT " + st.substr(7), &v)) return false;
            s->messageText = v.asText();
            areaOf(s)->sqlcode = INGRT_MESSAGE;
            return true;
        }
        if (lc.rfind("return", 0) == 0) {
            std::string expr = trimmed(st.substr(6));
            if (!expr.empty() && !runWithParams(s, "SELECT " + expr, &s->procReturn)) return false;
            s->procNext = s->procBody.size();
            return false;
        }
        std::size_t eq = st.find('=');
        std::string target = eq == std::string::npos ? std::string() : trimmed(st.substr(0, eq));
        if (!target.empty() && target.find(' ') == std::string::npos && procParam(s, target)) {
            Value v;
            if (!runWithParams(s, "SELECT " + st.substr(eq + 1), &v)) return false;
            *procParam(s, target) = v;
            continue;
        }
        if (!runWithParams(s, st, nullptr)) return false;
    }
    return false;
}

}  // namespace

extern "C" {

void ingrt_init(IISQLCA* sqlca) {
    t_area = sqlca;
    clearArea(sqlca);
}

void ingrt_session_id(int id) { t_pendingId = id; }
void ingrt_user(const char* user) { t_user = user ? user : ""; }
void ingrt_password(const char* password) { t_password = password ? password : ""; }

void ingrt_connect(const char* target, const char* options) {
    (void)options;  // flags of the server's own front end; nothing here reads them
    clearArea(t_area);
    std::string password = std::move(t_password);
    t_password.clear();
    int id = t_pendingId;
    auto refuse = [id] { failCode(nullptr, ii::general, "Session " + std::to_string(id) + " cannot be opened."); };
    if (id < 1 || id > 63 || sessionNumbered(id)) return refuse();
    std::string t = target ? target : "";
    std::size_t sep = t.find("::");
    std::string service = sep == std::string::npos ? t : t.substr(0, sep);
    std::string database = sep == std::string::npos ? std::string() : t.substr(sep + 2);
    auto s = std::make_shared<RtSession>();
    s->id = id;
    s->area = t_area;
    ServerError err;
    s->server = dbserver::Server::attach(service, err, "ingres");
    if (!s->server) {
        fail(nullptr, err);
        return;
    }
    if (!begin(s.get(), "ingrt_connect")) return;
    std::string user = t_user.empty() ? database : t_user;
    s->session = s->server->logon(user, password, err);
    std::fill(password.begin(), password.end(), '\0');
    if (!s->session) {
        fail(nullptr, err);
        return;
    }
    if (!database.empty() && database != s->session->user()) {
        const auto& others = s->session->otherOwners();
        if (std::find(others.begin(), others.end(), database) == others.end()) {
            failCode(nullptr, ii::noDatabase, database);
            return;
        }
    }
    {
        std::lock_guard g(g_lock);
        if (!g_sessions.emplace(id, std::move(s)).second) return refuse();  // another thread took the number
    }
    t_current = id;
}

void ingrt_set_session(int request, int id) {
    clearArea(t_area);
    auto s = request == INGRT_SET_SESSION ? sessionNumbered(id) : nullptr;
    if (!s) {
        failCode(nullptr, ii::general, "Session " + std::to_string(id) + " does not exist.");
        return;
    }
    t_current = id;
    if (Held h(std::move(s)); h && !t_area) clearArea(h.get()->area);
}

void ingrt_disconnect(void) {
    Held h = need("ingrt_disconnect");
    RtSession* s = h.get();
    if (!s) return;
    ServerError err;
    if (s->session->inTransaction()) s->session->rollback(err);
    s->closed = true;
    {
        std::lock_guard g(g_lock);
        g_sessions.erase(s->id);
    }
    t_current = 0;
}

void ingrt_break(int id) {
    // not the session's lock: the request being broken off holds it
    if (std::shared_ptr<RtSession> s = sessionNumbered(id); s && s->session) s->session->interrupt();
}

void ingrt_break_reset(int id) {
    if (std::shared_ptr<RtSession> s = sessionNumbered(id); s && s->session) dbserver::resetCancel(*s->session);
}

void ingrt_timeout(int seconds) {
    Held h = need("ingrt_timeout");
    if (RtSession* s = h.get()) dbserver::setStatementTimeout(*s->session, seconds);
}

void ingrt_transact(int request) {
    Held h = need(request == INGRT_COMMIT ? "ingrt_commit" : "ingrt_rollback");
    RtSession* s = h.get();
    if (!s) return;
    ServerError err;
    bool ok = request == INGRT_COMMIT ? s->session->commit(err) : s->session->rollback(err);
    if (!ok) fail(s, err);
}

void ingrt_exec_immediate(const char* text) {
    Held h = need("ingrt_exec_immediate");
    RtSession* s = h.get();
    if (!s || !text) return;
    if (sessionStatement(s, text)) return;
    auto c = s->session->prepare(text);
    ServerError err;
    if (!c->execute(err)) return fail(s, err);
    areaOf(s)->sqlerrd[2] = static_cast<int32_t>(c->rowCount());
}

void ingrt_inquire(const char* item, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    Held h = current();
    RtSession* s = h.get();
    std::string v;
    std::string it = item ? item : "";
    if (it == "ERRORTEXT") v = s && !s->errorText.empty() ? s->errorText : t_errorText;
    else if (it == "MESSAGETEXT") v = s ? s->messageText : std::string();
    std::size_t n = std::min<std::size_t>(v.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, v.data(), n);
    buffer[n] = '\0';
}

void ingrt_prepare(const char* statement, const char* text, IISQLDA* da) {
    Held h = need("ingrt_prepare");
    RtSession* s = h.get();
    if (!s || !statement || !text) return;
    Statement st{text, {}, {}};
    if (!describe(s, st.text, st.columns, &st.kept)) return;
    describeInto(st.columns, da);
    s->statements[statement] = std::move(st);
}

void ingrt_describe(const char* statement, IISQLDA* da) {
    Held h = need("ingrt_describe");
    RtSession* s = h.get();
    if (!s || !statement) return;
    auto it = s->statements.find(statement);
    if (it == s->statements.end()) return failCode(s, ii::general, std::string("Statement '") + statement + "' is not prepared.");
    describeInto(it->second.columns, da);
}

void ingrt_execute(const char* statement, IISQLDA* input) {
    Held h = need("ingrt_execute");
    RtSession* s = h.get();
    if (!s || !statement) return;
    auto it = s->statements.find(statement);
    if (it == s->statements.end()) return failCode(s, ii::general, std::string("Statement '") + statement + "' is not prepared.");
    if (sessionStatement(s, it->second.text)) return;
    dbserver::Cursor& c = it->second.kept.take(*s->session, it->second.text);
    if (!bindInput(s, c, input)) return;
    ServerError err;
    if (!c.execute(err)) return fail(s, err);
    areaOf(s)->sqlerrd[2] = static_cast<int32_t>(c.rowCount());
    if (c.isQuery()) c.reset();  // its rows are not read here: the read of the database ends now
}

void ingrt_set_names(const char* cursor, const char* statement) {
    t_cursorName = cursor ? cursor : "";
    t_statementName = statement ? statement : "";
}

void ingrt_open(const char* query, IISQLDA* input) {
    if (Held h = need("ingrt_open"); RtSession* s = h.get()) openCursor(s, t_cursorName, query, input);
}
void ingrt_fetch(IISQLDA* output) {
    if (Held h = need("ingrt_fetch"); RtSession* s = h.get()) fetchCursor(s, t_cursorName, output);
}
void ingrt_close(void) {
    if (Held h = need("ingrt_close"); RtSession* s = h.get()) closeCursor(s, t_cursorName);
}

static std::string cursorKey(const char* cursor, int32_t id1, int32_t id2) {
    return std::string(cursor ? cursor : "") + "/" + std::to_string(id1) + "/" + std::to_string(id2);
}

void ingrt_open_named(const char* cursor, int32_t id1, int32_t id2, const char* query, IISQLDA* input) {
    if (Held h = need("ingrt_open"); RtSession* s = h.get()) openCursor(s, cursorKey(cursor, id1, id2), query, input);
}
void ingrt_fetch_named(const char* cursor, int32_t id1, int32_t id2, IISQLDA* output) {
    if (Held h = need("ingrt_fetch"); RtSession* s = h.get()) fetchCursor(s, cursorKey(cursor, id1, id2), output);
}
void ingrt_close_named(const char* cursor, int32_t id1, int32_t id2) {
    if (Held h = need("ingrt_close"); RtSession* s = h.get()) closeCursor(s, cursorKey(cursor, id1, id2));
}

void ingrt_loop_start(const char* text, IISQLDA* input) {
    Held h = need("ingrt_loop_start");
    RtSession* s = h.get();
    if (!s || !text) return;
    OpenCursor oc;
    if (!describe(s, text, oc.columns)) return;
    oc.cursor = s->session->prepare(text);
    if (!bindInput(s, *oc.cursor, input)) return;
    ServerError err;
    if (!oc.cursor->execute(err)) return fail(s, err);
    warnIfDescribedOtherwise(s, text, oc.columns);
    s->loop = std::move(oc);
}

int ingrt_loop_next(IISQLDA* output) {
    Held h = need("ingrt_loop_next");
    RtSession* s = h.get();
    if (!s) return 0;
    if (!s->loop.cursor) {
        failCode(s, ii::general, "No select loop is running.");
        return 0;
    }
    ServerError err;
    if (!s->loop.cursor->fetch(err)) {
        if (err) fail(s, err);
        else areaOf(s)->sqlcode = INGRT_NOT_FOUND;
        s->loop = {};
        s->session->refreshSnapshot();
        return 0;
    }
    outputRow(*s->loop.cursor, s->loop.columns, output);
    areaOf(s)->sqlerrd[2] = static_cast<int32_t>(s->loop.cursor->rowCount());
    return 1;
}

void ingrt_flush(void) {
    if (Held h = need("ingrt_flush"); RtSession* s = h.get()) {
        s->loop = {};
        s->session->refreshSnapshot();
    }
}

int ingrt_repeat_exec(const char* name, int32_t id1, int32_t id2, IISQLDA* input) {
    Held h = need("ingrt_repeat_exec");
    RtSession* s = h.get();
    if (!s) return 1;
    auto it = s->repeated.find(cursorKey(name, id1, id2));
    if (it == s->repeated.end()) return 0;
    OpenCursor oc;
    if (!describe(s, it->second, oc.columns)) return 1;
    oc.cursor = s->session->prepare(it->second);
    if (!bindInput(s, *oc.cursor, input)) return 1;
    ServerError err;
    if (!oc.cursor->execute(err)) {
        fail(s, err);
        return 1;
    }
    areaOf(s)->sqlerrd[2] = static_cast<int32_t>(oc.cursor->rowCount());
    if (oc.cursor->isQuery()) {
        warnIfDescribedOtherwise(s, it->second, oc.columns);
        s->loop = std::move(oc);
    }
    return 1;
}

void ingrt_repeat_define(const char* name, int32_t id1, int32_t id2, const char* text) {
    Held h = need("ingrt_repeat_define");
    RtSession* s = h.get();
    if (!s || !text) return;
    s->repeated[cursorKey(name, id1, id2)] = text;
}

void ingrt_proc(int request, const char* name) {
    Held h = need("ingrt_proc");
    RtSession* s = h.get();
    if (!s) return;
    s->procRequest = request;
    s->procName = name ? name : "";
    s->procText.clear();
    s->procParams.clear();
    s->procBody.clear();
    if (request == 2) loadProcedure(s);
}

void ingrt_write_text(const char* text) {
    if (Held h = current(); h && text) h.get()->procText += text;
}

void ingrt_sync(void) {
    Held h = need("ingrt_sync");
    RtSession* s = h.get();
    if (!s) return;
    if (s->procRequest == 0) createProcedure(s);
    else if (s->procRequest == 1) dropProcedure(s);
    s->procRequest = -1;
    s->procText.clear();
}

void ingrt_proc_param(const char* name, int byReference, const IISQLVAR* value) {
    Held h = current();
    RtSession* s = h.get();
    if (!s || !name || !value) return;
    (void)byReference;  // every parameter can be read back after the procedure
    Value v;
    inputValue(*value, v);
    s->procParams.emplace_back(lowered(name), v);
}

int ingrt_proc_next(void) {
    Held h = need("ingrt_proc_next");
    RtSession* s = h.get();
    if (!s) return 0;
    if (s->procRequest != 2) {
        failCode(s, ii::general, "No procedure is being executed.");
        return 0;
    }
    return stepProcedure(s) ? 1 : 0;
}

void ingrt_proc_result(const char* name, IISQLVAR* out) {
    Held h = current();
    RtSession* s = h.get();
    if (!s || !name || !out) return;
    if (lowered(name) == "iiret") return writeValue(*out, s->procReturn, false, 0);
    if (Value* v = procParam(s, name)) writeValue(*out, *v, false, dateFormat());
}

// The long-value requests run inside a data handler, which the runtime calls with its lock held.
void ingrt_lo_get(char* buffer, int32_t max, int32_t* got, int32_t* ended) {
    if (got) *got = 0;
    if (ended) *ended = 1;
    if (!t_loValue || !buffer || max <= 0) return;
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(max), t_loValue->size() - t_loPos);
    std::memcpy(buffer, t_loValue->data() + t_loPos, n);
    t_loPos += n;
    if (got) *got = static_cast<int32_t>(n);
    if (ended) *ended = t_loPos >= t_loValue->size() ? 1 : 0;
}

void ingrt_lo_get_end(void) { t_loPos = t_loValue ? t_loValue->size() : 0; }

void ingrt_lo_put(const char* data, int32_t length) {
    if (data && length > 0) t_loPut.append(data, static_cast<std::size_t>(length));
}

void ingrt_lo_put_end(void) {}

}  // extern "C"

// The PROGRESS SQL client over dbserver: a context per server connection, databases connected into the
// context's session, prepared statements whose cursors read their whole result when opened (so that rows can
// be fetched by number), descriptor areas filled and read by PROGRESS type, and the messages of the last call.
//
// The current context, the registered status block and the messages of the last call are the calling
// thread's own. The tables of contexts and statements have a short lock of their own; a call that works in a
// context holds that context's lock for the whole call, so a thread waiting in the server for another
// context's write lock holds up no one else, and threads that share a context take turns in it.
#include <prosql/prosql.h>

#include <dbserver/progress.h>
#include <dbserver/statement_timeout.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using dbserver::ServerError;
using dbserver::Value;
namespace pro = dbserver::progress;

struct prosql_context {
    std::recursive_mutex lock;  // held for the whole of each call in this context
    bool closed = false;        // closed: a call that was waiting for the lock finds no context
    std::shared_ptr<dbserver::Server> server;
    std::unique_ptr<dbserver::Session> session;
    std::atomic<dbserver::Session*> reachable{nullptr};  // session, for a cancel from another thread
    std::atomic<bool> holdsCancels{false};  // prosql_cancel_reset was called: the session holds a cancel
    std::vector<std::pair<std::string, std::string>> databases;  // connected (name, logical name), in order
    bool dayFirst = false;
};

// A statement belongs to the context it was prepared in: calls on it hold that context's lock. Which context
// that is (ctx) is changed only under the tables' lock.
struct prosql_stmt {
    int id = 0;
    prosql_context* ctx = nullptr;
    std::unique_ptr<dbserver::Cursor> cursor;
    bool open = false, query = false, dml = false;
    std::vector<std::vector<Value>> rows;
    std::size_t next = 0;
};

namespace {

std::mutex g_lock;  // guards the tables below (and each statement's ctx); never held while a context works
std::map<prosql_context*, std::shared_ptr<prosql_context>> g_contexts;
std::map<int, std::unique_ptr<prosql_stmt>> g_statements;
int g_nextStatement = 0;

thread_local prosql_context* t_current = nullptr;
thread_local int32_t* t_sqlcode = nullptr;
thread_local char* t_sqlstate = nullptr;
thread_local std::deque<std::string> t_messages;

// A context held for one call: kept alive and locked until the call ends.
class Held {
public:
    Held() = default;
    explicit Held(std::shared_ptr<prosql_context> c) : c_(std::move(c)), lock_(c_->lock) {
        if (c_->closed) lock_ = {}, c_.reset();
    }
    prosql_context* get() const { return c_.get(); }
    explicit operator bool() const { return c_ != nullptr; }

private:
    std::shared_ptr<prosql_context> c_;
    std::unique_lock<std::recursive_mutex> lock_;
};

// The context, locked; empty when it is not (or no longer) open.
Held hold(prosql_context* c) {
    std::shared_ptr<prosql_context> found;
    {
        std::lock_guard g(g_lock);
        auto it = g_contexts.find(c);
        if (it != g_contexts.end()) found = it->second;
    }
    return found ? Held(std::move(found)) : Held();
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Ends a call: the registered status gets the code and state (the registration lasts one call).
int32_t finish(int32_t sqlcode, const char* state) {
    if (t_sqlcode) *t_sqlcode = sqlcode;
    if (t_sqlstate) std::snprintf(t_sqlstate, 6, "%s", state);
    t_sqlcode = nullptr, t_sqlstate = nullptr;
    return sqlcode;
}
int32_t ok() { return finish(0, "00000"); }
int32_t noData() { return finish(100, "02000"); }
int32_t fail(const ServerError& e) {
    t_messages.push_back(e.text);
    return finish(-std::abs(e.code ? e.code : 1), "HY000");
}
int32_t fail(int code, std::string_view detail = {}) { return fail(pro::message(code, detail)); }

// A new call: the messages of the last one are gone.
void begin() { t_messages.clear(); }

// The fault plan of the server for this entry (tests inject failures by entry name).
bool hit(prosql_context* c, const char* entry, ServerError& err) {
    return !c || !c->server || c->server->hit(entry, err) != dbserver::Outcome::error;
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        std::size_t j = i;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string option(const std::vector<std::string>& w, const char* key) {
    for (std::size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i] == key) return w[i + 1];
    return "";
}

// Under the tables' lock, by a caller that holds the statement's context (if it has one).
void dropCursor(prosql_stmt& s) {
    s.cursor.reset();
    s.open = s.query = s.dml = false;
    s.rows.clear();
    s.next = 0;
    s.ctx = nullptr;
}

// Under the tables' lock.
prosql_stmt* statementOf(prosql_stmt* s) {
    if (!s) return nullptr;
    auto it = g_statements.find(s->id);
    return it != g_statements.end() && it->second.get() == s ? s : nullptr;
}

// ---------------------------------------------------------------------------------------------- describing

struct ColumnType {
    int16_t type = PRO_CHARACTER;
    int32_t length = 8;
    int16_t precision = 0, scale = 0;
};

// The PROGRESS type of a declared column type, as the server keeps it.
ColumnType typeOfDeclared(const std::string& declared) {
    pro::ColumnType d = pro::describeDeclared(declared);
    return {static_cast<int16_t>(d.type), d.length, static_cast<int16_t>(d.precision), static_cast<int16_t>(d.scale)};
}

// An expression's type: from its values once the cursor has read them, else CHARACTER of length 8.
ColumnType typeOfExpression(const prosql_stmt& s, int col, const std::string& name) {
    ColumnType t;
    std::size_t longest = 0;
    for (const auto& row : s.rows) {
        const Value& v = row[static_cast<std::size_t>(col)];
        if (v.kind == Value::integer) return {PRO_INTEGER, 4, 10, 0};
        if (v.kind == Value::real) return {PRO_DECIMAL, 53, 50, 10};
        if (v.kind == Value::text) longest = std::max(longest, v.s.size());
    }
    std::string u = upper(name);
    if (s.rows.empty() && (u.rfind("COUNT(", 0) == 0 || u.rfind("LENGTH(", 0) == 0)) return {PRO_INTEGER, 4, 10, 0};
    t.length = 8;
    if (!name.empty()) t.length = static_cast<int32_t>(std::clamp<std::size_t>(longest, 8, 32767));
    return t;
}

// A result column's name: an expression's text is no name (the server reports none); an alias is.
bool plainName(const std::string& n) {
    if (n.empty() || !(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '[' || c == ']' || c == '$' ||
               c == '#';
    });
}

void describe(prosql_stmt& s, prosql_da* da) {
    int n = s.query ? s.cursor->columnCount() : 0;
    int limit = std::min<int>(n, da->allocated);
    da->count = static_cast<int16_t>(n);
    for (int i = 0; i < limit; ++i) {
        prosql_var* v = da->var[i];
        if (!v) continue;
        std::string schema, table, column, name = s.cursor->columnName(i);
        ColumnType t;
        int notNull = 0;
        if (s.cursor->columnSource(i, schema, table, column)) {
            t = typeOfDeclared(s.cursor->columnDeclType(i));
            sqlite3_table_column_metadata(s.ctx->session->engine(), schema.c_str(), table.c_str(), column.c_str(),
                                          nullptr, nullptr, &notNull, nullptr, nullptr);
        } else {
            if (!plainName(name)) name.clear();
            t = typeOfExpression(s, i, name);
        }
        v->type = t.type, v->length = t.length, v->precision = t.precision, v->scale = t.scale;
        v->nullable = static_cast<int16_t>(notNull ? 0 : 1);
        std::snprintf(v->name, sizeof v->name, "%s", name.c_str());
    }
}

// ---------------------------------------------------------------------------------------------- values

std::string slashDate(const std::string& iso, bool dayFirst) {
    int y, m, d;
    if (!pro::parseIsoDate(iso, y, m, d)) return iso.substr(0, 12);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%d", dayFirst ? d : m, dayFirst ? m : d, y);
    return buf;
}

void store(const prosql_var& v, const Value& value, bool dayFirst) {
    if (v.indicator) *v.indicator = value.isNull() ? -1 : 0;
    if (value.isNull() || !v.data) return;
    auto copyText = [&](const std::string& s, std::size_t room) {
        std::size_t n = std::min(s.size(), room);
        std::memcpy(v.data, s.data(), n);
        static_cast<char*>(v.data)[n] = '\0';
        if (s.size() > room && v.indicator) *v.indicator = static_cast<int32_t>(s.size());
    };
    switch (v.type) {
    case PRO_CHARACTER: copyText(value.asText(), static_cast<std::size_t>(std::max(v.length, 0))); break;
    case PRO_DECIMAL: copyText(value.asText(), 52); break;
    case PRO_INTEGER:
    case PRO_RECID: {
        int32_t i = value.kind == Value::integer ? static_cast<int32_t>(value.i)
                                                 : static_cast<int32_t>(std::strtoll(value.asText().c_str(), nullptr, 10));
        std::memcpy(v.data, &i, sizeof i);
        break;
    }
    case PRO_LOGICAL: {
        std::string t = value.asText();
        char b = value.kind == Value::integer ? (value.i != 0) : (t == "1" || upper(t) == "TRUE" || upper(t) == "YES");
        std::memcpy(v.data, &b, 1);
        break;
    }
    case PRO_DATE: copyText(slashDate(value.asText(), dayFirst), 12); break;
    default: break;
    }
}

// A parameter's value from its descriptor entry; false (with the message) when a date does not read.
bool valueOf(const prosql_var& v, bool dayFirst, Value& out, ServerError& err) {
    if ((v.indicator && *v.indicator == -1) || !v.data) {
        out = Value::ofNull();
        return true;
    }
    switch (v.type) {
    case PRO_INTEGER:
    case PRO_RECID: {
        int32_t i;
        std::memcpy(&i, v.data, sizeof i);
        out = Value::ofInt(i);
        return true;
    }
    case PRO_LOGICAL: out = Value::ofInt(*static_cast<const char*>(v.data) ? 1 : 0); return true;
    case PRO_DATE: {
        std::string text(static_cast<const char*>(v.data), strnlen(static_cast<const char*>(v.data), 13));
        int y, m, d;
        if (!pro::parseSlashDate(text, dayFirst, y, m, d)) {
            err = pro::message(223, text);
            return false;
        }
        out = Value::ofText(pro::isoDate(y, m, d));
        return true;
    }
    case PRO_DECIMAL: {
        std::string text(static_cast<const char*>(v.data), strnlen(static_cast<const char*>(v.data), 53));
        char* end = nullptr;
        double r = std::strtod(text.c_str(), &end);
        long long i = std::strtoll(text.c_str(), nullptr, 10);
        if (end && *end == '\0' && !text.empty() && text.find_first_of(".eE") == std::string::npos &&
            static_cast<double>(i) == r)
            out = Value::ofInt(i);
        else
            out = Value::ofText(text);
        return true;
    }
    default: {
        // The text runs to its terminator. One the entry's length says comes before its end is a NUL inside the
        // value: refused, as a CHARACTER value cannot hold one, rather than stored cut at it.
        std::size_t length = static_cast<std::size_t>(std::max(v.length, 0));
        std::size_t n = strnlen(static_cast<const char*>(v.data), length + 1);
        if (n < length && std::memchr(static_cast<const char*>(v.data) + n, 0, length - n) != nullptr &&
            std::any_of(static_cast<const char*>(v.data) + n, static_cast<const char*>(v.data) + length,
                        [](char c) { return c != '\0'; })) {
            err = pro::message(223, "a CHARACTER value holds a NUL character");
            return false;
        }
        out = Value::ofText(std::string(static_cast<const char*>(v.data), n));
        return true;
    }
    }
}

bool isDml(std::string_view text) {
    std::vector<std::string> w = words(text.substr(0, 64));
    if (w.empty()) return false;
    std::string v = upper(w[0]);
    return v == "INSERT" || v == "UPDATE" || v == "DELETE";
}

// A statement and its context, held for one call.
struct HeldStatement {
    prosql_stmt* stmt = nullptr;
    Held context;  // empty when the statement has none
};

HeldStatement holdStatement(prosql_stmt* s) {
    prosql_context* c = nullptr;
    {
        std::lock_guard g(g_lock);
        s = statementOf(s);
        if (s) c = s->ctx;
    }
    HeldStatement h{s, {}};
    if (c) h.context = hold(c);
    return h;
}

// The statement must be prepared in a live context with a session.
prosql_stmt* usable(const HeldStatement& h) {
    prosql_stmt* s = h.stmt;
    if (!s || !h.context || !s->cursor || s->ctx != h.context.get() || !s->ctx->session) return nullptr;
    return s;
}

}  // namespace

extern "C" {

int32_t prosql_register_status(int32_t* sqlcode, char* sqlstate) {
    t_sqlcode = sqlcode, t_sqlstate = sqlstate;
    return 0;
}

prosql_context* prosql_get_context(void) { return t_current; }

int32_t prosql_set_context(prosql_context* context) {
    if (context) {
        std::lock_guard g(g_lock);
        if (!g_contexts.count(context)) return -1;
    }
    t_current = context;
    return 0;
}

const char* prosql_next_message(void) {
    thread_local std::string last;
    if (t_messages.empty()) return nullptr;
    last = t_messages.front();
    t_messages.pop_front();
    return last.c_str();
}

int32_t prosql_server_connect(int32_t, int32_t, const char* options, int32_t) {
    begin();
    std::vector<std::string> w = words(options ? options : "");
    std::string service = option(w, "-S"), host = option(w, "-H");
    if (service.empty() || host.empty()) {
        fail(1432, service.empty() ? "(none)" : service);
        return -1;
    }
    ServerError err;
    auto server = dbserver::Server::attach(service, err, "progress");
    if (!server) {
        // 1432 with the cause (no services file, no entry, a folder that is not a server). The server puts the
        // cause after the message's number; a client message ends with its number, which the driver reads.
        const std::string number = " (" + std::to_string(err.code) + ")";
        if (std::size_t at = err.text.find(number); at != std::string::npos && at + number.size() < err.text.size())
            err.text = err.text.substr(0, at) + err.text.substr(at + number.size()) + number;
        fail(err);
        return -1;
    }
    auto ctx = std::make_shared<prosql_context>();
    ctx->server = std::move(server);
    if (!hit(ctx.get(), "prosql_server_connect", err)) {
        fail(err);
        return -1;
    }
    t_current = ctx.get();
    std::lock_guard g(g_lock);
    g_contexts.emplace(t_current, std::move(ctx));
    return 0;
}

int32_t prosql_server_close(int32_t) {
    begin();
    Held h = hold(t_current);
    t_current = nullptr;
    prosql_context* c = h.get();
    if (!c) return ok();
    c->closed = true;
    std::lock_guard g(g_lock);
    for (auto& [id, s] : g_statements)
        if (s->ctx == c) dropCursor(*s);
    g_contexts.erase(c);
    return ok();
}

int32_t prosql_db_connect(const char* options) {
    begin();
    Held h = hold(t_current);
    prosql_context* c = h.get();
    if (!c) return fail(1253);
    std::vector<std::string> w = words(options ? options : "");
    std::string path = option(w, "-db"), user = option(w, "-U"), password = option(w, "-P"),
                logical = option(w, "-ld");
    bool dayFirst = option(w, "-d") == "dmy";
    std::size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.empty()) return fail(1006, "(none)");
    ServerError err;
    if (!hit(c, "prosql_db_connect", err)) return fail(err);
    // Every connect proves the user: a session is logged on once, later databases check the password again.
    auto session = c->server->logon(user, password, err);
    // the password leaves no copy behind
    std::fill(password.begin(), password.end(), '\0');
    for (std::string& word : w) std::fill(word.begin(), word.end(), '\0');
    if (!session) return fail(err);
    if (c->session && upper(c->session->user()) != upper(session->user())) return fail(710);
    if (!c->session) {
        session->setAutoCommit(false);
        c->session = std::move(session);
        c->reachable.store(c->session.get());
        if (c->holdsCancels.load()) dbserver::resetCancel(*c->session);  // reset before the session came
    }
    if (pro::schemaOfDatabase(*c->session, name).empty()) return fail(1006, name);
    if (dayFirst) c->dayFirst = true;
    bool known = std::any_of(c->databases.begin(), c->databases.end(),
                             [&](const auto& d) { return upper(d.first) == upper(name); });
    if (!known) c->databases.push_back({name, logical});
    pro::setPrimaryDatabase(*c->session, c->databases.front().first);
    return ok();
}

int32_t prosql_db_disconnect(const char* name) {
    begin();
    Held h = hold(t_current);
    prosql_context* c = h.get();
    if (!c) return fail(1253);
    std::string n = upper(name ? name : "");
    auto it = std::find_if(c->databases.begin(), c->databases.end(),
                           [&](const auto& d) { return upper(d.first) == n || (!d.second.empty() && upper(d.second) == n); });
    if (it == c->databases.end()) return fail(1006, name ? name : "");
    c->databases.erase(it);
    if (c->session && !c->databases.empty()) pro::setPrimaryDatabase(*c->session, c->databases.front().first);
    return ok();
}

int32_t prosql_commit(void) {
    begin();
    Held h = hold(t_current);
    prosql_context* c = h.get();
    if (!c) return fail(1253);
    ServerError err;
    if (!hit(c, "prosql_commit", err)) return fail(err);
    if (c->session && !c->session->commit(err)) return fail(err);
    return ok();
}

int32_t prosql_rollback(void) {
    begin();
    Held h = hold(t_current);
    prosql_context* c = h.get();
    if (!c) return fail(1253);
    ServerError err;
    if (c->session && !c->session->rollback(err)) return fail(err);
    return ok();
}

int32_t prosql_prepare(prosql_stmt** stmt, const char* text, int32_t) {
    begin();
    if (!stmt || !text) return fail(1423, "no statement");
    Held h = hold(t_current);
    prosql_context* c = h.get();
    if (!c || !c->session || c->databases.empty()) return fail(1253);
    ServerError err;
    if (!hit(c, "prosql_prepare", err)) return fail(err);
    prosql_stmt* s;
    {
        std::lock_guard g(g_lock);
        s = statementOf(*stmt);
        if (!s) {
            auto fresh = std::make_unique<prosql_stmt>();
            fresh->id = ++g_nextStatement;
            s = fresh.get();
            g_statements[s->id] = std::move(fresh);
        }
        dropCursor(*s);  // whatever it was prepared for before (a statement is used by one caller at a time)
        s->ctx = c;
    }
    *stmt = s;
    s->cursor = c->session->prepare(text);
    if (!s->cursor->compile(err)) {
        s->cursor.reset();
        return fail(err);
    }
    s->query = s->cursor->isQuery();
    s->dml = isDml(text);
    return ok();
}

int32_t prosql_column_count(prosql_stmt* stmt, int32_t* count) {
    begin();
    HeldStatement h = holdStatement(stmt);
    prosql_stmt* s = usable(h);
    if (!s || !count) return fail(1253);
    *count = s->query ? s->cursor->columnCount() : 0;
    return ok();
}

int32_t prosql_describe_columns(prosql_stmt* stmt, prosql_da* columns) {
    begin();
    HeldStatement h = holdStatement(stmt);
    prosql_stmt* s = usable(h);
    if (!s || !columns) return fail(1253);
    describe(*s, columns);
    return ok();
}

int32_t prosql_describe_params(prosql_stmt* stmt, prosql_da* params) {
    begin();
    HeldStatement h = holdStatement(stmt);
    prosql_stmt* s = usable(h);
    if (!s || !params) return fail(1253);
    int n = s->cursor->parameterCount();
    params->count = static_cast<int16_t>(n);
    for (int i = 0; i < std::min<int>(n, params->allocated); ++i)
        if (prosql_var* v = params->var[i]) {
            v->type = PRO_CHARACTER, v->length = 0, v->precision = 0, v->scale = 0, v->nullable = 1;
            std::snprintf(v->name, sizeof v->name, "%s", s->cursor->parameterName(i + 1).c_str());
        }
    return ok();
}

int32_t prosql_cursor_name(prosql_stmt* stmt, char* name) {
    std::lock_guard g(g_lock);
    begin();
    prosql_stmt* s = statementOf(stmt);
    if (!s || !name) return fail(1253);
    std::snprintf(name, 33, "PROCUR%d", s->id);
    return ok();
}

int32_t prosql_open(prosql_stmt* stmt, prosql_da* params) {
    begin();
    HeldStatement h = holdStatement(stmt);
    prosql_stmt* s = usable(h);
    if (!s) return fail(1253);
    ServerError err;
    if (!hit(s->ctx, "prosql_open", err)) return fail(err);
    s->cursor->reset();
    s->rows.clear();
    s->next = 0;
    s->open = false;
    int n = s->cursor->parameterCount();
    if (n > 0 && (!params || params->count < n)) return fail(1423, "parameters missing");
    for (int i = 0; i < n; ++i) {
        Value v;
        if (!params->var[i] || !valueOf(*params->var[i], s->ctx->dayFirst, v, err) || !s->cursor->bind(i + 1, v, err))
            return fail(err.code ? err : pro::message(1423, "parameter"));
    }
    if (!s->cursor->execute(err)) return fail(err);
    if (s->query) {
        while (s->cursor->fetch(err)) {
            std::vector<Value> row;
            for (int c = 0; c < s->cursor->columnCount(); ++c) row.push_back(s->cursor->column(c));
            s->rows.push_back(std::move(row));
        }
        if (err) return fail(err);
        s->open = true;
        return ok();
    }
    if (s->dml && s->cursor->rowCount() == 0) return noData();
    return ok();
}

int32_t prosql_fetch(prosql_stmt* stmt, prosql_da* columns) {
    begin();
    HeldStatement h = holdStatement(stmt);
    prosql_stmt* s = usable(h);
    if (!s || !s->open || !columns) return fail(1253);
    if (s->next >= s->rows.size()) return noData();
    const auto& row = s->rows[s->next++];
    for (int i = 0; i < std::min<int>(columns->count, static_cast<int>(row.size())); ++i)
        if (columns->var[i]) store(*columns->var[i], row[static_cast<std::size_t>(i)], s->ctx->dayFirst);
    return ok();
}

int32_t prosql_fetch_absolute(prosql_stmt* stmt, int32_t orientation, prosql_da* position, prosql_da* columns) {
    begin();
    HeldStatement h = holdStatement(stmt);
    prosql_stmt* s = usable(h);
    if (!s || !s->open || !columns || !position || position->count < 1 || !position->var[0] ||
        !position->var[0]->data || orientation != 5)
        return fail(1253);
    ServerError err;
    if (!hit(s->ctx, "prosql_fetch_absolute", err)) return fail(err);
    int32_t row;
    std::memcpy(&row, position->var[0]->data, sizeof row);
    if (row < 1 || static_cast<std::size_t>(row) > s->rows.size()) return noData();
    s->next = static_cast<std::size_t>(row);
    const auto& values = s->rows[static_cast<std::size_t>(row) - 1];
    for (int i = 0; i < std::min<int>(columns->count, static_cast<int>(values.size())); ++i)
        if (columns->var[i]) store(*columns->var[i], values[static_cast<std::size_t>(i)], s->ctx->dayFirst);
    return ok();
}

int32_t prosql_close(prosql_stmt* stmt, int32_t mode) {
    begin();
    HeldStatement h = holdStatement(stmt);
    std::lock_guard g(g_lock);
    prosql_stmt* s = statementOf(h.stmt);
    if (!s) return fail(1253);
    if (mode == 1) {
        dropCursor(*s);
    } else {
        s->open = false;
        s->rows.clear();
        s->next = 0;
        if (s->cursor) s->cursor->reset();
    }
    return ok();
}

int32_t prosql_set_option(int32_t option, int32_t value) {
    begin();
    if (option == 1001) return ok();
    if (option != PROSQL_OPTION_TIMEOUT) return fail(1423, "unknown option");
    if (value < 0) return fail(1423, "a negative time-out");
    Held h = hold(t_current);
    prosql_context* c = h.get();
    if (!c || !c->session) return fail(1253);
    dbserver::setStatementTimeout(*c->session, value);
    return ok();
}

namespace {

// A context by the tables' lock only: the context's own lock is held by the call being broken off.
std::shared_ptr<prosql_context> knownContext(prosql_context* context) {
    std::lock_guard g(g_lock);
    auto it = g_contexts.find(context);
    return it == g_contexts.end() ? nullptr : it->second;
}

}  // namespace

int32_t prosql_cancel(prosql_context* context) {
    std::shared_ptr<prosql_context> found = knownContext(context);
    if (!found) return -1;
    if (dbserver::Session* s = found->reachable.load()) s->interrupt();
    return 0;
}

int32_t prosql_cancel_reset(prosql_context* context) {
    std::shared_ptr<prosql_context> found = knownContext(context);
    if (!found) return -1;
    found->holdsCancels.store(true);
    if (dbserver::Session* s = found->reachable.load()) dbserver::resetCancel(*s);
    return 0;
}

void* prosql_entry(int ordinal) {
    switch (ordinal) {
    case 6: return reinterpret_cast<void*>(&prosql_register_status);
    case 7: return reinterpret_cast<void*>(&prosql_commit);
    case 8: return reinterpret_cast<void*>(&prosql_db_connect);
    case 11: return reinterpret_cast<void*>(&prosql_db_disconnect);
    case 14: return reinterpret_cast<void*>(&prosql_close);
    case 15: return reinterpret_cast<void*>(&prosql_open);
    case 16: return reinterpret_cast<void*>(&prosql_fetch);
    case 17: return reinterpret_cast<void*>(&prosql_describe_columns);
    case 18: return reinterpret_cast<void*>(&prosql_describe_params);
    case 19: return reinterpret_cast<void*>(&prosql_cursor_name);
    case 20: return reinterpret_cast<void*>(&prosql_prepare);
    case 21: return reinterpret_cast<void*>(&prosql_column_count);
    case 27: return reinterpret_cast<void*>(&prosql_next_message);
    case 28: return reinterpret_cast<void*>(&prosql_server_connect);
    case 29: return reinterpret_cast<void*>(&prosql_server_close);
    case 31: return reinterpret_cast<void*>(&prosql_rollback);
    case 34: return reinterpret_cast<void*>(&prosql_set_option);
    case 36: return reinterpret_cast<void*>(&prosql_fetch_absolute);
    case 37: return reinterpret_cast<void*>(&prosql_get_context);
    case 38: return reinterpret_cast<void*>(&prosql_set_context);
    case 39: return reinterpret_cast<void*>(&prosql_cancel);
    case 40: return reinterpret_cast<void*>(&prosql_cancel_reset);
    }
    return nullptr;
}

}  // extern "C"

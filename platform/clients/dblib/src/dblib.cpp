// DB-Library over the Open Client stand-in.
//
// A link (DBPROCESS) owns one CT-Library connection. The command buffer collects text until dbsqlsend, which
// sends it as one language command (or the RPC set up by dbrpcinit); the results then come from ct_results:
// dbresults walks them statement by statement (a row result, or a statement done with its row count), taking
// a procedure's return status on the way; dbnextrow binds every column in its own binary form, so that dbdata
// hands out the bytes of DBINT, DBDATETIME, DBMONEY, DBNUMERIC ... as the real library does. Server messages
// reach the process-wide message handler and client messages the error handler, with the link they belong to.
#include <dblib/sybdb.h>

#include <ctlib/ctpublic.h>

#include <dbserver/dbserver.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <vector>

struct loginrec {
    std::string host, user, password, app, language;
    bool secure = false;
    int version = 0;
    int packet = 0;  // bytes; 0: the server's default
};

struct dbprocess {
    CS_CONNECTION* con = nullptr;
    CS_COMMAND* cmd = nullptr;
    std::string buffer;       // the command buffer
    bool clearOnNextCmd = false;
    // The options of dbsetopt waiting for the next batch or RPC, in the order they were set, and what this link
    // last told the server of each: an option whose value the server already holds is not sent again, and its
    // result is handed out as though it had run (elided counts them). What the server holds is forgotten, so that
    // the option goes again, whenever a batch may have changed it (a SET of its own, a USE), failed or was
    // cancelled, and with the link: a new link starts knowing nothing.
    struct Option {
        int option;
        std::string value;
    };
    std::vector<Option> pendingOptions;
    std::string sentRowCount, sentTextSize;  // "" when unknown
    int elided = 0;
    bool rpc = false;
    std::string rpcName;
    struct RpcParam {
        std::string name;
        int type;
        bool null;
        std::string bytes;
        bool output = false;  // DBRPCRETURN: its value comes back
    };
    std::vector<RpcParam> rpcParams;
    // results
    bool sent = false;
    CS_INT peeked = 0;        // a result type read by dbsqlok and not yet handed out (0: none)
    bool inRows = false;
    std::vector<CS_DATAFMT> fmts;
    std::vector<std::vector<char>> values;
    std::vector<CS_INT> lengths;
    std::vector<CS_SMALLINT> indicators;
    std::vector<std::string> longValues;  // text and image values of the current row, read whole
    DBINT count = -1;
    bool hasStatus = false;
    DBINT status = 0;
    // The procedure's output parameters, in the order the server returned them.
    struct Returned {
        std::string name;  // with its "@"
        int type;
        bool null;
        std::string bytes;
    };
    std::vector<Returned> returned;
    std::string database;
    bool databaseChanged = false;
    void* userData = nullptr;
    bool commitService = false;
    int packet = 512;
    std::string nameText;
    // The server the link is open to, for its fault plan: a test can make dbdataready answer "not yet".
    std::shared_ptr<dbserver::Server> server;
};

namespace {

constexpr const char* kVersionText = "DB-Library version 6.50.252";

std::atomic<EHANDLEFUNC> g_errHandler{nullptr};
std::atomic<MHANDLEFUNC> g_msgHandler{nullptr};
std::mutex g_lock;                 // the context, the init count and the commit service's transactions
CS_CONTEXT* g_ctx = nullptr;
int g_loginTime = 60;
CS_INT g_queryTime = CS_NO_LIMIT;  // dbsettime's seconds for each command, under g_lock

void clientError(DBPROCESS* p, int severity, int number, const std::string& text) {
    EHANDLEFUNC h = g_errHandler.load();
    if (!h) return;
    std::string t = text, os;
    h(p, severity, number, -1, t.data(), os.data());
}

DBPROCESS* procOf(CS_CONNECTION* con) {
    DBPROCESS* p = nullptr;
    if (con) ct_con_props(con, CS_GET, CS_USERDATA, &p, sizeof p, nullptr);
    return p;
}

CS_RETCODE onServerMessage(CS_CONTEXT*, CS_CONNECTION* con, CS_SERVERMSG* m) {
    MHANDLEFUNC h = g_msgHandler.load();
    if (!h || !m) return CS_SUCCEED;
    std::string text(m->text, static_cast<std::size_t>(std::clamp<CS_INT>(m->textlen, 0, CS_MAX_MSG - 1)));
    std::string server(m->svrname, static_cast<std::size_t>(std::clamp<CS_INT>(m->svrnlen, 0, CS_MAX_NAME - 1)));
    std::string proc(m->proc, static_cast<std::size_t>(std::clamp<CS_INT>(m->proclen, 0, CS_MAX_NAME - 1)));
    h(procOf(con), m->msgnumber, m->state, m->severity, text.data(), server.data(), proc.data(),
      static_cast<unsigned short>(m->line));
    return CS_SUCCEED;
}

CS_RETCODE onClientMessage(CS_CONTEXT*, CS_CONNECTION* con, CS_CLIENTMSG* m) {
    if (!m) return CS_SUCCEED;
    std::string text(m->msgstring, static_cast<std::size_t>(std::clamp<CS_INT>(m->msgstringlen, 0, CS_MAX_MSG - 1)));
    int number = m->msgnumber & 0xFF;
    // The Open Client numbers of connection failures become DB-Library's "unable to connect".
    int dberr = number == 44 ? SQLECONN : number == 63 ? SQLETIME : SQLESMSG + 1000 + number;
    clientError(procOf(con), m->severity, dberr, text);
    return CS_SUCCEED;
}

bool ensureContext() {
    std::lock_guard g(g_lock);
    if (g_ctx) return true;
    if (cs_ctx_alloc(CS_VERSION_110, &g_ctx) != CS_SUCCEED) return false;
    if (ct_init(g_ctx, CS_VERSION_110) != CS_SUCCEED) {
        cs_ctx_drop(g_ctx);
        g_ctx = nullptr;
        return false;
    }
    ct_callback(g_ctx, nullptr, CS_SET, CS_SERVERMSG_CB, reinterpret_cast<CS_VOID*>(&onServerMessage));
    ct_callback(g_ctx, nullptr, CS_SET, CS_CLIENTMSG_CB, reinterpret_cast<CS_VOID*>(&onClientMessage));
    ct_config(g_ctx, CS_SET, CS_TIMEOUT, &g_queryTime, CS_UNUSED, nullptr);
    return true;
}

int serverTypeOf(const CS_DATAFMT& f) {
    switch (f.datatype) {
    case CS_CHAR_TYPE: return SYBCHAR;
    case CS_VARCHAR_TYPE: case CS_LONGCHAR_TYPE: return SYBVARCHAR;
    case CS_BINARY_TYPE: return SYBBINARY;
    case CS_VARBINARY_TYPE: case CS_LONGBINARY_TYPE: return SYBVARBINARY;
    case CS_TEXT_TYPE: return SYBTEXT;
    case CS_IMAGE_TYPE: return SYBIMAGE;
    case CS_TINYINT_TYPE: return SYBINT1;
    case CS_SMALLINT_TYPE: return SYBINT2;
    case CS_INT_TYPE: return SYBINT4;
    case CS_REAL_TYPE: return SYBREAL;
    case CS_FLOAT_TYPE: return SYBFLT8;
    case CS_BIT_TYPE: return SYBBIT;
    case CS_DATETIME_TYPE: return SYBDATETIME;
    case CS_DATETIME4_TYPE: return SYBDATETIME4;
    case CS_MONEY_TYPE: return SYBMONEY;
    case CS_MONEY4_TYPE: return SYBMONEY4;
    case CS_NUMERIC_TYPE: return SYBNUMERIC;
    case CS_DECIMAL_TYPE: return SYBDECIMAL;
    }
    return SYBVARCHAR;
}

CS_INT clientTypeOf(int serverType) {
    switch (serverType) {
    case SYBCHAR: return CS_CHAR_TYPE;
    case SYBVARCHAR: return CS_VARCHAR_TYPE;
    case SYBBINARY: return CS_BINARY_TYPE;
    case SYBVARBINARY: return CS_VARBINARY_TYPE;
    case SYBTEXT: return CS_TEXT_TYPE;
    case SYBIMAGE: return CS_IMAGE_TYPE;
    case SYBINT1: return CS_TINYINT_TYPE;
    case SYBINT2: return CS_SMALLINT_TYPE;
    case SYBINT4: return CS_INT_TYPE;
    case SYBREAL: return CS_REAL_TYPE;
    case SYBFLT8: return CS_FLOAT_TYPE;
    case SYBBIT: return CS_BIT_TYPE;
    case SYBDATETIME: return CS_DATETIME_TYPE;
    case SYBDATETIME4: return CS_DATETIME4_TYPE;
    case SYBMONEY: return CS_MONEY_TYPE;
    case SYBMONEY4: return CS_MONEY4_TYPE;
    case SYBNUMERIC: return CS_NUMERIC_TYPE;
    case SYBDECIMAL: return CS_DECIMAL_TYPE;
    }
    return -1;
}

// The bytes a value of a fixed client type takes; 0 for the variable ones.
std::size_t fixedSize(CS_INT t) {
    switch (t) {
    case CS_TINYINT_TYPE: case CS_BIT_TYPE: return 1;
    case CS_SMALLINT_TYPE: return 2;
    case CS_INT_TYPE: case CS_REAL_TYPE: case CS_MONEY4_TYPE: case CS_DATETIME4_TYPE: return 4;
    case CS_FLOAT_TYPE: case CS_MONEY_TYPE: case CS_DATETIME_TYPE: return 8;
    case CS_NUMERIC_TYPE: case CS_DECIMAL_TYPE: return sizeof(CS_NUMERIC);
    }
    return 0;
}

bool isLongType(CS_INT t) { return t == CS_TEXT_TYPE || t == CS_IMAGE_TYPE; }

// The bytes a column's bound buffer holds: a fixed type's size, a short one's maximum; a text or image column is
// bound to one byte only (for its NULL mark) and read whole with ct_get_data after each fetch.
std::size_t boundSize(const CS_DATAFMT& f) {
    if (isLongType(f.datatype)) return 1;
    std::size_t size = fixedSize(f.datatype);
    return size ? size : static_cast<std::size_t>(std::clamp<CS_INT>(f.maxlength, 1, 1 << 24));
}

// After a fetch: the long columns' values, read in column order.
void readLongValues(CS_COMMAND* cmd, const std::vector<CS_DATAFMT>& f, const std::vector<CS_SMALLINT>& inds,
                    std::vector<std::string>& out) {
    // only a long column is read here: a row without one costs nothing more
    if (std::none_of(f.begin(), f.end(), [](const CS_DATAFMT& c) { return isLongType(c.datatype); })) return;
    out.assign(f.size(), std::string());
    std::vector<char> piece(65536);
    for (std::size_t k = 0; k < f.size(); ++k) {
        if (!isLongType(f[k].datatype) || inds[k] == -1) continue;
        CS_INT got = 0;
        CS_RETCODE rc;
        while ((rc = ct_get_data(cmd, static_cast<CS_INT>(k + 1), piece.data(), static_cast<CS_INT>(piece.size()),
                                 &got)) == CS_SUCCEED)
            out[k].append(piece.data(), static_cast<std::size_t>(got));
        if (rc == CS_END_ITEM || rc == CS_END_DATA) out[k].append(piece.data(), static_cast<std::size_t>(got));
    }
}

void dropCommand(DBPROCESS* p) {
    if (p->cmd) {
        ct_cancel(nullptr, p->cmd, CS_CANCEL_ALL);
        ct_cmd_drop(p->cmd);
        p->cmd = nullptr;
    }
    p->sent = false;
    p->peeked = 0;
    p->elided = 0;
    p->inRows = false;
    p->fmts.clear();
}

// What the server holds of the link's options is no longer known: the next batch sends them again.
void forgetOptions(DBPROCESS* p) {
    p->sentRowCount.clear();
    p->sentTextSize.clear();
}

// Runs a statement on its own command and returns column 1 of its first row as text ("" when none).
bool singleValue(DBPROCESS* p, const std::string& sql, std::string& out) {
    CS_COMMAND* cmd = nullptr;
    if (ct_cmd_alloc(p->con, &cmd) != CS_SUCCEED) return false;
    std::string text = sql;
    bool ok = ct_command(cmd, CS_LANG_CMD, text.data(), static_cast<CS_INT>(text.size()), CS_UNUSED) == CS_SUCCEED &&
              ct_send(cmd) == CS_SUCCEED;
    CS_INT type = 0;
    bool got = false;
    while (ok && ct_results(cmd, &type) == CS_SUCCEED) {
        if (type == CS_CMD_FAIL) ok = false;
        if (type != CS_ROW_RESULT) continue;
        char buf[256] = {};
        CS_DATAFMT f{};
        f.datatype = CS_CHAR_TYPE, f.format = CS_FMT_NULLTERM, f.maxlength = sizeof buf, f.count = 1;
        CS_SMALLINT ind = 0;
        ct_bind(cmd, 1, &f, buf, nullptr, &ind);
        while (ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED)
            if (!got) out = ind == -1 ? std::string() : std::string(buf), got = true;
    }
    ct_cmd_drop(cmd);
    return ok;
}

void refreshDatabase(DBPROCESS* p) {
    std::string name;
    if (singleValue(p, "select db_name()", name) && name != p->database) {
        p->database = name;
        p->databaseChanged = true;
    }
}

// What a batch may change of the link's state, read in one pass over its text.
struct BatchReach {
    bool database = false;  // a USE outside quotes: the current database
    bool options = false;   // the word ROWCOUNT or TEXTSIZE anywhere, quoted too (a SET of its own, or one that
                            // a procedure or an EXECUTE of a text runs): the options the server holds
};

// ASCII upper case, without the locale: the words looked for here are ASCII.
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' || c == '$'; }

// Whether `word` (upper case) stands at i as a whole word, in any case.
bool wordAt(std::string_view text, std::size_t i, std::string_view word) {
    if (i + word.size() > text.size() || (i > 0 && isWordChar(text[i - 1])) ||
        (i + word.size() < text.size() && isWordChar(text[i + word.size()])))
        return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (upperAscii(text[i + k]) != word[k]) return false;
    return true;
}

BatchReach reachOf(std::string_view text) {
    BatchReach r;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        char u = upperAscii(c);
        if (u == 'R' && wordAt(text, i, "ROWCOUNT")) r.options = true;
        else if (u == 'T' && wordAt(text, i, "TEXTSIZE")) r.options = true;
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') quote = c;
        else if (u == 'U' && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))) && i + 3 < text.size() &&
                 upperAscii(text[i + 1]) == 'S' && upperAscii(text[i + 2]) == 'E' &&
                 std::isspace(static_cast<unsigned char>(text[i + 3])))
            r.database = true;
    }
    return r;
}

// The "set ..." commands of the options waiting to be sent whose values the server does not hold already; each
// one left out is counted in `elided`. What is sent is taken as what the server holds from now on; the caller
// clears the waiting options once they are on their way, or forgets what the server holds when they are not.
std::string optionCommands(DBPROCESS* p) {
    std::string sets;
    for (const dbprocess::Option& o : p->pendingOptions) {
        std::string& held = o.option == DBROWCOUNT ? p->sentRowCount : p->sentTextSize;
        if (held == o.value) {
            ++p->elided;
            continue;
        }
        sets += o.option == DBROWCOUNT ? "set rowcount " : "set textsize ";
        sets += o.value;
        sets += ";\n";
        held = o.value;
    }
    return sets;
}

// The next result of the command, the one dbsqlok may have read first.
CS_RETCODE nextResult(DBPROCESS* p, CS_INT& type) {
    if (p->peeked) {
        type = p->peeked;
        p->peeked = 0;
        return CS_SUCCEED;
    }
    if (!p->cmd) return CS_END_RESULTS;
    return ct_results(p->cmd, &type);
}

// Reads a return status result into the link.
void takeStatus(DBPROCESS* p) {
    CS_INT value = 0;
    CS_DATAFMT f{};
    f.datatype = CS_INT_TYPE, f.maxlength = 4, f.count = 1;
    ct_bind(p->cmd, 1, &f, &value, nullptr, nullptr);
    while (ct_fetch(p->cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED) {
        p->hasStatus = true;
        p->status = value;
    }
}

bool bindRow(DBPROCESS* p);

// Reads the output parameters of a procedure into the link, each in its own binary form.
void takeParams(DBPROCESS* p) {
    if (!bindRow(p)) return;
    if (ct_fetch(p->cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED)
        for (std::size_t k = 0; k < p->fmts.size(); ++k) {
            const CS_DATAFMT& f = p->fmts[k];
            bool null = p->indicators[k] == -1;
            std::size_t len = null ? 0 : static_cast<std::size_t>(std::max<CS_INT>(p->lengths[k], 0));
            p->returned.push_back({std::string(f.name, static_cast<std::size_t>(std::max<CS_INT>(f.namelen, 0))),
                                   serverTypeOf(f), null, std::string(p->values[k].data(), len)});
        }
    while (ct_fetch(p->cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED) {
    }
    p->fmts.clear();
}

// Binds every column of a row result in its own binary form.
bool bindRow(DBPROCESS* p) {
    CS_INT n = 0;
    if (ct_res_info(p->cmd, CS_NUMDATA, &n, sizeof n, nullptr) != CS_SUCCEED) return false;
    p->fmts.assign(static_cast<std::size_t>(std::max<CS_INT>(n, 0)), CS_DATAFMT{});
    p->values.assign(p->fmts.size(), {});
    p->lengths.assign(p->fmts.size(), 0);
    p->indicators.assign(p->fmts.size(), 0);
    for (std::size_t k = 0; k < p->fmts.size(); ++k) {
        CS_DATAFMT& f = p->fmts[k];
        if (ct_describe(p->cmd, static_cast<CS_INT>(k + 1), &f) != CS_SUCCEED) return false;
        std::size_t size = boundSize(f);
        p->values[k].assign(size + 1, 0);
        CS_DATAFMT b = f;
        b.maxlength = static_cast<CS_INT>(size);
        b.format = CS_FMT_UNUSED;
        b.count = 1;
        // A numeric carries its own precision: bound at the widest, a value with more digits than the column
        // describes comes through whole rather than failing the row.
        if (b.datatype == CS_NUMERIC_TYPE || b.datatype == CS_DECIMAL_TYPE) b.precision = CS_MAX_PREC;
        if (ct_bind(p->cmd, static_cast<CS_INT>(k + 1), &b, p->values[k].data(), &p->lengths[k], &p->indicators[k]) !=
            CS_SUCCEED)
            return false;
    }
    return true;
}

// Takes the "done" that follows a statement and its row count.
void takeDone(DBPROCESS* p) {
    CS_INT type = 0;
    CS_RETCODE rc = nextResult(p, type);
    if (rc != CS_SUCCEED) {
        if (rc == CS_END_RESULTS) dropCommand(p);
        return;
    }
    if (type == CS_CMD_DONE) {
        CS_INT rows = -1;
        if (ct_res_info(p->cmd, CS_ROW_COUNT, &rows, sizeof rows, nullptr) == CS_SUCCEED) p->count = rows;
    } else {
        p->peeked = type;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------- library

const char* dbinit(void) { return ensureContext() ? kVersionText : nullptr; }

void dbexit(void) {
    std::lock_guard g(g_lock);
    if (!g_ctx) return;
    ct_exit(g_ctx, CS_FORCE_EXIT);
    cs_ctx_drop(g_ctx);
    g_ctx = nullptr;
}

EHANDLEFUNC dberrhandle(EHANDLEFUNC handler) { return g_errHandler.exchange(handler); }
MHANDLEFUNC dbmsghandle(MHANDLEFUNC handler) { return g_msgHandler.exchange(handler); }

RETCODE dbsetlogintime(int seconds) {
    g_loginTime = seconds;
    return SUCCEED;
}
RETCODE dbsettime(int seconds) {
    std::lock_guard g(g_lock);
    g_queryTime = seconds > 0 ? seconds : CS_NO_LIMIT;
    if (g_ctx) ct_config(g_ctx, CS_SET, CS_TIMEOUT, &g_queryTime, CS_UNUSED, nullptr);
    return SUCCEED;
}

// ---------------------------------------------------------------------------------------------- login records

LOGINREC* dblogin(void) { return new (std::nothrow) loginrec; }

void dbfreelogin(LOGINREC* login) {
    if (!login) return;
    std::fill(login->password.begin(), login->password.end(), '\0');
    delete login;
}

RETCODE dbsetlname(LOGINREC* login, const char* value, int which) {
    if (!login) return FAIL;
    std::string v = value ? value : "";
    if (which != DBSETSECURE && v.size() > 255) return FAIL;
    switch (which) {
    case DBSETHOST: login->host = v; break;
    case DBSETUSER: login->user = v; break;
    case DBSETPWD: login->password = v; break;
    case DBSETAPP: login->app = v; break;
    case DBSETLANG: login->language = v; break;
    case DBSETSECURE: login->secure = true; break;
    default: return FAIL;
    }
    return SUCCEED;
}

RETCODE dbsetlversion(LOGINREC* login, BYTE version) {
    if (!login || version != DBVER60) return FAIL;
    login->version = version;
    return SUCCEED;
}

RETCODE dbsetlpacket(LOGINREC* login, int bytes) {
    if (!login || bytes < 512 || bytes > 65535) return FAIL;
    login->packet = bytes;
    return SUCCEED;
}

// ---------------------------------------------------------------------------------------------- links

DBPROCESS* dbopen(LOGINREC* login, const char* server) {
    if (!login || !ensureContext()) return nullptr;
    auto p = std::make_unique<dbprocess>();
    if (ct_con_alloc(g_ctx, &p->con) != CS_SUCCEED) return nullptr;
    DBPROCESS* self = p.get();
    // An integrated login carries the operating system's user; this stand-in has none and uses the login's.
    std::string user = login->user, app = login->app, host = login->host;
    ct_con_props(p->con, CS_SET, CS_USERDATA, &self, sizeof self, nullptr);
    ct_con_props(p->con, CS_SET, CS_USERNAME, user.data(), static_cast<CS_INT>(user.size()), nullptr);
    if (!login->password.empty())
        ct_con_props(p->con, CS_SET, CS_PASSWORD, login->password.data(), static_cast<CS_INT>(login->password.size()),
                     nullptr);
    if (!app.empty()) ct_con_props(p->con, CS_SET, CS_APPNAME, app.data(), static_cast<CS_INT>(app.size()), nullptr);
    if (!host.empty()) ct_con_props(p->con, CS_SET, CS_HOSTNAME, host.data(), static_cast<CS_INT>(host.size()), nullptr);
    if (login->packet) {
        CS_INT bytes = login->packet;
        ct_con_props(p->con, CS_SET, CS_PACKETSIZE, &bytes, CS_UNUSED, nullptr);
        p->packet = login->packet;
    }
    // DB-Library's login record names protocol 4.2
    CS_INT tds = CS_TDS_42;
    ct_con_props(p->con, CS_SET, CS_TDS_VERSION, &tds, CS_UNUSED, nullptr);
    std::string name = server ? server : "";
    if (ct_connect(p->con, name.data(), static_cast<CS_INT>(name.size())) != CS_SUCCEED) {
        ct_con_drop(p->con);
        return nullptr;
    }
    refreshDatabase(self);
    p->databaseChanged = false;
    dbserver::ServerError err;
    p->server = dbserver::Server::attach(name, err, "sybase");
    return p.release();
}

void dbclose(DBPROCESS* dbproc) {
    if (!dbproc) return;
    dropCommand(dbproc);
    if (dbproc->con) {
        ct_close(dbproc->con, CS_FORCE_CLOSE);
        ct_con_drop(dbproc->con);
    }
    delete dbproc;
}

DBBOOL dbdead(DBPROCESS* dbproc) {
    if (!dbproc || dbproc->commitService) return dbproc ? 0 : 1;
    CS_INT status = 0;
    if (!dbproc->con || ct_con_props(dbproc->con, CS_GET, CS_CON_STATUS, &status, sizeof status, nullptr) != CS_SUCCEED)
        return 1;
    return (status & CS_CONSTAT_DEAD) || !(status & CS_CONSTAT_CONNECTED) ? 1 : 0;
}

RETCODE dbuse(DBPROCESS* dbproc, const char* database) {
    if (!dbproc || !database) return FAIL;
    // The name goes into a command: only a plain name is sent.
    std::string name = database;
    if (name.empty() || name.size() > 30 ||
        !std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$' || c == '@';
        })) {
        clientError(dbproc, 7, SQLESMSG, "The database name is not valid: " + name);
        return FAIL;
    }
    dropCommand(dbproc);
    dbproc->buffer = "use " + name;
    if (dbsqlexec(dbproc) != SUCCEED) return FAIL;
    RETCODE rc;
    while ((rc = dbresults(dbproc)) == SUCCEED)
        while (dbnextrow(dbproc) != NO_MORE_ROWS) {
        }
    return rc == NO_MORE_RESULTS ? SUCCEED : FAIL;
}

const char* dbname(DBPROCESS* dbproc) { return dbproc ? dbproc->database.c_str() : nullptr; }

const char* dbchange(DBPROCESS* dbproc) {
    if (!dbproc || !dbproc->databaseChanged) return nullptr;
    dbproc->databaseChanged = false;
    return dbproc->database.c_str();
}

int dbgetpacket(DBPROCESS* dbproc) { return dbproc ? dbproc->packet : 0; }
void dbsetuserdata(DBPROCESS* dbproc, void* data) {
    if (dbproc) dbproc->userData = data;
}
void* dbgetuserdata(DBPROCESS* dbproc) { return dbproc ? dbproc->userData : nullptr; }

RETCODE dbsetopt(DBPROCESS* dbproc, int option, const char* value, int) {
    if (!dbproc || !value) return FAIL;
    std::string v = value;
    if (v.empty() || v.size() > 10 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return FAIL;
    if (option == DBTEXTLIMIT) return SUCCEED;  // the client keeps whole values
    if (option != DBROWCOUNT && option != DBTEXTSIZE) return FAIL;
    // An option is a command sent ahead of the next batch, as DB-Library sends it; the command buffer may be
    // cleared and filled again before that.
    dbproc->pendingOptions.push_back({option, std::move(v)});
    return SUCCEED;
}

// ---------------------------------------------------------------------------------------------- batches

RETCODE dbcmd(DBPROCESS* dbproc, const char* text) {
    if (!dbproc || !text) return FAIL;
    if (dbproc->clearOnNextCmd) {
        dbproc->buffer.clear();
        dbproc->clearOnNextCmd = false;
    }
    dbproc->buffer += text;
    return SUCCEED;
}

RETCODE dbsqlsend(DBPROCESS* dbproc) {
    if (!dbproc || dbproc->commitService) return FAIL;
    if (dbdead(dbproc)) {
        clientError(dbproc, 9, SQLECONN, "The link to the server is dead.");
        return FAIL;
    }
    dropCommand(dbproc);
    dbproc->count = -1;
    dbproc->hasStatus = false;
    dbproc->returned.clear();
    // The batch goes as the command buffer stands, the options ahead of it: in the batch itself, or on their own
    // ahead of an RPC (whose results do not include theirs).
    std::string sets = optionCommands(dbproc), withSets;
    if (dbproc->rpc) dbproc->elided = 0;
    if (!sets.empty() && dbproc->rpc) {
        std::string ignored;
        if (!singleValue(dbproc, sets, ignored)) {
            forgetOptions(dbproc);  // they stay waiting, and go again with the next send
            return FAIL;
        }
    } else if (!sets.empty()) {
        withSets = sets + dbproc->buffer;
    }
    if (ct_cmd_alloc(dbproc->con, &dbproc->cmd) != CS_SUCCEED) {
        forgetOptions(dbproc);
        dbproc->elided = 0;
        return FAIL;
    }
    dbproc->pendingOptions.clear();
    const std::string& text = dbproc->rpc ? dbproc->rpcName : sets.empty() ? dbproc->buffer : withSets;
    // one reading of the application's text for what it may change of the link (the options' own words aside)
    BatchReach reach = reachOf(dbproc->rpc ? dbproc->rpcName : dbproc->buffer);
    bool ok;
    if (dbproc->rpc) {
        ok = ct_command(dbproc->cmd, CS_RPC_CMD, const_cast<char*>(text.data()), static_cast<CS_INT>(text.size()),
                        CS_UNUSED) == CS_SUCCEED;
        for (auto& prm : dbproc->rpcParams) {
            CS_DATAFMT f{};
            std::size_t n = std::min(prm.name.size(), sizeof f.name - 1);
            std::memcpy(f.name, prm.name.data(), n);
            f.namelen = static_cast<CS_INT>(n);
            f.datatype = clientTypeOf(prm.type);
            f.maxlength = static_cast<CS_INT>(prm.bytes.size());
            f.status = prm.output ? CS_RETURN : CS_INPUTVALUE;
            ok = ok && ct_param(dbproc->cmd, &f, prm.bytes.data(), static_cast<CS_INT>(prm.bytes.size()),
                                prm.null ? -1 : 0) == CS_SUCCEED;
        }
    } else {
        ok = ct_command(dbproc->cmd, CS_LANG_CMD, const_cast<char*>(text.data()), static_cast<CS_INT>(text.size()),
                        CS_UNUSED) == CS_SUCCEED;
    }
    ok = ok && ct_send(dbproc->cmd) == CS_SUCCEED;
    if (dbproc->rpc) {
        dbproc->rpc = false;
        dbproc->rpcParams.clear();
    }
    dbproc->clearOnNextCmd = true;
    if (reach.options || reach.database) forgetOptions(dbproc);
    if (!ok) {
        forgetOptions(dbproc);
        dropCommand(dbproc);
        return FAIL;
    }
    dbproc->sent = true;
    if (reach.database) refreshDatabase(dbproc);
    return SUCCEED;
}

// The batch ran when it was sent; results are ready unless the server's fault plan says "still executing".
DBBOOL dbdataready(DBPROCESS* dbproc) {
    if (!dbproc || !dbproc->sent) return 0;
    dbserver::ServerError err;
    if (dbproc->server && dbproc->server->hit("dbdataready", err) == dbserver::Outcome::stillExecuting) return 0;
    return 1;
}

RETCODE dbsqlok(DBPROCESS* dbproc) {
    if (!dbproc || !dbproc->sent) return FAIL;
    if (dbproc->elided > 0) return SUCCEED;  // the batch starts with an option's result, which succeeded
    CS_INT type = 0;
    CS_RETCODE rc = nextResult(dbproc, type);
    if (rc != CS_SUCCEED) return rc == CS_END_RESULTS ? SUCCEED : FAIL;
    if (type == CS_CMD_FAIL) {
        clientError(dbproc, 5, SQLESMSG, "General SQL Server error: Check messages from the SQL Server.");
        forgetOptions(dbproc);
        // The rest of the batch is read away: the command failed as a whole.
        while (nextResult(dbproc, type) == CS_SUCCEED) {
        }
        dropCommand(dbproc);
        return FAIL;
    }
    dbproc->peeked = type;
    return SUCCEED;
}

RETCODE dbsqlexec(DBPROCESS* dbproc) {
    if (dbsqlsend(dbproc) != SUCCEED) return FAIL;
    return dbsqlok(dbproc);
}

RETCODE dbresults(DBPROCESS* dbproc) {
    if (!dbproc) return FAIL;
    if (dbproc->inRows) dbcanquery(dbproc);
    dbproc->fmts.clear();
    if (dbproc->elided > 0 && dbproc->cmd) {
        // the result of an option the server already held: a statement done, without a count
        --dbproc->elided;
        dbproc->count = -1;
        return SUCCEED;
    }
    for (;;) {
        CS_INT type = 0;
        CS_RETCODE rc = nextResult(dbproc, type);
        if (rc == CS_END_RESULTS || (rc != CS_SUCCEED && !dbproc->cmd)) {
            dropCommand(dbproc);
            return NO_MORE_RESULTS;
        }
        if (rc != CS_SUCCEED) {
            dropCommand(dbproc);
            return FAIL;
        }
        switch (type) {
        case CS_ROW_RESULT:
            dbproc->count = 0;
            if (!bindRow(dbproc)) return FAIL;
            dbproc->inRows = true;
            return SUCCEED;
        case CS_STATUS_RESULT: takeStatus(dbproc); continue;
        case CS_PARAM_RESULT: takeParams(dbproc); continue;
        case CS_COMPUTE_RESULT: ct_cancel(nullptr, dbproc->cmd, CS_CANCEL_CURRENT); continue;
        case CS_CMD_SUCCEED:
            dbproc->count = -1;
            takeDone(dbproc);
            return SUCCEED;
        case CS_CMD_FAIL:
            clientError(dbproc, 5, SQLESMSG, "General SQL Server error: Check messages from the SQL Server.");
            forgetOptions(dbproc);
            return FAIL;
        case CS_CMD_DONE: continue;  // the end of a row result or of a procedure
        default: continue;
        }
    }
}

int dbnextrow(DBPROCESS* dbproc) {
    if (!dbproc || !dbproc->inRows || !dbproc->cmd) return NO_MORE_ROWS;
    CS_INT read = 0;
    CS_RETCODE rc = ct_fetch(dbproc->cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &read);
    if (rc == CS_SUCCEED || rc == CS_ROW_FAIL) {  // a long column's one-byte buffer is always "truncated"
        readLongValues(dbproc->cmd, dbproc->fmts, dbproc->indicators, dbproc->longValues);
        ++dbproc->count;
        return REG_ROW;
    }
    dbproc->inRows = false;
    if (rc == CS_END_DATA) {
        // the statement's end, unless a procedure's status follows
        CS_INT type = 0;
        if (nextResult(dbproc, type) == CS_SUCCEED && type != CS_CMD_DONE) dbproc->peeked = type;
        return NO_MORE_ROWS;
    }
    return FAIL;
}

RETCODE dbcanquery(DBPROCESS* dbproc) {
    if (!dbproc) return FAIL;
    if (dbproc->inRows && dbproc->cmd) {
        while (dbnextrow(dbproc) == REG_ROW) {
        }
    }
    dbproc->inRows = false;
    return SUCCEED;
}

RETCODE dbcancel(DBPROCESS* dbproc) {
    if (!dbproc) return FAIL;
    forgetOptions(dbproc);  // a batch broken off may have run in part
    dropCommand(dbproc);
    return SUCCEED;
}

RETCODE dbattention(DBPROCESS* dbproc) {
    if (!dbproc || !dbproc->con) return FAIL;
    forgetOptions(dbproc);
    return ct_cancel(dbproc->con, nullptr, CS_CANCEL_ATTN) == CS_SUCCEED ? SUCCEED : FAIL;
}

RETCODE dbattention_reset(DBPROCESS* dbproc) {
    if (!dbproc || !dbproc->con) return FAIL;
    return ct_cancel_reset(dbproc->con) == CS_SUCCEED ? SUCCEED : FAIL;
}

DBINT dbcount(DBPROCESS* dbproc) { return dbproc ? dbproc->count : -1; }
int dbnumcols(DBPROCESS* dbproc) { return dbproc ? static_cast<int>(dbproc->fmts.size()) : 0; }

RETCODE dbcolinfo(DBPROCESS* dbproc, int kind, DBINT column, DBINT, DBCOL* out) {
    if (!dbproc || !out || kind != CI_REGULAR || column < 1 || column > dbnumcols(dbproc)) return FAIL;
    const CS_DATAFMT& f = dbproc->fmts[static_cast<std::size_t>(column - 1)];
    DBCOL c{};
    c.SizeOfStruct = sizeof c;
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::clamp<CS_INT>(f.namelen, 0, CS_MAX_NAME - 1)),
                                          MAXCOLNAMELEN);
    std::memcpy(c.Name, f.name, n);
    std::memcpy(c.ActualName, f.name, n);
    c.Type = static_cast<DBSMALLINT>(serverTypeOf(f));
    c.UserType = f.usertype;
    c.MaxLength = fixedSize(f.datatype) && f.datatype != CS_NUMERIC_TYPE && f.datatype != CS_DECIMAL_TYPE
                      ? static_cast<DBINT>(fixedSize(f.datatype))
                      : f.maxlength;
    c.Precision = static_cast<BYTE>(f.precision);
    c.Scale = static_cast<BYTE>(f.scale);
    c.VarLength = f.datatype == CS_VARCHAR_TYPE || f.datatype == CS_VARBINARY_TYPE || f.datatype == CS_TEXT_TYPE ||
                  f.datatype == CS_IMAGE_TYPE || f.datatype == CS_LONGCHAR_TYPE || f.datatype == CS_LONGBINARY_TYPE;
    c.Null = (f.status & CS_CANBENULL) ? 1 : 0;
    c.CaseSensitive = c.Type == SYBCHAR || c.Type == SYBVARCHAR || c.Type == SYBTEXT;
    c.Updatable = (f.status & CS_UPDATABLE) ? 1 : 2;
    c.Identity = (f.status & CS_IDENTITY) ? 1 : 0;
    *out = c;
    return SUCCEED;
}

int dbcoltype(DBPROCESS* dbproc, int column) {
    if (!dbproc || column < 1 || column > dbnumcols(dbproc)) return -1;
    return serverTypeOf(dbproc->fmts[static_cast<std::size_t>(column - 1)]);
}

const char* dbcolname(DBPROCESS* dbproc, int column) {
    if (!dbproc || column < 1 || column > dbnumcols(dbproc)) return nullptr;
    return dbproc->fmts[static_cast<std::size_t>(column - 1)].name;
}

BYTE* dbdata(DBPROCESS* dbproc, int column) {
    if (!dbproc || column < 1 || column > dbnumcols(dbproc)) return nullptr;
    auto k = static_cast<std::size_t>(column - 1);
    if (dbproc->indicators[k] == -1) return nullptr;
    if (isLongType(dbproc->fmts[k].datatype))
        return reinterpret_cast<BYTE*>(const_cast<char*>(dbproc->longValues[k].c_str()));
    return reinterpret_cast<BYTE*>(dbproc->values[k].data());
}

DBINT dbdatlen(DBPROCESS* dbproc, int column) {
    if (!dbproc || column < 1 || column > dbnumcols(dbproc)) return -1;
    auto k = static_cast<std::size_t>(column - 1);
    if (dbproc->indicators[k] == -1) return 0;
    if (isLongType(dbproc->fmts[k].datatype)) return static_cast<DBINT>(dbproc->longValues[k].size());
    return dbproc->lengths[k];
}

DBINT dbconvert(DBPROCESS*, int srctype, const BYTE* src, DBINT srclen, int desttype, BYTE* dest, DBINT destlen) {
    if (!src || !dest || !ensureContext()) return -1;
    CS_DATAFMT s{}, d{};
    s.datatype = clientTypeOf(srctype);
    d.datatype = clientTypeOf(desttype);
    if (s.datatype < 0 || d.datatype < 0) return -1;
    s.maxlength = srclen < 0 ? static_cast<CS_INT>(std::strlen(reinterpret_cast<const char*>(src))) : srclen;
    d.maxlength = destlen;
    if (d.datatype == CS_NUMERIC_TYPE || d.datatype == CS_DECIMAL_TYPE) {
        const auto* n = reinterpret_cast<const DBNUMERIC*>(dest);
        d.precision = n->precision ? n->precision : 38;
        d.scale = n->scale;
    }
    CS_INT len = 0;
    if (cs_convert(g_ctx, &s, const_cast<BYTE*>(src), &d, dest, &len) != CS_SUCCEED) return -1;
    return len;
}

// ---------------------------------------------------------------------------------------------- RPC

RETCODE dbrpcinit(DBPROCESS* dbproc, const char* name, DBSMALLINT) {
    if (!dbproc || !name || !*name) return FAIL;
    dbproc->rpc = true;
    dbproc->rpcName = name;
    dbproc->rpcParams.clear();
    return SUCCEED;
}

RETCODE dbrpcparam(DBPROCESS* dbproc, const char* name, BYTE status, int type, DBINT, DBINT datalen, const BYTE* value) {
    if (!dbproc || !dbproc->rpc || clientTypeOf(type) < 0) return FAIL;
    dbprocess::RpcParam p{name ? std::string(name).substr(name[0] == '@' ? 1 : 0) : std::string(), type,
                          !value || datalen < 0, {}, (status & DBRPCRETURN) != 0};
    if (!p.null) {
        std::size_t n = fixedSize(clientTypeOf(type));
        std::size_t len = n ? n : static_cast<std::size_t>(datalen);
        p.bytes.assign(reinterpret_cast<const char*>(value), len);
    }
    dbproc->rpcParams.push_back(std::move(p));
    return SUCCEED;
}

RETCODE dbrpcsend(DBPROCESS* dbproc) { return dbproc && dbproc->rpc ? dbsqlsend(dbproc) : FAIL; }

DBBOOL dbhasretstat(DBPROCESS* dbproc) { return dbproc && dbproc->hasStatus ? 1 : 0; }
DBINT dbretstatus(DBPROCESS* dbproc) { return dbproc ? dbproc->status : 0; }
// Output parameters of the last procedure, numbered from 1; they are known once dbresults has passed them.
namespace {
const dbprocess::Returned* returnedAt(DBPROCESS* dbproc, int n) {
    if (!dbproc || n < 1 || static_cast<std::size_t>(n) > dbproc->returned.size()) return nullptr;
    return &dbproc->returned[static_cast<std::size_t>(n - 1)];
}
}  // namespace

int dbnumrets(DBPROCESS* dbproc) { return dbproc ? static_cast<int>(dbproc->returned.size()) : 0; }
BYTE* dbretdata(DBPROCESS* dbproc, int n) {
    const dbprocess::Returned* r = returnedAt(dbproc, n);
    return r && !r->null ? reinterpret_cast<BYTE*>(const_cast<char*>(r->bytes.data())) : nullptr;
}
DBINT dbretlen(DBPROCESS* dbproc, int n) {
    const dbprocess::Returned* r = returnedAt(dbproc, n);
    return r ? static_cast<DBINT>(r->bytes.size()) : -1;
}
int dbrettype(DBPROCESS* dbproc, int n) {
    const dbprocess::Returned* r = returnedAt(dbproc, n);
    return r ? r->type : -1;
}
char* dbretname(DBPROCESS* dbproc, int n) {
    const dbprocess::Returned* r = returnedAt(dbproc, n);
    return r ? const_cast<char*>(r->name.c_str()) : nullptr;
}

// ---------------------------------------------------------------------------------------------- commit service

namespace {
struct Xact {
    int sites = 0;
    int state = 0;
};
std::map<DBINT, Xact> g_xacts;
DBINT g_nextXact = 0;
}  // namespace

DBPROCESS* open_commit(LOGINREC* login, const char* server) {
    if (!login || !server || !*server) return nullptr;
    auto* p = new (std::nothrow) dbprocess;
    if (p) p->commitService = true;
    return p;
}

void close_commit(DBPROCESS* connect) {
    if (connect && connect->commitService) delete connect;
}

DBINT start_xact(DBPROCESS* connect, const char*, const char* xactname, int sites) {
    if (!connect || !connect->commitService || !xactname || sites < 1) return 0;
    std::lock_guard g(g_lock);
    DBINT id = ++g_nextXact;
    g_xacts[id] = Xact{sites, 0};
    return id;
}

void build_xact_string(const char* xactname, const char* service, DBINT id, char* out) {
    if (!out) return;
    std::snprintf(out, 128, "%ld:%.40s.%.40s", static_cast<long>(id), xactname ? xactname : "",
                  service ? service : "");
}

namespace {
RETCODE endXact(DBPROCESS* connect, DBINT id, int state) {
    if (!connect || !connect->commitService) return FAIL;
    std::lock_guard g(g_lock);
    auto it = g_xacts.find(id);
    if (it == g_xacts.end() || it->second.state != 0) return FAIL;
    it->second.state = state;
    return SUCCEED;
}
}  // namespace

RETCODE commit_xact(DBPROCESS* connect, DBINT id) { return endXact(connect, id, 1); }
RETCODE abort_xact(DBPROCESS* connect, DBINT id) { return endXact(connect, id, 2); }

RETCODE remove_xact(DBPROCESS* connect, DBINT id, int sites) {
    if (!connect || !connect->commitService || sites < 0) return FAIL;
    std::lock_guard g(g_lock);
    auto it = g_xacts.find(id);
    if (it == g_xacts.end() || sites > it->second.sites) return FAIL;
    it->second.sites -= sites;
    return SUCCEED;
}

int zv_xact_sites(DBINT id) {
    std::lock_guard g(g_lock);
    auto it = g_xacts.find(id);
    return it == g_xacts.end() ? -1 : it->second.sites;
}

int zv_xact_state(DBINT id) {
    std::lock_guard g(g_lock);
    auto it = g_xacts.find(id);
    return it == g_xacts.end() ? -1 : it->second.state;
}

// ---------------------------------------------------------------------------------------------- cursors

struct dbcursor_s {
    DBPROCESS* proc = nullptr;
    std::string select, table, columns, rest;  // SELECT <columns> FROM <table> <rest>
    bool keyset = false;
    int concurrency = CUR_READONLY;
    std::vector<std::int64_t> keys;                 // keyset: row identities
    std::vector<std::vector<std::string>> snapshot; // otherwise: the rows (cells with a null mark in front)
    std::vector<CS_DATAFMT> fmts;
    unsigned nrows = 1;
    DBINT* status = nullptr;
    std::vector<std::vector<std::string>> buffer;   // [row][column]: "\1" + bytes, or "" for NULL
    struct Bind {
        BYTE** addresses = nullptr;
        DBINT* lengths = nullptr;
    };
    std::vector<Bind> binds;
    std::uint32_t curRow = 0, fetched = 0;
};

namespace {

std::string upperText(std::string_view s) {
    std::string o(s);
    for (char& c : o) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return o;
}

// Positions of the words of a statement outside quotes, comments and parentheses (depth 0), upper-cased.
std::vector<std::pair<std::string, std::size_t>> topWords(std::string_view sql) {
    std::vector<std::pair<std::string, std::size_t>> out;
    int depth = 0;
    for (std::size_t i = 0; i < sql.size();) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            std::size_t j = i + 1;
            while (j < sql.size() && !(sql[j] == c && !(j + 1 < sql.size() && sql[j + 1] == c))) j += sql[j] == c ? 2 : 1;
            i = j + 1;
        } else if (c == '(') {
            ++depth, ++i;
        } else if (c == ')') {
            --depth, ++i;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '@' || c == '$') {
            std::size_t j = i;
            while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' || sql[j] == '#' ||
                                      sql[j] == '@' || sql[j] == '$' || sql[j] == '.'))
                ++j;
            if (depth == 0) out.emplace_back(upperText(sql.substr(i, j - i)), i);
            i = j;
        } else if (c == ',' && depth == 0) {
            out.emplace_back(",", i);
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

// Runs a query on the link's connection and collects its rows in the client's binary forms.
bool collectRows(DBPROCESS* p, const std::string& sql, std::vector<CS_DATAFMT>* fmts,
                 std::vector<std::vector<std::string>>& rows) {
    if (reachOf(sql).options) forgetOptions(p);
    CS_COMMAND* cmd = nullptr;
    if (ct_cmd_alloc(p->con, &cmd) != CS_SUCCEED) return false;
    std::string text = sql;
    bool ok = ct_command(cmd, CS_LANG_CMD, text.data(), static_cast<CS_INT>(text.size()), CS_UNUSED) == CS_SUCCEED &&
              ct_send(cmd) == CS_SUCCEED;
    CS_INT type = 0;
    while (ok && ct_results(cmd, &type) == CS_SUCCEED) {
        if (type == CS_CMD_FAIL) ok = false;
        if (type != CS_ROW_RESULT) continue;
        CS_INT n = 0;
        ct_res_info(cmd, CS_NUMDATA, &n, sizeof n, nullptr);
        std::vector<CS_DATAFMT> f(static_cast<std::size_t>(std::max<CS_INT>(n, 0)));
        std::vector<std::vector<char>> values(f.size());
        std::vector<CS_INT> lengths(f.size());
        std::vector<CS_SMALLINT> inds(f.size());
        for (std::size_t k = 0; k < f.size(); ++k) {
            ct_describe(cmd, static_cast<CS_INT>(k + 1), &f[k]);
            std::size_t size = boundSize(f[k]);
            values[k].assign(size + 1, 0);
            CS_DATAFMT b = f[k];
            b.maxlength = static_cast<CS_INT>(size), b.format = CS_FMT_UNUSED, b.count = 1;
            ct_bind(cmd, static_cast<CS_INT>(k + 1), &b, values[k].data(), &lengths[k], &inds[k]);
        }
        std::vector<std::string> longs;
        CS_RETCODE fetched;
        while ((fetched = ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr)) == CS_SUCCEED ||
               fetched == CS_ROW_FAIL) {
            readLongValues(cmd, f, inds, longs);
            std::vector<std::string> row;
            for (std::size_t k = 0; k < f.size(); ++k) {
                std::string cell;  // "" for NULL, else a mark and the value's bytes
                if (inds[k] != -1) {
                    cell.push_back('\1');
                    if (isLongType(f[k].datatype)) cell += longs[k];
                    else cell.append(values[k].data(), static_cast<std::size_t>(std::max<CS_INT>(lengths[k], 0)));
                }
                row.push_back(std::move(cell));
            }
            rows.push_back(std::move(row));
        }
        if (fmts) *fmts = f;
    }
    ct_cmd_drop(cmd);
    return ok;
}

bool runChange(DBPROCESS* p, const std::string& sql) {
    std::vector<std::vector<std::string>> none;
    return collectRows(p, sql, nullptr, none);
}

// Reads keyset row `row` (from 1) into buffer row `b`; its status word says whether it is there.
void loadRow(DBCURSOR* c, std::uint32_t row, unsigned b) {
    c->buffer[b].assign(c->fmts.size(), std::string());
    DBINT st = FTC_EMPTY;
    std::size_t total = c->keyset ? c->keys.size() : c->snapshot.size();
    if (row >= 1 && row <= total) {
        if (c->keyset) {
            std::vector<std::vector<std::string>> rows;
            collectRows(c->proc,
                        "SELECT " + c->columns + " FROM " + c->table + " WHERE rowid = " + std::to_string(c->keys[row - 1]),
                        nullptr, rows);
            if (rows.empty()) st = FTC_MISSING;
            else c->buffer[b] = rows[0], st = FTC_SUCCEED;
        } else {
            c->buffer[b] = c->snapshot[row - 1], st = FTC_SUCCEED;
        }
        if (row == total) st |= FTC_ENDOFKEYSET;
    }
    if (c->status) c->status[b] = st;
    for (std::size_t k = 0; k < c->binds.size() && k < c->fmts.size(); ++k) {
        const dbcursor_s::Bind& bind = c->binds[k];
        if (!bind.addresses) continue;
        const std::string& cell = c->buffer[b][k];
        bind.addresses[b] = cell.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(cell.data() + 1));
        if (bind.lengths) bind.lengths[b] = cell.empty() ? 0 : static_cast<DBINT>(cell.size() - 1);
    }
}

}  // namespace

DBCURSOR* dbcursoropen(DBPROCESS* dbproc, const char* stmt, int, int concuropt, unsigned nrows, DBINT* pstatus) {
    if (!dbproc || !stmt || nrows == 0 || nrows > 150 || dbproc->commitService) return nullptr;
    auto c = std::make_unique<dbcursor_s>();
    c->proc = dbproc;
    c->select = stmt;
    c->concurrency = concuropt;
    c->nrows = nrows;
    c->status = pstatus;
    auto words = topWords(c->select);
    std::size_t from = 0;
    for (std::size_t k = 0; k < words.size(); ++k)
        if (words[k].first == "FROM") {
            from = k;
            break;
        }
    if (words.empty() || words[0].first != "SELECT" || from == 0 || from + 1 >= words.size() + 1) {
        clientError(dbproc, 7, SQLESMSG, "A cursor needs a SELECT with a FROM clause.");
        return nullptr;
    }
    bool single = from + 1 < words.size() && words[from + 1].first != ",";
    if (single && from + 2 < words.size()) {
        const std::string& after = words[from + 2].first;
        single = after != "," && after != "JOIN" && after != "INNER" && after != "LEFT" && after != "RIGHT" &&
                 after != "CROSS" && after != "FULL";
    }
    if (single) {
        std::size_t tableAt = words[from + 1].second;
        std::size_t tableEnd = tableAt;
        while (tableEnd < c->select.size() && !std::isspace(static_cast<unsigned char>(c->select[tableEnd])) &&
               c->select[tableEnd] != ';')
            ++tableEnd;
        c->table = c->select.substr(tableAt, tableEnd - tableAt);
        c->columns = c->select.substr(words[0].second + 6, words[from].second - words[0].second - 6);
        c->rest = c->select.substr(tableEnd);
        std::vector<std::vector<std::string>> rows;
        // the keys as text, whatever their size
        if (!collectRows(dbproc, "SELECT CONVERT(varchar(20), rowid) FROM " + c->table + c->rest, nullptr, rows))
            return nullptr;
        for (const auto& r : rows) {
            if (r.empty() || r[0].size() < 2) return nullptr;
            c->keys.push_back(std::strtoll(r[0].c_str() + 1, nullptr, 10));
        }
        c->keyset = true;
        std::vector<std::vector<std::string>> none;
        if (!collectRows(dbproc, "SELECT " + c->columns + " FROM " + c->table + " WHERE 0 = 1", &c->fmts, none))
            return nullptr;
    } else {
        c->concurrency = CUR_READONLY;
        if (!collectRows(dbproc, c->select, &c->fmts, c->snapshot)) return nullptr;
    }
    c->buffer.assign(nrows, std::vector<std::string>(c->fmts.size()));
    c->binds.assign(c->fmts.size(), {});
    return c.release();
}

RETCODE dbcursorinfoex(DBCURSOR* c, DBCURSORINFO* info) {
    if (!c || !info) return FAIL;
    DBCURSORINFO i{};
    i.SizeOfStruct = sizeof i;
    i.TotCols = static_cast<std::uint32_t>(c->fmts.size());
    i.TotRows = static_cast<std::uint32_t>(c->keyset ? c->keys.size() : c->snapshot.size());
    i.CurRow = c->curRow;
    i.TotRowsFetched = c->fetched;
    i.Type = c->keyset ? CU_KEYSET : CU_INSENSITIVE;
    if (c->concurrency == CUR_READONLY) i.Type |= CU_READONLY;
    *info = i;
    return SUCCEED;
}

RETCODE dbcursorcolinfo(DBCURSOR* c, int column, DBCOL* out) {
    if (!c || !out || column < 1 || column > static_cast<int>(c->fmts.size())) return FAIL;
    // The same description as a plain result's: the formats go through a link's column information.
    DBPROCESS* p = c->proc;
    std::vector<CS_DATAFMT> saved;
    saved.swap(p->fmts);
    p->fmts = c->fmts;
    RETCODE rc = dbcolinfo(p, CI_REGULAR, column, 0, out);
    p->fmts.swap(saved);
    if (rc == SUCCEED && c->keyset) {
        std::size_t n = std::min<std::size_t>(c->table.size(), MAXCOLNAMELEN);
        std::memcpy(out->TableName, c->table.data(), n);
        out->TableName[n] = '\0';
        if (c->concurrency != CUR_READONLY) out->Updatable = 1;
    }
    return rc;
}

RETCODE dbcursorbind(DBCURSOR* c, int column, int vartype, DBINT, DBINT* poutlen, BYTE* pvaraddr) {
    if (!c || column < 1 || column > static_cast<int>(c->fmts.size()) || vartype != NOBIND) return FAIL;
    c->binds[static_cast<std::size_t>(column - 1)] = {reinterpret_cast<BYTE**>(pvaraddr), poutlen};
    return SUCCEED;
}

RETCODE dbcursorfetchex(DBCURSOR* c, int fetchtype, DBINT rownum, DBINT nfetchrows, DBINT) {
    if (!c) return FAIL;
    auto total = static_cast<std::int64_t>(c->keyset ? c->keys.size() : c->snapshot.size());
    std::int64_t n = std::clamp<std::int64_t>(nfetchrows, 1, c->nrows);
    std::int64_t start;
    switch (fetchtype) {
    case FETCH_FIRST: start = 1; break;
    case FETCH_NEXT: start = c->curRow == 0 ? 1 : c->curRow + static_cast<std::int64_t>(c->fetched ? c->fetched : n); break;
    case FETCH_PREV: start = static_cast<std::int64_t>(c->curRow) - n; break;
    case FETCH_RANDOM: start = rownum; break;
    case FETCH_RELATIVE: start = static_cast<std::int64_t>(c->curRow) + rownum; break;
    case FETCH_LAST: start = total - n + 1; break;
    default: return FAIL;
    }
    if (start < 1 || start > total) {
        for (unsigned b = 0; b < c->nrows; ++b) loadRow(c, 0, b);
        c->fetched = 0;
        c->curRow = start < 1 ? 0 : static_cast<std::uint32_t>(total + 1);
        return SUCCEED;
    }
    c->curRow = static_cast<std::uint32_t>(start);
    c->fetched = 0;
    for (unsigned b = 0; b < c->nrows; ++b) {
        std::int64_t row = b < n ? start + b : 0;
        loadRow(c, row <= total ? static_cast<std::uint32_t>(row) : 0, b);
        if (row >= 1 && row <= total) ++c->fetched;
    }
    return SUCCEED;
}

RETCODE dbcursor(DBCURSOR* c, int optype, int bufno, const char*, const char* values) {
    if (!c || bufno < 0 || bufno > static_cast<int>(c->nrows)) return FAIL;
    if (optype == CRS_LOCKCC) return SUCCEED;
    if (optype == CRS_REFRESH) {
        for (unsigned b = 0; b < c->nrows; ++b)
            if (bufno == 0 || static_cast<unsigned>(bufno) == b + 1)
                loadRow(c, c->curRow && b < c->fetched ? c->curRow + b : 0, b);
        return SUCCEED;
    }
    if (c->concurrency == CUR_READONLY || !c->keyset) {
        clientError(c->proc, 7, SQLESMSG, "The cursor is read-only.");
        return FAIL;
    }
    auto key = [&](int b) -> std::int64_t {
        std::uint32_t row = c->curRow + static_cast<std::uint32_t>(b - 1);
        if (c->curRow == 0 || b < 1 || static_cast<std::uint32_t>(b) > c->fetched) return -1;
        return c->keys[row - 1];
    };
    std::string v = values ? values : "";
    auto words = topWords(v);
    switch (optype) {
    case CRS_UPDATE: {
        if (key(bufno) < 0) return FAIL;
        // the SET clause: given alone, or cut from a whole UPDATE up to its WHERE CURRENT OF
        std::size_t set = std::string::npos, end = v.size();
        for (std::size_t k = 0; k < words.size(); ++k) {
            if (words[k].first == "SET" && set == std::string::npos) set = words[k].second;
            if (words[k].first == "WHERE" && k + 2 < words.size() && words[k + 1].first == "CURRENT" &&
                words[k + 2].first == "OF")
                end = words[k].second;
        }
        if (set == std::string::npos) return FAIL;
        std::string sql = "UPDATE " + c->table + " " + v.substr(set, end - set) + " WHERE rowid = " +
                          std::to_string(key(bufno));
        if (!runChange(c->proc, sql)) return FAIL;
        loadRow(c, c->curRow + static_cast<std::uint32_t>(bufno - 1), static_cast<unsigned>(bufno - 1));
        return SUCCEED;
    }
    case CRS_DELETE: {
        if (key(bufno) < 0) return FAIL;
        if (!runChange(c->proc, "DELETE FROM " + c->table + " WHERE rowid = " + std::to_string(key(bufno)))) return FAIL;
        loadRow(c, c->curRow + static_cast<std::uint32_t>(bufno - 1), static_cast<unsigned>(bufno - 1));
        return SUCCEED;
    }
    case CRS_INSERT: {
        std::size_t at = 0;
        if (!words.empty() && words[0].first == "INSERT") {
            at = words.size() > 2 && words[1].first == "INTO" ? words[2].second : words.size() > 1 ? words[1].second : v.size();
            while (at < v.size() && !std::isspace(static_cast<unsigned char>(v[at])) && v[at] != '(') ++at;
        }
        return runChange(c->proc, "INSERT INTO " + c->table + " " + v.substr(at)) ? SUCCEED : FAIL;
    }
    }
    return FAIL;
}

void dbcursorclose(DBCURSOR* c) { delete c; }

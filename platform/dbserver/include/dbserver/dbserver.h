// The embedded database server that every database client stand-in talks to.
//
// One engine (SQLite) with a dialect front per kind of server. A server is a data folder:
//   users.db      the server's own user table (name, salt, salted hash, DBA flag); never attached to a session
//   dict.db       side tables of the data dictionary (comments, synonyms, privileges, links, settings)
//   <OWNER>.db    one file per owner (user schema); a session opens its own owner's file as "main" and attaches
//                 the other owners under their names, so OWNER.TABLE works as on the server; an owner that did
//                 not fit at logon is attached when a statement names it
//   generation    the generation of rights and schema that every process serving the folder shares (one 64-bit
//                 counter, mapped into each process; see Server::noteCommittedChanges)
// Access: a session's own owner is its own; another owner's tables are reached only as the privileges of the
// dictionary allow (to the user or to PUBLIC), checked on every statement as the engine compiles it; a DBA
// reaches every owner. GRANT and REVOKE keep the privileges (Session::privilegeStatement). A user's statement is
// allowed what it is granted and nothing else: no dictionary table, no object of the server's reserved prefix,
// no PRAGMA but those that list a table's columns and indexes, no ATTACH, no temporary view or trigger, no
// table that describes storage, no function off the allow-list. The user's rights are one value read as
// committed (src/rights.h); the server's own statements carry an allowance the authorizer checks (never told
// apart by a name). A committed GRANT, REVOKE, DDL or change of users (by any connection) moves the server's
// generation: a statement compiled under an older one is checked again before it runs, in any transaction.
// Locks: a writer that finds another writer's lock waits up to the lock timeout (the setting "lock_timeout" in
// seconds, 5 when unset, negative for no limit) before it fails with the dialect's "busy" error.
// A session is one logon: the password is checked against the salted hash, then the dialect installs its
// functions, pragmas and data-dictionary views on the session's connection. SQL given to a session goes
// through the dialect's rewrite first; every value reaches the engine as a bound parameter.
//
// For tests the server carries fault injection (an error code on the n-th call of a named entry, a "still
// executing" answer n times) and a call log; client stand-ins report their own entry names through hit().
//
// Threads: a Server may be shared by sessions on several threads; its fault plan and call log are guarded by
// its mutex. A Session and its Cursors belong to one thread at a time (the client's connection lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sqlitekit/statement.h>

struct sqlite3;
struct sqlite3_stmt;

#define DBSERVER_EXPORT [[gnu::visibility("default")]]
// A member of an exported class that only the library calls: the library's own calls reach it directly (and may
// inline it) rather than through its table of links, as they must reach an exported function.
#define DBSERVER_LOCAL [[gnu::visibility("hidden")]]

namespace dbserver {

class Session;

namespace internal {
class Access;
class Rights;
class RightsStore;
struct StatementAccess;
struct Rewrite;
struct Verdict;
class CompiledStatement;
class StatementShapes;
class StatementClock;
class SharedGeneration;
// A session's statement clock (src/interrupt.h): made at logon, ended with the session.
StatementClock* findClock(const Session& s);
void addClock(const Session& s, sqlite3* db, int limitSeconds);
void dropClock(const Session& s);
}  // namespace internal

// A failure as the server reports it: the dialect's error number (0 for none) and its full text.
struct ServerError {
    int code = 0;
    std::string text;
    explicit operator bool() const { return code != 0; }
};

// What a call came to.
enum class Outcome { ok, error, stillExecuting };

// One value of a column or parameter.
struct DBSERVER_EXPORT Value {
    enum Kind { null, integer, real, text, blob };
    Kind kind = null;
    std::int64_t i = 0;
    double r = 0;
    std::string s;  // text or blob bytes

    static Value ofNull() { return {}; }
    static Value ofInt(std::int64_t v) { Value x; x.kind = integer; x.i = v; return x; }
    static Value ofReal(double v) { Value x; x.kind = real; x.r = v; return x; }
    static Value ofText(std::string_view v) { Value x; x.kind = text; x.s = v; return x; }
    static Value ofBlob(std::string_view v) { Value x; x.kind = blob; x.s = v; return x; }
    bool isNull() const { return kind == null; }
    // The value as text (numbers in their shortest decimal form); empty for NULL.
    std::string asText() const;
};

// One value of the current row as the engine holds it, without a copy: the bytes of text and blob values stay the
// engine's and are valid only until the cursor moves on (the next fetch, execute or reset) or the column is read
// again in another form.
struct ColumnRef {
    Value::Kind kind = Value::null;
    std::int64_t i = 0;
    double r = 0;
    std::string_view s;  // text or blob bytes

    bool isNull() const { return kind == Value::null; }
    // The value with its own copy of the bytes.
    Value value() const {
        Value v;
        v.kind = kind, v.i = i, v.r = r, v.s = s;
        return v;
    }
};

// Kinds of failure the server itself raises; the dialect gives each its number and text.
enum class ErrorKind {
    logonDenied,       // wrong user name or password
    unknownService,    // no server of that name
    noData,            // fetch past the end
    notLoggedOn,       // the session has ended
    cancelled,         // the call was broken off
    badName,           // an owner or object name that is not an identifier
    unsupported,       // a statement the engine cannot run
    noPrivilege,       // another owner's object without the privilege (the detail names what was refused)
    engine,            // any other engine failure
};

class Session;

// What a dialect keeps for one session beyond the engine (its current database, the limits a SET gave): made by
// the dialect's install() and handed to the session, which owns it and ends it with itself.
class DBSERVER_EXPORT DialectState {
public:
    virtual ~DialectState();
};

// A dialect front: how one kind of server speaks. Implementations are stateless; per-session state lives in
// the Session (Session::dialectState).
class DBSERVER_EXPORT Dialect {
public:
    virtual ~Dialect();
    virtual const char* name() const = 0;
    // The banner the server reports (its version text).
    virtual std::string banner(std::string_view configured) const = 0;
    // Functions, pragmas and dictionary views on a fresh session.
    virtual bool install(Session& session, ServerError& err) const = 0;
    // The engine's form of a statement; false with err set when it cannot be run. The rewrite may read the
    // session's engine (the catalogue, the dictionary) and mark what it makes (Session::ownStatement,
    // afterStatement): the session is its to change for the statement being rewritten.
    virtual bool rewrite(Session& session, std::string_view sql, std::string& out, ServerError& err) const = 0;
    // The server's error for an engine failure (SQLite result code and message).
    virtual ServerError mapEngineError(int engineCode, std::string_view message) const = 0;
    // The server's error for one of its own failures.
    virtual ServerError error(ErrorKind kind, std::string_view detail = {}) const = 0;
    // The server's error for an injected error number.
    virtual ServerError injected(int code) const = 0;
    // Whether unquoted names are folded to upper case (user names, owners).
    virtual bool upperCaseNames() const { return true; }
};

// The dialect registered under a name ("oracle"); nullptr when there is none.
DBSERVER_EXPORT const Dialect* findDialect(std::string_view name);
DBSERVER_EXPORT void registerDialect(std::string_view name, const Dialect* dialect);

// Whether a name may name an owner or a service: a letter, then letters, digits, "_", "$" or "#", at most 30.
DBSERVER_EXPORT bool isPlainName(std::string_view name);
// A name quoted for the engine ("..." with embedded quotes doubled).
DBSERVER_EXPORT std::string quoteName(std::string_view name);
// Whether a server setting of that name is read by the server or its clients (what zvdbadmin set accepts).
DBSERVER_EXPORT bool isKnownSetting(std::string_view key);

// One injected fault.
struct Fault {
    std::string call;       // entry name ("OCIStmtExecute", "logon", "*" for any)
    int nth = 1;            // the n-th call of that entry from now (1: the next one)
    int errorCode = 0;      // error number to report, or 0
    int stillExecuting = 0; // or: answer "still executing" this many times
};

class DBSERVER_EXPORT Server {
public:
    // Creates a data folder with the given dialect (an empty folder or a new one). False with err on failure.
    static bool create(const std::string& folder, std::string_view dialect, ServerError& err);
    // The server of a service name: a name listed in the services file ($ZV_DBSERVER_SERVICES, lines
    // "NAME=/data/folder"), or an absolute path to a data folder. One Server per folder per process. A client
    // names the dialect it speaks: a server of another dialect, like a missing one, is an unknown service, in
    // that dialect's words.
    static std::shared_ptr<Server> attach(std::string_view service, ServerError& err,
                                          std::string_view dialect = "oracle");
    // The server of a folder (used by tools and tests).
    static std::shared_ptr<Server> open(const std::string& folder, ServerError& err);
    // How many folders the process keeps a server entry for: only folders that opened (for diagnostics).
    static std::size_t openedFolders();

    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const Dialect& dialect() const { return *dialect_; }
    const std::string& folder() const { return folder_; }
    std::string banner() const;

    // Users. A password is stored only as a salted hash.
    bool addUser(std::string_view name, std::string_view password, bool dba, ServerError& err);
    bool setPassword(std::string_view name, std::string_view password, ServerError& err);
    bool dropUser(std::string_view name, ServerError& err);
    // The users who hold the DBA right, by name (for the dictionary's roles).
    std::vector<std::string> dbaUsers() const;
    // Settings of the server (banner, ...), kept in dict.db.
    bool setSetting(std::string_view key, std::string_view value, ServerError& err);
    std::string setting(std::string_view key) const;
    // Adds a row to a side table of the data dictionary ("tab_comments", "col_comments", "synonyms",
    // "privileges", "db_links"); the values are bound in the table's column order.
    bool addDictionaryRow(std::string_view table, const std::vector<Value>& values, ServerError& err);

    // Logs a user on; nullptr with err set (logon denied) when the name or password is wrong.
    std::unique_ptr<Session> logon(std::string_view user, std::string_view password, ServerError& err);
    // How long a writer waits for another writer's lock, in milliseconds (the "lock_timeout" setting).
    int lockTimeoutMs() const;
    // The wait when "lock_timeout" is unset or unreadable: kDefaultLockTimeoutMs unless a test shortens it, to
    // see a setting outlast the default without waiting seconds.
    static constexpr int kDefaultLockTimeoutMs = 5000;
    void setDefaultLockTimeoutMs(int ms) { defaultLockTimeoutMs_ = ms; }

    // Fault injection and the call log.
    void inject(Fault f);
    void clearFaults();
    // Records a call of an entry and applies the fault plan: ok, or an error (err set), or still executing.
    Outcome hit(std::string_view call, ServerError& err);
    // The latest calls in order (the last kCallLogKept of them).
    std::vector<std::string> callLog() const;
    void clearCallLog();
    // Number of logged calls of one entry.
    int callCount(std::string_view call) const;

    // Moves on each committed change of rights or schema (GRANT, REVOKE, DDL, users), made by a session of this
    // process or by any other connection to the folder: statements compiled under an older generation are checked
    // again before they run.
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    // After a committed change of rights or schema: the generation moves, in this process and in every other
    // process of the folder (through the folder's shared generation).
    void rightsChanged();
    // Moves the generation when another process has committed a change of the dictionary or the users since the
    // last look: the folder's shared generation moved (read from memory, no call to the system), or, where the
    // folder has none, the engine's data versions of the two files did. Called before every statement runs.
    void noteCommittedChanges();

private:
    Server(std::string folder, const Dialect* dialect);
    std::string ownerFile(std::string_view owner) const;
    std::vector<std::string> owners() const;
    // The owner of that name (in any case) as its file is named; "" when there is none.
    std::string findOwner(std::string_view name) const;
    // The user of that name as the server compares names (in any case) as it is stored; "" when there is none.
    std::string findUser(std::string_view name) const;
    // The user's rights as committed now (see rights.h).
    std::shared_ptr<const internal::Rights> rightsOf(const std::string& user);
    friend class Session;
    friend class Cursor;

    std::string folder_;
    const Dialect* dialect_;
    mutable std::mutex lock_;
    std::vector<Fault> faults_;
    // Every entry name logged so far with its count of calls since the log was last cleared, and the latest calls
    // in order (each a key of callCounts_), at most kCallLogKept of them: a process that runs for ever keeps a
    // bounded log.
    static constexpr std::size_t kCallLogKept = 4096;
    std::map<std::string, int, std::less<>> callCounts_;
    std::vector<const std::string*> log_;
    std::atomic<std::uint64_t> generation_{1};
    std::unique_ptr<internal::RightsStore> rights_;
    std::unique_ptr<internal::SharedGeneration> shared_;  // the folder's shared generation; unusable: none
    std::atomic<std::uint64_t> sharedSeen_{0};              // its value at the last look
    std::atomic<int> defaultLockTimeoutMs_{kDefaultLockTimeoutMs};
};

class Cursor;

class DBSERVER_EXPORT Session {
public:
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Server& server() const { return *server_; }
    const std::string& user() const { return user_; }
    bool isDba() const { return dba_; }
    sqlite3* engine() const { return db_; }
    // The dialect's state for this session (see DialectState); nullptr until its install() gives one. The
    // session's thread reads and changes it, as it does the session.
    DialectState* dialectState() const { return dialectState_.get(); }
    void setDialectState(std::unique_ptr<DialectState> state) { dialectState_ = std::move(state); }
    // The owners attached to this session besides its own (their schema names).
    const std::vector<std::string>& otherOwners() const { return others_; }
    // Any owner of the server, attached or not, by its name in any case ("" when there is none): a statement
    // that names it reaches it (the server attaches it before compiling).
    std::string ownerNamed(std::string_view name) const;

    // The engine's form of a GRANT or REVOKE on a table ("GRANT SELECT, UPDATE(col) ON [owner.]table TO user,
    // PUBLIC [WITH GRANT OPTION]", "REVOKE ALL [PRIVILEGES] ON ... FROM ..."): a change of the dictionary's
    // privileges. The table's owner, a DBA or a user granted the privilege with the grant option may grant it;
    // the grantor, the owner or a DBA may revoke it. False with err for anything else.
    bool privilegeStatement(std::string_view sql, std::string& out, ServerError& err);
    // Marks the statement a dialect's rewrite is producing as the server's own: a change of the dictionary that
    // the dialect has checked itself (a procedure, a synonym, a directory). It compiles and runs with the
    // server's rights; the text must hold nothing of the user's but quoted literals. Outside a rewrite: nothing.
    void ownStatement();
    // Adds an engine statement the server runs, as its own, once the statement being rewritten has run to its
    // end (in the same transaction, undone with it): what a rebuilt table had that its new definition does not
    // carry, such as its triggers. Outside a rewrite: nothing.
    void afterStatement(std::string sql);
    // Whether the user may read a table (schema as the engine names it: "main", an owner): its own, a DBA, or a
    // SELECT privilege on it. For server functions that read data on a user's behalf.
    bool mayRead(std::string_view schema, std::string_view table) const;
    // Whether the user holds any privilege on an object of that owner (its own objects and a DBA's count), as
    // committed now: a Transact-SQL user of that owner's database.
    bool holdsPrivilegeIn(std::string_view owner) const;

    // Auto-commit: every statement commits when it succeeds. Off (the default), a transaction starts with the
    // first statement and lasts until commit() or rollback().
    void setAutoCommit(bool on) { autoCommit_ = on; }
    bool autoCommit() const { return autoCommit_; }
    bool inTransaction() const;
    bool commit(ServerError& err);
    bool rollback(ServerError& err);

    // A statement of the dialect, rewritten now and compiled at its first execute or describe.
    std::unique_ptr<Cursor> prepare(std::string_view sql);
    // Runs one statement with no parameters and no result (commitOnSuccess: commit afterwards).
    bool run(std::string_view sql, ServerError& err, bool commitOnSuccess = false);

    // Runs engine SQL (not rewritten) with bound values, for dialects and tools; rows go to onRow.
    bool engineQuery(std::string_view sql, const std::vector<Value>& params,
                     const std::function<void(const std::vector<Value>&)>& onRow, ServerError& err);
    // The same for engine SQL a client builds for its user (writing a large object back to its row): checked
    // against the user's privileges as a statement of the dialect is.
    bool userQuery(std::string_view sql, const std::vector<Value>& params,
                   const std::function<void(const std::vector<Value>&)>& onRow, ServerError& err);

    // Breaks off the statement running on this session (from another thread); it fails with "cancelled".
    void interrupt();

    // Starts a transaction before a statement when one is needed (auto-commit off).
    bool beginIfNeeded(ServerError& err);
    // Ends a transaction that has only read, unless one of the session's statements is still reading: each
    // statement then sees what other sessions have committed, and a write is never refused for an old snapshot.
    void refreshSnapshot();

private:
    friend class Server;
    friend class Cursor;
    friend class internal::CompiledStatement;
    friend internal::StatementClock* internal::findClock(const Session& s);
    friend void internal::addClock(const Session& s, sqlite3* db, int limitSeconds);
    friend void internal::dropClock(const Session& s);
    class Own;        // the server's own statements run within one (nests)
    class Compiling;  // the engine compiles (or runs) one user's statement within one (nests)
    // The Verdict of the statement the engine compiles or runs for this session now (the innermost Compiling on
    // the calling thread); nullptr outside every one. Nothing of one statement is kept on the session: see
    // src/compiled_statement.h.
    internal::Verdict* compiling() const;
    Session(std::shared_ptr<Server> server, sqlite3* db, std::string user, bool dba);
    static int authorize(void* self, int action, const char* a, const char* b, const char* schema,
                         const char* view);
    int check(int action, const char* a, const char* b, const char* schema, const char* inner);
    // Before a user's statement is compiled: what the authorizer needs to know of its text.
    void startCheck(const std::string& engineSql);
    bool allowed(const std::string& owner, const char* table, const char* column, unsigned privilege) const;
    // The access rule for this session's user, with the rights the statement compiles under (src/access.h).
    internal::Access access() const;
    // After the engine compiled a user's statement: what the authorizer could not ask while it ran (the conflict
    // clauses of the tables written on a grant). False with err when the statement is refused.
    bool finishCheck(ServerError& err);
    // The error for a statement the engine would not compile or run: a refusal, or the engine's failure (a
    // refusal of, or a failure naming, an object the user does not see answered as the dialect answers a
    // missing one).
    ServerError compileFailure(int engineCode, std::string_view message) const;
    // Whether dictionary rows of that many bytes fit the user's space quota beside its schema and the grants it
    // made already; false with err when they do not.
    bool withinQuota(std::int64_t adding, ServerError& err);
    // After a statement that defines objects: the column grants whose column is gone go with it.
    bool dropGrantsOfLostColumns(ServerError& err);
    // The schema the engine finds an unqualified table in (temp, main, then the attached in order); "" for none.
    std::string schemaHolding(const char* table) const;
    // After a statement: a change of rights it made moves the server's generation once it is committed.
    void settleRights();
    // The space quota (the setting "space_quota_mb") on one attached schema's file.
    void applyQuota(const std::string& schema);
    // Once a transaction that deleted rows or dropped tables has ended: the free pages go back to the file system.
    void giveSpaceBack();
    // Runs engine SQL checked as a user's statement; dialects: a statement a dialect built for the user's (the
    // dictionary allowed besides the user's rights).
    bool checkedQuery(std::string_view sql, const std::vector<Value>& params,
                      const std::function<void(const std::vector<Value>&)>& onRow, ServerError& err, bool dialects);
    // Before a statement is compiled: the privileges it may use, and the owners it names attached.
    bool prepareAccess(const std::string& engineSql, ServerError& err);
    bool attachOwner(const std::string& owner, ServerError& err);
    // Before a statement is rewritten or compiled: the engine's copy of the schemas it may name as committed now.
    void refreshSchema(std::string_view sql);
    // Runs one of the transaction's statements (BEGIN, COMMIT, ROLLBACK) as the server's own, compiled at its
    // first use and kept; false with err when the engine refuses it.
    bool runKept(zv::sqlitekit::Statement& st, std::string_view sql, ServerError& err);

    std::shared_ptr<Server> server_;
    sqlite3* db_;
    std::string user_;
    bool dba_;
    bool autoCommit_ = false;
    std::vector<std::string> others_;
    std::size_t firstOnDemand_ = 0;  // others_ from here on were attached for a statement
    bool rightsPending_ = false;            // the transaction changed rights: the generation moves at its commit
    mutable int own_ = 0;                   // > 0: the server's own statements run (within an Own)
    mutable int allowance_ = 0;             // what the innermost Own allows (Own::Allowance)
    bool freed_ = false;                    // a statement that frees space has run since the last give-back
    std::int64_t quotaBytes_ = 0;           // the largest a schema's file may grow (0: no limit)
    std::set<std::string, std::less<>> functions_;  // the functions a user's statement may call (lower case)
    // What stops the session's running statement (a cancel from any thread, a time-out, the time limit); set at
    // logon, ended before the connection closes. Another thread reads it only to cancel.
    mutable std::unique_ptr<internal::StatementClock> clock_;
    std::unique_ptr<DialectState> dialectState_;  // ended after the connection closes (see ~Session)
    zv::sqlitekit::Statement schemaCheck_;  // refreshSchema's statement, for the schemas in schemaCheckFor_
    // The transaction's statements, compiled once for the session: one runs around nearly every statement.
    zv::sqlitekit::Statement begin_, commit_, rollback_;
    std::vector<std::string> schemaCheckFor_;
    bool schemaChecked_ = false;          // schemaCheck_ ran outside a transaction since the owners attached changed
    std::uint64_t schemaCheckedAt_ = 0;   // the server's generation when it last ran
    // Compiled statements kept by the shape of their text (src/statement_shapes.h); ended before the connection.
    std::unique_ptr<internal::StatementShapes> shapes_;
};

// One statement of a session. Parameters are named (":NAME") or numbered ("?", from 1).
class DBSERVER_EXPORT Cursor {
public:
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    const std::string& text() const;
    const std::string& engineText() const;
    // Compiles the statement (done by describe and execute when needed); false with err.
    bool compile(ServerError& err);
    // Whether the statement returns rows (after compile).
    bool isQuery() const;
    int parameterCount();
    // Parameter name with its prefix (":V1"), or "" for a "?".
    std::string parameterName(int index);
    // 0 when there is no parameter of that name (":" may be left out; the case is ignored).
    int parameterIndex(std::string_view name);
    bool bind(int index, const Value& v, ServerError& err);
    // bind() for executeEach's bindSet, without a copy of text or blob bytes: they must stay as they are until
    // the set has run. executeEach drops every binding when it ends, so that none outlives the caller's bytes.
    bool bindRef(int index, const ColumnRef& v, ServerError& err);
    // Executes; a query is then positioned before its first row. commitOnSuccess commits a non-query.
    bool execute(ServerError& err, bool commitOnSuccess = false);
    // Executes a statement that returns no rows once for each of `sets` parameter sets, in order, within the
    // session's transaction: bindSet(n, err) binds set n (bind() by index, each value once), the engine runs the
    // statement, then afterSet(n) (when given) may read what it did (rowCount() so far, lastInsertRowid()). Stops at the first set
    // whose binding or run fails, with err set; `done` is the number of sets that ran before it, and their
    // changes stay, as the failing set's own are undone. rowCount() is then the rows the sets that ran changed.
    bool executeEach(std::size_t sets, const std::function<bool(std::size_t, ServerError&)>& bindSet,
                     const std::function<void(std::size_t)>& afterSet, std::size_t& done, ServerError& err);
    // The next row: true with a row, false at the end (err clear) or on failure (err set).
    bool fetch(ServerError& err);
    int columnCount() const;
    std::string columnName(int col) const;      // from 0
    std::string columnDeclType(int col) const;  // declared type of the source column, "" for expressions
    Value column(int col) const;
    // The same value handed over without a copy (see ColumnRef): the road a client takes for every row it fetches.
    ColumnRef columnRef(int col) const;
    // Where a result column comes from (schema, table, column), empty for expressions; and the engine's row id
    // of the current row when the query reads one table and has large-object columns (0 otherwise). Together
    // they let a client write a large object back to the row it was read from.
    bool columnSource(int col, std::string& schema, std::string& table, std::string& column) const;
    std::int64_t currentRowId() const;
    // Rows changed by the last non-query, or rows fetched so far by a query.
    std::int64_t rowCount() const { return rowCount_; }
    std::int64_t lastInsertRowid() const;
    // Interrupts a running statement of this session (from another thread).
    void cancel();
    // Resets for a new execute (bindings kept).
    void reset();

private:
    friend class Session;
    Cursor(Session& s, std::string text);
    DBSERVER_LOCAL sqlite3_stmt* st() const;  // the compiled statement's engine statement (null before it compiles)
    bool completeStatement(ServerError& err);
    DBSERVER_LOCAL bool bindChecked(int index, const ColumnRef& v, bool copy, ServerError& err);
    void engineFailed(ServerError& err);  // err from the engine's last failure; the statement reset
    // Before a run: a statement compiled under an older generation of rights is compiled and checked again, its
    // bound values kept.
    bool recheck(ServerError& err);
    // Before a run: a statement that writes the dictionary is committed apart from the user's work before it, and
    // the session's snapshot of the server brought up to date. After it, however it ended: settleSession.
    bool beginExecution(ServerError& err);
    void settleSession();
    // After a failed run: a transaction the statement began is undone, so that nothing stays locked. False.
    bool failed(bool began);
    DBSERVER_LOCAL int step();  // one step of the engine's statement

    Session& session_;
    std::unique_ptr<internal::CompiledStatement> compiled_;  // the statement's text made into values, once
    bool refsBound_ = false;   // bindRef() has bound bytes that are not the engine's copy
    bool stepped_ = false;     // stepped since the last reset: the engine binds only after a reset
    bool pendingRow_ = false;  // a row stepped by execute, not yet handed out
    bool done_ = false;
    std::int64_t rowCount_ = 0;
};

}  // namespace dbserver

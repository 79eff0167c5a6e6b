// A minimal driver on the framework and the shell: one table per database name, kept in memory for the life of
// the process. It understands a handful of statements, enough to drive every road of the framework:
//   SELECT * FROM T [WHERE ID = ?|n]     the table's rows (scrollable: fetchRandomRow)
//   SELECT item, ...                     one row echoing ? markers and literals (conversion round trips)
//   INSERT INTO T VALUES (item, ...)     a row; items are ? markers or literals
//   DELETE FROM T [WHERE ID = ?|n]       removes rows, counting them
//   WARN                                 succeeds with a warning
//   SLOW n                               with asynchronous execution on, still executing for n calls
//   SLOWPREPARE n                        with asynchronous execution on, its prepare still executing for n calls
//                                        (the call after a cancel answers HY008); then it runs as SLOW 0
//   DEAD                                 fails as a lost connection (the driver's string for error 27)
//   TWO                                  two results: the table's rows, then its first row
// Anything else fails with 42000; another table name with 42S02. Catalog hooks answer from the table and name
// the hook and its arguments in their rows, so tests can see what reached them.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/dialog.h>
#include <ui/window.h>

#include <shell/shell.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The driver's compiled resources (the target's name: drvtest, or drvtest_subset for the subset build).
#ifndef DRVTEST_RESOURCES
#define DRVTEST_RESOURCES drvtest_resources
#endif
// Defined by the driver's compiled resources; its address is the last member of the driver info
// built in shellDriverInfo.
const zv::base::ResourceTable& DRVTEST_RESOURCES();

namespace {

// One column of the single table T, used when describing result columns, answering catalog calls
// and converting literals and parameters.
struct ColumnDef {
    const char* name;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT scale;
    // The internal form the column's values are kept in; literals and bound parameters are
    // converted to it before they reach a Row.
    InternalType it;
};

// The order is the column order of every Row: ID is index 0, which the WHERE key is compared
// against, and DATA is index 5, which the seed fills with raw bytes; an INSERT must list exactly
// these nine values in this order.
constexpr ColumnDef kColumns[] = {
    {"ID", SQL_INTEGER, 10, 0, itLong},          {"NAME", SQL_VARCHAR, 40, 0, itChar},
    {"PRICE", SQL_DECIMAL, 10, 2, itNumericText}, {"BORN", SQL_TYPE_DATE, 10, 0, itDate},
    {"STAMP", SQL_TYPE_TIMESTAMP, 26, 6, itTimestamp}, {"DATA", SQL_VARBINARY, 64, 0, itBinary},
    {"FLAG", SQL_BIT, 1, 0, itBit},               {"RATIO", SQL_DOUBLE, 15, 0, itDouble},
    {"NOTE", SQL_LONGVARCHAR, 1000000, 0, itChar},
};
constexpr int kColumnCount = sizeof kColumns / sizeof kColumns[0];

using Value = std::optional<std::string>;  // internal bytes, or NULL
using Row = std::vector<Value>;

// Each Row holds kColumnCount values in the internal forms of kColumns, or NULL.
struct Database {
    std::vector<Row> rows;
};

// Guards g_databases and the rows of each database; databaseNamed and every read or change of rows
// happen while it is held.
std::mutex g_lock;
// Searched linearly by exact name; entries are only ever added, so a database and its rows last
// until the process ends.
std::vector<std::pair<std::string, Database>> g_databases;

// Converts a literal's text into a column's internal form.
KaStatus fromText(std::string_view text, InternalType it, Value& out, SQLSMALLINT scale = -1) {
    // The literal goes through the framework's C-to-internal conversion as SQL_C_CHAR text; a
    // scale of -1 is passed through when the caller gives none.
    std::string v;
    if (kaConvertCToInternal(SQL_C_CHAR, text.data(), static_cast<SQLLEN>(text.size()), it, v, scale) != KA_OK)
        return KA_FAIL;
    // Only set on success, so a failed conversion leaves out as it was.
    out = std::move(v);
    return KA_OK;
}

// Returns the named database, creating it on first use with three seeded rows; the caller must
// hold g_lock.
Database& databaseNamed(const std::string& name) {
    for (auto& [n, db] : g_databases)
        if (n == name) return db;
    g_databases.emplace_back(name, Database{});
    Database& db = g_databases.back().second;
    // The seed rows in column order; the empty strings in the DATA position are not converted,
    // since that column gets three fixed bytes instead.
    const char* seed[][9] = {
        {"1", "Ada", "12.50", "1815-12-10", "2024-01-02 03:04:05.5", "", "1", "0.25", "first"},
        {"2", "Brian", "7.00", "1942-01-09", "2024-02-03 04:05:06", "", "0", "1.5", "second"},
        {"3", "Grace", "99.99", "1906-12-09", "2024-03-04 05:06:07", "", "1", "-2.75", "third"},
    };
    for (auto& s : seed) {
        // Each Row starts as kColumnCount NULLs and is filled column by column.
        Row r(kColumnCount);
        for (int c = 0; c < kColumnCount; ++c)
            if (c == 5) r[c] = std::string("\x01\x02\xFF", 3);
            else fromText(s[c], kColumns[c].it, r[static_cast<std::size_t>(c)], kColumns[c].scale);
        db.rows.push_back(std::move(r));
    }
    return db;
}

// Chosen by prepareCompile from the statement's first words; executePreparedStmt,
// calcNumResultCols and getData all branch on it. None is what a failed prepare leaves.
enum class Plan { None, SelectAll, Echo, Insert, Delete, Warn, Slow, Dead, Two };

// One item of a SELECT list or VALUES list: a parameter or a literal.
struct Item {
    int param = 0;  // from 1; 0 for a literal
    std::optional<std::string> literal;  // NULL when unset and param == 0
    // Set for number tokens, including a minus followed by a number, so the echo column is
    // described as SQL_DECIMAL instead of SQL_VARCHAR.
    bool numeric = false;
};

// Failures of a connection's or statement's initialisation, armed by drvtest_arm_fault: the n-th from then on
// fails (0: never), as a driver's does when it cannot get what it needs.
std::atomic<int> g_connectionInitFault{0}, g_statementInitFault{0};

// Takes one step off an armed counter and reports whether this step was the one to fail. Armed
// with 3, the calls see 3→2, 2→1 and 1→0, and only the third returns true; after that n is 0 and
// it never fires again. compare_exchange_weak reloads n when another thread got there first, so
// concurrent callers each consume exactly one step.
bool fires(std::atomic<int>& fault) {
    int n = fault.load();
    while (n > 0 && !fault.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

// The driver's connection: connectInit reads the connection attributes, connectLogon checks the
// user and makes sure its database exists, and statements are allocated through the shell.
class TestConnection : public BaseConnection {
public:
    explicit TestConnection(BaseEnv* env) : BaseConnection(env) {
        // Held in static storage so the rows stay alive for as long as the table handed to
        // setTypeTable is read.
        static const KaTypeInfoRow types[] = {
            {"INTEGER", SQL_INTEGER, 10, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, -1, -1},
            {"VARCHAR", SQL_VARCHAR, 40, "'", "'", "max length", SQL_NULLABLE, 1, SQL_SEARCHABLE, -1, 0, -1, -1, -1},
            {"DECIMAL", SQL_DECIMAL, 38, nullptr, nullptr, "precision,scale", SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, 0, 38},
            {"DATE", SQL_TYPE_DATE, 10, "{d '", "'}", nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, -1, 0, -1, -1, -1},
            {"TIMESTAMP", SQL_TYPE_TIMESTAMP, 26, "{ts '", "'}", nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, -1, 0, -1, 0, 6},
            {"VARBINARY", SQL_VARBINARY, 64, "X'", "'", "max length", SQL_NULLABLE, 0, SQL_PRED_NONE, -1, 0, -1, -1, -1},
            {"BIT", SQL_BIT, 1, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, -1, 0, -1, -1, -1},
            {"DOUBLE", SQL_DOUBLE, 15, nullptr, nullptr, nullptr, SQL_NULLABLE, 0, SQL_PRED_BASIC, 0, 0, 0, -1, -1},
            {"LONG VARCHAR", SQL_LONGVARCHAR, 1000000, "'", "'", nullptr, SQL_NULLABLE, 1, SQL_PRED_NONE, -1, 0, -1, -1, -1},
        };
        setTypeTable(types, sizeof types / sizeof types[0]);
    }

    // An armed connection fault makes this initialisation fail with a memory error before the base
    // class runs.
    KaStatus initialize() override {
        if (fires(g_connectionInitFault)) {
            addOdbcError(kaErrMemory);
            return KA_FAIL;
        }
        return BaseConnection::initialize();
    }

    KaStatus allocStatement(BaseStatement** out) override { return shellAllocStatement(this, out); }
    void getDllName(char* out, std::size_t size) override { shellGetDllName(out, size); }
    void getDriverResourceStr(unsigned id, char* out, std::size_t size) override {
        // The framework passes the id as unsigned, while the loader takes a 16-bit resource id.
        loadDriverString(out, size, static_cast<unsigned short>(id));
    }

    // Defaults: DB "main", UID empty, SH "0", AS "60". ArraySize is only validated here: "60"
    // passes, while "6a" or an empty value fails with message 1204 naming the key. For Shareable
    // only the first character counts, so "1" or "10" sets the flag and "0" or an empty value
    // leave it clear.
    KaStatus connectInit(KaValueParser& parser) override {
        getConnectionValue(parser, "DB", "Database", "main", database);
        getConnectionValue(parser, "UID", "LogonID", "", user);
        std::string shareable, arraySize;
        getConnectionValue(parser, "SH", "Shareable", "0", shareable);
        getConnectionValue(parser, "AS", "ArraySize", "60", arraySize);
        if (arraySize.empty() || arraySize.find_first_not_of("0123456789") != std::string::npos) {
            addOdbcError(kaErrGeneral, 1204) << "ArraySize";
            return KA_FAIL;
        }
        if (!shareable.empty() && shareable[0] == '1') flags |= kaConnShareable;
        return KA_OK;
    }

    // Only the user "baduser" is refused, with native error 1017; the password is never checked.
    // Any other logon creates and seeds the database if this is its first use.
    KaStatus connectLogon() override {
        if (user == "baduser") {
            addNativeError(kaErrAuthorization, 1017, "invalid username/password; logon denied");
            return KA_FAIL;
        }
        std::lock_guard g(g_lock);
        databaseNamed(database);
        return KA_OK;
    }

    KaStatus setToAllocatedState() override { return KA_OK; }

    // A catalog is a database of the driver: a plain name, switched to at once on an open connection.
    KaStatus setCurrentCatalog(const std::string& name) override {
        if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
                                std::string::npos) {
            addOdbcError(kaErrCatalogName) << name;
            return KA_FAIL;
        }
        // Before the connection is open only the base class sees the name, and the database used
        // is still the one connectInit read.
        if (isConnected()) {
            std::lock_guard g(g_lock);
            databaseNamed(name);
            database = name;
        }
        return BaseConnection::setCurrentCatalog(name);
    }

    // The logon dialog: user and password; OK logs on with them.
    struct Logon {
        // The connection string parser that the dialog reads UID from and writes UID and PWD into.
        KaValueParser* parser;
        // The id of the button that closed the dialog, or 0 until one does.
        int result;
    };
    // The logon dialog's procedure. WM_INITDIALOG stores the Logon in the window and prefills
    // control 1003 from UID. OK or Cancel records the button, and OK first writes controls 1003
    // and 1004 into the parser as UID and PWD. Every other message returns 0.
    static std::intptr_t logonProc(ShellHwnd dialog, unsigned int message, std::uintptr_t wParam, std::intptr_t lParam) {
        using zv::ui::CWnd;
        using zv::ui::IDCANCEL;
        using zv::ui::IDOK;
        using zv::ui::LOWORD;
        using zv::ui::WM_COMMAND;
        using zv::ui::WM_INITDIALOG;
        CWnd* w = CWnd::FromHandle(dialog);
        if (message == WM_INITDIALOG) {
            kaSetWinPointer(dialog, reinterpret_cast<Logon*>(lParam));
            auto* logon = reinterpret_cast<Logon*>(lParam);
            if (const std::string* uid = logon->parser->find("UID")) w->SetDlgItemText(1003, *uid);
            return 1;
        }
        // Messages arriving before WM_INITDIALOG or after the dialog has ended find no pointer and
        // are ignored.
        auto* logon = static_cast<Logon*>(kaGetWinPointer(dialog));
        if (message == WM_COMMAND && logon != nullptr && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            if (LOWORD(wParam) == IDOK) {
                logon->parser->addAttribute("UID", w->GetDlgItem(1003)->GetWindowText());
                logon->parser->addAttribute("PWD", w->GetDlgItem(1004)->GetWindowText());
            }
            logon->result = LOWORD(wParam);
            // Cleared before the dialog ends, because the Logon lives on connectLogonDialogStart's
            // stack and must not be reached by later messages.
            kaSetWinPointer(dialog, nullptr);
            zv::ui::EndDialog(dialog, LOWORD(wParam));
            return 1;
        }
        return 0;
    }

    // Runs dialog resource 100 with a Logon on the stack. Cancel fails with "logon cancelled"; OK
    // goes on through the same connectInit and connectLogon steps as a connection without a
    // dialog.
    KaStatus connectLogonDialogStart(SQLHWND window, SQLUSMALLINT, KaValueParser& parser) override {
        Logon logon{&parser, 0};
        if (runModalDialog(window, 100, &logonProc, reinterpret_cast<std::intptr_t>(&logon)) != KA_OK)
            return KA_FAIL;
        if (logon.result != zv::ui::IDOK) {
            addOdbcError(kaErrGeneral) << "logon cancelled";
            return KA_FAIL;
        }
        // Read again so that the UID typed in the dialog, now in the parser, replaces the earlier
        // value.
        if (connectInit(parser) != KA_OK) return KA_FAIL;
        return connectLogon();
    }

    // {fn UCASE(x)} becomes UPPER(x), copying its single argument together with its parentheses;
    // every other escape is left to the base class.
    KaStatus expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type, EscapeFunctionType fn) override {
        if (type == escFunction && fn == fnUcase) {
            out.addBytes("UPPER");
            return copyEscapeArgument(out, pos, 1, escArgOpenParen | escArgCloseParen);
        }
        return BaseConnection::expandNativeEscape(out, pos, type, fn);
    }

    // Answers a few information types. Every other type reports kaInfoNone and still returns
    // KA_OK.
    KaStatus getAskedForInfo(SQLUSMALLINT type, BaseInfoValue& v, BaseInfoValType& t) override {
        switch (type) {
        case SQL_DBMS_NAME: v.text = "ZV Memory Table"; t = kaInfoString; break;
        case SQL_DBMS_VER: v.text = "01.00.0000"; t = kaInfoString; break;
        case SQL_DATABASE_NAME: v.text = database; t = kaInfoString; break;
        // 1 when the Shareable attribute set the flag, otherwise 0.
        case SQL_MAX_DRIVER_CONNECTIONS: v.number = (flags & kaConnShareable) ? 1 : 0; t = kaInfoShort; break;
        case SQL_ASYNC_MODE: v.number = SQL_AM_STATEMENT; t = kaInfoLong; break;
        // Forward-only and static scrolling match fetchRow and fetchRandomRow, which both work on
        // a result copied into the statement.
        case SQL_SCROLL_OPTIONS: v.number = SQL_SO_FORWARD_ONLY | SQL_SO_STATIC; t = kaInfoLong; break;
        case SQL_STATIC_CURSOR_ATTRIBUTES1:
            v.number = SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE;
            t = kaInfoLong;
            break;
        default: t = kaInfoNone; break;
        }
        return KA_OK;
    }

    // database is the current database name, looked up again on each execute; user comes from UID
    // and is only checked at logon.
    std::string database, user;
};

// The driver's statement. prepareCompile parses the text into plan_, items_ and whereItem_;
// bindParam converts values into params_; executePreparedStmt works on the shared database and
// copies any result into rows_; fetchRow, fetchRandomRow and getData then read rows_ through
// cursor_.
class TestStatement : public BaseStatement {
public:
    explicit TestStatement(BaseConnection* c) : BaseStatement(c) {}

    // An armed statement fault fails the initialisation with a memory error, as for connections.
    KaStatus initialize() override {
        if (fires(g_statementInitFault)) {
            addOdbcError(kaErrMemory);
            return KA_FAIL;
        }
        return BaseStatement::initialize();
    }

    // The cast holds because this driver's connection factory creates only TestConnection objects.
    TestConnection* conn() const { return static_cast<TestConnection*>(connection()); }

    KaStatus prepareCompile(BaseSqlString& sql) override {
        if (preparePending_ > 0) {  // a prepare being polled: the plan is the one its first call made
            // A cancel arrived while the prepare was pending: both counters are cleared and this
            // call fails with the cancelled error.
            if (prepareCancelled_) {
                preparePending_ = 0;
                prepareCancelled_ = false;
                addOdbcError(kaErrCancelled);
                return KA_FAIL;
            }
            // SLOWPREPARE 3: the first call sets 3 and answers still executing, the second leaves
            // 2 and the third leaves 1, both still executing, and the fourth reaches 0 and
            // completes.
            if (--preparePending_ > 0) stillExecuting = true;
            return KA_OK;
        }
        // Reset before parsing, so a failed parse leaves Plan::None and no stale items.
        plan_ = Plan::None;
        items_.clear();
        whereItem_.reset();
        KaScanner sc(sql.text());
        KaToken t = sc.next();
        // WARN, TWO and DEAD are recognised by their first word alone; whatever follows them is
        // not read.
        if (t.is("WARN")) {
            plan_ = Plan::Warn;
            return KA_OK;
        }
        if (t.is("TWO")) {
            plan_ = Plan::Two;
            return KA_OK;
        }
        if (t.is("DEAD")) {
            plan_ = Plan::Dead;
            return KA_OK;
        }
        // Without a number the count defaults to 1. When asynchronous execution is off the count
        // drops to 0, so the prepare completes at once and the statement then runs as SLOW 0.
        if (t.is("SLOWPREPARE")) {
            KaToken n = sc.next();
            plan_ = Plan::Slow;
            slowCalls_ = 0;
            // atoi stops at the first non-digit, so a token such as "2.5" counts as 2.
            preparePending_ = n.type == KaTokenType::Number ? std::atoi(std::string(n.text).c_str()) : 1;
            if (asyncEnable != SQL_ASYNC_ENABLE_ON) preparePending_ = 0;
            stillExecuting = preparePending_ > 0;
            return KA_OK;
        }
        if (t.is("SLOW")) {
            KaToken n = sc.next();
            plan_ = Plan::Slow;
            // Stored here and counted down by executePreparedStmt, not by the prepare.
            slowCalls_ = n.type == KaTokenType::Number ? std::atoi(std::string(n.text).c_str()) : 1;
            return KA_OK;
        }
        // Parameters are numbered from 1 in the order their ? markers appear, across the select
        // list, the VALUES list and the WHERE clause alike.
        int params = 0;
        // Returns false on any token that cannot start an item, which ends list parsing. 'abc'
        // becomes abc, 12 a numeric literal, NULL a NULL literal, and - 5 takes the next token to
        // make "-5".
        auto readItem = [&](KaToken v, Item& item) {
            if (v.type == KaTokenType::Parameter) item.param = ++params;
            else if (v.type == KaTokenType::String) item.literal = strCopyUnquoted(v.text);
            else if (v.type == KaTokenType::Number) item.literal = std::string(v.text), item.numeric = true;
            else if (v.is("NULL")) item.literal.reset();
            else if (v.type == KaTokenType::Punct && v.text == "-") {
                KaToken n = sc.next();
                if (n.type != KaTokenType::Number) return false;
                item.literal = "-" + std::string(n.text), item.numeric = true;
            } else return false;
            return true;
        };
        // Only T is known. Any other name queues a no-such-table error (message 1202), and the
        // failure path below then returns that error instead of a syntax error.
        auto readTable = [&]() {
            KaToken name = sc.next();
            if (!name.is("T")) {
                addOdbcError(kaErrNoSuchTable, 1202) << name.text;
                return false;
            }
            return true;
        };
        // The end of the text means no filter. Otherwise the text must read WHERE ID = item and
        // then end. whereItem_ is set before that final check, so trailing text still leaves it
        // set even though parsing fails.
        auto readWhere = [&]() {
            KaToken w = sc.next();
            if (w.type == KaTokenType::End) return true;
            KaToken col = sc.next(), eq = sc.next();
            Item item;
            if (!w.is("WHERE") || !col.is("ID") || eq.text != "=" || !readItem(sc.next(), item)) return false;
            whereItem_ = item;
            return sc.next().type == KaTokenType::End;
        };
        bool ok = false;
        if (t.is("SELECT")) {
            KaToken n = sc.peek();
            // Peeked rather than consumed, so an echo list keeps its first item.
            if (n.type == KaTokenType::Punct && n.text == "*") {
                sc.next();
                ok = sc.next().is("FROM") && readTable() && readWhere();
                plan_ = Plan::SelectAll;
            } else {
                plan_ = Plan::Echo;
                // Reads item, then either the end of the text or a comma. "SELECT 1, ?" gives two
                // items, the second being parameter 1. A bare "SELECT" fails on its first item.
                for (;;) {
                    Item item;
                    if (!readItem(sc.next(), item)) break;
                    items_.push_back(item);
                    KaToken sep = sc.next();
                    if (sep.type == KaTokenType::End) {
                        ok = true;
                        break;
                    }
                    if (sep.text != ",") break;
                }
            }
        } else if (t.is("INSERT")) {
            plan_ = Plan::Insert;
            // The INSERT text must read INTO T VALUES ( before the item list starts.
            ok = sc.next().is("INTO") && readTable() && sc.next().is("VALUES") && sc.next().text == "(";
            while (ok) {
                Item item;
                if (!readItem(sc.next(), item)) {
                    ok = false;
                    break;
                }
                items_.push_back(item);
                KaToken sep = sc.next();
                if (sep.text == ")") break;
                if (sep.text != ",") ok = false;
            }
            // Exactly kColumnCount (nine) items are required; anything after ")" is not read.
            ok = ok && items_.size() == kColumnCount;
        } else if (t.is("DELETE")) {
            plan_ = Plan::Delete;
            ok = sc.next().is("FROM") && readTable() && readWhere();
        }
        // An error queued while parsing, such as an unknown table, takes precedence over the
        // generic syntax error 1201.
        if (!ok) {
            if (errorList().hasErrors()) return KA_FAIL;
            addOdbcError(kaErrSyntax, 1201) << sql.text();
            return KA_FAIL;
        }
        // Sized to getNumParams() plus one so that parameter numbers index directly; slot 0 is
        // unused. Every value starts as NULL, so a parameter that is never bound reads as NULL.
        params_.assign(static_cast<std::size_t>(getNumParams()) + 1, Value());
        pieces_.assign(static_cast<std::size_t>(getNumParams()) + 1, std::string());
        return KA_OK;
    }

    // chunkFirst and chunkMiddle pieces build up in pieces_; chunkLast appends its own bytes and
    // converts the whole; any other chunk type converts value directly. For example, "ab", then
    // "cd", then "ef" are converted as "abcdef". A negative param turns into a huge size_t, so it
    // fails the range check as well.
    KaStatus bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) override {
        auto p = static_cast<std::size_t>(param);
        if (p >= params_.size()) {
            addOdbcError(kaErrDescriptorIndex);
            return KA_FAIL;
        }
        // Counts every call past the range check, chunks included, so tests can read the total
        // through bindCalls.
        ++bindCalls;
        if (chunk == chunkFirst || chunk == chunkMiddle) {
            if (chunk == chunkFirst) pieces_[p].clear();
            pieces_[p].append(static_cast<const char*>(value), static_cast<std::size_t>(length));
            return KA_OK;
        }
        std::string whole;
        if (chunk == chunkLast) {
            whole = std::move(pieces_[p]);
            whole.append(static_cast<const char*>(value), static_cast<std::size_t>(length));
            value = whole.data();
            length = static_cast<SQLLEN>(whole.size());
        }
        // A NULL or default parameter is stored as NULL without any conversion.
        if (length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM) {
            params_[p].reset();
            return KA_OK;
        }
        BaseIPDRecord* ip = getParam(param);
        std::string out;
        // The target is the filled column's type for INSERT; otherwise it is the echo or WHERE key
        // type chosen by targetType.
        if (convertCToInternal(ip, value, length, targetType(param), out) != KA_OK) return KA_FAIL;
        params_[p] = std::move(out);
        return KA_OK;
    }

    KaStatus executePreparedStmt() override {
        // -1 is the row count for every plan except INSERT and DELETE, which set it below.
        affected_ = -1;
        // DEAD is posted as a framework link-failure error rather than as the statement's own
        // error.
        if (plan_ == Plan::Dead) {
            postFrameworkError(kaErrLinkFailure);
            return KA_FAIL;
        }
        // SLOW 2 with asynchronous execution on: the first two calls answer still executing, and
        // the third clears pending_ and completes. With it off, the call completes at once. No
        // plan on this path produces rows.
        if (plan_ == Plan::Slow) {
            if (asyncEnable == SQL_ASYNC_ENABLE_ON && pending_ < slowCalls_) {
                ++pending_;
                stillExecuting = true;
            } else {
                pending_ = 0;
            }
            return KA_OK;
        }
        // Succeeds with warning 1203 and produces no rows.
        if (plan_ == Plan::Warn) {
            addOdbcWarning(kaErrWarning, 1203);
            return KA_OK;
        }
        // The lock is held until the end of this call; the database is found by the connection's
        // current name.
        std::lock_guard g(g_lock);
        Database& db = databaseNamed(conn()->database);
        // The first result is every row; moreResults later cuts the copy down to the first row.
        if (plan_ == Plan::Two) {
            rows_ = db.rows;
            cursor_ = -1;
            secondResult_ = false;
            return KA_OK;
        }
        if (plan_ == Plan::SelectAll || plan_ == Plan::Delete) {
            // The WHERE value is converted to the ID column's itLong. A NULL key, from a NULL
            // literal or an unbound parameter, matches no row: WHERE ID = NULL selects nothing and
            // deletes 0 rows.
            std::optional<Value> key;
            if (whereItem_) {
                Value v;
                if (valueOf(*whereItem_, itLong, v) != KA_OK) return KA_FAIL;
                key = v;
            }
            rows_.clear();
            cursor_ = -1;
            std::vector<Row> kept;
            for (auto& r : db.rows) {
                bool match = !key || (r[0] && *key && *r[0] == **key);
                if (plan_ == Plan::SelectAll) {
                    if (match) rows_.push_back(r);
                } else if (!match) {
                    kept.push_back(r);
                }
            }
            // With the seed data, WHERE ID = 2 keeps two rows and gives 1; without a WHERE nothing
            // is kept and the count is 3.
            if (plan_ == Plan::Delete) {
                affected_ = static_cast<SQLLEN>(db.rows.size() - kept.size());
                db.rows.swap(kept);
            }
            // DELETE leaves rows_ empty, so it produces no result rows.
            return KA_OK;
        }
        // Each literal is converted with its column's type and scale, and a failure returns before
        // any row is added. Parameters are used as bindParam already converted them.
        if (plan_ == Plan::Insert) {
            Row r(kColumnCount);
            for (int c = 0; c < kColumnCount; ++c)
                if (valueOf(items_[static_cast<std::size_t>(c)], kColumns[c].it, r[static_cast<std::size_t>(c)],
                            kColumns[c].scale) != KA_OK)
                    return KA_FAIL;
            db.rows.push_back(std::move(r));
            affected_ = 1;
            return KA_OK;
        }
        // One row holding each item in its echo type; it is cursor_ that puts it before the first
        // row.
        if (plan_ == Plan::Echo) {
            Row r;
            for (const Item& item : items_) {
                Value v;
                if (valueOf(item, echoType(item), v) != KA_OK) return KA_FAIL;
                r.push_back(std::move(v));
            }
            rows_.assign(1, std::move(r));
            cursor_ = -1;
            return KA_OK;
        }
        return KA_OK;
    }

    // For INSERT, a parameter is described as the column it fills, using the first item that has
    // its number; every other case falls back to the base class.
    KaStatus doDescrParam(int param, SQLSMALLINT& sqlType, SQLULEN& size, SQLSMALLINT& digits,
                          SQLSMALLINT& nullable) override {
        if (plan_ == Plan::Insert)
            for (std::size_t c = 0; c < items_.size(); ++c)
                if (items_[c].param == param) {
                    sqlType = kColumns[c].sqlType, size = kColumns[c].size, digits = kColumns[c].scale;
                    nullable = SQL_NULLABLE;
                    return KA_OK;
                }
        return BaseStatement::doDescrParam(param, sqlType, size, digits, nullable);
    }

    // TWO has exactly one more result, its first row, after which the call answers false.
    // secondResult_ is reset only when a TWO statement is executed again. Every other plan has no
    // further results.
    KaStatus moreResults(bool& more) override {
        more = plan_ == Plan::Two && !secondResult_;
        if (more) {
            secondResult_ = true;
            if (rows_.size() > 1) rows_.resize(1);
            cursor_ = -1;
        }
        return KA_OK;
    }

    // SelectAll and TWO describe all nine table columns; an echo row gets columns named C1 to Cn;
    // every other plan has no result columns.
    KaStatus calcNumResultCols() override {
        if (plan_ == Plan::SelectAll || plan_ == Plan::Two) {
            if (allocArrays(kColumnCount, 1) != KA_OK) return KA_FAIL;
            for (int c = 1; c <= kColumnCount; ++c) describe(c, kColumns[c - 1].name, kColumns[c - 1].sqlType,
                                                             kColumns[c - 1].size, kColumns[c - 1].scale);
            return KA_OK;
        }
        if (plan_ == Plan::Echo) {
            if (allocArrays(static_cast<int>(items_.size()), 1) != KA_OK) return KA_FAIL;
            for (std::size_t i = 0; i < items_.size(); ++i) {
                SQLSMALLINT t = echoSqlType(items_[i]);
                BaseRecord* ip = items_[i].param ? ipd()->getRecord(items_[i].param, false) : nullptr;
                // A parameter's column size is its IPD record's length when that is nonzero,
                // otherwise 255; literals always get 255 and scale 0.
                SQLULEN size = ip && ip->length ? ip->length : 255;
                describe(static_cast<int>(i + 1), ("C" + std::to_string(i + 1)).c_str(), t, size, ip ? ip->scale : 0);
            }
            return KA_OK;
        }
        return allocArrays(0, 1);
    }

    // With 3 rows the cursor moves -1→0→1→2, and the fourth call reports not found while leaving
    // the cursor on the last row.
    KaStatus fetchRow(bool& found) override {
        found = cursor_ + 1 < static_cast<long>(rows_.size());
        if (found) ++cursor_;
        return KA_OK;
    }

    // row is taken as a 1-based position in rows_ and the orientation argument is ignored; a row
    // out of range leaves the cursor where it was.
    KaStatus fetchRandomRow(SQLLEN row, bool& found, SQLSMALLINT) override {
        found = row >= 1 && row <= static_cast<SQLLEN>(rows_.size());
        if (found) cursor_ = static_cast<long>(row - 1);
        return KA_OK;
    }

    KaStatus getNumRows(SQLLEN& rows) override {
        rows = static_cast<SQLLEN>(rows_.size());
        return KA_OK;
    }

    // col is 1-based. SelectAll and TWO read the table column's internal type; an echo column
    // reads its item's type.
    KaStatus getData(int col, SQLSMALLINT cType, BaseOutString& out) override {
        if (cursor_ < 0 || cursor_ >= static_cast<long>(rows_.size())) {
            addOdbcError(kaErrCursorState);
            return KA_FAIL;
        }
        const Value& v = rows_[static_cast<std::size_t>(cursor_)][static_cast<std::size_t>(col - 1)];
        if (!v) return out.setNull();
        InternalType it = plan_ == Plan::SelectAll || plan_ == Plan::Two ? kColumns[col - 1].it : echoType(items_[static_cast<std::size_t>(col - 1)]);
        return convertInternalToC(col, cType, out, v->data(), static_cast<SQLLEN>(v->size()), it);
    }

    // -1 unless the last execute was an INSERT or a DELETE.
    KaStatus rowCount(SQLLEN& count) override {
        count = affected_;
        return KA_OK;
    }

    // Clears the SLOW call counter, and marks a pending prepare as cancelled so that the next
    // prepareCompile fails with the cancelled error.
    KaStatus cancelAsyncOp() override {
        pending_ = 0;
        prepareCancelled_ = preparePending_ > 0;
        return KA_OK;
    }

    // Drops the result but keeps the plan, the items and the bound values, so the statement can be
    // executed again.
    KaStatus setToPreparedState() override {
        rows_.clear();
        cursor_ = -1;
        return KA_OK;
    }
    KaStatus setToAllocatedState(int) override { return setToPreparedState(); }

    // Catalog hooks: each answers from the table, naming itself and its arguments.
    KaStatus executeTables(const BaseInString& types) override {
        // The REMARKS column carries the hook's name and the table types text it received.
        auto r = result({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"});
        const KaCatalogArgs& a = catalogArgs();
        // A tableTypes of 0 lists the table; otherwise only its lowest bit does. The table
        // argument is matched as a LIKE pattern against "T".
        bool tableWanted = a.tableTypes == 0 || (a.tableTypes & 1);
        if (tableWanted && (!a.table || strLikeMatch("T", *a.table)))
            r->rows.push_back({std::nullopt, std::nullopt, "T", "TABLE", "executeTables types=" + std::string(types.view())});
        setFrameworkResult(std::move(r));
        return KA_OK;
    }

    // One row per column of T whose name matches the column pattern; TYPE_NAME is empty,
    // BUFFER_LENGTH repeats the size, and REMARKS names the hook.
    KaStatus executeColumns() override {
        auto r = result({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME",
                         "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE", "REMARKS",
                         "COLUMN_DEF", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION",
                         "IS_NULLABLE"});
        const KaCatalogArgs& a = catalogArgs();
        if (!a.table || strLikeMatch("T", *a.table))
            for (int c = 0; c < kColumnCount; ++c) {
                const ColumnDef& d = kColumns[c];
                if (a.column && !strLikeMatch(d.name, *a.column)) continue;
                auto num = [](long long n) { return std::optional<std::string>(std::to_string(n)); };
                r->rows.push_back({std::nullopt, std::nullopt, "T", d.name, num(d.sqlType), "", num(static_cast<long long>(d.size)),
                                   num(static_cast<long long>(d.size)), num(d.scale), num(10), num(SQL_NULLABLE),
                                   "executeColumns", std::nullopt, num(d.sqlType), std::nullopt, std::nullopt, num(c + 1),
                                   "YES"});
            }
        setFrameworkResult(std::move(r));
        return KA_OK;
    }

    // Only an exact table argument of "T" matches, with no pattern matching; without a table
    // argument the result is empty.
    KaStatus executePrimary() override {
        auto r = result({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"});
        const KaCatalogArgs& a = catalogArgs();
        if (a.table && *a.table == "T") r->rows.push_back({std::nullopt, std::nullopt, "T", "ID", "1", "PK_T"});
        setFrameworkResult(std::move(r));
        return KA_OK;
    }

    // The unique argument goes into the EXTRA column as a number.
    KaStatus executeStatistics(SQLUSMALLINT unique) override { return echoHook("executeStatistics", std::to_string(unique)); }
    KaStatus executeSpecial(bool& handled) override {
        // Reported as handled, so the framework uses the result set here.
        handled = true;
        return echoHook("executeSpecial", std::to_string(catalogArgs().identifierType));
    }
    KaStatus executeForeign() override { return echoHook("executeForeign", catalogArgs().fkTable.value_or("")); }
    KaStatus executeProcedures() override { return echoHook("executeProcedures", catalogArgs().procedure.value_or("")); }
    KaStatus executeProcCols() override { return echoHook("executeProcCols", catalogArgs().procedure.value_or("")); }
    KaStatus executeTablePriv() override { return echoHook("executeTablePriv", ""); }
    KaStatus executeColPriv() override { return echoHook("executeColPriv", catalogArgs().column.value_or("")); }

    // Public so that tests can read how many bindParam calls went past the range check.
    int bindCalls = 0;

private:
    // Builds an empty result whose columns listed in numeric are SQL_INTEGER of size 10, while
    // every other column is SQL_VARCHAR of size 128; all are nullable.
    std::unique_ptr<KaFrameworkResult> result(std::initializer_list<const char*> names) {
        auto r = std::make_unique<KaFrameworkResult>();
        // The numeric columns of the standard catalog results are numbers; the rest text.
        static const char* const numeric[] = {"DATA_TYPE", "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS",
                                               "NUM_PREC_RADIX", "NULLABLE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB",
                                               "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "KEY_SEQ"};
        for (const char* n : names) {
            bool isNumber = std::any_of(std::begin(numeric), std::end(numeric),
                                        [n](const char* k) { return std::string_view(k) == n; });
            r->columns.push_back({n, static_cast<SQLSMALLINT>(isNumber ? SQL_INTEGER : SQL_VARCHAR), isNumber ? 10u : 128u, 0,
                                  SQL_NULLABLE});
        }
        return r;
    }

    // One row giving the hook's name, the catalog, schema and table arguments as they arrived, and
    // a hook-specific extra value.
    KaStatus echoHook(const char* hook, const std::string& extra) {
        auto r = result({"HOOK", "CATALOG_ARG", "SCHEMA_ARG", "TABLE_ARG", "EXTRA"});
        const KaCatalogArgs& a = catalogArgs();
        r->rows.push_back({hook, a.catalog, a.schema, a.table, extra});
        setFrameworkResult(std::move(r));
        return KA_OK;
    }

    // Fills the IRD record for column c; the table name is "T" only for SelectAll, so TWO's
    // columns carry an empty table name.
    void describe(int c, const char* name, SQLSMALLINT t, SQLULEN size, SQLSMALLINT scale) {
        BaseIRDRecord* r = getColumn(c);
        r->name = r->label = r->baseColumnName = name;
        r->unnamed = SQL_NAMED;
        r->setConciseType(t);
        r->length = size;
        r->scale = scale;
        r->nullable = SQL_NULLABLE;
        r->tableName = r->baseTableName = plan_ == Plan::SelectAll ? "T" : "";
    }

    // SELECT 1, 'a', ? with the parameter described as SQL_INTEGER gives SQL_DECIMAL, SQL_VARCHAR
    // and SQL_INTEGER. A parameter with no IPD record, or one left at SQL_C_DEFAULT, falls back to
    // SQL_VARCHAR, as does a NULL literal.
    SQLSMALLINT echoSqlType(const Item& item) const {
        if (item.param) {
            // The cast lets this const method reach ipd(), which is not const.
            BaseRecord* ip = const_cast<TestStatement*>(this)->ipd()->getRecord(item.param, false);
            return ip && ip->conciseType != SQL_C_DEFAULT ? ip->conciseType : SQL_VARCHAR;
        }
        if (!item.literal) return SQL_VARCHAR;
        return item.numeric ? SQL_DECIMAL : SQL_VARCHAR;
    }
    // The same SQL type that calcNumResultCols describes decides the stored form, so getData
    // converts with the type the value was stored in.
    InternalType echoType(const Item& item) const { return kaInternalTypeOfSql(echoSqlType(item)); }

    // The parameter's internal form: the column's type for INSERT, the parameter's SQL type otherwise.
    InternalType targetType(int param) const {
        // For INSERT the parameter takes the internal form of the column it fills.
        if (plan_ == Plan::Insert)
            for (std::size_t c = 0; c < items_.size(); ++c)
                if (items_[c].param == param) return kColumns[c].it;
        return echoOrKeyType(param);
    }
    InternalType echoOrKeyType(int param) const {
        // The WHERE key is itLong so that its bytes can be compared with the ID column's; a
        // parameter found in no item is kept as itChar.
        if (whereItem_ && whereItem_->param == param) return itLong;
        for (const Item& i : items_)
            if (i.param == param) return echoType(i);
        return itChar;
    }

    // A parameter gives its already converted bound value, so it and scale are ignored for it; a
    // NULL literal gives NULL; any other literal is converted from its text.
    KaStatus valueOf(const Item& item, InternalType it, Value& out, SQLSMALLINT scale = -1) {
        if (item.param) {
            out = params_[static_cast<std::size_t>(item.param)];
            return KA_OK;
        }
        if (!item.literal) {
            out.reset();
            return KA_OK;
        }
        return fromText(*item.literal, it, out, scale);
    }

    // What the last successful prepare parsed, or None after a failed one.
    Plan plan_ = Plan::None;
    std::vector<Item> items_;
    std::optional<Item> whereItem_;
    // Indexed by parameter number, holding values already in their internal form.
    std::vector<Value> params_;
    // Partial chunk data of each parameter, kept until its chunkLast arrives.
    std::vector<std::string> pieces_;
    // The current result, copied from the database, so changes made by other statements do not
    // show in an open result.
    std::vector<Row> rows_;
    // -1 before the first row; otherwise an index into rows_.
    long cursor_ = -1;
    SQLLEN affected_ = -1;
    // Set once TWO's second result has been handed out.
    bool secondResult_ = false;
    // The number of calls SLOW should answer still executing; pending_ counts the calls made so
    // far.
    int slowCalls_ = 0;
    int pending_ = 0;
    int preparePending_ = 0;  // calls of an asynchronous prepare still to answer "still executing"
    bool prepareCancelled_ = false;
};

// The setup dialog's rows. The defaults "main", "60" and "0" and the short keys DB, UID, AS and SH
// match those connectInit reads, and controls 1003 and 1004 are the ones the logon dialog reads.
// connectInit never reads AUT.
constexpr SetupInfo kSetupKeys[] = {
    {"Description", 1001, ControlKind::Edit, nullptr, "", 255, "DESC", 0, 0},
    {"Database", 1002, ControlKind::Edit, nullptr, "main", 64, "DB", 0, 0},
    {"LogonID", 1003, ControlKind::Edit, nullptr, "", 64, "UID", 0, 0},
    // A password row, as some drivers' tables have: ConfigDSN never writes it.
    {"Password", 1004, ControlKind::Edit, nullptr, "", 64, "PWD", 0, 0},
    {"ArraySize", 1005, ControlKind::Edit, nullptr, "60", 5, "AS", 0, 0},
    {"Shareable", 1006, ControlKind::CheckBox, "1", "0", 1, "SH", 0, 0},
    {"ApplicationUsingThreads", 1007, ControlKind::CheckBox, "1", "1", 1, "AUT", 0, 0},
};

}  // namespace

// Built once on the first call and returned by reference; the two factories create the connection
// and statement classes above, and the other values are passed through to the shell as given.
const ShellDriverInfo& shellDriverInfo() {
    static const ShellDriverInfo info{
        99,
        "drvtest",
        [](BaseEnv* env) -> BaseConnection* { return new TestConnection(env); },
        [](BaseConnection* c) -> BaseStatement* { return new TestStatement(c); },
        kSetupKeys,
        sizeof kSetupKeys / sizeof kSetupKeys[0],
        "ODBC Test Driver Setup",
        {20131, 20130, 20129},
        {2, 3, 10},
        20107,
        &DRVTEST_RESOURCES,
    };
    return info;
}

// Arms a fault (see above and ShellFault): 0 the environment's initialisation, 1 a connection's, 2 a statement's,
// 3 entering the connection to allocate a statement. The n-th such step from now fails; 0 disarms.
extern "C" [[gnu::visibility("default")]] void drvtest_arm_fault(int which, int nth) {
    switch (which) {
    case 0: shellArmFault(ShellFault::EnvironmentInit, nth); break;
    case 1: g_connectionInitFault.store(nth); break;
    case 2: g_statementInitFault.store(nth); break;
    case 3: shellArmFault(ShellFault::StatementEntrance, nth); break;
    default: break;
    }
}

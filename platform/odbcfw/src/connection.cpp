// BaseEnv and BaseConnection: connecting with connection strings and "ODBC.INI", attributes, transactions,
// the statement and descriptor lists, escapes and SQLNativeSql.
#include "internal.h"

#include <odbcfw/escapes.h>

#include <odbcinst.h>

#include <algorithm>
#include <cstring>

using odbcfw::Entry;
using odbcfw::rcOf;

// ------------------------------------------------------------------------------------------- environment

BaseEnv::BaseEnv(int odbcDriverNumber) : driverNumber_(odbcDriverNumber) {}

// The connections are only unlinked here, never deleted: the list does not own them, and each one
// still holds its own environment pointer.
BaseEnv::~BaseEnv() {
    // Connections still linked are the application's mistake; unlink them so none points back here.
    while (KaNode* n = connections_.first()) connections_.remove(n);
}

// Gives the environment's error list the driver's string loader and message prefix, the same pair
// every connection copies into its own list when it is built.
KaStatus BaseEnv::initialize() {
    errors_.setStringLoader(stringLoader);
    errors_.setPrefix(messagePrefix);
    return KA_OK;
}

// Called from BaseConnection's constructor; the environment's lock keeps the list whole when
// connections are made on several threads.
void BaseEnv::addConnection(BaseConnection* c) {
    std::lock_guard g(lock_);
    connections_.append(c);
}
// Called from BaseConnection's destructor, under the same lock as addConnection.
void BaseEnv::delConnection(BaseConnection* c) {
    std::lock_guard g(lock_);
    connections_.remove(c);
}
// Says whether `c` is linked into this environment's list of connections.
bool BaseEnv::ownsConnection(const BaseConnection* c) const { return connections_.contains(c); }

// Every attribute here is a 32-bit integer, so the buffer length is not looked at. An unknown
// attribute posts HY092 and writes nothing.
SQLRETURN BaseEnv::SQLGetEnvAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER* outLen) {
    Entry entry(errors_, &lock_);
    SQLINTEGER v;
    switch (attr) {
    case SQL_ATTR_ODBC_VERSION: v = odbcVersion; break;
    case SQL_ATTR_CONNECTION_POOLING: v = connectionPooling; break;
    case SQL_ATTR_CP_MATCH: v = cpMatch; break;
    case SQL_ATTR_OUTPUT_NTS: v = outputNts; break;
    default: return entry.fail(kaErrAttrIdentifier);
    }
    // A null value pointer is allowed: only the length is reported then.
    if (value) *static_cast<SQLINTEGER*>(value) = v;
    if (outLen) *outLen = sizeof v;
    return entry.done(SQL_SUCCESS);
}

SQLRETURN BaseEnv::SQLSetEnvAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
    Entry entry(errors_, &lock_);
    // Integer attributes arrive in the pointer argument itself, so the pointer is cast to an
    // integer and narrowed to 32 bits.
    auto v = static_cast<SQLINTEGER>(reinterpret_cast<SQLLEN>(value));
    switch (attr) {
    case SQL_ATTR_ODBC_VERSION:
        // Only the ODBC 2, 3 and 3.80 values are accepted; any other posts HY024.
        if (v != SQL_OV_ODBC2 && v != SQL_OV_ODBC3 && v != SQL_OV_ODBC3_80) return entry.fail(kaErrAttrValue);
        // The version cannot change once a connection is linked, because each connection's
        // behaviour follows it; HY010 then.
        if (connections_.size() > 0) return entry.fail(kaErrSequence);
        odbcVersion = v;
        // Bit 0 of flags marks ODBC 2 behaviour: set for SQL_OV_ODBC2, cleared for both ODBC 3
        // values.
        if (v == SQL_OV_ODBC2) flags |= 1u;
        else flags &= ~1u;
        return entry.done(SQL_SUCCESS);
    case SQL_ATTR_CONNECTION_POOLING: connectionPooling = v; return entry.done(SQL_SUCCESS);
    case SQL_ATTR_CP_MATCH: cpMatch = v; return entry.done(SQL_SUCCESS);
    case SQL_ATTR_OUTPUT_NTS:
        // Output is always null-terminated, so only SQL_TRUE is accepted; asking for anything else
        // posts HYC00.
        if (v != SQL_TRUE) return entry.fail(kaErrNotImplemented);
        return entry.done(SQL_SUCCESS);
    default: return entry.fail(kaErrAttrIdentifier);
    }
}

// Ends the transaction on each connected connection in turn. A failure on one does not stop the
// others, and the result is SQL_ERROR when any of them failed.
SQLRETURN BaseEnv::SQLTransact(SQLUSMALLINT completion) {
    Entry entry(errors_, &lock_);
    // Any completion other than commit or rollback posts HY012 before a connection is touched.
    if (completion != SQL_COMMIT && completion != SQL_ROLLBACK) return entry.fail(kaErrTransactionCode);
    SQLRETURN rc = SQL_SUCCESS;
    for (KaNode* n = connections_.first(); n != nullptr; n = n->nextNode()) {
        auto* c = static_cast<BaseConnection*>(n);
        // Connections that are not connected are skipped without an error.
        if (!c->isConnected()) continue;
        // The connection's call enters under the connection's own lock and leaves its own errors
        // on its own list; only the general note below is posted on the thread's current list.
        if (c->SQLTransact(completion) == SQL_ERROR) {
            addOdbcError(kaErrGeneral) << "a connection of the environment failed to end its transaction";
            rc = SQL_ERROR;
        }
    }
    return entry.done(rc);
}

// ------------------------------------------------------------------------------------------- value parser

bool KaValueParser::parse(std::string_view text, std::size_t* badPos) {
    // Reads KEY=value pairs separated by ';'. For example, "DSN=x;PWD={a;}}b}" gives DSN = "x" and
    // PWD = "a;}b": inside braces a ';' is kept and a doubled '}' stands for one.
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ';' || text[i] == ' ')) ++i;
        if (i >= text.size()) break;
        std::size_t eq = text.find('=', i);
        if (eq == std::string_view::npos) {
            // A trailing keyword without a value is ignored.
            break;
        }
        // Blanks before the '=' are trimmed, so "UID =x" gives the key "UID"; leading blanks were
        // already skipped.
        std::string key(strRightTrim(text.substr(i, eq - i)));
        std::size_t v = eq + 1;
        std::string value;
        // A value that starts with '{' is read up to its unpaired closing brace.
        if (v < text.size() && text[v] == '{') {
            std::size_t k = v + 1;
            bool closed = false;
            while (k < text.size()) {
                if (text[k] == '}') {
                    if (k + 1 < text.size() && text[k + 1] == '}') {
                        value.push_back('}');
                        k += 2;
                        continue;
                    }
                    closed = true;
                    ++k;
                    break;
                }
                value.push_back(text[k++]);
            }
            // An unclosed brace fails the whole parse, and *badPos receives the offset of the '{'
            // for the error insert.
            if (!closed) {
                if (badPos) *badPos = v;
                return false;
            }
            // Whatever stands between the closing brace and the next ';' is dropped, so
            // "K={a}xyz;" gives "a".
            i = k;
            while (i < text.size() && text[i] != ';') ++i;
        } else {
            std::size_t semi = text.find(';', v);
            if (semi == std::string_view::npos) semi = text.size();
            // An unbraced value is kept exactly as written, blanks included, up to the next ';' or
            // the end of the text.
            value.assign(text.substr(v, semi - v));
            i = semi;
        }
        // An empty key ("=x") is dropped; for a repeated key the later value wins through
        // addAttribute.
        if (!key.empty()) addAttribute(key, value);
    }
    return true;
}

// Keys match without regard to case. A repeat replaces the value but keeps the first spelling and
// position: adding "dsn" after "DSN" leaves the key "DSN".
void KaValueParser::addAttribute(std::string_view key, std::string_view value) {
    for (auto& kv : items_)
        if (strCompareCi(kv.first, key) == 0) {
            kv.second.assign(value);
            return;
        }
    items_.emplace_back(std::string(key), std::string(value));
}

// The same case-insensitive match as addAttribute; null when the key is absent.
const std::string* KaValueParser::find(std::string_view key) const {
    for (const auto& kv : items_)
        if (strCompareCi(kv.first, key) == 0) return &kv.second;
    return nullptr;
}

// Removes only the first match; because addAttribute never adds a second entry for a key, that is
// the only one.
bool KaValueParser::remove(std::string_view key) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (strCompareCi(it->first, key) == 0) {
            items_.erase(it);
            return true;
        }
    return false;
}

// Writes the pairs back in the form parse reads. A value holding ';', '{' or '}', or starting or
// ending with a blank, is braced with each '}' doubled, so "a;}b" becomes "{a;}}b}" and parses
// back to "a;}b".
std::string KaValueParser::toString() const {
    std::string out;
    for (const auto& [k, v] : items_) {
        if (!out.empty()) out += ';';
        out += k;
        out += '=';
        bool brace = v.find_first_of(";{}") != std::string::npos || (!v.empty() && (v.front() == ' ' || v.back() == ' '));
        if (brace) {
            out += '{';
            for (char c : v) {
                out += c;
                if (c == '}') out += '}';
            }
            out += '}';
        } else {
            out += v;
        }
    }
    return out;
}

// ------------------------------------------------------------------------------------------- connection

BaseConnection::BaseConnection(BaseEnv* env) : env_(env) {
    // A connection takes the environment's string loader and prefix, so both lists give the same
    // texts. Linking it into the environment from here on blocks any change of
    // SQL_ATTR_ODBC_VERSION.
    errors_.setStringLoader(env_->stringLoader);
    errors_.setPrefix(env_->messagePrefix);
    flags = kaConnUsesThreads;
    env_->addConnection(this);
}

BaseConnection::~BaseConnection() {
    // Statements first (each unlinks itself), then descriptors the application allocated.
    while (!statements_.empty()) delete statements_.back();
    while (!descriptors_.empty()) delete descriptors_.back();
    // Unlinking under the environment's lock keeps SQLTransact on the environment from reaching
    // this connection once it is gone.
    env_->delConnection(this);
    // A shared connection must not be handed out again once it is gone.
    if (mdsGetPerTaskData(kaTaskSharedConnection) == this) {
        // Both per-task slots are cleared together, so the module slot is never left naming a
        // connection that is gone.
        mdsSetPerTaskData(kaTaskSharedConnection, nullptr);
        mdsSetPerTaskData(kaTaskSharedModule, nullptr);
    }
}

// Frees the children under the connection's lock. Each loop ends because every deleted child takes
// itself out of its vector.
void BaseConnection::releaseChildren() {
    std::lock_guard g(lock_);
    while (!statements_.empty()) delete statements_.back();
    while (!descriptors_.empty()) delete descriptors_.back();
}

// The lists change under the connection's lock: statements are freed on the application's threads.
void BaseConnection::addStatement(BaseStatement* s) {
    std::lock_guard g(lock_);
    statements_.push_back(s);
}
// std::erase removes every occurrence of the pointer; when it is absent, nothing changes.
void BaseConnection::removeStatement(BaseStatement* s) {
    std::lock_guard g(lock_);
    std::erase(statements_, s);
}
void BaseConnection::addDescriptor(BaseDescriptor* d) {
    std::lock_guard g(lock_);
    descriptors_.push_back(d);
}
// Each statement is told of the freed descriptor as well, so that none keeps a pointer to it.
void BaseConnection::removeDescriptor(BaseDescriptor* d) {
    std::lock_guard g(lock_);
    std::erase(descriptors_, d);
    for (BaseStatement* s : statements_) s->descriptorFreed(d);
}

// Returns the first statement whose set cursor name matches without regard to case. Statements
// without a set name are never matched.
BaseStatement* BaseConnection::findStmtByCursorName(std::string_view name) {
    std::lock_guard g(lock_);
    for (BaseStatement* s : statements_)
        if (s->cursorNameSet() && strCompareCi(s->cursorName(), name) == 0) return s;
    return nullptr;
}

// The base connection needs no setup of its own.
KaStatus BaseConnection::initialize() { return KA_OK; }

// The lock is held from here until standardExit. entryDepth_ counts nested entries on this handle,
// and the list is cleared only on the outermost one, so a nested call keeps the errors of its
// caller. Pushing the list makes every post during the call land on this handle.
SQLRETURN BaseConnection::standardEntrance(int) {
    lock_.enter();
    ++entryDepth_;
    if (entryDepth_ == 1) errors_.clear();
    KaErrorKeeper::setErrorList(&errors_);
    return SQL_SUCCESS;
}

// Any record on the list, warning or error, turns SQL_SUCCESS into SQL_SUCCESS_WITH_INFO: a
// success that posted a 01S00 warning returns SQL_SUCCESS_WITH_INFO. The final code is kept for
// SQLGetDiagField, and the steps undo standardEntrance in reverse order.
SQLRETURN BaseConnection::standardExit(SQLRETURN rc) {
    if (rc == SQL_SUCCESS && errors_.getErrorsMix() != 0) rc = SQL_SUCCESS_WITH_INFO;
    errors_.returnCode = rc;
    KaErrorKeeper::giveUpErrorList();
    --entryDepth_;
    lock_.leave();
    return rc;
}

#define CONN_ENTRY() Entry entry(errors_, &lock_)

// Looks a setting up in the connection string (long key first, then short), then in the data
// source's "ODBC.INI" section, then falls back to the default; *found is false only in that last
// case. Both names are recorded as asked for, so warnUnknownKeywords does not report them.
KaStatus BaseConnection::getConnectionValue(const KaValueParser& parser, const char* shortKey, const char* longKey,
                                            const char* defaultValue, std::string& value, bool* found) {
    if (found) *found = true;
    // Each name is recorded once, however often it is asked for.
    for (const char* key : {longKey, shortKey})
        if (key != nullptr && *key != '\0' &&
            std::none_of(keysAsked_.begin(), keysAsked_.end(), [&](const std::string& k) { return k == key; }))
            keysAsked_.emplace_back(key);
    for (const char* key : {longKey, shortKey}) {
        if (key == nullptr || *key == '\0') continue;
        if (const std::string* v = parser.find(key)) {
            value = *v;
            return KA_OK;
        }
    }
    // The profile is read only when a DSN or FILEDSN was named; otherwise the default is used at
    // once.
    if (!dsn_.empty()) {
        static const char kMissing[] = "\x01";
        for (const char* key : {longKey, shortKey}) {
            if (key == nullptr || *key == '\0') continue;
            char buf[4096];
            // kMissing is the default the installer returns for an absent key. Comparing against
            // it tells an absent key from one that is present with an empty value, which is then
            // used as it stands.
            int n = SQLGetPrivateProfileString(dsn_.c_str(), key, kMissing, buf, sizeof buf, "ODBC.INI");
            if (n >= 0 && std::strcmp(buf, kMissing) != 0) {
                value = buf;
                return KA_OK;
            }
        }
    }
    if (found) *found = false;
    value = defaultValue ? defaultValue : "";
    return KA_OK;
}

// Finds the key table row of the control and looks up its keys; a control with no row posts HY000
// naming the id and fails.
KaStatus BaseConnection::getConnectionValue(const KaValueParser& parser, int controlId, std::string& value, bool* found) {
    for (std::size_t i = 0; i < keyCount_; ++i)
        if (keyTable_[i].controlId == controlId)
            return getConnectionValue(parser, keyTable_[i].shortKey, keyTable_[i].key, keyTable_[i].defaultText, value,
                                      found);
    addOdbcError(kaErrGeneral) << ("no setup key for control " + std::to_string(controlId));
    return KA_FAIL;
}

// Both directions go through translate; the flag chooses driver-to-data-source (true) or the
// reverse.
KaStatus BaseConnection::toDataSource(int kind, char* buffer, SQLLEN length) {
    return translate(true, kind, buffer, length);
}
KaStatus BaseConnection::toDriver(int kind, char* buffer, SQLLEN length) { return translate(false, kind, buffer, length); }

// A fresh connection starts outside any transaction.
KaStatus BaseConnection::finishConnect() {
    connected_ = true;
    inTransaction_ = false;
    return KA_OK;
}

// Records the data source (DSN wins over FILEDSN), copies the keywords into attributes and loads
// the data source's translator before any connect attempt. A PROMPT with a window goes straight to
// the logon dialog; COMPLETE and COMPLETE_REQUIRED try a silent logon first; without a window, or
// with NOPROMPT, no dialog is ever shown.
SQLRETURN BaseConnection::connectWith(KaValueParser& parser, SQLHWND window, SQLUSMALLINT completion, bool driverConnect) {
    if (const std::string* d = parser.find("DSN")) dsn_ = *d;
    else if (const std::string* f = parser.find("FILEDSN")) dsn_ = *f;
    else dsn_.clear();
    attributes = parser;
    if (loadDataSourceTranslator(attributes) != KA_OK) return SQL_ERROR;
    KaStatus st;
    // With NOPROMPT no dialog is shown even when a window is given; with a null window none is
    // shown whatever the completion.
    bool prompt = window != nullptr && completion != SQL_DRIVER_NOPROMPT;
    if (prompt && completion == SQL_DRIVER_PROMPT) {
        st = connectLogonDialogStart(window, completion, attributes);
    } else {
        st = connectInit(attributes);
        if (st == KA_OK) {
            st = connectLogon();
            if (st != KA_OK && prompt) {
                // COMPLETE and COMPLETE_REQUIRED: the dialog gets its chance to supply what was missing.
                errors_.clear();
                st = connectLogonDialogStart(window, completion, attributes);
            }
        }
    }
    // A failed connect puts the handle back in its allocated state, so the application can try
    // again on the same handle.
    if (st != KA_OK) {
        setToAllocatedState();
        connected_ = false;
        return SQL_ERROR;
    }
    if (finishConnect() != KA_OK) return SQL_ERROR;
    // Only the string forms report unknown keywords; SQLConnect builds its own parser from known
    // keys.
    if (driverConnect) warnUnknownKeywords(attributes);
    return SQL_SUCCESS;
}

// A keyword of the connection string that the driver never asked for, is not one of its setup keys and is not
// one of ODBC's own is reported with 01S00 naming it (never its value, which may be a secret); the connection
// stands.
void BaseConnection::warnUnknownKeywords(const KaValueParser& parser) {
    // ODBC's own keywords, which are never reported whatever the driver asked for.
    static const char* const kOdbcKeys[] = {"DSN", "DRIVER", "FILEDSN", "SAVEFILE", "UID", "PWD", "Description"};
    auto known = [&](const std::string& key) {
        for (const char* k : kOdbcKeys)
            if (strCompareCi(key, k) == 0) return true;
        for (const std::string& k : keysAsked_)
            if (strCompareCi(key, k) == 0) return true;
        for (std::size_t i = 0; i < keyCount_; ++i)
            for (const char* k : {keyTable_[i].key, keyTable_[i].shortKey})
                if (k != nullptr && strCompareCi(key, k) == 0) return true;
        return false;
    };
    // Each unknown keyword gives one 01S00 warning, which standardExit turns into
    // SQL_SUCCESS_WITH_INFO while the connection stands.
    for (const auto& item : parser.items())
        if (!known(item.first)) addOdbcError(kaErrBadConnectAttribute) << item.first;
}

// Builds a connection string from the three arguments and connects without any dialog.
SQLRETURN BaseConnection::SQLConnectA(SQLCHAR* dsn, SQLSMALLINT dsnLen, SQLCHAR* uid, SQLSMALLINT uidLen,
                                      SQLCHAR* pwd, SQLSMALLINT pwdLen) {
    CONN_ENTRY();
    if (connected_) {
        // A connection already open is accepted again only when it is shared; otherwise 08002.
        if ((flags & kaConnShareMask) != 0) return entry.done(SQL_SUCCESS);  // a further owner of a shared one
        return entry.fail(kaErrConnectionInUse);
    }
    std::string d, u, p;
    // Each argument is read with its length; an argument that cannot be read posts HY090.
    if (!odbcfw::argText(dsn, dsnLen, d) || !odbcfw::argText(uid, uidLen, u) || !odbcfw::argText(pwd, pwdLen, p))
        return entry.fail(kaErrBufferLength);
    // An empty data source name selects the data source named "DEFAULT".
    if (d.empty()) d = "DEFAULT";
    KaValueParser parser;
    parser.addAttribute("DSN", d);
    // UID and PWD are added when their pointers are non-null, even when the text is empty, so an
    // empty one still overrides the profile.
    if (uid != nullptr) parser.addAttribute("UID", u);
    if (pwd != nullptr) parser.addAttribute("PWD", p);
    SQLRETURN rc = connectWith(parser, nullptr, SQL_DRIVER_NOPROMPT, false);
    // The local copy of the password is overwritten with zero bytes once the connect is over.
    std::fill(p.begin(), p.end(), '\0');
    return entry.done(rc);
}

SQLRETURN BaseConnection::SQLDriverConnectA(SQLHWND window, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out,
                                            SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT completion) {
    CONN_ENTRY();
    // The completion values run from NOPROMPT (0) to COMPLETE_REQUIRED (3); anything above posts
    // HY110.
    if (completion > SQL_DRIVER_COMPLETE_REQUIRED) return entry.fail(kaErrDriverCompletion);
    // A negative output size posts HY090 before anything is parsed.
    if (outMax < 0) return entry.fail(kaErrBufferLength);
    if (connected_) {
        if ((flags & kaConnShareMask) == 0) return entry.fail(kaErrConnectionInUse);
        // A second owner of a shared connection gets the completed connection string of the first
        // connect.
        return entry.done(odbcfw::copyOut(attributes.toString(), out, outMax, outLen));
    }
    std::string text;
    if (!odbcfw::argText(in, inLen, text)) return entry.fail(kaErrBufferLength);
    KaValueParser parser;
    std::size_t bad = 0;
    if (!parser.parse(text, &bad)) {
        // The offset of the unclosed brace becomes the insert of message 6083, and the call
        // returns SQL_ERROR.
        addOdbcError(kaErrSyntax, 6083) << static_cast<long long>(bad);
        return entry.done(SQL_ERROR);
    }
    // Only a completely empty string with NOPROMPT is refused with IM007; a string with other
    // keywords still goes to the driver.
    if (parser.find("DSN") == nullptr && parser.find("DRIVER") == nullptr && parser.find("FILEDSN") == nullptr &&
        completion == SQL_DRIVER_NOPROMPT && parser.count() == 0)
        return entry.fail(kaErrNoDataSource, 6013);
    SQLRETURN rc = connectWith(parser, window, completion, true);
    if (rc != SQL_SUCCESS) return entry.done(rc);
    // The output is the completed string built from attributes, so keywords supplied by the dialog
    // appear in it; a string that is cut posts 01004 and returns SQL_SUCCESS_WITH_INFO.
    return entry.done(odbcfw::copyOut(attributes.toString(), out, outMax, outLen));
}

// Each call adds its keywords to attributes, so they build up across calls. The driver's hooks may
// change them and name what is still needed; while something is needed, the call returns
// SQL_NEED_DATA with that request in the output.
SQLRETURN BaseConnection::SQLBrowseConnectA(SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out, SQLSMALLINT outMax,
                                            SQLSMALLINT* outLen) {
    CONN_ENTRY();
    if (connected_) return entry.fail(kaErrConnectionInUse);
    std::string text;
    if (!odbcfw::argText(in, inLen, text)) return entry.fail(kaErrBufferLength);
    KaValueParser parser;
    if (!parser.parse(text)) return entry.fail(kaErrSyntax, 6083);
    for (const auto& [k, v] : parser.items()) attributes.addAttribute(k, v);
    if (modifyBrowse(attributes) != KA_OK) return entry.done(SQL_ERROR);
    std::string need;
    if (processBrowse(attributes, need) != KA_OK) return entry.done(SQL_ERROR);
    if (!need.empty()) {
        odbcfw::copyOut(need, out, outMax, outLen);
        return entry.done(SQL_NEED_DATA);
    }
    // connectWith assigns attributes from its argument, so it is given a copy rather than
    // attributes itself.
    KaValueParser all = attributes;
    SQLRETURN rc = connectWith(all, nullptr, SQL_DRIVER_NOPROMPT, true);
    if (rc != SQL_SUCCESS) return entry.done(rc);
    return entry.done(odbcfw::copyOut(attributes.toString(), out, outMax, outLen));
}

// By default the keywords are left as they are.
KaStatus BaseConnection::modifyBrowse(KaValueParser&) { return KA_OK; }
// By default nothing more is asked for, so the first browse call connects with what it was given.
KaStatus BaseConnection::processBrowse(KaValueParser&, std::string& out) {
    out.clear();
    return KA_OK;
}

// A shared connection with further owners only counts the call; otherwise the statements and
// descriptors go before the handle returns to its allocated state.
SQLRETURN BaseConnection::SQLDisconnect() {
    CONN_ENTRY();
    if (!connected_) return entry.fail(kaErrNotConnected);
    // A connection with further owners stays open: the Driver Manager disconnects once per owner.
    if ((flags & kaConnShareMask) != 0) return entry.done(SQL_SUCCESS);
    while (!statements_.empty()) delete statements_.back();
    while (!descriptors_.empty()) delete descriptors_.back();
    KaStatus st = setToAllocatedState();
    connected_ = false;
    return entry.done(rcOf(st));
}

// The driver ends the transaction first; only when that succeeds are the statements told.
SQLRETURN BaseConnection::SQLTransact(SQLUSMALLINT completion) {
    CONN_ENTRY();
    if (completion != SQL_COMMIT && completion != SQL_ROLLBACK) return entry.fail(kaErrTransactionCode);
    if (!connected_) return entry.fail(kaErrNotConnected);
    if (endTransaction(completion) != KA_OK) return entry.done(SQL_ERROR);
    // The statements follow what SQLGetInfo tells the application of a transaction's end: their cursors are
    // closed (SQL_CB_CLOSE), or their prepared statements go as well (SQL_CB_DELETE).
    SQLUINTEGER behaviour = SQL_CB_PRESERVE;
    // When getInfo fails, the statements are left as they are, as they are for SQL_CB_PRESERVE.
    if (getInfo(completion == SQL_COMMIT ? SQL_CURSOR_COMMIT_BEHAVIOR : SQL_CURSOR_ROLLBACK_BEHAVIOR, behaviour) ==
            KA_OK &&
        behaviour != SQL_CB_PRESERVE)
        for (BaseStatement* s : statements_) s->transactionEnded(behaviour == SQL_CB_DELETE);
    return entry.done(SQL_SUCCESS);
}

// The default native form: date, time, timestamp and GUID literals are written as their re-quoted
// literal, function and outer join clauses as their body, and the escape clause as ESCAPE followed
// by its quoted character. Every other clause (calls, intervals, bit literals) posts 42000 with
// message 6022 for the driver to handle instead.
KaStatus BaseConnection::expandNativeEscape(KaReplaceString& out, std::size_t&, EscapeType type, EscapeFunctionType) {
    // The ODBC forms that need no rewriting for most servers.
    switch (type) {
    case escDate: case escTime: case escTimestamp: case escGuid:
        out.addBytes(escBody_);
        return KA_OK;
    case escFunction:
        out.addBytes(escBody_);
        return KA_OK;
    case escOuterJoin:
        out.addBytes(escBody_);
        return KA_OK;
    case escLike:
        out.addBytes("ESCAPE ");
        out.addBytes(escBody_);
        return KA_OK;
    default:
        addOdbcError(kaErrSyntax, 6022) << escBody_;
        return KA_FAIL;
    }
}

// Only records the name, so SQL_ATTR_CURRENT_CATALOG reads it back; a driver that must tell the
// server overrides this.
KaStatus BaseConnection::setCurrentCatalog(const std::string& name) {
    currentCatalog = name;
    return KA_OK;
}

// Transactions are not tracked by default; drivers override these hooks.
KaStatus BaseConnection::startTransaction() { return KA_OK; }
KaStatus BaseConnection::endTransaction(SQLUSMALLINT) { return KA_OK; }
// kaInfoNone means the base connection answers no information type itself.
KaStatus BaseConnection::getAskedForInfo(SQLUSMALLINT, BaseInfoValue&, BaseInfoValType& t) {
    t = kaInfoNone;
    return KA_OK;
}
// handled stays false, so getAttr answers every attribute.
KaStatus BaseConnection::getConnectOption(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*, bool& handled) {
    handled = false;
    return KA_OK;
}
// Packet size and the cursor library may be set only before connecting; a 0 here makes
// SQLSetConnectAttr post HY011.
unsigned BaseConnection::connectAttrCanBeSetNow(SQLINTEGER option) {
    if (connected_ && (option == SQL_ATTR_PACKET_SIZE || option == SQL_ATTR_ODBC_CURSORS)) return 0;
    return 1;
}
unsigned BaseConnection::isBinaryCTypeHandled(SQLSMALLINT) { return 0; }

// Stores each value as given; only autocommit is checked for range. Statement attributes set on
// the connection become the defaults kept in statementDefaults, and unknown attributes post HY092.
KaStatus BaseConnection::setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER) {
    switch (option) {
    case SQL_ATTR_ACCESS_MODE: accessMode = static_cast<SQLUINTEGER>(value); break;
    case SQL_ATTR_AUTOCOMMIT:
        if (value != SQL_AUTOCOMMIT_ON && value != SQL_AUTOCOMMIT_OFF) {
            addOdbcError(kaErrAttrValue);
            return KA_FAIL;
        }
        autoCommit = static_cast<SQLUINTEGER>(value);
        break;
    case SQL_ATTR_LOGIN_TIMEOUT: loginTimeout = static_cast<SQLUINTEGER>(value); break;
    case SQL_ATTR_CONNECTION_TIMEOUT: connectionTimeout = static_cast<SQLUINTEGER>(value); break;
    case SQL_ATTR_TXN_ISOLATION: txnIsolation = static_cast<SQLUINTEGER>(value); break;
    case SQL_ATTR_PACKET_SIZE: packetSize = static_cast<SQLUINTEGER>(value); break;
    case SQL_ATTR_ASYNC_ENABLE: asyncEnable = static_cast<SQLUINTEGER>(value); break;
    case SQL_ATTR_METADATA_ID: metadataId = static_cast<SQLUINTEGER>(value); break;
    case SQL_ATTR_ODBC_CURSORS: odbcCursors = static_cast<SQLUINTEGER>(value); break;
    case SQL_ATTR_QUIET_MODE: quietMode = static_cast<SQLUINTEGER>(value); break;
    // Tracing is accepted and ignored; getAttr always reports it off.
    case SQL_ATTR_TRACE: case SQL_ATTR_TRACEFILE: break;
    case SQL_ATTR_TRANSLATE_OPTION: translateOption = static_cast<SQLUINTEGER>(value); break;
    case SQL_ATTR_MAX_ROWS: maxRows = value; break;
    case SQL_ATTR_QUERY_TIMEOUT: case SQL_ATTR_NOSCAN: case SQL_ATTR_MAX_LENGTH: case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY: case SQL_ATTR_KEYSET_SIZE: case SQL_ROWSET_SIZE: case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_RETRIEVE_DATA: case SQL_ATTR_USE_BOOKMARKS:
        // Kept by attribute id; getAttr's default branch reads them back as SQLULEN.
        statementDefaults[option] = value;
        break;
    default:
        addOdbcError(kaErrAttrIdentifier);
        return KA_FAIL;
    }
    return KA_OK;
}

// The check whether the attribute may be set now comes first, then the two string attributes, then
// the read-only ones (HY011); every other value travels in the pointer itself.
SQLRETURN BaseConnection::SQLSetConnectAttrA(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
    CONN_ENTRY();
    if (!connectAttrCanBeSetNow(attr)) return entry.fail(kaErrAttrCannotBeSet);
    if (attr == SQL_ATTR_CURRENT_CATALOG) {
        std::string s;
        if (!odbcfw::argText(static_cast<SQLCHAR*>(value), len, s)) return entry.fail(kaErrBufferLength);
        return entry.done(rcOf(setCurrentCatalog(s)));
    }
    if (attr == SQL_ATTR_TRANSLATE_LIB) {
        std::string path;
        if (!odbcfw::argText(static_cast<SQLCHAR*>(value), len, path)) return entry.fail(kaErrBufferLength);
        if (setTranslateLibrary(path) != KA_OK) return entry.done(SQL_ERROR);
        // Only a non-empty path marks the translator as chosen by the application; an empty path
        // unloads the library and clears the mark.
        translatorFromApplication_ = !path.empty();
        return entry.done(SQL_SUCCESS);
    }
    if (attr == SQL_ATTR_AUTO_IPD || attr == SQL_ATTR_CONNECTION_DEAD) return entry.fail(kaErrAttrCannotBeSet);
    return entry.done(rcOf(setConnectOption(attr, reinterpret_cast<SQLULEN>(value), len)));
}

// Numbers go out as SQLUINTEGER, the row limit and statement defaults as SQLULEN, and strings
// through kaCopyOut with a 32-bit length. Errors are posted directly, because the caller holds the
// handle's entry.
SQLRETURN BaseConnection::getAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen) {
    auto num = [&](SQLUINTEGER v) {
        if (value) *static_cast<SQLUINTEGER*>(value) = v;
        if (outLen) *outLen = sizeof v;
        return SQL_SUCCESS;
    };
    switch (attr) {
    case SQL_ATTR_ACCESS_MODE: return num(accessMode);
    case SQL_ATTR_AUTOCOMMIT: return num(autoCommit);
    case SQL_ATTR_LOGIN_TIMEOUT: return num(loginTimeout);
    case SQL_ATTR_CONNECTION_TIMEOUT: return num(connectionTimeout);
    case SQL_ATTR_TXN_ISOLATION: return num(txnIsolation);
    case SQL_ATTR_PACKET_SIZE: return num(packetSize);
    case SQL_ATTR_ASYNC_ENABLE: return num(asyncEnable);
    case SQL_ATTR_METADATA_ID: return num(metadataId);
    case SQL_ATTR_ODBC_CURSORS: return num(odbcCursors);
    case SQL_ATTR_QUIET_MODE: return num(quietMode);
    case SQL_ATTR_AUTO_IPD: return num(SQL_FALSE);
    case SQL_ATTR_TRACE: return num(SQL_OPT_TRACE_OFF);
    // A connection that is not connected is reported as dead.
    case SQL_ATTR_CONNECTION_DEAD: return num(connected_ ? SQL_CD_FALSE : SQL_CD_TRUE);
    case SQL_ATTR_MAX_ROWS: {
        if (value) *static_cast<SQLULEN*>(value) = maxRows;
        if (outLen) *outLen = sizeof(SQLULEN);
        return SQL_SUCCESS;
    }
    case SQL_ATTR_CURRENT_CATALOG: {
        // A catalog name too long for the buffer is cut, posts 01004 and returns
        // SQL_SUCCESS_WITH_INFO.
        SQLRETURN rc = kaCopyOut(currentCatalog, static_cast<SQLCHAR*>(value), bufLen, nullptr, outLen);
        return rc;
    }
    case SQL_ATTR_TRANSLATE_LIB: return kaCopyOut(translateLibrary_, static_cast<SQLCHAR*>(value), bufLen, nullptr, outLen);
    case SQL_ATTR_TRANSLATE_OPTION: return num(translateOption);
    default:
        if (auto it = statementDefaults.find(attr); it != statementDefaults.end()) {
            if (value) *static_cast<SQLULEN*>(value) = it->second;
            if (outLen) *outLen = sizeof(SQLULEN);
            return SQL_SUCCESS;
        }
        addOdbcError(kaErrAttrIdentifier);
        return SQL_ERROR;
    }
}

// The driver's hook sees every attribute first and may answer it alone.
SQLRETURN BaseConnection::SQLGetConnectAttrA(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen) {
    CONN_ENTRY();
    bool handled = false;
    if (getConnectOption(attr, value, bufLen, outLen, handled) != KA_OK) return entry.done(SQL_ERROR);
    if (handled) return entry.done(SQL_SUCCESS);
    return entry.done(getAttr(attr, value, bufLen, outLen));
}

// Returns the statement with its escape clauses rewritten to the driver's native form; text
// outside the clauses passes unchanged.
SQLRETURN BaseConnection::SQLNativeSqlA(SQLCHAR* in, SQLINTEGER inLen, SQLCHAR* out, SQLINTEGER outMax,
                                        SQLINTEGER* outLen) {
    CONN_ENTRY();
    if (!connected_) return entry.fail(kaErrNotConnected);
    if (in == nullptr) return entry.fail(kaErrNullPointer);
    if (outMax < 0) return entry.fail(kaErrBufferLength);
    std::string s;
    if (!odbcfw::argText(in, inLen, s)) return entry.fail(kaErrBufferLength);
    if (expandEscapes(s) != KA_OK) return entry.done(SQL_ERROR);
    return entry.done(kaCopyOut(s, out, outMax, nullptr, outLen));
}

// ------------------------------------------------------------------------------------------- escapes

namespace {

// Finds the '}' closing the '{' at `open`, skipping quotes and nested clauses; npos when none.
std::size_t matchingBrace(std::string_view s, std::size_t open) {
    // Spaces are kept so every token is visited. Quoted text is one token, so in "{fn X('}')}" the
    // brace inside the quotes is skipped and the last one is found.
    KaScanner sc(s);
    sc.setPosition(open + 1);
    int depth = 0;
    for (KaToken t = sc.next(true); t.type != KaTokenType::End; t = sc.next(true)) {
        if (t.type == KaTokenType::EscapeOpen) ++depth;
        else if (t.type == KaTokenType::EscapeClose) {
            if (depth == 0) return t.pos;
            --depth;
        }
    }
    return std::string_view::npos;
}

// Trims blanks, tabs and new lines from both ends of the view.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The parentheses of a function's or procedure's argument list in `body` (its name, then the list), found
// outside quoted text. False when a list is left open, text follows its close or a literal stands outside it:
// the clause is malformed, and cutting it at a parenthesis inside a literal (as a driver's own look for the
// first "(" would) ends that literal's quotes in the middle.
bool argumentList(std::string_view body, std::size_t& open, std::size_t& close) {
    // For "f('(', x)" the '(' after f opens the list at depth 1, the quoted "(" is one token and
    // does not count, and the last ')' closes the list: true. A body without parentheses gives
    // true with both positions left npos.
    open = close = std::string_view::npos;
    KaScanner sc(body);
    int depth = 0;
    for (KaToken t = sc.next(); t.type != KaTokenType::End; t = sc.next()) {
        // Any token after the list's close makes the clause malformed, as in "f(a) b".
        if (close != std::string_view::npos) return false;
        if (depth == 0 && t.type == KaTokenType::String) return false;
        if (t.type != KaTokenType::Punct) continue;
        if (t.text == "(") {
            // Only the first top-level '(' is taken as the list's start; a nested one just deepens
            // the count.
            if (depth++ == 0 && open == std::string_view::npos) open = t.pos;
        } else if (t.text == ")") {
            if (depth == 0) return false;
            if (--depth == 0) close = t.pos;
        }
    }
    return depth == 0;
}

// Splits "a, f(b, c), 'x,y'" at the top-level commas.
std::vector<std::string> splitArguments(std::string_view s) {
    // "a, f(b, c), 'x,y'" gives "a", "f(b, c)" and "'x,y'": commas inside parentheses or quotes do
    // not split.
    std::vector<std::string> out;
    KaScanner sc(s);
    while (sc.position() < s.size()) {
        std::string_view a = sc.getDelimitedToken(',');
        out.emplace_back(trimmed(a));
    }
    // A list of only blanks, as in "NOW( )", means no arguments at all, not one empty argument.
    if (!s.empty() && trimmed(s).empty()) out.clear();
    return out;
}

struct FnName {
    const char* name;
    EscapeFunctionType fn;
};
// The names a {fn} clause may use; kaEscapeFunctionOf matches them without regard to case.
constexpr FnName kFunctions[] = {
    {"ASCII", fnAscii}, {"CHAR", fnChar}, {"CONCAT", fnConcat}, {"DIFFERENCE", fnDifference}, {"INSERT", fnInsert},
    {"LCASE", fnLcase}, {"LEFT", fnLeft}, {"LENGTH", fnLength}, {"LTRIM", fnLtrim}, {"LOCATE", fnLocate},
    {"REPEAT", fnRepeat}, {"REPLACE", fnReplace}, {"RIGHT", fnRight}, {"RTRIM", fnRtrim}, {"SOUNDEX", fnSoundex},
    {"SPACE", fnSpace}, {"SUBSTRING", fnSubstring}, {"UCASE", fnUcase}, {"ABS", fnAbs}, {"ACOS", fnAcos},
    {"ASIN", fnAsin}, {"ATAN", fnAtan}, {"ATAN2", fnAtan2}, {"CEILING", fnCeiling}, {"COS", fnCos}, {"COT", fnCot},
    {"DEGREES", fnDegrees}, {"EXP", fnExp}, {"FLOOR", fnFloor}, {"LOG", fnLog}, {"LOG10", fnLog10}, {"MOD", fnMod},
    {"PI", fnPi}, {"POWER", fnPower}, {"RADIANS", fnRadians}, {"RAND", fnRand}, {"ROUND", fnRound}, {"SIGN", fnSign},
    {"SIN", fnSin}, {"SQRT", fnSqrt}, {"TAN", fnTan}, {"TRUNCATE", fnTruncate}, {"CURDATE", fnCurdate},
    {"CURTIME", fnCurtime}, {"DAYNAME", fnDayname}, {"DAYOFMONTH", fnDayofmonth}, {"DAYOFWEEK", fnDayofweek},
    {"DAYOFYEAR", fnDayofyear}, {"HOUR", fnHour}, {"MINUTE", fnMinute}, {"MONTH", fnMonth}, {"MONTHNAME", fnMonthname},
    {"NOW", fnNow}, {"QUARTER", fnQuarter}, {"SECOND", fnSecond}, {"TIMESTAMPADD", fnTimestampadd},
    {"TIMESTAMPDIFF", fnTimestampdiff}, {"WEEK", fnWeek}, {"YEAR", fnYear}, {"DATABASE", fnDatabase},
    {"IFNULL", fnIfnull}, {"USER", fnUser}, {"EXTRACT", fnExtract}, {"CONVERT", fnConvert},
    {"OCTET_LENGTH", fnOctetLength}, {"BIT_LENGTH", fnBitLength}, {"CHAR_LENGTH", fnCharLength},
    {"CHARACTER_LENGTH", fnCharacterLength}, {"POSITION", fnPosition}, {"CURRENT_DATE", fnCurrentDate},
    {"CURRENT_TIME", fnCurrentTime}, {"CURRENT_TIMESTAMP", fnCurrentTimestamp},
};

}  // namespace

// A name missing from the table gives fnUnknown, and the clause still goes to the driver.
EscapeFunctionType kaEscapeFunctionOf(std::string_view name) {
    for (const auto& f : kFunctions)
        if (strCompareCi(name, f.name) == 0) return f.fn;
    return fnUnknown;
}

namespace {
// The nesting a statement's escape clauses may have is bounded so that no text can take the call stack down.
constexpr int kMaxEscapeNesting = 32;
}  // namespace

// The bound on any text built while rewriting comes from the statement's own length through
// kaEscapeExpansionLimit.
KaStatus BaseConnection::expandEscapes(std::string& sql) {
    return expandEscapesIn(sql, 0, kaEscapeExpansionLimit(sql.size()));
}

// Rewrites the clauses of `sql` (the statement at level 0, a clause's inner text deeper), each clause's own
// nested clauses first, so that expandNativeEscape always sees a clause whose inner clauses are already native.
// The driver's expandEscapes is entered once per statement: inner text never goes back through it.
// A clause may copy an argument more than once (REPEAT as a padding of its own text), so nested clauses could
// multiply the text at each level: every text built here is held to `limit`, the bound for the whole statement,
// and the statement is refused as soon as one passes it. The work done is then at most the nesting depth times
// the bound.
KaStatus BaseConnection::expandEscapesIn(std::string& sql, int level, std::size_t limit) {
    // Nesting deeper than the bound posts 42000 with the first 40 characters of the text.
    if (level > kMaxEscapeNesting) {
        addOdbcError(kaErrSyntax, 6080) << sql.substr(0, 40);
        return KA_FAIL;
    }
    auto tooLong = [&] {
        addOdbcError(kaErrSyntax, 6093) << std::to_string(limit);
        return KA_FAIL;
    };
    std::string out;
    KaScanner sc(sql);
    std::size_t copied = 0;
    // Only '{' tokens start a clause; a brace inside quoted text is part of its String token, and
    // the rest of the text is copied by ranges.
    for (KaToken t = sc.next(true); t.type != KaTokenType::End; t = sc.next(true)) {
        if (t.type != KaTokenType::EscapeOpen) continue;
        // An unclosed clause posts 42000 with up to 40 characters from the brace.
        std::size_t close = matchingBrace(sql, t.pos);
        if (close == std::string::npos) {
            addOdbcError(kaErrSyntax, 6080) << sql.substr(t.pos, 40);
            return KA_FAIL;
        }
        // The text between the previous clause and this one is copied verbatim.
        out.append(sql, copied, t.pos - copied);
        std::string clause = sql.substr(t.pos + 1, close - t.pos - 1);
        // The clause's own clauses are rewritten in place first, one level deeper.
        if (expandEscapesIn(clause, level + 1, limit) != KA_OK) return KA_FAIL;  // inner clauses first
        std::string native;
        if (expandOne(clause, native, limit) != KA_OK) return KA_FAIL;
        // The limit is checked before appending, so the output never grows past the bound.
        if (out.size() + native.size() > limit) return tooLong();
        out += native;
        // Scanning resumes after the closing brace; tokens inside the clause are never read again
        // at this level.
        copied = close + 1;
        sc.setPosition(copied);
    }
    // A text without clauses is left untouched, and nothing is copied.
    if (copied == 0) return KA_OK;
    out.append(sql, copied, std::string::npos);
    if (out.size() > limit) return tooLong();
    sql.swap(out);
    return KA_OK;
}

// Classifies one clause (the text between the braces) and has the driver write its native form.
KaStatus BaseConnection::expandOne(std::string_view clause, std::string& out, std::size_t limit) {
    // Sets escBody_, escArgs_ and escFnName_ for the driver's expandNativeEscape and
    // copyEscapeArgument to read; each clause overwrites them, so they hold only during this call.
    std::string_view c = trimmed(clause);
    KaScanner sc(c);
    KaToken first = sc.next();
    EscapeType type;
    EscapeFunctionType fn = fnUnknown;
    escArgs_.clear();
    escFnName_.clear();
    auto rest = [&] { return std::string(trimmed(c.substr(sc.position()))); };
    // "?=call proc(...)" must read '?', '=' and the word call in that order; anything else is
    // malformed.
    if (first.type == KaTokenType::Parameter) {  // ?=call
        KaToken eq = sc.next();
        KaToken call = sc.next();
        if (eq.text != "=" || !call.is("call")) {
            addOdbcError(kaErrSyntax, 6080) << std::string(c);
            return KA_FAIL;
        }
        type = escCallReturn;
        escBody_ = rest();
    } else if (first.is("d") || first.is("t") || first.is("ts") || first.is("interval") || first.is("guid") ||
               first.is("bit") || first.is("escape")) {
        // A literal: parsed whole, so that nothing the application wrote after it reaches the driver, and handed
        // on re-quoted (the body) and as its bare value (the one argument).
        type = first.is("d")          ? escDate
               : first.is("t")        ? escTime
               : first.is("ts")       ? escTimestamp
               : first.is("interval") ? escIntervalFirst
               : first.is("guid")     ? escGuid
               : first.is("bit")      ? escBit
                                      : escLike;
        // The literal is parsed whole; text that does not parse as that kind of literal posts
        // 42000 with the clause.
        KaEscapeLiteral literal;
        if (!kaParseEscapeLiteral(type, c.substr(sc.position()), literal)) {
            addOdbcError(kaErrSyntax, 6080) << std::string(c);
            return KA_FAIL;
        }
        // The parsed literal may set a finer type than the keyword gave, as the interval kinds do.
        type = literal.type;
        escBody_ = literal.quoted();
        escArgs_.push_back(literal.value);
    } else if (first.is("fn")) {
        // The first word of the body is the function's name; a name outside the table still
        // reaches the driver as fnUnknown.
        type = escFunction;
        escBody_ = rest();
        KaScanner f(escBody_);
        KaToken name = f.next();
        escFnName_ = std::string(name.text);
        fn = kaEscapeFunctionOf(escFnName_);
        std::size_t open = 0, close = 0;
        if (!argumentList(escBody_, open, close)) {
            addOdbcError(kaErrSyntax, 6080) << std::string(c);
            return KA_FAIL;
        }
        // A function written without parentheses keeps no arguments.
        if (open != std::string::npos)
            escArgs_ = splitArguments(std::string_view(escBody_).substr(open + 1, close - open - 1));
    } else if (first.is("oj")) {
        type = escOuterJoin;
        escBody_ = rest();
    } else if (first.is("call")) {
        type = escCall;
        escBody_ = rest();
    } else {
        addOdbcError(kaErrSyntax, 6080) << std::string(c);
        return KA_FAIL;
    }
    // For "{call proc(?, 'a,b')}" the name is "proc" and the arguments are "?" and "'a,b'";
    // without parentheses the whole trimmed body is the name.
    if (type == escCall || type == escCallReturn) {
        std::size_t open = 0, close = 0;
        if (!argumentList(escBody_, open, close)) {
            addOdbcError(kaErrSyntax, 6080) << std::string(c);
            return KA_FAIL;
        }
        escFnName_ = std::string(trimmed(std::string_view(escBody_).substr(0, open)));
        if (open != std::string::npos)
            escArgs_ = splitArguments(std::string_view(escBody_).substr(open + 1, close - open - 1));
    }
    // The driver writes the native form into r, starting from argument position 0.
    KaReplaceString r;
    std::size_t pos = 0;
    if (expandNativeEscape(r, pos, type, fn) != KA_OK) return KA_FAIL;
    // A native form longer than the statement's bound posts 42000 with message 6093.
    if (r.length() > limit) {
        addOdbcError(kaErrSyntax, 6093) << std::to_string(limit);
        return KA_FAIL;
    }
    out = r.str();
    return KA_OK;
}

// Writes argument argNo (counted from 1) with the decorations the options ask for, in a fixed
// order: comma, opening parenthesis, the text (in its own parentheses when asked), closing
// parenthesis. For argNo 2 with escArgComma and escArgOwnParens it writes "," "(" the argument
// ")", and pos becomes 2.
KaStatus BaseConnection::copyEscapeArgument(KaReplaceString& out, std::size_t& pos, int argNo, unsigned options) {
    // An argument number outside the clause's arguments posts 42000 with the clause body.
    if (argNo < 1 || static_cast<std::size_t>(argNo) > escArgs_.size()) {
        addOdbcError(kaErrSyntax, 6080) << escBody_;
        return KA_FAIL;
    }
    const std::string& arg = escArgs_[static_cast<std::size_t>(argNo - 1)];
    if (options & escArgComma) out.addBytes(",");
    if (options & escArgOpenParen) out.addBytes("(");
    if (!(options & escArgNoText)) {
        if (options & escArgOwnParens) out.addBytes("(");
        out.addBytes(arg);
        if (options & escArgOwnParens) out.addBytes(")");
    }
    if (options & escArgCloseParen) out.addBytes(")");
    // escArgConsumeRest marks every argument used; escArgAgain leaves pos alone so the argument
    // can be copied again.
    if (options & escArgConsumeRest) pos = escArgs_.size();
    else if (!(options & escArgAgain)) pos = static_cast<std::size_t>(argNo);
    return KA_OK;
}

// The outer join body is copied unchanged, and pos moves to its end.
KaStatus BaseConnection::processOuterJoinEscape(KaReplaceString& out, std::size_t& pos, int) {
    out.addBytes(escBody_);
    pos = escBody_.size();
    return KA_OK;
}

// ------------------------------------------------------------------------------------------- wide forms

#define CONN_WIDE_UNSUPPORTED(sig)                \
    SQLRETURN BaseConnection::sig {               \
        CONN_ENTRY();                             \
        return entry.fail(kaErrNoDriverFunction); \
    }
// Every wide-character entry posts IM001 under the usual entry and returns SQL_ERROR.
CONN_WIDE_UNSUPPORTED(SQLBrowseConnectW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*))
CONN_WIDE_UNSUPPORTED(SQLConnectW(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT))
CONN_WIDE_UNSUPPORTED(SQLDriverConnectW(SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT))
CONN_WIDE_UNSUPPORTED(SQLGetConnectAttrW(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*))
CONN_WIDE_UNSUPPORTED(SQLGetInfoW(SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*))
CONN_WIDE_UNSUPPORTED(SQLNativeSqlW(SQLWCHAR*, SQLINTEGER, SQLWCHAR*, SQLINTEGER, SQLINTEGER*))
CONN_WIDE_UNSUPPORTED(SQLSetConnectAttrW(SQLINTEGER, SQLPOINTER, SQLINTEGER))

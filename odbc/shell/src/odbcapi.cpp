// The exported ODBC entry points. Apart from handle allocation and freeing, driver connection, transaction
// end and the diagnostics, each one passes its arguments unchanged to the same-named operation of the
// framework object behind the handle. No C++ exception leaves an entry point.
#include <shell/shell.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// Defined next to the module state rather than in the header. allocEnv gives each new environment
// this loader, so the framework's message texts come from the driver's own string table.
KaStringLoader shellStringLoader();

// extern "C" keeps the names unmangled, so the Driver Manager finds them under their ODBC names.
// Default visibility exports them even when the rest of the library is hidden.
// shellExportsFunction looks the same names up with dlsym.
#define ZV_ODBC_EXPORT extern "C" [[gnu::visibility("default")]]

namespace {

// Runs an entry's body; an exception (out of memory in a container) becomes SQL_ERROR.
template <class F>
SQLRETURN guarded(F&& body) {
    // Whatever the body returns is passed through unchanged. On an exception the catch posts no
    // diagnostic: the caller sees a bare SQL_ERROR with nothing new on any error list.
    try {
        return body();
    } catch (...) {
        return SQL_ERROR;
    }
}

// The handle is the framework object itself. None of these casts checks the object's type, so the
// handle-type argument of the entry point alone decides which one is used.
BaseStatement* stmtOf(SQLHANDLE h) { return static_cast<BaseStatement*>(h); }
BaseConnection* connOf(SQLHANDLE h) { return static_cast<BaseConnection*>(h); }
BaseEnv* envOf(SQLHANDLE h) { return static_cast<BaseEnv*>(h); }
BaseDescriptor* descOf(SQLHANDLE h) { return static_cast<BaseDescriptor*>(h); }

// *out is written only on success; on any failure the new environment is deleted and the caller's
// handle is left as it was.
SQLRETURN allocEnv(SQLHANDLE* out) {
    const ShellDriverInfo& d = shellDriverInfo();
    auto* env = new BaseEnv(d.driverNumber);
    if (env == nullptr) return SQL_ERROR;
    // These three settings must be in place before initialize, which may already post messages or
    // ask which functions exist. A driver named "Text", for example, prefixes its messages with
    // "[zv][Text]".
    env->stringLoader = shellStringLoader();
    env->messagePrefix = std::string("[zv][") + d.name + "]";
    env->exportsFunction = &shellExportsFunction;
    // A test can make initialization fail here even when the framework succeeds, to exercise the
    // delete-and-fail path.
    if (env->initialize() != KA_OK || shellFaultFires(ShellFault::EnvironmentInit)) {
        delete env;
        return SQL_ERROR;
    }
    *out = env;
    return SQL_SUCCESS;
}

SQLRETURN allocConnection(BaseEnv* env, SQLHANDLE* out) {
    // Allocation and SQLFreeHandle of a connection both hold this lock. Raising and lowering the
    // share count, and clearing the per-task registration, therefore never interleave.
    std::lock_guard envLock(env->criticalSection());
    env->flags &= ~2u;
    // Diagnostics of an earlier call on the environment are dropped, so after this call the list
    // holds only what this allocation posted.
    if (!env->errorList().isEmpty()) env->errorList().clear();
    // For the rest of the call, addOdbcError posts to the environment's list, since there is no
    // connection handle yet to carry errors.
    KaErrorScope scope(&env->errorList());
    // A connection the process already shares is handed out again, but only within the environment that owns
    // it (another environment could outlive it) and only up to the four-bit owner count.
    auto* shared = static_cast<BaseConnection*>(mdsGetPerTaskData(kaTaskSharedConnection));
    // All four tests are needed. The registered connection must come from this same library, must
    // belong to the asking environment, and must still be owned by it; otherwise a new connection
    // is made.
    if (shared != nullptr && mdsGetPerTaskData(kaTaskSharedModule) == shellModule() && shared->env() == env &&
        env->ownsConnection(shared)) {
        // The owner count is full. The allocation is refused with an error on the environment's
        // list instead of raising the count further.
        if ((shared->flags & kaConnShareMask) == kaConnShareMask) {
            addOdbcError(kaErrGeneral, 6084);
            *out = nullptr;
            return SQL_ERROR;
        }
        // The share bits count the extra owners beyond the first. For example, the original
        // allocation leaves 0, and two shared allocations raise it to 2. The first two frees lower
        // it to 1 and then 0, and only the third really deletes the connection.
        shared->flags += kaConnShareStep;
        *out = shared;
        return SQL_SUCCESS;
    }
    // A fresh connection is not shared yet. Only a successful SQLDriverConnect registers it for
    // sharing.
    BaseConnection* c = shellDriverInfo().newConnection(env);
    if (c == nullptr) {
        addOdbcError(kaErrMemory);
        *out = nullptr;
        return SQL_ERROR;
    }
    // A connection that fails to initialize is deleted here, so the caller never receives a
    // half-built handle.
    if (c->initialize() != KA_OK) {
        delete c;
        *out = nullptr;
        return SQL_ERROR;
    }
    *out = c;
    return SQL_SUCCESS;
}

SQLRETURN allocStatement(BaseConnection* c, SQLHANDLE* out) {
    // Once entrance has been attempted, every path leaves through standardExit, including the
    // injected fault and each failure below, so entrance and exit stay paired.
    if (c->standardEntrance(1001) != SQL_SUCCESS || shellFaultFires(ShellFault::StatementEntrance)) {
        return c->standardExit(SQL_ERROR);
    }
    // Statements can only be allocated on a connected connection; this check runs after entrance
    // so that its error is posted inside the entrance/exit pair.
    if (!c->isConnected()) {
        addOdbcError(kaErrNotConnected);
        return c->standardExit(SQL_ERROR);
    }
    // These are the same creation steps as shellAllocStatement, wrapped in the connection's
    // entrance and exit and preceded by the connected check.
    BaseStatement* s = shellDriverInfo().newStatement(c);
    if (s == nullptr) {
        addOdbcError(kaErrMemory);
        return c->standardExit(SQL_ERROR);
    }
    if (s->initialize() != KA_OK) {
        delete s;
        return c->standardExit(SQL_ERROR);
    }
    *out = s;
    return c->standardExit(SQL_SUCCESS);
}

SQLRETURN allocDescriptor(BaseConnection* c, SQLHANDLE* out) {
    // Same pairing rule as statement allocation: after standardEntrance, each return goes through
    // standardExit.
    if (c->standardEntrance(1001) != SQL_SUCCESS) return c->standardExit(SQL_ERROR);
    if (!c->isConnected()) {
        addOdbcError(kaErrNotConnected);
        return c->standardExit(SQL_ERROR);
    }
    auto* d = new BaseAXDWR(c);
    if (d == nullptr) {
        addOdbcError(kaErrMemory);
        return c->standardExit(SQL_ERROR);
    }
    // Record 0 must exist before the handle is returned. If it cannot be obtained, the descriptor
    // is discarded, and the caller's handle is written only after record 0 has its concise type.
    BaseRecord* r0 = d->getRecord(0, true);
    if (r0 == nullptr) {
        delete d;
        return c->standardExit(SQL_ERROR);
    }
    r0->setConciseType(SQL_C_DEFAULT);
    *out = d;
    return c->standardExit(SQL_SUCCESS);
}

// The error list and the deciding environment of a handle by type; false for other types.
bool diagTarget(SQLSMALLINT type, SQLHANDLE h, BaseErrorList*& list, BaseEnv*& env) {
    // The environment returned is the one whose ODBC version decides SQLSTATE translation.
    // Statements and descriptors reach it through their connection.
    switch (type) {
    case SQL_HANDLE_ENV: list = &envOf(h)->errorList(); env = envOf(h); return true;
    case SQL_HANDLE_DBC: list = &connOf(h)->errorList(); env = connOf(h)->env(); return true;
    case SQL_HANDLE_STMT: list = &stmtOf(h)->errorList(); env = stmtOf(h)->connection()->env(); return true;
    case SQL_HANDLE_DESC: list = &descOf(h)->errorList(); env = descOf(h)->connection()->env(); return true;
    // For an unknown type, list and env are left untouched; callers must check the result before
    // using them.
    default: return false;
    }
}

}  // namespace

// ------------------------------------------------------------------------------------------- own logic

ZV_ODBC_EXPORT SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* out) {
    return guarded([&]() -> SQLRETURN {
        // With no place to store the handle there is also no handle to post a diagnostic on, so
        // this returns a bare SQL_ERROR.
        if (out == nullptr) return SQL_ERROR;
        switch (type) {
        case SQL_HANDLE_ENV: return allocEnv(out);
        case SQL_HANDLE_DBC:
            // Every handle type except an environment needs its parent. A null parent is an
            // invalid handle rather than an error, because no error list exists to post on.
            if (input == nullptr) return SQL_INVALID_HANDLE;
            return allocConnection(envOf(input), out);
        case SQL_HANDLE_STMT:
            if (input == nullptr) return SQL_INVALID_HANDLE;
            return allocStatement(connOf(input), out);
        case SQL_HANDLE_DESC:
            if (input == nullptr) return SQL_INVALID_HANDLE;
            return allocDescriptor(connOf(input), out);
        default: return SQL_ERROR;
        }
    });
}

ZV_ODBC_EXPORT SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h) {
    return guarded([&]() -> SQLRETURN {
        switch (type) {
        case SQL_HANDLE_ENV: {
            // Freeing a null environment or connection succeeds and does nothing. A null statement
            // or descriptor, by contrast, returns SQL_INVALID_HANDLE.
            if (h == nullptr) return SQL_SUCCESS;
            BaseEnv* env = envOf(h);
            // Freeing an environment whose connections are still allocated would leave them dangling.
            if (env->connectionCount() > 0) {
                // The old diagnostics are cleared so that the sequence error is the only record
                // the caller reads back from the environment.
                KaErrorScope scope(&env->errorList());
                env->errorList().clear();
                addOdbcError(kaErrSequence);
                return SQL_ERROR;
            }
            delete env;
            return SQL_SUCCESS;
        }
        case SQL_HANDLE_DBC: {
            if (h == nullptr) return SQL_SUCCESS;
            BaseConnection* c = connOf(h);
            {
                // Under the environment's lock, as allocation hands a shared connection out: either another
                // owner keeps it, or no allocation can reach it any more once this owner lets go.
                std::lock_guard envLock(c->env()->criticalSection());
                // Another owner still holds the connection, so this free only lowers the count.
                // The connection stays open, registered, and in use.
                if ((c->flags & kaConnShareMask) != 0) {
                    c->flags -= kaConnShareStep;
                    return SQL_SUCCESS;
                }
                // This is the last owner of the registered connection. Its registration is removed
                // while the lock is still held, so no allocation can hand it out after this point.
                if (mdsGetPerTaskData(kaTaskSharedConnection) == c) {
                    mdsSetPerTaskData(kaTaskSharedConnection, nullptr);
                    mdsSetPerTaskData(kaTaskSharedModule, nullptr);
                }
            }
            // Nothing is left half-done: a connection still open is closed first, and its statements go while the
            // driver's part of the connection they may use still exists.
            if (c->isConnected()) c->SQLDisconnect();
            // The statements and other children are released before the connection object itself
            // is deleted.
            c->releaseChildren();
            delete c;
            return SQL_SUCCESS;
        }
        case SQL_HANDLE_STMT:
            if (h == nullptr) return SQL_INVALID_HANDLE;
            // A statement is freed through the framework's own SQL_DROP path, so the statement's
            // entrance and exit rules apply to the free as well.
            return stmtOf(h)->SQLFreeStmt(SQL_DROP);
        case SQL_HANDLE_DESC:
            if (h == nullptr) return SQL_INVALID_HANDLE;
            return descOf(h)->SQLFreeDesc();
        default: return SQL_ERROR;
        }
    });
}

ZV_ODBC_EXPORT SQLRETURN SQLDriverConnect(SQLHDBC h, SQLHWND window, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out,
                                          SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT completion) {
    return guarded([&]() -> SQLRETURN {
        if (h == nullptr) return SQL_INVALID_HANDLE;
        BaseConnection* c = connOf(h);
        // Only plain SQL_SUCCESS leads to sharing; a connection made with warnings, or a failed
        // one, is never registered.
        SQLRETURN rc = c->SQLDriverConnectA(window, in, inLen, out, outMax, outLen, completion);
        if (rc == SQL_SUCCESS && (c->flags & kaConnShareable) != 0) {
            SQLUINTEGER maxConnections = 0;
            // The connection is shared only when its flag allows it and the driver reports exactly
            // one connection per driver. The module is recorded with it, so another driver library
            // in the same task does not hand this one out.
            if (c->getInfo(SQL_MAX_DRIVER_CONNECTIONS, maxConnections) == KA_OK && maxConnections == 1) {
                mdsSetPerTaskData(kaTaskSharedConnection, c);
                mdsSetPerTaskData(kaTaskSharedModule, shellModule());
            }
        }
        return rc;
    });
}

ZV_ODBC_EXPORT SQLRETURN SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT completion) {
    return guarded([&]() -> SQLRETURN {
        switch (type) {
        case SQL_HANDLE_DBC:
            if (h == nullptr) return SQL_INVALID_HANDLE;
            return connOf(h)->SQLTransact(static_cast<SQLUSMALLINT>(completion));
        case SQL_HANDLE_ENV:
            if (h == nullptr) return SQL_INVALID_HANDLE;
            return envOf(h)->SQLTransact(static_cast<SQLUSMALLINT>(completion));
        // Handle types other than connection and environment return SQL_SUCCESS without doing any
        // work.
        default: return SQL_SUCCESS;
        }
    });
}

ZV_ODBC_EXPORT SQLRETURN SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLCHAR* state,
                                       SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT bufLen, SQLSMALLINT* textLen) {
    return guarded([&]() -> SQLRETURN {
        BaseErrorList* list = nullptr;
        BaseEnv* env = nullptr;
        // A null handle is rejected before diagTarget, which would otherwise dereference it.
        if (h == nullptr) return SQL_INVALID_HANDLE;
        if (!diagTarget(type, h, list, env)) return SQL_ERROR;
        SQLRETURN rc = list->SQLGetDiagRecA(rec, state, native, text, bufLen, textLen);
        // The translation rewrites the state in the caller's buffer, and only after a successful
        // read. For an ODBC 2 environment, the caller then sees 2.x states.
        if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && env->isOdbc2() && state != nullptr)
            translate3SQLStateTo2SQLState(reinterpret_cast<char*>(state));
        return rc;
    });
}

ZV_ODBC_EXPORT SQLRETURN SQLGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id,
                                         SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* outLen) {
    return guarded([&]() -> SQLRETURN {
        BaseErrorList* list = nullptr;
        BaseEnv* env = nullptr;
        if (h == nullptr) return SQL_INVALID_HANDLE;
        if (!diagTarget(type, h, list, env)) return SQL_ERROR;
        // Before a statement has executed, that is while it is only allocated or prepared, there
        // is no row count to report; the error list is not consulted.
        if (type == SQL_HANDLE_STMT && id == SQL_DIAG_ROW_COUNT &&
            (stmtOf(h)->state() == stmtAllocated || stmtOf(h)->state() == stmtPrepared))
            return SQL_ERROR;
        SQLRETURN rc = list->SQLGetDiagFieldA(rec, id, value, bufLen, outLen);
        // The in-place translation needs room for a five-character state and its terminator. A
        // smaller buffer, or another field, is returned exactly as the list wrote it.
        if (id == SQL_DIAG_SQLSTATE && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && env->isOdbc2() &&
            value != nullptr && bufLen >= 6)
            translate3SQLStateTo2SQLState(static_cast<char*>(value));
        return rc;
    });
}

ZV_ODBC_EXPORT SQLRETURN SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* state, SQLINTEGER* native,
                                  SQLCHAR* text, SQLSMALLINT bufLen, SQLSMALLINT* textLen) {
    return guarded([&]() -> SQLRETURN {
        BaseErrorList* list = nullptr;
        BaseEnv* env = nullptr;
        // Only one handle is read, and the most specific one wins: statement, then connection,
        // then environment.
        if (hstmt != nullptr) diagTarget(SQL_HANDLE_STMT, hstmt, list, env);
        else if (hdbc != nullptr) diagTarget(SQL_HANDLE_DBC, hdbc, list, env);
        else if (henv != nullptr) diagTarget(SQL_HANDLE_ENV, henv, list, env);
        else return SQL_INVALID_HANDLE;
        // readPosition counts the records already returned; records are numbered from 1. A first
        // call reads record 1 and moves the position from 0 to 1, and the next reads record 2. A
        // failed read leaves the position where it was.
        SQLRETURN rc = list->SQLGetDiagRecA(static_cast<SQLSMALLINT>(list->readPosition + 1), state, native, text,
                                            bufLen, textLen);
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            ++list->readPosition;
            if (env->isOdbc2() && state != nullptr) translate3SQLStateTo2SQLState(reinterpret_cast<char*>(state));
        }
        return rc;
    });
}

// ------------------------------------------------------------------------------------------- forwarding

#define FWD_STMT(NAME, OP, PARAMS, ARGS)                                                        \
    ZV_ODBC_EXPORT SQLRETURN NAME PARAMS {                                                     \
        return guarded([&]() -> SQLRETURN {                                                    \
            if (h == nullptr) return SQL_INVALID_HANDLE;                                       \
            return stmtOf(h)->OP ARGS;                                                         \
        });                                                                                    \
    }
// Each forwarding macro defines one exported function whose handle parameter must be named h. A
// null h gives SQL_INVALID_HANDLE; otherwise the arguments go unchanged to OP of the object behind
// the handle.
#define FWD_CONN(NAME, OP, PARAMS, ARGS)                                                        \
    ZV_ODBC_EXPORT SQLRETURN NAME PARAMS {                                                     \
        return guarded([&]() -> SQLRETURN {                                                    \
            if (h == nullptr) return SQL_INVALID_HANDLE;                                       \
            return connOf(h)->OP ARGS;                                                         \
        });                                                                                    \
    }
#define FWD_DESC(NAME, OP, PARAMS, ARGS)                                                        \
    ZV_ODBC_EXPORT SQLRETURN NAME PARAMS {                                                     \
        return guarded([&]() -> SQLRETURN {                                                    \
            if (h == nullptr) return SQL_INVALID_HANDLE;                                       \
            return descOf(h)->OP ARGS;                                                         \
        });                                                                                    \
    }

// The first name is the exported ODBC function and the second the framework operation. Where that
// operation takes narrow strings it is the ...A form, which is why the two names may differ.
FWD_STMT(SQLBindCol, SQLBindCol, (SQLHSTMT h, SQLUSMALLINT c, SQLSMALLINT t, SQLPOINTER v, SQLLEN l, SQLLEN* i), (c, t, v, l, i))
FWD_STMT(SQLBindParameter, SQLBindParameter,
         (SQLHSTMT h, SQLUSMALLINT p, SQLSMALLINT io, SQLSMALLINT ct, SQLSMALLINT st, SQLULEN sz, SQLSMALLINT d,
          SQLPOINTER v, SQLLEN l, SQLLEN* i),
         (p, io, ct, st, sz, d, v, l, i))
FWD_STMT(SQLBulkOperations, SQLBulkOperations, (SQLHSTMT h, SQLSMALLINT op), (op))
FWD_STMT(SQLCancel, SQLCancel, (SQLHSTMT h), ())
FWD_STMT(SQLCloseCursor, SQLCloseCursor, (SQLHSTMT h), ())
FWD_STMT(SQLColAttribute, SQLColAttributeA,
         (SQLHSTMT h, SQLUSMALLINT c, SQLUSMALLINT f, SQLPOINTER t, SQLSMALLINT b, SQLSMALLINT* o, SQLLEN* n),
         (c, f, t, b, o, n))
FWD_STMT(SQLColumnPrivileges, SQLColumnPrivilegesA,
         (SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t, SQLSMALLINT tl, SQLCHAR* k,
          SQLSMALLINT kl),
         (c, cl, s, sl, t, tl, k, kl))
FWD_STMT(SQLColumns, SQLColumnsA,
         (SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t, SQLSMALLINT tl, SQLCHAR* k,
          SQLSMALLINT kl),
         (c, cl, s, sl, t, tl, k, kl))
FWD_STMT(SQLDescribeCol, SQLDescribeColA,
         (SQLHSTMT h, SQLUSMALLINT c, SQLCHAR* n, SQLSMALLINT b, SQLSMALLINT* nl, SQLSMALLINT* t, SQLULEN* s,
          SQLSMALLINT* d, SQLSMALLINT* nu),
         (c, n, b, nl, t, s, d, nu))
FWD_STMT(SQLDescribeParam, SQLDescribeParam,
         (SQLHSTMT h, SQLUSMALLINT p, SQLSMALLINT* t, SQLULEN* s, SQLSMALLINT* d, SQLSMALLINT* n), (p, t, s, d, n))
FWD_STMT(SQLExecDirect, SQLExecDirectA, (SQLHSTMT h, SQLCHAR* t, SQLINTEGER l), (t, l))
FWD_STMT(SQLExecute, SQLExecute, (SQLHSTMT h), ())
FWD_STMT(SQLExtendedFetch, SQLExtendedFetch,
         (SQLHSTMT h, SQLUSMALLINT o, SQLLEN off, SQLULEN* n, SQLUSMALLINT* st), (o, off, n, st))
FWD_STMT(SQLFetch, SQLFetch, (SQLHSTMT h), ())
FWD_STMT(SQLFetchScroll, SQLFetchScroll, (SQLHSTMT h, SQLSMALLINT o, SQLLEN off), (o, off))
FWD_STMT(SQLForeignKeys, SQLForeignKeysA,
         (SQLHSTMT h, SQLCHAR* pc, SQLSMALLINT pcl, SQLCHAR* ps, SQLSMALLINT psl, SQLCHAR* pt, SQLSMALLINT ptl,
          SQLCHAR* fc, SQLSMALLINT fcl, SQLCHAR* fs, SQLSMALLINT fsl, SQLCHAR* ft, SQLSMALLINT ftl),
         (pc, pcl, ps, psl, pt, ptl, fc, fcl, fs, fsl, ft, ftl))
FWD_STMT(SQLFreeStmt, SQLFreeStmt, (SQLHSTMT h, SQLUSMALLINT o), (o))
FWD_STMT(SQLGetCursorName, SQLGetCursorNameA, (SQLHSTMT h, SQLCHAR* n, SQLSMALLINT b, SQLSMALLINT* l), (n, b, l))
FWD_STMT(SQLGetData, SQLGetData,
         (SQLHSTMT h, SQLUSMALLINT c, SQLSMALLINT t, SQLPOINTER v, SQLLEN b, SQLLEN* i), (c, t, v, b, i))
FWD_STMT(SQLGetStmtAttr, SQLGetStmtAttrA, (SQLHSTMT h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER b, SQLINTEGER* l),
         (a, v, b, l))
FWD_STMT(SQLGetTypeInfo, SQLGetTypeInfo, (SQLHSTMT h, SQLSMALLINT t), (t))
FWD_STMT(SQLMoreResults, SQLMoreResults, (SQLHSTMT h), ())
FWD_STMT(SQLNumParams, SQLNumParams, (SQLHSTMT h, SQLSMALLINT* n), (n))
FWD_STMT(SQLNumResultCols, SQLNumResultCols, (SQLHSTMT h, SQLSMALLINT* n), (n))
FWD_STMT(SQLParamData, SQLParamData, (SQLHSTMT h, SQLPOINTER* t), (t))
FWD_STMT(SQLPrepare, SQLPrepareA, (SQLHSTMT h, SQLCHAR* t, SQLINTEGER l), (t, l))
FWD_STMT(SQLPrimaryKeys, SQLPrimaryKeysA,
         (SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t, SQLSMALLINT tl),
         (c, cl, s, sl, t, tl))
FWD_STMT(SQLProcedureColumns, SQLProcedureColumnsA,
         (SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* p, SQLSMALLINT pl, SQLCHAR* k,
          SQLSMALLINT kl),
         (c, cl, s, sl, p, pl, k, kl))
FWD_STMT(SQLProcedures, SQLProceduresA,
         (SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* p, SQLSMALLINT pl),
         (c, cl, s, sl, p, pl))
FWD_STMT(SQLPutData, SQLPutData, (SQLHSTMT h, SQLPOINTER d, SQLLEN l), (d, l))
FWD_STMT(SQLRowCount, SQLRowCount, (SQLHSTMT h, SQLLEN* n), (n))
FWD_STMT(SQLSetCursorName, SQLSetCursorNameA, (SQLHSTMT h, SQLCHAR* n, SQLSMALLINT l), (n, l))
FWD_STMT(SQLSetPos, SQLSetPos, (SQLHSTMT h, SQLSETPOSIROW r, SQLUSMALLINT o, SQLUSMALLINT l), (r, o, l))
FWD_STMT(SQLSetScrollOptions, SQLSetScrollOptions, (SQLHSTMT h, SQLUSMALLINT c, SQLLEN k, SQLUSMALLINT r), (c, k, r))
FWD_STMT(SQLSetStmtAttr, SQLSetStmtAttrA, (SQLHSTMT h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER l), (a, v, l))
FWD_STMT(SQLSpecialColumns, SQLSpecialColumnsA,
         (SQLHSTMT h, SQLUSMALLINT id, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
          SQLSMALLINT tl, SQLUSMALLINT sc, SQLUSMALLINT n),
         (id, c, cl, s, sl, t, tl, sc, n))
FWD_STMT(SQLStatistics, SQLStatisticsA,
         (SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t, SQLSMALLINT tl,
          SQLUSMALLINT u, SQLUSMALLINT a),
         (c, cl, s, sl, t, tl, u, a))
FWD_STMT(SQLTablePrivileges, SQLTablePrivilegesA,
         (SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t, SQLSMALLINT tl),
         (c, cl, s, sl, t, tl))
FWD_STMT(SQLTables, SQLTablesA,
         (SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t, SQLSMALLINT tl,
          SQLCHAR* ty, SQLSMALLINT tyl),
         (c, cl, s, sl, t, tl, ty, tyl))

FWD_CONN(SQLBrowseConnect, SQLBrowseConnectA,
         (SQLHDBC h, SQLCHAR* i, SQLSMALLINT il, SQLCHAR* o, SQLSMALLINT om, SQLSMALLINT* ol), (i, il, o, om, ol))
FWD_CONN(SQLConnect, SQLConnectA,
         (SQLHDBC h, SQLCHAR* d, SQLSMALLINT dl, SQLCHAR* u, SQLSMALLINT ul, SQLCHAR* p, SQLSMALLINT pl),
         (d, dl, u, ul, p, pl))
FWD_CONN(SQLDisconnect, SQLDisconnect, (SQLHDBC h), ())
FWD_CONN(SQLGetConnectAttr, SQLGetConnectAttrA, (SQLHDBC h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER b, SQLINTEGER* l),
         (a, v, b, l))
FWD_CONN(SQLGetFunctions, SQLGetFunctions, (SQLHDBC h, SQLUSMALLINT f, SQLUSMALLINT* s), (f, s))
FWD_CONN(SQLGetInfo, SQLGetInfoA, (SQLHDBC h, SQLUSMALLINT t, SQLPOINTER v, SQLSMALLINT b, SQLSMALLINT* l), (t, v, b, l))
FWD_CONN(SQLNativeSql, SQLNativeSqlA,
         (SQLHDBC h, SQLCHAR* i, SQLINTEGER il, SQLCHAR* o, SQLINTEGER om, SQLINTEGER* ol), (i, il, o, om, ol))
FWD_CONN(SQLSetConnectAttr, SQLSetConnectAttrA, (SQLHDBC h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER l), (a, v, l))

ZV_ODBC_EXPORT SQLRETURN SQLGetEnvAttr(SQLHENV h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER b, SQLINTEGER* l) {
    // The environment entry points are written out rather than generated, as there is no
    // forwarding macro for an environment handle.
    return guarded([&]() -> SQLRETURN { return h == nullptr ? SQL_INVALID_HANDLE : envOf(h)->SQLGetEnvAttr(a, v, b, l); });
}
ZV_ODBC_EXPORT SQLRETURN SQLSetEnvAttr(SQLHENV h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER l) {
    return guarded([&]() -> SQLRETURN { return h == nullptr ? SQL_INVALID_HANDLE : envOf(h)->SQLSetEnvAttr(a, v, l); });
}

// Descriptor operations go to the descriptor object itself; it has its own error list, which
// diagTarget reads.
FWD_DESC(SQLGetDescField, SQLGetDescFieldA, (SQLHDESC h, SQLSMALLINT r, SQLSMALLINT f, SQLPOINTER v, SQLINTEGER b, SQLINTEGER* l),
         (r, f, v, b, l))
FWD_DESC(SQLGetDescRec, SQLGetDescRecA,
         (SQLHDESC h, SQLSMALLINT r, SQLCHAR* n, SQLSMALLINT b, SQLSMALLINT* nl, SQLSMALLINT* t, SQLSMALLINT* st,
          SQLLEN* l, SQLSMALLINT* p, SQLSMALLINT* s, SQLSMALLINT* nu),
         (r, n, b, nl, t, st, l, p, s, nu))
FWD_DESC(SQLSetDescField, SQLSetDescFieldA, (SQLHDESC h, SQLSMALLINT r, SQLSMALLINT f, SQLPOINTER v, SQLINTEGER b),
         (r, f, v, b))
FWD_DESC(SQLSetDescRec, SQLSetDescRec,
         (SQLHDESC h, SQLSMALLINT r, SQLSMALLINT t, SQLSMALLINT st, SQLLEN l, SQLSMALLINT p, SQLSMALLINT s,
          SQLPOINTER d, SQLLEN* sl, SQLLEN* i),
         (r, t, st, l, p, s, d, sl, i))

ZV_ODBC_EXPORT SQLRETURN SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
    // Both descriptors must be given. The copy is an operation of the target, so errors from it
    // are posted where the target's operation posts them.
    return guarded([&]() -> SQLRETURN {
        if (source == nullptr || target == nullptr) return SQL_INVALID_HANDLE;
        return descOf(target)->SQLCopyDesc(descOf(source));
    });
}

// ------------------------------------------------------------------------------------------- export table

namespace {
// Pairs an SQL_API_ id with the symbol name that dlsym looks up in shellExportsFunction. Each name
// must match an exported function above exactly, or that id is reported as missing.
struct ExportName {
    SQLUSMALLINT api;
    const char* name;
};
// The ODBC functions of the shell with their SQL_API_ ids, to tell the Driver Manager which this library has.
constexpr ExportName kExports[] = {
    {SQL_API_SQLALLOCHANDLE, "SQLAllocHandle"}, {SQL_API_SQLFREEHANDLE, "SQLFreeHandle"},
    {SQL_API_SQLDRIVERCONNECT, "SQLDriverConnect"}, {SQL_API_SQLENDTRAN, "SQLEndTran"}, {SQL_API_SQLERROR, "SQLError"},
    {SQL_API_SQLGETDIAGFIELD, "SQLGetDiagField"}, {SQL_API_SQLGETDIAGREC, "SQLGetDiagRec"},
    {SQL_API_SQLBINDCOL, "SQLBindCol"}, {SQL_API_SQLBINDPARAMETER, "SQLBindParameter"},
    {SQL_API_SQLBULKOPERATIONS, "SQLBulkOperations"}, {SQL_API_SQLCANCEL, "SQLCancel"},
    {SQL_API_SQLCLOSECURSOR, "SQLCloseCursor"}, {SQL_API_SQLCOLATTRIBUTE, "SQLColAttribute"},
    {SQL_API_SQLCOLUMNPRIVILEGES, "SQLColumnPrivileges"}, {SQL_API_SQLCOLUMNS, "SQLColumns"},
    {SQL_API_SQLDESCRIBECOL, "SQLDescribeCol"}, {SQL_API_SQLDESCRIBEPARAM, "SQLDescribeParam"},
    {SQL_API_SQLEXECDIRECT, "SQLExecDirect"}, {SQL_API_SQLEXECUTE, "SQLExecute"},
    {SQL_API_SQLEXTENDEDFETCH, "SQLExtendedFetch"}, {SQL_API_SQLFETCH, "SQLFetch"},
    {SQL_API_SQLFETCHSCROLL, "SQLFetchScroll"}, {SQL_API_SQLFOREIGNKEYS, "SQLForeignKeys"},
    {SQL_API_SQLFREESTMT, "SQLFreeStmt"}, {SQL_API_SQLGETCURSORNAME, "SQLGetCursorName"},
    {SQL_API_SQLGETDATA, "SQLGetData"}, {SQL_API_SQLGETSTMTATTR, "SQLGetStmtAttr"},
    {SQL_API_SQLGETTYPEINFO, "SQLGetTypeInfo"}, {SQL_API_SQLMORERESULTS, "SQLMoreResults"},
    {SQL_API_SQLNUMPARAMS, "SQLNumParams"}, {SQL_API_SQLNUMRESULTCOLS, "SQLNumResultCols"},
    {SQL_API_SQLPARAMDATA, "SQLParamData"}, {SQL_API_SQLPREPARE, "SQLPrepare"},
    {SQL_API_SQLPRIMARYKEYS, "SQLPrimaryKeys"}, {SQL_API_SQLPROCEDURECOLUMNS, "SQLProcedureColumns"},
    {SQL_API_SQLPROCEDURES, "SQLProcedures"}, {SQL_API_SQLPUTDATA, "SQLPutData"}, {SQL_API_SQLROWCOUNT, "SQLRowCount"},
    {SQL_API_SQLSETCURSORNAME, "SQLSetCursorName"}, {SQL_API_SQLSETPOS, "SQLSetPos"},
    {SQL_API_SQLSETSCROLLOPTIONS, "SQLSetScrollOptions"}, {SQL_API_SQLSETSTMTATTR, "SQLSetStmtAttr"},
    {SQL_API_SQLSPECIALCOLUMNS, "SQLSpecialColumns"}, {SQL_API_SQLSTATISTICS, "SQLStatistics"},
    {SQL_API_SQLTABLEPRIVILEGES, "SQLTablePrivileges"}, {SQL_API_SQLTABLES, "SQLTables"},
    {SQL_API_SQLBROWSECONNECT, "SQLBrowseConnect"}, {SQL_API_SQLCONNECT, "SQLConnect"},
    {SQL_API_SQLDISCONNECT, "SQLDisconnect"}, {SQL_API_SQLGETCONNECTATTR, "SQLGetConnectAttr"},
    {SQL_API_SQLGETFUNCTIONS, "SQLGetFunctions"}, {SQL_API_SQLGETINFO, "SQLGetInfo"},
    {SQL_API_SQLNATIVESQL, "SQLNativeSql"}, {SQL_API_SQLSETCONNECTATTR, "SQLSetConnectAttr"},
    {SQL_API_SQLGETENVATTR, "SQLGetEnvAttr"}, {SQL_API_SQLSETENVATTR, "SQLSetEnvAttr"},
    {SQL_API_SQLGETDESCFIELD, "SQLGetDescField"}, {SQL_API_SQLGETDESCREC, "SQLGetDescRec"},
    {SQL_API_SQLSETDESCFIELD, "SQLSetDescField"}, {SQL_API_SQLSETDESCREC, "SQLSetDescRec"},
    {SQL_API_SQLCOPYDESC, "SQLCopyDesc"},
};
}  // namespace

namespace {
// Static storage starts every counter at 0, so no fault fires until a test arms one.
std::atomic<int> g_faults[static_cast<int>(ShellFault::kCount)];
}  // namespace

// Arming replaces any count left from before. Arming with 0 or a negative value disarms the fault.
void shellArmFault(ShellFault fault, int nth) { g_faults[static_cast<int>(fault)].store(nth); }

// Each check takes the value it saw and lowers it by one, and it fires only when it moved 1 to 0.
// Armed with 3, checks go 3→2, 2→1, and then 1→0, which fires; later checks see 0 and never fire.
bool shellFaultFires(ShellFault fault) {
    std::atomic<int>& f = g_faults[static_cast<int>(fault)];
    int n = f.load();
    // When compare_exchange_weak fails, it reloads n. Concurrent checks therefore each take a
    // different value, and exactly one of them fires.
    while (n > 0 && !f.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

bool shellExportsFunction(SQLUSMALLINT function) {
    // The version script of each driver decides what is exported; ask the library itself, not the process
    // (which has the Driver Manager's functions of the same names).
    static const std::vector<SQLUSMALLINT> exported = [] {
        std::vector<SQLUSMALLINT> found;
        std::string path = shellModulePath();
        // RTLD_NOLOAD returns the library that is already loaded without loading it again. When
        // the path is unknown or the call fails, self is null and every function in the table is
        // counted as exported.
        void* self = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        for (const auto& e : kExports)
            if (self == nullptr || dlsym(self, e.name) != nullptr) found.push_back(e.api);
        // This releases the reference that dlopen added, so the library's load count is the same
        // as before the check.
        if (self != nullptr) dlclose(self);
        return found;
    }();
    // The list is built once, on the first call. Any id not in the table, or not found in the
    // library, gives false.
    return std::find(exported.begin(), exported.end(), function) != exported.end();
}

// The cursor cache: a connection keeps up to CursorCacheSize idle SQLBase cursors and lends them, the one
// given back last first, so that a statement does not log on to the server for each SQL text. A cursor comes
// back reset (no result set, no bind variables, no name); one that cannot be reset is disconnected, never
// cached half-reset.
#include "gup.h"

#include <cstring>

namespace {

void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

}  // namespace

GupCursor::~GupCursor() {
    if (cursorHandle) sqldis(cursorHandle);
}

KaStatus GupCursor::connect(GupConnection& conn) {
    SQLTRCD rc;
    if (conn.openCursorEntry) {
        rc = conn.openCursorEntry(&cursorHandle, conn.connectionHandle, 0);
    } else {
        std::string text;
        if (conn.connectString(text) != KA_OK) return KA_FAIL;
        rc = conn.optionBits & GupConnection::noRecovery ? sqlcnr(&cursorHandle, text.c_str(), 0)
                                                        : sqlcnc(&cursorHandle, text.c_str(), 0);
        wipe(text);
    }
    if (mapSqlBaseError(rc) != KA_OK) {
        cursorHandle = 0;
        return KA_FAIL;
    }
    // a cancel holds from when it is made until the end of the call it reached (the statements' SQLCancel)
    sqlcanreset(cursorHandle);
    stateBits &= ~(autoCommitOn | bindVariables | resultSetMode);
    return KA_OK;
}

KaStatus setAutoCommit(GupCursor& cursor, bool on) {
    if (((cursor.stateBits & GupCursor::autoCommitOn) != 0) == on) return KA_OK;
    std::int32_t value = on ? 1 : 0;
    if (mapSqlBaseError(sqlset(cursor.cursorHandle, SQLPAUT, &value, 0)) != KA_OK) return KA_FAIL;
    if (on) cursor.stateBits |= GupCursor::autoCommitOn;
    else cursor.stateBits &= ~GupCursor::autoCommitOn;
    return KA_OK;
}

KaStatus acquireCursor(GupConnection& conn, GupCursor** out) {
    *out = nullptr;
    std::unique_ptr<GupCursor> c;
    if (!conn.cursorCache.empty()) {
        c = std::move(conn.cursorCache.back());
        conn.cursorCache.pop_back();
    } else {
        c = std::make_unique<GupCursor>();
        if (c->connect(conn) != KA_OK) return KA_FAIL;
        if (conn.inputMessageSize != 0) sqlims(c->cursorHandle, conn.inputMessageSize);
        if (conn.lockTimeOut != 300) sqltio(c->cursorHandle, conn.lockTimeOut);
        std::int32_t one = 1;
        sqlset(c->cursorHandle, SQLPCCK, &one, 0);
        if (conn.optionBits & GupConnection::releasePlanOn) c->stateBits |= GupCursor::releasePlan;
    }
    if (conn.isGateway()) {
        std::int32_t zero = 0;
        sqlset(c->cursorHandle, SQLPAUT, &zero, 0);  // the driver commits for these brands itself
    } else if (setAutoCommit(*c, conn.autoCommit == SQL_AUTOCOMMIT_ON) != KA_OK) {
        return KA_FAIL;  // the cursor is destroyed, not put back
    }
    *out = c.release();
    return KA_OK;
}

KaStatus resetCursor(GupCursor& cursor) {
    if (cursor.stateBits & GupCursor::resultSetMode) {
        if (mapSqlBaseError(sqlcrs(cursor.cursorHandle, nullptr, 0)) != KA_OK) return KA_FAIL;
        cursor.stateBits &= ~GupCursor::resultSetMode;
    }
    if (cursor.stateBits & GupCursor::bindVariables) {
        if (mapSqlBaseError(sqlcbv(cursor.cursorHandle)) != KA_OK) return KA_FAIL;
        cursor.stateBits &= ~GupCursor::bindVariables;
    }
    if (!cursor.cursorName.empty()) {
        if (mapSqlBaseError(sqlscn(cursor.cursorHandle, "", 0)) != KA_OK) return KA_FAIL;
        cursor.cursorName.clear();
    }
    if (cursor.stateBits & GupCursor::releasePlan) {
        // A compile that fails at the server drops the cursor's compiled plan; its error is expected.
        sqlcom(cursor.cursorHandle, "ignoreThisError", 0);
    }
    return KA_OK;
}

KaStatus releaseCursor(GupConnection& conn, GupCursor* cursor) {
    if (!cursor) return KA_OK;
    std::unique_ptr<GupCursor> c(cursor);
    if (conn.isGateway() && conn.autoCommit == SQL_AUTOCOMMIT_ON && !conn.anyStatementHasResult()) {
        if (mapSqlBaseError(sqlcmt(c->cursorHandle)) != KA_OK) return KA_FAIL;  // disconnected, not cached
    }
    if (resetCursor(*c) != KA_OK) return KA_FAIL;
    if (conn.cursorCache.size() < conn.cursorCacheSize) conn.cursorCache.push_back(std::move(c));
    return KA_OK;
}

KaStatus startResultSetMode(GupCursor& cursor) {
    if (cursor.stateBits & GupCursor::resultSetMode) return KA_OK;
    if (mapSqlBaseError(sqlsrs(cursor.cursorHandle)) != KA_OK) return KA_FAIL;
    if (mapSqlBaseError(sqlspr(cursor.cursorHandle)) != KA_OK) return KA_FAIL;
    cursor.stateBits |= GupCursor::resultSetMode;
    return KA_OK;
}

KaStatus setCursorName(GupCursor& cursor) {
    cursor.cursorName = "C" + std::to_string(cursor.cursorHandle);
    if (mapSqlBaseError(sqlscn(cursor.cursorHandle, cursor.cursorName.c_str(), 0)) != KA_OK) return KA_FAIL;
    return KA_OK;
}

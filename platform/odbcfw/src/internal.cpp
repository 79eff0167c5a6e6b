// Entry bookkeeping and small helpers shared by the handle classes.
#include "internal.h"

#include <cstring>

namespace odbcfw {

// Saves the list current before this call through the slot, so leave() can restore it.
Entry::Entry(BaseErrorList& list, KaCriticalSection* lock, bool keepErrors)
    : list_(list), lock_(lock), slot_(&currentErrorListSlot()), previous_(*slot_) {
    // The lock is taken before the list is touched; a null lock means no locking.
    if (lock_ != nullptr) lock_->enter();
    // The errors are cleared only after the lock is held, so no other call holding this lock is
    // posting to the list meanwhile.
    if (!keepErrors) list_.clear();
    *slot_ = &list_;
}

// Restores the previous list if neither done() nor fail() ran, such as on an early return. The
// lock is held until this point, after done().
Entry::~Entry() {
    if (!finished_) leave();
    if (lock_ != nullptr) lock_->leave();
}

// Makes the list that was current before this entry current again.
void Entry::leave() {
    *slot_ = previous_;
    // Keeps the destructor from restoring a second time.
    finished_ = true;
}

SQLRETURN Entry::done(SQLRETURN rc) {
    // Warnings turn a plain success into success with information; other return codes stand as they are.
    if (rc == SQL_SUCCESS && list_.getErrorsMix() != 0) rc = SQL_SUCCESS_WITH_INFO;
    // The final code is kept on the list as well as returned.
    list_.returnCode = rc;
    leave();
    return rc;
}

// Posts the error on the current list, which is still this entry's, before done() restores the
// previous one.
SQLRETURN Entry::fail(int index, unsigned msg) {
    addOdbcError(index, msg);
    return done(SQL_ERROR);
}

// A null pointer with SQL_NTS or a non-negative length gives empty text and true. Any other
// negative length gives false.
bool argText(const SQLCHAR* p, SQLINTEGER len, std::string& out) {
    out.clear();
    if (p == nullptr) return len == SQL_NTS || len >= 0;
    if (len == SQL_NTS) {
        // SQL_NTS reads up to the terminating zero.
        out = reinterpret_cast<const char*>(p);
        return true;
    }
    if (len < 0) return false;
    // An explicit length takes exactly that many bytes, embedded zeros included.
    out.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
    return true;
}

SQLRETURN copyOut(std::string_view text, SQLCHAR* buf, SQLSMALLINT bufLen, SQLSMALLINT* outLen) {
    return kaCopyOut(text, buf, bufLen, outLen, nullptr, true);
}

// For example, DECIMAL of size 10 gives 12, room for a sign and a point. TIMESTAMP with scale 3
// gives 23. Binary types take two hex digits per byte.
SQLLEN displaySizeOf(SQLSMALLINT t, SQLULEN size, SQLSMALLINT scale) {
    switch (t) {
    case SQL_BIT: return 1;
    case SQL_TINYINT: return 4;
    case SQL_SMALLINT: return 6;
    case SQL_INTEGER: return 11;
    case SQL_BIGINT: return 20;
    case SQL_REAL: return 14;
    case SQL_FLOAT: case SQL_DOUBLE: return 24;
    case SQL_DECIMAL: case SQL_NUMERIC: return static_cast<SQLLEN>(size) + 2;
    case SQL_TYPE_DATE: case SQL_DATE: return 10;
    case SQL_TYPE_TIME: case SQL_TIME: return 8;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return scale > 0 ? 20 + scale : 19;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return static_cast<SQLLEN>(size) * 2;
    default: return static_cast<SQLLEN>(size);
    }
}

// Wide character types take 2 bytes per character, so WVARCHAR of size 10 gives 20. Other unlisted
// types count their size in bytes.
SQLLEN octetLengthOf(SQLSMALLINT t, SQLULEN size) {
    switch (t) {
    case SQL_BIT: case SQL_TINYINT: return 1;
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: case SQL_REAL: return 4;
    case SQL_BIGINT: case SQL_FLOAT: case SQL_DOUBLE: return 8;
    case SQL_DECIMAL: case SQL_NUMERIC: return static_cast<SQLLEN>(size) + 2;
    case SQL_TYPE_DATE: case SQL_DATE: return 6;
    case SQL_TYPE_TIME: case SQL_TIME: return 6;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return 16;
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR: return static_cast<SQLLEN>(size) * 2;
    default: return static_cast<SQLLEN>(size);
    }
}

// Types that are not listed get an empty name.
const char* typeNameOf(SQLSMALLINT t) {
    switch (t) {
    case SQL_CHAR: return "CHAR";
    case SQL_VARCHAR: return "VARCHAR";
    case SQL_LONGVARCHAR: return "LONG VARCHAR";
    case SQL_WCHAR: return "WCHAR";
    case SQL_WVARCHAR: return "WVARCHAR";
    case SQL_WLONGVARCHAR: return "LONG WVARCHAR";
    case SQL_DECIMAL: return "DECIMAL";
    case SQL_NUMERIC: return "NUMERIC";
    case SQL_BIT: return "BIT";
    case SQL_TINYINT: return "TINYINT";
    case SQL_SMALLINT: return "SMALLINT";
    case SQL_INTEGER: return "INTEGER";
    case SQL_BIGINT: return "BIGINT";
    case SQL_REAL: return "REAL";
    case SQL_FLOAT: return "FLOAT";
    case SQL_DOUBLE: return "DOUBLE";
    case SQL_BINARY: return "BINARY";
    case SQL_VARBINARY: return "VARBINARY";
    case SQL_LONGVARBINARY: return "LONG VARBINARY";
    case SQL_TYPE_DATE: case SQL_DATE: return "DATE";
    case SQL_TYPE_TIME: case SQL_TIME: return "TIME";
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return "TIMESTAMP";
    default: return "";
    }
}

}  // namespace odbcfw

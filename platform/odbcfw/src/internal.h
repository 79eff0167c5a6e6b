// Helpers shared by the framework's sources (not installed).
#pragma once

#include <odbcfw/handles.h>

#include <string>
#include <string_view>

namespace odbcfw {

// The ODBC result of a status.
inline SQLRETURN rcOf(KaStatus st) { return st == KA_OK ? SQL_SUCCESS : SQL_ERROR; }

// Holds a handle's lock and makes its error list current for one ODBC call. The list is emptied unless
// `keepErrors` (the diagnostics keep what the previous call posted). done() computes the ODBC result: success
// becomes success-with-info when warnings were posted.
class Entry {
public:
    Entry(BaseErrorList& list, KaCriticalSection* lock, bool keepErrors = false);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    SQLRETURN done(SQLRETURN rc);
    SQLRETURN fail(int index, unsigned msg = 0);

private:
    BaseErrorList& list_;
    KaCriticalSection* lock_;
    bool finished_ = false;
};

// Text of an ODBC string argument (SQL_NTS or a length); false for a negative length other than SQL_NTS.
bool argText(const SQLCHAR* p, SQLINTEGER len, std::string& out);

// Copies into an SQLSMALLINT-length output buffer; truncation posts 01004 on the current list.
SQLRETURN copyOut(std::string_view text, SQLCHAR* buf, SQLSMALLINT bufLen, SQLSMALLINT* outLen);

// Display size and octet length of a column of an SQL type.
SQLLEN displaySizeOf(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT scale);
SQLLEN octetLengthOf(SQLSMALLINT sqlType, SQLULEN size);
const char* typeNameOf(SQLSMALLINT sqlType);

}  // namespace odbcfw

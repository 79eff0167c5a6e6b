// Helpers shared by the framework's sources (not installed).
#pragma once

#include <odbcfw/handles.h>

#include <string>
#include <string_view>

namespace odbcfw {

// The ODBC result of a status.
inline SQLRETURN rcOf(KaStatus st) { return st == KA_OK ? SQL_SUCCESS : SQL_ERROR; }

// The calling thread's per-thread slot 0, which names its current error list (kabase.cpp). Found once per call:
// the slot lives in thread-local storage, whose every lookup from a shared library is a call of its own.
void*& currentErrorListSlot();

// Holds a handle's lock and makes its error list current for one ODBC call. The list is emptied unless
// `keepErrors` (the diagnostics keep what the previous call posted). done() computes the ODBC result: success
// becomes success-with-info when warnings were posted. The list that was current before is current again once
// the call is done (entries nest, as a driver's call of another entry does), kept here rather than on the
// thread's stack of lists: the thread's slot is looked up once for both.
class Entry {
public:
    Entry(BaseErrorList& list, KaCriticalSection* lock, bool keepErrors = false);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    SQLRETURN done(SQLRETURN rc);
    SQLRETURN fail(int index, unsigned msg = 0);

private:
    void leave();

    BaseErrorList& list_;
    KaCriticalSection* lock_;
    void** slot_;
    void* previous_;
    bool finished_ = false;
};

// Text of an ODBC string argument (SQL_NTS or a length); false for a negative length other than SQL_NTS.
bool argText(const SQLCHAR* p, SQLINTEGER len, std::string& out);

// Copies into an SQLSMALLINT-length output buffer; truncation posts 01004 on the current list.
SQLRETURN copyOut(std::string_view text, SQLCHAR* buf, SQLSMALLINT bufLen, SQLSMALLINT* outLen);

// Whether an SQL type is a (not long) character type, whose size ODBC counts in characters.
inline bool isCharacterType(SQLSMALLINT t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR;
}

// A size the server described in bytes, in characters: the bytes over the most one character is given (at
// least 1 for a column with room). A length that is no multiple of that is no such room (a client's largest
// length, 32,767 or 65,535, given for the longest columns) and already counts characters.
inline SQLULEN charactersOf(SQLULEN described, int bytesPerCharacter) {
    if (bytesPerCharacter <= 1 || described == 0 || described % static_cast<SQLULEN>(bytesPerCharacter) != 0)
        return described;
    SQLULEN n = described / static_cast<SQLULEN>(bytesPerCharacter);
    return n == 0 ? 1 : n;
}

// A result column's size as ODBC reports it: a character column's in characters. A size the driver gave as its
// octet length (or with no octet length of its own, which is then taken from the size) is the server's count of
// bytes; one that differs already counts characters.
inline SQLULEN columnSizeOf(const BaseRecord& r, const BaseConnection& c) {
    if (!isCharacterType(r.conciseType) || (r.octetLength != 0 && r.length != static_cast<SQLULEN>(r.octetLength)))
        return r.length;
    return charactersOf(r.length, c.describedBytesPerCharacter);
}

// Display size and octet length of a column of an SQL type.
SQLLEN displaySizeOf(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT scale);
SQLLEN octetLengthOf(SQLSMALLINT sqlType, SQLULEN size);
const char* typeNameOf(SQLSMALLINT sqlType);

}  // namespace odbcfw

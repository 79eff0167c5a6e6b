// What the SQLBase client stand-in shares with the server's SQLBase dialect: the server's error numbers and
// texts, the description of a declared column type in the server's external data types, datetime values, and
// the stored commands (STORE / ERASE / EXECUTE) that live in the data dictionary.
//
// A SQLBase data folder is one database; its users are the owners (the session's own tables are those of its
// user). Dates, times and timestamps are kept as text "yyyy-mm-dd", "hh:mm:ss" and "yyyy-mm-dd hh:mm:ss.ffffff".
// The system catalog (SYSSQL.SYSTABLES, SYSCOLUMNS, SYSINDEXES, SYSKEYS, SYSSYNONYMS, SYSTABAUTH, SYSCOLAUTH,
// SYSCOMMANDS and SYSADM.SYSPKCONSTRAINTS, SYSFKCONSTRAINTS, SYSTABCONSTRAINTS) is a set of views that every
// session gets.
#pragma once

#include <dbserver/dbserver.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace dbserver::sqlbase {

// The server's error numbers (the client reports them as its return codes).
enum Code : int {
    kLogonDenied = 130,        // user name or password not valid
    kNotConnected = 167,       // the cursor or session is not connected
    kDataConversion = 318,     // a value cannot be converted
    kColumnNotFound = 330,     // column not found
    kTableExists = 338,        // object already exists
    kNotNull = 341,            // NULL in a NOT NULL column
    kTooFewValues = 363,       // fewer values than columns
    kTooManyValues = 364,      // more values than columns
    kTableNotFound = 601,      // table or view not found
    kUniqueKey = 805,          // duplicate value in a unique index
    kSyntax = 901,             // syntax error
    kIllegalCharacter = 909,   // illegal character in the statement
    kLiteralTooLong = 919,     // a string literal longer than 254 characters
    kStatementRefused = 950,   // a statement the server does not run here
    kDatabaseNotFound = 1001,  // no database of that name
    kCommandNotFound = 1402,   // no stored command of that name
    kNoSuchFunction = 1410,    // unknown function
    kCancelled = 1501,         // the statement was broken off
    kTimedOut = 1506,          // the statement ran past the client's time-out
    kTimeLimit = 1507,         // the statement ran past the server's statement time limit
    kValueTooLong = 1508,      // a character or binary value longer than its column
    kBusy = 1502,              // the database is locked by another session
    kNoMoreRows = 1503,        // fetch past the end
    kNotCompiled = 1504,       // a cursor without a compiled statement
    kBadParameter = 1505,      // an argument the client cannot use
    kNoSuchRow = 144,          // positioned fetch outside the result set
    kParentKey = 6407,         // a foreign key without its parent row
    kEngine = 1200,            // any other failure
};

// The server's text for an error number, with the detail where the message names something.
DBSERVER_EXPORT std::string messageText(int code, std::string_view detail = {});

// A declared column type in the server's terms: the external data type (1 INTEGER, 2 SMALLINT, 3 FLOAT, 4 CHAR,
// 5 VARCHAR, 6 LONG VARCHAR, 7 DECIMAL, 8 DATE, 9 TIME, 10 TIMESTAMP, 18 LONG BINARY), the external length in
// bytes, precision and scale, and the catalog's COLTYPE name.
struct TypeDesc {
    int externalType = 5;
    int length = 254;
    int precision = 0;
    int scale = 0;
    const char* catalogName = "VARCHAR";
};
DBSERVER_EXPORT TypeDesc describeDeclared(std::string_view declared);

// A date, time or timestamp.
struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
};
// Reads "yyyy-mm-dd[ hh:mm[:ss[.f...]]]", "yyyy-mm-dd-hh.mm.ss[.f...]" and "hh:mm[:ss]"; false otherwise.
DBSERVER_EXPORT bool parseDateTime(std::string_view text, DateTime& out);

// Stored commands of the data dictionary, by creator (the session's user) and name.
DBSERVER_EXPORT bool storeCommand(Session& session, std::string_view name, std::string_view text, ServerError& err);
DBSERVER_EXPORT bool eraseCommand(Session& session, std::string_view name, ServerError& err);
// The text of a stored command ("owner.name" names another user's); false with kCommandNotFound.
DBSERVER_EXPORT bool findCommand(Session& session, std::string_view name, std::string& text, ServerError& err);

}  // namespace dbserver::sqlbase

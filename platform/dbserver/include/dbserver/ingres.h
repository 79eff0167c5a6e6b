// What the OpenIngres runtime stand-in shares with the server's ingres dialect: the error numbers the server
// raises (negative, as the runtime reports them in SQLCODE), the date texts the server reads and the forms in
// which it shows dates (II_DATE_FORMAT), and the mapping of declared column types to the server's type codes.
//
// Dates are stored as text "yyyy-mm-dd hh:mm:ss" (or "yyyy-mm-dd" without a time); an empty date is "". The
// server reads the forms of every date format on input and shows a date in the session's format on output.
#pragma once

#include <dbserver/dbserver.h>

#include <string>
#include <string_view>

namespace dbserver::ingres {

// Error numbers (SQLCODE values) the server raises.
enum Code : int {
    tableNotFound = -30100,
    columnNotFound = -30110,
    objectExists = -30200,
    syntaxError = -40100,
    integrity = -40300,
    logonDenied = -30140,
    noDatabase = -33000,
    cancelled = -33005,
    notAllowed = -34000,
    general = -39100,
};

// The server's message text for an error number with its detail.
DBSERVER_EXPORT std::string messageText(int code, std::string_view detail = {});

// A date and time; `hasTime` false for a date alone.
struct Date {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool hasTime = false;
};
// The date formats by their II_DATE_FORMAT codes (1 US ... 9 YMD); 0 is US too.
// Reads a date in any input form the server takes: "yyyy-mm-dd[ hh:mm[:ss]]", "yyyy_mm_dd", "dd-mmm-yyyy",
// "mmm-dd-yyyy", "yyyy-mmm-dd", "dd/mm/yyyy", "dd.mm.yyyy", "yymmdd", each with an optional time. False when
// the text is none of them or names no real date.
DBSERVER_EXPORT bool parseDate(std::string_view text, Date& out);
// The stored form.
DBSERVER_EXPORT std::string storeDate(const Date& d);
// The form a session with date format `format` is shown (format 2 ISO "yymmdd", ...), 25 characters at most.
DBSERVER_EXPORT std::string showDate(const Date& d, int format);
// The date format code of an II_DATE_FORMAT value (case ignored); 0 for unset or unknown.
DBSERVER_EXPORT int dateFormatCode(std::string_view name);

// The server's type code and length of a declared column type ("integer", "varchar(20)", "decimal(10,2)",
// "long byte", ...): 3 DATE, 5 MONEY, 10 DECIMAL (precision * 256 + scale), 20 CHAR, 21 VARCHAR,
// 22 LONG VARCHAR, 23 BYTE, 24 BYTE VARYING, 25 LONG BYTE, 30 INTEGER (length 1, 2, 4 or 8), 31 FLOAT (4 or 8).
// An expression without a declared type is described from its value's kind by the caller.
struct TypeCode {
    int code = 0;
    int length = 0;
    std::string name;  // the server's type name ("integer", "varchar", ...)
};
DBSERVER_EXPORT TypeCode typeOfDeclared(std::string_view declared);

}  // namespace dbserver::ingres

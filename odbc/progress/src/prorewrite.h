// The PROGRESS driver's text work that needs no connection: the settings read from the keys, the database
// list, the two option strings the client connects with, the client's message numbers and their SQLSTATEs,
// the statement rewrites (outer parentheses, array elements, CREATE TABLE decimals, column names), date texts
// and the escape-clause translations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The server's reserved words beyond ODBC's own (SQLGetInfo(SQL_KEYWORDS)).
inline constexpr const char kProServerKeywords[] =
    "ACCUM,ASCENDING,AVERAGE,CAN-FIND,DBNAME,DEFINE,DESCENDING,DICTIONARY,DISPLAY,EACH,ENTRY,EXCLUSIVE-LOCK,"
    "FIELD,FIELDS,FIND,FORMAT,FRAME,LABEL,MAXIMUM,MINIMUM,NO-LOCK,RECID,REPEAT,SHARE-LOCK,TOTAL,USERID";

// What the connection keys say (after the defaults and the exact-byte boolean rules).
struct ProSettings {
    std::string oidProtocol = "TCP", oidService, oidHost, oidOptions;
    bool viaServer = false;
    std::string dbProtocol = "TCP", dbService, dbHost, dbPath, databaseOS, dbOptions;
    bool ansi = false, gst = false, intlDate = false, securityRequired = true, passwordRequired = false,
         verifyKeywords = true, checkDeletedRows = false, hyphenated = true, reportTxnCapable = false,
         nativeCurrentOfCursor = false;
    std::string isolationText = "SQL_TXN_READ_UNCOMMITTED";
    std::uint32_t maxScalarLength = 100;
};

// Booleans by exact bytes: one whose default is "0" is on for any other text; one whose default is "1" is on
// only for "1".
inline bool proOnUnlessZero(const std::string& v) { return v != "0"; }
inline bool proOnlyOne(const std::string& v) { return v == "1"; }

// A warning of the database list: message id and its insert.
struct ProWarning {
    unsigned id;
    std::string insert;
};
// Adds the comma-separated names to the list (at most 5 names; duplicates compared without case are skipped).
void proAddDatabases(std::vector<std::string>& list, std::string_view names, std::vector<ProWarning>& warnings);

// The server option string "-SV  -N p -S s -H h [-Q2 | -Q] [-esqlnopad] [options]".
std::string proServerOptions(const ProSettings& s);
// The database option string with a blank name slot of `slotWidth` characters at *slotPos; the user and
// password must hold no blank (checked by the caller).
std::string proDatabaseOptions(const ProSettings& s, std::size_t slotWidth, const std::string& user,
                               const std::string& password, std::size_t& slotPos);
// The option string with `name` in its slot (the rest of the slot blank).
std::string proFillNameSlot(std::string options, std::size_t slotPos, std::size_t slotWidth, std::string_view name);
// The word after "-ld" in the database options ("" when none); a DBCS blank (0x81 0x40) counts as a blank.
std::string proLogicalName(std::string_view dbOptions);
// A database name cut at its first ".".
std::string proCutAtPoint(std::string_view name);

// The number between the last "(" and the last ")" of a client message (0 when there is none).
int proMessageNumber(std::string_view text);
// The framework error index of a client message number whose SQLSTATE the driver knows, or 60.
int proErrorIndex(int number);

// The statement text as the client is given it: one outer pair of parentheses (after leading blanks) dropped,
// the last ")" becoming a blank.
std::string proStripOuterParens(std::string_view text);
// "name__3" becomes "name[3]" in the tokens after the verb's first tokens (SELECT 1, DELETE and UPDATE 3,
// INSERT 4); only a name followed by two underscores and digits is an array element.
std::string proRewriteArrayNames(std::string_view text, int verb);
// In CREATE TABLE, DECIMAL(20,10) becomes DECIMAL(21,10) (DECIMAL(20,10) is described as FLOAT).
std::string proRewriteCreateTable(std::string_view text);
// A result column's name as the driver reports it: "name[3]" becomes "name__3"; with verifyKeywords a name
// that is one of TOTAL AVG COUNT MIN MAX (whole words, without case) becomes empty.
std::string proColumnName(std::string_view clientName, bool verifyKeywords);

// The client's date text (m/d/y, or d/m/y with dayFirst) as "yyyy-mm-dd", the year padded to four digits.
// False for a text that is no date; *yearTooLong for a year of more than four digits.
bool proClientDateToIso(std::string_view text, bool dayFirst, std::string& out, bool* yearTooLong = nullptr);
// A date parameter: "%02d/%02d/%04d" as month, day, year (day first with international dates).
std::string proParamDate(int year, int month, int day, bool international);
// Whether a version text (upper-cased) sorts before "8.2A".
bool proVersionBefore82A(std::string_view version);

// The PROGRESS text of a scalar function escape given its framework number and argument list as written
// (with its parentheses); false when the function has no PROGRESS form.
bool proEscapeFunction(int fn, std::string_view argumentList, const std::string& user, const std::string& database,
                       std::string& out);
// The date (or timestamp: its date part) of a literal "yyyy-mm-dd[...]" as 'mm\/dd\/yyyy'; false when the
// literal is no date.
bool proEscapeDate(std::string_view literal, std::string& out);

// The ODBC type of a declared column type of the schema tables ("character(30)", "decimal(10,2)", ...):
// SQL type, column size and decimal digits.
struct ProDeclaredType {
    int sqlType;
    int size;
    int digits;
    const char* name;
};
ProDeclaredType proDeclaredType(std::string_view declared);

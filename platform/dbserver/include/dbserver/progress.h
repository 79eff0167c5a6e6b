// What the PROGRESS SQL client shares with the server's progress dialect.
//
// Databases: every owner of a progress data folder is one PROGRESS database, named like the owner. A session
// logs on as a user (the -U of a database connect) and reaches every database of the folder; the client names
// the session's primary database (its first connected one), which the unqualified schema tables _File, _Field,
// _Index, _Index-Field and _View describe. "db._File" describes database db.
//
// Dates are kept as "yyyy-mm-dd" text; the client reads and writes them as month/day/year (or day/month/year).
// Messages end in the server's message number in parentheses, "... (962)".
#pragma once

#include <dbserver/dbserver.h>

#include <string>
#include <string_view>

namespace dbserver::progress {

// The database that unqualified schema tables describe on this session ("" until the client names one).
DBSERVER_EXPORT void setPrimaryDatabase(const Session& session, std::string_view database);
DBSERVER_EXPORT std::string primaryDatabase(const Session& session);

// The engine schema of a database the session reaches ("main" for the user's own), or "" when it reaches none
// of that name (compared without case).
DBSERVER_EXPORT std::string schemaOfDatabase(const Session& session, std::string_view database);

// A declared column type as PROGRESS keeps it: 1 CHARACTER, 3 DECIMAL, 4 INTEGER, 6 RECID, -2 LOGICAL, -1 DATE.
// Every type that is no number, date or logical is CHARACTER: of its declared length in characters, 255 without
// one, 32,767 (the longest) for a long type (LONG VARCHAR, ...) and at most that. `length` is what a client's
// describe reports: for CHARACTER the bytes its characters may take.
struct ColumnType {
    int type = 1;
    int characters = 0;  // CHARACTER: the declared length in characters
    int length = 0;
    int precision = 0, scale = 0;
};
DBSERVER_EXPORT ColumnType describeDeclared(std::string_view declared);

// A server message with its number: the text followed by " (number)".
DBSERVER_EXPORT ServerError message(int code, std::string_view detail = {});

// Date texts. parseDate reads "yyyy-mm-dd"; the parts come back checked (a real calendar date).
DBSERVER_EXPORT bool parseIsoDate(std::string_view text, int& year, int& month, int& day);
// "m/d/y" (or "d/m/y" with dayFirst); the year as written (98 stays 98). False when the text is no date.
DBSERVER_EXPORT bool parseSlashDate(std::string_view text, bool dayFirst, int& year, int& month, int& day);
DBSERVER_EXPORT std::string isoDate(int year, int month, int day);

}  // namespace dbserver::progress

// What the Sybase (Transact-SQL) clients share with the server's Sybase dialect: the statements a client front
// handles itself (transactions, USE), the current database of a session, datetime text and numbers, and the
// server's message texts by number.
//
// Databases: every owner of a Sybase data folder is one database, named like the owner; a session starts in
// its user's own database. Tables belong to "dbo" of their database, so "db.dbo.t", "db..t" and "dbo.t" all
// name tables; names not found in the current database are looked up in the others.
#pragma once

#include <dbserver/dbserver.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dbserver::sybase {

// Statements a client front runs on the session itself rather than through a cursor.
enum class Command {
    none,      // an ordinary statement
    begin,     // BEGIN TRAN[SACTION] [name]
    prepare,   // PREPARE TRAN[SACTION]: the first phase of a two-phase commit
    commit,    // COMMIT [TRAN[SACTION]|WORK] [name]
    rollback,  // ROLLBACK [TRAN[SACTION]|WORK] [name]
    use,       // USE database
};
// The kind of a statement; `argument` gets the database of a USE.
DBSERVER_EXPORT Command classify(std::string_view sql, std::string* argument = nullptr);

// Whether the statement is a procedure call (EXEC[UTE] ...); `name` gets the procedure's name.
DBSERVER_EXPORT bool isProcedureCall(std::string_view sql, std::string* name = nullptr);

// A stored procedure's parameter as declared: "@name type [= default] [OUTPUT]".
struct ProcedureParameter {
    std::string name;          // without the "@"
    std::string type;          // as declared ("varchar(20)")
    bool hasDefault = false;
    Value defaultValue;
    bool output = false;
};

// A call's argument: a name ("" for a positional one, else without the "@"), its value, and whether the caller
// wants the parameter's value back.
struct ProcedureArgument {
    std::string name;
    Value value;
    bool output = false;
};

// What a stored procedure's run gave: the result set of each SELECT that returns rows, in order; the values of
// its OUTPUT parameters the call asked back (in the order of the declaration, names without "@"); its return
// status (0 unless RETURN gave one); and the rows the last INSERT, UPDATE or DELETE changed (-1 for none).
struct ProcedureRun {
    struct ResultSet {
        std::vector<std::string> columns;
        std::vector<std::string> declTypes;  // declared type of the source column, "" for expressions
        std::vector<std::vector<Value>> rows;
    };
    std::vector<ResultSet> results;
    std::vector<std::pair<std::string, Value>> outputs;
    int status = 0;
    std::int64_t rowCount = -1;
};

// The parameters of the stored procedure `name` in the session's current database; false when there is none.
DBSERVER_EXPORT bool findProcedure(Session& session, std::string_view name, std::vector<ProcedureParameter>& params);

// Runs "EXEC[UTE] [@status =] name args" when `name` is a stored procedure of the current database: the
// statement's own arguments (literals, NULL, "@p = value", "?" markers taking the values of `bound` in order, a
// trailing OUTPUT) and then, for an RPC, `bound` arguments given by name. Returns false with err clear when the
// statement is no call of a stored procedure (the caller runs it as any other), false with err set when the call
// fails (201 for a missing argument, 8009 for too many, the failing statement's error).
DBSERVER_EXPORT bool runProcedure(Session& session, std::string_view sql, const std::vector<ProcedureArgument>& bound,
                                  ProcedureRun& run, ServerError& err);

// The current database of a session (its user's own until a USE).
DBSERVER_EXPORT std::string currentDatabase(const Session& session);
// USE: switches the session to a database (the user's own or one the session has attached); false with the
// server's error 911 when there is no such database.
DBSERVER_EXPORT bool useDatabase(Session& session, std::string_view name, ServerError& err);

// A calendar date and time with milliseconds.
struct DateTime {
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};
// Reads the datetime forms the server accepts: "yyyy-mm-dd[ hh:mm[:ss[.fff]]]", "yyyymmdd[ hh:mm[:ss[:mmm]][AM|PM]]"
// and "Mon dd yyyy [hh:mm[:ss[:mmm]]AM|PM]"; a time alone is on 1900-01-01. 12AM is hour 0, 12PM hour 12.
DBSERVER_EXPORT bool parseDateTime(std::string_view text, DateTime& out);
// The stored form "yyyy-mm-dd hh:mm:ss.mmm".
DBSERVER_EXPORT std::string formatDateTime(const DateTime& t);
// Days since 1900-01-01 (negative before) and back.
DBSERVER_EXPORT std::int32_t daysSince1900(int year, int month, int day);
DBSERVER_EXPORT void civilFromDays(std::int32_t days, int& year, int& month, int& day);

// The server's message text for a number, with the detail placed where the message names an object.
DBSERVER_EXPORT std::string messageText(int code, std::string_view detail = {});
// The severity the server gives a message number (16 for errors of the statement, 14 for permissions, ...).
DBSERVER_EXPORT int messageSeverity(int code);

}  // namespace dbserver::sybase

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

// The statements of a batch, in order: split at ";" and where a word starts a new statement (SELECT after a
// complete statement, INSERT, UPDATE, DELETE, EXEC, CREATE, ...), as the server reads a batch without separators.
// An IF, WHILE or BEGIN ... END block and a CREATE PROC[EDURE], TRIGGER or VIEW run to the end of the batch as one
// statement. Text the server cannot read (a quote not closed) is one statement, for the server to refuse.
DBSERVER_EXPORT std::vector<std::string> splitBatch(std::string_view batch);

// Whether the statement is a procedure call (EXEC[UTE] ...); `name` gets the procedure's name.
DBSERVER_EXPORT bool isProcedureCall(std::string_view sql, std::string* name = nullptr);

// Whether the system procedure `procedure` answers no row only for a table that is not there (sp_statistics,
// whose table always has its SQL_TABLE_STAT row). Its call then sends the informational message 17870 in place of
// the empty result set and returns status 1.
DBSERVER_EXPORT bool reportsMissingTable(std::string_view procedure);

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

// A message the server sends along with a statement's results. PRINT sends number 0 with severity 0;
// RAISERROR sends the number it names (50000 for a text alone) with the severity it gives (16 in the form
// without parentheses). Severity 10 and below is information; above 10 it is an error the statement reports.
struct Message {
    int number = 0;
    int severity = 0;
    int state = 1;
    std::string text;
    std::string procedure;  // the stored procedure that sent it, "" for a batch
};

// "PRINT format [, arg ...]", "RAISERROR number [format] [, arg ...]" and "RAISERROR (number | format, severity,
// state [, arg ...])": the message the statement sends. A format takes its arguments at "%1!" ... "%20!" and, in
// order, at "%s", "%d", "%i", "%u" and "%x"; "%%" is "%". Returns false with err clear when the statement is
// neither, false with err set when it cannot be run (an expression's error, 2732 for a number below 17000, 2754
// for a severity above 18 from a user who is no DBA, or outside 0 to 25).
DBSERVER_EXPORT bool runMessage(Session& session, std::string_view sql, Message& out, ServerError& err);

// What a stored procedure's run gave: the result set of each SELECT that returns rows, in order (those of the
// procedures it calls with EXEC among them); the values of its OUTPUT parameters the call asked back (in the order
// of the declaration, names without "@"); its return status (0 unless RETURN gave one); the rows the last
// INSERT, UPDATE or DELETE changed (-1 for none); and the messages PRINT and RAISERROR sent, each with the number
// of result sets that came before it. A RAISERROR of severity above 10 does not stop the procedure, but the call
// reports an error at its end. When the run fails, the messages sent before the failure are kept.
struct ProcedureRun {
    struct ResultSet {
        std::vector<std::string> columns;
        std::vector<std::string> declTypes;  // declared type of the source column, "" for expressions
        std::vector<std::vector<Value>> rows;
    };
    struct Sent {
        std::size_t afterResults = 0;
        Message message;
    };
    std::vector<ResultSet> results;
    std::vector<std::pair<std::string, Value>> outputs;
    int status = 0;
    std::int64_t rowCount = -1;
    std::vector<Sent> messages;
    // Whether a message of severity above 10 was sent.
    bool raisedError() const {
        for (const Sent& m : messages)
            if (m.message.severity > 10) return true;
        return false;
    }
};

// The parameters of the stored procedure `name` in the session's current database; false when there is none.
DBSERVER_EXPORT bool findProcedure(Session& session, std::string_view name, std::vector<ProcedureParameter>& params);

// Runs "EXEC[UTE] [@status =] name args" when `name` is a stored procedure of the current database: the
// statement's own arguments (literals, NULL, "@p = value", "?" markers taking the values of `bound` in order, a
// trailing OUTPUT) and then, for an RPC, `bound` arguments given by name. Returns false with err clear when the
// statement is no call of a stored procedure (the caller runs it as any other), false with err set when the call
// fails (201 for a missing argument, 8009 for too many, the failing statement's error). A body may EXEC other
// procedures (stored ones with variables as arguments and OUTPUT written back, and system ones) up to 16 deep
// (217 beyond); an unknown one is 2812.
DBSERVER_EXPORT bool runProcedure(Session& session, std::string_view sql, const std::vector<ProcedureArgument>& bound,
                                  ProcedureRun& run, ServerError& err);

// SET ROWCOUNT n and SET TEXTSIZE n of a session (0: no limit; SET ... 0 lifts the limit). A statement takes the
// limits set when it is given to the session: a SELECT (a system procedure's too) returns at most ROWCOUNT rows,
// an INSERT ... SELECT, UPDATE or DELETE changes at most ROWCOUNT rows; TEXTSIZE cuts TEXT and IMAGE values. Set
// in a stored procedure's body, they last until the body ends.
DBSERVER_EXPORT std::int64_t rowCountLimit(const Session& session);
DBSERVER_EXPORT std::int64_t textSizeLimit(const Session& session);
// A value of a column of that declared type as the client receives it: a TEXT or IMAGE value cut to the session's
// TEXTSIZE (in bytes); any other unchanged.
DBSERVER_EXPORT Value cutToTextSize(const Session& session, std::string_view declType, Value v);

// @@rowcount: the rows the last statement returned or changed. A client front that reads a query's rows (or runs a
// change) reports them here; until a later change of the engine's, @@rowcount gives them, else the rows the
// engine's last change counted.
DBSERVER_EXPORT void noteRowCount(const Session& session, std::int64_t rows);

// The protocol version a client logged on with, as its login record names it: 50 for TDS 5.0 (CT-Library), 42 for
// TDS 4.2 (DB-Library). A session whose client named none is taken as 4.2. To a 5.0 client sp_datatype_info lists
// sysname's row under the name "varchar" and varchar's under "sysname", as the server that client's driver is
// written for does (the driver exchanges them back).
DBSERVER_EXPORT void setLoginProtocol(Session& session, int version);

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

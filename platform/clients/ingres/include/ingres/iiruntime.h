/* The OpenIngres embedded-SQL runtime stand-in: the requests the OpenIngres drivers make, over dbserver's ingres
 * dialect.
 *
 * Every request fills the SQL communication area (IISQLCA) of its session: the one registered with ingrt_init
 * when the session was connected (before a session exists, the area registered last on the calling thread).
 * A request has failed when sqlcode is negative; 100 ends a cursor's rows; 700 says a procedure sent a
 * message. sqlerrd[2] holds the rows a statement changed. The error and message texts are read with
 * ingrt_inquire ("ERRORTEXT", "MESSAGETEXT"). An open of a prepared statement that the runtime had to describe
 * again (the schema or the rights moved since its prepare, and its result has other columns now) sets
 * sqlwarn[0] and sqlwarn[INGRT_WARN_DESCRIPTION] to 'W': the rows come in the new columns, which ingrt_describe
 * gives. A select loop or a repeated select whose rows come in other columns than a prepared statement of the
 * same text was described with (the current statement, when ingrt_set_names named one of that text; else any)
 * warns the same way: ingrt_prepare of the statement again gives the columns of the rows.
 *
 * Sessions: ingrt_session_id names the session the next ingrt_connect opens (1 to 63); each thread has its own
 * current session, which ingrt_set_session (request 11) chooses. A session is one logon of the server: a
 * target "server::database", "server" or "database"; the server is a service name (ZV_DBSERVER_SERVICES) or a
 * data folder, and a database named with a server must be one of that server's owners.
 *
 * Statements and cursors are named; two entry sets serve the two client flavours: the first sets the current
 * cursor and statement names (ingrt_set_names) before the cursor requests, the second ("_named") names the
 * cursor and its two repeated-query ids in each request. A cursor's query is a prepared statement's name,
 * optionally followed by "for readonly".
 *
 * Descriptor areas (IISQLDA) carry values by the server's type codes (3 DATE, 5 MONEY, 10 DECIMAL as packed
 * decimal, 20 CHAR, 21 VARCHAR and 24 BYTE VARYING with a 2-byte length, 22 LONG VARCHAR, 23 BYTE,
 * 25 LONG BYTE, 30 INTEGER, 31 FLOAT, 46 a data handler); a negative type is nullable with an indicator.
 * A data handler entry's sqllen names the long type (22 or 25) and its data is an IIDATAHANDLER whose handler the
 * runtime calls while it fetches (the handler reads the value with ingrt_lo_get) or sends (it writes the value
 * with ingrt_lo_put).
 *
 * Threads: the runtime's tables are guarded by its own lock; one session must not be used by two threads at
 * once. Fault injection: every request calls dbserver's hit() with its entry name. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INGRT_EXPORT __attribute__((visibility("default")))

/* The sqlwarn entry an open sets when the statement's result columns are no longer those it was described with. */
#define INGRT_WARN_DESCRIPTION 3

typedef struct IISQLCA {
    char sqlcaid[8];   /* "SQLCA   " */
    int32_t sqlcabc;   /* 136 */
    int32_t sqlcode;
    struct {
        int16_t sqlerrml;
        char sqlerrmc[70];
    } sqlerrm;
    char sqlerrp[8];
    int32_t sqlerrd[6];
    char sqlwarn[8];
    char sqlext[8];
} IISQLCA;

typedef struct IISQLVAR {
    int16_t sqltype;
    int16_t sqllen;
    char* sqldata;
    int16_t* sqlind;
    struct {
        int16_t sqlnamel;
        char sqlnamec[34];
    } sqlname;
} IISQLVAR;

typedef struct IISQLDA {
    char sqldaid[8];   /* "SQLDA   " */
    int32_t sqldabc;
    int16_t sqln;      /* entries allocated */
    int16_t sqld;      /* entries used */
    IISQLVAR sqlvar[1];
} IISQLDA;

typedef struct IIDATAHANDLER {
    void* arg;
    int (*handler)(void* arg);
} IIDATAHANDLER;

enum {
    INGRT_DATE = 3, INGRT_MONEY = 5, INGRT_DECIMAL = 10, INGRT_CHAR = 20, INGRT_VARCHAR = 21, INGRT_LVCH = 22,
    INGRT_BYTE = 23, INGRT_VBYTE = 24, INGRT_LBYTE = 25, INGRT_INT = 30, INGRT_FLOAT = 31, INGRT_HANDLER = 46,
};
enum { INGRT_NOT_FOUND = 100, INGRT_MESSAGE = 700, INGRT_CURSOR_NOT_OPEN = -30120 };
enum { INGRT_SET_SESSION = 11, INGRT_ROLLBACK = 2, INGRT_COMMIT = 3 };

/* Session and transaction requests. */
INGRT_EXPORT void ingrt_init(IISQLCA* sqlca);
INGRT_EXPORT void ingrt_session_id(int id);
INGRT_EXPORT void ingrt_user(const char* user);
INGRT_EXPORT void ingrt_password(const char* password);
INGRT_EXPORT void ingrt_connect(const char* target, const char* options);
INGRT_EXPORT void ingrt_set_session(int request, int id);
INGRT_EXPORT void ingrt_disconnect(void);
INGRT_EXPORT void ingrt_transact(int request);
/* Interrupts the statement running on session `id`, from any thread (no communication area is written; with
 * nothing running nothing changes): the request running fails with the server's "interrupted" error. */
INGRT_EXPORT void ingrt_break(int id);
/* The break is over: one made on session `id` before now stops nothing after. From the first call of this on,
 * the session holds a break until the next one, so a break made after a request of the caller's began, before
 * its statement reached the server, still stops that statement; such a caller breaks only while a request of
 * its runs and ends the break after each request a break reached. From any thread. */
INGRT_EXPORT void ingrt_break_reset(int id);
/* The current session's limit for each statement from now on, in seconds (0: none): a request that runs past it
 * fails with the server's time-out error. */
INGRT_EXPORT void ingrt_timeout(int seconds);
INGRT_EXPORT void ingrt_exec_immediate(const char* text);
INGRT_EXPORT void ingrt_inquire(const char* item, char* buffer, int size);

/* Statements. ingrt_prepare sets da->sqld to the result's column count and describes the columns when the
 * area has room for them. */
INGRT_EXPORT void ingrt_prepare(const char* statement, const char* text, IISQLDA* da);
INGRT_EXPORT void ingrt_describe(const char* statement, IISQLDA* da);
INGRT_EXPORT void ingrt_execute(const char* statement, IISQLDA* input);

/* Cursors, first flavour: on the current names. */
INGRT_EXPORT void ingrt_set_names(const char* cursor, const char* statement);
INGRT_EXPORT void ingrt_open(const char* query, IISQLDA* input);
INGRT_EXPORT void ingrt_fetch(IISQLDA* output);
INGRT_EXPORT void ingrt_close(void);
/* Cursors, second flavour: named in each request. */
INGRT_EXPORT void ingrt_open_named(const char* cursor, int32_t id1, int32_t id2, const char* query, IISQLDA* input);
INGRT_EXPORT void ingrt_fetch_named(const char* cursor, int32_t id1, int32_t id2, IISQLDA* output);
INGRT_EXPORT void ingrt_close_named(const char* cursor, int32_t id1, int32_t id2);

/* Select loops: the rows of a query read one by one; ingrt_loop_next returns 1 with a row, 0 at the end. */
INGRT_EXPORT void ingrt_loop_start(const char* text, IISQLDA* input);
INGRT_EXPORT int ingrt_loop_next(IISQLDA* output);
INGRT_EXPORT void ingrt_flush(void);

/* Repeated queries: ingrt_repeat_exec returns 0 when the server does not know the query yet (define it with
 * its text, "?" marking the values, then execute again); a select then reads its rows as a loop. */
INGRT_EXPORT int ingrt_repeat_exec(const char* name, int32_t id1, int32_t id2, IISQLDA* input);
INGRT_EXPORT void ingrt_repeat_define(const char* name, int32_t id1, int32_t id2, const char* text);

/* Database procedures. ingrt_proc names the procedure of a request (0 create, 1 drop: its text follows with
 * ingrt_write_text and runs at ingrt_sync; 2 execute: its parameters follow with ingrt_proc_param). Executing,
 * ingrt_proc_next runs the procedure's statements up to its next message (returns 1, sqlcode 700, the text for
 * "MESSAGETEXT") or its end (returns 0; sqlcode 0 or the failure). ingrt_proc_result then reads the return value
 * ("iiret", an integer) or a by-reference parameter by name into an entry.
 *
 * A procedure's text: CREATE PROCEDURE name [(p [=] type [WITH NULL | NOT NULL], ...)] AS BEGIN statement; ...
 * END. A statement is MESSAGE 'text' (or :p), RETURN [expression], p = expression (an assignment of a
 * parameter), or any other statement of the server with :p naming parameters. */
INGRT_EXPORT void ingrt_proc(int request, const char* name);
INGRT_EXPORT void ingrt_write_text(const char* text);
INGRT_EXPORT void ingrt_sync(void);
INGRT_EXPORT void ingrt_proc_param(const char* name, int byReference, const IISQLVAR* value);
INGRT_EXPORT int ingrt_proc_next(void);
INGRT_EXPORT void ingrt_proc_result(const char* name, IISQLVAR* out);

/* Long values, inside a data handler. ingrt_lo_get copies up to max bytes of the value being fetched from
 * where the last call stopped, sets *got and sets *ended when the value has no more. */
INGRT_EXPORT void ingrt_lo_get(char* buffer, int32_t max, int32_t* got, int32_t* ended);
INGRT_EXPORT void ingrt_lo_get_end(void);
INGRT_EXPORT void ingrt_lo_put(const char* data, int32_t length);
INGRT_EXPORT void ingrt_lo_put_end(void);

#ifdef __cplusplus
}
#endif

/* The PROGRESS SQL client: contexts, server and database connects, prepared statements with cursors, descriptor
   areas and messages. The client's entries are known by ordinal; prosql_entry() gives the entry of an ordinal
   and each entry also has a name here.

   One context per server connection; each thread has its own current context, and every call other than the
   server connect works in it (threads may share a context: their calls take turns in it). A call reports its
   outcome through the status block the same thread registered just before it (ordinal 6): SQLCODE 0 success,
   100 no (more) data, negative an error; the messages of a failed call are read one by one (by the same
   thread) with ordinal 27 and end in the message number in parentheses.

   Option strings: server connect "-SV -N protocol -S service -H host [-Q|-Q2] [-esqlnopad] ...";
   database connect "-db [path]name -U user [-P password] [-N protocol -S service -H host] [-ld logical]
   [-d dmy]": the name is the text after the last "/" or "\" of the -db word. Words are separated by blanks.

   Descriptor areas: the caller allocates; each entry names its type (1 CHARACTER, 3 DECIMAL, 4 INTEGER,
   6 RECID, -2 LOGICAL, -1 DATE), length and data buffer. Data forms: CHARACTER text with a terminator (cut to
   the length, the indicator then holds the full length), DECIMAL text, INTEGER and RECID 32-bit, LOGICAL one
   byte 0 or 1, DATE text "m/d/y" (day first with -d dmy; the year as stored, not padded). */
#ifndef PROSQL_PROSQL_H
#define PROSQL_PROSQL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROSQL_API __attribute__((visibility("default")))

enum {
    PRO_CHARACTER = 1,
    PRO_DECIMAL = 3,
    PRO_INTEGER = 4,
    PRO_RECID = 6,
    PRO_LOGICAL = -2,
    PRO_DATE = -1,
};

typedef struct prosql_var {
    void* data;
    int32_t* indicator; /* -1 NULL, 0 value, > 0 the full length of a cut CHARACTER value */
    int32_t length;
    int16_t type;
    int16_t scale;
    int16_t precision;
    int16_t nullable;
    char name[36];
} prosql_var;

typedef struct prosql_da {
    int16_t count;      /* entries in use */
    int16_t allocated;  /* entries allocated */
    prosql_var** var;
} prosql_da;

typedef struct prosql_context prosql_context;
typedef struct prosql_stmt prosql_stmt;

/* 6 */ PROSQL_API int32_t prosql_register_status(int32_t* sqlcode, char* sqlstate);
/* 7 */ PROSQL_API int32_t prosql_commit(void);
/* 8 */ PROSQL_API int32_t prosql_db_connect(const char* options);
/* 11 */ PROSQL_API int32_t prosql_db_disconnect(const char* name);
/* 14 */ PROSQL_API int32_t prosql_close(prosql_stmt* stmt, int32_t mode); /* 1 drop, 2 close the cursor */
/* 15 */ PROSQL_API int32_t prosql_open(prosql_stmt* stmt, prosql_da* params);
/* 16 */ PROSQL_API int32_t prosql_fetch(prosql_stmt* stmt, prosql_da* columns);
/* 17 */ PROSQL_API int32_t prosql_describe_columns(prosql_stmt* stmt, prosql_da* columns);
/* 18 */ PROSQL_API int32_t prosql_describe_params(prosql_stmt* stmt, prosql_da* params);
/* 19 */ PROSQL_API int32_t prosql_cursor_name(prosql_stmt* stmt, char* name); /* 33 bytes */
/* 20 */ PROSQL_API int32_t prosql_prepare(prosql_stmt** stmt, const char* text, int32_t reserved);
/* 21 */ PROSQL_API int32_t prosql_column_count(prosql_stmt* stmt, int32_t* count);
/* 27 */ PROSQL_API const char* prosql_next_message(void);
/* 28 */ PROSQL_API int32_t prosql_server_connect(int32_t a, int32_t b, const char* options, int32_t c);
/* 29 */ PROSQL_API int32_t prosql_server_close(int32_t mode);
/* 31 */ PROSQL_API int32_t prosql_rollback(void);
/* Options: 1001 (accepted, no effect); PROSQL_OPTION_TIMEOUT: the longest each statement of the current context
   may run from now on, in seconds (0: no limit); one that runs past it fails with message 1481. */
#define PROSQL_OPTION_TIMEOUT 1002
/* 34 */ PROSQL_API int32_t prosql_set_option(int32_t option, int32_t value);
/* 36 */ PROSQL_API int32_t prosql_fetch_absolute(prosql_stmt* stmt, int32_t orientation, prosql_da* position,
                                                  prosql_da* columns);
/* 37 */ PROSQL_API prosql_context* prosql_get_context(void);
/* 38 */ PROSQL_API int32_t prosql_set_context(prosql_context* context);
/* 39: breaks off the statement running in the context, from any thread; it fails with message 1480. No status
   block is written; -1 when the context is not known, else 0 (with nothing running nothing changes). */
PROSQL_API int32_t prosql_cancel(prosql_context* context);
/* 40: the cancel is over: one made in the context before now stops nothing after. From the first call of this
   on, the context holds a cancel until the next one, so one made after a call of the caller's began, before its
   statement reached the server, still stops that statement; such a caller cancels only while a call of its runs
   and ends the cancel after each call one reached. From any thread; -1 when the context is not known, else 0. */
PROSQL_API int32_t prosql_cancel_reset(prosql_context* context);

/* The entry of an ordinal (cast to its type), or null. */
PROSQL_API void* prosql_entry(int ordinal);

#ifdef __cplusplus
}
#endif

#endif

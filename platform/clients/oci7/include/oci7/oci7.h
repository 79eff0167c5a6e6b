/* The Oracle Call Interface 7 entries the Oracle 7 driver calls, served by the embedded database server.
 *
 * The Oracle 7 client works on two caller-owned records: a cursor data area per statement and a login data area
 * per connection. Both are 76-byte records of the layout below; the client writes the return code, the rows
 * processed, the warning flags and the ROWID parts of the last row processed, and keeps its own state behind a
 * 32-bit handle in the private bytes. Entries are reached by ordinal through `oci7_entries`, a table indexed by
 * the ordinal (an unused ordinal holds a null pointer). Every entry returns the return code it stored (0 for
 * success).
 *
 * The description number of a cursor data area lets a caller that keeps a description of a query's select list
 * (ordinal 11) know without a call whether it still holds: the client compares the select list after each parse of
 * a query and each execution of one with what it found the time before, and moves the number when the two differ
 * (a column of another name, type, size, precision, scale or nullability, one more or one less), as a statement
 * compiled again after its table changed gets. It starts at 0 when the cursor is opened; only its changes mean
 * anything.
 *
 * Non-blocking mode (ordinal 24 on the login data area, 23 switches back): while the server is still executing a
 * call, the call returns 3123 at once and the caller repeats it; in blocking mode the client waits. The server's
 * fault plan (dbserver::Fault) applies under the names of the Oracle 8 client entries that each call uses
 * ("OCIStmtExecute" for execute, "OCIStmtFetch" for fetch, ...), so tests drive both modes from the server side.
 */
#ifndef OCI7_OCI7_H
#define OCI7_OCI7_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OCI7_EXPORT __attribute__((visibility("default")))

/* A cursor data area, and the login data area of the same layout. */
typedef struct Oci7Area {
    int16_t v2ReturnCode;     /*  0: the return code as a signed number (negative on error) */
    uint16_t functionType;    /*  2: the kind of the statement parsed (Oracle 8 statement type) */
    uint32_t rowsProcessed;   /*  4: rows processed by the statement so far */
    uint16_t parseOffset;     /*  8: where a parse error was found */
    uint8_t functionCode;     /* 10: the ordinal of the last call */
    uint8_t reserved1;        /* 11 */
    uint16_t returnCode;      /* 12: 0 success, 1403 no data, 1406 truncated, 3123 would block, else an error */
    uint8_t warningFlags;     /* 14: OCI7_WARN_* */
    uint8_t reserved2;        /* 15 */
    uint32_t rowidBlock;      /* 16: ROWID of the last row processed: block number */
    uint16_t rowidRow;        /* 20: row number in the block */
    uint16_t rowidFile;       /* 22: file number */
    uint32_t handle;          /* 24: the client's own state (0 while closed or logged off) */
    uint32_t describeNumber;  /* 28: moves each time a parse or an execution finds the select list other than the
                                 one it found last (see below) */
    uint8_t reserved3[44];    /* 32 */
} Oci7Area;

#ifdef __cplusplus
static_assert(sizeof(Oci7Area) == 76, "a cursor data area is 76 bytes");
#endif

#define OCI7_WARN_ANY 0x01          /* some warning is set */
#define OCI7_WARN_TRUNCATED 0x02    /* a value was truncated */
#define OCI7_WARN_COMPILATION 0x20  /* a stored procedure was created with compilation errors */

#define OCI7_NO_DATA 1403
#define OCI7_TRUNCATED 1406
#define OCI7_STILL_EXECUTING 3123

/* The ordinals and the types of their entries. Texts with a length of -1 end with a zero byte. */
typedef int (*Oci7BindByName)(Oci7Area* cursor, const char* name, int nameLength, void* buffer, int32_t bufferLength,
                              int type, int scale, int16_t* indicator, const char* format, int formatLength,
                              int formatType, uint16_t* lengths, uint16_t* codes, uint32_t maxCount,
                              uint32_t* count);                                                          /* 1 */
typedef int (*Oci7Break)(Oci7Area* login);                                                               /* 4 */
typedef int (*Oci7Close)(Oci7Area* cursor);                                                              /* 6 */
typedef int (*Oci7AutoCommitOff)(Oci7Area* login);                                                       /* 7 */
typedef int (*Oci7Commit)(Oci7Area* login);                                                              /* 8 */
typedef int (*Oci7AutoCommitOn)(Oci7Area* login);                                                        /* 9 */
typedef int (*Oci7Define)(Oci7Area* cursor, int position, void* buffer, int32_t bufferLength, int type, int scale,
                          int16_t* indicator, const char* format, int formatLength, int formatType,
                          uint16_t* lengths, uint16_t* codes);                                           /* 10 */
typedef int (*Oci7Describe)(Oci7Area* cursor, int position, int32_t* size, int16_t* type, char* name,
                            int32_t* nameLength, int32_t* displaySize, int16_t* precision, int16_t* scale,
                            int16_t* nullable);                                                          /* 11 */
/* Describes a stored procedure's or function's arguments into arrays of *count entries (in: their capacity;
 * out: the arguments described, a function's result first). Names take 31 bytes each (zero-ended). */
typedef int (*Oci7DescribeProcedure)(Oci7Area* login, const char* name, int nameLength, uint32_t* count,
                                     uint16_t* overload, uint16_t* position, uint16_t* level, char* names,
                                     uint16_t* nameLengths, uint16_t* types, uint8_t* defaults, uint8_t* modes,
                                     uint32_t* sizes, int16_t* precisions, int16_t* scales,
                                     uint8_t* radixes);                                                  /* 12 */
/* The message of a return code, zero-ended in size bytes; returns its length. */
typedef int (*Oci7ErrorMessage)(Oci7Area* login, int code, char* buffer, int size);                      /* 13 */
typedef int (*Oci7Execute)(Oci7Area* cursor);                                                            /* 15 */
typedef int (*Oci7ExecuteFetch)(Oci7Area* cursor, uint32_t rows, int cancel, int exact);                 /* 16 */
typedef int (*Oci7ExecuteN)(Oci7Area* cursor, uint32_t iterations, uint32_t rowOffset);                  /* 17 */
typedef int (*Oci7Fetch)(Oci7Area* cursor, uint32_t rows);                                               /* 18 */
/* A piece of a LONG or LONG RAW column of the row fetched last, from a byte offset. */
typedef int (*Oci7FetchLong)(Oci7Area* cursor, int position, void* buffer, int32_t bufferLength, int type,
                             uint32_t* returned, int32_t offset);                                        /* 20 */
/* Logon with "user/password@service" (the service may carry ",packet size"). */
typedef int (*Oci7Logon)(Oci7Area* login, const char* connect, int length);                             /* 21, 33 */
typedef int (*Oci7Logoff)(Oci7Area* login);                                                              /* 22 */
typedef int (*Oci7Blocking)(Oci7Area* login);                                                            /* 23 */
typedef int (*Oci7NonBlocking)(Oci7Area* login);                                                         /* 24 */
typedef int (*Oci7Open)(Oci7Area* cursor, Oci7Area* login);                                              /* 26 */
/* Parses a statement; with defer 1 the server sees it at execute. */
typedef int (*Oci7Parse)(Oci7Area* cursor, const char* text, int32_t length, int defer, int language);  /* 28 */
typedef int (*Oci7Rollback)(Oci7Area* login);                                                            /* 29 */
typedef int (*Oci7ThreadInit)(int mode);                                                                 /* 41 */

/* The longest each execute and fetch of the login's cursors may run from now on, in seconds (0: no limit); a call
 * that runs past it fails with 3156. */
typedef int (*Oci7CallTimeout)(Oci7Area* login, uint32_t seconds);                                       /* 42 */
/* The break is over: a break (4) holds from the moment it is sent, for the call it was sent in even before that
 * call reaches the server, until this reset; the caller breaks only while a call of its runs and resets after
 * each call a break reached, so none outlives its call. */
typedef int (*Oci7BreakReset)(Oci7Area* login);                                                          /* 43 */
#define OCI7_ORDINALS 44
typedef void (*Oci7Entry)(void);
OCI7_EXPORT extern const Oci7Entry oci7_entries[OCI7_ORDINALS];

#ifdef __cplusplus
}
#endif

#endif

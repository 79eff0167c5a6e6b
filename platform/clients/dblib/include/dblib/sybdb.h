/* DB-Library as the SQL Server driver calls it: the client's version text, login records, links (DBPROCESS),
 * the command buffer and its execution, results and rows with their column data, remote procedure calls with
 * return status, the commit service for two-phase commit, and the process-wide error and message handlers.
 *
 * This stand-in is a face over the Open Client stand-in (platform/clients/ctlib): a link is one CT-Library
 * connection and each batch one command; values are handed out in the client's binary forms (DBINT, DBDATETIME,
 * DBMONEY, DBNUMERIC ...), which have the same layouts as CT-Library's. The handlers are process-wide, as in the
 * real library: a caller that installs them for a while must put the previous ones back. A link belongs to one
 * thread at a time. Client error numbers are in the 10000 range. */
#ifndef ZV_DBLIB_SYBDB_H
#define ZV_DBLIB_SYBDB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DBLIB_EXPORT __attribute__((visibility("default")))

/* The same type as ODBC's RETCODE, so that both headers can be included together. */
typedef signed short RETCODE;
typedef int32_t DBINT;
typedef int16_t DBSMALLINT;
typedef uint8_t DBTINYINT;
typedef uint8_t BYTE;
typedef int DBBOOL;
typedef char DBCHAR;
typedef struct dbprocess DBPROCESS;
typedef struct loginrec LOGINREC;

#define SUCCEED 1
#define FAIL 0
#define NO_MORE_RESULTS 2
#define NO_MORE_ROWS (-2)
#define REG_ROW (-1)
#define BUF_FULL (-3)
#define INT_CANCEL 2
#define INT_CONTINUE 1

/* Server types. */
#define SYBIMAGE 34
#define SYBTEXT 35
#define SYBVARBINARY 37
#define SYBVARCHAR 39
#define SYBBINARY 45
#define SYBCHAR 47
#define SYBINT1 48
#define SYBBIT 50
#define SYBINT2 52
#define SYBINT4 56
#define SYBDATETIME4 58
#define SYBREAL 59
#define SYBMONEY 60
#define SYBDATETIME 61
#define SYBFLT8 62
#define SYBDECIMAL 106
#define SYBNUMERIC 108
#define SYBMONEY4 122

/* Client error numbers. */
#define SQLEMEM 10000
#define SQLEPWD 10003
#define SQLECONN 10004
#define SQLESMSG 10007
#define SQLECNOR 10013
#define SQLETIME 10024
#define SQLEVERS 10032

/* Login record fields (dbsetlname). */
#define DBSETHOST 1
#define DBSETUSER 2
#define DBSETPWD 3
#define DBSETAPP 5
#define DBSETLANG 7
#define DBSETSECURE 8
#define DBSETVERSION 9
#define DBSETPACKET 10
#define DBVER60 2

/* Options (dbsetopt). */
#define DBROWCOUNT 3
#define DBTEXTSIZE 5
#define DBTEXTLIMIT 7

/* RPC parameter status. */
#define DBRPCRETURN 1

/* The client's binary forms. */
typedef struct { DBINT dtdays; uint32_t dttime; } DBDATETIME;       /* days since 1900, 1/300 s since midnight */
typedef struct { uint16_t numdays; uint16_t nummins; } DBDATETIM4;  /* days since 1900 (unsigned), minutes */
typedef struct { DBINT mnyhigh; uint32_t mnylow; } DBMONEY;         /* ten-thousandths, 64-bit in two halves */
typedef struct { DBINT mny4; } DBMONEY4;
typedef struct { BYTE precision; BYTE scale; BYTE array[33]; } DBNUMERIC; /* array[0] sign, then base 256 */

/* A result column's description. */
#define MAXCOLNAMELEN 30
typedef struct {
    DBINT SizeOfStruct;
    char Name[MAXCOLNAMELEN + 1];
    char ActualName[MAXCOLNAMELEN + 1];
    char TableName[MAXCOLNAMELEN + 1];
    DBSMALLINT Type;
    DBINT UserType;
    DBINT MaxLength;
    BYTE Precision;
    BYTE Scale;
    DBBOOL VarLength;
    BYTE Null;
    BYTE CaseSensitive;
    BYTE Updatable; /* 0 read-only, 1 writable, 2 unknown */
    DBBOOL Identity;
} DBCOL;

typedef int (*EHANDLEFUNC)(DBPROCESS* dbproc, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr);
typedef int (*MHANDLEFUNC)(DBPROCESS* dbproc, DBINT msgno, int msgstate, int severity, char* msgtext,
                           char* srvname, char* procname, unsigned short line);

/* The client library. dbinit returns its version text ("DB-Library version 6.50.252"), null on failure. */
DBLIB_EXPORT const char* dbinit(void);
DBLIB_EXPORT void dbexit(void);
DBLIB_EXPORT EHANDLEFUNC dberrhandle(EHANDLEFUNC handler);
DBLIB_EXPORT MHANDLEFUNC dbmsghandle(MHANDLEFUNC handler);
DBLIB_EXPORT RETCODE dbsetlogintime(int seconds);
DBLIB_EXPORT RETCODE dbsettime(int seconds);

/* Login records. */
DBLIB_EXPORT LOGINREC* dblogin(void);
DBLIB_EXPORT void dbfreelogin(LOGINREC* login);
DBLIB_EXPORT RETCODE dbsetlname(LOGINREC* login, const char* value, int which);
DBLIB_EXPORT RETCODE dbsetlversion(LOGINREC* login, BYTE version);
DBLIB_EXPORT RETCODE dbsetlpacket(LOGINREC* login, int bytes);
#define DBSETLHOST(l, v) dbsetlname((l), (v), DBSETHOST)
#define DBSETLUSER(l, v) dbsetlname((l), (v), DBSETUSER)
#define DBSETLPWD(l, v) dbsetlname((l), (v), DBSETPWD)
#define DBSETLAPP(l, v) dbsetlname((l), (v), DBSETAPP)
#define DBSETLNATLANG(l, v) dbsetlname((l), (v), DBSETLANG)
#define DBSETLSECURE(l) dbsetlname((l), 0, DBSETSECURE)
#define DBSETLVERSION(l, v) dbsetlversion((l), (v))
#define DBSETLPACKET(l, v) dbsetlpacket((l), (v))

/* Links. */
DBLIB_EXPORT DBPROCESS* dbopen(LOGINREC* login, const char* server);
DBLIB_EXPORT void dbclose(DBPROCESS* dbproc);
DBLIB_EXPORT DBBOOL dbdead(DBPROCESS* dbproc);
DBLIB_EXPORT RETCODE dbuse(DBPROCESS* dbproc, const char* database);
DBLIB_EXPORT const char* dbname(DBPROCESS* dbproc);
DBLIB_EXPORT const char* dbchange(DBPROCESS* dbproc);
DBLIB_EXPORT int dbgetpacket(DBPROCESS* dbproc);
DBLIB_EXPORT void dbsetuserdata(DBPROCESS* dbproc, void* data);
DBLIB_EXPORT void* dbgetuserdata(DBPROCESS* dbproc);
DBLIB_EXPORT RETCODE dbsetopt(DBPROCESS* dbproc, int option, const char* value, int extra);

/* Batches and results. */
DBLIB_EXPORT RETCODE dbcmd(DBPROCESS* dbproc, const char* text);
DBLIB_EXPORT RETCODE dbsqlexec(DBPROCESS* dbproc);
DBLIB_EXPORT RETCODE dbsqlsend(DBPROCESS* dbproc);
DBLIB_EXPORT DBBOOL dbdataready(DBPROCESS* dbproc);
DBLIB_EXPORT RETCODE dbsqlok(DBPROCESS* dbproc);
DBLIB_EXPORT RETCODE dbresults(DBPROCESS* dbproc);
DBLIB_EXPORT int dbnextrow(DBPROCESS* dbproc);
DBLIB_EXPORT RETCODE dbcancel(DBPROCESS* dbproc);
/* Breaks off the command running on the process, from any thread (the thread running it gets the server's
 * "cancelled" message and its results end); with none running it changes nothing. */
DBLIB_EXPORT RETCODE dbattention(DBPROCESS* dbproc);
/* The attention is over: one sent before now stops nothing after. From the first call of this on, the process
 * holds an attention until the next one, so one sent after a call of the caller's began, before its command
 * reached the server, still stops that command; such a caller sends an attention only while a call of its runs
 * and ends it after each call an attention reached. */
DBLIB_EXPORT RETCODE dbattention_reset(DBPROCESS* dbproc);
DBLIB_EXPORT RETCODE dbcanquery(DBPROCESS* dbproc);
DBLIB_EXPORT DBINT dbcount(DBPROCESS* dbproc);
DBLIB_EXPORT int dbnumcols(DBPROCESS* dbproc);
DBLIB_EXPORT RETCODE dbcolinfo(DBPROCESS* dbproc, int kind, DBINT column, DBINT computeid, DBCOL* out);
#define CI_REGULAR 1
DBLIB_EXPORT int dbcoltype(DBPROCESS* dbproc, int column);
DBLIB_EXPORT const char* dbcolname(DBPROCESS* dbproc, int column);
DBLIB_EXPORT BYTE* dbdata(DBPROCESS* dbproc, int column);
DBLIB_EXPORT DBINT dbdatlen(DBPROCESS* dbproc, int column);
/* Converts between server types (numbers and money to character text, and the reverse); -1 on failure, else
 * the length written. */
DBLIB_EXPORT DBINT dbconvert(DBPROCESS* dbproc, int srctype, const BYTE* src, DBINT srclen, int desttype,
                             BYTE* dest, DBINT destlen);

/* Remote procedure calls. A parameter given with DBRPCRETURN is an output parameter: once dbresults has read
 * past the procedure's result sets, dbnumrets counts the output parameters that came back and dbretname,
 * dbrettype, dbretlen and dbretdata (numbered from 1) give each one's name, type, length and bytes in its own
 * binary form (dbretdata is NULL for a NULL value); dbretstatus gives the return status. */
DBLIB_EXPORT RETCODE dbrpcinit(DBPROCESS* dbproc, const char* name, DBSMALLINT options);
DBLIB_EXPORT RETCODE dbrpcparam(DBPROCESS* dbproc, const char* name, BYTE status, int type, DBINT maxlen,
                                DBINT datalen, const BYTE* value);
DBLIB_EXPORT RETCODE dbrpcsend(DBPROCESS* dbproc);
DBLIB_EXPORT DBBOOL dbhasretstat(DBPROCESS* dbproc);
DBLIB_EXPORT DBINT dbretstatus(DBPROCESS* dbproc);
DBLIB_EXPORT int dbnumrets(DBPROCESS* dbproc);
DBLIB_EXPORT BYTE* dbretdata(DBPROCESS* dbproc, int n);
DBLIB_EXPORT DBINT dbretlen(DBPROCESS* dbproc, int n);
DBLIB_EXPORT int dbrettype(DBPROCESS* dbproc, int n);
DBLIB_EXPORT char* dbretname(DBPROCESS* dbproc, int n);

/* Scrollable cursors. A cursor over a SELECT of one table is keyset-driven: its keys are the rows' identities,
 * read at open, and each fetch reads the rows of its keys again (a row deleted since is reported missing); a
 * SELECT of several tables is a read-only snapshot. The client buffer holds `nrows` rows; dbcursorbind with
 * NOBIND gives, per column, an array of `nrows` value addresses and one of lengths, which each fetch fills. */
typedef struct dbcursor_s DBCURSOR;
typedef struct {
    DBINT SizeOfStruct;   /* 28 */
    uint32_t TotCols;
    uint32_t TotRows;
    uint32_t CurRow;      /* keyset row of buffer row 1, 0 before the first fetch */
    uint32_t TotRowsFetched;
    uint32_t Type;        /* CU_ flags */
    uint32_t Status;
} DBCURSORINFO;
#define CUR_READONLY 1
#define CUR_LOCKCC 2
#define CUR_OPTCC 3
#define CUR_OPTCCVAL 4
#define CUR_KEYSET (-1)
#define CU_KEYSET 0x2
#define CU_INSENSITIVE 0x8
#define CU_READONLY 0x40
#define FETCH_FIRST 1
#define FETCH_NEXT 2
#define FETCH_PREV 3
#define FETCH_RANDOM 4
#define FETCH_RELATIVE 5
#define FETCH_LAST 6
#define FTC_EMPTY 0x00
#define FTC_SUCCEED 0x01
#define FTC_MISSING 0x02
#define FTC_ENDOFKEYSET 0x04
#define FTC_ENDOFRESULTS 0x08
#define CRS_UPDATE 1
#define CRS_DELETE 2
#define CRS_INSERT 3
#define CRS_REFRESH 4
#define CRS_LOCKCC 5
#define NOBIND 0
DBLIB_EXPORT DBCURSOR* dbcursoropen(DBPROCESS* dbproc, const char* stmt, int scrollopt, int concuropt,
                                    unsigned nrows, DBINT* pstatus);
DBLIB_EXPORT RETCODE dbcursorinfoex(DBCURSOR* cursor, DBCURSORINFO* info);
DBLIB_EXPORT RETCODE dbcursorcolinfo(DBCURSOR* cursor, int column, DBCOL* col);
DBLIB_EXPORT RETCODE dbcursorbind(DBCURSOR* cursor, int column, int vartype, DBINT varlen, DBINT* poutlen,
                                  BYTE* pvaraddr);
/* Fills the client buffer with the rows from keyset row `rownum` (FETCH_RANDOM) or as the fetch type says. */
DBLIB_EXPORT RETCODE dbcursorfetchex(DBCURSOR* cursor, int fetchtype, DBINT rownum, DBINT nfetchrows, DBINT reserved);
/* A change of buffer row `bufno` (from 1): `values` is the SET clause or a whole UPDATE statement (its WHERE
 * CURRENT OF, if any, is replaced by the row's key), for an insert the column list and VALUES; a refresh with
 * bufno 0 reads every buffer row again. */
DBLIB_EXPORT RETCODE dbcursor(DBCURSOR* cursor, int optype, int bufno, const char* table, const char* values);
DBLIB_EXPORT void dbcursorclose(DBCURSOR* cursor);

/* The commit service: a distributed transaction with a number of sites, each given back once its part is done.
 * Transactions live in the process; a link of the service holds no server session. */
DBLIB_EXPORT DBPROCESS* open_commit(LOGINREC* login, const char* server);
DBLIB_EXPORT void close_commit(DBPROCESS* connect);
DBLIB_EXPORT DBINT start_xact(DBPROCESS* connect, const char* application, const char* xactname, int sites);
DBLIB_EXPORT void build_xact_string(const char* xactname, const char* service, DBINT id, char* out);
DBLIB_EXPORT RETCODE commit_xact(DBPROCESS* connect, DBINT id);
DBLIB_EXPORT RETCODE abort_xact(DBPROCESS* connect, DBINT id);
DBLIB_EXPORT RETCODE remove_xact(DBPROCESS* connect, DBINT id, int sites);
/* For tests: the sites still held by a distributed transaction (-1 when it is unknown) and its state
 * (0 open, 1 committed, 2 aborted). */
DBLIB_EXPORT int zv_xact_sites(DBINT id);
DBLIB_EXPORT int zv_xact_state(DBINT id);

#ifdef __cplusplus
}
#endif

#endif

/* The Open Client stand-in: the CT-Library and CS-Library functions the Sybase driver calls, over the embedded
 * database server (platform/dbserver, dialect "sybase").
 *
 * A context holds the message callbacks; a connection is one server session, named by a service (a name of the
 * services file or an absolute data folder); a command carries a language batch, an RPC or a dynamic statement,
 * runs it at ct_send and hands its results out in CT-Library's order:
 *   a statement without rows        CS_CMD_SUCCEED, CS_CMD_DONE
 *   a query                         CS_ROW_RESULT (ct_fetch until CS_END_DATA), CS_CMD_DONE
 *   a failing statement             the server message callback, CS_CMD_FAIL
 *   a procedure call (EXEC or RPC)  a CS_ROW_RESULT per result set, CS_PARAM_RESULT (one row of the OUTPUT
 *                                   parameters the call asked back, CS_RETURN) when there are any, CS_STATUS_RESULT
 *                                   (one CS_INT row: the return status), CS_CMD_DONE
 *   dynamic describe input          CS_DESCRIBE_RESULT
 * and then CS_END_RESULTS. A batch of several statements (separated by ";") gives each its own results.
 * Server messages (a failure, PRINT, RAISERROR: number, severity, state, text and the procedure that sent them)
 * reach the server message callback in the order the server sent them among the results: at ct_send when no
 * result comes before them, else as ct_results passes them. PRINT and RAISERROR of severity 10 or less end with
 * CS_CMD_SUCCEED; a RAISERROR above 10 gives CS_CMD_FAIL, and the batch goes on; a procedure that raised one ends
 * with CS_CMD_FAIL in place of CS_CMD_DONE. After cs_diag(CS_INIT) CS-Library's own messages (cs_convert: 20
 * overflow, 24 no value of the target's kind, 36 truncated) are kept for cs_diag (CS_STATUS, CS_GET, CS_CLEAR) rather
 * than called back. SET ROWCOUNT and SET TEXTSIZE hold on the connection's session (the server cuts rows, and
 * TEXT and IMAGE values).
 * ct_bind with a count of n binds an array: each ct_fetch then reads up to n rows (row i at buffer + i * maxlength,
 * its length and indicator at copied[i] and indicator[i]) and says how many in rows_read; every bound column takes
 * the same count, and ct_get_data reads from the last row fetched.
 * Every call that reaches the server reports its name to the server's fault plan and call log.
 *
 * Types are the client's fixed-width ones (CS_INT is 32 bits on every platform). */
#ifndef ZV_CTLIB_CTPUBLIC_H
#define ZV_CTLIB_CTPUBLIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CTLIB_EXPORT __attribute__((visibility("default")))

typedef int32_t CS_INT;
typedef uint32_t CS_UINT;
typedef int32_t CS_RETCODE;
typedef int32_t CS_BOOL;
typedef int16_t CS_SMALLINT;
typedef uint8_t CS_TINYINT;
typedef uint8_t CS_BIT;
typedef uint8_t CS_BYTE;
typedef char CS_CHAR;
typedef float CS_REAL;
typedef double CS_FLOAT;
typedef void CS_VOID;

typedef struct cs_context CS_CONTEXT;
typedef struct cs_connection CS_CONNECTION;
typedef struct cs_command CS_COMMAND;
typedef struct zv_cs_locale CS_LOCALE;

/* Return codes. */
#define CS_SUCCEED 1
#define CS_FAIL 0
#define CS_MEM_ERROR (-1)
#define CS_PENDING (-2)
#define CS_QUIET (-3)
#define CS_BUSY (-4)
#define CS_INTERRUPT (-5)
#define CS_CANCELED (-202)
#define CS_ROW_FAIL (-203)
#define CS_END_DATA (-204)
#define CS_END_RESULTS (-205)
#define CS_END_ITEM (-206)
#define CS_NOMSG (-207)
#define CS_TIMED_OUT (-208)

/* Versions. */
#define CS_VERSION_100 112
#define CS_VERSION_110 1100

/* Actions. */
#define CS_GET 33
#define CS_SET 34
#define CS_CLEAR 35
#define CS_INIT 36
#define CS_STATUS 37
#define CS_SUPPORTED 39
#define CS_UNUSED (-99999)
#define CS_NULLTERM (-9)
#define CS_NO_LIMIT (-9999)
#define CS_WILDCARD (-99999)

/* Callbacks. */
#define CS_COMPLETION_CB 1
#define CT_SEND 39
#define CS_SERVERMSG_CB 2
#define CS_CLIENTMSG_CB 3
#define CS_CLIENTMSG_TYPE 4700

/* Context, connection and command properties. */
#define CS_USERNAME 9100
#define CS_PASSWORD 9101
#define CS_APPNAME 9102
#define CS_HOSTNAME 9103
#define CS_PACKETSIZE 9107
#define CS_USERDATA 9108
#define CS_NETIO 9110
#define CS_TEXTLIMIT 9112
#define CS_IFILE 9115
#define CS_LOGIN_TIMEOUT 9116
#define CS_TIMEOUT 9117
#define CS_LOC_PROP 9125
#define CS_TDS_VERSION 9126
#define CS_SEC_ENCRYPTION 9135
#define CS_MAX_CONNECT 9142
#define CS_CON_STATUS 9143
#define CS_VER_STRING 9144
#define CS_NOAPI_CHK 9148
#define CS_SYNC_IO 8111
#define CS_ASYNC_IO 8112
#define CS_DEFER_IO 8113
/* Protocol versions of the login record (CS_TDS_VERSION, set before ct_connect): DB-Library speaks 4.2. */
#define CS_TDS_42 42
#define CS_TDS_50 50
/* Connection status bits. */
#define CS_CONSTAT_CONNECTED 1
#define CS_CONSTAT_DEAD 2

/* Locale. */
#define CS_SYB_LANG 8
#define CS_SYB_CHARSET 9
#define CS_SYB_LANG_CHARSET 11
#define CS_DT_CONVFMT 7345
#define CS_DATES_LONG 9

/* Exit and close options. */
#define CS_FORCE_EXIT 300
#define CS_FORCE_CLOSE 301

/* Commands. */
#define CS_LANG_CMD 148
#define CS_RPC_CMD 149
#define CS_CURSOR_DECLARE 700
#define CS_CURSOR_OPEN 701
#define CS_CURSOR_ROWS 703
#define CS_CURSOR_CLOSE 706
#define CS_CURSOR_DEALLOC 707
#define CS_DEALLOC 711
#define CS_PREPARE 717
#define CS_EXECUTE 718
#define CS_DESCRIBE_INPUT 720
#define CS_DESCRIBE_OUTPUT 721
#define CS_READ_ONLY 2
#define CS_RECOMPILE 188
#define CS_NO_RECOMPILE 189

/* Results. */
#define CS_ROW_RESULT 4040
#define CS_CURSOR_RESULT 4041
#define CS_PARAM_RESULT 4042
#define CS_STATUS_RESULT 4043
#define CS_MSG_RESULT 4044
#define CS_COMPUTE_RESULT 4045
#define CS_CMD_DONE 4046
#define CS_CMD_SUCCEED 4047
#define CS_CMD_FAIL 4048
#define CS_DESCRIBE_RESULT 4051
#define CS_ROW_COUNT 800
#define CS_NUMDATA 803
#define CS_CMD_NUMBER 801

/* Cancel. */
#define CS_CANCEL_CURRENT 6000
#define CS_CANCEL_ALL 6001
#define CS_CANCEL_ATTN 6002

/* Parameter status. */
#define CS_INPUTVALUE 256
#define CS_UPDATABLE 512
#define CS_RETURN 1024

/* Column status bits. */
#define CS_CANBENULL 0x20
#define CS_IDENTITY 0x8000
#define CS_TIMESTAMP 0x2000

/* Formats. */
#define CS_FMT_UNUSED 0
#define CS_FMT_NULLTERM 1
#define CS_FMT_PADBLANK 2
#define CS_FMT_PADNULL 4

/* Datatypes. */
#define CS_CHAR_TYPE 0
#define CS_BINARY_TYPE 1
#define CS_LONGCHAR_TYPE 2
#define CS_LONGBINARY_TYPE 3
#define CS_TEXT_TYPE 4
#define CS_IMAGE_TYPE 5
#define CS_TINYINT_TYPE 6
#define CS_SMALLINT_TYPE 7
#define CS_INT_TYPE 8
#define CS_REAL_TYPE 9
#define CS_FLOAT_TYPE 10
#define CS_BIT_TYPE 11
#define CS_DATETIME_TYPE 12
#define CS_DATETIME4_TYPE 13
#define CS_MONEY_TYPE 14
#define CS_MONEY4_TYPE 15
#define CS_NUMERIC_TYPE 16
#define CS_DECIMAL_TYPE 17
#define CS_VARCHAR_TYPE 18
#define CS_VARBINARY_TYPE 19

#define CS_MAX_NAME 132
#define CS_MAX_MSG 1024
#define CS_MAX_PREC 77
#define CS_MAX_NUMLEN 33
#define CS_SQLSTATE_SIZE 8

typedef struct {
    CS_CHAR name[CS_MAX_NAME];
    CS_INT namelen;
    CS_INT datatype;
    CS_INT format;
    CS_INT maxlength;
    CS_INT scale;
    CS_INT precision;
    CS_INT status;
    CS_INT count;
    CS_INT usertype;
    CS_LOCALE* locale;
} CS_DATAFMT;

typedef struct {
    CS_INT severity;
    CS_INT msgnumber;
    CS_CHAR msgstring[CS_MAX_MSG];
    CS_INT msgstringlen;
    CS_INT osnumber;
    CS_CHAR osstring[CS_MAX_MSG];
    CS_INT osstringlen;
    CS_INT status;
    CS_BYTE sqlstate[CS_SQLSTATE_SIZE];
    CS_INT sqlstatelen;
} CS_CLIENTMSG;

typedef struct {
    CS_INT msgnumber;
    CS_INT state;
    CS_INT severity;
    CS_CHAR text[CS_MAX_MSG];
    CS_INT textlen;
    CS_CHAR svrname[CS_MAX_NAME];
    CS_INT svrnlen;
    CS_CHAR proc[CS_MAX_NAME];
    CS_INT proclen;
    CS_INT line;
    CS_INT status;
    CS_BYTE sqlstate[CS_SQLSTATE_SIZE];
    CS_INT sqlstatelen;
} CS_SERVERMSG;

/* Days since 1900-01-01 and three-hundredths of a second since midnight. */
typedef struct {
    CS_INT dtdays;
    CS_INT dttime;
} CS_DATETIME;
/* Days since 1900-01-01 (unsigned) and minutes since midnight. */
typedef struct {
    uint16_t days;
    uint16_t minutes;
} CS_DATETIME4;
/* An amount in ten-thousandths: high 32 bits signed, low 32 bits unsigned. */
typedef struct {
    CS_INT mnyhigh;
    CS_UINT mnylow;
} CS_MONEY;
typedef struct {
    CS_INT mny4;
} CS_MONEY4;
/* array[0] is the sign (1 negative), then the magnitude in base 256, most significant byte first, in as many
 * bytes as the precision needs. */
typedef struct {
    CS_BYTE precision;
    CS_BYTE scale;
    CS_BYTE array[CS_MAX_NUMLEN];
} CS_NUMERIC;
typedef CS_NUMERIC CS_DECIMAL;

typedef struct {
    CS_INT dateyear;
    CS_INT datemonth;  /* 0-11 */
    CS_INT datedmonth; /* 1-31 */
    CS_INT datedyear;  /* 1-366 */
    CS_INT datedweek;  /* 0-6, Sunday 0 */
    CS_INT datehour;
    CS_INT dateminute;
    CS_INT datesecond;
    CS_INT datemsecond;
    CS_INT datetzone;
} CS_DATEREC;

typedef CS_RETCODE (*CS_CLIENTMSG_FUNC)(CS_CONTEXT*, CS_CONNECTION*, CS_CLIENTMSG*);
typedef CS_RETCODE (*CS_SERVERMSG_FUNC)(CS_CONTEXT*, CS_CONNECTION*, CS_SERVERMSG*);
typedef CS_RETCODE (*CS_COMPLETION_FUNC)(CS_CONNECTION*, CS_COMMAND*, CS_INT function, CS_RETCODE status);

/* CS-Library. */
CTLIB_EXPORT CS_RETCODE cs_ctx_alloc(CS_INT version, CS_CONTEXT** context);
CTLIB_EXPORT CS_RETCODE cs_ctx_drop(CS_CONTEXT* context);
CTLIB_EXPORT CS_RETCODE cs_config(CS_CONTEXT* context, CS_INT action, CS_INT property, CS_VOID* buffer,
                                  CS_INT buflen, CS_INT* outlen);
CTLIB_EXPORT CS_RETCODE cs_loc_alloc(CS_CONTEXT* context, CS_LOCALE** locale);
CTLIB_EXPORT CS_RETCODE cs_loc_drop(CS_CONTEXT* context, CS_LOCALE* locale);
CTLIB_EXPORT CS_RETCODE cs_locale(CS_CONTEXT* context, CS_INT action, CS_LOCALE* locale, CS_INT type,
                                  CS_CHAR* buffer, CS_INT buflen, CS_INT* outlen);
CTLIB_EXPORT CS_RETCODE cs_dt_info(CS_CONTEXT* context, CS_INT action, CS_LOCALE* locale, CS_INT type,
                                   CS_INT item, CS_VOID* buffer, CS_INT buflen, CS_INT* outlen);
CTLIB_EXPORT CS_RETCODE cs_convert(CS_CONTEXT* context, CS_DATAFMT* srcfmt, CS_VOID* srcdata, CS_DATAFMT* destfmt,
                                   CS_VOID* destdata, CS_INT* outlen);
CTLIB_EXPORT CS_RETCODE cs_dt_crack(CS_CONTEXT* context, CS_INT datetype, CS_VOID* dateval, CS_DATEREC* daterec);
CTLIB_EXPORT CS_RETCODE cs_diag(CS_CONTEXT* context, CS_INT operation, CS_INT type, CS_INT index,
                                CS_VOID* buffer);

/* CT-Library. */
CTLIB_EXPORT CS_RETCODE ct_init(CS_CONTEXT* context, CS_INT version);
CTLIB_EXPORT CS_RETCODE ct_exit(CS_CONTEXT* context, CS_INT option);
CTLIB_EXPORT CS_RETCODE ct_callback(CS_CONTEXT* context, CS_CONNECTION* connection, CS_INT action, CS_INT type,
                                    CS_VOID* func);
CTLIB_EXPORT CS_RETCODE ct_config(CS_CONTEXT* context, CS_INT action, CS_INT property, CS_VOID* buffer,
                                  CS_INT buflen, CS_INT* outlen);
CTLIB_EXPORT CS_RETCODE ct_con_alloc(CS_CONTEXT* context, CS_CONNECTION** connection);
CTLIB_EXPORT CS_RETCODE ct_con_drop(CS_CONNECTION* connection);
CTLIB_EXPORT CS_RETCODE ct_con_props(CS_CONNECTION* connection, CS_INT action, CS_INT property, CS_VOID* buffer,
                                     CS_INT buflen, CS_INT* outlen);
CTLIB_EXPORT CS_RETCODE ct_connect(CS_CONNECTION* connection, CS_CHAR* server, CS_INT namelen);
CTLIB_EXPORT CS_RETCODE ct_close(CS_CONNECTION* connection, CS_INT option);
CTLIB_EXPORT CS_RETCODE ct_cmd_alloc(CS_CONNECTION* connection, CS_COMMAND** command);
CTLIB_EXPORT CS_RETCODE ct_cmd_drop(CS_COMMAND* command);
CTLIB_EXPORT CS_RETCODE ct_cmd_props(CS_COMMAND* command, CS_INT action, CS_INT property, CS_VOID* buffer,
                                     CS_INT buflen, CS_INT* outlen);
CTLIB_EXPORT CS_RETCODE ct_command(CS_COMMAND* command, CS_INT type, CS_CHAR* buffer, CS_INT buflen, CS_INT option);
CTLIB_EXPORT CS_RETCODE ct_dynamic(CS_COMMAND* command, CS_INT type, CS_CHAR* id, CS_INT idlen, CS_CHAR* buffer,
                                   CS_INT buflen);
CTLIB_EXPORT CS_RETCODE ct_cursor(CS_COMMAND* command, CS_INT type, CS_CHAR* name, CS_INT namelen, CS_CHAR* text,
                                  CS_INT textlen, CS_INT option);
CTLIB_EXPORT CS_RETCODE ct_param(CS_COMMAND* command, CS_DATAFMT* datafmt, CS_VOID* data, CS_INT datalen,
                                 CS_SMALLINT indicator);
CTLIB_EXPORT CS_RETCODE ct_send(CS_COMMAND* command);
CTLIB_EXPORT CS_RETCODE ct_results(CS_COMMAND* command, CS_INT* result_type);
CTLIB_EXPORT CS_RETCODE ct_res_info(CS_COMMAND* command, CS_INT type, CS_VOID* buffer, CS_INT buflen,
                                    CS_INT* outlen);
CTLIB_EXPORT CS_RETCODE ct_describe(CS_COMMAND* command, CS_INT item, CS_DATAFMT* datafmt);
CTLIB_EXPORT CS_RETCODE ct_bind(CS_COMMAND* command, CS_INT item, CS_DATAFMT* datafmt, CS_VOID* buffer,
                                CS_INT* copied, CS_SMALLINT* indicator);
CTLIB_EXPORT CS_RETCODE ct_fetch(CS_COMMAND* command, CS_INT type, CS_INT offset, CS_INT option, CS_INT* rows_read);
CTLIB_EXPORT CS_RETCODE ct_get_data(CS_COMMAND* command, CS_INT item, CS_VOID* buffer, CS_INT buflen,
                                    CS_INT* outlen);
// The I/O descriptor of a column read with ct_get_data (ct_data_info CS_GET, after the column's first
// ct_get_data call): a NULL value has no text pointer (textptrlen 0); total_txtlen is the value's whole length.
typedef struct {
    CS_INT datatype;
    CS_INT total_txtlen;
    CS_INT textptrlen;
} CS_IODESC;
CTLIB_EXPORT CS_RETCODE ct_data_info(CS_COMMAND* command, CS_INT action, CS_INT colnum, CS_IODESC* iodesc);
CTLIB_EXPORT CS_RETCODE ct_cancel(CS_CONNECTION* connection, CS_COMMAND* command, CS_INT type);
/* The attention is over: one sent with CS_CANCEL_ATTN before now stops nothing after. From the first call of this
 * on, the connection holds an attention until the next one, so an attention sent after a call of the caller's
 * began, before its command reached the server, still stops that command; such a caller sends an attention only
 * while a call of its runs and ends it after each call an attention reached. */
CTLIB_EXPORT CS_RETCODE ct_cancel_reset(CS_CONNECTION* connection);
CTLIB_EXPORT CS_RETCODE ct_poll(CS_CONTEXT* context, CS_CONNECTION* connection, CS_INT milliseconds,
                                CS_CONNECTION** compconn, CS_COMMAND** compcmd, CS_INT* compid, CS_INT* compstatus);

#ifdef __cplusplus
}
#endif

#endif

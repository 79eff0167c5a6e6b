/* The Oracle Call Interface 8 functions the Oracle 8 driver calls, served by the embedded database server.
 *
 * Handles are opaque; a child handle belongs to the handle it was allocated from and is freed with it. Every
 * call that reaches the server applies the server's fault plan under its own name ("OCIStmtExecute", ...),
 * so tests can make the n-th call fail or answer "still executing". In blocking mode (the default) a server
 * that is still executing is waited for; with the server handle's non-blocking attribute set, the call
 * returns OCI_STILL_EXECUTING and is repeated by the caller. Errors are kept on the error handle given to the
 * call and read back with OCIErrorGet. Numbers (handle types, attributes, data types, modes, return codes) are
 * those the driver uses.
 */
#ifndef OCI8_OCI_H
#define OCI8_OCI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OCI8_EXPORT __attribute__((visibility("default")))

typedef unsigned char ub1;
typedef signed char sb1;
typedef unsigned short ub2;
typedef short sb2;
typedef unsigned int ub4;
typedef int sb4;
typedef int sword;
typedef unsigned char OraText;
typedef void dvoid;

typedef struct OCIEnv OCIEnv;
typedef struct OCIError OCIError;
typedef struct OCISvcCtx OCISvcCtx;
typedef struct OCIStmt OCIStmt;
typedef struct OCIBind OCIBind;
typedef struct OCIDefine OCIDefine;
typedef struct OCIDescribe OCIDescribe;
typedef struct OCIServer OCIServer;
typedef struct OCISession OCISession;
typedef struct OCITrans OCITrans;
typedef struct OCIParam OCIParam;
typedef struct OCISnapshot OCISnapshot;
typedef struct OCILobLocator OCILobLocator;

/* Return codes. */
#define OCI_SUCCESS 0
#define OCI_SUCCESS_WITH_INFO 1
#define OCI_NEED_DATA 99
#define OCI_NO_DATA 100
#define OCI_ERROR -1
#define OCI_INVALID_HANDLE -2
#define OCI_STILL_EXECUTING -3123
#define OCI_CONTINUE -24200

/* Handle types. */
#define OCI_HTYPE_ENV 1
#define OCI_HTYPE_ERROR 2
#define OCI_HTYPE_SVCCTX 3
#define OCI_HTYPE_STMT 4
#define OCI_HTYPE_BIND 5
#define OCI_HTYPE_DEFINE 6
#define OCI_HTYPE_DESCRIBE 7
#define OCI_HTYPE_SERVER 8
#define OCI_HTYPE_SESSION 9
#define OCI_HTYPE_TRANS 10

/* Descriptor types. */
#define OCI_DTYPE_LOB 50
#define OCI_DTYPE_PARAM 53
#define OCI_DTYPE_ROWID 54
#define OCI_DTYPE_FILE 56

/* Attributes (their meaning depends on the handle). */
#define OCI_ATTR_DATA_SIZE 1       /* parameter: ub2 column width */
#define OCI_ATTR_DATA_TYPE 2       /* parameter: ub2 Oracle type */
#define OCI_ATTR_NONBLOCKING_MODE 3 /* server: ub1 (set with a 4-byte value) */
#define OCI_ATTR_NAME 4            /* parameter: OraText* and ub4 length */
#define OCI_ATTR_PRECISION 5       /* parameter: sb2 */
#define OCI_ATTR_SCALE 6           /* parameter: sb1 */
#define OCI_ATTR_SERVER 6          /* service context: OCIServer* */
#define OCI_ATTR_IS_NULL 7         /* parameter: ub1 */
#define OCI_ATTR_SESSION 7         /* service context: OCISession* */
#define OCI_ATTR_TRANS 8           /* service context: OCITrans* */
#define OCI_ATTR_ROW_COUNT 9       /* statement: ub4 rows processed */
#define OCI_ATTR_PARAM_COUNT 18    /* statement: ub4 columns described */
#define OCI_ATTR_USERNAME 22       /* session: text */
#define OCI_ATTR_PASSWORD 23       /* session: text */
#define OCI_ATTR_STMT_TYPE 24      /* statement: ub2 */
#define OCI_ATTR_LOBEMPTY 45       /* LOB locator: makes it an empty large object, bound to fill a column */
#define OCI_ATTR_DML_ROW_OFFSET 74 /* error: ub4 iteration of an array execute that failed */
#define OCI_ATTR_NUM_COLS 102      /* described table: ub2 number of columns */
#define OCI_ATTR_LIST_COLUMNS 103  /* described table: OCIParam* list of its columns */
#define OCI_ATTR_LIST_ARGUMENTS 108 /* described procedure or function: OCIParam* list of its arguments */
#define OCI_ATTR_NUM_PARAMS 121    /* described procedure or function: ub2 number of arguments */
#define OCI_ATTR_PTYPE 123         /* described object: ub1 kind (OCI_PTYPE_...) */
#define OCI_ATTR_PARAM 124         /* describe handle: OCIParam* of the object */
#define OCI_ATTR_IOMODE 213        /* argument: ub1 OCI_TYPEPARAM_IN, _OUT or _INOUT */
#define OCI_ATTR_RADIX 214         /* argument: ub1 */
/* service context: the longest each execute or fetch may run, in milliseconds (0: no limit); past it the call
   fails with ORA-03156 */
#define OCI_ATTR_CALL_TIMEOUT 531

/* Argument modes. */
#define OCI_TYPEPARAM_IN 0
#define OCI_TYPEPARAM_OUT 1
#define OCI_TYPEPARAM_INOUT 2

/* Kinds of described objects, and how OCIDescribeAny names one. */
#define OCI_PTYPE_UNK 0
#define OCI_PTYPE_TABLE 1
#define OCI_PTYPE_VIEW 2
#define OCI_PTYPE_PROC 3
#define OCI_PTYPE_FUNC 4
#define OCI_PTYPE_PKG 5
#define OCI_OTYPE_NAME 1

/* Statement types. */
#define OCI_STMT_SELECT 1
#define OCI_STMT_UPDATE 2
#define OCI_STMT_DELETE 3
#define OCI_STMT_INSERT 4
#define OCI_STMT_CREATE 5
#define OCI_STMT_DROP 6
#define OCI_STMT_ALTER 7
#define OCI_STMT_BEGIN 8
#define OCI_STMT_DECLARE 9

/* External data types. */
#define SQLT_CHR 1    /* character, length in the length array */
#define SQLT_NUM 2    /* Oracle NUMBER, up to 22 bytes */
#define SQLT_INT 3    /* signed integer of 1, 2, 4 or 8 bytes */
#define SQLT_FLT 4    /* float of 4 or 8 bytes */
#define SQLT_STR 5    /* zero-terminated text */
#define SQLT_VNU 6    /* NUMBER with a leading length byte, 22 bytes */
#define SQLT_LNG 8    /* LONG */
#define SQLT_RID 11   /* ROWID as text */
#define SQLT_DAT 12   /* 7-byte DATE */
#define SQLT_BIN 23   /* RAW */
#define SQLT_LBI 24   /* LONG RAW */
#define SQLT_UIN 68   /* unsigned integer */
#define SQLT_AFC 96   /* CHAR */
#define SQLT_CUR 102  /* cursor variable (described argument type) */
#define SQLT_RSET 116 /* result set: bound as an OCIStmt* that receives the opened cursor */
#define SQLT_CLOB 112
#define SQLT_BLOB 113
#define SQLT_BFILEE 114

/* Modes and flags. */
#define OCI_DEFAULT 0
#define OCI_THREADED 1
#define OCI_OBJECT 2
#define OCI_DESCRIBE_ONLY 16
#define OCI_COMMIT_ON_SUCCESS 32
#define OCI_CRED_RDBMS 1
#define OCI_NTV_SYNTAX 1
#define OCI_FETCH_NEXT 2
#define OCI_TRANS_NEW 1
#define OCI_TRANS_SERIALIZABLE 1024
#define OCI_DYNAMIC_FETCH 2        /* define mode: the value comes in pieces (OCIStmtSetPieceInfo) */
#define OCI_DATA_AT_EXEC 2         /* bind mode: the value is given in pieces at execute */

/* Pieces of a piecewise transfer. */
#define OCI_FIRST_PIECE 1
#define OCI_NEXT_PIECE 2
#define OCI_LAST_PIECE 3
#define OCI_PARAM_IN 1
#define OCI_PARAM_OUT 2

OCI8_EXPORT sword OCIInitialize(ub4 mode, dvoid* ctxp, dvoid* (*malocfp)(dvoid*, size_t),
                                dvoid* (*ralocfp)(dvoid*, dvoid*, size_t), void (*mfreefp)(dvoid*, dvoid*));
OCI8_EXPORT sword OCIEnvInit(OCIEnv** envp, ub4 mode, size_t xtramem_sz, dvoid** usrmempp);
OCI8_EXPORT sword OCIHandleAlloc(const dvoid* parenth, dvoid** hndlpp, ub4 type, size_t xtramem_sz,
                                 dvoid** usrmempp);
OCI8_EXPORT sword OCIHandleFree(dvoid* hndlp, ub4 type);
OCI8_EXPORT sword OCIAttrSet(dvoid* trgthndlp, ub4 trghndltyp, dvoid* attributep, ub4 size, ub4 attrtype,
                             OCIError* errhp);
OCI8_EXPORT sword OCIAttrGet(const dvoid* trgthndlp, ub4 trghndltyp, dvoid* attributep, ub4* sizep,
                             ub4 attrtype, OCIError* errhp);
OCI8_EXPORT sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len,
                                  ub4 mode);
OCI8_EXPORT sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 mode);
OCI8_EXPORT sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode);
OCI8_EXPORT sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode);
OCI8_EXPORT sword OCIServerVersion(dvoid* hndlp, OCIError* errhp, OraText* bufp, ub4 bufsz, ub1 hndltype);
OCI8_EXPORT sword OCITransStart(OCISvcCtx* svchp, OCIError* errhp, unsigned timeout, ub4 flags);
OCI8_EXPORT sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
OCI8_EXPORT sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
OCI8_EXPORT sword OCIErrorGet(dvoid* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp,
                              ub4 bufsiz, ub4 type);
OCI8_EXPORT sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len,
                                 ub4 language, ub4 mode);
OCI8_EXPORT sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                                 const OCISnapshot* snap_in, OCISnapshot* snap_out, ub4 mode);
OCI8_EXPORT sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, ub4 mode);
OCI8_EXPORT sword OCIParamGet(const dvoid* hndlp, ub4 htype, OCIError* errhp, dvoid** parmdpp, ub4 pos);
OCI8_EXPORT sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position,
                                 dvoid* valuep, sb4 value_sz, ub2 dty, dvoid* indp, ub2* rlenp, ub2* rcodep,
                                 ub4 mode);
OCI8_EXPORT sword OCIBindByName(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, const OraText* placeholder,
                                sb4 placeh_len, dvoid* valuep, sb4 value_sz, ub2 dty, dvoid* indp, ub2* alenp,
                                ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode);
OCI8_EXPORT sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, ub4 position, dvoid* valuep,
                               sb4 value_sz, ub2 dty, dvoid* indp, ub2* alenp, ub2* rcodep, ub4 maxarr_len,
                               ub4* curelep, ub4 mode);
OCI8_EXPORT sword OCIBreak(dvoid* hndlp, OCIError* errhp);
OCI8_EXPORT sword OCIReset(dvoid* hndlp, OCIError* errhp);
/* Descriptors: LOB locators (OCI_DTYPE_LOB), allocated by the caller and filled by a fetch into a CLOB or BLOB
 * define whose buffer is an array of OCILobLocator pointers. */
OCI8_EXPORT sword OCIDescriptorAlloc(const dvoid* parenth, dvoid** descpp, ub4 type, size_t xtramem_sz,
                                     dvoid** usrmempp);
OCI8_EXPORT sword OCIDescriptorFree(dvoid* descp, ub4 type);
/* A large object through its locator: length in bytes, reads from a 1-based offset (OCI_NO_DATA past the end),
 * and writes in one piece at an offset, stored in the row the locator was read from (a locator from a query of
 * several tables can be read, not written: ORA-22275). No callbacks; csid and csfrm are ignored. */
OCI8_EXPORT sword OCILobGetLength(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* lenp);
OCI8_EXPORT sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset,
                             dvoid* bufp, ub4 bufl, dvoid* ctxp, sb4 (*cbfp)(dvoid*, const dvoid*, ub4, ub1),
                             ub2 csid, ub1 csfrm);
OCI8_EXPORT sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset,
                              dvoid* bufp, ub4 buflen, ub1 piece, dvoid* ctxp,
                              sb4 (*cbfp)(dvoid*, dvoid*, ub4*, ub1*), ub2 csid, ub1 csfrm);
#define OCI_ONE_PIECE 0

/* File locators (OCI_DTYPE_FILE), filled by a fetch into a BFILE define (SQLT_BFILEE) whose buffer is an array
 * of OCILobLocator pointers: a directory object's name and a file name. The file is read with OCILobRead and
 * sized with OCILobGetLength between OCILobFileOpen (OCI_FILE_READONLY) and OCILobFileClose; reading a file that
 * is not open is ORA-22289. The server checks at the open, as the session's user, that the directory object
 * exists (ORA-22285), that the user may read it (ORA-22286), and that the name resolves, symbolic links
 * followed, to a file inside the directory (ORA-22288 for a missing file or one outside). OCILobFileExists
 * answers FALSE for a missing file and fails as the open does otherwise. */
typedef int boolean;
#define OCI_FILE_READONLY 1
OCI8_EXPORT sword OCILobFileOpen(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* filep, ub1 mode);
OCI8_EXPORT sword OCILobFileClose(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* filep);
OCI8_EXPORT sword OCILobFileIsOpen(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* filep, boolean* flag);
OCI8_EXPORT sword OCILobFileExists(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* filep, boolean* flag);
OCI8_EXPORT sword OCILobFileGetName(OCIEnv* envhp, OCIError* errhp, const OCILobLocator* filep, OraText* dir_alias,
                                    ub2* d_length, OraText* filename, ub2* f_length);

/* Piecewise transfers: OCIStmtExecute (for a bind of mode OCI_DATA_AT_EXEC) or OCIStmtFetch (for a define of mode
 * OCI_DYNAMIC_FETCH) answers OCI_NEED_DATA; OCIStmtGetPieceInfo names the bind or define and the piece wanted,
 * OCIStmtSetPieceInfo gives the buffer, and the same call is repeated. Binds end with OCI_LAST_PIECE (or
 * OCI_ONE_PIECE); a fetch ends the value when it returns something else than OCI_NEED_DATA, the last piece's
 * length in *alenp. A statement with a piecewise define fetches one row per call. */
OCI8_EXPORT sword OCIStmtGetPieceInfo(OCIStmt* stmtp, OCIError* errhp, dvoid** hndlpp, ub4* typep, ub1* in_outp,
                                      ub4* iterp, ub4* idxp, ub1* piecep);
OCI8_EXPORT sword OCIStmtSetPieceInfo(dvoid* hndlp, ub4 type, OCIError* errhp, const dvoid* bufp, ub4* alenp,
                                      ub1 piece, const dvoid* indp, ub2* rcodep);

/* Binds whose values come from callbacks. The input callback gives the value of iteration `iter` at execute, in
 * one piece or several (until it sets OCI_LAST_PIECE or leaves OCI_ONE_PIECE); the output callback gives the
 * buffer for each value a "RETURNING ... INTO :name" statement returns (index = the returned row). Both return
 * OCI_CONTINUE; anything else fails the execute with ORA-24343. */
typedef sb4 (*OCICallbackInBind)(dvoid* ictxp, OCIBind* bindp, ub4 iter, ub4 index, dvoid** bufpp, ub4* alenp,
                                 ub1* piecep, dvoid** indpp);
typedef sb4 (*OCICallbackOutBind)(dvoid* octxp, OCIBind* bindp, ub4 iter, ub4 index, dvoid** bufpp, ub4** alenpp,
                                  ub1* piecep, dvoid** indpp, ub2** rcodepp);
OCI8_EXPORT sword OCIBindDynamic(OCIBind* bindp, OCIError* errhp, dvoid* ictxp, OCICallbackInBind icbfp,
                                 dvoid* octxp, OCICallbackOutBind ocbfp);

/* Describes a table or view by name ("NAME" or "OWNER.NAME", a synonym is followed): the describe handle's
 * OCI_ATTR_PARAM gives the object, whose OCI_ATTR_LIST_COLUMNS gives the columns (OCIParamGet from 1). A
 * procedure or function ("NAME", "PACKAGE.NAME", "OWNER.NAME", "OWNER.PACKAGE.NAME") gives OCI_ATTR_PTYPE
 * OCI_PTYPE_PROC or OCI_PTYPE_FUNC, OCI_ATTR_NUM_PARAMS and OCI_ATTR_LIST_ARGUMENTS: its arguments in order
 * (OCIParamGet from 1; a function's result is the first, without a name), each with OCI_ATTR_NAME,
 * OCI_ATTR_DATA_TYPE (SQLT_CUR for a cursor variable), OCI_ATTR_IOMODE, OCI_ATTR_DATA_SIZE, OCI_ATTR_PRECISION,
 * OCI_ATTR_SCALE and OCI_ATTR_RADIX. Objects the server does not have fail with ORA-04043. */
OCI8_EXPORT sword OCIDescribeAny(OCISvcCtx* svchp, OCIError* errhp, dvoid* objptr, ub4 objnm_len, ub1 objptr_typ,
                                 ub1 info_level, ub1 objtyp, OCIDescribe* dschp);

#ifdef __cplusplus
}
#endif

#endif

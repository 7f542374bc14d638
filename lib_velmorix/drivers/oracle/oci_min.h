// The few OCI types, constants and entry-point signatures this driver uses.
// Written for the driver itself: handles are opaque, and only what the
// driver calls or passes is declared. The client library is loaded at run
// time (ocilib.h), so nothing here is linked against.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

typedef int32_t sword;
typedef int32_t sb4;
// Lengths and positions are mostly ub4, but some calls below take sb4 or ub2, so a size_t has to
// be range-checked before it is narrowed.
typedef uint32_t ub4;
typedef int16_t sb2;
typedef uint16_t ub2;
typedef uint8_t ub1;
typedef uint8_t OraText;
typedef uint64_t oraub8;

// These types stay incomplete, so the driver can hold pointers to them but never create or copy
// one. Distinct names let the compiler reject a statement passed as an error handle; that check is
// lost wherever a signature takes void*.
struct OCIEnv;
struct OCIError;
struct OCISvcCtx;
struct OCIStmt;
struct OCIDefine;
struct OCIBind;
struct OCIParam;
struct OCIDescribe;
struct OCILobLocator;
struct OCISnapshot;
struct OCICPool;
struct OCIAuthInfo;

// 7-byte Oracle date as OCI lays it out in memory (8 bytes with padding).
struct OCIDate {
  // The client library reads and writes this layout directly, so order and widths must not change.
  // The fields take 2+1+1+3 = 7 bytes, and the alignment of the year rounds the size to 8, which
  // is also the step between array elements. Values are plain: 2024-01-31 is 2024, 1, 31.
  int16_t OCIDateYYYY;
  ub1 OCIDateMM;
  ub1 OCIDateDD;
  struct {
    ub1 OCITimeHH;
    ub1 OCITimeMI;
    ub1 OCITimeSS;
  } OCIDateTime;
};

// Return codes.
constexpr sword OCI_SUCCESS = 0;
// The call has succeeded and only left a diagnostic, so a bare comparison with OCI_SUCCESS would
// treat a warning as a failure.
constexpr sword OCI_SUCCESS_WITH_INFO = 1;
constexpr sword OCI_NEED_DATA = 99;
// Ends a fetch loop, and also the reading of diagnostic records, so it is not an error in itself.
constexpr sword OCI_NO_DATA = 100;
constexpr sword OCI_ERROR = -1;
constexpr sword OCI_INVALID_HANDLE = -2;
// What a user callback returns to let the call carry on as usual; it is not a failure despite
// being negative.
constexpr sword OCI_CONTINUE = -24200;

// Handle and descriptor types.
constexpr ub4 OCI_HTYPE_ENV = 1;
constexpr ub4 OCI_HTYPE_ERROR = 2;
constexpr ub4 OCI_HTYPE_STMT = 4;
constexpr ub4 OCI_HTYPE_DEFINE = 6;
constexpr ub4 OCI_HTYPE_DESCRIBE = 7;
// LOB locators and parameters are descriptors: they go through the descriptor calls, not through
// OCIHandleAlloc and OCIHandleFree.
constexpr ub4 OCI_DTYPE_LOB = 50;
constexpr ub4 OCI_DTYPE_PARAM = 53;

// Attributes.
constexpr ub4 OCI_ATTR_DATA_SIZE = 1;
// The attribute decides what attributep must point to. Type and statement type are ub2, the row
// count is ub4, and a name comes back as a pointer with its length in sizep. A variable of the
// wrong width is overrun or only partly filled.
constexpr ub4 OCI_ATTR_DATA_TYPE = 2;
constexpr ub4 OCI_ATTR_NAME = 4;
constexpr ub4 OCI_ATTR_ROW_COUNT = 9;
constexpr ub4 OCI_ATTR_PREFETCH_ROWS = 11;
constexpr ub4 OCI_ATTR_STMT_TYPE = 24;
constexpr ub4 OCI_ATTR_CHARSET_FORM = 32;
constexpr ub4 OCI_ATTR_LIST_ARGUMENTS = 108;
constexpr ub4 OCI_ATTR_NUM_PARAMS = 121;
constexpr ub4 OCI_ATTR_PARAM = 124;
constexpr ub4 OCI_ATTR_IOMODE = 213;

// External data types.
constexpr ub2 SQLT_CHR = 1;
constexpr ub2 SQLT_INT = 3;
constexpr ub2 SQLT_FLT = 4;
// The buffer size includes the closing zero byte, so 10 single-byte characters need 11. SQLT_CHR
// has no terminator and relies on the length instead.
constexpr ub2 SQLT_STR = 5;
constexpr ub2 SQLT_LNG = 8;
constexpr ub2 SQLT_DAT = 12;
constexpr ub2 SQLT_BIN = 23;
constexpr ub2 SQLT_LBI = 24;
constexpr ub2 SQLT_AFC = 96;
constexpr ub2 SQLT_CLOB = 112;
constexpr ub2 SQLT_BLOB = 113;
// Goes with OCIDate. SQLT_DAT is a different, packed 7-byte form, so the two cannot share a
// buffer.
constexpr ub2 SQLT_ODT = 156;

// Modes and options.
constexpr ub4 OCI_DEFAULT = 0;
constexpr ub4 OCI_THREADED = 1;
// A mode for OCIStmtExecute: the commit travels with the statement, which then cannot be rolled
// back.
constexpr ub4 OCI_COMMIT_ON_SUCCESS = 32;
constexpr ub2 OCI_FETCH_NEXT = 2;
constexpr ub1 OCI_OTYPE_NAME = 1;
constexpr ub1 OCI_PTYPE_PROC = 3;
constexpr ub1 OCI_TEMP_BLOB = 1;
constexpr ub1 OCI_TEMP_CLOB = 2;
constexpr ub1 OCI_ONE_PIECE = 0;
constexpr ub4 OCI_NTV_SYNTAX = 1;
constexpr ub2 OCI_DURATION_SESSION = 10;
constexpr ub1 SQLCS_IMPLICIT = 1;
// The form passed with an NCLOB must be this one; SQLCS_IMPLICIT stands for the database character
// set.
constexpr ub1 SQLCS_NCHAR = 2;
constexpr ub2 OCI_STMT_SELECT = 1;
constexpr ub4 OCI_UCBTYPE_ENTRY = 1;
constexpr ub4 OCI_UCBTYPE_EXIT = 2;

typedef void* (*OCIMallocFn)(void* ctxp, size_t size);
typedef void* (*OCIReallocFn)(void* ctxp, void* memptr, size_t newsize);
typedef void (*OCIFreeFn)(void* ctxp, void* memptr);
// The arguments of the intercepted call arrive as a va_list, so they must be read in the order and
// with the types of that call's own signature.
typedef sword (*OCIUserCallback)(void* ctxp, void* hndlp, ub4 type, ub4 fcode, ub4 when,
                                 sword returnCode, sb4* errnop, va_list arglist);
typedef sb4 (*OCICallbackLobRead)(void* ctxp, const void* bufp, ub4 len, ub1 piece);
typedef sb4 (*OCICallbackLobWrite)(void* ctxp, void* bufp, ub4* lenp, ub1* piece);

// Entry-point signatures (one typedef per entry point the driver looks up).
typedef sword (*fnOCIEnvCreate)(OCIEnv** envp, ub4 mode, void* ctxp, OCIMallocFn m,
                                OCIReallocFn r, OCIFreeFn f, size_t xtramem, void** usrmemp);
typedef sword (*fnOCIEnvNlsCreate)(OCIEnv** envp, ub4 mode, void* ctxp, OCIMallocFn m,
                                   OCIReallocFn r, OCIFreeFn f, size_t xtramem, void** usrmemp,
                                   ub2 charset, ub2 ncharset);
// Takes no length, so the name must end in a zero byte. An unknown name gives 0, which has to be
// checked before the id is used.
typedef ub2 (*fnOCINlsCharSetNameToId)(void* envhp, const OraText* name);
typedef sword (*fnOCILogon)(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp,
                            const OraText* user, ub4 userlen, const OraText* pwd, ub4 pwdlen,
                            const OraText* db, ub4 dblen);
typedef sword (*fnOCILogon2)(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp,
                             const OraText* user, ub4 userlen, const OraText* pwd, ub4 pwdlen,
                             const OraText* db, ub4 dblen, ub4 mode);
typedef sword (*fnOCILogoff)(OCISvcCtx* svchp, OCIError* errhp);
typedef sword (*fnOCIConnectionPoolCreate)(OCIEnv* envhp, OCIError* errhp, OCICPool* poolhp,
                                           OraText** poolName, sb4* poolNameLen,
                                           const OraText* dblink, sb4 dblinkLen, ub4 connMin,
                                           ub4 connMax, ub4 connIncr, const OraText* poolUser,
                                           sb4 poolUserLen, const OraText* poolPwd,
                                           sb4 poolPwdLen, ub4 mode);
typedef sword (*fnOCIConnectionPoolDestroy)(OCICPool* poolhp, OCIError* errhp, ub4 mode);
typedef sword (*fnOCIHandleAlloc)(const void* parenth, void** hndlpp, ub4 type, size_t xtramem,
                                  void** usrmempp);
typedef sword (*fnOCIHandleFree)(void* hndlp, ub4 type);
typedef sword (*fnOCIStmtPrepare)(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt,
                                  ub4 stmt_len, ub4 language, ub4 mode);
// Positions count from 1. The library keeps the addresses and fills them at fetch time, so value,
// indicator and length buffers must outlive the fetches. An indicator of -1 marks a null.
typedef sword (*fnOCIDefineByPos)(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position,
                                  void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* rlenp,
                                  ub2* rcodep, ub4 mode);
// Values are read when the statement executes, not when it is bound, so the buffers must still be
// alive and unmoved then.
typedef sword (*fnOCIBindByPos)(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position,
                                void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* alenp,
                                ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode);
// For a query, iters may be 0 to execute without fetching; for other statements it is the number
// of times to run and must be at least 1.
typedef sword (*fnOCIStmtExecute)(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters,
                                  ub4 rowoff, const OCISnapshot* snap_in, OCISnapshot* snap_out,
                                  ub4 mode);
// The last batch can return OCI_NO_DATA and still deliver rows: asking for 100 with 30 left fills
// 30, which must be processed before stopping.
typedef sword (*fnOCIStmtFetch)(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation,
                                ub4 mode);
typedef sword (*fnOCITransCommit)(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
typedef sword (*fnOCITransRollback)(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
// Records count from 1; raise recordno until OCI_NO_DATA to collect them all.
typedef sword (*fnOCIErrorGet)(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep,
                               OraText* bufp, ub4 bufsiz, ub4 type);
typedef sword (*fnOCIParamGet)(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp,
                               ub4 pos);
typedef sword (*fnOCIAttrGet)(const void* trgthndlp, ub4 trghndltyp, void* attributep,
                              ub4* sizep, ub4 attrtype, OCIError* errhp);
typedef sword (*fnOCIAttrSet)(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size,
                              ub4 attrtype, OCIError* errhp);
typedef sword (*fnOCIDescribeAny)(OCISvcCtx* svchp, OCIError* errhp, void* objptr, ub4 objnm_len,
                                  ub1 objptr_typ, ub1 info_level, ub1 objtyp,
                                  OCIDescribe* dschp);
typedef sword (*fnOCIDescriptorFree)(void* descp, ub4 type);
typedef sword (*fnOCIDescriptorAlloc)(const void* parenth, void** descpp, ub4 type,
                                      size_t xtramem, void** usrmempp);
typedef sword (*fnOCILobGetLength)(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp,
                                   ub4* lenp);
// Offsets start at 1, not 0. For a CLOB the amount counts characters while bufl counts bytes, so
// in a multi-byte character set the two differ. On return amtp holds what was really read.
typedef sword (*fnOCILobRead)(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp,
                              ub4 offset, void* bufp, ub4 bufl, void* ctxp,
                              OCICallbackLobRead cbfp, ub2 csid, ub1 csfrm);
typedef void (*fnOCIClientVersion)(sword* major, sword* minor, sword* update, sword* patch,
                                   sword* port_update);
typedef sword (*fnOCILobCreateTemporary)(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp,
                                         ub2 csid, ub1 csfrm, ub1 lobtype, int cache,
                                         ub2 duration);
typedef sword (*fnOCILobWrite)(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp,
                               ub4 offset, void* bufp, ub4 buflen, ub1 piece, void* ctxp,
                               OCICallbackLobWrite cbfp, ub2 csid, ub1 csfrm);
typedef sword (*fnOCIUserCallbackRegister)(void* hndlp, ub4 type, void* ehndlp,
                                           OCIUserCallback callback, void* ctxp, ub4 fcode,
                                           ub4 when, void* ucbDesc);
}

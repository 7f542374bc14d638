/* skorv: the client library of the velmorix server.
 *
 * Every function is a plain C symbol. Results are 16-bit return codes (0 or
 * positive on success, negative on failure) unless noted. A handle (H_Zix)
 * comes from v40ZQ_GetZixConn and is used by one thread at a time; a work
 * area (H_File) comes from v40ZQ_Open.
 *
 * Texts returned through char** are allocated by the library and freed with
 * v40ZQ_FreeMem. Pointers from v40ZQ_GetInternalRec/Fld/FldN point into the
 * work area's record image; they stay valid until the work area is closed
 * and show the current record after every move.
 *
 * Buffers without a size argument receive at most:
 *   SKORV_SHORT_TEXT bytes  (v40ZQ_GetBuild, GetBuild2, Version, GetApiBuild,
 *                            GetApiVersion)
 *   SKORV_SERVER_TEXT bytes (v40ZQ_GetServerType, GetServerInfo)
 *   SKORV_KEYS_TEXT bytes   (v40ZQ_GetKeys, GetKeyNames, MultLock owner)
 *   30 / 128 name bytes     (v40ZQ_GetFieldDesc / GetFieldDesc2; no NUL
 *                            when the name is that long)
 * always terminated except the field-description names.
 *
 * An internal consistency failure never leaves a function as an exception:
 * it is logged and answered with SKORV_INTERNAL_FAILURE (or a null pointer,
 * 0, or -2.0 where the function returns those for a bad handle).
 */
#ifndef SKORV_H
#define SKORV_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* H_Zix;
typedef short H_File;

#define SKORV_SHORT_TEXT 32
#define SKORV_SERVER_TEXT 256
#define SKORV_KEYS_TEXT 8192
#define SKORV_LOG_TEXT 1048576
#define SKORV_INTERNAL_FAILURE (-19)

/* ---- client objects and connection ---- */
H_Zix v40ZQ_GetZixConn(short type, short prefPort);
void v40ZQ_SetAppPort(int port);
short v40ZQ_Release(H_Zix h);
short v40ZQ_Connect(H_Zix h, char* server, char* environment, char* user);
short v40ZQ_DisConnect(H_Zix h);
short v40ZQ_IsConnected(H_Zix h);
short v40ZQ_GetServerType(H_Zix h, char* buf);
short v40ZQ_GetServerInfo(H_Zix h, char* buf);
short v40ZQ_AddConfig(H_Zix h, unsigned char option, char* value);
short v40ZQ_GetSecurityLevel(H_Zix h, int* level);
short ZQ_SetAuthentication(H_Zix h, const char* user, const char* password);
short v40ZQ_GetBuild(H_Zix h, char* buf);
short v40ZQ_GetBuild2(H_Zix h, char* buf);
short v40ZQ_Version(H_Zix h, char* buf);

/* ---- library ---- */
short v40ZQ_GetApiBuild(H_Zix h, char* build);
short v40ZQ_GetApiVersion(H_Zix h, char* version);
short v40ZQ_GetApiDebug(void);
void v40ZQ_SetExitFlag(bool* flag);
short v40ZQ_FreeMem(void* p);
void v40ZQ_SetMemoryMgmtFn2(void* (*fnMalloc)(size_t), void* (*fnRealloc)(void*, size_t),
                            void (*fnFree)(void*), size_t (*fnMsize)(void*));
void v40ZQ_Shutdown(void);
extern bool* pZixAPIExitFlag;

/* ---- tables and navigation ---- */
H_File v40ZQ_Open(H_Zix h, char* table, bool readOnly, bool exclusive);
short v40ZQ_JustClose(H_Zix h, H_File w);
short v40ZQ_Close(H_Zix h, H_File w);
short v40ZQ_Clear(H_Zix h, H_File w);
short v40ZQ_Pack(H_Zix h, H_File w);
int v40ZQ_GetTotalRecs(H_Zix h, H_File w);
double v40ZQ_GetTotalRecsDbl(H_Zix h, H_File w);
short v40ZQ_First(H_Zix h, H_File w, char* record, short lock);
short v40ZQ_Last(H_Zix h, H_File w, char* record, short lock);
short v40ZQ_Skip(H_Zix h, H_File w, char* record, int count, short lock);
short v40ZQ_ChainR(H_Zix h, H_File w, char* record, int recno, short lock);
short v40ZQ_ChainRDbl(H_Zix h, H_File w, char* record, double recno, short lock);
int v40ZQ_RecNo(H_Zix h, H_File w);
double v40ZQ_RecNoDbl(H_Zix h, H_File w);
short v40ZQ_Bof(H_Zix h, H_File w);
short v40ZQ_Eof(H_Zix h, H_File w);
short v40ZQ_SetDeleted(H_Zix h, H_File w, short onOff);
short v40ZQ_DrvSetDeleted(H_Zix h, short onOff);

/* ---- records and fields ---- */
char* v40ZQ_GetInternalRec(H_Zix h, H_File w);
char* v40ZQ_GetInternalFld(H_Zix h, H_File w, const char* field);
char* v40ZQ_GetInternalFldN(H_Zix h, H_File w, short field);
short v40ZQ_SetInternalFld(H_Zix h, H_File w, const char* field, const char* value);
short v40ZQ_SetInternalFldN(H_Zix h, H_File w, short field, const char* value);
short v40ZQ_InitRecord(H_Zix h, H_File w, char* record);
short v40ZQ_GetColCount(H_Zix h, H_File w);
short v40ZQ_GetFieldDesc(H_Zix h, H_File w, short i, char* name, char* type, short* len, short* prc, short* dec);
short v40ZQ_GetFieldDesc2(H_Zix h, H_File w, short i, char* name, char* type, short* len, short* prc, short* dec);
short v40ZQ_Write(H_Zix h, H_File w, char* record);
short v40ZQ_Write2(H_Zix h, H_File w, char* record, bool insertDeleted);
short v40ZQ_UpdateR(H_Zix h, H_File w, char* record, int recno);
short v40ZQ_UpdateRDbl(H_Zix h, H_File w, char* record, double recno);
short v40ZQ_DeleteR(H_Zix h, H_File w, int recno);
short v40ZQ_DeleteRDbl(H_Zix h, H_File w, double recno);
short v40ZQ_RecallR(H_Zix h, H_File w, int recno, char* record);
short v40ZQ_RecallRDbl(H_Zix h, H_File w, double recno, char* record);
short v40ZQ_SrvMap(H_Zix h, H_File w, char* map);
short v40ZQ_GetError(H_Zix h, char* text, short length);

/* ---- keys, seek and filters (key 1 = record-number order, 2 = first index) ---- */
short v40ZQ_GetKeys(H_Zix h, H_File w, char* keys, short key);
short v40ZQ_GetKeyNames(H_Zix h, H_File w, char* keys);
short v40ZQ_SetKey(H_Zix h, H_File w, short key);
short v40ZQ_SetKeyC(H_Zix h, H_File w, const char* name);
short v40ZQ_Seek(H_Zix h, H_File w, char* record, short keys, short lock, short soft, short keyLen, short isGt);
short v40ZQ_Seek2(H_Zix h, H_File w, char* key, short len, short soft);
short v40ZQ_ChgQuery(H_Zix h, H_File w, const char* filter);
short v40ZQ_ChgQueryEx(H_Zix h, H_File w, const char* filter, short* trusted);
short v40ZQ_FilterEx(H_Zix h, H_File w, short level, const char* filter);

/* ---- locks and soft locks ---- */
short v40ZQ_Lock(H_Zix h, H_File w, int recno);
short v40ZQ_LockDbl(H_Zix h, H_File w, double recno);
short v40ZQ_UnLock(H_Zix h, H_File w, int recno);
short v40ZQ_UnLockDbl(H_Zix h, H_File w, double recno);
short v40ZQ_FLock(H_Zix h, H_File w, short exclusive);
short v40ZQ_FUnLock(H_Zix h, H_File w);
/* owner: at least SKORV_KEYS_TEXT bytes */
short v40ZQ_MultLock(H_Zix h, H_File w, const char* recnos, char* owner);
short v40ZQ_SoftLock(H_Zix h, H_File w, long long recno, int mode);
short v40ZQ_SoftFlush(H_Zix h, H_File w, long long recno, short mode, char** conflicts, char** released);
short v40ZQ_SoftFree(H_Zix h, H_File w, long long recno, char** released);
short v40ZQ_SoftList(H_Zix h, H_File w, char** recnos);

/* ---- create-table descriptor (layout fixed: little-endian, 64-bit) ---- */
typedef struct CreateFile_Str {
  short Read_Only;
  short Date_Type;
  short wDeleted;
  short wNulls;
  short Commitable;
  short Keep_Src;
  short Keep_Spool;
  char Descr;
  char pad_;
} CreateFile_Str, *pCreateFile_Str;

typedef struct Field_Desc {
  char Type;
  char pad_;
  short Len;
  short Prc;
  short Dec;
  char Name[33];
  char pad2_;
} Field_Desc, *pField_Desc;

typedef struct CreateFStruct {
  CreateFile_Str theStr;
  char Descr[50];
  short nFields;
  pField_Desc theFields;
} CreateFStruct;

typedef CreateFStruct* H_CrtStr;

/* Null for a negative count. An entry number outside 0 .. nFields - 1 is
 * ignored; a name is cut to 32 characters. */
H_CrtStr v40ZQ_GetCreateStruct(short nFields, bool wDeleted, bool wCommit);
void v40ZQ_SetCreateField(H_CrtStr d, short i, char* name, char type, short len, short prc, short dec);
/* Releases the descriptor once the server has answered, whatever the code. */
short v40ZQ_CreateFile(H_Zix h, char* table, H_CrtStr d);

/* ---- SQL, queries and prepared statements ---- */
H_File v40ZQ_Query(H_Zix h, char* select);
H_File v40ZQ_Query2(H_Zix h, char* select, char* parameters);
short v40ZQ_SqlToArr(H_Zix h, const char* query, const char* parameters, char** structure, char** rows,
                     int* rowsSize);
short v40ZQ_RowCount(H_Zix h, int* count);
short v40ZQ_Execute(H_Zix h, char* command, int length);
short v40ZQ_Execute2(H_Zix h, char* command, int count, char* parameters);
short v40ZQ_DBInsert(H_Zix h, char* table, char* fields, char* data, int size);
short v40ZQ_DBInsert2(H_Zix h, char* table, char* fields, char* data, int size, int option);
/* fields and data are rewritten with the outputs: data of 4,096 bytes */
short v40ZQ_ProcExec(H_Zix h, char* fields, char* data, short isBatch);
H_File v40ZQ_SqlPrepare(H_Zix h, char* command);
short v40ZQ_SqlBind(H_Zix h, H_File w, char* fields, char* data);
short v40ZQ_SqlFree(H_Zix h, H_File w);

/* ---- transactions ---- */
short v40ZQ_StrCmtCtl(H_Zix h);
short v40ZQ_EndCmtCtl(H_Zix h);
short v40ZQ_Commit(H_Zix h, char* description);
short v40ZQ_Rollbk(H_Zix h);

/* ---- structure, views and indexes ---- */
short v40ZQ_DeleteFile(H_Zix h, const char* table);
short v40ZQ_DeleteIndex(H_Zix h, const char* table, const char* index);
short v40ZQ_CanOpen(H_Zix h, const char* table, const char* index);
short v40ZQ_IsView(H_Zix h, const char* name);
/* list: at least SKORV_KEYS_TEXT bytes */
short v40ZQ_HasView(H_Zix h, const char* table, char* list);
short v40ZQ_ViewOne(H_Zix h, const char* view, const char* table);
short v40ZQ_ViewMulti(H_Zix h, const char* view, const char* table, const char* fields);
/* table and fields: at least SKORV_KEYS_TEXT bytes each */
short v40ZQ_ViewStruct(H_Zix h, const char* view, char* table, char* fields);
short v40ZQ_View2DB(H_Zix h, const char* view, const char* table);
short v40ZQ_ViewRename(H_Zix h, const char* oldName, const char* newName);
short v40ZQ_SPExist(H_Zix h, const char* procedure);
short v40ZQ_Refresh(H_Zix h, const char* table);
short v40ZQ_AlterFile(H_Zix h, const char* table, const char* oldStructure, const char* newStructure);
short v40ZQ_SetParam(H_Zix h, const char* name, const char* value);
short v40ZQ_Unique(H_Zix h, const char* table, const char* key);
short v40ZQ_CreateIndex(H_Zix h, H_File w, char* name, char* expression);
short v40ZQ_CreateVIndex(H_Zix h, H_File w, char* name, char* expression);

/* ---- information and administration ---- */
short v40ZQ_InternalF(H_Zix h, short op, char* text, short lenIn, short lenOut);
/* reply: replySize + 1 bytes */
short v40ZQ_Config(H_Zix h, const char* value, char* reply, short replySize);
short v40ZQ_SetThreadID(H_Zix h, int appThread);
int v40ZQ_GetSID(H_Zix h);
int v40ZQ_GetDBSID(H_Zix h, char* buf, short lenOut);
short v40ZQ_GetInfo(H_Zix h, short op, char* text, short lenIn, short lenOut);
short v40ZQ_GetInfo2(H_Zix h, short op, char* text, char** reply);
short v40ZQ_Ping(H_Zix h, unsigned short count, unsigned int* milliseconds);
short v40ZQ_GetIO(H_Zix h, char* text, short threshold);
/* message: lenOut + 1 bytes */
short v40ZQ_Checkup(H_Zix h, char* message, short lenOut);
short v40ZQ_Struct(H_Zix h, const char* table, char* data);
short v40ZQ_Drivers(H_Zix h, char** data);
/* data: 8,192 bytes */
short v40ZQ_Drivers2(H_Zix h, char* data);
/* type: at least SKORV_SERVER_TEXT bytes */
short v40ZQ_Object(H_Zix h, const char* name, bool* exists, char* type);
short v40ZQ_SqlReplay(H_Zix h, short op, char* text, short lenIn, short lenOut);

/* ---- obsolete entry points ---- */
short v40ZQ_SyncFiles(H_Zix h, short unused);
short v40ZQ_SetAutoScan(H_Zix h, unsigned short unused);
short v40ZQ_SetFields(H_Zix h, H_File w, unsigned short a, unsigned short b);
short v40ZQ_FieldCount(H_Zix h, H_File w);
void v40ZQ_InitCache(short unused);
// Client-cache command NAME or NAME=VALUE ("ALL_OPTIONS" lists them); the
// answer, when there is one, in memory freed with v40ZQ_FreeMem.
short v40ZQ_APICache(H_Zix h, const char* command, char** reply);

/* ---- administration client ---- */
H_Zix ZQ_GetManager(short prefPort);
short ZQ_ReleaseManager(H_Zix who);
short ZQ_ConnectManager(H_Zix who, char* toServer);
short ZQ_DisconnectManager(H_Zix who);
short ZQ_ManagerIsConnected(H_Zix who);
/* info: at least 786,433 bytes (a longer list answers -40) */
short ZQ_InfoManager(H_Zix who, char* info, int* cnt);
short ZQ_InfoManager2(H_Zix who, char** info, int* cnt);
short ZQ_ErrorCountManager(H_Zix who);
short ZQ_StartTraceManager(H_Zix who, char* id);
short ZQ_StartTraceManager2(H_Zix who, char* id, char* slave);
/* info: at least 4,006 bytes */
short ZQ_StopTraceManager(H_Zix who, char* id, char* info);
short ZQ_StopTraceManager2(H_Zix who, char* id, char* slave, char* info);
short ZQ_GetTraceCount(H_Zix who, char* id);
short ZQ_GetTraceCount2(H_Zix who, char* id, char* slave);
/* buffer: buffLen + 1 bytes */
short ZQ_GetTrace(H_Zix who, char* id, char* buffer, int buffLen, double* time);
short ZQ_GetTrace2(H_Zix who, char* id, char* slave, char* buffer, int buffLen, double* time);
short ZQ_KillUser(H_Zix who, char* id);
short ZQ_KillUser2(H_Zix who, char* id, char* slaveip, int slaveport);
short ZQ_SetMonitorAll(H_Zix who, unsigned char bSet);
short ZQ_GetDBServerMemory(H_Zix who, char** strRet);
/* buffer: SKORV_LOG_TEXT bytes */
short ZQ_ErrorLog(H_Zix who, char* buffer);
short ZQ_DiagLog(H_Zix who, char* buffer);
short ZQ_DiagFile(H_Zix who, char* file, char* buffer);
short ZQ_DiagMiscInfo(H_Zix who, double* appmem, double* loadavg, int* numprocs);
short ZQ_ClearLog(H_Zix who);
/* buffLen bytes, always terminated */
short ZQ_ReadIniString(H_Zix who, char* section, char* entry, char* def, char* buffer, int buffLen);
short ZQ_WriteIniString(H_Zix who, char* section, char* entry, char* val);
short ZQ_DelSection(H_Zix who, char* section, char* entry);
short ZQ_ReadIniInteger(H_Zix who, char* section, char* entry, int def, int* ret);
short ZQ_WriteIniInteger(H_Zix who, char* section, char* entry, int val);
short ZQ_GetLockInfo(H_Zix who, char* buffer, int buffLen);
short ZQ_SetConnectionEnable(H_Zix who, short state);
short ZQ_IsConnectionEnabled(H_Zix who, unsigned char* state);
short ZQ_GetZixMode(H_Zix who, short* mode);

/* ---- lock-service client (location 0: this connection's own) ---- */
#define SKORV_LOCK_OWNER_TEXT 1024   /* RMultLock holder, LockOwnerInfo */
#define SKORV_LOCK_TEXT 4096         /* LockStats, LockCommand */
#define SKORV_LOCK_REPORT_TEXT 786433 /* InspectLocks */
#define SKORV_TABLE_DEF_TEXT 32768   /* GetStruct */
H_Zix ZQ_GetLockClient(short prefPort);
short ZQ_ReleaseLockClient(H_Zix who);
short ZQ_ConnectLockClient(H_Zix who, char* toServer, short iPort, int iLockType);
short ZQ_DisconnectLockClient(H_Zix who);
short ZQ_LockClientIsConnected(H_Zix who);
short ZQ_LockClientRLock(H_Zix who, unsigned owner, int hash, const char* table, double recno, int location);
short ZQ_LockClientRUnLock(H_Zix who, unsigned owner, int hash, const char* table, double recno, int location);
short ZQ_LockClientRMultLock(H_Zix who, unsigned owner, int hash, const char* table, const char* recnos,
                             char* lockowner, int location);
short ZQ_LockClientFLock(H_Zix who, unsigned owner, int hash, const char* table, int location);
short ZQ_LockClientFUnLock(H_Zix who, unsigned owner, int hash, const char* table, int location);
short ZQ_LockClientVLock(H_Zix who, unsigned owner, const char* name, const char* env, int location);
short ZQ_LockClientVUnLock(H_Zix who, unsigned owner, const char* name, const char* env, int location);
short ZQ_LockClientISVLock(H_Zix who, const char* name, const char* env, int location);
short ZQ_LockClientSetStruct(H_Zix who, int hash, const char* name, const char* table_def_str);
short ZQ_LockClientGetStruct(H_Zix who, int hash, const char* name, char* table_def_str);
short ZQ_LockClientFreeCacheStruct(H_Zix who);
double ZQ_LockClientNextRecno(H_Zix who, unsigned owner, int hash, const char* table, int chunk, int location);
double ZQ_LockClientRecCount(H_Zix who, int hash, const char* table);
short ZQ_LockClientSetRecCount(H_Zix who, int hash, const char* table, double rec_count);
short ZQ_LockClientSetOpen(H_Zix who, unsigned owner, int hash, const char* table, unsigned char bSetExclusive,
                           int location);
short ZQ_LockClientGetOpen(H_Zix who, int hash, const char* table, char** strRet);
short ZQ_LockClientSetCache(H_Zix who, unsigned owner, int hash, const char* table, int iCacheLocation,
                            int location);
/* notifystr: ilen + 1 bytes; waits up to 5 seconds, "" when no notice came */
short ZQ_LockClientGetCache(H_Zix who, char* notifystr, int ilen);
short ZQ_LockClientSetClose(H_Zix who, unsigned owner, int hash, const char* table, int location);
short ZQ_LockClientSetOwnerInfo(H_Zix who, unsigned owner, const char* lockinfo, int location);
short ZQ_LockClientLockOwnerInfo(H_Zix who, int hash, const char* table, double recno, char* lock_info);
short ZQ_LockClientInspectLocks(H_Zix who, double hold_time, unsigned thread_id, char* lock_info);
short ZQ_LockClientSetUsersCnt(H_Zix who, int cnt);
short ZQ_LockClientGetLocation(H_Zix who, int* iLocation);
short ZQ_LockClientSetLocation(H_Zix who, int* iLocation);
short ZQ_LockClientClearLocation(H_Zix who, int iLocation);
short ZQ_LockClientSetPortOrigin(H_Zix who, int port);
short ZQ_LockClientLockStats(H_Zix who, char* lockstats, unsigned char bReset);
short ZQ_LockClientLoadLocks(H_Zix who, int iBuffer, const char* Buffer);
/* *iBuffer: the room of Buffer in, the state's length out (-40: too small) */
short ZQ_LockClientSaveLocks(H_Zix who, int* iBuffer, char* Buffer);
short ZQ_LockClientLoadNumbering(H_Zix who, int iBuffer, const char* Buffer);
short ZQ_LockClientSaveNumbering(H_Zix who, int* iTamBuff, char** buffer);
short ZQ_LockCommand(H_Zix who, short iCmd, const char* cParm, char* ret);
short ZQ_LockCommand2(H_Zix who, short iCmd, const char* cParm, char** ret);

/* ---- numbering client ---- */
H_Zix v40ZQ_GetNumberClient(short prefPort);
short v40ZQ_ReleaseNumberClient(H_Zix who);
short v40ZQ_ConnectNumberClient(H_Zix who, char* toServer, short iFromPort, char* dsnname, int iFromThread);
short v40ZQ_DisconnectNumberClient(H_Zix who);
short v40ZQ_NumberCommand(H_Zix who, short iCmd, const char* cParm, char** ret);

/* ---- blobs (memo fields by field number, counted from 1; recno 0: the
 * current record). v40ZQ_Blob_Length answers the length or a negative code.
 * A null data with a length above 0 is refused with -41. ---- */
int v40ZQ_Blob_Length(H_Zix h, H_File w, short blobId, int recno);
short v40ZQ_Blob_Read(H_Zix h, H_File w, short blobId, int recno, char* data, int length);
short v40ZQ_Blob_Write(H_Zix h, H_File w, short blobId, char* data, int length);

/* ---- audit-trail clients ---- */
H_Zix ZQ_GetAudit(short prefPort);
short ZQ_ReleaseAudit(H_Zix who);
short ZQ_ConnectAudit(H_Zix who, const char* toServer, const char* user);
short ZQ_DisconnectAudit(H_Zix who);
short ZQ_WriteAudit(H_Zix who, const char* op, const char* table, double recno, const char* field,
                    const char* oldContent, const char* userId);
short ZQ_WriteAudit2(H_Zix who, const char* op, const char* table, double recno, const char* field,
                     const char* oldContent, const char* userId, const char* newContent);
short ZQ_WriteAppLog(H_Zix who, const char* app, const char* type, int thread, const char* env,
                     const char* info);
short ZQ_WriteAuditCustom(H_Zix who, const char* fieldName, const char* fieldContent);
short ZQ_AuditUser(H_Zix who, const char* user);
short ZQ_AuditIsConnected(H_Zix who);
H_Zix ZQ_GetAuditMonitor(short prefPort);
short ZQ_ReleaseAuditMonitor(H_Zix who);
short ZQ_ConnectAuditMonitor(H_Zix who, const char* toServer, const char* user);
short ZQ_DisconnectAuditMonitor(H_Zix who);
short ZQ_AuditMonitorStats(H_Zix who, int* connections, int* queue, int* total);
/* server, db, alias: 256 bytes each; buffer: SKORV_LOG_TEXT bytes; always terminated */
short ZQ_AuditMonitorGetConfig(H_Zix who, char* server, int* port, char* db, char* alias);
short ZQ_AuditMonitorSetConfig(H_Zix who, const char* server, int port, const char* db, const char* alias);
short ZQ_AuditMonitorErrorLog(H_Zix who, char* buffer);
short ZQ_AuditMonitorClearLog(H_Zix who);

#ifdef __cplusplus
}

/* These carry their parameter types in their symbols. */
void* ZQ_Malloc(size_t size);
void ZQ_Free(void* p);
bool ClientLogEnable();
bool ClientEchoEnable();
bool ZQApiTraceEnable();
bool CacheTraceEnable();
bool ZQApiMemProfilerEnable();
short ZQ_SkorvSetLocation(H_Zix h, int& location);
#endif

#endif

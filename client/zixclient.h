// tZIXClient: the data client. Through it an application opens tables and
// sends every data request; the exported v40ZQ_ functions drive it.
//
// Connect: probe the server's build (once per server and port, through the
// administration client), socket, first packet, TLS upgrade when the server
// answers the marker, challenge answer, connect reply, then the settings the
// server's build switches (large record numbers, queued options, string
// size, message cipher).
//
// Work areas of tables live in aClientWorkAreas at slot id - 1.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "client/clientbase.h"
#include "client/workarea.h"

class tCrypto;
class tZixClientEnvCache;
class tISAMFileCache;

// Handles from here on are local work areas over the query cache.
constexpr msint16 kFirstLocalHandle = 16384;
// Rows a query work area asks for with one OP_SKIPEX.
constexpr msint kPrefetchRows = 100;

// One column of the structure request (175).
struct DBColumn {
  velmorix::tString sColName;
  velmorix::tString sTypeName;
  msboolean bIsNull = false;
  msuint uSize = 0;
  msuint uPrecision = 0;
  msbyte sDurnicType = 0;
};

// One entry of the client's own SQL-replay capture.
class tClientTrace {
 public:
  tClientTrace(const char* origin, msdouble elapsed, const char* query, const char* dbsid);
  virtual ~tClientTrace() = default;
  const char* Call() const { return call.Str(); }
  msdouble Time() const { return time; }
  const char* Query() const { return query.Str(); }
  const char* Origin() const { return origin.Str(); }

  ZIX_CLASS_ALLOC(ZIX_Mem_tClientTrace)

 private:
  velmorix::tString call;
  msdouble time;
  velmorix::tString query;
  velmorix::tString origin;
  velmorix::tString sDBSID;
};

struct Field_Desc;
struct CreateFile_Str;

struct ConfigOpt {
  msint16 op;
  velmorix::tString value;
};

class tZIXClient : public tBasicClient {
  // The in-process data client sets the connect results itself.
  friend class tFATClient;

 public:
  tZIXClient(msint16 prefPort, msboolean secure);
  ~tZIXClient() override;

  msint16 Connect(const char* server, const char* environment, const char* user, msint16 originPort,
                  msint lockType) override;

  msint AddConfig(msbyte op, const char* value);
  msint16 SendConfig(msbyte op, const char* value);
  void SetLocalError(msint16 code, const char* text);
  void SendEncryptedString(const velmorix::tString& text);
  msint RowCount() const { return iRowCount; }
  const char* LockOwner() const { return sLockOwner.Str(); }
  msint ServerBuild() const { return i_velmorix_build; }

  // ---- tables and navigation ----
  tClientWorkArea* FindWorkArea(msint16 handle, msboolean& local);
  msint16 OpenFile(const char* name, msboolean readOnly, msboolean exclusive);
  msint16 Close(msint16 h);
  msint16 JustClose(msint16 h);
  msint16 GoTop(msint16 h);
  msint16 GoBottom(msint16 h);
  msint16 GoTo(msint16 h, msrecno rrn, msboolean force);
  msint16 Skip(msint16 h, msint count);
  msrecno RecCount(msint16 h);
  msrecno RecNo(msint16 h);
  msint16 Bof(msint16 h);
  msint16 Eof(msint16 h);

  // ---- records, fields, keys, seek, filters ----
  char* GetField(msint16 h, const char* name);
  char* GetFieldN(msint16 h, msint n);
  char* GetInternalRec(msint16 h);
  msint16 SetField(msint16 h, const char* name, const char* text);
  msint16 SetFieldN(msint16 h, msint n, const char* text);
  msint16 InitRecord(msint16 h);
  msint16 GetColCount(msint16 h);
  msint16 GetFieldDesc(msint16 h, msint i, char* name, char* type, msint16* len, msint16* prc, msint16* dec,
                       msboolean wide);
  msint16 GetKeyNames(msint16 h, char* buffer, msint size);
  msint16 GetKeys(msint16 h, char* buffer, msint size, msint k);
  msint16 Write(msint16 h);
  msint16 Write2(msint16 h, msboolean insertDeleted);
  msint16 Update(msint16 h, msrecno rrn);
  msint16 DeleteR(msint16 h, msrecno rrn);
  msint16 RecallR(msint16 h, msrecno rrn);
  msint16 SetDeleOn(msint16 h, msboolean on);
  msint16 SetDeletedFilter(msboolean on);
  msint16 SetKey(msint16 h, msint order);
  msint16 SetKeyC(msint16 h, const char* name);
  msint16 Seek(msint16 h, msint16 key, msbyte lock, msbyte soft, msint16 keyLen);
  msint16 Seek2(msint16 h, const char* keyText, msint16 keyLen, msbyte soft);
  msint16 SrvMap(msint16 h, const char* map);
  msint16 SetFilter(msint16 h, const char* filter, msint16* trusted);
  msint16 SetFilterEx(msint16 h, msint16 level, const char* filter);
  msint16 Clear(msint16 h);
  msint16 Pack(msint16 h);
  msint16 GetError(char* buffer, msint16 size);

  // ---- locks and soft locks ----
  msint16 Lock(msint16 h, msrecno rrn);
  msint16 FLock(msint16 h);
  msint16 UnLock(msint16 h, msrecno rrn);
  msint16 FUnLock(msint16 h);
  msint16 MultLock(msint16 h, const char* list);
  msint16 SoftLock(msint16 h, msrecno rrn, msint mode);
  msint16 SoftFlush(msint16 h, msrecno rrn, msint iUpdModeDefault, velmorix::tString& sConflicts,
                    velmorix::tString& sRemoveLocks);
  msint16 SoftFree(msint16 h, msrecno rrn, velmorix::tString& sRemoveLocks);
  msint SoftList(msint16 h, velmorix::tString& list);
  msint16 FlushAllSoftLockNodes();
  void FreeAllSoftLockNodes();

  // ---- SQL, queries and prepared statements (zixsql.cpp) ----
  msint16 SQLExec(const char* cmd, msint cmdLen, msboolean bExtended);
  msint16 SQLExec2(const char* cmd, msint cnt, const char* parms);
  msint16 DBInsert(const char* table, const char* fieldlist, const char* data, msint size);
  msint16 DBInsert2(const char* table, const char* fieldlist, const char* data, msint size, msint option);
  msint16 Query(const char* qry, const char* parms);
  msint16 ExecQueryToArray(const char* query, const char* parms, char** pStruct, char** pBuffer, msint* iBuffSize);
  msint16 SPExec(char* ioFields, char* ioData);
  msint16 SqlPrepare(const char* qry);
  msint16 SqlBind(msint16 h, const char* ioFields, const char* ioData);
  msint16 SqlFree(msint16 h);

  // ---- information, configuration and structure (zixstruct.cpp) ----
  msint16 StrCmtCtl();
  msint16 EndCmtCtl();
  msint16 Commit();
  msint16 Rollback();
  msint16 CreateFile(const char* name, msint16 nfields, Field_Desc* fields, void* descriptor);
  msint16 DeleteFile(const char* name);
  msint16 CanOpen(const char* name, const char* index);
  msint16 RefreshFile(const char* name);
  msint16 SPExist(const char* name);
  msint GetSID();
  msint GetDBSID(char* buffer, msint16 outLen);
  msint16 GetInfo(msbyte letter, char* value, msint16 inLen, msint16 outLen, msint& result);
  msint GetInfo2(msbyte letter, const char* argument, char** text);
  msint16 Ping(msuint& value, msuint16 count);
  msint16 GetIO(char* text, msint16 threshold);
  msint16 GetDBObject(const char* name, msboolean* found, velmorix::tString& type);
  msint16 Checkup(char* text, msint16 outLen);
  msint16 GetDrivers(velmorix::tString& text);
  msint16 SetLocation(msint n);
  msint16 SetThreadIDOri(msint id);
  msint16 DeleteIndex(const char* table, const char* index);
  // Client-cache command NAME or NAME=VALUE; the answer in ZQ_Malloc memory.
  msint16 APICache(const char* command, char** answer);
  msboolean CacheEnabled() const { return bEnableClientCache; }
  tZixClientEnvCache* EnvCache() const { return pClientEnvCache; }
  msint16 SqlReplay(msbyte letter, char* value, msint16 inLen, msint16 outLen, msint& result);
  msint16 IsView(const char* name);
  msint16 ViewOne(const char* view, const char* table);
  msint16 ViewMulti(const char* view, const char* tables, const char* fields);
  msint16 ViewStruct(const char* view, velmorix::tString& first, velmorix::tString& second);
  msint16 View2DB(const char* view, const char* table);
  msint16 ViewRename(const char* oldName, const char* newName);
  msint16 GetStruct(const char* table, msuint& n, std::vector<DBColumn>& columns);
  msint16 TableHasView(const char* table, velmorix::tString& list);
  msint16 Config(const char* text, char* out, msint16 outSize);
  msint16 AlterFile(const char* table, const char* oldStructure, const char* newStructure);
  msint16 SetParam(const char* name, const char* value);
  msint16 UniqueKey(const char* table, const char* key);
  msint16 CreateIndex(msint16 h, const char* name, const char* expression);
  msint16 CreateVIndex(msint16 h, const char* name, const char* expression);
  // Internal function (42): result is the answer's length + 1.
  msint16 InternalF(msbyte letter, char* value, msint16 inLen, msint16 outLen, msint& result);
  // Appends a capture entry while the SQL replay is on; passwords in the
  // text are masked.
  void ClientSQLReplay(const char* routine, msdouble elapsed, const char* text, const char* dbconnid);
  // A formatted replay line (time 0, no session id), formatted only while
  // the SQL replay is on. The cache-hit paths test inSqlReplay before the
  // call: a variadic function is never inlined, and they run per record.
  void ReplayLine(const char* routine, msdouble elapsed, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Writes the bind parameters of a prepared statement.
  void SendParams(const char* descriptors, const char* data, msint n);
  // ---- blobs (zixblob.cpp) ----
  // The length of memo field blobId (counted from 1) of record rrn (0: the
  // current one), or a negative code; with servers that send the bytes
  // along, they are kept for the Blob_Read that follows.
  msint Blob_Length(msint16 h, msint16 blobId, msrecno rrn);
  msint16 Blob_Read(msint16 h, msint16 blobId, msrecno rrn, char* data, msint length);
  msint16 Blob_Write(msint16 h, msint16 blobId, const char* data, msint length);

  ZIX_CLASS_ALLOC(ZIX_Mem_tZIXClient)

 protected:
  // The environment's name (trimmed, upper case) and its kind, which decides
  // the private query cache of DB2.
  void SetEnvironment(const char* environment);
  // After a connect: asks the server's mode ("GET_ZIX_MODE") and, on a
  // slave, its master and mirror; takes the environment's cache and, as its
  // first holder, gives it the lock service's address (a stand-alone
  // server's own: `server` and `ownPort`).
  void AcquireEnvCache(const char* server, const char* envname, msint16 ownPort);

 private:
  // The kept blob is stale once the work area writes or closes.
  void ForgetBlob(msint16 h);

  msboolean ConnectToServer();
  msint16 SendSignatureToServer(const velmorix::tString& envText, const char* user);
  msint ReceiveFirstBuffer();
  msboolean ServerUsingEncriptedConnection();
  msint UpgradeConnectionToSSL(const velmorix::tString& envText, const char* user, const char* server);

  // Request on a work area: -2 / -24 / -13 (local) or 0 with the frame begun.
  msint16 BeginOn(msint16 op, msint16 h, tClientWorkArea*& wa, msboolean serverOnly = true);
  void WriteRecno(msrecno rrn);
  // Reads record and flags (and blobs) after a successful move; -86 when short.
  msint16 ReadMove(tClientWorkArea* wa, msboolean blobs, const char* what);
  // After a refused move: flags for -25, then the image cleared.
  msint16 ReadRefusal(tClientWorkArea* wa, msint16 code, const char* what);
  void Overlay(tClientWorkArea* wa);
  msint16 WriteRecord(msint16 h, msint insertDeleted);
  void DestroyWorkAreas();
  msint16 Prefetch(msint16 h, tClientWorkArea* wa);
  // Registers a query or statement work area read from the reply at slot id - 1.
  msint16 RegisterWorkArea(msint16 id, msint len, msboolean prepared, const char* what);
  msint16 ReadCodeWaiting(msint16& code, const char* what);
  msboolean UseQueryCache() const;
  // Loads the server cursor h into q (first reply, rows); false on failure.
  msint16 LoadQueryCache(msint16 h, tQueryCache* q);
  msint16 OpenLocalWorkArea(tQueryCache* q);
  void ReplayReply(const velmorix::tString& reply);
  msint16 LocalSkip(tClientWorkArea* wa, msint count);
  // The table cache a work area may use now: linked, and the work area
  // unfiltered with the default deleted setting.
  tISAMFileCache* CacheOf(tClientWorkArea* wa) const;
  void DropPaths(tClientWorkArea* wa, const char* reason, msboolean records);
  void ReleaseFileCache(tClientWorkArea* wa);
  // Cache commands of the internal function ('a'); true when answered here.
  msboolean InternalCacheCommand(char* value, msint16 inLen, msint16 outLen, msint& result, msint16& rc);
  msboolean StartClientCache(velmorix::tString& error, const char* dash);
  msint16 IndexRequest(msint16 op, msint16 h, const char* name, const char* expression, const char* what);
  // Marks the record count of every temporary work area stale.
  void InvalidTempRecCounts();
  // Sends a request of strings only and reads its code.
  msint16 TextRequest(msint16 op, std::initializer_list<const char*> texts, const char* what,
                      msboolean oneWhenZero = false);
  // Copies a reply text into the caller's buffer; the text's length + 1.
  static msint CopyReply(const velmorix::tString& text, char* value, msint16 outLen);

  std::vector<std::unique_ptr<tClientWorkArea>> aClientWorkAreas;
  std::vector<std::unique_ptr<tClientWorkArea>> aLocalWorkAreas;
  char velmorix_build[kShortTextMax] = {};
  msboolean isReccount = false;
  char cTempPrefix = '#';
  velmorix::tString sEnvName;
  velmorix::tString sDatabase;
  msint iRowCount = 0;
  velmorix::tString sLockOwner;
  msint iQryCacheExpires = 600, iQryCacheTimeout = 60, iIsamCacheExpires = 600, iIsamCacheTimeout = 60;
  tCrypto* cryptMeth = nullptr;
  velmorix::tString sLocalErrorStr;
  msint16 iLocalErrorCode = 0;
  msint i_velmorix_build = 0;
  msboolean bEnableClientCache = false;
  tZixClientEnvCache* pClientEnvCache = nullptr;
  std::vector<ConfigOpt> aConfigs;
  msboolean bHasBlobRead2 = false;
  msboolean inSqlReplay = false;
  std::vector<std::unique_ptr<tClientTrace>> aClientSQLReplay;
  // The kept blob: (handle, blob id, record number), its length and bytes.
  msint16 iFileLastBLob = 0;
  msint16 iIdLastBlob = 0;
  msrecno iRecnoLastBlob = 0;
  msint iLastBlobLen = 0;
  velmorix::tString sStrLastBlob;
};

// In a request method: reads the reply's return code; -86 when the frame has none.
#define READ_CODE(code, what)   \
  msint16 code = 0;             \
  commbuffer->ReadInt16(code);  \
  if (commbuffer->ReadFailed()) return CheckReply(what)

// Host application port sent at the end of every data-client first packet.
void SetAppPort(int port);
// The build of a server, probed once per (server, port); true when known.
msboolean GetTargetBuild(const char* server, msint16 port, velmorix::tString& build);

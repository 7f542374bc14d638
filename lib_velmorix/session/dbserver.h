// tDBServer: the request processor of one application connection. It holds
// the connection's message buffer, the database connection (and a second one
// for temporary tables), the open-file array (slot i holds table id i + 1),
// the session's temporary-table definitions, the settings read at connect,
// its lock engine and its record in the connection registry.
//
// One worker thread uses the object. Other threads reach it only through the
// registry (kill, cancel), holding the session lock (the object's own
// critical section).
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/stringlist.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"
#include "lib_velmorix/db/sessionservices.h"
#include "lib_velmorix/isam/genericfile.h"  // the open-file array deletes its cursors
#include "lib_velmorix/session/dbproperties.h"

using msrecno = msint64;

class tGenericFile;
class tQueryFile;
class tDATAField;
class tStatement;
class tCommBuffer;
class tDBConnection;
class tTableDefinition;
class tRecordLockEngine;
class tSingleClientAudit;
class tLockClientConnThread;
class tCrypto;
class tDbServerInstanceList;
class tSockDBServer;

// The process-wide connection registry (made on first use).
tDbServerInstanceList* GetDBServerThreads();
// Deletes the registry once no session is left (the server's Done), so that
// a server started again in the same process begins with a new one.
void FreeDBServerThreads();

// A string field of a request; a request that ends before it counts as
// short (the buffer records the missing field) and the text is empty.
void ReadRequestText(tCommBuffer& buffer, velmorix::tString& text);

class tDBServer : public tAutoArray<tGenericFile>, public tCriticalSection, public tSessionServices {
 public:
  // Takes ownership of the buffer (may be null: a socketless processor gets
  // a buffer of its own). Reads no configuration.
  explicit tDBServer(tCommBuffer* buffer);
  ~tDBServer() override;
  tDBServer(const tDBServer&) = delete;
  tDBServer& operator=(const tDBServer&) = delete;
  ZIX_CLASS_ALLOC(ZIX_Mem_tDBServer)

  virtual msboolean isFatServer() { return false; }
  // The session whose client gets pulse frames during long database calls;
  // null without a socket or with the pulse off.
  virtual tSockDBServer* PulseSession() { return nullptr; }
  virtual tCommBuffer* CommBuffer() { return commbuffer; }
  virtual msboolean HasTempTables();
  virtual void FreeTempTables();
  virtual void Terminate(msboolean bTerminate);

  // ---- shared by the request handlers ----
  // The open object of a table id, or null (id below 1, past the end, empty).
  tGenericFile* GetTable(msint16 id) override;
  // The table id for a new open: the first free slot + 1.
  msint16 GetTableId();
  // False (and -19 on the connection's error stack) inside a transaction.
  msboolean CheckTransaction(const char* routine, const char* table);
  void AddMasterTableDef(tTableDefinition* def);

  // The engine serving this session: the process's own lock server, or the
  // proxy to the master on a slave server. Never null once connected.
  tRecordLockEngine* GetRecordLockEngine() override;
  // On a SLAVE: the master must be configured and its lock client usable;
  // then the session keeps the lock context and location it starts under.
  // False with the client's refusal text and the log tag when not.
  bool AdmitOnSlave(const char*& refusal, const char*& tag);
  // The session counts as connected (on a slave, the master is told).
  void CountConnectedUser();
  void BuildOwnerInfo(velmorix::tString& info);
  void ResyncOwnerInfo();
  void BuildClientUID();
  // Client UID followed by the transaction id as 9 digits.
  mspchar GetAuditUserId();
  msboolean CancelRunningStmt();
  void GetDbConnIdList(velmorix::tString& list);
  void GetDBConnInfo(velmorix::tString& db, velmorix::tString& env, velmorix::tString& user,
                     velmorix::tString& password, velmorix::tString& connstring);
  msboolean HasLockedControls();

  // Information answers of the registry, for the information requests.
  msint16 GetZixThreadList(velmorix::tString& info);
  msint16 GetZixThreadInfo(velmorix::tString& info);
  // The text is read as a decimal thread id.
  msint16 GetOneThreadXMLInfo(const char* text, velmorix::tString& info);
  msint16 GetZixMiscInfo(velmorix::tString& info);
  // The registry's application summary, without the call statistics.
  msint16 GetZixAvgInfo(velmorix::tString& info);

  // ---- request dispatch ----
  // Serves one request whose operation code was read; leaves the reply.
  // Each code's entry in the dispatch table (dispatch.cpp) carries what its
  // request needs; ExecuteOP checks that once, before the handler runs, so
  // a handler finds a connection, a writable one, its fixed-size fields or
  // an open table (fCursor), when its entry asks for them.
  void ExecuteOP(msint16 op);
  // started: the clock reading the request's other timers started from.
  // Answers the reading taken when the request ended.
  double ExecuteOP(msint16 op, double started);
  // The registry record names op ("R" and its name) as running since now.
  void MarkRunning(msint16 op, double now);
  struct tRequestNeeds {
    bool connection = false;             // no database connection: -13 INVALID_OPERATION
    bool writes = false;                 // a read-only connection: -19 COMMAND_FAILED, readOnlyText pushed
    bool cursor = false;                 // the int16 table id first names no open table: -10 INVALID_FILE
    int minLength = 0;                   // bytes after the code, besides the record numbers
    int recnos = 0;                      // record-number fields (4 or 8 bytes each)
    const char* routine = nullptr;       // names the read-only refusal
    const char* readOnlyText = nullptr;  // its text, translated when pushed
  };
  // False, with the refusal as the whole reply, when a need is not met
  // (-86 COMM_PARAM_ERROR for a request shorter than its fixed fields).
  msboolean Admitted(const tRequestNeeds& needs);
  // The open table of a request whose entry asks for one, and its id; set by
  // Admitted, which has read the id.

  // ---- reading ahead ----
  // After a reply has gone out: a batch of query rows (OP_SKIPEX) marks its
  // cursor, whose next batch is then read while the client works through
  // this one, until `stop` says a request is waiting. Nothing happens when
  // the last request was anything else.
  void ReadAheadAfterReply(bool (*stop)(void*), void* ctx);

  // ---- connect ----
  // The session start shared by the socket and the in-process paths, in
  // this order (dbconnect.cpp says which steps only the socket path runs):
  // BeginSession takes the process switches and the node's user and answers
  // whether this is the audit server's own connection (`peer` is the
  // client's address); after the slave admission ConnectSession counts the
  // user, reads the audit settings and connects the database (its result is
  // ConnectToDB's); SessionConnected books the database session on the node
  // and enters auto-commit.
  msboolean BeginSession(const velmorix::tString& user, const char* peer);
  msint ConnectSession(msboolean auditExempt);
  void SessionConnected();
  // Database connect of the session; writes the whole connect reply.
  msint ConnectToDB(msboolean check_audit);
  // Above 0 when the environment text names a known kind and is printable.
  msint ValidateEnvironment();
  // Reads one request text, enciphered or not; must be the last field read
  // (the buffer is reset for the reply). False with -19 written on failure.
  msboolean ReceiveEncryptedString(velmorix::tString& text);
  msint ClientBuild() const;

  // ---- temporary tables ----
  tTableDefinition* GetTempTableDef(const char* name) override;
  void AddTempTableDef(tTableDefinition* def);
  msboolean DelTempCacheTableDef(const char* name);
  tDBConnection* GetTmpDBConn() { return pDBTmpConnection ? pDBTmpConnection : pDbConnection; }
  msint16 CreateTempDBConn();
  msboolean FreeTRNTempTables(const char* routine);

  // ---- end of session ----
  msboolean Done();

  // ---- audit trail ----
  // Takes the shared audit connection when the audit trail is on.
  void TakeAuditClient();
  // The link of the connect step: 0, or -50 (no server, or no connection).
  msint16 ConnectAuditLink();
  void DropAuditClient();
  // One audit record; 0, or the audit code that the reply must carry (only
  // with AuditDisconnectonError, and never for a committed change). A
  // failure is pushed (and the session marked to end) or only echoed.
  msint16 AuditRecord(const char* op, const char* table, double recno, const char* routine,
                      msboolean committed);
  msint16 AuditFailure(msint16 rc, const char* routine, msboolean committed);
  // Record audit of a change to an auditable table.
  msint16 AuditChange(tGenericFile* file, const char* op, double recno, const char* routine);
  // AuditChange writes a record for this file (to the audit database).
  bool AuditsChange(tGenericFile* file) const { return audit_log && AuditClientConn && file && file->IsAuditable(); }
  // Transaction audit ("B", "C", "R"), written only above audit level 2.
  msint16 AuditTransaction(const char* op, const char* routine, msboolean committed);
  // The cursors' field audit (tSessionServices).
  bool AuditsFields() override { return AuditClientConn != nullptr; }
  msint16 AuditFieldChange(const char* table, double rrn, const char* field, const char* before,
                           const char* after) override;
  bool AuditStopsOnError() const override { return audit_disconnectonerror; }
  const char* AuditFailedMessage() const override;
  // The lock figures and user line the cursors report (tSessionServices).
  void CountRecordLocks(int added, int removed) override;
  bool SessionUserInfo(velmorix::tString& text) override;
  // The driver's further connections (tSessionServices).
  void NoteDbConnId(const char* prefix, const char* id) override;
  void ForgetDbConnId(const char* id) override;
  bool FreeTableStatements() override;

  // ---- DDL transaction marker ----
  msboolean BeginDDLTransaction(velmorix::tString& status);
  msboolean EndDDLTransaction(velmorix::tString& status);
  msboolean IsDDLTransaction(velmorix::tString& status);

  // ---- configuration readers ----
  // A switch whose section or key is built at run time (the declared
  // settings are read through core/settings.h).
  msboolean ReadBool(const char* section, const char* key, msboolean def);

  // ---- session end ----
  // Its own end, or the host's exit flag of an embedded connection.
  msboolean Terminated() const { return bHasTerminated || (pTerminateFlag && *pTerminateFlag); }
  msboolean InDone() const { return in_done.load(); }
  void SetTerminateFlag(msboolean* flag) { pTerminateFlag = flag; }

  // ---- trace ----
  // True when any trace form is on (trace file, DDL trace, monitor trace,
  // SQL replay) or an operation time limit is set.
  msboolean IsTraced() override;
  // One trace entry, labelled with the current operation and the routine.
  void SendTrace(const char* routine, double seconds, const char* text,
                 msboolean from_server) override;
  msboolean IsDDLTraced() override;
  // Labels the database session with who is served ("velmorix.info"), where
  // the driver keeps session variables.
  void SetSessionInfo();
  msint GetTraceCount() { return pDbProperties ? pDbProperties->GetTraceServer()->GetCount() : 0; }
  msboolean IsSqlReplay() { return pDbProperties && pDbProperties->IsSqlReplay(); }
  msint CountSqlReplay() { return pDbProperties ? pDbProperties->GetSqlReplayServer()->GetCount() : 0; }

  // ---- request handlers ----
  void ROP_OPEN();
  void ROP_CLOSE();
  void ROP_JUSTCLOSE();
  void ROP_SETDUMMY();
  void Catalog();
  void ROP_FIRST();
  void ROP_LAST();
  void ROP_GO();
  void ROP_SKIP();
  void ROP_SKIPEX();
  void ROP_SETKEY();
  void ROP_FILTER();
  void ROP_FILTEREX();
  void ROP_SEEK();
  void ROP_SEEK2();
  void ROP_SETFIELDMAP();
  void ROP_STRCMTCTL();
  void ROP_ENDCMTCTL();
  void ROP_COMMIT();
  void ROP_ROLLBACK();
  void ROP_WRITE();
  void ROP_WRITE2();
  void ROP_UPDATE();
  void ROP_SOFTFLUSH();
  void ROP_GETLASTREC();
  void ROP_DELETE();
  void ROP_RECALL();
  void ROP_SETDELEON();
  void ROP_SETDELETED();
  void ROP_GETERROR();
  void ROP_LOCK();
  void ROP_MULTLOCK();
  void ROP_UNLOCK();
  void ROP_SOFTLOCK();
  void ROP_SETPARAM();
  // Session options (requests/rop_config.cpp).
  void ROP_CONFIG();
  void ROP_SETCONFIG();
  void ROP_APICACHE();
  msboolean ReadOption(velmorix::tString& name, velmorix::tString& value, msboolean& hasValue);
  void ConfigOption(const velmorix::tString& name, const velmorix::tString& value, msboolean hasValue,
                    velmorix::tString& answer);
  // Information and administration (requests/rop_info.cpp).
  void ROP_GETINFO();
  void ROP_GETINFO2();
  void ROP_PING();
  void ROP_SETLOCATION();
  void ROP_SETTHREADIDORI();
  void ROP_GETIO();
  void ROP_CHECKUP();
  void ROP_GETDRIVERS();
  void ROP_GETOBJECT();
  void ROP_SECLEVEL();
  void ROP_SETAUTHDATA();
  void ROP_GETSID();
  void ROP_GETDBSID();
  // Appends the text of one information code (arg may be null).
  void IntGetInfo(msint code, const char* arg, velmorix::tString& text);
  // The running ALTER TABLE of a table, or of the whole environment.
  void AlterStatusText(const char* table, velmorix::tString& text);
  // Internal functions (requests/rop_internal.cpp).
  void ROP_INTERNALF();
  void InternalCall(unsigned char code, const char* arg, velmorix::tString& answer);
  void InternalComment(const char* arg);
  void InternalAuditField(const char* arg, velmorix::tString& answer);
  void InternalSwitch(const velmorix::tString& word, velmorix::tString& answer);
  void InternalCacheMode(const velmorix::tString& arg, velmorix::tString& answer);
  void InternalTest(const velmorix::tString& word);
  void InternalUnlock(const char* arg, velmorix::tString& answer);
  void InternalConnInfo(velmorix::tString& answer);
  void InternalVirtualLock(msboolean take, const char* arg, velmorix::tString& answer);
  void AuditFieldFailure(msint16 rc);
  // Blobs (rop_blobs.cpp).
  void ROP_BLOBREAD();
  void ROP_BLOBREAD2();
  void ROP_BLOBWRITE();
  void ROP_BUILD();
  void ROP_BUILD2();
  void ROP_VERSION();
  void ROP_UNKNOWN();
  void ROP_SQLREPLAY();
  // SQL statements, queries, prepared statements, table creation (requests/).
  void ROP_SQLEXEC();
  void ROP_SQLEXEC2();
  void ROP_QUERY();
  void ROP_QUERY2();
  void ROP_SQLTOARR();
  void ROP_SQLPREPARE();
  void ROP_SQLBIND();
  void ROP_SQLFREE();
  void ROP_CREATEFILE();
  // Bulk inserts, stored procedures, table removal and upkeep, views and
  // catalogue requests (requests/).
  void ROP_DBINSERT();
  void ROP_DBINSERT2();
  void ROP_SPEXEC();
  void ROP_SPEXIST();
  void ROP_DELETEFILE();
  void ROP_REFRESHFILE();
  void ROP_CLEAR();
  void ROP_PACK();
  void ROP_CANOPEN();
  void ROP_ISVIEW();
  void ROP_HASVIEW();
  void ROP_VIEWONE();
  void ROP_VIEWMULTI();
  void ROP_VIEWSTRUCT();
  void ROP_VIEW2DB();
  void ROP_VIEWRENAME();
  void ROP_STRUCT();
  // The body of requests 248 and 103 (the latter reads the extra option).
  void DbInsert(const char* routine, msboolean withOption);
  // False, -19 recorded, for a name that is no plain identifier.
  msboolean CheckTableName(const velmorix::tString& name, const char* routine);
  // Request 6 on a temporary name; the answer code.
  msint16 DropTempTable(const velmorix::tString& name);
  // After the last field was read: false, the reply written, for a short
  // request; else the reply is started.
  msboolean RequestReady();
  // Index requests and the index answers of the internal functions
  // (requests/indexes.cpp).
  void ROP_CREATEINDEX();
  void ROP_CREATEVINDEX();
  void ROP_DELETEINDEX();
  void ROP_UNIQUE();
  // text: table + "|" + index. Their callers (request 163, internal
  // functions 60 and 69) refuse a read-only connection first.
  msboolean DropOneIndex(const char* text);
  msboolean DropAllIndexes(const char* table);
  // Appends "name,V|R,field,...;" entries of the table's indexes.
  void ListAllIndexes(const char* table, velmorix::tString& list);
  // text: table + "." + index (a prefix of the index name, any case).
  msboolean IsIndexReverse(const char* text);
  void GetUniqueKey(const char* table, velmorix::tString& key);
  // Alter table (requests/alterfile.cpp).
  void ROP_ALTERFILE();
  // The typed parameter records of a bind; null, -19 recorded, on a type
  // letter it does not know.
  tAutoArray<tDATAField>* ReadParams(msint16 count);
  // The drop part of request 45; the answer code.
  msint16 SqlDropTable(const velmorix::tString& sql, tStatement* stmt);

  // ---- accessors ----
  void InDDLTrace(msboolean on) override { in_ddltrace = on; }
  msboolean IsTraceTempTables() const override { return bTraceTempTables; }
  msboolean isBindLobFields() const override { return bBindLobFields || bMemoInQuery; }
  msboolean _GetBindLobFields() const { return bBindLobFields; }
  void _SetBindLobFields(msboolean on) { bBindLobFields = on; }
  double OperationTimerLimit() const override { return fMaxOperationTimer; }
  double TransactionTimerLimit() const { return fMaxTranTimer; }
  void SetKeepAliveTimeout(msint seconds) { iKeepAliveTimeout = seconds; }
  void SetCommLargeRecno(msboolean on) { CommLargeRecno = on; }
  msboolean IsCommLargeRecno() const override { return CommLargeRecno; }
  mshandleT DBSrvThreadID() const override { return dbserver_threadid; }
  void SetCriticalError(msint16 code) override { iCriticalError = code; }
  msint16 GetCriticalError() const { return iCriticalError; }
  msint16 GetCurrentOp() const override { return iCurrentOP; }
  msboolean isTraceRecord() const override { return bTraceRecord; }
  msboolean isFullLogDetail() const override { return bFullLogDetail; }
  tDBProperties* GetDBProperties() { return pDbProperties; }
  velmorix::tString GetDBConnString() const { return sDBConnString; }
  tDBConnection* GetDBConnection() { return pDbConnection; }
  // The environment ("KIND/NAME") the session connects to; set before
  // ConnectToDB by a socketless host.
  const velmorix::tString& Environment() const { return sDbEnvironment; }
  void SetEnvironment(const char* environment) { sDbEnvironment = environment; }
  // The client library's build text, as its connect request gives it.
  void SetClientBuild(const velmorix::tString& build) { sClientAPIBuild = build; }

 private:
  // ---- the session's own state (tDBServer's members only) ----
  tQueryFile* pReadAhead = nullptr;
  msint iReadAheadRows = 0;
  tGenericFile* fCursor = nullptr;
  msint16 fCursorId = 0;
  msint iVirtualLockCount = 0;
  msboolean* pTerminateFlag = nullptr;
  tAutoArray<tTableDefinition> aTempTableDefList;
  tStringList aTempTablesInTran;
  velmorix::tString sSharedTempName;
  tMSTimer dbserver_timer;  // the connect's duration (OP_CONNSETUP)
  mshandleT dbserver_threadid = 0;
  tAutoArray<tTableDefinition> aMasterTableDefs;  // AddMasterTableDef's, for one request
  velmorix::tString sDBConnString, sDbUserName, sDbUserPsw;
  velmorix::tString sCurrentRLockOwner, sCurrentVLockOwner;
  velmorix::tString sClientUID;
  msboolean bHasTerminated = false;
  std::atomic<bool> in_done{false};  // read by a terminate from another thread
  tDBConnection* pDBTmpConnection = nullptr;
  class tDBCommonEnv* pDbPool = nullptr;  // where the connection goes back
  msboolean audit_sqlexec = true, audit_procexec = true, audit_threadcomment = true,
            audit_erpuser = true, audit_disconnectonerror = false;
  msint16 audit_port = 0, audit_level = 1;
  msboolean using_fk = false;
  msboolean bResyncOwnerInfo = true;
  msboolean log_action = false;
  msboolean bUseDBPool = false, bTraceRecord = false, bBindLobFields = false,
            bMemoInQuery = false, CommLargeRecno = false, bTraceTempTables = false;
  msint iKeepAliveTimeout = 300;
  msboolean bFullLogDetail = false, bAllowInsertAutorecno = false;
  double fMaxTranTimer = 0, fMaxOperationTimer = 0;
  // A slave session's engine once its wait for the master ran out (see
  // GetRecordLockEngine); record_lock_dbserver then points to it. A kill
  // runs that check on its own thread beside the session's:
  // lock_engine_lock lets one check run at a time and the engine be swapped
  // once.
  std::unique_ptr<tRecordLockEngine> lost_lock_engine;
  std::mutex lock_engine_lock;
  velmorix::tString sLockContextId;
  msint dblock_location = 0;
  msboolean use_tracelog = false, tracelog_per_thread = false, use_verboselog = false,
            use_ddltrace = false, in_ddltrace = false, bDisable = false;
  FILE* pTraceLogFile = nullptr;
  msint iCacheLocation = 0;
  msboolean bDBClientCache = false, bAlterOnline = false, isSoftRefresh = false;
  msboolean bThreadInfo = false;
  velmorix::tString sTraceMsg, sLastFilterEx;
  char cAuditUserId[200] = {};
  msboolean audit_log = false;
  msint16 iCriticalError = 0;
  msuint uUniqueID = 0;
  tSingleClientAudit* AuditClientConn = nullptr;
  velmorix::tString audit_user;
  class tAuditCustomFieldList* auditcustomfieldlist = nullptr;

 protected:
  // ---- state the session kinds share (the socket session, the socketless
  // processor, the embedded one) ----
  tCommBuffer* commbuffer = nullptr;
  velmorix::tString sDbDatabase, sDbEnvironment;
  tDBConnection* pDbConnection = nullptr;
  // Set once the user is counted; the count goes back once, by a kill from
  // another thread or by the end, whichever takes the flag.
  std::atomic<bool> bUserHasConnected{false};
  msboolean connection_failed = false;
  tRecordLockEngine* record_lock_dbserver = nullptr;
  // A slave's link to its master; a kill from another thread drops it.
  std::atomic<tLockClientConnThread*> LockClientConn{nullptr};
  tCrypto* cryptMeth = nullptr;
  msint16 iCurrentOP = 255;
  msboolean bProfilerInfo = false;
  tDBProperties* pDbProperties = nullptr;
  velmorix::tString userName, computerName;  // the client's, from its connect request
  msint dbpulseint = 0;                      // seconds between pulse frames; 0: none
  velmorix::tString sClientAPIBuild;

  // A session id other than the constructing thread's, taken before the
  // session is registered.
  void SetSessionID(mshandleT id) { dbserver_threadid = id; }

 protected:
  // A record number field: an 8-byte double (truncated) with large record
  // numbers, else an int32.
  msrecno ReadRecno();
  // True, with -86 as the whole reply, when the request was shorter than
  // its fields; call after the last field was read.
  msboolean RequestShort();
  // The table of a request read whole, with the reply started; null (the
  // reply already written) when short or when the id is not open.
  tGenericFile* RequestFile(msint16 id);
  // The shared bodies of the two record writes and of the two updates; the
  // update form refuses query cursors and leaves the reply started.
  void WriteRequest(msint16 id, msboolean deleted, const char* routine = nullptr);
  tGenericFile* UpdateFile(msint16 id);
  // A string field; a request that ends before it counts as short.
  void ReadText(velmorix::tString& text);
  void WriteRecnoField(msrecno recno);
  void PushError(msint code, const char* routine, const char* text);
  // At the end of each request: the definitions AddMasterTableDef kept for it.
  void FreeMasterTableDefs();
  // Closes one slot's object and empties the slot.
  void CloseSlot(msint index, msboolean release_locks);
  void WriteUnknownOp();
  FILE* OpenTraceLog();
  // The shared body of requests 10 and 162.
  void CreateIndexRequest(msboolean is_virtual);
  tGenericFile* BlobReadFile(msint16 id, msint16 blobId);
  void InfoReply(const char* name, msint code, const char* arg, msboolean argSent);
  // An argument of `length` bytes (no NUL) read from the request; false,
  // with an empty text replied, when the length is negative or past the frame.
  msboolean ReadArgument(msint16 length, velmorix::tString& arg);
  void ReleaseMainConnection(msboolean reusable = true);
  // What a kill and the end both give back: the user's count (once, by
  // whichever takes the flag), the session's locks (a second release changes
  // nothing) and a slave's link, with its master's user count.
  void GiveBackUserAndLocks();
  void WaitForTraceFetch(tDBProperties* props);
  void ProfileReport(tDBProperties* props);

  velmorix::tString sClientPeer;  // peer address of the connect request
  class tSessionDefOwner* pDefOwner = nullptr;
  // Where the definition copies of the session's connections go.
  class tTableDefOwner* DefOwner();
};

// Sets the session's bind-LOB switch for one scope and puts it back after.
class tAutoBindLobFields {
 public:
  explicit tAutoBindLobFields(tDBServer* server)
      : pDbServer(server), bBindLobFields(server->_GetBindLobFields()) {
    pDbServer->_SetBindLobFields(true);
  }
  ~tAutoBindLobFields() { pDbServer->_SetBindLobFields(bBindLobFields); }
  tAutoBindLobFields(const tAutoBindLobFields&) = delete;
  tAutoBindLobFields& operator=(const tAutoBindLobFields&) = delete;

 private:
  tDBServer* pDbServer;
  msboolean bBindLobFields;
};

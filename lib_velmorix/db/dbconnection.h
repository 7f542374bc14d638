// tDBConnection: the base of every database connection of the server.
//
// This is the part of the connection interface that the ODBC layer and the
// drivers built on it rest on: identity of the connection (database kind,
// environment, user), its settings, the error record a client fetches later,
// warnings, traces and the running-statement registration used for
// cancellation. Drivers derive from it and supply the database work through
// the entries of db/driver.h and their dialect table (db/dialect.h).
#pragma once

#include <mutex>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/stringlist.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/db/dbsettings.h"
#include "lib_velmorix/db/dialect.h"
#include "lib_velmorix/db/driver.h"

class tStatement;
class tDATAField;
class tTableDefinition;
class tRecordLockEngine;
class tStatusAbs;
class tTableDefOwner;
class tActionField;
class tIndexDefinition;
class tJoinInfo;
class tField;
class tAutoChar;
class tCommBuffer;
class tISAMFile;
class tQueryFile;
class tSessionServices;
class tAlterStatus;

// Database kinds (the shared enumeration of the server), one per row of
// lib_common/dbkinds.def: stored files and the wire carry the numbers.
enum eDbDatabase : msint {
  eDatabaseUNKNOW = 0,
#define VELMORIX_DB_KIND(id, value, ...) eDatabase##id = value,
#define VELMORIX_TOOL_KIND(...)
#include "lib_common/dbkinds.def"
#undef VELMORIX_DB_KIND
#undef VELMORIX_TOOL_KIND
};
// The kind's name, "(UNKNOWN)" for 0 and "(ENUMDB2STR_ERROR)" for a number
// that is no kind.
const char* EnumDB2Str(int kind);
// The kind of a name or alias (blanks around it and case aside);
// eDatabaseUNKNOW for any other text.
eDbDatabase DBStr2Enum(const char* name);

enum eConnIsolation : msint {
  aIsolationUnspecified = 0,
  aIsolationReadUncommitted = 1,
  aIsolationReadCommitted = 2,
  aIsolationRepeatableRead = 3,
  aIsolationSerializable = 4,
  aIsolationOther = 100
};

enum eDBUnifiedFlag : msint {
  eDBUnifiedNotSupported = 0,
  eDBUnifiedDisabled = 1,
  eDBUnifiedEnabled = 2
};

// Kinds of error-log entries written by the database layer.
enum eDbLogType : msint { eDbLogInfo = 0, eDbLogWarning = 1, eDbLogError = 2, eDbLogFatal = 3 };

// Where error-log entries of the database layer go. The default writes them
// to the console framed by "[BEGINLOG]" / "[ENDLOG]"; the server core installs
// the real error log.
typedef void (*tDbErrorLogFn)(eDbLogType type, const char* text);
tDbErrorLogFn SetDbErrorLog(tDbErrorLogFn fn);
void DbLogError(eDbLogType type, const char* text);

// Settings source of the per-database cascade. The reader answers true and
// fills value when the section holds the key. Until a configuration is
// installed, values set with SetDBIniValue are used (tests, tools).
typedef bool (*tDbIniReaderFn)(const char* section, const char* key, velmorix::tString& value);
tDbIniReaderFn SetDBIniReader(tDbIniReaderFn fn);
void SetDBIniValue(const char* section, const char* key, const char* value);
// Reads the settings from the server's configuration cache (null: back to
// the values set with SetDBIniValue).
class tConfigCache;
void SetDBConfigCache(tConfigCache* cache);
void ClearDBIniValues();

// The secondary connections one connection owns (cursors that run on a
// connection of their own). A connection still inside a transaction is
// rolled back before it goes: its work was never committed.
class tConnectionPool : public tAutoArray<tDBConnection> {
 public:
  tConnectionPool() = default;
  ~tConnectionPool() override;
};

// Marks a structure-changing request as traced for its duration: with the
// session's DDL trace on, every statement of the request reaches the trace
// log, while the rest of the session stays untraced.
class tAutoDDLTrace {
 public:
  explicit tAutoDDLTrace(tSessionServices* server);
  ~tAutoDDLTrace();
  tAutoDDLTrace(const tAutoDDLTrace&) = delete;
  tAutoDDLTrace& operator=(const tAutoDDLTrace&) = delete;

 private:
  tSessionServices* pDbServer;
};

// Codes of server-side errors recorded on a connection.
constexpr msint kCommandFailed = -19;     // COMMAND_FAILED
constexpr msint kQueryFailed = -21;       // QUERY_FAILED
constexpr msint kNoRecordFound = -25;     // NO_RECORD_FOUND
constexpr msint kNoDbConnection = -35;    // NO_DB_CONNECTION

// The connection a driver derives from: the driver's entries are the three
// interfaces of db/driver.h; what is declared here is shared by every
// driver (identity, settings, error record, traces, the definition cache and
// the outlines built on the entries: views, field registration, drops,
// CREATE TABLE). An outline is virtual only where a driver replaces it; each
// such entry states its duty, its failure answer and what the base does.
// Threads and errors as in db/driver.h: one thread at a time, a failure
// recorded on the connection before the answer.
class tDBConnection : public tDriverSession, public tDriverCatalogue, public tDriverSql {
 public:
  tDBConnection(const char* db, const char* env, const char* user_name, const char* psw,
                tDBConnection* origin);
  virtual ~tDBConnection();
  tDBConnection(const tDBConnection&) = delete;
  tDBConnection& operator=(const tDBConnection&) = delete;

  // Settings cascade: section "db/env", then "db", then "General", then the default.
  static velmorix::tString ReadDBIni(const char* database, const char* environment,
                                     const char* key, const char* def);
  static msint ReadDBIni(const char* database, const char* environment, const char* key,
                         msint def);
  static msboolean ReadDBIni(const char* database, const char* environment, const char* key,
                             msboolean def);
  // The flag rule of the cascade on one section alone.
  static msboolean ReadDBIniSection(const char* section, const char* key, msboolean def);
  // One section's text, def when the key is absent or empty.
  static velmorix::tString ReadDBIniSection(const char* section, const char* key, const char* def);
  // The connection's own cascade (its kind and environment).
  velmorix::tString ReadIni(const char* key, const char* def) const;
  msint ReadIni(const char* key, msint def) const;
  msboolean ReadIni(const char* key, msboolean def) const;
  // A declared setting (db/dbsettings.h) from the connection's own cascade,
  // with its declared default or one the caller works out.
  msint ReadIni(const tDBSetting<msint>& s) const {
    return ReadDB(s, sDbDatabase.Str(), sDbEnvironment.Str());
  }
  msboolean ReadIni(const tDBSetting<msboolean>& s) const {
    return ReadDB(s, sDbDatabase.Str(), sDbEnvironment.Str());
  }
  velmorix::tString ReadIni(const tDBSetting<const char*>& s) const {
    return ReadDB(s, sDbDatabase.Str(), sDbEnvironment.Str());
  }
  msint ReadIni(const tDBSetting<msint>& s, msint def) const {
    return ReadDB(s, sDbDatabase.Str(), sDbEnvironment.Str(), def);
  }
  msboolean ReadIni(const tDBSetting<msboolean>& s, msboolean def) const {
    return ReadDB(s, sDbDatabase.Str(), sDbEnvironment.Str(), def);
  }
  velmorix::tString ReadIni(const tDBSetting<const char*>& s, const char* def) const {
    return ReadDB(s, sDbDatabase.Str(), sDbEnvironment.Str(), def);
  }

  // Reads the per-environment switches of a new connection.
  void SetUp();
  void SetReadOnly(msboolean flag) { bReadOnlyConn = flag; }

  // Whether the database session is open. Base: the flag Connect and
  // Disconnect keep; a driver whose library holds the session asks it.
  virtual msboolean Connected() { return bIsConnected; }
  msboolean ConnError() { return bSGDBConnectionError; }
  // Marks the connection broken, so that the session ends after its reply.
  void SetConnErrorFlag() { bSGDBConnectionError = true; }

  msboolean InTransaction() const { return bInTransaction; }

  // Reads the diagnostics of a failed call of the database library (rc its
  // return code, stmt the statement or null) into the error record, logged
  // when log says so with the query and its parameters masked; answers the
  // native error. Base: no library to ask, the record's code as it is.
  virtual msint64 PushError(tStatement* stmt, const char* Routine, const char* Query, msint rc,
                            msboolean log, velmorix::tString* params);

  // Server-side error for the client to fetch: "ZIX Error %i - " + text.
  void PushZixError(msint code, const char* routine, const char* text, void* file,
                    msboolean show);
  void ZixErrorMsg(velmorix::tString& text, const char* routine, void* file, msboolean show);
  void ShowWarning(const char* routine, const char* text);
  // The same line as "[INFO] ", whatever the warning switch says.
  void ShowInfo(const char* routine, const char* text);
  void GetUserDetails(velmorix::tString& text);
  msint LastErrorInfo(velmorix::tString& text);
  // Writes the error record's text to the error log.
  void LogLastError();
  const char* LastSQLState() const { return sDBSQLState.Str(); }
  const velmorix::tString& LastErrorText() const { return sDbErrorMessage; }
  msint LastError() const { return iLastError; }
  void ClearError();
  // Takes over another connection's last error (work done on a second connection).
  void SetErrorFromConn(const tDBConnection* other) {
    sDbErrorMessage = other->sDbErrorMessage;
    iLastError = other->iLastError;
    sDBSQLState = other->sDBSQLState;
  }

  // Check-up of a freshly connected environment (dbcheckup.cpp): appends the
  // settings report and creates the missing control tables; false, reason
  // in the report and on the error record, when a control table could not be
  // made. A driver appends its own lines around the base's.
  virtual msboolean InitialCheckUp(velmorix::tString& report);
  // The connection text as the information request shows it (secrets
  // masked). Base: empty.
  virtual velmorix::tString GetConnStrInfo();
  void SetDbVersion(double v) { dblDbVersion = v; }
  double DbVersion() const { return dblDbVersion; }

  tDBConnection* GetReadOnlyConn(const char* Routine) { return this; }
  tDBConnection* GetReadCommittedConn(const char* Routine) { return this; }
  // Whether a text is a query (IsQueryText), and whether it changes structure.
  msboolean IsSelect(const char* query);
  msboolean IsDDL(const char* query);
  // Whether a text is a query (answers rows): its first word SELECT, SHOW,
  // WITH, EXEC or #PLAN..., and no " INTO " outside single quotes.
  static msboolean IsQueryText(const char* query);
  // Whether a text changes rows: its first word INSERT, UPDATE or DELETE.
  static msboolean IsRowChangeText(const char* query);
  // A read-only connection runs only this: one query that writes nothing
  // (no procedure call, no INTO, no data-changing WITH), nothing after it.
  static msboolean IsSingleSelect(const char* query);

  // Runs a stored procedure: input values bound, output values read back.
  // 0, or the error code with the reason recorded (-21 without a statement).
  // Base: a statement of the driver runs it under the owner GetOwner(); a
  // driver that names procedures otherwise replaces it.
  virtual msint16 SPExec(const char* name, tAutoArray<tDATAField>& input,
                         tAutoArray<tDATAField>& output);

  // Session services. Without a request processor: no trace, no session
  // connection string.
  void SetDBServer(tSessionServices* server) { pDbServer = server; }
  tSessionServices* GetDBServer() const { return pDbServer; }
  // Whether the session traces statements (base: asks the session, false
  // without one).
  virtual msboolean IsTraced();
  msboolean IsDDLTraced();
  // Starts the trace clock; the routine labels the next entries.
  void StartTrace(const char* routine);
  // Hands an error text to the session's trace under the error's own routine.
  // Base: to the session, nothing without one; never fails.
  virtual void SendErrorTrace(const char* routine, const char* text);
  // A statement for the trace, timed from StartTrace. Base: to the session,
  // nothing without one; never fails.
  virtual void TraceQuery(const char* text);
  void TraceQueryDB(const char* text) { TraceQuery(text); }
  void TraceQuery(const char* text, const char* recno);
  void TraceQuery(const char* text, double recno);
  // A trace entry whose time the caller measured (the trace clock is not
  // read). Base: to the session, nothing without one; a driver with a trace
  // of its own library adds it there too. Never fails.
  virtual void TraceMessage(const char* text, double seconds);
  velmorix::tString GetDBConnString() { return sSessionConnString; }
  void SetSessionConnString(const char* s) { sSessionConnString = s; }
  void PushEchoStmt(const char* routine, const char* text);
  void PushEchoMsg(const char* routine, const char* text, msboolean flag);

  // Running statement, for cancellation from another thread. Every
  // execution marks and clears it: kept inline, under the same lock, which
  // a cancel holds while it runs so that the statement outlives it.
  void SetRunningStmt(tStatement* stmt) {
    std::lock_guard<tLightLock> g(csRunningStmt);
    pRunningStmt = stmt;
  }
  // A statement about to free its handle while it is still marked running
  // (a failed execution closes before it returns): waits out a cancel in
  // progress, and no later cancel reaches the freed handle.
  void ForgetRunningStmt(tStatement* stmt) {
    std::lock_guard<tLightLock> g(csRunningStmt);
    if (pRunningStmt == stmt) pRunningStmt = nullptr;
  }
  msboolean CancelRunningStmt();
  void SetOpenedStmt() { ++nOpenedStmtCount; }
  void SetClosedStmt() { --nOpenedStmtCount; }
  msint OpenedStmtCount() const { return nOpenedStmtCount; }

  msboolean isAdjustColName() const { return bAdjustColName; }
  msboolean GetSkipResultSet() const { return bSkipResultSet; }
  void SetSkipResultSet(msboolean f) { bSkipResultSet = f; }
  msboolean ShowAllErrors() const { return bShowAllErrors; }

  // ---- Record cursors (isam/) ----------------------------------------------
  // The one buffer every cursor statement of this connection is composed in.
  tAutoChar& GetQueryStrBuffer();
  // Runs a query (with its bound parameters, owned from now on; may be null)
  // and answers a read-only cursor over its result, owned by the caller;
  // null with the reason recorded. Base: no query cursor (null, -19).
  virtual tQueryFile* GetQueryFile(tCommBuffer* buffer, mshandleT owner, velmorix::tString& query,
                                   tAutoArray<tDATAField>* params);
  // Whether the next query binds its memo columns (the session sets it).
  msboolean bQueryBindLobs = false;

  // ---- Table definitions, control tables and maintenance -------------------
  // (tabledef.h, dbcache.cpp, dbcheckup.cpp, dbmaint.cpp, dbfields.cpp)

  // The CREATE TABLE of a definition (dbcreate.cpp): names checked (empty
  // statement, -19 recorded, when one is refused), "CREATE [TEMPORARY]
  // TABLE <owner><name>(", one GetCreateColumn clause per field, the key on
  // R_E_C_N_O_ when the table has a record number, ")" and the driver's
  // GetCreateTableTail. Empty where the driver has no column clause. A
  // driver replaces it only for a statement of another shape.
  virtual void GetCreateTable(tTableDefinition* def, velmorix::tString& query);
  // Appends the column type of a field letter and records its name in
  // typeName: strings in the connection's string type, D and L as CHAR, the
  // rest from the dialect's column types. An unknown letter appends nothing
  // and is logged.
  void GetFieldType(velmorix::tString& query, char type, msint len, msint dec,
                    velmorix::tString& typeName, msboolean largeRecno);
  // Views (dbviews.cpp): a master table joined on R_E_C_N_O_ with fields of
  // auxiliary tables, registered in ZIX_VIEW. Codes 0, -19 or -25; the
  // reason is on the error stack.
  msboolean AdjustView(tTableDefinition* def);
  msint16 ViewOne(const char* view, const char* table);
  msint16 ViewMulti(const char* view, const char* table, const char* fieldlist);
  msint16 ViewStruct(const char* view, velmorix::tString& table,
                     velmorix::tString& fieldlist);
  msint16 View2DB(const char* view, const char* table);
  msint16 ViewRename(const char* oldview, const char* newview);
  msboolean CreateView(const char* view, const char* master, tStringList& tables,
                       tStringList& fields);
  msboolean RegisterView(const char* view, const char* master, tStringList& tables,
                         tStringList& fields);
  void UnRegisterView(const char* view);
  msboolean DropView(const char* view);
  // Appends the views over the table; true when the list is not empty.
  msboolean TableHasView(const char* table, tStringList& views);
  // 0 in no view, 1 master of `view`, 2 auxiliary table of `view` (whose
  // master is `master`).
  msint TableRefInView(const char* table, velmorix::tString& view,
                       velmorix::tString& master);
  // Appends the statement that drops the view (DropView runs it); false
  // when there is none. Base: "DROP VIEW <owner><view>".
  virtual msboolean GetDropView(const char* view, velmorix::tString& query);
  msint GetViewType() { return iViewType; }
  void SetViewType(msint t) { iViewType = t; }
  msboolean GetViewEnabled() { return bViewEnabled; }
  void SetViewEnabled(msboolean b) { bViewEnabled = b; }

  // Auto-commit bracket of a session outside a transaction: a bracket
  // begins (a new transaction id), a change inside it is committed (the next
  // id), the bracket ends. Base: only the ids and the flag; a driver whose
  // library commits by itself switches that too. Never fail.
  virtual void AutoCommitStart();
  // True when it went to the database (a commit of its own), which may take long.
  virtual bool AutoCommitTrans();
  virtual void AutoCommitEnd() { bInAutoCommit = false; }
  msuint GetTransactionId() const { return iTransactionId; }

  // Check-up of a freshly connected environment: report and control tables.
  msboolean CreateTraceDef();
  // The process-wide definition of ZIX_IDXSTATS the index trace writes through.
  static tTableDefinition* IdxTraceDef();
  static void FreeIdxTraceDef();  // tests only

  // Field adjustment and registration in ZIX_FIELD.
  // Gives a described definition the types, lengths and decimals its
  // fields were created with, from ZIX_FIELD; false, with the error
  // recorded, when the rows cannot be read. Base: the shared query.
  virtual msboolean AdjustFields(tTableDefinition* def);
  // The owner prefix of a table's ZIX_FIELD key. Base: GetOwner().
  virtual velmorix::tString RegisteredOwner() { return GetOwner(); }
  msboolean RegisterFields(tTableDefinition& table);
  // The statement that registers one field in ZIX_FIELD (RegisterFields
  // runs it). Base: an INSERT keyed by RegisteredOwner() and the table.
  virtual void GetRegisterField(velmorix::tString& query, const char* table, tField* field);
  msboolean Unregister(const char* table, msboolean is_altertable);
  // The statement that deletes the table's ZIX_FIELD rows (Unregister
  // runs it). Base: a DELETE keyed by RegisteredOwner() and the table.
  virtual void GetUnregister(velmorix::tString& query, const char* table);
  // The table's rows replaced by those of def, in one transaction: a failed
  // registration keeps the rows the table had.
  msboolean RegisterFieldsAnew(const char* table, tTableDefinition& def);
  msboolean AlterTableAlterNumericFields(const char* file,
                                         tAutoArray<tActionField>& structure,
                                         tTableDefinition* def,
                                         tTableDefinition* def_new);
  // Whether the error record says an insert collided on the record-number
  // key of the table (the cursor then numbers again). Base: the message
  // names "<table>_PK" or "_RECNO".
  virtual msboolean IsErrorOnRecno(tTableDefinition* def);
  // Index trace, virtual and unique indexes, UUID columns (dbindexes.cpp).
  void PrepareTraceIndex(tTableDefinition* def);
  msint16 TraceIndex(const char* table, tIndexDefinition* index);
  msint16 UniqueKey(const char* file, const char* indexkey);
  // The statements that drop an index and a trigger of a table (the
  // maintenance outlines run them). Base: "DROP INDEX <index>" and
  // "DROP TRIGGER <owner><trigger>".
  virtual void GetDropIndex(velmorix::tString& query, const char* table, const char* index);
  virtual void GetDropTrigger(velmorix::tString& query, const char* table, const char* trigger);
  // The backup table of a rebuild may go only once it was marked as copied
  // back: an unmarked one may hold the only copy of the data. True when the
  // name is free (dropped or never there); false, -19 recorded, when kept.
  msboolean FreeBackupTable(const char* backup, const char* table, const char* routine);
  // Creates again each saved index the table lacks now; one that names a
  // dropped column is left out. False at the first failing statement.
  msboolean RestoreIndexes(const char* table, tStringList& names, tStringList& statements,
                           tStringList& columns,
                           tAutoArray<tActionField>& actions, const char* routine);
  void SetUUIDFields(const char* names);
  void SetUUIDFields_NC(const char* names);
  void SetNewUUIDFieldsFK(const char* names);
  void SetNewUUIDFieldsPK(const char* name) { sNewUUIDFieldNamePK = name ? name : ""; }
  msboolean isUUIDField(const char* name) { return aUUIDFieldNames.Exists(name); }
  msboolean isUUIDField_NC(const char* name) { return aUUIDFieldNames_NC.Exists(name); }
  msboolean isNewUUIDFieldFK(const char* name) { return aNewUUIDFieldNamesFK.Exists(name); }
  msboolean isNewUUIDFieldPK(const char* name) { return sNewUUIDFieldNamePK == name; }
  msint16 ListUUIDFields(const char* table, velmorix::tString& ret);
  msint16 ListNewUUIDFields(const char* table, velmorix::tString& ret);
  void CheckUUIDIndex(tTableDefinition* def);
  tStringList aUUIDFieldNames, aUUIDFieldNames_NC, aNewUUIDFieldNamesFK;
  velmorix::tString sNewUUIDFieldNamePK;
  // Adds the table's virtual indexes from ZIX_VIRTUALIDX (at most 64, the
  // rest warned of) to the definition; false when the rows cannot be read.
  virtual msboolean LoadVirtualIndex(tTableDefinition* def);
  // With a table, only that table's virtual index of the name counts.
  msboolean IsVirtualIndex(const char* index, const char* table = nullptr);

  // Definition cache. Copies handed out go to the attached definition owner
  // (the request processor); without one the caller owns them.
  tTableDefinition* GetCacheTableDef(const char* table, const char* env, msboolean bAutoDescribe);
  tTableDefinition* FindCacheTableDef(const char* table, const char* env);
  tTableDefinition* NewCacheTableDef(const char* table, const char* env);
  // Recovers a backup an unfinished rebuild of the table left (db/rebuild.h).
  msboolean RecoverRebuild(const char* table, const char* env);
  void AddCacheTableDef(tTableDefinition* def, const char* env);
  msboolean DelCacheTableDef(const char* table, const char* env);
  void RefreshCacheTableDef(tTableDefinition* newDef, const char* env);
  msint16 RefreshCacheTableDef(const char* table);
  void SetTableDefOwner(tTableDefOwner* owner) { pDefOwner = owner; }
  // Whether copies handed out by the cache belong to a definition owner.
  bool HasDefOwner() const { return pDefOwner != nullptr; }
  void SetLockEngine(tRecordLockEngine* engine) { pLockEngine = engine; }
  tRecordLockEngine* LockEngine() const { return pLockEngine; }

  // Maintenance helpers.
  msboolean DropTrigger(const char* trigger);
  msboolean DropTable(const char* table, const char* routine);
  msboolean DropRecnoSequence(const char* table, const char* routine);
  msboolean DropRecnoTrigger(const char* table, const char* routine);
  // Drop the table's stamp trigger and a temporary table; false, with the
  // error recorded, when the statement failed or a name was refused. Base:
  // the trigger "<table>_STAMP" where it exists, "DROP TABLE <temp owner>
  // <table>".
  virtual msboolean DropStampTrigger(const char* table, const char* routine);
  virtual msboolean DropTempTable(const char* table, const char* routine);
  msboolean DropTempRecnoSequence(const char* table, const char* routine);
  msboolean PackTable(const char* name);
  double GetTableCount(const char* table, const char* condition);
  msboolean ExecInBlocks(velmorix::tString& query, const char* routine, msint64 lastrecno,
                         msboolean bHasWhere, msint64 initial_recno, tStatusAbs* status);
  void GetPartKey(const char* table, velmorix::tString& query);
  void GetPartIndex(const char* index, velmorix::tString& query);
  tTableDefinition* GetISAMTableDef(tTableDefinition* def);
  msboolean isTempTableName(const velmorix::tString& name) const;
  void SetTempTablePrefix(char c) { cTempTablePrefix = c; }
  static msboolean isSharedTempTable(const char* table);
  velmorix::tString GetViewTable(const velmorix::tString& view);
  msboolean TableFlags(const char* table, velmorix::tString& flags);
  // Announces joins for the next table open: "table[|prefix];fields;join"
  // triples. ret "0", or "1" (no fields) or "2" (no join) where parsing stopped.
  void SetJoinInfo(const char* joininfo, velmorix::tString& ret);
  // The announced joins, handed over to the caller (null when none).
  tAutoArray<tJoinInfo>* TakeJoinList();
  void FreeJoinList();
  // A name that reaches generated SQL; false, with -19 recorded, when refused.
  msboolean CheckSqlName(const char* name, const char* routine);

  // The per-environment table and record switches of SetUp (dbfields.cpp).
  void SetUpTableSwitches();
  const velmorix::tString& GetEnvironment() const { return sDbEnvironment; }
  const velmorix::tString& GetDbDatabase() const { return sDbDatabase; }
  eDBUnifiedFlag DBUnifiedMode() const { return fDBUnified; }
  msint GetLockTimeOut() const { return iLockTimeOut; }
  void SetUseSysTables(msboolean b) { bUseSysTableCat = b; }
  msboolean GetUseSysTables() const { return bUseSysTableCat; }
  // The table owner of a kind that takes it from the settings (upper case).
  void SetTableOwner(const char* owner);
  msboolean isUseLargeRecno() const { return bUseLargeRecno; }
  void SetUseLargeRecno(msboolean b) { bUseLargeRecno = b; }

  // ---- Session, catalogue and creation answers of a driver -------------------
  // Session switches the driver's DDL follows.
  msboolean isUseAutoRecno() const { return bUseAutoRecno; }
  void SetUseAutoRecno(msboolean b) { bUseAutoRecno = b; }
  // Memos created as large character objects; 'D' fields created as dates.
  msboolean isMemoAsClob() const { return bMemoAsClob; }
  void SetMemoAsClob(msboolean b) { bMemoAsClob = b; }
  msboolean isUseNativeDate() const { return bUseNativeDate; }
  void SetUseNativeDate(msboolean b) { bUseNativeDate = b; }
  tAutoArray<tJoinInfo>* aDbJoinList = nullptr;
  msboolean bMemoAsClob = false;
  msboolean bUseNativeDate = false;
  // Whether the table's record-number column accepts NULL (the catalogue
  // asked); false when unknown. Base: false.
  virtual msboolean RecnoAcceptNull(const char* table);
  msboolean canCreateStampTrigger() const { return bCanCreateStampTrigger; }
  void SetCanCreateStampTrigger(msboolean b) { bCanCreateStampTrigger = b; }
  msboolean bUseAutoRecno = false;
  msboolean bCanCreateStampTrigger = true;

  // Switches read by SetUp (and the constructor for the first four).
  msboolean bUseSysTableCat = true;
  velmorix::tString sTableOwner;
  msboolean bUnicodeCharFields = false;
  msboolean bUseRTrim = false;
  msboolean bFieldsAcceptNull = false;
  velmorix::tString table_space, index_space, lob_space;
  msboolean bIndexTraceActive = false;
  msboolean bAcceptIsam = true;
  msboolean bDDLExclusive = true;
  msboolean bDataReadOnly = false;
  msboolean bUseBindOp = false;
  msboolean bSeekBindOp = false;
  msboolean bUseRealDelete = false;
  msint iViewType = 0;
  double dblMaxLockTimer = 0;
  msboolean bUseLargeRecno = false;
  msboolean bUseLockInDB = false;
  msboolean bDeadLockExit = false;
  msboolean bUseConcat = false;
  msboolean bUseRowStamp = false;
  msboolean bAutoStamp = false;
  msboolean bUseRowInsDt = false;
  msboolean bAutoInsDt = false;
  msint iLockTimeOut = 0;
  velmorix::tString sConnIsolation;
  velmorix::tString sStringType;
  msboolean bViewEnabled = false;
  msboolean bInAutoCommit = false;
  msuint iTransactionId = 1;
  char cTempTablePrefix = '#';
  tTableDefOwner* pDefOwner = nullptr;
  tRecordLockEngine* pLockEngine = nullptr;

  // What the connection's database kind answers differently (db/dialect.h);
  // shared code reads this, never the kind. Never null.
  const tDialect& Dialect() const { return *pDialect; }
  void SetDialect(const tDialect* dialect) { if (dialect) pDialect = dialect; }

  // Identity. Only the factory and the drivers test the kind itself.
  velmorix::tString sDbDatabase;
  eDbDatabase iDbDatabase;
  velmorix::tString sDbEnvironment;
  velmorix::tString sDbUserName;
  velmorix::tString sDbUserPsw;
  // Connection text.
  msint iConnectionMode;  // 0 DSN, 1 "DSN=<env>;" + string, 2 full string
  velmorix::tString sConnectionString;
  velmorix::tString sSessionConnString;
  eConnIsolation aConnIsolation;
  // State and switches.
  msboolean bReadOnlyConn;
  msboolean bIsConnected;
  msboolean bInTransaction;
  msboolean bSGDBConnectionError;  // the database connection was lost
  msboolean bDBWarnings;
  msboolean bShowWarnings;
  msboolean bShowAllErrors;
  msboolean bStmtTraceVerbose;
  msboolean bUsePrepared;
  msboolean bAdjustColName;
  msboolean bSkipResultSet;
  msboolean bPooledConn;
  // Secondary connections of this one; a pooled copy shares its origin's
  // and never deletes it (the driver that made the pool does).
  tConnectionPool* aPoolConnectionList = nullptr;
  eDBUnifiedFlag fDBUnified;
  // Error record.
  velmorix::tString sDbErrorMessage;
  msint iLastError;
  velmorix::tString sDBSQLState;
  double dblDbVersion;

 protected:
  tSessionServices* pDbServer = nullptr;
  tMSTimer rTraceClock;
  velmorix::tString sRoutineInTrace;
  tLightLock csRunningStmt;
  tStatement* pRunningStmt;
  msint nOpenedStmtCount;
  tAutoChar* pQueryStrBuffer = nullptr;
  const tDialect* pDialect;
};

// One unit of work on a connection whose database runs DDL inside a
// transaction (dialect ddlInTransaction) and that is not already in one:
// begun here, rolled back unless committed. Elsewhere it begins nothing and
// Commit answers true: each statement stands on its own.
class tDbWork {
 public:
  explicit tDbWork(tDBConnection* c);
  ~tDbWork();
  tDbWork(const tDbWork&) = delete;
  tDbWork& operator=(const tDbWork&) = delete;
  // False, error recorded, when the commit failed (the work is lost).
  msboolean Commit();
  // Whether a failure rolls every statement of the unit back.
  bool Atomic() const { return own; }

 private:
  tDBConnection* conn;
  bool own, done = false;
};

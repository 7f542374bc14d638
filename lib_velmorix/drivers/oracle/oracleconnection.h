// tOracleConnection: the connection for the database names "ORACLE" and
// "TIBERO" (one class; Tibero is recognised from the server's version
// answer). It talks to the server through its own OCI client, or, with
// OracleODBC on, through the inherited ODBC connection and plain ODBC
// statements. Every name pasted into SQL passes the identifier check before
// any call reaches the client library; values travel bound.
#pragma once

#include <memory>

#include "lib_base/critsec.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/drivers/oracle/ocilib.h"
#include "lib_velmorix/drivers/oracle/ocisession.h"
#include "lib_velmorix/odbc/odbcconnection.h"

class tRecordLockEngine;
class tOracleStmt;

class tOracleConnection : public tODBCConnection, public tOCITraceTarget {
 public:
  tOracleConnection(const char* database, const char* env, const char* user, const char* psw,
                    msboolean useSysTables);
  ~tOracleConnection() override;

  // Fixed answers.
  const char* sdbIdprefix() override { return "SID"; }
  tStatement* GetNewStatement() override;
  const char* DefaultCharType() override { return "CHAR"; }
  const char* DefaultStringType() override;
  velmorix::tString RegisteredOwner() override { return sOraOwner; }
  msboolean IsTibero() const { return bIsTibero; }
  msboolean IsOracle() const { return bIsOracle; }
  msboolean OracleODBC() const { return bOracleODBC; }
  msboolean WorksThroughOCI() override { return bIsOracle && !bOracleODBC; }
  msboolean CanAlterStructOnline() override { return true; }
  msboolean CanLockInDb() override { return true; }
  msboolean isClobSupported() override { return true; }
  msboolean isAutoRecnoSupported() override { return true; }
  msboolean isNativeDateSupported() override { return true; }
  msboolean isRowStampSupported() override { return true; }
  msboolean isRowInsDtSupported() override { return true; }
  msboolean isRowUUIDSupported() override { return true; }
  msboolean isRowNewUUIDSupported() override { return true; }
  msint GetBindTypeDate() override { return 11; }
  const char* ORAMemoType() const { return sOraMemoType.Str(); }
  void DbConnId(velmorix::tString& id) override { id = ORAApplicationId; }

  // Session.
  msboolean Connect() override;
  void Disconnect() override;
  msboolean Connected() override;
  void* GetHandle() override;
  tOCI* GetOCI() { return pOraOCI; }
  msint GetVersion();
  msint64 PushError(tStatement* stmt, const char* Routine, const char* Query, msint rc,
                    msboolean log, velmorix::tString* params) override;
  msint64 GetError(tStatement* stmt) override;
  msint16 StrCmtCtl() override;
  msint16 EndCmtCtl() override;
  msint16 Commit() override;
  msint16 Rollback() override;
  void AutoCommitStart() override;
  bool AutoCommitTrans() override;
  void AutoCommitEnd() override;
  // '?' markers become :1, :2, ... (a '?' in the first character stops it).
  void AjustBindMark(velmorix::tString& query) override;
  velmorix::tString GetConnStrInfo() override;

  // Session parameters.
  msboolean CreateZIXParam() override;
  msint CleanZixParam() override;
  msboolean SetParam(velmorix::tString& name, velmorix::tString& value) override;
  msboolean GetParamList(tStringList& list) override;

  // Catalogue, record numbers and query results (oraclecatalog.cpp).
  msboolean DescribeTable(tTableDefinition* def) override;
  msboolean DescribeIndexes(tTableDefinition* def) override;
  msboolean GetObject(const char* name, velmorix::tString& types) override;
  msboolean CanOpen(const char* table) override { return CanOpen(table, nullptr); }
  msboolean CanOpen(const char* table, const char* index) override;
  msboolean SPExist(const char* name) override;
  void GetCatalog(velmorix::tString& query) override;
  void GetRecnoIndex(const char* table, velmorix::tString& query, msboolean isTemp) override;
  void GetStampIndex(const char* table, velmorix::tString& query) override;
  void GetUUIDIndex(const char* table, const char* column, velmorix::tString& query) override;
  void GetUUID64Index(const char* table, const char* column, velmorix::tString& query);
  msint64 GetRecCount(const char* table) override { return GetRecCount(table, false); }
  msint64 GetRecCount(const char* table, msboolean temporary) override;
  msint64 GetMinRecno(const char* table);
  msint64 GetInsertedRecno(tStatement* stmt, tTableDefinition* def) override;
  msboolean ClearTable(const char* table, msboolean isTemp) override;
  msboolean IsRecnoViolation(msint nativeError, const char* sqlState) override;
  msboolean IsLockError(msint nativeError, const char* sqlState) override;
  msboolean IsErrorOnRecno(tTableDefinition* def) override;
  msboolean GetObjectLockInfo(const char* object, velmorix::tString& info) override;
  msboolean isSequence(const char* name) override;
  msboolean isTrigger(const char* name) override;
  tISAMFile* GetISAMFile(tCommBuffer* buffer, tTableDefinition* def, mshandleT owner) override;
  tQueryFile* GetQueryFile(tCommBuffer* buffer, mshandleT owner, velmorix::tString& query,
                           tAutoArray<tDATAField>* params) override;
  tQueryFile* PrepareStmt(tCommBuffer* buffer, mshandleT owner, const char* query) override;

  // Column types, table creation, views and temporary tables (oraclecreate.cpp).
  void GetFieldType(velmorix::tString& query, char type, msint len, msint dec,
                    velmorix::tString& typedb);
  void GetFieldDefValue(velmorix::tString& query, char type, msint len);
  void GetCreateField(velmorix::tString& query, const char* table, const char* name, char type,
                      msint len, msint dec, velmorix::tString& typedb, msboolean inAlterTable,
                      msboolean tempTable);
  msboolean GetCreateColumn(velmorix::tString& query, tField* field, tTableDefinition* def) override;
  void ConvertDTOC(velmorix::tString& query, const char* field) override;
  void ConvertCTOD(velmorix::tString& query, const char* value) override;
  void GetCreateTableTail(tTableDefinition* def, velmorix::tString& query) override;
  msint16 AfterCreateTable(tTableDefinition* def) override;
  msint16 CreateStampTrigger(const char* table) override;
  msboolean AfterCreateIndex(const char* index, const char* dbIndex) override;
  void GetAfterCreateIndex(velmorix::tString& query, const char* index, const char* dbIndex);
  msboolean GetCreateView(tStringList& queries, const char* master, const char* view,
                          tArray<tField>& fields, tTableDefinition* masterDef, tStringList& tables,
                          tStringList& fieldnames, tStringList& joinTables) override;
  msboolean GetCreateViewTriggerINS(tStringList& queries, const char* master, const char* view,
                                    tArray<tField>& fields, tTableDefinition* masterDef,
                                    tStringList& tables, tStringList& fieldnames,
                                    tStringList& joinTables);
  msboolean GetCreateViewTriggerUPD(tStringList& queries, const char* master, const char* view,
                                    tArray<tField>& fields, tTableDefinition* masterDef,
                                    tStringList& tables, tStringList& fieldnames,
                                    tStringList& joinTables);
  msboolean GetCreateViewTriggerDEL(tStringList& queries, const char* master, const char* view,
                                    tArray<tField>& fields, tTableDefinition* masterDef,
                                    tStringList& tables, tStringList& fieldnames,
                                    tStringList& joinTables);
  msboolean DropTempTable(const char* table, const char* routine) override;

  // Alteration in place, by copy and online (oraclealter.cpp, oraclerebuild.cpp,
  // oracleonline.cpp); names are checked before any statement.
  msboolean AlterTable(const char* table, tAutoArray<tActionField>& actions,
                       tTableDefinition* def) override;
  msboolean AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                           tTableDefinition* def);
  msboolean AlterTableAddFields(const char* table, tAutoArray<tActionField>& actions,
                                tTableDefinition* def, tTableDefinition* def_new,
                                tAlterStatus* status) override;
  msboolean AlterStructOnline(const char* table, tAutoArray<tActionField>& actions,
                              tTableDefinition* def, tTableDefinition* def_new,
                              tAlterStatus* status) override;
  msboolean GetAllIndexFromDB(const char* table, tStringList& names, tStringList& exprs,
                              velmorix::tString& uniqueExpr, velmorix::tString& pkName);
  void GetPKIndexName(const char* table, velmorix::tString& pkName);
  void GetIndexFldExpr(const char* index, const char* column, msint position,
                       velmorix::tString& expr);
  // Whether no row meets the condition (its first word is the column), or
  // what {table}_{column}_EMPTY says.
  msboolean FieldIsEmpty(const char* table, const char* condition);
  msboolean isView(const char* name) override;
  msboolean EnableTrigger(const char* table, const char* trigger, const char* routine) override;
  msboolean DisableTrigger(const char* table, const char* trigger, const char* routine) override;
  msint16 ViewTest(const char* view) override;
  msboolean RecnoAcceptNull(const char* table) override;
  msboolean LogAction(const char* user, const char* action) override;
  msboolean GetTableComment(const char* table, velmorix::tString& comment) override;
  msboolean SetTableComment(const char* table, const char* comment, const char* routine) override;

  // Temporary names and the orphan clean-up (oracletemp.cpp).
  msboolean GetTempSGDBTableName(velmorix::tString& name) override;
  msboolean GetTempSGDBIndexName(velmorix::tString& name) override;
  msint CleanOrphanTempTables();
  // Whether this connect should clean the environment now: the lock
  // server's answer on a master or slave, the interval timer stand-alone.
  msboolean CleanupDue();
  void StartCleanupIfDue();
  // The lock engine of the session (the connection's own, else its server's).
  tRecordLockEngine* OraLockEngine();

  // Procedures, markers, ping and session kill (oracleproc.cpp).
  // Oracle over ODBC calls the procedure under the registered owner, over
  // OCI with no owner prefix (the describe call); Tibero always runs the
  // block built from its argument catalogue, over OCI or ODBC.
  msint16 SPExec(const char* name, tAutoArray<tDATAField>& input,
                 tAutoArray<tDATAField>& output) override;
  msint16 TiberoSPExec(const char* name, tAutoArray<tDATAField>& input,
                       tAutoArray<tDATAField>& output);
  const char* GetBindVar(msint n) override;
  msint Ping() override;
  msuint Ping(msuint count) override;
  msint KillInDatabase(velmorix::tString& id) override;

  // Check-up, grants, hints and index storage (oraclecheckup.cpp).
  msboolean InitialCheckUp(velmorix::tString& report) override;
  msboolean CheckGrants() override;
  msboolean CheckDBCollation() override;
  msboolean GetDBAddr(velmorix::tString& address) override;
  void GetCreateIndexHint(velmorix::tString& query, const char* table, const char* index) override;
  void GetOracleTableInfo(const char* table, velmorix::tString& info);
  // The cursor's hint switches, read once: UseHint's value, IndexHint and
  // EnforceHint equal to 1.
  msint UseHintFirst();
  msboolean UseHintIndex();
  msboolean EnforceHint();

  // The OCI call trace of this connection.
  bool IsTraced() override { return tDBConnection::IsTraced(); }
  void StartOCITraceTimer() override { OCITraceTimer.Start(); }
  double OCITraceElapsed() override { return OCITraceTimer.Elapsed(); }
  void TraceMessage(const char* text, double seconds) override;

  void SetTibero();

  tOCI* pOraOCI = nullptr;
  msint iOraServerVersion = 0;
  msboolean bOraUseSystables = false;
  velmorix::tString sOraOwner;
  msint iOraUseHintFirst = -1;
  msint iOraUseHintOnIndex = -1;
  msint iOraEnforceHint = -1;
  msint16 iOraUseCompression = 0;
  velmorix::tString ORAApplicationId;
  msboolean bIsTibero = false;
  msboolean bIsOracle = true;
  msuint iCheckTempInterval = 0;
  velmorix::tString sOraMemoType;
  tMSTimer OCITraceTimer;
  msboolean bOracleODBC = false;
  velmorix::tString sCollation;  // the database character set, from the check-up

 private:
  // The pings' statement over OCI (over ODBC the shared layer keeps one):
  // one handle between pings, freed when a ping fails and dropped before
  // the session ends, so a session made again makes a new one.
  std::unique_ptr<tOracleStmt> pingStmt;
  msboolean PingRun();
  // Runs a query with bound text values and answers its statement, or null.
  tStatement* Query(const char* query, const char* routine, const char* v1 = nullptr,
                    const char* v2 = nullptr);
  // Whether one row comes back for the query and its bound values.
  msboolean Exists(const char* query, const char* routine, const char* v1,
                   const char* v2 = nullptr);
  msboolean SessionSetUp();
  // How far a swap came: the old table still stands, the rows are in the
  // copy alone, or the copy has the table's name.
  enum class eSwapped { kNothing, kCopyOnly, kRenamed };
  // The copy {table}_NEW of a rebuild or an online change: its indexes
  // (false when the unique one fails), the swap (drop, renames; false with
  // an error naming the step and where the rows are), and the indexes' own
  // names afterwards.
  msboolean CreateCopyIndexes(const char* table, tStringList& names, tStringList& exprs,
                              const velmorix::tString& unique, const char* routine);
  msboolean SwapInCopy(const char* table, const char* routine, eSwapped* reached = nullptr);
  // Whether the copy holds as many rows as the table, up to the same
  // highest record number; false with an error saying what differs.
  msboolean CopyHoldsAllRows(const char* table);
  void RenameCopyIndexes(const char* table, tStringList& names, const velmorix::tString& unique,
                         const char* routine);
  void LogParallelState(const char* when);
  msboolean CheckAlterNames(const char* table, tAutoArray<tActionField>& actions,
                            const char* routine);
  // Runs DDL or another statement without parameters, binding off.
  msboolean Ddl(const char* query, const char* routine, msboolean log = true);
  void ReadSessionId(tStatement* st);
  // The connection text as it was before the first logon took it apart:
  // every logon, a reconnect too, reads the client's text from it again.
  velmorix::tString sOwnConnString;
  msboolean bOwnConnStringKept = false;
  char cBindVar[16] = {0};  // ":" and any int
};

// Session ids read by connections of this process: KillInDatabase ends only
// one of these (the id reaches the command text).
msboolean OracleSessionRecorded(const char* id);

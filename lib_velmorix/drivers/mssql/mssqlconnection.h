// tMSSQLConnection: the SQL Server connection over the ODBC layer. It asks
// the vendor driver for multiple active result sets before connecting,
// refuses servers before version 7, reads the session id (@@SPID) and the
// database collation, sets the isolation and the lock time-out, keeps the
// session's parameters in ZIX_PARAM and runs the initial check-up.
#pragma once

#include <initializer_list>

#include "lib_base/tstring.h"
#include "lib_velmorix/odbc/odbcconnection.h"

struct tViewShape;

class tMSSQLConnection : public tODBCConnection {
 public:
  tMSSQLConnection(const char* database, const char* env, const char* user, const char* psw);
  // A pooled copy of origin for query cursors: the origin's login, connection
  // text, owner and storage settings, sharing the origin's pool.
  tMSSQLConnection(tMSSQLConnection* origin, tConnectionPool* pool);
  ~tMSSQLConnection() override;

  const char* sdbIdprefix() override { return "SPID"; }
  tStatement* GetNewStatement() override;
  const char* DefaultCharType() override { return "VARCHAR"; }
  const char* DefaultStringType() override;
  msboolean Init() override;
  msboolean Connect() override;
  void Disconnect() override;

  // The vendor attributes: multiple active result sets and character translation.
  void SetMars();
  void SetAutoTranslate(msboolean status);
  msboolean isMARSInUse() const { return bMarsInUse; }

  // Session parameters and facts.
  msboolean CreateZIXParam() override;
  msboolean CheckZIXParam() override;
  msint CleanZixParam() override;
  msboolean SetParam(velmorix::tString& name, velmorix::tString& value) override;
  msboolean GetParamList(tStringList& list) override;
  velmorix::tString GetConnStrInfo() override;
  msboolean GetDBAddr(velmorix::tString& address) override;
  msint KillInDatabase(velmorix::tString& id) override;
  msint Ping() override { return PingOnce("SELECT 1"); }
  msuint Ping(msuint count) override;

  // Check-up.
  msboolean InitialCheckUp(velmorix::tString& report) override;
  msboolean CheckGrants() override;
  msboolean GetDBCollation();
  msboolean CheckDBCollation() override;
  msboolean CheckReadCommittedSnapshot();

  // Dialect answers of the shared code.
  msboolean IsRecnoViolation(msint nativeError, const char* sqlState) override;
  msboolean IsLockError(msint nativeError, const char* sqlState) override;
  msboolean IsConstraintViolation(msint nativeError) override;
  msint GetBindTypeDate() override { return 11; }
  velmorix::tString BeforeInsertRecord(const char* query, msboolean use_bind) override;
  msint64 GetInsertedRecno(tStatement* stmt, tTableDefinition* def) override;
  msboolean GetTempSGDBTableName(velmorix::tString& name) override;
  void ConvertDTOC(velmorix::tString& query, const char* column) override;
  void ConvertCTOD(velmorix::tString& query, const char* value) override;
  msboolean CanLockInDb() override { return true; }
  msboolean isClobSupported() override { return true; }
  msboolean isAutoRecnoSupported() override { return true; }
  msboolean isNativeDateSupported() override { return true; }
  msboolean isRowStampSupported() override { return true; }
  msboolean isRowInsDtSupported() override { return true; }
  msboolean isRowUUIDSupported() override { return true; }
  msboolean isRowNewUUIDSupported() override { return true; }
  msboolean isSessionSupported() override { return true; }
  // The database session's context ("velmorix.info"): name and value go as
  // literals with their quotes doubled.
  msboolean SetSession(const char* name, velmorix::tString& value) override;
  msboolean GetSession(const char* name, velmorix::tString& value) override;

  // The record cursor of a table (mssqlisamfile.cpp); objects are named
  // with the owner prefix ("dbo." or the login user's).
  tISAMFile* GetISAMFile(tCommBuffer* buffer, tTableDefinition* def, mshandleT owner) override;
  const velmorix::tString& GetOwner() override { return sOwner; }

  // The pool of query connections (mssqlpool.cpp). With multiple active
  // result sets the first pooled connection serves every query cursor and
  // never leaves the pool; without them a cursor takes one out for its
  // lifetime and the request processor hands it back here.
  void AddToPool(tDBConnection* conn) override;
  void ReleasePool() override;
  msboolean HasPooledConn() override;
  msboolean CanReleasePool() override;
  // This session's id, then "|" and each connected pooled connection's.
  void DbConnIdList(velmorix::tString& list) override;
  tConnectionPool* Pool() const { return aPoolConnectionList; }
  // Left on by a show-plan query: such a connection is never pooled again.
  msboolean GetTraceQueryPlan() const { return bTraceQueryPlan; }
  void SetTraceQueryPlan(msboolean on) { bTraceQueryPlan = on; }

  // Queries and prepared statements (mssqlquery.cpp).
  tQueryFile* GetQueryFile(tCommBuffer* buffer, mshandleT owner, velmorix::tString& query,
                           tAutoArray<tDATAField>* params) override;
  tQueryFile* PrepareStmt(tCommBuffer* buffer, mshandleT owner, const char* query) override;

  velmorix::tString GetSchema() const { return sSchema; }

  // Catalogue (mssqlcatalog.cpp).
  msboolean CanOpen(const char* table) override { return CanOpen(table, nullptr); }
  msboolean CanOpen(const char* table, const char* index) override;
  msboolean SPExist(const char* name) override;
  msboolean isView(const char* name) override;
  msboolean isTrigger(const char* name) override;
  void GetCatalog(velmorix::tString& query) override;
  msboolean GetObject(const char* name, velmorix::tString& types) override;
  msboolean DescribeTable(tTableDefinition* def) override;
  msboolean DescribeIndexes(tTableDefinition* def) override;
  msint64 GetRecCount(const char* table) override { return GetRecCount(table, false); }
  msint64 GetRecCount(const char* table, msboolean temporary) override;
  msboolean ClearTable(const char* table, msboolean temporary) override;
  // The lowest record number; 0 when it cannot be read.
  msint64 GetMinRecno(const char* table);
  // Drops a temporary table with a bounded lock wait; with DropTempCheck a
  // table another session still holds is refused (-15).
  msboolean DropTempTable(const char* table, const char* routine) override;
  // Appends "spid=..,restype=..,reqmode=..,reqtype=..,reqstat=..;" per lock.
  msboolean GetObjectLockInfo(const char* object, velmorix::tString& info) override;
  void GetRecnoIndex(const char* table, velmorix::tString& query, msboolean isTemp) override;
  void GetStampIndex(const char* table, velmorix::tString& query) override;
  msint16 CreateStampTrigger(const char* table) override;

  // Views (mssqlviews.cpp): the view and its INSTEAD OF triggers; a view
  // over one table whose record numbers the server assigns gets none.
  msboolean GetCreateView(tStringList& queries, const char* master, const char* view,
                          tArray<tField>& fields, tTableDefinition* masterDef, tStringList& tables,
                          tStringList& fieldnames, tStringList& joinTables) override;
  msboolean GetCreateViewTriggerINS(tStringList& queries, const tViewShape& v);
  msboolean GetCreateViewTriggerUPD(tStringList& queries, const tViewShape& v);
  msboolean GetCreateViewTriggerDEL(tStringList& queries, const tViewShape& v);
  msint16 ViewTest(const char* view) override;
  // Appends the table's trigger names; true when there is at least one.
  msboolean GetTriggerList(const char* table, tStringList& triggers);

  // Alteration (mssqlalter.cpp): in place, or by copy through <table>_BKP,
  // whose rows copied back are marked on it (an unmarked copy is kept).
  msboolean AlterTable(const char* file, tAutoArray<tActionField>& structure,
                       tTableDefinition* def) override;
  tTableRebuild* TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                              tTableDefinition* def) override;
  msboolean AlterStructure(const char* file, tAutoArray<tActionField>& structure,
                           tTableDefinition* def);
  msboolean GetTableComment(const char* table, velmorix::tString& comment) override;
  msboolean SetTableComment(const char* table, const char* comment, const char* routine) override;
  void GetDropIndex(velmorix::tString& query, const char* table, const char* index) override;
  msboolean RecnoAcceptNull(const char* table) override;
  msboolean GetIndexesByColumn(const char* table, const char* column, tStringList& names);
  msboolean GetStatisticsByColumn(const char* table, const char* column, tStringList& names);
  // Appends one DROP CONSTRAINT per default bound to the column.
  msboolean DropColumnConstraints(const char* table, const char* column, tStringList& todo);
  // Whether no row satisfies cond ("<column> ..."); <table>_<column>_EMPTY
  // set to 1 or above 1 answers without asking.
  msboolean FieldIsEmpty(const char* file, const char* cond);
  // Whether every number of a column turned from N into C fits the new
  // length as integer text: SQL Server writes "*" for one that does not.
  // A row that does not fit refuses the change before anything runs.
  msboolean NumbersFitText(const char* file, tAutoArray<tActionField>& structure,
                           const char* routine);

  // Added columns while other sessions use the table (mssqlonline.cpp).
  msboolean AlterTableAddFields(const char* file, tAutoArray<tActionField>& structure,
                                tTableDefinition* def, tTableDefinition* newDef,
                                tAlterStatus* status) override;
  msboolean AlterStructOnline(const char* file, tAutoArray<tActionField>& structure,
                              tTableDefinition* def, tTableDefinition* newDef,
                              tAlterStatus* status) override;
  msboolean CanAlterStructOnline() override { return true; }
  // "ENABLE TRIGGER "/"DISABLE TRIGGER " trigger " ON " table.
  msboolean EnableTrigger(const char* table, const char* trigger, const char* routine) override;
  msboolean DisableTrigger(const char* table, const char* trigger, const char* routine) override;
  // Whether an added column's definition brings its own named default or
  // holds UUIDs (stamps, the UUID lists): it takes no default constraint
  // and no fill of its own.
  msboolean AddedWithOwnDefault(const char* name);

  // Table creation and column definitions (mssqlcreate.cpp).
  msboolean GetCreateColumn(velmorix::tString& query, tField* field,
                            tTableDefinition* def) override;
  void GetCreatePrimaryKey(tTableDefinition* def, velmorix::tString& query) override;
  void GetCreateTableTail(tTableDefinition* def, velmorix::tString& query) override;
  void GetCreateIndexHint(velmorix::tString& query, const char* table, const char* index) override;
  void GetUUIDIndex(const char* table, const char* column, velmorix::tString& query) override;
  msint16 AfterCreateTable(tTableDefinition* def) override;
  // One column's clause: name, type, null rule, named default constraint
  // or IDENTITY; typedb receives the type in lower case.
  void GetCreateField(velmorix::tString& query, const char* table, const char* name, char type,
                      msint len, msint dec, msboolean isTemp, velmorix::tString& typedb,
                      msboolean largeRecno, msboolean autoRecno);
  void GetFieldType(velmorix::tString& query, char type, msint len, msint dec,
                    velmorix::tString& typedb, msboolean largeRecno);
  void GetFieldDefValue(velmorix::tString& query, char type, msint len);
  void GetDefConstraintName(velmorix::tString& query, const char* table, const char* field);
  // Setting NonClusteredPK: the record-number key is not the clustered index.
  msboolean NonClusteredPK();

  velmorix::tString clob_type;
  msint16 compression = 0;
  msint iMaxPoolCnt = 0;
  msboolean bMarsInUse = false;
  msboolean bAutoTranslate = false;
  msboolean bReadSnapshot = false;
  msboolean bSchema_as_User = false;
  velmorix::tString sOwner;
  velmorix::tString sSchema;
  velmorix::tString sCurrentCollation;
  velmorix::tString sCollation;
  velmorix::tString sMemoType;
  msboolean bOptRecompile = false;

 private:
  // A new pooled copy, set up and attached to this session's request
  // processor, connected; null (the reason on this connection) when the
  // connect failed.
  tMSSQLConnection* NewPooledConn();
  // Removes a pooled connection's session id from the session registry.
  void ForgetConnId(tDBConnection* conn);
  // Unregisters, disconnects and deletes a connection that left the pool.
  void DropPooled(tDBConnection* conn);
  // Whether a pooled connection's link is gone (closed, or an error said so).
  static bool LinkLost(tDBConnection* conn) { return !conn->Connected() || conn->ConnError(); }
  // A lost pooled connection leaves the pool; it ends now, or with the last
  // cursor still open on it (AddToPool).
  void RetirePooled(tDBConnection* conn);
  msboolean bPoolOwner = false;
  msboolean bTraceQueryPlan = false;

  // Steps of the connect sequence (ConnectSession): the version gate and the
  // isolation before the session id, the collation and MARS check after it.
  msboolean AfterOdbcConnect(const char* routine) override;
  msboolean AfterSessionId(const char* routine) override;
  // The first column of the first row of a query; false without a row.
  msboolean One(const char* query, const char* routine, velmorix::tString& value);
  // The owner prefix and the name.
  velmorix::tString Owned(const char* name) const;
  // Runs a query with bound text values; true when a row came back.
  msboolean Found(const char* query, const char* routine,
                  std::initializer_list<const char*> values);
  // Whether OBJECT_ID of the owned name and object kind is above 0.
  msboolean ObjectIdAbove0(const char* name, const char* kind, const char* routine);
  // Adds a date-time control column with its UTC default (outside a
  // transaction; inside one it is only warned of). False when it failed.
  msboolean AddTimeColumn(tTableDefinition* def, const char* column, const char* what);
  // Logs a connect refusal with the environment.
  void ConnectError(const char* fmt);
};

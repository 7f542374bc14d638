// tPostgresConnection: the PostgreSQL connection over psqlODBC. It opens and
// prepares the session (isolation, lock time-out, client encoding, bytea
// output, backend id), keeps the session's parameters in ZIX_PARAM, reads the
// catalogue into table definitions, writes the table DDL of the system and
// runs the initial check-up of an environment.
#pragma once

#include "lib_base/stringlist.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/odbc/odbcconnection.h"

// Declares the PostgreSQL side of the database layer, mostly as overrides that callers reach
// through the general connection interface. The constructor loads settings, Connect opens the
// session through the private steps at the end of the class, and Disconnect or the destructor ends
// it. Those steps fill the encoding fields that the check-up reads later. The capability answers
// are fixed in the class, while catalogue, DDL, view and alteration work is declared in groups by
// source file.
class tTableDefinition;
class tCommBuffer;
class tActionField;
class tPostgresConnection;

// The driver's DDL is transactional: its units of work are the shared ones.
using tPgWork = tDbWork;

// One object stands for one session at a time. The backend id in ApplicationId ties it to the
// process-wide set that KillInDatabase consults, so connecting and disconnecting must go through
// this class for the set to stay right.
class tPostgresConnection : public tODBCConnection {
 public:
  // Takes the connection data and reads the driver's settings, but does not connect; Connect must
  // follow before a query can run.
  tPostgresConnection(const char* database, const char* env, const char* user, const char* psw);
  // Disconnects when the session is still open, so deleting a connected object also removes its
  // backend id from the set.
  ~tPostgresConnection() override;

  // Session (pgconnection.cpp).
  tStatement* GetNewStatement() override;
  // Fixed, unlike DefaultStringType, which answers VARCHAR, NCHAR or CHAR according to two flags.
  const char* DefaultCharType() override { return "CHAR"; }
  const char* DefaultStringType() override;
  msboolean Connect() override;
  // Ends the session, forgets the backend id and then lets the base class disconnect. The object
  // can be connected again, since BeforeSessionConnect clears a leftover id.
  void Disconnect() override;
  msint16 StrCmtCtl() override { return tODBCConnection::StrCmtCtl(); }
  // Stores the server's encoding in sCollation and returns true when one was read. PrepareSession
  // calls it on connecting, before the client encoding is chosen.
  msboolean GetDBCollation();
  velmorix::tString GetConnStrInfo() override;
  msboolean GetDBAddr(velmorix::tString& address) override;
  msint Ping() override { return PingOnce("SELECT 1"); }  // 0 or the error code, not a time
  // Takes a count, unlike the overload above, and passes the same SELECT 1 to PingWith.
  msuint Ping(msuint count) override;
  // Deletes the parameter rows of backends that are gone. The one return value carries either the
  // row count or an error code.
  msint CleanZixParam() override;
  // Reads the rows of this session only, so it needs a numeric ApplicationId; it returns false
  // without one or when the query fails.
  msboolean GetParamList(tStringList& list) override;
  // Returns 0 when the request was sent, else kCommandFailed. An id that this process did not
  // record is refused with an error.
  msint KillInDatabase(velmorix::tString& id) override;
  msboolean LogAction(const char* user, const char* action) override;
  msboolean isSessionSupported() override { return true; }
  // The value lives as long as the database session. PostgreSQL expects a custom setting's name to
  // have a prefix and a dot, as in "velmorix.info".
  msboolean SetSession(const char* name, velmorix::tString& content) override;
  // Returns true with empty content for a name that was never set; false means that the query
  // itself failed.
  msboolean GetSession(const char* name, velmorix::tString& content) override;
  msboolean IsLockError(msint nativeError, const char* sqlState) override;
  msboolean GetObjectLockInfo(const char* object, velmorix::tString& info) override;

  // This and the fixed answers below are constants, so they run no query and may be asked before
  // Connect. Changing one changes what callers believe the driver can do, so the matching methods
  // must agree with it.
  msboolean CanAlterStructOnline() override { return true; }
  msboolean CanLockInDb() override { return true; }
  msboolean isClobSupported() override { return true; }
  msboolean isAutoRecnoSupported() override { return true; }
  msboolean isNativeDateSupported() override { return true; }
  msboolean RecnoAcceptNull(const char* table) override;
  msboolean isRowStampSupported() override { return true; }
  msboolean isRowInsDtSupported() override { return true; }
  msboolean isRowUUIDSupported() override { return true; }
  msboolean isRowNewUUIDSupported() override { return true; }

  // The record cursor of a table (pgisamfile.cpp).
  tISAMFile* GetISAMFile(tCommBuffer* buffer, tTableDefinition* def, mshandleT owner) override;

  // Query files, prepared statements and the concatenation rewrite (pgquery.cpp).
  tQueryFile* GetQueryFile(tCommBuffer* buffer, mshandleT owner, velmorix::tString& query,
                           tAutoArray<tDATAField>* params) override;
  tQueryFile* PrepareStmt(tCommBuffer* buffer, mshandleT owner, const char* query) override;
  void adjustConcat(char* buffer) override;

  // Catalogue (pgcatalog.cpp).
  msboolean DescribeTable(tTableDefinition* def) override;
  msboolean DescribeIndexes(tTableDefinition* def) override;
  void GetCatalog(velmorix::tString& query) override;
  // Needed beside the two-argument form: declaring one overload in this class hides the base
  // class's others of the same name. It passes a null index, which asks about the table alone.
  msboolean CanOpen(const char* table) override { return CanOpen(table, nullptr); }
  msboolean CanOpen(const char* table, const char* index) override;
  msboolean SPExist(const char* name) override;
  msboolean isView(const char* name) override;
  msboolean isSequence(const char* name) override;
  msboolean isTrigger(const char* name) override;
  // Not marked override, unlike its neighbours, so the compiler does not check it against a base
  // declaration.
  msboolean isFunction(const char* name);
  msboolean GetObject(const char* name, velmorix::tString& types) override;
  msint16 ViewTest(const char* view) override;
  // Treats the table as a permanent one; for a temporary table call the form with the flag and
  // pass true.
  msint64 GetRecCount(const char* table) override { return GetRecCount(table, false); }
  msint64 GetRecCount(const char* table, msboolean isTempTable) override;

  // Table creation (pgcreate.cpp).
  msboolean BinaryMemo() override;
  // Appends to the caller's query text by reference, as the other builders here take it, so the
  // order of calls sets the order of the DDL.
  void GetFieldDefValue(velmorix::tString& query, char type, msint len);
  void GetCreateField(velmorix::tString& query, const char* name, char type, msint len, msint dec,
                      msboolean isTempTable, velmorix::tString& typeName, msboolean largeRecno,
                      msboolean inAlterTable);
  msboolean GetCreateColumn(velmorix::tString& query, tField* field,
                            tTableDefinition* def) override;
  void GetCreateTableTail(tTableDefinition* def, velmorix::tString& query) override;
  msint16 AfterCreateTable(tTableDefinition* def) override;
  msint16 CreateStampTrigger(const char* table) override;
  msboolean DropStampTrigger(const char* table, const char* routine) override;
  msboolean EnableTrigger(const char* table, const char* trigger, const char* routine) override;
  msboolean DisableTrigger(const char* table, const char* trigger, const char* routine) override;
  void GetRecnoIndex(const char* table, velmorix::tString& query, msboolean isTemp) override;
  void GetStampIndex(const char* table, velmorix::tString& query) override;
  void GetUUIDIndex(const char* table, const char* column, velmorix::tString& query) override;
  void GetCreateIndexHint(velmorix::tString& query, const char* table, const char* index) override;
  msboolean ClearTable(const char* table, msboolean isTemp) override;
  msint64 GetInsertedRecno(tStatement* stmt, tTableDefinition* def) override;
  msboolean IsRecnoViolation(msint nativeError, const char* sqlState) override;
  void ConvertDTOC(velmorix::tString& query, const char* column) override;
  void ConvertCTOD(velmorix::tString& query, const char* value) override;
  msboolean GetTempSGDBTableName(velmorix::tString& name) override;
  msboolean GetTempSGDBIndexName(velmorix::tString& name) override;

  // Views and their INSTEAD OF trigger functions (pgviews.cpp).
  msboolean GetCreateView(tStringList& queries, const char* master, const char* view,
                          tArray<tField>& fields, tTableDefinition* masterDef,
                          tStringList& tables, tStringList& fieldnames,
                          tStringList& joinTables) override;
  // The three trigger builders for insert, update and delete share the argument list of
  // GetCreateView, so one set of view data can serve all four. They are not marked override.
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
  msboolean GetDropView(const char* view, velmorix::tString& query) override;
  void GetDropTrigger(velmorix::tString& query, const char* view, const char* trigger) override;

  // Table alteration (pgalter.cpp, pgonline.cpp).
  msboolean AlterTable(const char* table, tAutoArray<tActionField>& actions,
                       tTableDefinition* def) override;
  tTableRebuild* TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                              tTableDefinition* def) override;
  // Not marked override, unlike AlterTable, which takes the same arguments.
  msboolean AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                           tTableDefinition* def);
  // Takes the definitions before and after the change, plus a status object, just as
  // AlterStructOnline does.
  msboolean AlterTableAddFields(const char* table, tAutoArray<tActionField>& actions,
                                tTableDefinition* def, tTableDefinition* def_new,
                                tAlterStatus* status) override;
  msboolean AlterStructOnline(const char* table, tAutoArray<tActionField>& actions,
                              tTableDefinition* def, tTableDefinition* def_new,
                              tAlterStatus* status) override;
  msboolean GetTableComment(const char* table, velmorix::tString& comment) override;
  msboolean SetTableComment(const char* table, const char* comment, const char* routine) override;
  msboolean GetIndexStatements(const char* table, tStringList& names, tStringList& statements,
                               tStringList& columns) override;

  // Initial check-up (pgcheckup.cpp).
  msboolean InitialCheckUp(velmorix::tString& report) override;
  // Reads odbc.ini through the ODBC installer function, not through the session, so it only adds
  // lines to the report and has no result.
  void ConfigCheckUP(velmorix::tString& report);
  // True only when the user holds both the create and the usage privilege on the current schema.
  msboolean CheckGrants() override;
  // True for WIN1252 and WIN1251 servers. It upper-cases sCodePage as a side effect and logs a
  // warning when client and server encodings differ.
  msboolean CheckDBCollation() override;

  // Read from the settings by the constructor; the check-up prints it as BYTEA when true and TEXT
  // when false.
  msboolean bMemoAsByte;
  // The client encoding, in upper case. An empty setting is filled with the server's encoding
  // during the connect, so later connects of the same object find it already set.
  velmorix::tString sCodePage;
  // Holds the server's encoding, such as UTF8, and not a sort order; the check-up reads the real
  // collation from pg_database. Empty before the connect or when the query failed.
  velmorix::tString sCollation;

 private:
  // Steps of the connect sequence (ConnectSession): the backend id of the
  // session is the only one this process may terminate.
  void BeforeSessionConnect() override;
  // Private here but still reached by the base class, because a virtual call follows the access of
  // the base declaration. This version returns true in every case.
  msboolean PrepareSession(const char* routine) override;
  void SessionIdRead() override;
  // True when the name may be written into DDL; else -19 is recorded.
  // Adds a time-stamp column with its UTC default: 1 added, 0 not tried
  // (inside a transaction, warned), -1 failed.
  int AddTimeColumn(const char* table, const char* column, const char* what);
  // The table and every action's name may be written into DDL.
  msboolean CheckAlterNames(const char* table, tAutoArray<tActionField>& actions,
                            const char* routine);
};

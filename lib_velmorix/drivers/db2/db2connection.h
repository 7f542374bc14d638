// tDB2Connection: the DB2 connection over its ODBC (CLI) driver. It opens the
// session on the shared connect sequence (read-uncommitted isolation by
// default, lock time-out, application id), qualifies permanent objects by
// the user's schema and temporary tables by SESSION., keeps the session's
// parameters in ZIX_PARAM, reads the SYSCAT catalogue into table
// definitions, writes DB2's DDL (table spaces, declared temporary tables,
// record-number sequences and triggers, views with INSTEAD OF triggers) and
// alters tables in place with a REORG check, or rebuilds them through a
// backup copy.
#pragma once

#include "lib_base/stringlist.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/odbc/odbcconnection.h"

class tTableDefinition;
class tCommBuffer;
class tActionField;

class tDB2Connection : public tODBCConnection {
 public:
  tDB2Connection(const char* database, const char* env, const char* user, const char* psw);
  ~tDB2Connection() override;

  // Session (db2connection.cpp).
  const char* sdbIdprefix() override { return "DB2ID"; }
  tStatement* GetNewStatement() override;
  const char* DefaultCharType() override { return "VARCHAR"; }
  const char* DefaultStringType() override;
  msboolean Connect() override { return ConnectSession(); }
  void Disconnect() override;
  void SetOwner(const char* name) override;
  const velmorix::tString& GetOwner() override { return owner; }
  const velmorix::tString& GetTempOwner() override { return temp_owner; }
  const velmorix::tString& GetSchema() const { return sSchema; }
  msboolean CreateZIXParam() override;
  msboolean SetParam(velmorix::tString& name, velmorix::tString& value) override;
  velmorix::tString GetConnStrInfo() override;
  msboolean GetDBAddr(velmorix::tString& address) override;
  msint Ping() override;
  msuint Ping(msuint count) override;
  msboolean isClobSupported() override { return true; }
  msboolean isAutoRecnoSupported() override { return true; }
  msboolean isNativeDateSupported() override { return true; }
  const velmorix::tString& GetDb2ApplId() const { return ApplicationId; }

  // Check-up (db2checkup.cpp).
  msboolean InitialCheckUp(velmorix::tString& report) override;
  msboolean CheckGrants() override;
  msboolean CheckDBCollation() override;

  // Catalogue (db2catalog.cpp).
  msboolean DescribeTable(tTableDefinition* def) override;
  msboolean DescribeIndexes(tTableDefinition* def) override;
  msboolean GetIndexCols(velmorix::tString& columns, const char* index, const char* schema);
  msboolean CanOpen(const char* table) override { return CanOpen(table, nullptr); }
  msboolean CanOpen(const char* table, const char* index) override;
  msboolean SPExist(const char* name) override;
  msboolean isView(const char* name) override;
  msboolean isSequence(const char* name) override;
  msboolean isTrigger(const char* name) override;
  msint16 ViewTest(const char* view) override;
  msint64 GetRecCount(const char* table) override { return GetRecCount(table, false); }
  msint64 GetRecCount(const char* table, msboolean temporary) override;
  void GetCatalog(velmorix::tString& query) override;
  msboolean GetObject(const char* name, velmorix::tString& types) override;
  msboolean GetTableComment(const char* table, velmorix::tString& comment) override;
  msboolean SetTableComment(const char* table, const char* comment, const char* routine) override;

  // Record cursor and query files (db2isamfile.cpp).
  tISAMFile* GetISAMFile(tCommBuffer* buffer, tTableDefinition* def, mshandleT owner) override;
  tQueryFile* GetQueryFile(tCommBuffer* buffer, mshandleT owner, velmorix::tString& query,
                           tAutoArray<tDATAField>* params) override;
  tQueryFile* PrepareStmt(tCommBuffer* buffer, mshandleT owner, const char* query) override;

  // Table creation (db2create.cpp).
  void GetFieldType(velmorix::tString& query, char type, msint len, msint dec,
                    velmorix::tString& typeName, msboolean largeRecno);
  void GetFieldDefValue(velmorix::tString& query, char type, msint len);
  void GetCreateField(velmorix::tString& query, const char* name, char type, msint len, msint dec,
                      msboolean isTempTable, velmorix::tString& typeName, msboolean largeRecno);
  void GetTableSpace(velmorix::tString& query);
  void GetIndexSpace(velmorix::tString& query);
  msboolean GetCreateColumn(velmorix::tString& query, tField* field,
                            tTableDefinition* def) override;
  void GetCreateTableTail(tTableDefinition* def, velmorix::tString& query) override;
  msint16 AfterCreateTable(tTableDefinition* def) override;
  void GetRecnoIndex(const char* table, velmorix::tString& query, msboolean isTemp) override;
  void GetCreateIndexHint(velmorix::tString& query, const char* table, const char* index) override;
  msboolean ClearTable(const char* table, msboolean isTemp) override;
  msboolean IsRecnoViolation(msint nativeError, const char* sqlState) override;
  msboolean IsErrorOnRecno(tTableDefinition* def) override;
  msboolean RecnoAcceptNull(const char* table) override;
  msint64 GetInsertedRecno(tStatement* stmt, tTableDefinition* def) override;
  void ConvertDTOC(velmorix::tString& query, const char* column) override;
  void ConvertCTOD(velmorix::tString& query, const char* value) override;
  msboolean GetTempSGDBTableName(velmorix::tString& name) override;

  // Views (db2views.cpp).
  msboolean GetCreateView(tStringList& queries, const char* master, const char* view,
                          tArray<tField>& fields, tTableDefinition* masterDef,
                          tStringList& tables, tStringList& fieldnames,
                          tStringList& joinTables) override;

  // Alteration (db2alter.cpp).
  msboolean AlterTable(const char* table, tAutoArray<tActionField>& actions,
                       tTableDefinition* def) override;
  tTableRebuild* TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                              tTableDefinition* def) override;
  msboolean AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                           tTableDefinition* def);

  velmorix::tString owner;    // the schema and a point: qualifies permanent objects
  velmorix::tString temp_owner{"SESSION."};  // qualifies declared temporary tables
  velmorix::tString sSchema;  // the user's schema, upper-cased: bound in catalogue queries
  msint16 compression = 0;    // 1: permanent tables are created row-compressed
  velmorix::tString sCollation;  // the database's code set (check-up)
};

// Sets LC_CTYPE to POSIX, the variable and the process's character-type
// category, when the variable is unset or empty; true when it did.
msboolean Db2PrepareCtype();

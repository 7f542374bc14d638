// tMySQLConnection: the MySQL connection over the ODBC layer. It opens the
// session (isolation, lock wait time-out, connection id), keeps the session's
// parameters in ZIX_PARAM, reads the catalogue into table definitions, writes
// the table DDL of the system, alters tables and runs the initial check-up.
#pragma once

#include "lib_base/tstring.h"
#include "lib_velmorix/odbc/odbcconnection.h"

class tTableDefinition;
class tCommBuffer;

// The text as a MySQL string literal: quotes and backslashes doubled.
velmorix::tString MySqlQuote(const char* text);

class tMySQLConnection : public tODBCConnection {
 public:
  tMySQLConnection(const char* database, const char* env, const char* user, const char* psw);
  ~tMySQLConnection() override;

  // Session (mysqlconnection.cpp).
  tStatement* GetNewStatement() override;
  const char* DefaultCharType() override { return "CHAR"; }
  const char* DefaultStringType() override;
  msboolean Connect() override;
  void Disconnect() override;
  msboolean HasMsCharIndex() const { return has_mscharindex; }
  msboolean GetDBCollation();
  msboolean CheckDBCollation() override;
  msboolean CheckGrants() override;
  msboolean InitialCheckUp(velmorix::tString& report) override;
  msint Ping() override { return PingOnce("SELECT 1"); }  // 0 or the error code, not a time
  msuint Ping(msuint count) override;
  velmorix::tString GetConnStrInfo() override;
  msboolean GetDBAddr(velmorix::tString& address) override;
  velmorix::tString GetSchema();
  msboolean CanLockInDb() override { return true; }
  msboolean isClobSupported() override { return true; }
  msboolean isAutoRecnoSupported() override { return true; }
  msboolean isNativeDateSupported() override { return true; }
  msboolean RecnoAcceptNull(const char* table) override;

  // The record cursor of a table (mysqlisamfile.cpp).
  tISAMFile* GetISAMFile(tCommBuffer* buffer, tTableDefinition* def, mshandleT owner) override;

  // Query files (mysqlquery.cpp).
  tQueryFile* GetQueryFile(tCommBuffer* buffer, mshandleT owner, velmorix::tString& query,
                           tAutoArray<tDATAField>* params) override;

  // Catalogue (mysqlcatalog.cpp).
  msboolean DescribeTable(tTableDefinition* def) override;
  msboolean DescribeIndexes(tTableDefinition* def) override;
  void GetCatalog(velmorix::tString& query) override { query = "show tables"; }
  msboolean GetObject(const char* name, velmorix::tString& types) override;
  msboolean CanOpen(const char* table) override { return CanOpen(table, nullptr); }
  msboolean CanOpen(const char* table, const char* index) override;
  msboolean SPExist(const char* name) override;
  msboolean isTrigger(const char* name) override;
  msint64 GetRecCount(const char* table) override { return GetRecCount(table, false); }
  msint64 GetRecCount(const char* table, msboolean isTempTable) override;

  // Table creation (mysqlcreate.cpp).
  msboolean BinaryMemo() override;
  void GetFieldDefValue(velmorix::tString& query, char type, msint len);
  void GetCreateField(velmorix::tString& query, const char* name, char type, msint len, msint dec,
                      msboolean isTempTable, velmorix::tString& typeName, msboolean largeRecno);
  msboolean GetCreateColumn(velmorix::tString& query, tField* field,
                            tTableDefinition* def) override;
  void GetCreateTableTail(tTableDefinition* def, velmorix::tString& query) override;
  void GetRecnoIndex(const char* table, velmorix::tString& query, msboolean isTemp) override;
  void GetDropIndex(velmorix::tString& query, const char* table, const char* index) override;
  msboolean IsRecnoViolation(msint nativeError, const char* sqlState) override;
  msboolean IsErrorOnRecno(tTableDefinition* def) override;
  msboolean GetTempSGDBTableName(velmorix::tString& name) override;
  msboolean GetTempSGDBIndexName(velmorix::tString& name) override;
  msboolean ClearTable(const char* table, msboolean isTemp) override;
  msint64 GetInsertedRecno(tStatement* stmt, tTableDefinition* def) override;
  void ConvertDTOC(velmorix::tString& query, const char* column) override;
  void ConvertCTOD(velmorix::tString& query, const char* value) override;

  // Table alteration (mysqlalter.cpp).
  msboolean AlterTable(const char* table, tAutoArray<tActionField>& actions,
                       tTableDefinition* def) override;
  tTableRebuild* TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                              tTableDefinition* def) override;
  msboolean AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                           tTableDefinition* def);
  // A copy column clause of an added or re-added column.
  void GetAlterField(velmorix::tString& query, const tActionField* a);
  msboolean GetTableComment(const char* table, velmorix::tString& comment) override;
  msboolean SetTableComment(const char* table, const char* comment, const char* routine) override;
  msboolean GetIndexStatements(const char* table, tStringList& names, tStringList& statements,
                               tStringList& columns) override;

  // True when the database has the user function mscharindex (contains tests).
  msboolean has_mscharindex = false;
  // Memo columns are longblob (true) or text.
  msboolean bMemoAsBlob = true;
  velmorix::tString sCollation;

 private:
  // The probes of the connect sequence (ConnectSession).
  msboolean AfterOdbcConnect(const char* routine) override;
  // The first column of the first row of a query, or empty.
  velmorix::tString One(const char* query, const char* routine, msboolean log = true);
};

// tOpenEdgeConnection: the OpenEdge connection over its ODBC driver. One ODBC
// connection serves reads and writes, always at read committed; the session
// number is the database's own number of the connection. Permanent objects
// live in the connected user's schema (the owner prefix), session
// parameters in that schema's ZIX_PARAM.
#pragma once

#include "lib_base/tstring.h"
#include "lib_velmorix/odbc/odbcconnection.h"

class tTableDefinition;
class tCommBuffer;
class tField;
class tActionField;

class tOpenEdgeConnection : public tODBCConnection {
 public:
  tOpenEdgeConnection(const char* database, const char* env, const char* user, const char* psw);
  ~tOpenEdgeConnection() override;

  // Session (openedgeconnection.cpp).
  const char* sdbIdprefix() override { return "USERID"; }
  tStatement* GetNewStatement() override;
  const char* DefaultCharType() override { return "VARCHAR"; }
  const char* DefaultStringType() override { return "VARCHAR"; }
  msboolean Connect() override { return ConnectSession(); }
  void Disconnect() override;
  const velmorix::tString& GetOwner() override { return owner; }
  msboolean CreateZIXParam() override;
  msboolean CheckZIXParam() override;
  msboolean SetParam(velmorix::tString& name, velmorix::tString& value) override;
  msboolean GetParamList(tStringList& list) override;
  // The database is never asked: the answer is always 0.
  msint Ping() override { return 0; }
  msuint Ping(msuint) override { return 0; }
  msboolean isClobSupported() override { return true; }
  msboolean isAutoRecnoSupported() override { return true; }
  msboolean isNativeDateSupported() override { return true; }
  const velmorix::tString& GetOpenEdgeAppId() const { return ApplicationId; }

  // Check-up (openedgecheckup.cpp).
  msboolean InitialCheckUp(velmorix::tString& report) override;
  msboolean CheckGrants() override;
  msboolean CheckDBCollation() override { return true; }

  // Catalogue (openedgecatalog.cpp).
  msboolean DescribeTable(tTableDefinition* def) override;
  msboolean DescribeIndexes(tTableDefinition* def) override;
  msboolean CanOpen(const char* table) override { return CanOpen(table, nullptr); }
  msboolean CanOpen(const char* table, const char* index) override;
  msboolean SPExist(const char* name) override;
  msboolean isSequence(const char* name) override;
  msboolean GetObject(const char* name, velmorix::tString& types) override;
  void GetCatalog(velmorix::tString& query) override;
  msint64 GetRecCount(const char* table) override { return GetRecCount(table, false); }
  msint64 GetRecCount(const char* table, msboolean temporary) override;
  void GetRecnoIndex(const char* table, velmorix::tString& query, msboolean isTemp) override;

  // Record cursor, query files and prepared statements (openedgeisamfile.cpp).
  tISAMFile* GetISAMFile(tCommBuffer* buffer, tTableDefinition* def, mshandleT owner) override;
  tQueryFile* GetQueryFile(tCommBuffer* buffer, mshandleT owner, velmorix::tString& query,
                           tAutoArray<tDATAField>* params) override;
  tQueryFile* PrepareStmt(tCommBuffer* buffer, mshandleT owner, const char* query) override;

  // Table creation (openedgecreate.cpp).
  void GetFieldType(velmorix::tString& query, char type, msint len, msint dec,
                    velmorix::tString& typeName, msboolean largeRecno);
  void GetFieldDefValue(velmorix::tString& query, char type, msint len);
  void GetCreateField(velmorix::tString& query, const char* name, char type, msint len, msint dec,
                      velmorix::tString& typeName, msboolean largeRecno);
  msboolean GetCreateColumn(velmorix::tString& query, tField* field,
                            tTableDefinition* def) override;
  void GetCreateTableTail(tTableDefinition* def, velmorix::tString& query) override;
  void GetCreateIndexHint(velmorix::tString& query, const char*, const char*) override {
    GetIndexSpace(query);
  }
  msint16 AfterCreateTable(tTableDefinition* def) override;
  void GetDropIndex(velmorix::tString& query, const char* table, const char* index) override;
  msboolean ClearTable(const char* table, msboolean isTemp) override;
  msboolean IsRecnoViolation(msint nativeError, const char* sqlState) override {
    return nativeError == -10102;
  }
  msboolean IsErrorOnRecno(tTableDefinition* def) override;
  msboolean RecnoAcceptNull(const char*) override { return false; }
  msint64 GetInsertedRecno(tStatement* stmt, tTableDefinition* def) override;
  void ConvertDTOC(velmorix::tString& query, const char* column) override;
  void ConvertCTOD(velmorix::tString& query, const char* value) override;
  msboolean GetTempSGDBTableName(velmorix::tString& name) override;
  // The table-area clause (" AREA \"<TableSpace>\"") when a table space is
  // set, and the index-area clause of IndexSpace.
  void GetTableSpace(velmorix::tString& query);
  void GetIndexSpace(velmorix::tString& query);
  // The database-numbering sequence of a table: <TABLE>_<USER>_SEQ.
  velmorix::tString RecnoSequence(const char* table) const;

  // Alteration (openedgealter.cpp).
  msboolean AlterTable(const char* table, tAutoArray<tActionField>& actions,
                       tTableDefinition* def) override;
  tTableRebuild* TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                              tTableDefinition* def) override;
  msboolean AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                           tTableDefinition* def);
  // Memo values row by row (large objects do not travel through INSERT ...
  // SELECT); onlyEmpty: into the rows whose value is still null.
  msboolean CopyMemoFields(const char* from, const char* to, msint64 lastRecno,
                           tAutoArray<tActionField>& actions, bool onlyEmpty = false);

  velmorix::tString owner;  // user name upper-cased and a point; empty while unknown
  msboolean bUseDecimal = false;  // EnableDecimal: NUMERIC(p,s) in place of FLOAT

 protected:
  void BeforeSessionConnect() override;
  msboolean AfterOdbcConnect(const char* routine) override;

 private:
  // The owner prefix of a user name; false (owner left empty) when the name
  // cannot stand as a schema in a statement.
  msboolean SetOwnerFrom(const velmorix::tString& user);
  // The user name upper-cased, as the catalogue compares owners.
  velmorix::tString UserUpper() const;
};

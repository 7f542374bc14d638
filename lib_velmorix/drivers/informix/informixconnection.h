// tInformixConnection: the Informix connection over its ODBC driver. It opens
// the session on the shared connect sequence (DIRTY READ with lock waits by
// default, the numeric session id), qualifies permanent objects by the user
// name, keeps the session's parameters in ZIX_PARAM, and runs the Informix
// block of the check-up with the MSCHARINDEX procedure the cursor uses.
#pragma once

#include "lib_base/tstring.h"
#include "lib_velmorix/odbc/odbcconnection.h"

class tTableDefinition;
class tActionField;
class tCommBuffer;

class tInformixConnection : public tODBCConnection {
 public:
  tInformixConnection(const char* database, const char* env, const char* user, const char* psw);
  ~tInformixConnection() override;

  // Session (informixconnection.cpp).
  const char* sdbIdprefix() override { return "SID"; }
  tStatement* GetNewStatement() override;
  const char* DefaultCharType() override { return "VARCHAR"; }
  const char* DefaultStringType() override { return "VARCHAR"; }
  msboolean Connect() override { return ConnectSession(); }
  void Disconnect() override;
  // Read-uncommitted is Informix's DIRTY READ, set by statement together
  // with waiting for locks; the other levels go through the ODBC attribute.
  void SetIsolation(eConnIsolation level) override;
  void SessionIdRead() override;
  msint16 Commit() override;
  msint16 Rollback() override;
  const velmorix::tString& GetOwner() override { return owner; }
  velmorix::tString RegisteredOwner() override { return reg_owner; }
  const char* GetCoalesceFn() override { return "NVL"; }
  msboolean CreateZIXParam() override;
  msboolean CheckZIXParam() override;
  msboolean SetParam(velmorix::tString& name, velmorix::tString& value) override;
  velmorix::tString GetConnStrInfo() override;
  msboolean GetDBAddr(velmorix::tString& address) override;
  msint Ping() override;
  msuint Ping(msuint count) override;
  msboolean isClobSupported() override { return true; }
  msboolean isAutoRecnoSupported() override { return true; }
  msboolean isNativeDateSupported() override { return true; }

  // Check-up (informixcheckup.cpp).
  msboolean InitialCheckUp(velmorix::tString& report) override;
  msboolean CheckGrants() override;
  msboolean GetDBCollation();
  msboolean CheckDBCollation() override;

  // Catalogue (informixcatalog.cpp).
  msboolean CanOpen(const char* table) override { return CanOpen(table, nullptr); }
  msboolean CanOpen(const char* table, const char* index) override;
  msboolean SPExist(const char* name) override;
  msboolean isView(const char* name) override;
  msboolean isTrigger(const char* name) override;
  msboolean GetObject(const char* name, velmorix::tString& types) override;
  msboolean DescribeTable(tTableDefinition* def) override;
  void GetCatalog(velmorix::tString& query) override;
  msint64 GetRecCount(const char* table) override { return GetRecCount(table, false); }
  msint64 GetRecCount(const char* table, msboolean temporary) override;
  msboolean DescribeIndexes(tTableDefinition* def) override;

  // Statements, record cursor and query files (informixstatement.cpp,
  // informixisamfile.cpp).
  tISAMFile* GetISAMFile(tCommBuffer* buffer, tTableDefinition* def, mshandleT owner) override;
  tQueryFile* GetQueryFile(tCommBuffer* buffer, mshandleT owner, velmorix::tString& query,
                           tAutoArray<tDATAField>* params) override;
  tQueryFile* PrepareStmt(tCommBuffer* buffer, mshandleT owner, const char* query) override;

  // Table creation (informixcreate.cpp).
  void GetFieldType(velmorix::tString& query, msboolean temporary, const char* name, char type,
                    msint len, msint dec, velmorix::tString& typeName, msboolean large);
  void GetFieldDefValue(velmorix::tString& query, msboolean temporary, const char* name,
                        char type, msint len);
  void GetCreateField(velmorix::tString& query, char type, msint len, msint dec, const char* name,
                      velmorix::tString& typeName, msboolean temporary, const char* table,
                      msboolean large);
  msboolean GetCreateColumn(velmorix::tString& query, tField* field,
                            tTableDefinition* def) override;
  void GetCreateTableTail(tTableDefinition* def, velmorix::tString& query) override;
  void GetCreateIndexHint(velmorix::tString& query, const char* table, const char* index) override;
  void GetRecnoIndex(const char* table, velmorix::tString& query, msboolean isTemp) override;
  msboolean IsRecnoViolation(msint nativeError, const char* sqlState) override;
  msboolean ClearTable(const char* table, msboolean isTemp) override;
  msint64 GetInsertedRecno(tStatement* stmt, tTableDefinition* def) override;
  void ConvertDTOC(velmorix::tString& query, const char* column) override;
  void ConvertCTOD(velmorix::tString& query, const char* value) override;
  msboolean GetTempSGDBTableName(velmorix::tString& name) override;
  msboolean GetTempSGDBIndexName(velmorix::tString& name) override;
  void GetRegisterField(velmorix::tString& query, const char* table, tField* field) override;
  // The table's rows under every owner prefix.
  void GetUnregister(velmorix::tString& query, const char* table) override;

  // Alteration (informixalter.cpp).
  msboolean AlterTable(const char* table, tAutoArray<tActionField>& actions,
                       tTableDefinition* def) override;
  tTableRebuild* TableRebuild(const char* table, tAutoArray<tActionField>& actions,
                              tTableDefinition* def) override;
  msboolean AlterStructure(const char* table, tAutoArray<tActionField>& actions,
                           tTableDefinition* def);

  // Catalogue type codes (the low byte the type, 256 added for NOT NULL):
  // the database type name, numeric precision and maximum length, whether
  // NULL is accepted, and the ODBC type of a procedure parameter.
  static const char* coltype(msint16 code);
  static msint colnumprec(msint16 code, msint length);
  static msint colmaxlen(msint16 code, msint length);
  static msboolean colinullable(msint16 code) { return code < 256; }
  static msint16 getODBCTypeCode(msint16 code);

  velmorix::tString owner;      // the user name and a point: qualifies permanent objects
  velmorix::tString reg_owner;  // owner upper-cased: the table prefix of field registry rows
  velmorix::tString sHostName;  // the database server's own host name
  velmorix::tString sServerName;  // the server name the ODBC connect found
  msboolean bMemoAsByte = true;   // memo columns are BYTE rather than TEXT
  velmorix::tString sCollation;   // the database locale, upper-cased (check-up)

 private:
  // R_E_C_N_O_ is a SERIAL: unified or database-numbered sessions, temporary tables.
  msboolean IsSerialRecno(const char* name, char type, msboolean temporary);
  // The per-table storage list "<table>_def" (extent, next, dbspace, index dbspace).
  velmorix::tString TableStorage(const char* table);
  // A DDL statement of an alteration, under the process-wide alteration lock.
  msboolean ExecAlterDDL(const char* query, const char* routine);
  // "<name> <column definition>" of an action's new shape.
  velmorix::tString AlterColumn(const tActionField& action);
  // Drops an earlier copy's backup unless it may hold the only rows.
};

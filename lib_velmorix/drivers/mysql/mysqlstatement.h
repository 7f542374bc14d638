// tMySQLStmt: the statement of the MySQL driver. Memos are described with
// one length (4) whatever their column type: they are written as binary
// data, which a longblob keeps byte for byte, and as character data only
// for text memos (length 11, or every memo when MemoAsBlob is off).
// Parameter arrays with memo columns are the ODBC statement's.
//
// A procedure is called with its inputs written as literals and its outputs
// as session variables (@a, @b, ...), which are selected after the call.
#pragma once

#include "lib_velmorix/odbc/odbcstatement.h"

class tODBCParam;

class tMySQLStmt : public tODBCStatement {
 public:
  explicit tMySQLStmt(tDBConnection* conn) : tODBCStatement(conn) {}
  ~tMySQLStmt() override = default;

  msboolean BlobBindTypes(msint16 kind, SQLSMALLINT& ctype, SQLSMALLINT& sqltype) override;
  msint16 SPExec(const char* name, const char* owner, tAutoArray<tDATAField>& inputs,
                 tAutoArray<tDATAField>& outputs) override;

  // The literal of an input value for a parameter of letter paramType.
  static velmorix::tString DataFieldToString(tDATAField* field, char paramType);
  // Stores the text of an output variable in its field.
  static void StringToDataField(tDATAField* field, const char* text);
  // The output field of a parameter; null for a letter without one.
  static tDATAField* CreateDataField(const tODBCParam* param);
};

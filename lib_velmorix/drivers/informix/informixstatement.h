// tInformixStmt: the statement of the Informix driver. Character columns of
// fetched rows come back blank-padded to their full width (the driver hands
// out only the bytes it has, without a closing zero); procedures are
// described from sysproccolumns and called with the ODBC call escape, their
// results read from the row they return; parameter arrays that carry a memo
// column run row by row on one prepared statement.
#pragma once

#include "lib_velmorix/odbc/odbcstatement.h"

class tInformixStmt : public tODBCStatement {
 public:
  explicit tInformixStmt(tDBConnection* conn) : tODBCStatement(conn) {}
  ~tInformixStmt() override = default;

  msboolean ExecuteWithArrayParams(const char* query, const char* Routine,
                                   velmorix::tString& sParms) override {
    return tODBCStatement::ExecuteWithArrayParams(query, Routine, sParms);
  }
  msboolean ExecuteWithArrayParams(const char* cQuery, const char* Routine,
                                   tArray<tField>& aFields, TMemoryStream& oDataBuffer,
                                   msint iCntRows, msboolean bPushRecno, msint64 iFirstRecno,
                                   msint nExtraOption) override;
  msboolean Fetch() override;
  msint16 SPExec(const char* name, const char* owner, tAutoArray<tDATAField>& input,
                 tAutoArray<tDATAField>& output) override;

 private:
  msboolean ExecuteRowByRow(const char* text, const char* routine, tArray<tField>& fields,
                            TMemoryStream& data, msint rows, msboolean pushRecno,
                            msint64 firstRecno);
};

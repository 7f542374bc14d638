// tOpenEdgeISAMFile: the OpenEdge dialect of the record cursor: TOP n row
// windows read WITH (NOLOCK), a bound record number in the record read,
// CHR() joined by || for unprintable bytes, and the filter pieces (LOCATE,
// SUBSTR, function names). tOpenEdgeStmt: long values whose text comes as
// \x and hexadecimal digits are handed out as their bytes.
#pragma once

#include "lib_velmorix/isam/isamfile.h"
#include "lib_velmorix/odbc/odbcstatement.h"

class tOpenEdgeISAMFile : public tISAMFile {
 public:
  tOpenEdgeISAMFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer,
                    mshandleT owner);
  ~tOpenEdgeISAMFile() override = default;
  ZIX_CLASS_ALLOC(ZIX_Mem_tISAMFile)

  void GetUnprintable(tAutoChar& output, unsigned char ch, msboolean last_unprintable,
                      msboolean first, msboolean last) override;
  void GetSelectHint(msboolean use_index, msboolean ascending) override;
  void GetOptimize() override;
  msboolean GetSQLContains(velmorix::tString& sql, tFilterElement* left,
                           tFilterElement* right) override;
  msboolean GetSQLSubStr(velmorix::tString& sql, tFilterElement* field, tFilterElement* start,
                         tFilterElement* length) override;
  msboolean GetSQLFunctionCall(velmorix::tString& name, tFilterElement* param,
                               velmorix::tString& replacement,
                               velmorix::tString& closing) override;
};

class tOpenEdgeStmt : public tODBCStatement {
 public:
  explicit tOpenEdgeStmt(tDBConnection* conn) : tODBCStatement(conn) {}
  msboolean GetBlobData(msint16 iCol, velmorix::tString& sDataBuffer) override;
};

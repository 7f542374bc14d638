// tOracleISAMFile: the Oracle and Tibero dialect of the record cursor:
// optimizer hints (FIRST_ROWS and INDEX_ASC/INDEX_DESC) or the rownum row
// limit by setting, bound record numbers (:1), CHR(n) pieces for characters
// that cannot stand in a literal, the FOR UPDATE row-lock query and the
// INSTR and SUBSTR pieces of filters. First and last records come from the
// generic cursor.
#pragma once

#include "lib_velmorix/isam/isamfile.h"

class tOracleConnection;

class tOracleISAMFile : public tISAMFile {
 public:
  tOracleISAMFile(tOracleConnection* conn, tTableDefinition* def, tCommBuffer* buffer,
                  mshandleT owner);
  ~tOracleISAMFile() override = default;
  ZIX_CLASS_ALLOC(ZIX_Mem_tOracleISAMFile)

  tDBConnection* dbConn() override { return pDbConn; }
  void GetUnprintable(tAutoChar& output, unsigned char ch, msboolean last_unprintable,
                      msboolean first, msboolean last) override;
  void GetSelectHint(msboolean use_index, msboolean ascending) override;
  void GetOptimize() override;
  void SetQueryEnding(IsamQueryType type) override;
  void GetBindConstant() override;
  msboolean GetSQLContains(velmorix::tString& sql, tFilterElement* left,
                           tFilterElement* right) override;
  msboolean GetSQLSubStr(velmorix::tString& sql, tFilterElement* field, tFilterElement* start,
                         tFilterElement* length) override;
  msboolean GetDBLockQuery(velmorix::tString& query, msrecno recno) override;
  // The number of leading key fields, less one, that tell the index apart
  // from every other index of the table.
  msint GetTargetKey(tIndexDefinition* index);

  msint bOraHintFirst = 0;  // 0 none, 1 FIRST_ROWS, 2 the rownum limit
  msboolean bOraHintIndex = false;

 private:
  tOracleConnection* OraConn();
};

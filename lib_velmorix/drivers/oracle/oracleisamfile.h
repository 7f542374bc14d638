// tOracleISAMFile: the Oracle and Tibero dialect of the record cursor:
// optimizer hints (FIRST_ROWS and INDEX_ASC/INDEX_DESC) or the rownum row
// limit by setting, bound record numbers (:1), CHR(n) pieces for characters
// that cannot stand in a literal, the FOR UPDATE row-lock query and the
// INSTR and SUBSTR pieces and the functions of filters, key range
// conditions, and first and last records through row_number().
#pragma once

#include "lib_velmorix/isam/isamfile.h"

class tOracleConnection;

class tOracleISAMFile : public tISAMFile {
 public:
  tOracleISAMFile(tOracleConnection* conn, tTableDefinition* def, tCommBuffer* buffer,
                  mshandleT owner);
  ~tOracleISAMFile() override = default;
  ZIX_CLASS_ALLOC(ZIX_Mem_tOracleISAMFile)

  void GetUnprintable(tAutoChar& output, unsigned char ch, msboolean last_unprintable,
                      msboolean first, msboolean last) override;
  void GetSelectHint(msboolean use_index, msboolean ascending) override;
  void GetOptimize() override;
  void SetQueryEnding(IsamQueryType type) override;
  void GetBindConstant() override;
  // The record number is bound as the first parameter (" = :1").
  msboolean GetVarRecno(double recno) override;
  msboolean GetSQLContains(velmorix::tString& sql, tFilterElement* left,
                           tFilterElement* right) override;
  msboolean GetSQLSubStr(velmorix::tString& sql, tFilterElement* field, tFilterElement* start,
                         tFilterElement* length) override;
  msboolean GetSQLFunctionCall(velmorix::tString& name, tFilterElement* param,
                               velmorix::tString& sql, velmorix::tString& suffix) override;
  void CompleteWhere(msint from, tIndexDefinition* index, msint nFields, msboolean back) override;
  msboolean GetDBLockQuery(velmorix::tString& query, msrecno recno) override;
  // First and last records through a row_number() window of at most the
  // row limit plus 10 rows, with the FIRST_ROWS and index hints.
  msboolean GoTop() override;
  msboolean GoBottom() override;
  // The number of leading key fields, less one, that tell the index apart
  // from every other index of the table.
  msint GetTargetKey(tIndexDefinition* index);

  msint bOraHintFirst = 0;  // 0 none, 1 FIRST_ROWS, 2 the rownum limit
  msboolean bOraHintIndex = false;

 private:
  tOracleConnection* OraConn();
  void WindowQuery(msboolean last);
};

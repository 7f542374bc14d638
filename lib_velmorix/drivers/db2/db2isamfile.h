// tDB2ISAMFile: the DB2 dialect of the record cursor: FETCH FIRST / OPTIMIZE
// FOR row windows marked FOR READ ONLY, a bound record number in the record
// read, the bound that completes an empty key condition, CHR() joined by ||
// for quotes and unprintable bytes, and the filter pieces (LOCATE, SUBSTR,
// function names). DB2 record locks live in the lock engine only.
#pragma once

#include "lib_velmorix/isam/isamfile.h"

class tDB2ISAMFile : public tISAMFile {
 public:
  tDB2ISAMFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer, mshandleT owner);
  ~tDB2ISAMFile() override = default;
  ZIX_CLASS_ALLOC(ZIX_Mem_tISAMFile)

  void GetUnprintable(tAutoChar& output, unsigned char ch, msboolean last_unprintable,
                      msboolean first, msboolean last) override;
  void GetOptimize() override;
  void CompleteWhere(msint upto, tIndexDefinition* index, msint nFields, msboolean back) override;
  msboolean GetSQLContains(velmorix::tString& sql, tFilterElement* left,
                           tFilterElement* right) override;
  msboolean GetSQLSubStr(velmorix::tString& sql, tFilterElement* field, tFilterElement* start,
                         tFilterElement* length) override;
  msboolean GetSQLFunctionCall(velmorix::tString& name, tFilterElement* param,
                               velmorix::tString& replacement,
                               velmorix::tString& closing) override;
};

// tInformixISAMFile: the Informix dialect of the record cursor: windows
// limited by FIRST n (setting UseHint), ordered cursors that select their
// key columns too, a bound record number in the record read, character
// literals with their quotes doubled (no character needs another form), and
// the filter pieces (CHARINDEX or the MSCHARINDEX procedure, SUBSTR,
// function names, NVL in EMPTY).
#pragma once

#include "lib_velmorix/isam/isamfile.h"

class tInformixConnection;

class tInformixISAMFile : public tISAMFile {
 public:
  tInformixISAMFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer,
                    mshandleT owner);
  ~tInformixISAMFile() override = default;
  ZIX_CLASS_ALLOC(ZIX_Mem_tInformixISAMFile)

  msboolean CheckUnprintable(tAutoChar& output, const char* content, msint16 len,
                             msint16& position) override;
  msboolean IsUnprintable(mschar) override { return false; }
  void GetSelectHint(msboolean use_index, msboolean ascending) override;
  void CompleteOrder(msint from_field) override;
  msboolean GetVarRecno(double recno) override;
  msboolean GetSQLContains(velmorix::tString& sql, tFilterElement* left,
                           tFilterElement* right) override;
  msboolean GetSQLSubStr(velmorix::tString& sql, tFilterElement* field, tFilterElement* start,
                         tFilterElement* length) override;
  msboolean GetSQLFunctionCall(velmorix::tString& name, tFilterElement* param,
                               velmorix::tString& replacement,
                               velmorix::tString& closing) override;

  msboolean bUseHintFirst = false;  // windows carry FIRST and the row limit
  msboolean bMsCharIndex = false;   // contains tests call MSCHARINDEX
};

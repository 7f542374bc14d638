// tMSSQLISAMFile: the SQL Server dialect of the record cursor: TOP row
// windows, the recompile option of bound seeks on filtered cursors,
// unprintable characters (a quote among them) as CHAR(n) joined by +, the
// WITH (UPDLOCK) row-lock query, and the containment, substring and
// function-call pieces of filters.
#pragma once

#include "lib_velmorix/isam/isamfile.h"

class tMSSQLConnection;

class tMSSQLISAMFile : public tISAMFile {
 public:
  tMSSQLISAMFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer,
                 mshandleT owner);
  ~tMSSQLISAMFile() override = default;
  ZIX_CLASS_ALLOC(ZIX_Mem_tMSSQLISAMFile)

  tMSSQLConnection* MsConn();
  void GetUnprintable(tAutoChar& output, unsigned char ch, msboolean last_unprintable,
                      msboolean first, msboolean last) override;
  void GetSelectHint(msboolean use_index, msboolean ascending) override;
  void SetQueryEnding(IsamQueryType type) override;
  msboolean GetSQLContains(velmorix::tString& sql, tFilterElement* left,
                           tFilterElement* right) override;
  msboolean GetSQLSubStr(velmorix::tString& sql, tFilterElement* field, tFilterElement* start,
                         tFilterElement* length) override;
  msboolean GetSQLFunctionCall(velmorix::tString& name, tFilterElement* param,
                               velmorix::tString& sql, velmorix::tString& suffix) override;
  msboolean GetDBLockQuery(velmorix::tString& query, msrecno recno) override;
};

// tPostgresISAMFile: the PostgreSQL dialect of the record cursor: LIMIT row
// windows, CHR() for the characters that may not stand inside a literal,
// the record select with a bound record number, the FOR UPDATE lock query
// and the filter pieces (position, substring, functions).
#pragma once

#include "lib_velmorix/isam/isamfile.h"

class tPostgresConnection;

class tPostgresISAMFile : public tISAMFile {
 public:
  tPostgresISAMFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer,
                    mshandleT owner);
  ~tPostgresISAMFile() override = default;

  tPostgresConnection* PgConn();
  msboolean IsUnprintable(mschar ch) override;
  void GetUnprintable(tAutoChar& output, unsigned char ch, msboolean last_unprintable,
                      msboolean first, msboolean last) override;
  void SetQueryEnding(IsamQueryType type) override;
  msboolean GetSQLContains(velmorix::tString& sql, tFilterElement* first,
                           tFilterElement* second) override;
  msboolean GetSQLSubStr(velmorix::tString& sql, tFilterElement* field, tFilterElement* start,
                         tFilterElement* length) override;
  msboolean GetSQLFunctionCall(velmorix::tString& name, tFilterElement* param,
                               velmorix::tString& replacement,
                               velmorix::tString& complement) override;
  msboolean GetDBLockQuery(velmorix::tString& query, msrecno recno) override;
  void GetSQLStringConstant(velmorix::tString& out, const char* text) override;
};

// tMySQLISAMFile: the MySQL dialect of the record cursor: LIMIT row windows,
// the FOR UPDATE lock query, character values with quotes, backslashes or
// unprintable bytes written as CONCAT of literals and CHAR() codes, and the
// filter pieces (LOCATE or mscharindex, SUBSTRING, backslash-safe constants).
#pragma once

#include "lib_velmorix/isam/isamfile.h"

class tMySQLConnection;

class tMySQLISAMFile : public tISAMFile {
 public:
  tMySQLISAMFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer* buffer,
                 mshandleT owner);
  ~tMySQLISAMFile() override = default;
  ZIX_CLASS_ALLOC(ZIX_Mem_tMySQLISAMFile)

  tMySQLConnection* MyConn();
  msboolean IsUnprintable(mschar ch) override;
  // True when a byte before the NUL and within len is unprintable.
  msboolean FindUnprintable(const char* text, msint len);
  void SetQueryEnding(IsamQueryType type) override;
  void GetFieldData(msint16 fld, tAutoChar& output, const char* record_buffer,
                    msboolean put_spaces, msboolean put_delim,
                    msboolean convert_unprintable) override;
  msboolean GetSQLContains(velmorix::tString& sql, tFilterElement* left,
                           tFilterElement* right) override;
  msboolean GetSQLSubStr(velmorix::tString& sql, tFilterElement* field, tFilterElement* start,
                         tFilterElement* length) override;
  msboolean GetDBLockQuery(velmorix::tString& query, msrecno recno) override;
  void GetSQLStringConstant(velmorix::tString& out, const char* text) override;
};

// tPostgresStmt: the statement of the PostgreSQL driver. Memos travel as
// bytea (kind 10, binary) or text (kind 11, character data); bytea that the
// server sends in its hexadecimal output form is decoded; stored procedures
// are called through the ODBC call escape.
#pragma once

#include "lib_velmorix/odbc/odbcstatement.h"

class tPostgresStmt : public tODBCStatement {
 public:
  explicit tPostgresStmt(tDBConnection* conn) : tODBCStatement(conn) {}
  ~tPostgresStmt() override = default;

  msboolean BlobUpdate(const char* query, const void* data, msint length, msint16 kind) override;
  msboolean GetBlobData(msint16 column, velmorix::tString& buffer) override;
  msint16 SPExec(const char* name, const char* owner, tAutoArray<tDATAField>& inputs,
                 tAutoArray<tDATAField>& outputs) override;

  // Decodes PostgreSQL's escape form of binary data ("\\" and "\ooo") in
  // place up to the first NUL; length receives the decoded count plus one.
  static void AdjustOctet(char* data, msint& length);
  // Decodes "\x" followed by hexadecimal digits; false (buffer untouched)
  // when the text is not in that form.
  static msboolean DecodeHexOutput(velmorix::tString& buffer, msint64 length);
};

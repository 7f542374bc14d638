// tPostgresStmt: the statement of the PostgreSQL driver. Memos travel as
// bytea (kind 10, binary data) or text (kind 11, character data) through the
// ODBC statement: psqlODBC turns the server's hexadecimal bytea output into
// the bytes itself, so nothing is decoded again here (a bytea value that
// happens to begin with "\x" and hex digits stays as stored). Stored
// procedures are called through the ODBC call escape.
#pragma once

#include "lib_velmorix/odbc/odbcstatement.h"

class tPostgresStmt : public tODBCStatement {
 public:
  explicit tPostgresStmt(tDBConnection* conn) : tODBCStatement(conn) {}
  ~tPostgresStmt() override = default;

  msint16 SPExec(const char* name, const char* owner, tAutoArray<tDATAField>& inputs,
                 tAutoArray<tDATAField>& outputs) override;

  // Decodes PostgreSQL's escape form of binary data ("\\" and "\ooo") in
  // place up to the first NUL; length receives the decoded count plus one.
  static void AdjustOctet(char* data, msint& length);
};

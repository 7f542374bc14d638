// A plain ODBC connection to the PostgreSQL fixture, for the "same statement
// by direct ODBC" side of the benchmarks.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "tests/support/odbc_fixture.h"

struct tOdbc {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  bool ok = false;
};

inline tOdbc ConnectFixtureOdbc(const velmorix::testing::DbFixture& db) {
  tOdbc x;
  if (!db.ok) return x;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &x.env);
  SQLSetEnvAttr(x.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<void*>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, x.env, &x.dbc);
  const std::string cs = "DSN=" + db.dsn + ";UID=" + db.user + ";PWD=" + db.password;
  SQLCHAR out[512];
  SQLSMALLINT outLen;
  x.ok = SQL_SUCCEEDED(
      SQLDriverConnect(x.dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT));
  return x;
}

// tGenericODBCConnection: the database kind "ODBC", any data source the ODBC
// driver manager reaches, for SQL only. Queries answer query cursors; there
// are no table cursors, no table descriptions, no parameter table and no
// record counts: what the driver does not know answers tNoFeatures.
#pragma once

#include "lib_velmorix/db/nofeatures.h"
#include "lib_velmorix/drivers/odbc/odbcdriver.h"
#include "lib_velmorix/odbc/odbcconnection.h"

class tGenericODBCConnection : public tNoFeatures<tODBCConnection> {
 public:
  tGenericODBCConnection(const char* db, const char* env, const char* user_name, const char* psw);
  ~tGenericODBCConnection() override;

  msboolean IsamIsSupported() override { return false; }
  tStatement* GetNewStatement() override;
  const char* DefaultCharType() override { return "CHAR"; }
  const char* DefaultStringType() override { return "CHAR"; }
  msboolean Connect() override;
  msboolean InitialCheckUp(velmorix::tString& report) override;
  msboolean CheckGrants() override { return true; }
  msboolean CheckDBCollation() override { return true; }
  msboolean CanOpen(const char*) override { return false; }
  msboolean CanOpen(const char*, const char*) override { return false; }
  msboolean SPExist(const char*) override { return false; }
  msboolean CreateZIXParam() override { return false; }
  tQueryFile* GetQueryFile(tCommBuffer* buffer, mshandleT owner, velmorix::tString& query,
                           tAutoArray<tDATAField>* params) override;
  msint64 GetRecCount(const char*) override { return -1; }
  msint64 GetRecCount(const char*, msboolean) override { return -1; }
  msint Ping() override { return 0; }
};

// A connection that never reaches a database, for tests of what lies above
// the driver: its settings, flags and error stack are the base class's own.
#pragma once

#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/tests/nofeatures.h"

class tNoDbConnection : public tNoSessionNoFeatures<tDBConnection> {
 public:
  tNoDbConnection(const char* db, const char* env, const char* user, const char* psw,
                  tDBConnection* origin = nullptr)
      : tNoSessionNoFeatures(db, env, user, psw, origin) {}
  tStatement* GetNewStatement() override { return nullptr; }
  const char* DefaultCharType() override { return "CHAR"; }
  const char* DefaultStringType() override { return "VARCHAR"; }
  msboolean CanOpen(const char*) override { return false; }
  msboolean SPExist(const char*) override { return false; }
  msboolean CreateZIXParam() override { return false; }
  msint64 GetRecCount(const char*) override { return -1; }
  msint Ping() override { return 0; }
  // Stands for a database that takes record locks itself.
  msboolean CanLockInDb() override { return bCanLock; }
  msboolean bCanLock = true;
};

// The error rules of each kind's dialect table: which codes mean a dead
// lock, a lock-wait time-out or a lost connection. The cursor, block-wise
// changes and the ODBC layer read nothing else, so a wrong code here rolls
// back (or fails to roll back) a session.
#include <gtest/gtest.h>

#include <string>

#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dialect.h"
#include "lib_velmorix/db/tests/nofeatures.h"
#include "lib_velmorix/db/tests/console_capture.h"

namespace {

class tKindConnection : public tNoSessionNoFeatures<tDBConnection> {
 public:
  explicit tKindConnection(const char* kind)
      : tNoSessionNoFeatures(kind, "E", "u", "p", nullptr) {}
  tStatement* GetNewStatement() override { return nullptr; }
  const char* DefaultCharType() override { return "CHAR"; }
  const char* DefaultStringType() override { return "CHAR"; }
  msboolean CanOpen(const char*) override { return false; }
  msboolean SPExist(const char*) override { return false; }
  msboolean CreateZIXParam() override { return false; }
  msint64 GetRecCount(const char*) override { return 0; }
  msint Ping() override { return 0; }
};

TEST(Dialect, ErrorRulesPerKind) {
  const struct {
    const char* kind;
    msint native;
    const char* state;
    bool deadLock, lockWait;
    eDiagClass diag;
  } cases[] = {
      {"POSTGRES", 0, "40P01", true, false, eDiagUsual},
      {"POSTGRES", 0, "55P03", false, true, eDiagUsual},  // a time-out is no dead lock
      {"POSTGRES", -1, "00000", false, false, eDiagWarning},
      {"POSTGRES", -1, "0000", false, false, eDiagWarning},
      // Only the driver's own -1 with no state is a warning.
      {"POSTGRES", 0, "00000", false, false, eDiagUsual},
      {"POSTGRES", -1, "HY000", false, false, eDiagUsual},
      {"POSTGRES", 7, "57P01", false, false, eDiagLost},
      {"MYSQL", 1213, "40001", true, false, eDiagUsual},
      {"MYSQL", 1205, "HY000", false, false, eDiagUsual},
      {"MYSQL", 1153, "08S01", false, false, eDiagLost},
      {"MSSQL", 1205, "40001", true, false, eDiagUsual},
      {"MSSQL", 1222, "HYT00", false, true, eDiagUsual},
      {"MSSQL", 596, "HY000", false, false, eDiagLost},
      {"ORACLE", 60, "HY000", true, false, eDiagUsual},
      {"ORACLE", 30006, "HY000", false, true, eDiagUsual},
      {"DB2", 598, "01000", false, false, eDiagWarning},
      {"DB2", 437, "01602", false, false, eDiagWarning},
      {"DB2", 513, "01504", false, false, eDiagWarning},
      {"DB2", -30081, "40003", false, false, eDiagLost},
      {"DB2", -30108, "08506", false, false, eDiagLost},
      {"DB2", -911, "40001", false, false, eDiagUsual},
      {"ODBC", 1213, "40001", false, false, eDiagUsual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.state);
    tKindConnection conn(c.kind);
    const tDialect& d = conn.Dialect();
    EXPECT_STREQ(d.name, c.kind);
    tConsoleCapture quiet;
    EXPECT_EQ(bool(d.isDeadLock(&conn, c.native, c.state)), c.deadLock);
    EXPECT_EQ(bool(d.isLockWaitTimeOut(c.native, c.state)), c.lockWait);
    EXPECT_EQ(d.diagClass(c.native, c.state), c.diag);
  }
}

// A kind that knows no dead-lock code says so once per failed lock, and
// answers false: the session is not rolled back on a guess.
TEST(Dialect, UnknownDeadLockIsLoggedAsNotSupported) {
  tKindConnection conn("INFORMIX");
  tConsoleCapture cap;
  EXPECT_FALSE(conn.Dialect().isDeadLock(&conn, 143, "40001"));
  EXPECT_NE(cap.text.find("UseLockInDB not supported for INFORMIX"), std::string::npos) << cap.text;
}

// The information request's memo type name: MySQL's own reading of
// MemoAsBlob ([MYSQL], default off).
TEST(Dialect, MySqlMemoTypeNameFollowsItsSetting) {
  ClearDBIniValues();
  tKindConnection conn("MYSQL");
  const tDialect& d = conn.Dialect();
  ASSERT_TRUE(d.memoTypeName);
  velmorix::tString answer("old");
  d.memoTypeName("MYSQL", "E", answer);
  EXPECT_STREQ(answer.Str(), "TEXT");
  SetDBIniValue("MYSQL", "MemoAsBlob", "1");
  d.memoTypeName("MYSQL", "E", answer);
  EXPECT_STREQ(answer.Str(), "BLOB");
  ClearDBIniValues();
}

// A failed SQL Server row lock names who holds the table: the other
// sessions, never this one.
TEST(Dialect, SqlServerLockHoldersAreTheOtherSessions) {
  tKindConnection conn("MSSQL");
  velmorix::tString q;
  ASSERT_NE(conn.Dialect().lockHoldersQuery, nullptr);
  conn.Dialect().lockHoldersQuery(q, "dbo.T");
  EXPECT_STREQ(q.Str(),
               "SELECT request_session_id,request_mode FROM sys.dm_tran_locks  WHERE "
               "resource_associated_entity_id = object_id('dbo.T') and request_session_id != "
               "@@SPID");
}

}  // namespace

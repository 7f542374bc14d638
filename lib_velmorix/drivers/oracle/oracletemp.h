// tOracleCleanupJob: one run, on a thread of its own with its own
// connection, that drops the orphan temporary tables of an environment
// (tables whose session id belongs to no live session of the user). A
// connect starts it when the environment's check interval is due.
#pragma once

#include "lib_base/thread.h"
#include "lib_base/tstring.h"

class tOracleConnection;
class tRecordLockEngine;

class tOracleCleanupJob : public tThread {
 public:
  // A new, not yet connected connection with the source's database,
  // environment and credentials.
  explicit tOracleCleanupJob(tOracleConnection* source);
  ~tOracleCleanupJob() override;

  eThreadType Type() override { return eGenThread; }
  msuint Execute() override;
  const char* clName() override { return "tOracleCleanUp"; }
  bool isMonitorEnabled() override { return false; }
  void SendUserMsg(velmorix::tString&) override {}
  void DoAppKill() override {}
  void DoKill() override {}
  const char* ComputerName() override { return ""; }
  const char* UserName() override { return ""; }

  tOracleConnection* pCleanupConn = nullptr;

 private:
  void ReportEnd(velmorix::tString& message);
  bool bServerMode;
  tRecordLockEngine* pEngine;
  velmorix::tString sEnvironment;
};

// Forgets the stand-alone server's clean-up times (tests).
void ResetOracleCleanupTimers();

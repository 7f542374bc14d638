// tSharedCleanupJob: one run, on a thread of its own with its own database
// connection, that drops the shared temporary tables ("SH__" names) of an
// environment that no connection kept alive within its keep-alive time,
// with their record-number sequence and trigger. The connect step starts
// one when the lock engine grants the environment's interval, so one job
// per environment and interval runs among all servers sharing the engine.
#pragma once

#include "lib_base/thread.h"
#include "lib_base/tstring.h"

class tDBConnection;

class tSharedCleanupJob : public tThread {
 public:
  // Copies the source connection's database, environment and credentials
  // into a new, not yet connected connection of its own.
  explicit tSharedCleanupJob(tDBConnection* source);
  ~tSharedCleanupJob() override;

  eThreadType Type() override { return eGenThread; }
  msuint Execute() override;
  const char* clName() override { return "tSharedCleanupJob"; }
  bool isMonitorEnabled() override { return false; }
  void SendUserMsg(velmorix::tString&) override {}
  void DoAppKill() override {}
  void DoKill() override {}
  const char* ComputerName() override { return ""; }
  const char* UserName() override { return ""; }

  // The connect step's part: asks the lock engine for the environment's
  // grant and starts a job when it is given.
  static void StartIfDue(tDBConnection* source, class tRecordLockEngine* engine);

 private:
  tDBConnection* pCleanupConn = nullptr;
  velmorix::tString sDbDatabase, sDbEnvironment;
};

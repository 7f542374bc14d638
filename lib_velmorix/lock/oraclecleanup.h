// tOracleCleanupList: the environments whose orphan temporary tables the
// Oracle clean-up job removes, with each one's interval and status. Owned by
// the global object; the lock commands of the clean-up job read and mark it.
// Each entry has its own lock, the list another, taken for one call only.
#pragma once

#include "lib_base/critsec.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"

class tOracleCleanupEnv {
 public:
  tOracleCleanupEnv(const char* environment, unsigned interval);
  const char* GetEnv() const { return sEnvironment; }
  unsigned GetInterval() const { return uCheckInterval; }
  velmorix::tString GetStatus();
  double GetElapsed() { return oTimer.Elapsed(false); }
  bool TimerReached();
  void StartCleaning();
  void StopCleaning();

 private:
  velmorix::tString sEnvironment;
  unsigned uCheckInterval;
  velmorix::tString sStatus;
  tMSTimer oTimer;
  tCriticalSection csStatus;
};

class tOracleCleanupList : public tCriticalSection {
 public:
  ~tOracleCleanupList() override;
  void AddEnv(const char* environment, unsigned interval);
  // Case-insensitive; entries stay valid for the life of the registry.
  tOracleCleanupEnv* FindEnv(const char* environment);

 private:
  tAutoArray<tOracleCleanupEnv> aCleanupList;
};

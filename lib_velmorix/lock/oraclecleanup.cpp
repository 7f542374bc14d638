/*
 * Tracks when each environment is next due for cleaning and how far its cleaning has come. The job
 * looks up an entry, asks TimerReached, and brackets its work with StartCleaning and StopCleaning.
 */
#include "lib_velmorix/lock/oraclecleanup.h"

#include <strings.h>

using velmorix::tString;

// ---- Oracle clean-up registry ------------------------------------------------

tOracleCleanupEnv::tOracleCleanupEnv(const char* environment, unsigned interval)
    : sEnvironment(environment ? environment : ""), uCheckInterval(interval), sStatus("UNCLEAN") {
  oTimer.Start();
}

tString tOracleCleanupEnv::GetStatus() {
  ZIXWAIT(csStatus);
  return sStatus;
}

bool tOracleCleanupEnv::TimerReached() {
  // An interval of 0 means the environment never comes due.
  if (uCheckInterval == 0) return false;
  return oTimer.Elapsed(false) >= double(uCheckInterval);
}

void tOracleCleanupEnv::StartCleaning() {
  ZIXWAIT(csStatus);
  sStatus = "CLEANING";
}

void tOracleCleanupEnv::StopCleaning() {
  ZIXWAIT(csStatus);
  sStatus = "CLEANED";
  // The interval runs from the end of a cleaning, not from its start.
  oTimer.Start();
}

tOracleCleanupList::~tOracleCleanupList() {}

void tOracleCleanupList::AddEnv(const char* environment, unsigned interval) {
  ZIXWAIT(this);
  aCleanupList.Add(new tOracleCleanupEnv(environment, interval));
}

// A null name is looked up as an empty one, just as the constructor stores it.
tOracleCleanupEnv* tOracleCleanupList::FindEnv(const char* environment) {
  ZIXWAIT(this);
  for (int i = 0; i < aCleanupList.Count(); ++i)
    if (strcasecmp(aCleanupList.Get(i)->GetEnv(), environment ? environment : "") == 0)
      return aCleanupList.Get(i);
  return nullptr;
}

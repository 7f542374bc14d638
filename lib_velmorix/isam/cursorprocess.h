// What the cursors and the drivers read of the process they run in. The
// values live here, with their reader, and the global object fills them in
// from the configuration file when it is installed (the way a server's
// settings table points at variables owned by the code that reads them), so
// isam/ and drivers/ never reach up for the global object. Until then, and
// after the configured object is withdrawn, they answer as a process without
// a server: every switch off, no summary log.
#pragma once

#include <memory>

class tConfigCache;

struct tCursorProcess {
  bool threadInfo = false;      // [General] ThreadInfo
  bool logSummary = false;      // [General] LogSummary
  bool testLargeRecno = false;  // [General] TestLargeRecno
  bool serverRole = false;      // [General] Mode is MASTER or SLAVE
  // The process's configuration file as it is now; null without one (the
  // reader then takes each setting's default).
  tConfigCache* (*configuration)() = nullptr;
  // Settles a thread the process starts (its string limit); null: nothing to do.
  void (*threadStart)() = nullptr;
  // Writes one line into the summary log ("dbsummary.log"); null without one.
  void (*summaryLog)(const char* line) = nullptr;
  // Holds the process-wide named lock of "environment/name" until the
  // holder is dropped; null without named locks.
  std::shared_ptr<void> (*holdNamedLock)(const char* environment, const char* name) = nullptr;
};

const tCursorProcess& CursorProcess();
// The configuration hook's answer; null without the hook.
tConfigCache* ProcessConfiguration();
void SetCursorProcess(const tCursorProcess& values);

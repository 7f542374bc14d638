// What the lock server needs of the server core, as a small value the
// global object fills in when it builds the server. Nothing here reaches a
// global: tests and the global object each pass their own.
#pragma once

#include <functional>
#include <string>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tOracleCleanupList;

struct tLockServerSettings {
  // [GENERAL] CHECKDEADLOCK: keep wait states and look for dead-lock cycles.
  bool bCheckDeadLock = false;
  // [GENERAL] LOCKVERBOSE: log each notice sent and the state on save.
  bool bVerbose = false;
  // Longest wait of one notice fetch.
  int iNotifyWaitMs = 5000;
  // A chain of waits is followed only through owners that have waited this
  // long for their current holder and asked again within the last second.
  double dDeadLockMinWait = 5.0;

  // Server mode text of every log line ("STANDALONE", "MASTER", ...).
  std::function<std::string()> modeText;
  // True on the mirror of a master/mirror pair: no cache notices there.
  std::function<bool()> isMirrorRole;
  // Console line sink; the default prints through msprintf.
  std::function<void(const std::string&)> console;
  // Error-log sink for dead-lock reports; the default is the server's error
  // log, shown on the console too.
  std::function<void(const std::string&)> errorLog;

  // Of the master/mirror pairing (lock commands): the server mode (0
  // STANDALONE, 1 MASTER, 2 SLAVE) and the role of a MASTER (eMasterMode).
  std::function<int()> zixMode;
  std::function<int()> masterMode;
  // The slave list of this master's peers, and the list a mirror keeps.
  std::function<void(velmorix::tString&)> slaveList;
  std::function<void(const char*)> setMirrorSlaveList;
  std::function<void(velmorix::tString&)> mirrorSlaveList;
  // Makes the mirror engine of a master (command 4); answers the command's
  // code and text. Unset: no lock-client connection in this process.
  std::function<msint16(velmorix::tString&)> enableMirrorSync;
  // The Oracle clean-up registry shared by the servers of this lock state.
  std::function<tOracleCleanupList*()> oracleCleanupList;
  // Seconds a location waits for its peer after a take-over.
  double dLocationWaitSecs = 90.0;
  // Longest wait of a sync release for the mirror engine, in seconds.
  int iMirrorWaitSecs = 15;
};

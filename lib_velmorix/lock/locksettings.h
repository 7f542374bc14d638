// What the lock server needs of the server core, as a small value the
// global object fills in when it builds the server. Nothing here reaches a
// global: tests and the global object each pass their own.
#pragma once

#include <functional>
#include <string>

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
};

// Copies of log entries in the operating system's log.
//
// Entries go to facility local1 with the priority of their kind; the text is
// passed as data ("%s"), never as a format. Nothing is written unless
// glbUseSysLog is set (the server core sets it from [GENERAL] USESYSLOG).
// Safe on any thread; takes no lock of its own.
#pragma once

#include "lib_base/mstypes.h"

enum eSysMsgType : msint {
  eSysMsgError = 0,
  eSysMsgWarning = 1,
  eSysMsgInfo = 2,
  eSysMsgCritical = 3,
  eSysMsgFatal = 4,
};

extern msboolean glbUseSysLog;

// Opens the system log once at start: ident, the process id in each entry,
// facility local1. The ident text is copied.
void OpenSysLog(const char* ident);
// Priority (without facility) that an entry of that kind is written with.
int SysLogPriority(eSysMsgType aMsgType);
void DBSysLog(const char* aMsg, eSysMsgType aMsgType);

#include "lib_common/syslog.h"

#include <syslog.h>

#include <cstring>

msboolean glbUseSysLog = false;

void OpenSysLog(const char* ident) {
  // openlog keeps the pointer: the copy lives for the process.
  static char kept[256];
  std::strncpy(kept, ident ? ident : "", sizeof kept - 1);
  openlog(kept, LOG_PID, LOG_LOCAL1);
}

int SysLogPriority(eSysMsgType aMsgType) {
  switch (aMsgType) {
    case eSysMsgError:
      return LOG_ERR;
    case eSysMsgWarning:
      return LOG_WARNING;
    case eSysMsgInfo:
      return LOG_INFO;
    case eSysMsgCritical:
      return LOG_CRIT;
    case eSysMsgFatal:
      return LOG_EMERG;
  }
  return LOG_NOTICE;
}

void DBSysLog(const char* aMsg, eSysMsgType aMsgType) {
  if (!glbUseSysLog || !aMsg) return;
  // The facility travels with each entry, so it holds even before OpenSysLog.
  syslog(LOG_LOCAL1 | SysLogPriority(aMsgType), "%s", aMsg);
}

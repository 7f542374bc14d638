// DB2: no driver yet; what shared code already knows of it.
#include "lib_velmorix/drivers/dialects/dialects.h"

namespace {
eDiagClass Diag(msint native, const char*) {
  if (native == 598 || native == 437 || native == 513) return eDiagWarning;
  if (native == -30081 || native == -30108) return eDiagLost;
  return eDiagUsual;
}
}  // namespace

const tDialect& DB2Dialect() {
  static const tDialect d = [] {
    tDialect x;
    x.name = "DB2";
    x.isDeadLock = DeadLockUnknown;  // no code known yet
    x.isLockWaitTimeOut = NoCodeKnown;
    x.diagClass = Diag;
    x.checkUpPosixCtype = true;
    x.dateKeyNulls = eDateNullsCaseFirst;
    x.tempIndexOwned = true;
    x.bulkTempOwner = "SESSION.";
    x.truncateSupported = false;
    return x;
  }();
  return d;
}

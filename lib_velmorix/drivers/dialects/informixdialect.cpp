// Informix: no driver yet; what shared code already knows of it.
#include "lib_velmorix/drivers/dialects/dialects.h"

const tDialect& InformixDialect() {
  static const tDialect d = [] {
    tDialect x;
    x.name = "INFORMIX";
    x.isDeadLock = DeadLockUnknown;  // no code known yet
    x.isLockWaitTimeOut = NoCodeKnown;
    x.diagClass = NoDiagRule;
    x.isamErrorInDiag = true;
    x.memoDataAtExec = true;
    x.memoArrayInline = false;
    x.longTextAsMemo = true;
    x.charColumnsAsBinary = true;
    x.defaultRowInsert = " (R_E_C_N_O_) VALUES (0) ";
    return x;
  }();
  return d;
}

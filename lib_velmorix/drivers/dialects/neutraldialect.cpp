/*
 * Fills the table for unknown kinds on first call and returns that same object afterwards.
 */
#include "lib_velmorix/drivers/dialects/dialects.h"

const tDialect& NeutralDialect() {
  static const tDialect d = [] {
    tDialect x;
    x.name = "(UNKNOWN)";
    x.isDeadLock = DeadLockUnknown;
    x.isLockWaitTimeOut = NoCodeKnown;
    x.diagClass = NoDiagRule;
    return x;
  }();
  return d;
}

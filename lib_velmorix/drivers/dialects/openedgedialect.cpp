// OpenEdge: no driver yet; what shared code already knows of it.
#include "lib_velmorix/drivers/dialects/dialects.h"

const tDialect& OpenEdgeDialect() {
  static const tDialect d = [] {
    tDialect x;
    x.name = "OPENEDGE";
    x.isDeadLock = DeadLockUnknown;  // no code known yet
    x.isLockWaitTimeOut = NoCodeKnown;
    x.diagClass = NoDiagRule;
    x.inactiveIndexError = -210017;
    x.uniqueIndexOwned = true;
    x.sequencePerUser = true;
    x.sequenceDropOwner = "PUB.";
    x.tempSequenceOwned = false;
    x.truncateSupported = false;
    return x;
  }();
  return d;
}

// The OpenEdge dialect: error codes and the SQL shapes shared code asks for.
#include "lib_velmorix/drivers/dialects/dialects.h"

const tDialect& OpenEdgeDialect() {
  static const tDialect d = [] {
    tDialect x;
    x.name = "OPENEDGE";
    x.routineClass = "tOpenEdgeConnection";
    x.isDeadLock = DeadLockUnknown;  // no code known yet
    x.isLockWaitTimeOut = NoCodeKnown;
    x.diagClass = NoDiagRule;
    // The database's number of this connection, read as a number.
    x.connectsThroughSession = true;
    x.sessionIdQuery = "SELECT \"_Myconn-UserId\" from pub.\"_MyConnection\"";
    x.sessionIdMissing = "[ERROR] OPENEDGE - %s - Unable to get \"_Myconn-UserId\" value.\n";
    x.defaultIsolation = 2;  // read committed (forced at connect, whatever is set)
    x.inactiveIndexError = -210017;
    x.uniqueIndexOwned = true;
    x.sequencePerUser = true;
    x.sequenceDropOwner = "PUB.";
    x.tempSequenceOwned = false;
    x.truncateSupported = false;
    x.createInTransaction = true;
    // Temporary tables are ordinary tables under a name of their own.
    x.tempTableCreate = "CREATE TABLE ";
    x.columnSeparator = ",";
    // The number of an inserted row is read back from its sequence.
    x.insertReadBackLocked = true;
    return x;
  }();
  return d;
}

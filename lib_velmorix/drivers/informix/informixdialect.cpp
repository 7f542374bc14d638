// The Informix dialect: error codes and the SQL shapes shared code asks for.
#include "lib_velmorix/drivers/dialects/dialects.h"

const tDialect& InformixDialect() {
  static const tDialect d = [] {
    tDialect x;
    x.name = "INFORMIX";
    x.routineClass = "tInformixConnection";
    x.isDeadLock = DeadLockUnknown;  // no code known yet
    x.isLockWaitTimeOut = NoCodeKnown;
    x.diagClass = NoDiagRule;
    // The session id is a number; the connect fails without one.
    x.connectsThroughSession = true;
    x.sessionIdQuery = "select dbinfo('sessionid') as param_session from systables where tabid = 1";
    x.sessionIdMissing = "[ERROR] INFORMIX - %s - Unable to get SESSIONID value.\n";
    x.defaultIsolation = 1;  // read uncommitted: DIRTY READ
    x.isamErrorInDiag = true;
    x.memoDataAtExec = true;
    x.memoArrayInline = false;
    x.longTextAsMemo = true;
    x.charColumnsAsBinary = true;
    x.defaultRowInsert = " (R_E_C_N_O_) VALUES (0) ";
    // CREATE TEMP TABLE names temporary tables unqualified; the record-number
    // key is a clause of its column.
    x.tempTableCreate = "CREATE TEMP TABLE ";
    x.tempTableOwned = true;
    x.recnoKeyInline = false;
    return x;
  }();
  return d;
}

// The DB2 dialect: error codes and the SQL shapes shared code asks for.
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
    x.routineClass = "tDB2Connection";
    x.isDeadLock = DeadLockUnknown;  // no code known yet
    x.isLockWaitTimeOut = NoCodeKnown;
    x.diagClass = Diag;
    // The application id is a text ("*LOCAL.db2inst1.240224120000").
    x.connectsThroughSession = true;
    x.sessionIdQuery = "select application_id() AS APPLID from sysibm.sysdummy1";
    x.sessionIdMissing = "[ERROR] DB2 - %s - Unable to get APPLICATION_ID() value.\n";
    x.sessionIdText = true;
    // Sent right after the connect; a refusal leaves the session usable.
    x.lockTimeOutFormat = "SET CURRENT LOCK TIMEOUT %d";
    x.lockTimeOutEarly = true;
    x.lockTimeOutOptional = true;
    x.defaultIsolation = 1;  // read uncommitted
    x.checkUpPosixCtype = true;
    // Memo values of a bulk insert are asked for at execution, one piece
    // each, closed by a zero byte.
    x.memoArrayInline = false;
    x.memoPutTerminator = true;
    // A number goes as text into the DOUBLE column, whatever its digits;
    // the caller's rounding option is not used.
    x.arrayNumberDigitsChecked = false;
    x.dateKeyNulls = eDateNullsCaseFirst;
    x.tempIndexOwned = true;
    x.bulkTempOwner = "SESSION.";
    x.truncateSupported = false;
    x.bindByDefault = false;
    // CREATE TABLE: declared global temporary tables in SESSION., columns
    // joined by a bare comma, the record-number key added after creation.
    x.tempTableCreate = "DECLARE GLOBAL TEMPORARY TABLE ";
    x.tempTableOwned = true;
    x.columnSeparator = ",";
    x.recnoKeyInline = false;
    return x;
  }();
  return d;
}

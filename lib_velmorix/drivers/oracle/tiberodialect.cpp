// Tibero's dialect table: served by the Oracle connection class.
#include "lib_velmorix/drivers/dialects/dialects.h"

// Fills one table of flags, texts and function pointers in a static initialiser that runs on the
// first call, so later callers get a reference to the same constant object; the memo type function
// is declared here because the table stores its address.
void OracleMemoTypeName(const char* database, const char* env, velmorix::tString& answer);

const tDialect& TiberoDialect() {
  static const tDialect d = [] {
    tDialect x;
    x.name = "TIBERO";
    x.routineClass = "tOracleConnection";
    x.isDeadLock = DeadLockUnknown;  // no code known yet
    x.isLockWaitTimeOut = NoCodeKnown;
    x.diagClass = NoDiagRule;
    x.numericParamAsText = true;
    x.longTextAsMemo = true;
    x.longTextRead = eLongTextRefused;
    x.rtrimPerField = true;
    x.emptyStringIsNull = true;
    x.insertRetryLogged = true;
    x.dateKeyNulls = eDateNullsClause;
    x.ownerFromSettings = true;
    x.tempTableCreate = "CREATE GLOBAL TEMPORARY TABLE ";
    x.memoTypeName = OracleMemoTypeName;
    return x;
  }();
  return d;
}

// Oracle's dialect table (the connection class serves Tibero too).
#include "lib_velmorix/drivers/dialects/dialects.h"

#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/drivers/oracle/oraclesettings.h"

namespace {
// ORA-00060 is Oracle's report of a detected deadlock.
msboolean DeadLock(tDBConnection*, msint native, const char*) { return native == 60; }
// ORA-30006 is raised when a FOR UPDATE with a WAIT limit runs out of time, the clause that
// tOracleISAMFile::GetDBLockQuery adds.
msboolean LockWait(msint native, const char*) { return native == 30006; }
}  // namespace

// The memo type of Oracle and Tibero, as the information request reports it.
void OracleMemoTypeName(const char* database, const char* env, velmorix::tString& answer) {
  answer = ReadDB(kOraMemoAsBlobInfo, database, env) ? "BLOB" : "LONG RAW";
}

const tDialect& OracleDialect() {
  // The table is filled on the first call and then shared by all callers as one constant object;
  // the language guarantees a single initialization even with several threads.
  static const tDialect d = [] {
    tDialect x;
    x.name = "ORACLE";
    x.routineClass = "tOracleConnection";
    x.isDeadLock = DeadLock;
    x.isLockWaitTimeOut = LockWait;
    x.diagClass = NoDiagRule;
    x.readOnlyKeyDropped = true;
    x.uuidTextLen = 32;
    x.emptyMemoSentAsValue = true;
    x.memoArrayInline = false;
    x.numericParamAsText = true;
    x.binary16AsGuid = true;
    x.longTextAsMemo = true;
    x.longTextRead = eLongTextRefused;
    x.lobReadAsChar = true;
    x.rtrimPerField = true;
    x.emptyStringIsNull = true;
    x.insertRetryLogged = true;
    x.dateKeyNulls = eDateNullsClause;
    x.globalTempTables = true;
    x.tempConnInTransSetting = "OraTempConn";
    x.ownerFromSettings = true;
    // Tables made with this prefix get their matching ON COMMIT PRESERVE ROWS from
    // tOracleConnection::GetCreateTableTail.
    x.tempTableCreate = "CREATE GLOBAL TEMPORARY TABLE ";
    x.memoTypeName = OracleMemoTypeName;
    return x;
  }();
  return d;
}

// The SQL Server dialect: error codes, the connect sequence's SQL and the
// SQL shapes shared code asks for.
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/drivers/dialects/dialects.h"

namespace {
msboolean DeadLock(tDBConnection*, msint native, const char*) { return native == 1205; }
msboolean LockWait(msint native, const char*) { return native == 1222; }
eDiagClass Diag(msint native, const char*) { return native == 596 ? eDiagLost : eDiagUsual; }
void LockHolders(velmorix::tString& q, const char* table) {
  q << "SELECT request_session_id,request_mode FROM sys.dm_tran_locks ";
  q << " WHERE resource_associated_entity_id = object_id('" << table
    << "') and request_session_id != @@SPID";
}
}  // namespace

const tDialect& MSSQLDialect() {
  static const tDialect d = [] {
    tDialect x;
    x.name = "MSSQL";
    x.routineClass = "tMSSQLConnection";
    x.connectsThroughSession = true;
    x.sessionIdQuery = "SELECT @@SPID AS PARAM_SESSION";
    x.sessionIdMissing = "[ERROR] MSSQL - %s - Unable to get @@SPID value.\n";
    // The setting is in seconds, the server counts milliseconds; a failure
    // leaves the server's own wait and is only logged.
    x.lockTimeOutFormat = "SET LOCK_TIMEOUT %d000";
    x.lockTimeOutEarly = false;
    // Unless the settings name a level, reads do not wait for writers.
    x.defaultIsolation = aIsolationReadUncommitted;
    x.isDeadLock = DeadLock;
    x.isLockWaitTimeOut = LockWait;
    x.diagClass = Diag;
    x.longTextAsMemo = true;
    x.largeRecnoParamType = -25;
    x.defaultRowInsert = " DEFAULT VALUES ";
    x.lockHoldersQuery = LockHolders;
    x.tempConnAlways = true;
    x.globalTempMarker = "dbo.##";
    x.identityInsert = true;
    // "SET NOCOUNT ON;INSERT ...; SELECT SCOPE_IDENTITY()" answers the number.
    x.insertSelectsRecno = true;
    // Temporary tables are told by their "##" names.
    x.tempTableCreate = "CREATE TABLE ";
    x.columnSeparator = ",";
    return x;
  }();
  return d;
}

// SQL Server: no driver yet; what shared code already knows of it.
#include "lib_velmorix/drivers/dialects/dialects.h"

namespace {
// SQL Server reports 1205 to the session it picked as deadlock victim; the connection and the
// message text play no part.
msboolean DeadLock(tDBConnection*, msint native, const char*) { return native == 1205; }
msboolean LockWait(msint native, const char*) { return native == 1222; }
// A code other than 596 stays eDiagUsual.
eDiagClass Diag(msint native, const char*) { return native == 596 ? eDiagLost : eDiagUsual; }
// Appends to q without clearing it. The @@SPID test keeps the asking session's own locks out of
// the answer.
void LockHolders(velmorix::tString& q, const char* table) {
  q << "SELECT request_session_id,request_mode FROM sys.dm_tran_locks ";
  q << " WHERE resource_associated_entity_id = object_id('" << table
    << "') and request_session_id != @@SPID";
}
}  // namespace

const tDialect& MSSQLDialect() {
  // The lambda runs on the first call alone; later calls return the same object.
  static const tDialect d = [] {
    tDialect x;
    x.name = "MSSQL";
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
    return x;
  }();
  return d;
}

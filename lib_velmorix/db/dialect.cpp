// The shared answers of the dialect's required rules, and the check the
// factory makes of a driver's table.
#include "lib_velmorix/db/dialect.h"

#include "lib_base/translate.h"
#include "lib_base/console.h"
#include "lib_velmorix/db/dbconnection.h"

// The native code and state go unread, but conn must not be null, since the log line takes the
// database name from it.
msboolean DeadLockUnknown(tDBConnection* conn, msint, const char*) {
  msvelmorixlog("tISAMFile::Lock][WARN", msTr("UseLockInDB not supported for %s\n"),
                conn->GetDbDatabase().Str());
  return false;
}

msboolean NoCodeKnown(msint, const char*) { return false; }

eDiagClass NoDiagRule(msint, const char*) { return eDiagUsual; }

// Stops at the first gap, so a table lacking both diagClass and numberType reports only
// "diagClass". The answer is a string literal, which the caller must not free.
const char* MissingDialectEntry(const tDialect& d) {
  if (!d.name || !*d.name) return "name";
  if (!d.isDeadLock) return "isDeadLock";
  if (!d.isLockWaitTimeOut) return "isLockWaitTimeOut";
  if (!d.diagClass) return "diagClass";
  // Only null counts as missing here; an empty query passes, unlike an empty name.
  if (d.connectsThroughSession && !d.sessionIdQuery) return "sessionIdQuery";
  if (d.sharedTypeMap) {
    if (!d.numberType) return "numberType";
    if (!d.dateTimeType) return "dateTimeType";
    if (!d.binaryMemoType) return "binaryMemoType";
    if (!d.recnoType) return "recnoType";
    // Starts as "bigint", so this fails only for a table that sets it to null.
    if (!d.largeRecnoType) return "largeRecnoType";
  }
  return nullptr;
}

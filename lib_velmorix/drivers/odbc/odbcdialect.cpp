// The dialect of a data source of kind "ODBC": nothing known of the database
// behind it beyond its long text columns.
#include "lib_velmorix/drivers/dialects/dialects.h"

const tDialect& GenericODBCDialect() {
  static const tDialect d = [] {
    tDialect x;
    x.name = "ODBC";
    x.isDeadLock = DeadLockUnknown;
    x.isLockWaitTimeOut = NoCodeKnown;
    x.diagClass = NoDiagRule;
    x.longTextAsMemo = true;
    return x;
  }();
  return d;
}

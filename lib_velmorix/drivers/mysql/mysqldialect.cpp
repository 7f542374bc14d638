// The MySQL dialect: error codes and the SQL shapes shared code asks for.
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/drivers/dialects/dialects.h"
#include "lib_velmorix/drivers/mysql/mysqlsettings.h"

namespace {
msboolean DeadLock(tDBConnection*, msint native, const char*) { return native == 1213; }
// Lost links: besides 1153, the client library's server gone (2006) and
// connection lost (2013), and its read and write failures on the link (5013,
// 5014), which a statement run again on its handle meets first.
eDiagClass Diag(msint native, const char*) {
  switch (native) {
    case 1153: case 2006: case 2013: case 5013: case 5014:
      return eDiagLost;
    default:
      return eDiagUsual;
  }
}
void MemoType(const char*, const char*, velmorix::tString& answer) {
  answer = ReadDB(kMyMemoAsBlobInfo) ? "BLOB" : "TEXT";
}
}  // namespace

const tDialect& MySQLDialect() {
  static const tDialect d = [] {
    tDialect x;
    x.name = "MYSQL";
    x.routineClass = "tMySQLConnection";
    x.connectsThroughSession = true;
    x.sessionIdQuery = "select connection_id()";
    x.sessionIdMissing = "[ERROR] MySQL - %s - Unable to get connection_id() value.\n";
    x.lockTimeOutFormat = "set innodb_lock_wait_timeout=%d";
    x.defaultIsolation = 1;  // read uncommitted
    // ZIX_PARAM as created: table names are case-sensitive on most servers.
    x.sessionParamTable = "ZIX_PARAM";
    x.controlTableSuffix = " ENGINE=InnoDB";
    x.sharedTypeMap = true;
    x.numberType = "double";
    x.dateTimeType = "DATETIME";  // stamp columns keep their time of day
    x.dateTimeTypeName = "datetime";
    x.binaryMemoType = "longblob";
    x.recnoType = "int";
    x.isDeadLock = DeadLock;
    x.isLockWaitTimeOut = NoCodeKnown;
    x.diagClass = Diag;
    x.odbcDriverCursors = false;
    x.preparedByDefault = false;
    x.memoTypeName = MemoType;
    return x;
  }();
  return d;
}

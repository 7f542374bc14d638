// The MySQL dialect: error codes and the SQL shapes shared code asks for.
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/drivers/dialects/dialects.h"
#include "lib_velmorix/drivers/mysql/mysqlsettings.h"

namespace {
msboolean DeadLock(tDBConnection*, msint native, const char*) { return native == 1213; }
eDiagClass Diag(msint native, const char*) { return native == 1153 ? eDiagLost : eDiagUsual; }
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

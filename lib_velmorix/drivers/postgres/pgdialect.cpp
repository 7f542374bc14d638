// The PostgreSQL dialect: error codes and the SQL shapes shared code asks for.
#include <strings.h>

#include <cstring>

#include "lib_velmorix/drivers/dialects/dialects.h"

namespace {
msboolean DeadLock(tDBConnection*, msint, const char* state) {
  return state && std::strcmp(state, "40P01") == 0;
}
msboolean LockWait(msint, const char* state) { return state && std::strcmp(state, "55P03") == 0; }
eDiagClass Diag(msint native, const char* state) {
  if (native == -1 && (std::strcmp(state, "0000") == 0 || std::strcmp(state, "00000") == 0))
    return eDiagWarning;
  if (strncasecmp(state, "57P", 3) == 0) return eDiagLost;
  return eDiagUsual;
}
}  // namespace

const tDialect& PostgresDialect() {
  static const tDialect d = [] {
    tDialect x;
    x.name = "POSTGRES";
    x.routineClass = "tPostgresConnection";
    x.dropProcedureBySignature = true;
    // psqlODBC holds the whole result from the execution on, or with
    // declare/fetch a cursor over the statement's snapshot.
    x.rowsReadAhead = true;
    x.connectsThroughSession = true;
    x.sessionIdQuery = "select pg_backend_pid()";
    x.sessionIdMissing = "[ERROR] PostgreSQL - %s - Unable to get pg_backend_pid() value.\n";
    // The setting is in seconds; a bare number would be read as milliseconds.
    x.lockTimeOutFormat = "SELECT set_config('lock_timeout', '%ds', false)";
    x.lockTimeOutEarly = true;
    x.sessionParamTable = "zix_param";
    x.sharedTypeMap = true;
    x.numberType = "float8";
    x.dateTimeType = "timestamp";
    x.binaryMemoType = "bytea";
    x.textMemoHoldsNul = false;  // the ODBC driver ends a text at its first NUL
    x.recnoType = "int4";
    x.wholeColumnsAsIntegers = true;
    // psqlODBC writes parameters as text: numbers go as the same text,
    // without the driver's printf of them.
    x.numbersAsDriverText = true;
    x.isDeadLock = DeadLock;
    x.isLockWaitTimeOut = LockWait;
    x.diagClass = Diag;
    x.wideOdbcDriverWarned = true;
    x.longTextAsMemo = true;
    x.longTextRead = eLongTextAsChar;
    x.rtrimPerField = true;
    x.insertRetryLogged = true;
    x.keyValuesCast = true;
    x.dateKeyNulls = eDateNullsClause;
    x.dropTriggerOnTable = true;
    x.ddlInTransaction = true;
    x.viewTriggersAlwaysDropped = true;
    return x;
  }();
  return d;
}

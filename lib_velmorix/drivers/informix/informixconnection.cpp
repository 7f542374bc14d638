// The Informix session: settings, owner qualification, the session set-up
// and id, transactions, session parameters in ZIX_PARAM, the session facts
// and ping.
#include "lib_velmorix/drivers/informix/informixconnection.h"

#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/drivers/informix/informixdriver.h"
#include "lib_velmorix/drivers/informix/informixstatement.h"
#include "lib_velmorix/drivers/informix/informixsettings.h"

using velmorix::tString;

tDBConnection* NewInformixConnection(const char* database, const char* env, const char* user,
                                     const char* psw) {
  return new tInformixConnection(database, env, user, psw);
}

tInformixConnection::tInformixConnection(const char* database, const char* env, const char* user,
                                         const char* psw)
    : tODBCConnection(database, env, user, psw, nullptr) {
  sStringType = ReadIni(kStringType, DefaultStringType());
  if (sDbUserName.Len() > 0) {
    owner = sDbUserName;
    owner << ".";
    reg_owner = owner;
    reg_owner.Upper();
  }
  fDBUnified = ReadIni(kDBUnified) ? eDBUnifiedEnabled : eDBUnifiedDisabled;
  sStringType.Trim();
  sStringType.Upper();
  bMemoAsByte = ReadIni(kIfxMemoAsByte);
}

tInformixConnection::~tInformixConnection() {
  if (Connected()) Disconnect();
}

void tInformixConnection::Disconnect() {
  // The session's parameters live exactly as long as the session.
  if (Connected() && bAcceptIsam && !bReadOnlyConn && AllDigits(ApplicationId.Str())) {
    tString q("DELETE FROM ZIX_PARAM WHERE PARAM_SESSION = ");
    q << ApplicationId;
    Exec(q.Str(), "tInformixConnection::~tInformixConnection");
  }
  tODBCConnection::Disconnect();
}

void tInformixConnection::SetIsolation(eConnIsolation level) {
  if (level != aIsolationReadUncommitted) {
    tODBCConnection::SetIsolation(level);
    return;
  }
  // Results not tested: a refusal is on the error stack, the session goes on.
  // They change only the session, so a read-only connection sends them too
  // (its write guard would refuse them and leave it without DIRTY READ).
  const char* routine = "tInformixConnection::Connect";
  const msboolean readOnly = bReadOnlyConn;
  bReadOnlyConn = false;
  Exec("SET ISOLATION TO DIRTY READ", routine);
  Exec("SET LOCK MODE TO WAIT", routine);
  bReadOnlyConn = readOnly;
}

void tInformixConnection::SessionIdRead() {
  sServerName = sODBCSrvName;
  GetDBAddr(sHostName);
}

// A refused COMMIT WORK / ROLLBACK WORK answers -13 (its error is on the
// stack), as the ODBC layer's end of transaction does.
msint16 tInformixConnection::Commit() {
  if (!bInTransaction) return 0;
  return Exec("COMMIT WORK", "tInformixConnection::Commit") ? 0 : -13;
}

msint16 tInformixConnection::Rollback() {
  if (!bInTransaction) return 0;
  return Exec("ROLLBACK WORK", "tInformixConnection::Rollback") ? 0 : -13;
}

// ---- session parameters ------------------------------------------------------

msboolean tInformixConnection::CreateZIXParam() {
  return Exec("create table ZIX_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION int not "
              "null, PARAM_VALUE VarChar(50) not null)",
              "tInformixConnection::CreateZIXParam");
}

msboolean tInformixConnection::CheckZIXParam() {
  tString type;
  if (!QueryRow("SELECT coltype FROM syscolumns INNER JOIN systables ON "
                "(syscolumns.tabid=systables.tabid) WHERE colname='param_session' ",
                "tInformixConnection::CheckZIXParam", &type))
    return false;
  type.Trim();
  return type == "258";  // INTEGER (2) NOT NULL (256)
}

msboolean tInformixConnection::SetParam(tString& name, tString& value) {
  const char* routine = "tInformixConnection::SetParam";
  if (!AllDigits(ApplicationId.Str())) return false;
  const tString n = SqlQuote(name.Str());
  const tString v = SqlQuote(value.Str());
  tString where(" WHERE PARAM_NAME = ");
  where << n << " AND PARAM_SESSION = " << ApplicationId;
  tString q("SELECT * FROM ZIX_PARAM");
  q << where;
  if (QueryRow(q.Str(), routine)) {
    q = "UPDATE ZIX_PARAM SET PARAM_VALUE = ";
    q << v << where;
  } else {
    q = "INSERT INTO ZIX_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES(";
    q << n << "," << v << "," << ApplicationId << ")";
  }
  tInformixStmt st(this);
  st.iBindType = Never_Bind;
  return st.Execute(q.Str(), routine, true, false);
}

// ---- session facts -----------------------------------------------------------

tString tInformixConnection::GetConnStrInfo() {
  sODBCSrvName = sHostName;
  // The base text names the login user, never the password.
  tString s = tODBCConnection::GetConnStrInfo();
  s << "SERVERNAME=" << sServerName << "\nPORT=0\n";
  return s;
}

msboolean tInformixConnection::GetDBAddr(tString& address) {
  tString host;
  if (QueryRow("SELECT FIRST 1 DBINFO('dbhostname') FROM systables",
               "tInformixConnection::GetDBAddr", &host)) {
    host.Trim();
    address = host;
  }
  return address.Len() > 0;
}

namespace {
// The trivial query of both pings.
const char* const kPingQuery = "SELECT CURRENT FROM SYSTABLES WHERE TABID=1";
}  // namespace

msint tInformixConnection::Ping() { return PingOnce(kPingQuery); }

msuint tInformixConnection::Ping(msuint count) {
  return PingWith(kPingQuery, count);
}

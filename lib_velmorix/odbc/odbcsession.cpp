// The session outline every ODBC driver with session ids shares: the connect
// sequence, the end of a session and the parameter table. The driver adds
// its SQL through the dialect and the optional steps of odbcconnection.h.
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib_base/critsec.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/odbc/odbcconnection.h"
#include "lib_velmorix/odbc/odbcstatement.h"

using velmorix::tString;

// Builds "Class::name" for traces and error messages. The text is returned by value, so a pointer
// from Str() is good only while that tString lives; callers that use it over several statements
// keep a local copy.
tString tODBCConnection::Routine(const char* name) const {
  tString r(Dialect().routineClass);
  r << "::" << name;
  return r;
}

// For statements whose rows nobody reads: the statement object ends with this method, and its
// handle and result go with it.
msboolean tODBCConnection::Exec(const char* query, const char* routine, msboolean log) {
  std::unique_ptr<tStatement> st(GetNewStatement());
  return st->Execute(query, routine, log, false);
}

// The first ping creates the statement and marks it to keep its handle before it runs, so that
// later pings with the same text take the repeat path of Execute. A statement of another class
// runs once and is not kept.
msboolean tODBCConnection::PingRun(const char* query, const char* routine) {
  if (!pingStmt) {
    std::unique_ptr<tStatement> st(GetNewStatement());
    auto* odbc = dynamic_cast<tODBCStatement*>(st.get());
    if (!odbc) return st->Execute(query, routine, true, false);
    odbc->KeepHandle();
    pingStmt = std::move(st);
  }
  const msboolean ok = pingStmt->Execute(query, routine, true, false);
  // No result stays open between pings: the connection may serve one at a time.
  static_cast<tODBCStatement*>(pingStmt.get())->EndResult();
  return ok;
}

// Returns the average time of a ping with its fraction cut: an Elapsed of 0.05 over 10 pings gives
// 5. Failed pings count in the average too. A count of zero returns early, before the division.
msuint tODBCConnection::PingWith(const char* query, msuint count) {
  if (count == 0) return 0;
  const tString routine = Routine("Ping");
  tMSTimer timer;
  timer.Start();
  for (msuint i = 0; i < count; ++i) PingRun(query, routine.Str());
  return msuint(1000.0 * timer.Elapsed() / count);
}

// Zero means success, so a failure without an error number gets kDriverCommandFailed instead.
msint tODBCConnection::PingOnce(const char* query) {
  const tString routine = Routine("Ping");
  if (PingRun(query, routine.Str())) return 0;
  return iLastError != 0 ? iLastError : kDriverCommandFailed;
}

// True means that a row was fetched, not just that the query ran. When first is null, the columns
// stay unbound and the driver is told to retrieve no data, which suits a test for existence.
msboolean tODBCConnection::QueryRow(const char* query, std::initializer_list<const char*> params,
                                    const char* routine, tString* first) {
  tAutoArray<tBindParam> p;
  for (const char* v : params) p.Add(new tBindParam('C', v, msint(std::strlen(v))));
  tODBCStatement st(this);
  if (!first) st.iBindType = Never_Bind;
  st.setInternalQuery(true);
  const bool ok = (params.size() ? st.ExecuteWithParams(query, p, routine, true, false)
                                 : st.Execute(query, routine, true, false)) &&
                  st.Fetch();
  if (ok && first) *first = st.FieldAsString(0);
  st.Close();
  return ok;
}

// The order is fixed: the isolation default is chosen before the connection opens, the driver's
// own steps follow the ODBC connect, and the session id is read after PrepareSession. Once
// connected, an early return disconnects through the guard below.
msboolean tODBCConnection::ConnectSession() {
  const tDialect& d = Dialect();
  const tString routine = Routine("Connect");
  BeforeSessionConnect();
  if (aConnIsolation == aIsolationUnspecified) aConnIsolation = eConnIsolation(d.defaultIsolation);
  if (!Init()) return false;
  if (!tODBCConnection::Connect()) return false;
  // A session the sequence refuses is never left open.
  struct tRefused {
    tODBCConnection* conn;
    bool keep = false;
    ~tRefused() {
      // The qualified name runs this class's own Disconnect, whatever a derived class defines.
      if (!keep) conn->tODBCConnection::Disconnect();
    }
  } refused{this};
  if (!AfterOdbcConnect(routine.Str())) return false;
  SetIsolation(aConnIsolation);
  auto lockTimeOut = [&]() {
    if (!d.lockTimeOutFormat || GetLockTimeOut() <= 0) return true;
    tString q;
    q.sprintf(d.lockTimeOutFormat, int(GetLockTimeOut()));
    return Exec(q.Str(), routine.Str());
  };
  if (d.lockTimeOutEarly && !lockTimeOut() && !d.lockTimeOutOptional) return false;
  if (!PrepareSession(routine.Str())) return false;
  ApplicationId = "";
  // The statement lives in a block of its own, so its handle is freed before AfterSessionId uses
  // the connection.
  if (d.sessionIdQuery) {
    {
      std::unique_ptr<tStatement> st(GetNewStatement());
      if (st->Execute(d.sessionIdQuery, routine.Str(), true, false) && st->Fetch()) {
        if (d.sessionIdText) {
          ApplicationId = st->FieldAsString(0);
          ApplicationId.Trim();
        } else {
          // Written without decimals or exponent, 1234.0 as "1234", so that the id passes the
          // AllDigits tests of the parameter methods.
          ApplicationId.sprintf("%.0f", st->FieldAsDouble(0));
        }
      }
    }
    if (ApplicationId.Len() == 0) {
      tString t;
      t.sprintf(msTr(d.sessionIdMissing ? d.sessionIdMissing : "%s"), sDbEnvironment.Str());
      DbLogError(eDbLogError, t.Str());
      return false;
    }
  }
  if (!AfterSessionId(routine.Str())) return false;
  if (!d.lockTimeOutEarly) lockTimeOut();
  // Set once the last step that can refuse the session has passed.
  refused.keep = true;
  SessionIdRead();
  return true;
}

// Removes the parameter rows of this session. A text id is quoted; a numeric id goes into the
// statement bare, so it must consist of digits, and without a usable id nothing is deleted.
void tODBCConnection::EndSession() {
  if (!Connected() || !bAcceptIsam || bReadOnlyConn) return;
  const bool text = Dialect().sessionIdText;
  if (text ? ApplicationId.Len() == 0 : !AllDigits(ApplicationId.Str())) return;
  tString q("delete from ");
  q << Dialect().sessionParamTable << " where param_session = "
    << (text ? SqlQuote(ApplicationId.Str()) : ApplicationId);
  tString routine(Dialect().routineClass);
  routine << "::~" << Dialect().routineClass;
  Exec(q.Str(), routine.Str(), false);
}

msboolean tODBCConnection::CreateZIXParam() {
  tString q("create table ZIX_PARAM(PARAM_NAME char(50) not null,PARAM_SESSION int not null, "
            "PARAM_VALUE char(50) not null)");
  q << Dialect().controlTableSuffix;
  return Exec(q.Str(), Routine("CreateZIXParam").Str());
}

msboolean tODBCConnection::SetParam(tString& name, tString& value) {
  if (!AllDigits(ApplicationId.Str())) return false;
  return StoreSessionParam(this, Dialect().sessionParamTable, name, value, ApplicationId,
                           Routine("SetParam").Str());
}

msboolean tODBCConnection::GetParamList(tStringList& list) {
  // The same rule as in EndSession decides whether the id is usable and how it is written.
  const bool text = Dialect().sessionIdText;
  if (text ? ApplicationId.Len() == 0 : !AllDigits(ApplicationId.Str())) return false;
  return ListSessionParams(this, Dialect().sessionParamTable,
                           text ? SqlQuote(ApplicationId.Str()) : ApplicationId, list,
                           Routine("GetParamList").Str());
}

// The OpenEdge session: settings, the owner prefix, forced read committed,
// session parameters in the owner's ZIX_PARAM, the end of a session.
#include "lib_velmorix/drivers/openedge/openedgeconnection.h"

#include <cstring>

#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/drivers/openedge/openedgedriver.h"
#include "lib_velmorix/odbc/odbcstatement.h"
#include "lib_velmorix/drivers/openedge/openedgesettings.h"

using velmorix::tString;

// The object is only constructed here, not connected; the caller owns it and must delete it.
tDBConnection* NewOpenEdgeConnection(const char* database, const char* env, const char* user,
                                     const char* psw) {
  return new tOpenEdgeConnection(database, env, user, psw);
}

tOpenEdgeConnection::tOpenEdgeConnection(const char* database, const char* env, const char* user,
                                         const char* psw)
    : tODBCConnection(database, env, user, psw, nullptr) {
  // The virtual call resolves to this class's own default, VARCHAR, since the constructor is
  // already running at this level.
  sStringType = ReadIni(kStringType, DefaultStringType());
  // Without a user name the owner stays empty until AfterOdbcConnect, which tries again with the
  // name the connect has found.
  if (user && *user) SetOwnerFrom(tString(user));
  fDBUnified = ReadIni(kDBUnified) ? eDBUnifiedEnabled : eDBUnifiedDisabled;
  bUseDecimal = ReadIni(kOeEnableDecimal);
  sStringType.Trim();
  sStringType.Upper();
}

tOpenEdgeConnection::~tOpenEdgeConnection() {
  // Must happen in this destructor: once the base destructor runs, a virtual Disconnect no longer
  // reaches this class and the session's parameter rows would stay.
  if (Connected()) Disconnect();
}

// The result is pasted in front of object names, so the closing point belongs to it: sales becomes
// "SALES.".
msboolean tOpenEdgeConnection::SetOwnerFrom(const tString& user) {
  tString o(user);
  o.Upper();
  // A point inside the name would split the prefix into further parts, so it is refused
  // separately.
  if (!IsSqlIdentifier(o.Str()) || std::strchr(o.Str(), '.')) {
    owner = "";
    return false;
  }
  owner = o;
  owner << ".";
  return true;
}

void tOpenEdgeConnection::BeforeSessionConnect() {
  // One ODBC connection serves reads and writes: read committed, whatever
  // the settings name.
  aConnIsolation = aIsolationReadCommitted;
}

msboolean tOpenEdgeConnection::AfterOdbcConnect(const char* routine) {
  // The connect may have found the user name in the connection text.
  if (owner.Len() == 0 && sDbUserName.Len() > 0 && !SetOwnerFrom(sDbUserName)) {
    // Without an owner prefix, permanent objects would be addressed outside the user's schema, so
    // the connect fails here with an error.
    tString t;
    t.sprintf(msTr("User name [%s] cannot be used as a schema name."), sDbUserName.Str());
    PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
    return false;
  }
  return true;
}

void tOpenEdgeConnection::Disconnect() {
  // The session's parameter rows go with it (writing connections only).
  if (Connected() && bAcceptIsam && !bReadOnlyConn && AllDigits(ApplicationId.Str())) {
    // Has to precede the base Disconnect, which ends the connection the statement needs. The
    // session number stands unquoted in the text, hence the digits test. The result is ignored, so
    // a failed delete does not hold up the disconnect.
    tString q("DELETE FROM ");
    q << owner << "ZIX_PARAM WHERE PARAM_SESSION = " << ApplicationId;
    Exec(q.Str(), "tOpenEdgeConnection::~tOpenEdgeConnection", false);
  }
  tODBCConnection::Disconnect();
}

// ---- session parameters ------------------------------------------------------

msboolean tOpenEdgeConnection::CreateZIXParam() {
  tString q("create table ");
  q << owner
    << "ZIX_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION int not null, PARAM_VALUE "
       "VarChar(50) not null)";
  GetTableSpace(q);
  return Exec(q.Str(), "tOpenEdgeConnection::CreateZIXParam");
}

// Tells whether ZIX_PARAM exists with a numeric session column, the shape CreateZIXParam gives it.
// A missing table and one whose PARAM_SESSION has another type both answer false.
msboolean tOpenEdgeConnection::CheckZIXParam() {
  tString user(sDbUserName);
  user.Upper();
  tString q("SELECT coltype FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL='ZIX_PARAM' and "
            "COL='PARAM_SESSION' and OWNER=");
  q << SqlQuote(user.Str());
  tString type;
  if (!QueryRow(q.Str(), "tOpenEdgeConnection::CheckZIXParam", &type)) return false;
  type.Trim();
  type.Upper();
  return type == "INTEGER";
}

// Stores one value per name and session. The table is created without a unique key, so the lookup
// before the write is what keeps a second row from appearing.
msboolean tOpenEdgeConnection::SetParam(tString& name, tString& value) {
  if (!AllDigits(ApplicationId.Str())) return false;
  const char* routine = "tOpenEdgeConnection::SetParam";
  const tString n = SqlQuote(name.Str()), v = SqlQuote(value.Str());
  tString q("SELECT PARAM_NAME FROM ");
  q << owner << "ZIX_PARAM WHERE PARAM_NAME = " << n << " AND PARAM_SESSION = " << ApplicationId;
  if (QueryRow(q.Str(), routine)) {
    q = "UPDATE ";
    q << owner << "ZIX_PARAM SET PARAM_VALUE = " << v << " WHERE PARAM_NAME = " << n
      << " AND PARAM_SESSION = " << ApplicationId;
  } else {
    q = "INSERT INTO ";
    q << owner << "ZIX_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES(" << n << "," << v
      << "," << ApplicationId << ")";
  }
  tODBCStatement st(this);
  // The values already stand in the text as quoted literals, so nothing is left to bind.
  st.iBindType = Never_Bind;
  return st.Execute(q.Str(), routine, true, false);
}

msboolean tOpenEdgeConnection::GetParamList(tStringList& list) {
  // Same rule as in SetParam: without a numeric session number there are no rows to name, and the
  // call fails before any query.
  if (!AllDigits(ApplicationId.Str())) return false;
  tString table(owner);
  table << "ZIX_PARAM";
  return ListSessionParams(this, table.Str(), ApplicationId, list, "tOpenEdgeConnection::GetParamList");
}

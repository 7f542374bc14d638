// The PostgreSQL session: connect and prepare, close, session parameters in
// ZIX_PARAM, session facts, and the administration of sessions.
#include "lib_velmorix/drivers/postgres/pgconnection.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "lib_base/console.h"
#include "lib_base/critsec.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/drivers/postgres/pgdriver.h"
#include "lib_velmorix/drivers/postgres/pgstatement.h"
#include "lib_velmorix/drivers/postgres/pgsettings.h"

using velmorix::tString;

namespace {

// Backend ids of the sessions this process opened: the only ones it may
// terminate. Never destroyed: a job's connection (the shared temporary
// tables' clean-up) may end after the process began its exit.
std::mutex& BackendsLock() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // heap object has no destructor run at exit. Hold this mutex for each access to Backends().
  static auto* m = new std::mutex;
  return *m;
}
// Ids are kept as text, in the same form as ApplicationId, so that insert, erase and the look-up
// in KillInDatabase compare equal strings.
std::set<std::string>& Backends() {
  static auto* ids = new std::set<std::string>;
  return *ids;
}

}  // namespace

// Has the plain function form that RegisterDBConnectionMaker takes, and hands back an object made
// with new that is not yet connected.
tDBConnection* NewPostgresConnection(const char* database, const char* env, const char* user,
                                     const char* psw) {
  return new tPostgresConnection(database, env, user, psw);
}

void RegisterPostgresDriver() { RegisterDBConnectionMaker("POSTGRES", NewPostgresConnection); }

// Reads the settings only; no session is opened here. The base constructor runs first, and
// DefaultStringType depends on that because it reads flags this class does not set. The true given
// to bMemoAsByte is replaced by the configured value in the last line.
tPostgresConnection::tPostgresConnection(const char* database, const char* env, const char* user,
                                         const char* psw)
    : tODBCConnection(database, env, user, psw, nullptr), bMemoAsByte(true) {
  // A virtual call inside a constructor reaches this class's own DefaultStringType, not that of a
  // derived class. The setting is then trimmed and lower-cased, so a default of "VARCHAR" is
  // stored as "varchar".
  sStringType = ReadIni(kStringType, DefaultStringType());
  sStringType.Trim();
  sStringType.Lower();
  fDBUnified = ReadIni(kDBUnified) ? eDBUnifiedEnabled : eDBUnifiedDisabled;
  bViewEnabled = ReadIni(kPgViewEnabled);
  sCodePage = ReadIni(kPgCodePage);
  sCodePage.Upper();
  bMemoAsByte = ReadIni(kPgMemoAsByte);
}

tPostgresConnection::~tPostgresConnection() {
  // Must happen in this destructor: once the base destructor runs, a virtual call no longer
  // reaches this class's Disconnect, and the backend id would stay in the set.
  if (Connected()) Disconnect();
}

// The statement is made with new and the caller must delete it, as GetObjectLockInfo does through
// a unique_ptr.
tStatement* tPostgresConnection::GetNewStatement() { return new tPostgresStmt(this); }

const char* tPostgresConnection::DefaultStringType() {
  // The order sets the priority: with both bUseRTrim and bUnicodeCharFields on, the answer is
  // VARCHAR, not NCHAR.
  if (bUseRTrim) return "VARCHAR";
  if (bUnicodeCharFields) return "NCHAR";
  return "CHAR";
}

msboolean tPostgresConnection::Connect() { return ConnectSession(); }

void tPostgresConnection::BeforeSessionConnect() {
  if (ApplicationId.Len() > 0) {
    // A new session: the old backend is no longer ours to terminate.
    std::lock_guard<std::mutex> g(BackendsLock());
    Backends().erase(ApplicationId.Str());
  }
}

msboolean tPostgresConnection::PrepareSession(const char* routine) {
  // The server encoding must be read first, because it is the fallback for an empty code page.
  // With no code page configured and a UTF8 server, the client encoding is set to UTF8 as well.
  GetDBCollation();
  if (sCodePage.Len() == 0 && sCollation.Len() > 0) sCodePage = sCollation;
  if (sCodePage.Len() > 0) {
    // The false makes the setting last for the whole session; with true it would end with the
    // current transaction.
    tString q("SELECT set_config('client_encoding', ");
    q << SqlQuote(sCodePage.Str()) << ", false)";
    Exec(q.Str(), routine);
  }
  Exec("SELECT set_config('bytea_output', 'hex', false)", routine);
  // The results of the two settings are not checked, so a refused client encoding does not stop
  // the connect.
  return true;
}

void tPostgresConnection::SessionIdRead() {
  std::lock_guard<std::mutex> g(BackendsLock());
  // ApplicationId must already hold the new backend id. From here on KillInDatabase accepts it.
  Backends().insert(ApplicationId.Str());
}

// The id leaves the set before the base class disconnects. Once a backend is gone the server may
// give its pid to another session, which KillInDatabase must not be able to end.
void tPostgresConnection::Disconnect() {
  EndSession();
  if (ApplicationId.Len() > 0) {
    std::lock_guard<std::mutex> g(BackendsLock());
    Backends().erase(ApplicationId.Str());
  }
  tODBCConnection::Disconnect();
}

msboolean tPostgresConnection::GetDBCollation() {
  // Cleared first, so a failed query leaves an empty string and the method returns false instead
  // of keeping the value of an earlier session.
  sCollation = "";
  tPostgresStmt st(this);
  if (st.Execute("select cast( current_setting('server_encoding') as varchar(32))",
                 "tPostgresConnection::GetCollation", true, false) &&
      st.Fetch()) {
    sCollation = st.FieldAsString(0);
    sCollation.Upper();
  }
  return sCollation.Len() > 0;
}

tString tPostgresConnection::GetConnStrInfo() {
  tString s = tODBCConnection::GetConnStrInfo();
  tPostgresStmt st(this);
  // PostgreSQL gives null for the port over a Unix-domain socket, and the line is added only for a
  // positive number. Port 5432 becomes "PORT=5432", without decimals.
  if (st.Execute("Select inet_server_port() srvport", "tPostgresConnection::GetConnStrInfo", true,
                 false) &&
      st.Fetch() && st.FieldAsDouble(0) > 0) {
    tString port;
    port.sprintf("PORT=%.0f\n", st.FieldAsDouble(0));
    s << port;
  }
  return s;
}

msboolean tPostgresConnection::GetDBAddr(tString& address) {
  tPostgresStmt st(this);
  // inet_server_addr() is null over a Unix-domain socket; coalesce turns that into an empty text,
  // for which the method returns false.
  if (st.Execute("select cast( coalesce( host( inet_server_addr() ), '' ) as varchar(64))",
                 "tPostgresConnection::GetDBAddr", true, false) &&
      st.Fetch())
    address = st.FieldAsString(0);
  return address.Len() > 0;
}

msuint tPostgresConnection::Ping(msuint count) { return PingWith("SELECT 1", count); }

// ---- session parameters ------------------------------------------------------

msint tPostgresConnection::CleanZixParam() {
  // Only rows of backends that no longer exist: an idle session is alive.
  tString q("DELETE FROM ");
  // The pid filter in the subquery matters: a single null in a NOT IN list makes the condition
  // unknown for unmatched rows, and nothing would be deleted. Rows with session 0 or below are
  // kept.
  q << GetOwner()
    << "ZIX_PARAM WHERE param_session > 0 AND param_session NOT IN ( SELECT pid FROM "
       "pg_stat_activity WHERE pid IS NOT NULL )";
  q.Lower();
  tPostgresStmt st(this);
  // On success the return value is the number of deleted rows, on failure the last error code.
  if (!st.Execute(q.Str(), "tPostgresConnection::CleanZixParam", true, false)) return iLastError;
  return st.GetAffectedRows();
}

msboolean tPostgresConnection::GetParamList(tStringList& list) {
  // The id is written into the statement as a bare number, so anything but digits ends the method
  // before the SQL is built.
  if (!AllDigits(ApplicationId.Str())) return false;
  tString q("SELECT PARAM_NAME,PARAM_VALUE FROM ZIX_PARAM ");
  q << "WHERE PARAM_SESSION = " << ApplicationId;
  tPostgresStmt st(this);
  if (!st.Execute(q.Str(), "tPostgresConnection::GetParamList", true, false)) return false;
  while (st.Fetch()) {
    // Entries have the form NAME=value and are added to what the list already holds. A value may
    // itself contain "=", so split at the first one.
    tString e = st.FieldAsString(0);
    e << "=" << st.FieldAsString(1);
    list.AddString(e.Str());
  }
  return true;
}

// ---- administration ----------------------------------------------------------

msint tPostgresConnection::KillInDatabase(tString& id) {
  if (id.Len() == 0) return kCommandFailed;
  const char* routine = "tPostgresConnection::KillInDatabase";
  {
    // Only a backend id this server recorded: the text goes into SQL.
    std::lock_guard<std::mutex> g(BackendsLock());
    // Both tests must pass: digits alone are not enough, as the pid could belong to another
    // program's session. The lock ends with this block, so it is not held while the server is
    // called.
    if (!AllDigits(id.Str()) || !Backends().count(id.Str())) {
      tString t;
      t.sprintf(msTr("Unknown database session id [%s]."), id.Str());
      PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
      return kCommandFailed;
    }
  }
  msprintf("[INFO] ");
  msprintf(msTr("[tPostgresConnection::KillInDatabase] Dropping Database Connection %s\n"),
           id.Str());
  tString q("select pg_terminate_backend(");
  q << id << ");";
  // Zero means the statement ran; the boolean that pg_terminate_backend returns is not read.
  return Exec(q.Str(), routine) ? 0 : kCommandFailed;
}

msboolean tPostgresConnection::LogAction(const char* user, const char* action) {
  tString label(user ? user : "");
  // User "admin" and action "start" give "admin : start"; null arguments become empty text.
  // PostgreSQL cuts application_name to 63 bytes in a standard build, so a long action may be
  // shortened.
  label << " : " << (action ? action : "");
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', label.Str(), label.Len(), true));
  tPostgresStmt st(this);
  st.iBindType = Never_Bind;
  msboolean ok = st.ExecuteWithParams("select set_config('application_name',? , false)", params,
                                      "tPostgresConnection::LogAction", true, false);
  st.Close();
  return ok;
}

// Session variables are the database's own custom settings of the session
// ("velmorix.info"); name and value go bound, never into the text.
msboolean tPostgresConnection::SetSession(const char* name, tString& content) {
  tAutoArray<tBindParam> params;
  // Parameters are matched to the question marks by position, so the name must be added before the
  // content.
  params.Add(new tBindParam('C', name ? name : "", msint(strlen(name ? name : "")), true));
  params.Add(new tBindParam('C', content.Str(), content.Len(), true));
  tPostgresStmt st(this);
  st.iBindType = Never_Bind;
  msboolean ok = st.ExecuteWithParams("select set_config(?, ?, false)", params,
                                      "tPostgresConnection::SetSession", true, false);
  st.Close();
  return ok;
}

msboolean tPostgresConnection::GetSession(const char* name, tString& content) {
  tAutoArray<tBindParam> params;
  params.Add(new tBindParam('C', name ? name : "", msint(strlen(name ? name : "")), true));
  tPostgresStmt st(this);
  // The true makes current_setting return null for an unknown name instead of raising an error,
  // and coalesce makes that empty. A caller therefore cannot tell an unset variable from an empty
  // one. If the query fails, content is left as it was.
  if (!st.ExecuteWithParams("select coalesce(current_setting(?, true), '')", params,
                            "tPostgresConnection::GetSession", true, false))
    return false;
  content = "";
  if (st.Fetch()) content = st.FieldAsString(0);
  st.Close();
  return true;
}

msboolean tPostgresConnection::IsLockError(msint, const char* sqlState) {
  if (!sqlState) return false;
  // The states are PostgreSQL's deadlock_detected (40P01) and lock_not_available (55P03). The
  // native error number is ignored, and a null state is no lock error.
  return std::strcmp(sqlState, "40P01") == 0 || std::strcmp(sqlState, "55P03") == 0;
}

msboolean tPostgresConnection::GetObjectLockInfo(const char* object, tString& info) {
  tString q("select pl.pid, pl.locktype, pl.mode, pl.granted, ");
  q << " psa.wait_event_type, psa.wait_event, psa.state, psa.application_name "
    << " from pg_locks pl"
    << " left join pg_stat_activity psa on pl.pid = psa.pid"
    << " where pl.relation in (select oid from pg_class where relname = " << SqlQuote(object)
    << ")";
  // Lower-cases the object name inside the quotes too: SA1010 is looked up as sa1010, the form in
  // which PostgreSQL stores unquoted names.
  q.Lower();
  std::unique_ptr<tStatement> st(GetNewStatement());
  if (!st->Execute(q.Str(), "tPostgresConnection::GetObjectLockInfo", true, false)) return false;
  // The order must follow the selected columns after pid. A new column needs a label here and a
  // higher loop limit below.
  static const char* const kNames[] = {"locktype=", "mode=",       "granted=",
                                       "wait_event_type=", "wait_event=", "state=",
                                       "application_name="};
  while (st->Fetch()) {
    tString row;
    row.sprintf("pid=%.0f", st->FieldAsDouble(0));
    // Column 0 is the pid, so label i belongs to column i + 1. A row reads like
    // "pid=4242,locktype=relation,mode=AccessShareLock,..." and ends with a semicolon.
    for (int i = 0; i < 7; ++i) row << "," << kNames[i] << st->FieldAsString(i + 1);
    info << row << ";";
  }
  st->Close();
  return true;
}

msboolean tPostgresConnection::RecnoAcceptNull(const char* table) {
  return ColumnAcceptsNull(this, table, "R_E_C_N_O_", "current_schema()", "tPostgresConnection::RecnoAcceptNull");
}

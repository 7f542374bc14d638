// The DB2 session: settings, the character-type locale of the first
// connection, schema qualification, session parameters in ZIX_PARAM (bound
// values), the session facts and ping.
#include "lib_velmorix/drivers/db2/db2connection.h"

#include <clocale>
#include <cstring>
#include <cstdlib>
#include <mutex>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/drivers/db2/db2driver.h"
#include "lib_velmorix/odbc/odbcstatement.h"
#include "lib_velmorix/drivers/db2/db2settings.h"

using velmorix::tString;

// Only builds the object. The session is opened by a later call to Connect, and the caller owns
// the result.
tDBConnection* NewDB2Connection(const char* database, const char* env, const char* user,
                                const char* psw) {
  return new tDB2Connection(database, env, user, psw);
}

msboolean Db2PrepareCtype() {
  const char* v = std::getenv("LC_CTYPE");
  if (v && *v) return false;
  // Both calls are needed: setenv changes only what is read from the environment later, while
  // setlocale changes the category already in force. The overwrite argument matters for a variable
  // that is set but empty, which setenv would otherwise leave empty.
  setenv("LC_CTYPE", "POSIX", 1);
  std::setlocale(LC_CTYPE, "POSIX");
  return true;
}

tDB2Connection::tDB2Connection(const char* database, const char* env, const char* user,
                               const char* psw)
    : tODBCConnection(database, env, user, psw, nullptr) {
  // In a constructor the virtual call runs this class's SetOwner, so sSchema and owner are filled
  // before a statement can use them.
  SetOwner(user ? user : "");
  // The client library picks its code page from LC_CTYPE. The variable and
  // the locale are process-wide: set once, by the first connection, and only
  // where nobody chose a value.
  static std::once_flag ctypeOnce;
  // Connections built at the same time on other threads wait here until the first has finished, so
  // none goes on with the locale half set. The warning follows the first connection's setting
  // alone.
  std::call_once(ctypeOnce, [this] {
    if (Db2PrepareCtype() && ReadIni(kDb2Warnings))
      msprintf("%s", msTr("\n**** Warning - Setting LC_CTYPE variable to POSIX.\n"));
  });
  bViewEnabled = ReadIni(kViewEnabled);
  sStringType = ReadIni(kStringType, DefaultStringType());
  tString comp = ReadIni(kCompression);
  // Text that is no number gives 0, and GetCreateTableTail acts on the value 1 alone. Without the
  // setting the field keeps its initial 0.
  if (comp.Len() > 0) compression = msint16(std::atoi(comp.Str()));
  fDBUnified = ReadIni(kDBUnified) ? eDBUnifiedEnabled : eDBUnifiedDisabled;
  // GetFieldType puts this text straight into column types, so blanks and lower case from the
  // settings are removed here.
  sStringType.Trim();
  sStringType.Upper();
}

// The session is closed here because, once the base destructor runs, a virtual Disconnect no
// longer reaches this class and EndSession would be skipped.
tDB2Connection::~tDB2Connection() {
  if (Connected()) Disconnect();
}

tStatement* tDB2Connection::GetNewStatement() { return new tODBCStatement(this); }

const char* tDB2Connection::DefaultStringType() {
  return bUnicodeCharFields ? "VARGRAPHIC" : "VARCHAR";
}

void tDB2Connection::Disconnect() {
  // The session must end before the base closes the connection it runs on.
  EndSession();
  tODBCConnection::Disconnect();
}

// The name "app1" gives sSchema "APP1" for bound catalogue values and owner "APP1." for prefixing
// table names. Both must change together.
void tDB2Connection::SetOwner(const char* name) {
  sSchema = name ? name : "";
  sSchema.Upper();
  owner = sSchema;
  owner << ".";
}

// ---- session parameters ------------------------------------------------------

msboolean tDB2Connection::CreateZIXParam() {
  // No key is declared, so SetParam looks for the name and session pair before it inserts. The
  // table space clause has to precede the index space clause.
  tString q("create table ZIX_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION VarChar(50) "
            "not null, PARAM_VALUE VarChar(50) not null)");
  GetTableSpace(q);
  GetIndexSpace(q);
  return Exec(q.Str(), "tDB2Connection::CreateZIXParam");
}

// Updates the row of this name and session, or inserts it when the select finds none. Without an
// application id there is no session to file the value under, so nothing is sent.
msboolean tDB2Connection::SetParam(tString& name, tString& value) {
  const char* routine = "tDB2Connection::SetParam";
  if (ApplicationId.Len() == 0) return false;
  // The result tells whether the statement ran; whether a row was found goes to row, so an absent
  // parameter is not mistaken for a failure.
  auto run = [&](const char* q, std::initializer_list<const tString*> values, bool fetch,
                 bool& row) {
    tAutoArray<tBindParam> p;
    for (const tString* v : values) p.Add(new tBindParam('C', v->Str(), v->Len()));
    tODBCStatement st(this);
    st.iBindType = Never_Bind;
    if (!st.ExecuteWithParams(q, p, routine, true, false)) return false;
    if (fetch) row = st.Fetch();
    st.Close();
    return true;
  };
  bool exists = false;
  if (!run("SELECT 1 FROM ZIX_PARAM  WHERE PARAM_NAME = ? AND PARAM_SESSION = ?",
           {&name, &ApplicationId}, true, exists))
    return false;
  bool unused = false;
  if (exists)
    return run("UPDATE ZIX_PARAM SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND PARAM_SESSION = ?",
               {&value, &name, &ApplicationId}, false, unused);
  return run("INSERT INTO ZIX_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES( ? , ? , ? )",
             {&name, &value, &ApplicationId}, false, unused);
}

// ---- session facts -----------------------------------------------------------

namespace {
const char* const kHostQuery =
    "select HOST_NAME from table(SYSPROC.ENV_GET_SYSTEM_RESOURCES()) FOR READ ONLY";
}

tString tDB2Connection::GetConnStrInfo() {
  tString host;
  // A failed query or a blank host keeps the server name already known. It is stored before the
  // base class composes its text.
  if (QueryRow(kHostQuery, {}, "tDB2Connection::GetConnStrInfo", &host)) {
    host.Trim();
    if (host.Len() > 0) sODBCSrvName = host;
  }
  // The base text names the login user, never the password.
  tString s = tODBCConnection::GetConnStrInfo();
  s << "PORT=0\n";
  return s;
}

msboolean tDB2Connection::GetDBAddr(tString& address) {
  tString host;
  if (QueryRow(kHostQuery, {}, "tDB2Connection::GetDBAddr", &host)) {
    host.Trim();
    address = host;
  }
  return address.Len() > 0;
}

namespace {
// The trivial query of both pings.
const char* const kPingQuery = "SELECT 1 FROM SYSIBM.SYSDUMMY1";
}  // namespace

msint tDB2Connection::Ping() { return PingOnce(kPingQuery); }

msuint tDB2Connection::Ping(msuint count) {
  return PingWith(kPingQuery, count);
}

// The SQL Server session: connect (version gate, multiple active result
// sets, session id, collation, isolation, lock time-out), close, session
// parameters in ZIX_PARAM, the session facts and the check-up report.
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"

#include <strings.h>

#include <cctype>
#include <clocale>
#include <cstring>

#include "lib_base/critsec.h"
#include "lib_base/console.h"
#include "lib_base/stringlist.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/mssql/mssqldriver.h"
#include "lib_velmorix/odbc/odbcstatement.h"
#include "lib_velmorix/drivers/mssql/mssqlsettings.h"

using velmorix::tString;

namespace {
// Drives one SQL Server session from construction to disconnect and supplies the pieces of SQL
// that depend on this server. The constructors read the settings, Init puts the driver attributes
// on the handle, AfterOdbcConnect settles version and isolation, and AfterSessionId reads the
// collation and confirms or withdraws bMarsInUse. Session parameters are ZIX_PARAM rows keyed by
// @@SPID, so they must be deleted while the session is still open. Single-value lookups such as
// the collation and the server address go through One.
constexpr SQLINTEGER kAttrMars = 1224;
constexpr SQLINTEGER kAttrAutoTranslate = 1220;

// Null and empty text count as not numeric, so a caller needs no test of its own. "57" passes,
// while "-57", "5 7" and "57;" fail at the first character that is no digit.
bool AllDigits(const char* s) {
  if (!s || !*s) return false;
  // isdigit is undefined for negative values other than EOF, so a char above 127 has to pass
  // through unsigned char first.
  for (; *s; ++s)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

// The vendor drivers that offer multiple active result sets, by the start
// of the file name they report.
bool DriverHasMars(const char* name) {
  // Only the start is compared, without regard to case, so the name with LIB in front needs its
  // own entry: "libmsodbcsql-x.so" matches over the 12 characters of LIBMSODBCSQL.
  for (const char* p : {"SQLNCLI", "LIBMSODBCSQL", "MSODBCSQL"})
    if (strncasecmp(name, p, std::strlen(p)) == 0) return true;
  return false;
}
}  // namespace

tDBConnection* NewMSSQLConnection(const char* database, const char* env, const char* user,
                                  const char* psw) {
  return new tMSSQLConnection(database, env, user, psw);
}

tMSSQLConnection::tMSSQLConnection(const char* database, const char* env, const char* user,
                                   const char* psw)
    : tODBCConnection(database, env, user, psw, nullptr) {
  // Trimmed and upper-cased because GetFieldType pastes this word into column definitions as the
  // type name.
  sStringType = ReadIni(kStringType, DefaultStringType());
  sStringType.Trim();
  sStringType.Upper();
  bViewEnabled = ReadDB(kMsViewEnabled, nullptr, env);
  bOptRecompile = ReadDB(kMsOptionRecompile, nullptr, env);
  iMaxPoolCnt = msint(atoi(ReadDB(kMsMaxPoolCount, nullptr, env).Str()));
  tString comp = ReadDB(kMsCompression, nullptr, env);
  // An empty setting leaves compression at 0, which adds no clause to new tables and indexes; 1
  // selects ROW and 2 selects PAGE.
  if (comp.Len() > 0) compression = msint16(atoi(comp.Str()));
  fDBUnified = ReadIni(kDBUnified) ? eDBUnifiedEnabled : eDBUnifiedDisabled;
  bSchema_as_User = ReadIni(kMsSchemaAsUser);
  // sOwner keeps a trailing dot so that it can stand directly before an object name; sSchema holds
  // the same name without it.
  if (bSchema_as_User) {
    sSchema = user;
    sOwner = sSchema;
    sOwner << ".";
  } else {
    sSchema = "dbo";
    sOwner = "dbo.";
  }
  // The connection that creates the pool also deletes it, and bPoolOwner tells the destructor so.
  aPoolConnectionList = new tConnectionPool;
  bPoolOwner = true;
}

tMSSQLConnection::tMSSQLConnection(tMSSQLConnection* origin, tConnectionPool* pool)
    : tODBCConnection("MSSQL", origin->sDbEnvironment.Str(), origin->sDbUserName.Str(),
                      origin->sDbUserPsw.Str(), origin) {
  compression = origin->compression;
  bViewEnabled = origin->bViewEnabled;
  bPooledConn = true;
  // Shared, not owned: bPoolOwner stays false in a copy, so destroying the copy leaves the list
  // alone. The pointer is good only as long as the owning connection lives.
  aPoolConnectionList = pool;
  sStringType = ReadIni(kStringType, DefaultStringType());
  sStringType.Trim();
  sStringType.Upper();
  iMaxPoolCnt = msint(atoi(ReadIni(kMsMaxPoolCount).Str()));
  sOwner = origin->sOwner;
  sSchema = origin->sSchema;
  fDBUnified = eDBUnifiedNotSupported;
}

// Disconnect has to be called here: once this body ends, a virtual call no longer reaches this
// class, and the session's ZIX_PARAM rows would not be deleted.
tMSSQLConnection::~tMSSQLConnection() {
  if (bPoolOwner) {
    delete aPoolConnectionList;
    aPoolConnectionList = nullptr;
  }
  if (Connected()) Disconnect();
}

tStatement* tMSSQLConnection::GetNewStatement() { return new tODBCStatement(this); }

const char* tMSSQLConnection::DefaultStringType() {
  return bUnicodeCharFields ? "NVARCHAR" : "VARCHAR";
}

// A failed Execute skips the Fetch, and value is written only when a row arrived, so the caller's
// text survives a failure. The statement is closed on either path.
msboolean tMSSQLConnection::One(const char* query, const char* routine, tString& value) {
  tODBCStatement st(this);
  st.setInternalQuery(true);
  bool ok = st.Execute(query, routine, true, false) && st.Fetch();
  if (ok) value = st.FieldAsString(0);
  st.Close();
  return ok;
}

void tMSSQLConnection::ConnectError(const char* fmt) {
  tString t;
  t.sprintf(msTr(fmt), sDbEnvironment.Str());
  DbLogError(eDbLogError, t.Str());
}

// The number 1 travels in the pointer argument itself, which SQL_IS_UINTEGER announces to the
// driver. Any result but SQL_SUCCESS is kept in rc and pushed as an error; bMarsInUse is not
// touched here.
void tMSSQLConnection::SetMars() {
  SQLRETURN r = _SQLSetConnectAttr(hDbc, kAttrMars, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER);
  if (r != SQL_SUCCESS) {
    rc = r;
    PushError(nullptr, "tMSSQLConnection::SetMars", nullptr, r, true, nullptr);
  }
}

// Works like SetMars, with the flag widened to SQLULEN so that the integer has a suitable width
// before it is cast to a pointer.
void tMSSQLConnection::SetAutoTranslate(msboolean status) {
  SQLRETURN r = _SQLSetConnectAttr(hDbc, kAttrAutoTranslate,
                                   reinterpret_cast<SQLPOINTER>(SQLULEN(status ? 1 : 0)),
                                   SQL_IS_UINTEGER);
  if (r != SQL_SUCCESS) {
    rc = r;
    PushError(nullptr, "tMSSQLConnection::SetAutoTranslate", nullptr, r, true, nullptr);
  }
}

// bMarsInUse is only a request at this point; AfterSessionId clears it when the server version or
// the driver cannot deliver. If the base step fails, no attribute is set.
msboolean tMSSQLConnection::Init() {
  if (!tODBCConnection::Init()) return false;
  // Both vendor attributes only count when set before the ODBC connect.
  bMarsInUse = true;
  SetMars();
  bAutoTranslate = ReadIni(kMsAutoTranslate);
  SetAutoTranslate(bAutoTranslate);
  return true;
}

msboolean tMSSQLConnection::Connect() { return ConnectSession(); }

// Only a version below 7.0 refuses the session here; a failed snapshot check lowers the isolation
// and lets the connect go on.
msboolean tMSSQLConnection::AfterOdbcConnect(const char*) {
  if (DbVersion() < 7.0) {
    tString t;
    t.sprintf(msTr("[ERROR] MSSQL/%s - VERSION %i NOT SUPPORTED.\n"), sDbEnvironment.Str(),
              int(DbVersion()));
    DbLogError(eDbLogError, t.Str());
    return false;
  }
  clob_type = ReadIni(kMsClobType);
  clob_type.Upper();
  bReadSnapshot = ReadIni(kMsReadSnapshot);
  // The setting overrides the isolation chosen earlier, which also makes the snapshot check below
  // run.
  if (bReadSnapshot) aConnIsolation = aIsolationReadCommitted;
  // Read committed is kept only with row versioning, where readers do not wait for writers' locks.
  // When the check fails the session goes on with read uncommitted, so its queries may see rows
  // that are later rolled back.
  if (aConnIsolation == aIsolationReadCommitted) {
    if (CheckReadCommittedSnapshot()) {
      sConnIsolation << " SNAPSHOT";
    } else {
      DbLogError(eDbLogInfo,
                 msTr("[INFO][MSSQL] VELMORIX Failed to set READ COMMITTED SNAPSHOT Isolation to "
                      "MSSQL\nMSSQL Read Committed isolation requires SQL command ALTER DATABASE "
                      "_DBNAME_ SET READ_COMMITTED_SNAPSHOT ON\n"));
      aConnIsolation = aIsolationReadUncommitted;
    }
  }
  sMemoType = ReadIni(kMsMemoAsBlob)
                  ? "VARBINARY(MAX)"
                  : "IMAGE";
  return true;
}

// A missing collation refuses the session, because GetCreateField needs it for temporary tables.
// Missing MARS support only clears the flag and logs the reason.
msboolean tMSSQLConnection::AfterSessionId(const char* routine) {
  if (!One("select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO",
           routine, sCurrentCollation)) {
    ConnectError("[ERROR] MSSQL - %s - Unable to get Current DB Collation value.\n");
    return false;
  }
  sCurrentCollation.LTrim();
  if (bMarsInUse) {
    tString t;
    // The version is tested first: an 8.0 server gets the version warning whatever the driver is,
    // and from 9.0 on the driver's file name decides.
    if (DbVersion() < 9.0) {
      t.sprintf(msTr("[MSSQL] MARS not available for MSSQL Version %f\n"), DbVersion());
      DbLogError(eDbLogWarning, t.Str());
      bMarsInUse = false;
    } else if (!DriverHasMars(sOdbcDLLName)) {
      t.sprintf(msTr("[ERROR][MSSQL] MARS not available with ODBC Driver %s\n"), sOdbcDLLName);
      DbLogError(eDbLogError, t.Str());
      bMarsInUse = false;
    }
  }
  return true;
}

void tMSSQLConnection::Disconnect() {
  // This must come before the base Disconnect, since @@SPID names the session only while it is
  // open. The server reuses session numbers, so rows left behind could be taken for a later
  // session's. Read-only connections skip the delete.
  if (Connected() && bAcceptIsam && !bReadOnlyConn)
    Exec("DELETE FROM ZIX_PARAM WHERE PARAM_SESSION = @@SPID",
         "tMSSQLConnection::~tMSSQLConnection", false);
  tODBCConnection::Disconnect();
}

// ---- session parameters ------------------------------------------------------

msboolean tMSSQLConnection::CreateZIXParam() {
  // No key is declared, so keeping one row per name and session rests on SetParam looking before
  // it writes.
  return Exec("create table ZIX_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION int not "
              "null, PARAM_VALUE VarChar(50) not null)",
              "tMSSQLConnection::CreateZIXParam");
}

// False covers a missing table, a missing column and a failed query as well as a PARAM_SESSION of
// another type, such as smallint.
msboolean tMSSQLConnection::CheckZIXParam() {
  tString type;
  if (!One("SELECT systypes.name FROM syscolumns "
           "INNER JOIN sysobjects ON (syscolumns.id = sysobjects.id) "
           "INNER JOIN systypes ON (syscolumns.xtype = systypes.xtype) "
           "WHERE syscolumns.name='PARAM_SESSION' and sysobjects.name='ZIX_PARAM'",
           "tMSSQLConnection::CheckZIXParam", type))
    return false;
  type.Upper();
  return type == "INT";
}

// Removes the rows of sessions the server no longer lists; session numbers of 0 and below are
// kept. The result is the count of deleted rows, or iLastError when the statement failed.
msint tMSSQLConnection::CleanZixParam() {
  tString q("DELETE FROM ");
  q << GetOwner()
    << "ZIX_PARAM WHERE PARAM_SESSION > 0 AND PARAM_SESSION NOT IN ( SELECT session_id FROM "
       "sys.dm_exec_sessions )";
  tODBCStatement st(this);
  if (!st.Execute(q.Str(), "tMSSQLConnection::CleanZixParam", true, false)) return iLastError;
  return st.GetAffectedRows();
}

msboolean tMSSQLConnection::SetParam(tString& name, tString& value) {
  const char* routine = "tMSSQLConnection::SetParam";
  bool exists;
  {
    // The inner block ends the lookup statement and its parameters before the write begins, so no
    // result of the lookup is still open on this connection.
    tAutoArray<tBindParam> p;
    p.Add(new tBindParam('C', name.Str(), name.Len()));
    tODBCStatement st(this);
    st.iBindType = Never_Bind;
    if (!st.ExecuteWithParams("SELECT 1 FROM ZIX_PARAM  WHERE PARAM_NAME = ? AND PARAM_SESSION = "
                              "@@SPID",
                              p, routine, true, false))
      return false;
    exists = st.Fetch();
    st.Close();
  }
  tAutoArray<tBindParam> p;
  tODBCStatement st(this);
  st.iBindType = Never_Bind;
  if (exists) {
    // Parameters fill the markers by position: the UPDATE takes the value first and then the name,
    // the INSERT below takes the name first. Changing a statement text means changing this order
    // with it.
    p.Add(new tBindParam('C', value.Str(), value.Len()));
    p.Add(new tBindParam('C', name.Str(), name.Len()));
    return st.ExecuteWithParams("UPDATE ZIX_PARAM  SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND "
                                "PARAM_SESSION = @@SPID",
                                p, routine, true, false);
  }
  p.Add(new tBindParam('C', name.Str(), name.Len()));
  p.Add(new tBindParam('C', value.Str(), value.Len()));
  return st.ExecuteWithParams("INSERT INTO ZIX_PARAM( PARAM_NAME, PARAM_VALUE, PARAM_SESSION )  "
                              "VALUES( ? , ? , @@SPID )",
                              p, routine, true, false);
}

// Adds one NAME=value entry per row behind what the list already holds, with trailing blanks
// removed from both parts. A session without parameters gives true and adds nothing; a failed
// query gives false.
msboolean tMSSQLConnection::GetParamList(tStringList& list) {
  tODBCStatement st(this);
  if (!st.Execute("SELECT PARAM_NAME,PARAM_VALUE FROM ZIX_PARAM WHERE PARAM_SESSION = @@SPID",
                  "tMSSQLConnection::GetParamList", true, false))
    return false;
  while (st.Fetch()) {
    tString e = st.FieldAsString(0);
    e.RTrim();
    tString v = st.FieldAsString(1);
    v.RTrim();
    e << "=" << v;
    list.AddString(e.Str());
  }
  st.Close();
  return true;
}

// ---- session context -----------------------------------------------------------

msboolean tMSSQLConnection::SetSession(const char* name, tString& value) {
  // The caller's value stays as it is: only the statement text is escaped.
  tString q("EXECUTE sp_set_session_context ");
  // With name app and value it's, the arguments read 'app', 'it''s'.
  q << " " << SqlQuote(name) << ", " << SqlQuote(value.Str());
  return Exec(q.Str(), "tMSSQLConnection::SetSession");
}

// SESSION_CONTEXT answers NULL in a row for a key that was not set, so true means the query was
// answered, not that the key exists.
msboolean tMSSQLConnection::GetSession(const char* name, tString& value) {
  tString q("SELECT SESSION_CONTEXT(N");
  q << SqlQuote(name) << ")";
  tODBCStatement st(this);
  st.iBindType = Allways_Bind;
  if (!st.Execute(q.Str(), "tMSSQLConnection::GetSession", true, false) || !st.Fetch())
    return false;
  value = st.FieldAsString(0);
  st.Close();
  return true;
}

// ---- session facts -----------------------------------------------------------

tString tMSSQLConnection::GetConnStrInfo() {
  tString instance;
  int slash = sODBCSrvName.Pos('\\');
  // HOST\SQL1 has its backslash at 4, so the instance is the 9 - 4 - 1 = 4 characters SQL1 and the
  // server is HOST. The member itself is shortened, so whatever reads sODBCSrvName afterwards sees
  // HOST.
  if (slash > 0) {
    instance = sODBCSrvName.Copy(slash + 1, sODBCSrvName.Len() - slash - 1);
    sODBCSrvName = sODBCSrvName.Copy(0, slash);
  }
  // The base text carries the login name only, never the password.
  tString s = tODBCConnection::GetConnStrInfo();
  tODBCStatement st(this);
  // When the query fails or finds no row, only the PORT line is left out; the rest of the text is
  // still returned.
  if (st.Execute("Select Local_TCP_Port from sys.dm_exec_connections Where Session_id = @@SPID",
                 "tMSSQLConnection::GetConnStrInfo", true, false) &&
      st.Fetch()) {
    tString port;
    port.sprintf("%.0f", st.FieldAsDouble(0));
    if (port.Len() > 0) s << "PORT=" << port << "\n";
  }
  st.Close();
  if (instance.Len() > 0) s << "INSTANCE=" << instance << "\n";
  return s;
}

msboolean tMSSQLConnection::GetDBAddr(tString& address) {
  tString v;
  if (One("Select local_net_address from sys.dm_exec_connections Where Session_id = @@SPID",
          "tMSSQLConnection::GetDBAddr", v))
    address = v;
  return address.Len() > 0;
}

msint tMSSQLConnection::KillInDatabase(tString& id) {
  // Only a session number reaches the command text.
  if (!AllDigits(id.Str())) return kCommandFailed;
  msprintf(msTr("[INFO] [tMSSQLConnection::KillInDatabase] Dropping Database Connection %s\n"),
           id.Str());
  // KILL takes no bound parameter, so the number has to be part of the text, which is why the
  // digit test comes first. The result is 0 for success and kCommandFailed for a refused id or a
  // failed command.
  tString q("kill ");
  q << id;
  return Exec(q.Str(), "tMSSQLConnection::KillInDatabase") ? 0 : kCommandFailed;
}

msuint tMSSQLConnection::Ping(msuint count) { return PingWith("SELECT 1", count); }

// ---- dialect answers ---------------------------------------------------------

msboolean tMSSQLConnection::IsRecnoViolation(msint nativeError, const char*) {
  // Judged by the native error number alone, so message wording and language play no part. The
  // next two methods work the same way, and no number stands in more than one of the three lists.
  return nativeError == 2601 || nativeError == 2627;
}

msboolean tMSSQLConnection::IsLockError(msint nativeError, const char*) {
  return nativeError == 1205 || nativeError == 1222;
}

msboolean tMSSQLConnection::IsConstraintViolation(msint nativeError) {
  return nativeError == 50000 || nativeError == 547;
}

tString tMSSQLConnection::BeforeInsertRecord(const char* query, msboolean) {
  // NOCOUNT suppresses the insert's row count, which would otherwise come before the identity row
  // GetInsertedRecno fetches. SCOPE_IDENTITY ignores numbers that a trigger's own inserts
  // generate.
  tString q("SET NOCOUNT ON;");
  q << query << "; SELECT SCOPE_IDENTITY()";
  return q;
}

msint64 tMSSQLConnection::GetInsertedRecno(tStatement* stmt, tTableDefinition* def) {
  // Starting at -1 sends a null statement, a missing row and a missing column into the same error
  // branch. A number below 1 is still returned after the error is pushed, so the caller has to
  // test it.
  msint64 recno = -1;
  // A statement that answered no column gives no number (and no assertion).
  if (stmt && stmt->Fetch() && stmt->FieldCount() > 0) recno = msint64(stmt->FieldAsDouble(0));
  if (stmt) stmt->Close();
  if (recno < 1) {
    tString t;
    t.sprintf(msTr("Failed to retrieve last inserted record number -- Unexpected value %s on "
                   "table %s\n"),
              tString().sprintf("%lld", (long long)recno).Str(), def ? def->TableName() : "");
    PushZixError(kCommandFailed, "tMSSQLConnection::GetInsertedRecno", t.Str(), nullptr, true);
  }
  return recno;
}

msboolean tMSSQLConnection::GetTempSGDBTableName(tString& name) {
  // The name becomes part of statement texts: only an identifier passes.
  if (!IsSqlIdentifier(name.Str())) return false;
  // ORD with ApplicationId 12 becomes ##TMPORD_12. A table with two # signs is visible to every
  // session, so the suffix keeps applications apart.
  name.Upper();
  name.Insert(0, "##TMP");
  name << "_" << ApplicationId;
  return true;
}

void tMSSQLConnection::ConvertDTOC(tString& query, const char* column) {
  // A NULL date comes out as eight blanks, so comparisons meet a blank text instead of NULL.
  query << "ISNULL( convert( varchar(8) , " << column << " , 112 ) , '        ' )";
}

void tMSSQLConnection::ConvertCTOD(tString& query, const char* value) {
  // A value that starts with a blank counts as no date, as do null, empty text and the word NULL.
  // Other text enters the statement without added quotes, so it has to be a complete SQL
  // expression.
  if (!value || !*value || *value == ' ' || std::strcmp(value, "NULL") == 0)
    query << "NULL";
  else
    query << "convert( datetime , " << value << " , 112 ) ";
}

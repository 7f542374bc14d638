// The MySQL session: connect and prepare, close, privilege and collation
// checks, the check-up report, session parameters in ZIX_PARAM and the
// session facts.
#include "lib_velmorix/drivers/mysql/mysqlconnection.h"

#include <cctype>
#include <cstring>
#include <iterator>

#include "lib_base/console.h"
#include "lib_base/critsec.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/drivers/mysql/mysqldriver.h"
#include "lib_velmorix/drivers/mysql/mysqlstatement.h"
#include "lib_velmorix/drivers/mysql/mysqlsettings.h"

using velmorix::tString;

namespace {
// The privileges the driver's work needs, in the order they are tested.
const char* const kPrivileges[] = {"Alter_priv",   "Alter_routine_priv", "Create_priv",
                                   "Create_routine_priv", "Create_view_priv", "Delete_priv",
                                   "Drop_priv",    "Index_priv",         "Insert_priv",
                                   "Select_priv",  "Trigger_priv",       "Update_priv",
                                   "Create_tmp_table_priv", "Execute_priv"};
}  // namespace

tString MySqlQuote(const char* text) { return SqlQuote(text, true); }

tDBConnection* NewMySQLConnection(const char* database, const char* env, const char* user,
                                  const char* psw) {
  return new tMySQLConnection(database, env, user, psw);
}

void RegisterMySQLDriver() { RegisterDBConnectionMaker("MYSQL", NewMySQLConnection); }

tMySQLConnection::tMySQLConnection(const char* database, const char* env, const char* user,
                                   const char* psw)
    : tODBCConnection(database, env, user, psw, nullptr) {
  // The virtual DefaultStringType resolves to this class's version while the constructor runs.
  // Trim and Lower then normalise whatever was read, so the default VARCHAR is kept as varchar.
  sStringType = ReadIni(kStringType, DefaultStringType());
  fDBUnified = ReadIni(kDBUnified) ? eDBUnifiedEnabled : eDBUnifiedDisabled;
  sStringType.Trim();
  sStringType.Lower();
}

tMySQLConnection::~tMySQLConnection() {
  // Closing belongs here and not in the base destructor, where the virtual Disconnect would no
  // longer reach this class's version and EndSession would be skipped.
  if (Connected()) Disconnect();
}

tStatement* tMySQLConnection::GetNewStatement() { return new tMySQLStmt(this); }

const char* tMySQLConnection::DefaultStringType() {
  return bUnicodeCharFields ? "NVARCHAR" : "VARCHAR";
}

// Runs the query on a statement of its own, so no other cursor is disturbed. A failed query and a
// query without rows both give an empty string; callers cannot tell them apart.
tString tMySQLConnection::One(const char* query, const char* routine, msboolean log) {
  tMySQLStmt st(this);
  st.setInternalQuery(true);
  tString v;
  if (st.Execute(query, routine, log, false) && st.Fetch()) v = st.FieldAsString(0);
  st.Close();
  return v;
}

msboolean tMySQLConnection::Connect() { return ConnectSession(); }

msboolean tMySQLConnection::AfterOdbcConnect(const char* routine) {
  {
    // The probe runs with logging off, and any failure just leaves has_mscharindex false. An
    // account that may not read mysql.func therefore still connects, and GetSQLContains falls back
    // to LOCATE.
    tMySQLStmt st(this);
    has_mscharindex = st.Execute("select name from mysql.func where name ='mscharindex' and "
                                 "type = 'function'",
                                 routine, false, false) &&
                      st.Fetch();
  }
  bMemoAsBlob = ReadIni(kMyMemoAsBlob);
  return true;
}

// EndSession goes first, while the link is still up; the base class closes the link afterwards.
void tMySQLConnection::Disconnect() {
  EndSession();
  tODBCConnection::Disconnect();
}

// Accepts the account in one of two ways: all listed privileges held globally in mysql.user, or
// held on the current database in mysql.db together with a table grant on mysql.proc. The second
// query runs only when the first fails or finds no row.
msboolean tMySQLConnection::CheckGrants() {
  const char* routine = "tMySQLConnection::CheckGrants";
  tString q("select user from mysql.user ");
  // current_user has the form user@host, so for app@localhost count 1 yields app and count -1
  // yields localhost. Both parts must match, because MySQL keeps separate rows for the same user
  // on different hosts.
  q << "where user = substring_index(current_user,'@', 1) "
    << "and host = substring_index(current_user,'@', -1) ";
  for (size_t i = 0; i < std::size(kPrivileges); ++i)
    q << "and " << kPrivileges[i] << " = 'Y'" << (i + 1 < std::size(kPrivileges) ? " " : "");
  tMySQLStmt st(this);
  st.setInternalQuery(true);
  bool ok = st.Execute(q.Str(), routine, true, false) && st.Fetch();
  // The same statement object runs the second query, so the first cursor is closed before that.
  st.Close();
  if (ok) return true;
  q = "select db.user from mysql.db db, mysql.tables_priv tp ";
  q << "where db.user = substring_index(current_user,'@', 1) "
    << "and db.host = substring_index(current_user,'@', -1) "
    << "and db.db = database() ";
  for (const char* p : kPrivileges) q << "and db." << p << " = 'Y' ";
  // The join yields a row only if the same user and host also appear in tables_priv for
  // mysql.proc, the table describing stored routines.
  q << "and db.user = tp.user "
    << "and db.host = tp.host "
    << "and tp.db = 'mysql' "
    << "and tp.table_name = 'proc'";
  ok = st.Execute(q.Str(), routine, true, false) && st.Fetch();
  st.Close();
  return ok;
}

// Stores the name in upper case, the form CheckDBCollation compares: latin1_bin becomes
// LATIN1_BIN. When the query fails, sCollation is emptied and the result is false.
msboolean tMySQLConnection::GetDBCollation() {
  sCollation = One("select @@collation_database", "tMySQLConnection::GetDBCollation");
  sCollation.Upper();
  return sCollation.Len() > 0;
}

// Asks the server nothing and looks only at sCollation, so GetDBCollation has to run first. Before
// that the empty text compares as false.
msboolean tMySQLConnection::CheckDBCollation() { return sCollation == "LATIN1_BIN"; }

// Appends to the report and does not stop at a failed query: the value is shown as UNKNOWN or its
// lines are left out. The result comes from the base class check-up alone.
msboolean tMySQLConnection::InitialCheckUp(tString& report) {
  const char* routine = "tMySQLConnection::InitialCheckUp";
  AppendCheckUpBanner(report, "MYSQL", sDbEnvironment.Str());
  report << "\n";
  report << msTr("Memo Type.....: ") << (bMemoAsBlob ? "longblob" : "text") << "\n";
  // The condition is evaluated before sCollation is read, so the text printed is the one just
  // fetched. The call also leaves sCollation filled for CheckDBCollation.
  report << msTr("DB Collation..: ") << (GetDBCollation() ? sCollation.Str() : "UNKNOWN") << "\n";
  {
    tMySQLStmt st(this);
    st.setInternalQuery(true);
    report << msTr("Glb Isolation.: ");
    if (st.Execute("SELECT @@GLOBAL.tx_isolation GLBISOLATION", routine, true, false) &&
        st.Fetch())
      report << st.FieldAsString(0);
    else
      report << "UNKNOWN";
    report << "\n\n";
    st.Close();
    if (st.Execute("SHOW VARIABLES  WHERE ( Variable_name LIKE 'version%' OR Variable_name IN "
                   "('max_allowed_packet','tx_isolation','max_connections',   "
                   "'innodb_page_size','open_files_limit') )",
                   routine, true, false)) {
      while (st.Fetch()) {
        // Names are padded with dots to 30 characters to line up the values: version has 7 and
        // gets 23 dots. A name of 30 or more stays as it is.
        tString name = st.FieldAsString(0);
        while (name.Len() < 30) name << '.';
        report << name << ": " << st.FieldAsString(1) << "\n";
      }
    }
    st.Close();
  }
  tString lock;
  lock.sprintf("%d", int(GetLockTimeOut()));
  report << msTr("Lock timeout..: ") << lock << "\n";
  report << "-----------------------------------------------------------\n\n";
  return tODBCConnection::InitialCheckUp(report);
}

// ---- session parameters ------------------------------------------------------

// ---- session facts -----------------------------------------------------------

msuint tMySQLConnection::Ping(msuint count) { return PingWith("SELECT 1", count); }

// SHOW VARIABLES returns the name in column 0 and the value in column 1, hence the index 1 below.
// If the query fails, the base text is returned without a PORT line.
tString tMySQLConnection::GetConnStrInfo() {
  tString s = tODBCConnection::GetConnStrInfo();
  tMySQLStmt st(this);
  if (st.Execute("SHOW VARIABLES where Variable_name in ( 'port' )",
                 "tMySQLConnection::GetConnStrInfo", true, false) &&
      st.Fetch())
    s << "PORT=" << st.FieldAsString(1) << "\n";
  return s;
}

// The address is overwritten only when the server returns a row; otherwise it keeps what the
// caller passed in.
msboolean tMySQLConnection::GetDBAddr(tString& address) {
  tMySQLStmt st(this);
  if (st.Execute("SHOW VARIABLES where Variable_name = 'hostname'", "tMySQLConnection::GetDBAddr",
                 true, false) &&
      st.Fetch())
    address = st.FieldAsString(1);
  return address.Len() > 0;
}

// SPExec puts this name before the procedure's, and drops the prefix when it is empty.
tString tMySQLConnection::GetSchema() {
  return One("SELECT SCHEMA()", "tMySQLConnection::GetSchema");
}

msboolean tMySQLConnection::RecnoAcceptNull(const char* table) {
  // The schema argument is an SQL expression, not a name, so the server resolves the current
  // database itself.
  return ColumnAcceptsNull(this, table, "R_E_C_N_O_", "database()", "tMySQLConnection::RecnoAcceptNull");
}

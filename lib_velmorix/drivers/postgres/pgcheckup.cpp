// The initial check-up of a PostgreSQL environment: the server and client
// settings report, the data source's settings, the check-up of the ODBC and
// connection layers, the functions and extensions the driver's SQL uses, and
// a round trip of a full-length character value through a scratch table.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/pgconnection.h"
#include "lib_velmorix/drivers/postgres/pgstatement.h"
#include "lib_velmorix/odbc/odbclib.h"

using velmorix::tString;

namespace {
// Builds the text report of an environment check and returns whether the database can be used.
// InitialCheckUp drives the run: it appends settings and server facts to the caller's report, lets
// the base class check the ODBC and connection layers, then creates, fills, reads and drops a
// scratch table. Facts that cannot be read only change the report, while a failed base check or
// table step makes the result false. It relies on a session already prepared by Connect, because
// the server encoding it prints was stored then. CheckGrants and CheckDBCollation are separate
// yes/no tests that InitialCheckUp does not call itself.
const char* kRoutine = "tPostgresConnection::InitialCheckUp";
}

void tPostgresConnection::ConfigCheckUP(tString& report) {
  // The ODBC installer function is held in a pointer; when it is null the two settings are left
  // out of the report and the check-up goes on.
  if (!_SQLGetPrivateProfileString) return;
  auto read = [&](const char* key) {
    char buf[512] = {};
    // The section read is the one named after the environment. A missing key yields the default "
    // ", which matches none of the digits tested below, so it is reported as Disabled or Don't
    // Know.
    _SQLGetPrivateProfileString(sDbEnvironment.Str(), key, " ", buf, sizeof buf, "odbc.ini");
    buf[sizeof buf - 1] = '\0';
    return std::string(buf);
  };
  std::string prep = read("UseServerSidePrepare");
  report << msTr("UseServerSidePrepare.: ")
         << (prep[0] == '1' ? msTr("Enabled") : msTr("Disabled")) << msTr(" ( Must be Enabled ) ")
         << "\n";
  std::string sizes = read("UnknownSizes");
  // Only the first character decides: "2" gives Longest, "0" gives Maximum, and "1" or a missing
  // key gives Don't Know.
  report << msTr("UnknownSizes.........: ")
         << (sizes[0] == '2'   ? msTr("Longest")
             : sizes[0] == '0' ? msTr("Maximum")
                               : msTr("Don't Know"))
         << msTr(" ( Must be Longest ) ") << "\n";
}

msboolean tPostgresConnection::CheckGrants() {
  tPostgresStmt st(this);
  // Both privileges must hold in the current schema. The boolean is cast to one character and
  // upper-cased, so true arrives as "T" and false as "F"; a failed query or an empty result also
  // gives false.
  bool ok = st.Execute(
                "select upper( cast( ( has_schema_privilege( current_schema(), 'create' ) and "
                "has_schema_privilege( current_schema(), 'usage' ) ) as char(1) ) ) as has_privs",
                "tPostgresConnection::CheckGrants", true, false) &&
            st.Fetch() && st.FieldAsString(0) == "T";
  st.Close();
  return ok;
}

msboolean tPostgresConnection::CheckDBCollation() {
  // GetDBCollation stores the server encoding in upper case, so the code page must be in upper
  // case too before the two are compared.
  sCodePage.Upper();
  // A mismatch is only logged and does not affect the result. With either name empty there is
  // nothing to compare, so no warning is written.
  if (sCollation.Len() > 0 && sCodePage.Len() > 0 && sCollation != sCodePage) {
    tString w;
    w.sprintf(msTr("[WARNING] The client encoding %s does not match with server encoding %s, "
                   "please review Postgres Database Encoding and Velmorix CodePage "
                   "configuration.\n"),
              sCodePage.Str(), sCollation.Str());
    DbLogError(eDbLogWarning, w.Str());
  }
  // The result depends on the server encoding alone: WIN1252 and WIN1251 pass, while UTF8 or an
  // unread, empty encoding gives false.
  return sCollation == "WIN1252" || sCollation == "WIN1251";
}

// Returns false when the base check-up or a create, insert, select or drop fails. A value that
// comes back different is only a warning and leaves the result true.
msboolean tPostgresConnection::InitialCheckUp(tString& report) {
  // 1. The scratch table: its name is unique to this process, thread and call.
  tString scratch;
  // Process 4242, thread 4250 and a random 77 give zixtemp_4242_4250_77, so check-ups running side
  // by side do not drop each other's table.
  scratch.sprintf("zixtemp_%d_%ld_%d", int(getpid()), long(syscall(SYS_gettid)), std::rand());
  tTableDefinition def(scratch.Str(), sDbEnvironment.Str());
  // One character column of length 10, the same length as the value inserted and compared below.
  def.AddField("CPOC", 'C', 10, 10, true, true);

  // 2. Header.
  AppendCheckUpBanner(report, "POSTGRES", sDbEnvironment.Str(), 21);
  report << "\n";
  report << msTr("Memo Field ..........: ") << (bMemoAsByte ? "BYTEA" : "TEXT") << "\n";
  report << msTr("Using Concat.........: ") << (bUseConcat ? msTr("YES") : msTr("NO")) << "\n";
  // 3. Data source settings.
  ConfigCheckUP(report);

  // 4. Server facts.
  tPostgresStmt st(this);
  // Runs a one-value query and prints its label and value, or the missing text when the query
  // fails or has no row. A null missing text prints nothing. The shared statement is closed on
  // both paths so that the next query can use it.
  auto fact = [&](const char* query, const char* label, const char* missing) {
    if (st.Execute(query, kRoutine, true, false) && st.Fetch()) {
      report << msTr(label) << st.FieldAsString(0) << "\n";
    } else if (missing) {
      report << msTr(missing);
    }
    st.Close();
  };
  fact("select cast( current_setting('server_version') as varchar(32))",
       "Server Version.......: ", "*** SERVER_VERSION NOT AVAILABLE ***\n");
  {
    tString q("select usesuper::integer from pg_user where usename=");
    q << SqlQuote(sDbUserName.Str());
    // The flag is worked out before the close because the field belongs to the open result. No row
    // for the user counts as not being a superuser.
    bool super = st.Execute(q.Str(), kRoutine, true, false) && st.Fetch() &&
                 int(st.FieldAsDouble(0)) == 1;
    st.Close();
    // PostgreSQL restricts config_file to privileged roles, so the query is tried for superusers
    // only, and a failure leaves no line in the report.
    if (super)
      fact("select cast( current_setting('config_file') as varchar(128))",
           "Config File..........: ", nullptr);
  }
  if (sCollation.Len() > 0)
    report << msTr("Server Encoding......: ") << sCollation << "\n";
  else
    report << msTr("*** SERVER_ENCODING NOT AVAILABLE ***\n");
  fact("select cast( current_setting('client_encoding') as varchar(128))",
       "Client Encoding......: ", "*** CLIENT_ENCODING NOT AVAILABLE ***\n");
  fact("select cast(datcollate  as varchar(32)) from pg_database where datname = "
       "current_database()",
       "Collation ...........: ", "*** LC_COLLATE NOT AVAILABLE ***\n");
  fact("select cast(datctype  as varchar(32)) from pg_database where datname = current_database()",
       "Character Type ......: ", "*** LC_CTYPE NOT AVAILABLE ***\n");
  fact("select cast( current_setting('geqo') as varchar(32))", "GEQO Engine..........: ",
       "*** GEQO NOT AVAILABLE ***\n");
  fact("select cast( current_setting('transaction_isolation') as varchar(32))",
       "DBMS Isolation ......: ", "*** TRANSACTION_ISOLATION NOT AVAILABLE ***\n");
  // 5. Lock time-out.
  {
    tString n;
    n.sprintf("%d", int(GetLockTimeOut()));
    report << msTr("Lock timeout ........: ") << n << "\n";
  }
  // 6. The type of long binary data.
  {
    tString type;
    // SQLGetTypeInfo lists the server types that match SQL_LONGVARBINARY, with the type name in
    // column 1. The indicator must be positive, which rules out null and empty names; in those
    // cases type stays empty and the BYTEA hint below is printed.
    if (st.Open(false) && _SQLGetTypeInfo(st.hstmt, SQL_LONGVARBINARY) != SQL_ERROR) {
      char name[129] = {};
      SQLLEN ind = 0;
      if (_SQLFetch(st.hstmt) != SQL_ERROR &&
          _SQLGetData(st.hstmt, 1, SQL_C_CHAR, name, sizeof name, &ind) != SQL_ERROR && ind > 0)
        type = name;
    }
    st.Close();
    report << msTr("SQL_LONGVARBINARY ...: ") << type;
    // The comparison uses a lower-case copy, so the report keeps the spelling the driver returned.
    tString lower(type);
    lower.Lower();
    if (lower != "bytea") report << msTr(" (Must be BYTEA)");
    report << "\n";
  }
  // 7.
  report << "-----------------------------------------------------------\n\n";

  // 8. ODBC layer and connection layer.
  msboolean ok = tODBCConnection::InitialCheckUp(report);

  // 9. Functions and extensions the driver's SQL uses.
  if (ok && !bReadOnlyConn) {
    // The results are ignored on purpose of the flow: CREATE FUNCTION without OR REPLACE fails
    // when the function already exists, and that must not turn ok to false.
    Exec("CREATE FUNCTION ROUND(float8, integer) RETURNS numeric AS 'select "
         "ROUND($1::numeric,$2);' LANGUAGE SQL IMMUTABLE RETURNS NULL ON NULL INPUT;",
         kRoutine, false);
    Exec("CREATE FUNCTION ROUND(double precision, integer) RETURNS numeric AS 'select "
         "ROUND($1::numeric,$2);' LANGUAGE SQL IMMUTABLE RETURNS NULL ON NULL INPUT;",
         kRoutine, false);
    Exec("CREATE EXTENSION IF NOT EXISTS \"uuid-ossp\";", kRoutine, true);
    Exec("CREATE EXTENSION IF NOT EXISTS \"pgcrypto\";", kRoutine, true);
  }

  // 10. Scratch table round trip. Every step must pass; the drop only
  // cleans up after a table that was created.
  if (ok && !bReadOnlyConn) {
    const char* dbRoutine = "tDBConnection::InitialCheckUp";
    if (CanOpen("zixtemp", nullptr)) Exec("drop table zixtemp", dbRoutine);
    tString create;
    GetCreateTable(&def, create);
    // An empty statement from GetCreateTable counts as a failed creation and is never sent.
    bool created = create.Len() > 0 && Exec(create.Str(), kRoutine);
    if (!created) {
      ok = false;
      DbLogError(eDbLogFatal, msTr("[POSTGRES] Initial Checkup Error : Failed to create table."));
    }
    if (ok) {
      tString q("INSERT INTO ");
      q << scratch << "(CPOC) VALUES ('0000000001')";
      ok = Exec(q.Str(), kRoutine);
      if (!ok)
        DbLogError(eDbLogFatal, msTr("[POSTGRES] Initial Checkup Error : Failed to insert data."));
    }
    if (ok) {
      tString q("select MAX(CPOC) as CPOMAX from ");
      q << scratch;
      ok = st.Execute(q.Str(), kRoutine, true, false) && st.Fetch();
      if (!ok) {
        DbLogError(eDbLogFatal,
                   msTr("[POSTGRES] Initial Checkup Error : Failed to select test data."));
      } else {
        tString v = st.FieldAsString(0);
        // All ten characters must return from MAX. A value padded to 12 characters, for instance,
        // is reported with size 12 in the log and in the report.
        if (v != "0000000001") {
          tString w, n;
          n.sprintf("%d", v.Len());
          w.sprintf(msTr("[WARNING] POSTGRES different behavior on STMT [%s] expected CPOMAX with "
                         "size 10, but returns size %s : [%s]"),
                    q.Str(), n.Str(), v.Str());
          DbLogError(eDbLogWarning, w.Str());
          report << w << "\n";
        }
      }
      // The result set is closed before the drop, since PostgreSQL refuses to drop a table that an
      // open cursor of the same session still uses.
      st.Close();
    }
    // Tests created and not ok, so the table is also removed after a failed insert or select.
    if (created) {
      tString q("drop table ");
      q << scratch;
      if (!Exec(q.Str(), dbRoutine)) {
        ok = false;
        DbLogError(eDbLogFatal, msTr("[POSTGRES] Initial Checkup Error : Failed to delete table."));
      }
    }
  }
  st.Close();
  return ok;
}

// The SQL Server check-up: the report of the connection's settings and the
// server's facts, the schema and collation checks, read-committed snapshot.
#include <clocale>
#include <cstring>

#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/odbc/odbcstatement.h"

using velmorix::tString;

// Gathers the connection's settings and the server's own facts into a text report, and holds the
// checks on schema, collation and snapshot isolation. A fact that cannot be read is reported as
// not available and does not fail the check-up; missing MARS does, and ends it before the base
// class has its turn. GetDBCollation stores its answer in sCollation, which CheckDBCollation only
// reads, so it has to run first.
msboolean tMSSQLConnection::InitialCheckUp(tString& report) {
  const char* routine = "tMSSQLConnection::InitialCheckUp";
  AppendCheckUpBanner(report, "MSSQL", sDbEnvironment.Str());
  report << msTr("\nTableSpace....: ") << table_space;
  report << msTr("\nIndexSpace....: ") << index_space;
  report << msTr("\nMemo Type.....: ") << sMemoType;
  report << msTr("\nClob Type.....: ") << clob_type;
  report << msTr("\nPrimary Key ..: ")
         << (NonClusteredPK() ? "NONCLUSTERED" : "CLUSTERED") << "\n";
  // Any value other than 0, 1 or 2 leaves the entry blank.
  report << msTr("Compression ..: ")
         << (compression == 0 ? "NONE" : compression == 1 ? "ROW" : compression == 2 ? "PAGE" : "")
         << "\n";
  if (DbVersion() > 7.0)
    report << msTr("DB Collation..: ")
           << (GetDBCollation() ? sCollation.Str() : msTr("*** NOT AVAILABLE ***")) << "\n";
  static const struct {
    const char* query;
    const char* label;
  } kFacts[] = {
      {"SELECT @@SERVERNAME as DB_INFO", "SQL ServerName: "},
      {"select CONVERT(varchar(128),SERVERPROPERTY('Collation')) as DB_INFO", "SQL Collation.: "},
      {"select CONVERT(varchar(128),SERVERPROPERTY('Edition')) as DB_INFO", "SQL Edition...: "},
      {"select CONVERT(varchar(128),SERVERPROPERTY('ProductVersion')) as DB_INFO",
       "SQL Version...: "},
      // P.Level: the product level.
      {"select CONVERT(varchar(128),SERVERPROPERTY('ProductLevel')) as DB_INFO", "SQL P.Level...: "},
  };
  tODBCStatement st(this);
  st.setInternalQuery(true);
  // Runs one query on the shared statement and takes the first column of the first row. The
  // statement is closed on failure as well, so that the next query can use it. A failed query
  // leaves v with the previous value, so callers go by the result.
  auto one = [&](const char* q, tString& v) {
    bool ok = st.Execute(q, routine, true, false) && st.Fetch();
    if (ok) v = st.FieldAsString(0);
    st.Close();
    return ok;
  };
  tString v;
  if (one("SELECT @@version as DB_INFO", v))
    report << msTr("DB Version....: \n\t") << v;
  else
    report << msTr("DB Version....: *** NOT AVAILABLE ***\n");
  // Each fact is asked for on its own, so one that the server refuses costs just its own line.
  for (auto& f : kFacts) {
    if (one(f.query, v))
      report << msTr(f.label) << v << "\n";
    else
      report << msTr(f.label) << msTr("*** NOT AVAILABLE ***") << "\n";
  }
  // The lines after this point are not written when MARS is missing, and the same error goes to
  // both the report and the log.
  if (!bMarsInUse) {
    report << msTr("MARS .........: DISABLED\n") << "\n";
    const char* t =
        msTr("[ERROR][tMSSQLConnection.InitialCheckUp] - MARS IS REQUIRED. Please, check ODBC "
             "Driver Version.\n");
    report << t;
    DbLogError(eDbLogError, t);
    return false;
  }
  report << msTr("MARS .........: ENABLED\n");
  report << msTr("AUTO TRANSLATE: ") << (bAutoTranslate ? msTr("ENABLED\n") : msTr("DISABLED\n"));
  report << msTr("DBMS Isolation: ");
  if (one("SELECT transaction_isolation_level FROM sys.dm_exec_sessions where session_id = @@SPID",
          v)) {
    static const char* const kLevels[] = {"Unspecified\n", "Read Uncommitted\n",
                                          "Read Committed\n", "Repeatable Read\n",
                                          "Serializable\n", "Read Committed Snapshot\n"};
    // The level is the index into the table above: "2" gives Read Committed. The range test keeps
    // a number outside 0 to 5 from reading past its six entries.
    int level = atoi(v.Str());
    report << msTr(level >= 0 && level <= 5 ? kLevels[level] : "(UNKNOWN)\n");
  } else {
    report << msTr("(UNDETERMINED)\n");
  }
  report << msTr("Schema as User: ") << (bSchema_as_User ? "YES" : "NO") << "\n";
  tString lock;
  lock.sprintf("%d", int(GetLockTimeOut()));
  report << msTr("Lock timeout..: ") << lock << "\n";
  report << msTr("Opt.Recompile.: ") << (bOptRecompile ? "YES" : "NO") << "\n";
  report << "-----------------------------------------------------------\n\n";
  // From here the base class decides the result and adds its part to the same report.
  return tODBCConnection::InitialCheckUp(report);
}

// Compares the session's default schema with the expected one, the user's own name under
// bSchema_as_User and dbo otherwise. A query that fails counts as a mismatch.
msboolean tMSSQLConnection::CheckGrants() {
  tString schema;
  if (!One("SELECT SCHEMA_NAME() AS USER_SCHEMA", "tMSSQLConnection::CheckGrants", schema))
    return false;
  return schema == (bSchema_as_User ? sDbUserName : tString("dbo"));
}

msboolean tMSSQLConnection::GetDBCollation() {
  // Cleared first, so that a failed query does not leave an older answer behind; CheckDBCollation
  // then refuses the empty value.
  sCollation = "";
  tString v;
  if (!One("select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO",
           "tMSSQLConnection::GetCollation", v))
    return false;
  sCollation = v;
  // The check compares with upper-case names: Latin1_General_BIN from the server becomes
  // LATIN1_GENERAL_BIN.
  sCollation.Upper();
  return true;
}

// Accepts just the two binary collations named at the end, and the Cyrillic one only when the
// process locale fits it.
msboolean tMSSQLConnection::CheckDBCollation() {
  if (sCollation == "CYRILLIC_GENERAL_BIN") {
    // With a null second argument setlocale only reports the current locale and changes nothing.
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    // The code page is looked for anywhere in the name, so ru_RU.CP1251 passes while C does not.
    if (!locale || !std::strstr(locale, "1251")) {
      tString t;
      t.sprintf(msTr("[ERROR] The locale LC_CTYPE=%s is not compatible with collation %s, please, "
                     "change the locale from LC_CTYPE=%s to LC_CTYPE=ru_RU.CP1251\n"),
                locale ? locale : "", sCollation.Str(), locale ? locale : "");
      // Reported and refused; the check-up goes on instead of ending the process.
      DbLogError(eDbLogError, t.Str());
      return false;
    }
  }
  return sCollation == "LATIN1_GENERAL_BIN" || sCollation == "CYRILLIC_GENERAL_BIN";
}

// False can mean that the option is off or that the query failed; the caller cannot tell which.
msboolean tMSSQLConnection::CheckReadCommittedSnapshot() {
  tString name;
  One("SELECT DB_NAME()", "tMSSQLConnection::VerifyIsolation", name);
  // The database name goes into the text as a quoted literal, because the query is handed to One
  // without bound values.
  tString q("select is_read_committed_snapshot_on from sys.databases ");
  q << "where name = " << SqlQuote(name.Str());
  tString v;
  if (!One(q.Str(), "tMSSQLConnection::VerifyIsolation (Isolation)", v)) return false;
  return atoi(v.Str()) != 0;
}

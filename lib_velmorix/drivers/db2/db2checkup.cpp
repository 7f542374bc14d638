// The DB2 check-up: the database configuration that matters to the system
// (code set, logs), LC_CTYPE, isolation and lock time-out, then the ODBC and
// generic sections; the schema-grant and code-set answers of the generic one.
#include <cstdlib>

#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/drivers/db2/db2connection.h"
#include "lib_velmorix/odbc/odbcstatement.h"

using velmorix::tString;

// Appends to the report and, on the way, stores the database's code set in sCollation.
// CheckDBCollation answers from that value, so the query must come before the base class's
// check-up at the end.
msboolean tDB2Connection::InitialCheckUp(tString& report) {
  const char* routine = "tDB2Connection::InitialCheckUp";
  AppendCheckUpBanner(report, "DB2", sDbEnvironment.Str());
  report << msTr("\nTableSpace....: ") << table_space;
  report << msTr("\nIndexSpace....: ") << index_space << "\n";
  // A compression value other than 0 or 1 prints as blank.
  report << msTr("Compression ..: ") << (compression == 0 ? "NONE" : compression == 1 ? "ROW" : "")
         << "\n";
  tODBCStatement st(this);
  st.setInternalQuery(true);
  if (st.Execute("SELECT cast (name as char(10)), cast (value as varchar(48)) FROM SYSIBMADM.DBCFG "
                 "WHERE name IN ( "
                 "'codepage','codeset','collate_info','logfilsiz','logprimary','logsecond') FOR "
                 "READ ONLY",
                 routine, true, false)) {
    while (st.Fetch()) {
      tString name = st.FieldAsString(0), value = st.FieldAsString(1);
      report << name << " ...: " << value << "\n";
      // The names are cast to char(10), which pads the short ones and cuts the long ones:
      // collate_info arrives as "collate_in". The padding must go before the comparison with
      // "codeset".
      name.Trim();
      value.Trim();
      if (name == "codeset") {
        sCollation = value;
        sCollation.Upper();
      }
    }
  }
  st.Close();
  const char* ctype = std::getenv("LC_CTYPE");
  report << msTr("LC_CTYPE .....: ") << (ctype ? ctype : "") << "\n";
  if (st.Execute("SELECT CURRENT ISOLATION FROM sysibm.sysdummy1",
                 "tODBCConnection::InitialCheckUp", true, false) &&
      st.Fetch())
    report << msTr("DBMS Isolation ...: ") << st.FieldAsString(0) << "\n";
  else
    report << msTr("*** CURRENT ISOLATION NOT AVAILABLE ***\n");
  st.Close();
  tString lock;
  lock.sprintf("%d", int(GetLockTimeOut()));
  report << msTr("Lock timeout..: ") << lock << "\n";
  report << "-----------------------------------------------------------\n\n";
  return tODBCConnection::InitialCheckUp(report);
}

// One schema privilege that cannot be granted on is enough for false. A user without any such rows
// gets true, while a failed query gives false.
msboolean tDB2Connection::CheckGrants() {
  tODBCStatement st(this);
  st.setInternalQuery(true);
  if (!st.Execute("SELECT PRIVILEGE, GRANTABLE FROM SYSIBMADM.PRIVILEGES WHERE AUTHID = "
                  "SESSION_USER AND AUTHIDTYPE = 'U' AND OBJECTTYPE = 'SCHEMA'",
                  "tDB2Connection::CheckGrants", true, false))
    return false;
  bool ok = true;
  while (st.Fetch()) {
    tString grantable = st.FieldAsString(1);
    grantable.Trim();
    if (grantable == "N") ok = false;
  }
  st.Close();
  return ok;
}

// Compares with the upper-cased code set from InitialCheckUp, with or without the IBM prefix; it
// runs no query itself.
msboolean tDB2Connection::CheckDBCollation() {
  return sCollation == "IBM-1252" || sCollation == "1252";
}

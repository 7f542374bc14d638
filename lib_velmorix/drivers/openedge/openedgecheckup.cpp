// The OpenEdge check-up: the connection's facts and the database's character
// set, then the ODBC and generic sections; the DBA-access answer of the
// generic one.
#include "lib_base/translate.h"
#include "lib_velmorix/db/driversql.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/drivers/openedge/openedgeconnection.h"
#include "lib_velmorix/odbc/odbcstatement.h"

using velmorix::tString;

msboolean tOpenEdgeConnection::InitialCheckUp(tString& report) {
  AppendCheckUpBanner(report, "OPENEDGE", sDbEnvironment.Str());
  report << msTr("\nIsolation.....: SINGLECONN");
  report << msTr("\nOwner.........: ") << GetOwner();
  report << msTr("\nTableSpace....: ") << table_space;
  report << msTr("\nIndexSpace....: ") << index_space << "\n";
  {
    tODBCStatement st(this);
    st.setInternalQuery(true);
    // A database that does not answer only loses these two lines.
    if (st.Execute("select \"_Db-xl-name\"   as \"character set\", \"_Db-coll-name\" as "
                   "\"collation name\" from pub.\"_db\"",
                   "tOpenEdgeConnection::InitialCheckUp", true, false) &&
        st.Fetch()) {
      report << msTr("CharacterSet..: ") << st.FieldAsString(0) << "\n";
      report << msTr("Collation.....: ") << st.FieldAsString(1) << "\n";
    }
    st.Close();
  }
  report << "-----------------------------------------------------------\n\n";
  return tODBCConnection::InitialCheckUp(report);
}

msboolean tOpenEdgeConnection::CheckGrants() {
  tString q("SELECT GRANTEE FROM sysprogress.sysdbauth WHERE GRANTEE = ");
  q << SqlQuote(sDbUserName.Str()) << " AND DBA_ACC = 'y'";
  return QueryRow(q.Str(), "tOpenEdgeConnection::CheckGrants");
}

// The Informix catalogue: whether tables, indexes, procedures and views
// exist, and a table's highest record number. Names go in as quoted
// literals (quotes doubled), table names in statements through the
// identifier check.
#include <cstdlib>

#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/drivers/informix/informixconnection.h"
#include "lib_velmorix/odbc/odbcstatement.h"

using velmorix::tString;

msboolean tInformixConnection::CanOpen(const char* table, const char* index) {
  tString q;
  if (index && *index)
    q << "SELECT idxname FROM sysindexes WHERE idxname = " << SqlQuote(index);
  else
    q << "SELECT tabname FROM systables WHERE tabname = " << SqlQuote(table ? table : "");
  q.Lower();
  return QueryRow(q.Str(), "tInformixConnection::CanOpen");
}

msboolean tInformixConnection::SPExist(const char* name) {
  tString q("SELECT procname FROM sysprocedures WHERE UPPER(procname) = ");
  q << SqlQuote(name ? name : "");
  q.Upper();
  return QueryRow(q.Str(), "tInformixConnection::SPExist");
}

msboolean tInformixConnection::isView(const char* name) {
  tString n(name ? name : "");
  n.Lower();
  tString q("select count(tabname) from systables where tabname = ");
  q << SqlQuote(n.Str()) << " and tabtype = 'V'";
  tString count;
  return QueryRow(q.Str(), "tInformixConnection::hasView", &count) && atof(count.Str()) > 0;
}

msint64 tInformixConnection::GetRecCount(const char* table, msboolean) {
  const char* routine = "tInformixConnection::GetRecCount";
  tString name = GetOwner();
  name << (table ? table : "");
  if (!CheckSqlName(name.Str(), routine)) return -1;
  tString q("SELECT MAX(R_E_C_N_O_) FROM ");
  q << name;
  tString max;
  if (!QueryRow(q.Str(), routine, &max)) return -1;
  return msint64(atof(max.Str()));
}

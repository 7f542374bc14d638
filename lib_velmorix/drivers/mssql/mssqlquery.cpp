// Query files and prepared statements of the SQL Server driver. Queries run
// on the session's own connection (the shared query-file road); the
// show-plan prefixes are read off the query.
#include <cstring>

#include "lib_base/translate.h"
#include "lib_velmorix/drivers/mssql/mssqlconnection.h"
#include "lib_velmorix/isam/queryfile.h"

using velmorix::tString;

tQueryFile* tMSSQLConnection::GetQueryFile(tCommBuffer* buffer, mshandleT owner, tString& query,
                                           tAutoArray<tDATAField>* params) {
  const char* routine = "tMSSQLConnection::GetQueryFile";
  if (std::strncmp(query.Str(), "#PLAN", 5) == 0) {
    const char m = query.Len() >= 7 ? query[5] : 0;
    if (m < '1' || m > '5' || query[6] != '#') {
      delete params;
      PushZixError(kCommandFailed, routine,
                   msTr("Invalid Query Plan Mode -- Valid Ranges Between 1 and 5.\n"), nullptr,
                   true);
      return nullptr;
    }
    query = query.Copy(7);
    // A plan switches the connection's statements to plans for good: it
    // needs a connection of its own, which this driver does not keep.
    delete params;
    PushZixError(kCommandFailed, routine,
                 msTr("Query plans need a separate query connection, not available on this "
                      "connection.\n"),
                 nullptr, true);
    return nullptr;
  }
  return OpenQueryFile(this, buffer, owner, query.Str(), params, bQueryBindLobs, routine);
}

tQueryFile* tMSSQLConnection::PrepareStmt(tCommBuffer* buffer, mshandleT owner, const char* query) {
  return PrepareQueryFile(this, buffer, owner, query, "tMSSQLConnection::PrepareStmt");
}

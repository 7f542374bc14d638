// Query files of the MySQL driver: the client's query runs as it is, on the
// road every driver shares (bound parameters, result columns described into
// a definition, a read-only cursor over the rows).
#include "lib_velmorix/drivers/mysql/mysqlconnection.h"
#include "lib_velmorix/isam/queryfile.h"

using velmorix::tString;

tQueryFile* tMySQLConnection::GetQueryFile(tCommBuffer* buffer, mshandleT owner, tString& query,
                                           tAutoArray<tDATAField>* params) {
  return OpenQueryFile(this, buffer, owner, query.Str(), params, bQueryBindLobs,
                       "tMySQLConnection::GetQueryFile");
}

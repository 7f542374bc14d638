/*
 * Makes the connections, statements and query cursors of a SQL-only ODBC data source. Connecting
 * and the initial check are passed on to tODBCConnection.
 */
#include "lib_velmorix/drivers/odbc/genericodbc.h"

#include "lib_velmorix/isam/queryfile.h"
#include "lib_velmorix/odbc/odbcstatement.h"

tGenericODBCConnection::tGenericODBCConnection(const char* db, const char* env,
                                               const char* user_name, const char* psw)
    : tNoFeatures(db, env, user_name, psw, nullptr) {}

tGenericODBCConnection::~tGenericODBCConnection() {
  // Disconnects while this object is still whole, as a virtual call made from a base destructor
  // would no longer reach this class.
  if (Connected()) Disconnect();
}

tStatement* tGenericODBCConnection::GetNewStatement() { return new tODBCStatement(this); }

// If Init fails, no connection is tried.
msboolean tGenericODBCConnection::Connect() { return Init() && tODBCConnection::Connect(); }

msboolean tGenericODBCConnection::InitialCheckUp(velmorix::tString& report) {
  return tODBCConnection::InitialCheckUp(report);
}

tQueryFile* tGenericODBCConnection::GetQueryFile(tCommBuffer* buffer, mshandleT owner,
                                                 velmorix::tString& query,
                                                 tAutoArray<tDATAField>* params) {
  return OpenQueryFile(this, buffer, owner, query.Str(), params, bQueryBindLobs,
                       "tGenericODBCConnection::GetQueryFile");
}

tDBConnection* NewGenericODBCConnection(const char* database, const char* env, const char* user,
                                        const char* psw) {
  return new tGenericODBCConnection(database, env, user, psw);
}

#include "lib_velmorix/db/dbfactory.h"

#include <map>
#include <mutex>
#include <string>

#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/drivers/mysql/mysqldriver.h"
#include "lib_velmorix/drivers/odbc/odbcdriver.h"
#include "lib_velmorix/drivers/postgres/pgdriver.h"

using velmorix::tString;

namespace {
std::mutex gMakersLock;
// The drivers built into the server are named here, not by static
// initializers of their own: the linker drops those from a static library.
std::map<std::string, tDBConnectionMaker>& Makers() {
  static std::map<std::string, tDBConnectionMaker> m = {
      {"POSTGRES", NewPostgresConnection},
      {"MYSQL", NewMySQLConnection},
      {"ODBC", NewGenericODBCConnection},
  };
  return m;
}
}  // namespace

void RegisterDBConnectionMaker(const char* database, tDBConnectionMaker maker) {
  std::lock_guard<std::mutex> g(gMakersLock);
  if (maker)
    Makers()[database] = maker;
  else
    Makers().erase(database);
}

tDBConnection* GetNewDBConnection(tString database, tString env, tString user, tString psw,
                                  bool /*isConnectionString*/, bool isReadOnly) {
  tDBConnectionMaker maker = nullptr;
  {
    std::lock_guard<std::mutex> g(gMakersLock);
    auto it = Makers().find(database.Str());
    if (it != Makers().end()) maker = it->second;
  }
  if (!maker) return nullptr;
  tDBConnection* conn = maker(database.Str(), env.Str(), user.Str(), psw.Str());
  if (!conn) return nullptr;
  if (database == "ORACLE" || database == "TIBERO") {
    msboolean sys = tDBConnection::ReadDBIni(database.Str(), env.Str(), "UseSysTables",
                                             msboolean(false));
    tString owner = tDBConnection::ReadDBIni(database.Str(), env.Str(), "TableOwner", user.Str());
    conn->SetOracleTableOwner(owner.Str());
    conn->SetUseSysTables(sys);
  }
  if (isReadOnly) conn->SetReadOnly(true);
  conn->SetUp();
  return conn;
}

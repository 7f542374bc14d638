#include "lib_velmorix/db/dbfactory.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dialect.h"
#include "lib_velmorix/drivers/db2/db2driver.h"
#include "lib_velmorix/drivers/informix/informixdriver.h"
#include "lib_velmorix/drivers/dialects/dialects.h"
#include "lib_velmorix/drivers/mssql/mssqldriver.h"
#include "lib_velmorix/drivers/mysql/mysqldriver.h"
#include "lib_velmorix/drivers/odbc/odbcdriver.h"
#include "lib_velmorix/drivers/openedge/openedgedriver.h"
#include "lib_velmorix/drivers/oracle/oracledriver.h"
#include "lib_velmorix/drivers/postgres/pgdriver.h"

using velmorix::tString;

// The one place that maps a database kind to its dialect table.
const tDialect& DialectOf(msint kind) {
  switch (kind) {
    case eDatabaseMSSQL: return MSSQLDialect();
    case eDatabaseORACLE: return OracleDialect();
    case eDatabaseTIBERO: return TiberoDialect();
    case eDatabaseDB2: return DB2Dialect();
    case eDatabaseINFORMIX: return InformixDialect();
    case eDatabasePOSTGRES: return PostgresDialect();
    case eDatabaseMYSQL: return MySQLDialect();
    case eDatabaseODBC: return GenericODBCDialect();
    case eDatabaseOPENEDGE: return OpenEdgeDialect();
    default: return NeutralDialect();
  }
}

namespace {
std::mutex gMakersLock;

// The refusal of an incomplete driver, as logged and handed back.
tString RefusalText(const char* name, const char* what) {
  tString t;
  t.sprintf(msTr("[ERROR] Database driver \"%s\" refused: it does not supply the required entry "
                 "\"%s\".\n"),
            name && *name ? name : "(unnamed)", what);
  return t;
}

// Why the routine cannot serve as a driver; null when it can.
const char* MissingEntry(const tDriverRoutine& r) {
  if (!r.name || !*r.name) return "name";
  if (!r.make) return "make";
  if (!r.dialect) return "dialect";
  return MissingDialectEntry(*r.dialect);
}

// The drivers built into the server are named here, not by static
// initializers of their own: the linker drops those from a static library.
// Each is checked once, when the table is first used; an incomplete one is
// left out with an error-log line.
std::map<std::string, tDriverRoutine>& Drivers() {
  static std::map<std::string, tDriverRoutine> m = [] {
    const tDriverRoutine builtIn[] = {
        {"POSTGRES", NewPostgresConnection, &PostgresDialect()},
        {"MYSQL", NewMySQLConnection, &MySQLDialect()},
        {"MSSQL", NewMSSQLConnection, &MSSQLDialect()},
        {"DB2", NewDB2Connection, &DB2Dialect()},
        {"ORACLE", NewOracleConnection, &OracleDialect(), OracleHousekeeping},
        {"TIBERO", NewOracleConnection, &TiberoDialect(), OracleHousekeeping},
        {"OPENEDGE", NewOpenEdgeConnection, &OpenEdgeDialect()},
        {"INFORMIX", NewInformixConnection, &InformixDialect()},
        {"ODBC", NewGenericODBCConnection, &GenericODBCDialect()},
    };
    std::map<std::string, tDriverRoutine> t;
    for (const tDriverRoutine& r : builtIn) {
      if (const char* missing = MissingEntry(r))
        DbLogError(eDbLogError, RefusalText(r.name, missing).Str());
      else
        t[r.name] = r;
    }
    return t;
  }();
  return m;
}
}  // namespace

msboolean RegisterDriver(const tDriverRoutine& routine, tString* why) {
  if (const char* missing = MissingEntry(routine)) {
    tString t = RefusalText(routine.name, missing);
    DbLogError(eDbLogError, t.Str());
    if (why) *why = t;
    return false;
  }
  std::lock_guard<std::mutex> g(gMakersLock);
  Drivers()[routine.name] = routine;
  return true;
}

void RegisterDBConnectionMaker(const char* database, tDBConnectionMaker maker) {
  if (!maker) {
    std::lock_guard<std::mutex> g(gMakersLock);
    Drivers().erase(database);
    return;
  }
  RegisterDriver({database, maker, &DialectOf(DBStr2Enum(database))}, nullptr);
}

void RunDriverHousekeeping() {
  std::vector<void (*)()> hooks;
  {
    std::lock_guard<std::mutex> g(gMakersLock);
    for (const auto& [name, r] : Drivers())
      if (r.housekeeping && std::find(hooks.begin(), hooks.end(), r.housekeeping) == hooks.end())
        hooks.push_back(r.housekeeping);
  }
  for (auto hook : hooks) hook();
}

msboolean IsDatabaseKindName(const char* name) { return DBStr2Enum(name) != eDatabaseUNKNOW; }

tDBConnection* GetNewDBConnection(tString database, tString env, tString user, tString psw,
                                  bool /*isConnectionString*/, bool isReadOnly) {
  tDriverRoutine routine{};
  {
    std::lock_guard<std::mutex> g(gMakersLock);
    auto it = Drivers().find(database.Str());
    if (it != Drivers().end()) routine = it->second;
  }
  if (!routine.make) return nullptr;
  tDBConnection* conn = routine.make(database.Str(), env.Str(), user.Str(), psw.Str());
  if (!conn) return nullptr;
  conn->SetDialect(routine.dialect);
  if (routine.dialect->ownerFromSettings) {
    msboolean sys = ReadDB(kUseSysTables, database.Str(), env.Str());
    tString owner = ReadDB(kTableOwner, database.Str(), env.Str(), user.Str());
    conn->SetTableOwner(owner.Str());
    conn->SetUseSysTables(sys);
  }
  if (isReadOnly) conn->SetReadOnly(true);
  conn->SetUp();
  return conn;
}

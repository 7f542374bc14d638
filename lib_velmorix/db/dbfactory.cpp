#include "lib_velmorix/db/dbfactory.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dialect.h"
#include "lib_velmorix/drivers/dialects/dialects.h"

using velmorix::tString;

// The drivers' makers and housekeeping, as their kinds' rows name them.
#define VELMORIX_DB_KIND(id, value, name, alias, label, page, library, maker, dialect, housekeeping, ...) \
  tDBConnection* maker(const char*, const char*, const char*, const char*);                      \
  void housekeeping();
#define VELMORIX_TOOL_KIND(...)
#include "lib_common/dbkinds.def"
#undef VELMORIX_DB_KIND
#undef VELMORIX_TOOL_KIND

// The maker of a kind without a driver: the factory leaves such a row out.
tDBConnection* NoDriver(const char*, const char*, const char*, const char*) { return nullptr; }
// The housekeeping of a driver that has none: never run.
void NoHousekeeping() {}

// The one place that maps a database kind to its dialect table.
const tDialect& DialectOf(msint kind) {
  switch (kind) {
#define VELMORIX_DB_KIND(id, value, name, alias, label, page, library, maker, dialect, housekeeping, ...) \
  case value:                                                                                    \
    return dialect();
#define VELMORIX_TOOL_KIND(...)
#include "lib_common/dbkinds.def"
#undef VELMORIX_DB_KIND
#undef VELMORIX_TOOL_KIND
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

// The drivers built into the server are named by their kinds' rows, not by
// static initializers of their own: the linker drops those from a static
// library.
// Each is checked once, when the table is first used; an incomplete one is
// left out with an error-log line.
std::map<std::string, tDriverRoutine>& Drivers() {
  static std::map<std::string, tDriverRoutine> m = [] {
    const tDriverRoutine builtIn[] = {
#define VELMORIX_DB_KIND(id, value, name, alias, label, page, library, maker, dialect, housekeeping, ...) \
  {name, maker, &dialect(), housekeeping == NoHousekeeping ? nullptr : housekeeping},
#define VELMORIX_TOOL_KIND(...)
#include "lib_common/dbkinds.def"
#undef VELMORIX_DB_KIND
#undef VELMORIX_TOOL_KIND
    };
    std::map<std::string, tDriverRoutine> t;
    for (const tDriverRoutine& r : builtIn) {
      if (r.make == NoDriver) continue;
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

msboolean IsDatabaseKindName(const char* name) {
  if (DBStr2Enum(name) != eDatabaseUNKNOW) return true;
  tString s(name);
  s.Trim();
  s.Upper();
  std::lock_guard<std::mutex> g(gMakersLock);
  return Drivers().count(s.Str()) > 0;
}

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

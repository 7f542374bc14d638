/*
 * Loads one ODBC client library for the whole process and points a set of global function pointers
 * at its entry points. OpenOdbc drives it: under the lock it finds the library for a database
 * kind, opens it, lets ResolveAll fill the pointers and picks ODBC 3.0 or 1.0 mode from what is
 * missing. Later calls for other kinds join the loaded library if theirs has the same name, and
 * fail otherwise. The pointers stay null until a load succeeds, so OpenOdbc must return true
 * before they are used.
 */
#include "lib_velmorix/odbc/odbclib.h"

#include <dlfcn.h>
#include <strings.h>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_common/dbkinds.h"
#include "lib_velmorix/db/dbconnection.h"

using velmorix::tString;

// The same entry point list is expanded four times (define, resolve, clear, count), so a function
// added to the list is handled in all of them.
#define VELMORIX_ODBC_DEFINE(name, set) decltype(&::name) _##name = nullptr;
VELMORIX_ODBC_ENTRY_POINTS(VELMORIX_ODBC_DEFINE)
#undef VELMORIX_ODBC_DEFINE

tMySQLThreadEndFn _SQLMySQLUnixThreadEnd = nullptr;
decltype(&::SQLGetPrivateProfileString) _SQLGetPrivateProfileString = nullptr;

// Recursive, so a thread that already holds it can call OpenOdbc without blocking itself.
std::recursive_mutex zixLoadLibrary;
void* ODBC_Hdn = nullptr;
void* ODBCCP_Hdn = nullptr;
msboolean ODBC_FuncLoaded = false;
msboolean ODBC_30_Supported = false;
msboolean ODBC_ConnectionPooling = false;
tString ODBC_DLLLoaded;
tString ODBC_SGDBLoaded;

namespace {

// The format is translated before it is filled, so a translation must keep the same %s places in
// the same order, four at most.
void LogFmt(eDbLogType type, const char* fmt, const char* a, const char* b = "",
            const char* c = "", const char* d = "") {
  tString t;
  t.sprintf(msTr(fmt), a, b, c, d);
  DbLogError(type, t.Str());
}

// Resolves every entry point; returns the number missing from each set.
void ResolveAll(void* h, int& missing1, int& missing3) {
  // Only sets 1 and 3 are counted. One absent set 3 function gives missing3 = 1 and missing1 = 0,
  // which rules out 3.0 mode but still allows 1.0.
  missing1 = 0;
  missing3 = 0;
#define VELMORIX_ODBC_RESOLVE(name, set)                                       \
  _##name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name));              \
  if (!_##name) {                                                             \
    if (set == 1) ++missing1;                                                 \
    if (set == 3) ++missing3;                                                 \
  }
  VELMORIX_ODBC_ENTRY_POINTS(VELMORIX_ODBC_RESOLVE)
#undef VELMORIX_ODBC_RESOLVE
}

// Must run before the library is closed, or the pointers would lead into unloaded code.
void ClearAll() {
#define VELMORIX_ODBC_CLEAR(name, set) _##name = nullptr;
  VELMORIX_ODBC_ENTRY_POINTS(VELMORIX_ODBC_CLEAR)
#undef VELMORIX_ODBC_CLEAR
  _SQLMySQLUnixThreadEnd = nullptr;
}

}  // namespace

// The macro parameter is called s so that set still means the function's argument.
int OdbcRequiredCount(int set) {
  int n = 0;
#define VELMORIX_ODBC_COUNT(name, s) if (s == set) ++n;
  VELMORIX_ODBC_ENTRY_POINTS(VELMORIX_ODBC_COUNT)
#undef VELMORIX_ODBC_COUNT
  return n;
}

const char* OdbcDefaultLibrary(const char* db) {
  const tDbKind* kind = FindDbKind(db);
  return kind ? kind->clientLibrary : "libodbc.so";
}

msboolean OpenOdbc(const char* db, tString env) {
  std::lock_guard<std::recursive_mutex> guard(zixLoadLibrary);
  const char* def = OdbcDefaultLibrary(db);
  if (ODBC_FuncLoaded && ODBC_SGDBLoaded.Pos(db) >= 0) return true;

  tString lib = ReadDB(kClientLibrary, db, env.Str(), def);
  if (ODBC_FuncLoaded) {
    if (ODBC_DLLLoaded != lib) {
      LogFmt(eDbLogError,
             "[ERROR] - Unable to load [%s] for DBMS [%s] -- Different ODBC Library (%s) "
             "already loaded to [%s].",
             lib.Str(), db, ODBC_DLLLoaded.Str(), ODBC_SGDBLoaded.Str());
      return false;
    }
    // The list grows by name and separator: kinds X and then Y give "X#Y#".
    ODBC_SGDBLoaded << db << "#";
    return true;
  }

  bool usable = false;
  if (!ODBC_Hdn) ODBC_Hdn = dlopen(lib.Str(), RTLD_LAZY);
  if (!ODBC_Hdn) {
    // Read before anything is logged, because dlerror clears its text once read and another dl
    // call may replace it.
    const char* why = dlerror();
    LogFmt(eDbLogFatal, "Connection [%s/%s] could not load database client library [%s]", db,
           env.Str(), lib.Str());
    DbLogError(eDbLogError, why ? why : "");
  } else {
    const tDbKind* kind = FindDbKind(db);
    // An empty threadEnd means the kind has no such function; the pointer must not be null, as it
    // is dereferenced here.
    if (kind && *kind->threadEnd)
      _SQLMySQLUnixThreadEnd = reinterpret_cast<tMySQLThreadEndFn>(dlsym(ODBC_Hdn, kind->threadEnd));
    int missing1 = 0, missing3 = 0;
    ResolveAll(ODBC_Hdn, missing1, missing3);
    bool want30 = ReadDB(kOdbc30);
    // Callers should go by this flag, not by a non-null pointer: with kOdbc30 off, set 3 functions
    // may be resolved although 1.0 mode is used.
    ODBC_30_Supported = false;
    if (want30 && missing3 == 0) {
      ODBC_30_Supported = true;
      usable = true;
      msprintf(msTr("[INFO] Connection [%s/%s] using client library [%s] (ODBC30)\n"), db,
               env.Str(), lib.Str());
      ODBC_ConnectionPooling =
          ReadDB(kOdbcConnectionPool);
      if (ODBC_ConnectionPooling) msprintf("%s", msTr("[INFO] ODBC Connection Pooling ENABLED\n"));
    } else if (missing1 == 0) {
      usable = true;
      if (want30)
        msprintf("%s", msTr("[INFO] ODBC 3.0 functions not supported. Using ODBC 1.0 instead\n"));
      msprintf(msTr("[INFO] Connection [%s/%s] using client library [%s] (ODBC10)\n"), db,
               env.Str(), lib.Str());
    } else {
      LogFmt(eDbLogError, "[ERROR] - Invalid client library [%s] (ODBC) used in [%s/%s] connection.",
             lib.Str(), db, env.Str());
      ClearAll();
      // Drops the shared handle too, so the code below does not search a closed library.
      if (ODBCCP_Hdn == ODBC_Hdn) ODBCCP_Hdn = nullptr;
      dlclose(ODBC_Hdn);
      ODBC_Hdn = nullptr;
    }
  }

  if (!ODBCCP_Hdn) ODBCCP_Hdn = ODBC_Hdn;
  if (ODBCCP_Hdn) {
    _SQLGetPrivateProfileString = reinterpret_cast<decltype(&::SQLGetPrivateProfileString)>(
        dlsym(ODBCCP_Hdn, "SQLGetPrivateProfileString"));
    // A driver manager keeps the installer functions in its companion library.
    if (!_SQLGetPrivateProfileString && ODBCCP_Hdn == ODBC_Hdn) {
      if (void* inst = dlopen("libodbcinst.so.2", RTLD_LAZY)) {
        _SQLGetPrivateProfileString = reinterpret_cast<decltype(&::SQLGetPrivateProfileString)>(
            dlsym(inst, "SQLGetPrivateProfileString"));
        // The companion library stays open only if it supplies the function. If neither has it,
        // the pointer stays null and the load still counts as successful.
        if (_SQLGetPrivateProfileString)
          ODBCCP_Hdn = inst;
        else
          dlclose(inst);
      }
    }
  } else {
    const char* why = dlerror();
    LogFmt(eDbLogError, "Connection [%s/%s] could not load config client library [%s]", db,
           env.Str(), lib.Str());
    DbLogError(eDbLogFatal, why ? why : "");
  }

  if (usable) {
    ODBC_FuncLoaded = true;
    ODBC_DLLLoaded = lib;
    ODBC_SGDBLoaded << db << "#";
  }
  // The flag was false on the way here, so this equals usable; after a failure the next call tries
  // the load again.
  return ODBC_FuncLoaded;
}

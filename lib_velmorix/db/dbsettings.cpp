// Reads of the declared per-database settings (db/dbsettings.h) through the
// cascade, and the configuration cache as the settings source.
#include <atomic>

#include "lib_common/configcache.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbsettings.h"

namespace {
// The configuration cache is borrowed: this pointer is stored and read here, but never deleted.
std::atomic<tConfigCache*> gCache{nullptr};

bool ReadFromCache(const char* section, const char* key, velmorix::tString& value) {
  // The pointer is loaded once, so the null test and the call below use the same cache even if
  // another thread changes it in between.
  tConfigCache* c = gCache;
  if (!c) return false;
  c->ReadString(section, key, "", value);
  // An empty value counts as not found, so a key present but left blank reads the same as a
  // missing one.
  return value.Len() > 0;
}
}  // namespace

void SetDBConfigCache(tConfigCache* cache) {
  // The cache is stored before the reader is installed, so the reader finds it from its first
  // call. With null, reads already under way simply report not found.
  gCache = cache;
  SetDBIniReader(cache ? ReadFromCache : nullptr);
}

namespace {
const char* DatabaseOf(const char* fixed, const char* reader) {
  // Serves database and environment alike. Only null falls back to the reader's value: an
  // environment declared as "" stays empty and is passed on as such.
  return fixed ? fixed : reader;
}
}  // namespace

msint ReadDB(const tDBSetting<msint>& s, const char* database, const char* environment) {
  return ReadDB(s, database, environment, s.def);
}
msboolean ReadDB(const tDBSetting<msboolean>& s, const char* database, const char* environment) {
  return ReadDB(s, database, environment, s.def);
}
velmorix::tString ReadDB(const tDBSetting<const char*>& s, const char* database,
                         const char* environment) {
  return ReadDB(s, database, environment, s.def);
}

msint ReadDB(const tDBSetting<msint>& s, const char* database, const char* environment,
             msint def) {
  // Numbers take the cascade whatever sectionOnly says, as that switch is for flags and texts.
  return tDBConnection::ReadDBIni(DatabaseOf(s.database, database),
                                  DatabaseOf(s.environment, environment), s.key, def);
}
msboolean ReadDB(const tDBSetting<msboolean>& s, const char* database, const char* environment,
                 msboolean def) {
  // With sectionOnly the environment plays no part, neither the declared one nor the reader's.
  if (s.sectionOnly)
    return tDBConnection::ReadDBIniSection(DatabaseOf(s.database, database), s.key, def);
  return tDBConnection::ReadDBIni(DatabaseOf(s.database, database),
                                  DatabaseOf(s.environment, environment), s.key, def);
}
velmorix::tString ReadDB(const tDBSetting<const char*>& s, const char* database,
                         const char* environment, const char* def) {
  if (s.sectionOnly)
    return tDBConnection::ReadDBIniSection(DatabaseOf(s.database, database), s.key, def);
  return tDBConnection::ReadDBIni(DatabaseOf(s.database, database),
                                  DatabaseOf(s.environment, environment), s.key, def);
}

// The configuration cache as the source of the per-database settings.
#include <atomic>

#include "lib_common/configcache.h"
#include "lib_velmorix/db/dbconnection.h"

namespace {
std::atomic<tConfigCache*> gCache{nullptr};

bool ReadFromCache(const char* section, const char* key, velmorix::tString& value) {
  tConfigCache* c = gCache;
  if (!c) return false;
  c->ReadString(section, key, "", value);
  return value.Len() > 0;
}
}  // namespace

void SetDBConfigCache(tConfigCache* cache) {
  gCache = cache;
  SetDBIniReader(cache ? ReadFromCache : nullptr);
}

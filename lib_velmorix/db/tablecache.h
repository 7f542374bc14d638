// The process-wide table-definition cache of a standalone or master server:
// one shared definition per environment and table, handed out only as copies.
// On a slave server definitions live as definition strings at the master's
// lock service instead (see tDBConnection::GetCacheTableDef).
//
// Lock: the cache's own recursive section, held for every operation and
// while a found definition is copied; never while a table is described.
#pragma once

#include "lib_base/charbuf.h"
#include "lib_base/critsec.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"

class tTableDefinition;

// Whoever frees the copies a lookup hands out at the end of a request
// (the request processor).
class tTableDefOwner {
 public:
  virtual ~tTableDefOwner() = default;
  virtual void AddMasterTableDef(tTableDefinition* def) = 0;
};

class tCacheItem {
 public:
  tCacheItem(tTableDefinition* def, const char* env, const char* ident);
  virtual ~tCacheItem();
  tCacheItem(const tCacheItem&) = delete;
  tCacheItem& operator=(const tCacheItem&) = delete;
  ZIX_CLASS_ALLOC(ZIX_Mem_tCacheItem)

  tTableDefinition* Table_Def() const { return table_def; }
  const char* Identifier() const { return identifier; }
  const velmorix::tString& Environment() const { return environment; }

  tTableDefinition* table_def;
  velmorix::tString environment;
  char identifier[255];
};

class tTableCache : public tCriticalSection, public tAutoArray<tCacheItem> {
 public:
  tTableCache();
  ~tTableCache() override;
  ZIX_CLASS_ALLOC(ZIX_Mem_tTableCache)

  // The cached definition itself (for copying under the lock) or null.
  tTableDefinition* FindTable(const char* table, const char* env);
  msboolean DeleteTable(const char* table, const char* env);
  // Marks the definition shared and takes it; false (definition not taken,
  // still shared-marked) when the key is already cached.
  msboolean AddTable(tTableDefinition* def, const char* env);
  msboolean UpdateTableDefinition(tTableDefinition* def, const char* env);
  // Drops every entry but the shared temporary tables ("SH__").
  void FreeCache();
  msboolean Find(const char* key, int& index);

 private:
  // Builds ENV/TABLE upper-cased into cache_ident; null for a key over 254
  // characters, which no entry can have.
  const char* Key(const char* table, const char* env);
  tAutoChar cache_ident;
};

// The process's cache (owned by the global server object once that exists).
tTableCache& DbTableCache();

// Server mode as far as the cache cares: a slave keeps definitions at the
// master's lock service.
void SetDbSlaveMode(bool slave);
bool DbSlaveMode();

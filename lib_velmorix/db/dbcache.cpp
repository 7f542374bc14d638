// The table-definition cache and the definition operations of a connection.
#include <atomic>
#include <cstring>
#include <memory>

#include "lib_base/console.h"
#include "lib_base/thread.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/rebuild.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/tablecache.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/lock/lockengine.h"

using velmorix::tString;

namespace {
// Chooses where definitions live: in this process's cache, or as strings in the lock service when
// set. It is atomic because it is read without a lock.
std::atomic<bool> gSlave{false};
}  // namespace

void SetDbSlaveMode(bool slave) { gSlave = slave; }
bool DbSlaveMode() { return gSlave; }

tTableCache& DbTableCache() {
  static tTableCache cache;
  return cache;
}

// ---- tCacheItem / tTableCache ------------------------------------------------

tCacheItem::tCacheItem(tTableDefinition* def, const char* env, const char* ident)
    : table_def(def), environment(env) {
  std::strncpy(identifier, ident, sizeof identifier - 1);
  identifier[sizeof identifier - 1] = '\0';
}

// The item owns its definition, so taking an item out of the cache and deleting it frees both.
tCacheItem::~tCacheItem() { delete table_def; }

tTableCache::tTableCache() : cache_ident(255, __FILE__, __LINE__) {}

tTableCache::~tTableCache() = default;

// Builds "ENV/TABLE" in upper case, so "prod" and "sa1" give "PROD/SA1". The result points into
// the cache's one buffer and is overwritten by the next call, so callers hold the cache's lock
// while they use it.
const char* tTableCache::Key(const char* table, const char* env) {
  tString k;
  k << (env ? env : "") << "/" << (table ? table : "");
  k.Upper();
  // No table of the database has so long a name: the cache never holds it.
  if (k.Len() > 254) return nullptr;
  // The copy below brings no terminator. Clearing all 255 bytes first supplies it, as a key has at
  // most 254.
  cache_ident.memset(0, cache_ident.getSize());
  cache_ident.memcpy(k.Str(), size_t(k.Len()));
  return cache_ident;
}

namespace {
int CompareStr(void* item, void* key, void*) {
  return std::strcmp(static_cast<tCacheItem*>(item)->Identifier(), static_cast<const char*>(key));
}
}  // namespace

// After a miss, AddTable inserts at the index left here, so index matters even when the result is
// false.
msboolean tTableCache::Find(const char* key, int& index) {
  index = Count();
  return tArray<tCacheItem>::Find(const_cast<char*>(key), index, CompareStr);
}

// Returns the cache's own definition, not a copy. It stays valid only while the caller holds the
// cache's lock, as FindCacheTableDef does until its copy is made.
tTableDefinition* tTableCache::FindTable(const char* table, const char* env) {
  ZIXWAIT(this);
  int i;
  const char* key = Key(table, env);
  return key && Find(key, i) ? Get(i)->Table_Def() : nullptr;
}

msboolean tTableCache::DeleteTable(const char* table, const char* env) {
  ZIXWAIT(this);
  int i;
  const char* key = Key(table, env);
  if (!key || !Find(key, i)) return false;
  tCacheItem* item = Get(i);
  Delete(i);
  delete item;
  return true;
}

// True means that the cache now owns the definition; after false it still belongs to the caller.
msboolean tTableCache::AddTable(tTableDefinition* def, const char* env) {
  ZIXWAIT(this);
  def->SetShared(true);
  const char* key = Key(def->TableName(), env);
  int i;
  if (!key) return false;
  // Two connections can miss the same table and both describe it, since no cache lock is held
  // during the description. The first one to get here wins.
  if (Find(key, i)) {
    tString t;
    t.sprintf(msTr("[tTableCache::AddTable] Definition [%s|%s] already in cache -- IGNORED.\n"),
              def->TableName(), env ? env : "");
    msprintf("[FATAL] %s", t.Str());
    return false;
  }
  Insert(i, new tCacheItem(def, env ? env : "", key));
  return true;
}

msboolean tTableCache::UpdateTableDefinition(tTableDefinition* def, const char* env) {
  ZIXWAIT(this);
  int i;
  const char* key = Key(def->TableName(), env);
  if (!key || !Find(key, i)) return false;
  tTableDefinition* cached = Get(i)->Table_Def();
  // The new content goes into the cached object, which stays in place; def remains the caller's.
  // The second test keeps a definition from being updated from itself.
  if (cached && cached != def) cached->UpdateTableDefinition(*def);
  return true;
}

void tTableCache::FreeCache() {
  ZIXWAIT(this);
  // Runs backwards because Delete(i) moves up the items behind i, which have been visited by then.
  // Shared temporary tables stay in the cache.
  for (int i = Count() - 1; i >= 0; --i) {
    tCacheItem* item = Get(i);
    if (item->Table_Def() && item->Table_Def()->isSharedTempTable()) continue;
    Delete(i);
    delete item;
  }
}

// ---- Connection operations ---------------------------------------------------

namespace {
const char* kNewRoutine = "tDBConnection::NewCacheTableDef";

// The copy goes to the request processor when one is attached.
tTableDefinition* HandOut(tTableDefOwner* owner, tTableDefinition* def) {
  if (owner) owner->AddMasterTableDef(def);
  return def;
}

// Sends a definition's string to the lock service under its full name; a
// string that does not fit goes empty and clears what was stored.
void SendDefStr(tRecordLockEngine* engine, const tTableDefinition* def) {
  if (!engine) return;
  tAutoChar buf(kDefStrBufferSize, __FILE__, __LINE__);
  buf.memset(0, kDefStrBufferSize);
  def->GetDefStr(buf);
  engine->SetTableStruct(ZIX_hashfunc(def->FullName()), def->FullName(), buf);
}

// Whether an ALTER TABLE holds the table in env; info gets the holder.
bool BeingAltered(tRecordLockEngine* engine, const char* table, const char* env, tString& info) {
  // Without a lock engine no alteration can be seen, so the table counts as free.
  if (!engine) return false;
  tString name = engine->GetAlterLockName(table);
  return engine->IsVirtualLock(name.Str(), 0, env, info);
}

// Gives "ENV|TABLE" in upper case, with a bar where the local cache's key has a slash. It must
// equal the definition's FullName(), under which SendDefStr stores the string, or lookups would
// miss.
tString SlaveKey(const char* table, const char* env) {
  tString k;
  k << (env ? env : "") << "|" << (table ? table : "");
  k.Upper();
  return k;
}
}  // namespace

tTableDefinition* tDBConnection::FindCacheTableDef(const char* table, const char* env) {
  // Such a name was never cached (and never reaches the catalogue queries).
  if (!IsSqlIdentifier(table)) return nullptr;
  if (DbSlaveMode()) {
    if (!pLockEngine) return nullptr;
    tString key = SlaveKey(table, env);
    tAutoChar buf(kDefStrBufferSize, __FILE__, __LINE__);
    buf.memset(0, kDefStrBufferSize);
    // DelCacheTableDef removes a definition by storing an empty string, so an empty string counts
    // as not found.
    if (!pLockEngine->GetTableStruct(ZIX_hashfunc(key.Str()), key.Str(), buf) || buf[0] == '\0')
      return nullptr;
    return HandOut(pDefOwner, new tTableDefinition(table, env, buf));
  }
  tTableCache& cache = DbTableCache();
  // Held over both the search and the copy; otherwise another thread could delete the definition
  // between the two. FindTable takes the same lock again inside.
  ZIXWAIT(cache);
  tTableDefinition* found = cache.FindTable(table, env);
  if (!found) return nullptr;
  return HandOut(pDefOwner, new tTableDefinition(*found));
}

// A backup an unfinished rebuild left gives the table its rows back before
// anyone reads it, under the table's alteration lock.
msboolean tDBConnection::RecoverRebuild(const char* table, const char* env) {
  if (bReadOnlyConn) return true;
  tAutoArray<tActionField> none;
  std::unique_ptr<tTableRebuild> rebuild(TableRebuild(table, none, nullptr));
  // No rebuild object means that there is nothing to recover, which is a success.
  if (!rebuild) return true;
  if (!pLockEngine) return rebuild->RecoverUnfinished();
  const tString name = pLockEngine->GetAlterLockName(table);
  tString owner("backup recovery");
  // The session thread's own handle, as every lock it holds.
  const mshandleT holder = mshandleT(CurrentThreadID());
  // A refused lock is not an error: the recovery is left out and the caller goes on.
  if (!pLockEngine->VirtualLock(holder, name.Str(), 0, env, owner)) return true;
  const msboolean ok = rebuild->RecoverUnfinished();
  // Reached whether the recovery worked or not, so the lock does not outlive this call.
  pLockEngine->VirtualUnLock(holder, name.Str(), 0, env);
  return ok;
}

// Describes the table from the database and returns a definition that belongs to the caller; it is
// not put into the cache here. Null means failure.
tTableDefinition* tDBConnection::NewCacheTableDef(const char* table, const char* env) {
  if (!CheckSqlName(table, kNewRoutine)) return nullptr;
  tString info;
  // Asked before anything is read, since a description taken in the middle of an alteration could
  // mix old and new columns.
  if (BeingAltered(pLockEngine, table, env, info)) {
    tString t;
    t.sprintf(msTr("Unable to create Table Definition for %s/%s -- File is being altered by %s\n"),
              env, table, info.Str());
    PushZixError(kCommandFailed, kNewRoutine, t.Str(), nullptr, true);
    return nullptr;
  }
  auto* def = new tTableDefinition(table, env);
  // The one way out after def exists: it frees def and returns null. With a null format it pushes
  // no error of its own.
  auto fail = [&](const char* format, double v = 0) -> tTableDefinition* {
    if (format) {
      tString t;
      t.sprintf(format, def->TableName(), v);
      PushZixError(kCommandFailed, kNewRoutine, t.Str(), nullptr, true);
    }
    delete def;
    return nullptr;
  };
  // Whether it is a view must be known first: a view is adjusted before it is described, and only
  // a real table goes through the backup recovery, which has to come before its columns are read.
  def->SetView(isView(def->TableName()));
  if (def->isView() && !AdjustView(def)) return fail(nullptr);
  if (!def->isView() && !RecoverRebuild(table, env)) return fail(nullptr);
  if (!DescribeTable(def) || !DescribeIndexes(def)) return fail(nullptr);
  if (def->RecnoPos() < 0) {
    tString w;
    w.sprintf(msTr("Table [%s] - R_E_C_N_O_ field NOT FOUND.\n"), def->TableName());
    ShowWarning(kNewRoutine, w.Str());
  }
  // The texts without a number ignore the second argument.
  if (fDBUnified != eDBUnifiedEnabled && def->DeletePos() < 0)
    return fail(msTr("Table [%s] Error - D_E_L_E_T_ field NOT FOUND.\n"));
  // A record of no bytes (no column but R_E_C_N_O_) carries nothing a cursor
  // could read or write.
  if (def->RecLen() <= 0) return fail(msTr("Table [%s] DOES NOT HAVE ANY SUPPORTED COLUMN.\n"));
  if (!AdjustFields(def)) return fail(msTr("Table [%s] Error - ADJUSTFIELDS FAILED.\n"));
  PrepareTraceIndex(def);
  LoadVirtualIndex(def);
  // The name the description used: a database may keep names case-sensitive.
  msint64 last = GetRecCount(def->TableName(), false);
  if (last < 0) return fail(msTr("Table [%s] Error - GETRECCOUNT FAILED.\n"));
  // 2147483647 is the largest signed 32-bit number. A table whose last record already has it is
  // refused, because no higher number would fit a small record number field.
  if (!def->IsLargeRecno() && last >= 2147483647)
    return fail(msTr("Table [%s] Error - Maximum record number (%f) over 2147483647.\n"),
                double(last));
  if (pLockEngine) pLockEngine->SetRecCount(def->Hash(), def->FullName(), last);
  // 2040109465 is 95 percent of 2147483647, rounded up. A last number of 2040109466 gives the
  // warning, and the table can still be used.
  if (!def->IsLargeRecno() && last > 2040109465) {
    tString w;
    w.sprintf(msTr("[WARNING] Table [%s] - Maximum record number (%f) near limit 2147483647.\n"),
              def->TableName(), double(last));
    ZixErrorMsg(w, kNewRoutine, nullptr, true);
  }
  msboolean audit = ReadDB(kAuditAll);
  if (!audit) {
    // The general setting wins. Without it, the table's own entry in the section "AUDIT/" plus
    // environment decides, and no entry means no audit.
    tString section("AUDIT/");
    section << env;
    audit = ReadDBIniSection(section.Str(), table, msboolean(false));
  }
  def->SetAudit(audit);
  return def;
}

void tDBConnection::AddCacheTableDef(tTableDefinition* def, const char* env) {
  ZIXASSERT(!def->isTempTable(), "Internal Operation Failed - AddCacheTableDef");
  if (DbSlaveMode()) {
    SendDefStr(pLockEngine, def);
    return;
  }
  DbTableCache().AddTable(def, env);
}

// Looks in the cache first and describes the table only on a miss, and only if bAutoDescribe
// allows it. In local mode the caller gets a copy, so later changes to the cached definition do
// not reach it.
tTableDefinition* tDBConnection::GetCacheTableDef(const char* table, const char* env,
                                                  msboolean bAutoDescribe) {
  if (tTableDefinition* found = FindCacheTableDef(table, env)) return found;
  if (!bAutoDescribe) return nullptr;
  tTableDefinition* def = NewCacheTableDef(table, env);
  if (!def) return nullptr;
  if (DbSlaveMode()) {
    // Only the definition's string goes to the lock service, so the object itself can be handed
    // out without a copy.
    AddCacheTableDef(def, env);
    return HandOut(pDefOwner, def);
  }
  ZIXASSERT(!def->isTempTable(), "Internal Operation Failed - AddCacheTableDef");
  tTableCache& cache = DbTableCache();
  // Held until the copy is made: once added, the definition belongs to the cache and another
  // thread could delete it.
  ZIXWAIT(cache);
  bool taken = cache.AddTable(def, env);
  auto* copy = new tTableDefinition(*def);
  // A definition refused as a duplicate was never the cache's: free it here.
  if (!taken) delete def;
  return HandOut(pDefOwner, copy);
}

msboolean tDBConnection::DelCacheTableDef(const char* table, const char* env) {
  if (DbSlaveMode()) {
    if (!pLockEngine) return false;
    tString key = SlaveKey(table, env);
    char empty[1] = {'\0'};
    // The lock service has no delete here; storing an empty string makes FindCacheTableDef treat
    // the table as not cached.
    return pLockEngine->SetTableStruct(ZIX_hashfunc(key.Str()), key.Str(), empty);
  }
  return DbTableCache().DeleteTable(table, env);
}

// Puts new content in place of the old; newDef stays the caller's. In local mode a table that is
// not cached is not added, and one under alteration keeps its old definition.
void tDBConnection::RefreshCacheTableDef(tTableDefinition* newDef, const char* env) {
  if (DbSlaveMode()) {
    SendDefStr(pLockEngine, newDef);
    return;
  }
  tString info;
  if (BeingAltered(pLockEngine, newDef->TableName(), env, info)) {
    msprintf("[WARN] %s\n", msTr("'[tDBConnection::RefreshCacheTableDef] Unable to Update file "
                                 "definition due currently running Alter Table."));
    return;
  }
  DbTableCache().UpdateTableDefinition(newDef, env);
}

// Describes the table again in the connection's own environment. The result is 0 once the
// description worked, even when no cached definition was there to update.
msint16 tDBConnection::RefreshCacheTableDef(const char* table) {
  tTableDefinition* def = NewCacheTableDef(table, sDbEnvironment.Str());
  if (!def) return msint16(kCommandFailed);
  RefreshCacheTableDef(def, sDbEnvironment.Str());
  // The refresh took only the content, as a string or into the cached object, so this definition
  // is still ours to free.
  delete def;
  return 0;
}

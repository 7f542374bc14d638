// Environment caches, their list and the time-out job.
#include "client/cacheenv.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <thread>

#include "client/cachenotify.h"
#include "client/clientlog.h"
#include "client/querycache.h"
#include "client/tablecache.h"
#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_common/configcache.h"
#include "lib_common/storedpwd.h"

using velmorix::tString;

namespace {
const char* const kEnvTag = "tZixClientEnvCache";
const char* const kPassTag = "tCacheClientConnThread";

#define ETRACE(...)                                   \
  do {                                            \
    if (CacheTraceEnable()) skorvlog(kEnvTag, __VA_ARGS__); \
  } while (0)
// The do/while wrapper makes the macro a single statement, which the unbraced if/else in
// CheckTimeOut relies on. The arguments are evaluated only while tracing is on.
#define PTRACE(...)                                   \
  do {                                            \
    if (CacheTraceEnable()) skorvlog(kPassTag, __VA_ARGS__); \
  } while (0)

// Index of name in a sorted array of caches, or where it would go.
template <class T, class Key>
bool FindSorted(const std::vector<T*>& v, const char* key, Key keyOf, size_t& index) {
  // Finds the first entry whose key is not below the wanted one, in strcmp order. With keys A, C,
  // E, a search for C gives index 1 and true, a search for D gives index 2 and false. Inserting at
  // the returned index keeps the array sorted, which later searches depend on.
  auto it = std::lower_bound(v.begin(), v.end(), key, [&](T* e, const char* k) {
    return strcmp(keyOf(e), k) < 0;
  });
  index = size_t(it - v.begin());
  return it != v.end() && strcmp(keyOf(*it), key) == 0;
}
const char* TableKey(tISAMFileCache* c) { return c->TableName(); }
const char* QueryKeyOf(tQueryCache* c) { return c->GetHash(); }

// Guards gJob. The mutex is allocated once and never freed, so it can still be locked while static
// objects are being destroyed.
std::mutex& JobLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// The running time-out job; joined by StopCacheTimeOutJob, so no thread of
// the library outlives a shutdown (a host may unload the library then).
struct tCacheTimeOutJob {
  std::mutex m;
  std::condition_variable cv;
  // Read and written under m, so that a change cannot slip in between the job's test and its wait.
  bool stop = false;
  std::thread thread;

  // Runs a pass at once and then one after each wait. The pass runs without m, so
  // StopCacheTimeOutJob can set stop while a long pass is under way.
  void Execute() {
    if (CacheTraceEnable()) skorvlog("tCacheTimeOutJob", "Start Client Cache Control Thread.\n");
    std::unique_lock<std::mutex> l(m);
    while (!stop) {
      l.unlock();
      RunCacheTimeOutPass();
      l.lock();
      // The predicate is tested before sleeping, so a stop that was set during the pass ends the
      // loop without waiting 15 seconds.
      cv.wait_for(l, std::chrono::seconds(15), [this] { return stop; });
    }
    l.unlock();
    if (CacheTraceEnable()) skorvlog("tCacheTimeOutJob", "End Client Cache Control Thread.\n");
  }
};
// The current job, or null when none runs; read and changed under JobLock().
tCacheTimeOutJob* gJob = nullptr;
}  // namespace

std::recursive_mutex& ZixCliCacheLock() {
  // Never destroyed: the time-out job may still run while statics go.
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

// Returns a reference to the pointer, so the list can be installed or cleared through it by a
// caller that holds ZixCliCacheLock().
tZixClientEnvCacheList*& ZixCliCache() {
  static tZixClientEnvCacheList* list = nullptr;
  return list;
}

// Returns 0 without a configuration, without the entry, or for a negative value. The product needs
// 64 bits: 4096 MB is 4294967296 bytes.
long long CacheMemoryLimit(const char* section) {
  tConfigCache* c = GetClientConfigCache();
  if (!c) return 0;
  const long long mb = c->ReadInteger(section, "memorylimit", 0);
  return mb > 0 ? mb * 1048576LL : 0;
}

// ---- environment cache ----

tZixClientEnvCache::tZixClientEnvCache(const char* server, msint port, const char* envname)
    : sServer(server ? server : ""), sEnvName(CacheName(envname)), iPort(port) {
  ETRACE("New - ADDR %p\n", static_cast<void*>(this));
}

tZixClientEnvCache::~tZixClientEnvCache() {
  ETRACE("Delete - ADDR %p - IN\n", static_cast<void*>(this));
  // Remaining references are only logged; the deletion goes on regardless.
  if (iRefCnt > 0)
    skorvlog("tZixClientEnvCache][FATAL", "tZixClientEnvCache * %p deleted with %d active references.\n",
             static_cast<void*>(this), int(iRefCnt));
  // Start was handed a shared_ptr to the link as well, so the link can live on after our share is
  // dropped. It is therefore told to unlink first, before the caches below are deleted.
  if (theCacheLockClient) {
    theCacheLockClient->UnlinkEnvCache();
    theCacheLockClient.reset();
  }
  for (tISAMFileCache* c : aISAMFilesInCache) delete c;
  for (tQueryCache* q : aQueryFilesInCache) delete q;
  ETRACE("Delete - ADDR %p - OUT\n", static_cast<void*>(this));
}

// Only stores the address. InitCacheClient reads it when it builds a link, so it has to be set
// before that call; a link that already exists is not rebuilt.
void tZixClientEnvCache::ConfigLockServer(const char* host, msint16 port) {
  std::lock_guard<std::recursive_mutex> g(lock);
  ETRACE("ConfigLockServer to %s:%d\n", host ? host : "", int(port));
  sLockServerIP = host ? host : "";
  iLockServerPort = port;
}

void tZixClientEnvCache::ConfigLockMirror(const char* host, msint16 port) {
  std::lock_guard<std::recursive_mutex> g(lock);
  ETRACE("ConfigLockMirror to %s:%d\n", host ? host : "", int(port));
  sLockMirrorIP = host ? host : "";
  iLockMirrorPort = port;
}

void tZixClientEnvCache::SetServerBuild(const char* build) {
  std::lock_guard<std::recursive_mutex> g(lock);
  // An exact text comparison. The flag is handed over when a link is built, so it too must be set
  // before InitCacheClient.
  bBuildDiffers = build && *build && strcmp(build, ZIX_BUILD_STAMP) != 0;
}

// Builds and starts a link if there is none, then waits up to 50 times 5 ms, a quarter of a
// second, for it to become ready. The environment lock is held during that wait, so other users of
// this environment wait too. False after a successful start means "not ready yet": the link is
// kept, and a later call just looks at its status without waiting again.
msboolean tZixClientEnvCache::InitCacheClient() {
  std::lock_guard<std::recursive_mutex> g(lock);
  // A thread stopped by a shutdown is replaced by a new one.
  if (theCacheLockClient && theCacheLockClient->Finished()) theCacheLockClient.reset();
  if (!theCacheLockClient) {
    ETRACE("Connecting to [%s:%i]\n", sLockServerIP.Str(), int(iLockServerPort));
    auto link = std::make_shared<tCacheNotifyLink>(this, sEnvName.Str(), sLockServerIP.Str(), msint16(iLockServerPort),
                                                   sLockMirrorIP.Str(), msint16(iLockMirrorPort), bBuildDiffers);
    // A link that fails to start is never stored, so the next call tries with a new one.
    if (!link->Start(link)) return false;
    theCacheLockClient = link;
    // Time to connect and obtain the location; a slower thread keeps going.
    for (int i = 0; i < 50 && theCacheLockClient->GetCacheStatus() != eCacheStatusOk; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return theCacheLockClient->GetCacheStatus() == eCacheStatusOk;
}

void tZixClientEnvCache::UnlinkCacheClientConnThread(tCacheNotifyLink* link) {
  std::lock_guard<std::recursive_mutex> g(lock);
  ETRACE("tZixClientEnvCache %p UnlinkCacheClientConnThread %p", static_cast<void*>(this), static_cast<void*>(link));
  // The pointers are compared because a newer link may already have taken the place; a thread that
  // ends late must not drop its successor.
  if (theCacheLockClient.get() == link) theCacheLockClient.reset();
}

msint tZixClientEnvCache::GetLocation() {
  std::lock_guard<std::recursive_mutex> g(lock);
  return theCacheLockClient ? theCacheLockClient->GetCacheLocation() : -1;
}

// Each call adds a reference that has to be given back through ReleaseIsamFileCache. The name is
// normalized by CacheName first, so lookups and the sort order work on one spelling.
tISAMFileCache* tZixClientEnvCache::GetIsamFileCache(const char* table, msint expires, msint timeout) {
  std::lock_guard<std::recursive_mutex> g(lock);
  ETRACE("GetIsamFileCache on Table %s\n", table ? table : "");
  const tString name = CacheName(table);
  size_t i = 0;
  tISAMFileCache* c = nullptr;
  if (FindSorted(aISAMFilesInCache, name.Str(), TableKey, i)) {
    c = aISAMFilesInCache[i];
  } else {
    c = new tISAMFileCache(sEnvName.Str(), name.Str());
    aISAMFilesInCache.insert(aISAMFilesInCache.begin() + long(i), c);
  }
  c->IncRef();
  // A count of 1 means this is the first open. Later opens share the cache and their limits are
  // ignored: after a first open with 600 and 60, a second one with 300 and 30 still gets 600 and
  // 60.
  if (c->Refs() == 1) {
    std::lock_guard<std::recursive_mutex> t(c->Lock());
    c->SetIsamTimers(expires, timeout);
  }
  return c;
}

void tZixClientEnvCache::ReleaseIsamFileCache(tISAMFileCache* cache) {
  if (!cache) return;
  std::lock_guard<std::recursive_mutex> g(lock);
  cache->DecRef();
  // The last release deletes the cache with its data, so the next open of the table starts empty.
  if (cache->Refs() > 0) return;
  auto it = std::find(aISAMFilesInCache.begin(), aISAMFilesInCache.end(), cache);
  // Taken out of the array before the delete, as later searches read the key of every entry they
  // probe.
  if (it != aISAMFilesInCache.end()) aISAMFilesInCache.erase(it);
  delete cache;
}

// An exclusive cache is never listed and belongs to the caller. A shared one is returned with an
// added reference on a hit. On a miss the caller gets a new cache that is not yet in the array; it
// becomes visible to others only through PutQueryFileCache. Two threads that miss the same query
// at the same time therefore each get their own object.
tQueryCache* tZixClientEnvCache::GetQueryFileCache(const char* query, msboolean exclusive) {
  if (exclusive) return new tQueryCache(query, true);
  std::lock_guard<std::recursive_mutex> g(lock);
  const tString key = QueryKey(query);
  size_t i = 0;
  if (FindSorted(aQueryFilesInCache, key.Str(), QueryKeyOf, i)) {
    aQueryFilesInCache[i]->IncRef();
    ETRACE("GetQueryFileCache [%s] Hit\n", key.Str());
    return aQueryFilesInCache[i];
  }
  ETRACE("GetQueryFileCache [%s] New\n", key.Str());
  return new tQueryCache(query, false);
}

// Lists a shared cache, takes a reference for the caller and passes ownership to the array.
void tZixClientEnvCache::PutQueryFileCache(tQueryCache* cache) {
  std::lock_guard<std::recursive_mutex> g(lock);
  cache->IncRef();
  size_t i = 0;
  // The result is not needed, only the position. If the key is already listed, the new entry goes
  // in front of the older one, and later lookups find the new one.
  FindSorted(aQueryFilesInCache, cache->GetHash(), QueryKeyOf, i);
  aQueryFilesInCache.insert(aQueryFilesInCache.begin() + long(i), cache);
}

// Adds to usedMem instead of setting it, so the caller has to start it at 0.
void tZixClientEnvCache::GetIsamCacheInfo(tString& out, long long& usedMem) {
  std::lock_guard<std::recursive_mutex> g(lock);
  for (tISAMFileCache* c : aISAMFilesInCache) {
    std::lock_guard<std::recursive_mutex> t(c->Lock());
    c->GetIsamCacheInfo(out);
    usedMem += c->GetMemSize();
  }
}

void tZixClientEnvCache::GetQueryCacheInfo(tString& out, long long& usedMem) {
  std::lock_guard<std::recursive_mutex> g(lock);
  for (tQueryCache* q : aQueryFilesInCache) {
    q->GetQueryCacheInfo(out);
    usedMem += q->GetMemSize();
  }
}

void tZixClientEnvCache::ClearAllQueryCache(tString& out) {
  std::lock_guard<std::recursive_mutex> g(lock);
  int removed = 0;
  // Runs from the end, so an erase moves only entries that were already visited. The test comes
  // before the decrement: with 3 entries i is 2, 1, 0, and the unsigned index never wraps inside
  // the body.
  for (size_t i = aQueryFilesInCache.size(); i-- > 0;) {
    if (aQueryFilesInCache[i]->Refs() < 1) {
      delete aQueryFilesInCache[i];
      aQueryFilesInCache.erase(aQueryFilesInCache.begin() + long(i));
      ++removed;
    }
  }
  tString t;
  t.sprintf("clear:%d;remain:%d", removed, int(aQueryFilesInCache.size()));
  out << t;
}

void tZixClientEnvCache::ClearOneQuery(const char* hash, tString& out) {
  std::lock_guard<std::recursive_mutex> g(lock);
  size_t i = 0;
  if (!FindSorted(aQueryFilesInCache, hash ? hash : "", QueryKeyOf, i)) {
    out << "QUERY_NOT_FOUND";
  } else if (aQueryFilesInCache[i]->Refs() > 0) {
    // A cache with references cannot be deleted, since its holders still read rows from it.
    out << "QUERY_IN_USE";
  } else {
    delete aQueryFilesInCache[i];
    aQueryFilesInCache.erase(aQueryFilesInCache.begin() + long(i));
    out << "OK";
  }
}

// Empties the table caches but keeps the objects, because open work areas hold pointers to them.
void tZixClientEnvCache::ClearAllTablesCache(const char* reason) {
  std::lock_guard<std::recursive_mutex> g(lock);
  for (tISAMFileCache* c : aISAMFilesInCache) {
    std::lock_guard<std::recursive_mutex> t(c->Lock());
    c->FreeRecordCache(reason);
    c->FreeSkipCache(reason);
  }
}

void tZixClientEnvCache::ClearTableCache(const char* table, const char* reason) {
  std::lock_guard<std::recursive_mutex> g(lock);
  PTRACE("ClearTableCache - Table %s\n", table ? table : "");
  const tString name = CacheName(table);
  size_t i = 0;
  // A table that nobody has open has no cache here, so there is nothing to clear and the call ends
  // quietly.
  if (!FindSorted(aISAMFilesInCache, name.Str(), TableKey, i)) return;
  tISAMFileCache* c = aISAMFilesInCache[i];
  std::lock_guard<std::recursive_mutex> t(c->Lock());
  c->FreeRecordCache(reason);
  c->FreeSkipCache(reason);
}

void tZixClientEnvCache::CheckTimeOut() {
  // The expired entries are picked under the environment lock; each table
  // cache's lock is taken only while that one is emptied.
  std::lock_guard<std::recursive_mutex> g(lock);
  for (tISAMFileCache* c : aISAMFilesInCache) {
    std::lock_guard<std::recursive_mutex> t(c->Lock());
    if (!c->HasData()) continue;
    const bool timedOut = c->TimedOut(), expired = c->Expired();
    if (!timedOut && !expired) continue;
    if (timedOut)
      PTRACE("CheanUp Isam Cache Data on Table %s due TimeOut\n", c->TableName());
    else
      PTRACE("CheanUp Isam Cache Data on Table %s due Expiration Time\n", c->TableName());
    // When both limits have passed, the time-out is given as the reason.
    const char* reason = timedOut ? "CHECK_TIMEOUT" : "CHECK_EXPIRES";
    c->FreeRecordCache(reason);
    c->FreeSkipCache(reason);
    // Depends on the expiry alone: it also runs when the reason given was the time-out, while a
    // mere time-out leaves the timers as they are.
    if (expired) c->ResetTimers();
  }
  for (size_t i = aQueryFilesInCache.size(); i-- > 0;) {
    tQueryCache* q = aQueryFilesInCache[i];
    // Queries in use are passed over, whatever their age, and looked at again in the next pass.
    if (q->Refs() >= 1) continue;
    const bool timedOut = q->TimedOut();
    if (!timedOut && !q->Expired()) continue;
    if (CacheTraceEnable()) {
      tString info;
      q->GetQueryCacheInfo(info);
      if (timedOut)
        skorvlog(kPassTag, "Remove Query %s from Client Cache due Time-Out.\n", q->GetHash());
      else
        skorvlog(kPassTag, "Remove Query %s from Client Cache due Expiration Time.\n", q->GetHash());
      skorvlog(kPassTag, "--- Query Cache Expires/Time-out.\n%s\n", info.Str());
    }
    // The trace above reads the key and the info from q, so the delete has to come after it. The
    // erase goes by index and does not touch the deleted object.
    delete q;
    aQueryFilesInCache.erase(aQueryFilesInCache.begin() + long(i));
  }
  if (CacheTraceEnable()) {
    tString info;
    long long isam = 0, query = 0;
    // Both info calls take the environment lock again, which works only because it is a recursive
    // mutex.
    GetIsamCacheInfo(info, isam);
    GetQueryCacheInfo(info, query);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm lt;
    localtime_r(&tv.tv_sec, &lt);
    char when[40];
    // tm_year counts from 1900 and tm_mon from 0. Microseconds are cut to milliseconds: 123456
    // prints as 123.
    snprintf(when, sizeof when, "%04d%02d%02d %02d:%02d:%02d.%03d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec, int(tv.tv_usec / 1000));
    msprintf("[%s] ---- SKORV CACHE STATUS (%s) ----\n%s\n--- Cache Used Memory | ISAM %.2f MB | QUERY %.2f MB. ---\n\n",
             when, EnvironmentDisplayName(sEnvName.Str()).Str(), info.Str(), double(isam) / 1024 / 1024, double(query) / 1024 / 1024);
  }
}

// Queries in use count towards the sum but are not candidates, so the total can stay above the
// limit. Example: limit 100, one query in use of 60 and two free ones of 50 and 30 make 140. If
// the 50 comes first in the order, the sum drops to 90 and the 30 stays.
void tZixClientEnvCache::CheckQueryMemory(long long limit) {
  std::lock_guard<std::recursive_mutex> g(lock);
  long long sum = 0;
  for (tQueryCache* q : aQueryFilesInCache) sum += q->GetMemSize();
  if (sum <= limit) return;
  // Least recently hit first: one sort, then one pass (not a search per removal).
  std::vector<tQueryCache*> order;
  for (tQueryCache* q : aQueryFilesInCache)
    if (q->Refs() < 1) order.push_back(q);
  std::stable_sort(order.begin(), order.end(), [](tQueryCache* a, tQueryCache* b) { return a->LastHit() > b->LastHit(); });
  std::vector<tQueryCache*> gone;
  for (tQueryCache* q : order) {
    if (sum <= limit) break;
    if (CacheTraceEnable()) {
      tString info;
      q->GetQueryCacheInfo(info);
      skorvlog(kPassTag, "Remove Query %s from Client Cache due memory limit .\n", q->GetHash());
      skorvlog(kPassTag, "--- Query Cache Cleaned - Memory Limit .\n%s\n", info.Str());
    }
    sum -= q->GetMemSize();
    gone.push_back(q);
  }
  if (gone.empty()) return;
  // Sorted by address for the binary search below. remove_if keeps the order of the entries that
  // stay, so the array remains sorted by key.
  std::sort(gone.begin(), gone.end());
  aQueryFilesInCache.erase(std::remove_if(aQueryFilesInCache.begin(), aQueryFilesInCache.end(),
                                          [&](tQueryCache* q) { return std::binary_search(gone.begin(), gone.end(), q); }),
                           aQueryFilesInCache.end());
  // Deleted last, when the array no longer holds these pointers.
  for (tQueryCache* q : gone) delete q;
}

void tZixClientEnvCache::CheckIsamMemory(long long limit) {
  std::lock_guard<std::recursive_mutex> g(lock);
  // A snapshot of one table cache. Size and last hit are copied under the cache's own lock, so the
  // sort compares fixed values while other threads go on using the tables.
  struct Entry {
    tISAMFileCache* c;
    long long size;
    double lastHit;
  };
  std::vector<Entry> order;
  long long sum = 0;
  for (tISAMFileCache* c : aISAMFilesInCache) {
    std::lock_guard<std::recursive_mutex> t(c->Lock());
    const long long n = c->GetMemSize();
    sum += n;
    // Empty caches are left out, as clearing them would free nothing.
    if (n > 0) order.push_back({c, n, c->LastHit()});
  }
  if (sum <= limit) return;
  std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) { return a.lastHit > b.lastHit; });
  for (const Entry& e : order) {
    if (sum <= limit) break;
    std::lock_guard<std::recursive_mutex> t(e.c->Lock());
    PTRACE("CheanUp Isam Cache Data on Table %s due memory limit reached\n", e.c->TableName());
    // Subtracts the size from the snapshot. The cache may have changed since, so the sum is an
    // estimate until the next pass. Unlike queries, tables in use are emptied too, since their
    // objects stay.
    sum -= e.size;
    e.c->FreeRecordCache("MEMORY_LIMIT");
    e.c->FreeSkipCache("MEMORY_LIMIT");
  }
}

// ---- list ----

tZixClientEnvCache* tZixClientEnvCacheList::GetEnvCache(const char* server, msint port, const char* envname) {
  std::lock_guard<std::recursive_mutex> g(lock);
  const tString name = CacheName(envname);
  const char* srv = server ? server : "";
  for (auto& e : aCachedEnvs) {
    if (e->Port() == port && strcmp(e->Server(), srv) == 0 && strcmp(e->EnvName(), name.Str()) == 0) {
      e->IncRef();
      return e.get();
    }
  }
  // The list holds unique_ptrs, so the raw pointers handed out stay valid when the vector grows
  // and moves its elements.
  aCachedEnvs.push_back(std::make_unique<tZixClientEnvCache>(srv, port, name.Str()));
  aCachedEnvs.back()->IncRef();
  return aCachedEnvs.back().get();
}

// Only lowers the count. An environment without users stays listed with its caches, and the next
// GetEnvCache for the same server, port and name finds it again with a count of 1.
void tZixClientEnvCacheList::ReleaseEnvCache(tZixClientEnvCache* env) {
  if (!env) return;
  std::lock_guard<std::recursive_mutex> g(lock);
  env->DecRef();
}

// Destroys the environments whatever their counts, so no client may use its pointer afterwards.
void tZixClientEnvCacheList::Done() {
  std::lock_guard<std::recursive_mutex> g(lock);
  while (!aCachedEnvs.empty()) aCachedEnvs.pop_back();
}

void tZixClientEnvCacheList::CheckTimeOut() {
  std::lock_guard<std::recursive_mutex> g(lock);
  for (auto& e : aCachedEnvs) e->CheckTimeOut();
}

void tZixClientEnvCacheList::CheckMemory() {
  const long long qry = CacheMemoryLimit("querycache"), isam = CacheMemoryLimit("isamcache");
  // With neither limit configured there is no trimming, and the list's lock is not taken.
  if (qry + isam < 1) return;
  std::lock_guard<std::recursive_mutex> g(lock);
  for (auto& e : aCachedEnvs) {
    e->CheckQueryMemory(qry);
    e->CheckIsamMemory(isam);
  }
}

// ---- time-out job ----

void RunCacheTimeOutPass() {
  // Held for the whole pass, so the list cannot be removed while the job works on it by anyone who
  // keeps to this lock.
  std::lock_guard<std::recursive_mutex> g(ZixCliCacheLock());
  if (tZixClientEnvCacheList* l = ZixCliCache()) {
    l->CheckTimeOut();
    l->CheckMemory();
  }
}

void CheckTimeOutCacheJob() {
  std::lock_guard<std::mutex> g(JobLock());
  if (gJob) return;
  auto* job = new tCacheTimeOutJob;
  try {
    job->thread = std::thread(&tCacheTimeOutJob::Execute, job);
  } catch (...) {
    // std::thread throws when no thread can be started. gJob is still null then, so a later call
    // can try again.
    delete job;
    return;
  }
  gJob = job;
}

void StopCacheTimeOutJob() {
  tCacheTimeOutJob* job = nullptr;
  {
    // The job is taken out of gJob under the lock but joined without it. A second stop at the same
    // time finds null and returns at once, without waiting for the first one.
    std::lock_guard<std::mutex> g(JobLock());
    job = gJob;
    gJob = nullptr;
  }
  if (!job) return;
  {
    // Set under the job's mutex: otherwise the job could test stop, miss the notification just
    // before it sleeps, and hold up the join for 15 seconds.
    std::lock_guard<std::mutex> l(job->m);
    job->stop = true;
  }
  job->cv.notify_all();
  // The thread uses the job's mutex and condition until it ends, so the delete must follow the
  // join. A running pass needs ZixCliCacheLock() and the locks below it; a caller that holds one
  // of them here would wait forever.
  job->thread.join();
  delete job;
}

void StopClientCacheThreads() {
  StopCacheTimeOutJob();
  StopCacheNotifyThreads();
}

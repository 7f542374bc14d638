// Client caches of one process: the list of environment caches (one per
// server, port and environment), each owning the table caches and the
// registered query caches of its environment and the notification thread
// that keeps them valid; and the one time-out job that expires and trims
// them every 15 seconds.
//
// Locks, always in this order: ZixCliCacheLock(), the list's lock, an
// environment's lock, a table cache's lock.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tISAMFileCache;
class tQueryCache;
class tCacheNotifyLink;

class tZixClientEnvCache {
 public:
  tZixClientEnvCache(const char* server, msint port, const char* envname);
  ~tZixClientEnvCache();
  tZixClientEnvCache(const tZixClientEnvCache&) = delete;
  tZixClientEnvCache& operator=(const tZixClientEnvCache&) = delete;

  void IncRef() { ++iRefCnt; }
  void DecRef() { --iRefCnt; }
  msint Refs() const { return iRefCnt; }
  const char* EnvName() const { return sEnvName.Str(); }
  const char* Server() const { return sServer.Str(); }
  msint Port() const { return iPort; }

  void ConfigLockServer(const char* host, msint16 port);
  void ConfigLockMirror(const char* host, msint16 port);
  // The data server's build as its connect learned it (empty: unknown); a
  // known build other than the library's makes a -36 of the lock service
  // final for the notification thread.
  void SetServerBuild(const char* build);
  // Starts the notification thread once; true when it is connected and has
  // its location.
  msboolean InitCacheClient();
  // Location given by the lock service; 0 before it has one, -1 without a thread.
  msint GetLocation();
  // Called by a notification thread that ends while still linked (stopped
  // by a shutdown): the next InitCacheClient starts a new one.
  void UnlinkCacheClientConnThread(tCacheNotifyLink* link);

  // A table's cache, made at its first open with that open's limits (set
  // under this lock: two first opens at once would each see the other's count).
  tISAMFileCache* GetIsamFileCache(const char* table, msint expires, msint timeout);
  void ReleaseIsamFileCache(tISAMFileCache* cache);
  tQueryCache* GetQueryFileCache(const char* query, msboolean exclusive);
  void PutQueryFileCache(tQueryCache* cache);

  void GetIsamCacheInfo(velmorix::tString& out, long long& usedMem);
  void GetQueryCacheInfo(velmorix::tString& out, long long& usedMem);
  void ClearAllQueryCache(velmorix::tString& out);
  void ClearOneQuery(const char* hash, velmorix::tString& out);
  void ClearAllTablesCache(const char* reason);
  void ClearTableCache(const char* table, const char* reason);

  // Steps of the time-out job's passes (limits in bytes).
  void CheckTimeOut();
  void CheckQueryMemory(long long limit);
  void CheckIsamMemory(long long limit);

 private:
  std::recursive_mutex lock;
  msint iRefCnt = 0;
  velmorix::tString sServer, sEnvName;
  msint iPort;
  std::vector<tISAMFileCache*> aISAMFilesInCache;   // owned, by table name
  std::vector<tQueryCache*> aQueryFilesInCache;     // owned, by key
  velmorix::tString sLockServerIP, sLockMirrorIP;
  msint iLockServerPort = 0, iLockMirrorPort = 0;
  msboolean bBuildDiffers = false;
  std::shared_ptr<tCacheNotifyLink> theCacheLockClient;
};

class tZixClientEnvCacheList {
 public:
  ~tZixClientEnvCacheList() { Done(); }
  void IncRef() { ++iRefCnt; }
  void DecRef() { --iRefCnt; }
  msint Refs() const { return iRefCnt; }
  tZixClientEnvCache* GetEnvCache(const char* server, msint port, const char* envname);
  void ReleaseEnvCache(tZixClientEnvCache* env);
  void Done();
  void CheckTimeOut();
  void CheckMemory();
  std::recursive_mutex& Lock() { return lock; }

 private:
  std::recursive_mutex lock;
  msint iRefCnt = 0;
  std::vector<std::unique_ptr<tZixClientEnvCache>> aCachedEnvs;
};

// The process-wide list and its guard; the pointer is null while no data
// client exists.
std::recursive_mutex& ZixCliCacheLock();
tZixClientEnvCacheList*& ZixCliCache();

// Starts the time-out job once for the process (again after a stop).
void CheckTimeOutCacheJob();
// Tells the time-out job to stop and waits for it.
void StopCacheTimeOutJob();
// The time-out job and every notification thread, stopped and joined: what
// a shutdown does before the host may unload the library.
void StopClientCacheThreads();
// One pass of the job (expiry, then memory); what the job runs every 15 s.
void RunCacheTimeOutPass();

// Megabytes of a [section] memorylimit as bytes, in 64 bits.
long long CacheMemoryLimit(const char* section);

// tISAMFileCache: what the server answered for one table of one
// environment, shared by every data client of that environment in the
// process: record images by record number and, per index order, single
// steps, the first and last records and seek results.
//
// The cache's own lock is taken by the caller around each sequence of use
// (Lock()); the operations themselves do not take it.
#pragma once

#include <time.h>
#include <atomic>
#include <mutex>
#include <vector>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tClientWorkArea;
typedef long long msrecno;

// A stopwatch in seconds on the coarse monotonic clock: the cache's limits
// are whole seconds, and every cached move restarts a watch, so it must cost
// next to nothing. A query's watch is restarted by every thread that reads
// the shared result without a lock: the start is a relaxed atomic (a plain
// move on this machine), any of the racing restarts being as good.
class tCacheTimer {
 public:
  tCacheTimer() { Restart(); }
  void Restart() { start.store(Now(), std::memory_order_relaxed); }
  void RestartAt(double now) { start.store(now, std::memory_order_relaxed); }
  double Seconds() const { return Now() - start.load(std::memory_order_relaxed); }
  // Pretend the watch started `s` seconds ago.
  void Backdate(double s) { start.store(Now() - s, std::memory_order_relaxed); }

 
  static double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  }

 private:
  std::atomic<double> start;
};

class tISAMFileCache {
 public:
  tISAMFileCache(const char* envname, const char* tablename);
  ~tISAMFileCache();
  tISAMFileCache(const tISAMFileCache&) = delete;
  tISAMFileCache& operator=(const tISAMFileCache&) = delete;

  std::recursive_mutex& Lock() { return lock; }

  // Reference count: changed under the environment's lock.
  void IncRef() { ++iRefCnt; }
  void DecRef() { --iRefCnt; }
  msint Refs() const { return iRefCnt; }

  void SetIsamTimers(msint expires, msint timeout) {
    iSecExpires = expires;
    iSecTimeOut = timeout;
  }
  msint GetExpires() const { return iSecExpires; }
  msint GetTimeout() const { return iSecTimeOut; }
  double Created() const { return CreatedTimer.Seconds(); }
  double LastUsed() const { return LastUsedTimer.Seconds(); }
  double LastHit() const { return LastHitTimer.Seconds(); }
  msboolean Expired() const { return iSecExpires != 0 && Created() > iSecExpires; }
  msboolean TimedOut() const { return iSecTimeOut != 0 && LastUsed() > iSecTimeOut; }
  void ResetTimers() {
    CreatedTimer.Restart();
    LastUsedTimer.Restart();
  }
  tCacheTimer& CreatedWatch() { return CreatedTimer; }
  tCacheTimer& LastUsedWatch() { return LastUsedTimer; }
  tCacheTimer& LastHitWatch() { return LastHitTimer; }

  msboolean HasData() const { return !aRecords.empty(); }
  const char* TableName() const { return sTableName.Str(); }
  const char* EnvName() const { return sEnvName.Str(); }
  msint RecordCount() const { return msint(aRecords.size()); }
  // Bytes held, in 64 bits so that large caches cannot wrap.
  long long GetMemSize() const;
  void GetIsamCacheInfo(velmorix::tString& out) const;

  // ---- records ----
  msboolean FindRecord(msrecno rrn, size_t& index) const;
  msboolean RetrieveRecord(msrecno rrn, tClientWorkArea* wk);
  void UpdateRecord(msrecno rrn, tClientWorkArea* wk);
  void FreeOneRecord(msrecno rrn);
  void FreeRecordCache(const char* reason);

  // ---- navigation data, per order ----
  msboolean FindSkipNext(msint order, msrecno from, msrecno& to);
  msboolean FindSkipPrev(msint order, msrecno from, msrecno& to);
  void AddSkipNext(msint order, msrecno from, msrecno to);
  void AddSkipPrev(msint order, msrecno from, msrecno to);
  msboolean GetTopRecord(msint order, msrecno& rrn);
  msboolean GetBottomRecord(msint order, msrecno& rrn);
  void SetTopRecord(msint order, msrecno rrn);
  void SetBottomRecord(msint order, msrecno rrn);
  msboolean GetSeek(msint order, const velmorix::tString& key, msboolean soft, msrecno& rrn, msint16& ret);
  void UpdateSeek(msint order, const velmorix::tString& key, msboolean soft, msrecno rrn, msint16 ret);
  void FillCacheArray(msint order);
  msint OrderCount() const { return msint(aOrderCache.size()); }
  void FreeSkipCache(const char* reason);

 private:
  struct Record {
    msrecno iRecno;
    velmorix::tString sRecBuffer;
  };
  struct SkipPair {
    msrecno iFromREC, iNextRec, iPrevRec;
  };
  struct SeekData {
    velmorix::tString sKey;
    msrecno iRecno;
    msint16 iRet;
  };
  struct OrderCache {
    msrecno iTopRec = 0, iBottomRec = 0;
    std::vector<SkipPair> aSkipRecs;
    std::vector<SeekData> aSeekData, aSoftSeekData;
    msint iHitSkip = 0, iHitSeek = 0;
    size_t iHint = 0;  // last step found
  };
  msboolean FindSkip(msint order, msrecno from, msrecno& to, bool next);
  void AddSkip(msint order, msrecno from, msrecno to, bool next);

  std::recursive_mutex lock;
  msint iRefCnt = 0;
  velmorix::tString sEnvName, sTableName;
  std::vector<Record> aRecords;  // sorted by record number
  mutable size_t iRecHint = 0;   // last record found
  std::vector<OrderCache> aOrderCache;
  msint iHitRecno = 0, iSkipFree = 0, iDataFree = 0;
  msint iSecExpires = 0, iSecTimeOut = 0;
  tCacheTimer CreatedTimer, LastUsedTimer, LastHitTimer;
};

// Normalised cache name: surrounding blanks removed, upper case.
velmorix::tString CacheName(const char* name);

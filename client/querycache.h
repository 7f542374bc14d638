// tQueryCache: the complete result of one query as the server delivered
// it (field descriptions, the first-record reply, every row's skip reply),
// found by the MD5 of the query text. Rows never change once registered, so
// readers share it without a lock; only the counts are atomic.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "client/tablecache.h"
#include "lib_base/tstring.h"

class tClientField;

class tQueryCache {
 public:
  tQueryCache(const char* query, msboolean exclusive);
  ~tQueryCache();

  const char* GetHash() const { return sMD5.Str(); }
  const char* GetQuery() const { return sQuery.Str(); }
  double Created() const { return CreatedTimer.Seconds(); }
  double LastHit() const { return LastHitTimer.Seconds(); }
  tCacheTimer& CreatedWatch() { return CreatedTimer; }
  tCacheTimer& LastHitWatch() { return LastHitTimer; }
  void SetQueryTimers(msint expires, msint timeout) {
    iSecExpires = expires;
    iSecTimeOut = timeout;
  }
  msint GetExpires() const { return iSecExpires; }
  msint GetTimeout() const { return iSecTimeOut; }
  msboolean Expired() const { return iSecExpires != 0 && Created() > iSecExpires; }
  msboolean TimedOut() const { return iSecTimeOut != 0 && LastHit() > iSecTimeOut; }
  msboolean Loaded() const { return pFirstRecord != nullptr; }
  void QueryHit() {
    ++iHitcount;
    LastHitTimer.Restart();
  }
  msint RecCount() const { return msint(aQueryRows.size()); }
  msint HitCount() const { return iHitcount; }
  void SetRecordLen(msint n) { iRecordLen = n; }
  msint GetRecordLen() const { return iRecordLen; }
  void SetFirstRecord(const velmorix::tString& reply);
  const velmorix::tString* FirstRecord() const { return pFirstRecord.get(); }
  // The query's open reply (code, id, record length, fields, flags): local
  // work areas are built from it as from the server's.
  void SetOpenReply(const velmorix::tString& r) { sOpenReply = r; }
  const velmorix::tString& OpenReply() const { return sOpenReply; }
  void SetQueryFields(const std::vector<std::unique_ptr<tClientField>>& fields);
  void GetQueryFields(std::vector<std::unique_ptr<tClientField>>& fields, msint& memoCount) const;
  void AddOneRecord(velmorix::tString row) { aQueryRows.push_back(std::move(row)); }
  const velmorix::tString& Row(msint i) const { return aQueryRows[size_t(i)]; }
  void IncRef() { ++iRefCnt; }
  void DecRef() { --iRefCnt; }
  msint Refs() const { return iRefCnt; }
  msboolean isCacheExclusive() const { return bCacheExclusive; }
  long long GetMemSize() const;
  void GetQueryCacheInfo(velmorix::tString& out) const;

 private:
  tCacheTimer CreatedTimer, LastHitTimer;
  velmorix::tString sMD5, sQuery;
  msint iRecordLen = 0;
  std::vector<std::unique_ptr<tClientField>> aQueryFields;
  std::atomic<msint> iRefCnt{0}, iHitcount{0};
  msint iSecExpires = 0, iSecTimeOut = 0;
  msboolean bCacheExclusive;
  std::unique_ptr<velmorix::tString> pFirstRecord;
  std::vector<velmorix::tString> aQueryRows;
  velmorix::tString sOpenReply;
};

// 32 lower-case hex digits of the MD5 of the text's bytes.
velmorix::tString QueryKey(const char* text);

// Table cache: sorted record store and per-order navigation data.
#include "client/tablecache.h"

#include "lib_common/storedpwd.h"

#include <algorithm>
#include <cstring>

#include "client/clientlog.h"
#include "client/workarea.h"
#include "lib_base/console.h"
#include "lib_common/storedpwd.h"

using velmorix::tString;

// Keeps images of one table's records and, per order, the results of earlier moves and seeks, so
// that they can be answered from memory. Records, skip pairs and seek results sit in vectors
// searched with lower_bound, and new entries go in at the position found, which keeps the vectors
// sorted. Lookups answer false on a miss; the Update, Add and Set methods store what was learnt.
// Hits restart the last-hit timer. Record images and navigation data are dropped separately. Names
// are trimmed and upper-cased, so spellings that differ only in case match.
tString CacheName(const char* name) {
  tString s(name ? name : "");
  s.Trim();
  s.Upper();
  return s;
}

tISAMFileCache::tISAMFileCache(const char* envname, const char* tablename)
    : sEnvName(CacheName(envname)), sTableName(CacheName(tablename)) {}

tISAMFileCache::~tISAMFileCache() {
  FreeRecordCache("CACHE_DONE");
  FreeSkipCache("CACHE_DONE");
}

// An estimate: every image is taken to be as long as the first, a skip pair counts 24 bytes and a
// seek entry its key plus 48. Two records of 100 bytes and three skip pairs give 200 + 72 = 272.
long long tISAMFileCache::GetMemSize() const {
  long long n = 0;
  if (!aRecords.empty()) n = (long long)aRecords.front().sRecBuffer.Len() * (long long)aRecords.size();
  for (const OrderCache& o : aOrderCache) {
    n += 24LL * (long long)o.aSkipRecs.size();
    for (const SeekData& s : o.aSeekData) n += s.sKey.Size() + 48;
    for (const SeekData& s : o.aSoftSeekData) n += s.sKey.Size() + 48;
  }
  return n;
}

void tISAMFileCache::GetIsamCacheInfo(tString& out) const {
  tString t;
  t.sprintf("table:%s;msize:%lld;refs:%d;created:%lld;lastused:%lld;lasthit:%lld;records:%d;record_hit:%d;"
            "expires:%d;timeout:%d;",
            sTableName.Str(), GetMemSize(), int(iRefCnt), (long long)Created(), (long long)LastUsed(),
            (long long)LastHit(), int(aRecords.size()), int(iHitRecno), int(iSecExpires), int(iSecTimeOut));
  out << t;
  for (size_t i = 0; i < aOrderCache.size(); ++i) {
    const OrderCache& o = aOrderCache[i];
    const size_t seeks = o.aSeekData.size() + o.aSoftSeekData.size();
    // Growing the array to reach a higher order leaves empty slots, which are not listed. A slot
    // that holds just a top or bottom record is left out too.
    if (o.aSkipRecs.size() + seeks == 0) continue;
    t.sprintf("order_data:%d,%d,%d;order_hit:%d,%d,%d;", int(i), int(o.aSkipRecs.size()), int(seeks), int(i),
              int(o.iHitSkip), int(o.iHitSeek));
    out << t;
  }
  t.sprintf("clears:%d,%d\n", int(iSkipFree), int(iDataFree));
  out << t;
}

// On a miss, index is the place where the record belongs: with records 5, 8 and 12, a search for 9
// answers false with index 2. The hint is only a guess whose bound and record number are both
// checked, so inserting or erasing records need not reset it.
msboolean tISAMFileCache::FindRecord(msrecno rrn, size_t& index) const {
  // Reading in order asks for the neighbour of the last record found.
  for (size_t h : {iRecHint + 1, iRecHint}) {
    if (h < aRecords.size() && aRecords[h].iRecno == rrn) {
      index = iRecHint = h;
      return true;
    }
  }
  auto it = std::lower_bound(aRecords.begin(), aRecords.end(), rrn,
                             [](const Record& r, msrecno n) { return r.iRecno < n; });
  index = size_t(it - aRecords.begin());
  const bool found = it != aRecords.end() && it->iRecno == rrn;
  if (found) iRecHint = index;
  return found;
}

// A hit overwrites the work area's record buffer and position; a miss leaves the work area
// untouched. The clock is read once, so that on a hit both timers get the same instant.
msboolean tISAMFileCache::RetrieveRecord(msrecno rrn, tClientWorkArea* wk) {
  size_t i = 0;
  const double now = tCacheTimer::Now();
  if (!FindRecord(rrn, i)) {
    LastUsedTimer.RestartAt(now);
    return false;
  }
  const tString& img = aRecords[i].sRecBuffer;
  // The table's structure changed while the image was cached: the image
  // cannot be shown, so it goes and the server answers instead.
  if (img.Len() != wk->GetInternalRecLen()) {
    aRecords.erase(aRecords.begin() + long(i));
    LastUsedTimer.RestartAt(now);
    return false;
  }
  ++iHitRecno;
  LastHitTimer.RestartAt(now);
  memcpy(wk->GetInternalRec(), img.Str(), size_t(img.Len()));
  wk->SetRecno(rrn);
  wk->Updated();
  wk->SetResync(true);
  if (CacheTraceEnable())
    skorvlog("tISAMFileCache", "Retrieve Record %lld of table %s\n", rrn, wk->FileName());
  LastUsedTimer.RestartAt(now);
  return true;
}

void tISAMFileCache::UpdateRecord(msrecno rrn, tClientWorkArea* wk) {
  tString img;
  const msint len = wk->GetInternalRecLen();
  img.SetLen(len);
  if (len > 0) memcpy(img.Str(), wk->GetInternalRec(), size_t(len));
  size_t i = 0;
  // The index serves both outcomes: it names the image to replace, or the insertion point that
  // keeps record numbers ascending and unique.
  if (FindRecord(rrn, i))
    aRecords[i].sRecBuffer = img;
  else
    aRecords.insert(aRecords.begin() + long(i), Record{rrn, img});
}

void tISAMFileCache::FreeOneRecord(msrecno rrn) {
  size_t i = 0;
  if (FindRecord(rrn, i)) aRecords.erase(aRecords.begin() + long(i));
}

// Returning early on an empty store keeps iDataFree a count of the clears that dropped something.
// The first snapshot comes before the reset so that the trace still shows the old hit count.
void tISAMFileCache::FreeRecordCache(const char* reason) {
  if (aRecords.empty()) return;
  const bool trace = CacheTraceEnable();
  tString before, after;
  if (trace) GetIsamCacheInfo(before);
  ++iDataFree;
  iHitRecno = 0;
  aRecords.clear();
  if (trace) {
    GetIsamCacheInfo(after);
    msprintf("FreeRecordCache (%s) Table %s\n%s%s\n", reason, sTableName.Str(), before.Str(), after.Str());
  }
}

// Removes whole order slots, so top and bottom records, seek results and per-order hit counts go
// together with the skip pairs.
void tISAMFileCache::FreeSkipCache(const char* reason) {
  if (aOrderCache.empty()) return;
  const bool trace = CacheTraceEnable();
  tString before, after;
  if (trace) GetIsamCacheInfo(before);
  ++iSkipFree;
  aOrderCache.clear();
  if (trace) {
    GetIsamCacheInfo(after);
    msprintf("FreeSkipCache (%s) Env %s Table %s\n%s%s\n", reason, EnvironmentDisplayName(sEnvName.Str()).Str(), sTableName.Str(),
             before.Str(), after.Str());
  }
}

// Grows the array but never shrinks it: order 3 on an empty cache creates slots 0 to 3. A negative
// order adds nothing, so callers test the sign again before indexing. Growth can move the slots,
// so a reference to one must be taken after this call.
void tISAMFileCache::FillCacheArray(msint order) {
  const msint16 o = msint16(order);
  if (o < 0) return;
  if (aOrderCache.size() <= size_t(o)) aOrderCache.resize(size_t(o) + 1);
}

// Looks at the hinted pair and the one after it before the binary search, which suits reading in
// sequence. Unlike the other lookups it creates no slot for an unknown order.
msboolean tISAMFileCache::FindSkip(msint order, msrecno from, msrecno& to, bool next) {
  if (order < 0 || size_t(order) >= aOrderCache.size()) return false;
  OrderCache& o = aOrderCache[size_t(order)];
  auto it = o.aSkipRecs.end();
  for (size_t h : {o.iHint + 1, o.iHint})
    if (h < o.aSkipRecs.size() && o.aSkipRecs[h].iFromREC == from) {
      it = o.aSkipRecs.begin() + long(h);
      break;
    }
  if (it == o.aSkipRecs.end())
    it = std::lower_bound(o.aSkipRecs.begin(), o.aSkipRecs.end(), from,
                          [](const SkipPair& p, msrecno n) { return p.iFromREC < n; });
  bool ok = false;
  if (it != o.aSkipRecs.end() && it->iFromREC == from) {
    o.iHint = size_t(it - o.aSkipRecs.begin());
    to = next ? it->iNextRec : it->iPrevRec;
    // A pair may know one direction only, and 0 marks the other as unknown. After AddSkipNext(2,
    // 10, 14), FindSkipNext from 10 gives 14, while FindSkipPrev finds the pair but sets to to 0
    // and answers false.
    ok = to >= 1;
  }
  const double now = tCacheTimer::Now();
  if (ok) {
    ++o.iHitSkip;
    LastHitTimer.RestartAt(now);
  }
  LastUsedTimer.RestartAt(now);
  return ok;
}

msboolean tISAMFileCache::FindSkipNext(msint order, msrecno from, msrecno& to) { return FindSkip(order, from, to, true); }
msboolean tISAMFileCache::FindSkipPrev(msint order, msrecno from, msrecno& to) {
  return FindSkip(order, from, to, false);
}

void tISAMFileCache::AddSkip(msint order, msrecno from, msrecno to, bool next) {
  FillCacheArray(order);
  if (order < 0) return;
  OrderCache& o = aOrderCache[size_t(order)];
  auto it = std::lower_bound(o.aSkipRecs.begin(), o.aSkipRecs.end(), from,
                             [](const SkipPair& p, msrecno n) { return p.iFromREC < n; });
  // Both directions share one pair per starting record, so an existing pair is completed and its
  // other direction is kept.
  if (it == o.aSkipRecs.end() || it->iFromREC != from) it = o.aSkipRecs.insert(it, SkipPair{from, 0, 0});
  (next ? it->iNextRec : it->iPrevRec) = to;
}

void tISAMFileCache::AddSkipNext(msint order, msrecno from, msrecno to) { AddSkip(order, from, to, true); }
void tISAMFileCache::AddSkipPrev(msint order, msrecno from, msrecno to) { AddSkip(order, from, to, false); }

// A stored number of 0 or less counts as unknown, so SetTopRecord with 0 makes this answer false
// again; rrn is then left unchanged.
msboolean tISAMFileCache::GetTopRecord(msint order, msrecno& rrn) {
  FillCacheArray(order);
  LastUsedTimer.Restart();
  if (order < 0 || aOrderCache[size_t(order)].iTopRec <= 0) return false;
  rrn = aOrderCache[size_t(order)].iTopRec;
  LastHitTimer.Restart();
  return true;
}

msboolean tISAMFileCache::GetBottomRecord(msint order, msrecno& rrn) {
  FillCacheArray(order);
  if (order < 0 || aOrderCache[size_t(order)].iBottomRec <= 0) return false;
  rrn = aOrderCache[size_t(order)].iBottomRec;
  LastHitTimer.Restart();
  return true;
}

void tISAMFileCache::SetTopRecord(msint order, msrecno rrn) {
  FillCacheArray(order);
  if (order >= 0) aOrderCache[size_t(order)].iTopRec = rrn;
}

void tISAMFileCache::SetBottomRecord(msint order, msrecno rrn) {
  FillCacheArray(order);
  if (order >= 0) aOrderCache[size_t(order)].iBottomRec = rrn;
}

namespace {
// Orders keys by their bytes up to the first NUL and treats a null text as empty. Lookup and
// insertion must both use this order, or the binary search would miss stored keys.
bool KeyLess(const velmorix::tString& a, const char* b) {
  return strcmp(a.Str() ? a.Str() : "", b) < 0;
}
}  // namespace

// Soft and exact seeks have separate lists, since the same key can give different results in each.
// A true answer means that the outcome is known, not that a record was found: ret carries the
// stored code, which may be a failure.
msboolean tISAMFileCache::GetSeek(msint order, const tString& key, msboolean soft, msrecno& rrn, msint16& ret) {
  FillCacheArray(order);
  LastUsedTimer.Restart();
  if (order < 0) return false;
  OrderCache& o = aOrderCache[size_t(order)];
  std::vector<SeekData>& v = soft ? o.aSoftSeekData : o.aSeekData;
  const char* k = key.Str() ? key.Str() : "";
  auto it = std::lower_bound(v.begin(), v.end(), k, [](const SeekData& d, const char* s) { return KeyLess(d.sKey, s); });
  if (it == v.end() || strcmp(it->sKey.Str() ? it->sKey.Str() : "", k) != 0) return false;
  rrn = it->iRecno;
  ret = it->iRet;
  ++o.iHitSeek;
  LastHitTimer.Restart();
  return true;
}

void tISAMFileCache::UpdateSeek(msint order, const tString& key, msboolean soft, msrecno rrn, msint16 ret) {
  FillCacheArray(order);
  if (order < 0) return;
  OrderCache& o = aOrderCache[size_t(order)];
  std::vector<SeekData>& v = soft ? o.aSoftSeekData : o.aSeekData;
  const char* k = key.Str() ? key.Str() : "";
  auto it = std::lower_bound(v.begin(), v.end(), k, [](const SeekData& d, const char* s) { return KeyLess(d.sKey, s); });
  // The entry goes in front of any with an equal key, so GetSeek returns the newest. The record
  // number is kept for codes 0 and -28 and stored as 0 for the rest: UpdateSeek with record 7 and
  // code -1 stores 0 and -1.
  v.insert(it, SeekData{key, (ret == 0 || ret == -28) ? rrn : 0, ret});
}

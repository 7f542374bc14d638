#include "lib_velmorix/lock/locktables.h"

#include <algorithm>

void tLocationOwner::AddOwner(mshandleT owner) {
  for (auto& o : aOwnerList)
    if (o.iOwner == owner) {
      ++o.iCnt;
      return;
    }
  aOwnerList.push_back({owner, 1});
}

void tLocationOwner::DecOwner(mshandleT owner) {
  for (auto it = aOwnerList.begin(); it != aOwnerList.end(); ++it)
    if (it->iOwner == owner) {
      if (--it->iCnt <= 0) aOwnerList.erase(it);
      return;
    }
}

size_t tTableLocks::FindLockNode(msrecno recno, bool& found) const {
  auto it = std::lower_bound(locks.begin(), locks.end(), recno,
                             [](const tRecordLockNode& n, msrecno r) { return n.recno < r; });
  found = it != locks.end() && it->recno == recno;
  return static_cast<size_t>(it - locks.begin());
}

const tRecordLockNode* tTableLocks::Lock(msrecno recno) const {
  bool found;
  size_t at = FindLockNode(recno, found);
  return found ? &locks[at] : nullptr;
}

tRecordLockNode* tTableLocks::Lock(msrecno recno) {
  bool found;
  size_t at = FindLockNode(recno, found);
  return found ? &locks[at] : nullptr;
}

void tTableLocks::InsertLock(size_t at, mshandleT owner, msrecno recno, msint location) {
  tRecordLockNode n;
  n.owner = owner;
  n.recno = recno;
  n.location = location;
  n.lock_timer.Start();
  locks.insert(locks.begin() + static_cast<std::ptrdiff_t>(at), n);
}

size_t tTableLocks::ReleaseLocks(mshandleT owner, msint location, msrecno recno) {
  if (recno != 0) {
    bool found;
    size_t at = FindLockNode(recno, found);
    if (!found || !locks[at].HeldBy(owner, location)) return 0;
    locks.erase(locks.begin() + static_cast<std::ptrdiff_t>(at));
    return 1;
  }
  // One pass: the other holders' locks keep their order.
  size_t before = locks.size();
  locks.erase(std::remove_if(locks.begin(), locks.end(),
                             [&](const tRecordLockNode& n) { return n.HeldBy(owner, location); }),
              locks.end());
  return before - locks.size();
}

msrecno tTableLocks::NextRecno(msint chunk) {
  msrecno first = lock_reccount + 1;
  lock_reccount += chunk;
  return first;
}

void tTableLocks::SetRecCount(msrecno recs) {
  if (recs == 0 || lock_reccount < recs) lock_reccount = recs;
}

bool tTableLocks::SetOpen(mshandleT owner, bool bExclusive, msint location) {
  if (!openclose_list.empty() && (exclusive || bExclusive)) return false;
  exclusive = bExclusive;
  tOpenCloseNode* oc = FindOCNode(owner, location);
  if (!oc) {
    openclose_list.push_back({owner, location, 0, 0});
    oc = &openclose_list.back();
  }
  ++oc->nOpenCnt;
  return true;
}

tOpenCloseNode* tTableLocks::FindOCNode(mshandleT owner, msint location) {
  for (auto& oc : openclose_list)
    if (oc.owner == owner && oc.location == location) return &oc;
  return nullptr;
}

void tTableLocks::SetCacheNotify(mshandleT owner, msint iCacheLocation, msint location) {
  tLocationOwner* reg = nullptr;
  for (auto& r : cache_location_list)
    if (r.iCacheLocation == iCacheLocation) {
      reg = &r;
      break;
    }
  if (!reg) {
    cache_location_list.push_back({location, iCacheLocation, {}});
    reg = &cache_location_list.back();
  }
  reg->AddOwner(owner);
  if (tOpenCloseNode* oc = FindOCNode(owner, location)) oc->cache_location = iCacheLocation;
}

void tTableLocks::ClearCacheNotify(mshandleT owner, msint iCacheLocation, msint location) {
  for (auto it = cache_location_list.begin(); it != cache_location_list.end(); ++it)
    if (it->iCacheLocation == iCacheLocation) {
      it->DecOwner(owner);
      if (it->aOwnerList.empty()) cache_location_list.erase(it);
      return;
    }
}

bool tTableLocks::SetClose(mshandleT owner, msint location) {
  tOpenCloseNode* oc = FindOCNode(owner, location);
  if (!oc) return false;
  exclusive = false;
  if (--oc->nOpenCnt >= 1) return true;
  if (oc->cache_location > 0) ClearCacheNotify(owner, oc->cache_location, location);
  // ClearCacheNotify does not touch openclose_list, so oc is still valid.
  openclose_list.erase(openclose_list.begin() + (oc - openclose_list.data()));
  return true;
}

void tTableLocks::ClearLocation(msint location) {
  locks.erase(std::remove_if(locks.begin(), locks.end(),
                             [&](const tRecordLockNode& n) { return n.location == location; }),
              locks.end());
  for (auto& oc : openclose_list)
    if (oc.cache_location == location) oc.cache_location = 0;
  openclose_list.erase(std::remove_if(openclose_list.begin(), openclose_list.end(),
                                      [&](const tOpenCloseNode& n) { return n.location == location; }),
                       openclose_list.end());
  cache_location_list.erase(
      std::remove_if(cache_location_list.begin(), cache_location_list.end(),
                     [&](const tLocationOwner& n) { return n.iLocation == location; }),
      cache_location_list.end());
}

/*
 * Keeps a table's record locks, open instances and cache registrations in separate lists, tied
 * together by owner and location numbers rather than pointers. An open instance remembers the
 * cache location registered for it, so its last close also withdraws that registration. Clearing a
 * location skips these counts and removes its entries directly. The bucket lookups at the end find
 * or create the table that such calls work on.
 */
#include "lib_velmorix/lock/locktables.h"

#include <cstring>

#include "lib_velmorix/lock/lockarrays.h"

// A repeated owner raises its count instead of getting a second entry: two calls for owner 7 leave
// one entry with iCnt 2, which takes two DecOwner calls to remove.
void tLocationOwner::AddOwner(mshandleT owner) {
  for (int i = 0; i < aOwnerList.Count(); ++i)
    if (aOwnerList[i].iOwner == owner) {
      ++aOwnerList[i].iCnt;
      return;
    }
  tOwnerCnt* o = new tOwnerCnt;
  o->iOwner = owner;
  o->iCnt = 1;
  aOwnerList.Add(o);
}

void tLocationOwner::DecOwner(mshandleT owner) {
  for (int i = 0; i < aOwnerList.Count(); ++i)
    if (aOwnerList[i].iOwner == owner) {
      if (--aOwnerList[i].iCnt <= 0) DeleteAt(aOwnerList, i);
      return;
    }
}

tRecordLockNode* tTableLocks::Lock(msrecno recno) const {
  int at;
  return FindLockNode(recno, at) ? locks.Get(at) : nullptr;
}

int tTableLocks::ReleaseAll(mshandleT owner, msint location) {
  // One pass: the other holders' locks keep their order.
  return TakeWhere(
      locks, [&](const tRecordLockNode& n) { return n.HeldBy(owner, location); },
      [&](tRecordLockNode* n) { Recycle(n); });
}

// Reserves chunk numbers and returns the first: at a count of 10, a chunk of 5 returns 11 and
// leaves 15, so the next caller starts at 16.
msrecno tTableLocks::NextRecno(msint chunk) {
  msrecno first = lock_reccount + 1;
  lock_reccount += chunk;
  return first;
}

// The count only rises, except that 0 resets it: at 15, a value of 12 changes nothing and 20 is
// taken over.
void tTableLocks::SetRecCount(msrecno recs) {
  if (recs == 0 || lock_reccount < recs) lock_reccount = recs;
}

// An exclusive open needs an empty list, and the holder's own instances count too, so even the
// exclusive holder cannot open a second time.
bool tTableLocks::SetOpen(mshandleT owner, bool bExclusive, msint location) {
  if (openclose_list.Count() > 0 && (exclusive || bExclusive)) return false;
  exclusive = bExclusive;
  tOpenCloseNode* oc = FindOCNode(owner, location);
  if (!oc) {
    oc = new tOpenCloseNode;
    oc->owner = owner;
    oc->location = location;
    openclose_list.Add(oc);
  }
  ++oc->nOpenCnt;
  return true;
}

tOpenCloseNode* tTableLocks::FindOCNode(mshandleT owner, msint location) const {
  for (int i = 0; i < openclose_list.Count(); ++i) {
    tOpenCloseNode* oc = openclose_list.Get(i);
    if (oc->owner == owner && oc->location == location) return oc;
  }
  return nullptr;
}

void tTableLocks::SetCacheNotify(mshandleT owner, msint iCacheLocation, msint location) {
  tLocationOwner* reg = nullptr;
  for (int i = 0; i < cache_location_list.Count() && !reg; ++i)
    if (cache_location_list[i].iCacheLocation == iCacheLocation) reg = cache_location_list.Get(i);
  if (!reg) {
    reg = new tLocationOwner;
    reg->iLocation = location;
    reg->iCacheLocation = iCacheLocation;
    cache_location_list.Add(reg);
  }
  reg->AddOwner(owner);
  // Noted on the open instance for SetClose; without an open instance, only an explicit
  // ClearCacheNotify drops this owner.
  if (tOpenCloseNode* oc = FindOCNode(owner, location)) oc->cache_location = iCacheLocation;
}

void tTableLocks::ClearCacheNotify(mshandleT owner, msint iCacheLocation, msint) {
  for (int i = 0; i < cache_location_list.Count(); ++i) {
    tLocationOwner& reg = cache_location_list[i];
    if (reg.iCacheLocation != iCacheLocation) continue;
    reg.DecOwner(owner);
    if (reg.aOwnerList.Count() == 0) DeleteAt(cache_location_list, i);
    return;
  }
}

bool tTableLocks::SetClose(mshandleT owner, msint location) {
  tOpenCloseNode* oc = FindOCNode(owner, location);
  if (!oc) return false;
  // An exclusive open is alone and has a count of 1, so a close that finds the flag set is the
  // last one.
  exclusive = false;
  if (--oc->nOpenCnt >= 1) return true;
  if (oc->cache_location > 0) ClearCacheNotify(owner, oc->cache_location, location);
  // ClearCacheNotify does not touch openclose_list, so oc is still there.
  DeleteAt(openclose_list, openclose_list.IndexOf(oc));
  return true;
}

void tTableLocks::ClearLocation(msint location) {
  DeleteWhere(locks, [&](const tRecordLockNode& n) { return n.location == location; });
  // Instances of other locations stay open but lose their link to this cache location, so their
  // last close skips ClearCacheNotify.
  for (int i = 0; i < openclose_list.Count(); ++i)
    if (openclose_list[i].cache_location == location) openclose_list[i].cache_location = 0;
  DeleteWhere(openclose_list, [&](const tOpenCloseNode& n) { return n.location == location; });
  DeleteWhere(cache_location_list, [&](const tLocationOwner& n) { return n.iLocation == location; });
}

tTableLocks* tLockServerNode::FindListed(const char* table) const {
  for (int i = 0; i < tables.Count(); ++i) {
    tTableLocks* t = tables.Get(i);
    if (std::strcmp(t->TableName().Str(), table) == 0) return last_ = t;
  }
  return nullptr;
}

tTableLocks* tLockServerNode::FindOrCreate(const char* table) {
  if (tTableLocks* t = Find(table)) return t;
  tTableLocks* t = new tTableLocks(table);
  tables.Add(t);
  return last_ = t;
}

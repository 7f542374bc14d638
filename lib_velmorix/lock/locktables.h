// Per-table state of the lock server: record locks, open instances, cache
// registrations, record count and structure string, and the bucket that
// holds the tables of one hash value. None of these classes locks anything:
// the lock server's own lock guards all of them.
#pragma once

#include <cstring>
#include <vector>

#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/lock/locktimer.h"

// One record lock; record number 0 is the table lock.
class tRecordLockNode {
 public:
  virtual ~tRecordLockNode() = default;
  bool HeldBy(mshandleT o, msint l) const { return owner == o && location == l; }

  mshandleT owner = 0;
  msrecno recno = 0;
  msint location = 0;
  tLockTimer lock_timer;     // started when granted
  msint cnt_lock_failed = 0; // other holders refused this lock

  ZIX_CLASS_ALLOC(ZIX_Mem_tRecordLockNode)
};

// One open instance of (owner, location).
class tOpenCloseNode {
 public:
  virtual ~tOpenCloseNode() = default;
  mshandleT owner = 0;
  msint location = 0;
  msint nOpenCnt = 0;
  msint cache_location = 0;  // 0: none

  ZIX_CLASS_ALLOC(ZIX_Mem_tOpenCloseNode)
};

// One owner of a cache registration.
class tOwnerCnt {
 public:
  virtual ~tOwnerCnt() = default;
  mshandleT iOwner = 0;
  msint iCnt = 0;
};

// One cache registration, found by its cache location.
class tLocationOwner {
 public:
  virtual ~tLocationOwner() = default;
  void AddOwner(mshandleT owner);
  void DecOwner(mshandleT owner);

  msint iLocation = 0;
  msint iCacheLocation = 0;
  tAutoArray<tOwnerCnt> aOwnerList;  // insertion order

  ZIX_CLASS_ALLOC(ZIX_Mem_tLocationOwner)
};

class tTableLocks {
 public:
  explicit tTableLocks(const char* name) : sFullTableName(name) {}
  virtual ~tTableLocks() {
    for (tRecordLockNode* n : spares_) delete n;
  }
  tTableLocks(const tTableLocks&) = delete;
  tTableLocks& operator=(const tTableLocks&) = delete;

  const velmorix::tString& TableName() const { return sFullTableName; }
  bool Exclusive() const { return exclusive; }

  // Record locks, sorted by record number, unique.
  // True with the index of recno, or false with its insertion place.
  // Inline, as the steps below: every record lock and unlock runs them.
  bool FindLockNode(msrecno recno, int& index) const {
    // tArray::Find's bisection, the numbers compared in place.
    int l = 0, r = locks.FCount - 1;
    bool found = false;
    while (l <= r) {
      const int i = (l + r) / 2;
      const msrecno at = locks.FList[i]->recno;
      if (at < recno) {
        l = i + 1;
      } else {
        r = i - 1;
        if (at == recno) {
          l = i;
          found = true;
        }
      }
    }
    index = l;
    return found;
  }
  tRecordLockNode* Lock(msrecno recno) const;
  // Lock(0), the table's own lock: first in the list unless numbers below
  // 0 are held, so most often told without a search.
  const tRecordLockNode* TableLock() const {
    if (locks.FCount == 0 || locks.FList[0]->recno > 0) return nullptr;
    return locks.FList[0]->recno == 0 ? locks.FList[0] : Lock(0);
  }
  void InsertLock(int at, mshandleT owner, msrecno recno, msint location) {
    tRecordLockNode* n;
    if (!spares_.empty()) {
      n = spares_.back();
      spares_.pop_back();
      *n = tRecordLockNode();
    } else {
      n = new tRecordLockNode;
    }
    n->owner = owner;
    n->recno = recno;
    n->location = location;
    n->lock_timer.Start();
    locks.Insert(at, n);
  }
  // Releases one lock of the holder (recno != 0) or all of them (recno 0);
  // returns how many went.
  int ReleaseLocks(mshandleT owner, msint location, msrecno recno) {
    if (recno == 0) return ReleaseAll(owner, location);
    int at;
    if (!FindLockNode(recno, at) || !locks[at].HeldBy(owner, location)) return 0;
    tRecordLockNode* n = locks.Get(at);
    locks.Delete(at);
    Recycle(n);
    return 1;
  }

  // Record numbering.
  msrecno NextRecno(msint chunk);
  msrecno RecCount() const { return lock_reccount; }
  void SetRecCount(msrecno recs);

  // Open registry and cache registrations.
  bool SetOpen(mshandleT owner, bool bExclusive, msint location);
  tOpenCloseNode* FindOCNode(mshandleT owner, msint location) const;
  void SetCacheNotify(mshandleT owner, msint iCacheLocation, msint location);
  void ClearCacheNotify(mshandleT owner, msint iCacheLocation, msint location);
  // false: no open instance of the holder.
  bool SetClose(mshandleT owner, msint location);

  // Everything of one location goes.
  void ClearLocation(msint location);

  velmorix::tString sFullTableName;
  msrecno lock_reccount = 0;
  bool exclusive = false;
  tAutoArray<tRecordLockNode> locks;
  tAutoArray<tOpenCloseNode> openclose_list;       // insertion order
  tAutoArray<tLocationOwner> cache_location_list;  // insertion order
  velmorix::tString lck_table_def_str;

 private:
  int ReleaseAll(mshandleT owner, msint location);
  // Released nodes kept for the next locks, up to kSpareLocks: a lock and
  // unlock pair, or an appender that lets its new records go in batches of
  // up to that many, allocates nothing.
  static constexpr size_t kSpareLocks = 256;
  std::vector<tRecordLockNode*> spares_;
  void Recycle(tRecordLockNode* n) {
    if (spares_.size() < kSpareLocks)
      spares_.push_back(n);
    else
      delete n;
  }

 public:
  ZIX_CLASS_ALLOC(ZIX_Mem_tTableLocks)
};

// One of the 512 buckets: its tables in order of creation, found by exact
// byte comparison of the full name.
class tLockServerNode {
 public:
  virtual ~tLockServerNode() = default;
  // The table found last is compared first: callers mostly repeat a table.
  tTableLocks* Find(const char* table) const {
    if (last_ && last_->TableName().SameText(table)) return last_;
    return FindListed(table);
  }
  tTableLocks* FindOrCreate(const char* table);

  tAutoArray<tTableLocks> tables;

 private:
  tTableLocks* FindListed(const char* table) const;
  // One of tables (they live as long as the bucket), or null; changed under
  // the same lock as the tables.
  mutable tTableLocks* last_ = nullptr;

 public:
  ZIX_CLASS_ALLOC(ZIX_Mem_tLockServerNode)
};

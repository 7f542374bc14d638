// Per-table state of the lock server: record locks, open instances, cache
// registrations, record count and structure string, and the bucket that
// holds the tables of one hash value. None of these classes locks anything:
// the lock server's own lock guards all of them.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/lock/locktimer.h"

// One record lock; record number 0 is the table lock.
struct tRecordLockNode {
  mshandleT owner = 0;
  msrecno recno = 0;
  msint location = 0;
  tLockTimer lock_timer;     // started when granted
  msint cnt_lock_failed = 0; // other holders refused this lock

  bool HeldBy(mshandleT o, msint l) const { return owner == o && location == l; }
};

// One open instance of (owner, location).
struct tOpenCloseNode {
  mshandleT owner = 0;
  msint location = 0;
  msint nOpenCnt = 0;
  msint cache_location = 0;  // 0: none
};

// One owner of a cache registration.
struct tOwnerCnt {
  mshandleT iOwner = 0;
  msint iCnt = 0;
};

// One cache registration, found by its cache location.
struct tLocationOwner {
  msint iLocation = 0;
  msint iCacheLocation = 0;
  std::vector<tOwnerCnt> aOwnerList;

  void AddOwner(mshandleT owner);
  void DecOwner(mshandleT owner);
};

class tTableLocks {
 public:
  explicit tTableLocks(std::string name) : sFullTableName(std::move(name)) {}
  tTableLocks(const tTableLocks&) = delete;
  tTableLocks& operator=(const tTableLocks&) = delete;

  const std::string& TableName() const { return sFullTableName; }
  bool Exclusive() const { return exclusive; }

  // Record locks, sorted by record number, unique.
  // Index of recno, or of its insertion place with found = false.
  size_t FindLockNode(msrecno recno, bool& found) const;
  const tRecordLockNode* Lock(msrecno recno) const;
  tRecordLockNode* Lock(msrecno recno);
  void InsertLock(size_t at, mshandleT owner, msrecno recno, msint location);
  // Releases one lock of the holder (recno != 0) or all of them (recno 0);
  // returns how many went.
  size_t ReleaseLocks(mshandleT owner, msint location, msrecno recno);

  // Record numbering.
  msrecno NextRecno(msint chunk);
  msrecno RecCount() const { return lock_reccount; }
  void SetRecCount(msrecno recs);

  // Open registry and cache registrations.
  bool SetOpen(mshandleT owner, bool bExclusive, msint location);
  tOpenCloseNode* FindOCNode(mshandleT owner, msint location);
  void SetCacheNotify(mshandleT owner, msint iCacheLocation, msint location);
  void ClearCacheNotify(mshandleT owner, msint iCacheLocation, msint location);
  // false: no open instance of the holder.
  bool SetClose(mshandleT owner, msint location);

  // Everything of one location goes.
  void ClearLocation(msint location);

  std::string sFullTableName;
  msrecno lock_reccount = 0;
  bool exclusive = false;
  std::vector<tRecordLockNode> locks;
  std::vector<tOpenCloseNode> openclose_list;
  std::vector<tLocationOwner> cache_location_list;
  std::string lck_table_def_str;
};

// One of the 512 buckets: its tables in order of creation, found by exact
// byte comparison of the full name.
class tLockServerNode {
 public:
  tTableLocks* Find(const char* table) const {
    for (const auto& t : tables)
      if (std::strcmp(t->TableName().c_str(), table) == 0) return t.get();
    return nullptr;
  }
  tTableLocks* FindOrCreate(const char* table) {
    if (tTableLocks* t = Find(table)) return t;
    tables.push_back(std::make_unique<tTableLocks>(table));
    return tables.back().get();
  }

  std::vector<std::unique_ptr<tTableLocks>> tables;
};
